#include "flyvane_v2/core/sensors/approach_evidence.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core::approach_evidence {
namespace {

Json record(Json sources = Json::array()) {
  Json value = Json::object();
  value["schema"] = std::string(SCHEMA);
  value["profile"] = "levelup";
  value["source_instance_id"] = "xplane-udp";
  value["source_generation"] = 3;
  value["identity_generation"] = 5.0;
  value["profile_generation"] = 1;
  value["sources"] = std::move(sources);
  return value;
}

Json entry(std::string_view source, Json raw, Json age = 0.5) {
  Json value = Json::object();
  value["source"] = std::string(source);
  value["raw"] = std::move(raw);
  value["age_sec"] = std::move(age);
  return value;
}

TEST(ApproachEvidenceNormalize, RefusesAnythingButARecordOfTheSchema) {
  EXPECT_FALSE(normalize(nullptr).has_value());
  EXPECT_FALSE(normalize(Json::array()).has_value());
  EXPECT_FALSE(normalize(Json("flyvane.approach_observations.v1")).has_value());
  Json wrong_case = record();
  wrong_case["schema"] = "Flyvane.Approach_Observations.v1";
  EXPECT_FALSE(normalize(wrong_case).has_value());
  Json missing = record();
  missing.erase("schema");
  EXPECT_FALSE(normalize(missing).has_value());
}

TEST(ApproachEvidenceNormalize, ClosedProjectionWithEveryKeyPresent) {
  Json input = record(Json::array({entry("laminar/B738/autopilot/pfd_hdg_mode[0]", 3)}));
  input["authority"] = "VERIFIED";
  input["candidate_mode"] = "LNAV";
  const auto out = normalize(input);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->dump(),
            R"({"schema":"flyvane.approach_observations.v1","profile":"levelup","addon_version":null,)"
            R"("simulator_version":null,"source_instance_id":"xplane-udp","probe_session_id":null,)"
            R"("session_id":null,"source_generation":3,"identity_generation":5,"profile_generation":1,)"
            R"("sources":[{"source":"laminar/B738/autopilot/pfd_hdg_mode[0]","raw":3,"age_sec":0.5}]})");
  // The adapter normalises an already normalised record a second time.
  EXPECT_EQ(normalize(*out), out);
  // The typed record the adapter stores writes exactly that form.
  const auto typed = normalized_record(&input);
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->source_generation, 3);
  EXPECT_EQ(typed->profile, "levelup");
  ASSERT_EQ(typed->sources.size(), 1u);
  EXPECT_EQ(typed->sources[0].source, "laminar/B738/autopilot/pfd_hdg_mode[0]");
  EXPECT_EQ(typed->to_json().dump(), out->dump());
}

TEST(ApproachEvidenceNormalize, TextRule) {
  struct Row {
    const char* name;
    Json value;
    bool kept;
  };
  const Row rows[] = {
      {"128 characters", std::string(128, 'a'), true},
      {"129 characters", std::string(129, 'a'), false},
      {"128 two-byte characters", [] {
         std::string s;
         for (int i = 0; i < 128; ++i) s += "\xc3\xa9";
         return Json(s);
       }(),
       true},
      {"tab", "lev\tel", false},
      {"newline", "levelup\n", false},
      {"empty", "", true},
      {"delete character", "a\x7f", true},
      {"number", 5, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json input = record();
    input["profile"] = row.value;
    const auto out = normalize(input);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ((*out)["profile"], row.kept ? row.value : Json(nullptr));
  }
}

TEST(ApproachEvidenceNormalize, Generations) {
  struct Row {
    const char* name;
    Json value;
    Json expected;
  };
  const Row rows[] = {
      {"whole real", 5.0, 5},
      {"fraction", 5.5, nullptr},
      {"negative", -1, nullptr},
      {"above the bound", 2147483648LL, nullptr},
      {"at the bound", 2147483647LL, 2147483647LL},
      {"boolean", true, nullptr},
      {"text", "5", nullptr},
      {"nan", std::numeric_limits<double>::quiet_NaN(), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json input = record();
    input["source_generation"] = row.value;
    EXPECT_EQ(normalize(input)->at("source_generation"), row.expected);
  }
}

TEST(ApproachEvidenceNormalize, SourcesAreBoundedAndClaimedOnce) {
  Json fifteen = Json::array();
  for (const std::string_view source : SOURCES) fifteen.push_back(entry(source, 1));
  EXPECT_EQ(normalize(record(fifteen))->at("sources").size(), 15u);

  Json sixteen = fifteen;
  sixteen.push_back(entry(SOURCES[0], 2));
  EXPECT_TRUE(normalize(record(sixteen))->at("sources").empty());  // refused whole, not cut

  const std::string hdg = "laminar/B738/autopilot/pfd_hdg_mode[1]";
  Json claimed = Json::array({entry(hdg, "3"), entry(hdg, 3)});
  EXPECT_TRUE(normalize(record(claimed))->at("sources").empty());

  Json mixed = Json::array({
      42,
      entry("laminar/B738/autopilot/lnav_status", 1),
      entry("laminar/B738/autopilot/pfd_spd_mode_arm", 1),
      entry("laminar/B738/autopilot/pfd_alt_mode", true),
      entry("laminar/B738/autopilot/pfd_alt_mode[0]", std::numeric_limits<double>::infinity()),
      entry("laminar/B738/autopilot/pfd_alt_mode[1]", 1000000.5),
      entry("laminar/B738/autopilot/pfd_spd_mode", -1000000.0, nullptr),
      entry("laminar/B738/autopilot/pfd_spd_mode[0]", 1000000.0, 86400.5),
  });
  const Json sources = normalize(record(mixed))->at("sources");
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].dump(), R"({"source":"laminar/B738/autopilot/pfd_spd_mode","raw":-1000000.0,"age_sec":null})");
  EXPECT_EQ(sources[1].dump(), R"({"source":"laminar/B738/autopilot/pfd_spd_mode[0]","raw":1000000.0,"age_sec":null})");

  Json not_a_list = record();
  not_a_list["sources"] = Json::object();
  EXPECT_TRUE(normalize(not_a_list)->at("sources").empty());
}

TEST(ApproachEvidenceFinite, BoundsAndKinds) {
  const Json one = 1;
  const Json flag = true;
  const Json nan = std::numeric_limits<double>::quiet_NaN();
  const Json big = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(finite(&one), &one);
  EXPECT_EQ(finite(&one, 2.0, 3.0), nullptr);
  EXPECT_EQ(finite(&flag), nullptr);
  EXPECT_EQ(finite(&nan), nullptr);
  EXPECT_EQ(finite(&big), nullptr);  // beyond the default 1e15 bound
  EXPECT_EQ(finite(nullptr), nullptr);
}

}  // namespace
}  // namespace flyvane_v2::core::approach_evidence
