#include "flyvane_v2/platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

#include "flyvane_v2/platform/network_guard.hpp"

namespace flyvane_v2::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

Error gai_error(int code) {
  if (code == EAI_SYSTEM) return os_error(errno);
  return Error{"gaierror", "[Errno " + std::to_string(code) + "] " + gai_strerror(code)};
}

Result<in_addr> resolve_address(std::string_view host) {
  in_addr out{};
  if (host.find('\0') != std::string_view::npos) {
    return Error{"ValueError", "host name must not contain null character"};
  }
  if (host.empty()) {
    out.s_addr = htonl(INADDR_ANY);
    return out;
  }
  if (host == "<broadcast>") {
    out.s_addr = htonl(INADDR_BROADCAST);
    return out;
  }
  const std::string name(host);
  if (inet_pton(AF_INET, name.c_str(), &out) == 1) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc != 0) return gai_error(rc);
  out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return out;
}

// Dotted decimal, as inet_ntop writes it, without the formatted print it goes through: a
// listener names the sender of every datagram it receives.
std::string address_text(const in_addr& address) {
  std::array<unsigned char, 4> octets{};
  std::memcpy(octets.data(), &address.s_addr, octets.size());
  std::array<char, INET_ADDRSTRLEN> buf{};
  char* at = buf.data();
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i != 0) *at++ = '.';
    at = std::to_chars(at, buf.data() + buf.size(), octets[i]).ptr;
  }
  return std::string(buf.data(), at);
}

sockaddr_in socket_address(const in_addr& address, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  out.sin_addr = address;
  return out;
}

enum class Wait { ready, timed_out, failed };

// Waits until `fd` is ready for `events` or the deadline passes. No deadline waits
// without limit; a deadline in the past polls once. EINTR waits again for what is left.
Wait wait_for(int fd, short events, std::optional<SteadyClock::time_point> deadline, int& err, short& revents) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration<double, std::milli>(*deadline - SteadyClock::now()).count();
      // Rounded up, as Python does, so a wait never ends before its time-out.
      timeout_ms = left <= 0 ? 0 : static_cast<int>(std::min<double>(std::ceil(left), INT_MAX));
    }
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) {
      revents = p.revents;
      return Wait::ready;
    }
    if (rc == 0) return Wait::timed_out;
    if (errno != EINTR) {
      err = errno;
      return Wait::failed;
    }
  }
}

std::optional<SteadyClock::time_point> deadline_of(std::optional<double> timeout_sec) {
  if (!timeout_sec) return std::nullopt;
  return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(std::min(*timeout_sec, 1e9)));
}

}  // namespace

Result<std::string> resolve_ipv4_host(std::string_view host) {
  auto address = resolve_address(host);
  if (!address.ok()) return std::move(address).error();
  return address_text(*address);
}

// One call's hold on the descriptor: while it lives, close() leaves the descriptor open.
class UdpSocket::Use {
 public:
  explicit Use(const UdpSocket& socket) : socket_(socket), fd_(socket.enter_()) {}
  ~Use() {
    if (fd_) socket_.leave_();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  [[nodiscard]] bool ok() const noexcept { return fd_.has_value(); }
  [[nodiscard]] int fd() const noexcept { return *fd_; }

 private:
  const UdpSocket& socket_;
  std::optional<int> fd_;
};

Result<std::shared_ptr<UdpSocket>> UdpSocket::open_ipv4() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error(errno);
  return std::shared_ptr<UdpSocket>(new UdpSocket(fd));
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<int> UdpSocket::enter_() const {
  const std::lock_guard lock(mutex_);
  if (closed_ || fd_ < 0) return std::nullopt;
  ++users_;
  return fd_;
}

void UdpSocket::leave_() const {
  const std::lock_guard lock(mutex_);
  --users_;
  if (closed_ && users_ == 0 && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::optional<Error> UdpSocket::bind(std::string_view host, std::uint16_t port) {
  auto address = resolve_address(host);
  if (!address.ok()) return std::move(address).error();
  const Use use(*this);
  if (!use.ok()) return os_error(EBADF);
  const sockaddr_in sa = socket_address(*address, port);
  if (::bind(use.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return os_error(errno);
  return std::nullopt;
}

Result<Ipv4Address> UdpSocket::local_address() const {
  const Use use(*this);
  if (!use.ok()) return os_error(EBADF);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(use.fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return os_error(errno);
  return Ipv4Address{address_text(sa.sin_addr), ntohs(sa.sin_port)};
}

Result<int> UdpSocket::receive_buffer_bytes() const {
  const Use use(*this);
  if (!use.ok()) return os_error(EBADF);
  int value = 0;
  socklen_t len = sizeof value;
  if (::getsockopt(use.fd(), SOL_SOCKET, SO_RCVBUF, &value, &len) != 0) return os_error(errno);
  return value;
}

void UdpSocket::set_timeout(std::optional<double> seconds) {
  if (seconds && !(*seconds > 0.0)) seconds = 0.0;  // NaN and negatives included
  const std::lock_guard lock(mutex_);
  timeout_sec_ = seconds;
}

std::optional<double> UdpSocket::timeout() const {
  const std::lock_guard lock(mutex_);
  return timeout_sec_;
}

SendResult UdpSocket::send_to(std::string_view bytes, const Ipv4Address& to) {
  auto address = resolve_address(to.host);
  if (!address.ok()) return SendResult{SendStatus::failed, 0, std::move(address).error()};
  const sockaddr_in sa = socket_address(*address, to.port);
  if (auto refusal = network_guard_refusal(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, GuardedCall::datagram_send)) {
    return SendResult{SendStatus::failed, 0, std::move(refusal)};
  }
  const Use use(*this);
  if (!use.ok()) return SendResult{SendStatus::failed, 0, os_error(EBADF)};
  // Sent at once while the buffer has room, as it nearly always has: the wait, its clock
  // reading and its extra call come only once a send would block (a renewal sends some
  // hundred datagrams in a row).
  std::optional<double> timeout_sec;
  std::optional<SteadyClock::time_point> deadline;
  bool waits = false;
  for (;;) {
    const ssize_t n = ::sendto(use.fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n >= 0) return SendResult{SendStatus::sent, static_cast<std::size_t>(n), std::nullopt};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SendResult{SendStatus::failed, 0, os_error(errno)};
    if (!waits) {
      waits = true;
      timeout_sec = timeout();
      deadline = deadline_of(timeout_sec);
    }
    int err = 0;
    short revents = 0;
    // The buffer is full: wait for room for what is left of the time-out.
    const Wait wait = wait_for(use.fd(), POLLOUT, deadline, err, revents);
    if (wait == Wait::failed) return SendResult{SendStatus::failed, 0, os_error(err)};
    if (wait == Wait::timed_out) {
      // A zero time-out is Python's non-blocking mode: the would-block error itself.
      if (timeout_sec == 0.0) return SendResult{SendStatus::failed, 0, os_error(EAGAIN)};
      return SendResult{SendStatus::timed_out, 0, std::nullopt};
    }
  }
}

void UdpSocket::send_each_to(std::span<const std::string_view> datagrams, const Ipv4Address& to,
                             std::vector<SendResult>& results) {
  results.clear();
  results.reserve(datagrams.size());
  auto address = resolve_address(to.host);
  if (!address.ok()) {
    results.assign(datagrams.size(), SendResult{SendStatus::failed, 0, address.error()});
    return;
  }
  sockaddr_in sa = socket_address(*address, to.port);
  if (auto refusal = network_guard_refusal(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, GuardedCall::datagram_send)) {
    results.assign(datagrams.size(), SendResult{SendStatus::failed, 0, std::move(refusal)});
    return;
  }
  constexpr std::size_t kBatch = 64;
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> parts{};
  while (results.size() < datagrams.size()) {
    const std::size_t first = results.size();
    const std::size_t count = std::min(kBatch, datagrams.size() - first);
    int sent = -1;
    {
      const Use use(*this);
      if (!use.ok()) {
        results.push_back(SendResult{SendStatus::failed, 0, os_error(EBADF)});
        continue;
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::string_view bytes = datagrams[first + i];
        parts[i] = iovec{const_cast<char*>(bytes.data()), bytes.size()};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &sa;
        messages[i].msg_hdr.msg_namelen = sizeof sa;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      sent = ::sendmmsg(use.fd(), messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    if (sent > 0) {
      for (int i = 0; i < sent; ++i) {
        results.push_back(SendResult{SendStatus::sent, messages[static_cast<std::size_t>(i)].msg_len, std::nullopt});
      }
      continue;
    }
    // The next one would block or fails: sent alone, so that it waits as long as send_to
    // would and its own error is told.
    results.push_back(send_to(datagrams[first], to));
  }
}

ReceiveResult UdpSocket::receive_from(std::span<char> buffer) {
  const Use use(*this);
  if (!use.ok()) return ReceiveResult{ReceiveStatus::failed, 0, {}, os_error(EBADF)};
  const std::optional<double> timeout_sec = timeout();
  const auto deadline = deadline_of(timeout_sec);
  // Read first and wait only when nothing is queued: the datagrams of a frame arrive
  // together, and all but the first are taken without a poll.
  short revents = 0;
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const ssize_t n =
        ::recvfrom(use.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n >= 0) {
      return ReceiveResult{ReceiveStatus::datagram, static_cast<std::size_t>(n),
                           Ipv4Address{address_text(sa.sin_addr), ntohs(sa.sin_port)}, std::nullopt};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ReceiveResult{ReceiveStatus::failed, 0, {}, os_error(errno)};
    // Queued datagrams are still delivered after a shutdown; once none is left, the
    // shutdown is the answer. (Readable yet nothing to take otherwise: another reader was
    // first, or a bad datagram was discarded; what is left of the time-out is waited.)
    if ((revents & (POLLRDHUP | POLLHUP)) != 0) return ReceiveResult{ReceiveStatus::shut_down, 0, {}, std::nullopt};
    int err = 0;
    // POLLRDHUP: a shut-down socket polls readable, yet a non-blocking read of it says
    // EAGAIN (only a blocking read returns the end of data), so the shutdown is seen here.
    const Wait wait = wait_for(use.fd(), POLLIN | POLLRDHUP, deadline, err, revents);
    if (wait == Wait::failed) return ReceiveResult{ReceiveStatus::failed, 0, {}, os_error(err)};
    if (wait == Wait::timed_out) {
      // A zero time-out is Python's non-blocking mode: the would-block error itself.
      if (timeout_sec == 0.0) return ReceiveResult{ReceiveStatus::failed, 0, {}, os_error(EAGAIN)};
      return ReceiveResult{ReceiveStatus::timed_out, 0, {}, std::nullopt};
    }
  }
}

std::optional<Error> UdpSocket::shutdown() {
  const Use use(*this);
  if (!use.ok()) return os_error(EBADF);
  if (::shutdown(use.fd(), SHUT_RDWR) != 0) return os_error(errno);
  return std::nullopt;
}

void UdpSocket::close() {
  const std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  if (fd_ < 0) return;
  // Wakes any call blocked in poll; the descriptor stays open until the last one leaves.
  (void)::shutdown(fd_, SHUT_RDWR);
  if (users_ == 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool disable_udp_connection_reset_reports(UdpSocket& /*socket*/) noexcept { return false; }

bool is_local_ipv4_address(std::string_view host) {
  in_addr wanted{};
  const std::string text(host);
  if (::inet_pton(AF_INET, text.c_str(), &wanted) != 1) return false;
  if ((ntohl(wanted.s_addr) >> 24) == 127U) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address{};
    std::memcpy(&address, it->ifa_addr, sizeof(address));
    found = address.sin_addr.s_addr == wanted.s_addr;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace flyvane_v2::platform
