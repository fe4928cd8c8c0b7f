/*
 * Builds start-up diagnostics and leaves them on disk in two ways: stage records are appended to a
 * log, while a crash report replaces the one before it. A caught exception is first flattened into
 * a StartupFailure, which the crash writers then format. The bootstrap variant wraps the failure
 * in a stand-by result and passes it to the ordinary crash writer, so both produce the same
 * layout. Errors reported by the file helpers become an empty answer instead of an exception.
 */
#include "flyvane_v2/app/startup_trace.hpp"

#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"

namespace flyvane_v2::app {

namespace {

std::string crash_report(const LauncherBootstrapResult& result, const StartupFailure& failure) {
  const auto& context = result.context;
  // C++ keeps no stack of a caught exception; the block names where start-up caught it.
  return "time_utc=" + iso_time::isoformat_utc(iso_time::now_utc()) + "\napp_version=" + context.app_version +
         "\nclient_version=" + context.client_version + "\nruntime_mode=" + context.runtime_mode +
         "\nerror_type=" + failure.type_name + "\nerror=" + failure.message + "\n\n" +
         "Traceback (the error as caught by the start-up sequence):\n  in " + failure.caught_in + "\n" +
         failure_line(failure) + "\n";
}

}  // namespace

StartupFailure capture_current_failure(std::string_view caught_in) {
  StartupFailure failure{"", "", std::string(caught_in)};
  try {
    // Rethrows the active exception so that the handlers can sort it by type; with none active,
    // this would end the process through std::terminate. StartupError comes first because it
    // carries its own kind name, which the general handler would replace with the C++ type name.
    throw;
  } catch (const StartupError& error) {
    failure.type_name = error.kind();
    failure.message = error.what();
  } catch (...) {
    failure.type_name = current_exception_bare_type_name();
    failure.message = current_exception_text();
  }
  return failure;
}

std::string failure_line(const StartupFailure& failure) { return failure.type_name + ": " + failure.message; }

std::optional<std::filesystem::path> write_startup_trace(const std::filesystem::path& config_dir,
                                                         std::string_view stage, const Json* details) {
  // The helper answers with an error, so a true result means the directory is not usable.
  if (atomic_file::ensure_directory(config_dir)) return std::nullopt;
  const std::filesystem::path path = config_dir / "startup_trace.log";
  std::string stage_text = text::strip(stage);
  if (stage_text.empty()) stage_text = "unknown";
  Json record = Json::object();
  record["time_utc"] = iso_time::isoformat_utc(iso_time::now_utc());
  record["stage"] = std::move(stage_text);
  if (details != nullptr && details->is_object()) {
    for (auto it = details->begin(); it != details->end(); ++it) {
      // A detail cannot override the stage set above: {"stage": "x", "pid": 7, "note": null} adds
      // only pid.
      if (it->is_null() || it.key() == "stage") continue;
      record[it.key()] = *it;
    }
  }
  pyjson::DumpsOptions strict;
  // NaN and infinity are not valid JSON, so a record holding one fails to dump and is dropped
  // whole, leaving the log parseable line by line.
  strict.allow_nan = false;
  const auto line = pyjson::try_dumps(record, strict);
  if (!line) return std::nullopt;
  if (!core::append_text_line(path, *line, STARTUP_TRACE_LOG_POLICY).ok()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> write_startup_crash_log(const LauncherBootstrapResult& result,
                                                             const StartupFailure& failure) {
  const std::filesystem::path config_dir(result.context.config_dir);
  if (atomic_file::ensure_directory(config_dir)) return std::nullopt;
  std::string content;
  try {
    content = crash_report(result, failure);
  } catch (...) {
    // The report must not be lost to its own formatting: the failure alone still goes out.
    content = "error_type=" + failure.type_name + "\nerror=" + failure.message + "\n";
  }
  const std::filesystem::path path = config_dir / "startup_crash.log";
  atomic_file::WriteOptions options;
  options.fsync_directory = false;
  if (atomic_file::write_file_atomic(path, content, options)) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> write_bootstrap_crash_log(const std::filesystem::path& config_dir,
                                                               const StartupFailure& failure) {
  const std::string now = iso_time::isoformat_utc(iso_time::now_utc());
  // Building the default context may itself throw, perhaps for the same cause as the failure being
  // reported. The fallback then fills in fixed names and "unknown" versions, so a report can still
  // be written.
  core::FlyvaneV2AppContext base = [&]() {
    try {
      return core::build_default_app_context();
    } catch (...) {
      return core::FlyvaneV2AppContext{app_meta::APP_NAME,
                                       app_meta::APP_PRODUCT_NAME,
                                       "unknown",
                                       "unknown",
                                       "unknown",
                                       "desktop_shell",
                                       now,
                                       config_dir.string(),
                                       Json::object()};
    }
  }();
  // Copies the base but puts in the caller's config_dir, because write_startup_crash_log takes its
  // target directory from the context.
  core::FlyvaneV2AppContext context{base.app_name,       base.product_name,           base.app_version,
                                    base.client_version, base.payload_schema_version, base.runtime_mode,
                                    base.startup_ts_utc, config_dir.string(),         base.metadata};
  core::SensorStatusSnapshot snapshot;
  snapshot.generated_ts_utc = now;
  const LauncherBootstrapResult standby{std::move(context), std::move(snapshot), {}, {}};
  return write_startup_crash_log(standby, failure);
}

}  // namespace flyvane_v2::app
