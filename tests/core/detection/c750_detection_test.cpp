/*
 * Checks how a JSON payload is classified as a Citation X (C750), another Citation variant or
 * neither. A table drives the resolver through ICAO matching, currency of the identity and
 * conflicting add-on names, and the loop derives the expected flags from each row's text. A second
 * test fixes the serialised form for an exact match and for a null payload.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/core/detection/c750_detection.hpp"
#include "support/json.hpp"

using flyvane_v2::Json;
using flyvane_v2::core::resolve_c750_detection;
using flyvane_v2::test::compact_text;
using flyvane_v2::test::parse_json;

namespace {

// An empty list gives an empty string, which is how a row states that no conflict is expected.
std::string c750_joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) out += (out.empty() ? "" : ",") + value;
  return out;
}

// The boolean flags, profile and family have no column here. The loop works them out from reason,
// variant and conflicts, so the wording of a new row also sets those expectations.
struct C750Case {
  const char* payload;
  const char* reason;
  const char* variant;
  const char* evidence;   // identity_evidence joined
  const char* conflicts;  // conflicting_evidence joined
};

TEST(C750Detection, DecisionTableWithCurrencyAndConflicts) {
  // ICAO codes are trimmed and compared without case, but C-750 does not match. Identity counts as
  // current unless something says otherwise, so even a null payload yields identity_current. A
  // state of collecting, or fresh set to false under aircraft_icao, removes it; a fresh value of
  // 0, or an entry under the dataref path, does not. An empty state gives way to the
  // underscore-prefixed one. ToLiss conflicts with C750 but is not reported for C700.
  const std::vector<C750Case> cases{
      {R"({"aircraft_icao":"C750","aircraft_ui_name":"Citation X","aircraft_identity_state":"stable"})",
       "exact_c750_icao_with_citation_x_corroboration", "c750",
       "icao_exact:c750,citation_x_title_corroboration,identity_current", ""},
      {R"({"icao":"c750"})", "exact_c750_icao", "c750", "icao_exact:c750,identity_current", ""},
      {R"({"icao":"  C750  "})", "exact_c750_icao", "c750", "icao_exact:c750,identity_current", ""},
      {R"({"icao":"C-750"})", "identity_without_c750_variant", "unknown_c750", "identity_current", ""},
      {R"({"icao":"C750","author":"ToLiss"})", "conflicting_c750_identity", "c750", "icao_exact:c750,identity_current",
       "toliss"},
      {R"({"icao":"C750","description":"Flight Factor Citation X"})", "conflicting_c750_identity", "c750",
       "icao_exact:c750,citation_x_title_corroboration,identity_current", "flight_factor"},
      {R"({"icao":"C750","aircraft_identity_state":"collecting"})", "c750_identity_not_current", "c750",
       "icao_exact:c750", ""},
      {R"({"icao":"C750","aircraft_identity_state":"  STABLE "})", "exact_c750_icao", "c750",
       "icao_exact:c750,identity_current", ""},
      {R"({"icao":"C750","aircraft_identity_state":"","_aircraft_identity_state":"refreshing"})",
       "c750_identity_not_current", "c750", "icao_exact:c750", ""},
      {R"({"icao":"C750","_field_freshness":{"aircraft_icao":{"fresh":false}}})", "c750_identity_not_current", "c750",
       "icao_exact:c750", ""},
      {R"({"icao":"C750","_field_freshness":{"aircraft_icao":{"fresh":0}}})", "exact_c750_icao", "c750",
       "icao_exact:c750,identity_current", ""},
      {R"({"icao":"C750","_field_freshness":{"sim/aircraft/view/acf_icao":{"fresh":false}}})", "exact_c750_icao",
       "c750", "icao_exact:c750,identity_current", ""},
      {R"({"icao":"C680"})", "different_citation_variant", "c680", "identity_current", ""},
      {R"({"icao":"C700","author":"ToLiss"})", "different_citation_variant", "c700", "identity_current", ""},
      {R"({"icao":"XYZ","ui_name":"My Citation"})", "generic_citation_identity_without_exact_c750_icao",
       "unknown_citation", "identity_current", ""},
      {R"({"icao":"B738"})", "identity_without_c750_variant", "unknown_c750", "identity_current", ""},
      {"null", "identity_without_c750_variant", "unknown_c750", "identity_current", ""},
  };
  for (const C750Case& c : cases) {
    // Names the payload in a failure message, since the rows share the same assertions.
    SCOPED_TRACE(c.payload);
    const auto result = resolve_c750_detection(parse_json(c.payload));
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.variant, c.variant);
    EXPECT_EQ(c750_joined(result.evidence.identity_evidence), c.evidence);
    EXPECT_EQ(c750_joined(result.evidence.conflicting_evidence), c.conflicts);
    // Only reasons starting with exact_ stand for an accepted match. A conflicting or stale C750
    // keeps variant c750 but fails this test, so no profile is selected for it.
    const bool exact = std::string(c.reason).starts_with("exact_");
    EXPECT_EQ(result.is_exact, exact);
    // Generic is the plain opposite of exact, so it also holds for a known C680 and for a
    // conflicted C750.
    EXPECT_EQ(result.is_generic, !exact);
    EXPECT_EQ(result.selected_profile.has_value(), exact);
    EXPECT_EQ(result.is_conflicted, std::string(c.conflicts) != "");
    // The family follows the variant, not the acceptance: unknown_citation and a stale c750 are
    // still business_jet, and only unknown_c750 gives unknown.
    EXPECT_EQ(result.aircraft_family, std::string(c.variant) == "unknown_c750" ? "unknown" : "business_jet");
  }
}

TEST(C750Detection, SerialisedFormKeepsFieldOrderAndSchemaLast) {
  const auto exact = resolve_c750_detection(parse_json(R"({"aircraft_icao":"C750","aircraft_ui_name":"Citation X"})"));
  // Comparing the whole text also pins the key order. source_fields lists the payload keys that
  // supplied the identity, in their original aircraft_ spelling.
  EXPECT_EQ(compact_text(exact.to_dict()),
            R"({"selected_profile":"c750","variant":"c750","aircraft_family":"business_jet","confidence":"high",)"
            R"("support":"supported","reason":"exact_c750_icao_with_citation_x_corroboration","is_exact":true,)"
            R"("is_generic":false,"is_conflicted":false,"present_probes":[],"active_probes":[],)"
            R"("identity_evidence":["icao_exact:c750","citation_x_title_corroboration","identity_current"],)"
            R"("conflicting_evidence":[],"source_fields":["aircraft_icao","aircraft_ui_name"],)"
            R"("schema":"flyvane_v2.c750_detection.v1"})");
  // A null payload still produces a full record: the profile is null, confidence and support are
  // unknown, and is_generic is true because no exact match was made.
  const auto none = resolve_c750_detection(Json());
  EXPECT_EQ(compact_text(none.to_dict()),
            R"({"selected_profile":null,"variant":"unknown_c750","aircraft_family":"unknown","confidence":"unknown",)"
            R"("support":"unknown","reason":"identity_without_c750_variant","is_exact":false,"is_generic":true,)"
            R"("is_conflicted":false,"present_probes":[],"active_probes":[],"identity_evidence":["identity_current"],)"
            R"("conflicting_evidence":[],"source_fields":[],"schema":"flyvane_v2.c750_detection.v1"})");
}

}  // namespace
