/*
 * Turns an X-Plane payload into a TelemetrySample together with the diagnostics of its switch
 * decisions. normalize_with_diagnostics makes a lower-cased twin of the payload, picks the profile
 * and its overlay resolver, reads the values into locals and fills the sample. It then hands the
 * sample to post_process_, whose steps grade it, replace values and add evidence, so their order
 * decides which value wins. Between payloads the adapter keeps the switch health tracker, the slat
 * tracker, the Felis normaliser, the profile cache and one prepared resolver. A mutex covers the
 * health tracker pointer, and a pass works on a single snapshot of it.
 */
#include "flyvane_v2/adapters/xplane.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <tuple>
#include <utility>

#include "flyvane_v2/adapters/overlay_text.hpp"
#include "flyvane_v2/adapters/xcrafts_e170.hpp"
#include "flyvane_v2/adapters/xplane_overlay.hpp"
#include "flyvane_v2/core/sensors/approach_evidence.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"
#include "flyvane_v2/adapters/felis_tu154_adapter.hpp"
#include "flyvane_v2/core/nav/levelup_ils_sources.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/sensors/slat_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/spoiler_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/weight_balance_evidence.hpp"

namespace flyvane_v2::adapters {
namespace {

using core::TelemetrySample;
namespace values = xplane_values;
namespace fields = xplane_fields;

using Aliases = std::initializer_list<std::string_view>;

constexpr std::string_view kEngineCountDataref = "sim/aircraft/engine/acf_num_engines";
constexpr std::array<std::string_view, 4> kThrottleChannels{
    "sim/cockpit2/engine/actuators/throttle_ratio[0]", "sim/cockpit2/engine/actuators/throttle_ratio[1]",
    "sim/cockpit2/engine/actuators/throttle_ratio[2]", "sim/cockpit2/engine/actuators/throttle_ratio[3]"};
// The same keys in the same order as the radio_alt_ft lookup of step 5. Step 20 uses them to find
// out which key supplied the height, so a change to one list has to be made in the other as well.
constexpr std::array<std::string_view, 3> kRadioAltitudeKeys{
    "radio_alt_ft", "radio_altitude_ft", "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot"};

// The LevelUp source fields in the order of the LevelUp source table.
constexpr std::array<TelemetrySample::Real TelemetrySample::*, 7> kLevelUpFieldMembers{
    &TelemetrySample::fms_vref_kts,       &TelemetrySample::fms_approach_speed_kts,
    &TelemetrySample::fms_approach_wind_corr_kts, &TelemetrySample::fms_approach_flaps_set,
    &TelemetrySample::flap_indicator_deg, &TelemetrySample::nav1_horiz_signal,
    &TelemetrySample::nav1_vert_signal};
// post_process_ pairs member i with FIELDS[i].dataref by index alone. Without this check a
// reordered source table would still compile and would, for example, store the approach speed as
// the reference speed.
static_assert(core::levelup_ils_sources::FIELDS[0].field == "fms_vref_kts" &&
                  core::levelup_ils_sources::FIELDS[1].field == "fms_approach_speed_kts" &&
                  core::levelup_ils_sources::FIELDS[2].field == "fms_approach_wind_corr_kts" &&
                  core::levelup_ils_sources::FIELDS[3].field == "fms_approach_flaps_set" &&
                  core::levelup_ils_sources::FIELDS[4].field == "flap_indicator_deg" &&
                  core::levelup_ils_sources::FIELDS[5].field == "nav1_horiz_signal" &&
                  core::levelup_ils_sources::FIELDS[6].field == "nav1_vert_signal",
              "member table follows the LevelUp source table");

// An empty optional becomes JSON null, so "running_count" is present in the engine evidence even
// when the count is unknown.
template <class T>
Json json_of(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Looks in the payload itself and not in its lower-cased twin. That is why
// "_approach_observations" can be found here when it is an object or a list: lowered_payload_view
// leaves such blocks out.
const Json* exact_entry(const Json& raw, std::string_view key) {
  return overlay_blocks::find_entry(raw, key);
}

std::string sample_sim(const XPlanePayloadView& view) {
  const Json* value = view.get({"sim"});
  // A non-finite number is no name: it would otherwise become "nan" or "inf".
  // A false-valued "sim" is replaced as well.
  if (value == nullptr || !pyjson::truthy(*value) ||
      (value->is_number_float() && !std::isfinite(value->get<double>()))) {
    return std::string(XPlaneTelemetryAdapter::sim_name);
  }
  // A text is taken over unchanged, without trimming or a change of case. Other values that pass
  // the test above go through to_text, with the adapter's own name as the last resort.
  if (value->is_string()) return value->get<std::string>();
  return values::to_text(value).value_or(std::string(XPlaneTelemetryAdapter::sim_name));
}

// Seconds. An unreadable, zero or non-finite time is 0.0, never NaN in the sample.
double sample_ts(const XPlanePayloadView& view) {
  const double ts = values::to_float(view.get({"ts", "timestamp", "sim_time"}), 0.0).value_or(0.0);
  // -0.0 is zero too, and zero is written as 0.0.
  return (std::isfinite(ts) && ts != 0.0) ? ts : 0.0;
}

// Exactly true, false, 0 or 1 by value (0.0 and 1.0 count, texts do not).
bool is_latch_value(const Json* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return true;
  if (!value->is_number()) return false;
  const double number = value->get<double>();
  return number == 0.0 || number == 1.0;
}

// Whether `key` is ASCII, and whether it holds an upper-case ASCII letter, eight bytes at
// a time: every payload key passes through here once per pass. The last word overlaps the
// one before it, so no key ends in a byte-by-byte loop.
bool scan_key(std::string_view key, bool& has_upper) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  // Worked per byte on the low seven bits: 'A' is 0x41, and adding 0x3F gives 0x80, so the high
  // bit is set, while '@' gives 0x7F and fails. 'Z' is 0x5A, and adding 0x25 gives 0x7F, so it
  // passes the second test, while '[' gives 0x80 and is excluded. The largest sum is 0x7F + 0x3F =
  // 0xBE, which is why no carry arises. ~word removes bytes that are not ASCII.
  const auto upper_bits = [&](std::uint64_t word) {
    const std::uint64_t low = word & kLow7;
    // High bit of a byte: at least 'A' and not beyond 'Z' (no carry crosses a byte).
    return (low + 0x3F3F3F3F3F3F3F3FULL) & ~(low + 0x2525252525252525ULL) & ~word & kHigh;
  };
  const std::size_t n = key.size();
  // A key under eight bytes cannot fill one word, and the final load at n - 8 would start before
  // its first byte.
  if (n < 8) {
    unsigned char bits = 0;
    bool upper = false;
    for (const char c : key) {
      bits |= static_cast<unsigned char>(c);
      upper = upper || (c >= 'A' && c <= 'Z');
    }
    has_upper = upper;
    return bits < 0x80;
  }
  std::uint64_t high = 0;
  std::uint64_t upper = 0;
  std::uint64_t word;
  // The strict comparison leaves the last full word to the load after the loop. With n = 16 the
  // loop reads offset 0 and the tail reads offset 8. With n = 13 the tail reads offset 5 and sees
  // bytes 5 to 7 again, which does no harm because the results are only ORed together. With n = 8
  // the loop does not run.
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&word, key.data() + i, 8);
    // Collects the high bits of the bytes; one that is set marks a non-ASCII key, for which the
    // caller ignores has_upper.
    high |= word;
    upper |= upper_bits(word);
  }
  std::memcpy(&word, key.data() + n - 8, 8);
  high |= word;
  upper |= upper_bits(word);
  has_upper = upper != 0;
  return (high & kHigh) == 0;
}

// The lower-cased twin of the payload for the case-insensitive alias lookups, in the
// changed-keys-only form: a key already in lower case is read from the payload itself
// (a later key still wins when two lower-case alike). The listener's control blocks (a
// mapping or list under a key starting with "_": the freshness map, the identity
// observation, the approach observations) are left out: no alias names them, every step
// reads them from the payload itself, and deep-copying them was most of the cost of a pass.
Json lowered_payload_view(const Json& raw) {
  Json lowered = Json::object();
  auto& members = lowered.get_ref<Json::object_t&>();
  // get_ref throws on a value of another type, so the argument has to be an object.
  // normalize_with_diagnostics sees to that by putting an empty object in place of anything else.
  const auto& entries = raw.get_ref<const Json::object_t&>();
  std::string lower_key;
  for (const auto& [key, value] : entries) {
    if (!key.empty() && key.front() == '_' && (value.is_object() || value.is_array())) continue;
    bool changed = false;
    const bool ascii = scan_key(key, changed);
    if (!ascii) {
      lower_key = overlay_text::lower(key);
      // has_upper covers ASCII letters alone, so for other text the lowered form itself is
      // compared with the key to see whether it changed.
      changed = lower_key != key;
    } else if (changed) {
      lower_key.assign(key);
      for (char& c : lower_key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    if (changed) {
      // With "IAS" before "ias", the first entry stores its value here under "ias" and the second
      // then replaces it in the branch below. With the order reversed, "ias" adds nothing and
      // "IAS" stores its own value under "ias". Either way the later entry is the one held.
      members[lower_key] = value;
    } else if (!members.empty()) {
      // An unchanged key stands for itself, unless an earlier key of its form is held.
      if (const auto it = members.find(key); it != members.end()) it->second = value;
    }
  }
  return lowered;
}

}  // namespace

// The working values one pass shares between its steps.
struct XPlaneTelemetryAdapter::PassState {
  // The members are references to locals and arguments of normalize_with_diagnostics, so a
  // PassState must not outlive that call. What post_process_ writes through sample, context and
  // diagnostics lands directly in the caller's objects.
  const Json& raw;
  const Json& lowered;
  const XPlanePayloadView& view;
  const XPlaneActiveProfile& active_profile;
  const std::string& key;
  SwitchContext& context;
  SwitchHealthTracker& health;
  XPlaneSwitchDiagnostics& diagnostics;
  TelemetrySample& sample;
  const fields::FlapRatio& flap;
  const core::GenericXPlaneEngineCount& engine_count;
};

XPlaneTelemetryAdapter::XPlaneTelemetryAdapter() : XPlaneTelemetryAdapter(XPlaneAdapterOptions{}) {}

// The callback given to the profile cache captures this and calls log_, which reads log_sink_ at
// that moment. Lines from the cache therefore follow a sink set later with set_log_sink. It also
// ties the cache to this adapter object, which has to stay at its address while the cache can log.
XPlaneTelemetryAdapter::XPlaneTelemetryAdapter(XPlaneAdapterOptions options)
    : log_sink_(std::move(options.log_sink)),
      switch_health_(std::make_shared<SwitchHealthTracker>()),
      felis_tu154_(std::make_unique<FelisTu154TelemetryNormalizer>()),
      slat_sensor_tracker_(std::make_unique<core::SlatSensorEvidenceTracker>(sim_name)),
      profile_cache_(std::make_unique<XPlaneProfileCache>(std::move(options.profiles_dir),
                                                          std::move(options.monotonic_clock),
                                                          [this](std::string_view line) { log_(line); })) {}

XPlaneTelemetryAdapter::~XPlaneTelemetryAdapter() = default;

Json XPlaneTelemetryAdapter::slat_sensor_evidence_summary() const { return slat_sensor_tracker_->summary(); }

Json XPlaneTelemetryAdapter::slat_sensor_transitions() const { return slat_sensor_tracker_->transitions(); }

// The new tracker is built before the lock is taken. After the swap, fresh holds the old one, and
// since locals are destroyed in reverse order it is let go once the mutex is free. A pass that
// already took a snapshot keeps the old tracker alive and finishes with it.
void XPlaneTelemetryAdapter::reset_switch_health() {
  auto fresh = std::make_shared<SwitchHealthTracker>();
  std::lock_guard lock(switch_health_mutex_);
  switch_health_.swap(fresh);
}

// Returns a shared owner and not a reference, so a reset during a pass cannot destroy the tracker
// in use. The lock covers the copying of the pointer, not the later work on the tracker.
std::shared_ptr<SwitchHealthTracker> XPlaneTelemetryAdapter::switch_health_snapshot() const {
  std::lock_guard lock(switch_health_mutex_);
  return switch_health_;
}

// The sink is replaced without a lock, so the caller has to keep this call apart from a pass
// running on another thread.
void XPlaneTelemetryAdapter::set_log_sink(std::function<void(std::string_view)> sink) { log_sink_ = std::move(sink); }

void XPlaneTelemetryAdapter::log_(std::string_view line) const {
  if (!log_sink_) return;
  try {
    log_sink_(line);
  } catch (...) {
    // A failing log sink must not turn a diagnostic line into a lost sample.
  }
}

void XPlaneTelemetryAdapter::log_failed_safely_(std::string_view step, std::string_view error) const {
  // Without a sink the line would be thrown away, so it is not built at all.
  if (!log_sink_) return;
  std::string line;
  // 16 is the length of " failed safely: ", so the three parts fit without a second allocation.
  line.reserve(step.size() + error.size() + 16);
  line.append(step).append(" failed safely: ").append(error);
  log_(line);
}

// Call this from inside a catch handler: it rethrows the exception being handled to learn its
// type, and a bare throw with none active ends the program. The text is returned as a string
// because what() belongs to the exception object.
std::string XPlaneTelemetryAdapter::current_exception_text_() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Keeps the resolver of the last cacheable profile. A null cacheable means there is no shared
// record to recognise the profile by, so a resolver is built for this pass alone. resolver_ and
// resolver_profile_ change here without a lock, so passes on one adapter must follow one another.
XPlaneOverlayResolver XPlaneTelemetryAdapter::overlay_resolver_(
    const XPlaneActiveProfile& active, const std::shared_ptr<const core::AircraftProfile>* cacheable,
    const std::shared_ptr<SwitchHealthTracker>& tracker) {
  if (cacheable == nullptr) return XPlaneOverlayResolver(active.ref(), tracker);
  // Profiles are compared by pointer, and resolver_profile_ owns its record, so the address cannot
  // be reused by another profile while it is held. The test of resolver_ is needed as well: with
  // no loaded record both pointers can be null and equal before a resolver was ever built.
  if (!resolver_ || resolver_profile_ != *cacheable) {
    resolver_ = std::make_unique<XPlaneOverlayResolver>(active.ref(), tracker);
    resolver_profile_ = *cacheable;
    return *resolver_;
  }
  // The kept resolver may have been built with the tracker of an earlier pass. Handing in the
  // current one makes its gradings go to the same tracker as the rest of this pass, also after a
  // reset.
  return resolver_->with_health_tracker(tracker);
}

// Reads the inputs into locals first, because several values depend on others: the engine count
// bounds the engine evidence, and the ground speed and ground state go into the airspeed and the
// switch context. The sample is then filled in one block and finished by post_process_. A payload
// that is not an object is treated as an empty one.
XPlaneNormalization XPlaneTelemetryAdapter::normalize_with_diagnostics(const Json& raw_payload,
                                                                       const XPlaneProfileArgument& profile) {
  // 1. The payload is only read, never changed, so the caller's object serves as `raw`.
  static const Json kEmptyPayload = Json::object();
  const Json& raw = raw_payload.is_object() ? raw_payload : kEmptyPayload;
  const Json lowered = lowered_payload_view(raw);

  // 2. Profile. A name goes through the adapter's cache; the loaded record is shared, so
  // its prepared overlay resolver can be kept as well.
  std::shared_ptr<const core::AircraftProfile> loaded;
  const bool by_name = profile.kind() == XPlaneProfileArgument::Kind::name;
  if (by_name) loaded = profile_cache_->load(profile.name());
  const XPlaneActiveProfile active_profile =
      by_name ? XPlaneActiveProfile::shared(loaded) : fields::resolve_profile(profile, *profile_cache_);
  const std::string key = fields::profile_key(active_profile.get());
  // For the kinds none and other, loaded stays null, and that null serves as the cache key in
  // overlay_resolver_. The remaining kinds pass nullptr in place of &loaded and get a resolver of
  // their own.
  const bool cacheable = by_name || profile.kind() == XPlaneProfileArgument::Kind::none ||
                         profile.kind() == XPlaneProfileArgument::Kind::other;

  // 3. One tracker for the whole pass, even if a reset swaps in a new one meanwhile.
  const std::shared_ptr<SwitchHealthTracker> tracker = switch_health_snapshot();
  SwitchHealthTracker& health = *tracker;
  const XPlaneOverlayResolver resolver = overlay_resolver_(active_profile, cacheable ? &loaded : nullptr, tracker);
  XPlaneSwitchDiagnostics diagnostics;

  // 4. Lookups.
  const XPlanePayloadView view(raw, lowered, XPlaneLoweredForm::changed_keys_only);

  // 5. Position and altitudes. Non-finite values never reach a sample field.
  const auto alt_agl_ft = values::finite_float(view.get({"alt_agl_ft", "altitude_agl_ft", "agl_ft",
                                                         "sim/flightmodel/position/y_agl"}));
  const auto on_ground =
      values::payload_flag(view.get({"on_ground", "is_on_ground", "sim/flightmodel/failures/onground_any"}));
  const auto gs_kts = values::resolve_groundspeed_kts(view);
  const auto alt_msl_ft = values::finite_float(view.get({"alt_msl_ft", "altitude_msl_ft", "altitude_ft"}));
  const auto indicated_alt_ft =
      values::finite_float(view.get({"indicated_alt_ft", "baro_alt_ft", "indicated_altitude_ft"}));
  const auto radio_alt_ft = values::finite_float(
      view.get({"radio_alt_ft", "radio_altitude_ft", "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot"}));
  fields::LiveAltitude altitude = fields::resolve_live_altitude(alt_msl_ft, indicated_alt_ft, key);

  // 6. Engines, fuel, oil.
  const core::GenericXPlaneEngineCount engine_count = core::resolve_generic_xplane_engine_count(raw, key);
  Json engine_state_evidence = fields::engine_state_evidence(view, engine_count.count);
  // This pointer looks into engine_state_evidence. The count is therefore taken before
  // "running_count" is added to that object, which could move its entries, and long before the
  // object is moved into the sample.
  const Json* running_by_engine = overlay_blocks::find_entry(engine_state_evidence, "running_by_engine");
  const std::optional<std::int64_t> engine_count_running = values::running_engine_count(running_by_engine);
  if (engine_state_evidence.is_object()) engine_state_evidence["running_count"] = json_of(engine_count_running);
  const auto total_fuel_kg = values::resolve_total_fuel_kg(view);
  const fields::OilTemperature oil_temp = fields::resolve_oil_temperature(view, engine_count.count);

  // 7. Selected generic values (stale or DATA-path values are passed over), weight on wheels.
  const auto pitch_deg =
      values::normalize_pitch_deg(view.get_selected({"sim/flightmodel/position/theta", "pitch_deg", "pitch"}));
  const Json* true_airspeed_mps = view.get_selected({"sim/flightmodel/position/true_airspeed"});
  // The knots aliases stand in only when the m/s dataref gave nothing at all.
  const auto tas_kts = true_airspeed_mps != nullptr
                           ? values::normalize_tas_kts(true_airspeed_mps, "m/s")
                           : values::normalize_tas_kts(view.get_selected({"tas_kts", "tas", "true_airspeed_kts"}),
                                                       "knots");
  auto throttle_position_by_engine =
      values::resolve_generic_throttle_position_by_engine(view, kEngineCountDataref, kThrottleChannels);
  const auto transponder_code =
      values::normalize_transponder_code(view.get_selected({"sim/cockpit/radios/transponder_code", "transponder_code"}));
  const auto wow = values::resolve_wow_state(view);

  // 8. Context handed to every grading of this pass.
  const double ts = sample_ts(view);
  // An unknown ground state or weight on wheels counts as false here, whereas speed, engine count
  // and altitude keep their empty state. The gradings receive a pointer to this object, so the
  // changes made in step 16 reach those that follow.
  SwitchContext context{
      .ts = ts,
      .on_ground = on_ground == true,
      .wow = wow == true,
      .speed_kts = gs_kts,
      .engine_count_running = engine_count_running,
      .alt_agl_ft = alt_agl_ft,
      .vs_fpm = std::nullopt,  // the sample's, once it is known
  };

  const values::XPlaneSwitchPass switches{
      .active_profile_key = key,
      .payload = view,
      .context = &context,
      .health = health,
      .resolver = resolver,
      .diagnostics = diagnostics,
      .decode_ff_widebody_landing_lights = &fields::decode_ff_widebody_landing_lights,
      .decode_ff767_no_smoking_selector = &fields::decode_ff767_no_smoking_selector,
  };
  const auto resolve_switch = [&](std::string_view signal, std::span<const std::string_view> aliases) {
    return values::resolve_switch(switches, signal, aliases);
  };
  // For alias lists written directly in the call. The array behind such a list ends with the full
  // call expression, so nothing may hold on to the aliases afterwards.
  const auto resolve_switch_list = [&](std::string_view signal, Aliases aliases) {
    return values::resolve_switch(switches, signal, aliases);
  };

  // 9-10. Configuration.
  const fields::FlapRatio flap = fields::resolve_flap_ratio(resolver, view, &context);
  const auto flap_index = fields::resolve_flap_index(view, key);
  auto gear_down = resolve_switch("gear_down", fields::GEAR_HANDLE_ALIASES);
  // This asks whether the optional is empty, not whether the gear is up. A handle resolved as up
  // is a valid false and does not bring in the deploy ratio.
  if (!gear_down) gear_down = fields::apply_gear_deploy_ratio_fallback(view, diagnostics);
  const auto spoilers_armed = resolve_switch_list("spoilers_armed", {"spoilers_armed", "speedbrake_armed"});
  const auto speedbrake_handle_ratio = values::validated_ratio(view.get({core::XPLANE_HANDLE_SOURCE}));
  const auto spoilers_deployed_ratio = values::validated_ratio(view.get({core::XPLANE_ACTUAL_SOURCE}));
  std::optional<bool> spoilers_deployed;
  if (key == "toliss") {
    spoilers_deployed = values::resolve_toliss_spoiler_semantics(view, speedbrake_handle_ratio,
                                                                 spoilers_deployed_ratio, &context, health, diagnostics);
  } else {
    // Only the flight-model surface says the spoilers are out; the cockpit handle is a
    // command and never stands in for it.
    if (spoilers_deployed_ratio) spoilers_deployed = *spoilers_deployed_ratio > 0.01;
    const bool surface = spoilers_deployed_ratio.has_value();
    diagnostics.set("spoilers_deployed",
                    SwitchResolution("spoilers_deployed",
                                     !spoilers_deployed ? SwitchState::UNKNOWN
                                     : *spoilers_deployed ? SwitchState::ON
                                                          : SwitchState::OFF,
                                     surface ? "flightmodel_surface" : "unknown", "supported",
                                     surface ? SwitchConfidence::HIGH : SwitchConfidence::NONE,
                                     surface ? "actual_surface_primary" : "actual_surface_unavailable_no_handle_fallback",
                                     "The cockpit handle is command evidence and never actual deployment fallback."));
  }
  const auto reverser_deployed =
      resolve_switch_list("reverser_deployed", {"reverser_deployed", "thrust_reverser_deployed"});
  std::optional<bool> parking_brake_set;
  if (key == "toliss") {
    parking_brake_set = values::resolve_toliss_parking_brake(view, &context, health, diagnostics);
  } else if (key == "levelup") {
    // LevelUp latches the brake: a ratio counts only at its end points, and an explicit
    // flag that contradicts an end point leaves the state unknown.
    const auto ratio = values::validated_ratio(view.get({"sim/cockpit2/controls/parking_brake_ratio"}));
    const Json* explicit_flag =
        view.get({"parking_brake_set", "parking_brake", "park_brake", "sim/cockpit2/controls/parking_brake"});
    // A flag such as 0.5 or a text is no latch reading and is dropped here, which leaves the
    // decision to the ratio's end points.
    const std::optional<bool> boolean =
        is_latch_value(explicit_flag) ? values::to_bool(explicit_flag) : std::optional<bool>{};
    std::optional<bool> endpoint;
    if (ratio && *ratio == 0.0) endpoint = false;
    if (ratio && *ratio == 1.0) endpoint = true;
    const bool conflict = boolean && endpoint && *boolean != *endpoint;
    // Flag 1 with ratio 0.0 is a conflict and gives unknown. Flag 1 with ratio 0.4 gives set,
    // because a fractional ratio has no end point to contradict it. Ratio 1.0 without a flag gives
    // set, and ratio 0.4 without a flag gives unknown.
    const std::optional<bool> selected = conflict ? std::nullopt : (boolean ? boolean : endpoint);
    parking_brake_set = selected;
    // The order of the cases matters. A conflict also leaves selected empty, so it is tested
    // first; with no selection and a ratio at hand, the only case left is a fractional ratio
    // without a usable flag.
    const char* reason = conflict              ? "ratio_boolean_conflict"
                         : selected            ? "boolean_or_ratio_endpoint"
                         : !ratio.has_value() ? "source_missing_or_invalid"
                                               : "fractional_ratio_not_latch_evidence";
    diagnostics.set("parking_brake_set",
                    SwitchResolution("parking_brake_set",
                                     !selected ? SwitchState::UNKNOWN
                                     : *selected ? SwitchState::ON
                                                 : SwitchState::OFF,
                                     "levelup_parking_brake", "supported",
                                     selected ? SwitchConfidence::HIGH : SwitchConfidence::NONE, reason));
  } else {
    parking_brake_set =
        resolve_switch_list("parking_brake_set", {"parking_brake_set", "parking_brake", "park_brake",
                                                  "sim/cockpit2/controls/parking_brake_ratio",
                                                  "sim/cockpit2/controls/parking_brake"});
  }

  // 11. Heading, track and navigation deviations.
  const auto heading_true_deg = values::finite_float(view.get({"heading_true_deg", "sim/flightmodel/position/true_psi"}));
  const auto legacy_heading_deg =
      values::finite_float(view.get({"heading_deg", "heading", "hdg", "sim/flightmodel/position/psi"}));
  const auto heading_magnetic_deg =
      values::finite_float(view.get({"heading_magnetic_deg", "sim/flightmodel/position/magpsi"}));
  const auto track_true_deg = values::finite_float(
      view.get({"track_true_deg", "ground_track_true_deg", "sim/flightmodel/position/hpath"}));
  const auto loc_dev_dots = fields::resolve_nav_deviation_dots(view, fields::LOC_DEV_ALIASES);
  const auto gs_dev_dots = fields::resolve_nav_deviation_dots(view, fields::GS_DEV_ALIASES);
  const XPlaneFreshnessMetadata track_freshness =
      view.freshness_metadata({"track_true_deg", "sim/flightmodel/position/hpath"});
  // The deviation freshness is always that of NAV1, also for a value found on NAV2.
  const XPlaneFreshnessMetadata loc_freshness =
      view.freshness_metadata({"loc_dev_dots", "sim/cockpit/radios/nav1_hdef_dot"});
  const XPlaneFreshnessMetadata gs_freshness =
      view.freshness_metadata({"gs_dev_dots", "sim/cockpit/radios/nav1_vdef_dot"});

  // 12. The sample, in field order; the light, transponder and sign signals are resolved
  // (and so first recorded in the diagnostics) in this order.
  XPlaneNormalization result{TelemetrySample(sample_sim(view), ts), {}};
  TelemetrySample& sample = result.sample;
  sample.lat = values::finite_float(view.get({"lat", "latitude"}));
  sample.lon = values::finite_float(view.get({"lon", "longitude"}));
  sample.alt_msl_ft = alt_msl_ft;
  sample.alt_agl_ft = alt_agl_ft;
  sample.indicated_alt_ft = indicated_alt_ft;
  sample.radio_alt_ft = radio_alt_ft;
  fields::apply_live_altitude(sample, std::move(altitude));
  // The airspeed is judged with the ground state and ground speed, so both have to be resolved
  // before this line.
  sample.ias_kts = values::normalize_ias_kts(view.get({"ias_kts", "ias", "indicated_airspeed_kts"}), on_ground, gs_kts);
  sample.gs_kts = gs_kts;
  sample.tas_kts = tas_kts;
  sample.vs_fpm = values::finite_float(view.get({"vs_fpm", "vertical_speed_fpm", "vsi_fpm"}));
  sample.pitch_deg = pitch_deg;
  sample.bank_deg = values::finite_float(view.get({"bank_deg", "roll_deg", "bank", "sim/flightmodel/position/phi"}));
  sample.heading_deg = legacy_heading_deg;
  sample.heading_true_deg = heading_true_deg;
  sample.heading_magnetic_deg = heading_magnetic_deg;
  sample.track_true_deg = track_true_deg;
  // A track that is not fresh is kept but marked with low confidence and its age. Without a track
  // these three fields stay as the sample was created.
  if (track_true_deg) {
    sample.track_source = "xplane_hpath";
    sample.track_confidence = track_freshness.fresh ? "high" : "low";
    sample.track_age_ms = track_freshness.age_ms;
  }
  sample.on_ground = on_ground;
  sample.wow = wow;
  sample.gear_down = gear_down;
  sample.flap_ratio = flap.flap_ratio;
  sample.flap_index = flap_index;
  sample.spoilers_armed = spoilers_armed;
  sample.spoilers_deployed = spoilers_deployed;
  sample.speedbrake_handle_ratio = speedbrake_handle_ratio;
  sample.spoilers_deployed_ratio = spoilers_deployed_ratio;
  sample.reverser_deployed = reverser_deployed;
  sample.landing_lights_on = resolve_switch("landing_lights_on", fields::landing_light_aliases(key));
  sample.taxi_lights_on = resolve_switch_list("taxi_lights_on", {"taxi_lights_on", "taxi_lights", "light_taxi",
                                                                 "sim/cockpit2/switches/taxi_light_on",
                                                                 "sim/cockpit/electrical/taxi_lights_on"});
  sample.beacon_on = resolve_switch_list(
      "beacon_on", {"beacon_on", "beacon", "light_beacon", "sim/cockpit/electrical/beacon_lights_on"});
  sample.strobe_on = resolve_switch_list(
      "strobe_on", {"strobe_on", "strobe", "light_strobe", "sim/cockpit/electrical/strobe_lights_on"});
  sample.transponder_mode = fields::resolve_transponder_mode(view, key, &context, health, diagnostics);
  sample.transponder_code = transponder_code;
  sample.seatbelt_on = resolve_switch_list(
      "seatbelt_on", {"seatbelt_on", "seatbelt", "seat_belt_on", "sim/cockpit2/switches/fasten_seat_belts",
                      "sim/cockpit/switches/fasten_seat_belts", "sim/cockpit2/annunciators/fasten_seatbelt"});
  sample.no_smoking_on = resolve_switch_list(
      "no_smoking_on", {"no_smoking_on", "no_smoking", "sim/cockpit/switches/no_smoking",
                        "sim/cockpit2/switches/no_smoking", "sim/cockpit2/annunciators/no_smoking"});
  sample.total_fuel_kg = total_fuel_kg;
  sample.engine_count_running = engine_count_running;
  sample.engine_state_evidence = std::move(engine_state_evidence);
  fields::apply_oil_temperature(sample, oil_temp);
  sample.parking_brake_set = parking_brake_set;
  sample.vertical_g = values::finite_float(view.get({"vertical_g", "g_force"}));
  sample.runway_ident = values::normalize_runway_ident(
      view.get({"runway_ident", "runway", "rwy", "active_runway", "departure_runway", "runway_dep"}));
  // Source, age and freshness are written only beside a value. A stale deviation is not removed,
  // so a reader has to look at loc_dev_fresh before relying on it; the glideslope block below
  // works the same way.
  if (loc_dev_dots) {
    sample.loc_dev_dots = loc_dev_dots;
    sample.loc_dev_source = "xplane_nav1_hdef_dot";
    sample.loc_dev_age_ms = loc_freshness.age_ms;
    sample.loc_dev_fresh = loc_freshness.fresh;
  }
  if (gs_dev_dots) {
    sample.gs_dev_dots = gs_dev_dots;
    sample.gs_dev_source = "xplane_nav1_vdef_dot";
    sample.gs_dev_age_ms = gs_freshness.age_ms;
    sample.gs_dev_fresh = gs_freshness.fresh;
  }
  sample.sim_rate =
      values::finite_float(view.get({"sim_rate", "simrate", "sim/time/sim_speed_actual", "sim/time/sim_speed"}));
  sample.throttle_position_by_engine = std::move(throttle_position_by_engine);

  // The initialisers are matched to the members of PassState by position, so both lists have to
  // change together.
  PassState pass{raw,     lowered,     view,   active_profile, key,         context,
                 health,  diagnostics, sample, flap,           engine_count};
  post_process_(pass);
  // Moved only now because post_process_ still writes the flap entry, and for the E170 further
  // results, into this object through the pass.
  result.diagnostics = std::move(diagnostics);
  return result;
}

// Works on the filled sample in a fixed order, where later steps see and may overwrite what
// earlier ones left. Flaps are graded after the context is completed, aircraft-specific
// normalisers run after the generic sensors, and the evidence builders come last so that they
// start from the final operational values.
void XPlaneTelemetryAdapter::post_process_(PassState& pass) {
  TelemetrySample& sample = pass.sample;
  const Json& raw = pass.raw;
  const std::string& key = pass.key;

  // 13. Per-engine arrays; they replace the running count with their own.
  fields::apply_generic_engine_arrays(sample, pass.view, pass.engine_count.count, pass.engine_count.source,
                                      pass.engine_count.reported);

  // 14. Approach observations: only a record of the approach evidence schema passes.
  if (run_failing_safely_("Approach observations", [&] {
        sample.approach_observations =
            core::approach_evidence::normalize(exact_entry(raw, "_approach_observations"));
      })) {
    // Reached when the step failed. Clearing the field keeps a partly built record out of the
    // sample.
    sample.approach_observations.reset();
  }

  // 15. LevelUp FMS and ILS source values: the exact payload keys, no freshness test.
  if (key == "levelup") {
    for (std::size_t i = 0; i < core::levelup_ils_sources::FIELDS.size(); ++i) {
      // The index picks both sides: i = 4 fills flap_indicator_deg from FIELDS[4].dataref. The
      // static_assert beside the member table keeps the two in step.
      sample.*kLevelUpFieldMembers[i] =
          values::finite_float(exact_entry(raw, core::levelup_ils_sources::FIELDS[i].dataref));
    }
  }

  // 16. The gradings below see the sample's weight on wheels and vertical speed.
  pass.context.wow = sample.wow == true;
  // The switch gradings of steps 9 to 12 ran with an empty vertical speed, since the context was
  // built before the sample. It has to be set before sanitize_flap_values receives the context.
  pass.context.vs_fpm = sample.vs_fpm;

  // 17. Flaps.
  fields::FlapSanitization flaps = fields::sanitize_flap_values(pass.health, sample.flap_ratio, sample.flap_index,
                                                                pass.flap.source, key, &pass.context);
  // The sanitised values replace those of the packet before the common sensor step, so the steps
  // from here on are handed the graded flaps.
  sample.flap_ratio = flaps.flap_ratio;
  sample.flap_index = flaps.flap_index;
  pass.diagnostics.set("flaps_set", std::move(flaps.resolution));

  // 18-19. Canonical generic sensors, then the E170's own state datarefs over them.
  core::apply_common_sensor_foundation(sample, raw, sim_name, key);
  if (key == xcrafts_e170::PROFILE) apply_xcrafts_e170_normalization(sample, raw, pass.diagnostics);

  // 20. Radio altitude: graded, never removed.
  const std::optional<std::string_view> radio_source = pass.view.first_present(kRadioAltitudeKeys);
  // With no radio key in the payload there is nothing to ask about, and the default metadata
  // stands in; the branch that reads it also requires a source.
  const XPlaneFreshnessMetadata radio_freshness =
      radio_source ? pass.view.freshness_metadata({*radio_source}) : XPlaneFreshnessMetadata{};
  if (sample.radio_alt_ft && radio_source) {
    sample.radio_altitude_source = std::string(*radio_source);
    // Staleness is tested first, so an old zero is reported as stale and not as unreliable. A
    // fresh 0.0 is refused only when on_ground is known to be false; with an unknown ground state
    // it counts as supported.
    if (!radio_freshness.fresh) {
      sample.radio_altitude_status = "stale";
      sample.radio_altitude_confidence = "none";
      sample.radio_altitude_limitation = "radio_altitude_source_stale";
    } else if (*sample.radio_alt_ft == 0.0 && sample.on_ground == false) {
      // A radio altimeter stuck at zero in flight is not a height.
      sample.radio_altitude_status = "unreliable";
      sample.radio_altitude_confidence = "none";
      sample.radio_altitude_limitation = "constant_airborne_zero_not_accepted_as_radio_altitude";
    } else {
      sample.radio_altitude_status = "supported";
      sample.radio_altitude_confidence = "high";
    }
  } else if (sample.alt_agl_ft) {
    // The height above ground is named as a fallback, but it is not copied into radio_alt_ft. When
    // both heights are missing, the status fields are left untouched.
    sample.geometric_agl_source = "xplane_geometric_agl";
    sample.radio_altitude_status = "degraded";
    sample.radio_altitude_confidence = "medium";
    sample.radio_altitude_limitation = "geometric_agl_fallback_only";
  }

  // 21. Felis Tu-154.
  const bool felis = key == felis_tu154::PROFILE;
  if (felis) felis_tu154_->normalize(sample, raw);

  // 22-26. Evidence. Each builder fails on its own: the sample keeps what the pass had
  // before that builder, without its evidence. The Tu-154's weights and EGTs are built as
  // evidence only, its normaliser owns the operational fields.
  {
    // A copy taken after the Felis step, so for that profile a failure brings back what its
    // normaliser wrote. An operational field that the builder newly changes has to be added here
    // and in the std::tie below, in the same order, or a failure would leave it half updated.
    const auto before = std::make_tuple(sample.gross_weight_kg, sample.gross_weight_status, sample.payload_weight_kg,
                                        sample.cg_offset_m);
    if (run_failing_safely_("Weight and balance evidence",
                            [&] { core::apply_xplane_weight_balance(sample, raw, key, !felis); })) {
      std::tie(sample.gross_weight_kg, sample.gross_weight_status, sample.payload_weight_kg, sample.cg_offset_m) =
          before;
      sample.weight_balance_evidence.reset();
    }
  }
  {
    // Saved by value, because the builder may rewrite the temperatures in place before it fails.
    auto egt_before = sample.engine_egt_c;
    if (run_failing_safely_("Engine sensor evidence",
                            [&] { core::apply_xplane_engine_sensor_evidence(sample, raw, key, !felis); })) {
      sample.engine_egt_c = std::move(egt_before);
      sample.engine_sensor_evidence.reset();
    }
  }
  {
    const auto slat_before = sample.slat_ratio;
    if (run_failing_safely_("Slat sensor evidence", [&] {
          (void)slat_sensor_tracker_->observe(raw, sample, core::SlatProfileName(std::string_view(key)));
        })) {
      sample.slat_ratio = slat_before;
      sample.slat_sensor_evidence.reset();
    }
  }
  {
    // These three belong together: handle, surface ratio and the deployed state. Restoring them as
    // a group avoids a sample in which the ratio and the state come from different steps.
    const auto before =
        std::make_tuple(sample.speedbrake_handle_ratio, sample.spoilers_deployed_ratio, sample.spoilers_deployed);
    if (run_failing_safely_("Spoiler sensor evidence",
                            [&] { (void)core::apply_xplane_spoiler_evidence(sample, raw, key); })) {
      std::tie(sample.speedbrake_handle_ratio, sample.spoilers_deployed_ratio, sample.spoilers_deployed) = before;
      sample.spoiler_sensor_evidence.reset();
    }
  }
  if (key == "zibo") {
    // Unlike the other builders, this one adds to evidence that may already be there, so a failure
    // puts the earlier record back and does not clear it.
    auto lights_before = sample.light_evidence;
    if (run_failing_safely_("Zibo sign selector evidence",
                            [&] { fields::apply_zibo_selector_evidence(sample, raw); })) {
      sample.light_evidence = std::move(lights_before);
    }
  }
}

// Drops the diagnostics but runs the full pass, so the health and slat trackers advance just as
// they do in normalize_with_diagnostics.
core::TelemetrySample XPlaneTelemetryAdapter::normalize(const Json& raw_payload, const XPlaneProfileArgument& profile) {
  return normalize_with_diagnostics(raw_payload, profile).sample;
}

// Builds a new adapter for the call, so no switch health, slat history or cached profile carries
// over. For a stream of payloads keep one XPlaneTelemetryAdapter, because gradings that depend on
// earlier packets have nothing to go on here.
core::TelemetrySample normalize_xplane_sample(const Json& raw_sample, const XPlaneProfileArgument& profile) {
  XPlaneTelemetryAdapter adapter;
  return adapter.normalize(raw_sample, profile);
}

}  // namespace flyvane_v2::adapters
