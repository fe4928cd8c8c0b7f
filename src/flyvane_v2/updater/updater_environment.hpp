// What one updater run knows of itself and of the machine: its build's update trust, the
// registry view, its own executable, pid and start time, and the clock, pause, rename and
// process inventory it uses. Unset members take the real thing; tests set their own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/platform/registry_view.hpp"
#include "flyvane_v2/updater/signed_reverification.hpp"

namespace flyvane_v2::updater {

// One running process and the canonical path of its executable.
struct InventoryEntry {
  pid_t pid = 0;
  std::filesystem::path image;
};

struct UpdaterEnvironment {
  UpdaterTrust trust;
  platform::RegistryView* registry = nullptr;
  std::filesystem::path self_executable;  // resolved; empty: /proc/self/exe
  pid_t self_pid = 0;                     // 0: this process
  std::optional<double> self_start_time;  // epoch seconds; absent: read from /proc
  // A folder rename that never replaces anything; answers 0 or the errno.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
  std::function<void(double seconds)> sleep;
  std::function<iso_time::SystemTime()> now;
  std::function<std::vector<InventoryEntry>()> inventory;

  [[nodiscard]] platform::RegistryView& registry_view() const;
  [[nodiscard]] std::filesystem::path executable() const;
  [[nodiscard]] pid_t pid() const;
  [[nodiscard]] std::optional<double> start_time() const;
  [[nodiscard]] int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) const;
  void pause(double seconds) const;
  [[nodiscard]] iso_time::SystemTime current_time() const;
  [[nodiscard]] std::vector<InventoryEntry> processes() const;
};

}  // namespace flyvane_v2::updater
