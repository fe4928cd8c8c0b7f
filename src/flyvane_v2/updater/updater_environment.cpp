/*
 * Answers each question about the process or the machine from the injected member when it is set,
 * and from the real system otherwise. No answer is cached, so a repeated call asks again.
 */
#include "flyvane_v2/updater/updater_environment.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "flyvane_v2/platform/file_system.hpp"
#include "flyvane_v2/platform/process.hpp"
#include "flyvane_v2/updater/connector_processes.hpp"

namespace flyvane_v2::updater {

platform::RegistryView& UpdaterEnvironment::registry_view() const {
  return registry != nullptr ? *registry : platform::system_registry_view();
}

// An unreadable link gives an empty path, not an error.
std::filesystem::path UpdaterEnvironment::executable() const {
  if (!self_executable.empty()) return self_executable;
  std::error_code error;
  std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : own;
}

pid_t UpdaterEnvironment::pid() const { return self_pid > 0 ? self_pid : ::getpid(); }

// Looked up for the real process, whatever self_pid says.
std::optional<double> UpdaterEnvironment::start_time() const {
  return self_start_time ? self_start_time : platform::process_start_time(::getpid());
}

int UpdaterEnvironment::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) const {
  return rename ? rename(from, to) : platform::rename_no_replace(from, to);
}

// An injected sleep receives every value, zero and negative ones included; the real one waits only
// for a positive time.
void UpdaterEnvironment::pause(double seconds) const {
  if (sleep) {
    sleep(seconds);
  } else if (seconds > 0.0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
}

iso_time::SystemTime UpdaterEnvironment::current_time() const { return now ? now() : iso_time::now_utc(); }

std::vector<InventoryEntry> UpdaterEnvironment::processes() const {
  return inventory ? inventory() : process_image_inventory();
}

}  // namespace flyvane_v2::updater
