// The FBW A32NX coverage member: identity rules, source table, radio-altitude guard, the
// stand-alone readings and the listener's tracker.
#include "flyvane_v2/core/coverage/fbw_a32nx_sensor_coverage.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/coverage/aircraft_profile_coverage_common.hpp"
#include "flyvane_v2/core/coverage/fbw_a32nx_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace fbw_a32nx_sensor_coverage {

namespace {

// Refresh states in which the identity texts may still be the previous aircraft's.
constexpr std::array<std::string_view, 5> FBW_NOT_FRESH_STATES{"stale", "pending", "loading", "invalidated",
                                                               "refresh_pending"};
// Tokens are compared with casefolded text, so they must be written in lower case; a capital
// letter here would never match.
constexpr std::array<std::string_view, 3> FBW_A32NX_TOKENS{"a32nx", "flybywire", "fly by wire"};
constexpr std::array<std::string_view, 3> FBW_A20N_TOKENS{"a20n", "a320neo", "a320 neo"};
// The order fixes how the texts are joined in identity_text; a field missing from the packet adds
// an empty text.
constexpr std::array<std::string_view, 11> FBW_IDENTITY_FIELDS{
    "aircraft_title", "title",     "aircraft_model", "model",        "aircraft_package", "package",
    "aircraft_author", "author",   "publisher",      "aircraft_icao", "icao"};

// Lets callers look up keys without a null or type check. The result is either the caller's own
// object, not a copy, or a shared empty one, so it lives no longer than the payload it came from.
const Json& fbw_mapping_or_empty(const Json* payload) {
  static const Json empty = Json::object();
  return payload != nullptr && payload->is_object() ? *payload : empty;
}

// Plain substring search, not a word match: "a20n" is also found inside a longer package name. An
// empty text matches none of the tokens.
template <std::size_t N>
bool fbw_contains_any(std::string_view text, const std::array<std::string_view, N>& tokens) {
  for (const std::string_view token : tokens) {
    if (text.find(token) != std::string_view::npos) return true;
  }
  return false;
}

// The first name that is present decides, even if its value is no usable number; the second name
// is then not tried.
std::optional<std::int64_t> fbw_generation(const Json& payload, std::string_view first, std::string_view second) {
  return safe_int(lookup(payload, {first, second}));
}

}  // namespace

// The order of the names is their priority: a match of the first name in any letter case beats an
// exact match of the second. Within one name the exact key comes first, and among keys differing
// only in case the last wins. The pointer refers into the payload, so it must not be used after
// that key is erased.
const Json* lookup(const Json& payload, std::initializer_list<std::string_view> names) {
  if (!payload.is_object()) return nullptr;
  for (const std::string_view name : names) {
    if (const Json* found = caseless_scan_exact_first(payload, name, CaselessFold::casefold, CaselessWins::last)) {
      return found;
    }
  }
  return nullptr;
}

// Reads a generation leniently from the JSON forms it may arrive in: true gives 1, 3.9 gives 3,
// and numeric text is parsed. Null, objects, arrays and unreadable text give no value, which the
// callers treat like an absent key.
std::optional<std::int64_t> safe_int(const Json* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<std::int64_t> out;
  if (value->is_boolean()) {
    out = value->get<bool>() ? 1 : 0;
  } else if (value->is_number_unsigned()) {
    const auto raw = value->get<std::uint64_t>();
    // The largest signed value, 9223372036854775807, still passes; one more gives no value instead
    // of wrapping.
    if (raw <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(raw);
    }
  } else if (value->is_number_integer()) {
    out = value->get<std::int64_t>();
  } else if (value->is_number_float()) {
    // NaN and the infinities are no generation; neither is a float beyond the int64 range.
    const double truncated = std::trunc(value->get<double>());
    // The bounds lie a little inside the int64 range of about 9.22e18, because converting a double
    // outside that range to an integer is undefined behaviour.
    if (std::isfinite(truncated) && truncated >= -9.2e18 && truncated <= 9.2e18) {
      out = static_cast<std::int64_t>(truncated);
    }
  } else if (value->is_string()) {
    out = pyfloat::parse_int_text(value->get_ref<const std::string&>(), {.allow_underscores = true});
  }
  // A negative number in any of the forms above counts as no generation, so a -1 can never cause a
  // mismatch in the comparisons below.
  if (out && *out < 0) return std::nullopt;
  return out;
}

// Gives the form in which all identity texts and hints are compared: "  FBW_A32NX " becomes
// "fbw_a32nx". Values that are falsy in the Python sense, such as 0, false or an empty list, read
// like an absent key.
std::string normalized_text(const Json* value) {
  if (value == nullptr || !pyjson::truthy(*value)) return {};
  std::string raw;
  if (value->is_string()) {
    raw = value->get_ref<const std::string&>();
  } else if (value->is_object() || value->is_array()) {
    // Containers are written out as JSON, so a token inside a nested value can still be found by
    // the substring search.
    raw = pyjson::dumps_compact(*value);
  } else {
    raw = pyfloat::py_str(*value);
  }
  return text::casefold(text::strip(raw));
}

// Two things can make the identity stale: a refresh state from the list above, or an identity
// generation that differs from its source's, such as 7 against 6. Absence is not staleness: a
// packet with no state and only one or neither of the generations counts as fresh.
bool identity_is_fresh(const Json& payload) {
  const std::string state =
      normalized_text(lookup(payload, {"aircraft_identity_refresh_state", "identity_refresh_state"}));
  for (const std::string_view stale : FBW_NOT_FRESH_STATES) {
    if (state == stale) return false;
  }
  const auto generation = identity_generation(payload);
  const auto source_generation =
      fbw_generation(payload, "aircraft_identity_source_generation", "identity_source_generation");
  return !generation || !source_generation || *generation == *source_generation;
}

// Checks that the adapter hint belongs to the same aircraft identity as the packet. Generation 4
// with a hint of generation 3 fails; if either is absent there is nothing to contradict, and the
// packet passes.
bool generation_is_consistent(const Json& payload) {
  const auto generation = identity_generation(payload);
  const auto hint_generation =
      fbw_generation(payload, "connector_adapter_hint_generation", "runtime_adapter_hint_generation");
  return !generation || !hint_generation || *generation == *hint_generation;
}

std::optional<std::int64_t> identity_generation(const Json& payload) {
  return fbw_generation(payload, "aircraft_identity_generation", "identity_generation");
}

std::string identity_text(const Json& payload) {
  std::string out;
  for (std::size_t i = 0; i < FBW_IDENTITY_FIELDS.size(); ++i) {
    // The blank keeps neighbouring fields from fusing into a token, for example "a20" followed by
    // "n" reading as "a20n". It is added for absent fields too.
    if (i > 0) out += ' ';
    out += normalized_text(lookup(payload, {FBW_IDENTITY_FIELDS[i]}));
  }
  return out;
}

// Decides whether the packet may count as this aircraft. Freshness and hint generation are checked
// first, since neither the detector nor the hint means anything for an outdated identity. An
// exact, unconflicted detection is then enough by itself; any other detection result leaves the
// decision to the adapter hint.
bool fbw_exact_context(const Json& payload, const FbwAircraftDetector& detector) {
  if (!identity_is_fresh(payload) || !generation_is_consistent(payload)) return false;
  // The detector is optional: an empty one is skipped, because calling it would throw, and the
  // hint alone decides.
  if (detector) {
    const FbwAircraftDetection detection = detector(payload);
    if (detection.detected_profile == FBW_A32NX_PROFILE && detection.is_exact && !detection.is_conflicted) return true;
  }
  // The runtime's hint first: where it is present it alone decides.
  const std::string hint = normalized_text(lookup(payload, {"runtime_adapter_hint", "connector_adapter_hint"}));
  // The whole hint must equal one of the two names after trimming and casefolding; a longer name
  // that merely starts with one of them is refused.
  return hint == "fbw_a32nx" || hint == "fbw";
}

}  // namespace fbw_a32nx_sensor_coverage

namespace {

namespace fbw = fbw_a32nx_sensor_coverage;

// Holds what varies between the generic rows; the fallback and evidence labels are the same for
// them and are set in fbw_generic. Designated initialisers let a row state only its differences
// from these defaults.
struct FbwGenericOptions {
  std::optional<std::string> kind{};
  std::string confidence = "medium";
  std::optional<std::string> freshness{};
  std::string notes{};
};

constexpr std::string_view FBW_GENERIC_FALLBACK = "verified_generic_simconnect";
constexpr std::string_view FBW_GENERIC_EVIDENCE = "existing_connector_generic_simconnect_contract";

// A generic SimConnect variable the connector already sends, optionally backed by a sample field.
SensorSourceSpec fbw_generic(std::string candidate, std::optional<std::string> sample_attr = std::nullopt,
                             FbwGenericOptions options = {}) {
  return source({std::move(candidate)}, {.sample_attr = std::move(sample_attr),
                                         .kind = std::move(options.kind),
                                         .freshness = std::move(options.freshness),
                                         .fallback = std::string(FBW_GENERIC_FALLBACK),
                                         .confidence = std::move(options.confidence),
                                         .evidence = std::string(FBW_GENERIC_EVIDENCE),
                                         .notes = std::move(options.notes)});
}

// A flap surface in percent, read without a sample field.
SensorSourceSpec fbw_flap_surface(std::string candidate) {
  return source({std::move(candidate)}, {.kind = "percent_ratio",
                                         .fallback = std::string(FBW_GENERIC_FALLBACK),
                                         .confidence = "low",
                                         .evidence = std::string(FBW_GENERIC_EVIDENCE)});
}

// The limits 0 and 2 fit a three-position selector. These rows go through unverified_source, so
// they carry neither the generic fallback nor the generic evidence label.
SensorSourceSpec fbw_selector(std::vector<std::string> candidates, std::string notes) {
  return unverified_source(std::move(candidates), {.notes = std::move(notes), .minimum = 0, .maximum = 2});
}

// Maps canonical sensor names to the variables that feed them. Flight state and lights use generic
// variables, handles and flap surfaces do so with low confidence, and the mode selectors are
// entered as unverified candidates with the open question in their notes.
SensorSourceTable fbw_sources() {
  // Both presets are passed by value, so each row moves from its own copy and the preset stays
  // intact for the next row.
  const FbwGenericOptions fast{.freshness = "fast"};
  const FbwGenericOptions light{.kind = "bool", .freshness = "event"};
  SensorSourceTable sources{
      {"latitude", fbw_generic("PLANE LATITUDE", "lat", fast)},
      {"longitude", fbw_generic("PLANE LONGITUDE", "lon", fast)},
      {"pressure_altitude", fbw_generic("PLANE ALTITUDE", "alt_msl_ft", fast)},
      {"indicated_altitude", fbw_generic("INDICATED ALTITUDE", "indicated_alt_ft", fast)},
      {"radio_altitude", fbw_generic("RADIO HEIGHT", "radio_alt_ft", fast)},
      {"agl_altitude", fbw_generic("PLANE ALT ABOVE GROUND", "alt_agl_ft", fast)},
      {"indicated_airspeed", fbw_generic("AIRSPEED INDICATED", "ias_kts", fast)},
      {"ground_speed", fbw_generic("GROUND VELOCITY", "gs_kts", fast)},
      {"vertical_speed", fbw_generic("VERTICAL SPEED", "vs_fpm", fast)},
      {"pitch", fbw_generic("PLANE PITCH DEGREES", "pitch_deg", fast)},
      {"bank", fbw_generic("PLANE BANK DEGREES", "bank_deg", fast)},
      {"heading", fbw_generic("PLANE HEADING DEGREES TRUE", "heading_deg", fast)},
      {"on_ground", fbw_generic("SIM ON GROUND", "on_ground", {.kind = "bool", .freshness = "fast"})},
      {"sim_rate", fbw_generic("SIMULATION RATE", "sim_rate", fast)},
      {"vertical_g", fbw_generic("G FORCE", "vertical_g", fast)},
      {"gear_handle_down", fbw_generic("GEAR HANDLE POSITION", "gear_down",
                                       {.kind = "bool",
                                        .confidence = "low",
                                        .notes = "Handle command is not actual gear position."})},
      {"flap_handle_index", fbw_generic("FLAPS HANDLE INDEX", "flap_index",
                                        {.kind = "int",
                                         .confidence = "low",
                                         .notes = "Raw handle index does not prove aircraft detent semantics."})},
      {"flap_handle_ratio",
       source({"FLAPS HANDLE PERCENT"},
              {.sample_attr = "flap_ratio",
               .kind = "percent_ratio",
               .fallback = std::string(FBW_GENERIC_FALLBACK),
               .confidence = "low",
               .evidence = std::string(FBW_GENERIC_EVIDENCE),
               .notes = "Generic handle ratio; custom FBW detent semantics are not inferred."})},
      {"flap_left_position", fbw_flap_surface("TRAILING EDGE FLAPS LEFT PERCENT")},
      {"flap_right_position", fbw_flap_surface("TRAILING EDGE FLAPS RIGHT PERCENT")},
      {"parking_brake", fbw_generic("BRAKE PARKING POSITION", "parking_brake_set", {.kind = "bool"})},
      {"beacon", fbw_generic("LIGHT BEACON", "beacon_on", light)},
      {"taxi_light", fbw_generic("LIGHT TAXI", "taxi_lights_on", light)},
      {"landing_lights", fbw_generic("LIGHT LANDING", "landing_lights_on", light)},
      {"strobe", fbw_generic("LIGHT STROBE", "strobe_on", light)},
      {"seatbelt_on", fbw_generic("CABIN SEATBELTS ALERT SWITCH", "seatbelt_on", light)},
      {"nose_light_mode",
       fbw_selector({"LIGHTING_LANDING_1"},
                    "Profile alias exists, but current connector transport and real selector transitions are unproven.")},
      {"landing_left_mode",
       fbw_selector({"LIGHTING_LANDING_2"}, "Candidate table 0=ON/1=OFF/2=RETRACT is not connector/runtime proven.")},
      {"landing_right_mode",
       fbw_selector({"LIGHTING_LANDING_3"}, "Candidate table 0=ON/1=OFF/2=RETRACT is not connector/runtime proven.")},
      {"strobe_mode", fbw_selector({"LIGHTING_STROBE_0", "STROBE_0_AUTO"},
                                   "ON/AUTO/OFF technical semantics remain unselected without transport evidence.")},
      {"no_smoking_mode",
       fbw_selector({"XMLVAR_SWITCH_OVHD_INTLT_NOSMOKING_POSITION"},
                    "AUTO must remain a technical unknown; current connector does not transport this alias.")},
      {"ped_no_mobile", fbw_selector({"XMLVAR_SWITCH_OVHD_INTLT_EMEREXIT_POSITION"},
                                     "Emergency-exit/PED equivalence and connector transport are unproven.")},
  };
  // The engine number goes into both names: for engine 2, "engine_2_n1" is fed by "TURB ENG N1:2".
  for (const int index : {1, 2}) {
    const std::string n = std::to_string(index);
    const std::string engine = "engine_" + n;
    // The explicit nullopt says that no sample field backs this sensor; it is needed to reach the
    // options, which come third.
    sources.emplace(engine + "_running", fbw_generic("GENERAL ENG COMBUSTION:" + n, std::nullopt, {.kind = "bool"}));
    sources.emplace(engine + "_starter", fbw_generic("GENERAL ENG STARTER:" + n, std::nullopt, {.kind = "bool"}));
    sources.emplace(engine + "_n1", fbw_generic("TURB ENG N1:" + n));
    sources.emplace(engine + "_n2", fbw_generic("TURB ENG N2:" + n));
    // Pounds per hour, held against the canonical range as it arrives.
    sources.emplace(engine + "_fuel_flow", fbw_generic("ENG FUEL FLOW PPH:" + n));
  }
  return sources;
}

// Makes the profile comparison insensitive to letter case and surrounding blanks; an absent
// profile becomes an empty text.
std::string fbw_effective_profile(const std::optional<std::string>& effective_profile) {
  return effective_profile ? text::casefold(text::strip(*effective_profile)) : std::string();
}

// The member's four keys, set over the profile context in this order.
void fbw_set_identity_keys(Json& detection, const Json& payload, const std::optional<std::int64_t>& generation) {
  // The generation is passed in rather than read from the packet here, so the tracker can write
  // the one stored with its recorded snapshot. Freshness and consistency are worked out from the
  // packet. A hint mismatch shows in profile_consistency, while a source generation mismatch shows
  // in identity_fresh.
  detection["identity_generation"] = to_json_value(generation);
  detection["identity_fresh"] = fbw::identity_is_fresh(payload);
  detection["profile_consistency"] =
      fbw::generation_is_consistent(payload) ? "consistent" : "identity_generation_mismatch";
  detection["coverage_profile"] = std::string(FBW_A32NX_PROFILE);
}

}  // namespace

const std::vector<ProfileSensorDefinition>& fbw_a32nx_sensor_definitions() {
  static const std::vector<ProfileSensorDefinition> definitions =
      build_canonical_definitions(fbw_sources(), "no_verified_fbw_a32nx_connector_source");
  return definitions;
}

const ProfileCoverageConfig& fbw_a32nx_coverage_config() {
  // Built once on first call, which also builds the definitions. The variant rule is handed over
  // as a function that needs the payload alone, so it works without an aircraft detector.
  static const ProfileCoverageConfig config({
      .profile = std::string(FBW_A32NX_PROFILE),
      .adapter_label = "FlyByWire A32NX",
      .coverage_schema = std::string(FBW_A32NX_SENSOR_COVERAGE_SCHEMA),
      .transitions_schema = std::string(FBW_A32NX_SENSOR_TRANSITIONS_SCHEMA),
      .definitions = fbw_a32nx_sensor_definitions(),
      .variant_detector = detect_fbw_a32nx_variant,
      .unknown_variant = std::string(FBW_A32NX_UNKNOWN_VARIANT),
      .real_validation_status = std::string(FBW_A32NX_REAL_VALIDATION_STATUS),
  });
  return config;
}

Json fbw_a32nx_sensor_manifest() { return sensor_manifest(fbw_a32nx_coverage_config()); }

std::string detect_fbw_a32nx_variant(const Json& payload) {
  // Freshness comes first so that texts left from the previous aircraft cannot choose the variant.
  if (!fbw::identity_is_fresh(payload)) return std::string(FBW_A32NX_UNKNOWN_VARIANT);
  const std::string text = fbw::identity_text(payload);
  // This group is tested before the next because a text can hold tokens of both: "FlyByWire
  // A320neo" contains "flybywire" and "a320neo" and must give "a32nx".
  if (fbw::fbw_contains_any(text, fbw::FBW_A32NX_TOKENS)) return "a32nx";
  if (fbw::fbw_contains_any(text, fbw::FBW_A20N_TOKENS)) return "a20n";
  return std::string(FBW_A32NX_UNKNOWN_VARIANT);
}

// Drops a radio height of exactly 0 when the aircraft is known to be airborne, so it reads as
// missing instead of as touchdown height. It works on a copy of the packet, because keys are
// erased and the caller's payload is const. The result must outlive each use of its payload and
// sample pointers.
FbwGuardedPacket fbw_safe_radio_altitude(const Json* payload, const TelemetrySample* sample) {
  FbwGuardedPacket out;
  out.sample = sample;
  if (payload != nullptr && payload->is_object()) out.payload = *payload;

  const auto packet_number = [&out](std::string_view name) -> std::optional<double> {
    const Json* value = fbw::lookup(out.payload, {name});
    return value == nullptr ? std::nullopt : json_readers::finite(*value, json_readers::kNumbersBooleansOrPythonText);
  };
  // The sample's ground state has precedence; the packet is asked only when the sample is absent
  // or does not know.
  std::optional<bool> on_ground = sample != nullptr ? sample->on_ground : std::nullopt;
  if (!on_ground) {
    // Truncation makes any fraction below 1 count as airborne: 0.4 gives false, 1.0 gives true.
    if (const auto state = packet_number("SIM ON GROUND")) on_ground = std::trunc(*state) != 0.0;
  }
  const std::optional<double> radio_height = packet_number("RADIO HEIGHT");
  // Both sides are optionals, so an unknown ground state or an absent height also returns here
  // unchanged. Only a known false together with a height of 0 goes on.
  if (on_ground != false || radio_height != 0.0) return out;

  // Every spelling of the key goes, whichever of them the lookup read.
  std::vector<std::string> doomed;
  // Keys are collected first and erased afterwards, since erasing during the loop would invalidate
  // its iterator.
  for (const auto& [key, value] : out.payload.items()) {
    if (text::casefold(key) == "radio height") doomed.push_back(key);
  }
  for (const std::string& key : doomed) out.payload.erase(key);
  // The sample is changed only if it holds the same zero; a different height in it is left as it
  // is.
  if (sample != nullptr && sample->radio_alt_ft == 0.0) {
    auto replaced = std::make_shared<TelemetrySample>(*sample);
    replaced->radio_alt_ft.reset();
    // The raw pointer is taken before the move; moving the shared pointer does not move the
    // sample, so the address stays valid while replaced_sample owns it.
    out.sample = replaced.get();
    out.replaced_sample = std::move(replaced);
  }
  return out;
}

// Extends the framework's document with the detection and stamps the same generation on each
// sensor row, so that a row read by itself still shows which identity it belongs to.
Json FbwA32nxSensorReadings::to_dict() const {
  Json out = snapshot.to_dict();
  out["aircraft_detection"] = aircraft_detection;
  const Json generation = to_json_value(identity_generation);
  for (auto& [group, rows] : out["groups"].items()) {
    for (Json& row : rows) row["identity_generation"] = generation;
  }
  return out;
}

// Stand-alone route for one packet: guard the radio height, decide whether the context is exact,
// let the framework build the readings, then add the identity keys. A caller's override can only
// narrow: in an exact context unset or true admits the packet and false refuses it, and outside
// one even true is refused.
FbwA32nxSensorReadings build_fbw_a32nx_sensor_readings(const ProfileSensorReadingsArguments& arguments,
                                                       const FbwAircraftDetector& detector) {
  const FbwGuardedPacket guarded = fbw_safe_radio_altitude(arguments.payload, arguments.sample);
  const bool exact = fbw_effective_profile(arguments.effective_profile) == FBW_A32NX_PROFILE &&
                     fbw::fbw_exact_context(guarded.payload, detector);
  // The copy leaves the caller's arguments untouched. Its pointers now refer to guarded, which
  // therefore has to stay alive until the readings are built.
  ProfileSensorReadingsArguments mine = arguments;
  mine.payload = &guarded.payload;
  mine.sample = guarded.sample;
  // Always set, so the framework's own profile rule never decides.
  mine.allowed_override = exact && arguments.allowed_override.value_or(true);
  FbwA32nxSensorReadings out;
  out.snapshot = build_profile_sensor_readings(fbw_a32nx_coverage_config(), mine);
  out.identity_generation = fbw::identity_generation(guarded.payload);
  out.aircraft_detection = out.snapshot.aircraft_detection.to_dict();
  // Has to follow the assignment above, which replaces the whole detection document and would
  // discard these keys.
  fbw_set_identity_keys(out.aircraft_detection, guarded.payload, out.identity_generation);
  return out;
}

// ---- the tracker ----

FbwA32nxSensorCoverageTracker::FbwA32nxSensorCoverageTracker(FbwAircraftDetector detector,
                                                             ProfileCoverageTrackerLimits limits, Clock clock)
    : ProfileSensorCoverageTracker(fbw_a32nx_coverage_config(), limits, std::move(clock)),
      detector_(std::move(detector)) {}

// Runs before the gate and rewrites the arguments it will judge. The decision travels in
// allowed_override alone; the return value is true for refused packets as well. Being const, the
// method leaves the tracker's own state unchanged.
bool FbwA32nxSensorCoverageTracker::adjust_arguments_(CoveragePacketArguments& arguments, PacketScratch& /*scratch*/) const {
  const Json& packet = fbw::fbw_mapping_or_empty(arguments.payload);
  const bool exact = fbw_effective_profile(arguments.effective_profile) == FBW_A32NX_PROFILE &&
                     fbw::fbw_exact_context(packet, detector_);
  // The member decides: a caller's true grants nothing, its false withdraws coverage.
  arguments.allowed_override = exact && arguments.allowed_override != false;
  // Another aircraft's packet is refused by the gate right after this: its generation, a
  // walk over every key of a packet without it, would never be read.
  if (admits_(arguments)) arguments.identity_generation = fbw::identity_generation(packet);
  return true;
}

// Adds this member's view of the identity to a recorded snapshot and reports the same values as
// context. Without an object payload the packet reads as empty, which counts as fresh and
// consistent because there is nothing to contradict.
void FbwA32nxSensorCoverageTracker::annotate_snapshot_(ProfileCoverageRecordedSnapshot& recorded,
                                                       const CoveragePacketArguments& arguments) {
  const Json& packet = fbw::fbw_mapping_or_empty(arguments.payload);
  Json detection = recorded.aircraft_detection_document();
  // Uses the generation kept with the snapshot, so the annotation agrees with the record it
  // describes.
  fbw_set_identity_keys(detection, packet, recorded.identity_generation);

  Json context = Json::object();
  context["configured_profile"] = arguments.configured_profile;
  context["detected_profile"] = to_json_value(arguments.detected_profile);
  // Normalised, unlike the configured and detected profiles, so a difference in letter case or
  // blanks alone does not alter this entry.
  context["effective_profile"] = fbw_effective_profile(arguments.effective_profile);
  context["coverage_profile"] = std::string(FBW_A32NX_PROFILE);
  // These three are copied out of detection, so they must be read before it is moved into the
  // annotations below.
  context["identity_generation"] = detection["identity_generation"];
  context["identity_fresh"] = detection["identity_fresh"];
  context["profile_consistency"] = detection["profile_consistency"];
  context["session_profile_locked"] = to_json_value(arguments.session_profile_locked);

  recorded.annotations["aircraft_detection"] = std::move(detection);
  recorded.annotations["real_validation_status"] = std::string(FBW_A32NX_REAL_VALIDATION_STATUS);
  record_context_transition(context);
}

}  // namespace flyvane_v2::core
