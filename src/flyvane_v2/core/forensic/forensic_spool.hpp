// The crash-safe, bounded local queue in which forensic batches wait for the backend's
// acknowledgement: one SQLite database file (one per backend address and pilot key, chosen
// by the delivery), a rollback journal with full synchronous commits and secure delete.
// The file format below is also what spool maintenance relies on.
//
// Not safe for concurrent calls: the delivery serialises every call under its lock. The
// connection has no thread affinity (the window thread opens and closes it, transport and
// retry threads use it). Blocking file I/O: never call it from a simulator listener thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"

struct sqlite3;

namespace flyvane_v2::core::forensic {

inline constexpr std::int64_t SPOOL_APPLICATION_ID = 1180059185;  // "FVF1" big-endian
inline constexpr std::int64_t SPOOL_MAX_DB_BYTES = 16777216;
inline constexpr std::int64_t SPOOL_MAX_ROWS = 1024;
inline constexpr std::int64_t SPOOL_MAX_PENDING = 16;
inline constexpr std::int64_t SPOOL_CLEANUP_ROWS = 512;
inline constexpr std::int64_t SPOOL_MAX_ATTEMPTS = 10;
inline constexpr double SPOOL_RETENTION_SEC = 30.0 * 86400.0;  // RAW_DAYS
inline constexpr std::string_view PRIVACY_NOTICE_VERSION = "forensic_privacy_v1_30_90";

class Spool {
 public:
  struct Item {
    std::string digest;
    std::string flight;
    Json batch;  // the stored batch with "_session_id" set to the row's session
  };

  // Opens or creates the database at `path` and brings its table up to date. ValueError
  // "forensic spool symlink rejected" or "foreign spool database", or the database error
  // ("OperationalError" / "DatabaseError").
  // `damaged`, when given, is set to whether the failure is the file itself: not an SQLite
  // database or a malformed one (never for a lock, a permission or a foreign database).
  [[nodiscard]] static Result<std::unique_ptr<Spool>> open(const std::filesystem::path& path, bool* damaged = nullptr);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Stores one batch under its batch id (wall-clock epoch seconds `now`). True when stored,
  // newly or already; false when refused (flight id, invalid batch, 1024 rows, the flight's
  // byte quota, the file's cap) or the database failed. Never throws for the database.
  [[nodiscard]] bool put(std::string_view flight, const Json& body, double now, std::string_view session = "");
  [[nodiscard]] Result<std::int64_t> count();
  // Up to `limit` (clamped to 1..16) unexpired rows, oldest first then by digest; with
  // `ready_only` only rows whose back-off has run out. A row whose body no longer decodes
  // to an object is passed over and counted (undecodable_rows), left for expiry.
  [[nodiscard]] Result<std::vector<Item>> pending(double now, std::int64_t limit = 1, bool ready_only = false);
  // One failed attempt: attempts + 1 (at most 10), next attempt after 5 s doubling to 300 s.
  [[nodiscard]] std::optional<Error> defer(std::string_view digest, double now);
  [[nodiscard]] std::optional<Error> acknowledge(std::string_view digest);
  // Deletes up to 512 rows created before now - 30 days.
  [[nodiscard]] std::optional<Error> cleanup(double now);
  void close();

  [[nodiscard]] std::int64_t undecodable_rows() const noexcept { return undecodable_rows_; }
  [[nodiscard]] bool is_open() const noexcept { return db_ != nullptr; }

 private:
  explicit Spool(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::int64_t undecodable_rows_ = 0;
};

// Turns off the triggers and views of a connection's file: the spool's own schema has
// neither, and one another program put in the file would run inside every read or delete
// (one without end hangs the thread that sends telemetry or the retention pass). Every
// connection to a spool file takes it, maintenance's too. False when SQLite refused.
[[nodiscard]] bool restrict_spool_schema(sqlite3* db) noexcept;

// Whether a text is a flight id the spool takes: 1 to 20 decimal digits.
[[nodiscard]] bool is_spool_flight_id(std::string_view flight) noexcept;

}  // namespace flyvane_v2::core::forensic
