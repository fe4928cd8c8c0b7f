/*
 * Keeps a small JSON record of the key epoch and installed version below which signed updates may
 * not fall. A save takes the lock, loads the stored floor, compares the new values with it and
 * writes the result, so the comparison and the write rest on the same floor. Loading takes no
 * lock, which lets the save call it while holding one. Failures come back as Error values, and a
 * stored floor that cannot be read or parsed stops a save as well as a load.
 */
#include "flyvane_v2/core/update/signed_update_floor.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/update/client_updates.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core {

namespace {

namespace fs = std::filesystem;

Error value_error(std::string_view message) { return Error{"ValueError", std::string(message)}; }

// The stored floor's checks in the order the loader makes them.
Result<SignedUpdateFloor> read_floor(const std::string& text) {
  pyjson::ParseOptions options;
  options.strict_utf8 = true;
  auto parsed = pyjson::parse(text, options);
  if (!parsed.ok()) return parsed.error();
  const Json& value = *parsed;
  if (!value.is_object() || !value.contains("key_epoch") || !value.contains("installed_version")) {
    return Error{"KeyError", "'key_epoch'"};
  }
  // Both keys are present by now, so a size of two rules out a third member.
  if (value.size() != 2) return value_error("invalid signed update floor fields");
  const Json& epoch = value["key_epoch"];
  const Json& version = value["installed_version"];
  // A JSON integer 1 or 2: not a boolean, not written with a fraction or exponent.
  if (!epoch.is_number_integer() || (epoch.get<std::int64_t>() != 1 && epoch.get<std::int64_t>() != 2) ||
      (epoch.is_number_unsigned() && epoch.get<std::uint64_t>() > 2) || !version.is_string()) {
    return value_error("invalid signed update floor values");
  }
  const std::string& installed = version.get_ref<const std::string&>();
  // An empty version is valid and means that none is recorded yet, as in a default floor. The
  // normalised result of the check is dropped: the stored text is returned as it was written.
  if (!installed.empty()) {
    if (auto checked = normalize_manifest_version_field(version, "installed_version"); !checked.ok()) {
      return checked.error();
    }
  }
  return SignedUpdateFloor{epoch.get<std::int64_t>(), installed};
}

}  // namespace

// The order comes from sort_keys, not from the assignments: epoch 2 with 1.4.0 gives
// {"installed_version":"1.4.0","key_epoch":2}. A new field has to be added to read_floor too,
// which refuses a third member.
std::string signed_update_floor_text(const SignedUpdateFloor& floor) {
  Json out = Json::object();
  out["installed_version"] = floor.installed_version;
  out["key_epoch"] = floor.key_epoch;
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  options.ensure_ascii = true;
  options.item_separator = ",";
  options.key_separator = ":";
  return pyjson::dumps(out, options);
}

// Must not be nested: a save started from inside `body` would wait for the lock its own caller
// holds and end in TimeoutError.
std::optional<Error> with_signed_update_floor_lock(const fs::path& config_dir,
                                                   const std::function<std::optional<Error>()>& body,
                                                   const FloorLockTiming& timing) {
  if (auto err = atomic_file::ensure_directory(config_dir)) return err;
  // The lock has a file of its own because the atomic write replaces the floor file, and a lock on
  // a replaced file would not exclude a process that opens the new one.
  const fs::path lock_path = config_dir / (std::string(SIGNED_UPDATE_FLOOR_FILE) + ".lock");
  posix_io::UniqueFd lock;
  // Created on first use, never truncated, its content never read.
  if (const int err = posix_io::open_file(lock_path, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW, lock, 0600); err != 0) {
    return os_error(err, lock_path.string());
  }
  // Measured on the steady clock, so a change of the system time neither shortens nor prolongs the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  // The lock is tried before the deadline is looked at, so even a zero deadline gets one attempt,
  // and a lock freed during the last sleep is still taken.
  for (;;) {
    const int err = platform::try_lock_byte0(lock.get());
    if (err == 0) break;
    // These two codes mean that the byte is held elsewhere and are worth another try; a different
    // error ends the wait at once.
    if (err != EAGAIN && err != EACCES) return os_error(err, lock_path.string());
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error{"TimeoutError", std::string(SIGNED_UPDATE_FLOOR_LOCK_UNAVAILABLE)};
    }
    std::this_thread::sleep_for(timing.retry);
  }
  std::optional<Error> outcome = body();
  (void)platform::unlock_byte0(lock.get());  // closing the descriptor below releases it in any case
  return outcome;
}

Result<SignedUpdateFloor> load_signed_update_floor(const fs::path& config_dir) {
  const fs::path path = config_dir / SIGNED_UPDATE_FLOOR_FILE;
  struct stat info {};
  // lstat looks at the name itself, so a link whose target is gone does not pass for a missing
  // floor and reset it to the default. Errors other than ENOENT fall through to the read below.
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return SignedUpdateFloor{};
  auto text = atomic_file::read_file_safe(path);
  if (!text.ok()) return value_error(SIGNED_UPDATE_FLOOR_UNREADABLE);
  auto floor = read_floor(*text);
  if (!floor.ok()) return value_error(SIGNED_UPDATE_FLOOR_UNREADABLE);
  return floor;
}

Result<SignedUpdateFloor> save_signed_update_floor(const fs::path& config_dir, std::optional<std::int64_t> key_epoch,
                                                   std::optional<std::string_view> installed_version,
                                                   const FloorLockTiming& timing) {
  // Filled only after the write has succeeded, on the one path where the body returns no error, so
  // it holds a value whenever `failure` is empty.
  std::optional<SignedUpdateFloor> saved;
  const auto failure = with_signed_update_floor_lock(
      config_dir,
      [&]() -> std::optional<Error> {
        // Loaded inside the lock: a floor read earlier could be raised by another process in
        // between, and this write would then lower it again.
        auto current = load_signed_update_floor(config_dir);
        if (!current.ok()) return current.error();
        SignedUpdateFloor floor = *current;
        // The epoch is checked before the version, so a refused version raises nothing.
        if (key_epoch) {
          // With epoch 2 stored, 1 is refused as a rollback and 2 is accepted again; 3 is refused
          // as well, because read_floor would not load it.
          if ((*key_epoch != 1 && *key_epoch != 2) || *key_epoch < floor.key_epoch) {
            return value_error("signed update epoch rollback");
          }
          floor.key_epoch = *key_epoch;
        }
        if (installed_version) {
          auto version = normalize_manifest_version_field(Json(std::string(*installed_version)), "installed_version");
          if (!version.ok()) return version.error();
          // An equal version passes, so saving 1.4.0 over 1.4.0 rewrites the file, while 1.3.9 is
          // refused. With no version stored there is nothing to compare.
          if (!floor.installed_version.empty() && compare_versions(*version, floor.installed_version) < 0) {
            return value_error("signed update installed version rollback");
          }
          floor.installed_version = std::move(version).value();
        }
        if (auto err = atomic_file::write_file_atomic(config_dir / SIGNED_UPDATE_FLOOR_FILE,
                                                      signed_update_floor_text(floor))) {
          return err;
        }
        saved = std::move(floor);
        return std::nullopt;
      },
      timing);
  if (failure) return *failure;
  return *saved;
}

}  // namespace flyvane_v2::core
