// The bounded event history the coverage and beacon trackers keep: what each bound drops
// and in what order, on a small history whose events are named by their payload.
#include "flyvane_v2/core/coverage/bounded_event_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flyvane_v2::core {
namespace {

using History = BoundedEventHistory<std::string, char>;

// Copies the payloads from front to back, so comparing the result with a list pins the order of
// the survivors as well as which ones they are.
std::vector<std::string> names(const History& history) {
  std::vector<std::string> out;
  for (const History::Event& event : history) out.push_back(event.payload);
  return out;
}

struct Pushed {
  const char* name;
  double epoch;
  std::int64_t size_bytes;
  char group;
  bool yields_first;
};

// Each row pushes its events, prunes once at its own time, then compares survivors and byte total.
// In the byte row 3 + 3 + 2 = 8 exceeds 5, so "a" leaves, and the remaining 3 + 2 = 5 stays
// because a total equal to the limit still fits.
TEST(BoundedEventHistory, EachBoundDropsItsOwnVictims) {
  struct Row {
    const char* name;
    EventHistoryLimits limits;
    std::vector<Pushed> pushed;
    double now;
    std::vector<std::string> kept;
    std::int64_t bytes;
  };
  // In the first row "a" is 55 s old and leaves, "b" is 5 s old and stays, and "c", though 54 s
  // old, survives because the age check stops at "b". In the second row group x holds three events
  // against a bound of 1, so x1 and x2 leave while y1, older than x2, stays.
  const std::vector<Row> rows = {
      {"only the front ages: an old event behind a newer one waits",
       {.retention_sec = 10.0, .max_events = 10, .max_bytes = 100},
       {{"a", 0.0, 1, 'x', false}, {"b", 50.0, 1, 'x', false}, {"c", 1.0, 1, 'x', false}},
       55.0,
       {"b", "c"},
       2},
      {"the oldest of each group above its bound, the others untouched",
       {.retention_sec = 100.0, .max_events = 10, .max_bytes = 100, .max_events_per_group = 1},
       {{"x1", 0.0, 1, 'x', false}, {"y1", 1.0, 1, 'y', false}, {"x2", 2.0, 1, 'x', false}, {"x3", 3.0, 1, 'x', false}},
       3.0,
       {"y1", "x3"},
       2},
      {"groups unbounded without a per-group bound",
       {.retention_sec = 100.0, .max_events = 10, .max_bytes = 100},
       {{"x1", 0.0, 1, 'x', false}, {"x2", 1.0, 1, 'x', false}},
       1.0,
       {"x1", "x2"},
       2},
      {"over the count, the oldest goes",
       {.retention_sec = 100.0, .max_events = 2, .max_bytes = 100},
       {{"a", 0.0, 1, 'x', false}, {"b", 1.0, 1, 'x', false}, {"c", 2.0, 1, 'x', false}},
       2.0,
       {"b", "c"},
       2},
      {"over the bytes, the oldest go until it fits",
       {.retention_sec = 100.0, .max_events = 10, .max_bytes = 5},
       {{"a", 0.0, 3, 'x', false}, {"b", 1.0, 3, 'x', false}, {"c", 2.0, 2, 'x', false}},
       2.0,
       {"b", "c"},
       5},
      {"an event that yields first goes before older ones",
       {.retention_sec = 100.0, .max_events = 2, .max_bytes = 100},
       {{"change", 0.0, 1, 'x', false}, {"repeat", 1.0, 1, 'x', true}, {"change2", 2.0, 1, 'x', false}},
       2.0,
       {"change", "change2"},
       2},
      {"with none left that yields, the oldest goes",
       {.retention_sec = 100.0, .max_events = 1, .max_bytes = 100},
       {{"repeat", 0.0, 1, 'x', true}, {"a", 1.0, 1, 'x', false}, {"b", 2.0, 1, 'x', false}},
       2.0,
       {"b"},
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    History history(row.limits);
    // The event takes its epoch first and its payload second, the reverse of Pushed, so these
    // positional values depend on that order.
    for (const Pushed& p : row.pushed) history.push({p.epoch, p.name, p.size_bytes, p.group, p.yields_first});
    history.prune(row.now);
    EXPECT_EQ(names(history), row.kept);
    // Checked apart from the names: a drop that did not subtract its size would leave the list
    // right and the total wrong.
    EXPECT_EQ(history.bytes(), row.bytes);
  }
}

TEST(BoundedEventHistory, ClearForgetsTheGroupsCountsToo) {
  History history({.retention_sec = 100.0, .max_events = 10, .max_bytes = 100, .max_events_per_group = 1});
  history.push({0.0, "x1", 1, 'x', false});
  history.clear();
  EXPECT_TRUE(history.empty());
  EXPECT_EQ(history.bytes(), 0);
  // With a bound of 1 for the group, a count for x1 that outlived clear() would put x at two
  // events and make prune() drop x2.
  history.push({1.0, "x2", 1, 'x', false});
  history.prune(1.0);
  EXPECT_EQ(names(history), std::vector<std::string>{"x2"});  // the cleared one counts no more
}

}  // namespace
}  // namespace flyvane_v2::core
