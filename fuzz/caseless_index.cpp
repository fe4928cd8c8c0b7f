// The caseless key index, which finds a packet's members by key under case folding on every
// simulator packet. The input is split at its newlines into keys: the first half become
// the members of an object (in order, duplicates by fold allowed), the second half are the
// keys asked for. Every way of asking (CaselessIndex built once or rebound to a packet of
// the same keys, a Share of another index, CaselessLayoutCache, caseless_scan) must give
// the answer of the plain definition: the first or last member whose key folds as the asked
// key does, and the member of exactly that key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "input_lines.hpp"

namespace {

using flyvane_v2::CaselessFold;
using flyvane_v2::CaselessIndex;
using flyvane_v2::CaselessLayoutCache;
using flyvane_v2::CaselessWins;
using flyvane_v2::Json;

constexpr std::size_t npos = CaselessIndex::npos;

[[noreturn]] void fail(const char* what, std::string_view key, std::size_t got, std::size_t expected) {
  std::fprintf(stderr, "%s\n key: '%.*s'\n got: %zu, expected: %zu\n", what, static_cast<int>(key.size()), key.data(),
               got, expected);
  std::abort();
}

std::string fold_as(std::string_view key, CaselessFold fold) {
  switch (fold) {
    case CaselessFold::ascii: return flyvane_v2::text::ascii_lower(key);
    case CaselessFold::lower: return flyvane_v2::text::to_lower(key);
    case CaselessFold::casefold: return flyvane_v2::text::casefold(key);
  }
  return std::string(key);
}

// The plain definition, over the member keys in the object's order, folded beforehand.
std::size_t expected_position(const std::vector<std::string>& folded_keys, std::string_view key, CaselessFold fold,
                              CaselessWins wins) {
  const std::string wanted = fold_as(key, fold);
  std::size_t found = npos;
  for (std::size_t pos = 0; pos < folded_keys.size(); ++pos) {
    if (folded_keys[pos] != wanted) continue;
    if (wins == CaselessWins::first) return pos;
    found = pos;
  }
  return found;
}

std::size_t position_of(const Json& object, const Json* member) {
  if (member == nullptr) return npos;
  const auto& members = object.get_ref<const Json::object_t&>();
  for (std::size_t pos = 0; pos < members.size(); ++pos) {
    if (&members.data()[pos].second == member) return pos;
  }
  std::fprintf(stderr, "a member pointer outside the object\n");
  std::abort();
}

void check_index(const CaselessIndex& index, const Json& object, std::string_view key, std::size_t expected,
                 std::size_t exact) {
  if (index.position(key) != expected) fail("position differs from the definition", key, index.position(key), expected);
  const CaselessIndex::Positions both = index.positions(key);
  if (both.caseless != expected) fail("positions().caseless differs from the definition", key, both.caseless, expected);
  if (both.exact != exact) fail("positions().exact is not the exact key", key, both.exact, exact);
  if (position_of(object, index.find(key)) != expected) fail("find differs from position", key, npos, expected);
  const std::size_t first = exact != npos ? exact : expected;
  if (position_of(object, index.find_exact_first(key)) != first) fail("find_exact_first", key, npos, first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  flyvane_v2::fuzz::InputLines input_lines(input);
  while (const auto line = input_lines.next()) lines.emplace_back(*line);
  // Folding is the same for a few keys as for hundreds, and caseless_scan folds every
  // non-ASCII member per lookup: small objects keep each input well under a millisecond.
  if (lines.size() > 96) return 0;
  const std::size_t member_count = (lines.size() + 1) / 2;

  Json object = Json::object();
  std::vector<std::string> keys;  // the object's keys in its order (an exact repeat keeps its place)
  for (std::size_t i = 0; i < member_count; ++i) {
    if (!object.contains(lines[i])) keys.push_back(lines[i]);
    object[lines[i]] = static_cast<std::int64_t>(i);
  }
  // The next packet of the same layout: the same keys, other values.
  Json next = object;
  for (auto& member : next.get_ref<Json::object_t&>()) member.second = Json(-1);
  std::vector<std::string> folded[3];
  for (const CaselessFold fold : {CaselessFold::ascii, CaselessFold::lower, CaselessFold::casefold}) {
    for (const std::string& key : keys) folded[static_cast<int>(fold)].push_back(fold_as(key, fold));
  }

  std::vector<std::string_view> asked;
  for (std::size_t i = member_count; i < lines.size(); ++i) asked.push_back(lines[i]);
  // Each member's own key too, in another case.
  for (std::size_t i = 0; i < keys.size() && i < 8; ++i) asked.push_back(keys[i]);
  std::vector<std::string> upper;
  for (std::size_t i = 0; i < keys.size() && i < 8; ++i) upper.push_back(flyvane_v2::text::to_upper(keys[i]));
  for (const std::string& key : upper) asked.push_back(key);

  for (const CaselessFold fold : {CaselessFold::ascii, CaselessFold::lower, CaselessFold::casefold}) {
    for (const CaselessWins wins : {CaselessWins::first, CaselessWins::last}) {
      CaselessIndex index(object, fold, wins);
      CaselessLayoutCache cache(fold, wins, 2);
      for (const std::string_view key : asked) {
        const std::size_t expected = expected_position(folded[static_cast<int>(fold)], key, fold, wins);
        const auto it = object.get_ref<const Json::object_t&>().find(key);
        const std::size_t exact =
            it == object.get_ref<const Json::object_t&>().end()
                ? npos
                : static_cast<std::size_t>(it - object.get_ref<const Json::object_t&>().begin());
        const std::size_t scanned = flyvane_v2::caseless_scan(object, key, fold, wins);
        if (scanned != expected) fail("caseless_scan differs from the definition", key, scanned, expected);
        const std::size_t first = exact != npos ? exact : expected;
        if (position_of(object, flyvane_v2::caseless_scan_exact_first(object, key, fold, wins)) != first) {
          fail("caseless_scan_exact_first", key, npos, first);
        }
        check_index(index, object, key, expected, exact);
        check_index(cache.index_for(object), object, key, expected, exact);
      }
      // Rebound to the next packet of the same keys: the remembered answers still hold.
      index.rebind_same_keys(next);
      for (int round = 0; round < 2; ++round) {
        for (const std::string_view key : asked) {
          const std::size_t expected = expected_position(folded[static_cast<int>(fold)], key, fold, wins);
          const auto& members = next.get_ref<const Json::object_t&>();
          const auto it = members.find(key);
          const std::size_t exact = it == members.end() ? npos : static_cast<std::size_t>(it - members.begin());
          check_index(index, next, key, expected, exact);
          check_index(cache.index_for(next), next, key, expected, exact);
        }
      }
      // Another index on the same object answers through a Share of this one.
      {
        const CaselessIndex::Share share(index);
        for (const CaselessFold other_fold : {CaselessFold::ascii, CaselessFold::lower, CaselessFold::casefold}) {
          const CaselessIndex shared(next, other_fold, wins);
          for (const std::string_view key : asked) {
            const auto& members = next.get_ref<const Json::object_t&>();
            const auto it = members.find(key);
            const std::size_t exact = it == members.end() ? npos : static_cast<std::size_t>(it - members.begin());
            check_index(shared, next, key, expected_position(folded[static_cast<int>(other_fold)], key, other_fold, wins), exact);
          }
        }
      }
    }
  }
  return 0;
}
