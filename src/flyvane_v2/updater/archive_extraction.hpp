// The release archive turned into a folder tree inside the attempt's work folder. The
// archive is untrusted even after its digest matched: the whole member list is checked
// from the central directory before the first byte is written (unsafe names, links and
// reparse points, duplicates that differ only in case, a file where a folder is needed,
// too many members, oversized members and totals), and every write is made below a
// descriptor of the extraction folder, never through a link.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::updater {

inline constexpr std::string_view EXTRACTED_DIR_NAME = "extracted";

// Extracts the ZIP archive into the existing folder `extract_dir`, or refuses with a
// RuntimeError whose message names the rule ("Blocked unsafe archive entry.", ...).
// Errors of the ZIP reader (not an archive, a damaged entry, a CRC mismatch) are
// "BadZipFile" errors. A refusal of the member list leaves `extract_dir` untouched.
[[nodiscard]] std::optional<Error> safe_extract_archive(const std::filesystem::path& archive_path,
                                                        const std::filesystem::path& extract_dir);

// Extracts into <working_dir>/extracted; the release root is that folder's only entry when
// it is a folder, else the folder itself.
[[nodiscard]] Result<std::filesystem::path> extract_archive(const std::filesystem::path& archive_path,
                                                            const std::filesystem::path& working_dir);

// `name` directly in the root when it is a regular file there, else the first regular file
// of that name the recursive listing meets; absent when there is none.
[[nodiscard]] std::optional<std::filesystem::path> find_required_payload_path(const std::filesystem::path& extracted_root,
                                                                              std::string_view name);

// The client executable of the payload; the updater executable must be there too.
[[nodiscard]] Result<std::filesystem::path> validate_extracted_payload(const std::filesystem::path& extracted_root);

}  // namespace flyvane_v2::updater
