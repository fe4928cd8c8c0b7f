// A child process whose wall clock a test sets while it runs (libfaketime): the library, the
// environment that reads the clock's offset from a control file, and the writes of that file.
// The monotonic clock stays real, as it does on a desktop whose clock is set or stepped.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "flyvane_v2/platform/env.hpp"
#include "support/files.hpp"

namespace flyvane_v2::test {

// The installed libfaketimeMT (scripts/install-deps installs faketime), or nullopt.
inline std::optional<std::string> faketime_library() {
  for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                                "/usr/lib/faketime/libfaketimeMT.so.1", "/usr/local/lib/faketime/libfaketimeMT.so.1"}) {
    if (std::filesystem::exists(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

// Moves the child's wall clock to `offset_sec` from the real one ("-120": two minutes back).
// Written whole and renamed into place, so the child never reads half a line.
inline void set_faketime_offset(const std::filesystem::path& control, long offset_sec) {
  const std::filesystem::path next = control.string() + ".next";
  write_file(next, (offset_sec < 0 ? "" : "+") + std::to_string(offset_sec) + "\n");
  std::filesystem::rename(next, control);
}

// The environment over the parent's for a child under `library`, its wall clock at the
// offset `control` holds (set it with set_faketime_offset before the start). The file is
// read again at most `reread_sec` after a change (0: at every read of the clock). The
// sanitizer runtime is told not to insist on being preloaded first.
inline std::map<std::string, std::optional<std::string>> faketime_child_env(const std::string& library,
                                                                            const std::filesystem::path& control,
                                                                            int reread_sec = 0) {
  std::map<std::string, std::optional<std::string>> env;
  env["LD_PRELOAD"] = library;
  env["FAKETIME"] = std::nullopt;
  env["FAKETIME_TIMESTAMP_FILE"] = control.string();
  if (reread_sec <= 0) {
    env["FAKETIME_NO_CACHE"] = "1";
  } else {
    env["FAKETIME_CACHE_DURATION"] = std::to_string(reread_sec);
  }
  env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
  // Files keep their real times: the kernel stamps them on the real clock.
  env["NO_FAKE_STAT"] = "1";
  const std::string asan = platform::Env::get_or("ASAN_OPTIONS", "");
  env["ASAN_OPTIONS"] = (asan.empty() ? std::string() : asan + ":") + "verify_asan_link_order=0";
  return env;
}

}  // namespace flyvane_v2::test
