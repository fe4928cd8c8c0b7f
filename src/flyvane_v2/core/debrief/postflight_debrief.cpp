/*
 * Decides whether a backend's answer counts as a finished flight, and builds the addresses of that
 * flight's report. build_terminal_success_result normalises each input to trimmed text, rejects
 * the whole set at the first check that fails, and only then assembles the record. Its fallback
 * address comes from the same postflight_url helper that serves the two public address builders,
 * and given and built addresses alike pass is_browsable_address. The last two functions read a
 * detail document and tell whether it holds a report. Nothing here keeps state between calls.
 */
#include "flyvane_v2/core/debrief/postflight_debrief.hpp"

#include <cstddef>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"

namespace flyvane_v2::core {

namespace {

// Null, false, zero and empty values give ""; anything else its text form, trimmed.
std::string trimmed_text(const Json& value) {
  // Blank text is true in Python's sense but becomes empty after trimming, so callers test the
  // result for empty and not the input.
  if (!pyjson::truthy(value)) return {};
  return text::strip(value.is_string() ? value.get<std::string>() : pyfloat::py_str(value));
}

std::string trimmed_text(const std::optional<std::string>& value) {
  return value ? text::strip(*value) : std::string();
}

// RFC 3986 unreserved characters and "/" stay; every other UTF-8 byte is %XX.
std::string percent_encoded(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    // char may be signed, and a byte of 0x80 or above would then be negative and give a bad index
    // into kHex. As unsigned, the two bytes C3 A9 of an accented e become "%C3%A9", and a blank
    // becomes "%20".
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (kept) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::optional<std::string> postflight_url(std::optional<std::string_view> base_url, const Json& session_id,
                                          std::string_view source, std::string_view fixed_path) {
  // Trimming comes before the slashes are removed, so a blank after the last slash does not
  // protect it. A base of only slashes ends up empty and gives no address. With id 42 and the path
  // "/flight/", the part added to the base is "/flight/42?source=v2".
  std::string base = base_url ? text::strip(*base_url) : std::string();
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string id = trimmed_text(session_id);
  if (base.empty() || id.empty()) return std::nullopt;
  return base + std::string(fixed_path) + percent_encoded(id) + "?source=" + percent_encoded(source);
}

// A browsable address: http(s), a network location, no user information (not even an
// empty one) and no fragment; with `allow_query` false no query either.
bool is_browsable_address(std::string_view address, bool allow_query) {
  const auto parts = url::split(address);
  if (!parts || !parts->scheme) return false;
  // The scheme is lowered first, so "HTTPS" is accepted as well.
  const std::string scheme = text::ascii_lower(*parts->scheme);
  if (scheme != "http" && scheme != "https") return false;
  if (!parts->authority || parts->authority->empty() || parts->has_user_info()) return false;
  // A host, and a port of digits when one is written: a browser refuses anything else.
  if (!parts->host()) return false;
  const std::string_view authority = *parts->authority;
  // An IPv6 host has colons of its own, so the search for the port's colon starts at the closing
  // bracket. In "[::1]:8080" the bracket is at index 4 and the colon found is at 5, leaving "8080"
  // to check. Without a bracket the search starts at 0, and "host:80a" is refused for its "a". A
  // colon with nothing after it passes.
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
  if (colon != std::string_view::npos &&
      authority.find_first_not_of("0123456789", colon + 1) != std::string_view::npos) {
    return false;
  }
  // An empty fragment counts as none, and so does an empty query in the line below.
  if (parts->fragment && !parts->fragment->empty()) return false;
  return allow_query || !parts->query || parts->query->empty();
}

// The canonical decimal text of a positive integer written as optional sign and digits.
std::optional<std::string> positive_integer_text(const std::string& raw) {
  // Works on the text and never converts it to a number, so a long id cannot overflow. "+0042"
  // gives "42"; "000" shrinks to "0" and is refused, as are "-7", "4.0" and a lone sign. The view
  // points into raw, which is why the result is copied out.
  std::string_view digits = raw;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits == "0" || negative) return std::nullopt;
  return std::string(digits);
}

}  // namespace

std::optional<Error> TerminalSuccessResult::set_browser_state(std::string_view state) {
  // The lookup comes before the assignment, so an unknown name leaves browser_state as it was.
  const auto member = base::enum_from_name<TerminalBrowserState>(state);
  if (!member) {
    return Error{"ValueError", "'" + std::string(state) + "' is not a valid TerminalBrowserState"};
  }
  browser_state = *member;
  return std::nullopt;
}

Json TerminalSuccessResult::diagnostic_snapshot() const {
  Json snapshot = Json::object();
  snapshot["session_id"] = session_id;
  snapshot["client_flight_id"] = client_flight_id ? Json(*client_flight_id) : Json();
  snapshot["backend_flight_id"] = backend_flight_id;
  snapshot["authoritative_outcome"] = authoritative_outcome;
  snapshot["acceptance_status"] = acceptance_status;
  snapshot["terminal_event_id"] = terminal_event_id;
  snapshot["accepted_at_utc"] = accepted_at_utc;
  snapshot["browser_state"] = std::string(base::enum_name(browser_state));
  // Only the presence of the address is reported. legacy_session_outcome is not part of the
  // snapshot either.
  snapshot["report_url_present"] = !report_url.empty();
  return snapshot;
}

std::optional<TerminalSuccessResult> build_terminal_success_result(const TerminalSuccessInputs& inputs) {
  std::string acceptance = text::to_lower(trimmed_text(inputs.acceptance_status));
  // A repeated finish is still a success: both wordings fold into "accepted_existing", the value
  // that accepted_existing() tests. Any status other than the two left after this step ends the
  // build.
  if (acceptance == "duplicate" || acceptance == "already_completed") acceptance = "accepted_existing";
  if (acceptance != "accepted" && acceptance != "accepted_existing") return std::nullopt;

  const std::optional<std::string> flight_id = positive_integer_text(trimmed_text(inputs.backend_flight_id));
  if (!flight_id) return std::nullopt;

  std::string session_text = trimmed_text(inputs.session_id);
  std::string event_text = trimmed_text(inputs.terminal_event_id);
  std::string outcome = text::to_lower(trimmed_text(inputs.authoritative_outcome));
  if (session_text.empty() || event_text.empty()) return std::nullopt;
  if (outcome != "completed" && outcome != "aborted" && outcome != "crashed") return std::nullopt;

  // A legacy outcome only refines "aborted". Next to "completed" or "crashed" it contradicts the
  // outcome, and the whole result is refused. It is compared as given, without trimming or
  // lowering.
  if (inputs.legacy_session_outcome) {
    const std::string& legacy = *inputs.legacy_session_outcome;
    if ((legacy != "ground_only" && legacy != "rejected_takeoff") || outcome != "aborted") return std::nullopt;
  }

  std::string canonical_url = trimmed_text(inputs.report_url);
  if (canonical_url.empty()) {
    // The server address may carry no query, because the path is appended to its end and would
    // otherwise land inside that query. The address is built from the backend flight id, not from
    // the session id.
    if (!is_browsable_address(trimmed_text(inputs.server_url), /*allow_query=*/false)) return std::nullopt;
    auto built = build_postflight_report_url(inputs.server_url, Json(*flight_id), "v2");
    if (!built) return std::nullopt;
    canonical_url = std::move(*built);
  }
  // The backend may name any http(s) host for the report; only its form is checked.
  if (!is_browsable_address(canonical_url, /*allow_query=*/true)) return std::nullopt;

  std::string accepted = trimmed_text(inputs.accepted_at_utc);
  // The clock is read only when no acceptance time was given, and an empty clock falls back to the
  // system time.
  if (accepted.empty()) accepted = iso_time::iso_z(inputs.clock ? inputs.clock() : iso_time::now_utc());

  std::string client_id = trimmed_text(inputs.client_flight_id);
  return TerminalSuccessResult{
      .session_id = std::move(session_text),
      .client_flight_id = client_id.empty() ? std::nullopt : std::optional<std::string>(std::move(client_id)),
      .backend_flight_id = *flight_id,
      .authoritative_outcome = std::move(outcome),
      .acceptance_status = std::move(acceptance),
      .terminal_event_id = std::move(event_text),
      .report_url = std::move(canonical_url),
      .accepted_at_utc = std::move(accepted),
      .browser_state = TerminalBrowserState::READY,
      .legacy_session_outcome = inputs.legacy_session_outcome,
  };
}

bool should_open_postflight_debrief(bool completed, const Json& session_id, std::optional<std::string_view> source) {
  if (!completed || trimmed_text(session_id).empty() || !source) return false;
  // The source is trimmed and lowered, so " V2 " counts, while an absent source has already given
  // false above.
  return text::to_lower(text::strip(*source)) == "v2";
}

std::optional<std::string> build_postflight_detail_api_url(std::optional<std::string_view> base_url,
                                                           const Json& session_id, std::string_view source) {
  return postflight_url(base_url, session_id, source, "/api/public/flight/");
}

std::optional<std::string> build_postflight_report_url(std::optional<std::string_view> base_url,
                                                       const Json& session_id, std::string_view source) {
  return postflight_url(base_url, session_id, source, "/flight/");
}

// Returns a reference into payload, or to a shared empty object, and copies nothing. The payload
// must therefore outlive the result, so do not pass a temporary and keep what comes back.
const Json& extract_session_payload(const Json& payload) {
  if (!payload.is_object()) return json_empty_object();
  const auto nested = payload.find("session");
  return nested != payload.end() && nested->is_object() ? *nested : payload;
}

// Takes the whole document or just its session part, since extract_session_payload accepts both.
// One true value is enough; a key that holds null, false, zero or an empty value does not count.
bool has_meaningful_postflight_report(const Json& session_payload) {
  const Json& session = extract_session_payload(session_payload);
  for (const char* key : {"debrief", "landing_assessment", "landing_grade", "landing_grade_label", "stable_approach",
                          "stable_approach_result"}) {
    const auto it = session.find(key);
    if (it != session.end() && pyjson::truthy(*it)) return true;
  }
  return false;
}

}  // namespace flyvane_v2::core
