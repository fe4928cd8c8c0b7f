// The MSFS runway-end mapping evidence: FacilityData gives a RUNWAY's heading without a
// reference or a direction between its PRIMARY and SECONDARY ends, so both assignments are
// kept side by side and START records only corroborate. Nothing here grants authority.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"

namespace flyvane_v2::core {

namespace {

// The limit applies to positions in the list, so a child that is skipped for not being an object
// still uses up one of the four.
constexpr std::size_t kEvidenceThresholdChildren = 4;
// Records past this position are dropped before matching, so the reported start_record_count is at
// most 64.
constexpr std::size_t kEvidenceStartRecords = 64;
// Limits only the listed records. The matching count still covers all matches.
constexpr std::size_t kEvidenceListedStarts = 8;
// Distances of 1500.0 m and 1504.0 m to the two end points differ by 4.0 m, so the record is
// called ambiguous. A difference of exactly 5.0 m is still ambiguous.
constexpr double kStartAmbiguityMarginM = 5.0;

Json evidence_optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

// The fallback replaces falsy values such as null or an empty string. A truthy value whose token
// comes out empty stays empty and does not get the fallback.
std::string token_or_default(const Json& value, std::string_view fallback) {
  return pyjson::truthy(value) ? trust::token(value) : trust::token(Json(std::string(fallback)));
}

// The sort's integer reading of a START item_index. A value that reads as no integer sorts
// as 0, like an absent one: one odd connector value must not cost the whole source its
// decisions.
std::int64_t start_item_index(const Json& value) {
  if (!pyjson::truthy(value)) return 0;
  // False has already returned 0 as a falsy value, so only true gets here.
  if (value.is_boolean()) return 1;
  if (value.is_number_integer()) {
    // Unsigned values above the int64 maximum are capped first, otherwise the cast could turn them
    // negative and sort them to the front.
    return value.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                            value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                                      : value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    if (!std::isfinite(d)) return 0;
    // Converting a double outside the int64 range is undefined behaviour, so the value is held
    // just inside it. In the normal range only the fraction goes: 3.9 sorts as 3.
    return static_cast<std::int64_t>(std::clamp(d, -9.2e18, 9.2e18));
  }
  if (value.is_string()) return pyfloat::parse_int_text(value.get<std::string>()).value_or(0);
  return 0;
}

// One accepted START record together with its two sort keys, which are kept outside the JSON so
// that the comparison need not read it back.
struct StartMatch {
  Json record;
  double nearest_m;  // infinity when either end point is absent
  std::int64_t item_index;
};

// Filters the START records down to those for one designator, measures each against both axis end
// points, and lists the nearest first. Without end points the matches are still counted and
// listed, but with null distances and the label "unavailable".
Json start_summary(const std::optional<std::string>& designator, const Json& starts, const Json& airport_identity,
                   const std::optional<Coordinate>& point_plus, const std::optional<Coordinate>& point_minus) {
  std::vector<StartMatch> matches;
  for (const Json& start : starts) {
    if (!start.is_object()) continue;
    const Json& type = member_or_null(start, "type");
    // The value must be a JSON number equal to 1. The text "1" and the boolean true are both
    // refused.
    if (!type.is_number() || type.get<double>() != 1.0) continue;
    // Both sides are optionals, so an empty designator equals a runway_end that does not
    // normalise, and differs from each one that does.
    if (normalize_runway_ident(member_or_null(start, "runway_end")) != designator) continue;
    const auto position =
        trust::valid_coordinate(trust::coordinate(member_or_null(start, "latitude"), member_or_null(start, "longitude")));
    if (!position) continue;
    std::optional<double> plus;
    std::optional<double> minus;
    if (point_plus) plus = distance_m(trust::geo(*position), trust::geo(*point_plus));
    if (point_minus) minus = distance_m(trust::geo(*position), trust::geo(*point_minus));
    std::string nearest = "unavailable";
    if (plus && minus) {
      nearest = std::fabs(*plus - *minus) <= kStartAmbiguityMarginM ? "ambiguous" : *plus < *minus ? "point_plus" : "point_minus";
    }
    // The rounded distances are also the ones used for sorting, so two records that agree to the
    // millimetre fall through to item_index.
    const Json plus_rounded = plus ? Json(pyfloat::round_to(*plus, 3)) : Json();
    const Json minus_rounded = minus ? Json(pyfloat::round_to(*minus, 3)) : Json();
    const Json& parent = member_or_null(start, "parent_unique_request_id");
    Json record = Json::object();
    record["position"] = position->to_dict();
    record["heading_raw_deg"] = trust::rounded(member_or_null(start, "heading_raw_deg"), 5);
    record["item_index"] = member_or_null(start, "item_index");
    record["list_size"] = member_or_null(start, "list_size");
    // The null check comes first because two null identifiers would otherwise compare equal and
    // count as a match.
    record["airport_parent_unique_request_id_matches"] = !airport_identity.is_null() && airport_identity == parent;
    record["distance_to_point_plus_m"] = plus_rounded;
    record["distance_to_point_minus_m"] = minus_rounded;
    record["nearest_axis_endpoint_candidate"] = nearest;
    record["pavement_endpoint_authority"] = false;
    // Infinity remains when no distance is known. Such records compare equal on distance and are
    // ordered by item_index.
    double nearest_m = std::numeric_limits<double>::infinity();
    for (const Json* d : {&plus_rounded, &minus_rounded}) {
      if (!d->is_null()) nearest_m = std::min(nearest_m, d->get<double>());
    }
    matches.push_back({std::move(record), nearest_m, start_item_index(member_or_null(start, "item_index"))});
  }
  // Records equal in both distance and index keep their source order, which keeps the output the
  // same for the same input.
  std::stable_sort(matches.begin(), matches.end(), [](const StartMatch& a, const StartMatch& b) {
    if (a.nearest_m != b.nearest_m) return a.nearest_m < b.nearest_m;
    return a.item_index < b.item_index;
  });
  Json out = Json::object();
  out["runway_ident"] = evidence_optional_text(designator);
  out["matching_runway_start_count"] = static_cast<std::int64_t>(matches.size());
  Json records = Json::array();
  // The records are moved out here, so matches must not be read for its JSON after this loop. Its
  // size was taken above.
  for (std::size_t i = 0; i < matches.size() && i < kEvidenceListedStarts; ++i) records.push_back(std::move(matches[i].record));
  out["records"] = std::move(records);
  return out;
}

// Both delta keys must exist, because at() throws on an absent key.
// mapping_hypothesis_direction_deltas writes both, with null for an unknown delta.
Json hypothesis(std::string_view status, const Json& primary_point, const Json& secondary_point, const Json& deltas) {
  Json out = Json::object();
  out["status"] = status;
  out["primary_endpoint_candidate"] = primary_point;
  out["secondary_endpoint_candidate"] = secondary_point;
  out["primary_runway_number_direction_delta_deg"] = deltas.at("primary_runway_number_direction_delta_deg");
  out["secondary_runway_number_direction_delta_deg"] = deltas.at("secondary_runway_number_direction_delta_deg");
  return out;
}

// Reports only that some text other than whitespace is there. The identifier itself is not
// checked.
bool ils_present(const Json& value) {
  return !text::strip(pyjson::text_form(value, pyjson::TextRule::or_empty)).empty();
}

}  // namespace

// Builds the two ends of the runway axis from centre, heading and half the length, then writes out
// both ways of assigning PRIMARY and SECONDARY to them. A raw value that is not an object throws,
// as does a truthy source that is not one; a falsy source is read as an empty object. Bad geometry
// or designators do not throw, but show up as statuses and nulls.
Json derive_msfs_runway_end_mapping_evidence(const Json& raw, const Json& source_in) {
  if (!raw.is_object()) throw std::invalid_argument("runway record is not a mapping");
  const Json& source = pyjson::truthy(source_in) ? source_in : json_empty_object();
  if (!source.is_object()) throw std::invalid_argument("source result is not a mapping");

  const auto primary = normalize_runway_ident(member_or_null(raw, "primary_end"));
  const auto secondary = normalize_runway_ident(member_or_null(raw, "secondary_end"));
  const auto center =
      trust::valid_coordinate(trust::coordinate(member_or_null(raw, "center_lat"), member_or_null(raw, "center_lon")));
  const auto heading = trust::finite(member_or_null(raw, "heading_raw_deg"));
  const auto length = trust::finite(member_or_null(raw, "length_m"));
  // A heading of exactly 360 is refused, while 0 is accepted. The length must be above zero and
  // may equal the maximum.
  const bool geometry_available = center && heading && *heading >= 0.0 && *heading < 360.0 && length && *length > 0.0 &&
                                  *length <= MAX_RUNWAY_LENGTH_M;
  std::optional<Coordinate> point_plus;
  std::optional<Coordinate> point_minus;
  if (geometry_available) {
    // For heading 90 and length 3000, plus lies 1500 m from the centre on bearing 90 and minus
    // 1500 m on bearing 270. The fmod keeps the opposite bearing below 360: heading 270 gives 450,
    // then 90.
    const GeoPoint plus = destination_point(trust::geo(*center), *heading, *length / 2.0);
    const GeoPoint minus = destination_point(trust::geo(*center), std::fmod(*heading + 180.0, 360.0), *length / 2.0);
    point_plus = Coordinate{plus.lat_deg, plus.lon_deg};
    point_minus = Coordinate{minus.lat_deg, minus.lon_deg};
  }
  const bool reciprocal = primary && secondary && reciprocal_runway_ident(Json(*primary)) == *secondary;
  // Both hypotheses receive this same status, so it never favours one assignment over the other.
  const std::string_view status =
      geometry_available && reciprocal ? "plausible_unproven" : "source_facts_invalid_or_incomplete";
  const auto primary_nominal = primary ? trust::runway_number_heading(Json(*primary)) : std::nullopt;
  const auto secondary_nominal = secondary ? trust::runway_number_heading(Json(*secondary)) : std::nullopt;
  const Json plus_dict = trust::coordinate_dict(point_plus);
  const Json minus_dict = trust::coordinate_dict(point_minus);

  const Json& airport_record = member_or_null(source, "airport_record");
  const Json& airport_identity = airport_record.is_object() ? member_or_null(airport_record, "unique_request_id") : json_null();
  const Json& runway_parent = member_or_null(raw, "parent_unique_request_id");
  const Json& runway_identity = member_or_null(raw, "unique_request_id");
  // A mismatch needs both identifiers to be present. If either is null, the status stays
  // "not_available".
  std::string_view runway_parent_status = "not_available";
  if (!airport_identity.is_null() && airport_identity == runway_parent) {
    runway_parent_status = "matched";
  } else if (!airport_identity.is_null() && !runway_parent.is_null()) {
    runway_parent_status = "mismatch";
  }

  Json children = Json::array();
  const Json& raw_children = member_or_null(raw, "threshold_children");
  bool all_matched = true;
  if (raw_children.is_array()) {
    for (std::size_t i = 0; i < raw_children.size() && i < kEvidenceThresholdChildren; ++i) {
      const Json& child = raw_children[i];
      if (!child.is_object()) continue;
      // With a null runway identity no child can match, so any listed children lead to the status
      // "mismatch".
      const bool matches = !runway_identity.is_null() && runway_identity == member_or_null(child, "parent_unique_request_id");
      all_matched = all_matched && matches;
      Json fact = Json::object();
      fact["item_index"] = member_or_null(child, "item_index");
      fact["list_size"] = member_or_null(child, "list_size");
      fact["ordinal_for_parent"] = member_or_null(child, "ordinal_for_parent");
      fact["semantic_candidate"] = trust::token(member_or_null(child, "semantic_candidate"));
      fact["length_m"] = trust::rounded(member_or_null(child, "length_m"), 3);
      fact["width_m"] = trust::rounded(member_or_null(child, "width_m"), 3);
      fact["enabled"] = pyjson::truthy(member_or_null(child, "enabled"));
      fact["parent_unique_request_id_matches_runway"] = matches;
      children.push_back(std::move(fact));
    }
  }

  const Json& reference_status = member_or_null(source, "heading_reference_status");
  // The assumption is consulted only when the status is falsy. A status token that is present but
  // not recognised below is not overridden by it.
  const std::string reference_token = pyjson::truthy(reference_status)
                                          ? trust::token(reference_status)
                                          : trust::token(member_or_null(source, "heading_reference_assumption"));
  const bool reference_proven = reference_token == "true" || reference_token == "true_deg" ||
                                reference_token == "true_geodesic_derived" || reference_token == "magnetic";
  // Proof comes only from what the source declares. The computed geometry, the START records and
  // the ILS fields do not feed into it.
  const std::string mapping_token = token_or_default(member_or_null(source, "primary_end_mapping_status"), "unproven");
  const bool mapping_proven = mapping_token == "explicit_source_end_identity" || mapping_token == "proven";

  const Json& start_list = member_or_null(source, "start_records");
  Json starts = Json::array();
  if (start_list.is_array()) {
    for (std::size_t i = 0; i < start_list.size() && i < kEvidenceStartRecords; ++i) starts.push_back(start_list[i]);
  }
  Json corroboration = Json::object();
  corroboration["source_contract"] = "official_facilitydata_start_number_designator_position_heading_type";
  corroboration["start_record_count"] = static_cast<std::int64_t>(starts.size());
  // Both designators are measured against the same plus and minus points, so their
  // nearest-endpoint labels can be compared directly.
  corroboration["primary"] = start_summary(primary, starts, airport_identity, point_plus, point_minus);
  corroboration["secondary"] = start_summary(secondary, starts, airport_identity, point_plus, point_minus);
  corroboration["corroboration_only"] = true;
  corroboration["can_define_pavement_endpoint"] = false;
  corroboration["can_prove_universal_mapping"] = false;

  Json out = Json::object();
  out["schema"] = MSFS_MAPPING_EVIDENCE_SCHEMA;
  // Rounded for the report only; the end points used the unrounded heading. A number outside 0 to
  // 360 is still reported here, although it yields no geometry.
  out["heading_raw_deg"] = trust::rounded(member_or_null(raw, "heading_raw_deg"), 5);
  out["heading_reference_status"] = reference_proven ? "proven" : "unproven";
  out["heading_reference_value"] = reference_proven ? reference_token : std::string("unspecified");
  out["heading_direction_semantics"] = token_or_default(member_or_null(source, "heading_direction_semantics"),
                                                        "unspecified_by_official_facilitydata_contract");
  out["primary_end"] = evidence_optional_text(primary);
  out["secondary_end"] = evidence_optional_text(secondary);
  out["reciprocal_identity_status"] = reciprocal ? "exact" : "invalid_or_unsupported";
  out["mapping_status"] = mapping_proven ? "proven" : "unproven";
  out["mapping_proof_class"] = token_or_default(member_or_null(source, "mapping_proof_class"), "none");
  out["mapping_evidence_source"] = token_or_default(member_or_null(source, "mapping_evidence_source"),
                                                    "msfs_sdk_simconnect_addtofacilitydefinition_runway_contract");
  out["point_plus"] = plus_dict;
  out["point_minus"] = minus_dict;
  // With the primary end at minus, traffic using it moves towards plus, so its direction is the
  // raw heading and the flag is true. For heading 90 and primary 09 the primary delta is 0 here
  // and 180 in the other hypothesis.
  out["hypothesis_primary_at_minus_secondary_at_plus"] =
      hypothesis(status, minus_dict, plus_dict,
                 trust::mapping_hypothesis_direction_deltas(heading, primary_nominal, secondary_nominal, true));
  out["hypothesis_primary_at_plus_secondary_at_minus"] =
      hypothesis(status, plus_dict, minus_dict,
                 trust::mapping_hypothesis_direction_deltas(heading, primary_nominal, secondary_nominal, false));
  out["runway_number_consistency_authoritative"] = false;
  out["primary_ils_present"] = ils_present(member_or_null(raw, "primary_ils_icao"));
  out["secondary_ils_present"] = ils_present(member_or_null(raw, "secondary_ils_icao"));
  out["ils_required"] = false;
  out["start_required"] = false;
  out["start_corroboration"] = std::move(corroboration);
  out["runway_parent_association_status"] = runway_parent_status;
  // The empty check must come first, since all_matched starts out true. These two statuses also
  // have to be set before children is moved away below.
  out["threshold_parent_association_status"] = children.empty() ? "no_children" : all_matched ? "all_matched" : "mismatch";
  out["threshold_semantic_assignment_status"] = children.empty() ? "not_available" : "definition_order_candidate_unproven";
  out["threshold_coordinates_available"] = false;
  out["threshold_length_can_prove_end_direction"] = false;
  out["threshold_children"] = std::move(children);
  out["authority_used"] = false;
  out["centerline_authority_enabled"] = false;
  // The result passes through the tree limits, so new nesting has to stay within them. Counting
  // the root as 0, a START position object sits at depth 5 and its members at 6, while anything
  // deeper than 7 becomes null.
  return trust::sanitize_tree(out);
}

}  // namespace flyvane_v2::core
