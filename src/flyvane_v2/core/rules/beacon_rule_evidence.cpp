// Beacon raw candidates, the strict beacon rule evidence record and the beacon diagnostics.
#include "flyvane_v2/core/rules/beacon_rule_evidence.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core::live_score {
namespace {

const Json& evidence_at(const Json& mapping, std::string_view key) { return member_or_null(mapping, key); }
// A missing or mistyped member reads as an empty object, so lookups can be chained without a check
// at each level.
const Json& evidence_object_at(const Json& mapping, std::string_view key) {
  const Json& value = evidence_at(mapping, key);
  return value.is_object() ? value : json_empty_object();
}

// str(value or ""): falsy values give the empty text.
std::string evidence_text(const Json& value) {
  if (!pyjson::truthy(value)) return {};
  return value.is_string() ? value.get_ref<const std::string&>() : pyfloat::py_str(value);
}
// Trimmed and lowered, so " High " in a diagnostic compares equal to "high".
std::string evidence_folded_text(const Json& value) { return text::to_lower(text::strip(evidence_text(value))); }

// source_class is only a view: it has to point at a string literal or other storage that outlives
// the candidate list.
struct BeaconCandidate {
  std::string alias;
  std::string_view source_class;
};

// The order counts, because these come first in the candidate list and the first match is the one
// selected. "light_beacon" and "LIGHT BEACON" stay two separate aliases, as folding changes case
// but not the underscore.
constexpr std::array<std::string_view, 5> kGenericBeaconNames{"beacon_on", "beacon", "light_beacon", "LIGHT BEACON",
                                                              "sim/cockpit/electrical/beacon_lights_on"};
constexpr std::array<std::string_view, 2> kFenixBeaconNames{"S_OH_EXT_LT_BEACON", "L:FENIX_OVHD_EXTLT_BEACON"};
// Profiles whose aliases are read from "xplane_overlay" in the metadata; every other profile uses
// "msfs_overlay".
constexpr std::array<std::string_view, 9> kXPlaneOverlayProfiles{"zibo",  "toliss", "toliss_a339", "ff757", "ff767",
                                                                 "ff777", "felis742", "felis_tu154", "c750"};
// Shared by the record builder and beacon_capability_part, so the checks asked for and the checks
// copied out stay the same.
constexpr std::array<std::string_view, 3> kBeaconCheckKeys{"beacon_before_engine_start", "beacon_on_while_moving",
                                                           "engine_shutdown_beacon"};
// Payload refresh states that mark the evidence as taken during an aircraft change.
constexpr std::array<std::string_view, 4> kRefreshTransitionStates{"loading", "pending", "refresh_pending",
                                                                   "invalidated"};
// These bounds keep a record small whatever the payload holds; the character limits count code
// points, not bytes.
constexpr std::size_t kAliasMaxChars = 120;
constexpr std::size_t kRawValueMaxChars = 80;
constexpr std::size_t kReasonMaxChars = 240;
constexpr std::size_t kEngineSourceMaxChars = 160;
constexpr std::size_t kEngineStatesLimit = 4;
constexpr std::size_t kUnreliableSensorsLimit = 12;
constexpr std::size_t kFingerprintChars = 20;


bool evidence_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// text::truncate_code_points, without its walk for the usual short ASCII text (as many
// bytes as code points, none to replace).
std::string evidence_bounded(std::string_view value, std::size_t max_chars) {
  if (value.size() <= max_chars && evidence_ascii(value)) {
    return std::string(value);
  }
  return text::truncate_code_points(value, max_chars);
}

// A key or alias as the caseless comparison reads it: an ASCII text as it is (compared
// ignoring ASCII case), any other lowered first.
std::string evidence_caseless_form(std::string_view key) {
  return evidence_ascii(key) ? std::string(key) : text::to_lower(key);
}

// The record carries this shortened hash in place of the source instance's own identifier.
std::string evidence_fingerprint(const std::string& source_instance) {
  return sha256_hex(source_instance).substr(0, kFingerprintChars);
}

// Appends members to a fresh object whose keys are fixed and distinct, without the scan for
// a key already there.
class EvidenceObject {
 public:
  EvidenceObject() : value_(Json::object()) {}
  void put(std::string_view key, Json member) { value_.get_ref<Json::object_t&>().append_new(key, std::move(member)); }
  // Callable only on an rvalue, which makes the hand-over visible at the call: the builder is
  // spent afterwards.
  [[nodiscard]] Json take() && { return std::move(value_); }

 private:
  Json value_;
};

// A sample without a beacon reading gives "unknown", which is kept distinct from "off".
std::string beacon_normalized_state(const TelemetrySample& sample) {
  if (sample.beacon_on == true) return "on";
  if (sample.beacon_on == false) return "off";
  return "unknown";
}

struct BeaconEngineView {
  Json running = Json::array();
  std::string source;
  bool reliable = false;
};

// The evidence comes either as a typed record or as plain JSON, and both are brought to the same
// view. With neither, the view stays empty and unreliable. Only the first four engines are kept.
BeaconEngineView beacon_engine_view(const TelemetrySample& sample) {
  BeaconEngineView view;
  if (const auto* record = sample.engine_state_evidence.get<EngineStateEvidence>()) {
    for (std::size_t i = 0; i < record->running_by_engine.size() && i < kEngineStatesLimit; ++i) {
      view.running.push_back(to_json_value(record->running_by_engine[i]));
    }
    view.source = record->source;
    view.reliable = record->reliable == true;
    return view;
  }
  const Json* plain = sample.engine_state_evidence.json();
  if (plain == nullptr || !plain->is_object()) return view;
  const Json& running = evidence_at(*plain, "running_by_engine");
  if (running.is_array()) {
    for (std::size_t i = 0; i < running.size() && i < kEngineStatesLimit; ++i) view.running.push_back(running[i]);
  }
  view.source = evidence_text(evidence_at(*plain, "source"));
  const Json& reliable = evidence_at(*plain, "reliable");
  // Only a real boolean counts; a 1 or the text "true" leaves the evidence unreliable.
  view.reliable = reliable.is_boolean() && reliable.get<bool>();
  return view;
}

// Gathers profile, identity, capability matrix, payload candidates and engine state, derives the
// verdict flags from them and then writes everything in one pass. It may throw through the
// context's calls; attach_beacon_rule_evidence catches that.
Json build_beacon_record(BeaconEvidenceContext& context, const TelemetrySample& sample, const Json* raw_payload,
                  const Json* normalized_diagnostics) {
  const AircraftProfile* profile = context.rule_profile();
  const std::string configured = text::to_lower(text::strip(profile != nullptr ? profile->name : std::string()));
  const Json canonical = context.canonical_aircraft_identity();
  const Json& canonical_identity = canonical.is_object() ? canonical : json_empty_object();
  // The first source with a name wins: the canonical identity, then the configured profile, then
  // the context's active profile, and last "default". The result is folded because it is compared
  // with lower-case names below.
  std::optional<std::string> effective = text_of(evidence_at(canonical_identity, "effective_profile"));
  if (!effective && !configured.empty()) effective = configured;
  if (!effective) effective = text_of(Json(context.effective_active_profile_name()));
  const std::string effective_profile = text::to_lower(text::strip(effective.value_or("default")));
  // The payload is consulted for identity metadata only when the canonical identity is empty, so a
  // known identity is not overridden by it.
  const Json identity = !canonical_identity.empty()
                            ? canonical_identity
                            : context.aircraft_identity_metadata(raw_payload, effective_profile);
  const Json& diagnostics =
      normalized_diagnostics != nullptr && normalized_diagnostics->is_object() ? *normalized_diagnostics
                                                                                : json_empty_object();
  // Held by value for the rest of the function, since sensors, dependencies and beacon_sensor are
  // references that may point into it.
  const Json matrix = context.sensor_capability_matrix(identity, effective_profile, diagnostics, sample);
  const Json& sensors = evidence_object_at(matrix, "sensors");
  const Json& dependencies = evidence_object_at(matrix, "sop_dependencies");
  const Json& beacon_sensor = evidence_object_at(sensors, "beacon");
  const Json& resolution = evidence_object_at(diagnostics, "beacon_on");
  const std::string normalized_state = beacon_normalized_state(sample);
  std::string resolution_source = evidence_folded_text(evidence_at(resolution, "source"));
  if (resolution_source.empty()) resolution_source = "unknown";
  // Needs the normalized state and the resolution source, since a candidate is selected only when
  // it agrees with both.
  BeaconRawCandidates candidates =
      beacon_raw_candidates(raw_payload, profile, effective_profile, normalized_state, resolution_source);
  const std::string reason = evidence_bounded(evidence_text(evidence_at(resolution, "reason")), kReasonMaxChars);
  const std::string support = evidence_folded_text(evidence_at(resolution, "support"));
  const std::string confidence = evidence_folded_text(evidence_at(resolution, "confidence"));
  const std::string source_instance = text::strip(sample.source_instance_id.value_or(std::string()));
  const Json fingerprint = source_instance.empty() ? Json() : Json(evidence_fingerprint(source_instance));
  const Json& payload = raw_payload != nullptr && raw_payload->is_object() ? *raw_payload : json_empty_object();
  const std::string refresh_state = evidence_folded_text(evidence_at(payload, "aircraft_identity_refresh_state"));
  // A single one of these signs is enough. Identity conflict and refresh_required are judged by
  // truthiness, so a non-empty text counts as well as true.
  const bool transition_in_progress = sample.aircraft_loading == true || sample.replay_active == true ||
                                      listed(kRefreshTransitionStates, refresh_state) ||
                                      pyjson::truthy(evidence_at(identity, "conflict")) ||
                                      pyjson::truthy(evidence_at(identity, "refresh_required"));
  const bool phase_transition_valid = context.phase_transition_valid();
  const BeaconEngineView engine = beacon_engine_view(sample);

  // Copies only those beacon checks the matrix describes with an object; a check without one
  // leaves no entry.
  Json dependency_subset = Json::object();
  // The set merges a sensor named by several checks into one entry and sorts the names, so the
  // limit of 12 cuts off the last in byte order and the output does not depend on the order of the
  // checks.
  std::set<std::string> unreliable;
  for (std::string_view key : kBeaconCheckKeys) {
    const Json& entry = evidence_at(dependencies, key);
    if (!entry.is_object()) continue;
    dependency_subset[std::string(key)] = entry;
    const Json& listed_sensors = evidence_at(entry, "unreliable_sensors");
    if (!listed_sensors.is_array()) continue;
    for (const Json& item : listed_sensors) unreliable.insert(item.is_string() ? item.get<std::string>() : pyfloat::py_str(item));
  }
  Json unreliable_sensors = Json::array();
  for (const std::string& sensor : unreliable) {
    if (unreliable_sensors.size() >= kUnreliableSensorsLimit) break;
    unreliable_sensors.push_back(sensor);
  }
  // The configured and effective names must match, and a sample that names a profile must name the
  // same one. A sample without a name does not object. With nothing configured and "default" in
  // effect the result is false.
  const bool profile_active =
      configured == effective_profile && (!sample.aircraft_profile || sample.aircraft_profile->empty() ||
                                          *sample.aircraft_profile == effective_profile);
  const std::string selected_alias = candidates.selected_alias.value_or(std::string());
  // Needs an alias actually found in the payload as well as the resolver's word: support
  // "available" with confidence "medium" is not accepted.
  const bool selected_source_accepted = !selected_alias.empty() &&
                                        (support == "available" || support == "supported" || support == "reliable") &&
                                        confidence == "high";
  // A conflict is recognised either from the word inside the resolver's reason, such as "source
  // conflict", or from the beacon sensor's runtime status.
  const bool source_conflict = text::to_lower(reason).find("conflict") != std::string::npos ||
                               text::to_lower(evidence_text(evidence_at(beacon_sensor, "runtime_status"))) == "conflicted";

  EvidenceObject record;
  record.put("schema", std::string(BEACON_RULE_EVIDENCE_SCHEMA));
  record.put("strict", true);
  record.put("observed_at_utc", to_json_value(sample.received_at_utc));
  record.put("effective_profile", effective_profile);
  record.put("profile_generation", to_json_value(sample.profile_generation));
  record.put("source_generation", to_json_value(sample.source_generation));
  record.put("aircraft_identity_generation", to_json_value(sample.aircraft_identity_generation));
  record.put("source_instance_fingerprint", fingerprint);
  // Without a matching alias the resolver's source class stands in, so this member is not left
  // empty.
  record.put("selected_source", !selected_alias.empty() ? Json(selected_alias) : Json(resolution_source));
  record.put("selected_source_class", resolution_source);
  record.put("raw_candidates", std::move(candidates.rows));
  record.put("resolution_reason", reason);
  record.put("normalized_state", normalized_state);
  record.put("sensor", beacon_sensor);
  record.put("dependencies", std::move(dependency_subset));
  record.put("unreliable_sensors", std::move(unreliable_sensors));
  record.put("profile_active", profile_active);
  // Tells only that the sample carries a generation; no comparison with another generation is made
  // here.
  record.put("profile_generation_current", sample.profile_generation.has_value());
  record.put("source_instance_current", !source_instance.empty() && sample.source_generation.has_value());
  record.put("selected_source_accepted", selected_source_accepted);
  record.put("source_conflict", source_conflict);
  record.put("phase_transition_valid", phase_transition_valid);
  record.put("transition_in_progress", transition_in_progress);
  EvidenceObject context_part;
  context_part.put("engine_running_count", to_json_value(sample.engine_count_running));
  context_part.put("engine_state", engine.running);
  const std::string engine_source = evidence_bounded(engine.source, kEngineSourceMaxChars);
  context_part.put("engine_evidence_source", engine_source.empty() ? Json() : Json(engine_source));
  context_part.put("engine_evidence_reliable", engine.reliable);
  // Rounded to two decimals, so 12.3456 is recorded as 12.35; a missing speed stays null and does
  // not become 0.
  context_part.put("ground_speed_kts", sample.gs_kts ? Json(pyfloat::round_to(*sample.gs_kts, 2)) : Json());
  // Movement rests on the ground speed sensor alone, whereas for the ground evidence below either
  // on_ground or wow is enough.
  context_part.put("movement_evidence_reliable", capability_sensor_reliable(sensors, {"ground_speed"}));
  context_part.put("on_ground", to_json_value(sample.on_ground));
  context_part.put("wow", to_json_value(sample.wow));
  context_part.put("ground_evidence_reliable", capability_sensor_reliable(sensors, {"on_ground", "wow"}));
  record.put("context", std::move(context_part).take());
  return std::move(record).take();
}

}  // namespace

// Names the sensors and checks that build_beacon_record takes from the capability matrix, so a
// further read there belongs in this list too. Built on the first call; the reference then stays
// valid for the rest of the program's normal run.
const CapabilityMatrixPart& beacon_capability_part() {
  static const CapabilityMatrixPart part{{"beacon", "ground_speed", "on_ground", "wow"},
                                         {kBeaconCheckKeys.begin(), kBeaconCheckKeys.end()}};
  return part;
}

// Strict on purpose of matching: true, 1, 1.0 and " ON " give "on", false, 0 and "No" give "off".
// A number between, such as 0.5, and any other text, such as "1.0" or an empty one, give
// "unknown".
std::string beacon_candidate_state(const Json& raw_value) {
  if (raw_value.is_boolean()) return raw_value.get<bool>() ? "on" : "off";
  if (raw_value.is_number()) {
    const double number = raw_value.get<double>();
    if (number == 1.0) return "on";
    if (number == 0.0) return "off";
    return "unknown";
  }
  const std::string word = evidence_folded_text(raw_value.is_string() ? raw_value : Json(evidence_text(raw_value)));
  if (word == "yes" || word == "true" || word == "1" || word == "on") return "on";
  if (word == "0" || word == "off" || word == "false" || word == "no") return "off";
  return "unknown";
}

// Keeps what fits a small record: booleans, finite numbers and texts of up to 80 code points. NaN
// and infinities become null because JSON has no form for them, and so do arrays and objects.
Json bounded_beacon_raw_value(const Json& raw_value) {
  if (raw_value.is_boolean()) return raw_value;
  if (raw_value.is_number()) return std::isfinite(raw_value.get<double>()) ? raw_value : Json();
  if (raw_value.is_string()) return text::truncate_code_points(raw_value.get_ref<const std::string&>(), kRawValueMaxChars);
  return Json();
}

// Lists the aliases to try, finds each one's value in the payload and returns a row for each,
// present or not. For a normalized state "on" from source "generic", a payload with beacon_on = 0
// and beacon = 1 gives rows decoded "off" and "on", and "beacon" is selected. effective_profile is
// expected in lower case, as the comparisons with profile names here do not fold it.
BeaconRawCandidates beacon_raw_candidates(const Json* raw_payload, const AircraftProfile* profile,
                                          std::string_view effective_profile, std::string_view normalized_state,
                                          std::string_view resolution_source) {
  const Json& payload = raw_payload != nullptr && raw_payload->is_object() ? *raw_payload : json_empty_object();
  std::vector<BeaconCandidate> candidates;
  for (std::string_view name : kGenericBeaconNames) candidates.push_back({std::string(name), "generic"});
  const Json& metadata = profile != nullptr && profile->metadata.is_object() ? profile->metadata : json_empty_object();
  const std::string_view overlay_key =
      listed(kXPlaneOverlayProfiles, effective_profile) ? std::string_view("xplane_overlay") : "msfs_overlay";
  const Json& aliases =
      evidence_object_at(evidence_object_at(evidence_object_at(evidence_object_at(metadata, overlay_key), "signals"), "beacon_on"), "aliases");
  // The group name doubles as the candidates' source class, and generic aliases go ahead of
  // overlay ones.
  for (std::string_view group : {std::string_view("generic"), std::string_view("overlay")}) {
    const Json& list = evidence_at(aliases, group);
    // A group given as anything but a list adds nothing: the overlay resolvers read lists.
    if (!list.is_array()) continue;
    for (const Json& item : list) candidates.push_back({evidence_text(item), group});
  }
  // Added last, so aliases from the profile's metadata take precedence over these when the row
  // limit is reached.
  if (effective_profile == "fenix") {
    for (std::string_view name : kFenixBeaconNames) candidates.push_back({std::string(name), "overlay"});
  }
  // The aliases looked up, in order: the first of each folded text, at most the row limit.
  std::vector<std::pair<std::string, std::string_view>> looked_up;
  // Duplicates are dropped before they count towards the limit. If metadata repeats "Beacon", it
  // folds to "beacon", which is already in the set, and the first spelling stays.
  std::set<std::string> seen;
  for (const BeaconCandidate& candidate : candidates) {
    if (looked_up.size() >= BEACON_RAW_CANDIDATES_LIMIT) break;
    // Trimmed but not lowered: the original spelling is needed for the exact lookup further down.
    std::string alias = text::strip(candidate.alias);
    if (alias.empty() || !seen.insert(text::to_lower(alias)).second) continue;
    looked_up.emplace_back(std::move(alias), candidate.source_class);
  }
  // Each alias's value: the exact key's, else that of the last key equal to it once folded
  // (str.lower(), the later key winning as a dict built key by key keeps it). The payload is
  // walked once for all aliases; a key whose length no alias has is passed over unfolded.
  std::vector<std::string> forms;
  // forms, values and looked_up run in parallel: index i means the same alias in all three.
  forms.reserve(looked_up.size());
  for (const auto& entry : looked_up) forms.push_back(evidence_caseless_form(entry.first));
  std::uint64_t sizes = 0;  // bit n: some alias has n bytes (63: 63 or more)
  std::array<bool, 128> firsts{};  // the aliases' first letters, ASCII lower case
  for (const std::string& form : forms) {
    // An alias of 6 bytes such as "beacon" sets bit 6; one of 70 bytes sets bit 63. The cap also
    // keeps the shift below the width of the integer.
    sizes |= std::uint64_t{1} << std::min<std::size_t>(form.size(), 63);
    // front() needs a non-empty form, which holds because empty aliases were dropped when the list
    // was built.
    const auto lead = static_cast<unsigned char>(form.front());
    if (lead < 0x80) firsts[static_cast<unsigned char>(text::ascii_lower_char(static_cast<char>(lead)))] = true;
  }
  // A null pointer means that no key matched. The pointers refer to members of the payload, which
  // must stay unchanged until the rows are written.
  std::vector<const Json*> values(looked_up.size(), nullptr);
  // The typed access requires an object; payload was replaced by an empty one above if it was
  // anything else.
  const auto& members = payload.get_ref<const Json::object_t&>();
  for (const auto& [key, value] : members) {
    // Folding leaves an ASCII letter as its lower case whatever follows it: a key that starts
    // with one no alias starts with is no alias.
    const auto lead = key.empty() ? 0U : static_cast<unsigned char>(key.front());
    // Applies only to keys that begin with an ASCII byte. Another first character can fold to an
    // ASCII letter, as the Kelvin sign does to "k" in Unicode, so such keys go on to the full
    // comparison.
    if (lead < 0x80 && !firsts[static_cast<unsigned char>(text::ascii_lower_char(static_cast<char>(lead)))]) continue;
    const bool sized = ((sizes >> std::min<std::size_t>(key.size(), 63)) & 1U) != 0;
    const bool ascii = evidence_ascii(key);
    // The length test can rule out only ASCII keys, whose folded form has the same number of
    // bytes. For other keys folding may change the length, so they are compared even when the size
    // does not fit.
    if (!sized && ascii) continue;
    const std::string folded = ascii ? std::string() : text::to_lower(key);
    const std::string_view form = ascii ? std::string_view(key) : std::string_view(folded);
    for (std::size_t i = 0; i < forms.size(); ++i) {
      if (text::ascii_iequals(form, forms[i])) values[i] = &value;
    }
  }
  BeaconRawCandidates out{Json::array(), std::nullopt};
  for (std::size_t i = 0; i < looked_up.size(); ++i) {
    const auto& [alias, source_class] = looked_up[i];
    const auto exact = payload.find(alias);
    const Json* value = exact != payload.end() ? &*exact : values[i];
    const std::string decoded = value != nullptr ? beacon_candidate_state(*value) : std::string("unknown");
    // Shortened for display only; the lookup above used the whole alias.
    const std::string shown_alias = evidence_bounded(alias, kAliasMaxChars);
    EvidenceObject row;
    row.put("alias", shown_alias);
    row.put("source_class", std::string(source_class));
    row.put("present", value != nullptr);
    row.put("raw_value", value != nullptr ? bounded_beacon_raw_value(*value) : Json());
    row.put("decoded_state", decoded);
    out.rows.push_back(std::move(row).take());
    // The first row that is present and agrees with both the state and the source class wins, and
    // later matches leave it alone. An absent alias also decodes to "unknown", so presence is
    // tested separately to keep it from matching an unknown state.
    if (!out.selected_alias && value != nullptr && decoded == normalized_state && source_class == resolution_source) {
      out.selected_alias = shown_alias;
    }
  }
  return out;
}

// A reduced record for a failed build. It relies on the sample alone and reports the phase
// transition as not valid and a transition as in progress, so that it does not pass for settled
// evidence.
Json beacon_evidence_fallback_record(const TelemetrySample& sample, std::string_view error_type) {
  Json record = Json::object();
  record["schema"] = std::string(BEACON_RULE_EVIDENCE_SCHEMA);
  record["strict"] = true;
  record["normalized_state"] = beacon_normalized_state(sample);
  record["phase_transition_valid"] = false;
  record["transition_in_progress"] = true;
  record["evidence_build_error"] = std::string(error_type);
  return record;
}

// An exception while building does not reach the caller: it becomes the fallback record plus the
// name of the exception's type. On success the second member is empty.
BeaconEvidenceBuild attach_beacon_rule_evidence(BeaconEvidenceContext& context, const TelemetrySample& sample,
                                                const Json* raw_payload, const Json* normalized_diagnostics) {
  try {
    return {build_beacon_record(context, sample, raw_payload, normalized_diagnostics), std::nullopt};
  } catch (...) {
    // Has to run inside the handler, because it examines the exception currently being handled.
    std::string error_type = current_exception_bare_type_name();
    // Braced initialisers are evaluated from left to right, so the record takes its copy of the
    // name before the name is moved out.
    return {beacon_evidence_fallback_record(sample, error_type), std::move(error_type)};
  }
}

// One reliable sensor among the keys is enough, and entries that are missing or not objects are
// passed over. A sensor with status "supported", runtime_status "healthy" and fresh true
// qualifies; without a boolean fresh it does not.
bool capability_sensor_reliable(const Json& sensors, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json& entry = evidence_at(sensors, key);
    if (!entry.is_object()) continue;
    std::string declared = text::to_lower(evidence_text(evidence_at(entry, "declared_status")));
    // The general status stands in only when declared_status is empty; a declared status of
    // "unsupported" is not overridden by it.
    if (declared.empty()) declared = text::to_lower(evidence_text(evidence_at(entry, "status")));
    const std::string runtime = text::to_lower(evidence_text(evidence_at(entry, "runtime_status")));
    const Json& fresh = evidence_at(entry, "fresh");
    if (declared == "supported" && (runtime == "available" || runtime == "healthy") && fresh.is_boolean() &&
        fresh.get<bool>()) {
      return true;
    }
  }
  return false;
}

namespace {

// What makes two diagnostics the same for the history: code, phase and limitation. Other members
// may differ, and the newer entry still replaces the older.
struct BeaconDiagnosticSignature {
  std::string code;
  std::string phase;
  std::string limitation;
  bool operator==(const BeaconDiagnosticSignature&) const = default;
};

// Folds the parts so that spelling differences do not split an entry: " beacon_x " and "BEACON_X"
// give the same code. A result without a code is known by its name, and one without a limitation
// counts as "confirmed", which keeps it apart from a limited result of the same rule.
BeaconDiagnosticSignature beacon_diagnostic_signature(const Json& code, const Json& name, const Json& phase,
                                         const Json& limitation) {
  const std::string code_text = evidence_text(code);
  BeaconDiagnosticSignature out;
  out.code = text::to_upper(text::strip(code_text.empty() ? evidence_text(name) : code_text));
  out.phase = text::to_lower(text::strip(evidence_text(phase)));
  out.limitation = evidence_text(limitation);
  if (out.limitation.empty()) out.limitation = "confirmed";
  return out;
}

}  // namespace

// Updates the history in place, one result at a time, so within one batch a later result also
// replaces an earlier one with the same signature. The order stays oldest first.
void remember_beacon_rule_diagnostics(std::vector<Json>& history, const std::vector<RuleResult>& results) {
  for (const RuleResult& result : results) {
    const std::string upper_code = text::to_upper(result.rule_code.value_or(std::string()));
    // A result with the beacon limitation code is kept even if it passed; otherwise only a failed
    // result with one of these code prefixes counts. Passed results without that limitation leave
    // the history untouched.
    const bool beacon = result.limitation_code == BEACON_LIMITATION_CODE ||
                        (!result.passed && (text::starts_with(upper_code, "BEACON_") ||
                                            text::starts_with(upper_code, "SHUTDOWN_BEACON")));
    if (!beacon) continue;
    // The result's fields are turned into JSON so that new results and stored entries go through
    // the same folding; a difference between the two paths would let duplicates pile up.
    const BeaconDiagnosticSignature signature = beacon_diagnostic_signature(
        to_json_value(result.rule_code), Json(result.name), to_json_value(result.phase), to_json_value(result.limitation_code));
    std::vector<Json> retained;
    retained.reserve(history.size() + 1);
    for (Json& entry : history) {
      if (beacon_diagnostic_signature(evidence_at(entry, "rule_code"), evidence_at(entry, "name"), evidence_at(entry, "phase"),
                               evidence_at(entry, "limitation_code")) != signature) {
        // Moving empties the entry in history, which is acceptable only because history is
        // assigned anew below for the same result.
        retained.push_back(std::move(entry));
      }
    }
    // Appended after the old match was left out, so a repeated diagnostic moves to the newest
    // place and is dropped last.
    retained.push_back(rule_result_to_mapping(result));
    // Counts the oldest entries beyond the limit: one entry too many gives 1, and the assignment
    // below starts behind it. The comparison comes first because the unsigned subtraction would
    // wrap round for a shorter list.
    const std::size_t skip =
        retained.size() > BEACON_RULE_DIAGNOSTICS_LIMIT ? retained.size() - BEACON_RULE_DIAGNOSTICS_LIMIT : 0;
    history.assign(std::make_move_iterator(retained.begin() + static_cast<std::ptrdiff_t>(skip)),
                   std::make_move_iterator(retained.end()));
  }
}

}  // namespace flyvane_v2::core::live_score
