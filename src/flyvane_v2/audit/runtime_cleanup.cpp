/*
 * Deletes session folders under a spool root for two opposite reasons: one pass removes those
 * whose delivery is proved, the other those where it is not. Both judge by files alone: the finish
 * marker, a digest matching session.json, and an acknowledgement for each chunk. The helpers turn
 * read failures into "not acknowledged", so the first pass then keeps a folder and the second
 * removes it. The passes themselves use throwing filesystem calls, so an error there leaves later
 * folders unvisited.
 */
#include "flyvane_v2/audit/runtime_cleanup.hpp"

#include <string>
#include <string_view>

#include "flyvane_v2/audit/uploader.hpp"
#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/core/app/sha256.hpp"

namespace flyvane_v2::audit {
namespace {

// Does not follow links, so a dangling link still counts as an entry; a failed lookup counts as
// absent.
bool cleanup_entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool cleanup_is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Compares content, not mere presence: a session.json rewritten after its acknowledgement hashes
// differently and counts as undelivered.
bool cleanup_record_acknowledged(const std::filesystem::path& dir) {
  if (!cleanup_is_file(dir / "session.json") || !cleanup_is_file(dir / ".session.ack")) return false;
  atomic_file::ReadOptions options;
  options.refuse_links = false;
  Result<std::string> bytes = atomic_file::read_file_safe(dir / "session.json", options);
  if (!bytes.ok()) return false;
  const std::string acknowledged = acknowledged_session_digest(dir);
  return !acknowledged.empty() && acknowledged == core::sha256_hex(*bytes);
}

// Every chunk has its acknowledgement; `as_file`: a regular file, else any entry. A chunks
// folder that cannot be listed counts as unacknowledged.
bool cleanup_chunks_acknowledged(const std::filesystem::path& dir, bool as_file) {
  std::error_code error;
  for (const std::filesystem::path& chunk : session_chunk_files(dir, &error)) {
    const std::filesystem::path ack = chunk_ack_path(chunk);
    if (!(as_file ? cleanup_is_file(ack) : cleanup_entry_exists(ack))) return false;
  }
  // With no chunks the loop never runs, so an error-free empty listing passes.
  return !error;
}

// Hyphen positions are not checked: "urn:uuid:{...}" loses its tokens, braces and hyphens, and 32
// hex digits must remain.
bool cleanup_uuid_name(std::string name) {
  for (std::string_view token : {"urn:", "uuid:"}) {
    for (std::size_t at; (at = name.find(token)) != std::string::npos;) name.erase(at, token.size());
  }
  if (name.size() >= 2 && name.front() == '{' && name.back() == '}') name = name.substr(1, name.size() - 2);
  std::erase(name, '-');
  return name.size() == 32 && name.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

}  // namespace

std::int64_t cleanup_acknowledged_sessions(const std::filesystem::path& spool_root) {
  if (!std::filesystem::exists(spool_root)) return 0;
  std::int64_t removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(spool_root)) {
    const std::filesystem::path& dir = entry.path();
    // An analysis marker keeps even a fully delivered session on disk.
    if (!std::filesystem::is_directory(dir) || !cleanup_entry_exists(dir / ".finish.ack") ||
        cleanup_entry_exists(dir / ".analysis.active") || !cleanup_record_acknowledged(dir) ||
        !cleanup_chunks_acknowledged(dir, /*as_file=*/false)) {
      continue;
    }
    std::filesystem::remove_all(dir);
    ++removed;
  }
  return removed;
}

std::int64_t discard_unacknowledged_sessions(const std::filesystem::path& spool_root) {
  const auto root_status = std::filesystem::symlink_status(spool_root);
  // Iterating a linked root would delete folders in the link's target.
  if (!std::filesystem::exists(root_status) || std::filesystem::is_symlink(root_status)) return 0;
  std::int64_t removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(spool_root)) {
    const std::filesystem::path& dir = entry.path();
    const auto status = std::filesystem::symlink_status(dir);
    // The unfollowed status excludes linked directories, and the name test spares unrelated
    // folders.
    if (!std::filesystem::is_directory(status) || !cleanup_uuid_name(dir.filename().string())) continue;
    const bool delivered = cleanup_record_acknowledged(dir) && cleanup_is_file(dir / ".finish.ack") &&
                           cleanup_chunks_acknowledged(dir, /*as_file=*/true);
    if (delivered) continue;
    std::filesystem::remove_all(dir);
    ++removed;
  }
  return removed;
}

}  // namespace flyvane_v2::audit
