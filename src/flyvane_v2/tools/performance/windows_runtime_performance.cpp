/*
 * Measures the real main window under replayed X-Plane traffic and turns the records into a pass
 * or fail verdict and a set of result files. `run` prepares an isolated configuration, a local
 * sink, the window and its helper threads, pumps Tk through warm-up and steady time, profiles some
 * extra polls, runs the sensor smoke and shuts everything down in a fixed order. It then copies
 * what was collected into a `RunState`, and the assembly functions work from that alone. Their
 * common filter is the `mono` stamp of each record, so the recorders and the window bounds have to
 * use the same performance counter.
 */
#include "flyvane_v2/tools/performance/windows_runtime_performance.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_catalog.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/shell/shell_services.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/integrations/forensic_delivery.hpp"
#include "flyvane_v2/launcher/outbound/forensic_delivery_handle.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/platform/network_guard.hpp"
#include "flyvane_v2/platform/udp_socket.hpp"
#include "flyvane_v2/tk/tk.hpp"
#include "flyvane_v2/tools/packaged_probe_support.hpp"
#include "flyvane_v2/tools/performance/probe_measurements.hpp"
#include "flyvane_v2/tools/performance/probe_window.hpp"
#include "flyvane_v2/tools/performance/windows_probe_smoke.hpp"
#include "flyvane_v2/tools/windows_probe_feeder.hpp"
#include "flyvane_v2/tools/windows_probe_forensic.hpp"
#include "flyvane_v2/tools/windows_probe_replay.hpp"
#include "flyvane_v2/tools/windows_probe_resources.hpp"
#include "flyvane_v2/tools/windows_probe_sink.hpp"

namespace flyvane_v2::tools::performance {
namespace {

constexpr std::string_view SUMMARY_SOURCE =
    "real CockpitLauncherUI + real UDP listener + real Tk + owned synthetic forensic receipts; legacy raw "
    "uploader OFF; unavailable FMA remains unknown";
constexpr std::string_view METHOD_PROFILE_SCOPE =
    "Inclusive method wall time within predefined steady callbacks; nested methods overlap, not additive. Probe "
    "wrappers only; no production cadence change.";
constexpr std::string_view BATCHES_SCOPE = "SYNTHETIC_NORMALIZED_BATCHES_NOT_FULL_CLIENT_LOGS";
// These names are looked up with `at` in each poll's `stage_ms`, so a name that differs from the
// recorded key raises instead of giving an empty column.
constexpr std::array<std::string_view, 8> STAGES = {
    "listener_log_drain", "snapshot_status_read", "identity_profile_detection", "sample_consume_lifecycle",
    "rules_audit",        "telemetry_build_queue", "tk_render",                 "other"};
constexpr double WORKER_WAIT_SEC = 6.0;
constexpr double THREAD_WAIT_SEC = 2.0;

// Bridges Error results to exceptions: during set-up this ends the run, while inside the
// measurement block the exception is held until shutdown is done.
[[noreturn]] void fail(const Error& error) { throw std::runtime_error(error.describe()); }

void save_or_fail(const std::filesystem::path& dir, std::string_view name, const Json& data) {
  if (auto error = save(dir, name, data)) fail(*error);
}

bool steady(const Json& record, double deadline, double end) {
  if (!record.is_object() || !record.contains("mono") || !record["mono"].is_number()) return false;
  const double mono = record["mono"].get<double>();
  // The window is half open: with a deadline of 100 and an end of 400, a record at 100 counts and
  // one at 400 does not. A record without a numeric stamp never counts.
  return deadline <= mono && mono < end;
}

std::vector<Json> steady_records(const std::vector<Json>& records, double deadline, double end) {
  std::vector<Json> out;
  for (const Json& record : records) {
    // The input order is kept; `summarize` relies on it when it takes the last queue row as the
    // latest.
    if (steady(record, deadline, end)) out.push_back(record);
  }
  return out;
}

// A mapping member, or an empty mapping when it is absent, null or empty.
Json mapping_member(const Json& record, std::string_view key) {
  // A value of another kind, such as a number or a list, also gives the empty mapping, so callers
  // can look up keys without checking kinds first.
  if (record.is_object() && record.contains(key) && record[std::string(key)].is_object()) {
    return record[std::string(key)];
  }
  return Json::object();
}

// Missing counts as 0.
bool zero_or_missing(const Json& record, std::string_view key) {
  if (!record.is_object() || !record.contains(key)) return true;
  const Json& value = record[std::string(key)];
  // Only absence is forgiven: a key that is present but holds null or text is no number and gives
  // false.
  return value.is_number() && value.get<double>() == 0.0;
}

// Missing is false.
bool present_zero(const Json& record, std::string_view key) {
  if (!record.is_object() || !record.contains(key)) return false;
  const Json& value = record[std::string(key)];
  return value.is_number() && value.get<double>() == 0.0;
}

// Exactly true; missing or another kind is false.
bool true_member(const Json& record, std::string_view key) {
  return record.is_object() && record.contains(key) && record[std::string(key)].is_boolean() &&
         record[std::string(key)].get<bool>();
}

bool all_true(const std::vector<Json>& rows, std::string_view key) {
  // `all_of` is true for an empty range, so without this line a run that observed nothing would
  // pass these gates.
  if (rows.empty()) return false;
  return std::all_of(rows.begin(), rows.end(), [key](const Json& row) { return true_member(row, key); });
}

std::vector<double> numbers_of(const std::vector<Json>& records, std::string_view key) {
  std::vector<double> out;
  out.reserve(records.size());
  // A record without the key raises here, so a malformed record stops the assembly and cannot
  // quietly shrink the sample.
  for (const Json& record : records) out.push_back(record.at(std::string(key)).get<double>());
  return out;
}

std::int64_t telemetry_count(const RunState& state) {
  std::int64_t count = 0;
  constexpr std::string_view suffix = "/telemetry-point";
  for (const Json& request : state.requests) {
    const std::string path = request.value("path", std::string());
    // The length test comes first because the unsigned subtraction would wrap for a shorter path.
    // The match is on the ending only: "/a/telemetry-point" counts, "/a/telemetry-points" does
    // not.
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        steady(request, state.deadline, state.measurement_end)) {
      ++count;
    }
  }
  return count;
}

std::string with_trailing_newline(std::string text) {
  // An empty text becomes a single newline.
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  return text;
}

// One length from its variable's text: the default when unset or not a whole number,
// else the number clamped into [low, fallback].
int chosen_seconds(std::string_view name, const std::optional<std::string>& text, int fallback, int low,
                   std::vector<std::string>& notes) {
  if (!text) return fallback;
  const std::optional<std::int64_t> value = pyfloat::parse_int_text(*text);
  if (!value) {
    notes.push_back(std::string(name) + "=" + *text + " is not a whole number of seconds; the default " +
                    std::to_string(fallback) + " s is used");
    return fallback;
  }
  // The default is also the upper bound, so a variable can only shorten the run. With a low of 10
  // and a default of 60, 5 becomes 10, 90 becomes 60 and 30 stays, the first two with a note.
  // Clamping happens in 64 bits before the cast, so a huge number cannot wrap into a valid length.
  // `low` must not exceed `fallback`.
  const auto chosen = static_cast<int>(std::clamp<std::int64_t>(*value, low, fallback));
  if (chosen != *value) {
    notes.push_back(std::string(name) + "=" + *text + " is outside " + std::to_string(low) + ".." +
                    std::to_string(fallback) + " s; " + std::to_string(chosen) + " s is used");
  }
  return chosen;
}

}  // namespace

RunLengthChoice choose_run_length(const std::optional<std::string>& warmup, const std::optional<std::string>& steady) {
  RunLengthChoice choice;
  choice.length.warmup_sec = chosen_seconds(WARMUP_SEC_ENV, warmup, WARMUP_SEC, MIN_WARMUP_SEC, choice.notes);
  choice.length.steady_sec = chosen_seconds(STEADY_SEC_ENV, steady, STEADY_SEC, MIN_STEADY_SEC, choice.notes);
  return choice;
}

// ---- scope profiler ---------------------------------------------------------------------

ScopeProfiler::ScopeProfiler(std::vector<std::string> operation_names, core::OperationTimingSink* inner)
    : operation_names_(std::move(operation_names)), inner_(inner) {}

// Opens a scope without a name; the matching `leave` supplies it. The pairs must nest strictly,
// because closing always takes the top frame.
void ScopeProfiler::enter() { stack_.push_back(Frame{iso_time::perf_counter_seconds(), 0.0}); }

void ScopeProfiler::leave(std::string_view name) {
  if (stack_.empty()) return;
  close_frame(name, stack_.back().started);
}

double ScopeProfiler::now() {
  // The inner sink's start time is reused, so both see the same start. It has to come from the
  // performance counter, since `close_frame` subtracts it from a reading of that clock.
  const double started = inner_ != nullptr ? inner_->now() : iso_time::perf_counter_seconds();
  // Operations a worker runs are not nested in the Tk thread's scopes: passed on only.
  if (std::this_thread::get_id() == owner_) stack_.push_back(Frame{started, 0.0});
  return started;
}

void ScopeProfiler::finished(std::size_t operation, double started) {
  // The inner sink gets every operation, from whatever thread, before the thread check; this keeps
  // its own measurements complete while the profiler is in place.
  if (inner_ != nullptr) inner_->finished(operation, started);
  if (std::this_thread::get_id() != owner_ || stack_.empty()) return;
  // An index beyond the known names is collected under one common name instead of reading past the
  // vector.
  const std::string name = operation < operation_names_.size() ? operation_names_[operation] : "operation";
  close_frame(name, started);
}

// Pops the top frame and books its time; the stack must not be empty. A scope of 10 ms with one 4
// ms child adds 10 to its cumulative time and 6 to its own time.
void ScopeProfiler::close_frame(std::string_view name, double started) {
  const double cumulative = iso_time::perf_counter_seconds() - started;
  const Frame frame = stack_.back();
  stack_.pop_back();
  // The parent is charged the child's full time, grandchildren included, so deeper levels need not
  // be added again.
  if (!stack_.empty()) stack_.back().children += cumulative;
  auto it = std::find_if(entries_.begin(), entries_.end(), [name](const Entry& e) { return e.name == name; });
  // New names go to the end, so entries stay in the order in which scopes first closed; the raw
  // statistics are written in that order.
  if (it == entries_.end()) {
    entries_.push_back(Entry{std::string(name)});
    it = std::prev(entries_.end());
  }
  ++it->calls;
  // Children are timed with separate clock readings, so the difference is held at zero or above.
  it->own_sec += std::max(0.0, cumulative - frame.children);
  it->cumulative_sec += cumulative;
}

Json ScopeProfiler::raw_statistics() const {
  Json entries = Json::array();
  for (const Entry& entry : entries_) {
    entries.push_back(Json{{"name", entry.name},
                           {"calls", entry.calls},
                           {"own_sec", entry.own_sec},
                           {"cumulative_sec", entry.cumulative_sec}});
  }
  return Json{{"clock", "performance counter, seconds"}, {"entries", std::move(entries)}};
}

std::string ScopeProfiler::report(std::size_t limit) const {
  std::vector<Entry> sorted = entries_;
  // Sorts a copy, leaving the raw order alone; the stable sort keeps scopes with equal times in
  // their first-closed order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Entry& a, const Entry& b) { return a.cumulative_sec > b.cumulative_sec; });
  if (sorted.size() > limit) sorted.resize(limit);
  std::ostringstream text;
  text << "Ordered by: cumulative time; " << sorted.size() << " of " << entries_.size() << " scopes\n\n";
  char line[256];
  std::snprintf(line, sizeof line, "%10s %12s %12s  %s\n", "ncalls", "tottime", "cumtime", "scope");
  text << line;
  for (const Entry& entry : sorted) {
    std::snprintf(line, sizeof line, "%10lld %12.6f %12.6f  ", static_cast<long long>(entry.calls), entry.own_sec,
                  entry.cumulative_sec);
    // The name goes to the stream directly and not through the fixed buffer, so a long one is not
    // cut off.
    text << line << entry.name << "\n";
  }
  return text.str();
}

// ---- result assembly --------------------------------------------------------------------

Json summarize(const RunState& state) {
  const std::vector<Json> polls = steady_records(state.timings, state.deadline, state.measurement_end);
  const std::vector<Json> beats = steady_records(state.scheduler, state.deadline, state.measurement_end);
  const std::int64_t sent = telemetry_count(state);
  const std::vector<double> totals = numbers_of(polls, "total_ms");
  const std::vector<double> delays = numbers_of(beats, "delay_ms");
  // Gives the verdict on timings, delays, sent count and errors; the integrity gates below can
  // turn it into FAIL but never into PASS.
  Json summary = evaluate(totals, delays, sent, state.errors, state.length);

  const std::vector<Json> rows = steady_records(state.queue_rows, state.deadline, state.measurement_end);
  const std::vector<Json> samples = steady_records(state.resources, state.deadline, state.measurement_end);
  // The drop and finish counters are judged on the latest steady row alone. With no steady rows
  // this is an empty mapping, and the gates that need a present zero fail.
  const Json last = rows.empty() ? Json::object() : rows.back();
  const Json audit = mapping_member(last, "audit");
  const Json transport = mapping_member(last, "transport");
  const Json final_status = mapping_member(state.forensic_final, "status");

  Json gates = Json::object();
  gates["feeder_alive"] = all_true(rows, "feeder_alive");
  gates["visible_tk_window"] = all_true(rows, "window_viewable");
  const Json forensic_gates =
      integrity(rows, state.forensic_notice_policy, state.length.scaled(MINIMUM_STEADY_RECEIPTS));
  for (const auto& [key, value] : forensic_gates.items()) {
    // Gates already set win, so an equally named key from `integrity` cannot replace the two
    // values above.
    if (!gates.contains(key)) gates[key] = value;
  }
  // Both final forensic gates need the evidence taken at shutdown: an empty `forensic_final`, left
  // when no delivery was found, fails them.
  gates["forensic_final_spool_drained"] = present_zero(final_status, "pending");
  gates["forensic_retry_worker_stopped"] = true_member(state.forensic_final, "worker_stopped");
  gates["no_audit_drops"] = zero_or_missing(audit, "events_dropped") && zero_or_missing(audit, "local_queue_dropped") &&
                            zero_or_missing(audit, "critical_events_dropped");
  // The dispatch counter must be present and zero, while the three transport counters may be
  // missing.
  gates["no_telemetry_drops"] = present_zero(last, "telemetry_dispatch_dropped") &&
                                zero_or_missing(transport, "telemetry_dropped_terminal") &&
                                zero_or_missing(transport, "telemetry_dropped_stale_sequence") &&
                                zero_or_missing(transport, "critical_dropped_pressure_count");
  // The minimum is scaled with the run length, so a shortened run is not held to the full sample
  // count.
  gates["resource_samples_present"] =
      static_cast<std::int64_t>(samples.size()) >= state.length.scaled(MINIMUM_RESOURCE_SAMPLES);
  gates["no_flight_finish"] = present_zero(transport, "finish_attempts");
  gates["sensor_transition_smoke"] = true_member(state.smoke, "pass");

  bool all = true;
  // A gate value that is not a boolean counts as failed.
  for (const auto& [key, value] : gates.items()) all = all && value.is_boolean() && value.get<bool>();
  summary["integrity_gates"] = std::move(gates);
  if (!all) summary["gate"] = "FAIL";
  summary["errors"] = state.errors;
  summary["telemetry_sent_or_stubbed"] = sent;
  summary["packaged"] = state.packaged;
  summary["source"] = SUMMARY_SOURCE;
  return summary;
}

Json method_profile(const RunState& state) {
  const std::vector<Json> polls = steady_records(state.timings, state.deadline, state.measurement_end);
  Json methods = Json::object();
  for (const std::string& name : timed_window_operations()) {
    std::int64_t calls = 0;
    std::vector<double> ms;
    ms.reserve(polls.size());
    for (const Json& poll : polls) {
      // Every steady poll needs a row for every timed operation; `at` raises on a poll whose
      // methods mapping is empty. This is why `run` installs the method timings before it sets
      // `probe_ready`.
      const Json& row = poll.at("methods").at(name);
      calls += row.at("calls").get<std::int64_t>();
      // One value per poll, however many calls it covers, so the distribution describes callbacks
      // and not single calls.
      ms.push_back(row.at("ms").get<double>());
    }
    methods[name] = Json{{"calls", calls}, {"per_callback_ms", distribution(ms)}};
  }
  return Json{{"scope", METHOD_PROFILE_SCOPE}, {"methods", std::move(methods)}};
}

Json stage_profile(const RunState& state) {
  const std::vector<Json> polls = steady_records(state.timings, state.deadline, state.measurement_end);
  Json out = Json::object();
  for (std::string_view stage : STAGES) {
    std::vector<double> values;
    for (const Json& poll : polls) {
      // Polls without stage timing are left out, not counted as zero, so these distributions can
      // rest on fewer polls than the summary.
      if (!poll.contains("stage") || !poll["stage"].is_object() || poll["stage"].empty()) continue;
      values.push_back(poll["stage"].at("stage_ms").at(std::string(stage)).get<double>());
    }
    out[std::string(stage)] = distribution(values);
  }
  return out;
}

int assemble_results(const RunState& state, const std::filesystem::path& output_dir, std::FILE* out) {
  // Computed before anything is written, so malformed records raise before the first result file
  // appears. A failed save raises too, which means exit code 0 implies that all files were saved.
  const Json summary = summarize(state);
  Json timings = Json::array();
  // The raw file keeps every recorded poll, also those outside the steady window; the scheduler
  // and resource files below hold steady records only.
  for (const Json& record : state.timings) timings.push_back(record);
  save_or_fail(output_dir, "windows_performance_raw.json", timings);
  save_or_fail(output_dir, "windows_performance_summary.json", summary);
  save_or_fail(output_dir, "windows_forensic_batches.json",
               Json{{"scope", BATCHES_SCOPE}, {"batches", state.retained_batches}});
  save_or_fail(output_dir, "windows_method_profile.json", method_profile(state));
  const auto as_array = [](const std::vector<Json>& records) {
    Json array = Json::array();
    for (const Json& record : records) array.push_back(record);
    return array;
  };
  save_or_fail(output_dir, "windows_tk_scheduler.json",
               as_array(steady_records(state.scheduler, state.deadline, state.measurement_end)));
  save_or_fail(output_dir, "windows_process_resources.json",
               as_array(steady_records(state.resources, state.deadline, state.measurement_end)));
  save_or_fail(output_dir, "windows_queue_health.json", as_array(state.queue_rows));
  save_or_fail(output_dir, "windows_zibo_sensor_projection.json", state.smoke);
  save_or_fail(output_dir, "windows_live_sensor_projections.json", as_array(state.projections));
  save_or_fail(output_dir, "windows_requests.json", as_array(state.requests));
  save_or_fail(output_dir, "windows_stage_profile.json", stage_profile(state));
  const std::string text = saved_document_text(summary);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  return summary["gate"] == "PASS" ? 0 : 1;
}

// ---- the run ----------------------------------------------------------------------------

int run(const std::filesystem::path& output_dir_given, std::FILE* out) {
  const RunLengthChoice chosen =
      choose_run_length(platform::Env::get(WARMUP_SEC_ENV), platform::Env::get(STEADY_SEC_ENV));
  for (const std::string& note : chosen.notes) std::fprintf(stderr, "performance probe: %s\n", note.c_str());
  const RunLength length = chosen.length;
  // Set-up: any failure here ends the run at once, without shutdown or results.
  std::filesystem::create_directories(output_dir_given);
  // `canonical` needs an existing path, so the directory is created first.
  const std::filesystem::path output_dir = std::filesystem::canonical(output_dir_given);
  const std::filesystem::path isolated = output_dir / ISOLATED_CONFIG_DIR;
  // `symlink_status` looks at the entry itself, so a dangling link also counts as present;
  // following the link would report nothing there.
  if (std::filesystem::exists(std::filesystem::symlink_status(isolated))) {
    throw std::runtime_error(std::string(FRESH_OUTPUT_DIR_ERROR));
  }
  // Returns false when the directory already exists, which covers one that appeared after the
  // check above.
  if (!std::filesystem::create_directory(isolated)) throw std::runtime_error(std::string(FRESH_OUTPUT_DIR_ERROR));
  platform::Env::set("FLYVANE_V2_CONFIG_DIR", isolated.string());
  // The placeholder key is protected with a key file of the run, never the pilot's.
  platform::Env::set("XDG_DATA_HOME", isolated.string());
  // Written before any measuring, so a run that fails later still leaves its contract behind.
  save_or_fail(output_dir, "windows_harness_contract.json", contract(length));

  // Declared ahead of the sink, whose callbacks hold references to the errors and the receiver:
  // locals are destroyed in reverse order, so the sink goes first.
  RunErrors errors;
  ProbeEvidenceReceiver evidence_receiver;
  install_thread_failure_recorder(errors);

  SinkOptions sink_options;
  sink_options.receiver = [&evidence_receiver](std::string_view target, std::string_view body) {
    return evidence_receiver.reply(target, body);
  };
  sink_options.record_error = [&errors](std::string text) { errors.append(std::move(text)); };
  sink_options.body_limit_bytes = MAX_PROBE_BODY_BYTES;
  Result<std::unique_ptr<Sink>> started_sink = Sink::start(std::move(sink_options));
  if (!started_sink.ok()) fail(started_sink.error());
  std::unique_ptr<Sink> sink = std::move(started_sink).value();

  platform::install_loopback_network_guard();
  // From here on the client itself is used; nothing of it exists before the guard.

  const app::LauncherBootstrapResult result = app::bootstrap_launcher();
  core::LauncherSettings settings;
  settings.sim_mode = "xplane-rref";
  settings.xplane_profile = "default";
  // The client's server is the run's own sink, whose recorded requests are what `telemetry_count`
  // later counts.
  settings.server_url = sink->base_url();
  settings.pilot_api_key = std::string(PROBE_PILOT_API_KEY);
  settings.aircraft = "B738";
  settings.dep = "UDYZ";
  settings.arr = "URSS";
  settings.sensor_audit_enabled = true;
  settings.forensic_notice_policy = std::string(core::FORENSIC_NOTICE_POLICY);
  settings.setup_wizard_completed = true;
  if (const auto saved = core::save_launcher_settings(result.context, settings); !saved.ok()) fail(*saved.error);

  (void)core::enable_per_monitor_v2_dpi_awareness();
  // Created after the DPI call, because Windows expects a process to choose its DPI awareness
  // before it has any window.
  tk::Interp root;
  install_tk_failure_recorder(root, errors);
  ProbeWindow probe(errors);
  // Installed before the window is built, so the writes made while building its tables are counted
  // as well.
  probe.install_widget_write_counting(root);

  launcher::CockpitCollaborators collaborators = launcher::CockpitCollaborators::with_placeholders();
  collaborators.probe = probe.hooks();
  // The window and the probe share this slot, which is how the profile phase below can swap the
  // sink under a window that is already built.
  collaborators.operation_timing = probe.operation_timing();
  collaborators.schedule_startup_prompts = false;
  auto ui = std::make_unique<launcher::CockpitLauncherUI>(root, result, launcher::CockpitOptions{},
                                                          std::move(collaborators));

  // The window's own X-Plane listener, with its default endpoints: it subscribes at the
  // replay simulator's address.
  const std::shared_ptr<launcher::TelemetryListenerPort> listener = ui->_sources().xplane_udp_listener();
  if (!listener) throw std::runtime_error("The main window has no X-Plane listener");
  launcher::ListenerSubscriptionPlan* const plans = listener->capabilities().subscription_plan;
  if (!listener->running()) {
    if (Result<bool> begun = listener->start(); !begun.ok()) fail(begun.error());
  }

  Result<Json> state_values =
      load_replay_state(core::runtime_package_dir() / "data" / std::string(REPLAY_STATE_FILE));
  if (!state_values.ok()) fail(state_values.error());
  // Immutable and shared, so the feeder thread can read it without a lock and keeps it alive by
  // itself.
  auto retained = std::make_shared<const Json>(std::move(state_values).value());

  auto stop = std::make_shared<ProbeStopEvent>();
  const double started = iso_time::perf_counter_seconds();
  // Despite its name this is where the steady window begins: warm-up records carry earlier stamps
  // and are filtered out.
  const double deadline = started + length.warmup_sec;

  Result<std::shared_ptr<platform::UdpSocket>> opened = platform::UdpSocket::open_ipv4();
  if (!opened.ok()) fail(opened.error());
  std::shared_ptr<platform::UdpSocket> simulator = *opened;
  // The replay takes the simulator's own address, so a program that already holds this port makes
  // the bind fail and ends the run.
  if (auto error = simulator->bind(core::xplane_listener::DEFAULT_XPLANE_SIM_HOST,
                                   static_cast<std::uint16_t>(core::xplane_listener::DEFAULT_XPLANE_SIM_PORT))) {
    fail(*error);
  }
  simulator->set_timeout(REPLAY_RECEIVE_TIMEOUT_SEC);

  auto feeder_stats = std::make_shared<FeederStats>();
  ReplayFeeder feeder;
  feeder.simulator = simulator;
  feeder.started = started;
  feeder.retained = retained;
  feeder.stop = stop;
  feeder.stats = feeder_stats;
  // Evaluated when the feeder asks, so it reports the listener's plan of that moment and not the
  // one at start-up.
  feeder.target = [listener, plans] {  // the listener keeps `plans` alive
    return ReplayTarget{plans ? plans->subscription_plan() : nullptr, core::xplane_listener::DEFAULT_XPLANE_UDP_PORT};
  };
  NamedThread feeder_thread = start_replay_feeder(std::move(feeder));

  SharedRecords resources;
  auto counter = std::make_shared<Resources>();
  NamedThread sampler("probe_resource_sampler",
                      std::function<void()>([stop, counter, &resources, &errors] {
                        sample_resources(
                            *stop,
                            [counter] {
                              Result<Json> sample = counter->read();
                              // The callback can return only a sample, so a failed read leaves it
                              // as an exception.
                              if (!sample.ok()) fail(sample.error());
                              return std::move(sample).value();
                            },
                            resources, errors);
                      }),
                      true);

  // A plain reference into `ui`, also held by the activation timer and the observer; it is valid
  // only until `ui.reset()` below.
  launcher::CockpitLauncherUI& window = *ui;
  (void)root.after(activation_delay_ms(length), [&window] { activate(window); });
  Heartbeat heartbeat(root, iso_time::perf_counter_seconds, HEARTBEAT_MS);
  heartbeat.start();
  Observer observer(root, iso_time::perf_counter_seconds,
                    window_observation_sources(
                        window, [&feeder_thread] { return feeder_thread.alive(); },
                        [feeder_stats] { return feeder_stats->packets_sent(); },
                        [&evidence_receiver] { return evidence_receiver.snapshot(); }));
  observer.start();
  probe.install_method_timings();
  // Set after the method timings and the observer are in place. The window's tick is held back
  // until then, so the direct call below starts it.
  probe.probe_ready = true;
  window._tick_runtime();
  // The timer counts from here, slightly later than `started`, so a loop that runs until it fires
  // covers at least the full steady time after `deadline`.
  bool quit = false;
  (void)root.after((length.warmup_sec + length.steady_sec) * 1000, [&quit] { quit = true; });
  // Starts as a failure, so the smoke gate passes only if the check really ran and succeeded.
  Json smoke = Json{{"pass", false}, {"reason", "not run"}};
  Json forensic_final = Json::object();

  // Measurement, profile phase and smoke; the shutdown runs however they end.
  std::exception_ptr measurement_failure;
  // The delivery that carried the steady window's evidence, in case a later step replaced
  // the window's hook.
  std::shared_ptr<integrations::ForensicDelivery> measured_delivery;
  double measurement_end = 0.0;
  try {
    while (!quit && root.root_exists()) (void)root.process_one(50);
    // Taken before the profile phase, so polls made there carry later stamps and stay out of the
    // steady figures. The loop also ends early when the root window is gone.
    measurement_end = iso_time::perf_counter_seconds();
    if (const auto hook = window.backend_dispatch_hook()) measured_delivery = hook->forensic_delivery();

    std::vector<std::string> names(core::TIMED_OPERATION_NAMES.begin(), core::TIMED_OPERATION_NAMES.end());
    core::OperationTimingSlot& slot = *probe.operation_timing();
    // Wraps the current sink, so the method timings go on receiving operations while the profiler
    // builds its scopes.
    ScopeProfiler profiler(std::move(names), slot.sink);
    core::OperationTimingSink* const measured = slot.sink;
    slot.sink = &profiler;
    try {
      for (int i = 0; i < PROFILED_POLLS; ++i) {
        // The poll is the outer scope; operations the window reports through the slot meanwhile
        // become its children. Pending Tk idle work is profiled as a scope of its own.
        profiler.enter();
        window._poll_active_telemetry_source();
        profiler.leave("_poll_active_telemetry_source");
        profiler.enter();
        (void)root.call({"update", "idletasks"});
        profiler.leave("update_idletasks");
      }
    } catch (...) {
      // The profiler dies with the enclosing block while the slot lives on, so the old sink must
      // be back before the exception leaves; otherwise the window would report to a destroyed
      // object.
      slot.sink = measured;
      throw;
    }
    slot.sink = measured;
    save_or_fail(output_dir, "windows_broad_functions.prof", profiler.raw_statistics());
    write_text_file(output_dir / "windows_broad_functions.txt", profiler.report(PROFILE_REPORT_ENTRIES));

    Result<Json> smoked = sensor_smoke(window);
    if (smoked.ok()) {
      smoke = std::move(smoked).value();
    } else {
      // `smoke` keeps its initial failing value, and the added error fails the run as well.
      errors.append("Sensor transition smoke failed:\n" + smoked.error().describe() + "\n");
    }
  } catch (...) {
    // Held and not rethrown yet, so the threads, sockets and window are still shut down.
    measurement_failure = std::current_exception();
  }

  // Shutdown, in this order.
  stop->set();
  (void)feeder_thread.join(THREAD_WAIT_SEC);
  (void)sampler.join(THREAD_WAIT_SEC);
  window._transport_runtime().shutdown();
  (void)listener->stop(THREAD_WAIT_SEC);
  const std::shared_ptr<integrations::BackendDispatchHook> hook = window.backend_dispatch_hook();
  std::shared_ptr<integrations::ForensicDelivery> current = hook ? hook->forensic_delivery() : nullptr;
  // The delivery seen at the end of the measurement is used only when the window no longer offers
  // one.
  if (!current) current = measured_delivery;
  // The window holds its delivery through a handle; the flush and the worker are the
  // delivery's own.
  if (const auto handle = std::dynamic_pointer_cast<launcher::ForensicDeliveryHandle>(current)) {
    current = handle->delivery();
  }
  const auto delivery = std::dynamic_pointer_cast<integrations::forensic_delivery::Delivery>(current);
  if (!delivery) {
    // In this case `forensic_final` stays empty and its file is not written.
    std::fprintf(stderr, "performance probe: no forensic delivery at shutdown (hook %s, delivery %s)\n",
                 hook ? "present" : "absent", current ? "of another kind" : "absent");
  }
  if (delivery) {
    try {
      if (auto error = delivery->flush()) fail(*error);
      Json status = delivery->status().value_or(Json::object());
      forensic_final = Json{{"status", std::move(status)}, {"receiver", evidence_receiver.snapshot()}};
    } catch (...) {
      errors.append("Forensic final flush failed:\n" + current_exception_type_name() + ": " +
                    current_exception_text() + "\n");
      // A failed flush leaves no status, so the spool gate fails. `worker_stopped` is added
      // afterwards in either case.
      forensic_final = Json::object();
    }
    (void)delivery->close();
    // Waits after `close`, for at most `WORKER_WAIT_SEC`; the result becomes the retry worker
    // gate.
    forensic_final["worker_stopped"] = delivery->wait_worker_finished(WORKER_WAIT_SEC);
    save_or_fail(output_dir, "windows_forensic_final.json", forensic_final);
  }
  if (const auto& audit = window._sensor_audit_component().recorder(launcher::XPLANE_SOURCE_KEY)) {
    audit->finish(SENSOR_AUDIT_FINISH_REASON);
  }
  save_or_fail(output_dir, "windows_feeder_health.json", feeder_stats->to_json());
  // The log text lives in the window's panel, so it has to be read before `ui.reset()`.
  write_text_file(output_dir / "windows_ui_log.txt", with_trailing_newline(window._log_panel()._current_log_text()));
  simulator->close();
  // Kept open until after the flush, because the client's server address is this sink. The
  // recorded requests are read later from the same object.
  sink->shutdown();
  // Copied now because the settings are reached through the window, which is about to be
  // destroyed.
  const std::string forensic_notice_policy = window._settings().current_settings().forensic_notice_policy;
  const bool packaged = core::is_packaged_runtime();
  // The window was built on a reference to `root`, so it goes before the interpreter is destroyed.
  ui.reset();
  if (root.root_exists()) root.destroy_root();
  // After a failed measurement the run ends here: no summary is assembled, and only files saved
  // along the way remain.
  if (measurement_failure) std::rethrow_exception(measurement_failure);

  RunState state;
  for (const PollTiming& timing : probe.timings()) state.timings.push_back(timing.to_json());
  for (const HeartbeatRecord& beat : heartbeat.records()) {
    state.scheduler.push_back(Json{{"mono", beat.mono}, {"delay_ms", beat.delay_ms}});
  }
  for (const SinkRequest& request : sink->requests()) state.requests.push_back(request.to_dict());
  // Copied after shutdown, so a failure recorded while stopping, such as a failed flush, also
  // counts against the run.
  state.errors = errors.entries();
  state.queue_rows = observer.queue_rows();
  state.resources = resources.entries();
  state.projections = observer.projections();
  state.retained_batches = evidence_receiver.retained();
  state.smoke = smoke;
  state.forensic_final = forensic_final;
  state.deadline = deadline;
  state.measurement_end = measurement_end;
  state.forensic_notice_policy = forensic_notice_policy;
  state.packaged = packaged;
  state.length = length;
  return assemble_results(state, output_dir, out);
}

}  // namespace flyvane_v2::tools::performance
