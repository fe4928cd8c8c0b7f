#include "flyvane_v2/core/update/update_check.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "flyvane_v2/base/base64.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/update/signed_update_floor.hpp"
#include "flyvane_v2/platform/http_client.hpp"

namespace flyvane_v2::core {

namespace {

// The name Python gives the type of a decoded JSON value.
std::string payload_type(const Json& value) {
  if (value.is_object()) return "dict";
  if (value.is_array()) return "list";
  if (value.is_string()) return "str";
  if (value.is_boolean()) return "bool";
  if (value.is_number_integer()) return "int";
  if (value.is_number_float()) return "float";
  return "NoneType";
}

Json raw_member(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  const auto found = payload.find(key);
  return found == payload.end() ? Json(nullptr) : *found;
}

// The hook sees the check's progress; its failures never change the check.
class Trace {
 public:
  explicit Trace(const UpdateTraceHook& hook) : hook_(hook) {}
  void operator()(std::string_view event, std::string_view message, const Json& extra) const {
    if (!hook_) return;
    try {
      hook_(event, message, extra);
    } catch (...) {
    }
  }

 private:
  const UpdateTraceHook& hook_;
};

Error signed_error(const signed_updates::SignedUpdateError& error) { return error.as_error(); }

// The manifest of a verified statement: the update archive's address, digest and size, the
// installer's address, the statement's exact text and its signature; `required` never comes
// from a statement.
UpdateManifest manifest_from_statement(const Json& statement, const signed_updates::SignedResponse& signed_response) {
  const Json& archive = statement["artifacts"]["update_archive"];
  UpdateManifest manifest;
  manifest.latest_version = statement["latest_version"].get<std::string>();
  manifest.minimum_supported_version = statement["minimum_supported_version"].get<std::string>();
  manifest.required = false;
  manifest.channel = statement["channel"].get<std::string>();
  manifest.platform = statement["platform"].get<std::string>();
  manifest.download_url = archive["url"].get<std::string>();
  manifest.sha256 = archive["sha256"].get<std::string>();
  manifest.file_size = archive["size"].get<std::int64_t>();
  manifest.signed_statement = signed_response.statement;
  manifest.signed_statement_signature = base64::encode(signed_response.signature);
  manifest.bootstrap_installer_url = statement["artifacts"]["bootstrap_installer"]["url"].get<std::string>();
  return manifest;
}

Result<UpdateManifest> signed_manifest(const Json& payload, const UpdateCheckRequest& request,
                                       const std::string& channel, const std::string& platform,
                                       const UpdateTrust& trust) {
  if (!request.config_dir) return Error{"ValueError", "signed update requires a config directory"};
  auto decoded = signed_updates::decode_signed_response(payload);
  if (!decoded.ok()) return signed_error(decoded.error());
  auto floor = load_signed_update_floor(*request.config_dir);
  if (!floor.ok()) return floor.error();
  // The later of the recorded installation and the running client counts.
  const std::string running = strip_client_version_prefix(request.current_version);
  std::string installed = !floor->installed_version.empty() ? floor->installed_version
                          : !running.empty()                ? running
                                                            : std::string("0.0.0");
  if (request.current_version && !request.current_version->empty() &&
      compare_versions(*request.current_version, installed) > 0) {
    installed = running;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto statement = signed_updates::verify_statement(decoded.value().statement, decoded.value().signature, trust.pins,
                                                    channel, platform, now, floor->key_epoch, installed,
                                                    trust.approved_host, trust.path_prefix);
  if (!statement.ok()) return signed_error(statement.error());
  UpdateManifest manifest = manifest_from_statement(statement.value(), decoded.value());
  const std::int64_t key_epoch = statement.value()["key_epoch"].get<std::int64_t>();
  // Raised before any decision: an accepted emergency key retires the older epoch at once.
  if (key_epoch > floor->key_epoch) {
    auto raised = save_signed_update_floor(*request.config_dir, key_epoch);
    if (!raised.ok()) return raised.error();
  }
  return manifest;
}

UpdateCheckResult failed(const Error& error) {
  UpdateCheckResult result;
  result.ok = false;
  result.error = error.kind_name + ": " + error.message;
  result.error_kind = classify_update_check_error(error);
  return result;
}

}  // namespace

std::string build_update_check_url(std::string_view base_url, std::string_view channel, std::string_view platform,
                                   std::optional<std::string_view> current_version) {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"channel", normalize_update_channel(channel)},
      {"platform", normalize_update_platform(platform)},
  };
  if (current_version && !current_version->empty()) {
    pairs.emplace_back("current_version", strip_client_version_prefix(current_version));
  }
  std::string_view base = base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string out(base);
  out += UPDATE_CHECK_PATH;
  out += '?';
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    url::append_form_encoded(out, pairs[i].first);
    out += '=';
    url::append_form_encoded(out, pairs[i].second);
  }
  return out;
}

Result<Json> http_get_json(std::string_view url, double timeout_sec, std::optional<std::string_view> allowed_origin) {
  platform::HttpRequest request;
  request.url = std::string(url);
  request.method = "GET";
  request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(UPDATE_CHECK_USER_AGENT)}};
  request.wait_timeout_sec = std::max(0.5, timeout_sec);
  request.max_reply_bytes = UPDATE_CHECK_MAX_BODY_BYTES;
  auto outcome = platform::http_get_following_redirects(std::move(request), UPDATE_CHECK_MAX_REDIRECTS);
  if (auto* failure = std::get_if<platform::HttpFailure>(&outcome)) {
    return Error{failure->error_class, failure->message};
  }
  auto& followed = std::get<platform::FollowedReply>(outcome);
  const long status = followed.reply.status;
  if (status < 200 || status > 299) {
    return Error{"HTTPError", "HTTP Error " + std::to_string(status) + ": " + followed.reply.reason};
  }
  if (allowed_origin && !same_https_origin(*allowed_origin, followed.final_url)) {
    return Error{"ValueError", "Update manifest redirected outside the trusted origin."};
  }
  auto parsed = pyjson::parse(followed.reply.body);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return Error{"ValueError", "update-check response is not a JSON object"};
  return std::move(parsed).value();
}

std::string classify_update_check_error(const Error& error) {
  if (error.kind_name == "TimeoutError" || error.kind_name == "timeout") return "timeout";
  const std::string text = text::to_lower(text::strip(error.message));
  return text.find("timed out") != std::string::npos || text.find("timeout") != std::string::npos ? "timeout"
                                                                                                   : "failed";
}

UpdateCheckResult check_for_updates(const UpdateCheckRequest& request, const UpdateTrust& trust) {
  const Trace trace(request.trace_hook);
  const std::string channel = normalize_update_channel(request.channel);
  const std::string platform = normalize_update_platform(request.platform);
  const std::string url = build_update_check_url(request.base_url, request.channel, request.platform,
                                                 request.current_version);
  trace("check_request_started", "Starting update manifest request.",
        Json{{"url", url}, {"channel", channel}, {"platform", platform}});

  Json payload;
  if (request.signed_response_override) {
    if (trust.enforcement_mode != "required" || !trust.private_qa_candidate) {
      return failed(Error{"ValueError", "private signed response override is unavailable"});
    }
    payload = *request.signed_response_override;
  } else {
    // The answer names what the updater will install, so it is only taken over https, and a
    // plain manifest only from the server's own origin.
    const auto base = url::split(request.base_url);
    if (!base || !base->scheme || text::ascii_lower(*base->scheme) != "https") {
      return failed(Error{"ValueError", "update check requires an https server URL"});
    }
    const bool hold_origin = request.strict_origin || trust.enforcement_mode == "legacy";
    auto fetched = http_get_json(url, request.timeout_sec,
                                 hold_origin ? std::optional<std::string_view>(request.base_url) : std::nullopt);
    if (!fetched.ok()) return failed(fetched.error());
    payload = std::move(fetched).value();
  }

  Json keys = Json::array();
  if (payload.is_object()) {
    std::vector<std::string> names;
    for (const auto& [name, value] : payload.items()) names.push_back(name);
    std::sort(names.begin(), names.end());
    for (auto& name : names) keys.push_back(std::move(name));
  }
  trace("check_response_received", "Update manifest response received.",
        Json{{"payload_type", payload_type(payload)}, {"keys", std::move(keys)}});

  Result<UpdateManifest> manifest = Error{"ValueError", "invalid packaged update trust mode"};
  if (trust.enforcement_mode == "legacy") {
    manifest = UpdateManifest::from_mapping(payload);
  } else if (trust.enforcement_mode == "required") {
    manifest = signed_manifest(payload, request, channel, platform, trust);
  }
  if (!manifest.ok()) {
    if (manifest.error().message.find(INVALID_MINIMUM_CLIENT_VERSION) != std::string::npos) {
      Json extra = Json::object();
      for (const std::string_view key : {"minimum_supported_version", "minimum_client_version", "min_client_version",
                                         "min_supported_client_version"}) {
        extra[std::string(key)] = raw_member(payload, key);
      }
      trace("update_manifest_invalid_minimum_client_version",
            "Update manifest contains an invalid minimum client version.", extra);
    }
    return failed(manifest.error());
  }
  UpdateManifest parsed = std::move(manifest).value();
  trace("check_manifest_parsed",
        "Parsed update manifest for " + (parsed.latest_version.empty() ? std::string("unknown version")
                                                                      : parsed.latest_version) + ".",
        Json{{"latest_version", parsed.latest_version},
             {"minimum_supported_version", parsed.minimum_supported_version},
             {"required", parsed.required}});

  auto resolved = resolve_download_url(request.base_url, parsed.download_url);
  if (!resolved.ok()) return failed(resolved.error());
  parsed.download_url = std::move(resolved).value();
  UpdateCheckResult result;
  result.ok = true;
  result.decision = evaluate_update_manifest(parsed, request.current_version, request.allow_prerelease);
  result.manifest = std::move(parsed);
  return result;
}

}  // namespace flyvane_v2::core
