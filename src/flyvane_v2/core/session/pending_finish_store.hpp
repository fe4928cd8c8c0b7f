// The finishes the backend has not confirmed yet: an ordered queue, oldest first, mirrored
// whole into pending_flight_finish.json in the configuration folder so that a crash or a
// restart loses none of them. Entries are immutable and shared, so the queue is copied
// cheaply and every change assigns a new queue. Main (Tk) thread only; no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

struct FlightFinishedPayload;

inline constexpr const char* PENDING_FINISH_FILE_NAME = "pending_flight_finish.json";
// A larger file is not ours to parse: it is moved aside like a corrupt one.
inline constexpr std::uint64_t PENDING_FINISH_MAX_FILE_BYTES = 64u * 1024u * 1024u;

using PendingFinishEntry = std::shared_ptr<const Json>;
using PendingFinishQueue = std::vector<PendingFinishEntry>;

// The stored form of a finish: the sanitised copy of a mapping (absent for anything
// else), or of a payload record's to_dict (absent when that fails or is no mapping).
[[nodiscard]] std::optional<Json> finish_payload_to_mapping(const Json& payload);
[[nodiscard]] std::optional<Json> finish_payload_to_mapping(const FlightFinishedPayload& payload);

// An entry's "event_id" as trimmed text; "" when missing, null or empty.
[[nodiscard]] std::string pending_finish_event_id(const Json& entry);

class PendingFinishStore {
 public:
  using LogSink = std::function<void(const std::string&)>;

  // An empty (after trimming) config_dir gives a store without a file.
  explicit PendingFinishStore(std::string config_dir, LogSink log = {},
                              iso_time::WallClock clock = iso_time::now_utc);

  [[nodiscard]] std::optional<std::filesystem::path> record_path() const;

  // The file's entries in file order. A file that cannot be parsed, a link, a non-regular
  // or oversize file is moved aside once ("<name>.unreadable-<UTC time>") with one log
  // line, and counts as empty. A regular file that cannot be opened or read just now (no
  // permission, another program holding it) stays where it is, is neither replaced nor
  // deleted, counts as empty and is read again by the next load; one log line until it
  // reads again. An older single finish nested too deeply to be written back into the
  // items list is left out with one log line.
  [[nodiscard]] PendingFinishQueue load();
  // Replaces the file with {"saved_at", "items"} (mappings only, none nested deeper than
  // the file can read back); true when replaced.
  [[nodiscard]] bool write(const PendingFinishQueue& entries);
  // Queues the finish (an entry with its event id is refreshed in place, else appended),
  // then writes the queue: true only when both happened. An unconvertible payload, or one
  // nested too deeply to be stored, changes nothing.
  [[nodiscard]] bool persist(const Json& payload);
  [[nodiscard]] bool persist(const FlightFinishedPayload& payload);
  // Removes every entry with the trimmed event id, then rewrites the file, or deletes it
  // when the queue is empty.
  void clear(std::string_view event_id);

  [[nodiscard]] const PendingFinishQueue& queue() const noexcept { return queue_; }
  void set_queue(PendingFinishQueue queue) { queue_ = std::move(queue); }

 private:
  // unreadable_now: a file there that could not be read this time; it is read again on the
  // next look and never replaced meanwhile.
  enum class FileCheck { unchecked, usable, blocked, unreadable_now };
  [[nodiscard]] bool persist_mapping(std::optional<Json> mapping);
  // The parsed file when it is usable; sets file_check_ either way.
  [[nodiscard]] std::optional<Json> inspect(const std::filesystem::path& path);
  // Whether the file at `path` may be replaced or deleted: never one we could not read
  // and could not move aside.
  [[nodiscard]] bool may_replace_file(const std::filesystem::path& path);
  // Moves an unusable file out of the way; `blocked` when one stays that must not be
  // overwritten.
  FileCheck set_aside_unusable(const std::filesystem::path& path, const std::string& reason);
  void log(const std::string& line) const;

  std::string config_dir_;
  LogSink log_;
  iso_time::WallClock clock_;
  PendingFinishQueue queue_;
  FileCheck file_check_ = FileCheck::unchecked;
};

}  // namespace flyvane_v2::core
