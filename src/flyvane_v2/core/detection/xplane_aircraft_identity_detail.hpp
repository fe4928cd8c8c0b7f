// The identity module's pure steps, for its tests: text normalisation, the numeric-only
// test, field-set validation and fingerprints.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/detection/xplane_aircraft_identity.hpp"

namespace flyvane_v2::core::xplane_identity_detail {

inline constexpr std::array<IdentityField, 5> kIdentityFingerprintFields = {
    IdentityField::icao, IdentityField::author, IdentityField::description, IdentityField::ui_name,
    IdentityField::tail_number};
// The aircraft fingerprint leaves the tail number out.
inline constexpr std::array<IdentityField, 4> kAircraftFingerprintFields = {
    IdentityField::icao, IdentityField::author, IdentityField::description, IdentityField::ui_name};

// Any value to text: absent, false, zero and empty give ""; the text is cut at its first
// NUL, stripped, and every inner run of white space becomes one space.
[[nodiscard]] std::string normalize_text(const Json& value);
[[nodiscard]] std::string normalize_text(std::string_view value);

// A finite decimal number (sign, digits with an optional point, exponent, single
// underscores between digits, any Unicode decimal digit); infinity / NaN texts are not.
[[nodiscard]] bool numeric_only(std::string_view value);

struct ValidatedIdentity {
  IdentityTexts fields;               // the normalised snapshot, icao upper-cased once it passed
  std::optional<std::string> reason;  // unset: accepted
};
// fields: field name -> value; anything but an object counts as absent.
[[nodiscard]] ValidatedIdentity validated_identity_fields(const Json& fields);

// The compact sorted ASCII JSON text of the case-folded fields that the fingerprint hashes.
[[nodiscard]] std::string fingerprint_text(const IdentityTexts& fields, std::span<const IdentityField> names);
// SHA-256 of fingerprint_text as 64 lowercase hex digits.
[[nodiscard]] std::string fingerprint(const IdentityTexts& fields, std::span<const IdentityField> names);

}  // namespace flyvane_v2::core::xplane_identity_detail
