// Whole source results into candidates and decisions, and the comparison of two candidates.
#include <set>
#include <stdexcept>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"

namespace flyvane_v2::core {

namespace {

using base::enum_name;

// str(value)[:64]: the capture time as the source wrote it, bounded.
std::string capture_text(const Json& captured_at, const Json& fallback) {
  // A null or empty capture time gives way to the fallback. When that is null too, the result is
  // empty text rather than the word for a null value.
  const Json& value = pyjson::truthy(captured_at) ? captured_at : fallback;
  const std::string text = value.is_null() ? std::string() : value.is_string() ? value.get<std::string>() : pyfloat::py_str(value);
  // The cut counts code points, not bytes, so it cannot split a multi-byte character and leave
  // invalid UTF-8.
  return text::truncate_code_points(text, 64);
}

Json source_kind_json(SourceKind kind) { return Json(std::string(enum_name(kind))); }

}  // namespace

namespace trust {

// Takes center, heading and length as the record states them and sets no pavement ends, the
// reverse of xplane_candidate, which has the ends and derives the rest. Numbers other than the
// center are copied as raw JSON, so whoever reads them must check them first, as
// compare_geometry_candidates does with trust::finite.
NormalizedRunwayGeometryCandidate msfs_candidate(const Json& record, const CandidateContext& ctx) {
  const Json& source = ctx.source;
  NormalizedRunwayGeometryCandidate c;
  c.source_kind = source_kind_json(SourceKind::msfs_facilitydata_native);
  c.simulator = "msfs";
  c.airport_icao = ctx.airport_icao;
  // The idents are only bounded here, not normalised; "9L" stays "9L" until normalize_runway_ident
  // is applied where idents are compared.
  c.runway_ident = bounded_text(member_or_null(record, "primary_end"), 8);
  c.reciprocal_runway_ident = bounded_text(member_or_null(record, "secondary_end"), 8);
  c.source_status = token(member_or_null(source, "source_status"));
  // A fixed value is enough because decisions_from_source calls the builders only for a source
  // whose status is "available".
  c.terminal_status = "success";
  c.center = coordinate(member_or_null(record, "center_lat"), member_or_null(record, "center_lon"));
  c.heading_true_deg = member_or_null(record, "heading_raw_deg");
  // The heading reference and the end mapping status belong to the source result, not to the
  // record, so all runways of one result share them.
  c.heading_reference = member_or_null(source, "heading_reference_assumption");
  c.runway_end_mapping_status = member_or_null(source, "primary_end_mapping_status");
  c.length_m = member_or_null(record, "length_m");
  c.width_m = member_or_null(record, "width_m");
  c.surface = member_or_null(record, "surface");
  c.source_request_uuid = ctx.request_uuid;
  c.source_observed_at_utc = capture_text(member_or_null(source, "captured_at"), ctx.observed_at_utc);
  c.connector_instance_id = ctx.connector_instance_id;
  c.session_id = ctx.session_id;
  c.generation = ctx.generation;
  // A fingerprint that is not 16 to 64 hexadecimal digits becomes null; the candidate is still
  // built.
  const auto fingerprint = safe_fingerprint(member_or_null(source, "geometry_fingerprint"));
  c.source_provenance_fingerprint = fingerprint ? Json(*fingerprint) : Json();
  c.msfs_runway_end_mapping_evidence = derive_msfs_runway_end_mapping_evidence(record, source);
  return c;
}

NormalizedRunwayGeometryCandidate xplane_candidate(const Json& record, const CandidateContext& ctx) {
  const Json& source = ctx.source;
  // Each end is read as a pair, so a latitude without a usable longitude leaves that whole end
  // absent.
  const auto first = coordinate(member_or_null(record, "end1_lat"), member_or_null(record, "end1_lon"));
  const auto second = coordinate(member_or_null(record, "end2_lat"), member_or_null(record, "end2_lon"));
  NormalizedRunwayGeometryCandidate c;
  c.source_kind = source_kind_json(SourceKind::xplane_effective_aptdat_scenery);
  c.simulator = "xplane";
  c.airport_icao = ctx.airport_icao;
  c.runway_ident = bounded_text(member_or_null(record, "end1"), 8);
  c.reciprocal_runway_ident = bounded_text(member_or_null(record, "end2"), 8);
  c.source_status = token(member_or_null(source, "source_status"));
  c.terminal_status = "success";
  // Length, heading and center need both ends. With one missing they keep their defaults, while
  // the end that was read is still passed on below. The bearing runs from end 1 to end 2, so
  // swapping the arguments would turn the heading around.
  if (first && second) {
    c.length_m = distance_m(geo(*first), geo(*second));
    c.heading_true_deg = initial_bearing_deg(geo(*first), geo(*second));
    c.center = midpoint(*first, *second);
  }
  // This text is set even when an end was missing, so it does not show that a heading is present.
  c.heading_reference = "true_geodesic_derived";
  c.runway_end_mapping_status = "explicit_source_end_identity";
  c.width_m = member_or_null(record, "width_m");
  c.pavement_end_1 = first;
  c.pavement_end_2 = second;
  c.displaced_threshold_1_m = member_or_null(record, "end1_displaced_m");
  c.displaced_threshold_2_m = member_or_null(record, "end2_displaced_m");
  c.surface = member_or_null(record, "surface");
  c.source_request_uuid = ctx.request_uuid;
  // The observation time of the call is used here, not the source's "captured_at" as in
  // msfs_candidate.
  c.source_observed_at_utc = ctx.observed_at_utc;
  // Generation and connector instance are left unset for this kind; decisions_from_source matches
  // that by expecting no generation unless the source is MSFS.
  c.session_id = ctx.session_id;
  const auto fingerprint = safe_fingerprint(member_or_null(source, "geometry_fingerprint"));
  c.source_provenance_fingerprint = fingerprint ? Json(*fingerprint) : Json();
  return c;
}

}  // namespace trust

std::vector<RunwayGeometryTrustDecision> decisions_from_source(const Json& source, const SourceContext& context) {
  // This is the one input refused with an exception; other unusable content ends in a decision
  // instead.
  if (!source.is_object()) throw std::invalid_argument("source result is not a mapping");
  // The time is taken once, so every decision from this source result is judged against the same
  // moment.
  const Json now = pyjson::truthy(context.observed_at_utc) ? context.observed_at_utc : Json(trust::utc_now());
  const std::string sim = trust::token(context.simulator);
  std::string source_status = trust::token(member_or_null(source, "source_status"));
  if (source_status.empty()) source_status = "unavailable";
  const std::string source_type = trust::token(member_or_null(source, "source_type"));
  const Json& summary = member_or_null(source, "terminal_summary");
  // Without a summary mapping the source status stands in for the terminal status.
  const std::string terminal_status =
      summary.is_object() ? trust::token(member_or_null(summary, "terminal_status")) : source_status;
  SourceKind kind = SourceKind::unsupported;
  // Either the simulator or the source type is enough, and MSFS is tested first: simulator
  // "xplane" with source type "msfs_facility_data" is treated as MSFS.
  if (sim == "msfs" || source_type == "msfs_facility_data") {
    kind = SourceKind::msfs_facilitydata_native;
  } else if (sim == "xplane" || source_type == "xplane_effective_apt_dat") {
    kind = SourceKind::xplane_effective_aptdat_scenery;
  }
  const bool msfs_source = kind == SourceKind::msfs_facilitydata_native;
  const Json& raw_records = member_or_null(source, "raw_records");
  // Records past the cap are left out without a decision of their own. Anything but an array
  // counts as zero records and leads to the single source-level decision at the end.
  const std::size_t record_count = raw_records.is_array() ? std::min(raw_records.size(), MAX_SOURCE_RECORDS) : 0;

  TrustExpectations expectations;
  expectations.expected_airport_icao = context.airport_icao;
  expectations.current_session_id = context.session_id;
  expectations.current_generation = msfs_source ? context.generation : Json();
  expectations.observed_at_utc = now;

  std::vector<RunwayGeometryTrustDecision> decisions;
  // Both conditions are needed: an "available" source with an empty list is judged as a whole
  // further down, like one that is not available.
  if (source_status == "available" && record_count > 0) {
    // The context holds references, not copies, so the source, the caller's context and the local
    // time must outlive it.
    const trust::CandidateContext ctx{source,           context.airport_icao, context.request_uuid, context.session_id,
                                      context.generation, context.connector_instance_id, now};
    for (std::size_t i = 0; i < record_count; ++i) {
      const Json& record = raw_records[i];
      // A record that is not a mapping is skipped without a decision; it matters only if no record
      // at all is usable.
      if (!record.is_object()) continue;
      // Every kind but X-Plane scenery is read as FacilityData, as the builder marks it.
      auto candidate = kind == SourceKind::xplane_effective_aptdat_scenery ? trust::xplane_candidate(record, ctx)
                                                                          : trust::msfs_candidate(record, ctx);
      decisions.push_back(evaluate_geometry_candidate(candidate, expectations));
    }
    if (!decisions.empty()) return decisions;
    // Reached when the list had entries but none was a mapping, for example [1, "x"]. There is no
    // geometry to evaluate, so the rejection is built directly instead of going through
    // evaluate_geometry_candidate.
    NormalizedRunwayGeometryCandidate bare;
    bare.source_kind = source_kind_json(kind);
    bare.simulator = sim;
    bare.airport_icao = context.airport_icao;
    bare.source_request_uuid = context.request_uuid;
    bare.session_id = context.session_id;
    bare.generation = context.generation;
    decisions.push_back(trust::decision(bare, {TrustCategory::rejected, "geometry_partial", SourceQuality::partial_native_geometry,
                                               {}, {"no_parseable_source_records"}, std::nullopt, now}));
    return decisions;
  }
  // No record is used on this path: one candidate without idents or geometry carries the source
  // and terminal status to the evaluator. The returned list therefore has at least one decision on
  // every path.
  NormalizedRunwayGeometryCandidate level;
  level.source_kind = source_kind_json(kind);
  level.simulator = sim;
  level.airport_icao = context.airport_icao;
  level.source_status = source_status;
  level.terminal_status = terminal_status;
  level.source_request_uuid = context.request_uuid;
  level.source_observed_at_utc = capture_text(member_or_null(source, "captured_at"), now);
  level.connector_instance_id = context.connector_instance_id;
  level.session_id = context.session_id;
  level.generation = context.generation;
  const auto fingerprint = trust::safe_fingerprint(member_or_null(source, "geometry_fingerprint"));
  level.source_provenance_fingerprint = fingerprint ? Json(*fingerprint) : Json();
  decisions.push_back(evaluate_geometry_candidate(level, expectations));
  return decisions;
}

Json compare_geometry_candidates(const NormalizedRunwayGeometryCandidate& native,
                                 const NormalizedRunwayGeometryCandidate& comparison) {
  const auto pair_of = [](const NormalizedRunwayGeometryCandidate& c) {
    // A set ignores which end is named first, so 09/27 from one source equals 27/09 from the
    // other. Normalising first also makes "9" and "09" the same.
    return std::set<std::optional<std::string>>{normalize_runway_ident(c.runway_ident),
                                                normalize_runway_ident(c.reciprocal_runway_ident)};
  };
  Json out = Json::object();
  out["schema"] = GEOMETRY_COMPARISON_SCHEMA;
  out["native_source_kind"] = enum_name(trust::source_kind(native.source_kind));
  out["comparison_source_kind"] = enum_name(trust::source_kind(comparison.source_kind));
  out["same_airport"] = trust::icao(native.airport_icao) == trust::icao(comparison.airport_icao);
  out["same_runway_pair"] = pair_of(native) == pair_of(comparison);
  out["static_mismatch_can_veto_native_authority"] = false;
  out["authority_used"] = false;
  // The three difference fields are written only when both sides have a usable value. A missing
  // key means "not compared" and must not be read as a difference of zero.
  if (native.center && comparison.center) {
    // A center that is present is still checked again, since a candidate can be filled by other
    // means than the builders.
    const auto a = trust::valid_coordinate(native.center);
    const auto b = trust::valid_coordinate(comparison.center);
    if (a && b) out["center_distance_m"] = pyfloat::round_to(distance_m(trust::geo(*a), trust::geo(*b)), 3);
  }
  const auto length_a = trust::finite(native.length_m);
  const auto length_b = trust::finite(comparison.length_m);
  // The difference is absolute, so it does not tell which source has the longer runway; three
  // decimals keep it to the millimetre.
  if (length_a && length_b) out["length_difference_m"] = pyfloat::round_to(std::fabs(*length_a - *length_b), 3);
  const auto heading_a = trust::finite(native.heading_true_deg);
  const auto heading_b = trust::finite(comparison.heading_true_deg);
  if (heading_a && heading_b) {
    // The axis difference ignores direction, so sources that start from opposite ends do not look
    // mismatched: headings 90 and 270 differ by 0, not 180.
    out["heading_axis_difference_deg"] = pyfloat::round_to(trust::axis_heading_difference(*heading_a, *heading_b), 3);
  }
  return out;
}

}  // namespace flyvane_v2::core
