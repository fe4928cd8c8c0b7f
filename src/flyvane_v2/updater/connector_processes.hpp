// The process primitives of the connector shutdown: an inventory of running processes with
// the canonical paths of their executables, the tests that make an image an
// installation-owned connector, the listing of such processes as blocker records, and the
// operations on one pinned process (read its image, stop it, wait for its end).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/platform/foreign_process.hpp"
#include "flyvane_v2/updater/updater_environment.hpp"

namespace flyvane_v2::updater {

// Every process whose executable can be read, lowest pid first (this process included).
[[nodiscard]] std::vector<InventoryEntry> process_image_inventory();

// The name trimmed and case-folded is a connector executable's name.
[[nodiscard]] bool is_bundled_connector_filename(std::optional<std::string_view> name);
// Absolute, normal, links followed as far as the path exists; absent when that cannot be
// done (an empty or invalid path).
[[nodiscard]] std::optional<std::filesystem::path> resolved_path(const std::optional<std::filesystem::path>& path);
// Both canonicalise and are equal (exactly: this platform's paths are case-sensitive).
[[nodiscard]] bool same_resolved_path(const std::optional<std::filesystem::path>& left,
                                      const std::optional<std::filesystem::path>& right);
// A connector's name, and the installation folder is the image or one of its ancestors,
// whole components compared.
[[nodiscard]] bool is_installation_owned_connector_path(const std::optional<std::filesystem::path>& image,
                                                        const std::filesystem::path& install_dir);

struct Blocker {
  pid_t pid = 0;
  std::string name;  // the image's last component
  std::string path;  // the canonical image path
  [[nodiscard]] Json to_json() const;  // {"pid", "name", "path"}
};
[[nodiscard]] Json blockers_json(const std::vector<Blocker>& blockers);

// Installation-owned connectors of a fresh inventory, in its order, without the excluded
// pids (only positive ones count) and images.
[[nodiscard]] std::vector<Blocker> list_running_install_dir_connector_processes(
    const UpdaterEnvironment& environment, const std::filesystem::path& install_dir,
    const std::vector<std::optional<std::int64_t>>& excluded_pids = {},
    const std::vector<std::optional<std::filesystem::path>>& excluded_paths = {});

[[nodiscard]] std::optional<platform::ForeignProcess> open_connector_process_handle(std::int64_t pid);
[[nodiscard]] std::optional<std::filesystem::path> query_connector_process_handle_path(
    const platform::ForeignProcess& handle);
[[nodiscard]] bool terminate_connector_process_handle(const platform::ForeignProcess& handle);
// Waits max(0.001, timeout) seconds at most; true when the process ended.
[[nodiscard]] bool wait_for_connector_process_handle_exit(const platform::ForeignProcess& handle, double timeout_sec);
[[nodiscard]] bool process_with_pid_is_still_visible(const UpdaterEnvironment& environment, std::int64_t pid);

}  // namespace flyvane_v2::updater
