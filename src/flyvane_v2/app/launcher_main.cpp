#include "flyvane_v2/app/launcher_main.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "flyvane_v2/app/launcher_cli.hpp"
#include "flyvane_v2/app/passenger_reaction_probe.hpp"
#include "flyvane_v2/app/startup_identity.hpp"
#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/chat/chat_socket.hpp"
#include "flyvane_v2/core/update/update_log.hpp"
#include "flyvane_v2/core/update/update_trust_probe.hpp"
#include "flyvane_v2/native_repair/inno_uninstaller.hpp"
#include "flyvane_v2/platform/client_instance.hpp"
#include "flyvane_v2/platform/registry_view.hpp"
#include "flyvane_v2/tools/forensic_delivery_probe.hpp"
#include "flyvane_v2/tools/msfs_packaged_probe.hpp"

namespace flyvane_v2::app {

namespace {

void write_text(std::FILE* stream, const std::string& text) {
  if (stream == nullptr || text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

bool given(const std::optional<std::string>& value) { return value.has_value() && !value->empty(); }

// The self-checks whose subsystems this build does not have yet end the run with an
// error naming what is missing.
[[noreturn]] void missing_subsystem(const std::string& option, const std::string& subsystem) {
  throw StartupError("RuntimeError", option + " is not available in this build: " + subsystem + " is not built yet");
}

Json failure_details(const StartupFailure& failure) {
  Json details = Json::object();
  details["error_type"] = failure.type_name;
  details["error"] = failure.message;
  return details;
}

// The acknowledgement contract: a canonical outcome wins over the flight outcome, a crash
// reported as the canonical outcome stays one, and an unknown outcome gives no result.
struct TerminalAckRow {
  const char* flight_outcome;
  const char* canonical_flight_outcome;  // null: not sent
  const char* expected;                  // null: no terminal result
};
constexpr TerminalAckRow kTerminalAckRows[] = {
    {"completed", nullptr, "completed"}, {"aborted", nullptr, "aborted"},  {"crashed", nullptr, "crashed"},
    {"aborted", "crashed", "crashed"},   {"unknown", nullptr, nullptr},    {"aborted", "unknown", nullptr},
};

// Never resolves (a reserved top-level domain): nothing is sent to it.
constexpr const char* kTerminalAckServerUrl = "https://terminal-ack.invalid";

// A second client on one folder would lose the UDP port to the first, launch a connector
// of its own and overwrite the connector owner record, so it ends here: it asks the running
// client for its window, says why it ends, and leaves the folder as it found it.
int refuse_second_client(const std::filesystem::path& config_dir, const LauncherHooks& hooks, std::FILE* err) {
  const bool raised = platform::request_raise(config_dir);
  const std::string product = app_meta::APP_PRODUCT_NAME;
  write_text(err, product + " is already running on the configuration folder " + config_dir.string() +
                      (raised ? "; its window was asked to come forward." : "; its window could not be reached.") +
                      " This start ends without changing anything there.\n");
  if (hooks.show_already_running) {
    const std::string message = product + " is already running.\n\n" +
                                (raised ? "Its window has been brought forward. " : "Switch to its window to go on. ") +
                                "One configuration folder serves one client at a time, so this second start ends.";
    try {
      hooks.show_already_running(product, message);
    } catch (...) {
      // The line above has said it; a message that cannot be shown changes nothing.
    }
  }
  return ALREADY_RUNNING_STATUS;
}

}  // namespace

std::string terminal_crash_ack_line(const TerminalAckCapture& capture) {
  Json outcomes = Json::array();
  for (std::size_t row = 0; row < std::size(kTerminalAckRows); ++row) {
    const TerminalAckRow& expected = kTerminalAckRows[row];
    Json response = Json::object();
    response["status"] = "accepted";
    response["flight_id"] = 1;
    response["session_id"] = "probe";
    response["flight_outcome"] = expected.flight_outcome;
    if (expected.canonical_flight_outcome != nullptr) {
      response["canonical_flight_outcome"] = expected.canonical_flight_outcome;
    }
    Json context = Json::object();
    // A fresh event id each row, so no row finds an earlier row's stored result.
    context["finish_event_id"] = "probe-" + std::to_string(row);
    context["server_url"] = kTerminalAckServerUrl;
    const std::optional<std::string> actual = capture(response, context);
    if (actual != (expected.expected != nullptr ? std::optional<std::string>(expected.expected) : std::nullopt)) {
      throw StartupError("RuntimeError", "Packaged terminal acknowledgement contract failed");
    }
    outcomes.push_back(actual ? Json(*actual) : Json(nullptr));
  }
  Json report = Json::object();
  report["passed"] = true;
  report["outcomes"] = std::move(outcomes);
  return "terminal_crash_ack=" + pyjson::dumps(report);
}

int launcher_main(const std::vector<std::string>& argv, const LauncherHooks& hooks, std::FILE* out, std::FILE* err) {
  const std::string argv0 = argv.empty() ? std::string() : argv.front();
  const std::string prog = program_name(argv0);
  const CliParse parsed =
      parse_args(std::vector<std::string>(argv.empty() ? argv.end() : argv.begin() + 1, argv.end()), prog);
  if (!parsed.options) {
    write_text(out, parsed.exit.out);
    write_text(err, parsed.exit.err);
    return parsed.exit.status;
  }
  const LauncherOptions& options = *parsed.options;

  if (given(options.probe_forensic_delivery)) {
    const Json record = tools::forensic_delivery_probe::run(std::filesystem::path(*options.probe_forensic_delivery));
    write_text(out, tools::forensic_delivery_probe::launcher_line(record) + "\n");
    return 0;
  }
  if (given(options.probe_msfs_acquisition)) {
    try {
      tools::msfs_packaged_probe::run(std::filesystem::path(*options.probe_msfs_acquisition));
    } catch (const tools::msfs_packaged_probe::ProbeFailure& failure) {
      throw StartupError(failure.kind(), failure.what());  // shown as "<kind>: <text>", exit status 1
    }
    write_text(out, std::string(tools::msfs_packaged_probe::PASS_LINE) + "\n");
    return 0;
  }
  if (options.probe_update_trust) {
    write_text(out, core::packaged_trust_identity("client") + "\n");
    return 0;
  }
  if (given(options.probe_passenger_reactions)) {
    return run_packaged_probe(std::filesystem::path(*options.probe_passenger_reactions));
  }
  if (given(options.probe_runtime_performance)) {
    if (!hooks.run_runtime_performance_probe) {
      missing_subsystem("--probe-runtime-performance", "the runtime performance probe");
    }
    try {
      return hooks.run_runtime_performance_probe(std::filesystem::path(*options.probe_runtime_performance));
    } catch (const StartupError&) {
      throw;
    } catch (const std::runtime_error& failure) {
      throw StartupError("RuntimeError", failure.what());  // shown as "RuntimeError: <text>", exit status 1
    }
  }

  const std::filesystem::path config_dir = core::resolve_v2_config_dir();
  // A start that opens the window claims the folder before anything writes there, and holds
  // it until the process ends. A run without the window (headless, with its late checks)
  // only appends its start-up lines, as the updater does beside a running client, and
  // claims nothing.
  std::unique_ptr<platform::ClientInstanceLock> instance;
  if (!options.headless) {
    platform::ClientInstanceLock::Attempt attempt = platform::ClientInstanceLock::claim(config_dir);
    if (attempt.claim == platform::ClientInstanceLock::Claim::held_elsewhere) {
      return refuse_second_client(config_dir, hooks, err);
    }
    if (attempt.claim == platform::ClientInstanceLock::Claim::unavailable) {
      write_text(err, "Client instance lock not taken (" + attempt.detail +
                          "); a second client on this configuration folder would not be noticed.\n");
    }
    instance = std::move(attempt.lock);
    if (instance) {
      if (const auto error = instance->listen_for_raise_requests()) {
        write_text(
            err, "Later starts cannot bring this window forward (" + error->kind_name + ": " + error->message + ").\n");
      }
    }
  }
  {
    Json details = Json::object();
    details["headless"] = options.headless;
    (void)write_startup_trace(config_dir, "main_started", &details);
  }
  (void)record_startup_runtime_identity(config_dir, argv.empty() ? std::nullopt : std::optional<std::string>(argv0));

  if (const auto executable = packaged_client_entry_executable(argv0)) {
    // This platform's registry view is empty, so the repair finds no registration and
    // answers false; a failure is only logged, and the start goes on.
    auto repaired = native_repair::repair_inno_uninstaller_after_legacy_update(platform::system_registry_view(),
                                                                               config_dir, *executable,
                                                                               app_meta::APP_VERSION);
    if (!repaired.ok()) {
      const auto logged =
          core::append_update_log(config_dir, "inno_uninstaller_repair_limited",
                                  "Registered uninstaller recovery needs full Setup: " + repaired.error().kind_name + ".");
      // Start-up diagnostics never stop a start: a log line that cannot be written is dropped.
      (void)logged;
    }
  }

  std::optional<LauncherBootstrapResult> result;
  try {
    (void)write_startup_trace(config_dir, "bootstrap_started");
    result.emplace(hooks.bootstrap());
  } catch (...) {
    const StartupFailure failure = capture_current_failure("bootstrap");
    const Json details = failure_details(failure);
    (void)write_startup_trace(config_dir, "bootstrap_failed", &details);
    const auto crash = write_bootstrap_crash_log(config_dir, failure);
    write_text(err, crash ? "Startup failed during bootstrap. Crash log: " + crash->string() + "\n"
                          : std::string("Startup failed during bootstrap. Crash log could not be written.\n"));
    write_text(err, failure_line(failure) + "\n");
    return 1;
  }

  const std::filesystem::path context_dir(result->context.config_dir);
  {
    Json details = Json::object();
    details["app_version"] = result->context.app_version;
    details["client_version"] = result->context.client_version;
    (void)write_startup_trace(context_dir, "bootstrap_completed", &details);
  }

  if (options.print_meta || options.headless) write_text(out, metadata_lines(*result));
  if (options.probe_pilot_chat_dependency) {
    std::string version;
    try {
      version = core::probe_websocket_dependency();
    } catch (const std::exception& error) {
      throw StartupError("RuntimeError", error.what());
    }
    write_text(out, "pilot_chat_websocket_client=" + version + "\n");
  }
  if (options.probe_terminal_crash_ack) {
    if (!hooks.make_terminal_ack_capture) {
      missing_subsystem("--probe-terminal-crash-ack", "the terminal finish acknowledgement capture");
    }
    write_text(out, terminal_crash_ack_line(hooks.make_terminal_ack_capture()) + "\n");
  }
  if (options.probe_nav_evidence) {
    pyjson::DumpsOptions sorted;
    sorted.sort_keys = true;
    const Json report = audit::nav_evidence::passive_evidence_contract(context_dir, app_meta::APP_CLIENT_VERSION);
    write_text(out, "passive_nav_evidence=" + pyjson::dumps(report, sorted) + "\n");
  }

  if (options.headless) {
    (void)write_startup_trace(context_dir, "headless_exit");
    return 0;
  }

  try {
    (void)write_startup_trace(context_dir, "gui_launch_started");
    if (!hooks.run_gui_shell) throw StartupError("RuntimeError", "no window shell in this build");
    return hooks.run_gui_shell(*result, options.native_window_frame, instance ? instance->raise_requests() : nullptr);
  } catch (...) {
    const StartupFailure failure = capture_current_failure("GUI launch");
    const Json details = failure_details(failure);
    (void)write_startup_trace(context_dir, "gui_launch_failed", &details);
    const auto crash = write_startup_crash_log(*result, failure);
    write_text(err, crash ? "Startup failed. Crash log: " + crash->string() + "\n"
                          : std::string("Startup failed. Crash log could not be written.\n"));
    write_text(err, failure_line(failure) + "\n");
    return 1;
  }
}

int run_entry(int argc, char** argv, const LauncherHooks& hooks) {
  // A windowed start may come without standard streams: bind each missing one to the
  // null device so nothing the client writes lands in a file it opens later.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
      }
    }
  }
  std::vector<std::string> args(argv, argv + argc);
  try {
    return launcher_main(args, hooks, stdout, stderr);
  } catch (...) {
    const StartupFailure failure = capture_current_failure("start-up");
    write_text(stderr, failure_line(failure) + "\n");
    return 1;
  }
}

}  // namespace flyvane_v2::app
