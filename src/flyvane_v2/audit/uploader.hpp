// Restart-safe, low-priority upload worker for compressed audit chunks. Delivers every
// session folder of the spool root, one file at a time, in the order the acknowledgement
// files leave due: the session record, its chunks by name, its finish record. Nothing of
// its own is durable: a restarted worker resumes from the spool alone. A failing file is
// retried on its back-off schedule for as long as it stays pending, never given up.
//
// Threads: the owner's thread constructs, starts, notifies and stops; every scan and upload
// runs on the worker's own thread. The counters are atomics; the delivery records sit
// behind `_delivery_lock`, a leaf lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"

namespace flyvane_v2::platform {
struct HttpReply;
}

namespace flyvane_v2::audit {

inline constexpr double UPLOAD_TIMEOUT_SEC = 15.0;
inline constexpr double BACKOFF_SEC[] = {5.0, 15.0, 30.0, 60.0};
inline constexpr double UPLOAD_NON_RETRYABLE_DELAY_SEC = 60.0;
inline constexpr std::string_view SENSOR_AUDIT_ENDPOINT_PREFIX = "/api/flyvane/v2/sensor-audit/";

// A settable flag a thread can wait on with a time limit.
class UploadSignal {
 public:
  void set();
  void clear();
  [[nodiscard]] bool is_set() const;
  // True when the flag is set by the end of the wait.
  bool wait(double timeout_sec);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

struct PendingItem {
  std::filesystem::path path;
  std::string kind;  // "session", "chunk" or "finish"
  bool operator==(const PendingItem&) const = default;
};

struct UploadResult {
  bool ok = false;
  bool retryable = false;
  bool operator==(const UploadResult&) const = default;
};

// The digest `.session.ack` of a session folder holds, trimmed; empty when it is absent,
// unreadable or not ASCII.
[[nodiscard]] std::string acknowledged_session_digest(const std::filesystem::path& session_dir);
// The chunk files of a session folder (chunk_*.jsonl.gz, any case), by name; none without a
// chunks folder. A chunks folder that exists but cannot be listed sets `error` when given.
[[nodiscard]] std::vector<std::filesystem::path> session_chunk_files(const std::filesystem::path& session_dir,
                                                                     std::error_code* error = nullptr);
// chunk_000001.jsonl.gz -> chunk_000001.jsonl.gz.ack
[[nodiscard]] std::filesystem::path chunk_ack_path(const std::filesystem::path& chunk);

// What the server's reply to one upload says, read alone so any reply can be checked: the
// result, the reply's code (none for a 2xx body that is no JSON), the error code the
// delivery record shows, the worker's last error when the reply sets one, and whether the
// backend disabled collection. The worker applies it.
struct UploadReplyReading {
  UploadResult result;
  std::optional<std::int64_t> http_status;
  std::optional<std::string> application_error;
  std::optional<std::string> last_error;
  bool collection_disabled = false;
};
[[nodiscard]] UploadReplyReading read_upload_reply(const platform::HttpReply& reply);

class SensorAuditUploadWorker {
 public:
  struct Options {
    std::filesystem::path spool_root{};
    std::string server_url{};
    std::string api_key{};
    std::string user_agent{};
    std::function<void()> on_collection_disabled{};
    std::string ca_bundle{};  // PEM trust store; empty: the environment's
  };
  explicit SensorAuditUploadWorker(Options options);
  ~SensorAuditUploadWorker();
  SensorAuditUploadWorker(const SensorAuditUploadWorker&) = delete;
  SensorAuditUploadWorker& operator=(const SensorAuditUploadWorker&) = delete;

  [[nodiscard]] bool configured() const { return !server_url_.empty() && !api_key_.empty(); }
  // False when not configured or the thread is still alive.
  bool start();
  void notify() { wake_.set(); }
  void stop(bool wait = false);
  [[nodiscard]] bool running() const;
  // A copy of the session's delivery record; an empty object when none.
  [[nodiscard]] Json delivery_snapshot(std::string_view session_uuid) const;

  [[nodiscard]] std::string last_error() const;
  [[nodiscard]] bool collection_disabled() const noexcept { return collection_disabled_.load(); }
  [[nodiscard]] std::int64_t uploaded_chunks() const noexcept { return uploaded_chunks_.load(); }
  [[nodiscard]] const std::filesystem::path& spool_root() const noexcept { return spool_root_; }
  [[nodiscard]] const std::string& server_url() const noexcept { return server_url_; }
  [[nodiscard]] const std::string& user_agent() const noexcept { return user_agent_; }

  // The scan and one upload step, as the worker thread runs them (tests drive them directly).
  [[nodiscard]] std::vector<PendingItem> pending();
  [[nodiscard]] static std::vector<PendingItem> session_pending(const std::filesystem::path& session_dir);
  [[nodiscard]] UploadResult upload(const std::filesystem::path& path, std::string_view kind);
  // The delay after a file's `count`-th failure.
  [[nodiscard]] static double retry_delay(int count, bool retryable);

 private:
  [[nodiscard]] UploadResult upload_item(const std::filesystem::path& path, std::string_view kind);
  [[nodiscard]] UploadResult request(std::string_view endpoint, std::string body,
                                     std::vector<std::pair<std::string, std::string>> headers);
  void set_last_error(std::string text);
  void run_();

  std::filesystem::path spool_root_;
  std::string server_url_;
  std::string api_key_;
  std::string user_agent_;
  std::string ca_bundle_;
  std::function<void()> on_collection_disabled_;
  UploadSignal wake_;
  UploadSignal stop_;
  std::optional<NamedThread> thread_;
  mutable std::mutex error_mutex_;
  std::string last_error_;
  std::atomic<bool> collection_disabled_{false};
  std::atomic<std::int64_t> uploaded_chunks_{0};
  mutable std::mutex delivery_lock_;
  Json delivery_ = Json::object();  // insertion-ordered, at most 8 sessions
  std::optional<std::int64_t> last_http_status_;
  std::optional<std::string> last_application_error_;
};

}  // namespace flyvane_v2::audit
