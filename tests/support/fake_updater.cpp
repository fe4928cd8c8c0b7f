// A stand-in for the updater, started detached by the update hand-off tests. It writes
// "fake_updater_report.json" into its working folder (written under a temporary name and
// renamed, so a reader never sees half a report): its argv, working folder, whether it
// leads a session of its own, its open descriptors and its whole environment. Then it exits 0.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json_quoted.hpp"

extern char** environ;

namespace {

using flyvane_v2::test::json_quoted;

std::string open_descriptors() {
  std::string out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  const int own = ::dirfd(dir);
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  for (std::size_t i = 0; i < fds.size(); ++i) out += (i ? "," : "") + std::to_string(fds[i]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string report = "{\"argv\":[";
  for (int i = 0; i < argc; ++i) report += (i ? "," : "") + json_quoted(argv[i]);
  char cwd[4096] = {};
  if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  report += "],\"cwd\":" + json_quoted(cwd);
  report += std::string(",\"own_session\":") + (::getsid(0) == ::getpid() ? "true" : "false");
  report += ",\"fds\":[" + open_descriptors() + "]";
  report += ",\"env\":{";
  bool first = true;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    report += (first ? "" : ",") + json_quoted(text.substr(0, eq)) + ":" + json_quoted(text.substr(eq + 1));
    first = false;
  }
  report += "}}\n";
  std::FILE* out = std::fopen("fake_updater_report.json.tmp", "w");
  if (out == nullptr) return 2;
  std::fputs(report.c_str(), out);
  std::fclose(out);
  return std::rename("fake_updater_report.json.tmp", "fake_updater_report.json") == 0 ? 0 : 3;
}
