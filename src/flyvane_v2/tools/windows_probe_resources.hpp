// The performance probe's sampler of the client process's own resource use. One reading is
// a flat record: its performance-counter time, the CPU use since the previous reading as a
// percentage of one core, resident and private memory in megabytes, thread and open
// descriptor counts, and the bytes read and written since the process started.
//
// This platform's form of the process counters: /proc/self/status (VmRSS as the working
// set, RssAnon + VmSwap as the private bytes), the entries of /proc/self/task and
// /proc/self/fd, rchar and wchar of /proc/self/io, and CLOCK_PROCESS_CPUTIME_ID.
#pragma once

#include <filesystem>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::tools::performance {

class Resources {
 public:
  // `proc_self` is the process's /proc folder; tests point it at a copy.
  explicit Resources(std::filesystem::path proc_self = "/proc/self");

  // {"mono", "cpu_percent_one_core", "working_set_mb", "private_bytes_mb", "threads",
  // "handles", "read_bytes", "write_bytes"}. A failing memory query is reported before the
  // I/O counters are read, a failing I/O query before the descriptors are counted; a
  // failed reading leaves the previous one as the base of the next. An unreadable thread
  // list counts 0 threads and is no failure.
  [[nodiscard]] Result<Json> read();

 private:
  std::filesystem::path proc_self_;
  std::pair<double, double> last_;  // (performance counter, process CPU seconds)
};

}  // namespace flyvane_v2::tools::performance
