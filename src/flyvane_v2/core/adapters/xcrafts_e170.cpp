/*
 * Adjusts a telemetry sample to what the E170 exposes in X-Plane, reading its datarefs from the
 * raw payload and writing engine, reverser, gear, flap, autobrake, transponder, light and brake
 * fields. One Reader serves all steps and turns a payload entry into a Read: a value only when it
 * is fresh and valid, plus a status and the raw value. Steps leave a field unset when its source
 * gives no clear answer, and record how the read went through contract(). Except for engines and
 * autobrake they also hand switch records to the caller's writer. The sample's evidence is moved
 * out before the first step and put back after the last, so a step must add to the evidence
 * argument and not to the sample's own field.
 */
#include "flyvane_v2/core/adapters/xcrafts_e170.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/adapters/engine_aggregate.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

namespace flyvane_v2::adapters {

using namespace xcrafts_e170;
using core::TelemetrySample;

namespace {

// A parking brake request strictly above this ratio counts as set.
constexpr double PARKING_BRAKE_SET_EPSILON_ = 0.01;
// Flap step: a larger gap between actual and requested ratio means the flaps are moving;
// an actual ratio above the threshold means flaps are set.
constexpr double FLAP_TRANSITION_TOLERANCE = 0.01;
constexpr double FLAPS_SET_THRESHOLD = 0.05;


// Engine tables: position 0 is engine 1.
constexpr std::array<std::string_view, 2> ENGINE_RUNNING_{"sim/flightmodel/engine/ENGN_running[0]",
                                                          "sim/flightmodel/engine/ENGN_running[1]"};
// The engine tables are read with one shared index, so position i has to name the same engine in
// each of them; i + 1 is what goes into the records as the engine number.
constexpr std::array<std::string_view, 2> ENGINE_N1_{"sim/flightmodel/engine/ENGN_N1_[0]",
                                                     "sim/flightmodel/engine/ENGN_N1_[1]"};
constexpr std::array<std::string_view, 2> ENGINE_N2_{"sim/flightmodel/engine/ENGN_N2_[0]",
                                                     "sim/flightmodel/engine/ENGN_N2_[1]"};
constexpr std::array<std::string_view, 2> ENGINE_FUEL_FLOW_{"sim/flightmodel/engine/ENGN_FF_[0]",
                                                            "sim/flightmodel/engine/ENGN_FF_[1]"};
constexpr std::array<std::string_view, 2> ENGINE_RUNNING_EVIDENCE_KEYS{"e170_engine_running_1",
                                                                       "e170_engine_running_2"};
constexpr std::array<std::string_view, 2> REVERSER_RATIOS_{"sim/flightmodel2/engines/thrust_reverser_deploy_ratio[0]",
                                                           "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[1]"};
constexpr std::array<std::string_view, 2> REVERSER_EVIDENCE_KEYS{"reverser_ratio_engine_1", "reverser_ratio_engine_2"};

// Gear tables: X-Plane orders the legs nose, right main, left main.
constexpr std::array<std::string_view, 3> GEAR_PRIMARY_{"sim/flightmodel2/gear/deploy_ratio[0]",
                                                        "sim/flightmodel2/gear/deploy_ratio[1]",
                                                        "sim/flightmodel2/gear/deploy_ratio[2]"};
// These values have two uses in apply_gear: they replace the primary ratios when no primary leg is
// readable, and they are compared with the primary ratios when all three of those are.
constexpr std::array<std::string_view, 3> GEAR_FALLBACK_{"sim/aircraft/parts/acf_gear_deploy[0]",
                                                         "sim/aircraft/parts/acf_gear_deploy[1]",
                                                         "sim/aircraft/parts/acf_gear_deploy[2]"};
constexpr std::array<std::string_view, 3> GEAR_WOW_{
    "sim/flightmodel2/gear/on_ground[0]", "sim/flightmodel2/gear/on_ground[1]", "sim/flightmodel2/gear/on_ground[2]"};
// Same leg order as the dataref tables: nose, right, left. Changing the order in one table alone
// would file the right leg's reading under the left leg's key.
constexpr std::array<std::string_view, 3> GEAR_POSITION_EVIDENCE_KEYS{"e170_gear_nose", "e170_gear_right",
                                                                      "e170_gear_left"};
constexpr std::array<std::string_view, 3> WOW_EVIDENCE_KEYS{"e170_wow_nose", "e170_wow_right", "e170_wow_left"};
constexpr std::string_view GEAR_UNSAFE = "sim/cockpit2/annunciators/gear_unsafe";
constexpr std::string_view GEAR_HANDLE = "sim/cockpit2/controls/gear_handle_down";

constexpr std::string_view FLAP_ACTUAL = "sim/cockpit2/controls/flap_handle_deploy_ratio";
constexpr std::string_view FLAP_REQUEST = "sim/cockpit2/controls/flap_handle_request_ratio";
constexpr std::string_view AUTOBRAKE_LEVEL = "sim/cockpit2/switches/auto_brake_level";
constexpr std::string_view TRANSPONDER_MODE = "sim/cockpit/radios/transponder_mode";
constexpr std::string_view TRANSPONDER_CODE = "sim/cockpit/radios/transponder_code";
constexpr std::string_view PARKING_BRAKE_RATIO = "sim/cockpit2/controls/parking_brake_ratio";
constexpr std::string_view NOSE_LANDING_LIGHT = "sim/cockpit2/switches/landing_lights_on";
constexpr std::string_view SPEEDBRAKE_RATIO = "sim/cockpit2/controls/speedbrake_ratio";

// Selector value -> mode text; a value without an entry has no mode (autobrake has no 2).
struct ModeEntry {
  // As wide as the result of Reader::integral, so a selector is compared without narrowing; a huge
  // value cannot wrap round into a valid entry.
  std::int64_t value;
  std::string_view mode;
};
constexpr std::array<ModeEntry, 5> AUTOBRAKE_MODES_{{{0, "RTO"}, {1, "OFF"}, {3, "LO"}, {4, "MED"}, {5, "HI"}}};
constexpr std::array<ModeEntry, 8> TRANSPONDER_MODES_{
    {{0, "OFF"}, {1, "STANDBY"}, {2, "ON"}, {3, "ALT"}, {4, "TEST"}, {5, "GND"}, {6, "TA_ONLY"}, {7, "TA_RA"}}};

// Compares values instead of indexing, because a table may have gaps: autobrake 3 gives "LO",
// while 2 runs through the table and returns nullopt, which the callers turn into the status
// invalid.
std::optional<std::string_view> lookup_mode(std::span<const ModeEntry> table, std::int64_t value) {
  for (const ModeEntry& entry : table) {
    if (entry.value == value) return entry.mode;
  }
  return std::nullopt;
}

// Sample field and signal name, dataref. The switch signal equals the field name.
struct StateSwitch {
  // Pointer to the sample member the row fills, so that one loop can assign all the switches in
  // the table.
  TelemetrySample::Flag TelemetrySample::*field;
  std::string_view field_name;
  std::string_view source;
};
// Drives the loop in apply_lights_and_brake: a row added here gets its sample field, its switch
// record and an entry in light_evidence with no other change. The seatbelt and no-smoking signs go
// through it too, so their records also stand in light_evidence.
constexpr std::array<StateSwitch, 6> signal_sources{{
    {&TelemetrySample::nav_lights_on, "nav_lights_on", "sim/cockpit2/switches/navigation_lights_on"},
    {&TelemetrySample::beacon_on, "beacon_on", "sim/cockpit2/switches/beacon_on"},
    {&TelemetrySample::strobe_on, "strobe_on", "sim/cockpit2/switches/strobe_lights_on"},
    {&TelemetrySample::taxi_lights_on, "taxi_lights_on", "sim/cockpit2/switches/taxi_light_on"},
    {&TelemetrySample::seatbelt_on, "seatbelt_on", "sim/cockpit2/switches/fasten_seat_belts"},
    // Under sim/cockpit, not sim/cockpit2.
    {&TelemetrySample::no_smoking_on, "no_smoking_on", "sim/cockpit/switches/no_smoking"},
}};

// ---- read status ----

// How one read went; its text is the contract's freshness and part of reason codes.
enum class Status : std::uint8_t { fresh, stale, missing, invalid, mixed };
// The texts stand in the order of the enumerators, and a new Status needs its text at the same
// place. They end up in reason codes such as "e170_flap_actual_stale", so rewording one changes
// what consumers of those codes see.
constexpr std::array<std::string_view, 5> STATUS_NAMES = {"fresh", "stale", "missing", "invalid", "mixed"};
constexpr const auto& enum_names(Status) noexcept { return STATUS_NAMES; }

constexpr std::string_view status_text(Status status) noexcept { return base::enum_name(status); }

// Builds reason codes from two or three parts with a single allocation at most: "e170_", "stale"
// and "_state_switch" give "e170_stale_state_switch".
std::string concat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

// One coerced read: a value only when the status is fresh; `raw` is the payload value as
// found (also when stale or invalid), nullptr when missing. It points into the payload.
template <class T>
struct Read {
  // Set exactly when status is fresh; the readers below keep the two in step, so callers may test
  // either one.
  std::optional<T> value;
  Status status = Status::missing;
  const Json* raw = nullptr;

  // Copies the payload value, so a record built from it does not depend on the payload's lifetime.
  // A missing read gives JSON null.
  [[nodiscard]] Json raw_json() const { return raw != nullptr ? *raw : Json(); }
};

// The payload view every step reads through. The payload is read in place and must
// outlive the reader. Payload keys are matched exactly first; the lower-cased indexes are
// built once, on the first read that misses, so a payload with every key in its exact
// spelling never pays for them.
class Reader {
 public:
  // `freshness` is the payload's.
  Reader(const Json& raw, const core::XPlaneFreshness& freshness) : freshness_(freshness) {
    // A payload that is not an object leaves raw_ null, and value() then answers missing for every
    // source. The steps still run and clear their fields rather than keep what the sample held
    // before.
    if (raw.is_object()) {
      raw_ = &raw.get_ref<const Json::object_t&>();
      lowered_.bind(raw);
    } else {
      // Drops the freshness information as well, since there are no payload values it could
      // describe.
      freshness_ = core::XPlaneFreshness();
    }
  }

  // (raw value, status): status is fresh, stale or missing; the value is nullptr when missing.
  [[nodiscard]] std::pair<const Json*, Status> value(std::string_view source) const {
    // Finds the payload value first and judges its freshness second. Without freshness
    // information, or without an entry for the source, a value that is present counts as fresh;
    // only an entry that says otherwise makes it stale.
    if (raw_ == nullptr) return {nullptr, Status::missing};
    const Json* value = nullptr;
    if (const auto it = raw_->find(source); it != raw_->end()) {
      value = &it->second;
    } else {
      value = lowered_.find(source);
    }
    // A JSON null under the key is treated like an absent key, so raw is never a pointer to a null
    // value.
    if (value == nullptr || value->is_null()) return {nullptr, Status::missing};
    if (!freshness_.present()) return {value, Status::fresh};
    core::FreshnessEntryRef entry = freshness_.entry(source);
    // The freshness keys may be spelled in another case than the payload keys, so the two lookups
    // fall back to the caseless index independently of each other.
    if (!entry) entry = caseless_entry_(source);
    if (entry) {
      // An entry comes in two forms. One without JSON is a ready record whose flag decides
      // directly; one with JSON is a mapping whose "fresh" member has to be looked up and checked
      // for its type.
      if (entry.json() == nullptr) return {value, entry.record().fresh ? Status::fresh : Status::stale};
      const auto& fields = entry.json()->get_ref<const Json::object_t&>();
      const auto fresh = fields.find("fresh");
      // Only an explicit false marks a value stale; 0, null or no flag leave it fresh.
      if (fresh != fields.end() && fresh->second.is_boolean() && !fresh->second.get<bool>()) {
        return {value, Status::stale};
      }
    }
    return {value, Status::fresh};
  }

  // A finite number (numbers, booleans as 0 and 1, numeric text), not below `minimum`.
  [[nodiscard]] Read<double> finite(std::string_view source, std::optional<double> minimum = std::nullopt) const {
    // The base of the other typed reads: ratio, boolean and integral all start here, so the status
    // check and the number rules are the same for them. A missing or stale status passes through
    // unchanged, and invalid is given only to a fresh value that fails the conversion or the
    // limit.
    const auto [raw, status] = value(source);
    // A stale value is not converted at all. It stays visible through raw for the evidence, but no
    // step can take it for a current reading.
    if (status != Status::fresh) return {std::nullopt, status, raw};
    const std::optional<double> number = json_readers::finite(*raw, json_readers::kNumbersBooleansOrDecimalText);
    // The limit itself is allowed: with a minimum of 0.0, an N1 of 0.0 is a valid reading and -0.1
    // is invalid.
    if (!number || (minimum && *number < *minimum)) {
      return {std::nullopt, Status::invalid, raw};
    }
    return {number, Status::fresh, raw};
  }

  // A number from 0.0 to 1.0 inclusive.
  [[nodiscard]] Read<double> ratio(std::string_view source) const {
    Read<double> read = finite(source);
    // Out-of-range values are rejected, not clamped: 1.02 becomes invalid instead of 1.0. The raw
    // value is kept for the evidence record.
    if (read.value && !(*read.value >= 0.0 && *read.value <= 1.0)) return {std::nullopt, Status::invalid, read.raw};
    return read;
  }

  // Exactly 0.0 is false and exactly 1.0 true; any other number is invalid.
  [[nodiscard]] Read<bool> boolean(std::string_view source) const {
    // Works on the converted number, so the boolean true, the number 1 and the text "1" all read
    // as true. A value such as 0.5 becomes invalid instead of being rounded to a state.
    const Read<double> read = finite(source);
    if (!read.value) return {std::nullopt, read.status, read.raw};
    if (*read.value == 0.0) return {false, Status::fresh, read.raw};
    if (*read.value == 1.0) return {true, Status::fresh, read.raw};
    return {std::nullopt, Status::invalid, read.raw};
  }

  // A whole number. Whole numbers beyond the 64-bit range read as invalid: no selector,
  // mode or code can take such a value.
  [[nodiscard]] Read<std::int64_t> integral(std::string_view source) const {
    // Converts twice on purpose of status: finite() sorts out missing, stale and non-numeric
    // input, then the raw value is read again as an integer, so the result does not pass through a
    // double. 3.0 gives 3, and 2.5 is invalid.
    const Read<double> read = finite(source);
    if (!read.value) return {std::nullopt, read.status, read.raw};
    const std::optional<std::int64_t> number =
        json_readers::integer(read.raw, json_readers::kWholeDoubleBooleansOrDecimalText);
    if (!number) return {std::nullopt, Status::invalid, read.raw};
    return {*number, Status::fresh, read.raw};
  }

 private:
  // The entry whose key lower-cases as `source` does, of several the earlier; the keys are
  // indexed on the first call.
  [[nodiscard]] core::FreshnessEntryRef caseless_entry_(std::string_view source) const {
    // The null value from construction marks the index as not built yet; after the first call
    // freshness_keys_ is an object, even if it has no keys, and is not built again.
    if (!freshness_keys_.is_object()) {
      freshness_keys_ = Json::object();
      auto& keys = freshness_keys_.get_ref<Json::object_t&>();
      const std::size_t size = freshness_.size();
      keys.reserve(size);
      // Appends each key in the order of the freshness map, with null as a filler value. Position
      // i in this object therefore means entry i of the map, which the entry_at call below relies
      // on; sorting or skipping keys here would return another source's entry.
      for (std::size_t i = 0; i < size; ++i) keys.append_new(freshness_.key_at(i), Json());
      freshness_lowered_.bind(freshness_keys_);
    }
    const std::size_t position = freshness_lowered_.position(source);
    if (position == CaselessIndex::npos) return {};
    return freshness_.entry_at(position);
  }

  // Points into the caller's payload, null when that is not an object. Each Read::raw points there
  // too.
  const Json::object_t* raw_ = nullptr;
  // Held by value, so the constructor can blank it for a payload that is not an object without
  // touching the caller's copy.
  core::XPlaneFreshness freshness_;
  // Of payload keys that lower-case alike the later wins; of freshness keys the earlier.
  CaselessIndex lowered_{CaselessFold::lower, CaselessWins::last};
  // Mutable because const reads fill it on demand. Nothing here locks, so one Reader must not be
  // read from several threads at once. It has to live as long as freshness_lowered_, which is
  // bound to it.
  mutable Json freshness_keys_;  // the freshness keys in the map's order, for freshness_lowered_
  mutable CaselessIndex freshness_lowered_{CaselessFold::lower, CaselessWins::first};
};

// ---- evidence and switch records ----

struct ContractArgs {
  // Unset for a record derived from other readings; such a record has no selected source, is never
  // rated supported and lists no raw candidate.
  std::optional<std::string_view> source;
  std::string_view source_kind;
  Status status = Status::missing;
  std::string_view reason;
  // Goes into the record as the raw candidate of the source, also when the read was stale or
  // invalid, so that the rejected value can still be seen.
  Json value = nullptr;
  // Names the source that could have stood in for the one used. It is information only and does
  // not affect the rating.
  std::optional<std::string_view> fallback = std::nullopt;
  bool conflict = false;
  // Engine and gear numbers start at 1 here, while the tables start at 0.
  std::optional<std::int64_t> engine_index = std::nullopt;
  std::optional<std::int64_t> gear_index = std::nullopt;
};

// The twelve-key evidence record of the common sensor foundation.
core::SensorSourceContract contract(ContractArgs&& args) {
  // Needs all three: a named source, a fresh status and no conflict. Support, confidence and
  // selected source all follow from this one flag, so a record cannot claim high confidence for a
  // source that was not accepted.
  const bool supported = args.source.has_value() && args.status == Status::fresh && !args.conflict;
  core::SensorSourceContract record;
  if (supported) record.selected_source = std::string(*args.source);
  record.source_kind = std::string(args.source_kind);
  // Conflict is tested first, so two fresh sources that disagree are reported as conflicted and
  // not as supported. Everything else that fails, whether stale, missing or invalid, is
  // unavailable; the freshness text keeps these cases apart.
  record.support = args.conflict ? core::EvidenceStatus::conflicted
                   : supported   ? core::EvidenceStatus::supported
                                 : core::EvidenceStatus::unavailable;
  record.confidence = supported ? core::EvidenceConfidence::high : core::EvidenceConfidence::none;
  record.freshness = std::string(status_text(args.status));
  record.reason = std::string(args.reason);
  if (args.fallback) record.fallback = std::string(*args.fallback);
  record.conflict = args.conflict;
  // Lists the source as a candidate even when it was not selected, so a stale dataref shows up
  // here with its value while selected_source stays unset.
  if (args.source && !args.source->empty()) {
    Json candidate = Json::object();
    candidate["source"] = std::string(*args.source);
    candidate["value"] = std::move(args.value);
    record.raw_candidates.push_back(std::move(candidate));
  }
  record.profile = std::string(PROFILE);
  record.engine_index = args.engine_index;
  record.gear_index = args.gear_index;
  return record;
}

// For a state read from an accepted source: rated "supported" with HIGH confidence, because the
// callers use it only when they hold a definite value. Both ON and OFF are positive statements
// here.
SwitchResolution known_switch(std::string_view signal, bool value, std::string_view source, std::string_view reason) {
  return SwitchResolution(std::string(signal), value ? SwitchState::ON : SwitchState::OFF, std::string(source),
                          "supported", SwitchConfidence::HIGH, std::string(reason));
}

// For a signal without a definite state. It is stored rather than left out, so that the writer
// receives a record for the signal on every pass, with the reason why nothing is known.
SwitchResolution unknown_switch(std::string_view signal, std::string_view reason) {
  return SwitchResolution(std::string(signal), SwitchState::UNKNOWN, "unknown", "unknown", SwitchConfidence::NONE,
                          std::string(reason));
}

void store_switch(const XCraftsE170SwitchWriter& diagnostics, SwitchResolution&& resolution) {
  // The name is copied before the move. Passing resolution.signal itself would hand the writer a
  // name living inside an object that is being moved from in the same call.
  const std::string signal = resolution.signal;
  diagnostics(signal, std::move(resolution));
}

// ---- JSON helpers ----

Json to_json_list(std::span<const std::string_view> values) {
  Json out = Json::array();
  for (const std::string_view value : values) out.push_back(std::string(value));
  return out;
}

// Moves a mapping field out of the sample for extension (a record by its mapping form; an
// empty mapping when it is unset or not a mapping). The sample owns the mapping alone, so
// extending it in place is what a copy-and-replace would give, without the copy.
Json take_mapping(TelemetrySample::Mapping& field) {
  // Takes the JSON out when the field holds JSON and otherwise asks for the mapping form of the
  // record. The field is reset afterwards, so the caller must assign the extended mapping back or
  // its content is gone from the sample.
  std::optional<Json> held = field.json() != nullptr ? field.take_json() : field.as_mapping();
  field.reset();
  return (held && held->is_object()) ? std::move(*held) : Json::object();
}

// ---- engines ----

void apply_engines(TelemetrySample& sample, const Reader& reader, core::CommonSensorEvidence& evidence) {
  // Only the explicit running flags decide the state; the other three readings per engine are
  // stored and used for a cross-check. Per-engine values are gathered in parallel lists, one entry
  // per engine even when unreadable, so that the index keeps naming the engine.
  constexpr std::size_t ENGINES = 2;
  std::vector<std::optional<bool>> running;
  std::vector<std::optional<double>> n1_values;
  std::vector<std::optional<double>> n2_values;
  std::vector<std::optional<double>> fuel_flow_values;
  std::vector<std::optional<bool>> contradictions;
  Json running_status = Json::array();
  Json running_raw = Json::array();

  for (std::size_t i = 0; i < ENGINES; ++i) {
    const Read<bool> run = reader.boolean(ENGINE_RUNNING_[i]);
    // The minimum of 0.0 makes a negative reading invalid. Such a reading is stored as unset and
    // is skipped by the cross-check below.
    const Read<double> n1 = reader.finite(ENGINE_N1_[i], 0.0);
    const Read<double> n2 = reader.finite(ENGINE_N2_[i], 0.0);
    const Read<double> fuel_flow = reader.finite(ENGINE_FUEL_FLOW_[i], 0.0);
    running.push_back(run.value);
    running_status.push_back(std::string(status_text(run.status)));
    running_raw.push_back(run.raw_json());
    n1_values.push_back(n1.value);
    n2_values.push_back(n2.value);
    fuel_flow_values.push_back(fuel_flow.value);

    // N1, N2 and fuel flow only corroborate: a contradiction is flagged, never acted on.
    std::size_t readings = 0;
    bool positive_activity = false;
    bool all_zero = true;
    for (const Read<double>* reading : {&n1, &n2, &fuel_flow}) {
      // Unreadable values count neither for nor against activity, which is why readings is counted
      // separately from the two flags.
      if (reading->status != Status::fresh || !reading->value) continue;
      ++readings;
      if (*reading->value > 0.0) positive_activity = true;
      if (*reading->value != 0.0) all_zero = false;
    }
    // Zero activity needs all three readings. With N1 and N2 at 0.0 and fuel flow missing,
    // readings is 2, and a running engine is not reported as contradicted.
    const bool zero_activity = readings == 3 && all_zero;
    std::optional<bool> contradiction;
    // Three outcomes: not running with N1 at 20.0 gives true; running with N1 at 20.0 gives false;
    // without a running flag, or without any reading to compare, it stays unset because nothing
    // was checked.
    if (run.value && readings > 0) {
      contradiction = (!*run.value && positive_activity) || (*run.value && zero_activity);
    }
    contradictions.push_back(contradiction);

    evidence.set(ENGINE_RUNNING_EVIDENCE_KEYS[i], contract({.source = ENGINE_RUNNING_[i],
                                                          .source_kind = "xplane_actual_state",
                                                          .status = run.status,
                                                          .reason = "explicit_engn_running_primary",
                                                          .value = run.raw_json(),
                                                          .engine_index = static_cast<std::int64_t>(i + 1)}));
  }

  // The totals are worked out once from the running flags and used three times: for the sample's
  // own fields, for the state evidence and for the coverage flag, so these cannot differ.
  const EngineAggregate aggregate = complete_coverage_engine_aggregate(running);
  const bool coverage_complete = aggregate.engine_coverage_complete;
  const std::optional<std::int64_t> running_count = aggregate.engines_running_count;
  std::vector<std::string> data_status;
  Json missing_channels = Json::array();
  for (std::size_t i = 0; i < ENGINES; ++i) {
    // Judged by the running flag alone: an engine without a fuel flow reading is still supported,
    // and one without a running flag is degraded even if its N1 is known.
    data_status.emplace_back(to_string(running[i] ? core::EvidenceStatus::supported : core::EvidenceStatus::degraded));
    if (!running[i]) missing_channels.push_back(static_cast<std::int64_t>(i + 1));
  }

  sample.engine_count = 2;
  // Copied, not moved, because the state evidence below needs the list again. The lists in the
  // following lines have no later use and are moved.
  sample.engine_running = running;
  sample.engine_n1_pct = std::move(n1_values);
  sample.engine_n2_pct = std::move(n2_values);
  sample.engine_fuel_flow = std::move(fuel_flow_values);
  sample.engine_data_status = std::move(data_status);
  apply_engine_aggregate(sample, aggregate);

  const Json running_sources = to_json_list(ENGINE_RUNNING_);
  const Json contradiction_json = to_json_value(contradictions);

  // The generic pass's record extended; a mapping of another producer gets the same keys.
  if (const auto* generic = sample.engine_state_evidence.get<core::EngineStateEvidence>()) {
    // Works on a copy, because generic points at the record inside the very field that is assigned
    // at the end of this branch.
    core::EngineStateEvidence state = *generic;
    state.running_by_engine = running;
    state.running_count = running_count;
    state.add("coverage_complete", coverage_complete);
    state.add("selected_source_by_engine", running_sources);
    state.add("contradiction_by_engine", contradiction_json);
    state.add("corroboration_diagnostics_only", true);
    sample.engine_state_evidence = core::Evidence::of(std::move(state));
  } else {
    const Json* held = sample.engine_state_evidence.json();
    // Starts from the mapping that is there, so keys this step does not know are kept; anything
    // but an object is replaced by an empty one.
    Json state = held != nullptr && held->is_object() ? *held : Json::object();
    state["running_by_engine"] = to_json_value(running);
    state["running_count"] = to_json_value(running_count);
    state["coverage_complete"] = coverage_complete;
    state["selected_source_by_engine"] = running_sources;
    state["contradiction_by_engine"] = contradiction_json;
    state["corroboration_diagnostics_only"] = true;
    sample.engine_state_evidence = std::move(state);
  }

  Json source_by_field = Json::object();
  source_by_field["running"] = running_sources;
  source_by_field["n1"] = to_json_list(ENGINE_N1_);
  source_by_field["n2"] = to_json_list(ENGINE_N2_);
  source_by_field["fuel_flow"] = to_json_list(ENGINE_FUEL_FLOW_);

  // Other keys already in the diagnostics survive; only those written below are replaced.
  Json diagnostics = take_mapping(sample.engine_diagnostics);
  diagnostics["applicable_engine_count"] = 2;
  diagnostics["engine_count_source"] = "xcrafts_e170_profile";
  diagnostics["missing_channel_indices"] = std::move(missing_channels);
  diagnostics["source_by_field"] = std::move(source_by_field);
  diagnostics["running_source_status_by_engine"] = std::move(running_status);
  diagnostics["running_raw_by_engine"] = std::move(running_raw);
  diagnostics["contradiction_by_engine"] = contradiction_json;
  diagnostics["corroboration_diagnostics_only"] = true;
  sample.engine_diagnostics = std::move(diagnostics);
}

// ---- thrust reversers ----

void apply_reversers(TelemetrySample& sample, const Reader& reader, core::CommonSensorEvidence& evidence,
                     const XCraftsE170SwitchWriter& diagnostics) {
  // Classifies each engine from its actual deploy ratio into stowed, deployed or in transit, then
  // combines the two. The state stays unset between the two thresholds, and an unreadable ratio
  // leaves the transit flag unset as well, so "moving" and "not known" can be told apart.
  std::vector<std::optional<double>> ratios;
  std::vector<std::optional<bool>> deployed;
  std::vector<std::optional<bool>> transit;
  for (std::size_t i = 0; i < REVERSER_RATIOS_.size(); ++i) {
    const Read<double> read = reader.ratio(REVERSER_RATIOS_[i]);
    ratios.push_back(read.value);
    std::optional<bool> state;
    std::optional<bool> in_transit;
    // Stands for both remaining cases, a ratio between the thresholds and no ratio at all; the
    // record's freshness tells which one it was.
    std::string_view reason = "e170_reverser_transit_or_unknown";
    if (read.value && *read.value <= E170_REVERSER_STOWED_EPSILON) {
      state = false;
      in_transit = false;
      reason = "e170_reverser_stowed";
    } else if (read.value && *read.value >= E170_REVERSER_FULL_DEPLOYED_THRESHOLD) {
      state = true;
      in_transit = false;
      reason = "e170_reverser_full_deployed";
    } else if (read.value) {
      in_transit = true;
    }
    deployed.push_back(state);
    transit.push_back(in_transit);
    evidence.set(REVERSER_EVIDENCE_KEYS[i], contract({.source = REVERSER_RATIOS_[i],
                                                    .source_kind = "xplane_actual_ratio",
                                                    .status = read.status,
                                                    .reason = reason,
                                                    .value = read.raw_json(),
                                                    .engine_index = static_cast<std::int64_t>(i + 1)}));
  }

  // Deployed as soon as one engine is fully deployed; stowed only with both stowed.
  std::optional<bool> aggregate;
  // Comparing an optional with true or false is not the same as negating it: an unset state equals
  // neither. One engine stowed and the other in transit therefore matches no branch, and the
  // aggregate stays unset.
  if (deployed[0] == true || deployed[1] == true) {
    aggregate = true;
  } else if (deployed[0] == false && deployed[1] == false) {
    aggregate = false;
  }
  // Both flags are taken before ratios is moved into the sample below; reading the list after that
  // move would no longer give the values.
  const bool both_known = deployed[0].has_value() && deployed[1].has_value();
  const bool any_ratio = ratios[0].has_value() || ratios[1].has_value();

  sample.reverser_capability = std::vector<bool>{true, true};
  sample.reverser_ratio_by_engine = ratios;
  sample.reverser_deploy_ratio = std::move(ratios);
  sample.reverser_deployed_by_engine = deployed;
  sample.reverser_in_transit_by_engine = std::move(transit);
  sample.reverser_deployed = aggregate;
  sample.any_reverser_deployed = aggregate;
  // Compared only when both states are settled, so an engine in transit gives no answer instead of
  // a false asymmetry.
  sample.reversers_symmetric = both_known ? std::optional<bool>(*deployed[0] == *deployed[1]) : std::nullopt;
  // One readable ratio is enough to name the source, whereas the confidence on the next line needs
  // both engines settled.
  sample.reverser_source = any_ratio ? std::optional<std::string>("xcrafts_e170_actual_ratio") : std::nullopt;
  sample.reverser_confidence = to_string(both_known ? core::EvidenceConfidence::high : core::EvidenceConfidence::none);

  if (aggregate) {
    store_switch(diagnostics, known_switch("reverser_deployed", *aggregate, "xcrafts_e170_actual_ratio",
                                           "conservative_per_engine_actual_ratio"));
  } else {
    store_switch(diagnostics, unknown_switch("reverser_deployed", "e170_reverser_transit_or_unknown"));
  }
}

// ---- landing gear ----

struct GearClass {
  // Unset while the legs are moving or not all readable; false means that all three are up.
  std::optional<bool> gear_down;
  std::optional<bool> in_transit;
};

// From the current positions alone: no history, no timer, no debounce.
GearClass classify_gear(const std::array<std::optional<double>, 3>& positions) {
  bool all_down = true;
  bool all_up = true;
  for (const auto& position : positions) {
    // A single unreadable leg leaves both answers unset: the other two can prove neither a gear
    // that is down nor one in transit.
    if (!position) return {};
    all_down = all_down && *position >= E170_GEAR_DOWN_THRESHOLD;
    all_up = all_up && *position <= E170_GEAR_UP_EPSILON;
  }
  // Both verdicts need all three legs. With nose and right down but left up, neither flag survives
  // the loop, and the result is an unset gear_down with in_transit true.
  if (all_down) return {true, false};
  if (all_up) return {false, false};
  return {std::nullopt, true};  // moving, or legs settled at different ends
}

// Chooses one source for the positions, classifies them, then lets a source conflict or the
// gear-unsafe light override the result. Evidence is written for each input, including the handle
// and the wheel sensors, which take no part in the decision.
void apply_gear(TelemetrySample& sample, const Reader& reader, core::CommonSensorEvidence& evidence,
                const XCraftsE170SwitchWriter& diagnostics) {
  std::array<Read<double>, 3> primary_rows;
  std::array<Read<double>, 3> fallback_rows;
  for (std::size_t leg = 0; leg < 3; ++leg) primary_rows[leg] = reader.ratio(GEAR_PRIMARY_[leg]);
  // Read even when the primary ratios are complete, because they are then needed for the
  // comparison.
  for (std::size_t leg = 0; leg < 3; ++leg) fallback_rows[leg] = reader.ratio(GEAR_FALLBACK_[leg]);
  std::size_t primary_present = 0;
  std::size_t fallback_present = 0;
  for (std::size_t leg = 0; leg < 3; ++leg) {
    primary_present += primary_rows[leg].value ? 1 : 0;
    fallback_present += fallback_rows[leg].value ? 1 : 0;
  }
  const bool primary_complete = primary_present == 3;
  const bool primary_unavailable = primary_present == 0;
  const bool fallback_complete = fallback_present == 3;

  // One source for all legs, never mixed leg by leg: the fallback only when no primary
  // value at all is readable.
  const bool use_primary = !primary_unavailable;
  const std::array<Read<double>, 3>& selected_rows = use_primary ? primary_rows : fallback_rows;
  const std::array<std::string_view, 3>& selected_sources = use_primary ? GEAR_PRIMARY_ : GEAR_FALLBACK_;
  // Remains when the selected source lacks a leg, whichever of the two it is.
  std::string_view selected_kind = "xplane_incomplete_actual_ratio";
  if (primary_complete) {
    selected_kind = "xplane_actual_ratio_primary";
  } else if (primary_unavailable && fallback_complete) {
    selected_kind = "xplane_aircraft_definition_fallback";
  }
  std::array<std::optional<double>, 3> selected;
  for (std::size_t leg = 0; leg < 3; ++leg) selected[leg] = selected_rows[leg].value;

  bool disagreement = false;
  // Compared only when the primary is complete, and only for legs whose fallback is readable; a
  // missing fallback value is no conflict. One leg outside the tolerance is enough.
  if (primary_complete) {
    for (std::size_t leg = 0; leg < 3; ++leg) {
      if (fallback_rows[leg].value &&
          std::fabs(*primary_rows[leg].value - *fallback_rows[leg].value) > E170_GEAR_SOURCE_AGREEMENT_TOLERANCE) {
        disagreement = true;
      }
    }
  }

  const Read<bool> unsafe = reader.boolean(GEAR_UNSAFE);
  GearClass gear = classify_gear(selected);
  // Overrides even three legs that read fully down. An unreadable annunciator is not equal to true
  // and so does not override; only a definite 1 does.
  if (disagreement || unsafe.value == true) gear = {std::nullopt, true};

  sample.gear_position_nose = selected[0];
  sample.gear_position_right = selected[1];
  sample.gear_position_left = selected[2];
  sample.gear_down = gear.gear_down;
  sample.gear_in_transit = gear.in_transit;
  sample.gear_disagreement = disagreement;

  if (gear.gear_down) {
    store_switch(diagnostics, known_switch("gear_down", *gear.gear_down, selected_kind, "e170_actual_gear_ratios"));
  } else {
    store_switch(diagnostics, unknown_switch("gear_down", "e170_gear_unsafe_conflict_transition_or_incomplete"));
  }

  const std::string_view position_reason = disagreement ? "primary_fallback_conflict" : "e170_actual_gear_ratio";
  for (std::size_t leg = 0; leg < 3; ++leg) {
    // The fallback is named only while the primary is in use. Once the fallback itself has been
    // selected it is the source, and there is nothing further to fall back on.
    evidence.set(GEAR_POSITION_EVIDENCE_KEYS[leg], contract({.source = selected_sources[leg],
                  .source_kind = selected_kind,
                  .status = selected[leg] ? Status::fresh : selected_rows[leg].status,
                  .reason = position_reason,
                  .value = to_json_value(selected[leg]),
                  .fallback = use_primary ? std::optional<std::string_view>(GEAR_FALLBACK_[leg]) : std::nullopt,
                  .conflict = disagreement,
                  .gear_index = static_cast<std::int64_t>(leg + 1)}));
  }
  evidence.set("e170_gear_unsafe", contract({.source = GEAR_UNSAFE,
                .source_kind = "xplane_actual_annunciator",
                .status = unsafe.status,
                .reason = unsafe.value == true ? "gear_unsafe_forces_operational_unknown" : "gear_unsafe_observation",
                .value = unsafe.raw_json()}));
  // Has no dataref of its own, so the outcome shows in the freshness, reason and conflict members
  // and not in a selected source.
  evidence.set("e170_gear_source_disagreement", contract({.source = std::nullopt,
                .source_kind = "derived_diagnostics",
                .status = disagreement ? Status::mixed : Status::fresh,
                .reason = disagreement ? "primary_fallback_conflict" : "no_observed_primary_fallback_conflict",
                .value = disagreement,
                .conflict = disagreement}));

  // The handle is a command, not a position: evidence only.
  const Read<bool> handle = reader.boolean(GEAR_HANDLE);
  // Records the decoded boolean when there is one, so 1 appears as true, and the raw value
  // otherwise.
  evidence.set("e170_gear_handle_command", contract({.source = GEAR_HANDLE,
                                                   .source_kind = "cockpit_command",
                                                   .status = handle.status,
                                                   .reason = "diagnostics_only_command_not_actual_position",
                                                   .value = handle.value ? Json(*handle.value) : handle.raw_json()}));

  // Weight on wheels per leg, never combined and never part of the gear decision.
  std::array<Read<bool>, 3> wow_rows;
  for (std::size_t leg = 0; leg < 3; ++leg) wow_rows[leg] = reader.boolean(GEAR_WOW_[leg]);
  sample.wow_nose = wow_rows[0].value;
  sample.wow_right = wow_rows[1].value;
  sample.wow_left = wow_rows[2].value;
  for (std::size_t leg = 0; leg < 3; ++leg) {
    evidence.set(WOW_EVIDENCE_KEYS[leg], contract({.source = GEAR_WOW_[leg],
                                                 .source_kind = "weight_on_wheels_actual",
                                                 .status = wow_rows[leg].status,
                                                 .reason = "diagnostics_only_not_gear_deployment",
                                                 .value = wow_rows[leg].raw_json(),
                                                 .gear_index = static_cast<std::int64_t>(leg + 1)}));
  }
}

// ---- flaps, autobrake, transponder ----

void apply_flaps(TelemetrySample& sample, const Reader& reader, core::CommonSensorEvidence& evidence,
                 const XCraftsE170SwitchWriter& diagnostics) {
  const Read<double> actual = reader.ratio(FLAP_ACTUAL);
  const Read<double> request = reader.ratio(FLAP_REQUEST);
  const bool known = actual.value.has_value();

  // The requested ratio is never the position; it only tells whether the flaps move.
  sample.flap_ratio = actual.value;
  // No index is read for this aircraft, so one the sample already carried must not stand beside
  // the new ratio.
  sample.flap_index.reset();
  sample.flap_control_ratio = request.value;
  sample.flap_status = to_string(known ? core::EvidenceStatus::supported : core::EvidenceStatus::unknown);
  sample.flap_source = known ? std::optional<std::string>(FLAP_ACTUAL) : std::nullopt;
  sample.flap_confidence = to_string(known ? core::EvidenceConfidence::high : core::EvidenceConfidence::none);
  // Needs both ratios. An actual 0.50 against a requested 0.55 differs by 0.05 and counts as
  // moving; without the requested ratio the field is unset, not false.
  sample.flap_transition =
      (actual.value && request.value)
          ? std::optional<bool>(std::fabs(*actual.value - *request.value) > FLAP_TRANSITION_TOLERANCE)
          : std::nullopt;

  if (known) {
    // Strictly above the threshold: a ratio of 0.04 gives OFF. An unreadable ratio takes the other
    // branch and gives UNKNOWN.
    store_switch(diagnostics,
                 known_switch("flaps_set", *actual.value > FLAPS_SET_THRESHOLD, FLAP_ACTUAL, "e170_actual_flap_ratio"));
  } else {
    store_switch(diagnostics, unknown_switch("flaps_set", concat("e170_flap_actual_", status_text(actual.status))));
  }
  evidence.set("e170_flap_actual", contract({.source = FLAP_ACTUAL,
                                           .source_kind = "xplane_actual_ratio",
                                           .status = actual.status,
                                           .reason = "actual_flap_ratio_primary",
                                           .value = actual.raw_json()}));
  evidence.set("e170_flap_request_command", contract({.source = FLAP_REQUEST,
                                                    .source_kind = "cockpit_command",
                                                    .status = request.status,
                                                    .reason = "diagnostics_only_command_not_actual_position",
                                                    .value = request.raw_json()}));
}

void apply_autobrake(TelemetrySample& sample, const Reader& reader, core::CommonSensorEvidence& evidence) {
  const Read<std::int64_t> selector = reader.integral(AUTOBRAKE_LEVEL);
  Status status = selector.status;
  std::optional<std::string_view> mode;
  if (selector.value) {
    mode = lookup_mode(AUTOBRAKE_MODES_, *selector.value);
    // The number was readable but names no position, so the status is lowered from fresh. For a
    // selector value of 2 the mode is unset and the record is unavailable, with 2 kept as its raw
    // candidate.
    if (!mode) status = Status::invalid;
  }
  sample.autobrake_mode = mode ? std::optional<std::string>(*mode) : std::nullopt;
  evidence.set("e170_autobrake_selector", contract({.source = AUTOBRAKE_LEVEL,
                .source_kind = "cockpit_selector",
                .status = status,
                .reason = mode ? "e170_autobrake_selector_table" : "unmapped_or_invalid_selector",
                .value = selector.raw_json()}));
}

// A squawk is four octal digits written as a decimal number: 0..7777, no digit 8 or 9.
bool valid_squawk(std::int64_t code) {
  // The range check comes first because the loop does not run for negative numbers and would let
  // them pass. It also rules out more than four digits.
  if (code < 0 || code > 7777) return false;
  // Tests the digits from the right: 1280 passes the 0 and fails at the 8. Leading zeros need no
  // care, as code 0021 arrives as 21, and 0 is valid without entering the loop.
  for (std::int64_t rest = code; rest > 0; rest /= 10) {
    if (rest % 10 > 7) return false;
  }
  return true;
}

void apply_transponder(TelemetrySample& sample, const Reader& reader, core::CommonSensorEvidence& evidence,
                       const XCraftsE170SwitchWriter& diagnostics) {
  const Read<std::int64_t> mode_read = reader.integral(TRANSPONDER_MODE);
  // Kept apart from mode_read.status, since an unmapped value turns a fresh read into invalid.
  // Both the switch reason and the evidence use this final status.
  Status mode_status = mode_read.status;
  std::optional<std::string_view> mode;
  if (mode_read.value) {
    mode = lookup_mode(TRANSPONDER_MODES_, *mode_read.value);
    if (!mode) mode_status = Status::invalid;
  }
  // The code is judged apart from the mode: neither invalidates the other.
  const Read<std::int64_t> code_read = reader.integral(TRANSPONDER_CODE);
  Status code_status = code_read.status;
  std::optional<std::int64_t> code = code_read.value;
  if (code && !valid_squawk(*code)) {
    // The rejected code is cleared from the sample but stays in the evidence as the raw value.
    code.reset();
    code_status = Status::invalid;
  }

  const bool available = mode.has_value();
  sample.transponder_mode = available ? std::optional<std::string>(*mode) : std::nullopt;
  // Given only together with a mapped mode. An unmapped number such as 9 is left out of the sample
  // and can be seen in the evidence record alone.
  sample.transponder_mode_raw = available ? mode_read.value : std::nullopt;
  sample.transponder_code = code;
  sample.transponder_source = available ? std::optional<std::string>(TRANSPONDER_MODE) : std::nullopt;
  sample.transponder_confidence =
      to_string(available ? core::EvidenceConfidence::high : core::EvidenceConfidence::none);

  // An unreadable or unmapped mode is UNKNOWN, never OFF; every mapped mode but TA_RA is OFF.
  if (available) {
    store_switch(diagnostics,
                 known_switch("transponder_ta_ra", *mode == "TA_RA", TRANSPONDER_MODE, "documented_xplane_mode_enum"));
  } else {
    store_switch(diagnostics,
                 unknown_switch("transponder_ta_ra", concat("e170_transponder_mode_", status_text(mode_status))));
  }
  evidence.set("e170_transponder_mode", contract({.source = TRANSPONDER_MODE,
                .source_kind = "xplane_numeric_enum",
                .status = mode_status,
                .reason = available ? "documented_xplane_mode_enum" : "invalid_or_unavailable_mode",
                .value = mode_read.raw_json()}));
  evidence.set("e170_transponder_code", contract({.source = TRANSPONDER_CODE,
                                                .source_kind = "xplane_code",
                                                .status = code_status,
                                                .reason = "code_kept_separate_from_mode",
                                                .value = code_read.raw_json()}));
}

// ---- exterior lights and parking brake ----

void apply_lights_and_brake(TelemetrySample& sample, const Reader& reader, core::CommonSensorEvidence& evidence,
                            const XCraftsE170SwitchWriter& diagnostics) {
  // Taken out of the sample for the whole step and assigned back at its end, after the nose
  // landing light has been added.
  Json light_evidence = take_mapping(sample.light_evidence);
  for (const StateSwitch& row : signal_sources) {
    const Read<bool> read = reader.boolean(row.source);
    // Assigned even when unset, so a state from before this step does not outlive a read that
    // failed.
    sample.*row.field = read.value;
    if (read.value) {
      store_switch(diagnostics, known_switch(row.field_name, *read.value, row.source, "confirmed_e170_state_switch"));
    } else {
      store_switch(diagnostics,
                   unknown_switch(row.field_name, concat("e170_", status_text(read.status), "_state_switch")));
    }
    light_evidence[row.field_name] = contract({.source = row.source,
                                               .source_kind = "cockpit_state_switch",
                                               .status = read.status,
                                               .reason = "confirmed_e170_state_switch",
                                               .value = read.raw_json()})
                                         .to_json();
  }

  // The requested brake ratio is a cockpit command, not hydraulic brake force.
  const Read<double> parking = reader.ratio(PARKING_BRAKE_RATIO);
  // A ratio of exactly 0.01 or below is released, anything above it is set, and an unreadable
  // ratio leaves the field unset, which the branch below reports as UNKNOWN.
  sample.parking_brake_set =
      parking.value ? std::optional<bool>(*parking.value > PARKING_BRAKE_SET_EPSILON_) : std::nullopt;
  if (sample.parking_brake_set) {
    store_switch(diagnostics, known_switch("parking_brake_set", *sample.parking_brake_set, PARKING_BRAKE_RATIO,
                                           "requested_brake_ratio"));
  } else {
    store_switch(diagnostics,
                 unknown_switch("parking_brake_set", concat("e170_parking_brake_", status_text(parking.status))));
  }
  evidence.set("e170_parking_brake_command_ratio", contract({.source = PARKING_BRAKE_RATIO,
                                                           .source_kind = "cockpit_command_ratio",
                                                           .status = parking.status,
                                                           .reason = "requested_brake_ratio_not_hydraulic_force",
                                                           .value = parking.raw_json()}));

  // This dataref is the E170's nose landing light only, so the global landing-lights
  // state stays unknown and the switch is kept as evidence.
  const Read<bool> nose = reader.boolean(NOSE_LANDING_LIGHT);
  Json nose_record = contract({.source = NOSE_LANDING_LIGHT,
                               .source_kind = "cockpit_state_switch",
                               .status = nose.status,
                               .reason = "diagnostics_only_nose_landing_light",
                               .value = nose.raw_json()})
                         .to_json();
  // Adds the decoded state to the record, null when unreadable, and marks it as not operational,
  // so a reader of the evidence does not take it for the landing-lights state.
  nose_record["value"] = to_json_value(nose.value);
  nose_record["operational"] = false;
  light_evidence["nose_landing_switch"] = std::move(nose_record);
  // Clears any state the sample already had, to match the UNKNOWN record stored on the next line.
  sample.landing_lights_on.reset();
  store_switch(diagnostics, unknown_switch("landing_lights_on", "e170_nose_landing_switch_not_global_landing_lights"));

  sample.light_evidence = std::move(light_evidence);
}

// ---- systems the profile cannot observe ----

void neutralize_unavailable_systems(TelemetrySample& sample, const Reader& reader, core::CommonSensorEvidence& evidence,
                                    const XCraftsE170SwitchWriter& diagnostics) {
  // Empties the fields this profile has no source for. Left alone, they would keep whatever the
  // sample carried on entry, which reads like an observation of this aircraft.
  const Read<double> speedbrake = reader.ratio(SPEEDBRAKE_RATIO);
  sample.speedbrake_handle_ratio = speedbrake.value;
  sample.spoilers_armed.reset();
  sample.spoilers_deployed.reset();
  sample.spoilers_deployed_ratio.reset();
  sample.ground_spoilers_deployed.reset();
  sample.spoiler_inner_deg.reset();
  sample.spoiler_middle_deg.reset();
  sample.spoiler_roll_deg.reset();
  sample.spoiler_asymmetry.reset();
  sample.speedbrake_armed_status = to_string(core::EvidenceStatus::unsupported);
  store_switch(diagnostics, unknown_switch("spoilers_deployed", "e170_operational_spoilers_unobservable"));
  // The handle is a command: the record may be supported while every spoiler field stays unset.
  evidence.set("e170_speedbrake_handle_command", contract({.source = SPEEDBRAKE_RATIO,
                .source_kind = "cockpit_command",
                .status = speedbrake.status,
                .reason = "diagnostics_only_command_not_operational_spoiler_state",
                .value = speedbrake.raw_json()}));

  // Set to false rather than reset, unlike the engagement fields after it, which become unset:
  // whether the autopilot is engaged is not known, and unset must not be confused with off.
  sample.autopilot_available = false;
  sample.autopilot_engaged.reset();
  sample.autopilot_1_engaged.reset();
  sample.autopilot_2_engaged.reset();
  sample.flight_director_left_on.reset();
  sample.flight_director_right_on.reset();
  sample.autothrottle_engaged.reset();
  sample.engine_anti_ice_by_engine.reset();
  sample.wing_anti_ice_on.reset();
}

}  // namespace

TelemetrySample& apply_xcrafts_e170_normalization(TelemetrySample& sample, const Json& raw,
                                                  const XCraftsE170SwitchWriter& diagnostics) {
  // Derives the freshness from the payload for callers that do not have it. A caller that has
  // already built it can use the other overload and avoid doing so again.
  const core::XPlaneFreshness freshness = core::XPlaneFreshness::of_payload(raw);
  return apply_xcrafts_e170_normalization(sample, raw, freshness, diagnostics);
}

TelemetrySample& apply_xcrafts_e170_normalization(TelemetrySample& sample, const Json& raw,
                                                  const core::XPlaneFreshness& freshness,
                                                  const XCraftsE170SwitchWriter& diagnostics) {
  const Reader reader(raw, freshness);
  // Moves the existing evidence out so that the steps extend it instead of starting afresh. Until
  // the end of the function the sample has no evidence of its own, which is why the guard below is
  // needed.
  core::CommonSensorEvidence evidence = core::CommonSensorEvidence::extending(std::move(sample.common_sensor_evidence));
  sample.common_sensor_evidence.reset();
  // Should anything escape a step, the sample keeps its evidence (with whatever records
  // the steps before had added) rather than losing it.
  struct Restore {
    TelemetrySample& sample;
    core::CommonSensorEvidence& evidence;
    bool done = false;
    // The guard is declared after evidence and so destroyed before it; its references are still
    // valid when an exception unwinds this function. Fields already written by earlier steps are
    // not rolled back.
    ~Restore() {
      if (!done) sample.common_sensor_evidence = core::Evidence::of(std::move(evidence));
    }
  } restore{sample, evidence};

  sample.aircraft_profile = std::string(PROFILE);
  apply_engines(sample, reader, evidence);
  apply_reversers(sample, reader, evidence, diagnostics);
  apply_gear(sample, reader, evidence, diagnostics);
  apply_flaps(sample, reader, evidence, diagnostics);
  apply_autobrake(sample, reader, evidence);
  apply_transponder(sample, reader, evidence, diagnostics);
  apply_lights_and_brake(sample, reader, evidence, diagnostics);
  neutralize_unavailable_systems(sample, reader, evidence, diagnostics);

  sample.common_sensor_evidence = core::Evidence::of(std::move(evidence));
  // Set only after the evidence has been handed over; otherwise the destructor would overwrite it
  // with the moved-from object.
  restore.done = true;
  return sample;
}

}  // namespace flyvane_v2::adapters
