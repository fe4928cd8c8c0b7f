#include "flyvane_v2/core/listeners/landing_sensor_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {
namespace {

// Each row carries its sequence and its ground state, so what comes back can be read.
struct Rows {
  LandingSensorRing ring;
  std::int64_t next = 0;
  void push(std::optional<bool> on_ground, int count = 1) {
    for (int i = 0; i < count; ++i) {
      ++next;
      Json row = Json::object();
      row["evidence_sequence"] = next;
      if (on_ground) row["normalized_on_ground"] = *on_ground;
      ring.push(next, std::move(row), on_ground);
    }
  }
  [[nodiscard]] std::vector<std::int64_t> since(std::int64_t sequence) const {
    std::vector<std::int64_t> out;
    for (const Json& row : ring.since(sequence)) out.push_back(row["evidence_sequence"].get<std::int64_t>());
    return out;
  }
};

std::vector<std::int64_t> run(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> out;
  for (std::int64_t s = first; s <= last; ++s) out.push_back(s);
  return out;
}

std::vector<std::int64_t> joined(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LandingSensorRing, HoldsTheNewestRowsAndHandsOutThoseAfterTheCursor) {
  Rows rows;
  rows.push(false, 300);
  EXPECT_EQ(rows.ring.size(), LandingSensorRing::CAPACITY);
  EXPECT_EQ(rows.since(0), run(45, 300));
  EXPECT_EQ(rows.since(290), run(291, 300));
  EXPECT_TRUE(rows.since(300).empty());
}

// The window came back long after the contact: the ring holds only settled rows on the
// ground, and the contact's rows come first, in order, with nothing handed out twice.
TEST(LandingSensorRing, AContactOutlivesAWindowThatFellBehind) {
  Rows rows;
  rows.push(false, 100);  // airborne; the window read up to 90
  rows.push(true, 600);   // contact at 101
  const std::vector<std::int64_t> contact{100, 101, 102, 103, 104};
  EXPECT_EQ(rows.since(90), joined(contact, run(445, 700)));
  EXPECT_EQ(rows.since(102), joined({103, 104}, run(445, 700)));
  // Read in time, the kept rows are the ring's own and come once.
  Rows in_time;
  in_time.push(false, 100);
  in_time.push(true, 10);
  EXPECT_EQ(in_time.since(90), run(91, 110));
}

TEST(LandingSensorRing, EveryChangeOfABounceIsKeptAndRowsWithoutAStateChangeNothing) {
  Rows rows;
  rows.push(false, 10);
  rows.push(true, 5);          // contact at 11
  rows.push(std::nullopt, 5);  // no state: still on the ground
  rows.push(true, 2);
  rows.push(false, 5);  // lift-off at 23
  rows.push(true, 400);  // second contact at 28
  EXPECT_EQ(rows.since(0), joined({10, 11, 12, 13, 14, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, run(172, 427)));
}

TEST(LandingSensorRing, KeptRowsAreBoundedAndClearedWithTheRing) {
  Rows rows;
  for (int i = 0; i < 40; ++i) rows.push(i % 2 == 0, 6);
  rows.push(true, 300);
  const std::vector<std::int64_t> out = rows.since(0);
  EXPECT_EQ(out.size(), LandingSensorRing::KEPT_CAPACITY + LandingSensorRing::CAPACITY);
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
  rows.ring.clear();
  EXPECT_TRUE(rows.since(0).empty());
  rows.push(false, 2);
  EXPECT_EQ(rows.since(0), run(541, 542));
}

}  // namespace
}  // namespace flyvane_v2::core
