// State files: written to a temporary file in the same folder, fsynced and renamed
// over the old file; loaders refuse links, non-regular files and oversize files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::atomic_file {

struct WriteOptions {
  unsigned mode = 0600;          // permission bits of the new file
  bool fsync_directory = true;   // also fsync the folder after the rename ("forced to disk")
  bool create_parents = false;   // create missing parent folders (0700)
};

// Ok or the error (kind name as Python's OSError subclasses name it).
[[nodiscard]] std::optional<Error> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                     const WriteOptions& options = {});

struct ReadOptions {
  std::uint64_t max_bytes = 16u * 1024u * 1024u;
  bool refuse_links = true;        // lstat + O_NOFOLLOW
  bool require_regular = true;
};

// The file's bytes, or the OSError that refused them.
[[nodiscard]] Result<std::string> read_file_safe(const std::filesystem::path& path, const ReadOptions& options = {});

// mkdir -p with the given mode for every folder created.
[[nodiscard]] std::optional<Error> ensure_directory(const std::filesystem::path& path, unsigned mode = 0700);

}  // namespace flyvane_v2::atomic_file
