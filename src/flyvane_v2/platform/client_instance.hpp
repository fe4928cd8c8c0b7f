// One client per configuration folder. The start that claims the folder holds an OFD lock
// on CLIENT_INSTANCE_LOCK_FILE in it for the life of its process (the kernel drops the lock
// when the process ends, however it ends, and no child inherits it); a later start that
// finds the lock held is a second client on the same files and ends before it writes
// anything there.
//
// The holder also listens on CLIENT_RAISE_SOCKET_FILE, a Unix stream socket in the same
// 0700 folder, where a later start asks it to bring its window forward: a connection is the
// whole request. Only this user can reach the folder, and each connection's peer is checked
// to be this user again before it counts.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/posix_io.hpp"

namespace flyvane_v2::platform {

inline constexpr const char* CLIENT_INSTANCE_LOCK_FILE = "client_instance.lock";
inline constexpr const char* CLIENT_RAISE_SOCKET_FILE = "client_instance.sock";

// The listening end of the raise requests. Its destruction closes the socket and removes
// its file.
class RaiseRequests {
 public:
  ~RaiseRequests();
  RaiseRequests(const RaiseRequests&) = delete;
  RaiseRequests& operator=(const RaiseRequests&) = delete;

  struct Taken {
    bool requested = false;  // one of the connections came from this user
    // The socket takes no connection any more (descriptors exhausted, for one): it stays
    // readable, so whoever watches it stops.
    std::optional<Error> failure;
  };

  // The listening socket: readable while a request waits (for the event loop to watch).
  [[nodiscard]] int fd() const noexcept { return socket_.get(); }
  // Takes every waiting connection without blocking and closes it.
  [[nodiscard]] Taken take_requests();

 private:
  friend class ClientInstanceLock;
  RaiseRequests(posix_io::UniqueFd folder, posix_io::UniqueFd socket)
      : folder_(std::move(folder)), socket_(std::move(socket)) {}
  posix_io::UniqueFd folder_;  // O_PATH: the socket file is removed where it was made
  posix_io::UniqueFd socket_;
};

class ClientInstanceLock {
 public:
  enum class Claim {
    owned,           // this process holds the folder
    held_elsewhere,  // another open file description holds the lock: a client runs there
    unavailable,     // no lock could be taken (the folder or the file system refused)
  };
  struct Attempt {
    Claim claim = Claim::unavailable;
    std::unique_ptr<ClientInstanceLock> lock;  // set when owned
    std::string detail;                        // unavailable: the OS error as "Kind: text"
  };

  // Makes the folder (0700) when it is missing, then takes the lock without waiting. A
  // folder that exists is not changed by a claim that finds the lock held.
  [[nodiscard]] static Attempt claim(const std::filesystem::path& config_dir);

  ~ClientInstanceLock();  // the raise socket goes first, then the lock
  ClientInstanceLock(const ClientInstanceLock&) = delete;
  ClientInstanceLock& operator=(const ClientInstanceLock&) = delete;

  // Opens the raise socket. Only the holder may: the socket file of an earlier holder that
  // ended without removing it is replaced, anything else standing at its name is left
  // alone and reported.
  [[nodiscard]] std::optional<Error> listen_for_raise_requests();
  // The listening end once listen_for_raise_requests succeeded; null before.
  [[nodiscard]] RaiseRequests* raise_requests() const noexcept { return raise_.get(); }

 private:
  ClientInstanceLock(std::filesystem::path config_dir, posix_io::UniqueFd lock)
      : config_dir_(std::move(config_dir)), lock_(std::move(lock)) {}
  std::filesystem::path config_dir_;
  posix_io::UniqueFd lock_;
  std::unique_ptr<RaiseRequests> raise_;
};

// A later start's request that the client holding `config_dir` bring its window forward:
// true when a listener of this user took the connection. Never waits, and creates or
// changes nothing in the folder.
[[nodiscard]] bool request_raise(const std::filesystem::path& config_dir) noexcept;

}  // namespace flyvane_v2::platform
