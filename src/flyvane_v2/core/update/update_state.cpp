/*
 * Keeps the update record that outlives a program run: the file becomes an UpdateState, a status
 * change is checked and applied to it, and the record goes back as JSON. load_update_state parses
 * the file and hands the object to from_mapping, which reads leniently and fills in what an older
 * record lacks; transition_update_state changes the caller's record and saves it through
 * save_update_state and to_dict. Nothing is cached here, so a caller that wants to keep the stored
 * values must load them before it makes a transition.
 */
#include "flyvane_v2/core/update/update_state.hpp"

#include <algorithm>
#include <system_error>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/update/update_values.hpp"

namespace flyvane_v2::core {

namespace {

using update_values::empty_value;
using update_values::member;
using update_values::trimmed_text;

constexpr std::string_view kClientVersionPrefix = "flyvane_v2.desktop.";
// Searched for inside stored install_error texts, so it must stay letter for letter as those files
// hold it.
constexpr std::string_view kLegacyRefusal = "Inno uninstall registration does not match this Flyvane installation.";
// The state file is small; the bound only keeps a runaway file from exhausting memory.
constexpr std::uint64_t kMaxStateFileBytes = 64u * 1024u * 1024u;


// Lower case lets digests that differ only in letter case compare equal: " AB12 " gives "ab12".
// Neither length nor hex digits are checked here.
std::optional<std::string> digest(const Json* value) {
  auto text = trimmed_text(value);
  if (text) *text = text::to_lower(*text);
  return text;
}

}  // namespace

// The trim comes first, so blanks before the prefix do not hide it: " Flyvane_V2.Desktop.1.4.0 "
// gives "1.4.0". The prefix is removed once, and a text that is the prefix alone gives "".
std::string strip_client_version_prefix(std::optional<std::string_view> raw_value) {
  std::string text = raw_value ? text::strip(*raw_value) : std::string();
  if (text.size() >= kClientVersionPrefix.size() &&
      text::ascii_iequals(std::string_view(text).substr(0, kClientVersionPrefix.size()), kClientVersionPrefix)) {
    text.erase(0, kClientVersionPrefix.size());
  }
  return text;
}

UpdateState UpdateState::from_mapping(const Json& payload) {
  UpdateState state;
  const auto get = [&](const char* key) { return member(payload, key); };
  // Truthiness, not a check for a boolean: 1 or any non-empty text, even "false", reads as true,
  // while a missing member, null or 0 reads as false.
  const auto flag = [&](const char* key) { return !empty_value(get(key)); };
  // The stored status is neither trimmed nor compared with UPDATE_STATE_STATUSES; only a
  // transition does that.
  state.status =
      empty_value(get("status")) ? std::string("idle") : pyjson::text_form(*get("status"), pyjson::TextRule::as_str);
  state.failure_stage = trimmed_text(get("failure_stage"));
  state.current_version = trimmed_text(get("current_version"));
  state.target_version = trimmed_text(get("target_version"));
  state.last_known_good_version = trimmed_text(get("last_known_good_version"));
  state.required = flag("required");
  state.download_url = trimmed_text(get("download_url"));
  state.expected_sha256 = digest(get("expected_sha256"));
  state.install_dir = trimmed_text(get("install_dir"));
  state.archive_path = trimmed_text(get("archive_path"));
  state.install_started_at = trimmed_text(get("install_started_at"));
  state.install_finished_at = trimmed_text(get("install_finished_at"));
  state.install_error = trimmed_text(get("install_error"));
  state.recovery_message = trimmed_text(get("recovery_message"));
  state.backup_path = trimmed_text(get("backup_path"));
  state.pending_verification = flag("pending_verification");
  state.rollback_attempted = flag("rollback_attempted");
  state.rollback_succeeded = flag("rollback_succeeded");
  state.repair_required = flag("repair_required");
  state.relaunch_attempted = flag("relaunch_attempted");
  state.relaunch_succeeded = flag("relaunch_succeeded");
  // Anything but an array leaves the notes empty. Elements keep their order and become text one by
  // one, with no trimming and no dropping of blanks.
  if (const Json* notes = get("notes"); notes != nullptr && notes->is_array()) {
    for (const Json& note : *notes) state.notes.push_back(pyjson::text_form(note, pyjson::TextRule::as_str));
  }
  // An older updater recorded a registration refusal in install_error alone; its code and
  // the refused release are filled in so the automatic retry block still holds for it.
  const std::string raw_error = empty_value(get("install_error"))
                                    ? std::string()
                                    : pyjson::text_form(*get("install_error"), pyjson::TextRule::as_str);
  const bool legacy_refusal = raw_error.find(kLegacyRefusal) != std::string::npos;
  state.install_error_code = trimmed_text(get("install_error_code"));
  // A code stored in the file wins; the refusal text only supplies a missing one.
  if (!state.install_error_code && legacy_refusal) state.install_error_code = "INNO_LEGACY_REGISTRATION_MISMATCH";
  state.automatic_retry_blocked_version = trimmed_text(get("automatic_retry_blocked_version"));
  // With the refusal text, target_version "2.3.0" and no stored block, the blocked version becomes
  // "2.3.0". Without a target version it becomes an empty text rather than staying absent.
  if (!state.automatic_retry_blocked_version && legacy_refusal) {
    state.automatic_retry_blocked_version = trimmed_text(get("target_version")).value_or("");
  }
  state.automatic_retry_blocked_sha256 = digest(get("automatic_retry_blocked_sha256"));
  if (!state.automatic_retry_blocked_sha256 && legacy_refusal) {
    state.automatic_retry_blocked_sha256 = digest(get("expected_sha256")).value_or("");
  }
  return state;
}

// Counterpart of from_mapping: a new field must be added to both, or its value is lost at the next
// load and save. Members of the file that UpdateState does not know are dropped the same way. The
// optional texts go through to_json_value so that an absent one is still written, as null.
Json UpdateState::to_dict() const {
  Json out = Json::object();
  out["status"] = status;
  out["failure_stage"] = to_json_value(failure_stage);
  out["current_version"] = to_json_value(current_version);
  out["target_version"] = to_json_value(target_version);
  out["last_known_good_version"] = to_json_value(last_known_good_version);
  out["required"] = required;
  out["download_url"] = to_json_value(download_url);
  out["expected_sha256"] = to_json_value(expected_sha256);
  out["install_dir"] = to_json_value(install_dir);
  out["archive_path"] = to_json_value(archive_path);
  out["install_started_at"] = to_json_value(install_started_at);
  out["install_finished_at"] = to_json_value(install_finished_at);
  out["install_error"] = to_json_value(install_error);
  out["recovery_message"] = to_json_value(recovery_message);
  out["backup_path"] = to_json_value(backup_path);
  out["pending_verification"] = pending_verification;
  out["rollback_attempted"] = rollback_attempted;
  out["rollback_succeeded"] = rollback_succeeded;
  out["repair_required"] = repair_required;
  out["relaunch_attempted"] = relaunch_attempted;
  out["relaunch_succeeded"] = relaunch_succeeded;
  out["notes"] = to_json_value(notes);
  out["install_error_code"] = to_json_value(install_error_code);
  out["automatic_retry_blocked_version"] = to_json_value(automatic_retry_blocked_version);
  out["automatic_retry_blocked_sha256"] = to_json_value(automatic_retry_blocked_sha256);
  return out;
}

std::filesystem::path update_state_path(const std::filesystem::path& config_dir) {
  return config_dir / UPDATE_STATE_FILE_NAME;
}

std::filesystem::path update_log_path(const std::filesystem::path& config_dir) {
  return config_dir / UPDATE_LOG_FILE_NAME;
}

UpdateState load_update_state(const std::filesystem::path& config_dir) {
  const std::filesystem::path path = update_state_path(config_dir);
  std::error_code ec;
  // With an error code, exists does not throw; a path that cannot be examined answers false and
  // therefore reads as a missing file.
  if (!std::filesystem::exists(path, ec)) return UpdateState{};
  // Builds a fresh record, so nothing from the damaged file is carried over. The message goes into
  // install_error, where a later transition with clear_error removes it.
  const auto corrupt = [](const char* message) {
    UpdateState state;
    state.status = "corrupt_state";
    state.install_error = message;
    return state;
  };
  atomic_file::ReadOptions options;
  options.max_bytes = kMaxStateFileBytes;
  options.refuse_links = false;
  const auto bytes = atomic_file::read_file_safe(path, options);
  if (!bytes.ok()) return corrupt("Could not read update state file.");
  const auto parsed = pyjson::parse(*bytes);
  if (!parsed.ok()) return corrupt("Could not read update state file.");
  if (!parsed->is_object()) return corrupt("Update state file is not a JSON object.");
  return UpdateState::from_mapping(*parsed);
}

Result<std::filesystem::path> save_update_state(const std::filesystem::path& config_dir, const UpdateState& state) {
  pyjson::DumpsOptions options;
  // Sorting makes the text independent of the order in which to_dict adds members, so equal
  // records give equal files.
  options.sort_keys = true;
  options.indent = 2;
  const std::string text = pyjson::dumps(state.to_dict(), options);
  const std::filesystem::path path = update_state_path(config_dir);
  atomic_file::WriteOptions write;
  write.create_parents = true;
  if (auto error = atomic_file::write_file_atomic(path, text, write)) return *error;
  return path;
}

std::optional<Error> transition_update_state(const std::filesystem::path& config_dir, UpdateState& state,
                                             std::optional<std::string_view> status, bool clear_error,
                                             const std::function<void(UpdateState&)>& changes) {
  // An absent status and one of blanks only both end as "idle"; " verified " is accepted as
  // "verified".
  std::string next = status ? text::strip(*status) : std::string();
  if (next.empty()) next = "idle";
  // Checked before the record is touched, which is what leaves it unchanged on a refusal.
  if (std::find(UPDATE_STATE_STATUSES.begin(), UPDATE_STATE_STATUSES.end(), next) == UPDATE_STATE_STATUSES.end()) {
    return Error{"ValueError", "Unsupported update state: " + next};
  }
  state.status = next;
  // A verified install ends the earlier refusal, so the code and both halves of the block, version
  // and digest, go together.
  if (state.status == "verified") {
    state.install_error_code.reset();
    state.automatic_retry_blocked_version.reset();
    state.automatic_retry_blocked_sha256.reset();
  }
  if (clear_error) state.install_error.reset();
  // Must stay after the resets and before the save: a new install_error set here survives
  // clear_error and still reaches the file.
  if (changes) changes(state);
  const auto saved = save_update_state(config_dir, state);
  if (!saved.ok()) return saved.error();
  return std::nullopt;
}

bool is_recovery_relevant_update_state(const UpdateState& state) {
  // The two flags count whatever the status is: an "idle" record with repair_required set is still
  // relevant. "corrupt_state" is not in the list, so the record load_update_state returns for a
  // damaged file is not relevant by itself.
  return std::find(RECOVERY_RELEVANT_UPDATE_STATES.begin(), RECOVERY_RELEVANT_UPDATE_STATES.end(), state.status) !=
             RECOVERY_RELEVANT_UPDATE_STATES.end() ||
         state.pending_verification || state.repair_required;
}

}  // namespace flyvane_v2::core
