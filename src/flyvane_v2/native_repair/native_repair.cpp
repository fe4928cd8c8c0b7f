/*
 * Runs a repair in two steps that share no memory, only files: the ticket, the update state and a
 * backup folder. prepare checks places, processes, registration, present release and update state,
 * then copies configuration and installation into a new backup and writes the ticket last. commit
 * reads that ticket back, proves that the installed files match the catalog and that the
 * configuration is unchanged since prepare, and only then rewrites the update state and closes the
 * ticket. Failures travel as Error values up to run_phase, which turns the expected ones into a
 * printed line through refusal_line.
 */
#include "flyvane_v2/native_repair/native_repair.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "flyvane_v2/base/command_line.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/update/startup_provenance.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/core/update/update_values.hpp"
#include "flyvane_v2/native_repair/inno_registration.hpp"
#include "flyvane_v2/native_repair/repair_files.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/platform/file_system.hpp"
#include "flyvane_v2/platform/process.hpp"

namespace flyvane_v2::native_repair {
namespace {

// Matched by exact text against the recorded status. prepare refuses on each of these, because the
// record then says that an update is under way or was cut short, and the folder cannot be taken as
// a settled release.
constexpr std::string_view kActiveSwapStatuses[] = {"download_started", "download_completed", "payload_validated",
                                                    "backup_created",   "rollback_started",   "install_started"};

// Paths compare as this platform compares them: exactly, after being made absolute and
// normal, without a trailing separator.
std::string comparable(const std::filesystem::path& path) {
  // "/opt/x/../app/" becomes "/opt/app/" here and "/opt/app" after the loop; a lone "/" is kept.
  // Symbolic links are not resolved, so callers pair this comparison with safe().
  std::string text = std::filesystem::absolute(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The installation folder as the ticket records it: as given, without a trailing separator.
std::string install_text(const std::filesystem::path& install) {
  // Unlike comparable(), this makes nothing absolute or normal. commit compares the ticket's text
  // exactly, so "/opt/app/" and "/opt/app" agree, while "/opt/./app" does not.
  std::string text = install.generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// stat follows links, so a link whose target is missing counts as absent.
bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// obj[key] as Python's subscript: a TypeError for a value that is no mapping, a KeyError for
// a missing key.
Result<const Json*> subscript(const Json& object, std::string_view key) {
  // The pointer handed back points into `object`, so the mapping must outlive it and stay
  // unchanged meanwhile. The two error kinds matter later: caught_kind lists KeyError but not
  // TypeError, so only the missing key ends as a printed refusal.
  if (!object.is_object()) return Error{"TypeError", "value is not a mapping"};
  const auto found = object.find(key);
  if (found == object.end()) return Error{"KeyError", "'" + std::string(key) + "'"};
  return &*found;
}

// A missing folder and an empty one both answer false, and prepare treats both as a fresh
// installation. One entry other than "." and ".." is enough, hidden names included.
Result<bool> is_occupied(const std::filesystem::path& install) {
  if (!path_exists(install)) return false;
  DIR* handle = ::opendir(install.c_str());
  if (handle == nullptr) return os_error(errno, install.string());
  bool any = false;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      any = true;
      break;
    }
  }
  ::closedir(handle);
  return any;
}

// Gives a built-in release the same shape as a catalog file, so that prepare can search both in
// one list and verify_payload can check against either. The digests pair up by position:
// PRODUCT_FILES[0] is the client, PRODUCT_FILES[1] the updater.
Json candidate_of(const KnownRelease& release) {
  Json files = Json::object();
  files[std::string(PRODUCT_FILES[0])] = std::string(release.client_sha256);
  files[std::string(PRODUCT_FILES[1])] = std::string(release.updater_sha256);
  Json candidate = Json::object();
  candidate["version"] = std::string(release.version);
  candidate["source_commit"] = std::string(release.source_commit);
  candidate["files"] = std::move(files);
  return candidate;
}

// No state file is a normal case and gives a default state. A file that exists but cannot be read
// or parsed is an error, so a damaged record is never mistaken for a fresh one.
Result<core::UpdateState> load_state(const std::filesystem::path& config) {
  const std::filesystem::path state_path = core::update_state_path(config);
  if (!path_exists(state_path)) return core::UpdateState{};
  auto payload = read_object(state_path);
  if (!payload.ok()) return payload.error();
  return core::UpdateState::from_mapping(*payload);
}

platform::RegistryView& registry_of(const NativeRepairSystem& system) {
  return system.registry != nullptr ? *system.registry : platform::system_registry_view();
}

// Gathers the rows of all three names into one list. The entries are optional only to fit the
// hook's type; the ones made here always hold a pid.
Result<std::vector<std::optional<pid_t>>> scan_watched_processes() {
  std::vector<std::optional<pid_t>> pids;
  for (const std::string_view name : {std::string_view(app_meta::APP_PRODUCT_EXECUTABLE),
                                      std::string_view(app_meta::APP_UPDATER_EXECUTABLE),
                                      platform::MSFS_CONNECTOR_EXECUTABLE_NAME}) {
    for (const platform::ProcessRow& row : platform::scan_processes(name, 4096)) pids.emplace_back(row.pid);
  }
  return pids;
}

// `inventory` is the source's fingerprint from before the copy. Comparing the copy with it catches
// both a bad copy and a source file that changed in between, and `changed_code` tells the caller
// which tree it was. Empty folders are not part of a fingerprint and so are not compared.
std::optional<Error> copy_verified_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                                        std::uint64_t budget, const Json& inventory, std::string_view changed_code) {
  if (auto failed = platform::copy_tree(source, target,
                                        [](const std::filesystem::path&) { return repair_refused("REPAIR_REPARSE_PATH"); })) {
    return failed;
  }
  auto copied = fingerprint(target, budget);
  if (!copied.ok()) return copied.error();
  if (*copied != inventory) return repair_refused(changed_code);
  return std::nullopt;
}

std::optional<Error> write_ticket(const std::filesystem::path& ticket, const Json& value) {
  if (auto refused = safe(ticket)) return refused;
  posix_io::UniqueFd fd;
  // O_EXCL makes an existing ticket an error instead of overwriting it, so each prepare needs a
  // fresh ticket path. commit later replaces the file through atomic_json.
  if (const int err = posix_io::open_file(ticket, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, fd, 0600); err != 0) {
    return os_error(err, ticket.string());
  }
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  options.non_finite_as_null = true;
  if (const int err = posix_io::write_all(fd.get(), pyjson::dumps(value, options)); err != 0) {
    return os_error(err, ticket.string());
  }
  // The close is checked because a write error can surface only there, and prepare must not report
  // success for a ticket that was not fully written.
  if (const int err = fd.close_checked(); err != 0) return os_error(err, ticket.string());
  return std::nullopt;
}

// Decides which failures become a result line. A kind outside the list, such as the TypeError from
// subscript, makes refusal_line answer nothing, and run_phase then returns the error itself. A new
// error kind raised in either phase has to be added here to be printed.
bool caught_kind(const std::string& kind) {
  static constexpr std::string_view kCaught[] = {
      "OSError",          "FileNotFoundError",      "FileExistsError",       "PermissionError",
      "NotADirectoryError", "IsADirectoryError",    "InterruptedError",      "TimeoutError",
      "BlockingIOError",  "ChildProcessError",      "ConnectionError",       "ConnectionRefusedError",
      "ConnectionResetError", "ConnectionAbortedError", "BrokenPipeError",   "ProcessLookupError",
      "ValueError",       "JSONDecodeError",        "UnicodeDecodeError",    "RuntimeError",
      "SignedUpdateError", "KeyError",              "CalledProcessError",    "TimeoutExpired"};
  return is_repair_refusal(Error{kind, {}}) || kind == INNO_REGISTRATION_ERROR_KIND ||
         std::find(std::begin(kCaught), std::end(kCaught), kind) != std::end(kCaught);
}

}  // namespace

Result<std::pair<std::filesystem::path, std::filesystem::path>> paths(const std::filesystem::path& install) {
  const core::EnvMap env = platform::Env::snapshot();
  const auto expected = core::expected_install_dir(env);
  // The caller cannot choose the folder: `install` has to equal the one derived from the
  // environment. No expected folder at all is refused in the same way.
  if (!expected || comparable(install) != comparable(*expected)) {
    return repair_refused("REPAIR_NONCANONICAL_INSTALL_SUPPORTED_RECOVERY_REQUIRED");
  }
  const std::filesystem::path config = std::filesystem::path(env.at("LOCALAPPDATA")) / "Norvell" / "Flyvane" / "v2";
  // The override may only repeat the standard folder. Blank text counts as unset; a relative path
  // is refused even if it would resolve to the right place.
  const std::string override_dir = text::strip(platform::Env::get_or("FLYVANE_V2_CONFIG_DIR", ""));
  if (!override_dir.empty() &&
      (!std::filesystem::path(override_dir).is_absolute() || comparable(override_dir) != comparable(config))) {
    return repair_refused("REPAIR_NONCANONICAL_CONFIG_SUPPORTED_RECOVERY_REQUIRED");
  }
  // The checks above compare text only, so a link somewhere along either path would pass them.
  // safe() refuses that before anything is read or written there.
  if (auto refused = safe(install)) return *refused;
  if (auto refused = safe(config)) return *refused;
  // The backups root lies beside the configuration folder, not inside it. Otherwise each backup
  // would alter the configuration's fingerprint and commit would find it changed.
  return std::pair{config, config.parent_path() / std::string(BACKUPS_ROOT_NAME)};
}

std::optional<Error> assert_idle(const NativeRepairSystem& system) {
  auto pids = system.watched_processes ? system.watched_processes() : scan_watched_processes();
  if (!pids.ok()) return pids.error();
  // The updater is one of the watched names and runs this code itself, so its own pid must be left
  // out.
  const pid_t self = system.self_pid > 0 ? system.self_pid : ::getpid();
  for (const std::optional<pid_t>& pid : *pids) {
    // An entry without a pid compares unequal to every number, so an unidentified process refuses
    // the repair as well.
    if (pid != self) return repair_refused("REPAIR_ACTIVE_PROCESS_CLOSE_FLYVANE_AND_RETRY");
  }
  return std::nullopt;
}

// Works in two stages: the identity recorded in the folder must name the catalog's version and
// commit, then the product files are hashed. The identity alone is only a claim, which is why the
// bytes are checked too. Used by prepare on the old installation and by commit on the new one.
std::optional<Error> verify_payload(const std::filesystem::path& root, const Json& catalog) {
  const core::ReleaseIdentityResult identity = core::read_release_identity(root);
  const auto mismatch = [] { return repair_refused("REPAIR_RELEASE_IDENTITY_MISMATCH"); };
  if (identity.status != "valid" || identity.platform != std::optional<std::string>(app_meta::APP_PLATFORM) ||
      identity.channel != std::optional<std::string>("stable")) {
    return mismatch();
  }
  for (const auto& [key, value] : {std::pair{"version", &identity.version}, std::pair{"source_commit", &identity.source_commit}}) {
    auto wanted = subscript(catalog, key);
    if (!wanted.ok()) return wanted.error();
    // An identity that lacks the value and a catalog value that is not a string both count as a
    // mismatch; only a missing catalog key is reported as KeyError.
    if (!value->has_value() || !(*wanted)->is_string() || (*wanted)->get_ref<const std::string&>() != **value) {
      return mismatch();
    }
  }
  auto files = subscript(catalog, "files");
  if (!files.ok()) return files.error();
  for (const std::string_view name : PRODUCT_FILES) {
    const std::filesystem::path file = root / std::string(name);
    // Checked for links before hashing, so that the digest belongs to a file really inside `root`.
    if (auto refused = safe(file)) return refused;
    auto digest = core::compute_sha256(file.string());
    if (!digest.ok()) return digest.error();
    auto wanted = subscript(**files, name);
    if (!wanted.ok()) return wanted.error();
    if (!(*wanted)->is_string() || (*wanted)->get_ref<const std::string&>() != *digest) {
      return repair_refused("REPAIR_PRODUCT_HASH_MISMATCH");
    }
  }
  return std::nullopt;
}

// Everything up to the creation of the backups root only reads, so a refusal before that point
// leaves the disk as it was. The inventories are taken before the copies they are checked against,
// and the ticket is written last, so a ticket stands for finished, verified copies.
Result<Json> prepare(const NativeRepairSystem& system, const std::filesystem::path& install,
                     const std::filesystem::path& catalog_path, const std::filesystem::path& ticket) {
  auto places = paths(install);
  if (!places.ok()) return places.error();
  const auto& [config, backups_root] = *places;
  auto catalog = read_object(catalog_path);
  if (!catalog.ok()) return catalog.error();
  if (auto busy = assert_idle(system)) return *busy;
  auto registration = registered_inno_uninstall_files(registry_of(system), install);
  if (!registration.ok()) return registration.error();
  auto occupied = is_occupied(install);
  if (!occupied.ok()) return occupied.error();

  if (*occupied) {
    // Files without a registration do not prove that the folder belongs to this product, so it is
    // not touched. An empty or missing folder needs no such proof.
    if (registration->empty()) return repair_refused("REPAIR_OWNERSHIP_NOT_ESTABLISHED");
    const core::ReleaseIdentityResult identity = core::read_release_identity(install);
    std::vector<Json> candidates;
    for (const KnownRelease& release : KNOWN_RELEASES) candidates.push_back(candidate_of(release));
    // The catalog's own release joins the known ones, so repairing an installation that already
    // holds the target release is accepted.
    candidates.push_back(*catalog);
    const Json* chosen = nullptr;
    for (const Json& candidate : candidates) {
      auto version = subscript(candidate, "version");
      if (!version.ok()) return version.error();
      // Version and commit must match in the same candidate. With version "2.0" and commit "b", a
      // candidate "2.0"/"a" is passed over and the search goes on to "2.0"/"b".
      if (!identity.version || **version != *identity.version) continue;
      auto commit_value = subscript(candidate, "source_commit");
      if (!commit_value.ok()) return commit_value.error();
      if (!identity.source_commit || **commit_value != *identity.source_commit) continue;
      // The pointer stays valid because `candidates` gets no further entries after the loop
      // starts.
      chosen = &candidate;
      break;
    }
    if (chosen == nullptr) return repair_refused("REPAIR_UNSUPPORTED_RELEASE_SUPPORTED_RECOVERY_REQUIRED");
    if (auto refused = verify_payload(install, *chosen)) return *refused;
  }

  auto state = load_state(config);
  if (!state.ok()) return state.error();
  // A state that names no folder, or an empty one, passes; only a record that points elsewhere is
  // refused.
  if (state->install_dir && !state->install_dir->empty() && comparable(*state->install_dir) != comparable(install)) {
    return repair_refused("REPAIR_STATE_INSTALL_MISMATCH");
  }
  if (std::find(std::begin(kActiveSwapStatuses), std::end(kActiveSwapStatuses), state->status) !=
      std::end(kActiveSwapStatuses)) {
    return repair_refused("REPAIR_ACTIVE_OR_INTERRUPTED_SWAP_SUPPORTED_RECOVERY_REQUIRED");
  }
  const std::filesystem::path marker = config / std::string(BOOTSTRAP_MARKER_NAME);
  // A state or marker without installed files means that an installation was here and has gone.
  // That is not a fresh start, so it is refused instead of being set up over.
  if (!*occupied && (path_exists(core::update_state_path(config)) || path_exists(marker))) {
    return repair_refused("REPAIR_MISSING_INSTALL_SUPPORTED_RECOVERY_REQUIRED");
  }
  if (path_exists(marker)) {
    auto marked = read_object(marker);
    if (!marked.ok()) return marked.error();
    const Json* named = core::update_values::member(*marked, "install_dir");
    const std::string text = named == nullptr ? std::string() : pyjson::text_form(*named, pyjson::TextRule::as_str);
    // An absent or empty "install_dir" is read as ".", the current folder, so such a marker passes
    // only when that folder is the installation itself.
    if (comparable(text.empty() ? std::filesystem::path(".") : std::filesystem::path(text)) != comparable(install)) {
      return repair_refused("REPAIR_MARKER_INSTALL_MISMATCH");
    }
  }

  if (auto refused = safe(backups_root)) return *refused;
  std::error_code error;
  std::filesystem::create_directories(backups_root, error);
  if (error) return os_error(error.value(), backups_root.string());
  const std::filesystem::path backup = backups_root / core::random_uuid4_hex();
  // mkdir fails on an existing name, so the backup is always a new folder, and mode 0700 keeps the
  // copied user data to its owner.
  if (::mkdir(backup.c_str(), 0700) != 0) return os_error(errno, backup.string());

  // Serves twice: the configuration copy is checked against it below, and commit compares the live
  // folder with it through the ticket. A missing configuration folder gives an empty inventory.
  auto config_inventory = fingerprint(config, CONFIG_INVENTORY_BUDGET);
  if (!config_inventory.ok()) return config_inventory.error();
  Json install_inventory = Json::object();
  if (*occupied) {
    auto taken = fingerprint(install, INSTALL_INVENTORY_BUDGET);
    if (!taken.ok()) return taken.error();
    install_inventory = std::move(*taken);
  }
  auto free = system.free_space ? system.free_space(backups_root) : platform::free_space_bytes(backups_root);
  if (!free.ok()) return free.error();
  // The two budgets add up to 268435456 + 536870912 = 805306368 bytes, so the required 1073741824
  // leave 268435456 spare even when both copies are as large as allowed.
  if (*free < MIN_BACKUP_FREE_BYTES) return repair_refused("REPAIR_INSUFFICIENT_BACKUP_SPACE");
  if (path_exists(config)) {
    if (auto failed = copy_verified_tree(config, backup / "config", CONFIG_INVENTORY_BUDGET, *config_inventory,
                                         "REPAIR_CONFIG_BACKUP_CHANGED")) {
      return *failed;
    }
  }
  if (*occupied) {
    if (auto failed = copy_verified_tree(install, backup / "install", INSTALL_INVENTORY_BUDGET, install_inventory,
                                         "REPAIR_INSTALL_BACKUP_CHANGED")) {
      return *failed;
    }
  }
  Json value = Json::object();
  value["schema"] = std::string(TICKET_SCHEMA);
  value["install"] = install_text(install);
  value["backup"] = backup.string();
  value["catalog"] = *catalog;
  // Only the configuration's inventory goes into the ticket. The installation is meant to change
  // between the phases, and commit checks it against the catalog instead.
  value["config_inventory"] = std::move(*config_inventory);
  value["complete"] = false;
  if (auto failed = write_ticket(ticket, value)) return *failed;
  return value;
}

// All proofs come first and the writes last: state, marker, ticket, then the copy in the backup.
// Until the state is replaced, a refusal changes nothing on disk.
Result<Json> commit(const NativeRepairSystem& system, const std::filesystem::path& install,
                    const std::filesystem::path& catalog_path, const std::filesystem::path& ticket) {
  auto places = paths(install);
  if (!places.ok()) return places.error();
  const auto& [config, backups_root] = *places;
  // The ticket has its own read limit because it carries the whole catalog and an entry for each
  // configuration file.
  auto ticket_value = read_object(ticket, TICKET_READ_LIMIT);
  if (!ticket_value.ok()) return ticket_value.error();
  auto catalog = read_object(catalog_path);
  if (!catalog.ok()) return catalog.error();
  Json& value = *ticket_value;
  const Json* schema = core::update_values::member(value, "schema");
  const Json* install_member = core::update_values::member(value, "install");
  const Json* catalog_member = core::update_values::member(value, "catalog");
  const Json* complete = core::update_values::member(value, "complete");
  // The ticket must belong to this very run: same schema, same folder text and a catalog equal by
  // value, not merely by path. A true "complete" means it was already used and cannot be committed
  // again.
  if (schema == nullptr || *schema != std::string(TICKET_SCHEMA) || install_member == nullptr ||
      *install_member != install_text(install) || catalog_member == nullptr || *catalog_member != *catalog ||
      (complete != nullptr && pyjson::truthy(*complete))) {
    return repair_refused("REPAIR_TICKET_MISMATCH");
  }
  auto backup_member = subscript(value, "backup");
  if (!backup_member.ok()) return backup_member.error();
  if (!(*backup_member)->is_string()) return Error{"TypeError", "backup is not a path text"};
  const std::filesystem::path backup((*backup_member)->get<std::string>());
  // The backup path comes from the ticket file, so it is accepted only as a direct child of the
  // backups root. For example, root/"a" passes and root/"a"/"b" does not.
  if (comparable(backup.parent_path()) != comparable(backups_root) || !is_folder(backup)) {
    return repair_refused("REPAIR_BACKUP_UNOWNED");
  }
  if (auto refused = safe(backup)) return *refused;
  if (auto busy = assert_idle(system)) return *busy;
  if (auto refused = verify_payload(install, *catalog)) return *refused;
  auto version = subscript(*catalog, "version");
  if (!version.ok()) return version.error();
  const std::string version_text = pyjson::text_form(**version, pyjson::TextRule::as_str);
  auto registration = registered_inno_uninstall_files(registry_of(system), install, std::nullopt, version_text);
  if (!registration.ok()) return registration.error();
  if (registration->empty()) return repair_refused("REPAIR_NEW_REGISTRATION_MISSING");
  // Must run before the writes below, which change this same folder. An added, removed or edited
  // file makes the inventories differ, so user data touched since prepare stops the commit.
  auto inventory = fingerprint(config, CONFIG_INVENTORY_BUDGET);
  if (!inventory.ok()) return inventory.error();
  auto recorded = subscript(value, "config_inventory");
  if (!recorded.ok()) return recorded.error();
  if (*inventory != **recorded) return repair_refused("REPAIR_USER_DATA_CHANGED_RETRY_AFTER_CLOSING_FLYVANE");

  auto state = load_state(config);
  if (!state.ok()) return state.error();
  core::UpdateState& record = *state;
  record.status = "verified";
  // All three take the catalog's version, which verify_payload has just proved to be the installed
  // one.
  record.current_version = record.target_version = record.last_known_good_version = version_text;
  record.install_dir = install_text(install);
  record.pending_verification = record.repair_required = false;
  // Clears what an earlier update left behind: its errors, paths, expected digest and blocked
  // retry. Otherwise the record would be verified and still describe a failed update.
  record.failure_stage.reset();
  record.rollback_attempted = record.rollback_succeeded = false;
  record.relaunch_attempted = record.relaunch_succeeded = false;
  record.expected_sha256.reset();
  record.download_url.reset();
  record.archive_path.reset();
  record.backup_path.reset();
  record.install_error.reset();
  record.install_error_code.reset();
  record.automatic_retry_blocked_version.reset();
  record.automatic_retry_blocked_sha256.reset();
  record.recovery_message = std::string(VERIFIED_RECOVERY_MESSAGE);
  std::error_code error;
  // On a fresh installation the configuration folder may not exist yet, and atomic_json does not
  // create it.
  std::filesystem::create_directories(config, error);
  if (error) return os_error(error.value(), config.string());
  if (auto failed = atomic_json(core::update_state_path(config), record.to_dict())) return *failed;
  const std::filesystem::path marker = config / std::string(BOOTSTRAP_MARKER_NAME);
  // A marker that was never there is fine; another failure stops before the ticket is closed.
  if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return os_error(errno, marker.string());
  // Set only after state and marker are done, so a completed ticket implies both. `value` refers
  // to the parsed ticket, so the other members are written back as they were read.
  value["complete"] = true;
  if (auto failed = atomic_json(ticket, value)) return *failed;
  if (auto failed = atomic_json(backup / "result.json", value)) return *failed;
  return value;
}

// The specific codes are tried before the general kind. A KeyError becomes
// "REPAIR_REFUSED_KeyError"; its message is left out of the line.
std::optional<std::string> refusal_line(const Error& error) {
  if (is_repair_refusal(error)) return error.message;
  if (auto inno = inno_refusal_of(error)) return inno->field.empty() ? inno->code : inno->code + ":" + inno->field;
  if (!caught_kind(error.kind_name)) return std::nullopt;
  return "REPAIR_REFUSED_" + error.kind_name;
}

Result<int> run_phase(const NativeRepairSystem& system, const std::string& phase, const std::filesystem::path& install,
                      const std::filesystem::path& catalog_path, const std::filesystem::path& ticket,
                      const std::optional<std::filesystem::path>& result_path, std::FILE* out) {
  // Anything other than "prepare" runs commit, so the phase must be checked beforehand, as
  // native_repair_main does.
  auto outcome = phase == "prepare" ? prepare(system, install, catalog_path, ticket)
                                    : commit(system, install, catalog_path, ticket);
  if (outcome.ok()) {
    const std::string line = "NATIVE_REPAIR_" + text::ascii_upper(phase) + "_OK\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    return 0;
  }
  const std::optional<std::string> line = refusal_line(outcome.error());
  if (!line) return outcome.error();
  const std::string printed = *line + "\n";
  std::fwrite(printed.data(), 1, printed.size(), out);
  std::fflush(out);
  if (result_path) {
    if (auto refused = safe(*result_path)) return *refused;
    posix_io::UniqueFd fd;
    // Created or emptied, unlike the ticket, so a result path can be reused. The text goes in
    // without the newline that the printed line has. Success does not touch this file.
    if (const int err = posix_io::open_file(*result_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, fd, 0600); err != 0) {
      return os_error(err, result_path->string());
    }
    if (const int err = posix_io::write_all(fd.get(), *line); err != 0) return os_error(err, result_path->string());
    if (const int err = fd.close_checked(); err != 0) return os_error(err, result_path->string());
  }
  return 1;
}

Result<int> native_repair_main(const NativeRepairSystem& system, const std::vector<std::string>& argv,
                               const std::string& prog, std::FILE* out, std::FILE* err) {
  // Built once, on the first call, and only read afterwards.
  static const cli::Parser parser = [] {
    cli::Parser table;
    table.positionals.push_back(cli::Positional{"phase", "", cli::ValueType::kText});
    for (const char* name : {"--install-dir", "--catalog", "--ticket", "--result"}) {
      cli::Option option;
      option.name = name;
      option.takes_value = true;
      table.options.push_back(std::move(option));
    }
    return table;
  }();
  const auto write = [](std::FILE* stream, const std::string& text) {
    if (stream == nullptr || text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  };
  const cli::Outcome outcome = cli::parse(parser, argv, prog);
  // The parser ended the run itself; its exit holds the texts and the status to pass on.
  if (!outcome.values) {
    write(out, outcome.exit.out);
    write(err, outcome.exit.err);
    return outcome.exit.status;
  }
  const cli::Values& values = *outcome.values;
  const std::string& phase = values.positional("phase");
  std::optional<cli::Exit> rejected;
  if (phase != "prepare" && phase != "commit") {
    rejected = cli::usage_error(parser, prog, "argument phase: invalid choice: '" + phase + "' (choose from 'prepare', 'commit')");
  } else {
    // Collects all absent options before reporting, for example "--catalog, --ticket", so one run
    // shows them together. This is reached only with a valid phase.
    std::string missing;
    for (const char* name : {"--install-dir", "--catalog", "--ticket"}) {
      if (!values.value(name)) missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    if (!missing.empty()) rejected = cli::usage_error(parser, prog, "the following arguments are required: " + missing);
  }
  if (rejected) {
    write(err, rejected->err);
    return rejected->status;
  }
  std::optional<std::filesystem::path> result;
  if (const auto& given = values.value("--result")) result = std::filesystem::path(*given);
  // The three values can be dereferenced because a missing one was rejected above.
  return run_phase(system, phase, *values.value("--install-dir"), *values.value("--catalog"), *values.value("--ticket"),
                   result, out);
}

}  // namespace flyvane_v2::native_repair
