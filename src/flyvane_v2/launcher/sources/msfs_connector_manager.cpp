/*
 * Finds connector executables, prepares a hidden launch, and judges whether the started process is
 * usable. Candidates are gathered in priority order, and the path lookup takes the first. After a
 * launch, validation polls the child and, on an early exit, turns the tail of its log into a
 * one-line reason. The host supplies directories, logging and, through small default bodies,
 * settings, status and clock; the launch log sink is shared state guarded by a mutex.
 */
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"

#include <chrono>
#include <set>
#include <thread>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/app/bounded_logs.hpp"
#include "flyvane_v2/core/listeners/msfs_reconnect_diagnostics.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::launcher {

namespace {

// The path's text with repeated separators and "." components folded, as a pure path's
// normal form: ".." and links are left as written.
std::string normal_form(const std::string& text) {
  // Only a leading slash is kept as a root, so "/a//./b/" becomes "/a/b", "./a" becomes "a", and
  // empty text becomes ".".
  std::string out = text.starts_with('/') ? "/" : "";
  std::size_t start = 0;
  while (start <= text.size()) {
    // A missing slash gives npos, which min turns into the text's end. The next start is then size
    // + 1, which ends the loop.
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part(text.data() + start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out.empty() ? "." : out;
}

// Adds one executable if it is named, not offered before under the same architecture, and a
// regular file. The source label records where the path came from.
void append_candidate(std::vector<MSFSConnectorCandidate>& candidates, std::set<std::string>& seen,
                      const std::string& architecture, const std::string& offered, const std::string& source) {
  if (text::strip(offered).empty()) return;
  const std::string expanded = core::expand_user_path(offered);
  // The architecture is part of the key, so one file can be listed both as "x86" and as "custom",
  // but not twice as "x86". The folded form serves only for comparison; the candidate keeps the
  // expanded path.
  const std::string key = architecture + ":" + normal_form(expanded);
  // Marked before the existence test: a missing path is not offered again either.
  if (!seen.insert(key).second) return;
  std::error_code ec;
  // The error_code overload makes an unreadable path count as absent instead of throwing.
  if (!std::filesystem::is_regular_file(expanded, ec)) return;
  candidates.push_back(MSFSConnectorCandidate{architecture, expanded, source});
}

}  // namespace

// The host's default bodies: default settings, an empty listener status, and setters and logs that
// do nothing.
core::LauncherSettings MsfsConnectorHost::collect_settings_from_vars() { return core::LauncherSettings{}.normalized(); }
bool MsfsConnectorHost::effective_msfs_connector_auto_start_enabled(const core::LauncherSettings& settings) {
  return settings.normalized().msfs_connector_auto_start;
}
core::MSFSUdpListenerStatus MsfsConnectorHost::msfs_listener_status() { return {}; }
Json MsfsConnectorHost::connector_ownership_diagnostics() { return Json::object(); }
void MsfsConnectorHost::set_expected_managed_launch_id(const std::optional<std::string>& /*managed_launch_id*/) {}
void MsfsConnectorHost::set_connector_text(ConnectorText /*which*/, const std::string& /*text*/) {}
// Runs the task inline, once, before returning, so whatever it throws reaches the caller.
void MsfsConnectorHost::run_periodic_task(std::string_view /*name*/, const std::function<void()>& task, Json& /*extra*/) {
  task();
}
void MsfsConnectorHost::append_update_log(std::string_view /*event*/, std::string_view /*message*/, const Json& /*extra*/) {}
// Reporting every source as "dead" means that by default no alternate source appears healthy.
std::string MsfsConnectorHost::auto_source_health_state(std::string_view /*source_key*/) { return "dead"; }
std::string MsfsConnectorHost::auto_session_locked_source_key() { return {}; }
double MsfsConnectorHost::monotonic() { return iso_time::monotonic_seconds(); }
void MsfsConnectorHost::sleep(double seconds) {
  // Zero or negative durations return at once.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
iso_time::SystemTime MsfsConnectorHost::utc_now() { return iso_time::now_utc(); }

// Lists the existing executables, best first. The file system and environment are read on each
// call, so a changed variable or newly added file shows up the next time.
std::vector<MSFSConnectorCandidate> MsfsConnectorManager::resolve_bundled_msfs_connector_candidates() const {
  const core::OperationTimingScope timed(*timing_, core::TimedOperation::resolve_bundled_msfs_connector_candidates);
  const auto env_path = [](std::string_view name) { return text::strip(platform::Env::get_or(name, "")); };
  const std::string custom = env_path(MSFS_CONNECTOR_PATH_ENV);
  const std::string x64 = env_path(MSFS_CONNECTOR_X64_PATH_ENV);
  const std::string x86 = env_path(MSFS_CONNECTOR_X86_PATH_ENV);
  const std::filesystem::path base = host_.runtime_base_dir();
  const std::string exe(platform::MSFS_CONNECTOR_EXECUTABLE_NAME);
  const auto in_base = [&](const std::filesystem::path& relative) { return (base / relative / exe).string(); };

  std::vector<MSFSConnectorCandidate> candidates;
  std::set<std::string> seen;
  // Order is priority: x64 before x86, and within each the environment path before the bundled
  // one. If both name the same file, the first offer wins and the candidate carries the "env:"
  // label.
  append_candidate(candidates, seen, "x64", x64, "env:" + std::string(MSFS_CONNECTOR_X64_PATH_ENV));
  append_candidate(candidates, seen, "x64", in_base("msfs_connector_x64"), "bundle");
  append_candidate(candidates, seen, "x86", x86, "env:" + std::string(MSFS_CONNECTOR_X86_PATH_ENV));
  append_candidate(candidates, seen, "x86", in_base("msfs_connector_x86"), "bundle");
  // The custom path comes after the x64 and x86 entries, so it is the first choice only when none
  // of those exist. The legacy locations follow as last resorts.
  append_candidate(candidates, seen, "custom", custom, "env:" + std::string(MSFS_CONNECTOR_PATH_ENV));
  append_candidate(candidates, seen, "x86", in_base("msfs_connector"), "legacy_bundle");
  append_candidate(candidates, seen, "x86", (base / exe).string(), "legacy_flat_bundle");
  append_candidate(candidates, seen, "x86", in_base("msfs_connector/bin/Release/net8.0-windows/win-x86"),
                   "legacy_dev_x86");
  return candidates;
}

std::optional<std::filesystem::path> MsfsConnectorManager::resolve_bundled_msfs_connector_path() const {
  const auto candidates = resolve_bundled_msfs_connector_candidates();
  if (candidates.empty()) return std::nullopt;
  return candidates.front().path;
}

// Builds the settings without starting anything. An empty argv is accepted and leaves the working
// directory at its default.
platform::HiddenLaunchSettings MsfsConnectorManager::build_hidden_launch_settings(std::vector<std::string> argv,
                                                                                  const std::filesystem::path& log_path) {
  platform::HiddenLaunchSettings settings;
  // Must read argv.front() before argv is moved from below.
  if (!argv.empty()) settings.working_directory = std::filesystem::path(argv.front()).parent_path();
  settings.argv = std::move(argv);
  settings.log_path = log_path;
  // Starting from an empty log keeps an earlier run's errors out of the excerpt used to explain a
  // failure of this one.
  settings.truncate_log = true;
  settings.environment = platform::child_environment({std::begin(CHILD_WITHHELD_ENV), std::end(CHILD_WITHHELD_ENV)});
  return settings;
}

// Gives each architecture its own log, so "X64" maps to msfs_connector_x64.log. The directory is
// created first with owner-only permissions, and a failure there is returned instead of a path.
Result<std::filesystem::path> MsfsConnectorManager::msfs_connector_log_file(std::string_view architecture) const {
  const std::filesystem::path dir = host_.config_dir();
  if (auto err = atomic_file::ensure_directory(dir, 0700)) return *err;
  return dir / ("msfs_connector_" + text::to_lower(architecture) + ".log");
}

// Sends the message to the installed sink, or to the host's log when there is none.
void MsfsConnectorManager::emit_msfs_connector_launch_log(const std::string& message) const {
  std::shared_ptr<const LogSink> sink;
  {
    // Only the pointer is copied under the lock. Calling the sink after release lets it install
    // another sink without deadlock, and the shared copy keeps it alive if another thread replaces
    // it meanwhile. A replaced sink may therefore still receive a message already on its way.
    const std::lock_guard lock(sink_mutex_);
    sink = launch_log_sink_;
  }
  if (sink && *sink) {
    (*sink)(message);
  } else {
    host_.append_log(message);
  }
}

void MsfsConnectorManager::set_msfs_connector_launch_log_sink(LogSink sink) {
  // An empty function is stored as null, which restores the fallback to the host's log.
  auto shared = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  const std::lock_guard lock(sink_mutex_);
  launch_log_sink_ = std::move(shared);
}

// Returns the end of the log as one line of at most max_chars code points, with blank lines
// dropped and the rest joined by spaces. No path, a missing file or a non-positive limit gives
// empty text.
std::string MsfsConnectorManager::read_msfs_connector_log_excerpt(const std::optional<std::filesystem::path>& log_path,
                                                                 std::int64_t max_chars) {
  if (!log_path || max_chars <= 0) return {};
  std::error_code ec;
  if (!std::filesystem::exists(*log_path, ec)) return {};
  // A UTF-8 code point takes up to four bytes, hence the factor of four.
  const std::string tail = core::read_text_tail(*log_path, max_chars * 4);
  std::vector<std::string> lines;
  for (const auto line : text::split_lines(tail)) {
    std::string stripped = text::strip(line);
    if (!stripped.empty()) lines.push_back(std::move(stripped));
  }
  const std::string joined = text::join(lines, " ");
  const std::size_t count = text::code_point_count(joined);
  if (count <= static_cast<std::size_t>(max_chars)) return joined;
  const std::u32string points = text::to_u32(joined);
  // Cuts by code point so that no multi-byte character is split, and keeps the end, where the
  // latest output is. With a limit of 5, "abc defg" has 8 points and yields " defg".
  return text::from_u32(std::u32string_view(points).substr(points.size() - static_cast<std::size_t>(max_chars)));
}

// Known loader errors are matched before the exit code is considered, because they say more than a
// number. The excerpt is appended in its own case; only the search uses the lowered copy.
std::string MsfsConnectorManager::summarize_msfs_connector_failure(std::optional<int> exit_code,
                                                                  std::string_view log_excerpt) {
  const std::string excerpt = text::strip(log_excerpt);
  const std::string lowered = text::to_lower(excerpt);
  const auto has = [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; };
  if (has("badimageformatexception")) return "BadImageFormatException (binary format/load-chain issue). " + excerpt;
  if (has("dllnotfoundexception") || has("unable to load dll")) {
    return "DllNotFoundException (required SimConnect/native DLL missing). " + excerpt;
  }
  if (has("could not load file or assembly") || has("fileloadexception")) return "Managed assembly load error. " + excerpt;
  if (exit_code) {
    const std::string head = "Process exited immediately (code=" + std::to_string(*exit_code);
    return excerpt.empty() ? head + ")." : head + "). " + excerpt;
  }
  if (!excerpt.empty()) return excerpt;
  return "Unknown connector startup failure.";
}

std::filesystem::path MsfsConnectorManager::msfs_reconnect_diagnostics_path() const {
  return host_.config_dir() / std::string(core::RECONNECT_STORE_FILE_NAME);
}

Json MsfsConnectorManager::msfs_reconnect_diagnostics_snapshot() const {
  return core::load_reconnect_store(msfs_reconnect_diagnostics_path());
}

// Blocks the caller until the child exits, healthy telemetry arrives or the time runs out. The
// clock, sleep and listener status come from the environment argument, so the wait can run on a
// substitute clock.
ValidationOutcome wait_for_msfs_connector_validation(platform::ChildProcess& child, std::int64_t start_packet_count,
                                                     bool require_telemetry, double timeout_sec,
                                                     const std::optional<std::filesystem::path>& log_path,
                                                     const ValidationEnvironment& environment) {
  const auto failure = [&](int exit_code) {
    return ValidationOutcome{false, MsfsConnectorManager::summarize_msfs_connector_failure(
                                        exit_code, MsfsConnectorManager::read_msfs_connector_log_excerpt(log_path))};
  };
  // A negative timeout counts as zero; the loop is then skipped and a single poll decides.
  const double deadline = environment.monotonic() + std::max(0.0, timeout_sec);
  while (environment.monotonic() < deadline) {
    // Exit is checked before telemetry, so packets from another sender cannot make a dead child
    // look started.
    if (const auto code = child.poll()) {
      // This exit code gets a fixed marker instead of a log summary, matching the state name that
      // is_connector_endpoint_ownership_waiting compares against.
      if (*code == MSFS_CONNECTOR_ENDPOINT_ALREADY_OWNED_EXIT_CODE) return {false, "endpoint_already_owned"};
      return failure(*code);
    }
    if (require_telemetry) {
      const ValidationStatus status = environment.listener_status();
      // The count must rise above its value at the start: with 10 packets before launch, an 11th
      // is needed. That keeps a stream seen earlier from passing as this child's success.
      if (status.packet_count > start_packet_count && status.stream_healthy) return {true, "Telemetry received."};
    }
    // Without telemetry to wait for, the child must outlive the whole crash window: one
    // alive check says nothing about a connector that dies a moment later.
    environment.sleep(MSFS_CONNECTOR_START_POLL_SEC);
  }
  if (const auto code = child.poll()) return failure(*code);
  // Success here means only that the process is alive; the message tells the caller that no
  // qualifying telemetry was seen in time.
  if (require_telemetry) return {true, "running_waiting_for_telemetry"};
  return {true, "Process survived initial crash window."};
}

}  // namespace flyvane_v2::launcher
