/*
 * Keeps one lock holder per configuration folder, and lets another process signal that holder
 * through a Unix socket in the same folder. claim takes the lock, listen_for_raise_requests opens
 * the socket for its owner, and take_requests collects what has arrived; request_raise is the
 * calling side. The connection is the whole message: no bytes are sent, and both ends check that
 * the other runs as the same user.
 */
#include "flyvane_v2/platform/client_instance.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/platform/named_mutex.hpp"

namespace flyvane_v2::platform {

namespace {

// The socket's address: its path when it fits sun_path, else the same file reached through
// the folder's descriptor (a configuration folder may lie deeper than 107 bytes).
bool socket_address(const std::filesystem::path& config_dir, int folder_fd, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string path = (config_dir / CLIENT_RAISE_SOCKET_FILE).string();
  // sun_path must also hold the closing null, hence >=. The fallback resolves through folder_fd,
  // so that descriptor must stay open until the bind or connect is done.
  if (path.size() >= sizeof address.sun_path) {
    path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + CLIENT_RAISE_SOCKET_FILE;
    if (path.size() >= sizeof address.sun_path) return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// O_PATH gives a descriptor that only locates the folder, which is enough for the *at calls and
// needs no read permission on it.
int open_folder(const std::filesystem::path& config_dir, posix_io::UniqueFd& folder) {
  return posix_io::open_file(config_dir, O_PATH | O_DIRECTORY, folder);
}

// The kernel supplies these credentials, not the peer. If they cannot be read, the peer counts as
// a stranger.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

}  // namespace

// The folder descriptor is still open here, since members are destroyed after this body, so the
// name can be removed through it.
RaiseRequests::~RaiseRequests() {
  socket_.reset();
  (void)::unlinkat(folder_.get(), CLIENT_RAISE_SOCKET_FILE, 0);
}

// Empties the queue in one call: the listener does not block, so EAGAIN means nothing is left.
// Several requests merge into one flag, and a failure can come back together with requests already
// taken.
RaiseRequests::Taken RaiseRequests::take_requests() {
  Taken taken;
  for (;;) {
    const int connection = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      const int err = errno;
      // Neither error says the queue is empty: one is a signal, the other a caller that gave up
      // before being accepted.
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err != EAGAIN && err != EWOULDBLOCK) taken.failure = os_error(err);
      return taken;
    }
    if (peer_is_this_user(connection)) taken.requested = true;
    ::close(connection);
  }
}

// The folder is made first because the lock file lies in it. A lock held by another is an outcome
// of its own without detail; other failures are described in detail.
ClientInstanceLock::Attempt ClientInstanceLock::claim(const std::filesystem::path& config_dir) {
  Attempt attempt;
  if (auto error = atomic_file::ensure_directory(config_dir, 0700)) {
    attempt.detail = error->kind_name + ": " + error->message;
    return attempt;
  }
  const std::filesystem::path path = config_dir / CLIENT_INSTANCE_LOCK_FILE;
  posix_io::UniqueFd held;
  const int err = hold_lock_file(path, held);
  if (err == EAGAIN) {
    attempt.claim = Claim::held_elsewhere;
  } else if (err != 0) {
    const Error error = os_error(err, path.string());
    attempt.detail = error.kind_name + ": " + error.message;
  } else {
    attempt.claim = Claim::owned;
    attempt.lock.reset(new ClientInstanceLock(config_dir, std::move(held)));
  }
  return attempt;
}

// The socket goes while the lock is still held. In the other order a new holder could already have
// bound its own socket, and this would delete it.
ClientInstanceLock::~ClientInstanceLock() { raise_.reset(); }

// Call it as the lock's owner: the lock is what makes an existing socket file a leftover. A second
// call while listening changes nothing.
std::optional<Error> ClientInstanceLock::listen_for_raise_requests() {
  if (raise_) return std::nullopt;
  posix_io::UniqueFd folder;
  if (const int err = open_folder(config_dir_, folder); err != 0) return os_error(err, config_dir_.string());
  const std::string socket_path = (config_dir_ / CLIENT_RAISE_SOCKET_FILE).string();
  struct stat existing {};
  // Links are not followed, so a link under this name is refused as not being a socket. ENOENT is
  // the ordinary case of a free name.
  if (::fstatat(folder.get(), CLIENT_RAISE_SOCKET_FILE, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    // Left by a holder that was killed: nobody listens on it while we hold the lock.
    if (!S_ISSOCK(existing.st_mode)) return os_error(EEXIST, socket_path);
    if (::unlinkat(folder.get(), CLIENT_RAISE_SOCKET_FILE, 0) != 0) return os_error(errno, socket_path);
  } else if (errno != ENOENT) {
    return os_error(errno, socket_path);
  }
  sockaddr_un address{};
  if (!socket_address(config_dir_, folder.get(), address)) return os_error(ENAMETOOLONG, socket_path);
  posix_io::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return os_error(errno, socket_path);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return os_error(errno, socket_path);
  }
  // From here on the file is ours to remove, whatever fails next.
  raise_.reset(new RaiseRequests(std::move(folder), std::move(listener)));
  // The mode is set before listen, so no connection gets in while the file still has the
  // permissions bind gave it.
  if (::fchmodat(raise_->folder_.get(), CLIENT_RAISE_SOCKET_FILE, 0600, 0) != 0 || ::listen(raise_->fd(), 4) != 0) {
    // Built before the reset, whose close and unlink could overwrite errno.
    const Error error = os_error(errno, socket_path);
    raise_.reset();
    return error;
  }
  return std::nullopt;
}

// True means that a listener of the same user has the connection in its queue, not that it has
// acted on it. Each failure, an exception included, comes back as false.
bool request_raise(const std::filesystem::path& config_dir) noexcept {
  try {
    posix_io::UniqueFd folder;
    if (open_folder(config_dir, folder) != 0) return false;
    sockaddr_un address{};
    if (!socket_address(config_dir, folder.get(), address)) return false;
    posix_io::UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection.valid()) return false;
    int rc = 0;
    do {
      rc = ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    // A local stream connect completes at once or not at all (EAGAIN: a backlog full of
    // requests the holder has not taken, which counts as not reached).
    return rc == 0 && peer_is_this_user(connection.get());
  } catch (...) {
    return false;  // a path that could not be formed
  }
}

}  // namespace flyvane_v2::platform
