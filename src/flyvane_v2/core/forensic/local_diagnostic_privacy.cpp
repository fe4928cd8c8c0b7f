#include "flyvane_v2/core/forensic/local_diagnostic_privacy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core::local_diagnostic_privacy {

namespace stdfs = std::filesystem;

namespace {

bool privacy_is_link(const stdfs::path& path) {
  platform::EntryStatus status;
  return platform::entry_status(path, status) == 0 && status.kind == platform::EntryKind::symlink;
}

bool privacy_session_name(std::string_view name) {
  return name.size() == 24 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Step 3.1 of the scan: a real directory (not a link) with a session name.
bool privacy_session_entry(const stdfs::path& root, const std::string& name) {
  if (!privacy_session_name(name)) return false;
  platform::EntryStatus status;
  return platform::entry_status(root / name, status) == 0 && status.kind == platform::EntryKind::directory;
}

enum class SummaryTrouble { none, link, too_large, unreadable, not_json };

struct Summary {
  SummaryTrouble trouble = SummaryTrouble::none;
  Json document;
};

Summary privacy_read_summary(const stdfs::path& session) {
  const stdfs::path path = session / SUMMARY;
  if (privacy_is_link(path)) return {SummaryTrouble::link, {}};
  // Opened by the shared safe reader: a FIFO or another special file here must not hang a sweep.
  Result<posix_io::UniqueFd> opened =
      atomic_file::open_file_safe(path, {.max_bytes = MAX_SUMMARY_BYTES, .prefix = true});
  if (!opened.ok()) return {SummaryTrouble::unreadable, {}};
  const posix_io::UniqueFd fd = std::move(opened).value();
  std::string bytes;
  const int rc = posix_io::read_to_end(fd.get(), bytes, MAX_SUMMARY_BYTES);
  if (rc == EFBIG || bytes.size() > MAX_SUMMARY_BYTES) return {SummaryTrouble::too_large, {}};
  if (rc != 0) return {SummaryTrouble::unreadable, {}};
  pyjson::ParseResult parsed = pyjson::parse(bytes);
  if (!parsed.ok()) return {SummaryTrouble::not_json, {}};
  return {SummaryTrouble::none, std::move(parsed).value()};
}

bool privacy_owned(const Json& summary) {
  if (!summary.is_object()) return false;
  const auto policy = summary.find("privacy_policy");
  return policy != summary.end() && policy->is_string() && policy->get_ref<const std::string&>() == POLICY;
}

// The expiry as a number (never a boolean), unset otherwise.
std::optional<double> privacy_expiry(const Json& summary) {
  const auto expiry = summary.find("local_raw_expires_epoch");
  if (expiry == summary.end() || !expiry->is_number()) return std::nullopt;
  return expiry->get<double>();
}

std::optional<Error> privacy_close(std::unique_ptr<Lease>& lease) {
  if (!lease) return std::nullopt;
  std::optional<Error> error = lease->close();
  if (!error) lease.reset();
  return error;
}

// Deletes a session whose lease `lease` holds: the plain files but the lock first, then
// the lease, the lock file and the directory. ValueError "unexpected local diagnostic
// members" (nothing deleted) for more than 16 entries, a link or a sub-directory.
std::optional<Error> privacy_delete_session(const stdfs::path& session, std::unique_ptr<Lease>& lease) {
  Result<std::vector<std::string>> names = detail::list_names(session);
  if (!names.ok()) return names.error();
  if (names->size() > MAX_SESSION_ENTRIES) return Error{"ValueError", "unexpected local diagnostic members"};
  for (const std::string& name : *names) {
    platform::EntryStatus status;
    if (const int err = platform::entry_status(session / name, status); err != 0) return os_error(err, (session / name).string());
    if (status.kind == platform::EntryKind::symlink || status.kind == platform::EntryKind::directory) {
      return Error{"ValueError", "unexpected local diagnostic members"};
    }
  }
  for (const std::string& name : *names) {
    if (name == SESSION_LOCK) continue;
    if (const int err = platform::remove_file(session / name); err != 0) return os_error(err, (session / name).string());
  }
  if (auto error = privacy_close(lease)) return error;
  if (const int err = platform::remove_file(session / SESSION_LOCK); err != 0 && err != ENOENT) {
    return os_error(err, (session / SESSION_LOCK).string());
  }
  if (::rmdir(session.c_str()) != 0) return os_error(errno, session.string());
  return std::nullopt;
}

bool privacy_os_error(const Error& error) {
  return error.kind_name != "ValueError" && error.kind_name != "TypeError" && error.kind_name != "RecursionError";
}

}  // namespace

namespace detail {

Result<std::vector<std::string>> list_names(const stdfs::path& dir, std::size_t limit) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return os_error(errno, dir.string());
  std::vector<std::string> names;
  errno = 0;
  while (names.size() < limit) {
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(handle);
  if (err != 0) return os_error(err, dir.string());
  return names;
}

}  // namespace detail

Json MaintenanceCounters::to_dict() const {
  Json out = Json::object();
  out["checked"] = checked;
  out["expired"] = expired;
  out["skipped"] = skipped;
  return out;
}

Result<std::unique_ptr<Lease>> allocation(const stdfs::path& root) {
  if (privacy_is_link(root)) return Error{"ValueError", "diagnostic root symlink"};
  if (auto err = atomic_file::ensure_directory(root, 0700)) return *err;
  return Lease::take(root / ALLOCATION_LOCK);
}

Result<std::unique_ptr<Lease>> reserve(const stdfs::path& root, const stdfs::path& session, double now_epoch) {
  std::error_code ec;
  if (stdfs::exists(session, ec)) return Error{"ValueError", "existing local diagnostic session is immutable"};
  Result<std::vector<std::string>> names = detail::list_names(root);
  if (!names.ok()) return names.error();
  if (names->size() > MAX_ROOT_ENTRIES) return Error{"ValueError", "diagnostic namespace full"};

  std::vector<std::pair<double, stdfs::path>> owned;
  for (const std::string& name : *names) {
    if (!privacy_session_entry(root, name)) continue;
    const Summary summary = privacy_read_summary(root / name);
    if (summary.trouble != SummaryTrouble::none || !privacy_owned(summary.document)) continue;
    const std::optional<double> expiry = privacy_expiry(summary.document);
    if (expiry && std::isfinite(*expiry)) owned.emplace_back(*expiry, root / name);
  }
  std::vector<std::pair<double, stdfs::path>> candidates = owned;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [expiry, old] : candidates) {
    if (owned.size() < MAX_MANAGED_SESSIONS) break;
    Result<std::unique_ptr<Lease>> taken = Lease::take(old / SESSION_LOCK);
    if (!taken.ok()) {
      if (privacy_os_error(taken.error())) continue;
      return taken.error();
    }
    std::unique_ptr<Lease> lease = std::move(taken).value();
    const std::optional<Error> error = privacy_delete_session(old, lease);
    if (lease) (void)lease->close();
    if (error) {
      // Eviction passes over what it cannot delete (too many or odd members, a failed unlink).
      if (privacy_os_error(*error) || error->message == "unexpected local diagnostic members") continue;
      return *error;
    }
    const stdfs::path evicted = old;  // a structured binding cannot be captured (clang 14)
    std::erase_if(owned, [&evicted](const auto& pair) { return pair.second == evicted; });
  }
  if (owned.size() >= MAX_MANAGED_SESSIONS) return Error{"OSError", "active diagnostic namespace full"};

  if (::mkdir(session.c_str(), 0700) != 0) return os_error(errno, session.string());
  Result<std::unique_ptr<Lease>> lease = Lease::take(session / SESSION_LOCK);
  if (!lease.ok()) return lease.error();
  Json summary = Json::object();
  summary["privacy_policy"] = POLICY;
  summary["local_raw_expires_epoch"] = now_epoch + LOCAL_RAW_LIFETIME_SEC;
  posix_io::UniqueFd fd;
  const stdfs::path path = session / SUMMARY;
  int err = posix_io::open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, fd, 0600);
  if (err == 0) err = posix_io::write_all(fd.get(), pyjson::dumps(summary));
  if (err == 0) err = fd.close_checked();
  if (err != 0) {
    (void)(*lease)->close();
    return os_error(err, path.string());
  }
  return lease;
}

Result<MaintenanceCounters> maintain(const stdfs::path& config_dir, std::optional<double> now_epoch) {
  const double now = now_epoch.value_or(iso_time::now_unix_seconds());
  const stdfs::path root = config_dir / ROOT_NAME;
  MaintenanceCounters counters;
  platform::EntryStatus status;
  if (platform::entry_status(root, status) != 0 || status.kind != platform::EntryKind::directory) return counters;
  Result<std::unique_ptr<Lease>> allocation_lease = allocation(root);
  if (!allocation_lease.ok()) return allocation_lease.error();
  Result<std::vector<std::string>> names = detail::list_names(root, MAX_ROOT_ENTRIES);
  if (!names.ok()) return names.error();

  for (const std::string& name : *names) {
    if (!privacy_session_entry(root, name)) continue;
    const stdfs::path session = root / name;
    const Summary summary = privacy_read_summary(session);
    if (summary.trouble != SummaryTrouble::none) {
      ++counters.skipped;
      continue;
    }
    if (!privacy_owned(summary.document)) continue;
    Result<std::unique_ptr<Lease>> taken = Lease::take(session / SESSION_LOCK);
    if (!taken.ok()) {
      ++counters.skipped;
      continue;
    }
    std::unique_ptr<Lease> lease = std::move(taken).value();
    ++counters.checked;
    const std::optional<double> expiry = privacy_expiry(summary.document);
    // NaN fails both comparisons; infinity never lies before now.
    if (expiry && *expiry > 0 && *expiry < now) {
      if (privacy_delete_session(session, lease)) {
        ++counters.skipped;
      } else {
        ++counters.expired;
      }
    }
    if (lease) (void)lease->close();
  }
  (void)(*allocation_lease)->close();
  return counters;
}

}  // namespace flyvane_v2::core::local_diagnostic_privacy
