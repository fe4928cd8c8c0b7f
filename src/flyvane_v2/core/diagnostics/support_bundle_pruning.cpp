/*
 * Deletes old support bundles from the export folder and returns the paths it removed. It first
 * gathers the regular files with a bundle name, leaving out the one to preserve, then sorts them
 * newest first and removes those beyond the file count or the age limit. Nothing is deleted until
 * the whole folder has been read, so a listing error leaves it untouched.
 */
#include "flyvane_v2/core/diagnostics/support_bundle_pruning.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/core/diagnostics/support_bundle_limits.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr double kSecondsPerDay = 86400.0;

// Absolute and canonical as far as the path exists; the rest kept as written.
fs::path resolved(const fs::path& path) {
  // Gives both sides of the preserve comparison one form, so a relative path or one through a link
  // still matches its entry.
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

double system_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Candidate {
  double mtime;
  fs::path path;
};

}  // namespace

Result<std::vector<fs::path>> cleanup_support_bundle_exports(const fs::path& export_dir,
                                                             const SupportBundleCleanup& options) {
  std::vector<fs::path> removed;
  platform::EntryStatus root{};
  // A missing folder or one that is not a directory means nothing to prune, not an error.
  if (platform::entry_status(export_dir, root) != 0 || root.kind != platform::EntryKind::directory) return removed;
  const std::optional<fs::path> preserved =
      options.preserve ? std::optional<fs::path>(resolved(*options.preserve)) : std::nullopt;
  const double now = options.wall_clock ? options.wall_clock() : system_seconds();

  std::vector<Candidate> candidates;
  std::error_code ec;
  fs::directory_iterator it(export_dir, ec);
  if (ec) return os_error(ec.value(), export_dir.string());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return os_error(ec.value(), export_dir.string());
    const fs::path path = it->path();
    platform::EntryStatus status{};
    if (const int err = platform::entry_status(path, status); err != 0) {
      if (err == ENOENT) continue;  // gone meanwhile: no regular file
      return os_error(err, path.string());
    }
    if (status.kind != platform::EntryKind::regular || !is_support_bundle_name(path.filename().native())) continue;
    if (preserved && resolved(path) == *preserved) continue;
    candidates.push_back({static_cast<double>(status.mtime_sec) + static_cast<double>(status.mtime_nsec) / 1e9, path});
  }
  // A failed increment turns the iterator into the end iterator and so ends the loop; the error is
  // reported here.
  if (ec) return os_error(ec.value(), export_dir.string());

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
  // The preserved bundle uses up one place: a maximum of 5 leaves 4 for the others, and 0 stays 0
  // instead of becoming -1.
  const std::int64_t places = std::max<std::int64_t>(0, options.max_files - (options.preserve ? 1 : 0));
  const double age_limit = static_cast<double>(std::max<std::int64_t>(0, options.max_age_days)) * kSecondsPerDay;
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const Candidate& candidate = candidates[position];
    // Both limits must hold. A modification time in the future gives a negative age and passes the
    // second.
    const bool keep = static_cast<std::int64_t>(position) < places && now - candidate.mtime <= age_limit;
    if (keep) continue;
    // A file that cannot be removed is left out of the result, and the loop goes on.
    if (platform::remove_file(candidate.path) == 0) removed.push_back(candidate.path);
  }
  return removed;
}

}  // namespace flyvane_v2::core::diagnostics
