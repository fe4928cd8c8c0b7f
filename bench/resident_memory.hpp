// A process's resident memory as the kernel counts it, for the benchmarks that watch it.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>
#include <utility>

namespace flyvane_v2::bench {

// Resident and peak resident kilobytes (VmRSS, VmHWM) of this process, or of `pid`; zeros
// once it has gone.
inline std::pair<long, long> resident_kb(pid_t pid = 0) {
  std::ifstream status(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
  long rss = 0, hwm = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::stol(line.substr(6));
  }
  return {rss, hwm};
}

}  // namespace flyvane_v2::bench
