// The forensic spool root as another program, an older client or a damaged disk may leave
// it: the input is a tree under a configuration folder (fuzz/file_tree.hpp) whose
// forensic_pending folder holds spool files of any bytes, links and FIFOs where databases
// should be, and databases made by an SQL script (kind "sql": a foreign table, another
// application id, odd column types, rows of any body). The hourly maintenance answers
// counters or an error; every spool file opened answers a database, or an error naming its
// kind; an open spool counts, hands out mappings carrying their session, expires, stores a
// batch, defers and acknowledges without failing its contract. Last the delivery of one
// server and key binds its spool (7181a837....sqlite, which the tree may hold in any shape):
// it comes up with a state, a damaged file set aside in the root. Nothing is written outside
// forensic_pending, nor through a link into the folder beside.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broken_invariant.hpp"
#include "file_tree.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/forensic/forensic_spool.hpp"
#include "flyvane_v2/core/forensic/forensic_spool_maintenance.hpp"
#include "flyvane_v2/integrations/forensic_delivery.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;
namespace fx = core::forensic;
namespace maintenance = core::forensic_delivery;

constexpr double kNow = 1797703200.0;

using fuzz::fail;

fuzz::TreeRun& run() {
  static fuzz::TreeRun tree_run("flyvane_fuzz_forensic_spool", "config");
  return tree_run;
}

// Stops a seed script that would run for long (a recursive query): the seed is then what
// the script made so far.
int stop_long_script(void* steps) { return ++*static_cast<int*>(steps) > 20000; }

// The bytes of the database an SQL script makes, outside the tree. Scripts that would reach
// other files (ATTACH, VACUUM INTO) make nothing.
std::optional<std::string> database_of(std::string_view script) {
  const std::string lowered = text::ascii_lower(script);
  if (lowered.find("attach") != std::string::npos || lowered.find("vacuum") != std::string::npos) return std::nullopt;
  const fs::path path = run().scratch() / "seed.sqlite";
  // The database and what a script's journal mode leaves beside it.
  const auto remove_files = [&path] {
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(path.string() + suffix, ec);
  };
  remove_files();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  int steps = 0;
  sqlite3_progress_handler(db, 100, stop_long_script, &steps);
  (void)sqlite3_exec(db, std::string(script).c_str(), nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  remove_files();
  return bytes;
}

std::optional<std::string> tree_bytes(std::string_view kind, std::string_view content) {
  if (kind == "sql") return database_of(content);
  return std::nullopt;
}

const Json& sample_batch() {
  static const Json batch = [] {
    Json b = Json::object();
    b["schema"] = fx::SCHEMA;
    b["events"] = Json::array();
    b["dropped"] = 0;
    b["privacy_notice_version"] = fx::PRIVACY_NOTICE_VERSION;
    return b;
  }();
  return batch;
}

void use_spool(const fs::path& path) {
  bool damaged = false;
  Result<std::unique_ptr<fx::Spool>> opened = fx::Spool::open(path, &damaged);
  if (!opened.ok()) {
    if (opened.error().kind_name.empty()) fail("an open failure without its kind", path.string());
    return;
  }
  if (damaged) fail("an open spool said to be damaged", path.string());
  fx::Spool& spool = **opened;
  const Result<std::int64_t> rows = spool.count();
  if (rows.ok() && *rows < 0) fail("a negative count", path.string());
  const Result<std::vector<fx::Spool::Item>> items = spool.pending(kNow, fx::SPOOL_MAX_PENDING, false);
  if (items.ok()) {
    if (items->size() > static_cast<std::size_t>(fx::SPOOL_MAX_PENDING)) fail("more rows than asked for", path.string());
    for (const fx::Spool::Item& item : *items) {
      if (!item.batch.is_object() || !member_or_null(item.batch, "_session_id").is_string()) {
        fail("a handed-out row that is no mapping with its session", item.batch.dump());
      }
    }
    if (!items->empty()) {
      (void)spool.defer(items->front().digest, kNow);
      (void)spool.acknowledge(items->front().digest);
    }
  }
  (void)spool.cleanup(kNow);
  (void)spool.put("123", sample_batch(), kNow, "session");
  (void)spool.pending(kNow, 1, true);
  spool.close();
}

// The delivery without a transport or worker, as the window builds it for a server and key.
void bind_delivery(const fs::path& config) {
  try {
    integrations::forensic_delivery::Delivery delivery({.config_dir = config,
                                                        .server_url = "https://backend.example",
                                                        .transport = nullptr,
                                                        .api_key = "pilot-key",
                                                        .start_worker = false,
                                                        .monotonic = [] { return 1000.0; },
                                                        .wall = [] { return kNow; },
                                                        .release_dir = run().scratch(),
                                                        .retry_period_sec = 5.0,
                                                        .log = {}});
    const std::optional<Json> status = delivery.status();
    if (!status || !member_or_null(*status, "state").is_string()) fail("a delivery without its state", "");
    (void)delivery.spool_count();
    (void)delivery.close();
  } catch (const std::runtime_error&) {
    // The spool root is a link or cannot be made: the window shows the delivery as off.
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)run();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& config = run().write(data, size, tree_bytes);
  const fs::path root = config / maintenance::SPOOL_ROOT_NAME;
  const auto before = fuzz::folder_snapshot(config);

  const Result<maintenance::SpoolMaintenanceCounters> counters = maintenance::maintain_owned_spools(config, kNow);
  if (counters.ok()) {
    const auto& c = *counters;
    if (c.checked < 0 || c.expired < 0 || c.skipped < 0 || c.reclaimed < 0 || c.reclaimed > c.checked) {
      fail("counters that do not add up", c.to_dict().dump());
    }
  } else if (counters.error().kind_name.empty()) {
    fail("a maintenance failure without its kind", counters.error().message);
  }

  std::vector<fs::path> spools;
  std::error_code ec;
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (maintenance::is_spool_file_name(it->path().filename().string())) spools.push_back(it->path());
  }
  if (spools.size() > 4) spools.resize(4);
  for (const fs::path& path : spools) use_spool(path);
  bind_delivery(config);

  const auto after = fuzz::folder_snapshot(config);
  const std::string inside = std::string(maintenance::SPOOL_ROOT_NAME) + "/";
  for (const auto& [entry, value] : after) {
    if (entry.rfind(inside, 0) == 0 || entry == maintenance::SPOOL_ROOT_NAME) continue;
    const auto was = before.find(entry);
    if (was == before.end() || was->second != value) fail("written outside the spool root", entry);
  }
  for (const auto& [entry, value] : before) {
    if (entry.rfind(inside, 0) != 0 && entry != maintenance::SPOOL_ROOT_NAME && !after.contains(entry)) {
      fail("removed outside the spool root", entry);
    }
  }
  if (const std::string changed = run().outside_changed(); !changed.empty()) {
    fail("the folder beside was changed", changed);
  }
  return 0;
}
