/*
 * Turns Flight form settings and a fetched plan into one JSON record whose status drives the rest.
 * The builder makes a draft with no link and a null identity match. A plan merged over it,
 * together with the answer of the identity check, settles the status as failed, partial or linked;
 * a failed fetch takes the shorter way through the failure form. The capture result, exactness
 * test, session form and text lines then read that record, and the deciding ones normalise its
 * status first, so an unknown status counts as missing. Functions that change a record take or
 * make a copy and return it, leaving the caller's own untouched.
 */
#include "flyvane_v2/core/simbrief/simbrief_payload.hpp"

#include <initializer_list>
#include <utility>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::core {

namespace {

// An absent key reads as null, so callers handle missing and null alike. The result is a
// reference: use it up before the same mapping is written.
const Json& member(const Json& mapping, std::string_view key) { return member_or_null(mapping, key); }

// An absent value is stored as null, so the key still exists in the record.
Json optional_text(const std::optional<std::string>& value) { return to_json_value(value); }

// Absent and empty texts are written "-".
std::string or_dash(const Json& value) {
  // A string is written as it stands, without trimming; other types go through value_text, and "-"
  // also covers a value that yields no text.
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    return text.empty() ? "-" : text;
  }
  if (value.is_null()) return "-";
  return value_text(value).value_or("-");
}

// The status goes to the log as stored, not normalised, so an odd value stays visible. Strings are
// returned directly because dump() would put quotes around them.
std::string written_status(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  return value.is_null() ? "None" : value.dump();
}

// Python's str() of the identity flag: True only for a true flag.
std::string py_bool(const Json& value) {
  return value.is_boolean() && value.get<bool>() ? "True" : "False";
}

// A key written over in place, or appended when the mapping lacks it.
void put(Json& payload, std::string_view key, Json value) { payload[std::string(key)] = std::move(value); }

}  // namespace

// Each field takes its first non-empty source, the form before the environment or the sample. The
// sample may be null; departure and arrival then come from the form alone.
Json build_simbrief_attachment_payload(const LauncherSettings& settings, const TelemetrySample* sample) {
  const std::optional<std::string> username = first_non_empty_text(settings.simbrief_username);
  const std::optional<std::string> user_id = first_non_empty_text(platform::Env::get("SIMBRIEF_USER_ID"));
  Json ofp_input(settings.simbrief_ofp_id);
  // The environment is asked only when the form's id is empty. A malformed id in the form is
  // therefore refused below, not replaced by the environment's.
  if (!first_non_empty_text(settings.simbrief_ofp_id)) {
    ofp_input = to_json_value(platform::Env::get("SIMBRIEF_OFP_ID"));
  }
  const SimbriefOfpId ofp = normalize_simbrief_ofp_id(ofp_input);
  // The sample carries no callsign of its own: a fetch fills it.
  const std::optional<std::string> callsign;
  const std::optional<std::string> departure =
      first_non_empty_text(settings.dep, sample ? sample->departure_icao : std::nullopt);
  const std::optional<std::string> arrival =
      first_non_empty_text(settings.arr, sample ? sample->arrival_icao : std::nullopt);
  const std::optional<std::string> aircraft = first_non_empty_text(settings.aircraft);
  std::string status = "missing";
  // A refused OFP id outranks the other identities: with a valid username and a 33-character id
  // the status is still "failed", and ofp_id is stored as null.
  if (ofp.invalid) {
    status = "failed";
  } else if (username || user_id || ofp.ofp_id) {
    status = "partial";
  }
  Json payload = Json::object();
  payload["status"] = status;
  payload["username"] = optional_text(username);
  payload["user_id"] = optional_text(user_id);
  payload["ofp_id"] = optional_text(ofp.ofp_id);
  payload["ofp_pdf_url"] = nullptr;
  payload["capture_source"] = nullptr;
  payload["identity_match"] = nullptr;
  payload["flight_number"] = optional_text(callsign);
  payload["callsign"] = optional_text(callsign);
  payload["aircraft_icao"] = optional_text(aircraft);
  payload["departure_icao"] = optional_text(departure);
  payload["arrival_icao"] = optional_text(arrival);
  payload["runway_dep"] = nullptr;
  payload["runway_arr"] = nullptr;
  // With EDDF and EGLL the route is "EDDF EGLL"; if either end is unknown it is null, never half a
  // route.
  payload["route"] = departure && arrival ? Json(*departure + " " + *arrival) : Json();
  return payload;
}

SimbriefFormValues simbrief_plan_form_values(const Json& plan) {
  SimbriefFormValues out;
  const auto upper = [](const std::optional<std::string>& value) {
    return value ? std::optional<std::string>(text::to_upper(*value)) : std::nullopt;
  };
  // Absent values stay nullopt, which tells the form to leave that field alone.
  out.dep = upper(first_non_empty_text(member(plan, "departure_icao")));
  out.arr = upper(first_non_empty_text(member(plan, "arrival_icao")));
  out.aircraft = upper(first_non_empty_text(member(plan, "aircraft_icao")));
  // The arrival runway wins when both are present. "rwy 27l" gives "27L", while a bare "RWY"
  // normalises to nothing and gives an empty string, which is still a value to write.
  if (const std::optional<std::string> runway = first_non_empty_text(member(plan, "runway_arr"), member(plan, "runway_dep"))) {
    out.runway = normalize_runway_name(Json(*runway)).value_or(std::string());
  }
  return out;
}

// Only these three keys change, so the username, OFP id and route of the draft survive a failed
// fetch.
Json failed_simbrief_payload(Json payload) {
  put(payload, "status", "failed");
  put(payload, "ofp_pdf_url", nullptr);
  put(payload, "identity_match", false);
  return payload;
}

// Keys read through "both" prefer the plan and keep the draft's value when the plan has none. Keys
// read from the plan alone become null when it lacks them, so details of an earlier plan cannot
// linger beside the new one. The plan's own status and identity_match are not read; both are
// settled here.
Json merge_simbrief_plan(Json payload, const Json& plan, const SimbriefIdentityCheck& identity) {
  const auto first = [](std::initializer_list<const Json*> values) {
    std::optional<std::string> found;
    for (const Json* value : values) {
      if ((found = first_non_empty_text(*value))) break;
    }
    return to_json_value(found);
  };
  // Hands out pointers into the plan, which stays unchanged for the whole merge.
  const auto plan_of = [&plan](std::string_view key) { return &member(plan, key); };
  // Each value reads the payload as it stands before its own key is written.
  const auto both = [&](std::string_view key) { return first({plan_of(key), &member(payload, key)}); };
  put(payload, "username", both("username"));
  put(payload, "ofp_id", both("ofp_id"));
  put(payload, "ofp_pdf_url", both("ofp_pdf_url"));
  put(payload, "response_ofp_id", first({plan_of("response_ofp_id")}));
  put(payload, "response_request_id", first({plan_of("response_request_id")}));
  put(payload, "response_static_id", first({plan_of("response_static_id")}));
  put(payload, "capture_source", first({plan_of("capture_source")}));
  put(payload, "identity_match", identity.matched);
  put(payload, "callsign", first({plan_of("callsign")}));
  // A plan without a flight number shows its callsign instead.
  put(payload, "flight_number", first({plan_of("flight_number"), plan_of("callsign")}));
  put(payload, "route", both("route"));
  put(payload, "runway_dep", to_json_value(normalize_runway_name(member(plan, "runway_dep"))));
  put(payload, "runway_arr", to_json_value(normalize_runway_name(member(plan, "runway_arr"))));
  put(payload, "departure_icao", both("departure_icao"));
  put(payload, "arrival_icao", both("arrival_icao"));
  put(payload, "aircraft_icao", both("aircraft_icao"));

  // Read after the merge above, so this may be the draft's link when the plan brought none.
  const std::optional<std::string> exact_link = normalize_simbrief_ofp_url(member(payload, "ofp_pdf_url"));
  // Identity is tested before the link: a good link to the wrong plan must not be kept. The
  // partial case below drops the link but keeps capture_source.
  if (!identity.matched) {
    put(payload, "status", "failed");
    put(payload, "ofp_pdf_url", nullptr);
    put(payload, "capture_source", nullptr);
  } else if (!exact_link || !is_allowed_simbrief_ofp_url(Json(*exact_link))) {
    put(payload, "status", "partial");
    put(payload, "ofp_pdf_url", nullptr);
  } else {
    put(payload, "status", "linked");
    put(payload, "ofp_pdf_url", *exact_link);
  }
  return payload;
}

// A merged record is "failed" only when identity did not match, so the last return then names the
// check that failed, such as "departure_mismatch".
std::string simbrief_capture_result(const Json& merged, const SimbriefIdentityCheck& identity) {
  const std::string status = normalize_simbrief_status(member(merged, "status"));
  if (status == "linked") return "linked";
  if (status == "partial") return "partial_missing_exact_url";
  return identity.reason;
}

// The flag must be a JSON true. The null of a fresh draft fails the boolean test, which also keeps
// get<bool>() away from other types.
bool simbrief_payload_exact(const Json& payload) {
  const Json& match = member(payload, "identity_match");
  return normalize_simbrief_status(member(payload, "status")) == "linked" && match.is_boolean() && match.get<bool>();
}

Json simbrief_session_context_form(const Json& session_payload) {
  Json copy = session_payload;
  const std::string status = normalize_simbrief_status(member(copy, "status"));
  // Only the status is lowered when the link is refused; the link text stays in the copy.
  const bool refused = status == "linked" && !is_allowed_simbrief_ofp_url(member(copy, "ofp_pdf_url"));
  copy["status"] = refused ? "partial" : status;
  return copy;
}

// For example, an unknown status on an unattached record reads "Status: MISSING (draft)".
std::string format_simbrief_status_text(const Json& payload, bool attached) {
  return "Status: " + text::to_upper(normalize_simbrief_status(member(payload, "status"))) + " (" +
         (attached ? "attached" : "draft") + ")";
}

// An attached record whose status is "missing" falls through to the last line, just like an
// unattached one.
std::string format_start_simbrief_status_text(const Json& payload, bool attached) {
  const std::string status = normalize_simbrief_status(member(payload, "status"));
  if (attached && status == "linked") return "SimBrief attached";
  if (attached && status == "partial") return "SimBrief attached (partial)";
  if (attached && status == "failed") return "SimBrief attach failed";
  return "No SimBrief attached";
}

std::string simbrief_form_attach_prepared_line(const Json& payload) {
  return "SimBrief attach prepared: status=" + written_status(member(payload, "status")) +
         ", username=" + or_dash(member(payload, "username")) + ", ofp_id=" + or_dash(member(payload, "ofp_id")) + ".";
}

// The runway is chosen as for the form, arrival first, but printed as the record holds it.
std::string simbrief_loaded_line(const Json& payload) {
  const Json& runway_arr = member(payload, "runway_arr");
  const bool arr_empty = !first_non_empty_text(runway_arr);
  return "SimBrief loaded into Flight form: dep=" + or_dash(member(payload, "departure_icao")) +
         " arr=" + or_dash(member(payload, "arrival_icao")) + " ac=" + or_dash(member(payload, "aircraft_icao")) +
         " rwy=" + or_dash(arr_empty ? member(payload, "runway_dep") : runway_arr) + ".";
}

// Logs only whether a link is present, not the link itself.
std::string simbrief_attach_prepared_line(const Json& payload) {
  return "SimBrief attach prepared: status=" + written_status(member(payload, "status")) +
         ", exact_url_present=" + (first_non_empty_text(member(payload, "ofp_pdf_url")) ? "True" : "False") +
         ", identity_match=" + py_bool(member(payload, "identity_match")) + ".";
}

}  // namespace flyvane_v2::core
