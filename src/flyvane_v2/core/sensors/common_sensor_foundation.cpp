/*
 * Turns one raw simulator payload into canonical sensor values on a TelemetrySample and records,
 * beside them, a contract for each sensor saying which source was used, how fresh it was and why a
 * value was accepted or refused. Observed sensors walk fixed source tables, decode what they find
 * and record a contract; derived sensors are computed from those readings and point at the
 * contracts already recorded, so a dependency has to be recorded before the sensor that names it.
 * During a resolution the contracts come from a pooled block shared by the resolver's steps, and
 * the finished list is handed to the sample at the end. The same evidence can be looked up,
 * extended and serialised, also when it arrived as plain JSON. A coverage report lists it by name
 * and demotes supported rows for profiles outside the declared lists.
 */
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "flyvane_v2/core/sensors/evidence_frame_detail.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"

namespace flyvane_v2::core {

namespace {

using Sources = std::span<const std::string_view>;

// The first three words are written as a contract's source_kind. The engine count dataref and the
// fallback word are instead returned as the source of a GenericXPlaneEngineCount.
constexpr std::string_view SIMCONNECT_SIMVAR = "simconnect_simvar";
constexpr std::string_view XPLANE_GENERIC_DATAREF = "xplane_generic_dataref";
constexpr std::string_view DERIVED_GENERIC_EVIDENCE = "derived_generic_evidence";
constexpr std::string_view XPLANE_ENGINE_COUNT_DATAREF = "sim/aircraft/engine/acf_num_engines";
constexpr std::string_view PROFILE_CONFIGURED_FALLBACK = "profile_configured_fallback";

// Ratio thresholds, applied to decoded 0..1 ratios.
constexpr double TRANSIT_LOWER = 0.01;
// Both transit limits are exclusive in in_transit, so 0.01 and 0.99 themselves count as settled.
// The same limits decide whether settled legs match the gear handle.
constexpr double TRANSIT_UPPER = 0.99;
// Compared strictly with the highest minus the lowest leg ratio: legs at 1.0, 1.0 and 0.85 spread
// by 0.15 and count as asymmetric.
constexpr double GEAR_SPREAD_LIMIT = 0.1;
// Inclusive: a ratio of exactly 0.99 already counts as deployed when no state source gave an
// answer.
constexpr double REVERSER_DEPLOYED_RATIO = 0.99;

// Pairs a selector number with its canonical mode word. The word must have static storage, because
// normalize_autobrake hands it on as kept text without copying it.
struct AutobrakeMode {
  std::int64_t value;
  std::string_view mode;
};
// No numeric MSFS selector value has a canonical mode: only text values count there.
constexpr std::span<const AutobrakeMode> MSFS_AUTOBRAKE_MODES{};
// Selector numbers outside 0 to 4 have no mode, so they end as a present but invalid source rather
// than as "off".
constexpr std::array<AutobrakeMode, 5> XPLANE_AUTOBRAKE_MODES{
    {{0, "off"}, {1, "rto"}, {2, "low"}, {3, "medium"}, {4, "max"}}};
// Spellings on the left must be lower case, since the input is lower-cased before it is compared;
// an entry with a capital letter could not match. Several spellings may share one mode, as "med"
// and "medium" do.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> TEXT_AUTOBRAKE_MODES{{
    {"off", "off"},
    {"none", "off"},
    {"rto", "rto"},
    {"low", "low"},
    {"med", "medium"},
    {"medium", "medium"},
    {"max", "max"},
    {"maximum", "max"},
}};

// Compared with the normalised profile key, so entries here must be trimmed and lower case. A
// profile in neither engine table is configured with two engines.
constexpr std::array<std::string_view, 2> XPLANE_FOUR_ENGINE_PROFILES{"felis742", "felis_b742"};
constexpr std::array<std::string_view, 1> XPLANE_THREE_ENGINE_PROFILES{"felis_tu154"};

// Profiles for which the generic sources are declared applicable at runtime.
constexpr std::array<std::string_view, 11> MSFS_COMMON_SENSOR_PROFILES{
    "atr76",          "default", "fbw",  "fbw_a32nx", "fenix",  "fslabs_a321",
    "inibuilds_a359", "md82",    "md83", "pmdg737",   "pmdg777"};
// A profile missing from these lists is still resolved in full. The lists matter in the coverage
// report, which demotes supported rows of an undeclared profile, and in registered_profile_text,
// which uses their static names.
constexpr std::array<std::string_view, 10> XPLANE_COMMON_SENSOR_PROFILES{
    "c750",  "default", "felis742",    "felis_b742",   "felis_tu154",
    "ff777", "toliss",  "toliss_a339", "xcrafts_e170", "zibo"};

// The match is exact and case-sensitive, so callers pass a key that went through
// normalized_profile_key.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view key) {
  return std::find(set.begin(), set.end(), key) != set.end();
}

// A registered profile's name as the static text of the family tables, so each contract
// holds it without a copy; any other name as a text of its own.
ContractText registered_profile_text(std::string_view key) {
  // Both families are searched whatever the simulator, because this choice concerns only where the
  // text is stored, not whether the profile applies.
  for (const Sources family : {Sources(MSFS_COMMON_SENSOR_PROFILES), Sources(XPLANE_COMMON_SENSOR_PROFILES)}) {
    for (const std::string_view name : family) {
      // Keeps the table's own text and not `key`, whose storage may be gone before the contracts
      // are.
      if (name == key) return ContractText::kept(name);
    }
  }
  return ContractText(key);
}

// Expects a lower-case name: "MSFS" in capitals would get the empty family, and with it no
// applicable profile. Any other simulator gets the empty family too.
Sources common_sensor_profile_family(std::string_view sim_lowered) {
  if (sim_lowered == "msfs") return MSFS_COMMON_SENSOR_PROFILES;
  if (sim_lowered == "xplane") return XPLANE_COMMON_SENSOR_PROFILES;
  return {};
}

// ---------------------------------------------------------------------------------------
// Value readers. These are the foundation's own rules (a JSON boolean reads as 1 or 0,
// decimal text is a number); other modules read values by other rules on purpose.

std::optional<double> finite(const Json& value) {
  return json_readers::finite(value, json_readers::kNumbersBooleansOrDecimalText);
}

std::optional<bool> boolean(const Json& value) { return json_readers::boolean_finite_nonzero_or_word(value); }

// 0.0..1.0 inclusive after the percent scaling, never clamped.
std::optional<double> ratio(const Json& value, bool percent) {
  // With percent set, 50 becomes 0.5, while 120 becomes 1.2 and yields nothing instead of being
  // cut to 1.0.
  auto number = finite(value);
  if (number && percent) *number /= 100.0;
  return json_readers::within_unit(number);
}

// The two scalings exist as functions of one argument because decode_into takes its reader as a
// template argument and calls it with the JSON value alone.
std::optional<double> plain_ratio(const Json& value) { return ratio(value, false); }
std::optional<double> percent_ratio(const Json& value) { return ratio(value, true); }

// The truth reading of a freshness entry's "fresh". Unreadable values (NaN, infinities,
// containers, null) are not fresh: a malformed entry must never vouch for a value.
bool fresh_flag(const Json* value) {
  // An entry that has no "fresh" member arrives here as a null pointer and does not count as
  // fresh.
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) {
    const double number = value->get<double>();
    // NaN compares unequal to 0.0, so without the finite test it would pass as fresh.
    return std::isfinite(number) && number != 0.0;
  }
  // Text is judged by being non-empty, not by its meaning.
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  return false;
}

// The entry recorded under `name` by the resolution under way. Its names are distinct, and
// a derived sensor's dependencies were mostly recorded just before it, so the search runs
// from the newest entry back.
const CommonSensorEntry* newest_entry_named(const CommonSensorEvidence& evidence, std::string_view name) noexcept {
  for (auto it = evidence.entries.rbegin(); it != evidence.entries.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  // A dependency that was not recorded gives null, and derived_ then writes its name with an empty
  // contract pointer.
  return nullptr;
}

// A value reader as the resolver calls it: the decoded value is made where the candidate
// keeps it.
template <auto Reader>
void decode_into(const Json& value, std::optional<DecodedSourceValue>& out) {
  // Leaves `out` untouched when the reader gives nothing, so the caller has to empty it first;
  // resolve_observed_ does, because a reused candidate may still hold an earlier sample's value.
  if (auto decoded = Reader(value)) out.emplace(std::move(*decoded));
}

// The pointer leads into `object` and is good only while that object lives and is not changed.
const Json* member(const Json::object_t& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

// fresh_flag of an entry's "fresh"; a record's is its flag.
bool freshness_entry_fresh(const FreshnessEntryRef& entry) {
  if (const Json* json = entry.json()) return fresh_flag(member(json->get_ref<const Json::object_t&>(), "fresh"));
  return entry.record().fresh;
}

// Null for a null pointer and for JSON of any other type, so one test by the caller covers both.
const Json::object_t* as_object(const Json* value) {
  return value == nullptr ? nullptr : value->get_ptr<const Json::object_t*>();
}

// str(x).strip().lower(), "default" when that leaves nothing; `buffer` holds it when it is no
// view of `profile`.
std::string_view normalized_profile_key(std::string_view profile, std::string& buffer) {
  // The view may point into `profile` or into `buffer`, so both must outlive the result.
  const std::string_view key = text::lower_trimmed_view(profile, buffer);
  return key.empty() ? std::string_view("default") : key;
}

// Owning form for the resolver's profile_ member, which outlives the argument it was built from.
std::string normalized_profile_key(std::string_view profile) {
  std::string buffer;
  return std::string(normalized_profile_key(profile, buffer));
}

// The mode as the tables' static word.
std::optional<ContractText> normalize_autobrake(const Json& value, std::span<const AutobrakeMode> mapping) {
  // Text has to be settled before finite is called, because finite reads decimal text as a number
  // and would let "2" reach the numeric table.
  if (value.is_string()) {
    // Text is never read as a number: "2" has no mode.
    const std::string word = text::ascii_lower(text::strip(value.get_ref<const std::string&>()));
    for (const auto& [text_mode, mode] : TEXT_AUTOBRAKE_MODES) {
      if (word == text_mode) return ContractText::kept(mode);
    }
    return std::nullopt;
  }
  const auto number = finite(value);
  // Fractions are refused, not rounded: 1.0 can match the entry for 1, while 1.5 has no mode.
  if (!number || std::trunc(*number) != *number) return std::nullopt;
  for (const auto& entry : mapping) {
    if (static_cast<double>(entry.value) == *number) return ContractText::kept(entry.mode);
  }
  return std::nullopt;
}

// The numeric table is empty here, so a number yields no mode; words such as "MED" still resolve,
// to "medium".
std::optional<ContractText> msfs_autobrake(const Json& value) {
  return normalize_autobrake(value, MSFS_AUTOBRAKE_MODES);
}
std::optional<ContractText> xplane_autobrake(const Json& value) {
  return normalize_autobrake(value, XPLANE_AUTOBRAKE_MODES);
}

// The sample gets a string of its own, while the contract's candidate goes on holding the table's
// static word.
std::optional<std::string> mode_text(const std::optional<ContractText>& mode) {
  if (!mode) return std::nullopt;
  return std::string(mode->view());
}

// X-Plane flight director servo mode: 0 off, 1 on, 2 on and driving the servos.
std::optional<std::int64_t> flight_director_mode(const Json& value) {
  // The number must equal 0, 1 or 2 exactly; 1.5 or 3 is unreadable, unlike the autopilot state
  // word, which is truncated.
  const auto number = finite(value);
  if (!number) return std::nullopt;
  if (*number == 0.0) return 0;
  if (*number == 1.0) return 1;
  if (*number == 2.0) return 2;
  return std::nullopt;
}

// X-Plane autopilot state word: the integer part. A reading beyond the 64-bit range is no
// plausible state word and stays unreadable.
std::optional<std::int64_t> autopilot_state(const Json& value) {
  return json_readers::integer(value, json_readers::kTruncatedDoubleOrDecimalText);
}

// An unknown ratio stays unknown instead of becoming "not in transit". For known ones 0.5 gives
// true, and 0.0 or 1.0 gives false.
std::optional<bool> in_transit(const std::optional<double>& ratio_value) {
  if (!ratio_value) return std::nullopt;
  return *ratio_value > TRANSIT_LOWER && *ratio_value < TRANSIT_UPPER;
}

// True when either is true; false only when both are proven false.
std::optional<bool> either_true(const std::optional<bool>& a, const std::optional<bool>& b) {
  if (a == true || b == true) return true;
  if (a == false && b == false) return false;
  // False beside unknown stays unknown, because the unread side could still be true.
  return std::nullopt;
}

// Appends a member to an object being built from fixed, distinct keys: no duplicate scan.
void put(Json::object_t& object, std::string_view key, Json&& value) { object.append_new(key, std::move(value)); }

// ---------------------------------------------------------------------------------------
// Source tables. Every name is a literal, so nothing is built per sample.

constexpr std::array<std::string_view, 1> MSFS_GEAR_NOSE{"GEAR CENTER POSITION"};
constexpr std::array<std::string_view, 1> MSFS_GEAR_LEFT{"GEAR LEFT POSITION"};
constexpr std::array<std::string_view, 1> MSFS_GEAR_RIGHT{"GEAR RIGHT POSITION"};
constexpr std::array<std::string_view, 1> MSFS_WOW_NOSE{"GEAR IS ON GROUND:0"};
constexpr std::array<std::string_view, 1> MSFS_WOW_LEFT{"GEAR IS ON GROUND:1"};
constexpr std::array<std::string_view, 1> MSFS_WOW_RIGHT{"GEAR IS ON GROUND:2"};
constexpr std::array<std::string_view, 1> MSFS_GEAR_HANDLE{"GEAR HANDLE POSITION"};
// The order nose, left, right is shared with GEAR_POSITION_NAMES and with the positions read from
// it, and the index is also written as gear_index. Reordering one array alone would attach
// readings to the wrong leg.
constexpr std::array<Sources, 3> MSFS_GEAR_SOURCES{MSFS_GEAR_NOSE, MSFS_GEAR_LEFT, MSFS_GEAR_RIGHT};
// The order nose, left, right must hold here as well: the aggregate in resolve_gear_and_wow_ takes
// indexes 1 and 2 as the main wheels.
constexpr std::array<Sources, 3> MSFS_WOW_SOURCES{MSFS_WOW_NOSE, MSFS_WOW_LEFT, MSFS_WOW_RIGHT};
constexpr std::string_view MSFS_ENGINE_COUNT_VARIABLE = "NUMBER OF ENGINES";
// Serves both as the highest count accepted from the payload and as the count assumed without a
// usable reading. It must not exceed ENGINE_TABLE_SIZE, where the engine tables end.
constexpr std::int64_t MSFS_MAX_ENGINES = 4;

// The variable's index is one-based but the row is not: engine 1 sits in row 0, which engine_row
// allows for.
constexpr std::string_view MSFS_REVERSE_RATIO[4][1] = {{"TURB ENG REVERSE NOZZLE PERCENT:1"},
                                                       {"TURB ENG REVERSE NOZZLE PERCENT:2"},
                                                       {"TURB ENG REVERSE NOZZLE PERCENT:3"},
                                                       {"TURB ENG REVERSE NOZZLE PERCENT:4"}};
constexpr std::string_view MSFS_REVERSE_STATE[4][1] = {{"GENERAL ENG REVERSE THRUST ENGAGED:1"},
                                                       {"GENERAL ENG REVERSE THRUST ENGAGED:2"},
                                                       {"GENERAL ENG REVERSE THRUST ENGAGED:3"},
                                                       {"GENERAL ENG REVERSE THRUST ENGAGED:4"}};
constexpr std::string_view MSFS_ENGINE_ANTI_ICE[4][1] = {
    {"ENG ANTI ICE:1"}, {"ENG ANTI ICE:2"}, {"ENG ANTI ICE:3"}, {"ENG ANTI ICE:4"}};

constexpr std::array<std::string_view, 1> XPLANE_GEAR_NOSE{"sim/flightmodel2/gear/deploy_ratio[0]"};
constexpr std::array<std::string_view, 1> XPLANE_GEAR_LEFT{"sim/flightmodel2/gear/deploy_ratio[1]"};
constexpr std::array<std::string_view, 1> XPLANE_GEAR_RIGHT{"sim/flightmodel2/gear/deploy_ratio[2]"};
constexpr std::array<std::string_view, 1> XPLANE_WOW_NOSE{"sim/flightmodel2/gear/on_ground[0]"};
constexpr std::array<std::string_view, 1> XPLANE_WOW_LEFT{"sim/flightmodel2/gear/on_ground[1]"};
constexpr std::array<std::string_view, 1> XPLANE_WOW_RIGHT{"sim/flightmodel2/gear/on_ground[2]"};
constexpr std::array<std::string_view, 1> XPLANE_GEAR_HANDLE{"sim/cockpit2/controls/gear_handle_down"};
constexpr std::array<Sources, 3> XPLANE_GEAR_SOURCES{XPLANE_GEAR_NOSE, XPLANE_GEAR_LEFT, XPLANE_GEAR_RIGHT};
constexpr std::array<Sources, 3> XPLANE_WOW_SOURCES{XPLANE_WOW_NOSE, XPLANE_WOW_LEFT, XPLANE_WOW_RIGHT};

// Zero-based array datarefs: engine n reads element n - 1.
constexpr std::string_view XPLANE_REVERSE_RATIO[4][2] = {
    {"sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio[0]",
     "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[0]"},
    {"sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio[1]",
     "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[1]"},
    {"sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio[2]",
     "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[2]"},
    {"sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio[3]",
     "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[3]"}};
constexpr std::string_view XPLANE_REVERSE_STATE[4][1] = {{"sim/cockpit2/annunciators/reverser_on[0]"},
                                                         {"sim/cockpit2/annunciators/reverser_on[1]"},
                                                         {"sim/cockpit2/annunciators/reverser_on[2]"},
                                                         {"sim/cockpit2/annunciators/reverser_on[3]"}};
constexpr std::string_view XPLANE_ENGINE_ANTI_ICE[4][1] = {{"sim/cockpit2/ice/ice_inlet_heat_on_per_engine[0]"},
                                                           {"sim/cockpit2/ice/ice_inlet_heat_on_per_engine[1]"},
                                                           {"sim/cockpit2/ice/ice_inlet_heat_on_per_engine[2]"},
                                                           {"sim/cockpit2/ice/ice_inlet_heat_on_per_engine[3]"}};

// The row count shared by the engine source tables and the engine name arrays. Raising it means
// extending each of them together, since they are indexed by the same engine number.
constexpr std::size_t ENGINE_TABLE_SIZE = 4;

// The engine step only ever asks for engines 1..ENGINE_TABLE_SIZE.
template <std::size_t N>
Sources engine_row(const std::string_view (&table)[ENGINE_TABLE_SIZE][N], std::size_t engine) {
  // There is no range check: engine 0 would wrap round to a huge index. The engine step starts at
  // 1 and clamps its count to the table size.
  return table[engine - 1];
}
// These wrappers hide the width of each table, one source per engine or two, so resolve_engines_
// can take either simulator's tables as plain functions of the engine number.
Sources msfs_reverse_ratio(std::size_t engine) { return engine_row(MSFS_REVERSE_RATIO, engine); }
Sources msfs_reverse_state(std::size_t engine) { return engine_row(MSFS_REVERSE_STATE, engine); }
Sources msfs_engine_anti_ice(std::size_t engine) { return engine_row(MSFS_ENGINE_ANTI_ICE, engine); }
Sources xplane_reverse_ratio(std::size_t engine) { return engine_row(XPLANE_REVERSE_RATIO, engine); }
Sources xplane_reverse_state(std::size_t engine) { return engine_row(XPLANE_REVERSE_STATE, engine); }
Sources xplane_engine_anti_ice(std::size_t engine) { return engine_row(XPLANE_ENGINE_ANTI_ICE, engine); }

// Engine n takes index n - 1. Entries keep these names as static text without a copy, so they have
// to stay literals.
constexpr std::array<std::string_view, ENGINE_TABLE_SIZE> REVERSER_RATIO_NAMES{
    "reverser_ratio_engine_1", "reverser_ratio_engine_2", "reverser_ratio_engine_3", "reverser_ratio_engine_4"};
constexpr std::array<std::string_view, ENGINE_TABLE_SIZE> REVERSER_DEPLOYED_NAMES{
    "reverser_deployed_engine_1", "reverser_deployed_engine_2", "reverser_deployed_engine_3",
    "reverser_deployed_engine_4"};
constexpr std::array<std::string_view, ENGINE_TABLE_SIZE> ENGINE_ANTI_ICE_NAMES{
    "engine_anti_ice_1", "engine_anti_ice_2", "engine_anti_ice_3", "engine_anti_ice_4"};

constexpr std::array<std::string_view, 3> GEAR_POSITION_NAMES{"gear_position_nose", "gear_position_left",
                                                              "gear_position_right"};
// These are names of recorded entries, not simulator sources. All four have to be resolved before
// gear_disagreement is derived, or their contract pointers would be empty.
constexpr std::array<std::string_view, 4> GEAR_DISAGREEMENT_DEPENDENCIES{
    "gear_position_nose", "gear_position_left", "gear_position_right", "gear_handle_down_common"};
constexpr std::array<std::string_view, 3> WOW_NAMES{"wow_nose", "wow_left", "wow_right"};

}  // namespace

// ---------------------------------------------------------------------------------------

// The contracts' records, tens a sample, are flattened: their member names are literals, made
// in their members by their known lengths instead of through the library's string constructor
// (nested lists and records stay calls, see to_json_value.hpp).
Json ObservedSource::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_OBSERVED_SOURCE_MEMBERS); }
// Uses the same member list as to_json, so a member added to the list appears in both the JSON
// value and the written text.
void ObservedSource::write_json(pyjson::TextWriter& writer) const {
  FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_OBSERVED_SOURCE_MEMBERS);
}

Json DependencySource::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_DEPENDENCY_SOURCE_MEMBERS); }
void DependencySource::write_json(pyjson::TextWriter& writer) const {
  FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_DEPENDENCY_SOURCE_MEMBERS);
}

// A candidate is either an observed source or a dependency; the visit converts whichever is held,
// and the result does not add a tag saying which one it was.
Json SourceCandidate::to_json() const {
  return std::visit([](const auto& held) { return to_json_value(held); }, value_);
}
void SourceCandidate::write_json(pyjson::TextWriter& writer) const { write_json_value(writer, value_); }

// A kept text is a literal or a static table's word: nothing to escape.
[[gnu::flatten]] Json SensorSourceContract::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_SENSOR_SOURCE_CONTRACT_MEMBERS); }
void SensorSourceContract::write_json(pyjson::TextWriter& writer) const {
  FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_SENSOR_SOURCE_CONTRACT_MEMBERS);
}

// An entry is in one of two forms: a typed contract, or a record taken over from elsewhere with
// the contract pointer null. A set pointer decides, so the record is ignored then.
Json CommonSensorEntry::to_json() const {
  if (contract != nullptr) return contract->to_json();
  return record.to_json();
}
void CommonSensorEntry::write_json(pyjson::TextWriter& writer) const {
  if (contract != nullptr) {
    // Derived contracts repeat it as their dependency: copied there.
    writer.shared_record(contract);
  } else {
    record.write_json(writer);
  }
}

// Starts from evidence already on a sample. Typed evidence is copied, with its contracts shared
// through their pointers; the members of a JSON object become entries in record form; anything
// else gives an empty list.
CommonSensorEvidence CommonSensorEvidence::extending(const Evidence& field) {
  if (const auto* typed = field.get<CommonSensorEvidence>()) return *typed;
  CommonSensorEvidence out;
  const Json* mapping = field.json();
  // A missing field or JSON that is no object counts as having no evidence, not as an error.
  if (mapping == nullptr || !mapping->is_object()) return out;
  const auto& members = mapping->get_ref<const Json::object_t&>();
  out.entries.reserve(members.size());
  for (const auto& [name, value] : members) {
    out.entries.push_back({SensorName(name), nullptr, Evidence(value)});
  }
  return out;
}

// Takes typed evidence out of the field without copying the list. Otherwise it falls back to the
// copying form, which reads the field after take and so relies on take leaving it usable when it
// gives nothing.
CommonSensorEvidence CommonSensorEvidence::extending(Evidence&& field) {
  if (std::optional<CommonSensorEvidence> taken = field.take<CommonSensorEvidence>()) return std::move(*taken);
  return extending(static_cast<const Evidence&>(field));
}

// Searches from the oldest entry and returns a pointer into the list, which adding an entry may
// invalidate.
const CommonSensorEntry* CommonSensorEvidence::find(std::string_view name) const noexcept {
  for (const CommonSensorEntry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Null has two meanings here: no entry of that name, or an entry held as a record without a typed
// contract. Use find to tell them apart.
const SensorSourceContract* CommonSensorEvidence::contract(std::string_view name) const noexcept {
  const CommonSensorEntry* entry = find(name);
  return entry != nullptr ? entry->contract.get() : nullptr;
}

namespace {

// Replaces an entry of the same name in place, so names stay distinct and the first position is
// kept. Contract and record are both overwritten: a sensor set first as a contract and then as
// JSON must not keep its old contract, which would win over the record.
void set_entry(std::vector<CommonSensorEntry>& entries, SensorName name,
               std::shared_ptr<const SensorSourceContract> contract, Evidence record) {
  for (CommonSensorEntry& entry : entries) {
    if (entry.name == name) {
      entry.contract = std::move(contract);
      entry.record = std::move(record);
      return;
    }
  }
  entries.emplace_back(std::move(name), std::move(contract), std::move(record));
}

}  // namespace

// The empty record clears whatever a former entry of this name held, leaving the contract as its
// only form.
void CommonSensorEvidence::set(SensorName name, std::shared_ptr<const SensorSourceContract> contract) {
  set_entry(entries, std::move(name), std::move(contract), Evidence());
}

void CommonSensorEvidence::set(SensorName name, SensorSourceContract contract) {
  set(std::move(name), std::make_shared<const SensorSourceContract>(std::move(contract)));
}

// The null contract is what marks the entry as being in record form.
void CommonSensorEvidence::set(SensorName name, Json record) {
  set_entry(entries, std::move(name), nullptr, Evidence(std::move(record)));
}

void CommonSensorEvidence::set(SensorName name, Evidence record) {
  set_entry(entries, std::move(name), nullptr, std::move(record));
}

Json CommonSensorEvidence::to_json() const {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(entries.size());
  // put appends without looking for duplicates, so the JSON is correct only because the entries'
  // names are distinct.
  for (const CommonSensorEntry& entry : entries) put(members, entry.name, entry.to_json());
  return out;
}

// The entries' names are distinct (set replaces an entry of the same name).
void CommonSensorEvidence::write_json(pyjson::TextWriter& writer) const {
  writer.begin_object();
  for (const CommonSensorEntry& entry : entries) {
    writer.key(entry.name);
    entry.write_json(writer);
  }
  writer.end_object();
}

// ---------------------------------------------------------------------------------------

GenericXPlaneEngineCount resolve_generic_xplane_engine_count(const Json& raw, std::string_view profile) {
  // Local freshness is enough, because the result holds numbers and a constant name and nothing
  // that points into it.
  const XPlaneFreshness freshness = XPlaneFreshness::of_payload(raw);
  return resolve_generic_xplane_engine_count(raw, freshness, profile);
}

// The profile settles a configured count first, then a fresh whole number from 1 to the maximum in
// the payload overrides it. For "felis_tu154" with a reported 0 the result is 3 with the fallback
// as source, and the 0 is still returned as the reported value.
GenericXPlaneEngineCount resolve_generic_xplane_engine_count(const Json& raw, const XPlaneFreshness& freshness,
                                                             std::string_view profile) {
  std::string buffer;
  const std::string_view key = normalized_profile_key(profile, buffer);
  // The count for profiles in neither engine table, including "default".
  std::int64_t configured = 2;
  if (contains(XPLANE_FOUR_ENGINE_PROFILES, key)) {
    configured = MAX_GENERIC_XPLANE_ENGINES;
  } else if (contains(XPLANE_THREE_ENGINE_PROFILES, key)) {
    configured = 3;
  }

  const Json::object_t* payload = as_object(&raw);
  // Stays empty when the dataref is absent or unreadable, which lets the caller tell that from a
  // reading that was refused.
  std::optional<double> reported;
  bool fresh = true;
  if (payload != nullptr) {
    if (const Json* value = member(*payload, XPLANE_ENGINE_COUNT_DATAREF)) reported = finite(*value);
    // Without freshness information, or without an entry for the dataref, the count is
    // taken as current; an entry decides.
    if (const FreshnessEntryRef entry = freshness.entry(XPLANE_ENGINE_COUNT_DATAREF)) fresh = freshness_entry_fresh(entry);
  }
  // A fraction such as 2.5 is refused, not rounded. The range is checked before the cast below, so
  // the conversion to an integer cannot overflow.
  if (fresh && reported && std::trunc(*reported) == *reported && *reported >= 1.0 &&
      *reported <= static_cast<double>(MAX_GENERIC_XPLANE_ENGINES)) {
    return {static_cast<std::int64_t>(*reported), XPLANE_ENGINE_COUNT_DATAREF, reported};
  }
  // The refused reading travels with the configured count, so the evidence of a disagreement is
  // not lost.
  return {configured, PROFILE_CONFIGURED_FALLBACK, reported};
}

// ---------------------------------------------------------------------------------------
// Resolver core

// resolve_observed_ and derived_ run a few dozen times a datagram from many call sites:
// GCC would add copies specialised for some callers' constants, and a pass then fetches
// the code of each copy. One body each keeps that code once.
#if defined(__GNUC__) && !defined(__clang__)
#define FLYVANE_ONE_BODY __attribute__((noclone))
#else
#define FLYVANE_ONE_BODY
#endif

// Keeps pointers into `raw`, so the payload has to outlive the resolver and must not change while
// it is in use.
CommonSensorResolver::CommonSensorResolver(const Json& raw, std::string_view sim, std::string_view profile)
    : CommonSensorResolver(raw, XPlaneFreshness::of_payload(raw), sim, profile) {}

// Normalises simulator and profile once for the whole resolution. Members are initialised in the
// order the class declares them, so sim_ must be declared before msfs_, and profile_ before
// contract_profile_, which read them. A payload that is no object leaves raw_object_ null, and the
// sources then count as missing.
CommonSensorResolver::CommonSensorResolver(const Json& raw, const XPlaneFreshness& freshness, std::string_view sim,
                                           std::string_view profile)
    : raw_json_(&raw),
      raw_object_(raw.get_ptr<const Json::object_t*>()),
      caseless_(raw, CaselessFold::lower, CaselessWins::last),
      freshness_map_(freshness),
      sim_(text::lower_trimmed(sim)),
      msfs_(sim_ == "msfs"),
      profile_(normalized_profile_key(profile)),
      contract_profile_(registered_profile_text(profile_)),
      evidence_() {}

// Has no caseless fallback and does not advance asks_, so using it does not shift the place hints
// of the sources that follow.
const Json* CommonSensorResolver::exact_(std::string_view source) const {
  return raw_object_ == nullptr ? nullptr : member(*raw_object_, source);
}

namespace {

// Where each source a resolution asked for stood in its payload, by the order it asks them:
// resolutions ask the same sources in the same order sample after sample, and a stream's
// payloads keep their layout, so the place mostly holds the key and spares hashing it. Per
// thread, as a resolution runs on the thread that normalises its packet; a wrong place costs
// one comparison.
constexpr std::size_t kSourcePlaces = 64;
thread_local std::array<std::size_t, kSourcePlaces> source_places{};

}  // namespace

const Json* CommonSensorResolver::raw_(std::string_view source) const {
  if (raw_object_ == nullptr) return nullptr;
  std::size_t unkept = 0;
  // From the 65th ask on there is no slot left. The local stands in for one, so such asks start
  // from place 0 and whatever is noted in it is dropped.
  std::size_t& place = asks_ < kSourcePlaces ? source_places[asks_] : unkept;
  // Counted for found and missing sources alike, so a given sensor keeps the same slot from one
  // resolution to the next even when sources drop out.
  ++asks_;
  if (const Json* exact = hinted_member(*raw_object_, source, place)) return exact;
  // Lower-cased fallback; of keys that lower-case alike the later one wins. Most generic
  // sources are absent from a given packet, so the misses are answered by an index.
  return caseless_.find(source);
}

// Returns the freshness word and whether the value may be used, and writes the text form into
// `label`, which is the candidate's own field. With an age, the text is the word, a colon and the
// seconds, as in ":1.250s"; without one it is the word alone.
CommonSensorResolver::Freshness CommonSensorResolver::freshness_(std::string_view source, ContractText& label) const {
  // Both uses of this helper let the value count as usable, since neither has an entry that speaks
  // against it.
  const auto word_only = [&label](EvidenceFreshness word) {
    label = ContractText::kept(to_string(word));
    return Freshness{word, true};
  };
  // Every value of the MSFS packet at hand is current.
  if (msfs_) return word_only(EvidenceFreshness::current_packet);
  const FreshnessEntryRef entry = freshness_map_.entry(source);
  // A source without an entry is not refused; resolve_observed_ gives it medium instead of high
  // confidence.
  if (!entry) return word_only(EvidenceFreshness::unknown);
  const Json::object_t* json = entry.json() != nullptr ? &entry.json()->get_ref<const Json::object_t&>() : nullptr;
  const bool fresh = json != nullptr ? fresh_flag(member(*json, "fresh")) : entry.record().fresh;
  const EvidenceFreshness word = fresh ? EvidenceFreshness::fresh : EvidenceFreshness::stale;
  std::optional<double> age;
  if (json == nullptr) {
    const std::optional<double>& record_age = entry.record().age_sec;
    // std::max(0.0, NaN) below gives 0.0, so without this test a NaN age would be shown as an age
    // of zero seconds.
    if (record_age && std::isfinite(*record_age)) age = record_age;
  } else if (const Json* age_value = member(*json, "age_sec")) {
    // Goes through the foundation's own reader, so an age given as decimal text counts as well.
    age = finite(*age_value);
  }
  if (!age) {
    label = ContractText::kept(to_string(word));
    return {word, fresh};
  }
  // A negative age, such as -0.2 from clocks that differ, is shown as 0.000. The returned
  // reference leads into a small cache and is copied at once, before a later call can reuse its
  // slot.
  label = aged_label_(word, std::max(0.0, *age));
  return {word, fresh};
}

// Formats a label once and reuses it for the same word and age. It tries the slot used last, then
// the filled slots, and otherwise overwrites slots in turn. The reference is good only until its
// slot is overwritten.
const ContractText& CommonSensorResolver::aged_label_(EvidenceFreshness word, double age_sec) const {
  // Equal ages give the same text (the age is clamped at 0.0, so no -0.0 reaches here).
  const auto holds = [&](const AgedLabel& label) { return label.word == word && label.age_sec == age_sec; };
  // The comparison with the count keeps an empty cache from matching the initial contents of a
  // slot.
  if (aged_label_last_ < aged_label_count_ && holds(aged_labels_[aged_label_last_])) {
    return aged_labels_[aged_label_last_].text;
  }
  for (std::size_t i = 0; i < aged_label_count_; ++i) {
    if (holds(aged_labels_[i])) {
      aged_label_last_ = i;
      return aged_labels_[i].text;
    }
  }
  aged_label_last_ = aged_label_next_;
  AgedLabel& slot = aged_labels_[aged_label_next_];
  // Once the slots are full the index wraps to the slot written longest ago, while the count stays
  // at kAgedLabels.
  aged_label_next_ = (aged_label_next_ + 1) % kAgedLabels;
  aged_label_count_ = std::min(aged_label_count_ + 1, kAgedLabels);
  slot.word = word;
  slot.age_sec = age_sec;
  std::string text(to_string(word));
  text += ':';
  text += pyfloat::format_fixed(age_sec, 3);
  text += 's';
  // Needs a copy of its own, because `text` ends with this call while the slot lives on.
  slot.text.assign_copy(text);
  return slot.text;
}

// The blocks let go of, a few, for the resolutions of any thread (each listener resolves one
// sample a datagram; the last holder of a sample may be another thread).
class CommonSensorResolver::ContractBlocks {
 public:
  // Four engines on X-Plane record 11 gear and wheel entries, 13 engine entries and 16 others,
  // exactly 40; on MSFS the total is 35. A new sensor should raise this number, or the contracts
  // beyond it are allocated one by one.
  static constexpr std::size_t kExpectedEntries = 40;
  // Blocks given back beyond this many are freed, which bounds the memory kept idle.
  static constexpr std::size_t kMaxSpares = 4;

  // Lives as long as the program: a block may be let go of during its exit.
  static ContractBlocks& instance() {
    static ContractBlocks* const blocks = new ContractBlocks();
    return *blocks;
  }

  // The block comes back through the pointer's deleter. Each contract handed out shares ownership
  // of its block, so the block returns when the last of them is let go, and one contract held for
  // long keeps the whole block from being reused.
  [[nodiscard]] std::shared_ptr<ContractBlock> take() {
    std::unique_ptr<ContractBlock> block;
    {
      // The lock covers just the list of spares; making a new block and reserving its room happens
      // outside it.
      const std::lock_guard lock(mutex_);
      if (!spares_.empty()) {
        block = std::move(spares_.back());
        spares_.pop_back();
      }
    }
    if (block == nullptr) {
      block = std::make_unique<ContractBlock>();
      // The room is fixed here once. new_contract_ does not go beyond this capacity, so the
      // contracts never move and pointers to them stay valid.
      block->contracts.reserve(kExpectedEntries);
    }
    return {block.release(), [this](ContractBlock* released) { give_back(released); }};
  }

 private:
  // Kept as it stands: the next resolution writes each contract it takes whole.
  void give_back(ContractBlock* released) {
    // Declared before the lock, so a block that finds no room among the spares is freed after the
    // mutex has been released.
    std::unique_ptr<ContractBlock> block(released);
    // Resets the count but leaves the contracts constructed, so their candidate lists and texts
    // can be reused without new allocations.
    block->used = 0;
    const std::lock_guard lock(mutex_);
    if (spares_.size() < kMaxSpares) spares_.push_back(std::move(block));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<ContractBlock>> spares_;
};

// Both inline in their two callers (resolve_observed_, derived_): run some thirty times a
// datagram, their calls cost more than their bodies.
[[gnu::always_inline]] inline std::shared_ptr<SensorSourceContract> CommonSensorResolver::new_contract_() {
  // Testing the capacity is what keeps emplace_back from moving contracts that entries already
  // point to. Past that limit, or without a block, the contract gets an allocation of its own.
  if (block_ != nullptr && block_->used < block_->contracts.capacity()) {
    // In a reused block this may be a contract that still holds an earlier sample's contents, so
    // the caller has to write every field.
    SensorSourceContract& made =
        block_->used < block_->contracts.size() ? block_->contracts[block_->used] : block_->contracts.emplace_back();
    ++block_->used;
    // The pointer leads to the contract but shares ownership of the whole block.
    return std::shared_ptr<SensorSourceContract>(block_, &made);
  }
  return std::make_shared<SensorSourceContract>();
}

// Makes the candidate list ready for `count` candidates of one kind. True means that many are
// already there and must be overwritten in place; false means the list is empty with room
// reserved, so appending will not move the elements.
[[gnu::always_inline]] inline bool CommonSensorResolver::reserve_candidates_(SensorSourceContract& contract,
                                                                             std::size_t count,
                                                                             CandidateKind kind) {
  SourceCandidates& candidates = contract.raw_candidates;
  // A kept list of other room is made anew: what a contract is counted to hold stays the
  // room its own sources take.
  if (candidates.capacity() != count) {
    // Swapping with an empty list drops the old room, which clear would keep.
    SourceCandidates().swap(candidates);
    candidates.reserve(count);
    return false;
  }
  if (candidates.size() == count) {
    // A contract's place in the block can serve another sensor this time, for instance after a
    // change of simulator. An observed candidate cannot be refilled as a dependency, so the kinds
    // are checked first.
    const bool same_kind = std::all_of(candidates.begin(), candidates.end(), [kind](const SourceCandidate& candidate) {
      return kind == CandidateKind::observed ? candidate.observed() != nullptr : candidate.dependency() != nullptr;
    });
    if (same_kind) return true;
  }
  candidates.clear();
  return false;
}

bool CommonSensorResolver::in_block_(const SensorSourceContract* contract) const noexcept {
  if (contract == nullptr || block_ == nullptr || block_->used == 0) return false;
  const SensorSourceContract* first = block_->contracts.data();
  // The function objects give a total order even for pointers into different arrays, where the
  // built-in comparison would not be dependable.
  return std::less_equal<>()(first, contract) && std::less<>()(contract, first + block_->used);
}

std::shared_ptr<const SensorSourceContract> CommonSensorResolver::dependency_(
    const SensorSourceContract& dependent, const std::shared_ptr<const SensorSourceContract>& contract) const {
  // A contract in the block that owned another one in the same block would own the block itself.
  // The block's count could then never reach zero, and it would be neither reused nor freed.
  if (in_block_(&dependent) && in_block_(contract.get())) {
    // Points at the contract without owning it. That holds because both live in one block; a copy
    // of the dependent contract made elsewhere must not be used after that block is let go.
    return std::shared_ptr<const SensorSourceContract>(std::shared_ptr<const void>(), contract.get());
  }
  return contract;
}

// Appends without looking for the name, as set would. A second entry of the same name would break
// the distinct names that lookup and JSON output count on; the assertion checks this in debug
// builds only.
void CommonSensorResolver::record_(std::string_view name, std::shared_ptr<const SensorSourceContract> contract) {
  assert(evidence_.find(name) == nullptr && "a name is recorded once per resolution");
  evidence_.entries.emplace_back(ContractText::kept(name), std::move(contract), Evidence());
}

template <class T>
std::optional<T> CommonSensorResolver::resolve_(std::string_view name, Sources sources, Decode decode,
                                                std::string_view source_kind, std::optional<std::int64_t> engine_index,
                                                std::optional<std::int64_t> gear_index) {
  // The pointer leads to the value inside the recorded candidate; the caller gets a copy, so
  // nothing in the sample depends on the contract.
  const DecodedSourceValue* value = resolve_observed_(name, sources, decode, source_kind, engine_index, gear_index);
  // A reader of another type than T (a wrong call) gives none.
  const T* typed = value != nullptr ? std::get_if<T>(value) : nullptr;
  if (typed == nullptr) return std::nullopt;
  return *typed;
}

// Reads and decodes all listed sources, even after one is valid, because only then can a
// disagreement be seen. The list order is the priority. The result points into the contract just
// recorded and is null unless a fresh, valid and undisputed value was found.
FLYVANE_ONE_BODY const DecodedSourceValue* CommonSensorResolver::resolve_observed_(
    std::string_view name, Sources sources, Decode decode, std::string_view source_kind,
    std::optional<std::int64_t> engine_index, std::optional<std::int64_t> gear_index) {
  std::shared_ptr<SensorSourceContract> made = new_contract_();
  SensorSourceContract& contract = *made;
  SourceCandidates& candidates = contract.raw_candidates;
  const bool refill = reserve_candidates_(contract, sources.size(), CandidateKind::observed);
  std::optional<std::size_t> first_valid;  // index into `sources`
  // The first valid candidate's decoded value, where that candidate keeps it (the list's
  // room is reserved, so it stays put).
  const DecodedSourceValue* selected = nullptr;
  EvidenceFreshness selected_word = EvidenceFreshness::unknown;
  bool conflict = false;
  bool stale_seen = false;
  bool invalid_seen = false;

  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string_view source = sources[i];
    const Json* value = raw_(source);
    ObservedSource& candidate = refill ? *candidates[i].observed() : *candidates.emplace_back(ObservedSource{}).observed();
    // Writes the label into the candidate for absent sources too, so the record shows what was
    // known about their freshness.
    const Freshness freshness = freshness_(source, candidate.freshness);
    std::optional<DecodedSourceValue>& decoded = candidate.decoded;
    // Clears what a reused candidate held, since the decoder leaves its target alone when it
    // cannot read the value.
    decoded.reset();
    if (value != nullptr) decode(*value, decoded);  // never called for an absent source

    // A value that decodes and is fresh can be selected. One that decodes but is not fresh is
    // noted as stale, and one that is fresh but does not decode as invalid; these notes only
    // choose the reason given when nothing was selected.
    if (value != nullptr && decoded && freshness.fresh) {
      if (!first_valid) {
        first_valid = i;
        selected = &*decoded;
        selected_word = freshness.word;
      } else if (!(*decoded == *selected)) {
        // Comparing with the first valid value is enough: if two later ones differ, at least one
        // differs from the first as well. Equality is exact, so 0.50 beside 0.51 is a conflict.
        conflict = true;
      }
    } else if (value != nullptr && decoded) {
      stale_seen = true;
    } else if (value != nullptr && freshness.fresh) {
      invalid_seen = true;
    }

    candidate.source = source;
    candidate.present = value != nullptr;
    // A non-finite raw value is kept as its text: the record must stay strict JSON.
    if (value != nullptr) {
      evidence_frame::assign_json_raw(candidate.value, *value);
    } else if (refill) {
      // A newly made candidate already holds a null value; a reused one would otherwise show the
      // raw value of an earlier sample.
      candidate.value = Json();
    }
  }

  // The contract may be a reused one, so fields are written even where the value is empty or the
  // default.
  contract.selected_source.reset();
  contract.source_kind = ContractText::kept(source_kind);
  contract.confidence = EvidenceConfidence::none;
  contract.fallback.reset();
  contract.conflict = conflict;
  const DecodedSourceValue* result = nullptr;
  // Tested before first_valid, because a conflict implies that a valid value was seen. No source
  // is selected then, confidence stays at none and the sensor gets no value.
  if (conflict) {
    contract.support = EvidenceStatus::conflicted;
    contract.freshness = ContractText::kept(to_string(EvidenceFreshness::mixed));
    contract.reason = ContractText::kept("fresh_generic_sources_disagree");
  } else if (first_valid) {
    contract.selected_source = ContractText::kept(sources[*first_valid]);
    contract.support = EvidenceStatus::supported;
    // Medium marks a value whose source had no freshness entry; a fresh entry or the current MSFS
    // packet earns high.
    contract.confidence =
        selected_word == EvidenceFreshness::unknown ? EvidenceConfidence::medium : EvidenceConfidence::high;
    // The selected candidate's label: the word's static text, or the word with its age.
    contract.freshness = candidates[*first_valid].observed()->freshness;
    contract.reason = ContractText::kept("verified_generic_source");
    // Taken over only in this branch, so a conflicting value recorded in `selected` cannot reach
    // the sample.
    result = selected;
  } else if (stale_seen) {
    // Comes before the invalid case: one readable but stale source beside an unreadable fresh one
    // is reported as stale.
    contract.support = EvidenceStatus::unavailable;
    contract.freshness = ContractText::kept(to_string(EvidenceFreshness::stale));
    contract.reason = ContractText::kept("generic_source_stale");
  } else if (invalid_seen) {
    contract.support = EvidenceStatus::unknown;
    // The list cannot be empty here, since one of its candidates set invalid_seen.
    contract.freshness = candidates.front().observed()->freshness;
    contract.reason = ContractText::kept("generic_source_present_but_invalid");
  } else {
    // A sensor with an empty source list also ends here, because the loop has nothing to look at.
    contract.support = EvidenceStatus::unsupported;
    contract.freshness = ContractText::kept(to_string(EvidenceFreshness::missing));
    contract.reason = ContractText::kept("generic_source_missing");
  }
  contract.profile = contract_profile_;
  contract.engine_index = engine_index;
  contract.gear_index = gear_index;
  // Moving the pointer does not move the contract, so `result` stays valid after this.
  record_(name, std::move(made));
  return result;
}

// Records only the contract; the derived value itself is written to the sample by the caller. The
// dependencies have to be recorded earlier in the same resolution, as their contracts are looked
// up in evidence_ by name.
FLYVANE_ONE_BODY void CommonSensorResolver::derived_(std::string_view name, bool has_value, std::string_view reason,
                                                     Sources dependencies, bool conflict) {
  // Conflict outranks a known value. gear_disagreement that is true has a value and is a conflict,
  // so it is recorded as conflicted with no confidence, though the sample still gets true.
  const EvidenceStatus support = conflict    ? EvidenceStatus::conflicted
                                 : has_value ? EvidenceStatus::supported
                                             : EvidenceStatus::unavailable;
  // Taken before the dependencies are looked up, so that this contract already counts as part of
  // the block when dependency_ asks.
  std::shared_ptr<SensorSourceContract> derived = new_contract_();
  SensorSourceContract& contract = *derived;
  SourceCandidates& candidates = contract.raw_candidates;
  const bool refill = reserve_candidates_(contract, dependencies.size(), CandidateKind::dependency);
  // The dependencies' contracts are shared, and written whole where they are depended on.
  for (std::size_t i = 0; i < dependencies.size(); ++i) {
    const std::string_view dependency = dependencies[i];
    const CommonSensorEntry* entry = newest_entry_named(evidence_, dependency);
    DependencySource source{dependency, entry != nullptr ? dependency_(contract, entry->contract) : nullptr};
    if (refill) {
      *candidates[i].dependency() = std::move(source);
    } else {
      candidates.emplace_back(std::move(source));
    }
  }
  contract.selected_source.reset();
  if (has_value) contract.selected_source = ContractText::kept("derived");  // kept when conflicting
  contract.source_kind = ContractText::kept(DERIVED_GENERIC_EVIDENCE);
  contract.support = support;
  contract.confidence = has_value && !conflict ? EvidenceConfidence::medium : EvidenceConfidence::none;
  // No freshness is judged here; the word refers the reader to the dependencies' own contracts.
  contract.freshness = ContractText::kept(to_string(EvidenceFreshness::dependency_bound));
  contract.reason = ContractText::kept(reason);
  contract.fallback.reset();
  contract.conflict = conflict;
  contract.profile = contract_profile_;
  contract.engine_index.reset();
  contract.gear_index.reset();
  record_(name, std::move(derived));
}

// Runs one complete resolution and may be called again on the same resolver. For a simulator other
// than "msfs" and "xplane" it leaves the sensor fields alone but still clears the sample's
// evidence.
void CommonSensorResolver::resolve_into(TelemetrySample& sample) {
  // Starting from zero matches each source with the place hint kept for it by the resolution
  // before.
  asks_ = 0;
  evidence_ = CommonSensorEvidence{};
  // Room for the canonical sensors of a four-engine aircraft, so the list grows at most once
  // and the contracts of a resolution take one block.
  constexpr std::size_t kExpectedEntries = ContractBlocks::kExpectedEntries;
  evidence_.entries.reserve(kExpectedEntries);
  // Must be in place before the first sensor is resolved, or the contracts would be allocated
  // singly.
  block_ = ContractBlocks::instance().take();
  if (msfs_) {
    resolve_msfs_(sample);
  } else if (sim_ == "xplane") {
    resolve_xplane_(sample);
  }
  if (evidence_.empty()) {
    sample.common_sensor_evidence.reset();
  } else {
    sample.common_sensor_evidence = Evidence::of(std::move(evidence_));
  }
  // The list may have been moved from, so it is set to a known empty state.
  evidence_ = CommonSensorEvidence{};
  // Gives up the resolver's own hold. From here the block lives through the contracts in the
  // sample and returns to the pool with the last of them.
  block_.reset();
}

// ---------------------------------------------------------------------------------------
// Gear and weight on wheels

void CommonSensorResolver::resolve_gear_and_wow_(TelemetrySample& sample, std::span<const Sources, 3> gear_sources,
                                                 std::span<const Sources, 3> wow_sources, bool percent,
                                                 std::string_view source_kind, Sources handle_sources) {
  // The scaling concerns the position ratios only; handle and wheel readings are on/off values and
  // always use the boolean reader.
  const Decode ratio_decoder = percent ? &decode_into<percent_ratio> : &decode_into<plain_ratio>;

  std::array<std::optional<double>, 3> positions;
  for (std::size_t i = 0; i < 3; ++i) {
    positions[i] = resolve_<double>(GEAR_POSITION_NAMES[i], gear_sources[i], ratio_decoder, source_kind, std::nullopt,
                                    static_cast<std::int64_t>(i));
  }
  sample.gear_position_nose = positions[0];
  sample.gear_position_left = positions[1];
  sample.gear_position_right = positions[2];

  std::optional<double> lowest;
  std::optional<double> highest;
  std::size_t known_positions = 0;
  std::optional<bool> transit;
  for (const auto& position : positions) {
    // Unknown legs are left out, so one known leg is enough to judge transit. Legs at 1.0, unknown
    // and 0.5 give true; 1.0 and two unknown give false; three unknown leave it empty.
    if (!position) continue;
    ++known_positions;
    lowest = lowest ? std::min(*lowest, *position) : *position;
    highest = highest ? std::max(*highest, *position) : *position;
    // Reading in_transit's result directly is fine, because it is empty only for an unknown
    // position and those were skipped above.
    transit = transit.value_or(false) || *in_transit(position);
  }
  // Has to follow the three position readings, whose contracts it names as dependencies.
  derived_("gear_in_transit", transit.has_value(), "derived_from_actual_gear_ratios", GEAR_POSITION_NAMES);
  sample.gear_in_transit = transit;

  // The handle position is not written to the sample here; it is recorded as evidence and used for
  // the mismatch test below.
  const auto handle_down = resolve_<bool>("gear_handle_down_common", handle_sources, decode_into<boolean>, source_kind);

  // Stays empty unless all three legs are known, since a missing leg might be the one that
  // differs.
  std::optional<bool> disagreement;
  if (known_positions == 3) {
    // Applies during movement too: legs at 0.3, 0.3 and 0.5 spread by 0.2 and count as a
    // disagreement even while in transit.
    const bool asymmetric = (*highest - *lowest) > GEAR_SPREAD_LIMIT;
    bool settled_mismatch = false;
    // The handle is compared only when no leg is moving, since legs on their way normally differ
    // from it. With an unknown handle only the spread counts.
    if (transit == false && handle_down) {
      // Handle down needs the lowest leg at 0.99 or more, and handle up needs the highest at 0.01
      // or less. Handle down with all legs at 0.0 is a mismatch, although the spread is zero.
      settled_mismatch = *handle_down ? *lowest < TRANSIT_UPPER : *highest > TRANSIT_LOWER;
    }
    disagreement = asymmetric || settled_mismatch;
  }
  // A true disagreement is passed on as the conflict as well, so the contract reads conflicted and
  // not supported.
  derived_("gear_disagreement", disagreement.has_value(), "derived_from_component_spread_and_settled_handle_mismatch",
           GEAR_DISAGREEMENT_DEPENDENCIES, disagreement == true);
  sample.gear_disagreement = disagreement;

  std::array<std::optional<bool>, 3> wheels;
  for (std::size_t i = 0; i < 3; ++i) {
    wheels[i] = resolve_<bool>(WOW_NAMES[i], wow_sources[i], decode_into<boolean>, source_kind, std::nullopt,
                               static_cast<std::int64_t>(i));
  }
  sample.wow_nose = wheels[0];
  sample.wow_left = wheels[1];
  sample.wow_right = wheels[2];

  std::optional<bool> first_known;
  std::size_t known_wheels = 0;
  bool wheels_differ = false;
  for (const auto& wheel : wheels) {
    if (!wheel) continue;
    ++known_wheels;
    if (!first_known) {
      first_known = wheel;
    } else if (*wheel != *first_known) {
      wheels_differ = true;
    }
  }
  // Two known wheels are needed for a comparison. With one or none the contract says unavailable,
  // not that the wheels agree.
  derived_("wow_disagreement", known_wheels > 1, "per_wheel_wow_states_differ", WOW_NAMES, wheels_differ);

  // Both mains prove contact; "no contact" needs every wheel known and none on the ground.
  std::optional<bool> aggregate;
  // Indexes 1 and 2 are the left and right main wheels. The nose wheel may be unknown or in the
  // air, as after touchdown on the mains.
  if (wheels[1] == true && wheels[2] == true) {
    aggregate = true;
  } else if (known_wheels == 3 && std::none_of(wheels.begin(), wheels.end(), [](const auto& w) { return *w; })) {
    aggregate = false;
  }
  derived_("wow_aggregate_evidence", aggregate.has_value(), "both_main_gear_required_for_positive_aggregate",
           WOW_NAMES);
  // A value already on the sample wins; the aggregate only fills a gap. With one main wheel down
  // and the other up there is no aggregate to fill it with.
  if (!sample.wow && aggregate) sample.wow = aggregate;
}

// ---------------------------------------------------------------------------------------
// Engines

void CommonSensorResolver::resolve_engines_(TelemetrySample& sample, std::int64_t engine_count,
                                            EngineSources reverse_ratio_sources, EngineSources reverse_state_sources,
                                            EngineSources anti_ice_sources, std::string_view source_kind,
                                            bool percent) {
  // Both callers bound the count to 1..4; the tables end there.
  const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(engine_count, 0, ENGINE_TABLE_SIZE));
  const Decode ratio_decoder = percent ? &decode_into<percent_ratio> : &decode_into<plain_ratio>;

  // Index n - 1 in the four lists belongs to engine n. Unknown readings are pushed as empty
  // entries, so the engines keep their places.
  std::vector<std::optional<double>> ratios;
  std::vector<std::optional<bool>> deployed;
  std::vector<std::optional<bool>> transit;
  std::vector<std::optional<bool>> anti_ice;
  ratios.reserve(count);
  deployed.reserve(count);
  transit.reserve(count);
  anti_ice.reserve(count);

  for (std::size_t n = 1; n <= count; ++n) {
    const auto engine = static_cast<std::int64_t>(n);
    const auto ratio_value =
        resolve_<double>(REVERSER_RATIO_NAMES[n - 1], reverse_ratio_sources(n), ratio_decoder, source_kind, engine);
    // The state's own sources are asked first, and the ratio only fills in for them. A ratio of
    // 0.995 gives deployed; 0.5 gives not deployed, although the same engine counts as in transit.
    auto state = resolve_<bool>(REVERSER_DEPLOYED_NAMES[n - 1], reverse_state_sources(n), decode_into<boolean>,
                                source_kind, engine);
    // A resolved ratio is proof of the state when no state source proves it; the state's
    // own contract keeps saying what its sources gave.
    if (!state && ratio_value) state = *ratio_value >= REVERSER_DEPLOYED_RATIO;
    ratios.push_back(ratio_value);
    deployed.push_back(state);
    transit.push_back(in_transit(ratio_value));
    anti_ice.push_back(
        resolve_<bool>(ENGINE_ANTI_ICE_NAMES[n - 1], anti_ice_sources(n), decode_into<boolean>, source_kind, engine));
  }

  const auto any_set = [](const auto& list) {
    return std::any_of(list.begin(), list.end(), [](const auto& entry) { return entry.has_value(); });
  };
  // A list is written whole or not at all; each is handed over, not copied.
  sample.reverser_ratio_by_engine = any_set(ratios) ? TelemetrySample::Reals(std::move(ratios)) : std::nullopt;
  // The test in the condition runs before the move, so the list is still whole when it is
  // examined. A list with no known entry leaves the sample's field empty.
  sample.reverser_in_transit_by_engine = any_set(transit) ? TelemetrySample::Flags(std::move(transit)) : std::nullopt;
  sample.engine_anti_ice_by_engine = any_set(anti_ice) ? TelemetrySample::Flags(std::move(anti_ice)) : std::nullopt;

  std::optional<bool> aggregate;
  // One deployed engine proves the aggregate, while false needs every engine proven false. The
  // states true and unknown give true; false and unknown give nothing.
  if (std::any_of(deployed.begin(), deployed.end(), [](const auto& d) { return d == true; })) {
    aggregate = true;
  } else if (!deployed.empty() &&
             std::all_of(deployed.begin(), deployed.end(), [](const auto& d) { return d == false; })) {
    aggregate = false;
  }
  // Must come after the aggregate, because the list is moved away here.
  sample.reverser_deployed_by_engine = any_set(deployed) ? TelemetrySample::Flags(std::move(deployed)) : std::nullopt;

  // Limited to the engines that were resolved; names beyond the count have no entry to point at.
  derived_("reverser_aggregate", aggregate.has_value(), "any_proven_engine_deployed",
           Sources(REVERSER_DEPLOYED_NAMES).first(count));
  // Fills the sample's field only when it is still empty, so an earlier value is kept.
  if (!sample.reverser_deployed) sample.reverser_deployed = aggregate;
}

// ---------------------------------------------------------------------------------------
// MSFS generic sources

void CommonSensorResolver::resolve_msfs_(TelemetrySample& sample) {
  resolve_gear_and_wow_(sample, MSFS_GEAR_SOURCES, MSFS_WOW_SOURCES, /*percent=*/true, SIMCONNECT_SIMVAR,
                        MSFS_GEAR_HANDLE);

  // Read by its exact name only, without freshness or a contract of its own.
  std::int64_t engine_count = MSFS_MAX_ENGINES;
  if (raw_object_ != nullptr) {
    if (const Json* value = exact_(MSFS_ENGINE_COUNT_VARIABLE)) {
      const auto reading = finite(*value);
      // A reading of 2.7 gives 2, while 0 or 12 is ignored and leaves the count at four. Asking
      // for too many engines merely records missing sources.
      if (reading && *reading >= 1.0 && *reading <= static_cast<double>(MSFS_MAX_ENGINES)) {
        engine_count = static_cast<std::int64_t>(std::trunc(*reading));
      }
    }
  }
  sample.engine_count = engine_count;
  resolve_engines_(sample, engine_count, msfs_reverse_ratio, msfs_reverse_state, msfs_engine_anti_ice,
                   SIMCONNECT_SIMVAR, /*percent=*/true);

  // The resolver takes lists of sources, hence arrays of one element. The names have to be
  // literals, because the contracts keep them without copying.
  static constexpr std::array<std::string_view, 1> autopilot_master{"AUTOPILOT MASTER"};
  static constexpr std::array<std::string_view, 1> fd_left{"AUTOPILOT FLIGHT DIRECTOR ACTIVE:1"};
  static constexpr std::array<std::string_view, 1> fd_right{"AUTOPILOT FLIGHT DIRECTOR ACTIVE:2"};
  static constexpr std::array<std::string_view, 1> autothrottle{"AUTOTHROTTLE ACTIVE"};
  static constexpr std::array<std::string_view, 1> autobrake{"AUTO BRAKE SWITCH CB"};
  static constexpr std::array<std::string_view, 1> brake_left{"BRAKE LEFT POSITION"};
  static constexpr std::array<std::string_view, 1> brake_right{"BRAKE RIGHT POSITION"};
  static constexpr std::array<std::string_view, 1> structural_deice{"STRUCTURAL DEICE SWITCH"};
  static constexpr std::array<std::string_view, 1> pitot_heat{"PITOT HEAT"};
  const auto kind = SIMCONNECT_SIMVAR;

  sample.autopilot_engaged = resolve_<bool>("autopilot_engaged", autopilot_master, decode_into<boolean>, kind);
  // No generic per-channel variable: always recorded as unsupported.
  sample.autopilot_1_engaged = resolve_<bool>("autopilot_1_engaged", Sources{}, decode_into<boolean>, kind);
  sample.autopilot_2_engaged = resolve_<bool>("autopilot_2_engaged", Sources{}, decode_into<boolean>, kind);
  sample.flight_director_left_on = resolve_<bool>("flight_director_left_on", fd_left, decode_into<boolean>, kind);
  sample.flight_director_right_on = resolve_<bool>("flight_director_right_on", fd_right, decode_into<boolean>, kind);
  sample.autothrottle_engaged = resolve_<bool>("autothrottle_engaged", autothrottle, decode_into<boolean>, kind);
  sample.autobrake_mode =
      mode_text(resolve_<ContractText>("autobrake_mode", autobrake, decode_into<msfs_autobrake>, kind));
  sample.brake_left_ratio = resolve_<double>("brake_left_ratio", brake_left, decode_into<percent_ratio>, kind);
  sample.brake_right_ratio = resolve_<double>("brake_right_ratio", brake_right, decode_into<percent_ratio>, kind);
  sample.wing_anti_ice_on = resolve_<bool>("wing_anti_ice_on", structural_deice, decode_into<boolean>, kind);
  sample.probe_heat_on = resolve_<bool>("probe_heat_on", pitot_heat, decode_into<boolean>, kind);
}

// ---------------------------------------------------------------------------------------
// X-Plane generic sources

void CommonSensorResolver::resolve_xplane_(TelemetrySample& sample) {
  // X-Plane's gear ratios already run from 0 to 1, so no percent scaling applies.
  resolve_gear_and_wow_(sample, XPLANE_GEAR_SOURCES, XPLANE_WOW_SOURCES, /*percent=*/false, XPLANE_GENERIC_DATAREF,
                        XPLANE_GEAR_HANDLE);
  // The sample's engine_count stays as the adapter set it.
  const std::int64_t engine_count =
      xplane_engine_count_ ? *xplane_engine_count_
                           : resolve_generic_xplane_engine_count(*raw_json_, freshness_map_, profile_).count;
  // Each reverser ratio has two datarefs here. If both are fresh and differ, as 0.5 and 0.6 do,
  // the ratio is a conflict and the engine gets none.
  resolve_engines_(sample, engine_count, xplane_reverse_ratio, xplane_reverse_state, xplane_engine_anti_ice,
                   XPLANE_GENERIC_DATAREF, /*percent=*/false);

  static constexpr std::array<std::string_view, 1> fd_left{"sim/cockpit2/autopilot/flight_director_mode"};
  static constexpr std::array<std::string_view, 1> fd_right{"sim/cockpit2/autopilot/flight_director2_mode"};
  static constexpr std::array<std::string_view, 1> ap_state{"sim/cockpit/autopilot/autopilot_state"};
  static constexpr std::array<std::string_view, 1> autobrake{"sim/cockpit2/switches/auto_brake_level"};
  static constexpr std::array<std::string_view, 1> brake_left{"sim/cockpit2/controls/left_brake_ratio"};
  static constexpr std::array<std::string_view, 1> brake_right{"sim/cockpit2/controls/right_brake_ratio"};
  static constexpr std::array<std::string_view, 1> wing_heat{"sim/cockpit2/ice/ice_surfce_heat_on"};
  static constexpr std::array<std::string_view, 1> pitot_pilot{"sim/cockpit2/ice/ice_pitot_heat_on_pilot"};
  static constexpr std::array<std::string_view, 1> pitot_copilot{"sim/cockpit2/ice/ice_pitot_heat_on_copilot"};
  // The names from here on are those of entries recorded in this method, not datarefs. They must
  // match the names given to resolve_ and derived_, or the dependency would have no contract.
  static constexpr std::array<std::string_view, 1> fd_left_mode{"flight_director_left_mode"};
  static constexpr std::array<std::string_view, 1> fd_right_mode{"flight_director_right_mode"};
  static constexpr std::array<std::string_view, 1> ap1{"autopilot_1_engaged"};
  static constexpr std::array<std::string_view, 1> ap_state_name{"xplane_autopilot_state"};
  static constexpr std::array<std::string_view, 2> probe_heat_sides{"probe_heat_left", "probe_heat_right"};
  constexpr std::string_view fd_reason = "decoded_from_generic_fd_servo_mode";
  const auto kind = XPLANE_GENERIC_DATAREF;

  // One mode word yields two flags, so it is resolved once under a name of its own, and the flags
  // are then derived from it.
  const auto left_mode =
      resolve_<std::int64_t>("flight_director_left_mode", fd_left, decode_into<flight_director_mode>, kind);
  const auto right_mode =
      resolve_<std::int64_t>("flight_director_right_mode", fd_right, decode_into<flight_director_mode>, kind);
  // Passes an unknown mode through as unknown, so a missing dataref is not reported as switched
  // off.
  const auto mode_test = [](const std::optional<std::int64_t>& mode, auto test) -> std::optional<bool> {
    if (!mode) return std::nullopt;
    return test(*mode);
  };
  sample.flight_director_left_on = mode_test(left_mode, [](std::int64_t m) { return m > 0; });
  sample.flight_director_right_on = mode_test(right_mode, [](std::int64_t m) { return m > 0; });
  // Mode 1 means the flight director is on but not driving the servos, so it gives a director that
  // is on and an autopilot that is not engaged. Mode 2 gives both.
  sample.autopilot_1_engaged = mode_test(left_mode, [](std::int64_t m) { return m == 2; });
  sample.autopilot_2_engaged = mode_test(right_mode, [](std::int64_t m) { return m == 2; });
  sample.autopilot_engaged = either_true(sample.autopilot_1_engaged, sample.autopilot_2_engaged);
  derived_("flight_director_left_on", sample.flight_director_left_on.has_value(), fd_reason, fd_left_mode);
  derived_("flight_director_right_on", sample.flight_director_right_on.has_value(), fd_reason, fd_right_mode);
  // Recorded before autopilot_engaged, which names this entry as its dependency.
  derived_("autopilot_1_engaged", sample.autopilot_1_engaged.has_value(), fd_reason, fd_left_mode);
  derived_("autopilot_2_engaged", sample.autopilot_2_engaged.has_value(), fd_reason, fd_right_mode);
  derived_("autopilot_engaged", sample.autopilot_engaged.has_value(), fd_reason, ap1);

  const auto state_word =
      resolve_<std::int64_t>("xplane_autopilot_state", ap_state, decode_into<autopilot_state>, kind);
  // Tests the lowest bit of the word: 19 has it set and gives true, 18 gives false. An unreadable
  // word leaves the state unknown.
  sample.autothrottle_engaged = state_word ? std::optional<bool>((*state_word & 1) != 0) : std::nullopt;
  derived_("autothrottle_engaged", sample.autothrottle_engaged.has_value(),
           "decoded_from_documented_autopilot_state_bit_1", ap_state_name);

  sample.autobrake_mode =
      mode_text(resolve_<ContractText>("autobrake_mode", autobrake, decode_into<xplane_autobrake>, kind));
  sample.brake_left_ratio = resolve_<double>("brake_left_ratio", brake_left, decode_into<plain_ratio>, kind);
  sample.brake_right_ratio = resolve_<double>("brake_right_ratio", brake_right, decode_into<plain_ratio>, kind);
  sample.wing_anti_ice_on = resolve_<bool>("wing_anti_ice_on", wing_heat, decode_into<boolean>, kind);

  const auto pilot_heat = resolve_<bool>("probe_heat_left", pitot_pilot, decode_into<boolean>, kind);
  const auto copilot_heat = resolve_<bool>("probe_heat_right", pitot_copilot, decode_into<boolean>, kind);
  // One heated side is enough for true, while false needs both sides read as off. The side
  // readings have to be recorded before the derived entry below.
  sample.probe_heat_on = either_true(pilot_heat, copilot_heat);
  derived_("probe_heat_on", sample.probe_heat_on.has_value(), "either_pilot_probe_heat_on", probe_heat_sides);
}

// ---------------------------------------------------------------------------------------
// Entry and coverage

TelemetrySample& apply_common_sensor_foundation(TelemetrySample& sample, const Json& raw, std::string_view sim,
                                                std::string_view profile) {
  // Builds the freshness from the payload itself; callers that already hold it use the other form
  // and avoid the extra work.
  CommonSensorResolver resolver(raw, sim, profile);
  resolver.resolve_into(sample);
  return sample;
}

TelemetrySample& apply_common_sensor_foundation(TelemetrySample& sample, const Json& raw,
                                                const XPlaneFreshness& freshness, std::string_view sim,
                                                std::string_view profile, std::optional<std::int64_t> engine_count) {
  CommonSensorResolver resolver(raw, freshness, sim, profile);
  // Has to be set before resolve_into runs. It replaces the count found from dataref and profile
  // on X-Plane; the MSFS path does not use it.
  if (engine_count) resolver.set_xplane_engine_count(*engine_count);
  resolver.resolve_into(sample);
  return sample;
}

// Reports one row per sensor, sorted by name, from typed or JSON evidence. It works on copies, so
// the sample is not changed by the demotions.
Json serialize_common_sensor_coverage(const TelemetrySample& sample) {
  const CommonSensorEvidence evidence = CommonSensorEvidence::extending(sample.common_sensor_evidence);

  // The profile is read from the first entry, as the contracts of one resolution all carry the
  // same one. Without evidence, or without a usable name, it stays "default".
  std::string profile = "default";
  if (!evidence.empty()) {
    const CommonSensorEntry& first = evidence.entries.front();
    if (first.contract != nullptr) {
      if (!first.contract->profile.empty()) profile = std::string(first.contract->profile.view());
    } else if (const std::optional<Json> mapping = first.record.as_mapping(); mapping && mapping->is_object()) {
      if (const Json* value = member(mapping->get_ref<const Json::object_t&>(), "profile");
          value != nullptr && !value->is_null()) {
        // A profile that is not text, a number for instance, is turned into its text form rather
        // than dropped.
        std::string text = pyjson::text_form(*value, pyjson::TextRule::as_str);
        if (!text.empty()) profile = std::move(text);
      }
    }
  }
  // An unknown simulator has an empty family, so no profile applies and its supported rows are
  // demoted.
  const Sources family = common_sensor_profile_family(text::to_lower(sample.sim));
  const bool applicable = std::find(family.begin(), family.end(), profile) != family.end();

  std::vector<const CommonSensorEntry*> entries;
  entries.reserve(evidence.entries.size());
  for (const CommonSensorEntry& entry : evidence.entries) entries.push_back(&entry);
  // Sorting by name makes the report independent of the order in which the sensors were resolved.
  // Only pointers move, and the local evidence list behind them must not grow meanwhile.
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->name.view() < b->name.view(); });

  constexpr std::string_view kNotDeclared = "profile_runtime_applicability_not_declared";
  Json sensors = Json::array();
  for (const CommonSensorEntry* entry : entries) {
    Json row;
    if (entry->contract != nullptr) {
      // Only supported rows are changed, since the other states do not vouch for a value.
      if (!applicable && entry->contract->support == EvidenceStatus::supported) {
        // The contract is shared with the sample and constant, so the demotion works on a copy.
        // The selected source and the candidates stay visible in the row.
        SensorSourceContract demoted = *entry->contract;
        demoted.support = EvidenceStatus::unknown;
        demoted.confidence = EvidenceConfidence::none;
        demoted.reason = ContractText::kept(kNotDeclared);
        row = demoted.to_json();
      } else {
        row = entry->contract->to_json();
      }
      row["name"] = entry->name;
    } else {
      // A row that is not a mapping (evidence written by someone else) keeps only its name.
      std::optional<Json> mapping = entry->record.as_mapping();
      row = mapping && mapping->is_object() ? std::move(*mapping) : Json::object();
      row["name"] = entry->name;
      // Looked up after the name was added, because an insertion may invalidate an iterator taken
      // before it.
      const auto support = row.find("support");
      if (!applicable && support != row.end() && support->is_string() &&
          EvidenceStatus::supported == support->get_ref<const std::string&>()) {
        row["support"] = to_string(EvidenceStatus::unknown);
        row["confidence"] = to_string(EvidenceConfidence::none);
        row["reason"] = kNotDeclared;
      }
    }
    sensors.push_back(std::move(row));
  }

  Json out = Json::object();
  out["sim"] = sample.sim;
  // Moved only now, after the applicability test above has used it.
  out["profile"] = std::move(profile);
  out["profile_applicable"] = applicable;
  out["sensors"] = std::move(sensors);
  return out;
}

#undef FLYVANE_ONE_BODY

}  // namespace flyvane_v2::core

