// The FacilityData terminal history: the ended requests and their transitions of the last
// seven days in one bounded JSON file, loaded once at construction and rewritten whole
// after every change to an ended request. Failures are counted, never raised.
#include <algorithm>
#include <set>
#include <system_error>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics_core.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics {

namespace {

// A missing or non-text schema counts as no match. The type test must come first, because get_ref
// throws on any other type.
bool schema_is(const Json& value, std::string_view schema) {
  const Json& found = member_or_null(value, "schema");
  return found.is_string() && found.get_ref<const std::string&>() == schema;
}

// The members of a stored list: a false-like value has none, a mapping or a text gives
// nothing usable; another number or true refuses the whole load.
struct ListRefused {};
std::vector<Json> stored_list(const Json& value, std::size_t keep_last) {
  if (!pyjson::truthy(value) || value.is_object() || value.is_string()) return {};
  if (!value.is_array()) throw ListRefused{};
  // Skips from the front, so the end of an overlong list survives: 20 stored members with
  // keep_last 16 give skip 4 and members 5 to 20.
  const std::size_t skip = value.size() > keep_last ? value.size() - keep_last : 0;
  return {value.begin() + static_cast<std::ptrdiff_t>(skip), value.end()};
}

// The oldest time still retained, in Unix seconds: a clock of 1700000000 gives 1699395200. Callers
// drop what is strictly below it, so an entry exactly seven days old stays.
double cutoff_seconds(const iso_time::WallClock& utc_now) {
  return iso_time::unix_seconds(utc_now()) - static_cast<double>(FACILITYDATA_RETENTION_SECONDS);
}

}  // namespace

// Fills the lifecycle records and transitions from the file, then writes the file back. Each early
// return leaves both the file and the in-memory state as they were. Only failures to size, read,
// parse or list the contents are counted; an absent, foreign or wrongly sized file is simply
// ignored.
void RunwayGeometryDiagnosticCollector::Core::load_terminal_history() {
  if (!evidence_path) return;
  std::error_code error;
  // symlink_status does not follow a link, so a link at this path is recognised and refused
  // instead of its target being read.
  const std::filesystem::file_status status = std::filesystem::symlink_status(*evidence_path, error);
  if (error || std::filesystem::is_symlink(status) || !std::filesystem::is_regular_file(status)) return;
  const std::uintmax_t size = std::filesystem::file_size(*evidence_path, error);
  if (error) {
    ++local_persistence_failure_count;
    return;
  }
  if (size == 0 || size > MAX_FACILITYDATA_STORAGE_BYTES) return;
  atomic_file::ReadOptions read_options;
  // The limit applies to the read as well, since the size test above was a separate look at a file
  // that may have grown since.
  read_options.max_bytes = MAX_FACILITYDATA_STORAGE_BYTES;
  const Result<std::string> bytes = atomic_file::read_file_safe(*evidence_path, read_options);
  if (!bytes.ok()) {
    ++local_persistence_failure_count;
    return;
  }
  const pyjson::ParseResult parsed = pyjson::parse(bytes.value());
  if (!parsed.ok()) {
    ++local_persistence_failure_count;
    return;
  }
  const Json& document = parsed.value();
  if (!document.is_object() || !schema_is(document, FACILITYDATA_STORE_SCHEMA)) return;
  const double cutoff = cutoff_seconds(utc_now);
  try {
    std::set<std::string> loaded;
    for (const Json& item : stored_list(member_or_null(document, "requests"), MAX_REQUEST_LIFECYCLE_RECORDS)) {
      Json record = values::sanitize_persisted_tree(item);
      if (!record.is_object()) continue;
      const std::string uuid = pyjson::text_form(member_or_null(record, "request_uuid"), pyjson::TextRule::or_empty);
      const Json& pending = member_or_null(record, "pending");
      // Only ended requests are restored: pending must be present and exactly false. A record
      // without an id is useless here, as the id is the key that its transitions are matched by.
      if (!schema_is(record, FACILITYDATA_LIFECYCLE_SCHEMA) || uuid.empty() || !pending.is_boolean() ||
          pending.get<bool>() || trust::utc_timestamp(member_or_null(record, "terminal_at_utc")) < cutoff) {
        continue;
      }
      // If two stored records share an id, the later one replaces the earlier.
      lifecycle_records[uuid] = std::move(record);
      loaded.insert(uuid);
    }
    for (const Json& item : stored_list(member_or_null(document, "transitions"), MAX_FACILITYDATA_TRANSITIONS)) {
      Json entry = values::sanitize_persisted_tree(item);
      // A transition is taken only when its request was restored above, so the requests must be
      // loaded first and no transition is left without its record.
      if (!entry.is_object() || !schema_is(entry, FACILITYDATA_LIFECYCLE_SCHEMA) ||
          !loaded.contains(pyjson::text_form(member_or_null(entry, "request_uuid"), pyjson::TextRule::or_empty)) ||
          trust::utc_timestamp(member_or_null(entry, "observed_at_utc")) < cutoff) {
        continue;
      }
      // The counter ends at the highest stored number whatever the order: 7, 9, 8 gives 9. A
      // false-like sequence counts as 0, and one that cannot be read leaves the counter alone
      // while its entry is still kept.
      const Json& sequence = member_or_null(entry, "sequence");
      const std::optional<std::int64_t> number =
          pyjson::truthy(sequence) ? json_readers::integer(sequence, json_readers::kTruncatedOrIntegerText)
                                   : std::optional<std::int64_t>(0);
      if (number) lifecycle_transition_sequence = std::max(lifecycle_transition_sequence, *number);
      lifecycle_transitions.push_back(Transition{std::move(entry), std::nullopt});
      if (lifecycle_transitions.size() > MAX_FACILITYDATA_TRANSITIONS) lifecycle_transitions.pop_front();
    }
  } catch (const ListRefused&) {
    // stored_list refuses before its loop begins. A refused request list therefore restores
    // nothing, while a refused transition list leaves the requests already restored in memory. The
    // file is not rewritten in either case.
    ++local_persistence_failure_count;
    return;
  }
  // Rewriting at once removes from disk the entries that were expired or refused above.
  persist_terminal_history_locked();
}

// Selects the ended, unexpired requests and their transitions, then sheds entries until the
// encoded text fits the storage limit. Works on copies, so the records in memory keep everything.
// Gives nullopt when the document cannot be encoded or cannot be made small enough.
std::optional<std::string> RunwayGeometryDiagnosticCollector::Core::encode_terminal_history_locked() const {
  const double cutoff = cutoff_seconds(utc_now);
  std::deque<Json> stored_requests;
  for (const Json& record : lifecycle_records) {
    const Json& pending = member_or_null(record, "pending");
    // Requests still running, or with no usable pending flag, never reach the file.
    if (!pending.is_boolean() || pending.get<bool>()) continue;
    if (trust::utc_timestamp(member_or_null(record, "terminal_at_utc")) < cutoff) continue;
    stored_requests.push_back(record);
    if (stored_requests.size() > MAX_REQUEST_LIFECYCLE_RECORDS) stored_requests.pop_front();
  }
  // Built after the request cap was applied, so transitions of requests pushed out by it are left
  // out too.
  std::set<std::string> kept;
  for (const Json& record : stored_requests)
    kept.insert(pyjson::text_form(member_or_null(record, "request_uuid"), pyjson::TextRule::or_empty));
  std::deque<Json> stored_transitions;
  for (const Transition& transition : lifecycle_transitions) {
    if (!kept.contains(pyjson::text_form(member_or_null(transition.entry, "request_uuid"), pyjson::TextRule::or_empty)))
      continue;
    if (trust::utc_timestamp(member_or_null(transition.entry, "observed_at_utc")) < cutoff) continue;
    stored_transitions.push_back(transition.entry);
    if (stored_transitions.size() > MAX_FACILITYDATA_TRANSITIONS) stored_transitions.pop_front();
  }
  Json retention = Json::object();
  retention["cleanup_trigger"] = "collector_start_and_terminal_transition";
  retention["max_request_records"] = static_cast<std::int64_t>(MAX_REQUEST_LIFECYCLE_RECORDS);
  retention["max_storage_bytes"] = static_cast<std::int64_t>(MAX_FACILITYDATA_STORAGE_BYTES);
  retention["max_transitions"] = static_cast<std::int64_t>(MAX_FACILITYDATA_TRANSITIONS);
  retention["retention_seconds"] = FACILITYDATA_RETENTION_SECONDS;
  // Taken once, so repeated encodings differ only by the entries dropped between them.
  const std::string updated = utc_text();
  // Captures the lists by reference: each call encodes what the trimming loops have left.
  const auto encode = [&]() {
    Json document = Json::object();
    document["requests"] = Json::array();
    for (const Json& record : stored_requests) document["requests"].push_back(record);
    document["retention"] = retention;
    document["schema"] = FACILITYDATA_STORE_SCHEMA;
    document["transitions"] = Json::array();
    for (const Json& entry : stored_transitions) document["transitions"].push_back(entry);
    document["updated_at_utc"] = updated;
    return values::strict_sorted_json(document);
  };
  std::optional<std::string> bytes = encode();
  // Transitions are given up first, from the front and one per pass, so a request's record
  // outlasts its step-by-step detail. A failed encoding ends the loop.
  while (bytes && bytes->size() > MAX_FACILITYDATA_STORAGE_BYTES && !stored_transitions.empty()) {
    stored_transitions.pop_front();
    bytes = encode();
  }
  // Reached with work to do only once every transition is gone and the text is still above 262144
  // bytes. Requests then go from the front in the same way.
  while (bytes && bytes->size() > MAX_FACILITYDATA_STORAGE_BYTES && !stored_requests.empty()) {
    const std::string uuid =
        pyjson::text_form(member_or_null(stored_requests.front(), "request_uuid"), pyjson::TextRule::or_empty);
    stored_requests.pop_front();
    std::erase_if(stored_transitions, [&](const Json& entry) {
      return pyjson::text_form(member_or_null(entry, "request_uuid"), pyjson::TextRule::or_empty) == uuid;
    });
    bytes = encode();
  }
  if (bytes && bytes->size() > MAX_FACILITYDATA_STORAGE_BYTES) return std::nullopt;
  return bytes;
}

// Without a path the history lives in memory only. When encoding fails, the previous file stays
// untouched and the failure is counted.
void RunwayGeometryDiagnosticCollector::Core::persist_terminal_history_locked() {
  if (!evidence_path) return;
  const std::optional<std::string> bytes = encode_terminal_history_locked();
  if (!bytes) {
    ++local_persistence_failure_count;
    return;
  }
  // Written through a fsynced temporary file and one rename: a crash never leaves an empty
  // file that the next start would refuse.
  atomic_file::WriteOptions options;
  // The folder may not exist yet when the first history is written.
  options.create_parents = true;
  // A true-like return is the error, so the counter rises only when the write failed.
  if (atomic_file::write_file_atomic(*evidence_path, *bytes, options)) ++local_persistence_failure_count;
}

}  // namespace flyvane_v2::core::runway_geometry_diagnostics
