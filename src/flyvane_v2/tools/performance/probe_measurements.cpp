/*
 * Collects what happens beside the timed polls of a performance run: how late a Tk timer fires,
 * periodic resource readings, and snapshots of the window's state as JSON. The heartbeat and the
 * observer are separate timer chains in which each callback arms the next, so both need a running
 * event loop and one call to start. The observer knows no launcher itself; it calls functions that
 * window_observation_sources binds to one, and fills gaps with defaults. The resource records sit
 * behind a lock, while the two chains keep plain vectors for the Tk thread.
 */
#include "flyvane_v2/tools/performance/probe_measurements.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sensors/nav_fma_evidence_adapter.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "flyvane_v2/tools/windows_probe_forensic.hpp"

namespace flyvane_v2::tools::performance {

void SharedRecords::append(Json record) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(record));
}

std::vector<Json> SharedRecords::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::size_t SharedRecords::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// A timer due at 10.000 s that runs at 10.030 s gives 30 ms; one that runs at 9.995 s gives 0, not
// -5.
double heartbeat_delay_ms(double now, double expected) { return std::max(0.0, (now - expected) * 1000.0); }

Heartbeat::Heartbeat(tk::Interp& interp, Clock clock, int period_ms)
    : interp_(interp), clock_(std::move(clock)), period_ms_(period_ms) {}

// The callback reads time_expected_ when it fires, not when it is armed. It captures this, so the
// object must stay in place for as long as the interpreter can still run the timer.
void Heartbeat::start() {
  time_expected_ = clock_() + period_ms_ / 1000.0;
  (void)interp_.after(period_ms_, [this] { beat(time_expected_); });
}

void Heartbeat::beat(double expected) {
  const double now = clock_();
  records_.push_back(HeartbeatRecord{now, heartbeat_delay_ms(now, expected)});
  // Due one period after this one began: the next delay is that timer's own lateness.
  (void)interp_.after(period_ms_, [this] { beat(time_expected_); });
  // Counted from now and not from the old due time: with a 100 ms period, a beat due at 5.0 s that
  // runs at 5.25 s records 250 ms and sets 5.35 s, not 5.1 s. It may follow the arming because the
  // timer runs only from a later pass of the event loop.
  time_expected_ = now + period_ms_ / 1000.0;
}

void sample_resources(const ProbeStopEvent& stop, const std::function<Json()>& read, SharedRecords& resources,
                      RunErrors& errors, double period_sec) {
  // The wait comes first, so the first record appears one period after the start.
  while (!stop.wait_for(period_sec)) {
    try {
      resources.append(read());
    } catch (...) {
      errors.append("Resource sampling failed in sample_resources:\n" + current_exception_type_name() + ": " +
                    current_exception_text() + "\n");
      return;
    }
  }
}

// A window without a session runtime skips that step but still gets the running flag, the clock
// and the sensor audit. The UTC start and the elapsed seconds are handed back as they were read,
// so only the monotonic reading is new.
void activate(launcher::CockpitLauncherUI& ui) {
  if (core::SessionTelemetryRuntimeState* session = ui._flight_session_core().session_runtime(); session != nullptr) {
    session->activate(SESSION, FLIGHT);
  }
  ui._flight_session_core().set_flight_running(true);
  // The window reads the process's monotonic clock: the tool gives it no clock of its own.
  ui._flight_session_core().set_flight_clock(iso_time::monotonic_seconds(),
                                             ui._flight_session_core().flight_clock().started_utc(),
                                             ui._flight_session_core().flight_clock().elapsed_sec());
  ui._sensor_audit_component().ensure_for_flight(ui._settings().current_settings());
}

namespace {

Json optional_json(const auto& value) {
  if (value) return Json(*value);
  return Json(nullptr);
}

// The values of every top-level row of a tree view, in display order, read from Tk.
Json table_rows(tk::Interp& tk, const std::string& table) {
  Json rows = Json::array();
  const std::string ids = tk.call({table, "children", ""});
  const auto count = std::stoll(tk.call({"llength", ids}));
  for (std::int64_t i = 0; i < count; ++i) {
    // The cells come as one Tcl list, which is taken apart with lindex because splitting at blanks
    // would break values that hold them: {NAV 1} 0 is two cells, NAV 1 and 0. Each cell stays a
    // string in the row.
    const std::string values = tk.call({table, "item", tk.call({"lindex", ids, std::to_string(i)}), "-values"});
    Json row = Json::array();
    const auto cells = std::stoll(tk.call({"llength", values}));
    for (std::int64_t j = 0; j < cells; ++j) row.push_back(tk.call({"lindex", values, std::to_string(j)}));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// The functions capture the launcher by reference and look up its parts on each call, so a
// listener or session that appears later is picked up, and the launcher must outlive the returned
// struct.
ObservationSources window_observation_sources(launcher::CockpitLauncherUI& ui, std::function<bool()> feeder_alive,
                                              std::function<std::int64_t()> feeder_packets_sent,
                                              std::function<Json()> receiver) {
  ObservationSources sources;
  sources.window_viewable = [&ui] { return ui.interp().call({"winfo", "viewable", "."}) == "1"; };
  sources.feeder_alive = std::move(feeder_alive);
  sources.feeder_packets_sent = std::move(feeder_packets_sent);
  sources.listener_status = [&ui] {
    const auto& listener = ui._sources().xplane_udp_listener();
    const launcher::ListenerDiagnosticReads* reads = listener ? listener->capabilities().diagnostic_reads : nullptr;
    if (reads == nullptr) return Json::object();
    return reads->diagnostic_operation("status").value_or(Json::object());
  };
  sources.transport = [&ui] { return ui._transport_runtime().diagnostics().to_dict(); };
  sources.session = [&ui] {
    Json out = Json::object();
    const core::SessionTelemetryRuntimeState* session = ui._flight_session_core().session_runtime();
    // The keys are the same with and without a session, so a reader sees 0, 0 and null before one
    // exists.
    out["telemetry_samples_built"] = session != nullptr ? session->dispatch().telemetry_point_sequence : 0;
    out["telemetry_dispatch_dropped"] = session != nullptr ? session->dispatch().telemetry_dispatch_dropped : 0;
    out["telemetry_drop_reason"] =
        session != nullptr ? optional_json(session->dispatch().telemetry_dispatch_last_drop_reason) : Json(nullptr);
    return out;
  };
  sources.audit = [&ui] {
    const auto& runtime = ui._sensor_audit_component().recorder(launcher::XPLANE_SOURCE_KEY);
    if (!runtime) return Json(nullptr);
    const auto recorder = launcher::audit_recorder(*runtime);
    return recorder ? recorder->stats() : Json(nullptr);
  };
  sources.forensic = [&ui] {
    const auto hook = ui.backend_dispatch_hook();
    if (!hook || !hook->forensic_delivery()) return Json::object();
    return hook->forensic_delivery()->status().value_or(Json::object());
  };
  sources.forensic_receiver = std::move(receiver);
  sources.profile = [&ui] { return ui._sources().effective_active_profile_name(ui._settings().current_settings()); };
  sources.latest_sample = [&ui] {
    const auto& listener = ui._sources().xplane_udp_listener();
    // One shared pointer is taken for the whole row, so the four fields come from the same sample
    // even if the listener moves on meanwhile.
    const std::shared_ptr<const core::TelemetrySample> sample = listener ? listener->snapshot()->sample : nullptr;
    Json out = Json::object();
    for (const auto& [name, field] :
         {std::pair{"taxi_lights_on", core::TelemetryField::taxi_lights_on},
          std::pair{"seatbelt_on", core::TelemetryField::seatbelt_on},
          std::pair{"no_smoking_on", core::TelemetryField::no_smoking_on},
          std::pair{"transponder_mode", core::TelemetryField::transponder_mode}}) {
      out[name] = sample ? sample->field_json(field) : Json(nullptr);
    }
    return out;
  };
  sources.sensor_rows = [&ui] {
    const auto& table = ui._sensor_views()._sensor_tables().sensor_state;
    return table ? table_rows(ui.interp(), *table) : Json::array();
  };
  return sources;
}

Observer::Observer(tk::Interp& interp, Clock clock, ObservationSources sources)
    : interp_(interp), clock_(std::move(clock)), sources_(std::move(sources)) {}

void Observer::start() {
  (void)interp_.after(OBSERVATION_PERIOD_MS, [this] { observe(); });
}

// The next observation is armed only after both records are stored, so the spacing is the period
// plus the reading time: 1000 ms and 40 ms of reading give about 1040 ms. A source that throws
// leaves before the arming, and no further observation follows.
void Observer::observe() {
  const auto read = [](const std::function<Json()>& source, Json fallback) { return source ? source() : fallback; };
  Json row = Json::object();
  row["mono"] = clock_();
  row["window_viewable"] = sources_.window_viewable ? sources_.window_viewable() : false;
  row["feeder_alive"] = sources_.feeder_alive ? sources_.feeder_alive() : false;
  row["feeder_packets_sent"] = sources_.feeder_packets_sent ? sources_.feeder_packets_sent() : 0;
  row["listener_status"] = read(sources_.listener_status, Json::object());
  row["transport"] = read(sources_.transport, Json::object());
  const Json session = read(sources_.session, Json::object());
  // Missing keys get defaults here, so an empty session object still yields a complete row;
  // value() needs an object and throws on anything else.
  row["telemetry_samples_built"] = session.value("telemetry_samples_built", Json(0));
  row["telemetry_dispatch_dropped"] = session.value("telemetry_dispatch_dropped", Json(0));
  row["telemetry_drop_reason"] = session.value("telemetry_drop_reason", Json(nullptr));
  row["audit"] = read(sources_.audit, Json(nullptr));
  row["forensic"] = read(sources_.forensic, Json::object());
  row["forensic_receiver"] = read(sources_.forensic_receiver, Json::object());
  // Stored before the projection is read: if a later source throws, this row is kept and
  // queue_rows_ is one longer than projections_.
  queue_rows_.push_back(std::move(row));

  Json projection = Json::object();
  projection["mono"] = clock_();
  projection["profile"] = sources_.profile ? sources_.profile() : std::string();
  Json sample = read(sources_.latest_sample, Json::object());
  Json fields = Json::object();
  for (const char* name : {"taxi_lights_on", "seatbelt_on", "no_smoking_on", "transponder_mode"}) {
    fields[name] = sample.value(name, Json(nullptr));
  }
  projection["sample"] = std::move(fields);
  projection["sensor_rows"] = read(sources_.sensor_rows, Json::array());
  projections_.push_back(std::move(projection));

  (void)interp_.after(OBSERVATION_PERIOD_MS, [this] { observe(); });
}

}  // namespace flyvane_v2::tools::performance
