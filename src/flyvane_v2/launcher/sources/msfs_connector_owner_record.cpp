// The owner record of the connector this client started: written when a launch starts a
// child, so that the next client of the same configuration folder can tell a connector
// that was left running by a client that ended without its close (killed, its display or
// session gone) and stop it, instead of taking its stream as an unmanaged sender.
#include <unistd.h>

#include <cmath>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"
#include "flyvane_v2/platform/foreign_process.hpp"

namespace flyvane_v2::launcher {

namespace {

constexpr std::uint64_t OWNER_RECORD_MAX_BYTES = 64 * 1024;
constexpr std::int64_t ORPHAN_STOP_WAIT_MS = 2000;
// /proc start times come in clock ticks (10 ms); anything closer is the same process.
constexpr double SAME_START_SEC = 0.05;

struct OwnerRecord {
  pid_t connector_pid = 0;
  double connector_start = 0.0;
  std::string managed_launch_id;
  pid_t client_pid = 0;
  double client_start = 0.0;
};

std::optional<OwnerRecord> parse_owner_record(const std::string& text) {
  const Json document = Json::parse(text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    const auto it = document.find(key);
    if (it == document.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  const auto number = [&](const char* key) -> std::optional<double> {
    const auto it = document.find(key);
    if (it == document.end() || !it->is_number() || it->is_boolean()) return std::nullopt;
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
  };
  const auto connector_pid = integer("connector_pid");
  const auto client_pid = integer("client_pid");
  const auto connector_start = number("connector_start_time_epoch");
  const auto client_start = number("client_start_time_epoch");
  const auto id = document.find("managed_launch_id");
  const auto valid_pid = [](const std::optional<std::int64_t>& pid) { return pid && *pid > 0 && *pid <= 0x3fffffff; };
  if (!valid_pid(connector_pid) || !valid_pid(client_pid) || !connector_start || !client_start ||
      id == document.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return OwnerRecord{static_cast<pid_t>(*connector_pid), *connector_start, id->get<std::string>(),
                     static_cast<pid_t>(*client_pid), *client_start};
}

bool same_start(const std::optional<double>& seen, double recorded) {
  return seen && std::fabs(*seen - recorded) < SAME_START_SEC;
}

// The process still carries the launch id it was given: it is that launch's connector.
bool carries_launch_id(const std::vector<std::string>& argv, const std::string& launch_id) {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == "--managed-launch-id" && argv[i + 1] == launch_id) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path MsfsConnectorManager::msfs_connector_owner_record_path() const {
  return host_.config_dir() / MSFS_CONNECTOR_OWNER_FILE_NAME;
}

void MsfsConnectorManager::record_msfs_connector_owner(const platform::ChildProcess& child,
                                                       const std::string& managed_launch_id) const {
  const std::optional<double> connector_start = platform::process_start_time(child.pid());
  const std::optional<double> client_start = platform::process_start_time(::getpid());
  // Without start times a later client could not tell a reused pid apart: no record.
  if (!connector_start || !client_start) return;
  const Json record{{"connector_pid", static_cast<std::int64_t>(child.pid())},
                    {"connector_start_time_epoch", *connector_start},
                    {"managed_launch_id", managed_launch_id},
                    {"client_pid", static_cast<std::int64_t>(::getpid())},
                    {"client_start_time_epoch", *client_start}};
  // Best effort: a record that cannot be written only loses the clean-up after a crash.
  (void)atomic_file::write_file_atomic(msfs_connector_owner_record_path(), record.dump(),
                                       atomic_file::WriteOptions{.mode = 0600, .fsync_directory = false});
}

void MsfsConnectorManager::forget_msfs_connector_owner(std::int64_t connector_pid) const {
  const std::filesystem::path path = msfs_connector_owner_record_path();
  Result<std::string> text = atomic_file::read_file_safe(path, atomic_file::ReadOptions{.max_bytes = OWNER_RECORD_MAX_BYTES});
  if (!text.ok()) return;
  const std::optional<OwnerRecord> record = parse_owner_record(*text);
  // Another client's newer launch may have written it since: only our own entry goes.
  if (record && record->connector_pid != connector_pid) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void MsfsConnectorManager::stop_orphaned_msfs_connector() {
  const std::filesystem::path path = msfs_connector_owner_record_path();
  Result<std::string> text = atomic_file::read_file_safe(path, atomic_file::ReadOptions{.max_bytes = OWNER_RECORD_MAX_BYTES});
  if (!text.ok()) return;
  const std::optional<OwnerRecord> record = parse_owner_record(*text);
  std::error_code ignored;
  if (!record) {
    std::filesystem::remove(path, ignored);
    return;
  }
  // The client that started it still runs (a second window on the same folder): its own.
  if (const auto client = platform::ForeignProcess::open(record->client_pid);
      client && same_start(client->start_time_epoch(), record->client_start)) {
    return;
  }
  std::filesystem::remove(path, ignored);
  const std::optional<platform::ForeignProcess> connector = platform::ForeignProcess::open(record->connector_pid);
  if (!connector || !same_start(connector->start_time_epoch(), record->connector_start)) return;
  const auto argv = connector->command_line();
  if (!argv || !carries_launch_id(*argv, record->managed_launch_id)) return;

  const std::string pid = std::to_string(record->connector_pid);
  host_.append_log("MSFS connector left running by an earlier client found (pid " + pid + "); stopping it.");
  bool ended = connector->terminate() && connector->wait(ORPHAN_STOP_WAIT_MS) == platform::ForeignProcess::WaitResult::exited;
  if (!ended) {
    (void)connector->kill();
    ended = connector->wait(ORPHAN_STOP_WAIT_MS) == platform::ForeignProcess::WaitResult::exited;
  }
  host_.append_log(ended ? "MSFS connector of the earlier client stopped (pid " + pid + ")."
                         : "MSFS connector of the earlier client could not be stopped (pid " + pid + ").");
}

}  // namespace flyvane_v2::launcher
