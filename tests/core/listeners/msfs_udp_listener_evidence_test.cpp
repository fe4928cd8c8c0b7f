// The listener's per-packet evidence fan-out: definition delivery, frame binding and its
// statistics, air/ground evidence, the runtime profile resolution, the Fenix approach
// candidate, the coverage fallback and the beacon diagnostics. Packets go through the steps
// on the test's thread with the real arbiter and adapter; the collaborators are recording
// fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_held_bytes.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

// One log shared by the fakes, so the order of its lines is the order in which the listener called
// them. The fakes keep a reference to it, so it must be declared before the listener and outlive
// it. The flags are read at each call, which lets a test change a fake's behaviour between
// packets.
struct Calls {
  std::vector<std::string> lines;
  // Counts calls of the delivery tracker factory alone; the other factories do not touch it.
  int trackers_built = 0;
  bool frame_throws = false;
  bool beacon_duplicates = false;
  bool beacon_throws = false;
};

// Logs the context the listener passes and ignores the packet, so its verdict is DELIVERED for any
// input. A dash stands for an absent instance or aircraft generation.
class RecordingDelivery : public msfs_definition_delivery::DeliveryTracker {
 public:
  explicit RecordingDelivery(Calls& calls) : calls_(calls) {}
  std::optional<Json> observe(const Json&, const msfs_definition_delivery::DeliveryContext& c) override {
    ++observed_;
    calls_.lines.push_back("delivery instance=" + c.instance.value_or("-") +
                           " aircraft=" + (c.aircraft_generation ? std::to_string(*c.aircraft_generation) : "-") +
                           " profile_generation=" + std::to_string(c.profile_generation) + " profile=" + c.profile_name);
    return Json{{"delivery_state", "DELIVERED"}};
  }
  // Replaces the whole output. The text "tracker" under frame_binding is a marker: if it shows up
  // in a sample, the statistics did not overwrite the member of the same name.
  void write_diagnostics(Json& out) const override {
    out = Json{{"reasons", Json::array()}, {"counters", Json{{"OBSERVED", observed_}}}, {"frame_binding", "tracker"}};
  }

 private:
  Calls& calls_;
  int observed_ = 0;
};

class RecordingFrames : public FrameContinuity {
 public:
  explicit RecordingFrames(Calls& calls) : calls_(calls) {}
  Json observe_frame(const TelemetrySample&, const Json&, const Json& switches, double epoch,
                     std::optional<double> monotonic) override {
    // Throws before logging, so a failed call leaves no frame line and the statistics line moves
    // up to second place in the log.
    if (calls_.frame_throws) throw std::runtime_error("frame");
    // Whole seconds are enough for the fixed clocks, and an absent monotonic time prints as -1.
    // The last part shows whether the switch map passed in has a beacon entry, not whether the
    // beacon is lit.
    calls_.lines.push_back("frame epoch=" + std::to_string(static_cast<long long>(epoch)) +
                           " monotonic=" + std::to_string(static_cast<long long>(monotonic.value_or(-1))) +
                           " beacon=" + std::to_string(switches.contains("beacon_on")));
    return Json{{"contract", "frame_contract"}, {"reason", "bound"}};
  }

 private:
  Calls& calls_;
};

class RecordingStats : public FrameBindingStats {
 public:
  explicit RecordingStats(Calls& calls) : calls_(calls) {}
  // The reason is read as a string, so this fake needs bindings whose reason is not null. Both the
  // fake binder and the fallback binding meet that. A packet without an acquisition request prints
  // as null.
  void observe(const Json& binding, const Json& request) override {
    calls_.lines.push_back("stats " + binding["reason"].get<std::string>() + " request=" + request.dump());
    ++count_;
  }
  // Writes exactly the two members that the listener lays over the delivery tracker's block, with
  // a running count that shows how many bindings this object saw.
  void write_diagnostics(Json& out) const override {
    out = Json{{"frame_binding", Json{{"count", count_}}}, {"frame_timing", Json::object()}};
  }

 private:
  Calls& calls_;
  int count_ = 0;
};

class RecordingBeacon : public MSFSBeaconDiagnostics {
 public:
  explicit RecordingBeacon(Calls& calls) : calls_(calls) {}
  // The line is logged before the throw, so a failing call can still be seen in the log. The
  // return value tells the listener whether several connector instances are currently seen.
  bool record_packet(const MSFSBeaconPacket& p) override {
    calls_.lines.push_back("beacon configured=" + p.configured_profile + " detected=" + p.detected_profile +
                           " reason=" + p.profile_reason + " phase=" + p.current_phase +
                           " resolution=" + std::to_string(p.beacon_resolution != nullptr));
    if (calls_.beacon_throws) throw std::logic_error("beacon");
    return calls_.beacon_duplicates;
  }
  void clear() override {}
  [[nodiscard]] Json summary() const override { return Json::object(); }
  [[nodiscard]] Json history() const override { return Json::array(); }
  [[nodiscard]] Json sensor_health_history() const override { return Json::array(); }
  [[nodiscard]] Json profile_history() const override { return Json::array(); }

 private:
  Calls& calls_;
};

// Logs the three profile names separately, because the configured, detected and effective profiles
// can differ. A dash stands for an absent one.
class RecordingCoverage : public MSFSCoverageTracker {
 public:
  explicit RecordingCoverage(Calls& calls) : calls_(calls) {}
  void record_packet(const MSFSCoveragePacket& p) override {
    calls_.lines.push_back("coverage configured=" + p.configured_profile + " detected=" +
                           p.detected_profile.value_or("-") + " effective=" + p.effective_profile.value_or("-"));
  }
  void clear() override {}
  [[nodiscard]] Json summary() const override { return Json::object(); }
  [[nodiscard]] Json transitions() const override { return Json::array(); }

 private:
  Calls& calls_;
};

// Both clocks stand still, so ages and stamps are exact. Tests that need time to pass replace the
// monotonic clock. A test that opens a socket also sets the host and port itself.
MSFSUdpListenerOptions base_options() {
  MSFSUdpListenerOptions o;
  o.automatic_fma_enabled = false;
  o.monotonic_clock = [] { return 500.0; };
  o.wall_clock = [] { return 1'797'000'000.0; };
  return o;
}

// The factories run again whenever the listener needs a new object, while the beacon and coverage
// fakes are single shared objects. All of them capture the log by reference. Just the first
// coverage slot is replaced, so the log has at most one coverage line per packet.
MSFSUdpListenerOptions recording_options(Calls& calls) {
  MSFSUdpListenerOptions o = base_options();
  o.delivery_tracker_factory = [&calls] {
    ++calls.trackers_built;
    return std::make_unique<RecordingDelivery>(calls);
  };
  o.frame_continuity_factory = [&calls] { return std::make_unique<RecordingFrames>(calls); };
  o.frame_binding_stats_factory = [&calls] { return std::make_unique<RecordingStats>(calls); };
  // Logs whether the sample already has its receive stamp, which proves that stamping comes before
  // this step.
  o.air_ground_field_evidence_builder = [&calls](const Json&, const TelemetrySample& sample) -> std::optional<Json> {
    calls.lines.push_back("air_ground stamped=" + std::to_string(sample.received_monotonic.has_value()));
    return Json{{"authority", "diagnostic_only"}};
  };
  o.beacon_diagnostics_tracker = std::make_shared<RecordingBeacon>(calls);
  o.coverage_trackers[0] = std::make_shared<RecordingCoverage>(calls);
  return o;
}

// Serialises the packet and runs it through the listener on the calling thread, so the outcome can
// be read on return. If a datagram publishes nothing, the pointer returned is that of the earlier
// sample, so a non-null result alone does not prove that this packet was accepted.
std::shared_ptr<const TelemetrySample> feed(MSFSUdpTelemetryListener& listener, const Json& packet) {
  listener.process_datagram(pyjson::dumps_compact(packet), "127.0.0.1", 50000);
  return listener.latest_raw_sample();
}

// Compares the whole log, so an additional, missing or moved step fails the test. The packet names
// no aircraft and no switch, yet the frame step must get a beacon entry and the profile must fall
// back to default.
TEST(MSFSListenerEvidence, DeliveryFrameAndAirGroundEvidenceInTheirOrder) {
  Calls calls;
  MSFSUdpTelemetryListener listener(recording_options(calls));
  // The constructor alone builds a tracker, before any start, which is why packets can be fed to a
  // listener that was never started.
  EXPECT_EQ(calls.trackers_built, 1);
  const auto sample = feed(listener, parse_json(R"({"connector_instance_id": "connector-alpha-01",
      "aircraft_identity_generation": 4, "msfs_acquisition_request": {"id": 7}})"));
  ASSERT_NE(sample, nullptr);
  const std::vector<std::string> expected = {
      "delivery instance=connector-alpha-01 aircraft=4 profile_generation=0 profile=default",
      "frame epoch=1797000000 monotonic=500 beacon=1",
      R"(stats bound request={"id":7})",
      "air_ground stamped=1",
      "coverage configured=default detected=default effective=default",
      "beacon configured=default detected=default reason=configured_profile_with_runtime_hint:unknown phase=unknown "
      "resolution=1",
  };
  EXPECT_EQ(calls.lines, expected);
  EXPECT_EQ(sample->msfs_definition_delivery->dump(), R"({"delivery_state":"DELIVERED"})");
  EXPECT_EQ(sample->msfs_frame_binding->dump(), R"({"contract":"frame_contract","reason":"bound"})");
  // The statistics win over the tracker's members of the same name.
  EXPECT_EQ(sample->msfs_delivery_diagnostics->dump(),
            R"({"reasons":[],"counters":{"OBSERVED":1},"frame_binding":{"count":1},"frame_timing":{}})");
  EXPECT_EQ(sample->air_ground_field_evidence->dump(), R"({"authority":"diagnostic_only"})");

  // A failing binder leaves the fallback binding, which the statistics still count.
  calls.lines.clear();
  // The flag stays set for the rest of the test. The later checks therefore look at the delivery
  // line, which comes before the failing frame step.
  calls.frame_throws = true;
  const auto fallback = feed(listener, parse_json(R"({"connector_instance_id": "connector-alpha-01"})"));
  EXPECT_EQ(fallback->msfs_frame_binding->dump(), R"({"contract":null,"reason":"observe_frame_error"})");
  EXPECT_EQ(calls.lines[1], "stats observe_frame_error request=null");

  // The committed context names the delivery profile and generation; each start builds a
  // fresh tracker.
  listener.set_aircraft_profile_context("default", "fenix", "fenix", false, 4);
  calls.lines.clear();
  (void)feed(listener, parse_json(R"({"connector_instance_id": "connector-alpha-01", "aircraft_identity_generation": 4})"));
  // Setting the profile context moved the profile generation from 0 to 1 and the name from default
  // to fenix. The packet carries the same aircraft generation, 4, as the context.
  EXPECT_EQ(calls.lines[0], "delivery instance=connector-alpha-01 aircraft=4 profile_generation=1 profile=fenix");
  MSFSUdpListenerOptions o = recording_options(calls);
  o.bind_host = "127.0.0.1";
  // Port 0 asks the system for a free port, so runs side by side do not collide.
  o.port = 0;
  MSFSUdpTelemetryListener started(std::move(o));
  ASSERT_TRUE(started.start().ok());
  // The first listener's constructor built one tracker, the second listener's constructor another,
  // and its start the third.
  EXPECT_EQ(calls.trackers_built, 3);
  EXPECT_TRUE(started.stop());
}

// Uses the built-in delivery, frame and air/ground steps instead of fakes, and feeds one listener
// three packets in a row. The later verdicts depend on the earlier packets, so the packets cannot
// be reordered.
TEST(MSFSListenerEvidence, TheListenersOwnTrackersJudgeEveryPacket) {
  MSFSUdpTelemetryListener listener(base_options());
  const auto sample = feed(listener, parse_json(R"({"msfs_definition_delivery": {"fields": {"ias_kts": 140}}})"));
  ASSERT_NE(sample, nullptr);
  // A delivery block without its contract yields no normalized delivery on the sample, but the
  // rejection must still be visible in the diagnostics, once as a reason and once as a counter.
  EXPECT_FALSE(sample->msfs_definition_delivery.has_value());
  EXPECT_EQ(sample->air_ground_field_evidence.to_json()["schema"], "flyvane_v2.msfs_air_ground_field_evidence.v1");
  EXPECT_EQ(sample->msfs_frame_binding->dump(), R"({"contract":null,"reason":"acquisition_request_not_matched"})");
  const Json& diagnostics = *sample->msfs_delivery_diagnostics;
  EXPECT_EQ(diagnostics["reasons"].dump(), R"(["INVALID_CONTRACT"])");
  EXPECT_EQ(diagnostics["counters"]["INVALID_CONTRACT"], 1);
  EXPECT_EQ(diagnostics["frame_binding"].dump(), R"({"acquisition_request_not_matched":1})");
  EXPECT_EQ(diagnostics["frame_timing"].dump(), "{}");
  EXPECT_FALSE(declares_terminal_clock(*sample));

  // A delivery that agrees with its packet and with the sample is DELIVERED.
  test::DeliveryScript script;
  Json packet = test::delivery_packet(script);
  const auto delivered = feed(listener, packet);
  ASSERT_TRUE(delivered->msfs_definition_delivery.has_value());
  EXPECT_EQ((*delivered->msfs_definition_delivery)["delivery_state"], "DISCONTINUITY");  // after the invalid one
  EXPECT_EQ((*delivered->msfs_delivery_diagnostics)["reasons"].dump(), R"(["PREVIOUS_UNUSABLE"])");
  // The sequence and the three clocks of the script move together by one packet of 50 ms. Moving
  // the sequence alone would not describe a steady connector.
  ++script.sequence;
  script.sim_time += 0.05;
  script.callback_monotonic_sec += 0.05;
  script.send_monotonic_sec += 0.05;
  const auto next = feed(listener, test::delivery_packet(script));
  EXPECT_EQ((*next->msfs_definition_delivery)["delivery_state"], "DELIVERED");
  EXPECT_EQ((*next->msfs_definition_delivery)["profile"], "default");
  // Two, although one of them was reported as a discontinuity: a valid delivery counts as accepted
  // even when it does not follow on from the packet before.
  EXPECT_EQ((*next->msfs_delivery_diagnostics)["counters"]["ACCEPTED"], 2);
  // The air/ground provenance names the raw key behind the sample's airspeed.
  const Json air_ground = next->air_ground_field_evidence.to_json();
  const Json& ias = air_ground["fields"]["ias_kts"];
  EXPECT_EQ(ias["selected_source"], "AIRSPEED INDICATED");
  EXPECT_EQ(ias["selection_kind"], "direct");
  // This is the third packet fed to this listener, counting the rejected delivery, whose packet
  // was still published.
  EXPECT_EQ(ias["listener_packet_sequence"], 3);

  // The runtime's mark on its copy of one sample's binding stays in that copy.
  TelemetrySample runtime_copy(*sample);
  // The binding was never matched, so the runtime marks it false. The original sample is compared
  // afterwards because a copy that shared storage would show the mark there too.
  RuntimeFrameContinuity().observe(runtime_copy);
  EXPECT_EQ(runtime_copy.msfs_frame_binding->dump(),
            R"({"contract":null,"reason":"acquisition_request_not_matched","runtime_chain_accepted":false})");
  EXPECT_EQ(sample->msfs_frame_binding->dump(), R"({"contract":null,"reason":"acquisition_request_not_matched"})");
}

// The delivery diagnostics block of each sample reads and holds as one made anew, whether
// the listener wrote it over the block of a sample let go or, while readers hold the
// samples, made it afresh.
TEST(MSFSListenerEvidence, DeliveryDiagnosticsWrittenOverTakenBackBlocksReadAsFreshOnes) {
  test::DeliveryScript script;
  std::vector<Json> packets;
  for (int i = 0; i < 14; ++i) {
    // Packets 3, 8 and 13 carry an invalid delivery and packets 4 and 9 carry none; the other nine
    // are good. The diagnostics block therefore changes between its forms, which is where remains
    // of an older block would show.
    if (i % 5 == 3) {
      packets.push_back(parse_json(R"({"msfs_definition_delivery": {"fields": {"ias_kts": 140}}})"));
    } else if (i % 5 == 4) {
      packets.push_back(parse_json(R"({"connector_packet_sequence": 1})"));
    } else {
      packets.push_back(test::delivery_packet(script));
    }
    // The script advances for the replaced packets too. After packets 3 and 4 the next good
    // delivery is therefore two sequence numbers further on, and the tracker sees a gap.
    ++script.sequence;
    script.sim_time += 0.05;
    script.callback_monotonic_sec += 0.05;
    script.send_monotonic_sec += 0.05;
  }
  MSFSUdpTelemetryListener fresh(base_options());
  MSFSUdpTelemetryListener reusing(base_options());
  // Holding each sample from this listener keeps its blocks in use, so it has to make a new one
  // each time and serves as the reference.
  std::vector<std::shared_ptr<const TelemetrySample>> made_held;  // every sample: none taken back
  std::vector<std::pair<std::shared_ptr<const TelemetrySample>, std::string>> kept;  // a reader's few
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const auto made = feed(fresh, packets[i]);
    made_held.push_back(made);
    // Let go after the comparison, so that the listener takes its block back, but for a few a
    // reader keeps.
    const auto written = feed(reusing, packets[i]);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(made->msfs_delivery_diagnostics->dump(), written->msfs_delivery_diagnostics->dump());
    // Equal text is not enough: a block written over must also count the same held bytes as a new
    // one.
    EXPECT_EQ(json_held_bytes(*made->msfs_delivery_diagnostics), json_held_bytes(*written->msfs_delivery_diagnostics));
    // Packets 1, 7 and 13 are kept along with their text at that moment, which is compared again
    // after the stream has ended.
    if (i % 6 == 1) kept.emplace_back(written, written->msfs_delivery_diagnostics->dump());
  }
  // No block a reader still holds is written over.
  for (const auto& [sample, text] : kept) EXPECT_EQ(sample->msfs_delivery_diagnostics->dump(), text);
}

// Feeds two packets before the start and reads the summary, then starts the listener to see the
// evidence cleared.
TEST(MSFSListenerEvidence, NavGuidanceEvidenceSeesThePacketAsStampedAndRestartsWithTheListener) {
  MSFSUdpListenerOptions options = base_options();
  options.bind_host = "127.0.0.1";
  options.port = 0;
  MSFSUdpTelemetryListener listener(std::move(options));
  // The wall clock reads 2026-12-11T14:40:00Z; the connector saw the needles 200 ms before.
  const Json packet = parse_json(R"({"connector_instance_id": "conn-7", "connector_packet_sequence": 12,
    "connector_source_generation": 3, "aircraft_identity_generation": 1, "runtime_adapter_hint_generation": 2,
    "loc_dev_dots": 0.5, "gs_dev_dots": -0.25,
    "msfs_nav_diagnostics": {"schema_version": "flyvane_v2.msfs_nav_connector_raw.v1",
      "observed_at_utc": "2026-12-11T14:39:59.800Z", "sequence": 5, "aircraft_identity_generation": 1,
      "raw_nav": {"hsi_cdi_raw": 40.0, "hsi_cdi_valid": true, "hsi_gsi_raw": 10.0, "hsi_gsi_valid": true,
        "hsi_has_localizer": true, "gps_drives_nav1": false, "nav1_has_localizer": true,
        "nav1_has_glideslope": true}}})");
  ASSERT_NE(feed(listener, packet), nullptr);
  Json next = packet;
  // A new connector sequence makes this a packet of its own and not a repeat. The navigation
  // content is unchanged, so two packets are observed but the transition count stays at one.
  next["connector_packet_sequence"] = 13;
  ASSERT_NE(feed(listener, next), nullptr);
  const Json summary = listener.nav_guidance_evidence_summary();
  EXPECT_EQ(summary["packets_observed"], 2);
  EXPECT_EQ(summary["transition_count"], 1);
  const Json& latest = summary["latest"];
  // The listener's own sequence, written into the packet, binds packet and sample.
  EXPECT_EQ(latest["generation"]["status"], "current");
  EXPECT_EQ(latest["connector"]["listener_packet_sequence"], 2);
  EXPECT_EQ(latest["transport"]["fresh"], true);
  // The block was observed at 14:39:59.8 and the wall clock reads 14:40:00, which gives 200 ms.
  EXPECT_EQ(latest["transport"]["source_age_ms"], 200.0);
  EXPECT_EQ(latest["loc"]["normalized_value_dots"], 0.5);
  EXPECT_EQ(latest["loc"]["semantic_validity"], "valid_localizer");
  EXPECT_EQ(latest["loc"]["parity_status"], "not_comparable");
  EXPECT_EQ(latest["gs"]["parity_status"], "not_comparable");
  EXPECT_EQ(listener.nav_guidance_evidence_transitions().size(), 1U);

  const auto started = listener.start();
  // The result is tested before its value is read. The value must be true as well, so a start that
  // merely returned without an error would not pass.
  ASSERT_TRUE(started.ok() && started.value());
  EXPECT_EQ(listener.nav_guidance_evidence_summary()["packets_observed"], 0);
  listener.stop();
}

// Fails in record alone; the summary methods still answer. One class serves both evidence
// trackers, and the log must still name each of them separately.
class ThrowingEvidenceTracker : public MSFSEvidenceTracker {
 public:
  void record(const Json&, const TelemetrySample&) override { throw std::runtime_error("tracker broke"); }
  void clear() override {}
  [[nodiscard]] Json summary() const override { return Json::object(); }
  [[nodiscard]] Json transitions() const override { return Json::array(); }
};

// Throws a different exception type from the other failing steps, so each log line can be traced
// to its source.
class ThrowingDelivery : public msfs_definition_delivery::DeliveryTracker {
 public:
  std::optional<Json> observe(const Json&, const msfs_definition_delivery::DeliveryContext&) override {
    throw std::logic_error("delivery broke");
  }
};

// Four steps fail on each of three packets, twelve failures in all, and exactly four log lines may
// result.
TEST(MSFSListenerEvidence, AFailingEvidenceStepLosesNoSampleAndLogsOncePerKind) {
  MSFSUdpListenerOptions o = base_options();
  o.air_ground_field_evidence_tracker = std::make_shared<ThrowingEvidenceTracker>();
  o.nav_guidance_evidence_tracker = std::make_shared<ThrowingEvidenceTracker>();
  o.delivery_tracker_factory = [] { return std::make_unique<ThrowingDelivery>(); };
  o.air_ground_field_evidence_builder = [](const Json&, const TelemetrySample&) -> std::optional<Json> {
    throw std::out_of_range("builder broke");
  };
  MSFSUdpTelemetryListener listener(std::move(o));
  // The packets are identical and carry no connector sequence, yet each must be published with the
  // next listener sequence. The fields that the failed steps would have filled stay empty.
  for (int i = 1; i <= 3; ++i) {
    const auto sample = feed(listener, parse_json(R"({"ias_kts": 140})"));
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->listener_packet_sequence, i);
    EXPECT_FALSE(sample->msfs_definition_delivery.has_value());
    EXPECT_FALSE(sample->air_ground_field_evidence.has_value());
  }
  std::vector<std::string> evidence_lines;
  // The listener logs other lines as well, so just those about failed steps are compared.
  for (const std::string& line : listener.drain_logs()) {
    if (line.find("failed safely") != std::string::npos) evidence_lines.push_back(line);
  }
  // The lines follow the order in which the steps run: delivery, field evidence, then the two
  // trackers. They give the type of the exception and leave out its message.
  EXPECT_EQ(evidence_lines, (std::vector<std::string>{
                                "MSFS definition delivery observation failed safely: std::logic_error.",
                                "MSFS air/ground field evidence failed safely: std::out_of_range.",
                                "MSFS air/ground field evidence tracker failed safely: std::runtime_error.",
                                "MSFS navigation guidance evidence tracker failed safely: std::runtime_error.",
                            }));
}

// The titles probe how the variant is read. "A320", "a-320" and "A 320" count as the same, while
// "A3200" does not match because more digits follow. A Fenix title with another variant still
// gives a candidate, marked UNKNOWN. Case does not matter in the refresh state, but a leading
// space does.
TEST(MSFSListenerEvidence, FenixApproachCandidateNeedsTheFenixProfileHintAndAFreshIdentity) {
  const struct {
    const char* title;
    const char* refresh;
    const char* expected;  // the candidate's JSON, or "" for none
  } cases[] = {
      {"FenixSim A320 CFM", "fresh",
       R"({"variant":"A320","sources":{"FLAPS HANDLE INDEX":2,"TRAILING EDGE FLAPS LEFT PERCENT":"50"}})"},
      {"Fenix a-320 IAE", "FRESH",
       R"({"variant":"A320","sources":{"FLAPS HANDLE INDEX":2,"TRAILING EDGE FLAPS LEFT PERCENT":"50"}})"},
      {"Fenix A 320 CFM", "fresh",
       R"({"variant":"A320","sources":{"FLAPS HANDLE INDEX":2,"TRAILING EDGE FLAPS LEFT PERCENT":"50"}})"},
      {"Fenix A319 CFM", "fresh",
       R"({"variant":"UNKNOWN","sources":{"FLAPS HANDLE INDEX":2,"TRAILING EDGE FLAPS LEFT PERCENT":"50"}})"},
      {"Fenix A320", " fresh", ""},
      {"Fenix A320", "loading", ""},
      {"Airbus A320 Neo Asobo", "fresh", ""},  // no Fenix hint
      {"Fenix A3200", "fresh",
       R"({"variant":"UNKNOWN","sources":{"FLAPS HANDLE INDEX":2,"TRAILING EDGE FLAPS LEFT PERCENT":"50"}})"},
  };
  // A new listener for each row, so the identity from one title cannot influence the next.
  for (const auto& c : cases) {
    Calls calls;
    MSFSUdpTelemetryListener listener(recording_options(calls));
    // "FLAPS X" must not appear among the sources, and the type "A320" must not settle the
    // variant: the A319 row stays UNKNOWN in spite of it. The text "50" is passed on as text and
    // is not turned into a number.
    Json packet = parse_json(R"({"FLAPS HANDLE INDEX": 2, "TRAILING EDGE FLAPS LEFT PERCENT": "50", "FLAPS X": 1,
                                 "ATC TYPE": "A320"})");
    packet["TITLE"] = c.title;
    packet["aircraft_identity_refresh_state"] = c.refresh;
    const auto sample = feed(listener, packet);
    ASSERT_NE(sample, nullptr) << c.title;
    EXPECT_EQ(sample->fenix_approach_candidate ? sample->fenix_approach_candidate->dump() : "", c.expected)
        << c.title << " / " << c.refresh;
    // The two readers of this field differ about the space: it blocks the approach candidate, yet
    // the aircraft is not treated as loading.
    if (std::string(c.refresh) == " fresh") {
      EXPECT_EQ(sample->aircraft_loading, false);
    }
  }
}

TEST(MSFSListenerEvidence, ProfileResolutionAndBeaconDuplicateWarning) {
  Calls calls;
  MSFSUdpTelemetryListener listener(recording_options(calls));
  // Ends up as the phase in the beacon line; without this call the phase is logged as unknown, as
  // in the first test.
  listener.set_diagnostic_context("approach");
  (void)feed(listener, parse_json(R"({"TITLE": "FenixSim A320", "aircraft_identity_refresh_state": "loading"})"));
  // A loading identity reaches no coverage tracker, but the beacon diagnostics see it.
  const std::vector<std::string> tail(calls.lines.end() - 1, calls.lines.end());
  // The configured profile stays default while the title makes the detected one fenix, so the
  // reason must name the override and not the configured profile.
  EXPECT_EQ(tail, std::vector<std::string>{"beacon configured=default detected=fenix "
                                           "reason=runtime_identity_override:fenix phase=approach resolution=1"});
  EXPECT_EQ(std::count_if(calls.lines.begin(), calls.lines.end(),
                          [](const std::string& l) { return l.rfind("coverage", 0) == 0; }),
            0);

  const std::string warning =
      "Multiple MSFS connector instances detected. Telemetry source may alternate between connectors.";
  // Draining removes the lines, so each call counts the warnings since the call before. The first
  // call, whose result is dropped, clears what the setup logged.
  const auto warnings = [&] {
    const auto lines = listener.drain_logs(500);
    return std::count(lines.begin(), lines.end(), warning);
  };
  (void)warnings();
  const Json plain = parse_json(R"({"TITLE": "FenixSim A320"})");
  calls.beacon_duplicates = true;
  (void)feed(listener, plain);
  (void)feed(listener, plain);
  // Two packets arrived while duplicates were reported, but the warning is given once for the
  // whole episode.
  EXPECT_EQ(warnings(), 1);
  calls.beacon_duplicates = false;  // the episode ends silently
  (void)feed(listener, plain);
  EXPECT_EQ(warnings(), 0);
  // Duplicates after a quiet packet form a new episode, so the warning must come again.
  calls.beacon_duplicates = true;
  (void)feed(listener, plain);
  EXPECT_EQ(warnings(), 1);
  // The duplicate flag is still set, but the fake throws before it can return it. The failure must
  // be logged and must not escape from the feed.
  calls.beacon_throws = true;
  (void)feed(listener, plain);
  const auto lines = listener.drain_logs(500);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "MSFS beacon diagnostics capture failed safely: std::logic_error."),
            lines.end());
}

TEST(MSFSListenerEvidence, PublishedSwitchMapFollowsEveryChangeAndIsSharedWhileNoneChanges) {
  MSFSUdpTelemetryListener listener(base_options());
  // Fetches the published map anew at each call, so it shows the state after the latest packet and
  // not the one at the time of definition.
  const auto beacon = [&] { return (*listener.latest_diagnostics())["beacon_on"].dump(); };
  const Json on = parse_json(R"({"TITLE": "Boeing 737", "LIGHT BEACON": 1, "LIGHT TAXI": 0})");
  Json off = on;
  off["LIGHT BEACON"] = 0;
  Json taxi = off;  // the beacon as before, another switch changed
  taxi["LIGHT TAXI"] = 1;

  (void)feed(listener, on);
  // Kept until the end of the test, so the pointer comparisons are between living objects and an
  // address cannot be reused by a later map.
  const auto first = listener.latest_diagnostics();
  ASSERT_NE(first, nullptr);
  const std::string beacon_on = beacon();
  (void)feed(listener, on);
  EXPECT_EQ(listener.latest_diagnostics(), first);  // the same resolutions: the same object
  EXPECT_EQ(beacon(), beacon_on);

  (void)feed(listener, off);
  // Changing one light from 1 to 0 must publish another object, because readers may still hold the
  // first.
  const auto second = listener.latest_diagnostics();
  EXPECT_NE(second, first);
  EXPECT_NE(beacon(), beacon_on);
  (void)feed(listener, taxi);
  EXPECT_NE(listener.latest_diagnostics(), second);
  // The beacon entry is equal and the taxi entry is not, so the decision to publish anew must look
  // at all the switches and not at the beacon alone.
  EXPECT_EQ((*listener.latest_diagnostics())["beacon_on"], (*second)["beacon_on"]);
  EXPECT_NE((*listener.latest_diagnostics())["taxi_lights_on"], (*second)["taxi_lights_on"]);
  (void)feed(listener, on);
  // Going back to the first packet must give the first map's text again, with nothing left over
  // from the packets between. The pointers are not compared here.
  EXPECT_EQ(listener.latest_diagnostics()->dump(), first->dump());
}

// The published map reads as a new adapter's map over the payload the listener published,
// packet by packet, while switches change, go away, come back and the aircraft changes
// (other signals graded): the listener's pass writes its resolutions over the ones it
// handed back the packet before.
TEST(MSFSListenerEvidence, PublishedSwitchMapReadsAsAFreshPassWhileSwitchesComeAndGo) {
  MSFSUdpTelemetryListener listener(base_options());
  adapters::MSFSTelemetryAdapter fresh;
  const Json boeing = parse_json(R"({"TITLE": "Boeing 737", "LIGHT BEACON": 1, "LIGHT TAXI": 0})");
  // Takes the packet by value, as the next helper does, so the base packets stay unchanged and
  // rows can be derived from them in any order.
  const auto with = [](Json packet, const char* key, const Json& value) {
    packet[key] = value;
    return packet;
  };
  const auto without = [](Json packet, const char* key) {
    packet.erase(key);
    return packet;
  };
  const Json landing = with(boeing, "LIGHT LANDING", 1);
  const Json fenix = parse_json(R"({"TITLE": "FenixSim A320", "LIGHT BEACON": 0, "LIGHT STROBE": 1})");
  // The order matters, because each row is judged after the one before it. Switches go from two to
  // three, one is removed, the aircraft changes and returns, then all switches vanish. The text
  // "1" for the taxi light tests a change of type in a value that was a number.
  const std::vector<std::pair<const char*, Json>> stream = {
      {"beacon and taxi", boeing},
      {"the same", boeing},
      {"landing light added", landing},
      {"beacon off", with(landing, "LIGHT BEACON", 0)},
      {"taxi light gone", without(landing, "LIGHT TAXI")},
      {"another aircraft", fenix},
      {"its strobe gone", without(fenix, "LIGHT STROBE")},
      {"the first aircraft back", boeing},
      {"no switch at all", parse_json(R"({"TITLE": "Boeing 737"})")},
      {"taxi light as text", with(boeing, "LIGHT TAXI", "1")},
      {"the first packet again", boeing},
  };
  for (const auto& [name, packet] : stream) {
    SCOPED_TRACE(name);
    (void)feed(listener, packet);
    const std::shared_ptr<const Json> published = listener.latest_payload();
    ASSERT_NE(published, nullptr);
    // The expected map comes from the payload the listener published and not from the raw packet,
    // so both sides read the same input.
    const Json expected = adapters::switch_diagnostics_map(fresh.normalize_with_diagnostics(*published).diagnostics);
    EXPECT_EQ(test::compact_text(*listener.latest_diagnostics()), test::compact_text(expected));
  }
}

}  // namespace
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
namespace {

// What the session runtime and the backend adapter do with one sample, on a copy: the
// lifecycle accepts it, the runtime chain judges it, and a payload is built 0.1 s later.
struct OutboundView {
  bool runtime_accepted = false;
  // The return value of payload_fields: whether the payload now declares its measurement clock and
  // field ages. It can be false for a sample that was bound.
  bool declared = false;
  Json payload;
};

// Call it once for each sample and in order of arrival: the runtime chain is passed by reference
// and keeps what it learned from the sample before. The published sample is copied first and not
// modified. It must have a frame binding and a receive stamp, since both are read without a check.
OutboundView outbound(const TelemetrySample& published, RuntimeFrameContinuity& runtime) {
  TelemetrySample sample(published);
  if (sample.msfs_definition_delivery) {
    Json delivery = *sample.msfs_definition_delivery;
    // The mark is added to a copy, which is normalized again before it goes back into the sample.
    // The result is used directly, so the marked delivery must still be valid.
    delivery["runtime_lifecycle_accepted"] = true;
    sample.msfs_definition_delivery = *msfs_definition_delivery::normalize(delivery);
  }
  // Must come before the binding is copied into the payload, because it adds the runtime's verdict
  // to the sample's binding.
  runtime.observe(sample);
  OutboundView out;
  out.runtime_accepted = (*sample.msfs_frame_binding)["runtime_chain_accepted"] == true;
  out.payload = Json::object();
  // The raw binding is put in deliberately, so that the callers can check that payload_fields
  // takes it out again.
  out.payload["msfs_frame_binding"] = *sample.msfs_frame_binding;
  if (sample.msfs_definition_delivery) out.payload["msfs_definition_delivery"] = *sample.msfs_definition_delivery;
  out.declared = payload_fields(sample, out.payload, *sample.received_monotonic + 0.1);
  return out;
}

// A listener on a monotonic clock the test moves 50 ms a packet, with the script, the
// runtime chain and what each step saw.
MSFSUdpListenerOptions scripted_options(double& monotonic) {
  MSFSUdpListenerOptions o = base_options();
  // Captured by reference, so the listener sees each change the test makes, and the variable must
  // live as long as the listener does.
  o.monotonic_clock = [&monotonic] { return monotonic; };
  // Ten milliseconds past the base time. This is the 0.01 of transport in the age worked out
  // further down, and it makes the navigation block exactly 100 ms old.
  o.wall_clock = [] { return 1'797'000'000.01; };
  return o;
}
struct ScriptedApproachRun {
  // Must stay above the listener. Members are initialised in the order of declaration and
  // destroyed in reverse, and the listener's clock refers to this one. For the same reason a run
  // cannot be moved to another place.
  double monotonic = 500.0;
  MSFSUdpTelemetryListener listener{scripted_options(monotonic)};
  test::MSFSApproachScript script{};
  RuntimeFrameContinuity runtime{};
  std::vector<std::string> seen{};
};

// The connector's NAV block for a packet stamped at 2026-12-11T14:40:00Z, 100 ms old.
Json nav_block(std::int64_t aircraft_generation) {
  Json block = parse_json(R"({"schema_version": "flyvane_v2.msfs_nav_connector_raw.v1",
    "observed_at_utc": "2026-12-11T14:39:59.910Z", "sequence": 1,
    "raw_nav": {"hsi_cdi_raw": 20.0, "hsi_cdi_valid": true, "hsi_gsi_raw": 5.0, "hsi_gsi_valid": true,
      "hsi_has_localizer": true, "gps_drives_nav1": false, "nav1_has_localizer": true, "nav1_has_glideslope": true}})");
  // Set by the caller, because the evidence is reported as current when this generation fits the
  // one in the packet around it.
  block["aircraft_identity_generation"] = aircraft_generation;
  return block;
}

// The same approach disturbed the ways a connector disturbs it: each packet's delivery
// state, binding outcome, declaration on the way out and navigation parity.
TEST(MSFSListenerEvidence, AnApproachThroughPauseGapStaleSendNewInstanceAndOldFrameSource) {
  ScriptedApproachRun run;
  double& monotonic = run.monotonic;
  MSFSUdpTelemetryListener& listener = run.listener;
  const test::MSFSApproachScript& script = run.script;
  std::vector<std::string>& seen = run.seen;
  // Takes the packet by value because it adds members to it. A failed ASSERT inside leaves the
  // lambda and not the test, so a missing sample would also show as a shorter list of outcomes.
  const auto step = [&](Json packet) {
    // The clock moves before the feed, so the first packet is received at 500.05.
    monotonic += 0.05;
    packet["connector_source_generation"] = 3;
    packet["msfs_nav_diagnostics"] = nav_block(5);
    packet["loc_dev_dots"] = 0.3;
    packet["gs_dev_dots"] = 0.1;
    const auto sample = feed(listener, packet);
    ASSERT_NE(sample, nullptr);
    // A null reason means the frame was bound; otherwise the reason names the refusal. The line
    // built below writes BOUND for null.
    const Json& binding = *sample->msfs_frame_binding;
    const OutboundView view = outbound(*sample, run.runtime);
    const Json nav = listener.nav_guidance_evidence_summary()["latest"];
    seen.push_back((*sample->msfs_definition_delivery)["delivery_state"].get<std::string>() + " " +
                   (binding["reason"].is_null() ? std::string("BOUND") : binding["reason"].get<std::string>()) +
                   (view.declared ? " declared" : "") + " nav=" + nav["generation"]["status"].get<std::string>() +
                   "/" + nav["loc"]["parity_status"].get<std::string>());
    // The raw binding must be gone from the payload in each case, whether or not the frame was
    // declared.
    EXPECT_FALSE(view.payload.contains("msfs_frame_binding"));
  };
  // Gives the edit both the delivery block and the packet around it, since some facts are stated
  // in both and must agree, such as the connector instance.
  const auto with_block = [](Json packet, const std::function<void(Json& block, Json& outer)>& edit) {
    edit(packet["msfs_definition_delivery"], packet);
    return packet;
  };
  // The first packet has no frame before it to match, so it is delivered but not bound. The next
  // two are bound and declared.
  for (int i = 0; i < 3; ++i) step(script.packet(i));
  // Paused: the connector says so in the block and beside it.
  step(with_block(script.packet(3), [](Json& block, Json& outer) {
    block["paused"] = true;
    outer["source_paused"] = true;
  }));
  // The pause broke the chain of frames, so this good packet counts as a first frame again and is
  // not bound.
  step(script.packet(4));
  // A sequence gap: two deliveries lost on the way.
  step(with_block(script.packet(7), [](Json&, Json&) {}));
  // Bound and delivered but not declared: the packet before it was a discontinuity, so the runtime
  // chain has nothing accepted to build on yet.
  step(script.packet(8));
  // Sent 3.5 s after its callback: the values are not those of now.
  step(with_block(script.packet(9), [](Json& block, Json&) {
    block["send_monotonic_sec"] = block["callback_monotonic_sec"].get<double>() + 3.5;
  }));
  // The late packet before it was unusable, so the delivery is a discontinuity even though the
  // frame itself is bound.
  step(script.packet(10));
  // Another connector instance takes over.
  step(with_block(script.packet(11), [](Json& block, Json& outer) {
    // Changed in the block and in the packet, so that the delivery still agrees with its packet
    // and the change of instance is what gets judged.
    block["instance"] = "connector-beta-02";
    outer["connector_instance_id"] = "connector-beta-02";
  }));
  // An older connector that times frames by its own rate, not by the request's trigger.
  step(with_block(script.packet(12), [](Json& block, Json& outer) {
    // Keeps the instance of the packet before, so the delivery is continuous again and the frame
    // source alone is what prevents the binding.
    block["instance"] = "connector-beta-02";
    outer["connector_instance_id"] = "connector-beta-02";
    outer["msfs_acquisition_request"]["frame_period_source"] = "simulator_frame_rate_v0";
  }));
  // The runtime declares a frame only for a delivery that follows an accepted one; the NAV
  // block follows each packet's own generation context through the change of instance.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "DELIVERED first_matched_frame_of_connection nav=current/not_comparable",
                      "DELIVERED BOUND declared nav=current/not_comparable",
                      "DELIVERED BOUND declared nav=current/not_comparable",
                      "DISCONTINUITY source_paused_or_slew nav=current/not_comparable",
                      "DISCONTINUITY first_matched_frame_of_connection nav=current/not_comparable",
                      "DISCONTINUITY BOUND nav=current/not_comparable",
                      "DELIVERED BOUND nav=current/not_comparable",
                      "STALE_DELIVERY BOUND nav=current/not_comparable",
                      "DISCONTINUITY BOUND nav=current/not_comparable",
                      "DISCONTINUITY first_matched_frame_of_connection nav=current/not_comparable",
                      "DELIVERED simulator_frame_rate_unproven_or_below_minimum nav=current/not_comparable",
                  }));
  // Eleven packets give two transitions. The pause, the gap and the late send add none, because
  // they leave the navigation evidence as it was.
  const Json transitions = listener.nav_guidance_evidence_transitions();
  ASSERT_EQ(transitions.size(), 2U);  // the first packet, then the new instance
  EXPECT_EQ(transitions[1]["source_instance_id"], "connector-beta-02");
}

// Follows a steady approach through a repeat, a jump in simulator time and a sender on another
// host. The runtime's verdict is recorded apart from the declaration, so a frame accepted but not
// declared would show.
TEST(MSFSListenerEvidence, AScriptedApproachIsBoundFrameByFrameAndDeclaredOnTheWayOut) {
  ScriptedApproachRun run;
  double& monotonic = run.monotonic;
  MSFSUdpTelemetryListener& listener = run.listener;
  const test::MSFSApproachScript& script = run.script;
  std::vector<std::string>& seen = run.seen;
  const auto step = [&](const Json& packet) {
    monotonic += 0.05;
    const auto sample = feed(listener, packet);
    const Json& binding = *sample->msfs_frame_binding;
    const OutboundView view = outbound(*sample, run.runtime);
    seen.push_back((*sample->msfs_definition_delivery)["delivery_state"].get<std::string>() + " " +
                   (binding["reason"].is_null() ? std::string("BOUND") : binding["reason"].get<std::string>()) +
                   (view.runtime_accepted ? " runtime" : "") + (view.declared ? " declared" : ""));
    // Hands back the sample and its outbound view, so one step can be examined closely after the
    // stream has gone on.
    return std::make_pair(sample, view);
  };
  for (int i = 0; i < 4; ++i) (void)step(script.packet(i));
  // This is the fifth packet, with index 4. The sample pointer stays valid through the later
  // packets because it is shared.
  const auto [fourth, declared] = step(script.packet(4));
  // The same datagram again is not published a second time.
  listener.process_datagram(pyjson::dumps_compact(script.packet(4)), "127.0.0.1", 50000);
  // The same pointer proves that nothing new was published. The repeat also bypasses the step
  // lambda, so it adds no outcome and does not reach the runtime chain.
  EXPECT_EQ(listener.latest_raw_sample(), fourth);
  (void)step(script.packet(5, 1.0));  // a queued burst: a second of simulator time in 50 ms
  (void)step(script.packet(6, 1.0));
  (void)step(script.packet(7, 1.0));
  (void)step(script.packet(8, 1.0, "192.168.1.20"));
  // Packet 5 jumps ahead by a second and is refused. Packets 6 and 7 keep the same offset, so they
  // run on evenly: the first starts a new chain and the second is bound to it. The last is refused
  // for its host although its timing continues.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "DELIVERED first_matched_frame_of_connection",
                      "DELIVERED BOUND runtime declared",
                      "DELIVERED BOUND runtime declared",
                      "DELIVERED BOUND runtime declared",
                      "DELIVERED BOUND runtime declared",
                      "DELIVERED simulator_time_outside_request_windows",
                      "DELIVERED first_matched_frame_of_connection",
                      "DELIVERED BOUND runtime declared",
                      "DELIVERED connector_not_on_this_host",
                  }));
  // The declaration is on the payload only, aged at serialisation; the raw record stays home.
  EXPECT_FALSE(declared.payload.contains("msfs_frame_binding"));
  EXPECT_EQ(declared.payload["approach_source_contract"], "simconnect_approach_v3");
  EXPECT_EQ(declared.payload["measurement_clock_domain"], "client_session_logical_seconds_v1");
  EXPECT_EQ(declared.payload["source_generation"], 3);
  const Json& ias = declared.payload["field_freshness"]["ias_kts"];
  EXPECT_EQ(ias["source"], "AIRSPEED INDICATED");
  EXPECT_EQ(ias["age_sec"], 0.152);  // window 0.02 + period 0.02 + callback-to-send 0.002 + transport 0.01, + 0.1
  EXPECT_FALSE(fourth->field_freshness && fourth->field_freshness->contains("ias_kts"));  // the sample is untouched
  // Statistics count the outcomes beside the delivery counters.
  const Json& diagnostics = *fourth->msfs_delivery_diagnostics;
  // Packets 1 to 4 were bound and packet 0 was the first frame. The block belongs to packet 4, so
  // what came later is not in it.
  EXPECT_EQ(diagnostics["frame_binding"]["BOUND"], 4);
  EXPECT_EQ(diagnostics["frame_binding"]["first_matched_frame_of_connection"], 1);
  // Negative because the value was measured 20 ms before the callback that delivered it.
  EXPECT_EQ(diagnostics["frame_timing"]["measured_minus_callback_ms"], -20);
}

// The frame binding statistics in the delivery block (counts and timing, changing every
// packet) read and hold as made anew, whether the listener wrote them over the members of a
// block taken back or, while readers hold every sample, made them afresh: through bound
// replies, rejections, timing that loses and regains members, and packets with no delivery.
TEST(MSFSListenerEvidence, FrameStatisticsWrittenOverTakenBackBlocksReadAsFreshOnes) {
  const test::MSFSApproachScript script;
  std::vector<Json> packets;
  for (int i = 0; i < 20; ++i) {
    // Packet 6 alone gets a second of extra simulator time, so time jumps forward there and back
    // again at packet 7. Packet 11 names another host.
    Json packet = script.packet(i, i == 6 ? 1.0 : 0.0, i == 11 ? "192.168.1.20" : "127.0.0.1");
    // A reference into the packet, used just by the edits that follow. It must not be used after
    // the request has been erased at packet 10.
    Json& request = packet["msfs_acquisition_request"];
    if (i == 3) request["frame_rate_monotonic_sec"] = -1.0;  // the event count alone
    // Without the event count the timing has fewer members, and the next packet brings them back.
    // A block written over must drop and regain them just as a new one would.
    if (i == 4 || i == 12) request.erase("frame_events_since_request");
    if (i == 8) request["frame_events_since_request"] = 2;
    if (i == 9) request["state"] = "TIMEOUT";
    if (i == 10) packet.erase("msfs_acquisition_request");
    if (i == 13) packet.erase("msfs_definition_delivery");
    packets.push_back(std::move(packet));
  }
  // Each listener has a clock of its own, moved by the same step before each packet, so any
  // difference between the two comes from reusing blocks and not from time.
  double fresh_clock = 500.0;
  double reusing_clock = 500.0;
  MSFSUdpTelemetryListener fresh(scripted_options(fresh_clock));
  MSFSUdpTelemetryListener reusing(scripted_options(reusing_clock));
  std::vector<std::shared_ptr<const TelemetrySample>> made_held;  // every sample: none taken back
  std::vector<std::pair<std::shared_ptr<const TelemetrySample>, std::string>> kept;  // a reader's few
  std::set<std::size_t> timing_sizes;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    fresh_clock += 0.05;
    reusing_clock += 0.05;
    const auto made = feed(fresh, packets[i]);
    made_held.push_back(made);
    const auto written = feed(reusing, packets[i]);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(written, nullptr);
    const Json& diagnostics = *written->msfs_delivery_diagnostics;
    EXPECT_EQ(made->msfs_delivery_diagnostics->dump(), diagnostics.dump());
    EXPECT_EQ(json_held_bytes(*made->msfs_delivery_diagnostics), json_held_bytes(diagnostics));
    // Packets 2, 7, 12 and 17 are kept with their text, so blocks written after them can be shown
    // to have left them alone.
    if (i % 5 == 2) kept.emplace_back(written, diagnostics.dump());
    timing_sizes.insert(diagnostics["frame_timing"].size());
  }
  // The stream went through what it was made for: counts of bound and rejected replies and
  // timing of one, two and three members.
  const Json& counts = (*made_held.back()->msfs_delivery_diagnostics)["frame_binding"];
  // The default of 0 turns a missing counter into a failed comparison instead of an exception.
  EXPECT_GE(counts.value("BOUND", 0), 4);
  // Packet 13 is the one without a delivery and packet 11 the one from another host, so each of
  // these counts is exactly one.
  EXPECT_EQ(counts.value("delivery_definition_missing", 0), 1);
  EXPECT_EQ(counts.value("connector_not_on_this_host", 0), 1);
  // The sizes must be exactly these: a stream whose timing never changed size would not test the
  // dropping and adding of members.
  EXPECT_EQ(timing_sizes, (std::set<std::size_t>{1, 2, 3}));
  // No block a reader still holds is written over.
  for (const auto& [sample, text] : kept) EXPECT_EQ(sample->msfs_delivery_diagnostics->dump(), text);
}

}  // namespace
}  // namespace flyvane_v2::core
