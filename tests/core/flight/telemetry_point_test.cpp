/*
 * Sends hand-made samples through a TelemetryPointStreamer and checks the points that reach a
 * recording host: their keys, order, values and sequence numbers. The fixture owns the host, both
 * clocks and an active session; a test sets host or runtime state, calls stream, then reads
 * host.points, host.calls or host.logs. Two tests also hand old metadata back through
 * PointMetadataSpares::instance(), which outlives a single point, so they drain it before they
 * build. The last two call the stale session guard directly and send no point.
 */
#include "flyvane_v2/core/flight/telemetry_point.hpp"
#include "../session/session_runtime_access.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/core/adapters/altitude_trace.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_published.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_metadata.hpp"
#include "flyvane_v2/core/flight/point_metadata_spares.hpp"
#include "support/json.hpp"
#include "support/recording_point_host.hpp"
#include "support/time.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;
using test::parse_json;

// Lower-cases the text and drops its spaces, those inside as well as those at the ends: " PARKED "
// gives "parked".
std::string text_lower_trimmed(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The cast to unsigned char is needed because std::tolower is undefined for a negative char
    // other than EOF.
    if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

using test::RecordingPointHost;

// One host stands in for the streamer's collaborators, so a test steers the streamer by setting
// host fields and reads the outcome from the same object.
struct PointFixture : ::testing::Test {
  // The clock that the first lambda below reads at call time. The stale session test counts back
  // from it: an age of 57600 s puts the start at 1000 - 57600 = -56600.
  double now = 1000.0;
  // Declared before the streamer, because members are built in declaration order and the
  // streamer's initializer takes this host.
  RecordingPointHost host;
  // The first lambda captures this, so the streamer holds only as long as the fixture stays where
  // it is. The second one returns a fixed noon, against which the UTC start of the last test is
  // measured.
  core::TelemetryPointStreamer streamer{host.port,
                                        host,
                                        host,
                                        host,
                                        host,
                                        host,
                                        host,
                                        host,
                                        [this] { return now; },
                                        [] { return test::utc(2026, 12, 19, 12, 0, 0); }};

  // An active session is a precondition for a point: with the runtime deactivated, stream sends
  // nothing. The history starts empty but present, which makes "score_events" an empty list; with
  // no history the key is left out.
  PointFixture() {
    host.runtime.activate("sess-1", "77");
    host.score_history.emplace();
  }
  // Makes a new sample on each call, so a test may change the fields of one without touching
  // another.
  static core::PipelineSample sample_at(double ts) { return std::make_shared<core::TelemetrySample>("xplane", ts); }
};

TEST_F(PointFixture, MetadataKeysComeInTheirFixedOrderWithScoreEventsOnEveryPoint) {
  streamer.stream(sample_at(5.0), nullptr);
  ASSERT_EQ(host.points.size(), 1U);
  // Refers into host.points, so it is last read before the second stream call, which adds an
  // element and may move the others.
  const core::TelemetryPoint& point = host.points[0];
  EXPECT_EQ(point.session_id, "sess-1");
  EXPECT_EQ(point.flight_id, "77");
  EXPECT_EQ(point.point_sequence, 1);
  // The keys are compared as one dumped array, so a key in the wrong place fails just as a missing
  // or extra one does.
  EXPECT_EQ(compact_text(Json(test::keys_of(point.metadata))),
            R"json(["phase","source","simbrief","on_ground","wow","altitude_ft","altitude_source","altitude_trace",)json"
            R"json("radio_alt_ft","alt_agl_ft","indicated_alt_ft","alt_msl_ft","ias_kts","gs_kts","vs_fpm","bank_deg",)json"
            R"json("heading_deg","heading_true_deg","heading_magnetic_deg","selected_heading_deg","runway_course_deg",)json"
            R"json("track_true_deg","track_magnetic_deg","track_source","track_confidence","track_age_ms",)json"
            R"json("heading_track_difference_deg","gear_down","flap_ratio","flap_index","total_fuel_kg","vertical_g",)json"
            R"json("touchdown_detected","touchdown_transition_detected","touchdown_ground_state",)json"
            R"json("touchdown_ground_source","touchdown_fpm","touchdown_g","touchdown_ts","touchdown_at_utc",)json"
            R"json("touchdown_lat","touchdown_lon","touchdown_ias_kts","touchdown_gs_kts","touchdown_sequence",)json"
            R"json("touchdown_detection_mode","touchdown_evidence_source","touchdown_evidence_confidence","bounces",)json"
            R"json("sim_rate","source_ts","source_ts_kind","logical_lifecycle_ts","source_packet_sequence",)json"
            R"json("listener_packet_sequence","source_generation","aircraft_identity_generation","track_segment_id",)json"
            R"json("track_continuity","track_rebase","track_rebase_reason","track_segment_distance_nm",)json"
            R"json("track_total_valid_distance_nm","track_last_leg_distance_nm","track_distance_confidence",)json"
            R"json("navigation_freshness","discontinuity_event_seq","integrity_state","integrity_confidence",)json"
            R"json("integrity_reason","has_confirmed_airborne","liftoff_evidence_present","touchdown_evidence_present",)json"
            R"json("score_total","score_delta","score_event_code","score_event_label","score_event_reason",)json"
            R"json("score_event_phase","score_event_observed","score_event_expected","score_event_value",)json"
            R"json("score_event_ts","score_event_seq","score_events","runtime_profile","profile_mismatch_detected",)json"
            R"json("aircraft_identity","aircraft_detection","sensor_capabilities"])json");
  // 85 keys up to and including "score_events", then the five that describe the aircraft. The
  // canonical identity test relies on that 85.
  EXPECT_EQ(point.metadata.size(), 90U);
  // Sources without a reading keep their members with null values, so a reader finds the same
  // shape whether or not there was a signal.
  EXPECT_EQ(compact_text(point.metadata["navigation_freshness"]),
            R"({"localizer":{"source":null,"age_ms":null,"fresh":null},"glideslope":{"source":null,"age_ms":null,"fresh":null}})");
  EXPECT_EQ(point.metadata["score_events"], Json::array());
  EXPECT_EQ(point.metadata["bounces"], 0);
  // A plain point makes a single recorded call on the host; an additional side effect on this path
  // would show up here.
  EXPECT_EQ(host.calls, std::vector<std::string>{"sop_dispatch_state"});

  // The number belongs to the session and goes up by one for a sent point, whatever the sample's
  // own time is.
  streamer.stream(sample_at(6.0), nullptr);
  EXPECT_EQ(host.points.at(1).point_sequence, 2);
}

TEST_F(PointFixture, ExtraMetadataIsWrittenLastAndReplacesABuiltKeyInItsPlace) {
  host.score_history.reset();  // no history: no "score_events" key at all
  // One key that the base metadata already holds and one that it lacks: the first is overwritten
  // where it stands, the second is appended.
  const Json extra = parse_json(R"({"phase":"replayed","telemetry_dispatch_policy":"stream_only"})");
  streamer.stream(sample_at(5.0), &extra);
  const Json& metadata = host.points.at(0).metadata;
  const std::vector<std::string> keys = test::keys_of(metadata);
  // "phase" is still the first key although its value was written last, so replacing a value must
  // not erase and reinsert the key.
  EXPECT_EQ(keys.front(), "phase");
  EXPECT_EQ(metadata["phase"], "replayed");
  EXPECT_EQ(keys.back(), "telemetry_dispatch_policy");
  EXPECT_FALSE(metadata.contains("score_events"));
}

TEST_F(PointFixture, ScoreRuleAndSopListsAppearUnderTheirConditions) {
  // Twelve entries, of which numbers 4 and 9 are plain text. Ten objects remain, and the last
  // eight of them start at seq 2.
  for (int i = 0; i < 12; ++i) host.score_history->push_back(i == 4 || i == 9 ? Json("text") : Json{{"seq", i}});
  host.failed_rules = parse_json(R"([{"name":"beacon_on"}])");
  streamer.stream(sample_at(5.0), nullptr);
  const Json& metadata = host.points.at(0).metadata;
  // Non-objects are skipped before the limit of eight counts. Taking the last eight raw entries
  // first would leave just six objects, from seq 5 on.
  EXPECT_EQ(compact_text(metadata["score_events"]),
            R"([{"seq":2},{"seq":3},{"seq":5},{"seq":6},{"seq":7},{"seq":8},{"seq":10},{"seq":11}])");
  EXPECT_EQ(compact_text(metadata["rule_results"]), R"([{"name":"beacon_on"}])");
  // This test sets no SOP events, so the key is left out rather than written as an empty list.
  EXPECT_FALSE(metadata.contains("sop_violations"));
}

TEST_F(PointFixture, RecoveryPointCarriesTheBoundaryKeysAndMarksItsEpisode) {
  // The padding checks that the reason is trimmed before use: it gives "position_teleport", and
  // "position_teleport_recovered" for the limitation.
  core::SessionRuntimeTestAccess::plausibility(host.runtime).last_plausibility_recovery_reason = " position_teleport ";
  // The recovery is tied to one sample time; a point carries the recovery keys when its sample
  // belongs to that moment.
  core::SessionRuntimeTestAccess::plausibility(host.runtime).last_plausibility_recovery_sample_ts = 5.0;
  core::PipelineSample recovered = sample_at(5.0);
  // Set to the recovery time as well, since the keys depend on the logical time and not on the
  // sample time alone.
  recovered->logical_ts = 5.0;
  streamer.stream(recovered, nullptr);
  // Without an episode id: six keys, no "teleport_episode_id".
  const Json& first = host.points.at(0).metadata;
  // Gathers the six values in a fixed order so that one comparison covers them, then checks below
  // that no episode id was made up.
  EXPECT_EQ(compact_text(Json::array({first["telemetry_segment_boundary"], first["telemetry_limitation"],
                                      first["recovery_clock_domain"], first["plausibility_recovered"],
                                      first["plausibility_recovery_reason"], first["data_quality_segment_boundary"]})),
            R"([true,"position_teleport_recovered","client_session_logical_seconds_v1",true,"position_teleport","position_teleport"])");
  EXPECT_FALSE(first.contains("teleport_episode_id"));

  // The same sample is sent again with an id present. It gets the recovery keys a second time, so
  // sending a point does not use up the recovery state; the id is trimmed like the reason.
  core::SessionRuntimeTestAccess::plausibility(host.runtime).last_plausibility_recovery_episode_id = " ep-9 ";
  streamer.stream(recovered, nullptr);
  EXPECT_EQ(host.points.at(1).metadata["teleport_episode_id"], "ep-9");

  // Logical time differing from the sample time: no recovery keys.
  core::PipelineSample later = sample_at(5.0);
  // The recovery state still holds 5.0 and so does the sample time, which leaves the logical time
  // of 4.0 as the one thing that turns the keys off.
  later->logical_ts = 4.0;
  streamer.stream(later, nullptr);
  EXPECT_FALSE(host.points.at(2).metadata.contains("telemetry_segment_boundary"));
}

TEST_F(PointFixture, CanonicalIdentityReplacesTheDetectionKeysInPlace) {
  // The first mapping is the identity and the second the detection summary. Their presence changes
  // the tail of the metadata, while the base keys stay as they were.
  host.canonical =
      core::CanonicalSessionView{parse_json(R"({"detected_profile":"zibo"})"), parse_json(R"({"stage":"telemetry"})")};
  streamer.stream(sample_at(5.0), nullptr);
  const Json& metadata = host.points.at(0).metadata;
  std::vector<std::string> keys = test::keys_of(metadata);
  // Removes the 85 keys that end with "score_events", so the comparison below sees the identity
  // part alone.
  keys.erase(keys.begin(), keys.begin() + 85);
  EXPECT_EQ(compact_text(Json(keys)),
            R"(["outbound_metadata_summary","runtime_profile","profile_mismatch_detected","aircraft_identity",)"
            R"("aircraft_detection","sensor_capabilities","detected_profile_hint","session_aircraft_identity"])");
  // An identity without an effective profile keeps the settings' effective name.
  EXPECT_EQ(metadata["runtime_profile"], "zibo");
  // The canonical identity is found under both names, so a reader of the older key gets the same
  // value as one of the newer key.
  EXPECT_EQ(metadata["aircraft_detection"], metadata["session_aircraft_identity"]);
}

TEST_F(PointFixture, Pmdg737FlightsCarryTheirGearEvidence) {
  // Two conditions meet here: the detected profile selects the gear evidence, and the raw payload
  // supplies the handle value that it reports.
  host.detection["runtime_profile"] = "pmdg737";
  host.payload = parse_json(R"({"GEAR HANDLE POSITION": 1})");
  streamer.stream(sample_at(5.0), nullptr);
  EXPECT_EQ(host.points.at(0).metadata["pmdg_gear_evidence"]["generic_gear_handle"]["numeric"], 1);
}

TEST_F(PointFixture, GearEvidenceLeavesAnXPlanePayloadsDeferredFreshnessUnwritten) {
  host.detection["runtime_profile"] = "pmdg737";
  // The two freshness members are null placeholders in the body. Their real content comes from the
  // map passed beside it and is written into the value on demand.
  const auto body = std::make_shared<Json>(
      parse_json(R"({"GEAR HANDLE POSITION": 1, "_field_freshness": null, "_field_freshness_summary": null})"));
  const auto payload = core::XPlanePublishedPayload::deferred(body, std::make_shared<const core::FieldFreshnessMap>(),
                                                              nullptr, nullptr);
  // Handed over as the published listener payload instead of host.payload, which is the route
  // where deferred writing matters.
  host.published = core::ListenerPayload(payload);
  streamer.stream(sample_at(5.0), nullptr);
  EXPECT_EQ(host.points.at(0).metadata["pmdg_gear_evidence"]["generic_gear_handle"]["numeric"], 1);
  // The test kept its own handle on the payload, so it can ask afterwards. Reading the gear handle
  // must not trigger the deferred write of the freshness members.
  EXPECT_FALSE(payload->value_written());
}

// A sent point's metadata is written over by a later point: whatever the spare held, the
// mapping reads, dumps and looks up as one built new.
TEST_F(PointFixture, BaseMetadataWrittenOverASpareIsTheOneBuiltNew) {
  // Fills fields that the second sample leaves unset, such as track_source and altitude_trace, so
  // a value left over from the spare would be seen in the result.
  core::TelemetrySample before("xplane", 4.0);
  before.altitude_ft = 1200.5;
  before.altitude_source = "xplane.indicated_altitude_of_a_long_name";
  before.on_ground = false;
  before.track_source = "gps";
  before.altitude_trace = parse_json(R"({"selected_source":"a","candidates":[1,2,3]})");
  core::TelemetrySample sample("xplane", 5.0);
  sample.altitude_ft = 80.0;
  sample.on_ground = true;
  sample.loc_dev_source = "nav1";
  sample.flap_index = 3;
  core::TelemetryIntegrityDecision decision;
  decision.event_sequence = 4;
  const Json simbrief = parse_json(R"({"status":"none"})");
  core::SessionRuntimeTestAccess::phase(host.runtime).detected_phase = "taxi_in";
  // Built without a spare: this is the reference that the written-over mappings must match.
  const Json fresh = build_telemetry_base_metadata(sample, host.runtime, &decision, "launcher_udp_xplane", simbrief);

  // A whole point of another sample, detection members and lists past the base keys.
  host.score_history->push_back(Json{{"seq", 1}});
  // Set after the reference was built, so that the sent point has members beyond the base keys,
  // which the builder must remove when it reuses the mapping.
  host.canonical =
      core::CanonicalSessionView{parse_json(R"({"detected_profile":"zibo"})"), parse_json(R"({"stage":"t"})")};
  streamer.stream(std::make_shared<core::TelemetrySample>(before), nullptr);
  Json other_kinds = fresh;  // the same keys, each holding another kind of value
  int turn = 0;
  // Changes values but no keys, so iterating while assigning is sound. The kinds rotate by four:
  // "phase" becomes a text, "source" an array, "simbrief" an object and "on_ground" the number 7,
  // then the round starts again.
  for (auto& [key, value] : other_kinds.items()) {
    const int kind = turn++ % 4;
    value = kind == 0 ? Json("a text longer than the short-string buffer") : kind == 1 ? Json::array({1, 2})
          : kind == 2 ? Json{{"nested", key}} : Json(7);
  }
  Json foreign = Json::object();  // other keys, more of them
  for (int i = 0; i < 120; ++i) foreign["key_" + std::to_string(i)] = i;
  // Has just the first two base keys, so the other ones must be added behind them in the right
  // order.
  Json short_one = Json::object();
  short_one["phase"] = 1;
  short_one["source"] = "x";
  // The cases range from no spare, through matching and foreign key sets, to a value that is no
  // object and cannot be reused as a mapping.
  const std::vector<std::pair<const char*, Json>> spares{{"none", Json()},
                                                         {"a sent point", host.points.at(0).metadata},
                                                         {"the same keys, other values", other_kinds},
                                                         {"other keys", foreign},
                                                         {"fewer members", short_one},
                                                         {"not a mapping", Json::array({1})}};
  for (const auto& [name, spare] : spares) {
    SCOPED_TRACE(name);
    // Json(spare) makes a copy for the builder to consume, which leaves the table entry as it was.
    Json written = build_telemetry_base_metadata(sample, host.runtime, &decision, "launcher_udp_xplane", simbrief, Json(spare));
    EXPECT_EQ(compact_text(written), compact_text(fresh));
    // The dump above walks the members in order, whereas find goes by key. Both are checked,
    // because a reused mapping could print well and still fail a lookup.
    for (const auto& [key, value] : fresh.items()) {
      const auto found = written.find(key);
      ASSERT_NE(found, written.end()) << key;
      EXPECT_EQ(*found, value) << key;
    }
    // Keys that came in with a spare and are not part of the base: three from the sent point and
    // "key_7" from the foreign mapping.
    for (const char* gone : {"runtime_profile", "aircraft_identity", "key_7", "score_events"}) {
      EXPECT_FALSE(written.contains(gone)) << gone;
    }
  }
}

// A whole point written over a sent point's metadata (as the spares hand it back) is the point
// built new, whichever point was sent: the keys past the base ones come and go with their
// conditions, and a key written twice keeps its first place.
TEST_F(PointFixture, PointWrittenOverAnySentPointIsThePointBuiltNew) {
  // setup is a plain function pointer, so the lambdas below capture nothing and get the host as an
  // argument. A null extra means that stream is called without extra metadata.
  struct Kind {
    const char* name;
    void (*setup)(RecordingPointHost&);
    const char* extra;
  };
  // Seven kinds, compared in 49 pairs of new point over sent point, a kind over itself included.
  const Kind kinds[] = {
      {"plain", [](RecordingPointHost&) {}, nullptr},
      {"lists",
       [](RecordingPointHost& h) {
         h.failed_rules = parse_json(R"([{"name":"beacon_on"}])");
         h.sop_events = parse_json(R"([{"code":"lights"}])");
         h.score_history->push_back(Json{{"seq", 1}});
       },
       nullptr},
      {"recovery",
       [](RecordingPointHost& h) {
         core::SessionRuntimeTestAccess::plausibility(h.runtime).last_plausibility_recovery_reason =
             "position_teleport";
         core::SessionRuntimeTestAccess::plausibility(h.runtime).last_plausibility_recovery_sample_ts = 5.0;
         core::SessionRuntimeTestAccess::plausibility(h.runtime).last_plausibility_recovery_episode_id = "ep-1";
       },
       nullptr},
      {"extra over a base key", [](RecordingPointHost&) {},
       R"({"phase":"replayed","telemetry_dispatch_policy":"stream_only"})"},
      {"canonical",
       [](RecordingPointHost& h) {
         h.canonical = core::CanonicalSessionView{parse_json(R"({"detected_profile":"zibo"})"), Json::object()};
       },
       nullptr},
      {"no history", [](RecordingPointHost& h) { h.score_history.reset(); }, nullptr},
      {"gear evidence",
       [](RecordingPointHost& h) {
         h.detection["runtime_profile"] = "pmdg737";
         h.payload = parse_json(R"({"GEAR HANDLE POSITION": 1})");
       },
       nullptr},
  };
  // An untouched host whose detection is copied back before each point; otherwise the "gear
  // evidence" profile would leak into the kinds that follow it.
  const RecordingPointHost baseline_detection;
  const auto point_of = [&](const Kind& kind, const Json* spare) {
    // Empties the spares until take returns something other than an object. A mapping left there
    // by an earlier point would otherwise be reused in place of the chosen one.
    while (core::PointMetadataSpares::instance().take().is_object()) {
    }
    // Gives back a copy, since the reference point is needed again for other pairs. With no spare
    // given, the point is built from nothing.
    if (spare != nullptr) core::PointMetadataSpares::instance().give_back(Json(*spare));
    // Undoes whatever an earlier kind set. A field that a new kind changes has to be reset here
    // too, before setup runs, or the pairs stop being independent.
    host.failed_rules = Json::array();
    host.sop_events = Json::array();
    host.score_history.emplace();
    host.canonical.reset();
    core::SessionRuntimeTestAccess::plausibility(host.runtime).last_plausibility_recovery_reason.clear();
    core::SessionRuntimeTestAccess::plausibility(host.runtime).last_plausibility_recovery_sample_ts.reset();
    core::SessionRuntimeTestAccess::plausibility(host.runtime).last_plausibility_recovery_episode_id.reset();
    host.detection = baseline_detection.detection;
    host.payload = Json::object();
    kind.setup(host);
    core::PipelineSample sample = sample_at(5.0);
    // Matches the recovery time that the "recovery" kind sets; the other kinds have no recovery
    // state, so it makes no difference to them.
    sample->logical_ts = 5.0;
    const Json extra = kind.extra != nullptr ? parse_json(kind.extra) : Json();
    streamer.stream(sample, kind.extra != nullptr ? &extra : nullptr);
    return host.points.back().metadata;
  };
  std::vector<Json> built;
  // The references are made first, without a spare, and serve below both as the expected result
  // and as the old mapping to write over.
  for (const Kind& kind : kinds) built.push_back(point_of(kind, nullptr));
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    for (std::size_t sent = 0; sent < built.size(); ++sent) {
      SCOPED_TRACE(std::string(kinds[k].name) + " over " + kinds[sent].name);
      const Json written = point_of(kinds[k], &built[sent]);
      EXPECT_EQ(compact_text(written), compact_text(built[k]));
      for (const auto& [key, value] : built[k].items()) {
        const auto found = written.find(key);
        ASSERT_NE(found, written.end()) << key;
        EXPECT_EQ(*found, value) << key;
      }
    }
  }
}

// A sent point's own mapping given back as the request gives it (moved: the mark on its base
// keys holds), then written over by a point of another altitude trace, is the point built new.
TEST_F(PointFixture, PointOverItsSentMappingCarriesAnyAltitudeTraceAsBuiltNew) {
  // A missing value makes the candidate invalid and unselected with the reason "missing", so one
  // argument switches four fields together.
  const auto candidate = [](std::string_view source, std::vector<std::string> aliases, std::optional<double> value) {
    adapters::AltitudeCandidate out;
    out.source = source;
    out.aliases = std::move(aliases);
    out.value_ft = value;
    out.valid = value.has_value();
    out.selected = value.has_value();
    out.reason = value ? "ok" : "missing";
    return out;
  };
  const auto trace = [](std::optional<std::string> selected, std::vector<adapters::AltitudeCandidate> candidates) {
    adapters::AltitudeTrace out;
    out.sim = "xplane";
    out.profile = "a profile name longer than the short-string buffer";
    out.selected_source = std::move(selected);
    // Reads out.selected_source, not the parameter, which has just been moved from. Without a
    // selection there is no altitude either.
    out.selected_altitude_ft = out.selected_source ? std::optional<double>(1200.5) : std::nullopt;
    out.candidates = std::move(candidates);
    return out;
  };
  // The typed traces differ in candidate and alias counts, so writing one over another must grow
  // and shrink nested lists: three candidates over two, for example, or none over three.
  const std::vector<std::pair<const char*, core::Evidence>> traces{
      {"none", core::Evidence()},
      {"plain JSON", core::Evidence(parse_json(R"({"selected_source":"a","candidates":[1,2,3]})"))},
      {"two candidates",
       core::Evidence::of(trace("xplane.indicated", {candidate("xplane.indicated", {"sim/a", "sim/b"}, 1200.5),
                                                     candidate("xplane.msl", {"sim/c"}, 1180.0)}))},
      {"three, one without aliases or value",
       core::Evidence::of(trace(std::nullopt, {candidate("xplane.indicated", {}, std::nullopt),
                                               candidate("xplane.msl", {"sim/c", "sim/d", "sim/e"}, -3.0),
                                               candidate("xplane.agl", {"sim/f"}, 0.0)}))},
      {"no candidates", core::Evidence::of(trace("xplane.indicated", {}))},
  };
  // With over_last_sent the previous point's own mapping becomes the spare; otherwise the point is
  // built with none.
  const auto point_of = [&](const core::Evidence& altitude_trace, bool over_last_sent) {
    while (core::PointMetadataSpares::instance().take().is_object()) {
    }
    if (over_last_sent) {
      core::TelemetryPoint& sent = host.points.back();
      // Moved and not copied, because a copy would not keep the mark that the reuse depends on.
      // The old point's metadata is not read after this.
      core::PointMetadataSpares::instance().give_back(std::move(sent.metadata));
    }
    core::PipelineSample sample = sample_at(5.0);
    sample->altitude_trace = altitude_trace;
    streamer.stream(sample, nullptr);
    return host.points.back().metadata;
  };
  std::vector<Json> built;
  for (const auto& [name, altitude_trace] : traces) built.push_back(point_of(altitude_trace, false));
  for (std::size_t k = 0; k < traces.size(); ++k) {
    for (std::size_t sent = 0; sent < traces.size(); ++sent) {
      SCOPED_TRACE(std::string(traces[k].first) + " over " + traces[sent].first);
      (void)point_of(traces[sent].second, false);
      // The call just before made the "sent" point the last one in host.points, and this call
      // takes that point's mapping over.
      const Json written = point_of(traces[k].second, true);
      EXPECT_EQ(compact_text(written), compact_text(built[k]));
      EXPECT_EQ(written.at("altitude_trace"), built[k].at("altitude_trace"));
      // "score_events" comes after the base keys, so this shows that the tail is right too when
      // the trace in the middle changes its size.
      EXPECT_EQ(written.at("score_events"), built[k].at("score_events"));
    }
  }
}

TEST_F(PointFixture, GuardsStopThePointWithoutDrawingASequence) {
  host.runtime.deactivate();
  streamer.stream(sample_at(5.0), nullptr);
  host.runtime.activate("sess-2");
  // From here on the source is MSFS, for which the streamer also looks at the latest operational
  // sample.
  host.source_key = "msfs";
  host.msfs_operational = core::PublishedSample{};  // the latest MSFS sample is not fresh
  streamer.stream(sample_at(5.0), nullptr);
  // Removing the sample lifts this guard: no MSFS sample at all lets a point through, as the last
  // call shows, while one that is not fresh stops it.
  host.msfs_operational.reset();
  host.block_dispatch = true;
  streamer.stream(sample_at(5.0), nullptr);
  host.block_dispatch = false;
  host.terminal_gate = true;
  // Sent twice because points stopped by the terminal gate are counted, while those stopped by the
  // earlier guards are not: five refusals, two counted.
  streamer.stream(sample_at(5.0), nullptr);
  streamer.stream(sample_at(5.0), nullptr);
  EXPECT_TRUE(host.points.empty());
  EXPECT_EQ(host.terminal_dropped, 2);
  host.terminal_gate = false;
  streamer.stream(sample_at(5.0), nullptr);
  // The five refused points took no number, so the first one that gets through is still 1 and the
  // backend sees no gap.
  EXPECT_EQ(host.points.at(0).point_sequence, 1);
}

TEST_F(PointFixture, LandingDebugLineDescribesThePointInFocus) {
  // The line is logged while the landing is in focus; the sample below sets some readings and
  // leaves others out to show both forms.
  host.landing_focus = true;
  core::SessionRuntimeTestAccess::live_score(host.runtime).live_score_total = 97.5;
  core::PipelineSample sample = sample_at(5.0);
  sample->on_ground = true;
  sample->altitude_ft = 512.25;
  sample->alt_agl_ft = 12.0;
  sample->ias_kts = 131.0;
  streamer.stream(sample, nullptr);
  // Unset readings print as n/a and an unset altitude source as unknown. One decimal turns 512.25
  // into 512.2, as the exact tie goes to the even digit, and the score has two decimals, 97.50.
  EXPECT_EQ(host.logs, std::vector<std::string>{
                           "MSFS Landing Debug | telemetry payload -> backend session=sess-1 seq=1 phase=preflight "
                           "on_ground=true wow=n/a altitude=512.2 altitude_source=unknown agl=12.0 ias=131.0 gs=n/a "
                           "vs_fpm=n/a touchdown_transition=False touchdown_fpm=n/a touchdown_g=n/a score_total=97.50 "
                           "score_event_seq=n/a"});
}

TEST_F(PointFixture, StaleSessionGuardActsAtSixteenHoursOnTheGroundOnly) {
  struct Case {
    const char* name;
    double age_sec;
    const char* phase;
    // Empty means unknown, which does not count as being on the ground.
    std::optional<bool> on_ground;
    bool lifecycle_accepted;
    bool closes;
  };
  // Sixteen hours are 57600 s, and the limit itself already closes. The rows after "at the limit"
  // change one condition at a time, which shows that the guard needs them together.
  const Case cases[] = {
      {"just under", 57599.9, "taxi_in", true, true, false},
      {"at the limit", 57600.0, "taxi_in", true, true, true},
      {"airborne", 57600.0, "taxi_in", false, true, false},
      {"ground unknown", 57600.0, "taxi_in", std::nullopt, true, false},
      {"cruise", 57600.0, "cruise", true, true, false},
      {"lifecycle refused", 57600.0, "taxi_in", true, false, false},
      {"phase written loosely", 57600.0, " PARKED ", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Activated anew for each case, because a case that closes leaves the session inactive.
    host.runtime.activate("sess-1");
    core::SessionRuntimeTestAccess::phase(host.runtime).detected_phase = c.phase;
    core::TelemetryIntegrityDecision decision;
    decision.accepted_for_lifecycle = c.lifecycle_accepted;
    core::SessionRuntimeTestAccess::evidence(host.runtime).last_integrity_decision = decision;
    // For "at the limit" this is -56600; what counts is the difference to now, so a negative start
    // does no harm.
    host.started_mono = now - c.age_sec;
    host.calls.clear();
    host.logs.clear();
    core::TelemetrySample sample("xplane", 1.0);
    sample.on_ground = c.on_ground;
    EXPECT_EQ(streamer.reset_stale_active_session_before_stream(sample), c.closes);
    // The returned flag and the runtime must agree: the session is inactive exactly when the guard
    // reports a close.
    EXPECT_EQ(host.runtime.identity().session_active, !c.closes);
    if (c.closes) {
      EXPECT_EQ(host.logs.at(0), "Stale session rollover guard: active session exceeded 16h while on ground in phase=" +
                                     text_lower_trimmed(c.phase) + "; closing it before more telemetry.");
      // The order is part of the check: the lock is released, score and phase are reset, and the
      // closing is announced last.
      EXPECT_EQ(host.calls, (std::vector<std::string>{"reset_lock(stale_session_rollover_guard)", "reset_score",
                                                      "phase(preflight)", "stale_session_closed"}));
    }
  }
}

TEST_F(PointFixture, StaleSessionGuardReadsTheUtcStartAndStopsARunningFlight) {
  core::SessionRuntimeTestAccess::phase(host.runtime).detected_phase = "parked";
  core::TelemetrySample sample("xplane", 1.0);
  sample.on_ground = true;
  EXPECT_FALSE(streamer.reset_stale_active_session_before_stream(sample));  // no start reading: never stale
  // Four hours to midnight and twelve to noon make exactly the limit. No monotonic start is set
  // here, so the UTC text supplies the age.
  host.started_utc = "2026-12-18T20:00:00+00:00";  // 16 h before the wall clock
  host.running = true;
  EXPECT_TRUE(streamer.reset_stale_active_session_before_stream(sample));
  // A running flight is handed to the normal stop, and none of the direct reset calls of the other
  // path is made.
  EXPECT_EQ(host.calls, std::vector<std::string>{"stop_flight(stale_session_rollover_guard)"});
}

}  // namespace
}  // namespace flyvane_v2::launcher
