// What the kernel says of a process's threads and descriptors (/proc), for the budget
// programs that measure a client's CPU thread by thread: this process's own, or another's.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace flyvane_v2::bench {

struct ThreadTimes {
  std::map<int, std::pair<std::string, double>> by_tid;  // name, seconds on a CPU
};

inline std::string read_small(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// Each thread of the process whose task folder is `tasks` ("/proc/self/task",
// "/proc/PID/task"), with its kernel name and run time (schedstat's first field).
inline ThreadTimes thread_times(const std::filesystem::path& tasks) {
  ThreadTimes out;
  std::error_code ec;
  for (const std::filesystem::directory_entry& task : std::filesystem::directory_iterator(tasks, ec)) {
    const int tid = std::atoi(task.path().filename().c_str());
    const std::string schedstat = read_small(task.path() / "schedstat");
    if (schedstat.empty()) continue;
    out.by_tid[tid] = {read_small(task.path() / "comm"), std::strtod(schedstat.c_str(), nullptr) / 1e9};
  }
  return out;
}

// The entries of a folder (a process's tasks or descriptors); 0 where it cannot be read.
inline std::size_t entries(const std::filesystem::path& folder) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++count;
  return count;
}

}  // namespace flyvane_v2::bench
