// Runway geometry diagnostics: for the arrival airport of each flight, the runway geometry
// the simulator itself reports (MSFS FacilityData fetched by the connector on request,
// X-Plane apt.dat rows from the installation), once in descent or approach and once after
// the final landing. Each runway becomes a trust decision in the trust store, every MSFS
// request is followed from scheduling to exactly one terminal summary, ended requests
// survive a restart in a seven-day history file, and snapshots reach the backend best
// effort through one worker ("runway-geometry-diagnostics"). Observational only: nothing
// here feeds scoring, runway choice or phases, and nothing writes a log line.
//
// Threads: the window's Tk thread calls every public operation; the worker sends MSFS
// commands, resolves X-Plane scenery and uploads. One re-entrant gate guards all state;
// the transport and the scenery resolver never run under it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/diagnostics/diagnostic_transport.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics {

inline constexpr std::string_view SCHEMA_VERSION = "flyvane_v2.runway_geometry_diagnostics.v1";
inline constexpr std::string_view ENDPOINT = "/api/flyvane/v2/diagnostics/runway-geometry";
inline constexpr std::string_view AUTHORITY = "observational_only_not_scoring";
inline constexpr std::size_t MAX_REQUEST_BYTES = 262144;
inline constexpr std::size_t MAX_UNSENT_SNAPSHOTS = 4;
inline constexpr std::int64_t MAX_MSFS_SUCCESSFUL_SNAPSHOTS = 2;
inline constexpr std::int64_t MAX_XPLANE_SUCCESSFUL_SNAPSHOTS = 1;
inline constexpr int MAX_SOURCE_ATTEMPTS_PER_STAGE = 2;
inline constexpr std::string_view MSFS_SOURCE_SCHEMA = "flyvane_v2.msfs_facility_runway_geometry_raw.v1";
inline constexpr std::string_view FACILITYDATA_LIFECYCLE_SCHEMA = "flyvane_v2.msfs_facilitydata_request_lifecycle.v1";
inline constexpr std::string_view FACILITYDATA_TERMINAL_SCHEMA = "flyvane_v2.msfs_facilitydata_terminal.v1";
inline constexpr std::string_view FACILITYDATA_STORE_SCHEMA = "flyvane_v2.msfs_facilitydata_terminal_store.v1";
inline constexpr std::size_t MAX_NATIVE_CALLBACK_DIAGNOSTIC_BYTES = 16384;
inline constexpr std::size_t MAX_REQUEST_LIFECYCLE_RECORDS = 16;
inline constexpr std::size_t MAX_FACILITYDATA_TRANSITIONS = 128;
inline constexpr std::size_t MAX_FACILITYDATA_STORAGE_BYTES = 262144;
inline constexpr std::int64_t FACILITYDATA_RETENTION_SECONDS = 604800;  // seven days
inline constexpr double CONNECTOR_FACILITY_TIMEOUT_SEC = 20.0;
inline constexpr double RESULT_BROADCAST_DELIVERY_ALLOWANCE_SEC = 10.0;
inline constexpr double CLIENT_SCHEDULING_ALLOWANCE_SEC = 5.0;
inline constexpr double PENDING_OVERDUE_THRESHOLD_SEC =
    CONNECTOR_FACILITY_TIMEOUT_SEC + RESULT_BROADCAST_DELIVERY_ALLOWANCE_SEC + CLIENT_SCHEDULING_ALLOWANCE_SEC;
inline constexpr double RESULT_WAIT_TIMEOUT_SEC = PENDING_OVERDUE_THRESHOLD_SEC;
inline constexpr std::size_t MAX_LATE_MSFS_REQUESTS = 8;
inline constexpr std::size_t MAX_ACTIVE_MSFS_REQUESTS = 2;
inline constexpr std::size_t DEADLINE_SWEEP_MAX_ACTIVE_ITEMS = MAX_ACTIVE_MSFS_REQUESTS + MAX_LATE_MSFS_REQUESTS;
inline constexpr std::size_t WORK_QUEUE_CAPACITY = 12;
inline constexpr double WORKER_WAIT_SEC = 0.25;
inline constexpr std::string_view WORKER_THREAD_NAME = "runway-geometry-diagnostics";
inline constexpr std::string_view RESULT_BLOCK_KEY = "msfs_runway_geometry_diagnostics";
inline constexpr std::string_view TERMINAL_HISTORY_FILE_NAME = "msfs_facilitydata_terminal_diagnostics.json";
inline constexpr std::string_view AUTO_QUEUE_FOLDER_NAME = "msfs_facilitydata_auto_queue";

// The collector's counters; read whole through diagnostics().
struct RunwayDiagnosticStats {
  bool enabled = true;
  std::int64_t query_attempts = 0;
  std::int64_t query_successes = 0;
  std::int64_t query_failures = 0;
  std::int64_t snapshots_queued = 0;
  std::int64_t snapshots_sent = 0;
  std::int64_t snapshots_failed = 0;
  std::int64_t snapshots_dropped = 0;
  std::optional<bool> server_enabled;
  std::string last_source_status = "not_started";
  std::string last_arrival_icao;
  std::string last_fingerprint_prefix;
  // The 12 "runway_diag_*" keys in order.
  [[nodiscard]] Json as_dict() const;
};

// What the MSFS listener's return channel answered to one runway geometry command.
struct MsfsControlResult {
  bool accepted = false;
  std::string failure_reason;  // empty when accepted
};

// The listener's runway geometry command, as the window hands it over. Called on the
// collector's worker only, under its gate (one loopback datagram, 0.25 s at most).
class MsfsRunwayControl {
 public:
  virtual ~MsfsRunwayControl() = default;
  [[nodiscard]] virtual MsfsControlResult request_runway_geometry(std::string_view request_uuid,
                                                                  std::string_view arrival_icao,
                                                                  std::string_view capture_stage) const = 0;
};

// The flight's values of one call. Every view and pointer is the caller's and is read
// during the call only; nullopt and nullptr are absent.
struct ContextValues {
  bool session_active = false;
  std::optional<std::string_view> session_id;
  std::optional<std::string_view> flight_id;
  std::optional<std::string_view> client_version;
  std::string_view simulator;
  std::optional<std::string_view> arrival_icao;
  const Json* aircraft = nullptr;
  std::optional<std::string_view> profile;
  std::optional<std::string_view> profile_confidence;
  const Json* connector_generation = nullptr;  // text or integer
  std::optional<std::string_view> connector_instance_id;
  std::optional<std::int64_t> aircraft_identity_generation;
  std::optional<std::int64_t> profile_generation;
  std::shared_ptr<const MsfsRunwayControl> msfs_request;  // MSFS only
};

struct Observation : ContextValues {
  std::optional<std::string_view> phase;
  const Json* raw_payload = nullptr;  // the connector packet, read in place
};

struct PostLandingRequest : ContextValues {
  bool final_landing = false;
  const Json* touchdown = nullptr;      // {"lat", "lon"}
  const Json* final_attempt = nullptr;  // {"outcome", "attempt_id" or "attempt_index"}
};

struct CollectorOptions {
  std::shared_ptr<DiagnosticTransport> transport;
  // The automatic FacilityData uploader's own transport; the window gives none.
  std::shared_ptr<DiagnosticTransport> auto_diagnostic_transport;
  bool auto_diagnostics_enabled = true;
  bool enabled = true;
  // Empty: discover_xplane_root. Called on the worker only.
  std::function<std::optional<std::filesystem::path>()> xplane_root_provider;
  iso_time::WallClock utc_now;  // empty: the system UTC clock
  iso_time::MonotonicClock monotonic = iso_time::monotonic_seconds;
  bool start_worker = true;
  std::optional<std::filesystem::path> evidence_path;        // the terminal history file
  std::optional<std::filesystem::path> trust_evidence_path;  // default: beside the history file
  // The home folder for the automatic queue when there is no history file; empty: $HOME.
  std::optional<std::filesystem::path> home_dir;
  // Called on the worker after each pass of its loop (tests wait on it instead of sleeping).
  std::function<void()> on_worker_pass;
};

class RunwayGeometryDiagnosticCollector {
 public:
  explicit RunwayGeometryDiagnosticCollector(CollectorOptions options = {});
  // Closes; a worker still busy past the close waits keeps only the shared state alive.
  ~RunwayGeometryDiagnosticCollector();
  RunwayGeometryDiagnosticCollector(const RunwayGeometryDiagnosticCollector&) = delete;
  RunwayGeometryDiagnosticCollector& operator=(const RunwayGeometryDiagnosticCollector&) = delete;

  void set_transport(std::shared_ptr<DiagnosticTransport> transport);
  void set_enabled(bool enabled);
  // Offers the packet's result block (MSFS) and schedules the arrival collection in descent
  // or approach; true when this call scheduled it.
  bool observe(const Observation& observation);
  // True when this call scheduled the post-landing collection.
  bool request_post_landing(const PostLandingRequest& request);

  [[nodiscard]] Json diagnostics() const;
  [[nodiscard]] Json facilitydata_lifecycle_summary() const;
  [[nodiscard]] Json facilitydata_lifecycle_transitions() const;
  [[nodiscard]] Json runway_geometry_trust_summary() const;
  void end_session();
  // Ends every MSFS request, stops the worker (waits at most `timeout` s) and the automatic
  // uploader (at most max(6, timeout) s).
  void close(double timeout = 0.5);

  // One step for a collector built without its worker: true when something was done.
  bool process_one_for_test();
  // Ends the worker's current wait as if it had timed out without work.
  void wake_worker_for_test();

  struct Core;
  // The state behind the operations, for tests that set up what the public ones cannot.
  [[nodiscard]] Core& core_for_test() { return *core_; }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace flyvane_v2::core::runway_geometry_diagnostics
