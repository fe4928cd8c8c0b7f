/*
 * Pins the canonical sensor inventory, the source specs that profiles write against it, and the
 * definitions built from the two. The inventory tests read the constant table directly, by order,
 * counts and sampled rows. The later ones make sources with source and unverified_source, merge
 * them through build_canonical_definitions and compare rows as JSON text, so a changed field,
 * order or number format shows. The last tests hand such definitions to ProfileCoverageConfig and
 * follow them to single readings of recorded packets. Tests share no mutable state; the helpers
 * only turn specs and definitions into text or look them up.
 */
#include "flyvane_v2/core/coverage/aircraft_profile_coverage_common.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/core/coverage/profile_sensor_coverage_detail.hpp"
#include "support/json.hpp"
#include "support/recorded_msfs_coverage.hpp"

namespace flyvane_v2::core {
namespace {

// Prints a bound the short way the row literals write it. std::to_string gives six decimals, so
// 0.1 arrives as "0.100000" and leaves as "0.1", while 90 goes from "90.000000" over "90." to
// "90". An absent bound is "-", which keeps it apart from a bound of 0.
std::string bound_text(const std::optional<double>& bound) {
  if (!bound) return "-";
  std::string text = std::to_string(*bound);
  // The search stops at the decimal point at the latest, so zeros before it survive:
  // "10000.000000" becomes "10000." and not "1".
  text.erase(text.find_last_not_of('0') + 1);
  if (text.ends_with('.')) text.pop_back();
  return text;
}

// One entry as "name|group|meaning|required|unit|kind|min|max|freshness|consumer,consumer".
std::string row_text(const CanonicalSensorSpec& spec) {
  std::string consumers;
  // The separator goes in front of each consumer after the first, told by the text still being
  // empty, so no trailing comma has to be removed.
  for (std::string_view consumer : spec.consumers) consumers += (consumers.empty() ? "" : ",") + std::string(consumer);
  return std::string(spec.name) + "|" + std::string(spec.group) + "|" + std::string(spec.meaning) + "|" +
         std::string(spec.required) + "|" + std::string(spec.unit.value_or("<none>")) + "|" +
         std::string(spec.value_kind) + "|" + bound_text(spec.min_value) + "|" + bound_text(spec.max_value) + "|" +
         std::string(spec.freshness_class) + "|" + consumers;
}

// Tallies the inventory by whatever text the callable picks from an entry. A key seen for the
// first time starts at zero, and the map sorts its keys, so the expected tables need not follow
// inventory order.
template <class Field>
std::map<std::string, int> counts(Field field) {
  std::map<std::string, int> out;
  for (const CanonicalSensorSpec& spec : CANONICAL_SENSOR_SPECS) ++out[std::string(field(spec))];
  return out;
}

TEST(CanonicalSensorInventory, GroupsStandInOrderWithTheirCounts) {
  // Fatal on a wrong size, because front and back below need a table that is not empty.
  ASSERT_EQ(CANONICAL_SENSOR_SPECS.size(), 151U);
  EXPECT_EQ(CANONICAL_SENSOR_SPECS.front().name, "latitude");
  EXPECT_EQ(CANONICAL_SENSOR_SPECS.back().name, "doors");
  std::set<std::string_view> names;
  for (const CanonicalSensorSpec& spec : CANONICAL_SENSOR_SPECS) names.insert(spec.name);
  // The set drops repeats, so a size equal to the table's proves that no sensor name occurs twice.
  EXPECT_EQ(names.size(), 151U);

  // Groups in order of first appearance; only engines and reversers interleave.
  std::vector<std::pair<std::string, int>> runs;
  // Run-length counting: a new run opens when the group differs from the last run's. A group that
  // returns later gets a second run instead of being added to its first, which is how a misplaced
  // entry becomes visible.
  for (const CanonicalSensorSpec& spec : CANONICAL_SENSOR_SPECS) {
    if (runs.empty() || runs.back().first != spec.group) runs.emplace_back(spec.group, 0);
    ++runs.back().second;
  }
  // These three groups fill positions 1 to 54 (24 + 16 + 14), the offset the engine family test
  // counts from.
  std::vector<std::pair<std::string, int>> expected = {{"Flight State", 24}, {"Gear/Flaps", 16}, {"Spoilers/Brakes", 14}};
  // Each engine contributes eight entries and then its four reverser entries, so the pair of runs
  // repeats four times. That is 48 entries, ending at position 102.
  for (int engine = 1; engine <= 4; ++engine) {
    expected.emplace_back("Engines", 8);
    expected.emplace_back("Reversers", 4);
  }
  // The remaining groups add 15 + 5 + 3 + 4 + 18 + 4 = 49 entries, which brings the sum of the
  // runs to 151.
  for (const auto& run : std::vector<std::pair<std::string, int>>{{"Lights", 15},
                                                                  {"Passenger Signs", 5},
                                                                  {"Transponder", 3},
                                                                  {"Anti-Ice", 4},
                                                                  {"Automation", 18},
                                                                  {"Optional Systems", 4}}) {
    expected.push_back(run);
  }
  EXPECT_EQ(runs, expected);
}

TEST(CanonicalSensorInventory, CountsByClassKindUnitFreshnessAndConsumers) {
  using Counts = std::map<std::string, int>;
  // Each of the three tallies covers the whole inventory: 116 + 10 + 4 + 21 = 151 here. Moving one
  // sensor to another class therefore changes two numbers, and adding a sensor changes one number
  // in each tally.
  EXPECT_EQ(counts([](const auto& s) { return s.required; }),
            (Counts{{"analysis", 116}, {"critical", 10}, {"optional", 4}, {"sop", 21}}));
  // The kinds also sum to 151: 76 + 1 + 38 + 4 + 20 + 12. A kind not listed here would appear as
  // an extra key and fail the comparison.
  EXPECT_EQ(counts([](const auto& s) { return s.value_kind; }),
            (Counts{{"bool", 76}, {"int", 1}, {"number", 38}, {"positive_bool", 4}, {"ratio", 20}, {"scalar", 12}}));
  EXPECT_EQ(counts([](const auto& s) { return s.freshness_class; }), (Counts{{"event", 51}, {"fast", 22}, {"medium", 78}}));
  std::set<std::string> units;
  for (const CanonicalSensorSpec& spec : CANONICAL_SENSOR_SPECS) {
    // Fatal, because the next statement dereferences the unit. It also states a rule of the
    // inventory: each entry names a unit, even a switch, whose unit is "bool".
    ASSERT_TRUE(spec.unit.has_value()) << spec.name;
    units.emplace(*spec.unit);
  }
  // The closed set of unit spellings. A new spelling fails here, and so does dropping the last
  // sensor that uses one of these.
  EXPECT_EQ(units, (std::set<std::string>{"bool", "degC", "deg", "dots", "fpm", "ft", "g", "index", "kg_s", "kt", "mach",
                                          "mode", "pct", "psi", "ratio", "state"}));

  std::vector<std::string> named_consumers;
  for (const CanonicalSensorSpec& spec : CANONICAL_SENSOR_SPECS) {
    // Copied into a vector so that it compares with the usual pair by length and order. The same
    // two consumers in reverse order would count as a difference.
    const std::vector<std::string_view> consumers(spec.consumers.begin(), spec.consumers.end());
    if (consumers != std::vector<std::string_view>{"diagnostics", "evidence"}) named_consumers.emplace_back(spec.name);
  }
  // The nine sensors with a consumer list of their own, in inventory order because the loop
  // collects them that way. Giving another sensor a special consumer means adding it at its place
  // here.
  EXPECT_EQ(named_consumers, (std::vector<std::string>{"latitude", "longitude", "radio_altitude", "on_ground",
                                                       "vertical_g", "engine_1_running", "engine_2_running",
                                                       "engine_3_running", "engine_4_running"}));
}

TEST(CanonicalSensorInventory, RangesAreWholeExceptSimRateAndAbsentOnDiscreteAndAutomationEntries) {
  for (const CanonicalSensorSpec& spec : CANONICAL_SENSOR_SPECS) {
    SCOPED_TRACE(std::string(spec.name));
    // Bounds come as a pair or not at all; a canonical entry is never open at one end. A source
    // may still replace just one of the two, as the partial table test shows.
    EXPECT_EQ(spec.min_value.has_value(), spec.max_value.has_value());
    // Kinds that have no numeric range. The kind "int" is not among them, so flap_handle_index
    // keeps its 0 to 20.
    const bool discrete = spec.value_kind == "bool" || spec.value_kind == "positive_bool" || spec.value_kind == "scalar";
    // Automation entries have no range even when they are numbers: selected_speed in kt carries
    // neither bound.
    if (discrete || spec.group == "Automation") { EXPECT_FALSE(spec.min_value.has_value()); }
    // Truncation leaves a whole number unchanged, so equality means no fraction. Only the minimum
    // of sim_rate, 0.1, is exempt; its maximum of 128 is still checked on the next line.
    if (spec.min_value && spec.name != "sim_rate") { EXPECT_EQ(*spec.min_value, std::trunc(*spec.min_value)); }
    if (spec.max_value) { EXPECT_EQ(*spec.max_value, std::trunc(*spec.max_value)); }
    // An absent minimum does not equal 0.0, so this also demands that a ratio has a range.
    // Together with the Automation rule above, no Automation entry can be a ratio. The speedbrake
    // handle is exempt because it starts at -1.
    if (spec.value_kind == "ratio" && spec.name != "speedbrake_handle") { EXPECT_EQ(spec.min_value, 0.0); }
  }
}

// Sampled rows, each family's rule among them, at their positions (1-based).
TEST(CanonicalSensorInventory, SampledRowsAtTheirPositions) {
  // Several rows sit on the edges between groups, where an inserted or lost entry shows first: 40
  // and 41 between gear and spoilers, 102 and 103 between the last reverser and the lights, 117
  // and 118 between lights and signs.
  const std::vector<std::pair<std::size_t, std::string>> rows = {
      {1, "latitude|Flight State|Aircraft latitude.|critical|deg|number|-90|90|fast|position,diagnostics"},
      {3,
       "pressure_altitude|Flight State|Pressure/MSL altitude, never a radio-altitude replacement.|analysis|ft|number|"
       "-2000|70000|fast|diagnostics,evidence"},
      {5,
       "radio_altitude|Flight State|Radio altitude; missing airborne zero stays unavailable.|critical|ft|number|0|"
       "10000|fast|phase,stable approach,touchdown,diagnostics"},
      {17, "wow|Flight State|Aggregate weight-on-wheels state.|critical|bool|bool|-|-|fast|diagnostics,evidence"},
      {18, "wow_nose|Flight State|Nose gear weight-on-wheels state.|analysis|bool|bool|-|-|fast|diagnostics,evidence"},
      {20, "wow_right|Flight State|Right gear weight-on-wheels state.|analysis|bool|bool|-|-|fast|diagnostics,evidence"},
      {21, "sim_rate|Flight State|Simulator time rate.|analysis|ratio|number|0.1|128|fast|diagnostics,evidence"},
      {24, "vertical_g|Flight State|Vertical acceleration.|critical|g|number|-5|10|fast|touchdown,diagnostics"},
      {27,
       "left_main_gear_position|Gear/Flaps|Actual left main gear deploy ratio.|sop|ratio|ratio|0|1|medium|"
       "diagnostics,evidence"},
      {34, "flap_handle_index|Gear/Flaps|Raw flap handle index.|analysis|index|int|0|20|medium|diagnostics,evidence"},
      {40,
       "landing_configuration|Gear/Flaps|Validated aircraft landing configuration.|sop|mode|scalar|-|-|medium|"
       "diagnostics,evidence"},
      {41, "speedbrake_handle|Spoilers/Brakes|Speedbrake handle position.|analysis|ratio|ratio|-1|1|medium|"
           "diagnostics,evidence"},
      {55, "engine_1_running|Engines|Engine 1 combustion/running state.|sop|bool|bool|-|-|medium|phase,SOP,diagnostics"},
      {59, "engine_1_egt|Engines|Engine 1 exhaust-gas temperature.|analysis|degC|number|-100|1500|medium|"
           "diagnostics,evidence"},
      {67, "engine_2_running|Engines|Engine 2 combustion/running state.|sop|bool|bool|-|-|medium|phase,SOP,diagnostics"},
      {86, "engine_3_anti_ice|Engines|Engine 3 anti-ice state.|analysis|bool|bool|-|-|event|diagnostics,evidence"},
      {89, "reverser_3_deployed|Reversers|Engine 3 actual reverser deployment.|analysis|bool|positive_bool|-|-|medium|"
           "diagnostics,evidence"},
      {91, "engine_4_running|Engines|Engine 4 combustion/running state.|sop|bool|bool|-|-|medium|phase,SOP,diagnostics"},
      {97, "throttle_4|Engines|Engine 4 throttle lever position.|analysis|ratio|ratio|0|1|medium|diagnostics,evidence"},
      {102, "reverser_4_ratio|Reversers|Engine 4 reverser deploy ratio.|analysis|ratio|ratio|0|1|medium|"
            "diagnostics,evidence"},
      {103, "beacon|Lights|Beacon light state.|sop|bool|bool|-|-|event|diagnostics,evidence"},
      {106, "strobe_mode|Lights|Strobe technical selector mode.|analysis|mode|scalar|-|-|event|diagnostics,evidence"},
      {116, "landing_lights|Lights|Validated aggregate landing-light state.|sop|bool|bool|-|-|event|diagnostics,evidence"},
      {117, "wing_light|Lights|Wing light state.|analysis|bool|bool|-|-|event|diagnostics,evidence"},
      {118, "seatbelt_mode|Passenger Signs|Seatbelt technical selector mode.|analysis|mode|scalar|-|-|event|"
            "diagnostics,evidence"},
      {119, "seatbelt_on|Passenger Signs|Validated seatbelt sign state.|sop|bool|bool|-|-|event|diagnostics,evidence"},
      {122, "ped_no_mobile|Passenger Signs|PED/no-mobile or emergency-exit sign state.|analysis|bool|bool|-|-|event|"
            "diagnostics,evidence"},
      {123, "transponder_mode|Transponder|Transponder operating mode.|sop|mode|scalar|-|-|event|diagnostics,evidence"},
      {124, "altitude_reporting|Transponder|Transponder altitude-reporting state.|analysis|bool|bool|-|-|event|"
            "diagnostics,evidence"},
      {125, "transponder_ta_ra|Transponder|Validated TA/RA state.|sop|bool|bool|-|-|event|diagnostics,evidence"},
      {129, "pitot_static_heat|Anti-Ice|Pitot/static heat state.|analysis|bool|bool|-|-|event|diagnostics,evidence"},
      {140, "lateral_mode|Automation|Active lateral mode.|analysis|mode|scalar|-|-|event|diagnostics,evidence"},
      {142, "selected_speed|Automation|Selected speed.|analysis|kt|number|-|-|medium|diagnostics,evidence"},
      {147, "glideslope_deviation|Automation|Glideslope deviation.|analysis|dots|number|-|-|medium|diagnostics,evidence"},
      {150, "external_power|Optional Systems|External power state.|optional|bool|bool|-|-|event|diagnostics,evidence"},
      {151, "doors|Optional Systems|Door states/indexes.|optional|state|scalar|-|-|event|diagnostics,evidence"},
  };
  // The table is indexed from zero, so position 103, the beacon, is read at index 102. The failure
  // message gives the position as listed.
  for (const auto& [position, expected] : rows) {
    EXPECT_EQ(row_text(CANONICAL_SENSOR_SPECS[position - 1]), expected) << "position " << position;
  }
}

// The engine family: position 54 + 12 (n - 1) + k holds the k-th entry of engine n.
TEST(CanonicalSensorInventory, EngineFamilyRepeatsOneTablePerEngine) {
  // The twelve entries of one engine in table order: eight for the engine, then four for its
  // reverser. "throttle" only holds the seventh place, since that name is built differently below.
  const std::vector<std::string> suffixes = {"running",  "starter",   "n1",         "n2",         "egt",      "fuel_flow",
                                             "throttle", "anti_ice",  "commanded",  "in_transit", "deployed", "ratio"};
  for (int n = 1; n <= 4; ++n) {
    for (std::size_t k = 1; k <= 12; ++k) {
      // For n = 3 and k = 11 the index is 54 + 24 + 11 - 1 = 88, which is position 89,
      // reverser_3_deployed. The sampled rows list the same sensor there.
      const CanonicalSensorSpec& spec = CANONICAL_SENSOR_SPECS[54 + 12 * (n - 1) + k - 1];
      const std::string index = std::to_string(n);
      // The seventh entry has to be tested first, because it would also satisfy k <= 8. Its name
      // puts the number last: throttle_3, not engine_3_throttle.
      const std::string expected = k == 7   ? "throttle_" + index
                                   : k <= 8 ? "engine_" + index + "_" + suffixes[k - 1]
                                            : "reverser_" + index + "_" + suffixes[k - 1];
      EXPECT_EQ(spec.name, expected);
      // Reverser meanings begin with the engine too, so this holds for all twelve. The blank after
      // the number makes the match end on the whole number.
      EXPECT_TRUE(spec.meaning.starts_with("Engine " + index + " ")) << spec.meaning;
      EXPECT_EQ(spec.group, k <= 8 ? "Engines" : "Reversers") << expected;
    }
  }
}

// Source specs and definitions as JSON, every field in order, so a row compares with one literal.
Json texts(const std::vector<std::string>& values) { return Json(values); }
// Null stands for an absent value, while a present empty string stays "". The merge tests depend
// on that difference, since an empty unit overrides the canonical one.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
// Written as arrays of two instead of an object, so a raw value may be a number such as 0 and the
// order of the pairs is kept.
Json pairs(const std::vector<std::pair<Json, Json>>& values) {
  Json out = Json::array();
  for (const auto& [raw, decoded] : values) out.push_back(Json::array({raw, decoded}));
  return out;
}

// The keys are shortened names, and their order is the order of the assignments, which the
// expected literals repeat. A field added to the spec escapes these tests until it gets a line
// here and a place in the literals.
std::string spec_text(const SensorSourceSpec& spec) {
  Json doc = Json::object();
  doc["candidates"] = texts(spec.candidates);
  doc["exact"] = texts(spec.exact_candidates);
  doc["unverified"] = texts(spec.unverified_candidates);
  doc["sample_attr"] = optional_text(spec.sample_attr);
  doc["unit"] = optional_text(spec.unit);
  doc["kind"] = optional_text(spec.value_kind);
  // The bounds go in as they are and not through a double, so 5 prints as 5, 0.5 as 0.5 and an
  // absent bound as null.
  doc["min"] = spec.min_value;
  doc["max"] = spec.max_value;
  doc["freshness"] = optional_text(spec.freshness_class);
  doc["fallback"] = spec.fallback_policy;
  doc["confidence"] = spec.source_confidence;
  doc["evidence"] = spec.evidence;
  doc["missing"] = spec.support_when_missing;
  doc["decoder"] = pairs(spec.decoder_values);
  doc["aggregate"] = optional_text(spec.aggregate);
  doc["notes"] = spec.notes;
  return test::compact_text(doc);
}

// The counterpart of spec_text for a finished definition, which adds what comes from the canonical
// entry: name, group, meaning, class and consumers. Kind and freshness are plain text here and not
// optional, because the merge has settled them by now.
std::string definition_text(const ProfileSensorDefinition& d) {
  Json doc = Json::object();
  doc["name"] = d.name;
  doc["group"] = d.group;
  doc["meaning"] = d.meaning;
  doc["required"] = d.required;
  doc["candidates"] = texts(d.candidates);
  doc["exact"] = texts(d.exact_candidates);
  doc["unverified"] = texts(d.unverified_candidates);
  doc["sample_attr"] = optional_text(d.sample_attr);
  doc["unit"] = optional_text(d.unit);
  doc["kind"] = d.value_kind;
  doc["min"] = d.min_value;
  doc["max"] = d.max_value;
  doc["allowed"] = Json(d.allowed_values);
  doc["decoder"] = pairs(d.decoder_values);
  doc["freshness"] = d.freshness_class;
  doc["fallback"] = d.fallback_policy;
  doc["consumers"] = texts(d.consumers);
  doc["scope"] = d.variant_scope;
  doc["evidence"] = d.evidence;
  doc["missing"] = d.support_when_missing;
  doc["confidence"] = d.source_confidence;
  doc["aggregate"] = optional_text(d.aggregate);
  doc["notes"] = d.notes;
  return test::compact_text(doc);
}

// Searches from the front and returns a reference into the vector passed in, so that vector has to
// outlive the result. An unknown name throws, which fails the test with the name in the message
// instead of comparing against an empty row.
const ProfileSensorDefinition& named(const std::vector<ProfileSensorDefinition>& definitions, std::string_view name) {
  for (const ProfileSensorDefinition& definition : definitions) {
    if (definition.name == name) return definition;
  }
  throw std::out_of_range("no definition " + std::string(name));
}

// A small configuration in which only the definitions vary between callers. They are taken by
// value, so one test can copy its list in and another can move it. The constructor checks what it
// receives and may throw.
ProfileCoverageConfig test_config(std::vector<ProfileSensorDefinition> definitions) {
  return ProfileCoverageConfig({.profile = "test",
                                .adapter_label = "Test",
                                .coverage_schema = "c",
                                .transitions_schema = "t",
                                .definitions = std::move(definitions),
                                .variant_detector = {},
                                .unknown_variant = "unknown",
                                .real_validation_status = "unvalidated"});
}

TEST(SensorSourceSpecs, CandidatesKeptAsWrittenAndSelectionsFollowCandidateOrder) {
  using Texts = std::vector<std::string>;
  // The first three lists are the arguments; the want_ lists are what the built spec must hold.
  struct Row {
    const char* name;
    Texts candidates, exact, unverified;
    Texts want_candidates, want_exact, want_unverified;
  };
  // In the row on candidate order, the exact list C, X, A is read against the candidates A, B, C:
  // A and C remain in that order, and X goes because it is no candidate. The doubled B of the
  // unverified list comes out once. With no candidates at all, both selections end up empty.
  const std::vector<Row> rows = {
      // Empty, blank and Python-white-space-only candidates go (U+00A0, U+001C); repeats keep the first place.
      {"blank and repeated", {"A", "", "  ", "\t\n", "\xc2\xa0", "\x1c", "B", "A"}, {"A"}, {}, {"A", "B"}, {"A"}, {}},
      {"surrounding blanks are part of the key", {" A ", "A", " A "}, {"A"}, {" A "}, {" A ", "A"}, {"A"}, {" A "}},
      {"selections compared unchanged", {" A "}, {"A"}, {"A "}, {" A "}, {}, {}},
      {"candidate order, strangers dropped",
       {"A", "B", "C"},
       {"C", "X", "A"},
       {"B", "B"},
       {"A", "B", "C"},
       {"A", "C"},
       {"B"}},
      {"no candidates", {}, {"A"}, {"A"}, {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both selections are filtered in the same call, after the candidates have been cleaned, so a
    // selection can never name a key that the spec does not hold.
    const SensorSourceSpec spec = source(row.candidates, {.exact = row.exact, .unverified = row.unverified});
    EXPECT_EQ(spec.candidates, row.want_candidates);
    EXPECT_EQ(spec.exact_candidates, row.want_exact);
    EXPECT_EQ(spec.unverified_candidates, row.want_unverified);
  }
}

TEST(SensorSourceSpecs, SourceDefaultsAndEveryOptionPassUnchanged) {
  // Only the candidate is given, so the rest are the defaults. The candidate is not taken as exact
  // by itself, and a missing value means "unavailable", not "unsupported".
  EXPECT_EQ(spec_text(source({"A"})),
            R"({"candidates":["A"],"exact":[],"unverified":[],"sample_attr":null,"unit":null,"kind":null,)"
            R"("min":null,"max":null,"freshness":null,"fallback":"none","confidence":"medium",)"
            R"("evidence":"repository_transport_contract","missing":"unavailable","decoder":[],"aggregate":null,)"
            R"("notes":""})");
  // Nothing is checked: a minimum above the maximum, an unknown kind, class or aggregate stay as given.
  const SensorSourceSpec spec = source({"A", "B"}, {.exact = {"A", "B"},
                                                    .unverified = {"B"},
                                                    .sample_attr = "lat",
                                                    .unit = "",
                                                    .kind = "mystery",
                                                    .minimum = 5,
                                                    .maximum = 0.5,
                                                    .freshness = "sluggish",
                                                    .fallback = "verified_generic_simconnect",
                                                    .confidence = "high",
                                                    .evidence = "existing_connector_generic_simconnect_contract",
                                                    .support_when_missing = "unsupported",
                                                    .decoder = {{0, "off"}, {1, true}},
                                                    .aggregate = "any_of_them",
                                                    .notes = "a note"});
  // The empty unit stays "" instead of turning into null, and the decoder keeps its types: 0 and 1
  // remain numbers and true a boolean. B stands in both selections, so exact and unverified do not
  // exclude each other.
  EXPECT_EQ(spec_text(spec),
            R"({"candidates":["A","B"],"exact":["A","B"],"unverified":["B"],"sample_attr":"lat","unit":"",)"
            R"("kind":"mystery","min":5,"max":0.5,"freshness":"sluggish","fallback":"verified_generic_simconnect",)"
            R"("confidence":"high","evidence":"existing_connector_generic_simconnect_contract",)"
            R"("missing":"unsupported","decoder":[[0,"off"],[1,true]],"aggregate":"any_of_them","notes":"a note"})");
}

TEST(SensorSourceSpecs, UnverifiedSourceIsExactUnverifiedEventAndUnsupportedWhenMissing) {
  // One cleaned candidate list fills all three lists: the empty text and the second "L:A" go, and
  // " L:B" keeps its leading blank. Unlike with source, a kind and a freshness class are set even
  // when the caller names neither, so both override the canonical entry in a merge.
  EXPECT_EQ(spec_text(unverified_source({"L:A", "", "L:A", " L:B"}, {.notes = "pending flight"})),
            R"({"candidates":["L:A"," L:B"],"exact":["L:A"," L:B"],"unverified":["L:A"," L:B"],"sample_attr":null,)"
            R"("unit":null,"kind":"number","min":null,"max":null,"freshness":"event","fallback":"none",)"
            R"("confidence":"unknown","evidence":"transport_or_semantics_pending_controlled_flight",)"
            R"("missing":"unsupported","decoder":[],"aggregate":null,"notes":"pending flight"})");
  // Kind and bounds are the caller's to choose.
  const SensorSourceSpec spec =
      unverified_source({"L:A"}, {.notes = "n", .kind = "percent_ratio", .minimum = 0, .maximum = 1.5});
  EXPECT_EQ(spec.value_kind, "percent_ratio");
  // Compared as text, which also pins that the lower bound prints as 0 without a decimal point.
  EXPECT_EQ(test::compact_text(Json::array({spec.min_value, spec.max_value})), "[0,1.5]");
}

TEST(CanonicalDefinitions, EmptyTableMakesEveryCanonicalSensorUnsupported) {
  // The second argument becomes the evidence of each sensor that has no source, which here is all
  // of them.
  const std::vector<ProfileSensorDefinition> definitions = build_canonical_definitions({}, "no_verified_test_source");
  // Fatal on a mismatch, because the loop reads both lists with the same index.
  ASSERT_EQ(definitions.size(), CANONICAL_SENSOR_SPECS.size());
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    const ProfileSensorDefinition& d = definitions[i];
    const CanonicalSensorSpec& spec = CANONICAL_SENSOR_SPECS[i];
    SCOPED_TRACE(d.name);
    EXPECT_EQ(d.name, spec.name);
    // Converted as an optional, so an absent canonical unit would be expected to stay absent and
    // not to become empty text.
    EXPECT_EQ(d.unit, std::optional<std::string>(spec.unit));
    EXPECT_EQ(d.value_kind, spec.value_kind);
    EXPECT_EQ(d.freshness_class, spec.freshness_class);
    EXPECT_EQ(std::vector<std::string>(spec.consumers.begin(), spec.consumers.end()), d.consumers);
    // This is what sets a sensor without a source apart from one whose source delivered nothing,
    // where the default is "unavailable".
    EXPECT_EQ(d.support_when_missing, "unsupported");
    EXPECT_EQ(d.source_confidence, "unknown");
    EXPECT_EQ(d.evidence, "no_verified_test_source");
    // The fields only a source can supply stay empty. Canonical fields are still carried over, as
    // the bounds of latitude below show.
    EXPECT_TRUE(d.candidates.empty() && !d.sample_attr && d.decoder_values.empty() && !d.aggregate);
  }
  // Whole rows: the inventory's whole-number bounds stay integers, sim_rate's 0.1 a real.
  EXPECT_EQ(definition_text(definitions[0]),
            R"({"name":"latitude","group":"Flight State","meaning":"Aircraft latitude.","required":"critical",)"
            R"("candidates":[],"exact":[],"unverified":[],"sample_attr":null,"unit":"deg","kind":"number",)"
            R"("min":-90,"max":90,"allowed":[],"decoder":[],"freshness":"fast","fallback":"none",)"
            R"("consumers":["position","diagnostics"],"scope":"common","evidence":"no_verified_test_source",)"
            R"("missing":"unsupported","confidence":"unknown","aggregate":null,"notes":""})");
  EXPECT_EQ(test::compact_text(
                Json::array({named(definitions, "sim_rate").min_value, named(definitions, "sim_rate").max_value,
                             named(definitions, "doors").min_value})),
            "[0.1,128,null]");

  // A member without a single source is still a valid configuration, its manifest the same rows.
  const ProfileCoverageConfig config = test_config(definitions);
  // Row 0 is latitude because the manifest keeps the order of the definitions. The manifest nests
  // the bounds under validator and range instead of listing them flat.
  const Json& latitude = config.manifest()->at(0);
  EXPECT_EQ(test::compact_text(latitude.at("validator").at("range")), R"({"min":-90,"max":90})");
  EXPECT_EQ(latitude.at("confidence"), "unknown");
}

TEST(CanonicalDefinitions, PartialTableTakesEachSourceOverItsCanonicalEntry) {
  // Each entry exercises one merge rule. For latitude the given minimum 0 replaces -90, while the
  // maximum, not given, stays 90; the empty unit replaces "deg", but the empty freshness falls
  // back to "fast". A null entry, as for bank, counts the same as no entry.
  const SensorSourceTable sources{
      // A present unit or bound wins even when empty or zero; an empty freshness keeps the canonical class.
      {"latitude", source({"PLANE LATITUDE", "GPS POSITION LAT"}, {.exact = {"PLANE LATITUDE"},
                                                                   .sample_attr = "lat",
                                                                   .unit = "",
                                                                   .minimum = 0,
                                                                   .freshness = "",
                                                                   .fallback = "verified_generic_simconnect",
                                                                   .confidence = "high",
                                                                   .evidence = "e",
                                                                   .decoder = {{1, 2}},
                                                                   .aggregate = "all_exact_any",
                                                                   .notes = "n"})},
      // A canonical selector read through an unverified source becomes a number of class "event".
      {"lateral_mode", unverified_source({"L:AP_LAT"}, {.notes = "pending"})},
      {"flap_handle_index", source({"FLAPS"}, {.kind = "percent_ratio", .maximum = 30.5, .freshness = "slow"})},
      // A source without candidates is still a source, not an unsupported sensor.
      {"engine_1_n1", source({})},
      {"bank", std::nullopt},
      {"not_a_canonical_sensor", source({"Z"})},
  };
  const std::vector<ProfileSensorDefinition> definitions = build_canonical_definitions(sources, "none_verified");
  ASSERT_EQ(definitions.size(), CANONICAL_SENSOR_SPECS.size());
  // Order and length come from the inventory and not from the table, so the entry with a name
  // outside the inventory adds no row.
  for (std::size_t i = 0; i < definitions.size(); ++i) EXPECT_EQ(definitions[i].name, CANONICAL_SENSOR_SPECS[i].name);

  // For flap_handle_index only the maximum was given, so 30.5 replaces 20 while the minimum 0 is
  // canonical. lateral_mode keeps its canonical unit "mode", because its source names none, but
  // its kind changes from "scalar" to "number".
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"latitude",
       R"({"name":"latitude","group":"Flight State","meaning":"Aircraft latitude.","required":"critical",)"
       R"("candidates":["PLANE LATITUDE","GPS POSITION LAT"],"exact":["PLANE LATITUDE"],"unverified":[],)"
       R"("sample_attr":"lat","unit":"","kind":"number","min":0,"max":90,"allowed":[],"decoder":[[1,2]],)"
       R"("freshness":"fast","fallback":"verified_generic_simconnect","consumers":["position","diagnostics"],)"
       R"("scope":"common","evidence":"e","missing":"unavailable","confidence":"high",)"
       R"("aggregate":"all_exact_any","notes":"n"})"},
      {"lateral_mode",
       R"({"name":"lateral_mode","group":"Automation","meaning":"Active lateral mode.","required":"analysis",)"
       R"("candidates":["L:AP_LAT"],"exact":["L:AP_LAT"],"unverified":["L:AP_LAT"],"sample_attr":null,)"
       R"("unit":"mode","kind":"number","min":null,"max":null,"allowed":[],"decoder":[],"freshness":"event",)"
       R"("fallback":"none","consumers":["diagnostics","evidence"],"scope":"common",)"
       R"("evidence":"transport_or_semantics_pending_controlled_flight","missing":"unsupported",)"
       R"("confidence":"unknown","aggregate":null,"notes":"pending"})"},
      {"flap_handle_index",
       R"({"name":"flap_handle_index","group":"Gear/Flaps","meaning":"Raw flap handle index.","required":"analysis",)"
       R"("candidates":["FLAPS"],"exact":[],"unverified":[],"sample_attr":null,"unit":"index",)"
       R"("kind":"percent_ratio","min":0,"max":30.5,"allowed":[],"decoder":[],"freshness":"slow",)"
       R"("fallback":"none","consumers":["diagnostics","evidence"],"scope":"common",)"
       R"("evidence":"repository_transport_contract","missing":"unavailable","confidence":"medium",)"
       R"("aggregate":null,"notes":""})"},
      {"engine_1_n1",
       R"({"name":"engine_1_n1","group":"Engines","meaning":"Engine 1 N1.","required":"analysis",)"
       R"("candidates":[],"exact":[],"unverified":[],"sample_attr":null,"unit":"pct","kind":"number",)"
       R"("min":0,"max":150,"allowed":[],"decoder":[],"freshness":"medium","fallback":"none",)"
       R"("consumers":["diagnostics","evidence"],"scope":"common","evidence":"repository_transport_contract",)"
       R"("missing":"unavailable","confidence":"medium","aggregate":null,"notes":""})"},
      {"bank", R"({"name":"bank","group":"Flight State","meaning":"Bank attitude.","required":"analysis",)"
               R"("candidates":[],"exact":[],"unverified":[],"sample_attr":null,"unit":"deg","kind":"number",)"
               R"("min":-180,"max":180,"allowed":[],"decoder":[],"freshness":"fast","fallback":"none",)"
               R"("consumers":["diagnostics","evidence"],"scope":"common","evidence":"none_verified",)"
               R"("missing":"unsupported","confidence":"unknown","aggregate":null,"notes":""})"},
  };
  for (const auto& [name, expected] : rows) EXPECT_EQ(definition_text(named(definitions, name)), expected);

  std::size_t unsupported = 0;
  for (const ProfileSensorDefinition& d : definitions) {
    // Both conditions are needed: lateral_mode is unsupported as well, but through its own source
    // and with that source's evidence, so it must not be counted.
    unsupported += d.support_when_missing == "unsupported" && d.evidence == "none_verified" ? 1 : 0;
    // "Z" belongs to the name outside the inventory, so its candidates must not turn up under
    // another sensor.
    EXPECT_NE(d.candidates, std::vector<std::string>{"Z"}) << d.name;
  }
  // Four entries act as sources: latitude, lateral_mode, flap_handle_index and engine_1_n1. The
  // null entry for bank and the unknown name do not reduce the count, which leaves 151 - 4 = 147.
  EXPECT_EQ(unsupported, CANONICAL_SENSOR_SPECS.size() - 4);
}

// Nothing checks a source's freshness class when the definitions are built; the configuration
// refuses a class outside the four once, when it is built.
TEST(CanonicalDefinitions, ConfigurationRefusesAnUnknownFreshnessClassTheBuildPassedThrough) {
  std::vector<ProfileSensorDefinition> definitions =
      build_canonical_definitions({{"paused", source({"PAUSED"}, {.freshness = "sluggish"})}}, "none");
  // Shows that the build let the class through unchanged, so the exception below can only come
  // from the configuration.
  EXPECT_EQ(named(definitions, "paused").freshness_class, "sluggish");
  // Caught by hand and not with a throw macro, because the message is compared too.
  try {
    (void)test_config(std::move(definitions));
    // Reached only when the constructor did not throw; without it an accepted configuration would
    // pass the test unnoticed.
    ADD_FAILURE() << "accepted";
  } catch (const UnknownFreshnessClassError& error) {
    // The message has the form of a Python KeyError, with the refused class in single quotes. Code
    // that compares this text depends on the exact wording.
    EXPECT_STREQ(error.what(), "KeyError: 'sluggish'");
  }
}

// The configuration the coverage benchmarks record through: accepted, and each of its 45 sources
// supported on every recorded packet, so a benchmark of it measures readings, not misses.
TEST(RecordedMsfsCoverage, ConfigurationIsAcceptedAndEverySourceReadsTheRecordedPackets) {
  const ProfileCoverageConfig config = test::recorded_msfs_coverage_config();
  ASSERT_EQ(config.definitions().size(), CANONICAL_SENSOR_SPECS.size());
  EXPECT_EQ(config.manifest()->size(), CANONICAL_SENSOR_SPECS.size());
  const SensorSourceTable sources = test::recorded_msfs_coverage_sources();
  EXPECT_EQ(sources.size(), 45U);

  const std::vector<std::string> lines = test::fixture_lines("msfs_packets.jsonl");
  // With no packets the loop would check nothing and the test would pass, so an empty fixture is a
  // failure.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    const Json payload = test::parse_json(line);
    SCOPED_TRACE("packet " + payload.at("packet_sequence").dump());
    // Detected anew for each packet, since the variant is read from the payload.
    const std::string variant = config.detect_variant(payload);
    // The inputs hold a pointer to the payload, so the payload must live as long as they do. The
    // epoch is the packet's own ts and not the clock, which keeps old recordings readable at
    // whatever time the test runs.
    const profile_sensor_coverage::ReadingInputs inputs{
        .payload = &payload, .allowed = true, .variant = variant, .epoch = payload.at("ts").get<double>()};
    std::size_t supported = 0;
    for (const ProfileSensorDefinition& definition : config.definitions()) {
      const SensorReading reading = profile_sensor_coverage::reading(config, definition, inputs);
      // Looks only for the key, so a null entry in this table would be expected to read as
      // supported, unlike in the merge, where it means no source.
      const bool sourced = sources.contains(definition.name);
      EXPECT_EQ(reading.support, sourced ? "supported" : "unsupported") << definition.name << " " << reading.reason;
      supported += reading.support == "supported" ? 1 : 0;
    }
    // Adds what the check per definition cannot see: a source whose name is not in the inventory
    // gets no definition, and the count would then stay below 45.
    EXPECT_EQ(supported, sources.size());
  }
}

}  // namespace
}  // namespace flyvane_v2::core
