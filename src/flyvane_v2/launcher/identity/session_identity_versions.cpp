/*
 * Reduces the connector file and an aircraft profile to short comparable texts and gathers them
 * with the client and protocol versions in one mapping. The two hint functions return no value
 * when their input is missing or cannot be read, and review_versions_payload turns that into null,
 * so its four keys are present either way. No state is kept here: the caller works out the hints
 * first and then passes them in.
 */
#include "flyvane_v2/launcher/identity/session_identity_versions.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"

namespace flyvane_v2::launcher {

namespace {

Json trimmed_or_null(std::string_view value) {
  std::string trimmed = text::strip(value);
  return trimmed.empty() ? Json(nullptr) : Json(std::move(trimmed));
}

// Unlike trimmed_or_null this passes the text on as it stands, so only a missing value becomes
// null.
Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::optional<std::string> connector_version_hint(const std::optional<std::string>& connector_path,
                                                  const std::optional<std::string>& architecture) {
  if (!connector_path) return std::nullopt;
  struct stat status {};
  if (::stat(connector_path->c_str(), &status) != 0) return std::nullopt;
  std::string arch = text::to_lower(text::strip(architecture.value_or("")));
  if (arch.empty()) arch = "unknown";
  // Only the last path component is used, so the folder does not affect the hint. Architecture "
  // X64 " with /opt/sim/link.so, modified at second 1700000000 and 2048 bytes long, gives
  // "x64:link.so:1700000000:2048".
  return arch + ":" + std::filesystem::path(*connector_path).filename().string() + ":" +
         std::to_string(static_cast<long long>(status.st_mtim.tv_sec)) + ":" +
         std::to_string(static_cast<long long>(status.st_size));
}

std::string profile_canonical_text(const core::AircraftProfile& profile) {
  Json checks = Json::array();
  // The array keeps the order in which the profile yields its checks, since sorting keys does not
  // reorder array items.
  for (const std::string& check : profile.disabled_checks) checks.push_back(check);
  Json document = Json::object();
  document["name"] = profile.name;
  document["category"] = profile.category;
  document["disabled_checks"] = std::move(checks);
  document["limits"] = profile.limits;
  document["metadata"] = profile.metadata;
  document["behavior_hints"] = profile.behavior_hints;
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  return pyjson::dumps(document, options);
}

std::optional<std::string> profile_version_hint(std::string_view profile_name, const core::ProfileLoader* loader) {
  const std::string name = text::strip(profile_name);
  if (name.empty() || loader == nullptr) return std::nullopt;
  try {
    const std::string digest = core::sha256_hex(profile_canonical_text(loader->load_profile(name)));
    // The stripped name is used both for loading and as the prefix, so blanks around the given
    // name do not change the hint.
    return name + ":" + digest.substr(0, 16);
  } catch (...) {
    // A profile that cannot be read leaves the version unknown; the evidence still goes.
    return std::nullopt;
  }
}

Json review_versions_payload(std::string_view app_version, const std::optional<std::string>& connector,
                             const std::optional<std::string>& profile, std::string_view payload_schema_version) {
  Json out = Json::object();
  out["flyvane_version"] = trimmed_or_null(app_version);
  out["connector_version"] = text_or_null(connector);
  out["profile_version"] = text_or_null(profile);
  out["protocol_version"] = trimmed_or_null(payload_schema_version);
  return out;
}

}  // namespace flyvane_v2::launcher
