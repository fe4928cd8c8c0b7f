/*
 * Builds one flight session context from the launcher's state, an optional telemetry sample and
 * the two ids passed in. Canonical metadata for the session, when there is any, supplies route,
 * aircraft, identity, profile, simulator and flight plan; otherwise they come from the settings
 * form, the listener's latest payload and the sample. Both paths fill the same locals, so the
 * later steps for detection, sensors, score and metadata don't depend on the source. Identity and
 * profile must be settled before the sensor summary, which takes both.
 */
#include "flyvane_v2/launcher/identity/session_identity_context.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

using core::first_non_empty_text;

namespace {

// Null becomes absent, not the text "None"; a string keeps its own characters without quotes, and
// other values go through py_str, so a number 7 gives "7".
std::optional<std::string> json_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.is_string() ? value.get<std::string>() : pyfloat::py_str(value);
}

// The route and aircraft values of the form: trimmed, upper-cased, absent when empty.
std::optional<std::string> form_code(const std::string& value) { return core::value_upper(Json(value)); }

// A present but empty string counts as missing here, so "" with fallback "EGLL" gives "EGLL". The
// fallback is returned unchecked and may itself be absent or empty.
std::optional<std::string> non_empty_or(const std::optional<std::string>& value,
                                        const std::optional<std::string>& fallback) {
  return value && !value->empty() ? value : fallback;
}

}  // namespace

core::FlightSessionContext build_session_context(const SessionContextSources& window, const std::string& session_id,
                                                 const std::string& flight_id, const core::TelemetrySample* sample) {
  // Read once, so every form value used below comes from the same snapshot.
  const core::LauncherSettings settings = window.collect_settings();
  const core::CanonicalSessionMetadata* metadata = window.active_canonical_session_metadata(session_id);

  std::optional<std::string> departure, arrival, aircraft, simulator;
  std::string profile;
  Json identity;
  Json simbrief;
  if (metadata != nullptr) {
    // Held in a local for the whole branch, since the references taken below may point into it.
    const Json snapshot = metadata->snapshot();
    const Json& route = member_or_null(snapshot, "route");
    identity = member_or_null(snapshot, "session_aircraft_identity");
    departure = json_text(member_or_null(route, "departure_icao"));
    arrival = json_text(member_or_null(route, "arrival_icao"));
    const Json& icao = member_or_null(identity, "aircraft_icao");
    // Truthiness rather than presence decides, so an empty "aircraft_icao" also falls back to
    // "aircraft".
    aircraft = json_text(pyjson::truthy(icao) ? icao : member_or_null(identity, "aircraft"));
    const Json& effective = member_or_null(identity, "effective_profile");
    // The dereference relies on the truthy test: null is not truthy, so json_text has a value
    // here.
    profile = pyjson::truthy(effective) ? *json_text(effective) : std::string("default");
    simbrief = member_or_null(snapshot, "session_simbrief_attachment");
    simulator = json_text(member_or_null(identity, "simulator"));
  } else {
    departure = form_code(settings.dep);
    arrival = form_code(settings.arr);
    aircraft = form_code(settings.aircraft);
    // The form's X-Plane profile is taken directly only with no detection tracker and an explicit
    // X-Plane mode; auto mode or a tracker leaves the choice to the effective profile lookup.
    if (!window.has_detection_tracker() && is_xplane_mode(settings.sim_mode) && !is_auto_sim_mode(settings.sim_mode)) {
      profile = settings.xplane_profile;
    } else {
      profile = window.effective_active_profile_name(settings);
    }
    // The shared pointer keeps the payload alive while the identity is built from its raw pointer,
    // which is null when there is no payload.
    const std::shared_ptr<const Json> payload = window.active_listener_latest_payload();
    identity = window.aircraft_identity_metadata(settings, payload.get(), profile);
    simbrief = window.resolve_simbrief_payload_for_context(settings, sample);
    simulator = sample != nullptr ? sample->sim : settings.sim_mode;
  }

  Json detection = Json::object();
  // Each listed key is written even when the identity lacks it, with null as its value.
  for (std::string_view key : SESSION_CONTEXT_DETECTION_KEYS) detection[std::string(key)] = member_or_null(identity, key);
  Json sensor_capabilities = window.sensor_capability_summary_metadata(settings, identity, profile);
  const std::optional<double> score_total = window.live_score_total();
  const std::optional<Json> score_event = window.live_score_last_event();
  Json score_events = Json::array();
  if (const std::vector<Json>* history = window.live_score_history()) {
    // Keeps the newest entries. The size test comes first because the subtraction is unsigned and
    // would wrap on a short history; a history three over the limit starts at index 3.
    const std::size_t first =
        history->size() > SESSION_CONTEXT_SCORE_EVENTS_MAX ? history->size() - SESSION_CONTEXT_SCORE_EVENTS_MAX : 0;
    for (std::size_t i = first; i < history->size(); ++i) {
      // Non-objects are dropped after the cut, so the result can hold fewer than the limit even
      // when older objects exist.
      if ((*history)[i].is_object()) score_events.push_back((*history)[i]);
    }
  }

  Json context_metadata = Json::object();
  context_metadata["runtime_mode"] = window.runtime_mode();
  context_metadata["phase"] = window.detected_phase();
  context_metadata["flight_mode"] = settings.flight_mode;
  context_metadata["mode"] = settings.flight_mode;
  context_metadata["simbrief"] = simbrief;
  context_metadata["session_simbrief_attachment"] = core::simbrief_attachment_diagnostics(simbrief);
  context_metadata["aircraft_identity"] = identity;
  context_metadata["session_aircraft_identity"] = identity;
  context_metadata["aircraft_detection"] = std::move(detection);
  context_metadata["sensor_capabilities"] = std::move(sensor_capabilities);
  context_metadata["score_total"] = score_total ? Json(*score_total) : Json(nullptr);
  context_metadata["score_event"] = score_event ? *score_event : Json(nullptr);
  context_metadata["score_events"] = std::move(score_events);

  core::FlightSessionContext context;
  context.session_id = session_id;
  context.flight_id = flight_id;
  // Sample time wins over the clock, tying the context to the moment of the telemetry.
  context.timestamp = sample != nullptr ? sample->ts : window.now_unix_seconds();
  context.sim = simulator;
  context.aircraft = aircraft;
  context.profile_name = profile;
  context.client_version = window.client_version();
  // The sample only fills a gap: a non-empty departure from the metadata or form is kept even if
  // the sample disagrees.
  context.departure_icao = non_empty_or(departure, sample != nullptr ? sample->departure_icao : std::nullopt);
  context.arrival_icao = non_empty_or(arrival, sample != nullptr ? sample->arrival_icao : std::nullopt);
  context.callsign = first_non_empty_text(member_or_null(simbrief, "callsign"), member_or_null(simbrief, "flight_number"));
  context.metadata = std::move(context_metadata);
  return context;
}

}  // namespace flyvane_v2::launcher
