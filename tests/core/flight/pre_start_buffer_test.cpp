#include "flyvane_v2/core/flight/pre_start_buffer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The AddressSanitizer runtime's count of live heap bytes (its header ships with clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_published.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "flyvane_v2/core/flight/auto_source_health.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/flight/telemetry_source_probe.hpp"
#include "support/evidence_text.hpp"
#include "support/flight_core_windows.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::FakePreStartWindow;

struct PreStartFixture {
  FakePreStartWindow window;
  double now = 1000.0;
  core::PreStartBuffer buffer{window, window.port, window, [this] { return now; }};

  void append(std::string_view source, std::int64_t segment = 1, std::int64_t generation = 1) {
    auto sample = std::make_shared<core::TelemetrySample>(std::string(source), now);
    sample->track_segment_id = segment;
    sample->aircraft_identity_generation = generation;
    buffer._append_pre_start_sample(sample, source);
  }
  // Each sample of `samples` half a second apart; the buffer alone holds them then.
  void append_all(std::vector<std::shared_ptr<core::TelemetrySample>>& samples) {
    for (const auto& sample : samples) {
      buffer._append_pre_start_sample(sample, "msfs");
      now += 0.5;
    }
    samples = {};
  }
};

std::shared_ptr<core::TelemetrySample> sample_at(double ts) {
  return std::make_shared<core::TelemetrySample>("msfs", ts);
}

TEST(PreStartBuffer, AppendIsRefusedWhileAFlightRunsOrASessionIsActive) {
  for (const auto& [running, active] : {std::pair{true, false}, std::pair{false, true}}) {
    PreStartFixture f;
    f.window.running = running;
    f.window.active = active;
    f.append("msfs");
    EXPECT_TRUE(f.buffer.entries().empty());
    EXPECT_TRUE(f.window.logs.empty());
    EXPECT_EQ(f.buffer.source_key(), std::nullopt);
  }
  // No sample at all is no entry either.
  PreStartFixture f;
  f.buffer._append_pre_start_sample(nullptr, "msfs");
  EXPECT_TRUE(f.buffer.entries().empty());
}

TEST(PreStartBuffer, EntryKeepsADetachedCopyAndTheSampleBookkeeping) {
  PreStartFixture f;
  f.window.profile_hint = "  FENIX_A320 ";
  auto live = sample_at(5.0);
  live->track_segment_id = 3;
  live->integrity_state = "running";
  live->integrity_reason = "ok";
  live->source_generation = 2;
  live->aircraft_identity_generation = 4;
  live->field_freshness = Json::parse(R"({"gs_kts": {"age_ms": 10}})");
  f.buffer._append_pre_start_sample(live, " MSFS ");
  // The pipeline stamps the live sample after the append; none of it reaches the buffer.
  live->gs_kts = 12.0;
  live->field_freshness.mutable_json()["gs_kts"]["age_ms"] = 99;

  ASSERT_EQ(f.buffer.entries().size(), 1U);
  const core::PreStartEntry& entry = f.buffer.entries().front();
  EXPECT_EQ(entry.sample->gs_kts, std::nullopt);
  EXPECT_EQ((*entry.sample->field_freshness.json())["gs_kts"]["age_ms"], 10);
  EXPECT_EQ(entry.captured_mono, 1000.0);
  EXPECT_EQ(entry.source_key, "msfs");
  EXPECT_EQ(entry.profile_hint, "fenix_a320");
  EXPECT_EQ(entry.track_segment_id, 3);
  EXPECT_EQ(entry.integrity_state, "running");
  EXPECT_EQ(entry.integrity_reason, "ok");
  EXPECT_EQ(entry.source_generation, 2);
  EXPECT_EQ(entry.aircraft_identity_generation, 4);
  EXPECT_TRUE(entry.accepted_for_lifecycle);
  EXPECT_EQ(entry.approx_bytes, core::PreStartBuffer::_estimate_pre_start_entry_size(*entry.sample));
  EXPECT_EQ(f.buffer.bytes(), entry.approx_bytes);
  EXPECT_EQ(f.buffer.source_key(), "msfs");
  EXPECT_EQ(f.buffer.profile_hint(), "fenix_a320");

  f.append("msfs");
  EXPECT_EQ(f.buffer.bytes(), entry.approx_bytes + f.buffer.entries().back().approx_bytes);
  EXPECT_EQ(f.window.logs, std::vector<std::string>{"pre_start_buffer_started"});
}

// An X-Plane sample as the listener publishes it: its freshness read through the datagram's
// payload (a body of a dataref value each and a typed map of as many entries), the payload's
// JSON already written, as the window's coverage read has it written on every poll.
struct PublishedXPlaneSample {
  std::shared_ptr<core::TelemetrySample> sample;
  std::weak_ptr<const core::XPlanePublishedPayload> payload;
};

PublishedXPlaneSample published_xplane_sample(double ts, int datarefs = 538) {
  // As the listener keeps them: one plan's dataref names and one index of them for every
  // datagram of the run (shared, so no entry counts them), and the datagram's records in
  // one block that the map points into and holds, with the names their texts point into.
  struct Plan {
    std::shared_ptr<const std::vector<std::string>> keys;
    core::FreshnessKeyIndex index;
  };
  static std::map<int, Plan> plans;
  Plan& plan = plans[datarefs];
  if (plan.keys == nullptr) {
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < datarefs; ++i) names->push_back("sim/flightmodel/test/dataref_" + std::to_string(i));
    plan.keys = std::move(names);
  }
  const std::shared_ptr<const std::vector<std::string>>& keys = plan.keys;
  struct HeldRecords {
    std::vector<core::RrefFreshnessRecord> records;
    std::shared_ptr<const std::vector<std::string>> keys;
  };
  auto held = std::make_shared<HeldRecords>();
  held->keys = keys;
  held->records.reserve(keys->size());
  auto map = std::make_shared<core::FieldFreshnessMap>();
  map->reserve_unindexed(keys->size());
  auto body = std::make_shared<Json>(Json::object());
  for (std::size_t i = 0; i < keys->size(); ++i) {
    core::RrefFreshnessRecord& record = held->records.emplace_back();
    record.status = "observed";
    record.source = (*keys)[i];
    record.last_observed_epoch = 1.7e9 + ts;
    record.raw_value = ts + static_cast<double>(i);
    record.age_sec = 0.016;
    record.freshness_limit_sec = 1.0;
    record.expected_subscription_hz = 60;
    record.source_mode = "rref";
    record.group = "flight";
    record.criticality = "required";
    record.fresh = true;
    record.reason = "ok";
    map->append_unindexed_held((*keys)[i], record, core::FieldFreshnessMap::NamedByKey{});
    (*body)[(*keys)[i]] = ts + static_cast<double>(i);
  }
  map->index_with(plan.index);
  const std::size_t block_bytes = sizeof(HeldRecords) + held->records.capacity() * sizeof(core::RrefFreshnessRecord);
  map->hold(std::move(held), true, block_bytes);
  (*body)["_field_freshness"] = nullptr;
  (*body)["_field_freshness_summary"] = nullptr;
  const auto published = core::XPlanePublishedPayload::deferred(body, map, keys, nullptr);
  (void)published->json();
  auto sample = std::make_shared<core::TelemetrySample>("xplane", ts);
  sample->gs_kts = 12.0 + ts;
  sample->track_segment_id = 1;
  sample->field_freshness = core::Evidence::deferred_json(published);
  return {std::move(sample), published};
}

TEST(PreStartBuffer, BufferedXPlaneSamplesHoldNoneOfTheirPayloadsAndStayWithinTheHeldBound) {
  PreStartFixture f;
  std::map<double, std::string> replayed_as;  // by ts
  constexpr int kSamples = 250;  // more than the held bound keeps
  for (int i = 0; i < kSamples; ++i) {
    f.now += 0.5;
    PublishedXPlaneSample published = published_xplane_sample(100.0 + i);
    replayed_as[published.sample->ts] = published.sample->to_dict_text();
    f.buffer._append_pre_start_sample(published.sample, "xplane");
    published.sample.reset();
    // The buffer's copy keeps the freshness map, not the payload's body nor its JSON.
    ASSERT_TRUE(published.payload.expired()) << i;
    const core::PreStartEntry& entry = f.buffer.entries().back();
    EXPECT_GT(entry.held_bytes, static_cast<std::int64_t>(core::field_freshness_held_bytes(entry.sample->field_freshness)));
    ASSERT_LE(f.buffer.held_bytes(), core::CockpitLauncherConstants::PRE_START_BUFFER_MAX_HELD_BYTES) << i;
  }
  // The held bound, not the compact views' 300,000 bytes, evicted the oldest.
  ASSERT_LT(f.buffer.entries().size(), static_cast<std::size_t>(kSamples));
  EXPECT_LT(f.buffer.bytes(), 300000);
  std::int64_t held = 0;
  for (const core::PreStartEntry& entry : f.buffer.entries()) held += entry.held_bytes;
  EXPECT_EQ(f.buffer.held_bytes(), held);
  EXPECT_GT(held + f.buffer.entries().front().held_bytes,
            core::CockpitLauncherConstants::PRE_START_BUFFER_MAX_HELD_BYTES);

  // An entry read by field, before anything writes its JSON, answers from the typed map.
  const std::vector<core::PreStartEntry> replay = f.buffer._pre_start_entries_for_replay(f.now);
  ASSERT_EQ(replay.size(), f.buffer.entries().size());
  {
    core::SampleFieldFreshness freshness(*replay.back().sample);
    const core::FieldFreshnessEntry* entry = freshness.find_record("sim/flightmodel/test/dataref_7");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->record().raw_value, 107.0 + static_cast<double>(kSamples - 1));
  }
  // What a recovery start replays reads as the live samples did.
  for (const core::PreStartEntry& entry : replay)
    EXPECT_EQ(entry.sample->to_dict_text(), replayed_as[entry.sample->ts]);
  // A clear forgets the held bytes with the entries.
  f.buffer._clear_pre_start_buffer("flight_reset");
  EXPECT_EQ(f.buffer.held_bytes(), 0);
}

// The allocator's count of live bytes, where the build has one to ask.
std::optional<std::size_t> allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return std::nullopt;
#endif
}

// Where the allocator can tell, the buffer's count `held` is what its entries keep alive of
// the heap since `before`, within a quarter.
void expect_count_near_heap(std::int64_t held, const std::optional<std::size_t>& before, const std::string& label = {}) {
  const std::optional<std::size_t> after = allocated_bytes();
  if (!before || !after) return;
  const double kept = static_cast<double>(*after) - static_cast<double>(*before);
  EXPECT_NEAR(static_cast<double>(held), kept, kept * 0.25) << label;
}

// An MSFS sample as its listener builds it: a JSON freshness map of an entry per field.
std::shared_ptr<core::TelemetrySample> msfs_sample_with_freshness(double ts, int fields) {
  auto sample = sample_at(ts);
  Json freshness = Json::object();
  for (int i = 0; i < fields; ++i) {
    freshness["field_" + std::to_string(i)] = Json{{"status", "observed"}, {"source", "msfs.simvar_" + std::to_string(i)},
                                                   {"age_sec", 0.05}, {"fresh", true}, {"reason", "ok"}};
  }
  sample->field_freshness = std::move(freshness);
  return sample;
}

TEST(PreStartBuffer, HeldBytesFollowWhatAnEntryHoldsForEitherSimulator) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<core::TelemetrySample>(double, int)> make;
  };
  const Case cases[] = {
      {"xplane", [](double ts, int size) { return published_xplane_sample(ts, size).sample; }},
      {"msfs", msfs_sample_with_freshness},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<int, std::int64_t> held;  // by freshness entries
    {
      // A first append builds the process's one-time caches, and the first of a plan its
      // texts, which no entry holds.
      PreStartFixture warm;
      for (const int size : {50, 500}) warm.buffer._append_pre_start_sample(c.make(100.0, size), c.name);
    }
    for (const int size : {50, 500}) {
      PreStartFixture f;
      const std::optional<std::size_t> before = allocated_bytes();
      f.buffer._append_pre_start_sample(c.make(100.0, size), c.name);
      held[size] = f.buffer.held_bytes();
      // Once the live sample is gone (its payload and JSON freed).
      expect_count_near_heap(held[size], before, std::to_string(size));
    }
    // A map ten times larger: about ten times the count (the record's fixed part aside).
    EXPECT_GT(held[500], 7 * held[50]);
    EXPECT_LT(held[500], 10 * held[50]);
  }
}

// A sample whose sensor evidence is a typed record of `sensors` contracts, each with an owned
// text past a string's own buffer, two sources looked at and a dependency on the contract
// before (shared, not copied).
std::shared_ptr<core::TelemetrySample> sample_with_sensor_contracts(double ts, int sensors) {
  auto sample = sample_at(ts);
  core::CommonSensorEvidence evidence;
  std::shared_ptr<const core::SensorSourceContract> before;
  for (int i = 0; i < sensors; ++i) {
    core::SensorSourceContract contract;
    contract.source_kind = core::ContractText::kept("simconnect_simvar");
    contract.reason = "resolved from the aircraft's own variable number " + std::to_string(i);
    contract.raw_candidates.emplace_back(core::ObservedSource{"L:VAR_A", true, Json(0.25 * i), "fresh", std::nullopt});
    contract.raw_candidates.emplace_back(
        core::ObservedSource{"L:VAR_B", true, Json("a text value past the in-place buffer"), "fresh", std::string("on")});
    if (before) contract.raw_candidates.emplace_back(core::DependencySource{"previous", before});
    auto shared = std::make_shared<const core::SensorSourceContract>(std::move(contract));
    evidence.set("sensor_number_" + std::to_string(i), shared);
    before = std::move(shared);
  }
  sample->common_sensor_evidence = core::Evidence::of(std::move(evidence));
  return sample;
}

TEST(PreStartBuffer, TypedRecordsAreCountedByWhatTheirMembersHold) {
  const std::int64_t bare = core::PreStartBuffer::pre_start_entry_held_bytes(*sample_at(100.0));
  for (const int sensors : {40, 400}) {
    PreStartFixture f;
    const std::optional<std::size_t> before = allocated_bytes();
    f.buffer._append_pre_start_sample(sample_with_sensor_contracts(100.0, sensors), "msfs");
    const std::int64_t held = f.buffer.held_bytes();
    // Each contract's own block at least: a record is not passed over for telling no text.
    EXPECT_GT(held - bare, static_cast<std::int64_t>(sensors * sizeof(core::SensorSourceContract))) << sensors;
    expect_count_near_heap(held, before, std::to_string(sensors));
  }
}

TEST(PreStartBuffer, EvidenceSharedWithTheEntryBeforeIsCountedOnceUntilThatEntryGoes) {
  PreStartFixture f;
  auto first = msfs_sample_with_freshness(100.0, 20);
  Json binding = Json::object();
  for (int i = 0; i < 200; ++i) binding["definition_" + std::to_string(i)] = "bound to the aircraft's frame " + std::to_string(i);
  first->msfs_frame_binding = std::move(binding);
  // The next packet's sample shares the binding (and the freshness map) with the first.
  auto second = std::make_shared<core::TelemetrySample>(*first);
  second->ts = 101.0;
  f.buffer._append_pre_start_sample(first, "msfs");
  f.now += 200.0;
  f.buffer._append_pre_start_sample(second, "msfs");
  ASSERT_EQ(f.buffer.entries().size(), 2U);
  const std::int64_t alone = core::PreStartBuffer::pre_start_entry_held_bytes(*f.buffer.entries().back().sample);
  const std::int64_t shared = f.buffer.entries().back().held_bytes;
  EXPECT_LT(shared * 4, alone);
  EXPECT_EQ(f.buffer.held_bytes(), f.buffer.entries().front().held_bytes + shared);
  // The first ages out: what the second shared with it is the second's to count now.
  f.buffer._prune_pre_start_buffer(f.now + 150.0);
  ASSERT_EQ(f.buffer.entries().size(), 1U);
  EXPECT_EQ(f.buffer.entries().front().held_bytes, alone);
  EXPECT_EQ(f.buffer.held_bytes(), alone);
}

TEST(PreStartBuffer, EvidenceBuiltAlikeForEachPacketIsKeptOnceAndCountedOnce) {
  PreStartFixture f;
  const std::optional<std::size_t> before = allocated_bytes();
  // Each packet builds its own records; the first two alike, the third one sensor more.
  std::vector<std::shared_ptr<core::TelemetrySample>> samples{
      sample_with_sensor_contracts(100.0, 40), sample_with_sensor_contracts(100.5, 40),
      sample_with_sensor_contracts(101.0, 41)};
  for (auto& sample : samples) sample->msfs_frame_binding = Json::parse(R"({"definition": 1})");
  samples[2]->msfs_frame_binding = Json::parse(R"({"definition": 1.0})");
  const std::int64_t bare = core::PreStartBuffer::pre_start_entry_held_bytes(*sample_at(100.0));
  const std::int64_t whole = core::PreStartBuffer::pre_start_entry_held_bytes(*samples[0]);
  f.append_all(samples);
  const auto& entries = f.buffer.entries();
  ASSERT_EQ(entries.size(), 3U);
  const auto contracts = [&](std::size_t i) { return entries[i].sample->common_sensor_evidence.get<core::CommonSensorEvidence>(); };
  ASSERT_NE(contracts(0), nullptr);
  EXPECT_EQ(contracts(1), contracts(0));
  EXPECT_NE(contracts(2), contracts(1));
  EXPECT_TRUE(entries[1].sample->msfs_frame_binding.same_holder(entries[0].sample->msfs_frame_binding));
  EXPECT_FALSE(entries[2].sample->msfs_frame_binding.same_holder(entries[1].sample->msfs_frame_binding));
  // What a recovery start replays reads the same.
  EXPECT_EQ(test::written(entries[1].sample->common_sensor_evidence),
            test::written(sample_with_sensor_contracts(100.5, 40)->common_sensor_evidence));
  EXPECT_EQ(pyjson::dumps(*entries[2].sample->msfs_frame_binding), R"({"definition": 1.0})");

  EXPECT_EQ(entries[0].held_bytes, whole);
  EXPECT_LT(entries[1].held_bytes - bare, (whole - bare) / 10);
  EXPECT_GT(entries[2].held_bytes, whole);
  expect_count_near_heap(f.buffer.held_bytes(), before);
  // The first goes: the second counts the records it kept of it.
  f.buffer._prune_pre_start_buffer(f.now + core::CockpitLauncherConstants::PRE_START_BUFFER_MAX_AGE_SEC - 1.2);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_GE(entries[0].held_bytes, whole);
  EXPECT_EQ(f.buffer.held_bytes(), entries[0].held_bytes + entries[1].held_bytes);
}

// An engine record as the MSFS listener makes one for each packet: its sections built anew,
// the record then bound to the packet's sequence.
std::shared_ptr<core::TelemetrySample> msfs_engine_sample(double ts, std::int64_t sequence, double n1) {
  auto sample = sample_at(ts);
  sample->engine_count = 2;
  Json raw = Json::object();
  raw["connector_packet_sequence"] = sequence;
  raw["TURB ENG N1:1"] = n1;
  raw["TURB ENG N1:2"] = 84.5;
  raw["ENG FUEL FLOW PPH:1"] = 2000;
  raw["GENERAL ENG OIL TEMPERATURE:1"] = 671.67;
  core::apply_msfs_engine_sensor_evidence(*sample, raw, "a320", 0.45359237);
  core::stamp_listener_sample(*sample, core::msfs_listener_sample_stamps(raw, sequence, std::string("2026-05-01T10:00:01Z")));
  core::bind_engine_sensor_evidence(*sample);
  return sample;
}

TEST(PreStartBuffer, EngineSectionsAlikeFromPacketToPacketAreKeptOnceAndCountedOnce) {
  PreStartFixture f;
  (void)msfs_engine_sample(99.5, 6, 85.0);  // the builders' tables, made on first use, are no entry's
  const std::optional<std::size_t> before = allocated_bytes();
  std::vector<std::shared_ptr<core::TelemetrySample>> samples{
      msfs_engine_sample(100.0, 7, 85.0), msfs_engine_sample(100.5, 8, 85.0), msfs_engine_sample(101.0, 9, 85.1)};
  const std::int64_t bare = core::PreStartBuffer::pre_start_entry_held_bytes(*sample_at(100.0));
  const std::int64_t whole = core::PreStartBuffer::pre_start_entry_held_bytes(*samples[0]);
  const auto* first_record = samples[0]->engine_sensor_evidence.get<core::EngineSensorEvidence>();
  ASSERT_NE(first_record, nullptr);
  ASSERT_NE(first_record->sections, nullptr);
  const std::int64_t sections = static_cast<std::int64_t>(first_record->sections->held_bytes());
  // The sections are most of the entry, and the count of the record tells them.
  EXPECT_GT(sections, static_cast<std::int64_t>(sizeof(core::EngineSensorSections)));
  EXPECT_GT(whole - bare, sections);
  f.append_all(samples);
  const auto& entries = f.buffer.entries();
  ASSERT_EQ(entries.size(), 3U);
  expect_count_near_heap(f.buffer.held_bytes(), before);
  const auto record = [&](std::size_t i) { return entries[i].sample->engine_sensor_evidence.get<core::EngineSensorEvidence>(); };
  ASSERT_NE(record(1), nullptr);
  // Each record still names its own packet; the second keeps the first's sections.
  EXPECT_NE(record(1), record(0));
  EXPECT_EQ(record(1)->sections, record(0)->sections);
  EXPECT_NE(record(2)->sections, record(1)->sections);
  // What a recovery start replays reads the same.
  EXPECT_EQ(test::written(entries[1].sample->engine_sensor_evidence),
            test::written(msfs_engine_sample(100.5, 8, 85.0)->engine_sensor_evidence));

  EXPECT_EQ(entries[0].held_bytes, whole);
  EXPECT_LT(entries[1].held_bytes, whole - sections + sections / 10);
  EXPECT_GE(entries[2].held_bytes, whole);
  // The first goes: the second counts the sections it kept of it.
  f.buffer._prune_pre_start_buffer(f.now + core::CockpitLauncherConstants::PRE_START_BUFFER_MAX_AGE_SEC - 1.2);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_GE(entries[0].held_bytes, whole - sections / 10);
  EXPECT_EQ(f.buffer.held_bytes(), entries[0].held_bytes + entries[1].held_bytes);
}

TEST(PreStartBuffer, SizeEstimateIsTheEscapedTextOfTheCompactView) {
  static constexpr std::string_view kNames[] = {
      "sim", "ts", "lat", "lon", "altitude_ft", "alt_agl_ft", "radio_alt_ft", "ias_kts", "gs_kts", "vs_fpm",
      "heading_deg", "heading_true_deg", "heading_magnetic_deg", "track_true_deg", "track_magnetic_deg",
      "track_source", "track_confidence", "track_age_ms", "on_ground", "wow", "gear_down", "flap_ratio",
      "landing_lights_on", "taxi_lights_on", "beacon_on", "strobe_on", "engine_count_running",
      "parking_brake_set", "departure_icao", "arrival_icao", "track_segment_id", "track_segment_distance_nm",
      "track_total_valid_distance_nm", "integrity_state", "integrity_reason", "source_generation",
      "aircraft_identity_generation"};
  core::TelemetrySample sample("msfs", 1.0);
  sample.lat = std::numeric_limits<double>::quiet_NaN();
  sample.departure_icao = "\xc3\x89" "DDF";  // É, written \u00c9
  sample.pitch_deg = 3.0;                    // outside the view: not counted
  std::string expected = "{";
  for (const std::string_view name : kNames) {
    if (expected.size() > 1) expected += ", ";
    expected += "\"" + std::string(name) + "\": ";
    if (name == "sim") expected += "\"msfs\"";
    else if (name == "ts") expected += "1.0";
    else if (name == "lat") expected += "NaN";
    else if (name == "departure_icao") expected += "\"\\u00c9DDF\"";
    else expected += "null";
  }
  expected += "}";
  EXPECT_EQ(core::PreStartBuffer::_estimate_pre_start_entry_size(sample), static_cast<std::int64_t>(expected.size()));
}

TEST(PreStartBuffer, SourceOrProfileChangeStartsANewBuffer) {
  struct Case {
    std::string_view name;
    std::optional<std::string> first_hint, second_hint;
    std::string_view first_source, second_source;
    std::vector<std::string> cleared;  // the reasons logged, in order
  };
  const Case cases[] = {
      {"same source", std::nullopt, std::nullopt, "msfs", "MSFS", {}},
      {"other source", std::nullopt, std::nullopt, "msfs", "xplane", {"source_changed"}},
      {"incoming without a source", std::nullopt, std::nullopt, "msfs", "  ", {}},
      {"hint appears", std::nullopt, "pmdg_737", "msfs", "msfs", {}},
      {"hint changes", "fenix_a320", "pmdg_737", "msfs", "msfs", {"profile_hint_changed"}},
      {"hint differs only in case", "Fenix_A320", "fenix_a320", "msfs", "msfs", {}},
      {"both change", "fenix_a320", "pmdg_737", "msfs", "xplane", {"source_changed", "profile_hint_changed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreStartFixture f;
    f.window.profile_hint = c.first_hint;
    f.append(c.first_source);
    f.append(c.first_source);
    f.window.profile_hint = c.second_hint;
    f.append(c.second_source);
    std::vector<std::string> expected_logs{"pre_start_buffer_started"};
    if (!c.cleared.empty()) {
      // Only the first clear finds entries; the second empties an empty buffer silently.
      expected_logs.push_back("pre_start_buffer_cleared reason=" + c.cleared.front());
      expected_logs.emplace_back("pre_start_buffer_started");
    }
    EXPECT_EQ(f.window.logs, expected_logs);
    EXPECT_EQ(f.buffer.entries().size(), c.cleared.empty() ? 3U : 1U);
    EXPECT_EQ(f.window.cooldown_until_mono, c.cleared.empty() ? 90.0 : 0.0);
    EXPECT_EQ(f.window.recovery_disabled, c.cleared.empty());
  }
}

TEST(PreStartBuffer, SampleWithoutSourceForgetsTheBufferedSource) {
  PreStartFixture f;
  f.append("msfs");
  f.append("");
  EXPECT_EQ(f.buffer.entries().back().source_key, std::nullopt);
  EXPECT_EQ(f.buffer.source_key(), std::nullopt);
  f.append("xplane");  // nothing left to compare with
  EXPECT_EQ(f.buffer.entries().size(), 3U);
  EXPECT_EQ(f.buffer.source_key(), "xplane");
}

TEST(PreStartBuffer, AgeBoundKeepsAnEntryOfExactlyTheLimit) {
  PreStartFixture f;
  f.now = 100.0;
  f.append("msfs");  // 300.5 s old at the last append: removed
  f.now = 100.5;
  f.append("msfs");  // exactly 300.0 s old: kept
  f.now = 400.5;
  f.append("msfs");
  ASSERT_EQ(f.buffer.entries().size(), 2U);
  EXPECT_EQ(f.buffer.entries().front().captured_mono, 100.5);
  EXPECT_EQ(f.buffer.bytes(), f.buffer.entries()[0].approx_bytes + f.buffer.entries()[1].approx_bytes);
  // Between appends nothing is pruned.
  f.buffer._prune_pre_start_buffer(400.5);
  EXPECT_EQ(f.buffer.entries().size(), 2U);
}

TEST(PreStartBuffer, BoundsEvictTheOldestEntryFirst) {
  // An entry of the compact view is never under 800 bytes, so the byte bound binds well
  // before the 600-entry count.
  PreStartFixture f;
  bool evicted = false;
  for (int i = 0; i <= 600; ++i) {
    auto sample = sample_at(static_cast<double>(i));
    // The first entry is larger, so the byte drop shows which entry went.
    if (i == 0) sample->departure_icao = std::string(100, 'X');
    const std::size_t size_before = f.buffer.entries().size();
    const std::int64_t bytes_before = f.buffer.bytes();
    const std::int64_t oldest = size_before == 0 ? 0 : f.buffer.entries().front().approx_bytes;
    f.buffer._append_pre_start_sample(sample, "msfs");
    if (!evicted && f.buffer.entries().size() == size_before) {
      evicted = true;
      EXPECT_EQ(f.buffer.entries().front().sample->ts, 1.0);
      EXPECT_EQ(f.buffer.bytes(),
                bytes_before + core::PreStartBuffer::_estimate_pre_start_entry_size(*sample) - oldest);
    }
  }
  ASSERT_TRUE(evicted);
  std::int64_t sum = 0;
  for (const core::PreStartEntry& entry : f.buffer.entries()) sum += entry.approx_bytes;
  EXPECT_EQ(f.buffer.bytes(), sum);
  EXPECT_LE(f.buffer.bytes(), 300000);
  EXPECT_LE(f.buffer.entries().size(), 600U);
  EXPECT_EQ(f.buffer.entries().back().sample->ts, 600.0);
  EXPECT_EQ(f.buffer.entries().front().sample->ts, 601.0 - static_cast<double>(f.buffer.entries().size()));
}

TEST(PreStartBuffer, ByteBoundRemovesOldestUntilAtOrBelowTheLimit) {
  PreStartFixture f;
  for (int i = 0; i < 20; ++i) {
    auto sample = sample_at(static_cast<double>(i));
    sample->integrity_reason = std::string(40000, 'r');
    f.buffer._append_pre_start_sample(sample, "msfs");
    EXPECT_LE(f.buffer.bytes(), 300000);
  }
  const std::int64_t per_entry = f.buffer.entries().front().approx_bytes;
  ASSERT_GT(per_entry, 40000);
  EXPECT_EQ(static_cast<std::int64_t>(f.buffer.entries().size()), 300000 / per_entry);
  EXPECT_EQ(f.buffer.entries().back().sample->ts, 19.0);
  EXPECT_EQ(f.buffer.bytes(), per_entry * static_cast<std::int64_t>(f.buffer.entries().size()));
}

TEST(PreStartBuffer, ClearResetsFieldsAndRecoveryOnlyWhenAsked) {
  PreStartFixture f;
  f.buffer._clear_pre_start_buffer("flight_reset", true);
  EXPECT_TRUE(f.window.logs.empty());  // an empty buffer clears silently, but still resets
  EXPECT_EQ(f.window.cooldown_until_mono, 0.0);
  EXPECT_FALSE(f.window.recovery_disabled);

  f.window.cooldown_until_mono = 90.0;
  f.window.recovery_disabled = true;
  f.window.profile_hint = "fenix_a320";
  f.append("msfs");
  f.buffer._clear_pre_start_buffer("manual_start_succeeded");
  EXPECT_TRUE(f.buffer.entries().empty());
  EXPECT_EQ(f.buffer.bytes(), 0);
  EXPECT_EQ(f.buffer.source_key(), std::nullopt);
  EXPECT_EQ(f.buffer.profile_hint(), std::nullopt);
  EXPECT_EQ(f.window.cooldown_until_mono, 90.0);
  EXPECT_TRUE(f.window.recovery_disabled);
  EXPECT_EQ(f.window.logs.back(), "pre_start_buffer_cleared reason=manual_start_succeeded");
}

TEST(PreStartBuffer, MaintenanceDropsTheBufferWhenItStopsBelonging) {
  struct Case {
    std::string_view name;
    bool running, active;
    std::optional<std::string> source_key;
    bool with_probe, with_state;
    std::string health_state;
    std::optional<std::string> cleared;  // nullopt: the buffer stays
    bool resets_recovery;
  };
  const Case cases[] = {
      {.name = "flight running",
       .running = true,
       .active = false,
       .source_key = "msfs",
       .with_probe = true,
       .with_state = true,
       .health_state = "healthy",
       .cleared = "active_flight_started",
       .resets_recovery = false},
      {.name = "session active",
       .running = false,
       .active = true,
       .source_key = "msfs",
       .with_probe = true,
       .with_state = true,
       .health_state = "healthy",
       .cleared = "active_flight_started",
       .resets_recovery = false},
      {.name = "no selected source",
       .running = false,
       .active = false,
       .source_key = std::nullopt,
       .with_probe = false,
       .with_state = false,
       .health_state = "",
       .cleared = "no_active_source",
       .resets_recovery = true},
      {.name = "source without probe",
       .running = false,
       .active = false,
       .source_key = "msfs",
       .with_probe = false,
       .with_state = false,
       .health_state = "",
       .cleared = "no_active_source",
       .resets_recovery = true},
      {.name = "suspect",
       .running = false,
       .active = false,
       .source_key = "msfs",
       .with_probe = true,
       .with_state = true,
       .health_state = " Suspect ",
       .cleared = "source_unstable:suspect",
       .resets_recovery = true},
      {.name = "dead",
       .running = false,
       .active = false,
       .source_key = "xplane",
       .with_probe = true,
       .with_state = true,
       .health_state = "dead",
       .cleared = "source_unstable:dead",
       .resets_recovery = true},
      {.name = "healthy",
       .running = false,
       .active = false,
       .source_key = "msfs",
       .with_probe = true,
       .with_state = true,
       .health_state = "healthy",
       .cleared = std::nullopt,
       .resets_recovery = false},
      {.name = "degraded",
       .running = false,
       .active = false,
       .source_key = "msfs",
       .with_probe = true,
       .with_state = true,
       .health_state = "DEGRADED",
       .cleared = std::nullopt,
       .resets_recovery = false},
      {.name = "empty health",
       .running = false,
       .active = false,
       .source_key = "msfs",
       .with_probe = true,
       .with_state = true,
       .health_state = "",
       .cleared = std::nullopt,
       .resets_recovery = false},
      {.name = "probe without state",
       .running = false,
       .active = false,
       .source_key = "msfs",
       .with_probe = true,
       .with_state = false,
       .health_state = "",
       .cleared = std::nullopt,
       .resets_recovery = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreStartFixture f;
    f.append("msfs");
    f.window.running = c.running;
    f.window.active = c.active;
    core::AutoSimSourceState state;
    state.health_state = c.health_state;
    core::ListenerProbe probe;
    probe.state = c.with_state ? &state : nullptr;
    f.buffer._maintain_pre_start_buffer_state(c.source_key, c.with_probe ? &probe : nullptr);
    EXPECT_EQ(f.buffer.entries().empty(), c.cleared.has_value());
    EXPECT_EQ(f.window.logs.back(),
              c.cleared ? "pre_start_buffer_cleared reason=" + *c.cleared : std::string("pre_start_buffer_started"));
    EXPECT_EQ(f.window.recovery_disabled, !c.resets_recovery);
    // A second poll finds nothing to clear and logs nothing.
    const std::size_t logged = f.window.logs.size();
    f.buffer._maintain_pre_start_buffer_state(c.source_key, c.with_probe ? &probe : nullptr);
    EXPECT_EQ(f.window.logs.size(), logged);
  }
}

TEST(PreStartBuffer, WindowedReadKeepsRecentEntriesOfTheCurrentTrackAndIdentity) {
  PreStartFixture f;
  f.now = 0.0;
  f.append("msfs", 1, 1);  // a zero capture time counts as age 0
  f.now = 244.5;
  f.append("msfs", 1, 1);  // 45.5 s old at 290: dropped
  f.now = 245.0;
  f.append("msfs", 1, 1);  // exactly 45 s old: kept
  f.now = 280.0;
  f.append("msfs", 2, 1);  // another track segment
  f.append("msfs", 1, 7);  // another identity generation
  f.append("", 1, 1);      // no source: forgets the buffered one, so the next source joins
  f.append("xplane", 1, 1);
  ASSERT_EQ(f.buffer.entries().size(), 7U);

  using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
  const auto read = [&f](std::string_view source) {
    Pairs out;
    for (const core::PreStartEntry& entry : f.buffer._buffered_pre_start_entries_for_source(source, 290.0)) {
      out.emplace_back(entry.track_segment_id.value_or(-1), entry.aircraft_identity_generation.value_or(-1));
    }
    return out;
  };
  // Without a latest sample only the source, age and lifecycle filters apply.
  EXPECT_EQ(read("msfs"), (Pairs{{1, 1}, {1, 1}, {2, 1}, {1, 7}}));
  auto latest = sample_at(1.0);
  latest->track_segment_id = 1;
  latest->aircraft_identity_generation = 1;
  f.window.latest = latest;
  EXPECT_EQ(read("msfs"), (Pairs{{1, 1}, {1, 1}}));
  EXPECT_EQ(read("xplane"), (Pairs{{1, 1}}));
  latest->track_segment_id.reset();
  EXPECT_EQ(read("msfs"), (Pairs{{1, 1}, {1, 1}, {2, 1}}));
  // An entry that lacks a segment is not of the current one.
  latest->track_segment_id = 1;
  auto unsegmented = sample_at(2.0);
  unsegmented->aircraft_identity_generation = 1;
  f.buffer._append_pre_start_sample(unsegmented, "xplane");
  EXPECT_EQ(read("xplane"), (Pairs{{1, 1}}));
  EXPECT_EQ(f.buffer.entries().size(), 8U);  // reading changes nothing
}

}  // namespace
}  // namespace flyvane_v2::launcher
