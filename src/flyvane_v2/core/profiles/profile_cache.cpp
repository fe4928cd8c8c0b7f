#include "flyvane_v2/core/profiles/profile_cache.hpp"

#include <chrono>
#include <utility>

#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core {

ProfileCache::ProfileCache(std::optional<std::filesystem::path> profiles_dir, Clock clock, FailureSink on_failure)
    : loader_(std::make_unique<ProfileLoader>(std::move(profiles_dir))),
      clock_(std::move(clock)),
      on_failure_(std::move(on_failure)) {}

ProfileCache::~ProfileCache() = default;

// Modification time, size and inode: two writes within one clock tick can share a
// modification time, and an atomic replace changes the inode.
std::optional<ProfileCache::FileStamp> ProfileCache::stamp_of_(const std::filesystem::path& path) {
  platform::EntryStatus st;
  if (platform::entry_status_following_links(path, st) != 0) return std::nullopt;
  return FileStamp{st.mtime_sec, st.mtime_nsec, static_cast<std::int64_t>(st.size), st.inode};
}

double ProfileCache::now_sec_() const {
  if (clock_) return clock_();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ProfileCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t ProfileCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t ProfileCache::file_loads() const {
  std::lock_guard lock(mutex_);
  return file_loads_;
}

const ProfileCache::Entry* ProfileCache::trusted_(const std::string& key, double now) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  const double age = now - it->second.checked_at_sec;
  return age >= 0.0 && age < CHECK_INTERVAL_SEC ? &it->second : nullptr;
}

std::shared_ptr<const AircraftProfile> ProfileCache::load(std::string_view profile_name) {
  const double now = now_sec_();
  // A reader asks for the same name packet after packet: the normalised form of the last
  // name asked is kept, so only another name is normalised again (a pure function of it).
  std::string key;
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    if (last_name_ && *last_name_ == profile_name) {
      if (const Entry* entry = trusted_(last_key_, now)) return entry->profile;
      key = last_key_;
      known = true;
    }
  }
  if (!known) {
    key = ProfileLoader::normalize_profile_name(profile_name);
    std::lock_guard lock(mutex_);
    last_name_.emplace(profile_name);
    last_key_ = key;
    if (const Entry* entry = trusted_(key, now)) return entry->profile;
  }
  // The path only when the file is due a check: the fast path builds no text.
  const std::filesystem::path path = loader_->profile_path(key);
  // Stamped before the read, so a change during the read shows at the next check.
  const std::optional<FileStamp> stamp = stamp_of_(path);
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.stamp == stamp) {
      it->second.checked_at_sec = now;
      return it->second.profile;
    }
  }
  std::shared_ptr<const AircraftProfile> profile;
  std::optional<ProfileLoadError> failure;
  try {
    profile = std::make_shared<const AircraftProfile>(loader_->load_profile(profile_name));
  } catch (const ProfileLoadError& error) {
    failure.emplace(error);  // missing, unreadable, not JSON, not an object: no profile
  }
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    ++file_loads_;
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      if (entries_.size() >= MAX_ENTRIES) entries_.clear();
      it = entries_.emplace(key, Entry{}).first;
    }
    Entry& entry = it->second;
    report = failure.has_value() && !entry.failed;
    entry = Entry{profile, stamp, now, failure.has_value()};
  }
  if (report && on_failure_) on_failure_(key, *failure);
  return profile;
}

}  // namespace flyvane_v2::core
