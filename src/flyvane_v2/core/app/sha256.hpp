// The one SHA-256 used for every fingerprint: lower-case hex of the digest of exact bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::core {

// Text is hashed as its bytes (UTF-8 as stored); nothing is normalised first.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Files are hashed a block at a time, so memory stays at one block whatever their size.
inline constexpr std::size_t SHA256_FILE_BLOCK_BYTES = 1048576;

// The digest of everything read from the open descriptor `fd` up to its end; a read error is
// the OSError of `path` (the name the caller opened).
[[nodiscard]] Result<std::string> sha256_hex_of_descriptor(int fd, const std::string& path);

// The digest of the file at `path` (links followed): compute_sha256 of the update tools. A
// file that cannot be opened or read is its OSError, never a digest.
[[nodiscard]] Result<std::string> compute_sha256(const std::string& path);

// Whether the file's digest equals `expected_sha256` trimmed and lower-cased. An absent or
// empty expectation is false without opening the file; a file that cannot be read is its
// error, never false.
[[nodiscard]] Result<bool> verify_sha256(const std::string& path, std::optional<std::string_view> expected_sha256);

}  // namespace flyvane_v2::core
