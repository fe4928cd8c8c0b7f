// The sensor-audit spool's file-level contract: the one JSON text form of its records,
// the names of chunk files and their companions, the chunk sidecar record, and the write
// procedure of session.json (a temporary file renamed over the old one, so a reader finds
// the former or the new complete record, never a part).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::audit {

inline constexpr std::string_view CHUNK_SCHEMA = "flyvane_v2.sensor_audit_chunk.v1";
inline constexpr std::string_view FINISH_SCHEMA = "flyvane_v2.sensor_audit_finish.v1";
inline constexpr double METADATA_REPLACE_TIMEOUT_SEC = 0.25;

class UploadSignal;

// Sorted keys, two-space indent, ASCII only, one final line feed.
[[nodiscard]] std::string spool_json_text(const Json& record);
// chunk_000001.jsonl.gz; more digits past 999999, never cut.
[[nodiscard]] std::string chunk_file_name(std::int64_t sequence);
[[nodiscard]] std::filesystem::path chunk_sidecar_path(const std::filesystem::path& chunk);
[[nodiscard]] Json chunk_sidecar_record(std::string_view session_uuid, std::int64_t sequence,
                                        std::string_view compressed_sha256, std::int64_t uncompressed_size,
                                        std::int64_t compressed_size, std::string_view created_at);

// One attempt to move the temporary file over session.json: 0 or the errno, and the
// Windows system error code when the platform gives one.
struct ReplaceOutcome {
  int error = 0;
  std::optional<int> windows_error{};
};
using ReplaceOperation = std::function<ReplaceOutcome(const std::filesystem::path&, const std::filesystem::path&)>;

// Raised when session.json cannot be written; the former file stays as it was.
class MetadataWriteError : public std::runtime_error {
 public:
  MetadataWriteError(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  [[nodiscard]] const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

// Writes session.json of one session folder. A replacement refused with a Windows access,
// sharing or lock violation is retried for METADATA_REPLACE_TIMEOUT_SEC (waits 0.01 s
// doubling to 0.05 s); on the writer thread the waits end early, with the error, once
// `writer_stop` is set. A temporary file that cannot be deleted is remembered and deleted
// before the next write. Callers hold the runtime's file lock.
class SessionMetadataWriter {
 public:
  using Warn = std::function<void(const std::string&)>;
  explicit SessionMetadataWriter(std::filesystem::path session_dir, ReplaceOperation replace = {}, Warn warn = {});

  // Throws MetadataWriteError.
  void write(const Json& metadata, UploadSignal* writer_stop = nullptr);
  [[nodiscard]] const std::optional<std::filesystem::path>& orphan() const noexcept { return orphan_; }
  // Test hook: how file removal is done (0 or errno).
  std::function<int(const std::filesystem::path&)> remove_file;

 private:
  std::filesystem::path session_dir_;
  ReplaceOperation replace_;
  Warn warn_;
  std::optional<std::filesystem::path> orphan_;
};

}  // namespace flyvane_v2::audit
