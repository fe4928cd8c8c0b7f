/*
 * Feeds pairs of telemetry points to the transport classification and checks which changes make a
 * point critical. The classifier keeps the last session and a snapshot of the last point in
 * variables owned by its caller, and compares the next point with them, so the order of the calls
 * decides the result. A critical point gets its reasons, a preservation rank and a semantic key
 * made of session, reasons and phase; an ordinary one gets none of these. The tests reduce each
 * result to one line of text, so that a whole case fits in one table row.
 */
#include "flyvane_v2/launcher/outbound/live_telemetry_classification.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

// The metadata shared by both points of a row unless it says otherwise, so that the phase does not
// change by accident.
Json cruise() { return Json{{"phase", "cruise"}}; }

// What one point consists of: its metadata and a function that sets fields on the bare sample. An
// empty {} is an ordinary cruise point.
struct PointSpec {
  Json metadata = cruise();
  std::function<void(core::TelemetrySample&)> fields = [](core::TelemetrySample&) {};
};

// "reasons|rank|key" of one classification; "-" for an ordinary point.
std::string summary(const TransportPointClassification& c) {
  // An ordinary point has to come with rank 0 and no key. Anything else gives a text that matches
  // no expected value, so the row fails instead of hiding the leftover.
  if (!c.critical()) return c.preservation_rank == 0 && !c.semantic_key ? "-" : "ordinary with a rank or key";
  std::string reasons;
  // The reasons are joined in the order given, so the tests pin down that order too.
  for (const std::string& reason : c.critical_reasons) reasons += (reasons.empty() ? "" : ",") + reason;
  return reasons + "|" + std::to_string(c.preservation_rank) + "|" + c.semantic_key.value_or("none");
}

// Owns the state that the classification reads and updates, so consecutive classify calls on one
// object are judged against each other.
struct Classifier {
  std::optional<std::string> session;
  std::optional<Json> snapshot;
  std::string classify(std::string_view session_id, const PointSpec& spec, bool no_metadata = false) {
    // The timestamp is the same for each point, which keeps time out of the comparison.
    core::TelemetrySample sample("msfs", 10.0);
    spec.fields(sample);
    // no_metadata passes a null pointer, a case distinct from metadata that is present but empty.
    return summary(classify_transport_telemetry_sample(session, snapshot, session_id, sample,
                                                       no_metadata ? nullptr : &spec.metadata));
  }
};

TEST(LiveTelemetryClassification, ReasonsRanksAndKeysAgainstThePreviousPoint) {
  const auto on_ground = [](bool value) { return [value](core::TelemetrySample& s) { s.on_ground = value; }; };
  struct Row {
    const char* name;
    PointSpec first;
    PointSpec second;
    std::string expected;  // of the second point
  };
  // When several reasons meet, the highest rank wins: a phase change (1) together with a touchdown
  // (4) gives 4. The key carries the phase of the second point, or "-" if it has none. A value
  // that merely disappears, such as ground state, touchdown sequence or score event, is no reason,
  // but losing the phase is one. Generation and segment already count when they go from unset to a
  // number.
  const Row rows[] = {
      {"same snapshot", {}, {}, "-"},
      {"phase case and blanks", {}, {Json{{"phase", " Cruise "}}}, "-"},
      {"phase to none", {}, {Json{{"phase", ""}}}, "phase_transition|1|s:phase_transition:-"},
      {"ground true to false", {cruise(), on_ground(true)}, {cruise(), on_ground(false)},
       "air_ground_transition|3|s:air_ground_transition:cruise"},
      {"ground to unknown", {cruise(), on_ground(true)}, {}, "-"},
      {"wow stands in for on_ground", {cruise(), on_ground(true)}, {cruise(), [](core::TelemetrySample& s) { s.wow = true; }},
       "-"},
      {"touchdown detected", {Json{{"phase", "cruise"}, {"touchdown_detected", false}}},
       {Json{{"phase", "cruise"}, {"touchdown_detected", true}}}, "touchdown_evidence|4|s:touchdown_evidence:cruise"},
      {"touchdown cleared", {Json{{"phase", "cruise"}, {"touchdown_detected", true}}}, {}, "-"},
      {"touchdown number 1 is not true", {}, {Json{{"phase", "cruise"}, {"touchdown_detected", 1}}}, "-"},
      {"touchdown sequence 1 to 2", {Json{{"phase", "cruise"}, {"touchdown_sequence", 1}}},
       {Json{{"phase", "cruise"}, {"touchdown_sequence", 2}}}, "touchdown_evidence|4|s:touchdown_evidence:cruise"},
      {"touchdown sequence to none", {Json{{"phase", "cruise"}, {"touchdown_sequence", 2}}}, {}, "-"},
      {"phase and touchdown", {Json{{"phase", "flare"}}}, {Json{{"phase", "touchdown"}, {"touchdown_detected", true}}},
       "phase_transition,touchdown_evidence|4|s:phase_transition,touchdown_evidence:touchdown"},
      {"touchdown without phase", {Json{{"phase", nullptr}}}, {Json{{"touchdown_detected", true}}},
       "touchdown_evidence|4|s:touchdown_evidence:-"},
      {"airborne", {}, {Json{{"phase", "cruise"}, {"has_confirmed_airborne", true}}},
       "airborne_transition|3|s:airborne_transition:cruise"},
      {"reconnect", {}, {cruise(), [](core::TelemetrySample& s) { s.source_generation = 2; }},
       "sim_reconnect_boundary|2|s:sim_reconnect_boundary:cruise"},
      {"segment and integrity",
       {cruise(), [](core::TelemetrySample& s) { s.integrity_state = "running"; }},
       {cruise(), [](core::TelemetrySample& s) {
          s.track_segment_id = 3;
          s.integrity_state = " RECOVERING ";
        }},
       "track_segment_boundary,integrity_boundary|2|s:track_segment_boundary,integrity_boundary:cruise"},
      {"score event", {Json{{"phase", "cruise"}, {"score_event_seq", 4}}},
       {Json{{"phase", "cruise"}, {"score_event_seq", 5}}}, "score_event|1|s:score_event:cruise"},
      {"score event to none", {Json{{"phase", "cruise"}, {"score_event_seq", 5}}}, {}, "-"},
      {"recovered teleport", {}, {Json{{"phase", "cruise"}, {"telemetry_segment_boundary", true}}},
       "recovery_boundary|2|s:recovery_boundary:cruise"},
  };
  for (const Row& row : rows) {
    // A fresh classifier for each row, so that no row is judged against the point of another.
    Classifier classifier;
    // The first point has no predecessor and is just a baseline, even where it already carries a
    // touchdown flag or a ground state. Only the start is compared because the phase at the end of
    // the key differs between rows.
    EXPECT_TRUE(classifier.classify("s", row.first).starts_with("session_baseline|1|s:session_baseline:")) << row.name;
    EXPECT_EQ(classifier.classify("s", row.second), row.expected) << row.name;
  }
}

TEST(LiveTelemetryClassification, BaselinesPerSessionRebaseAndMissingMetadata) {
  Classifier classifier;
  // A rebase flag on the sample speaks for itself and needs no previous point, so it joins the
  // baseline here and lifts the rank from 1 to 2.
  const PointSpec rebase{Json{{"phase", "taxi"}}, [](core::TelemetrySample& s) { s.track_rebase = true; }};
  EXPECT_EQ(classifier.classify("A", rebase), "session_baseline,recovery_boundary|2|A:session_baseline,"
                                              "recovery_boundary:taxi");
  EXPECT_EQ(classifier.classify("B", {}), "session_baseline|1|B:session_baseline:cruise");
  // One session is remembered at a time: after B, a return to A starts with a new baseline. The
  // next identical point of A is ordinary again.
  EXPECT_EQ(classifier.classify("A", {}), "session_baseline|1|A:session_baseline:cruise");
  EXPECT_EQ(classifier.classify("A", {}), "-");

  // Without metadata only the sample speaks: no phase, no touchdown, not airborne.
  Classifier bare;
  EXPECT_EQ(bare.classify("A", {}, /*no_metadata=*/true), "session_baseline|1|A:session_baseline:-");
  // The two flags read false when nothing is known, while the other members are null. Those are
  // the values the next point is compared with.
  EXPECT_EQ(test::compact_text(*bare.snapshot),
            R"({"phase":null,"ground_state":null,"touchdown_sequence":null,"touchdown_detected":false,)"
            R"("airborne":false,"track_segment_id":null,"source_generation":null,"integrity_state":null,)"
            R"("score_event_seq":null})");
  EXPECT_EQ(bare.classify("A", PointSpec{Json::array()}), "-");  // metadata that is no mapping counts as empty
}

}  // namespace
}  // namespace flyvane_v2::launcher
