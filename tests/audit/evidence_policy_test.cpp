/*
 * Drives the per-key freshness gate through timed sequences, then checks the critical field sets
 * and the height derived for diagnostics. Each step first asks candidate whether a notice is due
 * and calls admit only where the owner is said to have delivered it, so a refused delivery can
 * come up again. Time is passed in as plain seconds and nothing waits. The height cases build
 * small JSON objects of raw value and freshness and compare the answer in feet.
 */
#include "flyvane_v2/audit/evidence_policy.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::audit::evidence_policy {
namespace {

// One question to the gate at time now, with the answer expected. The gap counts from the start of
// the latest stale episode and is 0 before there has been one.
struct GateStep {
  double now;
  const char* freshness;
  bool due;
  double gap;
  bool admit;  // the owner delivers this observation
};

void run_gate_steps(FreshnessGate& gate, const std::vector<GateStep>& steps) {
  for (const GateStep& s : steps) {
    SCOPED_TRACE(testing::Message() << "t=" << s.now << " " << s.freshness);
    // candidate has to run before admit because it creates the state for the key; admit on a key
    // never seen throws.
    const auto [due, gap] = gate.candidate("k", s.freshness, s.now);
    EXPECT_EQ(due, s.due);
    EXPECT_NEAR(gap, s.gap, 1e-9);
    if (s.admit) gate.admit("k", s.freshness, s.now);
  }
}

TEST(FreshnessGate, WorkedSequenceWithARefusedDelivery) {
  FreshnessGate gate;
  // Stale begins at 1.0, so 3.5 has a gap of 2.5 and earns the second notice, while 4.0 has 3.0
  // and earns no third. At 6.0 a new episode starts too soon after the stale notice of 3.5; at
  // 9.0, 5.5 s after it, one is due.
  run_gate_steps(gate, {
                           {0.0, "fresh", false, 0.0, false},
                           {1.0, "stale", true, 0.0, true},   // first stale notice
                           {2.0, "stale", false, 1.0, false},
                           {3.5, "stale", true, 2.5, true},   // sustained loss
                           {4.0, "stale", false, 3.0, false},
                           {5.0, "fresh", true, 4.0, true},   // recovery
                           {6.0, "stale", false, 0.0, false},  // 2.5 s after the last notice
                           {6.5, "fresh", false, 0.5, false},
                           {9.0, "stale", true, 0.0, false},   // due, delivery refused
                           {9.5, "stale", true, 0.5, true},    // due again
                       });
  EXPECT_TRUE(gate.states().at("k").notice);
  EXPECT_EQ(gate.states().at("k").pair_at, 9.5);
}

TEST(FreshnessGate, UnnotifiedOutagesUnknownAndClockSteps) {
  {
    SCOPED_TRACE("delivery always refused: the recovery after a long outage is due, after a blip not");
    FreshnessGate gate;
    run_gate_steps(gate, {
                             {0.0, "stale", true, 0.0, false},
                             {3.0, "fresh", true, 3.0, true},
                             {4.0, "stale", true, 0.0, false},
                             {4.5, "fresh", false, 0.5, false},
                             {6.0, "fresh", false, 2.0, false},  // stale_since stays: the gap grows
                         });
  }
  {
    SCOPED_TRACE("unknown is never due and opens a new episode for the next stale");
    FreshnessGate gate;
    // Unknown at 1.0 ends the episode begun at 0.0, so the gap at 4.5 is 4.5 - 2.0 = 2.5.
    run_gate_steps(gate, {
                             {0.0, "stale", true, 0.0, true},
                             {1.0, "unknown", false, 1.0, false},
                             {2.0, "stale", false, 0.0, false},  // new episode, notice still admitted
                             {4.5, "stale", true, 2.5, true},    // its sustained loss
                             {5.0, "stale", false, 3.0, false},
                         });
    const auto before = gate.states().at("k").pair_at;
    gate.admit("k", "unknown", 9.0);
    EXPECT_EQ(gate.states().at("k").pair_at, before);
  }
  {
    SCOPED_TRACE("onset admitted under 2.5 s gives exactly one more stale notice");
    FreshnessGate gate;
    // The step at 11.0 is delivered without being due. That must not use up the sustained notice,
    // still due at 12.6 - 10.0 = 2.6.
    run_gate_steps(gate, {
                             {10.0, "stale", true, 0.0, true},
                             {11.0, "stale", false, 1.0, true},
                             {12.6, "stale", true, 2.6, true},
                             {13.0, "stale", false, 3.0, true},
                             {20.0, "stale", false, 10.0, true},
                         });
  }
  {
    SCOPED_TRACE("a clock earlier than the episode start gives no negative gap");
    FreshnessGate gate;
    // 4.0 - 5.0 would be -1.0; the gap is held at 0.
    run_gate_steps(gate, {{5.0, "stale", true, 0.0, false}, {4.0, "stale", true, 0.0, false}});
  }
  FreshnessGate gate;
  EXPECT_THROW(gate.admit("never-seen", "stale", 1.0), std::out_of_range);
  EXPECT_TRUE(gate.states().empty());
}

TEST(EvidencePolicy, FieldSetsFollowTheInventory) {
  EXPECT_EQ(MODE_FIELDS().size(), 12u);
  EXPECT_EQ(CONTEXT_FIELDS().size(), 8u);
  EXPECT_EQ(CRITICAL_FIELDS().size(), 20u);
  EXPECT_TRUE(MODE_FIELDS().contains(GROUND));
  EXPECT_TRUE(MODE_FIELDS().contains("laminar/B738/autopilot/flight_direct_on"));
  EXPECT_TRUE(CONTEXT_FIELDS().contains(AGL));
  EXPECT_TRUE(CONTEXT_FIELDS().contains(HDEF));
  for (std::string_view key : MODE_FIELDS()) EXPECT_FALSE(CONTEXT_FIELDS().contains(key)) << key;
}

TEST(EvidencePolicy, DiagnosticHeight) {
  const auto field = [](Json raw, const char* freshness) { return Json{{"raw", std::move(raw)}, {"freshness", freshness}}; };
  // A null argument leaves the key out, so it stands for a missing field.
  const auto height = [&](Json agl, Json radio) {
    Json fields = Json::object();
    if (!agl.is_null()) fields[std::string(AGL)] = std::move(agl);
    if (!radio.is_null()) fields[std::string(RADIO_ALT)] = std::move(radio);
    return diagnostic_height(fields);
  };
  struct HeightCase {
    const char* name;
    Json agl;
    Json radio;
    std::optional<double> feet;
  };
  // AGL is in metres and radio height in feet: 100 becomes 328.08, 250 stays 250. The upper bound
  // applies to the raw metres, so 999999.9 passes although it is about 3.28 million feet.
  const std::vector<HeightCase> cases = {
      {"fresh AGL", field(100.0, "fresh"), nullptr, 328.0839895},
      {"stale AGL, fresh radio", field(100.0, "stale"), field(250, "fresh"), 250.0},
      {"negative AGL falls through", field(-0.3, "fresh"), field(40.0, "fresh"), 40.0},
      {"AGL zero", field(0, "fresh"), nullptr, 0.0},
      {"AGL 1e6", field(1000000, "fresh"), nullptr, std::nullopt},
      {"AGL just below", field(999999.9, "fresh"), nullptr, 999999.9 * 3.280839895},
      {"NaN", field(std::nan(""), "fresh"), nullptr, std::nullopt},
      {"infinity radio", nullptr, field(INFINITY, "fresh"), std::nullopt},
      {"text raw", field("100", "fresh"), nullptr, std::nullopt},
      {"unknown freshness", field(100.0, "unknown"), field(20.0, "stale"), std::nullopt},
      {"both missing", nullptr, nullptr, std::nullopt},
  };
  for (const HeightCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> got = height(c.agl, c.radio);
    // Stops before the dereference below when only one side holds a value.
    ASSERT_EQ(got.has_value(), c.feet.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.feet, 1e-9);
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::audit::evidence_policy
