#include "flyvane_v2/base/write_json_value.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Made for the wire, the writer writes NaN and the infinities as null, as dumps does with
// non_finite_as_null: its own numbers and those of a tree it is handed alike.
TEST(WriteJsonValue, WireTextWritesNonFiniteNumbersAsNull) {
  const Json nested = Json::object({{"r", Json::array({std::numeric_limits<double>::infinity(), 2.0})}});
  const auto write = [&](auto& out) {
    out.begin_array();
    write_document(out);
    out.value(nested);
    out.number(std::numeric_limits<double>::quiet_NaN());
    out.end_array();
  };
  pyjson::TextWriter text{pyjson::TextWriter::NonFiniteAsNull{}};
  write(text);
  JsonTreeWriter tree;
  write(tree);
  const std::string expected =
      R"([{"count": -3, "quote\"and\u00e9": "tab\there \ud83d\ude00 \u0001", )"
      R"("reals": [1.0, null, 1e-05, -0.0, null, null], "flags": [true, false], "mode": "armed", )"
      R"("inner": {"ratio": 2.5}, "empty": {}, "none": [], "raw": {"a": [1, {"b": null}], "c": "d"}, "unset": null}, )"
      R"({"r": [null, 2.0]}, null])";
  EXPECT_EQ(text.take(), expected);
  pyjson::DumpsOptions wire;
  wire.non_finite_as_null = true;
  EXPECT_EQ(pyjson::dumps(tree.take(), wire), expected);
}

// Documents written one after another into the storage of the last one's text (as a sender
// of like bodies writes them), with room for the last one's size, none, or far more: each
// reads as dumps gives it, and nothing of a spare's bytes stays behind, whether the spare
// is shorter, as long or far longer than the next text, junk, or handed over once writing
// has started.
TEST(WriteJsonValue, TextsWrittenOverASpareReadAsTheirOwn) {
  pyjson::DumpsOptions wire;
  wire.non_finite_as_null = true;
  const auto document = [](std::size_t padding) {
    Json out = Json::parse(R"({"a": [1, 2.5, {"b": null}], "e": "\u00e9\t"})");
    out["pad"] = std::string(padding, 'p');
    out["tail"] = Json::array({true, 1e+16, -0.0});
    return out;
  };
  struct Step {
    const char* name;
    std::size_t padding;
    std::size_t room;  // 0: the last text's size and an eighth
    std::string junk;  // when set, the spare instead of the last text
  };
  const Step steps[] = {
      {"first, no spare yet", 3000, 0, {}},
      {"a little larger", 3100, 0, {}},
      {"the same", 3100, 0, {}},
      {"far larger than the room", 20000, 0, {}},
      {"far smaller", 10, 0, {}},
      {"larger than the small spare", 5000, 0, {}},
      {"no room asked", 4000, 1, {}},
      {"far more room than needed", 100, 100000, {}},
      {"a junk spare far longer", 50, 0, std::string(70000, '\xff')},
      {"a junk spare a little shorter", 900, 0, std::string(800, 'j')},
  };
  std::string last;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const Json doc = document(step.padding);
    std::string spare = step.junk.empty() ? std::move(last) : step.junk;
    const std::size_t room = step.room != 0 ? step.room : spare.size() + spare.size() / 8;
    pyjson::TextWriter writer{pyjson::TextWriter::NonFiniteAsNull{}};
    writer.reserve(room, std::move(spare));
    writer.value(doc);
    last = writer.take();
    EXPECT_EQ(last, pyjson::dumps(doc, wire));
  }
  pyjson::TextWriter started{pyjson::TextWriter::NonFiniteAsNull{}};
  started.begin_array();
  started.integer(7);
  started.reserve(last.size() * 2, std::string(last.size() * 3, 'j'));
  started.value(document(5));
  started.end_array();
  EXPECT_EQ(started.take(), "[7, " + pyjson::dumps(document(5), wire) + "]");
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
  // The next document starts afresh.
  pyjson::TextWriter next;
  next.null();
  EXPECT_EQ(next.take(), "null");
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

}  // namespace
}  // namespace flyvane_v2
