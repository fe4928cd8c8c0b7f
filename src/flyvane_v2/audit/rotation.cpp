/*
 * Seals the active spool file into numbered gzip chunks and keeps the whole spool root under a
 * byte limit. A seal compresses the active file into a new chunk, describes the stored bytes in a
 * sidecar, and empties the active file only after both are in place, so a throw before that leaves
 * the lines where they were. The limit check then deletes acknowledged chunks, oldest first, and
 * the sealed callback runs last. File errors leave as filesystem_error. The flush time has its own
 * mutex; the rest relies on the caller to run one seal at a time.
 */
#include "flyvane_v2/audit/rotation.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "flyvane_v2/audit/spool.hpp"
#include "flyvane_v2/audit/uploader.hpp"
#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::audit {
namespace {

[[noreturn]] void rotation_fail(const Error& error, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(error.describe(), path, std::error_code(EIO, std::generic_category()));
}

std::string rotation_read(const std::filesystem::path& path) {
  atomic_file::ReadOptions options;
  options.refuse_links = false;
  // The size cap is lifted because a file that can't be read whole could not be sealed.
  options.max_bytes = std::numeric_limits<std::uint64_t>::max();
  Result<std::string> bytes = atomic_file::read_file_safe(path, options);
  if (!bytes.ok()) rotation_fail(bytes.error(), path);
  return std::move(bytes).value();
}

void rotation_write(const std::filesystem::path& path, std::string_view bytes) {
  atomic_file::WriteOptions options;
  options.fsync_directory = false;
  if (auto error = atomic_file::write_file_atomic(path, bytes, options)) rotation_fail(*error, path);
}

void rotation_remove(const std::filesystem::path& path) {
  const int err = platform::remove_file(path);
  // An entry that is already gone counts as removed, so pruning goes on when a companion file is
  // missing.
  if (err != 0 && err != ENOENT) {
    throw std::filesystem::filesystem_error("remove", path, std::error_code(err, std::generic_category()));
  }
}

// The seal reads the active file, writes into chunks/ and empties the active file: never
// through a link put in their place, which would carry the flight's lines (or the emptying)
// to a file elsewhere.
void rotation_refuse_link(const std::filesystem::path& path) {
  platform::EntryStatus status;
  if (platform::entry_status(path, status) == 0 && status.kind == platform::EntryKind::symlink) {
    throw std::filesystem::filesystem_error("link in place of a spool entry", path,
                                            std::error_code(ELOOP, std::generic_category()));
  }
}

}  // namespace

std::string gzip_level6(std::string_view bytes) {
  z_stream s{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
  // wrapper.
  if (deflateInit2(&s, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  // The buffer covers the worst case from the start, so one Z_FINISH call can complete the stream.
  // Any result but Z_STREAM_END is a failure, and the text is cut to the bytes produced.
  std::string out(deflateBound(&s, static_cast<uLong>(bytes.size())) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  if (rc != Z_STREAM_END) throw std::bad_alloc();
  return out;
}

ChunkRotation::ChunkRotation(Paths paths, std::function<void()> on_sealed, std::function<void()> on_spool_full,
                             std::int64_t spool_max_bytes)
    : paths_(std::move(paths)),
      on_sealed_(std::move(on_sealed)),
      on_spool_full_(std::move(on_spool_full)),
      spool_max_bytes_(spool_max_bytes) {}

std::optional<std::string> ChunkRotation::last_flush_at_utc() const {
  std::lock_guard lock(flush_mutex_);
  return last_flush_at_utc_;
}

void ChunkRotation::rotate_if_needed(bool force, double now_mono) {
  const std::filesystem::path active = active_path();
  std::error_code ec;
  const auto size = std::filesystem::file_size(active, ec);
  // A missing or empty file uses no sequence number. The age is not restarted here, so the first
  // lines after a quiet minute are sealed at the next check.
  if (ec || size == 0) return;
  const double age = now_mono - chunk_started_mono_;
  // With a start at 70.0, a small file waits at 129.9 and is sealed at 130.0, when its age reaches
  // 60.
  if (!force && static_cast<std::int64_t>(size) < CHUNK_UNCOMPRESSED_MAX_BYTES && age < CHUNK_TIME_MAX_SEC) return;
  rotation_refuse_link(active);
  rotation_refuse_link(chunks_dir());
  // A failure after this point leaves a gap: when number 3 fails, the next attempt uses 4.
  const std::int64_t sequence = chunk_sequence_.fetch_add(1) + 1;  // used up from here on
  const std::string lines = rotation_read(active);
  const std::filesystem::path chunk = chunks_dir() / chunk_file_name(sequence);
  // Renamed into place whole: a crash leaves no cut chunk or sidecar behind.
  rotation_write(chunk, gzip_level6(lines));
  // Hash and stored size come from the file read back, so the sidecar describes what is on disk.
  const std::string stored = rotation_read(chunk);
  const std::string created_at = iso_time::iso_z(std::chrono::system_clock::now());
  rotation_write(chunk_sidecar_path(chunk),
                 spool_json_text(chunk_sidecar_record(paths_.audit_session_uuid, sequence, core::sha256_hex(stored),
                                                      static_cast<std::int64_t>(lines.size()),
                                                      static_cast<std::int64_t>(stored.size()), created_at)));
  std::filesystem::resize_file(active, 0);
  chunk_started_mono_ = now_mono;
  {
    std::lock_guard lock(flush_mutex_);
    last_flush_at_utc_ = iso_time::iso_z(std::chrono::system_clock::now());
  }
  enforce_spool_limit();
  if (on_sealed_) on_sealed_();
}

// Sums the regular files under the root, active files and sidecars included, but deletes only
// acknowledged chunks with their companions. With a limit of 100, a total of 130 and old chunks of
// 20 and 15, it goes to 110, then 95, and stops. If it stays above the limit, the full callback
// runs.
void ChunkRotation::enforce_spool_limit() {
  std::int64_t total = 0;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(paths_.spool_root)) {
    if (!entry.is_regular_file()) continue;
    total += static_cast<std::int64_t>(entry.file_size());
    files.push_back(entry.path());
  }
  if (total <= spool_max_bytes_) return;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> candidates;
  for (const std::filesystem::path& file : files) {
    std::error_code ec;
    if (file.extension() == ".gz" && std::filesystem::exists(std::filesystem::symlink_status(chunk_ack_path(file), ec))) {
      candidates.emplace_back(std::filesystem::last_write_time(file), file);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [mtime, chunk] : candidates) {
    if (total <= spool_max_bytes_) break;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(chunk));
    // The chunk goes before its acknowledgement: a failure in between can't leave a delivered
    // chunk that looks undelivered.
    rotation_remove(chunk);
    // Chunks lie two levels below their session folder, so pruning another session's chunk leaves
    // this count alone.
    if (chunk.parent_path().parent_path() == paths_.session_dir) acked_chunks_pruned_.fetch_add(1);
    rotation_remove(chunk_ack_path(chunk));
    rotation_remove(chunk_sidecar_path(chunk));
    // Only the chunk's own size counts, as the companions are small.
    total -= size;
  }
  if (total > spool_max_bytes_ && on_spool_full_) on_spool_full_();
}

}  // namespace flyvane_v2::audit
