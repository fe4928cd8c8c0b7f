// HttpJsonBackendTransport over the platform's HTTP exchange.
#include "flyvane_v2/integrations/backend_http_transport.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::integrations {
std::optional<Json> safe_json_loads(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  pyjson::ParseResult parsed = pyjson::parse(bytes);
  if (parsed.ok()) return std::move(parsed).value();
  return Json(text::sanitize_utf8(bytes));
}

namespace {

std::string bounded(std::string text) {
  if (text.size() <= HttpJsonBackendTransport::MAX_MESSAGE_CHARS) return text;
  return text::truncate_code_points(text, HttpJsonBackendTransport::MAX_MESSAGE_CHARS);
}

// The decoded value as the message shows it: a text as itself, nothing and null as "None".
std::string value_text(const std::optional<Json>& value) {
  if (!value || value->is_null()) return "None";
  if (value->is_string()) return value->get<std::string>();
  return pyfloat::py_str(*value);
}

std::string error_message(const std::optional<Json>& decoded, long status) {
  const std::string fallback = "HTTP " + std::to_string(status);
  if (!decoded) return fallback;
  if (decoded->is_object()) {
    for (const char* key : {"message", "detail", "error"}) {
      const auto it = decoded->find(key);
      if (it != decoded->end() && pyjson::truthy(*it)) return value_text(*it);
    }
    return fallback;
  }
  return pyjson::truthy(*decoded) ? value_text(decoded) : fallback;
}

Json row(bool ok, const char* status, std::optional<bool> retryable, std::string message) {
  Json out = Json::object();
  out["ok"] = ok;
  out["status"] = status;
  if (retryable) out["retryable"] = *retryable;
  out["message"] = bounded(std::move(message));
  return out;
}

// A flight start or finish is not taken on a page in the backend's place: a captive portal
// or a proxy answers 200 with HTML of its own, and taking that as accepted would mark the
// flight as sent and end every retry. The backend answers JSON, or nothing at all (a 204):
// only a body with something in it that is not JSON is refused.
bool is_foreign_page(std::string_view body, const std::optional<Json>& decoded) {
  // A body that is not JSON decodes to its text; only a JSON text needs the second look.
  if (!decoded || !decoded->is_string() || text::strip(body).empty()) return false;
  return !pyjson::parse(body).ok();
}

std::string unexpected_answer_message(const HttpReply& reply, long status, std::string_view type) {
  std::string content_type;
  for (const auto& [name, value] : reply.headers) {
    if (text::ascii_lower(name) == "content-type") content_type = value;
  }
  std::string message = "The answer to the flight ";
  message += type;
  message += " was not the backend's (HTTP " + std::to_string(status);
  message += content_type.empty() ? std::string(", no content type") : ", " + text::sanitize_utf8(content_type);
  // The page's first bytes name the portal or proxy; control characters keep the log line whole.
  std::string excerpt = text::sanitize_utf8(std::string_view(reply.body).substr(0, 160));
  for (char& c : excerpt) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  message += "; body: " + excerpt;
  message += ")";
  return message;
}

void append_all(Json& out, const Json& extra) {
  for (const auto& [key, value] : extra.get_ref<const Json::object_t&>()) out[key] = value;
}

bool header_named(const std::pair<std::string, std::string>& header, std::string_view name) {
  return text::ascii_iequals(header.first, name);
}

void set_header(HttpHeaders& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& header) { return header_named(header, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

class HttpSessionTable {
 public:
  // The calling thread's session, made on first use.
  HttpSession& for_this_thread();
  // Takes the thread's session out, for the caller to drop outside the lock.
  [[nodiscard]] std::unique_ptr<HttpSession> take(std::thread::id thread);
  [[nodiscard]] std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return sessions_.size();
  }

 private:
  mutable std::mutex mutex_;  // guards the map only; a session is used by its own thread
  std::unordered_map<std::thread::id, std::unique_ptr<HttpSession>> sessions_;
};

namespace {

// The tables in which the calling thread holds a session. The thread's end drops each
// session it still holds, so an ended thread leaves no connection or libcurl handle in a
// transport that outlives it; a table whose transport is gone is skipped and forgotten.
class ThreadHttpSessions {
 public:
  ThreadHttpSessions() = default;
  ThreadHttpSessions(const ThreadHttpSessions&) = delete;
  ThreadHttpSessions& operator=(const ThreadHttpSessions&) = delete;
  ~ThreadHttpSessions() {
    for (const std::weak_ptr<HttpSessionTable>& held : tables_) {
      if (const std::shared_ptr<HttpSessionTable> table = held.lock()) (void)table->take(std::this_thread::get_id());
    }
  }
  void add(const std::shared_ptr<HttpSessionTable>& table) {
    // Bounded by the transports alive: the ones that ended are forgotten here.
    std::erase_if(tables_, [](const std::weak_ptr<HttpSessionTable>& held) { return held.expired(); });
    const auto same = [&](const std::weak_ptr<HttpSessionTable>& held) {
      return !held.owner_before(table) && !table.owner_before(held);
    };
    if (std::none_of(tables_.begin(), tables_.end(), same)) tables_.push_back(table);
  }

 private:
  std::vector<std::weak_ptr<HttpSessionTable>> tables_;
};

thread_local ThreadHttpSessions t_http_sessions;

// This thread's last telemetry text, sent and let go of: the next one is written over its
// storage, so only the few bytes past its length are cleared, not the whole ~200 KB room.
thread_local std::string t_telemetry_text_spare;

}  // namespace

HttpSession& HttpSessionTable::for_this_thread() {
  const std::lock_guard lock(mutex_);
  std::unique_ptr<HttpSession>& slot = sessions_[std::this_thread::get_id()];
  if (!slot) slot = std::make_unique<HttpSession>(true);
  return *slot;  // only this thread ever uses or drops its slot
}

std::unique_ptr<HttpSession> HttpSessionTable::take(std::thread::id thread) {
  const std::lock_guard lock(mutex_);
  const auto it = sessions_.find(thread);
  if (it == sessions_.end()) return nullptr;
  std::unique_ptr<HttpSession> taken = std::move(it->second);
  sessions_.erase(it);
  return taken;
}

HttpJsonBackendTransport::HttpJsonBackendTransport(HttpJsonBackendTransportOptions options)
    : options_(std::move(options)), sessions_(std::make_shared<HttpSessionTable>()) {
  base_url_ = options_.base_url;
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  api_key_ = options_.api_key ? text::strip(*options_.api_key) : std::string{};
  timeout_sec_ = std::isfinite(options_.timeout_sec) ? std::max(0.5, options_.timeout_sec) : 5.0;
  platform::http_client_global_init();
}

HttpJsonBackendTransport::~HttpJsonBackendTransport() = default;

void HttpJsonBackendTransport::close_thread_session() { (void)sessions_->take(std::this_thread::get_id()); }

std::size_t HttpJsonBackendTransport::thread_session_count() const { return sessions_->size(); }

std::string HttpJsonBackendTransport::build_url(std::string_view endpoint) const {
  std::string path = text::strip(endpoint);
  if (path.empty()) path = "/";
  if (path.starts_with("http://") || path.starts_with("https://")) return path;
  if (!path.starts_with("/")) path.insert(path.begin(), '/');
  return base_url_ + path;
}

std::string HttpJsonBackendTransport::request_type_for_endpoint(std::string_view endpoint) {
  const std::string lowered = text::to_lower(text::strip(endpoint));
  const std::pair<const char*, const char*> table[] = {{"telemetry-point", "telemetry"},
                                                       {"flight-start", "start"},
                                                       {"flight-finish", "finish"},
                                                       {"flight-evidence", "evidence"},
                                                       {"heartbeat", "heartbeat"}};
  for (const auto& [needle, type] : table) {
    if (lowered.find(needle) != std::string::npos) return type;
  }
  return "unknown";
}

std::string HttpJsonBackendTransport::endpoint_path(std::string_view endpoint) {
  std::string path = text::strip(endpoint);
  if (path.empty()) return "/";
  if (path.starts_with("http://") || path.starts_with("https://")) {
    const std::string_view rest = std::string_view(path).substr(path.find("://") + 3);
    const std::size_t slash = rest.find_first_of("/?#");
    if (slash == std::string_view::npos || rest[slash] != '/') return "/";
    std::string_view url_path = rest.substr(slash);
    url_path = url_path.substr(0, url_path.find_first_of("?#"));
    return url_path.empty() ? "/" : std::string(url_path);
  }
  if (!path.starts_with("/")) path.insert(path.begin(), '/');
  return path;
}

Json HttpJsonBackendTransport::timing_metadata(std::string_view endpoint, double started_mono,
                                               std::optional<long> http_status, std::optional<std::string> error_class) {
  const double elapsed = std::max(0.0, (iso_time::monotonic_seconds() - started_mono) * 1000.0);
  Json out = Json::object();
  out["endpoint"] = endpoint_path(endpoint);
  out["request_type"] = request_type_for_endpoint(endpoint);
  out["elapsed_ms"] = pyfloat::round_to(elapsed, 3);
  if (http_status) out["http_status"] = static_cast<std::int64_t>(*http_status);
  if (error_class && !error_class->empty()) {
    out["error_class"] = *error_class;
    out["timed_out"] = text::ascii_lower(*error_class).find("timeout") != std::string::npos;
  }
  return out;
}

HttpOutcome HttpJsonBackendTransport::open_response(const HttpRequest& request, bool persistent) {
  if (!persistent) return http_post_once(request);

  t_http_sessions.add(sessions_);
  HttpOutcome outcome = sessions_->for_this_thread().post(request);
  if (std::holds_alternative<HttpFailure>(outcome)) close_thread_session();
  return outcome;
}

Result<Json> HttpJsonBackendTransport::send(std::string_view endpoint, const Json& body) {
  return send_body(endpoint, body, nullptr);
}

Result<Json> HttpJsonBackendTransport::send(std::string_view endpoint, const Json& body,
                                            const core::BodySplice& splice) {
  return send_body(endpoint, body, &splice);
}

std::string HttpJsonBackendTransport::telemetry_wire_text(const Json& body, const core::BodySplice* splice) {
  // An eighth over the last body, so a point a little larger than the last still fits.
  const std::size_t last = telemetry_body_bytes_->load(std::memory_order_relaxed);
  const std::size_t room = last + last / 8;
  std::string text;
  if (splice != nullptr) {
    text = core::spliced_wire_text(body, *splice, room, std::move(t_telemetry_text_spare));
  } else {
    // The text dumps gives with non_finite_as_null.
    pyjson::TextWriter writer{pyjson::TextWriter::NonFiniteAsNull{}};
    writer.reserve(room, std::move(t_telemetry_text_spare));
    writer.value(body);
    text = writer.take();
  }
  telemetry_body_bytes_->store(text.size(), std::memory_order_relaxed);
  return text;
}

Result<Json> HttpJsonBackendTransport::send_body(std::string_view endpoint, const Json& body,
                                                 const core::BodySplice* splice) {
  const double started = iso_time::monotonic_seconds();
  const auto configuration = [&](std::string message) {
    Json out = row(false, "invalid", false, std::move(message));
    append_all(out, timing_metadata(endpoint, started, std::nullopt, "ConfigurationError"));
    return out;
  };
  if (base_url_.empty()) return configuration("Base URL is not configured.");
  const std::optional<UrlParts> base = parse_http_url(base_url_);
  if (!base) return configuration("Base URL must be an http or https URL.");
  if (base->has_user_info) return configuration("Base URL must not carry user information.");
  const std::string url = build_url(endpoint);
  const std::optional<UrlParts> target = parse_http_url(url);
  if (!target) return configuration("Endpoint URL must be an http or https URL.");
  if (target->has_user_info) return configuration("Endpoint URL must not carry user information.");

  HttpHeaders headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  for (const auto& [name, value] : options_.extra_headers) {
    if (name.empty() || has_line_break_or_nul(name) || name.find(':') != std::string::npos ||
        has_line_break_or_nul(value)) {
      return configuration("Refused a header name or value with a line break or NUL.");
    }
    set_header(headers, name, value);
  }
  if (!api_key_.empty()) {
    if (has_line_break_or_nul(api_key_)) return configuration("Refused an API key with a line break or NUL.");
    const bool same_origin = target->scheme == base->scheme && target->authority == base->authority;
    const bool safe_channel = target->scheme == "https" || is_loopback_host(target->host);
    if (!same_origin || !safe_channel) {
      return configuration("Refused to send the API key outside the backend's origin or in the clear.");
    }
    set_header(headers, "X-API-Key", api_key_);
    set_header(headers, "Authorization", "Bearer " + api_key_);
  }

  pyjson::DumpsOptions encoding;
  encoding.non_finite_as_null = true;  // a strict backend would refuse NaN tokens
  HttpRequest request;
  request.url = url;
  const bool telemetry = request_type_for_endpoint(endpoint) == "telemetry";
  request.body = telemetry || splice != nullptr ? telemetry_wire_text(body, splice) : pyjson::dumps(body, encoding);
  request.headers = std::move(headers);
  request.wait_timeout_sec = timeout_sec_;
  request.total_timeout_sec = options_.total_timeout_sec;
  request.max_reply_bytes = options_.max_reply_bytes;
  request.ca_bundle = options_.ca_bundle;

  // The kept-alive road: telemetry to the base URL's own scheme and authority.
  const bool persistent_road = options_.persistent_telemetry && telemetry &&
                               target->scheme == base->scheme && target->authority == base->authority;
  HttpOutcome outcome = open_response(request, persistent_road);
  if (telemetry || splice != nullptr) t_telemetry_text_spare = std::move(request.body);
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
    // One-shot: a reply that never came after the request went out is raised, as the hook expects.
    if (failure->request_sent && !failure->too_large && !persistent_road) {
      return Error{failure->error_class, bounded(failure->message)};
    }
    Json out = row(false, "failed_safe", true, failure->message);
    append_all(out, timing_metadata(endpoint, started, std::nullopt, failure->error_class));
    return out;
  }
  return reply_result(endpoint, started, std::get<HttpReply>(outcome), persistent_road);
}

Json HttpJsonBackendTransport::reply_result(std::string_view endpoint, double started, const HttpReply& reply,
                                            bool persistent_road) {
  const long status = reply.status == 0 ? 200 : reply.status;
  const std::optional<Json> decoded = safe_json_loads(reply.body);
  if (status >= 200 && status < 300) {
    const std::string type = request_type_for_endpoint(endpoint);
    if ((type == "start" || type == "finish") && is_foreign_page(reply.body, decoded)) {
      Json out = row(false, "failed_safe", true, unexpected_answer_message(reply, status, type));
      append_all(out, timing_metadata(endpoint, started, status, "UnexpectedAnswer"));
      return out;
    }
    if (decoded && decoded->is_object()) {
      Json out = *decoded;
      if (!out.contains("ok")) out["ok"] = true;
      append_all(out, timing_metadata(endpoint, started, status));
      return out;
    }
    Json out = row(true, "accepted", std::nullopt, value_text(decoded));
    append_all(out, timing_metadata(endpoint, started, status));
    return out;
  }
  if (status < 400 && persistent_road) {  // the one-shot road reports a 3xx as an HTTP error
    Json out = row(false, "failed_safe", false, "HTTP " + std::to_string(status));
    append_all(out, timing_metadata(endpoint, started, status));
    return out;
  }
  const char* kind = status == 400 || status == 422                  ? "invalid"
                     : status == 401 || status == 403 || status == 409 ? "rejected"
                                                                      : "failed_safe";
  Json out = row(false, kind, std::string_view(kind) == "failed_safe" && status >= 500, error_message(decoded, status));
  append_all(out, timing_metadata(endpoint, started, status, "HTTPError"));
  return out;
}

}  // namespace flyvane_v2::integrations
