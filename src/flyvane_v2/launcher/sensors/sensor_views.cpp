// The Sensors room: the Sensors and Sensor Debug pages, their builders, the render cycle of
// the five sensor views, "Refresh Sensors" and the Sensor Debug signal change tracking.
#include "flyvane_v2/launcher/sensors/sensor_views.hpp"

#include <cstdio>
#include <map>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/msfs_source_freshness.hpp"
#include "flyvane_v2/core/sensors/sensor_status.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_labels.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_metadata.hpp"
#include "flyvane_v2/launcher/sensors/sensor_debug_detail.hpp"
#include "flyvane_v2/launcher/sensors/sensor_page_rows.hpp"
#include "flyvane_v2/launcher/sensors/sensor_pages.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/app/operation_timing.hpp"
#include "flyvane_v2/core/flight/feeds/xplane_coverage_feed.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/kit/tk_variable.hpp"
#include "flyvane_v2/launcher/sensors/sensor_debug_windows.hpp"
#include "flyvane_v2/launcher/sensors/sensor_table_writer.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

namespace {
// A label's variable written only when its text changes: a write runs its traces and
// makes Tk lay the label out again.
void set_if_changed(TkVariable& variable, const std::string& text) {
  // The comparison is on the text the variable holds now, so a value written elsewhere in between
  // is noticed and replaced.
  if (variable.get_text() != text) variable.set(text);
}

// Both none, or both holding the one published payload object.
bool same_payload(const core::ListenerPayload& a, const core::ListenerPayload& b) {
  // Two payloads with equal content but published as separate objects count as different here.
  // That costs a redundant rebuild, never a stale view.
  return (!a && !b) || a.holds_same(b);
}
}  // namespace

// The aircraft detection, focus profile, warnings and context rows worked out from one payload,
// one runtime profile and three settings. _sensor_debug_context fills it and compares the stored
// inputs to decide whether it still holds; the page, the detail panels and the diagnostics bundle
// all read it.
struct SensorViews::SensorDebugContext {
  // What it was made of.
  bool valid = false;
  // Together with the four texts below, this is the full key of the context. A new input to the
  // derived fields must be stored and compared too, or a change in it would go unseen.
  core::ListenerPayload payload;
  std::string runtime, sim_mode, xplane_profile, msfs_profile;
  std::uint64_t generation = 0;  // one more at every rebuild
  // What it is.
  Json detection;
  // Ready for display: detected is trimmed lower case with "unknown" for none, exact is "YES" or
  // "NO", and a warning is empty when there is nothing to warn about.
  std::string detected, exact, profile_warning, focus_warning;
  std::optional<std::string> focus;
  std::vector<TextRow> context_rows;

  // The view points into focus, so it must not be kept across a rebuild of the context, which
  // assigns a new string there.
  [[nodiscard]] std::optional<std::string_view> focus_view() const {
    return focus ? std::optional<std::string_view>(*focus) : std::nullopt;
  }
};

// What the last passes wrote or built, with the inputs they used, so that a pass with unchanged
// inputs can skip the work. Samples and diagnostics are compared by pointer; holding them as
// shared pointers keeps them alive, so a newer object cannot turn up at the same address and pass
// for the old one.
struct SensorViews::SensorRenderMemo {
  SensorDebugContext context;
  // The raw payload table as last written.
  std::optional<std::string> raw_table;
  // Meaningful while raw_table is set; an unset table name marks the record as unusable, so no
  // separate valid flag is needed.
  core::ListenerPayload raw_payload;
  std::optional<std::string> raw_authority;
  // The sensor state table as last written.
  std::optional<std::string> state_table;
  // May be null: a table written for "no sample" is remembered as well and is not written again
  // until a sample arrives.
  std::shared_ptr<const core::TelemetrySample> state_sample;
  // The signal rows as last built, and the signal memory's generation after their tracking.
  struct Signals {
    // Needed because the default fields, a null sample and generation 0, could otherwise match a
    // first pass that has no sample.
    bool valid = false;
    std::shared_ptr<const core::TelemetrySample> sample;
    std::shared_ptr<const Json> diagnostics;
    // Stands for the payload, the focus profile and the simulator mode, which the row builder also
    // reads but which are not compared one by one.
    std::uint64_t context_generation = 0;
    std::string packet_label;
    std::uint64_t signal_generation = 0;
    std::vector<TextRow> rows;
  } signals;
  // The hidden page's tracking: the sample tracked and the generation after it.
  struct Tracked {
    bool valid = false;
    std::shared_ptr<const core::TelemetrySample> sample;
    // Part of the key because the packet time labels the tracked changes, so the same sample under
    // another time is tracked again.
    std::optional<std::string> packet_ts;
    std::uint64_t signal_generation = 0;
  } tracked;
  // Detail panel contents by panel key.
  struct Detail {
    // There is no valid flag here: an entry enters the map only with finished content, so being
    // present is enough.
    std::uint64_t context_generation = 0;
    std::shared_ptr<const Json> diagnostics;
    // The change history's generation for the "timeline" panel and 0 for the other panels, which
    // therefore stay cached while signals change.
    std::uint64_t signal_generation = 0;
    std::string content;
  };
  // Keyed by the normalised panel key, so different spellings of one panel share an entry, and a
  // rebuild replaces the old text rather than adding to it.
  std::map<std::string, Detail, std::less<>> details;
};

// The snapshot is moved out of the member context_, since the parameter has already been given
// away by then. This relies on context_ being declared before sensor_snapshot_ in the class,
// because members are initialised in declaration order.
SensorViews::SensorViews(SensorViewsContext context)
    : context_(std::move(context)), sensor_snapshot_(std::move(context_.initial_snapshot)) {}

// Defined here because the memo type is complete only in this file, and its owning pointer needs
// the complete type to delete it.
SensorViews::~SensorViews() = default;

// Made at the first use and then kept, so references into it stay usable between calls, although
// their contents can be rewritten.
SensorViews::SensorRenderMemo& SensorViews::_sensor_render_memo() {
  if (!sensor_render_memo_) sensor_render_memo_ = std::make_unique<SensorRenderMemo>();
  return *sensor_render_memo_;
}

// Without a page_shown callback no page counts as shown, so _render_shown_sensor_views then draws
// just what an open detail window calls for.
bool SensorViews::_sensor_page_shown(std::string_view key) const {
  return context_.page_shown && context_.page_shown(key);
}

// Builds the widgets and records the table paths. Until that has happened the paths are unset and
// the four render methods of this page return early, so they may be called before the page exists.
std::string SensorViews::_build_sensors_page(const std::string& holder) {
  const SensorsPageWidgets page = build_sensors_page(*context_.tk, context_.kit(), holder, context_.page_variables,
                                                     [this] { _refresh_sensor_views(); });
  sensor_tables_.sensor_check = page.sensor_check_table;
  // A check's detail can be longer than its column is wide in a narrow window: it wraps.
  if (!sensor_table_writer_) sensor_table_writer_ = std::make_unique<SensorTableWriter>(*context_.tk);
  sensor_table_writer_->wrap_column(page.sensor_check_table, "Checks.Cockpit.Treeview", 1);
  sensor_tables_.live_value = page.live_value_table;
  sensor_tables_.raw_payload = page.raw_payload_table;
  sensor_tables_.sensor_state = page.sensor_state_table;
  return page.page;
}

std::string SensorViews::_build_fenix_debug_page(const std::string& holder) {
  // Made before the page whose buttons open the windows. The windows hold no sensor data access of
  // their own: they ask back through these two callbacks, by panel key, for their text and for
  // saving it.
  sensor_debug_windows_ = std::make_unique<SensorDebugDetailWindows>(
      *context_.tk, context_.kit(),
      SensorDebugWindowHost{[this](const std::string& key) { return _build_sensor_debug_detail_content(key); },
                            [this](const std::string& key) { _save_sensor_debug_panel_to_file(key); }});
  SensorDebugPageCommands commands;
  commands.open_panel = [this](std::string_view key) { _open_sensor_debug_detail_window(key); };
  commands.copy_json = [this] { _copy_sensor_debug_bundle_to_clipboard(); };
  // The two notes are passed by variable name, so later writes to the variables reach the labels
  // without this class knowing the label widgets.
  const SensorDebugPageWidgets page = build_fenix_debug_page(
      *context_.tk, context_.kit(), holder, context_.profile_note->name(), context_.stream_note->name(), commands);
  sensor_tables_.fenix_context = page.context_table;
  sensor_tables_.fenix_signal = page.signal_table;
  return page.page;
}

void SensorViews::_render_runtime_table_rows(const std::string& table, const std::vector<TextRow>& rows) {
  // The page builder may have made the writer already; whichever comes first makes it, and all
  // tables then share that one.
  if (!sensor_table_writer_) sensor_table_writer_ = std::make_unique<SensorTableWriter>(*context_.tk);
  sensor_table_writer_->render(table, rows);
}

// Draws all five views, shown or not, from the checks already collected. Collecting new ones is
// left to _refresh_sensor_views.
void SensorViews::_render_sensor_views() {
  _render_sensor_snapshot(sensor_snapshot_);
  _render_live_values();
  _render_raw_payload();
  _render_sensor_states();
  _render_fenix_debug();
}

// The cheaper pass: it draws what can be seen, and when nothing of Sensor Debug is visible it
// still follows the signal changes, so the history has no gap when the page is opened later.
void SensorViews::_render_shown_sensor_views() {
  if (_sensor_page_shown("sensors")) {
    _render_sensor_snapshot(sensor_snapshot_);
    _render_live_values();
    _render_raw_payload();
    _render_sensor_states();
  }
  // An open detail window needs this pass even when its page is hidden, because the windows are
  // redrawn at the end of _render_fenix_debug.
  if (_sensor_page_shown("fenix_debug") || (sensor_debug_windows_ && !sensor_debug_windows_->entries().empty())) {
    _render_fenix_debug();
    // Building the signal rows tracks the changes as well, so the separate tracking below would be
    // a second run over the same sample.
    return;
  }
  const std::shared_ptr<const ListenerSnapshot> read = sources()._active_listener_snapshot();
  (void)context_.effective_profile_name(context_.form_settings());
  if (read) _track_sensor_debug_signal_changes(*read);
}

// Tracks one snapshot for the hidden page. After _reset_fenix_signal_cache the generation differs
// from the remembered one, so even an unchanged sample is tracked again and refills the emptied
// cache.
void SensorViews::_track_sensor_debug_signal_changes(const ListenerSnapshot& read) {
  SensorRenderMemo::Tracked& tracked = _sensor_render_memo().tracked;
  // The same sample under the same memory changes nothing: the values it gives are there.
  if (tracked.valid && tracked.sample == read.sample && tracked.packet_ts == read.status.last_packet_ts_utc &&
      tracked.signal_generation == fenix_signal_generation_) {
    return;
  }
  // Cleared first so that an exception during tracking leaves the record unusable and the next
  // pass tries again.
  tracked.valid = false;
  track_xplane_debug_signal_changes(
      read.status.last_packet_ts_utc, read.sample.get(),
      [](std::string_view key, const core::TelemetrySample* sample) { return fenix_normalized_value(key, sample); },
      [this](std::string_view key, const std::string& value, const std::string& label) {
        _track_fenix_signal_change(key, value, label);
      });
  // The generation is read after the tracking, which may have advanced it. Say it was 4 and one
  // change made it 5: storing 4 would make the next pass repeat the work for the same sample.
  tracked = {true, read.sample, read.status.last_packet_ts_utc, fenix_signal_generation_};
}

// The full refresh behind the button. The new checks must be stored before anything is drawn,
// because later passes draw from the same member; the tables are drawn whether or not their page
// is shown.
void SensorViews::_refresh_sensor_views() {
  sensor_snapshot_ = core::collect_sensor_status(*context_.app);
  _render_sensor_snapshot(sensor_snapshot_);
  _render_live_values();
  _render_raw_payload();
  _render_sensor_states();
  _render_fenix_debug();
  if (context_.refresh_sidebar_status) context_.refresh_sidebar_status();
  sources()._refresh_msfs_listener_status();
  sources()._refresh_msfs_connector_status();
  sources()._refresh_xplane_listener_status();
  log("Sensor panels refreshed: checks=" + std::to_string(sensor_snapshot_.checks.size()) +
             ", overall_ready=" + (sensor_snapshot_.overall_ready ? "True" : "False") + ".");
}

// Works out the telemetry row from the listener as it is now, not from the collected snapshot, so
// this row can change between two refreshes while the collected checks stay as they were.
TextPair SensorViews::_telemetry_stream_check() {
  const core::LauncherSettings settings = context_.form_settings();
  const std::optional<core::ListenerStatusView> status = sources()._active_listener_status();
  const std::string label = sources()._active_telemetry_source_label();
  return telemetry_stream_check(status ? &*status : nullptr, sources()._is_xplane_mode(settings.sim_mode), label);
}

void SensorViews::_render_sensor_snapshot(const core::SensorStatusSnapshot& snapshot) {
  const core::OperationTimingScope timed(*context_.timing, core::TimedOperation::render_sensor_snapshot);
  // Unset until _build_sensors_page has run; there is nothing to write to before that.
  if (!sensor_tables_.sensor_check) return;
  _render_runtime_table_rows(*sensor_tables_.sensor_check,
                             sensor_check_rows(snapshot, [this] { return _telemetry_stream_check(); }));
}

// The sender diagnostics are fetched only for an active session. With no runtime or no session the
// answer is "IDLE" straight away.
std::string SensorViews::_session_stream_text() {
  const core::SessionTelemetryRuntimeState* runtime = context_.session_runtime();
  if (!runtime || !runtime->identity().session_active) return "IDLE";
  // Kept in a local because the inputs below carry just a pointer to it, which must stay valid
  // until the text is built.
  const Json diagnostics = context_.sender_diagnostics();
  // The values are matched to the fields by position, so reordering SessionStreamInputs could swap
  // the sequence and the sent count without a compile error.
  return session_stream_text({true, runtime->identity().current_session_id,
                              runtime->dispatch().telemetry_point_sequence,
                              runtime->dispatch().telemetry_points_sent, &diagnostics});
}

// Unlike the raw payload and state tables this one keeps no memo: the session's counters in the
// stream text can move while the sample stays the same.
void SensorViews::_render_live_values() {
  const core::OperationTimingScope timed(*context_.timing, core::TimedOperation::render_live_values);
  if (!sensor_tables_.live_value) return;
  // One read: the status and the sample of the same datagram.
  const std::shared_ptr<const ListenerSnapshot> read = sources()._active_listener_snapshot();
  // Holds plain pointers into the snapshot, so read has to outlive the building of the rows.
  LiveValueInputs inputs;
  if (read) {
    inputs.status = &read->status;
    inputs.sample = read->sample.get();
  }
  inputs.stream_text = _session_stream_text();
  inputs.source_label = sources()._active_telemetry_source_label();
  const core::SessionTelemetryRuntimeState* runtime = context_.session_runtime();
  // The flight phase is passed on only when a listener snapshot exists as well; without one the
  // phase fields keep their defaults, even if the session runtime still knows a phase.
  if (read && runtime) {
    inputs.detected_phase = runtime->phase().detected_phase;
    inputs.previous_phase = runtime->phase().previous_phase;
    inputs.last_phase_change_utc = runtime->phase().last_phase_change_utc;
    inputs.last_phase_change_reason = runtime->phase().last_phase_change_reason;
  }
  _render_runtime_table_rows(*sensor_tables_.live_value, live_value_rows(inputs));
}

// Rewrites the table only when the table itself, the payload object or the authority label differs
// from the last write.
void SensorViews::_render_raw_payload() {
  const core::OperationTimingScope timed(*context_.timing, core::TimedOperation::render_raw_payload);
  if (!sensor_tables_.raw_payload) return;
  const std::shared_ptr<const ListenerSnapshot> read = sources()._active_listener_snapshot();
  const core::ListenerPayload published = read ? read->payload : core::ListenerPayload();
  // Stays unset unless the current source is "msfs", its UDP listener exists and its qualification
  // holds a raw diagnostic sample. It is part of the memo key, because the label can change while
  // the payload does not.
  std::optional<std::string> authority;
  std::shared_ptr<const ListenerSnapshot> msfs_read;
  if (sources()._current_source_key() == "msfs" && sources().msfs_udp_listener()) {
    msfs_read = sources()._listener_snapshot("msfs");
    if (msfs_read && msfs_read->qualification && msfs_read->qualification->raw_diagnostic_sample) {
      authority = std::string(msfs_read->qualification->raw_diagnostic_label());
    }
  }
  SensorRenderMemo& memo = _sensor_render_memo();
  // Comparing the table path makes a page built under another path get its first rows even though
  // the payload is unchanged.
  if (memo.raw_table == sensor_tables_.raw_payload && same_payload(memo.raw_payload, published) &&
      memo.raw_authority == authority) {
    return;
  }
  // Dropped until the write is complete. The path tested above is set, so an unset one cannot
  // match, and a write that throws is repeated at the next pass.
  memo.raw_table.reset();
  // This local holds the JSON for as long as the row builder works on the bare pointer, which is
  // null when there is no payload.
  const std::shared_ptr<const Json> payload = published.shared_json();
  _render_runtime_table_rows(*sensor_tables_.raw_payload, raw_payload_table_rows(payload.get(), authority));
  memo.raw_table = sensor_tables_.raw_payload;
  memo.raw_payload = published;
  memo.raw_authority = std::move(authority);
}

// Same scheme as the raw payload table, keyed by the table path and the sample pointer alone, so
// the rows must depend on nothing but the sample.
void SensorViews::_render_sensor_states() {
  const core::OperationTimingScope timed(*context_.timing, core::TimedOperation::render_sensor_states);
  if (!sensor_tables_.sensor_state) return;
  const std::shared_ptr<const core::TelemetrySample> sample = sources()._active_listener_latest_sample();
  SensorRenderMemo& memo = _sensor_render_memo();
  if (memo.state_table == sensor_tables_.sensor_state && memo.state_sample == sample) return;
  memo.state_table.reset();
  _render_runtime_table_rows(*sensor_tables_.sensor_state, sensor_state_rows(sample.get()));
  memo.state_table = sensor_tables_.sensor_state;
  memo.state_sample = sample;
}

// Hands out pointers to the members, not copies: what the tracker or the row builder records
// through them is seen by every other user of the memory, including the "timeline" panel.
SignalChangeMemory SensorViews::_fenix_signal_memory() {
  return {&fenix_signal_cache_, &fenix_signal_last_update_, &fenix_recent_changes_, &fenix_signal_generation_};
}

void SensorViews::_track_fenix_signal_change(std::string_view signal_key, std::string_view normalized_value,
                                                   std::string_view last_packet_utc) {
  track_fenix_signal_change(_fenix_signal_memory(), signal_key, normalized_value, last_packet_utc);
}

// Forgets the values, their times and the history. The generation goes up instead of back to 0,
// because a lower number could equal one remembered by a memo: rows stored at 5 no longer match at
// 6 and are built again.
void SensorViews::_reset_fenix_signal_cache() {
  fenix_signal_cache_ = Json::object();
  fenix_signal_last_update_ = Json::object();
  fenix_recent_changes_.clear();
  ++fenix_signal_generation_;
}

// Tracks a probe rather than a snapshot and goes past the tracked memo. If it changes the memory,
// the passes that compare the generation notice that by themselves. A probe without status has no
// packet time.
void SensorViews::_track_xplane_debug_signal_changes(const core::ListenerProbe& probe) {
  const std::optional<std::string> packet_time = probe.status ? probe.status->last_packet_ts_utc : std::nullopt;
  track_xplane_debug_signal_changes(
      packet_time, probe.sample.get(),
      [](std::string_view key, const core::TelemetrySample* sample) { return fenix_normalized_value(key, sample); },
      [this](std::string_view key, const std::string& value, const std::string& label) {
        _track_fenix_signal_change(key, value, label);
      });
}

// Returns the kept context when payload, runtime profile and settings are unchanged, else rebuilds
// it in place. The reference is to the memo, so a later call with other inputs changes what it
// shows. The runtime name must come in trimmed lower case, as the comparison with the detected
// profile is exact.
const SensorViews::SensorDebugContext& SensorViews::_sensor_debug_context(
    const ListenerSnapshot* read, const core::LauncherSettings& settings, const std::string& runtime) {
  SensorDebugContext& c = _sensor_render_memo().context;
  const core::ListenerPayload payload = read != nullptr ? read->payload : core::ListenerPayload();
  if (c.valid && same_payload(c.payload, payload) && c.runtime == runtime && c.sim_mode == settings.sim_mode &&
      c.xplane_profile == settings.xplane_profile && c.msfs_profile == settings.msfs_profile) {
    return c;
  }
  // Set again only after the last field is written, so a builder that throws cannot leave a mix of
  // old and new fields that passes as current.
  c.valid = false;
  // Without a snapshot the detection runs on a null payload, so the context still has rows to show
  // when no source is selected.
  c.detection = read != nullptr ? published_sensor_debug_details(read->payload, runtime, settings.sim_mode)
                                : sensor_debug_aircraft_detection_details(Json(), runtime, settings.sim_mode);
  const auto detected_it = c.detection.find("detected_profile");
  // A missing or non-string detected_profile becomes an empty text here and "unknown" in the next
  // step.
  std::string detected =
      detected_it != c.detection.end() && detected_it->is_string() ? detected_it->get<std::string>() : "";
  c.detected = text::lower_trimmed(detected.empty() ? std::string("unknown") : detected);
  // With " A320" detected, c.detected is "a320" and a runtime of "a320" gives "YES". An "unknown"
  // detection gives "NO" even if the runtime profile has that same name.
  c.exact = c.detected != "unknown" && c.detected == runtime ? "YES" : "NO";
  // The focus resolver takes a reference, so an absent payload needs a real null value to refer
  // to.
  static const Json kNull;
  const Json* json = payload.json();
  c.focus = resolve_debug_focus_profile(runtime, json != nullptr ? *json : kNull, settings.sim_mode);
  // Reads the detection, focus and exact fields set above, so this step has to stay after them.
  const std::vector<TextPair> health = sensor_debug_profile_health_rows(
      {settings.sim_mode, settings.xplane_profile, settings.msfs_profile, runtime, &c.detection, c.focus_view(), c.exact});
  const auto reason_it = c.detection.find("matched_reason");
  const std::string reason =
      reason_it != c.detection.end() && reason_it->is_string() ? text::strip(reason_it->get<std::string>()) : "";
  c.profile_warning = sensor_debug_default_profile_warning_text(runtime, c.detected, reason);
  const FocusMapDetails map = sensor_debug_focus_map_details(settings.sim_mode, c.focus_view());
  // An absent warning and a blank one both become empty, which is what the page tests for.
  c.focus_warning = text::strip(map.warning.value_or(""));
  c.context_rows.clear();
  c.context_rows.reserve(health.size());
  for (const auto& [field, value] : health) c.context_rows.push_back({field, value});
  c.payload = payload;
  c.runtime = runtime;
  c.sim_mode = settings.sim_mode;
  c.xplane_profile = settings.xplane_profile;
  c.msfs_profile = settings.msfs_profile;
  // Tells the signal rows and the detail panels that what they built is out of date. It starts at
  // 0, so the first finished context has generation 1.
  ++c.generation;
  c.valid = true;
  return c;
}

// Draws the two notes, the context table, the signal table and the open detail windows from one
// snapshot. The context is worked out before the check for a source, because the page shows its
// rows and warnings even when there is none.
void SensorViews::_render_fenix_debug() {
  const core::OperationTimingScope timed(*context_.timing, core::TimedOperation::render_fenix_debug);
  // One read of the listener: status, payload, sample and diagnostics of one datagram.
  const std::shared_ptr<const ListenerSnapshot> read = sources()._active_listener_snapshot();
  const core::ListenerStatusView* status = read ? &read->status : nullptr;
  const core::LauncherSettings settings = context_.form_settings();
  const std::string runtime = text::lower_trimmed(context_.effective_profile_name(settings));
  const SensorDebugContext& context = _sensor_debug_context(read.get(), settings, runtime);

  if (status == nullptr) {
    const std::string sentence = "No active telemetry source is selected.";
    // The focus map's warning goes before the default profile warning; just one is shown, here
    // followed by the sentence about the missing source.
    const std::string& warning = !context.focus_warning.empty() ? context.focus_warning : context.profile_warning;
    set_if_changed(*context_.profile_note, warning.empty() ? sentence : warning + " " + sentence);
    set_if_changed(*context_.stream_note, "Listener: STOPPED | Endpoint: - | Packet age: - | Last packet UTC: -");
    if (sensor_tables_.fenix_context) _render_runtime_table_rows(*sensor_tables_.fenix_context, context.context_rows);
    // One row of dashes stands in for the signals. The remembered rows are left alone and can be
    // written again if the same snapshot returns.
    if (sensor_tables_.fenix_signal) _render_runtime_table_rows(*sensor_tables_.fenix_signal, {{"-", "-", "-", "-"}});
    return;
  }

  const std::string packet_label = core::normalize_utc_label(status->last_packet_ts_utc);
  // A listener that is not running reads "STOPPED" even if it still has a sample; running without
  // a sample is "LISTENING". The packet age beside it tells how old the data is.
  const char* state = status->running ? (status->has_sample ? "LIVE" : "LISTENING") : "STOPPED";
  const std::string source_label = sources()._active_telemetry_source_label();
  set_if_changed(
      *context_.profile_note,
      !context.focus_warning.empty()     ? context.focus_warning
      : !context.profile_warning.empty() ? context.profile_warning
                                         : "Quick operational view: key switch resolution only. Use detail windows for deep diagnostics.");
  set_if_changed(*context_.stream_note, source_label + ": " + state + " | Endpoint: " + status->bind_host + ":" +
                                  std::to_string(status->port) +
                                  " | Packet age: " + listener_age_text(status->last_packet_age_sec) +
                                  " | Last packet UTC: " + packet_label);
  if (sensor_tables_.fenix_context) _render_runtime_table_rows(*sensor_tables_.fenix_context, context.context_rows);
  // The same sample, payload and diagnostics under the same memory give the same rows and
  // track nothing new.
  SensorRenderMemo::Signals& signals = _sensor_render_memo().signals;
  // The payload, focus and simulator mode are covered by the context generation. A reset of the
  // signal memory also fails this test, through the signal generation.
  if (!(signals.valid && signals.sample == read->sample && signals.diagnostics == read->diagnostics &&
        signals.context_generation == context.generation && signals.packet_label == packet_label &&
        signals.signal_generation == fenix_signal_generation_)) {
    signals.valid = false;
    // Building the rows also records changed values in the signal memory, so it is not a pure read
    // and must not run more often than the inputs call for.
    signals.rows = build_fenix_signal_rows({read->sample.get(), read->payload.json(), read->diagnostics.get(),
                                            packet_label, context.focus_view(), settings.sim_mode},
                                           _fenix_signal_memory());
    signals.sample = read->sample;
    signals.diagnostics = read->diagnostics;
    signals.context_generation = context.generation;
    signals.packet_label = packet_label;
    // Taken after the build for the same reason as in the hidden page's tracking: the build may
    // have raised the number itself.
    signals.signal_generation = fenix_signal_generation_;
    signals.valid = true;
  }
  // Written even when the rows come from the memo, since the table may still show the row of
  // dashes or belong to a newly built page.
  if (sensor_tables_.fenix_signal) _render_runtime_table_rows(*sensor_tables_.fenix_signal, signals.rows);
  // Last, so that the "timeline" panel includes the changes the signal rows have just recorded.
  if (sensor_debug_windows_) sensor_debug_windows_->render_all();
}

// Does nothing until the Sensor Debug page has been built, as that is where the windows object is
// made.
void SensorViews::_open_sensor_debug_detail_window(std::optional<std::string_view> panel_key) {
  if (sensor_debug_windows_) sensor_debug_windows_->open(panel_key);
}

void SensorViews::_render_sensor_debug_detail_text(std::optional<std::string_view> panel_key) {
  if (sensor_debug_windows_) sensor_debug_windows_->render(panel_key);
}

// Gives a panel's text from the memo or builds it anew. It reads the listener itself, so it serves
// a window and the save command alike, with or without the page having been drawn.
std::string SensorViews::_build_sensor_debug_detail_content(std::optional<std::string_view> panel_key) {
  const std::shared_ptr<const ListenerSnapshot> read = sources()._active_listener_snapshot();
  const core::LauncherSettings settings = context_.form_settings();
  const std::string runtime = text::lower_trimmed(context_.effective_profile_name(settings));
  const SensorDebugContext& context = _sensor_debug_context(read.get(), settings, runtime);
  const std::string key = normalize_sensor_debug_panel_key(panel_key);
  const std::shared_ptr<const Json> diagnostics = read ? read->diagnostics : nullptr;
  // A panel shows the payload, its detection, the diagnostics and the change history: the
  // same of each gives the same text (the raw JSON one is up to 200,000 characters).
  const std::uint64_t history = key == "timeline" ? fenix_signal_generation_ : 0;
  auto& details = _sensor_render_memo().details;
  const auto kept = details.find(key);
  // The simulator mode, detection and focus are not compared here because any change in them comes
  // with a new context generation.
  if (kept != details.end() && kept->second.context_generation == context.generation &&
      kept->second.diagnostics == diagnostics && kept->second.signal_generation == history) {
    return kept->second.content;
  }
  SensorDebugDetailInputs inputs;
  // Borrowed from the snapshot, as is the diagnostics pointer below; both are used only while the
  // local shared pointers hold them.
  inputs.payload = read ? read->payload.json() : nullptr;
  inputs.diagnostics = diagnostics.get();
  inputs.sim_mode = settings.sim_mode;
  inputs.detection = context.detection;
  inputs.focus_profile = context.focus;
  inputs.history = &fenix_recent_changes_;
  std::string content = build_sensor_debug_detail_content(key, inputs);
  // The generation stored is that of the context used, and the shared diagnostics pointer is kept
  // so that the later pointer comparison stays reliable.
  details[key] = {context.generation, diagnostics, history, content};
  return content;
}

// Collects everything for the JSON export from one reading of the form and one listener snapshot,
// so that payload, diagnostics, status and signal rows in it belong together.
Json SensorViews::_build_sensor_debug_diagnostics_bundle() {
  const core::LauncherSettings settings = context_.form_settings();
  const std::shared_ptr<const ListenerSnapshot> read = sources()._active_listener_snapshot();
  const Json* payload = read ? read->payload.json() : nullptr;
  SensorDebugBundleInputs in;
  in.client_version = context_.app->client_version;
  in.payload_schema_version = context_.app->payload_schema_version;
  // An injected clock takes precedence over the system clock, so the export time can be fixed from
  // outside.
  in.exported_at = context_.wall_clock ? context_.wall_clock() : std::chrono::system_clock::now();
  in.sim_mode = settings.sim_mode;
  in.xplane_profile = settings.xplane_profile;
  in.msfs_profile = settings.msfs_profile;
  in.runtime_profile = text::lower_trimmed(context_.effective_profile_name(settings));
  // The page passes an empty runtime name on as it is. In that case the bundle and the page ask
  // for different contexts, and each call after the other rebuilds it.
  if (in.runtime_profile.empty()) in.runtime_profile = "default";
  const SensorDebugContext& context = _sensor_debug_context(read.get(), settings, in.runtime_profile);
  in.detection = context.detection;
  in.payload = payload;
  in.diagnostics = read ? read->diagnostics.get() : nullptr;
  in.status = read ? &read->status : nullptr;
  in.focus_profile = context.focus;
  // Points into in.focus_profile, the bundle's own copy, which lives until the end of the method.
  const std::optional<std::string_view> focus_view =
      in.focus_profile ? std::optional<std::string_view>(*in.focus_profile) : std::nullopt;
  // Goes through the live signal memory, so a bundle made from a sample not yet tracked also adds
  // its changes to the history the page shows.
  in.signal_rows = build_fenix_signal_rows(
      {read ? read->sample.get() : nullptr, payload, in.diagnostics,
       core::normalize_utc_label(read ? read->status.last_packet_ts_utc : std::nullopt), focus_view, settings.sim_mode},
      _fenix_signal_memory());
  in.source_key = sources()._current_source_key(&settings);
  in.source_label = sources()._active_telemetry_source_label();
  in.sender_diagnostics = context_.sender_diagnostics();
  const core::SessionTelemetryRuntimeState* runtime = context_.session_runtime();
  in.teleport_marker = runtime ? runtime->teleport_marker_debug_snapshot() : Json::object();
  if (runtime) {
    const Json integrity = runtime->telemetry_integrity_snapshot();
    // Looks the member up only in an object; otherwise the iterator is the end one, and the next
    // line falls back to an empty object.
    const auto it = integrity.is_object() ? integrity.find("teleport_confirmation") : integrity.end();
    in.teleport_confirmation = it != integrity.end() ? *it : Json::object();
  } else {
    in.teleport_confirmation = Json::object();
  }
  return build_sensor_debug_diagnostics_bundle(in);
}

void SensorViews::_copy_sensor_debug_bundle_to_clipboard() {
  // An assembly failure leaves the command to the Tk layer's callback-failure hook.
  const Json bundle = _build_sensor_debug_diagnostics_bundle();
  // The text is complete before the clipboard is touched, so a failure while assembling it leaves
  // the clipboard's old content in place.
  const std::string text = sensor_debug_json_text(bundle);
  try {
    // Append adds to what the clipboard holds, so it has to be cleared first. The "--" below ends
    // the options, so text starting with a dash is still taken as data.
    context_.tk->call({"clipboard", "clear"});
    context_.tk->call({"clipboard", "append", "--", text});
  } catch (const tk::TclError& error) {
    log(std::string("Sensor Debug diagnostics copy failed: ") + error.what());
    return;
  }
  log("Sensor Debug diagnostics copied to clipboard.");
}

// Gives the chosen path, or nothing when the user cancels, the dialog fails or the answer is
// blank. The caller then stops without a message.
std::optional<std::string> SensorViews::_prompt_sensor_debug_export_path(std::string_view panel_key) {
  const std::string key = normalize_sensor_debug_panel_key(panel_key);
  const iso_time::SystemTime now = context_.wall_clock ? context_.wall_clock() : std::chrono::system_clock::now();
  const std::string initial = default_sensor_debug_export_filename(key, now);
  std::string picked;
  // A prompt function set on the object replaces the Tk dialog entirely and gets the same key and
  // suggested file name.
  if (sensor_debug_path_prompt_) {
    picked = sensor_debug_path_prompt_(key, initial).value_or("");
  } else {
    const SensorDebugExportSpec spec = sensor_debug_export_spec(key);
    std::vector<std::string> types;
    // Tcl itself builds each label and pattern pair, so blanks or braces in a label are quoted
    // properly.
    for (const auto& [label, pattern] : spec.file_types) types.push_back(context_.tk->call({"list", label, pattern}));
    try {
      // "-filetypes" stands last because the list of types passed separately is its value.
      picked = context_.tk->call_with_list({"tk_getSaveFile", "-parent", ".", "-title", spec.title, "-defaultextension",
                                      spec.extension, "-initialfile", initial, "-filetypes"},
                                     types);
    } catch (const tk::TclError&) {
      return std::nullopt;
    }
  }
  // Blanks around the answer are dropped: " out.json " becomes "out.json". Tk returns an empty
  // text for a cancelled dialog, which ends in the same branch as a blank one.
  std::string trimmed = text::strip(picked);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The content is built before the path is asked for, so the file holds the state at the moment of
// the command, even if new packets come in while the dialog is open.
void SensorViews::_save_sensor_debug_panel_to_file(std::optional<std::string_view> panel_key) {
  const std::string key = normalize_sensor_debug_panel_key(panel_key);
  const std::string content = _build_sensor_debug_detail_content(key);
  if (text::strip(content).empty()) {
    log("Sensor Debug save ignored: panel '" + key + "' is empty.");
    return;
  }
  const std::optional<std::string> path = _prompt_sensor_debug_export_path(key);
  if (!path) return;
  // Through a temporary sibling and a rename: a failed write keeps the file already there.
  const std::optional<Error> error =
      atomic_file::write_file_atomic(*path, content, {.mode = 0600, .fsync_directory = true, .create_parents = false});
  // Parent directories are not created, so a path into a missing folder ends here with a log line.
  if (error) {
    log("Sensor Debug save failed (" + key + "): " + error->describe());
    return;
  }
  log("Sensor Debug exported (" + key + "): " + *path);
}

// Shows or hides the raw JSON frame. The button text names what the next press will do, so it has
// to change together with the packing.
void SensorViews::_toggle_fenix_raw_json_preview() {
  if (!fenix_raw_json_frame_) return;
  const std::string& frame = *fenix_raw_json_frame_;
  // Tk is asked for the current state instead of keeping a flag: the manager name is empty while
  // the frame is not laid out. Forgetting the frame only unmaps it, so its contents are still
  // there when it is packed again.
  if (!context_.tk->call({"winfo", "manager", frame}).empty()) {
    context_.tk->call({"pack", "forget", frame});
    context_.raw_json_toggle->set("Show Full Raw JSON");
  } else {
    context_.tk->call({"pack", frame, "-fill", "both", "-expand", "1"});
    context_.raw_json_toggle->set("Hide Full Raw JSON");
  }
}

}  // namespace flyvane_v2::launcher
