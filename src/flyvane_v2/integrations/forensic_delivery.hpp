// The durable delivery of forensic evidence for one backend server and pilot key: a SQLite
// spool of its own under the configuration folder (held by a cross-process lease), the
// recorder of the telemetry stream being sent, the server's negotiated capability, the
// status the window's diagnostics show, and one retry worker that uploads what the backend
// has not acknowledged yet.
//
// Threads: `prepare`, `terminal` and `response` run on the threads that send backend
// requests; `flush` on the retry worker "flyvane_forensic_retry" (or on the caller when the
// delivery runs without one); `close` and `status` on any thread. One re-entrant lock
// guards the spool, the lease, the recorder and the terminal queue and is never held across
// a network request; the capability flags and the status each sit behind a small mutex of
// their own and are read as one snapshot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/forensic/forensic_recorder.hpp"
#include "flyvane_v2/core/forensic/forensic_spool.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"

namespace flyvane_v2 {
class NamedThread;
}

namespace flyvane_v2::integrations::forensic_delivery {

inline constexpr std::string_view NOTICE = core::forensic::PRIVACY_NOTICE_VERSION;
inline constexpr std::int64_t MAX_DROP_REPORTS = 32;
inline constexpr std::size_t MAX_SPOOL_FILES = 8;
inline constexpr std::size_t MAX_PENDING_TERMINAL = 8;
inline constexpr std::int64_t MAX_DROPPED = 1000000;
inline constexpr double CAPABILITY_CACHE_SEC = 30.0;
inline constexpr double DROP_REPORT_SPACING_SEC = 30.0;
inline constexpr double NEVER = -1000000000.0;  // cap_at / stats_at before anything happened
inline constexpr double RETRY_PERIOD_SEC = 5.0;
inline constexpr std::size_t UPLOADS_PER_PASS = 8;
inline constexpr std::string_view CAPABILITIES_ENDPOINT = "/api/flyvane/v2/forensic-capabilities";
inline constexpr std::string_view FLIGHT_EVIDENCE_ENDPOINT = "/api/flyvane/v2/flight-evidence";
inline constexpr std::string_view RETRY_THREAD_NAME = "flyvane_forensic_retry";

// The spool file of a server and key: SHA-256 hex of "<url>\0<key>" + ".sqlite", so the
// file name never carries the key.
[[nodiscard]] std::string spool_file_name(std::string_view server_url, std::string_view api_key);

struct DeliveryOptions {
  std::filesystem::path config_dir;
  std::string server_url;
  std::shared_ptr<core::DiagnosticTransport> transport;  // the hook's backend transport
  std::string api_key;                                    // the key the transport sends (trimmed)
  bool start_worker = true;
  iso_time::MonotonicClock monotonic = iso_time::monotonic_seconds;
  std::function<double()> wall = iso_time::now_unix_seconds;  // Unix seconds of spool rows
  // Where release_identity.json is read for the source commit; unset: the executable's folder.
  std::optional<std::filesystem::path> release_dir{};
  double retry_period_sec = RETRY_PERIOD_SEC;
  // One line per event worth the pilot's log (a damaged spool set aside); may be called on
  // any thread that binds the spool.
  std::function<void(const std::string&)> log{};
};

class Delivery final : public ForensicDelivery {
 public:
  // Creates the spool root (0700) and binds the spool at once (a failure shows only in the
  // status and is retried). Throws std::runtime_error "forensic directory symlink" when the
  // root is a link, or the folder's creation error; no worker is then started.
  explicit Delivery(DeliveryOptions options);
  // Closes (see close()).
  ~Delivery() override;
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // ---- the hook's hand-offs (an Error answered when the step failed)
  [[nodiscard]] std::optional<Error> prepare(BackendDispatchEnvelope& envelope) override;
  [[nodiscard]] std::optional<Error> terminal(BackendDispatchEnvelope& envelope) override;
  [[nodiscard]] std::optional<Error> response(const BackendDispatchEnvelope& envelope, const Json& reply) override;
  void set_status(Json status) override;
  [[nodiscard]] std::optional<Json> status() const override;
  [[nodiscard]] bool consent_stopped() const noexcept override;
  [[nodiscard]] core::diagnostic_privacy::CapabilitySnapshot capability_snapshot() const override;

  // True while not stopped and built for this folder, server and key (absent key: "").
  [[nodiscard]] bool matches(const std::filesystem::path& config_dir, std::string_view server_url,
                             std::string_view api_key) const;
  // The capability, renewed from the server at most once per 30 s (failures included).
  bool negotiate();
  // One delivery pass: store volatile terminal batches, expire, negotiate, upload up to 8.
  // An error that ends the pass comes back (the worker shows it as "RETRY_UNAVAILABLE").
  [[nodiscard]] std::optional<Error> flush();
  // Sets the stop mark and never waits. Without a worker it writes the terminal batches
  // still in memory and closes the spool and its lease itself (a failure of that write
  // comes back once both are closed); with one, the worker does so when it wakes.
  std::optional<Error> close() override;

  // ---- read-outs for the window's probe and the tests
  [[nodiscard]] const std::filesystem::path& root() const noexcept;
  [[nodiscard]] const std::string& spool_name() const noexcept;
  [[nodiscard]] const std::string& source_sha() const noexcept;
  [[nodiscard]] bool spool_open() const;
  [[nodiscard]] std::size_t pending_terminal() const;
  // Waits until the retry worker has closed the spool and ended, at most `timeout_sec`;
  // true at once for a delivery without a worker.
  bool wait_worker_finished(double timeout_sec) const;

  // ---- read-outs of the packaged self-checks, which drive a delivery without a worker
  struct RecorderCounters {
    std::int64_t bytes = 0;
    core::forensic::Recorder::PoolBytes pool_bytes{};
    std::int64_t dropped = 0;
  };
  // The spool's rows; an error when the spool is not open or cannot be read.
  [[nodiscard]] Result<std::int64_t> spool_count() const;
  // The digest of the first row the spool hands out at the wall clock's now (ready or not);
  // nullopt for an empty spool.
  [[nodiscard]] Result<std::optional<std::string>> first_pending_digest() const;
  // The current flight's recorder; nullopt before its first prepared point.
  [[nodiscard]] std::optional<RecorderCounters> recorder_counters() const;
  [[nodiscard]] std::int64_t drop_reports() const;
  // Forgets the negotiated capability, so the next negotiation asks the server again.
  void forget_capability();

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the worker, which may outlive close()
  std::unique_ptr<NamedThread> thread_;
};

}  // namespace flyvane_v2::integrations::forensic_delivery
