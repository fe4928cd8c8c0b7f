#include "flyvane_v2/base/write_json_value.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_flat_object.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"

namespace flyvane_v2 {
namespace {

enum class Mode : std::uint8_t { off, armed };
constexpr std::array<std::string_view, 2> MODE_NAMES{"off", "armed"};
constexpr const auto& enum_names(Mode) noexcept { return MODE_NAMES; }

struct Inner {
  std::optional<double> ratio;
  [[nodiscard]] Json to_json() const { return Json{{"ratio", to_json_value(ratio)}}; }
};

// One walk, written through either writer.
template <class Out>
void write_document(Out& out) {
  out.begin_object();
  out.identifier_key("count");
  write_json_value(out, std::int64_t{-3});
  out.key("quote\"and\xc3\xa9");
  write_json_value(out, std::string("tab\there \xf0\x9f\x98\x80 \x01"));
  out.identifier_key("reals");
  write_json_value(out, std::vector<std::optional<double>>{1.0, std::nullopt, 1e-05, -0.0,
                                                           std::numeric_limits<double>::quiet_NaN(),
                                                           -std::numeric_limits<double>::infinity()});
  out.identifier_key("flags");
  write_json_value(out, std::vector<bool>{true, false});
  out.identifier_key("mode");
  write_json_value(out, Mode::armed);
  out.identifier_key("inner");
  write_json_value(out, Inner{2.5});
  out.identifier_key("empty");
  out.begin_object();
  out.end_object();
  out.identifier_key("none");
  out.begin_array();
  out.end_array();
  out.identifier_key("raw");
  write_json_value(out, Json::parse(R"({"a": [1, {"b": null}], "c": "d"})"));
  out.identifier_key("unset");
  write_json_value(out, std::optional<std::string>());
  out.end_object();
}

// The text writer gives exactly what dumps gives for the tree the same walk builds, and
// that is Python's text.
TEST(WriteJsonValue, TextAndTreeFormsAgreeWithPythonText) {
  pyjson::TextWriter text;
  write_document(text);
  JsonTreeWriter tree;
  write_document(tree);
  const std::string expected =
      R"({"count": -3, "quote\"and\u00e9": "tab\there \ud83d\ude00 \u0001", )"
      R"("reals": [1.0, null, 1e-05, -0.0, NaN, -Infinity], "flags": [true, false], "mode": "armed", )"
      R"("inner": {"ratio": 2.5}, "empty": {}, "none": [], "raw": {"a": [1, {"b": null}], "c": "d"}, "unset": null})";
  EXPECT_EQ(text.take(), expected);
  EXPECT_EQ(pyjson::dumps(tree.take()), expected);
}

// Texts and keys are copied behind their separators and tested as they are copied: every
// length up to 40, plain and with a byte to escape at each position, first and later in
// their containers, gives the text dumps gives for the same tree.
TEST(WriteJsonValue, TextsAndKeysOfEveryShortLengthAsDumpsWritesThem) {
  const char* const escaped[] = {"\"", "\\", "\x01", "\x7f", "\xc3\xa9"};
  const auto write = [](auto& out, const std::string& plain, const std::string& text) {
    // The tree writer keeps a key's view until the value comes.
    const std::string other_key = plain + "_";
    const std::string last_key = text + "2";
    out.begin_object();
    out.key(text);
    out.begin_array();
    out.text(text);
    out.text(text);
    out.end_array();
    out.identifier_key(other_key);
    out.text(text);
    out.key(last_key);
    out.null();
    out.end_object();
  };
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string plain;
    for (std::size_t i = 0; i < n; ++i) plain += static_cast<char>('a' + i % 26);
    std::vector<std::string> texts{plain};
    for (const char* raw : escaped) {
      for (std::size_t at = 0; at < n; ++at) texts.push_back(plain.substr(0, at) + raw + plain.substr(at + 1));
    }
    for (const std::string& text : texts) {
      SCOPED_TRACE("length " + std::to_string(n) + ": " + pyjson::dumps(Json(text)));
      pyjson::TextWriter out;
      write(out, plain, text);
      JsonTreeWriter tree;
      write(tree, plain, text);
      EXPECT_EQ(out.take(), pyjson::dumps(tree.take()));
    }
  }
}

// Texts and keys from the program's own tables are copied untested, by vectors past
// sixteen bytes: every length up to 40, first and later in their containers, reads as the
// tested copy writes it.
TEST(WriteJsonValue, ListedTextsAndKeysOfEveryShortLengthAreWhole) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string plain;
    for (std::size_t i = 0; i < n; ++i) plain += static_cast<char>('a' + i % 26);
    SCOPED_TRACE(n);
    pyjson::TextWriter listed;
    pyjson::TextWriter tested;
    listed.begin_object();
    tested.begin_object();
    for (const std::string& key : {plain, plain + "_"}) {
      listed.listed_key(key);
      tested.key(key);
      listed.begin_array();
      tested.begin_array();
      for (int i = 0; i < 2; ++i) {
        listed.listed_text(plain);
        tested.text(plain);
      }
      listed.end_array();
      tested.end_array();
    }
    listed.end_object();
    tested.end_object();
    EXPECT_EQ(listed.take(), tested.take());
  }
}

// Numbers are written in place in the writer's text: the longest integers, both signs and
// unsigned (through a tree), those around each count of digits, and floats with their tokens.
TEST(WriteJsonValue, NumbersOfEveryWidthAreWrittenWhole) {
  pyjson::TextWriter text;
  text.begin_array();
  for (const std::int64_t i : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                               std::int64_t{9}, std::int64_t{10}, std::int64_t{99}, std::int64_t{100},
                               std::int64_t{305}, std::int64_t{999}, std::int64_t{1000}, std::int64_t{8120},
                               std::int64_t{9999}, std::int64_t{10000}, std::int64_t{-4096},
                               std::numeric_limits<std::int64_t>::max()}) {
    text.integer(i);
  }
  for (const double d : {-1.7976931348623157e308, 5e-324, 0.1, -2.5e-05, 1e16, std::numeric_limits<double>::infinity()}) {
    text.number(d);
  }
  text.value(Json(std::numeric_limits<std::uint64_t>::max()));
  text.end_array();
  EXPECT_EQ(text.take(),
            "[-9223372036854775808, -1, 0, 9, 10, 99, 100, 305, 999, 1000, 8120, 9999, 10000, -4096, "
            "9223372036854775807, -1.7976931348623157e+308, 5e-324, 0.1, "
            "-2.5e-05, 1e+16, Infinity, 18446744073709551615]");
}

// A document written while another is open (a record that writes a nested document of its
// own, or calls dumps) leaves both whole.
TEST(WriteJsonValue, NestedDocumentsStayApart) {
  pyjson::TextWriter outer;
  outer.begin_array();
  outer.text("first");
  {
    pyjson::TextWriter inner;
    inner.begin_object();
    inner.identifier_key("k");
    inner.text(pyjson::dumps(Json::array({1, 2})));
    inner.end_object();
    EXPECT_EQ(inner.take(), R"({"k": "[1, 2]"})");
  }
  outer.integer(2);
  outer.end_array();
  EXPECT_EQ(outer.take(), R"(["first", 2])");
  // The thread's area is free again for the next document.
  pyjson::TextWriter next;
  next.null();
  EXPECT_EQ(next.take(), "null");
}

// A float met again in a document is copied from its first text: values repeated near and
// far, more distinct values than the writer keeps (so they push each other out), both zeros,
// a document written in the middle of another with the same values at other places, and the
// next documents with them at other places again: each reads as repr writes every value.
TEST(WriteJsonValue, FloatsMetAgainReadAsTheirOwnText) {
  std::vector<double> pool = {0.0, -0.0, 0.1, -0.1, 1e-05, 1e16, 1e+22, 5e-324, 1.7976931348623157e308};
  for (int i = 1; pool.size() < 400; ++i) {
    pool.push_back(static_cast<double>(static_cast<float>(i * 0.37)));  // widened single precision
    pool.push_back(-1428.0465087890625 / i);
    pool.push_back(static_cast<double>(i) * 1e-6);
  }
  std::uint32_t state = 7;
  const auto next_value = [&] {
    state = state * 1103515245u + 12345u;
    return pool[(state >> 8) % (state % 3 == 0 ? 12 : pool.size())];
  };
  const auto expected_of = [](const std::vector<double>& values) {
    std::string text = "[";
    for (const double d : values) text += (text.size() > 1 ? ", " : "") + pyfloat::repr(d);
    return text + "]";
  };
  for (int document = 0; document < 3; ++document) {
    SCOPED_TRACE(document);
    pyjson::TextWriter text;
    Json tree = Json::array();
    std::vector<double> written;
    text.begin_array();
    for (int i = 0; i < 1500; ++i) {
      if (i == 700) {
        // Another document while this one is open: the same values at its own places.
        std::vector<double> inner(written.rbegin(), written.rbegin() + 50);
        Json inner_tree = Json::array();
        for (const double d : inner) inner_tree.push_back(d);
        EXPECT_EQ(pyjson::dumps(inner_tree), expected_of(inner));
      }
      const double d = next_value();
      written.push_back(d);
      text.number(d);
      tree.push_back(d);
    }
    text.end_array();
    const std::string expected = expected_of(written);
    EXPECT_EQ(text.take(), expected);
    EXPECT_EQ(pyjson::dumps(tree), expected);
  }
}

// The writer writes into the text it hands over, with room for about as much as the
// thread's document before: documents far larger and far smaller than the one before them,
// in turn, come out whole.
TEST(WriteJsonValue, DocumentsLargerAndSmallerThanTheOneBeforeAreWhole) {
  for (const std::size_t items : {0, 3000, 10, 40000, 40000, 1, 700}) {
    SCOPED_TRACE(items);
    pyjson::TextWriter text;
    Json tree = Json::array();
    text.begin_array();
    for (std::size_t i = 0; i < items; ++i) {
      const std::string item = "item " + std::to_string(i);
      text.text(item);
      text.number(static_cast<double>(i) / 8);
      tree.push_back(item);
      tree.push_back(static_cast<double>(i) / 8);
    }
    text.end_array();
    EXPECT_EQ(text.take(), pyjson::dumps(tree));
  }
}

struct Leaf {
  std::string name;
  double ratio = 0.0;
  [[nodiscard]] Json to_json() const { return Json{{"name", name}, {"ratio", ratio}}; }
  void write_json(pyjson::TextWriter& out) const {
    out.begin_object();
    out.identifier_key("name");
    out.text(name);
    out.identifier_key("ratio");
    out.number(ratio);
    out.end_object();
  }
};
struct Branch {
  std::shared_ptr<const Leaf> leaf;
  std::vector<std::shared_ptr<const Leaf>> more;
  [[nodiscard]] Json to_json() const { return Json{{"leaf", to_json_value(leaf)}, {"more", to_json_value(more)}}; }
  void write_json(pyjson::TextWriter& out) const {
    out.begin_object();
    out.identifier_key("leaf");
    write_json_value(out, leaf);
    out.identifier_key("more");
    write_json_value(out, more);
    out.end_object();
  }
};

// A shared record met again in one document is copied from its first place: as a member's
// value, as the first or a later item of an array, inside a shared record that is copied
// itself, first written at the end of a fill step of the writer's room, and beside another
// record with the same text. Each place reads as the tree's dump.
TEST(WriteJsonValue, SharedRecordsReadTheSameAtEveryPlace) {
  const auto a = std::make_shared<const Leaf>(Leaf{"gear \"nose\"", 0.4000000059604645});
  const auto b = std::make_shared<const Leaf>(Leaf{"gear \"nose\"", 0.4000000059604645});
  const auto c = std::make_shared<const Leaf>(Leaf{"wow", 1.0});
  const auto branch = std::make_shared<const Branch>(Branch{a, {c, a, b}});
  for (const std::size_t filler : {0, 1990, 1996, 2003}) {
    SCOPED_TRACE(filler);
    const auto write = [&](auto& out) {
      out.begin_array();
      out.text(std::string(filler, 'x'));
      write_json_value(out, a);
      write_json_value(out, branch);
      out.begin_object();
      out.identifier_key("again");
      write_json_value(out, branch);
      out.identifier_key("leaf");
      write_json_value(out, a);
      out.end_object();
      write_json_value(out, std::vector<std::shared_ptr<const Leaf>>{a, c, nullptr, c});
      out.end_array();
    };
    pyjson::TextWriter text;
    write(text);
    JsonTreeWriter tree;
    write(tree);
    EXPECT_EQ(text.take(), pyjson::dumps(tree.take()));
  }

  // More shared records than the writer notes, each met twice: the later ones are written whole.
  std::vector<std::shared_ptr<const Leaf>> many;
  for (int i = 0; i < 300; ++i) many.push_back(std::make_shared<const Leaf>(Leaf{"leaf " + std::to_string(i), i / 4.0}));
  const std::vector<std::vector<std::shared_ptr<const Leaf>>> twice{many, many};
  pyjson::TextWriter text;
  write_json_value(text, twice);
  EXPECT_EQ(text.take(), pyjson::dumps(to_json_value(twice)));
}

// A flat copy gives back the mapping it was made from, in both forms: member order, number
// kinds (1 and 1.0, unsigned of one digit, of more and the largest), non-finite numbers,
// escapes; a mapping holding a container is kept whole, anything but a mapping is {}.
TEST(FlatJsonObject, GivesBackTheMappingItCopied) {
  Json scalars = Json::object();
  scalars["zeta"] = 1;
  scalars["alpha"] = 1.0;
  scalars["last_observed_packet_sequence"] = std::numeric_limits<std::uint64_t>::max();
  scalars["engines"] = std::uint64_t{2};
  scalars["sequence"] = std::uint64_t{4096};
  scalars["low"] = std::numeric_limits<std::int64_t>::min();
  scalars["neg_zero"] = -0.0;
  scalars["nan"] = std::numeric_limits<double>::quiet_NaN();
  scalars["k\xc3\xa9y"] = "sim/flightmodel/engine/ENGN_N1_[0] \xf0\x9f\x98\x80";
  scalars["empty"] = "";
  scalars["none"] = nullptr;
  scalars["fresh"] = false;
  const Json nested = Json::parse(R"({"a": 1, "b": {"c": [2, "d"]}})");
  struct Case {
    const char* name;
    Json from;
    std::string expected;
  };
  const Case cases[] = {
      {"scalars", scalars,
       R"({"zeta": 1, "alpha": 1.0, "last_observed_packet_sequence": 18446744073709551615, )"
       R"("engines": 2, "sequence": 4096, "low": -9223372036854775808, "neg_zero": -0.0, "nan": NaN, )"
       R"("k\u00e9y": "sim/flightmodel/engine/ENGN_N1_[0] \ud83d\ude00", "empty": "", "none": null, "fresh": false})"},
      {"nested", nested, R"({"a": 1, "b": {"c": [2, "d"]}})"},
      {"empty", Json::object(), "{}"},
      {"not a mapping", Json::array({1}), "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlatJsonObject flat(c.from);
    EXPECT_EQ(flat.empty(), c.expected == "{}");
    EXPECT_EQ(pyjson::dumps(flat.to_json()), c.expected);
    pyjson::TextWriter text;
    write_json_value(text, flat);
    EXPECT_EQ(text.take(), c.expected);
  }
}


// Keys found in a static name table (in its order, a name skipped now and then) are kept as
// references, the others copied: either way the copy gives back the mapping. A builder
// over the same names gives what the copy of the same members gives.
TEST(FlatJsonObject, StaticNamesAndTheBuilderGiveTheSameMapping) {
  static constexpr std::string_view kNames[] = {"status", "raw_value", "age_sec", "fresh", "reason"};
  const Json entry = Json::parse(R"({"status": "observed", "age_sec": 0.048, "extra": 7, "fresh": true, "reason": null})");
  const std::string expected = R"({"status": "observed", "age_sec": 0.048, "extra": 7, "fresh": true, "reason": null})";
  const FlatJsonObject named(entry, kNames);
  EXPECT_EQ(pyjson::dumps(named.to_json()), expected);
  pyjson::TextWriter text;
  write_json_value(text, named);
  EXPECT_EQ(text.take(), expected);

  FlatJsonObject::Builder builder(kNames, 4, 8);
  builder.text(0, "observed");
  builder.number(2, 0.048);
  builder.boolean(3, true);
  builder.null(4);
  const FlatJsonObject built = std::move(builder).finish();
  pyjson::TextWriter built_text;
  write_json_value(built_text, built);
  EXPECT_EQ(built_text.take(), R"({"status": "observed", "age_sec": 0.048, "fresh": true, "reason": null})");
  EXPECT_EQ(pyjson::dumps(built.to_json()), R"({"status": "observed", "age_sec": 0.048, "fresh": true, "reason": null})");

  // A builder given less room than its members and texts take grows, and copies and moves
  // of the result outlive the object they came from.
  FlatJsonObject::Builder small(kNames, 1, 2);
  small.text(0, "observed");
  small.number(2, 0.048);
  small.text(4, "a reason longer than the room");
  std::optional<FlatJsonObject> original(std::move(small).finish());
  FlatJsonObject copy(*original);
  FlatJsonObject assigned;
  assigned = *original;
  FlatJsonObject moved(std::move(*original));
  original.reset();
  for (const FlatJsonObject* held : {&copy, &assigned, &moved}) {
    EXPECT_EQ(pyjson::dumps(held->to_json()), R"({"status": "observed", "age_sec": 0.048, "reason": "a reason longer than the room"})");
  }
}

// A key is taken for a name of the table only when every byte matches: keys of each length
// class (under four bytes, under eight, whole words, a word and a tail) that differ from
// their name only in the first or the last byte keep their own text. A mapping of more
// texts than one walk notes still copies them all.
TEST(FlatJsonObject, KeysMatchTheirNamesByEveryByteAndManyTextsAreCopied) {
  static constexpr std::string_view kNames[] = {"a",        "abc",      "abcd",     "abcdefg",
                                                "abcdefgh", "abcdefghi", "abcdefghijklmnop", "abcdefghijklmnopq"};
  // The table's names in order, one of them replaced by a key that differs from it in one byte.
  for (std::size_t changed = 0; changed < std::size(kNames); ++changed) {
    for (const bool at_front : {true, false}) {
      SCOPED_TRACE(std::string(kNames[changed]) + (at_front ? " first byte" : " last byte"));
      Json entry = Json::object();
      std::string expected = "{";
      for (std::size_t i = 0; i < std::size(kNames); ++i) {
        std::string key(kNames[i]);
        if (i == changed) (at_front ? key.front() : key.back()) = 'X';
        entry[key] = static_cast<std::int64_t>(i);
        expected += (i == 0 ? "\"" : ", \"") + key + "\": " + std::to_string(i);
      }
      expected += "}";
      EXPECT_EQ(pyjson::dumps(FlatJsonObject(entry, kNames).to_json()), expected);
      pyjson::TextWriter text;
      write_json_value(text, FlatJsonObject(entry, kNames));
      EXPECT_EQ(text.take(), expected);
    }
  }

  Json many = Json::object();
  std::string expected = "{";
  for (int i = 0; i < 40; ++i) {
    const std::string key = "key_" + std::to_string(i);
    const std::string value = "text " + std::to_string(i);
    many[key] = value;
    expected += (i == 0 ? "\"" : ", \"") + key + "\": \"" + value + "\"";
  }
  expected += "}";
  EXPECT_EQ(pyjson::dumps(FlatJsonObject(many, kNames).to_json()), expected);
}

// A static name is written from a run made ready once per thread and table: names around
// the longest such a run holds, first in their object and after a member, in objects after
// others in one document, from tables that take turns (more than a thread keeps), give the
// text of the same mapping's tree.
TEST(FlatJsonObject, StaticNamesOfEveryLengthFromTablesTakingTurns) {
  // Static, as the tables of the program are: a table's names live as long as the process.
  static const std::vector<std::string> texts = {"x", std::string(41, 'a'), std::string(42, 'b'),
                                                 std::string(43, 'c'), std::string(60, 'd')};
  static const std::vector<std::vector<std::string_view>> tables = [] {
    std::vector<std::vector<std::string_view>> rotated;
    for (std::size_t t = 0; t < 6; ++t) {
      std::vector<std::string_view> names;
      for (std::size_t i = 0; i < texts.size(); ++i) names.push_back(texts[(i + t) % texts.size()]);
      rotated.push_back(std::move(names));
    }
    return rotated;
  }();
  Json documents = Json::array();
  std::vector<FlatJsonObject> flats;
  for (int round = 0; round < 3; ++round) {
    for (const auto& names : tables) {
      Json entry = Json::object();
      for (std::size_t i = 0; i < names.size(); ++i) {
        if ((i + static_cast<std::size_t>(round)) % 3 == 2) continue;  // a name skipped now and then
        entry[std::string(names[i])] = static_cast<std::int64_t>(i);
      }
      documents.push_back(entry);
      flats.emplace_back(entry, std::span<const std::string_view>(names));
    }
  }
  pyjson::TextWriter text;
  text.begin_array();
  for (const FlatJsonObject& flat : flats) write_json_value(text, flat);
  text.end_array();
  EXPECT_EQ(text.take(), pyjson::dumps(documents));
}

}  // namespace
}  // namespace flyvane_v2
