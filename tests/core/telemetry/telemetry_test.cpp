/*
 * Exercises the 217-field TelemetrySample record, from its field name table to its conversions,
 * comparison, copying and text form. The name table is the common thread: lookups have to invert
 * it, dictionary keys have to follow its order, and the expected text is built by walking it. The
 * copy and move tests fill samples through the field list include, so their input follows the
 * record, and they judge results with the equality operator, which has a test of its own. A change
 * in field order or count therefore shows in several tests.
 */
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"

#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

// Turns a field into its zero-based position, the same index that reads
// kTelemetrySampleFieldNames, so lookups can be compared with table positions.
constexpr std::size_t index_of(TelemetryField field) { return static_cast<std::size_t>(field); }

using ::flyvane_v2::test::keys_of;

TEST(TelemetryFieldTable, HasTheFixedOrderWithAnchorsAcrossTheRecord) {
  // Fails the build rather than the run when the count changes; the anchors below then need
  // renumbering too.
  static_assert(kTelemetrySampleFieldCount == 217);
  ASSERT_EQ(kTelemetrySampleFieldNames.size(), 217u);

  // No. -> name, from the start, the middle and the end of the declared order.
  const std::map<std::size_t, std::string_view> anchors{
      {1, "sim"},
      {2, "ts"},
      {3, "lat"},
      {29, "on_ground"},
      {53, "vertical_g"},
      {80, "sim_rate"},
      {103, "vertical_profile_context"},
      {111, "integrity_state"},
      {114, "logical_ts"},
      {144, "engine_running"},
      {159, "reverser_capability"},
      {172, "fenix_approach_candidate"},
      {204, "transponder_code"},
      {212, "fuel_tank_kg"},
      {217, "aircraft_capabilities"},
  };
  // Anchors count from 1 while the table counts from 0: on_ground is number 29, so it must sit at
  // index 28 and its enum value must be 28 as well. Both directions are checked, name by position
  // and position by name.
  for (const auto& [number, name] : anchors) {
    SCOPED_TRACE(number);
    EXPECT_EQ(kTelemetrySampleFieldNames[number - 1], name);
    const auto field = telemetry_sample_field(name);
    // Has to stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(index_of(*field), number - 1);
  }
  EXPECT_EQ(kTelemetrySampleFieldNames.back(), "aircraft_capabilities");
  EXPECT_EQ(telemetry_field_name(TelemetryField::aircraft_capabilities), "aircraft_capabilities");
}

TEST(TelemetryFieldTable, NamesAreUniqueAndLookUpExactly) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kTelemetrySampleFieldCount; ++i) {
    const std::string_view name = kTelemetrySampleFieldNames[i];
    // insert gives second == false for a name already seen. A duplicate would also break the round
    // trip below, as one name can only lead back to one index.
    EXPECT_TRUE(seen.insert(name).second) << "duplicate field " << name;
    const auto field = telemetry_sample_field(name);
    ASSERT_TRUE(field.has_value()) << name;
    EXPECT_EQ(index_of(*field), i) << name;
  }
  // Near misses have to give no field: the empty text, another letter case and a trailing space
  // show that the lookup neither folds case nor trims.
  for (std::string_view unknown : {"", "SIM", "lat ", "speed_kts", "to_dict", "__dict__"}) {
    EXPECT_FALSE(telemetry_sample_field(unknown).has_value()) << "'" << unknown << "'";
  }
}

TEST(TelemetrySample, BuiltFromSimAndTsLeavesEveryOtherFieldUnset) {
  const TelemetrySample sample("msfs", 0.0);  // a payload without a timestamp gives 0.0
  const Json dict = sample.to_dict();

  ASSERT_TRUE(dict.is_object());
  ASSERT_EQ(dict.size(), 217u);
  // Comparing as vectors checks the order of the keys, not just which ones are present.
  EXPECT_EQ(keys_of(dict),
            std::vector<std::string>(kTelemetrySampleFieldNames.begin(), kTelemetrySampleFieldNames.end()));
  EXPECT_EQ(dict.at("sim"), "msfs");
  // The kind is checked apart from the value, since get<double>() would also accept an integer 0.
  EXPECT_TRUE(dict.at("ts").is_number_float());
  EXPECT_EQ(dict.at("ts").get<double>(), 0.0);
  // Starts at 2 because positions 0 and 1 are sim and ts, the two that the constructor sets.
  for (std::size_t i = 2; i < kTelemetrySampleFieldCount; ++i) {
    // Unset, never an empty mapping or list and never false.
    EXPECT_TRUE(dict.at(std::string(kTelemetrySampleFieldNames[i])).is_null()) << kTelemetrySampleFieldNames[i];
  }
  EXPECT_FALSE(sample.on_ground.has_value());
  EXPECT_FALSE(sample.engine_running.has_value());
  EXPECT_FALSE(sample.engine_state_evidence.has_value());
}

TEST(TelemetrySample, ToDictKeepsTheKindOfEveryValue) {
  TelemetrySample sample("xplane", 12.5);
  sample.alt_msl_ft = 1000.0;
  sample.flap_index = 2;
  sample.on_ground = false;
  // The list itself is set while its second element is not, so the output must be an array holding
  // a null, not a null in place of the array.
  sample.engine_running = std::vector<std::optional<bool>>{true, std::nullopt};
  sample.oil_temp_c_by_engine = std::vector<std::optional<double>>{85.0, std::nullopt};
  sample.engine_data_status = std::vector<std::string>{"supported", "degraded"};
  sample.reverser_capability = std::vector<bool>{true, false};
  sample.fuel_tank_kg = std::vector<std::optional<double>>{};
  sample.engine_state_evidence = Json{{"engines", Json::array({Json{{"index", 1}, {"running", true}}})}};

  const Json dict = sample.to_dict();
  EXPECT_TRUE(dict.at("alt_msl_ft").is_number_float());  // 1000.0 stays a real
  EXPECT_TRUE(dict.at("flap_index").is_number_integer());
  EXPECT_TRUE(dict.at("on_ground").is_boolean());
  EXPECT_FALSE(dict.at("on_ground").get<bool>());
  EXPECT_EQ(dict.at("engine_running"), Json::array({true, nullptr}));
  EXPECT_EQ(dict.at("oil_temp_c_by_engine"), Json::array({85.0, nullptr}));
  EXPECT_EQ(dict.at("engine_data_status"), Json::array({"supported", "degraded"}));
  EXPECT_EQ(dict.at("reverser_capability"), Json::array({true, false}));
  EXPECT_EQ(dict.at("fuel_tank_kg"), Json::array());  // set but empty is not unset
  EXPECT_EQ(dict.at("engine_state_evidence"), sample.engine_state_evidence.to_json());
  // field_json gives one field by its enum value and must agree with the dictionary: a set field
  // as its number, an unset one as null.
  EXPECT_EQ(sample.field_json(TelemetryField::flap_index), Json(2));
  EXPECT_TRUE(sample.field_json(TelemetryField::gear_down).is_null());
}

TEST(TelemetrySample, EqualityComparesEveryFieldIncludingTheLast) {
  // Builds the sample afresh on each call, so equality cannot come from comparing an object with
  // itself, and each case below starts from the same values.
  auto make = [] {
    TelemetrySample s("msfs", 10.0);
    s.lat = 47.25;
    s.engine_running = std::vector<std::optional<bool>>{true, std::nullopt};
    s.aircraft_capabilities = Json{{"flaps", Json{{"status", "supported"}}}};
    return s;
  };
  const TelemetrySample a = make();
  const TelemetrySample b = make();
  EXPECT_EQ(a, b);  // two distinct objects with equal fields

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(TelemetrySample&);
  };
  const Case cases[] = {
      {"sim", [](TelemetrySample& s) { s.sim = "xplane"; }},
      {"ts", [](TelemetrySample& s) { s.ts = 10.5; }},
      {"unset flag vs false", [](TelemetrySample& s) { s.on_ground = false; }},
      {"unset element vs false",
       [](TelemetrySample& s) {
         // Only the second element differs from make(), going from unset to false; a comparison
         // that read an unset flag as false would miss it.
         s.engine_running = std::vector<std::optional<bool>>{true, false};
       }},
      {"unset real vs 0.0", [](TelemetrySample& s) { s.runway_course_deg = 0.0; }},
      {"nested mapping value",
       [](TelemetrySample& s) {
         // Edits a local Json and assigns it back, so the difference lies two levels down, under
         // an unchanged top-level key.
         Json capabilities = s.aircraft_capabilities.to_json();
         capabilities["flaps"]["status"] = "stale";
         s.aircraft_capabilities = std::move(capabilities);
       }},
      {"last field only", [](TelemetrySample& s) { s.aircraft_capabilities.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelemetrySample changed = make();
    c.change(changed);
    // Compared in both orders, so that a result depending on which side holds the unset value
    // would show.
    EXPECT_FALSE(changed == a);
    EXPECT_FALSE(a == changed);
  }
}

TEST(TelemetrySample, TextFormListsEveryFieldInOrderAsPythonWritesIt) {
  TelemetrySample sample("msfs", 1.0);
  sample.lat = 47.5;
  // Python writes reals below 1e-4 and from 1e16 up with an exponent of at least two digits, so
  // this value and the 1e16 further down test both ends.
  sample.alt_agl_ft = 1e-05;
  // Holds both kinds of quote: Python then keeps single quotes outside, escapes the inner single
  // one and leaves the double ones alone.
  sample.altitude_source = "pilot's \"panel\"";
  sample.flap_index = 3;
  sample.on_ground = true;
  sample.wow = false;
  sample.engine_running = std::vector<std::optional<bool>>{true, std::nullopt};
  sample.oil_temp_c_by_engine = std::vector<std::optional<double>>{85.0, 1e16};
  sample.engine_data_status = std::vector<std::string>{"supported"};
  sample.reverser_capability = std::vector<bool>{false};
  sample.altitude_trace = Json{{"selected", "msfs.plane_altitude"}, {"count", 2}, {"ok", nullptr}};

  const std::map<std::string_view, std::string> set_values{
      {"sim", "'msfs'"},
      {"ts", "1.0"},
      {"lat", "47.5"},
      {"alt_agl_ft", "1e-05"},
      {"altitude_source", "'pilot\\'s \"panel\"'"},
      {"flap_index", "3"},
      {"on_ground", "True"},
      {"wow", "False"},
      {"engine_running", "[True, None]"},
      {"oil_temp_c_by_engine", "[85.0, 1e+16]"},
      {"engine_data_status", "['supported']"},
      {"reverser_capability", "[False]"},
      {"altitude_trace", "{'selected': 'msfs.plane_altitude', 'count': 2, 'ok': None}"},
  };
  std::string expected = "TelemetrySample(";
  for (std::size_t i = 0; i < kTelemetrySampleFieldCount; ++i) {
    const std::string_view name = kTelemetrySampleFieldNames[i];
    if (i > 0) expected += ", ";
    expected += std::string(name) + "=";
    // Fields missing from set_values were left unset above and must read None, so the map lists
    // only what the sample sets.
    const auto it = set_values.find(name);
    expected += it == set_values.end() ? "None" : it->second;
  }
  expected += ")";

  const std::string text = sample.repr();
  EXPECT_EQ(text, expected);
  // The expected text takes its names from the table, so these literal ends pin the order without
  // relying on it.
  EXPECT_TRUE(text.starts_with("TelemetrySample(sim='msfs', ts=1.0, lat=47.5, lon=None, alt_msl_ft=None, "));
  EXPECT_TRUE(text.ends_with(", anti_ice_diagnostics=None, aircraft_capabilities=None)"));
}

// Every field set to a value of its own kind and position (seed apart from another such
// sample), texts and lists long enough to live on the heap: a copy or move that drops,
// mixes up or shares a field, or copies an owning one as bytes, shows (the last under ASan).
void set_distinct(std::string& value, std::size_t at) { value = "text of field " + std::to_string(at) + " kept on the heap"; }
// emplace() sets the optional to an empty string and returns a reference to it, which the string
// overload then fills.
void set_distinct(TelemetrySample::Text& value, std::size_t at) { set_distinct(value.emplace(), at); }
// Halves here and quarters in the optional overload keep the two kinds apart even at equal
// positions: 7 gives 7.5 here and 7.25 there.
void set_distinct(double& value, std::size_t at) { value = static_cast<double>(at) + 0.5; }
void set_distinct(TelemetrySample::Real& value, std::size_t at) { value = static_cast<double>(at) + 0.25; }
void set_distinct(TelemetrySample::Integer& value, std::size_t at) { value = static_cast<std::int64_t>(at); }
void set_distinct(TelemetrySample::Flag& value, std::size_t at) { value = at % 2 == 0; }
// The unset element sits between set ones, so losing it would shift the rest.
void set_distinct(TelemetrySample::Reals& value, std::size_t at) {
  value = std::vector<std::optional<double>>{static_cast<double>(at), std::nullopt, 1.5, 2.5};
}
void set_distinct(TelemetrySample::Flags& value, std::size_t at) {
  value = std::vector<std::optional<bool>>{at % 2 == 0, std::nullopt, true};
}
// Makes the list, adds one empty string and fills it in place through the returned reference.
void set_distinct(TelemetrySample::Texts& value, std::size_t at) { set_distinct(value.emplace().emplace_back(), at); }
void set_distinct(TelemetrySample::PlainFlags& value, std::size_t at) { value = std::vector<bool>{at % 2 == 0, true}; }
void set_distinct(Evidence& value, std::size_t at) { value = Json{{"field", at}}; }

// Deterministic for a given seed, so a second call can stand in as the untouched original.
// Position 10 of an optional real gets 10.25 with seed 0 and 1010.25 with seed 1000.
TelemetrySample filled_sample(std::size_t seed) {
  TelemetrySample sample("msfs", 1.0);
  std::size_t at = seed;
// The include expands this once per listed field, raising the position each time. The member's
// type picks the overload, and since they take non-const references, a field of a type without one
// fails to compile.
#define FLYVANE_TELEMETRY_FIELD(type, name) set_distinct(sample.name, at++);
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  return sample;
}

TEST(TelemetrySample, CopiesAndMovesCarryEveryField) {
  const TelemetrySample source = filled_sample(0);
  const TelemetrySample blank("xplane", 2.0);
  // Each made in room filled with a pattern first, so a byte the special member leaves
  // unwritten shows.
  struct Case {
    const char* name;
    // Constructs a sample inside room and returns it; the caller then has to destroy it.
    TelemetrySample* (*make)(void* room, const TelemetrySample& from);
  };
  const Case cases[] = {
      {"copy", [](void* room, const TelemetrySample& from) { return new (room) TelemetrySample(from); }},
      {"move",
       [](void* room, const TelemetrySample& from) {
         // The move takes from a local copy, because from is const and is still needed for the
         // comparison.
         TelemetrySample moved = from;
         return new (room) TelemetrySample(std::move(moved));
       }},
      {"copy over a filled sample",
       [](void* room, const TelemetrySample& from) {
         // The target already owns strings and lists, so assignment has to replace them, and
         // assigning the blank sample has to clear them.
         auto* to = new (room) TelemetrySample(filled_sample(1000));
         *to = from;
         return to;
       }},
      {"move over a filled sample",
       [](void* room, const TelemetrySample& from) {
         auto* to = new (room) TelemetrySample(filled_sample(1000));
         TelemetrySample moved = from;
         *to = std::move(moved);
         return to;
       }},
  };
  for (const TelemetrySample* from : {&source, &blank}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " of " + from->sim);
      // Raw bytes with the alignment of the type, as placement new requires; no sample exists here
      // until make runs.
      alignas(TelemetrySample) unsigned char room[sizeof(TelemetrySample)];
      std::memset(room, 0xA5, sizeof room);
      TelemetrySample* made = c.make(room, *from);
      EXPECT_EQ(*made, *from);
      // Compares the text form too, so the verdict does not rest on the equality operator alone.
      EXPECT_EQ(made->to_dict_text(), from->to_dict_text());
      // Placement new has no matching automatic cleanup, so the destructor is called by hand to
      // release the heap data. The checks above are EXPECT, which carry on after a failure and
      // still reach this line.
      made->~TelemetrySample();
    }
  }

  // Lists and texts are the copy's own.
  TelemetrySample copy = source;
  // Changes one element in place, without assigning a new list; storage shared with source would
  // make the final comparison fail.
  copy.engine_running->at(0) = std::nullopt;
  copy.sim += " changed";
  copy.altitude_source->append(" changed");
  EXPECT_EQ(source, filled_sample(0));
}

TEST(TelemetrySample, CopyWithReplacementsLeavesTheSourceUntouched) {
  TelemetrySample source("msfs-community", 100.0);
  source.lat = 50.0;
  source.departure_icao = "EDDF";
  source.engine_running = std::vector<std::optional<bool>>{true, true};
  source.engine_state_evidence = Json{{"engines", 2}};
  source.engine_diagnostics = Json{{"engines", 2}};
  const TelemetrySample before = source;

  // The callback edits a copy, which is then returned; fields it does not touch keep the source's
  // values.
  const TelemetrySample outbound = copy_with_replacements(source, [](TelemetrySample& s) {
    s.sim = "msfs";
    s.departure_icao = "LOWW";
    s.arrival_icao = "LSZH";
  });

  EXPECT_EQ(source, before);
  EXPECT_EQ(outbound.sim, "msfs");
  EXPECT_EQ(outbound.departure_icao, "LOWW");
  EXPECT_EQ(outbound.arrival_icao, "LSZH");
  // Undoes exactly the three replacements. arrival_icao was unset in the source, so it is reset
  // rather than given a text.
  const TelemetrySample restored = copy_with_replacements(outbound, [&](TelemetrySample& s) {
    s.sim = before.sim;
    s.departure_icao = before.departure_icao;
    s.arrival_icao.reset();
  });
  EXPECT_EQ(restored, before);  // nothing but the named fields differed

  // Mappings are shared until changed: a change through the copy stays in the copy.
  TelemetrySample edited = copy_with_replacements(source, [](TelemetrySample&) {});
  // mutable_json() has to give edited a mapping of its own before the write; otherwise source
  // would read 4 as well, not 2.
  edited.engine_diagnostics.mutable_json()["engines"] = 4;
  EXPECT_EQ(source.engine_diagnostics, Json({{"engines", 2}}));
}

}  // namespace
}  // namespace flyvane_v2::core
