// The trust vocabulary's records and the runway designator normalisation.
#include <array>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"

namespace flyvane_v2::core {

namespace {

// An empty optional becomes JSON null, so the key still appears in the record instead of
// vanishing.
Json records_optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

Json records_texts(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

// "([1-9]|[12][0-9]|3[0-6])([LRC]?)" over the whole of `rest`: the runway number, or 0.
int designator_number(std::string_view rest, std::string& suffix) {
  // At most one letter may follow the number, so trailing text such as "LX" fails the whole match
  // rather than being cut off.
  const auto is_suffix = [](std::string_view s) { return s.empty() || (s.size() == 1 && (s[0] == 'L' || s[0] == 'R' || s[0] == 'C')); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The two-digit reading first: it is the one that covers "10" whole.
  if (rest.size() >= 2 && digit(rest[0]) && digit(rest[1]) && rest[0] >= '1' && rest[0] <= '3') {
    const int n = (rest[0] - '0') * 10 + (rest[1] - '0');
    // "10L" gives 10 with suffix "L". "37" fails the range here, then fails the one-digit reading
    // as well because "7" is no suffix, so the result is 0.
    if (n <= 36 && is_suffix(rest.substr(2))) {
      suffix = std::string(rest.substr(2));
      return n;
    }
  }
  // A leading "0" is refused here; normalize_runway_ident strips one zero itself and calls again.
  if (!rest.empty() && rest[0] >= '1' && rest[0] <= '9' && is_suffix(rest.substr(1))) {
    suffix = std::string(rest.substr(1));
    return rest[0] - '0';
  }
  return 0;
}

}  // namespace

Json Coordinate::to_dict() const {
  Json out = Json::object();
  // Eight decimals of a degree are about a millimetre of latitude, so rounding does not move a
  // runway end noticeably.
  out["lat"] = pyfloat::round_to(lat, 8);
  out["lon"] = pyfloat::round_to(lon, 8);
  return out;
}

Json RunwayGeometryTrustDecision::to_dict() const {
  Json out = Json::object();
  out["schema"] = TRUST_DECISION_SCHEMA;
  out["observed_at_utc"] = observed_at_utc;
  out["simulator"] = simulator;
  out["source_kind"] = source_kind;
  out["airport_icao"] = records_optional_text(airport_icao);
  out["runway_ident"] = records_optional_text(runway_ident);
  out["reciprocal_runway_ident"] = records_optional_text(reciprocal_runway_ident);
  out["source_quality"] = source_quality;
  out["decision"] = decision;
  out["decision_reason"] = decision_reason;
  out["checks_passed"] = records_texts(checks_passed);
  out["checks_failed"] = records_texts(checks_failed);
  out["geometry_fingerprint"] = records_optional_text(geometry_fingerprint);
  out["source_request_uuid"] = records_optional_text(source_request_uuid);
  out["source_observed_at_utc"] = records_optional_text(source_observed_at_utc);
  out["connector_instance_id"] = records_optional_text(connector_instance_id);
  out["session_id"] = records_optional_text(session_id);
  out["generation"] = records_optional_text(generation);
  out["pavement_ends_present"] = pavement_ends_present;
  out["thresholds_present"] = thresholds_present;
  out["displaced_thresholds_present"] = displaced_thresholds_present;
  out["derived_endpoints_used"] = derived_endpoints_used;
  out["msfs_runway_end_mapping_evidence"] = msfs_runway_end_mapping_evidence ? *msfs_runway_end_mapping_evidence : Json();
  // Both authority flags are constants, false whatever category the decision carries.
  out["centerline_authority_enabled"] = false;
  out["authority_used"] = false;
  return out;
}

std::optional<std::string> normalize_runway_ident(const Json& value) {
  const std::string upper = text::to_upper(text::strip(pyjson::text_form(value, pyjson::TextRule::or_empty)));
  std::string compact;
  // Separators go wherever they stand, not just at the ends: "RWY 09-L" becomes "RWY09L". Walking
  // code points rather than bytes lets whitespace outside ASCII be recognised too.
  for (const char32_t cp : text::to_u32(upper)) {
    if (cp == U'_' || cp == U'-' || text::is_py_whitespace(cp)) continue;
    utf8::append(compact, cp);
  }
  // A prefix that matches but leaves no designator behind does not end the search; the next one is
  // tried. The empty prefix comes last and matches everything, which admits a bare "27R".
  for (const std::string_view prefix : {"RUNWAY", "RWY", "RW", ""}) {
    if (!text::starts_with(compact, prefix)) continue;
    std::string_view rest = std::string_view(compact).substr(prefix.size());
    std::string suffix;
    int n = designator_number(rest, suffix);
    // One leading zero is dropped only after the direct reading failed: "09L" gives 0 at first,
    // then "9L" gives 9. "00" fails both times and yields no ident.
    if (n == 0 && !rest.empty() && rest[0] == '0') n = designator_number(rest.substr(1), suffix);
    if (n != 0) {
      // The number is within 1 to 36 here and is written with two digits, so "9L" and "09L" both
      // end as "09L" and compare equal as text.
      char digits[3] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), '\0'};
      return std::string(digits) + suffix;
    }
  }
  return std::nullopt;
}

std::optional<std::string> reciprocal_runway_ident(const Json& value) {
  const auto normalized = normalize_runway_ident(value);
  if (!normalized) return std::nullopt;
  // This indexing relies on normalize_runway_ident returning exactly two digits before the
  // optional suffix.
  const int number = ((*normalized)[0] - '0') * 10 + ((*normalized)[1] - '0');
  // Adds 18 while staying within 1 to 36, with no case for 0: 09 gives 26 % 36 + 1 = 27, 27 gives
  // 44 % 36 + 1 = 9, and 18 gives 35 % 36 + 1 = 36.
  const int reciprocal = (number + 17) % 36 + 1;
  std::string suffix = normalized->substr(2);
  // Left and right swap because the runway is seen from its other end; "C" and an empty suffix
  // stay as they are.
  if (suffix == "L") {
    suffix = "R";
  } else if (suffix == "R") {
    suffix = "L";
  }
  char digits[3] = {static_cast<char>('0' + reciprocal / 10), static_cast<char>('0' + reciprocal % 10), '\0'};
  return std::string(digits) + suffix;
}

}  // namespace flyvane_v2::core
