// The sensor capability matrix "flyvane_v2.sensor_capabilities.v1": for one simulator and
// aircraft profile, which of the 61 telemetry sensors the client can rely on (declared by
// the simulator's base map and the profile's overlays), what the current sample generation
// really delivers of each (runtime status, confidence, sources, freshness, engine channel
// coverage, one limitation reason), and what that means for the 16 SOP checks.
//
// Everything here is pure: no I/O, no clock, no lock, no state between calls; equal
// arguments give equal matrices. The one exception is a declaration cache the caller owns
// and hands in, which changes how long a build takes, never what it gives. A build runs on the caller's thread (the window's Tk
// thread in the client). Malformed inputs degrade to defined words and never throw; only a
// broken invariant would, and the window's failed-safe path catches that.
//
// The registry tables and the stage operations are in sensor_capabilities_detail.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The records hold their generation block as a JSON mapping.
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;

inline constexpr std::string_view SENSOR_CAPABILITIES_SCHEMA = "flyvane_v2.sensor_capabilities.v1";
// The "source" of the window's fallback matrix when a build failed.
inline constexpr std::string_view CAPABILITY_MATRIX_FAILED_SAFE = "capability_matrix_failed_safe";
inline constexpr std::string_view SENSOR_CAPABILITY_PARITY_SCHEMA = "flyvane_v2.sensor_capability_parity.v1";

// The declared and runtime state of one sensor key; fields in mapping-form order.
struct SensorCapability {
  std::string key;
  std::string status = "unknown";      // SENSOR_STATUSES
  std::string confidence = "unknown";  // CONFIDENCE_VALUES
  std::string source = "unknown";
  std::vector<std::string> required_for;
  std::vector<std::string> notes;
  std::string declared_status = "unknown";  // DECLARED_CAPABILITY_STATUSES
  std::string runtime_status = "unknown";   // RUNTIME_AVAILABILITY_STATUSES
  std::string runtime_confidence = "none";  // CONFIDENCE_VALUES
  std::optional<std::string> selected_source;
  std::string source_kind = "unknown";
  std::optional<std::string> fallback_source;
  std::string freshness = "unknown";
  std::optional<double> age_ms;  // milliseconds, finite
  std::optional<bool> fresh;
  std::vector<std::string> simulator_scope;
  std::vector<std::string> profile_scope;
  std::vector<std::string> normalized_fields;
  std::vector<std::int64_t> applicable_indices;  // engine channels, 1-based
  std::vector<std::int64_t> observed_indices;
  std::optional<std::int64_t> expected_count;
  std::int64_t observed_count = 0;
  std::optional<bool> coverage_complete;
  Json generation = Json::object();
  std::optional<std::string> limitation_reason;

  [[nodiscard]] Json to_dict() const;
  bool operator==(const SensorCapability&) const = default;
};

// What one SOP check can rely on.
struct SopDependencyCapability {
  std::string check_key;
  std::string status = "unknown";  // "capable", "partial", "blocked", "unknown"
  std::vector<std::string> required_sensors;
  std::vector<std::string> missing_sensors;
  std::vector<std::string> unreliable_sensors;
  std::vector<std::string> warnings;

  [[nodiscard]] Json to_dict() const;
  bool operator==(const SopDependencyCapability&) const = default;
};

// The working sensor map of a build and the finished matrix's `sensors`: exactly the keys of
// SENSOR_KEYS, in that order, each entry at its key's place.
using SensorCapabilityMap = std::vector<SensorCapability>;
using SopDependencyMap = std::vector<SopDependencyCapability>;  // SOP_DEPENDENCIES order

struct AircraftCapabilityMatrix {
  std::string schema_version = std::string(SENSOR_CAPABILITIES_SCHEMA);
  std::string simulator;
  std::string profile;
  std::string aircraft_family;
  std::string capability_confidence;
  SensorCapabilityMap sensors;
  SopDependencyMap sop_dependencies;
  std::vector<std::string> warnings;
  Json raw_profile = Json::object();
  std::string source = "static_registry";

  // The document "flyvane_v2.sensor_capabilities.v1"; a new mapping the caller may change.
  [[nodiscard]] Json to_dict() const;
  bool operator==(const AircraftCapabilityMatrix&) const = default;
};

// The current sample of a build: a typed sample, a mapping with the same field names, or none.
// Borrowed: it must outlive the build.
class CapabilitySample {
 public:
  CapabilitySample() = default;
  CapabilitySample(const TelemetrySample* sample) : sample_(sample) {}  // NOLINT: implicit by design
  CapabilitySample(const Json* mapping) : mapping_(mapping) {}          // NOLINT: implicit by design
  [[nodiscard]] const TelemetrySample* sample() const noexcept { return sample_; }
  [[nodiscard]] const Json* mapping() const noexcept { return mapping_; }
  [[nodiscard]] bool present() const noexcept { return sample_ != nullptr || mapping_ != nullptr; }

 private:
  const TelemetrySample* sample_ = nullptr;
  const Json* mapping_ = nullptr;
};

// The six keyword arguments of a build, each absent unless given. The identity is a JSON
// mapping (a record's to_dict() form); any other value counts as an empty identity.
struct CapabilityMatrixInputs {
  const Json* identity = nullptr;
  std::optional<std::string> profile_key;
  std::optional<std::string> simulator;
  const Json* profile_data = nullptr;
  const Json* runtime_switch_health = nullptr;
  CapabilitySample runtime_sample;
};

[[nodiscard]] AircraftCapabilityMatrix build_capability_matrix(const CapabilityMatrixInputs& inputs = {});

// The only members of the identity a build reads: two identities alike in these give the
// same matrix, whatever else (a detection's stamps) they hold.
inline constexpr std::array<std::string_view, 3> CAPABILITY_IDENTITY_MEMBERS{"profile_candidate", "simulator",
                                                                              "aircraft_family"};

namespace sensor_capabilities {
struct DeclaredCapabilities;
}

// What builds declare before they read the runtime (the simulator's base map under the
// profile's overlays, the SOP dependencies, warnings and confidence these give), kept for
// the last few profile, simulator and profile data combinations. The window builds a matrix
// for each consumed sample, and these stages are most of a build while the profile and the
// simulator seldom change. One caller's thread at a time.
class CapabilityDeclarationCache {
 public:
  CapabilityDeclarationCache();
  ~CapabilityDeclarationCache();
  CapabilityDeclarationCache(const CapabilityDeclarationCache&) = delete;
  CapabilityDeclarationCache& operator=(const CapabilityDeclarationCache&) = delete;

  // The declarations for these, made when none is kept (the oldest kept one goes).
  [[nodiscard]] const sensor_capabilities::DeclaredCapabilities& declarations(std::string_view profile,
                                                                               std::string_view simulator,
                                                                               const Json* profile_data);

 private:
  std::vector<std::unique_ptr<sensor_capabilities::DeclaredCapabilities>> kept_;  // the latest used first
};

// build_capability_matrix(inputs), its declared part taken from `declarations`.
[[nodiscard]] AircraftCapabilityMatrix build_capability_matrix(const CapabilityMatrixInputs& inputs,
                                                               CapabilityDeclarationCache& declarations);

// The sensors and SOP checks a reader of the document needs (the beacon rule evidence reads
// four sensors and three checks of every consumed sample).
struct CapabilityMatrixPart {
  std::vector<std::string_view> sensor_keys;
  std::vector<std::string_view> check_keys;
};
// The document of build_capability_matrix(inputs).to_dict() with only the part's entries
// under "sensors" and "sop_dependencies" (in the document's order), each entry and every
// other member as the whole build writes them. Only the part's sensors are graded at run
// time, which no other entry depends on.
[[nodiscard]] Json build_capability_matrix_part(const CapabilityMatrixInputs& inputs, const CapabilityMatrixPart& part);
[[nodiscard]] Json build_capability_matrix_part(const CapabilityMatrixInputs& inputs, const CapabilityMatrixPart& part,
                                               CapabilityDeclarationCache& declarations);

// The eleven-key summary of a matrix, or of a mapping in the document's form (an altered one
// included: the window's failed-safe form). "warnings" are taken only from a list, at most 8.
[[nodiscard]] Json summarize_capability_matrix(const AircraftCapabilityMatrix& matrix);
[[nodiscard]] Json summarize_capability_matrix(const Json& matrix);

// The sensor under `key` (any case, blank-padded); nullptr when the key is empty or absent.
[[nodiscard]] const SensorCapability* capability_for_sensor(const AircraftCapabilityMatrix& matrix,
                                                            const Json& key);
[[nodiscard]] const Json* capability_for_sensor(const Json& matrix, const Json& key);

// The registry's self-check, "flyvane_v2.sensor_capability_parity.v1".
[[nodiscard]] Json audit_capability_registry();

}  // namespace flyvane_v2::core
