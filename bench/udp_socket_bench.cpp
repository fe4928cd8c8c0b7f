// A subscription renewal's sends: some hundred datagrams of a request's size in a row to a
// loopback peer that waits in its receive, as a simulator's does, each one by itself or
// many in one call. CPU time of the sending thread per renewal.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "flyvane_v2/platform/udp_socket.hpp"

namespace {

using namespace flyvane_v2::platform;

constexpr std::size_t kRequests = 600;
constexpr std::size_t kRequestBytes = 413;

double thread_cpu() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::shared_ptr<UdpSocket> bound() {
  auto opened = UdpSocket::open_ipv4();
  if (!opened.ok()) throw std::runtime_error("no socket");
  if ((*opened)->bind("127.0.0.1", 0)) throw std::runtime_error("no bind");
  return *opened;
}

// Takes whatever arrives, waiting in its receive between datagrams.
class Peer {
 public:
  Peer() : socket_(bound()), address_(*socket_->local_address()) {
    socket_->set_timeout(0.05);
    receiver_ = std::thread([this] {
      std::vector<char> buffer(2048);
      while (!stop_) (void)socket_->receive_from(buffer);
    });
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    stop_ = true;
    receiver_.join();
  }
  [[nodiscard]] const Ipv4Address& address() const { return address_; }

 private:
  std::shared_ptr<UdpSocket> socket_;
  Ipv4Address address_;
  std::atomic<bool> stop_{false};
  std::thread receiver_;
};

void renewal(benchmark::State& state, bool together) {
  Peer peer;
  const auto sender = bound();
  sender->set_timeout(0.5);
  const std::vector<std::string> requests(kRequests, std::string(kRequestBytes, 'r'));
  const std::vector<std::string_view> views(requests.begin(), requests.end());
  std::vector<SendResult> results;
  double cpu = 0.0;
  for (auto _ : state) {
    const double started = thread_cpu();
    if (together) {
      sender->send_each_to(views, peer.address(), results);
    } else {
      for (const std::string_view request : views) benchmark::DoNotOptimize(sender->send_to(request, peer.address()));
    }
    cpu += thread_cpu() - started;
    state.PauseTiming();
    // The peer empties its queue before the next renewal, as between renewals.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
  }
  state.counters["cpu_us_per_renewal"] = cpu * 1e6 / static_cast<double>(state.iterations());
}

void BM_UdpRenewalEachSentAlone(benchmark::State& state) { renewal(state, false); }
void BM_UdpRenewalSentTogether(benchmark::State& state) { renewal(state, true); }

BENCHMARK(BM_UdpRenewalEachSentAlone)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_UdpRenewalSentTogether)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
