// What the X-Plane per-aircraft coverage members (ToLiss A32x and A330-900, C750, Zibo 737,
// FlightFactor 777, Felis 747) share: their readings count only while the member's strict
// detection, the effective profile and the applied X-Plane profile overlay agree on the
// member's aircraft. Each member is data: a coverage configuration and a GatedMemberSpec.
//
// The detection reaches a member as a callable (this library sits below the detection
// library): payload -> the detection's mapping form (a record's to_dict, or the X-Plane
// decision trace), stored in the snapshot as returned.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/aircraft_profile_coverage_common.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;

// payload (an empty mapping for none or for anything but a mapping) -> mapping.
using CoverageDetection = std::function<Json(const Json& payload)>;

using FixedTexts = std::vector<std::pair<std::string_view, std::string_view>>;  // static texts

// How a member reads the profile application summary in the stand-alone builder.
enum class BuilderApplication {
  ignored,     // never consulted
  when_given,  // checked only when one is given
  required,    // checked always: none fails
};

struct GatedMemberSpec {
  // The coverage configuration's fields (static texts).
  std::string_view profile;  // the configuration's profile key
  std::string_view adapter_label;
  std::string_view coverage_schema;
  std::string_view transitions_schema;
  const std::vector<ProfileSensorDefinition>& (*definitions)() = nullptr;  // built once
  // The variant of a packet from the detection's mapping of its payload.
  std::string (*variant)(const Json& detection, const Json& payload) = nullptr;
  std::string_view unknown_variant;
  std::string_view real_validation_status;

  std::string_view detection_key;  // the snapshot key of the detection's mapping
  // True: the detection is the X-Plane decision trace and matches when its
  // "selected_profile" is the profile exactly; false: a detection record's mapping that
  // matches when its "is_exact" is true.
  bool detection_is_trace = false;
  // The application check: "applied_overlay_profile" always, "listener_profile" and
  // "effective_profile" too when set, then "consistency" and "state".
  bool application_checks_listener_and_effective = true;
  // The tracker passes the application's "generation" on as the profile generation
  // (unconverted), replacing the caller's; unset keeps the caller's.
  bool generation_from_application = true;
  FixedTexts annotations{};  // after "profile_consistency", in order
  bool records_context = false;
  FixedTexts context_extras{};  // in the context, before "session_profile_locked"
  // The stand-alone builder.
  bool builder_sanitizes_radio_altitude = false;
  BuilderApplication builder_application = BuilderApplication::required;
  bool builder_annotates_detection = true;  // "coverage_profile", ["profile_generation"], "detection_reason", ...
  bool builder_generation = false;          // the converted generation in the block and on every row
  FixedTexts builder_detection_additions{};  // after "detection_reason"
};

// The member's coverage configuration; its variant detector asks `detection` (none: the
// unknown variant).
[[nodiscard]] ProfileCoverageConfig gated_coverage_config(const GatedMemberSpec& spec, CoverageDetection detection);
// The variant of `payload` as the configuration's detector gives it.
[[nodiscard]] std::string gated_variant(const GatedMemberSpec& spec, const CoverageDetection& detection,
                                        const Json& payload);
// One manifest row per definition, with the member's validation status.
[[nodiscard]] Json gated_sensor_manifest(const GatedMemberSpec& spec);

// Exact texts, an absent key failing: "applied_overlay_profile" (and, where the member checks them,
// "listener_profile" and "effective_profile") equal the profile, "consistency" is
// "consistent", "state" is "active" or "locked". Anything but a mapping fails.
[[nodiscard]] bool gated_application_valid(const GatedMemberSpec& spec, const Json* application);

// Whether the detection's mapping names the member's aircraft (see GatedMemberSpec).
[[nodiscard]] bool gated_detection_matches(const GatedMemberSpec& spec, const Json& detection);

// The stand-alone builder's generation: a number truncated toward zero, a boolean as 0/1,
// integer text; at least 0; null when absent or without an integer form.
[[nodiscard]] Json converted_application_generation(const Json* application);

// What a member's stand-alone builder takes, by name.
struct GatedReadingsArguments {
  const Json* payload = nullptr;
  const TelemetrySample* sample = nullptr;
  std::optional<std::string> configured_profile = std::string("default");
  std::optional<std::string> detected_profile{};
  std::optional<std::string> effective_profile{};
  std::optional<bool> session_profile_locked{};
  const Json* profile_application = nullptr;
  std::optional<double> observed_epoch{};
  const Json* source_observed_epochs = nullptr;
  std::optional<bool> allowed_override{};  // can only narrow the member's decision
};

// A stand-alone builder's result: the framework's snapshot and what the member adds to its
// profile context block and its rows.
struct GatedCoverageReadings {
  ProfileCoverageSnapshot snapshot;
  Json detection_additions = Json::object();  // set over "aircraft_detection", in order
  std::optional<Json> row_generation;  // set: every row's "profile_generation" (when null or absent), else
                                       // its "profile_application_generation"
  bool allowed = false;

  [[nodiscard]] Json to_dict() const;
};

// One packet through the member's gate without a tracker. Where the member says so, an
// airborne zero radio altitude (`on_ground` exactly false, `radio_alt_ft` exactly 0) reads
// as missing: a payload copy without "radio_alt_ft" and a sample copy without the value
// (the caller's are never changed). Then the detection, an effective profile trimmed and case-folded, the
// application as the member reads it, and an override that only narrows.
[[nodiscard]] GatedCoverageReadings build_gated_sensor_readings(const GatedMemberSpec& spec,
                                                                const CoverageDetection& detection,
                                                                const GatedReadingsArguments& arguments);

// ---- the source rows the members share ----

// The named options of a verified generic X-Plane source (fallback "verified_generic_xplane",
// evidence "xplane_core_rref_transport").
struct GenericSourceOptions {
  std::optional<std::string> sample_attr{};
  std::optional<std::string> kind{};
  std::string confidence = "medium";
  std::optional<std::string> freshness{};
  std::optional<std::string> aggregate{};
  std::string notes{};
};
[[nodiscard]] SensorSourceSpec xplane_generic_source(std::vector<std::string> candidates,
                                                     GenericSourceOptions options = {});

// The fifteen flight-state sensors read from the listener's own fields (the candidate and
// the sample field share the name; on_ground and wow as "bool"), freshness "fast".
void add_xplane_flight_state_sources(SensorSourceTable& table);
// gear_handle_down (sample "gear_down", with `gear_handle_notes`), the three gear deploy
// ratios, speedbrake_handle (the cockpit ratio), flight_spoilers_deployed (the flight-model
// ratio as a positive flag, sample "spoilers_deployed") and parking_brake (the ratio as a
// positive flag, sample "parking_brake_set").
void add_xplane_gear_and_brake_sources(SensorSourceTable& table, std::string gear_handle_notes);

// Per-engine generic datarefs; engine N reads index N - 1.
enum class EngineSource { running, starter, n1, n2, egt, fuel_flow, reverser_deployed, reverser_ratio };
using EngineNotes = std::function<std::string(EngineSource source, int engine)>;
void add_xplane_engine_sources(SensorSourceTable& table, int engines, std::initializer_list<EngineSource> sources,
                               const EngineNotes& notes = {});

// The member tracker. A packet naming none of the member's profile is refused (and the
// tracker emptied) before the detection runs: the base would refuse it whatever the
// detection said. Otherwise allowed_override is set to the gate (detection matches, the
// effective profile is the profile exactly, the application is valid), the profile
// generation as the member takes it, and the snapshot is stored with the member's annotations in
// the same critical section, so no reader sees it without them. The application
// (`profile_application`) is consumed here and not passed to the base. Record on one thread
// at a time (the Tk thread); read from any.
class GatedSensorCoverageTracker : public ProfileSensorCoverageTracker {
 public:
  GatedSensorCoverageTracker(const GatedMemberSpec& spec, CoverageDetection detection,
                             ProfileCoverageTrackerLimits limits = {}, Clock clock = {});

  [[nodiscard]] const GatedMemberSpec& spec() const noexcept { return spec_; }

  // The gated record: nullptr for a refused packet.
  std::shared_ptr<const ProfileCoverageRecordedSnapshot> record_gated(const CoveragePacketArguments& arguments);
  Json record_packet(const CoveragePacketArguments& arguments) override;
  // The gated record of a packet nobody reads the result of: a packet the listener dates
  // keeps its readings' time-free parts (feed_keeping_readings_).
  void feed_packet(const CoveragePacketArguments& arguments) override;

 protected:
  void annotate_snapshot_(ProfileCoverageRecordedSnapshot& recorded, const CoveragePacketArguments& arguments) override;

 private:
  // The gate, then the packet recorded (fed: kept) with the member's annotations; false for a refused packet.
  bool gate_(const CoveragePacketArguments& arguments, bool fed,
             std::shared_ptr<const ProfileCoverageRecordedSnapshot>* recorded);

  const GatedMemberSpec& spec_;  // a member's static spec
  CoverageDetection detection_;
};

}  // namespace flyvane_v2::core
