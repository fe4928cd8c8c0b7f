// The launcher's readiness checks: the configuration folder, its write access, the runway
// database and the event payload layer, with the pending telemetry row; five rows, checked
// anew on every call (start-up and "Refresh Sensors"), nothing kept between calls.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/runway/runway_db.hpp"

namespace flyvane_v2::core {

struct SensorCheckItem {
  std::string key;
  std::string label;
  std::string status;  // "ready", "warning" or "pending"
  std::string detail;
  std::optional<std::string> flag{};  // absent on every "ready" row

  // {"key", "label", "status", "detail", "flag"}; an absent flag is null.
  [[nodiscard]] Json to_dict() const;
  [[nodiscard]] Json to_json() const { return to_dict(); }
};

struct SensorStatusSnapshot {
  std::string generated_ts_utc;  // "2026-12-17T03:30:44.123456+00:00", no fraction when zero
  bool overall_ready = false;    // none of the four installation checks failed
  std::vector<SensorCheckItem> checks{};
  std::vector<std::string> flags{};
  std::vector<std::string> messages{};

  // {"generated_ts_utc", "overall_ready", "checks", "flags", "messages"}: copies.
  [[nodiscard]] Json to_dict() const;
};

// What check 3 asks of the runway database: RunwayDbLoader::bootstrap with no override.
using RunwayBootstrap = std::function<RunwayDbLoadResult()>;

// Runs the checks against the context's config_dir. Without `runway_bootstrap` a new
// RunwayDbLoader with its default files is read for this call. The probes never throw;
// an error of the runway loader outside its own load handling reaches the caller.
[[nodiscard]] SensorStatusSnapshot collect_sensor_status(const FlyvaneV2AppContext& context,
                                                         const RunwayBootstrap& runway_bootstrap = {});

// The write test: creates the folder (0700) when missing, then creates, writes "ok" to and
// removes ".flyvane_v2_write_test" in it without following a link of that name (an
// existing entry of that name is removed first). False on any failure, never an error.
[[nodiscard]] bool is_dir_writable(const std::filesystem::path& directory);

// The payload layer's self-test: an empty flight-start payload built and serialised.
[[nodiscard]] bool payload_layer_available();

}  // namespace flyvane_v2::core
