// SimBrief, canonical session identity and the network backend: identifiers the pilot may
// consider private appear only as presence flags, the OFP link only as host and file name.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_snapshot_sections.hpp"

namespace flyvane_v2::launcher {

using namespace diagnostics_detail;

namespace {

constexpr std::size_t kOutboundSummaries = 16;
constexpr std::size_t kBeaconRuleEntries = 64;
// Limits how many upload keys are listed; the count reported beside them still covers all keys in
// flight.
constexpr std::size_t kEvidenceUploadKeys = 10;

// The first non-empty of the two, trimmed, is not empty.
bool first_present(const Json& payload_value, const std::string& setting) {
  // The source is picked once by present(), then the picked text alone is stripped: with nothing
  // in the payload, a setting of three spaces counts as absent. The caller gets a bool, so the
  // username or OFP id itself stays out of the document.
  const std::string chosen = present(payload_value) ? text_of(payload_value) : setting;
  return !text::strip(chosen).empty();
}

}  // namespace

// Collects once what simbrief_section and add_identity_sections later write, so both work from the
// same values. Callbacks that are not set are skipped or stand as empty. Of the callbacks, only
// the payload resolver is guarded here; an exception from canonical_session or
// simbrief_attachment_diagnostics goes on to the caller.
SimbriefInputs gather_simbrief_inputs(const DiagnosticsSources& sources, const core::LauncherSettings& settings,
                                      const core::TelemetrySample* sample) {
  SimbriefInputs inputs;
  if (sources.resolve_simbrief_payload) {
    try {
      Json payload = sources.resolve_simbrief_payload(settings, sample);
      // Anything but an object becomes an empty one, the same result as a resolver that throws, so
      // the member lookups below need no separate case.
      inputs.payload = payload.is_object() ? std::move(payload) : Json::object();
    } catch (const std::exception&) {
      inputs.payload = Json::object();
    }
  }
  // The payload keeps the full link, so a section writer must copy named fields from it and not
  // the payload as a whole; the document gets the link as these two parts.
  const auto parts = core::safe_simbrief_url_parts(member(inputs.payload, "ofp_pdf_url"));
  inputs.url_host = parts.host;
  inputs.url_basename = parts.file_name;
  // The window's active payload is separate from the one resolved above. It decides
  // active_url_present and stands in for the attachment when there is no canonical session.
  const Json active = lookup(sources.window_value, "_active_session_simbrief_payload");
  inputs.active_url_present = active.is_object() && core::is_allowed_simbrief_ofp_url(member(active, "ofp_pdf_url"));

  const std::optional<DiagnosticsCanonicalSession> canonical =
      sources.canonical_session ? sources.canonical_session() : std::nullopt;
  // A local copy that must outlive identity and history, which may refer into it.
  const Json canonical_snapshot = canonical ? canonical->diagnostics_snapshot : Json::object();
  const Json& identity = member(canonical_snapshot, "session_aircraft_identity");
  // Null is turned into an empty object here and an empty array below, so the document keeps the
  // same shape when no session is open.
  inputs.session_aircraft_identity = identity.is_null() ? Json::object() : identity;
  const Json& history = member(canonical_snapshot, "session_identity_history");
  inputs.session_identity_history = history.is_null() ? Json::array() : history;
  if (sources.simbrief_attachment_diagnostics) {
    // A canonical session wins even when its SimBrief snapshot is empty; the window's payload is
    // passed only when there is no such session.
    inputs.session_simbrief_attachment =
        sources.simbrief_attachment_diagnostics(canonical ? canonical->simbrief_snapshot : active);
  }
  inputs.last_fetched = mapping_copy(lookup(sources.window_value, "_last_fetched_simbrief_payload"));
  return inputs;
}

// Expects inputs already filled by gather_simbrief_inputs. From the last fetched payload five
// named fields are copied and the OFP id is reduced to a flag.
void add_identity_sections(Json& document, const DiagnosticsSources& sources, const SimbriefInputs& simbrief) {
  document["session_aircraft_identity"] = simbrief.session_aircraft_identity;
  document["session_identity_history"] = simbrief.session_identity_history;
  document["session_simbrief_attachment"] = simbrief.session_simbrief_attachment;
  document["outbound_metadata_summary"] = last_of(lookup(sources.window_value, "_outbound_metadata_summaries"),
                                                  kOutboundSummaries);
  document["last_completed_session_metadata"] =
      mapping_copy(lookup(sources.window_value, "_last_completed_session_metadata"));
  const Json& fetched = simbrief.last_fetched;
  Json last_fetched = Json::object();
  for (const char* key : {"status", "aircraft_icao", "departure_icao", "arrival_icao", "identity_match"}) {
    last_fetched[key] = member(fetched, key);
  }
  last_fetched["ofp_id_present"] = present(member(fetched, "ofp_id"));
  last_fetched["belongs_to_active_session"] = present(member(simbrief.session_simbrief_attachment, "attached"));
  document["last_fetched_simbrief"] = std::move(last_fetched);
}

Json beacon_rule_evidence_section(const DiagnosticsSources& sources) {
  Json current = Json::array();
  // The cap applies before the filter: if 64 entries are taken and 3 of them are not objects, 61
  // are reported and no others are fetched to fill the gap.
  for (const auto& entry : last_of(lookup(sources.window_value, "_beacon_rule_diagnostics"), kBeaconRuleEntries)) {
    if (entry.is_object()) current.push_back(entry);
  }
  const Json completed = lookup(sources.window_value, "_last_completed_session_metadata");
  Json section = Json::object();
  section["current_session"] = std::move(current);
  section["last_completed_session"] = last_of(member(completed, "beacon_rule_evidence"), kBeaconRuleEntries);
  return section;
}

Json network_backend_section(const DiagnosticsSources& sources, const core::LauncherSettings& normalized,
                             const Json& telemetry, const Json& pending_payloads) {
  const auto& window = sources.window_value;
  Json section = Json::object();
  // Presence only; the key itself must not enter the document.
  section["api_key_present"] = !normalized.pilot_api_key.empty();
  section["auth_invalid"] = flag(window, "_api_key_auth_invalid");
  section["backend_session_invalid"] = flag(window, "_backend_session_invalid");
  section["backend_session_invalid_session_id"] = lookup(window, "_backend_session_invalid_session_id");
  section["backend_session_invalid_flight_id"] = lookup(window, "_backend_session_invalid_flight_id");
  section["telemetry_sender"] = telemetry;
  section["msfs_nav_diagnostics"] = operation(sources.msfs_nav_collector, "diagnostics", Json::object());
  section["runway_geometry_diagnostics"] = operation(sources.runway_collector, "diagnostics", Json::object());
  section["pending_finish"] =
      sources.pending_finish_summary ? sources.pending_finish_summary(pending_payloads) : Json::object();
  section["terminal_success_results"] =
      sources.terminal_success_results ? sources.terminal_success_results() : Json::array();
  section["pending_finish_retry_inflight"] = flag(window, "_pending_finish_retry_inflight");
  section["manual_finish_dispatch_inflight"] = flag(window, "_manual_finish_dispatch_inflight");
  section["flight_start_dispatch_inflight"] = flag(window, "_flight_start_dispatch_inflight");
  section["last_start_dispatch_ok"] = lookup(window, "_last_start_dispatch_ok");
  // The window hands over one copy of the set, taken under the sender's lock.
  const Json keys = lookup(window, "_flight_evidence_upload_keys_inflight");
  // Keys that are not strings are turned into text so that all can be sorted together; a value
  // that is not an array leaves the list empty and the count 0.
  std::vector<std::string> texts;
  if (keys.is_array()) {
    for (const auto& key : keys) texts.push_back(key.is_string() ? key.get<std::string>() : text_of(key));
  }
  // Sorting makes the listed keys depend on their text and not on the order they arrive in, so two
  // snapshots of the same set agree.
  std::sort(texts.begin(), texts.end());
  // Counted before the cut: with 14 keys in flight the count says 14 while the list holds the
  // first 10.
  section["evidence_upload_inflight_count"] = static_cast<std::int64_t>(texts.size());
  Json first = Json::array();
  for (std::size_t i = 0; i < texts.size() && i < kEvidenceUploadKeys; ++i) first.push_back(texts[i]);
  section["evidence_upload_inflight_keys"] = std::move(first);
  section["support_upload"] = mapping_copy(lookup(window, "_support_upload_diagnostics"));
  section["support_local_export_status"] = text_of(lookup(window, "_last_local_support_bundle_export_status"));
  return section;
}

Json simbrief_section(const DiagnosticsSources& sources, const core::LauncherSettings& normalized,
                      const SimbriefInputs& simbrief) {
  const Json& payload = simbrief.payload;
  const Json& attachment = simbrief.session_simbrief_attachment;
  // A host or file name counts only when it is set and not empty; exact_url_present needs both.
  const auto non_empty = [](const std::optional<std::string>& text) { return text && !text->empty(); };
  Json section = Json::object();
  section["status"] = core::normalize_simbrief_status(member(payload, "status"));
  section["attached"] = present(member(attachment, "attached"));
  section["exact_url_present"] = non_empty(simbrief.url_host) && non_empty(simbrief.url_basename);
  section["capture_source"] = member(payload, "capture_source");
  section["identity_match"] = member(payload, "identity_match");
  section["auto_capture_attempted"] = flag(sources.window_value, "_simbrief_auto_capture_attempted");
  const std::string result = text_of(lookup(sources.window_value, "_simbrief_auto_capture_result"));
  // An empty text is reported as not_attempted, independently of the auto_capture_attempted flag
  // above.
  section["auto_capture_result"] = result.empty() ? std::string("not_attempted") : result;
  section["active_session_snapshot_present"] = present(member(attachment, "active_snapshot_present"));
  section["active_session_ofp_url_present"] = simbrief.active_url_present;
  section["ofp_url_host"] = simbrief.url_host ? Json(*simbrief.url_host) : Json(nullptr);
  section["ofp_url_basename"] = simbrief.url_basename ? Json(*simbrief.url_basename) : Json(nullptr);
  // Both flags fall back to the launcher settings, so they can be true while the payload is empty.
  section["username_present"] = first_present(member(payload, "username"), normalized.simbrief_username);
  section["ofp_id_present"] = first_present(member(payload, "ofp_id"), normalized.simbrief_ofp_id);
  section["fetch_inflight"] = flag(sources.window_value, "_simbrief_fetch_inflight");
  section["departure_icao"] = member(payload, "departure_icao");
  section["arrival_icao"] = member(payload, "arrival_icao");
  section["aircraft_icao"] = member(payload, "aircraft_icao");
  // The route text is reduced to a flag; a route made of blanks counts as absent.
  section["route_present"] = !text::strip(text_of(member(payload, "route"))).empty();
  return section;
}

}  // namespace flyvane_v2::launcher
