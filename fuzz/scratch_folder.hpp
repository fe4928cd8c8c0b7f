// A throw-away folder for one fuzzing run, kept for the whole run and removed at its end.
// It lies on the memory-backed /dev/shm where the machine has one: on a loaded machine a disk
// folder's file operations can stall past the one-second limit per input, a time-out that
// says nothing about the reader.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace flyvane_v2::fuzz {

class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix) {
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string pattern = (base / (std::string(prefix) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The run's folder under `prefix`, made on the first call and removed when the process
// ends; every input rewrites what it needs inside.
inline const std::filesystem::path& run_folder(std::string_view prefix) {
  static const ScratchFolder folder(prefix);
  return folder.path();
}

}  // namespace flyvane_v2::fuzz
