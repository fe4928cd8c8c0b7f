/*
 * Pins how a raw NAV packet and a normalized telemetry sample become one diagnostic snapshot, and
 * how a tracker keeps a bounded history of such snapshots. The tests work from the inside out:
 * value readers and key lookup, then generation binding, freshness, source selection and the
 * semantic rules, then whole snapshots, then the tracker. Packet-level tests edit copies of
 * stamped_packet() and stamped_sample(), which agree with each other, so a changed result can be
 * traced to the edit. Many results are compared as literal JSON text, which makes key order and
 * number format part of the contract.
 */
#include "flyvane_v2/core/listeners/msfs_nav_guidance_evidence.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
// Named: the test is compiled together with its neighbours, which have helpers of these names.
namespace msfs_nav_guidance_test {

namespace d = msfs_nav_guidance_detail;
using test::compact_text;
using test::parse_json;

// Four overloads turn an optional into text so that a table row can hold plain strings. An absent
// value prints as null. A double goes through the JSON writer, so 1 prints as 1.0 and a row can
// tell a float result from an integer one.
std::string opt(const std::optional<double>& v) { return v ? compact_text(Json(*v)) : "null"; }
std::string opt(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "null"; }
std::string opt(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "null"; }
std::string opt(const std::optional<std::string>& v) { return v ? *v : "null"; }

// Each input goes through five readers, so a row shows where they differ. finite() takes JSON
// numbers only, while adapter_float() also takes booleans and numeric text. optional_bool() takes
// real booleans only, so 1 and 0 are refused. bounded_text() treats false, 0 and blank text as
// absent but keeps -0.9.
TEST(MSFSNavGuidanceReaders, ValueRules) {
  struct Row {
    const char* input;
    const char* finite;
    const char* adapter;
    const char* integer;
    const char* flag;
    const char* text;
  };
  const std::string digits400 = std::string(400, '9');
  // Integers are truncated before the sign is checked: 7.9 gives 7 and -0.9 gives 0, while -1 is
  // refused. Text must spell a whole number, so "12" gives 12 and "12.0" gives nothing. The last
  // row is past the signed 64-bit range, so it has a double but no integer.
  const Row rows[] = {
      {"true", "null", "1.0", "null", "true", "True"},
      {"false", "null", "0.0", "null", "false", "null"},
      {"1", "1.0", "1.0", "1", "null", "1"},
      {"3", "3.0", "3.0", "3", "null", "3"},
      {"0", "0.0", "0.0", "0", "null", "null"},
      {"7.9", "7.9", "7.9", "7", "null", "7.9"},
      {"-0.9", "-0.9", "-0.9", "0", "null", "-0.9"},
      {"-1", "-1.0", "-1.0", "null", "null", "-1"},
      {R"("1.5")", "null", "1.5", "null", "null", "1.5"},
      {R"(" 2.5 ")", "null", "2.5", "null", "null", "2.5"},
      {R"("12")", "null", "12.0", "12", "null", "12"},
      {R"("12.0")", "null", "12.0", "null", "null", "12.0"},
      {R"("nan")", "null", "null", "null", "null", "nan"},
      {R"("inf")", "null", "null", "null", "null", "inf"},
      {R"("   ")", "null", "null", "null", "null", "null"},
      {R"(" abc ")", "null", "null", "null", "null", "abc"},
      {"null", "null", "null", "null", "null", "null"},
      {"[1]", "null", "null", "null", "null", "[1]"},
      {"18446744073709551615", "1.8446744073709552e+19", "1.8446744073709552e+19", "null", "null",
       "18446744073709551615"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    const Json value = parse_json(row.input);
    EXPECT_EQ(opt(d::finite(&value)), row.finite);
    EXPECT_EQ(opt(d::adapter_float(&value)), row.adapter);
    EXPECT_EQ(opt(d::nonnegative_int(&value)), row.integer);
    EXPECT_EQ(opt(d::optional_bool(&value)), row.flag);
    EXPECT_EQ(opt(d::bounded_text(&value)), row.text);
  }
  // Four hundred nines exceed the largest double, about 1.8e308, so the answer must be absent and
  // not infinity.
  const Json huge = parse_json(digits400);
  EXPECT_FALSE(d::finite(&huge));
  // JSON text has no spelling for NaN or infinity, so these values are built directly. They have
  // to be refused before any conversion to an integer, which C++ leaves undefined for both.
  const Json nan_value = Json(std::nan(""));
  EXPECT_FALSE(d::finite(&nan_value));
  EXPECT_FALSE(d::nonnegative_int(&nan_value));
  const Json infinity = Json(HUGE_VAL);
  EXPECT_FALSE(d::nonnegative_int(&infinity));
  // A null pointer reads as absent, so the result of a failed lookup can be handed straight to a
  // reader.
  EXPECT_FALSE(d::finite(nullptr));
  // Trimming comes before the cut: 204 characters become 200 and then 128, the default limit.
  // Cutting first would spend two places on the leading spaces and leave 126.
  const Json long_text = Json("  " + std::string(200, 'x') + "  ");
  EXPECT_EQ(d::bounded_text(&long_text)->size(), 128U);
  EXPECT_EQ(d::bounded_text(&long_text, 48)->size(), 48U);
}

// Each time is parsed and printed back in UTC, so equal instants print the same: 12:00 at +02:00
// becomes 10:00Z. Text without an offset is taken as UTC, and a fraction prints with six digits.
TEST(MSFSNavGuidanceReaders, UtcTimes) {
  const auto utc = [](const char* text) -> std::string {
    const Json value = parse_json(text);
    const auto parsed = d::parse_utc(&value);
    return parsed ? iso_time::iso_z(*parsed) : "null";
  };
  EXPECT_EQ(utc(R"("2026-03-01T10:00:00Z")"), "2026-03-01T10:00:00Z");
  EXPECT_EQ(utc(R"("2026-03-01T12:00:00+02:00")"), "2026-03-01T10:00:00Z");
  EXPECT_EQ(utc(R"(" 2026-03-01T10:00:00 ")"), "2026-03-01T10:00:00Z");
  EXPECT_EQ(utc(R"("2026-03-01T10:00:00.250Z")"), "2026-03-01T10:00:00.250000Z");
  EXPECT_EQ(utc(R"("yesterday")"), "null");
  EXPECT_EQ(utc(R"("")"), "null");
  // Moving this time to UTC takes off five hours and lands before year 1, outside the range of
  // dates, so it must read as absent and not wrap round.
  EXPECT_EQ(utc(R"("0001-01-01T00:00:00+05:00")"), "null");
  EXPECT_EQ(utc("null"), "null");
}

// An exact key wins over one that differs in case, even when the exact one holds null. Without an
// exact key the first spelling in packet order wins. The key handed back is the packet's own
// spelling, which later shows up as the reported alias.
TEST(MSFSNavGuidanceReaders, LookupAndLegacyNormalizedInput) {
  const auto found = [](const char* packet, const char* key) -> std::string {
    const Json raw = parse_json(packet);
    const CaselessIndex index(raw, CaselessFold::casefold, CaselessWins::first);
    const d::Lookup at = d::lookup(index, key);
    // The result is turned into text before returning because at.value points at data that must
    // not be used once raw and index are gone.
    return at.found ? std::string(at.key) + "=" + compact_text(*at.value) : "absent";
  };
  EXPECT_EQ(found(R"({"LOC_DEV_DOTS": 1.5})", "loc_dev_dots"), "LOC_DEV_DOTS=1.5");
  EXPECT_EQ(found(R"({"LOC_DEV_DOTS": 1.5, "loc_dev_dots": null})", "loc_dev_dots"), "loc_dev_dots=null");
  EXPECT_EQ(found(R"({"Loc_Dev_Dots": 1, "LOC_DEV_DOTS": 2})", "loc_dev_dots"), "Loc_Dev_Dots=1");
  EXPECT_EQ(found(R"({"other": 1})", "loc_dev_dots"), "absent");

  const auto input = [](const char* packet) -> std::string {
    const Json raw = parse_json(packet);
    const CaselessIndex index(raw, CaselessFold::casefold, CaselessWins::first);
    const d::NormalizedInput in = d::normalized_input(index, d::Kind::loc);
    // candidate_seen separates a packet with no such key from one whose value was refused, which
    // later gives two different reasons for a missing value.
    return opt(in.alias) + "," + opt(in.value) + "," + (in.candidate_seen ? "seen" : "none");
  };
  // 12.0 is beyond the 10-dot guard, so the search moves on to the next alias and takes 1.5. The
  // guard includes its limit: 10.0 is kept and -10.5 is refused. Refused and null values still
  // count as seen, but a glideslope key does not count for the localizer.
  EXPECT_EQ(input(R"({"loc_dev_dots": 12.0, "localizer_deviation_dots": 1.5})"), "localizer_deviation_dots,1.5,seen");
  EXPECT_EQ(input(R"({"loc_dev_dots": 10.0})"), "loc_dev_dots,10.0,seen");
  EXPECT_EQ(input(R"({"loc_dev_dots": -10.5})"), "null,null,seen");
  EXPECT_EQ(input(R"({"loc_dev_dots": null})"), "null,null,seen");
  EXPECT_EQ(input(R"({"gs_dev_dots": 1.0})"), "null,null,none");
  EXPECT_EQ(input(R"({"loc_dev_dots": "0.5"})"), "loc_dev_dots,0.5,seen");
  EXPECT_EQ(input(R"({"NAV1_LOC_DEV_DOTS": -2})"), "NAV1_LOC_DEV_DOTS,-2.0,seen");
}

// A sample stamped as the listener stamps one from `stamped_packet()`.
TelemetrySample stamped_sample() {
  TelemetrySample sample("msfs", 10.0);
  // These values have to equal their partners in stamped_packet(), since they are compared pair by
  // pair. Changing a generation on one side only makes the binding a mismatch.
  sample.source_instance_id = "connector-alpha-01";
  sample.source_packet_sequence = 70;
  sample.listener_packet_sequence = 9;
  sample.source_generation = 4;
  sample.aircraft_identity_generation = 2;
  sample.profile_generation = 1;
  sample.received_at_utc = "2026-03-01T10:00:01.000Z";
  sample.loc_dev_dots = 0.4;
  sample.gs_dev_dots = -0.2;
  return sample;
}

// The same generation context, a NAV block observed 250 ms before receipt, NAV1 selected and
// every raw flag proving a localizer and glideslope.
Json stamped_packet() {
  // The NAV block carries its own aircraft generation, 2, beside the top-level one, and both are
  // compared with the sample. runtime_adapter_hint_generation is the partner of the sample's
  // profile_generation. The keys are not in the order of the snapshot, which lets a later test see
  // that the builder sets its own order.
  return parse_json(R"({"connector_identity": {"connector_instance_id": "connector-alpha-01"},
    "connector_packet_sequence": 70, "msfs_listener_packet_sequence": 9, "connector_source_generation": 4,
    "aircraft_identity_generation": 2, "runtime_adapter_hint_generation": 1, "loc_dev_dots": 0.4,
    "gs_dev_dots": -0.2,
    "msfs_nav_diagnostics": {"schema_version": "flyvane_v2.msfs_nav_connector_raw.v1",
      "observed_at_utc": "2026-03-01T10:00:00.750Z", "sequence": 31, "aircraft_identity_generation": 2,
      "raw_nav": {"hsi_cdi_raw": 25.0, "hsi_cdi_valid": true, "hsi_gsi_raw": -12.0, "hsi_gsi_valid": true,
        "hsi_has_localizer": true, "hsi_station_ident": "IKLO", "gps_drives_nav1": false,
        "autopilot_nav_selected": 1, "nav1_has_localizer": true, "nav1_has_glideslope": true,
        "nav2_has_localizer": false, "nav2_has_glideslope": false, "nav1_frequency_mhz": 110.3}}})");
}

// Hands out a reference so that edits change the packet in place. Subscripting creates a missing
// key, which edits that add keys rely on, so calling this after the block was erased would put it
// back.
Json& raw_nav(Json& packet) { return packet["msfs_nav_diagnostics"]["raw_nav"]; }

// The status sums up the pairs: a mismatch decides it, otherwise an unknown pair makes it partial,
// otherwise it is current. A generation held by the sample but absent from the packet is a
// mismatch, while a pair absent on both sides is unknown. The NAV block's own generation differs:
// without a usable block it is unknown, although the sample has a value.
TEST(MSFSNavGuidanceBinding, ComparisonsAndStatus) {
  struct Row {
    const char* name;
    std::function<void(Json&, TelemetrySample&)> edit;
    const char* status;
    const char* mismatches;
    const char* unknown;
  };
  const std::vector<Row> rows = {
      {"all agree", [](Json&, TelemetrySample&) {}, "current", "[]", "[]"},
      {"no raw NAV", [](Json& p, TelemetrySample&) { p.erase("msfs_nav_diagnostics"); }, "partial", "[]",
       R"(["nav_aircraft_identity_generation"])"},
      {"other block schema",
       [](Json& p, TelemetrySample&) { p["msfs_nav_diagnostics"]["schema_version"] = "v0"; }, "partial", "[]",
       R"(["nav_aircraft_identity_generation"])"},
      {"packet lacks the profile generation",
       [](Json& p, TelemetrySample& s) {
         // The sample still holds a generation, 3, with nothing in the packet to match it, so a
         // mismatch is expected. Removing the sample's value too would make the pair unknown.
         p.erase("runtime_adapter_hint_generation");
         s.profile_generation = 3;
       },
       "mismatch", R"(["profile_generation"])", "[]"},
      {"mismatch beside unknowns",
       [](Json& p, TelemetrySample& s) {
         // Both sides of the packet sequence are gone, so that pair is unknown, while 4 against 5
         // is a mismatch. The mismatch sets the status, yet the unknown pair must still be listed.
         p.erase("connector_packet_sequence");
         s.source_packet_sequence.reset();
         s.source_generation = 5;
       },
       "mismatch", R"(["source_generation"])", R"(["connector_packet_sequence"])"},
      {"NAV block from another aircraft",
       [](Json& p, TelemetrySample&) { p["msfs_nav_diagnostics"]["aircraft_identity_generation"] = 1; }, "mismatch",
       R"(["nav_aircraft_identity_generation"])", "[]"},
      {"identity mapping blank falls back to the top-level id",
       [](Json& p, TelemetrySample&) {
         // Two spaces strip to nothing, so the nested id counts as absent. Kept as text, it would
         // differ from the sample's id and the row would end in a mismatch.
         p["connector_identity"]["connector_instance_id"] = "  ";
         p["connector_instance_id"] = "connector-alpha-01";
       },
       "current", "[]", "[]"},
      {"a boolean is no generation", [](Json& p, TelemetrySample&) { p["connector_source_generation"] = true; },
       "mismatch", R"(["source_generation"])", "[]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json packet = stamped_packet();
    TelemetrySample sample = stamped_sample();
    row.edit(packet, sample);
    // The part is copied out because the snapshot is a temporary, and a reference into it would
    // dangle after this statement.
    const Json generation = build_msfs_nav_guidance_evidence(packet, sample)["generation"];
    EXPECT_EQ(generation["status"], row.status);
    EXPECT_EQ(compact_text(generation["mismatches"]), row.mismatches);
    EXPECT_EQ(compact_text(generation["unknown"]), row.unknown);
  }
  // The sample's id as the comparison reads it: stripped (Python's white space, beyond ASCII
  // too) and cut to 128 code points; an id already so is taken as it is.
  const std::string long_id(128, 'c');
  // Builds 128 letters of two bytes each, 256 bytes in all. With one more letter added, a cut that
  // counted bytes would leave 64 letters, so the last row proves that code points are counted.
  const std::string cut_accents = [] {
    std::string out;
    for (int i = 0; i < 128; ++i) out += "\u00e9";
    return out;
  }();
  const struct {
    const char* name;
    std::string sample_id;
    // Typed as Json so that a null can stand for an id that strips to nothing.
    Json normalized;
  } ids[] = {
      {"as sent", "connector-alpha-01", "connector-alpha-01"},
      {"padded", " connector-alpha-01\t", "connector-alpha-01"},
      {"no-break spaces", "\u00a0connector-alpha-01\u3000", "connector-alpha-01"},
      {"blank", " \u00a0 ", nullptr},
      {"empty", "", nullptr},
      {"128 bytes", long_id, long_id},
      {"129 bytes", long_id + "d", long_id},
      {"129 two-byte letters", cut_accents + "\u00e9", cut_accents},
  };
  // The packet stays as stamped and only the sample's id varies. The check reads the normalized
  // entry, so it sees the stripped and cut text itself and not just whether the ids matched.
  for (const auto& id : ids) {
    SCOPED_TRACE(id.name);
    TelemetrySample sample = stamped_sample();
    sample.source_instance_id = id.sample_id;
    const Json generation = build_msfs_nav_guidance_evidence(stamped_packet(), sample)["generation"];
    EXPECT_EQ(generation["comparisons"]["connector_instance_id"]["normalized"], id.normalized);
  }
  const Json generation = build_msfs_nav_guidance_evidence(stamped_packet(), stamped_sample())["generation"];
  EXPECT_EQ(compact_text(generation["comparisons"]["connector_instance_id"]),
            R"({"raw":"connector-alpha-01","normalized":"connector-alpha-01","status":"match"})");
  // The mismatches and unknown lists name pairs by these same keys, so a renamed key changes those
  // lists as well.
  EXPECT_EQ(test::keys_of(generation["comparisons"]),
            (std::vector<std::string>{"connector_instance_id", "connector_packet_sequence", "listener_packet_sequence",
                                      "source_generation", "aircraft_identity_generation",
                                      "nav_aircraft_identity_generation", "profile_generation"}));
}

// The age is the receive time minus the time the NAV block was observed. fresh has three outcomes:
// true, false, and null when either time is unusable and no age can be worked out. A missing raw
// block or a generation mismatch gives false even at an age of 250 ms.
TEST(MSFSNavGuidanceTransport, FreshnessDecision) {
  struct Row {
    const char* name;
    std::function<void(Json&, TelemetrySample&)> edit;
    const char* fresh;
    const char* reason;
    const char* age;
  };
  // The limit itself still passes: receipt at 10:00:01.000 less 09:59:58.500 is 2500.0 ms, and one
  // microsecond more gives 2500.001 and fails. A block observed at 10:00:05 would come out at
  // -4000 ms, which is raised to 0.0 and counts as fresh.
  const std::vector<Row> rows = {
      {"250 ms", [](Json&, TelemetrySample&) {}, "true", "nav_callback_age_within_existing_navigation_limit", "250.0"},
      {"exactly the limit",
       [](Json& p, TelemetrySample&) { p["msfs_nav_diagnostics"]["observed_at_utc"] = "2026-03-01T09:59:58.500Z"; },
       "true", "nav_callback_age_within_existing_navigation_limit", "2500.0"},
      {"a microsecond past it",
       [](Json& p, TelemetrySample&) {
         p["msfs_nav_diagnostics"]["observed_at_utc"] = "2026-03-01T09:59:58.499999Z";
       },
       "false", "nav_callback_age_exceeds_existing_navigation_limit", "2500.001"},
      {"observed after receipt",
       [](Json& p, TelemetrySample&) { p["msfs_nav_diagnostics"]["observed_at_utc"] = "2026-03-01T10:00:05Z"; },
       "true", "nav_callback_age_within_existing_navigation_limit", "0.0"},
      {"no raw NAV, age still told",
       [](Json& p, TelemetrySample&) { p["msfs_nav_diagnostics"]["raw_nav"] = "none"; }, "false",
       "raw_nav_not_present_in_current_accepted_packet", "250.0"},
      {"binding mismatch", [](Json&, TelemetrySample& s) { s.profile_generation = 9; }, "false", "generation_mismatch",
       "250.0"},
      {"binding partial stays fresh",
       [](Json& p, TelemetrySample& s) {
         // With both sides removed the pair is unknown and the binding partial. That does not cost
         // the packet its freshness, whereas the mismatch in the row before does.
         p.erase("runtime_adapter_hint_generation");
         s.profile_generation.reset();
       },
       "true", "nav_callback_age_within_existing_navigation_limit", "250.0"},
      {"unparseable observed time",
       [](Json& p, TelemetrySample&) { p["msfs_nav_diagnostics"]["observed_at_utc"] = "soon"; }, "null",
       "nav_callback_age_not_proven", "null"},
      {"no receive time", [](Json&, TelemetrySample& s) { s.received_at_utc.reset(); }, "null",
       "nav_callback_age_not_proven", "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json packet = stamped_packet();
    TelemetrySample sample = stamped_sample();
    row.edit(packet, sample);
    const Json transport = build_msfs_nav_guidance_evidence(packet, sample)["transport"];
    // Compared as text because the value may be null as well as true or false.
    EXPECT_EQ(compact_text(transport["fresh"]), row.fresh);
    EXPECT_EQ(transport["reason"], row.reason);
    EXPECT_EQ(compact_text(transport["source_age_ms"]), row.age);
    EXPECT_EQ(transport["freshness_limit_ms"], 2500.0);
  }
  Json packet = stamped_packet();
  // Sixty digits are no valid time, but the text is still reported: trimmed first, then cut to 48
  // characters. An observed time that gives no age is thus kept for the reader of the snapshot.
  packet["msfs_nav_diagnostics"]["observed_at_utc"] = "  " + std::string(60, '2') + " ";
  const Json transport = build_msfs_nav_guidance_evidence(packet, stamped_sample())["transport"];
  EXPECT_EQ(transport["nav_observed_at_utc"], std::string(48, '2'));
  EXPECT_EQ(transport["nav_sequence"], 31);
  EXPECT_EQ(transport.size(), 10U);
}

// gps_drives_nav1 alone picks the source: true gives GPS, false gives NAV1, and anything but a
// boolean gives unknown. The autopilot's receiver is reported beside it and never changes the
// choice. When it names NAV2 while NAV1 is displayed, confidence drops from medium to low and a
// limitation is added.
TEST(MSFSNavGuidanceSelection, GpsFlagDecidesAutopilotOnlyLowersTrust) {
  struct Row {
    const char* raw;
    const char* source;
    const char* confidence;
    const char* reason;
    const char* receiver;
    const char* limitation;
  };
  // The receiver is read from numbers only: 1.0 means NAV1, but the text "2", the boolean true and
  // the number 3 all give unknown. An unknown receiver leaves the confidence at medium when the
  // GPS flag is false. A GPS flag of 1 is not a boolean, so no source is chosen.
  const Row rows[] = {
      {R"({"gps_drives_nav1": true, "autopilot_nav_selected": 2})", "gps_fms", "high", "gps_drives_nav1_explicit_true",
       "nav2", "null"},
      {R"({"gps_drives_nav1": false, "autopilot_nav_selected": 2})", "nav1", "low",
       "gps_drives_nav1_explicit_false_hsi_nav1_contract", "nav2",
       R"("autopilot_nav2_selection_does_not_prove_hsi_displayed_source")"},
      {R"({"gps_drives_nav1": false, "autopilot_nav_selected": 1.0})", "nav1", "medium",
       "gps_drives_nav1_explicit_false_hsi_nav1_contract", "nav1", "null"},
      {R"({"gps_drives_nav1": 1, "autopilot_nav_selected": 3})", "unknown", "unknown", "gps_drives_nav1_unavailable",
       "unknown", "null"},
      {R"({"autopilot_nav_selected": true})", "unknown", "unknown", "gps_drives_nav1_unavailable", "unknown", "null"},
      {R"({"gps_drives_nav1": false, "autopilot_nav_selected": "2"})", "nav1", "medium",
       "gps_drives_nav1_explicit_false_hsi_nav1_contract", "unknown", "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    // Checked through to_json(), so the key names and the null for an absent limitation are
    // covered along with the choice.
    const Json selection = d::to_json(d::source_selection(parse_json(row.raw)));
    EXPECT_EQ(selection["selected_guidance_source"], row.source);
    EXPECT_EQ(selection["selected_guidance_source_confidence"], row.confidence);
    EXPECT_EQ(selection["selection_reason"], row.reason);
    EXPECT_EQ(selection["autopilot_selected_receiver"], row.receiver);
    EXPECT_EQ(compact_text(selection["limitation"]), row.limitation);
  }
}

// The rules form a chain and the first one that applies gives the answer. The first two rows break
// two rules at once to show which comes first, and the other refusals break just one. A rule moved
// within the chain needs a row of the first sort to pin its new place.
TEST(MSFSNavGuidanceSemantic, RulesInPrecedenceOrder) {
  d::GenerationBinding current{};
  current.status = "current";
  d::GenerationBinding mismatch{};
  mismatch.status = "mismatch";
  d::TransportState fresh;
  fresh.fresh = true;
  fresh.reason = "nav_callback_age_within_existing_navigation_limit";
  d::TransportState stale;
  stale.fresh = false;
  stale.reason = "nav_callback_age_exceeds_existing_navigation_limit";
  // Left at its defaults, this is the case where no age could be worked out. The chain must answer
  // unproven for it and not stale.
  const d::TransportState unproven;
  d::SourceSelection nav1;
  nav1.selected = "nav1";
  d::SourceSelection gps;
  gps.selected = "gps_fms";
  // A default selection names no source, which the chain reports as source_ambiguous.
  const d::SourceSelection unknown;
  const std::optional<bool> none;
  struct Row {
    const char* name;
    d::Kind kind;
    std::optional<double> raw;
    std::optional<bool> validity;
    std::optional<bool> has_localizer;
    std::optional<bool> capability;
    // Pointers let the rows share the states built above, which have to stay alive as long as the
    // table is used.
    const d::SourceSelection* selection;
    const d::TransportState* transport;
    const d::GenerationBinding* binding;
    const char* state;
    const char* reason;
  };
  // A flag that is false and a flag that is missing give different answers. For the localizer,
  // has_localizer false means non_localizer_cdi, while the missing flag means source_ambiguous. A
  // missing validity flag or receiver capability gives unproven instead. Reasons name the needle
  // concerned, such as hsi_gsi_valid_false for the vertical one.
  const Row rows[] = {
      {"mismatch outranks a missing value", d::Kind::loc, {}, true, true, true, &nav1, &fresh, &mismatch,
       "generation_mismatch", "raw_and_normalized_generation_context_differs"},
      {"missing outranks stale", d::Kind::loc, {}, true, true, true, &nav1, &stale, &current, "missing",
       "raw_deviation_missing"},
      {"stale copies the transport reason", d::Kind::gs, 1.0, true, true, true, &nav1, &stale, &current, "stale",
       "nav_callback_age_exceeds_existing_navigation_limit"},
      {"age not proven", d::Kind::loc, 1.0, true, true, true, &nav1, &unproven, &current, "unproven",
       "raw_transport_freshness_not_proven"},
      {"GPS lateral", d::Kind::loc, 1.0, true, true, true, &gps, &fresh, &current, "non_localizer_cdi",
       "gps_drives_nav1_true"},
      {"GPS vertical", d::Kind::gs, 1.0, true, true, true, &gps, &fresh, &current,
       "non_glideslope_vertical_guidance", "gps_vertical_guidance_not_ils_glideslope"},
      {"source unknown", d::Kind::gs, 1.0, true, true, true, &unknown, &fresh, &current, "source_ambiguous",
       "displayed_guidance_source_not_proven"},
      {"validity false", d::Kind::gs, 1.0, false, true, true, &nav1, &fresh, &current, "value_present_but_invalid",
       "hsi_gsi_valid_false"},
      {"validity missing", d::Kind::loc, 1.0, none, true, true, &nav1, &fresh, &current, "unproven",
       "hsi_cdi_valid_missing"},
      {"HSI without localizer, loc", d::Kind::loc, 1.0, true, false, true, &nav1, &fresh, &current,
       "non_localizer_cdi", "hsi_has_localizer_false"},
      {"HSI without localizer, gs", d::Kind::gs, 1.0, true, false, true, &nav1, &fresh, &current,
       "non_glideslope_vertical_guidance", "hsi_has_localizer_false"},
      {"HSI capability missing", d::Kind::loc, 1.0, true, none, true, &nav1, &fresh, &current, "source_ambiguous",
       "hsi_localizer_capability_missing"},
      {"receiver without glideslope", d::Kind::gs, 1.0, true, true, false, &nav1, &fresh, &current,
       "non_glideslope_vertical_guidance", "selected_receiver_has_glideslope_false"},
      {"receiver capability missing", d::Kind::loc, 1.0, true, true, none, &nav1, &fresh, &current, "unproven",
       "selected_receiver_capability_missing"},
      {"all proven", d::Kind::loc, 1.0, true, true, true, &nav1, &fresh, &current, "valid_localizer",
       "valid_hsi_localizer_and_receiver_evidence"},
      {"all proven, gs", d::Kind::gs, 1.0, true, true, true, &nav1, &fresh, &current, "valid_glideslope",
       "valid_hsi_and_receiver_glideslope_evidence"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The localizer flag is passed for the glideslope too: when the HSI has no localizer, the
    // vertical needle is not accepted as a glideslope either.
    const d::SemanticState state = d::semantic_state(row.kind, row.raw, row.validity, row.has_localizer,
                                                     row.capability, *row.selection, *row.transport, *row.binding);
    EXPECT_EQ(state.state, row.state);
    EXPECT_EQ(state.reason, row.reason);
  }
}

// Even when everything is proven the parity is not_comparable, because the factor and sign between
// needle units and dots are unknown. Loc and gs are judged separately, so one packet can give them
// different reasons.
TEST(MSFSNavGuidanceSnapshot, ParityRowsNeverCompareNumbers) {
  struct Row {
    const char* name;
    std::function<void(Json&, TelemetrySample&)> edit;
    const char* loc_parity;
    const char* loc_reason;
    const char* gs_parity;
    const char* gs_reason;
  };
  const std::vector<Row> rows = {
      {"everything proven", [](Json&, TelemetrySample&) {}, "not_comparable",
       "raw_needle_units_to_dots_scale_and_sign_not_proven", "not_comparable",
       "raw_needle_units_to_dots_scale_and_sign_not_proven"},
      {"no NAV block", [](Json& p, TelemetrySample&) { p.erase("msfs_nav_diagnostics"); }, "raw_missing",
       "raw_hsi_deviation_missing", "raw_missing", "raw_hsi_deviation_missing"},
      {"binding mismatch without normalized values",
       [](Json&, TelemetrySample& s) {
         // Source generation 5 against the packet's 4 breaks the binding, and the cleared values
         // would by themselves be reported as missing. The row expects the mismatch, so that check
         // has to come first.
         s.source_generation = 5;
         s.loc_dev_dots.reset();
         s.gs_dev_dots.reset();
       },
       "generation_mismatch", "raw_and_normalized_generation_context_differs", "generation_mismatch",
       "raw_and_normalized_generation_context_differs"},
      {"candidate beyond the 10-dot guard",
       [](Json& p, TelemetrySample& s) {
         // Loc still has a candidate, but 12.0 is beyond the 10-dot guard, so its reason says it
         // was rejected. Gs has no candidate left, so its value is simply missing. Both sample
         // values are cleared to bring both sides to normalized_missing.
         p.erase("loc_dev_dots");
         p["localizer_deviation_dots"] = 12.0;
         s.loc_dev_dots.reset();
         p.erase("gs_dev_dots");
         s.gs_dev_dots.reset();
       },
       "normalized_missing", "legacy_normalized_candidate_rejected_by_10_dot_guard", "normalized_missing",
       "legacy_normalized_value_missing"},
      {"needles on their documented limits",
       [](Json& p, TelemetrySample&) {
         // The limits belong to the range: 127 for the lateral needle and 119 for the vertical
         // one. The vertical needle is tested at its negative end here and past its positive end
         // in the next row.
         raw_nav(p)["hsi_cdi_raw"] = 127.0;
         raw_nav(p)["hsi_gsi_raw"] = -119.0;
       },
       "not_comparable", "raw_needle_units_to_dots_scale_and_sign_not_proven", "not_comparable",
       "raw_needle_units_to_dots_scale_and_sign_not_proven"},
      {"needles past them",
       [](Json& p, TelemetrySample&) {
         // 119.5 is past the vertical limit but within the lateral one, so using 127 for both
         // needles would fail this row.
         raw_nav(p)["hsi_cdi_raw"] = 127.5;
         raw_nav(p)["hsi_gsi_raw"] = 119.5;
       },
       "raw_invalid", "raw_needle_value_outside_documented_range", "raw_invalid",
       "raw_needle_value_outside_documented_range"},
      {"callback age not proven",
       [](Json& p, TelemetrySample&) { p["msfs_nav_diagnostics"].erase("observed_at_utc"); }, "source_ambiguous",
       "raw_transport_freshness_not_proven", "source_ambiguous", "raw_transport_freshness_not_proven"},
      {"stale callback",
       [](Json& p, TelemetrySample&) { p["msfs_nav_diagnostics"]["observed_at_utc"] = "2026-03-01T09:59:00Z"; },
       "stale", "nav_callback_age_exceeds_existing_navigation_limit", "stale",
       "nav_callback_age_exceeds_existing_navigation_limit"},
      {"GPS drives the HSI", [](Json& p, TelemetrySample&) { raw_nav(p)["gps_drives_nav1"] = true; },
       "not_comparable", "raw_needle_units_to_dots_scale_and_sign_not_proven", "not_comparable",
       "raw_needle_units_to_dots_scale_and_sign_not_proven"},
      {"needle validity given as numbers",
       [](Json& p, TelemetrySample&) {
         // 1 and 0 are numbers and not booleans, so both flags count as missing. Neither is read
         // as valid or invalid.
         raw_nav(p)["hsi_cdi_valid"] = 1;
         raw_nav(p)["hsi_gsi_valid"] = 0;
       },
       "source_ambiguous", "hsi_cdi_valid_missing", "source_ambiguous", "hsi_gsi_valid_missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json packet = stamped_packet();
    TelemetrySample sample = stamped_sample();
    row.edit(packet, sample);
    const Json snapshot = build_msfs_nav_guidance_evidence(packet, sample);
    EXPECT_EQ(snapshot["loc"]["parity_status"], row.loc_parity);
    EXPECT_EQ(snapshot["loc"]["limitation_reason"], row.loc_reason);
    EXPECT_EQ(snapshot["gs"]["parity_status"], row.gs_parity);
    EXPECT_EQ(snapshot["gs"]["limitation_reason"], row.gs_reason);
    // These hold in each row, whatever its parity: no difference in dots is given and the scale
    // stays unproven. The key count is 30 even without a NAV block, since absent values are
    // written as null and not left out.
    for (const char* kind : {"loc", "gs"}) {
      EXPECT_TRUE(snapshot[kind]["parity_delta_dots"].is_null());
      EXPECT_EQ(snapshot[kind]["scale_status"], "unproven");
      EXPECT_EQ(snapshot[kind].size(), 30U);
    }
  }
}

TEST(MSFSNavGuidanceSnapshot, ShapeOfAProvenPacket) {
  const Json packet = stamped_packet();
  // Kept to show that building a snapshot leaves the caller's packet unchanged.
  const Json before = packet;
  const Json snapshot = build_msfs_nav_guidance_evidence(packet, stamped_sample());
  EXPECT_EQ(packet, before);
  EXPECT_EQ(test::keys_of(snapshot),
            (std::vector<std::string>{"schema", "observed_at_utc", "connector", "generation", "transport",
                                      "source_selection", "loc", "gs", "raw_receiver_state", "limitations",
                                      "authority", "authority_used"}));
  EXPECT_EQ(snapshot["schema"], "flyvane_v2.msfs_nav_guidance_evidence.v1");
  EXPECT_EQ(compact_text(snapshot["connector"]),
            R"({"schema":"flyvane_v2.msfs_nav_connector_raw.v1","connector_instance_id":"connector-alpha-01",)"
            R"("connector_packet_sequence":70,"listener_packet_sequence":9,"nav_sequence":31,)"
            R"("nav_observed_at_utc":"2026-03-01T10:00:00.750Z"})");
  const Json& loc = snapshot["loc"];
  EXPECT_EQ(loc["semantic_validity"], "valid_localizer");
  EXPECT_EQ(loc["normalized_input_alias"], "loc_dev_dots");
  EXPECT_EQ(loc["raw_deviation_value"], 25.0);
  EXPECT_EQ(loc["receiver_has_localizer"], true);
  EXPECT_EQ(compact_text(loc["raw_documented_range"]), "[-127.0,127.0]");
  EXPECT_EQ(snapshot["gs"]["receiver_has_glideslope"], true);
  EXPECT_EQ(compact_text(snapshot["gs"]["raw_documented_range"]), "[-119.0,119.0]");
  // The list is sorted by text and free of repeats: loc and gs both give the scale and sign reason
  // here, yet it appears once.
  EXPECT_EQ(compact_text(snapshot["limitations"]),
            R"(["raw_needle_sign_to_normalized_dot_sign_unproven","raw_needle_units_to_dots_scale_and_sign_not_proven",)"
            R"("raw_needle_units_to_dots_scale_unproven"])");
  // The order is the builder's and not the packet's: nav1_frequency_mhz is last in the packet but
  // follows the NAV1 flags here. The autopilot number 1 becomes 1.0, while flags stay booleans.
  EXPECT_EQ(compact_text(snapshot["raw_receiver_state"]),
            R"({"hsi_cdi_raw":25.0,"hsi_cdi_valid":true,"hsi_gsi_raw":-12.0,"hsi_gsi_valid":true,)"
            R"("hsi_has_localizer":true,"hsi_station_ident":"IKLO","gps_drives_nav1":false,)"
            R"("autopilot_nav_selected":1.0,"nav1_has_localizer":true,"nav1_has_glideslope":true,)"
            R"("nav1_frequency_mhz":110.3,"nav2_has_localizer":false,"nav2_has_glideslope":false})");

  // GPS selected: no receiver capability is read; the NAV2 limitation joins the list.
  Json gps = stamped_packet();
  raw_nav(gps)["gps_drives_nav1"] = true;
  EXPECT_TRUE(build_msfs_nav_guidance_evidence(gps, stamped_sample())["loc"]["receiver_has_localizer"].is_null());
  Json nav2 = stamped_packet();
  // The proven packet has three limitations, and an autopilot on NAV2 with NAV1 displayed adds the
  // fourth.
  raw_nav(nav2)["autopilot_nav_selected"] = 2;
  EXPECT_EQ(build_msfs_nav_guidance_evidence(nav2, stamped_sample())["limitations"].size(), 4U);
}

TEST(MSFSNavGuidanceSnapshot, MalformedInputsReadAsAbsent) {
  // A null packet still gives a whole snapshot. The generations are absent on both sides, so the
  // binding is partial and not a mismatch.
  const Json empty = build_msfs_nav_guidance_evidence(Json(nullptr), TelemetrySample("msfs", 1.0));
  EXPECT_EQ(empty["generation"]["status"], "partial");
  EXPECT_EQ(empty["transport"]["reason"], "raw_nav_not_present_in_current_accepted_packet");
  EXPECT_EQ(empty["raw_receiver_state"], Json::object());
  EXPECT_EQ(empty["loc"]["raw_range_status"], "missing");
  // Raw and normalized values are both absent here, and the answer names the normalized one, so
  // that check comes before the raw one.
  EXPECT_EQ(empty["loc"]["parity_status"], "normalized_missing");
  EXPECT_TRUE(empty["connector"]["schema"].is_null());

  Json packet = stamped_packet();
  // The station ident has a limit of its own: 65 letters are cut to 64, well below the 128 that
  // bounded_text() uses by default.
  raw_nav(packet)["hsi_station_ident"] = std::string(65, 'K');
  // Nested values and NaN are left out of the receiver state altogether, so a reader sees no key
  // and not a null.
  raw_nav(packet)["nav1_codes"] = parse_json(R"({"nested": 1})");
  raw_nav(packet)["nav2_codes"] = parse_json("[1, 2]");
  raw_nav(packet)["nav2_frequency_mhz"] = Json(std::nan(""));
  // Needles follow the numbers-only rule. Numeric text and booleans would pass adapter_float(),
  // but here neither counts as a raw value, so both kinds end as missing.
  raw_nav(packet)["hsi_cdi_raw"] = "25";
  raw_nav(packet)["hsi_gsi_raw"] = true;
  const Json snapshot = build_msfs_nav_guidance_evidence(packet, stamped_sample());
  const Json& state = snapshot["raw_receiver_state"];
  EXPECT_EQ(state["hsi_station_ident"], std::string(64, 'K'));
  EXPECT_FALSE(state.contains("nav1_codes"));
  EXPECT_FALSE(state.contains("nav2_codes"));
  EXPECT_FALSE(state.contains("nav2_frequency_mhz"));
  EXPECT_EQ(state["hsi_cdi_raw"], "25");  // carried as text, never read as a needle
  EXPECT_EQ(snapshot["loc"]["raw_value_present"], false);
  EXPECT_EQ(snapshot["gs"]["raw_value_present"], false);
  EXPECT_EQ(snapshot["loc"]["parity_status"], "raw_missing");
  EXPECT_EQ(compact_text(snapshot["limitations"]),
            R"(["raw_hsi_deviation_missing","raw_needle_sign_to_normalized_dot_sign_unproven",)"
            R"("raw_needle_units_to_dots_scale_unproven"])");
}

// ---- tracker ----

TEST(MSFSNavGuidanceTracker, LimitsAndEmptyState) {
  // Built without a limit, the tracker uses 128. Before the first record latest is an empty object
  // and not null, which the concurrent reader below relies on when it calls empty().
  const MSFSNavGuidanceEvidenceTracker tracker;
  EXPECT_EQ(compact_text(tracker.summary()),
            R"({"schema":"flyvane_v2.msfs_nav_guidance_evidence.v1","authority":"diagnostic_only",)"
            R"("authority_used":false,"packets_observed":0,"history_bounded":true,"transition_limit":128,)"
            R"("transition_count":0,"latest":{}})");
  EXPECT_EQ(tracker.transitions(), Json::array());
  // The limit is truncated and held between 1 and 128: 2.9 gives 2, 0 and -5 give 1, and 1000
  // gives 128. NaN cannot be ordered against either bound, so it needs a rule of its own and gives
  // 128.
  for (const auto& [requested, limit] : std::vector<std::pair<double, std::int64_t>>{
           {0, 1}, {-5, 1}, {1000, 128}, {2.9, 2}, {std::nan(""), 128}}) {
    SCOPED_TRACE(requested);
    EXPECT_EQ(MSFSNavGuidanceEvidenceTracker(requested).max_transitions(), limit);
  }
}

// Each record raises the packet count and replaces latest, but a history entry is added only when
// the guidance state differs from that of the record before. The test starts with changes that
// must stay silent and then makes changes that must each add one entry.
TEST(MSFSNavGuidanceTracker, AppendsOnlyMaterialTransitions) {
  MSFSNavGuidanceEvidenceTracker tracker;
  Json packet = stamped_packet();
  TelemetrySample sample = stamped_sample();
  tracker.record(packet, sample);
  // Needles, sequence numbers and times move: no transition.
  raw_nav(packet)["hsi_cdi_raw"] = 30.0;
  // The sequence moves to 71 on both sides. Moving one alone would turn the binding into a
  // mismatch, and the step would no longer be a quiet change.
  packet["connector_packet_sequence"] = 71;
  sample.source_packet_sequence = 71;
  sample.received_at_utc = "2026-03-01T10:00:01.100Z";
  tracker.record(packet, sample);
  Json summary = tracker.summary();
  EXPECT_EQ(summary["packets_observed"], 2);
  EXPECT_EQ(summary["transition_count"], 1);
  EXPECT_EQ(summary["latest"]["loc"]["raw_deviation_value"], 30.0);
  // A flag given as a number equal to it is the same state.
  raw_nav(packet)["nav2_has_localizer"] = 0;
  tracker.record(packet, sample);
  EXPECT_EQ(tracker.summary()["transition_count"], 1);

  struct Change {
    const char* name;
    std::function<void(Json&, TelemetrySample&)> edit;
  };
  // Unlike the tables above, these edits pile up on one packet and sample, so each is a change
  // against the record just before it. The last one restores an earlier state and still counts,
  // because the comparison is not made with the whole history.
  const std::vector<Change> changes = {
      {"loc parity", [](Json&, TelemetrySample& s) { s.loc_dev_dots.reset(); }},
      {"transport freshness",
       [](Json& p, TelemetrySample&) { p["msfs_nav_diagnostics"]["observed_at_utc"] = "2026-03-01T09:00:00Z"; }},
      {"profile generation",
       [](Json& p, TelemetrySample& s) {
         // Both sides move to 2, so the binding still agrees and the new generation number itself
         // makes the transition.
         p["runtime_adapter_hint_generation"] = 2;
         s.profile_generation = 2;
       }},
      {"NAV2 glideslope capability", [](Json& p, TelemetrySample&) { raw_nav(p)["nav2_has_glideslope"] = true; }},
      {"back to an earlier state", [](Json& p, TelemetrySample&) { raw_nav(p)["nav2_has_glideslope"] = false; }},
  };
  std::size_t expected = 1;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.edit(packet, sample);
    tracker.record(packet, sample);
    // The count starts at 1 from the first observation, so the five changes must take it to 6 one
    // step at a time.
    EXPECT_EQ(tracker.summary()["transition_count"], ++expected);
  }
  const Json transitions = tracker.transitions();
  EXPECT_EQ(transitions[0]["event"], "guidance_first_observation");
  EXPECT_EQ(transitions[1]["event"], "guidance_material_transition");
  // Entries run from oldest to newest: entry 1 belongs to the first change, which cleared the
  // sample's loc value.
  EXPECT_EQ(transitions[1]["loc_parity_status"], "normalized_missing");
  EXPECT_EQ(transitions[0].size(), 24U);
  EXPECT_EQ(test::keys_of(transitions[0]).front(), "schema");
  EXPECT_EQ(transitions[0]["schema"], "flyvane_v2.msfs_nav_guidance_transition.v1");
  // This is the sample's receive time, 10:00:01.000, and not the NAV block's own time of
  // 10:00:00.750.
  EXPECT_EQ(transitions[0]["observed_at_utc"], "2026-03-01T10:00:01.000Z");
  EXPECT_EQ(transitions[0]["authority_used"], false);

  // Clearing must also forget the state used for comparison. If it stayed, recording the same
  // packet again would add no entry instead of a new first observation.
  tracker.clear();
  tracker.record(packet, sample);
  summary = tracker.summary();
  EXPECT_EQ(summary["packets_observed"], 1);
  EXPECT_EQ(tracker.transitions().size(), 1U);
  EXPECT_EQ(tracker.transitions()[0]["event"], "guidance_first_observation");
}

TEST(MSFSNavGuidanceTracker, HistoryIsBoundedAndReadersGetCopies) {
  MSFSNavGuidanceEvidenceTracker tracker;
  Json packet = stamped_packet();
  TelemetrySample sample = stamped_sample();
  // Each pass brings a new generation and so a new entry. With 130 entries and room for 128,
  // generations 0 and 1 are dropped and the oldest left is 2. transition_count gives the entries
  // kept, not those ever added.
  for (int i = 0; i < 130; ++i) {
    sample.profile_generation = i;
    packet["runtime_adapter_hint_generation"] = i;
    tracker.record(packet, sample);
  }
  Json transitions = tracker.transitions();
  EXPECT_EQ(transitions.size(), 128U);
  EXPECT_EQ(transitions[0]["profile_generation"], 2);
  EXPECT_EQ(tracker.summary()["transition_count"], 128);

  // Both results are altered and then read again. Had the tracker handed out shared state, the
  // second read would show 99 and match.
  transitions[0]["profile_generation"] = 99;
  Json summary = tracker.summary();
  summary["latest"]["loc"]["parity_status"] = "match";
  EXPECT_EQ(tracker.transitions()[0]["profile_generation"], 2);
  EXPECT_EQ(tracker.summary()["latest"]["loc"]["parity_status"], "not_comparable");
}

// One thread records while another reads. A half-written record would show as a latest with some
// of its 12 keys or a loc with fewer than 30, and a history over its limit would show as more than
// 8 entries.
TEST(MSFSNavGuidanceTracker, ConcurrentReadersSeeWholeRecords) {
  MSFSNavGuidanceEvidenceTracker tracker(8);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      // Held in a named local because latest below is a reference into it.
      const Json summary = tracker.summary();
      const Json& latest = summary["latest"];
      if (!latest.empty()) {
        // A failed ASSERT returns from the lambda only, so the reader thread ends while the main
        // thread keeps recording and still joins it.
        ASSERT_EQ(latest.size(), 12U);
        ASSERT_EQ(latest["loc"].size(), 30U);
      }
      ASSERT_LE(tracker.transitions().size(), 8U);
    }
  });
  Json packet = stamped_packet();
  TelemetrySample sample = stamped_sample();
  for (int i = 0; i < 300; ++i) {
    // The value changes on each pass, also from 4 back to 0, so each record adds an entry and the
    // history of 8 keeps turning over while it is read.
    sample.profile_generation = i % 5;
    packet["runtime_adapter_hint_generation"] = i % 5;
    tracker.record(packet, sample);
  }
  // Has to be set before join(), or the reader would loop for ever and the test would hang.
  done = true;
  reader.join();
  // The packet count is not held to the history limit: all 300 records are counted though only 8
  // entries fit.
  EXPECT_EQ(tracker.summary()["packets_observed"], 300);
}

}  // namespace msfs_nav_guidance_test
}  // namespace flyvane_v2::core
