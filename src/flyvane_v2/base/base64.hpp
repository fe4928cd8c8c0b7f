// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
// Decoding is strict: whole groups of four, alphabet only, padding only at the end. OpenSSL's
// decoder is lenient (white space, missing padding), so this one is our own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::base64 {

[[nodiscard]] std::string encode(std::string_view bytes);

struct DecodeOptions {
  // Also refuse non-zero bits in the unused tail of the last group ("Zh==" next to
  // "Zg=="): only the text encode() gives for the bytes is accepted, so each byte string has
  // exactly one accepted text, as signed data needs.
  bool canonical = false;
};

// The bytes, or nullopt for text that is not Base64 under these rules.
[[nodiscard]] std::optional<std::string> decode(std::string_view text, const DecodeOptions& options = {});

}  // namespace flyvane_v2::base64
