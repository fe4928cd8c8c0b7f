/*
 * These tests cover the profile-independent part of sensor coverage, using a small made-up "c750"
 * profile in place of a real table. The first half checks the pieces one by one: definitions and
 * their manifest, the summary counters, the snapshot document, and the functions that look up,
 * normalise, validate and date a value. The second half runs whole readings through the helper
 * read, which evaluates each sensor by a plain payload scan and again through a caseless index and
 * expects the same result. Candidate order, exact sources, aggregates, gates and staleness are
 * then checked on short strings that describe the reading.
 */
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/json.hpp"
#include "support/numbers.hpp"

namespace flyvane_v2::core {
namespace {

namespace coverage = profile_sensor_coverage;
using test::compact_text;
using test::keys_of;
using test::parse_json;

// Builds a critical definition with just its leading fields set, leaving the rest at their
// defaults. Tests change the copy they get back, so each one states only the fields it depends on.
ProfileSensorDefinition plain(std::string name, std::string group = "Flight State") {
  return ProfileSensorDefinition{
      .name = std::move(name), .group = std::move(group), .meaning = "m", .required = "critical"};
}

// Wraps the definitions in a fixed profile whose detector answers "c750" for any packet. The
// constructor checks the definitions, so a bad freshness class or a repeated name throws from here
// and not at the first reading.
ProfileCoverageConfig config_of(std::vector<ProfileSensorDefinition> definitions) {
  return ProfileCoverageConfig({.profile = "c750",
                                .adapter_label = "C750 / Citation X",
                                .coverage_schema = "flyvane_v2.c750_sensor_coverage.v1",
                                .transitions_schema = "flyvane_v2.c750_sensor_transitions.v1",
                                .definitions = std::move(definitions),
                                .variant_detector = [](const Json&) { return std::string("c750"); },
                                .unknown_variant = "unknown_c750",
                                .real_validation_status = "pending_controlled_c750_flight"});
}

// Makes a reading without evaluating anything. Only support, staleness, name and group vary; the
// reason stays "source_missing" even for a supported reading, so tests that use this helper must
// not draw on it.
SensorReading reading_of(std::string name, std::string support, bool stale, std::string group = "Flight State") {
  return SensorReading{.name = std::move(name),
                       .support = std::move(support),
                       .confidence = "unknown",
                       .selected_source_kind = "none",
                       .reason = "source_missing",
                       .observed_at = "1970-01-01T00:00:00Z",
                       .is_stale = stale,
                       .group = std::move(group),
                       .consumers = {"diagnostics"}};
}

// ---- records and manifest ----

TEST(ProfileCoverageManifest, DefaultsOfADefinitionWithOnlyItsLeadingFields) {
  // The whole row is compared as text, which pins the key order and every default. A definition
  // that sets no freshness class is "medium", which gives the 7500 ms limit.
  EXPECT_EQ(compact_text(plain("gear_down").to_manifest("pending_controlled_c750_flight")),
            R"({"canonical_name":"gear_down","operational_meaning":"m","group":"Flight State","required":"critical",)"
            R"("variant_scope":"common","source_candidates":[],"selected_source_precedence":[],"exact_sources":[],)"
            R"("generic_sources":[],"unverified_sources":[],"decoder":"scalar","validator":{"range":null,"values":[]},)"
            R"("freshness_class":"medium","freshness_threshold_ms":7500,"fallback_policy":"none","unit":null,)"
            R"("confidence":"unknown","consumers":["diagnostics"],"evidence":"repository_connector",)"
            R"("test_status":"covered_by_manifest_tests","real_validation_status":"pending_controlled_c750_flight",)"
            R"("notes":""})");
}

// The generic sources are the candidates minus the exact ones: {a, b, c} without {b, x} leaves a
// and c. An exact source need not be a candidate, since x is still listed, and c counts as generic
// although it is unverified too.
TEST(ProfileCoverageManifest, SourcesValidatorAndFreshness) {
  ProfileSensorDefinition definition = plain("flaps");
  definition.candidates = {"a", "b", "c"};
  definition.exact_candidates = {"b", "x"};
  definition.unverified_candidates = {"c"};
  // With one bound set, the range is an object whose other bound is null. With neither set, the
  // whole range is null, as in the defaults test.
  definition.min_value = 0;
  definition.allowed_values = {1, "two"};
  definition.freshness_class = "event";
  definition.source_confidence = "high";
  const Json entry = definition.to_manifest("s");
  EXPECT_EQ(compact_text(entry["source_candidates"]), R"(["a","b","c"])");
  EXPECT_EQ(compact_text(entry["exact_sources"]), R"(["b","x"])");
  EXPECT_EQ(compact_text(entry["generic_sources"]), R"(["a","c"])");
  EXPECT_EQ(compact_text(entry["unverified_sources"]), R"(["c"])");
  EXPECT_EQ(compact_text(entry["validator"]), R"({"range":{"min":0,"max":null},"values":[1,"two"]})");
  EXPECT_EQ(entry["freshness_threshold_ms"], 90000);
  EXPECT_EQ(entry["confidence"], "high");

  definition.freshness_class = "slow";
  EXPECT_EQ(definition.to_manifest("s")["freshness_threshold_ms"], 30000);
  // Class names are case-sensitive. "Fast" is an unknown class and throws; it does not quietly
  // take a default limit.
  definition.freshness_class = "Fast";
  EXPECT_THROW((void)definition.to_manifest("s"), UnknownFreshnessClassError);
}

TEST(ProfileCoverageConfigTest, IsCheckedOnceAndKeepsItsManifest) {
  ProfileSensorDefinition bad = plain("beacon");
  bad.freshness_class = "sometimes";
  EXPECT_THROW((void)config_of({plain("gear_down"), bad}), UnknownFreshnessClassError);
  // Names must be unique over the whole profile: the same name in another group is refused as
  // well.
  EXPECT_THROW((void)config_of({plain("gear_down"), plain("gear_down", "Other")}), std::invalid_argument);

  // A profile without definitions is allowed and has an empty array as its manifest.
  const ProfileCoverageConfig empty = config_of({});
  EXPECT_EQ(compact_text(sensor_manifest(empty)), "[]");

  const ProfileCoverageConfig config = config_of({plain("gear_down"), plain("beacon")});
  ASSERT_NE(config.manifest(), nullptr);
  // The manifest kept in the config must equal one built from the definitions now, so code holding
  // the stored pointer sees the same rows.
  EXPECT_EQ(*config.manifest(), sensor_manifest(config));
  EXPECT_EQ((*config.manifest())[1]["canonical_name"], "beacon");
  EXPECT_EQ(config.detect_variant(Json::object()), "c750");
}

// Each reading adds to the total of its importance class, to one support counter, and to the stale
// counter if it is stale. Its class counts it as supported for supported, partially supported or
// conflicted readings, but not when it is stale. Importance other than critical or sop falls under
// analysis, and a support text with no counter of its own is counted as unknown.
TEST(ProfileCoverageSummaryTest, CountsEachReadingByClassSupportAndStaleness) {
  struct Case {
    const char* name;
    const char* required;
    const char* support;
    bool stale;
    const char* expected;  // the counters that are not 0
  };
  const std::vector<Case> cases = {
      {"supported critical", "critical", "supported", false,
       R"({"critical_total":1,"critical_supported":1,"supported":1})"},
      {"stale supported critical", "critical", "supported", true, R"({"critical_total":1,"supported":1,"stale":1})"},
      {"conflicted counts as supported", "sop", "conflicted", false,
       R"({"sop_total":1,"sop_supported":1,"conflicted":1})"},
      {"other importance is analysis", "optional", "partially_supported", false,
       R"({"analysis_total":1,"analysis_supported":1,"partially_supported":1})"},
      {"empty importance is analysis", "", "unavailable", false, R"({"analysis_total":1,"unavailable":1})"},
      {"support naming no counter", "critical", "not_declared", false, R"({"critical_total":1,"unknown":1})"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ProfileCoverageSummary summary;
    summary.count(row.required, reading_of("s", row.support, row.stale));
    // Zero counters are left out, so each expected text lists just what one reading changed, and a
    // counter raised by mistake shows up as an extra key.
    Json nonzero = Json::object();
    const Json counters = summary.to_dict();
    for (const auto& [key, value] : counters.items()) {
      if (value != 0) nonzero[key] = value;
    }
    EXPECT_EQ(compact_text(nonzero), row.expected);
  }
  // An empty summary still has all its keys, and consumers see them in this order.
  EXPECT_EQ(keys_of(ProfileCoverageSummary{}.to_dict()),
            (std::vector<std::string>{"critical_total", "critical_supported", "sop_total", "sop_supported",
                                      "analysis_total", "analysis_supported", "supported", "partially_supported",
                                      "unsupported", "unavailable", "stale", "conflicted", "unknown"}));
}

TEST(ProfileCoverageSnapshotTest, DocumentOrderAndDeepCopy) {
  // Two of the sensors belong to Flight State and one to Lights, with the Lights sensor between
  // them. A group's rows must therefore be collected even when they are not adjacent in the table.
  const ProfileCoverageConfig config = config_of({plain("gear_down"), plain("beacon", "Lights"), plain("wow")});
  ProfileCoverageSnapshot snapshot{
      .schema = config.coverage_schema(),
      .generated_at_utc = "1970-01-02T00:00:00Z",
      .client_version = "flyvane_v2.desktop.2.4.147",
      .connector_version = std::nullopt,
      .connector_health = "unknown",
      .aircraft_detection = {.configured_profile = "c750",
                             .detected_profile = std::nullopt,
                             .effective_profile = "c750",
                             .profile_lock = true,
                             .variant = "c750"},
      .variant = "c750",
      .adapter_profile = "c750",
      .effective_profile = "c750",
      .session_profile_locked = true,
      .coverage_summary = {},
      .groups = {{"Flight State", {{reading_of("gear_down", "unavailable", false), {}, "c750"}}},
                 {"Lights", {{reading_of("beacon", "unavailable", false, "Lights"), {}, "c750"}}}},
      .manifest = config.manifest(),
      .unsupported = {},
      .unavailable = {"gear_down", "beacon"},
      .conflicts = {}};
  // A later row of a group met before goes into that group's list.
  snapshot.groups[0].rows.push_back({reading_of("wow", "unavailable", false), {}, "c750"});

  // The document keeps fields with no value as explicit nulls, as detected_profile shows below, so
  // its set of keys does not depend on the packet.
  Json document = snapshot.to_dict();
  EXPECT_EQ(keys_of(document),
            (std::vector<std::string>{"schema", "generated_at_utc", "client_version", "connector_version",
                                      "connector_health", "aircraft_detection", "variant", "adapter_profile",
                                      "effective_profile", "session_profile_locked", "coverage_summary", "groups",
                                      "manifest", "unsupported", "unavailable", "conflicts"}));
  EXPECT_EQ(compact_text(document["aircraft_detection"]),
            R"({"configured_profile":"c750","detected_profile":null,"effective_profile":"c750","profile_lock":true,)"
            R"("variant":"c750"})");
  EXPECT_EQ(keys_of(document["groups"]), (std::vector<std::string>{"Flight State", "Lights"}));
  ASSERT_EQ(document["groups"]["Flight State"].size(), 2U);
  EXPECT_EQ(document["groups"]["Flight State"][1]["name"], "wow");
  const std::vector<std::string> row_keys = keys_of(document["groups"]["Lights"][0]);
  // A row is the 20 keys of the reading, the 10 keys of the freshness block at positions 20 to 29,
  // and the variant at position 30. Adding a key to either part moves these positions.
  ASSERT_EQ(row_keys.size(), 31U);
  EXPECT_EQ(row_keys[20], "status");
  EXPECT_EQ(row_keys[29], "freshness_reason");
  EXPECT_EQ(row_keys[30], "variant");
  EXPECT_EQ(document["manifest"].size(), 3U);

  // The document is changed in three places and built again. The snapshot only points to the
  // config's manifest, so without a deep copy the renamed sensor would appear in the config and in
  // later snapshots too.
  const std::string before = compact_text(document);
  document["aircraft_detection"]["identity_generation"] = 7;
  document["manifest"][0]["canonical_name"] = "changed";
  document["groups"]["Lights"].push_back(1);
  EXPECT_EQ(compact_text(snapshot.to_dict()), before);
  EXPECT_EQ((*config.manifest())[0]["canonical_name"], "gear_down");
}

TEST(ProfileCoverageEventTest, SizeIsTheCanonicalTextLength) {
  // {"a": [1, 2.0, null], "b": "\u00e9\n", "c": {"y": true, "x": 1e-05}} sorted and escaped:
  const Json event = parse_json(R"({"c": {"y": true, "x": 1e-05}, "b": "é\n", "a": [1, 2.0, null]})");
  const std::string canonical = R"({"a": [1, 2.0, null], "b": "\u00e9\n", "c": {"x": 1e-05, "y": true}})";
  EXPECT_EQ(profile_coverage_event_size(event), static_cast<std::int64_t>(canonical.size()));
}

// ---- value functions ----

TEST(ProfileCoverageValues, LookupExactFirstThenCaseFolded) {
  // Two keys differ only in case. "Altitude" matches neither exactly and takes the first, 1, while
  // "ALTITUDE" takes its own value, 2, although that key comes later. Reordering the payload would
  // change the first result.
  const Json payload = parse_json(R"({"altitude": 1, "ALTITUDE": 2, "vs_fpm": 3, "STRASSE": 4, "gone": null})");
  struct Case {
    const char* name;
    const char* expected;  // nullptr: not present
  };
  const std::vector<Case> cases = {
      {"Altitude", "1"},                              // the first of the keys that fold alike
      {"ALTITUDE", "2"},                              // the exact key wins
      {"straße", "4"},                                // full folding: ß is ss
      {"gone", "null"},  {"sample.vs_fpm", nullptr},  // no meaning of the prefix
      {"vs", nullptr},
  };
  const CaselessIndex index(payload, CaselessFold::casefold, CaselessWins::first);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The scan and the prepared index must agree on each name. A null pointer means the key is
    // absent, whereas "gone" gives a pointer to a JSON null; callers need to tell these two apart.
    for (const Json* found : {coverage::lookup(payload, row.name), coverage::lookup(index, row.name)}) {
      if (row.expected == nullptr) {
        EXPECT_EQ(found, nullptr);
      } else {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(compact_text(*found), row.expected);
      }
    }
  }
  // The pointer refers into the temporary payload, which lives just until the end of this full
  // expression, so the value is read here and the pointer is not kept.
  EXPECT_EQ(compact_text(*coverage::lookup(parse_json(R"({"ALTITUDE": 2})"), "Altitude")), "2");
}

// Numeric text is accepted even with spaces around it, and booleans count as 1 and 0. The texts
// "nan" and "inf", an infinite number, containers and null all give no number, so later age and
// range arithmetic works on finite values.
TEST(ProfileCoverageValues, NumberIsFiniteOnly) {
  const std::vector<std::pair<Json, std::optional<double>>> cases = {
      {" 12.5 ", 12.5},
      {true, 1.0},
      {false, 0.0},
      {7, 7.0},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {test::kInf, std::nullopt},
      {"abc", std::nullopt},
      {parse_json("[1]"), std::nullopt},
      {parse_json("{}"), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(compact_text(value));
    EXPECT_EQ(coverage::number(value), expected);
  }
}

TEST(ProfileCoverageValues, NormalizeByDecoderThenKind) {
  ProfileSensorDefinition decoded = plain("selector");
  decoded.value_kind = "bool";
  // The kind is set to "bool" as well, to show that the decoder table takes its place: "1" gives
  // "on" and not true. A value outside the table, such as 2, is refused and does not fall back to
  // the kind.
  decoded.decoder_values = {{0, "off"}, {1, "on"}};
  struct Case {
    const ProfileSensorDefinition* definition;
    const char* kind;  // for the plain definition
    const char* value;
    const char* expected;
    const char* reason;
  };
  // A null definition marks the rows that use a plain sensor with the kind given in the row. Among
  // them, "int" refuses 1e19 although it is a whole number, because it is above the 64-bit signed
  // maximum of about 9.22e18. For "percent_ratio" the switch lies just above 1: 1.0 stays 1.0, 1.5
  // becomes 0.015, and negative values pass through unchanged.
  const ProfileSensorDefinition* none = nullptr;
  const std::vector<Case> cases = {
      {&decoded, "", R"("1")", R"("on")", "ok"},
      {&decoded, "", "0.0", R"("off")", "ok"},
      {&decoded, "", "true", R"("on")", "ok"},
      {&decoded, "", "2", "null", "invalid_selector"},
      {none, "bool", "true", "true", "ok"},
      {none, "bool", "1", "true", "ok"},
      {none, "bool", R"("1.0")", "true", "ok"},
      {none, "bool", "0.5", "null", "invalid_bool"},
      {none, "bool", R"("true")", "null", "invalid_bool"},
      {none, "positive_bool", "-1", "null", "invalid_number"},
      {none, "positive_bool", "0", "false", "ok"},
      {none, "positive_bool", "3", "true", "ok"},
      {none, "positive_bool", R"("x")", "null", "invalid_number"},
      {none, "int", R"("3")", "3", "ok"},
      {none, "int", "4.0", "4", "ok"},
      {none, "int", "2.5", "null", "invalid_integer"},
      {none, "int", "1e19", "null", "invalid_integer"},
      {none, "int", "[]", "null", "invalid_number"},
      {none, "percent_ratio", "85", "0.85", "ok"},
      {none, "percent_ratio", "1.0", "1.0", "ok"},
      {none, "percent_ratio", "1.5", "0.015", "ok"},
      {none, "percent_ratio", "-5", "-5.0", "ok"},
      {none, "percent", "85", "85.0", "ok"},
      {none, "ratio", R"("0.5")", "0.5", "ok"},
      {none, "number", "true", "1.0", "ok"},
      {none, "number", R"("abc")", "null", "invalid_number"},
      {none, "scalar", R"("abc")", R"("abc")", "ok"},
      {none, "scalar", "7", "7", "ok"},
      {none, "scalar", "3.25", "3.25", "ok"},
      {none, "scalar", "false", "false", "ok"},
      {none, "scalar", "[1]", "null", "invalid_type"},
      {none, "scalar", "null", "null", "missing"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.value) + " as " + (row.definition ? "decoder" : row.kind));
    ProfileSensorDefinition definition = row.definition ? *row.definition : plain("s");
    if (row.definition == nullptr) definition.value_kind = row.kind;
    const Json value = parse_json(row.value);
    const coverage::Normalized result = coverage::normalize(&value, definition);
    // Comparing as text also pins the type of the number: "int" turns 4.0 into 4, while "number"
    // turns true into 1.0.
    EXPECT_EQ(compact_text(result.value), row.expected);
    // Success and the reason "ok" must go together. The string_view compares characters; comparing
    // the plain pointers would not.
    EXPECT_EQ(result.ok, std::string_view(row.reason) == "ok");
    EXPECT_EQ(result.reason, row.reason);
  }
  // A null pointer is what a failed lookup returns, so an absent key ends with the same reason as
  // a JSON null.
  EXPECT_EQ(coverage::normalize(nullptr, plain("s")).reason, "missing");
  const Json nan = test::kNaN;
  // For the scalar kind, NaN is refused as a wrong type, not as an invalid number.
  EXPECT_EQ(coverage::normalize(&nan, plain("s")).reason, "invalid_type");
}

TEST(ProfileCoverageValues, ValidChecksAllowedValuesThenBounds) {
  ProfileSensorDefinition allowed = plain("a");
  // Allowed values use the loose equality of values_equal's kind: 1.0 and true both match 1, but
  // the text "1" does not.
  allowed.allowed_values = {1, 2};
  ProfileSensorDefinition bounded = plain("b");
  // With just a lower bound there is no upper limit. Having any bound makes the value count as a
  // number, so the text "x" fails here, while a definition with no limits accepts any text, as the
  // last check shows.
  bounded.min_value = 0.0;
  ProfileSensorDefinition both = plain("c");
  both.min_value = -1;
  both.max_value = 1;
  struct Case {
    const ProfileSensorDefinition* definition;
    const char* value;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {&allowed, "1.0", "ok"},
      {&allowed, "true", "ok"},
      {&allowed, R"("1")", "invalid_value"},
      {&allowed, "3", "invalid_value"},
      {&bounded, "-0.1", "out_of_range"},
      {&bounded, "0.0", "ok"},
      {&bounded, R"("x")", "invalid_number"},
      {&both, "1", "ok"},
      {&both, "-1", "ok"},
      {&both, "1.0001", "out_of_range"},
      {&both, "null", "missing"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.definition->name) + " " + row.value);
    const coverage::Validity result = coverage::valid(parse_json(row.value), *row.definition);
    EXPECT_EQ(result.reason, row.reason);
    EXPECT_EQ(result.ok, std::string_view(row.reason) == "ok");
  }
  EXPECT_TRUE(coverage::valid(parse_json(R"("anything")"), plain("free")).ok);
}

TEST(ProfileCoverageValues, SourceKind) {
  ProfileSensorDefinition definition = plain("s");
  definition.candidates = {"generic_key", "exact_key"};
  // A "sample." name takes the profile's own kind only when it is listed as exact; sample.other,
  // which is not listed, is generic. The "derived." prefix decides first, even for a name in the
  // exact list. A name in neither list is diagnostic, and an absent source is "none".
  definition.exact_candidates = {"exact_key", "derived.c750_s", "sample.gear_down"};
  const std::vector<std::pair<std::optional<std::string_view>, const char*>> cases = {
      {"derived.c750_s", "derived"}, {"sample.gear_down", "c750"}, {"exact_key", "c750"}, {"sample.other", "generic"},
      {"generic_key", "generic"},    {"elsewhere", "diagnostic"},  {"", "none"},          {std::nullopt, "none"},
  };
  for (const auto& [source, expected] : cases) {
    SCOPED_TRACE(std::string(source.value_or("(absent)")));
    EXPECT_EQ(coverage::source_kind(source, definition, "c750"), expected);
  }
}

TEST(ProfileCoverageValues, Connector) {
  // Six characters over the limit, so the result must be cut to 64. The cut version still counts
  // as healthy.
  const std::string long_version(70, 'v');
  struct Case {
    Json payload;
    std::optional<std::string> version;
    const char* health;
  };
  const std::vector<Case> cases = {
      {parse_json(R"({"connector_identity": {"connector_version": " 1.2.3 "}})"), "1.2.3", "healthy"},
      {Json{{"connector_identity", Json{{"connector_version", long_version}}}}, std::string(64, 'v'), "healthy"},
      {parse_json(R"({"connector_identity": {"connector_version": "   "}})"), std::nullopt,
       "identity_present_version_unknown"},
      {parse_json(R"({"connector_identity": {}})"), std::nullopt, "identity_present_version_unknown"},
      {parse_json(R"({"connector_identity": {"connector_version": 2}})"), "2", "healthy"},
      {parse_json(R"({"connector_identity": "text"})"), std::nullopt, "unknown"},
      {Json::object(), std::nullopt, "unknown"},
  };
  // Health depends on how much of the identity is there. A usable version, even the number 2 read
  // as text, is healthy; an identity object without one is present but unknown; anything other
  // than an object counts as no identity at all.
  for (const Case& row : cases) {
    SCOPED_TRACE(compact_text(row.payload));
    const coverage::ConnectorHealth result = coverage::connector(row.payload);
    EXPECT_EQ(result.version, row.version);
    EXPECT_EQ(result.health, row.health);
  }
}

TEST(ProfileCoverageValues, FreshnessEntryAndObservedEpochs) {
  const Json payload = parse_json(R"({"_field_freshness": {
      "vs_fpm": {"status": "observed", "last_observed_epoch": 86400.25},
      "gear": {"last_observed_epoch": null},
      "flaps": {"last_observed_epoch": "x"},
      "bad": "not a mapping",
      "Vs_Fpm": {"last_observed_epoch": 5}}})");
  ASSERT_NE(coverage::listener_freshness_entry(payload, "vs_fpm"), nullptr);
  // The "sample." prefix is removed before the lookup, so both names lead to the very same entry
  // and not just to equal ones.
  EXPECT_EQ(coverage::listener_freshness_entry(payload, "sample.vs_fpm"),
            coverage::listener_freshness_entry(payload, "vs_fpm"));
  EXPECT_EQ(coverage::listener_freshness_entry(payload, "VS_FPM"), nullptr);  // exact keys only
  // Entries that are not objects count as absent, so callers can read fields from what they get
  // back without checking its type again.
  EXPECT_EQ(coverage::listener_freshness_entry(payload, "bad"), nullptr);
  EXPECT_EQ(coverage::listener_freshness_entry(parse_json(R"({"_field_freshness": []})"), "vs_fpm"), nullptr);

  // Each usable epoch is listed twice, under its own name and under "sample.", so that payload
  // candidates and sample fields both find it. The null epoch of gear and the text epoch of flaps
  // are left out, and names that differ in case stay separate.
  EXPECT_EQ(compact_text(coverage::source_observed_epochs_from_payload(payload)),
            R"({"vs_fpm":86400.25,"sample.vs_fpm":86400.25,"Vs_Fpm":5.0,"sample.Vs_Fpm":5.0})");
  EXPECT_EQ(compact_text(coverage::source_observed_epochs_from_payload(Json::object())), "{}");
}

// The freshness block of a row whose reading fields are given.
Json attached(const char* row_text, const Json& payload, const ProfileSensorDefinition& definition) {
  Json row = parse_json(row_text);
  // The block is added to the row in place and after the reading's own keys, which is the order
  // the expected texts rely on.
  coverage::attach_listener_freshness_diagnostics(row, payload, definition);
  return row;
}

// A derived source has no freshness entry of its own, so the entry of its oldest exact component
// is used: ages 0.4 and 1.2 select B. On equal ages the first candidate stays. An age that is not
// a number counts as 0, so null against 0.0 is a tie for A, while the text "old" loses to 0.1.
TEST(ProfileCoverageFreshness, DerivedSourceTakesItsStalestExactComponent) {
  ProfileSensorDefinition definition = plain("gear");
  definition.exact_candidates = {"A", "B"};
  struct Case {
    const char* name;
    const char* age_a;
    const char* age_b;
    const char* expected_source;
  };
  const std::vector<Case> cases = {
      {"greater age wins", "0.4", "1.2", "B"},
      {"equal ages: first", "1.0", "1.0", "A"},
      {"unset age counts as 0", "null", "0.0", "A"},
      {"text age counts as 0", R"("old")", "0.1", "B"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const Json payload = parse_json(std::string(R"({"_field_freshness": {"A": {"source": "A", "age_sec": )") +
                                    row.age_a + R"(}, "B": {"source": "B", "age_sec": )" + row.age_b + "}}}");
    const Json out = attached(R"({"selected_source": "derived.c750_gear", "support": "supported", "is_valid": true})",
                              payload, definition);
    EXPECT_EQ(out["status"], "observed");
    EXPECT_EQ(out["source"], "derived.c750_gear");  // the row's own source stays
    // The picked entry's age is copied as it stands. When A has a null age, the block shows null
    // as well; the 0 is used just for the comparison.
    const Json* picked = find_entry(payload["_field_freshness"], row.expected_source);
    EXPECT_EQ(out["age_sec"], (*picked)["age_sec"]);
  }
}

// The reading's own verdict comes first, in the order conflict, stale, valid. The first row has
// all three flags set and must still give "conflict", and a valid reading is "observed" although
// the listener calls the entry stale. The listener's status is used when the reading has no
// verdict, and an empty status then becomes "missing".
TEST(ProfileCoverageFreshness, ReadingVerdictOutranksTheListenerStatus) {
  const Json payload = parse_json(R"({"_field_freshness": {
      "k": {"status": "stale", "source": "sim/k", "last_observed_at": "1970-01-02T00:00:00Z", "age_sec": 3.0,
            "freshness_limit_sec": 2.0, "source_generation": 1, "current_source_generation": 2,
            "profile_generation": 3, "current_profile_generation": 4, "reason": "expired"},
      "e": {"status": ""}}})");
  const ProfileSensorDefinition definition = plain("k");
  struct Case {
    const char* name;
    const char* row;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"conflicted", R"({"selected_source": "k", "support": "conflicted", "is_stale": true, "is_valid": true})",
       "conflict"},
      {"stale", R"({"selected_source": "k", "support": "unavailable", "is_stale": true})", "stale"},
      {"valid", R"({"selected_source": "k", "support": "supported", "is_valid": true})", "observed"},
      {"neither: the listener's", R"({"selected_source": "k", "support": "unavailable"})", "stale"},
      {"neither, empty listener status", R"({"selected_source": "e", "support": "unavailable"})", "missing"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(attached(row.row, payload, definition)["status"], row.status);
  }
  // The row's own "reason" stays as it was, and the listener's reason is added under
  // "freshness_reason", so neither overwrites the other.
  const Json out = attached(R"({"selected_source": "k", "support": "supported", "reason": "r", "is_valid": true})",
                            payload, definition);
  EXPECT_EQ(compact_text(out),
            R"({"selected_source":"k","support":"supported","reason":"r","is_valid":true,"status":"observed",)"
            R"("source":"k","last_observed_at":"1970-01-02T00:00:00Z","age_sec":3.0,"freshness_limit_sec":2.0,)"
            R"("source_generation":1,"current_source_generation":2,"profile_generation":3,)"
            R"("current_profile_generation":4,"freshness_reason":"expired"})");
  // Without a selected source the sample attribute's entry stands in, with its source.
  ProfileSensorDefinition mirrored = plain("k");
  mirrored.sample_attr = "k";
  const Json fallback =
      attached(R"({"selected_source": null, "support": "unavailable", "reason": "source_missing"})", payload, mirrored);
  EXPECT_EQ(fallback["source"], "sim/k");
  EXPECT_EQ(fallback["status"], "stale");
}

// Without a listener entry the block is filled from the row and the definition: age_ms 1500 gives
// 1.5 s, and the fast limit of 2500 ms gives 2.5 s. The status is "missing" even though the
// reading is valid, since validity yields "observed" just when there is an entry.
TEST(ProfileCoverageFreshness, BlockWithoutAnEntry) {
  ProfileSensorDefinition fast = plain("k");
  fast.freshness_class = "fast";
  const Json none = Json::object();
  EXPECT_EQ(compact_text(attached(R"({"selected_source": "x", "support": "supported", "age_ms": 1500,
                                      "reason": "selected_source_available", "is_valid": true})",
                                  none, fast)),
            R"({"selected_source":"x","support":"supported","age_ms":1500,"reason":"selected_source_available",)"
            R"("is_valid":true,"status":"missing","source":"x","last_observed_at":null,"age_sec":1.5,)"
            R"("freshness_limit_sec":2.5,"source_generation":null,"current_source_generation":null,)"
            R"("profile_generation":null,"current_profile_generation":null,)"
            R"("freshness_reason":"selected_source_available"})");
  // A conflict is reported even without an entry. A blank selected source becomes null in the
  // block, and a null age stays null and does not turn into 0.
  const Json conflicted = attached(R"({"selected_source": "", "support": "conflicted", "age_ms": null})", none, fast);
  EXPECT_EQ(conflicted["status"], "conflict");
  EXPECT_TRUE(conflicted["source"].is_null());
  EXPECT_TRUE(conflicted["age_sec"].is_null());
  EXPECT_TRUE(conflicted["freshness_reason"].is_null());
}

TEST(ProfileCoverageFreshness, TypedReadingGivesTheSameBlockAsItsRow) {
  ProfileSensorDefinition definition = plain("gear");
  definition.exact_candidates = {"A"};
  const Json payload =
      parse_json(R"({"_field_freshness": {"A": {"status": "observed", "age_sec": 0.2, "reason": "observed"}}})");
  SensorReading reading = reading_of("gear", "supported", false);
  reading.selected_source = "derived.c750_gear";
  reading.age_ms = 200;
  reading.is_valid = true;
  Json typed = reading.to_dict();
  // The block can be made from a typed reading or from its JSON row. Both ways must give the same
  // text, so a change to one has to be made to the other as well. The derived source makes both of
  // them go through the component search.
  coverage::listener_freshness_diagnostics(coverage::freshness_verdict(reading), payload, definition).append_to(typed);
  Json from_row = reading.to_dict();
  coverage::attach_listener_freshness_diagnostics(from_row, payload, definition);
  EXPECT_EQ(compact_text(typed), compact_text(from_row));
  EXPECT_EQ(typed["status"], "observed");
}

TEST(ProfileCoverageValues, UtcIso) {
  EXPECT_EQ(coverage::utc_iso(86400.5), "1970-01-02T00:00:00.500000Z");
  EXPECT_EQ(coverage::utc_iso(86400.0), "1970-01-02T00:00:00Z");
  EXPECT_THROW((void)coverage::utc_iso(test::kInf), std::out_of_range);
}

// Numbers and booleans compare by value, also inside arrays and objects, and the order of object
// keys does not matter. Text never equals a number here. Conflict detection between candidates
// leans on such equality: 1 and true must not look like a disagreement.
TEST(ProfileCoverageValues, EqualityOfValues) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"1", "1.0", true},
      {"true", "1", true},
      {"false", "0.0", true},
      {R"("1")", "1", false},
      {"null", "null", true},
      {"null", "0", false},
      {"[1, true]", "[1.0, 1]", true},
      {"[1]", "[1, 2]", false},
      {R"({"a": 1, "b": 2})", R"({"b": 2.0, "a": true})", true},
      {R"({"a": 1})", R"({"b": 1})", false},
  };
  for (const auto& [a, b, equal] : cases) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    EXPECT_EQ(coverage::values_equal(parse_json(a), parse_json(b)), equal);
    // The comparison is repeated with the sides swapped, because the result must not depend on
    // which value comes first.
    EXPECT_EQ(coverage::values_equal(parse_json(b), parse_json(a)), equal);
  }
}

}  // namespace
}  // namespace flyvane_v2::core

// ---- one sensor's reading ----

namespace flyvane_v2::core {
namespace {

constexpr double kNow = 86400.0;  // 1970-01-02T00:00:00Z

struct ReadOptions {
  bool allowed = true;
  std::string variant = "c750";
  const TelemetrySample* sample = nullptr;
  // A null pointer means that the caller passes no epochs at all, which is not the same as passing
  // an empty object.
  const char* epochs = nullptr;  // JSON text of source_observed_epochs
  double epoch = kNow;
};

// Evaluates one definition twice, first by scanning the payload and then with the caseless index,
// and returns the first result. The config, payload and epochs are locals that end with this call,
// so the returned reading must own its data. A mismatch between the two ways is reported from
// here, whichever test made the call.
SensorReading read(const ProfileSensorDefinition& definition, const char* payload_text,
                   const ReadOptions& options = {}) {
  const ProfileCoverageConfig config = config_of({definition});
  const Json payload = parse_json(payload_text);
  const std::optional<Json> epochs =
      options.epochs ? std::optional<Json>(parse_json(options.epochs)) : std::optional<Json>();
  coverage::ReadingInputs inputs{.payload = &payload,
                                 .index = nullptr,
                                 .sample = options.sample,
                                 .allowed = options.allowed,
                                 .variant = options.variant,
                                 .epoch = options.epoch,
                                 .source_observed_epochs = epochs ? &*epochs : nullptr};
  SensorReading scanned = coverage::reading(config, definition, inputs);
  // The per-packet index gives the same reading as the scan.
  const CaselessIndex index(payload, CaselessFold::casefold, CaselessWins::first);
  // Only the index changes between the two calls; the other inputs stay the same, so any
  // difference comes from the lookup.
  inputs.index = &index;
  EXPECT_EQ(compact_text(coverage::reading(config, definition, inputs).to_dict()), compact_text(scanned.to_dict()));
  return scanned;
}

// "source:rejection_reason" of every reported candidate, selected ones marked with "*".
std::string rows_of(const SensorReading& reading) {
  std::string out;
  for (const RawCandidateObservation& row : reading.raw_candidates) {
    if (!out.empty()) out += " ";
    // A selected candidate has "selected" in place of a rejection reason, so it appears as
    // "*ok:selected".
    out += (row.selected ? "*" : "") + row.source + ":" + row.rejection_reason;
  }
  return out;
}

// support / confidence / reason / selected source / kind
std::string grade_of(const SensorReading& reading) {
  return reading.support + " / " + reading.confidence + " / " + reading.reason + " / " +
         reading.selected_source.value_or("-") + " / " + reading.selected_source_kind;
}

// Makes a sensor called "s" with the candidates in order of precedence. The exact list marks which
// names are exact and does not change that order.
ProfileSensorDefinition with_candidates(std::vector<std::string> candidates, std::vector<std::string> exact = {}) {
  ProfileSensorDefinition definition = plain("s");
  definition.candidates = std::move(candidates);
  definition.exact_candidates = std::move(exact);
  return definition;
}

TEST(ProfileSensorReading, NoSourceAnywhere) {
  ProfileSensorDefinition definition = with_candidates({"a", "b"});
  // This field decides both the support and the reason when nothing is found. "unsupported" gives
  // a reason that contains the profile name, while "unavailable" below gives plain
  // "source_missing".
  definition.support_when_missing = "unsupported";
  const SensorReading unsupported = read(definition, R"({"other": 1})");
  EXPECT_EQ(grade_of(unsupported), "unsupported / unknown / no_verified_c750_source / - / none");
  EXPECT_TRUE(unsupported.value.is_null());
  EXPECT_FALSE(unsupported.age_ms.has_value());
  EXPECT_FALSE(unsupported.is_stale);
  EXPECT_FALSE(unsupported.is_valid);
  EXPECT_EQ(unsupported.observed_at, "1970-01-02T00:00:00Z");
  // Absent candidates are still reported, so a reader can see which names were tried.
  EXPECT_EQ(rows_of(unsupported), "a:missing b:missing");
  EXPECT_FALSE(unsupported.raw_candidates[0].present);
  EXPECT_EQ(unsupported.adapter_profile, "c750");

  definition.support_when_missing = "unavailable";
  EXPECT_EQ(read(definition, "{}").reason, "source_missing");
}

// The first usable candidate wins, even when a later one is exact. Here the generic name is listed
// first and is selected, and because the policy is set it is recorded as a fallback. The exact
// value 1 written as true agrees with it, so there is no conflict.
TEST(ProfileSensorReading, CandidateOrderDecidesAndExactDisagreementConflicts) {
  ProfileSensorDefinition definition = with_candidates({"generic", "exact"}, {"exact"});
  definition.fallback_policy = "generic_when_exact_missing";
  const SensorReading agreeing = read(definition, R"({"generic": 1, "exact": true})");
  EXPECT_EQ(grade_of(agreeing), "supported / medium / selected_source_available / generic / generic");
  EXPECT_TRUE(agreeing.fallback_used);
  EXPECT_EQ(agreeing.fallback_reason, "generic_when_exact_missing");
  EXPECT_EQ(rows_of(agreeing), "*generic:selected exact:lower_precedence");

  // The values 1 and 2 disagree, so support becomes "conflicted" and confidence drops to low. The
  // first candidate's value is still given and still valid, so consumers that care must look at
  // the support and not just at is_valid.
  const SensorReading conflicting = read(definition, R"({"generic": 1, "exact": 2})");
  EXPECT_EQ(grade_of(conflicting), "conflicted / low / candidate_conflict_selected_precedence / generic / generic");
  EXPECT_TRUE(conflicting.is_valid);
  EXPECT_EQ(conflicting.value, 1);

  // An exact source is graded with the definition's confidence; no policy, no fallback.
  definition.fallback_policy = "none";
  definition.source_confidence = "high";
  const SensorReading exact = read(definition, R"({"exact": 2})");
  EXPECT_EQ(grade_of(exact), "supported / high / selected_source_available / exact / c750");
  EXPECT_FALSE(exact.fallback_used);
  EXPECT_EQ(exact.fallback_reason, "");
}

TEST(ProfileSensorReading, AllExactAnyAggregate) {
  ProfileSensorDefinition definition = with_candidates({"left", "right", "generic"}, {"left", "right"});
  definition.name = "gear";
  // This aggregate needs all exact sources to be usable and then combines them with a logical or.
  // The name is set because it becomes part of the derived source, "derived.c750_gear".
  definition.aggregate = "all_exact_any";
  definition.source_confidence = "high";

  // One of two exact sources is missing, so there is no value. The generic candidate is usable but
  // is not taken, because a partly present exact set rules out the fallback.
  const SensorReading partial = read(definition, R"({"left": 1, "generic": 1})");
  EXPECT_EQ(grade_of(partial), "partially_supported / low / required_exact_components_missing / - / none");
  EXPECT_TRUE(partial.value.is_null());
  EXPECT_EQ(rows_of(partial), "left:lower_precedence right:missing generic:lower_precedence");

  // Right is on and is also the older of the two, at 1.2 s against 0.4 s. The derived reading
  // takes its time and age from it, which gives 1200 ms; using the newer component would make the
  // result look fresher than its data.
  const SensorReading derived = read(definition, R"({"left": 0, "right": 1, "_field_freshness": {
      "left": {"age_sec": 0.4, "last_observed_at": "1970-01-01T23:59:59.600000Z", "last_observed_epoch": 86399.6},
      "right": {"age_sec": 1.2, "last_observed_at": "1970-01-01T23:59:58.800000Z", "last_observed_epoch": 86398.8}}})");
  EXPECT_EQ(grade_of(derived), "supported / high / selected_source_available / derived.c750_gear / derived");
  EXPECT_EQ(derived.value, true);
  // As fresh as its stalest component.
  EXPECT_EQ(derived.observed_at, "1970-01-01T23:59:58.800000Z");
  EXPECT_EQ(derived.age_ms, 1200);

  const SensorReading all_false = read(definition, R"({"left": 0, "right": false})");
  // When all components are off the result is a valid false, not null. Off and unknown must stay
  // distinct.
  EXPECT_EQ(all_false.value, false);

  // With neither exact source present, the generic candidate is allowed again, with medium
  // confidence.
  const SensorReading generic = read(definition, R"({"generic": 1})");
  EXPECT_EQ(grade_of(generic), "supported / medium / selected_source_available / generic / generic");
}

TEST(ProfileSensorReading, AllVerifiedAnyAndUnverifiedCandidates) {
  ProfileSensorDefinition definition = with_candidates({"a", "b", "pending"});
  definition.name = "lights";
  // A verified source is a candidate that is not in this list, so the aggregate needs a and b but
  // does not wait for "pending" or count its value.
  definition.unverified_candidates = {"pending"};
  definition.aggregate = "all_verified_any";
  const SensorReading derived = read(definition, R"({"a": 0, "b": 1, "pending": 1})");
  EXPECT_EQ(grade_of(derived), "supported / medium / selected_source_available / derived.c750_lights / derived");
  EXPECT_EQ(rows_of(derived), "a:lower_precedence b:lower_precedence pending:semantic_evidence_pending");
  // The unverified value is still normalised and reported, so it can be compared with the real
  // state before anyone relies on it.
  EXPECT_EQ(derived.raw_candidates[2].normalized_value, 1);

  // Although "pending" is 1, it cannot replace the missing b, and the set stays incomplete.
  const SensorReading partial = read(definition, R"({"a": 0, "pending": 1})");
  EXPECT_EQ(partial.reason, "required_verified_components_missing");

  ProfileSensorDefinition plain_sensor = with_candidates({"a", "pending"});
  plain_sensor.unverified_candidates = {"pending"};
  // When an unverified candidate is the only one with a value, nothing is selected. The reason
  // differs from "source_missing", which shows that data arrived but may not be used yet.
  const SensorReading pending = read(plain_sensor, R"({"pending": "on"})");
  EXPECT_EQ(grade_of(pending), "unavailable / unknown / candidate_observed_semantic_evidence_pending / - / none");
  EXPECT_EQ(pending.raw_candidates[1].value_type, "str");
}

TEST(ProfileSensorReading, ProfileAndVariantGates) {
  ProfileSensorDefinition definition = with_candidates({"a"});
  // A closed profile gate blocks even a usable candidate. It is labelled "lower_precedence" like
  // any usable value that was not selected, so the gate is visible in the reason and not in the
  // candidate row.
  const SensorReading foreign = read(definition, R"({"a": 5})", {.allowed = false});
  EXPECT_EQ(grade_of(foreign), "unavailable / unknown / profile_mismatch_c750_sources_gated / - / none");
  EXPECT_EQ(foreign.adapter_profile, "unknown");
  EXPECT_EQ(rows_of(foreign), "a:lower_precedence");

  definition.variant_scope = "c750_x";
  // Both gates are closed here and the variant reason is the one reported. The check after it
  // opens the profile gate and gets the same reason, so the variant alone is enough to block.
  EXPECT_EQ(read(definition, R"({"a": 5})", {.allowed = false, .variant = "unknown_c750"}).reason,
            "variant_specific_source_gated");
  EXPECT_EQ(read(definition, R"({"a": 5})", {.variant = "unknown_c750"}).reason, "variant_specific_source_gated");
  EXPECT_TRUE(read(definition, R"({"a": 5})", {.variant = "c750_x"}).is_valid);
  // The "common" scope is open to any variant, also to one that could not be recognised.
  definition.variant_scope = "common";
  EXPECT_TRUE(read(definition, R"({"a": 5})", {.variant = "unknown_c750"}).is_valid);
}

TEST(ProfileSensorReading, AgeAndStalenessBoundary) {
  // The age is the evaluation time minus the observation time: 86400 - 86392.5 is 7500 ms and
  // still fresh, and one millisecond more is stale. An epoch from the caller is used before the
  // listener's, so 86399.0 wins over 86390.0 and gives 1000 ms. Without any epoch the age is 0, as
  // if observed with this packet.
  const ProfileSensorDefinition definition = with_candidates({"a"});  // medium: 7500 ms
  struct Case {
    const char* name;
    const char* payload;
    const char* epochs;
    std::int64_t age_ms;
    bool stale;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"this packet", R"({"a": 1})", nullptr, 0, false, "selected_source_available"},
      {"at the limit", R"({"a": 1})", R"({"a": 86392.5})", 7500, false, "selected_source_available"},
      {"a millisecond past", R"({"a": 1})", R"({"a": 86392.499})", 7501, true, "selected_source_stale"},
      {"the listener's reason",
       R"({"a": 1, "_field_freshness": {"a": {"last_observed_epoch": 86390.0, "reason": "expired_late"}}})", nullptr,
       10000, true, "expired_late"},
      {"the caller's epoch wins", R"({"a": 1, "_field_freshness": {"a": {"last_observed_epoch": 86390.0}}})",
       R"({"a": 86399.0})", 1000, false, "selected_source_available"},
      {"a caller's epoch that is no number is passed over",
       R"({"a": 1, "_field_freshness": {"a": {"last_observed_epoch": 86399.5}}})", R"({"a": "soon"})", 500, false,
       "selected_source_available"},
      {"an epoch after the evaluation", R"({"a": 1})", R"({"a": 86500.0})", 0, false, "selected_source_available"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const SensorReading result = read(definition, row.payload, {.epochs = row.epochs});
    EXPECT_EQ(result.age_ms, row.age_ms);
    EXPECT_EQ(result.is_stale, row.stale);
    EXPECT_EQ(result.is_valid, !row.stale);
    EXPECT_EQ(result.reason, row.reason);
    // The source stays named in the stale rows as well. Staleness removes the value and the
    // support, not the information about where it came from.
    EXPECT_EQ(result.selected_source, "a");
    EXPECT_EQ(result.support, row.stale ? "unavailable" : "supported");
    EXPECT_EQ(result.value.is_null(), row.stale);
  }
}

TEST(ProfileSensorReading, NotFreshCandidateIsSubstitutedWhenNothingIsSelected) {
  const ProfileSensorDefinition definition = with_candidates({"a", "b", "c"});
  // All three are marked as not fresh, so none can be selected normally. The oldest of them is
  // then reported as the stale source: b at 9 s beats a at 4 s. Candidate c is passed over despite
  // its 99 s because it was never observed. The listener's reason for b becomes the reason of the
  // reading.
  const SensorReading substituted = read(definition, R"({"a": 1, "b": 2, "c": 3, "_field_freshness": {
      "a": {"fresh": false, "age_sec": 4.0},
      "b": {"fresh": false, "reason": "source_generation_mismatch", "age_sec": 9.0},
      "c": {"fresh": false, "reason": "never_observed", "age_sec": 99.0}}})");
  EXPECT_EQ(grade_of(substituted), "unavailable / unknown / source_generation_mismatch / b / generic");
  EXPECT_TRUE(substituted.is_stale);
  EXPECT_FALSE(substituted.is_valid);
  EXPECT_TRUE(substituted.value.is_null());
  EXPECT_EQ(rows_of(substituted), "a:expired *b:selected c:never_observed");

  // On equal ages the earlier candidate stays, so the comparison must be strictly greater.
  const SensorReading tie = read(definition, R"({"a": 1, "b": 2, "_field_freshness": {
      "a": {"fresh": false, "age_sec": 2.0}, "b": {"fresh": false, "age_sec": 2.0}}})");
  EXPECT_EQ(tie.selected_source, "a");

  // Neither an age nor a reason is given, yet the candidate still stands in. The reason then falls
  // back to "selected_source_stale".
  const SensorReading expired = read(definition, R"({"a": 1, "_field_freshness": {"a": {"fresh": false}}})");
  EXPECT_EQ(grade_of(expired), "unavailable / unknown / selected_source_stale / a / generic");

  // A not-fresh candidate stands in even for a gated reading; a fresh one does not count.
  const SensorReading gated = read(definition, R"({"a": 1, "b": 2, "_field_freshness": {
      "a": {"fresh": false, "age_sec": 1.0}, "b": {"fresh": true, "age_sec": 50.0}}})",
                                   {.allowed = false});
  EXPECT_EQ(gated.selected_source, "a");
  EXPECT_TRUE(gated.is_stale);
  // The stale reason replaces the profile-mismatch reason here, so a gated reading cannot always
  // be recognised by its reason.
  EXPECT_EQ(gated.reason, "selected_source_stale");
}

TEST(ProfileSensorReading, CandidateRejectionReasons) {
  ProfileSensorDefinition definition = with_candidates({"bad", "far", "none", "ok"});
  definition.value_kind = "number";
  // Only an upper limit is set: 101 is refused and 50 passes. The refused candidates do not stop
  // the search, so the last one is selected.
  definition.max_value = 100;
  const SensorReading result = read(definition, R"({"bad": "x", "far": 101, "none": null, "ok": 50})");
  // A value that does not normalise is reported "missing" by the range check.
  EXPECT_EQ(rows_of(result), "bad:missing far:out_of_range none:missing *ok:selected");
  EXPECT_EQ(result.value, 50.0);
  EXPECT_EQ(result.raw_candidates[0].value_type, "str");
  EXPECT_EQ(result.raw_candidates[2].value_type, "NoneType");
  // The value 101 is refused and its normalised value is left out of the report; the rejection
  // reason is what tells the reader why.
  EXPECT_TRUE(result.raw_candidates[1].normalized_value.is_null());
}

TEST(ProfileSensorReading, OnlyTheFirst24CandidatesAreReported) {
  std::vector<std::string> names;
  // Thirty names go in, and only the last one has a value. The limit of 24 applies to the report
  // and not to the search, so c29 is selected while the list ends at c23. A selected source may
  // therefore be absent from the reported candidates.
  for (int i = 0; i < 30; ++i) names.push_back("c" + std::to_string(i));
  const SensorReading result = read(with_candidates(names), R"({"c29": 7})");
  EXPECT_EQ(result.selected_source, "c29");
  EXPECT_EQ(result.raw_candidates.size(), 24U);
  EXPECT_EQ(result.raw_candidates.back().source, "c23");
}

TEST(ProfileSensorReading, SampleFieldIsTheLastResortOfPlainSensors) {
  TelemetrySample sample("xplane", 1.0);
  sample.vs_fpm = -700.0;
  ProfileSensorDefinition definition = with_candidates({"a"});
  // The sample field is tried after the payload candidates have failed. It appears in the selected
  // source as "sample.vs_fpm" but gets no row of its own among the candidates.
  definition.sample_attr = "vs_fpm";
  definition.value_kind = "number";
  definition.fallback_policy = "sample_when_missing";
  const SensorReading fallback = read(definition, "{}", {.sample = &sample});
  EXPECT_EQ(grade_of(fallback), "supported / medium / selected_source_available / sample.vs_fpm / generic");
  EXPECT_EQ(fallback.value, -700.0);
  EXPECT_TRUE(fallback.fallback_used);
  EXPECT_EQ(rows_of(fallback), "a:missing");

  EXPECT_FALSE(read(definition, "{}").is_valid);  // no sample
  // An unknown field name behaves like a missing value and must not throw, so a wrong name in a
  // definition shows up as an unavailable sensor.
  definition.sample_attr = "no_such_field";
  EXPECT_FALSE(read(definition, "{}", {.sample = &sample}).is_valid);
  definition.sample_attr = "vs_fpm";
  // Sensors with an aggregate do not use the sample field: the same sample that worked above gives
  // nothing once an exact source is required and missing.
  definition.aggregate = "all_exact_any";
  definition.exact_candidates = {"a"};
  EXPECT_FALSE(read(definition, "{}", {.sample = &sample}).is_valid);
}

}  // namespace
}  // namespace flyvane_v2::core
