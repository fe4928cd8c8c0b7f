// The PMDG 777 coverage tracker: the profile gate, the latest snapshot and the bounded history
// of material changes (by age, count per group, count and bytes).
#include <algorithm>
#include <string>
#include <utility>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/coverage/pmdg777_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage_detail.hpp"

namespace flyvane_v2::core {

namespace {

// An absent profile never matches. A present one is compared trimmed and in lower case, so
// surrounding blanks and case make no difference.
bool p777_named(const std::optional<std::string>& profile) {
  return profile && text::lower_trimmed(*profile) == PMDG777_PROFILE;
}

// Puts the reading's material values and their context into one document. The group and variant
// are passed in because they come from the snapshot around the reading, and `first` only decides
// the event name.
Json p777_event(bool first, const std::string& group, const SensorReading& reading, const std::string& variant) {
  Json event = Json::object();
  event["schema"] = std::string(PMDG777_SENSOR_TRANSITIONS_SCHEMA);
  event["event"] = first ? "sensor_first_observation" : "sensor_material_transition";
  event["sensor"] = reading.name;
  event["group"] = group;
  event["value"] = reading.value;
  event["support"] = reading.support;
  event["confidence"] = reading.confidence;
  event["selected_source"] = to_json_value(reading.selected_source);
  event["selected_source_kind"] = reading.selected_source_kind;
  event["reason"] = reading.reason;
  event["stale"] = reading.is_stale;
  event["variant"] = variant;
  event["observed_at"] = reading.observed_at;
  return event;
}

}  // namespace

// Limits under a floor are raised to it, so a max_bytes of 0 becomes 4096 and a retention of 0
// becomes one second. events_ is built from the raised members, which therefore have to be
// declared ahead of it.
Pmdg777SensorCoverageTracker::Pmdg777SensorCoverageTracker(Pmdg777CoverageTrackerLimits limits, Clock clock)
    : retention_sec_(std::max(1.0, limits.retention_sec)),
      max_events_(std::max<std::int64_t>(1, limits.max_events)),
      max_events_per_group_(std::max<std::int64_t>(1, limits.max_events_per_group)),
      max_bytes_(std::max<std::int64_t>(4096, limits.max_bytes)),
      clock_(std::move(clock)),
      events_(EventHistoryLimits{.retention_sec = retention_sec_,
                                 .max_events = max_events_,
                                 .max_bytes = max_bytes_,
                                 .max_events_per_group = max_events_per_group_}) {}

// Under the lock, compares each named reading with the signature last stored for its row and
// pushes an event where they differ. A packet in which none of the three profile names matches
// resets the tracker and gives nullptr.
std::shared_ptr<const Pmdg777CoverageSnapshot> Pmdg777SensorCoverageTracker::record(
    const CoveragePacketArguments& arguments) {
  if (!p777_named(arguments.configured_profile) && !p777_named(arguments.detected_profile) &&
      !p777_named(arguments.effective_profile)) {
    // The signatures go too, so when the profile comes back its named sensors report a first
    // observation again.
    clear();
    return nullptr;
  }
  // The caller's time wins, then the injected clock, then the system time. The same epoch dates
  // the snapshot and the events and drives the pruning.
  const double epoch = arguments.wall_epoch ? *arguments.wall_epoch : (clock_ ? clock_() : iso_time::now_unix_seconds());
  // Built before the lock: a failure here leaves the stored state as it was.
  auto snapshot = std::make_shared<const Pmdg777CoverageSnapshot>(
      build_pmdg777_sensor_readings({.payload = arguments.payload,
                                     .sample = arguments.sample,
                                     .configured_profile = arguments.configured_profile,
                                     .detected_profile = arguments.detected_profile,
                                     .effective_profile = arguments.effective_profile,
                                     .session_profile_locked = arguments.session_profile_locked,
                                     .observed_epoch = epoch}));

  std::shared_ptr<const Pmdg777CoverageSnapshot> replaced;  // let go after the lock
  const std::lock_guard lock(lock_);
  // After clear() this makes one empty slot per definition; later calls leave filled slots alone.
  // Slots are numbered by row across all groups, so a snapshot must not hold more readings than
  // there are definitions.
  last_signature_.resize(pmdg777_sensor_definitions().size());
  std::size_t row = 0;
  for (std::size_t g = 0; g < snapshot->groups.size(); ++g) {
    const Pmdg777CoverageGroup& group = snapshot->groups[g];
    for (const SensorReading& reading : group.readings) {
      // The row advances before an unnamed reading is skipped, which keeps the readings after it
      // on their own slots.
      std::optional<Signature>& stored = last_signature_[row++];
      if (reading.name.empty()) continue;
      // Reason, age and observation time are not compared, so a change in those alone records
      // nothing.
      if (stored && stored->support == reading.support && stored->confidence == reading.confidence &&
          stored->selected_source == reading.selected_source && stored->is_stale == reading.is_stale &&
          profile_sensor_coverage::values_equal(stored->value, reading.value)) {
        continue;
      }
      // Has to be read before the slot is filled on the next line.
      const bool first = !stored.has_value();
      stored = Signature{reading.value, reading.support, reading.confidence, reading.selected_source, reading.is_stale};
      Json payload = p777_event(first, group.group, reading, snapshot->variant);
      // Measured before the payload is moved into the event.
      const std::int64_t size = profile_coverage_event_size(payload);
      events_.push({.epoch = epoch, .payload = std::move(payload), .size_bytes = size, .group = g});
    }
  }
  // The local pointer is empty after this move, so the return statement copies snapshot_ instead,
  // still under the lock.
  replaced = std::exchange(snapshot_, std::move(snapshot));
  // Runs even when no event was pushed, so old events also age out while nothing changes.
  events_.prune(epoch);
  return snapshot_;
}

Json Pmdg777SensorCoverageTracker::record_packet(const CoveragePacketArguments& arguments) {
  const auto recorded = record(arguments);
  return recorded ? recorded->to_dict() : Json::object();
}

void Pmdg777SensorCoverageTracker::feed_packet(const CoveragePacketArguments& arguments) { (void)record(arguments); }

// History, signatures and snapshot are emptied under one lock, so a reader never meets a
// half-reset tracker.
void Pmdg777SensorCoverageTracker::clear() {
  std::shared_ptr<const Pmdg777CoverageSnapshot> replaced;
  const std::lock_guard lock(lock_);
  events_.clear();
  last_signature_.clear();
  replaced = std::exchange(snapshot_, nullptr);
}

Json Pmdg777SensorCoverageTracker::summary() const {
  std::shared_ptr<const Pmdg777CoverageSnapshot> stored;
  {
    const std::lock_guard lock(lock_);
    stored = snapshot_;
  }
  // A stored snapshot never changes, so its document is written outside the lock.
  return stored ? stored->to_dict() : Json::object();
}

Json Pmdg777SensorCoverageTracker::transitions() const {
  Json out = Json::array();
  // Held for the whole copy, because record() and clear() change the history that is being walked.
  const std::lock_guard lock(lock_);
  for (const auto& event : events_) out.push_back(event.payload);
  return out;
}

std::int64_t Pmdg777SensorCoverageTracker::bytes() const {
  const std::lock_guard lock(lock_);
  return events_.bytes();
}

}  // namespace flyvane_v2::core
