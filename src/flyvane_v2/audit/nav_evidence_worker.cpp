// The worker "flyvane_nav_evidence": the privacy claim of the flight folder, the set-up of
// the optional sensor-audit runtime, the loop that drains the queue, ages the latest
// observation, carries out finish / opt-out / stop and persists, and the shutdown.
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/core/forensic/local_diagnostic_privacy.hpp"

namespace flyvane_v2::audit::nav_evidence {

namespace fs = std::filesystem;
namespace privacy = core::local_diagnostic_privacy;

namespace {

using WorkerError = detail::RecordedError;

// The name ends up in the summary's last_application_error_code; the flag lets run_() decide
// whether to report a storage problem as the reason for being disabled.
struct Kind {
  std::string name;
  bool os_or_value = false;  // the kinds the privacy claim turns into "privacy_storage_unavailable"
};

// The kind of the exception being handled, named as the system names error kinds.
Kind current_kind() {
  // Rethrows to learn the type, so this may be called only from inside a catch block; with no
  // exception in flight the bare throw would end the program. Derived types must stay ahead of
  // their bases, as filesystem_error is ahead of system_error.
  try {
    throw;
  } catch (const WorkerError& e) {
    return {e.error().kind_name, true};
  } catch (const CatalogError& e) {
    return {e.error().kind_name, e.value_error() || e.os_error()};
  } catch (const fs::filesystem_error& e) {
    return {errno_kind_name(e.code().value()), true};
  } catch (const std::system_error& e) {
    // Only these two categories carry errno values, so a code from another category is not
    // translated and gets the general name.
    return {e.code().category() == std::generic_category() || e.code().category() == std::system_category()
                ? errno_kind_name(e.code().value())
                : "OSError",
            true};
  } catch (const std::invalid_argument&) {
    return {"ValueError", true};
  } catch (const std::domain_error&) {
    return {"ValueError", true};
  } catch (const std::out_of_range&) {
    return {"KeyError", false};
  } catch (const std::bad_alloc&) {
    return {"MemoryError", false};
  } catch (const std::exception&) {
    return {"RuntimeError", false};
  } catch (...) {
    return {"Exception", false};
  }
}

}  // namespace

// Keeps just the latest kind, overwriting the one before; the caller carries on with its next
// step.
void NavFmaEvidence::record_error_(const std::string& kind) {
  const std::lock_guard lock(lock_);
  summary_["last_application_error_code"] = kind;
}

// Body of the worker thread. It claims the session folder when privacy is managed, runs the
// phases, and lets no exception from them escape. The lease lives outside the try block so that it
// still covers the last writes made in the handler.
void NavFmaEvidence::run_() {
  std::unique_ptr<privacy::Lease> lease;
  try {
    if (privacy_managed_) {
      {
        // This first lease guards the check and the reservation that follow, and is closed on each
        // path once they are done.
        Result<std::unique_ptr<privacy::Lease>> allocation = privacy::allocation(root_);
        if (!allocation.ok()) throw WorkerError(allocation.error());
        std::unique_ptr<privacy::Lease> guard = std::move(allocation).value();
        std::error_code ec;
        // symlink_status() looks at the entry itself, so a link planted under the session name is
        // refused instead of followed.
        if (fs::is_symlink(fs::symlink_status(session_dir_, ec))) {
          (void)guard->close();
          throw WorkerError(Error{"ValueError", "diagnostic session symlink"});
        }
        Result<std::unique_ptr<privacy::Lease>> reserved = privacy::reserve(root_, session_dir_, now_epoch());
        (void)guard->close();
        // Checked after the guard is closed, so a failed reservation does not keep the allocation
        // lease.
        if (!reserved.ok()) throw WorkerError(reserved.error());
        lease = std::move(reserved).value();
      }
      const std::lock_guard lock(lock_);
      summary_["privacy_policy"] = privacy::POLICY;
      // run_loop_() compares this epoch with the clock and finishes the capture once it is
      // reached.
      summary_["local_raw_expires_epoch"] = now_epoch() + LOCAL_RAW_LIFETIME_SEC;
      summary_["remote_legacy_collection"] = "DISABLED_LOCAL_ONLY";
    }
    run_impl_();
  } catch (...) {
    const Kind kind = current_kind();
    {
      const std::lock_guard lock(lock_);
      // Also applies to storage or value errors that escape run_impl_() after a successful claim,
      // not only to a failed claim.
      if (privacy_managed_ && kind.os_or_value) summary_["disabled_reason"] = "privacy_storage_unavailable";
      summary_["last_application_error_code"] = kind.name;
    }
    active_.store(false);
    // An error past every guarded step would otherwise leave the last state unwritten; a
    // failed claim has no folder of its own to write into.
    if (!(privacy_managed_ && !lease)) {
      // A second failure is swallowed here so that stopping the uploader and closing the lease
      // still happen.
      try {
        (void)persist();
      } catch (...) {
      }
    }
    if (SensorAuditRuntime* runtime = runtime_ptr_.load()) runtime->uploader().stop(false);
  }
  // Released last, after every write into the session folder.
  if (lease) (void)lease->close();
}

// The first persist() puts the folder and a summary on disk before set-up can go wrong; the second
// records how set-up ended.
void NavFmaEvidence::run_impl_() {
  (void)persist();
  run_setup_();
  (void)persist();
  // Entered even when set-up failed or gave no runtime, because local evidence is still collected
  // then.
  run_loop_();
  run_shutdown_();
}

// Deletes the oldest session folders beyond the limit, and none at all when privacy is managed.
// Errors in listing or removing are thrown to run_setup_(), which then skips creating the runtime.
void NavFmaEvidence::prune_sessions_() {
  struct Dir {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Dir> dirs;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_)) {
    // The current folder is left out of the list, which is why the deletion below starts one place
    // earlier.
    if (!entry.is_directory() || entry.path() == session_dir_) continue;
    dirs.push_back({entry.path(), entry.last_write_time()});
  }
  std::stable_sort(dirs.begin(), dirs.end(), [](const Dir& a, const Dir& b) { return a.modified > b.modified; });
  if (privacy_managed_) return;
  // Sorted newest first, so with a limit of 5 the entries 0 to 3 stay, which together with the
  // current session makes 5. Folders with foreign names take up places in this order but are not
  // deleted.
  for (std::size_t i = MAX_SESSIONS - 1; i < dirs.size(); ++i) {
    const fs::path& path = dirs[i].path;
    if (!detail::session_folder_name(path.filename().string())) continue;
    if (fs::is_symlink(fs::symlink_status(path))) continue;
    std::error_code ec;
    // A folder holding this lock file is left alone even when this session runs without managed
    // privacy.
    if (fs::exists(fs::symlink_status(path / ".privacy.lock", ec))) continue;
    fs::remove_all(path);
  }
}

// Passes on, oldest first, the automatic records queued before the runtime existed. It stops when
// the runtime turns inactive, leaving the rest queued, and counts each refused record as dropped.
void NavFmaEvidence::hand_over_pending_(SensorAuditRuntime& runtime) {
  const std::lock_guard lock(lock_);
  while (!remote_automatic_pending_.empty() && runtime.active()) {
    const std::shared_ptr<const Json> record = std::move(remote_automatic_pending_.front());
    remote_automatic_pending_.pop_front();
    if (!runtime.observe_nav_fma_diagnostic(*record)) add_("automatic_remote_dropped", 1);
  }
  // Reads the shared counter, not a tally of this call, so losses counted earlier also lead to the
  // single loss record below.
  if (count_("automatic_remote_dropped") == 0) return;
  const std::string profile = effective_profile_text_();
  const auto capability = core::nav_fma_automatic::diagnostic_capability(simulator_, profile);
  if (!capability) return;
  // The loss record names no source and no value and marks both states UNKNOWN, so it tells of a
  // gap without claiming a reading.
  Json loss = Json::object();
  loss["schema_version"] = AUTOMATIC_SCHEMA;
  loss["event_type"] = "DELIVERY_LOSS";
  loss["aircraft_profile"] = summary_value_("effective_profile");
  loss["diagnostic_capability"] = capability->capability;
  loss["source_name"] = nullptr;
  loss["raw_value"] = nullptr;
  loss["source_presence"] = "UNKNOWN";
  loss["interpretation_status"] = "UNKNOWN";
  loss["limitation_reason"] = "pre_runtime_remote_queue_dropped";
  loss["authority_eligible"] = false;
  (void)runtime.observe_nav_fma_diagnostic(loss);
}

// Creates, publishes and starts the optional runtime. Any failure is written to the summary and
// swallowed, so the worker goes on with local files alone.
void NavFmaEvidence::run_setup_() {
  try {
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) throw fs::filesystem_error("cannot create evidence root", root_, ec);
    prune_sessions_();
    std::unique_ptr<SensorAuditRuntime> runtime = factory_(config_);
    if (!runtime) {
      const std::lock_guard lock(lock_);
      // No runtime was returned: if the settings allow the audit, the cause is given as the
      // cooldown, otherwise as the setting or environment.
      summary_["disabled_reason"] = sensor_audit_enabled(std::nullopt, config_.enabled)
                                        ? "collection_disabled_cooldown"
                                        : "setting_or_environment_disabled";
      return;
    }
    runtime_ = std::move(runtime);
    // runtime_ owns the object, while the atomic pointer is what the other methods read. It is
    // published before start(), so the final clean-up can still stop the uploader if start()
    // throws.
    runtime_ptr_.store(runtime_.get());
    SensorAuditRuntime& rt = *runtime_;
    {
      const std::lock_guard lock(lock_);
      summary_["audit_session_uuid"] = rt.audit_session_uuid();
      summary_["audit_generation"] = 1;
      summary_["runtime_created_at_utc"] = now_utc();
    }
    (void)rt.start();
    {
      const std::lock_guard lock(lock_);
      summary_["runtime_started_at_utc"] = now_utc();
      summary_["enabled_effective"] = rt.active();
    }
    // Must follow start(), since the hand-over only proceeds while the runtime is active.
    hand_over_pending_(rt);
    bind();
  } catch (...) {
    const Kind kind = current_kind();
    const std::lock_guard lock(lock_);
    summary_["disabled_reason"] = "runtime_start_failed";
    summary_["last_application_error_code"] = kind.name;
  }
}

// Builds a new item and leaves the shared original untouched, so repeated calls measure from the
// same observation and do not add up their ages.
std::shared_ptr<const PassiveItem> NavFmaEvidence::refreshed_observation_(const PassiveItem& latest) const {
  auto copy = std::make_shared<PassiveItem>(latest);
  copy->utc = now_utc();
  copy->monotonic = now_mono();
  const double elapsed = copy->monotonic - latest.monotonic;
  for (FieldRecord& record : copy->fields) {
    if (record.age_sec.is_number()) {
      const double age = record.age_sec.is_boolean() ? (record.age_sec.get<bool>() ? 1.0 : 0.0)
                                                     : record.age_sec.get<double>();
      // With an age of 1.5 at monotonic time 100 and the clock now at 103, the copy says 4.5. Ages
      // that are not numbers are left alone.
      record.age_sec = age + elapsed;
    }
    // Tests the time since the observation, not the field's total age, and changes only "fresh";
    // other labels are kept.
    if (elapsed > STALE_SEC && record.freshness == "fresh") record.freshness = "stale";
  }
  return copy;
}

// Starts the clock for the acknowledgement wait. Without a runtime there is nothing to wait for,
// and "local_only" lets the loop leave at once.
void NavFmaEvidence::mark_finished_(const SensorAuditRuntime* rt) {
  finished_mono_ = now_mono();
  const std::lock_guard lock(lock_);
  summary_["runtime_stopped_at_utc"] = now_utc();
  summary_["finish_state"] = rt != nullptr ? "pending" : "local_only";
}

// Each turn drains the queue, records the latest observation, carries out opt-out and finish,
// refreshes the delivery fields and then persists, so the summary written holds this turn's
// results. An exception ends the turn's remaining steps but not the loop.
void NavFmaEvidence::run_loop_() {
  while (true) {
    if (privacy_managed_ && active_.load()) {
      const Json expiry = [&] {
        const std::lock_guard lock(lock_);
        return summary_value_("local_raw_expires_epoch");
      }();
      // The expiry is copied out under the lock, and finish() is called after the lock is
      // released.
      if (expiry.is_number() && now_epoch() >= expiry.get<double>()) finish("privacy_capture_window_expired");
    }
    (void)drain_queue();
    try {
      {
        const std::lock_guard lock(lock_);
        const std::shared_ptr<const PassiveItem> latest = seen_latest_ ? seen_latest_ : latest_;
        // Records an aged copy on every turn while capture is active, so a source that has gone
        // quiet shows up as growing stale.
        if (latest && active_.load()) record_item(*refreshed_observation_(*latest));
        bind();
      }
      SensorAuditRuntime* rt = runtime_ptr_.load();
      // Opting out ends the runtime and its uploader only; finished_mono_ is not set, so local
      // recording continues.
      if (rt != nullptr && rt->active() && opt_out_requested_.load()) {
        rt->finish("collection_disabled_local_fallback");
        rt->uploader().stop(false);
      }
      std::optional<std::string> reason;
      {
        const std::lock_guard lock(lock_);
        reason = finish_reason_;
      }
      // finished_mono_ makes this happen once. The terminal records must be flushed before
      // finish(), while the runtime is still active.
      if (reason && !finished_mono_) {
        if (rt != nullptr && rt->active()) {
          flush_terminal_to_runtime(*rt);
          rt->finish(*reason);
        }
        mark_finished_(rt);
      }
      // The wait for an acknowledgement is bounded: after ACK_WAIT_SEC the loop leaves although
      // the state is still "pending".
      const auto leave = [&] {
        if (!finished_mono_) return false;
        const std::lock_guard lock(lock_);
        const Json state = summary_value_("finish_state");
        return state == "acked" || state == "local_only" || now_mono() - *finished_mono_ > ACK_WAIT_SEC;
      };
      if (now_mono() - last_delivery_mono_ >= DELIVERY_REFRESH_SEC) {
        refresh_delivery();
        // Stamped only after success, so a refresh that throws is tried again on the next turn.
        last_delivery_mono_ = now_mono();
      }
      const bool finalization_pending = rt != nullptr && rt->finish_finalizer_alive();
      // Holds back periodic writes while the runtime's finishing thread is still at work.
      if (now_mono() - last_write_mono_ >= WRITE_INTERVAL && !finalization_pending) (void)persist();
      if (leave()) return;
    } catch (...) {
      record_error_(current_kind().name);
    }
    // Tested after the work, so even a stop requested before the first turn gets one drain and one
    // attempt at recording.
    if (stop_.load()) return;
    wake_.wait_and_clear(WAKE_WAIT_SEC);
  }
}

// Completes whatever the loop left undone, then writes the final files. Its steps are guarded
// separately, so a failure in the runtime or the delivery refresh does not prevent the last
// persist().
void NavFmaEvidence::run_shutdown_() {
  SensorAuditRuntime* rt = runtime_ptr_.load();
  if (rt != nullptr && rt->active()) {
    try {
      flush_terminal_to_runtime(*rt);
      std::optional<std::string> reason;
      {
        const std::lock_guard lock(lock_);
        reason = finish_reason_;
      }
      // A stop without an explicit finish reason is reported as an ordinary client shutdown.
      rt->finish(reason.value_or("client_shutdown"));
      const std::lock_guard lock(lock_);
      summary_["runtime_stopped_at_utc"] = now_utc();
      summary_["finish_state"] = "pending";
    } catch (...) {
      record_error_(current_kind().name);
    }
  } else if (!finished_mono_) {
    // close sets the finish and the stop together: when they land in a turn that had
    // already looked for a finish, the loop stops before carrying it out. Carry it out
    // here, or the final summary would still say "collecting".
    bool finishing = false;
    {
      const std::lock_guard lock(lock_);
      finishing = finish_reason_.has_value();
    }
    if (finishing) mark_finished_(rt);
  }
  // The runtime's finishing thread seals the last chunks; its own drain bounds it.
  if (rt != nullptr) {
    while (rt->finish_finalizer_alive()) wake_.wait_and_clear(WAKE_WAIT_SEC);
  }
  try {
    // Runs after the finishing thread has ended, so the chunks it sealed are included in the final
    // counts.
    refresh_delivery();
  } catch (...) {
    record_error_(current_kind().name);
  }
  {
    const std::lock_guard lock(lock_);
    finalize_automatic();
    // Finalising can affect entries already on disk, which an append would not update, so the
    // whole file is replaced.
    force_rewrite_ = true;
  }
  const bool written = persist();
  // UNKNOWN remains from any earlier failed write, and then the terminal status is withheld even
  // though the latest write succeeded.
  const bool stamped = [&] {
    const std::lock_guard lock(lock_);
    return summary_value_("capture_retention_status") != "UNKNOWN";
  }();
  if (written && stamped) {
    {
      const std::lock_guard lock(lock_);
      mark_terminal_status();
    }
    // The successful persist() above cleared this flag, so finding it set again means that marking
    // the terminal status needs another write.
    if (force_rewrite_) (void)persist();
  }
  if (rt != nullptr) rt->uploader().stop(false);
}

}  // namespace flyvane_v2::audit::nav_evidence
