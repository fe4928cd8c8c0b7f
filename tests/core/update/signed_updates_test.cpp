// Signed update statements made here with a fixed test key, each check of the verifier met
// by one mutation of an otherwise valid statement, and artifacts checked on real files.
#include "flyvane_v2/core/update/signed_updates.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "flyvane_v2/base/base64.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "support/files.hpp"
#include "support/test_signing_key.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core::signed_updates {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;
const std::string kKeyId = "release-2026.a_1";
const std::string kPlatform(app_meta::APP_PLATFORM);
const std::string kPrefix(IMMUTABLE_PATH_PREFIX);
const std::string kBase = "https://" + std::string(APPROVED_HOST) + kPrefix;

using TestKey = test::TestSigningKey;

const TestKey& release_key() {
  static const TestKey key(1);
  return key;
}

Json artifact(const std::string& name, std::int64_t size = 1234) {
  return Json{{"url", kBase + name}, {"size", size}, {"sha256", std::string(64, 'a')}};
}

Json valid_statement() {
  Json statement = Json::object();
  statement["schema"] = SCHEMA;
  statement["key_id"] = kKeyId;
  statement["key_epoch"] = 1;
  statement["issued_at"] = kNow - 100;
  statement["expires_at"] = kNow + 86400;
  statement["channel"] = "stable";
  statement["platform"] = kPlatform;
  statement["latest_version"] = "2.4.10";
  statement["minimum_supported_version"] = "2.0.0";
  Json artifacts = Json::object();
  artifacts["update_archive"] = artifact("Flyvane-2.4.10.zip");
  artifacts["bootstrap_installer"] = artifact("FlyvaneSetup-2.4.10.exe");
  statement["artifacts"] = artifacts;
  return statement;
}

Pins test_pins(std::int64_t epoch = 1) { return Pins{{kKeyId, Pin{release_key().public_key(), epoch}}}; }

struct Call {
  Pins pins = test_pins();
  std::string channel = "stable";
  std::string platform = kPlatform;
  std::int64_t now = kNow;
  std::int64_t floor = 1;
  std::string installed = "2.4.9";
  std::string host{APPROVED_HOST};
  std::optional<std::string> prefix;
};

// "" when the signed text verifies, else the refusal's message.
std::string verify_text(const std::string& raw, const Call& call = {}) {
  const std::string signature = release_key().sign(raw);
  const auto verdict = verify_statement(raw, signature, call.pins, call.channel, call.platform, call.now, call.floor,
                                        call.installed, call.host,
                                        call.prefix ? std::optional<std::string_view>(*call.prefix) : std::nullopt);
  return verdict.ok() ? "" : verdict.error().message;
}

std::string verify_with(const std::function<void(Json&)>& change, const Call& call = {}) {
  Json statement = valid_statement();
  change(statement);
  return verify_text(statement.dump(), call);
}

TEST(SignedStatement, AValidStatementVerifiesAndComesBackAsParsed) {
  const std::string raw = valid_statement().dump();
  const auto verdict = verify_statement(raw, release_key().sign(raw), test_pins(), "stable", kPlatform, kNow, 1, "2.4.9");
  ASSERT_TRUE(verdict.ok()) << verdict.error().message;
  EXPECT_EQ(verdict.value(), valid_statement());
  EXPECT_EQ(build_pins().size(), PINNED_KEYS.size());
}

TEST(SignedStatement, EachCheckRefusesWithItsMessage) {
  struct Row {
    const char* name;
    std::function<void(Json&)> change;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"eleventh member", [](Json& s) { s["extra"] = 1; }, "statement fields"},
      {"member missing", [](Json& s) { s.erase("channel"); }, "statement fields"},
      {"schema", [](Json& s) { s["schema"] = "flyvane.update.statement.v2"; }, "statement schema"},
      {"schema not text", [](Json& s) { s["schema"] = 1; }, "statement schema"},
      {"key id unknown", [](Json& s) { s["key_id"] = "other"; }, "unknown key identity"},
      {"key id form", [](Json& s) { s["key_id"] = "release 2026"; }, "unknown key identity"},
      {"key id not text", [](Json& s) { s["key_id"] = 7; }, "unknown key identity"},
      {"epoch as float", [](Json& s) { s["key_epoch"] = 1.0; }, "invalid key_epoch"},
      {"epoch as boolean", [](Json& s) { s["key_epoch"] = true; }, "invalid key_epoch"},
      {"issued_at text", [](Json& s) { s["issued_at"] = "1"; }, "invalid issued_at"},
      {"expires_at beyond int64", [](Json& s) { s["expires_at"] = std::uint64_t{1} << 63; }, "invalid expires_at"},
      {"epoch not the pinned one", [](Json& s) { s["key_epoch"] = 2; }, "key epoch binding or floor"},
      {"lease empty", [](Json& s) { s["expires_at"] = s["issued_at"]; }, "statement lease"},
      {"lease a second over 30 days",
       [](Json& s) { s["expires_at"] = s["issued_at"].get<std::int64_t>() + MAX_LEASE_SECONDS + 1; },
       "statement lease"},
      {"lease reversed", [](Json& s) { s["expires_at"] = kNow - 1000; }, "statement lease"},
      {"channel", [](Json& s) { s["channel"] = "beta"; }, "statement scope"},
      {"platform", [](Json& s) { s["platform"] = "win-x64"; }, "statement scope"},
      {"latest leading zero", [](Json& s) { s["latest_version"] = "2.04.10"; }, "invalid latest version"},
      {"latest two parts", [](Json& s) { s["latest_version"] = "2.4"; }, "invalid latest version"},
      {"latest suffix", [](Json& s) { s["latest_version"] = "2.4.10-rc1"; }, "invalid latest version"},
      {"latest not text", [](Json& s) { s["latest_version"] = 2; }, "invalid latest version"},
      {"minimum four parts", [](Json& s) { s["minimum_supported_version"] = "2.0.0.0"; },
       "invalid minimum supported version"},
      {"minimum above latest", [](Json& s) { s["minimum_supported_version"] = "2.4.11"; }, "release version floor"},
      {"artifacts not object", [](Json& s) { s["artifacts"] = Json::array(); }, "artifact set"},
      {"third artifact", [](Json& s) { s["artifacts"]["notes"] = artifact("notes.zip"); }, "artifact set"},
      {"artifact extra member", [](Json& s) { s["artifacts"]["update_archive"]["note"] = ""; }, "artifact fields"},
      {"size zero", [](Json& s) { s["artifacts"]["update_archive"]["size"] = 0; }, "artifact size"},
      {"size one above cap",
       [](Json& s) { s["artifacts"]["update_archive"]["size"] = MAX_ARTIFACT_BYTES + 1; }, "artifact size"},
      {"size as float", [](Json& s) { s["artifacts"]["update_archive"]["size"] = 12.0; }, "artifact size"},
      {"digest upper case",
       [](Json& s) { s["artifacts"]["update_archive"]["sha256"] = std::string(64, 'A'); }, "artifact digest"},
      {"digest short", [](Json& s) { s["artifacts"]["update_archive"]["sha256"] = std::string(63, 'a'); },
       "artifact digest"},
      // Artifact order: the archive is checked before the installer.
      {"installer suffix", [](Json& s) { s["artifacts"]["bootstrap_installer"] = artifact("Setup.zip"); },
       "artifact immutable path"},
  };
  for (const auto& row : rows) EXPECT_EQ(verify_with(row.change), row.message) << row.name;
}

TEST(SignedStatement, ArtifactAddresses) {
  const std::string host(APPROVED_HOST);
  struct Row {
    std::string url;
    std::string message;
  };
  const std::vector<Row> rows = {
      {kBase + "Flyvane-2.4.10.zip?", ""},
      {kBase + "Flyvane-2.4.10.zip#", ""},
      {kBase + "a.zip.zip", ""},
      {"http://" + host + kPrefix + "a.zip", "artifact URL"},
      {"HTTPS://" + host + kPrefix + "a.zip", "artifact URL"},
      {"https://" + host + ":443" + kPrefix + "a.zip", "artifact URL"},
      {"https://user@" + host + kPrefix + "a.zip", "artifact URL"},
      {"https://" + text::to_upper(host) + kPrefix + "a.zip", "artifact URL"},
      {kBase + "a.zip?x=1", "artifact URL"},
      {kBase + "a.zip#part", "artifact URL"},
      {"https://[" + host + kPrefix + "a.zip", "artifact URL"},
      {"https://" + host + "/downloads/flyvane/stable/a.zip", "artifact URL"},
      {kBase + "a b.zip", "artifact URL"},
      {kBase + "a\t.zip", "artifact URL"},
      {kBase + "caf\xc3\xa9.zip", "artifact URL"},
      {kBase + "sub/a.zip", "artifact immutable path"},
      {kBase + "a.ZIP", "artifact immutable path"},
      {kBase + "a%2e.zip", "artifact immutable path"},
      {kBase + "a\\b.zip", "artifact immutable path"},
      {kBase + ".zip", "artifact immutable path"},
      {kBase, "artifact immutable path"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(verify_with([&](Json& s) { s["artifacts"]["update_archive"]["url"] = row.url; }), row.message)
        << row.url;
  }
}

TEST(SignedStatement, BoundsAtOneSecondEitherSide) {
  const auto issued = [](std::int64_t at) {
    return [at](Json& s) {
      s["issued_at"] = at;
      s["expires_at"] = at + 86400;
    };
  };
  EXPECT_EQ(verify_with(issued(kNow + 300)), "");
  EXPECT_EQ(verify_with(issued(kNow + 301)), "statement clock window");
  const auto expires = [](std::int64_t at) {
    return [at](Json& s) {
      s["issued_at"] = at - 86400;
      s["expires_at"] = at;
    };
  };
  EXPECT_EQ(verify_with(expires(kNow - 299)), "");
  EXPECT_EQ(verify_with(expires(kNow - 300)), "statement clock window");
  EXPECT_EQ(verify_with([](Json& s) { s["expires_at"] = s["issued_at"].get<std::int64_t>() + MAX_LEASE_SECONDS; }), "");
  // The ends of the integer range neither overflow nor pass.
  EXPECT_EQ(verify_with([](Json& s) {
              s["issued_at"] = std::numeric_limits<std::int64_t>::min();
              s["expires_at"] = std::numeric_limits<std::int64_t>::max();
            }),
            "statement lease");
  EXPECT_EQ(verify_with([](Json& s) {
              s["issued_at"] = std::numeric_limits<std::int64_t>::max() - 10;
              s["expires_at"] = std::numeric_limits<std::int64_t>::max();
            }),
            "statement clock window");
  EXPECT_EQ(verify_with([](Json& s) { s["artifacts"]["update_archive"]["size"] = MAX_ARTIFACT_BYTES; }), "");
}

TEST(SignedStatement, VersionsCompareAsNumbers) {
  struct Row {
    std::string latest;
    std::string installed;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"2.4.10", "2.4.9", ""},
      {"2.4.9", "2.4.9", ""},
      {"2.4.9", "2.4.10", "release version floor"},
      {"10.0.0", "9.99.99", ""},
      {"123456789012345678901234567890.0.0", "123456789012345678901234567889.9.9", ""},
      {"2.4.9", "02.4.9", "invalid installed version"},
      {"2.4.9", "", "invalid installed version"},
  };
  for (const auto& row : rows) {
    Call call;
    call.installed = row.installed;
    EXPECT_EQ(verify_with([&](Json& s) { s["latest_version"] = row.latest; }, call), row.message)
        << row.latest << " over " << row.installed;
  }
}

TEST(SignedStatement, ArgumentsAndAnchorsAreCheckedBeforeTheStatement) {
  const std::string raw = valid_statement().dump();
  const std::string signature = release_key().sign(raw);
  const auto message = [&](std::string_view r, std::string_view sig, const Call& call) {
    const auto verdict = verify_statement(r, sig, call.pins, call.channel, call.platform, call.now, call.floor,
                                          call.installed, call.host,
                                          call.prefix ? std::optional<std::string_view>(*call.prefix) : std::nullopt);
    return verdict.ok() ? std::string() : verdict.error().message;
  };
  const Call plain;
  EXPECT_EQ(message("", signature, plain), "statement byte cap");
  EXPECT_EQ(message(std::string(MAX_STATEMENT_BYTES + 1, ' '), signature, plain), "statement byte cap");
  EXPECT_EQ(message(raw, signature.substr(0, 63), plain), "signature length");
  EXPECT_EQ(message("not json", signature.substr(0, 63), plain), "signature length");

  std::vector<std::pair<Call, std::string>> calls;
  auto add = [&](std::function<void(Call&)> change, std::string expected) {
    Call call;
    change(call);
    calls.emplace_back(std::move(call), std::move(expected));
  };
  add([](Call& c) { c.floor = 0; }, "invalid verifier clock or floor");
  add([](Call& c) { c.channel = "beta"; }, "unsupported verifier scope");
  add([](Call& c) { c.platform = "win-x64"; }, "unsupported verifier scope");
  add([](Call& c) { c.host = ""; }, "invalid approved host");
  add([](Call& c) { c.host = "Flyvane.Norvell.App"; }, "invalid approved host");
  add([](Call& c) { c.prefix = "downloads/"; }, "invalid approved path prefix");
  add([](Call& c) { c.prefix = "/downloads"; }, "invalid approved path prefix");
  add([](Call& c) { c.pins.clear(); }, "unknown key identity");
  add([](Call& c) { c.pins[kKeyId].public_key.pop_back(); }, "invalid local trust anchor");
  add([](Call& c) { c.pins[kKeyId].epoch = 3; }, "invalid local trust anchor");
  add([](Call& c) { c.pins[kKeyId].public_key = TestKey(100).public_key(); }, "statement signature invalid");
  add([](Call& c) { c.floor = 3; }, "key epoch binding or floor");
  add([](Call& c) { c.installed = "2.4.11"; }, "release version floor");
  for (const auto& [call, expected] : calls) EXPECT_EQ(message(raw, signature, call), expected) << expected;

  // Epoch 2 keys pass a floor of 2; epoch 1 keys no longer do.
  Call emergency;
  emergency.pins = test_pins(2);
  emergency.floor = 2;
  EXPECT_EQ(verify_with([](Json& s) { s["key_epoch"] = 2; }, emergency), "");
  Call raised;
  raised.floor = 2;
  EXPECT_EQ(verify_with([](Json&) {}, raised), "key epoch binding or floor");
}

TEST(SignedStatement, TheSignatureCoversTheExactBytes) {
  const std::string raw = valid_statement().dump();
  const std::string signature = release_key().sign(raw);
  // The same document written with other spacing is other bytes.
  const std::string spaced = valid_statement().dump(1);
  const auto verdict = verify_statement(spaced, signature, test_pins(), "stable", kPlatform, kNow, 1, "2.4.9");
  ASSERT_FALSE(verdict.ok());
  EXPECT_EQ(verdict.error().message, "statement signature invalid");
  ASSERT_TRUE(verdict.error().cause.has_value());
  std::string flipped = signature;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(verify_statement(raw, flipped, test_pins(), "stable", kPlatform, kNow, 1, "2.4.9").ok());
}

TEST(SignedStatement, StrictReadingRefusesWithACause) {
  const std::string good = valid_statement().dump();
  struct Row {
    const char* name;
    std::string raw;
    std::string cause;  // the inner message, or "" to check the kind only
  };
  std::string nested_duplicate = good;
  nested_duplicate.replace(nested_duplicate.find("\"size\":1234"), 11, "\"size\":1234,\"size\":1234");
  std::string nan = good;
  nan.replace(nan.find("\"key_epoch\":1"), 13, "\"key_epoch\":NaN");
  const std::vector<Row> rows = {
      {"repeated top member", "{\"schema\":1,\"schema\":2}", "duplicate statement field"},
      {"repeated nested member", nested_duplicate, "duplicate statement field"},
      {"NaN", nan, "nonfinite statement value"},
      {"Infinity", "{\"a\":-Infinity}", "nonfinite statement value"},
      {"BOM", "\xef\xbb\xbf" + good, ""},
      {"not UTF-8", "{\"a\":\"\xff\"}", ""},
      {"not JSON", "{", ""},
  };
  for (const auto& row : rows) {
    const auto verdict =
        verify_statement(row.raw, release_key().sign(row.raw), test_pins(), "stable", kPlatform, kNow, 1, "2.4.9");
    ASSERT_FALSE(verdict.ok()) << row.name;
    EXPECT_EQ(verdict.error().message, "invalid statement JSON") << row.name;
    ASSERT_TRUE(verdict.error().cause.has_value()) << row.name;
    if (!row.cause.empty()) {
      EXPECT_EQ(verdict.error().cause->message, row.cause) << row.name;
    }
  }
  EXPECT_EQ(verify_text("[1]"), "statement fields");
  std::string as_float = good;
  as_float.replace(as_float.find("\"key_epoch\":1"), 13, "\"key_epoch\":1e0");
  EXPECT_EQ(verify_text(as_float), "invalid key_epoch");
}

Json response(Json statement, Json signature) {
  return Json{{"latest_version", "2.4.10"}, {"signed_statement", std::move(statement)},
              {"signed_statement_signature", std::move(signature)}};
}

TEST(SignedResponse, DecodesTheExactBytesAndRefusesEveryOtherEncoding) {
  const std::string raw = valid_statement().dump();
  const std::string signature = release_key().sign(raw);
  const auto decoded = decode_signed_response(response(raw, base64::encode(signature)));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value().statement, raw);
  EXPECT_EQ(decoded.value().signature, signature);
  EXPECT_TRUE(verify_statement(decoded.value().statement, decoded.value().signature, test_pins(), "stable", kPlatform,
                               kNow, 1, "2.4.9")
                  .ok());

  // The last group's unused bits set: the same bytes, a second text for them.
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string loose_tail = base64::encode(signature);
  loose_tail[85] = kAlphabet[kAlphabet.find(loose_tail[85]) | 1];
  const std::string canonical = base64::encode(signature);
  struct Row {
    const char* name;
    Json payload;
    std::string message;
    std::string cause;
  };
  const std::vector<Row> rows = {
      {"not an object", Json::array(), "update response is not an object", ""},
      {"statement missing", Json{{"signed_statement_signature", canonical}},
       "signed statement or signature is missing", ""},
      {"signature not text", response(raw, 5), "signed statement or signature is missing", ""},
      {"empty statement", response("", canonical), "invalid signed response encoding", "statement byte cap"},
      {"statement over the cap", response(std::string(MAX_STATEMENT_BYTES + 1, 'x'), canonical),
       "invalid signed response encoding", "statement byte cap"},
      {"short signature text", response(raw, canonical.substr(0, 87)), "invalid signed response encoding",
       "signature encoding length"},
      {"bad alphabet", response(raw, "*" + canonical.substr(1)), "invalid signed response encoding", ""},
      {"non-zero tail bits", response(raw, loose_tail), "invalid signed response encoding",
       "noncanonical signature encoding"},
      {"66 bytes", response(raw, base64::encode(signature + "ab")), "signature length", ""},
  };
  for (const auto& row : rows) {
    const auto verdict = decode_signed_response(row.payload);
    ASSERT_FALSE(verdict.ok()) << row.name;
    EXPECT_EQ(verdict.error().message, row.message) << row.name;
    if (!row.cause.empty()) {
      ASSERT_TRUE(verdict.error().cause.has_value()) << row.name;
      EXPECT_EQ(verdict.error().cause->message, row.cause) << row.name;
    }
  }
  EXPECT_TRUE(decode_signed_response(response(std::string(MAX_STATEMENT_BYTES, 'x'), canonical)).ok());
}

TEST(SignedArtifact, TheFileMustHaveTheStatedSizeAndDigest) {
  test::TempDir dir{"flyvane_signed_artifact"};
  const std::string content = "archive bytes";
  const auto file = dir / "Flyvane-2.4.10.zip";
  test::write_file(file, content);
  Json statement = valid_statement();
  statement["artifacts"]["update_archive"]["size"] = content.size();
  statement["artifacts"]["update_archive"]["sha256"] = sha256_hex(content);

  EXPECT_FALSE(verify_artifact(file.string(), statement, "update_archive").has_value());

  const auto message = [&](const Json& s, std::string_view kind, const std::filesystem::path& path) {
    const auto bad = verify_artifact(path.string(), s, kind);
    return bad ? bad->message : std::string();
  };
  EXPECT_EQ(message(statement, "notes", file), "unknown artifact kind");
  EXPECT_EQ(message(Json::object(), "update_archive", file), "artifact statement missing");
  EXPECT_EQ(message(Json{{"artifacts", 1}}, "update_archive", file), "artifact statement missing");
  Json no_digest = statement;
  no_digest["artifacts"]["update_archive"].erase("sha256");
  EXPECT_EQ(message(no_digest, "update_archive", file), "artifact statement missing");
  Json text_size = statement;
  text_size["artifacts"]["update_archive"]["size"] = "13";
  EXPECT_EQ(message(text_size, "update_archive", file), "artifact statement invalid");
  // The installer entry still names the statement's own size: a wrong size is not hashed.
  EXPECT_EQ(message(statement, "bootstrap_installer", file), "artifact size mismatch");
  test::write_file(file, "archive bytez");
  EXPECT_EQ(message(statement, "update_archive", file), "artifact SHA256 mismatch");
  const auto missing = verify_artifact((dir / "absent.zip").string(), statement, "update_archive");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->message, "artifact unreadable");
  ASSERT_TRUE(missing->cause.has_value());
  EXPECT_EQ(missing->cause->kind_name, "FileNotFoundError");
}

TEST(SignedArtifact, ALargeFileIsHashedAcrossBlocks) {
  test::TempDir dir{"flyvane_signed_artifact_large"};
  std::string content(SHA256_FILE_BLOCK_BYTES * 2 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  const auto file = dir / "big.zip";
  test::write_file(file, content);
  Json statement = valid_statement();
  statement["artifacts"]["update_archive"]["size"] = content.size();
  statement["artifacts"]["update_archive"]["sha256"] = sha256_hex(content);
  EXPECT_FALSE(verify_artifact(file.string(), statement, "update_archive").has_value());
}

}  // namespace
}  // namespace flyvane_v2::core::signed_updates
