/*
 * Delivers spooled session folders to the backend from one background thread. Each pass of run_
 * rescans the spool, takes one item that is due, and sends it through upload, upload_item and
 * request, whose reply read_upload_reply turns into a result. Progress is kept on disk as
 * acknowledgement files, written after the backend accepts an item, so a new process carries on
 * where the last one ended. Back-off counts live in run_ alone and start afresh with the thread.
 * Owners talk to the thread through stop_ and wake_, and read its delivery records and last error
 * under separate locks.
 */
#include "flyvane_v2/audit/uploader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"

namespace flyvane_v2::audit {
namespace {

constexpr std::size_t UPLOAD_REPLY_MAX_BYTES = 65536;
constexpr std::size_t UPLOAD_MAX_DELIVERY_RECORDS = 8;
constexpr double UPLOAD_IDLE_WAIT_SEC = 2.0;
constexpr double UPLOAD_STOP_JOIN_SEC = 2.0;
constexpr std::size_t UPLOAD_USER_AGENT_MAX = 128;

// A failure of one item or one scanned session. `file_or_value` marks the file-system
// failures and bad values, which an attempt records as retryable; the others (a member
// missing from session.json or a sidecar) reach the worker loop unrecorded.
class UploadError : public std::runtime_error {
 public:
  UploadError(std::string kind, const std::string& message, bool file_or_value)
      : std::runtime_error(message), kind_(std::move(kind)), file_or_value_(file_or_value) {}
  [[nodiscard]] const std::string& kind() const noexcept { return kind_; }
  [[nodiscard]] bool file_or_value() const noexcept { return file_or_value_; }

 private:
  std::string kind_;
  bool file_or_value_;
};

// Follows links and sets no practical size limit. A failure is marked as a file failure, so upload
// records it and allows a retry.
std::string upload_read_bytes(const std::filesystem::path& path) {
  atomic_file::ReadOptions options;
  options.refuse_links = false;
  options.max_bytes = std::numeric_limits<std::uint64_t>::max();
  Result<std::string> bytes = atomic_file::read_file_safe(path, options);
  if (!bytes.ok()) throw UploadError(bytes.error().kind_name, bytes.error().message, true);
  return std::move(bytes).value();
}

Json upload_read_json(const std::filesystem::path& path) {
  pyjson::ParseResult parsed = pyjson::parse(upload_read_bytes(path));
  if (!parsed.ok()) throw UploadError(parsed.error().kind_name, parsed.error().message, true);
  return std::move(parsed).value();
}

// Returns a reference into `document`, which must outlive its use. A missing key is thrown with
// the flag false, so it passes through upload unrecorded and is caught in run_ or pending.
const Json& upload_member(const Json& document, std::string_view key) {
  if (!document.is_object()) throw UploadError("AttributeError", "spool record is not an object", false);
  const auto it = document.find(key);
  if (it == document.end()) throw UploadError("KeyError", std::string(key), false);
  return *it;
}

// Looks at the entry itself, not at a link's target, so a dangling link counts as existing.
bool upload_entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool upload_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Created when absent, else only its modification time moves.
void upload_touch(const std::filesystem::path& path) {
  // No O_TRUNC: an existing file keeps its contents.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const Error e = os_error(errno, path.string());
    throw UploadError(e.kind_name, e.message, true);
  }
  const int rc = ::futimens(fd, nullptr);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) {
    const Error e = os_error(err, path.string());
    throw UploadError(e.kind_name, e.message, true);
  }
}

// Letter case is ignored and the part between prefix and suffix is not checked. An acknowledgement
// such as chunk_000001.jsonl.gz.ack fails the suffix test, so it is not taken for a chunk.
bool upload_is_chunk_name(std::string name) {
  name = text::ascii_lower(name);
  return name.size() >= std::strlen("chunk_.jsonl.gz") && name.starts_with("chunk_") && name.ends_with(".jsonl.gz");
}

// chunk_000001.jsonl.gz -> chunk_000001.jsonl.json
std::filesystem::path upload_sidecar_of(const std::filesystem::path& chunk) {
  std::filesystem::path sidecar = chunk;
  return sidecar.replace_extension(".json");
}


// Accepts 1 to 64 characters from A-Z and underscore. RATE_LIMITED passes; HTTP_429 does not,
// because of its digits.
bool upload_canonical_code(std::string_view code) {
  return !code.empty() && code.size() <= 64 &&
         std::all_of(code.begin(), code.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

bool upload_header_safe(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u != '\r' && u != '\n' && u != '\0' && u < 0x80;
  });
}

std::string upload_now_text() { return iso_time::isoformat_utc(std::chrono::system_clock::now()); }

std::string upload_without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

double upload_monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// An empty result means no usable acknowledgement. It cannot equal a real digest, so
// session_pending then offers session.json for upload. Stripping removes the line feed that
// upload_item writes after the digest.
std::string acknowledged_session_digest(const std::filesystem::path& session_dir) {
  const std::filesystem::path ack = session_dir / ".session.ack";
  if (!upload_entry_exists(ack)) return {};
  try {
    const std::string text = upload_read_bytes(ack);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? text::strip(text) : std::string();
  } catch (const UploadError&) {
    return {};  // unreadable: counts as none, so the session is sent again
  }
}

// A missing chunks folder gives an empty list and no error. `error` is set when the folder exists
// but listing it failed, and the list may then be partial. The sort matters because directory
// order is unspecified and chunks are sent in list order.
std::vector<std::filesystem::path> session_chunk_files(const std::filesystem::path& session_dir,
                                                       std::error_code* error) {
  std::vector<std::filesystem::path> chunks;
  std::error_code ec;
  const std::filesystem::path dir = session_dir / "chunks";
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (upload_is_chunk_name(it->path().filename().string())) chunks.push_back(it->path());
  }
  std::error_code missing;
  if (error && ec && std::filesystem::exists(dir, missing)) *error = ec;
  std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  return chunks;
}

// Appends to the full name, giving chunk_000001.jsonl.gz.ack, so it cannot collide with the
// sidecar, which replaces the last extension.
std::filesystem::path chunk_ack_path(const std::filesystem::path& chunk) {
  return chunk.parent_path() / (chunk.filename().string() + ".ack");
}

// The flag changes under the mutex, so a waiter cannot miss it between testing the flag and going
// to sleep.
void UploadSignal::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

// The signal stays set until this call; a wait on a signal already set returns at once.
void UploadSignal::clear() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool UploadSignal::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

// True means set, false means the time ran out. A negative time-out counts as zero, and the
// predicate absorbs spurious wake-ups.
bool UploadSignal::wait(double timeout_sec) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeout_sec)), [this] { return set_; });
  return set_;
}

SensorAuditUploadWorker::SensorAuditUploadWorker(Options options)
    : spool_root_(std::move(options.spool_root)),
      server_url_(upload_without_trailing_slashes(options.server_url)),
      api_key_(std::move(options.api_key)),
      user_agent_(options.user_agent.empty() ? std::string("flyvane-v2-sensor-audit")
                                             : text::truncate_code_points(options.user_agent, UPLOAD_USER_AGENT_MAX)),
      ca_bundle_(std::move(options.ca_bundle)),
      on_collection_disabled_(std::move(options.on_collection_disabled)) {}

SensorAuditUploadWorker::~SensorAuditUploadWorker() {
  // stop_ comes before wake_: in the other order the thread could wake, clear wake_, find stop_
  // unset and go back to an idle wait.
  stop_.set();
  wake_.set();
  // The thread uses this object: wait for it (its request waits are bounded by the time-out).
  if (thread_) (void)thread_->join();
}

// Returns false if not configured or if a thread is still alive. stop_ must be cleared first,
// since an earlier stop or a collection-disabled reply leaves it set and run_ would end at once.
bool SensorAuditUploadWorker::start() {
  if (!configured() || running()) return false;
  stop_.clear();
  thread_.reset();
  thread_.emplace("flyvane_v2_sensor_audit_upload", [this] { run_(); }, /*daemon=*/true);
  return true;
}

// The join is limited to 2 s, so the thread may still be busy with a request on return; running()
// tells. With `wait` false it only signals.
void SensorAuditUploadWorker::stop(bool wait) {
  stop_.set();
  wake_.set();
  if (wait && thread_) (void)thread_->join(UPLOAD_STOP_JOIN_SEC);
}

bool SensorAuditUploadWorker::running() const { return thread_ && thread_->alive(); }

// Hands out a copy made under the lock, so the caller can use it while the thread goes on changing
// the record. An unknown session gives an empty object.
Json SensorAuditUploadWorker::delivery_snapshot(std::string_view session_uuid) const {
  std::lock_guard lock(delivery_lock_);
  const auto it = delivery_.find(session_uuid);
  return it == delivery_.end() ? Json::object() : *it;
}

std::string SensorAuditUploadWorker::last_error() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

void SensorAuditUploadWorker::set_last_error(std::string text) {
  std::lock_guard lock(error_mutex_);
  last_error_ = std::move(text);
}

// Counts 1 to 4 pick entries 0 to 3, and higher counts stay at entry 3: count 7 gives min(6, 3) =
// 3. A non-retryable failure is not dropped; it waits the fixed longer-term delay constant before
// its next attempt.
double SensorAuditUploadWorker::retry_delay(int count, bool retryable) {
  if (!retryable) return UPLOAD_NON_RETRYABLE_DELAY_SEC;
  return BACKOFF_SEC[std::clamp(count - 1, 0, 3)];
}

// Collects at most one item from each session folder, ordered by the folder's modification time,
// oldest first. A session that fails to read sets the last error and is skipped, so it does not
// hold up the others. Failure to list the root itself is thrown to run_.
std::vector<PendingItem> SensorAuditUploadWorker::pending() {
  std::vector<PendingItem> items;
  std::error_code ec;
  if (!std::filesystem::exists(spool_root_, ec)) return items;
  std::vector<std::pair<double, std::filesystem::path>> entries;
  for (std::filesystem::directory_iterator it(spool_root_); it != std::filesystem::directory_iterator(); ++it) {
    struct stat st {};
    // An entry whose stat fails gets time 0.0 and so sorts to the front; session_pending then
    // decides whether it is usable.
    const double modified = ::stat(it->path().c_str(), &st) == 0
                                ? static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9
                                : 0.0;
    entries.emplace_back(modified, it->path());
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [modified, path] : entries) {
    try {
      for (PendingItem& item : session_pending(path)) items.push_back(std::move(item));
    } catch (const UploadError& e) {
      set_last_error(e.kind());
    } catch (const std::filesystem::filesystem_error&) {
      set_last_error("OSError");
    }
  }
  return items;
}

// Finds the next step of one session: session.json, then chunks in name order, then finish.json.
// Returning a single item enforces this order, because a later step shows up only after the
// earlier one has its acknowledgement.
std::vector<PendingItem> SensorAuditUploadWorker::session_pending(const std::filesystem::path& session_dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(session_dir, ec)) return {};
  const std::filesystem::path session = session_dir / "session.json";
  if (!upload_regular_file(session)) return {};
  const std::string digest = core::sha256_hex(upload_read_bytes(session));
  // Compares content, not mere presence: if session.json is rewritten after its acknowledgement,
  // the digests differ and it is sent again ahead of the remaining chunks.
  if (acknowledged_session_digest(session_dir) != digest) return {{session, "session"}};
  for (const std::filesystem::path& chunk : session_chunk_files(session_dir)) {
    if (upload_entry_exists(chunk_ack_path(chunk))) continue;
    if (upload_regular_file(upload_sidecar_of(chunk))) return {{chunk, "chunk"}};
    return {};  // sealed but its sidecar not yet written: the session waits
  }
  // Reached when each listed chunk has its acknowledgement, so finish is offered after them.
  if (upload_regular_file(session_dir / "finish.json") && !upload_entry_exists(session_dir / ".finish.ack")) {
    return {{session_dir / "finish.json", "finish"}};
  }
  return {};
}

// Wraps upload_item and keeps the session's delivery record. File failures and bad values become a
// retryable result; other UploadErrors pass through before the record is touched. The last_
// members it reads were set by request during the same call.
UploadResult SensorAuditUploadWorker::upload(const std::filesystem::path& path, std::string_view kind) {
  // Chunks lie one level deeper, in <session>/chunks/, so two steps up reach the session folder
  // instead of one.
  const std::filesystem::path session_dir = kind == "chunk" ? path.parent_path().parent_path() : path.parent_path();
  const std::string session_id = session_dir.filename().string();
  const std::string endpoint = std::string(SENSOR_AUDIT_ENDPOINT_PREFIX) + std::string(kind);
  const std::string attempt_at = upload_now_text();
  UploadResult result;
  try {
    result = upload_item(path, kind);
  } catch (const UploadError& e) {
    if (!e.file_or_value()) throw;
    set_last_error(e.kind());
    last_http_status_.reset();
    last_application_error_ = e.kind();
    result = {false, true};
  }
  // Taken after the request has ended, so delivery_snapshot does not wait on the network.
  std::lock_guard lock(delivery_lock_);
  // Holds the table at 8 sessions: a ninth pushes out the first entry in the object's own order. A
  // session already present evicts nothing.
  if (!delivery_.contains(session_id) && delivery_.size() >= UPLOAD_MAX_DELIVERY_RECORDS) {
    delivery_.erase(delivery_.begin());
  }
  Json& record = delivery_[session_id];
  if (!record.is_object()) record = Json::object();
  record["last_upload_attempt_at_utc"] = attempt_at;
  record["last_http_status"] = last_http_status_ ? Json(*last_http_status_) : Json(nullptr);
  // Success leaves the fields of an earlier failure in the record, so a reader should compare the
  // attempt and success times.
  if (result.ok) {
    record["last_upload_success_at_utc"] = upload_now_text();
    return result;
  }
  std::optional<std::int64_t> sequence;
  if (kind == "chunk") {
    const std::string name = path.filename().string();
    const std::size_t start = name.find('_');
    // For chunk_000001.jsonl.gz, start is 5 and end is 12, so the text parsed is the 6 characters
    // 000001, giving sequence 1.
    const std::size_t end = start == std::string::npos ? start : name.find_first_of("_.", start + 1);
    pyfloat::NumberTextOptions strict;
    strict.strip_whitespace = false;
    sequence = start == std::string::npos
                   ? std::nullopt
                   : pyfloat::parse_int_text(std::string_view(name).substr(start + 1, end - start - 1), strict);
    if (!sequence) throw UploadError("ValueError", "chunk name without a sequence: " + name, true);
  }
  record["last_failed_endpoint"] = endpoint;
  record["last_failed_chunk_sequence"] = sequence ? Json(*sequence) : Json(nullptr);
  record["last_application_error_code"] = last_application_error_ ? Json(*last_application_error_) : Json(nullptr);
  if (kind == "chunk") {
    const auto failed = record.find("chunks_failed");
    // Counts failed attempts, not distinct chunks: one chunk that fails three times adds 3.
    record["chunks_failed"] = (failed == record.end() ? 0 : failed->get<std::int64_t>()) + 1;
  }
  return result;
}

// Sends one item and writes its acknowledgement after an accepted reply. If the process ends
// between the two, the item is sent again, so the backend can receive the same item twice.
UploadResult SensorAuditUploadWorker::upload_item(const std::filesystem::path& path, std::string_view kind) {
  const std::filesystem::path session_dir = kind == "chunk" ? path.parent_path().parent_path() : path.parent_path();
  // Read for each kind, so a session.json without this member stops finish and session uploads
  // too. text_form runs before the temporary document is destroyed, which keeps the member's
  // reference valid.
  const std::string uuid = pyjson::text_form(
      upload_member(upload_read_json(session_dir / "session.json"), "audit_session_uuid"), pyjson::TextRule::as_str);
  if (kind == "session") {
    std::string body = upload_read_bytes(path);
    // Taken from the very bytes being sent, and before the body is moved away. If session.json is
    // rewritten during the request, the stored digest no longer matches and the new content is
    // sent later.
    const std::string digest = core::sha256_hex(body);
    const UploadResult result = request(std::string(SENSOR_AUDIT_ENDPOINT_PREFIX) + "session", std::move(body),
                                        {{"Content-Type", "application/json"}});
    if (result.ok) {
      atomic_file::WriteOptions options;
      options.fsync_directory = false;
      if (auto error = atomic_file::write_file_atomic(session_dir / ".session.ack", digest + "\n", options)) {
        throw UploadError(error->kind_name, error->message, true);
      }
    }
    return result;
  }
  if (kind == "finish") {
    const UploadResult result = request(std::string(SENSOR_AUDIT_ENDPOINT_PREFIX) + "finish", upload_read_bytes(path),
                                        {{"Content-Type", "application/json"}});
    if (result.ok) upload_touch(session_dir / ".finish.ack");
    return result;
  }
  // Must stay alive until the headers are built, because the three members below are references
  // into it.
  const Json sidecar = upload_read_json(upload_sidecar_of(path));
  const Json& sequence = upload_member(sidecar, "chunk_sequence");
  const Json& compressed = upload_member(sidecar, "compressed_sha256");
  const Json& size = upload_member(sidecar, "uncompressed_size");
  const UploadResult result =
      request(std::string(SENSOR_AUDIT_ENDPOINT_PREFIX) + "chunk", upload_read_bytes(path),
              {{"Content-Type", "application/gzip"},
               {"X-Audit-Session-UUID", uuid},
               {"X-Audit-Chunk-Sequence", pyjson::text_form(sequence, pyjson::TextRule::as_str)},
               {"X-Audit-Compressed-SHA256", pyjson::text_form(compressed, pyjson::TextRule::as_str)},
               {"X-Audit-Uncompressed-Size", pyjson::text_form(size, pyjson::TextRule::as_str)}});
  if (result.ok) {
    upload_touch(chunk_ack_path(path));
    // Counted after the acknowledgement file is in place; if upload_touch throws, the chunk is not
    // counted and stays pending.
    uploaded_chunks_.fetch_add(1);
  }
  return result;
}

// Makes one POST without retrying; spacing of attempts is left to run_. It returns a result for
// transport failures and HTTP replies but throws UploadError when the URL cannot be parsed.
UploadResult SensorAuditUploadWorker::request(std::string_view endpoint, std::string body,
                                              std::vector<std::pair<std::string, std::string>> headers) {
  // Cleared first so that upload does not record a status or code from an earlier item.
  last_http_status_.reset();
  last_application_error_.reset();
  // For requests refused before sending: no HTTP status is set, and the result is non-retryable,
  // so the long delay applies.
  const auto fail_unsent = [this](std::string kind) {
    set_last_error(kind);
    last_application_error_ = std::move(kind);
    return UploadResult{false, false};
  };
  const std::string url = server_url_ + std::string(endpoint);
  const std::optional<integrations::UrlParts> target = integrations::parse_http_url(url);
  if (!target) throw UploadError("ValueError", "unknown url type: " + url, true);
  // The pilot's key travels only over TLS or to this machine.
  if (target->scheme != "https" && !integrations::is_loopback_host(target->host)) return fail_unsent("ValueError");

  integrations::HttpRequest http;
  http.url = url;
  http.body = std::move(body);
  http.headers = {{"X-API-Key", api_key_}, {"Accept", "application/json"}, {"User-Agent", user_agent_}};
  for (auto& [name, value] : headers) {
    const std::string lowered = text::ascii_lower(name);
    // A caller's header replaces a default of the same name, whatever its letter case, so the name
    // is not sent twice.
    std::erase_if(http.headers, [&lowered](const auto& h) { return text::ascii_lower(h.first) == lowered; });
    http.headers.emplace_back(std::move(name), std::move(value));
  }
  // Values come from files: one that would split a header line, or is not ASCII, is not sent.
  for (const auto& [name, value] : http.headers) {
    if (!upload_header_safe(value)) return fail_unsent("ValueError");
  }
  http.wait_timeout_sec = UPLOAD_TIMEOUT_SEC;
  http.total_timeout_sec = std::numeric_limits<double>::infinity();
  http.max_reply_bytes = UPLOAD_REPLY_MAX_BYTES;
  http.truncate_reply = true;
  http.ca_bundle = ca_bundle_;
  const integrations::HttpOutcome outcome = integrations::http_post_once(http);

  if (const auto* failure = std::get_if<integrations::HttpFailure>(&outcome)) {
    static const std::map<std::string, std::string, std::less<>> retryable_kinds{
        {"RemoteDisconnected", "RemoteDisconnected"},
        {"ConnectionResetError", "ConnectionResetError"},
        {"ConnectionAbortedError", "ConnectionAbortedError"}};
    std::string kind;
    bool retryable = true;
    if (failure->error_class == "TimeoutError") {
      // A time-out before the request went out is filed as a connection failure, URLError; after
      // that it keeps its own name. Both are retryable.
      kind = failure->request_sent ? "TimeoutError" : "URLError";
    } else if (const auto it = retryable_kinds.find(failure->error_class); it != retryable_kinds.end()) {
      kind = it->second;
    } else if (failure->error_class == "ValueError" || failure->error_class == "MemoryError") {
      kind = failure->error_class;
      // These two take the long delay; the other transport failures use the growing back-off.
      retryable = false;
    } else {
      kind = "URLError";  // not delivered: resolution, refusal, TLS, unsupported scheme
    }
    set_last_error(kind);
    last_application_error_ = kind;
    return {false, retryable};
  }
  const UploadReplyReading reading = read_upload_reply(std::get<integrations::HttpReply>(outcome));
  if (reading.last_error) set_last_error(*reading.last_error);
  last_http_status_ = reading.http_status;
  last_application_error_ = reading.application_error;
  if (reading.collection_disabled) {
    // The flag and stop_ are set before the handler runs, so it already sees collection as
    // disabled. The handler runs on the upload thread without delivery_lock_, so it may call
    // delivery_snapshot, but it must not destroy this object, whose destructor waits for that
    // thread.
    collection_disabled_.store(true);
    stop_.set();
    if (on_collection_disabled_) {
      try {
        on_collection_disabled_();
      } catch (...) {
        // The backend's answer stands whatever the owner's handler does.
      }
    }
  }
  return reading.result;
}

// Interprets a reply without touching the worker's state, so its outcome depends on the reply
// alone.
UploadReplyReading read_upload_reply(const platform::HttpReply& reply) {
  UploadReplyReading reading;
  if (reply.status >= 200 && reply.status <= 299) {
    pyjson::ParseResult parsed = pyjson::parse(reply.body);
    if (!parsed.ok()) {
      // A success status with an unparsable body returns early: http_status is not filled in and
      // the parse error serves as the application error.
      reading.last_error = parsed.error().kind_name;
      reading.application_error = parsed.error().kind_name;
      return reading;
    }
    reading.http_status = reply.status;
    // A 2xx status alone is not acceptance; the body must be an object with a truthy "ok". The
    // body {} gives missing_ok_ack and a non-retryable result, so no acknowledgement is written.
    const bool accepted = parsed->is_object() && pyjson::truthy(member_or_null(*parsed, "ok"));
    if (!accepted) reading.application_error = "missing_ok_ack";
    reading.result = {accepted, false};
    return reading;
  }
  reading.last_error = "HTTP " + std::to_string(reply.status);
  reading.http_status = reply.status;
  pyjson::ParseResult parsed = pyjson::parse(reply.body);
  const Json document = parsed.ok() ? std::move(parsed).value() : Json::object();
  Json detail = document.is_object() ? member_or_null(document, "detail") : Json(nullptr);
  // Accepts both {"detail": "CODE"} and {"detail": {"code": "CODE"}}. The inner value is copied
  // first, because it lives inside the object being overwritten.
  if (detail.is_object()) detail = Json(member_or_null(detail, "code"));
  const std::string code = detail.is_string() ? detail.get<std::string>() : std::string();
  // Free text from the backend does not reach the delivery record; whatever is not a canonical
  // code becomes http_error.
  reading.application_error = upload_canonical_code(code) ? code : std::string("http_error");
  // Looser than the canonical test: " collection_disabled " still ends collection, although its
  // application_error is http_error.
  if (text::ascii_upper(text::strip(code)) == "COLLECTION_DISABLED") {
    reading.collection_disabled = true;
    reading.last_error = "COLLECTION_DISABLED";
    reading.result = {false, false};
    return reading;
  }
  // 429 and 500 upwards use the growing back-off; others, such as 404, wait the non-retryable
  // delay.
  reading.result = {false, reply.status == 429 || reply.status >= 500};
  return reading;
}

// Sends one item per pass and then rescans, since an acknowledgement may reveal the session's next
// step. `failures` maps a path to its failure count and the monotonic time of its next attempt.
void SensorAuditUploadWorker::run_() {
  std::map<std::filesystem::path, std::pair<int, double>> failures;
  while (!stop_.is_set()) {
    std::vector<PendingItem> items;
    try {
      items = pending();
    } catch (const std::exception&) {
      set_last_error("OSError");
      wake_.wait(UPLOAD_IDLE_WAIT_SEC);
      wake_.clear();
      continue;
    }
    // Forgets items that are no longer pending, so the map does not grow without end and old due
    // times do not shorten the waits below.
    std::erase_if(failures, [&items](const auto& entry) {
      return std::none_of(items.begin(), items.end(), [&entry](const PendingItem& i) { return i.path == entry.first; });
    });
    if (items.empty()) {
      wake_.wait(UPLOAD_IDLE_WAIT_SEC);
      // Cleared before the next scan: a wake that arrives during that scan stays set and ends the
      // following wait at once.
      wake_.clear();
      continue;
    }
    const double now = upload_monotonic();
    const auto due_of = [&failures](const PendingItem& item) {
      const auto it = failures.find(item.path);
      // An item that has not failed is due at 0.0, so it goes ahead of items being retried.
      return it == failures.end() ? 0.0 : it->second.second;
    };
    std::vector<PendingItem> eligible;
    for (const PendingItem& item : items) {
      if (due_of(item) <= now) eligible.push_back(item);
    }
    // Stable, so items with equal due times keep the oldest-session-first order from pending.
    std::stable_sort(eligible.begin(), eligible.end(),
                     [&due_of](const PendingItem& a, const PendingItem& b) { return due_of(a) < due_of(b); });
    if (eligible.empty()) {
      double next = std::numeric_limits<double>::infinity();
      for (const auto& [path, entry] : failures) next = std::min(next, entry.second);
      // Keeps the wait between 0.05 and 1 s: a retry due in 0.01 s waits 0.05, one due in 30 s
      // waits 1. New work is therefore noticed within about a second even without a wake.
      wake_.wait(std::min(1.0, std::max(0.05, next - now)));
      wake_.clear();
      continue;
    }
    const PendingItem& item = eligible.front();
    // This starting value stands if upload throws, so an exception is treated as a retryable
    // failure and the thread lives on.
    UploadResult result{false, true};
    try {
      result = upload(item.path, item.kind);
    } catch (const UploadError& e) {
      set_last_error(e.kind());
    } catch (const std::exception&) {
      set_last_error("Exception");
    }
    if (result.ok) {
      failures.erase(item.path);
      continue;
    }
    if (collection_disabled_.load()) return;
    const int count = (failures.contains(item.path) ? failures[item.path].first : 0) + 1;
    // Uses a fresh clock reading, not `now`, because the request may have taken long and the delay
    // should start at its end.
    failures[item.path] = {count, upload_monotonic() + retry_delay(count, result.retryable)};
  }
}

}  // namespace flyvane_v2::audit
