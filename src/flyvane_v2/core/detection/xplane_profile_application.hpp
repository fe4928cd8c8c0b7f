// Follows one X-Plane aircraft profile from the detection that asks for it until live
// telemetry confirms the listener runs with it, and holds Start while it is applied.
//
// Thread affinity: no lock; the main window calls it on the Tk thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

enum class ProfileApplicationState : std::uint8_t { unresolved, detection_pending, reload_pending, active, locked, failed };
inline constexpr std::array<std::string_view, 6> PROFILE_APPLICATION_STATE_NAMES = {
    "unresolved", "detection_pending", "reload_pending", "active", "locked", "failed"};
constexpr const auto& enum_names(ProfileApplicationState) noexcept { return PROFILE_APPLICATION_STATE_NAMES; }

enum class ProfileApplicationConsistency : std::uint8_t { consistent, applying, mismatch, failed };
inline constexpr std::array<std::string_view, 4> PROFILE_APPLICATION_CONSISTENCY_NAMES = {"consistent", "applying",
                                                                                          "mismatch", "failed"};
constexpr const auto& enum_names(ProfileApplicationConsistency) noexcept {
  return PROFILE_APPLICATION_CONSISTENCY_NAMES;
}

inline constexpr std::string_view XPLANE_PROFILE_APPLICATION_SCHEMA = "flyvane_v2.xplane_profile_application.v1";
// The reason Start is unavailable while the state is detection_pending or reload_pending.
inline constexpr std::string_view XPLANE_PROFILE_APPLYING_START_BLOCK =
    "X-Plane aircraft profile is still being applied. Wait for live telemetry confirmation.";

struct XPlaneProfileApplicationState {
  ProfileApplicationState state;
  ProfileApplicationConsistency consistency;
  std::optional<std::string> detected_profile;
  std::string effective_profile;
  std::string listener_profile;
  std::string applied_overlay_profile;
  std::int64_t generation;
  std::optional<std::string> reload_reason;
  std::optional<std::string> reload_timestamp_utc;
  std::int64_t reload_count;
  std::optional<std::string> last_error;
  bool session_locked;
  std::int64_t stable_packet_count;

  // Thirteen keys in field order, then "schema"; unset values as null.
  [[nodiscard]] Json to_dict() const;
  // Whether Start waits for this state (the window checks it for X-Plane only).
  [[nodiscard]] bool blocks_start() const noexcept {
    return state == ProfileApplicationState::detection_pending || state == ProfileApplicationState::reload_pending;
  }
};

// A profile name as the tracker compares it: stripped, case-folded, "-" and " " as "_";
// "default" for an unset or empty name.
[[nodiscard]] std::string xplane_application_profile(std::optional<std::string_view> value);
// The same, but unset for an unset or blank name.
[[nodiscard]] std::optional<std::string> xplane_application_optional_profile(std::optional<std::string_view> value);

class XPlaneProfileApplicationTracker {
 public:
  static constexpr std::int64_t REQUIRED_STABLE_PACKETS = 2;
  // Reload starts allowed since the profile was last confirmed applied.
  static constexpr std::int64_t MAX_RELOADS = 3;

  explicit XPlaneProfileApplicationTracker(std::string_view initial_profile = "default",
                                           iso_time::WallClock wall_clock = {});

  XPlaneProfileApplicationState observe_detection(std::optional<std::string_view> detected_profile,
                                                  std::optional<std::string_view> effective_profile,
                                                  bool session_locked);
  // observe_detection for a caller that does not read the state it leads to.
  void note_detection(std::optional<std::string_view> detected_profile,
                      std::optional<std::string_view> effective_profile, bool session_locked);
  XPlaneProfileApplicationState mark_reload_pending(std::optional<std::string_view> reason);
  XPlaneProfileApplicationState mark_reload_started(std::string_view listener_profile,
                                                    std::string_view applied_overlay_profile, std::int64_t generation,
                                                    std::int64_t packet_count = 0);
  XPlaneProfileApplicationState observe_listener(bool running, std::string_view listener_profile,
                                                 std::string_view applied_overlay_profile, std::int64_t generation,
                                                 std::int64_t packet_count, std::optional<std::string_view> last_error);
  XPlaneProfileApplicationState lock();
  XPlaneProfileApplicationState unlock();
  // A failure text (unset or empty: "xplane_profile_application_failed"), or an error by
  // its message, even an empty one.
  XPlaneProfileApplicationState fail(std::optional<std::string_view> error);
  XPlaneProfileApplicationState fail(const Error& error);
  [[nodiscard]] bool can_reload() const noexcept;
  [[nodiscard]] XPlaneProfileApplicationState state() const;
  [[nodiscard]] Json summary() const;

 private:
  void set_state_(ProfileApplicationState state) noexcept;
  XPlaneProfileApplicationState fail_text_(std::string_view text);

  iso_time::WallClock wall_clock_;
  std::optional<std::string> detected_;
  std::string effective_;
  // The names last given to note_detection, before folding into the two above.
  bool given_ = false;
  std::optional<std::string> given_detected_;
  std::optional<std::string> given_effective_;
  std::string listener_;
  std::string applied_;
  ProfileApplicationState state_ = ProfileApplicationState::unresolved;
  std::int64_t generation_ = 0;
  std::optional<std::string> reload_reason_;
  std::optional<std::string> reload_timestamp_;
  std::int64_t reload_count_ = 0;  // lifetime total, reported
  std::int64_t reloads_since_active_ = 0;  // what the limit counts
  std::optional<std::string> last_error_;
  bool session_locked_ = false;
  std::int64_t reload_packet_base_ = 0;
  std::int64_t stable_packets_ = 0;
};

}  // namespace flyvane_v2::core
