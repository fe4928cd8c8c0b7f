// Optional local landing sounds. These observations never enter scoring: the gate only
// reads the session runtime, the player only plays a clip, and nothing here reaches the
// score, the SOP rules, the phases, the touchdown detection or the backend.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/base/iso_time.hpp"

namespace flyvane_v2::platform {
class AudioOutput;
}

namespace flyvane_v2::core {

class SessionTelemetryRuntimeState;

inline constexpr std::string_view POSITIVE = "POSITIVE";
inline constexpr std::string_view NEGATIVE = "NEGATIVE";
inline constexpr std::string_view NOT_EVALUATED = "NOT_EVALUATED";
inline constexpr double REACTION_DELAY_SECONDS = 10.0;
inline constexpr double MAX_REACTION_LATENESS_SECONDS = 5.0;

// "Use unrounded metrics frozen at the same confirmed touchdown attempt."
[[nodiscard]] std::string_view classify_landing(std::optional<double> fpm, std::optional<double> landing_g,
                                                std::string_view fpm_confidence, std::string_view g_confidence);

// The fields of the latest telemetry sample the gate reads; absent where the sample has none.
struct ReactionSampleView {
  std::optional<double> ts;
  std::optional<std::string> source_instance_id;
  std::optional<std::int64_t> source_generation;
  std::optional<std::int64_t> aircraft_identity_generation;
  std::optional<std::int64_t> profile_generation;
  bool replay_active = false;
  bool slew_active = false;
  bool aircraft_loading = false;
  bool track_rebase = false;
  bool paused = false;
};

// What the gate reads of a session runtime. A runtime that does not offer the accepted-
// touchdown clock at all (the probe's synthetic one) leaves `offers_touchdown_accepted_mono`
// false; the window's runtime offers it, with or without a value.
struct ReactionRuntimeView {
  bool session_active = false;
  std::string current_session_id;
  std::optional<double> touchdown_ts;
  std::size_t landing_attempt_count = 0;
  std::optional<ReactionSampleView> latest_sample;
  bool offers_touchdown_accepted_mono = false;
  std::optional<double> touchdown_accepted_mono;
  std::optional<std::string> detected_phase;
  bool touchdown_ground_state = false;
  bool post_touchdown_airborne = false;  // _post_touchdown_airborne_start_ts is present
  std::int64_t touchdown_bounce_count = 0;
  // Asked only once the gate gets that far; empty answers as absent.
  std::function<std::optional<Json>()> final_landing_continuity_snapshot;
  const Json* touchdown_g_field_authority = nullptr;  // not owned
  std::optional<double> touchdown_fpm;
  std::optional<double> touchdown_g;
  std::string touchdown_fpm_confidence;
  std::string touchdown_g_confidence;
};

// The window's runtime as the gate reads it (the continuity snapshot is asked of `runtime`
// when called, so the view must not outlive it).
[[nodiscard]] ReactionRuntimeView reaction_view_of(const SessionTelemetryRuntimeState& runtime);

// "One local reaction per stable attempt; losing context suppresses playback."
// One thread only (the window's Tk thread, or the probe's).
class LandingReactionGate {
 public:
  explicit LandingReactionGate(iso_time::MonotonicClock clock = {});

  // POSITIVE or NEGATIVE at most once per attempt, when its reaction is due; NOT_EVALUATED
  // otherwise. `enabled` false gives up the current attempt. Errors of the continuity
  // snapshot pass through.
  [[nodiscard]] std::string_view observe(const ReactionRuntimeView& runtime, std::string_view profile, bool enabled);
  // The skip records held, oldest first; the held list is emptied.
  [[nodiscard]] std::vector<Json> drain_events();
  [[nodiscard]] std::optional<double> last_delay_seconds() const { return last_delay_seconds_; }

  static constexpr std::size_t CONSUMED_CAPACITY = 32;
  static constexpr std::size_t EVENTS_CAPACITY = 16;

 private:
  using AttemptKey = std::tuple<std::string, std::int64_t, double>;
  using Scope = std::tuple<std::string, std::string, std::optional<std::string>, std::optional<std::int64_t>,
                           std::optional<std::int64_t>, std::optional<std::int64_t>>;
  void skip_(const std::optional<AttemptKey>& key, std::string_view reason);
  void remember_(const AttemptKey& key);
  [[nodiscard]] bool consumed_(const AttemptKey& key) const;
  [[nodiscard]] double now_() const;

  iso_time::MonotonicClock clock_;
  std::optional<Scope> scope_;
  std::optional<AttemptKey> pending_key_;
  std::optional<double> touchdown_monotonic_;
  std::optional<double> last_delay_seconds_;
  std::deque<AttemptKey> consumed_keys_;
  std::optional<AttemptKey> blocked_attempt_;
  std::deque<Json> events_;
};

// "Stop" reasons the callers give.
inline constexpr std::string_view STOP_REASON_DEFAULT = "stop";

// Turns a reaction kind into sound: one bounded worker ("flyvane-reaction-audio") reads,
// checks and scales the kind's clip, writes it to the player's temporary folder and starts
// it on the audio output. play and stop only touch a lock, a one-request queue and the
// output's stop. Every step is kept as an event record.
class WindowsReactionPlayer {
 public:
  // `assets`: the folder of positive.wav and negative.wav.
  WindowsReactionPlayer(std::shared_ptr<platform::AudioOutput> output, std::filesystem::path assets);
  ~WindowsReactionPlayer();
  WindowsReactionPlayer(const WindowsReactionPlayer&) = delete;
  WindowsReactionPlayer& operator=(const WindowsReactionPlayer&) = delete;

  // True when the request was queued.
  bool play(std::string_view kind, std::int64_t volume_percent);
  void stop(std::string_view reason = STOP_REASON_DEFAULT);
  [[nodiscard]] std::vector<Json> drain_events();
  [[nodiscard]] std::vector<Json> events_snapshot() const;
  [[nodiscard]] std::optional<std::string> last_error() const;
  // The `started` signal: set when the worker's attempt at the latest clip ended.
  [[nodiscard]] bool started() const;
  bool wait_started(double timeout_sec) const;
  // The player's temporary folder, once the worker made one.
  [[nodiscard]] std::optional<std::filesystem::path> temp_dir() const;

  static constexpr std::size_t EVENTS_CAPACITY = 16;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The clip at `source` as a canonical 16-bit mono WAV at that volume. ValueError
// "unsupported reaction WAV" (not mono 16-bit PCM) or "invalid reaction WAV duration or
// rate" (rate outside 8000..48000, longer than 10 s); the reader's own errors otherwise.
[[nodiscard]] Result<std::string> scaled_wav(const std::filesystem::path& source, std::int64_t volume_percent);

// The installed clip folder: data/passenger_reactions of the runtime package.
[[nodiscard]] std::filesystem::path passenger_reaction_assets_dir();
// The clip of a kind: its name in lower case with ".wav".
[[nodiscard]] std::filesystem::path reaction_clip_path(const std::filesystem::path& assets, std::string_view kind);

// session_ref of a session id: 16 lower-case hex digits of its SHA-256.
[[nodiscard]] std::string reaction_session_ref(std::string_view session_id);

}  // namespace flyvane_v2::core
