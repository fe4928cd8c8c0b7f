// Runway geometry trust: one simulator runway geometry (an MSFS FacilityData RUNWAY record,
// an X-Plane apt.dat runway row) turned into a fail-closed structural trust decision with a
// reproducible fingerprint. Diagnostics only: no scoring, runway selection or phase code reads
// a decision, and every serialised decision says authority is not used.
// Pure functions and immutable records; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

enum class SourceKind : std::uint8_t {
  msfs_facilitydata_native,
  xplane_effective_aptdat_scenery,
  static_backend_comparison,
  nav_ils_comparison,
  planned_context,
  unsupported,
};
inline constexpr std::array<std::string_view, 6> SOURCE_KIND_NAMES = {
    "msfs_facilitydata_native", "xplane_effective_aptdat_scenery", "static_backend_comparison",
    "nav_ils_comparison",       "planned_context",                 "unsupported"};
constexpr const auto& enum_names(SourceKind) noexcept { return SOURCE_KIND_NAMES; }

enum class SourceQuality : std::uint8_t {
  explicit_native_thresholds,
  explicit_native_runway_ends,
  native_center_heading_length_derived_endpoints,
  scenery_aptdat_explicit_endpoints,
  partial_native_geometry,
  comparison_only_geometry,
  unavailable,
};
inline constexpr std::array<std::string_view, 7> SOURCE_QUALITY_NAMES = {
    "explicit_native_thresholds",       "explicit_native_runway_ends", "native_center_heading_length_derived_endpoints",
    "scenery_aptdat_explicit_endpoints", "partial_native_geometry",    "comparison_only_geometry",
    "unavailable"};
constexpr const auto& enum_names(SourceQuality) noexcept { return SOURCE_QUALITY_NAMES; }

// AUTHORITY_CANDIDATE means structurally eligible for a later validation, nothing more.
enum class TrustCategory : std::uint8_t { authority_candidate, diagnostic_only, unavailable, rejected };
inline constexpr std::array<std::string_view, 4> TRUST_CATEGORY_NAMES = {"authority_candidate", "diagnostic_only",
                                                                         "unavailable", "rejected"};
constexpr const auto& enum_names(TrustCategory) noexcept { return TRUST_CATEGORY_NAMES; }

inline constexpr std::string_view TRUST_DECISION_SCHEMA = "flyvane_v2.runway_geometry_trust_decision.v1";
inline constexpr std::string_view TRUST_STORE_SCHEMA = "flyvane_v2.runway_geometry_trust_store.v1";
inline constexpr std::string_view MSFS_MAPPING_EVIDENCE_SCHEMA = "flyvane_v2.msfs_runway_end_mapping_evidence.v1";
inline constexpr std::string_view GEOMETRY_COMPARISON_SCHEMA = "flyvane_v2.runway_geometry_comparison.v1";
inline constexpr std::string_view TRUST_FINGERPRINT_VERSION = "runway_geometry_trust_fingerprint_v1";
inline constexpr std::size_t MAX_TRUST_DECISIONS = 128;
inline constexpr std::size_t MAX_TRUST_STORAGE_BYTES = 262144;
inline constexpr std::int64_t TRUST_RETENTION_SECONDS = 604800;  // seven days
inline constexpr double MAX_RUNWAY_LENGTH_M = 20000.0;
inline constexpr double MAX_RUNWAY_WIDTH_M = 1000.0;
inline constexpr double MAX_LENGTH_DISAGREEMENT_M = 100.0;
inline constexpr double MAX_LENGTH_DISAGREEMENT_RATIO = 0.1;
inline constexpr double MAX_CENTER_MIDPOINT_DISAGREEMENT_M = 100.0;
inline constexpr double MAX_HEADING_DISAGREEMENT_DEG = 10.0;
inline constexpr std::size_t MAX_SOURCE_RECORDS = 64;

// A point in degrees; no range check (validity is the evaluation's business).
struct Coordinate {
  double lat = 0.0;
  double lon = 0.0;
  // {"lat", "lon"}, each rounded to 8 decimal places (half to even on the exact value).
  [[nodiscard]] Json to_dict() const;
  bool operator==(const Coordinate&) const = default;
};

// One runway (both ends) as one source reported it, before any judgement. Fields that a
// source may fill with any value (text, numbers, null) are Json; null is absent.
struct NormalizedRunwayGeometryCandidate {
  Json source_kind;  // a SourceKind value text, or any value (read tolerantly)
  Json simulator;
  Json airport_icao;
  Json runway_ident;
  Json reciprocal_runway_ident;
  Json source_status = "available";
  Json terminal_status;
  std::optional<Coordinate> center{};
  Json heading_true_deg;
  Json heading_reference;
  Json runway_end_mapping_status;
  Json length_m;
  Json width_m;
  std::optional<Coordinate> pavement_end_1{};
  std::optional<Coordinate> pavement_end_2{};
  std::optional<Coordinate> threshold_1{};
  std::optional<Coordinate> threshold_2{};
  Json displaced_threshold_1_m;
  Json displaced_threshold_2_m;
  Json surface;
  Json source_request_uuid;
  Json source_observed_at_utc;
  Json connector_instance_id;
  Json session_id;
  Json generation;
  Json source_provenance_fingerprint;
  std::optional<Json> msfs_runway_end_mapping_evidence{};
};

// One fail-closed structural decision; built only by the evaluation's decision builder,
// which has bounded and redacted every text.
struct RunwayGeometryTrustDecision {
  std::string observed_at_utc;  // UTC ISO-8601 with "+00:00"
  std::string simulator;
  std::string source_kind;
  std::optional<std::string> airport_icao;
  std::optional<std::string> runway_ident;
  std::optional<std::string> reciprocal_runway_ident;
  std::string source_quality;
  std::string decision;
  std::string decision_reason;
  std::vector<std::string> checks_passed;
  std::vector<std::string> checks_failed;
  std::optional<std::string> geometry_fingerprint;
  std::optional<std::string> source_request_uuid;
  std::optional<std::string> source_observed_at_utc;
  std::optional<std::string> connector_instance_id;
  std::optional<std::string> session_id;
  std::optional<std::string> generation;
  bool pavement_ends_present = false;
  bool thresholds_present = false;
  bool displaced_thresholds_present = false;
  bool derived_endpoints_used = false;
  std::optional<Json> msfs_runway_end_mapping_evidence{};
  bool centerline_authority_enabled = false;
  bool authority_used = false;

  // The 25-key document, "schema" first; both authority keys always false.
  [[nodiscard]] Json to_dict() const;
  bool operator==(const RunwayGeometryTrustDecision&) const = default;
};

// The canonical designator (01 to 36, two digits, optional L, R or C) of a value, after
// case, blanks, "_", "-", a RUNWAY/RWY/RW prefix and one leading zero are set aside;
// nullopt for anything that is no designator.
[[nodiscard]] std::optional<std::string> normalize_runway_ident(const Json& value);
// The designator of the opposite end (09L -> 27R), or nullopt.
[[nodiscard]] std::optional<std::string> reciprocal_runway_ident(const Json& value);

// The end-mapping evidence of one MSFS FacilityData RUNWAY record: both assignments of the
// PRIMARY and SECONDARY labels to the points along and against the heading, side by side,
// with runway-number deltas and START corroboration. Observational; grants nothing. A START
// item_index that cannot be read as an integer sorts as 0.
[[nodiscard]] Json derive_msfs_runway_end_mapping_evidence(const Json& raw, const Json& source = Json());

// SHA-256 of the candidate's normalised geometry (never request, session or time fields).
// `quality`: a SourceQuality value text or any value ("unknown" when absent or empty).
[[nodiscard]] std::string geometry_fingerprint(const NormalizedRunwayGeometryCandidate& candidate,
                                               const Json& quality = Json());

struct TrustExpectations {
  Json expected_airport_icao;
  Json expected_runway_ident;  // null: no expectation (empty text is one)
  Json current_session_id;
  Json current_generation;
  Json observed_at_utc;  // null or empty: now
};

// Exactly one decision; never throws (an internal failure is "trust_evaluation_failed").
[[nodiscard]] RunwayGeometryTrustDecision evaluate_geometry_candidate(const NormalizedRunwayGeometryCandidate& candidate,
                                                                      const TrustExpectations& expectations = {});

struct SourceContext {
  Json simulator;
  Json airport_icao;
  Json request_uuid;
  Json session_id;
  Json generation;
  Json connector_instance_id;
  Json observed_at_utc;  // null or empty: now, the same for every decision of the call
};

// The decisions of one source result (MSFS FacilityData or the X-Plane resolver's record),
// at most MAX_SOURCE_RECORDS, never empty. Throws std::invalid_argument when `source` is no
// mapping.
[[nodiscard]] std::vector<RunwayGeometryTrustDecision> decisions_from_source(const Json& source,
                                                                             const SourceContext& context);

// Bounded diagnostic deltas between a native and a comparison candidate; selects nothing.
[[nodiscard]] Json compare_geometry_candidates(const NormalizedRunwayGeometryCandidate& native,
                                               const NormalizedRunwayGeometryCandidate& comparison);

}  // namespace flyvane_v2::core
