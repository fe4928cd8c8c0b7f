// The simulator's side of the X-Plane exchange during a performance run: bound to the
// simulator's address, the feeder drains the listener's subscription requests unread and
// answers, at most 7.2 times a second, every index of the listener's own current plan with
// the replay's value for it, in one RREF reply datagram.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/tools/windows_probe_timing.hpp"

namespace flyvane_v2::platform {
class UdpSocket;
}
namespace flyvane_v2::core::xplane_listener {
struct XPlaneSubscriptionPlan;
}

namespace flyvane_v2::tools::performance {

inline constexpr std::string_view REPLAY_FEEDER_THREAD = "xplane_replay_simulator";
inline constexpr double REPLAY_RECEIVE_TIMEOUT_SEC = 0.05;
inline constexpr std::size_t REPLAY_RECEIVE_BYTES = 65535;

// Where the next reply goes, read afresh for every reply: the listener's installed plan
// (null counts as empty) and its configured bind port.
struct ReplayTarget {
  std::shared_ptr<const core::xplane_listener::XPlaneSubscriptionPlan> plan;
  std::int64_t port = 0;
};

struct ReplayFeeder {
  // Bound by the run to the simulator's address, receive time-out REPLAY_RECEIVE_TIMEOUT_SEC.
  std::shared_ptr<platform::UdpSocket> simulator;
  double started = 0.0;  // the run's start instant on `clock`
  std::shared_ptr<const Json> retained;  // dataref -> number, shared read-only
  std::shared_ptr<const ProbeStopEvent> stop;
  std::function<ReplayTarget()> target;
  std::shared_ptr<FeederStats> stats;
  iso_time::PerformanceCounter clock = iso_time::perf_counter_seconds;
};

// "RREF," then, for each plan entry in index order whose dataref `values` holds, the index
// (int32) and the value as a float32, both little-endian. An error for a value that is no
// number or too large for single precision.
[[nodiscard]] Result<std::string> rref_reply(const core::xplane_listener::XPlaneSubscriptionPlan* plan, const Json& values);

// The feeder loop until `stop` is set (nullopt); the error that ended it otherwise: a
// socket error other than the absorbed connection reset, or a value that cannot be sent.
[[nodiscard]] std::optional<Error> feed(const ReplayFeeder& feeder);

// `feed` on the daemon thread REPLAY_FEEDER_THREAD; an error that ends it escapes the body,
// so the thread failure hook reports it.
[[nodiscard]] NamedThread start_replay_feeder(ReplayFeeder feeder);

}  // namespace flyvane_v2::tools::performance
