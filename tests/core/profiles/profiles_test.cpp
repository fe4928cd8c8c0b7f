/*
 * Checks how aircraft profile JSON files become AircraftProfile records: a free-form name is
 * normalised to a file stem, the file is read and parsed, "extends" links are followed, parent and
 * child documents are merged, and the result is coerced into a record. Name tables, coercion and
 * merging are first tested on in-memory documents. Loading is then tested on small files that a
 * TempProfilesDir holds, with a ProfileLoader pointed at that folder. Results are often compared
 * as compact JSON text, so member order counts as well as content. The ShippedProfiles tests use
 * the real files instead, and need the copied profiles folder beside the test program and the
 * source tree at FLYVANE_SOURCE_DIR.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/profiles/profile_loader_detail.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "support/profiles_fixture.hpp"
#include "support/json.hpp"

namespace fs = std::filesystem;
using flyvane_v2::Json;
using flyvane_v2::core::AircraftProfile;
using flyvane_v2::core::ProfileDocumentError;
using flyvane_v2::core::ProfileLoader;
using flyvane_v2::core::ProfileLoadError;
using flyvane_v2::core::ProfileReadError;
using flyvane_v2::core::ProfileTypeError;
namespace profile_loader_detail = flyvane_v2::core::profile_loader_detail;
using flyvane_v2::test::TempProfilesDir;

namespace {

using flyvane_v2::test::parse_json;

// Compact text keeps member order visible, which the loader must preserve.
using flyvane_v2::test::unicode_text;

// The full set of shipped file stems: 29 names, made of "default", 3 bases and 25 overlays.
// EveryFileLoadsUnderItsOwnName compares the source folder with it in both directions, so adding
// or removing a profile file means changing this set, and for an overlay also the counts of 25
// used below.
const std::set<std::string> kShippedNames = {"default",
                                             "base_airliner",
                                             "base_turboprop",
                                             "base_ga",
                                             "zibo",
                                             "levelup",
                                             "toliss",
                                             "toliss_a339",
                                             "c750",
                                             "airfoillabs_b350",
                                             "airfoillabs_c172ng",
                                             "md82",
                                             "md83",
                                             "ff757",
                                             "ff767",
                                             "ff777",
                                             "felis742",
                                             "felis_tu154",
                                             "xcrafts_e170",
                                             "atr76",
                                             "fenix",
                                             "fbw_a32nx",
                                             "a2a_pa24",
                                             "inibuilds",
                                             "inibuilds_a359",
                                             "pmdg737",
                                             "pmdg777",
                                             "fslabs",
                                             "fslabs_a321"};

}  // namespace

// ---------------------------------------------------------------------------
// Name tables and name normalisation

TEST(ProfileNames, TablesAreSelfConsistent) {
  // Canonical names must be fixed points of normalisation. Otherwise a file named after the table
  // entry could not be reached by that entry.
  for (auto name : ProfileLoader::BASE_PROFILE_NAMES) EXPECT_EQ(ProfileLoader::normalize_profile_name(name), name);
  for (auto name : ProfileLoader::OVERLAY_PROFILE_NAMES) EXPECT_EQ(ProfileLoader::normalize_profile_name(name), name);

  // string_view elements refer to the characters of the alias table and copy nothing.
  std::set<std::string_view> keys;
  std::set<std::string_view> targets;
  for (const auto& [key, target] : ProfileLoader::PROFILE_NAME_ALIASES) {
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(keys.insert(key).second) << "duplicate alias key";
    // Lookup condenses the given name to lower-case letters and digits first, so a key holding a
    // blank, dash or capital could never match.
    for (char c : key) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << "key is not condensed";
    // An alias must lead to its final name in one step; a target that normalised to something else
    // would make the result depend on how often normalisation runs.
    EXPECT_EQ(ProfileLoader::normalize_profile_name(target), target);
    // Targets may be "default" or an overlay. Base profiles are left out on purpose of this check,
    // so an alias that points to a base name fails here.
    const bool listed = target == "default" || std::find(ProfileLoader::OVERLAY_PROFILE_NAMES.begin(),
                                                         ProfileLoader::OVERLAY_PROFILE_NAMES.end(),
                                                         target) != ProfileLoader::OVERLAY_PROFILE_NAMES.end();
    EXPECT_TRUE(listed);
    targets.insert(target);
  }
  // Exact counts make an accidental loss or addition in the table visible. The 21 targets are
  // "default" plus 20 of the 25 overlays; the other five are the names in the next check.
  EXPECT_EQ(keys.size(), 63u);
  EXPECT_EQ(targets.size(), 21u);
  // These five overlays are reached by their own name only, so no alias may resolve to them.
  for (auto unaliased : {"zibo", "levelup", "toliss", "atr76", "inibuilds"}) EXPECT_FALSE(targets.contains(unaliased));
}

// Each row goes through the whole chain. "profiles/ToLiss A339.json" loses its folder, then its
// extension, is lower-cased and condensed for the alias lookup, and ends as "toliss_a339". When no
// alias matches, the lower-cased base name is returned with its inner blanks and symbols, not the
// condensed key.
TEST(ProfileNames, Normalisation) {
  struct Row {
    std::string given;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"FBW A32NX", "fbw_a32nx"},
      {"profiles/ToLiss A339.json", "toliss_a339"},
      {"Fenix A320", "fenix"},
      {"md-82", "md82"},
      {"Zibo", "zibo"},
      {"base_airliner", "base_airliner"},
      {"Zibo 737", "zibo 737"},   // no alias: the base name, blank included
      {"fslabs.a321", "fslabs"},  // any extension is cut
      {"a.b.c", "a.b"},
      {".hidden", ".hidden"},  // a leading dot is no extension
      {"trailing.", "trailing."},
      {"   ", ""},
      {"", ""},
      {"FlyByWire A32NX", "fbw_a32nx"},
      {"iniBuilds A350-900", "inibuilds_a359"},
      {"a359", "inibuilds_a359"},
      {"  ZIBO  ", "zibo"},
      {"Citation X", "c750"},
      {"Felis 747-200", "felis742"},
      {"C:\\Profiles\\PMDG 737 NGX.json", "pmdg737"},
      {"D:zibo", "zibo"},
      {"profiles/zibo//", "zibo"},
      // Unicode white space (no-break space, paragraph separator, 0x1C..0x1F) is trimmed.
      {"\u00a0Zibo\u2029", "zibo"},
      {"\x1f"
       "Zibo\x1c",
       "zibo"},
      // Only letters and digits count for the alias key: a symbol is dropped, a letter is not.
      {"FENIX \u2708", "fenix"},
      {"Fénix", "fénix"},
      {"\u0130", "i\u0307"},  // full lower-case mapping
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given);
    EXPECT_EQ(ProfileLoader::normalize_profile_name(row.given), row.expected);
  }
}

// Normalisation has to keep only the last path component, whichever separator style is used,
// because the result is turned straight into a file path. The list covers parent steps, absolute,
// drive and share paths, an overlong name, an embedded NUL and invalid UTF-8.
TEST(ProfileNames, NoNameReachesOutsideTheFolder) {
  TempProfilesDir tmp;
  const ProfileLoader loader(tmp.dir());
  const std::vector<std::string> hostile = {"../x",
                                            "a/b",
                                            "..",
                                            ".",
                                            "/etc/passwd",
                                            "C:\\Windows\\system",
                                            "\\\\server\\share\\x",
                                            "x/../../y",
                                            "../../..",
                                            "..\\..",
                                            "/",
                                            std::string(5000, 'a'),
                                            std::string("a\0/../b", 7),
                                            "\xff/zibo",
                                            "\xc3\x28.json"};
  for (const auto& name : hostile) {
    // Keeps the 5000-letter name from flooding the failure output.
    SCOPED_TRACE(name.size() > 40 ? name.substr(0, 40) : name);
    const std::string normalised = ProfileLoader::normalize_profile_name(name);
    // Both separators are checked on every platform, since a backslash is an ordinary file name
    // character on POSIX systems and would pass the path check there.
    EXPECT_EQ(normalised.find('/'), std::string::npos);
    EXPECT_EQ(normalised.find('\\'), std::string::npos);
    // The resulting path must lie directly in the profiles folder, not above it and not in a
    // subfolder.
    EXPECT_EQ(loader.profile_path(normalised).parent_path(), loader.profiles_dir());
  }

  // A file beside the folder is never what "../outside" loads.
  TempProfilesDir::write_at(tmp.root() / "outside.json", R"({"category": "outside"})");
  // "../outside" becomes "outside", and the folder has no such file yet, so the load must fail
  // rather than pick up the file one level higher.
  EXPECT_THROW((void)loader.load_profile("../outside"), ProfileReadError);
  // Now the same name exists inside, and the categories "inside" and "outside" tell which of the
  // two files was read.
  tmp.profile("outside", R"({"category": "inside"})");
  EXPECT_EQ(loader.load_profile("../outside").category, "inside");
  // Parent names from "extends" need the same treatment as names passed by the caller;
  // "../../outside" must also end at the file inside the folder.
  tmp.profile("child", R"({"extends": "../../outside"})");
  EXPECT_EQ(loader.load_profile("child").category, "inside");
}

TEST(ProfileNames, NulAndOverlongNamesFailAsReads) {
  TempProfilesDir tmp;
  // The decoy: if the name were passed on as a C string, it would end at the NUL and this file
  // would load without any error.
  tmp.profile("a", R"({"category": "ga"})");
  const ProfileLoader loader(tmp.dir());
  // "a\0b" must not be cut to "a" by the OS and load a.json.
  try {
    (void)loader.load_profile(std::string("a\0b", 3));
    FAIL() << "expected a read failure";
  } catch (const ProfileReadError& e) {
    // Kind names and messages follow Python's exceptions; this pair is what Python reports for a
    // path with a NUL in it.
    EXPECT_EQ(e.kind_name(), "ValueError");
    EXPECT_STREQ(e.what(), "embedded null byte");
  }
  // 5000 letters exceed what common file systems accept as one file name (often 255 bytes). The
  // system's refusal must surface as a read error like any other.
  EXPECT_THROW((void)loader.load_profile(std::string(5000, 'a')), ProfileReadError);
}

// ---------------------------------------------------------------------------
// Record and from_dict

TEST(AircraftProfileRecord, FromDictCoercesEveryField) {
  // A null default_name means from_dict is called without that argument, which also covers its
  // built-in fallback "unnamed_profile".
  struct Row {
    const char* name;
    const char* document;
    const char* default_name;
    const char* expected;
  };
  // Missing, null and falsy values (empty text, false, 0) take the fallback, while other scalars
  // become text in Python's spelling: true gives "True" and null inside a list gives "None".
  // Containers of the wrong type become empty. Duplicate checks survive here, since only merging
  // with a parent removes them, and "extends" does not reach the record.
  const Row rows[] = {
      {"empty document", "{}", nullptr,
       R"({"name":"unnamed_profile","category":"unknown","disabled_checks":[],"limits":{},"metadata":{},"behavior_hints":{}})"},
      {"empty name and null category", R"({"name": "", "category": null})", "fallback",
       R"({"name":"fallback","category":"unknown","disabled_checks":[],"limits":{},"metadata":{},"behavior_hints":{}})"},
      {"falsy name and category", R"({"name": false, "category": 0})", "fallback",
       R"({"name":"fallback","category":"unknown","disabled_checks":[],"limits":{},"metadata":{},"behavior_hints":{}})"},
      {"values kept as written", R"({"name": " My Jet ", "category": "AIRLINER"})", nullptr,
       R"({"name":" My Jet ","category":"AIRLINER","disabled_checks":[],"limits":{},"metadata":{},"behavior_hints":{}})"},
      {"integer name", R"({"name": -737, "category": "ga"})", nullptr,
       R"({"name":"-737","category":"ga","disabled_checks":[],"limits":{},"metadata":{},"behavior_hints":{}})"},
      {"checks as a text", R"({"disabled_checks": "landing_gear_required"})", "x",
       R"({"name":"x","category":"unknown","disabled_checks":[],"limits":{},"metadata":{},"behavior_hints":{}})"},
      {"checks of mixed types", R"({"disabled_checks": ["landing_gear_required", 5, 1.5, true, null, "a", "a"]})", "x",
       R"({"name":"x","category":"unknown","disabled_checks":["landing_gear_required","5","1.5","True","None","a","a"],"limits":{},"metadata":{},"behavior_hints":{}})"},
      {"limits as an array", R"({"limits": [1, 2], "metadata": {"a": {"b": [1]}}, "extends": "base_ga"})", "x",
       R"({"name":"x","category":"unknown","disabled_checks":[],"limits":{},"metadata":{"a":{"b":[1]}},"behavior_hints":{}})"},
      {"hints from metadata", R"({"metadata": {"behavior_hints": {"rules": {"skip_checks": ["a"]}}}})", "x",
       R"({"name":"x","category":"unknown","disabled_checks":[],"limits":{},"metadata":{"behavior_hints":{"rules":{"skip_checks":["a"]}}},"behavior_hints":{"rules":{"skip_checks":["a"]}}})"},
      {"empty top-level hints win", R"({"behavior_hints": {}, "metadata": {"behavior_hints": {"x": 1}}})", "x",
       R"({"name":"x","category":"unknown","disabled_checks":[],"limits":{},"metadata":{"behavior_hints":{"x":1}},"behavior_hints":{}})"},
      {"array hints do not", R"({"behavior_hints": [1], "metadata": {"behavior_hints": {"x": 1}}})", "x",
       R"({"name":"x","category":"unknown","disabled_checks":[],"limits":{},"metadata":{"behavior_hints":{"x":1}},"behavior_hints":{"x":1}})"},
      {"not an object at all", "[1, 2]", "x",
       R"({"name":"x","category":"unknown","disabled_checks":[],"limits":{},"metadata":{},"behavior_hints":{}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // With a null default_name the call must leave the argument out: building a string from a null
    // pointer is undefined behaviour.
    const AircraftProfile profile = row.default_name ? ProfileLoader::from_dict(parse_json(row.document), row.default_name)
                                                     : ProfileLoader::from_dict(parse_json(row.document));
    // Comparing text instead of records also pins the member order of to_dict and tells 1 from 1.0
    // or true, which record equality treats as equal.
    EXPECT_EQ(unicode_text(profile.to_dict()), row.expected);
  }
}

TEST(AircraftProfileRecord, EqualityComparesMappingsAsDicts) {
  // Aggregate initialisation follows the field order: name, category, disabled_checks, limits,
  // metadata, behavior_hints.
  AircraftProfile a{"p", "airliner", {"x", "y"}, parse_json(R"({"a": 1, "b": 2.0})"), Json::object(), Json::object()};
  AircraftProfile b = a;
  b.limits = parse_json(R"({"b": 2, "a": 1.0})");
  EXPECT_EQ(a, b);  // member order and int/float spelling do not matter
  b.disabled_checks = {"y", "x"};
  EXPECT_NE(a, b);  // list order does
  b = a;
  // The boolean sits inside an array inside an object, so the comparison has to apply its rules at
  // every depth and not just to top-level members.
  b.metadata = parse_json(R"({"k": {"n": [1, {"m": true}]}})");
  EXPECT_NE(a, b);
  a.metadata = parse_json(R"({"k": {"n": [1, {"m": 1}]}})");
  EXPECT_EQ(a, b);  // Python: True == 1
}

// ---------------------------------------------------------------------------
// Normalisation and merging of documents

TEST(ProfileMerge, NormalisedDocumentKeepsOrderAndExtends) {
  // Keys already present keep their place and missing standard keys are appended in a fixed order:
  // the three given members come first, then name, disabled_checks, limits, metadata and
  // behavior_hints.
  EXPECT_EQ(
      unicode_text(profile_loader_detail::normalize_profile_dict(parse_json(R"({"extends": "b", "x": 1, "category": "ga"})"), "n")),
      R"({"extends":"b","x":1,"category":"ga","name":"n","disabled_checks":[],"limits":{},"metadata":{},"behavior_hints":{}})");
  // "extends" has three distinct outcomes: null stays null, a number becomes text (5 gives "5"),
  // and an absent key is not added. The last matters because an added key would make a profile
  // without a parent look as if it named one.
  EXPECT_EQ(unicode_text(profile_loader_detail::normalize_profile_dict(parse_json(R"({"extends": null})"), "n")["extends"]), "null");
  EXPECT_EQ(unicode_text(profile_loader_detail::normalize_profile_dict(parse_json(R"({"extends": 5})"), "n")["extends"]), R"("5")");
  EXPECT_FALSE(profile_loader_detail::normalize_profile_dict(parse_json("{}"), "n").contains("extends"));
  // A text is not split or wrapped into a one-element list; any value of the wrong type counts as
  // empty.
  EXPECT_EQ(unicode_text(profile_loader_detail::normalize_list(parse_json(R"("a")"))), "[]");
  EXPECT_EQ(unicode_text(profile_loader_detail::normalize_mapping(parse_json("[1]"))), "{}");
}

// Each row merges two raw documents and looks at one key only, so a failure points at one rule.
// The depth of merging differs by section: limits and metadata replace whole values per top-level
// key, behavior_hints merge recursively through objects, and other keys are replaced as a whole.
TEST(ProfileMerge, ChildOverParentRules) {
  struct Row {
    const char* name;
    const char* parent;
    const char* child;
    const char* key;
    const char* expected;
  };
  // Worked case for metadata: the child's msfs_overlay replaces the parent's entirely, so
  // seatbelt_on disappears, while xplane_overlay is untouched because the child does not mention
  // it. Worked case for hints: debounce_overrides {"p":2} and {"p":3,"r":1} give {"p":3,"r":1},
  // the neighbouring phase_threshold_overrides stays, and the skip_checks array is replaced, not
  // joined.
  const Row rows[] = {
      {"checks: parent first, each once", R"({"disabled_checks": ["A", "B"]})",
       R"({"disabled_checks": ["B", "C", "C"]})", "disabled_checks", R"(["A","B","C"])"},
      {"checks: case-sensitive", R"({"disabled_checks": ["a"]})", R"({"disabled_checks": ["A", "a"]})",
       "disabled_checks", R"(["a","A"])"},
      {"checks: a text adds nothing", R"({"disabled_checks": ["A"]})", R"({"disabled_checks": "B"})", "disabled_checks",
       R"(["A"])"},
      {"category: inherited", R"({"category": "airliner"})", "{}", "category", R"("airliner")"},
      {"category: blank child inherits", R"({"category": "airliner"})", R"({"category": "  "})", "category",
       R"("airliner")"},
      {"category: non-text child inherits", R"({"category": "airliner"})", R"({"category": 7})", "category",
       R"("airliner")"},
      {"category: child's as written", R"({"category": "airliner"})", R"({"category": "GA "})", "category", R"("GA ")"},
      {"category: empty parent", "{}", "{}", "category", R"("unknown")"},
      {"limits: replace in place, append new", R"({"limits": {"a": 1, "b": 2}})", R"({"limits": {"c": 3, "a": 10}})",
       "limits", R"({"a":10,"b":2,"c":3})"},
      {"limits: null replaces", R"({"limits": {"a": 1}})", R"({"limits": {"a": null}})", "limits", R"({"a":null})"},
      {"limits: objects replaced whole", R"({"limits": {"o": {"x": 1, "y": 2}}})", R"({"limits": {"o": {"x": 5}}})",
       "limits", R"({"o":{"x":5}})"},
      {"limits: array child keeps parent", R"({"limits": {"a": 1}})", R"({"limits": [1]})", "limits", R"({"a":1})"},
      {"metadata: one level deep",
       R"({"metadata": {"msfs_overlay": {"signals": {"beacon_on": {}, "seatbelt_on": {}}}, "xplane_overlay": {"signals": {"taxi_lights_on": {}}}}})",
       R"({"metadata": {"msfs_overlay": {"signals": {"beacon_on": {}}}}})", "metadata",
       R"({"msfs_overlay":{"signals":{"beacon_on":{}}},"xplane_overlay":{"signals":{"taxi_lights_on":{}}}})"},
      {"hints: deep merge, arrays replaced",
       R"({"behavior_hints": {"runtime": {"debounce_overrides": {"p": 2}, "phase_threshold_overrides": {"q": 10}}, "rules": {"skip_checks": ["x"]}}})",
       R"({"behavior_hints": {"runtime": {"debounce_overrides": {"p": 3, "r": 1}}, "rules": {"skip_checks": ["y"]}}})",
       "behavior_hints",
       R"({"runtime":{"debounce_overrides":{"p":3,"r":1},"phase_threshold_overrides":{"q":10}},"rules":{"skip_checks":["y"]}})"},
      {"hints: null and objects replace non-objects", R"({"behavior_hints": {"a": {"x": 1}, "b": 1}})",
       R"({"behavior_hints": {"a": null, "b": {"y": 2}}})", "behavior_hints", R"({"a":null,"b":{"y":2}})"},
      {"hints: child's metadata hints meet parent's top-level hints",
       R"({"behavior_hints": {"rules": {"skip_checks": ["x"]}}})",
       R"({"metadata": {"behavior_hints": {"runtime": {"debounce_overrides": {"d": 2}}}}})", "behavior_hints",
       R"({"rules":{"skip_checks":["x"]},"runtime":{"debounce_overrides":{"d":2}}})"},
      {"hints: empty top-level hides metadata hints", "{}",
       R"({"behavior_hints": {}, "metadata": {"behavior_hints": {"x": 1}}})", "behavior_hints", "{}"},
      {"hints: array top-level falls back to metadata", "{}",
       R"({"behavior_hints": [1], "metadata": {"behavior_hints": {"x": 1}}})", "behavior_hints", R"({"x":1})"},
      {"other keys: parent-only kept", R"({"simulator_note": "p"})", "{}", "simulator_note", R"("p")"},
      {"other keys: child replaces whole", R"({"extra": {"a": 1}})", R"({"extra": {"b": 2}})", "extra", R"({"b":2})"},
      {"name: never the parent's", R"({"name": "parent"})", "{}", "name", R"("kid")"},
      {"name: child's own", R"({"name": "parent"})", R"({"name": "Kid Name"})", "name", R"("Kid Name")"},
      {"extends: the child's", R"({"extends": "x"})", R"({"extends": "base_airliner"})", "extends",
       R"("base_airliner")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // "kid" is the fallback name for a child without one; the name rows depend on it to show that
    // the parent's name is not inherited.
    const Json merged = profile_loader_detail::merge_profile_dicts(parse_json(row.parent), parse_json(row.child), "kid");
    // Fatal on purpose: the lookup in the next line reads from a const document and needs the key
    // to exist.
    ASSERT_TRUE(merged.contains(row.key));
    EXPECT_EQ(unicode_text(merged[row.key]), row.expected);
  }
}

// ---------------------------------------------------------------------------
// Loading files

TEST(ProfileLoading, WorkedExampleWithParent) {
  // Runs the merge rules together through real files. The child's 800 replaces 700 while 170 is
  // inherited, checks A,B and B,C,C join to A,B,C, and seatbelt_on is lost because msfs_overlay is
  // replaced as one value.
  TempProfilesDir tmp;
  tmp.profile("base_airliner", R"({
    "category": "airliner",
    "disabled_checks": ["A", "B"],
    "limits": {"approach_vs_500_max_fpm": 700, "approach_ias_500_max": 170},
    "metadata": {"msfs_overlay": {"signals": {"beacon_on": {"decoder": "x"}, "seatbelt_on": {}}},
                 "xplane_overlay": {"signals": {"taxi_lights_on": {}}}},
    "behavior_hints": {"runtime": {"debounce_overrides": {"p": 2}, "phase_threshold_overrides": {"q": 10}}}})");
  tmp.profile("fenix", R"({
    "extends": "base_airliner",
    "disabled_checks": ["B", "C", "C"],
    "limits": {"approach_vs_500_max_fpm": 800},
    "metadata": {"msfs_overlay": {"signals": {"beacon_on": {"decoder": "fenix_binary_light"}}}},
    "behavior_hints": {"runtime": {"debounce_overrides": {"p": 3, "r": 1}}}})");
  // The display name resolves through an alias to fenix.json, and that file's "extends" brings in
  // base_airliner.json. The record takes its name from "fenix", since neither file has a "name".
  const AircraftProfile profile = ProfileLoader(tmp.dir()).load_profile("Fenix A320");
  EXPECT_EQ(
      unicode_text(profile.to_dict()),
      R"({"name":"fenix","category":"airliner","disabled_checks":["A","B","C"],)"
      R"("limits":{"approach_vs_500_max_fpm":800,"approach_ias_500_max":170},)"
      R"("metadata":{"msfs_overlay":{"signals":{"beacon_on":{"decoder":"fenix_binary_light"}}},)"
      R"("xplane_overlay":{"signals":{"taxi_lights_on":{}}}},)"
      R"("behavior_hints":{"runtime":{"debounce_overrides":{"p":3,"r":1},"phase_threshold_overrides":{"q":10}}}})");
}

// Tests each bad file twice. Loaded by its own name it must throw the right subclass of
// ProfileLoadError; named as a parent it must not throw at all, and the child loads as if the
// parent were an empty document.
TEST(ProfileLoading, FailuresOfOwnFileAndOfAParent) {
  // How bad.json comes to be: not created, written from the row's bytes, made as a folder, or made
  // as a link to a valid profile.
  enum class Setup { missing, bytes, directory, symlink };
  // The expected exception class: read for trouble getting the bytes, document for bytes that are
  // not valid UTF-8 or JSON, type for valid JSON that is not an object.
  enum class Kind { read, document, type };
  struct Row {
    const char* name;
    Setup setup;
    std::string bytes;
    Kind kind;
    const char* kind_name;  // nullptr: not checked
    const char* message;    // nullptr: not checked
  };
  // Well-formed JSON that is 11 bytes over the limit (9 before the filler, 2 after), so the size
  // alone can be the cause of the failure.
  const std::string oversize = R"({"pad": ")" + std::string(ProfileLoader::MAX_PROFILE_FILE_BYTES, 'a') + R"("})";
  // Positions in the decode messages are zero-based byte offsets: {"name": " takes bytes 0 to 9,
  // so the 0xff is at 10, and {"n": " takes 0 to 6, so the cut-off sequence covers 7-8. The 100000
  // open brackets must end in an error and not in a stack overflow.
  const std::vector<Row> rows = {
      {"missing file", Setup::missing, "", Kind::read, "FileNotFoundError", nullptr},
      {"JSON array", Setup::bytes, "[1, 2]", Kind::type, "TypeError", "Profile must be a JSON object: bad"},
      {"JSON text", Setup::bytes, R"("x")", Kind::type, "TypeError", "Profile must be a JSON object: bad"},
      {"JSON null", Setup::bytes, "null", Kind::type, "TypeError", "Profile must be a JSON object: bad"},
      {"malformed JSON", Setup::bytes, R"({"a": })", Kind::document, "JSONDecodeError", nullptr},
      {"empty file", Setup::bytes, "", Kind::document, "JSONDecodeError", nullptr},
      {"byte-order mark", Setup::bytes, "\xEF\xBB\xBF{}", Kind::document, "JSONDecodeError", nullptr},
      {"invalid start byte", Setup::bytes, "{\"name\": \"\xff\"}", Kind::document, "UnicodeDecodeError",
       "'utf-8' codec can't decode byte 0xff in position 10: invalid start byte"},
      {"truncated sequence", Setup::bytes, "{\"n\": \"\xe2\x82", Kind::document, "UnicodeDecodeError",
       "'utf-8' codec can't decode bytes in position 7-8: unexpected end of data"},
      {"encoded surrogate", Setup::bytes, "{\"n\": \"\xed\xa0\x80\"}", Kind::document, "UnicodeDecodeError",
       "'utf-8' codec can't decode byte 0xed in position 7: invalid continuation byte"},
      {"nesting far too deep", Setup::bytes, std::string(100000, '['), Kind::document, nullptr, nullptr},
      {"folder named bad.json", Setup::directory, "", Kind::read, "IsADirectoryError", nullptr},
      {"link to a valid file", Setup::symlink, "", Kind::read, nullptr, nullptr},
      {"file over the size limit", Setup::bytes, oversize, Kind::read, nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh folder for each row, so that no bad.json or real.json of an earlier row remains.
    TempProfilesDir tmp;
    switch (row.setup) {
      case Setup::missing:
        break;
      case Setup::bytes:
        tmp.profile("bad", row.bytes);
        break;
      case Setup::directory:
        fs::create_directory(tmp.dir() / "bad.json");
        break;
      case Setup::symlink:
        // The target is a valid profile, so the load can fail only because bad.json is a link.
        tmp.profile("real", R"({"category": "ga"})");
        fs::create_symlink(tmp.dir() / "real.json", tmp.dir() / "bad.json");
        break;
    }
    const ProfileLoader loader(tmp.dir());
    try {
      (void)loader.load_profile("bad");
      // Non-fatal, so the parent half of the row still runs when the direct load wrongly succeeds.
      ADD_FAILURE() << "the load did not fail";
    } catch (const ProfileLoadError& e) {
      // The handler catches the base class, so the cast to the expected subclass is what tells the
      // three kinds apart; on a mismatch the output names the error that was thrown.
      switch (row.kind) {
        case Kind::read:
          EXPECT_NE(dynamic_cast<const ProfileReadError*>(&e), nullptr) << e.kind_name() << ": " << e.what();
          break;
        case Kind::document:
          EXPECT_NE(dynamic_cast<const ProfileDocumentError*>(&e), nullptr) << e.kind_name() << ": " << e.what();
          break;
        case Kind::type:
          EXPECT_NE(dynamic_cast<const ProfileTypeError*>(&e), nullptr) << e.kind_name() << ": " << e.what();
          break;
      }
      if (row.kind_name) {
        EXPECT_EQ(e.kind_name(), row.kind_name);
      }
      if (row.message) {
        EXPECT_STREQ(e.what(), row.message);
      }
      EXPECT_FALSE(e.error().describe().empty());
    }

    // The same file as a parent counts as an empty parent.
    tmp.profile("child", R"({"extends": "bad", "disabled_checks": ["x", "x"], "limits": {"a": 1}})");
    // The checks shrink from ["x","x"] to ["x"] although the parent adds nothing, because a named
    // parent triggers a merge even when it counts as empty. Without "extends" the duplicates would
    // stay.
    const AircraftProfile child = loader.load_profile("child");
    EXPECT_EQ(
        unicode_text(child.to_dict()),
        R"({"name":"child","category":"unknown","disabled_checks":["x"],"limits":{"a":1},"metadata":{},"behavior_hints":{}})");
  }
}

// Without a parent there is no merge, so the merge's clean-up does not apply: duplicate checks and
// a blank category stay as written.
TEST(ProfileLoading, OwnValuesWithoutParent) {
  TempProfilesDir tmp;
  tmp.profile("dups", R"({"disabled_checks": ["b", "a", "b"], "category": "  "})");
  tmp.profile("zero", R"({"category": 0})");
  tmp.profile("nan", R"({"limits": {"x": NaN, "y": -Infinity}})");
  tmp.profile("listed", R"({"extends": ["base_ga"], "disabled_checks": ["a", "a"]})");
  tmp.profile("base_ga", R"({"category": "ga"})");
  const ProfileLoader loader(tmp.dir());

  const auto dups = loader.load_profile("dups");
  EXPECT_EQ(dups.disabled_checks, (std::vector<std::string>{"b", "a", "b"}));  // no parent: kept as written
  EXPECT_EQ(dups.category, "  ");
  // Unlike the blank text, the number 0 is falsy and is replaced by the default category.
  EXPECT_EQ(loader.load_profile("zero").category, "unknown");
  const auto nan = loader.load_profile("nan");
  // NaN and -Infinity are not standard JSON, but the parser accepts them as Python's does. NaN
  // needs isnan because it compares unequal even to itself.
  EXPECT_TRUE(std::isnan(nan.limits.at("x").get<double>()));
  EXPECT_EQ(nan.limits.at("y").get<double>(), -INFINITY);
  const auto listed = loader.load_profile("listed");  // an array is not a list of parents
  // Both values show that base_ga was not used: its category "ga" is missing, and the duplicate
  // checks were not merged away.
  EXPECT_EQ(listed.category, "unknown");
  EXPECT_EQ(listed.disabled_checks, (std::vector<std::string>{"a", "a"}));
}

// Covers parent links that close a cycle, end at a missing file or use another spelling. A link
// back to a profile already in the chain is cut and counts as an empty parent, so a load always
// ends.
TEST(ProfileLoading, InheritanceChains) {
  TempProfilesDir tmp;
  // Self reference through an alias, and a mutual cycle: both cut where they close.
  tmp.profile("fbw_a32nx", R"({"extends": "FBW A32NX", "category": "airliner", "disabled_checks": ["a", "a"]})");
  tmp.profile("a", R"({"extends": "b", "category": "ga", "limits": {"x": 1, "a_only": 1}})");
  tmp.profile("b", R"({"extends": "a", "limits": {"x": 2, "b_only": 2}})");
  // Three levels, the grandparent missing; parent names in other spellings.
  tmp.profile("child", R"({"extends": "  Mid.json ", "disabled_checks": ["c"]})");
  tmp.profile("mid", R"({"extends": "gone", "category": "turboprop", "disabled_checks": ["m"]})");
  tmp.profile("spaced", R"({"extends": "Base Airliner"})");
  tmp.profile("base_airliner", R"({"category": "airliner"})");
  tmp.profile("fslabs", R"({"category": "airliner", "limits": {"from": "fslabs"}})");
  tmp.profile("dotted", R"({"extends": "fslabs.a321"})");
  const ProfileLoader loader(tmp.dir());

  const auto fbw = loader.load_profile("flybywire");
  EXPECT_EQ(fbw.name, "fbw_a32nx");
  EXPECT_EQ(fbw.category, "airliner");
  // The self reference is cut, but the merge with the resulting empty parent still takes place and
  // removes the duplicate.
  EXPECT_EQ(fbw.disabled_checks, (std::vector<std::string>{"a"}));

  // Loading a starts from b's limits {"x":2,"b_only":2}; a then sets x to 1 in place and appends
  // a_only. Loading b swaps the roles, so the same two files give different results depending on
  // where the chain starts.
  EXPECT_EQ(unicode_text(loader.load_profile("a").limits), R"({"x":1,"b_only":2,"a_only":1})");
  EXPECT_EQ(loader.load_profile("a").category, "ga");
  const auto b = loader.load_profile("b");
  EXPECT_EQ(unicode_text(b.limits), R"({"x":2,"a_only":1,"b_only":2})");
  EXPECT_EQ(b.category, "ga");  // from a, whose own parent (b) was cut

  const auto child = loader.load_profile("child");
  EXPECT_EQ(child.category, "turboprop");
  // mid merges over its missing parent and keeps "m"; child then appends "c". Checks of the most
  // distant ancestor come first.
  EXPECT_EQ(child.disabled_checks, (std::vector<std::string>{"m", "c"}));

  // Lower-casing gives "base airliner" with a blank, which is no alias for base_airliner. The
  // parent is therefore missing and counts as empty, and the existing base_airliner.json is not
  // used.
  EXPECT_EQ(loader.load_profile("spaced").category, "unknown");  // "base airliner" has no file
  // ".a321" is cut like a file extension, so this spelling reaches fslabs and not the separate
  // fslabs_a321 profile.
  EXPECT_EQ(unicode_text(loader.load_profile("dotted").limits), R"({"from":"fslabs"})");
  EXPECT_EQ(loader.load_profile("fslabs.a321").name, "fslabs");
}

// Following one link per stack frame could overflow on a chain of 5000 files, so this guards the
// way chains are walked. The values set in p0 must pass through all 4999 merges unchanged.
TEST(ProfileLoading, LongChainDoesNotExhaustTheStack) {
  TempProfilesDir tmp;
  constexpr int kDepth = 5000;
  tmp.profile("p0", R"({"category": "ga", "disabled_checks": ["root"], "limits": {"depth": 0}})");
  for (int i = 1; i < kDepth; ++i) {
    // Each file names only its predecessor: p1 extends p0, and so on up to p4999.
    tmp.profile("p" + std::to_string(i), R"({"extends": "p)" + std::to_string(i - 1) + R"("})");
  }
  const auto profile = ProfileLoader(tmp.dir()).load_profile("p" + std::to_string(kDepth - 1));
  EXPECT_EQ(profile.name, "p4999");
  EXPECT_EQ(profile.category, "ga");
  EXPECT_EQ(profile.disabled_checks, (std::vector<std::string>{"root"}));
  EXPECT_EQ(unicode_text(profile.limits), R"({"depth":0})");
}

// Guards against caching: one loader must see a file that changed between two calls. The test of
// names outside the folder relies on this too, as it adds a file after a failed load.
TEST(ProfileLoading, EveryLoadReadsTheFilesAgain) {
  TempProfilesDir tmp;
  tmp.profile("x", R"({"category": "ga"})");
  const ProfileLoader loader(tmp.dir());
  EXPECT_EQ(loader.load_profile("x").category, "ga");
  tmp.profile("x", R"({"category": "turboprop"})");
  EXPECT_EQ(loader.load_profile("x").category, "turboprop");
}

// Both set loaders return an ordered collection whose keys follow the name tables, not the
// alphabet or the order of the folder.
TEST(ProfileLoading, BaseAndOverlaySets) {
  TempProfilesDir tmp;
  for (auto name : ProfileLoader::BASE_PROFILE_NAMES) tmp.profile(name, "{}");
  for (auto name : ProfileLoader::OVERLAY_PROFILE_NAMES) tmp.profile(name, R"({"extends": "base_airliner"})");
  const ProfileLoader loader(tmp.dir());

  EXPECT_EQ(loader.load_base_profiles().keys(),
            (std::vector<std::string>{"base_airliner", "base_turboprop", "base_ga"}));
  const auto overlays = loader.load_overlay_profiles();
  // Fatal, because front() and back() below need a non-empty collection.
  ASSERT_EQ(overlays.size(), 25u);
  EXPECT_EQ(overlays.keys().front(), "zibo");
  EXPECT_EQ(overlays.keys().back(), "fslabs_a321");
  EXPECT_EQ(overlays.at("inibuilds_a359").name, "inibuilds_a359");
  EXPECT_THROW((void)overlays.at("nope"), std::out_of_range);

  // One missing file makes the whole set fail, unlike a missing parent, which is tolerated. The
  // message must name the file, since the caller asked for no single profile.
  fs::remove(tmp.dir() / "md83.json");
  try {
    (void)loader.load_overlay_profiles();
    FAIL() << "expected the read failure of md83";
  } catch (const ProfileReadError& e) {
    EXPECT_EQ(e.kind_name(), "FileNotFoundError");
    EXPECT_NE(std::string(e.what()).find("md83.json"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------------------
// The shipped profiles

TEST(ShippedProfiles, DefaultFolderIsBesideTheExecutable) {
  const ProfileLoader loader;
  // An empty path means the default folder, not the current directory.
  EXPECT_EQ(ProfileLoader(fs::path()).profiles_dir(), loader.profiles_dir());
  EXPECT_TRUE(loader.profiles_dir().is_absolute());
  // The folder derives from the program's own location, so the result does not depend on where the
  // tests are started from.
  EXPECT_EQ(loader.profiles_dir(),
            fs::weakly_canonical(flyvane_v2::core::runtime_base_dir() / "flyvane_v2" / "profiles"));
  EXPECT_TRUE(fs::is_directory(loader.profiles_dir()));
}

TEST(ShippedProfiles, EveryFileLoadsUnderItsOwnName) {
  // FLYVANE_SOURCE_DIR is a macro that has to be defined when this is compiled. The walk covers
  // the source files, and each is compared with the copy the loader reads.
  const fs::path source = fs::path(FLYVANE_SOURCE_DIR) / "profiles";
  const ProfileLoader loader;  // the copy the build puts beside the programs
  std::set<std::string> seen;
  for (const auto& entry : fs::directory_iterator(source)) {
    const std::string stem = entry.path().stem().string();
    SCOPED_TRACE(stem);
    // Fatal, so a stray file of another type in the folder ends the walk at once.
    ASSERT_EQ(entry.path().extension(), ".json");
    EXPECT_TRUE(kShippedNames.contains(stem)) << "unexpected shipped profile";
    seen.insert(stem);

    // Binary mode turns off newline translation, so the comparison is byte for byte.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::ifstream copy_in(loader.profile_path(stem), std::ios::binary);
    std::stringstream copy;
    copy << copy_in.rdbuf();
    EXPECT_EQ(copy.str(), bytes.str()) << "the build's copy differs from the source";

    const Json document = parse_json(bytes.str());
    ASSERT_TRUE(document.is_object());
    // The raw document must state its own name; the loader would fill in a missing one from the
    // file name and so hide the omission.
    EXPECT_EQ(document.value("name", ""), stem);
    if (document.contains("extends")) {
      // A parent that does not exist would silently load as empty: every link must resolve.
      const std::string parent = ProfileLoader::normalize_profile_name(document["extends"].get<std::string>());
      EXPECT_TRUE(kShippedNames.contains(parent)) << "extends " << parent;
      EXPECT_NE(parent, stem);
    }

    // The checks from here on look at the merged record, so a limit or category may come from a
    // parent and need not be in the file itself.
    const AircraftProfile profile = loader.load_profile(stem);
    EXPECT_EQ(profile.name, stem);
    EXPECT_TRUE(profile.category == "airliner" || profile.category == "turboprop" || profile.category == "ga")
        << profile.category;
    EXPECT_TRUE(profile.limits.contains("approach_ias_500_max"));
    EXPECT_TRUE(profile.limits.contains("below_10000_ias_max"));
    // at() throws when the member is missing, which fails the test; each shipped profile must end
    // up with a simulator, its own or inherited.
    const Json& simulator = profile.metadata.at("simulator");
    EXPECT_TRUE(simulator == "msfs" || simulator == "xplane" || simulator == "any") << unicode_text(simulator);
    if (simulator == "xplane") {
      // X-Plane detection only knows profiles that declare probe datarefs.
      const Json& probes = profile.metadata.at("xplane_detection").at("probes");
      ASSERT_TRUE(probes.is_array());
      EXPECT_FALSE(probes.empty());
      for (const auto& probe : probes) EXPECT_TRUE(probe.is_string() && !probe.get<std::string>().empty());
    }
  }
  // The check inside the loop catches extra files; this one also catches names that are listed but
  // have no file.
  EXPECT_EQ(seen, kShippedNames);
}

// Checks a few known results on the real files: set sizes, aliases, and values that come through
// inheritance.
TEST(ShippedProfiles, SetsAliasesAndInheritance) {
  const ProfileLoader loader;
  EXPECT_EQ(loader.load_base_profiles().size(), 3u);
  const auto overlays = loader.load_overlay_profiles();
  ASSERT_EQ(overlays.size(), 25u);

  EXPECT_EQ(loader.load_profile("FlyByWire A32NX").name, "fbw_a32nx");
  EXPECT_EQ(loader.load_profile("iniBuilds A350-900").name, "inibuilds_a359");
  EXPECT_EQ(loader.load_profile("  ZIBO ").name, "zibo");
  // The free functions must agree with a default-constructed loader. Here whole records are
  // compared, so name, checks and all three mappings have to match.
  EXPECT_EQ(flyvane_v2::core::load_profile("PMDG 737 NG3"), loader.load_profile("pmdg737"));
  EXPECT_EQ(flyvane_v2::core::load_base_profiles().keys(), loader.load_base_profiles().keys());

  // LevelUp builds on the Zibo profile: the overlay block comes from Zibo, detection is its own.
  const auto& levelup = overlays.at("levelup");
  const auto& zibo = overlays.at("zibo");
  // Compared as text, so the order of members must be inherited unchanged as well.
  EXPECT_EQ(unicode_text(levelup.metadata.at("xplane_overlay")), unicode_text(zibo.metadata.at("xplane_overlay")));
  EXPECT_NE(unicode_text(levelup.metadata.at("xplane_detection")), unicode_text(zibo.metadata.at("xplane_detection")));
  EXPECT_EQ(levelup.category, "airliner");

  EXPECT_EQ(overlays.at("atr76").category, "turboprop");
  EXPECT_EQ(overlays.at("a2a_pa24").category, "ga");
  // The list is compared exactly, including its order, so adding a check to this profile or to its
  // parents changes the expected value here.
  EXPECT_EQ(overlays.at("a2a_pa24").disabled_checks,
            (std::vector<std::string>{"seatbelt_required", "no_smoking_required"}));
  EXPECT_EQ(loader.load_profile("default").category, "airliner");
}
