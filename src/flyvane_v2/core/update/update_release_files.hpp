// The update module's file and process helpers: the command that starts a program again, the
// private updater copy the hand-off starts the updater from, and the release manifests a
// releases folder is prepared with for publishing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/update/client_updates.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view UPDATER_RUNTIME_FOLDER = "updater_runtime";
inline constexpr std::string_view RELEASE_MANIFEST_NOT_OBJECT = "release manifest must be a JSON object";

// The program and its arguments for a launcher without a shell. A packaged build is always an
// executable, so the program comes first as given (not made absolute, not checked).
[[nodiscard]] std::vector<std::string> resolve_restart_command(const std::filesystem::path& app_path,
                                                               const std::vector<std::string>& args = {});

// A copy of the updater in <config>/updater_runtime/ named <stem>_<wall-clock ms><suffix>, with
// the source's times and permission bits. Written under a temporary name and renamed, so a
// failure leaves no partial copy; an existing copy of that name is replaced.
[[nodiscard]] Result<std::filesystem::path> create_temp_updater_copy(const std::filesystem::path& updater_path,
                                                                     const std::filesystem::path& config_dir);

struct ReleaseManifestInput {
  std::string version;
  std::string minimum_supported_version;
  std::string channel;
  std::string platform;
  std::string download_url;
  std::string sha256;
  std::int64_t file_size = 0;
  std::string published_at;
  std::vector<Json> notes;
  std::string protocol_version;
  std::string connector_bundle_version;
  bool required = false;
};

// The manifest of a new release from its publishing inputs, normalised but not validated.
[[nodiscard]] UpdateManifest make_release_manifest(const ReleaseManifestInput& input);
// A manifest file read back through the tolerant manifest reader; ValueError
// RELEASE_MANIFEST_NOT_OBJECT for another top-level value.
[[nodiscard]] Result<UpdateManifest> read_release_manifest(const std::filesystem::path& path);
// "flyvane_v2_<version>.zip", the version without the product prefix.
[[nodiscard]] std::string release_file_response_name(std::string_view version);
// FLYVANE_V2_RELEASES_DIR (trimmed, "~" expanded), else <temp>/flyvane_v2_releases.
[[nodiscard]] std::filesystem::path default_releases_root();

}  // namespace flyvane_v2::core
