/*
 * Fetches a flight plan as XML over HTTP and flattens it into a JSON record, or returns a failure
 * with a short kind and a message. The fetch builds the address, sends the request, sorts
 * transport and status errors into kinds, and passes a 2xx body to the reader. The reader picks
 * each field from a list of element paths, normalises runways and link, and sets a first status
 * from the link alone. It does not judge whether the plan fits the flight: identity_match stays
 * null for a later check.
 */
#include "flyvane_v2/core/simbrief/simbrief_plan_fetch.hpp"

#include <pugixml.hpp>

#include <initializer_list>
#include <utility>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/app/value_text.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/platform/http_client.hpp"

namespace flyvane_v2::core {

namespace {

// An empty string counts as not given, but a blank one does count, since nothing is trimmed here.
bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

// The character data directly inside `element`, before its first child element.
std::string own_text(const pugi::xml_node& element) {
  std::string out;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    // For <a>AB<b/>CD</a> the result is "AB": text after the first child element is left out.
    // Plain text and CDATA pieces before it are joined.
    if (child.type() == pugi::node_element) break;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

// The first element on `path` below `node`, in document order.
pugi::xml_node find_path(const pugi::xml_node& node, std::string_view path) {
  // Without a slash the whole path is the last name, and the first child bearing it is the answer.
  const std::size_t slash = path.find('/');
  const std::string head(path.substr(0, slash));
  for (pugi::xml_node child = node.child(head.c_str()); child; child = child.next_sibling(head.c_str())) {
    if (slash == std::string_view::npos) return child;
    // When one matching child lacks the rest of the path, the search goes on with its next sibling
    // of the same name. For "origin/icao_code", an origin without icao_code does not end the
    // search.
    if (pugi::xml_node found = find_path(child, path.substr(slash + 1))) return found;
  }
  return {};
}

// The trimmed own text of the first element of the first path whose value is not empty;
// a later element on the same path is never consulted.
std::string simbrief_pick(const pugi::xml_node& root, std::initializer_list<std::string_view> paths) {
  for (std::string_view path : paths) {
    const pugi::xml_node element = find_path(root, path);
    if (!element) continue;
    // An element holding only blanks gives no text, so the next path is tried; when none yields
    // text the result is an empty string.
    if (std::optional<std::string> text = value_text(own_text(element))) return *text;
  }
  return {};
}

Json text_or_null(const std::string& value) { return value.empty() ? Json() : Json(value); }
Json text_or_null(const std::optional<std::string>& value) { return to_json_value(value); }

// The size and timeout flags are tested before the error class, so such a failure gets its own
// kind whatever class it carries. Anything unsorted ends as a connection failure, with the class
// put in front of its message.
SimbriefFetchFailure failure_of(const platform::HttpFailure& failure) {
  if (failure.too_large) return {std::string(SIMBRIEF_FAILURE_OVERSIZE), failure.message};
  if (failure.timed_out) return {std::string(SIMBRIEF_FAILURE_TIMEOUT), failure.message};
  // A refused redirect (to another scheme, or one hop too many) is the answer's fault.
  if (failure.error_class == "HTTPError") return {std::string(SIMBRIEF_FAILURE_HTTP_STATUS), failure.message};
  return {std::string(SIMBRIEF_FAILURE_CONNECTION), failure.error_class + ": " + failure.message};
}

}  // namespace

// The OFP id travels under the name static_id. Username "abc" with id "X1" appends
// "?username=abc&static_id=X1"; the endpoint must bring no query of its own, since "?" is added
// regardless.
std::optional<std::string> simbrief_request_url(std::string_view endpoint, const std::optional<std::string>& username,
                                                const std::optional<std::string>& ofp_id) {
  if (!given(username) && !given(ofp_id)) return std::nullopt;
  std::string out(endpoint);
  out += '?';
  bool first = true;
  for (const auto& [key, value] : {std::pair{"username", &username}, std::pair{"static_id", &ofp_id}}) {
    if (!given(*value)) continue;
    if (!first) out += '&';
    // Cleared only once a pair is really written, so an id without a username gets no leading "&".
    first = false;
    out += key;
    out += '=';
    url::append_form_encoded(out, **value);
  }
  return out;
}

SimbriefFetchOutcome read_simbrief_plan_xml(std::string_view body, const std::optional<std::string>& username,
                                            const std::optional<std::string>& ofp_id) {
  pugi::xml_document document;
  // parse_default less nothing: DOCTYPE is skipped unread and only XML's own entities and
  // character references are expanded, so no declaration can reach outside the body.
  const pugi::xml_parse_result parsed =
      document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto);
  const pugi::xml_node root = document.document_element();
  // Both tests are needed because a parse may succeed and still leave no root element to read
  // from.
  if (!parsed || !root) {
    return SimbriefFetchFailure{std::string(SIMBRIEF_FAILURE_XML_PARSE),
                                parsed ? std::string("no document element") : std::string(parsed.description())};
  }
  // The second path of each list is a fallback for an absent or blank first one. A field found
  // nowhere is an empty string here and becomes null in the record.
  const std::string departure = text::to_upper(simbrief_pick(root, {"origin/icao_code", "general/orig_icao"}));
  const std::string arrival = text::to_upper(simbrief_pick(root, {"destination/icao_code", "general/dest_icao"}));
  const std::string aircraft = text::to_upper(simbrief_pick(root, {"aircraft/icaocode", "general/icao_aircraft"}));
  const std::string callsign = simbrief_pick(root, {"atc/callsign", "general/callsign"});
  const std::string flight_number = simbrief_pick(root, {"general/flight_number", "general/flightnum"});
  const std::string route = simbrief_pick(root, {"general/route", "atc/route"});
  // Runways take one form here: "8" becomes "08", and "RWY 27L" becomes "27L".
  const std::optional<std::string> runway_dep =
      normalize_runway_name(Json(simbrief_pick(root, {"origin/plan_rwy", "general/route_rwydep"})));
  const std::optional<std::string> runway_arr =
      normalize_runway_name(Json(simbrief_pick(root, {"destination/plan_rwy", "general/route_rwyarr"})));
  const std::optional<std::string> request_id = first_non_empty_text(simbrief_pick(root, {"params/request_id"}));
  const std::optional<std::string> static_id = first_non_empty_text(simbrief_pick(root, {"params/static_id"}));
  // The request id comes first and the static id stands in when it is empty; both are also stored
  // under their own keys, so either can be compared with the id asked for.
  const std::optional<std::string> response_ofp_id = first_non_empty_text(request_id, static_id);

  std::string link_text = simbrief_pick(root, {"files/pdf/link"});
  std::optional<std::string> capture_source;
  if (!link_text.empty()) {
    capture_source = "files_pdf_link";
  } else if (link_text = simbrief_pick(root, {"files/pdf/path"}); !link_text.empty()) {
    capture_source = "files_pdf_path";
  }
  std::optional<std::string> pdf_url = normalize_simbrief_ofp_url(Json(link_text));
  const bool allowed = is_allowed_simbrief_ofp_url(Json(link_text));
  // Separates a link that is present but refused, giving "failed", from no link at all, giving
  // "partial". In both cases pdf_url is empty in the record, while capture_source still names the
  // element a refused link came from.
  const bool refused = !link_text.empty() && !allowed;
  if (!allowed) pdf_url.reset();

  Json plan = Json::object();
  plan["status"] = refused ? "failed" : (pdf_url ? "linked" : "partial");
  plan["username"] = to_json_value(username);
  // Falls back to the id that was asked for, while response_ofp_id does not. With "ABC" requested
  // and no id in the plan, ofp_id is "ABC" and response_ofp_id is null, so an echoed request is
  // not mistaken for the plan's own answer.
  plan["ofp_id"] = text_or_null(first_non_empty_text(response_ofp_id, ofp_id));
  plan["response_ofp_id"] = text_or_null(response_ofp_id);
  plan["response_request_id"] = text_or_null(request_id);
  plan["response_static_id"] = text_or_null(static_id);
  plan["ofp_pdf_url"] = text_or_null(pdf_url);
  plan["capture_source"] = text_or_null(capture_source);
  plan["identity_match"] = nullptr;
  plan["departure_icao"] = text_or_null(departure);
  plan["arrival_icao"] = text_or_null(arrival);
  plan["aircraft_icao"] = text_or_null(aircraft);
  plan["callsign"] = text_or_null(callsign);
  plan["flight_number"] = text_or_null(flight_number);
  plan["route"] = text_or_null(route);
  plan["runway_dep"] = text_or_null(runway_dep);
  plan["runway_arr"] = text_or_null(runway_arr);
  return plan;
}

SimbriefFetchOutcome fetch_simbrief_plan_data(const SimbriefFetchConfig& config,
                                              const std::optional<std::string>& username,
                                              const std::optional<std::string>& ofp_id) {
  const std::string endpoint =
      config.xml_url.empty() ? std::string(core::CockpitLauncherConstants::SIMBRIEF_XML_URL) : config.xml_url;
  std::optional<std::string> address = simbrief_request_url(endpoint, username, ofp_id);
  // Returns before any network use when there is nothing to ask for.
  if (!address) return SimbriefFetchFailure{std::string(SIMBRIEF_FAILURE_MISSING_IDENTITY), "username or ofp_id is required"};
  platform::HttpRequest request;
  request.url = std::move(*address);
  request.method = "GET";
  request.headers = {{"User-Agent", std::string(SIMBRIEF_USER_AGENT)}};
  request.wait_timeout_sec = config.timeout_sec;
  request.total_timeout_sec = 0.0;  // each wait is bounded; a plan that keeps arriving is read whole
  request.max_reply_bytes = config.max_body_bytes;
  request.ca_bundle = config.ca_bundle;
  platform::FollowedOutcome outcome = platform::http_get_following_redirects(std::move(request), config.max_redirects);
  // The failure case must return first: std::get below throws if the outcome does not hold a
  // reply.
  if (const auto* failure = std::get_if<platform::HttpFailure>(&outcome)) return failure_of(*failure);
  const platform::HttpReply& reply = std::get<platform::FollowedReply>(outcome).reply;
  // A completed exchange can still carry an error status; 404 gives the HTTP status kind and a
  // message starting "HTTP Error 404: ". An empty 204 passes this test and comes back from the
  // reader as a parse failure.
  if (reply.status < 200 || reply.status > 299) {
    return SimbriefFetchFailure{std::string(SIMBRIEF_FAILURE_HTTP_STATUS),
                                "HTTP Error " + std::to_string(reply.status) + ": " + reply.reason};
  }
  // The requested username and id go along because the record stores the username as asked, not
  // one read from the plan.
  return read_simbrief_plan_xml(reply.body, username, ofp_id);
}

}  // namespace flyvane_v2::core
