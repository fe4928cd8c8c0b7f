// Decision assembly, the geometry fingerprint and the fail-closed candidate evaluation.
#include <algorithm>
#include <set>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/runway/runway_canonical_json.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"

namespace flyvane_v2::core {

namespace {

using base::enum_name;

// Each name is tokenised, and empty ones are dropped. The cut to 64 happens before the insert, so
// two names that agree in their first 64 characters become one entry. The set leaves the result
// distinct and in byte order, so the order in which callers append checks carries no meaning.
std::vector<std::string> check_names(const std::vector<std::string>& names) {
  std::set<std::string> distinct;
  for (const auto& name : names) {
    std::string t = trust::token(Json(name));
    if (t.empty()) continue;
    if (t.size() > 64) t.resize(64);
    distinct.insert(std::move(t));
  }
  return {distinct.begin(), distinct.end()};
}

// Only null and "" count as empty. Blanks or a zero are a given value, so a terminal status
// holding them still takes precedence over the source status.
bool evaluation_text_empty(const Json& value) { return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()); }

// The text of an identity field, "" for absent, empty or zero values, blanks stripped.
std::string binding_text(const Json& value) {
  return text::strip(pyjson::text_form(value, pyjson::TextRule::or_empty));
}

bool token_in(const std::string& t, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), t) != set.end();
}

// str(value): "" only for null; 0 is "0". Exact comparisons use it: no stripping, no folding.
std::string plain_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return pyfloat::py_str(value);
}

// A null current session means no expectation and never differs. An empty current session is an
// expectation, met only by a candidate whose session text is empty too. Neither side is stripped.
bool session_differs(const Json& candidate_session, const Json& current_session) {
  return !current_session.is_null() &&
         pyjson::text_form(candidate_session, pyjson::TextRule::or_empty) != plain_text(current_session);
}

// Runs the checks from request status through source kind, identity, bindings and structure to
// self-consistency. The first check that fails returns, so their order decides which single reason
// is reported when several things are wrong. Later steps rely on earlier ones: the endpoint
// comparisons, for example, read points and lengths already checked for range. Exceptions are left
// to evaluate_geometry_candidate.
RunwayGeometryTrustDecision evaluate_candidate(const NormalizedRunwayGeometryCandidate& c, const TrustExpectations& e) {
  const Json& when = e.observed_at_utc;
  const auto reject = [&](std::string_view reason) { return trust::rejected(c, reason, when); };
  const SourceKind kind = trust::source_kind(c.source_kind);

  // A given terminal status overrides the source status. A candidate with source_status
  // "available" and terminal_status "timeout" is therefore unavailable, while one with neither
  // field set passes on the default "available".
  const std::string status = evaluation_text_empty(c.terminal_status) ? trust::token(c.source_status) : trust::token(c.terminal_status);
  if (!token_in(status, {"available", "source_completed", "success"})) {
    return trust::decision(c, {TrustCategory::unavailable, trust::terminal_unavailable_reason(status), SourceQuality::unavailable,
                               {}, {"request_not_successful"}, std::nullopt, when});
  }
  // Comparison sources stop here, before any identity or geometry check, so a malformed comparison
  // record stays diagnostic_only instead of being rejected.
  if (kind == SourceKind::static_backend_comparison || kind == SourceKind::nav_ils_comparison ||
      kind == SourceKind::planned_context) {
    const char* reason = kind == SourceKind::nav_ils_comparison ? "nav_comparison_only" : "comparison_only_source";
    return trust::decision(c, {TrustCategory::diagnostic_only, reason, SourceQuality::comparison_only_geometry,
                               {"source_classified"}, {}, std::nullopt, when});
  }
  // Of the six kinds only `unsupported` can still reach this branch. Everything below may assume
  // MSFS or X-Plane.
  if (kind != SourceKind::msfs_facilitydata_native && kind != SourceKind::xplane_effective_aptdat_scenery) {
    return trust::decision(c, {TrustCategory::rejected, "source_not_authority_eligible", SourceQuality::unavailable, {},
                               {"source_not_authority_eligible"}, std::nullopt, when});
  }
  const auto airport = trust::icao(c.airport_icao);
  const auto expected_airport = pyjson::truthy(e.expected_airport_icao) ? trust::icao(e.expected_airport_icao) : std::nullopt;
  if (!airport) return reject("airport_identity_missing");
  if (expected_airport && *expected_airport != *airport) return reject("airport_identity_mismatch");

  const auto runway = normalize_runway_ident(c.runway_ident);
  const auto reciprocal = normalize_runway_ident(c.reciprocal_runway_ident);
  if (!runway || !reciprocal) return reject("runway_identity_missing");
  // The reported far end must be the one computed from the near end: 09L with 27R passes, 09L with
  // 27L is a mismatch.
  if (reciprocal_runway_ident(Json(*runway)) != reciprocal) return reject("runway_reciprocal_mismatch");
  // Only null skips this block. Empty text enters it, normalises to no designator and is rejected
  // as ambiguous, whereas an empty expected airport simply means no expectation.
  if (!e.expected_runway_ident.is_null()) {
    const auto expected = normalize_runway_ident(e.expected_runway_ident);
    if (!expected) return reject("runway_identity_ambiguous");
    // The expectation may name either end, so expecting 27R accepts a candidate reported as
    // 09L/27R.
    if (*expected != *runway && *expected != *reciprocal) {
      // Normalised designators start with two digits, which makes the two-character comparison
      // valid. Against 09L/27R, an expected 09R shares a number and yields the suffix mismatch; an
      // expected 18 yields the plain identity mismatch.
      const bool same_number = expected->substr(0, 2) == runway->substr(0, 2) || expected->substr(0, 2) == reciprocal->substr(0, 2);
      return reject(same_number ? "parallel_runway_suffix_mismatch" : "runway_identity_mismatch");
    }
  }

  const bool msfs = kind == SourceKind::msfs_facilitydata_native;
  // MSFS records must carry a session, a generation and a request id. For X-Plane only the session
  // is compared, and only when a current one is given. Missing values are tested before differing
  // ones, so a blank session is reported as missing and not as a mismatch.
  if (msfs) {
    if (binding_text(c.session_id).empty()) return reject("session_binding_missing");
    // Generation 0 is a generation: only absent or blank text is missing.
    if (text::strip(plain_text(c.generation)).empty()) return reject("generation_binding_missing");
    if (session_differs(c.session_id, e.current_session_id)) return reject("session_mismatch");
    // Compared as text, so the number 3 matches "3" but " 3" does not.
    if (!e.current_generation.is_null() && plain_text(c.generation) != plain_text(e.current_generation)) {
      return reject("generation_mismatch");
    }
    if (binding_text(c.source_request_uuid).empty()) return reject("request_identity_missing");
  } else if (session_differs(c.session_id, e.current_session_id)) {
    return reject("session_mismatch");
  }

  // Half a pair rejects the candidate even when the other pair is complete: two pavement ends plus
  // a lone threshold_1 is still partial geometry.
  if (c.threshold_1.has_value() != c.threshold_2.has_value() || c.pavement_end_1.has_value() != c.pavement_end_2.has_value()) {
    return reject("geometry_partial");
  }
  const std::string_view threshold_pair = trust::valid_pair(c.threshold_1, c.threshold_2);
  const std::string_view pavement_pair = trust::valid_pair(c.pavement_end_1, c.pavement_end_2);
  // Both pairs are judged although only one is used later, so invalid pavement ends reject a
  // candidate whose thresholds are valid.
  if (threshold_pair == "coordinate_invalid" || pavement_pair == "coordinate_invalid") return reject("coordinate_invalid");
  if (threshold_pair == "endpoint_degenerate" || pavement_pair == "endpoint_degenerate") return reject("endpoint_degenerate");

  const auto center = trust::valid_coordinate(c.center);
  if (c.center && !center) return reject("coordinate_invalid");
  const auto heading = trust::finite(c.heading_true_deg);
  // Heading may be absent, but a given one must be finite and in [0, 360). Exactly 360 is
  // rejected, not wrapped to 0.
  if (!c.heading_true_deg.is_null() && (!heading || *heading < 0.0 || *heading >= 360.0)) return reject("heading_invalid");
  // An unproven reference or end mapping does not reject here. The reference gates the bearing
  // comparison below, and both are needed before derived endpoints can become a candidate.
  const bool heading_reference_proven =
      token_in(trust::token(c.heading_reference), {"true", "true_deg", "true_geodesic_derived"});
  const bool end_mapping_proven = token_in(trust::token(c.runway_end_mapping_status), {"explicit_source_end_identity", "proven"});
  const auto length = trust::finite(c.length_m);
  // Length is optional at this point; without it the length comparisons are skipped and the
  // derived path is closed. Exactly 1 m is rejected and exactly 20000 m accepted.
  if (length && !(*length > 1.0 && *length <= MAX_RUNWAY_LENGTH_M)) return reject("length_invalid");
  const auto width = trust::finite(c.width_m);
  // Width, unlike length, is mandatory: no finite value means rejection.
  if (!width || !(*width > 0.0 && *width <= MAX_RUNWAY_WIDTH_M)) return reject("width_invalid");
  // Each displacement is checked on its own. Zero is valid, and with a known length of 2500 m a
  // displacement of 2500 m is rejected while 2499 m passes.
  for (const Json* displaced : {&c.displaced_threshold_1_m, &c.displaced_threshold_2_m}) {
    if (displaced->is_null()) continue;
    const auto value = trust::finite(*displaced);
    if (!value || *value < 0.0 || (length && *value >= *length)) return reject("displaced_threshold_invalid");
  }

  // Stays empty on the derived path, and that emptiness is what later selects between the derived
  // and the measured checks.
  std::optional<std::pair<Coordinate, Coordinate>> pair;
  SourceQuality quality;
  // Thresholds take precedence over pavement ends for both simulators, so the label for scenery
  // endpoints applies only when no threshold pair is given.
  if (threshold_pair == "valid") {
    pair.emplace(*c.threshold_1, *c.threshold_2);
    quality = SourceQuality::explicit_native_thresholds;
  } else if (pavement_pair == "valid") {
    pair.emplace(*c.pavement_end_1, *c.pavement_end_2);
    quality = kind == SourceKind::xplane_effective_aptdat_scenery ? SourceQuality::scenery_aptdat_explicit_endpoints
                                                                   : SourceQuality::explicit_native_runway_ends;
  } else if (center && heading && length) {
    quality = SourceQuality::native_center_heading_length_derived_endpoints;
  } else {
    return reject("geometry_partial");
  }
  std::vector<std::string> passed = {"source_authority_family", "airport_binding", "runway_identity_exact",
                                     "reciprocal_identity_exact", "coordinate_structure", "dimensions"};
  if (msfs) passed.insert(passed.end(), {"request_terminal_success", "session_binding", "generation_binding"});
  // No endpoint is computed here. Center, heading and length were already range-checked, and there
  // is no second set of points to compare them with.
  if (!pair) {
    passed.emplace_back("derived_endpoints_bounded");
  } else {
    const GeoPoint first = trust::geo(pair->first);
    const GeoPoint second = trust::geo(pair->second);
    const double measured = distance_m(first, second);
    if (measured <= 1.0 || measured > MAX_RUNWAY_LENGTH_M) return reject("endpoint_degenerate");
    // The tolerance is the larger of 100 m and 10 % of the reported length. At 800 m it is 100 m;
    // at 3000 m it is 300 m, so a measured 2750 m passes and 2650 m does not.
    if (length && std::fabs(measured - *length) > std::max(MAX_LENGTH_DISAGREEMENT_M, *length * MAX_LENGTH_DISAGREEMENT_RATIO)) {
      return reject("geometry_length_inconsistent");
    }
    const double bearing = initial_bearing_deg(first, second);
    // A heading with an unproven reference is skipped, not failed: a magnetic heading may differ
    // from the geodesic bearing by the local variation without the geometry being wrong.
    if (heading && heading_reference_proven && trust::heading_difference(bearing, *heading) > MAX_HEADING_DISAGREEMENT_DEG) {
      return reject("geometry_heading_inconsistent");
    }
    if (center) {
      // The midpoint is found by going half the measured distance along the bearing. Averaging
      // longitudes would fail across the 180 degree meridian, where 179.999 and -179.999 average
      // to 0.
      const GeoPoint mid = destination_point(first, bearing, measured / 2.0);
      if (distance_m(mid, trust::geo(*center)) > MAX_CENTER_MIDPOINT_DISAGREEMENT_M) return reject("geometry_center_inconsistent");
    }
    passed.emplace_back("geometry_self_consistent");
  }
  // Computed only after the last rejection, so rejected decisions carry no fingerprint, while the
  // diagnostic_only results below do.
  const std::string fingerprint = geometry_fingerprint(c, Json(enum_name(quality)));
  if (quality == SourceQuality::native_center_heading_length_derived_endpoints) {
    // End mapping is tested first, so when both proofs are missing only the mapping is named as
    // failed.
    if (!end_mapping_proven) {
      return trust::decision(c, {TrustCategory::diagnostic_only, "runway_end_mapping_unproven", quality, passed,
                                 {"runway_end_mapping_unproven"}, fingerprint, when});
    }
    if (!heading_reference_proven) {
      return trust::decision(c, {TrustCategory::diagnostic_only, "heading_reference_unproven", quality, passed,
                                 {"heading_reference_unproven"}, fingerprint, when});
    }
  }
  const char* reason = quality == SourceQuality::explicit_native_thresholds          ? "native_geometry_complete"
                       : quality == SourceQuality::scenery_aptdat_explicit_endpoints ? "scenery_geometry_complete"
                       : quality == SourceQuality::explicit_native_runway_ends       ? "native_runway_ends_complete"
                                                                                     : "native_geometry_derived";
  return trust::decision(c, {TrustCategory::authority_candidate, reason, quality, passed, {}, fingerprint, when});
}

}  // namespace

namespace trust {

// Builds the record for every outcome. Identity fields are normalised again from the candidate, so
// a rejected decision still shows whatever could be read.
RunwayGeometryTrustDecision decision(const NormalizedRunwayGeometryCandidate& c, const DecisionSpec& spec) {
  RunwayGeometryTrustDecision d;
  d.observed_at_utc =
      spec.observed_at_utc.is_null() || (spec.observed_at_utc.is_string() && spec.observed_at_utc.get_ref<const std::string&>().empty())
          ? utc_now()
          : safe_utc(spec.observed_at_utc);
  d.simulator = token(c.simulator).substr(0, 16);
  d.source_kind = std::string(enum_name(source_kind(c.source_kind)));
  d.airport_icao = icao(c.airport_icao);
  d.runway_ident = normalize_runway_ident(c.runway_ident);
  d.reciprocal_runway_ident = normalize_runway_ident(c.reciprocal_runway_ident);
  d.source_quality = std::string(enum_name(spec.quality));
  d.decision = std::string(enum_name(spec.category));
  d.decision_reason = token(Json(std::string(spec.reason))).substr(0, 96);
  if (d.decision_reason.empty()) d.decision_reason = "other_explicit_reason";
  d.checks_passed = check_names(spec.passed);
  d.checks_failed = check_names(spec.failed);
  d.geometry_fingerprint = spec.fingerprint ? safe_fingerprint(Json(*spec.fingerprint)) : std::nullopt;
  d.source_request_uuid = safe_identifier(c.source_request_uuid, 64);
  d.source_observed_at_utc = safe_optional_utc(c.source_observed_at_utc);
  d.connector_instance_id = safe_identifier(c.connector_instance_id, 128);
  d.session_id = safe_identifier(c.session_id, 128);
  d.generation = safe_identifier(c.generation, 96);
  // Presence only, not validity: a candidate rejected for invalid coordinates can still report its
  // pairs as present.
  d.pavement_ends_present = c.pavement_end_1.has_value() && c.pavement_end_2.has_value();
  d.thresholds_present = c.threshold_1.has_value() && c.threshold_2.has_value();
  // One non-null displacement is enough, and a value of 0 counts as present.
  d.displaced_thresholds_present = !c.displaced_threshold_1_m.is_null() || !c.displaced_threshold_2_m.is_null();
  // Follows the quality label, so a rejection, labelled partial_native_geometry, reports false
  // even when only center, heading and length were given.
  d.derived_endpoints_used = spec.quality == SourceQuality::native_center_heading_length_derived_endpoints;
  if (c.msfs_runway_end_mapping_evidence) d.msfs_runway_end_mapping_evidence = sanitize_tree(*c.msfs_runway_end_mapping_evidence);
  return d;
}

// The reason becomes both the decision reason and the sole failed check. Checks that had already
// passed are not listed.
RunwayGeometryTrustDecision rejected(const NormalizedRunwayGeometryCandidate& c, std::string_view reason,
                                     const Json& observed_at_utc) {
  return decision(c, {TrustCategory::rejected, reason, SourceQuality::partial_native_geometry, {}, {std::string(reason)},
                      std::nullopt, observed_at_utc});
}

// The order of the tests sets the priority: a status containing both "timeout" and "generation"
// reads as a timeout. The two control statuses must match exactly and pass through unchanged; an
// unmatched status gets the general reason.
std::string terminal_unavailable_reason(std::string_view status) {
  const auto has = [&](std::string_view part) { return status.find(part) != std::string_view::npos; };
  if (has("timeout")) return "request_not_successful_timeout";
  if (status == "control_send_failed" || status == "control_unavailable") return std::string(status);
  if (has("generation")) return "generation_mismatch";
  if (has("session") || has("context") || has("arrival")) return "source_context_stale";
  return "request_not_successful";
}

}  // namespace trust

// Fields are normalised before hashing so that spelling does not matter: runway "9L" and "09L"
// give the same value. Ends are hashed under separate keys, so swapping threshold_1 and
// threshold_2 changes the result. Altering a key, a rounding or a normalisation changes
// fingerprints for unchanged geometry, which is what the version entry is there to mark.
std::string geometry_fingerprint(const NormalizedRunwayGeometryCandidate& c, const Json& quality) {
  Json payload = Json::object();
  payload["fingerprint_version"] = TRUST_FINGERPRINT_VERSION;
  payload["source_kind"] = enum_name(trust::source_kind(c.source_kind));
  const std::string quality_text = pyjson::text_form(quality, pyjson::TextRule::or_empty);
  payload["source_quality"] = quality_text.empty() ? std::string("unknown") : quality_text;
  payload["simulator"] = trust::token(c.simulator);
  const auto optional_json = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
  payload["airport_icao"] = optional_json(trust::icao(c.airport_icao));
  payload["runway_ident"] = optional_json(normalize_runway_ident(c.runway_ident));
  payload["reciprocal_runway_ident"] = optional_json(normalize_runway_ident(c.reciprocal_runway_ident));
  payload["center"] = trust::coordinate_dict(c.center);
  payload["heading_true_deg"] = trust::rounded(c.heading_true_deg, 5);
  payload["heading_reference"] = trust::token(c.heading_reference);
  payload["runway_end_mapping_status"] = trust::token(c.runway_end_mapping_status);
  // Three decimals means millimetres: 2500.0001 and 2500.0004 hash alike, which keeps
  // floating-point noise out of the fingerprint.
  payload["length_m"] = trust::rounded(c.length_m, 3);
  payload["width_m"] = trust::rounded(c.width_m, 3);
  payload["pavement_end_1"] = trust::coordinate_dict(c.pavement_end_1);
  payload["pavement_end_2"] = trust::coordinate_dict(c.pavement_end_2);
  payload["threshold_1"] = trust::coordinate_dict(c.threshold_1);
  payload["threshold_2"] = trust::coordinate_dict(c.threshold_2);
  payload["displaced_threshold_1_m"] = trust::rounded(c.displaced_threshold_1_m, 3);
  payload["displaced_threshold_2_m"] = trust::rounded(c.displaced_threshold_2_m, 3);
  // Cut by code points, so a multi-byte character is not split.
  payload["surface"] = text::truncate_code_points(
      c.surface.is_null() ? std::string() : pyjson::text_form(c.surface, pyjson::TextRule::or_empty), 32);
  payload["source_provenance_fingerprint"] = optional_json(trust::safe_fingerprint(c.source_provenance_fingerprint));
  return runway_canonical_sha256(payload);
}

// A caught failure is labelled with quality unavailable, which sets it apart from an ordinary
// rejection with its partial_native_geometry.
RunwayGeometryTrustDecision evaluate_geometry_candidate(const NormalizedRunwayGeometryCandidate& candidate,
                                                        const TrustExpectations& expectations) {
  try {
    return evaluate_candidate(candidate, expectations);
  } catch (...) {
    // Any failure inside the procedure is a rejection, never an error of the caller.
    return trust::decision(candidate, {TrustCategory::rejected, "trust_evaluation_failed", SourceQuality::unavailable, {},
                                       {"evaluation_exception"}, std::nullopt, expectations.observed_at_utc});
  }
}

}  // namespace flyvane_v2::core
