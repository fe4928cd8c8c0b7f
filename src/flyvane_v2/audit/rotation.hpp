// Sealing of a session's active file into the next numbered gzip chunk with its sidecar,
// and the spool root's byte limit, kept by pruning acknowledged chunks oldest first. The
// runtime holds its file lock around both; the fields are written here only.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::audit {

inline constexpr std::int64_t CHUNK_UNCOMPRESSED_MAX_BYTES = 1048576;
inline constexpr double CHUNK_TIME_MAX_SEC = 60.0;
inline constexpr std::int64_t LOCAL_SPOOL_MAX_BYTES = 209715200;

// RFC 1952 gzip of `bytes`, one member, deflate level 6.
[[nodiscard]] std::string gzip_level6(std::string_view bytes);

class ChunkRotation {
 public:
  struct Paths {
    std::filesystem::path spool_root;
    std::filesystem::path session_dir;  // chunks/ and active.jsonl inside
    std::string audit_session_uuid;
  };
  // `on_sealed` wakes the uploader; `on_spool_full` stops collection ("spool_limit").
  ChunkRotation(Paths paths, std::function<void()> on_sealed, std::function<void()> on_spool_full,
                std::int64_t spool_max_bytes = LOCAL_SPOOL_MAX_BYTES);

  [[nodiscard]] std::filesystem::path active_path() const { return paths_.session_dir / "active.jsonl"; }
  [[nodiscard]] std::filesystem::path chunks_dir() const { return paths_.session_dir / "chunks"; }

  // The session started: the chunk age counts from `now_mono`.
  void started(double now_mono) { chunk_started_mono_ = now_mono; }
  // Seals a non-empty active file when forced, at CHUNK_UNCOMPRESSED_MAX_BYTES or after
  // CHUNK_TIME_MAX_SEC. Throws std::filesystem::filesystem_error; the active file keeps its
  // bytes when the chunk or its sidecar could not be written.
  void rotate_if_needed(bool force, double now_mono);
  void enforce_spool_limit();

  [[nodiscard]] std::int64_t chunk_sequence() const noexcept { return chunk_sequence_.load(); }
  [[nodiscard]] std::int64_t acked_chunks_pruned() const noexcept { return acked_chunks_pruned_.load(); }
  [[nodiscard]] std::optional<std::string> last_flush_at_utc() const;

 private:
  Paths paths_;
  std::function<void()> on_sealed_;
  std::function<void()> on_spool_full_;
  std::int64_t spool_max_bytes_;
  std::atomic<std::int64_t> chunk_sequence_{0};
  std::atomic<std::int64_t> acked_chunks_pruned_{0};
  double chunk_started_mono_ = 0.0;
  mutable std::mutex flush_mutex_;
  std::optional<std::string> last_flush_at_utc_;
};

}  // namespace flyvane_v2::audit
