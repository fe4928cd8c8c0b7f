/*
 * Gathers one JSON object of connector, coverage and detection data from the callbacks in
 * MsfsBeaconArtifactSources. Listener operations pass through a guard that puts an empty list or
 * object in place of a missing or failing one, and tracker reads are guarded in pairs, while the
 * process inventory may throw out of the call. The order of steps matters: the detection summary
 * is enriched and its profile and generation read before it is moved into the result. The archived
 * coverage of the previous profile goes in last, because it replaces entries written earlier.
 */
#include "flyvane_v2/launcher/diagnostics/msfs_beacon_artifacts.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_values.hpp"

namespace flyvane_v2::launcher {

namespace {

// The MSFS add-ons whose coverage the listener keeps, in the result's order.
constexpr std::array<std::string_view, 8> kListenerCoverages = {"fbw_a32nx", "fenix",  "fslabs_a321",    "pmdg777",
                                                                "pmdg737",   "inibuilds_a359", "md82", "md83"};

// Profiles whose archived coverage may be put back (the X-Plane aircraft are not here:
// their coverage lives in the window's own trackers).
constexpr std::array<std::string_view, 8> kProfileArtifactPairs = {"fbw_a32nx", "fenix", "fslabs_a321", "pmdg737",
                                                                   "pmdg777",   "inibuilds_a359", "md82", "md83"};

// Copied from a sender's identity onto the process record with the same pid, replacing what the
// record held under these keys.
constexpr std::array<const char*, 3> kSenderIdentityFields = {"connector_instance_id", "connector_version",
                                                             "client_version"};

// Applied only when field history is merged in; without it the tracker's own history goes into the
// result uncut.
constexpr std::size_t kDetectionHistoryLimit = 512;
constexpr std::size_t kEvidenceTransitionLimit = 128;
constexpr std::size_t kSlatTransitionLimit = 64;
constexpr std::size_t kTu154TransitionsInSummary = 128;

using diagnostics_detail::last_of;
using diagnostics_detail::member;
using diagnostics_detail::present;

// Turns each listener read into a value, so one missing or failing operation costs only its own
// entry in the result. It keeps a reference to the function, so the sources must outlive it.
class GuardedListener {
 public:
  explicit GuardedListener(const DiagnosticOperations& operations) : operations_(operations) {}
  Json call(std::string_view name, Json fallback) const {
    if (!operations_) return fallback;
    try {
      auto result = operations_(name);
      // Only nullopt selects the fallback. An operation that answers with JSON null, or with
      // another type than expected, is passed through, which is why callers still check the type
      // of what they get.
      if (!result) return fallback;
      return std::move(*result);
    } catch (const std::exception&) {
      return fallback;
    }
  }

 private:
  const DiagnosticOperations& operations_;
};

// Puts an empty object in place of a list, null or scalar, so readers of these keys can rely on an
// object.
Json copy_if_mapping(const Json& value) { return value.is_object() ? value : Json::object(); }

bool non_empty_list(const Json& value) { return value.is_array() && !value.empty(); }

// str(value or "").strip().casefold()
std::string profile_key(const Json& value) { return text::casefold(text::strip(diagnostics_detail::text_of(value))); }

// Reads summary and history as one unit: if the history read throws, the summary already read is
// dropped too, and the pair is an empty object and an empty list. A missing callback empties only
// its own half.
std::pair<Json, Json> read_pair(const std::optional<DiagnosticTrackerReads>& tracker) {
  if (!tracker) return {Json::object(), Json::array()};
  try {
    Json summary = tracker->summary ? tracker->summary() : Json::object();
    Json history = tracker->history ? tracker->history() : Json::array();
    return {std::move(summary), std::move(history)};
  } catch (const std::exception&) {
    return {Json::object(), Json::array()};
  }
}

// Nullopt means that no integer could be read, and the caller then leaves the record unjoined. A
// value that counts as not present becomes pid 0 instead, so such a record can match only a sender
// that reported pid 0.
std::optional<std::int64_t> pid_of(const Json& value) {
  if (!present(value)) return 0;  // int(value or 0)
  return json_readers::integer(value, json_readers::kTruncatedOrIntegerText);
}

// Indexes the sender identities by pid, then adds them to the process records in place. For
// example, a sender identity with pid 4120 and connector_version "2.1" gives the record with pid
// 4120 that connector_version; records without a matching sender stay as they were.
void join_senders(Json& processes, const Json& senders) {
  std::map<std::int64_t, Json> identity_by_pid;
  if (senders.is_array()) {
    for (const auto& sender : senders) {
      if (!sender.is_object()) continue;
      const Json& identity = member(sender, "connector_identity");
      if (!identity.is_object()) continue;
      const Json& pid = member(identity, "pid");
      if (pid.is_null()) continue;
      const auto number = json_readers::integer(pid, json_readers::kTruncatedOrIntegerText);
      if (!number) continue;
      // When two senders report the same pid, the later one in the inventory wins.
      identity_by_pid[*number] = identity;
    }
  }
  if (!processes.is_array()) return;
  for (auto& record : processes) {
    if (!record.is_object()) continue;
    const auto pid = pid_of(member(record, "pid"));
    if (!pid) continue;
    const auto found = identity_by_pid.find(*pid);
    if (found == identity_by_pid.end()) continue;
    for (const char* key : kSenderIdentityFields) {
      const Json& value = member(found->second, key);
      // A null or empty identity field is skipped so that it can't wipe out a value the process
      // record already has.
      if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) continue;
      record[key] = value;
    }
  }
}

// The sort key is plain text, so entries come out in time order only as long as the timestamps
// share one sortable format.
std::string observed_at_key(const Json& entry) { return diagnostics_detail::text_of(member(entry, "observed_at_utc")); }

// Joins both histories, sorts them by timestamp text and keeps the newest 512. With 500 detection
// entries and 20 field entries there are 520, so start is 8 and the 8 earliest are dropped.
// Entries of the field history that aren't objects are left out, while those of the detection
// history are all taken.
Json merged_detection_history(const Json& detection_history, const Json& field_history) {
  std::vector<Json> merged;
  if (detection_history.is_array()) merged.assign(detection_history.begin(), detection_history.end());
  for (const auto& entry : field_history) {
    if (entry.is_object()) merged.push_back(entry);
  }
  // Sorting pairs of key and index works out each key once and leaves the JSON entries in place
  // until the final order is known.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(merged.size());
  for (std::size_t i = 0; i < merged.size(); ++i) keys.emplace_back(observed_at_key(merged[i]), i);
  // Only the key is compared, and the sort is stable, so with equal timestamps detection entries
  // stay ahead of field entries.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t start = keys.size() > kDetectionHistoryLimit ? keys.size() - kDetectionHistoryLimit : 0;
  Json history = Json::array();
  // Each index occurs once in keys, so no entry is moved from twice.
  for (std::size_t i = start; i < keys.size(); ++i) history.push_back(std::move(merged[keys[i].second]));
  return history;
}

}  // namespace

Json bounded_mapping_copies(const Json& value, std::size_t limit) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  // The window is taken before the filter, so the result can be shorter than the limit. With 130
  // entries and a limit of 128, start is 2; if 3 of the last 128 aren't objects, 125 are returned
  // and no older ones fill the gap.
  const std::size_t start = value.size() > limit ? value.size() - limit : 0;
  for (std::size_t i = start; i < value.size(); ++i) {
    if (value[i].is_object()) out.push_back(value[i]);
  }
  return out;
}

Json msfs_beacon_diagnostic_artifacts(const MsfsBeaconArtifactSources& sources) {
  const GuardedListener listener(sources.msfs_listener);

  // 1-3: senders joined to the connector processes.
  Json sender_inventory = listener.call("active_sender_inventory", Json::array());
  // An exception here leaves the function with no partial result; a callback that isn't set just
  // gives an empty list.
  Json process_inventory = sources.process_inventory ? sources.process_inventory() : Json::array();
  join_senders(process_inventory, sender_inventory);

  // 4-7: detection, with the field instrumentation merged in.
  auto [detection_summary, detection_history] = read_pair(sources.aircraft_detection_tracker);
  Json field_summary = listener.call("field_instrumentation_summary", Json::object());
  Json field_history = listener.call("field_instrumentation_history", Json::array());
  Json air_ground_summary = listener.call("air_ground_field_evidence_summary", Json::object());
  Json air_ground_transitions = listener.call("air_ground_field_evidence_transitions", Json::array());
  Json nav_summary = listener.call("nav_guidance_evidence_summary", Json::object());
  Json nav_transitions = listener.call("nav_guidance_evidence_transitions", Json::array());
  Json slat_summary = listener.call("slat_sensor_evidence_summary", Json::object());
  Json slat_transitions = listener.call("slat_sensor_transitions", Json::array());
  if (field_summary.is_object() && !field_summary.empty() && detection_summary.is_object()) {
    // Copied rather than moved, because field_summary is written again under its own key in the
    // result.
    detection_summary["field_instrumentation"] = field_summary;
  }
  if (non_empty_list(field_history)) detection_history = merged_detection_history(detection_history, field_history);

  // 8-9: the window's trackers; the Tu-154's coverage also inside the detection summary.
  std::array<std::pair<Json, Json>, 7> window_coverage;
  // Index i must mean the same tracker here and in WINDOW_COVERAGE_TRACKERS, which supplies the
  // key names further down.
  for (std::size_t i = 0; i < window_coverage.size(); ++i) window_coverage[i] = read_pair(sources.coverage_trackers[i]);
  // Relies on felis_tu154 being the last entry of WINDOW_COVERAGE_TRACKERS; reordering that list
  // would put another aircraft's data under the Tu-154 keys. These are references into
  // window_coverage, so they must be used before its pairs are moved into the result.
  const auto& [tu154_coverage, tu154_transitions] = window_coverage.back();
  if (detection_summary.is_object()) {
    if (tu154_coverage.is_object() && !tu154_coverage.empty()) {
      detection_summary["felis_tu154_sensor_coverage"] = tu154_coverage;
    }
    if (non_empty_list(tu154_transitions)) {
      // Only the copy inside the summary is limited to 128; the tracker's whole list goes into the
      // result under its own key.
      detection_summary["felis_tu154_sensor_transitions"] = last_of(tu154_transitions, kTu154TransitionsInSummary);
    }
  }

  // 10-11: profile keys and the session's integrity.
  const Json previous = listener.call("previous_profile_coverage_artifacts", Json::object());
  const std::string previous_profile = previous.is_object() ? profile_key(member(previous, "profile")) : std::string();
  // Must be read while detection_summary still holds its content, as it is moved into the result
  // below.
  const std::string active_profile = profile_key(member(detection_summary, "effective_profile"));
  Json integrity = Json::object();
  if (sources.telemetry_integrity_snapshot) {
    try {
      integrity = sources.telemetry_integrity_snapshot();
    } catch (const std::exception&) {
      integrity = Json::object();
    }
  }

  // 12: the result in its fixed order.
  Json result = Json::object();
  result["connector_ownership"] = listener.call("connector_ownership_diagnostics", Json::object());
  result["beacon_summary"] = listener.call("beacon_diagnostics_summary", Json::object());
  result["beacon_history"] = listener.call("beacon_diagnostics_history", Json::array());
  for (const auto name : kListenerCoverages) {
    const std::string prefix(name);
    // The operation's name ends in "_summary" but the result key doesn't:
    // "fenix_sensor_coverage_summary" fills "fenix_sensor_coverage". For transitions the operation
    // and the key have the same name.
    result[prefix + "_sensor_coverage"] = listener.call(prefix + "_sensor_coverage_summary", Json::object());
    result[prefix + "_sensor_transitions"] = listener.call(prefix + "_sensor_transitions", Json::array());
  }
  for (std::size_t i = 0; i < WINDOW_COVERAGE_TRACKERS.size(); ++i) {
    const std::string prefix(WINDOW_COVERAGE_TRACKERS[i]);
    // Empties the pairs, and with them what tu154_coverage and tu154_transitions refer to.
    result[prefix + "_sensor_coverage"] = std::move(window_coverage[i].first);
    result[prefix + "_sensor_transitions"] = std::move(window_coverage[i].second);
  }
  result["sensor_health_history"] = listener.call("beacon_sensor_health_history", Json::array());
  result["profile_history"] = listener.call("beacon_profile_history", Json::array());
  result["sender_inventory"] = std::move(sender_inventory);
  result["process_inventory"] = std::move(process_inventory);
  result["field_instrumentation"] = copy_if_mapping(field_summary);
  result["air_ground_field_evidence"] = copy_if_mapping(air_ground_summary);
  result["air_ground_field_transitions"] = bounded_mapping_copies(air_ground_transitions, kEvidenceTransitionLimit);
  result["nav_guidance_evidence"] = copy_if_mapping(nav_summary);
  result["nav_guidance_transitions"] = bounded_mapping_copies(nav_transitions, kEvidenceTransitionLimit);
  result["slat_sensor_evidence"] = copy_if_mapping(slat_summary);
  result["slat_sensor_transitions"] = bounded_mapping_copies(slat_transitions, kSlatTransitionLimit);
  // Taken as a copy before the next statement moves detection_summary away; it is needed later for
  // active_generation.
  const Json identity_generation = member(detection_summary, "identity_generation");
  result["aircraft_detection_summary"] = std::move(detection_summary);
  result["aircraft_detection_history"] = std::move(detection_history);
  // A null pointer, a value that isn't an object and an empty object all come out as an empty
  // object.
  const auto window_summary = [](const Json* attribute) {
    return attribute != nullptr && attribute->is_object() && !attribute->empty() ? *attribute : Json::object();
  };
  result["toliss_detection_summary"] = window_summary(sources.toliss_detection_summary);
  result["c750_detection_summary"] = window_summary(sources.c750_detection_summary);
  result["telemetry_lifecycle_integrity"] = std::move(integrity);
  Json selection = Json::object();
  // An empty profile key is written as null, so "no profile" differs from a profile name.
  selection["active_profile"] = active_profile.empty() ? Json(nullptr) : Json(active_profile);
  selection["previous_profile"] = previous_profile.empty() ? Json(nullptr) : Json(previous_profile);
  const Json& changed = member(previous, "generation_changed");
  // Only a JSON true counts; a missing value, a number or a text gives false.
  selection["generation_changed"] = changed.is_boolean() && changed.get<bool>();
  selection["previous_generation"] = member(previous, "previous_generation");
  selection["active_generation"] = identity_generation;
  result["profile_artifact_selection"] = std::move(selection);

  // 13: the previous MSFS profile's coverage put back.
  if (previous.is_object() &&
      std::find(kProfileArtifactPairs.begin(), kProfileArtifactPairs.end(), previous_profile) !=
          kProfileArtifactPairs.end()) {
    const Json& coverage = member(previous, "coverage");
    const Json& transitions = member(previous, "transitions");
    // Replaces the live coverage written above. If the previous profile is "fenix", its archived
    // coverage overwrites "fenix_sensor_coverage", even when another aircraft is active now.
    // Coverage and transitions are replaced independently, and an empty archive leaves the live
    // value in place.
    if (coverage.is_object() && !coverage.empty()) result[previous_profile + "_sensor_coverage"] = coverage;
    if (non_empty_list(transitions)) result[previous_profile + "_sensor_transitions"] = transitions;
  }
  return result;
}

}  // namespace flyvane_v2::launcher
