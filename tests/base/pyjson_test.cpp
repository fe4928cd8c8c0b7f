#include "flyvane_v2/base/pyjson.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::pyjson {
namespace {

using ::flyvane_v2::test::kInf;
using ::flyvane_v2::test::kNaN;

// Objects built member by member so the insertion order is the test's, not a parser's.
Json object_of(std::initializer_list<std::pair<const char*, Json>> members) {
  Json j = Json::object();
  for (const auto& [key, value] : members) j[key] = value;
  return j;
}

DumpsOptions indented(int n) {
  DumpsOptions o;
  o.indent = n;
  return o;
}

TEST(PyJsonDumps, MatchesPythonText) {
  const Json nested = object_of({{"a", Json::array({1, 2.5, Json::object()})},
                                 {"b", Json::array()},
                                 {"c", object_of({{"d", nullptr}})}});
  DumpsOptions sorted;
  sorted.sort_keys = true;
  DumpsOptions raw;
  raw.ensure_ascii = false;
  DumpsOptions indent_with_space_sep = indented(2);
  indent_with_space_sep.item_separator = ", ";
  DumpsOptions custom;
  custom.item_separator = ";";
  custom.key_separator = "=";

  struct Row {
    const char* name;
    Json value;
    DumpsOptions options;
    std::string expected;
  };
  const Row rows[] = {
      {"nested default", nested, {}, R"({"a": [1, 2.5, {}], "b": [], "c": {"d": null}})"},
      {"nested indent 2", nested, indented(2),
       "{\n  \"a\": [\n    1,\n    2.5,\n    {}\n  ],\n  \"b\": [],\n  \"c\": {\n    \"d\": null\n  }\n}"},
      {"indent 0 still breaks lines", Json::array({1, Json::array({2})}), indented(0), "[\n1,\n[\n2\n]\n]"},
      {"empty containers with indent", Json::array({Json::array(), Json::object()}), indented(4),
       "[\n    [],\n    {}\n]"},
      {"explicit item separator with indent keeps its space", Json::array({1, 2}), indent_with_space_sep,
       "[\n  1, \n  2\n]"},
      {"custom separators", object_of({{"a", 1}, {"b", 2}}), custom, "{\"a\"=1;\"b\"=2}"},
      {"insertion order", object_of({{"b", 1}, {"a", 2}, {"c", 3}}), {}, R"({"b": 1, "a": 2, "c": 3})"},
      // Code-point order: U+FFFF sorts before U+1F600 (UTF-16 order would not).
      {"sort_keys by code point",
       object_of({{"\xf0\x9f\x98\x80", 1}, {"\xef\xbf\xbf", 2}, {"Z", 3}, {"a", 4}, {"\xc3\xa9", 5}}), sorted,
       R"({"Z": 3, "a": 4, "\u00e9": 5, "\uffff": 2, "\ud83d\ude00": 1})"},
      {"sort_keys nested", object_of({{"b", object_of({{"y", 1}, {"x", 2}})}, {"a", 0}}), sorted,
       R"({"a": 0, "b": {"x": 2, "y": 1}})"},
      {"floats in repr",
       Json::array({1.0, 0.0001, 1e-05, 1e16, 1e15, -0.0, 1.5e-07, 123456789012.0, 0.1, 1.7976931348623157e308}),
       {}, "[1.0, 0.0001, 1e-05, 1e+16, 1000000000000000.0, -0.0, 1.5e-07, 123456789012.0, 0.1, 1.7976931348623157e+308]"},
      {"integers and literals",
       Json::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), 0, true,
                    false, nullptr}),
       {}, "[-9223372036854775808, 18446744073709551615, 0, true, false, null]"},
      {"non-finite literals", Json::array({kNaN, kInf, -kInf}), {}, "[NaN, Infinity, -Infinity]"},
      {"escapes ensure_ascii", Json("\"\\\n\r\t\b\f\x01\x1f\x7f/\xc3\xa9\xf0\x9f\x98\x80\xe2\x80\xa8"), {},
       R"("\"\\\n\r\t\b\f\u0001\u001f\u007f/\u00e9\ud83d\ude00\u2028")"},
      {"escapes raw", Json("\"\\\n\x01\x7f\xc3\xa9\xf0\x9f\x98\x80"), raw,
       "\"\\\"\\\\\\n\\u0001\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
      {"keys are escaped", object_of({{"a\"b\xc3\xa9", 1}}), {}, R"({"a\"b\u00e9": 1})"},
      {"invalid UTF-8 ensure_ascii", Json(std::string("a\xff" "b\xe2\x82")), {}, R"("a\ufffdb\ufffd")"},
      {"invalid UTF-8 raw", Json(std::string("a\xff" "b\xed\xa0\x80")), raw,
       "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // encoded surrogate: one U+FFFD per byte
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dumps(row.value, row.options), row.expected);
  }
}

// The writer skips plain text eight bytes at a time: every byte that needs escaping is
// still escaped wherever it falls in a word, and nothing after it is lost.
TEST(PyJsonDumps, EscapesFoundAtEveryOffset) {
  struct Row {
    const char* raw;
    const char* ascii;      // ensure_ascii (Python's default)
    const char* unescaped;  // ensure_ascii=False
  };
  const Row rows[] = {
      {"\"", "\\\"", "\\\""},
      {"\\", "\\\\", "\\\\"},
      {"\n", "\\n", "\\n"},
      {"\x1f", "\\u001f", "\\u001f"},
      {"\x7f", "\\u007f", "\x7f"},
      {"\xc3\xa9", "\\u00e9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\xff", "\\ufffd", "\xef\xbf\xbd"},
  };
  DumpsOptions raw;
  raw.ensure_ascii = false;
  for (const Row& row : rows) {
    for (std::size_t offset = 0; offset < 18; ++offset) {
      SCOPED_TRACE(std::string(row.ascii) + " at " + std::to_string(offset));
      const std::string before(offset, 'a');
      // '#' after a quote, ']' after a backslash, '~' after 0xff and a space after a
      // control byte are where a word scan's borrows and carries would mark a plain byte.
      const std::string after = "#]~ b}" + std::string(offset % 9, 'c');
      const Json text = before + row.raw + after + row.raw + " ";
      EXPECT_EQ(dumps(text), "\"" + before + row.ascii + after + row.ascii + " \"");
      EXPECT_EQ(dumps(text, raw), "\"" + before + row.unescaped + after + row.unescaped + " \"");
    }
  }
}

// Texts are tested as they are copied, by overlapping words and vectors: every length up
// to 40, plain and with a byte to escape at each position, as a value and as a first and
// a later key.
TEST(PyJsonDumps, TextsAndKeysOfEveryShortLength) {
  struct Row {
    const char* raw;
    const char* ascii;
  };
  const Row rows[] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\x01", "\\u0001"}, {"\x7f", "\\u007f"}, {"\xc3\xa9", "\\u00e9"}};
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    std::string plain;
    for (std::size_t i = 0; i < n; ++i) plain += static_cast<char>('a' + i % 26);
    Json object = Json::object();
    object[plain] = plain;
    EXPECT_EQ(dumps(object), "{\"" + plain + "\": \"" + plain + "\"}");
    for (const Row& row : rows) {
      for (std::size_t at = 0; at < n; ++at) {
        SCOPED_TRACE(std::string(row.ascii) + " at " + std::to_string(at));
        const std::string text = plain.substr(0, at) + row.raw + plain.substr(at + 1);
        const std::string written = "\"" + plain.substr(0, at) + row.ascii + plain.substr(at + 1) + "\"";
        Json keyed = Json::object();
        keyed[text] = Json::array({text, 1});
        EXPECT_EQ(dumps(keyed), "{" + written + ": [" + written + ", 1]}");
        Json later = Json::object();
        later[plain] = 0;
        later[text] = text;
        EXPECT_EQ(dumps(later), "{\"" + plain + "\": 0, " + written + ": " + written + "}");
      }
    }
  }
}

// An object filled with record member names writes its keys without looking at them;
// a key that came any other way, on the object itself or on a copy, a swap or a document
// read into it, is escaped again.
TEST(PyJsonDumps, KeysAddedOutsideARecordsMemberListAreEscaped) {
  const std::string odd = "q\"k\\\x01";
  const std::string written = R"("q\"k\\\u0001")";
  const auto record = [](std::size_t n) {
    Json j(Json::value_t::object);
    for (std::size_t i = 0; i < n; ++i) j.get_ref<Json::object_t&>().append_identifier_from("k" + std::to_string(i), 1);
    return j;
  };
  struct Way {
    const char* name;
    Json (*add)(Json, const std::string&);
  };
  const Way ways[] = {
      {"operator[]", [](Json j, const std::string& k) { j[k] = 2; return j; }},
      {"emplace", [](Json j, const std::string& k) { j.emplace(k, 2); return j; }},
      {"insert", [](Json j, const std::string& k) { j.get_ref<Json::object_t&>().insert({k, Json(2)}); return j; }},
      {"append_new", [](Json j, const std::string& k) { j.get_ref<Json::object_t&>().append_new(k, Json(2)); return j; }},
      {"append_new_from", [](Json j, const std::string& k) { j.get_ref<Json::object_t&>().append_new_from(k, 2); return j; }},
      {"on a copy", [](Json j, const std::string& k) { Json copy = j; copy[k] = 2; return copy; }},
      {"swapped in", [](Json j, const std::string& k) {
         Json other = j;
         other[k] = 2;
         j.get_ref<Json::object_t&>().swap(other.get_ref<Json::object_t&>());
         return j;
       }},
      {"read into it", [](Json j, const std::string& k) {
         std::string text = "{";
         for (std::size_t i = 0; i < j.size(); ++i) text += "\"k" + std::to_string(i) + "\": 1, ";
         text += dumps(Json(k)) + ": 2}";
         return *parse(text, {}, std::move(j));
       }},
      {"read afresh", [](Json j, const std::string& k) {
         std::string text = "{";
         for (std::size_t i = 0; i < j.size(); ++i) text += "\"k" + std::to_string(i) + "\": 1, ";
         text += dumps(Json(k)) + ": 2}";
         return *parse(text);
       }},
  };
  for (const Way& way : ways) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{2}, std::size_t{30}}) {
      SCOPED_TRACE(std::string(way.name) + ", " + std::to_string(n) + " members");
      std::string expected = "{";
      for (std::size_t i = 0; i < n; ++i) expected += "\"k" + std::to_string(i) + "\": 1, ";
      EXPECT_EQ(dumps(way.add(record(n), odd)), expected + written + ": 2}");
    }
  }
}

TEST(PyJsonDumps, CompactForm) {
  const Json v = object_of({{"b", Json::array({1, "\xc3\xa9"})}, {"a", nullptr}});
  EXPECT_EQ(dumps_compact(v), R"({"b":[1,"\u00e9"],"a":null})");
  EXPECT_EQ(dumps_compact(v, false, true), "{\"a\":null,\"b\":[1,\"\xc3\xa9\"]}");
}

TEST(PyJsonDumps, DisallowedNanIsAnErrorResult) {
  DumpsOptions strict;
  strict.allow_nan = false;
  EXPECT_EQ(try_dumps(Json::array({1, object_of({{"x", kNaN}})}), strict), std::nullopt);
  EXPECT_EQ(try_dumps(Json(-kInf), strict), std::nullopt);
  EXPECT_EQ(try_dumps(Json::array({1.5}), strict), std::optional<std::string>("[1.5]"));
  // dumps() always succeeds: non-finite values come out as Python's literals.
  EXPECT_EQ(dumps(Json(kNaN), strict), "NaN");
}

// The three ways to write a non-finite number, over one document that nests them.
TEST(PyJsonDumps, NonFiniteModesTokensErrorAndNull) {
  const Json doc = Json::array({1, object_of({{"x", kNaN}}), kInf, -kInf, 1.5, nullptr});
  DumpsOptions tokens;
  DumpsOptions error;
  error.allow_nan = false;
  DumpsOptions null_mode;
  null_mode.non_finite_as_null = true;
  DumpsOptions null_over_error = null_mode;
  null_over_error.allow_nan = false;
  DumpsOptions null_compact_sorted = null_mode;
  null_compact_sorted.item_separator = ",";
  null_compact_sorted.key_separator = ":";
  null_compact_sorted.sort_keys = true;
  struct Row {
    const char* name;
    const DumpsOptions& options;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"tokens", tokens, "[1, {\"x\": NaN}, Infinity, -Infinity, 1.5, null]"},
      {"error", error, std::nullopt},
      {"null", null_mode, "[1, {\"x\": null}, null, null, 1.5, null]"},
      {"null wins over error", null_over_error, "[1, {\"x\": null}, null, null, 1.5, null]"},
      {"null compact sorted", null_compact_sorted, "[1,{\"x\":null},null,null,1.5,null]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(try_dumps(doc, row.options), row.expected);
  }
  // dumps() forces the tokens on only where null mode is off.
  EXPECT_EQ(dumps(Json(-kInf), null_over_error), "null");
  EXPECT_EQ(dumps(Json(-kInf), error), "-Infinity");
}

// The byte count is the length of the text dumps() writes, in every layout.
TEST(PyJsonDumps, SizeCountsTheTextWithoutWritingIt) {
  const Json doc = Json::array({1, object_of({{"z\xc3\xa9", kNaN}, {"a", "\xf0\x9f\x9b\xa9\"\n"}}), 1e16, -0.0,
                                0.1, true, nullptr, Json::array(), object_of({}), std::int64_t{-42}, "\xff"});
  DumpsOptions compact_sorted_null;
  compact_sorted_null.item_separator = ",";
  compact_sorted_null.key_separator = ":";
  compact_sorted_null.sort_keys = true;
  compact_sorted_null.non_finite_as_null = true;
  DumpsOptions indented_raw;
  indented_raw.indent = 2;
  indented_raw.ensure_ascii = false;
  for (const DumpsOptions* options : {&compact_sorted_null, &indented_raw}) {
    EXPECT_EQ(dumps_size(doc, *options), dumps(doc, *options).size());
  }
  EXPECT_EQ(dumps_size(Json(1.5), DumpsOptions{}), 3U);
  for (const std::string text : {"", "plain", "z\xc3\xa9", "\xf0\x9f\x9b\xa9\"\n", "\xff", "tab\there"}) {
    for (const DumpsOptions* options : {&compact_sorted_null, &indented_raw}) {
      EXPECT_EQ(string_size(text, *options), dumps(Json(text), *options).size()) << text;
    }
  }
}

// One thread's documents of every size in turn: a large one takes the thread's area and the
// next is written into room reserved after it, smaller, at the boundary, larger than that
// room, past what a thread keeps; each text is whole and its own, also after the texts
// before it were dropped or kept.
TEST(PyJsonDumps, DocumentsOfEverySizeInTurnOnOneThread) {
  const std::size_t sizes[] = {10, 16380, 16381, 70000, 50, 69990, 70000, 200000, 3, 2100000, 20000, 5000, 40000};
  const auto expected = [](std::size_t at, std::size_t size) {
    return "[\"" + std::string(size, static_cast<char>('a' + at)) + "\"]";
  };
  std::vector<std::string> kept;
  for (std::size_t at = 0; at < std::size(sizes); ++at) {
    SCOPED_TRACE(sizes[at]);
    std::string text = dumps(Json::array({std::string(sizes[at], static_cast<char>('a' + at))}));
    EXPECT_EQ(text, expected(at, sizes[at]));
    if (at % 2 == 0) kept.push_back(std::move(text));  // the others are dropped at once
  }
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], expected(2 * i, sizes[2 * i])) << i;
}

TEST(PyJsonParse, ValuesAndTheirTypes) {
  const auto r = parse(" {\"i\": -0, \"f\": -0.0, \"big\": 18446744073709551615, \"bigger\": 18446744073709551616,"
                       " \"min\": -9223372036854775808, \"below\": -9223372036854775809, \"e\": 1E+2,"
                       " \"inf\": 1e400, \"tiny\": 1e-400, \"t\": true, \"n\": null}\r\n\t");
  ASSERT_TRUE(r.ok()) << r.error().message;
  const Json& v = *r;
  EXPECT_TRUE(v["i"].is_number_integer());
  EXPECT_EQ(v["i"].get<std::int64_t>(), 0);
  ASSERT_TRUE(v["f"].is_number_float());
  EXPECT_TRUE(std::signbit(v["f"].get<double>()));
  ASSERT_TRUE(v["big"].is_number_unsigned());
  EXPECT_EQ(v["big"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(v["bigger"].is_number_float());
  EXPECT_EQ(v["bigger"].get<double>(), 18446744073709551616.0);
  ASSERT_TRUE(v["min"].is_number_integer());
  EXPECT_EQ(v["min"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(v["below"].is_number_float());
  ASSERT_TRUE(v["e"].is_number_float());
  EXPECT_EQ(v["e"].get<double>(), 100.0);
  EXPECT_EQ(v["inf"].get<double>(), kInf);
  EXPECT_EQ(v["tiny"].get<double>(), 0.0);
  EXPECT_TRUE(v["t"].is_boolean());
  EXPECT_TRUE(v["n"].is_null());
}

TEST(PyJsonParse, RoundTripsPythonText) {
  // parse then dumps gives back Python's text, key order and number forms included.
  const char* texts[] = {
      R"({"simulator": "msfs", "seq": 18446744073709551615, "alt_ft": 1000000000000000.0, "vs": -0.0, "lat": 1e-05, "flags": [true, false, null], "nested": {"z": [], "a": {}}})",
      R"([NaN, Infinity, -Infinity, 1e+16, 1.5e-07, 123456789012.0])",
      R"("\u00e9\ud83d\ude00\n\t\"\\/")",
      R"({"k0": 0, "k1": 1, "k2": 2, "k3": 3, "k4": 4, "k5": 5, "k6": 6, "k7": 7, "k8": 8, "k9": 9, "k10": 10, "k11": 11, "k12": 12, "k13": 13, "k14": 14})",
      "[]",
      "{}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const auto r = parse(text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(dumps(*r), text);
  }
}

TEST(PyJsonParse, DecodesEscapes) {
  const auto r = parse(R"(["\u00e9\ud83d\ude00", "\/\b\f\n\r\t\"\\", "\u0000", "\uD83D\uDE00"])");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ((*r)[0], "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ((*r)[1], "/\b\f\n\r\t\"\\");
  EXPECT_EQ((*r)[2], std::string(1, '\0'));
  EXPECT_EQ((*r)[3], "\xf0\x9f\x98\x80");
}

TEST(PyJsonParse, DuplicateKeysLaterValueWinsInFirstPlace) {
  const std::string text = R"({"a": 1, "b": 2, "a": {"x": 3}})";
  const auto r = parse(text);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(dumps(*r), R"({"a": {"x": 3}, "b": 2})");

  ParseOptions strict;
  strict.reject_duplicate_keys = true;
  const auto rejected = parse(text, strict);
  EXPECT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error().message, "Duplicate key \"a\": line 1 column 18 (char 17)");
  EXPECT_TRUE(parse(R"({"a": {"a": 1}, "b": [{"a": 2}]})", strict).ok());  // same name at other levels

  // A number is read before its member is placed: a repeat with a number keeps the first
  // place too, whatever the earlier value was, and the strict form still names the repeat.
  struct Row {
    std::string text;
    std::string expected;
    std::string rejected;
  };
  const Row rows[] = {
      {R"({"a": "x", "b": 2, "a": -2.5})", R"({"a": -2.5, "b": 2})", "Duplicate key \"a\": line 1 column 20 (char 19)"},
      {R"({"a": 1, "a": 7})", R"({"a": 7})", "Duplicate key \"a\": line 1 column 10 (char 9)"},
      {R"({"a": 1, "a": "y"})", R"({"a": "y"})", "Duplicate key \"a\": line 1 column 10 (char 9)"},
      {R"({"\u0061": 1, "a": 1e2})", R"({"a": 100.0})", "Duplicate key \"a\": line 1 column 15 (char 14)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto later = parse(row.text);
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(dumps(*later), row.expected);
    const auto refused = parse(row.text, strict);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, row.rejected);
  }
}

// A number is read the same where it ends the document (its last byte) and where a space, a
// comma or a closing bracket follows it, in an array and as a member's value.
TEST(PyJsonParse, NumbersReadTheSameWhereverTheyEnd) {
  const std::pair<std::string, std::string> rows[] = {
      {"0", "0"},           {"-0", "0"},          {"12", "12"},           {"-7", "-7"},
      {"0.5", "0.5"},       {"-163.25", "-163.25"}, {"1e5", "100000.0"},  {"2E-3", "0.002"},
      {"-4.5e+1", "-45.0"}, {"1e400", "Infinity"}, {"12345678901234567890", "12345678901234567890"},
      {"1234567890123456789012", "1.2345678901234568e+21"},
      // Either side of the digit counts that a single division or an int64 reads exactly.
      {"123456789012.345", "123456789012.345"}, {"1234567890123.4567", "1234567890123.4568"},
      {"99.99999999999999", "99.99999999999999"}, {"0.000001", "1e-06"},  {"-0.0", "-0.0"},
      {"999999999999999999", "999999999999999999"}, {"1234567890123456789", "1234567890123456789"},
  };
  for (const auto& [number, written] : rows) {
    for (const std::string& text : {number, number + " ", number + "\n", "[" + number + "]", "[" + number + ", 1]",
                                    "{\"k\": " + number + "}", "{\"k\": " + number + ", \"j\": 0}"}) {
      SCOPED_TRACE(text);
      const auto r = parse(text);
      ASSERT_TRUE(r.ok()) << r.error().message;
      const Json& value = r->is_primitive() ? *r : r->front();
      EXPECT_EQ(dumps(value), written);
    }
  }
  // A number cut short fails alike at the end and before a closing byte.
  for (const std::string cut : {"-", "1.", "1e", "1e+", "-."}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(parse(cut).ok());
    EXPECT_FALSE(parse("[" + cut + "]").ok());
    EXPECT_FALSE(parse("{\"k\": " + cut + "}").ok());
  }
}

// Large objects take the indexed path: a repeated key there keeps its first place with the
// last value too, and documents of other sizes after a large one parse the same.
TEST(PyJsonParse, LargeObjectsKeepEveryRuleWhateverCameBefore) {
  const auto document = [](std::size_t members, bool repeat) {
    std::string text = "{";
    std::string expected = "{";
    for (std::size_t i = 0; i < members; ++i) {
      const std::string key = "\"key " + std::to_string(i) + "\": ";
      const bool repeated = repeat && i % 97 == 0;
      text += key + std::to_string(i) + ", ";
      expected += key + (repeated ? "\"again\"" : std::to_string(i)) + ", ";
    }
    if (repeat) {
      for (std::size_t i = 0; i < members; i += 97) text += "\"key " + std::to_string(i) + "\": \"again\", ";
    }
    text += "\"last\": NaN}";
    expected += "\"last\": NaN}";
    return std::pair{text, expected};
  };
  for (const auto& [members, repeat] : std::initializer_list<std::pair<std::size_t, bool>>{
           {300, true}, {3, false}, {300, false}, {40, true}, {1000, true}, {0, false}}) {
    SCOPED_TRACE(std::to_string(members) + (repeat ? " with repeats" : ""));
    const auto [text, expected] = document(members, repeat);
    const auto r = parse(text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(dumps(*r), expected);
    ASSERT_EQ(r->size(), members + 1);
    for (std::size_t i = 0; i < members; i += 13) EXPECT_TRUE(r->contains("key " + std::to_string(i)));
  }
  // Repeats that fold a large object to a few keys, then a document of just those keys.
  std::string folding = "{";
  for (int i = 0; i < 30; ++i) folding += "\"k" + std::to_string(i % 3) + "\": " + std::to_string(i) + ", ";
  folding += "\"k0\": 99}";
  const auto folded = parse(folding);
  ASSERT_TRUE(folded.ok()) << folded.error().message;
  EXPECT_EQ(dumps(*folded), R"({"k0": 99, "k1": 28, "k2": 29})");
  const auto few = parse(R"({"k0": 1, "k1": 2, "k2": 3})");
  ASSERT_TRUE(few.ok()) << few.error().message;
  EXPECT_EQ(dumps(*few), R"({"k0": 1, "k1": 2, "k2": 3})");
  EXPECT_EQ(few->at("k2"), 3);

  ParseOptions strict;
  strict.reject_duplicate_keys = true;
  const std::string repeated = document(300, true).first;
  const auto rejected = parse(repeated, strict);
  ASSERT_FALSE(rejected.ok());
  const std::size_t at = repeated.find("\"key 0\": \"again\"");
  EXPECT_EQ(rejected.error().message, "Duplicate key \"key 0\": line 1 column " + std::to_string(at + 1) + " (char " +
                                          std::to_string(at) + ")");
}

// Every document of a stream finds each of its keys at its own place, takes new members and
// folds its repeats, whatever layout came before it.
TEST(PyJsonParse, StreamDocumentsOfOneKeyLayoutFindEveryKey) {
  // Members "k0".."k<n-1>" with the value i; `last` replaces the last key, `value` its value.
  const auto document = [](std::size_t members, const std::string& last, const std::string& value) {
    std::string text = "{";
    for (std::size_t i = 0; i + 1 < members; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    return text + "\"" + last + "\": " + value + "}";
  };
  struct Row {
    std::string text;
    std::string last_key;     // the key the last member ends up under
    std::string last_value;   // and its value as written
    std::size_t size;
  };
  const Row rows[] = {
      {document(60, "k59", "59"), "k59", "59", 60},
      {document(60, "k59", "\"again\""), "k59", "\"again\"", 60},           // same keys: the remembered index
      {document(60, "k0", "\"first\""), "k58", "58", 59},                    // same count, a repeat at the end
      {document(60, "k\\u0035\\u0039", "[1]"), "k59", "[1]", 60},            // the same keys, one escaped
      {document(60, "other", "null"), "other", "null", 60},                  // one key renamed
      {document(60, "k59", "{\"k0\": 1, \"k0\": 2}"), "k59", "{\"k0\": 2}", 60},
      {document(30, "k29", "29"), "k29", "29", 30},                          // fewer keys than the last
      {document(60, "k59", "59"), "k59", "59", 60},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(row.text.size() - 40));
    auto r = parse(row.text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->size(), row.size);
    const auto& members = r->get_ref<const Json::object_t&>();
    for (std::size_t i = 0; i < row.size; ++i) {
      const std::string& key = members.data()[i].first;
      ASSERT_EQ(members.find(key) - members.begin(), static_cast<std::ptrdiff_t>(i)) << key;
    }
    EXPECT_EQ(members.back().first, row.last_key);
    EXPECT_EQ(dumps(members.back().second), row.last_value);
    if (row.last_key == "k58") {
      EXPECT_EQ(dumps(members.front().second), "\"first\"");
    }
    EXPECT_FALSE(r->contains("added"));
    (*r)["added"] = 1;
    (*r)["k1"] = 2;
    EXPECT_EQ(r->size(), row.size + 1);
    EXPECT_EQ(dumps(r->at("added")), "1");
    EXPECT_EQ(dumps(r->at("k1")), "2");
  }
}

// A document built in a spare value's storage reads as the same document built fresh,
// whatever the spare held: the same keys, more or fewer, a repeat, members added or erased
// after it was read, no object at all. The object then finds every key and takes new ones.
TEST(PyJsonParse, DocumentInASpareValueReadsAsAFreshOne) {
  const auto members = [](std::size_t count, std::size_t from = 0) {
    std::string text = "{";
    for (std::size_t i = from; i < from + count; ++i) {
      text += (i > from ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
    }
    return text;
  };
  const std::string packet = members(40) + "}";
  struct Row {
    std::string spare;
    std::string text;
  };
  const Row rows[] = {
      {packet, members(40) + "}"},                             // the same keys
      {packet, members(39) + ", \"k39\": \"x\", \"k0\": [1]}"},  // and a repeat after them
      {packet, members(30) + "}"},                             // fewer
      {packet, members(50) + "}"},                             // more
      {packet, members(40, 1) + "}"},                          // every key in another place
      {members(3) + "}", packet},                              // a small spare
      {packet, "{\"k0\": 1, \"k1\": 2, \"k0\": 3}"},           // a small document with a repeat
      {packet, "{}"},
      {packet, "[1, 2]"},
      {"[1, 2]", packet},
      {"7", packet},
      {packet, members(40) + ", }"},                           // an error: the same text as fresh
      {packet, "{\"k0\": {\"k1\": 1, \"k1\": 2}, \"k1\": {}}"},
      // the same keys, each value of another kind or length than the spare's
      {R"({"a": "a text longer than a short one", "b": 1, "c": {"x": "y"}, "d": [1], "e": true, "f": "t"})",
       R"({"a": "s", "b": "a text where a number was before", "c": 2.5, "d": {"y": [2]}, "e": null, "f": "u"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.spare.substr(0, 20) + " then " + row.text.substr(row.text.size() > 40 ? row.text.size() - 40 : 0));
    auto spare = parse(row.spare);
    ASSERT_TRUE(spare.ok());
    const auto fresh = parse(row.text);
    auto reused = parse(row.text, {}, std::move(*spare));
    ASSERT_EQ(reused.ok(), fresh.ok());
    if (!fresh.ok()) {
      EXPECT_EQ(reused.error().message, fresh.error().message);
      continue;
    }
    EXPECT_EQ(dumps(*reused), dumps(*fresh));
    if (!reused->is_object()) continue;
    const auto& map = reused->get_ref<const Json::object_t&>();
    for (std::size_t i = 0; i < map.size(); ++i) {
      ASSERT_EQ(map.find(map.data()[i].first) - map.begin(), static_cast<std::ptrdiff_t>(i));
    }
    (*reused)["added"] = 1;
    EXPECT_EQ(dumps(reused->at("added")), "1");
    EXPECT_FALSE(reused->contains("k99"));
  }

  // A spare changed after it was read (a member added, another erased) and the strict form,
  // which takes no spare, read the same as fresh too.
  auto spare = parse(packet);
  ASSERT_TRUE(spare.ok());
  (*spare)["note"] = "x";
  spare->erase("k3");
  auto reused = parse(packet, {}, std::move(*spare));
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(dumps(*reused), dumps(*parse(packet)));
  EXPECT_FALSE(reused->contains("note"));
  ParseOptions strict;
  strict.reject_duplicate_keys = true;
  const std::string repeated = R"({"a": 1, "a": 2})";
  const auto refused = parse(repeated, strict, std::move(*reused));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Duplicate key \"a\": line 1 column 10 (char 9)");
}

// A stream read document after document into the previous one's value with its member
// texts reads each exactly as a fresh parse does (number kinds and float bits, key order,
// repeats), and hands on the same member texts, while members change one by one, change
// kind, grow into longer numbers, go away and come back, repeat, fail, or differ only in
// spacing.
TEST(PyJsonParse, StreamWithMemberTextsReadsAsFreshDocumentAfterDocument) {
  const auto doc = [](std::string_view middle) {
    return std::string(R"({"ts": 1.5, "n": 7, )") + std::string(middle) + "}";
  };
  const std::string steps[] = {
      doc(R"("v": 1, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),
      doc(R"("v": 1, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),    // the same
      doc(R"("v": 2, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),    // one value moves
      doc(R"("v": 2.0, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),  // integer to float
      doc(R"("v": 2e0, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),
      doc(R"("v": 2e01, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),  // a longer number
      doc(R"("v": 2, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),
      // Keys changing with their values: a longer key that starts with the same bytes, the
      // shorter again, the same key in other bytes, and keys of heap length.
      doc(R"("vv": 3, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),
      doc(R"("v": 4, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),
      doc(R"("\u0076": 5, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),
      doc(R"("v": 2, "w\"": "text", "o": {"a": [1, 2.5]}, "z": null)"),
      doc(R"("v": 2, "w": "text", "o": {"a": [1, 2.5]}, "z": null, "GENERAL ENG COMBUSTION:1": 1)"),
      doc(R"("v": 2, "w": "text", "o": {"a": [1, 2.5]}, "z": null, "GENERAL ENG COMBUSTION:1": 0)"),
      doc(R"("v": 2, "w": "text", "o": {"a": [1, 2.5]}, "z": null, "GENERAL ENG COMBUSTION:2": 1)"),
      doc(R"("v": 2, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),
      doc(R"("v": 21, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),  // a digit more
      doc(R"("v": -21, "w": "text", "o": {"a": [1, 2.5]}, "z": null)"),
      doc(R"("v": "21", "w": 21, "o": {"a": [1, 2.5]}, "z": null)"),  // texts and numbers swap
      doc(R"("v": true, "w": NaN, "o": {"a": [1, 2.50]}, "z": null)"),
      doc(R"("v": true, "w": -Infinity, "o": {"a": [1, 2.50]}, "z": 18446744073709551615)"),
      doc(R"("v": true, "o": {"a": [1, 2.50]}, "z": 18446744073709551615)"),                  // one goes away
      doc(R"("v": true, "w": -Infinity, "o": {"a": [1, 2.50]}, "z": 18446744073709551615)"),  // and comes back
      doc(R"("v": true, "w": -Infinity, "o": {"a": [1, 2.50]}, "z": 1, "v": false)"),         // a repeat
      doc(R"("v": true, "w": -Infinity, "o": {"a": [1, 2.50]}, "z": 1)"),
      doc(R"("v":true, "w" : -Infinity, "o": {"a": [1, 2.50]},"z": 1)"),     // other spacing
      doc(R"("v": true, "w": -Infinity, "o": {"a": [1, 2.50]}, "z": 1, )"),  // fails
      doc(R"("v": true, "w": -Infinity, "o": {"a": [1, 2.50]}, "z": 1)"),
      doc(R"("v": true, "w": -Infinity, "o": {"a": [1, 2.50], "b": {}}, "z": 1, "new": "\u00e9")"),
      R"({"ts": 1.5})",                     // fewer
      R"({"n": 7, "ts": 1.5, "v": true})",  // other places
      "[1, 2]",                             // no object
      doc(R"("v": true, "w": -Infinity)"),
      doc(R"("v": true, "w": -Infinity)") + "x",  // extra data
      doc(R"("v": true, "w": -Infinity)"),
  };
  const auto kinds = [](const Json& value) {
    std::string out;
    if (!value.is_object()) return out;
    for (const auto& [key, member] : value.items())
      out += key + ":" + std::to_string(static_cast<int>(member.type())) + " ";
    return out;
  };
  Json spare;
  MemberTexts spare_texts;
  MemberTexts texts;
  for (const std::string& text : steps) {
    SCOPED_TRACE(text);
    MemberTexts fresh_texts;
    const auto fresh = parse(text, {}, Json(), nullptr, &fresh_texts);
    auto read = parse(text, {}, std::move(spare), &spare_texts, &texts);
    ASSERT_EQ(read.ok(), fresh.ok());
    EXPECT_EQ(texts.members, fresh_texts.members);
    if (!fresh.ok()) {
      EXPECT_EQ(read.error().message, fresh.error().message);
      spare = Json();
    } else {
      EXPECT_EQ(dumps(*read), dumps(*fresh));
      EXPECT_EQ(kinds(*read), kinds(*fresh));
      spare = std::move(*read);
    }
    std::swap(spare_texts, texts);
  }
}

// Member texts read under other options are not taken: the same bytes may read otherwise
// (a byte that is no UTF-8 is U+FFFD when lenient, an error when strict).
TEST(PyJsonParse, MemberTextsOfOtherOptionsAreNotTaken) {
  const std::string text = "{\"a\": \"\xff\", \"b\": 1}";
  ParseOptions lenient;
  lenient.strict_utf8 = false;
  MemberTexts lenient_texts;
  auto read = parse(text, lenient, Json(), nullptr, &lenient_texts);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(lenient_texts.members.size(), 2U);
  MemberTexts texts;
  const auto strict = parse(text, {}, std::move(*read), &lenient_texts, &texts);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().message, parse(text).error().message);
  EXPECT_TRUE(texts.members.empty());
}

TEST(PyJsonParse, ErrorsInPythonForm) {
  struct Row {
    std::string text;
    std::string error;
  };
  const Row rows[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"  ", "Expecting value: line 1 column 3 (char 2)"},
      {"nul", "Expecting value: line 1 column 1 (char 0)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"[-inf]", "Expecting value: line 1 column 2 (char 1)"},
      {"[.5]", "Expecting value: line 1 column 2 (char 1)"},
      {"[+1]", "Expecting value: line 1 column 2 (char 1)"},
      {"nan", "Expecting value: line 1 column 1 (char 0)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {"[", "Expecting value: line 1 column 2 (char 1)"},
      {"{\"a\":", "Expecting value: line 1 column 6 (char 5)"},
      {"[1,\n 2,\n x]", "Expecting value: line 3 column 2 (char 9)"},
      {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"{a:1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"{", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"{\"a\":1 \"b\":2}", "Expecting ',' delimiter: line 1 column 8 (char 7)"},
      {"[1,2", "Expecting ',' delimiter: line 1 column 5 (char 4)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\"\\", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\"a\\x\"", "Invalid \\escape: line 1 column 3 (char 2)"},
      {"\"\\u12\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\u1234", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\u12g4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\ud83d\\ude0\"", "Invalid \\uXXXX escape: line 1 column 9 (char 8)"},
      {"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"1 2", "Extra data: line 1 column 3 (char 2)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"1.", "Extra data: line 1 column 2 (char 1)"},
      {"1e", "Extra data: line 1 column 2 (char 1)"},
      {"[1]]", "Extra data: line 1 column 4 (char 3)"},
      {"NaNx", "Extra data: line 1 column 4 (char 3)"},
      {"\"\xc3\xa9\" x", "Extra data: line 1 column 5 (char 4)"},  // columns count code points
      {"\xef\xbb\xbf" "1", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto r = parse(row.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind_name, "JSONDecodeError");
    EXPECT_EQ(r.error().message, row.error);
  }
}

TEST(PyJsonParse, NanLiteralsOnlyWhenAllowed) {
  const auto allowed = parse("[NaN, Infinity, -Infinity]");
  ASSERT_TRUE(allowed.ok()) << allowed.error().message;
  EXPECT_TRUE(std::isnan((*allowed)[0].get<double>()));
  EXPECT_EQ((*allowed)[1].get<double>(), kInf);
  EXPECT_EQ((*allowed)[2].get<double>(), -kInf);

  ParseOptions strict;
  strict.allow_nan_literals = false;
  EXPECT_EQ(parse("[1, NaN]", strict).error().message, "Expecting value: line 1 column 5 (char 4)");
  EXPECT_EQ(parse("-Infinity", strict).error().message, "Expecting value: line 1 column 1 (char 0)");
  EXPECT_EQ(parse("1e400", strict)->get<double>(), kInf);  // a number, not a literal
}

TEST(PyJsonParse, ByteOrderMarkWhenAllowed) {
  ParseOptions bom;
  bom.allow_bom = true;
  const auto r = parse("\xef\xbb\xbf{\"a\": 1}", bom);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(dumps(*r), R"({"a": 1})");
  // Positions count from after the mark, as after a utf-8-sig decode.
  EXPECT_EQ(parse("\xef\xbb\xbf[1,]", bom).error().message, "Expecting value: line 1 column 4 (char 3)");
}

TEST(PyJsonParse, InvalidUtf8) {
  struct Row {
    std::string text;
    std::string strict_error;
    std::string lenient_dumps;  // empty: an error in lenient mode too
  };
  const Row rows[] = {
      {"\"\xff\"", "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte", R"("\ufffd")"},
      {"[\"a\xe2\x82\"]", "'utf-8' codec can't decode bytes in position 3-4: invalid continuation byte",
       R"(["a\ufffd"])"},
      {"\"\xe2", "'utf-8' codec can't decode byte 0xe2 in position 1: unexpected end of data", ""},
      {"\"\xc0\xaf\"", "'utf-8' codec can't decode byte 0xc0 in position 1: invalid start byte",
       R"("\ufffd\ufffd")"},
      {"\"\xed\xa0\x80\"", "'utf-8' codec can't decode byte 0xed in position 1: invalid continuation byte",
       R"("\ufffd\ufffd\ufffd")"},
      {"\"\xf4\x90\x80\x80\"", "'utf-8' codec can't decode byte 0xf4 in position 1: invalid continuation byte",
       R"("\ufffd\ufffd\ufffd\ufffd")"},
      // Python decodes the whole text first: the bad byte wins over the syntax error before it.
      {"[1,, \"\xff\"]", "'utf-8' codec can't decode byte 0xff in position 6: invalid start byte", ""},
      {"x\xff", "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte", ""},
  };
  ParseOptions lenient;
  lenient.strict_utf8 = false;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto strict = parse(row.text);
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().kind_name, "UnicodeDecodeError");
    EXPECT_EQ(strict.error().message, row.strict_error);
    const auto r = parse(row.text, lenient);
    if (row.lenient_dumps.empty()) {
      EXPECT_FALSE(r.ok());
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(dumps(*r), row.lenient_dumps);
    }
  }
}

TEST(PyJsonParse, LoneSurrogateEscapes) {
  ParseOptions lenient;
  lenient.strict_utf8 = false;
  struct Row {
    const char* text;
    const char* strict_error;
    const char* lenient_dumps;
  };
  const Row rows[] = {
      {R"("\ud800")", "Unpaired surrogate \\uXXXX escape: line 1 column 2 (char 1)", R"("\ufffd")"},
      {R"("\ude00x")", "Unpaired surrogate \\uXXXX escape: line 1 column 2 (char 1)", R"("\ufffdx")"},
      {R"("\ud800\u0041")", "Unpaired surrogate \\uXXXX escape: line 1 column 2 (char 1)", R"("\ufffdA")"},
      {R"("\ud83d\ud83d\ude00")", "Unpaired surrogate \\uXXXX escape: line 1 column 2 (char 1)",
       R"("\ufffd\ud83d\ude00")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse(row.text).error().message, row.strict_error);
    const auto r = parse(row.text, lenient);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(dumps(*r), row.lenient_dumps);
  }
}

TEST(PyJsonParse, NestingDepthIsBounded) {
  const auto nested = [](std::size_t depth, const char* open, const char* close) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open;
    s += "1";
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  EXPECT_TRUE(parse(nested(256, "[", "]")).ok());
  EXPECT_EQ(parse(nested(300, "[", "]")).error().message,
            "Nesting deeper than 256 levels: line 1 column 257 (char 256)");
  EXPECT_TRUE(parse(nested(256, "{\"a\":", "}")).ok());
  EXPECT_EQ(parse(nested(257, "{\"a\":", "}")).error().message,
            "Nesting deeper than 256 levels: line 1 column 1281 (char 1280)");

  ParseOptions shallow;
  shallow.max_depth = 2;
  EXPECT_TRUE(parse("[[1], {}]", shallow).ok());
  EXPECT_FALSE(parse("[[[1]]]", shallow).ok());

  // An unbounded setting is still clamped: no stack overflow on hostile input.
  ParseOptions unbounded;
  unbounded.max_depth = std::numeric_limits<std::size_t>::max();
  const auto deep = parse(std::string(200000, '['), unbounded);
  EXPECT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message.rfind("Nesting deeper than", 0), 0u) << deep.error().message;
}

TEST(PyJsonParse, HugeNumbers) {
  const auto r = parse("[" + std::string(400, '9') + ", -" + std::string(400, '9') + ", 0." + std::string(400, '0') +
                       "1, 123456789012345678901234]");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(dumps(*r), "[Infinity, -Infinity, 0.0, 1.2345678901234569e+23]");
}

TEST(PyJsonParse, TruncatedAndMutatedDocumentsFailCleanly) {
  const std::string doc =
      R"({"a": [1, -2.5e-3, "x\u00e9\ud83d\ude00\n", {"b": null, "c": true}], "d": "\u20ac", "e": false, "f": NaN})";
  ASSERT_TRUE(parse(doc).ok());
  for (std::size_t n = 0; n < doc.size(); ++n) {
    SCOPED_TRACE(doc.substr(0, n));
    const auto r = parse(doc.substr(0, n));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(": line 1 column "), std::string::npos) << r.error().message;
  }
  // Every single-byte substitution either parses to something that writes and re-parses,
  // or fails with a message; none may crash (the sanitizer build watches memory).
  const char substitutes[] = {'"', '\\', '{', ']', ',', '\0', '\x80', '\xff', 'u', '9'};
  for (std::size_t i = 0; i < doc.size(); ++i) {
    for (const char c : substitutes) {
      std::string mutated = doc;
      mutated[i] = c;
      const auto r = parse(mutated, {.strict_utf8 = false});
      if (r.ok()) {
        const auto again = parse(dumps(*r));
        EXPECT_TRUE(again.ok()) << again.error().message;
      } else {
        EXPECT_FALSE(r.error().message.empty());
      }
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::pyjson

namespace flyvane_v2::pyjson {
namespace {

TEST(PyJsonTruthy, FollowsPythonBool) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<Json, bool>> rows = {
      {nullptr, false},      {false, false},          {true, true},           {0, false},
      {-1, true},            {std::uint64_t{0}, false}, {0.0, false},          {-0.0, false},
      {nan, true},           {"", false},             {"0", true},            {Json::array(), false},
      {Json::array({0}), true}, {Json::object(), false}, {Json{{"a", nullptr}}, true},
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(truthy(value), expected) << value.dump();
}

// One row per value, its text under each rule: the rules part only where the value is unset
// (or_empty) or nested (nested_as_json); text stays as it is under all three.
TEST(PyJsonTextForm, EachRuleReadsAValueAsItsCallersExpect) {
  const Json nested = object_of({{"b", 1}, {"a", Json::array({1.5, "x", nullptr})}});
  struct Row {
    const char* name;
    Json value;
    std::string as_str, or_empty, nested_as_json;
  };
  const std::vector<Row> rows = {
      {"text", "  Auto ", "  Auto ", "  Auto ", "  Auto "},
      {"empty text", "", "", "", ""},
      {"null", nullptr, "None", "", "None"},
      {"true", true, "True", "True", "True"},
      {"false", false, "False", "", "False"},
      {"zero", 0, "0", "", "0"},
      {"negative", -7, "-7", "-7", "-7"},
      {"large unsigned", std::uint64_t{18446744073709551615ULL}, "18446744073709551615", "18446744073709551615",
       "18446744073709551615"},
      {"float", 1.0, "1.0", "1.0", "1.0"},
      {"float zero", 0.0, "0.0", "", "0.0"},
      {"huge float", 1e16, "1e+16", "1e+16", "1e+16"},
      {"nan", kNaN, "nan", "nan", "nan"},
      {"empty list", Json::array(), "[]", "", "[]"},
      {"mapping", nested, "{'b': 1, 'a': [1.5, 'x', None]}", "{'b': 1, 'a': [1.5, 'x', None]}",
       R"({"b":1,"a":[1.5,"x",null]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text_form(row.value, TextRule::as_str), row.as_str);
    EXPECT_EQ(text_form(row.value, TextRule::or_empty), row.or_empty);
    EXPECT_EQ(text_form(row.value, TextRule::nested_as_json), row.nested_as_json);
  }
}

}  // namespace
}  // namespace flyvane_v2::pyjson
