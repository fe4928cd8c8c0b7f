#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/base/write_json_value.hpp"
#include "flyvane_v2/core/telemetry/freshness_tail_texts.hpp"
#include "flyvane_v2/core/telemetry/kept_freshness_entry.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"
#include "support/json.hpp"
#include "support/typed_freshness.hpp"

namespace flyvane_v2::core {
namespace {

RrefFreshnessRecord observed_record(std::string_view source) { return test::observed_freshness_record(source); }

RrefFreshnessRecord missing_record(std::string_view source) {
  RrefFreshnessRecord r;
  r.status = "missing";
  r.source = source;
  r.freshness_limit_sec = 1.0;
  r.expected_subscription_hz = 5;
  r.source_mode = "rref";
  r.current_source_generation = 2;
  r.current_aircraft_identity_generation = 1;
  r.current_profile_generation = 1;
  r.profile_specific = true;
  r.group = "PROFILE";
  r.criticality = "system";
  r.fresh = false;
  r.reason = "never_observed";
  return r;
}

using Limitation = FreshnessValidity::Limitation;

TEST(FieldFreshness, RecordEntriesWriteTheirMembersInEntryOrder) {
  const std::string observed =
      R"({"status":"observed","source":"sim/a","last_observed_at":"2023-11-14T22:13:20.050000Z",)"
      R"("last_observed_epoch":1700000000.05,"last_observed_packet_sequence":3,"raw_value":0.5,"age_sec":0.05,)"
      R"("freshness_limit_sec":2.5,"expected_subscription_hz":20,"source_mode":"rref","source_generation":1,)"
      R"("subscription_generation":1,"current_source_generation":1,"aircraft_identity_generation":0,)"
      R"("current_aircraft_identity_generation":0,"profile_generation":0,"current_profile_generation":0,)"
      R"("profile_specific":false,"group":"CORE_MOTION","criticality":"critical","fresh":true,"reason":"observed")";
  // An unset value member is left out; the other unset members are written as null.
  EXPECT_EQ(test::compact_text(FieldFreshnessEntry(missing_record("sim/b")).to_json()),
            R"({"status":"missing","source":"sim/b","last_observed_at":null,"last_observed_epoch":null,)"
            R"("last_observed_packet_sequence":null,"age_sec":null,"freshness_limit_sec":1.0,)"
            R"("expected_subscription_hz":5,"source_mode":"rref","source_generation":null,)"
            R"("subscription_generation":null,"current_source_generation":2,"aircraft_identity_generation":null,)"
            R"("current_aircraft_identity_generation":1,"profile_generation":null,"current_profile_generation":1,)"
            R"("profile_specific":true,"group":"PROFILE","criticality":"system","fresh":false,"reason":"never_observed"})");

  // A field's entry: its source rewritten in place, then its source list, then validity.
  FieldFreshnessEntry field(observed_record("sim/a"));
  field.set_source("sim/c");
  const std::vector<std::string_view> sources{"sim/c", "sim/a"};
  field.set_sources(sources);
  field.mark({"available", "high", Limitation::null, {}});
  field.mark({"unavailable", "none", Limitation::absent, {}});  // keeps the limitation it had
  std::string expected = observed + R"(,"sources":["sim/c","sim/a"],"validity_status":"unavailable",)"
                                    R"("confidence":"none","limitation_reason":null})";
  expected.replace(expected.find("sim/a"), 5, "sim/c");
  EXPECT_EQ(test::compact_text(field.to_json()), expected);

  // A list given after the validity follows it, as assigning it to the JSON entry would.
  FieldFreshnessEntry marked_first(observed_record("sim/a"));
  marked_first.mark({"available_limited", "medium", Limitation::text, "legacy_data_fallback"});
  marked_first.set_sources(sources);
  EXPECT_EQ(test::compact_text(marked_first.to_json()),
            observed + R"(,"validity_status":"available_limited","confidence":"medium",)"
                       R"("limitation_reason":"legacy_data_fallback","sources":["sim/c","sim/a"]})");
}

// An entry of either kind writes as text what dumps writes for its JSON, and without its
// raw value what dumps writes for that JSON with "raw_value" erased.
TEST(FieldFreshness, AnEntryWritesItsJsonAsText) {
  const auto text_of = [](const FieldFreshnessEntry& entry, bool raw_value) {
    pyjson::TextWriter writer;
    entry.write_json(writer, raw_value);
    return writer.take();
  };
  RrefFreshnessRecord odd = observed_record("sim/\"q\"\xc3\xa9");
  odd.age_sec = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::string_view> sources{"sim/a", "tab\there"};
  std::vector<std::pair<const char*, FieldFreshnessEntry>> entries;
  entries.emplace_back("record", FieldFreshnessEntry(odd));
  FieldFreshnessEntry listed(observed_record("sim/a"));
  listed.set_sources(sources);
  entries.emplace_back("record with sources", listed);
  FieldFreshnessEntry marked(observed_record("sim/a"));
  marked.mark({"limited", "low", Limitation::text, "why \"so\""});
  entries.emplace_back("record with a limitation text", marked);
  listed.mark({"unavailable", "none", Limitation::null, {}});
  entries.emplace_back("record with sources and a null limitation", listed);
  FieldFreshnessEntry unlimited(missing_record("sim/b"));
  unlimited.mark({"available", "high", Limitation::absent, {}});
  entries.emplace_back("record without a limitation", unlimited);
  entries.emplace_back("JSON entry", FieldFreshnessEntry::owned(test::parse_json(R"({"raw_value": 1, "fresh": true})")));
  entries.emplace_back("JSON entry, no mapping", FieldFreshnessEntry::owned(Json("stale")));
  for (const auto& [name, entry] : entries) {
    SCOPED_TRACE(name);
    Json json = entry.to_json();
    EXPECT_EQ(text_of(entry, true), pyjson::dumps(json));
    if (json.is_object()) json.erase("raw_value");
    EXPECT_EQ(text_of(entry, false), pyjson::dumps(json));
  }
}

// A source list kept as chosen members of a row (the listener keeps a combined field's list
// as places in its row of the source table) is written, copied and written over as the same
// list given by name, in the order the validity and the list were given.
TEST(FieldFreshness, AListOfChosenRowMembersIsTheListOfTheirNames) {
  const std::vector<std::string> row{"sim/a", "sim/b", "sim/c", "sim/d", "sim/e",
                                     "sim/f", "sim/g", "sim/h", "sim/i", "sim/j"};
  const RrefFreshnessRecord record = observed_record("sim/a");
  const Json json_entry = test::parse_json(R"({"status": "observed", "source": "sim/a", "fresh": true})");
  const FreshnessValidity validity{"available", "high", Limitation::null, {}};
  struct Case {
    std::uint32_t chosen;
    bool marked_first;
    bool marked_after;
    bool json;
  };
  const std::vector<Case> cases{
      {0b1, false, false, false},
      {0b101, false, true, false},
      {0b110, true, false, false},
      {0b1111111111, false, false, false},  // ten chosen: the first eight are kept
      {0, false, false, false},
      {0b11, false, true, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (((c.chosen >> i) & 1U) != 0) names.emplace_back(row[i]);
    }
    const auto made = [&](bool by_row) {
      FieldFreshnessEntry entry = c.json ? FieldFreshnessEntry::borrowed(json_entry)
                                         : FieldFreshnessEntry(FieldFreshnessEntry::Held{}, record);
      if (c.marked_first) entry.mark(validity);
      if (by_row) {
        entry.set_sources_of(row, c.chosen);
      } else {
        entry.set_sources(names);
      }
      if (c.marked_after) entry.mark(validity);
      return entry;
    };
    const FieldFreshnessEntry by_name = made(false);
    const FieldFreshnessEntry by_row = made(true);
    const std::string expected = test::compact_text(by_name.to_json());
    EXPECT_EQ(test::compact_text(by_row.to_json()), expected) << c.chosen;
    EXPECT_EQ(test::compact_text(FieldFreshnessEntry(by_row).to_json()), expected) << c.chosen;
    EXPECT_EQ(by_row.layout(), by_name.layout()) << c.chosen;
    EXPECT_EQ(by_row.has_sources(), by_name.has_sources()) << c.chosen;
    // Over a slot of its shape holding other texts, and over one of another shape.
    Json slot = made(false).to_json();
    if (slot.contains("sources") && !slot["sources"].empty()) slot["sources"][0] = "sim/other";
    by_row.write_over(slot, by_name.layout());
    EXPECT_EQ(test::compact_text(slot), expected) << c.chosen;
    Json other = FieldFreshnessEntry(missing_record("sim/b")).to_json();
    by_row.write_over(other);
    EXPECT_EQ(test::compact_text(other), expected) << c.chosen;
  }
}

// A reader of a few members gets each entry with those members alone, as the whole entry
// writes them; written over what an earlier entry left with its shape, or over nothing, it is
// the same, whether that earlier one held the member written only when set or not.
TEST(FieldFreshness, AnEntryOfChosenMembersHoldsThemAsTheWholeEntryDoes) {
  static constexpr std::array<std::string_view, 4> kNames{"source", "fresh", "raw_value", "suppressed_by"};
  constexpr FreshnessMembers kChosen = freshness_members(kNames);
  const RrefFreshnessRecord observed = observed_record("sim/a");
  const RrefFreshnessRecord missing = missing_record("sim/b");  // no raw value
  const Json json_entry = test::parse_json(R"({"source": "xplane_data", "fresh": true, "suppressed_by": "x"})");
  const Json not_object = Json(3);
  std::vector<FieldFreshnessEntry> entries;
  RrefFreshnessRecord changed = observed_record("sim/z");  // the same shape, other values
  changed.raw_value = 7.0;
  changed.fresh = false;
  entries.emplace_back(FieldFreshnessEntry::Held{}, observed);
  entries.emplace_back(FieldFreshnessEntry::Held{}, changed);
  entries.emplace_back(FieldFreshnessEntry::Held{}, missing);
  entries.emplace_back(observed);
  entries.back().set_source("sim/c");
  entries.back().mark({"available", "high", Limitation::null, {}});
  entries.push_back(FieldFreshnessEntry::borrowed(json_entry));
  entries.push_back(FieldFreshnessEntry::borrowed(not_object));
  for (std::size_t now = 0; now < entries.size(); ++now) {
    const FieldFreshnessEntry& entry = entries[now];
    const Json written = entry.to_json_of(kChosen);
    const Json whole = entry.to_json();
    if (entry.is_record()) {
      // The chosen members the record writes, in its order, and nothing else.
      Json expected = Json::object();
      for (const auto& [key, value] : whole.items()) {
        if (key == "source" || key == "fresh" || key == "raw_value") expected[key] = value;
      }
      EXPECT_EQ(test::compact_text(written), test::compact_text(expected)) << now;
    } else {
      EXPECT_EQ(test::compact_text(written), test::compact_text(whole)) << now;
    }
    for (std::size_t before = 0; before <= entries.size(); ++before) {
      Json slot = before < entries.size() ? entries[before].to_json_of(kChosen) : Json();
      const std::uint8_t shape = before < entries.size() ? entries[before].layout_of(kChosen) : 0;
      entry.write_over(slot, kChosen, shape);
      EXPECT_EQ(test::compact_text(slot), test::compact_text(written)) << now << " over " << before;
    }
  }
}

TEST(FieldFreshness, AJsonEntryIsReadInPlaceAndChangedOnlyInItsCopy) {
  const Json original = test::parse_json(R"({"status": "observed", "source": "xplane_data", "age_sec": 0.0,
      "fresh": true, "validity_status": "diagnostic_only"})");
  FieldFreshnessEntry entry = FieldFreshnessEntry::borrowed(original);
  EXPECT_EQ(entry.fresh(), true);
  EXPECT_EQ(entry.age_sec(), 0.0);
  EXPECT_EQ(entry.validity_status_text(), "diagnostic_only");
  entry.set_source("xplane_data");
  EXPECT_EQ(entry.json(), &original);  // nothing to change, nothing copied
  entry.set_source("sim/v");
  entry.mark({"invalid", "none", Limitation::text, "why"});
  EXPECT_EQ(test::compact_text(entry.to_json()),
            R"({"status":"observed","source":"sim/v","age_sec":0.0,"fresh":true,"validity_status":"invalid",)"
            R"("confidence":"none","limitation_reason":"why"})");
  EXPECT_EQ(test::compact_text(original), R"({"status":"observed","source":"xplane_data","age_sec":0.0,"fresh":true,)"
                                          R"("validity_status":"diagnostic_only"})");
  EXPECT_EQ(FieldFreshnessEntry::owned(Json(3)).is_object(), false);
}

// The written JSON brought up to date must equal the map written anew, whatever changed.
TEST(FieldFreshness, TheWrittenMapBroughtUpToDateEqualsTheMapWrittenAnew) {
  FieldFreshnessMap map;
  for (const std::string_view key : {"sim/a", "sim/b", "sim/c", "sim/d"}) map.append_new(key, FieldFreshnessEntry(observed_record(key)));
  Json written = map.to_json();
  map.mark_written();
  const std::vector<std::string_view> gone{"sim/b", "sim/absent"};
  map.erase(gone);
  map.set("sim/c", FieldFreshnessEntry(missing_record("sim/c")));         // in its place
  map.set("lat", FieldFreshnessEntry(observed_record("sim/a")));          // appended
  map.set("sim/b", FieldFreshnessEntry(missing_record("sim/b")));         // back, now last
  map.find("sim/d")->mark({"available", "high", Limitation::null, {}});
  EXPECT_EQ(map.find("sim/absent"), nullptr);
  const std::string anew = test::compact_text(map.to_json());
  EXPECT_EQ(test::compact_text(map.update_written(std::move(written))), anew);
  EXPECT_EQ(test::keys_of(test::parse_json(anew)), (std::vector<std::string>{"sim/a", "sim/c", "sim/d", "lat", "sim/b"}));

  // A map over a JSON object reads it in place; an entry it changes is written back alone.
  Json data = test::parse_json(R"({"vs_fpm": {"source": "xplane_data", "fresh": true}, "x": 1, "alt": {"fresh": false}})");
  FieldFreshnessMap borrowed = FieldFreshnessMap::borrowing(data);
  EXPECT_EQ(borrowed.find("vs_fpm")->json(), &data["vs_fpm"]);
  EXPECT_FALSE(borrowed.find("x")->is_object());
  borrowed.find("alt")->mark({"unavailable", "none", Limitation::absent, {}});
  borrowed.append_new(borrowed.own_key(std::string("gs_kts")), FieldFreshnessEntry::owned(test::parse_json(R"({"fresh": true})")));
  const std::vector<std::string_view> not_entries{"x"};
  borrowed.erase(not_entries);
  const std::string borrowed_anew = test::compact_text(borrowed.to_json());
  EXPECT_EQ(borrowed_anew, R"({"vs_fpm":{"source":"xplane_data","fresh":true},)"
                           R"("alt":{"fresh":false,"validity_status":"unavailable","confidence":"none"},"gs_kts":{"fresh":true}})");
  EXPECT_EQ(test::compact_text(borrowed.update_written(std::move(data))), borrowed_anew);
}

// An entry revised from a remembered place (right, another key's, past the end, or a key
// the map lacks) is the one the key finds, and the map writes it as a map revised by key.
TEST(FieldFreshness, AnEntryRevisedFromARememberedPlaceIsTheOneItsKeyFinds) {
  const std::array<std::string_view, 4> keys{"sim/a", "vs_fpm", "sim/c", "vertical_g"};
  const auto filled = [&keys] {
    FieldFreshnessMap map;
    for (const std::string_view key : keys) map.append_new(key, FieldFreshnessEntry(observed_record(key)));
    return map;
  };
  const FreshnessValidity revision{"available", "high", Limitation::null, {}};
  const std::vector<std::tuple<const char*, std::size_t, std::string_view>> cases{
      {"its own place", 1, "vs_fpm"},
      {"another key's place", 1, "vertical_g"},
      {"a key of the same length at the place", 3, "vertical_x"},
      {"past the end", 9, "sim/c"},
      {"a key the map lacks", 0, "sim/absent"},
  };
  for (const auto& [name, place, key] : cases) {
    SCOPED_TRACE(name);
    FieldFreshnessMap by_key = filled();
    Json by_key_written = by_key.to_json();
    by_key.mark_written();
    FieldFreshnessMap by_place = filled();
    Json by_place_written = by_place.to_json();
    by_place.mark_written();
    FieldFreshnessEntry* expected = by_key.find(key);
    FieldFreshnessEntry* found = by_place.find_to_change(place, key);
    ASSERT_EQ(found == nullptr, expected == nullptr);
    if (found != nullptr) {
      EXPECT_EQ(by_place.place_of_entry(*found), by_key.place_of_entry(*expected));
      found->mark(revision);
      expected->mark(revision);
    }
    const std::string anew = test::compact_text(by_key.to_json());
    EXPECT_EQ(test::compact_text(by_place.to_json()), anew);
    EXPECT_EQ(test::compact_text(by_place.update_written(std::move(by_place_written))), anew);
    EXPECT_EQ(test::compact_text(by_key.update_written(std::move(by_key_written))), anew);
  }
}

// Maps filled one after the other and indexed with one kept index: whatever the keys of
// each, every key finds its own entry (also from a stale place), an absent one nothing,
// and a key set later is found.
TEST(FieldFreshness, AKeptIndexFindsEachMapsOwnEntries) {
  const std::vector<std::string> plan{"sim/a", "sim/b", "sim/c", "sim/d"};
  const std::vector<std::string> copy = plan;  // the same texts elsewhere
  const auto views = [](const std::vector<std::string>& texts, std::vector<std::size_t> order) {
    std::vector<std::string_view> out;
    for (const std::size_t i : order) out.emplace_back(texts[i]);
    return out;
  };
  const std::vector<std::pair<const char*, std::vector<std::string_view>>> rounds{
      {"first", views(plan, {0, 1, 2, 3})},
      {"the same keys again", views(plan, {0, 1, 2, 3})},
      {"the same texts in other storage", views(copy, {0, 1, 2, 3})},
      {"another order", views(plan, {2, 0, 3, 1})},
      {"one left out", views(plan, {0, 2, 3})},
      {"back to the first", views(plan, {0, 1, 2, 3})},
  };
  FreshnessKeyIndex kept;
  for (const auto& [name, keys] : rounds) {
    SCOPED_TRACE(name);
    FieldFreshnessMap map;
    map.reserve(8);
    for (const std::string_view key : keys) map.append_unindexed(key, observed_record(key));
    map.index_with(kept);
    for (const std::string_view key : keys) {
      ASSERT_NE(map.find(key), nullptr) << key;
      EXPECT_EQ(map.find(key)->record().source.data(), key.data()) << key;
    }
    if (keys.size() < plan.size()) {
      EXPECT_EQ(map.find("sim/b"), nullptr);
    }
    EXPECT_EQ(map.find("sim/absent"), nullptr);
    // A remembered place that no longer holds the key finds it by key.
    EXPECT_EQ(map.find_at(0, keys.back()), map.find(keys.back()));
    EXPECT_EQ(map.find_at(keys.size(), keys.front()), map.find(keys.front()));
    EXPECT_EQ(map.find_at(1, "sim/absent"), nullptr);
    map.set("lat", FieldFreshnessEntry(missing_record("lat")));
    ASSERT_NE(map.find("lat"), nullptr);
    EXPECT_EQ(map.find("lat")->record().reason, "never_observed");
    EXPECT_EQ(map.size(), keys.size() + 1);
  }
}

// Maps indexed with one kept index, then given their field entries by set_copy: a map that
// sets the same keys in the same order as the last one goes where it went, and one that
// sets others, or the same in another order, more or fewer, keys already held, or more than
// the index has room for, still holds each key once, with the entry set last.
TEST(FieldFreshness, FieldEntriesSetAfterAKeptIndexAreFoundAsSet) {
  const std::vector<std::string> planned{"sim/a", "sim/b", "sim/c"};
  const std::vector<std::string> fields{"lat", "lon", "alt", "ias", "gs", "vs"};
  const auto views = [](const std::vector<std::string>& texts, std::vector<std::size_t> order) {
    std::vector<std::string_view> out;
    for (const std::size_t i : order) out.emplace_back(texts[i]);
    return out;
  };
  const std::vector<std::string> elsewhere = fields;  // the same texts in other storage
  struct Round {
    const char* name;
    std::vector<std::string_view> sets;
    std::size_t room = 16;
  };
  const std::vector<Round> rounds{
      {"first", views(fields, {0, 1, 2, 3})},
      {"the same again", views(fields, {0, 1, 2, 3})},
      {"one more at the end", views(fields, {0, 1, 2, 3, 4})},
      {"one left out in the middle", views(fields, {0, 2, 3, 4})},
      {"a planned key and a field set twice", {"lat", "sim/b", "alt", "lat", "sim/b"}},
      {"the same texts in other storage", views(elsewhere, {0, 1, 2, 3})},
      {"another order", views(fields, {3, 2, 1, 0})},
      {"more than the room", views(fields, {0, 1, 2, 3, 4, 5}), 4},
      {"back to the first", views(fields, {0, 1, 2, 3})},
  };
  FreshnessKeyIndex kept;
  // Each round's key layout and key views: maps of one nonzero layout hold the same views.
  std::vector<std::pair<std::pair<std::uint64_t, std::size_t>, std::vector<std::string_view>>> layouts;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.name);
    FieldFreshnessMap map;
    map.reserve_unindexed(round.room);
    for (const std::string& key : planned) map.append_unindexed(key, missing_record(key));
    map.index_with(kept);
    std::vector<std::string_view> expected(planned.begin(), planned.end());
    for (std::size_t i = 0; i < round.sets.size(); ++i) {
      const std::string_view key = round.sets[i];
      RrefFreshnessRecord record = observed_record(key);
      record.last_observed_packet_sequence = static_cast<std::int64_t>(i);
      // Not found before it is set, though the kept sets place it.
      if (std::find(expected.begin(), expected.end(), key) == expected.end()) {
        EXPECT_EQ(std::as_const(map).find(key), nullptr) << key;
      }
      map.set_copy(key, FieldFreshnessEntry(record));
      if (std::find(expected.begin(), expected.end(), key) == expected.end()) expected.push_back(key);
    }
    ASSERT_EQ(map.size(), expected.size());
    std::size_t place = 0;
    for (const auto& [key, entry] : map) EXPECT_EQ(key, expected[place++]);
    for (const std::string_view key : expected) {
      const FieldFreshnessEntry* entry = map.find(key);
      ASSERT_NE(entry, nullptr) << key;
      EXPECT_EQ(entry->record().source, key);
      const auto last = std::find(round.sets.rbegin(), round.sets.rend(), key);
      if (last != round.sets.rend()) {
        EXPECT_EQ(entry->record().last_observed_packet_sequence,
                  static_cast<std::int64_t>(round.sets.rend() - last - 1))
            << key;
      }
    }
    for (const std::string& absent : fields) {
      if (std::find(expected.begin(), expected.end(), absent) == expected.end()) {
        EXPECT_EQ(map.find(absent), nullptr) << absent;
      }
    }
    std::vector<std::string_view> keys;
    for (const auto& [key, entry] : map) keys.push_back(key);
    for (const auto& [layout, earlier] : layouts) {
      if (layout.first != 0 && layout == map.key_layout()) {
        const auto same_view = [](std::string_view a, std::string_view b) {
          return a.data() == b.data() && a.size() == b.size();
        };
        EXPECT_TRUE(std::equal(keys.begin(), keys.end(), earlier.begin(), earlier.end(), same_view));
      }
    }
    EXPECT_EQ(FieldFreshnessMap(map).key_layout().first, 0U);  // a copy follows no index
    layouts.emplace_back(map.key_layout(), std::move(keys));
  }
  // The same keys set again as the first time: the same layout.
  EXPECT_NE(layouts[0].first.first, 0U);
  EXPECT_EQ(layouts[1].first, layouts[0].first);
}

// A combined entry is the selected entry's copy with its source and list set, whatever the
// selected entry holds (a held record naming the source by its view or in other storage, or
// naming another, a record of its own, JSON) and however its key is placed (new or present,
// with or without a kept index to follow); the written map brought up to date reads the same.
TEST(FieldFreshness, ACombinedEntryIsTheCopyWithItsSourceAndList) {
  const std::vector<std::string> row{"sim/a", "sim/b", "sim/c"};
  const std::string elsewhere = "sim/a";
  const RrefFreshnessRecord held = observed_record(row[0]);
  struct Case {
    const char* name;
    std::function<FieldFreshnessEntry()> selected;
    std::string_view source;
    std::uint32_t chosen;
  };
  const std::vector<Case> cases{
      {"held, its source", [&] { return FieldFreshnessEntry(FieldFreshnessEntry::Held{}, held); }, row[0], 0b101},
      {"held, its source elsewhere", [&] { return FieldFreshnessEntry(FieldFreshnessEntry::Held{}, held); }, elsewhere,
       0b011},
      {"held, another source", [&] { return FieldFreshnessEntry(FieldFreshnessEntry::Held{}, held); }, row[2], 0b110},
      {"a record of its own", [&] { return FieldFreshnessEntry(held); }, row[0], 0b001},
      {"json", [] { return FieldFreshnessEntry::owned(test::parse_json(R"({"fresh": true, "source": "x"})")); },
       row[1], 0b010},
  };
  for (const Case& c : cases) {
    for (const bool present : {false, true}) {
      for (const bool follow : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (present ? ", present" : ", new") + (follow ? ", followed" : ""));
        const FieldFreshnessEntry selected = c.selected();
        FreshnessKeyIndex kept;
        const auto fill = [&](FieldFreshnessMap& map, bool combined) {
          map.reserve_unindexed(8);
          map.append_unindexed("lat", missing_record("lat"));
          if (present) map.append_unindexed("alt", missing_record("alt"));
          if (follow) map.index_with(kept);
          if (!follow) map.reserve(8);
          Json written = map.to_json();
          map.mark_written();
          if (combined) {
            map.set_combined("alt", selected, c.source, row, c.chosen);
          } else {
            FieldFreshnessEntry& entry = map.set_copy("alt", selected);
            entry.set_source(c.source);
            entry.set_sources_of(row, c.chosen);
          }
          return map.update_written(std::move(written));
        };
        FieldFreshnessMap expected;
        const Json expected_written = fill(expected, false);
        for (int round = 0; round < 2; ++round) {  // the second follows the sets the first made
          FieldFreshnessMap map;
          const Json written = fill(map, true);
          EXPECT_EQ(map.to_json(), expected.to_json()) << round;
          EXPECT_EQ(written, expected_written) << round;
          ASSERT_NE(map.find("alt"), nullptr) << round;
          EXPECT_EQ(map.find("alt")->to_json(), expected.find("alt")->to_json()) << round;
        }
      }
    }
  }
}

// A field combined from the entry at a place is the copy of that entry with its source and
// list set, as set_combined makes it. A record appended named by its key gives its source
// from that key; an entry that is only a copy of one, or came in from elsewhere under another
// key, does not, so its record's own source is what it names.
TEST(FieldFreshness, AFieldCombinedFromAPlaceIsTheCopyOfTheEntryThere) {
  const std::vector<std::string> row{"sim/a", "sim/b", "copy", "moved"};
  const RrefFreshnessRecord a = observed_record(row[0]);
  const RrefFreshnessRecord b = observed_record(row[1]);
  struct Case {
    const char* name;
    std::string_view selected;  // the key whose place is given
    std::string_view source;
    std::function<void(FieldFreshnessMap&)> change;  // after the planned keys are indexed
  };
  const std::vector<Case> cases{
      {"named by its key", row[0], row[0], [](FieldFreshnessMap&) {}},
      {"named by its key, another source given", row[0], row[1], [](FieldFreshnessMap&) {}},
      {"named, after a key before it was erased", row[1], row[1],
       [&](FieldFreshnessMap& m) {
         const std::string_view gone[] = {row[0]};
         m.erase(gone);
       }},
      {"its source set since", row[0], row[0], [&](FieldFreshnessMap& m) { m.find(row[0])->set_source(row[1]); }},
      {"a copy of a named one under another key", row[2], row[2],
       [&](FieldFreshnessMap& m) { m.set_copy(row[2], *m.find(row[0])); }},
      {"moved in from another map under another key", row[3], row[3],
       [&](FieldFreshnessMap& m) {
         FieldFreshnessMap other;
         other.reserve_unindexed(2);
         other.append_unindexed_held(row[0], a, FieldFreshnessMap::NamedByKey{});
         FreshnessKeyIndex other_keys;
         other.index_with(other_keys);
         FieldFreshnessEntry taken = std::move(*other.find(row[0]));
         m.set(row[3], std::move(taken));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshnessKeyIndex kept;
    const auto fill = [&](FieldFreshnessMap& map) {
      map.reserve_unindexed(8);
      map.append_unindexed_held(row[0], a, FieldFreshnessMap::NamedByKey{});
      map.append_unindexed_held(row[1], b, FieldFreshnessMap::NamedByKey{});
      map.index_with(kept);
      c.change(map);
    };
    FieldFreshnessMap expected;
    fill(expected);
    FieldFreshnessEntry& made = expected.set_copy("alt", *expected.find(c.selected));
    made.set_source(c.source);
    made.set_sources_of(row, 0b011);
    for (int round = 0; round < 2; ++round) {  // the second follows the sets the first made
      FieldFreshnessMap map;
      fill(map);
      map.set_combined_at("alt", map.place_of(c.selected), c.source, row, 0b011);
      ASSERT_NE(map.find("alt"), nullptr) << round;
      EXPECT_EQ(map.find("alt")->to_json(), expected.find("alt")->to_json()) << round;
      EXPECT_EQ(map.to_json(), expected.to_json()) << round;
    }
  }
}

// An entry copied under another key of its own map arrives whole, whether the key is new
// (with room, or with a map that must grow and so moves the entry being copied), present,
// or the entry's own; the other entries stay as they were.
TEST(FieldFreshness, AnEntryCopiedWithinItsMapArrivesWhole) {
  struct Case {
    const char* name;
    std::size_t room;
    std::string_view target;
  };
  for (const Case& c : {Case{"new key with room", 8, "vs_fpm"}, Case{"new key, the map grows", 2, "vs_fpm"},
                        Case{"present key", 8, "sim/b"}, Case{"its own key", 8, "sim/a"}}) {
    SCOPED_TRACE(c.name);
    FieldFreshnessMap map;
    map.reserve(c.room);
    map.append_new("sim/a", observed_record("sim/a"));
    map.append_new("sim/b", missing_record("sim/b"));
    const Json source = map.find("sim/a")->to_json();
    const Json other = map.find("sim/b")->to_json();
    FieldFreshnessEntry& copied = map.set_copy(c.target, *map.find("sim/a"));
    EXPECT_EQ(&copied, map.find(c.target));
    EXPECT_EQ(copied.to_json(), source);
    EXPECT_EQ(map.find("sim/a")->to_json(), source);
    if (c.target != "sim/b") {
      EXPECT_EQ(map.find("sim/b")->to_json(), other);
    }
    EXPECT_EQ(map.size(), c.target == "vs_fpm" ? 3U : 2U);
  }
}

// Only entries stored as JSON or handed out to be changed are looked at for a non-object,
// and only those that may own something are freed when the map goes (the sanitizer's leak
// check sees one missed): each way in is found, in a copy and after a move too.
TEST(FieldFreshness, AnEntryThatIsNoObjectIsFoundWhicheverWayItCameIn) {
  const RrefFreshnessRecord lat = observed_record("lat");
  const RrefFreshnessRecord alt = observed_record("alt");
  struct Case {
    const char* name;
    std::function<void(FieldFreshnessMap&, FreshnessKeyIndex&)> change;
    std::vector<std::string_view> expected;
  };
  const std::vector<Case> cases = {
      {"held records alone", [](FieldFreshnessMap&, FreshnessKeyIndex&) {}, {}},
      {"appended", [](FieldFreshnessMap& m, FreshnessKeyIndex&) { m.append_new("x", FieldFreshnessEntry::owned(Json(5))); }, {"x"}},
      {"set over a held record", [](FieldFreshnessMap& m, FreshnessKeyIndex&) { m.set("alt", FieldFreshnessEntry::owned(Json("t"))); },
       {"alt"}},
      {"assigned through find", [](FieldFreshnessMap& m, FreshnessKeyIndex&) { *m.find("lat") = FieldFreshnessEntry::owned(Json()); },
       {"lat"}},
      {"copied in", [](FieldFreshnessMap& m, FreshnessKeyIndex&) { (void)m.set_copy("y", FieldFreshnessEntry::owned(Json(1))); }, {"y"}},
      {"marked, then assigned",
       [](FieldFreshnessMap& m, FreshnessKeyIndex&) {
         m.find("alt")->mark({"available", "high", FreshnessValidity::Limitation::null, {}});
         *m.find("lat") = FieldFreshnessEntry::owned(Json(2));
       },
       {"lat"}},
      {"moved up by an erase",
       [](FieldFreshnessMap& m, FreshnessKeyIndex&) {
         m.find("lat")->mark({"unavailable", "none", FreshnessValidity::Limitation::absent, {}});
         m.append_new("x", FieldFreshnessEntry::owned(Json(5)));
         const std::string_view gone[] = {"lat"};
         m.erase(gone);
       },
       {"x"}},
      {"an owner moved below the held records by an erase",
       [](FieldFreshnessMap& m, FreshnessKeyIndex&) {
         m.append_new("x", FieldFreshnessEntry::owned(Json(5)));
         const std::string_view gone[] = {"alt"};
         m.erase(gone);
       },
       {"x"}},
      {"owners cut off by a truncate",
       [](FieldFreshnessMap& m, FreshnessKeyIndex& known) {
         m.append_new("x", FieldFreshnessEntry::owned(Json(5)));
         m.append_new("y", FieldFreshnessEntry::owned(Json(6)));
         m.truncate(3, known);
       },
       {"x"}},
      {"a held record set over a marked entry",
       [&lat](FieldFreshnessMap& m, FreshnessKeyIndex&) {
         m.find("alt")->mark({"available", "high", FreshnessValidity::Limitation::null, {}});
         m.set("alt", FieldFreshnessEntry(FieldFreshnessEntry::Held{}, lat));
         m.append_new("x", FieldFreshnessEntry::owned(Json(5)));
       },
       {"x"}},
      {"a field's row kept, then marked",
       [](FieldFreshnessMap& m, FreshnessKeyIndex&) {
         static const std::vector<std::string> row{"lat", "alt"};
         m.set_combined_at("vs", m.place_of("lat"), "lat", row, 0b11);
         m.find("vs")->mark({"available", "high", FreshnessValidity::Limitation::null, {}});
       },
       {}},
      {"a borrowed entry made its own by a mark",
       [](FieldFreshnessMap& m, FreshnessKeyIndex&) {
         static const Json borrowed = test::parse_json(R"({"fresh": true})");
         m.set("b", FieldFreshnessEntry::borrowed(borrowed));
         m.find("b")->mark({"unavailable", "none", FreshnessValidity::Limitation::absent, {}});
       },
       {}},
      {"many", [](FieldFreshnessMap& m, FreshnessKeyIndex&) {
         for (std::string_view key : {"a", "b", "c", "d", "e", "f"}) m.append_new(key, FieldFreshnessEntry::owned(Json(0)));
         for (int i = 0; i < 40; ++i) (void)m.find("alt");
       },
       {"a", "b", "c", "d", "e", "f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldFreshnessMap map;
    map.reserve_unindexed(8);
    map.append_unindexed_held("lat", lat);
    map.append_unindexed_held("alt", alt);
    FreshnessKeyIndex kept;
    map.index_with(kept);
    c.change(map, kept);
    EXPECT_EQ(map.non_object_keys(), c.expected);
    const FieldFreshnessMap copy = map;
    EXPECT_EQ(copy.non_object_keys(), c.expected);
    FieldFreshnessMap moved;
    moved.append_new("z", FieldFreshnessEntry(lat));
    moved = std::move(map);
    EXPECT_EQ(moved.non_object_keys(), c.expected);
    EXPECT_EQ(moved.to_json(), copy.to_json());
    // Assigned over a map whose entries own something: those go, the copies arrive whole.
    FieldFreshnessMap assigned;
    assigned.append_new("w", FieldFreshnessEntry::owned(Json(7)));
    assigned.append_new("v", FieldFreshnessEntry(alt));
    assigned.find("v")->mark({"unavailable", "none", FreshnessValidity::Limitation::absent, {}});
    assigned = copy;
    EXPECT_EQ(assigned.non_object_keys(), c.expected);
    EXPECT_EQ(assigned.to_json(), copy.to_json());
  }
  const Json object = test::parse_json(R"({"a": {"fresh": true}, "b": 3, "c": null})");
  EXPECT_EQ(FieldFreshnessMap::borrowing(object).non_object_keys(), (std::vector<std::string_view>{"b", "c"}));
}

// A map written over the JSON of any other map must equal the map written anew: every
// shape below is written over every other (and over itself, with other values).
TEST(FieldFreshness, AMapWrittenOverASpareEqualsTheMapWrittenAnew) {
  const std::vector<std::string_view> two_sources{"sim/c", "sim/a"};
  const std::vector<std::string_view> three_sources{"sim/a", "sim/b", "sim/c"};
  const auto with = [](std::vector<std::pair<std::string_view, FieldFreshnessEntry>> entries) {
    FieldFreshnessMap map;
    for (auto& [key, entry] : entries) map.append_new(key, std::move(entry));
    return map;
  };
  const auto marked = [](FieldFreshnessEntry entry, const FreshnessValidity& validity) {
    entry.mark(validity);
    return entry;
  };
  const auto listed = [](FieldFreshnessEntry entry, std::span<const std::string_view> sources) {
    entry.set_sources(sources);
    return entry;
  };
  RrefFreshnessRecord older = observed_record("sim/x");
  older.age_sec = 1.25;
  older.raw_value = 3.0;
  older.fresh = false;
  older.reason = "stale_by_age";
  const FieldFreshnessEntry field = listed(marked(FieldFreshnessEntry(observed_record("sim/a")),
                                                  {"available", "high", Limitation::null, {}}),
                                           two_sources);
  std::vector<FieldFreshnessMap> shapes{
      with({{"sim/a", FieldFreshnessEntry(observed_record("sim/a"))}, {"sim/b", FieldFreshnessEntry(missing_record("sim/b"))}}),
      with({{"sim/a", FieldFreshnessEntry(older)}, {"sim/b", FieldFreshnessEntry(observed_record("sim/b"))}}),
      with({{"sim/a", FieldFreshnessEntry(missing_record("sim/a"))}, {"sim/b", FieldFreshnessEntry(missing_record("sim/b"))},
            {"lat", field}}),
      with({{"sim/a", FieldFreshnessEntry(observed_record("sim/a"))}, {"sim/b", FieldFreshnessEntry(missing_record("sim/b"))},
            {"lat", listed(FieldFreshnessEntry(observed_record("sim/a")), three_sources)}}),
      with({{"sim/a", FieldFreshnessEntry(observed_record("sim/a"))}, {"sim/b", FieldFreshnessEntry(missing_record("sim/b"))},
            {"lat", listed(marked(FieldFreshnessEntry(observed_record("sim/a")),
                                  {"available_limited", "medium", Limitation::text, "legacy_data_fallback"}),
                           two_sources)}}),
      with({{"sim/new", FieldFreshnessEntry(observed_record("sim/new"))}, {"sim/a", FieldFreshnessEntry(older)}}),
      with({{"sim/a", FieldFreshnessEntry::owned(test::parse_json(R"({"fresh": true, "source": "xplane_data"})"))},
            {"sim/b", FieldFreshnessEntry::owned(Json(3))}}),
      with({{"sim/a", marked(FieldFreshnessEntry(older), {"unavailable", "none", Limitation::absent, {}})}}),
      FieldFreshnessMap(),
  };
  std::vector<Json> spares;
  std::vector<FreshnessLayout> layouts;
  for (const FieldFreshnessMap& shape : shapes) {
    spares.push_back(shape.to_json());
    layouts.push_back(shape.layout());
  }
  spares.emplace_back();                 // no spare at all
  spares.emplace_back("not an object");  // nor an object
  layouts.resize(spares.size());
  // Each spare written over without its shape (every member's name compared) and with it
  // (members assigned at their places).
  for (const bool shape_known : {false, true}) {
    for (std::size_t after = 0; after < shapes.size(); ++after) {
      const Json anew = shapes[after].to_json();
      for (std::size_t before = 0; before < spares.size(); ++before) {
        const FreshnessLayout none;
        const FreshnessLayout& layout = shape_known ? layouts[before] : none;
        const Json written = shapes[after].write_over(spares[before], layout);
        EXPECT_EQ(test::compact_text(written), test::compact_text(anew)) << before << " -> " << after << " " << shape_known;
        for (const auto& [key, entry] : shapes[after]) EXPECT_TRUE(written.contains(key)) << key;

        // The entries added after the write (as normalisation adds the fields') are written
        // over the spare's others and must give the same map too.
        if (shapes[after].empty()) continue;
        FieldFreshnessMap head;
        for (auto it = shapes[after].begin(); it + 1 != shapes[after].end(); ++it) head.append_new(it->first, it->second);
        Json partial = head.write_over(spares[before], layout);
        head.mark_written();
        const auto& last = *(shapes[after].end() - 1);
        head.set(last.first, last.second);
        if (FieldFreshnessEntry* first = head.find("sim/a"); first != nullptr && head.size() > 1) first->set_source("sim/z");
        EXPECT_EQ(test::compact_text(head.update_written(std::move(partial))), test::compact_text(head.to_json()))
            << before << " -> " << after << " with an entry added " << shape_known;
      }
    }
  }
}

// A published payload comes back for the next assembly only once nothing holds it.
TEST(FieldFreshness, APublishedPayloadComesBackWhenItsLastHolderLetsGo) {
  auto spares = std::make_shared<SparePayloads>();
  const auto payload = [](int tag) {
    Json out = test::parse_json(R"({"lat": 1.5, "_field_freshness": {"sim/a": {"fresh": true}}})");
    out["_field_freshness"]["tag"] = tag;
    return out;
  };
  std::shared_ptr<const Json> published = spares->publish(payload(1), FreshnessLayout{0, 0});
  std::shared_ptr<const Json> map_holder(published, &published->at("_field_freshness"));  // as a sample holds it
  published.reset();
  EXPECT_TRUE(spares->take_map().is_null());
  map_holder.reset();
  SparePayloads::SpareMap back_with_shape = spares->take_spare_map();
  EXPECT_EQ(test::compact_text(back_with_shape.map), R"({"sim/a":{"fresh":true},"tag":1})");
  EXPECT_EQ(back_with_shape.layout, (FreshnessLayout{0, 0}));  // its shape comes back with it
  EXPECT_EQ(test::compact_text(spares->take_body()), R"({"lat":1.5,"_field_freshness":null})");  // the rest apart
  EXPECT_TRUE(spares->take_map().is_null());
  EXPECT_TRUE(spares->take_body().is_null());

  // A shape given after publication (the map written into the payload later) comes back
  // instead; a payload published elsewhere takes none.
  published = spares->publish(payload(2));
  SparePayloads::set_layout(published, FreshnessLayout{1, 3});
  published.reset();
  EXPECT_EQ(spares->take_spare_map().layout, (FreshnessLayout{1, 3}));
  (void)spares->take_body();
  const auto elsewhere = std::make_shared<const Json>(payload(3));
  SparePayloads::set_layout(elsewhere, FreshnessLayout{1});
  EXPECT_TRUE(spares->take_map().is_null());

  // At most kMaxSpares are kept; a payload without a map gives none back.
  std::vector<std::shared_ptr<const Json>> many;
  for (int tag = 0; tag < 4; ++tag) many.push_back(spares->publish(payload(tag)));
  many.push_back(spares->publish(test::parse_json(R"({"_field_freshness": null})")));
  many.clear();
  std::size_t back = 0;
  while (!spares->take_map().is_null()) ++back;
  EXPECT_EQ(back, SparePayloads::kMaxSpares);

  // A payload outliving its spares is freed as any other.
  std::shared_ptr<const Json> orphan = spares->publish(payload(9));
  const std::weak_ptr<SparePayloads> gone = spares;
  spares.reset();
  EXPECT_TRUE(gone.expired());
  orphan.reset();
}

// A pass's lookups guided by where the pass before found its entries answer as unguided
// ones, whatever the order asked (same-size keys, keys asked twice or absent) and however
// the next map orders, drops or adds entries; for a typed map and a JSON map alike.
// Evidence keeps the entries it read past its pass: a record of a map that holds its records
// with their texts is shared (and must outlive the map), any other entry is copied. Each
// reads and writes as the entry's JSON, and a record's text is the text of its JSON.
// The record keeps its optionals without a flag and its vocabulary texts as numbers: values
// next to what stands for unset, and texts no vocabulary lists, write as set values do.
TEST(FieldFreshness, ARecordsCompactMembersWriteEveryValueTheyAreGiven) {
  const std::string made_group = std::string("GROUP_") + "MADE_AT_RUN_TIME";
  RrefFreshnessRecord edges = missing_record("sim/e");
  edges.age_sec = std::numeric_limits<double>::quiet_NaN();
  edges.last_observed_epoch = -0.0;
  edges.raw_value = -std::numeric_limits<double>::infinity();
  edges.last_observed_packet_sequence = std::numeric_limits<std::int64_t>::min() + 1;
  edges.source_generation = 0;
  edges.profile_generation = -1;
  edges.last_observed_at = std::string_view();  // set, though empty
  edges.group = std::string_view(made_group);
  edges.reason = "";
  const std::string expected =
      R"({"status": "missing", "source": "sim/e", "last_observed_at": "", "last_observed_epoch": -0.0, )"
      R"("last_observed_packet_sequence": -9223372036854775807, "raw_value": -Infinity, "age_sec": NaN, )"
      R"("freshness_limit_sec": 1.0, "expected_subscription_hz": 5, "source_mode": "rref", "source_generation": 0, )"
      R"("subscription_generation": null, "current_source_generation": 2, "aircraft_identity_generation": null, )"
      R"("current_aircraft_identity_generation": 1, "profile_generation": -1, "current_profile_generation": 1, )"
      R"("profile_specific": true, "group": "GROUP_MADE_AT_RUN_TIME", "criticality": "system", "fresh": false, )"
      R"("reason": ""})";
  EXPECT_EQ(pyjson::dumps(edges.to_json()), expected);
  pyjson::TextWriter writer;
  edges.write_json(writer);
  EXPECT_EQ(writer.take(), pyjson::dumps(edges.to_json()));
  // A copy reads the same; a text made again finds the number it was given.
  const RrefFreshnessRecord copy = edges;
  EXPECT_EQ(pyjson::dumps(copy.to_json()), expected);
  EXPECT_EQ(RecordText(std::string(made_group)), edges.group);
  EXPECT_NE(RecordText("GROUP_MADE_AT_RUN_TIMF"), edges.group);

  // Unset again: null as before, never the last value.
  edges.age_sec.reset();
  edges.last_observed_at = std::nullopt;
  edges.raw_value.reset();
  const Json unset = edges.to_json();
  EXPECT_TRUE(unset["age_sec"].is_null());
  EXPECT_TRUE(unset["last_observed_at"].is_null());
  EXPECT_FALSE(unset.contains("raw_value"));
}

// A sender's kept texts write each entry as a fresh write does while the entries at its
// places change from one map to the next: in their fast members, their slow ones, their
// source list and validity, their kind, and in texts that moved or were rewritten in place.
TEST(FreshnessTailTexts, KeptTextsWriteWhatAFreshWriteGivesAsTheEntriesChange) {
  std::string moving = "sim/x";  // a source list's text rewritten in place between two maps
  struct Step {
    const char* name;
    std::size_t place;
    std::function<FieldFreshnessEntry()> make;
  };
  const auto with = [](const std::function<void(RrefFreshnessRecord&)>& change) {
    RrefFreshnessRecord record = observed_record("sim/a");
    change(record);
    return FieldFreshnessEntry(record);
  };
  const auto listed = [&](std::vector<std::string_view> sources, std::optional<FreshnessValidity> validity) {
    FieldFreshnessEntry entry(observed_record("sim/a"));
    entry.set_sources(sources);
    if (validity) entry.mark(*validity);
    return entry;
  };
  const std::vector<Step> steps{
      {"first map", 0, [&] { return with([](RrefFreshnessRecord&) {}); }},
      {"age, value and observation move", 0, [&] {
         return with([](RrefFreshnessRecord& r) {
           r.age_sec = 0.1;
           r.raw_value = 0.75;
           r.last_observed_epoch = 1700000000.1;
           r.last_observed_packet_sequence = 9;
         });
       }},
      {"value left out", 0, [&] { return with([](RrefFreshnessRecord& r) { r.raw_value = std::nullopt; }); }},
      {"another place, another tail", 1, [&] { return FieldFreshnessEntry(missing_record("sim/b")); }},
      {"a generation moves", 0, [&] { return with([](RrefFreshnessRecord& r) { r.current_source_generation = 2; }); }},
      {"a generation unset", 0, [&] { return with([](RrefFreshnessRecord& r) { r.source_generation = std::nullopt; }); }},
      {"the verdict turns", 0, [&] {
         return with([](RrefFreshnessRecord& r) {
           r.fresh = false;
           r.reason = "stale";
         });
       }},
      {"the limit moves", 0, [&] { return with([](RrefFreshnessRecord& r) { r.freshness_limit_sec = 5.0; }); }},
      {"the limit's sign alone", 0, [&] { return with([](RrefFreshnessRecord& r) { r.freshness_limit_sec = -0.0; }); }},
      {"the limit as zero", 0, [&] { return with([](RrefFreshnessRecord& r) { r.freshness_limit_sec = 0.0; }); }},
      {"a non-finite limit", 0, [&] {
         return with([](RrefFreshnessRecord& r) { r.freshness_limit_sec = std::numeric_limits<double>::infinity(); });
       }},
      {"a word of no table", 0, [&] { return with([](RrefFreshnessRecord& r) { r.group = "KEPT_TEXT_GROUP"; }); }},
      {"the first place unchanged", 1, [&] { return FieldFreshnessEntry(missing_record("sim/b")); }},
      {"a source list", 0, [&] { return listed({"sim/a", "sim/b"}, std::nullopt); }},
      {"a longer source list", 0, [&] { return listed({"sim/a", "sim/b", "sim/c"}, std::nullopt); }},
      {"a list whose text moves", 0, [&] { return listed({moving}, std::nullopt); }},
      {"the same list, its text rewritten", 0, [&] {
         moving = "sim/y";
         return listed({moving}, std::nullopt);
       }},
      {"a validity", 0, [&] { return listed({"sim/a"}, FreshnessValidity{"available", "high", Limitation::absent, {}}); }},
      {"a null limitation", 0, [&] { return listed({"sim/a"}, FreshnessValidity{"available", "high", Limitation::null, {}}); }},
      {"a limitation text", 0, [&] {
         return listed({"sim/a"}, FreshnessValidity{"available_limited", "medium", Limitation::text, "why \"so\""});
       }},
      {"another limitation text", 0, [&] {
         return listed({"sim/a"}, FreshnessValidity{"available_limited", "medium", Limitation::text, "legacy"});
       }},
      {"a JSON entry at the place", 0, [&] {
         return FieldFreshnessEntry::owned(test::parse_json(R"({"raw_value": 1, "fresh": true})"));
       }},
      {"a record again", 0, [&] { return with([](RrefFreshnessRecord&) {}); }},
  };
  FreshnessTailTexts kept;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const FieldFreshnessEntry entry = step.make();
    for (const bool raw_value : {true, false}) {
      for (const bool non_finite_as_null : {false, true}) {
        const auto writer_of = [&] {
          return non_finite_as_null ? std::make_unique<pyjson::TextWriter>(pyjson::TextWriter::NonFiniteAsNull{})
                                    : std::make_unique<pyjson::TextWriter>();
        };
        const std::unique_ptr<pyjson::TextWriter> fresh = writer_of();
        const std::unique_ptr<pyjson::TextWriter> from_kept = writer_of();
        // Within a mapping, after a member, as a map's entries stand in the body.
        for (pyjson::TextWriter* writer : {fresh.get(), from_kept.get()}) {
          writer->begin_object();
          writer->identifier_key("before");
          writer->integer(1);
          writer->identifier_key("entry");
        }
        entry.write_json(*fresh, raw_value);
        kept.write(*from_kept, step.place, entry, raw_value);
        for (pyjson::TextWriter* writer : {fresh.get(), from_kept.get()}) writer->end_object();
        EXPECT_EQ(from_kept->take(), fresh->take()) << "raw_value " << raw_value << ", non-finite as null "
                                                     << non_finite_as_null;
      }
    }
  }
}

TEST(KeptFreshnessEntry, AnEntryKeptPastItsMapWritesAsTheEntryDid) {
  const auto text_of = [](const auto& written) {
    pyjson::TextWriter writer;
    written.write_json(writer);
    return writer.take();
  };
  RrefFreshnessRecord escaped = observed_record("sim/\"quoted\"\\path/\xc3\xa9");
  escaped.reason = "line\nbreak";
  escaped.age_sec = -0.0;
  escaped.raw_value = 1e16;
  for (const RrefFreshnessRecord& record : {observed_record("sim/a"), missing_record("sim/b"), escaped}) {
    SCOPED_TRACE(std::string(record.source));
    EXPECT_EQ(text_of(record), pyjson::dumps(record.to_json()));
  }

  struct Case {
    const char* name;
    bool with_texts;      // the map holds its records with their texts
    bool changed;         // the entry was given a source of its own
    bool json_entry;      // the entry is JSON, not a record
    bool absent;          // no entry under the key
  };
  const Case cases[] = {
      {"held record, shared", true, false, false, false},
      {"held record, texts not held", false, false, false, false},
      {"record with a change of its own", true, true, false, false},
      {"JSON entry", true, false, true, false},
      {"no entry", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptFreshnessEntry kept;
    std::string want;
    {
      auto records = std::make_shared<std::vector<RrefFreshnessRecord>>(
          std::vector<RrefFreshnessRecord>{observed_record("sim/a"), missing_record("sim/b")});
      FieldFreshnessMap map;
      FreshnessKeyIndex known;
      if (c.json_entry) {
        map.append_new("sim/a", FieldFreshnessEntry::owned(test::parse_json(R"({"fresh": true, "age_sec": 0.5})")));
      } else {
        map.reserve_unindexed(2);
        map.append_unindexed_held("sim/a", (*records)[0], FieldFreshnessMap::NamedByKey{});
        map.append_unindexed_held("sim/b", (*records)[1], FieldFreshnessMap::NamedByKey{});
        map.index_with(known);
        map.hold(std::move(records), c.with_texts);
      }
      if (c.changed) map.find("sim/a")->set_source("sim/c");
      const XPlaneFreshness freshness(map);
      const FreshnessEntryRef entry = freshness.entry(c.absent ? "sim/none" : "sim/a");
      want = c.absent ? "{}" : pyjson::dumps(entry.to_json());
      kept = freshness.kept(entry);
    }
    // The map and the records it held are gone unless the kept entry holds them.
    EXPECT_EQ(pyjson::dumps(kept.to_json()), want);
    EXPECT_EQ(text_of(kept), want);
    EXPECT_EQ(kept.empty(), c.absent);
  }
  EXPECT_TRUE(KeptFreshnessEntry().to_json().is_null());  // unset, as the JSON member was
}

TEST(FreshnessAskHints, GuidedLookupsFindWhatPlainOnesFind) {
  const auto typed = [](const std::vector<std::string_view>& keys) {
    auto map = std::make_unique<FieldFreshnessMap>();
    for (const std::string_view key : keys) map->append_new(key, FieldFreshnessEntry(observed_record(key)));
    return map;
  };
  const auto json = [](const std::vector<std::string_view>& keys) {
    Json object = Json::object();
    for (const std::string_view key : keys) object[std::string(key)] = FieldFreshnessEntry(observed_record(key)).to_json();
    object["eng_9"] = 9;  // an entry that is no mapping
    return object;
  };
  const std::vector<std::vector<std::string_view>> layouts = {
      {"eng_1", "eng_2", "gear", "flap"}, {"eng_1", "eng_2", "gear", "flap"}, {"eng_2", "eng_1", "flap", "gear"},
      {"eng_1", "gear", "flap", "slat", "eng_2"}, {"eng_1"}};
  const std::vector<std::vector<std::string_view>> asks = {
      {"eng_1", "eng_2", "gear", "flap", "eng_9"}, {"eng_1", "eng_2", "gear", "flap", "eng_9"},
      {"eng_2", "eng_1", "nose", "gear", "eng_1"}, {"eng_1", "eng_2", "flap", "slat", "eng_9"},
      {"eng_1", "eng_2", "gear"}};
  FreshnessAskHints typed_hints;
  FreshnessAskHints json_hints;
  for (std::size_t pass = 0; pass < layouts.size(); ++pass) {
    SCOPED_TRACE(pass);
    const auto map = typed(layouts[pass]);
    const Json raw = Json{{"_field_freshness", json(layouts[pass])}};
    const XPlaneFreshness plain_typed(*map);
    const XPlaneFreshness plain_json = XPlaneFreshness::of_payload(raw);
    const XPlaneFreshness guided_typed = plain_typed.with_hints(typed_hints);
    const XPlaneFreshness guided_json = plain_json.with_hints(json_hints);
    for (const std::string_view key : asks[pass]) {
      EXPECT_EQ(guided_typed.entry(key).typed(), plain_typed.entry(key).typed()) << key;
      EXPECT_EQ(guided_json.entry(key).json(), plain_json.entry(key).json()) << key;
    }
  }
}

// A guess lands on a key of the asked one's length that differs in one byte, wherever that
// byte is (in the first block of the compare, between blocks, in the last, overlapping one):
// the guided lookup refuses it as the plain one does, and finds the key where it went.
TEST(FreshnessAskHints, AGuessOnAKeyOfTheSameLengthDifferingInOneByteIsRefused) {
  for (const std::string& asked : {std::string("sim/flightmodel2/engines/engine_is_burning_fuel[0]"),
                                  std::string("sim/time/zulu_s"), std::string("sim/time/zulu_se"),
                                  std::string("sim/cockpit2/controls/flap_ratio")}) {
    for (std::size_t at = 0; at < asked.size(); ++at) {
      SCOPED_TRACE(asked + " differing at " + std::to_string(at));
      std::string other = asked;
      other[at] = static_cast<char>(other[at] ^ 0x01);
      FieldFreshnessMap before;
      FieldFreshnessMap now;
      FieldFreshnessMap later;
      for (FieldFreshnessMap* map : {&before, &now, &later}) map->append_new("gear", FieldFreshnessEntry(observed_record("gear")));
      before.append_new(asked, FieldFreshnessEntry(observed_record(asked)));
      now.append_new(other, FieldFreshnessEntry(observed_record(other)));  // where the guess lands
      later.append_new(other, FieldFreshnessEntry(observed_record(other)));
      later.append_new(asked, FieldFreshnessEntry(observed_record(asked)));
      FreshnessAskHints hints;
      for (const FieldFreshnessMap* map : {&before, &now, &later}) {
        const XPlaneFreshness plain(*map);
        const XPlaneFreshness guided = plain.with_hints(hints);
        EXPECT_EQ(guided.entry("gear").typed(), plain.entry("gear").typed());
        EXPECT_EQ(guided.entry(asked).typed(), plain.entry(asked).typed());
      }
    }
  }
}

TEST(DropMembers, NamedMembersGoTheOthersKeepTheirOrder) {
  struct Case {
    std::vector<std::string_view> keys;
    const char* kept;
  };
  const std::vector<Case> cases{
      {{"c", "d", "e"}, R"({"a":1,"b":2,"f":6,"g":7,"h":8})"},            // one run
      {{"h", "a", "b"}, R"({"c":3,"d":4,"e":5,"f":6,"g":7})"},            // two runs, the ends
      {{"b", "d", "f", "h"}, R"({"a":1,"c":3,"e":5,"g":7})"},             // scattered
      {{"e", "e", "zz", "d"}, R"({"a":1,"b":2,"c":3,"f":6,"g":7,"h":8})"},  // named twice, absent
      {{"zz"}, R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8})"},
  };
  for (const Case& c : cases) {
    // Past the object's index threshold too, so lookups after the drop must still find every key.
    for (const int extra : {0, 40}) {
      Json object = test::parse_json(R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8})");
      for (int i = 0; i < extra; ++i) object["x" + std::to_string(i)] = i;
      drop_members(object, c.keys);
      for (int i = 0; i < extra; ++i) object.erase("x" + std::to_string(i));
      EXPECT_EQ(test::compact_text(object), c.kept) << c.keys.front() << " " << extra;
    }
  }
  Json text("not an object");
  const std::vector<std::string_view> any{"a"};
  drop_members(text, any);
  EXPECT_EQ(text, Json("not an object"));
}

}  // namespace
}  // namespace flyvane_v2::core
