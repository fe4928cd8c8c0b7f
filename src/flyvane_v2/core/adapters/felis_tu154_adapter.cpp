/*
 * Fills a telemetry sample with the Tu-154 add-on's own fields from one X-Plane payload. normalize
 * wraps the payload in a PayloadView, which hands out values that are present, non-null and fresh,
 * and passes it through a fixed series of steps, one per group of aircraft systems. Later steps
 * extend mappings that earlier ones created, and the last one sums up the finished fields as
 * capability records. A reading that is missing or refused becomes an unset optional, so unknown
 * stays distinct from zero and false. From packet to packet the object carries the last accepted
 * radio height, its time and the identity generation.
 */
#include "flyvane_v2/core/adapters/felis_tu154_adapter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/adapters/engine_aggregate.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

namespace flyvane_v2::adapters {
using namespace core;  // the sample and evidence types

namespace {

using felis_tu154::EXPECTED_ENGINES;
using felis_tu154::FLAP_DETENTS;
using felis_tu154::FLAP_TOLERANCE_DEG;
using felis_tu154::M_TO_FT;
using felis_tu154::MIDDLE_FLAP_DETENTS;
using felis_tu154::REVERSER_CAPABILITY;

// The expected engine count as an array size. The name macros below produce three names, so a
// larger count would still compile but leave empty names at the end of each PerEngine table, while
// a smaller one would not compile.
constexpr std::size_t ENGINES = static_cast<std::size_t>(EXPECTED_ENGINES);
// normalize_reversers_ copies REVERSER_CAPABILITY into a per-engine list beside other lists of
// this length, so the two sizes must stay equal.
static_assert(ENGINES == REVERSER_CAPABILITY.size());

constexpr std::string_view AIRCRAFT_IDENTITY_KEY = "_aircraft_identity";
constexpr std::string_view IDENTITY_GENERATION_KEY = "identity_generation";
constexpr std::string_view TOP_IDENTITY_GENERATION_KEY = "aircraft_identity_generation";

// ---------------------------------------------------------------------------------------
// Dataref tables. Engine-indexed X-Plane arrays use 0-based element indices, the add-on's
// own names 1-based engine or unit numbers.

#define FLYVANE_TU154_IDX0_2(prefix, suffix) prefix "0" suffix, prefix "1" suffix, prefix "2" suffix
// Both macros rely on the joining of adjacent string literals, so prefix and suffix must be
// literals and an empty suffix is still passed as "". With "egt_" and "" the result is egt_1,
// egt_2 and egt_3.
#define FLYVANE_TU154_NUM1_3(prefix, suffix) prefix "1" suffix, prefix "2" suffix, prefix "3" suffix

// Tables of names are in engine or unit order. Where a Names table lists alternatives for one
// reading instead, its order is the order of preference that PayloadView::selected follows.
template <std::size_t N>
using Names = std::array<std::string_view, N>;
using PerEngine = Names<ENGINES>;

constexpr PerEngine ENGINE_BURNING{FLYVANE_TU154_IDX0_2("sim/flightmodel2/engines/engine_is_burning_fuel[", "]")};
constexpr PerEngine ENGINE_RUNNING{FLYVANE_TU154_IDX0_2("sim/flightmodel/engine/ENGN_running[", "]")};
constexpr PerEngine ENGINE_N1{FLYVANE_TU154_IDX0_2("sim/flightmodel/engine/ENGN_N1_[", "]")};
constexpr PerEngine ENGINE_N2{FLYVANE_TU154_IDX0_2("sim/flightmodel/engine/ENGN_N2_[", "]")};
constexpr PerEngine ENGINE_EGT_GAUGE{FLYVANE_TU154_NUM1_3("sim/custom/gauges/eng/egt_", "")};
constexpr PerEngine ENGINE_EGT_XPLANE{FLYVANE_TU154_IDX0_2("sim/cockpit2/engine/indicators/EGT_deg_C[", "]")};
constexpr PerEngine ENGINE_FUEL_FLOW_GAUGE{FLYVANE_TU154_NUM1_3("sim/custom/gauges/eng/fuel_flow_", "")};
// kg/s; stored as kg/h.
constexpr PerEngine ENGINE_FUEL_FLOW_XPLANE{
    FLYVANE_TU154_IDX0_2("sim/cockpit2/engine/indicators/fuel_flow_kg_sec[", "]")};
// Found inside a source name, this marks a fuel flow that still needs converting to kg/h. It must
// occur in the ENGINE_FUEL_FLOW_XPLANE names and must not occur in the gauge names, or the wrong
// readings are multiplied by 3600.
constexpr std::string_view KG_PER_SEC_MARK = "fuel_flow_kg_sec";
constexpr PerEngine ENGINE_RPM_LOW{FLYVANE_TU154_NUM1_3("sim/custom/gauges/engine/rpm_low_", "")};
constexpr PerEngine ENGINE_RPM_HIGH{FLYVANE_TU154_NUM1_3("sim/custom/gauges/engine/rpm_high_", "")};
constexpr PerEngine ENGINE_FUEL_PRESSURE{FLYVANE_TU154_NUM1_3("sim/custom/gauges/eng/fuel_press_", "")};
constexpr PerEngine ENGINE_OIL_PRESSURE{FLYVANE_TU154_NUM1_3("sim/custom/gauges/eng/oil_press_", "")};
constexpr PerEngine ENGINE_OIL_TEMPERATURE{FLYVANE_TU154_NUM1_3("sim/custom/gauges/eng/oil_temp_", "")};
constexpr PerEngine ENGINE_VIBRATION{FLYVANE_TU154_NUM1_3("sim/custom/gauges/eng/vibra_", "")};
constexpr PerEngine ENGINE_OIL_QUANTITY{FLYVANE_TU154_NUM1_3("sim/custom/gauges/eng/oil_qty_", "")};
constexpr PerEngine THROTTLE{FLYVANE_TU154_NUM1_3("sim/custom/controlls/throttle_", "")};
constexpr PerEngine THROTTLE_ENG{FLYVANE_TU154_NUM1_3("sim/custom/controlls/throttle_", "_ENG")};
constexpr std::string_view STARTER_PRESSURE = "sim/custom/start/starter_pressure";
constexpr std::string_view START_SYSTEM_WORKING = "sim/custom/start/start_sys_work";
constexpr PerEngine APD_WORKING{FLYVANE_TU154_NUM1_3("sim/custom/start/apd_working_", "")};
constexpr PerEngine START_FUEL_IN{FLYVANE_TU154_NUM1_3("sim/custom/start/fuel_in_", "")};
constexpr std::string_view APU_N1 = "sim/custom/eng/apu_n1";

// Reversers exist on the outer engines only; index [1] is never read.
constexpr std::string_view REVERSER_RATIO_LEFT = "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[0]";
constexpr std::string_view REVERSER_RATIO_RIGHT = "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[2]";
constexpr std::string_view ENGINE_MODE_LEFT = "sim/flightmodel/engine/ENGN_propmode[0]";
constexpr std::string_view ENGINE_MODE_RIGHT = "sim/flightmodel/engine/ENGN_propmode[2]";
constexpr std::string_view REVERSER_LEVER_LEFT = "sim/custom/controlls/revers_L";
constexpr std::string_view REVERSER_LEVER_RIGHT = "sim/custom/controlls/revers_R";
// Compared with the raw engine mode for diagnostics. Deployment is decided by the ratios, so a
// wrong number here would not change reverser_deployed.
constexpr std::int64_t ENGINE_MODE_REVERSE = 3;
// The comparison is strict: a ratio of exactly 0.01 still counts as stowed, 0.02 as deployed.
constexpr double REVERSER_DEPLOYED_ABOVE = 0.01;
// Largest left-right difference still called symmetric: 0.80 against 0.75 is, 0.80 against 0.60 is
// not.
constexpr double REVERSER_SYMMETRY_LIMIT = 0.1;

constexpr std::string_view FLAP_HANDLE_RATIO = "sim/cockpit2/controls/flap_ratio";
constexpr std::string_view FLAP_LEVER = "sim/custom/controll/flaps_lever";
constexpr std::string_view FLAP_INNER_LEFT = "sim/flightmodel/controls/wing1l_fla1def";
constexpr std::string_view FLAP_INNER_RIGHT = "sim/flightmodel/controls/wing1r_fla1def";
constexpr std::string_view FLAP_MIDDLE_LEFT = "sim/flightmodel/controls/wing2l_fla2def";
constexpr std::string_view FLAP_MIDDLE_RIGHT = "sim/flightmodel/controls/wing2r_fla2def";
constexpr std::string_view SLAT_RATIO = "sim/flightmodel2/controls/slat1_deploy_ratio";
// Full scale of flap_ratio in degrees: a detent at 36 would give 36 / 45 = 0.8.
constexpr double FLAP_RATIO_DIVISOR_DEG = 45.0;

// The add-on's own lever is preferred; X-Plane's ratio is read when the lever is missing, stale or
// not a number.
constexpr Names<2> SPEEDBRAKE_HANDLE{"sim/custom/controlls/spoilers_lever", "sim/cockpit2/controls/speedbrake_ratio"};
constexpr std::string_view SPOILER_INNER_LEFT = "sim/flightmodel/controls/wing1l_spo1def";
constexpr std::string_view SPOILER_INNER_RIGHT = "sim/flightmodel/controls/wing1r_spo1def";
constexpr std::string_view SPOILER_MIDDLE_LEFT = "sim/flightmodel/controls/wing2l_spo2def";
constexpr std::string_view SPOILER_MIDDLE_RIGHT = "sim/flightmodel/controls/wing2r_spo2def";
constexpr std::string_view SPOILER_ROLL_LEFT = "sim/flightmodel/controls/wing2l_spo1def";
constexpr std::string_view SPOILER_ROLL_RIGHT = "sim/flightmodel/controls/wing2r_spo1def";
// Compared with the absolute angle, strictly: 0.5 degrees is still retracted, and -3.0 counts as
// deployed.
constexpr double SPOILER_DEPLOYED_ABOVE_DEG = 0.5;
// Applied to the inner pair and the middle pair separately. Left 10.0 against right 7.5 is an
// asymmetry, 10.0 against 8.0 is not.
constexpr double SPOILER_ASYMMETRY_ABOVE_DEG = 2.0;

constexpr std::string_view RV5_HEIGHT = "sim/custom/misc/rv5_alt_left";  // metres
constexpr std::string_view RV5_FLAG = "sim/custom/gauges/alt/radioalt_flag_left";
constexpr std::string_view RV5_POWER = "sim/custom/switchers/ovhd/rv5_1_on";
constexpr std::string_view RV5_FAILURE = "sim/custom/failures/rv1_fail";
constexpr std::string_view BUS27_LEFT = "sim/custom/elec/bus27_volt_left";
constexpr std::string_view BUS115_1 = "sim/custom/elec/bus115_1_volt";
constexpr std::string_view RV5_TEST = "sim/custom/gauges/alt/radioalt_button_left";
constexpr Names<2> GENERIC_RADIO_HEIGHT{"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot",
                                        "sim/cockpit2/gauges/actuators/radio_altimeter_height_ft_pilot"};
constexpr std::string_view GEOMETRIC_AGL_SOURCE = "sim/flightmodel/position/y_agl";
// Strict lower bounds: a bus at exactly 13.0 V, or 110.0 V for the next one, counts as unpowered.
// The transponder step uses the 27 V bound too, so a change here moves both systems.
constexpr double BUS27_POWERED_ABOVE_V = 13.0;
constexpr double BUS115_POWERED_ABOVE_V = 110.0;
constexpr double RV5_MAX_HEIGHT_M = 800.0;
// The four jump constants work together in normalize_radio_altitude_. Within this window the
// allowed change is the larger of 500 ft and 1500 ft per second of elapsed time, so the fixed
// floor rules up to a third of a second and the rate after that.
constexpr double JUMP_WINDOW_SEC = 2.5;
constexpr double JUMP_MIN_DT_SEC = 0.001;
constexpr double JUMP_MIN_LIMIT_FT = 500.0;
constexpr double JUMP_RATE_FT_PER_SEC = 1500.0;

constexpr std::string_view NAV_LIGHT_SWITCH = "sim/custom/lights/nav_lights_set";
constexpr std::string_view BEACON_SWITCH = "sim/custom/lights/strobe_set";  // the red beacon
constexpr std::string_view WING_LIGHT_LEFT = "sim/custom/lights/wing_light_left_set";
constexpr std::string_view WING_LIGHT_RIGHT = "sim/custom/lights/wing_light_right_set";
constexpr std::string_view TAIL_LIGHT = "sim/custom/lights/tail_light_set";
constexpr std::string_view LANDING_MODE_LEFT = "sim/custom/lights/landing_mode_set_L";
constexpr std::string_view LANDING_MODE_RIGHT = "sim/custom/lights/landing_mode_set_R";
constexpr std::string_view LANDING_LIGHT_CUTOFF = "sim/custom/lights/landing_light_off";
constexpr std::string_view SIGN_BELTS = "sim/custom/switchers/ovhd/sign_belts";
constexpr std::string_view SIGN_NO_SMOKING = "sim/custom/switchers/ovhd/sign_nosmoke";
constexpr std::string_view SIGN_EXIT = "sim/custom/switchers/ovhd/sign_exit";
constexpr std::string_view XPLANE_NAV_LIGHTS = "sim/cockpit2/switches/navigation_lights_on";
constexpr std::string_view XPLANE_BEACON = "sim/cockpit2/switches/beacon_on";

constexpr std::string_view ABSU_ROLL_CHANNEL = "sim/custom/switchers/console/absu_roll_ch_on";
constexpr std::string_view ABSU_PITCH_CHANNEL = "sim/custom/switchers/console/absu_pitch_ch_on";
constexpr std::string_view ABSU_ROLL_MAIN_MODE = "sim/custom/absu/roll_main_mode";
constexpr std::string_view ABSU_PITCH_MAIN_MODE = "sim/custom/absu/pitch_main_mode";
constexpr std::string_view ABSU_ROLL_SUB_MODE = "sim/custom/absu/roll_sub_mode";
constexpr std::string_view ABSU_PITCH_SUB_MODE = "sim/custom/absu/pitch_sub_mode";
constexpr std::string_view NAV1_COURSE_FLAG = "sim/custom/radio/nav1_cs_flag";
constexpr std::string_view NAV1_GLIDESLOPE_FLAG = "sim/custom/radio/nav1_gs_flag";
constexpr std::string_view ABSU_NAV_SWITCH = "sim/custom/switchers/console/absu_nav_on";
constexpr std::string_view ABSU_LANDING_SWITCH = "sim/custom/switchers/console/absu_landing_on";
constexpr std::string_view ABSU_NEEDLES_SWITCH = "sim/custom/switchers/console/absu_needles_on";
constexpr std::string_view SAU_STU_POWER = "sim/custom/switchers/ovhd/sau_stu_on";
constexpr std::string_view ABSU_COURSE_DEVIATION = "sim/custom/absu/course_out";
constexpr std::string_view ABSU_GLIDESLOPE_DEVIATION = "sim/custom/absu/gs_out";
// The mode numbers below are compared for equality with whole-number readings. A mode that is not
// listed gives false in the derived flags, while an unreadable one leaves them unset.
constexpr std::int64_t MAIN_MODE_STABILISATION = 2;
constexpr std::int64_t SUB_MODE_APPROACH_ARMED = 10;
constexpr std::int64_t ROLL_SUB_MODE_LOCALIZER = 6;
constexpr std::int64_t PITCH_SUB_MODE_GLIDESLOPE = 5;

constexpr std::string_view TU154_TRANSPONDER_CODE = "sim/cockpit/radios/transponder_code";
constexpr std::string_view TRANSPONDER_MODE_SWITCH = "sim/custom/switchers/ovhd/transponder_mode";

constexpr std::string_view GROSS_WEIGHT = "sim/flightmodel/weight/m_total";    // kg
constexpr std::string_view PAYLOAD_WEIGHT = "sim/flightmodel/weight/m_fixed";  // kg
// The order here is the order of fuel_tank_kg in the sample. Every name in the table must yield a
// reading before a fuel total is given, so adding a name also adds a condition.
constexpr Names<6> FUEL_TANKS{FLYVANE_TU154_IDX0_2("sim/flightmodel/weight/m_fuel[", "]"),
                              "sim/flightmodel/weight/m_fuel[3]", "sim/flightmodel/weight/m_fuel[4]",
                              "sim/flightmodel/weight/m_fuel[5]"};                 // kg
constexpr std::string_view CG_OFFSET = "sim/flightmodel/misc/cgz_ref_to_default";  // m

constexpr PerEngine ENGINE_ANTI_ICE{FLYVANE_TU154_NUM1_3("sim/custom/switchers/eng/antiice_eng_", "")};
constexpr std::string_view WING_ANTI_ICE = "sim/custom/switchers/eng/antiice_wing";
constexpr Names<3> PITOT_HEAT{FLYVANE_TU154_NUM1_3("sim/custom/switchers/ovhd/pitot_heat_", "")};
constexpr std::string_view SLAT_ANTI_ICE = "sim/custom/switchers/eng/antiice_slats";
constexpr Names<3> WINDOW_HEAT{FLYVANE_TU154_NUM1_3("sim/custom/switchers/ovhd/window_heat_", "")};
constexpr std::string_view ICE_DETECTED = "sim/custom/antiice/ice_detected";
constexpr std::string_view ICE_DETECTOR_OK = "sim/custom/antiice/ice_detect_ok";
constexpr std::string_view WING_HEATING = "sim/custom/antiice/wing_heating";
constexpr std::string_view SLAT_HEATING = "sim/custom/antiice/slat_heating";
constexpr PerEngine ENGINE_HEAT_VALVE{FLYVANE_TU154_NUM1_3("sim/custom/antiice/eng_heat_open_", "")};

#undef FLYVANE_TU154_IDX0_2
#undef FLYVANE_TU154_NUM1_3

// ---------------------------------------------------------------------------------------
// Value rules of this normaliser: numbers and numeric text as float() reads it ("nan" and
// "inf" parse and are then refused), and a JSON boolean is never a number (the common
// sensor foundation reads it as 1 or 0; the two rules are kept apart on purpose).
std::optional<double> finite(const Json* value) { return json_readers::finite(value, json_readers::kNumbersOrText); }

// A whole number; outside the int64 range it is no readable integer.
std::optional<std::int64_t> integer(const Json* value) {
  return json_readers::integer(value, json_readers::kWholeDoubleOrPythonText);
}

std::optional<bool> boolean(const Json* value) { return json_readers::boolean_at_least_half(value); }

// Never clamped: a value outside 0..1 is no ratio.
std::optional<double> unit_ratio(const Json* value) {
  return json_readers::unit_ratio(value, json_readers::kNumbersOrText);
}

// A product of two finite numbers can still overflow; an infinity is no reading.
using json_readers::finite_or_none;

// ---------------------------------------------------------------------------------------
// JSON building.

template <class T>
Json opt(const std::optional<T>& value) {
  // An unset value is written as JSON null, so the key stays in place for readers. A view is
  // copied into an owned string before it goes into the tree.
  if (!value) return Json(nullptr);
  if constexpr (std::is_same_v<T, std::string_view>) {
    return Json(std::string(*value));
  } else {
    return Json(*value);
  }
}

// Unset entries become null instead of being skipped, which keeps position i tied to engine or
// unit i + 1. {1.5, unset, 2.0} becomes [1.5, null, 2.0].
template <class T>
Json opt_list(const std::vector<std::optional<T>>& values) {
  Json out = Json::array();
  for (const auto& value : values) out.push_back(opt(value));
  return out;
}

template <class T, std::size_t N>
Json opt_list(const std::array<std::optional<T>, N>& values) {
  Json out = Json::array();
  for (const auto& value : values) out.push_back(opt(value));
  return out;
}

bool nonempty(const std::optional<std::string>& text) { return text && !text->empty(); }

// A vocabulary word read back from one of the sample's text fields. The fields are copied
// unchecked, so a text that is no member of the vocabulary stays that text.
using core::WordOrText;

// Has three outcomes: unset or empty text gives the fallback, a known name gives the enum member,
// and other text is carried through unchanged. The last case keeps an unexpected word visible in
// the capability record instead of hiding it behind the fallback.
template <base::NamedEnum E>
WordOrText<E> word_or(const std::optional<std::string>& text, E fallback) {
  if (!nonempty(text)) return fallback;  // empty means unset or the empty text
  if (const std::optional<E> member = base::enum_from_name<E>(*text)) return *member;
  return *text;
}

// Looking at the enum alternative is enough, because word_or has already turned a text that names
// a member into that member. Words kept as text compare as false.
template <base::NamedEnum E>
bool is(const WordOrText<E>& word, E member) {
  const E* held = std::get_if<E>(&word);
  return held != nullptr && *held == member;
}


// The text a sample's status or confidence field holds.
std::string word_text(base::NamedEnum auto member) { return std::string(base::enum_name(member)); }

// One capability record: seven keys in their fixed order.
// `units` is static text.
core::FelisTu154Capability capability(WordOrText<EvidenceStatus> status, std::optional<std::string_view> source,
                                      std::optional<std::string_view> units, WordOrText<EvidenceConfidence> confidence,
                                      std::optional<std::string_view> fallback = std::nullopt,
                                      std::optional<std::string_view> limitation_reason = std::nullopt) {
  // source, fallback and limitation_reason are copied into strings because some callers pass views
  // of the sample's own text fields, which may change later. units gets no such copy here, so
  // callers must keep to string literals for it.
  core::FelisTu154Capability record;
  record.status = std::move(status);
  if (source) record.source = std::string(*source);
  record.units = units;
  record.freshness = "per_value_timestamp";
  record.confidence = std::move(confidence);
  if (fallback) record.fallback = std::string(*fallback);
  if (limitation_reason) record.limitation_reason = std::string(*limitation_reason);
  return record;
}

// The result borrows the optional's string and is valid while that string stays unchanged. Its
// users hand it straight to capability, which makes the copy.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The sample's mapping as an object to extend (a record by its mapping form; anything
// else starts empty).
Json& object_field(core::TelemetrySample::Mapping& field) {
  if (field.has_value() && field.json() == nullptr) field = field.to_json();
  if (!field->is_object()) field = Json::object();
  // The caller writes through this reference into the sample's own mapping. Do not hold it across
  // a new assignment to the same field.
  return field.mutable_json();
}

// The engine-state evidence builder's alias lists want std::string spans that outlive
// the call; built once from the tables above.
struct EvidenceAliases {
  std::array<std::array<std::string, 1>, ENGINES> running;
  std::array<std::array<std::string, 1>, ENGINES> combustion;
  std::array<std::array<std::string, 1>, ENGINES> n1;
  std::array<std::array<std::string, 1>, ENGINES> n2;
  // The two names stand in the order that normalize_engines_ uses, gauge first. Keep them alike,
  // or the evidence and the sample could take their fuel flow from different datarefs.
  std::array<std::array<std::string, 2>, ENGINES> fuel_flow;
  std::array<std::array<std::string, 1>, ENGINES> starter;
};

// A function-local static is built on first use, once even with several threads, and lives until
// the program ends. The spans that alias_function hands out depend on that lifetime.
const EvidenceAliases& evidence_aliases() {
  static const EvidenceAliases aliases = [] {
    EvidenceAliases out;
    for (std::size_t i = 0; i < ENGINES; ++i) {
      // The two running datarefs go into separate lists here, while normalize_engines_ treats them
      // as two sources of one state and tries the burning one first.
      out.running[i] = {std::string(ENGINE_RUNNING[i])};
      out.combustion[i] = {std::string(ENGINE_BURNING[i])};
      out.n1[i] = {std::string(ENGINE_N1[i])};
      out.n2[i] = {std::string(ENGINE_N2[i])};
      out.fuel_flow[i] = {std::string(ENGINE_FUEL_FLOW_GAUGE[i]), std::string(ENGINE_FUEL_FLOW_XPLANE[i])};
      out.starter[i] = {std::string(APD_WORKING[i])};
    }
    return out;
  }();
  return aliases;
}

// The returned function keeps a reference to the table, not a copy, so the table must outlive it.
// That holds for the members of the static evidence_aliases().
template <std::size_t K>
EngineAliasFunction alias_function(const std::array<std::array<std::string, K>, ENGINES>& table) {
  return [&table](std::int64_t engine) -> std::span<const std::string> {
    // Engine numbers start at 1 here: engine 3 reads table[2]. Numbers outside 1 to
    // EXPECTED_ENGINES get an empty list of names instead of an index out of range.
    if (engine < 1 || engine > EXPECTED_ENGINES) return {};
    return table[static_cast<std::size_t>(engine - 1)];
  };
}

}  // namespace

// ---------------------------------------------------------------------------------------
// One packet's view and accessors. Lives for one normalize call and reads the payload in
// place; the case-folded key index is built on the first look-up that misses an exact key.

class FelisTu154TelemetryNormalizer::PayloadView {
 public:
  // As selected returns it, value and source are both set or both unset. A step may drop the value
  // afterwards and keep the source, which then tells where the refused reading came from.
  template <class T>
  struct Selected {
    std::optional<T> value;
    std::optional<std::string_view> source;  // one of the table names
  };

  // `freshness` is the payload's.
  PayloadView(const Json& raw, const core::XPlaneFreshness& freshness)
      : raw_(raw.get_ptr<const Json::object_t*>()),
        freshness_(freshness),
        folded_(raw, CaselessFold::casefold, CaselessWins::last) {}

  PayloadView(const PayloadView&) = delete;
  PayloadView& operator=(const PayloadView&) = delete;

  // The raw members without the null and freshness rules, or nullptr when the payload is not an
  // object. normalize uses it for the identity entries, which are listener data and not datarefs.
  [[nodiscard]] const Json::object_t* object() const { return raw_; }

  // The value of a present, non-null, fresh dataref, or nullptr.
  [[nodiscard]] const Json* get(std::string_view name) const { return usable_(name); }

  // The first of several names that is present, non-null and fresh; its value, unconverted.
  [[nodiscard]] const Json* get_any(std::span<const std::string> names) const {
    // The search ends at the first usable value whether or not it can be converted later. selected
    // differs: there a value the decoder refuses lets the next name have its turn.
    for (const std::string& name : names) {
      if (const Json* value = usable_(name)) return value;
    }
    return nullptr;
  }

  // The first usable name whose value the decoder accepts; a refused value moves on.
  template <class Decoder>
  [[nodiscard]] auto selected(std::span<const std::string_view> sources, Decoder decoder) const {
    using Result = std::invoke_result_t<Decoder, const Json*>;
    // The decoder must return an optional; its value_type becomes the type of Selected. Passing
    // boolean gives Selected<bool>, passing finite gives Selected<double>.
    Selected<typename Result::value_type> out;
    for (const std::string_view name : sources) {
      const Json* value = usable_(name);
      if (value == nullptr) continue;
      // The condition tests whether the optional holds something, not what it holds. A decoded
      // false or 0.0 is therefore an accepted reading and ends the search.
      if (Result decoded = decoder(value)) {
        out.value = std::move(decoded);
        out.source = name;
        return out;
      }
    }
    return out;
  }

  // Wraps the single name as a span of one over the parameter, which lives as long as the inner
  // call. The stored source is a copy of the view and points at the caller's text, so the name
  // must outlive the result.
  template <class Decoder>
  [[nodiscard]] auto selected(std::string_view source, Decoder decoder) const {
    return selected(std::span<const std::string_view>(&source, 1), decoder);
  }

 private:
  struct Lookup {
    bool present = false;
    const Json* value = nullptr;  // nullptr when absent or null
  };

  // The exact key wins over the case-folded index.
  [[nodiscard]] Lookup lookup_(std::string_view source) const {
    if (raw_ == nullptr) return {};
    // An exact key that holds null ends the look-up here as present without a value. The
    // case-folded index is asked when the exact key is absent, so a differently spelled duplicate
    // cannot stand in for an explicit null.
    if (const auto it = raw_->find(source); it != raw_->end()) {
      return {true, it->second.is_null() ? nullptr : &it->second};
    }
    const Json* folded = folded_.find(source);
    if (folded == nullptr) return {};
    return {true, folded->is_null() ? nullptr : folded};
  }

  // Freshness is looked up by the exact requested name; only the boolean true is fresh.
  [[nodiscard]] bool fresh_(std::string_view source) const {
    // A payload without freshness data has its values accepted as they are. Once the data is
    // there, a name without an entry is refused, so a dataref that was not tracked does not pass
    // as current.
    if (!freshness_.present()) return true;
    const core::FreshnessEntryRef found = freshness_.entry(source);
    return found && found.fresh_is_true();
  }

  [[nodiscard]] const Json* usable_(std::string_view name) const {
    const Lookup found = lookup_(name);
    // Three refusals share one result: absent, null and stale all give nullptr, and the readers
    // downstream cannot tell them apart. Freshness comes last, so it is not looked up for a value
    // that would be refused anyway.
    if (!found.present || found.value == nullptr || !fresh_(name)) return nullptr;
    return found.value;
  }

  const Json::object_t* raw_ = nullptr;
  const core::XPlaneFreshness freshness_;  // the payload's freshness
  // Unicode default case folding; of two keys that fold alike the later one wins.
  CaselessIndex folded_;
};

// ---------------------------------------------------------------------------------------

void FelisTu154TelemetryNormalizer::reset() {
  // Height and time are cleared together because the jump check needs both. With the generation
  // cleared too, the next packet that carries one counts as a new aircraft, and the next height is
  // accepted without comparison.
  last_radio_alt_ft_.reset();
  last_radio_alt_ts_.reset();
  identity_generation_.reset();
}

TelemetrySample& FelisTu154TelemetryNormalizer::normalize(TelemetrySample& sample, const Json& raw_payload) {
  // For callers that have not read the payload's freshness themselves; the other overload does the
  // work.
  const core::XPlaneFreshness freshness = core::XPlaneFreshness::of_payload(raw_payload);
  return normalize(sample, raw_payload, freshness);
}

TelemetrySample& FelisTu154TelemetryNormalizer::normalize(TelemetrySample& sample, const Json& raw_payload,
                                                          const core::XPlaneFreshness& freshness) {
  // The steps share this one view, so a case-folded index built for one of them serves the rest.
  // The view reads raw_payload in place and must not outlive this call.
  const PayloadView view(raw_payload, freshness);

  // The identity record's generation when the record is a mapping (even without one),
  // else the listener's top-level entry.
  std::optional<std::int64_t> generation;
  // With a payload that is not an object the generation stays unset and view.get finds nothing.
  // The steps still run, so the sample ends up with explicitly unset fields instead of leftovers.
  if (const Json::object_t* raw = view.object(); raw != nullptr) {
    const auto identity = raw->find(AIRCRAFT_IDENTITY_KEY);
    if (identity != raw->end() && identity->second.is_object()) {
      const auto& record = identity->second.get_ref<const Json::object_t&>();
      if (const auto it = record.find(IDENTITY_GENERATION_KEY); it != record.end()) generation = integer(&it->second);
    } else if (const auto it = raw->find(TOP_IDENTITY_GENERATION_KEY); it != raw->end()) {
      generation = integer(&it->second);
    }
  }
  // The stored height belongs to the previous aircraft; keeping it could make the first reading of
  // the new one look like an impossible jump. The first generation seen also counts as a change,
  // while a packet without one leaves the memory alone.
  if (generation && generation != identity_generation_) {
    last_radio_alt_ft_.reset();
    last_radio_alt_ts_.reset();
    identity_generation_ = generation;
  }

  sample.aircraft_profile = std::string(felis_tu154::PROFILE);
  // Later steps read what earlier ones wrote: the order is part of the contract.
  normalize_engines_(sample, view);
  // Extends the engine_diagnostics mapping that normalize_engines_ assigns as a whole. Run before
  // it, the reverser keys would be overwritten; the weight step depends on the same order.
  normalize_reversers_(sample, view);
  normalize_flaps_(sample, view);
  normalize_spoilers_(sample, view);
  normalize_radio_altitude_(sample, view);
  normalize_lights_and_signs_(sample, view);
  normalize_absu_(sample, view);
  normalize_transponder_(sample, view);
  normalize_weight_and_fuel_(sample, view);
  normalize_anti_ice_(sample, view);
  // Must stay last: it reads the status, confidence and source fields of the steps above and would
  // otherwise report those of an earlier state of the sample.
  build_capabilities_(sample);
  return sample;
}

// ---------------------------------------------------------------------------------------
// Engines. Running state comes only from the two running datarefs; fuel flow and the start
// system are diagnostics.

void FelisTu154TelemetryNormalizer::normalize_engines_(TelemetrySample& sample, const PayloadView& view) {
  // Sized up front with unset entries, so index i stands for engine i + 1 in every one of these
  // lists, whatever could be read.
  std::vector<std::optional<bool>> running(ENGINES);
  std::vector<std::optional<double>> n1(ENGINES);
  std::vector<std::optional<double>> n2(ENGINES);
  std::vector<std::optional<double>> egt(ENGINES);
  std::vector<std::optional<double>> fuel_flow(ENGINES);
  std::vector<std::string> status;  // the sample's per-engine words
  status.reserve(ENGINES);
  std::array<std::optional<std::string_view>, ENGINES> running_source;
  std::array<std::optional<std::string_view>, ENGINES> n1_source;
  std::array<std::optional<std::string_view>, ENGINES> n2_source;
  std::array<std::optional<std::string_view>, ENGINES> egt_source;
  std::array<std::optional<std::string_view>, ENGINES> fuel_flow_source;
  std::array<std::optional<double>, ENGINES> rpm_low;
  std::array<std::optional<double>, ENGINES> rpm_high;

  for (std::size_t i = 0; i < ENGINES; ++i) {
    // Fuel burning is asked before ENGN_running. The second dataref decides if the first is
    // absent, stale or unreadable, but not when the first says false.
    const Names<2> running_names{ENGINE_BURNING[i], ENGINE_RUNNING[i]};
    const Names<2> egt_names{ENGINE_EGT_GAUGE[i], ENGINE_EGT_XPLANE[i]};
    const Names<2> fuel_flow_names{ENGINE_FUEL_FLOW_GAUGE[i], ENGINE_FUEL_FLOW_XPLANE[i]};
    auto r = view.selected(running_names, boolean);
    auto s1 = view.selected(ENGINE_N1[i], finite);
    auto s2 = view.selected(ENGINE_N2[i], finite);
    auto e = view.selected(egt_names, finite);
    auto f = view.selected(fuel_flow_names, finite);
    // Applies to the X-Plane source alone, as the gauge values are stored unchanged: 0.5 kg/s
    // becomes 1800 kg/h. If the product overflows, the value is dropped but the source name stays,
    // and the engine then counts as incomplete.
    if (f.value && f.source && f.source->find(KG_PER_SEC_MARK) != std::string_view::npos) {
      f.value = finite_or_none(*f.value * 3600.0);  // kg/s -> kg/h
    }
    running[i] = r.value;
    n1[i] = s1.value;
    n2[i] = s2.value;
    egt[i] = e.value;
    fuel_flow[i] = f.value;
    running_source[i] = r.source;
    n1_source[i] = s1.source;
    n2_source[i] = s2.source;
    egt_source[i] = e.source;
    fuel_flow_source[i] = f.source;
    // The add-on's two rpm gauges go to the diagnostics. They are not part of the completeness
    // test below, so a missing gauge does not degrade the engine.
    rpm_low[i] = finite(view.get(ENGINE_RPM_LOW[i]));
    rpm_high[i] = finite(view.get(ENGINE_RPM_HIGH[i]));
    // Each operand is an optional tested for presence, not for its content. A stopped engine with
    // running false and N1 0.0 is therefore complete and supported; one missing channel out of the
    // five makes it degraded.
    const bool complete = r.value && s1.value && s2.value && e.value && f.value;
    status.push_back(word_text(complete ? EvidenceStatus::supported : EvidenceStatus::degraded));
  }

  bool coverage_complete = true;
  // Complete coverage asks for five channels on three engines. It is worked out before status is
  // moved into the sample, since the moved-from list can no longer be relied on.
  for (const std::string& word : status) coverage_complete = coverage_complete && word == EvidenceStatus::supported;

  const EngineAggregate aggregate = felis_tu154_engine_aggregate(running, coverage_complete);

  sample.engine_count = EXPECTED_ENGINES;
  // Copied where its neighbours are moved: the evidence check at the end of this step still reads
  // running.
  sample.engine_running = running;
  sample.engine_n1_pct = std::move(n1);
  sample.engine_n2_pct = std::move(n2);
  sample.engine_egt_c = std::move(egt);
  sample.engine_fuel_flow = std::move(fuel_flow);
  sample.engine_data_status = std::move(status);
  apply_engine_aggregate(sample, aggregate);

  std::vector<std::optional<double>> throttle(ENGINES);
  // unit_ratio is the decoder here, so a first throttle value outside 0 to 1 is refused inside the
  // selection and the _ENG name is tried. A range check after the selection would lose that second
  // chance.
  for (std::size_t i = 0; i < ENGINES; ++i) {
    const Names<2> names{THROTTLE[i], THROTTLE_ENG[i]};
    throttle[i] = view.selected(names, unit_ratio).value;
  }
  sample.throttle_position_by_engine = std::move(throttle);

  // Start-system readings are kept together under a diagnostics_only mark. They feed no running
  // state in this step: an air starter at work does not make its engine count as running.
  Json start = Json::object();
  start["starter_pressure"] = opt(finite(view.get(STARTER_PRESSURE)));
  start["start_system_working"] = opt(boolean(view.get(START_SYSTEM_WORKING)));
  Json apd = Json::array();
  Json fuel_in = Json::array();
  for (std::size_t i = 0; i < ENGINES; ++i) {
    apd.push_back(opt(boolean(view.get(APD_WORKING[i]))));
    fuel_in.push_back(opt(boolean(view.get(START_FUEL_IN[i]))));
  }
  start["apd_working"] = std::move(apd);
  start["start_fuel_in"] = std::move(fuel_in);
  start["apu_n1_pct"] = opt(finite(view.get(APU_N1)));
  start["diagnostics_only"] = true;
  sample.engine_start_evidence = std::move(start);

  // Reads one gauge per engine and writes null where there is no usable number, so the three
  // positions still match the engines.
  const auto gauge = [&view](const PerEngine& names) {
    Json out = Json::array();
    for (const std::string_view name : names) out.push_back(opt(finite(view.get(name))));
    return out;
  };
  Json source_by_field = Json::object();
  // Each list names the dataref that supplied the value for engine 1, 2 and 3, or null. A fuel
  // flow can show a source here while its value in the sample is unset, when the conversion to
  // kg/h overflowed.
  source_by_field["running"] = opt_list(running_source);
  source_by_field["n1"] = opt_list(n1_source);
  source_by_field["n2"] = opt_list(n2_source);
  source_by_field["egt"] = opt_list(egt_source);
  source_by_field["fuel_flow"] = opt_list(fuel_flow_source);
  Json diagnostics = Json::object();
  diagnostics["source_by_field"] = std::move(source_by_field);
  diagnostics["custom_rpm_low_pct"] = opt_list(rpm_low);
  diagnostics["custom_rpm_high_pct"] = opt_list(rpm_high);
  diagnostics["fuel_pressure"] = gauge(ENGINE_FUEL_PRESSURE);
  diagnostics["oil_pressure"] = gauge(ENGINE_OIL_PRESSURE);
  diagnostics["oil_temperature_raw"] = gauge(ENGINE_OIL_TEMPERATURE);
  // The gauge numbers are passed on under a raw key together with this word, so a reader does not
  // take them for degrees.
  diagnostics["oil_temperature_raw_unit"] = "unproven";
  diagnostics["vibration"] = gauge(ENGINE_VIBRATION);
  diagnostics["oil_quantity"] = gauge(ENGINE_OIL_QUANTITY);
  sample.engine_diagnostics = std::move(diagnostics);

  // The functions placed in inputs refer to this static table and to the local view. inputs must
  // therefore be used up before this step returns.
  const EvidenceAliases& aliases = evidence_aliases();
  const EngineStateEvidenceInputs inputs{
      .source = "felis_tu154_xplane",
      .engine_count = EXPECTED_ENGINES,
      .running_count_hint = aggregate.engines_running_count,
      .running_aliases = alias_function(aliases.running),
      .combustion_aliases = alias_function(aliases.combustion),
      .n1_aliases = alias_function(aliases.n1),
      .n2_aliases = alias_function(aliases.n2),
      .fuel_flow_aliases = alias_function(aliases.fuel_flow),
      .starter_aliases = alias_function(aliases.starter),
      .get = [&view](std::span<const std::string> names) { return view.get_any(names); },
      .fuel_flow_state_authority = std::string(FUEL_FLOW_STATE_AUTHORITY_DIAGNOSTIC_ONLY),
      .fuel_flow_state_authority_reason =
          ContractText::kept("profile_running_sources_are_authoritative; fuel_flow_is_diagnostic_only"),
      .combustion_authoritative = false,
      .engine_semantics = std::nullopt,
  };
  // The builder reads its raw values through view.get_any, so the null and freshness rules of the
  // sample fields hold for the evidence too.
  EngineStateEvidence evidence = build_engine_state_evidence(inputs);
  const bool all_known =
      std::all_of(running.begin(), running.end(), [](const auto& state) { return state.has_value(); });
  // One unknown running state withdraws the builder's verdict, whatever it was. This test looks at
  // running states alone: with three known states and a missing EGT the verdict stands, although
  // coverage_complete below is false.
  if (!all_known) {
    evidence.reliable = std::nullopt;
    evidence.reliability_reason = "partial_three_engine_data";
  }
  // Added while evidence is still a local object, because the next assignment moves it into the
  // sample.
  evidence.add("expected_engine_count", EXPECTED_ENGINES);
  evidence.add("coverage_complete", coverage_complete);
  sample.engine_state_evidence = Evidence::of(std::move(evidence));
}

// ---------------------------------------------------------------------------------------
// Reversers: outer engines only, decided by the flight model's deploy ratios alone.

void FelisTu154TelemetryNormalizer::normalize_reversers_(TelemetrySample& sample, const PayloadView& view) {
  // Decoded with finite and range-checked afterwards. With unit_ratio as decoder a ratio of 1.2
  // would be refused inside the selection and its source name lost.
  auto left = view.selected(REVERSER_RATIO_LEFT, finite);
  auto right = view.selected(REVERSER_RATIO_RIGHT, finite);
  // The source stays named even when its value fails the range check.
  const auto in_range = [](std::optional<double> ratio) -> std::optional<double> {
    if (ratio && (*ratio < 0.0 || *ratio > 1.0)) return std::nullopt;
    return ratio;
  };
  const std::optional<double> left_ratio = in_range(left.value);
  const std::optional<double> right_ratio = in_range(right.value);
  const std::optional<std::int64_t> left_mode = integer(view.get(ENGINE_MODE_LEFT));
  const std::optional<std::int64_t> right_mode = integer(view.get(ENGINE_MODE_RIGHT));

  const auto deployed = [](std::optional<double> ratio) -> std::optional<bool> {
    if (!ratio) return std::nullopt;
    return *ratio > REVERSER_DEPLOYED_ABOVE;
  };
  const std::optional<bool> left_deployed = deployed(left_ratio);
  const std::optional<bool> right_deployed = deployed(right_ratio);
  std::optional<bool> any_deployed;
  // One deployed side is enough for true, while false needs both ratios. Left 0.5 with right unset
  // gives true; left 0.0 with right unset stays unset, since the unread side may be open.
  if (left_deployed == true || right_deployed == true) {
    any_deployed = true;
  } else if (left_ratio && right_ratio) {
    any_deployed = false;
  }
  std::optional<bool> symmetric;
  // Symmetry needs both ratios. Two fully open reversers count as symmetric just as two stowed
  // ones do, so the flag says nothing about deployment.
  if (left_ratio && right_ratio) symmetric = std::fabs(*left_ratio - *right_ratio) <= REVERSER_SYMMETRY_LIMIT;

  std::optional<std::string> source;
  // Names the datarefs that delivered a number, joined by "+" if both did. This reflects what was
  // read, so it can name two sources while the confidence below is low because a ratio was out of
  // range.
  if (left.source && right.source) {
    source = std::string(*left.source) + "+" + std::string(*right.source);
  } else if (left.source) {
    source = std::string(*left.source);
  } else if (right.source) {
    source = std::string(*right.source);
  }

  sample.reverser_capability = std::vector<bool>(REVERSER_CAPABILITY.begin(), REVERSER_CAPABILITY.end());
  // The lists keep three positions with the middle engine unset, so index 2 is still engine 3.
  // Leaving out the middle entry would shift the right engine's value onto engine 2.
  sample.reverser_deploy_ratio = std::vector<std::optional<double>>{left_ratio, std::nullopt, right_ratio};
  sample.reverser_ratio_by_engine = sample.reverser_deploy_ratio;
  sample.reverser_deployed_by_engine = std::vector<std::optional<bool>>{left_deployed, std::nullopt, right_deployed};
  sample.reverser_deployed = any_deployed;
  sample.any_reverser_deployed = any_deployed;
  sample.reversers_symmetric = symmetric;
  sample.reverser_source = std::move(source);
  sample.reverser_confidence =
      word_text((left_ratio && right_ratio) ? EvidenceConfidence::high : EvidenceConfidence::low);

  // An unreadable mode stays unset instead of turning into "not confirmed". The answer is evidence
  // beside the ratios and does not feed back into them.
  const auto confirmed = [](std::optional<std::int64_t> mode) -> std::optional<bool> {
    if (!mode) return std::nullopt;
    return *mode == ENGINE_MODE_REVERSE;
  };
  // The sample owns its mapping, so extending it in place touches no other reader.
  Json& diagnostics = object_field(sample.engine_diagnostics);
  diagnostics["reverser_mode"] = Json::array({opt(left_mode), nullptr, opt(right_mode)});
  diagnostics["reverser_mode_confirmed"] =
      Json::array({opt(confirmed(left_mode)), nullptr, opt(confirmed(right_mode))});
  diagnostics["reverser_lever"] =
      Json::array({opt(finite(view.get(REVERSER_LEVER_LEFT))), nullptr, opt(finite(view.get(REVERSER_LEVER_RIGHT)))});
}

// ---------------------------------------------------------------------------------------
// Flaps: a detent only when the lever and all four measured sections agree on it.

void FelisTu154TelemetryNormalizer::normalize_flaps_(TelemetrySample& sample, const PayloadView& view) {
  // A handle ratio outside 0 to 1 is dropped, not clamped. It is reported as flap_control_ratio
  // and takes no part in finding the detent, which rests on the lever angle and the surfaces.
  std::optional<double> handle = view.selected(FLAP_HANDLE_RATIO, finite).value;
  if (handle && (*handle < 0.0 || *handle > 1.0)) handle.reset();
  const auto lever = view.selected(FLAP_LEVER, finite);
  const std::optional<double> inner_left = finite(view.get(FLAP_INNER_LEFT));
  const std::optional<double> inner_right = finite(view.get(FLAP_INNER_RIGHT));
  const std::optional<double> middle_left = finite(view.get(FLAP_MIDDLE_LEFT));
  const std::optional<double> middle_right = finite(view.get(FLAP_MIDDLE_RIGHT));
  // Tests presence, so a surface measured at 0.0 degrees is known.
  const bool surfaces_known = inner_left && inner_right && middle_left && middle_right;

  // Left is compared with right within each pair. Inner is not compared with middle, because the
  // two sections have separate detent angles. With a surface missing the result stays unset.
  std::optional<bool> asymmetry;
  if (surfaces_known) {
    asymmetry = std::fabs(*inner_left - *inner_right) > FLAP_TOLERANCE_DEG ||
                std::fabs(*middle_left - *middle_right) > FLAP_TOLERANCE_DEG;
  }

  std::optional<std::int64_t> detent;
  std::optional<std::int64_t> index;
  // asymmetry is false only when all four surfaces are known, which is what permits the
  // dereferences in the loop. An unset asymmetry does not equal false, so it keeps the loop from
  // running.
  if (lever.value && asymmetry == false) {
    const auto near = [](double value, std::int64_t target) {
      return std::fabs(value - static_cast<double>(target)) <= FLAP_TOLERANCE_DEG;
    };
    for (std::size_t i = 0; i < FLAP_DETENTS.size(); ++i) {
      // One index serves both tables: entry i of MIDDLE_FLAP_DETENTS is the middle angle that
      // belongs to lever position i. The tables must keep the same length and order.
      const std::int64_t lever_detent = FLAP_DETENTS[i];
      const std::int64_t middle_detent = MIDDLE_FLAP_DETENTS[i];
      // The inner surfaces must match the lever's own angle, the middle ones their table angle. If
      // the lever has moved ahead of the surfaces, no position fits and the detent stays unset.
      if (near(*lever.value, lever_detent) && near(*inner_left, lever_detent) && near(*inner_right, lever_detent) &&
          near(*middle_left, middle_detent) && near(*middle_right, middle_detent)) {
        detent = lever_detent;
        index = static_cast<std::int64_t>(i);
        break;
      }
    }
  }
  std::optional<bool> transition;
  // True when the known surfaces are symmetric but no detent was confirmed. That covers moving
  // flaps as well as a lever that is unreadable or disagrees with the surfaces. An asymmetry gives
  // false.
  if (surfaces_known) transition = !detent && asymmetry == false;

  std::optional<double> slat = finite(view.get(SLAT_RATIO));
  if (slat && (*slat < 0.0 || *slat > 1.0)) slat.reset();

  sample.flap_control_ratio = handle;
  sample.flap_lever_target_deg = lever.value;
  sample.flap_inner_deg = std::vector<std::optional<double>>{inner_left, inner_right};
  sample.flap_middle_deg = std::vector<std::optional<double>>{middle_left, middle_right};
  sample.flap_detent_deg = detent;
  sample.flap_asymmetry = asymmetry;
  sample.flap_transition = transition;
  // Status and confidence follow the detent alone, so flaps on their way between two positions are
  // reported as degraded, just like flaps with a missing surface.
  sample.flap_status = word_text(detent ? EvidenceStatus::supported : EvidenceStatus::degraded);
  sample.flap_source = lever.source ? std::optional<std::string>(std::string(*lever.source)) : std::nullopt;
  sample.flap_confidence = word_text(detent ? EvidenceConfidence::high : EvidenceConfidence::low);
  sample.flap_index = index;
  // Derived from the confirmed detent and not from the measured angles, so it moves in steps and
  // is unset between detents.
  sample.flap_ratio =
      detent ? std::optional<double>(static_cast<double>(*detent) / FLAP_RATIO_DIVISOR_DEG) : std::nullopt;
  sample.slat_ratio = slat;
}

// ---------------------------------------------------------------------------------------
// Spoilers: deployment from the measured inner and middle surfaces only; the armed state
// has no proven dataref.

void FelisTu154TelemetryNormalizer::normalize_spoilers_(TelemetrySample& sample, const PayloadView& view) {
  const std::optional<double> handle = view.selected(SPEEDBRAKE_HANDLE, finite).value;
  const std::optional<double> inner_left = finite(view.get(SPOILER_INNER_LEFT));
  const std::optional<double> inner_right = finite(view.get(SPOILER_INNER_RIGHT));
  const std::optional<double> middle_left = finite(view.get(SPOILER_MIDDLE_LEFT));
  const std::optional<double> middle_right = finite(view.get(SPOILER_MIDDLE_RIGHT));
  // Reported but left out of surfaces below: a roll spoiler raised on its own does not count as
  // spoiler deployment.
  const std::optional<double> roll_left = finite(view.get(SPOILER_ROLL_LEFT));
  const std::optional<double> roll_right = finite(view.get(SPOILER_ROLL_RIGHT));

  const std::array<std::optional<double>, 4> surfaces{inner_left, inner_right, middle_left, middle_right};
  bool any_out = false;
  bool all_known = true;
  // One surface beyond the limit proves deployment even if others are unread, but "not deployed"
  // needs all four. {0.2, unset, 3.0, 0.1} gives deployed true and asymmetry unset; {0.2, unset,
  // 0.1, 0.1} leaves both unset.
  for (const auto& surface : surfaces) {
    if (!surface) {
      all_known = false;
    } else if (std::fabs(*surface) > SPOILER_DEPLOYED_ABOVE_DEG) {
      any_out = true;
    }
  }
  std::optional<bool> deployed;
  if (any_out) {
    deployed = true;
  } else if (all_known) {
    deployed = false;
  }
  std::optional<bool> asymmetry;
  if (all_known) {
    asymmetry = std::fabs(*inner_left - *inner_right) > SPOILER_ASYMMETRY_ABOVE_DEG ||
                std::fabs(*middle_left - *middle_right) > SPOILER_ASYMMETRY_ABOVE_DEG;
  }
  // Never reported deployed unless the sample is on the ground.
  std::optional<bool> ground;
  // Reads on_ground as the caller set it, so it must be filled before normalize. On the ground the
  // result copies deployed, unset included. Otherwise a known false stays false, and a deployed
  // spoiler gives unset instead of a claim about ground spoilers.
  if (sample.on_ground == true) {
    ground = deployed;
  } else if (deployed == false) {
    ground = false;
  }

  sample.speedbrake_handle_ratio = handle;
  sample.spoiler_inner_deg = std::vector<std::optional<double>>{inner_left, inner_right};
  sample.spoiler_middle_deg = std::vector<std::optional<double>>{middle_left, middle_right};
  sample.spoiler_roll_deg = std::vector<std::optional<double>>{roll_left, roll_right};
  sample.spoilers_deployed = deployed;
  sample.ground_spoilers_deployed = ground;
  sample.spoiler_asymmetry = asymmetry;
  // The armed state is declared unsupported, and the reset clears a value that may already be in
  // the sample, so the two fields cannot contradict each other.
  sample.speedbrake_armed_status = word_text(EvidenceStatus::unsupported);
  sample.spoilers_armed.reset();
}

// ---------------------------------------------------------------------------------------
// Radio altitude: the add-on's left RV-5 while it is healthy and plausible, else X-Plane's
// pilot radio altimeter at reduced confidence.

void FelisTu154TelemetryNormalizer::normalize_radio_altitude_(TelemetrySample& sample, const PayloadView& view) {
  const std::optional<double> height_m = view.selected(RV5_HEIGHT, finite).value;
  const std::optional<std::int64_t> flag = integer(view.get(RV5_FLAG));
  const std::optional<std::int64_t> power = integer(view.get(RV5_POWER));
  const std::optional<std::int64_t> failure = integer(view.get(RV5_FAILURE));
  const std::optional<double> bus27 = finite(view.get(BUS27_LEFT));
  const std::optional<double> bus115 = finite(view.get(BUS115_1));
  const std::optional<std::int64_t> test = integer(view.get(RV5_TEST));

  // An unset power switch, failure or flag refuses; an unset test button does not.
  std::optional<std::string_view> limitation;
  // The first failing check names the reason, so the order decides what is reported when several
  // fail. It also matters for the code: the range and zero checks dereference height_m, which this
  // first test has shown to be set.
  if (!height_m) {
    limitation = "rv5_missing_or_stale";
  } else if (power != 1 || !bus27 || *bus27 <= BUS27_POWERED_ABOVE_V || !bus115 || *bus115 <= BUS115_POWERED_ABOVE_V) {
    // An unset switch differs from 1 and an unset voltage is tested explicitly, so lack of proof
    // that the instrument has power refuses it. Both buses are needed: 27 V alone, with the 115 V
    // bus at 0, ends here.
    limitation = "rv5_unpowered";
  } else if (failure != 0) {
    // An unset optional compares unequal to 0, which is how an unknown failure state lands here;
    // the flag test below works the same way. The test button is compared with == 1 instead, so
    // there an unset value passes.
    limitation = "rv5_failure_active_or_unknown";
  } else if (flag != 0) {
    limitation = "rv5_flag_displayed_startup_or_invalid";
  } else if (test == 1) {
    limitation = "rv5_test_active";
  } else if (*height_m < 0.0 || *height_m > RV5_MAX_HEIGHT_M) {
    // Both ends are valid readings: 0 m and 800 m pass, 800.1 m is refused.
    limitation = "rv5_out_of_range";
  } else if (sample.on_ground == false && *height_m == 0.0) {
    // Applies when the sample is known to be airborne and the height is exactly zero. With
    // on_ground unset a zero reading is accepted.
    limitation = "rv5_constant_zero_airborne";
  }

  std::optional<double> candidate_ft;
  // From here on candidate_ft is unset exactly when limitation is set; the last two branches below
  // rely on that when they dereference limitation.
  if (!limitation) candidate_ft = *height_m * M_TO_FT;
  // A time that is not finite skips the jump check. If the reading is accepted, the unset time is
  // stored with it, and the next packet has nothing to compare with either.
  const std::optional<double> ts = std::isfinite(sample.ts) ? std::optional<double>(sample.ts) : std::nullopt;

  // The memory is the last accepted reading; refusals never move it.
  if (candidate_ft && ts && last_radio_alt_ft_ && last_radio_alt_ts_) {
    // The lower bound catches repeated and backward timestamps. They are treated as 0.001 s apart,
    // so the 500 ft limit applies instead of one derived from zero or negative time.
    const double dt = std::max(JUMP_MIN_DT_SEC, *ts - *last_radio_alt_ts_);
    // With 1000 ft stored and 1 s elapsed, 2400 ft passes and 2600 ft is refused, as 1600 exceeds
    // 1500. After 0.1 s the limit is 500 ft. Beyond 2.5 s there is no comparison, so a lasting
    // change of height is accepted in the end instead of being refused for good.
    if (dt <= JUMP_WINDOW_SEC &&
        std::fabs(*candidate_ft - *last_radio_alt_ft_) > std::max(JUMP_MIN_LIMIT_FT, JUMP_RATE_FT_PER_SEC * dt)) {
      candidate_ft.reset();
      // Has to be set together with the reset above, or the fallback branches would dereference an
      // unset limitation.
      limitation = "rv5_impossible_jump";
    }
  }

  auto generic = view.selected(GENERIC_RADIO_HEIGHT, finite);
  // The fallback gets the same zero test as the RV-5 and must not be negative. Replacing the whole
  // selection clears the source as well, so a refused height cannot leave its name behind.
  if (generic.value && (*generic.value < 0.0 || (sample.on_ground == false && *generic.value == 0.0))) {
    generic = {};
  }

  if (candidate_ft) {
    sample.radio_alt_ft = candidate_ft;
    sample.radio_altitude_source = std::string(RV5_HEIGHT);
    sample.radio_altitude_status = word_text(EvidenceStatus::supported);
    sample.radio_altitude_confidence = word_text(EvidenceConfidence::high);
    sample.radio_altitude_limitation.reset();
    // Updated in this branch alone: the heights of the fallback altimeter do not enter the memory,
    // and the next RV-5 reading is compared with the last one from the RV-5 itself.
    last_radio_alt_ft_ = candidate_ft;
    last_radio_alt_ts_ = ts;
  } else if (generic.value) {
    // The limitation stays set beside a usable height; it says why the RV-5 was passed over, not
    // that the value is missing.
    sample.radio_alt_ft = generic.value;
    sample.radio_altitude_source = std::string(*generic.source);
    sample.radio_altitude_status = word_text(EvidenceStatus::degraded);
    sample.radio_altitude_confidence = word_text(EvidenceConfidence::medium);
    sample.radio_altitude_limitation = std::string(*limitation);
  } else {
    sample.radio_alt_ft.reset();
    sample.radio_altitude_source.reset();
    sample.radio_altitude_status = word_text(EvidenceStatus::degraded);
    sample.radio_altitude_confidence = word_text(EvidenceConfidence::none);
    sample.radio_altitude_limitation = std::string(*limitation);
  }
  // This step does not work out the geometric height. It names the source if the sample already
  // carries alt_agl_ft, and clears the name otherwise.
  sample.geometric_agl_source =
      sample.alt_agl_ft ? std::optional<std::string>(std::string(GEOMETRIC_AGL_SOURCE)) : std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Lights and cabin signs from the add-on's switches.

void FelisTu154TelemetryNormalizer::normalize_lights_and_signs_(TelemetrySample& sample, const PayloadView& view) {
  const std::optional<bool> nav = boolean(view.get(NAV_LIGHT_SWITCH));
  const std::optional<bool> beacon = boolean(view.get(BEACON_SWITCH));
  const std::optional<bool> wing_left = boolean(view.get(WING_LIGHT_LEFT));
  const std::optional<bool> wing_right = boolean(view.get(WING_LIGHT_RIGHT));
  const std::optional<bool> tail = boolean(view.get(TAIL_LIGHT));
  const std::optional<std::int64_t> mode_left = integer(view.get(LANDING_MODE_LEFT));
  const std::optional<std::int64_t> mode_right = integer(view.get(LANDING_MODE_RIGHT));
  const std::optional<bool> cutoff = boolean(view.get(LANDING_LIGHT_CUTOFF));

  // Mode -1 is the taxi light, 0 off, 1 the landing light; anything else makes both unusable.
  const auto valid_mode = [](std::optional<std::int64_t> mode) { return mode && *mode >= -1 && *mode <= 1; };
  std::optional<bool> taxi;
  std::optional<bool> landing;
  // Both switches must be readable and in range before either light is decided. The two results do
  // not exclude each other: left -1 with right 1 sets taxi and landing lights both to true.
  if (valid_mode(mode_left) && valid_mode(mode_right)) {
    taxi = *mode_left == -1 || *mode_right == -1;
    landing = *mode_left == 1 || *mode_right == 1;
  }
  // The cutoff comes after the modes so that it overrides them. It gives a definite false even if
  // the mode switches were unreadable; an unset cutoff changes nothing.
  if (cutoff == true) {
    taxi = false;
    landing = false;
  }
  std::optional<bool> wing;
  // Needs both sides even where one would settle the answer: left on with right unread stays
  // unset.
  if (wing_left && wing_right) wing = *wing_left || *wing_right;

  // An unset X-Plane output never agrees with a set switch.
  std::optional<bool> nav_agreement;
  if (nav) nav_agreement = boolean(view.get(XPLANE_NAV_LIGHTS)) == nav;
  std::optional<bool> beacon_agreement;
  if (beacon) beacon_agreement = boolean(view.get(XPLANE_BEACON)) == beacon;

  sample.nav_lights_on = nav;
  sample.beacon_on = beacon;
  sample.strobe_on.reset();  // the add-on's white strobe is not read
  sample.taxi_lights_on = taxi;
  sample.landing_lights_on = landing;
  sample.wing_inspection_lights_on = wing;
  sample.logo_tail_light_on = tail;
  sample.seatbelt_on = boolean(view.get(SIGN_BELTS));
  sample.no_smoking_on = boolean(view.get(SIGN_NO_SMOKING));
  sample.exit_sign_on = boolean(view.get(SIGN_EXIT));

  Json agreement = Json::object();
  agreement["nav"] = opt(nav_agreement);
  agreement["beacon"] = opt(beacon_agreement);
  Json evidence = Json::object();
  // Records in the sample why beacon_on is taken from a dataref whose name speaks of a strobe.
  evidence["beacon_semantics"] = "sim/custom/lights/strobe_set_is_red_beacon";
  evidence["white_strobe"] = to_json_value(EvidenceStatus::unsupported);
  // The raw numbers are kept so that a value outside -1 to 1, which leaves both lights undecided,
  // can still be seen.
  evidence["landing_modes_raw"] = Json::array({opt(mode_left), opt(mode_right)});
  evidence["master_cutoff"] = opt(cutoff);
  evidence["control_output_agreement"] = std::move(agreement);
  sample.light_evidence = std::move(evidence);
}

// ---------------------------------------------------------------------------------------
// ABSU (automatic flight control system): channel switches and mode numbers.

void FelisTu154TelemetryNormalizer::normalize_absu_(TelemetrySample& sample, const PayloadView& view) {
  const std::optional<bool> roll_channel = boolean(view.get(ABSU_ROLL_CHANNEL));
  const std::optional<bool> pitch_channel = boolean(view.get(ABSU_PITCH_CHANNEL));
  const std::optional<std::int64_t> roll_main = integer(view.get(ABSU_ROLL_MAIN_MODE));
  const std::optional<std::int64_t> pitch_main = integer(view.get(ABSU_PITCH_MAIN_MODE));
  const std::optional<std::int64_t> roll_sub = integer(view.get(ABSU_ROLL_SUB_MODE));
  const std::optional<std::int64_t> pitch_sub = integer(view.get(ABSU_PITCH_SUB_MODE));
  const std::optional<std::int64_t> course_flag = integer(view.get(NAV1_COURSE_FLAG));
  const std::optional<std::int64_t> glideslope_flag = integer(view.get(NAV1_GLIDESLOPE_FLAG));

  // Counts how many of the four basic readings are present, whatever they say. A channel switch
  // that reads off still adds one.
  const int basics = int{roll_channel.has_value()} + int{pitch_channel.has_value()} + int{roll_main.has_value()} +
                     int{pitch_main.has_value()};
  std::optional<bool> available;
  // No reading leaves availability unset, one to three give false, and four give true. Available
  // thus means that the system can be observed, even with both channels off.
  if (basics > 0) available = basics == 4;

  // An unset channel switch counts as not engaged once both main modes are known.
  std::optional<bool> stabilisation;
  // One axis is enough: roll mode 2 with its channel on gives true, whatever the pitch axis does.
  // The mode number without its channel switch does not count.
  if (roll_main && pitch_main) {
    stabilisation = (*roll_main == MAIN_MODE_STABILISATION && roll_channel == true) ||
                    (*pitch_main == MAIN_MODE_STABILISATION && pitch_channel == true);
  }
  std::optional<bool> approach_armed;
  // Both sub-modes must be known, although one armed axis then suffices. With roll at 10 and pitch
  // unread the flag stays unset.
  if (roll_sub && pitch_sub) {
    approach_armed = *roll_sub == SUB_MODE_APPROACH_ARMED || *pitch_sub == SUB_MODE_APPROACH_ARMED;
  }
  std::optional<bool> localizer_valid;
  if (course_flag) localizer_valid = *course_flag == 0;
  std::optional<bool> glideslope_valid;
  if (glideslope_flag) glideslope_valid = *glideslope_flag == 0;
  std::optional<bool> localizer_mode;
  // Combines the mode with the receiver flag worked out above. A localizer mode with an invalid
  // receiver gives false, while an unread mode or flag leaves the result unset. The glideslope
  // line follows the same rule.
  if (roll_sub && localizer_valid) localizer_mode = *roll_sub == ROLL_SUB_MODE_LOCALIZER && *localizer_valid;
  std::optional<bool> glideslope_mode;
  if (pitch_sub && glideslope_valid) glideslope_mode = *pitch_sub == PITCH_SUB_MODE_GLIDESLOPE && *glideslope_valid;

  sample.autopilot_available = available;
  sample.absu_roll_channel_engaged = roll_channel;
  sample.absu_pitch_channel_engaged = pitch_channel;
  sample.absu_stabilization_active = stabilisation;
  sample.absu_approach_armed = approach_armed;
  sample.localizer_receiver_valid = localizer_valid;
  sample.glideslope_receiver_valid = glideslope_valid;
  sample.localizer_mode_active = localizer_mode;
  sample.glideslope_mode_active = glideslope_mode;
  // Carries the same value as absu_stabilization_active. Change the stabilisation rule and the
  // general autopilot flag changes with it.
  sample.autopilot_engaged = stabilisation;

  Json diagnostics = Json::object();
  diagnostics["roll_main_mode"] = opt(roll_main);
  diagnostics["pitch_main_mode"] = opt(pitch_main);
  diagnostics["roll_sub_mode"] = opt(roll_sub);
  diagnostics["pitch_sub_mode"] = opt(pitch_sub);
  // The readings from here to the deviations go into the diagnostics and feed none of the flags
  // above.
  diagnostics["nav_switch"] = opt(boolean(view.get(ABSU_NAV_SWITCH)));
  diagnostics["landing_switch"] = opt(boolean(view.get(ABSU_LANDING_SWITCH)));
  diagnostics["needles_switch"] = opt(boolean(view.get(ABSU_NEEDLES_SWITCH)));
  diagnostics["sau_stu_power"] = opt(boolean(view.get(SAU_STU_POWER)));
  diagnostics["course_deviation"] = opt(finite(view.get(ABSU_COURSE_DEVIATION)));
  diagnostics["glideslope_deviation"] = opt(finite(view.get(ABSU_GLIDESLOPE_DEVIATION)));
  diagnostics["diagnostics_only_no_stable_approach_penalty"] = true;
  sample.absu_diagnostics = std::move(diagnostics);
}

// ---------------------------------------------------------------------------------------
// Transponder: the raw mode switch; its positions are not translated into mode names.

void FelisTu154TelemetryNormalizer::normalize_transponder_(TelemetrySample& sample, const PayloadView& view) {
  const std::optional<std::int64_t> code = integer(view.get(TU154_TRANSPONDER_CODE));
  const std::optional<std::int64_t> mode = integer(view.get(TRANSPONDER_MODE_SWITCH));
  const std::optional<double> bus = finite(view.get(BUS27_LEFT));
  // An unread bus counts as unpowered. With a known mode the two flags below then become false
  // instead of unset, and the confidence drops to none to mark that the voltage was missing.
  const bool bus_powered = bus && *bus > BUS27_POWERED_ABOVE_V;

  sample.transponder_code = code;
  sample.transponder_mode_raw = mode;
  // Powered starts at position 1 and operational at position 2. Mode 1 on a 27 V bus gives powered
  // true and operational false; both are unset if the mode is unread.
  sample.transponder_powered = mode ? std::optional<bool>(*mode > 0 && bus_powered) : std::nullopt;
  sample.transponder_operational = mode ? std::optional<bool>(*mode > 1 && bus_powered) : std::nullopt;
  sample.transponder_source = mode ? std::optional<std::string>(std::string(TRANSPONDER_MODE_SWITCH)) : std::nullopt;
  sample.transponder_confidence = word_text((mode && bus) ? EvidenceConfidence::high : EvidenceConfidence::none);
  // Clears a mode name that may already be in the sample, since this step offers the raw switch
  // position and no name for it.
  sample.transponder_mode.reset();
}

// ---------------------------------------------------------------------------------------
// Weight and fuel from X-Plane's flight-model weights (kg, m).

void FelisTu154TelemetryNormalizer::normalize_weight_and_fuel_(TelemetrySample& sample, const PayloadView& view) {
  // Kept with its source because the dataref name is written to the diagnostics at the end of the
  // step.
  const auto gross = view.selected(GROSS_WEIGHT, finite);
  const std::optional<double> payload = finite(view.get(PAYLOAD_WEIGHT));
  std::vector<std::optional<double>> tanks;
  tanks.reserve(FUEL_TANKS.size());
  // A total is given only if each tank was read and none is negative; a sum over five of six tanks
  // would look like a real but too low fuel load.
  bool total_known = true;
  double total = 0.0;
  for (const std::string_view name : FUEL_TANKS) {
    const std::optional<double> tank = finite(view.get(name));
    // Stored before the sign test, so a negative reading stays visible in fuel_tank_kg although it
    // rules out the total.
    tanks.push_back(tank);
    if (!tank || *tank < 0.0) {
      total_known = false;
    } else {
      total += *tank;
    }
  }
  const std::optional<double> cg = finite(view.get(CG_OFFSET));

  // Negative weights are dropped, zero is kept. The status line further down reads this field
  // back, so it must stay after this assignment.
  sample.gross_weight_kg = (gross.value && *gross.value >= 0.0) ? gross.value : std::nullopt;
  sample.payload_weight_kg = (payload && *payload >= 0.0) ? payload : std::nullopt;
  sample.fuel_tank_kg = std::move(tanks);
  // A sum of finite numbers can still overflow to infinity, which finite_or_none turns into an
  // unset total.
  sample.total_fuel_kg = total_known ? finite_or_none(total) : std::nullopt;
  sample.cg_offset_m = cg;
  sample.gross_weight_status = word_text(sample.gross_weight_kg ? EvidenceStatus::supported : EvidenceStatus::degraded);

  // Adds to the mapping that already holds the engine and reverser keys. Assigning a new object
  // here would lose them.
  Json& diagnostics = object_field(sample.engine_diagnostics);
  diagnostics["gross_weight_source"] = opt(gross.source);
}

// ---------------------------------------------------------------------------------------
// Anti-ice: the add-on's switches, the rest of its anti-ice state as diagnostics.

void FelisTu154TelemetryNormalizer::normalize_anti_ice_(TelemetrySample& sample, const PayloadView& view) {
  std::vector<std::optional<bool>> engines(ENGINES);
  std::vector<std::optional<bool>> valves(ENGINES);
  for (std::size_t i = 0; i < ENGINES; ++i) {
    engines[i] = boolean(view.get(ENGINE_ANTI_ICE[i]));
    valves[i] = boolean(view.get(ENGINE_HEAT_VALVE[i]));
  }
  const std::optional<bool> wing = boolean(view.get(WING_ANTI_ICE));
  std::array<std::optional<std::int64_t>, 3> pitot;
  std::array<std::optional<std::int64_t>, 3> window;
  bool pitot_known = true;
  bool pitot_all_on = true;
  // Pitot and window heat share the loop because both tables have three units. The window modes
  // are reported as raw numbers and take no part in the two pitot flags.
  for (std::size_t i = 0; i < pitot.size(); ++i) {
    pitot[i] = integer(view.get(PITOT_HEAT[i]));
    window[i] = integer(view.get(WINDOW_HEAT[i]));
    // An unread switch outweighs one that is off: {1, 1, 0} gives probe_heat_on false, but {1,
    // unset, 0} leaves it unset. A nonzero position counts as on, whichever it is.
    if (!pitot[i]) {
      pitot_known = false;
    } else if (*pitot[i] == 0) {
      pitot_all_on = false;
    }
  }

  // Copied, not moved, as the diagnostics below list the same switches again.
  sample.engine_anti_ice_by_engine = engines;
  sample.wing_anti_ice_on = wing;
  sample.probe_heat_on = pitot_known ? std::optional<bool>(pitot_all_on) : std::nullopt;

  Json diagnostics = Json::object();
  diagnostics["slat_switch"] = opt(boolean(view.get(SLAT_ANTI_ICE)));
  diagnostics["engine_switches"] = opt_list(engines);
  diagnostics["wing_switch"] = opt(wing);
  diagnostics["window_heat_modes"] = opt_list(window);
  diagnostics["pitot_heat_modes"] = opt_list(pitot);
  diagnostics["ice_detected"] = opt(boolean(view.get(ICE_DETECTED)));
  diagnostics["ice_detector_ok"] = opt(boolean(view.get(ICE_DETECTOR_OK)));
  diagnostics["wing_heating"] = opt(boolean(view.get(WING_HEATING)));
  diagnostics["slat_heating"] = opt(boolean(view.get(SLAT_HEATING)));
  // The valve states stand beside the switch positions, so a switch that is on with its valve
  // still closed can be seen; nothing here compares the two.
  diagnostics["engine_valves_open"] = opt_list(valves);
  diagnostics["diagnostics_only_no_sop_penalty"] = true;
  sample.anti_ice_diagnostics = std::move(diagnostics);
}

// ---------------------------------------------------------------------------------------
// Capability records, from the fields the steps wrote.

void FelisTu154TelemetryNormalizer::build_capabilities_(TelemetrySample& sample) {
  using enum EvidenceStatus;
  using enum EvidenceConfidence;
  // Compares with true, so coverage that was not confirmed leads to the degraded branch.
  const bool engines_supported = sample.engine_coverage_complete == true;
  // The three status fields come back from text to vocabulary words. An unset or empty one counts
  // as degraded, so a step that wrote nothing cannot appear as supported.
  const WordOrText<EvidenceStatus> flap_status = word_or(sample.flap_status, degraded);
  const WordOrText<EvidenceStatus> radio_status = word_or(sample.radio_altitude_status, degraded);
  const WordOrText<EvidenceStatus> weight_status = word_or(sample.gross_weight_status, degraded);

  std::int64_t observed = 0;
  // Counts engines whose running state is known, on or off: {true, false, unset} gives 2.
  if (sample.engine_running) {
    for (const auto& state : *sample.engine_running) observed += state.has_value() ? 1 : 0;
  }
  // The explicit test for an empty list is needed because the loop below would leave the flag true
  // when there is nothing to look at.
  bool spoilers_known = sample.spoiler_inner_deg && !sample.spoiler_inner_deg->empty();
  if (spoilers_known) {
    for (const auto& value : *sample.spoiler_inner_deg) spoilers_known = spoilers_known && value.has_value();
  }
  const bool anti_ice_known =
      sample.anti_ice_diagnostics && sample.anti_ice_diagnostics->is_object() && !sample.anti_ice_diagnostics->empty();

  core::FelisTu154Capabilities caps;
  caps.profile = felis_tu154::PROFILE;
  // Capacity, not a limit: further records would still be appended.
  caps.systems.reserve(23);
  // Records are appended, so the order of the add calls is the order in the result. Each one is
  // passed by value and moved in; a record built beforehand must not be used after its add call.
  const auto add = [&caps](std::string_view system, core::FelisTu154Capability record) {
    caps.systems.emplace_back(system, std::move(record));
  };
  // A fixed entry: no field of the sample is consulted for it.
  add("detection", capability(supported, "xplane_identity_or_current_generation_signature", std::nullopt, high));

  core::FelisTu154Capability engines = capability(
      engines_supported ? supported : degraded, "per_engine_xplane_and_felis_datarefs", "mixed_documented",
      engines_supported ? high : low, std::nullopt,
      engines_supported ? std::nullopt : std::optional<std::string_view>("expected_three_channels_not_complete"));
  // observed_count looks at running states alone, while the status asks for all five channels.
  // Three of three observed can therefore stand beside a degraded status.
  engines.expected_count = EXPECTED_ENGINES;
  engines.observed_count = observed;
  add("engines", std::move(engines));

  // Also fixed. The limitation text is part of a supported record here and tells readers not to
  // derive running engines from the start system.
  add("engine_start", capability(supported, "sim/custom/start/*", "mixed", high, std::nullopt,
                                    "diagnostics_only_not_engine_running_authority"));

  // The status does not depend on the readings. Their quality shows in the confidence, which
  // normalize_reversers_ sets to high if both ratios were usable and to low otherwise.
  core::FelisTu154Capability reversers =
      capability(supported, "flightmodel2_deploy_ratio_0_2", "ratio", word_or(sample.reverser_confidence, low));
  reversers.capability = std::vector<bool>(REVERSER_CAPABILITY.begin(), REVERSER_CAPABILITY.end());
  add("reversers", std::move(reversers));

  // The limitation is given whenever the status is not the word supported, which includes a text
  // outside the vocabulary.
  core::FelisTu154Capability flaps = capability(
      flap_status, "lever_and_actual_inner_middle_surfaces", "deg", word_or(sample.flap_confidence, low), std::nullopt,
      is(flap_status, supported) ? std::nullopt
                                 : std::optional<std::string_view>("transition_asymmetry_or_incomplete_surfaces"));
  flaps.detents_deg = std::vector<std::int64_t>(FLAP_DETENTS.begin(), FLAP_DETENTS.end());
  add("flaps", std::move(flaps));

  // Tests for presence: slats measured as fully retracted, ratio 0.0, are known and supported.
  const bool slat_known = sample.slat_ratio.has_value();
  add("slats", capability(slat_known ? supported : degraded, "sim/flightmodel2/controls/slat1_deploy_ratio", "ratio",
                             slat_known ? high : none));
  add("spoilers", capability(spoilers_known ? supported : degraded, "actual_inner_middle_roll_surfaces", "deg", high));
  add("speedbrake", capability(sample.speedbrake_handle_ratio ? supported : degraded, "sim/custom/controlls/spoilers_lever", "ratio",
                 high, std::nullopt, "armed_state_unsupported"));
  add("speedbrake_armed", capability(unsupported, std::nullopt, std::nullopt, none, std::nullopt, "no_proven_dataref"));
  // Source and limitation may be unset and are passed on as such. A height from the fallback
  // altimeter gives a degraded record that names both the source used and the reason the RV-5 was
  // refused.
  add("radio_altitude", capability(
      radio_status, view_of(sample.radio_altitude_source), "ft", word_or(sample.radio_altitude_confidence, none),
      "current_xplane_radio_altimeter_then_unavailable", view_of(sample.radio_altitude_limitation)));
  const bool agl_known = sample.alt_agl_ft.has_value();
  add("geometric_agl", capability(agl_known ? supported : degraded, view_of(sample.geometric_agl_source), "ft", agl_known ? high : none));
  // wow, like alt_agl_ft above, is written by none of this normaliser's steps. The record reports
  // whether the caller had filled it.
  const bool wow_known = sample.wow.has_value();
  add("gear_wow", capability(wow_known ? supported : degraded, "generic_xplane_multi_leg_consensus", "bool/ratio",
                                wow_known ? high : low));
  // Both operands are optionals tested for presence. Lights that are known to be off still make
  // this record supported; the cabin signs below follow the same rule.
  add("lights", capability(sample.beacon_on && sample.nav_lights_on ? supported : degraded,
                              "felis_controls_and_xplane_outputs", "bool/mode", high));
  add("cabin_signs", capability(sample.seatbelt_on && sample.no_smoking_on ? supported : degraded,
                                   "sim/custom/switchers/ovhd/sign_*", "bool", high));
  // Compares the value, unlike the light record: availability that is known to be false is
  // degraded as well.
  add("absu", capability(sample.autopilot_available == true ? supported : degraded, "sim/custom/absu/*", "mode",
                            high, std::nullopt, "advanced_modes_diagnostics_only"));
  // Asks whether the two validity flags were read, not whether they are true. A receiver known to
  // have no valid signal still counts as observed.
  add("loc_gs", capability(sample.localizer_receiver_valid && sample.glideslope_receiver_valid ? supported : degraded,
                 "absu_modes_plus_receiver_validity_flags", "mode/deviation", high, std::nullopt,
                 "diagnostics_only_no_stable_approach_penalty"));
  add("transponder", capability(sample.transponder_mode_raw ? supported : degraded, view_of(sample.transponder_source), "raw_mode",
                 word_or(sample.transponder_confidence, none), std::nullopt, "mode_c_alt_semantics_not_invented"));
  const bool gross_known = sample.gross_weight_kg.has_value();
  add("gross_weight", capability(
      weight_status, gross_known ? std::optional<std::string_view>("sim/flightmodel/weight/m_total") : std::nullopt,
      "kg", gross_known ? high : none, std::nullopt,
      gross_known ? std::nullopt
                  : std::optional<std::string_view>("direct_gross_weight_unavailable_no_unproven_derivation")));
  // Follows the total and not the single tanks, so one unread or negative tank degrades the record
  // and brings the limitation text.
  const bool fuel_known = sample.total_fuel_kg.has_value();
  add("fuel", capability(
      fuel_known ? supported : degraded, "sim/flightmodel/weight/m_fuel[0..5]", "kg", fuel_known ? high : low,
      std::nullopt, fuel_known ? std::nullopt : std::optional<std::string_view>("six_tank_coverage_incomplete")));
  add("anti_ice", capability(anti_ice_known ? supported : degraded, "sim/custom/antiice_and_switchers", "mixed",
                                medium, std::nullopt, "diagnostics_only_no_sop_penalty"));
  // Hands the finished records over by move; caps must not be used after this line.
  sample.aircraft_capabilities = core::Evidence::of(std::move(caps));
}

}  // namespace flyvane_v2::adapters
