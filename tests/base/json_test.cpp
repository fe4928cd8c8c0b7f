#include "flyvane_v2/base/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace flyvane_v2 {
namespace {

using ::flyvane_v2::test::keys_of;

Json numbered(std::size_t n) {
  Json j = Json::object();
  for (std::size_t i = 0; i < n; ++i) j["k" + std::to_string(i)] = static_cast<int>(i);
  return j;
}

// Every key is found at the value it was given, and absent keys are absent.
void expect_lookups(const Json& j) {
  for (const auto& [key, value] : j.items()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(j.contains(key));
    EXPECT_EQ(j.at(key), value);
    EXPECT_EQ(j.count(key), 1u);
    ASSERT_NE(j.find(key), j.end());
    EXPECT_EQ(j.find(key).key(), key);
  }
  EXPECT_FALSE(j.contains("absent"));
  EXPECT_EQ(j.find("absent"), j.end());
}

TEST(JsonObject, KeepsInsertionOrder) {
  Json j = Json::object();
  j["zulu"] = 1;
  j["alpha"] = 2;
  j["mike"] = 3;
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"zulu", "alpha", "mike"}));
  EXPECT_EQ(j.dump(), R"({"zulu":1,"alpha":2,"mike":3})");
}

TEST(JsonObject, ReplacingKeepsPlaceEraseAndReinsertMovesToEnd) {
  // Sizes on both sides of the point where the key index is built.
  for (const std::size_t n : {3u, 12u, 13u, 14u, 40u}) {
    SCOPED_TRACE(n);
    Json j = numbered(n);
    j["k1"] = "replaced";
    EXPECT_EQ(keys_of(j)[1], "k1");
    EXPECT_EQ(j.size(), n);

    EXPECT_EQ(j.erase("k1"), 1u);
    EXPECT_EQ(j.erase("k1"), 0u);
    EXPECT_FALSE(j.contains("k1"));
    expect_lookups(j);  // positions after the erased member shifted

    j["k1"] = "back";
    EXPECT_EQ(keys_of(j).back(), "k1");
    EXPECT_EQ(keys_of(j).front(), "k0");
    EXPECT_EQ(j.size(), n);
    expect_lookups(j);
  }
}

TEST(JsonObject, LookupsStayCorrectAcrossTheIndexThreshold) {
  Json j = Json::object();
  for (int i = 0; i < 30; ++i) {
    j["key" + std::to_string(i)] = i;
    expect_lookups(j);
  }
  // Shrink back below the threshold by erasing from the front (every position moves).
  while (j.size() > 5) {
    j.erase(j.begin());
    expect_lookups(j);
  }
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"key25", "key26", "key27", "key28", "key29"}));
  for (int i = 0; i < 20; ++i) j["again" + std::to_string(i)] = i;
  expect_lookups(j);
  EXPECT_EQ(j.at("again19"), 19);
  EXPECT_EQ(j.at("key29"), 29);
}

TEST(JsonObject, CopiesAreIndependent) {
  const Json original = numbered(30);
  Json copy = original;
  copy.erase("k0");
  copy["k5"] = "changed";
  copy["new"] = true;
  expect_lookups(copy);
  expect_lookups(original);
  EXPECT_EQ(original.size(), 30u);
  EXPECT_EQ(original.at("k5"), 5);
  EXPECT_FALSE(original.contains("new"));
  EXPECT_EQ(keys_of(copy).front(), "k1");

  Json assigned = Json::object();
  assigned = copy;
  Json moved = std::move(copy);
  EXPECT_EQ(assigned, moved);
  expect_lookups(moved);
  EXPECT_EQ(moved.at("k5"), "changed");

  // A copy nested inside another value keeps its lookups too.
  Json outer = Json::array({original});
  expect_lookups(outer[0]);
}

TEST(JsonObject, DuplicateKeysKeepTheFirstPlace) {
  for (const std::size_t n : {3u, 20u}) {
    SCOPED_TRACE(n);
    Json j = numbered(n);
    auto& members = j.get_ref<Json::object_t&>();
    const auto [it, inserted] = members.emplace("k2", Json("ignored"));
    EXPECT_FALSE(inserted);
    EXPECT_EQ(it->second, 2);  // emplace never overwrites
    j["k2"] = "last";          // assignment does, in place
    j.update(Json::parse(R"({"k0": "updated", "extra": 1})"));
    EXPECT_EQ(j.size(), n + 1);
    EXPECT_EQ(keys_of(j)[0], "k0");
    EXPECT_EQ(keys_of(j)[2], "k2");
    EXPECT_EQ(keys_of(j).back(), "extra");
    EXPECT_EQ(j.at("k0"), "updated");
    EXPECT_EQ(j.at("k2"), "last");
    expect_lookups(j);
  }
}

// Members change only through the map, never through a vector it would expose.
static_assert(!std::is_convertible_v<Json::object_t&, std::vector<std::pair<std::string, Json>>&>);

// append_new and append_new_from skip the duplicate scan for fresh objects (and the key
// compares of the index probe), so below and above the index threshold, with the index
// sized by a reserve or grown on the way, the members must still be found; a key given
// twice is a caller bug that debug builds stop at.
TEST(JsonObject, AppendNewFillsAFreshObjectAndRefusesADuplicateInDebugBuilds) {
  struct Way {
    const char* name;
    bool reserve;
    void (*append)(Json::object_t&, const std::string&, int);
  };
  const Way ways[] = {
      {"append_new", false, [](Json::object_t& m, const std::string& k, int v) { m.append_new(k, Json(v)); }},
      {"append_new_from", false, [](Json::object_t& m, const std::string& k, int v) { m.append_new_from(k, v); }},
      {"append_new_from after a reserve", true,
       [](Json::object_t& m, const std::string& k, int v) { m.append_new_from(k, v); }},
      {"append_identifier_from", false,
       [](Json::object_t& m, const std::string& k, int v) { m.append_identifier_from(k, v); }},
      {"append_identifier_from after a reserve", true,
       [](Json::object_t& m, const std::string& k, int v) { m.append_identifier_from(k, v); }},
  };
  for (const Way& way : ways) {
    for (const std::size_t n : {std::size_t{3}, Json::object_t::kIndexThreshold, std::size_t{40}, std::size_t{300}}) {
      SCOPED_TRACE(std::string(way.name) + ", " + std::to_string(n) + " members");
      Json j = Json::object();
      auto& members = j.get_ref<Json::object_t&>();
      if (way.reserve) members.reserve(n);
      for (std::size_t i = 0; i < n; ++i) way.append(members, "k" + std::to_string(i), static_cast<int>(i));
      EXPECT_EQ(j, numbered(n));
      EXPECT_EQ(keys_of(j), keys_of(numbered(n)));
      expect_lookups(j);
      EXPECT_DEBUG_DEATH(way.append(members, "k1", 7), "key already present");
    }
  }
}

// Equality follows a Python dict: same members, whatever their order.
TEST(JsonObject, EqualityIgnoresMemberOrder) {
  Json a = Json::object();
  a["x"] = 1;
  a["y"] = Json::array({1, 2});
  Json b = Json::object();
  b["y"] = Json::array({1, 2});
  b["x"] = 1;
  EXPECT_EQ(a, b);
  b["x"] = 2;
  EXPECT_NE(a, b);
  Json c = a;
  c["z"] = nullptr;
  EXPECT_NE(a, c);
  // Arrays stay order-sensitive.
  EXPECT_NE(Json::array({1, 2}), Json::array({2, 1}));
}

// A long random mix of inserts, replacements and erases against a reference model,
// so the position index can never drift from the member vector.
// The index hashes every byte of a key and nothing past it: keys that differ in one byte
// anywhere are told apart, and a key is found whatever bytes surround the view it is
// looked up through.
TEST(JsonObject, LookupsHoldForEveryKeyLengthAndWhateverSurroundsTheKey) {
  Json j = Json::object();
  std::vector<std::string> keys;
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); at += 7) {
      std::string key(length, 'k');
      if (length > 0) key[at] = 'X';
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      keys.push_back(key);
      j[key] = keys.size();
    }
  }
  ASSERT_GT(j.size(), Json::object_t::kIndexThreshold);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    for (const char fill : {'\0', 'k', '\xff'}) {
      const std::string buffer = std::string(9, fill) + keys[i] + std::string(9, fill);
      const std::string_view view(buffer.data() + 9, keys[i].size());
      ASSERT_TRUE(j.contains(view));
      EXPECT_EQ(j.find(view).value(), i + 1);
    }
  }
  EXPECT_FALSE(j.contains(std::string(41, 'k')));
}

// Values far deeper than any stack would allow for one frame per level, and containers
// with many child containers, are destroyed and freed (the leak checker sees the rest).
TEST(JsonValue, DeepAndWideValuesAreDestroyedCompletely) {
  {
    Json root = Json::array();
    Json* at = &root;
    for (int depth = 0; depth < 200000; ++depth) {
      if (depth % 2 == 0) {
        at->push_back(Json::object());
        at = &at->back();
      } else {
        at = &(*at)["a long key past the short string size"];
        *at = Json::array({"a string value long enough to be on the heap", 1.5});
      }
    }
  }
  Json wide = Json::object();
  for (int i = 0; i < 300; ++i) {
    Json items = Json::array();
    for (int k = 0; k < 3; ++k) items.push_back(Json{{"text", std::string(40, 'x')}, {"nested", Json::array({k})}});
    items.push_back(Json::binary({1, 2, 3}));
    wide["member " + std::to_string(i)] = std::move(items);
  }
  Json copy = wide;
  wide = nullptr;
  EXPECT_EQ(copy.size(), 300u);
  EXPECT_EQ(copy.at("member 299").at(2).at("nested").at(0), 2);
}

TEST(JsonObject, IndexMatchesAReferenceModelUnderRandomEdits) {
  std::mt19937 rng(7);
  Json j = Json::object();
  std::map<std::string, int> values;
  std::vector<std::string> order;
  for (int step = 0; step < 20000; ++step) {
    const std::string key = "key" + std::to_string(rng() % 300);
    if (rng() % 3 != 0) {
      if (values.count(key) == 0) order.push_back(key);
      values[key] = step;
      j[key] = step;
    } else if (rng() % 4 != 0 || order.empty()) {
      if (values.erase(key) != 0) order.erase(std::find(order.begin(), order.end(), key));
      j.erase(key);
    } else if (rng() % 3 == 0) {
      // The tail cut after erases from the middle had moved index entries around.
      const std::size_t keep = order.size() - std::min<std::size_t>(1 + rng() % 6, order.size());
      for (std::size_t i = keep; i < order.size(); ++i) values.erase(order[i]);
      order.resize(keep);
      j.get_ref<Json::object_t&>().truncate(keep);
    } else {
      // A run of neighbours erased at once, from anywhere in the order.
      const std::size_t from = rng() % order.size();
      const std::size_t count = std::min<std::size_t>(1 + rng() % 6, order.size() - from);
      for (std::size_t i = from; i < from + count; ++i) values.erase(order[i]);
      order.erase(order.begin() + static_cast<std::ptrdiff_t>(from),
                  order.begin() + static_cast<std::ptrdiff_t>(from + count));
      const auto first = std::next(j.begin(), static_cast<std::ptrdiff_t>(from));
      j.erase(first, std::next(first, static_cast<std::ptrdiff_t>(count)));
    }
    if (step % 251 == 0) {
      ASSERT_EQ(j.size(), values.size());
      std::size_t i = 0;
      for (auto it = j.begin(); it != j.end(); ++it, ++i) {
        ASSERT_EQ(it.key(), order[i]);
        ASSERT_EQ(it.value(), values[it.key()]);
      }
      for (const auto& [k, v] : values) ASSERT_EQ(j.at(k), v) << k;
      ASSERT_FALSE(j.contains("absent"));
    }
  }
}

// Cutting the tail of a large object (short tails leave the others' index in place) and
// filling it up again: every member is found where the reference model has it, every
// member cut is gone.
TEST(JsonObject, TruncationMatchesAReferenceModel) {
  std::mt19937 rng(11);
  Json j = Json::object();
  std::vector<std::string> order;
  const auto key_of = [&](unsigned n) {
    return (n % 3 == 0 ? "sim/flightmodel/position/" : n % 3 == 1 ? "k" : "sim/aircraft/view/acf_ICAO[") +
           std::to_string(n);
  };
  for (int round = 0; round < 400; ++round) {
    while (order.size() < 40 + rng() % 700) {
      const std::string key = key_of(rng() % 5000);
      if (std::find(order.begin(), order.end(), key) != order.end()) continue;
      order.push_back(key);
      j[key] = static_cast<int>(order.size());
    }
    const std::size_t cut = rng() % 4 == 0 ? rng() % order.size() : order.size() - 1 - rng() % std::min<std::size_t>(40, order.size() - 1);
    std::vector<std::string> gone(order.begin() + static_cast<std::ptrdiff_t>(cut), order.end());
    order.resize(cut);
    j.get_ref<Json::object_t&>().truncate(cut);
    ASSERT_EQ(j.size(), order.size());
    std::size_t i = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++i) ASSERT_EQ(it.key(), order[i]);
    for (i = 0; i < order.size(); ++i) ASSERT_EQ(j.at(order[i]), static_cast<int>(i + 1)) << order[i];
    for (const std::string& key : gone) ASSERT_FALSE(j.contains(key)) << key;
  }
}

// The layout stamp outlives what keeps every key where it stood (appends, value writes, a
// move, removals of nothing) and no change that moves or removes a key; a copy is another
// object. A caller that skips its key checks on an unchanged stamp relies on exactly this.
TEST(JsonObject, LayoutStampHoldsOnlyWhileEveryKeyStaysInPlace) {
  using Map = Json::object_t;
  const auto filled = [] {
    Map map;
    for (int i = 0; i < 30; ++i) map["k" + std::to_string(i)] = i;  // indexed: past the threshold
    return map;
  };
  struct Case {
    const char* name;
    void (*change)(Map&);
    bool keeps;
  };
  const Case cases[] = {
      {"append", [](Map& m) { m["new"] = 1; }, true},
      {"append_new", [](Map& m) { m.append_new("new", Json(1)); }, true},
      {"value written", [](Map& m) { m["k3"] = "other"; }, true},
      {"erase of an absent key", [](Map& m) { m.erase("absent"); }, true},
      {"truncate to its size", [](Map& m) { m.truncate(m.size()); }, true},
      {"erase by key", [](Map& m) { m.erase("k3"); }, false},
      {"erase of the last", [](Map& m) { m.erase(std::prev(m.end())); }, false},
      // The same keys again in the same count: only the stamp can tell.
      {"erase and re-append",
       [](Map& m) {
         m.erase("k3");
         m["k3"] = 3;
       },
       false},
      {"truncate and refill",
       [](Map& m) {
         m.truncate(10);
         for (int i = 10; i < 30; ++i) m["k" + std::to_string(i)] = i;
       },
       false},
      {"clear", [](Map& m) { m.clear(); }, false},
      {"copy assigned", [](Map& m) { m = Map(m); }, false},
      {"swapped with a copy", [](Map& m) { Map other(m); m.swap(other); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map map = filled();
    const std::uint64_t before = map.layout_stamp();
    ASSERT_NE(before, 0u);
    EXPECT_EQ(map.layout_stamp(), before);  // given out once
    c.change(map);
    if (c.keeps) {
      EXPECT_EQ(map.layout_stamp(), before);
    } else {
      EXPECT_GT(map.layout_stamp(), before);  // new, never an earlier one again
    }
  }
  // A copy of the whole value has a stamp of its own; a move carries the original's.
  Json original(filled());
  const std::uint64_t stamp = original.get_ref<const Map&>().layout_stamp();
  const Json copy = original;
  EXPECT_NE(copy.get_ref<const Map&>().layout_stamp(), stamp);
  EXPECT_EQ(original.get_ref<const Map&>().layout_stamp(), stamp);
  const Json moved = std::move(original);
  EXPECT_EQ(moved.get_ref<const Map&>().layout_stamp(), stamp);
  Map taken(filled());
  const std::uint64_t taken_stamp = taken.layout_stamp();
  Map into;
  into = std::move(taken);
  EXPECT_EQ(into.layout_stamp(), taken_stamp);
  // The emptied object's stamp names no layout another object holds.
  EXPECT_NE(taken.layout_stamp(), taken_stamp);  // NOLINT(bugprone-use-after-move)
}

// Members appended past a mark and dropped again give the keys, and so the stamp, back; the
// appended layout has a stamp of its own, which never comes back, and any change that moved
// a key since the mark keeps the stamp dropped.
TEST(JsonObject, ALayoutMarkGivesTheStampBackOnlyWhenTheKeysAreTheMarks) {
  using Map = Json::object_t;
  struct Case {
    const char* name;
    void (*meanwhile)(Map&);
    bool back;
  };
  const Case cases[] = {
      {"appends alone", [](Map&) {}, true},
      {"a value written before the mark", [](Map& m) { m["k3"] = "other"; }, true},
      {"an appended member erased", [](Map& m) { m.erase("added0"); }, false},
      {"a key before the mark erased and appended again",
       [](Map& m) {
         m.erase("k3");
         m["k3"] = 3;
       },
       false},
      {"cleared and refilled",
       [](Map& m) {
         m.clear();
         for (int i = 0; i < 30; ++i) m["k" + std::to_string(i)] = i;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map map;
    for (int i = 0; i < 30; ++i) map["k" + std::to_string(i)] = i;
    const std::uint64_t before = map.layout_stamp();
    const Map::LayoutMark mark = map.mark_layout();
    for (int i = 0; i < 3; ++i) map.append_new("added" + std::to_string(i), Json(i));
    const std::uint64_t appended = map.layout_stamp();
    EXPECT_NE(appended, before);
    c.meanwhile(map);
    map.truncate_to(mark);
    ASSERT_EQ(map.size(), 30u);
    if (c.back) {
      EXPECT_EQ(map.data()[29].first, "k29");
      EXPECT_EQ(map.layout_stamp(), before);
    } else {
      EXPECT_GT(map.layout_stamp(), appended);
    }
    // Other keys appended now stand under a stamp no caller saw the dropped ones under.
    map.append_new("other", Json(1));
    EXPECT_NE(map.layout_stamp(), appended);
  }
}

}  // namespace
}  // namespace flyvane_v2
