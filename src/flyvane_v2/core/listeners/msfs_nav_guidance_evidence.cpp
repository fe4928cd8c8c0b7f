/*
 * Compares the raw HSI and receiver values of one MSFS packet with the localizer and glideslope
 * values of the normalized telemetry sample, and keeps a bounded history of how that picture
 * changes. build_snapshot first settles whether packet and sample belong together, then how old
 * the raw block is and which source the HSI shows; the localizer and glideslope rows are both
 * judged from those three results. The to_json overloads only render a finished snapshot. The
 * tracker keeps the latest snapshot behind a lock and adds a transition record when a signature of
 * the discrete states differs from the stored one. Needle units are not converted to dots, and the
 * output marks itself as diagnostic only.
 */
#include "flyvane_v2/core/listeners/msfs_nav_guidance_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_append.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/msfs_values.hpp"
#include "flyvane_v2/core/listeners/msfs_air_ground_field_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/track_navigation.hpp"

namespace flyvane_v2::core {

namespace msfs_nav_guidance_detail {

// A field's position here is also its index in ReceiverState::values, and the JSON form walks the
// same order. Adding or removing a name means changing RAW_RECEIVER_FIELD_COUNT with it.
const std::array<std::string_view, RAW_RECEIVER_FIELD_COUNT> RAW_RECEIVER_FIELDS{
    "hsi_cdi_raw",        "hsi_cdi_valid",         "hsi_gsi_raw",          "hsi_gsi_valid",
    "hsi_has_localizer",  "hsi_station_ident",     "gps_drives_nav1",      "autopilot_nav_selected",
    "nav1_cdi_raw",       "nav1_gsi_raw",          "nav1_has_nav",         "nav1_has_localizer",
    "nav1_has_glideslope", "nav1_codes",           "nav1_frequency_mhz",   "nav1_ident",
    "nav1_backcourse_flags", "nav2_cdi_raw",       "nav2_gsi_raw",         "nav2_has_nav",
    "nav2_has_localizer", "nav2_has_glideslope",   "nav2_codes",           "nav2_frequency_mhz",
    "nav2_ident",         "nav2_backcourse_flags", "gps_approach_type",    "gps_is_approach_active",
    "nav1_glideslope_error_degrees", "nav2_glideslope_error_degrees", "autopilot_backcourse_hold"};

namespace {

// The text bounds count code points, not bytes.
constexpr std::size_t kTimestampBound = 48;
constexpr std::size_t kReceiverTextBound = 64;
// Largest needle deflection, on either side of zero, that guidance_row accepts. The limit itself
// is still in range; beyond it the row is declared invalid whatever the other evidence says.
constexpr double kLocNeedleLimit = 127.0;
constexpr double kGsNeedleLimit = 119.0;

// The pointer borrows from `object`. A null pointer means the key is missing or `object` is not an
// object; a key that holds JSON null still gives a pointer, so callers that care must test for
// null themselves.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> bounded_sample_text(const std::optional<std::string>& value, std::size_t maximum) {
  if (!value) return std::nullopt;
  // The sample's ids and times are unpadded and short: copied once, neither stripped nor cut
  // (at most `maximum` bytes are at most that many code points).
  if (!value->empty() && value->size() <= maximum && text::ends_unstrippable(*value)) return value;
  // Padded, long or empty text takes this path. Stripping comes before the cut so that leading
  // blanks do not use up the bound, and text that was only blanks becomes absent.
  std::string stripped = text::strip(*value);
  if (stripped.empty()) return std::nullopt;
  return text::truncate_code_points(stripped, maximum);
}

// A negative count is treated as absent, so that it is compared by the same rule as the packet
// side, which goes through nonnegative_int.
std::optional<std::int64_t> sample_count(const std::optional<std::int64_t>& value) {
  return value && *value >= 0 ? value : std::nullopt;
}

// Absent or blank text ends here without reaching the ISO parser, so such a time counts as not
// known.
std::optional<SystemTime> parse_utc_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string stripped = text::strip(*value);
  if (stripped.empty()) return std::nullopt;
  return iso_time::parse_iso8601(stripped);
}

std::string_view match_name(Match status) {
  switch (status) {
    case Match::match:
      return "match";
    case Match::mismatch:
      return "mismatch";
    // Leaves the switch for the shared return, which also gives a value outside the enumerators a
    // name.
    case Match::unknown:
      break;
  }
  return "unknown";
}

// Keeps the key in the output with an explicit null when the value is absent, so a reader can tell
// "not known" from false or 0.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Each alternative keeps its own JSON type: a flag stays a boolean, a number a number and a text a
// string.
Json receiver_json(const ReceiverValue& value) {
  return std::visit([](const auto& v) { return Json(v); }, value);
}

}  // namespace

// ---- value rules ----

std::optional<double> finite(const Json* value) { return json_readers::finite(value, json_readers::kNumbersOnly); }

std::optional<double> adapter_float(const Json* value) { return adapters::msfs_values::to_float(value); }

// The shared helper takes a reference, so a missing member has to be turned away before the
// pointer is dereferenced.
std::optional<std::int64_t> nonnegative_int(const Json* value) {
  return value == nullptr ? std::nullopt : msfs_air_ground_detail::nonnegative_int(*value);
}

// Accepts JSON booleans only. A 1 or a "true" gives no value, which later code reads as missing
// evidence and not as a yes or a no.
std::optional<bool> optional_bool(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Values that pyjson::truthy rejects count as absent. Other non-strings are first rendered as
// text, then treated like strings: stripped, dropped if blank, and cut to `maximum` code points.
std::optional<std::string> bounded_text(const Json* value, std::size_t maximum) {
  if (value == nullptr || !pyjson::truthy(*value)) return std::nullopt;
  const std::string stripped =
      value->is_string() ? text::strip(value->get_ref<const std::string&>()) : text::strip(pyfloat::py_str(*value));
  if (stripped.empty()) return std::nullopt;
  return text::truncate_code_points(stripped, maximum);
}

// JSON null is turned away first, because py_str would otherwise make text of it and hand that to
// the parser. Other non-strings are parsed from their rendered text.
std::optional<SystemTime> parse_utc(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  return parse_utc_text(value->is_string() ? value->get<std::string>() : pyfloat::py_str(*value));
}

// Finds a key by exact spelling first and by case-insensitive match second. The returned key and
// value are borrowed: the key from the caller's text on an exact hit, otherwise from the payload.
Lookup lookup(const CaselessIndex& index, std::string_view key) {
  const Json* payload = index.payload();
  if (payload == nullptr) return {};
  const CaselessIndex::Positions at = index.positions(key);
  const std::size_t position = at.exact != CaselessIndex::npos ? at.exact : at.caseless;
  if (position == CaselessIndex::npos) return {};
  // Positions count members in the payload's iteration order, so the payload must not gain, lose
  // or reorder members between building the index and this call.
  const auto it = std::next(payload->begin(), static_cast<std::ptrdiff_t>(position));
  return {true, at.exact != CaselessIndex::npos ? key : std::string_view(it.key()), &*it};
}

// Walks the aliases in order of preference and takes the first one with a usable value. An alias
// with a bad value does not end the search; it only leaves candidate_seen set, so guidance_row can
// tell a rejected value from one that was never sent.
NormalizedInput normalized_input(const CaselessIndex& index, Kind kind) {
  NormalizedInput out;
  for (const std::string_view alias : kind == Kind::loc ? LOC_NORMALIZED_ALIASES : GS_NORMALIZED_ALIASES) {
    const Lookup found = lookup(index, alias);
    if (!found.found) continue;
    out.candidate_seen = true;
    const std::optional<double> value = adapter_float(found.value);
    // A value beyond the limit is passed over, not clamped; one exactly at the limit is kept. With
    // a bad first alias and a good second one, the second is reported.
    if (!value || std::fabs(*value) > adapters::msfs_constants::NAV_DEV_MAX_ABS_DOTS) continue;
    // Copied, because the key may point into the packet while the snapshot, which the tracker
    // stores, outlives it.
    out.alias = std::string(found.key);
    out.value = value;
    return out;
  }
  return out;
}

// Checks pair by pair whether the raw packet and the sample carry the same identity, sequences and
// generations. The result gates everything after it: one mismatch makes transport not fresh and
// both rows unusable for comparison.
GenerationBinding generation_binding(const Json& packet, const Json& nav, const TelemetrySample& sample,
                                     bool raw_nav_present) {
  const auto packet_count = [&](std::string_view key) { return nonnegative_int(member(packet, key)); };
  // Each row reads: name, textual, raw text, normalized text, raw number, normalized number. Only
  // the pair that `textual` selects is compared, and the other stays empty. The nav row is left
  // empty on both sides when there is no raw nav block, so it comes out unknown and not as a
  // mismatch.
  GenerationBinding binding{"current",
                            {{
                                {"connector_instance_id", true, msfs_air_ground_detail::source_instance_id(packet),
                                 bounded_sample_text(sample.source_instance_id, 128), {}, {}},
                                {"connector_packet_sequence", false, {}, {}, packet_count("connector_packet_sequence"),
                                 sample_count(sample.source_packet_sequence)},
                                {"listener_packet_sequence", false, {}, {}, packet_count("msfs_listener_packet_sequence"),
                                 sample_count(sample.listener_packet_sequence)},
                                {"source_generation", false, {}, {}, packet_count("connector_source_generation"),
                                 sample_count(sample.source_generation)},
                                {"aircraft_identity_generation", false, {}, {}, packet_count("aircraft_identity_generation"),
                                 sample_count(sample.aircraft_identity_generation)},
                                {"nav_aircraft_identity_generation", false, {}, {},
                                 raw_nav_present ? nonnegative_int(member(nav, "aircraft_identity_generation"))
                                                 : std::nullopt,
                                 raw_nav_present ? sample_count(sample.aircraft_identity_generation) : std::nullopt},
                                {"profile_generation", false, {}, {}, packet_count("runtime_adapter_hint_generation"),
                                 sample_count(sample.profile_generation)},
                            }}};
  bool any_unknown = false;
  bool any_mismatch = false;
  for (Comparison& c : binding.comparisons) {
    const bool raw = c.textual ? c.raw_text.has_value() : c.raw_number.has_value();
    const bool normalized = c.textual ? c.normalized_text.has_value() : c.normalized_number.has_value();
    // Only a pair absent on both sides is unknown. A value on one side alone is a mismatch: raw
    // sequence 41 against no sample sequence counts the same as 41 against 42.
    if (!raw && !normalized) {
      c.status = Match::unknown;
      any_unknown = true;
    } else if (raw != normalized ||
               (c.textual ? *c.raw_text != *c.normalized_text : *c.raw_number != *c.normalized_number)) {
      c.status = Match::mismatch;
      any_mismatch = true;
    } else {
      c.status = Match::match;
    }
  }
  // A mismatch outranks an unknown, so one differing pair decides the status even if the other six
  // are absent. Without a raw nav block the nav row is unknown, so "current" cannot be reached
  // then.
  binding.status = any_mismatch ? "mismatch" : any_unknown ? "partial" : "current";
  return binding;
}

// Decides whether the raw nav block is recent enough to use, measured from its own observation
// time to the time the packet was received. The clock is not read here, so the same packet and
// sample give the same answer whenever this runs.
TransportState transport_state(const Json& nav, bool raw_nav_present, const GenerationBinding& generation,
                               const TelemetrySample& sample) {
  TransportState out;
  out.raw_nav_present = raw_nav_present;
  const Json* observed_value = member(nav, "observed_at_utc");
  const std::optional<SystemTime> observed = parse_utc(observed_value);
  const std::optional<SystemTime> received = parse_utc_text(sample.received_at_utc);
  std::optional<double> age_ms;
  if (observed && received) {
    // An observation stamped later than the reception counts as age 0, not as a negative age. Seen
    // at 12:00:00.000 and received at 12:00:00.250 gives 250000 microseconds, so 250.0 ms.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(*received - *observed).count();
    age_ms = micros < 0 ? 0.0 : static_cast<double>(micros) / 1000.0;
  }
  // The first condition that holds supplies the reason. A missing block or a generation mismatch
  // therefore hides the age verdict, even when the timestamps alone would look fresh.
  if (!raw_nav_present) {
    out.fresh = false;
    out.reason = "raw_nav_not_present_in_current_accepted_packet";
  } else if (generation.mismatch()) {
    out.fresh = false;
    out.reason = "generation_mismatch";
  } else if (!age_ms) {
    // `fresh` is not assigned here. It is a third state beside true and false: semantic_state
    // answers "unproven" for it and "stale" for false.
    out.reason = "nav_callback_age_not_proven";
  } else if (*age_ms > NAVIGATION_FRESH_MAX_AGE_MS) {
    // Only an age above the limit is too old; an age equal to it still passes as fresh.
    out.fresh = false;
    out.reason = "nav_callback_age_exceeds_existing_navigation_limit";
  } else {
    out.fresh = true;
    out.reason = "nav_callback_age_within_existing_navigation_limit";
  }
  // The age is reported whenever both times parsed, also when a missing block or a mismatch
  // settled the verdict above.
  if (age_ms) out.source_age_ms = pyfloat::round_to(*age_ms, 3);
  out.nav_observed_at_utc = bounded_text(observed_value, kTimestampBound);
  out.accepted_packet_received_at_utc = bounded_sample_text(sample.received_at_utc, kTimestampBound);
  out.nav_sequence = nonnegative_int(member(nav, "sequence"));
  out.connector_packet_sequence = sample.source_packet_sequence;
  out.listener_packet_sequence = sample.listener_packet_sequence;
  return out;
}

// Works out which source the HSI shows from gps_drives_nav1 alone. Without an explicit boolean
// there, the selection keeps its default and semantic_state answers that the source is ambiguous.
SourceSelection source_selection(const Json& raw_nav) {
  SourceSelection out;
  out.gps_drives_nav1 = optional_bool(member(raw_nav, "gps_drives_nav1"));
  out.autopilot_raw = finite(member(raw_nav, "autopilot_nav_selected"));
  // An empty optional compares unequal to both numbers, so a missing selection, like one other
  // than 1 or 2, leaves the receiver at its default.
  if (out.autopilot_raw == 1.0) out.autopilot_receiver = "nav1";
  if (out.autopilot_raw == 2.0) out.autopilot_receiver = "nav2";
  // Both tests fail for an empty optional, which is why false needs its own comparison and a plain
  // else would be wrong: it would turn a missing flag into nav1.
  if (out.gps_drives_nav1 == true) {
    out.selected = "gps_fms";
    out.confidence = "high";
    out.reason = "gps_drives_nav1_explicit_true";
  } else if (out.gps_drives_nav1 == false) {
    out.selected = "nav1";
    out.confidence = "medium";
    out.reason = "gps_drives_nav1_explicit_false_hsi_nav1_contract";
  }
  // The autopilot's receiver says nothing about what the HSI shows; it only lowers trust.
  if (out.selected == "nav1" && out.autopilot_receiver == "nav2") {
    // The selection stays nav1 and only the confidence drops. The limitation travels on into the
    // snapshot's list of limitations.
    out.confidence = "low";
    out.limitation = "autopilot_nav2_selection_does_not_prove_hsi_displayed_source";
  }
  return out;
}

// Names what the raw needle can be taken to mean. The checks run from broad to narrow and the
// first that fails gives the answer, so their order is part of the result. The valid states are
// reached only when each item of evidence is present and positive; missing evidence gives a
// different state from negative evidence.
SemanticState semantic_state(Kind kind, std::optional<double> raw_value, std::optional<bool> raw_validity,
                             std::optional<bool> raw_has_localizer, std::optional<bool> receiver_capability,
                             const SourceSelection& selection, const TransportState& transport,
                             const GenerationBinding& generation) {
  const bool loc = kind == Kind::loc;
  const std::string_view non_guidance = loc ? "non_localizer_cdi" : "non_glideslope_vertical_guidance";
  // Comes before the missing-value test, so a packet that belongs to another generation is
  // reported as that even when it carries no needle value.
  if (generation.mismatch()) return {"generation_mismatch", "raw_and_normalized_generation_context_differs"};
  if (!raw_value) return {"missing", "raw_deviation_missing"};
  // An explicit false must be tested before the general "not true" test below, or stale data would
  // be reported as merely unproven.
  if (transport.fresh == false) return {"stale", transport.reason.empty() ? "raw_transport_stale" : transport.reason};
  if (transport.fresh != true) return {"unproven", "raw_transport_freshness_not_proven"};
  // GPS guidance is settled before the validity flag is read. A GPS-driven needle is therefore
  // "not localizer" or "not glideslope" guidance, whatever hsi_cdi_valid or hsi_gsi_valid says.
  if (selection.selected == "gps_fms") {
    return {non_guidance, loc ? "gps_drives_nav1_true" : "gps_vertical_guidance_not_ils_glideslope"};
  }
  if (selection.selected == "unknown") return {"source_ambiguous", "displayed_guidance_source_not_proven"};
  if (raw_validity == false) return {"value_present_but_invalid", loc ? "hsi_cdi_valid_false" : "hsi_gsi_valid_false"};
  if (!raw_validity) return {"unproven", loc ? "hsi_cdi_valid_missing" : "hsi_gsi_valid_missing"};
  // Applies to both kinds: glideslope evidence also needs the HSI to report a localizer.
  if (raw_has_localizer == false) return {non_guidance, "hsi_has_localizer_false"};
  if (!raw_has_localizer) return {"source_ambiguous", "hsi_localizer_capability_missing"};
  // Only nav1 gets this far, since gps_fms and unknown have returned above, and nav1 is the one
  // selection for which guidance_row fills in a receiver capability.
  if (receiver_capability == false) {
    return {non_guidance, loc ? "selected_receiver_has_localizer_false" : "selected_receiver_has_glideslope_false"};
  }
  if (!receiver_capability) return {"unproven", "selected_receiver_capability_missing"};
  return loc ? SemanticState{"valid_localizer", "valid_hsi_localizer_and_receiver_evidence"}
             : SemanticState{"valid_glideslope", "valid_hsi_and_receiver_glideslope_evidence"};
}

// Builds the localizer or the glideslope row: gathers the sample's value and the raw needle side
// by side, judges the needle, then says why the two can or cannot be set against each other.
// `kind` switches the keys, the needle limit and the wording; the steps are the same.
GuidanceRow guidance_row(Kind kind, const CaselessIndex& packet_index, const Json& raw_nav,
                         const TelemetrySample& sample, const SourceSelection& selection,
                         const TransportState& transport, const GenerationBinding& generation) {
  const bool loc = kind == Kind::loc;
  GuidanceRow row;
  row.kind = kind;
  row.normalized_value_dots = json_readers::finite_or_none(loc ? sample.loc_dev_dots : sample.gs_dev_dots);
  row.legacy_normalized_source = bounded_sample_text(loc ? sample.loc_dev_source : sample.gs_dev_source, 128);
  row.legacy_normalized_age_ms = json_readers::finite_or_none(loc ? sample.loc_dev_age_ms : sample.gs_dev_age_ms);
  row.legacy_normalized_fresh = loc ? sample.loc_dev_fresh : sample.gs_dev_fresh;
  // Read from the raw packet, not from the sample. Its main use below is to explain why the sample
  // has no value.
  row.normalized_input = normalized_input(packet_index, kind);
  row.raw_deviation_value = finite(member(raw_nav, loc ? "hsi_cdi_raw" : "hsi_gsi_raw"));
  row.raw_validity = optional_bool(member(raw_nav, loc ? "hsi_cdi_valid" : "hsi_gsi_valid"));
  row.raw_has_localizer = optional_bool(member(raw_nav, "hsi_has_localizer"));
  row.selected_receiver = selection.selected;
  // For GPS or an unknown source there is no receiver to ask, so the capability stays empty.
  if (selection.selected == "nav1") {
    row.receiver_capability = optional_bool(member(raw_nav, loc ? "nav1_has_localizer" : "nav1_has_glideslope"));
  }
  row.gps_drives_nav = selection.gps_drives_nav1;
  row.transport_present = transport.raw_nav_present;
  row.transport_fresh = transport.fresh;
  // Needs the raw fields and the receiver capability set above, and must run before the range
  // check, which may replace its answer.
  row.semantic = semantic_state(kind, row.raw_deviation_value, row.raw_validity, row.raw_has_localizer,
                                row.receiver_capability, selection, transport, generation);
  const double limit = loc ? kLocNeedleLimit : kGsNeedleLimit;
  if (!row.raw_deviation_value) {
    row.raw_range_status = "missing";
  } else if (std::fabs(*row.raw_deviation_value) <= limit) {
    row.raw_range_status = "within_documented_range";
  } else {
    row.raw_range_status = "outside_documented_range";
    // Replaces whatever semantic_state found, even "stale" or "valid_localizer". A localizer
    // needle of 127 is in range and 127.5 is not; a glideslope needle of 120 is already out. The
    // parity tests below still look at generation and staleness first, so parity can say "stale"
    // while the semantic state says invalid.
    row.semantic = {"value_present_but_invalid", "raw_needle_value_outside_documented_range"};
  }

  // Taken after the range check so that the parity tests see the final state.
  const std::string_view semantic = row.semantic.state;
  // Again the first condition that holds wins, and it sets status and limitation together. Missing
  // values are tested before staleness, so a row with no sample value says so even if the raw
  // block is old.
  if (generation.mismatch()) {
    row.parity_status = "generation_mismatch";
    row.limitation_reason = "raw_and_normalized_generation_context_differs";
  } else if (!row.normalized_value_dots) {
    row.parity_status = "normalized_missing";
    // A candidate seen but no alias accepted means that values were sent under known names and
    // none passed the checks in normalized_input. Otherwise the plain "missing" reason is given.
    row.limitation_reason = row.normalized_input.candidate_seen && !row.normalized_input.alias
                                ? "legacy_normalized_candidate_rejected_by_10_dot_guard"
                                : "legacy_normalized_value_missing";
  } else if (!row.raw_deviation_value) {
    row.parity_status = "raw_missing";
    row.limitation_reason = "raw_hsi_deviation_missing";
  } else if (transport.fresh == false) {
    row.parity_status = "stale";
    row.limitation_reason = transport.reason.empty() ? "raw_transport_stale" : transport.reason;
  } else if (semantic == "value_present_but_invalid") {
    row.parity_status = "raw_invalid";
    row.limitation_reason = row.semantic.reason;
  } else if (semantic == "source_ambiguous" || semantic == "unproven") {
    // Two semantic states share this parity status; the limitation reason keeps them apart.
    row.parity_status = "source_ambiguous";
    row.limitation_reason = row.semantic.reason;
  } else {
    // The best a row can reach. Both values are there, yet with scale and sign unproven no
    // difference between them is worked out, even for a valid localizer.
    row.parity_status = "not_comparable";
    row.limitation_reason = "raw_needle_units_to_dots_scale_and_sign_not_proven";
  }
  return row;
}

const std::optional<ReceiverValue>& ReceiverState::get(std::string_view field) const {
  // Static because the function returns a reference: an unlisted name must yield something that
  // outlives the call. A name that is listed but was not received gives an equally empty value, so
  // the two cases look the same to the caller.
  static const std::optional<ReceiverValue> kAbsent;
  for (std::size_t i = 0; i < RAW_RECEIVER_FIELDS.size(); ++i) {
    if (RAW_RECEIVER_FIELDS[i] == field) return values[i];
  }
  return kAbsent;
}

// Copies only the listed fields, so extra members of the raw block cannot enlarge the stored
// snapshot. Null, arrays, objects and numbers without a finite value leave their slot empty.
ReceiverState bounded_raw_receiver_state(const Json& raw_nav) {
  ReceiverState out;
  if (!raw_nav.is_object() || raw_nav.empty()) return out;
  for (std::size_t i = 0; i < RAW_RECEIVER_FIELDS.size(); ++i) {
    const Json* value = member(raw_nav, RAW_RECEIVER_FIELDS[i]);
    if (value == nullptr) continue;
    if (value->is_boolean()) {
      out.values[i] = value->get<bool>();
    } else if (value->is_string()) {
      // Cut to the bound but not stripped, so an empty identifier is kept as a received value and
      // not dropped as missing.
      out.values[i] = text::truncate_code_points(value->get_ref<const std::string&>(), kReceiverTextBound);
    } else if (const std::optional<double> number = finite(value)) {
      out.values[i] = *number;
    }
  }
  return out;
}

// Turns one packet and its sample into a self-contained snapshot. Input of the wrong shape does
// not stop it: it is replaced by an empty object, and the rows then report missing evidence. A
// caller may pass a ready index to save building one.
Snapshot build_snapshot(const Json& raw_packet, const TelemetrySample& sample, const CaselessIndex* index) {
  static const Json kEmpty = Json::object();
  const Json& packet = raw_packet.is_object() ? raw_packet : kEmpty;
  std::optional<CaselessIndex> own;
  // The comparison is by address: an index serves only if it was built over this very object,
  // since its positions would mean other members elsewhere. For a packet that is not an object,
  // `packet` is kEmpty, so the caller's index is dropped too.
  if (index == nullptr || index->payload() != &packet) {
    // `own` must stay in this scope until the rows are built, because `index` points into it from
    // here on.
    own.emplace(packet, CaselessFold::casefold, CaselessWins::first);
    index = &*own;
  }
  const Json* nav_member = member(packet, "msfs_nav_diagnostics");
  const Json& nav = nav_member != nullptr && nav_member->is_object() ? *nav_member : kEmpty;
  // The raw block is read only when the schema text equals the expected one exactly. With another
  // schema, or none, the result is the same as if the block had not been sent.
  const Json* schema = member(nav, "schema_version");
  const Json* candidate = schema != nullptr && schema->is_string() &&
                                  schema->get_ref<const std::string&>() == MSFS_NAV_GUIDANCE_CONNECTOR_SCHEMA
                              ? member(nav, "raw_nav")
                              : nullptr;
  const bool raw_nav_present = candidate != nullptr && candidate->is_object();
  const Json& raw_nav = raw_nav_present ? *candidate : kEmpty;

  Snapshot out;
  out.observed_at_utc = sample.received_at_utc;
  // Reports the schema as received, even when it caused the raw block to be passed over, so the
  // output shows why.
  out.connector_schema = schema != nullptr ? *schema : Json(nullptr);
  out.connector_instance_id = sample.source_instance_id;
  out.connector_packet_sequence = sample.source_packet_sequence;
  out.listener_packet_sequence = sample.listener_packet_sequence;
  // The order matters: transport needs the generation result, and both rows need generation,
  // transport and selection.
  out.generation = generation_binding(packet, nav, sample, raw_nav_present);
  out.transport = transport_state(nav, raw_nav_present, out.generation, sample);
  out.selection = source_selection(raw_nav);
  out.loc = guidance_row(Kind::loc, *index, raw_nav, sample, out.selection, out.transport, out.generation);
  out.gs = guidance_row(Kind::gs, *index, raw_nav, sample, out.selection, out.transport, out.generation);
  out.receiver = bounded_raw_receiver_state(raw_nav);
  return out;
}

// ---- JSON forms ----

Json to_json(const GenerationBinding& binding) {
  // The two name lists repeat, in the order of the comparisons, what the entries' statuses already
  // say, so a reader can find the trouble without walking each entry.
  Json comparisons = Json::object();
  Json mismatches = Json::array();
  Json unknown = Json::array();
  for (const Comparison& c : binding.comparisons) {
    Json entry = Json::object();
    // Picks the same pair that generation_binding compared; the other pair is empty by
    // construction.
    entry["raw"] = c.textual ? or_null(c.raw_text) : or_null(c.raw_number);
    entry["normalized"] = c.textual ? or_null(c.normalized_text) : or_null(c.normalized_number);
    entry["status"] = std::string(match_name(c.status));
    comparisons[std::string(c.name)] = std::move(entry);
    if (c.status == Match::mismatch) mismatches.push_back(std::string(c.name));
    if (c.status == Match::unknown) unknown.push_back(std::string(c.name));
  }
  Json out = Json::object();
  out["status"] = std::string(binding.status);
  out["comparisons"] = std::move(comparisons);
  out["mismatches"] = std::move(mismatches);
  out["unknown"] = std::move(unknown);
  return out;
}

Json to_json(const TransportState& transport) {
  Json out = Json::object();
  // `m` refers to the object inside `out`, so appending through it fills `out` itself.
  Json::object_t& m = out.get_ref<Json::object_t&>();
  json_append::flag(m, "raw_nav_present_in_current_accepted_packet", transport.raw_nav_present);
  json_append::slot(m, "fresh") = or_null(transport.fresh);
  json_append::text(m, "reason", transport.reason);
  json_append::real_or_null(m, "source_age_ms", transport.source_age_ms);
  // Written beside the age so that the verdict can be checked from the output alone.
  json_append::real(m, "freshness_limit_ms", NAVIGATION_FRESH_MAX_AGE_MS);
  json_append::slot(m, "nav_observed_at_utc") = or_null(transport.nav_observed_at_utc);
  json_append::slot(m, "accepted_packet_received_at_utc") = or_null(transport.accepted_packet_received_at_utc);
  json_append::integer_or_null(m, "nav_sequence", transport.nav_sequence);
  json_append::integer_or_null(m, "connector_packet_sequence", transport.connector_packet_sequence);
  json_append::integer_or_null(m, "listener_packet_sequence", transport.listener_packet_sequence);
  return out;
}

Json to_json(const SourceSelection& selection) {
  Json out = Json::object();
  Json::object_t& m = out.get_ref<Json::object_t&>();
  json_append::text(m, "selected_guidance_source", selection.selected);
  json_append::text(m, "selected_guidance_source_confidence", selection.confidence);
  json_append::text(m, "selection_reason", selection.reason);
  json_append::text(m, "autopilot_selected_receiver", selection.autopilot_receiver);
  json_append::real_or_null(m, "autopilot_nav_selected_raw", selection.autopilot_raw);
  json_append::slot(m, "gps_drives_nav1") = or_null(selection.gps_drives_nav1);
  json_append::slot(m, "limitation") = selection.limitation ? Json(*selection.limitation) : Json(nullptr);
  return out;
}

Json to_json(const GuidanceRow& row) {
  const bool loc = row.kind == Kind::loc;
  const double limit = loc ? kLocNeedleLimit : kGsNeedleLimit;
  Json out = Json::object();
  Json::object_t& m = out.get_ref<Json::object_t&>();
  // Thirty is the number of members appended below; keep it in step when adding a key.
  m.reserve(30);
  json_append::real_or_null(m, "normalized_value_dots", row.normalized_value_dots);
  json_append::slot(m, "legacy_normalized_source") = or_null(row.legacy_normalized_source);
  json_append::real_or_null(m, "legacy_normalized_age_ms", row.legacy_normalized_age_ms);
  json_append::slot(m, "legacy_normalized_fresh") = or_null(row.legacy_normalized_fresh);
  json_append::slot(m, "normalized_input_alias") = or_null(row.normalized_input.alias);
  json_append::real_or_null(m, "normalized_input_value", row.normalized_input.value);
  json_append::real_or_null(m, "raw_deviation_value", row.raw_deviation_value);
  json_append::text(m, "raw_deviation_source", std::string_view(loc ? "HSI CDI NEEDLE" : "HSI GSI NEEDLE"));
  json_append::text(m, "raw_deviation_unit", std::string_view("needle_deflection_units"));
  // Gives [-127, 127] for the localizer and [-119, 119] for the glideslope, the same limits that
  // guidance_row tests against.
  json_append::value(m, "raw_documented_range", Json::array({-limit, limit}));
  json_append::text(m, "raw_range_status", row.raw_range_status);
  json_append::slot(m, "raw_validity") = or_null(row.raw_validity);
  json_append::text(m, "raw_validity_source", std::string_view(loc ? "HSI CDI NEEDLE VALID" : "HSI GSI NEEDLE VALID"));
  json_append::slot(m, "raw_has_localizer") = or_null(row.raw_has_localizer);
  json_append::text(m, "selected_receiver", row.selected_receiver);
  // The key itself depends on the kind, so a reader of the glideslope row must not look for
  // receiver_has_localizer.
  json_append::slot(m, loc ? "receiver_has_localizer" : "receiver_has_glideslope") = or_null(row.receiver_capability);
  json_append::slot(m, "gps_drives_nav") = or_null(row.gps_drives_nav);
  // This flag speaks of the normalized dots; the raw needle has its own flag in the next member.
  json_append::flag(m, "value_present", row.normalized_value_dots.has_value());
  json_append::flag(m, "raw_value_present", row.raw_deviation_value.has_value());
  json_append::flag(m, "transport_present_in_current_packet", row.transport_present);
  json_append::slot(m, "transport_fresh") = or_null(row.transport_fresh);
  json_append::text(m, "semantic_validity", row.semantic.state);
  json_append::text(m, "semantic_validity_reason", row.semantic.reason);
  json_append::text(m, "scale_status", std::string_view("unproven"));
  json_append::text(m, "sign_status", std::string_view("unproven"));
  json_append::text(m, "parity_status", row.parity_status);
  // The slot is opened and given no value: the key is there for readers, but no delta is computed.
  json_append::slot(m, "parity_delta_dots");
  json_append::text(m, "limitation_reason", row.limitation_reason);
  json_append::text(m, "authority", std::string_view("diagnostic_only"));
  json_append::flag(m, "authority_used", false);
  return out;
}

Json to_json(const ReceiverState& receiver) {
  Json out = Json::object();
  for (std::size_t i = 0; i < RAW_RECEIVER_FIELDS.size(); ++i) {
    // Unlike the other forms, absent fields are left out here and not written as null.
    if (receiver.values[i]) out[std::string(RAW_RECEIVER_FIELDS[i])] = receiver_json(*receiver.values[i]);
  }
  return out;
}

Json to_json(const Snapshot& snapshot) {
  // Two limitations hold for any snapshot; the selection and the two rows add theirs. The views
  // borrow from the snapshot or from literals and are copied into strings before the function
  // returns.
  std::vector<std::string_view> limitations{"raw_needle_units_to_dots_scale_unproven",
                                            "raw_needle_sign_to_normalized_dot_sign_unproven"};
  if (snapshot.selection.limitation) limitations.push_back(*snapshot.selection.limitation);
  for (const GuidanceRow* row : {&snapshot.loc, &snapshot.gs}) {
    if (!row->limitation_reason.empty()) limitations.push_back(row->limitation_reason);
  }
  // std::unique removes only neighbouring equals, so the list has to be sorted first. If both rows
  // say "raw_hsi_deviation_missing", it appears once.
  std::sort(limitations.begin(), limitations.end());
  limitations.erase(std::unique(limitations.begin(), limitations.end()), limitations.end());
  Json limitation_list = Json::array();
  for (const std::string_view text : limitations) limitation_list.push_back(std::string(text));

  Json connector = Json::object();
  connector["schema"] = snapshot.connector_schema;
  connector["connector_instance_id"] = or_null(snapshot.connector_instance_id);
  connector["connector_packet_sequence"] = or_null(snapshot.connector_packet_sequence);
  connector["listener_packet_sequence"] = or_null(snapshot.listener_packet_sequence);
  connector["nav_sequence"] = or_null(snapshot.transport.nav_sequence);
  connector["nav_observed_at_utc"] = or_null(snapshot.transport.nav_observed_at_utc);

  Json out = Json::object();
  out["schema"] = std::string(MSFS_NAV_GUIDANCE_EVIDENCE_SCHEMA);
  out["observed_at_utc"] = or_null(snapshot.observed_at_utc);
  out["connector"] = std::move(connector);
  out["generation"] = to_json(snapshot.generation);
  out["transport"] = to_json(snapshot.transport);
  out["source_selection"] = to_json(snapshot.selection);
  out["loc"] = to_json(snapshot.loc);
  out["gs"] = to_json(snapshot.gs);
  out["raw_receiver_state"] = to_json(snapshot.receiver);
  out["limitations"] = std::move(limitation_list);
  out["authority"] = "diagnostic_only";
  out["authority_used"] = false;
  return out;
}

}  // namespace msfs_nav_guidance_detail

// The one-shot form, for callers that want the JSON of a single packet without any history.
Json build_msfs_nav_guidance_evidence(const Json& raw_packet, const TelemetrySample& normalized_sample,
                                      const CaselessIndex* index) {
  return msfs_nav_guidance_detail::to_json(msfs_nav_guidance_detail::build_snapshot(raw_packet, normalized_sample, index));
}

// ---------------------------------------------------------------------------------------
// MSFSNavGuidanceEvidenceTracker


// In the module's own namespace: the file is compiled together with its neighbours.
namespace msfs_nav_guidance_detail {
namespace {

using Signature = MSFSNavGuidanceEvidenceTracker::Signature;

// Changes in these receiver fields count as transitions even for a receiver that is not selected:
// nav2_has_localizer affects neither guidance row, yet a change in it is recorded.
// Signature::receivers is filled by the same index, so the two sizes must agree.
constexpr std::array<std::string_view, 4> kWatchedReceiverFields{"nav1_has_localizer", "nav2_has_localizer",
                                                                 "nav1_has_glideslope", "nav2_has_glideslope"};

// Turns the requested history length into a whole number from 1 to the maximum: 0 and negatives
// become 1, 2.9 becomes 2, infinity becomes the maximum.
std::int64_t clamp_limit(double requested) {
  // NaN has to be caught first. It would pass through std::clamp unchanged, since its comparisons
  // are false, and converting it to an integer is undefined.
  if (std::isnan(requested)) return MSFS_NAV_GUIDANCE_MAX_TRANSITIONS;
  const double truncated = std::trunc(std::clamp(requested, 1.0, static_cast<double>(MSFS_NAV_GUIDANCE_MAX_TRANSITIONS)));
  return static_cast<std::int64_t>(truncated);
}

// Holds what counts as a material change. Needle values, ages, packet sequences and reason texts
// are left out on purpose of the comparison, or nearly each packet would become a transition and
// push older ones out.
Signature signature_of(const msfs_nav_guidance_detail::Snapshot& s, const TelemetrySample& sample) {
  Signature out;
  out.texts = {s.selection.selected, s.selection.autopilot_receiver, s.loc.semantic.state, s.loc.parity_status,
               s.gs.semantic.state,  s.gs.parity_status,            s.generation.status};
  out.flags = {s.selection.gps_drives_nav1, s.loc.raw_validity, s.loc.raw_has_localizer, s.loc.receiver_capability,
               s.gs.raw_validity,           s.gs.raw_has_localizer, s.gs.receiver_capability, s.transport.fresh};
  // Only whether a value is there: a needle moving from 10 to 20 changes nothing here, a needle
  // that disappears does.
  out.presence = {s.loc.normalized_value_dots.has_value(), s.loc.raw_deviation_value.has_value(),
                  s.gs.normalized_value_dots.has_value(), s.gs.raw_deviation_value.has_value()};
  out.source_instance_id = sample.source_instance_id;
  out.generations = {sample.source_generation, sample.aircraft_identity_generation, sample.profile_generation};
  for (std::size_t i = 0; i < kWatchedReceiverFields.size(); ++i) out.receivers[i] = s.receiver.get(kWatchedReceiverFields[i]);
  return out;
}

// Flags and numbers compare by value, as the decoded values would (true equals 1.0).
bool same_receiver_value(const std::optional<msfs_nav_guidance_detail::ReceiverValue>& a, const std::optional<msfs_nav_guidance_detail::ReceiverValue>& b) {
  // Two absent values are equal; an absent and a present one are not.
  if (!a || !b) return a.has_value() == b.has_value();
  const auto as_number = [](const msfs_nav_guidance_detail::ReceiverValue& v) -> std::optional<double> {
    if (const bool* flag = std::get_if<bool>(&v)) return *flag ? 1.0 : 0.0;
    if (const double* number = std::get_if<double>(&v)) return *number;
    return std::nullopt;
  };
  const std::optional<double> x = as_number(*a);
  const std::optional<double> y = as_number(*b);
  // If just one side is numeric, the values differ. If neither is, both must hold text, so the
  // std::get calls below cannot throw.
  if (x || y) return x && y && *x == *y;
  return std::get<std::string>(*a) == std::get<std::string>(*b);
}

bool same_signature(const Signature& a, const Signature& b) {
  if (a.texts != b.texts || a.flags != b.flags || a.presence != b.presence ||
      a.source_instance_id != b.source_instance_id || a.generations != b.generations) {
    return false;
  }
  // The receiver values are compared one by one because the variant's own equality would call true
  // and 1.0 different, and a mere change of type would then be logged as a transition.
  for (std::size_t i = 0; i < a.receivers.size(); ++i) {
    if (!same_receiver_value(a.receivers[i], b.receivers[i])) return false;
  }
  return true;
}

// Flattens the parts of the snapshot that matter to a transition into one record, with the
// sample's sequences and generations so that it can be tied to its packet. `first` only changes
// the event name.
Json transition_record(bool first, const msfs_nav_guidance_detail::Snapshot& s, const TelemetrySample& sample) {
  Json out = Json::object();
  Json::object_t& m = out.get_ref<Json::object_t&>();
  // Sixteen single members plus four for each of the two rows: 16 + 8 = 24.
  m.reserve(24);
  json_append::text(m, "schema", MSFS_NAV_GUIDANCE_TRANSITION_SCHEMA);
  json_append::text(m, "event", std::string_view(first ? "guidance_first_observation" : "guidance_material_transition"));
  json_append::slot(m, "observed_at_utc") = or_null(s.observed_at_utc);
  json_append::text(m, "selected_guidance_source", s.selection.selected);
  json_append::text(m, "selected_guidance_source_confidence", s.selection.confidence);
  json_append::text(m, "autopilot_selected_receiver", s.selection.autopilot_receiver);
  json_append::slot(m, "gps_drives_nav1") = or_null(s.selection.gps_drives_nav1);
  // Both rows write the same four members under their own prefix, as in loc_parity_status and
  // gs_parity_status.
  for (const auto& [prefix, row] : {std::pair{"loc_", &s.loc}, std::pair{"gs_", &s.gs}}) {
    const std::string p(prefix);
    json_append::flag(m, p + "value_present", row->normalized_value_dots.has_value());
    json_append::flag(m, p + "raw_value_present", row->raw_deviation_value.has_value());
    json_append::text(m, p + "semantic_validity", row->semantic.state);
    json_append::text(m, p + "parity_status", row->parity_status);
  }
  json_append::slot(m, "transport_fresh") = or_null(s.transport.fresh);
  json_append::text(m, "generation_binding_status", s.generation.status);
  json_append::integer_or_null(m, "connector_packet_sequence", sample.source_packet_sequence);
  json_append::integer_or_null(m, "listener_packet_sequence", sample.listener_packet_sequence);
  json_append::slot(m, "source_instance_id") = or_null(sample.source_instance_id);
  json_append::integer_or_null(m, "source_generation", sample.source_generation);
  json_append::integer_or_null(m, "aircraft_identity_generation", sample.aircraft_identity_generation);
  json_append::integer_or_null(m, "profile_generation", sample.profile_generation);
  json_append::flag(m, "authority_used", false);
  return out;
}

}  // namespace
}  // namespace msfs_nav_guidance_detail

MSFSNavGuidanceEvidenceTracker::MSFSNavGuidanceEvidenceTracker(double max_transitions)
    : max_transitions_(msfs_nav_guidance_detail::clamp_limit(max_transitions)) {}

// Takes in one packet. The snapshot and signature are built before the lock is taken, so readers
// wait only for the short update. Each call replaces the latest snapshot, but only a changed
// signature adds to the history.
void MSFSNavGuidanceEvidenceTracker::record(const Json& payload, const TelemetrySample& sample) {
  msfs_nav_guidance_detail::Snapshot snapshot = msfs_nav_guidance_detail::build_snapshot(payload, sample);
  Signature signature = msfs_nav_guidance_detail::signature_of(snapshot, sample);
  std::lock_guard lock(lock_);
  // The counter stops at COUNTER_MAX and does not overflow.
  if (packets_observed_ < COUNTER_MAX) ++packets_observed_;
  if (!signature_ || !msfs_nav_guidance_detail::same_signature(*signature_, signature)) {
    // Must run before signature_ is assigned: an empty signature_ is what marks the record as a
    // first observation. It also reads the snapshot, which is moved away at the end. With a limit
    // of 3, a fourth record pushes out the oldest.
    transitions_.push_back(msfs_nav_guidance_detail::transition_record(!signature_.has_value(), snapshot, sample));
    while (static_cast<std::int64_t>(transitions_.size()) > max_transitions_) transitions_.pop_front();
    signature_ = std::move(signature);
  }
  latest_ = std::move(snapshot);
}

// Emptying the signature makes the next packet a first observation again, even if its state is the
// same as before. The limit stays as constructed.
void MSFSNavGuidanceEvidenceTracker::clear() {
  std::lock_guard lock(lock_);
  latest_.reset();
  signature_.reset();
  transitions_.clear();
  packets_observed_ = 0;
}

Json MSFSNavGuidanceEvidenceTracker::summary() const {
  // Snapshot and counts are copied under one lock, so they belong to the same moment. The JSON is
  // built after the lock is released, which keeps that slower work from holding up record.
  std::optional<msfs_nav_guidance_detail::Snapshot> latest;
  std::int64_t packets = 0;
  std::size_t transition_count = 0;
  {
    std::lock_guard lock(lock_);
    latest = latest_;
    packets = packets_observed_;
    transition_count = transitions_.size();
  }
  Json out = Json::object();
  out["schema"] = std::string(MSFS_NAV_GUIDANCE_EVIDENCE_SCHEMA);
  out["authority"] = "diagnostic_only";
  out["authority_used"] = false;
  out["packets_observed"] = packets;
  out["history_bounded"] = true;
  out["transition_limit"] = max_transitions_;
  // Counts the records still held, not those ever made, so it stops growing at the transition
  // limit.
  out["transition_count"] = transition_count;
  // Before the first packet, and after clear, this is an empty object and not null.
  out["latest"] = latest ? msfs_nav_guidance_detail::to_json(*latest) : Json::object();
  return out;
}

Json MSFSNavGuidanceEvidenceTracker::transitions() const {
  Json out = Json::array();
  // Held for the whole copy, since record may drop the front element at any time. The records come
  // out oldest first, and the caller gets its own copies.
  std::lock_guard lock(lock_);
  for (const Json& record : transitions_) out.push_back(record);
  return out;
}

}  // namespace flyvane_v2::core
