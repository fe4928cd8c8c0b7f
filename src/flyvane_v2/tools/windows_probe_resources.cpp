/*
 * Takes one resource reading by parsing two /proc text files, counting the entries of two /proc
 * folders and comparing two clocks with their values at the previous reading. That clock pair is
 * the only state carried between calls; nothing guards it, so one object needs its readings made
 * one at a time. The required sources are read first and the clocks last, which is why an early
 * error return cannot disturb the base of the next CPU figure.
 */
#include "flyvane_v2/tools/windows_probe_resources.hpp"

#include <dirent.h>
#include <time.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/iso_time.hpp"

namespace flyvane_v2::tools::performance {

namespace {

constexpr double kMegabyte = 1048576.0;

// CPU time of all threads of the calling process, whatever folder the sampler was given; 0 when
// the clock cannot be read.
double process_cpu_seconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The number after "key:" on its own line of a /proc key-value file ("VmRSS:  1964 kB").
std::optional<std::uint64_t> field(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    // A last line without a line break ends at the text's size; `at` then passes the end and stops
    // the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The colon must follow the key directly, so a longer name that merely starts with the key
    // does not match.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    // Parsing stops at the first non-digit, so a " kB" suffix is ignored. No digits, or a number
    // too large for 64 bits, counts as a missing field.
    if (ec != std::errc{} || ptr == line.data()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

Error missing_field(const std::filesystem::path& path, std::string_view key) {
  return Error{"OSError", "no " + std::string(key) + " in '" + path.string() + "'"};
}

// Entries of a /proc folder, the descriptor that reads it left out; nullopt when it cannot be opened.
std::optional<std::int64_t> count_entries(const std::filesystem::path& folder, int* error) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    // Saved at once, before another call can change errno.
    if (error != nullptr) *error = errno;
    return std::nullopt;
  }
  // Opening the fd folder adds a descriptor that is itself listed there under its number; if that
  // is 7, the entry "7" is skipped.
  const std::string own = std::to_string(dirfd(dir));
  std::int64_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == own) continue;
    ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

// Both clocks start here, so the first reading covers the time since construction.
Resources::Resources(std::filesystem::path proc_self)
    : proc_self_(std::move(proc_self)), last_{iso_time::perf_counter_seconds(), process_cpu_seconds()} {}

Result<Json> Resources::read() {
  const std::filesystem::path status_path = proc_self_ / "status";
  Result<std::string> status = atomic_file::read_file_safe(status_path);
  if (!status.ok()) return status.error();
  const std::optional<std::uint64_t> rss_kb = field(*status, "VmRSS");
  const std::optional<std::uint64_t> anon_kb = field(*status, "RssAnon");
  if (!rss_kb) return missing_field(status_path, "VmRSS");
  if (!anon_kb) return missing_field(status_path, "RssAnon");
  const std::uint64_t swap_kb = field(*status, "VmSwap").value_or(0);  // absent without swap support

  const std::filesystem::path io_path = proc_self_ / "io";
  Result<std::string> io = atomic_file::read_file_safe(io_path);
  if (!io.ok()) return io.error();
  const std::optional<std::uint64_t> rchar = field(*io, "rchar");
  const std::optional<std::uint64_t> wchar = field(*io, "wchar");
  if (!rchar) return missing_field(io_path, "rchar");
  if (!wchar) return missing_field(io_path, "wchar");
  int fd_error = 0;
  const std::optional<std::int64_t> handles = count_entries(proc_self_ / "fd", &fd_error);
  if (!handles) return os_error(fd_error, (proc_self_ / "fd").string());

  // No error slot is passed because a failure here only yields 0.
  const std::int64_t threads = count_entries(proc_self_ / "task", nullptr).value_or(0);

  const std::pair<double, double> now{iso_time::perf_counter_seconds(), process_cpu_seconds()};
  const std::pair<double, double> previous = last_;
  last_ = now;
  const double elapsed = now.first - previous.first;
  Json out = Json::object();
  out["mono"] = now.first;
  // Several busy threads can exceed 100: 3 CPU seconds over 2 elapsed seconds give 150. The test
  // avoids dividing by zero when the clock has not advanced.
  out["cpu_percent_one_core"] = elapsed > 0.0 ? 100.0 * (now.second - previous.second) / elapsed : 0.0;
  // /proc reports kB of 1024 bytes, so 1964 kB becomes about 1.92.
  out["working_set_mb"] = static_cast<double>(*rss_kb * 1024) / kMegabyte;
  out["private_bytes_mb"] = static_cast<double>((*anon_kb + swap_kb) * 1024) / kMegabyte;
  out["threads"] = threads;
  out["handles"] = *handles;
  // These counters cover bytes passed through read and write calls, including those served from
  // the page cache, so they are not disk traffic.
  out["read_bytes"] = static_cast<std::int64_t>(*rchar);
  out["write_bytes"] = static_cast<std::int64_t>(*wchar);
  return out;
}

}  // namespace flyvane_v2::tools::performance
