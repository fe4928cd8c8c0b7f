#include "flyvane_v2/core/listeners/landing_sensor_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "support/json.hpp"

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
    for (const LandingSensorRow& row : ring.since(sequence)) {
      out.push_back(landing_sensor_row_json(row)["evidence_sequence"].get<std::int64_t>());
    }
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

// A row held as its inputs is written when it is read: the projection of its sample,
// payload and freshness, its texts redacted then, and its sequence last; also once what it
// was read from is gone and the ring has gone round.
TEST(LandingSensorRing, RowsHeldAsInputsReadAsTheirProjection) {
  LandingSensorRing ring;
  std::vector<std::string> want;
  const std::int64_t last = static_cast<std::int64_t>(LandingSensorRing::CAPACITY) + 40;
  for (std::int64_t n = 1; n <= last; ++n) {
    auto sample = std::make_unique<TelemetrySample>("xplane", 1.0);
    sample->listener_packet_sequence = n;
    sample->received_at_utc = "2026-12-19T08:00:00." + std::to_string(100000 + n) + "Z";
    sample->on_ground = n > 10;
    sample->vertical_g = 1.0 + static_cast<double>(n) / 1000.0;
    auto payload = std::make_unique<Json>(test::parse_json(R"({"sim/flightmodel2/gear/on_ground[1]": 1})"));
    (*payload)["sim/flightmodel/failures/onground_any"] = n > 10;
    auto freshness = std::make_unique<Json>(test::parse_json(R"({
      "vertical_g": {"fresh": true, "source": "sim/flightmodel/forces/g_nrml at /home/pilot/xp", "source_generation": "3"},
      "on_ground": {"fresh": 1, "source": 7},
      "sim/flightmodel2/gear/on_ground[1]": {"fresh": false}})"));
    Json expected = compact_landing_sensor_projection(*sample, payload.get(), "rref", freshness.get());
    expected["evidence_sequence"] = n;
    want.push_back(pyjson::dumps(expected));
    ring.push(n, landing_row_inputs(*sample, payload.get(), "rref", freshness.get()), sample->on_ground);
  }
  const Json got = landing_sensor_rows_json(ring.since(0));
  // The contact's rows (10 to 14), then the ring's newest.
  ASSERT_EQ(got.size(), 5 + LandingSensorRing::CAPACITY);
  std::vector<std::int64_t> sequences;
  for (const Json& row : got) {
    const std::int64_t n = row["evidence_sequence"].get<std::int64_t>();
    sequences.push_back(n);
    EXPECT_EQ(pyjson::dumps(row), want[static_cast<std::size_t>(n - 1)]) << "row " << n;
  }
  EXPECT_EQ(sequences, joined({10, 11, 12, 13, 14}, run(last - 255, last)));
  EXPECT_NE(want[0].find("[REDACTED_PATH]"), std::string::npos);
}

// Inputs built in the slot a row held before: a row lacking what the slot's last row had
// (the ground flag, gear freshness, a generation, the data-g candidate, the source mode, the
// sim clock) reads as built anew, not with the old row's values left in.
TEST(LandingSensorRing, InputsBuiltInTheirSlotReadAsBuiltAnew) {
  struct Shape {
    const char* payload;
    const char* freshness;
    std::optional<std::string_view> mode;
  };
  const Shape shapes[] = {
      {R"({"sim/flightmodel/failures/onground_any": 1, "sim/flightmodel2/gear/on_ground[0]": 1,
           "sim/time/total_running_time_sec": 812.5})",
       R"({"vertical_g": {"fresh": true, "source": "g_nrml", "source_mode": "rref", "source_generation": 4},
           "xplane_data_group_4_normal_g_candidate": {"raw_value": 1.3, "reason": "r", "suppressed_by": "s"},
           "on_ground": {"fresh": true, "source": "onground_any"},
           "sim/flightmodel2/gear/on_ground[0]": {"fresh": true}})",
       "rref"},
      {R"({})", R"({})", std::nullopt},
  };
  LandingSensorRing ring;
  std::vector<std::string> want;
  const std::int64_t last = 2 * static_cast<std::int64_t>(LandingSensorRing::CAPACITY) + 7;
  for (std::int64_t n = 1; n <= last; ++n) {
    // Odd and even rows differ, and the shapes' order flips as the ring goes round, so every
    // slot is written over by the other shape.
    const bool round = ((n - 1) / static_cast<std::int64_t>(LandingSensorRing::CAPACITY)) % 2 == 1;
    const Shape& shape = shapes[static_cast<std::size_t>((n % 2 == 0) != round)];
    TelemetrySample sample("xplane", 1.0);
    sample.listener_packet_sequence = n;
    sample.received_at_utc = "2026-12-19T08:00:00." + std::to_string(100000 + n) + "Z";
    sample.on_ground = n % 50 < 25;
    const Json payload = test::parse_json(shape.payload);
    const Json freshness = test::parse_json(shape.freshness);
    Json expected = landing_row(landing_row_inputs(sample, &payload, shape.mode, &freshness));
    expected["evidence_sequence"] = n;
    want.push_back(pyjson::dumps(expected));
    const FieldFreshnessMap typed = FieldFreshnessMap::borrowing(freshness);
    ring.push_inputs(n, sample.on_ground, [&](LandingRowInputs& inputs) {
      fill_landing_row_inputs(inputs, sample, &payload, shape.mode, typed);
    });
  }
  const Json got = landing_sensor_rows_json(ring.since(0));
  ASSERT_FALSE(got.empty());
  for (const Json& row : got) {
    const std::int64_t n = row["evidence_sequence"].get<std::int64_t>();
    EXPECT_EQ(pyjson::dumps(row), want[static_cast<std::size_t>(n - 1)]) << "row " << n;
  }
  EXPECT_NE(want[0].find("812.5"), std::string::npos);
}

}  // namespace
}  // namespace flyvane_v2::core
