/*
 * Checks how a beacon reading is turned into evidence for the beacon rules. Raw payload values are
 * matched against a list of alias names, each decoded to on, off or unknown, and the list is
 * folded with profile, sensor and diagnostic data into one strict record. The tests compare that
 * record as compact text, so key order counts as well as values. FakeEvidenceContext supplies the
 * outside data and can be made to throw, which leads to a shorter record. The last test covers a
 * separate history of beacon rule outcomes, which the caller owns and passes in again on each
 * call.
 */
#include "flyvane_v2/core/rules/beacon_rule_evidence.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::live_score {
namespace {

using test::compact_text;
using test::parse_json;

// Decoding and bounding are two separate reads of one raw value. Text is trimmed and case-folded
// to decode, yet the bounded copy stays as sent: " ON " gives "on" and keeps its spaces. Number
// 1.0 is on while the text "1.0" is unknown, so text is not parsed as a number. Infinity and
// arrays are bounded to null.
TEST(BeaconRawCandidates, ValuesDecodeOnTheirOwnAndAreBounded) {
  struct Case {
    Json raw;
    const char* state;
    Json bounded;
  };
  const Case cases[] = {
      {Json(1), "on", Json(1)},          {Json(1.0), "on", Json(1.0)},      {Json(0), "off", Json(0)},
      {Json(0.5), "unknown", Json(0.5)}, {Json(2), "unknown", Json(2)},     {Json(true), "on", Json(true)},
      {Json(" ON "), "on", Json(" ON ")}, {Json("no"), "off", Json("no")}, {Json("1.0"), "unknown", Json("1.0")},
      {Json(std::numeric_limits<double>::infinity()), "unknown", Json()},
      {Json(), "unknown", Json()},      {Json::array({1}), "unknown", Json()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(beacon_candidate_state(c.raw), c.state) << compact_text(c.raw);
    EXPECT_EQ(bounded_beacon_raw_value(c.raw), c.bounded) << compact_text(c.raw);
  }
  // Long text is cut to its first 80 characters, not replaced by null.
  EXPECT_EQ(bounded_beacon_raw_value(std::string(100, 'x')), std::string(80, 'x'));
}

// Builds the nested path metadata[overlay_key].signals.beacon_on.aliases that the alias lookup
// reads. overlay_key is a parameter because the lookup reads a different overlay depending on the
// profile name it is given.
AircraftProfile profile_with_aliases(std::string name, std::string_view overlay_key, Json generic, Json overlay) {
  AircraftProfile profile;
  profile.name = std::move(name);
  Json aliases = Json::object();
  aliases["generic"] = std::move(generic);
  aliases["overlay"] = std::move(overlay);
  profile.metadata[std::string(overlay_key)]["signals"]["beacon_on"]["aliases"] = std::move(aliases);
  return profile;
}

// Joins the rows as "alias:source_class" in list order, so a single comparison checks names,
// classes, order and dropped duplicates.
std::string aliases_of(const BeaconRawCandidates& candidates) {
  std::string out;
  for (const Json& row : candidates.rows) {
    out += (out.empty() ? "" : ",") + row.at("alias").get<std::string>() + ":" + row.at("source_class").get<std::string>();
  }
  return out;
}

TEST(BeaconRawCandidates, ListsGenericProfileAndFenixNamesAndSelectsTheAgreeingSource) {
  // A payload that is no JSON object counts as having no keys: the five built-in generic names are
  // still listed, all absent, and none is selected.
  const Json not_a_mapping = Json::array();
  const BeaconRawCandidates none = beacon_raw_candidates(&not_a_mapping, nullptr, "default", "on", "generic");
  EXPECT_EQ(compact_text(none.rows.at(3)),
            R"({"alias":"LIGHT BEACON","source_class":"generic","present":false,"raw_value":null,"decoded_state":"unknown"})");
  EXPECT_EQ(none.rows.size(), 5u);
  EXPECT_FALSE(none.selected_alias);

  // "BEACON_ON" equals the built-in beacon_on apart from case, so it adds no row, while L:A_BEACON
  // does. Generic names come first, then the profile's overlay names, then the two built-in Fenix
  // names.
  const AircraftProfile fenix =
      profile_with_aliases("fenix", "msfs_overlay", Json::array({"BEACON_ON", "L:A_BEACON"}), Json::array({"L:OVH_BEACON"}));
  // Two overlay names carry 1 here, L:OVH_BEACON and S_OH_EXT_LT_BEACON. Both agree with "on" and
  // "overlay", and the one listed earlier is selected, so changing the list order can change the
  // selected source.
  const Json payload = parse_json(R"({"Beacon":1,"beacon":0,"l:a_beacon":null,"L:OVH_BEACON":1,"S_OH_EXT_LT_BEACON":1})");
  const BeaconRawCandidates listed = beacon_raw_candidates(&payload, &fenix, "fenix", "on", "overlay");
  EXPECT_EQ(aliases_of(listed),
            "beacon_on:generic,beacon:generic,light_beacon:generic,LIGHT BEACON:generic,"
            "sim/cockpit/electrical/beacon_lights_on:generic,L:A_BEACON:generic,L:OVH_BEACON:overlay,"
            "S_OH_EXT_LT_BEACON:overlay,L:FENIX_OVHD_EXTLT_BEACON:overlay");
  // The exact key wins over a key that differs in case; a present null decodes to unknown.
  EXPECT_EQ(listed.rows.at(1).at("raw_value"), 0);
  EXPECT_EQ(compact_text(listed.rows.at(5)),
            R"({"alias":"L:A_BEACON","source_class":"generic","present":true,"raw_value":null,"decoded_state":"unknown"})");
  // A generic name that decodes "on" is passed over while the resolution names the overlay.
  EXPECT_EQ(listed.selected_alias, "L:OVH_BEACON");

  // Without the exact key the last key equal once folded answers, a non-ASCII one lowered
  // first (KELVIN SIGN to "k"); a full-width letter is no ASCII letter.
  const AircraftProfile folded =
      profile_with_aliases("fenix", "msfs_overlay", Json::array({"L:\u212A_BEACON", "L:\uFF22EACON"}), Json::array());
  const Json folded_payload = parse_json(
      R"({"LIGHT_BEACON":0,"Light_Beacon":1,"l:k_beacon":"ON","L:\u212A_BEACON_X":0,"l:beacon":1,"BEACON_ON":false})");
  // The name argument is "default" although the profile object is named fenix. Seven rows come
  // back, five generic and two aliases, so the built-in Fenix names follow the argument and not
  // profile.name.
  const BeaconRawCandidates folded_rows = beacon_raw_candidates(&folded_payload, &folded, "default", "on", "generic");
  std::string present;
  for (const Json& row : folded_rows.rows) present += compact_text(row.at("raw_value")) + ",";
  EXPECT_EQ(present, "false,null,1,null,null,\"ON\",null,");

  // Five generic names plus alias_0 to alias_6 fill the limit of 12; the other 13 aliases are cut
  // from the end.
  Json twenty = Json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back("alias_" + std::to_string(i));
  const AircraftProfile zibo = profile_with_aliases("zibo", "xplane_overlay", twenty, Json::array());
  const BeaconRawCandidates capped = beacon_raw_candidates(nullptr, &zibo, "zibo", "on", "generic");
  EXPECT_EQ(capped.rows.size(), BEACON_RAW_CANDIDATES_LIMIT);
  EXPECT_EQ(capped.rows.back().at("alias"), "alias_6");
  // zibo reads the X-Plane overlay; another profile would not find these aliases.
  EXPECT_EQ(beacon_raw_candidates(nullptr, &zibo, "default", "on", "generic").rows.size(), 5u);
}

// Supplies the services the evidence builder asks for, with each answer held in a public field
// that a test can change. The defaults are empty objects and a valid phase, so a test sets just
// what it is about.
class FakeEvidenceContext final : public BeaconEvidenceContext {
 public:
  AircraftProfile profile;
  bool has_profile = true;
  Json canonical = Json::object();
  Json identity = Json::object();
  Json matrix = Json::object();
  bool phase_valid = true;
  // Runs inside rule_profile(). The default does nothing; a test swaps in a throwing function to
  // make the build fail at that call.
  std::function<void()> fail = [] {};

  const AircraftProfile* rule_profile() override {
    fail();
    return has_profile ? &profile : nullptr;
  }
  Json canonical_aircraft_identity() override { return canonical; }
  // Differs from the "fenix" that both full records expect, so an effective profile taken from
  // here would show up as a mismatch.
  std::string effective_active_profile_name() override { return "Settings_Profile"; }
  Json aircraft_identity_metadata(const Json*, std::string_view) override { return identity; }
  Json sensor_capability_matrix(const Json&, std::string_view, const Json&, const TelemetrySample&) override {
    return matrix;
  }
  bool phase_transition_valid() override { return phase_valid; }
};

// The values are chosen so that conversions become visible: the speed 12.3456 must come out as
// 12.35, and of the five engine flags the record keeps the first four.
TelemetrySample beacon_sample() {
  TelemetrySample sample("msfs", 100.0);
  sample.beacon_on = true;
  sample.received_at_utc = "2026-01-02T03:04:05Z";
  sample.profile_generation = 3;
  sample.source_generation = 4;
  sample.aircraft_identity_generation = 5;
  sample.source_instance_id = " connector-1 ";
  sample.gs_kts = 12.3456;
  sample.on_ground = true;
  sample.wow = true;
  sample.engine_count_running = 2;
  sample.engine_state_evidence =
      parse_json(R"({"reliable":true,"source":"msfs_generic","running_by_engine":[true,true,false,true,true]})");
  return sample;
}

TEST(BeaconRuleEvidence, TheStrictRecordHasItsFixedKeysOrderAndFingerprint) {
  FakeEvidenceContext context;
  context.profile.name = "Fenix";
  // The irregular entries matter. ground_speed uses "status" and "healthy" and movement still
  // counts as reliable. on_ground has fresh as the number 1 and wow has a padded status, and
  // ground evidence comes out unreliable. The dependency "other" is left out of the record, and
  // the two unreliable_sensors lists are joined into one sorted list without repeats.
  context.matrix = parse_json(
      R"({"sensors":{"beacon":{"declared_status":"supported","runtime_status":"available","fresh":true},)"
      R"("ground_speed":{"status":"supported","runtime_status":"healthy","fresh":true},)"
      R"("on_ground":{"declared_status":"supported","runtime_status":"available","fresh":1},)"
      R"("wow":{"declared_status":" supported","runtime_status":"available","fresh":true}},)"
      R"("sop_dependencies":{"beacon_on_while_moving":{"status":"healthy","unreliable_sensors":["wow","beacon"]},)"
      R"("engine_shutdown_beacon":{"status":"healthy","unreliable_sensors":["beacon","on_ground"]},"other":{}}})");
  // Case and padding vary on purpose: " Overlay " must become the class overlay, and "SUPPORTED "
  // with "HIGH " must still let the selected source be accepted.
  const Json diagnostics = parse_json(
      R"({"beacon_on":{"state":"on","source":" Overlay ","support":"SUPPORTED ","confidence":"HIGH ","reason":"overlay_preferred","note":""}})");
  const Json payload = parse_json(R"({"L:FENIX_OVHD_EXTLT_BEACON":1})");
  const TelemetrySample sample = beacon_sample();
  const BeaconEvidenceBuild build = attach_beacon_rule_evidence(context, sample, &payload, &diagnostics);
  // Stops here on a build error, because the record would then be the short form and the long
  // comparison below would hide the cause.
  ASSERT_FALSE(build.error_type);
  EXPECT_EQ(compact_text(build.record),
            R"({"schema":"flyvane_v2.beacon_rule_evidence.v1","strict":true,"observed_at_utc":"2026-01-02T03:04:05Z",)"
            R"("effective_profile":"fenix","profile_generation":3,"source_generation":4,"aircraft_identity_generation":5,)"
            R"("source_instance_fingerprint":"3249cf1fb73d069c5c3e","selected_source":"L:FENIX_OVHD_EXTLT_BEACON",)"
            R"("selected_source_class":"overlay","raw_candidates":[)"
            R"({"alias":"beacon_on","source_class":"generic","present":false,"raw_value":null,"decoded_state":"unknown"},)"
            R"({"alias":"beacon","source_class":"generic","present":false,"raw_value":null,"decoded_state":"unknown"},)"
            R"({"alias":"light_beacon","source_class":"generic","present":false,"raw_value":null,"decoded_state":"unknown"},)"
            R"({"alias":"LIGHT BEACON","source_class":"generic","present":false,"raw_value":null,"decoded_state":"unknown"},)"
            R"({"alias":"sim/cockpit/electrical/beacon_lights_on","source_class":"generic","present":false,"raw_value":null,"decoded_state":"unknown"},)"
            R"({"alias":"S_OH_EXT_LT_BEACON","source_class":"overlay","present":false,"raw_value":null,"decoded_state":"unknown"},)"
            R"({"alias":"L:FENIX_OVHD_EXTLT_BEACON","source_class":"overlay","present":true,"raw_value":1,"decoded_state":"on"}],)"
            R"("resolution_reason":"overlay_preferred","normalized_state":"on",)"
            R"("sensor":{"declared_status":"supported","runtime_status":"available","fresh":true},)"
            R"("dependencies":{"beacon_on_while_moving":{"status":"healthy","unreliable_sensors":["wow","beacon"]},)"
            R"("engine_shutdown_beacon":{"status":"healthy","unreliable_sensors":["beacon","on_ground"]}},)"
            R"("unreliable_sensors":["beacon","on_ground","wow"],"profile_active":true,"profile_generation_current":true,)"
            R"("source_instance_current":true,"selected_source_accepted":true,"source_conflict":false,)"
            R"("phase_transition_valid":true,"transition_in_progress":false,"context":{"engine_running_count":2,)"
            R"("engine_state":[true,true,false,true],"engine_evidence_source":"msfs_generic","engine_evidence_reliable":true,)"
            R"("ground_speed_kts":12.35,"movement_evidence_reliable":true,"on_ground":true,"wow":true,)"
            R"("ground_evidence_reliable":false}})");
}

TEST(BeaconRuleEvidence, ConditionsThatWithholdBeaconPenalties) {
  FakeEvidenceContext context;
  // From here on inputs are missing or in conflict. The effective profile still resolves to fenix,
  // through the canonical identity set on the next line.
  context.has_profile = false;
  context.canonical = parse_json(R"({"effective_profile":"Fenix","conflict":false})");
  TelemetrySample sample = beacon_sample();
  sample.beacon_on.reset();
  sample.source_instance_id.reset();
  sample.gs_kts.reset();
  const Json diagnostics = parse_json(R"({"beacon_on":{"source":"generic","reason":"Conflicting_Sources","support":"supported","confidence":"medium"}})");
  // beacon_on decodes to "off" while the normalized state is unknown, so it does not agree. The
  // absent names also decode to unknown but are not selected either. The padded "pending" marks a
  // transition even though the context calls the phase valid.
  const Json payload = parse_json(R"({"aircraft_identity_refresh_state":" pending ","beacon_on":0})");
  const Json record = attach_beacon_rule_evidence(context, sample, &payload, &diagnostics).record;
  // The full record keeps its 24 top-level keys when evidence is absent; gaps appear as null,
  // false or empty values, so readers can rely on the keys.
  EXPECT_EQ(record.size(), 24u);
  EXPECT_EQ(record.at("normalized_state"), "unknown");
  EXPECT_EQ(record.at("effective_profile"), "fenix");
  EXPECT_EQ(record.at("profile_active"), false);  // the rule profile names another profile
  EXPECT_TRUE(record.at("source_instance_fingerprint").is_null());
  EXPECT_EQ(record.at("source_instance_current"), false);
  EXPECT_EQ(record.at("selected_source"), "generic");  // no candidate agrees: the resolution's class
  EXPECT_EQ(record.at("selected_source_accepted"), false);
  EXPECT_EQ(record.at("source_conflict"), true);
  EXPECT_EQ(record.at("transition_in_progress"), true);
  EXPECT_EQ(compact_text(record.at("sensor")), "{}");
  EXPECT_TRUE(record.at("context").at("ground_speed_kts").is_null());

  // A second route to source_conflict: the reason is now "ok", but the beacon sensor's runtime
  // status reports the conflict, matched without regard to case.
  context.matrix = parse_json(R"({"sensors":{"beacon":{"runtime_status":"CONFLICTED"}}})");
  const Json quiet = parse_json(R"({"beacon_on":{"source":"generic","reason":"ok"}})");
  EXPECT_EQ(attach_beacon_rule_evidence(context, sample, nullptr, &quiet).record.at("source_conflict"), true);
}

TEST(BeaconRuleEvidence, AFailingServiceGivesTheShortStrictRecord) {
  FakeEvidenceContext context;
  // The exception does not leave the builder. Its type is reported without the std:: prefix, and
  // the short record still takes "on" from the sample. The phase is reported as invalid and in
  // transition, although the fake's phase_valid is true.
  context.fail = [] { throw std::out_of_range("settings"); };
  const BeaconEvidenceBuild build = attach_beacon_rule_evidence(context, beacon_sample(), nullptr, nullptr);
  EXPECT_EQ(build.error_type, "out_of_range");
  EXPECT_EQ(compact_text(build.record),
            R"({"schema":"flyvane_v2.beacon_rule_evidence.v1","strict":true,"normalized_state":"on",)"
            R"("phase_transition_valid":false,"transition_in_progress":true,"evidence_build_error":"out_of_range"})");
}

// Every result gets the same name, so entries differ by code, phase, outcome and limitation unless
// a test changes the name.
RuleResult beacon_result(std::string code, bool passed, std::string phase, std::optional<std::string> limitation = {}) {
  RuleResult result;
  result.name = "beacon_rule";
  result.passed = passed;
  result.rule_code = std::move(code);
  result.phase = std::move(phase);
  result.limitation_code = std::move(limitation);
  return result;
}

TEST(BeaconRuleDiagnostics, OneEntryPerSignatureNewestLastAtMost64) {
  // Three of the five are stored. The passing beacon result without a limitation and the strobe
  // failure stay out; a beacon failure goes in, and so does a pass that carries a limitation.
  std::vector<Json> history;
  remember_beacon_rule_diagnostics(history, {beacon_result("BEACON_OFF_MOVING_OR_AIR", true, "taxi_out"),
                                             beacon_result("SHUTDOWN_STROBE_OFF", false, "shutdown"),
                                             beacon_result("beacon_off_engine_start", false, "preflight"),
                                             beacon_result("SHUTDOWN_BEACON_OFF", false, "shutdown"),
                                             beacon_result("BEACON_EVIDENCE_INSUFFICIENT", true, "taxi_out",
                                                           "beacon_evidence_insufficient")});
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].at("rule_code"), "beacon_off_engine_start");
  // Same signature as the first entry once case and spaces are folded, so the size stays 3, but
  // the entry moves to the end and takes the new spelling.
  remember_beacon_rule_diagnostics(history, {beacon_result("BEACON_OFF_ENGINE_START", false, " Preflight ")});
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history.back().at("rule_code"), "BEACON_OFF_ENGINE_START");
  // Both share code and phase, yet a failure and a limited pass have different signatures, so two
  // entries are added.
  remember_beacon_rule_diagnostics(history, {beacon_result("BEACON_OFF_ENGINE_START", false, "taxi_out"),
                                             beacon_result("BEACON_OFF_ENGINE_START", true, "taxi_out",
                                                           "beacon_evidence_insufficient")});
  EXPECT_EQ(history.size(), 5u);
  // Without a rule code the name stands in for the signature.
  RuleResult by_name = beacon_result("", true, "climb", "beacon_evidence_insufficient");
  by_name.name = "engine_start_beacon_on";
  remember_beacon_rule_diagnostics(history, {by_name, by_name});
  ASSERT_EQ(history.size(), 6u);
  // Six entries plus 70 make 76, and the limit of 64 drops the 12 oldest: the six earlier ones and
  // BEACON_0 to BEACON_5.
  for (int i = 0; i < 70; ++i) {
    remember_beacon_rule_diagnostics(history, {beacon_result("BEACON_" + std::to_string(i), false, "taxi_out")});
  }
  ASSERT_EQ(history.size(), BEACON_RULE_DIAGNOSTICS_LIMIT);
  EXPECT_EQ(history.back().at("rule_code"), "BEACON_69");
  EXPECT_EQ(history.front().at("rule_code"), "BEACON_6");
}

}  // namespace
}  // namespace flyvane_v2::core::live_score
