// The Fenix coverage tracker: the latest snapshot and the bounded history of material changes.
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_tracker.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

// Keeps the latest coverage state and writes an event for a table row when its value, support,
// confidence, selected source or staleness differs from the one last stored for it. The state
// takes one of three forms: a finished snapshot, a gated packet, or held rows with a pending
// header. record() builds the snapshot at once, while feed_packet() keeps only what a later reader
// needs and stored_snapshot_() finishes the work on the first read. Whichever path stores a packet
// must drop the other forms under lock_, or a reader would get an older one.
std::string_view event_kind(bool first) { return first ? "sensor_first_observation" : "sensor_material_transition"; }

// The twelve keys of an event, in its document's order.
constexpr std::array<std::string_view, 12> EVENT_KEYS{"schema",     "event",           "sensor",
                                                      "group",      "value",           "support",
                                                      "confidence", "selected_source", "selected_source_kind",
                                                      "reason",     "is_stale",        "observed_at"};

}  // namespace

// Copies the parts out of the reading, so the event stays valid after the reading's snapshot is
// replaced. Unit, age and raw candidates are left out because the event document has no keys for
// them.
FenixSensorEvent FenixSensorEvent::of(bool first, const SensorReading& reading) {
  return FenixSensorEvent{.first = first,
                          .sensor = reading.name,
                          .group = reading.group,
                          .value = reading.value,
                          .support = reading.support,
                          .confidence = reading.confidence,
                          .selected_source = reading.selected_source,
                          .selected_source_kind = reading.selected_source_kind,
                          .reason = reading.reason,
                          .is_stale = reading.is_stale,
                          .observed_at = reading.observed_at};
}

// These keys and EVENT_KEYS must name the same set: size_bytes() counts the document from that
// array without calling this method, so a key added only here would be missing from the byte
// budget.
Json FenixSensorEvent::to_json() const {
  Json event = Json::object();
  event["schema"] = std::string(FENIX_SENSOR_TRANSITIONS_SCHEMA);
  event["event"] = std::string(event_kind(first));
  event["sensor"] = sensor;
  event["group"] = group;
  event["value"] = value;
  event["support"] = support;
  event["confidence"] = confidence;
  event["selected_source"] = to_json_value(selected_source);
  event["selected_source_kind"] = selected_source_kind;
  event["reason"] = reason;
  event["is_stale"] = is_stale;
  event["observed_at"] = observed_at;
  return event;
}

// Adds up the lengths of the written values and the frame around the twelve keys, so no document
// is built just to be measured. An unset source counts 4 bytes for null, and is_stale counts 4
// when true and 5 when false. A value written differently in to_json() must be counted differently
// here too.
std::int64_t FenixSensorEvent::size_bytes() const {
  const pyjson::DumpsOptions options;
  const auto text = [&options](std::string_view value) { return pyjson::string_size(value, options); };
  const std::size_t values = text(FENIX_SENSOR_TRANSITIONS_SCHEMA) + text(event_kind(first)) + text(sensor) +
                             text(group) + pyjson::dumps_size(value, options) + text(support) + text(confidence) +
                             (selected_source ? text(*selected_source) : 4) + text(selected_source_kind) +
                             text(reason) + (is_stale ? 4 : 5) + text(observed_at);  // null; true, false
  return static_cast<std::int64_t>(coverage_event_frame_bytes(EVENT_KEYS) + values);
}

// Raises each limit to its floor, so a max_bytes of 1000 becomes 4096 and a NaN retention becomes
// 1.0, as std::max keeps its first argument then. The three limits are declared before events_ in
// the class and are therefore already set when events_ reads them.
FenixSensorCoverageTracker::FenixSensorCoverageTracker(FenixCoverageTrackerLimits limits, Clock clock)
    : retention_sec_(std::max(1.0, limits.retention_sec)),
      max_events_(std::max<std::int64_t>(1, limits.max_events)),
      max_bytes_(std::max<std::int64_t>(4096, limits.max_bytes)),
      clock_(std::move(clock)),
      events_(EventHistoryLimits{.retention_sec = retention_sec_, .max_events = max_events_, .max_bytes = max_bytes_}) {
}

namespace {

// Copies the pointers to payload, sample and diagnostics, not what they point to. The result is
// usable only while the caller's packet lives, so whoever keeps it longer must clear them.
FenixSensorReadingsArguments readings_arguments(const CoveragePacketArguments& arguments, double epoch) {
  return {.payload = arguments.payload,
          .sample = arguments.sample,
          .diagnostics = arguments.diagnostics,
          .configured_profile = arguments.configured_profile,
          .detected_profile = arguments.detected_profile,
          .effective_profile = arguments.effective_profile,
          .session_profile_locked = arguments.session_profile_locked,
          .observed_epoch = epoch};
}

}  // namespace

// The packet's own time wins, then the injected clock, then the system clock. An empty clock_ is
// tested first because calling an empty std::function throws.
double FenixSensorCoverageTracker::epoch_of_(const CoveragePacketArguments& arguments) const {
  return arguments.wall_epoch ? *arguments.wall_epoch : (clock_ ? clock_() : iso_time::now_unix_seconds());
}

std::shared_ptr<const FenixCoverageSnapshot> FenixSensorCoverageTracker::record(
    const CoveragePacketArguments& arguments) {
  // Read once, so that the snapshot's date and the epoch of its events come from the same instant.
  const double epoch = epoch_of_(arguments);
  return record_at_(readings_arguments(arguments, epoch), epoch);
}

std::shared_ptr<const FenixCoverageSnapshot> FenixSensorCoverageTracker::record_at_(
    const FenixSensorReadingsArguments& readings, double epoch) {
  // Built before the lock: a failure here leaves the stored state as it was.
  auto snapshot = std::make_shared<const FenixCoverageSnapshot>(build_fenix_sensor_readings(readings));
  // Remembered below as gated_signatures_, which lets later gated packets skip the comparison of
  // rows.
  const bool gated = !fenix_profile_allowed(readings);

  // The replaced snapshot is let go after the lock, where its last reader may free it.
  std::shared_ptr<const FenixCoverageSnapshot> replaced;
  const std::lock_guard lock(lock_);
  // The waiting forms go before the new snapshot is stored. A gated packet left here would make
  // the next stored_snapshot_() overwrite this snapshot with an older packet's.
  gated_packet_.reset();
  held_.reset();
  pending_.reset();
  gated_signatures_ = gated;
  // After clear() this creates unset entries, so each row reports a first observation. On later
  // packets the size is unchanged and the stored signatures survive.
  last_signature_.resize(FENIX_SENSOR_COUNT);
  std::size_t row = 0;
  // Numbers the rows by walking group after group, whereas feed_held_() uses the table's own index
  // for the same signatures. The two agree only while the rows of a group stand together in the
  // table and the groups follow in table order.
  for (const FenixCoverageGroup& group : snapshot->groups) {
    for (const SensorReading& reading : group.readings) note_reading_(row++, reading, epoch);
  }
  replaced = std::exchange(snapshot_, std::move(snapshot));
  events_.prune(epoch);
  return snapshot_;
}

// Compares the reading with the row's stored signature and returns when all five parts match. A
// change of reason or observed_at alone is therefore no event. The signature is replaced only on a
// difference, so each event marks a step from the last reported state.
void FenixSensorCoverageTracker::note_reading_(std::size_t row, const SensorReading& reading, double epoch) {
  std::optional<Signature>& stored = last_signature_[row];
  if (stored && stored->support == reading.support && stored->confidence == reading.confidence &&
      stored->selected_source == reading.selected_source && stored->is_stale == reading.is_stale &&
      profile_sensor_coverage::values_equal(stored->value, reading.value)) {
    return;
  }
  const bool first = !stored.has_value();
  stored = Signature{reading.value, reading.support, reading.confidence, reading.selected_source, reading.is_stale};
  append_event_(epoch, FenixSensorEvent::of(first, reading));
}

namespace {

// Both the comparison and the storing in feed_held_() index held diagnostics by this order. A
// diagnostics field that readings start to depend on must be added here, or its changes would
// leave an old reading in place.
constexpr std::array<std::string_view, 5> DIAGNOSTIC_FIELDS{"source", "state", "support", "confidence", "reason"};

// Each row's sample field, when it names one.
const std::vector<std::optional<TelemetryField>>& fenix_sample_fields() {
  // Resolves the names once and keeps the result by table row. An entry is unset both when the row
  // names no field and when the name is not a sample field; sample_of in feed_held_() tells the
  // two apart.
  static const std::vector<std::optional<TelemetryField>> fields = [] {
    std::vector<std::optional<TelemetryField>> out;
    for (const FenixSensorDefinition& definition : fenix_sensor_definitions()) {
      const bool named = definition.sample_attr && !definition.sample_attr->empty();
      out.push_back(named ? telemetry_sample_field(*definition.sample_attr) : std::nullopt);
    }
    return out;
  }();
  return fields;
}

}  // namespace

// Compares each row's inputs with those it was last judged on and builds a reading only for rows
// that differ. It works in two stages under the lock: changed rows are collected first, then
// stored together. The snapshot's rows are left to stored_snapshot_().
void FenixSensorCoverageTracker::feed_held_(const FenixSensorReadingsArguments& readings, double epoch) {
  namespace fenix = fenix_sensor_coverage;
  using Value = HeldValue;
  const std::string observed_at = fenix::utc_iso(epoch);
  bool allowed = false;
  auto header = std::make_shared<FenixCoverageSnapshot>(fenix::snapshot_header(readings, observed_at, allowed));
  // A payload that is absent or not a mapping is read as an empty one, so each candidate is simply
  // not present.
  const Json* raw = readings.payload != nullptr && readings.payload->is_object() ? readings.payload
                                                                                : &json_empty_object();
  const CaselessIndex index(*raw, CaselessFold::lower, CaselessWins::first);
  // The context holds views and pointers into header, observed_at, index and the packet, so these
  // must outlive the last build_reading() call below.
  const fenix::ReadingContext context{.payload = raw,
                                      .index = &index,
                                      .sample = readings.sample,
                                      .diagnostics = readings.diagnostics,
                                      .profile_allowed = allowed,
                                      .adapter_profile = header->adapter_profile,
                                      .observed_at = observed_at};
  const std::vector<FenixSensorDefinition>& definitions = fenix_sensor_definitions();
  const std::vector<std::optional<TelemetryField>>& sample_fields = fenix_sample_fields();
  // A missing key and a key holding null count as different, because a reading can tell them
  // apart.
  const auto same = [](const Value& held, const Json* now) {
    return held.present == (now != nullptr) && (now == nullptr || same_json(held.value, *now));
  };
  const auto value_of = [](const Json* now) { return now != nullptr ? Value{true, *now} : Value{}; };
  // The row's sample field when the reading reads one, else nothing.
  const auto sample_of = [&](std::size_t row) {
    if (readings.sample == nullptr || !definitions[row].sample_attr || definitions[row].sample_attr->empty()) {
      return Value{};
    }
    // A named field that does not resolve is kept as a present null, unlike a row without a field,
    // which is not present.
    return Value{true, sample_fields[row] ? readings.sample->field_json(*sample_fields[row]) : Json(nullptr)};
  };

  std::shared_ptr<const FenixCoverageSnapshot> replaced;
  const std::lock_guard lock(lock_);
  // Held rows may be reused only under the profile they were judged with. A whole record, a gated
  // packet or clear() drops them, so the next fed packet judges every row.
  const bool same_profile = held_ && !gated_packet_ && held_->effective_profile == header->adapter_profile;
  // Every changed reading is judged before anything is stored: one that fails leaves the
  // tracker as it was.
  std::vector<std::pair<std::size_t, HeldRow>> changed;
  for (std::size_t row = 0; row < definitions.size(); ++row) {
    const FenixSensorDefinition& definition = definitions[row];
    const std::string_view key = definition.diagnostic_key ? std::string_view(*definition.diagnostic_key) : "";
    Value sample = sample_of(row);
    if (same_profile) {
      const HeldRow& held = held_->rows[row];
      bool unchanged = held.sample.present == sample.present && same_json(held.sample.value, sample.value);
      for (std::size_t i = 0; unchanged && i < DIAGNOSTIC_FIELDS.size(); ++i) {
        unchanged = same(held.diagnostics[i], fenix::diag_value(readings.diagnostics, key, DIAGNOSTIC_FIELDS[i]));
      }
      for (std::size_t i = 0; unchanged && i < definition.candidates.size(); ++i) {
        unchanged = same(held.candidates[i], index.find_exact_first(definition.candidates[i]));
      }
      // The old reading stays, with the date of the packet that brought it; stored_snapshot_()
      // puts the latest date on it when read.
      if (unchanged) continue;
    }
    // The inputs are copied because the packet belongs to the caller and the next call compares
    // against them.
    HeldRow next;
    next.candidates.reserve(definition.candidates.size());
    for (const std::string& name : definition.candidates) next.candidates.push_back(value_of(index.find_exact_first(name)));
    for (const std::string_view field : DIAGNOSTIC_FIELDS) {
      next.diagnostics.push_back(value_of(fenix::diag_value(readings.diagnostics, key, field)));
    }
    next.sample = std::move(sample);
    next.reading = fenix::build_reading(definition, context);
    changed.emplace_back(row, std::move(next));
  }

  // Without reusable rows the loop above has skipped none, so changed holds every row and fills
  // the whole resized list.
  if (!same_profile) {
    gated_packet_.reset();
    held_.emplace();
    held_->effective_profile = header->adapter_profile;
    held_->rows.resize(definitions.size());
  }
  gated_signatures_ = !allowed;
  last_signature_.resize(FENIX_SENSOR_COUNT);
  for (auto& [row, next] : changed) {
    // Must come before the move below, which empties next.
    note_reading_(row, next.reading, epoch);
    held_->rows[row] = std::move(next);
  }
  // Dropping the finished snapshot makes the next reader build one from the pending header and the
  // held rows.
  replaced = std::exchange(snapshot_, nullptr);
  pending_ = std::move(header);
  events_.prune(epoch);
}

Json FenixSensorCoverageTracker::record_packet(const CoveragePacketArguments& arguments) {
  return record(arguments)->to_dict();
}

void FenixSensorCoverageTracker::feed_packet(const CoveragePacketArguments& arguments) {
  const double epoch = epoch_of_(arguments);
  FenixSensorReadingsArguments readings = readings_arguments(arguments, epoch);
  if (fenix_profile_allowed(readings)) {
    feed_held_(readings, epoch);
    return;
  }
  {
    // A gated packet changes no signature once they are the gated ones: it writes no event,
    // and its snapshot waits for a reader.
    std::shared_ptr<const FenixCoverageSnapshot> replaced;
    const std::lock_guard lock(lock_);
    // True only after a gated packet has been recorded whole. The first gated packet after a Fenix
    // one therefore goes through record_at_(), which writes the events of the change.
    if (gated_signatures_) {
      // What building the snapshot now would refuse, it refuses now: an epoch beyond the
      // clock's years.
      (void)fenix_sensor_coverage::utc_iso(epoch);
      // Another aircraft's packets mostly bring the same candidate values: while no reader
      // has written the held packet's snapshot, it is refreshed in place, and its values are
      // written again only when one moved.
      if (gated_packet_) {
        fenix_refresh_candidate_values(arguments.payload, gated_packet_->candidates, candidate_places_);
        gated_packet_->arguments = std::move(readings);
        // These point into the caller's packet, which may be gone when the snapshot is read; the
        // candidate values were copied just above.
        gated_packet_->arguments.payload = nullptr;
        gated_packet_->arguments.sample = nullptr;
        gated_packet_->arguments.diagnostics = nullptr;
        events_.prune(epoch);
        return;
      }
      // Completed before any stored state is replaced, so a failure while copying values leaves
      // the previous snapshot readable.
      GatedPacket gated{{}, std::move(readings)};
      fenix_refresh_candidate_values(arguments.payload, gated.candidates, candidate_places_);
      gated.arguments.payload = nullptr;
      gated.arguments.sample = nullptr;
      gated.arguments.diagnostics = nullptr;
      replaced = std::exchange(snapshot_, nullptr);
      held_.reset();
      pending_.reset();
      gated_packet_ = std::move(gated);
      events_.prune(epoch);
      return;
    }
  }
  (void)record_at_(readings, epoch);
}

// Finishes the waiting form on the first read and returns the same snapshot until another packet
// arrives. If three packets were fed since the last read, one snapshot is written, from the last
// of them.
std::shared_ptr<const FenixCoverageSnapshot> FenixSensorCoverageTracker::stored_snapshot_() const {
  if (gated_packet_) {
    FenixSensorReadingsArguments arguments = gated_packet_->arguments;
    // Set on a local copy, since it points into gated_packet_, which is dropped once the snapshot
    // is built.
    arguments.payload = &gated_packet_->candidates.values;
    snapshot_ = std::make_shared<const FenixCoverageSnapshot>(build_fenix_sensor_readings(arguments));
    gated_packet_.reset();
  } else if (pending_ && held_) {
    for (std::size_t row = 0; row < held_->rows.size(); ++row) {
      // A copy, because the held row is still needed to compare with the next fed packet.
      SensorReading reading = held_->rows[row].reading;
      reading.observed_at = pending_->generated_at_utc;  // every Fenix reading is dated by its packet
      fenix_sensor_coverage::place_reading(*pending_, row, std::move(reading));
    }
    snapshot_ = std::move(pending_);
  }
  return snapshot_;
}

// Forgets the signatures as well as the events, so the next packet reports first observations.
// gated_signatures_ must fall with them, or a gated packet would be held without writing those
// events.
void FenixSensorCoverageTracker::clear() {
  std::shared_ptr<const FenixCoverageSnapshot> replaced;
  const std::lock_guard lock(lock_);
  events_.clear();
  last_signature_.clear();
  gated_signatures_ = false;
  gated_packet_.reset();
  held_.reset();
  pending_.reset();
  replaced = std::exchange(snapshot_, nullptr);
}

Json FenixSensorCoverageTracker::summary() const {
  std::shared_ptr<const FenixCoverageSnapshot> stored;
  {
    const std::lock_guard lock(lock_);
    stored = stored_snapshot_();
  }
  // A stored snapshot never changes, so its document is written outside the lock.
  return stored ? stored->to_dict() : Json::object();
}

Json FenixSensorCoverageTracker::transitions() const {
  Json out = Json::array();
  const std::lock_guard lock(lock_);
  // Written under the lock because recording may add or prune events on another thread meanwhile.
  for (const auto& event : events_) out.push_back(event.payload.to_json());
  return out;
}

void FenixSensorCoverageTracker::append_event_(double epoch, FenixSensorEvent event) {
  // Measured first: in the braces below the payload is moved before size_bytes is set, and an
  // emptied event would be counted too small.
  const std::int64_t size = event.size_bytes();
  events_.push({.epoch = epoch, .payload = std::move(event), .size_bytes = size});
}

}  // namespace flyvane_v2::core
