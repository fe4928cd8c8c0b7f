/*
 * Turns telemetry samples, raw packets and sender diagnostics into the short texts of the sensor
 * tables. Missing input gives a fixed word or dash instead of an error, so callers can pass on
 * what they have. The payload list and the alias lookup both format values through fmt_raw_value,
 * so one member reads the same in either table. sign_sensor_state feeds the seat belt and no
 * smoking values of fenix_normalized_value. No function keeps state between calls:
 * push_fenix_change returns a new history for the caller to store. display_text comes last, when
 * the table writer prepares a cell.
 */
#include "flyvane_v2/launcher/sensors/sensor_view_text.hpp"
#include "flyvane_v2/launcher/sensors/sensor_raw_lookup.hpp"

#include <algorithm>
#include <cmath>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"

namespace flyvane_v2::launcher {

namespace {

// Lengths are counted in code points, so a multi-byte character is not cut in half. Text of 120
// stays whole; text of 121 becomes its first 117 plus three dots, which is 120 again. A CR LF pair
// turns into two spaces.
std::string one_line_cut(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (text::code_point_count(text) > 120) return text::truncate_code_points(text, 117) + "...";
  return text;
}

// Members of an object in stable lower-case key order. The keys are lowered once each: a
// comparison folding in place costs more over keys with long shared prefixes.
std::vector<const std::pair<std::string, Json>*> sorted_members(const Json& payload) {
  // The payload must be an object, which the caller checks first. The result points into it, so it
  // must outlive the list and stay unchanged. The stable sort leaves keys that differ only in case
  // in payload order.
  const auto& members = payload.get_ref<const Json::object_t&>();
  std::vector<std::pair<std::string, const std::pair<std::string, Json>*>> keyed;
  keyed.reserve(members.size());
  for (const auto& member : members) keyed.emplace_back(text::ascii_lower(member.first), &member);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const std::pair<std::string, Json>*> out;
  out.reserve(keyed.size());
  for (const auto& entry : keyed) out.push_back(entry.second);
  return out;
}

}  // namespace

// Returns (state, value). An unset flag is kept apart from false, so a signal that was not
// reported does not look switched off.
TextPair bool_state(std::optional<bool> value, std::string_view true_state, std::string_view false_state) {
  if (!value) return {"UNKNOWN", "n/a"};
  return *value ? TextPair{std::string(true_state), "true"} : TextPair{std::string(false_state), "false"};
}

std::string fmt_bool(std::optional<bool> value) {
  if (!value) return "n/a";
  return *value ? "true" : "false";
}

// A negative precision counts as zero.
std::string fmt_number(std::optional<double> value, int precision) {
  if (!value) return "n/a";
  return pyfloat::format_fixed(*value, std::max(0, precision));
}

std::string listener_age_text(std::optional<double> age_sec) {
  if (!age_sec) return "n/a";
  // NaN and negative ages are shown as "0.0s", while a missing age stays "n/a".
  const double age = std::isnan(*age_sec) ? 0.0 : std::max(0.0, *age_sec);
  return pyfloat::format_fixed(age, 1) + "s";
}

// Index and ratio are independent, so either may appear alone. Index 2 with ratio 0.5 gives
// "idx=2, ratio=0.50".
std::string flap_value(const core::TelemetrySample& sample) {
  std::vector<std::string> parts;
  if (sample.flap_index) parts.push_back("idx=" + std::to_string(*sample.flap_index));
  if (sample.flap_ratio) parts.push_back("ratio=" + fmt_number(sample.flap_ratio, 2));
  return parts.empty() ? "n/a" : text::join(parts, ", ");
}

std::string fmt_raw_value(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_float()) {
    // Six decimals are written and the trailing zeros then removed: 1.5 goes from "1.500000" to
    // "1.5", and 2.0 from "2.000000" through "2." to "2". A size below half a millionth loses its
    // digits and shows as zero.
    std::string out = pyfloat::format_fixed(value.get<double>(), 6);
    if (out.find('.') == std::string::npos) return out;  // nan, inf
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
  }
  if (value.is_string()) return one_line_cut(value.get<std::string>());
  // Arrays and objects land here and are cut to one line like strings.
  return one_line_cut(pyfloat::py_str(value));
}

std::vector<TextPair> build_raw_payload_rows(const Json* payload, std::int64_t max_rows) {
  // A placeholder row is returned for a null, non-object or empty payload, so the result always
  // has at least one row.
  if (payload == nullptr || !payload->is_object() || payload->empty()) {
    return {{"Telemetry", "No raw packet captured yet."}};
  }
  // A limit of zero or less still shows one member.
  const std::size_t bound = static_cast<std::size_t>(std::max<std::int64_t>(1, max_rows));
  const auto members = sorted_members(*payload);
  std::vector<TextPair> rows;
  rows.reserve(std::min(bound, members.size()) + 1);
  for (std::size_t i = 0; i < members.size() && i < bound; ++i) {
    rows.emplace_back(members[i]->first, fmt_raw_value(members[i]->second));
  }
  // The closing row comes on top of the limit: 30 members with a limit of 25 give 25 rows and then
  // "5 additional keys hidden".
  if (members.size() > bound) rows.emplace_back("...", std::to_string(members.size() - bound) + " additional keys hidden");
  return rows;
}

// Builds an index for this single lookup. To look up several alias lists in one payload, build the
// index once and call find_raw_signal_in.
TextPair find_raw_signal(const Json* payload, const std::vector<std::string>& aliases) {
  if (payload == nullptr || !payload->is_object() || payload->empty()) return {"-", "-"};
  return find_raw_signal_in(CaselessIndex(*payload, CaselessFold::ascii, CaselessWins::last), aliases);
}

// Returns the key as the payload spells it, with its formatted value, or two dashes. The order of
// `aliases` is their priority: the first one found ends the search, even if its value is null.
TextPair find_raw_signal_in(const CaselessIndex& index, const std::vector<std::string>& aliases) {
  const Json* payload = index.payload();
  if (payload == nullptr || payload->empty()) return {"-", "-"};
  const auto& members = payload->get_ref<const Json::object_t&>();
  for (const std::string& alias : aliases) {
    const CaselessIndex::Positions at = index.positions(alias);
    // An exact spelling beats a caseless one for the same alias, but a caseless hit on an earlier
    // alias still beats an exact hit on a later one.
    const std::size_t position = at.exact != CaselessIndex::npos ? at.exact : at.caseless;
    if (position == CaselessIndex::npos) continue;
    // `position` counts members in payload order, so the payload must not have changed since the
    // index was built.
    const auto& member = *(members.begin() + static_cast<std::ptrdiff_t>(position));
    return {member.first, fmt_raw_value(member.second)};
  }
  return {"-", "-"};
}

// A selector position in the light evidence takes precedence over the flag. With the selector at
// "AUTO" and `value` true the state is "AUTO", because the selector does not tell whether the sign
// is lit. When a level of the evidence is missing, has another type, or holds another word, the
// flag decides.
TextPair sign_sensor_state(const core::TelemetrySample& sample, std::string_view key, std::optional<bool> value) {
  const Json* evidence = sample.light_evidence.json();
  if (evidence != nullptr && evidence->is_object()) {
    const auto selectors = evidence->find("zibo_selectors");
    if (selectors != evidence->end() && selectors->is_object()) {
      const auto selector = selectors->find(key);
      if (selector != selectors->end() && selector->is_string()) {
        const std::string& position = selector->get_ref<const std::string&>();
        if (position == "AUTO") return {position, "Selector AUTO; automatic sign state unconfirmed"};
        if (position == "OFF" || position == "ON") return {position, "Selector " + position};
      }
    }
  }
  return bool_state(value);
}

std::string fenix_normalized_value(std::string_view signal_key, const core::TelemetrySample* sample) {
  if (sample == nullptr) return "UNKNOWN";
  // Tells unset from off, as bool_state does, but yields one word only.
  const auto word = [](std::optional<bool> flag) -> std::string {
    if (!flag) return "UNKNOWN";
    return *flag ? "ON" : "OFF";
  };
  if (signal_key == "beacon") return word(sample->beacon_on);
  if (signal_key == "taxi_light") return word(sample->taxi_lights_on);
  if (signal_key == "landing_lights") return word(sample->landing_lights_on);
  if (signal_key == "strobe") return word(sample->strobe_on);
  // The signal key is plural while the selector key is "seatbelt". The result can be "AUTO" as
  // well, so callers must not expect just on, off or unknown.
  if (signal_key == "seatbelts") return sign_sensor_state(*sample, "seatbelt", sample->seatbelt_on).first;
  if (signal_key == "no_smoking") return sign_sensor_state(*sample, "no_smoking", sample->no_smoking_on).first;
  if (signal_key == "transponder") {
    if (!sample->transponder_mode || sample->transponder_mode->empty()) return "UNKNOWN";
    return text::to_upper(text::strip(*sample->transponder_mode));
  }
  return "UNKNOWN";
}

// A key not in the table is returned as given. That view refers to the caller's text and is valid
// only as long as that text is.
std::string_view fenix_normalized_field_name(std::string_view signal_key) {
  static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
      {"beacon", "beacon_on"},         {"taxi_light", "taxi_lights_on"}, {"landing_lights", "landing_lights_on"},
      {"strobe", "strobe_on"},         {"seatbelts", "seatbelt_on"},     {"no_smoking", "no_smoking_on"},
      {"transponder", "transponder_ta_ra"},
  };
  for (const auto& [key, field] : NAMES) {
    if (key == signal_key) return field;
  }
  return signal_key;
}

std::vector<SignalChange> push_fenix_change(const std::vector<SignalChange>& history, std::string_view ts_utc,
                                            std::string_view signal, std::string_view prev_value,
                                            std::string_view next_value, std::optional<std::int64_t> max_items) {
  // An unchanged value adds nothing, and the history comes back as it is, even if it is longer
  // than the limit.
  if (prev_value == next_value) return history;
  // At least one item is kept, so the new change always survives.
  const std::size_t bound = static_cast<std::size_t>(
      max_items ? std::max<std::int64_t>(1, *max_items) : core::CockpitLauncherConstants::FENIX_CHANGE_HISTORY_LIMIT);
  std::vector<SignalChange> out;
  const std::size_t total = history.size() + 1;
  // Drops the oldest entries to make room. With a limit of 3 and 3 entries, the total is 4 and the
  // skip 1, leaving the last two old entries followed by the new one.
  const std::size_t skip = total > bound ? total - bound : 0;
  out.reserve(total - skip);
  for (std::size_t i = skip; i < history.size(); ++i) out.push_back(history[i]);
  out.push_back({std::string(ts_utc), std::string(signal),
                 std::string(prev_value) + " -> " + std::string(next_value)});
  return out;
}

// Builds one status line of space-separated parts. Without an active session it returns before the
// diagnostics are looked at. The session, seq, sent, txq and fail parts always follow in an active
// one; the others appear only when they have something to show.
std::string session_stream_text(const SessionStreamInputs& inputs) {
  if (!inputs.session_active) return "IDLE";
  // A static empty object lets `diag` be a reference in both cases, without copying the
  // diagnostics. Missing or non-object diagnostics then act as if each key were absent.
  static const Json kNone = Json::object();
  const Json& diag =
      inputs.sender_diagnostics != nullptr && inputs.sender_diagnostics->is_object() ? *inputs.sender_diagnostics : kNone;
  const auto member = [&diag](std::string_view key) -> const Json* {
    const auto it = diag.find(key);
    return it == diag.end() ? nullptr : &*it;
  };
  // An absent counter reads "0"; a present one is printed as it is, whatever its type.
  const auto counter = [&member](std::string_view key) {
    const Json* value = member(key);
    return value == nullptr ? std::string("0") : pyfloat::py_str(*value);
  };
  std::string last_error;
  if (const Json* error = member("last_error"); error != nullptr && !error->is_null()) {
    last_error = pyfloat::py_str(*error);
  }
  // As in one_line_cut, the dots fit within the limit: 37 code points become 33 plus 3.
  if (text::code_point_count(last_error) > 36) last_error = text::truncate_code_points(last_error, 33) + "...";

  const std::string id =
      inputs.current_session_id && !inputs.current_session_id->empty() ? *inputs.current_session_id : "-";
  std::vector<std::string> parts{"ACTIVE (" + id + ")", "seq=" + std::to_string(inputs.telemetry_point_sequence),
                                 "sent=" + std::to_string(inputs.telemetry_points_sent), "txq=" + counter("queue_depth"),
                                 "fail=" + counter("consecutive_failures")};
  // Accepts a number, with any fraction dropped, or text holding an integer. Unreadable text
  // counts as 0, and 0 leaves the part out.
  std::int64_t coalesced = 0;
  if (const Json* value = member("coalesced_samples"); value != nullptr) {
    if (value->is_number()) coalesced = static_cast<std::int64_t>(value->get<double>());
    if (value->is_string()) coalesced = pyfloat::parse_int_text(value->get_ref<const std::string&>()).value_or(0);
  }
  if (coalesced > 0) parts.push_back("coalesced=" + std::to_string(coalesced));
  for (const auto& [key, label] : {std::pair<std::string_view, std::string_view>{"last_send_elapsed_ms", "tx_ms="},
                                   {"last_runtime_loop_duration_ms", "loop_ms="}}) {
    const Json* value = member(key);
    if (value == nullptr) continue;
    // A value that cannot be read as an elapsed time is skipped instead of being shown as zero.
    if (const std::optional<double> ms = core::coerce_elapsed_ms(*value))
      parts.push_back(std::string(label) + fmt_number(ms, 0));
  }
  if (const Json* ok = member("last_success_utc"); ok != nullptr && !ok->is_null()) {
    const std::string trimmed = text::strip(pyfloat::py_str(*ok));
    if (!trimmed.empty()) parts.push_back("last_ok=" + trimmed);
  }
  // The error text may contain spaces, like the separator. Being last, it cannot run into a
  // following part.
  if (!last_error.empty()) parts.push_back("last_err=" + last_error);
  return text::join(parts, " ");
}

// Invalid UTF-8 is repaired first. The loop may then work on single bytes, because the bytes of a
// multi-byte character are all 0x80 or above and never match the control range. Tabs and other
// control characters become spaces, while CR and LF stay.
std::string display_text(std::string_view text) {
  std::string out = text::is_valid_utf8(text) ? std::string(text) : text::sanitize_utf8(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\r' && c != '\n') || byte == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace flyvane_v2::launcher
