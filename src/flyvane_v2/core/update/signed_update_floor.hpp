// The signed update floor: the highest signing-key epoch and the highest confirmed installed
// version accepted so far, kept in the configuration folder so that neither an older key nor
// an older release is taken again. It only moves up. The client and the updater both change
// it, so every change runs under a lock on byte 0 of a lock file beside it, and the file is
// replaced atomically so a reader without the lock sees the old or the new floor, whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view SIGNED_UPDATE_FLOOR_FILE = "signed_update_floor.json";
inline constexpr std::string_view SIGNED_UPDATE_FLOOR_LOCK_UNAVAILABLE = "signed update floor lock unavailable";
inline constexpr std::string_view SIGNED_UPDATE_FLOOR_UNREADABLE =
    "signed update floor is unreadable; manual repair required";

struct SignedUpdateFloor {
  std::int64_t key_epoch = 1;
  std::string installed_version;

  bool operator==(const SignedUpdateFloor&) const = default;
};

// How long the lock is waited for and how often it is tried again.
struct FloorLockTiming {
  std::chrono::milliseconds deadline{5000};
  std::chrono::milliseconds retry{50};
};

// Runs `body` while this process holds the floor's lock (a second holder in this process does
// not get it either). The body's error is returned after the lock is released; TimeoutError
// SIGNED_UPDATE_FLOOR_LOCK_UNAVAILABLE when the lock stays taken past the deadline; the
// OSError of a folder or lock file that cannot be made.
[[nodiscard]] std::optional<Error> with_signed_update_floor_lock(const std::filesystem::path& config_dir,
                                                                 const std::function<std::optional<Error>()>& body,
                                                                 const FloorLockTiming& timing = {});

// The stored floor, or epoch 1 and no version when there is none; ValueError
// SIGNED_UPDATE_FLOOR_UNREADABLE for a file that is not a valid floor. Takes no lock.
[[nodiscard]] Result<SignedUpdateFloor> load_signed_update_floor(const std::filesystem::path& config_dir);

// Raises the floor to the given values under the lock and writes it; either may be given
// alone. ValueError "signed update epoch rollback" / "signed update installed version
// rollback" for a value below the stored one (nothing is written then), the version field's
// own error for an empty or malformed version.
[[nodiscard]] Result<SignedUpdateFloor> save_signed_update_floor(const std::filesystem::path& config_dir,
                                                                 std::optional<std::int64_t> key_epoch = std::nullopt,
                                                                 std::optional<std::string_view> installed_version =
                                                                     std::nullopt,
                                                                 const FloorLockTiming& timing = {});

// The file's exact text for a floor: sorted keys, no blanks, ASCII.
[[nodiscard]] std::string signed_update_floor_text(const SignedUpdateFloor& floor);

}  // namespace flyvane_v2::core
