/*
 * Checks how qualify_msfs_source_freshness turns one sample, or none, and a set of listener inputs
 * into a verdict of fresh, stale or unknown. A table runs one case for each rule and compares
 * state, reason, age and the two sample pointers of the result. A second test reads the rest of
 * the record: counters, instance id, the JSON of the source groups and the label shown for the raw
 * sample. Both build their main samples with one helper, whose stamps are fixed apart from the
 * receive time. The limit cases turn on an age of 3.0 seconds.
 */
#include "flyvane_v2/core/listeners/msfs_source_freshness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::core {
namespace {

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

// Some stamps are odd on purpose. The padded instance id must come out trimmed, and the aircraft
// generation of -1 must come out as no value, while the profile generation of 0 must survive, so
// zero is a real counter value.
std::shared_ptr<const TelemetrySample> sample_received_at(std::optional<double> received_monotonic) {
  auto sample = std::make_shared<TelemetrySample>("msfs", 0.0);
  sample->received_monotonic = received_monotonic;
  sample->listener_packet_sequence = 7;
  sample->source_packet_sequence = 41;
  sample->source_instance_id = "  connector-alpha  ";
  sample->source_generation = 2;
  sample->aircraft_identity_generation = -1;
  sample->profile_generation = 0;
  return sample;
}

TEST(MSFSSourceFreshness, TheFirstRuleThatAppliesDecides) {
  struct Row {
    const char* name;
    std::optional<double> received;  // nullopt with has_sample false: no sample at all
    bool has_sample;
    MSFSFreshnessInputs inputs;
    MSFSFreshnessState state;
    const char* reason;
    // Empty where the verdict was not reached by age, even if both times are known: the stopped
    // row could give 0.5 but must report nothing.
    std::optional<double> age;
  };
  // Leaves both listener generations unset, so the generation rule cannot decide these rows.
  // Passing nullopt as the limit is different from leaving the argument out, which gives the
  // default constant.
  const auto running = [](double now, std::optional<double> max_age = MSFS_STREAM_HEALTH_MAX_AGE_SEC) {
    return MSFSFreshnessInputs{.listener_running = true, .current_monotonic = now, .max_age_sec = max_age};
  };
  using S = MSFSFreshnessState;
  // The times are exact in binary, so ages can be compared with plain equality. At 103.0 the age
  // is 3.0 and still fresh; at 103.25 it is stale. A negative, absent or infinite limit must
  // behave like 3.0: 2.5 passes and 3.5 does not. Zero is a usable limit, and an age of 0.0 meets
  // it.
  const std::vector<Row> rows = {
      {.name = "no sample",
       .received = std::nullopt,
       .has_sample = false,
       .inputs = {.listener_running = false},
       .state = S::UNKNOWN,
       .reason = "no_accepted_sample",
       .age = {}},
      {.name = "stopped",
       .received = 100.0,
       .has_sample = true,
       .inputs = {.listener_running = false, .current_monotonic = 100.5},
       .state = S::STALE,
       .reason = "listener_stopped",
       .age = {}},
      {.name = "generation changed",
       .received = 100.0,
       .has_sample = true,
       .inputs = {.listener_running = true,
                  .current_monotonic = 100.5,
                  .listener_generation = 3,
                  .sample_listener_generation = 2},
       .state = S::STALE,
       .reason = "listener_generation_changed_without_packet",
       .age = {}},
      {.name = "generation unknown",
       .received = 100.0,
       .has_sample = true,
       .inputs = {.listener_running = true, .current_monotonic = 100.5, .listener_generation = 3},
       .state = S::FRESH,
       .reason = "packet_age_within_limit",
       .age = 0.5},
      {.name = "no stamp",
       .received = std::nullopt,
       .has_sample = true,
       .inputs = running(100.0),
       .state = S::UNKNOWN,
       .reason = "missing_received_monotonic",
       .age = {}},
      {.name = "stamp not finite",
       .received = kNaN,
       .has_sample = true,
       .inputs = running(100.0),
       .state = S::UNKNOWN,
       .reason = "invalid_received_monotonic",
       .age = {}},
      {.name = "now not finite",
       .received = 100.0,
       .has_sample = true,
       .inputs = running(kInf),
       .state = S::UNKNOWN,
       .reason = "invalid_current_monotonic",
       .age = {}},
      {.name = "in the future",
       .received = 100.0,
       .has_sample = true,
       .inputs = running(99.0),
       .state = S::UNKNOWN,
       .reason = "received_monotonic_in_future",
       .age = {}},
      {.name = "within",
       .received = 100.0,
       .has_sample = true,
       .inputs = running(102.5),
       .state = S::FRESH,
       .reason = "packet_age_within_limit",
       .age = 2.5},
      {.name = "at the limit",
       .received = 100.0,
       .has_sample = true,
       .inputs = running(103.0),
       .state = S::FRESH,
       .reason = "packet_age_within_limit",
       .age = 3.0},
      {.name = "beyond",
       .received = 100.0,
       .has_sample = true,
       .inputs = running(103.25),
       .state = S::STALE,
       .reason = "packet_age_exceeded",
       .age = 3.25},
      {.name = "negative limit",
       .received = 100.0,
       .has_sample = true,
       .inputs = running(102.5, -1.0),
       .state = S::FRESH,
       .reason = "packet_age_within_limit",
       .age = 2.5},
      {.name = "no limit",
       .received = 100.0,
       .has_sample = true,
       .inputs = running(103.5, std::nullopt),
       .state = S::STALE,
       .reason = "packet_age_exceeded",
       .age = 3.5},
      {.name = "infinite limit",
       .received = 100.0,
       .has_sample = true,
       .inputs = running(103.5, kInf),
       .state = S::STALE,
       .reason = "packet_age_exceeded",
       .age = 3.5},
      {.name = "zero limit",
       .received = 100.0,
       .has_sample = true,
       .inputs = running(100.0, 0.0),
       .state = S::FRESH,
       .reason = "packet_age_within_limit",
       .age = 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The received column is ignored when has_sample is false, because an empty received time with
    // a sample present is a case of its own.
    const auto sample = row.has_sample ? sample_received_at(row.received) : nullptr;
    const auto q = qualify_msfs_source_freshness(sample, row.inputs);
    EXPECT_EQ(q.freshness_state, row.state);
    EXPECT_EQ(q.reason, row.reason);
    EXPECT_EQ(q.packet_age_sec, row.age);
    // These are pointer comparisons, so the result must hand on the same sample object. The
    // diagnostic pointer is set whatever the verdict, while the operational one must be null
    // unless the state is fresh.
    EXPECT_EQ(q.raw_diagnostic_sample, sample);
    EXPECT_EQ(q.operational_sample, row.state == S::FRESH ? sample : nullptr);
    // The groups repeat the overall reason. The names of the groups are pinned by the text
    // comparison in the next test.
    for (const auto& [name, group] : q.source_groups.items()) {
      EXPECT_EQ(group["reason"], row.reason) << name;
    }
  }
}

TEST(MSFSSourceFreshness, RecordCarriesStampsGroupsAndLabel) {
  const auto sample = sample_received_at(100.0);
  // The age is 101.0 - 100.0 = 1.0 and the two generations agree, so the verdict is fresh. The
  // packet count of -4 must be reported as 0.
  const auto fresh = qualify_msfs_source_freshness(
      sample, {.listener_running = true, .current_monotonic = 101.0, .listener_packet_count = -4,
               .listener_generation = 5, .sample_listener_generation = 5});
  EXPECT_EQ(fresh.contract, "msfs_source_group_freshness_v1");
  EXPECT_EQ(fresh.listener_packet_count, 0);
  EXPECT_EQ(fresh.sample_listener_packet_sequence, 7);
  EXPECT_EQ(fresh.source_packet_sequence, 41);
  EXPECT_EQ(fresh.source_instance_id, "connector-alpha");
  EXPECT_EQ(fresh.source_generation, 2);
  EXPECT_EQ(fresh.aircraft_identity_generation, std::nullopt);  // -1 is no counter
  EXPECT_EQ(fresh.profile_generation, 0);
  EXPECT_EQ(fresh.listener_generation, 5);
  EXPECT_EQ(fresh.raw_diagnostic_label(), "latest accepted raw MSFS sample (diagnostic)");
  // Comparing text pins the order of the members and the number format as well as the values, so
  // 1.0 must not print as 1. The authority strings and the extra members differ from group to
  // group.
  EXPECT_EQ(fresh.source_groups.dump(),
            R"({"msfs_simvar_snapshot":{"state":"fresh","reason":"packet_age_within_limit","packet_age_sec":1.0,)"
            R"("max_age_sec":3.0,"authority":"accepted_current_callback_snapshot"},)"
            R"("msfs_event_state":{"state":"fresh","reason":"packet_age_within_limit","packet_age_sec":1.0,)"
            R"("max_age_sec":3.0,"authority":"packet_transport_only","independent_event_update_age":"unknown"},)"
            R"("msfs_lvar_transport":{"state":"fresh","reason":"packet_age_within_limit","packet_age_sec":1.0,)"
            R"("max_age_sec":3.0,"authority":"transport_slot_only","semantic_validity":"existing_profile_semantics_only"},)"
            R"("msfs_derived":{"state":"fresh","reason":"packet_age_within_limit","packet_age_sec":1.0,)"
            R"("max_age_sec":3.0,"authority":"no_stronger_than_required_inputs"}})");

  // An id made of spaces has nothing left once trimmed and must become no value, not an empty
  // string.
  auto blank = std::make_shared<TelemetrySample>("msfs", 0.0);
  blank->source_instance_id = "   ";
  const auto stopped = qualify_msfs_source_freshness(blank, {});
  EXPECT_EQ(stopped.source_instance_id, std::nullopt);
  EXPECT_EQ(stopped.raw_diagnostic_label(), "last-known raw MSFS sample (diagnostic only; not current)");
  // With a null sample the record is still complete: it has a label of its own, and the stamps
  // normally copied from the sample are empty.
  const auto none = qualify_msfs_source_freshness(nullptr, {});
  EXPECT_EQ(none.raw_diagnostic_label(), "no accepted raw MSFS sample");
  EXPECT_EQ(none.source_packet_sequence, std::nullopt);
}

}  // namespace
}  // namespace flyvane_v2::core
