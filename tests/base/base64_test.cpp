/*
 * Checks Base64 encoding and decoding with tables of known pairs, a round trip over all byte
 * values, and malformed texts. Decoding returns an optional that is empty on refusal, and each
 * text is decoded both by default and with the canonical option, which additionally demands zero
 * unused bits.
 */
#include "flyvane_v2/base/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace flyvane_v2::base64 {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
  struct Row {
    std::string bytes;
    const char* text;
  };
  // One leftover byte gives two pads: "f" is 01100110, split into 011001 (Z) and 10 padded to
  // 100000 (g). The s suffix on the zero bytes keeps their length, which a plain literal would
  // lose at the first NUL.
  const Row rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},  // the last two letters of the alphabet, not the URL-safe "-" and "_"
      {"\x00\x00"s, "AAA="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(encode(row.bytes), row.text);
    EXPECT_EQ(decode(row.text), row.bytes);
    EXPECT_EQ(decode(row.text, {.canonical = true}), row.bytes);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (std::size_t cut = 0; cut < 3; ++cut) {  // the three tail lengths
    // Dropping 0, 1 or 2 bytes leaves 256, 255 or 254, whose remainders by three are 1, 0 and 2.
    const std::string bytes = all.substr(cut);
    EXPECT_EQ(decode(encode(bytes), {.canonical = true}), bytes);
  }
}

TEST(Base64, DecodingIsStrictAndCanonicalOnlyWhenAsked) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::string> strict;     // what the default decode gives
    std::optional<std::string> canonical;  // what the canonical decode gives
  };
  // In "Zh==" the h is 100001, and its last four bits carry no data: the default decode drops them
  // and gives "f", the canonical one refuses. The NUL row is four characters long thanks to its s
  // suffix, so the byte is refused for its value, not for the length.
  const Row rows[] = {
      {"unused bits set after two pads", "Zh==", "f", std::nullopt},
      {"unused bits set after one pad", "Zm9=", "fo", std::nullopt},
      {"unused bits set in a longer text", "Zm9vYh==", "foob", std::nullopt},
      {"missing padding", "Zg", std::nullopt, std::nullopt},
      {"short padding", "Zg=", std::nullopt, std::nullopt},
      {"length not a multiple of four", "Zm9vY", std::nullopt, std::nullopt},
      {"padding in an inner group", "Zg==Zg==", std::nullopt, std::nullopt},
      {"data after padding", "Zg=a", std::nullopt, std::nullopt},
      {"padding before data", "Z=g=", std::nullopt, std::nullopt},
      {"three pads", "Z===", std::nullopt, std::nullopt},
      {"only padding", "====", std::nullopt, std::nullopt},
      {"line break", "Zm9v\nYmFy", std::nullopt, std::nullopt},
      {"space", "Zm9v YmFy", std::nullopt, std::nullopt},
      {"URL-safe minus", "Zm9-", std::nullopt, std::nullopt},
      {"URL-safe underscore", "Zm9_", std::nullopt, std::nullopt},
      {"NUL byte", "Zm9\0"s, std::nullopt, std::nullopt},
      {"non-ASCII byte", "Zm9\xc3", std::nullopt, std::nullopt},
      {"text, not Base64", "not base64!", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode(row.text), row.strict);
    EXPECT_EQ(decode(row.text, {.canonical = true}), row.canonical);
  }
}

}  // namespace
}  // namespace flyvane_v2::base64
