/*
 * Carries one update from the command line to a relaunched client, or back to the previous
 * installation. run_updater verifies the statement, makes the work folder, loads the state and
 * records the start; install_sequence then downloads, validates, swaps and relaunches. The stored
 * status is the thread between the steps: each stage moves it forward, and handle_failure reads it
 * to learn how far the run came and whether there is a backup to restore. Errors before
 * install_started is recorded go straight to the caller, later ones through handle_failure.
 * Arguments, environment and state are shared by reference through Run.
 */
#include "flyvane_v2/updater/updater_run.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/update/signed_update_floor.hpp"
#include "flyvane_v2/core/update/signed_updates.hpp"
#include "flyvane_v2/core/update/update_log.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/core/update/update_trust_probe.hpp"
#include "flyvane_v2/native_repair/inno_registration.hpp"
#include "flyvane_v2/native_repair/native_repair.hpp"
#include "flyvane_v2/platform/named_mutex.hpp"
#include "flyvane_v2/platform/process.hpp"
#include "flyvane_v2/updater/archive_download.hpp"
#include "flyvane_v2/updater/archive_extraction.hpp"
#include "flyvane_v2/updater/install_swap.hpp"
#include "flyvane_v2/updater/updater_args.hpp"

namespace flyvane_v2::updater {
namespace {

// The statuses from which a failure is rolled back. A new status set after the installation has
// been moved aside belongs here too, or a failure in that stage would leave the backup unused.
constexpr std::string_view kBackupStatuses[] = {"backup_created", "install_completed", "relaunch_started",
                                                "installed_pending_verification"};

void write(std::FILE* stream, const std::string& text) {
  if (stream == nullptr || text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// An absent value is logged as null, so the key is there in either case.
Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// One attempt's shared values and the two writers every step uses.
class Run {
 public:
  // Holds references only: the arguments, environment and state must outlive the run. The const
  // methods still change the state through its reference.
  Run(UpdaterArgs& args, const UpdaterEnvironment& environment, core::UpdateState& state)
      : args_(args), env_(environment), state_(state) {}

  [[nodiscard]] std::string now() const { return iso_time::format_utc(env_.current_time(), "%Y-%m-%dT%H:%M:%SZ"); }

  // A log entry that cannot be written is an error like any other, and the callers stop on it.
  std::optional<Error> log(std::string_view event, std::string_view message, const Json& extra) const {
    auto written = core::append_update_log(args_.config_dir, event, message, &extra);
    if (!written.ok()) return written.error();
    return std::nullopt;
  }

  // `changes` edits the record as part of the move to the new status. Only the move to
  // install_started asks for clear_error.
  std::optional<Error> move_to(std::string_view status, const std::function<void(core::UpdateState&)>& changes = {},
                               bool clear_error = false) const {
    return core::transition_update_state(args_.config_dir, state_, status, clear_error, changes);
  }

  UpdaterArgs& args_;
  const UpdaterEnvironment& env_;
  core::UpdateState& state_;
};

Json paths_extra(const std::optional<std::string>& backup, const std::filesystem::path& install) {
  Json extra = Json::object();
  extra["backup_path"] = nullable(backup);
  extra["install_dir"] = install.string();
  return extra;
}

// The guarded sequence: every failure here is recorded by the failure handler.
Result<int> install_sequence(Run& run, const std::filesystem::path& work_dir, const std::optional<Json>& statement) {
  UpdaterArgs& args = run.args_;
  const UpdaterEnvironment& env = run.env_;
  // The client has to be gone before its folder is renamed, so the wait comes ahead of all other
  // work. Its limit is 120 seconds, and a failed wait ends the attempt before anything is
  // downloaded.
  if (auto failed = wait_for_pid(args.wait_pid, CLIENT_EXIT_TIMEOUT_SEC, env.start_time())) return *failed;
  // Only the success of this lookup matters here; its files are not used. A refusal stops the
  // attempt before the download.
  auto registration = native_repair::registered_inno_uninstall_files(env.registry_view(), args.install_dir);
  if (!registration.ok()) return registration.error();
  {
    Json extra = Json::object();
    extra["pid"] = args.wait_pid ? Json(*args.wait_pid) : Json(nullptr);
    if (auto failed = run.log("waited_for_client_exit", "Updater confirmed client process exit window.", extra)) return *failed;
  }
  if (auto failed = run.move_to("download_started")) return *failed;

  auto archive = download_archive(args, work_dir);
  if (!archive.ok()) return archive.error();
  {
    struct stat info {};
    if (::stat(archive->c_str(), &info) != 0) return os_error(errno, archive->string());
    Json extra = Json::object();
    extra["archive_path"] = archive->string();
    extra["size_bytes"] = static_cast<std::int64_t>(info.st_size);
    if (auto failed = run.log("archive_ready", "Update archive is ready.", extra)) return *failed;
  }
  // The path goes into the record together with the status, so a stored "download_completed" comes
  // with the archive it refers to.
  if (auto failed = run.move_to("download_completed", [&](core::UpdateState& record) { record.archive_path = archive->string(); })) {
    return *failed;
  }
  // Both archive checks stand before the extraction, so nothing is unpacked from a file that fails
  // them.
  if (auto failed = validate_archive(args, *archive)) return *failed;
  // The check at startup could cover only an archive already on disk. This one covers the file
  // about to be unpacked, downloaded or local, against the signed statement.
  if (statement) {
    if (auto refused = core::signed_updates::verify_artifact(archive->string(), *statement, "update_archive")) {
      return refused->as_error();
    }
  }
  {
    Json extra = Json::object();
    extra["sha256"] = args.expected_sha256;
    if (auto failed = run.log("hash_verified", "Update archive hash verified successfully.", extra)) return *failed;
  }
  auto extracted_root = extract_archive(*archive, work_dir);
  if (!extracted_root.ok()) return extracted_root.error();
  auto validated_restart = validate_extracted_payload(*extracted_root);
  if (!validated_restart.ok()) return validated_restart.error();
  // Needs the unpacked files, so it can run no earlier, and it must pass before the payload is
  // recorded as validated and may reach the swap.
  if (auto failed = validate_signed_payload_identity(env.trust, args, *extracted_root)) return *failed;
  if (auto failed = run.move_to("payload_validated")) return *failed;
  {
    Json extra = Json::object();
    extra["extracted_root"] = extracted_root->string();
    if (auto failed = run.log("payload_validated", "Update payload extracted and validated.", extra)) return *failed;
  }

  // The swap returns only an error, the form in which it can also be run under the floor's lock,
  // so the folders come out through this variable. It is filled whenever the swap succeeds, which
  // is why it is used below without a test.
  std::optional<InstalledDirs> installed;
  const auto swap = [&]() -> std::optional<Error> {
    // Time has passed since the first verification, and the floor or the installed identity may
    // have changed. The epoch must not advance here, because the first pass has stored it: if that
    // pass stored 4 and the floor now reads 3, the install is refused instead of raising it again.
    if (statement) {
      StatementCheck again;
      again.allow_epoch_advance = false;
      auto verified = verify_updater_statement(env.trust, args, again);
      if (!verified.ok()) return verified.error();
    }
    auto done = install_update(args, run.state_, env, *extracted_root, *validated_restart);
    if (!done.ok()) return done.error();
    installed = std::move(*done);
    return std::nullopt;
  };
  // The second verification and the whole swap hold the floor's lock, so no other process
  // changes the floor between them.
  if (auto failed = statement ? core::with_signed_update_floor_lock(args.config_dir, swap) : swap()) return *failed;

  // Carries the executable's place in the payload over to the installation: with the root
  // /work/new and the executable /work/new/bin/client, the target is bin/client under the
  // installed folder.
  const std::filesystem::path launch_target =
      installed->installed_dir / validated_restart->lexically_relative(*extracted_root);
  if (auto failed = run.move_to("install_completed", [&](core::UpdateState& record) {
        record.backup_path = installed->backup_dir.string();
        record.install_finished_at = run.now();
        record.failure_stage.reset();
      })) {
    return *failed;
  }
  Json target = Json::object();
  target["launch_target"] = launch_target.string();
  if (auto failed = run.log("relaunch_started", "Launching updated client executable.", target)) return *failed;
  // Stored before the launch with success still false, so a run that ends during the launch leaves
  // an attempt on record and not a success.
  if (auto failed = run.move_to("relaunch_started", [](core::UpdateState& record) {
        record.relaunch_attempted = true;
        record.relaunch_succeeded = false;
      })) {
    return *failed;
  }
  // A failed launch does not undo the install. The new version stays in place, pending
  // verification, with the launch error recorded, and the run still returns 0. Returning the error
  // instead would send it to handle_failure, which would roll back.
  if (auto launch_failure = launch_client(env, installed->installed_dir, launch_target)) {
    if (auto failed = run.log("relaunch_failed", launch_failure->describe(), target)) return *failed;
    if (auto failed = run.move_to("installed_pending_verification", [&](core::UpdateState& record) {
          record.pending_verification = true;
          record.relaunch_attempted = true;
          record.relaunch_succeeded = false;
          record.install_error = "Relaunch failed: " + launch_failure->describe();
          record.failure_stage = "relaunch_started";
        })) {
      return *failed;
    }
    if (auto failed = cleanup_old_updater_swap_dirs(args.install_dir, args.config_dir)) return *failed;
    return 0;
  }
  // Success here means that the client process was started, not that it works;
  // pending_verification stays true for that reason.
  if (auto failed = run.move_to("installed_pending_verification", [](core::UpdateState& record) {
        record.pending_verification = true;
        record.relaunch_attempted = true;
        record.relaunch_succeeded = true;
        record.failure_stage.reset();
      })) {
    return *failed;
  }
  Json version = Json::object();
  version["target_version"] = args.target_version;
  if (auto failed = run.log("install_success", "Update installed and new client launch requested.", version)) return *failed;
  if (auto failed = cleanup_old_updater_swap_dirs(args.install_dir, args.config_dir)) return *failed;
  return 0;
}

// The rollback part of the failure handler; its own failure is recorded as a needed repair.
std::optional<Error> roll_back(Run& run, bool has_backup, const std::string& failure_stage) {
  // A copy, because the record's backup_path is cleared when the rollback completes and the last
  // log entry still needs the path.
  const std::optional<std::string> backup_path =
      run.state_.backup_path && !run.state_.backup_path->empty() ? run.state_.backup_path : std::nullopt;
  struct stat info {};
  // Having nothing to restore is no failure: the caller sees the same empty result as after a
  // completed rollback, and the status stays "install_failed".
  if (!has_backup || !backup_path || ::stat(backup_path->c_str(), &info) != 0) return std::nullopt;
  const std::filesystem::path& install = run.args_.install_dir;
  if (auto failed = run.move_to("rollback_started", [&](core::UpdateState& record) {
        record.rollback_attempted = true;
        record.failure_stage = failure_stage;
      })) {
    return failed;
  }
  const Json extra = paths_extra(backup_path, install);
  if (auto failed = run.log("rollback_started", "Rollback started after install failure.", extra)) return failed;
  if (auto failed = run.log("backup_restore_started", "Restoring last known good backup.", extra)) return failed;
  // An error here, as from any other step of this function, makes the caller record a needed
  // repair, so the status moves to rollback_completed only after the folders are back in place.
  if (auto failed = rollback_install(run.env_, install, *backup_path)) return failed;
  if (auto failed = run.log("backup_restore_completed", "Backup restored successfully.", extra)) return failed;
  if (auto failed = run.move_to("rollback_completed", [](core::UpdateState& record) {
        // The restored folder holds the earlier version, so the record follows it: with 2.1.0 as
        // last known good, current_version becomes 2.1.0. Without one, current_version is left as
        // it was.
        record.current_version = record.last_known_good_version ? record.last_known_good_version : record.current_version;
        record.backup_path.reset();
        record.pending_verification = false;
        record.rollback_attempted = true;
        record.rollback_succeeded = true;
        record.repair_required = false;
        record.recovery_message = "Update failed, previous version restored.";
      })) {
    return failed;
  }
  Json completed = Json::object();
  completed["backup_path"] = *backup_path;
  completed["current_version"] = nullable(run.state_.current_version);
  return run.log("rollback_completed", "Rollback completed successfully.", completed);
}

// Records `failure`, restores the backup when this attempt made one, cleans up. 1, or the
// failure that came while recording or in the final block.
Result<int> handle_failure(Run& run, const Error& failure, const std::filesystem::path& work_dir) {
  core::UpdateState& state = run.state_;
  const UpdaterArgs& args = run.args_;
  // Has to be read before the move to install_failed replaces the status. The path alone would not
  // do, since the start of an attempt does not clear a backup_path recorded by an earlier one.
  const bool has_backup =
      std::find(std::begin(kBackupStatuses), std::end(kBackupStatuses), state.status) != std::end(kBackupStatuses);
  const bool connector_failed = failure.kind_name == CONNECTOR_SHUTDOWN_ERROR_KIND;
  // Such a refusal would meet the same release again, so automatic retries are blocked for this
  // version and hash together. The fields are set before `recovery` is taken below, which picks up
  // the message written here.
  if (const auto inno = native_repair::inno_refusal_of(failure)) {
    state.install_error_code = inno->code;
    state.automatic_retry_blocked_version = args.target_version;
    state.automatic_retry_blocked_sha256 = text::ascii_lower(args.expected_sha256);
    state.recovery_message = std::string(INNO_OWNERSHIP_RECOVERY_MESSAGE);
  }
  // Names the stage the run had reached: an archive that fails validation leaves
  // "download_completed". A connector that would not stop is named on its own, whatever the
  // status.
  const std::string failure_stage =
      connector_failed ? "connector_shutdown" : (state.status.empty() ? std::string("install_started") : state.status);
  const std::optional<std::string> recovery =
      connector_failed ? std::optional<std::string>(CONNECTOR_RECOVERY_MESSAGE) : state.recovery_message;
  const std::string error_text = failure.describe();
  if (auto failed = run.move_to("install_failed", [&](core::UpdateState& record) {
        record.install_error = error_text;
        record.failure_stage = failure_stage;
        record.recovery_message = recovery;
        record.install_finished_at = run.now();
      })) {
    return *failed;
  }
  Json failed_extra = Json::object();
  failed_extra["target_version"] = args.target_version;
  failed_extra["failure_stage"] = failure_stage;
  if (auto failed = run.log("install_failed", state.install_error.value_or(error_text), failed_extra)) return *failed;

  // Keeps an error met while recording the repair until the cleanup has run. A failed rollback
  // that was recorded properly leaves this empty, and the run then returns 1 as after any other
  // failed install.
  std::optional<Error> passing;
  if (auto rollback_failure = roll_back(run, has_backup, failure_stage)) {
    const std::string rollback_text = rollback_failure->describe();
    const auto record_repair = [&]() -> std::optional<Error> {
      // Two moves on purpose of the record: "rollback_failed" carries the rollback's error text,
      // and "repair_required" is the status that remains. backup_path is not cleared in either, so
      // the record still names the folder that could not be restored.
      if (auto failed = run.move_to("rollback_failed", [&](core::UpdateState& record) {
            record.rollback_attempted = true;
            record.rollback_succeeded = false;
            record.repair_required = true;
            record.install_error = rollback_text;
            record.recovery_message = "Update failed and requires repair.";
          })) {
        return failed;
      }
      Json extra = Json::object();
      extra["backup_path"] = nullable(state.backup_path);
      if (auto failed = run.log("backup_restore_failed", rollback_text, extra)) return failed;
      if (auto failed = run.log("rollback_failed", rollback_text, extra)) return failed;
      if (auto failed = run.move_to("repair_required", [](core::UpdateState& record) {
            record.repair_required = true;
            record.rollback_attempted = true;
            record.rollback_succeeded = false;
            record.recovery_message = "Update failed and requires repair.";
          })) {
        return failed;
      }
      Json repair = Json::object();
      repair["backup_path"] = nullable(state.backup_path);
      repair["failure_stage"] = failure_stage;
      return run.log("repair_required", "Update recovery could not restore the last known good state.", repair);
    };
    passing = record_repair();
  }
  // The final block runs in every case; a failure here passes on like one of the rollback.
  if (auto failed = cleanup_old_updater_swap_dirs(args.install_dir, args.config_dir)) return *failed;
  // Follows the restore, which may still fail and be recorded, so the folder goes last. An error
  // returned from the cleanup takes the place of one held in `passing`.
  if (auto failed = cleanup_current_attempt_temp_dir(work_dir, args.config_dir)) return *failed;
  // Replaces the time stored with install_failed, so that the finish includes rollback and
  // cleanup. It is saved directly, since the status does not change.
  state.install_finished_at = run.now();
  auto saved = core::save_update_state(args.config_dir, state);
  if (!saved.ok()) return saved.error();
  if (passing) return *passing;
  return 1;
}

}  // namespace

std::optional<Error> launch_client(const UpdaterEnvironment& environment, const std::filesystem::path& install_dir,
                                   const std::filesystem::path& launch_target) {
  platform::HiddenLaunchSettings launch;
  // A script cannot be started by itself here, so the updater's own executable is put in front as
  // its interpreter. The extension is compared without regard to case: "client.PY" is a script
  // too.
  if (text::ascii_lower(launch_target.extension().string()) == ".py") {
    launch.argv = {environment.executable().string(), launch_target.string()};
  } else {
    launch.argv = {launch_target.string()};
  }
  // Set explicitly because the updater has moved into its work folder, which the client would
  // otherwise inherit as its own working folder.
  launch.working_directory = install_dir;
  launch.environment = platform::child_environment({});
  // In a session of its own, the client is not tied to the session of the updater that is about to
  // end.
  launch.new_session = true;
  auto child = platform::spawn_hidden(launch);
  if (!child.ok()) return child.error();
  return std::nullopt;
}

Result<int> run_updater(const std::vector<std::string>& argv, const std::string& prog,
                        const UpdaterEnvironment& environment, std::FILE* out, std::FILE* err) {
  // Asked before the arguments are even parsed, so a running setup ends the run with this code and
  // status 1 whatever the command line holds.
  if (platform::named_mutex_exists(NATIVE_SETUP_MUTEX_NAME)) {
    write(out, std::string(NATIVE_SETUP_ACTIVE_CODE) + "\n");
    return 1;
  }
  ParsedArgs parsed = parse_updater_args(argv, prog, out, err);
  if (const auto* exit = std::get_if<ArgsExit>(&parsed)) return exit->status;
  UpdaterArgs& args = std::get<UpdaterArgs>(parsed);

  // Runs before the work folder, the log or the update state is touched. A refusal goes straight
  // to the caller and is not recorded as a failed install.
  auto statement = verify_updater_statement(environment.trust, args);
  if (!statement.ok()) return statement.error();

  // mkdtemp writes the name it chose over the six X characters, so `pattern` has to be a writable
  // string and holds the real path afterwards. The folder is new and open to its owner only.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(UPDATER_TEMP_DIR_PREFIX) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return os_error(errno, pattern);
  const std::filesystem::path work_dir(pattern);
  const std::filesystem::path safe_cwd = resolve_path(work_dir);
  std::error_code error;
  std::filesystem::create_directories(safe_cwd, error);
  if (error) return os_error(error.value(), safe_cwd.string());
  // Leaves the folder the updater was started in, which may be the installation about to be
  // renamed. The paths in `args` are already absolute and keep their meaning.
  if (::chdir(safe_cwd.c_str()) != 0) return os_error(errno, safe_cwd.string());

  core::UpdateState state = core::load_update_state(args.config_dir);
  if (state.current_version && state.current_version->empty()) state.current_version.reset();
  // A rollback restores current_version from last_known_good_version, so an empty one is filled
  // before the attempt. With 2.1.0 current and no last known good, 2.1.0 becomes both. An empty
  // current_version was made absent just above, so it cannot be copied as a version.
  if (!state.last_known_good_version || state.last_known_good_version->empty()) {
    state.last_known_good_version = state.current_version;
  }
  Run run(args, environment, state);
  {
    Json extra = Json::object();
    extra["install_dir"] = args.install_dir.string();
    extra["download_url"] = nullable(args.download_url);
    extra["current_working_directory"] = safe_cwd.string();
    extra["updater_executable_path"] = resolve_path(environment.executable()).string();
    if (auto failed = run.log("updater_started", "Updater started for target version " + args.target_version + ".", extra)) {
      return *failed;
    }
  }
  // Listed and logged before the cleanup below, so the log also names the folders that the cleanup
  // goes on to remove.
  auto before = owned_updater_swap_dirs(args.install_dir);
  if (!before.ok()) return before.error();
  {
    Json found = Json::array();
    for (const auto& path : *before) found.push_back(path.string());
    Json extra = Json::object();
    extra["install_dir"] = args.install_dir.string();
    extra["owned_swap_dirs"] = std::move(found);
    if (auto failed = run.log("update_swap_cleanup_scan", "Scanning updater swap directories before update apply.", extra)) {
      return *failed;
    }
  }
  if (auto failed = cleanup_old_updater_swap_dirs(args.install_dir, args.config_dir)) return *failed;
  // Wipes what an earlier attempt left in the record, so that its error, times and flags are not
  // read as this one's. From here on the attempt counts as started, and a later error goes to
  // handle_failure.
  if (auto failed = run.move_to(
          "install_started",
          [&](core::UpdateState& record) {
            record.target_version = args.target_version;
            record.download_url = args.download_url;
            record.expected_sha256 = args.expected_sha256;
            record.install_dir = args.install_dir.string();
            record.install_started_at = run.now();
            record.install_finished_at.reset();
            record.install_error.reset();
            record.archive_path.reset();
            record.failure_stage.reset();
            record.recovery_message.reset();
            record.pending_verification = record.rollback_attempted = record.rollback_succeeded = false;
            record.repair_required = record.relaunch_attempted = record.relaunch_succeeded = false;
          },
          true)) {
    return *failed;
  }

  // The state already reads "install_started" at this point, which gives handle_failure a stage to
  // report even when the first step fails.
  auto outcome = install_sequence(run, work_dir, *statement);
  if (outcome.ok()) return *outcome;
  return handle_failure(run, outcome.error(), work_dir);
}

Result<int> updater_main(const std::vector<std::string>& args, const std::string& prog,
                         const UpdaterEnvironment& environment, std::FILE* out, std::FILE* err) {
  // Recognized only as the first argument; the rest goes to the repair, which reports its usage
  // under the extended program name.
  if (!args.empty() && args.front() == "--native-repair") {
    native_repair::NativeRepairSystem system;
    system.registry = &environment.registry_view();
    return native_repair::native_repair_main(system, std::vector<std::string>(args.begin() + 1, args.end()),
                                             prog + " --native-repair", out, err);
  }
  // Must stand alone. With further arguments it falls through to the normal parser, whose option
  // table does not contain it.
  if (args.size() == 1 && args.front() == "--probe-update-trust") {
    write(out, core::packaged_trust_identity("updater") + "\n");
    return 0;
  }
  return run_updater(args, prog, environment, out, err);
}

}  // namespace flyvane_v2::updater
