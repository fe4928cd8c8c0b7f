/*
 * Follows an audit record from a telemetry sample, a raw payload and switch diagnostics to a line
 * in a log file that rotates by size. The fixture builds the record, its signature and the time of
 * the last write decide whether it is worth writing, and the append puts it on disk. The expected
 * texts are exact, so a change in key order, spacing or escaping fails here. Each test gets its
 * own fixture object and with it its own temporary folder.
 */
#include "flyvane_v2/core/listeners/xplane_audit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

namespace fs = std::filesystem;
using adapters::SwitchConfidence;
using adapters::SwitchResolution;
using adapters::SwitchState;
using test::parse_json;

// Binary mode keeps line endings as they are on disk, since the result is compared byte for byte.
// A file that cannot be opened reads as an empty string, not as an error.
[[nodiscard]] std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fields left unset here, such as bank_deg and wow, must show up as null in the record. The NaN
// pitch is there to tell the signature, which keeps it, from the file line, which does not.
[[nodiscard]] TelemetrySample sample(double ts) {
  TelemetrySample s("xplane", ts);
  s.on_ground = true;
  s.gs_kts = 12.5;
  s.engine_count_running = 2;
  s.beacon_on = true;
  s.strobe_on = false;
  s.pitch_deg = std::numeric_limits<double>::quiet_NaN();
  s.transponder_mode = "STANDBY";
  return s;
}

class XPlaneAuditTest : public ::testing::Test {
 protected:
  // Only the time varies between calls, so two records from here differ in ts_sec alone.
  [[nodiscard]] Json record(double ts) const {
    adapters::SwitchDiagnosticsMap diagnostics;
    diagnostics.set("beacon_on", SwitchResolution("beacon_on", SwitchState::ON, "overlay", "supported",
                                                  SwitchConfidence::HIGH, "overlay_alias", "", "laminar/b738/beacon"));
    // This entry is there to be left out: the expected record has beacon_on alone under
    // diagnostics.
    diagnostics.set("gear_down", SwitchResolution("gear_down", SwitchState::ON, "generic"));
    return build_xplane_rule_audit_record(sample(ts), "TAXI_OUT", "zibo_738", &raw_, &diagnostics);
  }

  test::TempDir dir_;
  // The keys test the choice of raw members: padding is trimmed but case is kept in the output,
  // theta is dropped, and of the two spellings of gs_kts only the one with 12.5 stays.
  Json raw_ = parse_json(
      R"({"sim/flightmodel/position/theta": 1.5, " sim/cockpit/electrical/Landing_Lights_ON ": [1, 0], "gs_kts": 12.5,)"
      R"( "GS_KTS": 1, "caf\u00e9/xpdr": "\u00e9"})");
};

TEST_F(XPlaneAuditTest, FileLinesAreKeySortedWithNonFiniteAsNull) {
  const Json r = record(100.25);
  // The signature is compact and keeps NaN as a bare word, while the file line below has spaces
  // after commas and colons and writes null, so that each line is standard JSON.
  EXPECT_EQ(xplane_rule_audit_signature(r),
            R"({"diagnostics":{"beacon_on":{"confidence":"high","note":"","reason":"overlay_alias","source":"overlay",)"
            R"("state":"on","support":"supported"}},"normalized":{"bank_deg":null,"beacon_on":true,)"
            R"("engine_count_running":2,"gs_kts":12.5,"landing_lights_on":null,"no_smoking_on":null,"on_ground":true,)"
            R"("ped_on":null,"pitch_deg":NaN,"seatbelt_on":null,"strobe_on":false,"taxi_lights_on":null,)"
            R"("transponder_mode":"STANDBY","wow":null},"phase":"TAXI_OUT","profile_name":"zibo_738",)"
            R"("raw_focus":{"caf\u00e9/xpdr":"\u00e9","gs_kts":12.5,"sim/cockpit/electrical/Landing_Lights_ON":[1,0]},)"
            R"("ts_sec":100.25})");

  // The test does not create "config" itself, so the append has to make the folder before it can
  // open the file.
  const BoundedLogResult written = append_xplane_rule_audit(dir_.path() / "config", r);
  ASSERT_TRUE(written.ok()) << written.error->describe();
  EXPECT_EQ(written.path, dir_.path() / "config" / "xplane_sop_audit.jsonl");
  EXPECT_EQ(read_file(written.path),
            R"({"diagnostics": {"beacon_on": {"confidence": "high", "note": "", "reason": "overlay_alias", )"
            R"("source": "overlay", "state": "on", "support": "supported"}}, "normalized": {"bank_deg": null, )"
            R"("beacon_on": true, "engine_count_running": 2, "gs_kts": 12.5, "landing_lights_on": null, )"
            R"("no_smoking_on": null, "on_ground": true, "ped_on": null, "pitch_deg": null, "seatbelt_on": null, )"
            R"("strobe_on": false, "taxi_lights_on": null, "transponder_mode": "STANDBY", "wow": null}, )"
            R"("phase": "TAXI_OUT", "profile_name": "zibo_738", "raw_focus": {"caf\u00e9/xpdr": "\u00e9", )"
            R"("gs_kts": 12.5, "sim/cockpit/electrical/Landing_Lights_ON": [1, 0]}, "ts_sec": 100.25})"
            "\n");
}

TEST_F(XPlaneAuditTest, DiagnosticsAndRawFocusRules) {
  using xplane_audit_detail::extract_raw_focus;
  using xplane_audit_detail::serialize_diagnostics;
  // The cast makes the argument a Json pointer; a null one gives an empty object.
  EXPECT_EQ(pyjson::dumps(serialize_diagnostics(static_cast<const Json*>(nullptr))), "{}");
  // An unlisted name and a null entry are dropped. An object passes through whole, even with an
  // extra member, and a bare value such as "on" becomes an entry whose six fields are null.
  const Json json_diagnostics = parse_json(
      R"({"gear_down": {"state": "on"}, "beacon_on": null, "strobe_on": {"state": "off", "extra": 1}, "ped_on": "on"})");
  EXPECT_EQ(pyjson::dumps(serialize_diagnostics(&json_diagnostics)),
            R"({"strobe_on": {"state": "off", "extra": 1}, "ped_on": {"state": null, "source": null, "support": null, )"
            R"("confidence": null, "reason": null, "note": null}})");

  // Phi and the blank key are dropped, but a null or an object as a value is kept. Both padded
  // spellings trim to "wow" and leave one entry, with 6. The output is sorted by trimmed key,
  // capitals first.
  const Json raw = parse_json(
      R"({"groundspeed_kts": 1, "sim/flightmodel/position/groundspeed": 2, "sim/flightmodel/position/phi": 3,)"
      R"( "": 4, "wow ": 5, " wow": 6, "sim/cockpit/switches/no_smoking": null, "A/TCAS_mode": {"x": 1}})");
  EXPECT_EQ(pyjson::dumps(extract_raw_focus(&raw)),
            R"({"A/TCAS_mode": {"x": 1}, "groundspeed_kts": 1, "sim/cockpit/switches/no_smoking": null, )"
            R"("sim/flightmodel/position/groundspeed": 2, "wow": 6})");
  const Json not_a_mapping = Json::array({1});
  EXPECT_EQ(pyjson::dumps(extract_raw_focus(&not_a_mapping)), "{}");

  // A plan kept across payloads chooses again whenever their keys differ from the last ones.
  const char* payloads[] = {
      R"({"beacon": 1, "sim/x": 2, "pitch": 3, "gear": 4})",
      R"({"beacon": 0, "sim/x": 5, "pitch": 6, "gear": 7})",    // the same keys, other values
      R"({"beacon": 0, "sim/x": 5, "roll": 6, "gear": 7})",     // one key renamed
      R"({"pitch": 6, "beacon": 0, "sim/x": 5, "gear": 7})",    // reordered
      R"({"beacon": 0, "sim/x": 5, "pitch": 6, "gear": 7, " Beacon ": 8, "wow": 9})",
      R"({"beacon": 0, "pitch": 6})",
      R"([1])",
      R"({"beacon": 1, "sim/x": 2, "pitch": 3, "gear": 4})",
  };
  // One plan serves the whole list, since a new one for each payload would have no earlier choice
  // to go stale. The renamed row still has four keys, so comparing counts alone would miss it.
  xplane_audit_detail::RawFocusPlan plan;
  for (const char* text : payloads) {
    const Json payload = parse_json(text);
    // The function without a plan gives the expected text, so a kept choice must still read the
    // new values.
    EXPECT_EQ(pyjson::dumps(plan.extract(&payload)), pyjson::dumps(extract_raw_focus(&payload))) << text;
  }

  struct Row {
    const char* value;
    const char* number;
  };
  const Row rows[] = {{"null", "none"},   {"true", "1.0"},     {"\" 2.5 \"", "2.5"}, {"\"1e3\"", "1000.0"},
                      {"\"nan\"", "nan"}, {"\"abc\"", "none"}, {"[1]", "none"},      {"7", "7.0"}};
  for (const Row& row : rows) {
    const auto n = xplane_audit_detail::float_or_none(parse_json(row.value));
    // Compared as text because NaN is not equal to itself, so the "nan" row would fail as a
    // double.
    EXPECT_EQ(n ? pyfloat::repr(*n) : "none", row.number) << row.value;
  }
}

TEST_F(XPlaneAuditTest, PersistRule) {
  const Json r = record(100.0);
  const std::string signature = xplane_rule_audit_signature(r);
  EXPECT_TRUE(should_persist_xplane_rule_audit(r, std::nullopt, std::nullopt));  // the first record
  EXPECT_TRUE(should_persist_xplane_rule_audit(r, "", 100.0));
  EXPECT_TRUE(should_persist_xplane_rule_audit(record(100.5), signature, 100.0));  // only ts differs
  // With an equal signature and no earlier time there is no interval to measure, so nothing is
  // written.
  EXPECT_FALSE(should_persist_xplane_rule_audit(r, signature, std::nullopt));
  EXPECT_FALSE(should_persist_xplane_rule_audit(r, signature, 100.0));
  // An unchanged record is written again once a full second has passed: 100.0 - 99.001 = 0.999 is
  // too soon, while 100.0 - 99.0 = 1.0 is enough.
  EXPECT_FALSE(should_persist_xplane_rule_audit(r, signature, 99.001));
  EXPECT_TRUE(should_persist_xplane_rule_audit(r, signature, 99.0));
  Json no_ts = r;
  no_ts.erase("ts_sec");
  // The signature is taken again because erasing ts_sec changes it; the old one would differ and
  // force a write. Without a time of its own, the unchanged record is held back.
  EXPECT_FALSE(should_persist_xplane_rule_audit(no_ts, xplane_rule_audit_signature(no_ts), 0.0));
}

TEST_F(XPlaneAuditTest, RotatesAtTheByteLimit) {
  const fs::path live = xplane_rule_audit_path(dir_.path());
  const Json r = record(1.0);
  ASSERT_TRUE(append_xplane_rule_audit(dir_.path(), r).ok());
  // The same record is appended throughout, so this length holds for each later line. Truncate
  // then sets the file to a chosen size, filling any growth with zero bytes, which spares writing
  // a whole log.
  const auto line_bytes = static_cast<off_t>(fs::file_size(live));  // one line with its line feed
  const off_t limit = XPLANE_RULE_AUDIT_POLICY.max_bytes;

  // A write that ends exactly at the limit stays in the live file.
  ASSERT_EQ(::truncate(live.c_str(), limit - line_bytes), 0);
  ASSERT_TRUE(append_xplane_rule_audit(dir_.path(), r).ok());
  EXPECT_EQ(static_cast<off_t>(fs::file_size(live)), limit);
  EXPECT_FALSE(fs::exists(rotated_log_path(live, 1)));

  // One byte more rotates the family first.
  ASSERT_EQ(::truncate(live.c_str(), limit - line_bytes + 1), 0);
  ASSERT_TRUE(append_xplane_rule_audit(dir_.path(), r).ok());
  // The live file now holds just the new line, and the old content has moved to number 1 at its
  // full size.
  EXPECT_EQ(static_cast<off_t>(fs::file_size(live)), line_bytes);
  EXPECT_EQ(static_cast<off_t>(fs::file_size(rotated_log_path(live, 1))), limit - line_bytes + 1);

  // A file already at the limit has no room for another line, so each round rotates. With the
  // rotation above that makes six, yet number 5 must not exist: the oldest files are dropped.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(::truncate(live.c_str(), limit), 0);
    ASSERT_TRUE(append_xplane_rule_audit(dir_.path(), r).ok());
  }
  EXPECT_TRUE(fs::exists(rotated_log_path(live, 4)));
  EXPECT_FALSE(fs::exists(rotated_log_path(live, 5)));
}

TEST_F(XPlaneAuditTest, UnwritableFolderIsAnError) {
  // A configuration "folder" that is a file: no folder can be made below it, even as root.
  const fs::path blocker = dir_.path() / "config";
  // The temporary stream closes at the end of this statement, so the "x" is on disk before the
  // append runs.
  std::ofstream(blocker) << "x";
  const BoundedLogResult result = append_xplane_rule_audit(blocker / "nested", record(1.0));
  ASSERT_FALSE(result.ok());
  // The failure comes back in the result, under the name Python gives this error, and the blocking
  // file keeps its content.
  EXPECT_EQ(result.error->kind_name, "NotADirectoryError");
  EXPECT_EQ(read_file(blocker), "x");
}

}  // namespace
}  // namespace flyvane_v2::core
