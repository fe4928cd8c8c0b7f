// The probe's writer thread and file retention: JSON lines into at most three bounded part
// files per retention scope, with byte reserves for the terminal and priority lines, and
// pruning of the folder before every new part.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe.hpp"

namespace flyvane_v2::core {

using namespace nav_fma_probe;

namespace {

constexpr std::string_view kPrefix = "nav_fma_probe_";
constexpr std::string_view kPartSuffix = ".jsonl";
constexpr std::size_t kWriteBuffer = 65536;

// A line with a number that is not finite.
struct LineValueError : std::domain_error {
  using std::domain_error::domain_error;
};

// Gives the short text stored as the writer's error. The system_error handler covers throw_errno
// and also filesystem_error, which derives from it, so file trouble from either source reads the
// same. Other types go by their own name, cut to 80 characters.
std::string error_kind(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error&) {
    return "OSError";
  } catch (const LineValueError&) {
    return "ValueError";
  } catch (...) {
    return current_exception_bare_type_name().substr(0, 80);
  }
}

[[noreturn]] void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// One open part: a descriptor opened without following links, owner-only as the pilot's
// own data, written through a buffer.
class PartFile {
 public:
  explicit PartFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw_errno("open " + path.string());
    // A part left from before keeps its mode through O_TRUNC: take others' access away.
    if (::fchmod(fd, 0600) != 0) {
      // close may overwrite errno, so the value from fchmod is saved and put back before
      // throw_errno reads it.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      throw_errno("fchmod " + path.string());
    }
    // Until fdopen succeeds no stream owns the descriptor, and a constructor that throws gets no
    // destructor call, so each failure path here has to close fd itself.
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      throw_errno("fdopen " + path.string());
    }
    // Buffering may only be set before the first operation on the stream.
    std::setvbuf(file_, nullptr, _IOFBF, kWriteBuffer);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  // Ignores the result of fclose. Call close() first where a failed last write has to be noticed.
  ~PartFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void write(std::string_view line) {
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) throw_errno("write part");
  }
  void flush() {
    if (std::fflush(file_) != 0) throw_errno("flush part");
  }
  // The buffered rest is written here, so a full disk may first show at this point. file_ is
  // cleared before fclose because the stream is gone even when that fails; the destructor then has
  // nothing to close twice.
  void close() {
    std::FILE* file = std::exchange(file_, nullptr);
    if (file != nullptr && std::fclose(file) != 0) throw_errno("close part");
  }

 private:
  std::FILE* file_ = nullptr;
};

bool is_part_name(std::string_view name) {
  // The strict comparison asks for at least one character between prefix and suffix: the bare
  // nav_fma_probe_.jsonl, 20 characters long, is refused.
  return name.size() > kPrefix.size() + kPartSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kPartSuffix);
}

std::string two_digits(std::int64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 2) digits.insert(0, 1, '0');
  return digits;
}

// Sets `key` keeping its place when present.
void set_key(Json& mapping, const char* key, Json value) { mapping[key] = std::move(value); }

}  // namespace

// Deletes the oldest parts to make room for the one about to be opened, then drops the deleted
// ones from paths_. Parts of protect_scope are passed over. Errors from listing, lstat or removal
// are thrown, and inside write_loop that ends the writer.
void NavFmaProbe::prune_files(const std::optional<std::string>& protect_scope) {
  struct Entry {
    std::string name;
    std::int64_t mtime_ns;
  };
  std::vector<Entry> entries;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(output_dir_)) {
    std::string name = entry.path().filename().string();
    if (!is_part_name(name)) continue;
    // Taken by name alone and never followed: a link is ordered, and deleted, as itself.
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) throw_errno("lstat " + entry.path().string());
    // Seconds and nanoseconds become one integer so the order is exact: 5 s and 20 ns give
    // 5000000020.
    entries.push_back({std::move(name), static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                            static_cast<std::int64_t>(info.st_mtim.tv_nsec)});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.mtime_ns < b.mtime_ns; });
  std::string protected_prefix;
  if (protect_scope && !protect_scope->empty()) {
    // The closing underscore keeps scope a1 from also protecting the parts of scope a12. An empty
    // prefix means that nothing is protected.
    protected_prefix = std::string(kPrefix) + session_id_ + "_" + *protect_scope + "_";
  }
  const auto remove_quietly = [](const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw std::filesystem::filesystem_error("remove", path, ec);
  };
  // Stops below the maximum, not at it, since the caller adds a file next: with a maximum of 10,
  // ten parts are cut to nine.
  while (entries.size() >= PROBE_RETAINED_FILES_MAX) {
    const auto victim = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
      return protected_prefix.empty() || !entry.name.starts_with(protected_prefix);
    });
    // Just protected parts are left, so the folder stays at or above the limit rather than losing
    // them.
    if (victim == entries.end()) break;
    // Copied out because the erase below destroys the entry, while the name is still needed to
    // find its health file.
    const std::string name = victim->name;
    remove_quietly(output_dir_ / name);
    entries.erase(victim);
    // X_part02.jsonl has the stem X. X_health.json belongs to all parts of that stem, so it goes
    // only with the last of them.
    const std::size_t part = name.rfind("_part");
    const std::string stem = part == std::string::npos ? name : name.substr(0, part);
    const std::string stem_part = stem + "_part";
    const bool sibling_left = std::any_of(entries.begin(), entries.end(),
                                          [&](const Entry& entry) { return entry.name.starts_with(stem_part); });
    if (!sibling_left) remove_quietly(output_dir_ / (stem + "_health.json"));
  }
  // Taken after the folder work, so threads that need lock_ do not wait for the disk.
  const std::lock_guard lock(lock_);
  std::vector<std::filesystem::path> kept;
  for (const std::filesystem::path& path : paths_) {
    const std::string name = path.filename().string();
    const bool listed = path.parent_path() == output_dir_ &&
                        std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
    if (listed) kept.push_back(path);
  }
  paths_ = std::move(kept);
}

// Records the error name, then counts what the ending writer will not write. The event in hand
// counts towards the terminal and marker losses alone; each event still queued raises dropped_ as
// well.
void NavFmaProbe::writer_error_path(const std::string& type_name, const std::optional<Event>& in_hand) {
  std::optional<std::string> writer_scope;
  {
    const std::lock_guard lock(lock_);
    writer_error_ = type_name;
    writer_scope = writer_scope_id_;
  }
  const auto count_lost = [&](const Event& event) {
    if (event.terminal()) ++terminal_event_dropped_;
    if (event.event_type == "MARKER") {
      ++marker_dropped_;
      if (event.retention_scope_id() == writer_scope) ++writer_scope_marker_dropped_;
    }
  };
  if (in_hand) count_lost(*in_hand);
  while (std::optional<Event> event = queue_.try_take()) {
    ++dropped_;
    count_lost(*event);
  }
}

// Takes each event through the same steps: scope change, encoding, change of part, limit check,
// write. in_hand keeps the event until it is written or counted as dropped, so an exception midway
// lets writer_error_path count it. After stop_flag_ is set the loop goes on until the queue is
// empty.
void NavFmaProbe::write_loop() {
  std::optional<std::string> scope_id;
  std::unique_ptr<PartFile> handle;
  std::int64_t size = 0, scope_part = 0, scope_written = 0, scope_changes = 0, scope_markers = 0,
               scope_file_dropped = 0, scope_marker_file_dropped = 0;
  std::optional<Event> in_hand;
  // The caps of a quarter and a half of a part hold both reserves together to three quarters at
  // most, so even a small part keeps room for ordinary lines.
  const std::int64_t priority_reserve = std::min(PRIORITY_EVENT_RESERVE_BYTES, PROBE_PART_MAX_BYTES / 4);
  const std::int64_t terminal_reserve_bytes =
      std::min(PROBE_PART_MAX_BYTES / 2, std::max<std::int64_t>(SESSION_END_RESERVE_BYTES, 2048));
  try {
    while (!stop_flag_.load() || !queue_.empty()) {
      // The short wait lets the loop look at stop_flag_ again while no events arrive.
      in_hand = queue_.take(std::chrono::milliseconds(100));
      if (!in_hand) continue;
      const Event& event = *in_hand;
      const std::string event_scope =
          event.retention_scope_id() && !event.retention_scope_id()->empty() ? *event.retention_scope_id()
                                                                              : std::string("unbound-unknown");
      // The first event comes through here too, since an empty optional equals no string. Closing
      // the part makes the next line open one named after the new scope, and the scope counts
      // restart with it.
      if (event_scope != scope_id) {
        if (handle) {
          handle->close();
          handle.reset();
        }
        scope_id = event_scope;
        size = scope_part = scope_written = scope_changes = scope_markers = scope_file_dropped =
            scope_marker_file_dropped = 0;
        {
          const std::lock_guard lock(lock_);
          writer_scope_id_ = scope_id;
        }
        writer_scope_file_dropped_.store(0);
        writer_scope_marker_dropped_.store(0);
        writer_scope_bytes_written_.store(0);
        writer_scope_markers_written_.store(0);
      }
      const bool terminal = event.terminal();
      const bool priority = event.priority();
      const bool marker = event.event_type == "MARKER";
      std::optional<std::string> line;
      if (!terminal) {
        line = encode_event_line(event);
      } else {
        // The terminal lines carry the statistics, set into the event's mapping.
        Json mapping = event.to_dict();
        // The run-wide totals go on SESSION_END alone; the scope_ values further down go on every
        // terminal event.
        if (event.event_type == "SESSION_END") {
          Json by_candidate = Json::object();
          {
            const std::lock_guard lock(lock_);
            for (const auto& [id, count] : continuous_suppressed_by_candidate_) by_candidate[id] = count;
          }
          set_key(mapping, "queue_dropped", dropped_.load());
          set_key(mapping, "file_dropped", file_dropped_.load());
          set_key(mapping, "queue_high_water_mark", high_water_.load());
          set_key(mapping, "continuous_noise_suppressed", continuous_noise_suppressed_.load());
          set_key(mapping, "changes_written", changes_written_.load());
          set_key(mapping, "markers_written", markers_written_.load());
          set_key(mapping, "continuous_suppressed_by_candidate", std::move(by_candidate));
          set_key(mapping, "marker_dropped", marker_dropped_.load());
          set_key(mapping, "terminal_event_dropped", terminal_event_dropped_.load());
        }
        // Read before this line is written, so scope_bytes_written leaves out the line that
        // carries it.
        set_key(mapping, "scope_bytes_written", scope_written);
        set_key(mapping, "scope_parts_written", scope_part);
        set_key(mapping, "scope_changes_written", scope_changes);
        set_key(mapping, "scope_markers_written", scope_markers);
        set_key(mapping, "scope_file_dropped", scope_file_dropped);
        // Joins the losses the event brought with it to the markers refused here for lack of room:
        // 2 and 1 give 3.
        set_key(mapping, "scope_marker_dropped", event.scope_marker_dropped.value_or(0) + scope_marker_file_dropped);
        line = encode_line(mapping);
      }
      // This does not skip one event: the throw reaches the catch below and ends the writer,
      // recorded as ValueError.
      if (!line) throw LineValueError("Out of range float values are not JSON compliant");
      const auto line_size = static_cast<std::int64_t>(line->size());
      std::int64_t normal_limit = PROBE_PART_MAX_BYTES - terminal_reserve_bytes;
      // The last allowed part has no successor, so ordinary lines must leave the priority reserve
      // free as well. With parts of 100000 bytes and reserves of 8000 (terminal) and 4000
      // (priority), the limit is 92000 in earlier parts and 88000 in the last.
      if (scope_part == PROBE_PARTS_PER_FLIGHT) normal_limit = std::max<std::int64_t>(0, normal_limit - priority_reserve);
      // A priority line moves on to a new part too, though the reserve here could have held it. A
      // terminal line stays and uses the reserve.
      if (handle && scope_part < PROBE_PARTS_PER_FLIGHT && size + line_size > normal_limit && !terminal) {
        handle->close();
        handle.reset();
      }
      if (!handle && scope_part < PROBE_PARTS_PER_FLIGHT) {
        ++scope_part;
        const std::filesystem::path path = output_dir_ / (std::string(kPrefix) + session_id() + "_" + *scope_id +
                                                          "_part" + two_digits(scope_part) + std::string(kPartSuffix));
        // Pruned before the file is created, so the new part cannot be among the candidates.
        prune_files(scope_id);
        handle = std::make_unique<PartFile>(path);
        {
          const std::lock_guard lock(lock_);
          paths_.push_back(path);
        }
        size = 0;
        // normal_limit was worked out before scope_part went up, so entering the last part takes
        // the priority reserve off now. The earlier deduction did not apply in that case, so it
        // comes off once.
        if (scope_part == PROBE_PARTS_PER_FLIGHT) {
          normal_limit = std::max<std::int64_t>(0, normal_limit - priority_reserve);
        }
      }
      const std::int64_t hard_limit = terminal ? PROBE_PART_MAX_BYTES : PROBE_PART_MAX_BYTES - terminal_reserve_bytes;
      std::int64_t write_limit = priority ? hard_limit : normal_limit;
      // Goes by the type alone: an event whose priority() is true but whose type is not a priority
      // one still keeps out of the last part's reserve.
      if (scope_part == PROBE_PARTS_PER_FLIGHT && !is_priority_event_type(event.event_type)) {
        write_limit = std::min(write_limit, hard_limit - priority_reserve);
      }
      // A line that does not fit is dropped whole and counted, never cut. The part stays open, so
      // a shorter line may still go in later.
      if (!handle || size + line_size > write_limit) {
        ++file_dropped_;
        writer_scope_file_dropped_.store(++scope_file_dropped);
        if (terminal) ++terminal_event_dropped_;
        if (marker) {
          ++marker_dropped_;
          writer_scope_marker_dropped_.store(++scope_marker_file_dropped);
        }
        in_hand.reset();
        continue;
      }
      handle->write(*line);
      size += line_size;
      scope_written += line_size;
      ++written_;
      writer_scope_bytes_written_.store(scope_written);
      if (event.event_type == "CHANGE") {
        ++changes_written_;
        ++scope_changes;
      } else if (marker) {
        ++markers_written_;
        ++scope_markers;
      }
      if (terminal) {
        // The buffered lines must leave the process before write_scope_report is given the folder.
        // A report that fails with a std::exception is counted and writing goes on.
        handle->flush();
        if (collaborators_.scope_report) {
          try {
            collaborators_.scope_report->write_scope_report(output_dir_, event.identity->probe_session_id, *scope_id);
          } catch (const std::exception&) {
            ++analysis_failures_;
          }
        } else {
          ++scope_reports_skipped_;
        }
        writer_scope_markers_written_.store(scope_markers);
      }
      in_hand.reset();
    }
  } catch (...) {
    // Every error ends the writer the same way: recorded, what was queued counted as
    // lost, the part closed.
    writer_error_path(error_kind(std::current_exception()), in_hand);
    // A failure of this close is swallowed, so the error recorded above stays the one reported.
    try {
      if (handle) handle->close();
    } catch (...) {
    }
    return;
  }
  try {
    if (handle) handle->close();
  } catch (...) {
    // An error closing the last part at the end is not recorded.
  }
}

}  // namespace flyvane_v2::core
