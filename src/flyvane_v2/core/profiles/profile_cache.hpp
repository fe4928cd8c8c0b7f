// Aircraft profiles loaded by name and kept, shared by every reader that loads a profile per
// packet (the MSFS adapter and listener, the X-Plane adapter, later the rule engine).
//
// An entry is kept per normalised profile name (the loader's stem, trim, lower-case and alias
// rules). It is trusted for CHECK_INTERVAL_SEC; after that the named file's stamp
// (modification time, size and inode: one stat, no read) is compared and the profile is read
// again only when the stamp changed. A name that fails to load is kept as "no profile" the
// same way. Only the named file is watched: a change to a profile it extends shows once the
// named file changes or the cache is cleared.
//
// Threads: every operation may be called from any thread. Files are read outside the lock,
// so a slow disk never holds up another thread's lookup of a kept entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace flyvane_v2::core {

struct AircraftProfile;
class ProfileLoader;
class ProfileLoadError;

class ProfileCache {
 public:
  static constexpr double CHECK_INTERVAL_SEC = 1.0;
  // More distinct names than a reader ever meets; past it the cache starts over rather than
  // grow without bound.
  static constexpr std::size_t MAX_ENTRIES = 64;

  using Clock = std::function<double()>;  // monotonic seconds
  // Told when a name fails to load and its previous load did not fail (first failure, or the
  // first after a success); called outside the cache's lock.
  using FailureSink = std::function<void(std::string_view normalised_name, const ProfileLoadError& error)>;

  // Defaults: the installed profiles folder, steady_clock, no failure sink.
  explicit ProfileCache(std::optional<std::filesystem::path> profiles_dir = std::nullopt, Clock clock = {},
                        FailureSink on_failure = {});
  ~ProfileCache();
  ProfileCache(const ProfileCache&) = delete;
  ProfileCache& operator=(const ProfileCache&) = delete;

  // The profile of that name, or nullptr when it cannot be loaded (missing or unreadable file,
  // not JSON, not an object). The requested text goes to the loader unchanged: its name
  // normalisation is not idempotent for names with more than one dot.
  [[nodiscard]] std::shared_ptr<const AircraftProfile> load(std::string_view profile_name);

  // Forgets every entry; records handed out stay valid.
  void clear();
  [[nodiscard]] std::size_t size() const;
  // Profile loads that read the files (hits and unchanged stamps read none).
  [[nodiscard]] std::uint64_t file_loads() const;

 private:
  struct FileStamp {
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    std::int64_t size = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct Entry {
    std::shared_ptr<const AircraftProfile> profile;  // nullptr: the name does not load
    std::optional<FileStamp> stamp;                  // nullopt: no readable file
    double checked_at_sec = 0.0;
    bool failed = false;
  };

  [[nodiscard]] static std::optional<FileStamp> stamp_of_(const std::filesystem::path& path);
  [[nodiscard]] double now_sec_() const;
  // The entry of `key` while it is trusted without a file check; under the lock.
  [[nodiscard]] const Entry* trusted_(const std::string& key, double now) const;

  std::unique_ptr<ProfileLoader> loader_;  // fixed; loaders are safe to share between threads
  Clock clock_;
  FailureSink on_failure_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t file_loads_ = 0;
  std::optional<std::string> last_name_;  // the name asked last, as asked
  std::string last_key_;                  // and its normalised form
};

}  // namespace flyvane_v2::core
