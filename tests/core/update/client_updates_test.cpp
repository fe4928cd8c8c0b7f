// Version order, channel and platform names, the manifest reader and the decision a
// manifest makes for the running client, as tables of literal values.
#include "flyvane_v2/core/update/client_updates.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::core {
namespace {

Json parse(std::string_view text) { return pyjson::parse(text).value(); }

TEST(UpdateVersions, CompareAsTheWorkedTableSays) {
  struct Row {
    std::optional<std::string> left;
    std::string right;
    int result;
  };
  const std::vector<Row> rows = {
      {"2.4.147", "2.4.148", -1},
      {"2.10.0", "2.9.9", 1},
      {"2.4", "2.4.0", 0},
      {"2.4.147", "2.4.147.0", 0},
      {"1.01", "1.1", 0},
      {"2.4.147-beta", "2.4.147", -1},
      {"2.4.148-alpha", "2.4.147", 1},
      {"2.4.147-beta", "2.4.147-rc", -1},
      {"2.4.147-beta", "2.4.147-beta.1", -1},
      {"2.4.147-beta.2", "2.4.147-beta.10", 1},
      {"2.4.147-rc1", "2.4.147-rc.1", 0},
      {"2.4.147-Beta", "2.4.147-beta", 0},
      {"1.0-x-y", "1.0-x.y", 0},
      {"FLYVANE_V2.Desktop.2.4.147", "2.4.147", 0},
      {"v2.4.147", "2.4.147", 0},
      {"2.4.147b", "2.4.147", 0},
      {"2.4.147-", "2.4.147", 0},
      {"2.4.147-#.", "2.4.147", 0},
      {std::nullopt, "0.0.0", 0},
      {"", "0.0.0", 0},
      {"abc", "0", 0},
      // Runs of any length keep their value.
      {"1.123456789012345678901234567890", "1.123456789012345678901234567889", 1},
      {"1.0000000000000000000000000000002", "1.2", 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(compare_versions(row.left, row.right), row.result) << row.left.value_or("(absent)") << " vs " << row.right;
    EXPECT_EQ(compare_versions(row.right, row.left), -row.result) << row.right << " vs " << row.left.value_or("");
  }
  EXPECT_TRUE(is_version_newer("2.4.147", "2.4.148"));
  EXPECT_FALSE(is_version_newer("2.4.148", "2.4.147"));
  EXPECT_FALSE(is_version_newer("2.4.147", "2.4.147"));
}

TEST(UpdateVersions, ChannelsAndPlatforms) {
  EXPECT_EQ(normalize_update_channel(" Beta "), "beta");
  for (const auto* raw : {"release", "prod", ""}) EXPECT_EQ(normalize_update_channel(raw), "stable") << raw;
  EXPECT_EQ(normalize_update_channel(std::nullopt), "stable");
  EXPECT_EQ(normalize_update_platform(" WIN-ARM64 "), "win-arm64");
  EXPECT_EQ(normalize_update_platform("linux-x64"), "linux-x64");
  const std::string host = normalize_update_platform(std::nullopt);
  EXPECT_TRUE(host == "linux-x64" || host == "linux-x86" || host == "linux-arm64") << host;
  struct Row {
    const char* architecture;
    const char* platform;
  };
  const Row rows[] = {{"AMD64", "linux-x64"},  {"x86_64", "linux-x64"},   {" i686 ", "linux-x86"},
                      {"x86", "linux-x86"},    {"aarch64", "linux-arm64"}, {"ARM64", "linux-arm64"},
                      {"riscv64", "linux-x64"}, {"", "linux-x64"}};
  for (const auto& row : rows) EXPECT_EQ(update_platform_for_architecture(row.architecture), row.platform);
}

TEST(UpdateVersions, ManifestVersionFields) {
  struct Row {
    std::string json;
    std::string result;  // the version, or the failure message
  };
  const std::vector<Row> rows = {
      {R"("2.4.147")", "2.4.147"},
      {R"("2")", "2"},
      {R"("2.4.147-beta.1")", "2.4.147-beta.1"},
      {R"("2.4.147-rc_1")", "2.4.147-rc_1"},
      {R"("flyvane_v2.desktop.2.4.147")", "2.4.147"},
      {R"("  2.4.147  ")", "2.4.147"},
      {R"("2.4.147-Beta")", "2.4.147-Beta"},
      {"2", "2"},
      {"2.5", "2.5"},
      {R"("v2.4.147")", "minimum_client_version is invalid"},
      {R"("2.4.")", "minimum_client_version is invalid"},
      {R"("2..4")", "minimum_client_version is invalid"},
      {R"("-beta")", "minimum_client_version is invalid"},
      {R"("2.4.147-")", "minimum_client_version is invalid"},
      {R"("2.4.147-be ta")", "minimum_client_version is invalid"},
      {"true", "minimum_client_version is invalid"},
      {"[1]", "minimum_client_version is invalid"},
      {R"("")", "minimum_client_version is required"},
      {"null", "minimum_client_version is required"},
      {"false", "minimum_client_version is required"},
      {"0", "minimum_client_version is required"},
  };
  for (const auto& row : rows) {
    const auto got = normalize_manifest_version_field(parse(row.json), "minimum_client_version");
    EXPECT_EQ(got.ok() ? *got : got.error().message, row.result) << row.json;
    if (!got.ok()) {
      EXPECT_EQ(got.error().kind_name, "ValueError");
    }
  }

  struct MinimumRow {
    std::string payload;
    std::string result;
  };
  const std::vector<MinimumRow> minimums = {
      {"{}", "1.0.0"},
      {R"({"minimum_supported_version": "2.4.0", "minimum_client_version": "2.5.0"})", "2.5.0"},
      {R"({"minimum_client_version": "   ", "min_client_version": "2.3"})", "2.3"},
      {R"({"minimum_client_version": null, "minimum_supported_version": "2.1"})", "2.1"},
      {R"({"min_supported_client_version": "3.0.0"})", "3.0.0"},
      {R"({"minimum_client_version": "abc", "min_client_version": "2.3"})",
       "update_manifest_invalid_minimum_client_version"},
      {R"({"minimum_client_version": 0, "min_client_version": "2.3"})",
       "update_manifest_invalid_minimum_client_version"},
  };
  for (const auto& row : minimums) {
    const auto got = manifest_minimum_client_version(parse(row.payload));
    EXPECT_EQ(got.ok() ? *got : got.error().message, row.result) << row.payload;
  }
}

TEST(UpdateManifestRecord, ReadsTolerantlyAndWritesItsFifteenFields) {
  const auto only_latest = UpdateManifest::from_mapping(parse(R"({"latest_version": "2.4.148", "extra": 1})"));
  ASSERT_TRUE(only_latest.ok());
  EXPECT_EQ(pyjson::dumps(only_latest->to_dict()),
            R"({"latest_version": "2.4.148", "minimum_supported_version": "1.0.0", "required": false, )"
            R"("channel": "stable", "platform": "linux-x64", "download_url": "", "sha256": "", "file_size": null, )"
            R"("published_at": null, "notes": [], "protocol_version": null, "connector_bundle_version": null, )"
            R"("signed_statement": null, "signed_statement_signature": null, "bootstrap_installer_url": null})");
  const auto empty = UpdateManifest::from_mapping(Json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->latest_version, "");

  const auto read = [](std::string_view json) { return UpdateManifest::from_mapping(parse(json)).value(); };
  for (const auto* text : {R"({"required": "false"})", R"({"required": 1})"}) EXPECT_TRUE(read(text).required) << text;
  for (const auto* text : {R"({"required": 0})", R"({"required": ""})", R"({"required": null})"}) {
    EXPECT_FALSE(read(text).required) << text;
  }

  struct SizeRow {
    const char* value;
    std::optional<std::int64_t> size;
  };
  const SizeRow sizes[] = {{"1048576", 1048576}, {R"("1048576")", 1048576}, {"0", 0},        {R"("0012")", 12},
                           {"-1", std::nullopt}, {"12.5", std::nullopt},    {R"(" 12")", std::nullopt},
                           {R"("12MB")", std::nullopt}, {"true", std::nullopt}, {"null", std::nullopt},
                           {"99999999999999999999", std::nullopt}};
  for (const auto& row : sizes) {
    EXPECT_EQ(read(std::string(R"({"file_size": )") + row.value + "}").file_size, row.size) << row.value;
  }

  const UpdateManifest full = read(
      R"({"sha256": "  ABCDEF0123  ", "notes": ["first", "", 3], "signed_statement": "", )"
      R"("signed_statement_signature": 42, "bootstrap_installer_url": " x ", "channel": " DEV ", )"
      R"("platform": " Win-X64 ", "download_url": " /dl/a.zip ", "published_at": "  ", )"
      R"("protocol_version": " 3 ", "latest_version": "flyvane_v2.desktop.2.4.148"})");
  EXPECT_EQ(full.sha256, "abcdef0123");
  EXPECT_EQ(full.notes, (std::vector<std::string>{"first", "", "3"}));
  EXPECT_EQ(full.signed_statement, "");
  EXPECT_EQ(full.signed_statement_signature, std::nullopt);
  EXPECT_EQ(full.bootstrap_installer_url, " x ");
  EXPECT_EQ(full.channel, "dev");
  EXPECT_EQ(full.platform, "win-x64");
  EXPECT_EQ(full.download_url, "/dl/a.zip");
  EXPECT_EQ(full.published_at, std::nullopt);
  EXPECT_EQ(full.protocol_version, "3");
  EXPECT_EQ(full.latest_version, "2.4.148");
  EXPECT_TRUE(read(R"({"notes": "one text"})").notes.empty());

  // Normalised values read back unchanged.
  const auto again = UpdateManifest::from_mapping(full.to_dict());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, full);

  const auto bad = UpdateManifest::from_mapping(
      parse(R"({"minimum_client_version": "letters", "minimum_supported_version": "2.0.0"})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "update_manifest_invalid_minimum_client_version");
}

TEST(UpdateDecisionRules, EvaluateTheManifestForTheRunningClient) {
  const auto manifest = [](std::string latest, std::string minimum, bool required, std::string channel = "stable") {
    UpdateManifest m;
    m.latest_version = std::move(latest);
    m.minimum_supported_version = std::move(minimum);
    m.required = required;
    m.channel = std::move(channel);
    return m;
  };
  struct Row {
    const char* name;
    UpdateManifest manifest;
    std::optional<std::string> current;
    bool allow_prerelease;
    bool available, required, blocked;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"below minimum, nothing newer", manifest("2.4.0", "2.5.0", false), "2.4.0", false, false, true, true,
       "below_minimum_supported"},
      {"required, same version", manifest("2.4.147", "1.0.0", true), "2.4.147", false, false, true, false,
       "up_to_date"},
      {"required and newer", manifest("2.4.148", "1.0.0", true), "2.4.147", false, true, true, false,
       "required_update_available"},
      {"optional and newer", manifest("2.4.148", "1.0.0", false), "flyvane_v2.desktop.2.4.147", false, true, false,
       false, "optional_update_available"},
      {"stable pre-release withheld", manifest("2.4.148-beta", "1.0.0", false), "2.4.147", false, false, false, false,
       "up_to_date"},
      {"stable pre-release asked for", manifest("2.4.148-beta", "1.0.0", true), "2.4.147", true, true, true, false,
       "required_update_available"},
      {"pre-release client", manifest("2.4.148-beta", "1.0.0", false), "2.4.147-beta", false, true, false, false,
       "optional_update_available"},
      {"beta channel", manifest("2.4.148-beta", "1.0.0", false, "beta"), "2.4.147", false, true, false, false,
       "optional_update_available"},
      {"no client version", manifest("2.4.148", "2.5.0", false), std::nullopt, false, true, false, false,
       "optional_update_available"},
      {"empty minimum", manifest("2.4.148", "", false), "0.1", false, true, false, false, "optional_update_available"},
      {"empty latest", manifest("", "1.0.0", false), "2.4.147", false, false, false, false, "up_to_date"},
  };
  for (const auto& row : rows) {
    const UpdateDecision d = evaluate_update_manifest(row.manifest, row.current, row.allow_prerelease);
    EXPECT_EQ(d.update_available, row.available) << row.name;
    EXPECT_EQ(d.required, row.required) << row.name;
    EXPECT_EQ(d.blocked, row.blocked) << row.name;
    EXPECT_EQ(d.reason, row.reason) << row.name;
  }
  const UpdateDecision prefixed = evaluate_update_manifest(manifest("", "", false), "flyvane_v2.desktop.2.4.147");
  EXPECT_EQ(prefixed.current_version, "2.4.147");
  EXPECT_EQ(prefixed.latest_version, std::nullopt);
  EXPECT_EQ(prefixed.minimum_supported_version, std::nullopt);
  EXPECT_EQ(evaluate_update_manifest(manifest("", "", false), std::nullopt).current_version, "");
}

TEST(UpdateRetryBlock, OnlyTheRefusedReleaseIsBlocked) {
  UpdateState state;
  state.install_error_code = "INNO_REGISTRATION_MISMATCH";
  state.automatic_retry_blocked_version = "2.4.148";
  state.automatic_retry_blocked_sha256 = std::string(64, 'a');
  UpdateManifest manifest;
  manifest.latest_version = "2.4.148";
  manifest.sha256 = std::string(64, 'A');
  EXPECT_TRUE(automatic_update_retry_blocked(state, manifest));
  struct Row {
    const char* name;
    std::function<void(UpdateState&, UpdateManifest&)> change;
  };
  const std::vector<Row> rows = {
      {"code in lower case", [](UpdateState& s, UpdateManifest&) { s.install_error_code = "inno_registration"; }},
      {"no code", [](UpdateState& s, UpdateManifest&) { s.install_error_code.reset(); }},
      {"stored digest empty", [](UpdateState& s, UpdateManifest&) { s.automatic_retry_blocked_sha256 = ""; }},
      {"other version", [](UpdateState&, UpdateManifest& m) { m.latest_version = "2.4.149"; }},
      {"version with a blank", [](UpdateState&, UpdateManifest& m) { m.latest_version = "2.4.148 "; }},
      {"prefixed stored version",
       [](UpdateState& s, UpdateManifest&) { s.automatic_retry_blocked_version = "flyvane_v2.desktop.2.4.148"; }},
      {"other digest", [](UpdateState&, UpdateManifest& m) { m.sha256 = std::string(64, 'b'); }},
      {"stored digest in capitals",
       [](UpdateState& s, UpdateManifest&) { s.automatic_retry_blocked_sha256 = std::string(64, 'A'); }},
  };
  for (const auto& row : rows) {
    UpdateState s = state;
    UpdateManifest m = manifest;
    row.change(s, m);
    EXPECT_FALSE(automatic_update_retry_blocked(s, m)) << row.name;
  }
}

TEST(UpdateAddresses, DownloadAddressesResolveBelowTheWholeServerPath) {
  struct Row {
    std::string base;
    std::optional<std::string> download;
    std::string result;
  };
  const std::vector<Row> rows = {
      {"https://api.example.test/api", std::nullopt, ""},
      {"https://api.example.test/api", "", ""},
      {"https://api.example.test/api", "   ", ""},
      {"https://api.example.test/api", "releases/a.zip", "https://api.example.test/api/releases/a.zip"},
      {"https://api.example.test/api///", " releases/a.zip ", "https://api.example.test/api/releases/a.zip"},
      {"https://api.example.test/api", "/releases/a.zip", "https://api.example.test/releases/a.zip"},
      {"https://api.example.test/api", "../a.zip", "https://api.example.test/a.zip"},
      {"https://api.example.test/api", "//cdn.example.test/a.zip", "https://cdn.example.test/a.zip"},
      {"https://api.example.test/api", "https://elsewhere.test/a.zip", "https://elsewhere.test/a.zip"},
  };
  for (const auto& row : rows) {
    const auto got = resolve_download_url(row.base, row.download);
    ASSERT_TRUE(got.ok()) << row.download.value_or("(absent)");
    EXPECT_EQ(*got, row.result) << row.download.value_or("(absent)");
  }
  EXPECT_FALSE(resolve_download_url("https://[::1/api", "a.zip").ok());
  EXPECT_FALSE(resolve_download_url("https://api.example.test", "https://[x/a.zip").ok());
}

TEST(UpdateAddresses, SameHttpsOrigin) {
  const std::string base = "https://api.example.test/api";
  struct Row {
    std::string target;
    bool same;
  };
  const std::vector<Row> rows = {
      {"HTTPS://API.Example.test/other?q=1", true},
      {"https://api.example.test:443/x", true},
      {"https://api.example.test:0/x", true},
      {"https://api.example.test:0443/x", true},
      {"https://@api.example.test/x", true},
      {"http://api.example.test/x", false},
      {"https://api.example.test:8443/x", false},
      {"https://user@api.example.test/x", false},
      {"https://:secret@api.example.test/x", false},
      {"https://api.example.test/x#part", false},
      {"https://api.example.test/x#", true},
      {"https://api.example.test:65536/x", false},
      {"https://api.example.test:https/x", false},
      {"https://other.example.test/x", false},
      {"https:///x", false},
      {"https://[::1/x", false},
  };
  for (const auto& row : rows) EXPECT_EQ(same_https_origin(base, row.target), row.same) << row.target;
  EXPECT_FALSE(same_https_origin("https://u@api.example.test", "https://api.example.test"));
  EXPECT_FALSE(same_https_origin("http://api.example.test", "https://api.example.test"));
  EXPECT_TRUE(same_https_origin("https://[::1]:8443/a", "https://[::1]:8443/b"));
}

}  // namespace
}  // namespace flyvane_v2::core
