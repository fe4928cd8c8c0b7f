// The file-system calls core code needs, in one place: moves that replace or must not
// replace, removal, a look at what stands at a path, and an advisory lock on an open
// file. Functions return 0 or the errno of the failure; callers turn that into the
// Error their users see.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::platform {

// rename(2): moves `from` over whatever file is at `to`.
[[nodiscard]] int rename_over(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Moves `from` to `to` only when nothing is at `to` (EEXIST otherwise):
// renameat2(RENAME_NOREPLACE), or where the file system lacks it link(2) and then
// unlink(2) of `from`, which never replace either (plain rename silently would).
[[nodiscard]] int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Moves a document that could not be read to "<path>.unreadable-<UTC time>" (a numbered
// suffix when that name is taken) instead of letting a write replace it; an earlier
// moved-aside copy is never replaced. The copy's path, or the OSError.
[[nodiscard]] Result<std::filesystem::path> move_unreadable_aside(const std::filesystem::path& path);

// unlink(2).
[[nodiscard]] int remove_file(const std::filesystem::path& path) noexcept;

enum class EntryKind { regular, directory, symlink, other };

struct EntryStatus {
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;  // modification time since the epoch: seconds and
  std::int64_t mtime_nsec = 0; // the nanoseconds within that second
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
};

// What stands at `path` itself, a link not followed (lstat).
[[nodiscard]] int entry_status(const std::filesystem::path& path, EntryStatus& out) noexcept;
// What `path` leads to, links followed (stat).
[[nodiscard]] int entry_status_following_links(const std::filesystem::path& path, EntryStatus& out) noexcept;

// Whether an open descriptor still is the file that `path` leads to.
[[nodiscard]] bool is_same_file(int fd, const std::filesystem::path& path) noexcept;

// An exclusive advisory lock (flock) on an open file, waiting for other holders. It is
// held by the open file description and ends when its last descriptor closes. ENOLCK
// on a file system without such locks.
[[nodiscard]] int lock_exclusive(int fd) noexcept;

// A write lock on byte 0 of an open file, taken without waiting: fcntl(F_OFD_SETLK). It
// belongs to the open file description, so a second description of the same file fails
// even in this process, and closing some other descriptor of the file does not drop it.
// EAGAIN (or EACCES) while another description holds it.
[[nodiscard]] int try_lock_byte0(int fd) noexcept;
// Gives back the lock of try_lock_byte0.
[[nodiscard]] int unlock_byte0(int fd) noexcept;

// A new name for an existing file on the same file system (linkat, links not followed);
// EEXIST when anything stands at `to`.
[[nodiscard]] int hard_link(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Copies a regular file to a new file at `to` (created exclusively, never through a link)
// with its content, permission bits and access and modification times. A link at `from`
// is not followed (ELOOP).
[[nodiscard]] std::optional<Error> copy_file_with_metadata(const std::filesystem::path& from,
                                                           const std::filesystem::path& to);

// Copies the folder tree at `source` to `target`, which must not exist yet: folders and
// regular files with their content, permission bits and times. A symbolic link met on the
// way is never followed: the copy stops with `link_error(path)`; any other entry that is
// neither folder nor regular file stops it with an OSError. What was copied stays.
[[nodiscard]] std::optional<Error> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                                             const std::function<Error(const std::filesystem::path&)>& link_error);

// Removes the tree at `path`, never following a link (a link is removed as itself);
// stops at the first error. A missing path is no error.
[[nodiscard]] std::optional<Error> remove_tree(const std::filesystem::path& path);

// Bytes an unprivileged user may still write on the file system holding `path` (statvfs),
// or the OSError.
[[nodiscard]] Result<std::uint64_t> free_space_bytes(const std::filesystem::path& path);

}  // namespace flyvane_v2::platform
