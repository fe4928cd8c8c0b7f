/*
 * Gathers what the desktop shell needs at start-up and renders it as JSON or as text lines. The
 * context comes first, then its configuration directory, then the sensor checks, which read that
 * same context; a directory failure therefore throws before any check runs. Both renderings go
 * through to_dict, so the text lines depend on the key names used there.
 */
#include "flyvane_v2/app/bootstrap.hpp"

#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/to_json_value.hpp"

namespace flyvane_v2::app {

Json LauncherBootstrapResult::to_dict() const {
  Json out = Json::object();
  out["context"] = context.to_dict();
  out["sensor_status"] = sensor_status.to_dict();
  out["flags"] = to_json_value(flags);
  out["messages"] = to_json_value(messages);
  return out;
}

LauncherBootstrapResult bootstrap_launcher(const std::string& runtime_mode) {
  core::AppContextOptions options;
  options.runtime_mode = runtime_mode;
  core::FlyvaneV2AppContext context = core::build_default_app_context(options);
  if (auto error = atomic_file::ensure_directory(context.config_dir)) {
    throw StartupError(error->kind_name, error->message);
  }
  core::SensorStatusSnapshot snapshot = core::collect_sensor_status(context);
  // Counted before the return because braced initialisers run left to right: by the time the
  // message text is built, the snapshot has already been moved from.
  const std::size_t check_count = snapshot.checks.size();
  return LauncherBootstrapResult{
      std::move(context),
      std::move(snapshot),
      {"flyvane_v2_launcher_ready"},
      {"Flyvane v2 desktop launcher bootstrap completed.", "Core engines can now be attached to this shell.",
       "Sensor checks: " + std::to_string(check_count) + " items."}};
}

std::string metadata_lines(const LauncherBootstrapResult& result) {
  // Copied by value, since to_dict returns a temporary and a reference into it would dangle after
  // this statement.
  const Json context = result.to_dict()["context"];
  const Json sensor_status = result.to_dict()["sensor_status"];
  std::string out = context["product_name"].get<std::string>() + " " + context["app_version"].get<std::string>() +
                    " (client=" + context["client_version"].get<std::string>() +
                    ", schema=" + context["payload_schema_version"].get<std::string>() + ")\n";
  out += "config_dir=" + context["config_dir"].get<std::string>() + "\n";
  out += "sensor_checks=" + std::to_string(sensor_status["checks"].size()) +
         ", overall_ready=" + (sensor_status["overall_ready"].get<bool>() ? "True" : "False") + "\n";
  return out;
}

}  // namespace flyvane_v2::app
