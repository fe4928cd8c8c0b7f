/*
 * Checks the document that snapshot and finalize build from a LandingEvidenceRecorder: its exact
 * text, its stated byte size, how rows are thinned toward the 65,536-byte limit, and the counts an
 * archived summary takes from it. Helpers fill a capture of known size, and the document is
 * encoded again to compare its length with serialized_bytes. The last part feeds one generated
 * stream to two recorders, as written JSON and as typed rows. Both take the same steps in the same
 * order, and their rows, counters and windows must agree after every stage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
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
  // Separators, key order and the null rule all bear on the encoded text, and serialized_bytes is
  // compared with its exact length. A single space after a colon would break each size check in
  // these tests.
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

// The clock has a fraction of 125000 microseconds, which the document writes as .125000Z.
LandingEvidenceRecorder window_recorder() {
  return LandingEvidenceRecorder([] { return test::utc(2026, 12, 19, 8, 30, 0, 125000); });
}

TelemetrySample contact(std::int64_t sequence, double monotonic) {
  TelemetrySample s("xplane", 1.0);
  s.listener_packet_sequence = sequence;
  s.received_monotonic = monotonic;
  // This text has one fractional digit and is expected back unchanged, so it cannot be mistaken
  // for a time written from the recorder's clock.
  s.received_at_utc = "2026-12-19T08:29:59.5Z";
  return s;
}

// A capturing recorder holding `count` rows numbered from 1, each with three 96-character
// texts (about 400 bytes encoded) or, with `maximal`, every text field at its limit.
LandingEvidenceRecorder capture_of(int count, bool maximal) {
  LandingEvidenceRecorder r = window_recorder();
  r.arm_from_confirmed_airborne();
  // The attempt begins before the rows are ingested, so they go straight into the capture.
  // Ingested earlier, they would pass through the rolling buffer, and at most 64 of them could
  // seed it.
  r.begin_attempt(contact(1, 10.0));
  std::vector<Json> rows;
  for (int i = 1; i <= count; ++i) {
    Json row = Json::object();
    row["source_sequence"] = i;
    // The letter changes from row to row, so neighbouring rows differ in text but not in length.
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
      // Rows are 20 ms apart and the contact is at 10.0, so row 1 at 10.02 gets a relative_ms of
      // 20.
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
  // In the document a sample is a bare list of values in the order of sample_fields. Decoding
  // gives the values their names back, so source_sequence can be looked up.
  for (const auto& row : decode_landing_evidence_samples(document)) out.push_back(row["source_sequence"].get<std::int64_t>());
  return out;
}

TEST(LandingEvidenceWindow, DocumentBeforeAnyAttempt) {
  LandingEvidenceRecorder r = window_recorder();
  const Json document = r.snapshot();
  // This encoding keeps the document's own member order while the size measure sorts the members.
  // Order does not change the length, so the same 1346 holds for both.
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
  // The row is 0.125 s before the contact at 10.0, which gives the -125 in its third place. The
  // accented letter is written as a six-byte escape, and the stated size has to count it that way.
  const std::vector<Json> before = {parse_json(R"({"source_sequence": 4, "received_monotonic": 9.875,
                                                  "on_ground_source": "r\u00e9f", "vs_fpm": -420.5})")};
  r.ingest(before);
  r.arm_from_confirmed_airborne();
  r.begin_attempt(contact(5, 10.0));
  Json nan_row = parse_json(R"({"source_sequence": 5, "received_monotonic": 10.0})");
  // A value that is present but not finite keeps its place as null, so this row runs up to
  // radio_alt_ft. Fields after a row's last present one are left off, which is why the earlier
  // row, ending at vs_fpm, is two places longer.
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
  // At about 400 bytes a row, 200 rows come to some 80,000 bytes. The 96 contact rows stay and the
  // other 104 are halved to 52, so 148 rows remain at roughly 59,000 bytes and one halving is
  // enough.
  EXPECT_EQ(document["sample_count"], 148);
  EXPECT_EQ(document["dropped_sample_count"], 52);
  EXPECT_EQ(document["truncated"], true);
  // Thinning gives the document this status even though the capture is still running.
  EXPECT_EQ(document["capture_status"], "complete_truncated");
  EXPECT_LE(stated_size(document), static_cast<std::int64_t>(MAX_SERIALIZED_BYTES));
  EXPECT_EQ(stated_size(document), static_cast<std::int64_t>(measured(document).size()));
  std::vector<std::int64_t> expected;
  for (std::int64_t i = 1; i <= 96; ++i) expected.push_back(i);
  // Of the rows past the contact rows every second one is kept, here the even numbers, and the
  // newest row, 200, is among them.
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
  // With finalize the recorder takes over the status that a snapshot gave to its document alone.
  EXPECT_EQ(r.finalize("flight_finished")["capture_status"], "complete_truncated");
  EXPECT_EQ(r.capture_status(), "complete_truncated");
}

// An archived attempt's summary carries the counts and status of the fitted document, as
// the finished document of the same capture states them.
TEST(LandingEvidenceWindow, ArchivedSummaryCarriesTheFittedDocumentsCounts) {
  // The cases cover a window thinned until it fits, one still too large after thinning, one too
  // large with nothing to thin, and one that fits as it is.
  for (const auto& [count, maximal] : {std::pair{200, false}, std::pair{256, true}, std::pair{97, true}, std::pair{3, true}}) {
    LandingEvidenceRecorder finished = capture_of(count, maximal);
    const Json document = finished.finalize("abandoned_go_around");
    // Finalizing and archiving both end an attempt, so the same capture is built twice and ended
    // once each way.
    LandingEvidenceRecorder archived = capture_of(count, maximal);
    archived.archive_attempt("abandoned_go_around");
    const Json& summary = archived.previous_attempt_summaries().back();
    Json expected = Json::object();
    for (const char* key : {"attempt_sequence", "capture_status", "first_contact_at", "sample_count", "transition_count",
                            "reason_finished", "truncated", "transitions"}) {
      // Members go in following the summary's own order, because the compact text compared below
      // depends on it.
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
    // Both the accented letter and the quotes grow when escaped, so a size taken from the raw
    // characters would come out too small.
    r.record_transition("bounce", touch, {.reason = "r\u00e9bond \"two\"", .bounce_count = attempt});
    r.archive_attempt("abandoned_go_around");
  }
  ASSERT_EQ(r.previous_attempt_summaries().size(), MAX_PREVIOUS_ATTEMPT_SUMMARIES);
  // No rows are held at this point, so the size depends on the kept summaries and the fixed
  // members.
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
  // Only samples are thinned to make room; the earlier summaries stay in the document.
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
  // 256 rows less the 97 kept leaves 159.
  EXPECT_EQ(document["dropped_sample_count"], 159);
  // The failure status holds even though the window was thinned; complete_truncated does not
  // replace it.
  EXPECT_EQ(document["capture_status"], "failed_partial");
  // Nine texts of 96 characters make 864 bytes a row, so even 97 rows need 83,808 bytes for those
  // texts alone. Thinning stops there and the stated size says openly that the limit is passed.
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
  // The length the document would have with a one-digit size in place of the real one: a document
  // of 10,002 bytes gives 10,002 - 5 + 1 = 9,998.
  const auto base_size = [](const Json& document) {
    return static_cast<std::int64_t>(measured(document).size()) -
           static_cast<std::int64_t>(std::to_string(stated_size(document)).size()) + 1;
  };
  // Adding rows brings the document near the target in coarse steps, and the two ids then fill the
  // remainder one byte at a time.
  for (int rows = 1; rows < 60; ++rows) {
    LandingEvidenceRecorder r = capture_of(rows, false);
    // Both ids are set to one character first, so their keys and quotes are already in the
    // measured base and padding adds only its own characters.
    r.configure_context({.session_id = "s", .flight_id = "f"});
    const std::int64_t missing = 9998 - base_size(r.snapshot());
    // More rows only make the document longer, so once past the target there is nothing left to
    // try.
    if (missing < 0) break;
    // An id holds at most 128 characters and one is already used, which leaves room for 127 more
    // in each of the two.
    if (missing > 2 * 127) continue;
    // The session id is filled first and the flight id takes the rest. If 200 bytes are missing,
    // the session id becomes 128 long and the flight id 1 + 73 = 74.
    const std::int64_t to_session = std::min<std::int64_t>(missing, 127);
    r.configure_context({.session_id = std::string(static_cast<std::size_t>(1 + to_session), 's'),
                         .flight_id = std::string(static_cast<std::size_t>(1 + missing - to_session), 'f')});
    const Json document = r.snapshot();
    ASSERT_EQ(base_size(document), 9998);
    // Counting a four-digit size gives 10,001, which itself has five digits, so the size has to be
    // worked out once more: 9,998 - 1 + 5 = 10,002.
    EXPECT_EQ(stated_size(document), 10002);
    EXPECT_EQ(measured(document).size(), 10002U);
    return;
  }
  // Without this the test would pass without having checked anything if no row count came close
  // enough.
  FAIL() << "no capture size came within reach of 9,998 bytes";
}

TEST(LandingEvidenceWindow, SmallOversizedWindowIsLeftAsRecorded) {
  LandingEvidenceRecorder r = capture_of(97, true);
  // The single row past the 96 contact rows is also the newest, so thinning has nothing to take.
  // The document goes out with its rows, status and truncated flag as recorded, although its texts
  // alone are over the limit.
  const Json document = r.snapshot();
  EXPECT_EQ(document["sample_count"], 97);
  EXPECT_EQ(document["dropped_sample_count"], 0);
  EXPECT_EQ(document["truncated"], false);
  EXPECT_EQ(document["capture_status"], "capturing");
  EXPECT_GT(stated_size(document), static_cast<std::int64_t>(MAX_SERIALIZED_BYTES - 64));
  EXPECT_FALSE(r.truncated());
}

// ---- a listener's rows kept typed read as the same rows written

// Row n of a stream whose values run through what normalising meets: absent members, nulls,
// non-finite numbers, texts over their limits, blank or padded, with a path to redact or
// not a text at all, and every fourth row handed over written instead of typed.
LandingSensorRow stream_row(std::int64_t n) {
  // Fields use different divisors of n, so odd values fall together in changing combinations as
  // the stream runs instead of always in the same rows.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The path starts after 30 + 90 = 120 characters, beyond the 96 a text field keeps, so both
  // routes must agree on how cutting and redacting combine.
  const std::string long_text = "sim/flightmodel/forces/g_nrml " + std::string(90, 'x') + " at /home/pilot/X-Plane 12";
  TelemetrySample s("xplane", 1.0);
  if (n % 17 != 0) s.listener_packet_sequence = n;
  if (n % 9 != 0) {
    s.received_at_utc = n % 5 == 0 ? "  2026-12-19T08:29:" + std::to_string(10 + n % 40) + ".125000Z and more text  "
                                   : "2026-12-19T08:29:" + std::to_string(10 + n % 40) + ".5Z";
  }
  s.source_ts = n % 10 == 0 ? nan : 100.0 + static_cast<double>(n) * 0.05;
  s.received_monotonic = n % 23 == 0 ? inf : 50.0 + static_cast<double>(n) * 0.016;
  // The ground signals change one after another: on_ground from row 151, the left gear from 152,
  // wow from 153 and the nose gear from 161. Other divisors leave some of them unset.
  if (n % 3 != 0) s.on_ground = n > 150;
  s.wow = n % 4 == 0 ? std::optional<bool>() : n > 152;
  s.wow_nose = n % 6 == 0 ? std::optional<bool>() : n > 160;
  s.wow_left = n > 151;
  s.vs_fpm = n % 7 == 0 ? inf : -120.5 - static_cast<double>(n);
  s.vertical_g = n % 11 == 0 ? -inf : 1.0 + static_cast<double>(n) / 1000.0;
  s.radio_alt_ft = n % 8 == 0 ? nan : 300.0 - static_cast<double>(n);
  s.alt_agl_ft = 301.25 - static_cast<double>(n);
  if (n % 2 == 0) s.gs_kts = 140.0 - static_cast<double>(n) / 10.0;
  // Every nineteenth row multiplies 1e300 by itself, which overflows to infinity; the others hold
  // a huge but finite number.
  s.ias_kts = 1e300 * (n % 19 == 0 ? 1e300 : 1.0);
  s.source_generation = 3;
  s.aircraft_identity_generation = n < 100 ? 1 : 2;
  if (n % 5 != 1) s.profile_generation = 7;

  Json payload = Json::object();
  payload["sim/flightmodel2/gear/on_ground[0]"] = n % 2;
  // The same signal arrives as a number, a text or a boolean, so both routes have to convert it
  // alike. The text 1e400 further down is too large for a double.
  payload["sim/flightmodel2/gear/on_ground[1]"] = n % 3 == 0 ? Json("1") : Json(true);
  if (n % 4 != 0) payload["sim/flightmodel2/gear/on_ground[2]"] = n % 5 == 0 ? Json("nan") : Json(0.5);
  payload["sim/flightmodel/failures/onground_any"] = n % 6 == 0 ? Json("1e400") : Json(n > 150 ? 1.0 : 0.0);
  payload["sim/time/total_running_time_sec"] = n % 12 == 0 ? Json(nan) : Json(1000.0 + static_cast<double>(n) * 0.05);

  const Json texts = Json::array({long_text, "   ", "  rref  ", 7, Json::object({{"at", "/home/pilot"}}), nullptr, true});
  // Shifting by k gives the fields of one row different texts, and over seven rows each field
  // meets all seven. n must not be negative, or the remainder could turn into a huge index.
  const auto text = [&](std::int64_t k) { return texts[static_cast<std::size_t>((n + k) % 7)]; };
  Json freshness = Json::object();
  freshness["vertical_g"] = Json::object({{"fresh", n % 3 == 0 ? Json("yes ") : Json(n % 2 == 0)},
                                          {"source", text(0)},
                                          {"source_mode", text(2)},
                                          {"source_generation", n % 4 == 0 ? Json("3") : Json(3.9)}});
  freshness["xplane_data_group_4_normal_g_candidate"] = Json::object(
      {{"raw_value", n % 5 == 0 ? Json(inf) : Json(1.1)}, {"reason", text(3)}, {"suppressed_by", text(5)}});
  freshness["on_ground"] = Json::object(
      {{"fresh", n % 4 == 1 ? Json(nullptr) : Json::array({1, "a"})}, {"source", text(1)}});
  freshness["sim/flightmodel2/gear/on_ground[1]"] = Json::object({{"fresh", n % 2 == 0 ? Json(false) : Json(1)}});
  const std::string mode = n % 13 == 0 ? "  " : n % 13 == 1 ? long_text : "rref";

  // The row carries n itself even where the sample was left without a packet number.
  LandingSensorRow row{n, landing_row_inputs(s, &payload, mode, &freshness)};
  if (n % 4 == 3) {
    // Written as an injected projection writes it: the JSON route's own row, and members
    // the recorder does not keep.
    Json written = landing_sensor_row_json(row);
    // This null differs from the vs_fpm among the row's typed inputs, so a route that read those
    // instead of the written row would show up as a difference.
    written["vs_fpm"] = nullptr;
    written["not_a_field"] = 1;
    row.row = std::move(written);
  }
  return row;
}

// A row depends on n alone, so asking for an overlapping range gives the same rows again, as a
// repeated delivery would.
LandingSensorRows stream(std::int64_t first, std::int64_t last) {
  LandingSensorRows rows;
  for (std::int64_t n = first; n <= last; ++n) rows.push_back(stream_row(n));
  return rows;
}

std::string feed_text(const std::vector<RateFeedEntry>& feed) {
  Json out = Json::array();
  for (const RateFeedEntry& e : feed) {
    // The members are listed by hand, so one added to RateFeedEntry is not compared until it is
    // added here.
    out.push_back(Json::array({e.listener_packet_sequence, e.source_ts, to_json_value(e.received_monotonic),
                               to_json_value(e.vs_fpm), to_json_value(e.radio_alt_ft), to_json_value(e.alt_agl_ft),
                               to_json_value(e.on_ground), to_json_value(e.wow), to_json_value(e.vertical_g),
                               to_json_value(e.gs_kts), to_json_value(e.ias_kts), to_json_value(e.source_clock_ts)}));
  }
  return pyjson::dumps(out);
}

// The two texts, or where they first part with some of each after it.
void expect_same_text(const std::string& typed, const std::string& written, std::string_view what) {
  if (typed == written) return;
  std::size_t at = 0;
  while (at < typed.size() && at < written.size() && typed[at] == written[at]) ++at;
  // The excerpt starts up to 80 bytes before the difference and runs for 240: a difference at byte
  // 500 shows bytes 420 to 659. When one text is the start of the other, the difference is where
  // the shorter ends.
  const std::size_t from = at < 80 ? 0 : at - 80;
  ADD_FAILURE() << what << " differs at byte " << at << "\n  typed:   ..." << typed.substr(from, 240)
                << "\n  written: ..." << written.substr(from, 240);
}

void expect_same_rows(const std::vector<Json>& typed, const std::vector<Json>& written, std::string_view what) {
  // Unequal sizes end this helper at once, as the loop would otherwise read past the shorter list.
  ASSERT_EQ(typed.size(), written.size()) << what;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    expect_same_text(pyjson::dumps(typed[i]), pyjson::dumps(written[i]), std::string(what) + " row " + std::to_string(i));
  }
}

// One recorder fed the listener's rows written, as JSON, one fed them typed.
struct TwoRoutes {
  LandingEvidenceRecorder written = window_recorder();
  LandingEvidenceRecorder typed = window_recorder();

  void ingest(const LandingSensorRows& rows) {
    Json array = landing_sensor_rows_json(rows);
    auto& items = array.get_ref<Json::array_t&>();
    // The span covers the items inside the JSON array, which stays alive and unchanged in size
    // until the call is done.
    written.ingest_taken(std::span<Json>(items.data(), items.size()));
    // A copy is handed over, so the rows are still whole for the rate feed comparison below.
    LandingSensorRows taken = rows;
    typed.ingest_listener_rows(taken);
    // One feed is read from the typed rows, the other after a round trip through JSON. Equal texts
    // mean that writing the rows loses nothing the feed uses.
    expect_same_text(feed_text(rate_feed_of_landing_rows(rows)),
                     feed_text(rate_feed_of_landing_rows(landing_sensor_rows_of(landing_sensor_rows_json(rows)))),
                     "rate feed");
  }
  template <class Step>
  void both(const Step& step) {
    // A step must act only through the recorder it is given. Anything it kept from the first run
    // could make the two differ.
    step(written);
    step(typed);
  }
  void expect_same(std::string_view stage) {
    SCOPED_TRACE(stage);
    expect_same_rows(typed.pre_contact_samples(), written.pre_contact_samples(), "pre-contact");
    expect_same_rows(typed.samples(), written.samples(), "capture");
    EXPECT_EQ(typed.last_source_sequence(), written.last_source_sequence());
    EXPECT_EQ(typed.dropped_sample_count(), written.dropped_sample_count());
    // Taking a snapshot may mark a recorder truncated when it thins. Both take one here, after
    // their counters are compared, so they stay in step for the next stage.
    expect_same_text(pyjson::dumps(typed.snapshot()), pyjson::dumps(written.snapshot()), "window");
  }
};

TEST(LandingEvidenceWindow, ListenerRowsKeptTypedWriteTheSameWindowAsWrittenRows) {
  TwoRoutes routes;
  // Rolling before contact, past its room, with a gap in the numbering and an old row again.
  routes.ingest(stream(1, 29));
  // Leaving out 30 to 32 makes the gap, and starting the next batch at 60 sends 60 to 70 a second
  // time. The rows together pass the buffer's 64.
  routes.ingest(stream(33, 70));
  routes.ingest(stream(60, 95));
  routes.both([](LandingEvidenceRecorder& r) {
    // The time matches row 90 of the stream, 50 + 90 * 0.016 = 51.44, so the annotation looks for
    // a row that is still in the buffer.
    TelemetrySample s = contact(90, 51.44);
    r.annotate_selected_ground(s, false, "  sim/flightmodel/failures/onground_any  ", "continuous", std::nullopt);
  });
  routes.expect_same("rolling");

  routes.both([](LandingEvidenceRecorder& r) { r.arm_from_confirmed_airborne(); });
  routes.ingest(stream(96, 150));
  routes.both([](LandingEvidenceRecorder& r) {
    // Row 151 is where on_ground turns true in the stream, and 52.416 is that row's own monotonic
    // time.
    const TelemetrySample s = contact(151, 52.416);
    r.begin_attempt(s);
  });
  routes.expect_same("armed and contact");

  // The capture past its row cap, thinned to fit, annotated on a typed row, then finished.
  for (std::int64_t first = 151; first <= 451; first += 43) {
    // The batches start at 151, 194 and so on up to 409. Seven batches of 43 bring 301 rows, more
    // than the cap of 256 before the seeded ones are counted.
    routes.ingest(stream(first, first + 42));
    routes.both([first](LandingEvidenceRecorder& r) {
      const TelemetrySample s = contact(first + 41, 52.0);
      // The annotated row is the last but one of its batch, so the search has to go back past the
      // newest. The first call gives a reason of 120 characters, longer than a text field keeps;
      // the second unsets the state, blanks the source and replaces that reason.
      r.annotate_selected_ground(s, true, "gear", std::nullopt, std::string(120, 'r'));
      r.annotate_selected_ground(s, std::nullopt, "   ", "recovering", "  teleport  ");
    });
  }
  routes.expect_same("capturing");
  // The stream reached the row cap and the window's thinning.
  EXPECT_EQ(routes.typed.samples().size(), MAX_HIGH_RATE_SAMPLES);
  // Fewer rows in the window than in the capture shows that thinning took place, so the comparison
  // just made covered it too.
  EXPECT_LT(routes.typed.snapshot()["sample_count"].get<std::size_t>(), MAX_HIGH_RATE_SAMPLES);

  // The new stage starts with the buffer emptied by the archive and the attempt over, so anything
  // left behind by only one route would show in the next comparison.
  routes.both([](LandingEvidenceRecorder& r) {
    EXPECT_TRUE(r.finalize("touchdown").is_object());
    r.archive_attempt("bounce");
    r.arm_from_confirmed_airborne();
  });
  // The numbers jump from 451 to 495, so both routes also have to treat a gap across an archive
  // alike.
  routes.ingest(stream(495, 520));
  routes.expect_same("archived and armed again");
}

}  // namespace
}  // namespace flyvane_v2::core
