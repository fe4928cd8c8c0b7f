// The formal, confidence-scored identity of the aircraft being flown, for MSFS and
// X-Plane payloads, and the MSFS token rules that name an add-on profile and a family
// from the aircraft's identity texts. Pure functions: no state, files aside from the
// profile-name check of the loader, no log. Texts that are empty count as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

class ProfileLoader;
struct XPlaneAircraftIdentity;
namespace detection_values {
class WantedKeys;
}

struct AircraftIdentity {
  std::string simulator = "unknown";
  std::optional<std::string> simulator_version_hint;
  std::string aircraft_family = "unknown";
  std::optional<std::string> aircraft_title;
  std::optional<std::string> aircraft_icao;
  std::optional<std::string> profile_candidate;
  std::string profile_source = "unknown";
  std::string confidence = "unknown";
  std::optional<int> confidence_score;
  std::vector<std::string> reasons{};
  std::vector<std::string> warnings{};
  Json raw_evidence = Json::object();
  std::vector<std::string> matched_by{};
  std::vector<std::string> missing_evidence{};

  // The fourteen fields in order; absent values as null; a new document.
  [[nodiscard]] Json to_dict() const;
};

// (profile or family key, or absent; reason code).
using IdentityAnswer = std::pair<std::optional<std::string>, std::string>;

// The simulator is decided by source_key, then the payload's "sim" and "simulator",
// then sim_mode; the X-Plane and MSFS paths score what they find, anything else gives
// the unknown identity. Errors of the loader pass to the caller.
[[nodiscard]] AircraftIdentity resolve_aircraft_identity(const Json& payload, std::string_view sim_mode = {},
                                                         std::string_view selected_profile = {},
                                                         std::string_view source_key = {},
                                                         const ProfileLoader* loader = nullptr);

// Up to seven normalised MSFS identity texts under "title", "model", "package",
// "author", "publisher", "icao", "type" (present only when non-empty).
[[nodiscard]] Json extract_msfs_aircraft_identity_fields(const Json& payload);
// The MSFS add-on profile the identity fields point to; rules in order, first wins.
[[nodiscard]] IdentityAnswer detect_msfs_profile_from_identity(const Json& identity_fields,
                                                               std::string_view sim_mode = {});
// The coarse family ("md80_family", "b737", "b757", "b767", "b777", "a350", "a320", "ga").
[[nodiscard]] IdentityAnswer detect_msfs_family_from_identity(const Json& identity_fields);

// The steps of the resolution, for the callers and tests that need one rule alone.
namespace aircraft_identity_detail {

[[nodiscard]] std::string resolve_simulator(const Json& payload, std::string_view sim_mode, std::string_view source_key);
[[nodiscard]] std::optional<std::string> simulator_version_hint(std::string_view sim_mode, const Json& payload);
[[nodiscard]] AircraftIdentity unknown_identity(std::string_view simulator,
                                                const std::optional<std::string>& version_hint,
                                                std::string_view selected_profile);
[[nodiscard]] std::optional<std::string> known_profile_or_default(std::string_view value,
                                                                  const ProfileLoader* loader = nullptr);
// Trimmed texts, first occurrences, empties and the placeholder texts dropped.
[[nodiscard]] std::vector<std::string> dedupe(const std::vector<std::string>& values);

void apply_confidence(AircraftIdentity& result, std::string_view selected, std::string_view detected,
                      bool identity_present);
[[nodiscard]] std::string profile_source(std::string_view selected, std::string_view detected,
                                         std::string_view reason);
[[nodiscard]] std::string aircraft_family_label(std::string_view profile, std::string_view fallback = {});
[[nodiscard]] std::optional<std::string> msfs_family_label(const std::optional<std::string>& family_hint);

[[nodiscard]] AircraftIdentity resolve_xplane_identity(const Json& payload, std::string_view sim_mode,
                                                       std::string_view selected_profile, const ProfileLoader* loader);
[[nodiscard]] std::optional<std::string> xplane_family_label(const XPlaneAircraftIdentity& identity,
                                                             const std::optional<std::string>& family_fallback);
[[nodiscard]] std::vector<std::string> present_payload_keys(const Json& payload,
                                                            const std::vector<std::string_view>& expected_keys);
[[nodiscard]] std::vector<std::string> active_xplane_probe_keys(const Json& trace);

[[nodiscard]] AircraftIdentity resolve_msfs_identity(const Json& payload, std::string_view sim_mode,
                                                     std::string_view selected_profile, const ProfileLoader* loader);
[[nodiscard]] std::string normalize_identity_text(const Json& value);
// Steps the two localisation-key normalisations share: empty-like values give the empty
// text, blanks and tabs collapse to one blank, a leading "ATCCOM." word is dropped.
[[nodiscard]] std::string collapse_identity_text(const Json& value);
using IdentityTextNormaliser = std::string (*)(const Json& value);
// The folded keys extract_identity_fields looks up.
[[nodiscard]] const detection_values::WantedKeys& msfs_identity_field_keys();
// The identity-fields mapping with the given normalisation of each tried value.
[[nodiscard]] Json extract_identity_fields(const Json& payload, IdentityTextNormaliser normalise);
[[nodiscard]] std::optional<std::string> a2a_pa24_reason(const Json& identity_fields);
[[nodiscard]] std::optional<std::string> ga_identity_reason(const Json& identity_fields);
[[nodiscard]] std::vector<std::string> msfs_runtime_evidence_keys(const Json& payload);
[[nodiscard]] IdentityAnswer promote_msfs_family_profile(const Json& identity_fields, std::string_view sim_mode);

}  // namespace aircraft_identity_detail

}  // namespace flyvane_v2::core
