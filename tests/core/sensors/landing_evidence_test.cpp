/*
 * Drives a LandingEvidenceRecorder through its public calls and checks what it holds after them.
 * Rows enter by ingest or ingest_taken and collect in a rolling pre-contact buffer. Arming and
 * then begin_attempt seed a capture from that buffer, and finalize, fail_partial or
 * archive_attempt end it. Sequence numbers decide which rows are taken and how many count as
 * dropped, so many expectations are worked out from gaps in the numbering. The small helpers build
 * rows and samples with known numbers and times, against a clock that stands still.
 */
#include "flyvane_v2/core/sensors/landing_evidence.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

using ::flyvane_v2::test::compact_text;

// The clock stays at 08:30:00 while samples with a receive time carry 08:00:00, so a timestamp in
// a result tells which of the two it came from.
LandingEvidenceRecorder recorder() {
  return LandingEvidenceRecorder([] { return test::utc(2026, 12, 19, 8, 30, 0); });
}

// A row as the session runtime projects one from a sample (numbered by source_sequence).
Json row(std::int64_t sequence) { return parse_json(R"({"source_sequence": )" + std::to_string(sequence) + "}"); }

// Both ends are included: rows(2, 3) gives two rows.
std::vector<Json> rows(std::int64_t first, std::int64_t last) {
  std::vector<Json> out;
  for (std::int64_t i = first; i <= last; ++i) out.push_back(row(i));
  return out;
}

// A row without source_sequence reads as -1, so an unnumbered row still takes a place in the
// comparison instead of shifting the rest.
template <class Rows>
std::vector<std::int64_t> sequences(const Rows& stored) {
  std::vector<std::int64_t> out;
  for (const Json& r : stored) out.push_back(r.contains("source_sequence") ? r["source_sequence"].get<std::int64_t>() : -1);
  return out;
}

// The receive time is set only along with a monotonic time. sample(1) therefore has neither and
// makes the recorder fall back, while sample(1, 10.0) has both.
TelemetrySample sample(std::optional<std::int64_t> sequence, std::optional<double> monotonic = std::nullopt) {
  TelemetrySample s("msfs", 1.0);
  s.listener_packet_sequence = sequence;
  s.received_monotonic = monotonic;
  s.aircraft_profile = "a320";
  if (monotonic) s.received_at_utc = "2026-12-19T08:00:00Z";
  return s;
}

// Armed and capturing attempt 1, first contact at monotonic 10.0.
LandingEvidenceRecorder capturing() {
  // Arming must come before begin_attempt, which a rolling recorder refuses while unarmed. Nothing
  // has been ingested yet, so the capture starts empty and later row counts come from the test's
  // own ingests.
  LandingEvidenceRecorder r = recorder();
  r.arm_from_confirmed_airborne();
  r.begin_attempt(sample(1, 10.0));
  return r;
}

TEST(LandingEvidenceRecorder, IngestSequenceAccounting) {
  LandingEvidenceRecorder r = recorder();
  const std::vector<Json> first = {row(500), row(501), row(503)};
  r.ingest(first);
  EXPECT_EQ(sequences(r.pre_contact_samples()), (std::vector<std::int64_t>{500, 501, 503}));
  EXPECT_EQ(r.last_source_sequence(), 503);
  // The first row sets the watermark, so the numbers below 500 are not counted as lost. From 501
  // to 503 one number is missing: 503 - 501 - 1 = 1.
  EXPECT_EQ(r.dropped_sample_count(), 1);
  EXPECT_TRUE(r.truncated());

  r.reset();
  // Once 7 is taken, the second 7, the 6, the 0 and the -2 are not above the watermark, and the
  // last two items are not objects. They are skipped without counting as a gap, so truncated stays
  // false.
  const std::vector<Json> repeats = {row(6), row(7), row(7), row(6), row(0), row(-2), Json(8), Json::array()};
  r.ingest(repeats);
  EXPECT_EQ(sequences(r.pre_contact_samples()), (std::vector<std::int64_t>{6, 7}));
  EXPECT_FALSE(r.truncated());

  // evidence_sequence first, source_sequence when it does not convert; neither: stored unnumbered.
  const std::vector<Json> numbering = {parse_json(R"({"evidence_sequence": "x", "source_sequence": 12})"),
                                       parse_json(R"({"vs_fpm": -100.0})"),
                                       parse_json(R"({"evidence_sequence": 13, "source_sequence": 2})")};
  // The watermark is still 7 here. The first row counts as 12, leaving four numbers missing. The
  // last counts as 13; read as 2 it would be below the watermark and lost. Two stored rows plus
  // these three make five.
  r.ingest(numbering);
  EXPECT_EQ(r.pre_contact_samples().size(), 5U);
  EXPECT_EQ(r.last_source_sequence(), 13);
  EXPECT_EQ(r.dropped_sample_count(), 4);  // 8..11

  r.reset();
  r.ingest(rows(1, 65));
  EXPECT_EQ(r.pre_contact_samples().size(), PRE_CONTACT_SAMPLE_COUNT);
  EXPECT_EQ(sequences(r.pre_contact_samples()).front(), 2);
  // Row 1 left because the buffer holds 64 rows. That is ordinary turnover, not loss, so the drop
  // count stays at 0.
  EXPECT_EQ(r.dropped_sample_count(), 0);
}

// Numbering goes on after the capture has ended, whichever way it ended: a late row is not stored,
// yet it still moves the watermark and shows a gap.
TEST(LandingEvidenceRecorder, FinishedOrFailedRecorderKeepsNoRowsButCountsGaps) {
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "failed_partial" : "complete");
    LandingEvidenceRecorder r = capturing();
    r.ingest(rows(2, 3));
    if (failed) {
      r.fail_partial(Error{"ValueError", "bad"});
    } else {
      (void)r.finalize("flight_finished");
    }
    const std::vector<Json> late = {row(4), row(9)};
    r.ingest(late);
    EXPECT_EQ(r.samples().size(), 2U);
    EXPECT_TRUE(r.pre_contact_samples().empty());
    // The watermark stood at 3, so row 4 follows on and row 9 leaves 5 to 8 missing.
    EXPECT_EQ(r.dropped_sample_count(), 4);
    EXPECT_TRUE(r.truncated());
  }
}

TEST(LandingEvidenceRecorder, CaptureCapKeepsTheContactRows) {
  LandingEvidenceRecorder r = capturing();
  r.ingest(rows(1, 256));
  // Reaching the cap exactly loses nothing; it is the 257th row that forces one out.
  ASSERT_EQ(r.samples().size(), MAX_HIGH_RATE_SAMPLES);
  EXPECT_FALSE(r.truncated());
  const std::vector<Json> one = {row(257)};
  r.ingest(one);
  // The first 96 rows are held and the rest act as a window over the newest. Row 97 makes way for
  // 257, leaving 1 to 96 and 98 to 257, which is 96 + 160 = 256 rows.
  const auto kept = sequences(r.samples());
  EXPECT_EQ(kept.size(), MAX_HIGH_RATE_SAMPLES);
  EXPECT_EQ(kept[95], 96);
  EXPECT_EQ(kept[96], 98);  // the row at position 96 was dropped
  EXPECT_EQ(kept.back(), 257);
  EXPECT_EQ(r.dropped_sample_count(), 1);
  EXPECT_TRUE(r.truncated());
}

// A tick's rows arrive together; past the cap they must leave the buffer exactly as the
// same rows ingested one at a time would, however many rows the batch holds, and rows handed
// over leave the window the rows copied leave.
TEST(LandingEvidenceRecorder, CappedBatchesKeepWhatOneRowAtATimeKeeps) {
  // Sizes 1 and 25 stay below the cap through the three ticks. 160 is the room behind the 96
  // contact rows, so 160 and 161 sit on either side of a batch that replaces that whole tail, and
  // 300 and 700 pass the 256-row cap in one call.
  for (const std::int64_t batch : {1, 25, 160, 161, 300, 700}) {
    SCOPED_TRACE(batch);
    LandingEvidenceRecorder together = capturing();
    LandingEvidenceRecorder singly = capturing();
    LandingEvidenceRecorder taken = capturing();
    std::int64_t next = 1;
    for (int tick = 0; tick < 3; ++tick) {
      together.ingest(rows(next, next + batch - 1));
      for (std::int64_t i = next; i < next + batch; ++i) singly.ingest(std::vector<Json>{row(i)});
      std::vector<Json> handed = rows(next, next + batch - 1);
      // These two edits show that rows handed over are still normalised: the text is trimmed and
      // its token masked, and a member the recorder does not keep is removed.
      handed.front()["on_ground_source"] = " token=abc ";
      handed.back()["unknown"] = 1;
      taken.ingest_taken(handed);
      next += batch;
    }
    EXPECT_EQ(sequences(together.samples()), sequences(singly.samples()));
    EXPECT_EQ(together.dropped_sample_count(), singly.dropped_sample_count());
    EXPECT_EQ(together.truncated(), singly.truncated());
    EXPECT_EQ(sequences(taken.samples()), sequences(together.samples()));
    EXPECT_EQ(taken.dropped_sample_count(), together.dropped_sample_count());
    // With 25 rows a tick the first batch fills positions 0 to 24, so its edited front and back
    // rows are found at those two ends.
    if (batch == 25) {
      EXPECT_EQ(compact_text(taken.samples()[0]), R"({"source_sequence":1,"on_ground_source":"token=***REDACTED***"})");
      EXPECT_EQ(compact_text(taken.samples()[24]), R"({"source_sequence":25})");
    }
  }
}

TEST(LandingEvidenceRecorder, TransitionLimitAndEventForm) {
  LandingEvidenceRecorder r = recorder();
  // Before any contact an event has no relative time; arming empties the list.
  r.record_transition("source_continuity_break", sample(3, 1.0), {.reason = "aircraft_reload"});
  EXPECT_EQ(compact_text(r.transitions()[0]),
            R"({"event_type":"source_continuity_break","observed_at_utc":"2026-12-19T08:00:00Z","source_sequence":3,)"
            R"("reason":"aircraft_reload"})");
  r.arm_from_confirmed_airborne();
  EXPECT_TRUE(r.transitions().empty());

  // Contact at monotonic 0.0 makes an event's relative_ms simply its own monotonic time in
  // milliseconds, so 0.25 gives 250.
  r.begin_attempt(sample(1, 0.0));
  TelemetrySample later = sample(9, 0.25);
  later.gs_kts = 120.0;
  // A number that is not finite is left out of the event altogether, so the expected text below
  // has no vs_fpm.
  later.vs_fpm = std::numeric_limits<double>::quiet_NaN();
  later.vertical_g = 1.4;
  r.record_transition("bounce_count_incremented", later,
                      {.reason = "  recontact  ", .airborne_dwell_ms = 420, .bounce_count = 1, .ground_state = false,
                       .ground_source = "wow"});
  EXPECT_EQ(compact_text(r.transitions()[1]),
            R"({"event_type":"bounce_count_incremented","relative_ms":250,"observed_at_utc":"2026-12-19T08:00:00Z",)"
            R"("source_sequence":9,"ground_state":false,"ground_state_source":"wow","airborne_dwell_ms":420,)"
            R"("gs_kts":120.0,"vertical_g":1.4,"bounce_count":1,"reason":"recontact"})");
  EXPECT_EQ(r.transitions()[0]["relative_ms"], 0);
  // Halves round to the even neighbour: 2.5 ms becomes 2 and 3.5 ms becomes 4. Plain rounding up
  // would give 3 for the first.
  r.record_transition("halves", sample(std::nullopt, 0.0025));
  r.record_transition("halves", sample(std::nullopt, 0.0035));
  r.record_transition("before", sample(std::nullopt, -0.5));
  r.record_transition("no time", sample(std::nullopt));
  EXPECT_EQ(r.transitions()[2]["relative_ms"], 2);
  EXPECT_EQ(r.transitions()[3]["relative_ms"], 4);
  EXPECT_EQ(r.transitions()[4]["relative_ms"], -500);
  EXPECT_FALSE(r.transitions()[5].contains("relative_ms"));

  // Six events are already stored, so this fills the list to its limit exactly, which does not yet
  // mark the recorder truncated.
  for (std::size_t i = r.transitions().size(); i < MAX_TRANSITION_EVENTS; ++i) r.record_transition("e", sample(1));
  EXPECT_FALSE(r.truncated());
  r.record_transition("lost", sample(1));
  EXPECT_EQ(r.transitions().size(), MAX_TRANSITION_EVENTS);
  EXPECT_TRUE(r.truncated());
  // A refused event sets truncated but is not a sample, so the count of dropped rows does not
  // move.
  EXPECT_EQ(r.dropped_sample_count(), 0);
}

TEST(LandingEvidenceRecorder, ArmingAndAttempts) {
  LandingEvidenceRecorder r = recorder();
  r.ingest(rows(1, 70));
  r.begin_attempt(sample(71, 1.0));
  EXPECT_EQ(r.capture_status(), "rolling_pre_contact");  // not armed: refused, no event
  EXPECT_TRUE(r.transitions().empty());

  r.arm_from_confirmed_airborne();
  // Arming cuts the buffer down to its newest row, so old flight data does not lead into the
  // attempt.
  EXPECT_EQ(sequences(r.pre_contact_samples()), (std::vector<std::int64_t>{70}));
  r.ingest(rows(71, 140));
  r.begin_attempt(sample(141, 1.0));
  EXPECT_EQ(r.capture_status(), "capturing");
  EXPECT_EQ(r.attempt_sequence(), 1);
  // Row 70 and rows 71 to 140 make 71 rows, of which the buffer keeps 77 to 140. The capture is
  // seeded with a copy of those 64.
  EXPECT_EQ(r.samples().size(), 64U);
  EXPECT_EQ(r.pre_contact_samples().size(), 64U);  // the buffer keeps its rows
  // During a capture, begin_attempt adds its event under the given name but starts nothing new, so
  // the attempt number stays at 1.
  r.begin_attempt(sample(142, 1.5), "recovered_contact_candidate");
  EXPECT_EQ(r.attempt_sequence(), 1);
  EXPECT_EQ(r.transitions().size(), 2U);

  // A go-around before any archive: the capture is discarded and its number reused.
  r.ingest(rows(141, 145));
  r.arm_from_confirmed_airborne();
  EXPECT_EQ(r.attempt_sequence(), 0);
  EXPECT_EQ(r.capture_status(), "rolling_pre_contact");
  EXPECT_TRUE(r.samples().empty());
  EXPECT_TRUE(r.transitions().empty());
  // Rows 141 to 145 went into the capture while the buffer still ended at 140. Finding 145 here
  // shows that the newest captured row is carried back when the capture is discarded.
  EXPECT_EQ(sequences(r.pre_contact_samples()), (std::vector<std::int64_t>{145}));
  r.arm_from_confirmed_airborne();  // armed and rolling: refused
  EXPECT_EQ(r.pre_contact_samples().size(), 1U);
  r.begin_attempt(sample(146, 2.0));
  EXPECT_EQ(r.attempt_sequence(), 1);

  (void)r.finalize("");
  EXPECT_EQ(r.capture_status(), "complete");
  r.arm_from_confirmed_airborne();  // after finalize: refused
  EXPECT_EQ(r.capture_status(), "complete");
  // A finished attempt may be followed by a new one, seeded from the buffer as it stood.
  r.begin_attempt(sample(150, 3.0));
  // The attempt is accepted straight from the complete status. The finished attempt keeps number
  // 1, so this one takes 2.
  EXPECT_EQ(r.attempt_sequence(), 2);
  EXPECT_EQ(sequences(r.samples()), (std::vector<std::int64_t>{145}));
}

// The contact sample has no receive text and no monotonic time. The recorder's clock can supply
// the first, but nothing stands in for the second, so the event has no relative_ms.
TEST(LandingEvidenceRecorder, FirstContactTimeFallsBackToTheClock) {
  LandingEvidenceRecorder r = recorder();
  r.arm_from_confirmed_airborne();
  r.begin_attempt(sample(1));
  const Json document = r.snapshot();
  EXPECT_EQ(document["first_contact_at"], "2026-12-19T08:30:00Z");
  EXPECT_EQ(document["capture_started_at"], "2026-12-19T08:30:00Z");
  EXPECT_FALSE(r.first_contact_monotonic().has_value());
  EXPECT_FALSE(r.transitions()[0].contains("relative_ms"));
}

TEST(LandingEvidenceRecorder, ArchiveKeepsTheNewestFourSummaries) {
  LandingEvidenceRecorder r = recorder();
  r.archive_attempt("abandoned_go_around");  // no capture: still a summary
  EXPECT_EQ(compact_text(r.previous_attempt_summaries().back()),
            R"({"attempt_sequence":null,"capture_status":"rolling_pre_contact","first_contact_at":null,)"
            R"("sample_count":0,"transition_count":0,"reason_finished":null,"truncated":false,"transitions":[]})");
  for (int attempt = 1; attempt <= 4; ++attempt) {
    r.arm_from_confirmed_airborne();
    EXPECT_TRUE(r.armed());
    r.ingest(rows(attempt * 10, attempt * 10 + 1));
    r.begin_attempt(sample(attempt * 10 + 2, 5.0));
    r.archive_attempt("abandoned_go_around");
    // Archiving disarms the recorder and empties the buffer, which is why each lap has to arm and
    // ingest again before its attempt.
    EXPECT_FALSE(r.armed());
    EXPECT_TRUE(r.pre_contact_samples().empty());
  }
  ASSERT_EQ(r.previous_attempt_summaries().size(), MAX_PREVIOUS_ATTEMPT_SUMMARIES);
  // The summary without a capture and the four attempts make five; the oldest goes, so attempt 1
  // is now at the front.
  EXPECT_EQ(r.previous_attempt_summaries().front()["attempt_sequence"], 1);
  // Row numbers jump from 31 to 40 between the last two attempts, yet truncated is false: a gap
  // across an archive does not mark the next attempt. The event's 42 is the contact sample's
  // number, one past the last row.
  EXPECT_EQ(compact_text(r.previous_attempt_summaries().back()),
            R"({"attempt_sequence":4,"capture_status":"complete","first_contact_at":"2026-12-19T08:00:00Z",)"
            R"("sample_count":2,"transition_count":1,"reason_finished":"abandoned_go_around","truncated":false,)"
            R"("transitions":[{"event_type":"first_contact_candidate","relative_ms":0,)"
            R"("observed_at_utc":"2026-12-19T08:00:00Z","source_sequence":42}]})");
  EXPECT_EQ(r.attempt_sequence(), 4);
  EXPECT_EQ(r.last_source_sequence(), 41);
}

TEST(LandingEvidenceRecorder, GroundAnnotation) {
  LandingEvidenceRecorder r = recorder();
  r.ingest(rows(5, 6));
  r.arm_from_confirmed_airborne();
  r.begin_attempt(sample(6, 1.0));  // the capture holds a copy of row 6, the buffer row 6 too
  // When both places hold the number, the capture's row is annotated and the buffer's stays as it
  // was.
  r.annotate_selected_ground(sample(6), true, "wow_main", "continuous", std::nullopt);
  EXPECT_EQ(compact_text(r.samples().back()),
            R"({"source_sequence":6,"selected_ground_state":true,"selected_ground_source":"wow_main",)"
            R"("continuity_status":"continuous"})");
  EXPECT_EQ(compact_text(r.pre_contact_samples().back()), R"({"source_sequence":6})");
  // Unset or blank continuity texts keep the earlier ones; a blank source is "unknown".
  r.annotate_selected_ground(sample(6), std::nullopt, "  ", "", "rebase");
  // Unlike the continuity texts, the ground state is overwritten even when unset, so the earlier
  // true becomes null.
  EXPECT_EQ(compact_text(r.samples().back()),
            R"({"source_sequence":6,"selected_ground_state":null,"selected_ground_source":"unknown",)"
            R"("continuity_status":"continuous","continuity_break_reason":"rebase"})");

  // Without a packet number a projected row is always added: to the capture while capturing,
  // to the buffer otherwise, whatever the status.
  r.annotate_selected_ground(sample(std::nullopt), false, "radio", std::nullopt, std::nullopt);
  EXPECT_EQ(r.samples().size(), 2U);
  EXPECT_EQ(r.samples().back()["selected_ground_source"], "radio");
  // This member was not part of the annotation, so its presence shows the row was projected from
  // the sample.
  EXPECT_TRUE(r.samples().back().contains("raw_gear_wow_fresh"));
  (void)r.finalize("flight_finished");
  r.annotate_selected_ground(sample(std::nullopt), false, "radio", std::nullopt, std::nullopt);
  EXPECT_EQ(r.samples().size(), 2U);
  EXPECT_EQ(r.pre_contact_samples().size(), 2U);
  // A finished capture's rows are still found.
  r.annotate_selected_ground(sample(6), false, "late", std::nullopt, std::nullopt);
  EXPECT_EQ(r.samples().front()["selected_ground_source"], "late");
}

TEST(LandingEvidenceRecorder, ContextAndFailure) {
  LandingEvidenceRecorder r = recorder();
  r.configure_context({.session_id = "s-1", .flight_id = std::string(200, 'f')});
  // A blank or unset value leaves the earlier one in place. Longer ones are cut, the flight id to
  // 128 characters and the aircraft code to 16.
  r.configure_context({.session_id = "   ", .aircraft_icao = "A20N-TOO-LONG-CODE"});
  EXPECT_EQ(r.session_id(), "s-1");
  EXPECT_EQ(r.flight_id(), std::string(128, 'f'));

  r.arm_from_confirmed_airborne();
  r.begin_attempt(sample(1, 1.0));
  r.fail_partial(Error{"KeyError", "'sample' with token=abc"});
  const auto first_reason = r.failure_reason();
  r.fail_partial(Error{"KeyError", "another message"});
  EXPECT_EQ(r.failure_reason(), first_reason);
  // The reason is the error's type name alone. The message, which may carry a token, does not
  // enter it, so a second KeyError with other words gives the same reason.
  EXPECT_EQ(r.failure_reason(), "KeyError");
  r.fail_partial(Error{std::string(70, 'E'), ""});
  // A later failure of another type does replace the reason, cut to 64 characters.
  EXPECT_EQ(r.failure_reason(), std::string(64, 'E'));

  // Failed: no arming, no attempts, no rows; events and the document still.
  r.arm_from_confirmed_airborne();
  r.begin_attempt(sample(2, 2.0));
  r.ingest(rows(2, 3));
  r.record_transition("post_touchdown_go_around", sample(4, 3.0));
  EXPECT_EQ(r.capture_status(), "failed_partial");
  EXPECT_EQ(r.samples().size(), 0U);
  // The refused begin_attempt added no event, which leaves the first contact and the go-around.
  EXPECT_EQ(r.transitions().size(), 2U);
  const Json document = r.snapshot();
  EXPECT_EQ(document["reason_finished"], "diagnostic_capture_failure");
  EXPECT_EQ(document["aircraft_icao"], "A20N-TOO-LONG-CO");
  // The simulator and profile were not given to configure_context; they come from the samples.
  EXPECT_EQ(document["source_simulator"], "msfs");
  EXPECT_EQ(document["aircraft_profile"], "a320");
  r.archive_attempt("abandoned_go_around");
  EXPECT_EQ(r.previous_attempt_summaries().back()["capture_status"], "failed_partial");
  // Archiving clears the failure and returns the recorder to rolling, with the failed status kept
  // in the summary. The session id outlives an archive and goes with reset.
  EXPECT_EQ(r.capture_status(), "rolling_pre_contact");
  EXPECT_FALSE(r.failure_reason().has_value());
  EXPECT_EQ(r.session_id(), "s-1");
  r.reset();
  EXPECT_FALSE(r.session_id().has_value());
  EXPECT_TRUE(r.previous_attempt_summaries().empty());
}

// A listener restarted mid-flight numbers its packets from 1 again: without a new epoch
// every row would fall below the old watermark and be dropped uncounted.
TEST(LandingEvidenceRecorder, ListenerRestartMidFlightStartsANewNumberingEpoch) {
  LandingEvidenceRecorder r = capturing();
  r.ingest(rows(900, 905), "msfs-run-1");
  r.ingest(rows(906, 906), "msfs-run-1");
  r.ingest(rows(1, 3), "msfs-run-2");
  EXPECT_EQ(sequences(r.samples()), (std::vector<std::int64_t>{900, 901, 902, 903, 904, 905, 906, 1, 2, 3}));
  EXPECT_EQ(r.last_source_sequence(), 3);
  EXPECT_EQ(r.dropped_sample_count(), 0);
  EXPECT_FALSE(r.truncated());
  // The first run named sets the epoch without counting as a boundary; the change to the second
  // run is the one counted.
  EXPECT_EQ(r.source_boundary_count(), 1);
  const Json document = r.snapshot();
  EXPECT_EQ(document["source_boundary_count"], 1);
  EXPECT_EQ(document["sample_count"], 10);
  // Gaps inside the new epoch still count; rows without a run keep the current epoch.
  const std::vector<Json> gap = {row(6)};
  r.ingest(gap);
  // The new epoch's watermark is 3, so row 6 leaves 4 and 5 missing.
  EXPECT_EQ(r.dropped_sample_count(), 2);
  // A recorder that met no change of run leaves the member out instead of writing 0.
  EXPECT_FALSE(capturing().snapshot().contains("source_boundary_count"));
}

}  // namespace
}  // namespace flyvane_v2::core
