#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

// The document's own size measure: compact, sorted, ASCII, non-finite numbers as null.
std::string measured(const Json& document) {
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  options.non_finite_as_null = true;
  options.item_separator = ",";
  options.key_separator = ":";
  return pyjson::dumps(document, options);
}

// SAMPLE_FIELDS as the document writes them.
const std::string kSampleFieldsText =
    R"(["evidence_sequence","source_sequence","relative_ms","observed_at_utc","source_sim_time",)"
    R"("raw_onground_any","normalized_on_ground","raw_gear_wow_index_values","normalized_gear_wow_index_values",)"
    R"("raw_gear_wow_fresh","normalized_wow","on_ground_source","on_ground_fresh","selected_ground_state",)"
    R"("selected_ground_source","radio_alt_ft","alt_agl_ft","vs_fpm","gs_kts","ias_kts","vertical_g",)"
    R"("vertical_g_source","vertical_g_source_mode","vertical_g_fresh","vertical_g_source_generation",)"
    R"("data_g_candidate","data_g_candidate_reason","data_g_candidate_suppressed_by","source_mode",)"
    R"("source_generation","aircraft_identity_generation","profile_generation","continuity_status",)"
    R"("continuity_break_reason"])";

std::int64_t stated_size(const Json& document) { return document["serialized_bytes"].get<std::int64_t>(); }

LandingEvidenceRecorder window_recorder() {
  return LandingEvidenceRecorder([] { return test::utc(2026, 12, 19, 8, 30, 0, 125000); });
}

TelemetrySample contact(std::int64_t sequence, double monotonic) {
  TelemetrySample s("xplane", 1.0);
  s.listener_packet_sequence = sequence;
  s.received_monotonic = monotonic;
  s.received_at_utc = "2026-12-19T08:29:59.5Z";
  return s;
}

// A capturing recorder holding `count` rows numbered from 1, each with three 96-character
// texts (about 400 bytes encoded) or, with `maximal`, every text field at its limit.
LandingEvidenceRecorder capture_of(int count, bool maximal) {
  LandingEvidenceRecorder r = window_recorder();
  r.arm_from_confirmed_airborne();
  r.begin_attempt(contact(1, 10.0));
  std::vector<Json> rows;
  for (int i = 1; i <= count; ++i) {
    Json row = Json::object();
    row["source_sequence"] = i;
    const std::string text(96, static_cast<char>('a' + i % 26));
    row["on_ground_source"] = text;
    row["vertical_g_source"] = text;
    row["vertical_g_source_mode"] = text;
    if (maximal) {
      row["observed_at_utc"] = std::string(40, '9');
      for (const char* key : {"selected_ground_source", "data_g_candidate_reason", "data_g_candidate_suppressed_by",
                              "source_mode", "continuity_status", "continuity_break_reason"}) {
        row[key] = text;
      }
      row["received_monotonic"] = 10.0 + i * 0.02;
      row["vertical_g"] = 1.0 + i * 0.001;
    }
    rows.push_back(std::move(row));
  }
  r.ingest(rows);
  return r;
}

std::vector<std::int64_t> decoded_sequences(const Json& document) {
  std::vector<std::int64_t> out;
  for (const auto& row : decode_landing_evidence_samples(document)) out.push_back(row["source_sequence"].get<std::int64_t>());
  return out;
}

TEST(LandingEvidenceWindow, DocumentBeforeAnyAttempt) {
  LandingEvidenceRecorder r = window_recorder();
  const Json document = r.snapshot();
  EXPECT_EQ(pyjson::dumps_compact(document),
            R"({"schema":"flyvane_v2.landing_evidence_window.v1","schema_version":1,)"
            R"("capture_status":"rolling_pre_contact","sample_count":0,"transition_count":0,"dropped_sample_count":0,)"
            R"("truncated":false,"limits":{"pre_contact_samples":64,"max_samples":256,"max_transitions":32,)"
            R"("max_serialized_bytes":65536},"sample_encoding":"ordered_fields_v1","sample_fields":)" +
                kSampleFieldsText +
                R"(,"raw_gear_wow_sources":["sim/flightmodel2/gear/on_ground[0]",)"
                R"("sim/flightmodel2/gear/on_ground[1]","sim/flightmodel2/gear/on_ground[2]"],)"
                R"("raw_gear_wow_currentness":"fresh_current_generation_rref_cache_not_packet_current",)"
                R"("samples":[],"transitions":[],"previous_attempt_summaries":[],"serialized_bytes":1346})");
  EXPECT_EQ(stated_size(document), static_cast<std::int64_t>(measured(document).size()));
}

TEST(LandingEvidenceWindow, CapturedDocumentIsSortedAsciiWithNullForNonFinite) {
  LandingEvidenceRecorder r = window_recorder();
  r.configure_context({.session_id = "s-1", .flight_id = "f-1", .aircraft_icao = "A20N"});
  const std::vector<Json> before = {parse_json(R"({"source_sequence": 4, "received_monotonic": 9.875,
                                                  "on_ground_source": "r\u00e9f", "vs_fpm": -420.5})")};
  r.ingest(before);
  r.arm_from_confirmed_airborne();
  r.begin_attempt(contact(5, 10.0));
  Json nan_row = parse_json(R"({"source_sequence": 5, "received_monotonic": 10.0})");
  nan_row["radio_alt_ft"] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Json> during = {nan_row};
  r.ingest(during);
  const Json document = r.finalize("flight_finished");
  const std::string text = measured(document);
  EXPECT_EQ(stated_size(document), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(text,
            R"({"aircraft_icao":"A20N","attempt_sequence":1,"capture_finished_at":"2026-12-19T08:30:00.125000Z",)"
            R"("capture_started_at":"2026-12-19T08:30:00.125000Z","capture_status":"complete",)"
            R"("dropped_sample_count":0,"first_contact_at":"2026-12-19T08:29:59.5Z","flight_id":"f-1",)"
            R"("limits":{"max_samples":256,"max_serialized_bytes":65536,"max_transitions":32,"pre_contact_samples":64},)"
            R"("previous_attempt_summaries":[],)"
            R"("raw_gear_wow_currentness":"fresh_current_generation_rref_cache_not_packet_current",)"
            R"("raw_gear_wow_sources":["sim/flightmodel2/gear/on_ground[0]","sim/flightmodel2/gear/on_ground[1]",)"
            R"("sim/flightmodel2/gear/on_ground[2]"],"reason_finished":"flight_finished","sample_count":2,)"
            R"("sample_encoding":"ordered_fields_v1","sample_fields":)" +
                kSampleFieldsText +
                R"(,"samples":[[null,4,-125,null,null,null,null,null,null,null,null,"r\u00e9f",null,null,null,null,)"
                R"(null,-420.5],[null,5,0,null,null,null,null,null,null,null,null,null,null,null,null,null]],)"
                R"("schema":"flyvane_v2.landing_evidence_window.v1","schema_version":1,"serialized_bytes":1918,)"
                R"("session_id":"s-1","source_simulator":"xplane","transition_count":1,)"
                R"("transitions":[{"event_type":"first_contact_candidate","observed_at_utc":"2026-12-19T08:29:59.5Z",)"
                R"("relative_ms":0,"source_sequence":5}],"truncated":false})");
}

TEST(LandingEvidenceWindow, OversizedWindowIsThinnedBeyondTheContactRows) {
  LandingEvidenceRecorder r = capture_of(200, false);
  const Json document = r.snapshot();
  EXPECT_EQ(document["sample_count"], 148);
  EXPECT_EQ(document["dropped_sample_count"], 52);
  EXPECT_EQ(document["truncated"], true);
  EXPECT_EQ(document["capture_status"], "complete_truncated");
  EXPECT_LE(stated_size(document), static_cast<std::int64_t>(MAX_SERIALIZED_BYTES));
  EXPECT_EQ(stated_size(document), static_cast<std::int64_t>(measured(document).size()));
  std::vector<std::int64_t> expected;
  for (std::int64_t i = 1; i <= 96; ++i) expected.push_back(i);
  for (std::int64_t i = 98; i <= 198; i += 2) expected.push_back(i);
  expected.push_back(200);
  EXPECT_EQ(decoded_sequences(document), expected);

  // The recorder keeps its rows and status; it is marked truncated, its count unchanged.
  EXPECT_EQ(r.samples().size(), 200U);
  EXPECT_EQ(r.capture_status(), "capturing");
  EXPECT_TRUE(r.truncated());
  EXPECT_EQ(r.dropped_sample_count(), 0);
  // A second document reports the same rows as dropped, not twice as many.
  EXPECT_EQ(r.snapshot()["dropped_sample_count"], 52);
  EXPECT_EQ(r.finalize("flight_finished")["capture_status"], "complete_truncated");
  EXPECT_EQ(r.capture_status(), "complete_truncated");
}

// An archived attempt's summary carries the counts and status of the fitted document, as
// the finished document of the same capture states them.
TEST(LandingEvidenceWindow, ArchivedSummaryCarriesTheFittedDocumentsCounts) {
  for (const auto& [count, maximal] : {std::pair{200, false}, std::pair{256, true}, std::pair{97, true}, std::pair{3, true}}) {
    LandingEvidenceRecorder finished = capture_of(count, maximal);
    const Json document = finished.finalize("abandoned_go_around");
    LandingEvidenceRecorder archived = capture_of(count, maximal);
    archived.archive_attempt("abandoned_go_around");
    const Json& summary = archived.previous_attempt_summaries().back();
    Json expected = Json::object();
    for (const char* key : {"attempt_sequence", "capture_status", "first_contact_at", "sample_count", "transition_count",
                            "reason_finished", "truncated", "transitions"}) {
      expected[key] = document[key];
    }
    EXPECT_EQ(pyjson::dumps_compact(summary), pyjson::dumps_compact(expected)) << count;
  }
}

// The stated size counts the transitions and the earlier attempts' summaries too, through
// the fitting: five go-arounds (the oldest summary dropped), a text that needs escaping in
// one event, then a capture thinned under them.
TEST(LandingEvidenceWindow, StatedSizeCountsTransitionsAndEarlierAttempts) {
  LandingEvidenceRecorder r = window_recorder();
  for (int attempt = 1; attempt <= 5; ++attempt) {
    r.arm_from_confirmed_airborne();
    TelemetrySample touch = contact(attempt * 10, 10.0 * attempt);
    touch.vs_fpm = -150.5;
    touch.gs_kts = std::numeric_limits<double>::infinity();  // left out of the event
    r.begin_attempt(touch);
    r.record_transition("bounce", touch, {.reason = "r\u00e9bond \"two\"", .bounce_count = attempt});
    r.archive_attempt("abandoned_go_around");
  }
  ASSERT_EQ(r.previous_attempt_summaries().size(), MAX_PREVIOUS_ATTEMPT_SUMMARIES);
  const Json idle = r.snapshot();
  EXPECT_EQ(stated_size(idle), static_cast<std::int64_t>(measured(idle).size()));

  r.arm_from_confirmed_airborne();
  r.begin_attempt(contact(1, 10.0));
  std::vector<Json> rows;
  for (int i = 1; i <= 200; ++i) {
    Json row = Json::object();
    row["source_sequence"] = i;
    row["on_ground_source"] = std::string(96, static_cast<char>('a' + i % 26));
    row["vertical_g_source"] = std::string(96, 'v');
    row["vertical_g_source_mode"] = std::string(96, 'm');
    rows.push_back(std::move(row));
  }
  r.ingest(rows);
  const Json document = r.snapshot();
  EXPECT_EQ(document["truncated"], true);
  EXPECT_EQ(document["previous_attempt_summaries"].size(), MAX_PREVIOUS_ATTEMPT_SUMMARIES);
  EXPECT_EQ(stated_size(document), static_cast<std::int64_t>(measured(document).size()));
  EXPECT_LE(stated_size(document), static_cast<std::int64_t>(MAX_SERIALIZED_BYTES));
}

TEST(LandingEvidenceWindow, FullCaptureThatCannotFitIsReturnedWithItsTrueSize) {
  LandingEvidenceRecorder r = capture_of(256, true);
  r.fail_partial(Error{"MemoryError", ""});
  const Json document = r.snapshot();
  // 160 tail rows thinned to 80, 40, 20, 10, 5, 3, 2 and 1: 96 contact rows and the newest.
  EXPECT_EQ(document["sample_count"], 97);
  EXPECT_EQ(document["dropped_sample_count"], 159);
  EXPECT_EQ(document["capture_status"], "failed_partial");
  EXPECT_GT(stated_size(document), static_cast<std::int64_t>(MAX_SERIALIZED_BYTES));
  EXPECT_EQ(stated_size(document), static_cast<std::int64_t>(measured(document).size()));
  const auto kept = decoded_sequences(document);
  EXPECT_EQ(kept[95], 96);
  EXPECT_EQ(kept.back(), 256);
  // Relative times come from the first contact at the moment the document is built.
  EXPECT_EQ(decode_landing_evidence_samples(document)[0]["relative_ms"], 20);
}

// The stated size counts its own digits: a document of 9,998 bytes with a one-digit 0
// becomes one of 10,002 with its five digits.
TEST(LandingEvidenceWindow, StatedSizeCorrectsForItsOwnDigits) {
  const auto base_size = [](const Json& document) {
    return static_cast<std::int64_t>(measured(document).size()) -
           static_cast<std::int64_t>(std::to_string(stated_size(document)).size()) + 1;
  };
  for (int rows = 1; rows < 60; ++rows) {
    LandingEvidenceRecorder r = capture_of(rows, false);
    r.configure_context({.session_id = "s", .flight_id = "f"});
    const std::int64_t missing = 9998 - base_size(r.snapshot());
    if (missing < 0) break;
    if (missing > 2 * 127) continue;
    const std::int64_t to_session = std::min<std::int64_t>(missing, 127);
    r.configure_context({.session_id = std::string(static_cast<std::size_t>(1 + to_session), 's'),
                         .flight_id = std::string(static_cast<std::size_t>(1 + missing - to_session), 'f')});
    const Json document = r.snapshot();
    ASSERT_EQ(base_size(document), 9998);
    EXPECT_EQ(stated_size(document), 10002);
    EXPECT_EQ(measured(document).size(), 10002U);
    return;
  }
  FAIL() << "no capture size came within reach of 9,998 bytes";
}

TEST(LandingEvidenceWindow, SmallOversizedWindowIsLeftAsRecorded) {
  LandingEvidenceRecorder r = capture_of(97, true);
  const Json document = r.snapshot();
  EXPECT_EQ(document["sample_count"], 97);
  EXPECT_EQ(document["dropped_sample_count"], 0);
  EXPECT_EQ(document["truncated"], false);
  EXPECT_EQ(document["capture_status"], "capturing");
  EXPECT_GT(stated_size(document), static_cast<std::int64_t>(MAX_SERIALIZED_BYTES - 64));
  EXPECT_FALSE(r.truncated());
}

}  // namespace
}  // namespace flyvane_v2::core
