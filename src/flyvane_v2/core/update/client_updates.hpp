// The vocabulary every update decision rests on: channels, platforms and the order of
// version texts; the manifest, decision and check-result records; and what a manifest means
// for the running client. Pure functions and plain records: no state, no I/O (except asking
// the host for its processor architecture).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/update/update_state.hpp"

namespace flyvane_v2::core {

// This build's own platform when the host's architecture is not recognised.
inline constexpr std::string_view DEFAULT_UPDATE_PLATFORM = app_meta::APP_PLATFORM;
inline constexpr std::string_view DEFAULT_MINIMUM_CLIENT_VERSION = "1.0.0";
inline constexpr std::int64_t UPDATE_RECHECK_INTERVAL_SEC = 21600;

// The keys a manifest may name its minimum client version under, in the order consulted.
inline constexpr std::array<std::string_view, 4> MINIMUM_CLIENT_VERSION_KEYS{
    "minimum_client_version", "minimum_supported_version", "min_client_version", "min_supported_client_version"};

// The message by which the update check recognises a malformed minimum version.
inline constexpr std::string_view INVALID_MINIMUM_CLIENT_VERSION = "update_manifest_invalid_minimum_client_version";

// Channels (`DEFAULT_UPDATE_CHANNEL`, `UPDATE_CHANNEL_OPTIONS`, `normalize_update_channel`)
// are the settings' own: one vocabulary for the settings page and the update check.
// Trimmed and lower-cased when given; else the host's platform.
[[nodiscard]] std::string normalize_update_platform(std::optional<std::string_view> raw_value);
// This platform's name for a processor architecture name (uname's machine, or the Windows names).
[[nodiscard]] std::string update_platform_for_architecture(std::string_view architecture);

// A version's digit runs (each as its digits without leading zeros, "0" for zero: runs of any
// length keep their value) and its suffix parts (lower-case runs of letters or digits, kept as
// text). Non-empty suffix parts make a pre-release.
struct VersionParts {
  std::vector<std::string> numbers;
  std::vector<std::string> suffix;
};
[[nodiscard]] VersionParts version_parts(std::optional<std::string_view> raw_value);
// -1, 0 or 1 as `left` orders before, equal to or after `right`.
[[nodiscard]] int compare_versions(std::optional<std::string_view> left, std::optional<std::string_view> right);
[[nodiscard]] bool is_version_newer(std::optional<std::string_view> current_version,
                                    std::optional<std::string_view> latest_version);

// A manifest version field validated: trimmed, without the product prefix, matching
// digits(.digits)*(-[A-Za-z0-9._-]+)?; else ValueError "<field> is required" / "<field> is invalid".
[[nodiscard]] Result<std::string> normalize_manifest_version_field(const Json& value, std::string_view field_name);
// The first minimum-version key that is present decides; a malformed one is ValueError
// INVALID_MINIMUM_CLIENT_VERSION even when a later key holds a valid version.
[[nodiscard]] Result<std::string> manifest_minimum_client_version(const Json& payload);

// One published client release, as an update check answers it or a release file holds it.
struct UpdateManifest {
  std::string latest_version;
  std::string minimum_supported_version;
  bool required = false;
  std::string channel{DEFAULT_UPDATE_CHANNEL};
  std::string platform{DEFAULT_UPDATE_PLATFORM};
  std::string download_url;
  std::string sha256;
  std::optional<std::int64_t> file_size;
  std::optional<std::string> published_at;
  std::vector<std::string> notes;
  std::optional<std::string> protocol_version;
  std::optional<std::string> connector_bundle_version;
  std::optional<std::string> signed_statement;
  std::optional<std::string> signed_statement_signature;
  std::optional<std::string> bootstrap_installer_url;

  // Tolerant: every field coerced or defaulted; fails only on a malformed minimum version.
  // `payload` is a JSON object (callers refuse other bodies first).
  [[nodiscard]] static Result<UpdateManifest> from_mapping(const Json& payload);
  // The 15 fields in order, absent as null.
  [[nodiscard]] Json to_dict() const;

  bool operator==(const UpdateManifest&) const = default;
};

// What a release means for the running client.
struct UpdateDecision {
  std::string current_version;
  bool update_available = false;
  bool required = false;
  bool blocked = false;
  std::string reason;
  std::optional<std::string> latest_version;
  std::optional<std::string> minimum_supported_version;

  bool operator==(const UpdateDecision&) const = default;
};

// The outcome of one check; `error_kind` is "timeout" or "failed" on failure.
struct UpdateCheckResult {
  bool ok = false;
  std::optional<UpdateManifest> manifest;
  std::optional<UpdateDecision> decision;
  std::optional<std::string> error;
  std::optional<std::string> error_kind;
};

[[nodiscard]] UpdateDecision evaluate_update_manifest(const UpdateManifest& manifest,
                                                      std::optional<std::string_view> current_version,
                                                      bool allow_prerelease = false);

// The automatic-retry block: an installer-ownership refusal ("INNO_" code) stored with the
// refused release's version and digest blocks automatic retries of exactly that release.
[[nodiscard]] bool automatic_update_retry_blocked(const UpdateState& state, const UpdateManifest& manifest);

// The manifest's download address made absolute against the server address (the base keeps
// its whole path: "releases/a.zip" lands below it); "" when there is none. ValueError for an
// address that cannot be split (an unbalanced bracketed host).
[[nodiscard]] Result<std::string> resolve_download_url(std::string_view base_url,
                                                       std::optional<std::string_view> download_url);

// Whether both addresses are https on one host and port (none and 0 count as 443), neither
// carrying a user name, password or fragment. Never fails: what cannot be read is false.
[[nodiscard]] bool same_https_origin(std::string_view base_url, std::string_view target_url);

}  // namespace flyvane_v2::core
