/*
 * Pins down how secrets, personal paths and e-mail addresses are masked, first in plain text and
 * then in JSON trees. redact_text applies its substitutions in a fixed order, is_sensitive_key
 * judges a member by its name, and redact_data joins the two by masking the whole value under a
 * sensitive key and redacting the other texts. A randomized test holds the fast search to the
 * result of the exhaustive one. The bundle time stamp is checked at the end.
 */
#include "flyvane_v2/core/diagnostics/redaction.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

using test::parse_json;

TEST(RedactText, SubstitutionsInTheirOrder) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  };
  // The order of the steps shows in the header row: the bearer step first turns "Bearer abc123"
  // into "Bearer ***REDACTED***", then the key step takes "Bearer" as the value of Authorization
  // and masks it too, leaving two masks. The rows marked as masked before require that a second
  // pass changes nothing. The literals with hex escapes are split because "\x1f" would otherwise
  // swallow the letters "abc" as more hex digits.
  const Row rows[] = {
      {"empty", "", ""},
      {"lower-case bearer with three spaces", "auth bearer   abc.DEF-123", "auth Bearer ***REDACTED***"},
      {"bearer alone stays", "Bearer", "Bearer"},
      {"header: both steps", "Authorization: Bearer abc123", "Authorization: ***REDACTED*** ***REDACTED***"},
      {"quoted key keeps quotes", R"({"api_key": "s3cr3t", "x": 1})", R"({"api_key": "***REDACTED***", "x": 1})"},
      {"quoted empty value", R"("token":"")", R"("token":"***REDACTED***")"},
      {"unquoted key, quoted value loses quotes", R"(password="hunter2")", "password=***REDACTED***"},
      {"quoted header with bearer value", R"("Authorization": "Bearer abc")", R"("Authorization": "***REDACTED***")"},
      {"value after a line break", "client_secret:\nabc", "client_secret:\n***REDACTED***"},
      {"value stops at comma", "token=abc,next=1", "token=***REDACTED***,next=1"},
      {"key at the very end stays", "my_token=", "my_token="},
      {"windows user path", R"(log C:\Users\pilot\AppData\Local\log.txt done)", "log [REDACTED_PATH] done"},
      {"old windows profile path", R"(c:\documents and settings\pilot\file.txt)", "[REDACTED_PATH]"},
      {"windows users folder alone stays", R"(C:\Users\)", R"(C:\Users\)"},
      {"home path", "/home/pilot/.config/x", "[REDACTED_PATH]"},
      {"mac users path", "open '/Users/pilot/Library' now", "open '[REDACTED_PATH]' now"},
      {"letter before slash stays", "x/home/pilot", "x/home/pilot"},
      {"tmp path", "/tmp/a", "[REDACTED_PATH]"},
      {"tmp alone stays", "/tmp/", "/tmp/"},
      {"e-mail", "mail pilot.one+x@example.co.uk now", "mail [REDACTED_EMAIL] now"},
      {"single-letter last label stays", "a@b.c", "a@b.c"},
      {"nothing to redact", "sim/flightmodel2/gear/on_ground[0]", "sim/flightmodel2/gear/on_ground[0]"},
      {"masked before: the same again", "token=***REDACTED*** at [REDACTED_PATH]",
       "token=***REDACTED*** at [REDACTED_PATH]"},
      {"masked before, then a new secret", "token=***REDACTED*** /tmp/x token=abc",
       "token=***REDACTED*** [REDACTED_PATH] token=***REDACTED***"},
      {"a new secret, then masked before", "token=abc token=***REDACTED***",
       "token=***REDACTED*** token=***REDACTED***"},
      // Python's white space includes U+001C..U+001F, which PCRE2's \s leaves out.
      {"information separator is white space", "token:\x1f" "abc", "token:\x1f***REDACTED***"},
      // Non-ASCII text skips no step: the long s folds onto s under the caseless flag.
      {"caseless fold of a non-ASCII letter", "\xC5\xBF" "ecret=abc \xC3\xA9", "\xC5\xBF" "ecret=***REDACTED*** \xC3\xA9"},
      {"unicode white space after bearer", "Bearer\xE2\x80\x83tok", "Bearer ***REDACTED***"},
      {"ill-formed UTF-8 is replaced", "ok \xff /home/x", "ok \xEF\xBF\xBD [REDACTED_PATH]"},      {"key word glued to a prefix", "access_token=a1 client_secret=b2 refresh_token=c3",
       "access_token=***REDACTED*** client_secret=***REDACTED*** refresh_token=***REDACTED***"},
      {"passwd", "passwd=hunter2 user_passwd: x", "passwd=***REDACTED*** user_passwd: ***REDACTED***"},
      {"basic credential", "Authorization: Basic dXNlcjpwYXNz", "Authorization: ***REDACTED*** ***REDACTED***"},
      {"quoted basic header", R"("authorization": "Basic dXNlcjpwYXNz")", R"("authorization": "***REDACTED***")"},
      {"the word basic in prose stays", "basic setup done", "basic setup done"},
      {"a drive path outside the users folder stays here", R"(D:\Games\MSFS)", R"(D:\Games\MSFS)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(redact_text(row.input), row.expected);
    // Masked where it stands, and taken: the same text, and whether it changed.
    std::string in_place = row.input;
    // The return value tells whether the text changed, so it must be false for the rows that stay
    // as they are, including text that was masked before.
    EXPECT_EQ(redact_text_in_place(in_place), row.expected != row.input);
    EXPECT_EQ(in_place, row.expected);
    // Passes a temporary, so the form that takes over its argument's text is checked against the
    // same expectations.
    EXPECT_EQ(redact_text(std::string(row.input)), row.expected);
  }
}

// The fast path (prefilters, start bounds, anchored candidates) against every pattern tried
// at every position, over texts built from the pieces the patterns care about: key words in
// both cases, glue, separators, quotes, paths, addresses, white space of every kind,
// non-ASCII letters that fold onto ASCII ones under caseless matching, tokens the
// substitutions write, and ill-formed bytes.
TEST(RedactText, FastPathMatchesExhaustiveSearch) {
  // A new pattern needs its pieces added here, or the random texts will hardly ever reach it.
  // Single characters and whole constructs are mixed so that matches also meet at odd borders.
  // Split literals keep a hex escape from running on into a following letter such as the "e" of
  // "ecret".
  const std::string_view pieces[] = {
      "api_key", "APIKEY", "api-key", "x-api", "Secret", "client_secret", "token", "TOKEN", "passwd", "PassWord",
      "authorization", "Authorization", "bearer", "Bearer", "Basic", "basic", "_", ".", "-", "a", "Z", "9", "%", "+",
      ":", "=", " ", "   ", "\t", "\n", "\r", "\x1f", "\x1c", "\"", "'", ",", ";", "(", "]", "[", "C:\\",
      "c:\\Users\\", "\\\\", "\\", "D:\\Games", "documents and settings\\", "/home/", "/Users/", "/root/",
      "/tmp/", "/", "pilot", "@", "example.com", ".co", "x.y", "abc123", "value", "\xC5\xBF", "\xE2\x84\xAA",
      "\xC3\xA9", "\xE2\x80\x83", "\xC2\xA0", "\xff", "[SECRET]", "***REDACTED***", "[PATH]", "ok",
      // Whole constructs, so the rarer shapes occur often.
      "\"client_secret\": \"s3\"", "\"token\":\"\"", "\"x_Token\" = \"v\" ", "Authorization: Basic ",
      "authorization=\"Basic ", "Authorization: Bearer ", "token:\x1f", "\xE2\x84\xAA:\\", "\xC5\xBF:\\Users\\",
      "\xC5\xBF" "ecret=", "to\xE2\x84\xAA" "en=", "pilot.name@example.com", "\xE2\x84\xAA@x.org", "api_key=k1 "};
  // The seed is fixed, so a failing text comes back on the next run with the same library.
  std::mt19937 random(20261219);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> count(1, 28);
  // Both token sets are tried because the replacement text differs and later substitutions read
  // what earlier ones wrote. The generator is not reset in between, so the second set gets 6000
  // new texts.
  for (const RedactionTokens* tokens : {&DATA_TOKENS, &DIAGNOSTIC_LINE_TOKENS}) {
    for (int i = 0; i < 6000; ++i) {
      std::string text;
      for (int n = count(random); n > 0; --n) text += pieces[pick(random)];
      // Stops at the first difference and prints the text, which can then be added as a row to the
      // table above.
      ASSERT_EQ(redact_text(text, *tokens), detail::redact_text_exhaustive(text, *tokens)) << text;
    }
  }
  // Long texts: many windows, matches and skipped keys in one search.
  std::string long_text;
  for (int n = 0; n < 3000; ++n) long_text += pieces[pick(random)];
  for (const RedactionTokens* tokens : {&DATA_TOKENS, &DIAGNOSTIC_LINE_TOKENS}) {
    // Both sets get the same long text here, and EXPECT lets the second one run even if the first
    // differs.
    EXPECT_EQ(redact_text(long_text, *tokens), detail::redact_text_exhaustive(long_text, *tokens));
  }
}

// Values are turned into text by Python's rules before they are redacted. What Python treats as
// false, such as null, 0 or an empty list, becomes empty text; true becomes "True", and a list is
// written with single quotes around its strings.
TEST(RedactText, TextFormOfValues) {
  EXPECT_EQ(redact_text(Json(nullptr)), "");
  EXPECT_EQ(redact_text(Json(false)), "");
  EXPECT_EQ(redact_text(Json(0)), "");
  EXPECT_EQ(redact_text(Json(0.0)), "");
  EXPECT_EQ(redact_text(Json("")), "");
  EXPECT_EQ(redact_text(Json::array()), "");
  EXPECT_EQ(redact_text(Json(true)), "True");
  EXPECT_EQ(redact_text(Json(2.5)), "2.5");
  EXPECT_EQ(redact_text(parse_json(R"(["a@b.com", 1])")), "['[REDACTED_EMAIL]', 1]");
}

TEST(IsSensitiveKey, MarkersAndIdentityKeys) {
  // Secret markers count anywhere in the name, so pilot_api_key and token_count are sensitive.
  // Identity names such as pilot_name must match as a whole, after trimming and lower-casing,
  // which is why pilot_name_hint is in the second list.
  for (const char* key : {"api_key", "X-API-Key", "client_secret", "token_count", "Authorization", " Pilot_Name ",
                          " USERNAME ", "user_name", "bearer_hint", "pilot_api_key"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(is_sensitive_key(key));
  }
  for (const char* key : {"pilot_name_hint", "name", "", "user", "passenger"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(is_sensitive_key(key));
  }
}

TEST(RedactData, WalksMappingsAndLists) {
  // The api_key_present flag keeps its boolean, even with capitals and outer spaces in its name,
  // although the name contains a secret marker. The text "yes" under token_present gets no such
  // exception.
  const Json input = parse_json(R"({
    "api_key_present": true, " API_KEY_PRESENT ": false, "token_present": "yes",
    "pilot_api_key": null, "token_count": 3, "password": {"a": 1}, "pilot_name_hint": "see /home/pilot/x",
    "items": [{"secret": 1, "ok": "a@b.com"}, "Bearer xyz", 5], "nested": {"deep": {"apikey": [1, 2]}},
    "USERNAME": "joe", "plain": 1.5})");
  // Null under a sensitive key is masked as well, so the output does not reveal that there was no
  // value. A record or list under such a key becomes one mask without being walked. The text of
  // pilot_name_hint still loses its path, because texts under harmless keys go through
  // redact_text.
  EXPECT_EQ(pyjson::dumps_compact(redact_data(input)),
            R"({"api_key_present":true," API_KEY_PRESENT ":false,"token_present":"***REDACTED***",)"
            R"("pilot_api_key":"***REDACTED***","token_count":"***REDACTED***","password":"***REDACTED***",)"
            R"("pilot_name_hint":"see [REDACTED_PATH]","items":[{"secret":"***REDACTED***","ok":"[REDACTED_EMAIL]"},)"
            R"("Bearer ***REDACTED***",5],"nested":{"deep":{"apikey":"***REDACTED***"}},"USERNAME":"***REDACTED***",)"
            R"("plain":1.5})");
  // The list's own key is not passed to its items; a key given at the top applies.
  EXPECT_EQ(pyjson::dumps_compact(redact_data(parse_json(R"({"list": ["token=1"]})"))),
            R"({"list":["token=***REDACTED***"]})");
  // The key passed with a top-level value is judged like a member name, so harmless text is masked
  // whole.
  EXPECT_EQ(redact_data(Json("abc"), "secret"), Json("***REDACTED***"));
  EXPECT_EQ(redact_data(Json(7)), Json(7));
}

TEST(UtcTimestamp, BundleStamp) {
  // The fraction .999999 is cut off and not rounded, so the seconds stay at 05.
  EXPECT_EQ(utc_timestamp(test::utc(2025, 1, 2, 3, 4, 5, 999999)), "20250102_030405Z");
  // Without an argument the stamp varies from run to run, so just the length is fixed: 8 date
  // digits, an underscore, 6 time digits and the Z make 16.
  EXPECT_EQ(utc_timestamp().size(), 16U);
}

}  // namespace
}  // namespace flyvane_v2::core::diagnostics
