// The iniBuilds A350-900 member: identity text, variant and A350-1000 tests, the gate, the
// stand-alone readings with their radio-altitude guard, and the tracker.
#include "flyvane_v2/core/coverage/inibuilds_a359_sensor_coverage.hpp"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

// Reduces a packet's identity fields to one folded string and decides from it, together with three
// profile names, whether the sensor sources may open. The token tests feed both the variant
// detector and the gate, and an A350-1000 match overrides everything else in either. The
// stand-alone builder works on a private copy of the packet, applies the gate, blanks an
// implausible radio height and hands the result to the shared framework with one common
// configuration. The tracker runs the same gate for the packets it is given but leaves their
// values alone.
constexpr std::array<std::string_view, 14> INI_IDENTITY_KEYS{
    "title", "TITLE",         "aircraft_title", "model",   "atc_model", "ATC MODEL",    "atc_type",
    "ATC TYPE", "icao",       "aircraft_icao",  "creator", "publisher", "package_name", "aircraft_package"};
constexpr std::array<std::string_view, 4> INI_A35K_TOKENS{"a35k", "a350-1000", "a350 1000", "a3501000"};
constexpr std::array<std::string_view, 4> INI_A359_TOKENS{"a359", "a350-900", "a350 900", "a350900"};
constexpr std::string_view INI_UNKNOWN_VARIANT = "unknown_inibuilds_a350";

// Every key keeps its slot even when its value is absent or falsy, so the separators remain and a
// non-object payload yields only spaces. Neighbouring slots are one space apart: "model" = "A350"
// followed by "atc_model" = "900" gives "a350 900", which matches a token spanning both values.
std::string ini_identity_text(const Json& payload) {
  std::string out;
  for (std::size_t i = 0; i < INI_IDENTITY_KEYS.size(); ++i) {
    if (i > 0) out += ' ';
    const Json* value = payload.is_object() ? find_entry(payload, INI_IDENTITY_KEYS[i]) : nullptr;
    if (value == nullptr || !pyjson::truthy(*value)) continue;
    // Containers are searched through their compact JSON text, so a token nested in an object or
    // array still counts.
    const std::string raw = value->is_string()                        ? value->get_ref<const std::string&>()
                            : value->is_object() || value->is_array() ? pyjson::dumps_compact(*value)
                                                                      : pyfloat::py_str(*value);
    out += text::casefold(text::strip(raw));
  }
  return out;
}

// Plain substring search with lower-case tokens, so the text must already be case-folded; "a359"
// also matches inside a longer word.
template <std::size_t N>
bool ini_holds_any(std::string_view text, const std::array<std::string_view, N>& tokens) {
  for (const std::string_view token : tokens) {
    if (text.find(token) != std::string_view::npos) return true;
  }
  return false;
}

// An absent profile becomes an empty string, which can't equal the profile name.
std::string ini_profile_text(const std::optional<std::string>& profile) {
  return profile ? text::to_lower(text::strip(*profile)) : std::string();
}

// A value as the guard reads a number: numbers, booleans as 1/0, numeric text.
std::optional<double> ini_guard_number(const Json* value) {
  return value == nullptr ? std::nullopt : json_readers::number(*value, json_readers::kNumbersBooleansOrPythonText);
}

}  // namespace

// Built once on first use; the manifest, the builder and the tracker share this one instance.
const ProfileCoverageConfig& inibuilds_a359_coverage_config() {
  static const ProfileCoverageConfig config({
      .profile = std::string(INIBUILDS_A359_PROFILE),
      .adapter_label = "iniBuilds A350-900",
      .coverage_schema = std::string(INIBUILDS_A359_SENSOR_COVERAGE_SCHEMA),
      .transitions_schema = std::string(INIBUILDS_A359_SENSOR_TRANSITIONS_SCHEMA),
      .definitions = inibuilds_a359_sensor_definitions(),
      .variant_detector = detect_inibuilds_a359_variant,
      .unknown_variant = std::string(INI_UNKNOWN_VARIANT),
      .real_validation_status = "pending_controlled_inibuilds_a359_flight",
  });
  return config;
}

Json inibuilds_a359_sensor_manifest() { return sensor_manifest(inibuilds_a359_coverage_config()); }

bool inibuilds_a359_is_a35k(const Json& payload) { return ini_holds_any(ini_identity_text(payload), INI_A35K_TOKENS); }

std::string detect_inibuilds_a359_variant(const Json& payload) {
  const std::string text = ini_identity_text(payload);
  // This test must come first: an identity holding both "a350-900" and "a350-1000" would otherwise
  // be reported as "A359". An identity without any token gets the same unknown value.
  if (ini_holds_any(text, INI_A35K_TOKENS)) return std::string(INI_UNKNOWN_VARIANT);
  return ini_holds_any(text, INI_A359_TOKENS) ? "A359" : std::string(INI_UNKNOWN_VARIANT);
}

bool inibuilds_a359_profile_gate(const Json& payload, const std::optional<std::string>& configured_profile,
                                 const std::optional<std::string>& detected_profile,
                                 const std::optional<std::string>& effective_profile) {
  // One matching name is enough. The gate asks only for the absence of an A350-1000 token, not for
  // an A350-900 one, so a bare packet passes when the profile is named.
  const bool named = ini_profile_text(configured_profile) == INIBUILDS_A359_PROFILE ||
                     ini_profile_text(detected_profile) == INIBUILDS_A359_PROFILE ||
                     ini_profile_text(effective_profile) == INIBUILDS_A359_PROFILE;
  return named && !inibuilds_a359_is_a35k(payload);
}

ProfileCoverageSnapshot build_inibuilds_a359_sensor_readings(const ProfileSensorReadingsArguments& arguments) {
  // A deep copy, so the height can be nulled below without changing the caller's packet; a null or
  // non-object payload becomes an empty object.
  Json raw = arguments.payload != nullptr && arguments.payload->is_object() ? *arguments.payload : Json::object();
  const TelemetrySample* sample = arguments.sample;
  ProfileSensorReadingsArguments mine = arguments;
  mine.allowed_override =
      inibuilds_a359_profile_gate(raw, arguments.configured_profile, arguments.detected_profile,
                                  arguments.effective_profile);

  // An airborne radio height of exactly zero is a missing reading, not 0 ft.
  const Json* packet_ground = find_entry(raw, "SIM ON GROUND");
  // A key present in the packet shuts out the sample even when its value can't be read as a
  // number. The result is then empty, compares unequal to 0.0 and the guard does not run.
  const std::optional<double> on_ground =
      packet_ground != nullptr ? ini_guard_number(packet_ground)
                               : (sample != nullptr && sample->on_ground ? std::optional<double>(*sample->on_ground)
                                                                         : std::nullopt);
  // Declared outside the branches because `sample` may point into it until the build call returns.
  std::shared_ptr<TelemetrySample> guarded_sample;
  if (on_ground == 0.0) {
    const Json* packet_height = find_entry(raw, "RADIO HEIGHT");
    const std::optional<double> height =
        packet_height != nullptr ? ini_guard_number(packet_height)
                                 : (sample != nullptr ? sample->radio_alt_ft : std::nullopt);
    // With "SIM ON GROUND" false, a height of 0 is blanked while 0.5 is kept; on the ground, 0
    // stays a real reading.
    if (height == 0.0) {
      // Both places that can hold the height are cleared, since the sensor row names this key and
      // the sample field. The key is added as null even if the zero came from the sample alone.
      raw["RADIO HEIGHT"] = nullptr;
      if (sample != nullptr) {
        guarded_sample = std::make_shared<TelemetrySample>(*sample);
        guarded_sample->radio_alt_ft.reset();
        sample = guarded_sample.get();
      }
    }
  }
  // These pointers refer to locals, so `mine` is valid only within this call.
  mine.payload = &raw;
  mine.sample = sample;
  return build_profile_sensor_readings(inibuilds_a359_coverage_config(), mine);
}

InibuildsA359SensorCoverageTracker::InibuildsA359SensorCoverageTracker(ProfileCoverageTrackerLimits limits,
                                                                       Clock clock)
    : ProfileSensorCoverageTracker(inibuilds_a359_coverage_config(), limits, std::move(clock)) {}

// A null payload is judged as an empty object, which carries no A350-1000 token, so the profile
// names alone decide.
bool InibuildsA359SensorCoverageTracker::adjust_arguments_(CoveragePacketArguments& arguments, PacketScratch& /*scratch*/) const {
  static const Json empty = Json::object();
  // The caller's override is replaced; the radio-altitude guard is the builder's alone.
  arguments.allowed_override =
      inibuilds_a359_profile_gate(arguments.payload != nullptr ? *arguments.payload : empty,
                                  arguments.configured_profile, arguments.detected_profile,
                                  arguments.effective_profile);
  return true;
}

}  // namespace flyvane_v2::core
