// The listener side: payload observation with freshness gating and queue admission, and the
// scope operations (source detachment, profile scope). Memory only: no file or network work.
#include <cmath>

#include "flyvane_v2/audit/nav_evidence.hpp"

namespace flyvane_v2::audit::nav_evidence {

namespace ep = evidence_policy;

namespace {

// Returns a copy, with a missing key turned into JSON null, so an absent generation and an
// explicit null look the same in the record.
Json entry_or_null(const Json& health, std::string_view key) {
  const Json* value = find_entry(health, key);
  return value != nullptr ? *value : Json(nullptr);
}

// Index i matches ep::FIELDS[i]. An empty view marks a field that is not a mode, which is what
// admit_item_ tests before it looks for a mode change.
std::array<std::string_view, FIELD_COUNT> mode_flags() {
  std::array<std::string_view, FIELD_COUNT> out{};
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) out[i] = ep::FIELDS[i].mode ? ep::FIELDS[i].key : std::string_view{};
  return out;
}

}  // namespace

// Takes one snapshot with a record for each field, at the same index as in ep::FIELDS. The payload
// supplies the raw value, and the freshness object supplies health, age and generations. No
// counter or gate is touched here; admit_item_ does that afterwards.
std::shared_ptr<PassiveItem> NavFmaEvidence::build_item_(const Json& payload, const Json* fresh,
                                                         const Json& connector_generation,
                                                         const Json& aircraft_identity_generation,
                                                         std::string_view source_mode, double now) const {
  // Stands in for a missing or malformed health entry. Its address also serves as the marker for
  // "no health", so the comparison with &empty below works only while this one object is used.
  static const Json empty = Json::object();
  auto item = std::make_shared<PassiveItem>();
  item->utc = now_utc();
  item->monotonic = now;
  item->source_mode = std::string(source_mode);
  item->source_generation = connector_generation;
  item->aircraft_identity_generation = aircraft_identity_generation;
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    const std::string_view name = ep::FIELDS[i].key;
    const Json* health = fresh != nullptr ? find_entry(*fresh, name) : nullptr;
    if (health == nullptr || !health->is_object()) health = &empty;
    FieldRecord& record = item->fields[i];
    const Json* value = find_entry(payload, name);
    record.raw = value != nullptr ? numeric(*value) : Json(nullptr);
    const Json* fresh_flag = find_entry(*health, "fresh");
    // Only a real boolean sets the freshness. With a missing flag, or a number such as 1, the
    // record keeps its default.
    if (fresh_flag != nullptr && fresh_flag->is_boolean()) record.freshness = fresh_flag->get<bool>() ? "fresh" : "stale";
    if (const Json* age = find_entry(*health, "age_sec")) record.age_sec = numeric(*age);
    // Availability depends on the raw value alone: a stale field that still carries a number
    // counts as available.
    record.available = !record.raw.is_null();
    if (health != &empty) {
      record.source_generation = entry_or_null(*health, "source_generation");
      record.profile_generation = entry_or_null(*health, "profile_generation");
      record.aircraft_identity_generation = entry_or_null(*health, "aircraft_identity_generation");
      const Json* mode = find_entry(*health, "source_mode");
      // Any other mode text is ignored and leaves the record's default in place.
      if (mode != nullptr && *mode == "rref") record.source_mode = "rref";
      if (const Json* reason = find_entry(*health, "reason")) {
        const auto cleaned = identifier(*reason);
        if (cleaned) record.freshness_reason = *cleaned;
      }
    }
  }
  return item;
}

// Turns typed freshness and generations into JSON for the common overload; an absent source mode
// becomes "rref".
void NavFmaEvidence::observe_payload(const Json& payload, const core::XPlaneObservedFreshness& freshness,
                                     std::int64_t connector_generation, std::int64_t aircraft_identity_generation,
                                     std::optional<std::string_view> source_mode) {
  observe_payload(payload, freshness.json(), Json(connector_generation), Json(aircraft_identity_generation),
                  source_mode.value_or("rref"));
}

// A null payload pointer throws even when the evidence is inactive, because the check comes before
// the active_ test in the common overload. Absent generations are passed on as JSON null.
void NavFmaEvidence::observe_payload(std::shared_ptr<const Json> payload, const std::optional<Json>& freshness,
                                     std::optional<std::int64_t> connector_generation,
                                     std::optional<std::int64_t> aircraft_identity_generation) {
  if (!payload) throw std::invalid_argument("payload is not a mapping");
  observe_payload(*payload, freshness ? &*freshness : nullptr,
                  connector_generation ? Json(*connector_generation) : Json(nullptr),
                  aircraft_identity_generation ? Json(*aircraft_identity_generation) : Json(nullptr));
}

// Common path of all overloads. The automatic trackers see the payload first. After that, a
// simulator other than X-Plane only feeds the audit runtime, while X-Plane also builds a passive
// item, offers it to the queue and wakes the worker.
void NavFmaEvidence::observe_payload(const Json& payload, const Json* freshness, const Json& connector_generation,
                                     const Json& aircraft_identity_generation, std::string_view source_mode) {
  if (!active_.load()) return;
  const Json* fresh = freshness != nullptr && freshness->is_object() ? freshness : nullptr;
  if (automatic_tracker_) {
    // Each tracker call has its own try block, so a failure in one is counted and stops neither
    // the other nor the passive path. The lock is taken only in the handlers, to protect the
    // counter.
    try {
      observe_universal_ap_(payload, fresh, connector_generation, aircraft_identity_generation);
    } catch (const std::exception&) {
      const std::lock_guard lock(lock_);
      add_("automatic_internal_errors", 1);
    }
    try {
      observe_automatic_(payload, freshness, connector_generation, aircraft_identity_generation);
    } catch (const std::exception&) {
      const std::lock_guard lock(lock_);
      add_("automatic_internal_errors", 1);
    }
  }
  if (simulator_ != "xplane") {
    const std::lock_guard lock(lock_);
    std::shared_ptr<const Json> projected_payload;
    std::optional<Json> projected_freshness;
    bool projected = false;
    // The projected flag is set last, so an exception leaves it false and the runtime then
    // receives the original payload and freshness. A null projected payload has the same effect.
    try {
      auto result = project_fslabs_fcu_(payload, freshness, connector_generation, aircraft_identity_generation);
      projected_payload = std::move(result.first);
      projected_freshness = std::move(result.second);
      projected = projected_payload != nullptr;
    } catch (const std::exception&) {
      add_("automatic_internal_errors", 1);
    }
    if (SensorAuditRuntime* runtime = active_runtime_()) {
      const auto as_generation = [](const Json& v) -> std::optional<std::int64_t> {
        // A generation that is null or not an integer is passed as "no generation", not converted.
        return v.is_number_integer() ? std::optional<std::int64_t>(v.get<std::int64_t>()) : std::nullopt;
      };
      if (projected) {
        runtime->observe_payload(*projected_payload, projected_freshness ? &*projected_freshness : nullptr,
                                 as_generation(connector_generation), as_generation(aircraft_identity_generation));
      } else {
        runtime->observe_payload(payload, freshness, as_generation(connector_generation),
                                 as_generation(aircraft_identity_generation));
      }
    }
    // Nothing was put in the passive queue on this path, so the worker is not woken.
    return;
  }
  if (!payload.is_object()) throw std::invalid_argument("payload is not a mapping");
  const double now = now_mono();
  std::shared_ptr<PassiveItem> item;
  {
    // The scope ends before the runtime is called, so lock_ is not held by this block while the
    // X-Plane payload is forwarded.
    const std::lock_guard lock(lock_);
    item = build_item_(payload, fresh, connector_generation, aircraft_identity_generation, source_mode, now);
    // Read under the same lock with which source_profile writes it, so the item carries the
    // profile in force at its admission.
    item->effective_profile = summary_value_("effective_profile");
    admit_item_(item);
  }
  if (SensorAuditRuntime* runtime = active_runtime_()) {
    static const Json empty = Json::object();
    const auto as_generation = [](const Json& v) -> std::optional<std::int64_t> {
      return v.is_number_integer() ? std::optional<std::int64_t>(v.get<std::int64_t>()) : std::nullopt;
    };
    runtime->observe_payload(payload, fresh != nullptr ? fresh : &empty, as_generation(connector_generation),
                             as_generation(aircraft_identity_generation));
  }
  // Set even if admit_item_ skipped or refused the item.
  wake_.set();
}

// Decision and admission of one X-Plane snapshot; the caller holds lock_.
void NavFmaEvidence::admit_item_(std::shared_ptr<PassiveItem> item) {
  // Gates are used in two steps: candidate asks whether a change is due, and admit commits it. The
  // commit happens only after the queue has taken the item, so a change lost to a full queue is
  // found again in the next snapshot that still shows it.
  static const std::array<std::string_view, FIELD_COUNT> modes = mode_flags();
  const double now = item->monotonic;
  add_("events_observed", 1);
  summary_["last_observe_at_utc"] = item->utc;
  // Updated before any throttling, so the latest seen snapshot is current even when it is not
  // queued.
  seen_latest_ = item;

  std::array<bool, FIELD_COUNT> changed{};
  std::array<bool, FIELD_COUNT> health_due{};
  std::array<bool, FIELD_COUNT> availability_due{};
  bool any_notice = false;
  bool any_change = false;
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    const FieldRecord& record = item->fields[i];
    // A null raw value is not a mode change and does not replace the remembered one: the sequence
    // 1, null, 1 yields no change.
    if (!modes[i].empty() && !record.raw.is_null() && !detail::same_number(record.raw, input_modes_[i])) {
      changed[i] = true;
      any_change = true;
    }
    const std::string_view key = ep::FIELDS[i].key;
    health_due[i] = input_health_gate_.candidate(key, record.freshness, now).first;
    // The availability gate reuses the freshness words: "fresh" means available and "stale" means
    // missing.
    availability_due[i] = input_availability_gate_.candidate(key, record.available ? "fresh" : "stale", now).first;
    any_notice = any_notice || health_due[i] || availability_due[i];
  }
  const std::pair<Json, Json> generation{item->source_generation, item->aircraft_identity_generation};
  // The first snapshot is critical, since no generation has been stored yet.
  const bool critical = any_change || any_notice || !input_generation_ || *input_generation_ != generation;

  Json fields_view = Json::object();
  for (std::string_view key : {ep::AGL, ep::RADIO_ALT}) {
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
      if (ep::FIELDS[i].key != key) continue;
      Json entry = Json::object();
      entry["raw"] = item->fields[i].raw;
      entry["freshness"] = item->fields[i].freshness;
      fields_view[std::string(key)] = std::move(entry);
    }
  }
  const std::optional<double> height = ep::diagnostic_height(fields_view);
  // An unknown height falls back to the slower rate. Example: at 450 ft with the last admission at
  // 10.0, an unchanged snapshot at 10.6 is skipped and one at 11.0 goes on; at 800 ft it would
  // wait until 12.0.
  const double interval = height && *height < 500.0 ? 1.0 : 2.0;
  if (!critical && now - input_last_mono_ < interval) return;

  bool accepted = false;
  // Routine snapshots may fill only the first half of the queue. The rest is kept for critical
  // ones, which are tried at any fill level.
  if (critical || queue_.size() < MAX_QUEUE / 2) accepted = queue_.try_put(WorkItem{item, nullptr});
  if (!accepted) {
    // Returning before the state below is updated keeps the old modes, generation and time, so the
    // next snapshot is judged against the last one that was really queued.
    add_("local_queue_dropped", 1);
    if (critical) add_("local_critical_events_dropped", 1);
    return;
  }
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    if (changed[i]) input_modes_[i] = item->fields[i].raw;
  }
  input_generation_ = generation;
  input_last_mono_ = now;
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    const std::string_view key = ep::FIELDS[i].key;
    if (health_due[i]) input_health_gate_.admit(key, item->fields[i].freshness, now);
  }
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    const std::string_view key = ep::FIELDS[i].key;
    if (availability_due[i]) input_availability_gate_.admit(key, item->fields[i].available ? "fresh" : "stale", now);
  }
  const auto size = static_cast<std::int64_t>(queue_.size());
  if (size > count_("local_queue_high_watermark")) summary_["local_queue_high_watermark"] = size;
}

// Invalidates the trackers and marks the last known values as stale, without clearing them. Raw
// values and availability stay, so a reader still sees the last reading but not as a live one.
void NavFmaEvidence::source_detached(std::string_view reason) {
  {
    const std::lock_guard lock(lock_);
    if (automatic_tracker_) {
      enqueue_automatic_events(automatic_tracker_->invalidate_source());
      universal_ap_->reset();
      summary_["automatic_source_generation_resets"] = automatic_tracker_->source_generation_resets;
    }
    reset_fslabs_fcu_("source_detached");
    const auto cleaned = identifier(reason);
    summary_["detach_reason"] = cleaned ? Json(*cleaned) : Json(nullptr);
    summary_["source_detached_at_utc"] = now_utc();
    if (latest_) {
      // Works on a copy because the item is held through shared pointers, and other holders must
      // not see their snapshot change. Both latest pointers then move to the copy.
      auto copy = std::make_shared<PassiveItem>(*latest_);
      for (FieldRecord& record : copy->fields) {
        record.freshness = "stale";
        record.freshness_reason = "source_detached";
      }
      latest_ = copy;
      seen_latest_ = copy;
    }
  }
  wake_.set();
}

// Sets the profile scope and guards against late calls. With generation 5 stored, a call with 4 is
// ignored, 5 goes on, and 6 first resets the FCU state. A null generation skips these checks and
// leaves the stored one alone.
void NavFmaEvidence::source_profile(std::string_view profile, const Json& profile_generation) {
  {
    const std::lock_guard lock(lock_);
    if (!profile_generation.is_null()) {
      // This return and the next leave the whole function, so neither the profile nor wake_
      // changes.
      if (!profile_generation.is_number_integer()) return;
      const std::int64_t generation = profile_generation.get<std::int64_t>();
      if (fslabs_profile_generation_ && generation < *fslabs_profile_generation_) return;
      if (fslabs_profile_generation_ && generation != *fslabs_profile_generation_) {
        reset_fslabs_fcu_("profile_generation_changed");
      }
      fslabs_profile_generation_ = generation;
    }
    const Json previous = summary_value_("effective_profile");
    // A profile that identifier rejects is stored as "unknown", which can itself count as a
    // change.
    const std::string current = identifier(profile).value_or("unknown");
    summary_["effective_profile"] = current;
    const bool changed = previous != Json(current);
    // The tracker is told only while active, but the FCU reset below follows any change of
    // profile.
    if (automatic_tracker_ && changed && active_.load()) {
      universal_ap_->reset();
      enqueue_automatic_events(automatic_tracker_->invalidate_profile(current));
      summary_["automatic_source_generation_resets"] = automatic_tracker_->source_generation_resets;
    }
    if (changed) reset_fslabs_fcu_("profile_changed");
  }
  wake_.set();
}

}  // namespace flyvane_v2::audit::nav_evidence
