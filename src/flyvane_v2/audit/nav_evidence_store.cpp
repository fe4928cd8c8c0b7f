// Durable files of one flight (the evidence log, appended within its bounds and rewritten
// otherwise, and the summary, always replaced whole), the delivery mirror of the sensor-audit
// runtime, the flight binding, and the restart reader for support bundles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"

namespace flyvane_v2::audit::nav_evidence {

namespace fs = std::filesystem;

namespace {

using StoreError = detail::RecordedError;

// Takes the error number by value, so building the path string can no longer disturb errno before
// it is recorded.
[[noreturn]] void fail(int err, const fs::path& path) { throw StoreError(os_error(err, path.string())); }

// Loops because write() may accept only part of the buffer: with 100 bytes to write and 60
// accepted, the next turn offers the remaining 40 starting at offset 60.
void write_all(int fd, std::string_view data, const fs::path& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same range is simply
      // offered again.
      if (errno == EINTR) continue;
      fail(errno, path);
    }
    done += static_cast<std::size_t>(n);
  }
}

// Returns only after the data has been synced and the descriptor closed without error. The caller
// chooses through `flags` between truncating and appending; a newly created file is readable and
// writable by its owner alone.
void write_synced(const fs::path& path, std::string_view data, int flags) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) fail(errno, path);
  try {
    write_all(fd, data, path);
    if (::fsync(fd) != 0) fail(errno, path);
  } catch (...) {
    ::close(fd);
    // The error number is already inside the exception, so the close() before this cannot replace
    // the original cause.
    throw;
  }
  // Sits outside the try block so that a failing close() is reported but never followed by a
  // second close of the same descriptor.
  if (::close(fd) != 0) fail(errno, path);
}

// Uses the error_code form so that a failure surfaces as a StoreError carrying the path, like the
// other write steps. A directory that already exists is no error.
void make_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) fail(ec.value(), path);
}

// At most `limit` bytes of a stored file; none on any file-system error, and none for a
// link, a FIFO or anything else that is not a regular file (a FIFO would hang the reader).
std::optional<std::string> read_prefix(const fs::path& path, std::size_t limit) {
  // Every failure collapses to nullopt, so the caller can pass over a folder without knowing why
  // it was unreadable.
  Result<std::string> bytes = atomic_file::read_file_safe(path, {.max_bytes = limit, .prefix = true});
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

}  // namespace

// Writes a sibling ".part" file, syncs it and renames it over the target, so a reader finds either
// the old content or the new, never a half-written mix. The sibling must stay in the same
// directory because rename() cannot cross file systems. O_TRUNC clears what an interrupted earlier
// attempt left behind.
void NavFmaEvidence::atomic_write_(std::string_view name, std::string_view data) {
  const fs::path target = session_dir_ / name;
  fs::path temporary = target;
  temporary += ".part";
  write_synced(temporary, data, O_CREAT | O_TRUNC);
  if (::rename(temporary.c_str(), target.c_str()) != 0) fail(errno, target);
}

// Copies the state to write under lock_, then does the slow evidence write without it, so
// producers are not held up by the disk. Returns true only when both the evidence and the summary
// were written. Storage errors are recorded in the in-memory summary and give false; other
// exceptions pass to the caller.
bool NavFmaEvidence::persist() {
  bool written = false;
  try {
    make_directories(session_dir_);
    const fs::path path = session_dir_ / EVIDENCE_NAME;
    std::string pending;
    std::string full;
    std::int64_t sequence = 0;
    std::int64_t retained_count = 0;
    std::int64_t automatic_lines = 0;
    bool rewrite = false;
    {
      const std::lock_guard lock(lock_);
      // One pass gathers both the total and the unwritten tail. With persisted_sequence_ at 40 and
      // entries 38 to 43 retained, retained_count becomes 6 and pending holds 41, 42 and 43.
      for (const Entry* entry : retained_entries_()) {
        ++retained_count;
        // A plain text search of the serialised line avoids parsing it again.
        if (entry->line.find(AUTOMATIC_SCHEMA) != std::string::npos) ++automatic_lines;
        if (entry->sequence > persisted_sequence_) pending += entry->line;
      }
      // The full text, the sequence and the rewrite flag are taken under the same lock as the
      // pending lines, so whichever write is chosen below matches the sequence stored afterwards.
      full = projection_;
      sequence = sequence_;
      rewrite = force_rewrite_;
    }
    // Counts newlines, so the event bound holds only as long as an entry's line contains exactly
    // one.
    const auto pending_lines = static_cast<std::int64_t>(std::count(pending.begin(), pending.end(), '\n'));
    if (!rewrite) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        // A missing file is the normal first write and leads to a full rewrite; any other stat()
        // error ends the attempt.
        if (errno != ENOENT) fail(errno, path);
        rewrite = true;
      } else {
        // Appending is allowed up to and including both bounds. Landing exactly on MAX_EVENTS
        // still appends, while one event more rewrites the file from the retained entries.
        rewrite = static_cast<std::size_t>(st.st_size) + pending.size() > MAX_BYTES ||
                  disk_events_ + pending_lines > static_cast<std::int64_t>(MAX_EVENTS);
      }
    }
    if (rewrite) {
      atomic_write_(EVIDENCE_NAME, full);
      // After a replacement the file holds the retained entries only, so the count restarts from
      // them instead of growing.
      disk_events_ = retained_count;
    } else if (!pending.empty()) {
      write_synced(path, pending, O_CREAT | O_APPEND);
      disk_events_ += pending_lines;
    }
    // Advanced only once the evidence write has succeeded. After a failure the old value stays,
    // and the same entries are pending again on the next call.
    persisted_sequence_ = sequence;
    {
      // These fields must be set before the summary is serialised below, or the file would carry
      // the previous error and counts. Both counts describe the automatic lines retained now, not
      // a running total.
      const std::lock_guard lock(lock_);
      summary_["local_write_error"] = nullptr;
      summary_["automatic_events_written"] = automatic_lines;
      summary_["automatic_events_persisted"] = automatic_lines;
    }
    atomic_write_(SUMMARY_NAME, detail::compact_json(stats()) + "\n");
    // Cleared last, so a failure of either file leaves the request for a rewrite standing.
    force_rewrite_ = false;
    written = true;
  } catch (const StoreError& error) {
    // The status set here outlives a later success: persist() then clears the error but not the
    // UNKNOWN, and run_shutdown_() withholds the terminal status while it stands.
    const std::lock_guard lock(lock_);
    summary_["local_write_error"] = error.error().kind_name;
    summary_["capture_retention_status"] = "UNKNOWN";
  } catch (const std::filesystem::filesystem_error& error) {
    const std::lock_guard lock(lock_);
    summary_["local_write_error"] = errno_kind_name(error.code().value());
    summary_["capture_retention_status"] = "UNKNOWN";
  }
  // Set after failures too, so the worker loop waits a full WRITE_INTERVAL before trying a broken
  // disk again.
  last_write_mono_ = now_mono();
  return written;
}

// Mirrors the state of the runtime, its uploader and its spool folder into the summary; without a
// runtime it changes nothing. The lock is taken in three short spells so that the directory scan
// runs without it. A missing required counter or a failed scan throws, leaving the fields of the
// earlier spells updated; the worker catches and records that.
void NavFmaEvidence::refresh_delivery() {
  SensorAuditRuntime* runtime = runtime_ptr_.load();
  if (runtime == nullptr) return;
  const Json stats = runtime->stats();
  SensorAuditUploadWorker& uploader = runtime->uploader();
  const auto stat_or_null = [&](std::string_view key) {
    const Json* value = find_entry(stats, key);
    return value != nullptr ? *value : Json(nullptr);
  };
  // Unlike the lookup above, a missing key throws out_of_range here, which the worker records as
  // "KeyError".
  const auto required = [&](std::string_view key) {
    const Json* value = find_entry(stats, key);
    if (value == nullptr) throw std::out_of_range(std::string(key));
    return *value;
  };
  {
    const std::lock_guard lock(lock_);
    summary_["uploader_configured"] = uploader.configured();
    summary_["uploader_running"] = uploader.running();
    summary_["audit_writer_running"] = runtime->writer_alive();
    summary_["metadata_dirty"] = runtime->metadata_dirty();
    summary_["metadata_error"] = stat_or_null("metadata_last_error");
    summary_["uploader_last_error"] = stat_or_null("upload_last_error");
  }
  const Json event_count = required("event_count");
  const Json dropped = required("audit_events_dropped");
  const Json chunk_count = required("chunk_count");
  // Chunk numbers are taken to run from 1 to the count: 7 chunks give first 1 and last 7, while 0
  // or a non-number gives null for both.
  const bool chunks = chunk_count.is_number() && chunk_count.get<double>() != 0.0;
  {
    const std::lock_guard lock(lock_);
    summary_["events_admitted"] = event_count;
    summary_["events_dropped"] = dropped;
    summary_["chunks_generated"] = chunk_count;
    summary_["first_chunk_sequence"] = chunks ? Json(1) : Json(nullptr);
    summary_["last_chunk_sequence"] = chunks ? chunk_count : Json(nullptr);
    const Json* enabled = find_entry(summary_, "enabled_effective");
    // Sticky within this method: once true it remains true after the runtime has stopped.
    summary_["enabled_effective"] = (enabled != nullptr && *enabled == true) || runtime->active();
    for (const char* key : {"events_seen", "events_queue_admitted", "events_dropped_freshness_only",
                            "events_dropped_noncritical", "critical_events_seen", "critical_events_admitted",
                            "critical_events_dropped", "critical_drop_fields", "freshness_events_coalesced",
                            "queue_capacity", "critical_queue_reserve", "max_queue_depth", "collection_stop_reason"}) {
      summary_[key] = stat_or_null(key);
    }
  }
  const fs::path& spool = runtime->session_dir();
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::int64_t chunk_files = 0;
  std::int64_t acked = 0;
  std::error_code ec;
  if (fs::exists(spool, ec)) {
    for (auto it = fs::recursive_directory_iterator(spool, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code entry_ec;
      // An entry whose type cannot be read is skipped, whereas a regular file whose size cannot be
      // read aborts the scan below.
      if (!it->is_regular_file(entry_ec) || entry_ec) continue;
      ++files;
      const auto size = fs::file_size(it->path(), entry_ec);
      if (entry_ec) throw std::filesystem::filesystem_error("spool file vanished", it->path(), entry_ec);
      bytes += static_cast<std::int64_t>(size);
      const std::string name = it->path().filename().string();
      // The prefix has 6 characters and the suffix 9, so requiring more than 15 demands something
      // between them: "chunk_1.jsonl.gz" has 16 and counts, "chunk_.jsonl.gz" has 15 and does not.
      if (it->path().parent_path() == spool / "chunks" && name.rfind("chunk_", 0) == 0 && name.size() > 15 &&
          name.compare(name.size() - 9, 9, ".jsonl.gz") == 0) {
        ++chunk_files;
        // The acknowledgement lies beside its chunk, as in "chunk_1.jsonl.gz.ack". It adds to the
        // file and byte totals but fails the suffix test above, so it is not taken for a chunk.
        fs::path ack = it->path();
        ack += ".ack";
        if (fs::exists(ack, entry_ec)) ++acked;
      }
    }
    // The iterator reports trouble through ec and ends the loop; throwing keeps partial totals out
    // of the summary.
    if (ec) throw std::filesystem::filesystem_error("spool scan failed", spool, ec);
  }
  const Json delivery = uploader.delivery_snapshot(runtime->audit_session_uuid());
  const bool finish_acked = fs::exists(spool / ".finish.ack", ec);
  const std::lock_guard lock(lock_);
  summary_["spool_present"] = fs::exists(spool, ec);
  summary_["spool_file_count"] = files;
  summary_["spool_bytes_bounded"] = bytes;
  // Pruned chunks no longer have files, so the runtime's own count is added back. With 5 chunk
  // files, 3 of them acknowledged, and 4 pruned, pending is 2 and acked is 7.
  summary_["chunks_pending"] = chunk_files - acked;
  summary_["chunks_acked"] = acked + runtime->acked_chunks_pruned();
  // Keys of the snapshot overwrite fields of the same name set earlier, and the assignments after
  // this loop in turn overwrite the snapshot.
  if (delivery.is_object()) {
    for (const auto& [key, value] : delivery.items()) summary_[key] = value;
  }
  if (chunks) {
    const auto flushed = runtime->last_flush_at_utc();
    summary_["last_flush_at_utc"] = flushed ? Json(*flushed) : Json(nullptr);
  }
  // The marker file outranks the clock: "acked" applies as soon as it exists, "pending" only once
  // a finish was carried out, and otherwise the state stays as it was. The worker loop reads this
  // value to decide when to leave.
  if (finish_acked) {
    summary_["finish_state"] = "acked";
  } else if (finished_mono_) {
    summary_["finish_state"] = "pending";
  }
  if (uploader.collection_disabled()) summary_["disabled_reason"] = "COLLECTION_DISABLED";
}

// Attaches the flight identifiers to the active runtime. The worker calls it on every loop turn,
// already holding lock_, so lock_ must allow the same thread to take it twice.
void NavFmaEvidence::bind() {
  const std::lock_guard lock(lock_);
  SensorAuditRuntime* runtime = active_runtime_();
  if (runtime == nullptr) return;
  const std::array<Json, 4> binding{summary_value_("operational_session_id"), summary_value_("client_flight_id"),
                                    summary_value_("backend_flight_id"), summary_value_("effective_profile")};
  // Without this comparison every turn would send the same metadata and marks again.
  if (binding_written_ && *binding_written_ == binding) return;
  Json updates = Json::object();
  updates["flight_id"] = binding[2];
  if (!automatic_enabled_) updates["effective_profile"] = binding[3];
  runtime->metadata_update(updates);
  const std::array<std::string_view, 3> keys{"operational_session_id", "client_flight_id", "backend_flight_id"};
  // Only the three identifiers become marks; the profile takes part in the comparison alone. A
  // change in one value sends all non-null marks again.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (binding[i].is_null()) continue;
    // Strings go in without quotes and other values as JSON text, so a numeric 42 gives
    // "client_flight_id:42".
    const std::string value = binding[i].is_string() ? binding[i].get<std::string>() : binding[i].dump();
    (void)runtime->mark(Json(std::string(keys[i]) + ":" + value));
  }
  // Remembered only after the runtime took everything, so an exception above makes the next call
  // try again.
  binding_written_ = binding;
  summary_["flight_bound_at_utc"] = now_utc();
}

// Returns the newest stored session of the given simulator whose two files can be read, even if
// none of its evidence lines is kept. An empty object means that no folder qualified or the root
// could not be listed.
Json read_persisted_projection(const fs::path& config_dir, std::string_view simulator) {
  const fs::path root = config_dir / ROOT_NAME;
  struct Candidate {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Candidate> candidates;
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
      std::error_code ec;
      if (!entry.is_directory(ec) || ec) continue;
      // is_directory() follows links, so a link to a directory needs its own test.
      if (entry.is_symlink(ec) || ec) continue;
      if (!detail::session_folder_name(entry.path().filename().string())) continue;
      candidates.push_back({entry.path(), fs::file_time_type{}});
    }
    for (Candidate& candidate : candidates) candidate.modified = fs::last_write_time(candidate.path);
  } catch (const fs::filesystem_error&) {
    return Json::object();
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
  // The cut comes before the simulator is checked, so a matching session older than the newest
  // MAX_SESSIONS folders is not found.
  if (candidates.size() > MAX_SESSIONS) candidates.resize(MAX_SESSIONS);
  for (const Candidate& candidate : candidates) {
    // A summary cut off in the middle by this limit no longer parses, and its folder is passed
    // over.
    const auto summary_bytes = read_prefix(candidate.path / SUMMARY_NAME, 16384);
    if (!summary_bytes) continue;
    auto summary = pyjson::parse(*summary_bytes);
    // A summary that is valid JSON but no object is as unusable as a broken one.
    if (!summary.ok() || !summary->is_object()) continue;
    const Json* owner = find_entry(*summary, "simulator");
    if (owner == nullptr || *owner != simulator) continue;
    const auto evidence = read_prefix(candidate.path / EVIDENCE_NAME, MAX_BYTES);
    if (!evidence) continue;
    // One undecodable byte rejects the whole folder, not just the line holding it.
    if (utf8::first_decode_error(*evidence)) continue;
    const std::vector<std::string_view> lines = text::split_lines(*evidence);
    std::string kept;
    std::int64_t kept_count = 0;
    for (const std::string_view line : lines) {
      auto parsed = pyjson::parse(line);
      // Drops lines that do not parse, such as a last line torn by an interrupted append, and
      // keeps the rest.
      if (!parsed.ok() || !parsed->is_object()) continue;
      const Json* schema = find_entry(*parsed, "schema_version");
      // Passive records are returned for "xplane" only; automatic records are returned for either
      // simulator value.
      const bool keep = schema != nullptr && (*schema == AUTOMATIC_SCHEMA || (simulator == "xplane" && *schema == PASSIVE_SCHEMA));
      if (!keep) continue;
      if (kept_count != 0) kept += "\n";
      kept += line;
      ++kept_count;
    }
    if (kept_count != 0) kept += "\n";
    Json out = Json::object();
    out["sensor_audit_lifecycle_summary"] = std::move(*summary);
    out["nav_fma_passive_evidence_jsonl"] = std::move(kept);
    // Counts every line not kept, including whole records of an unwanted schema: 10 lines with 7
    // kept give 3.
    out["incomplete_lines_ignored"] = static_cast<std::int64_t>(lines.size()) - kept_count;
    out["retrieved_from_disk"] = true;
    return out;
  }
  return Json::object();
}

}  // namespace flyvane_v2::audit::nav_evidence
