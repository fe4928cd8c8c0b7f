/*
 * Keeps the identity of the running flight session from its start to its archive and shows it as
 * status text, log lines and outbound telemetry. A session begins with one metadata object, which
 * later calls reconcile with new detections, commit and summarise; archiving turns it into a
 * diagnostics snapshot and drops it. Methods that need a session look it up through
 * _active_canonical_session_metadata and do nothing, or return their input or an empty result,
 * when there is none. Starting, archiving, and a reconcile or commit that takes effect each
 * refresh the status text.
 */
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"

namespace flyvane_v2::launcher {

namespace {

// Aircraft types for which session_identity_aircraft_label replaces the title with a ToLiSs label.
constexpr std::array<std::string_view, 5> kToLiSsTypeCodes{"A319", "A320", "A20N", "A321", "A339"};
// Lower-case simulator names that identify no simulator; an outbound sample keeps its own value
// instead of taking one of these.
constexpr std::array<std::string_view, 4> kPlaceholderSimulators{"auto", "unknown", "unresolved", "default"};

const Json& identity_member(const Json& mapping, std::string_view key) { return member_or_null(mapping, key); }

// The first of `keys` whose value is non-empty; null when none is.
const Json& first_non_empty_member(const Json& mapping, std::initializer_list<std::string_view> keys) {
  // Key order is priority order, and an empty value is passed over just like a missing one. The
  // result refers to the value inside the mapping, so the mapping must outlive it.
  for (std::string_view key : keys) {
    const Json& value = identity_member(mapping, key);
    if (pyjson::truthy(value)) return value;
  }
  return json_null();
}

// Null becomes empty text, so callers can strip and compare the result without a separate null
// case.
std::string text_of(const Json& value) { return value.is_null() ? std::string() : pyfloat::py_str(value); }

// Underscores become blanks; in every run of letters the first is upper case and the rest lower case.
std::string title_words(std::string_view source) {
  // Works on whole code points so that letters outside ASCII change case correctly. Any non-letter
  // ends a run, digits included: "a320neo_SIM" becomes "A320Neo Sim".
  std::u32string points = text::to_u32(text::replace_all(source, "_", " "));
  bool in_letters = false;
  for (char32_t& cp : points) {
    const auto c = static_cast<UChar32>(cp);
    const bool letter = u_isalpha(c) != 0;
    if (letter) cp = static_cast<char32_t>(in_letters ? u_tolower(c) : u_totitle(c));
    in_letters = letter;
  }
  return text::from_u32(points);
}

std::string reconciled_log_line(const Json& identity) {
  const Json& aircraft = first_non_empty_member(identity, {"aircraft_icao", "aircraft"});
  const Json& detected = identity_member(identity, "detected_profile");
  const Json& effective = identity_member(identity, "effective_profile");
  return "Session aircraft identity reconciled: aircraft=" + (pyjson::truthy(aircraft) ? text_of(aircraft) : "-") +
         " detected=" + (pyjson::truthy(detected) ? text_of(detected) : "unknown") +
         " effective=" + (pyjson::truthy(effective) ? text_of(effective) : "default") + " state=provisional.";
}

std::string outbound_log_line(const Json& summary) {
  auto or_default = [&](std::string_view key, std::string_view fallback) {
    const Json& value = identity_member(summary, key);
    return pyjson::truthy(value) ? text_of(value) : std::string(fallback);
  };
  return "Outbound session metadata: stage=" + pyfloat::py_str(identity_member(summary, "stage")) +
         " route=" + pyfloat::py_str(identity_member(summary, "route")) + " aircraft=" + or_default("aircraft_icao", "-") +
         " profile=" + or_default("aircraft_profile", "default") + " sim=" + or_default("simulator", "unknown") +
         " simbrief_attached=" + (pyjson::truthy(identity_member(summary, "simbrief_attached")) ? "True" : "False") +
         ".";
}

}  // namespace

std::string session_identity_aircraft_label(const Json& identity) {
  const Json& title = first_non_empty_member(identity, {"aircraft_title", "raw_aircraft_title", "aircraft_icao", "aircraft"});
  std::string label = pyjson::truthy(title) ? text_of(title) : std::string("Unknown");
  // The effective profile wins over the detected one whenever it is non-empty, even if only the
  // detected one names ToLiSs.
  const std::string profile_key =
      text::to_lower(text::strip(text_of(first_non_empty_member(identity, {"effective_profile", "detected_profile"}))));
  const std::string type_code =
      text::to_upper(text::strip(text_of(first_non_empty_member(identity, {"aircraft_icao", "aircraft"}))));
  // Both the profile and the type code must match before the title is replaced. Profile "
  // ToLiss_A339 " with type "a339" gives "ToLiSs A339", whereas the same profile with type "B738"
  // keeps the title.
  if ((profile_key == "toliss" || profile_key == "toliss_a339") &&
      std::find(kToLiSsTypeCodes.begin(), kToLiSsTypeCodes.end(), type_code) != kToLiSsTypeCodes.end()) {
    label = "ToLiSs " + type_code;
  }
  return label;
}

std::string session_identity_source_label(const Json& identity) {
  // An explicit source outranks the simulator name. With neither, the fallback key leads to
  // "Provisional start" below, the same label that "unknown" gets.
  const Json& given = first_non_empty_member(identity, {"source", "simulator"});
  const std::string source = pyjson::truthy(given) ? text_of(given) : std::string("provisional_start");
  const std::string key = text::to_lower(source);
  if (key == "xplane") return "X-Plane";
  if (key == "msfs") return "MSFS";
  if (key == "provisional_start" || key == "unknown") return "Provisional start";
  return title_words(source);
}

std::string session_identity_status_text(const Json& identity, const Json& attachment) {
  const Json& effective = identity_member(identity, "effective_profile");
  // Either flag is enough to show the profile as committed.
  const bool committed = pyjson::truthy(identity_member(identity, "committed")) ||
                         pyjson::truthy(identity_member(identity, "profile_lock_committed"));
  return "Detected aircraft: " + session_identity_aircraft_label(identity) +
         "\nEffective profile: " + (pyjson::truthy(effective) ? text_of(effective) : std::string("default")) +
         "\nProfile state: " + (committed ? "Committed" : "Provisional") +
         "\nIdentity source: " + session_identity_source_label(identity) +
         "\nSimBrief: " + (pyjson::truthy(identity_member(attachment, "attached")) ? "Attached" : "Not attached");
}

std::optional<std::string> extract_backend_public_flight_id(const integrations::BackendDispatchResult& result) {
  return core::backend_public_flight_id(result);
}

std::optional<std::string> extract_backend_public_flight_id(const Json& result) {
  // A missing member reaches the parser as null, so the parser alone decides what counts as a
  // public id.
  return core::parse_public_flight_id(member_or_null(member_or_null(result, "transport_response"), "flight_id"));
}

void adopt_public_flight_id(const std::string& flight_id, core::SessionTelemetryRuntimeState& runtime,
                            std::initializer_list<PublicFlightIdRecorder*> recorders) {
  // The text must begin with a decimal number that fits a long long, because std::stoll throws
  // otherwise. The runtime state takes the id first, and the recorders are told only after the
  // conversion succeeds.
  runtime.adopt_flight_id(flight_id);
  hand_public_flight_id_to_recorders(std::stoll(flight_id), recorders);
}

void hand_public_flight_id_to_recorders(std::int64_t number, std::initializer_list<PublicFlightIdRecorder*> recorders) {
  std::vector<PublicFlightIdRecorder*> visited;
  for (PublicFlightIdRecorder* recorder : recorders) {
    // The same recorder may be passed in more than one role, and it must hear the id once. For the
    // list a, null, a, b the calls go to a and then b.
    if (recorder == nullptr || std::find(visited.begin(), visited.end(), recorder) != visited.end()) continue;
    visited.push_back(recorder);
    recorder->metadata_update_flight_id(number);
  }
}

WindowSessionIdentity::WindowSessionIdentity(WindowSessionIdentityContext context, iso_time::WallClock clock)
    : context_(std::move(context)), clock_(std::move(clock)) {}

core::CanonicalSessionMetadata& WindowSessionIdentity::_begin_canonical_session_metadata(
    const std::string& session_id, const std::string& flight_id, const core::LauncherSettings& settings,
    const Json& simbrief_snapshot) {
  // The detection is summarised without a listener payload, as the null argument shows; payloads
  // come in later through _reconcile_active_session_identity.
  Json detection = context_.aircraft_detection_summary(settings, nullptr);
  std::optional<std::string> source_key;
  try {
    source_key = context_.current_source_key(settings);
  } catch (...) {
    // The hint then falls back to the settings' mode.
    source_key.reset();
  }
  std::optional<std::string> hint;
  const Json& detected_simulator = identity_member(detection, "simulator");
  // The simulator hint comes from the detection if it names one, else from the current source key,
  // else from the settings' mode. It is copied out as text here because the detection is moved
  // into the init values further down, after which detected_simulator must not be read.
  if (pyjson::truthy(detected_simulator)) {
    hint = text_of(detected_simulator);
  } else if (source_key && !source_key->empty()) {
    hint = source_key;
  } else {
    hint = settings.sim_mode;
  }
  core::CanonicalSessionMetadataInit init;
  init.session_id = session_id;
  init.flight_id = flight_id;
  init.departure_icao = settings.dep;
  init.arrival_icao = settings.arr;
  init.aircraft = settings.aircraft;
  init.simulator = std::move(hint);
  init.detection = std::move(detection);
  init.simbrief_snapshot = simbrief_snapshot;
  init.clock = clock_;
  // The new metadata is fully built before anything of the previous session is touched, so a
  // constructor that throws leaves the old session and its summaries in place. The summaries are
  // then cleared, as they belong to one session only.
  auto metadata = std::make_unique<core::CanonicalSessionMetadata>(std::move(init));
  outbound_summaries_.clear();
  active_ = std::move(metadata);
  _refresh_session_identity_status();
  // The reference stays valid until the next session begins or this one is archived.
  return *active_;
}

core::CanonicalSessionMetadata* WindowSessionIdentity::_active_canonical_session_metadata(
    std::optional<std::string_view> session_id) {
  if (!active_) return nullptr;
  // Without an id the running session matches whatever it is; with one, a caller holding an older
  // id gets null instead of another session's data.
  if (session_id && active_->session_id != *session_id) return nullptr;
  return active_.get();
}

Json WindowSessionIdentity::canonical_aircraft_identity() {
  return active_ ? active_->aircraft_identity() : Json::object();
}

std::optional<core::CanonicalSessionView> WindowSessionIdentity::canonical_session_view(
    std::optional<std::string_view> session_id) {
  const core::CanonicalSessionMetadata* metadata = _active_canonical_session_metadata(session_id);
  if (metadata == nullptr) return std::nullopt;
  // This summary is made directly from the metadata, so it is neither logged nor added to the
  // summaries kept for the archive.
  return core::CanonicalSessionView{metadata->aircraft_identity(), metadata->outbound_summary("telemetry"),
                                    metadata->session_id, metadata->arrival_icao, metadata->simbrief_snapshot};
}

bool WindowSessionIdentity::_reconcile_active_session_identity(const core::LauncherSettings* settings,
                                                               const core::ListenerPayload& payload,
                                                               bool observe_detection) {
  core::CanonicalSessionMetadata* metadata = _active_canonical_session_metadata();
  if (metadata == nullptr) return false;
  std::optional<core::LauncherSettings> collected;
  // The collected settings live in the optional declared outside the branch, which keeps the
  // pointer valid for the rest of the method.
  if (settings == nullptr) settings = &collected.emplace(context_.collect_settings());
  std::optional<Json> detection;
  // Without observe_detection the tracker's existing summary is used and the payload goes unread.
  // The full detection summary, which takes the payload, is still made when the tracker has none
  // to give.
  if (!observe_detection) detection = context_.detection_tracker_summary();
  if (!detection) detection = context_.aircraft_detection_summary(*settings, payload);

  std::optional<std::string> simulator;
  const Json& detected_simulator = identity_member(*detection, "simulator");
  if (pyjson::truthy(detected_simulator)) {
    simulator = text_of(detected_simulator);
  } else {
    // A failure to read the source key is not caught here, unlike at the session's begin, so it
    // reaches the caller before the metadata is changed.
    simulator = context_.current_source_key(*settings);
  }
  // The source label is the simulator text stripped and in lower case, so " MSFS " becomes "msfs";
  // "simulator_identity" stands in when there is no text.
  const std::string source =
      text::to_lower(text::strip(simulator && !simulator->empty() ? *simulator : std::string("simulator_identity")));
  const bool changed = metadata->reconcile(*detection, simulator, source);
  // Logging and the status refresh hang on a real change, so repeated calls with the same identity
  // do not fill the log.
  if (changed) {
    context_.append_log(reconciled_log_line(metadata->aircraft_identity_view()));
    _refresh_session_identity_status();
  }
  return changed;
}

bool WindowSessionIdentity::_commit_active_session_identity(std::string_view reason) {
  core::CanonicalSessionMetadata* metadata = _active_canonical_session_metadata();
  if (metadata == nullptr) return false;
  const bool committed = metadata->commit(Json(std::string(reason)));
  // The status text shows whether the profile is committed, so it is renewed as soon as the commit
  // takes effect.
  if (committed) _refresh_session_identity_status();
  return committed;
}

Json WindowSessionIdentity::_record_outbound_metadata_summary(std::string_view stage) {
  core::CanonicalSessionMetadata* metadata = _active_canonical_session_metadata();
  if (metadata == nullptr) return Json::object();
  Json summary = metadata->outbound_summary(stage);
  outbound_summaries_.push_back(summary);
  // Drops the oldest entries and keeps the newest OUTBOUND_SUMMARY_MAX. As each call adds one
  // summary, one entry goes per call once the limit is reached.
  if (outbound_summaries_.size() > OUTBOUND_SUMMARY_MAX) {
    outbound_summaries_.erase(outbound_summaries_.begin(),
                              outbound_summaries_.end() - static_cast<std::ptrdiff_t>(OUTBOUND_SUMMARY_MAX));
  }
  context_.append_log(outbound_log_line(summary));
  return summary;
}

void WindowSessionIdentity::_archive_active_session_metadata() {
  // Everything the archive needs is read while the metadata still exists, since the reset below
  // destroys it. Without a running session the previously archived snapshot stays as it is.
  if (core::CanonicalSessionMetadata* metadata = _active_canonical_session_metadata()) {
    Json snapshot = metadata->diagnostics_snapshot();
    Json summaries = Json::array();
    for (const Json& summary : outbound_summaries_) summaries.push_back(summary);
    snapshot["outbound_metadata_summary"] = std::move(summaries);
    const std::vector<Json>& beacon = context_.beacon_rule_diagnostics();
    // Index of the first entry to keep: with three entries over the limit it is 3, so the newest
    // ones survive. Entries that are not mappings are skipped afterwards without being replaced by
    // older ones, so fewer than the limit may be archived.
    const std::size_t first = beacon.size() > ARCHIVED_BEACON_EVIDENCE_MAX ? beacon.size() - ARCHIVED_BEACON_EVIDENCE_MAX : 0;
    Json evidence = Json::array();
    for (std::size_t i = first; i < beacon.size(); ++i) {
      if (beacon[i].is_object()) evidence.push_back(beacon[i]);
    }
    snapshot["beacon_rule_evidence"] = std::move(evidence);
    Json landing = context_.last_terminal_landing_evidence();
    // The key is present in every archived snapshot, with an empty mapping when there is no
    // landing evidence.
    snapshot["terminal_landing_evidence"] = landing.is_object() ? std::move(landing) : Json::object();
    last_completed_ = std::move(snapshot);
  }
  active_.reset();
  // Must follow the reset: the refresh looks for a running session and would otherwise show the
  // ended one again.
  _refresh_session_identity_status();
}

void WindowSessionIdentity::_refresh_session_identity_status() {
  if (const core::CanonicalSessionMetadata* metadata = _active_canonical_session_metadata()) {
    context_.set_identity_status_text(session_identity_status_text(
        metadata->aircraft_identity_view(), core::simbrief_attachment_diagnostics(metadata->simbrief_snapshot)));
    return;
  }
  // With no session the text describes what the tracker currently sees, or the fallback labels if
  // it has no summary, and SimBrief reads as not attached.
  const std::optional<Json> tracker = context_.detection_tracker_summary();
  Json attachment = Json::object();
  attachment["attached"] = false;
  context_.set_identity_status_text(session_identity_status_text(tracker ? *tracker : Json::object(), attachment));
}

std::shared_ptr<const core::TelemetrySample> WindowSessionIdentity::_canonical_outbound_telemetry_sample(
    const std::shared_ptr<const core::TelemetrySample>& sample, std::optional<std::string_view> session_id) {
  const core::CanonicalSessionMetadata* metadata = _active_canonical_session_metadata(session_id);
  // The caller's own pointer comes back unchanged when there is no matching session or no sample,
  // so a null sample yields null.
  if (metadata == nullptr || !sample) return sample;
  std::string simulator =
      core::value_lower(identity_member(metadata->aircraft_identity_view(), "simulator")).value_or(std::string());
  // A session that does not yet know its simulator must not overwrite the one the sample reports.
  // With "auto" in the identity and "msfs" in the sample, "msfs" is sent.
  if (simulator.empty() ||
      std::find(kPlaceholderSimulators.begin(), kPlaceholderSimulators.end(), simulator) != kPlaceholderSimulators.end()) {
    simulator = sample->sim;
  }
  // The given sample is shared and const, so the changes go into a copy and other holders keep
  // seeing the original values. The route always comes from the session's metadata, replacing
  // whatever the sample carried.
  auto outbound = std::make_shared<core::TelemetrySample>(*sample);
  outbound->sim = std::move(simulator);
  outbound->departure_icao = metadata->departure_icao;
  outbound->arrival_icao = metadata->arrival_icao;
  return outbound;
}

}  // namespace flyvane_v2::launcher
