/*
 * Feeds the runway geometry collector by two routes: an observation for a live sample, and a
 * separate request after landing. Both take the profile from runway_geometry_profile_binding, the
 * second for X-Plane alone, and the arrival airport from resolve_runway_geometry_arrival_icao,
 * which read the session's runtime, metadata and settings out of the context passed in.
 * RunwayControlSender stands beside them and holds the callable that carries a runway request out;
 * that callable is the one state kept here, guarded by a mutex.
 */
#include "flyvane_v2/core/flight/feeds/runway_geometry_feed.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/runway/runway_profile_binding.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/flight/feeds/msfs_nav_feed.hpp"

namespace flyvane_v2::core {

namespace {

// A value as text: "" for null, text as is, anything else in its plain form.
std::string runway_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return pyfloat::py_str(value);
}

bool runway_set(const Json* value) { return value != nullptr && pyjson::truthy(*value); }

// "" stands for both no runtime and no session id, so callers have to test for empty before
// matching it against another id.
std::string runway_session_id(const core::SessionTelemetryRuntimeState* runtime) {
  return runtime != nullptr && runtime->identity().current_session_id
             ? text::strip(*runtime->identity().current_session_id)
             : std::string();
}

}  // namespace

// An empty callable clears the binding instead of being stored, so a non-null pointer can be
// called. A later bind replaces the earlier one.
void RunwayControlSender::bind(Request request) {
  std::lock_guard lock(mutex_);
  request_ = request ? std::make_shared<const Request>(std::move(request)) : nullptr;
}

// Stops requests that have not yet taken their copy. It does not wait for one already running,
// which goes on with its own reference.
void RunwayControlSender::release() {
  std::lock_guard lock(mutex_);
  request_.reset();
}

// The answer may be out of date as soon as the lock is dropped; request makes its own check and
// does not rely on this one.
bool RunwayControlSender::bound() const {
  std::lock_guard lock(mutex_);
  return request_ != nullptr;
}

RunwayControlAnswer RunwayControlSender::request(std::string_view request_uuid, std::string_view arrival_icao,
                                                 std::string_view capture_stage) const {
  // A shared copy keeps the callable alive if bind or release swaps the member while the call is
  // under way.
  std::shared_ptr<const Request> request;
  {
    std::lock_guard lock(mutex_);
    request = request_;
  }
  // Called outside the lock: the listener's own exchange may wait on its socket.
  if (!request) return {false, std::string(UNAVAILABLE)};
  return (*request)(request_uuid, arrival_icao, capture_stage);
}

// Gives a usable code or "", never a partly valid one, so a caller can try the next source on "".
// " kjfk" becomes "KJFK" and "ed-df" becomes "EDDF".
std::string normalize_runway_geometry_icao(const Json& value) {
  const std::string upper = text::to_upper(text::strip(runway_text(value)));
  std::string code;
  // Other characters are dropped, not refused, and the length is judged on what is left: "EDDF/25"
  // passes as "EDDF25", while "K-1" leaves two characters and is refused.
  for (char c : upper) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) code += c;
  }
  if (code.size() < 3 || code.size() > 8 || code == "XXXX" || code == "YYYY" || code == "ZZZZ") return {};
  return code;
}

std::pair<std::string, std::string> runway_geometry_profile_binding(const core::TelemetrySample& sample,
                                                                    const RunwayFeedContext& context,
                                                                    std::string_view simulator) {
  // Any simulator name other than "xplane" ends here, with the sample's profile or else the
  // configured MSFS one, and an empty confidence. The name must arrive stripped and in lower case,
  // as both callers prepare it.
  if (simulator != "xplane") {
    const bool sample_set = sample.aircraft_profile && !sample.aircraft_profile->empty();
    return {sample_set ? *sample.aircraft_profile : context.settings.msfs_profile, ""};
  }
  // Identity metadata of an earlier session is never used.
  const Json* identity = nullptr;
  const std::string runtime_session = context.runtime != nullptr && context.runtime->identity().current_session_id
                                          ? *context.runtime->identity().current_session_id
                                          : "";
  if (context.active_session_metadata != nullptr && context.active_session_metadata->session_id == runtime_session) {
    identity = &context.active_session_metadata->aircraft_identity;
  }
  // Null takes the identity's place when the metadata belongs to another session, leaving the
  // sample's profile, its generation and the configured X-Plane profile to decide.
  return core::geometry_profile(to_json_value(sample.aircraft_profile),
                          identity != nullptr ? member_or_null(*identity, "effective_profile") : json_null(),
                          to_json_value(sample.profile_generation), Json(context.settings.xplane_profile));
}

std::optional<std::string> resolve_runway_geometry_arrival_icao(const RunwayFeedContext& context,
                                                                const core::TelemetrySample& sample) {
  const std::string session_id = runway_session_id(context.runtime);
  const bool active = context.runtime != nullptr && context.runtime->identity().session_active;
  // The session's own metadata counts only while the session is active and the ids match. The test
  // for an empty id keeps two blank ids from passing as the same session.
  const CanonicalSessionView* canonical =
      active && !session_id.empty() && context.active_session_metadata != nullptr &&
              context.active_session_metadata->session_id == session_id
          ? context.active_session_metadata
          : nullptr;
  const Json* simbrief = nullptr;
  // Once the canonical view is taken, its snapshot is the sole SimBrief source: if it has none,
  // the payload in the context is not consulted.
  if (canonical != nullptr) {
    simbrief = canonical->simbrief_snapshot ? &*canonical->simbrief_snapshot : nullptr;
  } else if (context.active_session_simbrief_payload != nullptr && context.active_session_simbrief_payload->is_object()) {
    simbrief = context.active_session_simbrief_payload;
  }
  Json simbrief_arrival;
  if (simbrief != nullptr && simbrief->is_object()) {
    // Only a JSON true counts as attached; 1 or "true" does not. The plan must also name this
    // session, so one left from an earlier flight gives no arrival.
    const Json& attached = member_or_null(*simbrief, "attached");
    if (attached.is_boolean() && attached.get<bool>() &&
        text::strip(runway_text(member_or_null(*simbrief, "session_id"))) == session_id) {
      simbrief_arrival = member_or_null(*simbrief, "arrival_icao");
    }
  }
  // Order is precedence: the session's arrival, the configured one, SimBrief's, then the sample's.
  const Json candidates[] = {
      canonical != nullptr ? to_json_value(canonical->arrival_icao) : Json(),
      Json(context.settings.arr),
      simbrief_arrival,
      to_json_value(sample.arrival_icao),
  };
  // Each candidate is normalised before it is judged, so an unusable one does not block those
  // after it: a configured "zzzz" is passed over and a SimBrief "egll" gives "EGLL".
  for (const Json& candidate : candidates) {
    std::string code = normalize_runway_geometry_icao(candidate);
    if (!code.empty()) return code;
  }
  return std::nullopt;
}

void observe_runway_geometry_diagnostics(RunwayGeometryCollector& collector, const RunwayFeedContext& context,
                                         std::string_view source_name, const core::TelemetrySample& sample,
                                         const Json& raw_payload) {
  collector.set_enabled(context.settings.diagnostic_telemetry_enabled);
  // The caller's source name goes before the sample's own. Stripping and lowering make " MSFS "
  // match the plain "msfs" and "xplane" tests that choose the profile and the request callable.
  const std::string simulator =
      text::to_lower(text::strip(!source_name.empty() ? std::string(source_name) : sample.sim));
  const auto [profile, confidence] = runway_geometry_profile_binding(sample, context, simulator);

  const Json* identity = find_entry(raw_payload, "connector_identity");
  // When the packet has an identity mapping, the instance id is read from there alone; a mapping
  // without one does not fall back to the top level.
  const Json& instance = identity != nullptr && identity->is_object() ? member_or_null(*identity, "connector_instance_id")
                                                                      : member_or_null(raw_payload, "connector_instance_id");
  Json generation = to_json_value(sample.source_generation);
  // The packet's generations override the sample's, and the first truthy one wins. With
  // aircraft_identity_generation 0 and source_generation 4 the result is 4; with neither set, the
  // sample's source generation stays.
  for (std::string_view key : {"aircraft_identity_generation", "source_generation"}) {
    if (const Json* value = find_entry(raw_payload, key); runway_set(value)) {
      generation = *value;
      break;
    }
  }

  RunwayGeometryObservation observation;
  const core::SessionTelemetryRuntimeState* runtime = context.runtime;
  // Without a runtime the observation still goes out, marked as inactive and with no session or
  // flight id.
  observation.session_active = runtime != nullptr && runtime->identity().session_active;
  observation.session_id = runtime != nullptr ? runtime->identity().current_session_id : std::nullopt;
  observation.flight_id = runtime != nullptr ? runtime->identity().current_flight_id : std::nullopt;
  observation.client_version = std::string(context.client_version);
  observation.simulator = simulator;
  observation.phase = runtime != nullptr ? runtime->phase().detected_phase : std::string();
  observation.arrival_icao = resolve_runway_geometry_arrival_icao(context, sample);
  observation.aircraft = payload_aircraft_title(raw_payload, context.settings);
  observation.profile = profile;
  observation.profile_confidence = confidence;
  observation.connector_generation = std::move(generation);
  observation.connector_instance_id = pyjson::truthy(instance) ? text::strip(runway_text(instance)) : std::string();
  observation.aircraft_identity_generation = sample.aircraft_identity_generation;
  observation.profile_generation = sample.profile_generation;
  observation.msfs_request = simulator == "msfs" ? context.msfs_request : nullptr;
  // Borrowed for the length of the call; a collector that needs the packet later must copy it.
  observation.raw_payload = &raw_payload;
  collector.observe(observation);
}

void request_post_landing_runway_geometry(RunwayGeometryCollector& collector, const RunwayFeedContext& context,
                                          const core::TelemetrySample* sample, std::string_view profile_name,
                                          const Json& terminal_landing_evidence, const Json& final_attempt,
                                          bool landing_eligible) {
  if (sample == nullptr) return;
  // The precedence is the reverse of the live feed's: the sample's own simulator comes first, and
  // the current source key fills in when it is empty.
  const std::string simulator =
      text::to_lower(text::strip(!sample->sim.empty() ? sample->sim : std::string(context.current_source_key)));
  RunwayGeometryPostLandingRequest request;
  const core::SessionTelemetryRuntimeState* runtime = context.runtime;
  request.session_id = runtime != nullptr ? runtime->identity().current_session_id : std::nullopt;
  request.flight_id = runtime != nullptr ? runtime->identity().current_flight_id : std::nullopt;
  request.client_version = std::string(context.client_version);
  request.simulator = simulator;
  request.arrival_icao = resolve_runway_geometry_arrival_icao(context, *sample);
  // A sample carries no aircraft title: the configured aircraft is always told.
  request.aircraft = context.settings.aircraft;
  request.profile = std::string(profile_name);
  // Overwrites both fields for X-Plane. For other simulators the caller's profile name stays, and
  // the confidence keeps its initial value.
  if (simulator == "xplane") std::tie(request.profile, request.profile_confidence) =
      runway_geometry_profile_binding(*sample, context, simulator);
  // An identity generation of 0 counts as unset here: 0 with a source generation of 7 sends 7. The
  // separate identity field below still carries the 0 unchanged.
  request.connector_generation = sample->aircraft_identity_generation && *sample->aircraft_identity_generation != 0
                                     ? sample->aircraft_identity_generation
                                     : sample->source_generation;
  request.connector_instance_id = sample->source_instance_id;
  request.aircraft_identity_generation = sample->aircraft_identity_generation;
  request.profile_generation = sample->profile_generation;
  // Eligibility alone is not enough; the evidence must also report a touchdown. Otherwise the
  // request is still sent, with this flag false.
  request.final_landing =
      landing_eligible && pyjson::truthy(member_or_null(terminal_landing_evidence, "touchdown_detected"));
  // Both coordinates are written even when the evidence lacks them, as null, so the collector
  // finds the same two keys each time.
  request.touchdown = Json::object();
  request.touchdown["lat"] = member_or_null(terminal_landing_evidence, "touchdown_lat");
  request.touchdown["lon"] = member_or_null(terminal_landing_evidence, "touchdown_lon");
  request.final_attempt = final_attempt;
  request.msfs_request = simulator == "msfs" ? context.msfs_request : nullptr;
  collector.request_post_landing(request);
}

}  // namespace flyvane_v2::core
