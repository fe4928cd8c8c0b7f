/*
 * Checks how raw simulator payloads, resolver diagnostics and normalized samples become the rows
 * of the sensor debug view. Profile and simulator mode decide which alias names apply to a signal,
 * and those aliases help find the source key shown in a signal row. Building signal rows also
 * feeds a change tracker, whose cache, last-update map and history live in the caller and carry
 * over from call to call. Tests that share one such memory therefore depend on the order of their
 * calls. The remaining tests cover profile labels and warnings, focus maps, filtered raw keys and
 * the size-limited JSON preview.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/sensors/sensor_debug_rows.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::parse_json;
using Strings = std::vector<std::string>;

// Scans the launcher's signal table for the key and returns its candidate names in table order. A
// key that is not in the table gives an empty span instead of an error, so a case that expects no
// aliases proves something only if its key is a real one.
std::span<const std::string_view> row_aliases(std::string_view key) {
  for (const core::SensorDebugSignal& signal : core::CockpitLauncherConstants::FENIX_DEBUG_SIGNALS) {
    if (signal.key == key) return signal.raw_candidates;
  }
  return {};
}

// Feeds the real candidate table into the resolver, so the expected lists below change with that
// table as well as with the filtering rules.
Strings aliases(std::string_view key, std::optional<std::string_view> profile, std::string_view mode) {
  return resolve_debug_signal_aliases(key, row_aliases(key), profile, mode);
}

// Owns the three stores the tracker writes to. The view holds pointers to these members, so the
// object must outlive each call that uses it, and a fresh object is what gives a test a clean
// history.
struct Memory {
  Json cache = Json::object();
  Json last_update = Json::object();
  std::vector<SignalChange> history;
  SignalChangeMemory view() { return {&cache, &last_update, &history}; }
};

// A mode that names one simulator shows just that simulator's profile, trimmed and in lower case,
// with blank shown as "default". Modes such as "auto" and "xpuipc" may concern either simulator,
// so both profiles are listed.
TEST(SensorDebugRows, ManualLabelAndDefaultProfileWarning) {
  EXPECT_EQ(sensor_debug_manual_profile_label("xplane-rref", " Zibo ", ""), "zibo");
  EXPECT_EQ(sensor_debug_manual_profile_label("msfs2024", "zibo", ""), "default");
  EXPECT_EQ(sensor_debug_manual_profile_label("auto", "", ""), "xplane=default, msfs=default");
  EXPECT_EQ(sensor_debug_manual_profile_label("xpuipc", "zibo", "fenix"), "xplane=zibo, msfs=fenix");

  const std::string base = "Aircraft-specific profile not resolved. Some signals may remain UNKNOWN.";
  // The warning needs a default runtime profile together with a detected profile of "unknown". An
  // empty detected profile is not the same as "unknown" and gives no text, and a blank reason
  // drops the "Reason:" tail.
  EXPECT_EQ(sensor_debug_default_profile_warning_text("default", "unknown", "no_identity_match"),
            base + " Reason: no_identity_match");
  EXPECT_EQ(sensor_debug_default_profile_warning_text(" Default ", "unknown", "   "), base);
  EXPECT_EQ(sensor_debug_default_profile_warning_text("fenix", "unknown", "x"), "");
  EXPECT_EQ(sensor_debug_default_profile_warning_text("unknown", "fenix", "x"), "");
  EXPECT_EQ(sensor_debug_default_profile_warning_text("default", "", "x"), "");
}

// Rows are later read by index, so the order in the first, complete expectation is also the key to
// the numbers in the second half.
TEST(SensorDebugRows, HealthRowsWithoutAndWithDetection) {
  // With no detection object the identity rows fall back to "UNKNOWN", "-" or "GENERIC", and
  // "no_identity_match" fills both the matched and the fallback reason. The manual profile still
  // shows, as the second half of "- / ZIBO".
  const std::vector<TextPair> bare = sensor_debug_profile_health_rows(
      {"xplane-rref", "zibo", "", "default", nullptr, std::nullopt, "NO"});
  EXPECT_EQ(bare, (std::vector<TextPair>{{"Runtime Profile", "DEFAULT"},
                                         {"Detected Profile", "UNKNOWN"},
                                         {"Focus / Manual Profile", "- / ZIBO"},
                                         {"Focus Map Source", "Generic X-Plane sensors"},
                                         {"Profile Exact Match", "NO"},
                                         {"Matched Reason", "no_identity_match"},
                                         {"Sim Mode", "xplane-rref"},
                                         {"Aircraft ICAO", "-"},
                                         {"Aircraft Author", "-"},
                                         {"Aircraft Name / Family", "UNKNOWN / GENERIC"},
                                         {"Fallback Reason", "no_identity_match"}}));

  const Json detection = parse_json(R"({"detected_profile": "A320", "detected_aircraft": "A321",
      "detected_aircraft_family": "A320 FAMILY", "matched_reason": "msfs_airbus_family_fallback:a321",
      "identity_fields": {"icao": "A321", "author": "Someone"}})");
  const std::vector<TextPair> rows =
      sensor_debug_profile_health_rows({"msfs2024", "", "a320", "a320", &detection, "a320", "YES"});
  EXPECT_EQ(rows[1].second, "A320");
  EXPECT_EQ(rows[3].second, "A320-family MSFS sensors");
  EXPECT_EQ(rows[4].second, "YES");
  EXPECT_EQ(rows[7].second, "A321");
  EXPECT_EQ(rows[8].second, "Someone");
  EXPECT_EQ(rows[9].second, "A321 / A320 FAMILY");
  // The reason given by the detection is carried into the fallback row, even though the
  // exact-match row says YES.
  EXPECT_EQ(rows[10].second, "msfs_airbus_family_fallback:a321");
}

// Separates the label from the source key: "a320" and "md83" have labels of their own but share
// the msfs.generic key. Of the profiles that end up on generic sensors, "felis742" is the one that
// warns; "ga", a missing focus and "zibo" under MSFS stay silent.
TEST(SensorDebugRows, FocusMaps) {
  struct Case {
    const char* mode;
    std::optional<std::string_view> focus;
    const char* source_key;
    const char* label;
    std::optional<std::string> warning;
  };
  for (const Case& c : std::vector<Case>{
           {"xplane-rref", "zibo", "xplane.zibo", "Zibo X-Plane sensors", std::nullopt},
           {"xplane-rref", "felis742", "xplane.generic", "Generic X-Plane sensors",
            "No FELIS742 focus map configured; using generic X-Plane sensors"},
           {"xplane-rref", "ga", "xplane.generic", "Generic X-Plane sensors", std::nullopt},
           {"xplane-rref", std::nullopt, "xplane.generic", "Generic X-Plane sensors", std::nullopt},
           {"msfs2024", "a320", "msfs.generic", "A320-family MSFS sensors", std::nullopt},
           {"msfs2024", "zibo", "msfs.generic", "Generic MSFS sensors", std::nullopt},
           {"msfs2024", "md83", "msfs.generic", "MD-83 generic MSFS sensors", std::nullopt},
           {"auto", "zibo", "generic", "Generic sensors", std::nullopt},
           {"xpuipc", "fenix", "generic", "Generic sensors", std::nullopt},
       }) {
    const FocusMapDetails map = sensor_debug_focus_map_details(c.mode, c.focus);
    // The mode and focus are added to the message because a failing loop would otherwise not tell
    // which case broke.
    EXPECT_EQ(map.source_key, c.source_key) << c.mode << " " << c.focus.value_or("-");
    EXPECT_EQ(map.label, c.label);
    EXPECT_EQ(map.warning, c.warning);
  }
}

TEST(SensorDebugRows, AliasResolutionPerProfile) {
  struct Case {
    const char* signal;
    std::optional<std::string_view> profile;
    const char* mode;
    Strings expected;
  };
  // The lists are compared in order, since position expresses preference. Without a profile,
  // beacon has eight names. Fenix keeps six of them, dropping the VC_ and INI_ ones, while
  // fbw_a32nx keeps all eight but moves "LIGHT BEACON" from sixth place to first. Under X-Plane a
  // named profile leaves just the sim/ paths, which for no_smoking means an empty list.
  const std::vector<Case> cases{
      {"beacon", "fenix", "msfs2024",
       {"LFENIX_OVHD_EXTLT_BEACON", "L:FENIX_OVHD_EXTLT_BEACON", "S_OH_EXT_LT_BEACON", "LIGHT BEACON", "beacon_on",
        "beacon"}},
      {"no_smoking", "fenix", "msfs2024",
       {"S_OH_SIGNS_SMOKING", "L:S_OH_SIGNS_SMOKING", "SWITCH_29_A", "CABIN NO SMOKING ALERT SWITCH", "no_smoking_on",
        "no_smoking"}},
      {"taxi_light", " PMDG737 ", "msfs2024",
       {"SWITCH_117_73X", "LIGHT TAXI", "S_OH_EXT_LT_NOSE", "taxi_lights_on", "taxi_lights"}},
      {"beacon", "fbw_a32nx", "msfs",
       {"LIGHT BEACON", "VC_OVHD_EXTLT_BEACON_SWITCH", "INI_LIGHTS_BEACON", "LFENIX_OVHD_EXTLT_BEACON",
        "L:FENIX_OVHD_EXTLT_BEACON", "S_OH_EXT_LT_BEACON", "beacon_on", "beacon"}},
      {"beacon", std::nullopt, "",
       {"VC_OVHD_EXTLT_BEACON_SWITCH", "INI_LIGHTS_BEACON", "LFENIX_OVHD_EXTLT_BEACON", "L:FENIX_OVHD_EXTLT_BEACON",
        "S_OH_EXT_LT_BEACON", "LIGHT BEACON", "beacon_on", "beacon"}},
      {"beacon", "zibo", " XPLANE-rref ", {"sim/cockpit/electrical/beacon_lights_on"}},
      {"no_smoking", "toliss", "xplane-rref", {}},
      {"taxi_light", "ff757", "xplane-rref", {"sim/cockpit2/switches/taxi_light_on", "sim/cockpit/electrical/taxi_lights_on"}},
      {"no_smoking", std::nullopt, "xplane-rref", {"CABIN NO SMOKING ALERT SWITCH", "no_smoking_on", "no_smoking"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aliases(c.signal, c.profile, c.mode), c.expected) << c.signal << " " << c.profile.value_or("-");
  }
  // XPDR_ModeSel: never on X-Plane, always on MSFS.
  EXPECT_FALSE(sensor_debug_alias_matches_profile("XPDR_ModeSel", "", "xplane-rref"));
  for (const char* profile : {"fenix", "pmdg777", "inibuilds_a359", "fslabs_a321", ""}) {
    EXPECT_TRUE(sensor_debug_alias_matches_profile("XPDR_ModeSel", profile, "msfs2024")) << profile;
  }
  // A blank alias matches nothing, even with no profile set to restrict it.
  EXPECT_FALSE(sensor_debug_alias_matches_profile("   ", "", "msfs"));
}

// Columns are label, state, source key and an overlay flag. All calls share one memory, so the
// second call is judged against the UNKNOWN values cached by the first.
TEST(SensorDebugRows, SignalRowsSourceKeyPrecedenceAndTracking) {
  Memory memory;
  // Nothing known: seven rows of UNKNOWN, recorded as first values.
  std::vector<TextRow> rows = build_fenix_signal_rows({nullptr, nullptr, nullptr, "-", std::nullopt, "msfs"}, memory.view());
  ASSERT_EQ(rows.size(), 7u);
  for (const TextRow& row : rows) EXPECT_EQ((TextRow{row[1], row[2], row[3]}), (TextRow{"UNKNOWN", "-", "-"})) << row[0];
  EXPECT_EQ(memory.cache.size(), 7u);
  // A first value of UNKNOWN goes into the cache alone; it counts neither as an update nor as a
  // change.
  EXPECT_TRUE(memory.last_update.empty());
  EXPECT_TRUE(memory.history.empty());

  core::TelemetrySample sample("msfs", 1.0);
  sample.beacon_on = true;
  // The beacon key is in lower case to show that aliases match payload keys regardless of case.
  // "LIGHT TAXI" is present as well, yet that row's state stays UNKNOWN because the sample has no
  // taxi value; the payload only supplies the source key.
  const Json payload = parse_json(R"({"light beacon": 1, "LIGHT TAXI": 0})");
  // Each entry exercises one step of the lookup. The landing entry has a blank raw_key, so its
  // probe name is used. The transponder has two entries that disagree, and the overlay one under
  // transponder_ta_ra decides the flag. A source of "overlay" gives YES, another source NO and a
  // blank one "-".
  const Json diagnostics = parse_json(R"({
      "beacon_on": {"source": "overlay", "selected_source": "  "},
      "taxi_lights_on": {"source": "generic"},
      "landing_lights_on": {"source": " ", "raw_key": "", "probe": "probe.landing"},
      "transponder_ta_ra": {"source": "overlay"},
      "transponder_mode": {"source": "generic"}})");
  rows = build_fenix_signal_rows({&sample, &payload, &diagnostics, "2026-05-01T10:00:00Z", std::nullopt, "msfs2024"},
                                 memory.view());
  // A selected source of blanks is the source key as it is.
  EXPECT_EQ(rows[0], (TextRow{"Beacon", "ON", "  ", "YES"}));
  EXPECT_EQ(rows[1], (TextRow{"Taxi Light", "UNKNOWN", "LIGHT TAXI", "NO"}));
  EXPECT_EQ(rows[2], (TextRow{"Landing Lights", "UNKNOWN", "probe.landing", "-"}));
  EXPECT_EQ(rows[6], (TextRow{"Transponder", "UNKNOWN", "-", "YES"}));
  // Six signals are still UNKNOWN as cached, so the beacon alone adds a history entry and an
  // update time.
  EXPECT_EQ(memory.history, (std::vector<SignalChange>{{"2026-05-01T10:00:00Z", "beacon", "UNKNOWN -> ON"}}));
  EXPECT_EQ(memory.last_update, parse_json(R"({"beacon": "2026-05-01T10:00:00Z"})"));

  // The payload key the aliases find when the resolver names none.
  const Json plain = parse_json(R"({"light beacon": 1})");
  rows = build_fenix_signal_rows({&sample, &plain, nullptr, "t", std::nullopt, "msfs2024"}, memory.view());
  // The key is shown as the payload spells it, not as the alias does.
  EXPECT_EQ(rows[0][2], "light beacon");
}

TEST(SensorDebugRows, TrackerFirstValuesRepeatsAndLimit) {
  Memory memory;
  // A known first value sets the update time, unlike a first UNKNOWN, but still adds no history
  // because there is no earlier value to change from.
  track_fenix_signal_change(memory.view(), "beacon", "ON", "t0");
  EXPECT_EQ(memory.last_update, parse_json(R"({"beacon": "t0"})"));
  // Repeating a value must leave the update time at t0, so that the time tells when the state last
  // changed rather than when it was last seen.
  track_fenix_signal_change(memory.view(), "beacon", "ON", "t1");
  EXPECT_TRUE(memory.history.empty());
  EXPECT_EQ(memory.last_update["beacon"], "t0");
  track_fenix_signal_change(memory.view(), "beacon", "UNKNOWN", "t2");
  EXPECT_EQ(memory.history.back(), (SignalChange{"t2", "beacon", "ON -> UNKNOWN"}));
  // Untracked keys move cache and last update only.
  track_fenix_signal_change(memory.view(), "gear", "UP", "t3");
  track_fenix_signal_change(memory.view(), "gear", "DOWN", "t4");
  EXPECT_EQ(memory.history.size(), 1u);
  EXPECT_EQ(memory.last_update["gear"], "t4");
  // The first "OFF" is strobe's first value and adds no entry; the other 24 calls each flip the
  // state. With the beacon entry already there that makes 25, so the limit of 20 drops the five
  // oldest and the last entry is "24".
  for (int i = 0; i < 25; ++i) track_fenix_signal_change(memory.view(), "strobe", i % 2 ? "ON" : "OFF", std::to_string(i));
  ASSERT_EQ(memory.history.size(), 20u);
  EXPECT_EQ(memory.history.back().ts_utc, "24");
}

TEST(SensorDebugRows, RawFocusRowsAndProfileFilters) {
  EXPECT_EQ(build_fenix_raw_focus_rows(nullptr, std::nullopt, ""), (std::vector<TextPair>{{"-", "No raw payload yet."}}));
  // A packet without focused keys gets its own message, to keep it apart from having no packet at
  // all.
  const Json unfocused = parse_json(R"({"altitude": 1, "heading": 2})");
  EXPECT_EQ(build_fenix_raw_focus_rows(&unfocused, std::nullopt, ""),
            (std::vector<TextPair>{{"-", "No focused raw keys found in current packet."}}));

  // Each PMDG profile hides the key that belongs to the other: pmdg737 loses PMDG777_LIGHT_X and
  // pmdg777 loses SWITCH_104_73X, while SWITCH_29_A passes both. The sort ignores case; in plain
  // byte order beacon_on would come after the SWITCH_ keys.
  const Json msfs = parse_json(R"({"PMDG777_LIGHT_X": 1, "SWITCH_104_73X": 2, "SWITCH_29_A": 3, "beacon_on": true,
      "Beacon": false})");
  const auto keys = [](const std::vector<TextPair>& rows) {
    Strings out;
    for (const auto& row : rows) out.push_back(row.first);
    return out;
  };
  EXPECT_EQ(keys(build_fenix_raw_focus_rows(&msfs, "pmdg737", "msfs2024")),
            (Strings{"Beacon", "beacon_on", "SWITCH_104_73X", "SWITCH_29_A"}));
  EXPECT_EQ(keys(build_fenix_raw_focus_rows(&msfs, "pmdg777", "msfs2024")),
            (Strings{"Beacon", "beacon_on", "PMDG777_LIGHT_X", "SWITCH_29_A"}));
  EXPECT_EQ(build_fenix_raw_focus_rows(&msfs, "", "msfs2024").size(), 5u);

  const Json xplane = parse_json(R"({"1-sim/lights/beacon": 1, "laminar/B738/toggle_switch/position_light_pos": 2,
      "sim/cockpit/electrical/beacon_lights_on": 1})");
  EXPECT_EQ(keys(build_fenix_raw_focus_rows(&xplane, "zibo", "xplane-rref")),
            (Strings{"laminar/B738/toggle_switch/position_light_pos", "sim/cockpit/electrical/beacon_lights_on"}));

  Json many = Json::object();
  // 35 matching keys against a default limit of 30 give 30 rows plus one "..." row that counts the
  // 5 left out.
  for (int i = 0; i < 35; ++i) many["light_" + std::to_string(100 + i)] = i;
  std::vector<TextPair> rows = build_fenix_raw_focus_rows(&many, std::nullopt, "");
  ASSERT_EQ(rows.size(), 31u);
  EXPECT_EQ(rows.back(), (TextPair{"...", "5 focused keys hidden"}));
  // A negative limit does not empty the table: one key and the marker row remain.
  EXPECT_EQ(build_fenix_raw_focus_rows(&many, std::nullopt, "", -3).size(), 2u);
}

TEST(SensorDebugRows, RawJsonPreviewLayoutNullsAndBudget) {
  EXPECT_EQ(build_fenix_raw_json_preview(nullptr), "{\n  \"note\": \"No raw packet yet\"\n}");
  Json payload = parse_json(R"({"b": [1, {}], "a": "\u00e9\ud83d\ude00"})");
  // NaN has no JSON form, so the preview writes null. The emoji becomes a surrogate pair because
  // the output is kept to ASCII.
  payload["n"] = std::nan("");
  EXPECT_EQ(build_fenix_raw_json_preview(&payload),
            "{\n  \"a\": \"\\u00e9\\ud83d\\ude00\",\n  \"b\": [\n    1,\n    {}\n  ],\n  \"n\": null\n}");
  Json wide = Json::object();
  for (int i = 0; i < 100; ++i) wide["key" + std::to_string(i)] = i;
  // The requested budget of 10 is raised to a floor of 200 characters, and the truncation note is
  // added on top of that instead of being counted in it.
  const std::string cut = build_fenix_raw_json_preview(&wide, 10);
  EXPECT_EQ(cut.size(), 200u + std::string("\n... (truncated)").size());
  EXPECT_TRUE(cut.ends_with("\n... (truncated)"));
}

}  // namespace
}  // namespace flyvane_v2::launcher
