#include "flyvane_v2/core/coverage/listener_freshness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

std::string text_of(const Json* value) { return value == nullptr ? "<absent>" : pyjson::dumps(*value); }

RrefFreshnessRecord observed_record() {
  RrefFreshnessRecord record;
  record.source = "sim/flightmodel/position/indicated_airspeed";
  record.status = RrefFreshnessRecord::kObserved;
  record.reason = "fresh";
  record.fresh = true;
  record.age_sec = 0.25;
  record.freshness_limit_sec = 2.5;
  record.last_observed_epoch = 1767225599.75;
  record.last_observed_at = "2025-12-31T23:59:59.750000Z";
  record.raw_value = 151.5;
  return record;
}

// A record read member by member answers as the JSON it writes: texts, unset members as
// null, integers apart from reals, a NaN left for the readers to refuse, the verdict only
// for a false "fresh".
TEST(FreshnessEntryView, ARecordReadsEachMemberAsItsJson) {
  struct Row {
    const char* name;
    RrefFreshnessRecord record;
  };
  std::vector<Row> rows;
  rows.push_back({"observed", observed_record()});
  RrefFreshnessRecord never;
  never.source = "laminar/B738/autopilot/speed_mode";
  never.status = RrefFreshnessRecord::kMissing;
  never.reason = "never_observed";
  never.fresh = false;
  never.freshness_limit_sec = 1.0;
  rows.push_back({"never observed, every optional unset", never});
  RrefFreshnessRecord generations = observed_record();
  generations.status = RrefFreshnessRecord::kStale;
  generations.reason = "";
  generations.fresh = false;
  generations.age_sec = std::numeric_limits<double>::quiet_NaN();
  generations.source_generation = 3;
  generations.current_source_generation = 4;
  generations.profile_generation = 1;
  generations.current_profile_generation = 2;
  rows.push_back({"stale, generations set, no reason, age NaN", generations});

  // One slot read into member after member, whatever it held before, as a reader keeps it.
  Json slot = "a text from an earlier entry, longer than any member";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Json written = row.record.to_json();
    const FreshnessEntryView view(row.record);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view.is_object());
    for (std::size_t i = 0; i < COVERAGE_FRESHNESS_MEMBERS.size(); ++i) {
      const std::string_view name = COVERAGE_FRESHNESS_MEMBERS[i];
      SCOPED_TRACE(std::string(name));
      const auto member = static_cast<CoverageFreshnessMember>(i);
      Json scratch;
      EXPECT_EQ(text_of(view.member(member, scratch)), text_of(find_entry(written, name)));
      EXPECT_EQ(pyjson::dumps(view.member_or_null(member)), pyjson::dumps(member_or_null(written, name)));
      EXPECT_EQ(text_of(view.member_into(member, slot)), text_of(find_entry(written, name)));
      // A JSON entry's member is its own node, the slot left alone.
      const FreshnessEntryView json_view(&written);
      EXPECT_EQ(json_view.member_into(member, slot), find_entry(written, name));
    }
    EXPECT_EQ(view.declared_not_fresh(), !row.record.fresh);
  }
}

// A typed map's record entries are read from their records and its JSON entries from their
// JSON, by exact key and in the map's order; a JSON entry's "fresh" counts only as a boolean.
TEST(ListenerFreshness, ReadsATypedMapsEntriesOfEitherKind) {
  FieldFreshnessMap map;
  const RrefFreshnessRecord record = observed_record();
  map.set("airspeed_kts", FieldFreshnessEntry(record));
  map.set("beacon_on", FieldFreshnessEntry::owned(test::parse_json(R"({"fresh": 0, "reason": "adopted"})")));
  map.set("gear_down", FieldFreshnessEntry::owned(test::parse_json(R"({"fresh": false})")));
  const ListenerFreshness freshness(nullptr, &map);

  EXPECT_TRUE(freshness.is_object());
  EXPECT_FALSE(freshness.find("Airspeed_kts"));
  Json scratch;
  EXPECT_EQ(text_of(freshness.find("airspeed_kts").member(CoverageFreshnessMember::source, scratch)),
            R"("sim/flightmodel/position/indicated_airspeed")");
  EXPECT_EQ(text_of(freshness.find("beacon_on").member(CoverageFreshnessMember::reason, scratch)), R"("adopted")");
  EXPECT_EQ(freshness.find("beacon_on").member(CoverageFreshnessMember::status, scratch), nullptr);
  EXPECT_FALSE(freshness.find("beacon_on").declared_not_fresh());
  EXPECT_TRUE(freshness.find("gear_down").declared_not_fresh());
  EXPECT_EQ(listener_observed_epoch(freshness, "airspeed_kts"), 1767225599.75);
  EXPECT_EQ(listener_observed_epoch(freshness, "gear_down"), std::nullopt);

  std::vector<std::string> keys;
  freshness.for_each([&](std::string_view key, const FreshnessEntryView& entry) {
    if (entry.is_object()) keys.emplace_back(key);
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"airspeed_kts", "beacon_on", "gear_down"}));
  EXPECT_TRUE(freshness.any_key_starts_with("gear_"));
  EXPECT_FALSE(freshness.any_key_starts_with("sample."));
}

// The "sample." answer kept for a key layout is the answer a scan of the packet's map gives,
// packet by packet, as maps follow one key index, gain and lose such a key, are written to
// after indexing, or follow no index (typed unindexed, or JSON).
TEST(SampleKeyMemo, AnswersAsAScanOfEachPacketsMap) {
  struct Packet {
    const char* name;
    std::vector<const char*> keys;
    enum { indexed, unindexed, json } kind;
    const char* set_after;  // a key set once the map is indexed, or nullptr
  };
  const std::vector<Packet> packets = {
      {"plain keys", {"ias", "gear"}, Packet::indexed, nullptr},
      {"the same layout", {"ias", "gear"}, Packet::indexed, nullptr},
      {"a sample key joins", {"ias", "gear", "sample.ias_kts"}, Packet::indexed, nullptr},
      {"the same layout again", {"ias", "gear", "sample.ias_kts"}, Packet::indexed, nullptr},
      {"the sample key goes", {"ias", "gear"}, Packet::indexed, nullptr},
      {"a sample key set after indexing", {"ias", "gear"}, Packet::indexed, "sample.gear"},
      {"back to the plain keys", {"ias", "gear"}, Packet::indexed, nullptr},
      {"a map that follows no index", {"sample.ias_kts"}, Packet::unindexed, nullptr},
      {"the plain keys, indexed", {"ias", "gear"}, Packet::indexed, nullptr},
      {"a JSON map", {"sample.n1", "n1"}, Packet::json, nullptr},
      {"a JSON map without", {"n1"}, Packet::json, nullptr},
  };
  FreshnessKeyIndex key_index;
  SampleKeyMemo memo;
  for (const Packet& packet : packets) {
    SCOPED_TRACE(packet.name);
    FieldFreshnessMap map;
    Json payload = Json::object();
    Json& table = payload["_field_freshness"] = Json::object();
    for (const char* key : packet.keys) {
      if (packet.kind == Packet::json) {
        table[key] = observed_record().to_json();
      } else if (packet.kind == Packet::indexed) {
        map.append_unindexed(key, observed_record());
      } else {
        map.set(key, FieldFreshnessEntry(observed_record()));
      }
    }
    if (packet.kind == Packet::indexed) map.index_with(key_index);
    if (packet.set_after != nullptr) map.set(packet.set_after, FieldFreshnessEntry(observed_record()));
    const ListenerFreshness freshness(&payload, packet.kind == Packet::json ? nullptr : &map);
    EXPECT_EQ(memo.any_sample_key(freshness), freshness.any_key_starts_with("sample."));
  }
}

}  // namespace
}  // namespace flyvane_v2::core
