/*
 * Checks the string helpers against Python's str behaviour, and OptionalText against
 * std::optional<std::string>, largely by tables: a test lists rows of input and expected output,
 * loops over them and sets SCOPED_TRACE so that a failure names its row. Malformed UTF-8 turns up
 * throughout, because stripping, case mapping, truncation and decoding must each hand back U+FFFD
 * in place of bad bytes. No test leaves state for another, so they can run in any order.
 */
#include "flyvane_v2/base/text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/optional_text.hpp"

namespace flyvane_v2::text {
namespace {

// One input with the results of strip (both), lstrip (left) and rstrip (right), so a one-sided
// call is also checked for leaving the other end alone.
struct StripRow {
  const char* name;
  std::string input;
  std::string both;
  std::string left;
  std::string right;
};

// An optional text reads as std::optional<std::string> whatever buffer it kept: reset after a
// long text, copied and moved while unset or set, and written over from a shorter or a longer
// one (its own buffer kept or not).
TEST(OptionalText, ReadsAsTheOptionalItStandsFor) {
  // Sixty-four characters do not fit the inline buffer of the common std::string implementations,
  // so rows built from this text involve heap storage while "ab" does not.
  const std::string longer(64, 'x');
  // The "set:" prefix keeps a set but empty text ("set:") apart from an unset one ("unset").
  const auto shown = [](const OptionalText& text) { return text ? "set:" + *text : std::string("unset"); };
  struct Row {
    const char* what;
    // Runs once per row inside the loop. The lambdas capture longer and holding by reference, so
    // both must stay declared before rows and outlive it.
    std::function<OptionalText()> make;
    // Null stands for "set:" followed by the 64-character text, which the loop puts together.
    const char* expected;
  };
  // Starts unset and is then assigned, so the rows begin with an object that was filled by
  // assignment and not by a constructor.
  const auto holding = [&longer] {
    OptionalText text;
    text = longer;
    return text;
  };
  const std::vector<Row> rows{
      {"reset after a long text", [&] { OptionalText t = holding(); t.reset(); return t; }, "unset"},
      {"set to nothing", [&] { OptionalText t = holding(); t = std::nullopt; return t; }, "unset"},
      {"an unset copy", [&] { OptionalText u = holding(); u.reset(); const OptionalText c(u); return c; }, "unset"},
      {"an unset one moved", [&] { OptionalText u = holding(); u.reset(); OptionalText m(std::move(u)); return m; }, "unset"},
      {"a copy", [&] { const OptionalText s = holding(); OptionalText c(s); return c; }, nullptr},
      {"moved over a reset one", [&] { OptionalText t = holding(); t.reset(); t = OptionalText(std::optional<std::string>("ab")); return t; }, "set:ab"},
      {"a longer one moved over a short one", [&] { OptionalText t(std::optional<std::string>("ab")); t = holding(); return t; }, nullptr},
      {"an unset one moved over a set one", [&] { OptionalText t = holding(); t = OptionalText(); return t; }, "unset"},
      {"an unset one copied over a set one", [&] { OptionalText t = holding(); const OptionalText u; t = u; return t; }, "unset"},
      {"the empty text", [&] { OptionalText t = holding(); t = ""; return t; }, "set:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const OptionalText text = row.make();
    const std::string expected = row.expected != nullptr ? row.expected : "set:" + longer;
    EXPECT_EQ(shown(text), expected);
    // The expected state is read off the expected string. For the empty text that string is
    // "set:", so the text must compare unequal to both nullopt and a default-constructed object.
    EXPECT_EQ(text == std::nullopt, expected == "unset");
    EXPECT_EQ(text == OptionalText(), expected == "unset");
    // substr(4) drops "set:", so "set:ab" gives "ab" and "set:" gives an empty string. The
    // fallback "-" may appear for unset rows only.
    EXPECT_EQ(text.value_or("-"), expected == "unset" ? "-" : expected.substr(4));
  }
  // Unset and empty differ here as well, just as an empty std::optional<std::string> is unequal to
  // "".
  EXPECT_FALSE(OptionalText() == "");
}

TEST(TextStrip, PythonWhiteSpaceSetOnBothSides) {
  // Some literals are split because a hex escape swallows every hex digit after it: "\x1f"
  // directly followed by a would read as the single escape \x1fa. In the last row the cut sequence
  // E2 82 becomes one U+FFFD, and bad bytes are replaced even at an end that is not stripped.
  const std::vector<StripRow> rows = {
      {"empty", "", "", "", ""},
      {"only space", " \t\n\r\v\f", "", "", ""},
      {"ascii", "  a b \t\n", "a b", "a b \t\n", "  a b"},
      // U+001C..U+001F count in Python although Unicode's White_Space leaves them out.
      {"information separators", "\x1c\x1f" "a\x1e\x1d", "a", "a\x1e\x1d", "\x1c\x1f" "a"},
      {"unicode spaces", "\u00a0\u3000\u2000\u0085名\u2028\u2029\u202f\u205f\u1680", "名",
       "名\u2028\u2029\u202f\u205f\u1680", "\u00a0\u3000\u2000\u0085名"},
      // Not white space in Python: zero-width space, Mongolian vowel separator, BOM.
      {"look-alikes kept", "\u200bx\u180e\ufeff", "\u200bx\u180e\ufeff", "\u200bx\u180e\ufeff",
       "\u200bx\u180e\ufeff"},
      // Same lead byte as U+2000..U+200A (E2 80/82 ..), but not white space.
      {"three-byte neighbours", " \u2010x\u2080 ", "\u2010x\u2080", "\u2010x\u2080 ", " \u2010x\u2080"},
      {"invalid bytes become U+FFFD", " \xff" "a\xe2\x82 ", "\ufffd" "a\ufffd", "\ufffd" "a\ufffd ", " \ufffd" "a\ufffd"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(strip(row.input), row.both);
    EXPECT_EQ(lstrip(row.input), row.left);
    EXPECT_EQ(rstrip(row.input), row.right);
  }
}

TEST(TextStrip, WhiteSpaceTableBoundaries) {
  // These are mostly the ends of runs such as U+0009..U+000D, U+001C..U+0020 and U+2000..U+200A.
  // The second list holds their outer neighbours, such as U+0008, U+000E, U+001B and U+200B, so a
  // range that is off by one fails.
  for (char32_t cp : {U'\t', U'\r', U'\x1c', U'\x1f', U' ', U'\u0085', U'\u00a0', U'\u2000', U'\u200a', U'\u3000'}) {
    // The cast makes a failure print the code point as a number.
    EXPECT_TRUE(is_py_whitespace(cp)) << static_cast<unsigned>(cp);
  }
  for (char32_t cp : {U'\x08', U'\x0e', U'\x1b', U'!', U'\u0084', U'\u180e', U'\u200b', U'\u2060', U'\ufeff'}) {
    EXPECT_FALSE(is_py_whitespace(cp)) << static_cast<unsigned>(cp);
  }
}

TEST(TextStrip, StripCharsWorksOnCodePoints) {
  struct Row {
    std::string input;
    // A set of characters, not a prefix or suffix: "/ " strips both slashes of "/path/" although
    // that pair never occurs in it. An empty set leaves "abc" as it is.
    std::string chars;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"xxhixx", "x", "hi"},
      {"..a.b..", ".", "a.b"},
      {"/path/", "/ ", "path"},
      {"abc", "", "abc"},
      {"aaa", "a", ""},
      {"€a€", "€", "a"},
      // "€" is E2 82 AC: stripping it must not eat other characters sharing those bytes.
      {"\u20a1x", "€", "\u20a1x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input + " / " + row.chars);
    EXPECT_EQ(strip_chars(row.input, row.chars), row.expected);
  }
}

TEST(TextSplit, SplitsOnRunsOfAnyWhiteSpace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_whitespace(""), V{});
  // Text of white space alone gives no items at all, not one empty item.
  EXPECT_EQ(split_whitespace(" \t\n "), V{});
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(split_whitespace("  EGLL   KJFK\n"), (V{"EGLL", "KJFK"}));
  // Between b and c stand U+00A0, U+001D and a space; the mixed run is one separator and yields no
  // empty items.
  EXPECT_EQ(split_whitespace("a\u3000b\u00a0\x1d c\u2003Zürich  "), (V{"a", "b", "c", "Zürich"}));
  EXPECT_EQ(split_whitespace("x\u200by"), (V{"x\u200by"}));
}

TEST(TextCase, FullUnicodeCaseMapping) {
  struct Row {
    std::string input;
    std::string upper;
    std::string lower;
    std::string folded;
  };
  // Mappings may change the length: "ß" becomes "SS" and "İ" lowers to i plus U+0307, so a loop
  // that maps one code point to one code point cannot pass. Folding goes further than lowering:
  // "straße" keeps its ß in lower case but folds to "strasse".
  const std::vector<Row> rows = {
      {"Abc-Z9_", "ABC-Z9_", "abc-z9_", "abc-z9_"},
      {"straße", "STRASSE", "straße", "strasse"},
      {"ﬁle ﬃ", "FILE FFI", "ﬁle ﬃ", "file ffi"},
      {"İstanbul", "İSTANBUL", "i\u0307stanbul", "i\u0307stanbul"},
      {"ŉ", "\u02bcN", "ŉ", "\u02bcn"},
      // Final sigma in lower(); casefold() maps every sigma to σ.
      {"ΣΑΣ ΟΔΟΣ.", "ΣΑΣ ΟΔΟΣ.", "σας οδος.", "σασ οδοσ."},
      {"ǅ", "Ǆ", "ǆ", "ǆ"},
      {"Ærø", "ÆRØ", "ærø", "ærø"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(to_upper(row.input), row.upper);
    EXPECT_EQ(to_lower(row.input), row.lower);
    EXPECT_EQ(casefold(row.input), row.folded);
  }
}

TEST(TextCase, InvalidInputComesBackValid) {
  EXPECT_EQ(to_upper("a\xff" "b"), "A\ufffd" "B");
  EXPECT_EQ(to_lower("\xc0\xaf" "É"), "\ufffd\ufffd" "é");
  // ED allows only 80..9F as its second byte, so A0 cannot continue it; the lead byte and the two
  // stray continuation bytes are replaced one by one, giving three U+FFFD.
  EXPECT_EQ(casefold("\xed\xa0\x80"), "\ufffd\ufffd\ufffd");
}

TEST(TextCase, AsciiOnlyVariantsLeaveOtherBytesAlone) {
  // The bytes of "É" lie above 0x7F and must pass through unchanged, where to_lower would give
  // "é".
  EXPECT_EQ(ascii_lower("ABC-É-xyz"), "abc-É-xyz");
  EXPECT_EQ(ascii_upper("abc-é-XYZ"), "ABC-é-XYZ");
}

// Texts already in form come back as they are; every other one goes through strip and
// lower: white space at an end (also a control byte Python strips), a capital, non-ASCII
// text, invalid bytes.
TEST(TextCase, LowerTrimmedTakesTextsInFormAsTheyStand) {
  struct Row {
    std::string input;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"zibo", "zibo"},
      {"", ""},
      {"a b", "a b"},
      {" zibo", "zibo"},
      {"zibo\t", "zibo"},
      {"\x1czibo\x1f", "zibo"},
      {"ToLiss", "toliss"},
      {"é", "é"},
      {"É", "é"},
      {"zibo\xc2\xa0", "zibo"},  // no-break space
      {"a\xff", "a\ufffd"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(lower_trimmed(row.input), row.expected);
    // A fresh, empty buffer for each row; the variant that takes one must agree with lower_trimmed
    // on the same input.
    std::string buffer;
    EXPECT_EQ(lower_trimmed_view(row.input, buffer), row.expected);
  }
}

TEST(TextUtf8, ReplacementFollowsMaximalSubparts) {
  struct Row {
    const char* name;
    std::string input;
    std::string sanitized;
    // Counted after replacement: "a", F4 90 80 80, "b" gives 1 + 4 + 1 = 6.
    std::size_t code_points;
  };
  // One U+FFFD replaces the longest piece that could still begin a valid sequence. E2 82 is such a
  // piece and gives one, while in E0 80 AF the 80 cannot follow E0, so each of the three bytes
  // gets its own.
  const std::vector<Row> rows = {
      {"ascii", "abc", "abc", 3},
      {"valid mixed", "a€😀", "a€😀", 3},
      {"lone continuation", "\x80", "\ufffd", 1},
      {"bad lead byte", "\xff\xfe", "\ufffd\ufffd", 2},
      {"truncated three-byte", "\xe2\x82", "\ufffd", 1},
      {"truncated four-byte", "\xf0\x9f\x98", "\ufffd", 1},
      {"broken in the middle", "\xe2(\xa1", "\ufffd(\ufffd", 3},
      {"overlong two-byte", "\xc0\xaf", "\ufffd\ufffd", 2},
      {"overlong three-byte", "\xe0\x80\xaf", "\ufffd\ufffd\ufffd", 3},
      {"overlong four-byte", "\xf0\x80\x80", "\ufffd\ufffd\ufffd", 3},
      {"surrogate", "\xed\xa0\x80", "\ufffd\ufffd\ufffd", 3},
      {"above U+10FFFF", "a\xf4\x90\x80\x80" "b", "a\ufffd\ufffd\ufffd\ufffd" "b", 6},
      {"largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sanitize_utf8(row.input), row.sanitized);
    // Validity needs no column of its own: a text is valid exactly when sanitizing leaves it
    // unchanged.
    EXPECT_EQ(is_valid_utf8(row.input), row.input == row.sanitized);
    EXPECT_EQ(code_point_count(row.input), row.code_points);
    // Decoding already replaces bad bytes, so the round trip ends at the sanitized text and not at
    // the input.
    EXPECT_EQ(from_u32(to_u32(row.input)), row.sanitized);
  }
}

TEST(TextUtf8, BadByteIsFoundAtEveryPositionOfALongAsciiText) {
  // The validator reads ASCII in blocks of four words, then whole words: a bad byte or a cut
  // sequence must be found in any lane of a block or a word and in the tail after them.
  for (std::size_t length : {7U, 8U, 9U, 16U, 23U, 31U, 32U, 33U, 40U, 64U, 71U}) {
    // With eight-byte words a block is 32 bytes, so 31, 32 and 33 lie around one block, and 71 is
    // two blocks plus a seven-byte tail.
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'k');
      SCOPED_TRACE(testing::Message() << "length " << length << " at " << at);
      text[at] = '\xff';
      EXPECT_FALSE(is_valid_utf8(text));
      text.replace(at, 1, "\xc3");  // a lead byte cut off by the next ASCII byte or the end
      EXPECT_FALSE(is_valid_utf8(text));
      // Overwrites the lone lead byte with a complete two-byte sequence. This makes the text one
      // byte longer, so it comes after the checks that rely on the original length.
      text.replace(at, 1, "\xc3\xa9");
      EXPECT_TRUE(is_valid_utf8(text));
    }
  }
}

TEST(TextUtf8, TruncateCountsCodePoints) {
  EXPECT_EQ(truncate_code_points("a€😀b", 0), "");
  EXPECT_EQ(truncate_code_points("a€😀b", 2), "a€");
  EXPECT_EQ(truncate_code_points("a€😀b", 3), "a€😀");
  EXPECT_EQ(truncate_code_points("a€😀b", 99), "a€😀b");
  // The bad byte counts as one code point once replaced, so a limit of 2 leaves room for "a" only.
  EXPECT_EQ(truncate_code_points("\xff" "ab", 2), "\ufffd" "a");
}

TEST(TextUtf8, EncodingRefusesNonScalarValues) {
  EXPECT_EQ(to_u32("a€😀"), (std::u32string{U'a', U'\u20ac', U'\U0001F600'}));
  // The casts are needed because a character literal cannot name a surrogate or a value above
  // U+10FFFF. Each such value becomes one U+FFFD and is not dropped, so "z" still follows.
  EXPECT_EQ(from_u32(std::u32string{U'a', static_cast<char32_t>(0xD800), static_cast<char32_t>(0x110000), U'z'}),
            "a\ufffd\ufffd" "z");
}

// str.isprintable() and str.isalnum() per code point at the category boundaries where a
// rule by category and a rule by property could part: numbers that are not digits,
// Han numerals, modifier letters, marks, connector punctuation, separators, controls.
TEST(TextCharacterClasses, PythonPrintableAndAlnum) {
  struct Row {
    const char* name;
    char32_t cp;
    bool printable;
    bool alnum;
  };
  // The two answers are independent columns: underscore, the combining accent and the emoji are
  // printable but not alphanumeric. Of the separators listed, only the ASCII space is printable.
  const Row rows[] = {
      {"space", U' ', true, false},
      {"tab", U'\t', false, false},
      {"DEL", 0x7F, false, false},
      {"ASCII digit", U'7', true, true},
      {"underscore", U'_', true, false},
      {"C1 control", 0x85, false, false},
      {"no-break space", 0xA0, false, false},
      {"soft hyphen (Cf)", 0xAD, false, false},
      {"superscript two (No)", 0xB2, true, true},
      {"vulgar fraction one half (No)", 0xBD, true, true},
      {"feminine ordinal (Lo)", 0xAA, true, true},
      {"modifier letter small h (Lm)", 0x2B0, true, true},
      {"combining acute (Mn)", 0x301, true, false},
      {"Arabic-Indic digit three (Nd)", 0x663, true, true},
      {"Roman numeral twelve (Nl)", 0x216B, true, true},
      {"circled digit one (No)", 0x2460, true, true},
      {"line separator", 0x2028, false, false},
      {"zero width space (Cf)", 0x200B, false, false},
      {"ideographic space", 0x3000, false, false},
      {"Han numeral one", 0x4E00, true, true},
      {"Han numeral ten thousand (Unihan numeric)", 0x842C, true, true},
      {"private use", 0xE000, false, false},
      {"unassigned", 0x0378, false, false},
      {"emoji (So)", 0x1F600, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_py_printable(row.cp), row.printable);
    EXPECT_EQ(is_py_alnum(row.cp), row.alnum);
  }
}

TEST(TextReplace, ReplaceAllAsStrReplace) {
  struct Row {
    std::string s, from, to, expected;
  };
  // Replaced text is not scanned again: "aaaa" becomes "aa" from its two pairs and does not shrink
  // on to "a". An empty pattern matches before each code point and at the end, so three code
  // points get four dashes and an empty text gets one insertion.
  const std::vector<Row> rows = {
      {"aaa", "a", "b", "bbb"},
      {"aaaa", "aa", "a", "aa"},  // left to right, no overlap
      {"abc", "x", "y", "abc"},
      {"a.b.c", ".", "", "abc"},
      {"a€b", "", "-", "-a-€-b-"},  // empty pattern: between code points, not bytes
      {"", "", "x", "x"},
      {"", "a", "x", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.s + " / " + row.from);
    EXPECT_EQ(replace_all(row.s, row.from, row.to), row.expected);
  }
}

TEST(TextJoin, JoinAndAffixes) {
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"a"}, ", "), "a");
  // An empty item still gets its separators.
  EXPECT_EQ(join({"a", "", "b"}, ", "), "a, , b");
  EXPECT_TRUE(starts_with("EGLL-KJFK", "EGLL"));
  EXPECT_TRUE(starts_with("x", ""));
  EXPECT_FALSE(starts_with("EG", "EGLL"));
  EXPECT_TRUE(ends_with("state.json", ".json"));
  // The text is one character shorter than the suffix, so the length has to be taken into account
  // before the ends are compared.
  EXPECT_FALSE(ends_with("json", ".json"));
}

TEST(TextNfc, ComposesAndKeepsComposedText) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  // Byte escapes keep composed and decomposed spellings apart, since both look alike in an editor.
  // The angstrom sign shows that a single code point with no combining mark can still change, here
  // from U+212B to U+00C5, so the absence of marks does not prove a text is already in form.
  const Row rows[] = {
      {"e + combining acute", "e\xCC\x81", "\xC3\xA9"},
      {"already composed", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"ascii", "plain text", "plain text"},
      {"hangul jamo", "\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},
      {"angstrom sign singleton", "\xE2\x84\xAB", "\xC3\x85"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(nfc(row.in), row.out);
  }
}

}  // namespace
}  // namespace flyvane_v2::text
