// The runtime performance probe: the real main window against a loopback X-Plane replay and
// a loopback evidence receiver, measured over a warm-up and a steady window.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/app/operation_timing.hpp"
// WARMUP_SEC, STEADY_SEC, HEARTBEAT_MS and the harness contract live with the timing blocks.
#include "flyvane_v2/tools/windows_probe_timing.hpp"

namespace flyvane_v2::tools::performance {

inline constexpr std::string_view ISOLATED_CONFIG_DIR = "isolated_config";
inline constexpr std::string_view FRESH_OUTPUT_DIR_ERROR =
    "Use a fresh output directory; persisted sessions must never be loaded.";
inline constexpr int PROFILED_POLLS = 12;
inline constexpr std::size_t PROFILE_REPORT_ENTRIES = 90;
inline constexpr std::string_view SENSOR_AUDIT_FINISH_REASON = "isolated_probe_complete";
// Not a key: the evidence sink never checks it, and it is stored protected all the same.
inline constexpr std::string_view PROBE_PILOT_API_KEY = "flyvane-performance-probe-placeholder";

// A shorter run for a functional check (CI under sanitizers, where timings mean nothing):
// whole seconds, clamped into [MIN_*, the default]; unset or not a whole number keeps the
// default. The floors keep every gate reachable: the flight is activated a third of the way
// into the warm-up (2 s of 6), so the steady window opens with it live, and the window
// outlasts the flight's second forensic receipt, its first 30 s cruise heartbeat, by about
// 6 s. No shorter window can see a new receipt.
inline constexpr std::string_view WARMUP_SEC_ENV = "FLYVANE_V2_PERFORMANCE_WARMUP_SEC";
inline constexpr std::string_view STEADY_SEC_ENV = "FLYVANE_V2_PERFORMANCE_STEADY_SEC";
inline constexpr int MIN_WARMUP_SEC = 6;
inline constexpr int MIN_STEADY_SEC = 34;

// The lengths for the texts of the two variables (nullopt: unset); each note says why a
// given text was not taken as it stands.
struct RunLengthChoice {
  RunLength length;
  std::vector<std::string> notes;
};
[[nodiscard]] RunLengthChoice choose_run_length(const std::optional<std::string>& warmup,
                                                const std::optional<std::string>& steady);

// Calls, own and cumulative wall time of properly nested scopes on one thread. It is the
// window's timing sink during the profile phase (passing each report on to `inner`), and
// the run opens scopes of its own around what it calls.
class ScopeProfiler final : public core::OperationTimingSink {
 public:
  ScopeProfiler(std::vector<std::string> operation_names, core::OperationTimingSink* inner);
  void enter();
  void leave(std::string_view name);
  double now() override;
  void finished(std::size_t operation, double started) override;

  struct Entry {
    std::string name;
    std::int64_t calls = 0;
    double own_sec = 0.0;
    double cumulative_sec = 0.0;
  };
  // In first-seen order.
  [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }
  // {"clock": ..., "entries": [{"name", "calls", "own_sec", "cumulative_sec"}]}
  [[nodiscard]] Json raw_statistics() const;
  // Sorted by cumulative time (largest first), at most `limit` rows.
  [[nodiscard]] std::string report(std::size_t limit) const;

 private:
  struct Frame {
    double started = 0.0;
    double children = 0.0;
  };
  void close_frame(std::string_view name, double started);

  std::vector<std::string> operation_names_;
  core::OperationTimingSink* inner_;
  std::thread::id owner_ = std::this_thread::get_id();
  std::vector<Frame> stack_;
  std::vector<Entry> entries_;
};

// What the result assembly reads from the run, gathered after the shutdown.
struct RunState {
  std::vector<Json> timings;    // poll timing records
  std::vector<Json> scheduler;  // heartbeat records
  std::vector<Json> requests;   // sink request records
  std::vector<std::string> errors;
  std::vector<Json> queue_rows;
  std::vector<Json> resources;
  std::vector<Json> projections;
  Json retained_batches = Json::array();
  Json smoke = Json::object();
  Json forensic_final = Json::object();
  double deadline = 0.0;
  double measurement_end = 0.0;
  std::string forensic_notice_policy;
  bool packaged = false;
  RunLength length;  // the count minimums follow its steady length
};

// The summary with its integrity gates (no file written).
[[nodiscard]] Json summarize(const RunState& state);
// The method and stage profiles over the steady polls.
[[nodiscard]] Json method_profile(const RunState& state);
[[nodiscard]] Json stage_profile(const RunState& state);
// Writes the eleven result documents, prints the summary to `out` and answers the exit
// code (0 on PASS). A document that cannot be written ends it with that error.
[[nodiscard]] int assemble_results(const RunState& state, const std::filesystem::path& output_dir, std::FILE* out);

// The whole run into `output_dir`, its lengths read once from WARMUP_SEC_ENV and
// STEADY_SEC_ENV: 0 on PASS, 1 on FAIL; throws on a failed set-up (the fresh-directory
// refusal among them), measurement, profile phase or shutdown.
[[nodiscard]] int run(const std::filesystem::path& output_dir, std::FILE* out = stdout);

}  // namespace flyvane_v2::tools::performance
