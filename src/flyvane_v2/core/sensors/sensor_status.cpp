/*
 * Builds the launcher's readiness snapshot by running the probes in a fixed order and turning each
 * result into a row. One local helper adds every row, collects its flag and lowers the overall
 * verdict, which starts as true and is never raised again. The write probe can create the
 * configuration folder, so it runs after the check that the folder exists. The runway loader's
 * messages and the time stamp are added once all probes have run.
 */
#include "flyvane_v2/core/sensors/sensor_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"

namespace flyvane_v2::core {
namespace {

constexpr const char* kWriteProbeName = ".flyvane_v2_write_test";

}  // namespace

Json SensorCheckItem::to_dict() const {
  Json out = Json::object();
  out["key"] = key;
  out["label"] = label;
  out["status"] = status;
  out["detail"] = detail;
  out["flag"] = to_json_value(flag);
  return out;
}

Json SensorStatusSnapshot::to_dict() const {
  Json out = Json::object();
  out["generated_ts_utc"] = generated_ts_utc;
  out["overall_ready"] = overall_ready;
  out["checks"] = to_json_value(checks);
  out["flags"] = to_json_value(flags);
  out["messages"] = to_json_value(messages);
  return out;
}

bool is_dir_writable(const std::filesystem::path& directory) {
  // A truthy result here is a failure to provide the folder, which ends the test as not writable.
  if (atomic_file::ensure_directory(directory)) return false;
  const std::filesystem::path probe = directory / kWriteProbeName;
  // Whatever already stands under the probe's name (a stale probe, or a link planted to
  // aim the write elsewhere) is removed, never written through.
  struct stat existing {};
  // lstat looks at the entry itself, so a link is seen and unlinked as a link and its target is
  // left alone.
  if (::lstat(probe.c_str(), &existing) == 0) {
    // A directory under the probe's name cannot be unlinked and fails the test. ENOENT is accepted
    // because the entry may vanish between the two calls.
    if (S_ISDIR(existing.st_mode) || (::unlink(probe.c_str()) != 0 && errno != ENOENT)) return false;
  }
  posix_io::UniqueFd fd;
  // O_EXCL makes the open fail if an entry of that name reappears after the removal above.
  if (posix_io::open_file(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, fd, 0600) != 0) return false;
  const bool written = posix_io::write_all(fd.get(), "ok") == 0 && fd.close_checked() == 0;
  // Runs even when the write failed, so a failed test does not leave its probe behind.
  const bool removed = ::unlink(probe.c_str()) == 0 || errno == ENOENT;
  return written && removed;
}

bool payload_layer_available() {
  try {
    const EventPayloadBuilder builder;
    const FlightStartedPayload payload = builder.build_flight_started_payload(FlightStartedInputs{});
    return !payload_json_text(payload.to_dict()).empty();
  } catch (...) {
    // Any failure of the layer is this check's warning row, never the caller's error.
    return false;
  }
}

SensorStatusSnapshot collect_sensor_status(const FlyvaneV2AppContext& context, const RunwayBootstrap& runway_bootstrap) {
  SensorStatusSnapshot snapshot;
  snapshot.overall_ready = true;
  const std::filesystem::path directory(context.config_dir);
  // A flag is listed whether or not the row counts; `counts` only decides whether it lowers
  // overall_ready. The flag is read before the item is moved into the list.
  const auto add = [&snapshot](SensorCheckItem item, bool counts) {
    if (item.flag) {
      snapshot.flags.push_back(*item.flag);
      if (counts) snapshot.overall_ready = false;
    }
    snapshot.checks.push_back(std::move(item));
  };

  std::error_code probe_error;  // a folder that cannot even be looked at counts as missing
  if (std::filesystem::is_directory(directory, probe_error)) {
    add({"config_dir_exists", "Config Directory", "ready", directory.string()}, true);
  } else {
    add({"config_dir_exists", "Config Directory", "warning", "Missing config directory: " + directory.string(),
         "config_dir_missing"},
        true);
  }

  // A missing folder is created here, so one call can report it missing in the first row and
  // writable in this one. In the reverse order the first row would not show that it had been
  // missing.
  if (is_dir_writable(directory)) {
    add({"config_dir_writable", "Config Write Access", "ready", "Writable"}, true);
  } else {
    add({"config_dir_writable", "Config Write Access", "warning", "Config directory is not writable.",
         "config_dir_not_writable"},
        true);
  }

  const RunwayDbLoadResult runway = runway_bootstrap ? runway_bootstrap() : RunwayDbLoader().bootstrap();
  // A load that succeeds with zero runways is still a warning, and takes the fallback text when
  // the loader gave no error.
  if (runway.success && runway.runway_count > 0) {
    add({"runway_db_ready", "Runway Database", "ready",
         std::to_string(runway.runway_count) + " runways from " + runway.source_type},
        true);
  } else {
    add({"runway_db_ready", "Runway Database", "warning",
         runway.error && !runway.error->empty() ? *runway.error : std::string("Runway DB unavailable."),
         "runway_db_unavailable"},
        true);
  }

  if (payload_layer_available()) {
    add({"payload_layer_ready", "Payload Layer", "ready", "Event payload models import successfully."}, true);
  } else {
    add({"payload_layer_ready", "Payload Layer", "warning", "Event payload layer import failed.",
         "payload_layer_import_failed"},
        true);
  }

  // Passed with `counts` false: the row carries a flag, yet the launcher can be ready without
  // telemetry.
  add({"telemetry_stream", "Telemetry Stream", "pending", "Live telemetry not connected in launcher shell yet.",
       "telemetry_not_connected"},
      false);
  snapshot.messages.emplace_back("Telemetry stream check is pending until connector wiring is attached.");

  snapshot.generated_ts_utc = iso_time::isoformat_utc(iso_time::now_utc());
  snapshot.messages.insert(snapshot.messages.end(), runway.messages.begin(), runway.messages.end());
  return snapshot;
}

}  // namespace flyvane_v2::core
