// The words evidence records use for how far a source proves a value (their "status" and
// "support" entries), how much a reading is to be believed ("confidence") and how current
// a source is ("freshness"). Shared by the sensor evidence builders and the adapters that
// add evidence of their own; the texts are written only where a record becomes JSON.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "flyvane_v2/base/enum_names.hpp"

namespace flyvane_v2::core {

// The first member of each vocabulary is the one a record holds before anything is known.
enum class EvidenceStatus : std::uint8_t {
  unknown,
  supported,
  partial,
  missing,
  invalid,
  stale,
  generation_mismatch,
  unavailable,
  unsupported,
  conflicted,
  degraded,
  // A value the source proves in a form other than the canonical one.
  supported_raw_noncanonical_representation,
  supported_nonratio_representation,
  transport_available_capability_unproven,
  actual_unavailable,  // a profile contract withholds the actual value
  unsupported_or_unproven,
  not_applicable,               // a channel the aircraft does not have
  raw_unit_aircraft_dependent,  // proven raw, in a unit each aircraft defines
  applicability_unproven,       // a zero reading does not prove the instrument exists
};

enum class EvidenceConfidence : std::uint8_t { none, high, medium, low };

inline constexpr std::array<std::string_view, 19> EVIDENCE_STATUS_NAMES = {
    "unknown",
    "supported",
    "partial",
    "missing",
    "invalid",
    "stale",
    "generation_mismatch",
    "unavailable",
    "unsupported",
    "conflicted",
    "degraded",
    "supported_raw_noncanonical_representation",
    "supported_nonratio_representation",
    "transport_available_capability_unproven",
    "actual_unavailable",
    "unsupported_or_unproven",
    "not_applicable",
    "raw_unit_aircraft_dependent",
    "applicability_unproven",
};
inline constexpr std::array<std::string_view, 4> EVIDENCE_CONFIDENCE_NAMES = {"none", "high", "medium", "low"};
// The word of a source's freshness; a label may add the age ("fresh:1.234s").
enum class EvidenceFreshness : std::uint8_t {
  unknown,  // no freshness entry vouches either way
  fresh,
  stale,
  missing,
  mixed,             // sources of different freshness disagree
  current_packet,    // a value of the packet at hand
  dependency_bound,  // a derived value is as fresh as what it is derived from
  observed_in_current_accepted_packet,
};

inline constexpr std::array<std::string_view, 8> EVIDENCE_FRESHNESS_NAMES = {
    "unknown",
    "fresh",
    "stale",
    "missing",
    "mixed",
    "current_packet",
    "dependency_bound",
    "observed_in_current_accepted_packet",
};
static_assert(EVIDENCE_STATUS_NAMES.size() == static_cast<std::size_t>(EvidenceStatus::applicability_unproven) + 1);
static_assert(EVIDENCE_CONFIDENCE_NAMES.size() == static_cast<std::size_t>(EvidenceConfidence::low) + 1);
static_assert(EVIDENCE_FRESHNESS_NAMES.size() ==
              static_cast<std::size_t>(EvidenceFreshness::observed_in_current_accepted_packet) + 1);

constexpr const auto& enum_names(EvidenceStatus) noexcept { return EVIDENCE_STATUS_NAMES; }
constexpr const auto& enum_names(EvidenceConfidence) noexcept { return EVIDENCE_CONFIDENCE_NAMES; }
constexpr const auto& enum_names(EvidenceFreshness) noexcept { return EVIDENCE_FRESHNESS_NAMES; }

[[nodiscard]] constexpr std::string_view to_string(EvidenceStatus status) noexcept { return base::enum_name(status); }
[[nodiscard]] constexpr std::string_view to_string(EvidenceConfidence confidence) noexcept {
  return base::enum_name(confidence);
}
[[nodiscard]] constexpr std::string_view to_string(EvidenceFreshness freshness) noexcept {
  return base::enum_name(freshness);
}

// The members are text-valued: a member equals its own text (a record's entry, say).
[[nodiscard]] constexpr bool operator==(EvidenceStatus status, std::string_view text) noexcept {
  return to_string(status) == text;
}
[[nodiscard]] constexpr bool operator==(EvidenceConfidence confidence, std::string_view text) noexcept {
  return to_string(confidence) == text;
}
[[nodiscard]] constexpr bool operator==(EvidenceFreshness freshness, std::string_view text) noexcept {
  return to_string(freshness) == text;
}

}  // namespace flyvane_v2::core
