/*
 * Checks an address, looks up xdg-open on PATH and hands both to the caller's spawn function, then
 * turns the child's exit into an outcome. A refused address or a nonzero exit leaves the error
 * kind empty; a missing opener or failed spawn fills it.
 */
#include "flyvane_v2/platform/url_opener.hpp"

#include <unistd.h>

#include <system_error>

#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::platform {
namespace {

// The first executable of that name on PATH; posix_spawn itself searches nothing.
std::optional<std::filesystem::path> opener_on_path(std::string_view name) {
  const std::string path = Env::get_or("PATH", "/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    // With "/usr/bin:/bin", the first end is 8 and the second, with no colon left, is the size 13;
    // start then becomes 14 and the loop ends.
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string_view dir = std::string_view(path).substr(start, end - start);
    // An empty or relative entry would look in the working folder: never trusted here.
    if (dir.starts_with("/")) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code error;
      // Directories can pass X_OK too, hence the file test; its error_code form keeps an
      // unreadable entry from throwing and ending the search.
      if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

UrlOpenOutcome open_url_in_browser(std::string_view address, const SpawnHidden& spawn, double wait_sec) {
  if (address.empty() || address.front() == '-') return {};
  for (const char c : address) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the control-byte
    // test below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return {};
  }
  const auto opener = opener_on_path("xdg-open");
  if (!opener) return UrlOpenOutcome{false, "FileNotFoundError"};
  HiddenLaunchSettings launch;
  launch.argv = {opener->string(), std::string(address)};
  launch.environment = child_environment({});
  auto child = spawn(launch);
  if (!child.ok()) return UrlOpenOutcome{false, child.error().kind_name};
  const std::shared_ptr<ChildProcess>& process = child.value();
  if (!process) return UrlOpenOutcome{false, "RuntimeError"};
  const std::optional<int> status = process->wait(wait_sec);
  return UrlOpenOutcome{!status || *status == 0, {}};
}

}  // namespace flyvane_v2::platform
