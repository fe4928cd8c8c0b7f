// How a backend dispatch result reads: whether the backend took the send, its status as the
// wire text, its transport timing, whether it names a refused key or a lost session, and the
// results made in place of a refused send. Each reads only its arguments and may run on any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/session/backend_dispatch_result.hpp"

namespace flyvane_v2::core {

// Accepted or duplicate; every other status is no success.
[[nodiscard]] bool dispatch_ok(const integrations::BackendDispatchResult& result) noexcept;

// An acceptance that came without a body: a 204, or a 2xx with nothing (or blanks) in it,
// which the transport answers with its own row alone ("ok", "status" accepted, the message
// of nothing, "None", and its timing keys). The backend took the send and has nothing to
// add, so sending it again can bring no more.
[[nodiscard]] bool accepted_without_content(const integrations::BackendDispatchResult& result);

// The status as trimmed lower-case text ("accepted", "failed_safe", ...); `fallback` for
// no result.
[[nodiscard]] std::string dispatch_status_value(const integrations::BackendDispatchResult* result,
                                                std::string_view fallback = "failed_safe");
// The same for a result in its mapping form, whose "status" may be any value: an empty one
// or none gives `fallback`.
[[nodiscard]] std::string dispatch_status_value(const Json& result, std::string_view fallback = "failed_safe");

// The result's transport response when it is a mapping, else an empty mapping.
[[nodiscard]] Json backend_response_mapping(const integrations::BackendDispatchResult& result);
// The same for a result in mapping form (its "transport_response").
[[nodiscard]] Json backend_response_mapping(const Json& result);

// str(value).strip() of a value that may be missing (then the empty text).
[[nodiscard]] std::string stripped_text(const Json& value);

// An elapsed time in milliseconds: numbers, booleans and numeric text; negatives raised to
// 0.0; no value for anything else and for NaN. Infinity stays infinite.
[[nodiscard]] std::optional<double> coerce_elapsed_ms(const Json& value);

// The timing record of one send: `elapsed_ms`, `http_status`, `endpoint`, `request_type`,
// `error_class` and `timed_out` as the transport response gives them, then the caller's
// fallbacks for a missing elapsed time, endpoint and request type.
[[nodiscard]] Json extract_transport_timing(const std::optional<Json>& transport_response,
                                            std::optional<double> fallback_elapsed_ms = std::nullopt,
                                            std::string_view endpoint = {}, std::string_view request_type = {});
[[nodiscard]] Json extract_transport_timing(const integrations::BackendDispatchResult* result,
                                            std::optional<double> fallback_elapsed_ms = std::nullopt,
                                            std::string_view endpoint = {}, std::string_view request_type = {});

// A timing record's HTTP status as int() reads it (whole numbers, truncated floats,
// booleans, integer text); none for anything else.
[[nodiscard]] std::optional<std::int64_t> timing_http_status(const Json& timing);

// The endpoint and HTTP status a key or session mark names for a result: those of its
// transport timing, with `endpoint` where the timing names none.
struct RejectionMarkTarget {
  std::string endpoint;
  std::optional<std::int64_t> http_status;
};
[[nodiscard]] RejectionMarkTarget rejection_mark_target(const integrations::BackendDispatchResult* result,
                                                        std::string_view endpoint, std::string_view request_type);

// A rejected result that names the key: HTTP 401 or 403, or a message about a bad or
// rejected API key.
[[nodiscard]] bool is_api_key_rejection_result(const integrations::BackendDispatchResult* result);
// Whether a backend message says the session or flight is gone.
[[nodiscard]] bool backend_session_missing_message(const Json& message);
// A finish, evidence or telemetry result that was not delivered: HTTP 404, or a message
// that says the session is gone.
[[nodiscard]] bool is_backend_session_missing_result(const integrations::BackendDispatchResult* result);

// Results in place of a refused send: "rejected" for the auth block, "failed_safe" for a
// lost session; an empty endpoint reads "/", an empty request type "unknown".
[[nodiscard]] integrations::BackendDispatchResult auth_blocked_dispatch_result(
    std::string_view endpoint, std::string_view request_type, std::string_view message,
    std::optional<std::int64_t> http_status = 401);
[[nodiscard]] integrations::BackendDispatchResult backend_session_blocked_dispatch_result(
    std::string_view endpoint, std::string_view request_type, std::string_view message,
    std::optional<std::int64_t> http_status = 404);

}  // namespace flyvane_v2::core
