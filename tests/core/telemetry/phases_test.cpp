/*
 * Pins down how flight phases turn into text and back. Each enum member has its own value text,
 * which parses back only in its exact spelling, while a more lenient conversion maps members,
 * loose text and JSON values onto the names used outside. The two differ around takeoff, where two
 * members share one external name, so sixteen members give fifteen names. Input that matches
 * nothing becomes preflight instead of an error.
 */
#include "flyvane_v2/core/telemetry/phases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {
namespace {

TEST(FlightPhase, MembersCarryTheirValueTextsInLifecycleOrder) {
  const std::vector<std::pair<FlightPhase, std::string_view>> expected{
      {FlightPhase::PREFLIGHT, "preflight"},
      {FlightPhase::FUELING, "fueling"},
      {FlightPhase::TAXI_OUT, "taxi_out"},
      {FlightPhase::TAKEOFF_CONFIG, "takeoff_config"},
      {FlightPhase::TAKEOFF_ROLL, "takeoff_roll"},
      {FlightPhase::LIFTOFF, "liftoff"},
      {FlightPhase::CLIMB, "climb"},
      {FlightPhase::CRUISE, "cruise"},
      {FlightPhase::DESCENT, "descent"},
      {FlightPhase::APPROACH, "approach"},
      {FlightPhase::FLARE, "flare"},
      {FlightPhase::TOUCHDOWN, "touchdown"},
      {FlightPhase::ROLLOUT, "rollout"},
      {FlightPhase::TAXI_IN, "taxi_in"},
      {FlightPhase::PARKED, "parked"},
      {FlightPhase::SHUTDOWN, "shutdown"},
  };
  // The loop indexes kFlightPhases by position, so a length mismatch has to stop the test before
  // any element is read.
  ASSERT_EQ(kFlightPhases.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [phase, value] = expected[i];
    SCOPED_TRACE(std::string(value));
    EXPECT_EQ(kFlightPhases[i], phase);
    EXPECT_EQ(flight_phase_value(phase), value);
    EXPECT_TRUE(phase == value);  // a member stands for its value text
    EXPECT_EQ(flight_phase_from_value(value), phase);
  }
  // Comparison and parsing want the exact value text. The enumerator's spelling, a different case
  // and the external name takeoff, which stands for two members, are all refused.
  EXPECT_FALSE(FlightPhase::CLIMB == std::string_view("CLIMB"));
  EXPECT_FALSE(flight_phase_from_value("Climb").has_value());
  EXPECT_FALSE(flight_phase_from_value("takeoff").has_value());
}

TEST(CanonicalSerializedPhases, AreTheFifteenExternalNames) {
  const std::vector<std::string_view> expected{"preflight", "fueling", "taxi_out", "takeoff_config", "takeoff",
                                               "climb",     "cruise",  "descent",  "approach",       "flare",
                                               "touchdown", "rollout", "taxi_in",  "parked",         "shutdown"};
  EXPECT_EQ(std::vector<std::string_view>(CANONICAL_SERIALIZED_PHASES.begin(), CANONICAL_SERIALIZED_PHASES.end()),
            expected);
  // Converting an external name a second time must change nothing. That includes takeoff, which is
  // no member's value text and so needs handling beyond the parse.
  for (std::string_view name : CANONICAL_SERIALIZED_PHASES) {
    EXPECT_EQ(canonical_serialized_phase(name), name);
  }
}

TEST(CanonicalSerializedPhase, MapsMembersOntoTheExternalContract) {
  for (FlightPhase phase : kFlightPhases) {
    const std::string_view result = canonical_serialized_phase(phase);
    SCOPED_TRACE(std::string(flight_phase_value(phase)));
    if (phase == FlightPhase::TAKEOFF_ROLL || phase == FlightPhase::LIFTOFF) {
      EXPECT_EQ(result, "takeoff");
    } else {
      EXPECT_EQ(result, flight_phase_value(phase));
    }
    // A new member without an external name would come back under its own text, pass the check
    // above and be caught here.
    EXPECT_NE(std::find(CANONICAL_SERIALIZED_PHASES.begin(), CANONICAL_SERIALIZED_PHASES.end(), result),
              CANONICAL_SERIALIZED_PHASES.end());
  }
}

TEST(CanonicalSerializedPhase, NormalisesTextAndFallsBackToPreflight) {
  struct Case {
    std::optional<std::string_view> input;
    std::string_view expected;
  };
  // Outer white space is stripped and case is folded before the lookup, but the inside is left as
  // it is, so climb cruise and taxi-out miss. The no-break space literal is closed before climb
  // because the hex escape would otherwise take the c as another digit.
  const Case cases[] = {
      {"takeoff_roll", "takeoff"},
      {"  LIFTOFF\t", "takeoff"},
      {"Takeoff_Roll\n", "takeoff"},
      {"takeoff", "takeoff"},
      {" CRUISE ", "cruise"},
      {"Taxi_In", "taxi_in"},
      {"\xC2\xA0"
       "climb"
       "\xE2\x80\x83",
       "climb"},  // no-break space, em space
      {"\x1C"
       "parked"
       "\x1F",
       "parked"},  // separators count as white space
      {"taxi-out", "preflight"},
      {"climb cruise", "preflight"},
      {"landing", "preflight"},
      {"", "preflight"},
      {"   ", "preflight"},
      {std::nullopt, "preflight"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input ? "'" + std::string(*c.input) + "'" : std::string("absent"));
    EXPECT_EQ(canonical_serialized_phase(c.input), c.expected);
  }
  const std::string owned = " Approach ";
  EXPECT_EQ(canonical_serialized_phase(owned), "approach");
  EXPECT_EQ(canonical_serialized_phase(std::optional<std::string>("flare")), "flare");
}

TEST(CanonicalSerializedPhase, JudgesOtherValuesByTheirTextForm) {
  struct Case {
    const char* name;
    Json input;
    std::string_view expected;
  };
  // Of these inputs only the two strings with a phase in them reach a name other than preflight. A
  // list is not unwrapped, even when its one element is a valid phase.
  const Case cases[] = {
      {"null", Json(nullptr), "preflight"},
      {"false", Json(false), "preflight"},
      {"true", Json(true), "preflight"},
      {"zero", Json(0), "preflight"},
      {"zero real", Json(0.0), "preflight"},
      {"number", Json(5), "preflight"},
      {"empty text", Json(""), "preflight"},
      {"text", Json(" Descent "), "descent"},
      {"alias text", Json("LIFTOFF"), "takeoff"},
      {"list", Json::array({"climb"}), "preflight"},
      {"empty mapping", Json::object(), "preflight"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonical_serialized_phase_from_json(c.input), c.expected);
  }
}

}  // namespace
}  // namespace flyvane_v2::core
