// State files: written to a temporary file in the same folder, fsynced and renamed
// over the old file; loaders refuse links, non-regular files and oversize files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/posix_io.hpp"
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
  bool prefix = false;  // a larger file gives its first max_bytes instead of an error
};

// The file's bytes, or the OSError that refused them.
[[nodiscard]] Result<std::string> read_file_safe(const std::filesystem::path& path, const ReadOptions& options = {});

// The same checks for a reader that streams or reads a part of the file: the descriptor,
// opened without blocking on a FIFO and set to blocking reads again. A regular file over
// max_bytes is refused unless `prefix` is set.
[[nodiscard]] Result<posix_io::UniqueFd> open_file_safe(const std::filesystem::path& path,
                                                        const ReadOptions& options = {});

// mkdir -p with the given mode for every folder created.
[[nodiscard]] std::optional<Error> ensure_directory(const std::filesystem::path& path, unsigned mode = 0700);

}  // namespace flyvane_v2::atomic_file
