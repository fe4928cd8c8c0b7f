// The window's score-event tables and the conversions every live-score step shares.
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"

#include <cmath>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/value_text.hpp"

namespace flyvane_v2::core::live_score {

// Turns loosely typed score data into the fixed vocabulary of the live score, and rule results
// into JSON. The lookup functions scan small constant tables from the top and report no match as
// an empty optional or a null pointer. An event code is found in two steps: an explicit code is
// taken first, and only without one does the rule name, together with the phase, select a code.
// Names and phases are trimmed and lower-cased before they are compared, while codes are matched
// exactly as given. The text functions at the end build labels from codes and limit the length of
// payload texts.
const std::array<ScoreEventDefault, 13> SCORE_EVENT_DEFAULTS{{
    {"SEATBELTS_ON_DURING_FUELING", "Seatbelts ON during fueling",
     "Seatbelt sign was ON during fueling. Expected OFF."},
    {"NO_SMOKING_OFF_DURING_FUELING", "No Smoking OFF during fueling",
     "No Smoking sign was OFF during fueling. Expected ON/AUTO."},
    {"LDG_LIGHTS_OFF_BELOW_10000", "Landing lights OFF below 10,000 ft",
     "Airborne and below 10,000 ft with landing lights OFF."},
    {"SEATBELTS_OFF_BELOW_10000", "Seatbelt sign OFF below 10,000 ft",
     "Seatbelt sign should be ON during taxi-out and below 10,000 ft."},
    {"TAXI_LIGHT_OFF_TAXI_OUT", "Taxi light OFF during taxi-out",
     "Taxi light should be ON while taxiing before takeoff."},
    {"TAXI_LIGHT_OFF_TAXI_IN", "Taxi light OFF during taxi-in", "Taxi light should be ON while taxiing after landing."},
    {"FLAPS_NOT_SET_BEFORE_TAKEOFF", "Flaps not set before takeoff",
     "Takeoff flap configuration does not match expected profile."},
    {"BEACON_OFF_MOVING_OR_AIR", "Beacon OFF while moving or airborne",
     "Beacon should be ON while moving on ground or airborne."},
    {"STROBE_OFF_AIRBORNE", "Strobe OFF while airborne", "Strobe should be ON during airborne segments."},
    {"EXTREME_VERTICAL_SPEED_CLIMB", "Excessive vertical speed", "Climb vertical speed exceeded the extreme threshold."},
    {"EXTREME_VERTICAL_SPEED_DESCENT", "Excessive vertical speed",
     "Descent vertical speed exceeded the extreme threshold."},
    {"VERTICAL_SPEED_OVER_4000_CLIMB", "Excessive vertical speed",
     "Climb vertical speed exceeded the previous profile limit."},
    {"VERTICAL_SPEED_OVER_4000_DESCENT", "Excessive vertical speed",
     "Descent vertical speed exceeded the previous profile limit."},
}};

// Names must be written in lower case, because the lookup folds its input first. The relation runs
// one way only: both IAS rules give AIRSPEED_OVER_250_BELOW_10000, so a code does not identify its
// rule. That code and TAXI_SPEED_OVER_30 have no row in SCORE_EVENT_DEFAULTS, so
// score_event_default returns nullptr for them.
const std::array<RuleNameCode, 12> RULE_NAME_TO_SCORE_EVENT_CODE{{
    {"fueling_seatbelt_off", "SEATBELTS_ON_DURING_FUELING"},
    {"fueling_no_smoking_on", "NO_SMOKING_OFF_DURING_FUELING"},
    {"descent_landing_lights_on_below_10000", "LDG_LIGHTS_OFF_BELOW_10000"},
    {"descent_seatbelt_on_below_10000", "SEATBELTS_OFF_BELOW_10000"},
    {"taxi_beacon_on", "BEACON_OFF_MOVING_OR_AIR"},
    {"takeoff_strobe_on", "STROBE_OFF_AIRBORNE"},
    {"takeoff_flap_config", "FLAPS_NOT_SET_BEFORE_TAKEOFF"},
    {"taxi_speed_limit", "TAXI_SPEED_OVER_30"},
    {"climb_vs_max", "EXTREME_VERTICAL_SPEED_CLIMB"},
    {"descent_vs_min", "EXTREME_VERTICAL_SPEED_DESCENT"},
    {"climb_ias_below_10000", "AIRSPEED_OVER_250_BELOW_10000"},
    {"descent_ias_below_10000", "AIRSPEED_OVER_250_BELOW_10000"},
}};

// Keep the row count equal to the array size: a missing row would be zero-filled, and its empty
// key would match an empty phase text.
const std::array<RuntimeRulePhase, 15> RUNTIME_PHASE_TO_RULE_PHASE{{
    {"preflight", FlightPhase::PREFLIGHT},
    {"fueling", FlightPhase::FUELING},
    {"taxi_out", FlightPhase::TAXI_OUT},
    {"takeoff_config", FlightPhase::TAKEOFF_CONFIG},
    {"takeoff", FlightPhase::TAKEOFF_ROLL},
    {"climb", FlightPhase::CLIMB},
    {"cruise", FlightPhase::CRUISE},
    {"descent", FlightPhase::DESCENT},
    {"approach", FlightPhase::APPROACH},
    {"flare", FlightPhase::FLARE},
    {"touchdown", FlightPhase::TOUCHDOWN},
    {"rollout", FlightPhase::ROLLOUT},
    {"taxi_in", FlightPhase::TAXI_IN},
    {"shutdown", FlightPhase::SHUTDOWN},
    {"parked", FlightPhase::SHUTDOWN},
}};

std::optional<std::string> text_of(const Json& value) { return value_text(value); }
std::optional<std::string> text_of(const std::optional<std::string>& value) { return value_text(value); }
// Decides from the first byte that is not blank where it can: "  A" is accepted at the A without
// building a trimmed copy.
bool has_text(const Json& value) {
  // Anything but a text writes as a text that is never blank, so it has one when truthy.
  if (!value.is_string()) return pyjson::truthy(value);
  for (const char c : value.get_ref<const std::string&>()) {
    const auto byte = static_cast<unsigned char>(c);
    // A byte from 0x80 up may belong to a Unicode blank such as U+00A0, which one byte cannot
    // show, so the full conversion decides for the whole text.
    if (byte >= 0x80) return text_of(value).has_value();
    // Python's ASCII white space: \t \n \v \f \r, the four separators 0x1C-0x1F, the blank.
    const bool blank = (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20);
    if (!blank) return true;
  }
  // Reached by an empty string and by one made of ASCII blanks only.
  return false;
}

std::string text_or_empty(const Json& value) { return value_text(value).value_or(std::string()); }

// The pointer refers to the constant table, so the caller must not free it. The comparison is
// case-sensitive: a lower-case code finds nothing.
const ScoreEventDefault* score_event_default(std::string_view code) {
  for (const ScoreEventDefault& row : SCORE_EVENT_DEFAULTS) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

std::optional<std::string> coerce_score_event_code(const Json& explicit_code, const Json& rule_name,
                                                   const Json& phase) {
  // An explicit code is not checked against any table, so an unknown one passes through in upper
  // case.
  if (std::optional<std::string> code = text_of(explicit_code)) return text::to_upper(*code);
  if (!text_of(rule_name)) return std::nullopt;
  return resolve_rule_name_score_event_code(rule_name, phase);
}

std::optional<std::string> resolve_rule_name_score_event_code(const Json& rule_name, const Json& phase) {
  const std::string name = text::to_lower(text_or_empty(rule_name));
  if (name == "taxi_light_on") {
    // Every phase but taxi_in, a missing one included, counts as taxi-out: " Taxi_In " gives
    // TAXI_LIGHT_OFF_TAXI_IN, null gives TAXI_LIGHT_OFF_TAXI_OUT.
    return std::string(text::to_lower(text_or_empty(phase)) == "taxi_in" ? "TAXI_LIGHT_OFF_TAXI_IN"
                                                                          : "TAXI_LIGHT_OFF_TAXI_OUT");
  }
  for (const RuleNameCode& row : RULE_NAME_TO_SCORE_EVENT_CODE) {
    if (row.rule_name == name) return std::string(row.code);
  }
  return std::nullopt;
}

// Recognises the rule name and the display text that leave open whether taxi-out or taxi-in is
// meant. A missing label is not generic here.
bool is_generic_taxi_light_label(const Json& label) {
  const std::string folded = text::to_lower(text_or_empty(label));
  return folded == "taxi_light_on" || folded == "taxi light during taxi";
}

namespace {

// Python's int(str(value).strip()): booleans write "True", fractions "3.0": neither reads.
constexpr json_readers::IntegerRule kScoreIntegerTextOnly{
    json_readers::Booleans::not_numbers, json_readers::Integers::exact,    json_readers::Floats::not_integers,
    json_readers::IntegerText::integer,  json_readers::OutOfRange::refused, json_readers::Negatives::read};

}  // namespace

std::optional<std::int64_t> safe_int(const Json& value) {
  if (value.is_null() || value.is_boolean()) return std::nullopt;
  return json_readers::integer(value, kScoreIntegerTextOnly);
}

// Unlike safe_int, this reads booleans: true gives 1.0 here and nothing there.
std::optional<double> safe_float(const Json& value) {
  return json_readers::finite(value, json_readers::kNumbersBooleansOrPythonText);
}

bool near_zero(std::optional<double> value) noexcept { return !value || std::abs(*value) < NEAR_ZERO; }

std::optional<FlightPhase> resolve_rule_phase(std::string_view runtime_phase) {
  const std::string key = text::to_lower(text::strip(runtime_phase));
  for (const RuntimeRulePhase& row : RUNTIME_PHASE_TO_RULE_PHASE) {
    if (row.runtime_phase == key) return row.rule_phase;
  }
  return std::nullopt;
}

// Absent values still get their key, so a reader finds the same set of keys for each result.
Json rule_result_to_mapping(const RuleResult& result, std::optional<std::int64_t> score_event_seq,
                            std::optional<double> score_event_ts) {
  Json out = Json::object();
  out["name"] = result.name;
  out["passed"] = result.passed;
  out["severity"] = result.severity;
  out["message"] = result.message;
  out["rule_code"] = to_json_value(result.rule_code);
  out["rule_label"] = to_json_value(result.rule_label);
  out["reason"] = to_json_value(result.reason);
  out["phase"] = to_json_value(result.phase);
  out["observed"] = to_json_value(result.observed);
  out["expected"] = to_json_value(result.expected);
  // Null means no delta was given, which stays distinct from a delta of 0.0.
  out["score_delta"] = result.score_delta ? Json(*result.score_delta) : Json();
  // Presence decides, not the value: a result with sequence 0 keeps it even when the fallback is
  // 7. The time below follows the same rule.
  const std::optional<std::int64_t> seq = result.seq ? result.seq : score_event_seq;
  out["seq"] = seq ? Json(*seq) : Json();
  const std::optional<double> ts = result.ts_sec ? result.ts_sec : score_event_ts;
  out["ts_sec"] = ts ? Json(*ts) : Json();
  out["limitation_code"] = to_json_value(result.limitation_code);
  // Evidence that is missing or not a JSON object is written as null.
  out["trigger_evidence"] =
      result.trigger_evidence && result.trigger_evidence->is_object() ? *result.trigger_evidence : Json();
  return out;
}

std::string title_case(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  bool previous_letter = false;
  for (char32_t cp : text::to_u32(input)) {
    const std::string one = text::from_u32(std::u32string_view(&cp, 1));
    const std::string upper = text::to_upper(one);
    const std::string lower = text::to_lower(one);
    // A letter is a code point whose upper and lower forms differ. Digits, punctuation and scripts
    // without case therefore end a run, so "over30kts" becomes "Over30Kts".
    const bool letter = upper != lower;
    out += letter ? (previous_letter ? lower : upper) : one;
    previous_letter = letter;
  }
  return out;
}

std::string code_as_label(std::string_view code) {
  // Underscores are replaced before trimming so that those at the edges disappear too:
  // "_TAXI_SPEED_" becomes "Taxi Speed".
  return title_case(text::strip(text::replace_all(code, "_", " ")));
}

void bound_payload_text(Json& value) {
  if (!value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  // No more bytes than code points allowed and nothing strip() would take: it is bounded
  // already, with nothing to trim or cut.
  if (text.size() <= PAYLOAD_TEXT_MAX_CODE_POINTS && text::ends_unstrippable(text)) return;
  // The new text is complete before it replaces the old one. The reference above points into the
  // old string and must not be used after this.
  value = bounded_payload_text(value);
}

Json bounded_payload_text(const Json& value) {
  if (!value.is_string()) return value;
  // Trimming comes before the cut so that outer blanks do not use up the limit: ten blanks
  // followed by 256 letters keep all 256 letters.
  return text::truncate_code_points(text::strip(value.get_ref<const std::string&>()), PAYLOAD_TEXT_MAX_CODE_POINTS);
}

}  // namespace flyvane_v2::core::live_score
