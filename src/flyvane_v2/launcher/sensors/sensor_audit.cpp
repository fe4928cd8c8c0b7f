/*
 * Holds at most one evidence recorder per simulator and takes it through its life: built from the
 * settings and session ids, stored in its slot, started, bound to the listener, then finished or
 * dropped. apply_setting chooses between ensure_for_flight and disable, while a new listener picks
 * up the slot's recorder through the take_active functions. A finished recorder stays in its slot,
 * because its session id tells ensure_for_flight whether that session was already served. Markers,
 * finishing and opt-out run in contained steps that turn an exception into a log line;
 * ensure_for_flight and update_flight_metadata let failures of start, binding and metadata calls
 * reach their caller.
 */
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"
#include "flyvane_v2/core/flight/observational_guard.hpp"
#include "flyvane_v2/launcher/sources/telemetry_listener_port.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

namespace {

// Every operation that visits both sources walks them in this order.
constexpr std::array<std::string_view, 2> SENSOR_AUDIT_SLOT_ORDER{MSFS_SOURCE_KEY, XPLANE_SOURCE_KEY};

// The failure being handled, by its bare class name; a system error record by its kind.
std::string sensor_audit_failure_type() {
  // Rethrows the exception in flight to sort it by type, so this may be called only while a catch
  // block is handling one; otherwise the bare throw ends the process.
  try {
    throw;
  } catch (const core::ObservedError& error) {
    return error.error().kind_name;
  } catch (...) {
    return current_exception_bare_type_name();
  }
}

// Runs `step`; a failure is logged as "<prefix><Type>." and goes no further.
template <class Step>
bool sensor_audit_contained(const SensorAuditContext& context, std::string_view prefix, Step&& step) {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (...) {
    // The prefix brings its own colon and space: "Sensor audit finish failed safely: " with the
    // kind name "OSError" gives "Sensor audit finish failed safely: OSError."
    std::string line(prefix);
    line += sensor_audit_failure_type();
    line += ".";
    context.append_log(line);
    return false;
  }
}

// Binds `recorder` (null: detaches) to the listener of `key` when it takes one; a listener
// that cannot plan the recorder's subscriptions answers its error, raised here.
void bind_sensor_audit_listener(const SensorAuditContext& context, std::string_view key,
                                const std::shared_ptr<NavFmaEvidence>& recorder) {
  TelemetryListenerPort* listener = context.listener(key);
  // No listener and a listener without this capability are both normal cases, so neither raises an
  // error.
  ListenerSensorAudit* audit = listener ? listener->capabilities().sensor_audit : nullptr;
  if (audit == nullptr) return;
  // The port returns its failure as a value; throwing it lets the surrounding step log it by kind
  // name.
  if (std::optional<Error> error = audit->set_sensor_audit(recorder)) throw core::ObservedError(std::move(*error));
}

std::optional<std::string> flight_id_text(std::optional<std::int64_t> flight_id) {
  if (!flight_id) return std::nullopt;
  return std::to_string(*flight_id);
}

}  // namespace

std::optional<std::int64_t> numeric_flight_id(const std::optional<std::string>& raw_flight_id) {
  const std::string_view text = raw_flight_id ? std::string_view(*raw_flight_id) : std::string_view();
  if (text.empty()) return std::nullopt;
  // Signs and spaces are turned away here, which matters because from_chars alone would accept
  // "-5".
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // After the digit check only size and zero can still fail: "9223372036854775808" is out of range
  // and "000" gives 0, while "007" passes as 7.
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::shared_ptr<NavFmaEvidence> SensorAudit::new_runtime(std::string_view simulator,
                                                         std::optional<std::string> profile_name) {
  // Stripped first, so a folder name made of blanks counts as no folder.
  std::string config_dir = text::strip(context_.config_dir);
  if (config_dir.empty()) return nullptr;
  const core::LauncherSettings& settings = context_.window_settings();
  // Consent is read from the window's own settings, while ensure_for_flight tests the settings of
  // its caller. Both must carry the current notice policy before that path yields a recorder.
  if (settings.forensic_notice_policy != core::FORENSIC_NOTICE_POLICY) return nullptr;
  const std::optional<std::string> raw_flight_id = context_.current_flight_id();
  const std::optional<std::int64_t> flight_id = numeric_flight_id(raw_flight_id);

  // Declared outside the step, so a failed build, an unsupported simulator or an empty factory all
  // end in the same null result.
  std::shared_ptr<NavFmaEvidence> recorder;
  sensor_audit_contained(context_, "Sensor audit initialization failed safely: ", [&] {
    const bool automatic = core::nav_fma_automatic::automatic_capture_enabled_from_environment();
    if (simulator != XPLANE_SOURCE_KEY && !(simulator == MSFS_SOURCE_KEY && automatic)) return;
    std::string client_version = context_.client_version;
    if (client_version.empty()) client_version = std::string(SENSOR_AUDIT_CLIENT_VERSION_FALLBACK);
    NavFmaEvidenceConfig config;
    config.config_dir = std::move(config_dir);
    config.effective_profile = std::move(profile_name);
    config.client_version = std::move(client_version);
    // The switch does not prevent the build here: with it off, a recorder is still built and
    // learns of it through this field.
    config.enabled = settings.sensor_audit_enabled;
    config.operational_session_id = context_.current_session_id();
    // The raw id fills at most one of the two fields: "42" sets flight_id to 42, while "flt-7" or
    // "0" goes unchanged into client_flight_id.
    if (!flight_id) config.client_flight_id = raw_flight_id;
    config.flight_id = flight_id;
    config.aircraft_icao = settings.aircraft;
    config.simulator = std::string(simulator);
    config.automatic_enabled = automatic;
    config.privacy_managed = true;
    config.inner_runtime_allowed = false;
    if (context_.make_recorder) recorder = context_.make_recorder(config);
  });
  return recorder;
}

// Brings the current source's slot in line with the current session. Missing consent is handled
// before the source is looked up, so it clears the recorders of both simulators and not just the
// current one.
void SensorAudit::ensure_for_flight(const core::LauncherSettings& settings) {
  if (settings.forensic_notice_policy != core::FORENSIC_NOTICE_POLICY) {
    disable("forensic_consent_off");
    return;
  }
  const std::optional<std::string> key = context_.current_source_key(settings);
  // An unknown or absent source leaves both slots as they are.
  if (!key || (*key != MSFS_SOURCE_KEY && *key != XPLANE_SOURCE_KEY)) return;
  const std::optional<std::string> session_id = context_.current_session_id();
  if (*key == XPLANE_SOURCE_KEY) {
    // Done before the slot is examined, so the probe learns the session even when the existing
    // recorder is kept and the function returns early.
    if (core::NavFmaProbePort* probe = context_.nav_fma_probe())
      probe->bind_session(session_id, context_.current_flight_id());
  }
  std::shared_ptr<NavFmaEvidence>& slot = recorder_slot(*key);
  // Two absent session ids compare equal, so a recorder built without a session is kept as long as
  // there is still none.
  if (slot) {
    // Once built, a recorder serves its own operational session to the end, also after
    // the stop finished it.
    if (slot->operational_session_id() == session_id) return;
    // One still recording for another session is closed, so two flights never share
    // one evidence record.
    if (slot->active()) slot->finish("session_replaced");
  }
  std::shared_ptr<NavFmaEvidence> replacement = new_runtime(*key, context_.effective_active_profile_name(settings));
  // Stored before start, so if start or binding throws, finish_sessions and disable can still
  // reach the new recorder.
  slot = replacement;
  if (replacement) replacement->start();
  // Also called with null when nothing was built; that detaches the previous recorder from the
  // listener.
  bind_sensor_audit_listener(context_, *key, replacement);
}

// A raw id that is not numeric reaches the probe and the recorders as no id.
void SensorAudit::update_flight_metadata() {
  const std::optional<std::int64_t> flight_id = numeric_flight_id(context_.current_flight_id());
  if (core::NavFmaProbePort* probe = context_.nav_fma_probe()) {
    probe->bind_session(context_.current_session_id(), flight_id_text(flight_id));
  }
  for (const std::string_view key : SENSOR_AUDIT_SLOT_ORDER) {
    const std::shared_ptr<NavFmaEvidence> recorder = recorder_slot(key);
    // A recorder that has finished gets no further metadata.
    if (recorder && recorder->active()) recorder->metadata_update(flight_id);
  }
}

void SensorAudit::finish_sessions(std::string_view reason) {
  // A failing probe must not keep the recorders from closing their evidence.
  if (core::NavFmaProbePort* probe = context_.nav_fma_probe()) {
    sensor_audit_contained(
        context_, "NAV/FMA probe session end failed safely: ", [&] { probe->end_operational_session(reason); });
  }
  for (const std::string_view key : SENSOR_AUDIT_SLOT_ORDER) {
    // The local copy keeps the recorder alive through the call, whatever happens to the slot
    // meanwhile.
    const std::shared_ptr<NavFmaEvidence> recorder = recorder_slot(key);
    if (!recorder) continue;
    // Each recorder has its own contained step, so a failure in the MSFS one does not keep the
    // X-Plane one open.
    sensor_audit_contained(context_, "Sensor audit finish failed safely: ", [&] {
      if (recorder->active()) recorder->finish(reason);
    });
  }
}

void SensorAudit::disable(std::string_view reason) {
  for (const std::string_view key : SENSOR_AUDIT_SLOT_ORDER) {
    std::shared_ptr<NavFmaEvidence>& slot = recorder_slot(key);
    const std::shared_ptr<NavFmaEvidence> recorder = slot;
    if (recorder && !recorder->privacy_managed()) {
      // Its owner manages its evidence: it is told to stop collecting and stays bound.
      sensor_audit_contained(context_, "Sensor audit opt-out failed safely: ", [&] { recorder->opt_out(reason); });
      // Skips both the detaching and the reset below.
      continue;
    }
    // Withdrawn consent always ends with the recorder gone from slot and listener, even
    // when its finish fails.
    if (recorder) {
      sensor_audit_contained(context_, "Sensor audit opt-out failed safely: ", [&] { recorder->finish(reason); });
    }
    // Runs for an empty slot too, so a listener is detached even if the slot has already forgotten
    // its recorder.
    sensor_audit_contained(
        context_, "Sensor audit opt-out failed safely: ", [&] { bind_sensor_audit_listener(context_, key, nullptr); });
    slot.reset();
  }
}

void SensorAudit::apply_setting(const core::LauncherSettings& settings) {
  // A recorder is diagnostics: whatever it does, the settings change goes on.
  context_.run_observational_step("Sensor audit wiring", [&] {
    // With the switch on but no flight or session running, neither branch applies and the slots
    // stay unchanged.
    if (!settings.sensor_audit_enabled) {
      disable("user_disabled");
    } else if (context_.flight_or_session_active()) {
      ensure_for_flight(settings);
    }
  });
}

bool SensorAudit::mark(std::string_view label) {
  bool marked = false;
  for (const std::string_view key : SENSOR_AUDIT_SLOT_ORDER) {
    const std::shared_ptr<NavFmaEvidence> recorder = recorder_slot(key);
    if (!recorder) continue;
    sensor_audit_contained(context_, "Sensor audit marker failed safely: ", [&] {
      // One acceptance is enough for a true result; a refusal or failure of the other recorder
      // does not take it back.
      if (recorder->active() && recorder->mark(label)) marked = true;
    });
  }
  return marked;
}

bool SensorAudit::mark_probe(std::string_view marker_type) {
  core::NavFmaProbePort* probe = context_.nav_fma_probe();
  bool queued = false;
  // The marker button must not fail with the probe: a failing probe queues nothing.
  if (probe)
    sensor_audit_contained(context_,
                           "NAV/FMA probe marker failed safely: ", [&] { queued = probe->mark(marker_type); });
  if (!context_.probe_status_text || !context_.set_probe_status_text) return queued;
  // Refreshed before the marker line is appended, since a refresh that rewrites the text
  // afterwards would remove the line.
  context_.refresh_nav_fma_probe_readiness();
  if (queued) {
    context_.set_probe_status_text(context_.probe_status_text() + "\nMarker queued: " + std::string(marker_type) +
                                   " \u2014 operator observation only, local");
  } else if (probe) {
    // Contained again because diagnostics() asks the same probe whose mark may just have failed.
    // Without a probe no marker line is added.
    sensor_audit_contained(context_, "NAV/FMA probe marker failed safely: ", [&] {
      const Json diagnostics = probe->diagnostics();
      // Stays 0 when the diagnostics are no object or hold no number under that name; a count of 3
      // shows as "marker_dropped=3".
      std::int64_t dropped = 0;
      if (diagnostics.is_object()) {
        const auto found = diagnostics.find("marker_dropped");
        if (found != diagnostics.end() && found->is_number()) dropped = found->get<std::int64_t>();
      }
      context_.set_probe_status_text(context_.probe_status_text() +
                                     "\nMarker NOT queued: marker_dropped=" + std::to_string(dropped));
    });
  }
  return queued;
}

const std::shared_ptr<NavFmaEvidence>& SensorAudit::recorder(std::string_view source_key) const {
  return source_key == MSFS_SOURCE_KEY ? msfs_recorder_ : xplane_recorder_;
}

std::shared_ptr<NavFmaEvidence>& SensorAudit::recorder_slot(std::string_view source_key) {
  return source_key == MSFS_SOURCE_KEY ? msfs_recorder_ : xplane_recorder_;
}

std::shared_ptr<NavFmaEvidence> SensorAudit::take_active(std::string_view source_key) {
  std::shared_ptr<NavFmaEvidence>& slot = recorder_slot(source_key);
  // Forgetting the recorder also forgets its session id, so the next ensure_for_flight tries to
  // build a new one even for the same session.
  if (slot && !slot->active()) slot.reset();
  return slot;
}

std::shared_ptr<core::MSFSSensorAuditObserver> SensorAudit::take_active_msfs_observer() {
  const std::shared_ptr<NavFmaEvidence> recorder = take_active(MSFS_SOURCE_KEY);
  // Null tells the new listener that there is no active recorder to feed.
  return recorder ? recorder->msfs_feed() : nullptr;
}

std::shared_ptr<core::XPlaneSensorAuditObserver> SensorAudit::take_active_xplane_observer() {
  const std::shared_ptr<NavFmaEvidence> recorder = take_active(XPLANE_SOURCE_KEY);
  return recorder ? recorder->xplane_feed() : nullptr;
}

}  // namespace flyvane_v2::launcher
