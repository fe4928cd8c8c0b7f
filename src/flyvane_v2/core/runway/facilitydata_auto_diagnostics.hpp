// Automatic MSFS FacilityData diagnostics: an episode of one FacilityData request (its
// lifecycle and the connector's callback trace) reduced to a bounded, redacted bundle with
// a stable id, kept in a small queue and a local folder while one worker
// ("msfs-facilitydata-auto-upload") sends it. Switched off in the running client: then
// nothing is read, written or started.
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
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/diagnostics/diagnostic_transport.hpp"

namespace flyvane_v2::core::facilitydata_auto_diagnostics {

inline constexpr std::string_view SCHEMA = "flyvane_v2.msfs_facilitydata_diagnostic.v1";
inline constexpr std::string_view ENDPOINT = "/api/flyvane/v2/diagnostics/msfs-facilitydata";
inline constexpr std::size_t MAX_EVENTS_PER_REQUEST = 8;
inline constexpr std::int64_t MAX_REQUESTS_PER_SESSION = 8;
inline constexpr std::size_t MAX_EVENT_BYTES = 1024;
inline constexpr std::size_t MAX_BUNDLE_BYTES = 16384;
inline constexpr std::size_t MAX_LOCAL_PENDING_BUNDLES = 8;
inline constexpr std::int64_t LOCAL_RETENTION_SECONDS = 604800;
inline constexpr int MAX_ATTEMPTS = 3;
inline constexpr std::string_view WORKER_THREAD_NAME = "msfs-facilitydata-auto-upload";
// A pending file larger than this is not one of ours (a bundle is bounded well below it).
inline constexpr std::uint64_t MAX_PENDING_FILE_BYTES = 1024 * 1024;

// The text cleaner of the bundle: controls as blanks, personal paths and secret
// assignments redacted, cut to `cap` characters.
[[nodiscard]] std::string safe_text(const Json& value, std::size_t cap = 96);

// The 22-key bundle, or the error that refused the episode (never a partial bundle).
[[nodiscard]] Result<Json> sanitize_episode(const Json& episode, iso_time::SystemTime now = iso_time::now_utc());

struct AutoOptions {
  std::shared_ptr<DiagnosticTransport> transport;
  std::filesystem::path local_dir;
  bool start_worker = true;
  bool automatic_upload_enabled = true;
  iso_time::WallClock utc_now = iso_time::now_utc;
  // The pauses between attempts; tests pass one that returns at once.
  std::function<void(double seconds)> sleeper;
};

class FacilityDataAutoDiagnostics {
 public:
  explicit FacilityDataAutoDiagnostics(AutoOptions options);
  ~FacilityDataAutoDiagnostics();
  FacilityDataAutoDiagnostics(const FacilityDataAutoDiagnostics&) = delete;
  FacilityDataAutoDiagnostics& operator=(const FacilityDataAutoDiagnostics&) = delete;

  // True when the bundle was queued; never blocks, never touches the disk.
  bool submit(const Json& episode);
  [[nodiscard]] Json stats() const;
  void set_transport(std::shared_ptr<DiagnosticTransport> transport);
  void close(double timeout = 6.0);
  // The worker's handling of the next queued bundle on the calling thread (no worker
  // built); false when the queue is empty.
  bool process_one_for_test();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace flyvane_v2::core::facilitydata_auto_diagnostics
