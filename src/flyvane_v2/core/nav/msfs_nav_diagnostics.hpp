// MSFS navigation diagnostics: what the connector reports about the navigation receivers,
// sampled per flight session and phase within fixed budgets, cut into small batches and
// uploaded by a worker of its own ("msfs-nav-diagnostics"). Observational only: nothing
// here feeds scoring, rules, phases or source selection, and nothing writes a log line;
// the counters are the only report.
//
// Threads: the observing thread (the window's Tk thread) calls observe and the switches;
// the worker sends. One lock guards the session, queue, counters and transport; it is never
// held while the transport runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/diagnostics/diagnostic_transport.hpp"

namespace flyvane_v2::core::msfs_nav_diagnostics {

inline constexpr std::string_view SCHEMA_VERSION = "flyvane_v2.msfs_nav_diagnostics.v1";
inline constexpr std::string_view CONNECTOR_SCHEMA_VERSION = "flyvane_v2.msfs_nav_connector_raw.v1";
inline constexpr std::string_view ENDPOINT = "/api/flyvane/v2/diagnostics/msfs-nav";
inline constexpr std::string_view WORKER_THREAD_NAME = "msfs-nav-diagnostics";

inline constexpr double STEADY_INTERVAL_SEC = 1.0;
inline constexpr std::int64_t MAX_SAMPLES_PER_FLIGHT = 1800;
inline constexpr std::int64_t APPROACH_SAMPLE_BUDGET = 1500;
inline constexpr std::int64_t CHANGE_EVENT_BUDGET = MAX_SAMPLES_PER_FLIGHT - APPROACH_SAMPLE_BUDGET;
inline constexpr std::size_t BATCH_SIZE = 20;
inline constexpr double MAX_BATCH_LATENCY_SEC = 20.0;
inline constexpr std::size_t MAX_SAMPLES_PER_REQUEST = 50;
inline constexpr std::size_t MAX_QUEUE_BATCHES = 3;
inline constexpr double RETRY_DELAY_SEC = 5.0;
inline constexpr double WORKER_MAX_WAIT_SEC = 0.5;
inline constexpr double CLOSE_TIMEOUT_SEC = 0.25;

// The counters record, read whole through diagnostics().
struct NavDiagnosticStats {
  bool enabled = true;
  std::int64_t samples_collected = 0;
  std::int64_t batches_sent = 0;
  std::int64_t batches_failed = 0;
  std::int64_t batches_dropped = 0;
  bool cap_reached = false;
  std::optional<bool> server_enabled;
  // The seven "nav_diag_*" keys in order.
  [[nodiscard]] Json as_dict() const;
};

// One packet offered by the window. Every pointer is the caller's and read during the call
// only; nullptr (or JSON null) is unset.
struct NavObservation {
  bool session_active = false;
  std::optional<std::string_view> session_id;
  std::optional<std::string_view> flight_id;
  std::optional<std::string_view> client_version;
  std::optional<std::string_view> phase;
  const Json* profile = nullptr;
  std::optional<std::string_view> profile_confidence;
  const Json* raw_payload = nullptr;  // the connector packet
  const Json* context = nullptr;      // a mapping of current flight values
  std::optional<double> now_mono;     // the collector's clock when unset
};

struct CollectorOptions {
  std::shared_ptr<DiagnosticTransport> transport;
  bool enabled = true;
  iso_time::MonotonicClock clock = iso_time::monotonic_seconds;
  iso_time::WallClock utc_now = iso_time::now_utc;
  bool start_worker = true;
};

class MsfsNavDiagnosticCollector {
 public:
  explicit MsfsNavDiagnosticCollector(CollectorOptions options = {});
  // Closes with the default time-out; a worker still busy keeps only its own shared state.
  ~MsfsNavDiagnosticCollector();
  MsfsNavDiagnosticCollector(const MsfsNavDiagnosticCollector&) = delete;
  MsfsNavDiagnosticCollector& operator=(const MsfsNavDiagnosticCollector&) = delete;

  void set_transport(std::shared_ptr<DiagnosticTransport> transport);
  // Off discards the pending samples and queued batches, uncounted.
  void set_enabled(bool enabled);
  // Whether a sample was collected.
  bool observe(const NavObservation& observation);
  // Cuts the pending samples once they are MAX_BATCH_LATENCY_SEC old.
  void flush_due(std::optional<double> now_mono = std::nullopt);
  // Cuts what is pending and forgets the flight session.
  void end_session();
  [[nodiscard]] Json diagnostics() const;
  // Cuts what is pending, stops the worker after the queue is empty and waits for it at
  // most `timeout_sec`.
  void close(double timeout_sec = CLOSE_TIMEOUT_SEC);
  // One synchronous step for a collector built without its worker: cuts what is pending,
  // sends the front batch at once on the calling thread; false when there was none.
  bool process_one_for_test();
  // Queued batches waiting for the worker (tests and bench read the bound).
  [[nodiscard]] std::size_t queued_batches() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

namespace detail {
// The connector block's acceptance: a mapping with the exact schema and a "raw_nav" mapping.
[[nodiscard]] const Json* usable_nav_block(const Json* payload);
// What the sanitiser makes of an entry, told by its (cut) name: one of the twelve flag
// names, a name ending in "ident", or anything else.
enum class NavFieldKind : std::uint8_t { flag, ident, number };
[[nodiscard]] NavFieldKind nav_field_kind(std::string_view name);
// One raw navigation value by the rule of its kind; nullopt drops it.
[[nodiscard]] std::optional<Json> sanitize_as(NavFieldKind kind, const Json& value);
// One raw navigation entry by the sanitiser's rules; nullopt drops it. `name` is already cut.
[[nodiscard]] std::optional<Json> sanitize_raw_nav_entry(std::string_view name, const Json& value);
// The whole raw navigation mapping, bounded and typed; the argument is not changed.
[[nodiscard]] Json sanitize_raw_nav(const Json& raw_nav);
[[nodiscard]] std::optional<double> finite_float(const Json* value);
[[nodiscard]] std::optional<bool> optional_bool(const Json* value);
[[nodiscard]] std::optional<std::int64_t> bounded_int(const Json* value);
// Python's truth test first (a false-like value is ""), then the text form, stripped and cut
// to `maximum` code points.
[[nodiscard]] std::string bounded_text(const Json* value, std::size_t maximum);
[[nodiscard]] std::string bounded_text(std::optional<std::string_view> value, std::size_t maximum);
[[nodiscard]] std::string connector_instance_id(const Json& payload);
struct SampleParts {
  Json& raw_nav;  // sanitised; moved into the sample
  const Json& nav;
  const Json& raw_payload;
  const Json& context;
  std::optional<std::string_view> phase{};
  const Json* profile = nullptr;
  std::optional<std::string_view> profile_confidence{};
  bool change_triggered = false;
};
// The 23-key diagnostic sample stamped with `utc`.
[[nodiscard]] Json build_sample(const SampleParts& parts, iso_time::SystemTime utc);
// The canonical 36-character text of a new random version-4 UUID.
[[nodiscard]] std::string random_uuid4_text();
}  // namespace detail

}  // namespace flyvane_v2::core::msfs_nav_diagnostics
