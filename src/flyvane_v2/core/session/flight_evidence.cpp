/*
 * Builds the evidence bundle sent after a flight: an envelope of ids and time around a payload of
 * log tail, warnings, runtime state, aircraft identity and plan context. Both public build
 * functions mask the log text first and hand it to one shared builder, which gathers the payload
 * and passes the envelope to the size fitter. The fitter drops detail in stages until the encoded
 * JSON is within the budget. The nine-line runtime stage summary is kept at the end of the log
 * tail, because the fitter's cuts take from the front and its last stage looks for the summary
 * there.
 */
#include "flyvane_v2/core/session/flight_evidence.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/diagnostics/redaction.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "flyvane_v2/core/session/finish_payload_sanitizing.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"

namespace flyvane_v2::core {
namespace {

// The trailing blank is part of the match, so a longer word that merely starts this way is not
// taken.
constexpr std::string_view kEvidenceSummaryMarker = "client_runtime_stage_summary ";
// Tied to the literal "/9" in ev_find_stage_summary_match: change both together, or no group is
// ever complete.
constexpr std::size_t kEvidenceSummaryLines = 9;
constexpr std::size_t kEvidenceSummaryMaxLineChars = 400;
// Compared with the lowercased line as plain substrings, so every marker has to be lower case, and
// "error" is also found inside a longer word.
constexpr std::array<std::string_view, 6> kEvidenceWarnErrorMarkers = {"warning", "warn",      "error",
                                                               "exception", "traceback", "failed"};

// Returns a reference into the mapping, or to one shared null when the key is missing or the value
// is no mapping. It lasts only as long as the mapping and that member stay in place, so do not
// pass a temporary and keep the result.
const Json& ev_member_or_null(const Json& mapping, std::string_view key) {
  static const Json null_value;
  if (!mapping.is_object()) return null_value;
  const auto it = mapping.find(key);
  return it == mapping.end() ? null_value : *it;
}

// Tells a key stored as null from a missing key, which ev_member_or_null cannot.
bool ev_has_member(const Json& mapping, std::string_view key) {
  return mapping.is_object() && mapping.find(key) != mapping.end();
}

// A mapping value as its own copy; anything but a mapping gives an empty one.
Json ev_mapping_copy(const Json& value) { return value.is_object() ? value : Json::object(); }

// The last n items of a list value; anything but a list gives an empty list.
Json ev_last_items(const Json& value, std::size_t n) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  // With 100 items and n = 80 this starts at 20; a list of n or fewer is copied whole.
  const std::size_t start = value.size() > n ? value.size() - n : 0;
  for (std::size_t i = start; i < value.size(); ++i) out.push_back(value[i]);
  return out;
}

// Last n items, then only the mappings among them.
Json ev_last_mappings(const Json& value, std::size_t n) {
  Json out = Json::array();
  // The cut comes before the filter, so fewer than n mappings may remain: n = 3 over [{}, {}, 1,
  // 2, {}] looks at 1, 2, {} and gives one. The items belong to the temporary copy, so moving them
  // out leaves the input untouched.
  for (auto& item : ev_last_items(value, n)) {
    if (item.is_object()) out.push_back(std::move(item));
  }
  return out;
}

// Python's str(value or fallback) for the identity arguments.
std::string ev_text_or(const Json& value, std::string_view fallback) {
  // Falsy covers more than null: an empty text or a 0 also gives the fallback.
  return pyjson::truthy(value) ? pyjson::text_form(value, pyjson::TextRule::as_str) : std::string(fallback);
}

// The budget is inclusive: a candidate of exactly max_total_chars fits. Both sides are widened so
// that a large size is not narrowed to int.
bool ev_fits(const Json& candidate, int max_total_chars) {
  return static_cast<long long>(flight_evidence_encoded_chars(candidate)) <= static_cast<long long>(max_total_chars);
}

// Stands in for the regex \b test on bytes. Any byte of a non-ASCII character counts as a word
// byte, so a letter such as "é" directly before the key blocks a match.
bool ev_is_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}

bool ev_is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Both members are views into the searched line and must not outlive its text.
struct EvidenceStageSummaryMatch {
  std::string_view aggregate;
  std::string_view part;
};

// The first "\baggregate=([0-9a-f]{32}) part=(\d+)/9\b" in the line.
std::optional<EvidenceStageSummaryMatch> ev_find_stage_summary_match(std::string_view line) {
  constexpr std::string_view key = "aggregate=";
  // A failed attempt resumes one byte further on, so a malformed first "aggregate=" does not hide
  // a well-formed later one.
  for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
    if (at > 0 && ev_is_word_byte(line[at - 1])) continue;
    std::size_t pos = at + key.size();
    // Guarantees 32 bytes for the digest. It also keeps pos within the line, which the later
    // substr calls need: they may start at the end, but would throw past it.
    if (line.size() < pos + 32) continue;
    const std::string_view aggregate = line.substr(pos, 32);
    if (!std::all_of(aggregate.begin(), aggregate.end(), ev_is_lower_hex)) continue;
    pos += 32;
    if (line.substr(pos, 6) != " part=") continue;
    pos += 6;
    const std::size_t digits_start = pos;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') ++pos;
    if (pos == digits_start) continue;
    const std::string_view part = line.substr(digits_start, pos - digits_start);
    if (line.substr(pos, 2) != "/9") continue;
    pos += 2;
    // Refuses a longer total such as "/90", where "/9" is only the beginning.
    if (pos < line.size() && ev_is_word_byte(line[pos])) continue;
    return EvidenceStageSummaryMatch{aggregate, part};
  }
  return std::nullopt;
}

// The part number as an integer equals `expected` (leading zeros allowed, as int() reads it).
bool ev_part_number_is(std::string_view digits, std::size_t expected) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Compared as text, so a digit run too long for any integer type cannot overflow: "007" becomes
  // "7" and equals 7, while "000" keeps one zero.
  return digits == std::to_string(expected);
}

bool ev_is_warning_or_error_line(const std::string& line) {
  const std::string lowered = text::to_lower(line);
  return std::any_of(kEvidenceWarnErrorMarkers.begin(), kEvidenceWarnErrorMarkers.end(),
                     [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
}

// Starts from the attachment diagnostics and sets further keys over them. The plan's id and
// document link are reported only as present or not; their values are not added here.
Json ev_simbrief_context(const Json& plan) {
  Json context = simbrief_attachment_diagnostics(plan);
  context["status"] = ev_member_or_null(plan, "status");
  context["ofp_id_present"] = pyjson::truthy(ev_member_or_null(plan, "ofp_id"));
  context["ofp_url_present"] = pyjson::truthy(ev_member_or_null(plan, "ofp_pdf_url"));
  context["capture_source"] = ev_member_or_null(plan, "capture_source");
  context["identity_match"] = ev_member_or_null(plan, "identity_match");
  context["flight_number"] = ev_member_or_null(plan, "flight_number");
  return context;
}

// Collects the landing readings, the failed rules and the latest score events. A null result
// pointer gives an empty failed list, just as a flight with no failures does.
Json ev_evidence_runtime_state(const FlightEvidenceInputs& inputs) {
  const FlightEvidenceRuntimeReadings& r = inputs.runtime;
  Json failed = Json::array();
  if (inputs.finish_rule_results != nullptr) {
    std::vector<const RuleResult*> failed_results;
    for (const RuleResult& result : *inputs.finish_rule_results) {
      if (!result.passed) failed_results.push_back(&result);
    }
    // Passed results are filtered out before the cut, so the 80 places all go to failures: with 95
    // failed, the first 15 are left out. Only the results kept are converted to mappings.
    const std::size_t start = failed_results.size() > 80 ? failed_results.size() - 80 : 0;
    for (std::size_t i = start; i < failed_results.size(); ++i) {
      failed.push_back(inputs.rule_result_to_mapping(*failed_results[i]));
    }
  }
  Json state = Json::object();
  state["touchdown_detected"] = r.touchdown_detected;
  state["touchdown_fpm"] = r.touchdown_fpm;
  state["touchdown_fpm_source"] = r.touchdown_fpm_source;
  state["touchdown_fpm_confidence"] = r.touchdown_fpm_confidence;
  state["flare_sink_peak_fpm"] = r.flare_sink_peak_fpm;
  state["touchdown_g"] = r.touchdown_g;
  state["touchdown_g_source"] = r.touchdown_g_source;
  state["touchdown_g_confidence"] = r.touchdown_g_confidence;
  // Null is replaced by an empty container here and in the next line, so a reader finds a mapping
  // and a list even when no landing was recorded.
  state["terminal_landing_evidence"] = r.terminal_landing_evidence.is_null() ? Json::object() : r.terminal_landing_evidence;
  state["landing_attempts"] = r.landing_attempts.is_null() ? Json::array() : r.landing_attempts;
  state["live_score_total"] = r.live_score_total;
  state["live_score_last_event"] = r.live_score_last_event;
  state["failed_rule_results"] = std::move(failed);
  state["score_events_tail"] = ev_last_mappings(inputs.live_score_history, 30);
  return state;
}

}  // namespace

// On unless switched off: an unset variable reads as "1", and a blank or unknown value also leaves
// the upload on. Case and surrounding blanks do not matter, so " Off " disables it.
bool flight_evidence_upload_enabled(std::optional<std::string_view> env_value) {
  const std::string value = text::to_lower(text::strip(env_value.value_or("1")));
  return !(value == "0" || value == "false" || value == "off" || value == "no");
}

// Reads the budget by the rules of Python's int(): an optional sign, and single underscores
// between digits. Text that is no integer gives the default, whereas a readable number out of
// range is clamped to the nearer bound. "1_000" reads as 1000 before clamping; "1__0", "_1" and
// "12k" all give the default.
int flight_evidence_max_total_chars(std::optional<std::string_view> env_value) {
  const std::string value = text::strip(env_value.value_or(""));
  if (value.empty()) return FLIGHT_EVIDENCE_MAX_TOTAL_CHARS;
  std::string_view digits = value;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Saturating: any magnitude past the upper bound clamps the same way.
  std::int64_t magnitude = 0;
  bool previous_digit = false;
  for (const char c : digits) {
    // An underscore is accepted only straight after a digit, and clearing the flag makes a second
    // one in a row fail the digit test below.
    if (c == '_' && previous_digit) {
      previous_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return FLIGHT_EVIDENCE_MAX_TOTAL_CHARS;
    previous_digit = true;
    // Capping at every step keeps magnitude * 10 + 9 far inside 64 bits, however many digits
    // follow.
    magnitude = std::min<std::int64_t>(magnitude * 10 + (c - '0'), 1'000'000'000);
  }
  if (!previous_digit) return FLIGHT_EVIDENCE_MAX_TOTAL_CHARS;  // empty, or a trailing "_"
  const std::int64_t number = negative ? -magnitude : magnitude;
  return static_cast<int>(std::max<std::int64_t>(FLIGHT_EVIDENCE_MIN_BUDGET_CHARS,
                                                 std::min<std::int64_t>(number, FLIGHT_EVIDENCE_MAX_BUDGET_CHARS)));
}

std::size_t flight_evidence_encoded_chars(const Json& payload) {
  if (payload.is_null()) return 2;  // "{}"
  return pyjson::dumps_size(payload, pyjson::DumpsOptions{});
}

// Returns the last nine marked lines only if they form one complete group: same aggregate, parts 1
// to 9 in order, none over the length limit. Otherwise the result is empty, never a partial group.
// If parts 4 to 9 of one group are followed by parts 1 to 3 of the next, the first line is part 4,
// not 1, and nothing is returned.
std::vector<std::string> runtime_stage_summary_lines(std::string_view content) {
  const std::string valid = text::is_valid_utf8(content) ? std::string(content) : text::sanitize_utf8(content);
  // Views into `valid`, which is local; the return statement copies them into strings before it
  // goes away.
  std::vector<std::string_view> marked;
  for (const std::string_view line : text::split_lines(valid)) {
    if (line.find(kEvidenceSummaryMarker) != std::string_view::npos) marked.push_back(line);
  }
  if (marked.size() < kEvidenceSummaryLines) return {};
  marked.erase(marked.begin(), marked.end() - static_cast<std::ptrdiff_t>(kEvidenceSummaryLines));
  std::string_view aggregate;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    if (text::code_point_count(marked[i]) > kEvidenceSummaryMaxLineChars) return {};
    const auto match = ev_find_stage_summary_match(marked[i]);
    if (!match) return {};
    if (i == 0) aggregate = match->aggregate;
    if (match->aggregate != aggregate || !ev_part_number_is(match->part, i + 1)) return {};
  }
  return {marked.begin(), marked.end()};
}

// Shrinks in stages, least valuable detail first, and returns at the first stage that fits. Only
// "payload" is ever reduced; the envelope's ids and time stay as given. The last stage has nothing
// more to drop, so its result is returned whatever its size.
Json fit_flight_evidence_payload_size(const Json& payload, int max_total_chars) {
  // One deep copy up front: every later step changes only this candidate, never the input.
  Json candidate = ev_mapping_copy(payload);
  if (ev_fits(candidate, max_total_chars)) return candidate;

  // `body` refers into `candidate` for the rest of the function, so no top-level key may be added
  // or removed from here on. A payload that is no mapping becomes an empty one, which lets the
  // stages below index it freely.
  Json& body = candidate["payload"] = ev_mapping_copy(ev_member_or_null(candidate, "payload"));
  // Lists are cut from the front because the newest entries are last. A missing list becomes an
  // empty one, so the later stages can rely on the key.
  body["log_tail"] = ev_last_items(ev_member_or_null(body, "log_tail"), 80);
  body["warnings_and_errors"] = ev_last_items(ev_member_or_null(body, "warnings_and_errors"), 40);
  {
    Json& state = body["runtime_state"] = ev_mapping_copy(ev_member_or_null(body, "runtime_state"));
    state["failed_rule_results"] = ev_last_items(ev_member_or_null(state, "failed_rule_results"), 30);
    state["score_events_tail"] = ev_last_items(ev_member_or_null(state, "score_events_tail"), 12);
  }
  if (ev_fits(candidate, max_total_chars)) return candidate;

  {
    Json& session = body["session"] = ev_mapping_copy(ev_member_or_null(body, "session"));
    // A snapshot that was there leaves a mark that it was dropped; an absent or null one stays as
    // it was.
    if (!ev_member_or_null(session, "phase_snapshot").is_null()) session["phase_snapshot"] = Json{{"truncated", true}};
    body["versions"] = Json::object();
    Json& state = body["runtime_state"];
    state["landing_attempts"] = Json::array();
  }
  if (ev_fits(candidate, max_total_chars)) return candidate;

  // Twenty lines still hold the nine-line stage summary, since the builder places it last. A limit
  // below nine here would break the group and lose it in the final stage.
  body["log_tail"] = ev_last_items(body["log_tail"], 20);
  body["warnings_and_errors"] = ev_last_items(body["warnings_and_errors"], 10);
  {
    Json& state = body["runtime_state"];
    state["failed_rule_results"] = ev_last_items(state["failed_rule_results"], 8);
    state["score_events_tail"] = ev_last_items(state["score_events_tail"], 4);
  }
  if (ev_fits(candidate, max_total_chars)) return candidate;

  // The final stage builds a new body from a few chosen values instead of trimming the old one,
  // and marks the bundle as truncated.
  Json meta = ev_mapping_copy(ev_member_or_null(body, "bundle_meta"));
  meta["payload_truncated"] = true;
  const Json& state = body["runtime_state"];
  Json minimal_state = Json::object();
  minimal_state["touchdown_fpm"] = ev_member_or_null(state, "touchdown_fpm");
  minimal_state["touchdown_g"] = ev_member_or_null(state, "touchdown_g");
  if (const Json& landing = ev_member_or_null(state, "terminal_landing_evidence"); landing.is_object()) {
    minimal_state["terminal_landing_evidence"] = landing;
  }
  const Json& session = body["session"];
  Json minimal_session = Json::object();
  for (const char* key : {"session_id", "flight_id"}) {
    const Json& own = ev_member_or_null(session, key);
    // A falsy id in the session, such as null or an empty text, is replaced by the envelope's id
    // of the same name.
    minimal_session[key] = pyjson::truthy(own) ? own : ev_member_or_null(candidate, key);
  }
  std::vector<std::string> tail_lines;
  for (const Json& line : body["log_tail"]) tail_lines.push_back(pyjson::text_form(line, pyjson::TextRule::as_str));
  // Ordinary log lines are given up at this stage. Only a complete stage summary survives, and
  // without one the minimal body has no "log_tail" key at all.
  const std::vector<std::string> summary = runtime_stage_summary_lines(text::join(tail_lines, "\n"));

  Json minimal = Json::object();
  const Json& schema = ev_member_or_null(body, "schema");
  minimal["schema"] = pyjson::truthy(schema) ? pyjson::text_form(schema, pyjson::TextRule::as_str)
                                             : std::string(FLIGHT_EVIDENCE_SCHEMA);
  minimal["bundle_meta"] = std::move(meta);
  minimal["session"] = std::move(minimal_session);
  minimal["runtime_state"] = std::move(minimal_state);
  if (!summary.empty()) minimal["log_tail"] = summary;
  // Replaces the mapping that `state`, `session` and `schema` refer into, so none of them may be
  // used after this line.
  body = std::move(minimal);
  if (!ev_fits(candidate, max_total_chars)) candidate["payload"]["runtime_state"].erase("terminal_landing_evidence");
  return candidate;
}

// The id depends only on its inputs, so building the evidence again for the same finish gives the
// same id. Without a finish id the seed is the pair of ids: session "S1" with no flight id gives
// "S1:-". The result has 37 characters, 13 of prefix and 24 hex digits.
std::string flight_evidence_event_id(std::string_view finish_event_id, const Json& session_id, const Json& flight_id) {
  const std::string seed = !finish_event_id.empty()
                               ? std::string(finish_event_id)
                               : ev_text_or(session_id, "-") + ":" + ev_text_or(flight_id, "-");
  return "evt_evidence_" + sha256_hex(seed).substr(0, 24);
}

// Normalised so that " A320 " and "a320" select the same profile; null or blank text selects
// "default".
std::string flight_evidence_selected_profile(const Json& profile_name) {
  const std::string selected = text::to_lower(
      text::strip(profile_name.is_null() ? std::string() : pyjson::text_form(profile_name, pyjson::TextRule::as_str)));
  return selected.empty() ? std::string("default") : selected;
}

// A reader that is not set, has no readings or throws a standard exception gives an empty mapping,
// so a collector failure does not stop the rest of the bundle.
Json flight_evidence_facilitydata_snapshot(
    const std::function<std::optional<FacilityDataCollectorReadings>()>& read) {
  std::optional<FacilityDataCollectorReadings> readings;
  try {
    readings = read ? read() : std::nullopt;
  } catch (const std::exception&) {
    return Json::object();
  }
  if (!readings) return Json::object();
  Json lifecycle = ev_mapping_copy(readings->lifecycle_summary);
  Json requests = Json::array();
  if (const auto it = lifecycle.find("requests"); it != lifecycle.end()) {
    // Moved out before the erase, which destroys the member. The capped list is then stored under
    // the same key, and is an empty list when the summary had none.
    requests = std::move(*it);
    lifecycle.erase(it);
  }
  lifecycle["requests"] = ev_last_mappings(requests, FLIGHT_EVIDENCE_FACILITYDATA_REQUEST_LIMIT);

  Json snapshot = Json::object();
  snapshot["schema"] = FLIGHT_EVIDENCE_FACILITYDATA_SCHEMA;
  snapshot["authority"] = "diagnostic_only";
  snapshot["authority_used"] = false;
  // The limits travel with the lists, so a reader can tell that a list of exactly this length may
  // have been cut.
  snapshot["request_limit"] = FLIGHT_EVIDENCE_FACILITYDATA_REQUEST_LIMIT;
  snapshot["transition_limit"] = FLIGHT_EVIDENCE_FACILITYDATA_TRANSITION_LIMIT;
  snapshot["collector"] = ev_mapping_copy(readings->diagnostics);
  snapshot["lifecycle"] = std::move(lifecycle);
  snapshot["transitions"] =
      ev_last_mappings(readings->lifecycle_transitions, FLIGHT_EVIDENCE_FACILITYDATA_TRANSITION_LIMIT);
  return snapshot;
}

namespace {

// `masked_log` is the log panel's text, masked.
Json build_payload(const FlightEvidenceInputs& inputs, const std::string& masked_log) {
  // The references taken from `finish` below point into the caller's mapping or the shared empty
  // one, so they stay valid for the whole call.
  const Json& finish = inputs.finish_mapping != nullptr && inputs.finish_mapping->is_object()
                           ? *inputs.finish_mapping
                           : json_empty_object();
  const Json detection = ev_mapping_copy(inputs.runtime_detection);
  const Json plan = ev_mapping_copy(inputs.simbrief_payload);

  const Json& raw_event_id = ev_member_or_null(finish, "event_id");
  // A blank id trims to empty and is then treated as absent: the evidence id falls back to the
  // session and flight ids, and the meta entry is null.
  const std::string finish_event_id = pyjson::truthy(raw_event_id)
                                          ? text::strip(pyjson::text_form(raw_event_id, pyjson::TextRule::as_str))
                                          : std::string();
  const std::string event_id = flight_evidence_event_id(finish_event_id, inputs.session_id, inputs.flight_id);

  // Secrets are masked before bounding; the finish's summary lines get the same masking so
  // they still equal their copies in the log panel.
  const LogLineLimits limits{.max_lines = FLIGHT_EVIDENCE_MAX_LOG_LINES,
                             .max_line_chars = FLIGHT_EVIDENCE_MAX_LOG_LINE_CHARS};
  std::vector<std::string> log_tail = bounded_log_lines(masked_log, limits);
  const Json& metadata = ev_member_or_null(finish, "metadata");
  const Json& technical_log = ev_member_or_null(metadata, "technical_log");
  const std::vector<std::string> summary = runtime_stage_summary_lines(
      pyjson::truthy(technical_log)
          ? diagnostics::redact_text(pyjson::text_form(technical_log, pyjson::TextRule::as_str))
          : std::string());
  if (!summary.empty()) {
    // Copies already in the tail are removed before the group is appended, so each summary line
    // appears once and the nine stand together at the end, in order.
    std::erase_if(log_tail, [&](const std::string& line) {
      return std::find(summary.begin(), summary.end(), line) != summary.end();
    });
    log_tail.insert(log_tail.end(), summary.begin(), summary.end());
    if (log_tail.size() > static_cast<std::size_t>(FLIGHT_EVIDENCE_MAX_LOG_LINES)) {
      // The excess comes off the front, so the oldest log lines make room for the summary: a full
      // tail containing none of the nine loses its nine oldest lines.
      log_tail.erase(log_tail.begin(), log_tail.end() - FLIGHT_EVIDENCE_MAX_LOG_LINES);
    }
  }
  Json warnings = Json::array();
  // Searches only the bounded tail, so a warning further back in the log is not listed. A matching
  // line appears both here and in "log_tail".
  for (const std::string& line : log_tail) {
    if (ev_is_warning_or_error_line(line)) warnings.push_back(line);
  }
  warnings = ev_last_items(warnings, FLIGHT_EVIDENCE_MAX_WARN_ERROR_LINES);

  const Json& canonical = inputs.canonical_snapshot;
  const Json& canonical_identity = ev_member_or_null(canonical, "session_aircraft_identity");
  // The canonical snapshot's identity wins whenever it is a mapping, even an empty one; the
  // detection's identity is used only otherwise.
  const Json identity = canonical_identity.is_object() ? canonical_identity : ev_member_or_null(detection, "aircraft_identity");
  // Stays null when neither the identity nor the settings name a simulator. The identity comes
  // first, the configured mode being only a fallback.
  Json sim;
  if (const Json& simulator = ev_member_or_null(identity, "simulator"); pyjson::truthy(simulator)) {
    sim = simulator;
  } else if (inputs.settings_sim_mode && !inputs.settings_sim_mode->empty()) {
    sim = *inputs.settings_sim_mode;
  }
  const std::string client_version =
      inputs.client_version.is_null() ? std::string()
                                      : text::strip(pyjson::text_form(inputs.client_version, pyjson::TextRule::as_str));
  const std::string selected_profile = flight_evidence_selected_profile(inputs.profile_name);

  Json meta = Json::object();
  meta["generated_at_utc"] = iso_time::isoformat_utc(inputs.now);
  meta["finish_event_id"] = finish_event_id.empty() ? Json() : Json(finish_event_id);
  meta["finish_dispatch_status"] = inputs.finish_dispatch_status;

  Json session = Json::object();
  session["session_id"] = inputs.session_id;
  session["flight_id"] = inputs.flight_id;
  session["phase"] = inputs.runtime.detected_phase;
  session["phase_snapshot"] = inputs.runtime.phase_debug_snapshot;
  session["aircraft_identity"] = identity;
  // The test is for the key, not its value: a history stored as null is passed on as null, and
  // only a missing key gives an empty list.
  session["identity_history"] =
      ev_has_member(canonical, "session_identity_history") ? ev_member_or_null(canonical, "session_identity_history") : Json::array();

  Json profile_context = Json::object();
  profile_context["selected_profile"] = selected_profile;
  profile_context["runtime_detection"] = detection;
  profile_context["aircraft_identity"] = ev_member_or_null(detection, "aircraft_identity");
  profile_context["sensor_capabilities"] = ev_member_or_null(detection, "sensor_capabilities");

  const Json last_fetched = ev_mapping_copy(inputs.last_fetched_simbrief);
  Json last_fetched_simbrief = Json::object();
  last_fetched_simbrief["status"] = ev_member_or_null(last_fetched, "status");
  last_fetched_simbrief["ofp_id_present"] = pyjson::truthy(ev_member_or_null(last_fetched, "ofp_id"));
  // Written as a constant: this plan is reported beside the one in "simbrief_context", and the two
  // are not compared here.
  last_fetched_simbrief["belongs_to_completed_session"] = false;

  Json body = Json::object();
  body["schema"] = FLIGHT_EVIDENCE_SCHEMA;
  body["bundle_meta"] = std::move(meta);
  body["session"] = std::move(session);
  body["profile_context"] = std::move(profile_context);
  body["simbrief_context"] = ev_simbrief_context(plan);
  body["last_fetched_simbrief"] = std::move(last_fetched_simbrief);
  body["runtime_state"] = ev_evidence_runtime_state(inputs);
  body["msfs_facilitydata"] = ev_mapping_copy(inputs.facilitydata);
  body["warnings_and_errors"] = std::move(warnings);
  body["log_tail"] = log_tail;
  // Receives the same normalised profile name that "profile_context" reports, so the two agree.
  // Without a callback the versions are an empty mapping.
  body["versions"] = inputs.versions_payload ? inputs.versions_payload(selected_profile) : Json::object();

  Json envelope = Json::object();
  envelope["event_type"] = "flight-evidence";
  // Taken from the same `now` as "generated_at_utc", so both describe one instant.
  envelope["event_timestamp"] = iso_time::unix_seconds(inputs.now);
  envelope["event_id"] = event_id;
  // The ids are repeated outside the payload, where the size fitter leaves them alone and can fall
  // back on them for its minimal session.
  envelope["session_id"] = inputs.session_id;
  envelope["flight_id"] = inputs.flight_id;
  envelope["sim"] = std::move(sim);
  envelope["client_version"] = client_version.empty() ? Json() : Json(client_version);
  envelope["payload"] = std::move(body);
  return fit_flight_evidence_payload_size(envelope, inputs.max_total_chars);
}

}  // namespace

// Leaves the inputs unchanged. The whole text is masked before it is split and cut, so a cut
// cannot leave part of a secret that the masking no longer recognises.
Json build_flight_evidence_payload(const FlightEvidenceInputs& inputs) {
  return build_payload(inputs, diagnostics::redact_text(inputs.log_text));
}

Json build_flight_evidence_payload(FlightEvidenceInputs&& inputs) {
  // The log panel's whole text is masked where it stands, not copied first.
  const std::string masked_log = diagnostics::redact_text(std::move(inputs.log_text));
  // `inputs.log_text` has been given away by now. The shared builder reads the log only through
  // `masked_log`, and must keep doing so; the other inputs are still intact.
  return build_payload(inputs, masked_log);
}

}  // namespace flyvane_v2::core
