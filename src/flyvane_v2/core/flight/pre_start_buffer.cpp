#include "flyvane_v2/core/flight/pre_start_buffer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_held_bytes.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/flight/auto_source_health.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/telemetry_source_probe.hpp"

namespace flyvane_v2::core {

namespace {

using core::TelemetryField;

// The fields whose JSON text is the entry's size estimate, in this order.
constexpr std::array<TelemetryField, 37> kPreStartCompactFields{
    TelemetryField::sim,
    TelemetryField::ts,
    TelemetryField::lat,
    TelemetryField::lon,
    TelemetryField::altitude_ft,
    TelemetryField::alt_agl_ft,
    TelemetryField::radio_alt_ft,
    TelemetryField::ias_kts,
    TelemetryField::gs_kts,
    TelemetryField::vs_fpm,
    TelemetryField::heading_deg,
    TelemetryField::heading_true_deg,
    TelemetryField::heading_magnetic_deg,
    TelemetryField::track_true_deg,
    TelemetryField::track_magnetic_deg,
    TelemetryField::track_source,
    TelemetryField::track_confidence,
    TelemetryField::track_age_ms,
    TelemetryField::on_ground,
    TelemetryField::wow,
    TelemetryField::gear_down,
    TelemetryField::flap_ratio,
    TelemetryField::landing_lights_on,
    TelemetryField::taxi_lights_on,
    TelemetryField::beacon_on,
    TelemetryField::strobe_on,
    TelemetryField::engine_count_running,
    TelemetryField::parking_brake_set,
    TelemetryField::departure_icao,
    TelemetryField::arrival_icao,
    TelemetryField::track_segment_id,
    TelemetryField::track_segment_distance_nm,
    TelemetryField::track_total_valid_distance_nm,
    TelemetryField::integrity_state,
    TelemetryField::integrity_reason,
    TelemetryField::source_generation,
    TelemetryField::aircraft_identity_generation,
};

using PreStartLimits = CockpitLauncherConstants;

std::string pre_start_normalized(std::string_view value) { return text::to_lower(text::strip(value)); }

std::optional<std::string> pre_start_normalized_or_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string normalized = pre_start_normalized(*value);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

}  // namespace

PreStartBuffer::PreStartBuffer(PreStartBufferFlight& flight, const FlightWindowPort& window,
                               FlightAircraftDetection& detection, iso_time::MonotonicClock clock)
    : flight_(flight),
      window_(window),
      detection_(detection),
      clock_(clock ? std::move(clock) : iso_time::MonotonicClock(iso_time::monotonic_seconds)) {}

core::TelemetrySample PreStartBuffer::_clone_pre_start_sample(const core::TelemetrySample& sample) {
  // Mapping fields are shared evidence that a change in place copies first, so a record
  // copy already detaches both mappings from the live sample. An X-Plane sample's freshness
  // is read through the datagram's whole published payload, which would stay alive with it
  // for the minutes the entry is kept: the copy holds the map alone.
  core::TelemetrySample copy = sample;
  copy.field_freshness = core::detached_field_freshness(sample.field_freshness);
  return copy;
}

std::int64_t PreStartBuffer::_estimate_pre_start_entry_size(const core::TelemetrySample& sample) {
  Json view = Json::object();
  for (const TelemetryField field : kPreStartCompactFields) {
    view[std::string(core::telemetry_field_name(field))] = sample.field_json(field);
  }
  return static_cast<std::int64_t>(pyjson::dumps_size(view, pyjson::DumpsOptions{}));
}

namespace {

// What an entry keeps alive: its own bytes, and those it shares with the entry before,
// counted there while that entry stays.
struct HeldCount {
  std::size_t own = 0;
  std::size_t shared = 0;
};

// One field of a buffered sample: what it holds on the heap.
template <class T>
void count_field(HeldCount& /*count*/, const T& /*value*/, const T* /*before*/) noexcept {
  static_assert(std::is_trivially_destructible_v<T>, "a field that owns a block counts it");
}
void count_field(HeldCount& count, const std::string& text, const std::string* /*before*/) noexcept {
  count.own += text_held_bytes(text);
}
void count_field(HeldCount& count, const std::optional<std::string>& text,
                 const std::optional<std::string>* /*before*/) noexcept {
  if (text) count.own += text_held_bytes(*text);
}
template <class Item>
void count_field(HeldCount& count, const std::optional<std::vector<Item>>& items,
                 const std::optional<std::vector<Item>>* /*before*/) noexcept {
  if (!items) return;
  if constexpr (std::is_same_v<Item, bool>) {
    count.own += (items->capacity() + 7) / 8;
  } else {
    count.own += items->capacity() * sizeof(Item);
    if constexpr (std::is_same_v<Item, std::string>) {
      for (const std::string& text : *items) count.own += text_held_bytes(text);
    }
  }
}
void count_field(HeldCount& count, const core::Evidence& evidence, const core::Evidence* before) {
  // A deferred value's owner counts it (the freshness map, below): reading it would write it.
  if (!evidence || evidence.deferred() != nullptr) return;
  // The holder in its shared block, about this much beside what it holds.
  constexpr std::size_t kHolderBytes = 48;
  // A value the entry before holds too (shared from packet to packet, or by the append).
  const bool shared = before != nullptr && (evidence.same_holder(*before) ||
                                            (evidence.json() != nullptr && before->deferred() == nullptr &&
                                             before->json() == evidence.json()));
  if (const Json* value = evidence.json()) {
    (shared ? count.shared : count.own) += kHolderBytes + sizeof(Json) + json_held_bytes(*value);
    return;
  }
  // A typed record by what its members hold, read without writing it.
  (shared ? count.shared : count.own) += evidence.held_bytes();
}

// A parked aircraft's packets mostly build the same evidence, each for its own packet: a
// value that the entry before holds alike is shared with it instead of kept twice.
template <class T>
void share_alike(T& /*value*/, const T& /*before*/) noexcept {}
void share_alike(core::Evidence& value, const core::Evidence& before) {
  if (value && !value.same_holder(before) && value.alike(before)) value = before;
}

// An engine record names its packet, so a parked aircraft's records are never alike; their
// sections, most of what a record holds, are: the copy keeps those of the entry before.
void share_alike_engine_sections(core::Evidence& value, const core::Evidence& before) {
  const auto* mine = value.get<core::EngineSensorEvidence>();
  const auto* theirs = before.get<core::EngineSensorEvidence>();
  if (mine == nullptr || theirs == nullptr || mine->sections == nullptr || theirs->sections == nullptr ||
      mine->sections == theirs->sections || !mine->sections->alike(*theirs->sections)) {
    return;
  }
  core::EngineSensorEvidence shared = *mine;
  shared.sections = theirs->sections;
  value = core::Evidence::of(std::move(shared));
}

// The sections two engine records share are counted in the entry before (its record counts
// them whole).
void count_shared_engine_sections(HeldCount& count, const core::Evidence& value, const core::Evidence& before) {
  if (value.same_holder(before)) return;  // counted as shared whole
  const auto* mine = value.get<core::EngineSensorEvidence>();
  const auto* theirs = before.get<core::EngineSensorEvidence>();
  if (mine == nullptr || theirs == nullptr || mine->sections == nullptr || mine->sections != theirs->sections) return;
  const std::size_t bytes = mine->sections->held_bytes();
  count.own -= bytes;
  count.shared += bytes;
}

HeldCount count_entry(const core::TelemetrySample& sample, const core::TelemetrySample* before) {
  // The record in its shared block, then what each field keeps alive; the freshness map by
  // what its typed form holds (its records included), or its JSON's nodes.
  HeldCount count;
  count.own = 16 + sizeof(core::TelemetrySample);
#define FLYVANE_TELEMETRY_FIELD(type, name) count_field(count, sample.name, before != nullptr ? &before->name : nullptr);
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  if (before != nullptr) count_shared_engine_sections(count, sample.engine_sensor_evidence, before->engine_sensor_evidence);
  // The walk above counted none of a typed map's own (a deferred value tells nothing).
  if (sample.field_freshness.deferred() != nullptr) count.own += core::field_freshness_held_bytes(sample.field_freshness);
  return count;
}

}  // namespace

std::int64_t PreStartBuffer::pre_start_entry_held_bytes(const core::TelemetrySample& sample,
                                                        const core::TelemetrySample* before) {
  return static_cast<std::int64_t>(count_entry(sample, before).own);
}

void PreStartBuffer::_append_pre_start_sample(const std::shared_ptr<const core::TelemetrySample>& sample,
                                              std::string_view source_key) {
  if (!sample) return;
  if (flight_.flight_running() || flight_.session_active()) return;
  const double now_mono = clock_();
  const std::optional<std::string> profile_hint = pre_start_normalized_or_none(detection_.detected_profile_hint());
  const std::optional<std::string> existing_source = pre_start_normalized_or_none(_pre_start_buffer_source_key);
  const std::optional<std::string> existing_profile = pre_start_normalized_or_none(_pre_start_buffer_profile_hint);
  const std::optional<std::string> incoming_source = pre_start_normalized_or_none(std::string(source_key));
  if (existing_source && incoming_source && *existing_source != *incoming_source) {
    _clear_pre_start_buffer("source_changed", true);
  }
  if (existing_profile && profile_hint && *existing_profile != *profile_hint) {
    _clear_pre_start_buffer("profile_hint_changed", true);
  }
  core::TelemetrySample copy = _clone_pre_start_sample(*sample);
  if (!_pre_start_buffer.empty()) {
    const core::TelemetrySample& before = *_pre_start_buffer.back().sample;
#define FLYVANE_TELEMETRY_FIELD(type, name) share_alike(copy.name, before.name);
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
    share_alike_engine_sections(copy.engine_sensor_evidence, before.engine_sensor_evidence);
  }
  auto clone = std::make_shared<const core::TelemetrySample>(std::move(copy));
  const std::int64_t approx_bytes = _estimate_pre_start_entry_size(*clone);
  if (_pre_start_buffer.empty()) window_.log("pre_start_buffer_started");
  _pre_start_buffer_source_key = incoming_source;
  _pre_start_buffer_profile_hint = profile_hint;
  PreStartEntry entry;
  entry.captured_mono = now_mono;
  entry.source_key = incoming_source;
  entry.profile_hint = profile_hint;
  entry.track_segment_id = clone->track_segment_id;
  entry.integrity_state = clone->integrity_state;
  entry.integrity_reason = clone->integrity_reason;
  entry.source_generation = clone->source_generation;
  entry.aircraft_identity_generation = clone->aircraft_identity_generation;
  entry.accepted_for_lifecycle = true;
  entry.approx_bytes = approx_bytes;
  const HeldCount held = count_entry(*clone, _pre_start_buffer.empty() ? nullptr : _pre_start_buffer.back().sample.get());
  entry.held_bytes = static_cast<std::int64_t>(held.own);
  entry.held_shared_bytes = static_cast<std::int64_t>(held.shared);
  entry.sample = std::move(clone);
  pre_start_buffer_held_bytes_ += entry.held_bytes;
  _pre_start_buffer.push_back(std::move(entry));
  _pre_start_buffer_bytes += approx_bytes;
  _prune_pre_start_buffer(now_mono);
}

void PreStartBuffer::remove_oldest() {
  _pre_start_buffer_bytes = std::max<std::int64_t>(0, _pre_start_buffer_bytes - _pre_start_buffer.front().approx_bytes);
  pre_start_buffer_held_bytes_ =
      std::max<std::int64_t>(0, pre_start_buffer_held_bytes_ - _pre_start_buffer.front().held_bytes);
  _pre_start_buffer.pop_front();
  if (_pre_start_buffer.empty()) return;
  // What the new oldest shared with the entry gone is its own to count now.
  PreStartEntry& oldest = _pre_start_buffer.front();
  const std::int64_t shared = std::exchange(oldest.held_shared_bytes, 0);
  oldest.held_bytes += shared;
  pre_start_buffer_held_bytes_ += shared;
}

void PreStartBuffer::_prune_pre_start_buffer(double now_mono) {
  // In place: removals only ever take the front, so no working copy is needed.
  while (!_pre_start_buffer.empty()) {
    const std::optional<double>& captured = _pre_start_buffer.front().captured_mono;
    if (!captured || now_mono - *captured <= PreStartLimits::PRE_START_BUFFER_MAX_AGE_SEC) break;
    remove_oldest();
  }
  while (static_cast<std::int64_t>(_pre_start_buffer.size()) > PreStartLimits::PRE_START_BUFFER_MAX_SAMPLES) remove_oldest();
  while (!_pre_start_buffer.empty() && _pre_start_buffer_bytes > PreStartLimits::PRE_START_BUFFER_MAX_BYTES) remove_oldest();
  while (!_pre_start_buffer.empty() && pre_start_buffer_held_bytes_ > PreStartLimits::PRE_START_BUFFER_MAX_HELD_BYTES) {
    remove_oldest();
  }
}

void PreStartBuffer::_clear_pre_start_buffer(std::string_view reason, bool reset_recovery_session) {
  const bool had_entries = !_pre_start_buffer.empty();
  _pre_start_buffer.clear();
  _pre_start_buffer_bytes = 0;
  pre_start_buffer_held_bytes_ = 0;
  _pre_start_buffer_source_key.reset();
  _pre_start_buffer_profile_hint.reset();
  if (reset_recovery_session) flight_.reset_start_recovery_session();
  if (had_entries) window_.log("pre_start_buffer_cleared reason=" + std::string(reason));
}

void PreStartBuffer::_maintain_pre_start_buffer_state(const std::optional<std::string>& source_key,
                                                      const ListenerProbe* probe) {
  if (flight_.flight_running() || flight_.session_active()) {
    if (!_pre_start_buffer.empty()) _clear_pre_start_buffer("active_flight_started", false);
    return;
  }
  if (!source_key || probe == nullptr) {
    if (!_pre_start_buffer.empty()) _clear_pre_start_buffer("no_active_source", true);
    return;
  }
  // A probe without a source record has no health state: that keeps the buffer.
  const std::string health_state = probe->state ? pre_start_normalized(probe->state->health_state) : std::string();
  if (health_state.empty() || _pre_start_buffer.empty()) return;
  if (std::find(PreStartLimits::START_RECOVERY_ALLOWED_HEALTH_STATES.begin(),
                PreStartLimits::START_RECOVERY_ALLOWED_HEALTH_STATES.end(),
                health_state) != PreStartLimits::START_RECOVERY_ALLOWED_HEALTH_STATES.end()) {
    return;
  }
  _clear_pre_start_buffer("source_unstable:" + health_state, true);
}

std::vector<PreStartEntry> PreStartBuffer::_pre_start_entries_for_replay(double now_mono) {
  _prune_pre_start_buffer(now_mono);
  return {_pre_start_buffer.begin(), _pre_start_buffer.end()};
}

std::vector<PreStartEntry> PreStartBuffer::_buffered_pre_start_entries_for_source(std::string_view source_key,
                                                                                  double now_mono) {
  const std::shared_ptr<const core::TelemetrySample> latest = flight_.latest_telemetry_sample();
  const std::optional<std::int64_t> current_segment = latest ? latest->track_segment_id : std::nullopt;
  const std::optional<std::int64_t> current_generation =
      latest ? latest->aircraft_identity_generation : std::nullopt;
  const std::string wanted_source = pre_start_normalized(source_key);
  std::vector<PreStartEntry> kept;
  for (const PreStartEntry& entry : _pre_start_buffer) {
    if (pre_start_normalized(entry.source_key.value_or("")) != wanted_source) continue;
    const double captured = entry.captured_mono && *entry.captured_mono != 0.0 ? *entry.captured_mono : now_mono;
    if (now_mono - captured > PreStartLimits::START_RECOVERY_SAMPLE_WINDOW_SEC) continue;
    if (!entry.accepted_for_lifecycle) continue;
    if (current_segment && entry.track_segment_id != current_segment) continue;
    if (current_generation && entry.aircraft_identity_generation != current_generation) continue;
    kept.push_back(entry);
  }
  return kept;
}

}  // namespace flyvane_v2::core
