/*
 * Checks how the registry of running flights names, lists, replaces and removes its entries. A
 * start payload goes in through register_started, which returns the key it was stored under. The
 * listing and the JSON snapshot read the entries back, and register_finished looks for the entry a
 * finish belongs to and returns its key, or nothing. Each test works on registries of its own, so
 * no state passes from one to the next.
 */
#include "flyvane_v2/core/session/flight_registry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::core {
namespace {

// Reduces the listing to its keys in listing order, so a test can compare the whole sequence at
// once.
std::vector<std::string> keys(const ActiveFlightRegistry& registry) {
  std::vector<std::string> out;
  for (const auto& summary : registry.list_active_flights()) out.push_back(summary.registry_key);
  return out;
}

TEST(FlightRegistry, KeyForms) {
  struct Row {
    const char* name;
    FlightStartedPayload payload;
    const char* key;
  };
  // The key comes from the first source that has a value: session id, flight id, route, then time.
  // One known route part is enough, and each unset slot becomes a dash, so a lone call sign A:B
  // gives route:-:A:B:-:-. Times are written as Python writes floats: 5.0 keeps its fraction and
  // 1e16 becomes 1e+16.
  const Row rows[] = {
      {"trimmed session id", {.session_id = "  s-1\t"}, "session:s-1"},
      {"blank session id falls to the flight id", {.session_id = " \x1f", .flight_id = "F9"}, "flight:F9"},
      {"route: simulator before call sign, unset parts as -",
       {.sim = "msfs", .departure_icao = "EDDF", .callsign = "ABC1"},
       "route:msfs:ABC1:EDDF:-"},
      {"colons are not escaped", {.callsign = "A:B"}, "route:-:A:B:-:-"},
      {"case is kept", {.sim = "MSFS", .callsign = "abc1"}, "route:MSFS:abc1:-:-"},
      {"anonymous", {}, "anonymous"},
      {"anonymous with an integral time", {.timestamp = 5.0}, "anonymous:5.0"},
      {"anonymous with a fraction", {.timestamp = 5.25}, "anonymous:5.25"},
      {"anonymous with a large time", {.timestamp = 1e16}, "anonymous:1e+16"},
      {"anonymous with a tiny time", {.timestamp = 1e-05}, "anonymous:1e-05"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ActiveFlightRegistry registry;
    EXPECT_EQ(registry.register_started(row.payload), row.key);
  }
}

TEST(FlightRegistry, SummaryAndSnapshot) {
  ActiveFlightRegistry registry;
  FlightStartedPayload start{.timestamp = 12.5, .session_id = " s-1 ", .flight_id = "F1", .sim = "xplane",
                             .aircraft = "B738", .profile_name = "zibo", .departure_icao = "EDDF",
                             .arrival_icao = "LOWW", .callsign = "DLH1", .pilot_name = "Ann"};
  start.metadata["gate"] = "A1";
  (void)registry.register_started(start);
  (void)registry.register_started({.session_id = "s-2"});
  Json snapshot = build_active_flights_snapshot(registry);
  // Comparing text pins the field order too. Unset fields appear as null rather than being left
  // out, and metadata is an empty object.
  EXPECT_EQ(pyjson::dumps_compact(snapshot),
            R"([{"registry_key":"session:s-1","session_id":"s-1","flight_id":"F1","sim":"xplane","aircraft":"B738",)"
            R"("profile_name":"zibo","departure_icao":"EDDF","arrival_icao":"LOWW","callsign":"DLH1",)"
            R"("pilot_name":"Ann","started_at":12.5,"metadata":{"gate":"A1"}},)"
            R"({"registry_key":"session:s-2","session_id":"s-2","flight_id":null,"sim":null,"aircraft":null,)"
            R"("profile_name":null,"departure_icao":null,"arrival_icao":null,"callsign":null,"pilot_name":null,)"
            R"("started_at":null,"metadata":{}}])");
  // The snapshot must be a deep copy: an edit to its nested metadata may not reach the registry.
  snapshot[0]["metadata"]["gate"] = "B2";
  EXPECT_EQ(registry.list_active_flights()[0].metadata["gate"], "A1");

  // A second start under the same key replaces the summary whole and keeps its place.
  EXPECT_EQ(registry.register_started({.timestamp = 12.5, .session_id = "s-1", .callsign = "NEW1"}), "session:s-1");
  EXPECT_EQ(registry.active_count(), 2U);
  const auto replaced = registry.list_active_flights()[0];
  EXPECT_EQ(replaced.callsign, "NEW1");
  // The new payload had no flight id, so the old F1 must be gone; nothing is merged from the
  // replaced summary.
  EXPECT_FALSE(replaced.flight_id.has_value());
  EXPECT_TRUE(replaced.metadata.empty());

  registry.clear();
  EXPECT_EQ(registry.active_count(), 0U);
  EXPECT_EQ(build_active_flights_snapshot(registry), Json::array());
}

TEST(FlightRegistry, FinishMatching) {
  struct Row {
    const char* name;
    std::vector<FlightStartedPayload> starts;
    FlightFinishedPayload finish;
    // The key expected to be removed, or nullopt when the finish should match no entry.
    std::optional<std::string> removed;
  };
  // When the finish's own key is not stored, the flight id is tried before the call sign. A
  // simulator named by the finish must equal the stored one, so msfs matches neither an entry
  // without a simulator nor one with xplane; a finish without a simulator matches on call sign
  // alone. An empty finish removes nothing, even though an empty start is stored as anonymous.
  const Row rows[] = {
      {"own key", {{.session_id = "s1"}}, {.session_id = "s1"}, "session:s1"},
      {"flight id of a flight stored under its session",
       {{.session_id = "s1", .flight_id = "F1"}},
       {.flight_id = "F1"},
       "session:s1"},
      {"call sign and simulator must both match",
       {{.session_id = "s1", .callsign = "ABC"}, {.session_id = "s2", .sim = "xplane", .callsign = "ABC"}},
       {.sim = "msfs", .callsign = "ABC"},
       std::nullopt},
      {"call sign alone matches the first entry",
       {{.session_id = "s1", .callsign = "ABC"}, {.session_id = "s2", .sim = "msfs", .callsign = "ABC"}},
       {.callsign = "ABC"},
       "session:s1"},
      {"airports without a call sign never match",
       {{.session_id = "s1", .departure_icao = "EDDF", .arrival_icao = "LOWW"}},
       {.departure_icao = "EDDF", .arrival_icao = "LOWW"},
       std::nullopt},
      {"a flight-id match outranks an earlier call-sign match",
       {{.session_id = "sA", .flight_id = "other", .callsign = "C"}, {.session_id = "sB", .flight_id = "F"}},
       {.flight_id = "F", .callsign = "C"},
       "session:sB"},
      {"a session-id match outranks an earlier flight-id match",
       {{.session_id = "sA", .flight_id = "F"}, {.flight_id = "G", .sim = "x"}},
       {.session_id = "G2", .flight_id = "F"},
       "session:sA"},
      {"anonymous time must give the same text",
       {{.timestamp = 5.0}},
       {.timestamp = 5.000001},
       std::nullopt},
      {"anonymous time", {{.timestamp = 5.0}}, {.timestamp = 5.0}, "anonymous:5.0"},
      {"finish without anything", {{}}, {}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ActiveFlightRegistry registry;
    for (const auto& start : row.starts) (void)registry.register_started(start);
    EXPECT_EQ(registry.register_finished(row.finish), row.removed);
    // The count shows that a match removes exactly one entry and a miss removes none.
    EXPECT_EQ(registry.active_count(), row.starts.size() - (row.removed ? 1 : 0));
  }
}

TEST(FlightRegistry, RepeatedFinishAndStartOrder) {
  ActiveFlightRegistry registry;
  (void)registry.register_started({.timestamp = 20.0, .session_id = "a"});
  (void)registry.register_started({.session_id = "d"});
  (void)registry.register_started({.timestamp = std::numeric_limits<double>::quiet_NaN(), .session_id = "c"});
  (void)registry.register_started({.timestamp = 10.0, .session_id = "b"});
  (void)registry.register_started({.timestamp = 10.0, .session_id = "e"});
  // Timed flights come first in ascending order: 10, 10, 20. The NaN time and the missing time
  // both go last; NaN compares false with every number, so it cannot be ordered by plain
  // comparison. Here c was registered after d but is listed before it.
  EXPECT_EQ(keys(registry), (std::vector<std::string>{"session:b", "session:e", "session:a", "session:c", "session:d"}));

  EXPECT_EQ(registry.register_finished({.session_id = "a"}), "session:a");
  // A repeated finish finds no entry and leaves the four others alone.
  EXPECT_EQ(registry.register_finished({.session_id = "a"}), std::nullopt);
  EXPECT_EQ(registry.active_count(), 4U);
  // A key stored again after its removal goes to the end of the registry order.
  (void)registry.register_started({.session_id = "a", .callsign = "Z"});
  (void)registry.register_started({.session_id = "f", .callsign = "Z"});
  // Both a and f carry call sign Z, and the scan takes the first in registry order, which is a.
  EXPECT_EQ(registry.register_finished({.callsign = "Z"}), "session:a");
}

}  // namespace
}  // namespace flyvane_v2::core
