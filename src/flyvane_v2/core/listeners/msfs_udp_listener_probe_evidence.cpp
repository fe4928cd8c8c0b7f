/*
 * Checks an aircraft identity probe block and rebuilds it from the checked values, so members it
 * does not know are not passed on. The serialized size is bounded first, then the header members
 * are checked, then the loaded aircraft, the probe transport and each probe observation. The first
 * failure ends the work with a reason and no block; nothing is repaired by leaving a bad part out.
 * An accepted block can then be reduced to a signature, which tells whether anything material
 * differs from the block before. No state is kept between calls.
 */
#include "flyvane_v2/core/listeners/msfs_udp_listener_probe_evidence.hpp"

#include <array>
#include <cmath>
#include <charconv>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_values.hpp"

namespace flyvane_v2::core::msfs_probe_evidence {

namespace values = msfs_udp_listener_values;
using adapters::overlay_blocks::find_entry;

namespace {

constexpr std::int64_t kMaxGeneration = 1'000'000'000;
constexpr std::int64_t kMaxPacketSequence = 9'000'000'000'000'000;
constexpr std::int64_t kMaxCount = 1'000'000;
// The limit itself is allowed. The signed branch of probe_value spells the same bound out as
// integers, so the two must be changed together.
constexpr double kMaxValueMagnitude = 1'000'000.0;

// The reason goes out with an empty block; callers test the block, not the text.
Normalized refused(std::string reason) { return {std::nullopt, std::move(reason)}; }

// Absence can be given as a missing member, null or an empty string. Other values, such as 0,
// false or a string of blanks, are not absence and go on to the check of their field.
bool absent_null_or_empty(const Json* value) {
  return value == nullptr || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty());
}

Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json or_null(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// An empty string passes, so a caller that needs at least one character tests for that separately,
// as probe_observation does.
bool all_of_chars(std::string_view s, bool (*allowed)(char)) {
  for (char c : s) {
    if (!allowed(c)) return false;
  }
  return true;
}

bool lower_digit_or_underscore(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool parent_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}
// Capitals are not accepted here; the fingerprint is lowered before it is tested.
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A base name: trimmed, 1 to 128 characters, no control character, no separator, not a bare
// drive ("C:").
std::optional<std::string> basename(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  // Trimmed before it is measured, so a name made only of blanks has length 0 and is refused.
  std::string name = text::strip(value.get_ref<const std::string&>());
  // The limit counts code points, not bytes: 128 letters of two bytes each make 256 bytes and
  // still pass.
  const std::size_t length = text::code_point_count(name);
  if (length < 1 || length > 128) return std::nullopt;
  for (char c : name) {
    // Where char is signed, the bytes of a multibyte UTF-8 character are negative and would
    // compare as below 32. The cast keeps such names from being refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127 || c == '/' || c == '\\') return std::nullopt;
  }
  const bool bare_drive = name.size() == 2 && name[1] == ':' &&
                          ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (bare_drive) return std::nullopt;
  return name;
}

// Either object is set and reason is "accepted", or object is empty and reason tells which check
// failed.
struct Checked {
  std::optional<Json> object;
  std::string reason;
};

// Checks each member alone first and then the set as a whole against the status, because the
// status decides which members must be there and which must not.
Checked aircraft_loaded(const Json* value) {
  // Up to eight members are allowed though six are read; the extra ones do not appear in the
  // result.
  if (value == nullptr || !value->is_object() || value->size() > 8) return {std::nullopt, "invalid_aircraft_loaded_evidence"};
  const auto status = values::safe_evidence_token(find_entry(*value, "aircraft_loaded_path_status"));
  const auto reason = values::safe_evidence_token(find_entry(*value, "aircraft_loaded_path_reason"));
  if (!status || (*status != "sanitized" && *status != "sanitized_depth_bounded" && *status != "unavailable" &&
                  *status != "invalid")) {
    return {std::nullopt, "invalid_aircraft_loaded_status"};
  }
  if (!reason) return {std::nullopt, "invalid_aircraft_loaded_reason"};

  std::optional<std::string> name;
  if (const Json* raw = find_entry(*value, "aircraft_loaded_file_basename"); !absent_null_or_empty(raw)) {
    name = basename(*raw);
    if (!name) return {std::nullopt, "invalid_aircraft_loaded_basename"};
  }
  std::optional<std::string> parent;
  if (const Json* raw = find_entry(*value, "aircraft_loaded_parent_candidate"); !absent_null_or_empty(raw)) {
    // Taken as received: a parent with blanks around it is refused, not trimmed.
    if (!raw->is_string()) return {std::nullopt, "invalid_aircraft_loaded_parent"};
    const std::string& text = raw->get_ref<const std::string&>();
    // The size is in bytes, which here equals characters, since the allowed characters are all
    // ASCII.
    if (text.size() > 128 || !all_of_chars(text, parent_char)) return {std::nullopt, "invalid_aircraft_loaded_parent"};
    parent = text;
  }
  std::optional<std::int64_t> depth;
  // Unlike the text members, an empty string does not count as absent here and goes to the integer
  // check. Depth 0 is a value and is kept.
  if (const Json* raw = find_entry(*value, "aircraft_loaded_path_depth"); raw != nullptr && !raw->is_null()) {
    depth = values::bounded_nonnegative_int(raw, 255);
    if (!depth) return {std::nullopt, "invalid_aircraft_loaded_depth"};
  }
  std::optional<std::string> fingerprint;
  if (const Json* raw = find_entry(*value, "aircraft_loaded_path_fingerprint"); !absent_null_or_empty(raw)) {
    // Lowered before both the test and the storing, so the same fingerprint in capitals passes and
    // does not look like a change in the signature.
    std::string text = text::to_lower(values::text_form(raw));
    if (text.size() < 16 || text.size() > 24 || !all_of_chars(text, lower_hex)) {
      return {std::nullopt, "invalid_aircraft_loaded_fingerprint"};
    }
    fingerprint = std::move(text);
  }
  // The prefix covers both "sanitized" and "sanitized_depth_bounded". The tests ask whether a
  // value is present, so depth 0 satisfies them. The parent may be missing, as a path need not
  // give one.
  if (status->starts_with("sanitized") && (!name || !depth || !fingerprint)) {
    return {std::nullopt, "incomplete_sanitized_aircraft_loaded_evidence"};
  }
  // A status that says there is no usable path must not come with details of one, so a single
  // leftover member refuses the evidence.
  if ((*status == "unavailable" || *status == "invalid") && (name || parent || depth || fingerprint)) {
    return {std::nullopt, "unsafe_invalid_aircraft_loaded_evidence"};
  }
  Json out = Json::object();
  auto& out_members = out.get_ref<Json::object_t&>();
  out_members.append_new("aircraft_loaded_file_basename", Json(or_null(name)));
  out_members.append_new("aircraft_loaded_parent_candidate", Json(or_null(parent)));
  out_members.append_new("aircraft_loaded_path_depth", Json(or_null(depth)));
  out_members.append_new("aircraft_loaded_path_fingerprint", Json(or_null(fingerprint)));
  out_members.append_new("aircraft_loaded_path_status", Json(*status));
  out_members.append_new("aircraft_loaded_path_reason", Json(*reason));
  return {std::move(out), "accepted"};
}

std::optional<Json> probe_transport(const Json* value) {
  if (value == nullptr || !value->is_object() || value->size() > 4) return std::nullopt;
  const Json* supported = find_entry(*value, "supported");
  const auto reason = values::safe_evidence_token(find_entry(*value, "reason"));
  const auto transport = values::safe_evidence_token(find_entry(*value, "transport"));
  // The flag must be a real boolean; 1 or "true" refuses the transport.
  if (supported == nullptr || !supported->is_boolean() || !reason || !transport) return std::nullopt;
  Json out = Json::object();
  auto& out_members = out.get_ref<Json::object_t&>();
  out_members.append_new("supported", Json(supported->get<bool>()));
  out_members.append_new("reason", Json(*reason));
  out_members.append_new("transport", Json(*transport));
  return out;
}

// A probe value: null, a boolean, or a number of magnitude at most one million (reals kept to
// six decimals, as Python's round() gives them).
std::optional<Json> probe_value(const Json* value) {
  // The outer optional tells accepted from refused, and the inner Json may be null. A missing
  // value therefore returns a null Json, which is accepted, while nullopt means refused.
  if (value == nullptr || value->is_null()) return Json(nullptr);
  if (value->is_boolean()) return *value;
  if (value->is_number_integer()) {
    // Unsigned values are read as such. Read as signed, 18446744073709551615 would turn into -1
    // and pass the range test.
    if (value->is_number_unsigned()) {
      const auto n = value->get<std::uint64_t>();
      return n <= static_cast<std::uint64_t>(kMaxValueMagnitude) ? std::optional<Json>(*value) : std::nullopt;
    }
    const auto n = value->get<std::int64_t>();
    // Both bounds are written out instead of taking the absolute value, which would overflow for
    // the smallest 64-bit integer.
    return n >= -1'000'000 && n <= 1'000'000 ? std::optional<Json>(*value) : std::nullopt;
  }
  if (value->is_number_float()) {
    const double x = value->get<double>();
    // The finite test is needed beside the range test: a NaN compares false with the limit and
    // would get through.
    if (!std::isfinite(x) || std::fabs(x) > kMaxValueMagnitude) return std::nullopt;
    // Fixed six-decimal text rounds the exact binary value to nearest, ties to even, as
    // round(x, 6) does; reading it back gives the nearest double.
    char buf[64];
    // The longest text possible is "-1000000.000000", 15 characters, so the buffer cannot run out.
    // As an example, 0.1234567 becomes "0.123457" and is read back as 0.123457.
    const auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
    // Starts as x because from_chars leaves its target unchanged when it fails.
    double rounded = x;
    std::from_chars(buf, written.ptr, rounded);
    return Json(rounded);
  }
  return std::nullopt;
}

// Returns a rebuilt copy or nothing. The caller gives one common reason for every failure in here,
// so the cause of a refusal is not told apart.
std::optional<Json> probe_observation(const Json& value, std::int64_t expected_generation,
                                      std::int64_t expected_packet_sequence) {
  if (!value.is_object() || value.size() > 16) return std::nullopt;
  const std::string probe_id = values::text_form(find_entry(value, "probe_id"));
  // The empty test is needed because the character test lets an empty string through. The 48 is in
  // bytes, the same as characters for this set.
  if (probe_id.empty() || probe_id.size() > 48 || !all_of_chars(probe_id, lower_digit_or_underscore)) return std::nullopt;
  const auto transport = values::safe_evidence_token(find_entry(value, "transport"));
  if (!transport) return std::nullopt;
  const std::string availability = values::text_form(find_entry(value, "availability"));
  static constexpr std::array<std::string_view, 5> kAvailability{"present_zero", "present_nonzero", "present_changed",
                                                                 "unavailable", "read_error"};
  if (std::find(kAvailability.begin(), kAvailability.end(), availability) == kAvailability.end()) return std::nullopt;
  const auto generation = values::bounded_nonnegative_int(find_entry(value, "generation"), kMaxGeneration);
  const auto sequence =
      values::bounded_nonnegative_int(find_entry(value, "connector_packet_sequence"), kMaxPacketSequence);
  // Each observation must come from the same packet as its block: with the block at 5/120, an
  // observation at 5/119 is refused. An empty optional is unequal to any number, so a missing or
  // out-of-range member fails here too, and the dereferences below are sound.
  if (generation != expected_generation || sequence != expected_packet_sequence) return std::nullopt;
  std::optional<Json> probe = probe_value(find_entry(value, "value"));
  if (!probe) return std::nullopt;
  const auto first_observed = values::safe_timestamp(find_entry(value, "first_observed_at_utc"));
  const auto observed = values::safe_timestamp(find_entry(value, "observed_at_utc"));
  if (!first_observed || !observed) return std::nullopt;
  const auto transitions = values::bounded_nonnegative_int(find_entry(value, "transition_count"), kMaxCount);
  const auto samples = values::bounded_nonnegative_int(find_entry(value, "sample_count"), kMaxCount);
  const auto stable = values::bounded_nonnegative_int(find_entry(value, "consecutive_stable_count"), kMaxCount);
  // Counts of 0 are accepted, since the test is for presence. The counts are not compared with
  // each other.
  if (!transitions || !samples || !stable) return std::nullopt;
  Json out = Json::object();
  auto& out_members = out.get_ref<Json::object_t&>();
  out_members.append_new("probe_id", Json(probe_id));
  out_members.append_new("transport", Json(*transport));
  out_members.append_new("generation", Json(*generation));
  out_members.append_new("connector_packet_sequence", Json(*sequence));
  out_members.append_new("first_observed_at_utc", Json(*first_observed));
  out_members.append_new("observed_at_utc", Json(*observed));
  out_members.append_new("availability", Json(availability));
  out_members.append_new("value", Json(std::move(*probe)));
  out_members.append_new("transition_count", Json(*transitions));
  out_members.append_new("sample_count", Json(*samples));
  out_members.append_new("consecutive_stable_count", Json(*stable));
  return out;
}

}  // namespace

// The expected numbers come from the packet around the block. Where the packet has none, that
// comparison is skipped, but the block must still carry its own numbers within range.
Normalized normalize_aircraft_identity_probe_evidence(const Json& value, std::optional<std::int64_t> expected_generation,
                                                      std::optional<std::int64_t> expected_packet_sequence) {
  if (!value.is_object()) return refused("evidence_not_object");
  // The size check comes before any member is read, so every later check works on a bounded
  // block. Every decoded value serialises, so "evidence_not_serializable" cannot arise here.
  if (pyjson::dumps_size(value, pyjson::DumpsOptions{}) > MAX_BYTES) return refused("evidence_too_large");
  const Json* schema = find_entry(value, "schema");
  if (schema == nullptr || !schema->is_string() || schema->get_ref<const std::string&>() != SCHEMA) {
    return refused("unsupported_schema");
  }
  const Json* mode = find_entry(value, "mode");
  if (mode == nullptr || !mode->is_string() || mode->get_ref<const std::string&>() != "observation_only") {
    return refused("invalid_mode");
  }
  const Json* automatic = find_entry(value, "automatic_profile_selection_enabled");
  // The member must be present and false. Leaving it out is refused in the same way as true.
  if (automatic == nullptr || !automatic->is_boolean() || automatic->get<bool>()) {
    return refused("automatic_selection_not_disabled");
  }
  const auto generation = values::bounded_nonnegative_int(find_entry(value, "generation"), kMaxGeneration);
  const auto sequence =
      values::bounded_nonnegative_int(find_entry(value, "connector_packet_sequence"), kMaxPacketSequence);
  const auto event_seq = values::bounded_nonnegative_int(find_entry(value, "aircraft_loaded_event_seq"), kMaxGeneration);
  if (!generation || !sequence || !event_seq) return refused("invalid_sequence");
  // Catches a block copied from another state of the connector: a packet of generation 6 carrying
  // a block of generation 5 is refused.
  if (expected_generation && *expected_generation != *generation) return refused("generation_mismatch");
  if (expected_packet_sequence && *expected_packet_sequence != *sequence) return refused("packet_sequence_mismatch");
  const auto reset_reason = values::safe_evidence_token(find_entry(value, "reset_reason"));
  if (!reset_reason) return refused("invalid_reset_reason");
  std::optional<std::string> observed_at;
  // A block without an observation time is accepted and gets null; a time that is given but fails
  // the check refuses the block.
  if (const Json* raw = find_entry(value, "observed_at_utc"); !absent_null_or_empty(raw)) {
    observed_at = values::safe_timestamp(raw);
    if (!observed_at) return refused("invalid_observed_timestamp");
  }
  Checked loaded = aircraft_loaded(find_entry(value, "aircraft_loaded"));
  // Passes on the helper's own reason, which names the failing member.
  if (!loaded.object) return refused(std::move(loaded.reason));
  std::optional<Json> transport = probe_transport(find_entry(value, "fbw_probe_transport"));
  if (!transport) return refused("invalid_probe_transport");
  const Json* summary = find_entry(value, "probe_summary");
  // An empty list is accepted; five observations refuse the whole block.
  if (summary == nullptr || !summary->is_array() || summary->size() > 4) return refused("invalid_probe_summary");
  Json observations = Json::array();
  for (const Json& element : *summary) {
    // Compared with the block's own numbers and not the expected ones, which may be absent. Where
    // they were given, they have already been found equal.
    std::optional<Json> observation = probe_observation(element, *generation, *sequence);
    if (!observation) return refused("invalid_probe_observation");
    observations.push_back(std::move(*observation));
  }

  // Built from the checked copies, not by editing the input. The mode and the automatic flag are
  // written as constants, as the checks above let no other value through.
  Json out = Json::object();
  auto& out_members = out.get_ref<Json::object_t&>();
  out_members.append_new("schema", Json(std::string(SCHEMA)));
  out_members.append_new("mode", Json("observation_only"));
  out_members.append_new("automatic_profile_selection_enabled", Json(false));
  out_members.append_new("generation", Json(*generation));
  out_members.append_new("aircraft_loaded_event_seq", Json(*event_seq));
  out_members.append_new("connector_packet_sequence", Json(*sequence));
  out_members.append_new("observed_at_utc", Json(or_null(observed_at)));
  out_members.append_new("reset_reason", Json(*reset_reason));
  out_members.append_new("aircraft_loaded", Json(std::move(*loaded.object)));
  out_members.append_new("fbw_probe_transport", Json(std::move(*transport)));
  out_members.append_new("probe_summary", Json(std::move(observations)));
  return {std::move(out), "accepted"};
}

// Meant for a block that has been normalized, so equal evidence has equal form. Packet sequence,
// timestamps, sample_count and consecutive_stable_count are left out because they can move while
// the evidence stays the same; with them in, nearly every packet would count as a change.
Json material_signature(const Json& block) {
  const Json& loaded = member_or_null(block, "aircraft_loaded");
  const Json& transport = member_or_null(block, "fbw_probe_transport");
  Json probes = Json::array();
  if (const Json& summary = member_or_null(block, "probe_summary"); summary.is_array()) {
    for (const Json& observation : summary) {
      // Values were rounded to six decimals before this point, so noise below that is not a
      // change. The order of the probes does count: the same two probes swapped give a different
      // signature.
      probes.push_back(Json::array({member_or_null(observation, "probe_id"), member_or_null(observation, "availability"),
                                    member_or_null(observation, "value"),
                                    member_or_null(observation, "transition_count")}));
    }
  }
  // The entries are compared by position, with null standing for a missing member, so a gap cannot
  // shift later entries. Reordering this list changes every signature, which matters only against
  // one already held.
  return Json::array({member_or_null(block, "generation"), member_or_null(block, "aircraft_loaded_event_seq"),
                      member_or_null(loaded, "aircraft_loaded_file_basename"),
                      member_or_null(loaded, "aircraft_loaded_parent_candidate"),
                      member_or_null(loaded, "aircraft_loaded_path_depth"),
                      member_or_null(loaded, "aircraft_loaded_path_fingerprint"),
                      member_or_null(loaded, "aircraft_loaded_path_status"),
                      member_or_null(loaded, "aircraft_loaded_path_reason"), member_or_null(transport, "supported"),
                      member_or_null(transport, "reason"), member_or_null(transport, "transport"), std::move(probes),
                      member_or_null(block, "reset_reason")});
}

}  // namespace flyvane_v2::core::msfs_probe_evidence
