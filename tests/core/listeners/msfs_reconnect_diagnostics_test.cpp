/*
 * Holds the reconnect store code to exact results, from single values up to a whole analysis. Text
 * and scalar bounds come first, since the store cleaning applies them to its fields; then come
 * loading from disk, time parsing and the totals drawn from a store. Many checks compare the full
 * serialized JSON, so key order matters as much as the values. Failure shows in two ways: content
 * that is not a store gives an empty object or an empty analysis, while a count that cannot be
 * converted gives a ValueError from cleaning and analysis, which the loader turns into an empty
 * object.
 */
#include "flyvane_v2/core/listeners/msfs_reconnect_diagnostics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

using ::flyvane_v2::test::unicode_text;

// Left open on purpose: each test appends its own fields, starting with a comma, and then the
// closing brace. With the brace alone it is already an accepted store.
const std::string kStoreHead = R"({"schema":"flyvane_v2.msfs_connector_reconnect_event_store.v1")";

// The results depend on the order of the steps. In "open C:\a b\nnext line" the path is replaced
// while the line break still ends it; were white space folded first, the path would run on and
// swallow "next line" too.
TEST(SanitizeDiagnosticText, OneBoundedLineWithTheThreeTokens) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Where a match ends differs by kind. A backslash path takes blanks and stops at a quote, so the
  // blank before 'x' goes with it; a Unix path stops at a blank, comma or semicolon. Personal
  // roots match in either case, as /USERS shows, but not when glued to a word before them.
  const Row rows[] = {
      {"drive path runs to the line end", "C:\\Data\\msfs.log could not be opened", "[PATH]"},
      {"words before the path stay, the next line survives", "open C:\\a b\nnext line", "open [PATH] next line"},
      {"network share", "\\\\server\\share\\file", "[PATH]"},
      {"any drive folder, blanks included", "D:\\Games\\MSFS 'x'", "[PATH]'x'"},
      {"personal unix paths", "see /home/p/x.log, /USERS/p; /root/a /tmp/b", "see [PATH], [PATH]; [PATH] [PATH]"},
      {"glued and other absolute paths stay", "abc/home/p /var/log/x", "abc/home/p /var/log/x"},
      {"forward-slash drive path keeps the drive", "C:/Users/pilot/x", "C:[PATH]"},
      // A key-value secret goes whole, key word and separator included.
      {"password value", "password = hunter2, more", "[SECRET], more"},
      {"token value before a semicolon", "token:abc;rest", "[SECRET];rest"},
      {"key words glued to a prefix", "access_token=a client_secret=b refresh_token=c",
       "[SECRET] [SECRET] [SECRET]"},
      {"quoted JSON key", R"({"api_key": "abc", "n": 1})", R"({[SECRET], "n": 1})"},
      {"passwd", "passwd=abc", "[SECRET]"},
      {"basic credential", "Authorization: Basic dXNlcjpwYXNz", "[SECRET]"},
      {"bearer", "Bearer abc.def-1", "[SECRET]"},
      {"authorization bearer", "Authorization: Bearer abc.def", "[SECRET]"},
      {"e-mail", "mail pilot@example.com now", "mail [EMAIL] now"},
      {"white space folds", "a \n\t b", "a b"},
      {"only white space", " \n\t ", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sanitize_diagnostic_text(row.input), row.expected);
  }
}

// Here the input is mostly a JSON value instead of plain text, and the result is held to 240
// characters after the tokens are in place.
TEST(SanitizeDiagnosticText, ValuesAndTheCutInCharacters) {
  // Empty and zero values count as no text at all, so false gives "" and not "False", and 0 gives
  // "" and not "0".
  for (const char* falsy : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_EQ(sanitize_diagnostic_text(parse_json(falsy)), "") << falsy;
  }
  // A true value is written with a capital letter, unlike the JSON form that the scalar helper
  // keeps.
  EXPECT_EQ(sanitize_diagnostic_text(parse_json("true")), "True");
  EXPECT_EQ(sanitize_diagnostic_text(parse_json("-12")), "-12");
  EXPECT_EQ(sanitize_diagnostic_text(parse_json("2.5")), "2.5");
  // A token that starts at the 237th character keeps only its first four characters.
  EXPECT_EQ(sanitize_diagnostic_text(std::string(235, 'a') + " /home/u/f"), std::string(235, 'a') + " [PAT");
  // The whole input is scanned, only the result is cut; the cut counts code points.
  EXPECT_EQ(sanitize_diagnostic_text(std::string(300, 'x') + " token=abc"), std::string(240, 'x'));
  // Each of these characters takes two bytes in UTF-8, so 240 of them are 480 bytes. A cut by
  // bytes would stop after 120 characters.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(sanitize_diagnostic_text(accents), accents.substr(0, 480));
}

// Scalars and counter maps follow different rules: a scalar that does not fit becomes null, while
// a bad counter entry is left out of its map.
TEST(BoundedReconnectValues, ScalarsAndCounterMaps) {
  // A real number without a fraction becomes an integer, and negative zero loses its sign, so
  // equal values are written alike.
  EXPECT_EQ(unicode_text(bounded_reconnect_scalar(parse_json("3.0"))), "3");
  EXPECT_EQ(unicode_text(bounded_reconnect_scalar(parse_json("-0.0"))), "0");
  // Fractions, non-finite numbers and containers have no bounded form and turn into null; nothing
  // is rounded to make it fit.
  for (const char* none : {"3.5", "NaN", "Infinity", "[1]", "{\"a\":1}", "null"}) {
    EXPECT_TRUE(bounded_reconnect_scalar(parse_json(none)).is_null()) << none;
  }
  EXPECT_EQ(unicode_text(bounded_reconnect_scalar(parse_json("true"))), "true");
  // Scalars are cut but not redacted: the path stays as it is. Its 11 characters, trailing blank
  // included, leave room for 229 of the 300 letters within the limit of 240.
  EXPECT_EQ(bounded_reconnect_scalar(Json("C:\\Users\\p " + std::string(300, 'y'))).get<std::string>(),
            "C:\\Users\\p " + std::string(229, 'y'));

  // Anything but an object counts as a map without entries.
  EXPECT_EQ(unicode_text(bounded_reconnect_counts(parse_json("[1,2]"))), "{}");
  // Text is trimmed and read as a number, and reals are cut toward zero before negatives are
  // raised to 0, so 2.9 gives 2 and -2.9 gives 0. Flags, null, NaN, other text and an empty key
  // are dropped. The second "neg" replaces the value of the first but keeps its leading place.
  EXPECT_EQ(unicode_text(bounded_reconnect_counts(parse_json(
                R"({"neg":-5,"text":" 17 ","x":"x","flag":true,"":3,"real":2.9,"negreal":-2.9,"nan":NaN,"null":null,"neg":4})"))),
            R"({"neg":4,"text":17,"real":2,"negreal":0})");
  Json many = Json::object();
  for (int i = 0; i < 40; ++i) many["k" + std::to_string(100 + i)] = i;
  EXPECT_EQ(bounded_reconnect_counts(many).size(), 32U);
  Json late = Json::object();
  // The limit of 32 counts entries looked at, not entries kept. These 32 unusable ones use it up,
  // so the valid entry in 33rd place is not reached and the map comes out empty.
  for (int i = 0; i < 32; ++i) late["bad" + std::to_string(100 + i)] = "x";
  late["good"] = 1;
  EXPECT_EQ(unicode_text(bounded_reconnect_counts(late)), "{}");
  // Keys are shortened to 80 characters, not rejected, so the count under a long key survives.
  Json long_key = Json::object();
  long_key[std::string(100, 'k')] = 1;
  EXPECT_EQ(bounded_reconnect_counts(long_key).begin().key(), std::string(80, 'k'));
}

// A document of the wrong shape or schema is a success with an empty object; an error is kept for
// a value in a real store that fails to convert.
TEST(SanitizeReconnectStore, ShapeSchemaAndConversions) {
  EXPECT_EQ(unicode_text(*sanitize_reconnect_store(parse_json("[]"))), "{}");
  // The schema must match exactly: a missing one, another version and another letter case are all
  // refused.
  for (const char* doc : {R"({"events":[]})", R"({"schema":"flyvane_v2.msfs_connector_reconnect_event_store.v2"})",
                          R"({"schema":"FLYVANE_V2.msfs_connector_reconnect_event_store.v1"})"}) {
    EXPECT_EQ(unicode_text(*sanitize_reconnect_store(parse_json(doc))), "{}") << doc;
  }
  // Absent fields are filled in, so a reader of a cleaned store finds the same top-level keys in
  // the same order whatever the input held.
  EXPECT_EQ(unicode_text(*sanitize_reconnect_store(parse_json(kStoreHead + "}"))),
            kStoreHead + R"(,"updated_at_utc":null,"retention":{"max_events":0,"max_bytes":0,"retention_seconds":0,)"
                         R"("cleanup_trigger":null},"events_dropped":0,"instances":[],"events":[]})");
  // Each retention number has its own ceiling and is lowered to it: 5000 becomes 2048, 2000000
  // becomes 1048576 and 9999999 becomes 604800, which is seven days in seconds.
  EXPECT_EQ(unicode_text((*sanitize_reconnect_store(parse_json(
                kStoreHead + R"(,"retention":{"max_events":5000,"max_bytes":2000000,"retention_seconds":9999999,)"
                             R"("cleanup_trigger":"size"},"events_dropped":12.7})")))["retention"]),
            R"({"max_events":2048,"max_bytes":1048576,"retention_seconds":604800,"cleanup_trigger":"size"})");
  // A retention value that is not an object is treated as if it were absent and does not fail the
  // store.
  EXPECT_EQ(unicode_text((*sanitize_reconnect_store(parse_json(kStoreHead + R"(,"retention":[1],"updated_at_utc":"t"})")))["retention"]),
            R"({"max_events":0,"max_bytes":0,"retention_seconds":0,"cleanup_trigger":null})");
  struct Dropped {
    const char* value;
    std::optional<int> kept;  // absent: a conversion error
  };
  // Numbers are cut toward zero and negatives raised to 0. An empty object counts as 0, while a
  // filled one, NaN and text without a number are conversion errors that fail the whole store.
  const Dropped dropped[] = {{"12.7", 12}, {"\"3\"", 3}, {"-4", 0}, {"true", 1}, {"{}", 0}, {"\"many\"", std::nullopt},
                             {"{\"a\":1}", std::nullopt}, {"NaN", std::nullopt}};
  for (const auto& row : dropped) {
    auto store = sanitize_reconnect_store(parse_json(kStoreHead + ",\"events_dropped\":" + row.value + "}"));
    // This has to be an ASSERT: the branch below reads either the value or the error, and the
    // wrong one must not be touched.
    ASSERT_EQ(store.ok(), row.kept.has_value()) << row.value;
    if (store.ok()) {
      EXPECT_EQ((*store)["events_dropped"].get<int>(), *row.kept) << row.value;
    } else {
      EXPECT_EQ(store.error().kind_name, "ValueError");
    }
  }
  auto negative = sanitize_reconnect_store(parse_json(kStoreHead + R"(,"retention":{"max_bytes":-7}})"));
  EXPECT_EQ((*negative)["retention"]["max_bytes"].get<int>(), 0);
}

// Covers which entries survive, which of their fields survive, and in what order the two filters
// on events run.
TEST(SanitizeReconnectStore, EventsAndInstancesAreTrailingWhitelistedAndBounded) {
  Json doc = parse_json(kStoreHead + "}");
  Json events = Json::array();
  for (int i = 0; i < 3000; ++i) {
    // The tail starts at 3000 - 2048 = 952. Multiples of 60 from 960 to 2940 get the other schema,
    // which makes 34. They reduce the result because the tail is taken first and the schema
    // checked after; the other way round, 2048 events would remain.
    Json event = {{"schema", i % 60 == 0 && i >= 952 ? "other" : "flyvane_v2.msfs_connector_reconnect_event.v1"},
                  {"event_sequence", i}};
    events.push_back(std::move(event));
  }
  doc["events"] = events;
  auto store = *sanitize_reconnect_store(doc);
  // The last 2048 (sequences 952..2999) less the 34 of another schema among them.
  EXPECT_EQ(store["events"].size(), 2048U - 34U);
  EXPECT_EQ(store["events"][0]["event_sequence"].get<int>(), 952);
  EXPECT_EQ(store["events"].back()["event_sequence"].get<int>(), 2999);

  // Fields are written in a fixed order, not that of the input, so "schema" moves to the front.
  // Unknown keys and values without a scalar form (the object, 2.5, NaN) disappear instead of
  // turning into null. The message goes through the text redaction, so false gives "" and 12 gives
  // "12", while the aircraft path is a plain scalar and stays readable.
  doc["events"] = parse_json(R"([{"unknown":1,"exception_message":"token=abc","schema":"flyvane_v2.msfs_connector_reconnect_event.v1",)"
                             R"("reconnect_state":{"a":1},"event_type":2.5,"event_sequence":2.0,"material_identity_change":false,)"
                             R"("observed_at_utc":NaN,"canonical_aircraft":"C:\\Users\\p\\a.cfg"},)"
                             R"({"schema":"flyvane_v2.msfs_connector_reconnect_event.v1","exception_message":false},)"
                             R"({"schema":"flyvane_v2.msfs_connector_reconnect_event.v1","exception_message":12},"text"])");
  Json instances = Json::array();
  instances.push_back("not a summary");
  // With the leading text entry the list holds 41 items. The last 32 are i8 to i39, so the text
  // falls outside the tail.
  for (int i = 0; i < 40; ++i) instances.push_back({{"connector_instance_id", "i" + std::to_string(i)}});
  instances.back()["event_type_counts"] = {{"receive_failure", 2}};
  instances.back()["started_at_utc"] = 1.5;
  doc["instances"] = instances;
  store = *sanitize_reconnect_store(doc);
  EXPECT_EQ(unicode_text(store["events"]),
            R"([{"schema":"flyvane_v2.msfs_connector_reconnect_event.v1","event_sequence":2,)"
            R"("canonical_aircraft":"C:\\Users\\p\\a.cfg","exception_message":"[SECRET]","material_identity_change":false},)"
            R"({"schema":"flyvane_v2.msfs_connector_reconnect_event.v1","exception_message":""},)"
            R"({"schema":"flyvane_v2.msfs_connector_reconnect_event.v1","exception_message":"12"}])");
  ASSERT_EQ(store["instances"].size(), 32U);
  EXPECT_EQ(store["instances"][0]["connector_instance_id"].get<std::string>(), "i8");
  // The six counter maps appear even when the input had none, whereas the unusable start time is
  // left out.
  EXPECT_EQ(unicode_text(store["instances"].back()),
            R"({"connector_instance_id":"i39","event_type_counts":{"receive_failure":2},"initiating_event_counts":{},)"
            R"("exception_fingerprint_counts":{},"simconnect_exception_value_counts":{},"identity_reset_reason_counts":{},)"
            R"("raw_identity_state_counts":{}})");
}

// The loader returns a plain object, not a result, so every refusal below has to show up as an
// empty object.
TEST(LoadReconnectStore, OnlyABoundedRegularFileIsRead) {
  test::TempDir dir;
  const std::string valid = kStoreHead + R"(,"events_dropped":2})";
  const auto store_path = dir / "store.json";
  test::write_file(store_path, valid);
  EXPECT_EQ(load_reconnect_store(store_path)["events_dropped"].get<int>(), 2);

  std::filesystem::create_symlink(store_path, dir / "link.json");
  test::write_file(dir / "empty.json", "");
  // A normal open of a FIFO for reading waits for a writer. None comes here, so a loader that
  // opened the path without regard to its kind would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  // Exactly at the limit is read; one byte over is not.
  std::string at_limit = kStoreHead + R"(,"updated_at_utc":")";
  // The 2 bytes taken off are the closing quote and brace added after the filler, which brings the
  // file to the limit exactly.
  at_limit += std::string(static_cast<std::size_t>(RECONNECT_MAX_STORAGE_BYTES) - at_limit.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), static_cast<std::size_t>(RECONNECT_MAX_STORAGE_BYTES));
  test::write_file(dir / "limit.json", at_limit);
  // A trailing blank keeps the JSON valid, so size is the one reason left to refuse this file.
  test::write_file(dir / "over.json", at_limit + " ");
  test::write_file(dir / "bom.json", "\xEF\xBB\xBF" + valid);
  test::write_file(dir / "utf8.json", kStoreHead + ",\"updated_at_utc\":\"\xff\"}");
  test::write_file(dir / "bad.json", valid.substr(1));
  test::write_file(dir / "nan_field.json", kStoreHead + R"(,"updated_at_utc":NaN,"events_dropped":Infinity})");
  // Inside an event a non-finite number costs that one field, and the event stays. The file before
  // it has such numbers at the top level, one of them as the dropped count, and loads as an empty
  // object.
  test::write_file(dir / "nan_event.json",
                   kStoreHead + R"(,"events":[{"schema":"flyvane_v2.msfs_connector_reconnect_event.v1","exception_code":-Infinity}]})");
  // Although the field fills the file up to the storage limit, it comes back cut to the scalar
  // length.
  EXPECT_EQ(load_reconnect_store(dir / "limit.json")["updated_at_utc"].get<std::string>().size(), 240U);
  EXPECT_EQ(unicode_text(load_reconnect_store(dir / "nan_event.json")["events"]),
            R"([{"schema":"flyvane_v2.msfs_connector_reconnect_event.v1"}])");
  for (const char* name : {"link.json", "empty.json", "fifo.json", "over.json", "bom.json", "utf8.json", "bad.json",
                           "nan_field.json", "missing.json", "."}) {
    EXPECT_EQ(unicode_text(load_reconnect_store(dir / name)), "{}") << name;
  }
}

// Each row parses a text and writes it again, so it shows both the accepted form and the normal
// form.
TEST(ReconnectTime, ParsesTheRequiredFormsAndWritesTheirOffsets) {
  struct Row {
    const char* input;
    const char* written;  // "" when it does not parse
  };
  // A time without an offset is taken as UTC, and a zero offset is written as Z; other offsets are
  // kept. Fractions are padded to six digits or cut there without rounding, so .1234567 ends in
  // 123456 and not 123457. Outer blanks are allowed, but a small z, hour 24, a one-digit offset
  // and a date not in the calendar are refused.
  const Row rows[] = {
      {"2024-05-01", "2024-05-01T00:00:00Z"},
      {"2024-05-01T10:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00.25Z", "2024-05-01T10:00:00.250000Z"},
      {"2024-05-01T10:00:00.1234567+00:00", "2024-05-01T10:00:00.123456Z"},
      {" 2024-05-01T12:30:00+02:00 ", "2024-05-01T12:30:00+02:00"},
      {"2024-05-01T00:30:00-05:30", "2024-05-01T00:30:00-05:30"},
      {"2024-05-01T10:00:00z", ""},
      {"2024-02-30", ""},
      {"2024-05-01T24:00", ""},
      {"2024-05-01T10:00:00+2", ""},
      {"yesterday", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    const auto instant = parse_reconnect_time(Json(row.input));
    EXPECT_EQ(instant ? format_reconnect_time(*instant) : "", row.written) << row.input;
  }
  const auto a = parse_reconnect_time(Json("2024-05-01T12:30:00+02:00"));
  const auto b = parse_reconnect_time(Json("2024-05-01T10:30:00Z"));
  // The written forms differ, but the instant is the same: 12:30 at +02:00 is 10:30 UTC.
  // Comparisons must use this field and not the text.
  EXPECT_EQ(a->epoch_micros, b->epoch_micros);
}

// Throws on an error because gtest's ASSERT macros need a function that returns void; the
// exception still fails the calling test. Both arguments are raw JSON arrays.
Json analysis_of(const std::string& instances, const std::string& events = "[]") {
  auto result = analyze_reconnect_store(parse_json(kStoreHead + ",\"instances\":" + instances + ",\"events\":" + events + "}"));
  if (!result.ok()) throw std::runtime_error(result.error().describe());
  return *result;
}

// The cycle is inserted as raw JSON, so a caller can pass null, -1 or a quoted text. An empty
// instance leaves the key out altogether instead of writing an empty id.
std::string attempt(const char* at, const char* instance, const char* cycle = "1", const char* type = "connect_attempt") {
  return std::string(R"({"schema":"flyvane_v2.msfs_connector_reconnect_event.v1","event_type":")") + type +
         R"(","reconnect_cycle_id":)" + cycle + R"(,"observed_at_utc":")" + at + "\"" +
         (*instance ? std::string(R"(,"connector_instance_id":")") + instance + "\"" : "") + "}";
}

// The empty analysis still has its full set of keys. Counts are 0, but the interval figures are
// null, since no interval exists to measure.
TEST(AnalyzeReconnectStore, EmptyForAnythingThatIsNotAStore) {
  const std::string empty =
      R"({"schema":"flyvane_v2.msfs_connector_reconnect_analysis.v1","connector_instance_count":0,"reconnect_cycle_count":0,)"
      R"("connect_attempt_count":0,"connect_success_count":0,"reconnect_attempt_count":0,"reconnect_success_count":0,)"
      R"("first_observed_at_utc":null,"last_observed_at_utc":null,"retained_event_count":0,"events_dropped":0,)"
      R"("reconnect_interval_seconds":{"count":0,"min":null,"median":null,"mean":null,"max":null},)"
      R"("dominant_initiating_event":null,"initiating_event_counts":{},"event_type_counts":{},)"
      R"("exception_fingerprint_counts":{},"open_failure_count":0,"receive_failure_count":0,"quit_count":0,)"
      R"("simconnect_exception_value_counts":{},"aircraft_loaded_sequence_delta":0,"identity_reset_reason_counts":{},)"
      R"("raw_identity_transition_summary":{},"material_identity_change_count":0})";
  EXPECT_EQ(unicode_text(*analyze_reconnect_store(parse_json("[]"))), empty);
  EXPECT_EQ(unicode_text(*analyze_reconnect_store(parse_json(R"({"schema":"other"})"))), empty);
}

// Attempts are grouped by instance and sorted by time, whatever their order in the list. Instance
// a has 0, 5 and 35 seconds, so gaps of 5 and 30; b has two equal times, a gap of 0 across two
// cycles; the two without an id pair with each other, a gap of 1. From 0, 1, 5 and 30 come median
// 3 and mean 36 / 4 = 9. Cycles of 0, -1 or null, another event type and the unreadable time add
// no gap.
TEST(AnalyzeReconnectStore, CadencePairsAttemptsWithinEachInstanceOnly) {
  const std::string events = "[" + attempt("2024-05-01T10:00:35Z", "a") + "," + attempt("2024-05-01T10:00:00Z", "a") + "," +
                             attempt("2024-05-01T10:00:05Z", "a") + "," + attempt("2024-05-01T10:00:01Z", "b") + "," +
                             attempt("2024-05-01T10:00:01Z", "b", "2") + "," + attempt("2024-05-01T10:00:03Z", "") + "," +
                             attempt("2024-05-01T10:00:04Z", "") + "," + attempt("2024-05-01T10:09:00Z", "a", "0") + "," +
                             attempt("2024-05-01T10:09:00Z", "a", "-1") + "," + attempt("2024-05-01T10:09:00Z", "a", "null") +
                             "," + attempt("2024-05-01T10:09:00Z", "a", "1", "connect_success") + "," +
                             attempt("soon", "a") + "]";
  EXPECT_EQ(unicode_text(analysis_of("[]", events)["reconnect_interval_seconds"]),
            R"({"count":4,"min":0.0,"median":3.0,"mean":9.0,"max":30.0})");
  // Events that give no interval still count as retained.
  EXPECT_EQ(analysis_of("[]", events)["retained_event_count"].get<int>(), 12);
}

// Sums two instance summaries whose fields are partly missing, negative or given as text.
TEST(AnalyzeReconnectStore, TotalsSumsTimesAndTheDominantEvent) {
  const Json doc = analysis_of(
      R"([{"event_type_counts":{"receive_failure":2},"initiating_event_counts":{"quit":0,"open":3},)"
      R"("connect_attempt_count":"12","reconnect_attempt_count":true,"max_reconnect_cycle_id":4,)"
      R"("last_aircraft_loaded_event_seq":7,"first_observed_at_utc":"2024-05-01T10:00:00",)"
      R"("last_observed_at_utc":"2024-05-01T12:30:00+02:00"},)"
      R"({"event_type_counts":{"receive_failure":1,"quit_received":4},"initiating_event_counts":{"open":1,"sim":4},)"
      R"("first_aircraft_loaded_event_seq":9,"last_aircraft_loaded_event_seq":4,"connect_attempt_count":-2,)"
      R"("raw_identity_state_counts":{"ready":5},"last_observed_at_utc":"2024-05-01T10:30:00Z"}])");
  EXPECT_EQ(unicode_text(doc["event_type_counts"]), R"({"receive_failure":3,"quit_received":4})");
  EXPECT_EQ(unicode_text(doc["initiating_event_counts"]), R"({"quit":0,"open":4,"sim":4})");
  EXPECT_EQ(doc["dominant_initiating_event"].get<std::string>(), "open");  // first of the equal highest
  EXPECT_EQ(doc["receive_failure_count"].get<int>(), 3);
  EXPECT_EQ(doc["quit_count"].get<int>(), 4);
  EXPECT_EQ(doc["open_failure_count"].get<int>(), 0);
  // The text "12" and the -2 are added as they stand, 12 - 2 = 10: analysis does not raise a
  // negative count to 0 as cleaning does for its counters.
  EXPECT_EQ(doc["connect_attempt_count"].get<int>(), 10);
  EXPECT_EQ(doc["reconnect_attempt_count"].get<int>(), 1);
  EXPECT_EQ(doc["reconnect_cycle_count"].get<int>(), 4);
  // The difference is raised to 0 per instance before the sum. The first has no starting number,
  // so 7 - 0 = 7; the second gives 4 - 9 = -5 and adds 0. Without that step the total would be 2.
  EXPECT_EQ(doc["aircraft_loaded_sequence_delta"].get<int>(), 7);
  // The summed state counts are written under this other key, and the input key does not appear in
  // the analysis.
  EXPECT_EQ(unicode_text(doc["raw_identity_transition_summary"]), R"({"ready":5})");
  EXPECT_EQ(doc.count("raw_identity_state_counts"), 0U);
  // 12:30+02:00 and 10:30Z are one instant: the first in list order is written.
  EXPECT_EQ(doc["first_observed_at_utc"].get<std::string>(), "2024-05-01T10:00:00Z");
  EXPECT_EQ(doc["last_observed_at_utc"].get<std::string>(), "2024-05-01T12:30:00+02:00");
  // With all counts at 0 there is still a dominant event, the first in the map's order, not the
  // alphabet's.
  EXPECT_EQ(analysis_of(R"([{"initiating_event_counts":{"b":0,"a":0}}])")["dominant_initiating_event"].get<std::string>(), "b");
}

TEST(AnalyzeReconnectStore, TotalsBeyondTheIntegerRangeSaturate) {
  // Stored counts have no bound; sums past the 64-bit range keep its nearer end.
  struct Row {
    const char* instances;
    const char* key;
    const char* expected;
  };
  // The range is that of signed 64-bit integers, so the largest unsigned value is also lowered to
  // its top. In the sequence rows the subtraction can overflow as well: the first stays at the top
  // even after 5 more is added, and the second falls far below zero and becomes 0.
  const Row rows[] = {
      {R"([{"event_type_counts":{"receive_failure":9223372036854775807}},)"
       R"({"event_type_counts":{"receive_failure":9223372036854775807}}])",
       "event_type_counts", R"({"receive_failure":9223372036854775807})"},
      {R"([{"connect_attempt_count":9223372036854775807},{"connect_attempt_count":1}])", "connect_attempt_count",
       "9223372036854775807"},
      {R"([{"connect_attempt_count":18446744073709551615}])", "connect_attempt_count", "9223372036854775807"},
      {R"([{"reconnect_success_count":-9223372036854775808},{"reconnect_success_count":"-1"}])",
       "reconnect_success_count", "-9223372036854775808"},
      {R"([{"first_aircraft_loaded_event_seq":-9223372036854775807,"last_aircraft_loaded_event_seq":9223372036854775807},)"
       R"({"last_aircraft_loaded_event_seq":5}])",
       "aircraft_loaded_sequence_delta", "9223372036854775807"},
      {R"([{"first_aircraft_loaded_event_seq":9223372036854775807,"last_aircraft_loaded_event_seq":-9223372036854775808}])",
       "aircraft_loaded_sequence_delta", "0"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(unicode_text(analysis_of(row.instances)[row.key]), row.expected) << row.instances;
  }
}

// Both places where analysis converts text are tried: a count in an instance summary and the cycle
// id of a connect attempt. One bad value fails the whole analysis instead of being skipped.
TEST(AnalyzeReconnectStore, TextThatIsNotAWholeNumberIsAValueError) {
  for (const std::string& doc : {kStoreHead + R"(,"instances":[{"connect_attempt_count":"twelve"}]})",
                                 kStoreHead + ",\"events\":[" + attempt("2024-05-01T10:00:00Z", "a", "\"x\"") + "]}"}) {
    auto result = analyze_reconnect_store(parse_json(doc));
    ASSERT_FALSE(result.ok()) << doc;
    EXPECT_EQ(result.error().kind_name, "ValueError");
  }
  // The cycle id of another event type is never read.
  EXPECT_TRUE(analyze_reconnect_store(parse_json(kStoreHead + ",\"events\":[" +
                                                 attempt("2024-05-01T10:00:00Z", "a", "\"x\"", "quit_received") + "]}"))
                  .ok());
}

}  // namespace
}  // namespace flyvane_v2::core
