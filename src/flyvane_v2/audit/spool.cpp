/*
 * Defines how audit spool records look on disk and carries out the replacement of session.json. A
 * write goes to a fresh temporary file in the session folder, which is closed and then renamed
 * over the target, with retries for a few Windows refusals. Removal of the temporary file is tried
 * after success and failure alike, and a held failure is thrown last. The state that changes
 * between writes is the path of a leftover temporary file; nothing here locks, so callers must
 * keep writes apart.
 */
#include "flyvane_v2/audit/spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "flyvane_v2/audit/uploader.hpp"
#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::audit {
namespace {

constexpr double SPOOL_FIRST_DELAY_SEC = 0.01;
constexpr double SPOOL_MAX_DELAY_SEC = 0.05;

double spool_monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Needs both the errno and the Windows code, so an outcome without a Windows code is final at the
// first attempt.
bool spool_windows_retryable(const ReplaceOutcome& outcome) {
  return (outcome.error == EACCES || outcome.error == EPERM) && outcome.windows_error &&
         (*outcome.windows_error == 5 || *outcome.windows_error == 32 || *outcome.windows_error == 33);
}

[[noreturn]] void spool_fail(int err, const std::filesystem::path& path) {
  const Error e = os_error(err, path.string());
  throw MetadataWriteError(e.kind_name, e.message);
}

}  // namespace

// The same record gives the same bytes. The uploader compares a SHA-256 of session.json, so a
// layout change here makes a rewritten file count as new.
std::string spool_json_text(const Json& record) {
  pyjson::DumpsOptions options;
  options.indent = 2;
  options.sort_keys = true;
  return pyjson::dumps(record, options) + "\n";
}

// Zero padding makes name order equal number order up to six digits, which the uploader's sort by
// file name relies on.
std::string chunk_file_name(std::int64_t sequence) {
  char name[48];
  std::snprintf(name, sizeof name, "chunk_%06lld.jsonl.gz", static_cast<long long>(sequence));
  return name;
}

// Must give the same path as upload_sidecar_of in the uploader, which holds a session back while a
// chunk's sidecar is absent.
std::filesystem::path chunk_sidecar_path(const std::filesystem::path& chunk) {
  std::filesystem::path sidecar = chunk;
  return sidecar.replace_extension(".json");
}

Json chunk_sidecar_record(std::string_view session_uuid, std::int64_t sequence, std::string_view compressed_sha256,
                          std::int64_t uncompressed_size, std::int64_t compressed_size, std::string_view created_at) {
  Json record = Json::object();
  record["schema"] = CHUNK_SCHEMA;
  record["audit_session_uuid"] = session_uuid;
  record["chunk_sequence"] = sequence;
  record["compressed_sha256"] = compressed_sha256;
  record["uncompressed_size"] = uncompressed_size;
  record["compressed_size"] = compressed_size;
  record["created_at"] = created_at;
  return record;
}

SessionMetadataWriter::SessionMetadataWriter(std::filesystem::path session_dir, ReplaceOperation replace, Warn warn)
    : remove_file([](const std::filesystem::path& p) { return platform::remove_file(p); }),
      session_dir_(std::move(session_dir)),
      replace_(replace ? std::move(replace)
                       : ReplaceOperation([](const std::filesystem::path& from, const std::filesystem::path& to) {
                           return ReplaceOutcome{platform::rename_over(from, to), std::nullopt};
                         })),
      warn_(std::move(warn)) {}

void SessionMetadataWriter::write(const Json& metadata, UploadSignal* writer_stop) {
  const std::filesystem::path target = session_dir_ / "session.json";
  // A leftover must go first: if it still cannot be deleted, the write fails before a second
  // temporary file is made.
  if (orphan_) {
    const int err = remove_file(*orphan_);
    if (err != 0 && err != ENOENT) spool_fail(err, orphan_->string());
    orphan_.reset();
  }
  const std::filesystem::path temporary = session_dir_ / (".session." + core::random_uuid4_hex() + ".part");
  const std::string text = spool_json_text(metadata);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) spool_fail(errno, temporary);

  std::optional<MetadataWriteError> failure;
  int write_err = posix_io::write_all(fd, text);
  // close can report a late write error; an earlier error from write_all takes precedence.
  if (::close(fd) != 0 && write_err == 0) write_err = errno;
  if (write_err != 0) {
    const Error e = os_error(write_err, temporary.string());
    failure.emplace(e.kind_name, e.message);
  } else {
    const double deadline = spool_monotonic() + METADATA_REPLACE_TIMEOUT_SEC;
    double delay = SPOOL_FIRST_DELAY_SEC;
    while (true) {
      const ReplaceOutcome outcome = replace_(temporary, target);
      if (outcome.error == 0) break;
      const double remaining = deadline - spool_monotonic();
      // Read after an attempt, so one replacement is tried even when the signal is already set.
      const bool stopped = writer_stop != nullptr && writer_stop->is_set();
      if (!spool_windows_retryable(outcome) || remaining <= 0.0 || stopped) {
        const Error e = os_error(outcome.error, temporary.string());
        failure.emplace(e.kind_name, e.message);
        break;
      }
      // With instant attempts the waits are 0.01, 0.02, 0.04, 0.05, 0.05, 0.05 and a last 0.03,
      // together 0.25 s.
      const double wait = std::min(delay, remaining);
      if (writer_stop != nullptr) {
        if (writer_stop->wait(wait)) {
          const Error e = os_error(outcome.error, temporary.string());
          failure.emplace(e.kind_name, e.message);
          break;
        }
      } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      }
      delay = std::min(delay * 2, SPOOL_MAX_DELAY_SEC);
    }
  }
  // Gone after a successful replacement; otherwise ours to delete.
  const int err = remove_file(temporary);
  if (err != 0 && err != ENOENT) {
    // Reported as a warning, so that an earlier failure is still the one thrown below.
    orphan_ = temporary;
    if (warn_) warn_("Sensor audit metadata temporary file cleanup failed: " + os_error(err, temporary.string()).describe());
  }
  if (failure) throw *failure;
}

}  // namespace flyvane_v2::audit
