/*
 * Checks how raw MSFS navigation data becomes one diagnostic sample. A block is accepted by its
 * schema text, its raw entries are cleaned by name and type, and a builder combines navigation
 * data with context, phase and profile into a record with a fixed key order. In the cases here, a
 * value that doesn't fit becomes null, an empty text or no entry, and not an error. The last test
 * covers the counters' JSON view and the batch ids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "flyvane_v2/core/nav/msfs_nav_diagnostics.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::msfs_nav_diagnostics {
namespace {

using test::compact_text;
using test::parse_json;

// The schema text must match exactly, so different case or a leading space is refused. raw_nav
// must be an object but may be empty.
TEST(MsfsNavSample, BlockAcceptanceIsExact) {
  struct Row {
    const char* name;
    const char* payload;
    bool usable;
  };
  const Row rows[] = {
      {"usable", R"({"msfs_nav_diagnostics":{"schema_version":"flyvane_v2.msfs_nav_connector_raw.v1","raw_nav":{}}})",
       true},
      {"case", R"({"msfs_nav_diagnostics":{"schema_version":"FLYVANE_V2.msfs_nav_connector_raw.v1","raw_nav":{}}})",
       false},
      {"spaces", R"({"msfs_nav_diagnostics":{"schema_version":" flyvane_v2.msfs_nav_connector_raw.v1","raw_nav":{}}})",
       false},
      {"no schema", R"({"msfs_nav_diagnostics":{"raw_nav":{}}})", false},
      {"raw_nav list",
       R"({"msfs_nav_diagnostics":{"schema_version":"flyvane_v2.msfs_nav_connector_raw.v1","raw_nav":[]}})", false},
      {"no block", R"({"TITLE":"A320"})", false},
      {"not a mapping", R"([1])", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Json payload = parse_json(row.payload);
    EXPECT_EQ(detail::usable_nav_block(&payload) != nullptr, row.usable);
  }
  EXPECT_EQ(detail::usable_nav_block(nullptr), nullptr);
}

// What an entry may hold depends on its name. A flag takes just true or false, so 1 and the text
// true are dropped. An ident becomes trimmed text, with null and 0 turning into an empty string.
// The remaining entries take a finite number or text that reads as one, so true, lists, objects
// and junk are dropped there.
TEST(MsfsNavSample, SanitiserKeepsTypedBoundedEntriesInFirstPosition) {
  Json raw = parse_json(R"({
    "hsi_cdi_valid": 1, "hsi_gsi_valid": "true", "nav1_has_nav": true,
    "autopilot_nav_selected": true, "nav2_codes": 1,
    "nav1_ident": null, "nav2_ident": "  ABC ", "hsi_station_ident": 0,
    "nav1_frequency_mhz": "110.50", "nav2_frequency_mhz": "1_10.25", "nav1_codes": "junk",
    "count": 3, "count_text": " 3 ", "list": [1], "mapping": {"a": 1}})");
  raw["nan"] = std::nan("");
  raw["nan_text"] = "nan";
  raw["long_ident"] = std::string(70, 'X');
  // Names are cut to 64 characters before the kind is chosen, so this entry is no longer an ident,
  // and ABC fails as a number.
  const std::string long_key = std::string(64, 'k') + "ident";  // loses "ident" when cut
  raw[long_key] = "ABC";
  raw[std::string(64, 'z') + "one"] = 1;
  raw[std::string(64, 'z') + "two"] = 2.5;    // same cut name: replaces in place
  raw[std::string(64, 'z') + "three"] = "x";  // dropped: leaves the earlier one
  // The copy shows that cleaning leaves its input unchanged.
  const Json before = raw;
  const Json out = detail::sanitize_raw_nav(raw);
  EXPECT_EQ(compact_text(raw), compact_text(before));
  Json expected = parse_json(R"({
    "nav1_has_nav": true, "nav2_codes": 1, "nav1_ident": "", "nav2_ident": "ABC", "hsi_station_ident": "",
    "nav1_frequency_mhz": 110.5, "nav2_frequency_mhz": 110.25, "count": 3, "count_text": 3.0})");
  expected["long_ident"] = std::string(64, 'X');
  expected[std::string(64, 'z')] = 2.5;
  EXPECT_EQ(compact_text(out), compact_text(expected));
}

// The two conversions differ on fractions. A number is truncated toward zero, so -12.9 gives -12,
// but text must be a whole number itself, so the texts 12.5 and 1e3 have no integer. Both refuse
// booleans, and 1e300 is finite but too large for 64 bits.
TEST(MsfsNavSample, ConversionRules) {
  struct Row {
    const char* value;
    std::optional<double> real;
    std::optional<std::int64_t> integer;
  };
  const Row rows[] = {
      {"47.5", 47.5, 47},
      {R"("47.5")", 47.5, std::nullopt},
      {R"(" 1_000 ")", 1000.0, 1000},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {R"("inf")", std::nullopt, std::nullopt},
      {"12.9", 12.9, 12},
      {"-12.9", -12.9, -12},
      {R"("12")", 12.0, 12},
      {R"("12.5")", 12.5, std::nullopt},
      {R"("1e3")", 1000.0, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
      {"1e300", 1e300, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const Json value = parse_json(row.value);
    EXPECT_EQ(detail::finite_float(&value), row.real);
    EXPECT_EQ(detail::bounded_int(&value), row.integer);
  }
  const Json one(1);
  const Json yes(true);
  EXPECT_FALSE(detail::optional_bool(&one));
  EXPECT_EQ(detail::optional_bool(&yes), true);

  struct TextRow {
    const char* value;
    std::size_t maximum;
    const char* text;
  };
  // Zero, false and an empty list all become an empty string, while true gives True and 5.0 keeps
  // its fraction. The limit counts characters and not bytes: three accented letters remain, which
  // take six bytes.
  const TextRow texts[] = {{"0", 10, ""},
                           {"0.0", 10, ""},
                           {"false", 10, ""},
                           {"[]", 10, ""},
                           {"5.0", 10, "5.0"},
                           {"true", 10, "True"},
                           {"42", 10, "42"},
                           {R"("  a b  ")", 10, "a b"},
                           {R"("abcdef")", 4, "abcd"},
                           {R"("\u00e9\u00e9\u00e9\u00e9")", 3, "\u00e9\u00e9\u00e9"}};
  for (const TextRow& row : texts) {
    SCOPED_TRACE(row.value);
    const Json value = parse_json(row.value);
    EXPECT_EQ(detail::bounded_text(&value, row.maximum), row.text);
  }
  // An identity that isn't an object gives an empty id. A proper one is trimmed and cut to 64
  // characters.
  EXPECT_EQ(detail::connector_instance_id(parse_json(R"({"connector_identity":"x"})")), "");
  EXPECT_EQ(detail::connector_instance_id(parse_json(R"({"connector_identity":{"connector_instance_id":" c1 "}})")),
            "c1");
  Json long_id = Json::object();
  long_id["connector_identity"]["connector_instance_id"] = std::string(100, 'i');
  EXPECT_EQ(detail::connector_instance_id(long_id), std::string(64, 'i'));
}

TEST(MsfsNavSample, SampleHasItsTwentyThreeKeysInOrder) {
  const Json payload = parse_json(R"({
    "connector_identity": {"connector_instance_id": "conn-1"}, "connector_packet_sequence": 12.9,
    "aircraft_identity_generation": "4",
    "msfs_nav_diagnostics": {"schema_version": "flyvane_v2.msfs_nav_connector_raw.v1", "raw_nav": {},
                             "sequence": 7, "observed_at_utc": "2026-01-01T00:00:00Z"}})");
  // The text 47.5 converts to a number, but true as a longitude and 1 as on_ground become null.
  Json context = parse_json(R"({"lat": "47.5", "lon": true, "on_ground": 1, "profile_generation": 2,
                                "heading_deg": 90})");
  context["aircraft"] = std::string(200, 'A');
  Json raw_nav = parse_json(R"({"nav1_has_nav": true})");
  const Json profile("fbw_a32nx");
  // The sample's raw_nav comes from the argument of that name; the one inside the nav block is
  // empty here and would give a different result.
  const Json sample = detail::build_sample({.raw_nav = raw_nav,
                                            .nav = payload["msfs_nav_diagnostics"],
                                            .raw_payload = payload,
                                            .context = context,
                                            .phase = "  Approach ",
                                            .profile = &profile},
                                           iso_time::from_unix_seconds(1767225605.0));
  // Keys without a source stay in the sample as null or empty text, so its shape doesn't depend on
  // the input. The sequence 12.9 is truncated to 12 and the text 4 becomes a number.
  Json expected = parse_json(R"({"sample_ts": "2026-01-01T00:00:05+00:00", "phase": "Approach",
    "profile": "fbw_a32nx", "profile_confidence": "", "change_triggered": false, "aircraft": "",
    "lat": 47.5, "lon": null, "altitude_msl_ft": null, "agl_ft": null, "radio_altitude_ft": null,
    "heading_deg": 90.0, "track_deg": null, "ground_speed_kt": null, "ias_kt": null, "on_ground": null,
    "connector_instance_id": "conn-1", "connector_packet_sequence": 12, "aircraft_identity_generation": 4,
    "profile_generation": 2, "nav_sequence": 7, "nav_observed_at_utc": "2026-01-01T00:00:00Z",
    "raw_nav": {"nav1_has_nav": true}})");
  expected["aircraft"] = std::string(128, 'A');
  EXPECT_EQ(compact_text(sample), compact_text(expected));
  Json empty_nav = Json::object();
  // No profile is passed, which gives an empty text. A quarter second prints six digits, where the
  // whole second above prints no fraction.
  const Json with_fraction = detail::build_sample(
      {.raw_nav = empty_nav, .nav = payload, .raw_payload = payload, .context = context, .change_triggered = true},
      iso_time::from_unix_seconds(1767225605.25));
  EXPECT_EQ(with_fraction["sample_ts"], "2026-01-01T00:00:05.250000+00:00");
  EXPECT_EQ(with_fraction["change_triggered"], true);
  EXPECT_EQ(with_fraction["profile"], "");
}

TEST(MsfsNavSample, StatsViewAndBatchIds) {
  NavDiagnosticStats stats;
  stats.enabled = false;
  // The server flag starts as null, which keeps unknown apart from off.
  EXPECT_EQ(compact_text(stats.as_dict()),
            R"({"nav_diag_enabled":false,"nav_diag_samples_collected":0,"nav_diag_batches_sent":0,)"
            R"("nav_diag_batches_failed":0,"nav_diag_batches_dropped":0,"nav_diag_cap_reached":false,)"
            R"("nav_diag_server_enabled":null})");
  // A version 4 UUID as text has 36 characters, dashes at 8, 13, 18 and 23, and the version digit
  // at position 14.
  const std::string id = detail::random_uuid4_text();
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(id, detail::random_uuid4_text());
}

}  // namespace
}  // namespace flyvane_v2::core::msfs_nav_diagnostics
