// A loopback UDP peer for tests: bound to a chosen address (127.0.0.1 or 127.0.0.2; the
// whole 127/8 reaches the loopback device) and port (0 lets the kernel pick), it sends raw
// bytes and records every datagram it receives with the sender's address. Written on the
// plain socket calls, not on the platform layer, so it can check that layer too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "flyvane_v2/platform/udp_socket.hpp"

namespace flyvane_v2::test {

struct PeerDatagram {
  std::string bytes;
  platform::Ipv4Address sender;
};

class UdpPeer {
 public:
  explicit UdpPeer(const std::string& host = "127.0.0.1", std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("UdpPeer socket: ") + std::strerror(errno));
    sockaddr_in sa = to_sockaddr({host, port});
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      const int err = errno;
      ::close(fd_);
      throw std::runtime_error("UdpPeer bind " + host + ": " + std::strerror(err));
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    address_ = {host, ntohs(sa.sin_port)};
    receiver_ = std::thread([this] { receive_loop(); });
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;
  ~UdpPeer() {
    stop_ = true;
    receiver_.join();
    ::close(fd_);
  }

  [[nodiscard]] const platform::Ipv4Address& address() const { return address_; }
  // Asks the kernel for a larger receive buffer (capped by net.core.rmem_max), for peers
  // that take bursts of hundreds of datagrams.
  void set_receive_buffer(int bytes) { (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

  // Sends `bytes` as one datagram from this peer's address; false when the kernel refuses.
  bool send(std::string_view bytes, const platform::Ipv4Address& to) {
    const sockaddr_in sa = to_sockaddr(to);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Waits until at least `count` datagrams have arrived (or the limit passes, which only
  // keeps a broken test from hanging) and returns all received so far.
  std::vector<PeerDatagram> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return received_.size() >= count; });
    return received_;
  }
  [[nodiscard]] std::vector<PeerDatagram> received() {
    const std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  static sockaddr_in to_sockaddr(const platform::Ipv4Address& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(address.port);
    if (::inet_pton(AF_INET, address.host.c_str(), &sa.sin_addr) != 1) {
      throw std::invalid_argument("UdpPeer wants a dotted-quad host, got " + address.host);
    }
    return sa;
  }

  void receive_loop() {
    std::vector<char> buffer(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in sa{};
      socklen_t len = sizeof sa;
      const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
      if (n < 0) continue;
      char host[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &sa.sin_addr, host, sizeof host);
      {
        const std::lock_guard lock(mutex_);
        received_.push_back({std::string(buffer.data(), static_cast<std::size_t>(n)), {host, ntohs(sa.sin_port)}});
      }
      arrived_.notify_all();
    }
  }

  int fd_ = -1;
  platform::Ipv4Address address_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<PeerDatagram> received_;  // guarded by mutex_
  std::thread receiver_;
};

// A free loopback port, let go of again for a listener to bind.
[[nodiscard]] inline std::uint16_t free_udp_port() {
  const UdpPeer probe("127.0.0.1", 0);
  return probe.address().port;
}

}  // namespace flyvane_v2::test
