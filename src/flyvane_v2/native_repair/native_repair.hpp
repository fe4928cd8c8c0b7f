// The native Setup's two-phase repair transaction, run by the updater program with
// "--native-repair": "prepare" takes a verified backup of the configuration and the
// installation and writes a ticket; "commit", after Setup has written the new files,
// proves the ticket, the installed bytes, the registration and the unchanged user data,
// then marks the update state verified. Every outcome is one result line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/platform/registry_view.hpp"

namespace flyvane_v2::native_repair {

inline constexpr std::string_view TICKET_SCHEMA = "flyvane.native-repair.v1";
inline constexpr std::string_view BOOTSTRAP_MARKER_NAME = "bootstrap_setup_pending.json";
inline constexpr std::string_view BACKUPS_ROOT_NAME = "native-repair-backups";
inline constexpr std::uint64_t CONFIG_INVENTORY_BUDGET = 268435456;
inline constexpr std::uint64_t INSTALL_INVENTORY_BUDGET = 536870912;
inline constexpr std::uint64_t MIN_BACKUP_FREE_BYTES = 1073741824;
inline constexpr std::uint64_t TICKET_READ_LIMIT = 2097152;
inline constexpr std::string_view VERIFIED_RECOVERY_MESSAGE =
    "Native Setup verified installed bytes; original state preserved in repair backup.";

// What the transaction asks of the machine; unset members use the real thing.
struct NativeRepairSystem {
  platform::RegistryView* registry = nullptr;
  // Process ids of running programs of the three watched names (client, updater,
  // connector); absent where an entry names none.
  std::function<Result<std::vector<std::optional<pid_t>>>()> watched_processes;
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> free_space;
  pid_t self_pid = 0;  // 0: this process
};

// The configuration folder and the backups root, after both canonical folders are checked.
[[nodiscard]] Result<std::pair<std::filesystem::path, std::filesystem::path>> paths(const std::filesystem::path& install);

// Refuses while a watched program other than this process runs, wherever its file lies.
[[nodiscard]] std::optional<Error> assert_idle(const NativeRepairSystem& system);

// Refuses unless the folder's release identity and both product files are exactly those
// of `catalog` (a mapping with "version", "source_commit" and "files").
[[nodiscard]] std::optional<Error> verify_payload(const std::filesystem::path& root, const Json& catalog);

[[nodiscard]] Result<Json> prepare(const NativeRepairSystem& system, const std::filesystem::path& install,
                                   const std::filesystem::path& catalog_path, const std::filesystem::path& ticket);
[[nodiscard]] Result<Json> commit(const NativeRepairSystem& system, const std::filesystem::path& install,
                                  const std::filesystem::path& catalog_path, const std::filesystem::path& ticket);

// The result line of a refusal: a repair code, an installer-registration code with
// ":<field>", or "REPAIR_REFUSED_<kind>"; absent for a failure of a kind the transaction
// does not catch (a value of the wrong JSON type).
[[nodiscard]] std::optional<std::string> refusal_line(const Error& error);

// One phase as the command line gave it: prints "NATIVE_REPAIR_<PHASE>_OK" (0) or the
// refusal line (1), writing a refusal also to `result_path` when given. A failure the
// transaction does not catch comes back as the error, after nothing was printed; a result
// file that cannot be written comes back as its error after the line was printed.
[[nodiscard]] Result<int> run_phase(const NativeRepairSystem& system, const std::string& phase,
                                    const std::filesystem::path& install, const std::filesystem::path& catalog_path,
                                    const std::filesystem::path& ticket,
                                    const std::optional<std::filesystem::path>& result_path, std::FILE* out);

// The "--native-repair" command line: a phase ("prepare" or "commit"), --install-dir,
// --catalog and --ticket (required), --result (optional). A rejected line writes the usage
// and the error to `err` and answers 2 without running anything.
[[nodiscard]] Result<int> native_repair_main(const NativeRepairSystem& system, const std::vector<std::string>& argv,
                                             const std::string& prog, std::FILE* out, std::FILE* err);

}  // namespace flyvane_v2::native_repair
