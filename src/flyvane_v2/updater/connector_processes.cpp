#include "flyvane_v2/updater/connector_processes.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/platform/process.hpp"
#include "flyvane_v2/updater/updater_limits.hpp"

namespace flyvane_v2::updater {

std::vector<InventoryEntry> process_image_inventory() {
  std::vector<InventoryEntry> entries;
  for (const platform::ProcessImage& image : platform::scan_process_images()) {
    const std::string trimmed = text::strip(image.path.string());
    if (trimmed.empty()) continue;
    if (auto canonical = resolved_path(std::filesystem::path(trimmed))) entries.push_back({image.pid, std::move(*canonical)});
  }
  return entries;
}

bool is_bundled_connector_filename(std::optional<std::string_view> name) {
  const std::string folded = text::casefold(text::strip(name.value_or("")));
  return std::find(BUNDLED_CONNECTOR_EXECUTABLE_NAMES.begin(), BUNDLED_CONNECTOR_EXECUTABLE_NAMES.end(), folded) !=
         BUNDLED_CONNECTOR_EXECUTABLE_NAMES.end();
}

std::optional<std::filesystem::path> resolved_path(const std::optional<std::filesystem::path>& path) {
  if (!path || path->empty() || path->native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(*path, error);
  if (error) return std::nullopt;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  if (error) return std::nullopt;
  return canonical;
}

bool same_resolved_path(const std::optional<std::filesystem::path>& left,
                        const std::optional<std::filesystem::path>& right) {
  const auto a = resolved_path(left);
  const auto b = resolved_path(right);
  return a && b && *a == *b;
}

bool is_installation_owned_connector_path(const std::optional<std::filesystem::path>& image,
                                          const std::filesystem::path& install_dir) {
  const auto canonical_image = resolved_path(image);
  const auto canonical_install = resolved_path(install_dir);
  if (!canonical_image || !canonical_install) return false;
  if (!is_bundled_connector_filename(canonical_image->filename().string())) return false;
  auto at = canonical_image->begin();
  for (auto it = canonical_install->begin(); it != canonical_install->end(); ++it, ++at) {
    if (it->empty() && std::next(it) == canonical_install->end()) break;  // a trailing separator
    if (at == canonical_image->end() || *at != *it) return false;
  }
  return true;
}

Json Blocker::to_json() const {
  Json out = Json::object();
  out["pid"] = static_cast<std::int64_t>(pid);
  out["name"] = name;
  out["path"] = path;
  return out;
}

Json blockers_json(const std::vector<Blocker>& blockers) {
  Json out = Json::array();
  for (const Blocker& blocker : blockers) out.push_back(blocker.to_json());
  return out;
}

std::vector<Blocker> list_running_install_dir_connector_processes(
    const UpdaterEnvironment& environment, const std::filesystem::path& install_dir,
    const std::vector<std::optional<std::int64_t>>& excluded_pids,
    const std::vector<std::optional<std::filesystem::path>>& excluded_paths) {
  std::set<std::int64_t> excluded;
  for (const auto& pid : excluded_pids) {
    if (pid && *pid > 0) excluded.insert(*pid);
  }
  std::vector<Blocker> blockers;
  for (const InventoryEntry& entry : environment.processes()) {
    if (excluded.count(entry.pid) != 0) continue;
    if (!is_installation_owned_connector_path(entry.image, install_dir)) continue;
    const bool excluded_image = std::any_of(excluded_paths.begin(), excluded_paths.end(), [&](const auto& path) {
      return same_resolved_path(entry.image, path);
    });
    if (excluded_image) continue;
    blockers.push_back(Blocker{entry.pid, entry.image.filename().string(), entry.image.string()});
  }
  return blockers;
}

std::optional<platform::ForeignProcess> open_connector_process_handle(std::int64_t pid) {
  if (pid <= 0 || pid > 0x7fffffff) return std::nullopt;
  return platform::ForeignProcess::open(static_cast<pid_t>(pid));
}

std::optional<std::filesystem::path> query_connector_process_handle_path(const platform::ForeignProcess& handle) {
  const auto image = handle.image_path();
  if (!image) return std::nullopt;
  const std::string trimmed = text::strip(image->string());
  if (trimmed.empty()) return std::nullopt;
  return resolved_path(std::filesystem::path(trimmed));
}

bool terminate_connector_process_handle(const platform::ForeignProcess& handle) { return handle.kill(); }

bool wait_for_connector_process_handle_exit(const platform::ForeignProcess& handle, double timeout_sec) {
  const auto wait_ms = static_cast<std::int64_t>(std::max(0.001, timeout_sec) * 1000.0);
  return handle.wait(std::max<std::int64_t>(1, wait_ms)) == platform::ForeignProcess::WaitResult::exited;
}

bool process_with_pid_is_still_visible(const UpdaterEnvironment& environment, std::int64_t pid) {
  const auto entries = environment.processes();
  return std::any_of(entries.begin(), entries.end(), [&](const InventoryEntry& entry) { return entry.pid == pid; });
}

}  // namespace flyvane_v2::updater
