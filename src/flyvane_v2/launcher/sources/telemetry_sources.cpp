// Telemetry source modes, source keys and listener probes; listener start, stop, log drain
// and status panels; selected-source activation.
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"

#include <algorithm>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/operation_timing.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/detection/c750_detection.hpp"
#include "flyvane_v2/core/detection/toliss_a339_detection.hpp"
#include "flyvane_v2/core/detection/toliss_detection.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/flight/feeds/xplane_coverage_feed.hpp"
#include "flyvane_v2/core/flight/observational_guard.hpp"
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"
#include "flyvane_v2/core/listeners/msfs_source_freshness.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

namespace {

// A status profile name as the keep rule compares it: trimmed, lower-cased, "default" when empty.
std::string listener_profile_key(std::string_view name) {
  std::string key = text::to_lower(text::strip(name));
  return key.empty() ? std::string("default") : key;
}

std::string listener_state_word(const core::ListenerStatusView& status) {
  // LIVE needs both flags, so a stopped listener that still holds a sample reads STOPPED.
  if (status.running && status.has_sample) return "LIVE";
  if (status.running) return "LISTENING";
  return "STOPPED";
}

}  // namespace

TelemetrySources::TelemetrySources(TelemetrySourcesContext context) : context_(std::move(context)) {
  install_msfs_connector();
  // Made before the coverage set below, which is handed its bare pointer.
  felis_tu154_sensor_coverage_ = std::make_unique<core::FelisTu154SensorCoverageTracker>(
      [](const Json& payload) { return core::trace_xplane_profile_detection(payload); });
  const auto trace = [](const Json& payload) { return core::trace_xplane_profile_detection(payload); };
  xplane_sensor_coverage_ = std::make_unique<core::XPlaneSensorCoverageSet>(
      core::XPlaneSensorCoverageSet::Detections{
          .toliss = [](const Json& payload) { return core::resolve_toliss_detection(payload).to_dict(); },
          .toliss_a339 = [](const Json& payload) { return core::resolve_toliss_a339_detection(payload).to_dict(); },
          .c750 = [](const Json& payload) { return core::resolve_c750_detection(payload).to_dict(); },
          .zibo = trace,
          .ff777 = trace,
          .felis742 = trace,
      },
      felis_tu154_sensor_coverage_.get());
  // Both callbacks capture this object, so it must stay at one address for as long as the guard
  // may call them.
  xplane_coverage_guard_ = std::make_unique<core::ObservationalGuard>(
      [this](std::string_view line) { context_.window().log(line); }, [this] { return monotonic_now(); });
}

TelemetrySources::~TelemetrySources() = default;

// Makes the listeners without starting them; starting is left to the _start methods. A factory
// that is not set leaves its listener pointer as it was.
void TelemetrySources::make_initial_listeners(const core::LauncherSettings& settings) {
  if (context_.make_msfs_listener) {
    msfs_udp_listener_ = context_.make_msfs_listener(MsfsListenerConfig{
        settings.msfs_udp_bind_host, settings.msfs_udp_port, effective_active_profile_name(settings)});
  }
  // Repeated wherever msfs_udp_listener_ is replaced or dropped, so that the connector is bound
  // again after each change of the pointer.
  bind_msfs_connector_listener();
  if (context_.make_xplane_listener) {
    xplane_udp_listener_ = context_.make_xplane_listener(XPlaneListenerConfig{settings.xplane_profile, 0});
  }
}

void TelemetrySources::release_listeners() {
  // The loop goes over the addresses of the members, so reset clears the members themselves and
  // not copies. The explicit stop matters because another holder of the shared pointer could keep
  // the listener object alive after the reset.
  for (auto* listener : {&msfs_udp_listener_, &xplane_udp_listener_}) {
    if (*listener) (*listener)->stop(2.0);
    listener->reset();
  }
  bind_msfs_connector_listener();
}

// ---- modes, keys and accessors

bool TelemetrySources::_is_auto_sim_mode(std::optional<std::string_view> sim_mode) {
  return is_auto_sim_mode(sim_mode);
}
bool TelemetrySources::_is_msfs_mode(std::optional<std::string_view> sim_mode) { return is_msfs_mode(sim_mode); }
bool TelemetrySources::_is_xplane_udp_mode(std::optional<std::string_view> sim_mode) {
  return is_xplane_udp_mode(sim_mode);
}
bool TelemetrySources::_is_xplane_mode(std::optional<std::string_view> sim_mode) { return is_xplane_mode(sim_mode); }

core::AutoSimSourceState& TelemetrySources::_auto_source_state(std::string_view source_key) {
  return auto_source_selection_.source_state(source_key);
}

// Falls back to a shared untimed slot, so callers can open a timing scope without checking whether
// timing is configured.
const core::OperationTimingSlot& TelemetrySources::timing_slot() const {
  return context_.operation_timing ? *context_.operation_timing : core::UNTIMED_OPERATIONS;
}

double TelemetrySources::monotonic_now() const {
  return context_.monotonic_clock ? context_.monotonic_clock() : iso_time::monotonic_seconds();
}

// Null covers three cases: no key, a key that is neither constant, and a listener that was not
// made. The comparison is exact, so the key must already be normalized.
std::shared_ptr<TelemetryListenerPort> TelemetrySources::_listener_for_source_key(
    const std::optional<std::string>& source_key) const {
  if (source_key == MSFS_SOURCE_KEY) return msfs_udp_listener_;
  if (source_key == XPLANE_SOURCE_KEY) return xplane_udp_listener_;
  return nullptr;
}

std::optional<std::string> TelemetrySources::_resolved_auto_source_key() const {
  return auto_source_selection_.resolved_source_key();
}

// A caller that has already collected the settings passes them in, so the key and whatever else it
// derives rest on one reading. With null the settings are collected afresh.
std::optional<std::string> TelemetrySources::_current_source_key(const core::LauncherSettings* given) {
  const std::string mode =
      given != nullptr ? given->sim_mode : context_.settings()._collect_settings_from_vars().sim_mode;
  return current_source_key(mode, auto_source_selection_.locked_source_key(),
                            auto_source_selection_.selected_source_key());
}

std::shared_ptr<TelemetryListenerPort> TelemetrySources::_active_listener() {
  return _listener_for_source_key(_current_source_key());
}

// Reads the listener at most once until the kept snapshot is dropped, so that the probe, the
// panels and the accessors see the same datagram. The lookup takes the listener object as well as
// the key. Starts and stops call forget on the key so that the next read is fresh.
std::shared_ptr<const ListenerSnapshot> TelemetrySources::_listener_snapshot(std::string_view source_key) {
  const std::shared_ptr<TelemetryListenerPort> listener = _listener_for_source_key(std::string(source_key));
  if (!listener) return nullptr;
  if (std::shared_ptr<const ListenerSnapshot> kept = poll_listener_snapshots_.find(source_key, listener)) return kept;
  std::shared_ptr<const ListenerSnapshot> read = listener->snapshot();
  poll_listener_snapshots_.keep(source_key, listener, read);
  return read;
}

std::shared_ptr<const ListenerSnapshot> TelemetrySources::_active_listener_snapshot() {
  const std::optional<std::string> key = _current_source_key();
  std::shared_ptr<const ListenerSnapshot> live = key ? _listener_snapshot(*key) : nullptr;
  // The override replaces the sample, payload and diagnostics but keeps the live status. It is
  // built in a new snapshot because the kept one is const and shared. _gather_listener_probe and
  // the status panels use _listener_snapshot directly, so they do not see the override.
  if (!sensor_input_override_) return live;
  auto replaced = std::make_shared<ListenerSnapshot>();
  // Without a live snapshot the status stays default-made, so under an override
  // _active_listener_status returns a value even when no listener is followed.
  if (live) replaced->status = live->status;
  replaced->sample = sensor_input_override_->sample;
  replaced->raw_sample = sensor_input_override_->sample;
  replaced->payload = core::ListenerPayload(sensor_input_override_->payload);
  replaced->diagnostics = sensor_input_override_->diagnostics;
  return replaced;
}

std::optional<core::ListenerStatusView> TelemetrySources::_active_listener_status() {
  const auto snapshot = _active_listener_snapshot();
  if (!snapshot) return std::nullopt;
  return snapshot->status;
}

std::shared_ptr<const Json> TelemetrySources::_active_listener_latest_payload() {
  const auto snapshot = _active_listener_snapshot();
  return snapshot ? snapshot->payload.shared_json() : nullptr;
}

core::ListenerPayload TelemetrySources::_active_listener_published_payload() {
  const auto snapshot = _active_listener_snapshot();
  return snapshot ? snapshot->payload : nullptr;
}

// Diagnostics are optional extras here: a standard exception while getting the snapshot becomes
// null, whereas the neighbouring accessors let it through.
std::shared_ptr<const Json> TelemetrySources::_active_listener_latest_diagnostics() {
  try {
    const auto snapshot = _active_listener_snapshot();
    return snapshot ? snapshot->diagnostics : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<const core::TelemetrySample> TelemetrySources::_active_listener_latest_sample() {
  const auto snapshot = _active_listener_snapshot();
  return snapshot ? snapshot->sample : nullptr;
}

// The flight's own sample is used only when neither listener object exists. Once one does, the
// active listener's answer stands, even if it is null, so an older flight sample cannot take its
// place.
std::shared_ptr<const core::TelemetrySample> TelemetrySources::_current_operational_sample() {
  if (msfs_udp_listener_ || xplane_udp_listener_) return _active_listener_latest_sample();
  const std::shared_ptr<const core::TelemetrySample> latest = context_.flight().latest_sample();
  // Handed out as a copy, so the caller's sample is a separate object from the one the flight
  // holds.
  return latest ? std::make_shared<const core::TelemetrySample>(*latest) : nullptr;
}

std::string TelemetrySources::_active_telemetry_source_label() {
  // Collected once and used for both the key and the mode, so the label cannot mix two readings of
  // the settings.
  const core::LauncherSettings current = context_.settings()._collect_settings_from_vars();
  return std::string(telemetry_source_label(_current_source_key(&current), current.sim_mode));
}

std::string TelemetrySources::_active_telemetry_metadata_source() {
  const core::LauncherSettings current = context_.settings()._collect_settings_from_vars();
  return std::string(telemetry_metadata_source(_current_source_key(&current), current.sim_mode));
}

// The two levels of emptiness differ. No value means there is no MSFS listener, snapshot or
// qualification to judge by; a value holding a null pointer means the qualification names no
// operational sample.
std::optional<std::shared_ptr<const core::TelemetrySample>> TelemetrySources::msfs_operational_sample() {
  // Asked of the listener afresh, not of the poll's snapshot: the gate goes on only while
  // the probe's sample is still the one the listener names operational, so a sample that a
  // newer datagram replaced during the tick is left for the next tick (which takes the newer
  // one with its own payload). A listener without a freshness qualification passes it.
  const std::shared_ptr<TelemetryListenerPort> listener = _listener_for_source_key(std::string(MSFS_SOURCE_KEY));
  if (!listener) return std::nullopt;
  const std::shared_ptr<const ListenerSnapshot> now = listener->snapshot();
  if (!now || !now->qualification) return std::nullopt;
  return now->qualification->operational_sample;
}

// No value means that there is no X-Plane listener or that it keeps no landing samples, which the
// caller can tell apart from an empty set of rows.
std::optional<core::LandingSensorRows> TelemetrySources::xplane_landing_rows_since(std::int64_t source_sequence) {
  ListenerLandingSamples* ring = xplane_udp_listener_ ? xplane_udp_listener_->capabilities().landing_samples : nullptr;
  if (ring == nullptr) return std::nullopt;
  return ring->landing_rows_since(source_sequence);
}

// An empty list stands both for a missing feed and for a feed with nothing to return; unlike the
// landing rows, the two are not told apart.
std::vector<core::RateFeedEntry> TelemetrySources::msfs_rate_feed_since(std::int64_t listener_packet_sequence) {
  ListenerRateFeed* ring = msfs_udp_listener_ ? msfs_udp_listener_->capabilities().rate_feed : nullptr;
  if (ring == nullptr) return {};
  return ring->rate_feed_since(listener_packet_sequence);
}

void TelemetrySources::note_consumed_packet_count(std::string_view source_name, std::int64_t packet_count) {
  std::int64_t& consumed = _auto_source_state(source_name).last_consumed_packet_count;
  // The mark never moves back here: with 40 consumed, noting 35 leaves 40. Only a listener start
  // or stop sets it back to 0, by direct assignment.
  consumed = std::max(consumed, packet_count);
}

// ---- the listener probe

core::ListenerProbe TelemetrySources::_gather_listener_probe(std::string_view source_key,
                                                             core::RuntimeStageCallback* runtime_stage_timer) {
  // Drains the log, takes the poll's snapshot, fills the probe from it and lets the observation
  // update the source's state. The probe carries a pointer to that state, which belongs to
  // auto_source_selection_ and is not a copy.
  const std::optional<std::string> key{std::string(source_key)};
  const std::shared_ptr<TelemetryListenerPort> listener = _listener_for_source_key(key);
  // Runs before the missing-listener check because the drain methods return by themselves when
  // there is no listener.
  const auto drain = [&] {
    if (source_key == MSFS_SOURCE_KEY) _drain_msfs_listener_logs();
    if (source_key == XPLANE_SOURCE_KEY) _drain_xplane_listener_logs();
  };
  if (runtime_stage_timer != nullptr) {
    // The span is a local of this block, so it covers the drain and nothing after it.
    const core::RuntimeStageSpan span = runtime_stage_timer->measure("listener_log_drain");
    drain();
  } else {
    drain();
  }
  core::ListenerProbe probe;
  probe.source_key = std::string(source_key);
  // A missing listener is marked dead directly and skips the observation. Returning here also
  // keeps the code below from using a null snapshot.
  if (!listener) {
    core::AutoSimSourceState& state = _auto_source_state(source_key);
    state.health_state = "dead";
    state.health_reason = "listener_missing";
    probe.state = &state;
    return probe;
  }
  // The one read of this listener in the poll: everything below pairs with this datagram.
  const std::shared_ptr<const ListenerSnapshot> seen = _listener_snapshot(source_key);
  std::int64_t packet_count = 0;
  std::shared_ptr<const core::MSFSFreshnessQualification> qualification;
  // Only the MSFS source uses a freshness qualification. It separates the sample fit for operation
  // from the raw one kept for diagnosis, and brings its own packet count so that count and samples
  // belong together.
  if (source_key == MSFS_SOURCE_KEY) qualification = seen->qualification;
  if (qualification) {
    probe.qualification = qualification;
    probe.sample = qualification->operational_sample;
    probe.raw_diagnostic_sample = qualification->raw_diagnostic_sample;
    packet_count = qualification->listener_packet_count;
  } else {
    // Without a qualification nothing tells the two apart, so both fields point to the same
    // sample.
    probe.sample = seen->sample;
    probe.raw_diagnostic_sample = probe.sample;
  }
  probe.status = seen->status;
  probe.raw_payload = seen->payload;
  probe.diagnostics = seen->diagnostics;
  core::AutoSimSourceState& state = _auto_source_state(source_key);
  if (!qualification) packet_count = probe.status->packet_count;
  probe.packet_count = packet_count;
  // Seen and consumed are separate marks: with count 10, last seen 10 and last consumed 8, the
  // packet is not new but is still waiting to be used. Both are compared before the observation
  // below, which receives the state in a form it can change.
  const bool has_new_packet = packet_count > state.last_seen_packet_count;
  probe.has_unconsumed_packet = packet_count > state.last_consumed_packet_count;
  probe.state = &_observe_auto_source_probe(source_key, probe, has_new_packet);
  return probe;
}

core::AutoSimSourceState& TelemetrySources::_observe_auto_source_probe(std::string_view source_key,
                                                                       const core::ListenerProbe& probe,
                                                                       bool has_new_packet) {
  // Translates the probe into the plain observation that the selection logic takes. The packet
  // count here comes from the status, even where the probe's own count came from a qualification.
  core::AutoSimSourceState& state = _auto_source_state(source_key);
  core::AutoSourceObservation seen;
  seen.has_status = probe.status.has_value();
  if (probe.status) {
    seen.running = probe.status->running;
    seen.packet_count = probe.status->packet_count;
    seen.packet_age_mono_sec = probe.status->packet_age_mono_sec;
  }
  // The sample and payload are passed as bare pointers; the probe owns both and outlives the call.
  seen.sample = probe.sample.get();
  seen.payload = probe.raw_payload.body();  // whether it is a mapping
  seen.has_new_packet = has_new_packet;
  observe_auto_source_probe(state, monotonic_now(), seen);
  return state;
}

// ---- log drains and panels

void TelemetrySources::_drain_xplane_listener_logs() {
  if (!xplane_udp_listener_) return;
  for (const std::string& line : xplane_udp_listener_->drain_logs()) context_.window().log(line);
}

void TelemetrySources::_drain_msfs_listener_logs() {
  if (!msfs_udp_listener_) return;
  for (const std::string& line : msfs_udp_listener_->drain_logs()) context_.window().log(line);
}

void TelemetrySources::_refresh_xplane_listener_status() {
  const core::OperationTimingScope timed(timing_slot(), core::TimedOperation::refresh_xplane_listener_status);
  // Without a listener object the panel keeps what it shows.
  if (!xplane_udp_listener_) return;
  // Copied by value because the snapshot pointer is a temporary. Going through the poll's snapshot
  // keeps the panel in step with the probe, which is why starts and stops forget it before they
  // refresh.
  const core::ListenerStatusView status = _listener_snapshot(XPLANE_SOURCE_KEY)->status;
  // A missing or empty overlay name means that the listener's own profile name counts as the
  // applied one.
  const std::string applied = status.applied_overlay_profile && !status.applied_overlay_profile->empty()
                                  ? *status.applied_overlay_profile
                                  : status.profile_name;
  // The tracker may be absent, so each use in these methods checks for it first.
  if (core::XPlaneProfileApplicationTracker* application = context_.aircraft_detection().xplane_profile_application()) {
    (void)application->observe_listener(status.running, status.profile_name, applied,
                                        status.profile_generation.value_or(0), status.packet_count, status.last_error);
  }
  const std::string endpoint = status.bind_host + ":" + std::to_string(status.port);
  const std::string source_mode = text::to_upper(status.source_mode.value_or(""));
  context_.window().show_panel_text(SourcePanelText::xplane_status,
                           "X-Plane listener: " + listener_state_word(status) + " (" + endpoint + ")");
  context_.window().show_panel_text(SourcePanelText::xplane_mode,
                           "Source mode: " + source_mode + " | Profile: " + status.profile_name);
  context_.window().show_panel_text(SourcePanelText::xplane_endpoint, "Endpoint: " + endpoint + " | Sim: 127.0.0.1:49000");
  const std::string mode = context_.settings()._collect_settings_from_vars().sim_mode;
  std::string note;
  // Must come before the wider X-Plane test: "xplane-rref" passes both, and would otherwise get
  // the xpuipc note.
  if (is_xplane_udp_mode(mode) || is_auto_sim_mode(mode)) {
    note = status.running ? "Listening for X-Plane UDP telemetry via " + source_mode + "."
                          : std::string("AUTO probing X-Plane UDP telemetry.");
  } else if (is_xplane_mode(mode)) {
    note = "X-Plane xpuipc mode is not wired in Flyvane v2 yet.";
  } else {
    note = "X-Plane listener is inactive because simulator mode is not X-Plane.";
  }
  // Added after the note is chosen, so the listener's last error shows whatever the mode is.
  if (status.last_error && !status.last_error->empty()) note += " Last error: " + *status.last_error;
  context_.window().show_panel_text(SourcePanelText::xplane_note, note);
  context_.nav_fma_probe().refresh_listener_readiness(status.running, status.profile_name);
}

void TelemetrySources::_refresh_msfs_listener_status() {
  const core::OperationTimingScope timed(timing_slot(), core::TimedOperation::refresh_msfs_listener_status);
  if (!msfs_udp_listener_) return;
  // Held for the whole method, because the status reference and the payload pointer below both
  // point into this snapshot.
  const std::shared_ptr<const ListenerSnapshot> seen = _listener_snapshot(MSFS_SOURCE_KEY);
  const core::ListenerStatusView& status = seen->status;
  const std::string freshness =
      status.freshness_state && !status.freshness_state->empty() ? *status.freshness_state : "unknown";
  // Staleness takes precedence over the running and sample flags, so a listener that would read
  // LIVE shows STALE.
  const std::string word = freshness == "stale" ? std::string("STALE") : listener_state_word(status);
  context_.window().show_panel_text(SourcePanelText::msfs_status, "MSFS listener: " + word + " (" + status.bind_host + ":" +
                                                             std::to_string(status.port) +
                                                             ") | Profile: " + status.profile_name);
  context_.window().show_panel_text(SourcePanelText::msfs_packet_count, "Packets: " + std::to_string(status.packet_count));
  std::string last_packet = status.last_packet_ts_utc.value_or("");
  // Shortens the UTC offset for display: "12:00:05+00:00" becomes "12:00:05Z". Text without that
  // offset stays as it is.
  if (const auto at = last_packet.find("+00:00"); at != std::string::npos) last_packet.replace(at, 6, "Z");
  context_.window().show_panel_text(SourcePanelText::msfs_last_packet,
                           "Last packet: " + (last_packet.empty() ? std::string("-") : last_packet));
  const Json* payload = seen->payload.body();
  // A missing payload, or one that is not an object, counts as 0 keys.
  const std::size_t keys = payload != nullptr && payload->is_object() ? payload->size() : 0;
  context_.window().show_panel_text(SourcePanelText::msfs_payload_keys, "Raw payload keys: " + std::to_string(keys));
}

// ---- starts and stops

void TelemetrySources::_start_xplane_listener(bool automatic) {
  const core::LauncherSettings current = context_.settings()._collect_settings_from_vars();
  if (!is_xplane_udp_mode(current.sim_mode) && !is_auto_sim_mode(current.sim_mode)) {
    if (!automatic)
      context_.window().log("X-Plane listener start ignored: simulator mode is neither xplane-rref nor AUTO.");
    _refresh_xplane_listener_status();
    return;
  }
  // The wanted, current and applied names all go through listener_profile_key, so " A330 " equals
  // "a330" and an empty name equals "default". The new listener is given this normalized form too.
  const std::string profile_name = listener_profile_key(effective_active_profile_name(current));
  const core::ListenerStatusView status =
      xplane_udp_listener_ ? xplane_udp_listener_->status() : core::ListenerStatusView{};
  const std::string current_profile = listener_profile_key(status.profile_name);
  const std::string applied_profile = status.applied_overlay_profile && !status.applied_overlay_profile->empty()
                                          ? listener_profile_key(*status.applied_overlay_profile)
                                          : current_profile;
  // Both names must match. A running listener whose profile is "a330" but whose applied overlay is
  // "default" is replaced when "a330" is wanted.
  if (status.running && current_profile == profile_name && applied_profile == profile_name) {
    if (!automatic) context_.window().log("X-Plane listener start ignored: already running.");
    _refresh_xplane_listener_status();
    return;
  }
  const bool session_active = context_.flight().session_active();
  const bool rebind_allowed = context_.aircraft_detection().preflight_rebind_allowed();
  // Checked before the stop below, so a deferred reload leaves the present listener as it is. The
  // gate also holds back a start when no listener is running, unless detection allows a rebind
  // before the flight.
  if ((context_.flight().flight_running() || session_active) && !rebind_allowed) {
    if (core::XPlaneProfileApplicationTracker* application =
            context_.aircraft_detection().xplane_profile_application()) {
      (void)application->lock();
    }
    context_.window().log("X-Plane profile reload deferred: flight session is active and profile is locked.");
    _refresh_xplane_listener_status();
    return;
  }
  // Counted on from the status read before the stop: generation 3 leads to 4, and no generation
  // leads to 1.
  const std::int64_t generation = status.profile_generation.value_or(0) + 1;
  if (xplane_udp_listener_) (void)xplane_udp_listener_->stop(2.0);
  // Without a factory the stopped listener object stays in place and is started again below.
  if (context_.make_xplane_listener) {
    XPlaneListenerConfig config{profile_name, generation};
    // Taken only past the early returns, so an ignored or deferred start does not take an
    // observer.
    config.sensor_audit = context_.sensor_audit().take_active_xplane_observer();
    config.nav_fma_probe = context_.nav_fma_probe().listener_probe();
    xplane_udp_listener_ = context_.make_xplane_listener(config);
  }
  core::AutoSimSourceState& state = _auto_source_state(XPLANE_SOURCE_KEY);
  // The marks must go back to 0 along with the listener. If 500 stayed as the last seen count,
  // packet 1 of a new listener would not count as new, and neither would the ones after it up to
  // 500.
  state.last_seen_packet_count = 0;
  state.last_consumed_packet_count = 0;
  context_.flight().forget_listener_packet_count();
  context_.flight().forget_latest_sample();
  if (xplane_udp_listener_) {
    try {
      const Result<bool> started = xplane_udp_listener_->start();
      // Turns a returned error into an exception, so that it shares the catch block with whatever
      // start itself throws.
      if (!started.ok()) throw std::runtime_error(started.error().message);
      // Read again because the earlier status describes the listener before the restart. The
      // generation computed above stands in if the new status has none.
      const core::ListenerStatusView now = xplane_udp_listener_->status();
      if (core::XPlaneProfileApplicationTracker* application =
              context_.aircraft_detection().xplane_profile_application()) {
        const std::string applied = now.applied_overlay_profile ? *now.applied_overlay_profile : now.profile_name;
        (void)application->mark_reload_started(now.profile_name, applied, now.profile_generation.value_or(generation),
                                               now.packet_count);
      }
    } catch (const std::exception& error) {
      if (core::XPlaneProfileApplicationTracker* application =
              context_.aircraft_detection().xplane_profile_application()) {
        (void)application->fail(std::string_view(error.what()));
      }
      context_.window().log(std::string("X-Plane UDP listener failed to start: ") + error.what());
    }
  }
  // Must come before the refresh below, which would otherwise show a snapshot taken before the
  // restart.
  poll_listener_snapshots_.forget(XPLANE_SOURCE_KEY);
  _drain_xplane_listener_logs();
  _refresh_xplane_listener_status();
}

// Stops the listener but keeps the object, so its last log lines and its status can still be read
// below. The result of stop tells whether it was running; the quiet flag silences only the
// "already stopped" message.
void TelemetrySources::_stop_xplane_listener(bool quiet) {
  const bool was_running = xplane_udp_listener_ && xplane_udp_listener_->stop(2.0);
  core::AutoSimSourceState& state = _auto_source_state(XPLANE_SOURCE_KEY);
  // Same reset as on a start, so packets counted before the stop do not hide those of a later run.
  state.last_seen_packet_count = 0;
  state.last_consumed_packet_count = 0;
  context_.flight().forget_listener_packet_count();
  context_.flight().forget_latest_sample();
  poll_listener_snapshots_.forget(XPLANE_SOURCE_KEY);
  _drain_xplane_listener_logs();
  if (!was_running && !quiet) context_.window().log("X-Plane UDP listener stop ignored: listener already stopped.");
  _refresh_xplane_listener_status();
}

// Has the same shape as the X-Plane start but no flight session gate: a changed host, port or
// profile replaces the listener at once, even during a flight.
void TelemetrySources::_start_msfs_listener(bool automatic) {
  const core::LauncherSettings current = context_.settings()._collect_settings_from_vars();
  if (!is_msfs_mode(current.sim_mode) && !is_auto_sim_mode(current.sim_mode)) {
    if (!automatic) context_.window().log("MSFS listener start ignored: simulator mode is neither MSFS nor AUTO.");
    _refresh_msfs_listener_status();
    return;
  }
  const std::string bind_host = current.msfs_udp_bind_host;
  const std::int64_t port = current.msfs_udp_port;
  const std::string profile_name = effective_active_profile_name(current);
  const std::string endpoint = bind_host + ":" + std::to_string(port);
  // Shown before the keep rule is checked, so the panel follows the settings even when the running
  // listener is kept.
  context_.window().show_panel_text(SourcePanelText::msfs_bind_host, bind_host);
  context_.window().show_panel_text(SourcePanelText::msfs_port, std::to_string(port));
  const core::ListenerStatusView status =
      msfs_udp_listener_ ? msfs_udp_listener_->status() : core::ListenerStatusView{};
  // The profile names are compared as they stand, without trimming or lower-casing, so a change of
  // case alone restarts this listener.
  if (status.running && status.bind_host == bind_host && status.port == port && status.profile_name == profile_name) {
    if (!automatic) context_.window().log("MSFS UDP listener start ignored: already running on " + endpoint + ".");
    _refresh_msfs_listener_status();
    context_.window().refresh_sidebar_status();
    return;
  }
  // Stopped before the replacement is made and started, so the old listener is told to let go
  // before the new one begins, possibly on the same host and port.
  if (msfs_udp_listener_) (void)msfs_udp_listener_->stop(2.0);
  if (context_.make_msfs_listener) {
    MsfsListenerConfig config{bind_host, port, profile_name};
    config.sensor_audit = context_.sensor_audit().take_active_msfs_observer();
    msfs_udp_listener_ = context_.make_msfs_listener(config);
  }
  // The listener object may have changed, so the runway sender and the connector are both bound
  // again before it starts.
  bind_runway_control_sender();
  bind_msfs_connector_listener();
  core::AutoSimSourceState& state = _auto_source_state(MSFS_SOURCE_KEY);
  state.last_seen_packet_count = 0;
  state.last_consumed_packet_count = 0;
  context_.flight().forget_latest_sample();
  context_.flight().forget_listener_packet_count();
  if (msfs_udp_listener_) {
    const Result<bool> started = msfs_udp_listener_->start();
    // A failed start is logged and the method goes on, so the panels, the sidebar and the sensor
    // views still show the resulting state.
    if (!started.ok()) {
      context_.window().log("MSFS UDP listener failed to start on " + endpoint + ": " + started.error().message);
    }
  }
  poll_listener_snapshots_.forget(MSFS_SOURCE_KEY);
  _drain_msfs_listener_logs();
  _refresh_msfs_listener_status();
  _refresh_msfs_connector_status();
  context_.window().refresh_sidebar_status();
  context_.sensor_views()._render_shown_sensor_views();
}

void TelemetrySources::_stop_msfs_listener(bool quiet) {
  // Only the running state changes: the listener object stays, so the runway sender and the
  // connector need no new binding here.
  const bool was_running = msfs_udp_listener_ && msfs_udp_listener_->stop(2.0);
  core::AutoSimSourceState& state = _auto_source_state(MSFS_SOURCE_KEY);
  state.last_seen_packet_count = 0;
  state.last_consumed_packet_count = 0;
  context_.flight().forget_listener_packet_count();
  // Dropped before the refreshes below, so that they read the status after the stop.
  poll_listener_snapshots_.forget(MSFS_SOURCE_KEY);
  _drain_msfs_listener_logs();
  if (!was_running && !quiet) context_.window().log("MSFS UDP listener stop ignored: listener already stopped.");
  _refresh_msfs_listener_status();
  _refresh_msfs_connector_status();
  context_.window().refresh_sidebar_status();
  context_.sensor_views()._render_shown_sensor_views();
}

// ---- selected-source activation

void TelemetrySources::_activate_selected_telemetry_source() {
  // Returns before the count, the buffer or a listener is touched, so activation has to be asked
  // for again once the decision is made.
  if (context_.window().startup_update_decision_pending()) return;
  ++telemetry_source_activation_count_;
  // Cleared on each activation, whichever mode follows, so samples buffered under the former
  // choice are not carried into the new one.
  context_.flight().clear_pre_start_buffer();
  const std::string mode = context_.settings()._collect_settings_from_vars().sim_mode;
  if (is_auto_sim_mode(mode)) {
    msfs_connector_manager_->set_lifecycle_paused(false);
    // Done before the two starts, so the session lock from the earlier settings is reset by the
    // time both listeners are brought up.
    _reset_auto_source_session_lock("settings_applied");
    // AUTO needs both listeners up so that each can be probed. Either call may keep a listener
    // that already matches the settings.
    _start_xplane_listener(true);
    _start_msfs_listener(true);
    _refresh_xplane_listener_status();
    _refresh_msfs_listener_status();
    return;
  }
  if (is_msfs_mode(mode)) {
    // An AUTO lock on X-Plane paused the connector; left in place, MSFS chosen by hand would
    // never get its connector, not even on request. A session's lock stays until it ends.
    msfs_connector_manager_->set_lifecycle_paused(false);
    if (auto_source_selection_.locked_source_key()) _reset_auto_source_session_lock("settings_applied");
    // Stopped directly and not through _stop_xplane_listener, which would also make the flight
    // forget its latest sample and packet count, even if the MSFS listener below is kept running.
    if (xplane_udp_listener_) (void)xplane_udp_listener_->stop(2.0);
    // The direct stop does not drop the snapshot, and without this the X-Plane refresh below could
    // still show the listener as running.
    poll_listener_snapshots_.forget(XPLANE_SOURCE_KEY);
    _start_msfs_listener(true);
    _refresh_xplane_listener_status();
    return;
  }
  (void)_stop_msfs_connector(true);
  // From here on the mode is neither AUTO nor MSFS, so the MSFS side is shut down before the
  // X-Plane choice is looked at. It is quiet because finding it already stopped is normal here.
  _stop_msfs_listener(true);
  if (is_xplane_udp_mode(mode)) {
    _start_xplane_listener(true);
    _refresh_msfs_listener_status();
    return;
  }
  // Left are "xpuipc", other texts starting with "xplane" and unknown modes. None of them has a
  // listener to follow, so X-Plane is stopped too and the flight forgets its packet count and
  // latest sample.
  if (xplane_udp_listener_) (void)xplane_udp_listener_->stop(2.0);
  poll_listener_snapshots_.forget(XPLANE_SOURCE_KEY);
  context_.flight().forget_listener_packet_count();
  context_.flight().forget_latest_sample();
  // The exact UDP mode has already returned above, so this wider test no longer matches it.
  if (is_xplane_mode(mode))
    context_.window().log("X-Plane mode selected, but xpuipc path is not wired in Flyvane v2 yet.");
  _refresh_xplane_listener_status();
  _refresh_msfs_listener_status();
}

void TelemetrySources::bind_runway_control_sender() {
  // The former sender is released and a new object takes its place, so a holder of the old one is
  // not silently moved to the new listener. This line uses the pointer unchecked, so a sender must
  // exist before the first call.
  runway_control_sender_->release();
  runway_control_sender_ = std::make_shared<core::RunwayControlSender>();
  // A listener without runway control leaves the new sender unbound. This check also covers the
  // call inside the callback, which uses the capability without testing it again.
  if (!msfs_udp_listener_ || msfs_udp_listener_->capabilities().runway_control == nullptr) return;
  // Weak: a collector that still holds the sender never keeps a replaced listener alive.
  std::weak_ptr<TelemetryListenerPort> listener = msfs_udp_listener_;
  runway_control_sender_->bind([listener](std::string_view request_uuid, std::string_view arrival_icao,
                                          std::string_view capture_stage) {
    // The lock keeps the listener alive for the length of the request.
    if (const std::shared_ptr<TelemetryListenerPort> current = listener.lock()) {
      return current->capabilities().runway_control->request_runway_geometry(request_uuid, arrival_icao, capture_stage);
    }
    // Reached once the listener is gone: the request gets a negative answer with the sender's own
    // unavailable text, not an exception.
    return core::RunwayControlAnswer{false, std::string(core::RunwayControlSender::UNAVAILABLE)};
  });
}

}  // namespace flyvane_v2::launcher
