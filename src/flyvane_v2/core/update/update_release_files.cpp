#include "flyvane_v2/core/update/update_release_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/update/update_values.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::core {

namespace {

namespace fs = std::filesystem;

// A manifest file is a few kilobytes; the bound keeps a wrong file from filling memory.
constexpr std::size_t kMaxManifestBytes = 16u * 1024u * 1024u;

}  // namespace

std::vector<std::string> resolve_restart_command(const fs::path& app_path, const std::vector<std::string>& args) {
  std::vector<std::string> command{app_path.string()};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

Result<fs::path> create_temp_updater_copy(const fs::path& updater_path, const fs::path& config_dir) {
  const fs::path runtime_dir = config_dir / UPDATER_RUNTIME_FOLDER;
  if (auto err = atomic_file::ensure_directory(runtime_dir)) return *err;
  posix_io::UniqueFd source;
  if (const int err = posix_io::open_file(updater_path, O_RDONLY, source); err != 0) {
    return os_error(err, updater_path.string());
  }
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return os_error(errno, updater_path.string());
  std::string bytes;
  if (const int err = posix_io::read_to_end(source.get(), bytes, static_cast<std::size_t>(info.st_size) + 1);
      err != 0) {
    return os_error(err, updater_path.string());
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = static_cast<std::int64_t>(std::trunc(std::chrono::duration<double>(now).count() * 1000.0));
  const fs::path target =
      runtime_dir / (updater_path.stem().string() + "_" + std::to_string(millis) + updater_path.extension().string());
  atomic_file::WriteOptions options;
  options.mode = info.st_mode & 07777;
  if (auto err = atomic_file::write_file_atomic(target, bytes, options)) return *err;
  // The copy keeps the source's times, as a copy with its metadata does.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) return os_error(errno, target.string());
  return target;
}

UpdateManifest make_release_manifest(const ReleaseManifestInput& input) {
  UpdateManifest manifest;
  manifest.latest_version = strip_client_version_prefix(input.version);
  manifest.minimum_supported_version = strip_client_version_prefix(input.minimum_supported_version);
  manifest.required = input.required;
  manifest.channel = normalize_update_channel(input.channel);
  manifest.platform = normalize_update_platform(input.platform);
  manifest.download_url = text::strip(input.download_url);
  manifest.sha256 = text::to_lower(text::strip(input.sha256));
  manifest.file_size = std::max<std::int64_t>(0, input.file_size);
  manifest.published_at = text::strip(input.published_at);
  for (const Json& note : input.notes) manifest.notes.push_back(pyjson::text_form(note, pyjson::TextRule::as_str));
  manifest.protocol_version = text::strip(input.protocol_version);
  manifest.connector_bundle_version = text::strip(input.connector_bundle_version);
  return manifest;
}

Result<UpdateManifest> read_release_manifest(const fs::path& path) {
  atomic_file::ReadOptions options;
  options.max_bytes = kMaxManifestBytes;
  options.refuse_links = false;  // a releases folder may link its manifests
  auto text = atomic_file::read_file_safe(path, options);
  if (!text.ok()) return text.error();
  auto parsed = pyjson::parse(*text);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return Error{"ValueError", std::string(RELEASE_MANIFEST_NOT_OBJECT)};
  return UpdateManifest::from_mapping(*parsed);
}

std::string release_file_response_name(std::string_view version) {
  return "flyvane_v2_" + strip_client_version_prefix(version) + ".zip";
}

fs::path default_releases_root() {
  const std::string configured = text::strip(platform::Env::get_or("FLYVANE_V2_RELEASES_DIR", ""));
  if (!configured.empty()) return fs::path(expand_user_path(configured));
  return fs::temp_directory_path() / "flyvane_v2_releases";
}

}  // namespace flyvane_v2::core
