/*
 * Pins how landing evidence rows are projected from telemetry, normalised, encoded, measured and
 * decoded. A TelemetrySample and a raw payload go through the projection to a row object;
 * normalize_row strips it to the kept fields, with_relative_time sets its time against first
 * contact, and encode_sample turns names into list positions. decode_landing_evidence_samples puts
 * the names back from the field list stored in the document. Several tests compare two routes to
 * one answer: typed against JSON freshness, moved against copied rows, counted against real text
 * length. Rows are compared as text, so member order counts as well as values.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/sensors/landing_evidence_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "support/json.hpp"
#include "support/typed_freshness.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

using ::flyvane_v2::test::compact_text;

// An X-Plane sample near touchdown with its freshness entries, as the listener writes them.
TelemetrySample touchdown_sample() {
  TelemetrySample s("xplane", 100.0);
  s.listener_packet_sequence = 1200;
  s.received_at_utc = "2026-12-19T08:00:00.250000Z";
  s.received_monotonic = 512.25;
  s.source_ts = 3600.5;
  s.on_ground = true;
  s.wow = true;
  // Only the nose and left gear are set, so the normalised gear list reads [false,true,null]: nose
  // first, and an unset gear gives null, not false.
  s.wow_nose = false;
  s.wow_left = true;
  s.radio_alt_ft = 0.4;
  s.alt_agl_ft = -0.2;
  s.vs_fpm = -180.0;
  s.gs_kts = 131.5;
  s.ias_kts = 129.0;
  s.vertical_g = 1.38;
  s.source_generation = 3;
  s.aircraft_identity_generation = 2;
  s.profile_generation = 1;
  // The entries vary in form to exercise the conversions: the generation "3" becomes the number 3,
  // "1.41" becomes 1.41, the reason is stripped and the path in the source is redacted. Gear 0
  // reads as fresh, gear 1 has no entry and gear 2 has 1 instead of a boolean, so the freshness
  // list is [true,null,null].
  s.field_freshness = parse_json(R"({
    "on_ground": {"fresh": true, "age_sec": 0.0, "source": "rref", "source_mode": "rref", "source_generation": 3},
    "vertical_g": {"fresh": true, "age_sec": 0.1, "source": "sim/flightmodel/forces/g_nrml at /home/pilot/xp",
                   "source_mode": "rref", "source_generation": "3"},
    "xplane_data_group_4_normal_g_candidate": {"fresh": false, "raw_value": "1.41", "reason": "  stale  ",
                                               "suppressed_by": "rref_vertical_g"},
    "sim/flightmodel2/gear/on_ground[0]": {"fresh": true},
    "sim/flightmodel2/gear/on_ground[2]": {"fresh": 1}})");
  return s;
}

Json touchdown_payload() {
  // Numbers, numeric text and booleans all come out as doubles: 1, 1.0 and "0" give [1.0,1.0,0.0],
  // and true gives 1.0. The key sim/other has no place in the row and is left out.
  return parse_json(R"({"sim/flightmodel2/gear/on_ground[0]": 1, "sim/flightmodel2/gear/on_ground[1]": 1.0,
                        "sim/flightmodel2/gear/on_ground[2]": "0", "sim/flightmodel/failures/onground_any": true,
                        "sim/other": 5})");
}

TEST(LandingEvidenceRows, ProjectionOfATouchdownSample) {
  const Json payload = touchdown_payload();
  // The candidate value 1.41 is reported although its entry says it is not fresh; the reason and
  // the suppressing source stand beside it for the reader to judge.
  EXPECT_EQ(compact_text(compact_landing_sensor_projection(touchdown_sample(), &payload, "rref")),
            R"({"source_sequence":1200,"observed_at_utc":"2026-12-19T08:00:00.250000Z","source_sim_time":3600.5,)"
            R"("raw_onground_any":1.0,"normalized_on_ground":true,"raw_gear_wow_index_values":[1.0,1.0,0.0],)"
            R"("normalized_gear_wow_index_values":[false,true,null],"raw_gear_wow_fresh":[true,null,null],)"
            R"("normalized_wow":true,"on_ground_source":"rref","on_ground_fresh":true,"radio_alt_ft":0.4,)"
            R"("alt_agl_ft":-0.2,"vs_fpm":-180.0,"gs_kts":131.5,"ias_kts":129.0,"vertical_g":1.38,)"
            R"("vertical_g_source":"sim/flightmodel/forces/g_nrml at [REDACTED_PATH]","vertical_g_source_mode":"rref",)"
            R"("vertical_g_fresh":true,"vertical_g_source_generation":3,"data_g_candidate":1.41,)"
            R"("data_g_candidate_reason":"stale","data_g_candidate_suppressed_by":"rref_vertical_g",)"
            R"("source_mode":"rref","source_generation":3,"aircraft_identity_generation":2,"profile_generation":1,)"
            R"("received_monotonic":512.25})");
}

TEST(LandingEvidenceRows, ProjectionEdgeCases) {
  // The three gear lists stay in the row with a null for each gear even when nothing is known,
  // whereas single members without a value are left out altogether.
  const std::string lists =
      R"("raw_gear_wow_index_values":[null,null,null],"normalized_gear_wow_index_values":[null,null,null],)"
      R"("raw_gear_wow_fresh":[null,null,null])";
  EXPECT_EQ(compact_text(compact_landing_sensor_projection(TelemetrySample("msfs", 1.0))), "{" + lists + "}");

  // A payload that is no object is read as if it held no values, rather than failing.
  const Json not_a_mapping = Json::array({1});
  TelemetrySample odd("xplane", 1.0);
  // Sixty characters are cut to 40 for the observation time. The NaN altitude, the freshness entry
  // that is plain text, the null freshness, the blank source and the blank mode leave no member
  // behind.
  odd.received_at_utc = std::string(60, '7');
  odd.radio_alt_ft = std::numeric_limits<double>::quiet_NaN();
  odd.field_freshness = parse_json(R"({"on_ground": "fresh", "vertical_g": {"fresh": null, "source": "  "}})");
  EXPECT_EQ(compact_text(compact_landing_sensor_projection(odd, &not_a_mapping, "   ")),
            R"({"observed_at_utc":")" + std::string(40, '7') + "\"," + lists + "}");

  // Text that is no number gives null at its own index, so the other gears keep their positions.
  const Json text_payload = parse_json(R"({"sim/flightmodel2/gear/on_ground[1]": "x"})");
  const Json number_payload = parse_json(R"({"sim/flightmodel2/gear/on_ground[1]": 1.0})");
  EXPECT_EQ(compact_landing_sensor_projection(odd, &text_payload)["raw_gear_wow_index_values"],
            parse_json("[null, null, null]"));
  EXPECT_EQ(compact_landing_sensor_projection(odd, &number_payload)["raw_gear_wow_index_values"],
            parse_json("[null, 1.0, null]"));
}

// Freshness records as the X-Plane listener fills them: observed on time, and never observed.
RrefFreshnessRecord observed_record(std::string_view source) { return test::observed_freshness_record(source); }

RrefFreshnessRecord missing_record(std::string_view source) {
  RrefFreshnessRecord r = test::observed_freshness_record(source);
  r.status = "missing";
  // Value and generation are unset, not zero, because a zero would read as a real measurement or
  // generation.
  r.raw_value = std::nullopt;
  r.source_generation = std::nullopt;
  r.source_mode = "data";
  r.fresh = false;
  r.reason = "never_observed";
  return r;
}

// A typed map's entries read as they stand give the row its JSON gives: records observed,
// missing (no value, unset generation), with a non-finite value or a source set after, beside
// JSON entries of any shape, and keys the map does not hold.
TEST(LandingEvidenceRows, TypedMapReadsAsItsJson) {
  using Build = void (*)(FieldFreshnessMap&);
  struct Case {
    const char* name;
    // A plain function pointer, so the builders below cannot capture anything; each is handed an
    // empty map and fills it.
    Build build;
  };
  const std::vector<Case> cases{
      {"every entry an observed record",
       [](FieldFreshnessMap& m) {
         // The key is also passed as the record's source, which is why the closing check of this
         // test expects vertical_g_source to be "vertical_g".
         for (const std::string_view key : LANDING_PROJECTION_FRESHNESS_KEYS) m.append_new(key, observed_record(key));
       }},
      {"every entry a missing record",
       [](FieldFreshnessMap& m) {
         for (const std::string_view key : LANDING_PROJECTION_FRESHNESS_KEYS) m.append_new(key, missing_record(key));
       }},
      {"records changed after and a value not finite",
       [](FieldFreshnessMap& m) {
         FieldFreshnessEntry vertical_g(observed_record("sim/flightmodel/forces/g_nrml"));
         // The source is replaced after the entry was built from its record, so a reader that kept
         // to the record's first source would give a different row from the JSON.
         vertical_g.set_source("sim/flightmodel2/misc/gforce_normal at /home/pilot/xp");
         m.append_new("vertical_g", std::move(vertical_g));
         RrefFreshnessRecord data_g = observed_record("data_g");
         // NaN is not a usable number and -4 is an odd generation; whatever the row makes of them,
         // both routes must make the same.
         data_g.raw_value = std::numeric_limits<double>::quiet_NaN();
         data_g.source_generation = -4;
         m.append_new("xplane_data_group_4_normal_g_candidate", data_g);
         m.append_new(RAW_GEAR_WOW_SOURCES[1], missing_record(RAW_GEAR_WOW_SOURCES[1]));
       }},
      {"JSON entries of any shape beside records",
       [](FieldFreshnessMap& m) {
         // Entries held as JSON may have wrong types anywhere: text instead of an object, a number
         // as source, a list as mode, or 1 as fresh. The record appended last checks that both
         // kinds can be read from one map.
         m.append_new("on_ground", FieldFreshnessEntry::owned(Json("fresh")));
         m.append_new("vertical_g", FieldFreshnessEntry::owned(parse_json(
                                        R"({"fresh": null, "source": 7, "source_mode": ["rref"], "source_generation": "3"})")));
         m.append_new("xplane_data_group_4_normal_g_candidate",
                      FieldFreshnessEntry::owned(parse_json(
                          R"({"fresh": false, "raw_value": "1.41", "reason": "  stale  ", "suppressed_by": "rref"})")));
         m.append_new(RAW_GEAR_WOW_SOURCES[0], FieldFreshnessEntry::owned(parse_json(R"({"fresh": 1})")));
         m.append_new(RAW_GEAR_WOW_SOURCES[2], observed_record(RAW_GEAR_WOW_SOURCES[2]));
       }},
      {"no entry at all", [](FieldFreshnessMap&) {}},
  };
  // The sample has freshness entries of its own, but the map under test is passed separately, and
  // the closing check shows that the row takes its freshness from that map.
  const TelemetrySample sample = touchdown_sample();
  const Json payload = touchdown_payload();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FieldFreshnessMap typed;
    row.build(typed);
    // The JSON route serves as the reference. Its text is kept in a local because
    // landing_row_inputs takes a pointer to it, so it must live until the row is built.
    const Json written = typed.to_json();
    const Json want = landing_row(landing_row_inputs(sample, &payload, "rref", &written));
    EXPECT_EQ(pyjson::dumps(landing_row(landing_row_inputs(sample, &payload, "rref", typed))), pyjson::dumps(want));
  }
  // The records are read, not passed by: what the first row takes from them.
  FieldFreshnessMap typed;
  // Relies on the first case staying the one with observed records: the value 0.5 and generation 1
  // come from those. Without this check, two routes that both ignored the map would still agree.
  cases.front().build(typed);
  const Json row = landing_row(landing_row_inputs(sample, &payload, "rref", typed));
  EXPECT_EQ(compact_text(Json{{"vertical_g_source", row["vertical_g_source"]},
                              {"vertical_g_source_generation", row["vertical_g_source_generation"]},
                              {"data_g_candidate", row["data_g_candidate"]},
                              {"raw_gear_wow_fresh", row["raw_gear_wow_fresh"]}}),
            R"({"vertical_g_source":"vertical_g","vertical_g_source_generation":1,"data_g_candidate":0.5,)"
            R"("raw_gear_wow_fresh":[true,true,true]})");
}

// Rows are immutable once built and the projection touches no shared state, so the
// listener's receive thread and the Tk thread may project at the same time.
TEST(LandingEvidenceRows, ConcurrentProjectionOnTwoThreads) {
  const TelemetrySample sample = touchdown_sample();
  const Json payload = touchdown_payload();
  // Worked out before the threads start, so both compare against a result made without
  // concurrency.
  const std::string expected = compact_text(compact_landing_sensor_projection(sample, &payload, "data"));
  // One list per thread, picked by index, so the threads share only data they read and need no
  // lock.
  std::vector<std::string> mismatches[2];
  const auto project = [&](int index) {
    for (int i = 0; i < 300; ++i) {
      const std::string got = compact_text(compact_landing_sensor_projection(sample, &payload, "data"));
      if (got != expected) mismatches[index].push_back(got);
    }
  };
  std::thread first(project, 0);
  std::thread second(project, 1);
  // Both joins must come before the lists are read, and before the locals that the lambda captured
  // by reference go out of scope.
  first.join();
  second.join();
  EXPECT_TRUE(mismatches[0].empty());
  EXPECT_TRUE(mismatches[1].empty());
}

TEST(LandingEvidenceRows, ValueRules) {
  // Zero and false count as no text, as falsy values do in Python, yet true gives "True". The
  // control character \x1f is stripped along with the blanks, so that text ends up empty and gives
  // none.
  EXPECT_EQ(landing_evidence_detail::bounded_text(Json(0)), std::nullopt);
  EXPECT_EQ(landing_evidence_detail::bounded_text(Json(false)), std::nullopt);
  EXPECT_EQ(landing_evidence_detail::bounded_text(Json(" \t\x1f ")), std::nullopt);
  EXPECT_EQ(landing_evidence_detail::bounded_text(Json(true)), "True");
  // Without a limit argument the text is cut at 96.
  EXPECT_EQ(landing_evidence_detail::bounded_text(Json(std::string(120, 'a'))), std::string(96, 'a'));
  // Cut by code points after redaction: 95 letters, then a two-byte letter, then more.
  EXPECT_EQ(landing_evidence_detail::bounded_text_view(std::string(95, 'a') + "\xC3\xA9\xC3\xA9"), std::string(95, 'a') + "\xC3\xA9");
  // Shows the order of steps: strip, then redact, then cut. The ten places hold "mail " and the
  // first five characters of the redaction mark; cutting first could leave part of an address that
  // redaction no longer recognises.
  EXPECT_EQ(landing_evidence_detail::bounded_text_view("  mail a@b.com  ", 10), "mail [REDA");

  // Numeric text and booleans are converted, while "nan", other text and containers give no value,
  // so callers need not test for non-finite results.
  EXPECT_EQ(landing_evidence_detail::finite(Json("12.5")), 12.5);
  EXPECT_EQ(landing_evidence_detail::finite(Json(true)), 1.0);
  EXPECT_EQ(landing_evidence_detail::finite(Json(-3.5)), -3.5);
  EXPECT_EQ(landing_evidence_detail::finite(Json("nan")), std::nullopt);
  EXPECT_EQ(landing_evidence_detail::finite(Json("abc")), std::nullopt);
  EXPECT_EQ(landing_evidence_detail::finite(Json::array()), std::nullopt);

  // Numbers are truncated toward zero, so 3.9 gives 3 and -3.9 gives -3, but text must already be
  // a whole number: "12.5" gives none. Values beyond the signed 64-bit range, such as 1e30 or
  // 18446744073709551615, give none rather than wrapping.
  EXPECT_EQ(landing_evidence_detail::integer(Json(3.9)), 3);
  EXPECT_EQ(landing_evidence_detail::integer(Json(-3.9)), -3);
  EXPECT_EQ(landing_evidence_detail::integer(Json("12")), 12);
  EXPECT_EQ(landing_evidence_detail::integer(Json(false)), 0);
  EXPECT_EQ(landing_evidence_detail::integer(Json("12.5")), std::nullopt);
  EXPECT_EQ(landing_evidence_detail::integer(Json(1e30)), std::nullopt);
  EXPECT_EQ(landing_evidence_detail::integer(Json(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
  EXPECT_EQ(landing_evidence_detail::integer(parse_json("18446744073709551615")), std::nullopt);

  // Only real JSON booleans pass. This is the rule that turns a freshness of 1 into null in the
  // projected gear list.
  EXPECT_EQ(landing_evidence_detail::optional_bool(Json(1)), std::nullopt);
  EXPECT_EQ(landing_evidence_detail::optional_bool(Json("true")), std::nullopt);
  EXPECT_EQ(landing_evidence_detail::optional_bool(Json(false)), false);
}

// Bounded texts are remembered per thread: asked again, in another order, with other limits
// and after the remembered ones were pushed out, each text gives the same answer.
TEST(LandingEvidenceRows, RememberedBoundedTextsGiveTheSameAnswer) {
  const std::vector<std::string> texts = {"  mail a@b.com  ", std::string(50, 'g'), "rref", " /home/pilot/xp/log.txt",
                                          std::string(300, 'l') + "a@b.com", "", "  ", "e\xC3\xA9\xC3\xA9",
                                          // Of one length, differing in one byte: one redacted, one not.
                                          "  mail a-b.com  ", "2026-12-19T09:30:00.000001Z", "2026-12-19T09:30:00.000002Z"};
  const std::vector<std::size_t> limits = {96, 40, 10, 2};
  std::vector<std::optional<std::string>> first;
  for (const auto& text : texts) {
    // Answers are stored text by text, so text i under limit j sits at i * 4 + j; text 8 under the
    // first limit is at 32.
    for (const std::size_t limit : limits) first.push_back(landing_evidence_detail::bounded_text_view(text, limit));
  }
  // Fixed answers for the first pass, since the loops below only prove that later answers repeat
  // it.
  EXPECT_EQ(first[1 * limits.size() + 0], std::string(50, 'g'));
  EXPECT_EQ(first[1 * limits.size() + 1], std::string(40, 'g'));
  EXPECT_EQ(first[0 * limits.size() + 2], "mail [REDA");
  EXPECT_EQ(first[8 * limits.size() + 0], "mail a-b.com");
  EXPECT_EQ(first[10 * limits.size() + 0], "2026-12-19T09:30:00.000002Z");
  // Counts down by testing before the decrement, so the body sees 10 to 0 and the unsigned index
  // never goes below zero inside it. Going backwards asks for each text under its smallest limit
  // first, the reverse of the first pass.
  for (std::size_t i = texts.size(); i-- > 0;) {
    for (std::size_t j = limits.size(); j-- > 0;) {
      EXPECT_EQ(landing_evidence_detail::bounded_text_view(texts[i], limits[j]), first[i * limits.size() + j]) << i << " " << j;
      EXPECT_EQ(landing_evidence_detail::bounded_text(Json(texts[i]), limits[j]), first[i * limits.size() + j]) << i << " " << j;
    }
  }
}

TEST(LandingEvidenceRows, NormalisationKeepsOnlyRowFields) {
  // Unknown names, the relative time, blank text and null are dropped, and the rest keep their
  // input order. Text is stripped and redacted, but types are left alone: "12" stays text and the
  // list stays a list.
  const Json raw = parse_json(R"({"unknown": 1, "relative_ms": 5, "received_monotonic": 3.5, "on_ground_source": "   ",
      "vertical_g_source": " token=abc ", "selected_ground_state": null, "radio_alt_ft": "12", "vs_fpm": [1, {"a": 2}]})");
  const Json row = landing_evidence_detail::normalize_row(raw);
  EXPECT_EQ(compact_text(row),
            R"({"received_monotonic":3.5,"vertical_g_source":"token=***REDACTED***","radio_alt_ft":"12",)"
            R"("vs_fpm":[1,{"a":2}]})");
  // Input that is no object gives an empty row, not an error.
  EXPECT_EQ(compact_text(landing_evidence_detail::normalize_row(Json(5))), "{}");
}

// A row normalised in place (the recorder keeps a row it was handed) is the copying
// normalisation's row, members and order alike, and finds each member by name: with dropped
// members first, between and last, and past the size at which an object is indexed.
TEST(LandingEvidenceRows, NormalisationInPlaceIsTheCopyingOne) {
  Json wide = Json::object();
  wide["unknown_first"] = 1;
  for (std::size_t i = 0; i < SAMPLE_FIELDS.size(); ++i) {
    // Each field gets one of four fates by its index: null or blank, which are dropped, text to be
    // stripped, or a number to be kept. Every seventh is followed by an unknown name, so field 7
    // (blank) and its follower make two drops in a row.
    const std::string name(SAMPLE_FIELDS[i]);
    if (i % 5 == 1) wide[name] = nullptr;
    else if (i % 5 == 2) wide[name] = "  ";
    else if (i % 5 == 3) wide[name] = " key=" + name + " ";
    else wide[name] = static_cast<std::int64_t>(i);
    if (i % 7 == 0) wide["unknown_" + name] = name;
  }
  wide["received_monotonic"] = 4.5;
  wide["unknown_last"] = Json::array({1});
  // Texts too long to be remembered: one cut after its redaction, one stripped to its letters.
  Json long_texts = Json::object();
  long_texts["on_ground_source"] = std::string(300, 'o') + " a@b.com";
  long_texts["vertical_g_source"] = std::string(90, 'v') + std::string(200, ' ');
  const std::vector<Json> rows = {
      parse_json(R"({"unknown": 1, "relative_ms": 5, "received_monotonic": 3.5, "on_ground_source": "   ",
          "vertical_g_source": " token=abc ", "selected_ground_state": null, "radio_alt_ft": "12"})"),
      parse_json(R"({"vs_fpm": [1, {"a": 2}], "gs_kts": 3})"),
      parse_json(R"({"unknown": 1})"),
      Json::object(),
      Json(5),
      compact_landing_sensor_projection(touchdown_sample(), nullptr, "rref"),
      wide,
      long_texts,
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The copying form must run first on the untouched row; the in-place form then gets its own
    // copy, which is not read again after the move.
    const Json copied = landing_evidence_detail::normalize_row(rows[i]);
    Json handed = rows[i];
    const Json kept = landing_evidence_detail::normalize_row(std::move(handed));
    EXPECT_EQ(compact_text(kept), compact_text(copied)) << i;
    if (!copied.is_object()) continue;
    for (const auto& [key, value] : copied.items()) {
      const auto found = kept.find(key);
      // Stops the test here because the next line dereferences the iterator, which is not allowed
      // at the end position.
      ASSERT_NE(found, kept.end()) << i << " " << key;
      EXPECT_EQ(*found, value) << i << " " << key;
    }
    // A dropped name must be gone from lookup as well as from the text, which an index left over
    // from before the removal would break.
    EXPECT_EQ(kept.find("unknown"), kept.end()) << i;
  }
}

TEST(LandingEvidenceRows, EncodingAndRelativeTime) {
  // Positions come from the field list, not from the row's order: evidence_sequence goes first,
  // source_sequence second and vertical_g twenty-first, with null for the gaps. Nothing is written
  // after the last value, so an empty row encodes to an empty list.
  const Json row = parse_json(R"({"vertical_g": 1.3, "source_sequence": 1200, "evidence_sequence": 7})");
  EXPECT_EQ(compact_text(landing_evidence_detail::encode_sample(row)),
            "[7,1200,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,1.3]");
  EXPECT_EQ(landing_evidence_detail::encode_sample(row).size(), 21U);
  EXPECT_EQ(compact_text(landing_evidence_detail::encode_sample(Json::object())), "[]");
  // received_monotonic is kept in stored rows but never encoded.
  EXPECT_EQ(compact_text(landing_evidence_detail::encode_sample(parse_json(R"({"received_monotonic": 1.0})"))), "[]");

  const Json later = parse_json(R"({"received_monotonic": 12.75})");
  const Json earlier = parse_json(R"({"received_monotonic": 12.0})");
  // Milliseconds from first contact, negative before it: 12.75 - 12.5 gives 250 and 12.0 - 12.5
  // gives -500. Without a first contact the member is not added, and the row passed in stays
  // unchanged.
  EXPECT_EQ(landing_evidence_detail::with_relative_time(later, 12.5)["relative_ms"], 250);
  EXPECT_EQ(landing_evidence_detail::with_relative_time(earlier, 12.5)["relative_ms"], -500);
  EXPECT_FALSE(landing_evidence_detail::with_relative_time(later, std::nullopt).contains("relative_ms"));
  EXPECT_FALSE(later.contains("relative_ms"));
  // Halves go to the even neighbour, as with Python's round: 2.5 gives 2 and 3.5 gives 4.
  EXPECT_EQ(landing_evidence_detail::relative_ms(0.0025, 0.0), 2);
  EXPECT_EQ(landing_evidence_detail::relative_ms(0.0035, 0.0), 4);
}

// The window's fitting counts each row's encoded size without encoding it: the count must
// be the encoded text's length for every kind of row, under both measures, and the bound
// that spares formatting numbers never below it (else a window would be left unthinned).
TEST(LandingEvidenceRows, EncodedSizeIsTheEncodedTextsLength) {
  Json nan_row = parse_json(R"({"source_sequence": 3, "radio_alt_ft": 1.5})");
  // Set in code because JSON text has no way to write NaN.
  nan_row["vertical_g"] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Json> rows = {
      Json::object(), Json(5), parse_json(R"({"received_monotonic": 12.75})"),
      parse_json(R"({"vertical_g": 1.3, "source_sequence": 1200, "evidence_sequence": 7})"),
      // a stored relative time, a later null, a field the encoding does not know
      parse_json(R"({"relative_ms": 40, "source_sequence": 9, "continuity_break_reason": null, "other": "x"})"),
      parse_json(R"({"relative_ms": 40, "received_monotonic": 12.0, "on_ground_source": "r\u00e9f \"q\" \ud83d\ude00"})"),
      parse_json(R"({"raw_gear_wow_index_values": [1, 0.5, null], "normalized_gear_wow_index_values": {"b": 1, "a": [true]},
                    "continuity_break_reason": "gap", "received_monotonic": "13.0"})"),
      nan_row,
      parse_json(R"({"source_sequence": -9223372036854775808, "evidence_sequence": 18446744073709551615,
                    "vertical_g": -2.2250738585072014e-308, "vs_fpm": -0.00012345678901234567, "gs_kts": -1234567890123456.7,
                    "observed_at_utc": "2026-12-20T18:00:00.123456Z", "source_mode": "tab\there"})")};
  // A compact form with sorted keys and null for non-finite numbers. Separators and the spelling
  // of such numbers change the length, so a count that assumed one form would fail under the
  // other.
  pyjson::DumpsOptions measure;
  measure.sort_keys = true;
  measure.non_finite_as_null = true;
  measure.item_separator = ",";
  measure.key_separator = ":";
  for (const auto& options : {measure, pyjson::DumpsOptions{}}) {
    for (const Json& row : rows) {
      // With first contact at 12.5, the row received at 12.75 encodes as [null,null,250]; without
      // one it encodes as an empty list. The count has to include this added time although it is
      // given the row before the time is set.
      for (const std::optional<double> first_contact : {std::optional<double>(), std::optional<double>(12.5)}) {
        const Json encoded = landing_evidence_detail::encode_sample(landing_evidence_detail::with_relative_time(row, first_contact));
        const std::size_t length = pyjson::dumps(encoded, options).size();
        EXPECT_EQ(landing_evidence_detail::encoded_sample_size(row, first_contact, options), length) << compact_text(row);
        // The bound may be too large but not too small, so only one direction is checked.
        EXPECT_GE(landing_evidence_detail::encoded_sample_size_bound(row, first_contact, options), length)
            << compact_text(row);
      }
    }
  }
}

TEST(LandingEvidenceRows, DecodingByTheDocumentsOwnFieldList) {
  Json document = Json::object();
  Json fields = Json::array();
  for (const auto name : SAMPLE_FIELDS) fields.push_back(name);
  document["sample_fields"] = fields;
  // A null inside a sample is kept as null, while fields past its end get no member. The empty
  // list therefore gives an empty row, and the two samples that are no lists are skipped.
  document["samples"] = parse_json(R"([[1, null, 3], {"a": 1}, [], 7])");
  EXPECT_EQ(compact_text(decode_landing_evidence_samples(document)),
            R"([{"evidence_sequence":1,"source_sequence":null,"relative_ms":3},{}])");

  // Names come from the document, not from SAMPLE_FIELDS. The number 2 becomes the name "2", and
  // the third value has no name to go with it and is dropped.
  document["sample_fields"] = parse_json(R"(["a", 2])");
  document["samples"] = parse_json(R"([[1, 2, 3]])");
  EXPECT_EQ(compact_text(decode_landing_evidence_samples(document)), R"([{"a":1,"2":2}])");
  // A field list that is no list, or is absent, gives no rows at all, as the values could not be
  // named.
  document["sample_fields"] = "a";
  EXPECT_EQ(compact_text(decode_landing_evidence_samples(document)), "[]");
  document.erase("sample_fields");
  EXPECT_EQ(compact_text(decode_landing_evidence_samples(document)), "[]");
}

}  // namespace
}  // namespace flyvane_v2::core
