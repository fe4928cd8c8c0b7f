/*
 * Checks the UTF-8 steps in both directions. decode reads one code point forward from an offset
 * and decode_before reads the one that ends at an offset; both report U+FFFD and a length when the
 * bytes are bad. append encodes a code point, and first_decode_error words the first fault as
 * Python's codec does.
 */
#include "flyvane_v2/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace flyvane_v2::utf8 {
namespace {

TEST(Utf8, DecodeStepsFaultsAndEncode) {
  struct Row {
    std::string text;
    char32_t code_point;
    // For a fault this is the number of bytes to step over. A lead byte with a good second byte
    // counts 2, and the "A" behind it is left to be read afresh.
    std::size_t length;
    Fault fault;
  };
  // The literal "\xe2\x82" "A" is split because a hex escape would take the A as one more digit.
  const Row rows[] = {
      {"A", U'A', 1, Fault::none},
      {"\xc3\xa9", U'\u00e9', 2, Fault::none},
      {"\xe2\x82\xac", U'\u20ac', 3, Fault::none},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4, Fault::none},
      {"\x80", 0xFFFD, 1, Fault::invalid_start},
      {"\xc1\xbf", 0xFFFD, 1, Fault::invalid_start},             // overlong 2-byte
      {"\xe0\x9f\xbf", 0xFFFD, 1, Fault::invalid_continuation},  // overlong 3-byte
      {"\xed\xa0\x80", 0xFFFD, 1, Fault::invalid_continuation},  // encoded surrogate
      {"\xe2\x82" "A", 0xFFFD, 2, Fault::invalid_continuation},
      {"\xf0\x9f\x98", 0xFFFD, 3, Fault::unexpected_end},
      {"\xf4\x90\x80\x80", 0xFFFD, 1, Fault::invalid_continuation},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0xFFFD, 1, Fault::invalid_start},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto step = decode(row.text, 0);
    EXPECT_EQ(step.code_point, row.code_point);
    EXPECT_EQ(step.length, row.length);
    EXPECT_EQ(step.fault, row.fault);
    // Faulty rows all decode to U+FFFD, which cannot encode back to their bytes.
    if (row.fault == Fault::none) {
      std::string encoded;
      append(encoded, row.code_point);
      EXPECT_EQ(encoded, row.text);
    }
  }
}

TEST(Utf8, EncodingReplacesValuesWithoutAForm) {
  std::string out;
  // The first two are the ends of the surrogate range, the third is one past U+10FFFF.
  for (const char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) append(out, cp);
  EXPECT_EQ(out, "\ufffd\ufffd\ufffd");
}

// Stepping back from the end is what the right-hand strips rely on: a whole code point
// ending exactly there, never the tail of a longer one or a stray continuation byte.
TEST(Utf8, DecodeBeforeTakesOnlyAWholeCodePointEndingThere) {
  struct Row {
    const char* name;
    std::string text;
    bool ok;
    char32_t code_point;
    // On failure this counts the bytes looked at: "\xc3\xa9\x80" gives 3, since the lead byte c3
    // takes one continuation and not two.
    std::size_t length;
  };
  const Row rows[] = {
      {"ascii", "ab", true, U'b', 1},
      {"two bytes", "a\xc2\xa0", true, 0xA0, 2},
      {"four bytes", "a\xf0\x9f\x98\x80", true, 0x1F600, 4},
      {"cut sequence", "a\xe2\x80", false, 0xFFFD, 2},
      {"stray continuation after a whole one", "\xc3\xa9\x80", false, 0xFFFD, 3},
      {"continuation only", "\x80\x80", false, 0xFFFD, 2},
      {"more continuations than a sequence holds", "\x80\x80\x80\x80", false, 0xFFFD, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Step step = decode_before(row.text, row.text.size());
    EXPECT_EQ(step.ok(), row.ok);
    EXPECT_EQ(step.code_point, row.code_point);
    EXPECT_EQ(step.length, row.length);
  }
}

TEST(Utf8, FirstDecodeErrorCountsPositionsFromTheOffset) {
  EXPECT_EQ(first_decode_error("plain \xc3\xa9 text"), std::nullopt);
  EXPECT_EQ(first_decode_error("ab\xff"), "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte");
  // The offset 3 is added to the index 2 of the cut sequence, and its two bytes make the range
  // 5-6.
  EXPECT_EQ(first_decode_error("ab\xe2\x82", 3),
            "'utf-8' codec can't decode bytes in position 5-6: unexpected end of data");
}

}  // namespace
}  // namespace flyvane_v2::utf8
