/*
 * Checks the sensor coverage of six X-Plane aircraft members at four levels: the static definition
 * tables, the stateful tracker, the stand-alone readings builder and the variant detectors. The
 * tracker and builder tests pair a member spec with a fake detection, so the identity answer is
 * chosen by the test and not derived from the payload. A packet fixture then supplies payload,
 * sample and profile application, and the assertions read the resulting JSON snapshot. A tracker
 * carries its summary and transitions from one packet to the next, so the order of recorded
 * packets matters in those tests. Many expectations compare joined strings or fixed indexes, which
 * makes row order and key order part of what is pinned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/coverage/c750_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/felis742_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/ff777_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/toliss_a339_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/toliss_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/zibo_sensor_coverage.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::compact_text;
using test::keys_of;
using test::parse_json;

// Throws with the sensor name when no row matches, so a renamed row fails its test readably
// instead of dereferencing end(). If a name occurred twice, the first row would win. The result
// refers into the given table, so the table must outlive it.
const ProfileSensorDefinition& gated_row(const std::vector<ProfileSensorDefinition>& rows, std::string_view name) {
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.name == name; });
  if (found == rows.end()) throw std::out_of_range(std::string(name));
  return *found;
}

// Joins in order with commas, so a single string comparison checks content, order and number of
// entries together. An empty list gives an empty string.
std::string gated_list(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) out += (out.empty() ? "" : ",") + value;
  return out;
}

// Counts rows that name at least one candidate source. The remainder is the number of rows with
// nothing to read: for toliss, 80 rows less 40 sourced ones leaves 40.
std::size_t sourced(const std::vector<ProfileSensorDefinition>& rows) {
  return static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const auto& row) { return !row.candidates.empty(); }));
}

// Holds the table by reference, so the definitions must outlive the case; nothing is copied for
// the comparison.
struct GatedTableCase {
  const char* member;
  const std::vector<ProfileSensorDefinition>& rows;
  std::size_t count;
  std::size_t with_candidates;
  const char* unsupported_sensor;
  const char* unsupported_evidence;
};

// Changing a table means updating both numbers here: adding a row moves the total, while giving an
// existing row its first candidate moves only the sourced count. The named sensor is one sample of
// a row without any source, not the full set of such rows.
TEST(XPlaneGatedCoverageTables, CountsAndUnsupportedRows) {
  const std::vector<GatedTableCase> cases{
      {"toliss", toliss_sensor_definitions(), 80, 40, "pitch", "no_verified_toliss_source"},
      {"toliss_a339", toliss_a339_sensor_definitions(), 151, 43, "engine_3_running",
       "toliss_a339_custom_datarefs_unconfirmed"},
      {"c750", c750_sensor_definitions(), 151, 39, "throttle_1", "c750_custom_datarefs_unconfirmed"},
      {"zibo", zibo_sensor_definitions(), 151, 51, "engine_3_n1", "no_verified_zibo_or_xplane_core_source"},
      {"ff777", ff777_sensor_definitions(), 151, 53, "engine_3_n1", "no_verified_ff777_v2_or_xplane_core_source"},
      {"felis742", felis742_sensor_definitions(), 151, 61, "throttle_1",
       "felis742_scaffold_only_custom_datarefs_unconfirmed"},
  };
  for (const GatedTableCase& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(c.rows.size(), c.count);
    EXPECT_EQ(sourced(c.rows), c.with_candidates);
    const ProfileSensorDefinition& row = gated_row(c.rows, c.unsupported_sensor);
    // The three checks belong together: a row with no candidates must also declare itself
    // unsupported and carry the member's own evidence text.
    EXPECT_TRUE(row.candidates.empty());
    EXPECT_EQ(row.support_when_missing, "unsupported");
    EXPECT_EQ(row.evidence, c.unsupported_evidence);
  }
  // The three expected counts add up to 80, the size of the toliss table checked above, so no row
  // can carry a class outside these three without one of the counts falling short. Indexing the
  // map with a class that never occurred yields 0, which then fails the comparison.
  std::map<std::string, int> classes;
  for (const ProfileSensorDefinition& row : toliss_sensor_definitions()) ++classes[row.required];
  EXPECT_EQ(classes["critical"], 10);
  EXPECT_EQ(classes["sop"], 15);
  EXPECT_EQ(classes["analysis"], 55);
}

// Picks rows whose settings depart from a plain single-source reading, so that an edit to a shared
// default or helper shows up in the member it affects. Each block fetches one table and looks rows
// up by name.
TEST(XPlaneGatedCoverageTables, RowsThatCarryTheMembersPolicies) {
  const auto& toliss = toliss_sensor_definitions();
  EXPECT_EQ(gated_list(gated_row(toliss, "flap_handle_index").exact_candidates), "AirbusFBW/FlapSlatText");
  // The comparison is by literal text, so the unusual spelling in this path has to stay identical
  // here and in the table.
  EXPECT_EQ(gated_list(gated_row(toliss, "landing_lights").candidates), "ckpt/oh/ladningLightRight/anim");
  EXPECT_EQ(gated_list(gated_row(toliss, "taxi_light").exact_candidates), "ckpt/oh/taxiLight/anim");
  EXPECT_EQ(gated_row(toliss, "latitude").freshness_class, "fast");
  EXPECT_EQ(gated_list(gated_row(toliss, "latitude").consumers), "position,diagnostics");
  EXPECT_EQ(gated_list(gated_row(toliss, "pitch").consumers), "diagnostics,evidence");
  const Json toliss_manifest = toliss_sensor_manifest();
  // This has to be an ASSERT because the lines below index the manifest directly, up to entry 79,
  // the last of 80.
  ASSERT_EQ(toliss_manifest.size(), 80U);
  // Manifest entries are addressed by position, so inserting or moving a toliss row ahead of one
  // of these indexes shifts what is checked. The name check at index 50 makes such a shift visible
  // before the source list is compared.
  EXPECT_EQ(toliss_manifest[50]["canonical_name"], "beacon");
  EXPECT_EQ(compact_text(toliss_manifest[50]["generic_sources"]), R"(["sim/cockpit/electrical/beacon_lights_on"])");
  EXPECT_EQ(toliss_manifest[0]["freshness_threshold_ms"], 2500);
  // Row 14 has a threshold three times that of row 0, which shows that the limit is set per row
  // and not once for the manifest.
  EXPECT_EQ(toliss_manifest[14]["freshness_threshold_ms"], 7500);
  EXPECT_EQ(toliss_manifest[14]["confidence"], "unknown");
  EXPECT_EQ(toliss_manifest[79]["real_validation_status"], "pending_controlled_toliss_flight");

  const auto& a339 = toliss_a339_sensor_definitions();
  EXPECT_EQ(gated_list(gated_row(a339, "taxi_light").candidates),
            "sim/cockpit2/switches/taxi_light_on,sim/cockpit/electrical/taxi_lights_on");
  EXPECT_EQ(gated_row(a339, "landing_lights").aggregate, "all_verified_any");
  // Engine names count from 1 while dataref indexes count from 0, so engine 2 must read element
  // [1]. The same offset holds for the C750 engine 2 row and for Felis engine 4, which reads [3].
  EXPECT_EQ(gated_row(a339, "engine_2_starter").candidates.front(), "sim/cockpit2/engine/actuators/starter_hit[1]");

  const auto& c750 = c750_sensor_definitions();
  EXPECT_EQ(gated_row(c750, "engine_2_n1").candidates.front(), "sim/cockpit2/engine/indicators/N1_percent[1]");
  // The ratio row and the deployed row share the same sources, so a change to one candidate list
  // must be made to the other. The deployed row is marked out by its positive_bool value kind.
  EXPECT_EQ(gated_row(c750, "reverser_1_deployed").candidates, gated_row(c750, "reverser_1_ratio").candidates);
  EXPECT_EQ(gated_row(c750, "reverser_1_deployed").value_kind, "positive_bool");
  EXPECT_EQ(gated_row(c750, "gear_handle_down").notes, "Generic handle command is distinct from actual C750 gear state.");
  EXPECT_FALSE(gated_row(c750, "nose_gear_position").sample_attr.has_value());

  const auto& zibo = zibo_sensor_definitions();
  const ProfileSensorDefinition& landing_left = gated_row(zibo, "landing_left");
  EXPECT_EQ(gated_list(landing_left.unverified_candidates),
            "laminar/B738/switch/land_lights_left_pos,laminar/B738/switch/land_lights_ret_left_pos");
  // The last candidate is a generic simulator switch and is not among the two unverified ones, so
  // the list mixes aircraft-specific sources with a core fallback.
  EXPECT_EQ(landing_left.candidates.back(), "sim/cockpit2/switches/landing_lights_switch[0]");
  // Being unsupported has more than one cause: this row is held back by evidence that awaits a
  // controlled flight, whereas engine_3_n1 in the same table has no verified source at all.
  EXPECT_EQ(gated_row(zibo, "seatbelt_mode").support_when_missing, "unsupported");
  EXPECT_EQ(gated_row(zibo, "seatbelt_mode").evidence, "transport_or_semantics_pending_controlled_flight");
  EXPECT_EQ(gated_row(zibo, "beacon").freshness_class, "event");

  const auto& ff777 = ff777_sensor_definitions();
  const ProfileSensorDefinition& ff_landing = gated_row(ff777, "landing_lights");
  EXPECT_EQ(gated_list(ff_landing.candidates),
            "1-sim/lights/landing_lights/left,1-sim/lights/landing_lights/right,"
            "sim/cockpit2/switches/landing_lights_switch[0],sim/cockpit2/switches/landing_lights_switch[1]");
  // Only the first two of the four candidates count as exact. The two generic switches stay in the
  // candidate list but outside this one, a distinction that the all_exact_any aggregate depends on
  // by name.
  EXPECT_EQ(gated_list(ff_landing.exact_candidates), "1-sim/lights/landing_lights/left,1-sim/lights/landing_lights/right");
  EXPECT_EQ(ff_landing.aggregate, "all_exact_any");
  const ProfileSensorDefinition& nose = gated_row(ff777, "nose_light_mode");
  // Here every candidate is unverified, so the two lists must be equal; adding a verified source
  // to the row would break this on purpose.
  EXPECT_EQ(nose.unverified_candidates, nose.candidates);
  // Concatenates the two bounds as text: a minimum of 0 and a maximum of 1 give "01". An unset
  // bound or a fractional one would change the string.
  EXPECT_EQ(compact_text(nose.min_value) + compact_text(nose.max_value), "01");
  EXPECT_EQ(nose.support_when_missing, "unsupported");
  EXPECT_EQ(gated_row(ff777, "flap_handle_ratio").freshness_class, "event");
  EXPECT_EQ(gated_list(gated_row(ff777, "flap_handle_ratio").unverified_candidates), "1-sim/flight_controls/flaps/ratio");
  EXPECT_EQ(gated_row(ff777, "no_smoking_on").decoder_values.size(), 2U);
  EXPECT_EQ(gated_row(ff777, "no_smoking_mode").value_kind, "int");

  const auto& felis = felis742_sensor_definitions();
  const ProfileSensorDefinition& slot = gated_row(felis, "gear_disagreement");
  EXPECT_EQ(slot.evidence, "felis742_custom_datarefs_unconfirmed");
  // Notes and evidence are compared word for word, so rewording them in the table is a visible
  // change that needs the same edit here.
  EXPECT_EQ(slot.notes, "candidate_slot=unassigned; actual gear disagreement indication requires a Felis capture");
  EXPECT_EQ(gated_row(felis, "engine_4_egt").candidates.front(), "sim/flightmodel2/engines/EGT_deg_cel[3]");
  EXPECT_EQ(gated_row(felis, "engine_3_running").notes, "Felis engine 3; index 2 is not collapsed into a twin aggregate.");
  EXPECT_EQ(gated_row(felis, "flap_handle_ratio").source_confidence, "low");
}

// ---- trackers ----

Json gated_application(std::string_view profile, std::string_view state = "active",
                       std::string_view consistency = "consistent") {
  // Fills the applied, listener and effective profile alike, which gives a fully agreeing
  // application; tests then alter one field to see its effect alone. The generation is 7 so that
  // it can be told apart from the 9 that GatedPacket passes as the caller's own.
  Json out = Json::object();
  out["applied_overlay_profile"] = std::string(profile);
  out["listener_profile"] = std::string(profile);
  out["effective_profile"] = std::string(profile);
  out["consistency"] = std::string(consistency);
  out["state"] = std::string(state);
  out["generation"] = 7;
  return out;
}

// A detection that answers as the member's own would for its aircraft, or not.
CoverageDetection gated_detection(const GatedMemberSpec& spec, bool matches, int* calls = nullptr) {
  // Keeps the spec by reference, so the returned detection must not outlive it; the specs used
  // here come from accessors that return references. The payload argument is ignored, which leaves
  // the answer entirely to the matches flag. The counter is optional and is bumped on each call.
  return [&spec, matches, calls](const Json&) {
    if (calls != nullptr) ++*calls;
    Json out = Json::object();
    // Members expect one of two result shapes. A trace names the selected profile, or null when
    // nothing matched, while a record carries an is_exact flag and a variant. Supplying the wrong
    // shape would leave the member without the field it reads.
    if (spec.detection_is_trace) {
      out["reason"] = matches ? "identity_exact_match" : "no_registered_probe_match";
      out["selected_profile"] = matches ? Json(std::string(spec.profile)) : Json(nullptr);
    } else {
      out["is_exact"] = matches;
      // The same "a320" is returned for any member with the record shape, so tests using this
      // helper should not draw conclusions from the variant text.
      out["variant"] = matches ? "a320" : "unknown_toliss_a32x";
      out["reason"] = matches ? "exact" : "not_exact";
    }
    return out;
  };
}

// Owns everything that its arguments point to. Because those pointers refer to this object's own
// members, a copied or moved packet would still point at the source object, so build it in place
// and change it there. Edits to payload or application are seen by the next record_packet call
// without setting the pointers again.
struct GatedPacket {
  Json payload = parse_json(R"({"lat":47.1,"lon":8.5,"_field_freshness":{}})");
  TelemetrySample sample{"xplane", 1.0};
  Json application;
  CoveragePacketArguments arguments;

  // Detected and effective profile both name the given aircraft while the configured one stays
  // "default", so the packet is admitted on what was detected and applied, not on configuration.
  GatedPacket(std::string_view profile, Json app) : application(std::move(app)) {
    arguments.payload = &payload;
    arguments.sample = &sample;
    arguments.configured_profile = "default";
    arguments.detected_profile = std::string(profile);
    arguments.effective_profile = std::string(profile);
    arguments.profile_application = &application;
    arguments.profile_generation = 9;
    arguments.identity_generation = 3;
    arguments.wall_epoch = 1700000000.0;
  }
};

// The expected keys are one comma-joined string in document order, so moving an annotation fails
// the test just as dropping one does.
struct GatedMemberCase {
  const char* name;
  const GatedMemberSpec& spec;
  const char* annotation_keys;  // after the framework's keys
};

// A function-local static, so the returned reference and the cases in it stay valid for the whole
// run. A new member added here is picked up by each test that loops over this list.
const std::vector<GatedMemberCase>& gated_members() {
  static const std::vector<GatedMemberCase> members{
      {"toliss", toliss_member_spec(), "toliss_detection,profile_application,profile_consistency,real_validation_status"},
      {"toliss_a339", toliss_a339_member_spec(),
       "toliss_a339_detection,profile_application,profile_consistency,support_level,evidence_status,"
       "real_validation_status"},
      {"c750", c750_member_spec(),
       "c750_detection,profile_application,profile_consistency,support_level,evidence_status,real_validation_status"},
      {"zibo", zibo_member_spec(), "zibo_detection,profile_application,profile_consistency,real_validation_status"},
      {"ff777", ff777_member_spec(), "ff777_detection,profile_application,profile_consistency,real_validation_status"},
      {"felis742", felis742_member_spec(),
       "felis742_detection,profile_application,profile_consistency,support_level,evidence_status,"
       "real_validation_status"},
  };
  return members;
}

// Drops the leading keys shared by all members and joins the rest. The default of 16 is the number
// of framework keys in a tracker snapshot, so adding one there requires changing it. The document
// must hold at least framework_keys entries, because the iterator is advanced without a bounds
// check.
std::string gated_tail_keys(const Json& snapshot, std::size_t framework_keys = 16) {
  const std::vector<std::string> keys = keys_of(snapshot);
  std::vector<std::string> tail(keys.begin() + static_cast<std::ptrdiff_t>(framework_keys), keys.end());
  return gated_list(tail);
}

// Runs one admitted packet, then a series of packets that each spoil a single condition, and
// finally a detection that refuses. The admitted packet uses the state "locked" and the spoiled
// ones start from "active", so both states are covered as open.
TEST(XPlaneGatedCoverageTracker, AdmittedOnlyWhenDetectionProfileAndApplicationAgree) {
  for (const GatedMemberCase& member : gated_members()) {
    SCOPED_TRACE(member.name);
    const std::string profile(member.spec.profile);
    GatedSensorCoverageTracker tracker(member.spec, gated_detection(member.spec, true));
    GatedPacket packet(profile, gated_application(profile, "locked"));
    packet.arguments.allowed_override = false;  // replaced by the member
    Json snapshot = tracker.record_packet(packet.arguments);
    EXPECT_EQ(snapshot["adapter_profile"], profile);
    EXPECT_EQ(gated_tail_keys(snapshot), member.annotation_keys);
    EXPECT_EQ(snapshot["profile_consistency"], "consistent");
    EXPECT_EQ(compact_text(tracker.summary()), compact_text(snapshot));  // readers see the annotations

    // Closed gates that still record (the profile names the member): every reading gated.
    struct Closed {
      const char* name;
      std::function<void(GatedPacket&)> change;
      const char* consistency;
    };
    // Several cases keep the consistency "consistent" and are still gated, which proves that a
    // good consistency value is not sufficient. A missing application and an empty consistency
    // both report "mismatch". An effective profile in upper case with spaces around it is refused
    // here, although the stand-alone builder folds the same text and accepts it.
    const std::vector<Closed> closed{
        {"reload pending", [&](GatedPacket& p) { p.application = gated_application(profile, "reload_pending"); },
         "consistent"},
        {"applying", [&](GatedPacket& p) { p.application = gated_application(profile, "active", "applying"); },
         "applying"},
        {"no application", [](GatedPacket& p) { p.arguments.profile_application = nullptr; }, "mismatch"},
        {"effective profile folded", [&](GatedPacket& p) { p.arguments.effective_profile = " " + text::to_upper(profile) + " "; },
         "consistent"},
        {"detection pending", [&](GatedPacket& p) { p.application = gated_application(profile, "detection_pending"); },
         "consistent"},
        {"failed", [&](GatedPacket& p) { p.application = gated_application(profile, "failed", "mismatch"); },
         "mismatch"},
        {"unresolved", [&](GatedPacket& p) { p.application = gated_application(profile, "unresolved"); },
         "consistent"},
        {"empty consistency", [&](GatedPacket& p) { p.application = gated_application(profile, "active", ""); },
         "mismatch"},
        {"another overlay applied",
         [&](GatedPacket& p) { p.application["applied_overlay_profile"] = "default"; }, "consistent"},
    };
    for (const Closed& c : closed) {
      SCOPED_TRACE(c.name);
      // Starts from a fresh packet that differs from an admissible one only by the change, so the
      // closed gate has a single cause. The tracker is shared between the cases, which also shows
      // that an earlier admission does not carry over.
      GatedPacket changed(profile, gated_application(profile));
      c.change(changed);
      const Json gated = tracker.record_packet(changed.arguments);
      EXPECT_EQ(gated["adapter_profile"], "unknown");
      EXPECT_EQ(gated["profile_consistency"], c.consistency);
      // The payload still holds lat and lon, so zero supported readings comes from the gate and
      // not from a lack of data.
      EXPECT_EQ(gated["coverage_summary"]["supported"], 0);
      EXPECT_EQ(gated["groups"]["Flight State"][0]["reason"], "profile_mismatch_" + profile + "_sources_gated");
    }

    // A caller's override never opens the gate of a detection that does not match.
    GatedSensorCoverageTracker refusing(member.spec, gated_detection(member.spec, false));
    GatedPacket forced(profile, gated_application(profile));
    forced.arguments.allowed_override = true;
    EXPECT_EQ(refusing.record_packet(forced.arguments)["adapter_profile"], "unknown");
  }
}

// The aircraft's own packet is recorded first so that there is state to clear; otherwise the empty
// summary and transitions at the end would prove nothing.
TEST(XPlaneGatedCoverageTracker, APacketOfAnotherAircraftClearsWithoutAskingTheDetection) {
  for (const GatedMemberCase& member : gated_members()) {
    SCOPED_TRACE(member.name);
    int calls = 0;
    GatedSensorCoverageTracker tracker(member.spec, gated_detection(member.spec, true, &calls));
    const std::string profile(member.spec.profile);
    GatedPacket own(profile, gated_application(profile));
    EXPECT_FALSE(tracker.record_packet(own.arguments).empty());
    // Takes the count after the first packet instead of assuming 1, so the test only demands that
    // the foreign packet adds no call, however often the tracker asks for its own.
    const int asked = calls;
    // This profile is none of the members under test, so the same packet is foreign to each
    // tracker in the loop.
    GatedPacket other("fenix", gated_application("fenix"));
    EXPECT_EQ(tracker.record_packet(other.arguments), Json::object());
    EXPECT_EQ(calls, asked);
    EXPECT_EQ(tracker.summary(), Json::object());
    EXPECT_EQ(tracker.transitions(), Json::array());
  }
}

TEST(XPlaneGatedCoverageTracker, GenerationsAndTheA32xApplicationCheck) {
  // The A32x tracker keeps the caller's profile generation; the others pass the application's on as it stands.
  GatedSensorCoverageTracker toliss(toliss_member_spec(), gated_detection(toliss_member_spec(), true));
  GatedPacket packet("toliss", gated_application("toliss"));
  packet.application["listener_profile"] = "zibo";  // not checked for the A32x
  Json snapshot = toliss.record_packet(packet.arguments);
  EXPECT_EQ(snapshot["adapter_profile"], "toliss");
  // The result is 9, the caller's value, and not the 7 held by the application.
  EXPECT_EQ(snapshot["aircraft_detection"]["profile_generation"], 9);
  EXPECT_EQ(snapshot["aircraft_detection"]["identity_generation"], 3);

  GatedSensorCoverageTracker zibo(zibo_member_spec(), gated_detection(zibo_member_spec(), true));
  GatedPacket zibo_packet("zibo", gated_application("zibo"));
  // A string generation comes out as the string "7", so the tracker does no conversion. Once the
  // field is erased, the key is absent from the block and not null. The stand-alone builder
  // differs, since it converts the value to an integer or null.
  zibo_packet.application["generation"] = "7";
  snapshot = zibo.record_packet(zibo_packet.arguments);
  EXPECT_EQ(snapshot["aircraft_detection"]["profile_generation"], "7");
  zibo_packet.application.erase("generation");
  snapshot = zibo.record_packet(zibo_packet.arguments);
  EXPECT_EQ(snapshot["aircraft_detection"].count("profile_generation"), 0U);
  zibo_packet.application["listener_profile"] = "toliss";  // checked for every other member
  EXPECT_EQ(zibo.record_packet(zibo_packet.arguments)["adapter_profile"], "unknown");
}

TEST(XPlaneGatedCoverageTracker, ContextTransitionsOnlyWhereTheMemberRecordsThem) {
  // Keeps only the identity events, because readings that change state may add transitions of
  // their own and would upset the count.
  const auto context_events = [](const Json& transitions) {
    std::vector<Json> out;
    for (const Json& event : transitions) {
      if (event["group"] == "Aircraft Identity") out.push_back(event);
    }
    return out;
  };
  for (const GatedMemberCase& member : gated_members()) {
    SCOPED_TRACE(member.name);
    const std::string profile(member.spec.profile);
    // The fixed clock gives both packets the same time, so a second event could not be put down to
    // time having passed.
    GatedSensorCoverageTracker tracker(member.spec, gated_detection(member.spec, true), {}, [] { return 1700000000.0; });
    GatedPacket packet(profile, gated_application(profile));
    packet.application.erase("consistency");
    (void)tracker.record_packet(packet.arguments);
    (void)tracker.record_packet(packet.arguments);  // the same context: no second event
    const std::vector<Json> events = context_events(tracker.transitions());
    if (!member.spec.records_context) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    // Stops here if the count is wrong, since the next line reads the first event.
    ASSERT_EQ(events.size(), 1U);
    std::vector<std::string> keys = keys_of(events[0]);
    keys.erase(keys.begin(), keys.begin() + 4);  // schema, event, group, observed_at
    // The absent consistency and lock are left out of the context.
    EXPECT_EQ(gated_list(keys), std::string("configured_profile,detected_profile,effective_profile,coverage_profile,"
                                            "profile_generation,profile_application_state") +
                                    (profile == "felis742" ? ",support_level" : ""));
  }
}

// ---- stand-alone builders ----

TEST(XPlaneGatedCoverageBuilders, OverrideNarrowsAndTheEffectiveProfileIsFolded) {
  for (const GatedMemberCase& member : gated_members()) {
    SCOPED_TRACE(member.name);
    const std::string profile(member.spec.profile);
    const Json application = gated_application(profile);
    // The override starts unset, so the first build is decided by detection, profile and
    // application alone. The upper-case, padded profile must be folded for it to be allowed.
    GatedReadingsArguments arguments{.effective_profile = " " + text::to_upper(profile) + " ",
                                     .profile_application = &application};
    const CoverageDetection matching = gated_detection(member.spec, true);
    EXPECT_TRUE(build_gated_sensor_readings(member.spec, matching, arguments).allowed);
    arguments.allowed_override = false;
    EXPECT_FALSE(build_gated_sensor_readings(member.spec, matching, arguments).allowed);
    // An override of true cannot stand in for a matching detection; false, by contrast, closes a
    // gate that is otherwise open. The override can therefore narrow but never widen.
    arguments.allowed_override = true;
    EXPECT_FALSE(build_gated_sensor_readings(member.spec, gated_detection(member.spec, false), arguments).allowed);
    // Clears the override again so that the last check depends only on the missing application.
    arguments.allowed_override.reset();
    arguments.profile_application = nullptr;
    // Only the members that require an application refuse without one.
    EXPECT_EQ(build_gated_sensor_readings(member.spec, matching, arguments).allowed,
              member.spec.builder_application != BuilderApplication::required);
  }
}

// Only one combination counts as missing: known to be airborne with exactly 0.0. Zero on the
// ground is a real reading, zero with an unknown ground state is kept, and 0.5 or -1.0 in the air
// pass through unchanged.
TEST(XPlaneGatedCoverageBuilders, AirborneZeroRadioAltitudeReadsAsMissing) {
  struct Case {
    std::optional<bool> on_ground;
    double radio;
    bool missing;
  };
  for (const Case& c : {Case{false, 0.0, true}, Case{true, 0.0, false}, Case{std::nullopt, 0.0, false},
                        Case{false, 0.5, false}, Case{false, -1.0, false}}) {
    SCOPED_TRACE(std::to_string(c.radio) + (c.on_ground ? (*c.on_ground ? " ground" : " air") : " unknown"));
    TelemetrySample sample("xplane", 1.0);
    sample.on_ground = c.on_ground;
    sample.radio_alt_ft = c.radio;
    // The altitude is placed in the payload as well as in the sample, because guarding just one of
    // them would leave the other to supply the zero.
    Json payload = Json::object();
    payload["radio_alt_ft"] = c.radio;
    // The Felis and A330-900 builders guard it; the C750 builder reads what it is given.
    for (const GatedMemberSpec* spec : {&felis742_member_spec(), &toliss_a339_member_spec(), &c750_member_spec()}) {
      const Json application = gated_application(spec->profile);
      const GatedCoverageReadings readings = build_gated_sensor_readings(
          *spec, gated_detection(*spec, true),
          {.payload = &payload, .sample = &sample, .effective_profile = std::string(spec->profile),
           .profile_application = &application, .observed_epoch = 1700000000.0});
      ASSERT_TRUE(readings.allowed);
      const Json document = readings.to_dict();
      // Radio altitude is found by its position in the group, so the name is asserted before the
      // values are trusted to belong to it.
      const Json& radio = document["groups"]["Flight State"][4];
      ASSERT_EQ(radio["name"], "radio_altitude");
      // Guarded, neither the payload key nor the sample field is there to read.
      const bool guarded = spec->builder_sanitizes_radio_altitude && c.missing;
      EXPECT_EQ(compact_text(radio["raw_candidates"][0]["present"]), guarded ? "false" : "true") << spec->profile;
      if (c.radio == 0.0 && !guarded) {
        EXPECT_EQ(radio["value"], 0.0) << spec->profile;
      }
    }
    EXPECT_EQ(sample.radio_alt_ft, c.radio);  // the caller's sample and payload are untouched
    EXPECT_EQ(payload.count("radio_alt_ft"), 1U);
  }
}

// Covers the conversion rules one by one: 3.9 is cut to 3, digits in a string are read with
// surrounding spaces ignored, -2 is raised to 0, true becomes 1, and text that is no number gives
// null.
TEST(XPlaneGatedCoverageBuilders, ConvertedGenerationsInTheBlockAndOnTheRows) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {"3.9", "3"}, {"\"7\"", "7"}, {"\" 12 \"", "12"}, {"-2", "0"}, {"true", "1"}, {"\"x\"", "null"}, {"null", "null"}};
  for (const auto& [raw, converted] : cases) {
    SCOPED_TRACE(raw);
    Json application = gated_application("ff777");
    application["generation"] = parse_json(raw);
    EXPECT_EQ(compact_text(converted_application_generation(&application)), converted);
  }
  EXPECT_TRUE(converted_application_generation(nullptr).is_null());

  const Json application = gated_application("ff777");
  const GatedCoverageReadings readings = build_gated_sensor_readings(
      ff777_member_spec(), gated_detection(ff777_member_spec(), true),
      {.effective_profile = "ff777", .profile_application = &application, .observed_epoch = 1700000000.0});
  const Json document = readings.to_dict();
  // Comparing the whole block as text fixes its key order and its defaults: with nothing supplied,
  // the configured profile is "default" while the detected profile and the lock are null. The
  // generation 7 comes from the application, since these arguments set none.
  EXPECT_EQ(compact_text(document["aircraft_detection"]),
            R"({"configured_profile":"default","detected_profile":null,"effective_profile":"ff777",)"
            R"("profile_lock":null,"variant":"ff777_v2","coverage_profile":"ff777","profile_generation":7,)"
            R"("detection_reason":"identity_exact_match"})");
  EXPECT_EQ(document["groups"]["Flight State"][0]["profile_generation"], 7);
  // The C750 builder adds its four entries and no generation.
  const Json c750_application = gated_application("c750");
  const Json c750 = build_gated_sensor_readings(c750_member_spec(), gated_detection(c750_member_spec(), true),
                                                {.effective_profile = "c750", .profile_application = &c750_application})
                        .to_dict();
  // Five leading keys are skipped here instead of 16, because this is the detection block and not
  // a snapshot: configured, detected and effective profile, lock and variant come first.
  EXPECT_EQ(gated_tail_keys(c750["aircraft_detection"], 5),
            "coverage_profile,detection_reason,support_level,evidence_status");
}

TEST(XPlaneGatedCoverageVariants, DetectorsReadTheInjectedDetection) {
  // Builds a trace-shaped answer with a chosen profile; a null pointer becomes JSON null, which
  // stands for no selection. Only the pointer is captured, so the text must outlive the detection,
  // as string literals do.
  const auto trace = [](const char* selected) {
    return CoverageDetection([selected](const Json&) {
      Json out = Json::object();
      out["selected_profile"] = selected == nullptr ? Json(nullptr) : Json(selected);
      return out;
    });
  };
  // The selected profile is decided first and the payload only refines it. An 800X title or a ZIBO
  // author gives b738x, a plain b738 file gives b738 even with a numeric aircraft_icao, and the
  // same 737-800X title under "levelup" stays unknown. "Zibo" fails too, so the profile match is
  // case-sensitive.
  EXPECT_EQ(detect_zibo_variant(trace("zibo"), parse_json(R"({"title":"Boeing 737-800X"})")), "b738x");
  EXPECT_EQ(detect_zibo_variant(trace("zibo"), parse_json(R"({"aircraft_author":"ZIBO mod"})")), "b738x");
  EXPECT_EQ(detect_zibo_variant(trace("zibo"), parse_json(R"({"acf_basename":"b738.acf","aircraft_icao":0})")), "b738");
  EXPECT_EQ(detect_zibo_variant(trace("levelup"), parse_json(R"({"title":"737-800X"})")), "unknown_zibo_737");
  EXPECT_EQ(detect_zibo_variant(trace("Zibo"), Json()), "unknown_zibo_737");
  EXPECT_EQ(detect_ff777_variant(trace("ff777"), Json::object()), "ff777_v2");
  EXPECT_EQ(detect_ff777_variant(trace(nullptr), Json::object()), "unknown_ff777");
  EXPECT_EQ(detect_felis742_variant(trace("felis742"), Json::object()), "b742");
  EXPECT_EQ(detect_felis742_variant(trace("felis_tu154"), Json::object()), "unknown_felis742");
  const auto record = [](bool exact) {
    return CoverageDetection([exact](const Json&) { return parse_json(exact ? R"({"is_exact":true,"variant":"a21n"})"
                                                                           : R"({"is_exact":false})"); });
  };
  EXPECT_EQ(detect_toliss_variant(record(true), Json::object()), "a21n");
  EXPECT_EQ(detect_toliss_variant(record(false), Json::object()), "unknown_toliss_a32x");
  // The record says "a21n" but the answer is "a339": this detector uses only the exact flag and a
  // fixed variant, whereas the toliss one passes the record's variant on.
  EXPECT_EQ(detect_toliss_a339_variant(record(true), Json::object()), "a339");
  EXPECT_EQ(detect_c750_variant(record(false), Json::object()), "unknown_c750");
  // An empty detection counts as no match and gives the unknown variant.
  EXPECT_EQ(detect_c750_variant({}, Json::object()), "unknown_c750");
}

}  // namespace
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
namespace {

// Searches every group because the caller does not say which one holds the sensor. The pointer
// refers into the snapshot, so it must be fetched again after the snapshot is reassigned. It is
// null for an unknown name, and the callers below dereference it at once, so they must name
// sensors that exist.
const Json* toliss_reading(const Json& snapshot, std::string_view sensor) {
  for (const auto& [group, rows] : snapshot["groups"].items()) {
    for (const Json& row : rows) {
      if (row["name"] == sensor) return &row;
    }
  }
  return nullptr;
}

TEST(TolissSensorCoverage, AdmittedReadingsDecodeSelectorsAndListTheUnsupportedRows) {
  const CoverageDetection exact = gated_detection(toliss_member_spec(), true);
  TolissSensorCoverageTracker tracker(exact);
  GatedPacket packet("toliss", gated_application("toliss"));
  // Both selectors are set to 2 yet decode differently, to true for no smoking and to "XPNDR" for
  // the transponder, so decoding is defined per row.
  packet.payload["ckpt/oh/nosmoking/anim"] = 2;
  packet.payload["ckpt/transponder/mode/anim"] = 2;
  Json snapshot = tracker.record_packet(packet.arguments);
  EXPECT_EQ(compact_text((*toliss_reading(snapshot, "no_smoking_on"))["value"]), "true");
  EXPECT_EQ((*toliss_reading(snapshot, "transponder_mode"))["value"], "XPNDR");
  EXPECT_EQ((*toliss_reading(snapshot, "latitude"))["value"], 47.1);
  // The 40 entries are the 80 toliss rows less the 40 that have candidates. Checking the first and
  // last names also pins the order of the list.
  ASSERT_EQ(snapshot["unsupported"].size(), 40U);
  EXPECT_EQ(snapshot["unsupported"][0], "true_airspeed");
  EXPECT_EQ(snapshot["unsupported"][39], "cargo_doors");
  EXPECT_EQ(snapshot["coverage_summary"]["critical_total"], 10);
  EXPECT_EQ(snapshot["coverage_summary"]["sop_total"], 15);
  EXPECT_EQ(snapshot["real_validation_status"], "pending_controlled_toliss_flight");

  // AUTO (1) decodes to nothing, and with no sample value there is none.
  packet.payload["ckpt/oh/nosmoking/anim"] = 1;
  snapshot = tracker.record_packet(packet.arguments);
  EXPECT_TRUE((*toliss_reading(snapshot, "no_smoking_on"))["value"].is_null());

  // Not admitted: every row unavailable, none unsupported.
  packet.application["state"] = "detection_pending";
  snapshot = tracker.record_packet(packet.arguments);
  // Closing the gate moves the unsupported rows into the unavailable list together with the
  // sourced ones, so all 80 appear there and the other list is empty.
  EXPECT_EQ(snapshot["unsupported"].size(), 0U);
  EXPECT_EQ(snapshot["unavailable"].size(), 80U);
  EXPECT_EQ(snapshot["adapter_profile"], "unknown");
}

}  // namespace
}  // namespace flyvane_v2::core
