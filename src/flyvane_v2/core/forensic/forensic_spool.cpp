/*
 * Keeps forensic batches in one SQLite table until they are acknowledged or expire. Opening
 * prepares the file in a fixed order: private creation, connection limits, ownership check, size
 * cap, then the table itself. A batch enters through put, which cleans it, derives its digest and
 * checks the quotas; pending hands it out, and the caller then reports back by that digest, with
 * acknowledge to delete the row or defer to push its next attempt back. The modifying methods
 * share one pattern, a write scope that rolls back on early return and short-lived statements
 * inside it.
 */
#include "flyvane_v2/core/forensic/forensic_spool.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core::forensic {

namespace {

// Reads the connection's most recent error, so call it before anything else runs on the same
// handle. A null handle means SQLite could not even allocate a connection and is reported as a
// file that cannot be opened.
Error spool_db_error(sqlite3* db) {
  const int code = db != nullptr ? sqlite3_errcode(db) : SQLITE_CANTOPEN;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : "unable to open database file";
  // Python's sqlite3 raises OperationalError for locks, I/O and full files, DatabaseError
  // for a damaged file.
  const bool operational = code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_IOERR ||
                           code == SQLITE_FULL || code == SQLITE_CANTOPEN || code == SQLITE_READONLY ||
                           code == SQLITE_ERROR;
  return Error{operational ? "OperationalError" : "DatabaseError", message};
}

// One prepared statement with bound parameters; finalised on every path.
class SpoolStatement {
 public:
  // When preparation fails, stmt_ stays null and ok_ false: the binders and step() then do
  // nothing, and finalising a null statement is harmless.
  SpoolStatement(sqlite3* db, std::string_view sql) : db_(db) {
    ok_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) == SQLITE_OK;
  }
  ~SpoolStatement() { sqlite3_finalize(stmt_); }
  SpoolStatement(const SpoolStatement&) = delete;
  SpoolStatement& operator=(const SpoolStatement&) = delete;

  [[nodiscard]] bool ok() const noexcept { return ok_; }
  // Parameter numbers start at 1. After one failed bind the later ones are skipped and step()
  // refuses, so a statement cannot run with a parameter left out. SQLITE_TRANSIENT makes SQLite
  // copy the bytes, so the caller's view need not outlive the call.
  SpoolStatement& text(int i, std::string_view v) {
    ok_ = ok_ && sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  SpoolStatement& blob(int i, std::string_view v) {
    ok_ = ok_ && sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  SpoolStatement& real(int i, double v) {
    ok_ = ok_ && sqlite3_bind_double(stmt_, i, v) == SQLITE_OK;
    return *this;
  }
  SpoolStatement& integer(int i, std::int64_t v) {
    ok_ = ok_ && sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK;
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE, or the failure (ok() false afterwards).
  int step() {
    if (!ok_) return SQLITE_ERROR;
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) ok_ = false;
    return rc;
  }
  [[nodiscard]] std::int64_t column_integer(int i) const { return sqlite3_column_int64(stmt_, i); }
  [[nodiscard]] std::string column_text(int i) const {
    // Reading as a blob gives the stored bytes with their exact length, embedded zeros included.
    // The pointer is null for NULL and for a zero-length blob, and both become an empty string.
    // The length is asked for after the pointer, the order SQLite documents.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

bool spool_exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The single integer a statement answers (a pragma read, a count).
std::optional<std::int64_t> spool_scalar(sqlite3* db, std::string_view sql) {
  SpoolStatement stmt(db, sql);
  if (stmt.step() != SQLITE_ROW) return std::nullopt;
  return stmt.column_integer(0);
}

// A write scope: BEGIN IMMEDIATE; commit() or the destructor's rollback.
class SpoolWrite {
 public:
  // IMMEDIATE takes the write lock at the start. A plain BEGIN would take it at the first write,
  // so a method that reads and then writes could find the database busy halfway through.
  explicit SpoolWrite(sqlite3* db) : db_(db) { begun_ = spool_exec(db, "BEGIN IMMEDIATE"); }
  ~SpoolWrite() {
    if (begun_) spool_exec(db_, "ROLLBACK");
  }
  SpoolWrite(const SpoolWrite&) = delete;
  SpoolWrite& operator=(const SpoolWrite&) = delete;
  [[nodiscard]] bool begun() const noexcept { return begun_; }
  bool commit() {
    if (!begun_) return false;
    if (!spool_exec(db_, "COMMIT")) return false;  // the destructor rolls back
    begun_ = false;
    return true;
  }

 private:
  sqlite3* db_;
  bool begun_ = false;
};

// Steps 11-12 of opening: the four first columns, then the three later ones when missing.
bool spool_upgrade_schema(sqlite3* db) {
  SpoolWrite write(db);
  if (!write.begun()) return false;
  if (!spool_exec(db,
                  "CREATE TABLE IF NOT EXISTS forensic_queue (digest TEXT PRIMARY KEY, flight TEXT NOT NULL, "
                  "created REAL NOT NULL, body BLOB NOT NULL)")) {
    return false;
  }
  std::vector<std::string> columns;
  {
    // The inner scope finalises this read before the table is altered. Column 1 of table_info is
    // the column name.
    SpoolStatement info(db, "PRAGMA table_info(forensic_queue)");
    while (info.step() == SQLITE_ROW) columns.push_back(info.column_text(1));
    // The loop also ends on a failure, which would otherwise pass for a short column list and lead
    // to adding columns that exist.
    if (!info.ok()) return false;
  }
  static constexpr std::pair<std::string_view, const char*> later[] = {
      {"session", "ALTER TABLE forensic_queue ADD COLUMN session TEXT NOT NULL DEFAULT ''"},
      {"next_attempt", "ALTER TABLE forensic_queue ADD COLUMN next_attempt REAL NOT NULL DEFAULT 0"},
      {"attempts", "ALTER TABLE forensic_queue ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0"},
  };
  // SQLite adds a NOT NULL column to an existing table only with a non-null default, which is also
  // what older rows then read: no session, due at once, no attempts. The additions share one
  // transaction with the table's creation, so an interrupted upgrade leaves the old layout.
  for (const auto& [name, sql] : later) {
    if (std::find(columns.begin(), columns.end(), name) == columns.end() && !spool_exec(db, sql)) return false;
  }
  return write.commit();
}

// A new spool file is created private to the pilot (it holds a flight trace); an existing
// one is opened as it stands. Links are refused by open_v2's NOFOLLOW as well.
std::optional<Error> spool_create_private(const std::filesystem::path& path) {
  // The mode applies only when this call creates the file, and O_EXCL makes the existence check
  // and the creation one step.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (errno == EEXIST) return std::nullopt;
  return Error{"OperationalError", "unable to open database file"};
}

}  // namespace

bool restrict_spool_schema(sqlite3* db) noexcept {
  // SQLite writes the resulting setting into these. Starting at 1 means a value left unwritten
  // counts as still enabled, and the function answers false.
  int triggers = 1;
  int views = 1;
  return sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &triggers) == SQLITE_OK &&
         sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &views) == SQLITE_OK && triggers == 0 && views == 0;
}

bool is_spool_flight_id(std::string_view flight) noexcept {
  // Leading zeros are accepted and kept, so "007" and "7" are two different flights for the byte
  // quota.
  return !flight.empty() && flight.size() <= 20 &&
         std::all_of(flight.begin(), flight.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::unique_ptr<Spool>> Spool::open(const std::filesystem::path& path, bool* damaged) {
  if (damaged != nullptr) *damaged = false;
  const auto note_damage = [damaged](sqlite3* db) {
    const int code = db != nullptr ? sqlite3_errcode(db) : SQLITE_OK;
    if (damaged != nullptr) *damaged = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
  };
  platform::EntryStatus status;
  if (platform::entry_status(path, status) == 0 && status.kind == platform::EntryKind::symlink) {
    return Error{"ValueError", "forensic spool symlink rejected"};
  }
  // Has to come before sqlite3_open_v2, which would otherwise create a missing file with its own
  // default permissions.
  if (auto error = spool_create_private(path)) return *error;
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(path.c_str(), &raw, flags, nullptr) != SQLITE_OK) {
    note_damage(raw);
    // A failed open can still leave a handle. The damage flag and the error are taken from it
    // first, because closing ends its use.
    Error error = spool_db_error(raw);
    sqlite3_close(raw);
    return error;
  }
  std::unique_ptr<Spool> spool(new Spool(raw));
  sqlite3* db = spool->db_;
  const auto fail = [&]() -> Error {
    note_damage(db);
    Error error = spool_db_error(db);
    spool->close();
    return error;
  };
  // Waits up to 100 ms for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db, 100);
  if (!restrict_spool_schema(db)) return fail();
  if (!spool_exec(db, "PRAGMA journal_mode=DELETE") || !spool_exec(db, "PRAGMA synchronous=FULL") ||
      !spool_exec(db, "PRAGMA secure_delete=ON")) {
    return fail();
  }
  // An id of 0 is what a new or unmarked database has, so it is accepted and stamped below;
  // another program's id is refused before the schema is touched.
  const std::optional<std::int64_t> application_id = spool_scalar(db, "PRAGMA application_id");
  if (!application_id) return fail();
  if (*application_id != 0 && *application_id != SPOOL_APPLICATION_ID) {
    spool->close();
    return Error{"ValueError", "foreign spool database"};
  }
  // The literal repeats SPOOL_APPLICATION_ID. If the two differed, the next open would reject the
  // spool's own file as foreign.
  if (!spool_exec(db, "PRAGMA application_id=1180059185") || !spool_exec(db, "PRAGMA cache_size=-512")) return fail();
  const std::optional<std::int64_t> page_size = spool_scalar(db, "PRAGMA page_size");
  if (!page_size || *page_size <= 0) return fail();
  // The cap is counted in pages, so it depends on the file's page size: 16777216 bytes at 4096
  // bytes a page is 4096 pages.
  const std::string cap = "PRAGMA max_page_count=" + std::to_string(SPOOL_MAX_DB_BYTES / *page_size);
  if (!spool_exec(db, cap.c_str()) || !spool_upgrade_schema(db)) return fail();
  return spool;
}

Spool::~Spool() { close(); }

void Spool::close() {
  // Setting the handle to null makes a second close, such as the destructor's, do nothing, and the
  // other methods answer with a refusal or an error.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool Spool::put(std::string_view flight, const Json& body, double now, std::string_view session) {
  if (db_ == nullptr || !is_spool_flight_id(flight) || !body.is_object()) return false;
  std::optional<Json> clean = normalize_batch(body);
  if (!clean) return false;
  const auto notice = body.find("privacy_notice_version");
  if (notice != body.end() && notice->is_string() && notice->get_ref<const std::string&>() == PRIVACY_NOTICE_VERSION) {
    (*clean)["privacy_notice_version"] = PRIVACY_NOTICE_VERSION;
  }
  const std::optional<std::string> raw = encode(*clean);
  // Computed after the notice version is set, so the digest is taken from the same cleaned batch
  // that is encoded for storage.
  Result<std::string> digest = batch_id(flight, session, *clean);
  if (!raw || !digest.ok()) return false;

  // The write lock is held from here to the commit, so no other connection can add rows between
  // the quota checks and the insert.
  SpoolWrite write(db_);
  if (!write.begun()) return false;
  {
    SpoolStatement exists(db_, "SELECT 1 FROM forensic_queue WHERE digest = ?");
    exists.text(1, *digest);
    const int rc = exists.step();
    if (rc == SQLITE_ROW) return true;  // the same batch again: already stored
    if (rc != SQLITE_DONE) return false;
  }
  // Checked after the duplicate lookup, so a full queue still answers true for a batch it already
  // holds.
  const std::optional<std::int64_t> rows = spool_scalar(db_, "SELECT COUNT(*) FROM forensic_queue");
  if (!rows || *rows >= SPOOL_MAX_ROWS) return false;
  {
    SpoolStatement sum(db_, "SELECT COALESCE(SUM(LENGTH(body)), 0) FROM forensic_queue WHERE flight = ?");
    sum.text(1, flight);
    if (sum.step() != SQLITE_ROW) return false;
    // A batch that brings the flight exactly to MAX_FLIGHT_BYTES still fits; one byte more is
    // refused.
    if (sum.column_integer(0) + static_cast<std::int64_t>(raw->size()) > MAX_FLIGHT_BYTES) return false;
  }
  SpoolStatement insert(db_, "INSERT INTO forensic_queue (digest, flight, created, body, session) VALUES (?, ?, ?, ?, ?)");
  insert.text(1, *digest).text(2, flight).real(3, now).blob(4, *raw).text(5, session);
  if (insert.step() != SQLITE_DONE) return false;
  return write.commit();
}

Result<std::int64_t> Spool::count() {
  if (db_ == nullptr) return Error{"ProgrammingError", "Cannot operate on a closed database."};
  const std::optional<std::int64_t> rows = spool_scalar(db_, "SELECT COUNT(*) FROM forensic_queue");
  if (!rows) return spool_db_error(db_);
  return *rows;
}

Result<std::vector<Spool::Item>> Spool::pending(double now, std::int64_t limit, bool ready_only) {
  if (db_ == nullptr) return Error{"ProgrammingError", "Cannot operate on a closed database."};
  limit = std::clamp<std::int64_t>(limit, 1, SPOOL_MAX_PENDING);
  const char* sql = ready_only ? "SELECT digest, flight, body, session FROM forensic_queue WHERE created >= ? AND "
                                 "next_attempt <= ? ORDER BY created ASC, digest ASC LIMIT ?"
                               : "SELECT digest, flight, body, session FROM forensic_queue WHERE created >= ? "
                                 "ORDER BY created ASC, digest ASC LIMIT ?";
  // A body that no longer decodes is passed over; the rows behind it still come, up to the limit.
  std::vector<Item> items;
  SpoolStatement select(db_, sql);
  // With now at 3,000,000 the cutoff is 408,000, and a row created exactly then is still returned.
  // cleanup deletes strictly older rows, so the two never overlap for the same time.
  select.real(1, now - SPOOL_RETENTION_SEC);
  if (ready_only) {
    // The SQL limit is the table's row cap, not the caller's limit, because undecodable rows use
    // up results without producing items. The loop stops at the caller's limit.
    select.real(2, now).integer(3, SPOOL_MAX_ROWS);
  } else {
    select.integer(2, SPOOL_MAX_ROWS);
  }
  int rc = SQLITE_ROW;
  while (static_cast<std::int64_t>(items.size()) < limit && (rc = select.step()) == SQLITE_ROW) {
    pyjson::ParseResult parsed = pyjson::parse(select.column_text(2));
    if (!parsed.ok() || !parsed->is_object()) {
      // Counts encounters, not distinct rows: the same bad row adds one on each call that reaches
      // it.
      ++undecodable_rows_;
      continue;
    }
    Json batch = std::move(parsed).value();
    // Replaces any value the stored body has under this key, so the row's session column decides.
    batch["_session_id"] = select.column_text(3);
    items.push_back(Item{select.column_text(0), select.column_text(1), std::move(batch)});
  }
  // A failure partway discards the items gathered so far and returns the error.
  if (!select.ok()) return spool_db_error(db_);
  return items;
}

std::optional<Error> Spool::defer(std::string_view digest, double now) {
  if (db_ == nullptr) return Error{"ProgrammingError", "Cannot operate on a closed database."};
  SpoolWrite write(db_);
  if (!write.begun()) return spool_db_error(db_);
  std::int64_t attempts = 0;
  {
    SpoolStatement read(db_, "SELECT attempts FROM forensic_queue WHERE digest = ?");
    read.text(1, digest);
    const int rc = read.step();
    // An unknown digest, perhaps acknowledged meanwhile, is no error; the empty transaction is
    // rolled back.
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return spool_db_error(db_);
    attempts = std::min<std::int64_t>(read.column_integer(0) + 1, SPOOL_MAX_ATTEMPTS);
  }
  // Attempt 1 waits 5 s, attempt 2 10 s and attempt 6 160 s; attempt 7 would give 320 s and is
  // held at 300 s.
  const double wait = std::min(300.0, 5.0 * std::ldexp(1.0, static_cast<int>(attempts - 1)));
  SpoolStatement update(db_, "UPDATE forensic_queue SET attempts = ?, next_attempt = ? WHERE digest = ?");
  update.integer(1, attempts).real(2, now + wait).text(3, digest);
  // The error is built before the destructors finalise the statement and roll back, so it
  // describes the step or commit that failed.
  if (update.step() != SQLITE_DONE || !write.commit()) return spool_db_error(db_);
  return std::nullopt;
}

std::optional<Error> Spool::acknowledge(std::string_view digest) {
  if (db_ == nullptr) return Error{"ProgrammingError", "Cannot operate on a closed database."};
  SpoolWrite write(db_);
  if (!write.begun()) return spool_db_error(db_);
  SpoolStatement remove(db_, "DELETE FROM forensic_queue WHERE digest = ?");
  remove.text(1, digest);
  // Deleting a digest that is not there also ends in SQLITE_DONE, so acknowledging twice succeeds.
  if (remove.step() != SQLITE_DONE || !write.commit()) return spool_db_error(db_);
  return std::nullopt;
}

std::optional<Error> Spool::cleanup(double now) {
  if (db_ == nullptr) return Error{"ProgrammingError", "Cannot operate on a closed database."};
  SpoolWrite write(db_);
  if (!write.begun()) return spool_db_error(db_);
  // The limit sits in a subquery because DELETE takes LIMIT itself only in SQLite builds with that
  // option. A larger backlog needs several calls: 1,000 expired rows take two.
  SpoolStatement remove(db_,
                        "DELETE FROM forensic_queue WHERE digest IN "
                        "(SELECT digest FROM forensic_queue WHERE created < ? LIMIT ?)");
  remove.real(1, now - SPOOL_RETENTION_SEC).integer(2, SPOOL_CLEANUP_ROWS);
  if (remove.step() != SQLITE_DONE || !write.commit()) return spool_db_error(db_);
  return std::nullopt;
}

}  // namespace flyvane_v2::core::forensic
