// Field instrumentation: the connector's aircraft identity probe evidence, fenced by connector
// instance, identity generation and connector packet sequence, validated, and kept as the
// last accepted block with a bounded history of material changes, fence resets and ignored
// evidence. Observational only: nothing here feeds the sample or the profile choice.

#include <string>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_probe_evidence.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_values.hpp"

namespace flyvane_v2::core {

namespace values = msfs_udp_listener_values;
using adapters::overlay_blocks::find_entry;

namespace {

constexpr std::string_view kProbeEvidenceKey = "aircraft_identity_probe_evidence";

Json or_null(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// Edits the payload in place: a refused block is erased, an accepted one is replaced by its
// normalized form, and the rest of the packet is left alone. The fence is tested first, then reset
// if the source changed, and only then is the block validated.
void MSFSUdpTelemetryListener::observe_field_instrumentation_(Json& payload) {
  const auto generation = values::payload_nonnegative_int(payload, "aircraft_identity_generation");
  const auto sequence = values::payload_nonnegative_int(payload, "connector_packet_sequence");
  const auto instance = values::payload_connector_instance_id(payload);
  const auto drop = [&] { payload.erase(std::string(kProbeEvidenceKey)); };

  std::optional<std::int64_t> fence_generation;
  std::optional<std::int64_t> fence_sequence;
  std::optional<std::string> fence_instance;
  {
    // The fence is copied and the lock released, because record_field_validation_reason_ takes
    // lock_ itself.
    std::lock_guard lock(lock_);
    fence_generation = field_instrumentation_generation_;
    fence_sequence = field_instrumentation_packet_sequence_;
    fence_instance = field_instrumentation_connector_instance_id_;
  }
  // Both ids must be known to count as a change. After a change the tests below are skipped, since
  // the numbers of one connector instance say nothing about those of another.
  const bool connector_changed = fence_instance && instance && *fence_instance != *instance;
  if (!connector_changed) {
    if (generation && fence_generation && *generation < *fence_generation) {
      record_field_validation_reason_("stale_generation", generation, sequence);
      drop();
      return;
    }
    // Sequences are compared only within one generation. With the fence at generation 5, sequence
    // 41, a packet 5/41 or 5/40 is dropped, while 6/3 passes and causes a reset. Two absent
    // generations compare as equal here.
    if (generation == fence_generation && sequence && fence_sequence && *sequence <= *fence_sequence) {
      record_field_validation_reason_("out_of_order_packet", generation, sequence);
      drop();
      return;
    }
  }
  const auto set_fence_unlocked = [&] {
    field_instrumentation_generation_ = generation;
    field_instrumentation_packet_sequence_ = sequence;
    field_instrumentation_connector_instance_id_ = instance;
  };
  // Evidence of the former connector or aircraft must not outlive it, so the snapshot and
  // signature go. With no signature held, the next accepted block is written to the history even
  // if it looks the same as before.
  if (connector_changed || (generation && fence_generation && *generation > *fence_generation)) {
    std::lock_guard lock(lock_);
    field_instrumentation_snapshot_ = Json::object();
    field_instrumentation_signature_.reset();
    field_instrumentation_validation_reason_.reset();
    Json row = Json::object();
    row["event"] = "field_instrumentation_reset";
    row["observed_at_utc"] = iso_time::iso_z(iso_time::from_unix_seconds(wall_now_()));
    row["reason"] = connector_changed ? "connector_instance_changed" : "identity_generation_changed";
    row["previous_generation"] = or_null(fence_generation);
    row["identity_generation"] = or_null(generation);
    row["connector_changed"] = connector_changed;
    append_field_instrumentation_history_unlocked_(std::move(row));
  }

  // The pointer refers into the payload and must not be used after drop or after the accepted
  // block is stored there.
  const Json* block = find_entry(payload, kProbeEvidenceKey);
  {
    // Set before validation: a packet whose block is refused still advances the fence.
    std::lock_guard lock(lock_);
    set_fence_unlocked();
  }
  // A packet without a block is normal: the fence has moved on, and the last accepted snapshot
  // stays.
  if (block == nullptr || block->is_null()) return;

  msfs_probe_evidence::Normalized normalized =
      msfs_probe_evidence::normalize_aircraft_identity_probe_evidence(*block, generation, sequence);
  if (!normalized.block) {
    record_field_validation_reason_(normalized.reason, generation, sequence);
    drop();
    return;
  }
  Json accepted = std::move(*normalized.block);
  // Copied out before the new member is added, so that the source is not read while its own object
  // is being changed.
  Json identity_generation = accepted["generation"];
  accepted["identity_generation"] = std::move(identity_generation);
  accepted["validation_status"] = "accepted";
  // Taken while accepted still holds the block; at the end it is moved into the snapshot.
  Json signature = msfs_probe_evidence::material_signature(accepted);
  payload[std::string(kProbeEvidenceKey)] = accepted;

  std::lock_guard lock(lock_);
  set_fence_unlocked();
  // Clearing the signature too means that a refusal which returns after a good block gets a
  // history row of its own again.
  field_instrumentation_validation_reason_.reset();
  field_instrumentation_validation_signature_.reset();
  // Only a material change adds a row. If just sample_count goes from 10 to 11, the snapshot is
  // refreshed and the history stays as it is; if transition_count goes from 2 to 3, a row is
  // written.
  if (!field_instrumentation_signature_ || *field_instrumentation_signature_ != signature) {
    field_instrumentation_signature_ = std::move(signature);
    Json row = Json::object();
    row["event"] = "field_instrumentation_observation";
    row["observed_at_utc"] = iso_time::iso_z(iso_time::from_unix_seconds(wall_now_()));
    row["identity_generation"] = or_null(generation);
    row["connector_packet_sequence"] = or_null(sequence);
    row["field_instrumentation"] = accepted;
    append_field_instrumentation_history_unlocked_(std::move(row));
  }
  // The payload holds its own copy; the snapshot takes the block itself.
  field_instrumentation_snapshot_ = std::move(accepted);
}

// Takes lock_ itself. The current reason is set on each call, but the row is skipped when it
// repeats. Only the last pair is remembered: out_of_order_packet at 5, stale_generation at 4, then
// out_of_order_packet at 5 again makes three rows.
void MSFSUdpTelemetryListener::record_field_validation_reason_(const std::string& reason,
                                                               std::optional<std::int64_t> generation,
                                                               std::optional<std::int64_t> packet_sequence) {
  std::lock_guard lock(lock_);
  field_instrumentation_validation_reason_ = reason;
  auto signature = std::make_pair(reason, generation);
  // The same reason for the same generation is written once, however many packets repeat it.
  if (field_instrumentation_validation_signature_ == signature) return;
  field_instrumentation_validation_signature_ = std::move(signature);
  Json row = Json::object();
  row["event"] = "field_instrumentation_validation_ignored";
  row["observed_at_utc"] = iso_time::iso_z(iso_time::from_unix_seconds(wall_now_()));
  row["reason"] = reason;
  row["identity_generation"] = or_null(generation);
  row["connector_packet_sequence"] = or_null(packet_sequence);
  append_field_instrumentation_history_unlocked_(std::move(row));
}

// The caller holds lock_. Pruning after each append keeps the row bound true at all times between
// calls.
void MSFSUdpTelemetryListener::append_field_instrumentation_history_unlocked_(Json row) {
  field_instrumentation_history_.push_back(std::move(row));
  prune_field_instrumentation_history_unlocked_();
}

// Applies two limits, the row count first and then the age. The caller holds lock_; the function
// is const although it rewrites the history.
void MSFSUdpTelemetryListener::prune_field_instrumentation_history_unlocked_() const {
  const double cutoff = wall_now_() - FIELD_INSTRUMENTATION_HISTORY_WINDOW_SEC;
  Json& history = field_instrumentation_history_;
  // Rows are appended at the end, so the surplus is at the front: one row too many gives first = 1
  // and skips the oldest. The comparison also keeps the unsigned subtraction from wrapping.
  const std::size_t first = history.size() > FIELD_INSTRUMENTATION_HISTORY_MAX
                                ? history.size() - FIELD_INSTRUMENTATION_HISTORY_MAX
                                : 0;
  Json kept = Json::array();
  for (std::size_t i = first; i < history.size(); ++i) {
    Json& row = history[i];
    const std::string stamp = values::text_form(find_entry(row, "observed_at_utc"));
    // The stored stamps may end in Z; the parser is given the same offset in its numeric form.
    const auto parsed = iso_time::parse_iso8601(text::replace_all(stamp, "Z", "+00:00"));
    // A row whose time cannot be read counts as written now: only the row bound removes it.
    if (!parsed || iso_time::unix_seconds(*parsed) >= cutoff) kept.push_back(std::move(row));
  }
  // Kept rows were moved out one by one in their old order, so what is left in the old array is
  // moved-from or dropped.
  history = std::move(kept);
}

}  // namespace flyvane_v2::core
