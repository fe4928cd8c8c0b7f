#include "flyvane_v2/core/forensic/forensic_spool_maintenance.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/forensic/forensic_locks.hpp"
#include "flyvane_v2/core/forensic/forensic_spool.hpp"
#include "flyvane_v2/core/forensic/local_diagnostic_privacy.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core::forensic_delivery {

namespace stdfs = std::filesystem;
using forensic_locks::Lease;

namespace {

Error maintenance_db_error(sqlite3* db) {
  return Error{"OperationalError", db != nullptr ? sqlite3_errmsg(db) : "unable to open database file"};
}

struct MaintenanceOutcome {
  bool owned = false;
  bool empty = false;
  std::int64_t expired = 0;
};

// Ownership test, expiry and the emptiness test of one database, through a connection of
// its own that never creates a file.
Result<MaintenanceOutcome> maintenance_examine(const stdfs::path& path, double now_epoch) {
  std::error_code ec;
  const stdfs::path absolute = stdfs::weakly_canonical(stdfs::absolute(path, ec), ec);
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(absolute.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    Error error = maintenance_db_error(db);
    sqlite3_close(db);
    return error;
  }
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close_v2(db); }
  } closer{db};
  sqlite3_busy_timeout(db, 100);
  if (!forensic::restrict_spool_schema(db)) return maintenance_db_error(db);

  const auto column_set = [&](const char* sql, int column, std::set<std::string>& out) -> bool {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return false;
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      out.insert(text == nullptr ? "" : text);
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
  };
  std::set<std::string> tables;
  std::set<std::string> columns;
  std::set<std::string> application_id;
  if (!column_set("SELECT name FROM sqlite_master WHERE type='table'", 0, tables) ||
      !column_set("PRAGMA table_info(forensic_queue)", 1, columns) ||
      !column_set("PRAGMA application_id", 0, application_id)) {
    return maintenance_db_error(db);
  }
  const std::string id = application_id.empty() ? "" : *application_id.begin();
  const bool owned_id = id == "0" || id == std::to_string(forensic::SPOOL_APPLICATION_ID);
  static constexpr const char* required[] = {"digest", "flight", "body", "created"};
  const bool owned_columns =
      std::all_of(std::begin(required), std::end(required), [&](const char* c) { return columns.count(c) != 0; });
  if (!owned_id || tables != std::set<std::string>{"forensic_queue"} || !owned_columns) return MaintenanceOutcome{};

  MaintenanceOutcome outcome;
  outcome.owned = true;
  if (sqlite3_exec(db, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr) != SQLITE_OK) return maintenance_db_error(db);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return maintenance_db_error(db);
  sqlite3_stmt* remove = nullptr;
  bool ok = sqlite3_prepare_v2(db,
                               "DELETE FROM forensic_queue WHERE digest IN "
                               "(SELECT digest FROM forensic_queue WHERE created<? LIMIT 512)",
                               -1, &remove, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_bind_double(remove, 1, now_epoch - forensic::SPOOL_RETENTION_SEC) == SQLITE_OK;
  ok = ok && sqlite3_step(remove) == SQLITE_DONE;
  sqlite3_finalize(remove);
  if (ok) outcome.expired = sqlite3_changes(db);
  if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error = maintenance_db_error(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
  }
  sqlite3_stmt* any = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM forensic_queue LIMIT 1", -1, &any, nullptr) != SQLITE_OK) {
    return maintenance_db_error(db);
  }
  const int rc = sqlite3_step(any);
  sqlite3_finalize(any);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return maintenance_db_error(db);
  outcome.empty = rc == SQLITE_DONE;
  return outcome;
}

}  // namespace

Json SpoolMaintenanceCounters::to_dict() const {
  Json out = Json::object();
  out["checked"] = checked;
  out["expired"] = expired;
  out["skipped"] = skipped;
  out["reclaimed"] = reclaimed;
  return out;
}

bool is_spool_file_name(std::string_view name) noexcept {
  static constexpr std::string_view suffix = ".sqlite";
  if (name.size() != 64 + suffix.size() || name.substr(64) != suffix) return false;
  return std::all_of(name.begin(), name.begin() + 64, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<SpoolMaintenanceCounters> maintain_root(const stdfs::path& root, double now_epoch, bool reclaim) {
  SpoolMaintenanceCounters counters;
  Result<std::vector<std::string>> names = local_diagnostic_privacy::detail::list_names(root, MAINTAIN_ROOT_ENTRIES);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    const stdfs::path path = root / name;
    platform::EntryStatus status;
    if (!is_spool_file_name(name) ||
        (platform::entry_status(path, status) == 0 && status.kind == platform::EntryKind::symlink)) {
      continue;
    }
    const stdfs::path lock = root / (name + ".lock");
    std::unique_ptr<Lease> lease;
    if (reclaim) {
      Result<std::unique_ptr<Lease>> taken = Lease::take(lock);
      if (!taken.ok()) {
        if (taken.error().kind_name == "ValueError") return taken.error();
        continue;  // a live delivery holds it
      }
      lease = std::move(taken).value();
    }
    Result<MaintenanceOutcome> outcome = maintenance_examine(path, now_epoch);
    if (!outcome.ok() || !outcome->owned) {
      ++counters.skipped;
    } else {
      counters.expired += outcome->expired;
      ++counters.checked;
      if (reclaim && outcome->empty) {
        if (platform::remove_file(path) == 0) {
          ++counters.reclaimed;
        } else {
          ++counters.skipped;
        }
      }
    }
    if (lease) {
      if (auto error = lease->close()) return *error;
      if (platform::entry_status(path, status) == ENOENT) {
        const int err = platform::remove_file(lock);
        if (err != 0 && err != ENOENT) return os_error(err, lock.string());
      }
    }
  }
  return counters;
}

Result<SpoolMaintenanceCounters> maintain_owned_spools(const stdfs::path& config_dir, std::optional<double> now_epoch) {
  const stdfs::path root = config_dir / SPOOL_ROOT_NAME;
  platform::EntryStatus status;
  if (platform::entry_status(root, status) != 0 || status.kind != platform::EntryKind::directory) {
    return SpoolMaintenanceCounters{};
  }
  Result<std::unique_ptr<Lease>> allocation = Lease::take(root / SPOOL_ALLOCATION_LOCK);
  if (!allocation.ok()) return allocation.error();
  Result<SpoolMaintenanceCounters> expiry = maintain_root(root, now_epoch.value_or(iso_time::now_unix_seconds()), false);
  if (!expiry.ok()) return expiry;
  Result<SpoolMaintenanceCounters> reclaim = maintain_root(root, now_epoch.value_or(iso_time::now_unix_seconds()), true);
  if (!reclaim.ok()) return reclaim;
  SpoolMaintenanceCounters run = *expiry;
  run.reclaimed = reclaim->reclaimed;
  if (auto error = (*allocation)->close()) return *error;
  return run;
}

void RetentionStop::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool RetentionStop::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool RetentionStop::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool RetentionStop::wait_for(double timeout_sec) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::duration<double>(timeout_sec), [&] { return set_; });
  return set_;
}

bool RetentionStop::wait_finished(double timeout_sec) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::duration<double>(timeout_sec), [&] { return finished_; });
  return finished_;
}

void RetentionStop::mark_finished() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

std::shared_ptr<RetentionStop> start_maintenance(const stdfs::path& config_dir, double period_sec) {
  auto stop = std::make_shared<RetentionStop>();
  // A daemon: destroying the handle detaches it, and it never holds up the exit.
  NamedThread thread(
      std::string(RETENTION_THREAD_NAME),
      [stop, config_dir, period_sec]() {
        while (!stop->is_set()) {
          // Every failure of a round is caught here; the next round comes one period later.
          try {
            (void)maintain_owned_spools(config_dir);
          } catch (const std::exception&) {
          }
          try {
            (void)local_diagnostic_privacy::maintain(config_dir);
          } catch (const std::exception&) {
          }
          if (stop->wait_for(period_sec)) break;
        }
        stop->mark_finished();
      },
      true);
  return stop;
}

}  // namespace flyvane_v2::core::forensic_delivery
