// The FSLabs A321 member: identity rules, variant detector, radio-altitude guard, profile
// provenance, the stand-alone readings and the listener's tracker.
#include "flyvane_v2/core/coverage/fslabs_a321_sensor_coverage.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/coverage/fslabs_a321_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace fslabs_a321_sensor_coverage {

namespace {

// Compared with stripped, lower-case text, so new entries must be written in lower case.
constexpr std::array<std::string_view, 4> FSLABS_NOT_FRESH_STATES{"loading", "pending", "refresh_pending",
                                                                  "invalidated"};
// The order here is the order of the pieces in identity_text. Upper-case and lower-case spellings
// are listed as separate keys.
constexpr std::array<std::string_view, 15> FSLABS_IDENTITY_KEYS{
    "TITLE",   "title",         "aircraft_title", "ATC MODEL",   "atc_model",    "model",       "ATC TYPE", "atc_type",
    "icao",    "aircraft_icao", "creator",        "manufacturer", "publisher", "package_name", "aircraft_package"};

// Null and the empty string count as absent, while 0, false and a string of spaces count as
// present.
bool fslabs_present(const Json& value) {
  return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
}

// Key order is precedence, and an empty value does not stop the search: with the first key "" and
// the second 4, the result is 4. The pointer refers into the mapping, so it lasts only while that
// mapping is left unchanged.
const Json* fslabs_first_present(const Json& mapping, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    const Json* value = find_entry(mapping, key);
    if (value != nullptr && fslabs_present(*value)) return value;
  }
  return nullptr;
}

}  // namespace

// No value means the packet says nothing about a refresh; the callers replace that with "legacy",
// which is not among the states that count as stale.
std::optional<std::string> fslabs_refresh_state(const Json& payload) {
  const Json* state = lookup(payload, {"aircraft_identity_refresh_state", "identity_refresh_state"});
  return state == nullptr ? std::nullopt
                          : std::optional<std::string>(pyjson::text_form(*state, pyjson::TextRule::nested_as_json));
}

std::optional<std::int64_t> fslabs_identity_generation(const Json& payload) {
  return safe_int(lookup(payload, {"aircraft_identity_generation", "identity_generation"}));
}

// All keys are tried at the top level before connector_identity is looked at, so a later key at
// the top level beats an earlier key in the nested mapping. A payload that is no object gives
// null.
const Json* lookup(const Json& payload, std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return nullptr;
  if (const Json* value = fslabs_first_present(payload, keys)) return value;
  const Json* identity = find_entry(payload, "connector_identity");
  return identity != nullptr && identity->is_object() ? fslabs_first_present(*identity, keys) : nullptr;
}

// Turns an identity value of mixed kind into an integer: true gives 1, the text "1_0" gives 10 and
// 3.9 gives 3. Lists and mappings give no value, which the generation checks treat like a missing
// one.
std::optional<std::int64_t> safe_int(const Json* value) {
  if (value == nullptr || !fslabs_present(*value)) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_string()) {
    return pyfloat::parse_int_text(value->get_ref<const std::string&>(), {.allow_underscores = true});
  }
  if (value->is_number()) {
    // Exact integers as they are; floats truncated; NaN, the infinities and floats beyond
    // the int64 range are absent rather than the original's error.
    return json_readers::integer(*value, json_readers::kTruncatedOrIntegerText);
  }
  return std::nullopt;
}

// Fresh needs a state outside the stale list and generations that do not contradict each other. A
// missing generation on either side passes; generation 5 with source generation 4 does not.
bool identity_is_fresh(const Json& payload) {
  const std::string state = text::to_lower(text::strip(fslabs_refresh_state(payload).value_or("legacy")));
  for (const std::string_view stale : FSLABS_NOT_FRESH_STATES) {
    if (state == stale) return false;
  }
  const auto generation = fslabs_identity_generation(payload);
  const auto source = safe_int(lookup(payload, {"aircraft_identity_source_generation", "identity_source_generation"}));
  return !generation || !source || *generation == *source;
}

// Adds the adapter hint to the freshness test. With generation 5, source 5 and hint 4 the identity
// is fresh but not consistent; without a hint, freshness alone decides.
bool identity_generation_consistent(const Json& payload) {
  if (!identity_is_fresh(payload)) return false;
  const auto generation = fslabs_identity_generation(payload);
  const auto hint = safe_int(lookup(payload, {"connector_adapter_hint_generation", "runtime_adapter_hint_generation"}));
  return !generation || !hint || *generation == *hint;
}

// Joins the identity values into one case-folded text for the token search. Only the top level is
// read, unlike in lookup, and values that are not truthy, such as 0 or false, add nothing but
// their separating space.
std::string identity_text(const Json& payload) {
  std::string out;
  for (std::size_t i = 0; i < FSLABS_IDENTITY_KEYS.size(); ++i) {
    if (i > 0) out += ' ';
    const Json* value = payload.is_object() ? find_entry(payload, FSLABS_IDENTITY_KEYS[i]) : nullptr;
    if (value != nullptr && pyjson::truthy(*value))
      out += text::casefold(text::strip(pyjson::text_form(*value, pyjson::TextRule::nested_as_json)));
  }
  return out;
}

}  // namespace fslabs_a321_sensor_coverage

namespace {

namespace fslabs = fslabs_a321_sensor_coverage;

// Written in lower case because they are searched for in case-folded text.
constexpr std::array<std::string_view, 5> FSLABS_A21N_TOKENS{"a21n", "a321neo", "a321 neo", "a321-27", "a321 27"};
constexpr std::array<std::string_view, 3> FSLABS_A321_TOKENS{"a321", "a321-2", "a321 2"};

// A plain substring search, so a token also matches inside a longer word, and an empty text
// matches nothing.
template <std::size_t N>
bool fslabs_holds_any(std::string_view text, const std::array<std::string_view, N>& tokens) {
  for (const std::string_view token : tokens) {
    if (text.find(token) != std::string_view::npos) return true;
  }
  return false;
}

// An unset value and a blank one both come back as the empty string, so callers need a single
// test.
std::string fslabs_lower_stripped(const std::optional<std::string>& value) {
  return value ? text::to_lower(text::strip(*value)) : std::string();
}

// The first non-empty of the effective, detected and configured profiles, else "default".
std::string fslabs_effective_profile(const std::optional<std::string>& effective,
                                     const std::optional<std::string>& detected, const std::string& configured) {
  for (const std::optional<std::string>* candidate : {&effective, &detected}) {
    if (*candidate && !(*candidate)->empty()) return fslabs_lower_stripped(**candidate);
  }
  return configured.empty() ? std::string("default") : fslabs_lower_stripped(configured);
}

// Writes an empty text as null, so "not known" does not appear as a profile named "".
Json fslabs_text_or_null(std::string text) { return text.empty() ? Json(nullptr) : Json(std::move(text)); }

std::optional<double> fslabs_guard_number(const Json* value) {
  return value == nullptr ? std::nullopt : json_readers::number(*value, json_readers::kNumbersBooleansOrPythonText);
}

// The provenance keys both roads write; `raw` is the guarded packet copy.
void fslabs_identity_provenance(Json& detection, const Json& raw, const std::optional<bool>& session_profile_locked) {
  // Unset generations become null. The stand-alone and tracker roads share these writes so that
  // their documents agree on these keys.
  detection["identity_generation"] = to_json_value(fslabs::fslabs_identity_generation(raw));
  detection["identity_fresh"] = fslabs::identity_is_fresh(raw);
  // Uses the same "legacy" default as identity_is_fresh, so the recorded state is the one the
  // freshness decision was based on.
  detection["identity_refresh_state"] = fslabs::fslabs_refresh_state(raw).value_or("legacy");
  const Json* hint = fslabs::lookup(raw, {"connector_adapter_hint", "runtime_adapter_hint", "adapter_hint"});
  detection["runtime_adapter_hint"] =
      hint == nullptr ? Json(nullptr)
                      : fslabs_text_or_null(
                            text::to_lower(text::strip(pyjson::text_form(*hint, pyjson::TextRule::nested_as_json))));
  detection["session_profile_locked"] = to_json_value(session_profile_locked);
  // The mismatch text also covers a stale refresh state, because identity_generation_consistent
  // fails first on freshness.
  detection["profile_consistency"] =
      fslabs::identity_generation_consistent(raw) ? "consistent" : "identity_generation_mismatch";
}

// A profile reconciled by the packet wins, at the top level or in connector_identity; otherwise
// the effective profile stands in for it.
std::string fslabs_reconciled(const Json& raw, const std::string& effective) {
  const Json* reconciled = fslabs::lookup(raw, {"reconciled_profile"});
  return text::to_lower(text::strip(
      reconciled != nullptr ? pyjson::text_form(*reconciled, pyjson::TextRule::nested_as_json) : effective));
}

// The part of the detection document that is compared as context. A key newly added to the
// document does not reach record_context_transition until it is listed here.
constexpr std::array<std::string_view, 12> FSLABS_CONTEXT_KEYS{
    "configured_profile", "detected_profile",  "reconciled_profile",     "effective_profile",
    "loaded_profile",     "coverage_profile",  "identity_generation",    "identity_fresh",
    "identity_refresh_state", "runtime_adapter_hint", "session_profile_locked", "profile_consistency"};

}  // namespace

const ProfileCoverageConfig& fslabs_a321_coverage_config() {
  // Built on the first call and shared by the manifest, the stand-alone readings and the tracker.
  // The unknown_variant text must equal what detect_fslabs_a321_variant returns when nothing
  // matches.
  static const ProfileCoverageConfig config({
      .profile = std::string(FSLABS_A321_PROFILE),
      .adapter_label = "FSLabs A321",
      .coverage_schema = std::string(FSLABS_A321_SENSOR_COVERAGE_SCHEMA),
      .transitions_schema = std::string(FSLABS_A321_SENSOR_TRANSITIONS_SCHEMA),
      .definitions = fslabs_a321_sensor_definitions(),
      .variant_detector = detect_fslabs_a321_variant,
      .unknown_variant = "unknown_fslabs_a321",
      .real_validation_status = "pending_controlled_fslabs_a321_flight",
  });
  return config;
}

Json fslabs_a321_sensor_manifest() { return sensor_manifest(fslabs_a321_coverage_config()); }

std::string detect_fslabs_a321_variant(const Json& payload) {
  // Tested before any text is read, so a title left over from a stale identity can't name a
  // variant.
  if (!fslabs::identity_is_fresh(payload)) return "unknown_fslabs_a321";
  const std::string text = fslabs::identity_text(payload);
  // The neo tokens first: "A321-271N" holds "a321-27".
  if (fslabs_holds_any(text, FSLABS_A21N_TOKENS)) return "a21n";
  if (fslabs_holds_any(text, FSLABS_A321_TOKENS)) return "a321";
  return "unknown_fslabs_a321";
}

// Removes a radio altitude of exactly zero while the aircraft is known to be airborne. With SIM ON
// GROUND 0 and RADIO HEIGHT 0 the height becomes null; with SIM ON GROUND 1, or a height of 12,
// everything stays as it was.
FslabsGuardedPacket fslabs_safe_radio_altitude(const Json* payload, const TelemetrySample* sample) {
  FslabsGuardedPacket out;
  out.sample = sample;
  // Works on a copy, so clearing the height below leaves the caller's packet untouched.
  if (payload != nullptr && payload->is_object()) out.payload = *payload;
  // The packet's entry takes precedence over the sample. An entry that is there but unreadable
  // gives no number and does not fall back to the sample.
  const Json* ground = find_entry(out.payload, "SIM ON GROUND");
  const std::optional<double> on_ground =
      ground != nullptr ? fslabs_guard_number(ground)
                        : (sample != nullptr && sample->on_ground ? std::optional<double>(*sample->on_ground)
                                                                  : std::nullopt);
  // An empty optional is unequal to 0.0, so an unknown ground state also returns here with nothing
  // changed.
  if (on_ground != 0.0) return out;
  const Json* height = find_entry(out.payload, "RADIO HEIGHT");
  const std::optional<double> radio =
      height != nullptr ? fslabs_guard_number(height) : (sample != nullptr ? sample->radio_alt_ft : std::nullopt);
  // The same comparison lets an unknown height through untouched; only a known zero goes on.
  if (radio != 0.0) return out;
  // Set to null rather than erased. When the zero came from the sample and the packet had no such
  // key, this adds it.
  out.payload["RADIO HEIGHT"] = nullptr;
  if (sample != nullptr) {
    // The height is cleared on a copy because the caller's sample is const and may be in use
    // elsewhere.
    auto replaced = std::make_shared<TelemetrySample>(*sample);
    replaced->radio_alt_ft.reset();
    // The raw pointer stays valid after the move below, since moving a shared_ptr hands over
    // ownership without moving the sample. It is good only while replaced_sample, or whoever takes
    // it over, keeps the copy alive.
    out.sample = replaced.get();
    out.replaced_sample = std::move(replaced);
  }
  return out;
}

ProfileCoverageRecordedSnapshot build_fslabs_a321_sensor_readings(const ProfileSensorReadingsArguments& arguments) {
  // Must outlive the build call, because `mine` points into this packet copy and possibly into its
  // replaced sample.
  const FslabsGuardedPacket guarded = fslabs_safe_radio_altitude(arguments.payload, arguments.sample);
  const std::string effective = fslabs_effective_profile(arguments.effective_profile, arguments.detected_profile,
                                                         arguments.configured_profile.value_or(""));
  ProfileSensorReadingsArguments mine = arguments;
  mine.payload = &guarded.payload;
  mine.sample = guarded.sample;
  mine.effective_profile = effective;
  // Replaces whatever override the caller passed: the profile must match and the identity
  // generations must agree.
  mine.allowed_override = effective == FSLABS_A321_PROFILE && fslabs::identity_generation_consistent(guarded.payload);

  ProfileCoverageRecordedSnapshot out;
  out.snapshot = build_profile_sensor_readings(fslabs_a321_coverage_config(), mine);
  // Starts from the snapshot's own detection and overwrites or adds the profile keys. The result
  // is stored as an annotation beside the snapshot, whose aircraft_detection is not edited.
  Json detection = out.snapshot.aircraft_detection.to_dict();
  const std::string configured = fslabs_lower_stripped(arguments.configured_profile);
  detection["configured_profile"] = configured.empty() ? std::string("default") : configured;
  detection["detected_profile"] = fslabs_text_or_null(fslabs_lower_stripped(arguments.detected_profile));
  detection["reconciled_profile"] = fslabs_text_or_null(fslabs_reconciled(guarded.payload, effective));
  detection["effective_profile"] = effective;
  // Taken from the built snapshot, not from the arguments, so it shows the profile the evaluation
  // settled on.
  detection["loaded_profile"] = out.snapshot.adapter_profile;
  detection["coverage_profile"] =
      out.snapshot.adapter_profile == FSLABS_A321_PROFILE ? std::string(FSLABS_A321_PROFILE) : std::string("unknown");
  fslabs_identity_provenance(detection, guarded.payload, arguments.session_profile_locked);
  out.annotations["aircraft_detection"] = std::move(detection);
  return out;
}

// ---- the tracker ----

FslabsA321SensorCoverageTracker::FslabsA321SensorCoverageTracker(ProfileCoverageTrackerLimits limits, Clock clock)
    : ProfileSensorCoverageTracker(fslabs_a321_coverage_config(), limits, std::move(clock)) {}

// Prepares a live packet by pointing the arguments at guarded copies. The copies live in
// `scratch`, so it must outlast every use of the arguments.
bool FslabsA321SensorCoverageTracker::adjust_arguments_(CoveragePacketArguments& arguments,
                                                        PacketScratch& scratch) const {
  const std::string effective = fslabs_effective_profile(arguments.effective_profile, arguments.detected_profile,
                                                         arguments.configured_profile);
  // Another aircraft's packet empties the tracker.
  if (effective != FSLABS_A321_PROFILE) return false;
  FslabsGuardedPacket guarded = fslabs_safe_radio_altitude(arguments.payload, arguments.sample);
  // Moved into `scratch` before its address is taken; a pointer into the local `guarded` would
  // dangle once this function returns.
  scratch.payload = std::move(guarded.payload);
  scratch.sample = std::move(guarded.replaced_sample);
  arguments.payload = &scratch.payload;
  // No replaced sample means the guard left it alone, so the caller's pointer is kept.
  arguments.sample = scratch.sample ? scratch.sample.get() : arguments.sample;
  // Only the live road guards the packet; the caller's override is replaced by the identity check.
  arguments.allowed_override = fslabs::identity_generation_consistent(scratch.payload);
  return true;
}

void FslabsA321SensorCoverageTracker::annotate_snapshot_(ProfileCoverageRecordedSnapshot& recorded,
                                                         const CoveragePacketArguments& arguments) {
  // Static so that `raw` can refer to it when there is no payload, without copying the packet in
  // the other case.
  static const Json empty = Json::object();
  const Json& raw = arguments.payload != nullptr ? *arguments.payload : empty;
  // Worked out again because adjust_arguments_ does not write its normalised profile back into the
  // arguments.
  const std::string effective = fslabs_effective_profile(arguments.effective_profile, arguments.detected_profile,
                                                         arguments.configured_profile);
  // Written into the new snapshot before it is stored: no stored mapping is edited in place.
  Json detection = recorded.aircraft_detection_document();
  detection["reconciled_profile"] = fslabs_reconciled(raw, effective);
  detection["loaded_profile"] = recorded.snapshot.adapter_profile;
  detection["coverage_profile"] = std::string(FSLABS_A321_PROFILE);
  fslabs_identity_provenance(detection, raw, arguments.session_profile_locked);

  Json context = Json::object();
  for (const std::string_view key : FSLABS_CONTEXT_KEYS) {
    const Json* value = find_entry(detection, key);
    // A missing key is written as null, so each context has the same twelve keys and two contexts
    // can be compared key by key.
    context[std::string(key)] = value != nullptr ? *value : Json(nullptr);
  }
  // The context has copied its values by now; moving the document any earlier would leave the loop
  // above nothing to read.
  recorded.annotations["aircraft_detection"] = std::move(detection);
  record_context_transition(context, arguments.wall_epoch);
}

}  // namespace flyvane_v2::core
