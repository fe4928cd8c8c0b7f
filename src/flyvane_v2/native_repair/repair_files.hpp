// The native repair's file primitives: a link test over a path and its parents, a bounded
// read of a JSON metadata object, an atomic JSON rewrite and a bounded inventory of a
// folder tree, with the repair's refusal type and its tables of supported releases.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"

namespace flyvane_v2::native_repair {

// A refusal of the repair: kind "RepairRefused", the code as the whole message.
inline constexpr std::string_view REPAIR_REFUSED_KIND = "RepairRefused";
[[nodiscard]] Error repair_refused(std::string_view code);
[[nodiscard]] bool is_repair_refusal(const Error& error) noexcept;

// The two files a supported release consists of: the client, then the updater.
inline constexpr std::array<std::string_view, 2> PRODUCT_FILES{app_meta::APP_PRODUCT_EXECUTABLE,
                                                               app_meta::APP_UPDATER_EXECUTABLE};

struct KnownRelease {
  std::string_view version;
  std::string_view source_commit;
  std::string_view client_sha256;   // of PRODUCT_FILES[0]
  std::string_view updater_sha256;  // of PRODUCT_FILES[1]
};

// The public releases an occupied installation may hold for the repair to take it over.
// No build of these releases exists for this platform: the values are placeholders of our
// own that no file matches by chance.
inline constexpr std::array<KnownRelease, 2> KNOWN_RELEASES{{
    {"2.4.137", "1370000000000000000000000000000000000137",
     "1370000000000000000000000000000000000000000000000000000000000001",
     "1370000000000000000000000000000000000000000000000000000000000002"},
    {"2.4.138", "1380000000000000000000000000000000000138",
     "1380000000000000000000000000000000000000000000000000000000000001",
     "1380000000000000000000000000000000000000000000000000000000000002"},
}};

inline constexpr std::uint64_t READ_OBJECT_DEFAULT_LIMIT = 65536;
inline constexpr std::size_t FINGERPRINT_MAX_FILES = 10000;

// "REPAIR_REPARSE_PATH" when the path or one of its parents as written is a symbolic link;
// an entry that does not exist passes.
[[nodiscard]] std::optional<Error> safe(const std::filesystem::path& path);

// The JSON object in the file: `safe` first, "REPAIR_METADATA_TOO_LARGE" over `limit` bytes
// (checked on the opened file before its content is read, and never more than limit + 1
// bytes read), one leading byte-order mark dropped, "REPAIR_METADATA_INVALID" for another
// JSON value. A missing file, bad UTF-8 or bad JSON is that error, not a refusal.
[[nodiscard]] Result<Json> read_object(const std::filesystem::path& path,
                                       std::uint64_t limit = READ_OBJECT_DEFAULT_LIMIT);

// The JSON text atomic_json writes: sorted keys at every level, two-space indentation,
// ASCII escapes, no final newline.
[[nodiscard]] std::string repair_json_text(const Json& value);

// Writes the value through "<name>.<uuid hex>.tmp", created exclusively beside the target,
// synced, renamed over the target and the folder synced: a crash leaves the old or the
// new file. A failure leaves the temporary file where it is.
[[nodiscard]] std::optional<Error> atomic_json(const std::filesystem::path& path, const Json& value);

// Relative path ("/" separators) to SHA-256 of every regular file below `root`, links never
// followed: "REPAIR_REPARSE_PATH" for a link anywhere, "REPAIR_SPECIAL_FILE" for an entry
// that is neither folder nor regular file, "REPAIR_BACKUP_BUDGET_EXCEEDED" past `budget`
// bytes or 10000 files (checked before each file is hashed). A missing root is an empty
// inventory; a folder that cannot be listed fails with its OSError, so no file is left out
// silently.
[[nodiscard]] Result<Json> fingerprint(const std::filesystem::path& root, std::uint64_t budget);

}  // namespace flyvane_v2::native_repair
