/*
 * Books telemetry packets of one aircraft profile into a bounded history of what was observed.
 * record_packet turns each packet into bounded, finite JSON before it takes the lock, then updates
 * the per-value histories, rebuilds the snapshot and appends a transition record when the packet's
 * signature differs from the last one. summary() and transitions() hand out copies of that state
 * under the same mutex. A packet that fails the profile gate, or a new aircraft identity
 * generation, empties the history. The helpers ahead of the class clean JSON values, pick the
 * identity texts and cut paths down to a file name.
 */
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

using felis_tu154_sensor_coverage::MAX_TRANSITIONS;
using felis_tu154_sensor_coverage::SCHEMA;
using felis_tu154_sensor_coverage::TRANSITIONS_SCHEMA;

// Must stay in case-folded, stripped form: books_profile compares folded input with it, and
// record_packet uses it unchanged as the row key in the trace's profiles.
constexpr std::string_view PROFILE = "felis_tu154";
constexpr std::string_view RV5_SOURCE = "sim/custom/misc/rv5_alt_left";  // the primary radio altimeter
// Only reported beside the observed count. The engine status comes from the sample's own
// completeness flag, not from comparing the two counts.
constexpr std::int64_t EXPECTED_ENGINE_CHANNELS = 3;
constexpr std::size_t MAX_STALE_SOURCES = 64;
constexpr std::size_t MAX_SIGNATURE_DATAREFS = 16;

// Limits of the made-safe form.
constexpr std::size_t SAFE_LIST_ITEMS = 8;
// Entries past this limit are dropped whole, while a key past the next limit is shortened and
// keeps its value.
constexpr std::size_t SAFE_MAPPING_ENTRIES = 32;
constexpr std::size_t SAFE_KEY_CHARS = 80;
constexpr std::size_t SAFE_TEXT_CHARS = 160;
// Nesting past this is cut to null instead of recursing without bound.
constexpr int SAFE_MAX_DEPTH = 64;

// The key is the name written to the output and need not match the field's own name:
// radio_altitude_ft reads radio_alt_ft.
struct ObservedValue {
  std::string_view key;
  TelemetryField field;
};

// The observed values in booking and output order.
constexpr std::array<ObservedValue, 25> OBSERVED_VALUES{{
    {"engine_running", TelemetryField::engine_running},
    {"engine_n1_pct", TelemetryField::engine_n1_pct},
    {"engine_n2_pct", TelemetryField::engine_n2_pct},
    {"engine_egt_c", TelemetryField::engine_egt_c},
    {"engine_fuel_flow", TelemetryField::engine_fuel_flow},
    {"engine_coverage_complete", TelemetryField::engine_coverage_complete},
    {"reverser_deploy_ratio", TelemetryField::reverser_deploy_ratio},
    {"flap_detent_deg", TelemetryField::flap_detent_deg},
    {"flap_inner_deg", TelemetryField::flap_inner_deg},
    {"flap_middle_deg", TelemetryField::flap_middle_deg},
    {"slat_ratio", TelemetryField::slat_ratio},
    {"spoiler_inner_deg", TelemetryField::spoiler_inner_deg},
    {"spoiler_middle_deg", TelemetryField::spoiler_middle_deg},
    {"radio_altitude_ft", TelemetryField::radio_alt_ft},
    {"radio_altitude_status", TelemetryField::radio_altitude_status},
    {"nav_lights", TelemetryField::nav_lights_on},
    {"beacon", TelemetryField::beacon_on},
    {"seatbelt", TelemetryField::seatbelt_on},
    {"no_smoking", TelemetryField::no_smoking_on},
    {"absu_stabilization", TelemetryField::absu_stabilization_active},
    {"loc_mode", TelemetryField::localizer_mode_active},
    {"gs_mode", TelemetryField::glideslope_mode_active},
    {"transponder_powered", TelemetryField::transponder_powered},
    {"gross_weight_kg", TelemetryField::gross_weight_kg},
    {"fuel_total_kg", TelemetryField::total_fuel_kg},
}};

// In order of preference: the first key whose value still has text after stripping decides the
// basename.
constexpr std::array<std::string_view, 4> BASENAME_KEYS{"aircraft_path_basename", "acf_basename", "aircraft_package",
                                                        "package_name"};

// Values passed through unchanged still never carry NaN or an infinity into a document.
Json scrubbed(const Json& value) {
  // 1.5 stays 1.5 without rounding, while NaN and both infinities become null, since JSON has no
  // form for them.
  if (value.is_number_float()) return std::isfinite(value.get<double>()) ? value : Json(nullptr);
  if (value.is_array()) {
    Json out = Json::array();
    // Every item and key is kept, so non-finite floats are the only difference from the input;
    // safe_value is the variant that also rounds and cuts.
    for (const Json& item : value) out.push_back(scrubbed(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) out[key] = scrubbed(item);
    return out;
  }
  return value;
}

// An absent member becomes null, so the identity block has the same keys whatever the trace and
// payload contain.
Json scrubbed_member(const Json* value) { return value == nullptr ? Json(nullptr) : scrubbed(*value); }

// Builds a reduced copy by recursion. Depth counts containers above the value and starts at 0 for
// the outermost one, so callers leave it at its default.
Json safe_value(const Json& value, int depth = 0) {
  // Depth 64 is still converted and depth 65 gives null.
  if (depth > SAFE_MAX_DEPTH) return nullptr;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::string:
      return value;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) return nullptr;
      // Rounding also steadies change detection: 12.34561 and 12.34564 both become 12.3456, so
      // moving between them counts as no value change and writes no transition.
      return pyfloat::round_to(number, 4);
    }
    case Json::value_t::array: {
      Json out = Json::array();
      std::size_t taken = 0;
      for (const Json& item : value) {
        // The test sees the count before this item is added, so items one to eight are copied and
        // the ninth ends the loop.
        if (taken++ == SAFE_LIST_ITEMS) break;
        out.push_back(safe_value(item, depth + 1));
      }
      return out;
    }
    case Json::value_t::object: {
      // Two keys that shorten alike: the later value wins in the earlier one's place.
      Json out = Json::object();
      std::size_t taken = 0;
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        // Counts entries read rather than keys written, so two keys that shorten to the same text
        // still use up two places.
        if (taken++ == SAFE_MAPPING_ENTRIES) break;
        out[text::truncate_code_points(key, SAFE_KEY_CHARS)] = safe_value(item, depth + 1);
      }
      return out;
    }
    default:
      // Kinds without a case above are turned into text, and that text is cut to 160 code points.
      return text::truncate_code_points(pyfloat::py_str(value), SAFE_TEXT_CHARS);
  }
}

// The last component of a Windows or POSIX path ("" when it has none); a drive ("C:",
// "//server/share") and trailing separators are no components.
std::string last_path_component(std::string path) {
  // One separator is enough for the rest of the function. A backslash inside a POSIX name
  // therefore splits it too.
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string_view rest(path);
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // "C:\Aircraft\tu.acf" leaves "/Aircraft/tu.acf" here and ends as "tu.acf"; "C:" alone leaves
  // nothing and gives "".
  if (rest.size() >= 2 && rest[1] == ':' && is_letter(rest[0])) {
    rest.remove_prefix(2);
  } else if (rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/') {
    // For "//server/share/a.acf" the server ends at index 8 and the share at 14, leaving "/a.acf".
    // With nothing after the share the rest is empty. A server without a share is not taken as a
    // drive, so "//server" gives "server".
    const std::size_t server_end = rest.find('/', 2);
    if (server_end != std::string_view::npos && server_end + 1 < rest.size() && rest[server_end + 1] != '/') {
      const std::size_t share_end = rest.find('/', server_end + 1);
      rest = share_end == std::string_view::npos ? std::string_view() : rest.substr(share_end);
    }
  }
  std::string_view last;
  std::size_t start = 0;
  // The bound includes size() so an empty rest or a trailing separator gets one last pass with an
  // empty part, which is ignored. start then becomes size() + 1 and the loop ends.
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(start, end - start);
    // Empty and "." parts do not replace the last real one, so "a/b/./" gives "b".
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  return std::string(last);
}

// Reduces the path to its last component so that directories stay out of the output. Unset means
// no key held usable text; an empty string means the chosen text was a path without a component.
std::optional<std::string> safe_basename(const Json& payload) {
  for (const std::string_view key : BASENAME_KEYS) {
    const Json* value = find_entry(payload, key);
    if (value == nullptr || !pyjson::truthy(*value)) continue;
    std::string text = value->is_string() ? value->get<std::string>() : pyfloat::py_str(*value);
    // Done before stripping, so a NUL at either end goes with the whitespace and one in the middle
    // remains as a space.
    std::replace(text.begin(), text.end(), '\0', ' ');
    text = text::strip(text);
    // Blank text does not end the search; the next key gets its turn.
    if (text.empty()) continue;
    return text::truncate_code_points(last_path_component(std::move(text)), SAFE_TEXT_CHARS);
  }
  return std::nullopt;
}

// The tracker's generation rule: integers as they are, floats truncated toward zero,
// booleans as 0 or 1, integer text; anything else (NaN, out of range) is no generation.
std::optional<std::int64_t> generation_of(const Json* value) {
  return json_readers::integer(value, json_readers::kTruncatedOrIntegerText);
}

std::optional<std::int64_t> payload_generation(const Json& payload) {
  const Json* identity = find_entry(payload, "_aircraft_identity");
  // A nested identity object decides alone: if its generation is missing or unusable the result is
  // unset, and the flat key is not tried.
  if (identity != nullptr && identity->is_object()) return generation_of(find_entry(*identity, "identity_generation"));
  return generation_of(find_entry(payload, "aircraft_identity_generation"));
}

std::string utc_text(const std::optional<double>& observed_epoch, const iso_time::WallClock& wall_clock) {
  // A non-finite epoch cannot name a time; the wall clock stands in.
  if (observed_epoch && std::isfinite(*observed_epoch)) {
    return iso_time::iso_z(iso_time::from_unix_seconds(*observed_epoch));
  }
  // The wall clock is optional; without one the current UTC time is read directly.
  return iso_time::iso_z(wall_clock ? wall_clock() : iso_time::now_utc());
}

// Gathers how the aircraft was recognised from three places: texts from the trace, matched probes
// from the profile's row, and basename and generations from the payload.
Json identity_block(const Json& trace, const Json& tu154_row, const Json& payload) {
  const Json* trace_identity = find_entry(trace, "identity");
  const auto identity_text = [trace_identity](std::string_view key) {
    return trace_identity == nullptr ? Json(nullptr) : scrubbed_member(find_entry(*trace_identity, key));
  };
  Json signature_datarefs = Json::array();
  if (const Json* probes = find_entry(tu154_row, "matched_probes"); probes != nullptr && probes->is_array()) {
    for (const Json& probe : *probes) {
      // Tests the output size, so probes without a usable key are skipped without using up any of
      // the 16 places.
      if (signature_datarefs.size() == MAX_SIGNATURE_DATAREFS) break;
      const Json* key = find_entry(probe, "payload_key");
      if (key != nullptr && key->is_string() && !key->get_ref<const std::string&>().empty()) {
        signature_datarefs.push_back(*key);
      }
    }
  }
  Json signature_groups = Json::array();
  if (const Json* groups = find_entry(tu154_row, "signature_groups"); groups != nullptr && groups->is_array()) {
    // Anything other than an array leaves the empty list, so readers can rely on the type.
    signature_groups = scrubbed(*groups);
  }
  const std::optional<std::string> basename = safe_basename(payload);

  Json identity = Json::object();
  identity["icao"] = identity_text("icao");
  identity["author"] = identity_text("author");
  identity["description"] = identity_text("description");
  identity["safe_acf_basename"] = to_json_value(basename);
  identity["selected_profile"] = scrubbed_member(find_entry(trace, "selected_profile"));
  identity["detection_reason"] = scrubbed_member(find_entry(trace, "reason"));
  identity["signature_datarefs_present"] = std::move(signature_datarefs);
  identity["signature_groups"] = std::move(signature_groups);
  // Shown as the payload holds it under the flat key. The generation that resets the history comes
  // from payload_generation, which prefers the nested identity object.
  identity["identity_generation"] = scrubbed_member(find_entry(payload, "aircraft_identity_generation"));
  identity["profile_generation"] = scrubbed_member(find_entry(payload, "profile_generation"));
  return identity;
}

Json string_list(const std::vector<std::string_view>& items) {
  Json out = Json::array();
  // The views point into payload keys or static text; copying them lets the list outlive the
  // payload.
  for (const std::string_view item : items) out.push_back(std::string(item));
  return out;
}

}  // namespace

FelisTu154SensorCoverageTracker::FelisTu154SensorCoverageTracker(DetectionTrace detection_trace,
                                                                 iso_time::WallClock wall_clock)
    : detection_trace_(std::move(detection_trace)), wall_clock_(std::move(wall_clock)) {
  clear_locked_();  // no other thread can see the object yet
}

// Dropping the signature makes the next booked packet write a transition even if its values match
// the last one. Dropping the generation lets the next one be adopted without counting as a change.
// The maps are set to empty objects rather than null, so summary() gives {} before the first
// packet.
void FelisTu154SensorCoverageTracker::clear_locked_() {
  snapshot_ = Json::object();
  transitions_.clear();
  last_signature_.reset();
  first_observed_ = Json::object();
  latest_observed_ = Json::object();
  value_changes_ = Json::object();
  last_values_ = Json::object();
  identity_generation_.reset();
}

// Takes the mutex itself, and std::mutex is not recursive, so code already inside a locked section
// has to call clear_locked_ instead.
void FelisTu154SensorCoverageTracker::clear() {
  const std::lock_guard lock(mutex_);
  clear_locked_();
}

Json FelisTu154SensorCoverageTracker::summary() const {
  const std::lock_guard lock(mutex_);
  return snapshot_;
}

Json FelisTu154SensorCoverageTracker::transitions(std::size_t newest) const {
  const std::lock_guard lock(mutex_);
  Json out = Json::array();
  // With 512 records held and 128 asked for, 384 are skipped. The size test comes first because
  // the unsigned subtraction would wrap when more are asked for than are held.
  const std::size_t skip = transitions_.size() > newest ? transitions_.size() - newest : 0;
  for (std::size_t i = skip; i < transitions_.size(); ++i) out.push_back(transitions_[i]);
  return out;
}

bool FelisTu154SensorCoverageTracker::books_profile(const std::optional<std::string>& effective_profile) {
  // " FELIS_TU154 " matches; an unset profile does not.
  return effective_profile && text::casefold(text::strip(*effective_profile)) == PROFILE;
}

// Works in two stages: everything derived from the inputs alone is computed first, then one locked
// section merges it into the history. Keeping the slow work in the first stage keeps readers from
// waiting on it.
Json FelisTu154SensorCoverageTracker::record_packet(const FelisTu154CoverageInputs& inputs) {
  const Json& payload = inputs.payload != nullptr ? *inputs.payload : json_empty_object();

  // Tested before any other work, so other profiles never run the detection trace. clear() locks
  // on its own, which is fine here because the lock below is not yet held.
  if (!books_profile(inputs.effective_profile) || inputs.sample == nullptr) {
    clear();
    return Json::object();
  }
  const TelemetrySample& sample = *inputs.sample;
  const std::optional<std::int64_t> generation = payload_generation(payload);

  // Everything that needs no tracker state is prepared before the lock.
  const std::string observed = utc_text(inputs.observed_epoch, wall_clock_);

  const Json* freshness = find_entry(payload, "_field_freshness");
  std::vector<std::string_view> stale;
  if (freshness != nullptr && freshness->is_object()) {
    for (const auto& [key, entry] : freshness->get_ref<const Json::object_t&>()) {
      const Json* fresh = find_entry(entry, "fresh");
      // Only an explicit boolean false marks a source as stale; a missing or non-boolean entry
      // does not.
      if (fresh != nullptr && fresh->is_boolean() && !fresh->get<bool>()) stale.push_back(key);
    }
  }
  std::sort(stale.begin(), stale.end());  // byte order of UTF-8 is code-point order
  // Cut after sorting, so which 64 names remain does not depend on payload order. Otherwise a mere
  // reordering could change the signature.
  if (stale.size() > MAX_STALE_SOURCES) stale.resize(MAX_STALE_SOURCES);

  // The callback is foreign code: run without the mutex, it may read this tracker without
  // deadlocking, and a result that is not an object is replaced by an empty one.
  Json trace = detection_trace_ ? detection_trace_(payload) : Json::object();
  if (!trace.is_object()) trace = Json::object();
  const Json* profiles = find_entry(trace, "profiles");
  const Json* tu154_row = profiles != nullptr ? find_entry(*profiles, PROFILE) : nullptr;
  Json identity = identity_block(trace, tu154_row != nullptr ? *tu154_row : json_empty_object(), payload);

  // Kept beside the made-safe values because those turn NaN into null. The raw form still tells an
  // unset value, which is not booked, from a non-finite one, which is booked as observed and
  // listed as malformed.
  std::array<Json, OBSERVED_VALUES.size()> raw_values;
  Json values = Json::object();
  std::vector<std::string_view> malformed;
  for (std::size_t i = 0; i < OBSERVED_VALUES.size(); ++i) {
    raw_values[i] = sample.field_json(OBSERVED_VALUES[i].field);
    if (raw_values[i].is_number_float() && !std::isfinite(raw_values[i].get<double>())) {
      malformed.push_back(OBSERVED_VALUES[i].key);
    }
    values[std::string(OBSERVED_VALUES[i].key)] = safe_value(raw_values[i]);
  }
  std::sort(malformed.begin(), malformed.end());

  // An unset source is not a fallback; a source has to be named and differ from the primary.
  const bool fallback = sample.radio_altitude_source && *sample.radio_altitude_source != RV5_SOURCE;
  std::int64_t observed_engines = 0;
  if (sample.engine_running) {
    // Counts engines whose state is known, running or not: true, false, unset gives 2.
    for (const auto& state : *sample.engine_running) observed_engines += state.has_value() ? 1 : 0;
  }
  const Json coverage_complete = to_json_value(sample.engine_coverage_complete);

  Json application = Json::object();
  if (inputs.profile_application != nullptr && inputs.profile_application->is_object()) {
    application = safe_value(*inputs.profile_application);
  }
  Json capabilities = Json::object();
  Json unsupported = Json::array();
  if (const auto* typed = sample.aircraft_capabilities.get<FelisTu154Capabilities>()) {
    capabilities = safe_value(typed->to_json());
    // Walks the full record list, not the cut copy, so an unsupported system beyond the 32-entry
    // limit is still named.
    for (const auto& [name, record] : typed->systems) {
      const auto* status = std::get_if<EvidenceStatus>(&record.status);
      // A status held as plain text is no vocabulary word and is not listed.
      if (status != nullptr && *status == EvidenceStatus::unsupported) unsupported.push_back(name);
    }
  } else if (const Json* mapping = sample.aircraft_capabilities.json(); mapping != nullptr && mapping->is_object()) {
    // Capabilities a caller wrote as a mapping.
    capabilities = safe_value(*mapping);
    // Reads the caller's mapping rather than the cut copy, for the same reason as in the typed
    // branch.
    for (const auto& [name, record] : mapping->get_ref<const Json::object_t&>()) {
      const Json* status = find_entry(record, "status");
      if (status != nullptr && status->is_string() &&
          EvidenceStatus::unsupported == status->get_ref<const std::string&>()) {
        unsupported.push_back(name);
      }
    }
  }

  // Defines what counts as a material change. Time, identity, capabilities and the profile
  // application are left out, so a change in those alone updates the snapshot but writes no
  // transition.
  Json material = Json::object();
  material["profile"] = *inputs.effective_profile;
  // A copy, because the history loop and the snapshot still need the original.
  material["values"] = values;
  material["stale"] = string_list(stale);
  material["malformed"] = string_list(malformed);
  material["fallback"] = fallback;
  material["coverage_complete"] = coverage_complete;
  // The canonical text stands for the record; only equality with the last one matters.
  pyjson::DumpsOptions canonical;
  // Sorted keys keep the order in which members were inserted out of the comparison.
  canonical.sort_keys = true;
  std::string signature = pyjson::dumps(material, canonical);

  Json engine_model = Json::object();
  engine_model["expected_count"] = EXPECTED_ENGINE_CHANNELS;
  engine_model["observed_count"] = observed_engines;
  engine_model["coverage_complete"] = coverage_complete;
  // Supported needs a flag that is set and true; false and unset both read as degraded.
  engine_model["status"] =
      to_string(sample.engine_coverage_complete == true ? EvidenceStatus::supported : EvidenceStatus::degraded);

  Json sources = Json::object();
  sources["radio_altitude"] = to_json_value(sample.radio_altitude_source);
  sources["reversers"] = to_json_value(sample.reverser_source);
  sources["flaps"] = to_json_value(sample.flap_source);
  Json fallback_activation = Json::object();
  fallback_activation["radio_altitude"] = fallback;

  // Held until the return, so a reader sees the state before this packet or after it, never half
  // of each.
  const std::lock_guard lock(mutex_);
  // A new aircraft identity opens a fresh history before this packet is booked.
  if (generation) {
    // Generations 4, none, 4 keep one history, since a packet without a generation leaves the held
    // one alone. 4 followed by 5 clears it, and the first generation seen is adopted without
    // clearing.
    if (identity_generation_ && *identity_generation_ != *generation) clear_locked_();
    identity_generation_ = generation;
  }

  for (std::size_t i = 0; i < OBSERVED_VALUES.size(); ++i) {
    if (raw_values[i].is_null()) continue;  // an unset value touches nothing
    const std::string key(OBSERVED_VALUES[i].key);
    // The first time is written once and then kept until a clear, while the latest time moves with
    // each packet that has the value.
    if (!first_observed_.contains(key)) first_observed_[key] = observed;
    latest_observed_[key] = observed;
    const Json& form = values[key];
    // A first observation has no previous form and is not a change. The sequence 10, 10, 12.5, 10
    // counts 2, and an unset packet in between adds nothing. A key appears in the counts only
    // after its first change.
    if (const Json* previous = find_entry(last_values_, key); previous != nullptr && *previous != form) {
      const Json* count = find_entry(value_changes_, key);
      value_changes_[key] = (count != nullptr ? count->get<std::int64_t>() : 0) + 1;
    }
    last_values_[key] = form;
  }

  Json tracker = Json::object();
  // These three are copied, not moved, because the tracker goes on updating its own maps with
  // later packets.
  tracker["first_observation"] = first_observed_;
  tracker["latest_observation"] = latest_observed_;
  tracker["value_changes"] = value_changes_;
  tracker["dataref_source_selected"] = std::move(sources);
  tracker["fallback_activation"] = std::move(fallback_activation);
  // Read from material here because material is moved into the transition record further down.
  tracker["stale_sources"] = material["stale"];
  tracker["malformed_fields"] = material["malformed"];
  tracker["expected_engine_channels"] = EXPECTED_ENGINE_CHANNELS;
  tracker["observed_engine_channels"] = observed_engines;
  tracker["coverage_complete"] = coverage_complete;

  Json snapshot = Json::object();
  snapshot["schema"] = std::string(SCHEMA);
  snapshot["generated_at_utc"] = observed;
  snapshot["profile"] = std::string(PROFILE);
  snapshot["configured_profile"] = inputs.configured_profile;
  snapshot["detected_profile"] = to_json_value(inputs.detected_profile);
  snapshot["effective_profile"] = *inputs.effective_profile;
  snapshot["session_profile_locked"] = to_json_value(inputs.session_profile_locked);
  snapshot["profile_application"] = std::move(application);
  snapshot["identity"] = std::move(identity);
  snapshot["engine_model"] = std::move(engine_model);
  snapshot["capabilities"] = std::move(capabilities);
  // Safe to move now: the history loop is finished and material holds its own copy.
  snapshot["values"] = std::move(values);
  snapshot["coverage_tracker"] = std::move(tracker);
  snapshot["unsupported"] = std::move(unsupported);

  // After a clear the last signature is unset, which differs from any text, so the first packet is
  // recorded.
  if (signature != last_signature_) {
    Json record = Json::object();
    record["schema"] = std::string(TRANSITIONS_SCHEMA);
    record["observed_at_utc"] = observed;
    record["profile"] = std::string(PROFILE);
    record["material"] = std::move(material);
    transitions_.push_back(std::move(record));
    while (transitions_.size() > MAX_TRANSITIONS) transitions_.pop_front();
    last_signature_ = std::move(signature);
  }
  // The number of records held, so it stops rising at MAX_TRANSITIONS and is no lifetime total.
  snapshot["transition_count"] = transitions_.size();
  // Stored as a copy, so a caller that edits the returned snapshot does not alter the tracker's.
  snapshot_ = snapshot;
  return snapshot;
}

Json FelisTu154Capability::to_json() const {
  // The macro's body returns the object, so it runs in a lambda called on the spot; that leaves
  // room to append the optional members after it.
  Json out = [this] { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_TU154_CAPABILITY_MEMBERS); }();
  if (expected_count) out["expected_count"] = *expected_count;
  if (observed_count) out["observed_count"] = *observed_count;
  if (capability) out["capability"] = to_json_value(*capability);
  if (detents_deg) out["detents_deg"] = to_json_value(*detents_deg);
  return out;
}

// A linear search that returns the first match, or null. The pointer refers into systems and is
// invalid once that vector reallocates or is destroyed.
const FelisTu154Capability* FelisTu154Capabilities::find(std::string_view system) const noexcept {
  for (const auto& [name, record] : systems) {
    if (name == system) return &record;
  }
  return nullptr;
}

Json FelisTu154Capabilities::to_json() const {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  // One place more than the systems, for the profile entry written ahead of them.
  members.reserve(systems.size() + 1);
  members.append_new("profile", Json(profile));
  for (const auto& [name, record] : systems) members.append_new(name, record.to_json());
  return out;
}

}  // namespace flyvane_v2::core
