// Where the X-Plane Tk runtime callback spends its time, in fixed-size counters so the
// timing itself stays cheap.
//
// One RuntimeStageCallback times one pass of the callback, charging every interval to
// the innermost open stage; SessionRuntimeStageProfiler aggregates the passes of a
// flight session in fixed-size counters and renders the slow line and the nine-line
// summary for the log panel. Everything here lives on the main window's event thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

inline constexpr std::size_t RUNTIME_STAGE_COUNT = 8;
inline constexpr std::size_t RUNTIME_MEASURABLE_STAGE_COUNT = RUNTIME_STAGE_COUNT - 1;
// The last one, "other", is the unmeasured remainder.
inline constexpr std::array<std::string_view, RUNTIME_STAGE_COUNT> RUNTIME_STAGE_NAMES = {"listener_log_drain",
                                                                                          "snapshot_status_read",
                                                                                          "identity_profile_detection",
                                                                                          "sample_consume_lifecycle",
                                                                                          "rules_audit",
                                                                                          "telemetry_build_queue",
                                                                                          "tk_render",
                                                                                          "other"};

// A monotonic reading in integer nanoseconds; only differences are used.
using StageClockNs = std::function<std::int64_t()>;

// Misuse of a timer: finished twice, stage nesting too deep, guards closed out of order.
class RuntimeStageStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct RuntimeStageTiming {
  double total_ms = 0.0;
  std::array<double, RUNTIME_STAGE_COUNT> stage_ms{};  // in RUNTIME_STAGE_NAMES order
  double stage_sum_ms = 0.0;                           // the seven measurable stages
  double unattributed_ms = 0.0;                        // == stage_ms of "other"
  std::string dominant_stage;
  double dominant_ms = 0.0;
  double dominant_share = 0.0;  // dominant / total, 0.0 for a zero total

  // nullopt for a name outside RUNTIME_STAGE_NAMES.
  [[nodiscard]] std::optional<double> stage(std::string_view name) const;
  // The seven fields by name; "stage_ms" an object in RUNTIME_STAGE_NAMES order.
  [[nodiscard]] Json to_dict() const;
};

class RuntimeStageCallback;

// Scope guard of one open stage: opened on construction (through measure), closed on
// destruction or by close(). Not copyable or movable, so a guard cannot outlive its scope.
class RuntimeStageSpan {
 public:
  RuntimeStageSpan(const RuntimeStageSpan&) = delete;
  RuntimeStageSpan& operator=(const RuntimeStageSpan&) = delete;
  ~RuntimeStageSpan();

  // Closes the stage now; throws RuntimeStageStateError "runtime stage exit mismatch: <name>"
  // when this stage is not the innermost open one. A second close does nothing. The
  // destructor closes the same way but never throws: a mismatch there leaves the stage
  // open, so finish() then reports the active stage.
  void close();

 private:
  friend class RuntimeStageCallback;
  RuntimeStageSpan(RuntimeStageCallback& callback, std::size_t stage_index);

  RuntimeStageCallback* callback_;
  std::size_t stage_index_;
  bool open_ = true;
};

class RuntimeStageCallback {
 public:
  // Reads the clock once: the callback's time starts now.
  explicit RuntimeStageCallback(StageClockNs clock_ns);

  // Opens one of the seven measurable stages until the guard goes. Throws
  // std::invalid_argument "unknown runtime stage: <name>" for any other name ("other"
  // included), and RuntimeStageStateError when the timer is finished ("runtime stage
  // callback already finished") or seven stages are open already ("runtime stage
  // nesting exceeds fixed stage count").
  [[nodiscard]] RuntimeStageSpan measure(std::string_view stage_name);

  // Closes the timer. Throws RuntimeStageStateError when finished already or when a
  // stage is still open ("runtime stage callback finished with active stage"; the timer
  // then stays usable).
  RuntimeStageTiming finish();

  [[nodiscard]] bool finished() const { return finished_; }
  [[nodiscard]] std::size_t open_stage_count() const { return stack_size_; }

 private:
  friend class RuntimeStageSpan;
  void begin_stage_(std::size_t stage_index);
  void end_stage_(std::size_t stage_index);
  void charge_active_stage_(std::int64_t now_ns);

  StageClockNs clock_ns_;
  std::int64_t started_ns_;
  std::int64_t last_ns_;
  std::array<std::size_t, RUNTIME_MEASURABLE_STAGE_COUNT> stack_{};
  std::size_t stack_size_ = 0;
  std::array<std::int64_t, RUNTIME_MEASURABLE_STAGE_COUNT> stage_ns_{};
  bool finished_ = false;
};

// Produces the 32-digit lowercase hex id of a summary (default: a random UUID4).
using AggregateIdSource = std::function<std::string()>;

class SessionRuntimeStageProfiler {
 public:
  // A threshold below 0 or NaN becomes 0.0 (every callback slow). Default clock: the
  // steady clock in nanoseconds.
  explicit SessionRuntimeStageProfiler(double slow_threshold_ms = 250.0, StageClockNs clock_ns = {},
                                       AggregateIdSource aggregate_id_source = {});

  void reset();
  [[nodiscard]] RuntimeStageCallback begin_callback() const;
  void record(const RuntimeStageTiming& timing);
  // "client_runtime_stage_slow task=xplane_runtime_callback total_ms=..." when the
  // timing's total reached the threshold, else nullopt.
  [[nodiscard]] std::optional<std::string> format_slow(const RuntimeStageTiming& timing) const;
  // Nine "client_runtime_stage_summary" lines joined by "\n", once between resets and
  // only after at least one record; nullopt otherwise.
  [[nodiscard]] std::optional<std::string> format_summary();

  [[nodiscard]] double slow_threshold_ms() const { return slow_threshold_ms_; }
  [[nodiscard]] std::int64_t callback_count() const { return callback_count_; }
  [[nodiscard]] std::int64_t slow_callback_count() const { return slow_callback_count_; }
  [[nodiscard]] double total_cumulative_ms() const { return total_cumulative_ms_; }
  [[nodiscard]] double total_max_ms() const { return total_max_ms_; }
  [[nodiscard]] const std::array<double, RUNTIME_STAGE_COUNT>& stage_cumulative_ms() const {
    return stage_cumulative_ms_;
  }
  [[nodiscard]] const std::array<double, RUNTIME_STAGE_COUNT>& stage_max_ms() const { return stage_max_ms_; }
  [[nodiscard]] const std::array<std::int64_t, RUNTIME_STAGE_COUNT>& dominant_counts() const {
    return dominant_counts_;
  }
  [[nodiscard]] bool summary_emitted() const { return summary_emitted_; }

 private:
  double slow_threshold_ms_;
  StageClockNs clock_ns_;
  AggregateIdSource aggregate_id_source_;
  std::int64_t callback_count_ = 0;
  std::int64_t slow_callback_count_ = 0;
  double total_cumulative_ms_ = 0.0;
  double total_max_ms_ = 0.0;
  std::array<double, RUNTIME_STAGE_COUNT> stage_cumulative_ms_{};
  std::array<double, RUNTIME_STAGE_COUNT> stage_max_ms_{};
  std::array<std::int64_t, RUNTIME_STAGE_COUNT> dominant_counts_{};
  bool summary_emitted_ = false;
};

// A random version-4 UUID as 32 lowercase hex digits.
[[nodiscard]] std::string random_uuid4_hex();
// The same UUID in its canonical 36-character text form (8-4-4-4-12, lower case).
[[nodiscard]] std::string random_uuid4_text();

}  // namespace flyvane_v2::core
