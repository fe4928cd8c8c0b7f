/*
 * Keeps unconfirmed finishes in memory and mirrors the whole queue into one JSON file. persist
 * converts a payload, puts it in the queue and writes; clear drops the entries of one event and
 * rewrites or deletes the file. load only returns what the file holds and leaves the queue alone,
 * so a caller has to hand the result to set_queue before the first persist or clear, or the file
 * is replaced without those entries. file_check_ carries what the last look at the file found, and
 * may_replace_file consults it before the file is replaced or deleted.
 */
#include "flyvane_v2/core/session/pending_finish_store.hpp"

#include <cerrno>
#include <exception>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/finish_payload_sanitizing.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core {

namespace fs = std::filesystem;

namespace {

// The file wraps every entry in {"items": [...]}: two levels of the reader's nesting limit
// that an entry cannot use, or a finish written would not read back.
constexpr std::size_t kMaxEntryDepth = pyjson::ParseOptions{}.max_depth - 2;

// Whether containers nest deeper than `limit` levels (the value itself is the first);
// looks no further down than that.
[[nodiscard]] bool nests_deeper_than(const Json& value, std::size_t limit) {
  // Scalars add no level. With limit 1, {"a": 1} passes, while {"a": []} is too deep because the
  // inner array arrives with limit 0. The limit also bounds the recursion.
  if (!value.is_object() && !value.is_array()) return false;
  if (limit == 0) return true;
  for (const Json& member : value) {
    if (nests_deeper_than(member, limit - 1)) return true;
  }
  return false;
}

[[nodiscard]] bool storable(const Json& entry) {
  return entry.is_object() && !nests_deeper_than(entry, kMaxEntryDepth);
}

}  // namespace

std::optional<Json> finish_payload_to_mapping(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  return sanitize_finish_payload_mapping(payload);
}

std::optional<Json> finish_payload_to_mapping(const FlightFinishedPayload& payload) {
  Json mapping;
  try {
    mapping = payload.to_dict();
  } catch (const std::exception&) {
    // A record that fails to convert becomes an absent mapping, which persist reports as false
    // instead of letting the exception reach its caller.
    return std::nullopt;
  }
  if (!mapping.is_object()) return std::nullopt;
  return sanitize_finish_payload_mapping(std::move(mapping));
}

std::string pending_finish_event_id(const Json& entry) {
  if (!entry.is_object()) return {};
  const auto it = entry.find("event_id");
  if (it == entry.end() || it->is_null()) return {};
  // Ids that are not strings are compared by their text, so the number 7 and the string " 7 " name
  // the same event. A blank id comes out empty, the same as none.
  return text::strip(it->is_string() ? it->get<std::string>() : pyfloat::py_str(*it));
}

PendingFinishStore::PendingFinishStore(std::string config_dir, LogSink log, iso_time::WallClock clock)
    : config_dir_(text::strip(config_dir)), log_(std::move(log)), clock_(std::move(clock)) {}

std::optional<fs::path> PendingFinishStore::record_path() const {
  if (config_dir_.empty()) return std::nullopt;
  return fs::path(config_dir_) / PENDING_FINISH_FILE_NAME;
}

void PendingFinishStore::log(const std::string& line) const {
  if (log_) log_(line);
}

PendingFinishStore::FileCheck PendingFinishStore::set_aside_unusable(const fs::path& path, const std::string& reason) {
  auto moved = platform::move_unreadable_aside(path);
  if (moved.ok()) {
    log("Finish reliability | pending_file_unreadable moved_to=" + moved->filename().string() + " reason=" + reason);
    // The path is free now, so a new file may be written there.
    return FileCheck::usable;
  }
  // Reported once: the retry reloads an empty queue every few seconds.
  if (file_check_ != FileCheck::blocked) {
    log("Finish reliability | pending_file_unreadable moved_to=- reason=" + reason +
        " error=" + moved.error().describe());
  }
  return FileCheck::blocked;
}

std::optional<Json> PendingFinishStore::inspect(const fs::path& path) {
  platform::EntryStatus status;
  const int err = platform::entry_status(path, status);
  if (err != 0) {
    // No file means nothing to lose. Any other error leaves the state as it was, so a store that
    // has not yet had a good look still refuses to write and looks again next time.
    if (err == ENOENT) file_check_ = FileCheck::usable;
    return std::nullopt;
  }
  auto read = atomic_file::read_file_safe(path, {.max_bytes = PENDING_FINISH_MAX_FILE_BYTES});
  if (!read.ok()) {
    // A regular file within the bound that fails to open or read is not corrupt: a
    // permission or another program holding it passes, and its finishes must not be lost.
    const bool passing = status.kind == platform::EntryKind::regular && status.size <= PENDING_FINISH_MAX_FILE_BYTES;
    if (!passing) {
      file_check_ = set_aside_unusable(path, read.error().describe());
      return std::nullopt;
    }
    if (file_check_ != FileCheck::unreadable_now) {
      log("Finish reliability | pending_file_unreadable_now kept=" + path.filename().string() +
          " reason=" + read.error().describe() + " (read again at the next retry)");
    }
    file_check_ = FileCheck::unreadable_now;
    return std::nullopt;
  }
  auto parsed = pyjson::parse(*read);
  if (!parsed.ok()) {
    file_check_ = set_aside_unusable(path, parsed.error().describe());
    return std::nullopt;
  }
  if (!parsed->is_object()) {
    file_check_ = set_aside_unusable(path, "top level is not an object");
    return std::nullopt;
  }
  file_check_ = FileCheck::usable;
  return std::move(parsed).value();
}

bool PendingFinishStore::may_replace_file(const fs::path& path) {
  // Looks at the file only while its state is open: usable is answered from the earlier look, and
  // blocked stays refused until load inspects again. The look may itself move a corrupt file
  // aside, after which the path counts as usable.
  if (file_check_ == FileCheck::unchecked || file_check_ == FileCheck::unreadable_now) (void)inspect(path);
  return file_check_ == FileCheck::usable;
}

PendingFinishQueue PendingFinishStore::load() {
  PendingFinishQueue entries;
  const auto path = record_path();
  if (!path) return entries;
  const std::optional<Json> document = inspect(*path);
  if (!document) return entries;
  const auto items = document->find("items");
  if (items != document->end() && items->is_array()) {
    for (const Json& item : *items) {
      if (item.is_object()) entries.push_back(std::make_shared<const Json>(item));
    }
    return entries;
  }
  // An older file held a single finish, under "payload" or as the whole document. Only
  // this form can hold one nested too deeply for the items list; it is left out, since
  // writing it would make the whole file unreadable.
  const auto single = document->find("payload");
  const Json& finish = single != document->end() && single->is_object() ? *single : *document;
  if (!storable(finish)) {
    log("Finish reliability | pending_entry_skipped reason=nested deeper than " + std::to_string(kMaxEntryDepth) +
        " levels");
    return entries;
  }
  entries.push_back(std::make_shared<const Json>(finish));
  return entries;
}

bool PendingFinishStore::write(const PendingFinishQueue& entries) {
  const auto path = record_path();
  if (!path || !may_replace_file(*path)) return false;
  Json items = Json::array();
  // Null entries and ones that would not read back are left out of the file but stay in the queue.
  for (const PendingFinishEntry& entry : entries) {
    if (entry && storable(*entry)) items.push_back(*entry);
  }
  Json record = Json::object();
  record["saved_at"] = iso_time::isoformat_utc(clock_());
  record["items"] = std::move(items);
  atomic_file::WriteOptions options;
  // Only the owning user may read or write the file.
  options.mode = 0600;
  options.fsync_directory = true;
  options.create_parents = true;
  // A true result here means the write failed.
  if (atomic_file::write_file_atomic(*path, payload_json_text(record), options)) return false;
  file_check_ = FileCheck::usable;
  return true;
}

bool PendingFinishStore::persist(const Json& payload) { return persist_mapping(finish_payload_to_mapping(payload)); }

bool PendingFinishStore::persist(const FlightFinishedPayload& payload) {
  return persist_mapping(finish_payload_to_mapping(payload));
}

bool PendingFinishStore::persist_mapping(std::optional<Json> mapping) {
  if (!mapping || !storable(*mapping)) return false;
  const std::string event_id = pending_finish_event_id(*mapping);
  auto entry = std::make_shared<const Json>(std::move(*mapping));
  PendingFinishQueue next = queue_;
  bool replaced = false;
  // An entry without an id has nothing to be matched by, so persisting it twice queues it twice.
  // With ids, a queue A, B, C that receives B again stays three long and B keeps its turn.
  if (!event_id.empty()) {
    for (PendingFinishEntry& existing : next) {
      if (existing && pending_finish_event_id(*existing) == event_id) {
        existing = entry;
        replaced = true;
        break;
      }
    }
  }
  if (!replaced) next.push_back(std::move(entry));
  // Queued before the write: a finish whose file write fails is still retried while the
  // client runs.
  queue_ = std::move(next);
  return write(queue_);
}

void PendingFinishStore::clear(std::string_view event_id) {
  const std::size_t queue_before = queue_.size();
  const std::string wanted = text::strip(event_id);
  PendingFinishQueue next;
  next.reserve(queue_.size());
  for (const PendingFinishEntry& entry : queue_) {
    // A blank id removes nothing, and null entries are kept; the file is still brought in line
    // with the queue below.
    if (wanted.empty() || !entry || pending_finish_event_id(*entry) != wanted) next.push_back(entry);
  }
  queue_ = std::move(next);
  const std::size_t queue_after = queue_.size();
  if (queue_before != queue_after) {
    log("Finish reliability | pending_clear event_id=" + (wanted.empty() ? std::string("-") : wanted) +
        " queue_before=" + std::to_string(queue_before) + " queue_after=" + std::to_string(queue_after));
  }
  const auto path = record_path();
  if (!path) return;
  // An empty queue deletes the file rather than storing an empty list, and only when the file may
  // be touched: one that could not be read stays.
  if (!queue_.empty()) {
    (void)write(queue_);
  } else if (may_replace_file(*path)) {
    (void)platform::remove_file(*path);
  }
}

}  // namespace flyvane_v2::core
