// The performance run's raw measurements beside the timed polls: the Tk heartbeat whose
// lateness is the scheduler delay, the once-a-second resource sampler thread, the probe
// flight's activation and the once-a-second observation of the window's queues, listener
// and evidence paths with the Sensors page rows.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/tk/tk.hpp"
#include "flyvane_v2/tools/performance/probe_window.hpp"
#include "flyvane_v2/tools/windows_probe_timing.hpp"

namespace flyvane_v2::launcher {
class CockpitLauncherUI;
}  // namespace flyvane_v2::launcher

namespace flyvane_v2::tools::performance {

inline constexpr int ACTIVATION_DELAY_MS = 10000;  // into the default warm-up
inline constexpr int OBSERVATION_PERIOD_MS = 1000;

// When the flight is activated: at the same share of a shortened warm-up as of the default.
[[nodiscard]] constexpr int activation_delay_ms(const RunLength& length) {
  return static_cast<int>(static_cast<std::int64_t>(ACTIVATION_DELAY_MS) * length.warmup_sec / WARMUP_SEC);
}

// A list several threads append to and the run reads at its end.
class SharedRecords {
 public:
  void append(Json record);
  [[nodiscard]] std::vector<Json> entries() const;
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Json> entries_;
};

struct HeartbeatRecord {
  double mono = 0.0;
  double delay_ms = 0.0;
};

// max(0, (now - expected) * 1000): one timer's lateness, never accumulated.
[[nodiscard]] double heartbeat_delay_ms(double now, double expected);

// A Tk timer re-armed every `period_ms`; each firing records how late it came. Tk thread.
class Heartbeat {
 public:
  using Clock = std::function<double()>;
  Heartbeat(tk::Interp& interp, Clock clock, int period_ms);
  // Sets the first due time and arms the first firing.
  void start();
  // One heartbeat that was due at `expected`: records it and arms the next.
  void beat(double expected);
  [[nodiscard]] const std::vector<HeartbeatRecord>& records() const noexcept { return records_; }

 private:
  tk::Interp& interp_;
  Clock clock_;
  int period_ms_;
  double time_expected_ = 0.0;
  std::vector<HeartbeatRecord> records_;
};

// The resource sampler thread's body: every `period_sec` until `stop`, one `read` record
// into `resources`; a failed read puts its description into `errors` and ends the sampler.
void sample_resources(const ProbeStopEvent& stop, const std::function<Json()>& read, SharedRecords& resources,
                      RunErrors& errors, double period_sec = 1.0);

// Puts the window into the probe's active flight, as after an accepted start, without any
// request to the backend.
void activate(launcher::CockpitLauncherUI& ui);

// What one observation reads; each part may be left empty where the run has none.
struct ObservationSources {
  std::function<bool()> window_viewable;
  std::function<bool()> feeder_alive;
  std::function<std::int64_t()> feeder_packets_sent;
  std::function<Json()> listener_status;
  std::function<Json()> transport;
  std::function<Json()> session;  // telemetry_samples_built, _dispatch_dropped, _drop_reason
  std::function<Json()> audit;    // null without a sensor-audit runtime
  std::function<Json()> forensic;  // empty without a forensic delivery
  std::function<Json()> forensic_receiver;
  std::function<std::string()> profile;
  std::function<Json()> latest_sample;  // the four cabin and transponder fields, nulls without one
  std::function<Json()> sensor_rows;
};

// The real window's readings; `receiver` and the feeder's two are the run's.
[[nodiscard]] ObservationSources window_observation_sources(launcher::CockpitLauncherUI& ui,
                                                            std::function<bool()> feeder_alive,
                                                            std::function<std::int64_t()> feeder_packets_sent,
                                                            std::function<Json()> receiver);

// The once-a-second observation chain. Tk thread; a failure ends the chain (the Tk
// failure recorder reports it).
class Observer {
 public:
  using Clock = std::function<double()>;
  Observer(tk::Interp& interp, Clock clock, ObservationSources sources);
  // Arms the first observation one period ahead.
  void start();
  // One observation record and its sensor projection, then the next one armed.
  void observe();
  [[nodiscard]] const std::vector<Json>& queue_rows() const noexcept { return queue_rows_; }
  [[nodiscard]] const std::vector<Json>& projections() const noexcept { return projections_; }

 private:
  tk::Interp& interp_;
  Clock clock_;
  ObservationSources sources_;
  std::vector<Json> queue_rows_;
  std::vector<Json> projections_;
};

}  // namespace flyvane_v2::tools::performance
