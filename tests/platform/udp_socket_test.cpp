#include "flyvane_v2/platform/udp_socket.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/udp_peer.hpp"

namespace flyvane_v2::platform {
namespace {

std::shared_ptr<UdpSocket> bound_socket(const std::string& host = "127.0.0.1") {
  auto opened = UdpSocket::open_ipv4();
  EXPECT_TRUE(opened.ok());
  std::shared_ptr<UdpSocket> socket = *opened;
  EXPECT_EQ(socket->bind(host, 0), std::nullopt);
  return socket;
}

std::string error_text(const std::optional<Error>& error) { return error ? error->describe() : "no error"; }

TEST(UdpSocket, PortZeroBindsAFreePortAndReportsIt) {
  const auto socket = bound_socket();
  const auto local = socket->local_address();
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->host, "127.0.0.1");
  EXPECT_NE(local->port, 0);
  const auto rcvbuf = socket->receive_buffer_bytes();
  ASSERT_TRUE(rcvbuf.ok());
  EXPECT_GT(*rcvbuf, 0);
  // A second socket on the taken port fails with the errno text.
  auto second = UdpSocket::open_ipv4();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(error_text((*second)->bind("127.0.0.1", local->port)), "OSError: [Errno 98] Address already in use");
  EXPECT_EQ(error_text((*second)->bind("192.0.2.1", 0)), "OSError: [Errno 99] Cannot assign requested address");
}

// Datagrams in both directions, each with the sender's address; the peers sit on two
// loopback addresses so a sender taken from the wrong place shows.
TEST(UdpSocket, ReceivesWithSenderAndSendsToAPeer) {
  const auto socket = bound_socket();
  socket->set_timeout(5.0);
  const auto local = *socket->local_address();
  test::UdpPeer first("127.0.0.1");
  test::UdpPeer second("127.0.0.2");
  struct Row {
    const char* name;
    test::UdpPeer& peer;
    std::string bytes;
  };
  const Row rows[] = {
      {"text", first, "RREF,payload"},
      {"bytes with NUL from 127.0.0.2", second, std::string("\0\x01\xff" "x", 4)},
      {"empty datagram", first, ""},
  };
  std::array<char, 65535> buffer{};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.peer.send(row.bytes, local));
    const ReceiveResult got = socket->receive_from(buffer);
    ASSERT_EQ(got.status, ReceiveStatus::datagram) << error_text(got.error);
    EXPECT_EQ(std::string(buffer.data(), got.size), row.bytes);
    EXPECT_EQ(got.sender, row.peer.address());
  }
  // A datagram larger than the buffer is cut to it.
  ASSERT_TRUE(first.send("abcdef", local));
  std::array<char, 4> small{};
  const ReceiveResult cut = socket->receive_from(small);
  ASSERT_EQ(cut.status, ReceiveStatus::datagram);
  EXPECT_EQ(std::string(small.data(), cut.size), "abcd");

  // The host is resolved by the send ("localhost" is 127.0.0.1, where `first` listens).
  const SendResult sent = socket->send_to("hello", Ipv4Address{"localhost", first.address().port});
  ASSERT_EQ(sent.status, SendStatus::sent) << error_text(sent.error);
  EXPECT_EQ(sent.bytes_sent, 5u);
  const auto seen = first.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].bytes, "hello");
  EXPECT_EQ(seen[0].sender, local);
}

// A time-out is its own outcome; a zero time-out is non-blocking mode and reports the
// would-block error as Python does; real errors carry their errno text.
TEST(UdpSocket, TimeOutIsToldApartFromErrors) {
  const auto socket = bound_socket();
  std::array<char, 64> buffer{};
  socket->set_timeout(0.02);
  const ReceiveResult waited = socket->receive_from(buffer);
  EXPECT_EQ(waited.status, ReceiveStatus::timed_out);
  EXPECT_EQ(waited.error, std::nullopt);

  socket->set_timeout(0.0);
  const ReceiveResult nonblocking = socket->receive_from(buffer);
  EXPECT_EQ(nonblocking.status, ReceiveStatus::failed);
  EXPECT_EQ(error_text(nonblocking.error), "BlockingIOError: [Errno 11] Resource temporarily unavailable");
  socket->set_timeout(-1.0);
  EXPECT_EQ(socket->timeout(), 0.0);

  const SendResult too_big = socket->send_to(std::string(70000, 'x'), *socket->local_address());
  EXPECT_EQ(too_big.status, SendStatus::failed);
  EXPECT_EQ(error_text(too_big.error), "OSError: [Errno 90] Message too long");
  const SendResult bad_host = socket->send_to("x", Ipv4Address{std::string("a\0b", 3), 9});
  EXPECT_EQ(error_text(bad_host.error), "ValueError: host name must not contain null character");
}

// Several datagrams in calls of many: each arrives in its order and has its own result, one
// that cannot go among them (too long) its own error, the ones after it sent still; a host
// that does not resolve fails them all alike.
TEST(UdpSocket, DatagramsSentTogetherArriveInOrderWithAResultEach) {
  const auto socket = bound_socket();
  socket->set_timeout(5.0);
  test::UdpPeer peer("127.0.0.1");
  peer.set_receive_buffer(1 << 20);
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) texts.push_back("request " + std::to_string(i));
  texts[70] = std::string(70000, 'x');
  const std::vector<std::string_view> datagrams(texts.begin(), texts.end());
  std::vector<SendResult> results;
  socket->send_each_to(datagrams, peer.address(), results);
  ASSERT_EQ(results.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 70) {
      EXPECT_EQ(results[i].status, SendStatus::failed);
      EXPECT_EQ(error_text(results[i].error), "OSError: [Errno 90] Message too long");
      continue;
    }
    ASSERT_EQ(results[i].status, SendStatus::sent) << error_text(results[i].error);
    EXPECT_EQ(results[i].bytes_sent, texts[i].size());
  }
  const auto seen = peer.wait_for(texts.size() - 1);
  ASSERT_EQ(seen.size(), texts.size() - 1);
  for (std::size_t i = 0, at = 0; i < texts.size(); ++i) {
    if (i == 70) continue;
    EXPECT_EQ(seen[at++].bytes, texts[i]);
  }

  socket->send_each_to(datagrams, Ipv4Address{std::string("a\0b", 3), 9}, results);
  ASSERT_EQ(results.size(), texts.size());
  for (const SendResult& result : results) {
    EXPECT_EQ(error_text(result.error), "ValueError: host name must not contain null character");
  }
}

TEST(UdpSocket, ShutdownWakesABlockedReceive) {
  const auto socket = bound_socket();  // no time-out: the receive would wait for ever
  ReceiveResult got;
  std::thread receiver([&] {
    std::array<char, 64> buffer{};
    got = socket->receive_from(buffer);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block (the outcome is the same if not)
  // The kernel calls an unconnected socket not connected, and wakes the receive anyway.
  EXPECT_EQ(error_text(socket->shutdown()), "OSError: [Errno 107] Transport endpoint is not connected");
  receiver.join();
  EXPECT_EQ(got.status, ReceiveStatus::shut_down);
  EXPECT_EQ(got.error, std::nullopt);
}

// Receivers on one socket, a sender hammering it, then close() from another thread:
// every receive ends, either woken by the close (shut_down) or, when it began after the
// close, refused with EBADF; none sees a reused descriptor, and later calls get EBADF.
TEST(UdpSocket, ConcurrentReceiversAndSenderEndOnClose) {
  const auto socket = bound_socket();
  const auto local = *socket->local_address();
  constexpr int kReceivers = 3;
  constexpr int kDatagrams = 100;
  std::atomic<int> received{0};
  std::vector<std::string> endings(kReceivers);
  std::vector<std::thread> receivers;
  for (int i = 0; i < kReceivers; ++i) {
    receivers.emplace_back([&, i] {
      std::array<char, 64> buffer{};
      for (;;) {
        const ReceiveResult got = socket->receive_from(buffer);
        if (got.status == ReceiveStatus::datagram) {
          ++received;
          continue;
        }
        endings[static_cast<std::size_t>(i)] = got.status == ReceiveStatus::shut_down ? "shut_down" : error_text(got.error);
        return;
      }
    });
  }
  std::thread sender([&] {
    for (int i = 0; i < kDatagrams; ++i) {
      if (socket->send_to("ping", local).status != SendStatus::sent) return;
    }
  });
  sender.join();
  // Most often every receiver is blocked again by now; the close must end them either way.
  for (int spins = 0; received < kDatagrams && spins < 2000; ++spins) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  socket->close();
  socket->close();
  for (auto& t : receivers) t.join();
  for (const std::string& ending : endings) {
    EXPECT_TRUE(ending == "shut_down" || ending == "OSError: [Errno 9] Bad file descriptor") << ending;
  }
  std::array<char, 8> buffer{};
  EXPECT_EQ(error_text(socket->receive_from(buffer).error), "OSError: [Errno 9] Bad file descriptor");
  EXPECT_EQ(error_text(socket->send_to("x", local).error), "OSError: [Errno 9] Bad file descriptor");
  EXPECT_EQ(error_text(socket->shutdown()), "OSError: [Errno 9] Bad file descriptor");
}

TEST(UdpSocket, HostResolutionIsIpv4Only) {
  struct Row {
    const char* host;
    const char* expected;
  };
  const Row rows[] = {
      {"127.0.0.2", "127.0.0.2"}, {"localhost", "127.0.0.1"}, {"", "0.0.0.0"}, {"<broadcast>", "255.255.255.255"},
      {"10.0.20.109", "10.0.20.109"}, {"192.168.1.1", "192.168.1.1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    const auto resolved = resolve_ipv4_host(row.host);
    ASSERT_TRUE(resolved.ok()) << resolved.error().describe();
    EXPECT_EQ(*resolved, row.expected);
  }
  // An IPv6 literal is no IPv4 host (resolving it makes no DNS query).
  const auto v6 = resolve_ipv4_host("::1");
  ASSERT_FALSE(v6.ok());
  EXPECT_EQ(v6.error().kind_name, "gaierror");
}

TEST(UdpSocket, ConnectionResetSwitchIsAbsentHere) {
  const auto socket = bound_socket();
  EXPECT_FALSE(disable_udp_connection_reset_reports(*socket));
  EXPECT_TRUE(socket->local_address().ok());
}

}  // namespace
}  // namespace flyvane_v2::platform
