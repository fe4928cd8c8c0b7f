/*
 * Turns one request into named members held in memory, compresses them into an archive in memory
 * and only then writes a file. build_support_bundle drives this: it prepares the export folder,
 * selects and completes the inputs, fills a BundleMembers list in writing order, feeds that list
 * to MemoryZip and hands the finished bytes to place_bundle. The helpers in between cut lists to
 * their caps, redact the snapshot and artifact values and encode them as JSON. The first error
 * ends the build and is returned, and since place_bundle runs last, an earlier error leaves
 * nothing but the prepared folder.
 */
#include "flyvane_v2/core/diagnostics/support_bundle_builder.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <ctime>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/diagnostics/pending_finish_summary.hpp"
#include "flyvane_v2/core/diagnostics/profile_diagnostic_artifacts.hpp"
#include "flyvane_v2/core/diagnostics/redaction.hpp"
#include "flyvane_v2/core/diagnostics/support_bundle_limits.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

namespace fs = std::filesystem;

// The first of the 28 per-aircraft members in SUPPORT_BUNDLE_ALLOWED_ENTRIES, each profile's
// coverage member followed by its transitions member.
constexpr std::size_t kFirstProfileMember = 6;
// Indices 6 to 33 of the table, which is 14 pairs; index 34 is already
// fenix_beacon_diagnostics.ndjson. An aircraft added to the table adds 2 here, and a member
// inserted ahead of the block moves kFirstProfileMember.
constexpr std::size_t kProfileMemberCount = 28;
// Names of a moved-into-place bundle when its stamp is taken: "<stamp>-2" and on.
constexpr int kMaxNameAttempts = 1000;

Error archive_failure(std::string message) { return Error{"ValueError", std::move(message)}; }

// Two-space indent, sorted keys, ASCII only; NaN and the infinities as null, since strict
// readers on the support side refuse the tokens.
pyjson::DumpsOptions pretty_options() {
  pyjson::DumpsOptions options;
  options.indent = 2;
  options.sort_keys = true;
  options.ensure_ascii = true;
  options.non_finite_as_null = true;
  return options;
}

std::string pretty_json(const Json& value) { return pyjson::dumps(value, pretty_options()); }

// Must use the same options as pretty_json: bounded_integrity_member compares this size with its
// limit and then writes the text made by the other function.
std::size_t pretty_json_size(const Json& value) { return pyjson::dumps_size(value, pretty_options()); }

// Keeps the front of the list: 600 rows with a limit of 512 give rows 0 to 511.
// bounded_integrity_member does the opposite and keeps the end.
Json first_entries(const Json& sequence, std::size_t limit) {
  Json list = Json::array();
  for (std::size_t i = 0; i < sequence.size() && i < limit; ++i) list.push_back(sequence[i]);
  return list;
}

// lstat: a regular file itself; a link to one is not read (the readers refuse links).
bool is_regular_file_itself(const fs::path& path, std::uint64_t* size = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Written only on success, so a caller that reads the size after a failed test needs its own
  // starting value.
  if (size != nullptr) *size = static_cast<std::uint64_t>(std::max<off_t>(0, st.st_size));
  return true;
}

// Since lstat does not follow links, a dangling link counts as present and is left to the reader
// that opens it. An lstat failure of whatever cause counts as absent.
bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The archive built in memory: members are DEFLATE-compressed regular files (0644) in
// the order they were added, and nothing reaches the disk until the whole archive exists.
class MemoryZip {
 public:
  // The buffer starts with one reference and zip_source_keep adds a second. A successful open
  // takes over one of them; the other stays with this object, so the bytes can still be read once
  // zip_close has destroyed the archive.
  MemoryZip() {
    zip_error_t error;
    zip_error_init(&error);
    buffer_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer_ != nullptr) {
      zip_source_keep(buffer_);
      archive_ = zip_open_from_source(buffer_, ZIP_TRUNCATE, &error);
      if (archive_ == nullptr) zip_source_free(buffer_);  // drops the reference open did not take
    }
    if (archive_ == nullptr) failure_ = zip_error_strerror(&error);
    zip_error_fini(&error);
  }
  MemoryZip(const MemoryZip&) = delete;
  MemoryZip& operator=(const MemoryZip&) = delete;
  ~MemoryZip() {
    // Discarding writes nothing and releases the archive's own reference to the buffer. It runs
    // when a build stops before a successful finish; the kept reference is released separately
    // below.
    if (archive_ != nullptr) zip_discard(archive_);
    if (buffer_ != nullptr) zip_source_free(buffer_);
  }

  [[nodiscard]] std::optional<Error> add(std::string_view name, std::string data) {
    if (archive_ == nullptr) return archive_error();
    const std::string& stored = contents_.emplace_back(std::move(data));  // libzip reads it at close
    // The last argument 0 leaves the bytes owned by contents_: libzip neither copies nor frees
    // them, so the string must not move or change before zip_close.
    zip_source_t* source = zip_source_buffer(archive_, stored.data(), stored.size(), 0);
    if (source == nullptr) return archive_error();
    // Success passes ownership of the source to the archive. Without ZIP_FL_OVERWRITE a name
    // already in the archive makes the call fail, and the source then has to be freed here.
    const zip_int64_t index = zip_file_add(archive_, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return archive_error();
    }
    const auto member = static_cast<zip_uint64_t>(index);
    // The Unix mode sits in the upper 16 bits of the attributes: S_IFREG with 0644 is 0x81A4,
    // stored as 0x81A40000.
    if (zip_set_file_compression(archive_, member, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_external_attributes(archive_, member, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) != 0 ||
        zip_file_set_mtime(archive_, member, std::time(nullptr), 0) != 0) {
      return archive_error();
    }
    return std::nullopt;
  }

  // The finished archive's bytes.
  [[nodiscard]] Result<std::string> finish() {
    if (archive_ == nullptr) return *archive_error();
    // Member contents are read and compressed here, not in add. On failure the archive stays open,
    // so archive_error can still take its message and the destructor discards it.
    if (zip_close(archive_) != 0) {
      Error error = *archive_error();
      return error;
    }
    // A successful zip_close has already freed the handle. Clearing it keeps the destructor from
    // discarding it a second time and makes a later add or finish return an error.
    archive_ = nullptr;
    if (zip_source_open(buffer_) != 0) return archive_failure("cannot read the built archive");
    zip_stat_t st;
    zip_stat_init(&st);
    std::string bytes;
    if (zip_source_stat(buffer_, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0) {
      bytes.resize(static_cast<std::size_t>(st.size));
      const zip_int64_t got = zip_source_read(buffer_, bytes.data(), st.size);
      // A failed or short read is turned into an empty string, so the one check below covers it
      // together with a missing size.
      if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) bytes.clear();
    }
    zip_source_close(buffer_);
    if (bytes.empty()) return archive_failure("cannot read the built archive");
    return bytes;
  }

 private:
  [[nodiscard]] std::optional<Error> archive_error() const {
    if (archive_ == nullptr) return archive_failure("cannot create the archive: " + failure_);
    return archive_failure(std::string("cannot write the archive: ") + zip_strerror(archive_));
  }

  zip_source_t* buffer_ = nullptr;
  zip_t* archive_ = nullptr;
  std::string failure_;
  std::list<std::string> contents_;  // stable addresses until zip_close
};

// The summary's values may be absent: an empty text form becomes "not available" or "0".
// Duplicates read "yes" when either flag is truthy, whether the duplicate is active now or was
// only seen within the retention window.
std::string readme_text(const Json& beacon_summary) {
  const std::string history_begins =
      pyjson::text_form(member_or_null(beacon_summary, "history_begins_utc"), pyjson::TextRule::or_empty);
  const std::string retention =
      pyjson::text_form(member_or_null(beacon_summary, "retention_window_sec"), pyjson::TextRule::or_empty);
  const bool duplicate = pyjson::truthy(member_or_null(beacon_summary, "duplicate_connector_active")) ||
                         pyjson::truthy(member_or_null(beacon_summary, "duplicate_connector_detected_within_retention"));
  std::string text;
  text += "Flyvane v2 support bundle.\n";
  text += "This bundle contains bounded, redacted diagnostics and is never sent automatically.\n";
  text += "It is sent only after you explicitly click Send Support Bundle. The API key is not included.\n";
  text += "Known secrets and personal filesystem paths are redacted before upload.\n";
  text += "Diagnostics also provides Save Bundle Locally.\n";
  text += "\n";
  text += "Fenix beacon diagnostics:\n";
  text += "- History begins: " + (history_begins.empty() ? std::string("not available") : history_begins) + "\n";
  text += "- Retention window: " + (retention.empty() ? std::string("0") : retention) + " seconds\n";
  text += std::string("- Duplicate connectors detected in retained window: ") + (duplicate ? "yes" : "no") + "\n";
  text += "- Export this bundle immediately after the issue for the best preflight/start/taxi evidence.\n";
  return text;
}

// The redacted record with at most its last 512 events, as few more dropped from the front
// as it takes to fit DEFAULT_DIAGNOSTIC_HISTORY_MAX_BYTES; nullopt when even no events do not.
std::optional<std::string> bounded_integrity_member(const Json& integrity) {
  // Redaction comes first because masking changes lengths; the sizes measured below are then those
  // of the text really written.
  Json record = redact_data(integrity);
  const Json& listed = member_or_null(record, "recent_events");
  // This has to be a copy: listed refers into record, and with_last replaces that very entry on
  // each call. A value that is not a list counts as no events.
  Json all_events = listed.is_array() ? listed : Json::array();
  const std::size_t available = std::min(all_events.size(), SUPPORT_BUNDLE_MAX_INTEGRITY_EVENTS);
  // Rebuilds the list from the last kept events, in their old order: with 600 events and kept 512
  // it takes indices 88 to 599. kept must not exceed the event count, or the unsigned start index
  // wraps round.
  const auto with_last = [&](std::size_t kept) {
    Json events = Json::array();
    for (std::size_t i = all_events.size() - kept; i < all_events.size(); ++i) events.push_back(all_events[i]);
    record["recent_events"] = std::move(events);
  };
  const auto limit = static_cast<std::size_t>(DEFAULT_DIAGNOSTIC_HISTORY_MAX_BYTES);
  with_last(available);
  if (pretty_json_size(record) > limit) {
    // The size shrinks with every event dropped from the front: the most events that fit
    // are found by halving instead of one encoding per dropped event.
    std::size_t fits = 0;
    // Throughout the search too_many is a count known to exceed the limit, while fits is either a
    // count known to fit or the untested 0.
    std::size_t too_many = available;
    while (too_many - fits > 1) {
      // With 512 events the first probe is 256; if that fits the next is 384, otherwise 128. The
      // loop ends once the two bounds are neighbours, after about nine encodings.
      const std::size_t middle = fits + (too_many - fits) / 2;
      with_last(middle);
      (pretty_json_size(record) > limit ? too_many : fits) = middle;
    }
    // The last probe may have left the record with a count that was too large, so the chosen one
    // is put back. It is measured again because a result of 0 was never tested.
    with_last(fits);
    if (pretty_json_size(record) > limit) return std::nullopt;
  }
  return pretty_json(record);
}

// Completes an empty NAV/FMA evidence entry of the snapshot copy from the stored evidence.
void fill_stored_evidence(Json& snapshot, std::string_view key, std::string_view simulator,
                          const SupportBundleRequest& request) {
  // An entry that already holds something wins over the stored one. Without a settings path there
  // is no configuration folder to read from, and the snapshot stays as it was.
  if (pyjson::truthy(member_or_null(snapshot, key)) || !request.settings_path) return;
  const fs::path config_dir = request.settings_path->parent_path();
  Json stored = request.read_persisted_projection ? request.read_persisted_projection(config_dir, simulator)
                                                  : Json::object();
  snapshot[std::string(key)] = std::move(stored);
}

// Writes the archive under a temporary name and moves it to the first free bundle name.
Result<fs::path> place_bundle(const fs::path& export_dir, const std::string& stamp, std::string_view bytes) {
  // The temporary file lies in the export folder itself, so the later rename stays within one
  // directory. Its name lacks the bundle prefix, so is_support_bundle_name does not match it and
  // pruning passes over it.
  std::string pattern = (export_dir / ".flyvane_v2_bundle_XXXXXX.tmp").string();
  // The 4 is the length of ".tmp", the part after the X characters; the call writes the chosen
  // name back into pattern.
  const int raw_fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);  // 0600
  if (raw_fd < 0) return os_error(errno, export_dir.string());
  const fs::path temporary = pattern;
  posix_io::UniqueFd fd(raw_fd);
  // The error number comes in as an argument, so it is read before remove_file can overwrite
  // errno.
  const auto fail = [&temporary](int err) -> Error {
    (void)platform::remove_file(temporary);
    return os_error(err, temporary.string());
  };
  if (const int err = posix_io::write_all(fd.get(), bytes); err != 0) return fail(err);
  // The data has to reach the disk before the rename; otherwise a crash could leave a final bundle
  // name with incomplete contents.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (const int err = fd.close_checked(); err != 0) return fail(err);
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    // The first attempt uses the plain stamp, the second "-2", the last "-1000". The hyphen is
    // among the characters is_support_bundle_name accepts, so numbered bundles are still
    // recognised.
    const std::string suffix = attempt == 1 ? std::string() : "-" + std::to_string(attempt);
    const fs::path target = export_dir / (std::string(SUPPORT_BUNDLE_NAME_PREFIX) + stamp + suffix +
                                          std::string(SUPPORT_BUNDLE_NAME_SUFFIX));
    const int err = platform::rename_no_replace(temporary, target);
    if (err == 0) {
      (void)posix_io::fsync_directory(export_dir);
      return target;
    }
    // Only a taken name leads to another attempt; a different error would not be cured by a new
    // number, so the temporary file is removed and the error returned.
    if (err != EEXIST) return fail(err);
  }
  return fail(EEXIST);
}

// Members in writing order: each name with its content.
using BundleMembers = std::vector<std::pair<std::string_view, std::string>>;

// The members drawn from the diagnostic artifacts (after the profile selection), from the
// lifecycle integrity to the process inventory, each only when its value has the right form.
void add_artifact_members(const Json& artifacts, const Json& beacon_summary, BundleMembers& members) {
  // Returns null for an absent key and for a value that is not a list. An empty list passes, so
  // its member is still added.
  const auto sequence_member = [&artifacts](std::string_view key) -> const Json* {
    const Json* value = find_entry(artifacts, key);
    return value != nullptr && value->is_array() ? value : nullptr;
  };
  const Json& integrity = member_or_null(artifacts, "telemetry_lifecycle_integrity");
  // An empty mapping adds no member here, unlike the detection summary below, where being a
  // mapping is enough. The member is also left out when the record exceeds its limit even without
  // events.
  if (nonempty_mapping(integrity)) {
    if (auto member = bounded_integrity_member(integrity)) {
      members.emplace_back("telemetry_lifecycle_integrity.json", std::move(*member));
    }
  }
  const Json& detection = member_or_null(artifacts, "aircraft_detection_summary");
  if (detection.is_object()) members.emplace_back("aircraft_detection_summary.json", pretty_json(redact_data(detection)));
  if (const Json* history = sequence_member("aircraft_detection_history")) {
    members.emplace_back("aircraft_detection_history.ndjson",
                         bounded_redacted_ndjson(first_entries(*history, SUPPORT_BUNDLE_MAX_DETECTION_HISTORY_ROWS)));
  }
  for (std::size_t i = kFirstProfileMember; i < kFirstProfileMember + kProfileMemberCount; i += 2) {
    // The table supplies both the member name and the artifact key: "fenix_sensor_coverage.json"
    // is looked up as "fenix_sensor_coverage". The two members of a pair are independent, so one
    // can appear without the other.
    const std::string_view coverage_name = SUPPORT_BUNDLE_ALLOWED_ENTRIES[i];
    const std::string_view transitions_name = SUPPORT_BUNDLE_ALLOWED_ENTRIES[i + 1];
    const auto key_of = [](std::string_view member) { return member.substr(0, member.size() - 5); };  // ".json"
    const Json& coverage = member_or_null(artifacts, key_of(coverage_name));
    if (coverage.is_object()) members.emplace_back(coverage_name, pretty_json(redact_data(coverage)));
    if (const Json* transitions = sequence_member(key_of(transitions_name))) {
      members.emplace_back(transitions_name, bounded_redacted_ndjson(
                                                 first_entries(*transitions, SUPPORT_BUNDLE_MAX_PROFILE_TRANSITIONS)));
    }
  }
  // No entry cap is applied at this call, unlike the detection history and the transitions, which
  // are cut to a row count first.
  if (const Json* beacon_history = sequence_member("beacon_history")) {
    members.emplace_back("fenix_beacon_diagnostics.ndjson", bounded_redacted_ndjson(*beacon_history));
  }
  const Json& current_beacon = member_or_null(beacon_summary, "current");
  if (current_beacon.is_object()) {
    members.emplace_back("fenix_beacon_current.json", pretty_json(redact_data(current_beacon)));
  }
  if (const Json* health = sequence_member("sensor_health_history")) {
    members.emplace_back("beacon_sensor_health_history.ndjson", bounded_redacted_ndjson(*health));
  }
  if (const Json* profiles = sequence_member("profile_history")) {
    members.emplace_back("profile_detection_history.ndjson", bounded_redacted_ndjson(*profiles));
  }
  if (const Json* senders = sequence_member("sender_inventory")) {
    // The cut precedes the redaction, so redact_data walks at most 64 senders, or 32 processes
    // below.
    members.emplace_back("msfs_sender_inventory.json",
                         pretty_json(redact_data(first_entries(*senders, SUPPORT_BUNDLE_MAX_SENDER_INVENTORY))));
  }
  if (const Json* processes = sequence_member("process_inventory")) {
    members.emplace_back("connector_process_inventory.json",
                         pretty_json(redact_data(first_entries(*processes, SUPPORT_BUNDLE_MAX_PROCESS_INVENTORY))));
  }
}

// The export folder holds what supporters see of the pilot's machine: owner only. A link
// in its place is left as it is.
std::optional<Error> prepare_export_dir(const fs::path& dir) {
  if (auto error = atomic_file::ensure_directory(dir, 0700)) return error;
  struct stat st {};
  // Catches a folder that existed before with wider rights: 0755 masked with 077 leaves 055, so it
  // is set to 0700, while 0700 leaves 0 and is not touched. lstat reports a link as a link, which
  // fails S_ISDIR.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0 &&
      ::chmod(dir.c_str(), 0700) != 0) {
    return os_error(errno, dir.string());
  }
  return std::nullopt;
}

}  // namespace

// The inputs are copied before they are completed, so the request itself stays unchanged. The
// snapshot must be a mapping, whereas artifacts of another type are treated as none.
Result<SupportBundleResult> build_support_bundle(const SupportBundleRequest& request) {
  if (auto error = prepare_export_dir(request.export_dir)) return *error;
  const std::string stamp = request.timestamp && !request.timestamp->empty() ? *request.timestamp : utc_timestamp();
  if (!request.snapshot.is_object()) return Error{"TypeError", "the diagnostics snapshot must be a mapping"};

  const Json raw_artifacts = request.diagnostic_artifacts.is_object() ? request.diagnostic_artifacts : Json::object();
  // The selection works on the snapshot as the caller gave it, before stored evidence is filled
  // in.
  ProfileArtifactSelection selection = select_profile_diagnostic_artifacts(raw_artifacts, request.snapshot);
  const Json& artifacts = selection.artifacts;

  Json snapshot = request.snapshot;
  fill_stored_evidence(snapshot, "xplane_passive_evidence", "xplane", request);
  fill_stored_evidence(snapshot, "msfs_automatic_evidence", "msfs", request);
  // Moves only the selection record out; artifacts refers to the other field of the same object
  // and remains valid.
  snapshot["support_bundle_profile_selection"] = std::move(selection.selection);
  // Comes after the additions above, so stored evidence and the selection record are redacted
  // along with the rest.
  const Json redacted_snapshot = redact_data(snapshot);

  const Json& beacon_member = member_or_null(artifacts, "beacon_summary");
  const Json& beacon_summary = beacon_member.is_object() ? beacon_member : json_empty_object();

  std::string recent_log;
  // A missing file, a link or another kind of entry falls back to the text in memory under the
  // same two caps. A regular file that cannot be read fails the whole build instead.
  if (request.log_path && is_regular_file_itself(*request.log_path)) {
    auto text = read_recent_text(*request.log_path, request.max_log_bytes, request.max_log_lines);
    if (!text.ok()) return text.error();
    recent_log = std::move(text).value();
  } else {
    recent_log = capped_text(request.current_log_text, request.max_log_bytes, request.max_log_lines);
  }

  Json pending_items = Json::array();
  // A non-empty list in memory takes precedence over the file, even if none of its elements is a
  // mapping and nothing is collected.
  const bool payloads_given = request.pending_finish_payloads.is_array() && !request.pending_finish_payloads.empty();
  const bool pending_file_exists = request.pending_finish_path && entry_exists(*request.pending_finish_path);
  if (payloads_given) {
    for (const auto& payload : request.pending_finish_payloads) {
      if (payload.is_object()) pending_items.push_back(payload);
    }
  } else if (pending_file_exists) {
    for (auto& item : load_pending_finish_items(*request.pending_finish_path)) pending_items.push_back(std::move(item));
  }

  BundleMembers members;
  members.emplace_back("README.txt", readme_text(beacon_summary));
  members.emplace_back("diagnostics_snapshot.json", pretty_json(redacted_snapshot));
  members.emplace_back("recent_client_log.txt", std::move(recent_log));
  add_artifact_members(artifacts, beacon_summary, members);
  std::uint64_t periodic_size = 0;
  // An empty periodic log adds no member, while the recent client log is added even when empty
  // because it is a required entry.
  if (request.periodic_log_path && is_regular_file_itself(*request.periodic_log_path, &periodic_size) &&
      periodic_size > 0) {
    auto text = read_recent_text(*request.periodic_log_path, request.max_log_bytes, request.max_log_lines);
    if (!text.ok()) return text.error();
    members.emplace_back("recent_periodic_tasks.log", std::move(text).value());
  }
  if (request.settings_path && entry_exists(*request.settings_path)) {
    auto settings = redacted_json_from_file(*request.settings_path);
    if (!settings.ok()) return settings.error();
    members.emplace_back("launcher_settings_redacted.json", pretty_json(*settings));
  }
  // An existing file gets a summary even if no item was loaded from it; with neither items nor a
  // file the member is left out.
  if (!pending_items.empty() || pending_file_exists) {
    members.emplace_back("pending_finish_summary.json", pretty_json(build_pending_finish_summary(pending_items)));
  }

  MemoryZip zip;
  SupportBundleResult result;
  // Each content is moved into the archive object, so members holds only names of use afterwards.
  // Those are views of literals or of the constexpr table and need no owner.
  for (auto& [name, data] : members) {
    if (auto error = zip.add(name, std::move(data))) return *error;
    result.entries.emplace_back(name);
  }
  auto bytes = zip.finish();
  if (!bytes.ok()) return bytes.error();
  auto placed = place_bundle(request.export_dir, stamp, *bytes);
  if (!placed.ok()) return placed.error();
  result.path = std::move(placed).value();
  return result;
}

}  // namespace flyvane_v2::core::diagnostics
