/*
 * Turns X-Plane payloads into switch states and numbers, using alias lists and decoder rules read
 * once from an aircraft profile. The constructor parses the profile into an immutable Plan, which
 * with_health_tracker shares with further resolvers. A switch resolution finds the signal's
 * configuration, gathers the present values of its generic and overlay aliases, decodes or coerces
 * them, and passes the outcome through finalize_ to the health tracker. Zibo selectors take a
 * stricter path that accepts only a fresh, exactly spelled key, while numeric readings bypass the
 * tracker. XPlaneSwitchPlaces can keep key positions between payloads of one layout, which depends
 * on aliases being stored and read in the same order.
 */
#include "flyvane_v2/core/adapters/xplane_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/core/adapters/overlay_payload.hpp"
#include "flyvane_v2/core/adapters/overlay_text.hpp"
#include "flyvane_v2/core/profiles/profile_probe.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

namespace flyvane_v2::adapters {

namespace {

using overlay_payload::Object;
using overlay_payload::object_of;
using overlay_payload::ValueBuffer;

// A missing key yields the shared null value, so normalize_aliases can be called without a branch.
// The reference otherwise points into the mapping and must not outlive it.
[[nodiscard]] const Json& entry_or_null(const Json& mapping, std::string_view key) noexcept {
  const Json* entry = overlay_blocks::find_entry(mapping, key);
  return entry != nullptr ? *entry : json_null();
}

// NaN and the infinities become "no value" here. Comparisons with NaN are false, so without this
// filter the threshold rules below would quietly take whichever branch comes last.
[[nodiscard]] std::optional<double> finite_only(std::optional<double> x) noexcept {
  if (x.has_value() && !std::isfinite(*x)) return std::nullopt;
  return x;
}

// A listener control block: never what a caseless lookup answers.
[[nodiscard]] bool is_control_block(std::string_view key, const Json& value) noexcept {
  // The empty check must come first, because front() on an empty key is undefined. A key with a
  // leading underscore that holds a plain number or text is still an ordinary value.
  return !key.empty() && key.front() == '_' && (value.is_object() || value.is_array());
}

// The present values of `aliases`, at their kept places (XPlaneSwitchPlaces, in alias
// order) when `places` is given, else looked up.
template <class Aliases>
void collect(const CaselessIndex& payload, const Aliases& aliases, ValueBuffer& out,
             const XPlaneSwitchPlaces::Place* places = nullptr) {
  // Values are appended, so successive calls on one buffer put the earlier alias list first.
  // Absent and null aliases leave no gap, which means an index into the buffer is not an index
  // into the alias list.
  for (const std::string_view alias : aliases) {
    // The place pointer moves on for each alias, present or not. That keeps alias and place
    // paired, and it requires at least as many kept places as there are aliases.
    const CaselessIndex::Positions found = places != nullptr ? (places++)->positions() : payload.positions(alias);
    if (const Json* value = xplane_present_value_at(payload, alias, found)) out.push_back(value);
  }
}

// The first of them, the same way.
template <class Aliases>
[[nodiscard]] const Json* first_of(const CaselessIndex& payload, const Aliases& aliases,
                                   const XPlaneSwitchPlaces::Place* places = nullptr) {
  // Presence alone ends the search. A value that later fails to convert still hides the aliases
  // after it, unlike first_numeric_, which skips such values.
  for (const std::string_view alias : aliases) {
    const CaselessIndex::Positions found = places != nullptr ? (places++)->positions() : payload.positions(alias);
    if (const Json* value = xplane_present_value_at(payload, alias, found)) return value;
  }
  return nullptr;
}

// A missing context counts as not being on the ground, so the rules that ask this fall through to
// their airborne branch.
[[nodiscard]] bool on_ground_is_true(const SwitchContext* context) noexcept {
  return context != nullptr && context->on_ground;
}

[[nodiscard]] bool is_zibo_selector(std::string_view signal) noexcept {
  const auto& selectors = XPlaneOverlayResolver::ZIBO_SELECTOR_SIGNALS_;
  return std::find(selectors.begin(), selectors.end(), signal) != selectors.end();
}

// The comparison is exact: a value between positions, such as 0.5, matches none of them, and the
// callers then answer UNKNOWN.
[[nodiscard]] bool is_one_of_positions(double x) noexcept { return x == 0.0 || x == 1.0 || x == 2.0; }

// The numbers of a list rule: every element that converts, in order.
template <class Fn>
void for_each_number(XPlaneValues values, Fn&& fn) {
  // Elements that do not convert are skipped without a call. The list rules therefore set a flag
  // inside the callback to tell "no number at all" from "numbers that are all off".
  for (const Json* value : values) {
    if (const auto x = XPlaneOverlayResolver::to_float_(value)) fn(*x);
  }
}

[[nodiscard]] SwitchState on_if(bool on) noexcept { return on ? SwitchState::ON : SwitchState::OFF; }

// One row of the table that decoder_kind_ scans. Names are matched byte for byte against text that
// normalize_decoder_ has already lowered, so they must be written in lower case.
struct XPlaneDecoderName {
  std::string_view name;
  XPlaneDecoder kind;
};

// A decoder without a row here resolves to unlisted. A new one needs its enumerator, a row, a
// larger array size, and a branch in decode_switch_ or read_numeric.
constexpr std::array<XPlaneDecoderName, 15> DECODER_NAMES = {{
    {"zibo_taxi_light", XPlaneDecoder::zibo_taxi_light},
    {"zibo_position_strobe", XPlaneDecoder::zibo_position_strobe},
    {"zibo_seatbelt", XPlaneDecoder::zibo_seatbelt},
    {"any_on_0_5", XPlaneDecoder::any_on_0_5},
    {"toliss_any_on_off_or_unknown", XPlaneDecoder::toliss_any_on_off_or_unknown},
    {"toliss_no_smoking_selector", XPlaneDecoder::toliss_no_smoking_selector},
    {"ratio_any_on_off_or_unknown", XPlaneDecoder::ratio_any_on_off_or_unknown},
    {"gear_deploy_all_down_or_up_or_unknown", XPlaneDecoder::gear_deploy_all_down_or_up_or_unknown},
    {"ff777_landing_lights", XPlaneDecoder::ff777_landing_lights},
    {"ff777_taxi_lights", XPlaneDecoder::ff777_taxi_lights},
    {"ff777_on_off_or_unknown", XPlaneDecoder::ff777_on_off_or_unknown},
    {"ff777_no_smoking_selector", XPlaneDecoder::ff777_no_smoking_selector},
    {"ff777_prefer_base_if_stuck", XPlaneDecoder::ff777_prefer_base_if_stuck},
    {"first_numeric", XPlaneDecoder::first_numeric},
    {"ff777_prefer_base_flap_if_stuck", XPlaneDecoder::ff777_prefer_base_flap_if_stuck},
}};

}  // namespace

// ---------------------------------------------------------------------------
// Configuration

XPlaneDecoderOptions XPlaneDecoderOptions::from_config(const Json& config, XPlaneDecoder decoder) {
  // Missing or unreadable entries take the defaults below, so a configuration that names only a
  // decoder is complete.
  XPlaneDecoderOptions options;
  // The default split depends on the decoder. Given three overlay values, the taxi lights treat
  // one as a boolean and two as animations, while the landing lights treat two as booleans and one
  // as an animation.
  const std::int64_t bool_count_default = decoder == XPlaneDecoder::ff777_taxi_lights ? 1 : 2;
  options.bool_count =
      XPlaneOverlayResolver::to_int_(overlay_blocks::find_entry(config, "bool_count"), bool_count_default);
  options.source_mode =
      XPlaneOverlayResolver::normalize_source_mode_(overlay_blocks::find_entry(config, "source_mode"));
  const double threshold =
      XPlaneOverlayResolver::to_float_(overlay_blocks::find_entry(config, "anim_on_threshold"), 1.0).value_or(1.0);
  // A configured zero is treated like a missing entry and becomes 1.0. Other low values pass
  // through here and are raised to at least 0.1 in decode_ff777_light_auto_.
  options.anim_threshold = threshold == 0.0 ? 1.0 : threshold;
  options.anim_invert = overlay_blocks::to_bool(overlay_blocks::find_entry(config, "anim_invert"), true);
  const double epsilon =
      XPlaneOverlayResolver::to_float_(overlay_blocks::find_entry(config, "epsilon"), 0.01).value_or(0.01);
  // Zero is replaced here too: the 777 rules use epsilon as the width of the band around zero, and
  // a zero width would let only an exact 0.0 count as resting.
  options.epsilon = epsilon == 0.0 ? 0.01 : epsilon;
  return options;
}

// A configuration that is not an object yields the defaults, with no aliases and no decoder. The
// signal then resolves from the caller's generic aliases alone.
XPlaneSignalConfig XPlaneSignalConfig::from_json(const Json& config) {
  XPlaneSignalConfig out;
  if (!config.is_object()) return out;
  const Json& aliases = overlay_blocks::mapping_entry(config, "aliases");
  out.overlay_aliases = overlay_blocks::normalize_aliases(entry_or_null(aliases, "overlay"));
  out.generic_extra_aliases = overlay_blocks::normalize_aliases(entry_or_null(aliases, "generic"));
  // The text is kept beside its kind because resolve_switch chooses its path by whether the text
  // is empty. An unlisted name therefore still takes the decoder path, where it decodes to UNKNOWN
  // and leaves the answer to the generic state.
  out.decoder = XPlaneOverlayResolver::normalize_decoder_(overlay_blocks::find_entry(config, "decoder"));
  out.decoder_kind = XPlaneOverlayResolver::decoder_kind_(out.decoder);
  out.decoder_include_generic =
      overlay_blocks::to_bool(overlay_blocks::find_entry(config, "decoder_include_generic"), false);
  // This must follow the decoder_kind assignment, since the default for bool_count is chosen by
  // kind.
  out.options = XPlaneDecoderOptions::from_config(config, out.decoder_kind);
  return out;
}

// Everything derived from the profile. It is read through a pointer to const once built, so
// several resolvers can share it, and its address serves XPlaneSwitchPlaces as the identity of the
// profile.
struct XPlaneOverlayResolver::Plan {
  std::string profile_key;
  // The block's signals in its order, names apart from their configurations: a pass asks
  // some dozen names of a block of a few, most of them absent, so a scan that compares the
  // sizes first reads one short line where a hash lookup hashed every name.
  std::vector<std::string> signal_names;
  std::vector<XPlaneSignalConfig> signals;  // signals[i] is signal_names[i]'s
  // Returned for signals the profile does not configure, so signal_config_ can hand out a
  // reference in every case.
  XPlaneSignalConfig empty;
};

// A null tracker is replaced by a new one in both constructors, which is why finalize_ can
// dereference tracker_ without a check.
XPlaneOverlayResolver::XPlaneOverlayResolver(const OverlayProfileRef& profile,
                                             std::shared_ptr<SwitchHealthTracker> health_tracker)
    : tracker_(health_tracker ? std::move(health_tracker) : std::make_shared<SwitchHealthTracker>()) {
  auto plan = std::make_shared<Plan>();
  plan->profile_key = overlay_blocks::resolve_xplane_profile_key(profile);
  const Json& configs = overlay_blocks::signal_configs(overlay_blocks::extract_xplane_overlay(profile));
  for (const auto& [name, config] : configs.get_ref<const Object&>()) {
    // Both vectors grow in the same turn of the loop. signal_config_ relies on that pairing, so an
    // entry must not be skipped in one of them alone.
    plan->signal_names.push_back(name);
    plan->signals.push_back(XPlaneSignalConfig::from_json(config));
  }
  plan_ = std::move(plan);
}

// The SharedPlan tag selects this overload, which adopts a finished plan instead of parsing the
// profile again.
XPlaneOverlayResolver::XPlaneOverlayResolver(SharedPlan, std::shared_ptr<const Plan> plan,
                                             std::shared_ptr<SwitchHealthTracker> health_tracker)
    : plan_(std::move(plan)),
      tracker_(health_tracker ? std::move(health_tracker) : std::make_shared<SwitchHealthTracker>()) {}

XPlaneOverlayResolver XPlaneOverlayResolver::with_health_tracker(
    std::shared_ptr<SwitchHealthTracker> health_tracker) const {
  // Only the tracker differs in the new resolver. Since the plan pointer is the same, places kept
  // through one resolver stay valid for the other.
  return XPlaneOverlayResolver(SharedPlan{}, plan_, std::move(health_tracker));
}

const std::string& XPlaneOverlayResolver::profile_key() const noexcept { return plan_->profile_key; }

// The reference points into the shared plan and stays valid as long as some resolver or place
// cache holds that plan.
const XPlaneSignalConfig& XPlaneOverlayResolver::signal_config_(std::string_view signal) const {
  const std::vector<std::string>& names = plan_->signal_names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == signal) return plan_->signals[i];  // sizes compared before bytes
  }
  return plan_->empty;
}

// ---------------------------------------------------------------------------
// Value lookup and coercion

const Json* XPlaneOverlayResolver::get_value_(const CaselessIndex& payload, std::span<const std::string_view> aliases) {
  // The result points into the payload and is null when no alias holds a value other than JSON
  // null.
  return first_of(payload, aliases);
}

XPlaneValueList XPlaneOverlayResolver::collect_values_(const CaselessIndex& payload,
                                                       std::span<const std::string_view> aliases) {
  ValueBuffer buffer;
  collect(payload, aliases, buffer);
  const XPlaneValues found = buffer.span();
  // The pointers are copied out because the span refers to the local buffer, which ends with this
  // call. They still point into the payload, which the caller must keep alive.
  return XPlaneValueList(found.begin(), found.end());
}

// Numbers and text follow different rules. Any finite nonzero number is ON, including 0.3 and -1,
// whereas text must be one of the listed words, so the number 2 is ON but the text "2" is UNKNOWN.
SwitchState XPlaneOverlayResolver::to_switch_state_(const Json* value) {
  if (value == nullptr || value->is_null()) return SwitchState::UNKNOWN;
  // Each number read where it is stored: get<T>() would test the type once more, out of line.
  if (value->is_boolean()) return on_if(*value->get_ptr<const Json::boolean_t*>());
  // is_number_integer() is also true for unsigned values, so the unsigned test comes first and
  // each number is read as its own stored type.
  if (value->is_number_unsigned()) return on_if(*value->get_ptr<const Json::number_unsigned_t*>() != 0);
  if (value->is_number_integer()) return on_if(*value->get_ptr<const Json::number_integer_t*>() != 0);
  if (value->is_number_float()) {
    const double x = *value->get_ptr<const Json::number_float_t*>();
    if (!std::isfinite(x)) return SwitchState::UNKNOWN;
    return on_if(x != 0.0);
  }
  if (value->is_string()) {
    const std::string_view text = overlay_text::strip_view(value->get_ref<const std::string&>());
    // Surrounding blanks and letter case do not matter, so " On " reads as ON. Text outside both
    // word lists falls through to UNKNOWN rather than OFF.
    for (const std::string_view word : {"1", "true", "yes", "on"}) {
      if (overlay_text::lower_equals(text, word)) return SwitchState::ON;
    }
    for (const std::string_view word : {"0", "false", "off", "no"}) {
      if (overlay_text::lower_equals(text, word)) return SwitchState::OFF;
    }
  }
  return SwitchState::UNKNOWN;
}

// Absent and unreadable values both end in default_value. A caller that needs to tell them apart
// has to test the pointer itself.
std::optional<double> XPlaneOverlayResolver::to_float_(const Json* value, std::optional<double> default_value) {
  if (const auto x = json_readers::finite(value, json_readers::kNumbersBooleansOrPythonText)) return x;
  return default_value;
}

// Values that do not convert are passed over: for the text "abc" followed by 2, the answer is 2.
std::optional<double> XPlaneOverlayResolver::first_numeric_(XPlaneValues values) {
  for (const Json* value : values) {
    if (const auto x = to_float_(value)) return x;
  }
  return std::nullopt;
}

// A missing or non-text entry gives an empty string, which decoder_kind_ maps to none, so it means
// that no decoder is configured.
std::string XPlaneOverlayResolver::normalize_decoder_(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  return overlay_text::lower(overlay_text::strip_view(value->get_ref<const std::string&>()));
}

// Missing, non-text and unrecognised entries all fall back to automatic, so a misspelled mode does
// not disable the signal.
FF777SourceMode XPlaneOverlayResolver::normalize_source_mode_(const Json* value) {
  if (value == nullptr || !value->is_string()) return FF777SourceMode::automatic;
  const std::string_view text = overlay_text::strip_view(value->get_ref<const std::string&>());
  return base::enum_from_name<FF777SourceMode>(text, overlay_text::lower_equals).value_or(FF777SourceMode::automatic);
}

std::int64_t XPlaneOverlayResolver::to_int_(const Json* value, std::int64_t default_value) {
  // Any finite number is a count: one beyond int64 stands at its end rather than being
  // taken for no value.
  return json_readers::integer(value, json_readers::kSaturatedTruncatedOrDecimalText).value_or(default_value);
}

// An empty name and an unknown name stay distinct, as none and unlisted. Neither has a switch
// rule, but only the empty one lets resolve_switch read the overlay aliases directly.
XPlaneDecoder XPlaneOverlayResolver::decoder_kind_(std::string_view decoder) {
  if (decoder.empty()) return XPlaneDecoder::none;
  for (const auto& entry : DECODER_NAMES) {
    if (entry.name == decoder) return entry.kind;
  }
  return XPlaneDecoder::unlisted;
}

// ---------------------------------------------------------------------------
// Decoder table

bool XPlaneOverlayResolver::decoder_is_contextual_heuristic_(std::string_view decoder, std::string_view signal,
                                                             XPlaneValues overlay_values) {
  return decoder_is_contextual_heuristic_(decoder_kind_(decoder), signal, overlay_values);
}

bool XPlaneOverlayResolver::decoder_is_contextual_heuristic_(XPlaneDecoder decoder, std::string_view signal,
                                                             XPlaneValues overlay_values) {
  // Marks a state that was inferred from the flight context rather than read from the selector.
  // Only the middle position qualifies: 1 is inside the open band from 0.5 to 1.5, while 0 and 2
  // are explicit settings.
  if (signal != "seatbelt_on" && signal != "no_smoking_on") return false;
  if (decoder != XPlaneDecoder::zibo_seatbelt) return false;
  const auto x = first_numeric_(overlay_values);
  return x.has_value() && *x > 0.5 && *x < 1.5;
}

SwitchState XPlaneOverlayResolver::decode_switch_(std::string_view decoder, XPlaneValues overlay_values,
                                                  XPlaneValues generic_values, const Json* context,
                                                  const Json& config) {
  // This form parses the options and the context on each call. Resolution uses the typed overload
  // below with the options already stored in the plan.
  const XPlaneDecoder kind = decoder_kind_(decoder);
  std::optional<SwitchContext> typed = context != nullptr ? SwitchContext::from_json(*context) : std::nullopt;
  // The Zibo AUTO rule reads the altitude with this resolver's number rule, which also
  // takes digits grouped by underscores; the tracker's reading of a mapping does not.
  if (typed) typed->alt_agl_ft = to_float_(overlay_blocks::find_entry(*context, "alt_agl_ft"));
  // The pointer refers to the local optional, so it is good only during this call. A context that
  // SwitchContext::from_json rejects is passed on as no context.
  return decode_switch_(kind, XPlaneDecoderOptions::from_config(config, kind), overlay_values, generic_values,
                        typed ? &*typed : nullptr);
}

SwitchState XPlaneOverlayResolver::decode_switch_(XPlaneDecoder decoder, const XPlaneDecoderOptions& options,
                                                  XPlaneValues overlay_values, XPlaneValues generic_values,
                                                  const SwitchContext* context) {
  // Only toliss_any_on_off_or_unknown, ff777_on_off_or_unknown and ff777_prefer_base_if_stuck read
  // generic_values. For the other switch rules, decoder_include_generic changes nothing.
  switch (decoder) {
    case XPlaneDecoder::zibo_taxi_light:
      return decode_zibo_taxi_light_(overlay_values);
    case XPlaneDecoder::zibo_position_strobe:
      return decode_zibo_position_strobe_(overlay_values);
    case XPlaneDecoder::zibo_seatbelt:
      return decode_zibo_seatbelt_(overlay_values, context);
    case XPlaneDecoder::any_on_0_5:
      return decode_any_on_0_5_(overlay_values);
    case XPlaneDecoder::toliss_any_on_off_or_unknown: {
      // Both sources are merged into one list, so a single ON value from either is enough and an
      // overlay zero does not outvote a generic one.
      ValueBuffer both;
      for (const Json* value : overlay_values) both.push_back(value);
      for (const Json* value : generic_values) both.push_back(value);
      return decode_toliss_any_on_off_or_unknown_(both.span());
    }
    case XPlaneDecoder::toliss_no_smoking_selector:
      return decode_toliss_no_smoking_selector_(overlay_values);
    case XPlaneDecoder::ratio_any_on_off_or_unknown:
      return decode_ratio_any_on_off_or_unknown_(overlay_values);
    case XPlaneDecoder::gear_deploy_all_down_or_up_or_unknown:
      return decode_gear_deploy_all_down_or_up_or_unknown_(overlay_values);
    case XPlaneDecoder::ff777_landing_lights:
    case XPlaneDecoder::ff777_taxi_lights:
      return decode_ff777_light_auto_(overlay_values, options.bool_count, options.source_mode, options.anim_threshold,
                                      options.anim_invert, options.epsilon);
    case XPlaneDecoder::ff777_on_off_or_unknown:
      // Each side is reduced to its first number, so later aliases act only as substitutes for
      // earlier ones that are absent or do not convert.
      return decode_ff777_on_off_or_unknown_(first_numeric_(overlay_values), first_numeric_(generic_values),
                                             options.epsilon);
    case XPlaneDecoder::ff777_no_smoking_selector:
      return decode_ff777_no_smoking_selector_(overlay_values);
    case XPlaneDecoder::ff777_prefer_base_if_stuck:
      return decode_ff777_prefer_base_if_stuck_(first_numeric_(overlay_values), first_numeric_(generic_values),
                                                options.epsilon);
    // first_numeric and the flap rule produce numbers and are applied in read_numeric. As switch
    // decoders they answer UNKNOWN, which makes resolve_switch fall back to the generic state.
    // Listing the enumerators instead of using a default lets a compiler report one that is not
    // handled.
    case XPlaneDecoder::none:
    case XPlaneDecoder::first_numeric:
    case XPlaneDecoder::ff777_prefer_base_flap_if_stuck:
    case XPlaneDecoder::unlisted:
      break;
  }
  return SwitchState::UNKNOWN;
}

// ---------------------------------------------------------------------------
// Zibo, ToLiss, ratio and gear rules

SwitchState XPlaneOverlayResolver::decode_zibo_taxi_light_(XPlaneValues values) {
  const auto x = first_numeric_(values);
  // 0 gives OFF, 1 and 2 both give ON, and anything else, such as 1.5 or -1, is UNKNOWN.
  if (!x.has_value() || !is_one_of_positions(*x)) return SwitchState::UNKNOWN;
  return on_if(*x > 0.0);
}

SwitchState XPlaneOverlayResolver::decode_zibo_position_strobe_(XPlaneValues values) {
  const auto x = first_numeric_(values);
  if (!x.has_value()) return SwitchState::UNKNOWN;
  // No range check applies here: 0.5 and negative positions read as OFF, and everything above 0.5
  // reads as ON.
  return on_if(*x > 0.5);
}

SwitchState XPlaneOverlayResolver::decode_zibo_seatbelt_(XPlaneValues values, const SwitchContext* context) {
  const auto x = first_numeric_(values);
  // Positions 0 and 2 decide on their own. Only position 1 goes on to the context, so context
  // matters solely in AUTO.
  if (!x.has_value() || !is_one_of_positions(*x)) return SwitchState::UNKNOWN;
  if (*x == 0.0) return SwitchState::OFF;
  if (*x == 2.0) return SwitchState::ON;
  // AUTO: on while on the ground or below 10000 ft above ground.
  if (on_ground_is_true(context)) return SwitchState::ON;
  const std::optional<double> alt_agl_ft = context != nullptr ? context->alt_agl_ft : std::nullopt;
  // Without an altitude, AUTO in the air cannot be decided and stays UNKNOWN instead of being
  // reported as OFF. With one, 9999 ft gives ON and exactly 10000 ft gives OFF.
  if (!alt_agl_ft.has_value()) return SwitchState::UNKNOWN;
  return on_if(*alt_agl_ft < 10000.0);
}

SwitchState XPlaneOverlayResolver::decode_any_on_0_5_(XPlaneValues values) {
  // Records that at least one number was seen. Without it, an empty list would read as OFF instead
  // of UNKNOWN.
  bool any = false;
  bool on = false;
  for_each_number(values, [&](double x) {
    any = true;
    // The limit is inclusive: 0.2 and 0.5 together give ON, while 0.2 alone gives OFF.
    on = on || x >= 0.5;
  });
  if (!any) return SwitchState::UNKNOWN;
  return on_if(on);
}

SwitchState XPlaneOverlayResolver::decode_toliss_any_on_off_or_unknown_(XPlaneValues values) {
  bool any = false;
  bool on = false;
  for_each_number(values, [&](double x) {
    // Negative readings are dropped before they count as seen. So -1 alone is UNKNOWN, -1 with 0
    // is OFF, and -1 with 1 is ON.
    if (x < 0.0) return;
    any = true;
    on = on || x > 0.01;
  });
  if (!any) return SwitchState::UNKNOWN;
  return on_if(on);
}

SwitchState XPlaneOverlayResolver::decode_toliss_no_smoking_selector_(XPlaneValues values) {
  const auto x = first_numeric_(values);
  // Position 0 gives OFF, 2 gives ON, and 1 lies strictly between 0.5 and 1.5 and stays UNKNOWN.
  // There is no upper limit, so 3 also gives ON. The -0.01 leaves room for small noise below zero.
  if (!x.has_value() || *x < -0.01) return SwitchState::UNKNOWN;
  if (*x <= 0.5) return SwitchState::OFF;
  if (*x >= 1.5) return SwitchState::ON;
  return SwitchState::UNKNOWN;
}

SwitchState XPlaneOverlayResolver::decode_ratio_any_on_off_or_unknown_(XPlaneValues values) {
  bool any = false;
  bool on = false;
  // OFF requires every number to be within 0.001 of zero, while ON needs just one above 0.01.
  // Values in neither band block OFF: 0 with 0.005 is UNKNOWN, and so is -1 alone, but 0 with 0.02
  // is ON.
  bool all_off = true;
  for_each_number(values, [&](double x) {
    any = true;
    on = on || x > 0.01;
    all_off = all_off && x >= -0.001 && x <= 0.001;
  });
  if (!any) return SwitchState::UNKNOWN;
  if (on) return SwitchState::ON;
  return all_off ? SwitchState::OFF : SwitchState::UNKNOWN;
}

SwitchState XPlaneOverlayResolver::decode_gear_deploy_all_down_or_up_or_unknown_(XPlaneValues values) {
  bool any = false;
  // Both flags start true and are cleared by the first number that disagrees. Readings of 1, 1 and
  // 0.98 give ON, 0 and 0.02 give OFF, and 1 with 0, or a single leg at 0.5, gives UNKNOWN.
  bool all_down = true;
  bool all_up = true;
  for_each_number(values, [&](double x) {
    any = true;
    all_down = all_down && x >= 0.95;
    all_up = all_up && x <= 0.05;
  });
  // This check must precede all_down, which is still true when no number was seen and would report
  // the gear as down.
  if (!any) return SwitchState::UNKNOWN;
  if (all_down) return SwitchState::ON;
  return all_up ? SwitchState::OFF : SwitchState::UNKNOWN;
}

// ---------------------------------------------------------------------------
// FlightFactor 777 rules

SwitchState XPlaneOverlayResolver::decode_ff777_light_auto_(XPlaneValues overlay_values, std::int64_t bool_count,
                                                            FF777SourceMode source_mode, double anim_threshold,
                                                            bool anim_invert, double epsilon) {
  // The boolean switch datarefs come first in the alias list, the animations after them;
  // the split counts positions before anything is dropped.
  const std::size_t split = static_cast<std::size_t>(
      std::clamp<std::int64_t>(bool_count, 0, static_cast<std::int64_t>(overlay_values.size())));
  // The floor keeps an animation resting near zero from counting as moved, however low the
  // configured threshold is. A setting of 0.02 acts as 0.1.
  const double threshold = std::max(0.1, anim_threshold);
  bool has_bool = false;
  bool has_anim = false;
  bool ff_bool_on = false;
  bool ff_bool_effective = false;
  bool ff_anim_on_raw = false;
  // The clamp above keeps both slices in range. With three values, a count of 2 gives two booleans
  // and one animation, a count of 5 makes all three booleans, and a negative count makes them all
  // animations.
  for_each_number(overlay_values.first(split), [&](double x) {
    has_bool = true;
    // Two separate questions are asked of the booleans: whether one is on, at 0.5 or more, and
    // whether one has left zero at all, above epsilon. With epsilon 0.01, a value of 0.3 has left
    // zero but is not on.
    ff_bool_on = ff_bool_on || x >= 0.5;
    ff_bool_effective = ff_bool_effective || x > epsilon;
  });
  for_each_number(overlay_values.subspan(split), [&](double x) {
    has_anim = true;
    ff_anim_on_raw = ff_anim_on_raw || x >= threshold;
  });
  if (!has_bool && !has_anim) return SwitchState::UNKNOWN;
  // Inversion applies to the merged result, not to each animation. Inverted, ON means that no
  // animation reached the threshold, so readings of 0 and 1 with threshold 1 give OFF.
  const bool ff_anim_on = anim_invert ? !ff_anim_on_raw : ff_anim_on_raw;
  const SwitchState bool_result = on_if(ff_bool_on);
  const SwitchState anim_result = on_if(ff_anim_on);
  // A forced mode still falls back to the other source when its own has no number. The check above
  // guarantees that at least one of them does.
  if (source_mode == FF777SourceMode::boolean) return has_bool ? bool_result : anim_result;
  if (source_mode == FF777SourceMode::anim) return has_anim ? anim_result : bool_result;
  // auto: the animation decides while the boolean datarefs sit at zero.
  if (has_anim && !ff_bool_effective) return anim_result;
  // Reached when a boolean has left zero or there is no animation. A boolean of 1 wins over the
  // animation, a boolean of 0.3 leaves the decision to the animation, and without an animation
  // anything below 0.5 is OFF.
  if (ff_bool_on) return SwitchState::ON;
  if (has_anim) return anim_result;
  return SwitchState::OFF;
}

SwitchState XPlaneOverlayResolver::decode_ff777_on_off_or_unknown_(std::optional<double> ff_raw,
                                                                   std::optional<double> base_raw, double epsilon) {
  // Slots start at 0.0, which would look like a genuine OFF reading. The count and the span over
  // it keep unfilled slots out of the tests below.
  std::array<double, 2> candidates{};
  std::size_t count = 0;
  if (const auto ff = finite_only(ff_raw)) candidates[count++] = *ff;
  if (const auto base = finite_only(base_raw)) candidates[count++] = *base;
  if (count == 0) return SwitchState::UNKNOWN;
  const std::span<const double> values(candidates.data(), count);
  // Once a value has left zero, the larger of the two decides. With epsilon 0.01, readings of 0
  // and 1 give ON, while 0 and 0.3 give OFF because 0.3 is below 0.5.
  if (std::any_of(values.begin(), values.end(), [&](double x) { return x > epsilon; })) {
    return on_if(*std::max_element(values.begin(), values.end()) >= 0.5);
  }
  // Here no value exceeds epsilon, so one reading near zero is enough for OFF: -1 with 0 is OFF.
  // Only clearly negative readings, such as -1 alone, remain UNKNOWN.
  if (std::any_of(values.begin(), values.end(), [&](double x) { return std::fabs(x) <= epsilon; })) {
    return SwitchState::OFF;
  }
  return SwitchState::UNKNOWN;
}

SwitchState XPlaneOverlayResolver::decode_ff777_no_smoking_selector_(XPlaneValues values) {
  const auto x = first_numeric_(values);
  // The bands are bounded at both ends: 0 gives OFF, 2 gives ON, and 1 or 3 gives UNKNOWN. The
  // upper bound of 2.5 is what sets this apart from decode_toliss_no_smoking_selector_.
  if (!x.has_value() || *x < -0.01) return SwitchState::UNKNOWN;
  if (*x <= 0.5) return SwitchState::OFF;
  if (*x < 1.5) return SwitchState::UNKNOWN;
  if (*x <= 2.5) return SwitchState::ON;
  return SwitchState::UNKNOWN;
}

SwitchState XPlaneOverlayResolver::decode_ff777_prefer_base_if_stuck_(std::optional<double> ff_raw,
                                                                      std::optional<double> base_raw, double epsilon) {
  const auto ff = finite_only(ff_raw);
  const auto base = finite_only(base_raw);
  if (!ff.has_value() && !base.has_value()) return SwitchState::UNKNOWN;
  if (!ff.has_value()) return on_if(*base >= 0.5);
  if (!base.has_value()) return on_if(*ff >= 0.5);
  // The first reading counts as stuck when it rests at zero while the base has moved. So 0 with
  // base 1 takes the base and gives ON, 1 with base 0 keeps the first reading and gives ON, and 0
  // with base 0.3 takes the base and gives OFF.
  const bool ff_stuck = std::fabs(*ff) <= epsilon && std::fabs(*base) > epsilon;
  return on_if((ff_stuck ? *base : *ff) >= 0.5);
}

std::optional<double> XPlaneOverlayResolver::decode_ff777_prefer_base_flap_if_stuck_(std::optional<double> ff_raw,
                                                                                     std::optional<double> base_raw) {
  const auto ff = finite_only(ff_raw);
  const auto base = finite_only(base_raw);
  if (!ff.has_value()) return base;
  // On its own, a reading of about zero cannot be told from a stuck one. The rule withholds it, so
  // that read_numeric asks the generic values next.
  if (!base.has_value()) return *ff <= 0.001 ? std::nullopt : ff;
  // The base replaces the first reading only when it has clearly moved: 0 with base 0.5 gives 0.5,
  // 0 with base 0.005 stays 0, and 0.3 with base 0.5 stays 0.3.
  return (*ff <= 0.001 && *base > 0.01) ? base : ff;
}

// ---------------------------------------------------------------------------
// Resolution

bool XPlaneProbeGate::current(std::string_view key) const {
  // The identity check concerns the whole payload, so its answer is kept after the first call and
  // reused for later keys. The freshness of each key is still asked separately. When the identity
  // is not current, no key passes, however recent.
  if (!identity_current_) identity_current_ = core::probe_identity_is_current(*payload_);
  return *identity_current_ && core::probe_entry_is_fresh(*freshness_, key);
}

SwitchResolution XPlaneOverlayResolver::resolve_switch(const CaselessIndex& payload, std::string_view signal,
                                                       std::initializer_list<std::string_view> generic_aliases,
                                                       const SwitchContext* context) const {
  return resolve_switch(payload, signal,
                        std::span<const std::string_view>(generic_aliases.begin(), generic_aliases.size()), context);
}

SwitchResolution XPlaneOverlayResolver::resolve_switch(const CaselessIndex& payload, std::string_view signal,
                                                       std::span<const std::string_view> generic_aliases,
                                                       const SwitchContext* context) const {
  // Only a Zibo selector reads freshness.
  if (plan_->profile_key == "zibo" && is_zibo_selector(signal)) {
    // A missing payload is replaced by an empty object, so the freshness reader gets a valid
    // reference that holds nothing.
    const Json* raw = payload.payload();
    const Json& json = raw != nullptr ? *raw : json_empty_object();
    return resolve_switch(payload, core::XPlaneFreshness::of_payload(json), signal, generic_aliases, context);
  }
  return resolve_switch(payload, core::XPlaneFreshness(), signal, generic_aliases, context);
}

SwitchResolution XPlaneOverlayResolver::resolve_switch(const CaselessIndex& payload,
                                                       const core::XPlaneFreshness& freshness,
                                                       std::string_view signal,
                                                       std::span<const std::string_view> generic_aliases,
                                                       const SwitchContext* context) const {
  SwitchResolution out;
  resolve_switch(payload, freshness, signal, generic_aliases, context, out);
  return out;
}

// The fast path for repeated passes: it returns the first kept place of the signal without
// searching. The pointer leads into a vector that find_places_ may grow, so it is good for the
// current resolution only.
const XPlaneSwitchPlaces::Place* XPlaneOverlayResolver::kept_places_(XPlaneSwitchPlaces& places,
                                                                     const CaselessIndex& payload,
                                                                     std::string_view signal,
                                                                     std::span<const std::string_view> generic_aliases,
                                                                     const XPlaneSignalConfig& config) const {
  // Mostly the signal the last one's read left off at, in the layout read last.
  const std::uint64_t generation = payload.layout_generation();
  const XPlaneSwitchPlaces::Layout& layout = places.layouts_[places.last_];
  // Kept places hold only for the same key layout and the same plan, since positions depend on the
  // one and aliases on the other. Generation 0 stands for a layout that cannot be matched yet.
  if (generation != 0 && layout.generation == generation && places.plan_.get() == plan_.get() &&
      places.cursor_ < layout.signals.size()) {
    const XPlaneSwitchPlaces::Signal& kept = layout.signals[places.cursor_];
    if (kept.is(signal, generic_aliases)) {
      // Moving the cursor on means a pass that asks for signals in the same order as before needs
      // one comparison for each.
      ++places.cursor_;
      return layout.places.data() + kept.begin;
    }
  }
  return find_places_(places, payload, signal, generic_aliases, config);
}

const XPlaneSwitchPlaces::Place* XPlaneOverlayResolver::find_places_(XPlaneSwitchPlaces& places,
                                                                     const CaselessIndex& payload,
                                                                     std::string_view signal,
                                                                     std::span<const std::string_view> generic_aliases,
                                                                     const XPlaneSignalConfig& config) const {
  using Places = XPlaneSwitchPlaces;
  const std::uint64_t generation = payload.layout_generation();
  // Returning nullptr is not a failure: the caller then looks up each alias itself. The length
  // limit also protects the fixed-size name array that the signal is copied into further down.
  if (generation == 0 || signal.size() > Places::kNameSize) return nullptr;  // not built yet, or not kept
  // Comparing addresses is enough because places.plan_ shares ownership. The old plan cannot be
  // freed while it is held, so its address cannot turn up again for another profile.
  if (places.plan_.get() != plan_.get()) {
    // Another profile's aliases: nothing kept stands for this one's.
    places.plan_ = plan_;
    // Zero marks a layout as empty, because generation 0 has already returned above. The stale
    // contents are cleared when the slot is next taken.
    for (Places::Layout& layout : places.layouts_) layout.generation = 0;
  }
  Places::Layout* layout = &places.layouts_[places.last_];
  // A payload may alternate between a few key layouts, so the other slots are searched before one
  // is given up.
  if (layout->generation != generation) {
    layout = nullptr;
    for (Places::Layout& kept : places.layouts_) {
      if (kept.generation == generation) layout = &kept;
    }
    if (layout == nullptr) {
      // Slots are replaced in turn, regardless of use. Signals and places must be cleared
      // together, since each signal's begin is an index into places.
      layout = &places.layouts_[places.next_layout_];
      places.next_layout_ = (places.next_layout_ + 1) % places.layouts_.size();
      layout->generation = generation;
      layout->signals.clear();
      layout->places.clear();
    }
    places.last_ = static_cast<std::size_t>(layout - places.layouts_.data());
    // Another layout has its own list of signals, so the walk through it starts again at the
    // front.
    places.cursor_ = 0;
  }
  const auto same = [&](const Places::Signal& kept) { return kept.is(signal, generic_aliases); };
  std::vector<Places::Signal>& signals = layout->signals;
  std::size_t at = places.cursor_;
  // The cursor is only a guess. If it misses, the whole list is searched, so a pass in a different
  // order costs time but still finds the right entry.
  if (at >= signals.size() || !same(signals[at])) {
    at = static_cast<std::size_t>(std::find_if(signals.begin(), signals.end(), same) - signals.begin());
    if (at == signals.size()) {
      // The cap limits growth when callers bring ever new signals or alias lists. Signals beyond
      // it are looked up directly each time.
      if (signals.size() >= Places::kMaxSignals) return nullptr;
      Places::Signal& added = signals.emplace_back();
      // Only the address and size of the generic aliases are recorded, not their text. Callers
      // that use kept places must therefore pass a list that stays put and unchanged between
      // passes.
      added.generic = generic_aliases.data();
      added.generic_size = static_cast<std::uint32_t>(generic_aliases.size());
      // Taken before the places are appended, so it marks the first of them. An index is stored
      // because the vector can move its contents as it grows.
      added.begin = static_cast<std::uint32_t>(layout->places.size());
      added.name_size = static_cast<std::uint8_t>(signal.size());
      std::copy(signal.begin(), signal.end(), added.name.begin());
      // Positions fit 32 bits: the index remembers its own answers in 32 bits too.
      const auto keep = [&](std::string_view alias) {
        // An alias that is absent still gets a place, marked kNone. One place per alias is what
        // makes the offsets in resolve_switch correct.
        const CaselessIndex::Positions found = payload.positions(alias);
        const auto narrow = [](std::size_t position) {
          return position == CaselessIndex::npos ? Places::Place::kNone : static_cast<std::uint32_t>(position);
        };
        layout->places.push_back({narrow(found.exact), narrow(found.caseless)});
      };
      // The order of generic, extra generic and overlay aliases is a contract with resolve_switch.
      // With two generic, one extra and three overlay aliases, the overlay places start at offset
      // 3.
      for (const std::string_view alias : generic_aliases) keep(alias);
      for (const std::string& alias : config.generic_extra_aliases) keep(alias);
      for (const std::string& alias : config.overlay_aliases) keep(alias);
    }
  }
  // Points to the entry after the one served, which is where the fast path looks for the next
  // signal.
  places.cursor_ = at + 1;
  return layout->places.data() + signals[at].begin;
}

void XPlaneOverlayResolver::resolve_switch(const CaselessIndex& payload, const core::XPlaneFreshness& freshness,
                                           std::string_view signal, std::span<const std::string_view> generic_aliases,
                                           const SwitchContext* context, SwitchResolution& out,
                                           const XPlaneProbeGate* probe, XPlaneSwitchPlaces* places) const {
  // An unconfigured signal gets the empty configuration and resolves from the generic aliases
  // alone.
  const XPlaneSignalConfig& config = signal_config_(signal);
  const XPlaneSwitchPlaces::Place* kept =
      places != nullptr ? kept_places_(*places, payload, signal, generic_aliases, config) : nullptr;
  const std::size_t overlay_offset = generic_aliases.size() + config.generic_extra_aliases.size();
  // These selectors return before any generic value is gathered, so a generic dataref cannot
  // answer for them.
  if (plan_->profile_key == "zibo" && is_zibo_selector(signal)) {
    // A gate supplied by the caller carries its identity answer across signals. Without one, a
    // temporary gate is built that lasts just for this call.
    if (probe != nullptr) {
      // The kept places are of the index's payload: taken only for a gate over the same one.
      const bool same_payload = kept != nullptr && payload.payload() == &probe->payload();
      resolve_zibo_selector_(*probe, signal, config, context, out, same_payload ? kept + overlay_offset : nullptr);
    } else {
      const Json* raw = payload.payload();
      resolve_zibo_selector_(XPlaneProbeGate(raw != nullptr ? *raw : json_empty_object(), freshness), signal, config,
                             context, out);
    }
    return;
  }

  // Where each part's places begin among the kept ones; nullptr where none are kept.
  const auto part = [kept](std::size_t offset) { return kept != nullptr ? kept + offset : nullptr; };
  // The caller's aliases go in before the profile's extras, so the front element, which decides
  // the generic state, is an extra only when none of the caller's aliases holds a value.
  ValueBuffer generic;
  collect(payload, generic_aliases, generic, kept);
  collect(payload, config.generic_extra_aliases, generic, part(generic_aliases.size()));
  const XPlaneValues generic_values = generic.span();
  const bool generic_present = !generic_values.empty();
  // Only the first generic value decides the generic state.
  const SwitchState generic_state = to_switch_state_(generic_present ? generic_values.front() : nullptr);

  // With a decoder, the decoded overlay is asked first and the generic state is the fallback.
  // Without one, the order is reversed. Raw overlay values are not coerced directly on this path,
  // even if the decoder answers UNKNOWN.
  if (!config.decoder.empty()) {
    ValueBuffer overlay;
    collect(payload, config.overlay_aliases, overlay, part(overlay_offset));
    const XPlaneValues overlay_values = overlay.span();
    const bool overlay_present = !overlay_values.empty();
    const bool heuristic = decoder_is_contextual_heuristic_(config.decoder_kind, signal, overlay_values);
    const SwitchState overlay_state =
        decode_switch_(config.decoder_kind, config.options, overlay_values,
                       config.decoder_include_generic ? generic_values : XPlaneValues{}, context);
    if (overlay_state != SwitchState::UNKNOWN) {
      SwitchSource source = SwitchSource::overlay;
      bool raw_present = overlay_present;
      // With no overlay value present, a decided state can only have come from generic values, so
      // the source has to say generic.
      if (!overlay_present && generic_present) {
        // The decoder decided from the generic values it was handed.
        source = SwitchSource::generic;
        raw_present = true;
      }
      std::string_view reason;
      bool corroborated = false;
      // The decoder's answer stands even in a conflict: overlay ON against generic OFF is reported
      // as ON with the reason set. An UNKNOWN generic state is neither a conflict nor a
      // corroboration.
      if (generic_state != SwitchState::UNKNOWN && generic_state != overlay_state) {
        reason = "overlay_preferred_conflict";
      } else if (generic_state == overlay_state) {
        corroborated = true;
      }
      finalize_(out, signal, overlay_state, source, context, raw_present, corroborated, reason, heuristic);
      return;
    }
    if (generic_state != SwitchState::UNKNOWN) {
      finalize_(out, signal, generic_state, SwitchSource::generic, context, generic_present);
      return;
    }
    // Nothing decided the state, but raw_present still tells the tracker whether some value was
    // there that could not be interpreted.
    finalize_(out, signal, SwitchState::UNKNOWN, SwitchSource::unknown, context, generic_present || overlay_present);
    return;
  }

  // Generic values come first on this path, and the overlay is not consulted once they give a
  // state. A disagreement between the two therefore goes unreported here.
  if (generic_state != SwitchState::UNKNOWN) {
    finalize_(out, signal, generic_state, SwitchSource::generic, context, generic_present);
    return;
  }
  // Only the first overlay alias that holds a value is read.
  const Json* overlay_value = first_of(payload, config.overlay_aliases, part(overlay_offset));
  const SwitchState overlay_state = to_switch_state_(overlay_value);
  if (overlay_state != SwitchState::UNKNOWN) {
    // raw_present can be a plain true, because a state other than UNKNOWN requires a value.
    finalize_(out, signal, overlay_state, SwitchSource::overlay, context, true);
    return;
  }
  finalize_(out, signal, SwitchState::UNKNOWN, SwitchSource::unknown, context,
            generic_present || overlay_value != nullptr);
}

void XPlaneOverlayResolver::resolve_zibo_selector_(const XPlaneProbeGate& probe, std::string_view signal,
                                                   const XPlaneSignalConfig& config, const SwitchContext* context,
                                                   SwitchResolution& out,
                                                   const XPlaneSwitchPlaces::Place* overlay_places) const {
  // The selector dataref must be held by the payload itself (exact key, even when null);
  // a lower-cased spelling or a generic dataref is never taken for it.
  const Object* raw_object = object_of(probe.payload());
  // The first configured alias that the payload holds is final. If it turns out to be stale or
  // null, later aliases are not tried.
  const std::string* selected = nullptr;
  const Json* selected_value = nullptr;
  if (raw_object != nullptr && overlay_places != nullptr) {
    // The exact position is where the object's own look-up finds the key.
    for (std::size_t i = 0; i < config.overlay_aliases.size(); ++i) {
      // Only the exact position is used and the caseless one is ignored, so this branch selects
      // the same key as the search below. The position indexes the object's own storage, which is
      // why the places must belong to this payload.
      if (const std::size_t exact = overlay_places[i].positions().exact; exact != CaselessIndex::npos) {
        selected = &config.overlay_aliases[i];
        selected_value = &raw_object->data()[exact].second;
        break;
      }
    }
  } else if (raw_object != nullptr) {
    for (const auto& alias : config.overlay_aliases) {
      auto it = raw_object->find(alias);
      if (it != raw_object->end()) {
        selected = &alias;
        selected_value = &it->second;
        break;
      }
    }
  }
  // The gate is asked only about the selected key, so an absent selector counts as not current.
  const bool current = selected != nullptr && probe.current(*selected);
  ValueBuffer values;
  // A stale value is withheld from the decoder, which then sees an empty list and answers UNKNOWN.
  // A fresh null is passed on, so raw_present is true although the state is UNKNOWN.
  if (current) values.push_back(selected_value);
  const SwitchState state = decode_switch_(config.decoder_kind, config.options, values.span(), {}, context);
  bool heuristic = decoder_is_contextual_heuristic_(config.decoder_kind, signal, values.span());
  // The no-smoking sign really is on in AUTO on the ground; the seatbelt sign is not sure.
  if (signal == "no_smoking_on" && on_ground_is_true(context)) heuristic = false;
  finalize_(out, signal, state, SwitchSource::overlay, context, !values.empty(), false,
            current ? "zibo_selector_current" : "zibo_selector_not_current", heuristic);
  // These assignments must come after finalize_, where the tracker fills the same object and would
  // overwrite them. Inferred AUTO states keep the tracker's confidence.
  if (current && state != SwitchState::UNKNOWN && !heuristic) {
    // A fresh selector of the current aircraft is the cockpit's own word: no stuck downgrade.
    out.confidence = SwitchConfidence::HIGH;
    out.reason = "zibo_selector_current";
  }
  // The resolution names the dataref that was read. If the payload held none, it names the first
  // configured alias, which shows what was looked for.
  if (selected != nullptr && !selected->empty()) {
    out.selected_source = *selected;
  } else if (!config.overlay_aliases.empty()) {
    out.selected_source = config.overlay_aliases.front();
  }
}

// The single way from a switch decision to the tracker, so a new branch in resolve_switch should
// end here as well.
void XPlaneOverlayResolver::finalize_(SwitchResolution& out, std::string_view signal, SwitchState state,
                                      SwitchSource source, const SwitchContext* context, bool raw_present,
                                      bool corroborated, std::string_view reason, bool heuristic) const {
  // A reading taken from either side counts as supported.
  const SwitchSupport support = source == SwitchSource::unknown ? SwitchSupport::unknown : SwitchSupport::supported;
  // The designated initializers must follow the declaration order of the members, or the call does
  // not compile.
  tracker_->assess_switch({.profile_key = plan_->profile_key,
                           .signal = signal,
                           .state = state,
                           .source = to_string(source),
                           .support = to_string(support),
                           .sample_ts = sample_ts_of(context),
                           .context = context,
                           .corroborated = corroborated,
                           .raw_present = raw_present,
                           .reason = reason,
                           .heuristic = heuristic},
                          out);
}

NumericResolution XPlaneOverlayResolver::numeric_resolution_(std::string_view signal, std::optional<double> value,
                                                             SwitchSource source) {
  const auto finite = finite_only(value);
  // A non-finite number is reported like a missing one, with confidence NONE. Numeric confidence
  // is therefore only HIGH or NONE and does not depend on earlier samples.
  if (finite.has_value()) {
    return NumericResolution(std::string(signal), finite, std::string(to_string(source)), SwitchConfidence::HIGH,
                             "numeric_present");
  }
  return NumericResolution(std::string(signal), std::nullopt, std::string(to_string(source)), SwitchConfidence::NONE,
                           "non_evaluable");
}

NumericResolution XPlaneOverlayResolver::resolve_numeric(const CaselessIndex& payload, std::string_view signal,
                                                         std::initializer_list<std::string_view> generic_aliases,
                                                         const SwitchContext* context) const {
  return resolve_numeric(payload, signal,
                         std::span<const std::string_view>(generic_aliases.begin(), generic_aliases.size()), context);
}

NumericResolution XPlaneOverlayResolver::resolve_numeric(const CaselessIndex& payload, std::string_view signal,
                                                         std::span<const std::string_view> generic_aliases,
                                                         const SwitchContext* /*context*/) const {
  // The context is accepted to match the switch interface but is not used. Numeric readings go
  // neither through the tracker nor through the freshness gate.
  const NumericReading reading = read_numeric(payload, signal, generic_aliases);
  return numeric_resolution_(signal, reading.value, reading.source);
}

XPlaneOverlayResolver::NumericReading XPlaneOverlayResolver::read_numeric(
    const CaselessIndex& payload, std::string_view signal, std::span<const std::string_view> generic_aliases) const {
  // The order is decoder rule, then generic values, then the raw overlay value. The first step
  // that yields a number ends the search.
  const XPlaneSignalConfig& config = signal_config_(signal);

  ValueBuffer generic;
  collect(payload, generic_aliases, generic);
  collect(payload, config.generic_extra_aliases, generic);
  const XPlaneValues generic_values = generic.span();

  // Only these two decoders put the overlay ahead of the generic values. For any other kind, a
  // generic number wins.
  if (config.decoder_kind == XPlaneDecoder::first_numeric ||
      config.decoder_kind == XPlaneDecoder::ff777_prefer_base_flap_if_stuck) {
    ValueBuffer overlay;
    collect(payload, config.overlay_aliases, overlay);
    const auto overlay_numeric = first_numeric_(overlay.span());
    if (config.decoder_kind == XPlaneDecoder::first_numeric) {
      if (overlay_numeric.has_value()) return {overlay_numeric, SwitchSource::overlay};
    } else {
      const auto generic_numeric =
          config.decoder_include_generic ? first_numeric_(generic_values) : std::optional<double>{};
      const auto resolved = decode_ff777_prefer_base_flap_if_stuck_(overlay_numeric, generic_numeric);
      // Reported as the overlay reading whichever of the two values the rule chose.
      if (resolved.has_value()) return {resolved, SwitchSource::overlay};
    }
  }
  if (const auto generic_numeric = first_numeric_(generic_values)) return {generic_numeric, SwitchSource::generic};
  // first_numeric has already tried all overlay aliases above, so reading the first one again
  // could not add anything.
  if (config.decoder_kind != XPlaneDecoder::first_numeric) {
    // Only the first overlay alias that holds a value is read.
    const auto overlay_numeric = to_float_(first_of(payload, config.overlay_aliases));
    if (overlay_numeric.has_value()) return {overlay_numeric, SwitchSource::overlay};
  }
  return {std::nullopt, SwitchSource::unknown};
}

namespace {

// The caseless entry for `key` given its winner's position (npos for none).
const Json* caseless_entry_at(const CaselessIndex& payload, std::string_view key, std::size_t pos) {
  // A found position implies a payload object, which is why payload() is dereferenced only after
  // this test.
  if (pos == CaselessIndex::npos) return nullptr;
  const auto* members = payload.payload()->get_ref<const Object&>().data();
  // Only a key starting with "_" folds onto a control block, so this is the usual answer.
  if (!is_control_block(members[pos].first, members[pos].second)) return &members[pos].second;
  // The winner is the latest member of the key's form: an earlier one that is no control
  // block answers instead.
  const std::string lower_key = overlay_text::lower(key);
  // The index is tested before it is decremented, so the walk starts just below pos and ends at 0
  // without wrapping. From pos 3 it visits 2, 1 and 0, and from pos 0 it visits nothing.
  for (std::size_t i = pos; i-- > 0;) {
    if (!is_control_block(members[i].first, members[i].second) &&
        overlay_text::lower_equals(members[i].first, lower_key)) {
      return &members[i].second;
    }
  }
  return nullptr;
}

}  // namespace

const Json* xplane_caseless_entry(const CaselessIndex& payload, std::string_view key) {
  // The entry may hold JSON null. Callers that need an actual value use xplane_present_value
  // instead.
  return caseless_entry_at(payload, key, payload.position(key));
}

// Both positions in one look-up, which the index remembers for the key layout: a pass
// asks for the same aliases payload after payload.
const Json* xplane_present_value(const CaselessIndex& payload, std::string_view alias) {
  return xplane_present_value_at(payload, alias, payload.positions(alias));
}

const Json* xplane_present_value_at(const CaselessIndex& payload, std::string_view alias,
                                    CaselessIndex::Positions found) {
  // The exact spelling wins, but a null there does not end the search. If "Foo" is null and a
  // later "foo" is 1, asking for "Foo" gives 1. The control block rule applies to the caseless
  // answer only.
  if (found.exact != CaselessIndex::npos) {
    const Json& exact = payload.payload()->get_ref<const Object&>().data()[found.exact].second;
    if (!exact.is_null()) return &exact;
  }
  return overlay_payload::non_null(caseless_entry_at(payload, alias, found.caseless));
}

bool xplane_has_key(const CaselessIndex& payload, std::string_view alias) {
  const CaselessIndex::Positions found = payload.positions(alias);
  // Unlike xplane_present_value, a key holding null counts as present here. An exactly spelled
  // control block counts too, while one reached only by ignoring case does not.
  return found.exact != CaselessIndex::npos || caseless_entry_at(payload, alias, found.caseless) != nullptr;
}

}  // namespace flyvane_v2::adapters
