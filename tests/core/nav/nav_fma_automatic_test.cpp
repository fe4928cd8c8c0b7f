/*
 * Checks three layers that lead from a raw cockpit value to a decoded autopilot mode. The first is
 * the on/off switch read from text or from the environment. The second takes values apart:
 * raw_value filters numbers, fbw_arinc_ssm_bits splits a packed word, and decode_fbw turns a
 * number into mode names when the authority given is "PROVEN". The third is diagnostic_capability,
 * which picks an adapter for a simulator and aircraft profile and states how far its sources can
 * be relied on. Throughout, input that does not fit gives an empty result instead of a guess.
 */
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "support/env_guard.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::nav_fma_automatic {
namespace {

// An unset flag means enabled, while a flag set to empty text means disabled, so the two must not
// be merged. Otherwise the accepted words are 1, true, yes and on, in either letter case and with
// outer whitespace removed.
TEST(NavFmaAutomatic, FlagWordsAndTheUnsetDefault) {
  EXPECT_EQ(FEATURE_FLAG, "FLYVANE_V2_NAV_FMA_AUTO_CAPTURE_ENABLED");
  struct Row {
    std::optional<std::string> value;
    bool enabled;
  };
  // The no-break space is written as its two UTF-8 bytes. Inner spaces are not removed, so "1 1"
  // is refused, and so are near misses such as "y" and "enabled".
  const Row rows[] = {
      {std::nullopt, true}, {"1", true},      {" TRUE\t", true}, {"Yes", true},   {"on\n", true},
      {"\xc2\xa0on", true},  // Python's strip() takes the no-break space too
      {"", false},          {"0", false},     {"off", false},    {"enabled", false}, {"1 1", false},
      {"y", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("<unset>"));
    EXPECT_EQ(automatic_capture_enabled(row.value), row.enabled);
  }
}

TEST(NavFmaAutomatic, ReadsTheEnvironmentVariable) {
  test::ScopedEnv env;
  // The variable is removed explicitly so that a value inherited from the shell running the tests
  // cannot decide the default case.
  env.set(std::string(FEATURE_FLAG), std::nullopt);
  EXPECT_TRUE(automatic_capture_enabled_from_environment());
  env.set(std::string(FEATURE_FLAG), "");
  EXPECT_FALSE(automatic_capture_enabled_from_environment());
  env.set(std::string(FEATURE_FLAG), " On ");
  EXPECT_TRUE(automatic_capture_enabled_from_environment());
}

// An FBW word: the float32 pattern of `data` in bits 0..31, `ssm` in bits 32 and 33.
std::int64_t fbw_word(std::int64_t ssm, float data) {
  // Going through an unsigned 32-bit value keeps the sign bit of a negative float from spreading
  // into the ssm bits. For ssm 3 and data 5.0 the pattern is 0x40A00000, giving 0x340A00000. The
  // caller must keep ssm within 0 to 3.
  return (ssm << 32) | static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(data));
}

TEST(NavFmaCatalog, RawKeepsFiniteNumbersOfTheirOwnKind) {
  EXPECT_EQ(detail::raw_value(Json(7)), Json(7));
  // JSON equality treats 7 and 7.0 as equal, so the comparison above cannot tell whether an
  // integer was turned into a float. This check can.
  EXPECT_TRUE(detail::raw_value(Json(7))->is_number_integer());
  EXPECT_EQ(detail::raw_value(Json(-2.5)), Json(-2.5));
  // A boolean is refused although C++ would convert it to a number, and text is not parsed even
  // when it holds digits.
  for (const Json& refused : {Json(true), Json("3"), Json(std::nan("")), Json(INFINITY), Json(), Json::object()}) {
    SCOPED_TRACE(refused.dump());
    EXPECT_FALSE(detail::raw_value(refused));
  }
}

// A word is a whole number from 0 up to but not including 2^34, since two ssm bits sit above 32
// data bits. Outside that range both halves are empty. Inside it the ssm survives even when the
// data does not form a usable whole number.
TEST(NavFmaCatalog, SplitsFbwWordsIntoSsmAndData) {
  using Pair = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
  // With all 32 bits set the float pattern is a NaN. The value is unsigned, so combining it with
  // the shifted ssm leaves the upper bits alone.
  const std::uint32_t all_ones = 0xFFFFFFFFU;
  struct Row {
    const char* name;
    Json value;
    Pair expected;
  };
  // A word stored as a double is still exact, because 34 bits fit in its 53-bit mantissa. The data
  // limit is the signed 64-bit range: the largest float below 2^63 is 2^63 - 2^39, or
  // 0x7FFFFF8000000000, and anything larger would overflow the conversion.
  const Row rows[] = {
      {"ssm 3, data 5", Json(fbw_word(3, 5.0F)), {3, 5}},
      {"ssm 0, data 5", Json(fbw_word(0, 5.0F)), {0, 5}},
      {"ssm 2 as a whole float", Json(static_cast<double>(fbw_word(2, 12.0F))), {2, 12}},
      {"zero", Json(0), {0, 0}},
      {"NaN pattern keeps its ssm", Json((std::int64_t{3} << 32) | all_ones), {3, std::nullopt}},
      {"1.5 is no data", Json(fbw_word(3, 1.5F)), {3, std::nullopt}},
      {"-1.0 is no data", Json(fbw_word(1, -1.0F)), {1, std::nullopt}},
      {"a whole float past 2^63 is no data", Json(fbw_word(2, 5.3e23F)), {2, std::nullopt}},
      {"the largest whole float below 2^63", Json(fbw_word(2, 0x1.fffffep62F)), {2, std::int64_t{0x7FFFFF8000000000}}},
      {"negative", Json(-1), {}},
      {"not integral", Json(5.5), {}},
      {"boolean", Json(true), {}},
      {"2^34", Json(std::int64_t{17179869184}), {}},
      {"text", Json("5"), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fbw_arinc_ssm_bits(row.value), row.expected);
  }
}

TEST(NavFmaCatalog, DecodesFbwModesAndArmedMasksOnlyWhenProven) {
  struct Row {
    // An index into FBW_SOURCES. In this table 0 and 2 hold one active mode as a number, while 1
    // and 3 hold a bit mask of armed modes.
    std::size_t source;
    double value;
    const char* expected;  // JSON text, or nullptr for no decoded value
  };
  // A mask lists its names from the lowest bit up: for source 3, 5 is 1 + 4 and gives ALT and CLB,
  // and 17 is 1 + 16 and gives ALT and GS. One unknown bit rejects the whole mask, as with 2 or
  // 64, so a partly understood value is not reported. Zero is a valid answer in both forms, "NONE"
  // for a mode and an empty list for a mask.
  const Row rows[] = {
      {0, 0, R"("NONE")"},
      {0, 10, R"("HDG")"},
      {0, 11, R"("TRACK")"},
      {0, 20, R"("NAV")"},
      {0, 20.0, R"("NAV")"},
      {0, 30, R"("LOC_CPT")"},
      {0, 31, R"("LOC_TRACK")"},
      {0, 32, R"("LAND")"},
      {0, 33, R"("FLARE")"},
      {0, 34, R"("ROLL_OUT")"},
      {0, 40, R"("RWY")"},
      {0, 41, R"("RWY_TRACK")"},
      {0, 50, R"("GA_TRACK")"},
      {0, 21, nullptr},
      {0, 20.5, nullptr},
      {0, -10, nullptr},
      {2, 0, R"("NONE")"},
      {2, 10, R"("ALT")"},
      {2, 11, R"("ALT_CPT")"},
      {2, 12, R"("OP_CLB")"},
      {2, 13, R"("OP_DES")"},
      {2, 14, R"("VS")"},
      {2, 15, R"("FPA")"},
      {2, 20, R"("ALT_CST")"},
      {2, 21, R"("ALT_CST_CPT")"},
      {2, 22, R"("CLB")"},
      {2, 23, R"("DES")"},
      {2, 24, R"("FINAL")"},
      {2, 30, R"("GS_CPT")"},
      {2, 31, R"("GS_TRACK")"},
      {2, 32, R"("LAND")"},
      {2, 33, R"("FLARE")"},
      {2, 34, R"("ROLL_OUT")"},
      {2, 40, R"("SRS")"},
      {2, 41, R"("SRS_GA")"},
      {2, 50, R"("TCAS")"},
      {2, 16, nullptr},
      {1, 0, "[]"},
      {1, 1, R"(["NAV"])"},
      {1, 2, R"(["LOC"])"},
      {1, 3, R"(["NAV","LOC"])"},
      {1, 4, nullptr},
      {1, -1, nullptr},
      {3, 0, "[]"},
      {3, 5, R"(["ALT","CLB"])"},
      {3, 17, R"(["ALT","GS"])"},
      {3, 61, R"(["ALT","CLB","DES","GS","FINAL"])"},
      {3, 2, nullptr},
      {3, 64, nullptr},
      {3, -1, nullptr},
      {3, 1.5, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(FBW_SOURCES[row.source]) + " " + std::to_string(row.value));
    const std::optional<Json> decoded = detail::decode_fbw(FBW_SOURCES[row.source], row.value, "PROVEN");
    if (row.expected == nullptr) {
      EXPECT_FALSE(decoded);
    } else {
      ASSERT_TRUE(decoded);
      EXPECT_EQ(test::compact_text(*decoded), row.expected);
    }
    // The same value is tried again with an authority of "UNKNOWN", so even a number with a known
    // name stays undecoded unless its source is proven.
    EXPECT_FALSE(detail::decode_fbw(FBW_SOURCES[row.source], row.value, "UNKNOWN"));
  }
  // The adapter decodes; the raw-only adapters never do.
  EXPECT_EQ(AircraftAdapter::fbw_a32nx().decode(FBW_SOURCES[0], Json(20), "PROVEN"), Json("NAV"));
  // The same "PROVEN" argument does not help here: this adapter is raw-only, so the refusal comes
  // from the adapter itself.
  EXPECT_FALSE(AircraftAdapter::zibo().decode(ZIBO_SOURCES[0], Json(1), "PROVEN"));
}

// Runs the full grid of profile names and simulators, so a profile added to the loader is checked
// here automatically. Unless it belongs in one of the two exclusive sets or has its own branch
// below, it is expected to get the source-gap adapter on both simulators.
TEST(NavFmaCatalog, CapabilityForEveryProfileOnBothSimulators) {
  std::vector<std::string> names(ProfileLoader::BASE_PROFILE_NAMES.begin(), ProfileLoader::BASE_PROFILE_NAMES.end());
  names.insert(names.end(), ProfileLoader::OVERLAY_PROFILE_NAMES.begin(), ProfileLoader::OVERLAY_PROFILE_NAMES.end());
  // The 64-character name is the longest one accepted; the malformed list further down has the
  // same letter 65 times. Both invented names are well formed, so they get an adapter that reports
  // an unsupported profile, not an empty result.
  names.insert(names.end(), {"default", "a320", "some_new_aircraft", std::string(64, 'q')});
  const std::set<std::string> xplane_only{"airfoillabs_b350",
                                          "airfoillabs_c172ng",
                                          "c750",
                                          "felis742",
                                          "felis_tu154",
                                          "ff757",
                                          "ff767",
                                          "ff777",
                                          "levelup",
                                          "toliss",
                                          "toliss_a339",
                                          "xcrafts_e170",
                                          "zibo"};
  const std::set<std::string> msfs_only{"a2a_pa24",  "atr76",          "fbw_a32nx", "fenix", "fslabs",  "fslabs_a321",
                                        "inibuilds", "inibuilds_a359", "md82",      "md83",  "pmdg737", "pmdg777"};
  for (const std::string& simulator : std::vector<std::string>{"msfs", "xplane"}) {
    for (const std::string& profile : names) {
      SCOPED_TRACE(simulator + " " + profile);
      const std::optional<AircraftAdapter> adapter = diagnostic_capability(simulator, profile);
      // A profile is foreign when it belongs exclusively to the other simulator, and then no
      // adapter exists. Names in neither set, such as "default", must work on both.
      const bool foreign = simulator == "msfs" ? xplane_only.contains(profile) : msfs_only.contains(profile);
      if (foreign) {
        EXPECT_FALSE(adapter);
        continue;
      }
      ASSERT_TRUE(adapter);
      EXPECT_EQ(adapter->simulator, simulator);
      EXPECT_EQ(adapter->profile, profile);
      EXPECT_TRUE(adapter->accepts(SourceContext{simulator, profile}));
      // An adapter is bound to the exact pair it was made for, so a context from another aircraft
      // is turned away even on the same simulator.
      EXPECT_FALSE(adapter->accepts(SourceContext{simulator, "other"}));
      const bool known = profile != "some_new_aircraft" && profile.size() < 64;
      EXPECT_EQ(adapter->unavailable_reason,
                known ? "no_exact_nav_fma_source_contract" : "unsupported_aircraft_profile");
      // The branch depends on simulator and profile together. Three pairs have sources, and just
      // the fbw_a32nx one is decoded; the other two pass raw values.
      if (simulator == "xplane" && profile == "zibo") {
        EXPECT_EQ(adapter->name, "zibo_pfd_raw_v1");
        EXPECT_EQ(adapter->authority, "SUPPORTED_NOT_PROVEN");
        EXPECT_EQ(adapter->capability, "RAW_ONLY");
        EXPECT_EQ(adapter->sources, std::vector<std::string_view>(ZIBO_SOURCES.begin(), ZIBO_SOURCES.end()));
      } else if (simulator == "xplane" && profile == "levelup") {
        EXPECT_EQ(adapter->name, "levelup_pfd_raw_v1");
        EXPECT_EQ(adapter->authority, "CANDIDATE_SOURCE_NOT_PROVEN");
        EXPECT_EQ(adapter->capability, "RAW_ONLY");
        // Asserted rather than expected because the next check reads element 0, which must exist.
        ASSERT_EQ(adapter->sources.size(), 5u);
        EXPECT_EQ(adapter->sources[0], "laminar/B738/autopilot/pfd_hdg_mode[0]");
      } else if (simulator == "msfs" && profile == "fbw_a32nx") {
        EXPECT_EQ(adapter->name, "fbw_a32nx_fma_shim_v1");
        EXPECT_EQ(adapter->authority, "PINNED_PRODUCER_CONTRACT_INSTALLED_VERSION_UNVERIFIED");
        EXPECT_EQ(adapter->capability, "PROVEN_DECODED");
        EXPECT_EQ(adapter->sources.size(), 4u);
      } else {
        // The remaining profiles still get a named adapter with an empty source list, so a caller
        // can report why nothing is captured.
        EXPECT_EQ(adapter->name, profile + "_source_gap_v1");
        EXPECT_EQ(adapter->authority, "NO_PROVEN_SOURCE");
        EXPECT_EQ(adapter->capability, "NO_PROVEN_SOURCE");
        EXPECT_TRUE(adapter->sources.empty());
      }
    }
  }
  // Malformed profiles and other simulators have no adapter.
  for (const std::string& profile :
       std::vector<std::string>{"", "FBW_A32NX", "1zibo", "_zibo", "zibo-x", std::string(65, 'q')}) {
    SCOPED_TRACE(profile);
    // A profile has to start with a lowercase letter. Uppercase letters, a leading digit or
    // underscore, a hyphen, empty text and a length of 65 are each refused, without being
    // normalised first.
    EXPECT_FALSE(diagnostic_capability("msfs", profile));
  }
  EXPECT_FALSE(diagnostic_capability("p3d", "zibo"));
  // The simulator name is matched by letter case too, so "MSFS" is not taken for "msfs" even with
  // a profile that is supported there.
  EXPECT_FALSE(diagnostic_capability("MSFS", "fbw_a32nx"));
  // Each call gives a new adapter with equal fields.
  EXPECT_EQ(*diagnostic_capability("msfs", "fenix"), *diagnostic_capability("msfs", "fenix"));
}

}  // namespace
}  // namespace flyvane_v2::core::nav_fma_automatic
