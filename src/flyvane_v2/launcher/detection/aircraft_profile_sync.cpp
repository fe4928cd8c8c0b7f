/*
 * Keeps the window's detected-profile hint in step with the current payload and restarts the
 * X-Plane listener when the effective profile differs from what the listener runs. Both entry
 * points collect the settings afresh on each call and work independently: the hint update owns the
 * mismatch signature, while the sync keeps no state of its own. The sync compares desired, current
 * and applied profile each time, so a needed restart that was held back comes up again on a later
 * call.
 */
#include "flyvane_v2/launcher/detection/aircraft_profile_sync.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

namespace {

std::string folded_name(std::string_view value) { return text::lower_trimmed(value); }

// Trimmed, lower-cased, "default" when empty: how the sync compares profile names. A view of
// `value` when that is the key already (as the listener's names are), else of `buffer`.
std::string_view sync_profile_key(std::string_view value, std::string& buffer) {
  // The result may point into `value` or `buffer`, so both have to outlive it; callers keep a
  // named buffer for each key.
  const std::string_view key = text::lower_trimmed_view(value, buffer);
  return key.empty() ? std::string_view("default") : key;
}

}  // namespace

// Each path sets or clears the hint, so one from an earlier mode cannot linger. The signature
// survives a call only while the same MSFS mismatch lasts.
void DetectedProfileSync::update_detected_profile_hint(const core::ListenerPayload& payload) {
  const core::LauncherSettings settings = window_.collected_settings();
  const std::string& mode = settings.sim_mode;
  if (window_.has_detection_tracker()) {
    const std::string detected = core::detection_values::lower_text(window_.observe_detected_profile(settings, payload));
    window_.set_detected_profile_hint(detected.empty() ? std::nullopt : std::optional<std::string>(detected));
    mismatch_signature_.reset();
    return;
  }
  if (is_xplane_mode(mode)) {
    window_.set_detected_profile_hint(window_.detect_profile_hint_from_payload(payload.json(), mode));
    mismatch_signature_.reset();
    return;
  }
  if (!is_msfs_mode(mode) || !window_.advanced_profile_override_enabled()) {
    window_.set_detected_profile_hint(std::nullopt);
    mismatch_signature_.reset();
    return;
  }
  const std::optional<std::string> detected = window_.detect_profile_hint_from_payload(payload.json(), mode);
  window_.set_detected_profile_hint(detected);
  const std::string selected = folded_name(window_.effective_active_profile_name(settings));
  // Dropping the signature on a match lets the same mismatch be logged again later: "ga" selected
  // against "pmdg737" logs once, stays quiet while unchanged, and logs anew after the two have
  // agreed in between.
  if (!detected || detected->empty() || *detected == selected) {
    mismatch_signature_.reset();
    return;
  }
  std::pair<std::string, std::string> signature{selected, *detected};
  if (signature == mismatch_signature_) return;
  mismatch_signature_ = std::move(signature);
  window_.append_log("Profile mismatch warning: raw MSFS payload looks like " + *detected +
                     ", but launcher profile is " + selected + ". Switch the MSFS profile before takeoff checks.");
}

void DetectedProfileSync::maybe_sync_xplane_auto_profile(const Json* payload) {
  const core::LauncherSettings settings = window_.collected_settings();
  const std::string& mode = settings.sim_mode;
  // The source key is asked for only in auto mode; the X-Plane UDP mode settles the question
  // alone.
  const bool xplane_followed =
      is_xplane_udp_mode(mode) || (is_auto_sim_mode(mode) && window_.current_source_key(settings) == XPLANE_SOURCE_KEY);
  if (!xplane_followed) return;
  // The pilot's own choice is never overridden.
  if (window_.advanced_profile_override_enabled()) return;
  if (payload == nullptr || !payload->is_object() || payload->empty()) return;
  // Must stay a named local: `desired` may be a view into it and is read again for the log line at
  // the end.
  const std::string effective = window_.effective_active_profile_name(settings);
  std::string desired_key;
  const std::string_view desired = sync_profile_key(effective, desired_key);
  // The pollers hand a payload only from a listener that exists; without one nothing can be rebuilt.
  const std::optional<core::ListenerStatusView> status = window_.xplane_listener_status();
  if (!status) return;
  std::string current_key;
  std::string applied_key;
  const std::string_view current = sync_profile_key(status->profile_name, current_key);
  // Without an applied overlay the current profile stands in, so the comparison below then rests
  // on desired against current alone.
  const std::string_view applied = status->applied_overlay_profile && !status->applied_overlay_profile->empty()
                                       ? sync_profile_key(*status->applied_overlay_profile, applied_key)
                                       : current;
  core::XPlaneProfileApplicationTracker* application = window_.xplane_profile_application();
  // Runs before the equality check, so the tracker also sees the listener's state when no restart
  // is needed.
  if (application != nullptr) {
    const std::optional<std::string_view> last_error =
        status->last_error ? std::optional<std::string_view>(*status->last_error) : std::nullopt;
    (void)application->observe_listener(status->running, current, applied, status->profile_generation.value_or(0),
                                        status->packet_count, last_error);
  }
  // All three must agree. With desired and current both "zibo" but "default" applied, the listener
  // is still restarted.
  if (desired == current && current == applied) return;
  if ((window_.flight_running() || window_.session_active()) && !window_.preflight_rebind_allowed()) {
    if (application != nullptr) (void)application->lock();
    return;
  }
  // The limit is asked before anything is marked pending, so a refused reload reaches neither the
  // log nor the listener. A granted one records a reason such as
  // "effective_profile_changed:default->zibo".
  if (application != nullptr) {
    if (!application->can_reload()) {
      (void)application->fail(std::optional<std::string_view>(XPLANE_PROFILE_RELOAD_LIMIT_REACHED));
      return;
    }
    (void)application->mark_reload_pending("effective_profile_changed:" + std::string(current) + "->" +
                                           std::string(desired));
  }
  window_.append_log("X-Plane profile auto-detected: " + std::string(desired) + ". Restarting listener from " +
                     std::string(current) + " to load registered overlay datarefs.");
  window_.start_xplane_listener_automatic();
}

}  // namespace flyvane_v2::launcher
