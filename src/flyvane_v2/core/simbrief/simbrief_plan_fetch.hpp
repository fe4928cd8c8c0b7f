// The SimBrief XML plan fetch: one GET of the XML fetcher by username, OFP id or both, and
// the reader that turns the plan document into the 17-key fetched-plan record. The fetch
// blocks on the network, keeps no state and touches no window: the SimBrief fetch worker
// runs it. The reader is pure and may run anywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view SIMBRIEF_USER_AGENT = "Norvell-Flyvane-v2/1.0";
inline constexpr double SIMBRIEF_FETCH_TIMEOUT_SEC = 15.0;  // per connect and per read
inline constexpr std::size_t SIMBRIEF_MAX_BODY_BYTES = 8 * 1024 * 1024;
inline constexpr int SIMBRIEF_MAX_REDIRECTS = 5;

// Where the fetch goes and whom it trusts; tests aim it at a loopback fake.
struct SimbriefFetchConfig {
  std::string xml_url;    // empty: SIMBRIEF_XML_URL
  std::string ca_bundle;  // PEM trust store; empty: the environment's, else the system's
  double timeout_sec = SIMBRIEF_FETCH_TIMEOUT_SEC;
  std::size_t max_body_bytes = SIMBRIEF_MAX_BODY_BYTES;
  int max_redirects = SIMBRIEF_MAX_REDIRECTS;
};

// Why a fetch gave no plan. `kind` is one of the fixed short names below and is all the
// log ever shows; `message` stays with the failure.
struct SimbriefFetchFailure {
  std::string kind;
  std::string message;
};
inline constexpr std::string_view SIMBRIEF_FAILURE_MISSING_IDENTITY = "ValueError";
inline constexpr std::string_view SIMBRIEF_FAILURE_TIMEOUT = "TimeoutError";
inline constexpr std::string_view SIMBRIEF_FAILURE_CONNECTION = "URLError";
inline constexpr std::string_view SIMBRIEF_FAILURE_HTTP_STATUS = "HTTPError";
inline constexpr std::string_view SIMBRIEF_FAILURE_XML_PARSE = "ParseError";
inline constexpr std::string_view SIMBRIEF_FAILURE_OVERSIZE = "ResponseTooLarge";

using SimbriefFetchOutcome = std::variant<Json, SimbriefFetchFailure>;

// The request address: the endpoint, "?", `username` then `static_id` form-encoded, each
// only when given; nullopt when neither is.
[[nodiscard]] std::optional<std::string> simbrief_request_url(std::string_view endpoint,
                                                              const std::optional<std::string>& username,
                                                              const std::optional<std::string>& ofp_id);

// The fetched-plan record of one plan document, or the XML parse failure. No DTD or entity
// beyond XML's own five is processed, nothing outside the document is read.
[[nodiscard]] SimbriefFetchOutcome read_simbrief_plan_xml(std::string_view body,
                                                          const std::optional<std::string>& username,
                                                          const std::optional<std::string>& ofp_id);

// One fetch: GET with the User-Agent, https redirects only (bounded), 2xx only, the body
// capped, then the reader. Blocks; never throws.
[[nodiscard]] SimbriefFetchOutcome fetch_simbrief_plan_data(const SimbriefFetchConfig& config,
                                                            const std::optional<std::string>& username,
                                                            const std::optional<std::string>& ofp_id);

}  // namespace flyvane_v2::core
