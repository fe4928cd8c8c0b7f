#include "flyvane_v2/base/caseless_index.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2 {
namespace {

constexpr std::size_t npos = CaselessIndex::npos;
constexpr std::array<CaselessFold, 3> kFolds = {CaselessFold::ascii, CaselessFold::lower, CaselessFold::casefold};
constexpr std::array<CaselessWins, 2> kWins = {CaselessWins::first, CaselessWins::last};

// Members numbered by position, so the found value names the member.
Json numbered(const std::vector<std::string>& keys) {
  Json out = Json::object();
  for (std::size_t i = 0; i < keys.size(); ++i) out[keys[i]] = static_cast<std::int64_t>(i);
  return out;
}

struct VariantRow {
  const char* name;
  std::vector<std::string> keys;
  std::string query;
  // Expected position per fold (ascii, lower, casefold) and precedence (first, last).
  std::array<std::array<std::size_t, 2>, 3> expected;
};

TEST(CaselessIndex, FoldAndPrecedenceVariantsDifferWhereTheTableSays) {
  const std::string kelvin = "\u212A";  // KELVIN SIGN: lowers and folds to "k"
  const std::vector<VariantRow> rows = {
      {"two case variants, neither exact", {"ALT", "alt"}, "Alt", {{{0, 1}, {0, 1}, {0, 1}}}},
      {"one member answers every variant", {"Sim/Alt"}, "SIM/ALT", {{{0, 0}, {0, 0}, {0, 0}}}},
      {"absent key", {"ALT", "alt"}, "altitude", {{{npos, npos}, {npos, npos}, {npos, npos}}}},
      // Only full folding turns the sharp s into "ss".
      {"sharp s in the key", {"straße"}, "STRASSE", {{{npos, npos}, {npos, npos}, {0, 0}}}},
      {"sharp s in the query", {"STRASSE"}, "straße", {{{npos, npos}, {npos, npos}, {0, 0}}}},
      // ASCII lower-casing leaves every non-ASCII letter as it is.
      {"non-ASCII capital", {"ÜBER"}, "über", {{{npos, npos}, {0, 0}, {0, 0}}}},
      {"kelvin sign in the key", {kelvin + "EY"}, "key", {{{npos, npos}, {0, 0}, {0, 0}}}},
      {"kelvin sign in the query", {"KEY"}, kelvin + "ey", {{{npos, npos}, {0, 0}, {0, 0}}}},
      {"ASCII then kelvin variant", {"key", kelvin + "ey"}, "KEY", {{{0, 0}, {0, 1}, {0, 1}}}},
      {"kelvin then ASCII variant", {kelvin + "ey", "KEY"}, "key", {{{1, 1}, {0, 1}, {0, 1}}}},
      {"kelvin variants among ASCII ones", {"Key", kelvin + "EY", "kEY", kelvin + "ey"}, "KEY",
       {{{0, 2}, {0, 3}, {0, 3}}}},
      // A key folds to no more ASCII bytes than it has: here exactly as many (U+FB03 "ffi").
      {"a ligature folding to as many ASCII bytes", {"\uFB03X", "ffi"}, "FFIX", {{{npos, npos}, {npos, npos}, {0, 0}}}},
      {"a non-ASCII key that only full folding joins", {"Maße", "MASSE"}, "masse", {{{1, 1}, {1, 1}, {0, 1}}}},
      // ASCII lower-casing still folds the ASCII letters around a non-ASCII one.
      {"a non-ASCII query", {"MASSE", "Maße", "masse"}, "MAßE", {{{1, 1}, {1, 1}, {0, 2}}}},
  };
  for (const auto& row : rows) {
    const Json payload = numbered(row.keys);
    for (std::size_t f = 0; f < kFolds.size(); ++f) {
      for (std::size_t w = 0; w < kWins.size(); ++w) {
        SCOPED_TRACE(std::string(row.name) + " / fold " + std::to_string(f) + " / wins " + std::to_string(w));
        const CaselessIndex index(payload, kFolds[f], kWins[w]);
        const std::size_t want = row.expected[f][w];
        EXPECT_EQ(index.position(row.query), want);
        EXPECT_EQ(caseless_scan(payload, row.query, kFolds[f], kWins[w]), want) << "the scan agrees";
        // Under a shared index of every other variant (the one a pass shares among them),
        // an index gives its own variant's answer, also when the shared one was used first.
        for (std::size_t sf = 0; sf < kFolds.size(); ++sf) {
          for (std::size_t sw = 0; sw < kWins.size(); ++sw) {
            const CaselessIndex pass_index(payload, kFolds[sf], kWins[sw]);
            if (sf % 2 == 0) {
              EXPECT_EQ(pass_index.position(row.query), row.expected[sf][sw]);
            }
            const CaselessIndex::Share share(pass_index);
            const CaselessIndex shared(payload, kFolds[f], kWins[w]);
            EXPECT_EQ(shared.position(row.query), want) << "shared from fold " << sf << " / wins " << sw;
          }
        }
        const Json* value = index.find(row.query);
        if (want == npos) {
          EXPECT_EQ(value, nullptr);
        } else {
          ASSERT_NE(value, nullptr);
          EXPECT_EQ(*value, static_cast<std::int64_t>(want));
        }
      }
    }
  }
}

TEST(CaselessIndex, ExactKeyFirstThenTheCaselessWinner) {
  Json payload = Json::object();
  payload["alt"] = 1;
  payload["ALT"] = nullptr;
  payload["Alt"] = 3;
  const CaselessIndex first(payload, CaselessFold::lower, CaselessWins::first);
  const CaselessIndex last(payload, CaselessFold::lower, CaselessWins::last);
  ASSERT_NE(first.find_exact_first("ALT"), nullptr);
  EXPECT_TRUE(first.find_exact_first("ALT")->is_null()) << "an exact member holding null is returned";
  EXPECT_EQ(*first.find_exact_first("aLT"), 1);
  EXPECT_EQ(*last.find_exact_first("aLT"), 3);
  EXPECT_EQ(*last.find_exact_first("alt"), 1);
  EXPECT_EQ(last.find_exact_first("speed"), nullptr);
  for (const std::string_view query : {"ALT", "aLT", "alt", "speed"}) {
    for (const CaselessIndex* index : {&first, &last}) {
      EXPECT_EQ(caseless_scan_exact_first(payload, query, index->fold(), index->wins()), index->find_exact_first(query))
          << "the scan agrees on " << query;
    }
  }

  // The same answers from indexes rebound to a document of these keys (answers remembered
  // for the layout, asked twice) and from a reader that such an index serves.
  const Json again = payload;
  CaselessIndex reused_first(payload, CaselessFold::lower, CaselessWins::first);
  CaselessIndex reused_last(payload, CaselessFold::lower, CaselessWins::last);
  ASSERT_EQ(*reused_first.find_exact_first("aLT"), 1);  // both built over the first document
  ASSERT_EQ(*reused_last.find_exact_first("aLT"), 3);
  reused_first.rebind_same_keys(again);
  reused_last.rebind_same_keys(again);
  const CaselessIndex::Share share(reused_last);
  const CaselessIndex served(again, CaselessFold::lower, CaselessWins::first);
  for (int round = 0; round < 2; ++round) {
    for (const std::string_view query : {"ALT", "aLT", "alt", "Alt", "speed"}) {
      for (const CaselessIndex* index : {&std::as_const(reused_first), &std::as_const(reused_last), &served}) {
        EXPECT_EQ(caseless_scan_exact_first(again, query, index->fold(), index->wins()), index->find_exact_first(query))
            << "round " << round << ", " << query;
      }
    }
  }
  ASSERT_NE(served.find_exact_first("ALT"), nullptr);
  EXPECT_TRUE(served.find_exact_first("ALT")->is_null());
  EXPECT_EQ(*served.find_exact_first("aLT"), 1);
  EXPECT_EQ(*reused_last.find_exact_first("aLT"), 3);
}

TEST(CaselessIndex, NothingBoundOrNoObjectFindsNothing) {
  const CaselessIndex unbound(CaselessFold::casefold, CaselessWins::first);
  EXPECT_EQ(unbound.position("a"), npos);
  EXPECT_EQ(unbound.find_exact_first("a"), nullptr);
  EXPECT_EQ(unbound.payload(), nullptr);
  for (const Json& payload : {Json(nullptr), Json::array({"a"}), Json("a"), Json::object()}) {
    const CaselessIndex index(payload, CaselessFold::lower, CaselessWins::last);
    EXPECT_EQ(index.payload(), payload.is_object() ? &payload : nullptr);
    EXPECT_EQ(caseless_scan(payload, "a", CaselessFold::lower, CaselessWins::last), npos);
    EXPECT_EQ(index.find("a"), nullptr);
    EXPECT_EQ(index.find_exact_first("a"), nullptr);
    EXPECT_EQ(caseless_scan_exact_first(payload, "a", CaselessFold::lower, CaselessWins::last), nullptr);
  }
}

// Hundreds of keys with long shared heads and tails, differing in case and in the middle:
// every key must still find its own member through the probes.
TEST(CaselessIndex, LargePayloadFindsEveryKeyThroughCollidingProbes) {
  std::vector<std::string> keys;
  for (int i = 0; i < 320; ++i) {
    keys.push_back("sim/flightmodel2/engines/" + std::to_string(i) + "/N1_percent[0]");
  }
  for (int i = 0; i < 320; i += 7) keys.push_back("SIM/flightmodel2/ENGINES/" + std::to_string(i) + "/n1_PERCENT[0]");
  const Json payload = numbered(keys);
  for (const CaselessWins wins : kWins) {
    const CaselessIndex index(payload, CaselessFold::casefold, wins);
    for (int i = 0; i < 320; ++i) {
      SCOPED_TRACE(i);
      const std::size_t variant = i % 7 == 0 ? 320 + static_cast<std::size_t>(i / 7) : npos;
      const std::size_t want = wins == CaselessWins::last && variant != npos ? variant : static_cast<std::size_t>(i);
      const std::string query = "Sim/FlightModel2/Engines/" + std::to_string(i) + "/n1_percent[0]";
      EXPECT_EQ(index.position(query), want);
      EXPECT_EQ(caseless_scan(payload, query, CaselessFold::casefold, wins), want);
    }
    EXPECT_EQ(index.position("sim/flightmodel2/engines/320/n1_percent[0]"), npos);
  }
}

TEST(CaselessIndex, RebindingFollowsTheNewPayload) {
  Json first = numbered({"ALT", "SPD"});
  CaselessIndex index(first, CaselessFold::ascii, CaselessWins::last);
  EXPECT_EQ(*index.find("alt"), 0);

  Json next = Json::object();
  next["ALT"] = 10;
  next["SPD"] = 11;
  index.rebind_same_keys(next);
  EXPECT_EQ(index.payload(), &next);
  EXPECT_EQ(*index.find("spd"), 11) << "same layout: the kept index reads the new values";

  const Json other = numbered({"HDG", "ALT"});
  index.bind(other);
  EXPECT_EQ(*index.find("alt"), 1) << "another layout: the index is built again";
  EXPECT_EQ(index.find("spd"), nullptr);
  const Json none = nullptr;
  index.bind(none);
  EXPECT_EQ(index.find("alt"), nullptr);
}

// Remembered answers stay right for the next document of the layout and only for it: the
// key is compared by its text (not where it is stored), under the fold and precedence
// asked, and another layout (or a table grown past its first size) answers anew.
TEST(CaselessIndex, PositionsRememberedPerLayoutFollowTheKeysText) {
  using Positions = std::pair<std::size_t, std::size_t>;
  const auto pair_of = [](CaselessIndex::Positions p) { return Positions{p.exact, p.caseless}; };
  const Json first = numbered({"Alt", "ALT", "spd"});
  const Json next = numbered({"Alt", "ALT", "spd"});
  CaselessIndex index(first, CaselessFold::lower, CaselessWins::last);
  EXPECT_EQ(pair_of(index.positions("alt")), Positions(npos, 1));
  index.rebind_same_keys(next);
  const CaselessIndex::Share share(index);
  const CaselessIndex first_wins(next, CaselessFold::casefold, CaselessWins::first);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(pair_of(index.positions("ALT")), Positions(1, 1));
    EXPECT_EQ(pair_of(index.positions("alt")), Positions(npos, 1));
    EXPECT_EQ(pair_of(first_wins.positions("alt")), Positions(npos, 0));
    EXPECT_EQ(pair_of(index.positions("SPD")), Positions(npos, 2));
    EXPECT_EQ(pair_of(index.positions("hdg")), Positions(npos, npos));
    std::string reused = "Alt";
    EXPECT_EQ(pair_of(index.positions(reused)), Positions(0, 1));
    reused = "spd";  // the same storage, another key
    EXPECT_EQ(pair_of(index.positions(reused)), Positions(2, 2));
  }

  const Json other = numbered({"ALT", "spd"});
  index.bind(other);
  EXPECT_EQ(index.position("hdg"), npos);  // built for the new layout
  index.rebind_same_keys(other);
  EXPECT_EQ(pair_of(index.positions("ALT")), Positions(0, 0));
  EXPECT_EQ(pair_of(index.positions("spd")), Positions(1, 1));
  EXPECT_EQ(pair_of(index.positions("Alt")), Positions(npos, 0));

  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("Key_" + std::to_string(i));
  const Json many = numbered(keys);
  index.bind(many);
  EXPECT_EQ(index.position("hdg"), npos);
  index.rebind_same_keys(many);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(pair_of(index.positions(keys[i])), Positions(i, i)) << keys[i];
      std::string lower = "key_" + std::to_string(i);
      ASSERT_EQ(pair_of(index.positions(lower)), Positions(npos, i)) << lower;
    }
  }
}

// Answers of a reused layout come from what an earlier packet asked, tried in the order it
// asked them: whatever the order now (keys of the same size, other folds, a new layout
// bound between two asks), each answer is the one a fresh index gives.
TEST(CaselessIndex, RememberedAnswersDoNotDependOnTheOrderAsked) {
  struct Ask {
    const char* key;
    CaselessFold fold;
    CaselessWins wins;
  };
  const std::vector<Ask> asks = {
      {"alt", CaselessFold::lower, CaselessWins::last},   {"ALT", CaselessFold::lower, CaselessWins::last},
      {"alt", CaselessFold::casefold, CaselessWins::first}, {"spd", CaselessFold::lower, CaselessWins::last},
      {"hdg_3", CaselessFold::lower, CaselessWins::last}, {"HDG_2", CaselessFold::lower, CaselessWins::last},
      {"Spd_1", CaselessFold::lower, CaselessWins::last}, {"spd_1", CaselessFold::casefold, CaselessWins::first},
  };
  const std::vector<std::vector<std::size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 3, 2, 5, 4, 7, 6}, {7, 6, 5, 4, 3, 2, 1, 0},
      {0, 2, 0, 2, 6, 7, 4, 5}};
  const std::vector<std::string> keys = {"Alt", "ALT", "spd", "Spd_1", "hdg_2"};
  const std::vector<std::string> other_keys = {"spd", "hdg_2", "alt", "SPD_1"};
  std::vector<Json> packets;
  for (std::size_t i = 0; i <= orders.size(); ++i) packets.push_back(numbered(keys));
  const Json other = numbered(other_keys);
  CaselessIndex index(packets[0], CaselessFold::lower, CaselessWins::last);
  const auto check = [&](const Json& payload, const Ask& ask) {
    const CaselessIndex reference(payload, ask.fold, ask.wins);  // bound once: remembers nothing
    const CaselessIndex::Positions want = reference.positions(ask.key);
    const CaselessIndex::Share share(index);
    const CaselessIndex reader(payload, ask.fold, ask.wins);  // answers through `index`
    const CaselessIndex::Positions got = reader.positions(ask.key);
    EXPECT_EQ(got.exact, want.exact) << ask.key;
    EXPECT_EQ(got.caseless, want.caseless) << ask.key;
  };
  for (std::size_t round = 0; round < orders.size(); ++round) {
    SCOPED_TRACE(round);
    index.rebind_same_keys(packets[round + 1]);
    for (const std::size_t at : orders[round]) check(packets[round + 1], asks[at]);
  }
  // "spd" was asked after "alt" before; on another layout bound since, it is found anew.
  for (const std::size_t at : {0, 3, 0}) check(packets.back(), asks[at]);
  index.bind(other);
  check(other, asks[3]);
  index.rebind_same_keys(other);
  for (const std::size_t at : orders.front()) check(other, asks[at]);
}

// A shared index answers only for its own object, only while its Share lives, and
// shares nest; an index bound elsewhere meanwhile builds its own.
TEST(CaselessIndex, ShareServesOnlyItsObjectAndScope) {
  const Json packet = numbered({"Alt", "ALT", "Spd"});
  const Json other = numbered({"SPD", "alt"});
  CaselessIndex pass_index(packet, CaselessFold::lower, CaselessWins::last);
  {
    const CaselessIndex::Share share(pass_index);
    const CaselessIndex first_wins(packet, CaselessFold::casefold, CaselessWins::first);
    const CaselessIndex elsewhere(other, CaselessFold::lower, CaselessWins::last);
    EXPECT_EQ(first_wins.position("alt"), 0u);
    EXPECT_EQ(elsewhere.position("ALT"), 1u);
    {
      const CaselessIndex inner_pass(other, CaselessFold::lower, CaselessWins::first);
      const CaselessIndex::Share inner(inner_pass);
      const CaselessIndex inner_reader(other, CaselessFold::casefold, CaselessWins::last);
      EXPECT_EQ(inner_reader.position("spd"), 0u);
      CaselessIndex rebound(CaselessFold::lower, CaselessWins::first);
      rebound.bind(packet);  // the outer share is not the current one here
      EXPECT_EQ(rebound.position("ALT"), 0u);
    }
    CaselessIndex later(CaselessFold::lower, CaselessWins::first);
    later.bind(packet);
    EXPECT_EQ(later.position("spd"), 2u);
  }
  const Json next = numbered({"Alt", "ALT", "Spd"});
  pass_index.rebind_same_keys(next);
  const CaselessIndex after(packet, CaselessFold::lower, CaselessWins::first);
  EXPECT_EQ(after.position("alt"), 0u) << "no share left: built over its own object";
}

// A layout seen before is answered by its kept index, rebound to the new document; keys
// in another order, another count or past the kept layouts get an index of their own.
TEST(CaselessLayoutCache, KeepsOneIndexPerRecentLayout) {
  CaselessLayoutCache cache(CaselessFold::lower, CaselessWins::last, 2);
  const Json a1 = numbered({"ALT", "Spd", "alt"});
  const Json a2 = numbered({"ALT", "Spd", "alt"});
  const Json reordered = numbered({"Spd", "ALT", "alt"});
  const Json shorter = numbered({"ALT", "Spd"});
  const CaselessIndex* first = &cache.index_for(a1);
  EXPECT_EQ(first->position("alt"), 2u);
  const CaselessIndex& again = cache.index_for(a2);
  EXPECT_EQ(&again, first) << "same layout: the kept index";
  EXPECT_EQ(again.payload(), &a2);
  EXPECT_EQ(again.position("SPD"), 1u);
  EXPECT_EQ(cache.index_for(reordered).position("spd"), 0u);
  EXPECT_EQ(cache.index_for(shorter).position("alt"), 0u);  // a1's layout is dropped now
  EXPECT_EQ(cache.index_for(a1).position("ALT"), 2u);
  EXPECT_EQ(cache.index_for(reordered).position("alt"), 2u);
  const Json not_an_object = Json::array({1});
  EXPECT_EQ(cache.index_for(not_an_object).position("alt"), npos);
}

// Readers keep answers under the layout generation: it must hold exactly while the keys do,
// also when a layout's storage is taken over by another layout.
TEST(CaselessLayoutCache, LayoutGenerationHoldsWhileTheKeysDo) {
  CaselessLayoutCache cache(CaselessFold::lower, CaselessWins::last, 1);
  const Json a1 = numbered({"ALT", "Spd"});
  const Json a2 = numbered({"ALT", "Spd"});
  const Json other = numbered({"Spd", "ALT"});
  const CaselessIndex& first = cache.index_for(a1);
  EXPECT_EQ(first.layout_generation(), 0u) << "nothing built yet";
  (void)first.positions("alt");
  const std::uint64_t built = first.layout_generation();
  EXPECT_NE(built, 0u);
  EXPECT_EQ(cache.index_for(a2).layout_generation(), built) << "same keys";
  const CaselessIndex& taken_over = cache.index_for(other);
  EXPECT_EQ(&taken_over, &first) << "one layout kept: its storage serves the new one";
  (void)taken_over.positions("alt");
  const std::uint64_t rebuilt = taken_over.layout_generation();
  EXPECT_NE(rebuilt, 0u);
  EXPECT_NE(rebuilt, built);
  const CaselessIndex& back = cache.index_for(a1);
  EXPECT_EQ(back.layout_generation(), 0u) << "the first keys again, not built yet";
  (void)back.positions("alt");
  EXPECT_NE(back.layout_generation(), built);
  EXPECT_NE(back.layout_generation(), rebuilt);
}

// A payload whose keys differ from the previous one's anywhere, the last key too, gets the
// index of its own keys.
TEST(CaselessLayoutCache, AnyKeyThatDiffersMakesAnotherLayout) {
  struct Row {
    const char* what;
    std::vector<std::string> keys;
    const char* key;  // asked of the index
    std::size_t position;
  };
  const std::vector<std::string> previous{"ALT", "Spd", "hdg", "Note"};
  const Row rows[] = {
      {"the same keys", previous, "note", 3},
      {"the last key another", {"ALT", "Spd", "hdg", "Flap"}, "flap", 3},
      {"the last key another, the old one gone", {"ALT", "Spd", "hdg", "Flap"}, "note", npos},
      {"one key more", {"ALT", "Spd", "hdg", "Note", "Flap"}, "flap", 4},
      {"one key fewer", {"ALT", "Spd", "hdg"}, "note", npos},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CaselessLayoutCache cache(CaselessFold::lower, CaselessWins::last, 2);
    const Json first = numbered(previous);
    EXPECT_EQ(cache.index_for(first).position("spd"), 1u);
    const Json next = numbered(row.keys);
    const CaselessIndex& index = cache.index_for(next);
    EXPECT_EQ(index.payload(), &next);
    EXPECT_EQ(index.position(row.key), row.position);
  }
}

// The same object asked again is matched by its layout stamp; one changed in place to
// other keys of the same count (the stamp of what it held must not vouch for them) gets
// the index of its new keys.
TEST(CaselessLayoutCache, AnObjectChangedInPlaceToOtherKeysIsCheckedAgain) {
  using Map = Json::object_t;
  struct Row {
    const char* what;
    void (*change)(Map&);
  };
  const Row rows[] = {
      {"erase and append", [](Map& m) {
         m.erase("Note");
         m["Flap"] = 0;
       }},
      {"truncate and append", [](Map& m) {
         m.truncate(3);
         m["Flap"] = 0;
       }},
      {"clear and refill", [](Map& m) {
         m.clear();
         for (const char* key : {"ALT", "Spd", "hdg", "Flap"}) m[key] = 0;
       }},
      {"another object copied over it",
       [](Map& m) { m = numbered({"ALT", "Spd", "hdg", "Flap"}).get_ref<const Map&>(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CaselessLayoutCache cache(CaselessFold::lower, CaselessWins::last, 2);
    Json payload = numbered({"ALT", "Spd", "hdg", "Note"});
    EXPECT_EQ(cache.index_for(payload).position("note"), 3u);
    EXPECT_EQ(cache.index_for(payload).position("note"), 3u) << "the same object again";
    row.change(payload.get_ref<Map&>());
    const CaselessIndex& index = cache.index_for(payload);
    EXPECT_EQ(index.position("flap"), 3u);
    EXPECT_EQ(index.position("note"), npos);
  }
}

// A cache told that another one matched the payload's leading keys answers as a cache that
// compares every key: the block compare must hold only for keys that are the same bytes split
// the same way, and only while the other cache's match still names the payload's keys.
TEST(CaselessLayoutCache, KeysAnotherCacheMatchedGiveTheAnswersOfAFullCompare) {
  using Map = Json::object_t;
  struct Row {
    const char* what;
    std::vector<std::string> kept;   // a layout both caches hold already
    std::vector<std::string> known;  // what the other cache matched; empty: the payload itself
    std::vector<std::string> lead;   // the payload's keys when the other cache matched
    void (*change)(Map&);            // done to the payload after that
    // The payload's layout marked right after the match (JsonObjectMap::mark_layout) and
    // the mark given to the lookup: only appends and value writes since keep the match.
    bool marked = false;
  };
  const auto append_note = [](Map& m) { m["Note"] = 0; };
  const Row rows[] = {
      {"the kept layout is the leading keys and the one appended",
       {"ALT", "Spd", "hdg", "Note"}, {}, {"ALT", "Spd", "hdg"}, append_note},
      {"another byte in a leading key", {"ALX", "Spd", "hdg", "Note"}, {}, {"ALT", "Spd", "hdg"}, append_note},
      {"the same bytes split into other keys",
       {"AL", "TSpd", "hdg", "Note"}, {}, {"ALT", "Spd", "hdg"}, append_note},
      {"another key appended", {"ALT", "Spd", "hdg", "Flap"}, {}, {"ALT", "Spd", "hdg"}, append_note},
      {"nothing appended", {"ALT", "Spd", "hdg"}, {}, {"ALT", "Spd", "hdg"}, [](Map&) {}},
      {"a leading key erased and another appended after the match",
       {"ALT", "Spd", "hdg", "Note"}, {}, {"ALT", "Spd", "hdg"},
       [](Map& m) {
         m.erase("Spd");
         m["Spx"] = 0;
         m["Note"] = 0;
       }},
      {"the other cache matched another object",
       {"ALT", "Spd", "hdg", "Note"}, {"ALT", "Spd", "hdg"}, {"ALX", "Spd", "hdg"}, append_note},
      {"marked, one member appended", {"ALT", "Spd", "hdg", "Note"}, {}, {"ALT", "Spd", "hdg"}, append_note, true},
      {"marked, a value written and one appended", {"ALT", "Spd", "hdg", "Note"}, {}, {"ALT", "Spd", "hdg"},
       [](Map& m) {
         m["Spd"] = 2;
         m["Note"] = 0;
       },
       true},
      // As many keys as the mark's, the kept layout leading with the matched ones.
      {"marked, leading keys erased and others appended", {"ALT", "Spd", "hdg"}, {}, {"ALT", "Spd", "hdg"},
       [](Map& m) {
         m.erase("hdg");
         m.erase("Spd");
         m["Spx"] = 0;
         m["hdg"] = 0;
       },
       true},
      {"marked, truncated below the mark and another appended", {"ALT", "Spd", "Flap"}, {}, {"ALT", "Spd", "hdg"},
       [](Map& m) {
         m.truncate(2);
         m["Flap"] = 0;
       },
       true},
  };
  const char* const asked[] = {"alt", "alx", "al", "tspd", "spd", "spx", "hdg", "note", "flap"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CaselessLayoutCache known(CaselessFold::casefold, CaselessWins::first, 2);
    CaselessLayoutCache told(CaselessFold::lower, CaselessWins::last, 2);
    CaselessLayoutCache plain(CaselessFold::lower, CaselessWins::last, 2);
    const Json kept = numbered(row.kept);
    const CaselessIndex* told_kept = &told.index_for(kept);
    const CaselessIndex* plain_kept = &plain.index_for(kept);
    Json payload = numbered(row.lead);
    const Json other = numbered(row.known);
    (void)known.index_for(row.known.empty() ? payload : other);
    std::optional<Map::LayoutMark> mark;
    if (row.marked) mark = payload.get_ref<Map&>().mark_layout();
    row.change(payload.get_ref<Map&>());
    const CaselessIndex& with_known = mark ? told.index_for(payload, known, mark->stamp, mark->size, mark->since)
                                           : told.index_for(payload, known);
    const CaselessIndex& full = plain.index_for(payload);
    EXPECT_EQ(&with_known == told_kept, &full == plain_kept) << "the kept layout taken alike";
    EXPECT_EQ(with_known.payload(), &payload);
    for (const char* key : asked) EXPECT_EQ(with_known.position(key), full.position(key)) << key;
  }
}

// A stream as the listener's two caches meet it: the other cache matches each packet's
// leading keys (its one layout refilled in place when they change), the told cache the
// packet with members appended, or now and then the packet alone while the other cache sits
// on older keys. Packet after packet it answers as a cache that compares every key, while
// the leading keys and the appended ones change, come back, and keep their byte count
// under other bytes or another split.
TEST(CaselessLayoutCache, StreamOfLeadingKeysAnotherCacheMatchedReadsAsFullCompares) {
  using Map = Json::object_t;
  enum class Ask { marked, known, alone };
  struct Step {
    std::vector<std::string> lead;      // what the other cache matches (unless alone)
    std::vector<std::string> appended;  // added after its match
    Ask ask;
  };
  const std::vector<std::string> a = {"ALT", "Spd", "hdg"};
  const std::vector<std::string> other_byte = {"ALX", "Spd", "hdg"};
  const std::vector<std::string> other_split = {"AL", "TSpd", "hdg"};
  const std::vector<std::string> fewer = {"ALT", "Spd"};
  const Step steps[] = {
      {a, {"Note"}, Ask::marked},
      {a, {"Note"}, Ask::marked},
      {other_byte, {"Note"}, Ask::marked},
      {a, {"Note"}, Ask::marked},
      {other_byte, {"Note"}, Ask::known},
      {other_split, {"Note"}, Ask::marked},
      {a, {"Note"}, Ask::marked},
      {a, {"Flap"}, Ask::marked},
      {other_byte, {"Note"}, Ask::alone},  // refills the layout the last lead was matched with
      {a, {"Note"}, Ask::marked},
      {other_split, {"Note"}, Ask::alone},
      {a, {"Note"}, Ask::known},
      {fewer, {"hdg", "Note"}, Ask::marked},
      {a, {"Note"}, Ask::marked},
      {a, {}, Ask::marked},
      {a, {"Note"}, Ask::marked},
  };
  const char* const asked[] = {"alt", "alx", "al", "tspd", "spd", "hdg", "note", "flap"};
  CaselessLayoutCache known(CaselessFold::lower, CaselessWins::last, 1);
  CaselessLayoutCache told(CaselessFold::lower, CaselessWins::last, 2);
  CaselessLayoutCache plain(CaselessFold::lower, CaselessWins::last, 2);
  for (std::size_t n = 0; n < std::size(steps); ++n) {
    const Step& step = steps[n];
    SCOPED_TRACE("packet " + std::to_string(n));
    Json payload = numbered(step.lead);
    if (step.ask != Ask::alone) (void)known.index_for(payload);
    auto& members = payload.get_ref<Map&>();
    const Map::LayoutMark mark = members.mark_layout();
    for (const std::string& key : step.appended) members[key] = static_cast<std::int64_t>(members.size());
    const CaselessIndex& index = step.ask == Ask::marked  ? told.index_for(payload, known, mark.stamp, mark.size, mark.since)
                                 : step.ask == Ask::known ? told.index_for(payload, known)
                                                          : told.index_for(payload);
    const CaselessIndex& full = plain.index_for(payload);
    EXPECT_EQ(index.payload(), &payload);
    for (const char* key : asked) EXPECT_EQ(index.position(key), full.position(key)) << key;
  }
}

}  // namespace
}  // namespace flyvane_v2
