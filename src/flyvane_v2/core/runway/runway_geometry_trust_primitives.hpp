// The primitives every value from a runway geometry source passes through before it reaches
// a trust decision: bounded, redacted tokens and identifiers, finite numbers, checked
// coordinates, UTC times, the bounded tree copy and the canonical encoding. None keeps
// state; what they cannot use becomes absent, empty or a fixed status text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/runway/runway_geometry.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust.hpp"

namespace flyvane_v2::core::trust {

// Redacted, trimmed, lower case, runs outside [a-z0-9_.-] one "_", "_.-" off both ends, at
// most 128 characters; "redacted" when a redaction marker was written.
[[nodiscard]] std::string token(const Json& value);
// The character rule of a token over text already redacted and lowered: runs outside
// [a-z0-9_.-] one "_", "_.-" off both ends, at most 128 characters.
[[nodiscard]] std::string token_characters(std::string_view lowered);
// Whether lowered text holds "[path]", "[secret]" or "[email]".
[[nodiscard]] bool holds_lower_marker(std::string_view lowered);
// Redacted and trimmed, cut to `limit` characters; markers kept.
[[nodiscard]] std::string bounded_text(const Json& value, std::size_t limit);
// Numbers, booleans as 1/0 and decimal text with blanks around; nullopt unless finite.
[[nodiscard]] std::optional<double> finite(const Json& value);
// 3 to 8 of A-Z and 0-9 after trimming, upper-casing and dropping everything else; the
// placeholders XXXX, YYYY and ZZZZ are no code.
[[nodiscard]] std::optional<std::string> icao(const Json& value);
// 16 to 64 hexadecimal digits, returned in lower case.
[[nodiscard]] std::optional<std::string> safe_fingerprint(const Json& value);
// Redacted, trimmed and cut; nullopt when empty or holding a redaction marker.
[[nodiscard]] std::optional<std::string> safe_identifier(const Json& value, std::size_t limit);

[[nodiscard]] std::optional<Coordinate> coordinate(const Json& lat, const Json& lon);
[[nodiscard]] std::optional<Coordinate> valid_coordinate(const std::optional<Coordinate>& value);
[[nodiscard]] Json coordinate_dict(const std::optional<Coordinate>& value);
// "missing", "partial", "coordinate_invalid", "endpoint_degenerate" or "valid".
[[nodiscard]] std::string_view valid_pair(const std::optional<Coordinate>& first, const std::optional<Coordinate>& second);
[[nodiscard]] GeoPoint geo(const Coordinate& value);
[[nodiscard]] Coordinate midpoint(const Coordinate& first, const Coordinate& second);
[[nodiscard]] double heading_difference(double first, double second);       // 0 to 180
[[nodiscard]] double axis_heading_difference(double first, double second);  // 0 to 90
[[nodiscard]] std::optional<double> runway_number_heading(const Json& designator);
[[nodiscard]] Json mapping_hypothesis_direction_deltas(const std::optional<double>& heading,
                                                       const std::optional<double>& primary_nominal,
                                                       const std::optional<double>& secondary_nominal,
                                                       bool primary_direction_is_plus);
// The finite value rounded to `digits` places (half to even on the exact double), or null.
[[nodiscard]] Json rounded(const Json& value, int digits);
[[nodiscard]] SourceKind source_kind(const Json& value);

// Microseconds since 1970-01-01T00:00:00 UTC of an ISO-8601 text in the forms the trust
// records accept, every capital "Z" read as "+00:00": a calendar date (YYYY-MM-DD or
// YYYYMMDD) or week date (YYYY-Www[-D], also without hyphens), then optionally one
// separator character and hh, hhmm or hhmmss (colons optional, a "." or "," fraction of
// which six digits count) and optionally an offset +-hh[[:]mm[[:]ss[.f]]]. No offset is UTC.
[[nodiscard]] std::optional<std::int64_t> parse_trust_time_micros(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00"; nullopt outside the years 1 to 9999.
[[nodiscard]] std::optional<std::string> format_trust_time(std::int64_t epoch_micros);
[[nodiscard]] std::string utc_now();
// The UTC text of the value's instant; the current time when it does not read.
[[nodiscard]] std::string safe_utc(const Json& value);
// nullopt for a blank value, else safe_utc.
[[nodiscard]] std::optional<std::string> safe_optional_utc(const Json& value);
// Seconds since the epoch; 0.0 for an absent or unreadable time.
[[nodiscard]] double utc_timestamp(const Json& value);

// A bounded, redacted copy: null past depth 7, texts redacted and cut to 256, lists to 128
// items, mappings to 128 entries with keys redacted and cut to 96 (empty keys dropped), NaN
// and the infinities null.
[[nodiscard]] Json sanitize_tree(const Json& value, int depth = 0);
// Canonical JSON (runway_canonical_json); throws std::domain_error on NaN or infinity.
[[nodiscard]] std::string encode(const Json& value);
// SHA-256 of the canonical encoding of the eleven identity fields of a decision mapping.
[[nodiscard]] std::string decision_signature(const Json& item);

// The decision builder: every text bounded and redacted, the presence flags derived.
struct DecisionSpec {
  TrustCategory category;
  std::string_view reason;
  SourceQuality quality;
  std::vector<std::string> passed{};
  std::vector<std::string> failed{};
  std::optional<std::string> fingerprint{};
  Json observed_at_utc{};
};
[[nodiscard]] RunwayGeometryTrustDecision decision(const NormalizedRunwayGeometryCandidate& candidate,
                                                   const DecisionSpec& spec);
[[nodiscard]] RunwayGeometryTrustDecision rejected(const NormalizedRunwayGeometryCandidate& candidate,
                                                   std::string_view reason, const Json& observed_at_utc);
[[nodiscard]] std::string terminal_unavailable_reason(std::string_view status);

// The candidate builders: normalise only, never judge.
struct CandidateContext {
  const Json& source;
  const Json& airport_icao;
  const Json& request_uuid;
  const Json& session_id;
  const Json& generation;
  const Json& connector_instance_id;
  const Json& observed_at_utc;
};
[[nodiscard]] NormalizedRunwayGeometryCandidate msfs_candidate(const Json& record, const CandidateContext& context);
[[nodiscard]] NormalizedRunwayGeometryCandidate xplane_candidate(const Json& record, const CandidateContext& context);

}  // namespace flyvane_v2::core::trust
