// Start recovery: a pilot who forgot Start is offered to start the flight anyway. For each
// accepted pre-start sample the candidate evaluation judges from the buffer's recent window
// whether the aircraft is already taxiing or rolling for takeoff on a healthy source with a
// known route; the offer then asks the pilot through the modal prompt and carries out the
// answer. A start chosen with the recent telemetry replays the buffered samples into the new
// session (PreStartReplay in start_recovery_replay.hpp, which sends them).
// The flight core owns it with its state; what lies beyond the core it reads through the narrow
// interfaces of the form, the plans and the sources, and asks through the core's window port,
// so it runs headless. Tk thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/core/flight/flight_activity.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/flight_window_port.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"

namespace flyvane_v2::core {

struct FlightStartOptions;

struct StartRecoveryCandidate {
  std::string reason;      // "late_takeoff_roll" or "taxi_movement"
  std::string confidence;  // "high" or "medium"
  std::int64_t sample_count = 0;
  double duration_sec = 0.0;  // never below 0.0
  friend bool operator==(const StartRecoveryCandidate&, const StartRecoveryCandidate&) = default;
};

// The recovery offer's state, kept by the flight core: the pilot's "disable for this session",
// the end of the pause after a prompt, the open prompt and whether a replay of buffered
// samples runs. The offer, the prompt and the replay change it; a new pre-start session lets
// the offer come again at once. Tk thread only.
class StartRecoveryState {
 public:
  [[nodiscard]] bool disabled_for_session() const { return disabled_for_session_; }
  void set_disabled_for_session(bool disabled) { disabled_for_session_ = disabled; }
  [[nodiscard]] double prompt_cooldown_until_mono() const { return prompt_cooldown_until_mono_; }
  void set_prompt_cooldown_until_mono(double until_mono) { prompt_cooldown_until_mono_ = until_mono; }
  void reset_session() {
    prompt_cooldown_until_mono_ = 0.0;
    disabled_for_session_ = false;
  }
  // The open prompt's toplevel; none while no prompt is shown.
  [[nodiscard]] const std::optional<std::string>& prompt_window() const { return prompt_window_; }
  void set_prompt_window(std::optional<std::string> window) { prompt_window_ = std::move(window); }
  [[nodiscard]] bool replay_in_progress() const { return replay_in_progress_; }
  void set_replay_in_progress(bool in_progress) { replay_in_progress_ = in_progress; }

 private:
  bool disabled_for_session_ = false;
  double prompt_cooldown_until_mono_ = 0.0;
  std::optional<std::string> prompt_window_;
  bool replay_in_progress_ = false;
};

// What the evaluation and the offer read and change of the flight core: whether a flight or
// a session runs, the pre-start buffer and the flight start.
class StartRecoveryFlight : public FlightActivityReads {
 public:
  // The pre-start buffer's entries of the source usable for a recovery, copied in order.
  [[nodiscard]] virtual std::vector<PreStartEntry> start_recovery_entries(std::string_view source_key,
                                                                          double now_mono) = 0;
  // What a recovery start replays: the entries that aged out dropped, copies of the rest.
  [[nodiscard]] virtual std::vector<PreStartEntry> start_recovery_replay_entries(double now_mono) = 0;
  virtual void clear_pre_start_buffer_for_start(std::string_view reason) = 0;
  // The flight start: false when it refused to start.
  virtual bool start_flight(FlightStartOptions options) = 0;
};

// What the offer reads beside the flight core: the route the form shows, the SimBrief plan that
// would travel with the session, and the source's health. The references outlive the offer.
struct StartRecoveryReads {
  SettingsForm& form;
  SessionPlanPayload& plans;
  FlightSources& sources;
};

// The prompt's detail line: "Reason: taxi movement | Confidence: MEDIUM | Recent samples: 12 | Window: 20.5s".
[[nodiscard]] std::string start_recovery_prompt_detail(std::string_view reason, std::string_view confidence,
                                                       std::int64_t sample_count, double duration_sec);

class StartRecovery {
 public:
  // Without a clock the process's monotonic clock is read.
  // The window's life, its log and the modal prompt are `window`'s (copied in).
  StartRecovery(StartRecoveryFlight& flight, StartRecoveryState& state, StartRecoveryReads reads,
                FlightWindowPort window, iso_time::MonotonicClock clock);

  [[nodiscard]] bool _has_start_recovery_context(const core::TelemetrySample* sample);
  // Changes neither the buffer nor the prompt state.
  [[nodiscard]] std::optional<StartRecoveryCandidate> _evaluate_start_recovery_candidate(
      const core::TelemetrySample* sample, std::string_view source_key);
  void _maybe_offer_start_recovery(const core::TelemetrySample* sample, std::string_view source_key);

 private:
  StartRecoveryFlight& flight_;
  StartRecoveryState& state_;
  StartRecoveryReads reads_;
  FlightWindowPort window_;
  iso_time::MonotonicClock clock_;
};

}  // namespace flyvane_v2::core
