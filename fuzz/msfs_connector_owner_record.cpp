// The connector owner record (msfs_connector_owner.json) as the next client's start reads it
// to stop a connector an earlier client left running. The input is the record's bytes in a
// scratch configuration folder; "@PID@" and "@START@" in it stand for this process's pid
// and start time, so the record can name a live process that is no connector (this one,
// whose command line carries no launch id) as its client, its connector or both.
// Promises checked: no record makes the start stop a process (none named carries a launch
// id) or write anything; a record is left in place only when the client it names still
// runs as recorded or it is too large to be read, and removed otherwise.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "broken_invariant.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"
#include "flyvane_v2/platform/process.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

constexpr std::size_t kRecordMaxBytes = 64 * 1024;

using fuzz::fail;

class ScratchHost final : public launcher::MsfsConnectorHost {
 public:
  void append_log(const std::string& message) override { lines.push_back(message); }
  [[nodiscard]] fs::path config_dir() const override { return fuzz::run_folder("flyvane_fuzz_owner_record") / "config"; }
  [[nodiscard]] fs::path runtime_base_dir() const override { return fuzz::run_folder("flyvane_fuzz_owner_record") / "runtime"; }

  std::vector<std::string> lines;
};

const std::string& own_start() {
  static const std::string text = [] {
    const auto started = platform::process_start_time(::getpid());
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.17g", started.value_or(0.0));
    return std::string(shown);
  }();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)own_start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string record(reinterpret_cast<const char*>(data), size);
  record = text::replace_all(text::replace_all(record, "@PID@", std::to_string(::getpid())), "@START@", own_start());
  ScratchHost host;
  const fs::path folder = host.config_dir();
  std::error_code ec;
  fs::remove_all(folder, ec);
  const fs::path file = folder / launcher::MSFS_CONNECTOR_OWNER_FILE_NAME;
  test::write_file(file, record);

  {
    launcher::MsfsConnectorManager manager(host);
    manager.stop_orphaned_msfs_connector();
  }
  if (!host.lines.empty()) fail("a process was stopped", host.lines.front() + "\n record: " + record);
  if (fs::exists(file, ec)) {
    if (test::read_file(file) != record) fail("the record was changed", record);
    const Json parsed = Json::parse(record, nullptr, false);
    const bool client_named = parsed.is_object() && parsed.contains("client_pid") && parsed["client_pid"].is_number_integer();
    if (record.size() <= kRecordMaxBytes && !client_named) fail("a record without a client was kept", record);
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path() != file) fail("a stray file in the configuration folder", entry.path().string());
  }
  return 0;
}
