// IPv4 UDP sockets and IPv4 host resolution, shaped like the socket calls the listeners
// make: bind (port 0 picks a free port), local address, receive buffer size, send-to and
// receive-from under one per-socket time-out, shutdown and close.
//
// One socket may be used from several threads at once (a receive thread, a sender, the
// thread that stops it). A blocked receive is woken by shutdown() or close(); the
// descriptor itself is released only when no call is still using it, so its number
// cannot be reused under a thread that is still inside a receive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::platform {

// Python's (host, port) pair of an IPv4 address; host is dotted-quad text.
struct Ipv4Address {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// socket.gethostbyname(host) restricted to IPv4: dotted-quad text is taken as it stands,
// "" is "0.0.0.0", "<broadcast>" is "255.255.255.255", and any other name goes through
// getaddrinfo(AF_INET) (first answer). A name that does not resolve gives the "gaierror"
// with the resolver's text ("[Errno -2] Name or service not known"). May block on DNS.
[[nodiscard]] Result<std::string> resolve_ipv4_host(std::string_view host);

enum class ReceiveStatus {
  datagram,   // size and sender are set
  timed_out,  // nothing arrived within the socket's time-out
  shut_down,  // shutdown() or close() woke the receive; no datagram
  failed,     // error holds the OSError with its errno text
};

struct ReceiveResult {
  ReceiveStatus status = ReceiveStatus::failed;
  std::size_t size = 0;  // bytes written to the buffer (a datagram larger than it is cut)
  Ipv4Address sender;
  std::optional<Error> error;
};

enum class SendStatus { sent, timed_out, failed };

struct SendResult {
  SendStatus status = SendStatus::failed;
  std::size_t bytes_sent = 0;
  std::optional<Error> error;  // failed: the OSError (or the resolution error of the host)
};

class UdpSocket {
 public:
  // socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC), blocking with no time-out.
  [[nodiscard]] static Result<std::shared_ptr<UdpSocket>> open_ipv4();

  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // host as resolve_ipv4_host reads it ("" binds every interface).
  [[nodiscard]] std::optional<Error> bind(std::string_view host, std::uint16_t port);
  // getsockname(): the port the kernel chose after a bind to port 0.
  [[nodiscard]] Result<Ipv4Address> local_address() const;
  // SO_RCVBUF as the kernel reports it (Linux reports twice the size that was set).
  [[nodiscard]] Result<int> receive_buffer_bytes() const;

  // Python's settimeout for both directions: nullopt waits without limit, a positive
  // number of seconds bounds each call (timed_out when it runs out), and 0 (also for
  // negative or NaN values) is Python's non-blocking mode: a call that would wait fails
  // at once with EAGAIN ("BlockingIOError"), not timed_out.
  void set_timeout(std::optional<double> seconds);
  [[nodiscard]] std::optional<double> timeout() const;

  // One datagram to `to` (its host resolved as resolve_ipv4_host does). Under the loopback
  // network guard any other address than 127.0.0.1 fails with its RuntimeError.
  [[nodiscard]] SendResult send_to(std::string_view bytes, const Ipv4Address& to);
  // Each datagram to `to` in order, as send_to would send it one after the other, their
  // results in `results` (one each): many in one call while the buffer has room.
  void send_each_to(std::span<const std::string_view> datagrams, const Ipv4Address& to,
                    std::vector<SendResult>& results);
  // One datagram into `buffer`, with the sender's address.
  [[nodiscard]] ReceiveResult receive_from(std::span<char> buffer);

  // shutdown(SHUT_RDWR). On an unconnected socket the kernel answers ENOTCONN, which is
  // returned, yet it still wakes every blocked receive (which then reports shut_down).
  [[nodiscard]] std::optional<Error> shutdown();
  // Wakes blocked calls, refuses new ones (EBADF) and releases the descriptor once the
  // last call still using it has returned. Idempotent.
  void close();

 private:
  explicit UdpSocket(int fd) noexcept : fd_(fd) {}

  // The descriptor for one call, or nullopt once closed; every success pairs with leave_().
  [[nodiscard]] std::optional<int> enter_() const;
  void leave_() const;
  class Use;

  mutable std::mutex mutex_;
  mutable int fd_;                      // guarded by mutex_; -1 once released
  mutable int users_ = 0;               // calls inside the descriptor, guarded by mutex_
  bool closed_ = false;                 // guarded by mutex_
  std::optional<double> timeout_sec_;   // guarded by mutex_
};

// Whether `host` (dotted-quad text) is an IPv4 address of this machine: any loopback
// address, or one that a network interface holds now (getifaddrs).
[[nodiscard]] bool is_local_ipv4_address(std::string_view host);

// The Windows switch that stops ICMP port-unreachable reports from breaking a UDP socket
// (SIO_UDP_CONNRESET) does not exist here: always false, the socket unchanged. Callers
// keep the call so the Windows behaviour stays visible where it matters.
[[nodiscard]] bool disable_udp_connection_reset_reports(UdpSocket& socket) noexcept;

}  // namespace flyvane_v2::platform
