// The gate every support bundle passes before it leaves the machine: its name, kind and
// size, the ZIP signature, every member (safe name, no link, no encryption, no duplicate,
// an allowed name), the required members, the declared sizes and compression ratio, and
// each member's CRC-32. Only reads; no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::core::diagnostics {

struct SupportBundleValidation {
  std::filesystem::path path;  // as given, not resolved
  std::string sha256;          // of the whole file, 64 lower-case hex digits
  std::int64_t size_bytes = 0;
  std::int64_t member_count = 0;     // entries.size()
  std::vector<std::string> entries;  // member names, backslashes as "/", central-directory order
};

// The refusal codes, each the whole message of a "ValueError".
inline constexpr std::string_view SUPPORT_BUNDLE_INVALID_FILENAME = "support_bundle_invalid_filename";
inline constexpr std::string_view SUPPORT_BUNDLE_NOT_REGULAR_FILE = "support_bundle_not_regular_file";
inline constexpr std::string_view SUPPORT_BUNDLE_INVALID_SIZE = "support_bundle_invalid_size";
inline constexpr std::string_view SUPPORT_BUNDLE_NOT_ZIP = "support_bundle_not_zip";
inline constexpr std::string_view SUPPORT_BUNDLE_INVALID_ZIP = "support_bundle_invalid_zip";
inline constexpr std::string_view SUPPORT_BUNDLE_INVALID_ENTRY_COUNT = "support_bundle_invalid_entry_count";
inline constexpr std::string_view SUPPORT_BUNDLE_UNSAFE_PATH = "support_bundle_unsafe_path";
inline constexpr std::string_view SUPPORT_BUNDLE_SYMLINK = "support_bundle_symlink";
inline constexpr std::string_view SUPPORT_BUNDLE_ENCRYPTED_ENTRY = "support_bundle_encrypted_entry";
inline constexpr std::string_view SUPPORT_BUNDLE_DUPLICATE_ENTRY = "support_bundle_duplicate_entry";
inline constexpr std::string_view SUPPORT_BUNDLE_UNKNOWN_ENTRY = "support_bundle_unknown_entry";
inline constexpr std::string_view SUPPORT_BUNDLE_MISSING_REQUIRED_ENTRY = "support_bundle_missing_required_entry";
inline constexpr std::string_view SUPPORT_BUNDLE_UNCOMPRESSED_TOO_LARGE = "support_bundle_uncompressed_too_large";
inline constexpr std::string_view SUPPORT_BUNDLE_COMPRESSION_RATIO = "support_bundle_compression_ratio";
inline constexpr std::string_view SUPPORT_BUNDLE_CRC_FAILED = "support_bundle_crc_failed";

// The record, or the first failed check as a ValueError whose message is its code. The
// file is opened once (a link is refused, not followed) and read once, within
// SUPPORT_BUNDLE_MAX_BYTES; the digest and the archive are taken from those bytes, so
// what is checked is what was hashed. Other failures (a read error, a compression method
// the reader lacks) come back as their own errors.
[[nodiscard]] Result<SupportBundleValidation> validate_support_bundle(const std::filesystem::path& path);

}  // namespace flyvane_v2::core::diagnostics
