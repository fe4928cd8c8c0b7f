// The debrief view model and its pieces: report state, overall sentence, flight time and
// the three status pills.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/debrief/postflight_debrief.hpp"
#include "flyvane_v2/core/debrief/postflight_debrief_detail.hpp"

namespace flyvane_v2::core {

using debrief_detail::member;
using debrief_detail::status_key;
using debrief_detail::truthy;

namespace {

Error type_error(const std::string& what) { return Error{"TypeError", what}; }

// Whole hours and the minutes left of a whole, non-negative number of seconds. A server may
// send any finite number and the hours text has no upper limit, so past 2^53 the value is
// divided exactly as the integer the double holds (mantissa times a power of two, base 2^32
// limbs) instead of through a cast that would overflow.
struct HoursMinutes {
  // Held as text because the hour count of a very large double does not fit a 64-bit integer. The
  // minutes stay within 0 to 59.
  std::string hours;
  std::int64_t minutes = 0;
};

// Needs a finite, whole, non-negative total, which debrief_format_duration_seconds ensures by
// rounding and clamping first. For 7384 the short path gives 2 hours, and the remaining 184
// seconds give 3 minutes.
HoursMinutes split_hours(double total) {
  if (total < 9007199254740992.0) {
    const auto whole = static_cast<std::int64_t>(total);
    return {std::to_string(whole / 3600), whole % 3600 / 60};
  }
  int exponent = 0;
  // The fraction lies in [0.5, 1), so scaling it by 2^53 gives a whole number without loss, and
  // total equals mantissa times 2^shift. For 2^53 itself the fraction is 0.5 and the exponent 54,
  // so the mantissa is 2^52 and the shift 1.
  const double fraction = std::frexp(total, &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = exponent - 53;  // at least 1 here: total >= 2^53
  // The shifted mantissa takes at most 53 + 31 = 84 bits, so it touches no more than three limbs
  // starting at index shift / 32. The largest double has shift 971, which gives word 30 and 33
  // limbs.
  std::vector<std::uint32_t> limbs(static_cast<std::size_t>(shift / 32 + 3), 0);
  const unsigned bits = static_cast<unsigned>(shift % 32);
  const std::size_t word = static_cast<std::size_t>(shift / 32);
  const std::uint64_t low = mantissa << bits;  // the mantissa has 53 bits, bits < 32
  limbs[word] = static_cast<std::uint32_t>(low);
  limbs[word + 1] = static_cast<std::uint32_t>(low >> 32);
  // Picks up the bits that the left shift pushed out of the 64-bit value. Zero needs its own case
  // because shifting a 64-bit value by 64 is undefined.
  limbs[word + 2] = bits == 0 ? 0 : static_cast<std::uint32_t>(mantissa >> (64 - bits));
  // Divides the limbs in place by a small divisor and gives the remainder.
  const auto divide = [&limbs](std::uint32_t divisor) {
    std::uint64_t rest = 0;
    for (std::size_t i = limbs.size(); i-- > 0;) {
      // The remainder is always below the divisor, so this fits in 64 bits and the quotient fits
      // back into one 32-bit limb. Going from the highest limb down is what carries each remainder
      // into the next one, as in long division.
      const std::uint64_t current = (rest << 32) | limbs[i];
      limbs[i] = static_cast<std::uint32_t>(current / divisor);
      rest = current % divisor;
    }
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    return static_cast<std::uint32_t>(rest);
  };
  // This must run first: it leaves the hour count in the limbs, and the decimal conversion below
  // then uses them up.
  const std::uint32_t seconds_left = divide(3600);
  // Each division drops the leading zero limbs, and that is what ends the loop. There is at least
  // one group because the total is 2^53 or more, so the hours are not zero and groups.back() is
  // valid.
  std::vector<std::uint32_t> groups;  // base 10^9, least significant first
  while (!limbs.empty()) groups.push_back(divide(1000000000));
  std::string hours = std::to_string(groups.back());
  // Every group below the highest is padded to nine digits, or inner zeros would be lost: groups 5
  // and 12, lowest first, give "12000000005".
  for (std::size_t i = groups.size() - 1; i-- > 0;) {
    const std::string group = std::to_string(groups[i]);
    hours.append(9 - group.size(), '0').append(group);
  }
  return {hours, seconds_left / 60};
}

// The debrief mapping of a session; an empty one for nothing, an error for another kind.
Result<Json> debrief_of(const Json& session) {
  const Json* debrief = member(session, "debrief");
  // The truth test comes before the type test, so a falsy value of any kind counts as no debrief
  // and only a truthy non-object is an error.
  if (!truthy(debrief)) return Json::object();
  if (!debrief->is_object()) return type_error("debrief is not a mapping");
  return *debrief;
}

// The items of a value read as a sequence: empty for nothing, the characters of a text, the
// keys of a mapping; an error for a number or true.
Result<std::vector<Json>> items_of(const Json* value, const char* name) {
  std::vector<Json> out;
  if (!truthy(value)) return out;
  if (value->is_array()) return std::vector<Json>(value->begin(), value->end());
  if (value->is_string()) {
    // Splits by code point, not by byte, so a multi-byte character stays whole. A plain text
    // "GO_AROUND" given as flags therefore becomes nine one-character items, none of which equals
    // the flag name.
    for (const char32_t c : text::to_u32(value->get<std::string>())) out.emplace_back(text::from_u32(std::u32string(1, c)));
    return out;
  }
  if (value->is_object()) {
    for (const auto& [key, _] : value->items()) out.emplace_back(key);
    return out;
  }
  return type_error(std::string(name) + " is not a sequence");
}

Json pill(const char* label, const char* value, const char* tone) {
  Json out = Json::object();
  out["label"] = label;
  out["value"] = value;
  out["tone"] = tone;
  return out;
}

Json metric(const char* label, std::string value) {
  Json out = Json::object();
  out["label"] = label;
  out["value"] = std::move(value);
  return out;
}

// An empty message counts as none given, so the caller's blank text does not replace the built-in
// sentence.
bool non_empty_message(const std::optional<std::string>& message) { return message && !message->empty(); }

Json header(std::string session_id, std::string route, std::string aircraft, std::string duration) {
  Json out = Json::object();
  out["title"] = "Flight Completed";
  out["session_id"] = std::move(session_id);
  out["route"] = std::move(route);
  out["aircraft"] = std::move(aircraft);
  out["duration"] = std::move(duration);
  return out;
}

// Both the loading and the finished model are assembled here, which keeps their keys identical.
// The message is written twice, at the top level and as the summary's overall text. The landing,
// stable approach and phases entries start out empty, and report_url is null instead of missing
// when there is none.
Json view_model(const char* status, const std::string& label, const char* tone, const DebriefViewModelOptions& options,
                const std::string& message, Json head, Json metrics, Json pills, const std::string& report_status) {
  Json out = Json::object();
  out["status"] = status;
  out["status_label"] = label;
  out["status_tone"] = tone;
  out["report_url"] = options.report_url ? Json(*options.report_url) : Json(nullptr);
  out["message"] = message;
  out["header"] = std::move(head);
  Json summary = Json::object();
  summary["overall"] = message;
  summary["metrics"] = std::move(metrics);
  summary["pills"] = std::move(pills);
  summary["report_status"] = report_status;
  out["summary"] = std::move(summary);
  out["landing"] = nullptr;
  out["stable_approach"] = nullptr;
  out["phases"] = Json::array();
  return out;
}

}  // namespace

// The debrief's own status is asked first, then the session's content, and only then a waiting
// status. The result is "available", "pending" or "unavailable", or an error when the debrief is
// not a mapping.
Result<std::string> debrief_report_status(const Json& session) {
  Result<Json> debrief = debrief_of(session);
  if (!debrief.ok()) return debrief.error();
  const std::string key = status_key(member(*debrief, "status"));
  if (key == "ready" || key == "completed" || key == "partial") return std::string("available");
  // Placed before the pending check on purpose: a session that already holds a meaningful report
  // is available even if its debrief status still says pending or loading.
  if (has_meaningful_postflight_report(session)) return std::string("available");
  if (key == "pending" || key == "loading") return std::string("pending");
  return std::string("unavailable");
}

// Works out the report state again from the session, so it can be called alone and returns the
// same error for a malformed debrief.
Result<std::string> debrief_summary_overall(const Json& session) {
  Result<std::string> state = debrief_report_status(session);
  if (!state.ok()) return state.error();
  if (*state == "available") return std::string("Flight completed. Full report is available on the website.");
  if (*state == "pending") return std::string("Flight completed. Full report is still being prepared.");
  return std::string("Flight completed. Full report data is currently unavailable.");
}

std::string debrief_format_duration_seconds(const Json* value) {
  const std::optional<double> seconds = debrief_safe_float(value);
  if (!seconds) return std::string(PLACEHOLDER);
  // Rounds to whole seconds before splitting, then clamps negatives to zero. In the default
  // rounding mode 3599.5 becomes 3600 and shows "1h 00m". Leftover seconds are cut, not rounded,
  // so 59 shows "0m".
  const HoursMinutes split = split_hours(std::max(0.0, std::nearbyint(*seconds)));
  if (split.hours != "0") {
    std::string mm = std::to_string(split.minutes);
    // Minutes are padded only behind an hour count: 3900 seconds give "1h 05m", while 300 give
    // "5m".
    if (mm.size() < 2) mm.insert(0, "0");
    return split.hours + "h " + mm + "m";
  }
  return std::to_string(split.minutes) + "m";
}

std::string debrief_session_duration(const Json& session) {
  // The keys are in order of priority and the first one that holds a value decides the result.
  // Zero is a value, so it gives "0m" and the later keys are not read.
  for (const char* key : {"flight_time_sec", "duration_seconds", "duration_sec", "block_time_sec"}) {
    const Json* value = member(session, key);
    if (debrief_has_value(value)) return debrief_format_duration_seconds(value);
  }
  return std::string(PLACEHOLDER);
}

// Only the two clear outcomes give Yes or No. Any other status, such as insufficient data, is
// shown as N/A with a warning tone.
Json debrief_stable_indicator(const Json& session) {
  const std::string key = status_key(member(session, "stable_approach_result"));
  if (key == "stable") return pill("Stable Approach", "Yes", "success");
  if (key == "unstable") return pill("Stable Approach", "No", "danger");
  return pill("Stable Approach", "N/A", "warning");
}

Json debrief_bounce_indicator(const Json& session) {
  const std::optional<double> bounces = debrief_safe_float(member(session, "bounces"));
  if (!bounces) return pill("Bounce", "N/A", "warning");
  // The count is rounded before the test, so in the default rounding mode 0.5 becomes 0 and gives
  // "No", while 0.6 becomes 1 and gives "Yes".
  return std::nearbyint(*bounces) > 0 ? pill("Bounce", "Yes", "danger") : pill("Bounce", "No", "success");
}

Result<Json> debrief_go_around_indicator(const Json& session) {
  // An explicit boolean settles the matter and the flags are not read. A value of another type is
  // ignored and the flags decide.
  if (const Json* detected = member(session, "go_around_detected"); detected != nullptr && detected->is_boolean()) {
    return detected->get<bool>() ? pill("Go-around", "Yes", "danger") : pill("Go-around", "No", "success");
  }
  Result<std::vector<Json>> flags = items_of(member(session, "flags"), "flags");
  if (!flags.ok()) return flags.error();
  for (const Json& flag : *flags) {
    // Trimmed and upper-cased, so " go_around " matches as well. Falsy items become an empty text
    // and cannot match.
    const std::string text = truthy(&flag) ? text::to_upper(text_or_fallback(&flag, "")) : "";
    if (text == "GO_AROUND") return pill("Go-around", "Yes", "danger");
  }
  // A flag list without the entry gives N/A, not "No": only go_around_detected set to false can
  // state that there was none.
  return pill("Go-around", "N/A", "warning");
}

// Checks run from the cheapest evidence on and stop at the first hit. The key_metrics type error
// can therefore arise only when the phase key, status, highlights and issues have not already
// settled the answer.
Result<bool> debrief_meaningful_phase(std::string_view phase_key, const Json& phase_payload) {
  if (phase_key == "approach" || phase_key == "landing") return true;
  if (status_key(member(phase_payload, "status")) == "completed") return true;
  if (truthy(member(phase_payload, "highlights")) || truthy(member(phase_payload, "issues"))) return true;
  Result<std::vector<Json>> metrics = items_of(member(phase_payload, "key_metrics"), "key_metrics");
  if (!metrics.ok()) return metrics.error();
  for (const Json& item : *metrics) {
    // A metric whose value is 0 or false still makes the phase meaningful; a null or blank one
    // does not.
    if (item.is_object() && debrief_has_value(member(item, "value"))) return true;
  }
  return truthy(member(phase_payload, "explanations"));
}

Result<Json> build_debrief_view_model(const Json& payload, const DebriefViewModelOptions& options) {
  // Serves as the fallback for a session without an id of its own, and becomes "Pending" when the
  // caller gave none either.
  const std::string asked_session = text_or_fallback(&options.session_id, "Pending");
  // Answered before the payload is read, so a malformed session cannot turn the loading view into
  // an error.
  if (options.state == "loading") {
    const std::string message =
        non_empty_message(options.message) ? *options.message : std::string("Preparing post-flight summary...");
    Json metrics = Json::array({metric("Landing FPM", std::string(PLACEHOLDER)),
                                metric("G-force", std::string(PLACEHOLDER)),
                                metric("Flight Time", std::string(PLACEHOLDER))});
    Json pills = Json::array({pill("Stable Approach", "N/A", "warning"), pill("Bounce", "N/A", "warning"),
                              pill("Go-around", "N/A", "warning")});
    return view_model("loading", "Loading", "neutral", options, message,
                      header(asked_session, "---- -> ----", "Unavailable", std::string(PLACEHOLDER)), std::move(metrics),
                      std::move(pills), "Report status pending");
  }
  const Json& session = extract_session_payload(payload);
  // Runs even when the caller forces the unavailable state, so a debrief of the wrong type is
  // still reported as an error.
  Result<std::string> reported = debrief_report_status(session);
  if (!reported.ok()) return reported.error();
  // Of the caller's states only "unavailable" overrides the session here; for the others the
  // session's own report state decides.
  const std::string state = options.state == "unavailable" ? std::string("unavailable") : *reported;
  const char* derived = state == "available" ? "ready" : state == "pending" ? "loading" : "unavailable";

  const std::string duration = debrief_session_duration(session);
  Json head = header(text_or_fallback(member(session, "id"), asked_session),
                     text_or_fallback(member(session, "dep"), "----") + " -> " +
                         text_or_fallback(member(session, "arr"), "----"),
                     text_or_fallback(member(session, "aircraft"), "Unavailable"), duration);

  std::string message;
  if (non_empty_message(options.message)) {
    message = *options.message;
  } else if (state == "unavailable") {
    // The unavailable state has its own sentence here, so debrief_summary_overall is asked only
    // for available and pending reports.
    message = "Flight completed. Summary data is limited right now.";
  } else {
    Result<std::string> overall = debrief_summary_overall(session);
    if (!overall.ok()) return overall.error();
    message = *overall;
  }
  const char* label = state == "pending" ? "Report processing" : state == "unavailable" ? "Report unavailable"
                                                                                         : "Report available";
  const char* tone = state == "available" ? "success" : "warning";

  // Fails when the flags are neither a sequence nor empty. The other two pills cannot fail and are
  // built inline below.
  Result<Json> go_around = debrief_go_around_indicator(session);
  if (!go_around.ok()) return go_around.error();
  Json metrics = Json::array({metric("Landing FPM", format_metric_value(member(session, "touchdown_fpm"), "fpm")),
                              metric("G-force", format_metric_value(member(session, "touchdown_g"), "g")),
                              metric("Flight Time", duration)});
  Json pills = Json::array({debrief_stable_indicator(session), debrief_bounce_indicator(session), *go_around});
  // None of the three labels is in the status table, so debrief_status_label hands them back
  // unchanged, and status_label and report_status carry the same text.
  const Json label_json = label;
  return view_model(derived, debrief_status_label(&label_json), tone, options, message, std::move(head),
                    std::move(metrics), std::move(pills), label);
}

}  // namespace flyvane_v2::core
