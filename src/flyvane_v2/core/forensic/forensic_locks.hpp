// Nonblocking cross-process leases for the owned diagnostic spool directory: an exclusive
// claim on a lock file that is taken at once or refused at once, never waited for. Two
// leases on one file exclude each other across processes and within one process alike
// (an open-file-description lock on byte 0), and the lock ends with its descriptor: on
// close, on destruction, or when the holding process dies.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::core::forensic_locks {

class Lease {
 public:
  // Held on success. ValueError "forensic lock symlink" for a link at `path` (nothing
  // opened); an OSError otherwise, EACCES ("PermissionError") while another lease holds it.
  // A missing lock file is created empty with mode 0600; the lease never deletes it.
  [[nodiscard]] static Result<std::unique_ptr<Lease>> take(const std::filesystem::path& path);
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  // Releases the lock; a second call does nothing. The unlock's failure comes back and the
  // lease stays held, so a later close repeats it.
  std::optional<Error> close();
  [[nodiscard]] bool held() const noexcept { return fd_ >= 0; }

 private:
  explicit Lease(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace flyvane_v2::core::forensic_locks
