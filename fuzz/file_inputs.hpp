// For targets whose reader takes real files: one temporary folder for the whole run, in
// memory where the machine has /dev/shm, so that writing an input's files costs
// microseconds rather than a disk's sync.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "support/temp_dir.hpp"

namespace flyvane_v2::fuzz {

// The run's folder, made on the first call (call it from LLVMFuzzerInitialize) and
// removed when the process ends. Every input rewrites what it needs inside.
inline const std::filesystem::path& run_folder(std::string_view prefix) {
  static const std::unique_ptr<test::TempDir> made = [prefix] {
    struct stat st {};
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) {
      ::setenv("TMPDIR", "/dev/shm", 1);
    }
    return std::make_unique<test::TempDir>(prefix);
  }();
  return made->path();
}

}  // namespace flyvane_v2::fuzz
