// The MD-80 member: the shared source table, the two configurations, the application check,
// the stand-alone readings and the listener's tracker.
#include "flyvane_v2/core/coverage/md80_sensor_coverage.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/coverage/aircraft_profile_coverage_common.hpp"

namespace flyvane_v2::core {

namespace {

// The variant reported when there is no detector or it selects another key.
constexpr std::string_view MD80_UNKNOWN_VARIANT = "unknown_md80";
constexpr std::string_view MD80_SUPPORT_LEVEL = "verified_generic_only";
constexpr std::string_view MD80_EVIDENCE_STATUS = "vendor_specific_lvars_unconfirmed";

// Holds just what differs between table entries; md80_generic fixes the rest. Members an entry
// doesn't name keep their defaults, so {.kind = "bool"} alone means confidence "medium", no
// freshness and empty notes.
struct Md80GenericOptions {
  std::optional<std::string> kind{};
  std::optional<std::string> freshness{};
  std::string confidence = "medium";
  std::string notes{};
};

// Options come by value because the table passes the same fast and flag objects to many entries:
// each call moves from its own copy and leaves the shared ones intact.
SensorSourceSpec md80_generic(std::string candidate, std::optional<std::string> sample_attr = std::nullopt,
                              Md80GenericOptions options = {}) {
  return source({std::move(candidate)}, {.sample_attr = std::move(sample_attr),
                                         .kind = std::move(options.kind),
                                         .freshness = std::move(options.freshness),
                                         .fallback = "verified_generic_simconnect",
                                         .confidence = std::move(options.confidence),
                                         .evidence = "existing_connector_generic_simconnect_contract",
                                         .notes = std::move(options.notes)});
}

// Builds the whole table anew on each call: 23 entries written out, then six for each of two
// engines, 23 + 2 * 6 = 35 in all.
SensorSourceTable md80_sources() {
  const Md80GenericOptions fast{.freshness = "fast"};
  const Md80GenericOptions flag{.kind = "bool"};
  SensorSourceTable sources{
      {"latitude", md80_generic("PLANE LATITUDE", "lat", fast)},
      {"longitude", md80_generic("PLANE LONGITUDE", "lon", fast)},
      {"pressure_altitude", md80_generic("PLANE ALTITUDE", "alt_msl_ft", fast)},
      {"indicated_altitude", md80_generic("INDICATED ALTITUDE", "indicated_alt_ft", fast)},
      {"radio_altitude", md80_generic("RADIO HEIGHT", "radio_alt_ft", fast)},
      {"agl_altitude", md80_generic("PLANE ALT ABOVE GROUND", "alt_agl_ft", fast)},
      {"indicated_airspeed", md80_generic("AIRSPEED INDICATED", "ias_kts", fast)},
      {"ground_speed", md80_generic("GROUND VELOCITY", "gs_kts", fast)},
      {"vertical_speed", md80_generic("VERTICAL SPEED", "vs_fpm", fast)},
      {"pitch", md80_generic("PLANE PITCH DEGREES", "pitch_deg", fast)},
      {"bank", md80_generic("PLANE BANK DEGREES", "bank_deg", fast)},
      {"heading", md80_generic("PLANE HEADING DEGREES TRUE", "heading_deg", fast)},
      {"on_ground", md80_generic("SIM ON GROUND", "on_ground", {.kind = "bool", .freshness = "fast"})},
      {"sim_rate", md80_generic("SIMULATION RATE", "sim_rate", fast)},
      {"vertical_g", md80_generic("G FORCE", "vertical_g", fast)},
      {"gear_handle_down",
       md80_generic("GEAR HANDLE POSITION", "gear_down",
                    {.kind = "bool",
                     .confidence = "low",
                     .notes = "Generic handle command is not actual MD-80 gear-position evidence."})},
      {"flap_handle_index", md80_generic("FLAPS HANDLE INDEX", "flap_index", {.kind = "int", .confidence = "low"})},
      {"flap_handle_ratio",
       md80_generic("FLAPS HANDLE PERCENT", "flap_ratio", {.kind = "percent_ratio", .confidence = "low"})},
      {"parking_brake", md80_generic("BRAKE PARKING POSITION", "parking_brake_set", flag)},
      {"beacon", md80_generic("LIGHT BEACON", "beacon_on", flag)},
      {"taxi_light", md80_generic("LIGHT TAXI", "taxi_lights_on", flag)},
      {"landing_lights", md80_generic("LIGHT LANDING", "landing_lights_on", flag)},
      {"strobe", md80_generic("LIGHT STROBE", "strobe_on", flag)},
  };
  // The same n ends the variable name and sits inside the sensor key, so the two can't drift
  // apart: for engine 2, "engine_2_n1" reads "TURB ENG N1:2". None of these entries names a sample
  // attribute.
  for (const int engine : {1, 2}) {
    const std::string n = std::to_string(engine);
    sources.emplace("engine_" + n + "_running", md80_generic("GENERAL ENG COMBUSTION:" + n, std::nullopt, flag));
    sources.emplace("engine_" + n + "_n1", md80_generic("TURB ENG N1:" + n));
    sources.emplace("engine_" + n + "_n2", md80_generic("TURB ENG N2:" + n));
    // Pounds per hour, held against the canonical kg/s range as it arrives.
    sources.emplace("engine_" + n + "_fuel_flow", md80_generic("ENG FUEL FLOW PPH:" + n));
    // One nozzle variable read twice: deployed above 0, and as a ratio.
    sources.emplace("reverser_" + n + "_deployed", md80_generic("TURB ENG REVERSE NOZZLE PERCENT:" + n, std::nullopt,
                                                                {.kind = "positive_bool", .confidence = "low"}));
    sources.emplace("reverser_" + n + "_ratio", md80_generic("TURB ENG REVERSE NOZZLE PERCENT:" + n, std::nullopt,
                                                             {.kind = "percent_ratio", .confidence = "low"}));
  }
  return sources;
}

// The match is exact, so "MD82" is refused as well. Code that builds a configuration relies on
// this check running first.
void md80_check_profile(std::string_view profile) {
  if (profile != "md82" && profile != "md83") {
    throw std::invalid_argument("unsupported_md80_profile:" + std::string(profile));
  }
}

std::string md80_real_validation_status(std::string_view profile) {
  return "pending_controlled_" + std::string(profile) + "_flight";
}

// Lets callers look up members without testing for null or for a non-object. The result refers to
// the caller's own value or to one shared empty object, so it is valid only as long as the value
// passed in.
const Json& md80_mapping_or_empty(const Json* value) {
  static const Json empty = Json::object();
  return value != nullptr && value->is_object() ? *value : empty;
}

Json md80_consistency(const Json& application) {
  const Json* consistency = find_entry(application, "consistency");
  // Python truthiness decides: an absent, null, empty or zero value becomes "mismatch", and any
  // other value is kept as it stands, text or not.
  return consistency != nullptr && pyjson::truthy(*consistency) ? *consistency : Json("mismatch");
}

}  // namespace

const std::vector<ProfileSensorDefinition>& md80_sensor_definitions() {
  // Built on the first call and kept for the life of the program, so both profiles' configurations
  // start from one list.
  static const std::vector<ProfileSensorDefinition> definitions =
      build_canonical_definitions(md80_sources(), "md80_vendor_specific_lvars_unconfirmed");
  return definitions;
}

ProfileCoverageConfig md80_coverage_config(std::string_view profile, Md80CoverageDetector detector) {
  md80_check_profile(profile);
  std::string key(profile);
  std::string label = text::to_upper(key);
  // Position 2 falls between letters and digits because the check above has passed only
  // four-character keys: "md82" becomes "MD82", then "MD-82".
  label.insert(2, "-");
  // Captures its own key and detector, since the configuration can outlive this call's arguments.
  // The detector is tested before use because calling an empty std::function throws; an unset
  // selected_profile never equals the key.
  ProfileVariantDetector variant = [key, detector = std::move(detector)](const Json& payload) {
    if (detector && detector(payload).selected_profile == key) return key;
    return std::string(MD80_UNKNOWN_VARIANT);
  };
  return ProfileCoverageConfig({
      .profile = key,
      .adapter_label = "McDonnell Douglas " + label,
      .coverage_schema = "flyvane_v2." + key + "_sensor_coverage.v1",
      .transitions_schema = "flyvane_v2." + key + "_sensor_transitions.v1",
      .definitions = md80_sensor_definitions(),
      .variant_detector = std::move(variant),
      .unknown_variant = std::string(MD80_UNKNOWN_VARIANT),
      .real_validation_status = md80_real_validation_status(key),
  });
}

Json md80_sensor_manifest(std::string_view profile) {
  // The manifest reads no variant, so the configuration needs no detector.
  return sensor_manifest(md80_coverage_config(profile, {}));
}

bool md80_application_valid(const Json* application, std::string_view profile) {
  const Json& app = md80_mapping_or_empty(application);
  // Demands a JSON string equal to the wanted text byte for byte, so a missing member, a null or a
  // different case fails.
  const auto is = [&app](std::string_view key, std::string_view wanted) {
    const Json* value = find_entry(app, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == wanted;
  };
  // Every condition must hold, so one stale member is enough to fail: for "md82", a
  // listener_profile still at "md83" gives false even in state "active". A null application reads
  // as an empty object and fails at the first test.
  return is("applied_overlay_profile", profile) && is("listener_profile", profile) &&
         is("effective_profile", profile) && is("consistency", "consistent") && (is("state", "active") || is("state", "locked"));
}

Json Md80SensorReadings::to_dict() const {
  Json out = snapshot.to_dict();
  // Set last, so the document with the added keys replaces whatever the snapshot wrote under this
  // name.
  out["aircraft_detection"] = aircraft_detection;
  return out;
}

Md80SensorReadings build_md80_sensor_readings(std::string_view profile, const Md80ReadingsArguments& arguments,
                                              const Md80CoverageDetector& detector) {
  // Comes first so that an unsupported profile throws before the detector is run.
  const ProfileCoverageConfig config = md80_coverage_config(profile, detector);
  const ProfileSensorReadingsArguments& given = arguments.readings;
  const Json& raw = md80_mapping_or_empty(given.payload);
  const Md80CoverageDetection detection = detector ? detector(raw) : Md80CoverageDetection{};
  // Case-folding lets "MD82" match here, unlike in the tracker. An unset effective profile becomes
  // empty text, which equals neither supported key, so the gate stays closed.
  const std::string effective = given.effective_profile ? text::casefold(*given.effective_profile) : "";
  bool allowed = detection.selected_profile == profile && effective == profile;
  // A missing application isn't held against the reading; one that is given must pass in full.
  if (arguments.profile_application != nullptr) {
    allowed = allowed && md80_application_valid(arguments.profile_application, profile);
  }
  ProfileSensorReadingsArguments mine = given;
  mine.payload = &raw;
  // Always set, so the framework's own profile rule never decides.
  mine.allowed_override = allowed && given.allowed_override.value_or(true);

  Md80SensorReadings out;
  out.snapshot = build_profile_sensor_readings(config, mine);
  // Starts from the framework's own document and adds the four keys to this copy, leaving the
  // struct inside the snapshot as it was.
  out.aircraft_detection = out.snapshot.aircraft_detection.to_dict();
  out.aircraft_detection["coverage_profile"] = std::string(profile);
  out.aircraft_detection["detection_reason"] = detection.reason;
  out.aircraft_detection["support_level"] = std::string(MD80_SUPPORT_LEVEL);
  out.aircraft_detection["evidence_status"] = std::string(MD80_EVIDENCE_STATUS);
  return out;
}

// ---- the tracker ----

Md80SensorCoverageTracker::Md80SensorCoverageTracker(std::string profile, Md80CoverageDetector detector,
                                                     ProfileCoverageTrackerLimits limits, Clock clock)
    : ProfileSensorCoverageTracker(md80_coverage_config(profile, detector), limits, std::move(clock)),
      profile_(std::move(profile)),
      detector_(std::move(detector)) {}

bool Md80SensorCoverageTracker::adjust_arguments_(CoveragePacketArguments& arguments, PacketScratch& /*scratch*/) const {
  const Json& app = md80_mapping_or_empty(arguments.profile_application);
  const Json* generation = find_entry(app, "generation");
  // Replaces whatever generation the caller set. Only a JSON integer counts: 3 is taken, while
  // 3.0, "3" and true leave it unset.
  arguments.profile_generation = generation != nullptr && generation->is_number_integer()
                                     ? std::optional<std::int64_t>(generation->get<std::int64_t>())
                                     : std::nullopt;
  // The gate needs the effective profile to be this one exactly, and then the framework's own
  // gate lets the packet through; so a packet whose profiles do not name this one is refused
  // without a detection.
  bool allowed = false;
  // Compared exactly, with no case-folding, and before the detector runs.
  if (arguments.effective_profile == profile_) {
    const Md80CoverageDetection detection =
        detector_ ? detector_(md80_mapping_or_empty(arguments.payload)) : Md80CoverageDetection{};
    // Tests the original pointer, not app: a null application is skipped, but one given as a
    // non-object has become an empty object and must fail the check.
    allowed = detection.selected_profile == profile_ &&
              (arguments.profile_application == nullptr || md80_application_valid(&app, profile_));
  }
  // Written on every path, so an override from the caller never survives.
  arguments.allowed_override = allowed;
  return true;
}

void Md80SensorCoverageTracker::annotate_snapshot_(ProfileCoverageRecordedSnapshot& recorded,
                                                   const CoveragePacketArguments& arguments) {
  const Json& app = md80_mapping_or_empty(arguments.profile_application);
  // The detection is run again because adjust_arguments_ keeps only its verdict, while the
  // snapshot needs the detection's document. Without a detector that document is an empty object.
  const Md80CoverageDetection detection =
      detector_ ? detector_(md80_mapping_or_empty(arguments.payload)) : Md80CoverageDetection{};
  recorded.annotations["md80_detection"] = detection.document;
  recorded.annotations["profile_application"] = app;
  // With no application given, app is empty and this records "mismatch", even though the gate
  // itself doesn't require an application.
  recorded.annotations["profile_consistency"] = md80_consistency(app);
  recorded.annotations["support_level"] = std::string(MD80_SUPPORT_LEVEL);
  recorded.annotations["evidence_status"] = std::string(MD80_EVIDENCE_STATUS);
  recorded.annotations["real_validation_status"] = md80_real_validation_status(profile_);
}

}  // namespace flyvane_v2::core
