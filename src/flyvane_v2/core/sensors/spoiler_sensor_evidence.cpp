/*
 * Turns one simulator packet into a spoiler evidence record and, in step with it, the spoiler
 * fields of the sample. Each builder fills the shared header, decodes the raw values into
 * optionals, settles the sample fields, then writes the armed, command, actual, comparison and
 * verdict sections from those same optionals. An empty optional means no usable value and is
 * carried through as null rather than turned into zero or false. The X-Plane path also weighs
 * freshness and branches on the aircraft profile, so it needs the profile's normaliser to have
 * filled the sample first. Binding works on the record a builder has already stored, and the
 * serialisers at the end expand the member lists from the header.
 */
#include "flyvane_v2/core/sensors/spoiler_sensor_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"
#include "flyvane_v2/core/sensors/evidence_frame_detail.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"

namespace flyvane_v2::core {
namespace {

using evidence_frame::json_raw;
using evidence_frame::raw_value;

// Both profile names are matched against a trimmed, lower-cased key, so they must stay lower-case
// here or their branches would not be reached.
constexpr std::string_view kTu154Profile = "felis_tu154";
constexpr std::string_view kE170Profile = "xcrafts_e170";
// Used verbatim as the payload key, so the spelling, double l included, has to agree with the key
// the payload carries.
constexpr std::string_view kTu154LeverSource = "sim/custom/controlls/spoilers_lever";
// Absorbs floating-point rounding: 0.30000000000000004 against 0.3 still counts as a match, while
// a difference of 0.001 does not.
constexpr double kMatchTolerance = 1e-09;

// Values the normalisers left on the sample go into the record; a record never holds a
// non-finite number, so such a value reads as absent.
using json_readers::finite_or_none;

// Keeps the length and order of the list, so an index still names the same panel: {5.0, NaN, 7.0}
// becomes {5.0, null, 7.0}. An absent list stays absent, which is distinct from an empty one.
[[nodiscard]] TelemetrySample::Reals finite_list(const TelemetrySample::Reals& values) {
  if (!values) return std::nullopt;
  std::vector<std::optional<double>> out;
  out.reserve(values->size());
  for (const auto& v : *values) out.push_back(finite_or_none(v));
  return out;
}

// Three outcomes: an unknown ratio stays unknown instead of reading as retracted. The test is
// strict, so exactly 0.01 gives false and 0.02 gives true.
[[nodiscard]] std::optional<bool> deployed_of(const std::optional<double>& ratio_value) {
  if (!ratio_value) return std::nullopt;
  return *ratio_value > SPOILER_DEPLOYED_BOOLEAN_THRESHOLD;
}

// The signed delta is actual minus command, so a negative value means the panels are out less than
// commanded. Command 0.5 with actual 0.3 gives about -0.2, an absolute delta of about 0.2 and
// "different". If either side is absent, both deltas and mismatch_observed stay null, so an
// unknown is not reported as agreement.
[[nodiscard]] SpoilerComparison comparison(const std::optional<double>& command, const std::optional<double>& actual) {
  SpoilerComparison out;
  out.comparable = command && actual;
  if (out.comparable) {
    out.command_actual_delta = *actual - *command;
    out.absolute_delta = std::fabs(*out.command_actual_delta);
    out.mismatch_observed = *out.absolute_delta > kMatchTolerance;
  }
  // The absolute delta exists only for a comparable pair, so testing it first guards the
  // dereference. What falls through is either a pair within tolerance or a pair with a side
  // absent.
  out.state = out.absolute_delta && *out.absolute_delta > kMatchTolerance ? "different"
              : out.comparable                                            ? "match"
                                                                          : "not_comparable";
  out.fault_inference = false;
  out.time_lag_fault_inference = false;
  return out;
}

// The header and the five separation flags every spoiler record starts with.
template <class Record>
void set_header(Record& record, std::string_view simulator, std::string_view profile, const Json& raw,
                const evidence_frame::RawStamps* stamps) {
  // A template because the two record types share member names but no base class. Passing null
  // stamps is allowed, and is what callers without previously read stamps do.
  evidence_frame::fill_header(record, SPOILER_SENSOR_EVIDENCE_SCHEMA, simulator, profile, raw,
                              evidence_frame::GenerationKeyOrder::common, stamps);
  // These five flags are fixed statements about how the record was built. They do not depend on
  // the packet, so a reader must not take them as measured results.
  record.authority_used = false;
  record.command_actual_semantics_separated = true;
  record.armed_deployed_semantics_separated = true;
  record.fault_inference = false;
  record.asymmetry_fault_inference = false;
}

// Separates a value that was not there from one that was there but could not be decoded: null raw
// gives missing, any other unusable raw gives invalid.
[[nodiscard]] EvidenceStatus present_status(bool valid, const Json& raw) {
  if (valid) return EvidenceStatus::supported;
  return raw.is_null() ? EvidenceStatus::missing : EvidenceStatus::invalid;
}

// The members an MSFS armed or command section shares, for a value of this packet.
template <class Section>
void set_packet_value(Section& section, std::string_view source, const Json& raw, std::string_view unit, bool valid) {
  section.source = source;
  section.raw_value = json_raw(raw);
  section.raw_unit = unit;
  // Set even when the raw value is null, since it describes the packet the lookup was made in.
  // Whether a usable value came out of it is told by valid and status.
  section.fresh = true;
  section.valid = valid;
  section.status = present_status(valid, raw);
}

// The generic X-Plane observation with a ratio: withheld when a freshness entry exists
// and does not vouch for a fresh value of the current generation.
struct RatioObservation {
  evidence_frame::XPlaneObservation observation;
  // Empty when the raw value is no usable ratio or when freshness withholds it. The observation
  // keeps the raw value in both cases, which lets the status name the cause.
  std::optional<double> ratio;
};

[[nodiscard]] RatioObservation xplane_ratio_observation(const Json& payload, const XPlaneFreshness& freshness,
                                                        std::string_view source) {
  RatioObservation out{evidence_frame::xplane_observation(payload, freshness, source), std::nullopt};
  out.ratio = json_readers::unit_ratio(out.observation.raw(), json_readers::kNumbersOnly);
  // An empty entry means no freshness information exists for the source, and the ratio then
  // passes. With an entry, both conditions must hold: a fresh value from another generation is
  // dropped, and so is a stale one of the current generation.
  if (!out.observation.entry.empty() && !(out.observation.fresh && out.observation.generation_match)) {
    out.ratio.reset();
  }
  return out;
}

// The order of the tests decides which cause is reported. A usable ratio wins outright, and a
// value that is both stale and from another generation reads as generation_mismatch. Invalid is
// left for a value that is present, fresh and current but yields no ratio.
[[nodiscard]] EvidenceStatus xplane_value_status(const std::optional<double>& ratio_value, const Json& raw,
                                                 const evidence_frame::XPlaneObservation& observation) {
  if (ratio_value) return EvidenceStatus::supported;
  if (raw.is_null()) return EvidenceStatus::missing;
  if (!observation.generation_match) return EvidenceStatus::generation_mismatch;
  if (!observation.fresh) return EvidenceStatus::stale;
  return EvidenceStatus::invalid;
}

}  // namespace

// Decodes the four packet values first, then writes the same results to the sample and the record,
// so the two cannot disagree about this packet.
const MsfsSpoilerSensorEvidence& apply_msfs_spoiler_evidence(TelemetrySample& sample, const Json& raw,
                                                              std::string_view profile,
                                                              const evidence_frame::RawStamps* stamps) {
  // Filled in its holder; stored on the sample once complete.
  Evidence evidence;
  // This reference is returned after the holder has been moved into the sample. That relies on the
  // move handing over the record without relocating it; a holder that kept records inline would
  // leave the reference dangling.
  auto& record = Evidence::emplace<MsfsSpoilerSensorEvidence>(evidence);
  set_header(record, "msfs", profile, raw, stamps);

  const evidence_frame::RawLookup packet(raw);
  const Json& armed_raw = packet("SPOILERS ARMED");
  const Json& handle_raw = packet("SPOILERS HANDLE POSITION");
  const Json& left_raw = packet("SPOILERS LEFT POSITION");
  const Json& right_raw = packet("SPOILERS RIGHT POSITION");

  std::optional<bool> armed = json_readers::boolean_zero_or_one(armed_raw, json_readers::kNumbersOnly);
  if (!armed) armed = sample.spoilers_armed;  // the adapter's resolution, possibly null
  const std::optional<double> command = json_readers::percent_as_ratio(handle_raw, json_readers::kNumbersOnly);
  const std::optional<double> left = json_readers::percent_as_ratio(left_raw, json_readers::kNumbersOnly);
  const std::optional<double> right = json_readers::percent_as_ratio(right_raw, json_readers::kNumbersOnly);

  std::optional<double> aggregate;
  // Takes the larger of the panels that decoded: 0.3 and 0.5 give 0.5, and 0.4 with an absent
  // partner gives 0.4. The test is for presence, not for a nonzero ratio, so a retracted panel at
  // 0.0 counts and only two absent panels leave the aggregate empty.
  for (const auto& component : {left, right}) {
    if (component) aggregate = aggregate ? std::max(*aggregate, *component) : *component;
  }
  const int valid_count = int{left.has_value()} + int{right.has_value()};
  // Matters only when no panel decoded: it tells unusable raw values, reported as invalid, from
  // two nulls, reported as missing.
  const bool any_present = !left_raw.is_null() || !right_raw.is_null();
  const std::string_view coverage = valid_count == 2   ? "complete"
                                    : valid_count == 1 ? "partial_component_coverage"
                                    : any_present      ? "invalid"
                                                       : "missing";
  const std::optional<bool> deployed = deployed_of(aggregate);

  // Always written, null included; the handle never stands in for a missing actual.
  sample.spoilers_armed = armed;
  sample.speedbrake_handle_ratio = command;
  sample.spoilers_deployed_ratio = aggregate;
  sample.spoilers_deployed = deployed;

  // Validity follows the resolved value, not the raw one. If the packet has no armed value but the
  // adapter supplied one, the section shows a null raw value together with valid and supported.
  set_packet_value(record.armed, "SPOILERS ARMED", armed_raw, "Bool", armed.has_value());
  record.armed.canonical_value = armed;
  set_packet_value(record.command, "SPOILERS HANDLE POSITION", handle_raw, "Percent", command.has_value());
  record.command.handle_ratio = command;
  record.command.semantics = "cockpit_handle_command";
  using enum EvidenceStatus;
  using C = EvidenceConfidence;
  MsfsSpoilerActual& actual = record.actual;
  actual.source = "SPOILERS LEFT POSITION; SPOILERS RIGHT POSITION";
  actual.valid = aggregate.has_value();
  actual.aggregate_ratio = aggregate;
  actual.aggregate_policy = SPOILERS_DEPLOYED_RATIO_AGGREGATE_POLICY;
  actual.deployed = deployed;
  actual.deployed_boolean_threshold = SPOILER_DEPLOYED_BOOLEAN_THRESHOLD;
  actual.actual_left_ratio = left;
  actual.actual_right_ratio = right;
  // The component lists are parallel, with left at index 0 and right at index 1. Absent panels
  // keep their slot, so every list must be filled in this order and with two elements.
  actual.component_ratios = {left, right};
  actual.component_sources = {"SPOILERS LEFT POSITION", "SPOILERS RIGHT POSITION"};
  // Built with push_back because a braced list would copy each Json out of the initializer list.
  actual.component_raw_values.reserve(2);
  actual.component_raw_values.push_back(json_raw(left_raw));
  actual.component_raw_values.push_back(json_raw(right_raw));
  actual.component_raw_unit = "Percent";
  actual.component_freshness = {EvidenceFreshness::current_packet, EvidenceFreshness::current_packet};
  actual.component_valid = {left.has_value(), right.has_value()};
  actual.component_coverage = coverage;
  // Needs both panels: 0.3 and 0.5 give about 0.2, while one missing panel gives null rather than
  // a spread measured against zero.
  actual.component_spread = left && right ? std::optional<double>(std::fabs(*left - *right)) : std::nullopt;
  actual.status = valid_count == 2 ? supported : valid_count == 1 ? partial : any_present ? invalid : missing;
  actual.confidence = valid_count == 2 ? C::high : valid_count == 1 ? C::medium : C::none;
  actual.runtime_fidelity = "unproven_for_complex_addons";

  record.comparison = comparison(command, aggregate);
  // Coarser than the status of the actual section: one valid panel makes the record supported
  // while that section says partial. Without any panel, a usable handle still makes the record
  // partial.
  record.status = aggregate ? supported : !command ? missing : partial;
  // Counts valid panels first and falls back to the handle. A packet with only the handle gets low
  // here, although the actual section has confidence none.
  record.confidence = valid_count == 2 ? C::high : valid_count == 1 ? C::medium : command ? C::low : C::none;
  record.limitations = {"generic_simconnect_actual_positions_do_not_prove_complex_addon_fidelity",
                        "command_actual_difference_is_not_a_fault", "component_spread_is_not_an_asymmetry_fault"};
  sample.spoiler_sensor_evidence = std::move(evidence);
  return record;
}

// Reads the freshness from the payload itself and forwards to the overload below, leaving the
// stamps null.
const XPlaneSpoilerSensorEvidence& apply_xplane_spoiler_evidence(TelemetrySample& sample, const Json& raw,
                                                                  std::string_view profile) {
  const XPlaneFreshness freshness = XPlaneFreshness::of_payload(raw);
  return apply_xplane_spoiler_evidence(sample, raw, freshness, profile);
}

// Starts from the generic datarefs and lets the profile branch replace what does not apply. For
// the two named profiles, the command, armed and deployed values come from the sample, so running
// this before their normaliser would record whatever the fields held earlier.
const XPlaneSpoilerSensorEvidence& apply_xplane_spoiler_evidence(TelemetrySample& sample, const Json& raw,
                                                                  const XPlaneFreshness& freshness,
                                                                  std::string_view profile,
                                                                  const evidence_frame::RawStamps* stamps) {
  // Filled in its holder; stored on the sample once complete.
  Evidence evidence;
  auto& record = Evidence::emplace<XPlaneSpoilerSensorEvidence>(evidence);
  set_header(record, "xplane", profile, raw, stamps);

  // Not const: their freshness entries are moved into the record at the end.
  RatioObservation handle = xplane_ratio_observation(raw, freshness, XPLANE_HANDLE_SOURCE);
  RatioObservation actual_obs = xplane_ratio_observation(raw, freshness, XPLANE_ACTUAL_SOURCE);
  // An empty profile reads as "default"; a name already lower-case and trimmed is not copied.
  std::string profile_buffer;
  // The view may point into profile_buffer, so the buffer has to live as long as the key is used.
  const std::string_view profile_key =
      text::lower_trimmed_view(profile.empty() ? std::string_view("default") : profile, profile_buffer);

  // These locals hold the generic answer. The branches below override only some of them, so
  // anything a branch leaves alone, such as the raw handle value for the E170, still describes the
  // generic dataref.
  std::optional<double> command = handle.ratio;
  const Json* command_raw = &handle.observation.raw();
  std::optional<double> actual_ratio = actual_obs.ratio;
  std::string_view actual_source = XPLANE_ACTUAL_SOURCE;
  EvidenceStatus actual_status =
      xplane_value_status(actual_ratio, actual_obs.observation.raw(), actual_obs.observation);
  std::optional<std::string> actual_limitation = actual_obs.observation.reason;
  std::string_view command_source = XPLANE_HANDLE_SOURCE;
  const bool tu154 = profile_key == kTu154Profile;

  if (tu154) {
    // Panels are reported in degrees; no ratio is derived from them.
    command = finite_or_none(sample.speedbrake_handle_ratio);
    command_raw = &raw_value(raw, kTu154LeverSource);
    // The source label moves to the custom lever only if the payload has a non-null value for it.
    if (!command_raw->is_null()) command_source = kTu154LeverSource;
    actual_ratio.reset();
    actual_source = "felis_tu154_actual_spoiler_panel_deflection_degrees";
    // Judged by whether a deployed state is known, not by whether it is true: panels known to be
    // retracted are supported as well.
    actual_status =
        sample.spoilers_deployed ? EvidenceStatus::supported_nonratio_representation : EvidenceStatus::missing;
    actual_limitation = "custom_actual_panel_degrees_have_no_proven_ratio_conversion";
    // Clears any ratio already on the sample so that it agrees with the record. The deployed flag
    // is left as it was, because it does not depend on a ratio here.
    sample.spoilers_deployed_ratio.reset();
  } else if (profile_key == kE170Profile) {
    // The verified profile contract withholds the generic operational spoiler state.
    command = finite_or_none(sample.speedbrake_handle_ratio);
    // Dropped even if the generic dataref delivered a fresh, usable ratio. The sample's own
    // deployment fields are not touched in this branch.
    actual_ratio.reset();
    actual_status = EvidenceStatus::actual_unavailable;
    actual_limitation = "verified_profile_contract_withholds_generic_operational_spoiler_state";
  } else {
    // Overwrites all three fields even with null, so a withheld ratio also removes an earlier
    // value and its deployed flag.
    sample.speedbrake_handle_ratio = command;
    sample.spoilers_deployed_ratio = actual_ratio;
    sample.spoilers_deployed = deployed_of(actual_ratio);
  }

  // Read from the sample as it stands. A false switch is a known state and counts as supported;
  // only an unset one is missing.
  record.armed = {.source = "profile_specific_armed_switch",
                  .canonical_value = sample.spoilers_armed,
                  .status = sample.spoilers_armed ? EvidenceStatus::supported : EvidenceStatus::missing,
                  .inferred_from_handle = false};

  // Freshness and reason stay those of the generic handle dataref in every branch. The
  // command and actual sections are written where the record holds them, member by member,
  // so no section is built beside the record to be moved in.
  XPlaneSpoilerCommand& command_section = record.command;
  command_section.source = command_source;
  command_section.raw_value = json_raw(*command_raw);
  command_section.raw_unit = "ratio; -0.5 is armed detent for generic source";
  command_section.handle_ratio = command;
  command_section.fresh = handle.observation.fresh;
  command_section.generation_match = handle.observation.generation_match;
  // With a command present this is supported whatever the handle's freshness. With none, the cause
  // is judged from the chosen raw value plus the generic handle's generation and freshness flags.
  command_section.status = xplane_value_status(command, *command_raw, handle.observation);
  // The entry and the reason are moved out, so nothing after this point may read them from the
  // handle observation again.
  command_section.freshness = std::move(handle.observation.entry);
  command_section.valid = command.has_value();
  command_section.limitation_reason = std::move(handle.observation.reason);
  command_section.semantics = "cockpit_handle_command";

  // Has to be read after the profile branches, since the generic one rewrites this field.
  const bool deployed_present = sample.spoilers_deployed.has_value();
  std::optional<SpoilerPanelDegrees> components;
  if (tu154) {
    components = SpoilerPanelDegrees{.inner_deg = finite_list(sample.spoiler_inner_deg),
                                     .middle_deg = finite_list(sample.spoiler_middle_deg),
                                     .roll_deg = finite_list(sample.spoiler_roll_deg)};
  }
  XPlaneSpoilerActual& actual_section = record.actual;
  actual_section.source = actual_source;
  // Still the raw value of the generic dataref, even when the ratio was withheld or the source
  // names the Tu-154 panels.
  actual_section.raw_value = json_raw(actual_obs.observation.raw());
  actual_section.raw_unit = "ratio";
  actual_section.aggregate_ratio = actual_ratio;
  actual_section.aggregate_policy = "direct_flightmodel_actual_ratio";
  actual_section.deployed = sample.spoilers_deployed;
  actual_section.deployed_boolean_threshold = SPOILER_DEPLOYED_BOOLEAN_THRESHOLD;
  actual_section.fresh = actual_obs.observation.fresh;
  actual_section.generation_match = actual_obs.observation.generation_match;
  actual_section.freshness = std::move(actual_obs.observation.entry);
  // The Tu-154 can be valid without a ratio: a known deployed state is enough, even if it is
  // false. Every other profile needs the ratio.
  actual_section.valid = actual_ratio.has_value() || (tu154 && deployed_present);
  actual_section.status = actual_status;
  // Rates the ratio alone, so a valid Tu-154 section still shows none here. Its known deployed
  // state is credited in the record's overall confidence instead.
  actual_section.confidence = actual_ratio ? EvidenceConfidence::high : EvidenceConfidence::none;
  actual_section.limitation_reason = std::move(actual_limitation);
  actual_section.component_coverage = tu154 && deployed_present ? "profile_specific_panel_components"
                                      : actual_ratio            ? "single_direct_aggregate_source"
                                                                : "missing";
  actual_section.profile_component_values = std::move(components);

  // Both named profiles have had their ratio cleared by now, so they come out as not_comparable
  // even with a valid command.
  record.comparison = comparison(command, actual_ratio);
  using enum EvidenceStatus;
  using C = EvidenceConfidence;
  // Tu-154 panels with a known state but no ratio give partial with medium confidence. A handle
  // value alone also gives partial, but with low confidence, and with neither the record is
  // missing and has none.
  record.status = actual_ratio ? supported : (command || deployed_present) ? partial : missing;
  record.confidence = actual_ratio ? C::high : deployed_present ? C::medium : command ? C::low : C::none;
  record.limitations = {"generic_flightmodel_actual_ratio_does_not_prove_addon_specific_fidelity",
                        "handle_is_never_used_as_actual_fallback", "armed_is_not_inferred_from_handle",
                        "command_actual_difference_is_not_a_fault"};
  // Stored last, so the sample receives a complete record. The reference returned next depends on
  // this move keeping the record at its address.
  sample.spoiler_sensor_evidence = std::move(evidence);
  return record;
}

void bind_spoiler_sensor_evidence(TelemetrySample& sample) {
  // The simulator's record, or a mapping a caller set.
  if (sample.spoiler_sensor_evidence.get<MsfsSpoilerSensorEvidence>() != nullptr) {
    // The record type has to be named at compile time, hence the test of what the holder contains.
    // Anything that is not an MSFS record, an empty holder included, takes the X-Plane call.
    evidence_frame::bind_record<MsfsSpoilerSensorEvidence>(sample, &TelemetrySample::spoiler_sensor_evidence);
  } else {
    evidence_frame::bind_record<XPlaneSpoilerSensorEvidence>(sample, &TelemetrySample::spoiler_sensor_evidence);
  }
}

// In each pair below, both functions expand the same member list that declares the struct's
// fields. A member is therefore added or reordered in the header list, not here, and the Json form
// and the streamed form stay in step.
Json SpoilerComparison::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_SPOILER_COMPARISON_MEMBERS); }
void SpoilerComparison::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_SPOILER_COMPARISON_MEMBERS); }
Json MsfsSpoilerArmed::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_MSFS_SPOILER_ARMED_MEMBERS); }
void MsfsSpoilerArmed::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_MSFS_SPOILER_ARMED_MEMBERS); }
Json MsfsSpoilerCommand::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_MSFS_SPOILER_COMMAND_MEMBERS); }
void MsfsSpoilerCommand::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_MSFS_SPOILER_COMMAND_MEMBERS); }
Json MsfsSpoilerActual::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_MSFS_SPOILER_ACTUAL_MEMBERS); }
void MsfsSpoilerActual::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_MSFS_SPOILER_ACTUAL_MEMBERS); }
Json XPlaneSpoilerArmed::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_XPLANE_SPOILER_ARMED_MEMBERS); }
void XPlaneSpoilerArmed::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_XPLANE_SPOILER_ARMED_MEMBERS); }
Json XPlaneSpoilerCommand::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_XPLANE_SPOILER_COMMAND_MEMBERS); }
void XPlaneSpoilerCommand::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_XPLANE_SPOILER_COMMAND_MEMBERS); }
Json SpoilerPanelDegrees::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_SPOILER_PANEL_DEGREES_MEMBERS); }
void SpoilerPanelDegrees::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_SPOILER_PANEL_DEGREES_MEMBERS); }
Json XPlaneSpoilerActual::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_XPLANE_SPOILER_ACTUAL_MEMBERS); }
void XPlaneSpoilerActual::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_XPLANE_SPOILER_ACTUAL_MEMBERS); }
// The list used here is the shared evidence list with the MSFS section types filled in, so a
// change to the shared list also reaches the X-Plane record.
Json MsfsSpoilerSensorEvidence::to_json() const {
  FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_MSFS_SPOILER_SENSOR_EVIDENCE_MEMBERS);
}
void MsfsSpoilerSensorEvidence::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_MSFS_SPOILER_SENSOR_EVIDENCE_MEMBERS); }
Json XPlaneSpoilerSensorEvidence::to_json() const {
  FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_XPLANE_SPOILER_SENSOR_EVIDENCE_MEMBERS);
}
void XPlaneSpoilerSensorEvidence::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_XPLANE_SPOILER_SENSOR_EVIDENCE_MEMBERS); }

}  // namespace flyvane_v2::core
