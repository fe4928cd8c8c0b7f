/*
 * Turns a mutex name into a lock-file path and tests or takes the write lock on that file's first
 * byte. The probe and the holder use the same path mapping, so they meet on one file. Nothing here
 * deletes the file, so its presence says nothing; the lock decides.
 */
#include "flyvane_v2/platform/named_mutex.hpp"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::platform {

std::optional<std::filesystem::path> named_mutex_path(std::string_view name) {
  const std::optional<std::string> runtime = Env::get("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty() || runtime->front() != '/') return std::nullopt;
  constexpr std::string_view session_prefix = "Local\\";
  if (name.starts_with(session_prefix)) name.remove_prefix(session_prefix.size());
  std::string file;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    // A slash turns into '_' too, so the name stays one file directly in the runtime directory:
    // "Local\Setup/A b" gives "Setup_A_b.lock".
    file.push_back(plain ? c : '_');
  }
  return std::filesystem::path(*runtime) / (file + ".lock");
}

bool named_mutex_exists(std::string_view name) {
  const auto path = named_mutex_path(name);
  if (!path) return false;
  posix_io::UniqueFd fd;
  // No O_CREAT, so a probe leaves no file behind; the write lock needs a descriptor open for
  // writing.
  if (posix_io::open_file(*path, O_RDWR | O_NOFOLLOW, fd) != 0) return false;
  if (try_lock_byte0(fd.get()) != 0) return true;
  (void)unlock_byte0(fd.get());
  return false;
}

int hold_lock_file(const std::filesystem::path& path, posix_io::UniqueFd& held) noexcept {
  posix_io::UniqueFd fd;
  if (const int err = posix_io::open_file(path, O_RDWR | O_CREAT | O_NOFOLLOW, fd, 0600); err != 0) return err;
  // A lock conflict may be reported as EACCES or EAGAIN; callers see one code for it.
  if (const int err = try_lock_byte0(fd.get()); err != 0) return err == EACCES ? EAGAIN : err;
  held = std::move(fd);
  return 0;
}

Result<NamedMutexHold> NamedMutexHold::acquire(std::string_view name) {
  const auto path = named_mutex_path(name);
  if (!path) return Error{"OSError", "XDG_RUNTIME_DIR is not set"};
  posix_io::UniqueFd fd;
  if (const int err = hold_lock_file(*path, fd); err != 0) return os_error(err, path->string());
  return NamedMutexHold(std::move(fd));
}

}  // namespace flyvane_v2::platform
