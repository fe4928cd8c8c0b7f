/*
 * Checks how the contact, height and speed values of a sample are traced back to the packet
 * members they came from. The tests go from the small value readers to the comparison of
 * generation context between packet and sample, then to the evidence rows built from both, and
 * last to a tracker that counts rows and keeps a bounded list of changes. Many start from
 * generation_packet and stamped_sample, which agree with each other, and disturb one input. A
 * sample must be edited before its evidence is built, because the tracker reads the evidence the
 * sample carries. Several tests feed two equivalent forms and compare their text.
 */
#include "flyvane_v2/core/listeners/msfs_air_ground_field_evidence.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/msfs_contact_resolution.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"

namespace flyvane_v2::core {
namespace {

namespace d = msfs_air_ground_detail;
using test::compact_text;
using test::parse_json;

// Gives the key as the packet spells it, not as it was asked for, so a test can tell which of
// several spellings won. A key that is there with a null value comes out as "key=null", which is
// different from "absent".
std::string lookup_text(const char* packet, const char* key) {
  const Json raw = parse_json(packet);
  const CaselessIndex index(raw, CaselessFold::casefold, CaselessWins::last);
  const d::Lookup found = d::lookup(index, key);
  if (!found.present) return "absent";
  return *found.key + "=" + compact_text(*found.value);
}

TEST(MSFSAirGroundReaders, LookupPrefersANonNullExactKeyElseTheLastCaselessMatch) {
  // A null under the exact key does not win while another spelling holds a value. With both "Wow"
  // and "WOW" to choose from, the later one is taken. A non-null exact key wins, and a null is
  // returned as found when nothing else matches.
  EXPECT_EQ(lookup_text(R"({"wow": null, "WOW": true})", "wow"), "WOW=true");
  EXPECT_EQ(lookup_text(R"({"wow": null, "Wow": false, "WOW": true})", "wow"), "WOW=true");
  EXPECT_EQ(lookup_text(R"({"WOW": true, "wow": false})", "wow"), "wow=false");
  EXPECT_EQ(lookup_text(R"({"is_on_ground": null})", "is_on_ground"), "is_on_ground=null");
  EXPECT_EQ(lookup_text(R"({"other": 1})", "wow"), "absent");
}

// The overloads give the table below one text form for its three result types. A real goes through
// JSON and so keeps its decimal part: 1 read as a real prints "1.0", while the integer overload
// prints "1".
std::string opt(const std::optional<double>& v) { return v ? compact_text(Json(*v)) : "null"; }
std::string opt(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "null"; }
std::string opt(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "null"; }

TEST(MSFSAirGroundReaders, ValueRules) {
  struct Row {
    const char* input;
    const char* finite;
    const char* contact;
    const char* integer;
  };
  // The columns after the input are the results of finite, contact_bool and nonnegative_int. A
  // boolean is a contact but not a number. Text is trimmed, and contact words ignore case. Only 0
  // and 1 are contacts among the numbers, so 2 gives null. The integer reader truncates real
  // numbers before it looks at the sign: 7.9 gives 7 and -0.5 gives 0, but -1 gives null. It takes
  // text only when that is spelt as an integer, so "7" passes and "7.0" does not.
  const Row rows[] = {
      {R"("12.5")", "12.5", "null", "null"},  {R"("nan")", "null", "null", "null"},
      {R"("inf")", "null", "null", "null"},   {"true", "null", "true", "null"},
      {"false", "null", "false", "null"},     {"{}", "null", "null", "null"},
      {R"(" TRUE ")", "null", "true", "null"}, {R"("off")", "null", "false", "null"},
      {"1.0", "1.0", "true", "1"},            {R"("1.0")", "1.0", "true", "null"},
      {"2", "2.0", "null", "2"},              {R"("2")", "2.0", "null", "2"},
      {"0.5", "0.5", "null", "0"},            {R"(" 0.0 ")", "0.0", "false", "null"},
      {R"("7")", "7.0", "null", "7"},         {R"(" 7 ")", "7.0", "null", "7"},
      {"7.9", "7.9", "null", "7"},            {"-0.5", "-0.5", "null", "0"},
      {"-1", "-1.0", "null", "null"},         {R"("7.0")", "7.0", "null", "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    const Json value = parse_json(row.input);
    EXPECT_EQ(opt(d::finite(value)), row.finite);
    EXPECT_EQ(opt(d::contact_bool(value)), row.contact);
    EXPECT_EQ(opt(d::nonnegative_int(value)), row.integer);
  }
}

TEST(MSFSAirGroundReaders, InstanceIdentityAndCanonicalNames) {
  // The identity block comes first, but a blank id inside it falls through to the top-level
  // member. The next case does the same for a block that is a string instead of an object.
  EXPECT_EQ(*d::source_instance_id(parse_json(R"({"connector_identity": {"connector_instance_id": "  "},
                                                   "connector_instance_id": "abc"})")), "abc");
  EXPECT_EQ(*d::source_instance_id(parse_json(R"({"connector_identity": "id-1", "connector_instance_id": "abc"})")), "abc");
  Json long_id = Json::object();
  long_id["connector_instance_id"] = std::string(200, 'x');
  EXPECT_EQ(d::source_instance_id(long_id)->size(), 128U);
  // A numeric 0 counts as no id at all, although other integers are accepted as ids: the binding
  // test below takes 4242.
  EXPECT_FALSE(d::source_instance_id(parse_json(R"({"connector_instance_id": 0})")));
  // The identity is lowercased, trimmed and has its inner runs of blanks reduced to one, so
  // differently spelt names of one source compare equal.
  EXPECT_EQ(d::source_identity(" SIM  ON Ground "), "msfs.packet:sim on ground");
  // The names the rows look up, as spelt in their tables, read the same.
  EXPECT_EQ(d::source_identity("SIM ON GROUND"), "msfs.packet:sim on ground");
  EXPECT_EQ(d::source_identity("GEAR IS ON GROUND:1"), "msfs.packet:gear is on ground:1");
  EXPECT_EQ(d::source_identity("radio_alt_ft"), "msfs.packet:radio_alt_ft");
  // This check ignores case but does not reduce inner blanks: the double space in "SIM  ON GROUND"
  // makes it fail, although source_identity would fold that name to the same identity.
  EXPECT_TRUE(d::is_canonical_simconnect_source(std::string("sim on ground")));
  EXPECT_FALSE(d::is_canonical_simconnect_source(std::string("SIM  ON GROUND")));
  EXPECT_FALSE(d::is_canonical_simconnect_source(std::string("on_ground")));
  EXPECT_FALSE(d::is_canonical_simconnect_source(std::nullopt));
}

// A sample stamped from `generation_packet()` as the listener stamps it.
TelemetrySample stamped_sample() {
  // These six stamps must stay equal to the members of generation_packet. If one side changes
  // alone, the tests that expect a "current" binding turn into mismatches.
  TelemetrySample sample("msfs", 10.0);
  sample.source_instance_id = "connector-alpha-01";
  sample.source_generation = 4;
  sample.aircraft_identity_generation = 2;
  sample.profile_generation = 1;
  sample.source_packet_sequence = 70;
  sample.listener_packet_sequence = 9;
  return sample;
}

// The packet names differ from the sample's: connector_source_generation pairs with
// source_generation, runtime_adapter_hint_generation with profile_generation,
// connector_packet_sequence with source_packet_sequence, and msfs_listener_packet_sequence with
// listener_packet_sequence.
Json generation_packet() {
  return parse_json(R"({"connector_instance_id": "connector-alpha-01", "connector_source_generation": 4,
    "aircraft_identity_generation": 2, "runtime_adapter_hint_generation": 1, "connector_packet_sequence": 70,
    "msfs_listener_packet_sequence": 9})");
}

TEST(MSFSAirGroundGenerationBinding, FirstFailingComparisonDecides) {
  // The edit receives a packet and a sample that agree and disturbs one or both. An empty
  // limitation in the table stands for no limitation at all, since the check turns a missing one
  // into "".
  struct Row {
    const char* name;
    std::function<void(Json&, TelemetrySample&)> edit;
    const char* status;
    const char* limitation;
  };
  const std::vector<Row> rows = {
      {"all agree", [](Json&, TelemetrySample&) {}, "current", ""},
      {"all absent",
       [](Json& p, TelemetrySample& s) {
         // A value missing on both sides is unknown, not contradictory, so the status is "partial"
         // and the limitation lists the unknown names in comparison order.
         p = Json::object();
         s = TelemetrySample("msfs", 10.0);
       },
       "partial",
       "generation_context_unknown:source_instance_id,source_generation,aircraft_identity_generation,"
       "profile_generation,source_packet_sequence,listener_packet_sequence"},
      {"instance absent, generation differs",
       [](Json& p, TelemetrySample& s) {
         // The unknown instance does not end the comparison. The later difference, 4 against 5,
         // outranks it, and the limitation then names only the mismatch and no longer the unknown
         // instance.
         p.erase("connector_instance_id");
         s.source_instance_id.reset();
         s.source_generation = 5;
       },
       "mismatch", "source_generation_mismatch"},
      {"negative packet generation", [](Json& p, TelemetrySample&) { p["connector_source_generation"] = -1; },
       "mismatch", "source_generation_missing_on_one_side"},
      {"instance differs by blanks only", [](Json&, TelemetrySample& s) { s.source_instance_id = " connector-alpha-01 "; },
       "current", ""},
      {"packet instance padded with a non-ASCII blank",
       [](Json& p, TelemetrySample&) { p["connector_instance_id"] = "\u00a0connector-alpha-01\u3000"; }, "current", ""},
      {"instance as a number on the packet",
       [](Json& p, TelemetrySample& s) {
         // An integer id is compared through its decimal text, so 4242 equals "4242". The real
         // 4242.0 in the next row does not equal it.
         p["connector_instance_id"] = 4242;
         s.source_instance_id = "4242";
       },
       "current", ""},
      {"instance as a real on the packet",
       [](Json& p, TelemetrySample& s) {
         p["connector_instance_id"] = 4242.0;
         s.source_instance_id = "4242";
       },
       "mismatch", "source_instance_id_mismatch"},
      {"instance blank on the packet",
       [](Json& p, TelemetrySample&) { p["connector_instance_id"] = "   "; }, "mismatch",
       "source_instance_id_missing_on_one_side"},
      {"instance in the identity block wins",
       [](Json& p, TelemetrySample&) {
         // The top-level id would mismatch by itself. The row is current only because the identity
         // block is read first.
         p["connector_instance_id"] = "other";
         p["connector_identity"] = Json{{"connector_instance_id", "connector-alpha-01"}};
       },
       "current", ""},
      // The packet's id is cut to 128 code points, the sample's is not.
      {"long instance cut on the packet side",
       [](Json& p, TelemetrySample& s) {
         p["connector_instance_id"] = std::string(130, 'x');
         s.source_instance_id = std::string(128, 'x');
       },
       "current", ""},
      {"long non-ASCII instance cut by code points",
       [](Json& p, TelemetrySample& s) {
         // Each of these characters takes two bytes, so 130 of them are 260 bytes, and a cut at
         // 128 code points leaves 256 bytes, which is what the sample gets. A cut at 128 bytes
         // would leave 64 characters and fail to match.
         std::string id;
         for (int i = 0; i < 130; ++i) id += "\xc3\xa9";
         p["connector_instance_id"] = id;
         s.source_instance_id = id.substr(0, 256);
       },
       "current", ""},
      {"long instance on both sides",
       [](Json& p, TelemetrySample& s) {
         // Both ids start out equal, but the packet's is cut to 128 while the sample's stays at
         // 130, so they end up different.
         p["connector_instance_id"] = std::string(130, 'x');
         s.source_instance_id = std::string(130, 'x');
       },
       "mismatch", "source_instance_id_mismatch"},
      {"profile generation absent on both",
       [](Json& p, TelemetrySample& s) {
         p.erase("runtime_adapter_hint_generation");
         s.profile_generation.reset();
       },
       "partial", "generation_context_unknown:profile_generation"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new agreeing pair for each row, so that one row's edit cannot leak into the next.
    Json packet = generation_packet();
    TelemetrySample sample = stamped_sample();
    row.edit(packet, sample);
    const auto [status, limitation] = d::generation_binding(packet, sample);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(limitation.value_or(""), row.limitation);
  }
}

// Builds the whole snapshot and returns one field's row by value, because the snapshot itself is a
// temporary that ends with this statement.
Json row_of(const Json& packet, const TelemetrySample& sample, const char* field) {
  return build_msfs_air_ground_field_evidence(packet, sample)["fields"][field];
}

// A packet with the generation context and `extra`'s members after it.
Json packet_with(const char* extra) {
  Json packet = generation_packet();
  const Json members = parse_json(extra);
  for (const auto& [key, value] : members.items()) packet[key] = value;
  return packet;
}

void set_contact_resolution(TelemetrySample& sample, const char* resolution) {
  // Starts from empty evidence and replaces whatever the sample held, so a second call on the same
  // sample swaps the resolution instead of merging into it. The resolution is stored as plain JSON
  // here; the adapter's typed form has its own test further down.
  CommonSensorEvidence evidence;
  evidence.set("contact_resolution", parse_json(resolution));
  sample.common_sensor_evidence = Evidence::of(std::move(evidence));
}

TEST(MSFSAirGroundSnapshot, EmptyPacketAndSampleGiveUnavailableRows) {
  // A null packet is accepted and read as one without members. All fields still get a full row, so
  // readers need not test whether a row exists.
  const Json snapshot = build_msfs_air_ground_field_evidence(Json(nullptr), TelemetrySample("msfs", 1.0));
  EXPECT_EQ(test::keys_of(snapshot), (std::vector<std::string>{"schema", "authority", "authority_used",
                                                                "generation_binding_status", "fields", "relationships"}));
  EXPECT_EQ(snapshot["schema"], "flyvane_v2.msfs_air_ground_field_evidence.v1");
  EXPECT_EQ(snapshot["generation_binding_status"], "partial");
  EXPECT_EQ(test::keys_of(snapshot["fields"]),
            (std::vector<std::string>{"on_ground", "wow", "radio_alt_ft", "alt_agl_ft", "gs_kts", "ias_kts", "vs_fpm"}));
  for (const auto& [field, row] : snapshot["fields"].items()) {
    SCOPED_TRACE(field);
    EXPECT_EQ(row.size(), 27U);
    // The contact fields give their own reason when nothing is found, while the heights and speeds
    // share "source_unavailable".
    const bool contact = field == "on_ground" || field == "wow";
    EXPECT_EQ(row["selection_kind"], "unavailable");
    EXPECT_EQ(row["selection_reason"], contact ? "contact_evidence_unavailable" : "source_unavailable");
    EXPECT_EQ(row["confidence"], "none");
    EXPECT_EQ(row["raw_source_present_in_current_packet"], false);
    EXPECT_TRUE(row["selected_source"].is_null());
    EXPECT_EQ(row["authority"], "diagnostic_only");
    EXPECT_EQ(row["semantic_freshness"], "not_proven");
  }
  // A limitation is a list joined by semicolons: the field's own part comes first, the generation
  // part after it.
  EXPECT_EQ(compact_text(snapshot["fields"]["on_ground"]["limitation"]),
            R"("no_usable_contact_source_in_current_packet;generation_context_unknown:source_instance_id,)"
            R"(source_generation,aircraft_identity_generation,profile_generation,source_packet_sequence,)"
            R"(listener_packet_sequence")");
  EXPECT_EQ(compact_text(snapshot["relationships"]),
            R"({"on_ground_wow_same_underlying_source":null,"on_ground_source_identity":null,"wow_source_identity":null})");
}

TEST(MSFSAirGroundSnapshot, ContactFallbackRowsAndTheirRelationship) {
  TelemetrySample sample = stamped_sample();
  sample.on_ground = true;
  sample.wow = true;
  // The on_ground member is there but null, so it is passed over as a source and "SIM ON GROUND"
  // is selected. It is still listed under observed_sources. The sample has no contact resolution,
  // so the row is a fallback from the three wheel sources, which fallback_from names even though
  // the packet holds none of them.
  const Json packet = packet_with(R"({"on_ground": null, "SIM ON GROUND": 1})");
  const Json snapshot = build_msfs_air_ground_field_evidence(packet, sample);
  EXPECT_EQ(snapshot["generation_binding_status"], "current");
  EXPECT_EQ(compact_text(snapshot["fields"]["on_ground"]),
            R"({"normalized_field":"on_ground","value_present":true,"selected_source":"SIM ON GROUND",)"
            R"("source_identity":"msfs.packet:sim on ground","corroboration_identity":"msfs.packet:sim on ground",)"
            R"("component_sources":[],"source_kind":"simconnect_simvar","selection_kind":"fallback",)"
            R"("selection_reason":"top_level_fallback_component_undecidable","fallback_used":true,)"
            R"("fallback_from":["GEAR IS ON GROUND:0","GEAR IS ON GROUND:1","GEAR IS ON GROUND:2"],)"
            R"("raw_source_present_in_current_packet":true,"transport_fresh":true,)"
            R"("transport_freshness_reason":"observed_in_current_accepted_packet","source_packet_sequence":70,)"
            R"("listener_packet_sequence":9,"source_instance_id":"connector-alpha-01","source_generation":4,)"
            R"("aircraft_identity_generation":2,"profile_generation":1,"generation_binding_status":"current",)"
            R"("semantic_freshness":"not_proven","confidence":"high","limitation":)"
            R"("per_wheel_contact_undecidable;semantic_freshness_not_proven;observed_sources=on_ground,SIM ON GROUND",)"
            R"("sanitized_or_invalid":false,"authority":"diagnostic_only","authority_used":false})");
  // Both fields were read from "SIM ON GROUND", so their agreement is not independent
  // confirmation. This flag is what tells a reader so.
  EXPECT_EQ(snapshot["relationships"]["on_ground_wow_same_underlying_source"], true);

  // A sample value without any contact alias in the packet: still a fallback row.
  TelemetrySample bare = stamped_sample();
  // The value comes from the sample alone. The row keeps it as a fallback but has no source to
  // name, and its limitation has no observed_sources part.
  bare.on_ground = false;
  const Json row = row_of(generation_packet(), bare, "on_ground");
  EXPECT_EQ(row["selection_kind"], "fallback");
  EXPECT_TRUE(row["selected_source"].is_null());
  EXPECT_EQ(row["raw_source_present_in_current_packet"], false);
  EXPECT_EQ(row["source_kind"], "compatibility_alias");
  EXPECT_EQ(row["limitation"], "per_wheel_contact_undecidable;semantic_freshness_not_proven");
}

TEST(MSFSAirGroundSnapshot, PerWheelAggregateNamesItsComponents) {
  TelemetrySample sample = stamped_sample();
  sample.on_ground = true;
  sample.wow = true;
  // A boolean component_result in the sample moves the row from fallback to aggregate, even though
  // the packet also carries "SIM ON GROUND".
  set_contact_resolution(sample, R"({"component_result": true, "reason": "component_contact_decisive"})");
  const Json row =
      row_of(packet_with(R"({"GEAR IS ON GROUND:0": 1, "GEAR IS ON GROUND:1": 0, "SIM ON GROUND": 1})"), sample, "wow");
  EXPECT_EQ(row["selected_source"], "per_wheel_wow_aggregate");
  // Only wheels with a readable value are listed: wheel 1 counts although its value is 0, and
  // wheel 2 is not in the packet. The identity joins the same wheels with "|".
  EXPECT_EQ(compact_text(row["component_sources"]), R"(["GEAR IS ON GROUND:0","GEAR IS ON GROUND:1"])");
  EXPECT_EQ(row["source_identity"], "msfs.aggregate:gear is on ground:0|gear is on ground:1");
  EXPECT_EQ(row["selection_reason"], "component_contact_decisive");
  EXPECT_EQ(row["raw_source_present_in_current_packet"], true);
  EXPECT_EQ(row["limitation"], "semantic_freshness_not_proven_for_component_simvars");

  // False selects the aggregate just as true does; the result only has to be a boolean. The null
  // reason is replaced by the default "per_wheel_contact_precedence".
  set_contact_resolution(sample, R"({"component_result": false, "reason": null})");
  // "maybe" cannot be read as a contact, so no component is left. That leaves the identity null
  // and the raw source marked absent, while the kind and confidence still follow the resolution.
  const Json unusable = row_of(packet_with(R"({"GEAR IS ON GROUND:0": "maybe"})"), sample, "on_ground");
  EXPECT_EQ(unusable["selection_kind"], "aggregate");
  EXPECT_EQ(unusable["confidence"], "high");
  EXPECT_EQ(unusable["selection_reason"], "per_wheel_contact_precedence");
  EXPECT_EQ(compact_text(unusable["component_sources"]), "[]");
  EXPECT_EQ(unusable["raw_source_present_in_current_packet"], false);
  EXPECT_TRUE(unusable["source_identity"].is_null());
}

TEST(MSFSAirGroundSnapshot, RowCasesByPacketAndSample) {
  // The selection kind and raw_present are checked apart because they answer different questions.
  // A readable "SIM ON GROUND" with no value in the sample gives "unavailable" and still reports
  // that the raw source was in the packet.
  struct Row {
    const char* name;
    const char* packet;
    std::function<void(TelemetrySample&)> sample;
    const char* field;
    const char* selection_kind;
    const char* reason;
    const char* limitation;  // before the generation limitation (the generation is current)
    bool sanitized;
    bool raw_present;
    const char* source_kind;
  };
  // The sample's final value decides first: when it is set, the row is direct or a fallback, even
  // if the packet's text is unreadable. Without it, an unreadable packet value gives
  // "sanitization" and a readable one gives "unavailable". The numbers are not compared with each
  // other, so 139 in the sample against 140 in the packet is still a direct row.
  const std::vector<Row> rows = {
      {"contact refused", R"({"SIM ON GROUND": "maybe"})", [](TelemetrySample&) {}, "on_ground", "sanitization",
       "contact_source_present_but_invalid", "raw_contact_value_rejected", true, true, "simconnect_simvar"},
      {"refused text, sample set", R"({"SIM ON GROUND": "maybe"})", [](TelemetrySample& s) { s.on_ground = true; },
       "on_ground", "fallback", "top_level_fallback_component_undecidable",
       "per_wheel_contact_undecidable;semantic_freshness_not_proven;observed_sources=SIM ON GROUND", false, true,
       "simconnect_simvar"},
      {"usable contact, sample null", R"({"SIM ON GROUND": 1})", [](TelemetrySample&) {}, "on_ground", "unavailable",
       "contact_evidence_unavailable", "no_usable_contact_source_in_current_packet", false, true, "simconnect_simvar"},
      {"alias radio", R"({"radio_altitude_ft": 1200.0})", [](TelemetrySample& s) { s.radio_alt_ft = 1200.0; },
       "radio_alt_ft", "direct", "final_normalized_value_from_compatibility_alias",
       "semantic_freshness_not_proven_from_snapshot", false, true, "compatibility_alias"},
      {"radio rejected",
       R"({"RADIO HEIGHT": 0.0})",
       [](TelemetrySample& s) {
         // The status is matched without regard to case, as the lowercase row below shows. The
         // sample's limitation becomes both the reason and the limitation of the row; when there
         // is none, "radio_altitude_rejected" fills both.
         s.radio_altitude_status = "Unreliable";
         s.radio_altitude_limitation = "zero_without_confirmed_ground_contact";
       },
       "radio_alt_ft", "sanitization", "zero_without_confirmed_ground_contact", "zero_without_confirmed_ground_contact",
       true, true, "simconnect_simvar"},
      {"radio rejected without limitation", R"({"RADIO HEIGHT": 0.0})",
       [](TelemetrySample& s) { s.radio_altitude_status = "unreliable"; }, "radio_alt_ft", "sanitization",
       "radio_altitude_rejected", "radio_altitude_rejected", true, true, "simconnect_simvar"},
      {"geometric fallback only", R"({})",
       [](TelemetrySample& s) {
         // The height above ground is not copied into the radio row. With no radio source in the
         // packet the row stays unavailable, and only the sample's limitation tells that a
         // geometric height exists.
         s.alt_agl_ft = 900.0;
         s.radio_altitude_limitation = "geometric_agl_fallback_only";
       },
       "radio_alt_ft", "unavailable", "source_unavailable", "geometric_agl_fallback_only", false, false, "unavailable"},
      {"vertical speed nan text", R"({"VERTICAL SPEED": "nan"})", [](TelemetrySample&) {}, "vs_fpm", "sanitization",
       "raw_source_present_but_invalid", "raw_source_present_but_invalid", true, true, "simconnect_simvar"},
      {"ground speed dropped", R"({"GROUND VELOCITY": 120.0})", [](TelemetrySample&) {}, "gs_kts", "unavailable",
       "source_unavailable", "source_unavailable", false, true, "simconnect_simvar"},
      {"direct differs from raw", R"({"AIRSPEED INDICATED": 140.0})", [](TelemetrySample& s) { s.ias_kts = 139.0; },
       "ias_kts", "direct", "final_normalized_value_from_canonical_simconnect_source",
       "semantic_freshness_not_proven_from_snapshot", false, true, "simconnect_simvar"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TelemetrySample sample = stamped_sample();
    row.sample(sample);
    const Json out = row_of(packet_with(row.packet), sample, row.field);
    EXPECT_EQ(out["selection_kind"], row.selection_kind);
    EXPECT_EQ(out["selection_reason"], row.reason);
    EXPECT_EQ(out["limitation"], row.limitation);
    EXPECT_EQ(out["sanitized_or_invalid"], row.sanitized);
    EXPECT_EQ(out["raw_source_present_in_current_packet"], row.raw_present);
    EXPECT_EQ(out["source_kind"], row.source_kind);
    // A null selected source goes with "unavailable" and with no other kind in this table. A
    // sanitized row still names the source whose value was refused.
    EXPECT_EQ(out["selected_source"].is_null(), std::string(row.selection_kind) == "unavailable");
  }
  TelemetrySample with_agl = stamped_sample();
  // The sample has a usable height above ground beside the refused radio height. The row names it
  // in fallback_from, but fallback_used stays false because the radio value is not replaced by it.
  with_agl.radio_altitude_status = "unreliable";
  with_agl.alt_agl_ft = 12.0;
  const Json rejected = row_of(packet_with(R"({"RADIO HEIGHT": 0.0})"), with_agl, "radio_alt_ft");
  EXPECT_EQ(rejected["fallback_from"], "PLANE ALT ABOVE GROUND");
  EXPECT_EQ(rejected["fallback_used"], false);
}

TEST(MSFSAirGroundSnapshot, GenerationMismatchMarksEveryRowNotTransportFresh) {
  TelemetrySample sample = stamped_sample();
  sample.ias_kts = 140.0;
  // The packet says generation 4, so this one difference makes the binding a mismatch. The
  // airspeed row keeps its selection and its own limitation, and the mismatch is added behind
  // them.
  sample.source_generation = 5;
  TelemetrySample nan_radio = sample;
  // A NaN counts as no value, as the value_present check below shows.
  nan_radio.radio_alt_ft = std::nan("");
  const Json snapshot = build_msfs_air_ground_field_evidence(packet_with(R"({"AIRSPEED INDICATED": 140.0})"), nan_radio);
  EXPECT_EQ(snapshot["generation_binding_status"], "mismatch");
  const Json& ias = snapshot["fields"]["ias_kts"];
  EXPECT_EQ(ias["transport_fresh"], false);
  EXPECT_EQ(ias["transport_freshness_reason"], "generation_mismatch");
  EXPECT_EQ(ias["limitation"], "semantic_freshness_not_proven_from_snapshot;source_generation_mismatch");
  EXPECT_EQ(snapshot["fields"]["radio_alt_ft"]["value_present"], false);
  // The same packet and sample give an equal snapshot; a shared index answers alike.
  const Json packet = packet_with(R"({"AIRSPEED INDICATED": 140.0})");
  // The index has to be built over this same packet and with the same folding and last-match rule
  // as the builder's own lookups; otherwise the two snapshots could select different spellings.
  const CaselessIndex index(packet, CaselessFold::casefold, CaselessWins::last);
  EXPECT_EQ(compact_text(build_msfs_air_ground_field_evidence(packet, nan_radio, &index)), compact_text(snapshot));
}

// The adapter's samples hold their contact resolution typed: the rows read it as they read
// its mapping, per-wheel contact or not.
TEST(MSFSAirGroundSnapshot, TheAdaptersTypedContactResolutionReadsAsItsMapping) {
  adapters::MSFSTelemetryAdapter adapter;
  std::vector<Json> packets;
  for (const auto& flight : {test::recorded_pmdg737_packets(), test::recorded_fenix_packets()}) {
    ASSERT_FALSE(flight.empty());
    packets.insert(packets.end(), flight.begin(), flight.end());
    // The variants put onto the last packet of each flight are all wheels down, all wheels up, one
    // unreadable wheel, and a boolean beside a null. They cover the resolutions that recorded
    // flights may not contain.
    for (const char* wheels : {R"([1, 1, 1])", R"([0, 0, 0])", R"([1, "maybe", 0])", R"([true, null, 1])"}) {
      Json packet = flight.back();
      const Json values = parse_json(wheels);
      // The position in the array becomes the wheel number, giving "GEAR IS ON GROUND:0" to "GEAR
      // IS ON GROUND:2".
      for (std::size_t i = 0; i < values.size(); ++i) packet["GEAR IS ON GROUND:" + std::to_string(i)] = values[i];
      packets.push_back(std::move(packet));
    }
  }
  std::size_t typed = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const TelemetrySample sample = adapter.normalize(packets[i]);
    const auto* evidence = sample.common_sensor_evidence.get<CommonSensorEvidence>();
    const CommonSensorEntry* entry = evidence != nullptr ? evidence->find("contact_resolution") : nullptr;
    // Counts the samples that really hold the typed record. Without this the comparison below
    // would still pass if the adapter gave a mapping, since both samples would then hold the same
    // form.
    if (entry != nullptr && entry->record.get<adapters::MsfsContactResolution>() != nullptr) ++typed;
    TelemetrySample as_mapping = sample;
    // The copy differs from the sample only in the form of this one member, so a difference in the
    // output can come only from how the resolution is read.
    as_mapping.common_sensor_evidence = sample.common_sensor_evidence.to_json();
    EXPECT_EQ(compact_text(build_msfs_air_ground_field_evidence(packets[i], sample)),
              compact_text(build_msfs_air_ground_field_evidence(packets[i], as_mapping)));
  }
  EXPECT_EQ(typed, packets.size());
}

// A builder fed a stream keeps the rows that read as before: every record must still be the one
// a fresh build of its packet and sample gives, stamp included. Each step moves one read.
TEST(MSFSAirGroundSnapshot, AStreamsBuilderGivesEachPacketItsFreshRecord) {
  using Edit = std::function<void(Json&, TelemetrySample&)>;
  // An edit starts from the same cruise packet and sample, not from the result of the step before.
  // The builder, however, still holds what the previous step left in it, so the order of the steps
  // decides which change it has to notice.
  struct Step {
    std::string name;
    Edit edit;
  };
  // Shared by several steps so that each can add one further change to the same per-wheel state.
  // The steps capture it by reference, so it has to outlive the vector, as does radio_refused.
  const auto wheels = [](Json& p, TelemetrySample& s) {
    p["GEAR IS ON GROUND:0"] = 1;
    p["GEAR IS ON GROUND:1"] = true;
    set_contact_resolution(s, R"({"component_result": true, "reason": "per_wheel"})");
  };
  const auto radio_refused = [](Json& p, TelemetrySample& s) {
    p["RADIO HEIGHT"] = 0.0;
    s.radio_alt_ft = std::nullopt;
    s.radio_altitude_status = "unreliable";
    s.radio_altitude_limitation = "zero_without_confirmed_ground_contact";
  };
  // Neighbouring steps are chosen to look alike. "Ias" and "IAS" carry the same 140, so a builder
  // that kept the row because the number had not moved would report the wrong selected source. The
  // cruise steps return to the start, to check that nothing from an edit stays behind.
  std::vector<Step> steps = {
      {"cruise", [](Json&, TelemetrySample&) {}},
      {"numbers moved", [](Json& p, TelemetrySample& s) { p["AIRSPEED INDICATED"] = 141.0; s.ias_kts = 141.0; }},
      {"the speed under an alias in another case",
       [](Json& p, TelemetrySample&) { p.erase("AIRSPEED INDICATED"); p["Ias"] = 140.0; }},
      {"the alias spelt otherwise", [](Json& p, TelemetrySample&) { p.erase("AIRSPEED INDICATED"); p["IAS"] = 140.0; }},
      {"the canonical name null before its alias",
       [](Json& p, TelemetrySample&) { p["AIRSPEED INDICATED"] = nullptr; p["ias"] = 140.0; }},
      {"a number sent as text", [](Json& p, TelemetrySample& s) { p["VERTICAL SPEED"] = "fast"; s.vs_fpm = std::nullopt; }},
      {"the sample's number alone gone", [](Json&, TelemetrySample& s) { s.gs_kts = std::nullopt; }},
      {"an unreadable contact", [](Json& p, TelemetrySample& s) { p["SIM ON GROUND"] = "maybe"; s.on_ground = std::nullopt; }},
      {"the contact on the ground", [](Json& p, TelemetrySample& s) { p["SIM ON GROUND"] = 1; s.on_ground = s.wow = true; }},
      {"per-wheel contact", wheels},
      {"one wheel unreadable",
       [&wheels](Json& p, TelemetrySample& s) { wheels(p, s); p["GEAR IS ON GROUND:1"] = "maybe"; }},
      {"the per-wheel reason alone",
       [&wheels](Json& p, TelemetrySample& s) {
         wheels(p, s);
         // Only the reason text differs from the per-wheel step, so a check that looked at
         // component_result alone would keep an outdated reason.
         set_contact_resolution(s, R"({"component_result": true, "reason": "per_wheel_again"})");
       }},
      {"a reason that is no text",
       [&wheels](Json& p, TelemetrySample& s) {
         wheels(p, s);
         // The reason is a number here, so the builder must handle it just as a fresh build does,
         // including when it decides whether to keep a row.
         set_contact_resolution(s, R"({"component_result": false, "reason": 3})");
       }},
      {"radio height refused", radio_refused},
      {"its limitation alone",
       [&radio_refused](Json& p, TelemetrySample& s) {
         radio_refused(p, s);
         s.radio_altitude_limitation = "geometric_agl_fallback_only";
       }},
      {"no height above ground beside it",
       [&radio_refused](Json& p, TelemetrySample& s) { radio_refused(p, s); s.alt_agl_ft = std::nullopt; }},
      {"the profile generation unknown",
       [](Json& p, TelemetrySample& s) { p.erase("runtime_adapter_hint_generation"); s.profile_generation.reset(); }},
      {"another generation unknown",
       [](Json& p, TelemetrySample& s) { p.erase("aircraft_identity_generation"); s.aircraft_identity_generation.reset(); }},
      {"another source generation", [](Json&, TelemetrySample& s) { s.source_generation = 9; }},
      {"another connector instance, a longer id",
       [](Json& p, TelemetrySample& s) {
         // Both sides change together, so the binding stays current. What moves is the id written
         // into the rows, which a kept row would still show in its old form.
         p["connector_instance_id"] = "connector-bravo-0002-restarted";
         s.source_instance_id = "connector-bravo-0002-restarted";
       }},
      {"the sample's instance alone differing",
       [](Json&, TelemetrySample& s) { s.source_instance_id = "connector-bravo-0002-restarted"; }},
      {"the instance unknown on both sides",
       [](Json& p, TelemetrySample& s) { p.erase("connector_instance_id"); s.source_instance_id.reset(); }},
      {"an empty instance id", [](Json& p, TelemetrySample& s) { p["connector_instance_id"] = ""; s.source_instance_id = ""; }},
      {"cruise again", [](Json&, TelemetrySample&) {}},
      {"no packet mapping", [](Json& p, TelemetrySample&) { p = Json::array(); }},
      {"cruise once more", [](Json&, TelemetrySample&) {}},
  };
  // One builder serves both rounds and the recorded flights, so whatever it keeps is carried
  // through the whole test.
  MSFSAirGroundFieldRecordBuilder builder;
  std::int64_t sequence = 0;
  // Takes copies because it stamps them. The sequences rise with each call, to 71 and 10 on the
  // first, and match on both sides. Even a repeated packet therefore needs a new stamp, and a row
  // returned with the previous one fails the comparison.
  const auto compare = [&](Json packet, TelemetrySample sample) {
    ++sequence;
    // One step turns the packet into an array, which cannot take members by name. It goes in
    // unstamped while its sample is still stamped.
    if (packet.is_object()) {
      packet["connector_packet_sequence"] = 70 + sequence;
      packet["msfs_listener_packet_sequence"] = 9 + sequence;
    }
    sample.source_packet_sequence = 70 + sequence;
    sample.listener_packet_sequence = 9 + sequence;
    const MSFSAirGroundFieldEvidence fed = builder.build(packet, sample);
    const MSFSAirGroundFieldEvidence fresh = build_msfs_air_ground_field_record(packet, sample);
    EXPECT_EQ(compact_text(fed.to_json()), compact_text(fresh.to_json()));
    // The text alone would not show a kept record that reports a different size from a fresh one.
    EXPECT_EQ(fed.held_bytes(), fresh.held_bytes());
  };
  // In the second round the builder meets steps it has seen before, and the opening cruise
  // directly follows the closing one, which gives it two equal inputs in a row.
  for (int round = 0; round < 2; ++round) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      // Supplies a readable source for the contact, both heights and all three speeds, so that a
      // step can take one away or spoil it while the others stay as they are.
      Json packet = packet_with(R"({"SIM ON GROUND": 0, "RADIO HEIGHT": 1200.0, "PLANE ALT ABOVE GROUND": 1210.0,
        "GROUND VELOCITY": 150.0, "AIRSPEED INDICATED": 140.0, "VERTICAL SPEED": -700.0})");
      TelemetrySample sample = stamped_sample();
      sample.on_ground = sample.wow = false;
      sample.radio_alt_ft = 1200.0;
      sample.alt_agl_ft = 1210.0;
      sample.gs_kts = 150.0;
      sample.ias_kts = 140.0;
      sample.vs_fpm = -700.0;
      step.edit(packet, sample);
      compare(std::move(packet), std::move(sample));
    }
  }
  for (const auto& flight : {test::recorded_pmdg737_packets(), test::recorded_fenix_packets()}) {
    ASSERT_FALSE(flight.empty());
    for (std::size_t i = 0; i < flight.size(); ++i) {
      SCOPED_TRACE("recorded " + std::to_string(i));
      TelemetrySample sample = stamped_sample();
      // Only the airspeed is carried over from the recorded packet. The other sample values stay
      // unset, so these packets also cover sources that are present without a final value.
      const Json ias = flight[i].value("AIRSPEED INDICATED", Json(nullptr));
      if (ias.is_number()) sample.ias_kts = ias.get<double>();
      compare(flight[i], std::move(sample));
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
namespace {

// A sample carrying the snapshot of `packet` for a stamped sample with ias set.
TelemetrySample evidenced_sample(const Json& packet, const std::function<void(TelemetrySample&)>& edit = {}) {
  TelemetrySample sample = stamped_sample();
  sample.ias_kts = 140.0;
  sample.on_ground = false;
  // Padded with blanks on purpose: the tracker test expects the time back without them.
  sample.received_at_utc = " 2026-12-19T08:00:00.250Z ";
  // Runs before the snapshot is built, so the evidence agrees with the edited sample. The test for
  // an empty function is needed because calling one throws.
  if (edit) edit(sample);
  sample.air_ground_field_evidence = build_msfs_air_ground_field_evidence(packet, sample);
  return sample;
}

TEST(MSFSAirGroundTracker, BoundIsClampedAtConstruction) {
  // Requests are held between 1 and 128: 0 and -5 become 1, 1000 becomes 128, and 7 is kept.
  for (const auto& [given, bound] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {-5, 1}, {1000, 128}, {7, 7}}) {
    EXPECT_EQ(MSFSAirGroundFieldEvidenceTracker(given).summary()["transition_limit"], bound);
  }
}

TEST(MSFSAirGroundTracker, CountsEveryRowAndRecordsOnlyMaterialChanges) {
  MSFSAirGroundFieldEvidenceTracker tracker;
  const Json packet = packet_with(R"({"AIRSPEED INDICATED": 140.0, "SIM ON GROUND": 0})");
  const TelemetrySample sample = evidenced_sample(packet);
  tracker.record(packet, sample);
  Json transitions = tracker.transitions();
  // The first record gives one transition for each of the seven fields, including those for which
  // the packet has no source.
  ASSERT_EQ(transitions.size(), 7U);
  EXPECT_EQ(transitions[0]["event"], "field_first_observation");
  EXPECT_EQ(transitions[0]["observed_at_utc"], "2026-12-19T08:00:00.250Z");
  EXPECT_EQ(transitions[0]["normalized_boolean"], false);
  EXPECT_EQ(transitions[0].size(), 20U);
  // The same evidence again raises the counts to 2 but adds no transition.
  tracker.record(packet, sample);
  EXPECT_EQ(tracker.transitions().size(), 7U);
  Json summary = tracker.summary();
  EXPECT_EQ(summary["packets_observed"], 2);
  EXPECT_EQ(compact_text(summary["fields"]["ias_kts"]),
            R"({"packets_observed":2,"value_present_count":2,"value_missing_count":0,)"
            R"("selected_source_counts":{"AIRSPEED INDICATED":2},"fallback_count":0,"sanitized_or_invalid_count":0,)"
            R"("generation_mismatch_count":0,"current_packet_observation_count":2,)"
            R"("last_selected_source":"AIRSPEED INDICATED","last_transport_fresh":true,)"
            R"("last_selection_reason":"final_normalized_value_from_canonical_simconnect_source"})");
  // No contact resolution is set, so the contact row is a fallback in both records, and a false
  // contact counts like a true one.
  EXPECT_EQ(summary["fields"]["on_ground"]["fallback_count"], 2);
  EXPECT_EQ(compact_text(summary["last_evidence"]), compact_text(*sample.air_ground_field_evidence));

  // A changed number alone is no material change; a generation mismatch changes every row.
  tracker.record(packet, evidenced_sample(packet, [](TelemetrySample& s) { s.ias_kts = 150.0; }));
  EXPECT_EQ(tracker.transitions().size(), 7U);
  tracker.record(packet, evidenced_sample(packet, [](TelemetrySample& s) { s.source_generation = 9; }));
  transitions = tracker.transitions();
  // Seven first observations and seven changes, one per row, so index 7 is the first of the second
  // batch.
  ASSERT_EQ(transitions.size(), 14U);
  EXPECT_EQ(transitions[7]["event"], "field_material_transition");
  EXPECT_EQ(transitions[7]["generation_binding_status"], "mismatch");
  // Mismatches are counted per field even where there is no source, as for the vertical speed
  // here.
  EXPECT_EQ(tracker.summary()["fields"]["vs_fpm"]["generation_mismatch_count"], 1);
}

TEST(MSFSAirGroundTracker, ReasonOnlyChangesFollowTheLastValueWithoutATransition) {
  MSFSAirGroundFieldEvidenceTracker tracker(2);
  // Builds rows by hand with three columns, and gives wow a string instead of a row. This checks
  // that the tracker copes with incomplete evidence, which the real builder does not produce.
  const auto snapshot_with = [](const char* selected, const char* reason, bool fresh) {
    Json row = Json::object();
    row["selected_source"] = selected;
    row["selection_reason"] = reason;
    row["transport_fresh"] = fresh;
    Json fields = Json::object();
    fields["on_ground"] = row;
    fields["wow"] = "not a row";
    Json snapshot = Json::object();
    snapshot["fields"] = fields;
    TelemetrySample sample("msfs", 1.0);
    sample.air_ground_field_evidence = snapshot;
    return sample;
  };
  // The blanks around the name are trimmed, so this record and the next have the same source and
  // are counted together as 2 under "SIM ON GROUND".
  tracker.record(Json(nullptr), snapshot_with(" SIM ON GROUND ", "a", true));
  tracker.record(Json(nullptr), snapshot_with("SIM ON GROUND", "b", true));
  EXPECT_EQ(tracker.transitions().size(), 1U);
  EXPECT_EQ(tracker.summary()["fields"]["on_ground"]["last_selection_reason"], "b");
  // An empty name is read as no source. That is a material change, but it adds nothing to the
  // source counts.
  tracker.record(Json(nullptr), snapshot_with("", "b", true));
  // This is the third transition and the limit is 2, so the first observation is pushed out. The
  // transition_count checked below is the number still held, not a lifetime total.
  tracker.record(Json(nullptr), snapshot_with("on_ground", "b", false));
  const Json transitions = tracker.transitions();
  ASSERT_EQ(transitions.size(), 2U);  // bounded: the oldest went
  EXPECT_TRUE(transitions[0]["selected_source"].is_null());
  EXPECT_EQ(transitions[1]["selected_source"], "on_ground");
  const Json summary = tracker.summary();
  EXPECT_EQ(summary["transition_count"], 2);
  EXPECT_EQ(compact_text(summary["fields"]["on_ground"]["selected_source_counts"]), R"({"SIM ON GROUND":2,"on_ground":1})");
  EXPECT_EQ(summary["fields"]["wow"]["packets_observed"], 0);

  // A sample without evidence, and one whose "fields" is an array, are both ignored: the packet
  // count stays at the four records made before them.
  TelemetrySample no_evidence("msfs", 2.0);
  tracker.record(Json(nullptr), no_evidence);
  no_evidence.air_ground_field_evidence = parse_json(R"({"fields": []})");
  tracker.record(Json(nullptr), no_evidence);
  EXPECT_EQ(tracker.summary()["packets_observed"], 4);
}

// The listener's samples hold the provenance typed and the tracker reads it without its
// document; a replaced builder's samples hold the document. Both must count and record
// alike: the recorded flights, then edits that move one input alone.
TEST(MSFSAirGroundTracker, TheTypedRecordCountsAndRecordsAsItsDocument) {
  struct Step {
    std::string name;
    Json packet;
    std::function<void(TelemetrySample&)> edit{};
  };
  std::vector<Step> steps;
  for (const auto& flight : {test::recorded_pmdg737_packets(), test::recorded_fenix_packets()}) {
    ASSERT_FALSE(flight.empty());
    for (std::size_t i = 0; i < flight.size(); ++i) steps.push_back({"recorded " + std::to_string(i), flight[i]});
  }
  // This has to be a copy. A reference into the vector would dangle as soon as a push_back below
  // made it reallocate.
  const Json last = steps.back().packet;
  const auto edited = [&last](const char* json) {
    Json packet = last;
    const Json edits = parse_json(json);
    for (const auto& [key, value] : edits.items()) packet[key] = value;
    return packet;
  };
  steps.push_back({"another generation", last, [](TelemetrySample& s) { s.source_generation = 9; }});
  steps.push_back({"the generation back", last});
  steps.push_back({"an unreadable contact", edited(R"({"SIM ON GROUND": "maybe", "on_ground": null})"),
                   [](TelemetrySample& s) { s.on_ground = std::nullopt; }});
  steps.push_back({"per-wheel contact", edited(R"({"GEAR IS ON GROUND:1": 1, "GEAR IS ON GROUND:2": true})"),
                   [](TelemetrySample& s) {
                     set_contact_resolution(s, R"({"component_result": true, "reason": "per_wheel"})");
                   }});
  // Each alone, against a packet before that reads the same otherwise.
  steps.push_back({"the per-wheel reason alone", steps.back().packet, [](TelemetrySample& s) {
                     set_contact_resolution(s, R"({"component_result": true, "reason": "per_wheel_again"})");
                   }});
  // Reads on_ground without testing it, which relies on the loop below having set it before it
  // runs the edit.
  steps.push_back({"the contact alone", last, [](TelemetrySample& s) { s.on_ground = s.wow = !*s.on_ground; }});
  steps.push_back({"the contact back", last});
  steps.push_back({"radio height refused", last, [](TelemetrySample& s) {
                     s.radio_alt_ft = std::nullopt;
                     s.radio_altitude_status = "unreliable";
                     s.radio_altitude_limitation = "geometric_agl_fallback_only";
                   }});
  steps.push_back({"an alias source", edited(R"({"AIRSPEED INDICATED": null, "ias": 141.5})")});
  steps.push_back({"no instance on either side", last, [](TelemetrySample& s) { s.source_instance_id = " "; }});

  // Both trackers get the same steps in the same order and differ only in the form of the
  // evidence, typed in one and a JSON document in the other.
  MSFSAirGroundFieldEvidenceTracker typed;
  MSFSAirGroundFieldEvidenceTracker documented;
  std::int64_t sequence = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const auto number = [&step](const char* key) -> std::optional<double> {
      const Json value = step.packet.value(key, Json(nullptr));
      return value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
    };
    TelemetrySample sample("msfs", number("ts").value_or(0.0));
    // A contact that is missing or not a number becomes false, so on_ground is set for every step
    // before an edit sees it.
    sample.on_ground = number("SIM ON GROUND").value_or(0.0) != 0.0;
    sample.wow = sample.on_ground;
    sample.ias_kts = number("ias_kts");
    sample.radio_alt_ft = number("RADIO HEIGHT");
    sample.source_packet_sequence = ++sequence;
    sample.listener_packet_sequence = sequence;
    sample.source_instance_id = "connector-alpha-01";
    sample.received_at_utc = "2026-12-19T08:00:00Z";
    // Must come before the record is built, or the evidence would describe the sample as it was
    // before the edit.
    if (step.edit) step.edit(sample);
    const MSFSAirGroundFieldEvidence record = build_msfs_air_ground_field_record(step.packet, sample);
    // Copied before the evidence is attached, so the two samples share everything else and carry
    // the same record in two forms.
    TelemetrySample as_document = sample;
    sample.air_ground_field_evidence = Evidence::of(record);
    as_document.air_ground_field_evidence = record.to_json();
    // Without this check the test could pass with both trackers reading documents, and the typed
    // path would never have run.
    ASSERT_NE(sample.air_ground_field_evidence.get<MSFSAirGroundFieldEvidence>(), nullptr);
    typed.record(step.packet, sample);
    documented.record(step.packet, as_document);
    // Compared after every step and not just at the end, so the trace names the first step at
    // which the two part.
    EXPECT_EQ(compact_text(typed.summary()), compact_text(documented.summary()));
    EXPECT_EQ(compact_text(typed.transitions()), compact_text(documented.transitions()));
  }
  // The first observations account for seven transitions. More than 14 shows that the steps caused
  // many later changes, so the trackers were not merely alike for having recorded nothing.
  EXPECT_GT(typed.transitions().size(), 14U);
}

TEST(MSFSAirGroundTracker, ClearForgetsEverythingAndReadersGetCopies) {
  MSFSAirGroundFieldEvidenceTracker tracker;
  const Json packet = packet_with(R"({"AIRSPEED INDICATED": 140.0})");
  // The receive time is blank, so there is nothing to copy. The tracker must still supply a time
  // of its own, ending in "Z".
  tracker.record(packet, evidenced_sample(packet, [](TelemetrySample& s) { s.received_at_utc = "  "; }));
  const std::string observed = tracker.transitions()[0]["observed_at_utc"].get<std::string>();
  EXPECT_TRUE(observed.ends_with("Z"));
  EXPECT_NE(observed, "  ");
  Json summary = tracker.summary();
  // Changes the returned copy only. The second summary must still show 1, or a reader could alter
  // the tracker's own counts.
  summary["fields"]["ias_kts"]["packets_observed"] = 99;
  Json transitions = tracker.transitions();
  transitions[0]["event"] = "changed";
  EXPECT_EQ(tracker.summary()["fields"]["ias_kts"]["packets_observed"], 1);
  EXPECT_EQ(tracker.transitions()[0]["event"], "field_first_observation");
  tracker.clear();
  summary = tracker.summary();
  EXPECT_EQ(summary["packets_observed"], 0);
  // The fields stay listed after a clear, with their counts at zero, so readers can look one up
  // without testing for it.
  EXPECT_EQ(summary["fields"]["ias_kts"]["packets_observed"], 0);
  EXPECT_EQ(compact_text(summary["last_evidence"]), "{}");
  EXPECT_EQ(tracker.transitions().size(), 0U);
  // The same evidence as before the clear counts as a first observation again, which shows that
  // the last row of each field was forgotten and not only the list.
  tracker.record(packet, evidenced_sample(packet));
  EXPECT_EQ(tracker.transitions()[0]["event"], "field_first_observation");
}

TEST(MSFSAirGroundTracker, ConcurrentReadersSeeWholeRecords) {
  MSFSAirGroundFieldEvidenceTracker tracker(16);
  const Json packet = packet_with(R"({"AIRSPEED INDICATED": 140.0})");
  std::vector<TelemetrySample> samples;
  for (int i = 0; i < 8; ++i) {
    // Generations alternate between 4 and 5 against the packet's 4, so the binding flips between
    // current and mismatch on each record, also where the samples wrap from the last to the first.
    // The rows therefore keep changing and the bounded list is rewritten throughout the run.
    samples.push_back(evidenced_sample(packet, [i](TelemetrySample& s) { s.source_generation = i % 2 == 0 ? 4 : 5; }));
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // Reads while the main thread records. A summary must show all seven fields, and the list must
    // not exceed its limit of 16 even for a moment.
    while (!done.load()) {
      const Json summary = tracker.summary();
      const Json transitions = tracker.transitions();
      EXPECT_LE(transitions.size(), 16U);
      EXPECT_EQ(summary["fields"].size(), 7U);
    }
  });
  for (int round = 0; round < 200; ++round) tracker.record(packet, samples[static_cast<std::size_t>(round % 8)]);
  // Set after the last record and followed by the join, so the final checks run with no other
  // thread on the tracker.
  done = true;
  reader.join();
  EXPECT_EQ(tracker.summary()["packets_observed"], 200);
  // 200 rounds of seven changing rows give far more than 16 transitions, so the list has to be
  // exactly full.
  EXPECT_EQ(tracker.transitions().size(), 16U);
}

}  // namespace
}  // namespace flyvane_v2::core
