// The candidate evaluation, decision assembly, fingerprint and source adapter.
#include <gtest/gtest.h>

#include <functional>

#include "flyvane_v2/core/runway/runway_geometry_trust.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::compact_text;
using test::parse_json;

// Already in the UTC form that decisions carry, so results can be compared with it as plain text.
constexpr const char* kTrustWhen = "2026-12-29T12:00:00+00:00";

// A complete X-Plane scenery runway: ends 3000 m apart on a meridian at 47 N.
NormalizedRunwayGeometryCandidate xplane_candidate_fixture() {
  NormalizedRunwayGeometryCandidate c;
  c.source_kind = "xplane_effective_aptdat_scenery";
  c.simulator = "xplane";
  c.airport_icao = "LSZH";
  c.runway_ident = "16";
  c.reciprocal_runway_ident = "34";
  c.terminal_status = "success";
  c.pavement_end_1 = Coordinate{47.0, 8.0};
  // 3000 m is about 0.02698 degrees of latitude. End 2 lies south of end 1, which agrees with
  // heading 180 and designator 16; swapping the ends would contradict the heading.
  c.pavement_end_2 = Coordinate{47.0 - 3000.0 / 111194.92664455873, 8.0};
  c.heading_true_deg = 180.0;
  c.heading_reference = "true_geodesic_derived";
  c.runway_end_mapping_status = "explicit_source_end_identity";
  c.length_m = 3000.0;
  c.width_m = 60.0;
  c.session_id = "sess-1";
  return c;
}

// An MSFS FacilityData runway: centre, heading and length only.
NormalizedRunwayGeometryCandidate msfs_candidate_fixture() {
  NormalizedRunwayGeometryCandidate c;
  c.source_kind = "msfs_facilitydata_native";
  c.simulator = "msfs";
  c.airport_icao = "LSZH";
  c.runway_ident = "16";
  c.reciprocal_runway_ident = "34";
  c.terminal_status = "success";
  // With no endpoints set, the evaluation has to derive them from centre, heading and length. The
  // heading reference and the end mapping status stay unset here, so the unedited fixture ends as
  // diagnostic_only and not as an authority candidate.
  c.center = Coordinate{47.0, 8.0};
  c.heading_true_deg = 180.0;
  c.length_m = 3000.0;
  c.width_m = 60.0;
  c.session_id = "sess-1";
  // Zero is a real generation and must count as a present binding, unlike null or blank text.
  c.generation = 0;
  c.source_request_uuid = "req-1";
  return c;
}

TrustExpectations trust_at(const char* session = nullptr) {
  TrustExpectations e;
  e.observed_at_utc = kTrustWhen;
  // Without an argument the expected session stays unset, and no session comparison can reject the
  // candidate.
  if (session) e.current_session_id = session;
  return e;
}

// Joins both parts into one string, so a failing case shows the decision and its reason together.
std::string outcome(const RunwayGeometryTrustDecision& d) { return d.decision + "/" + d.decision_reason; }

// The evaluation stops at the first step that fails, so a case must leave the earlier steps
// passing to reach the one it is about. Where an edit breaks two things, the expected reason shows
// which step comes first: "failed comparison" has both a comparison source and a failed status,
// and the status wins. Moving a step inside the evaluation can change these reasons even if its
// own rule stays the same.
TEST(RunwayTrustEvaluation, EveryStepDecidesWithItsReason) {
  using Edit = std::function<void(NormalizedRunwayGeometryCandidate&, TrustExpectations&)>;
  struct Case {
    const char* name;
    // Picks the starting fixture: centre, heading and length when true, explicit pavement ends
    // when false.
    bool msfs;
    // Changes the candidate, the expectations or both, after the fixture is built and before
    // evaluation.
    Edit edit;
    const char* expected;
  };
  // Offsets in the table are written as metres times this factor, about 0.000009 degrees. It holds
  // along a meridian; a metre of longitude at 47 N takes more degrees.
  const double m = 1.0 / 111194.92664455873;  // degrees of latitude per metre
  // The ends 0.8 m and 25 km apart clear the length, so the endpoint distance alone is at fault. A
  // declared length may differ from the ends by 100 m (2900) but not by 400 m (3400). The centre
  // that is off sits at the middle along the runway but 0.002 degrees east, about 152 m.
  // Unreadable length text counts as absent, while heading text is rejected. An empty expected
  // airport sets no condition, but an empty expected runway is ambiguous. A request id of 0 is
  // missing, although generation 0 is not.
  const Case cases[] = {
      {"complete scenery", false, [](auto&, auto&) {}, "authority_candidate/scenery_geometry_complete"},
      {"status from source", false, [](auto& c, auto&) { c.terminal_status = ""; c.source_status = "available"; },
       "authority_candidate/scenery_geometry_complete"},
      {"timeout", false, [](auto& c, auto&) { c.terminal_status = "client_result_timeout"; }, "unavailable/request_not_successful_timeout"},
      {"control unavailable", false, [](auto& c, auto&) { c.terminal_status = "control_unavailable"; }, "unavailable/control_unavailable"},
      {"generation context", false, [](auto& c, auto&) { c.terminal_status = "generation_context_mismatch"; }, "unavailable/generation_mismatch"},
      {"arrival changed", false, [](auto& c, auto&) { c.terminal_status = "arrival_context_changed"; }, "unavailable/source_context_stale"},
      {"session ended", false, [](auto& c, auto&) { c.terminal_status = "session_ended_before_control_send"; }, "unavailable/source_context_stale"},
      {"failed", false, [](auto& c, auto&) { c.terminal_status = "failed"; }, "unavailable/request_not_successful"},
      {"nav comparison", false, [](auto& c, auto&) { c.source_kind = "nav_ils_comparison"; }, "diagnostic_only/nav_comparison_only"},
      {"planned context", false, [](auto& c, auto&) { c.source_kind = "PLANNED_CONTEXT"; }, "diagnostic_only/comparison_only_source"},
      {"failed comparison", false, [](auto& c, auto&) { c.source_kind = "nav_ils_comparison"; c.terminal_status = "failed"; },
       "unavailable/request_not_successful"},
      {"unknown kind", false, [](auto& c, auto&) { c.source_kind = "backend"; }, "rejected/source_not_authority_eligible"},
      {"placeholder airport", false, [](auto& c, auto&) { c.airport_icao = "ZZZZ"; }, "rejected/airport_identity_missing"},
      {"expected airport matches", false, [](auto&, auto& e) { e.expected_airport_icao = " lszh "; },
       "authority_candidate/scenery_geometry_complete"},
      {"empty expected airport", false, [](auto&, auto& e) { e.expected_airport_icao = ""; }, "authority_candidate/scenery_geometry_complete"},
      {"other airport", false, [](auto&, auto& e) { e.expected_airport_icao = "EDDF"; }, "rejected/airport_identity_mismatch"},
      {"no designator", false, [](auto& c, auto&) { c.runway_ident = "RWY"; }, "rejected/runway_identity_missing"},
      {"not reciprocal", false, [](auto& c, auto&) { c.runway_ident = "09L"; c.reciprocal_runway_ident = "27L"; },
       "rejected/runway_reciprocal_mismatch"},
      {"expected empty", false, [](auto&, auto& e) { e.expected_runway_ident = ""; }, "rejected/runway_identity_ambiguous"},
      {"expected reciprocal", false, [](auto&, auto& e) { e.expected_runway_ident = "RWY 34"; },
       "authority_candidate/scenery_geometry_complete"},
      {"expected parallel", false, [](auto&, auto& e) { e.expected_runway_ident = "16L"; }, "rejected/parallel_runway_suffix_mismatch"},
      {"expected other", false, [](auto&, auto& e) { e.expected_runway_ident = "18"; }, "rejected/runway_identity_mismatch"},
      {"xplane other session", false, [](auto&, auto& e) { e.current_session_id = "sess-2"; }, "rejected/session_mismatch"},
      {"one threshold", false, [](auto& c, auto&) { c.threshold_1 = Coordinate{47, 8}; }, "rejected/geometry_partial"},
      {"invalid end", false, [](auto& c, auto&) { c.pavement_end_2 = Coordinate{95, 8}; }, "rejected/coordinate_invalid"},
      {"ends 0.8 m apart", false, [m](auto& c, auto&) { c.pavement_end_2 = Coordinate{47.0 - 0.8 * m, 8.0}; c.length_m = Json(); },
       "rejected/endpoint_degenerate"},
      {"ends 25 km apart", false, [m](auto& c, auto&) { c.pavement_end_2 = Coordinate{47.0 - 25000 * m, 8.0}; c.length_m = Json(); },
       "rejected/endpoint_degenerate"},
      {"invalid centre", false, [](auto& c, auto&) { c.center = Coordinate{0, 200}; }, "rejected/coordinate_invalid"},
      {"heading 360", false, [](auto& c, auto&) { c.heading_true_deg = 360.0; }, "rejected/heading_invalid"},
      {"heading text", false, [](auto& c, auto&) { c.heading_true_deg = "south"; }, "rejected/heading_invalid"},
      {"length 1", false, [](auto& c, auto&) { c.length_m = 1.0; }, "rejected/length_invalid"},
      {"length unreadable", false, [](auto& c, auto&) { c.length_m = "long"; }, "authority_candidate/scenery_geometry_complete"},
      {"width absent", false, [](auto& c, auto&) { c.width_m = Json(); }, "rejected/width_invalid"},
      {"width 0", false, [](auto& c, auto&) { c.width_m = 0.0; }, "rejected/width_invalid"},
      {"width 1000.5", false, [](auto& c, auto&) { c.width_m = 1000.5; }, "rejected/width_invalid"},
      {"width 1000", false, [](auto& c, auto&) { c.width_m = 1000.0; }, "authority_candidate/scenery_geometry_complete"},
      {"displacement = length", false, [](auto& c, auto&) { c.displaced_threshold_2_m = 3000.0; }, "rejected/displaced_threshold_invalid"},
      {"displacement negative", false, [](auto& c, auto&) { c.displaced_threshold_1_m = -1; }, "rejected/displaced_threshold_invalid"},
      {"displacement text", false, [](auto& c, auto&) { c.displaced_threshold_1_m = "x"; }, "rejected/displaced_threshold_invalid"},
      {"length 3400 vs 3000", false, [](auto& c, auto&) { c.length_m = 3400.0; }, "rejected/geometry_length_inconsistent"},
      {"length 2900 vs 3000", false, [](auto& c, auto&) { c.length_m = 2900.0; }, "authority_candidate/scenery_geometry_complete"},
      {"reversed heading", false, [](auto& c, auto&) { c.heading_true_deg = 0.0; }, "rejected/geometry_heading_inconsistent"},
      {"reversed magnetic heading", false, [](auto& c, auto&) { c.heading_true_deg = 0.0; c.heading_reference = "magnetic"; },
       "authority_candidate/scenery_geometry_complete"},
      {"centre off", false, [m](auto& c, auto&) { c.center = Coordinate{47.0 - 1500 * m, 8.002}; }, "rejected/geometry_center_inconsistent"},
      {"thresholds win", false, [m](auto& c, auto&) { c.threshold_1 = Coordinate{47.0 - 100 * m, 8.0}; c.threshold_2 = Coordinate{47.0 - 2900 * m, 8.0}; },
       "authority_candidate/native_geometry_complete"},
      {"no geometry", false, [](auto& c, auto&) { c.pavement_end_1.reset(); c.pavement_end_2.reset(); }, "rejected/geometry_partial"},
      {"derived unproven", true, [](auto&, auto&) {}, "diagnostic_only/runway_end_mapping_unproven"},
      {"derived heading unproven", true, [](auto& c, auto&) { c.runway_end_mapping_status = "Proven"; },
       "diagnostic_only/heading_reference_unproven"},
      {"derived proven", true, [](auto& c, auto&) { c.runway_end_mapping_status = "proven"; c.heading_reference = "TRUE"; },
       "authority_candidate/native_geometry_derived"},
      {"msfs blank session", true, [](auto& c, auto&) { c.session_id = " "; c.generation = Json(); }, "rejected/session_binding_missing"},
      {"msfs no generation", true, [](auto& c, auto&) { c.generation = " "; }, "rejected/generation_binding_missing"},
      {"msfs session with blank", true, [](auto& c, auto& e) { c.session_id = "sess-1 "; e.current_session_id = "sess-1"; },
       "rejected/session_mismatch"},
      {"msfs generation 7 as text", true, [](auto& c, auto& e) { c.generation = "7"; e.current_generation = 7; },
       "diagnostic_only/runway_end_mapping_unproven"},
      {"msfs generation differs", true, [](auto& c, auto& e) { c.generation = 6; e.current_generation = 7; }, "rejected/generation_mismatch"},
      {"msfs no request", true, [](auto& c, auto&) { c.source_request_uuid = 0; }, "rejected/request_identity_missing"},
      {"msfs no centre", true, [](auto& c, auto&) { c.center.reset(); }, "rejected/geometry_partial"},
  };
  // Candidate and expectations are rebuilt for each case, so edits cannot carry over from one to
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto candidate = c.msfs ? msfs_candidate_fixture() : xplane_candidate_fixture();
    TrustExpectations e = trust_at();
    c.edit(candidate, e);
    const auto d = evaluate_geometry_candidate(candidate, e);
    EXPECT_EQ(outcome(d), c.expected);
    EXPECT_EQ(d.observed_at_utc, kTrustWhen);
    // These two outcomes report just the step that stopped the evaluation: one failed check, no
    // passed checks and no fingerprint, even when earlier steps succeeded. Authority and
    // diagnostic results are left out here because they can carry passed checks and a fingerprint.
    if (d.decision == "rejected" || d.decision == "unavailable") {
      EXPECT_TRUE(d.checks_passed.empty());
      EXPECT_EQ(d.checks_failed.size(), 1u);
      EXPECT_FALSE(d.geometry_fingerprint);
    }
  }
  // The lambda is called on the spot to pass an edited fixture as a single argument. The failed
  // check repeats the reason text.
  const auto unavailable = evaluate_geometry_candidate([] {
    auto c = xplane_candidate_fixture();
    c.terminal_status = "failed";
    return c;
  }(), trust_at());
  EXPECT_EQ(unavailable.checks_failed, std::vector<std::string>{"request_not_successful"});
  EXPECT_EQ(unavailable.source_quality, "unavailable");
}

TEST(RunwayTrustEvaluation, PassedChecksQualityAndFingerprint) {
  // The session is given and matches, yet the passed checks below name no session or generation
  // binding for this source. The list is in alphabetical order, so a new check must be expected at
  // its sorted place and not where it runs.
  const auto scenery = evaluate_geometry_candidate(xplane_candidate_fixture(), trust_at("sess-1"));
  EXPECT_EQ(scenery.source_quality, "scenery_aptdat_explicit_endpoints");
  EXPECT_EQ(scenery.checks_passed,
            (std::vector<std::string>{"airport_binding", "coordinate_structure", "dimensions", "geometry_self_consistent",
                                      "reciprocal_identity_exact", "runway_identity_exact", "source_authority_family"}));
  EXPECT_TRUE(scenery.pavement_ends_present);
  EXPECT_FALSE(scenery.derived_endpoints_used);
  // The fingerprint covers the source quality too, so recomputing it takes the same quality string
  // that the decision reports.
  EXPECT_EQ(scenery.geometry_fingerprint, geometry_fingerprint(xplane_candidate_fixture(), Json("scenery_aptdat_explicit_endpoints")));

  const auto derived = evaluate_geometry_candidate(msfs_candidate_fixture(), trust_at());
  // A diagnostic result keeps both sides: ten checks that passed and the one that held it back
  // from authority. It also has a fingerprint, unlike a rejected result.
  EXPECT_EQ(derived.checks_passed.size(), 10u);
  EXPECT_EQ(derived.checks_failed, std::vector<std::string>{"runway_end_mapping_unproven"});
  EXPECT_TRUE(derived.derived_endpoints_used);
  EXPECT_TRUE(derived.geometry_fingerprint);
  EXPECT_EQ(derived.generation, std::nullopt);  // generation 0 passes the binding, yet writes as absent

  // Pinned: the canonical payload of the X-Plane runway, hashed independently of this code.
  EXPECT_EQ(geometry_fingerprint(xplane_candidate_fixture(), Json("scenery_aptdat_explicit_endpoints")),
            "fa829486fcd7f9dfd1f0b05b4288ea38e970bd80ce3b6878b44a1379e2471d08");
  // Request, session, time and evidence never enter it; quality, designators, eighth decimal places and surface do.
  auto moved = xplane_candidate_fixture();
  moved.session_id = "other";
  moved.source_request_uuid = "r";
  moved.source_observed_at_utc = kTrustWhen;
  moved.generation = 9;
  // "available" and "success" are both accepted statuses, and neither spelling may alter the
  // fingerprint.
  moved.terminal_status = "available";
  moved.msfs_runway_end_mapping_evidence = parse_json(R"({"a":1})");
  EXPECT_EQ(geometry_fingerprint(moved), geometry_fingerprint(xplane_candidate_fixture()));
  // The first change swaps the designators but leaves the coordinates alone, so the same strip
  // named from its other end hashes differently. The second moves one end by 0.00000001 degrees,
  // about a millimetre, which still has to show. Each change is applied to a fresh fixture and
  // compared without a quality argument.
  for (const auto& change : std::vector<std::function<void(NormalizedRunwayGeometryCandidate&)>>{
           [](auto& c) { c.runway_ident = "34"; c.reciprocal_runway_ident = "16"; },
           [](auto& c) { c.pavement_end_1 = Coordinate{47.00000001, 8.0}; },
           [](auto& c) { c.surface = "asphalt"; },
       }) {
    auto c = xplane_candidate_fixture();
    change(c);
    EXPECT_NE(geometry_fingerprint(c), geometry_fingerprint(xplane_candidate_fixture()));
  }
  // Passing a quality must give another hash than leaving it out.
  EXPECT_NE(geometry_fingerprint(xplane_candidate_fixture(), Json("x")), geometry_fingerprint(xplane_candidate_fixture()));
  auto long_surface = xplane_candidate_fixture();
  // The surface text is cut to 32 characters before hashing. These 40 characters share their first
  // 32 with the shorter text below, so both must hash the same; a difference past that point is
  // not seen.
  long_surface.surface = std::string(32, 's') + "12345678";
  auto cut_surface = xplane_candidate_fixture();
  cut_surface.surface = std::string(32, 's');
  EXPECT_EQ(geometry_fingerprint(long_surface), geometry_fingerprint(cut_surface));
}

TEST(RunwayTrustDecisionAssembly, FieldsAreBoundedAndFlagsDerived) {
  auto c = xplane_candidate_fixture();
  // Lower-cased, with blanks turned into underscores and cut to 16 characters, this becomes
  // "x-plane_twelve_f".
  c.simulator = "X-Plane Twelve Flight Simulator";
  // A displacement of zero still counts as present, since the flag asks whether a value was given
  // and not whether it is above zero.
  c.displaced_threshold_2_m = 0;
  // One missing end is enough to clear the pavement flag.
  c.pavement_end_2.reset();
  c.generation = 7;
  // Text that looks like a file path is dropped as a whole and not shortened, so the decision
  // carries no request id at all.
  c.source_request_uuid = "C:\\Users\\pilot";
  c.msfs_runway_end_mapping_evidence = Json::object();
  // Builds the decision directly, without evaluating the candidate, so the cleaning of its fields
  // can be tested apart from the trust steps. The inputs include over-long text, repeated and
  // blank checks, and a time with an offset.
  const auto d = trust::decision(c, {TrustCategory::rejected, std::string(120, 'r'), SourceQuality::partial_native_geometry,
                                     {"b", "a", "b", ""}, {std::string(120, 'r')}, std::nullopt, Json("2024-05-01T14:30:00+02:00")});
  EXPECT_EQ(d.simulator, "x-plane_twelve_f");
  // The same 120-character text is cut to 96 as a reason but to 64 as a check name, so the two can
  // differ in a stored decision.
  EXPECT_EQ(d.decision_reason, std::string(96, 'r'));
  EXPECT_EQ(d.checks_failed, std::vector<std::string>{std::string(64, 'r')});
  // Passed checks are sorted, repeats are merged and blank names are dropped: b, a, b and ""
  // become a, b.
  EXPECT_EQ(d.checks_passed, (std::vector<std::string>{"a", "b"}));
  // Times are converted to UTC, so 14:30 at +02:00 becomes 12:30.
  EXPECT_EQ(d.observed_at_utc, "2024-05-01T12:30:00+00:00");
  EXPECT_FALSE(d.pavement_ends_present);
  EXPECT_TRUE(d.displaced_thresholds_present);
  // The generation is carried as text, whatever JSON type it arrived in.
  EXPECT_EQ(d.generation, "7");
  EXPECT_FALSE(d.source_request_uuid);
  // An empty evidence object stays an object, which keeps it distinct from absent evidence; absent
  // evidence is written as null further down.
  EXPECT_EQ(d.msfs_runway_end_mapping_evidence, Json::object());
  // Nothing usable remains of " !! " after cleaning, so a fixed fallback stands in and the reason
  // is not left blank.
  EXPECT_EQ(trust::decision(c, {TrustCategory::rejected, " !! ", SourceQuality::unavailable}).decision_reason,
            "other_explicit_reason");
  // An empty reason must not leave a blank entry among the failed checks.
  EXPECT_TRUE(trust::rejected(c, "", Json()).checks_failed.empty());

  RunwayGeometryTrustDecision built = d;
  // Both flags are set by hand here, yet to_dict has to write them as false. A caller that fills
  // in the struct cannot claim authority through the JSON.
  built.authority_used = true;
  built.centerline_authority_enabled = true;
  built.msfs_runway_end_mapping_evidence.reset();
  const Json doc = built.to_dict();
  // Fixes the size of the document along with its first and last keys. Adding a field to to_dict
  // means updating this count, and the field must go before authority_used.
  EXPECT_EQ(doc.size(), 25u);
  EXPECT_EQ(test::keys_of(doc).front(), "schema");
  EXPECT_EQ(test::keys_of(doc).back(), "authority_used");
  EXPECT_EQ(doc["authority_used"], false);
  EXPECT_EQ(doc["centerline_authority_enabled"], false);
  EXPECT_TRUE(doc["msfs_runway_end_mapping_evidence"].is_null());
  EXPECT_TRUE(doc["reciprocal_runway_ident"].is_string());

  // Mixed status names pin which word wins when several appear in one status: timeout beats
  // failed, session beats control_unavailable, and generation beats session. An empty status falls
  // back to the general reason. Reordering the tests inside the function would change these
  // results.
  EXPECT_EQ(trust::terminal_unavailable_reason("control_send_failed_timeout"), "request_not_successful_timeout");
  EXPECT_EQ(trust::terminal_unavailable_reason("control_unavailable_session"), "source_context_stale");
  EXPECT_EQ(trust::terminal_unavailable_reason("session_generation"), "generation_mismatch");
  EXPECT_EQ(trust::terminal_unavailable_reason(""), "request_not_successful");
}

// The heading reference and mapping status stand at source level and apply to the records below
// them. The first record is complete, though its heading is text. The second has an over-long
// designator and "nan" as its latitude, so it must fail without affecting the first. The
// upper-case fingerprint and the time ending in Z have to come out in normal form.
Json facility_source() {
  return parse_json(R"({"source_type":"msfs_facility_data","source_status":"available","captured_at":"2026-12-29T11:59:00Z",)"
                    R"("heading_reference_assumption":"true","primary_end_mapping_status":"proven",)"
                    R"("geometry_fingerprint":"ABCDEF0123456789ABCDEF0123456789",)"
                    R"("raw_records":[{"primary_end":"16","secondary_end":"34","center_lat":47.0,"center_lon":8.0,)"
                    R"("heading_raw_deg":"180","length_m":3000,"width_m":60,"surface":"asphalt"},)"
                    R"({"primary_end":"RW09L-EXTRA","secondary_end":"27R","center_lat":"nan","center_lon":8.0,"width_m":45}]})");
}

// Supplies what the raw records lack: the airport and the request, session and generation bindings
// that an MSFS candidate needs to get past evaluation.
SourceContext msfs_context() {
  SourceContext ctx;
  ctx.simulator = "msfs";
  ctx.airport_icao = "LSZH";
  ctx.request_uuid = "req-1";
  ctx.session_id = "sess-1";
  ctx.generation = 3;
  ctx.connector_instance_id = "conn-1";
  ctx.observed_at_utc = kTrustWhen;
  return ctx;
}

TEST(RunwayTrustSources, FacilityDataRecordsBecomeDecisions) {
  // One decision per record, in the order of the records.
  const auto decisions = decisions_from_source(facility_source(), msfs_context());
  ASSERT_EQ(decisions.size(), 2u);
  // Reaching authority from a derived geometry takes both "true" and "proven" from the source
  // level; without them this record would end as diagnostic_only.
  EXPECT_EQ(outcome(decisions[0]), "authority_candidate/native_geometry_derived");
  EXPECT_EQ(decisions[0].source_observed_at_utc, "2026-12-29T11:59:00+00:00");
  EXPECT_EQ(decisions[0].generation, "3");
  EXPECT_EQ(decisions[0].connector_instance_id, "conn-1");
  ASSERT_TRUE(decisions[0].msfs_runway_end_mapping_evidence);
  EXPECT_EQ((*decisions[0].msfs_runway_end_mapping_evidence)["mapping_status"], "proven");
  // The second record also lacks a usable centre, but the designator is checked earlier, so that
  // is the reason reported.
  EXPECT_EQ(outcome(decisions[1]), "rejected/runway_identity_missing");

  const Json source = facility_source();
  const SourceContext sc = msfs_context();
  const Json none;
  const trust::CandidateContext ctx{source, sc.airport_icao, sc.request_uuid, sc.session_id, sc.generation, none,
                                    sc.observed_at_utc};
  const auto candidate = trust::msfs_candidate(source["raw_records"][1], ctx);
  // "RW09L-EXTRA" is cut to eight characters, and what remains is not accepted as a runway
  // designator.
  EXPECT_EQ(candidate.runway_ident, "RW09L-EX");
  // One unusable coordinate discards the pair, even though the longitude of 8.0 is fine.
  EXPECT_FALSE(candidate.center);
  // Upper-case hex digits are lowered, so the same fingerprint compares equal whichever case the
  // source used.
  EXPECT_EQ(candidate.source_provenance_fingerprint, "abcdef0123456789abcdef0123456789");
  // The builder keeps the heading as the raw text; reading it as a number is left to the
  // evaluation.
  EXPECT_EQ(trust::msfs_candidate(source["raw_records"][0], ctx).heading_true_deg, "180");

}

TEST(RunwayTrustSources, SourceLevelOutcomes) {
  SourceContext ctx = msfs_context();
  // Without an observed time in the context, the decisions need one from elsewhere, and the capped
  // batch below checks that its first and last entries share it.
  ctx.observed_at_utc = Json();
  // With no source status the records are not looked at one by one: two records give a single
  // unavailable decision.
  const auto unavailable = decisions_from_source(parse_json(R"({"raw_records":[{},{}]})"), ctx);
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_EQ(outcome(unavailable[0]), "unavailable/request_not_successful");

  const auto timeout = decisions_from_source(
      parse_json(R"({"source_status":"client_result_timeout","terminal_summary":{"terminal_status":"client_result_timeout"}})"), ctx);
  EXPECT_EQ(outcome(timeout[0]), "unavailable/request_not_successful_timeout");
  // The status "available" comes first, so a summary that speaks of a timeout does not stop the
  // records from being evaluated.
  Json with_summary = facility_source();
  with_summary["terminal_summary"] = parse_json(R"({"terminal_status":"client_result_timeout"})");
  EXPECT_EQ(outcome(decisions_from_source(with_summary, msfs_context())[0]), "authority_candidate/native_geometry_derived");

  // When the list holds no objects, one rejected decision stands for the whole source. Its failed
  // check is more precise than its reason, so the two differ here.
  const auto non_mappings = decisions_from_source(parse_json(R"({"source_status":"available","raw_records":[1,"x"]})"), ctx);
  ASSERT_EQ(non_mappings.size(), 1u);
  EXPECT_EQ(outcome(non_mappings[0]), "rejected/geometry_partial");
  EXPECT_EQ(non_mappings[0].checks_failed, std::vector<std::string>{"no_parseable_source_records"});
  // An object in place of the list still reaches candidate evaluation. The airport comes from the
  // context and passes, so the missing designators give the reason.
  EXPECT_EQ(outcome(decisions_from_source(parse_json(R"({"source_status":"available","raw_records":{"a":{}}})"), ctx)[0]),
            "rejected/runway_identity_missing");

  Json hundred = facility_source();
  Json records = Json::array();
  // The records are identical, so the 64 expected below come from the cap alone; repeats are not
  // merged at this stage.
  for (int i = 0; i < 100; ++i) records.push_back(hundred["raw_records"][0]);
  hundred["raw_records"] = records;
  const auto bounded = decisions_from_source(hundred, ctx);
  EXPECT_EQ(bounded.size(), 64u);
  EXPECT_EQ(bounded.front().observed_at_utc, bounded.back().observed_at_utc);
  // A source that is not an object is a caller error and throws, where bad content inside an
  // object yields a decision.
  EXPECT_THROW((void)decisions_from_source(Json("x"), ctx), std::invalid_argument);

  // X-Plane: no generation binding, the resolver's records through the X-Plane builder.
  SourceContext xp = msfs_context();
  xp.simulator = "xplane";
  // X-Plane has no generation binding, so this value must not show up in the decision.
  xp.generation = 99;
  // The record gives neither length nor heading, so both have to come from the ends: 0.02698
  // degrees of latitude is about 3000 m, running south from 16 to 34.
  const Json resolved = parse_json(
      R"({"source_type":"xplane_effective_apt_dat","source_status":"available","raw_records":[{"width_m":60.0,"surface":1,)"
      R"("end1":"16","end1_lat":47.0,"end1_lon":8.0,"end1_displaced_m":0.0,"end1_overrun_m":0.0,"end2":"34",)"
      R"("end2_lat":46.97302,"end2_lon":8.0,"end2_displaced_m":0.0,"end2_overrun_m":0.0,"source_line":9}]})");
  const auto xplane = decisions_from_source(resolved, xp);
  EXPECT_EQ(outcome(xplane[0]), "authority_candidate/scenery_geometry_complete");
  EXPECT_FALSE(xplane[0].generation);
  // simulator "xplane" with a FacilityData source type is MSFS.
  Json msfs_typed = facility_source();
  EXPECT_EQ(decisions_from_source(msfs_typed, xp)[0].source_kind, "msfs_facilitydata_native");
}

TEST(RunwayTrustSources, ComparisonReportsDeltasOnly) {
  auto native = msfs_candidate_fixture();
  auto comparison = xplane_candidate_fixture();
  // Describes the same runway from its other end, with designators swapped and heading 0 against
  // 180. It must still count as the same pair.
  comparison.runway_ident = "34";
  comparison.reciprocal_runway_ident = "16";
  comparison.heading_true_deg = 0.0;
  // A shift of 0.001 degrees of longitude at 47 N puts the centres about 76 m apart.
  comparison.center = Coordinate{47.0, 8.001};
  const Json out = compare_geometry_candidates(native, comparison);
  // Pins the order of the keys too. The fixed veto and authority entries come before the measured
  // differences, which are added at the end when their inputs exist.
  EXPECT_EQ(test::keys_of(out),
            (std::vector<std::string>{"schema", "native_source_kind", "comparison_source_kind", "same_airport", "same_runway_pair",
                                      "static_mismatch_can_veto_native_authority", "authority_used", "center_distance_m",
                                      "length_difference_m", "heading_axis_difference_deg"}));
  EXPECT_EQ(out["same_runway_pair"], true);
  // Headings are compared as an axis, so 180 and 0 differ by nothing.
  EXPECT_EQ(out["heading_axis_difference_deg"], 0.0);
  EXPECT_EQ(out["length_difference_m"], 0.0);
  comparison.center.reset();
  comparison.airport_icao = "x";
  native.airport_icao = Json();
  const Json partial = compare_geometry_candidates(native, comparison);
  // A difference that cannot be measured is left out and not written as null.
  EXPECT_FALSE(partial.contains("center_distance_m"));
  // Neither "x" nor null is a usable airport code, and the two compare as equal, so a true value
  // here does not prove that the airport is known.
  EXPECT_EQ(partial["same_airport"], true);
}

}  // namespace
}  // namespace flyvane_v2::core
