// Flyvane v2 updater entry point: the update trust this program was built with, then the
// routes of updater_main. Only this file reads the build's trust header, so a test build
// of the program can carry trust options of its own.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_update_trust_build.hpp"
#include "flyvane_v2/base/command_line.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/platform/http_client.hpp"
#include "flyvane_v2/updater/updater_run.hpp"

namespace {

struct BuiltKey {
  std::string_view key_id;
  std::string_view public_key;
  long long key_epoch;
};
constexpr std::array<BuiltKey, FLYVANE_UPDATE_PINNED_KEY_COUNT> kBuiltKeys{{FLYVANE_UPDATE_PINNED_KEYS}};

flyvane_v2::updater::UpdaterTrust built_trust() {
  flyvane_v2::updater::UpdaterTrust trust;
  trust.mode = FLYVANE_UPDATE_ENFORCEMENT_MODE;
  for (const BuiltKey& key : kBuiltKeys) {
    trust.pins.push_back({std::string(key.key_id), std::string(key.public_key), key.key_epoch});
  }
  trust.approved_host = FLYVANE_UPDATE_APPROVED_HOST;
  trust.path_prefix = std::string("/downloads/flyvane/stable/") + flyvane_v2::app_meta::APP_PLATFORM + "/";
  return trust;
}

// Started detached, the program may get closed standard streams: they are reopened on
// /dev/null so no file it opens later takes their numbers.
void reopen_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_standard_streams();
  flyvane_v2::platform::http_client_global_init();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string prog =
      flyvane_v2::cli::program_name(argc > 0 ? argv[0] : "", flyvane_v2::app_meta::APP_UPDATER_EXECUTABLE);
  flyvane_v2::updater::UpdaterEnvironment environment;
  environment.trust = built_trust();
  const auto status = flyvane_v2::updater::updater_main(args, prog, environment, stdout, stderr);
  if (!status.ok()) {
    const std::string line = status.error().describe() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return *status;
}
