// The PMDG 737 member: identity text, variant and MAX tests, the profile gate, and the tracker.
#include "flyvane_v2/core/coverage/pmdg737_sensor_coverage.hpp"

#include <array>
#include <string>
#include <utility>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core {

namespace {

constexpr std::array<std::string_view, 8> P737_IDENTITY_KEYS{"title", "TITLE", "atc_model", "ATC MODEL",
                                                             "atc_type", "ATC TYPE", "icao", "aircraft_icao"};
struct P737Variant {
  std::string_view variant;
  std::array<std::string_view, 3> tokens;
};
// Tried in this order: the first variant with a token in the text wins.
constexpr std::array<P737Variant, 4> P737_VARIANTS{{
    {"b736", {"b736", "737-600", "737 600"}},
    {"b737", {"b737", "737-700", "737 700"}},
    {"b738", {"b738", "737-800", "737 800"}},
    {"b739", {"b739", "737-900", "737 900"}},
}};
constexpr std::array<std::string_view, 5> P737_MAX_TOKENS{"737 max", "b38m", "b39m", "max 8", "max 9"};

// A value as identity text: empty for absent and false values, else its text form (a nested
// value as compact JSON), trimmed and lower-cased.
std::string p737_text(const Json* value) {
  if (value == nullptr || !pyjson::truthy(*value)) return {};
  const std::string raw = value->is_string()                       ? value->get_ref<const std::string&>()
                          : value->is_object() || value->is_array() ? pyjson::dumps_compact(*value)
                                                                    : pyfloat::py_str(*value);
  return text::to_lower(text::strip(raw));
}

static_assert(P737_IDENTITY_KEYS.size() == PMDG737_IDENTITY_KEY_COUNT);
using P737IdentityValues = std::array<const Json*, P737_IDENTITY_KEYS.size()>;

// The eight identity keys' values, exactly as spelt; anything but a mapping has none.
P737IdentityValues p737_identity_values(const Json* payload) {
  P737IdentityValues out{};
  if (payload == nullptr || !payload->is_object()) return out;
  for (std::size_t i = 0; i < P737_IDENTITY_KEYS.size(); ++i) out[i] = find_entry(*payload, P737_IDENTITY_KEYS[i]);
  return out;
}

// The eight values' texts joined with single blanks.
std::string p737_identity_text(const P737IdentityValues& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += p737_text(values[i]);
  }
  return out;
}

std::string p737_identity_text(const Json& payload) { return p737_identity_text(p737_identity_values(&payload)); }

// Whether a profile, trimmed and lower-cased, is this member's.
bool p737_names_text(std::string_view profile) {
  std::string buffer;
  return text::lower_trimmed_view(profile, buffer) == PMDG737_PROFILE;
}

bool p737_names(const std::optional<std::string>& profile) { return profile && p737_names_text(*profile); }

std::string p737_variant_of(const std::string& text) {
  for (const P737Variant& candidate : P737_VARIANTS) {
    for (const std::string_view token : candidate.tokens) {
      if (text.find(token) != std::string::npos) return std::string(candidate.variant);
    }
  }
  return "unknown_pmdg737";
}

bool p737_is_max_text(const std::string& text) {
  for (const std::string_view token : P737_MAX_TOKENS) {
    if (text.find(token) != std::string::npos) return true;
  }
  return false;
}

bool p737_named(const std::optional<std::string>& configured_profile, const std::optional<std::string>& detected_profile,
                const std::optional<std::string>& effective_profile) {
  return p737_names(configured_profile) || p737_names(detected_profile) || p737_names(effective_profile);
}

// The gate and the variant from one reading of the values' text: the text is the costly part
// of a packet's context, and both are asked of every packet.
Pmdg737IdentityReading p737_identity_reading(const P737IdentityValues& values) {
  const std::string text = p737_identity_text(values);
  return {.allowed = !p737_is_max_text(text), .variant = p737_variant_of(text)};
}

// The same for a payload and its profiles: an unnamed packet is refused before any text is
// read, and its variant is left to the detector.
void p737_gate_and_variant(const Json* payload, const std::optional<std::string>& configured_profile,
                           const std::optional<std::string>& detected_profile,
                           const std::optional<std::string>& effective_profile, std::optional<bool>& allowed,
                           std::optional<std::string>& variant) {
  if (!p737_named(configured_profile, detected_profile, effective_profile)) {
    allowed = false;
    return;
  }
  Pmdg737IdentityReading reading = p737_identity_reading(p737_identity_values(payload));
  allowed = reading.allowed;
  variant = std::move(reading.variant);
}

}  // namespace

const ProfileCoverageConfig& pmdg737_coverage_config() {
  static const ProfileCoverageConfig config({
      .profile = std::string(PMDG737_PROFILE),
      .adapter_label = "PMDG 737",
      .coverage_schema = std::string(PMDG737_SENSOR_COVERAGE_SCHEMA),
      .transitions_schema = std::string(PMDG737_SENSOR_TRANSITIONS_SCHEMA),
      .definitions = pmdg737_sensor_definitions(),
      .variant_detector = detect_pmdg737_variant,
      .unknown_variant = "unknown_pmdg737",
      .real_validation_status = "pending_controlled_pmdg737_flight",
  });
  return config;
}

Json pmdg737_sensor_manifest() { return sensor_manifest(pmdg737_coverage_config()); }

std::string detect_pmdg737_variant(const Json& payload) { return p737_variant_of(p737_identity_text(payload)); }

bool pmdg737_is_max(const Json& payload) { return p737_is_max_text(p737_identity_text(payload)); }

bool pmdg737_profile_gate(const Json& payload, const std::optional<std::string>& configured_profile,
                          const std::optional<std::string>& detected_profile,
                          const std::optional<std::string>& effective_profile) {
  return p737_named(configured_profile, detected_profile, effective_profile) && !pmdg737_is_max(payload);
}

ProfileCoverageSnapshot build_pmdg737_sensor_readings(const ProfileSensorReadingsArguments& arguments) {
  ProfileSensorReadingsArguments mine = arguments;
  p737_gate_and_variant(arguments.payload, arguments.configured_profile, arguments.detected_profile,
                        arguments.effective_profile, mine.allowed_override, mine.variant);
  return build_profile_sensor_readings(pmdg737_coverage_config(), mine);
}

Pmdg737SensorCoverageTracker::Pmdg737SensorCoverageTracker(ProfileCoverageTrackerLimits limits, Clock clock)
    : ProfileSensorCoverageTracker(pmdg737_coverage_config(), limits, std::move(clock)) {}

bool Pmdg737SensorCoverageTracker::adjust_arguments_(CoveragePacketArguments& arguments, PacketScratch& /*scratch*/) const {
  // The caller's override is never honoured: the member's gate replaces it. An unnamed packet
  // is refused before any identity value is read, as p737_gate_and_variant refuses it.
  if (!p737_names_text(arguments.configured_profile) && !p737_names(arguments.detected_profile) &&
      !p737_names(arguments.effective_profile)) {
    arguments.allowed_override = false;
    return true;
  }
  const P737IdentityValues values = p737_identity_values(arguments.payload);
  const std::lock_guard lock(lock_);
  const Pmdg737IdentityReading& reading = identity_reading_.get(values, [&values] { return p737_identity_reading(values); });
  arguments.allowed_override = reading.allowed;
  arguments.variant = reading.variant;
  return true;
}

}  // namespace flyvane_v2::core
