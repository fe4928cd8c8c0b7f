// Bounded synthetic RREF replay through the real client; no network or scoring.
//
// One long synthetic X-Plane flight (ground preparation, early approach, go-around, final
// approach, flare, contact) goes datagram by datagram through the listener's own decoder,
// the backend dispatch hook and the forensic delivery with its recorder and SQLite spool,
// answered by an in-process transport. The run requires a dense final approach, every
// autopilot mode value, the contact sample, drops within the flight's byte budget and an
// empty spool, then writes "final_replay.json".
//
// Threads: everything runs on the caller's thread; the listener is never started and the
// delivery has no retry worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
class XPlaneUdpTelemetryListener;
}

namespace flyvane_v2::tools::forensic_final_replay {

inline constexpr std::string_view SCOPE = "SYNTHETIC_REAL_RREF_ADAPTER_DISPATCH_SPOOL_RECEIPT_NOT_NATURAL_FLIGHT";
inline constexpr std::string_view RESULT_FILE = "final_replay.json";
inline constexpr std::string_view SESSION_ID = "synthetic-final-replay";
inline constexpr std::string_view FLIGHT_ID = "39002";
inline constexpr double MONOTONIC_BASE = 10000.0;
inline constexpr double WALL_BASE = 1800000000.0;  // 2027-01-15T08:00:00Z
inline constexpr std::int64_t LAST_SAMPLE = 2403;
inline constexpr std::int64_t FINAL_FIRST = 2334;  // first sample below 1000 ft after the go-around
inline constexpr std::int64_t FINAL_LAST = 2402;   // last airborne sample
inline constexpr std::int64_t MIN_FINAL_EVENTS = 33;

// Readings the listener, the delivery and the hook see in place of the process clocks
// while a step holds them; unset, the real clock. Only the caller's thread reads them.
struct FixedClocks {
  std::optional<double> monotonic;
  std::optional<double> wall;
  [[nodiscard]] double read_monotonic() const;
  [[nodiscard]] double read_wall() const;
};

// One row of the flight schedule.
struct ScheduledSample {
  std::int64_t t = 0;
  double ra = 0.0;
  double vs = -700.0;
  bool ground = false;
  int mode = 1;
};
// The schedule's row for sample `t` (1 to LAST_SAMPLE).
[[nodiscard]] ScheduledSample scheduled(std::int64_t t);

class RrefReplay {
 public:
  // The replay listener ("levelup", never started) with the value table's 20 datarefs
  // installed as its subscription, indices 1 to 20 in table order. Throws when the
  // listener's own plan lacks one of them.
  RrefReplay();
  ~RrefReplay();
  RrefReplay(const RrefReplay&) = delete;
  RrefReplay& operator=(const RrefReplay&) = delete;

  // The RREF datagram of one sample: "RREF," then (index, float) records of every
  // subscribed dataref not in `omit`, in subscription order.
  [[nodiscard]] std::string datagram(std::int64_t t, double ra, double vs = -700.0, bool ground = false, int mode = 1,
                                     const std::set<std::string, std::less<>>& omit = {}) const;
  // The datagram decoded under the sample's fixed clocks, its payload kept for the next
  // one, with logical_ts set to `t`. AssertionError when it yields no sample.
  [[nodiscard]] core::TelemetrySample sample(std::int64_t t, double ra, double vs = -700.0, bool ground = false,
                                             int mode = 1, const std::set<std::string, std::less<>>& omit = {});

  [[nodiscard]] const std::vector<std::pair<std::string, double>>& values() const noexcept { return values_; }
  [[nodiscard]] const std::shared_ptr<FixedClocks>& clocks() const noexcept { return clocks_; }
  [[nodiscard]] core::XPlaneUdpTelemetryListener& listener() noexcept { return *listener_; }

 private:
  std::shared_ptr<FixedClocks> clocks_;
  std::vector<std::pair<std::string, double>> values_;  // table order is index order
  std::unique_ptr<core::XPlaneUdpTelemetryListener> listener_;
};

// Runs the replay into `output`, which must not exist yet (FileExistsError), writes
// RESULT_FILE there and returns its record. AssertionError when a requirement fails;
// errors of the parts it drives propagate. The delivery is closed on every exit.
[[nodiscard]] Json run(const std::filesystem::path& output);

}  // namespace flyvane_v2::tools::forensic_final_replay
