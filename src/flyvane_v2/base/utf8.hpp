// The one UTF-8 decoder and encoder. Decoding follows Python's "replace" rule: an
// ill-formed sequence yields U+FFFD and consumes its maximal valid prefix (at least one
// byte); overlong forms, encoded surrogates and values above U+10FFFF are ill-formed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

enum class Fault { none, invalid_start, invalid_continuation, unexpected_end };

struct Step {
  char32_t code_point;  // U+FFFD when the sequence is ill-formed
  std::size_t length;   // bytes consumed, at least 1
  Fault fault;
  [[nodiscard]] bool ok() const noexcept { return fault == Fault::none; }
};

// One step of decoding at text[pos] (pos < text.size()).
[[nodiscard]] Step decode(std::string_view text, std::size_t pos) noexcept;

// The code point that ends just before text[end] (0 < end <= text.size()): the step
// back covers at most three continuation bytes. A sequence that is ill-formed or does
// not end exactly at `end` gives a fault (its length then is the bytes stepped back).
[[nodiscard]] Step decode_before(std::string_view text, std::size_t end) noexcept;

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF, which
// have none, become U+FFFD.
void append(std::string& out, char32_t code_point);

// Python's UnicodeDecodeError text for the ill-formed step at `pos`, e.g. "'utf-8' codec
// can't decode byte 0xff in position 3: invalid start byte". `pos` is counted from the
// start of what the caller's reader was given.
[[nodiscard]] std::string decode_error_text(const Step& step, std::size_t pos, unsigned char first_byte);

// The decode error text of the first ill-formed sequence in `bytes`, positions counted
// from `offset` bytes before it; nullopt when `bytes` is valid UTF-8.
[[nodiscard]] std::optional<std::string> first_decode_error(std::string_view bytes, std::size_t offset = 0);

}  // namespace flyvane_v2::utf8
