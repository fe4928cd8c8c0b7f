#include "flyvane_v2/core/adapters/xplane.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <span>
#include <tuple>
#include <utility>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/optional_text.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/felis_tu154_adapter.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"
#include "flyvane_v2/core/adapters/xcrafts_e170.hpp"
#include "flyvane_v2/core/adapters/xplane_fields.hpp"
#include "flyvane_v2/core/adapters/xplane_overlay.hpp"
#include "flyvane_v2/core/nav/levelup_ils_sources.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/sensors/approach_evidence.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/slat_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/spoiler_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/weight_balance_evidence.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

namespace flyvane_v2::adapters {
namespace {

using core::TelemetrySample;
namespace values = xplane_values;
namespace fields = xplane_fields;

constexpr std::string_view kEngineCountDataref = "sim/aircraft/engine/acf_num_engines";
constexpr std::array<std::string_view, 4> kThrottleChannels{
    "sim/cockpit2/engine/actuators/throttle_ratio[0]", "sim/cockpit2/engine/actuators/throttle_ratio[1]",
    "sim/cockpit2/engine/actuators/throttle_ratio[2]", "sim/cockpit2/engine/actuators/throttle_ratio[3]"};
constexpr std::array<std::string_view, 3> kRadioAltitudeKeys{
    "radio_alt_ft", "radio_altitude_ft", "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot"};
// The payload keys each step asks for, in priority order. Tables rather than lists written
// at the call: a braced list is built on the stack at every pass, in more code than its
// table takes to read.
constexpr std::string_view kSimKeys[] = {"sim"};
constexpr std::string_view kTimeKeys[] = {"ts", "timestamp", "sim_time"};
constexpr std::string_view kLatitudeKeys[] = {"lat", "latitude"};
constexpr std::string_view kLongitudeKeys[] = {"lon", "longitude"};
constexpr std::string_view kAglKeys[] = {"alt_agl_ft", "altitude_agl_ft", "agl_ft", "sim/flightmodel/position/y_agl"};
constexpr std::string_view kOnGroundKeys[] = {"on_ground", "is_on_ground", "sim/flightmodel/failures/onground_any"};
constexpr std::string_view kMslKeys[] = {"alt_msl_ft", "altitude_msl_ft", "altitude_ft"};
constexpr std::string_view kIndicatedAltitudeKeys[] = {"indicated_alt_ft", "baro_alt_ft", "indicated_altitude_ft"};
constexpr std::string_view kIasKeys[] = {"ias_kts", "ias", "indicated_airspeed_kts"};
constexpr std::string_view kVerticalSpeedKeys[] = {"vs_fpm", "vertical_speed_fpm", "vsi_fpm"};
constexpr std::string_view kBankKeys[] = {"bank_deg", "roll_deg", "bank", "sim/flightmodel/position/phi"};
constexpr std::string_view kVerticalGKeys[] = {"vertical_g", "g_force"};
constexpr std::string_view kSimRateKeys[] = {"sim_rate", "simrate", "sim/time/sim_speed_actual", "sim/time/sim_speed"};
constexpr std::string_view kPitchKeys[] = {"sim/flightmodel/position/theta", "pitch_deg", "pitch"};
constexpr std::string_view kTrueAirspeedMpsKeys[] = {"sim/flightmodel/position/true_airspeed"};
constexpr std::string_view kTrueAirspeedKtsKeys[] = {"tas_kts", "tas", "true_airspeed_kts"};
constexpr std::string_view kTransponderCodeKeys[] = {"sim/cockpit/radios/transponder_code", "transponder_code"};
constexpr std::string_view kHeadingKeys[] = {"heading_deg", "heading", "hdg", "sim/flightmodel/position/psi"};
constexpr std::string_view kHeadingTrueKeys[] = {"heading_true_deg", "sim/flightmodel/position/true_psi"};
constexpr std::string_view kHeadingMagneticKeys[] = {"heading_magnetic_deg", "sim/flightmodel/position/magpsi"};
constexpr std::string_view kTrackKeys[] = {"track_true_deg", "ground_track_true_deg", "sim/flightmodel/position/hpath"};
constexpr std::string_view kTrackFreshnessKeys[] = {"track_true_deg", "sim/flightmodel/position/hpath"};
constexpr std::string_view kRunwayKeys[] = {"runway_ident",  "runway",           "rwy",
                                            "active_runway", "departure_runway", "runway_dep"};
constexpr std::string_view kSpoilersArmedAliases[] = {"spoilers_armed", "speedbrake_armed"};
constexpr std::string_view kReverserAliases[] = {"reverser_deployed", "thrust_reverser_deployed"};
constexpr std::string_view kParkingBrakeAliases[] = {"parking_brake_set", "parking_brake", "park_brake",
                                                     "sim/cockpit2/controls/parking_brake_ratio",
                                                     "sim/cockpit2/controls/parking_brake"};
constexpr std::string_view kTaxiLightAliases[] = {"taxi_lights_on", "taxi_lights", "light_taxi",
                                                  "sim/cockpit2/switches/taxi_light_on",
                                                  "sim/cockpit/electrical/taxi_lights_on"};
constexpr std::string_view kBeaconAliases[] = {"beacon_on", "beacon", "light_beacon",
                                               "sim/cockpit/electrical/beacon_lights_on"};
constexpr std::string_view kStrobeAliases[] = {"strobe_on", "strobe", "light_strobe",
                                               "sim/cockpit/electrical/strobe_lights_on"};
constexpr std::string_view kSeatbeltAliases[] = {"seatbelt_on",
                                                 "seatbelt",
                                                 "seat_belt_on",
                                                 "sim/cockpit2/switches/fasten_seat_belts",
                                                 "sim/cockpit/switches/fasten_seat_belts",
                                                 "sim/cockpit2/annunciators/fasten_seatbelt"};
constexpr std::string_view kNoSmokingAliases[] = {"no_smoking_on", "no_smoking", "sim/cockpit/switches/no_smoking",
                                                  "sim/cockpit2/switches/no_smoking",
                                                  "sim/cockpit2/annunciators/no_smoking"};

// The LevelUp source fields in the order of the LevelUp source table.
constexpr std::array<TelemetrySample::Real TelemetrySample::*, 7> kLevelUpFieldMembers{
    &TelemetrySample::fms_vref_kts,
    &TelemetrySample::fms_approach_speed_kts,
    &TelemetrySample::fms_approach_wind_corr_kts,
    &TelemetrySample::fms_approach_flaps_set,
    &TelemetrySample::flap_indicator_deg,
    &TelemetrySample::nav1_horiz_signal,
    &TelemetrySample::nav1_vert_signal};
static_assert(core::levelup_ils_sources::FIELDS[0].field == "fms_vref_kts" &&
                  core::levelup_ils_sources::FIELDS[1].field == "fms_approach_speed_kts" &&
                  core::levelup_ils_sources::FIELDS[2].field == "fms_approach_wind_corr_kts" &&
                  core::levelup_ils_sources::FIELDS[3].field == "fms_approach_flaps_set" &&
                  core::levelup_ils_sources::FIELDS[4].field == "flap_indicator_deg" &&
                  core::levelup_ils_sources::FIELDS[5].field == "nav1_horiz_signal" &&
                  core::levelup_ils_sources::FIELDS[6].field == "nav1_vert_signal",
              "member table follows the LevelUp source table");

const Json* exact_entry(const Json& raw, std::string_view key) { return overlay_blocks::find_entry(raw, key); }

std::string sample_sim(const XPlanePayloadView& view) {
  const Json* value = view.get(kSimKeys);
  // A non-finite number is no name: it would otherwise become "nan" or "inf".
  // A false-valued "sim" is replaced as well.
  if (value == nullptr || !pyjson::truthy(*value) ||
      (value->is_number_float() && !std::isfinite(value->get<double>()))) {
    return std::string(XPlaneTelemetryAdapter::sim_name);
  }
  if (value->is_string()) return value->get<std::string>();
  return values::to_text(value).value_or(std::string(XPlaneTelemetryAdapter::sim_name));
}

// Seconds. An unreadable, zero or non-finite time is 0.0, never NaN in the sample.
double sample_ts(const XPlanePayloadView& view) {
  const double ts = values::to_float(view.get(kTimeKeys), 0.0).value_or(0.0);
  // -0.0 is zero too, and zero is written as 0.0.
  return (std::isfinite(ts) && ts != 0.0) ? ts : 0.0;
}

// The working values of one pass. Each step reads what the steps before it left here and
// adds its own; the sample is filled in place, so a step writes its fields directly.
struct XPlanePass {
  // A payload that is not an object counts as an empty one. The payload is only read,
  // never changed, so the caller's object serves as `raw`.
  // `layouts`: the adapter's indexes per payload key layout.
  // `field_freshness`, when given, is the payload's freshness in place of its own.
  // `hints`: the adapter's, where the freshness entries its passes asked stood.
  // `engine_layouts`: the adapter's, where the engine aliases stand in its layouts.
  // `result`: where the pass writes its sample and diagnostics, so they are never moved.
  XPlanePass(const Json& raw_payload, CaselessLayoutCache& layouts, const core::FieldFreshnessMap* field_freshness,
             core::FreshnessAskHints& hints, values::EngineAliasLayouts& engine_layouts, XPlaneNormalization& result)
      : raw(raw_payload.is_object() ? raw_payload : empty_payload()),
        index(layouts.index_for(raw)),
        share(index),
        freshness((field_freshness != nullptr ? core::XPlaneFreshness(*field_freshness)
                                              : core::XPlaneFreshness::of_payload(raw))
                      .with_hints(hints)),
        view(index, freshness),
        probe(raw, freshness),
        engines(view, &engine_layouts),
        diagnostics(result.diagnostics),
        sample(result.sample) {
    sample.sim = sample_sim(view);
    sample.ts = sample_ts(view);
  }

  XPlanePass(const XPlanePass&) = delete;
  XPlanePass& operator=(const XPlanePass&) = delete;

  static const Json& empty_payload() {
    static const Json kEmpty = Json::object();
    return kEmpty;
  }

  const Json& raw;
  const CaselessIndex& index;  // over `raw`
  // Every step that reads the payload caselessly reads through `index` (one build per layout).
  const CaselessIndex::Share share;
  // Every freshness reader of the pass reads this one map.
  const core::XPlaneFreshness freshness;
  const XPlanePayloadView view;
  // The Zibo selectors, the knob and the selector evidence ask it: the identity is read once.
  const XPlaneProbeGate probe;
  // The generic engine channels, looked up once for the engine-state builder and the arrays.
  const values::EngineSelections engines;

  // The profile: one loaded by name is shared with the adapter's cache.
  std::shared_ptr<const core::AircraftProfile> loaded;
  XPlaneActiveProfile active_profile;
  std::string key;
  // Whether the prepared overlay resolver may be kept for the next pass.
  bool cacheable = false;

  // One tracker for the whole pass, even if a reset swaps in a new one meanwhile.
  std::shared_ptr<SwitchHealthTracker> tracker;
  std::optional<XPlaneOverlayResolver> resolver;
  // The adapter's switch alias places, while the resolver is the kept one (a resolver made
  // for one pass has a plan of its own, which no kept place would stand for).
  XPlaneSwitchPlaces* switch_places = nullptr;
  XPlaneSwitchDiagnostics& diagnostics;
  // The flight situation every grading of this pass sees.
  SwitchContext context;

  core::GenericXPlaneEngineCount engine_count;
  fields::FlapRatio flap;
  TelemetrySample& sample;
};

// What the switch resolutions of a pass share.
values::XPlaneSwitchPass switch_pass(XPlanePass& pass) {
  return values::XPlaneSwitchPass{
      .active_profile_key = pass.key,
      .payload = pass.view,
      .context = &pass.context,
      .health = *pass.tracker,
      .resolver = *pass.resolver,
      .diagnostics = pass.diagnostics,
      .decode_ff_widebody_landing_lights = &fields::decode_ff_widebody_landing_lights,
      .decode_ff767_no_smoking_selector = &fields::decode_ff767_no_smoking_selector,
      .probe = &pass.probe,
      .places = pass.switch_places,
  };
}

// A name goes through the adapter's cache; the loaded record is shared, so its key and its
// prepared overlay resolver can be kept as well.
// `key_profile` and `loaded_key` are the last record loaded by name and its key.
void select_profile(XPlanePass& pass, const ProfileArgument& profile, XPlaneProfileCache& cache,
                    std::shared_ptr<const core::AircraftProfile>& key_profile, std::string& loaded_key) {
  const bool by_name = profile.kind() == ProfileArgument::Kind::name;
  if (by_name) pass.loaded = cache.load(profile.name());
  pass.active_profile = by_name ? XPlaneActiveProfile::shared(pass.loaded) : fields::resolve_profile(profile, cache);
  if (pass.loaded != nullptr) {
    if (key_profile != pass.loaded) {
      loaded_key = fields::profile_key(pass.loaded.get());
      key_profile = pass.loaded;
    }
    pass.key = loaded_key;
  } else {
    pass.key = fields::profile_key(pass.active_profile.get());
  }
  pass.cacheable =
      by_name || profile.kind() == ProfileArgument::Kind::none || profile.kind() == ProfileArgument::Kind::other;
}

// Position, speeds and altitudes. Non-finite values never reach a sample field.
void read_position_and_altitudes(XPlanePass& pass) {
  const XPlanePayloadView& view = pass.view;
  TelemetrySample& sample = pass.sample;
  sample.lat = values::finite_float(view.get(kLatitudeKeys));
  sample.lon = values::finite_float(view.get(kLongitudeKeys));
  sample.alt_agl_ft = values::finite_float(view.get(kAglKeys));
  sample.on_ground = values::payload_flag(view.get(kOnGroundKeys));
  sample.gs_kts = values::resolve_groundspeed_kts(view);
  sample.alt_msl_ft = values::finite_float(view.get(kMslKeys));
  sample.indicated_alt_ft = values::finite_float(view.get(kIndicatedAltitudeKeys));
  sample.radio_alt_ft = values::finite_float(view.get(kRadioAltitudeKeys));
  fields::apply_live_altitude(sample,
                              fields::resolve_live_altitude(sample.alt_msl_ft, sample.indicated_alt_ft, pass.key));
  sample.ias_kts = values::normalize_ias_kts(view.get(kIasKeys), sample.on_ground, sample.gs_kts);
  sample.vs_fpm = values::finite_float(view.get(kVerticalSpeedKeys));
  sample.bank_deg = values::finite_float(view.get(kBankKeys));
  sample.vertical_g = values::finite_float(view.get(kVerticalGKeys));
  sample.sim_rate = values::finite_float(view.get(kSimRateKeys));
}

// The running count of the engine-state evidence is the pass's first engine count; the
// per-engine arrays replace it later with their own. The builder's record is made in the
// sample's holder, where the engine arrays extend it.
void read_engines_fuel_and_oil(XPlanePass& pass, fields::GenericEngineStateInputs& engine_state_inputs) {
  TelemetrySample& sample = pass.sample;
  pass.engine_count = core::resolve_generic_xplane_engine_count(pass.raw, pass.freshness, pass.key);
  core::EngineStateEvidence& engine_state_evidence =
      core::Evidence::emplace<core::EngineStateEvidence>(sample.engine_state_evidence);
  engine_state_inputs.build(engine_state_evidence, pass.engines, pass.engine_count.count);
  sample.engine_count_running = values::running_engine_count(engine_state_evidence.running_by_engine);
  engine_state_evidence.running_count = sample.engine_count_running;
  sample.total_fuel_kg = values::resolve_total_fuel_kg(pass.view);
  fields::apply_oil_temperature(sample, fields::resolve_oil_temperature(pass.engines, pass.engine_count.count));
}

// Values read only from current datarefs: a stale or DATA-path value is passed over.
void read_selected_values(XPlanePass& pass) {
  const XPlanePayloadView& view = pass.view;
  TelemetrySample& sample = pass.sample;
  sample.pitch_deg = values::normalize_pitch_deg(view.get_selected(kPitchKeys));
  const Json* true_airspeed_mps = view.get_selected(kTrueAirspeedMpsKeys);
  // The knots aliases stand in only when the m/s dataref gave nothing at all.
  sample.tas_kts = true_airspeed_mps != nullptr
                       ? values::normalize_tas_kts(true_airspeed_mps, "m/s")
                       : values::normalize_tas_kts(view.get_selected(kTrueAirspeedKtsKeys), "knots");
  sample.throttle_position_by_engine =
      values::resolve_generic_throttle_position_by_engine(view, kEngineCountDataref, kThrottleChannels);
  sample.transponder_code = values::normalize_transponder_code(view.get_selected(kTransponderCodeKeys));
  sample.wow = values::resolve_wow_state(view);
}

void build_grading_context(XPlanePass& pass) {
  const TelemetrySample& sample = pass.sample;
  pass.context = SwitchContext{
      .ts = sample.ts,
      .on_ground = sample.on_ground == true,
      .wow = sample.wow == true,
      .speed_kts = sample.gs_kts,
      .engine_count_running = sample.engine_count_running,
      .alt_agl_ft = sample.alt_agl_ft,
      .vs_fpm = std::nullopt,  // the sample's, once it is known
  };
}

// Only the flight-model surface says the spoilers are out; the cockpit handle is a
// command and never stands in for it.
std::optional<bool> resolve_surface_spoilers(std::optional<double> deployed_ratio,
                                             XPlaneSwitchDiagnostics& diagnostics) {
  std::optional<bool> deployed;
  if (deployed_ratio) deployed = *deployed_ratio > 0.01;
  const bool surface = deployed_ratio.has_value();
  // Written member by member where the diagnostics hold the entry, so its texts keep their storage.
  SwitchResolution& resolution = diagnostics.slot("spoilers_deployed");
  resolution.signal.assign("spoilers_deployed");
  resolution.state = !deployed ? SwitchState::UNKNOWN : *deployed ? SwitchState::ON : SwitchState::OFF;
  resolution.source.assign(surface ? "flightmodel_surface" : "unknown");
  resolution.support.assign("supported");
  resolution.confidence = surface ? SwitchConfidence::HIGH : SwitchConfidence::NONE;
  resolution.reason.assign(surface ? "actual_surface_primary" : "actual_surface_unavailable_no_handle_fallback");
  resolution.note.assign("The cockpit handle is command evidence and never actual deployment fallback.");
  resolution.selected_source.reset();
  return deployed;
}

// LevelUp latches the brake: a ratio counts only at its end points, and an explicit flag
// that contradicts an end point leaves the state unknown.
std::optional<bool> resolve_levelup_parking_brake(const XPlanePayloadView& view, XPlaneSwitchDiagnostics& diagnostics) {
  const auto ratio = values::validated_ratio(view.get({"sim/cockpit2/controls/parking_brake_ratio"}));
  const Json* explicit_flag =
      view.get({"parking_brake_set", "parking_brake", "park_brake", "sim/cockpit2/controls/parking_brake"});
  // Exactly true, false, 0 or 1 by value (0.0 and 1.0 count, texts do not).
  const std::optional<bool> boolean = json_readers::boolean_zero_or_one(explicit_flag, json_readers::kNumbersOnly);
  std::optional<bool> endpoint;
  if (ratio && *ratio == 0.0) endpoint = false;
  if (ratio && *ratio == 1.0) endpoint = true;
  const bool conflict = boolean && endpoint && *boolean != *endpoint;
  const std::optional<bool> selected = conflict ? std::nullopt : (boolean ? boolean : endpoint);
  const char* reason = conflict             ? "ratio_boolean_conflict"
                       : selected           ? "boolean_or_ratio_endpoint"
                       : !ratio.has_value() ? "source_missing_or_invalid"
                                            : "fractional_ratio_not_latch_evidence";
  diagnostics.set("parking_brake_set",
                  SwitchResolution("parking_brake_set",
                                   !selected   ? SwitchState::UNKNOWN
                                   : *selected ? SwitchState::ON
                                               : SwitchState::OFF,
                                   "levelup_parking_brake", "supported",
                                   selected ? SwitchConfidence::HIGH : SwitchConfidence::NONE, reason));
  return selected;
}

// Flaps, gear, spoilers, reversers and the parking brake, graded in this order.
void resolve_configuration(XPlanePass& pass) {
  const values::XPlaneSwitchPass switches = switch_pass(pass);
  const XPlanePayloadView& view = pass.view;
  TelemetrySample& sample = pass.sample;
  pass.flap = fields::resolve_flap_ratio(*pass.resolver, view, &pass.context);
  sample.flap_ratio = pass.flap.flap_ratio;
  sample.flap_index = fields::resolve_flap_index(view, pass.key);
  sample.gear_down = values::resolve_switch(switches, "gear_down", fields::GEAR_HANDLE_ALIASES);
  if (!sample.gear_down) sample.gear_down = fields::apply_gear_deploy_ratio_fallback(view, pass.diagnostics);
  sample.spoilers_armed = values::resolve_switch(switches, "spoilers_armed", kSpoilersArmedAliases);
  sample.speedbrake_handle_ratio = values::validated_ratio(view.get({core::XPLANE_HANDLE_SOURCE}));
  sample.spoilers_deployed_ratio = values::validated_ratio(view.get({core::XPLANE_ACTUAL_SOURCE}));
  sample.spoilers_deployed =
      pass.key == "toliss" ? values::resolve_toliss_spoiler_semantics(view, sample.speedbrake_handle_ratio,
                                                                      sample.spoilers_deployed_ratio, &pass.context,
                                                                      *pass.tracker, pass.diagnostics)
                           : resolve_surface_spoilers(sample.spoilers_deployed_ratio, pass.diagnostics);
  sample.reverser_deployed = values::resolve_switch(switches, "reverser_deployed", kReverserAliases);
  if (pass.key == "toliss") {
    sample.parking_brake_set =
        values::resolve_toliss_parking_brake(view, &pass.context, *pass.tracker, pass.diagnostics);
  } else if (pass.key == "levelup") {
    sample.parking_brake_set = resolve_levelup_parking_brake(view, pass.diagnostics);
  } else {
    sample.parking_brake_set = values::resolve_switch(switches, "parking_brake_set", kParkingBrakeAliases);
  }
}

// A navigation deviation and the sample fields it fills. Its freshness is always that of
// NAV1, also for a value found on NAV2.
struct NavDeviation {
  std::span<const std::string_view> aliases;
  std::array<std::string_view, 2> freshness_keys;
  std::string_view source_name;
  TelemetrySample::Real TelemetrySample::*dots;
  TelemetrySample::Text TelemetrySample::*source;
  TelemetrySample::Real TelemetrySample::*age_ms;
  TelemetrySample::Flag TelemetrySample::*fresh;
};
const NavDeviation kNavDeviations[] = {
    {fields::LOC_DEV_ALIASES,
     {"loc_dev_dots", "sim/cockpit/radios/nav1_hdef_dot"},
     "xplane_nav1_hdef_dot",
     &TelemetrySample::loc_dev_dots,
     &TelemetrySample::loc_dev_source,
     &TelemetrySample::loc_dev_age_ms,
     &TelemetrySample::loc_dev_fresh},
    {fields::GS_DEV_ALIASES,
     {"gs_dev_dots", "sim/cockpit/radios/nav1_vdef_dot"},
     "xplane_nav1_vdef_dot",
     &TelemetrySample::gs_dev_dots,
     &TelemetrySample::gs_dev_source,
     &TelemetrySample::gs_dev_age_ms,
     &TelemetrySample::gs_dev_fresh},
};

void read_heading_track_and_deviations(XPlanePass& pass) {
  const XPlanePayloadView& view = pass.view;
  TelemetrySample& sample = pass.sample;
  sample.heading_deg = values::finite_float(view.get(kHeadingKeys));
  sample.heading_true_deg = values::finite_float(view.get(kHeadingTrueKeys));
  sample.heading_magnetic_deg = values::finite_float(view.get(kHeadingMagneticKeys));
  sample.track_true_deg = values::finite_float(view.get(kTrackKeys));
  if (sample.track_true_deg) {
    const XPlaneFreshnessMetadata freshness = view.freshness_metadata(kTrackFreshnessKeys);
    text::assign_text(sample.track_source, "xplane_hpath");
    text::assign_text(sample.track_confidence, freshness.fresh ? "high" : "low");
    sample.track_age_ms = freshness.age_ms;
  }
  for (const NavDeviation& deviation : kNavDeviations) {
    const auto dots = fields::resolve_nav_deviation_dots(view, deviation.aliases);
    if (!dots) continue;
    const XPlaneFreshnessMetadata freshness = view.freshness_metadata(deviation.freshness_keys);
    sample.*deviation.dots = dots;
    text::assign_text(sample.*deviation.source, deviation.source_name);
    sample.*deviation.age_ms = freshness.age_ms;
    sample.*deviation.fresh = freshness.fresh;
  }
  sample.runway_ident = values::normalize_runway_ident(view.get(kRunwayKeys));
}

// Lights, transponder and cabin signs, graded (and so first recorded in the diagnostics)
// in this order.
void resolve_lights_transponder_and_signs(XPlanePass& pass) {
  const values::XPlaneSwitchPass switches = switch_pass(pass);
  TelemetrySample& sample = pass.sample;
  sample.landing_lights_on =
      values::resolve_switch(switches, "landing_lights_on", fields::landing_light_aliases(pass.key));
  sample.taxi_lights_on = values::resolve_switch(switches, "taxi_lights_on", kTaxiLightAliases);
  sample.beacon_on = values::resolve_switch(switches, "beacon_on", kBeaconAliases);
  sample.strobe_on = values::resolve_switch(switches, "strobe_on", kStrobeAliases);
  sample.transponder_mode =
      fields::resolve_transponder_mode(pass.view, pass.key, &pass.context, *pass.tracker, pass.diagnostics,
                                       &pass.probe);
  sample.seatbelt_on = values::resolve_switch(switches, "seatbelt_on", kSeatbeltAliases);
  sample.no_smoking_on = values::resolve_switch(switches, "no_smoking_on", kNoSmokingAliases);
}

// The per-engine arrays replace the running count with their own.
void apply_engine_arrays(XPlanePass& pass) {
  fields::apply_generic_engine_arrays(pass.sample, pass.engines, pass.engine_count.count, pass.engine_count.source,
                                      pass.engine_count.reported);
}

// LevelUp FMS and ILS source values: the exact payload keys, no freshness test.
void read_levelup_sources(XPlanePass& pass) {
  if (pass.key != "levelup") return;
  for (std::size_t i = 0; i < core::levelup_ils_sources::FIELDS.size(); ++i) {
    pass.sample.*kLevelUpFieldMembers[i] =
        values::finite_float(exact_entry(pass.raw, core::levelup_ils_sources::FIELDS[i].dataref));
  }
}

// The flap grading sees the sample's weight on wheels and vertical speed, so the context
// takes them over first.
void sanitize_flaps(XPlanePass& pass) {
  TelemetrySample& sample = pass.sample;
  pass.context.wow = sample.wow == true;
  pass.context.vs_fpm = sample.vs_fpm;
  const fields::FlapValues flaps =
      fields::sanitize_flap_values(*pass.tracker, sample.flap_ratio, sample.flap_index, pass.flap.source, pass.key,
                                   &pass.context, pass.diagnostics.slot("flaps_set"));
  sample.flap_ratio = flaps.flap_ratio;
  sample.flap_index = flaps.flap_index;
}

// The canonical generic sensors, then the E170's own state datarefs over them. The
// foundation takes the pass's engine count where it would resolve the same one: its
// profile is the key after strip() and lower(), which leave such a key as it is.
void apply_common_sensors(XPlanePass& pass) {
  const core::XPlaneFreshness& freshness = pass.freshness;
  const std::optional<std::int64_t> engine_count =
      text::is_lower_trimmed(pass.key) ? std::optional<std::int64_t>(pass.engine_count.count) : std::nullopt;
  core::apply_common_sensor_foundation(pass.sample, pass.raw, freshness, XPlaneTelemetryAdapter::sim_name, pass.key,
                                       engine_count);
  if (pass.key == xcrafts_e170::PROFILE) {
    apply_xcrafts_e170_normalization(pass.sample, pass.raw, freshness, pass.diagnostics);
  }
}

// Radio altitude is graded, never removed.
void grade_radio_altitude(XPlanePass& pass) {
  TelemetrySample& sample = pass.sample;
  const std::optional<std::string_view> radio_source = pass.view.first_present(kRadioAltitudeKeys);
  if (sample.radio_alt_ft && radio_source) {
    const XPlaneFreshnessMetadata radio_freshness = pass.view.freshness_metadata({*radio_source});
    text::assign_text(sample.radio_altitude_source, *radio_source);
    if (!radio_freshness.fresh) {
      text::assign_text(sample.radio_altitude_status, "stale");
      text::assign_text(sample.radio_altitude_confidence, "none");
      text::assign_text(sample.radio_altitude_limitation, "radio_altitude_source_stale");
    } else if (*sample.radio_alt_ft == 0.0 && sample.on_ground == false) {
      // A radio altimeter stuck at zero in flight is not a height.
      text::assign_text(sample.radio_altitude_status, "unreliable");
      text::assign_text(sample.radio_altitude_confidence, "none");
      text::assign_text(sample.radio_altitude_limitation, "constant_airborne_zero_not_accepted_as_radio_altitude");
    } else {
      text::assign_text(sample.radio_altitude_status, "supported");
      text::assign_text(sample.radio_altitude_confidence, "high");
    }
  } else if (sample.alt_agl_ft) {
    text::assign_text(sample.geometric_agl_source, "xplane_geometric_agl");
    text::assign_text(sample.radio_altitude_status, "degraded");
    text::assign_text(sample.radio_altitude_confidence, "medium");
    text::assign_text(sample.radio_altitude_limitation, "geometric_agl_fallback_only");
  }
}

bool is_felis_tu154(const XPlanePass& pass) { return pass.key == felis_tu154::PROFILE; }

}  // namespace

XPlaneTelemetryAdapter::XPlaneTelemetryAdapter() : XPlaneTelemetryAdapter(XPlaneAdapterOptions{}) {}

XPlaneTelemetryAdapter::XPlaneTelemetryAdapter(XPlaneAdapterOptions options)
    : log_sink_(std::move(options.log_sink)),
      switch_health_(std::make_shared<SwitchHealthTracker>()),
      felis_tu154_(std::make_unique<FelisTu154TelemetryNormalizer>()),
      slat_sensor_tracker_(std::make_unique<core::SlatSensorEvidenceTracker>(sim_name, std::move(options.wall_clock))),
      engine_state_inputs_(std::make_unique<xplane_fields::GenericEngineStateInputs>()),
      zibo_selector_evidence_(std::make_unique<xplane_fields::ZiboSelectorEvidenceCache>()),
      profile_cache_(
          std::make_unique<XPlaneProfileCache>(std::move(options.profiles_dir), std::move(options.monotonic_clock),
                                               [this](std::string_view line) { log_contained(log_sink_, line); })) {}

XPlaneTelemetryAdapter::~XPlaneTelemetryAdapter() = default;

Json XPlaneTelemetryAdapter::slat_sensor_evidence_summary() const { return slat_sensor_tracker_->summary(); }

Json XPlaneTelemetryAdapter::slat_sensor_transitions() const { return slat_sensor_tracker_->transitions(); }

void XPlaneTelemetryAdapter::reset_switch_health() {
  auto fresh = std::make_shared<SwitchHealthTracker>();
  std::lock_guard lock(switch_health_mutex_);
  switch_health_.swap(fresh);
}

std::shared_ptr<SwitchHealthTracker> XPlaneTelemetryAdapter::switch_health_snapshot() const {
  std::lock_guard lock(switch_health_mutex_);
  return switch_health_;
}

void XPlaneTelemetryAdapter::set_log_sink(LogSink sink) { log_sink_ = std::move(sink); }

XPlaneOverlayResolver XPlaneTelemetryAdapter::overlay_resolver_(
    const XPlaneActiveProfile& active, const std::shared_ptr<const core::AircraftProfile>* cacheable,
    const std::shared_ptr<SwitchHealthTracker>& tracker) {
  if (cacheable == nullptr) return XPlaneOverlayResolver(active.ref(), tracker);
  if (!resolver_ || resolver_profile_ != *cacheable) {
    resolver_ = std::make_unique<XPlaneOverlayResolver>(active.ref(), tracker);
    resolver_profile_ = *cacheable;
    return *resolver_;
  }
  return resolver_->with_health_tracker(tracker);
}

XPlaneNormalization XPlaneTelemetryAdapter::normalize_with_diagnostics(const Json& raw_payload,
                                                                       const ProfileArgument& profile,
                                                                       const core::FieldFreshnessMap* field_freshness) {
  // The sample's name and time are the payload's, written by the pass.
  XPlaneNormalization result{TelemetrySample(std::string(), 0.0), std::move(spare_diagnostics_)};
  result.diagnostics.recycle();
  XPlanePass pass(raw_payload, packet_layouts_, field_freshness, freshness_hints_, engine_layouts_, result);
  select_profile(pass, profile, *profile_cache_, loaded_profile_key_.profile, loaded_profile_key_.key);
  pass.tracker = switch_health_snapshot();
  pass.resolver.emplace(overlay_resolver_(pass.active_profile, pass.cacheable ? &pass.loaded : nullptr, pass.tracker));
  if (pass.cacheable) pass.switch_places = &switch_places_;

  read_position_and_altitudes(pass);
  read_engines_fuel_and_oil(pass, *engine_state_inputs_);
  read_selected_values(pass);
  build_grading_context(pass);
  resolve_configuration(pass);
  read_heading_track_and_deviations(pass);
  resolve_lights_transponder_and_signs(pass);

  apply_engine_arrays(pass);
  attach_approach_observations_(pass.sample, pass.raw);
  read_levelup_sources(pass);
  sanitize_flaps(pass);
  apply_common_sensors(pass);
  grade_radio_altitude(pass);
  if (is_felis_tu154(pass)) felis_tu154_->normalize(pass.sample, pass.raw, pass.freshness);
  build_evidence_(pass.sample, pass.raw, pass.freshness, pass.key, pass.probe);
  return result;
}

// Only a record of the approach evidence schema passes.
void XPlaneTelemetryAdapter::attach_approach_observations_(TelemetrySample& sample, const Json& raw) {
  if (run_failing_safely_("Approach observations", [&] {
        auto record = core::approach_evidence::normalized_record(exact_entry(raw, "_approach_observations"));
        if (record) {
          sample.approach_observations = core::Evidence::of(std::move(*record));
        } else {
          sample.approach_observations.reset();
        }
      })) {
    sample.approach_observations.reset();
  }
}

// Each evidence builder fails on its own: the sample keeps what it held before that
// builder, without its evidence. The Tu-154's weights and EGTs are built as evidence only,
// its normaliser owns the operational fields.
void XPlaneTelemetryAdapter::build_evidence_(TelemetrySample& sample, const Json& raw,
                                             const core::XPlaneFreshness& freshness, const std::string& key,
                                             const XPlaneProbeGate& probe) {
  const bool felis = key == felis_tu154::PROFILE;
  // The three records' headers read the same packet stamps: read once. Should that fail,
  // each builder reads them itself and fails on its own as before.
  std::optional<core::evidence_frame::RawStamps> read_stamps;
  try {
    read_stamps = core::evidence_frame::raw_stamps(raw);
  } catch (...) {
    read_stamps.reset();
  }
  const core::evidence_frame::RawStamps* stamps = read_stamps ? &*read_stamps : nullptr;
  {
    const auto before = std::make_tuple(sample.gross_weight_kg, sample.gross_weight_status, sample.payload_weight_kg,
                                        sample.cg_offset_m);
    if (run_failing_safely_("Weight and balance evidence",
                            [&] { core::apply_xplane_weight_balance(sample, raw, freshness, key, !felis, stamps); })) {
      std::tie(sample.gross_weight_kg, sample.gross_weight_status, sample.payload_weight_kg, sample.cg_offset_m) =
          before;
      sample.weight_balance_evidence.reset();
    }
  }
  {
    auto egt_before = sample.engine_egt_c;
    if (run_failing_safely_("Engine sensor evidence",
                            [&] { core::apply_xplane_engine_sensor_evidence(sample, raw, freshness, key, !felis, stamps); })) {
      sample.engine_egt_c = std::move(egt_before);
      sample.engine_sensor_evidence.reset();
    }
  }
  {
    const auto slat_before = sample.slat_ratio;
    if (run_failing_safely_("Slat sensor evidence", [&] {
          (void)slat_sensor_tracker_->observe(raw, freshness, sample, core::SlatProfileName(std::string_view(key)));
        })) {
      sample.slat_ratio = slat_before;
      sample.slat_sensor_evidence.reset();
    }
  }
  {
    const auto before =
        std::make_tuple(sample.speedbrake_handle_ratio, sample.spoilers_deployed_ratio, sample.spoilers_deployed);
    if (run_failing_safely_("Spoiler sensor evidence",
                            [&] { (void)core::apply_xplane_spoiler_evidence(sample, raw, freshness, key, stamps); })) {
      std::tie(sample.speedbrake_handle_ratio, sample.spoilers_deployed_ratio, sample.spoilers_deployed) = before;
      sample.spoiler_sensor_evidence.reset();
    }
  }
  if (key == "zibo") {
    auto lights_before = sample.light_evidence;
    if (run_failing_safely_("Zibo sign selector evidence",
                            [&] { fields::apply_zibo_selector_evidence(sample, probe, zibo_selector_evidence_.get()); })) {
      sample.light_evidence = std::move(lights_before);
    }
  }
}

core::TelemetrySample XPlaneTelemetryAdapter::normalize(const Json& raw_payload, const ProfileArgument& profile,
                                                        const core::FieldFreshnessMap* field_freshness) {
  return normalize_with_diagnostics(raw_payload, profile, field_freshness).sample;
}

core::TelemetrySample normalize_xplane_sample(const Json& raw_sample, const ProfileArgument& profile) {
  XPlaneTelemetryAdapter adapter;
  return adapter.normalize(raw_sample, profile);
}

}  // namespace flyvane_v2::adapters
