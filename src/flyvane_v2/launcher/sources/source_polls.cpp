// The pollers: every tick the one the simulator mode selects reads its listeners once,
// hands the flight each new sample of the followed source and redraws the views, the
// X-Plane heavy views at most once a second while nothing they show changes.
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"

#include <string>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/operation_timing.hpp"
#include "flyvane_v2/core/app/poll_stage_profile.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/flight/feeds/xplane_coverage_feed.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/sources/listener_sample_input.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

namespace {

// Compared with a strict greater-than, so a packet aged exactly 5.0 seconds still counts as
// current.
constexpr double TICK_STALE_PACKET_AGE_SEC = 5.0;

// All three conditions must hold. Without the unconsumed-packet test, a tick that brought no new
// packet would hand the flight the same sample again.
bool probe_consumable(const core::ListenerProbe& probe) {
  return probe.sample != nullptr && probe.has_unconsumed_packet && probe.status.has_value();
}

// Diagnostics travel only when the caller asks: the MSFS poll passes false, the X-Plane and auto
// polls pass true. The last field is true for the MSFS key alone.
ListenerSampleInput sample_input_of(const core::ListenerProbe& probe, std::string_view source_name,
                                    bool with_diagnostics) {
  return ListenerSampleInput{
      probe.sample,       probe.raw_payload,        with_diagnostics ? probe.diagnostics : nullptr,
      probe.packet_count, std::string(source_name), source_name == MSFS_SOURCE_KEY};
}

}  // namespace

// The mode is collected afresh on each call, so a changed setting takes effect at the next tick.
// When no mode matches, no listener is probed here and no sample is consumed; only the statuses,
// views and sidebar are refreshed.
void TelemetrySources::_poll_active_telemetry_source() {
  // This must stay a named local so that it lives until the chosen poller returns. That poller
  // opens its own inside it, so the count goes 1, 2, 1, 0 and the snapshots are cleared only at 0.
  const PollListenerSnapshots::Poll poll(poll_listener_snapshots());
  const std::string mode = context_.settings()._collect_settings_from_vars().sim_mode;
  if (is_auto_sim_mode(mode)) return _poll_auto_telemetry_sources();
  if (is_msfs_mode(mode)) return _poll_msfs_listener();
  if (is_xplane_udp_mode(mode)) return _poll_xplane_listener();
  _refresh_xplane_listener_status();
  _refresh_msfs_listener_status();
  _refresh_msfs_connector_status();
  context_.sensor_views()._render_shown_sensor_views();
  context_.window().refresh_sidebar_status();
}

void TelemetrySources::_poll_msfs_listener() {
  const PollListenerSnapshots::Poll poll(poll_listener_snapshots());
  const std::shared_ptr<TelemetryListenerPort>& msfs = msfs_udp_listener();
  // Either the listener or its beacon capability may be absent, and both cases end in null. The
  // phase is set before the probe is gathered.
  if (ListenerBeaconDiagnostics* beacon = msfs ? msfs->capabilities().beacon_diagnostics : nullptr) {
    beacon->set_diagnostic_context(context_.flight().detected_phase());
  }
  const core::ListenerProbe probe = _gather_listener_probe(MSFS_SOURCE_KEY);
  // The buffer is maintained on every tick, even without a consumable probe, and before the sample
  // reaches the flight.
  context_.flight().maintain_pre_start_buffer_state(std::optional<std::string>("msfs"), &probe);
  if (probe_consumable(probe)) context_.consume_listener_sample(sample_input_of(probe, MSFS_SOURCE_KEY, false));
  // Asked after the consumption, because the window can close during it; the steps below refresh
  // what the window shows.
  if (!context_.window().window_open()) return;
  _refresh_msfs_listener_status();
  _maybe_auto_start_msfs_connector();
  _refresh_msfs_connector_status();
  context_.sensor_views()._render_shown_sensor_views();
  context_.window().refresh_sidebar_status();
}

// The owner id is the one read when the poll began. If it was empty and consuming the sample
// opened session "A", the ids differ, owned is false and the poll is charged to no session. The
// second argument is true only for an owned poll whose session is active.
void TelemetrySources::_finish_poll_stage_timer(const std::optional<std::string>& owner_session_id,
                                                bool selected_xplane) {
  // Never charged to a session that did not own the poll from its start.
  const bool owned = selected_xplane && context_.flight().current_session_id() == owner_session_id;
  context_.stage_profile->finish_poll(owned, owned && context_.flight().session_active());
}

// Runs read, detection, consumption and rendering in that order, each under its own timing span.
// The braces around a stage end its span, so removing them would charge later work to it.
void TelemetrySources::_poll_xplane_listener() {
  const PollListenerSnapshots::Poll poll(poll_listener_snapshots());
  // Read before the probe and the consumption, since either the session or its id may be different
  // by the end of the poll.
  const std::optional<std::string> owner_session_id = context_.flight().current_session_id();
  // Published for the pipeline, which charges its own stages to the same callback.
  core::RuntimeStageCallback& stage_timer = context_.stage_profile->begin_poll();
  try {
    // Declared outside the first block because every later stage works on this same read.
    core::ListenerProbe probe;
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("snapshot_status_read");
      probe = _gather_listener_probe(XPLANE_SOURCE_KEY, &stage_timer);
    }
    // Decided once, so the coverage record and the consumption agree on whether this tick brought
    // a new sample.
    const bool consumable = probe_consumable(probe);
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("identity_profile_detection");
      context_.flight().maintain_pre_start_buffer_state(std::optional<std::string>("xplane"), &probe);
      context_.aircraft_detection().update_detected_profile_hint(probe.raw_payload);
      context_.aircraft_detection().maybe_sync_xplane_auto_profile(probe.raw_payload.body());
      if (consumable) _record_xplane_sensor_coverage(probe);
    }
    if (consumable) {
      const core::RuntimeStageSpan stage = stage_timer.measure("sample_consume_lifecycle");
      context_.consume_listener_sample(sample_input_of(probe, XPLANE_SOURCE_KEY, true));
    }
    if (context_.window().window_open()) {
      const core::RuntimeStageSpan stage = stage_timer.measure("tk_render");
      _refresh_xplane_listener_status();
      _refresh_msfs_connector_status();
      // Runs on every tick with an open window, not only when a redraw is due, so changes between
      // two throttled redraws are still tracked.
      context_.sensor_views()._track_xplane_debug_signal_changes(probe);
      if (_xplane_heavy_ui_due(XPLANE_SOURCE_KEY, probe.status, probe.sample.get())) {
        context_.sensor_views()._render_shown_sensor_views();
      }
      context_.window().refresh_sidebar_status();
    }
  } catch (...) {
    // An exception must also close the poll's timing before it travels on to the caller.
    _finish_poll_stage_timer(owner_session_id, true);
    throw;
  }
  _finish_poll_stage_timer(owner_session_id, true);
}

// Probes both listeners, settles which source to follow, and consumes a sample from that one only.
// The key and the probe pointer are a pair: whenever the selection may have moved, both are read
// again.
void TelemetrySources::_poll_auto_telemetry_sources() {
  const PollListenerSnapshots::Poll poll(poll_listener_snapshots());
  const std::optional<std::string> owner_session_id = context_.flight().current_session_id();
  core::RuntimeStageCallback& stage_timer = context_.stage_profile->begin_poll();
  context_.stage_profile->forget_last_timing();
  std::optional<std::string> active_key = _resolved_auto_source_key();
  // Captures active_key by reference, so the poll is charged by the source followed at its end. If
  // the tick starts on MSFS and the selection moves to X-Plane, selected_xplane is true.
  const auto finish = [&] { _finish_poll_stage_timer(owner_session_id, active_key == XPLANE_SOURCE_KEY); };
  try {
    core::ListenerProbe msfs_probe;
    core::ListenerProbe xplane_probe;
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("snapshot_status_read");
      msfs_probe = _gather_listener_probe(MSFS_SOURCE_KEY, &stage_timer);
      xplane_probe = _gather_listener_probe(XPLANE_SOURCE_KEY, &stage_timer);
    }
    // Answers null for an absent or unknown key. The pointers refer to the two local probes and
    // are valid only inside this try block.
    const auto probe_of = [&](const std::optional<std::string>& key) -> const core::ListenerProbe* {
      if (key == MSFS_SOURCE_KEY) return &msfs_probe;
      if (key == XPLANE_SOURCE_KEY) return &xplane_probe;
      return nullptr;
    };
    const core::ListenerProbe* active = nullptr;
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("identity_profile_detection");
      _maybe_update_auto_source_selection(msfs_probe, xplane_probe);
      active_key = _current_source_key();
      active = probe_of(active_key);
      context_.flight().maintain_pre_start_buffer_state(active_key, active);
      if (active_key == XPLANE_SOURCE_KEY && active != nullptr) {
        context_.aircraft_detection().maybe_sync_xplane_auto_profile(active->raw_payload.body());
      }
      // Locking may change the followed source, so key and probe are fetched again; otherwise the
      // sample consumed below could belong to the source followed before the lock.
      if (context_.flight().flight_running() || context_.flight().session_active()) {
        _maybe_lock_auto_source_for_session();
        active_key = _current_source_key();
        active = probe_of(active_key);
      }
      if (active != nullptr) {
        context_.aircraft_detection().update_detected_profile_hint(active->raw_payload);
        if (probe_consumable(*active)) {
          if (active_key == XPLANE_SOURCE_KEY) {
            _record_xplane_sensor_coverage(*active);
          }
          // This span opens while the detection span is still open, unlike in the X-Plane poll,
          // where detection has ended before consumption starts.
          const core::RuntimeStageSpan consume = stage_timer.measure("sample_consume_lifecycle");
          // A non-null probe implies that active_key holds one of the two source keys, so the
          // optional can be dereferenced.
          context_.consume_listener_sample(sample_input_of(*active, *active_key, true));
        }
      } else {
        // With no source followed, the detection is still told, through a null payload.
        context_.aircraft_detection().update_detected_profile_hint(nullptr);
      }
    }
    if (!context_.window().window_open()) {
      // This return skips the call at the end of the function, so the timing is finished here.
      finish();
      return;
    }
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("tk_render");
      _refresh_xplane_listener_status();
      _refresh_msfs_listener_status();
    }
    // Kept between two rendering spans so that starting the connector is not counted as rendering
    // time.
    _maybe_auto_start_msfs_connector();
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("tk_render");
      _refresh_msfs_connector_status();
      const bool xplane_active = active_key == XPLANE_SOURCE_KEY && active != nullptr;
      if (!xplane_active) {
        _forget_xplane_heavy_ui_render();
      } else {
        context_.sensor_views()._track_xplane_debug_signal_changes(*active);
      }
      // The short circuit matters: without X-Plane the views are drawn on every tick, and the
      // throttle is neither asked nor updated.
      if (!xplane_active || _xplane_heavy_ui_due(XPLANE_SOURCE_KEY, active->status, active->sample.get())) {
        context_.sensor_views()._render_shown_sensor_views();
      }
      context_.window().refresh_sidebar_status();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TelemetrySources::_record_xplane_sensor_coverage(const core::ListenerProbe& probe) {
  const core::OperationTimingScope timed(timing_slot(), core::TimedOperation::record_xplane_sensor_coverage);
  core::XPlaneProfileApplicationTracker* application_tracker =
      context_.aircraft_detection().xplane_profile_application();
  // Without a tracker there is no application summary to record, so the coverage is left as it
  // was.
  if (application_tracker == nullptr) return;
  const std::optional<core::AircraftProfileDecision> decision = context_.aircraft_detection().profile_decision();
  const Json application = application_tracker->summary();
  // A published payload is read through its typed freshness, its JSON left unwritten.
  const core::XPlanePublishedPayload* published = probe.raw_payload.published().get();
  xplane_sensor_coverage_->record(*xplane_coverage_guard_, decision, &application,
                                  published != nullptr ? nullptr : probe.raw_payload.json(), probe.sample.get(),
                                  probe.diagnostics.get(), published);
}

// Answering true also records this moment and signature as the last render, so a caller must draw
// when told to and ask only once per tick.
bool TelemetrySources::_xplane_heavy_ui_due(std::string_view source_key,
                                            const std::optional<core::ListenerStatusView>& status,
                                            const core::TelemetrySample* sample) {
  const double now = monotonic_now();
  const core::ListenerStatusView seen = status.value_or(core::ListenerStatusView{});
  const auto text_or_empty = [](const std::optional<std::string>& value) { return value.value_or(""); };
  // Holds what should force a redraw when it changes. The packet age enters only as a yes or no:
  // from 4.9 to 5.1 seconds the entry flips and a redraw is due at once, while from 5.1 to 5.2
  // nothing changes. The raw age would differ on almost every tick and defeat the throttle.
  std::vector<Json> signature{
      Json(source_key),
      Json(seen.running),
      Json(seen.has_sample),
      Json(text_or_empty(seen.freshness_state)),
      Json(seen.profile_name),
      Json(text_or_empty(seen.applied_overlay_profile)),
      Json(seen.profile_generation.value_or(0)),
      Json(text_or_empty(seen.source_mode)),
      Json(text_or_empty(seen.last_error)),
      Json(seen.last_packet_age_sec.has_value() && *seen.last_packet_age_sec > TICK_STALE_PACKET_AGE_SEC),
      sample != nullptr ? to_json_value(sample->aircraft_identity_generation) : Json(),
      sample != nullptr ? to_json_value(sample->profile_generation) : Json(),
      Json(context_.aircraft_detection().detected_profile_hint().value_or("")),
      to_json_value(context_.flight().current_session_id()),
      Json(context_.flight().session_active()),
      Json(context_.flight().flight_running()),
  };
  const std::optional<double> previous = xplane_heavy_ui_last_render_monotonic_;
  bool due = !previous;
  if (previous) {
    const double elapsed = now - *previous;
    // A negative elapsed time also redraws: with the last render at 10.0 and now at 9.0, elapsed
    // is -1.0, and waiting would hold the views until the clock caught up.
    due = elapsed < 0.0 || elapsed >= core::CockpitLauncherConstants::XPLANE_HEAVY_UI_MIN_INTERVAL_SEC ||
          xplane_heavy_ui_last_signature_ != signature;
  }
  // A refused call leaves both values alone, so the interval runs from the last render and not
  // from the last question.
  if (due) {
    xplane_heavy_ui_last_render_monotonic_ = now;
    xplane_heavy_ui_last_signature_ = std::move(signature);
  }
  return due;
}

}  // namespace flyvane_v2::launcher
