/*
 * Turns one raw X-Plane payload into checked values: units are converted, unusable readings become
 * empty results, and stale ones are passed over where freshness is consulted. XPlanePayloadView
 * joins the payload index with its freshness data, and the resolvers in xplane_values read through
 * it by alias lists whose order is the precedence. Engine readings come from alias patterns
 * expanded per engine; EngineSelections remembers the choice per engine and channel, while
 * EngineAliasLayouts keeps key positions for reuse by payloads with the same layout generation.
 * Switch resolvers obtain a graded resolution, store it in the diagnostics and return a plain
 * optional boolean. Returned Json pointers refer to the payload's own values, so the payload has
 * to outlive them.
 */
#include "flyvane_v2/core/adapters/xplane_values.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/adapters/overlay_text.hpp"
#include "flyvane_v2/core/adapters/xplane_overlay.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

namespace flyvane_v2::adapters {
namespace {


using overlay_blocks::find_entry;

// Demands a real JSON boolean: a missing value, null, 0 or the text "false" all answer no here.
// Inactivity and staleness therefore need an explicit statement by the sender.
bool is_exactly_false(const Json* value) noexcept {
  return value != nullptr && value->is_boolean() && !value->get<bool>();
}

}  // namespace

// ---- switch diagnostics ----

const SwitchResolution& XPlaneSwitchDiagnostics::at(std::string_view signal) const {
  // Throws where find gives a null pointer, so it suits signals that are known to have been
  // recorded already.
  const SwitchResolution* found = find(signal);
  if (found == nullptr) throw std::out_of_range("no switch diagnostics entry for the signal");
  return *found;
}

// ---- payload view ----

XPlanePayloadView::XPlanePayloadView(const CaselessIndex& payload, const core::XPlaneFreshness& freshness) noexcept
    : index_(&payload),
      raw_(payload.payload() != nullptr ? payload.payload() : &json_empty_object()),
      freshness_(freshness) {
  // raw_ is not null at this point, because an index without a payload is replaced by the shared
  // empty object. A payload without this key leaves the selected reads switched on.
  selected_rref_inactive_ = is_exactly_false(find_entry(*raw_, xplane_constants::SELECTED_RREF_ACTIVE_KEY));
}

// Delegates with empty freshness data first, since raw_ has to be settled before freshness can be
// read from it.
XPlanePayloadView::XPlanePayloadView(const CaselessIndex& payload) noexcept
    : XPlanePayloadView(payload, core::XPlaneFreshness()) {
  freshness_ = core::XPlaneFreshness::of_payload(*raw_);
}

// Does not look at freshness: a stale value is returned like any other. Callers that care ask
// is_stale as well or go through get_selected.
const Json* XPlanePayloadView::find(std::string_view alias) const { return xplane_present_value(*index_, alias); }

core::FreshnessEntryRef XPlanePayloadView::freshness_entry(std::string_view key) const noexcept {
  return freshness_.entry(key);
}

bool XPlanePayloadView::is_stale(std::string_view key) const noexcept { return stale_entry_(freshness_entry(key)); }

// Same answer as is_stale, with a caller-kept shortcut. A place of 0 means not searched yet,
// kNoPlace means use the key look-up, and any other number is the entry's index plus one. The
// place can be carried over to a later payload, so it is a hint to be checked and not a fact.
bool XPlanePayloadView::is_stale_at(std::string_view key, std::uint32_t& place) const noexcept {
  const std::size_t count = freshness_.size();
  if (place != 0 && place != kNoPlace) {
    // Place 3 stands for index 2. The size test comes first so that key_at is not asked beyond the
    // end, and the key comparison catches freshness data with another order.
    if (place <= count && freshness_.key_at(place - 1) == key) return stale_entry_(freshness_.entry_at(place - 1));
    // Once a kept place has failed, it is given up for good: the search below runs only for 0, so
    // later calls use the key look-up.
    place = kNoPlace;
  }
  const core::FreshnessEntryRef entry = freshness_entry(key);
  if (place == 0) {
    place = kNoPlace;
    if (entry) {
      // This linear search runs at most once per place, as the place has already left 0. If the
      // key has no entry, the search is skipped and kNoPlace stays.
      for (std::size_t i = 0; i < count; ++i) {
        if (freshness_.key_at(i) == key) {
          place = static_cast<std::uint32_t>(i + 1);
          break;
        }
      }
    }
  }
  return stale_entry_(entry);
}

// Without an entry a value counts as not stale. A JSON entry, which has to be an object here, is
// stale only if its "fresh" member is the boolean false; a missing member or a 0 does not make it
// stale. freshness_metadata reads the same member by truthiness, so for such entries the two can
// differ.
bool XPlanePayloadView::stale_entry_(const core::FreshnessEntryRef& entry) const noexcept {
  if (!entry) return false;
  if (const Json* json = entry.json()) {
    return is_exactly_false(core::hinted_member(json->get_ref<const Json::object_t&>(), "fresh", fresh_hint_));
  }
  return !entry.record().fresh;
}

bool XPlanePayloadView::has_key(std::string_view alias) const {
  return xplane_has_key(*index_, alias);
}

// The first alias with a value ends the search, whether or not that value proves usable later. A
// caller that wants to fall back from a bad value to another alias needs a separate call, as the
// groundspeed and fuel resolvers do.
const Json* XPlanePayloadView::get(std::span<const std::string_view> aliases) const {
  for (const std::string_view alias : aliases) {
    if (const Json* value = find(alias)) return value;
  }
  return nullptr;
}

// The list's backing array lives until the caller's full expression ends, so the span is valid
// throughout the call. The other initializer_list overloads rely on the same rule.
const Json* XPlanePayloadView::get(std::initializer_list<std::string_view> aliases) const {
  return get(std::span<const std::string_view>(aliases.begin(), aliases.size()));
}

// Works like get with two more conditions: nothing is returned while the selected datarefs are
// marked inactive, and a stale alias gives way to the next one. With a stale first alias and a
// fresh second one, the second value is returned.
const Json* XPlanePayloadView::get_selected(std::span<const std::string_view> aliases) const {
  if (selected_rref_inactive_) return nullptr;
  for (const std::string_view alias : aliases) {
    const Json* value = find(alias);
    if (value == nullptr) continue;
    // The entry is looked up under the alias as written, also for a value found
    // caselessly: the listener keys freshness by the dataref it subscribed.
    if (is_stale(alias)) continue;
    return value;
  }
  return nullptr;
}

const Json* XPlanePayloadView::get_selected(std::initializer_list<std::string_view> aliases) const {
  return get_selected(std::span<const std::string_view>(aliases.begin(), aliases.size()));
}

// Reports on the first key that has a freshness entry and ignores the later keys, even if that
// entry is old. Without freshness data, or without an entry for any key, the answer is age 0 and
// fresh, so missing bookkeeping does not count against a value.
XPlaneFreshnessMetadata XPlanePayloadView::freshness_metadata(std::span<const std::string_view> keys) const {
  if (!freshness_.present()) return {0.0, true};
  for (const std::string_view key : keys) {
    const core::FreshnessEntryRef entry = freshness_entry(key);
    if (!entry) continue;
    XPlaneFreshnessMetadata result;
    std::optional<double> age_sec;
    const Json* json = entry.json();
    if (json != nullptr) {
      age_sec = xplane_values::to_float(
          core::hinted_member(json->get_ref<const Json::object_t&>(), "age_sec", age_hint_));
    } else {
      age_sec = entry.record().age_sec;
    }
    // An age of 0.25 s becomes 250 ms and a negative age becomes 0. If the age is missing or
    // unreadable, age_ms keeps the default of its type.
    if (age_sec) {
      const double age_ms = *age_sec * 1000.0;
      if (std::isnan(age_ms)) {
        result.age_ms = 0.0;  // max(0.0, nan) keeps 0.0
      } else if (std::isinf(age_ms) && age_ms > 0.0) {
        result.age_ms = std::nullopt;  // no age to report: an infinite one must not reach the sample
      } else {
        result.age_ms = age_ms > 0.0 ? age_ms : 0.0;
      }
    }
    if (json != nullptr) {
      // A missing "fresh" member counts as not fresh here, unlike in stale_entry_, where the same
      // entry is not stale.
      const Json* fresh = core::hinted_member(json->get_ref<const Json::object_t&>(), "fresh", fresh_hint_);
      result.fresh = fresh != nullptr && pyjson::truthy(*fresh);
    } else {
      result.fresh = entry.record().fresh;
    }
    return result;
  }
  return {0.0, true};
}

XPlaneFreshnessMetadata XPlanePayloadView::freshness_metadata(std::initializer_list<std::string_view> keys) const {
  return freshness_metadata(std::span<const std::string_view>(keys.begin(), keys.size()));
}

// Returns the alias as the caller spelled it, not the payload's own spelling, so the result can be
// compared with the caller's list. The view refers to the caller's text.
std::optional<std::string_view> XPlanePayloadView::first_present(std::span<const std::string_view> aliases) const {
  for (const std::string_view alias : aliases) {
    if (has_key(alias)) return alias;
  }
  return std::nullopt;
}

std::optional<std::string_view> XPlanePayloadView::first_present(
    std::initializer_list<std::string_view> aliases) const {
  return first_present(std::span<const std::string_view>(aliases.begin(), aliases.size()));
}

namespace xplane_values {

// ---- strict numbers ----

std::optional<double> finite_real(const Json* value) noexcept {
  return json_readers::finite(value, json_readers::kNumbersOnly);
}

std::optional<double> normalize_pitch_deg(const Json* value) noexcept { return finite_real(value); }

// The unit has to be exactly "m/s" or "knots". Any other spelling gives no value, since guessing
// the unit could be wrong by a factor of about two.
std::optional<double> normalize_tas_kts(const Json* value, std::string_view source_unit) noexcept {
  const std::optional<double> parsed = finite_real(value);
  if (!parsed || *parsed < 0.0) return std::nullopt;
  if (source_unit == "m/s") return *parsed * xplane_constants::MPS_TO_KNOTS;
  if (source_unit == "knots") return *parsed;
  return std::nullopt;
}

// Turns a ratio into percent, so 0.42 becomes 42. Values outside 0 to 1 are rejected and not
// clamped: 1.01 gives no value at all.
std::optional<double> normalize_throttle_ratio(const Json* value) noexcept {
  const std::optional<double> parsed = finite_real(value);
  if (!parsed || *parsed < 0.0 || *parsed > 1.0) return std::nullopt;
  return *parsed * 100.0;
}

// The code is held as the decimal reading of its digits, so squawk 0021 is the number 21 and 7700
// is 7700. Fractions such as 1200.5 are refused.
std::optional<std::int64_t> normalize_transponder_code(const Json* value) noexcept {
  const std::optional<double> parsed = finite_real(value);
  if (!parsed || std::trunc(*parsed) != *parsed) return std::nullopt;
  // Range first, so huge values never meet the integer conversion.
  if (*parsed < 0.0 || *parsed > 7777.0) return std::nullopt;
  // The digit loop takes 1280 apart from the right: 0 passes, 8 fails, and the code is rejected.
  // For 0 the loop does not run and 0 is returned as a valid code.
  const auto code = static_cast<std::int64_t>(*parsed);
  // A squawk is four octal digits: any decimal digit 8 or 9 is no code.
  for (std::int64_t rest = code; rest > 0; rest /= 10) {
    if (rest % 10 > 7) return std::nullopt;
  }
  return code;
}

// ---- lenient conversions ----

std::optional<double> to_float(const Json* value, std::optional<double> default_value) {
  // The result may be NaN or infinite. Callers that compute with it test for that, as
  // normalize_ias_kts does, or use finite_float.
  if (const std::optional<double> number = json_readers::number(value, json_readers::kNumbersBooleansOrPythonText)) {
    return number;
  }
  return default_value;
}

// A non-finite reading is treated like an unreadable one and yields the default.
std::optional<double> finite_float(const Json* value, std::optional<double> default_value) {
  if (const std::optional<double> number = json_readers::finite(value, json_readers::kNumbersBooleansOrPythonText)) {
    return number;
  }
  return default_value;
}

std::optional<std::int64_t> to_int(const Json* value, std::optional<std::int64_t> default_value) {
  // JSON integers are taken exactly, not through a double.
  if (const std::optional<std::int64_t> number = json_readers::integer(value, json_readers::kTruncatedOrPythonText)) {
    return number;
  }
  return default_value;
}

// Null and blank text both count as absent, so a string of spaces yields the default and not an
// empty string.
std::optional<std::string> to_text(const Json* value, std::optional<std::string> default_value) {
  if (value == nullptr || value->is_null()) return default_value;
  std::string stripped;
  if (value->is_string()) {
    stripped = std::string(overlay_text::strip_view(value->get_ref<const std::string&>()));
  } else {
    // str() of a number, a boolean, a list or a mapping; none of these has white space
    // around it.
    stripped = pyfloat::py_str(*value);
  }
  if (stripped.empty()) return default_value;
  return stripped;
}

// Traced for "rwy 27L": upper case gives "RWY 27L", removing the prefix leaves " 27L", and the
// strip gives "27L". Text consisting only of the prefix ends up empty and yields the default.
std::optional<std::string> normalize_runway_ident(const Json* value, std::optional<std::string> default_value) {
  const std::optional<std::string> text = to_text(value);
  if (!text) return default_value;
  std::string normalized = text::to_upper(*text);
  normalized = text::replace_all(normalized, "RWY", "");
  normalized = text::replace_all(normalized, "RUNWAY", "");
  // to_text has already stripped the ends, but removing the prefix can expose the space that
  // followed it.
  normalized = std::string(overlay_text::strip_view(normalized));
  if (normalized.empty()) return default_value;
  // "NAN", "INF" or "1E400" is no runway, whether it came as a number or as text.
  if (const auto number = pyfloat::parse_float_text(normalized); number && !std::isfinite(*number)) {
    return default_value;
  }
  return normalized;
}

std::optional<bool> to_bool(const Json* value, std::optional<bool> default_value) {
  if (const std::optional<bool> flag = json_readers::boolean_nonzero_or_word(value)) return flag;
  return default_value;
}

// Infinite numbers are dropped together with NaN. Only values stored as floating-point numbers are
// screened here; everything else goes straight to to_bool.
std::optional<bool> payload_flag(const Json* value) {
  // NaN compares unequal to zero, so a plain boolean reading would take it for "set".
  if (value != nullptr && value->is_number_float() && !std::isfinite(*value->get_ptr<const Json::number_float_t*>())) {
    return std::nullopt;
  }
  return to_bool(value);
}

// Keeps readings of zero or more and decides what a negative one means. A reading of -3 becomes 0
// when the aircraft stands, and gives no value when it is airborne at 120 knots groundspeed. At
// -15 or below the reading is dropped even on the ground.
std::optional<double> normalize_ias_kts(const Json* value, std::optional<bool> on_ground,
                                        std::optional<double> gs_kts) {
  const std::optional<double> parsed = to_float(value);
  // NaN and infinities are no airspeed.
  if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
  if (*parsed >= 0.0) return parsed;
  // Either sign of standing is enough: a groundspeed of 5 knots or less counts even if on_ground
  // is unknown or false. An unknown on_ground compares unequal to true, so it does not count by
  // itself.
  const bool standing = on_ground == true || (gs_kts && *gs_kts <= 5.0);
  // Pitot noise of a parked aircraft reads slightly negative.
  if (*parsed > -15.0 && standing) return 0.0;
  return std::nullopt;
}

// ---- ratios and throttle ----

std::optional<double> validated_ratio(const Json* value) {
  return json_readers::unit_ratio(value, json_readers::kNumbersBooleansOrPythonText);
}

// Distinguishes two kinds of absence. If the selected datarefs are inactive or the engine count is
// unusable, there is no list at all; if a single channel is unusable, its entry is null and the
// others keep their positions. With two engines at 0.5 and a stale second channel, the result is
// 50 and null.
std::optional<std::vector<std::optional<double>>> resolve_generic_throttle_position_by_engine(
    const XPlanePayloadView& payload, std::string_view engine_count_source,
    std::span<const std::string_view> channel_sources) {
  if (payload.selected_rref_inactive()) return std::nullopt;
  // Each source stands alone: a stale or missing one gives null, no other key stands in.
  const auto selected_value = [&](std::string_view source) -> const Json* {
    const Json* value = payload.find(source);
    if (value == nullptr || payload.is_stale(source)) return nullptr;
    return value;
  };
  // The count goes through the strict reader and must be whole and between 1 and the supported
  // maximum: 2.0 is accepted, while 0, 2.5 and a stale count are refused. These checks also come
  // before the conversion to an unsigned size.
  const std::optional<double> count_value = finite_real(selected_value(engine_count_source));
  if (!count_value || std::trunc(*count_value) != *count_value || *count_value < 1.0 ||
      *count_value > static_cast<double>(core::MAX_GENERIC_XPLANE_ENGINES)) {
    return std::nullopt;
  }
  const auto engine_count = static_cast<std::size_t>(*count_value);
  // Bounding by the number of sources keeps channel_sources[i] in range: a count of 4 with two
  // sources gives two entries.
  const std::size_t entries = std::min(engine_count, channel_sources.size());
  std::vector<std::optional<double>> result;
  result.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    result.push_back(normalize_throttle_ratio(selected_value(channel_sources[i])));
  }
  return result;
}

// ---- groundspeed, weight on wheels, total fuel ----

std::optional<double> resolve_groundspeed_kts(const XPlanePayloadView& payload) {
  // Listener and add-on fields are already knots and pass unclamped; non-finite readings
  // count as absent so that they never reach the sample.
  if (const auto direct = finite_float(payload.get({"gs_kts", "groundspeed_kts"}))) return direct;
  if (const auto generic = finite_float(payload.get({"groundspeed"}))) return generic;
  const std::optional<double> xplane_mps = finite_float(payload.get({"sim/flightmodel/position/groundspeed"}));
  if (!xplane_mps) return std::nullopt;
  constexpr double kGroundspeedMpsToKnots = 1.943844;  // six decimals, as the listener converts
  // 10 m/s becomes 19.43844 knots. Only this converted dataref is clamped at zero.
  const double knots = *xplane_mps * kGroundspeedMpsToKnots;
  return knots > 0.0 ? knots : 0.0;
}

// Returns true, false or unknown. A direct flag decides alone; otherwise the three gear contacts
// are combined, with different demands for each answer. Staleness is not examined here.
std::optional<bool> resolve_wow_state(const XPlanePayloadView& payload) {
  if (const auto direct = payload_flag(payload.get({"wow", "weight_on_wheels"}))) return direct;
  const std::optional<bool> nose = payload_flag(payload.get({"sim/flightmodel2/gear/on_ground[0]"}));
  const std::optional<bool> left = payload_flag(payload.get({"sim/flightmodel2/gear/on_ground[1]"}));
  const std::optional<bool> right = payload_flag(payload.get({"sim/flightmodel2/gear/on_ground[2]"}));
  if (!nose && !left && !right) return std::nullopt;
  // Both main gears carry the aircraft; the nose gear alone proves nothing.
  if (left == true && right == true) return true;
  // "Airborne" needs all three contacts to be known and off. With both main gears off and the nose
  // gear missing, or with just one main gear on, the state stays unknown.
  if (nose == false && left == false && right == false) return false;
  return std::nullopt;
}

// Tries kilograms, then pounds, then gallons, and converts the first usable amount to kilograms. A
// payload with -1 under total_fuel_kg and 1000 under total_fuel_lb is therefore answered from the
// pounds.
std::optional<double> resolve_total_fuel_kg(const XPlanePayloadView& payload) {
  const auto amount = [&](std::initializer_list<std::string_view> aliases) -> std::optional<double> {
    // Within a unit only the first present alias counts; a negative or non-finite amount
    // hands the turn to the next unit.
    const std::optional<double> value = finite_float(payload.get(aliases));
    if (!value || *value < 0.0) return std::nullopt;
    return value;
  };
  if (const auto kg = amount({"total_fuel_kg", "fuel_total_kg", "sim/flightmodel/weight/m_fuel_total",
                              "sim/cockpit2/fuel/fuel_total_kg"})) {
    return kg;
  }
  if (const auto lb = amount({"total_fuel_lb", "fuel_total_lb", "sim/flightmodel/weight/m_fuel_total_lb"})) {
    return *lb * xplane_constants::LB_TO_KG;
  }
  if (const auto gal = amount({"total_fuel_gal", "fuel_total_gal", "sim/cockpit2/fuel/fuel_totalizer_kg"})) {
    return *gal * xplane_constants::FUEL_GALLON_TO_KG_FOR_TREND;
  }
  return std::nullopt;
}

// ---- generic engine aliases ----

namespace {

// Per-engine alias patterns: "{n}" is the engine number, "{i}" the zero-based array index.
// Channel order and the order within each channel are the order of precedence.
constexpr std::array<std::string_view, ENGINE_ALIAS_COUNT> kEnginePatterns = {
    // running (5)
    "engine_{n}_running", "eng{n}_running", "1-sim/engines/engine_{n}/is_running",
    "sim/flightmodel2/engines/engine_is_burning_fuel[{i}]", "sim/flightmodel/engine/ENGN_running[{i}]",
    // n1 (4)
    "engine_{n}_n1_percent", "eng{n}_n1", "sim/cockpit2/engine/indicators/N1_percent[{i}]",
    "sim/flightmodel/engine/ENGN_N1_[{i}]",
    // n2 (4)
    "engine_{n}_n2_percent", "eng{n}_n2", "sim/cockpit2/engine/indicators/N2_percent[{i}]",
    "sim/flightmodel/engine/ENGN_N2_[{i}]",
    // fuel_flow (4)
    "engine_{n}_fuel_flow", "fuel_flow_{n}", "sim/cockpit2/engine/indicators/fuel_flow_kg_sec[{i}]",
    "sim/flightmodel/engine/ENGN_FF_[{i}]",
    // starter (4)
    "engine_{n}_starter", "starter_{n}", "sim/cockpit2/engine/actuators/starter_hit[{i}]",
    "sim/cockpit2/engine/actuators/ignition_on[{i}]",
    // oil_temperature (3)
    "oil_temp_c_engine_{n}", "engine_{n}_oil_temp_c", "sim/cockpit2/engine/indicators/oil_temperature_deg_C[{i}]",
    // no channel of its own: the engine-state builder's combustion list, before the
    // running channel's burning-fuel dataref
    "engine_{n}_combustion"};
// Where each channel's patterns start, then the combustion pattern's range.
constexpr std::array<std::size_t, ENGINE_CHANNEL_COUNT + 2> kChannelOffsets = {0, 5, 9, 13, 17, 21, 24, 25};
// Index of the extra range after the real channels: offsets 24 and 25 enclose the single
// combustion pattern. It lets Layout::present_ handle that pattern like a channel.
constexpr std::size_t kCombustionRange = ENGINE_CHANNEL_COUNT;
// This and the next constant are positions in kEnginePatterns and have to move with the table when
// patterns are inserted or reordered.
constexpr std::size_t kCombustionPattern = 24;
// The burning-fuel pattern lies in the running channel's range, 0 to 4, and is shared with the
// combustion look-up.
constexpr std::size_t kBurningFuelPattern = 3;
// Ties the last offset to the table size. The inner offsets are not covered by this check, so a
// pattern added to a channel means shifting the offsets after it by hand.
static_assert(kChannelOffsets.back() == ENGINE_ALIAS_COUNT);
constexpr std::int64_t kStaticEngines = 4;
// The static tables have one row per supported engine, so raising the maximum means raising
// kStaticEngines too.
static_assert(kStaticEngines == core::MAX_GENERIC_XPLANE_ENGINES);

// A compile-time alias text.
struct AliasText {
  // Has to hold the longest expanded alias. The tables are built at compile time, where a write
  // past the end is an error, so a pattern too long for it stops the build.
  std::array<char, 72> data{};
  std::size_t size = 0;
  [[nodiscard]] constexpr std::string_view view() const { return {data.data(), size}; }
};

// Digits come out last first and are then written back in reverse: 12 is collected as 2, 1 and
// appended as "12". The do-while makes 0 produce one digit.
constexpr void append_decimal(AliasText& out, std::int64_t value) {
  char digits[24] = {};
  int count = 0;
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose positive
  // counterpart does not fit the signed type.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (negative) out.data[out.size++] = '-';
  while (count > 0) out.data[out.size++] = digits[--count];
}

// Replaces "{n}" by the engine number and "{i}" by that number less one. For engine 2, "eng{n}_n1"
// becomes "eng2_n1" and an index "[{i}]" becomes "[1]". Near the end of the pattern substr returns
// fewer than three characters, which match neither placeholder.
constexpr AliasText expand_static(std::string_view pattern, std::int64_t engine) {
  AliasText out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 3) == "{n}") {
      append_decimal(out, engine);
      // Together with the loop's own increment this steps over the three characters of the
      // placeholder.
      i += 2;
    } else if (pattern.substr(i, 3) == "{i}") {
      append_decimal(out, engine - 1);
      i += 2;
    } else {
      out.data[out.size++] = pattern[i];
    }
  }
  return out;
}

using EngineTexts = std::array<std::array<AliasText, kEnginePatterns.size()>, kStaticEngines>;

constexpr EngineTexts build_engine_texts() {
  EngineTexts texts{};
  for (std::int64_t e = 0; e < kStaticEngines; ++e) {
    for (std::size_t p = 0; p < kEnginePatterns.size(); ++p) {
      texts[static_cast<std::size_t>(e)][p] = expand_static(kEnginePatterns[p], e + 1);
    }
  }
  return texts;
}

// Owns the characters that kEngineViews points into, so it has to remain an object with static
// storage.
constexpr EngineTexts kEngineTexts = build_engine_texts();

using EngineViews = std::array<std::array<std::string_view, kEnginePatterns.size()>, kStaticEngines>;

constexpr EngineViews build_engine_views() {
  EngineViews views{};
  for (std::size_t e = 0; e < views.size(); ++e) {
    for (std::size_t p = 0; p < kEnginePatterns.size(); ++p) views[e][p] = kEngineTexts[e][p].view();
  }
  return views;
}

// These views last as long as the program, which is why aliases for engines 1 to 4 need no owner.
constexpr EngineViews kEngineViews = build_engine_views();
// These checks pin the patterns behind the named positions: reordering the table without adjusting
// the constants fails the build.
static_assert(kEngineViews[1][3] == "sim/flightmodel2/engines/engine_is_burning_fuel[1]");
static_assert(kEngineViews[0][0] == "engine_1_running");
static_assert(kEngineViews[2][kCombustionPattern] == "engine_3_combustion" &&
              kEngineViews[2][kBurningFuelPattern] == "sim/flightmodel2/engines/engine_is_burning_fuel[2]");

// The decimal text of a 64-bit number minus one, without overflow at the bottom.
std::string decimal_minus_one(std::int64_t value) {
  if (value == std::numeric_limits<std::int64_t>::min()) return "-9223372036854775809";
  return std::to_string(value - 1);
}

// The run-time counterpart of expand_static for engines outside the static tables. Both have to
// understand the same placeholders, or the aliases of engine 5 would be formed differently from
// those of engine 4. For engine 5, "[{i}]" becomes "[4]".
std::string expand_runtime(std::string_view pattern, std::int64_t engine) {
  std::string out;
  out.reserve(pattern.size() + 8);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 3) == "{n}") {
      out += std::to_string(engine);
      i += 2;
    } else if (pattern.substr(i, 3) == "{i}") {
      out += decimal_minus_one(engine);
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Readings of these quantities cannot be negative: a negative one is a sensor fault.
// Asked only of a negative reading, so lower-casing the alias here costs nothing per pass.
bool names_non_negative_quantity(std::string_view alias) {
  const std::string lower_alias = overlay_text::lower(alias);
  for (const std::string_view token : {"n1", "n2", "fuel_flow", "engn_ff"}) {
    if (lower_alias.find(token) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// The views point into the strings of the same object. Copying or moving it would leave them aimed
// at the old strings, so it is filled in place on the heap and shared by pointer.
struct EngineAliases::Owned {
  std::array<std::string, kEnginePatterns.size()> texts;
  std::array<std::string_view, kEnginePatterns.size()> views;
};

// The enumerator's value is used directly as the index, so EngineChannel has to keep the channel
// order of kEnginePatterns and kChannelOffsets.
std::span<const std::string_view> EngineAliases::channel(EngineChannel channel) const noexcept {
  return channels_[static_cast<std::size_t>(channel)];
}

// Accepts any number. Engines 1 to 4 get views of the static tables without allocating; every
// other number, including 0 and negatives, has its texts built and owned by the result.
EngineAliases engine_aliases(std::int64_t index) {
  EngineAliases aliases;
  aliases.index_ = index;
  std::span<const std::string_view> all;
  if (index >= 1 && index <= kStaticEngines) {
    all = kEngineViews[static_cast<std::size_t>(index - 1)];
  } else {
    auto owned = std::make_shared<EngineAliases::Owned>();
    for (std::size_t p = 0; p < kEnginePatterns.size(); ++p) {
      owned->texts[p] = expand_runtime(kEnginePatterns[p], index);
      owned->views[p] = owned->texts[p];
    }
    all = owned->views;
    // Moving the shared pointer does not move the object it owns, so the span taken just before
    // stays valid.
    aliases.owned_ = std::move(owned);
  }
  for (std::size_t c = 0; c < ENGINE_CHANNEL_COUNT; ++c) {
    // For channel 1 the offsets 5 and 9 give four patterns starting at 5, the N1 aliases. The loop
    // ends before the combustion range, so that pattern is in no channel.
    aliases.channels_[c] = all.subspan(kChannelOffsets[c], kChannelOffsets[c + 1] - kChannelOffsets[c]);
  }
  return aliases;
}

namespace {

// The alias's present value when it counts for an engine channel, else nullptr. With
// `place`, its freshness entry is looked for there first (XPlanePayloadView::is_stale_at).
const Json* qualifying_engine_value(const XPlanePayloadView& payload, std::string_view alias, const Json* value,
                                    std::uint32_t* place = nullptr) {
  // The null test comes first, so an absent value leaves the kept freshness place untouched.
  if (value == nullptr || (place != nullptr ? payload.is_stale_at(alias, *place) : payload.is_stale(alias))) {
    return nullptr;
  }
  // The conversion serves as a test only. Text that does not read as a finite number disqualifies
  // the alias, and the search can go on to the next one.
  const std::optional<double> numeric = to_float(value);
  if (!numeric || !std::isfinite(*numeric)) return nullptr;
  if (*numeric < 0.0 && names_non_negative_quantity(alias)) return nullptr;
  return value;  // as stored: a boolean stays a boolean, numeric text stays text
}

}  // namespace

// Unlike XPlanePayloadView::get, a present but unusable value does not end the search: a stale or
// negative N1 reading lets the next alias have its turn.
const Json* engine_value(const XPlanePayloadView& payload, std::span<const std::string_view> aliases) {
  for (const std::string_view alias : aliases) {
    if (const Json* value = qualifying_engine_value(payload, alias, payload.find(alias))) return value;
  }
  return nullptr;
}

const Json* engine_value(const XPlanePayloadView& payload, std::initializer_list<std::string_view> aliases) {
  return engine_value(payload, std::span<const std::string_view>(aliases.begin(), aliases.size()));
}

// Asks engine_value about one alias at a time, so the name returned belongs to the very value
// engine_value would pick from the whole list.
std::optional<std::string_view> selected_engine_source(const XPlanePayloadView& payload,
                                                       std::span<const std::string_view> aliases) {
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    if (engine_value(payload, aliases.subspan(i, 1)) != nullptr) return aliases[i];
  }
  return std::nullopt;
}

// Finds the first qualifying alias of a channel and remembers the outcome for engines 1 to 4,
// including the outcome that nothing was found. Other engines share the single slot other_, so a
// reference returned for one of them is overwritten by the next look-up of such an engine.
const EngineSelections::Selection& EngineSelections::select_(std::int64_t engine, EngineChannel channel) const {
  const bool kept = engine >= 1 && engine <= kStaticEngines;
  Selection& selection = kept ? selections_[static_cast<std::size_t>(engine - 1)][static_cast<std::size_t>(channel)]
                              : other_;
  if (kept && selection.looked_up) return selection;
  // The shared slot may still hold another engine's result, which would otherwise survive if
  // nothing qualifies now.
  selection = Selection{};
  selection.looked_up = true;
  // Stores the alias and value if they qualify and tells the loop whether to stop. The source is a
  // view, so the alias text has to outlive the selection.
  const auto take = [&](std::string_view alias, const Json* present, std::uint32_t* place = nullptr) {
    const Json* value = qualifying_engine_value(*payload_, alias, present, place);
    if (value != nullptr) {
      selection.source = alias;
      selection.value = value;
    }
    return value != nullptr;
  };
  const auto c = static_cast<std::size_t>(channel);
  if (kept && layouts_ != nullptr) {
    // The flag is set before asking, so the layout is requested once per EngineSelections, even if
    // the answer is null. combustion_value shares both fields.
    if (!layout_found_) {
      layout_found_ = true;
      layout_ = layouts_->layout_for_(payload_->index());
    }
    if (layout_ != nullptr) {
      // Only the aliases the layout holds are read, from their kept places.
      const auto e = static_cast<std::size_t>(engine - 1);
      const std::span<const std::string_view> views = kEngineViews[e];
      const std::uint32_t present = layout_->present_(payload_->index(), e, c, views);
      const CaselessIndex& index = payload_->index();
      // The mask can also contain bits of other channels asked about earlier, so the loop is
      // limited to this channel's range: for N1 that is bits 5 to 8.
      for (std::size_t p = kChannelOffsets[c]; p < kChannelOffsets[c + 1]; ++p) {
        if ((present & (std::uint32_t{1} << p)) == 0) continue;
        EngineAliasLayouts::Layout::AliasPlace& place = layout_->places[e][p];
        // Reads the value at the kept key position and passes the kept freshness place along. Both
        // belong to the layout, so later payloads with the same layout can skip those searches.
        if (take(views[p], xplane_present_value_at(index, views[p], place.positions()), &place.freshness)) {
          break;
        }
      }
      return selection;
    }
  }
  // Engines 1..4 view the static tables; another engine's texts are held until the next
  // look-up of another engine.
  EngineAliases aliases = engine_aliases(engine);
  // Shares ownership of the texts that selection.source will point into; without it the source
  // would dangle once the local aliases are gone.
  if (!kept) other_aliases_ = aliases;
  for (const std::string_view alias : aliases.channel(channel)) {
    if (take(alias, payload_->find(alias))) break;
  }
  return selection;
}

// Reads the combustion alias first and the burning-fuel dataref second, by the same qualifying
// rules as the channels. The result is not remembered, and engines outside 1 to 4 give null.
const Json* EngineSelections::combustion_value(std::int64_t engine) const {
  if (engine < 1 || engine > kStaticEngines) return nullptr;
  const auto e = static_cast<std::size_t>(engine - 1);
  const std::span<const std::string_view> views = kEngineViews[e];
  if (layouts_ != nullptr) {
    if (!layout_found_) {
      layout_found_ = true;
      layout_ = layouts_->layout_for_(payload_->index());
    }
    if (layout_ != nullptr) {
      const CaselessIndex& index = payload_->index();
      (void)layout_->present_(index, e, static_cast<std::size_t>(EngineChannel::running), views);
      // The returned mask collects every range asked about so far for this engine. The preceding
      // call for the running channel is what makes bit 3, the burning-fuel dataref, available here
      // beside bit 24. Without it, the answer would depend on whether the running channel had been
      // selected before.
      const std::uint32_t held = layout_->present_(index, e, kCombustionRange, views);
      for (const std::size_t p : {kCombustionPattern, kBurningFuelPattern}) {
        if ((held & (std::uint32_t{1} << p)) == 0) continue;
        EngineAliasLayouts::Layout::AliasPlace& place = layout_->places[e][p];
        const Json* present = xplane_present_value_at(index, views[p], place.positions());
        if (const Json* value = qualifying_engine_value(*payload_, views[p], present, &place.freshness)) {
          return value;
        }
      }
      return nullptr;
    }
  }
  // The same two aliases in the same order, looked up by name when there is no layout. Both paths
  // have to keep the same precedence.
  for (const std::size_t p : {kCombustionPattern, kBurningFuelPattern}) {
    if (const Json* value = qualifying_engine_value(*payload_, views[p], payload_->find(views[p]))) return value;
  }
  return nullptr;
}

// Looks up a range's key positions on first request and answers later requests from the kept
// masks. known has one bit per range, including the combustion range, and held has one bit per
// pattern.
std::uint32_t EngineAliasLayouts::Layout::present_(const CaselessIndex& index, std::size_t engine, std::size_t channel,
                                                   std::span<const std::string_view> views) {
  const std::uint32_t channel_bit = std::uint32_t{1} << channel;
  if ((known[engine] & channel_bit) == 0) {
    known[engine] |= channel_bit;
    for (std::size_t p = kChannelOffsets[channel]; p < kChannelOffsets[channel + 1]; ++p) {
      // Absent aliases are recorded as well, so they are not searched again while this layout is
      // kept.
      const CaselessIndex::Positions found = index.positions(views[p]);
      // Positions fit 32 bits: the index remembers its own answers in 32 bits too.
      const auto narrow = [](std::size_t position) {
        return position == CaselessIndex::npos ? AliasPlace::kNone : static_cast<std::uint32_t>(position);
      };
      // Replacing the whole entry also returns the freshness place to its default, so no place
      // from a former layout is carried over.
      places[engine][p] = AliasPlace{.exact = narrow(found.exact), .caseless = narrow(found.caseless)};
      if (found.exact != CaselessIndex::npos || found.caseless != CaselessIndex::npos) {
        held[engine] |= std::uint32_t{1} << p;
      }
    }
  }
  return held[engine];
}

// Finds the kept layout for the index's generation or sets up a slot for it. Keys are not compared
// here: equal generation numbers are taken to mean equal key positions.
EngineAliasLayouts::Layout* EngineAliasLayouts::layout_for_(const CaselessIndex& index) {
  std::uint64_t generation = index.layout_generation();
  if (generation == 0) {
    // Not built yet: one ask builds it.
    (void)index.positions(kEngineViews[0][0]);
    generation = index.layout_generation();
    // Still no generation, so there is nothing to file positions under. The caller then looks up
    // each alias by name.
    if (generation == 0) return nullptr;
  }
  for (Layout& layout : layouts_) {
    if (layout.generation == generation) return &layout;
  }
  // Slots are reused in turn. A returned pointer describes its generation only until its slot
  // comes round again, so it should not be kept beyond the current payload.
  Layout& layout = layouts_[next_];
  next_ = (next_ + 1) % layouts_.size();
  layout.generation = generation;
  layout.known = {};
  // present_ only ever sets bits in held, so bits left from the former layout would report keys
  // that this one may not have.
  layout.held = {};
  layout.places = {};
  return &layout;
}

const Json* EngineSelections::value(std::int64_t engine, EngineChannel channel) const {
  return select_(engine, channel).value;
}

std::optional<std::string_view> EngineSelections::source(std::int64_t engine, EngineChannel channel) const {
  return select_(engine, channel).source;
}

// Counts engines that are true, but only if at least one state is known. An array of true, null
// and false gives 1; an array of nulls gives no value, which keeps "unknown" apart from "none
// running". An array holding just the number 1 gives 0, since it is known but not the boolean
// true.
std::optional<std::int64_t> running_engine_count(const Json* running_by_engine) {
  if (running_by_engine == nullptr || !running_by_engine->is_array()) return std::nullopt;
  std::int64_t known = 0;
  std::int64_t running = 0;
  for (const Json& state : *running_by_engine) {
    if (state.is_null()) continue;
    ++known;
    if (state.is_boolean() && state.get<bool>()) ++running;  // 1 is not the boolean true
  }
  if (known == 0) return std::nullopt;
  return running;
}

// The same counting rule for typed states: an empty or entirely unknown list gives no value
// instead of 0.
std::optional<std::int64_t> running_engine_count(std::span<const std::optional<bool>> running_by_engine) {
  std::int64_t known = 0;
  std::int64_t running = 0;
  for (const std::optional<bool>& state : running_by_engine) {
    if (!state) continue;
    ++known;
    if (*state) ++running;
  }
  if (known == 0) return std::nullopt;
  return running;
}

// ---- ToLiss parking brake and spoilers ----

namespace {

constexpr double kToLissSetThreshold = 0.01;  // a ratio counts only strictly above it

SwitchState state_of(std::optional<bool> selected) noexcept {
  if (!selected) return SwitchState::UNKNOWN;
  return *selected ? SwitchState::ON : SwitchState::OFF;
}

}  // namespace

// Combines a ratio and a boolean dataref. If both are usable they must agree, otherwise the state
// is unknown; if one is usable it decides alone and is marked uncorroborated. A ratio of 1.0 with
// a boolean of 0 is a conflict.
std::optional<bool> resolve_toliss_parking_brake(const XPlanePayloadView& payload, const SwitchContext* context,
                                                 SwitchHealthTracker& health, XPlaneSwitchDiagnostics& diagnostics) {
  const std::optional<double> ratio = validated_ratio(payload.get({"sim/cockpit2/controls/parking_brake_ratio"}));
  const std::optional<bool> boolean = payload_flag(payload.get({"sim/cockpit2/controls/parking_brake"}));
  std::optional<bool> ratio_state;
  // A ratio of exactly 0.01 still reads as released.
  if (ratio) ratio_state = *ratio > kToLissSetThreshold;

  SwitchAssessment args{.profile_key = "toliss",
                        .signal = "parking_brake_set",
                        .support = "supported",
                        .sample_ts = sample_ts_of(context),
                        .context = context};
  if (ratio_state && boolean && *ratio_state != *boolean) {
    // The two datarefs disagree: unknown, never a guess.
    args.state = SwitchState::UNKNOWN;
    args.source = "unknown";
    args.corroborated = false;
    args.raw_present = true;
    args.reason = "ratio_boolean_conflict";
  } else {
    const std::optional<bool> selected = ratio_state ? ratio_state : boolean;
    args.state = state_of(selected);
    args.source = ratio_state ? "ratio" : (boolean ? "boolean" : "unknown");
    args.corroborated = ratio_state.has_value() && boolean.has_value();
    args.raw_present = selected.has_value();
    // This reason is also given when neither dataref is usable; the source "unknown" and
    // raw_present false tell that case apart.
    args.reason = ratio_state ? "ratio_primary" : "boolean_fallback";
  }
  SwitchResolution resolution = health.assess_switch(args);
  // The answer comes from the tracker's resolution and not from args.state, and it is read before
  // the resolution is moved into the diagnostics.
  const std::optional<bool> result = to_optional_bool(resolution);
  diagnostics.set("parking_brake_set", std::move(resolution));
  return result;
}

std::optional<bool> resolve_toliss_spoiler_semantics(const XPlanePayloadView& payload,
                                                     std::optional<double> handle_ratio,
                                                     std::optional<double> deployed_ratio, const SwitchContext* context,
                                                     SwitchHealthTracker& health,
                                                     XPlaneSwitchDiagnostics& diagnostics) {
  // The handle is what the crew commanded, recorded for the record only: it never decides
  // whether the surfaces are out.
  if (handle_ratio) {
    diagnostics.set("speedbrake_handle_ratio",
                    SwitchResolution("speedbrake_handle_ratio",
                                     *handle_ratio > kToLissSetThreshold ? SwitchState::ON : SwitchState::OFF,
                                     "cockpit_handle", "supported", SwitchConfidence::HIGH, "command_semantics"));
  }
  // The two ratio entries are written directly, without the health tracker, and only for ratios
  // that were supplied. They do not feed the assessment below, which works from deployed_ratio
  // itself.
  if (deployed_ratio) {
    diagnostics.set(
        "spoilers_deployed_ratio",
        SwitchResolution("spoilers_deployed_ratio",
                         *deployed_ratio > kToLissSetThreshold ? SwitchState::ON : SwitchState::OFF,
                         "flightmodel_surface", "supported", SwitchConfidence::HIGH, "actual_surface_semantics"));
  }
  std::optional<bool> actual_state;
  if (deployed_ratio) actual_state = *deployed_ratio > kToLissSetThreshold;
  // With the handle at 1.0 and the surfaces at 0.0, the actual state is off. This flag is compared
  // with that state, not with the handle, and stands in for it when deployed_ratio is missing.
  const std::optional<bool> equivalent = payload_flag(payload.get({"spoilers_deployed", "speedbrake_deployed"}));

  SwitchAssessment args{.profile_key = "toliss",
                        .signal = "spoilers_deployed",
                        .support = "supported",
                        .sample_ts = sample_ts_of(context),
                        .context = context};
  if (actual_state && equivalent && *actual_state != *equivalent) {
    args.state = SwitchState::UNKNOWN;
    args.source = "unknown";
    args.corroborated = false;
    args.raw_present = true;
    args.reason = "matching_semantics_conflict";
  } else {
    const std::optional<bool> selected = actual_state ? actual_state : equivalent;
    args.state = state_of(selected);
    args.source = actual_state ? "flightmodel_surface" : (equivalent ? "generic" : "unknown");
    args.corroborated = actual_state.has_value() && equivalent.has_value();
    args.raw_present = selected.has_value();
    args.reason = actual_state ? "actual_surface_primary" : (equivalent ? "equivalent_fallback" : "actual_unavailable");
  }
  SwitchResolution resolution = health.assess_switch(args);
  const std::optional<bool> result = to_optional_bool(resolution);
  diagnostics.set("spoilers_deployed", std::move(resolution));
  return result;
}

// ---- switch resolution ----

std::optional<bool> resolve_switch(const XPlaneSwitchPass& pass, std::string_view signal,
                                   std::span<const std::string_view> generic_aliases) {
  // Special decoders are tried first and the general resolver last. A decoder that is not set in
  // the pass simply lets the signal go on to the general path.
  const std::string_view key = pass.active_profile_key;
  const std::optional<double> sample_ts = sample_ts_of(pass.context);

  // FlightFactor widebodies: the electrical landing-light dataref alone decides; their
  // switch datarefs do not follow the generic meaning.
  if ((key == "ff777" || key == "ff767") && signal == "landing_lights_on" &&
      pass.decode_ff_widebody_landing_lights != nullptr) {
    // This branch ends the matter even if the decoder answers UNKNOWN: the state is assessed with
    // raw_present false, and the generic aliases are not consulted.
    const SwitchState state =
        pass.decode_ff_widebody_landing_lights(pass.payload.get({"sim/cockpit/electrical/landing_lights_on"}));
    SwitchResolution resolution = pass.health.assess_switch({.profile_key = key,
                                                             .signal = signal,
                                                             .state = state,
                                                             .source = "generic",
                                                             .support = "supported",
                                                             .sample_ts = sample_ts,
                                                             .context = pass.context,
                                                             .corroborated = false,
                                                             .raw_present = state != SwitchState::UNKNOWN,
                                                             .reason = "ff_widebody_landing_lights_boolean_dataref"});
    const std::optional<bool> result = to_optional_bool(resolution);
    pass.diagnostics.set(signal, std::move(resolution));
    return result;
  }

  // FlightFactor 767: a three-position selector whose middle (automatic) position says
  // nothing about the sign.
  if (key == "ff767" && signal == "no_smoking_on" && pass.decode_ff767_no_smoking_selector != nullptr) {
    const std::optional<SwitchState> state =
        pass.decode_ff767_no_smoking_selector(pass.payload.get({"sim/cockpit/switches/no_smoking", "no_smoking",
                                                                "no_smoking_on", "sim/cockpit2/switches/no_smoking"}),
                                              key);
    // An empty answer means the decoder has nothing to say, and the general resolver takes over.
    // UNKNOWN is an answer of its own, for the automatic position, and is recorded as such.
    if (state) {
      SwitchResolution resolution =
          pass.health.assess_switch({.profile_key = key,
                                     .signal = signal,
                                     .state = *state,
                                     .source = "generic",
                                     .support = "supported",
                                     .sample_ts = sample_ts,
                                     .context = pass.context,
                                     .corroborated = false,
                                     .raw_present = true,
                                     .reason = *state == SwitchState::UNKNOWN ? "ff767_no_smoking_selector_auto"
                                                                              : "ff767_no_smoking_selector_table"});
      const std::optional<bool> result = to_optional_bool(resolution);
      pass.diagnostics.set(signal, std::move(resolution));
      return result;
    }
  }

  // The stored entry is always the graded resolution, written where the diagnostics hold
  // it; the rules below change only what the sample gets.
  SwitchResolution& resolution = pass.diagnostics.slot(signal);
  pass.resolver.resolve_switch(pass.payload.index(), pass.payload.freshness(), signal, generic_aliases, pass.context,
                               resolution, pass.probe, pass.places);
  const SwitchState state = resolution.state;
  const SwitchConfidence confidence = resolution.confidence;
  const std::optional<bool> plain = to_optional_bool(resolution);

  // ToLiss reports the sign reliably off even when the grading is not sure of it.
  if (key == "toliss" && signal == "no_smoking_on" && state == SwitchState::OFF &&
      confidence != SwitchConfidence::NONE) {
    return false;
  }
  // Zibo and LevelUp selectors have an automatic position: only a sure reading counts.
  if ((key == "zibo" || key == "levelup") &&
      (signal == "seatbelt_on" || signal == "no_smoking_on" || signal == "taxi_lights_on") &&
      confidence != SwitchConfidence::HIGH) {
    return std::nullopt;
  }
  return plain;
}

std::optional<bool> resolve_switch(const XPlaneSwitchPass& pass, std::string_view signal,
                                   std::initializer_list<std::string_view> generic_aliases) {
  return resolve_switch(pass, signal,
                        std::span<const std::string_view>(generic_aliases.begin(), generic_aliases.size()));
}

}  // namespace xplane_values
}  // namespace flyvane_v2::adapters
