// Small file helpers for tests: whole-file reads and writes, permission bits, the state of a
// folder tree.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace flyvane_v2::test {

// Writes exactly these bytes (parents created), replacing what was there.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The file's bytes; "" when it cannot be opened.
[[nodiscard]] inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Permission bits of the entry itself (links not followed); 0 when it does not exist.
[[nodiscard]] inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Gives the entry this modification time, an instant of the wall clock the test injects, so a
// file's age and the product's "now" come from one clock.
inline void set_modified(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// Every entry below `root`, one line each in name order: its relative path, kind, permission
// bits, size, modification time in nanoseconds and, for a regular file, its bytes. Equal
// texts mean nothing was made, removed, written or touched there.
[[nodiscard]] inline std::string tree_state(const std::filesystem::path& root) {
  const auto line_of = [&root](const std::filesystem::path& path) -> std::string {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "";
    const char kind = S_ISDIR(st.st_mode)    ? 'd'
                      : S_ISREG(st.st_mode)  ? 'f'
                      : S_ISLNK(st.st_mode)  ? 'l'
                      : S_ISSOCK(st.st_mode) ? 's'
                                             : '?';
    std::string line = std::filesystem::relative(path, root).string() + " " + kind + " " +
                       std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (kind == 'f') line += " " + read_file(path);
    return line;
  };
  // The folder's own line comes first: an entry made and removed again still shows there.
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    lines.push_back(line_of(it->path()));
  }
  std::sort(lines.begin(), lines.end());
  std::string out = line_of(root) + "\n";
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace flyvane_v2::test
