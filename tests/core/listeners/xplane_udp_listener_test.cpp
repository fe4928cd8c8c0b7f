/*
 * Runs the X-Plane UDP listener on loopback against a fake simulator that records subscription
 * requests and sends RREF and DATA replies, then checks helper types on their own. The listener
 * works on its own thread while the clocks are moved by hand, so the tests wait in real time for
 * counters to rise before they read samples or advance time. Replies are built from the listener's
 * live plan, so indices follow any re-plan. The later tests need no socket: they cover freshness
 * counts, socket error back-off, reused records, probe lookup, the switch image and the slot
 * store.
 */
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <stdexcept>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/listener_log_queue.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_detail.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/little_endian.hpp"
#include "support/profiles_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::core {
namespace {

using namespace std::chrono_literals;

using test::le32;
std::string lef(float f) { return test::le_float(f); }

// One subscription request as the simulator would read it. A frequency of 0 cancels the index
// instead of subscribing it.
struct Request {
  std::int32_t frequency;
  std::int32_t index;
  std::string dataref;
};
Request parse_request(const std::string& bytes) {
  // A request is 413 bytes: the five-byte tag, two 4-byte integers and a 400-byte name field.
  // EXPECT is used because the fatal assertions cannot be used in a function that returns a value.
  EXPECT_EQ(bytes.size(), 413U);
  EXPECT_EQ(bytes.substr(0, 5), std::string("RREF\0", 5));
  std::uint32_t freq = 0, index = 0;
  std::memcpy(&freq, bytes.data() + 5, 4);
  std::memcpy(&index, bytes.data() + 9, 4);
  // The name is searched for its terminator within its 400 bytes only, so a name that fills the
  // field would not run past it.
  return {static_cast<std::int32_t>(freq), static_cast<std::int32_t>(index),
          std::string(bytes.c_str() + 13, strnlen(bytes.c_str() + 13, 400))};
}

std::string data_datagram(const std::map<std::uint32_t, std::array<float, 8>>& groups) {
  // Five header bytes are followed by one 36-byte record per group, a 4-byte group number and
  // eight floats. The map sorts its keys, so records go out by rising group number whatever order
  // the caller wrote them in.
  std::string out = "DATA*";
  for (const auto& [group, values] : groups) {
    out += le32(group);
    for (float v : values) out += lef(v);
  }
  return out;
}

// The fake X-Plane: a loopback peer that records the subscription requests.
class FakeXPlane {
 public:
  // A whole plan arrives in one burst, 433 requests of 413 bytes or about 179 kB. The buffer of 4
  // MiB keeps the system from dropping part of it before the peer reads.
  FakeXPlane() { peer.set_receive_buffer(4 << 20); }
  test::UdpPeer peer{"127.0.0.1"};
  std::vector<Request> requests() {
    std::vector<Request> out;
    for (const auto& d : peer.received()) out.push_back(parse_request(d.bytes));
    return out;
  }
  // The count is a total since the peer was opened, not the number of new requests. To wait for
  // another pass, add its size to what has come already.
  std::vector<Request> wait_requests(std::size_t count) {
    std::vector<Request> out;
    for (const auto& d : peer.wait_for(count)) out.push_back(parse_request(d.bytes));
    return out;
  }
};

class XPlaneListener : public ::testing::Test {
 protected:
  XPlaneListener() {
    profiles.profile("default", R"({"name": "default"})");
    loader = std::make_shared<ProfileLoader>(profiles.dir());
  }

  // Settings shared by the loopback tests. Port 0 lets the system choose a free port, so a test
  // has to read the real one from status(). Automatic FMA is off, which keeps the plan of the
  // default profile at 433 entries.
  XPlaneUdpListenerOptions options() {
    XPlaneUdpListenerOptions o;
    o.bind_host = Json("127.0.0.1");
    o.port = Json(0);
    o.sim_host = Json("127.0.0.1");
    o.sim_port = Json(xplane.peer.address().port);
    o.profile_loader = loader;
    o.automatic_fma_enabled = false;
    // The callbacks point at the fixture's clocks. That holds because a test's listener is a local
    // variable and is destroyed before the fixture.
    o.clocks.monotonic = [this] { return mono(); };
    o.clocks.wall = [this] { return wall(); };
    return o;
  }

  std::unique_ptr<XPlaneUdpTelemetryListener> started(XPlaneUdpListenerOptions o) {
    auto listener = std::make_unique<XPlaneUdpTelemetryListener>(std::move(o));
    // start() has three outcomes: true for started, false when it is running already, and an error
    // when it could not start. Both parts of the check are needed to tell them apart.
    const Result<bool> result = listener->start();
    EXPECT_TRUE(result.ok() && *result);
    return listener;
  }

  std::int64_t index_of(const XPlaneUdpTelemetryListener& listener, std::string_view dataref) {
    const auto* entry = listener.subscription_plan()->find(dataref);
    // Throwing keeps a misspelt dataref from becoming a packet with a wrong index, which would
    // look like a fault of the listener.
    if (entry == nullptr) throw std::runtime_error("not planned: " + std::string(dataref));
    return entry->index;
  }

  // Builds an RREF reply, a five-byte header and then 8 bytes per value, index and float. Indices
  // come from the plan at the time of the call, so a packet built before a re-plan may no longer
  // fit.
  std::string rref(const XPlaneUdpTelemetryListener& listener,
                   const std::vector<std::pair<std::string_view, float>>& values) {
    std::string out = "RREF,";
    for (const auto& [dataref, value] : values) out += le32(static_cast<std::uint32_t>(index_of(listener, dataref))) + lef(value);
    return out;
  }

  // The smallest reply that makes a sample on a fresh listener: position and simulator clock. The
  // clock value is a parameter because continuity and rewinds are judged by it.
  std::string core(const XPlaneUdpTelemetryListener& listener, float clock, float lat = 50.0F, float lon = 8.0F) {
    return rref(listener, {{"sim/flightmodel/position/latitude", lat},
                           {"sim/flightmodel/position/longitude", lon},
                           {"sim/time/total_running_time_sec", clock}});
  }

  // Sends from `from` and waits until the listener has published `count` samples.
  static bool wait_samples(XPlaneUdpTelemetryListener& listener, std::int64_t count) {
    // Polls for up to 400 x 5 ms, about two seconds of real time, since the manual clocks do not
    // move by themselves. The count is the total since the start, not since the last call.
    for (int i = 0; i < 400; ++i) {
      if (listener.status().packet_count >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  static bool has_line(const std::vector<std::string>& lines, std::string_view text) {
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  test::TempProfilesDir profiles;
  std::shared_ptr<ProfileLoader> loader;
  FakeXPlane xplane;
  // Time stands still until a test advances it, so ages and the 5-second renewal come out exact.
  // The wall clock starts at the epoch second that reads 2023-11-14T22:13:20Z.
  test::ManualClock mono{1000.0};
  test::ManualClock wall{1700000000.0};
};

TEST_F(XPlaneListener, StartSubscribesStopUnsubscribesAndAFailedStartFreesThePort) {
  auto listener = started(options());
  const XPlaneUdpListenerStatus status = listener->status();
  EXPECT_TRUE(status.running);
  EXPECT_NE(status.port, 0);
  EXPECT_EQ(status.bind_host, "127.0.0.1");
  const std::size_t planned = listener->subscription_plan()->entries.size();
  EXPECT_EQ(planned, 129U + 304U);
  const auto requests = xplane.wait_requests(planned);
  ASSERT_EQ(requests.size(), planned);
  EXPECT_EQ(requests[0].index, 1);
  EXPECT_EQ(requests[0].frequency, 20);
  EXPECT_EQ(requests[0].dataref, "sim/flightmodel/position/latitude");
  // With no gaps in a first plan, the last request carries the number of entries as its index.
  EXPECT_EQ(requests.back().index, static_cast<std::int32_t>(planned));
  // The pass stamps its end after its last send; a reply handled by the same thread proves the
  // stamp was taken before the clock moves, however slowly that thread runs.
  xplane.peer.send(core(*listener, 1.0F), {"127.0.0.1", static_cast<std::uint16_t>(status.port)});
  ASSERT_TRUE(wait_samples(*listener, 1));

  // Exactly 5 s after the pass ends is not yet due; a moment more is.
  mono.advance(5.0);
  // The content does not matter. The datagram wakes the receive loop so that it looks at the
  // renewal time while the clock stands exactly on the limit, and the real wait then gives a wrong
  // renewal time to show up.
  xplane.peer.send("noise", {"127.0.0.1", static_cast<std::uint16_t>(status.port)});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(xplane.requests().size(), planned);
  mono.advance(0.01);
  // Nothing is sent to the listener here, so the loop has to notice the passed limit by itself.
  // The total is two full passes, 866 requests.
  EXPECT_EQ(xplane.wait_requests(2 * planned).size(), 2 * planned);

  // Starting a running listener is no error. It answers false and leaves the running one as it is.
  EXPECT_FALSE(*listener->start());
  XPlaneUdpListenerOptions same = options();
  // The port in use is now asked for by number, so the second listener has to fail at binding
  // while the first still holds it.
  same.port = Json(status.port);
  XPlaneUdpTelemetryListener second(same);
  EXPECT_FALSE(second.start().ok());
  EXPECT_FALSE(second.running());

  const std::size_t before_stop = xplane.requests().size();
  EXPECT_TRUE(listener->stop());
  // Stopping sends one cancellation for each planned dataref after everything sent so far. The
  // first and last of them are checked for frequency 0.
  const auto all = xplane.wait_requests(before_stop + planned);
  ASSERT_EQ(all.size(), before_stop + planned);
  EXPECT_EQ(all[before_stop].frequency, 0);
  EXPECT_EQ(all.back().frequency, 0);
  // A second stop has nothing to do and says so with false.
  EXPECT_FALSE(listener->stop());
  EXPECT_FALSE(listener->status().running);
  const auto lines = listener->drain_logs();
  EXPECT_TRUE(has_line(lines, "X-Plane UDP listener started on 127.0.0.1:" + std::to_string(status.port) +
                                  " (profile=default, sim=127.0.0.1:" + std::to_string(xplane.peer.address().port) + ")."));
  EXPECT_TRUE(has_line(lines, "X-Plane UDP listener stopped."));
  // The failed start left the port free: a third listener binds it at once.
  XPlaneUdpTelemetryListener third(same);
  EXPECT_TRUE(third.start().ok());
  EXPECT_TRUE(third.stop());
}

TEST_F(XPlaneListener, RrefRepliesFromTheSimulatorBecomeStampedSamples) {
  auto listener = started(options());
  const auto port = static_cast<std::uint16_t>(listener->status().port);
  (void)xplane.wait_requests(433);
  // Another loopback address plays a foreign sender. Its packet is complete and would give a
  // sample if it were accepted, so a packet count of 0 shows that the sender's address is checked.
  test::UdpPeer stranger("127.0.0.2");
  stranger.send(core(*listener, 100.0F), {"127.0.0.1", port});
  // Without the clock the core snapshot is not ready.
  xplane.peer.send(rref(*listener, {{"sim/flightmodel/position/latitude", 50.0F},
                                    {"sim/flightmodel/position/longitude", 8.0F}}),
                   {"127.0.0.1", port});
  // Nothing can be waited for when nothing should happen, so one fixed pause covers both the
  // foreign packet and the incomplete one.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(listener->status().packet_count, 0);
  // The accepted packet carries the same clock as the foreign one, so the sample's sequence of 1
  // also shows that the earlier packets were not counted.
  xplane.peer.send(core(*listener, 100.0F), {"127.0.0.1", port});
  ASSERT_TRUE(wait_samples(*listener, 1));
  const auto sample = listener->latest_sample();
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->lat, 50.0);
  EXPECT_EQ(sample->source_ts, 100.0);
  EXPECT_EQ(sample->source_ts_kind, "xplane_total_running_time_sec");
  EXPECT_EQ(sample->source_instance_id, "xplane-udp");
  EXPECT_EQ(sample->listener_packet_sequence, 1);
  EXPECT_EQ(sample->received_at_utc, "2023-11-14T22:13:20Z");
  const Json entry = (*sample->field_freshness)["lat"];
  EXPECT_EQ(entry["source"], "sim/flightmodel/position/latitude");
  EXPECT_EQ(entry["fresh"], true);
  EXPECT_EQ(entry["sources"], Json::array({"sim/flightmodel/position/latitude"}));
  const Json payload = *listener->latest_payload();
  EXPECT_EQ(payload["_selected_generic_rref_active"], true);
  EXPECT_EQ(payload["source_generation"], 1);
  EXPECT_EQ(payload["_field_freshness_summary"]["schema"], "flyvane_v2.xplane_field_freshness_summary.v1");
  const XPlaneUdpListenerStatus status = listener->status();
  EXPECT_TRUE(status.has_sample);
  EXPECT_EQ(status.source_mode, "rref");
  EXPECT_EQ(status.last_packet_ts_utc, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(status.last_packet_age_sec, 0.0);
  // The clock extrapolates between deliveries and never goes back within the tolerance.
  mono.advance(0.5);
  // The packet brings the clock alone. Position is still held from the packet before, so this is
  // enough for a second sample. The raw clock of 99.9 lies 0.1 behind the last one, yet the
  // published time must not fall below 100.
  xplane.peer.send(rref(*listener, {{"sim/time/total_running_time_sec", 99.9F}}), {"127.0.0.1", port});
  ASSERT_TRUE(wait_samples(*listener, 2));
  EXPECT_GE(*listener->latest_sample()->source_ts, 100.0);
  const Json load = listener->rref_load_diagnostics();
  EXPECT_EQ(load["schema"], "flyvane_v2.xplane_rref_load.v1");
  const auto ring = listener->landing_evidence_samples_since(0);
  ASSERT_EQ(ring.size(), 2U);
  // Evidence sequences are compared with each other and not with fixed numbers, so only the step
  // of one between neighbours is relied on.
  EXPECT_EQ(ring[1]["evidence_sequence"].get<std::int64_t>(), ring[0]["evidence_sequence"].get<std::int64_t>() + 1);
  EXPECT_EQ(ring[0]["source_mode"], "rref");
  // The bound is exclusive: asking since the first sequence gives the second sample alone, and
  // asking since the last one gives nothing. A caller can therefore pass the last sequence it has
  // seen.
  const auto after_first = listener->landing_evidence_samples_since(ring[0]["evidence_sequence"].get<std::int64_t>());
  ASSERT_EQ(after_first.size(), 1U);
  EXPECT_EQ(after_first[0], ring[1]);
  EXPECT_TRUE(listener->landing_evidence_samples_since(ring[1]["evidence_sequence"].get<std::int64_t>()).empty());
  EXPECT_TRUE(has_line(listener->drain_logs(), "X-Plane telemetry normalized: profile=default, mode=rref, packets=1, ts="));
}

TEST_F(XPlaneListener, ClockRewindOpensANewSourceGeneration) {
  auto listener = started(options());
  const auto port = static_cast<std::uint16_t>(listener->status().port);
  (void)xplane.wait_requests(433);
  xplane.peer.send(core(*listener, 100.0F), {"127.0.0.1", port});
  ASSERT_TRUE(wait_samples(*listener, 1));
  // Ten seconds back is no jitter. The listener takes 90 as the start of a new source generation
  // and publishes it, where the small step from 100.0 to 99.9 in the test before was smoothed
  // over.
  xplane.peer.send(core(*listener, 90.0F), {"127.0.0.1", port});
  ASSERT_TRUE(wait_samples(*listener, 2));
  EXPECT_EQ(listener->subscription_generation(), 2);
  EXPECT_EQ(listener->latest_sample()->source_ts, 90.0);
  EXPECT_EQ(listener->latest_sample()->source_generation, 2);
  EXPECT_TRUE(has_line(listener->drain_logs(),
                       "X-Plane logical source invalidated: reason=source_clock_rewind, source_generation=2."));
}

TEST_F(XPlaneListener, DataPacketsGiveAPositionAndAHeading) {
  auto listener = started(options());
  const auto port = static_cast<std::uint16_t>(listener->status().port);
  (void)xplane.wait_requests(433);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // No whole record: nothing is published.
  xplane.peer.send("DATA*" + std::string(20, '\0'), {"127.0.0.1", port});
  // Two values are unusable on purpose, the NaN in group 20 and the -999 in group 4. The others
  // must still get through, and the packet needs neither longitude nor clock to be published.
  xplane.peer.send(data_datagram({{20, {50.0F, nan, 1200.0F, 300.0F, 0, 0, 0, 0}},
                                  {4, {0, -999.0F, 1.02F, 0, 0, 0, 0, 0}},
                                  {3, {0, 0, 0, 10.0F, 0, 0, 0, 0}},
                                  {18, {0, 0, -90.0F, 0, 0, 0, 0, 0}}}),
                   {"127.0.0.1", port});
  ASSERT_TRUE(wait_samples(*listener, 1));
  const Json payload = *listener->latest_payload();
  // The list keeps an order of its own: lat comes first although its group, 20, is the last record
  // in the datagram. The unusable values are missing from it.
  EXPECT_EQ(pyjson::dumps(payload["_data_observed_fields"]),
            R"(["lat", "alt_msl_ft", "alt_agl_ft", "gs_kts", "heading_deg"])");
  EXPECT_FALSE(payload.contains("lon"));
  // A heading of -90 is turned into the range of a compass: -90 + 360 = 270.
  EXPECT_EQ(payload["heading_deg"], 270.0);
  EXPECT_FALSE(payload.contains("vs_fpm"));
  // The rejected value is left out of the payload but keeps a freshness entry, so a reader can
  // tell an invalid value from one that was not sent.
  EXPECT_EQ(payload["_field_freshness"]["vs_fpm"]["validity_status"], "invalid");
  EXPECT_EQ(payload["_selected_generic_rref_active"], false);
  EXPECT_EQ(listener->status().source_mode, "data");
  // The next RREF payload drops what only the DATA packet said.
  xplane.peer.send(core(*listener, 100.0F), {"127.0.0.1", port});
  ASSERT_TRUE(wait_samples(*listener, 2));
  const Json next = *listener->latest_payload();
  EXPECT_FALSE(next.contains("alt_msl_ft"));
  EXPECT_FALSE(next.contains("_data_observed_fields"));
}

TEST_F(XPlaneListener, IdentityBecomesStableAndAReloadRenewsTheSubscription) {
  auto listener = started(options());
  const auto port = static_cast<std::uint16_t>(listener->status().port);
  (void)xplane.wait_requests(433);
  // Builds one reply with position, clock and the identity texts. X-Plane delivers a text as one
  // float per character, so each character needs an index of its own.
  const auto identity = [&](std::string_view icao, std::string_view author, std::string_view descrip) {
    std::vector<std::pair<std::string, float>> bytes;
    const auto add = [&](std::string_view base, std::string_view text) {
      // A text of n characters gives n + 1 elements, the last a zero that ends it. For A320 these
      // are [0] to [3] with the characters and [4] with 0, so a longer text held from before is
      // cut off there.
      for (std::size_t i = 0; i < text.size(); ++i) bytes.emplace_back(std::string(base) + "[" + std::to_string(i) + "]", static_cast<float>(text[i]));
      bytes.emplace_back(std::string(base) + "[" + std::to_string(text.size()) + "]", 0.0F);
    };
    add("sim/aircraft/view/acf_ICAO", icao);
    add("sim/aircraft/view/acf_author", author);
    add("sim/aircraft/view/acf_descrip", descrip);
    add("sim/aircraft/view/acf_ui_name", descrip);
    add("sim/aircraft/view/acf_tailnum", "");
    std::vector<std::pair<std::string_view, float>> values{{"sim/flightmodel/position/latitude", 50.0F},
                                                           {"sim/flightmodel/position/longitude", 8.0F},
                                                           {"sim/time/total_running_time_sec", 100.0F}};
    // The views point into the strings of bytes, so they are taken only after the last add. Taken
    // earlier, they could be left dangling when the vector grows and moves its strings.
    for (const auto& [key, value] : bytes) values.emplace_back(key, value);
    return rref(*listener, values);
  };
  const std::string a320 = identity("A320", "Tester", "Airbus A320");
  // The same identity is sent twice and the state is read after the second sample, so the identity
  // had a repeat to be confirmed by.
  for (int i = 0; i < 2; ++i) xplane.peer.send(a320, {"127.0.0.1", port});
  ASSERT_TRUE(wait_samples(*listener, 2));
  EXPECT_EQ(listener->identity_summary()["state"], "stable");
  // Stamped on the listener's own wall clock, as everything else it stamps.
  EXPECT_EQ(listener->identity_summary()["first_observed_utc"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(listener->identity_summary()["last_stable_utc"], "2023-11-14T22:13:20Z");
  EXPECT_EQ((*listener->latest_payload())["aircraft_icao"], "A320");
  // Locking succeeds here because the identity is already stable. The lock must not keep the
  // change of aircraft below from being seen.
  EXPECT_TRUE(listener->lock_session_identity());
  // Taken before the new identity goes out, so that the renewal can be told from the requests of
  // the start.
  const std::size_t before = xplane.requests().size();
  const std::string b738 = identity("B738", "Tester", "Boeing 737");
  for (int i = 0; i < 2; ++i) xplane.peer.send(b738, {"127.0.0.1", port});
  ASSERT_TRUE(wait_samples(*listener, 4));
  // The confirmed reload renews the subscription at once, not after 5 s.
  EXPECT_GE(xplane.wait_requests(before + 433).size(), before + 433);
  EXPECT_EQ(listener->status().profile_generation, 1);
  // The old type is dropped with the reload and the new one is not shown yet in this payload, so
  // no sample carries the identity of the aircraft that is gone.
  EXPECT_FALSE((*listener->latest_payload()).contains("aircraft_icao"));
  EXPECT_TRUE(has_line(listener->drain_logs(), "X-Plane aircraft reload confirmed: indexed identity and profile probes "
                                               "invalidated (identity_generation=1, profile_generation=1, old_icao=A320, "
                                               "new_icao=B738)."));
  // Stopping also ends the session lock, so a later session does not begin with the identity of
  // this one.
  listener->stop();
  EXPECT_EQ(listener->identity_summary()["session_locked"], false);
}

// An audit observer with a fixed catalog and a start that can be made to fail. The catalog can be
// read whether or not the start succeeded, and the replacement test depends on that.
class RecordingObserver : public XPlaneSensorAuditObserver {
 public:
  explicit RecordingObserver(std::shared_ptr<const SensorAuditSubscriptionView> catalog) : catalog_(std::move(catalog)) {}
  std::shared_ptr<const SensorAuditSubscriptionView> catalog() const override { return catalog_; }
  bool active() const override { return active_; }
  bool start() override {
    ++starts;
    // Throws before active_ is set, so an observer that failed to start goes on reporting itself
    // as inactive.
    if (fail_start) throw std::runtime_error("no spool");
    active_ = true;
    return true;
  }
  void finish(std::string_view reason) override { finished = std::string(reason); }
  void observe_payload(const Json&, const XPlaneObservedFreshness&, std::int64_t, std::int64_t,
                       std::optional<std::string_view>) override {
    ++observed;
  }
  std::atomic<int> observed{0};
  int starts = 0;
  bool fail_start = false;
  std::string finished;

 private:
  std::shared_ptr<const SensorAuditSubscriptionView> catalog_;
  bool active_ = false;
};

TEST_F(XPlaneListener, ReplacingTheAuditReplansLiveAndCancelsOnlyRemovedIndices) {
  // The two catalogs share audit/b, drop audit/a and add audit/c. That covers a kept, a removed
  // and a new index in one swap. The row without a finite rate adds no entry, only a log line.
  auto catalog_a = std::make_shared<SensorAuditSubscriptionView>();
  catalog_a->sources = {{"xplane", "audit/a", "dataref", true, 5.0}, {"xplane", "audit/b", "dataref", true, 3.0}};
  auto catalog_b = std::make_shared<SensorAuditSubscriptionView>();
  catalog_b->sources = {{"xplane", "audit/b", "dataref", true, 3.0}, {"xplane", "audit/c", "dataref", true, 1.0},
                        {"xplane", "audit/nan", "dataref", true, std::nan("")}};
  auto first = std::make_shared<RecordingObserver>(catalog_a);
  XPlaneUdpListenerOptions o = options();
  o.sensor_audit = first;
  auto listener = started(std::move(o));
  EXPECT_EQ(first->starts, 1);
  // The 433 base entries come first, so audit/a and audit/b are the requests at places 433 and
  // 434, with the rates of their rows.
  const auto initial = xplane.wait_requests(435);
  ASSERT_EQ(initial.size(), 435U);
  EXPECT_EQ(initial[433].dataref, "audit/a");
  EXPECT_EQ(initial[433].frequency, 5);
  const std::int32_t b_index = initial[434].index;

  auto second = std::make_shared<RecordingObserver>(catalog_b);
  second->fail_start = true;
  // The new observer's start throws, so no value comes back. The swap of catalogs goes ahead all
  // the same, as the plan and requests checked below show.
  EXPECT_FALSE(listener->set_sensor_audit(second).has_value());
  // One cancellation for the removed index, then the whole new plan.
  const auto after = xplane.wait_requests(435 + 1 + 435);
  ASSERT_GE(after.size(), 435U + 1 + 435);
  std::vector<Request> cancels;
  // Everything past the first 435 requests belongs to the swap. Picking out frequency 0 finds the
  // cancellation without relying on where it stands among the new requests.
  for (std::size_t i = 435; i < after.size(); ++i) {
    if (after[i].frequency == 0) cancels.push_back(after[i]);
  }
  ASSERT_EQ(cancels.size(), 1U);
  EXPECT_EQ(cancels[0].dataref, "audit/a");
  // audit/b keeps its index, so its replies stay valid across the swap. audit/c gets the next
  // number and not the one audit/a had.
  EXPECT_EQ(listener->subscription_plan()->find(std::string_view("audit/b"))->index, b_index);
  EXPECT_EQ(listener->subscription_plan()->find(std::string_view("audit/c"))->index, b_index + 1);
  const auto lines = listener->drain_logs();
  EXPECT_TRUE(has_line(lines, "X-Plane sensor audit rollover failed safely: RuntimeError."));
  EXPECT_TRUE(has_line(lines, "X-Plane sensor audit source skipped: requested_hz is not a finite number (source=audit/nan)."));
  const Json inventory = *listener->subscription_inventory();
  // Still 433 + 2: one entry left and one came. The skipped row does not count.
  EXPECT_EQ(inventory["total_unique_subscriptions"], 435);
  listener->stop();
  // The listener does not finish an observer it has replaced, neither at the swap nor when it
  // stops. That is left to whoever owns it.
  EXPECT_TRUE(first->finished.empty());
}

TEST_F(XPlaneListener, AFailingDatagramIsContainedAndTheLoopGoesOn) {
  // Atomic because the projection runs while the listener is receiving, away from the test's
  // thread. It is declared before the listener, so the reference in the callback stays good until
  // the listener is gone.
  std::atomic<int> calls{0};
  XPlaneUdpListenerOptions o = options();
  o.landing_projection = [&calls](const TelemetrySample&, const Json&, std::string_view) -> Json {
    // Only the first call throws. The next datagram takes the same path and succeeds, which shows
    // that the loop outlived the failure.
    if (calls++ == 0) throw std::runtime_error("projection broke");
    return Json::object();
  };
  auto listener = started(std::move(o));
  const auto port = static_cast<std::uint16_t>(listener->status().port);
  (void)xplane.wait_requests(433);
  xplane.peer.send(core(*listener, 100.0F), {"127.0.0.1", port});
  // The failed datagram does not raise the packet count, so wait_samples would run out its time.
  // The error text in the status is polled instead, for up to a second.
  for (int i = 0; i < 200 && !listener->status().last_error; ++i) std::this_thread::sleep_for(5ms);
  // Exceptions are reported under Python names: a std::runtime_error appears as RuntimeError. The
  // text of the exception is not part of the message.
  EXPECT_EQ(listener->status().last_error, "X-Plane packet processing failed safely: RuntimeError.");
  EXPECT_EQ(listener->status().packet_count, 0);
  xplane.peer.send(core(*listener, 100.5F), {"127.0.0.1", port});
  ASSERT_TRUE(wait_samples(*listener, 1));
  // The first good packet clears the error in the status, while the log line about it stays to be
  // drained.
  EXPECT_FALSE(listener->status().last_error.has_value());
  EXPECT_TRUE(has_line(listener->drain_logs(), "X-Plane packet processing failed safely: RuntimeError."));
}

// A probe that can refuse to start and records what the listener tells it. It hands out no
// datarefs, so the plan is the same as without a probe.
class ReadinessProbe : public NavFmaProbePort {
 public:
  bool start(std::string_view) override {
    // A std::system_error is used because the listener reports it as OSError, another name than
    // the RuntimeError of the tests above.
    if (fail) throw std::system_error(std::make_error_code(std::errc::permission_denied));
    return true;
  }
  void record_start_error(std::string_view kind) override { recorded = std::string(kind); }
  // Fixed figures that the readiness line has to repeat, so each number in the expected text can
  // be traced to its key here.
  Json diagnostics() const override {
    return test::parse_json(R"({"research_profile_status": "UNSUPPORTED_PROFILE", "probe_session_id": "s1",
        "output_dir": "/tmp/probe", "current_path": "", "writer_error": "", "dropped": 0, "candidate_catalog_count": 3,
        "candidate_sources_in_subscription_index": 1, "probe_only_subscription_count": 0,
        "already_existing_subscription_count": 1, "missing_candidate_count": 2})");
  }
  void stop(std::string_view reason, double) override { stopped = std::string(reason); }
  bool active() const override { return false; }
  std::vector<std::string> extra_datarefs(std::string_view) const override { return {}; }
  std::vector<std::string> candidate_datarefs() const override { return {}; }
  void set_subscription_accounting(const Json&) override {}
  void observe_packet(std::span<const std::pair<std::int64_t, double>>,
                      std::span<const std::pair<std::int64_t, std::string>>, const NavFmaProbePacket&) override {}
  bool fail = false;
  std::string recorded;
  std::string stopped;
};

TEST_F(XPlaneListener, ProbeReadinessLineAndAFailedProbeStart) {
  auto probe = std::make_shared<ReadinessProbe>();
  probe->fail = true;
  XPlaneUdpListenerOptions o = options();
  o.nav_fma_probe = probe;
  auto listener = started(std::move(o));
  const auto lines = listener->drain_logs();
  // The listener comes up although its probe did not. started() has already checked that, so what
  // remains is the log and what the probe was told.
  EXPECT_TRUE(has_line(lines, "NAV/FMA probe start failed safely: OSError."));
  EXPECT_TRUE(has_line(lines, "NAV/FMA probe listener readiness | configured_profile=default resolved_listener_profile=default "
                              "research_profile_status=UNSUPPORTED_PROFILE probe_session_id=s1 candidate_catalog=3 "
                              "candidate_sources_in_subscription_index=1 probe_only_subscriptions=0 "
                              "already_existing_subscriptions=1 missing=2 output_dir=/tmp/probe current_jsonl=pending "
                              "writer_error=none dropped=0"));
  EXPECT_EQ(probe->recorded, "OSError");
  EXPECT_TRUE(listener->stop());
  // The probe is told to stop even though its start failed and it reports itself inactive.
  EXPECT_EQ(probe->stopped, "xplane_listener_stopped");
}

// The real probe behind the real listener on loopback: its datarefs join the subscription,
// its snapshot rides in the payload, and its events reach the part file.
TEST_F(XPlaneListener, ResearchProbeSubscribesObservesAndWritesItsPart) {
  profiles.profile("zibo", R"({"name": "zibo"})");
  // The loader is replaced before options() is called, because the options take a copy of this
  // pointer.
  loader = std::make_shared<ProfileLoader>(profiles.dir());
  // Declared before the probe and the listener, so the folder is removed only after both are gone
  // and no file is still being written into it.
  test::TempDir config{"flyvane_probe_e2e"};
  auto probe = std::make_shared<NavFmaProbe>(config.path(), nav_fma_probe::PROBE_QUEUE_MAX, "process_environment");
  XPlaneUdpListenerOptions o = options();
  o.profile_name = "zibo";
  o.nav_fma_probe = probe;
  auto listener = started(std::move(o));
  ASSERT_TRUE(probe->active());
  // The candidate table itself is walked, so a newly added candidate is covered without touching
  // this loop. The fixed 33 below does have to follow the table.
  for (const nav_fma_probe::ProbeCandidate& candidate : nav_fma_probe::CANDIDATES()) {
    EXPECT_NE(listener->subscription_plan()->find(candidate.dataref), nullptr) << candidate.dataref;
  }
  Json d = probe->diagnostics();
  EXPECT_EQ(d["candidate_sources_in_subscription_index"], 33);
  EXPECT_EQ(d["missing_candidate_count"], 0);
  probe->bind_session(std::string("S-1"), std::string("7"));  // as the window does once the flight runs
  const auto port = static_cast<std::uint16_t>(listener->status().port);
  // Two probe values are appended to a complete core packet. An RREF datagram is a header with any
  // number of 8-byte pairs, so plain concatenation gives a valid one.
  xplane.peer.send(core(*listener, 100.0F) + le32(static_cast<std::uint32_t>(index_of(*listener, "laminar/B738/autopilot/pfd_hdg_mode"))) +
                       lef(2.0F) + le32(static_cast<std::uint32_t>(index_of(*listener, "laminar/B738/autopilot/lnav_status"))) +
                       lef(0.5F),
                   {"127.0.0.1", port});
  ASSERT_TRUE(wait_samples(*listener, 1));
  // Kept in a local variable because observations below is a reference into it and needs it alive.
  const std::optional<Json> payload = listener->latest_payload();
  ASSERT_TRUE(payload.has_value());
  const Json& observations = (*payload)["_approach_observations"];
  ASSERT_TRUE(observations.is_object()) << pyjson::dumps(observations);
  EXPECT_EQ(observations["session_id"], "S-1");
  // Only the heading mode rides in the payload. The 0.5 sent for lnav_status is not among the
  // sources here, though it is found in the part file further down.
  EXPECT_EQ(pyjson::dumps(observations["sources"]),
            R"([{"source": "laminar/B738/autopilot/pfd_hdg_mode", "raw": 2.0, "age_sec": 0.0}])");
  // Stopped before the file is read, since the events pass through the probe's queue and the
  // closing records are written only at the stop.
  EXPECT_TRUE(listener->stop());
  EXPECT_FALSE(probe->active());
  d = probe->diagnostics();
  // Binding the session closed the unbound part and opened the flight's own, so the flight is at
  // place 1.
  ASSERT_EQ(d["paths"].size(), 3U);  // unbound, flight, and the unbound scope after it
  const std::string flight_part = test::read_file(d["paths"][1].get<std::string>());
  EXPECT_NE(flight_part.find(R"("event_type":"INITIAL")"), std::string::npos);
  EXPECT_NE(flight_part.find(R"("candidate_id":"b738_pfd_lateral_active_raw")"), std::string::npos);
  EXPECT_NE(flight_part.find(R"("raw_value":0.5,)"), std::string::npos);
  EXPECT_NE(flight_part.find(R"("event_type":"FLIGHT_SESSION_END")"), std::string::npos);
  EXPECT_NE(flight_part.find(R"("detail":"xplane_listener_stopped")"), std::string::npos);
}

TEST(XPlaneListenerConfiguration, HostsPortsAndProfileNormalise) {
  // The listener is not started here: the values have to be normalised by the constructor. Blank
  // host, padded port text, a simulator port one above the largest valid one, mixed-case profile
  // and a negative generation are all accepted without an error.
  XPlaneUdpListenerOptions o;
  o.bind_host = Json("  ");
  o.port = Json(" 49001 ");
  o.sim_port = Json(65536);
  o.profile_name = "  ZIBO ";
  o.profile_generation = -3;
  o.automatic_fma_enabled = false;
  XPlaneUdpTelemetryListener listener(std::move(o));
  const XPlaneUdpListenerStatus status = listener.status();
  EXPECT_EQ(pyjson::dumps(status.to_dict()),
            R"({"running": false, "bind_host": "0.0.0.0", "port": 49001, "packet_count": 0, "last_packet_ts_utc": null, )"
            R"("last_packet_age_sec": null, "has_sample": false, "source_mode": "rref", "profile_name": "zibo", )"
            R"("applied_overlay_profile": "zibo", "profile_generation": 0, "last_error": null, "log_queue_max_items": 512, )"
            R"("log_queue_current_size": 0, "log_messages_dropped_total": 0, "log_queue_high_water_mark": 0})");
  // A blank name is passed first to show that it does no harm to a later change. The next name is
  // trimmed and put in lower case as at construction.
  listener.reconfigure("  ");
  listener.reconfigure(" LevelUp ");
  EXPECT_EQ(listener.status().applied_overlay_profile, "levelup");
  EXPECT_FALSE(listener.latest_payload().has_value());
  EXPECT_TRUE(listener.drain_logs(0).empty());
  XPlaneUdpListenerOptions disabled;
  // Switched off, the diagnostics still return an object with schema and a stated limitation, so a
  // caller can read it without first asking whether the feature is on.
  disabled.rref_load_diagnostics_enabled = false;
  EXPECT_EQ(pyjson::dumps(XPlaneUdpTelemetryListener(std::move(disabled)).rref_load_diagnostics()),
            R"({"schema": "flyvane_v2.xplane_rref_load.v1", "enabled": false, "authority_used": false, )"
            R"("limitations": ["instrumentation_disabled"]})");
}

// The summary counts each dataref's own entry (its source is its key) by group and status
// in first-seen order: a record's texts, a JSON entry's texts, and a JSON entry's other
// values by their Python text; a field's entry (another source) and a non-entry are left out.
TEST(XPlaneListenerFreshnessSummary, CountsOwnEntriesByGroupAndStatusInFirstSeenOrder) {
  // Builds an entry from a typed record, while the json helper below builds one from free JSON.
  // The summary has to count both kinds together: CORE_MOTION gets sim/a from a record and sim/f
  // from JSON, which makes 2.
  const auto record = [](std::string_view source, std::string_view group, std::string_view status) {
    RrefFreshnessRecord r;
    r.source = source;
    r.group = group;
    r.status = status;
    r.source_mode = "rref";
    r.criticality = "critical";
    r.reason = "observed";
    return FieldFreshnessEntry(r);
  };
  const auto json = [](std::string_view text) { return FieldFreshnessEntry::owned(test::parse_json(text)); };
  FieldFreshnessMap map;
  map.append_new("sim/a", record("sim/a", "CORE_MOTION", "observed"));
  map.append_new("sim/b", record("sim/b", "CORE_MOTION", "stale"));
  map.append_new("sim/c", record("sim/c", "PROFILE", "observed"));
  // Its source is sim/a while its key is lat, so counting it would count sim/a twice. It appears
  // among the representative fields instead.
  map.append_new("lat", record("sim/a", "CORE_MOTION", "observed"));  // a field's entry
  map.append_new("sim/d", record("sim/d", "", ""));
  map.append_new("sim/e", json(R"({"source": "sim/e", "group": 1.5, "status": null})"));
  map.append_new("sim/f", json(R"({"source": "sim/f", "group": "CORE_MOTION", "status": "observed"})"));
  // The number is compared by its text, and 7 is not the key, so this entry is left out of
  // PROFILE.
  map.append_new("sim/g", json(R"({"source": 7, "group": "PROFILE"})"));  // source "7"
  map.append_new("x", FieldFreshnessEntry::owned(Json(3)));
  // With no source at all the entry counts as its key's own. The status is a number and is counted
  // under its text, 2.
  map.append_new("sim/h", json(R"({"group": "PROFILE", "status": 2})"));
  map.append_new("sim/i", json(R"({"group": 1.5})"));
  const Json summary = xplane_listener::field_freshness_summary(map);
  // sim/d shows the fallback names OTHER_SYSTEM and missing. sim/e with a null status and sim/i
  // with none at all both fall under missing, which gives 2 for group 1.5. The groups stand in the
  // order in which they were first met.
  EXPECT_EQ(pyjson::dumps(summary["groups"]),
            R"({"CORE_MOTION": {"observed": 2, "stale": 1}, "PROFILE": {"observed": 1, "2": 1}, )"
            R"("OTHER_SYSTEM": {"missing": 1}, "1.5": {"missing": 2}})");
  EXPECT_EQ(test::keys_of(summary["representative_fields"]), (std::vector<std::string>{"lat"}));
}

// A field given some value: an optional one set (to its zero), any other left as it is.
template <class T>
void give_value(std::optional<T>& value) {
  // Overload resolution prefers this template for an optional because it is the more specialised
  // one. The value is a default one, which is enough since only its presence matters.
  value.emplace();
}
// Fields that are not optional cannot be made null or given, so they are left alone and the rows
// must answer for them the same way each time.
template <class T>
void give_value(T& /*unused*/) {}
void give_only(TelemetrySample& sample, TelemetryField field) {
  switch (field) {
// The field list is expanded into one case per field, so a field added to the list is covered here
// by itself. Each case returns, so exactly one field is touched.
#define FLYVANE_TELEMETRY_FIELD(type, name) \
  case TelemetryField::name:                \
    return give_value(sample.name);
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  }
}

// A row's null test reads the field it names and no other, whatever the field's kind: with
// one field given a value at a time, every row answers as the sample's own test does.
TEST(XPlaneListenerFreshnessRows, EachRowsNullTestReadsItsOwnField) {
  xplane_listener::FreshnessSourceTable table;
  // The rows follow the order of the field names, and the loops below turn a place in that order
  // into a TelemetryField. Names and enumerators therefore have to stay in the same order.
  for (const std::string_view name : kTelemetrySampleFieldNames) table.emplace_back(std::string(name), std::vector<std::string>{});
  table.emplace_back("no_such_field", std::vector<std::string>{});
  // The plan is left empty: these rows name no datarefs, and only their null tests are looked at.
  const xplane_listener::XPlaneSubscriptionPlan plan;
  const xplane_listener::FreshnessSourcePlaces places = xplane_listener::source_places(table, plan);
  ASSERT_EQ(places.rows.size(), table.size());
  // The limit is inclusive on purpose. The extra pass gives no field a value, so the rows are also
  // compared on a sample as it is constructed.
  for (std::size_t given = 0; given <= kTelemetrySampleFieldCount; ++given) {  // the last: none given
    TelemetrySample sample("xplane", 1.0);
    if (given < kTelemetrySampleFieldCount) give_only(sample, static_cast<TelemetryField>(given));
    for (std::size_t f = 0; f < kTelemetrySampleFieldCount; ++f) {
      // The expected answer comes from the sample's own test, so a row bound to a neighbour's
      // field shows up as soon as one of the two has a value and the other does not.
      ASSERT_EQ(places.rows[f].field_null(sample), xplane_listener::sample_field_null(sample, static_cast<TelemetryField>(f)))
          << table[f].first << " with " << (given < kTelemetrySampleFieldCount ? table[given].first : "none") << " given";
    }
    // The last row names a field that does not exist. It has to read as null for each sample
    // instead of failing.
    EXPECT_TRUE(places.rows.back().field_null(sample));
  }
}

// Each failure as "log/quiet wait_ms"; "|" is a datagram or a time-out between failures.
TEST(XPlaneListenerSocketErrors, ConnectionResetStreakLogsOnceAndBacksOffToTheCap) {
  struct Row {
    const char* name;
    std::vector<std::string> events;  // an error text, or "" for a receive that ended the run
    const char* expected;
  };
  const std::string reset = "[WinError 10054] An existing connection was forcibly closed by the remote host";
  const std::string refused = "[Errno 111] Connection refused";
  // The wait doubles from 10 ms: 10, 20, 40, 80, 160, and then 320 is cut to 250. Resets are
  // recognised by their number, 10054, in either spelling of the text.
  const std::vector<Row> rows{
      {"resets: one line, doubling waits capped at 250 ms",
       {reset, reset, reset, reset, reset, reset, reset, reset},
       "log 10, quiet 20, quiet 40, quiet 80, quiet 160, quiet 250, quiet 250, quiet 250"},
      {"a received datagram ends the streak: the next reset is logged and waits 10 ms again",
       {reset, reset, "", reset, "[Errno 10054] connection reset"},
       "log 10, quiet 20, |, log 10, quiet 20"},
      {"other failures are logged every time and back off alike", {refused, refused, refused},
       "log 10, log 20, log 40"},
      {"a reset inside a streak of other failures is not logged", {refused, reset, refused},
       "log 10, quiet 20, log 40"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new streak for each row, since the object carries both the length of the run and the next
    // wait.
    xplane_listener::SocketErrorStreak streak;
    std::string seen;
    for (const std::string& event : row.events) {
      if (!seen.empty()) seen += ", ";
      if (event.empty()) {
        // Stands for a receive that did not fail. It brings the wait back to 10 ms and makes the
        // next reset worth a line again.
        streak.reset();
        seen += "|";
        continue;
      }
      const auto step = streak.failed(Error{"OSError", event});
      // Rounded and not cut off, because a wait such as 0.01 s may come out just below 10 when
      // multiplied in floating point.
      seen += (step.log ? "log " : "quiet ") + std::to_string(static_cast<int>(std::lround(step.wait_sec * 1000.0)));
    }
    EXPECT_EQ(seen, row.expected);
  }
}

// The slots of a plan carry over, by index, what the slots before held of the datarefs it
// keeps, wherever they now stand; what it leaves out comes back with a plan that takes it up
// again unless it was erased; every re-plan renews every write.
// New time texts for the same plan keep the records: a block begun again after them has each
// of its records handed over once to be pointed into the new texts, and the block a reader may
// still hold from before them is not offered to copy from. A new plan starts them afresh.
TEST(XPlaneListenerPlannedRecords, NewTimeTextsKeepTheRecordsAndPointTheirTextsAnew) {
  using xplane_listener::PlannedRecords;
  // The plan is known by its pointer, not by what it holds. Passing the same pointer again means
  // the same plan, and a new pointer means another.
  const auto plan = std::make_shared<int>(1);
  PlannedRecords records;
  int retexted = 0;
  const auto retext = [&retexted](RrefFreshnessRecord& /*record*/) { ++retexted; };
  // The returned handle stands for a map that still reads the block. As long as it is held, the
  // block may not be written again.
  const auto begin = [&] { return records.begin(2, 1, 0, 0, retext); };
  records.keep_texts(plan, std::make_shared<int>(1));
  std::shared_ptr<const void> first = begin();
  records.current_slots()[1].kept.value = 7.0;  // what the block's record was written for
  // The first handle is still held, so this begin cannot reuse its block. The block before can
  // then be offered to copy from, as both were written with the same texts.
  std::shared_ptr<const void> second = begin();
  EXPECT_NE(records.before_kept(1), nullptr);
  first.reset();  // its map let go: the block goes back to the spares with the next begin

  records.keep_texts(plan, std::make_shared<int>(2));
  const std::shared_ptr<const void> third = begin();
  EXPECT_EQ(records.before_kept(1), nullptr);  // the second block, of the older texts
  EXPECT_EQ(records.current_slots()[1].kept.value, 7.0);
  // The block has two records, and each was handed over once to be pointed into the new texts. The
  // kept value of 7 came through unharmed.
  EXPECT_EQ(retexted, 2);
  second.reset();
  // Now the block before is the third, already of the new texts, so it may be copied from again.
  const std::shared_ptr<const void> fourth = begin();  // a new block, or the second pointed anew
  ASSERT_NE(records.before_kept(1), nullptr);
  EXPECT_EQ(records.before_kept(1)->value, 7.0);
  // Whether the fourth begin used a new block or a returned one is left open, so the count is
  // taken here and only compared later.
  const int after_turn = retexted;

  // With another plan the old records are of no use, since a place may now mean another dataref.
  // They start empty, so nothing is pointed anew and the count stays as it was.
  records.keep_texts(std::make_shared<int>(2), std::make_shared<int>(2));
  const std::shared_ptr<const void> other_plan = begin();
  EXPECT_EQ(records.before_kept(1), nullptr);
  EXPECT_EQ(records.current_slots()[1].kept.value, 0.0);
  EXPECT_EQ(retexted, after_turn);
}

// The probe values handed to the identity tracker are the ones the payload holds, whatever
// came to its keys since the last datagram: values written over, a probe appended, members
// erased so that the places after them move (with as many members as before), another
// payload of as many members, a copy, no object.
TEST(XPlaneListenerProfileProbes, EachPayloadGivesTheProbesItHoldsNow) {
  xplane_listener::XPlaneSubscriptionPlan plan;
  plan.registered_probe_keys = {"probe/a", "probe/b", "probe/c"};
  // Shared by all steps. It is what the lookup may remember between datagrams, and the steps are
  // ordered so that each one makes some remembered place wrong.
  xplane_listener::RunContext run;
  Json first = test::parse_json(R"({"x": 1, "probe/a": 1.0})");
  Json second = test::parse_json(R"({"probe/b": "b", "y": 2})");
  Json copy;
  Json none;
  // Each step erases a member and then sets one (or copies `first`) before the probes are read.
  struct Step {
    const char* what;
    Json* payload;
    const char* erased;  // nullptr: none
    const char* set;     // nullptr: none
    Json value;
    const char* expected;  // the probes by key
  };
  // The steps build on each other, so their order matters. After probe/c is appended, first holds
  // x, probe/a and probe/c. Erasing x and appending z leaves three members again, but both probes
  // have moved up by one, so the member count alone cannot show that remembered places are out of
  // date.
  const std::vector<Step> steps{
      {"first", &first, nullptr, nullptr, {}, "probe/a=1.0"},
      {"the same again", &first, nullptr, nullptr, {}, "probe/a=1.0"},
      {"a value written over", &first, nullptr, "probe/a", 2.0, "probe/a=2.0"},
      {"another payload of as many members", &second, nullptr, nullptr, {}, "probe/b=\"b\""},
      {"a probe appended", &first, nullptr, "probe/c", 3, "probe/a=2.0 probe/c=3"},
      {"a member before them erased, one appended", &first, "x", "z", 0, "probe/a=2.0 probe/c=3"},
      {"a probe erased, another appended", &first, "probe/a", "probe/b", "b2", "probe/b=\"b2\" probe/c=3"},
      {"a copy", &copy, nullptr, nullptr, {}, "probe/b=\"b2\" probe/c=3"},
      {"the other one without its probe", &second, "probe/b", "w", 1, ""},
      {"the first again", &first, nullptr, nullptr, {}, "probe/b=\"b2\" probe/c=3"},
      {"no object", &none, nullptr, nullptr, {}, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Copied at this step and not before, so the copy has the members that first holds by now,
    // under another address.
    if (step.payload == &copy) copy = first;
    if (step.erased != nullptr) step.payload->erase(step.erased);
    if (step.set != nullptr) (*step.payload)[step.set] = step.value;
    const Json& probes = xplane_listener::profile_probe_values(run, plan, *step.payload);
    // Sorted by key before comparing, so the expected texts do not depend on the order in which
    // the probes are handed out.
    std::map<std::string, std::string> by_key;
    for (auto it = probes.begin(); it != probes.end(); ++it) by_key[it.key()] = pyjson::dumps(it.value());
    std::string text;
    for (const auto& [key, value] : by_key) text += (text.empty() ? "" : " ") + key + "=" + value;
    EXPECT_EQ(text, step.expected);
  }
}

// A kept image of the switch diagnostics is the same as a later pass's only when every entry
// holds the same signal, texts, state, confidence and selected source in the same order.
TEST(XPlaneListenerSwitchImage, OnlyThePassResolvedTheSameMatches) {
  using adapters::SwitchConfidence;
  using adapters::SwitchResolution;
  using adapters::SwitchState;
  // Builds a fresh map for each call, with one change applied. The change works on a list and not
  // on the map so that it can rename, reorder, add and remove entries before the map is filled.
  const auto pass = [](const std::function<void(std::vector<std::pair<std::string, SwitchResolution>>&)>& change) {
    std::vector<std::pair<std::string, SwitchResolution>> entries{
        {"beacon_on", SwitchResolution("beacon_on", SwitchState::ON, "generic", "supported", SwitchConfidence::HIGH,
                                       "dataref_fresh", "", "sim/cockpit/electrical/beacon_lights_on")},
        {"strobe_on", SwitchResolution("strobe_on", SwitchState::OFF, "overlay", "unknown", SwitchConfidence::LOW,
                                       "ab", "", std::nullopt)},
    };
    change(entries);
    adapters::SwitchDiagnosticsMap map;
    for (auto& [signal, resolution] : entries) map.set(signal, std::move(resolution));
    return map;
  };
  using Entries = std::vector<std::pair<std::string, SwitchResolution>>;
  struct Row {
    const char* what;
    std::function<void(Entries&)> change;
    bool same;
  };
  // Several changes keep the length of the text, as overlay to overlax or beacon_on to beacon_of,
  // so comparing lengths is not enough. Moving a letter from reason to note leaves the joined text
  // at ab, so the borders between texts have to count too. An absent selected source must differ
  // from one that is present but blank.
  const std::vector<Row> rows{
      {"resolved the same", [](Entries&) {}, true},
      {"signal", [](Entries& e) { e[0].first = "beacon_of"; }, false},
      {"resolution's own signal", [](Entries& e) { e[0].second.signal = "beacon"; }, false},
      {"state", [](Entries& e) { e[0].second.state = SwitchState::UNKNOWN; }, false},
      {"source", [](Entries& e) { e[1].second.source = "overlax"; }, false},
      {"support", [](Entries& e) { e[1].second.support = "supported"; }, false},
      {"confidence", [](Entries& e) { e[1].second.confidence = SwitchConfidence::NONE; }, false},
      {"reason", [](Entries& e) { e[0].second.reason = "dataref_stale"; }, false},
      {"note", [](Entries& e) { e[0].second.note = "n"; }, false},
      {"a text moved into the next one",
       [](Entries& e) {
         e[1].second.reason = "a";
         e[1].second.note = "b";
       },
       false},
      {"selected source changed", [](Entries& e) { e[0].second.selected_source = "sim/other"; }, false},
      {"selected source gone", [](Entries& e) { e[0].second.selected_source.reset(); }, false},
      {"selected source named, empty", [](Entries& e) { e[1].second.selected_source = ""; }, false},
      {"an entry more",
       [](Entries& e) { e.emplace_back("nav_on", SwitchResolution("nav_on", SwitchState::ON, "generic")); }, false},
      {"an entry less", [](Entries& e) { e.pop_back(); }, false},
      {"the same entries in another order", [](Entries& e) { std::swap(e[0], e[1]); }, false},
      {"none", [](Entries& e) { e.clear(); }, false},
  };
  xplane_listener::SwitchDiagnosticsImage image;
  EXPECT_FALSE(image.same_as(pass([](Entries&) {})));  // nothing kept yet
  image.keep(pass([](Entries&) {}));
  // The rows are compared with one image that is not kept anew in between, so same_as must leave
  // it unchanged.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(image.same_as(pass(row.change)), row.same);
  }
  // An image of no entries is a real one and matches an empty map, unlike the state at the start,
  // when nothing had been kept and nothing matched.
  image.keep(pass([](Entries& e) { e.clear(); }));
  EXPECT_TRUE(image.same_as(adapters::SwitchDiagnosticsMap{}));
  // A text too long to be kept leaves the next pass never taken for the same.
  const auto long_note = [](Entries& e) { e[0].second.note.assign(70000, 'x'); };
  // An image that cannot hold everything must not match at all, even against an equal pass. The
  // cost is only that the diagnostics are built again.
  image.keep(pass(long_note));
  EXPECT_FALSE(image.same_as(pass(long_note)));
}

// A plan of the RREF indices given, in order, each dataref named by its index.
xplane_listener::XPlaneSubscriptionPlan slot_plan_of(std::initializer_list<std::int64_t> indices) {
  xplane_listener::XPlaneSubscriptionPlan plan;
  for (const std::int64_t index : indices) {
    // Taken before the entry is added, so the size is the place the entry is about to get.
    plan.position_of_index.emplace(index, plan.entries.size());
    plan.entries.push_back(xplane_listener::PlanEntry{.index = index, .dataref = "d" + std::to_string(index)});
  }
  return plan;
}

TEST(XPlaneListenerSlotObservations, ARePlanCarriesObservationsByIndexAndRenewsEveryWrite) {
  // Writes the slots out by place: the whole number held, or a dash for none. With 10 and 30 held
  // around an empty slot it would read 10 - 30.
  const auto seen = [](const xplane_listener::RrefSlotObservations& slots, std::size_t count) {
    std::string text;
    for (std::size_t position = 0; position < count; ++position) {
      const std::optional<XPlaneRrefFieldObservation> held = slots.observation(position);
      text += !held ? "-" : std::to_string(static_cast<int>(held->value));
      text += position + 1 < count ? " " : "";
    }
    return text;
  };
  const xplane_listener::XPlaneSubscriptionPlan first = slot_plan_of({1, 2, 3});
  // Index 2 moves from place 1 to place 0, index 4 is new, and 1 and 3 are no longer planned.
  const xplane_listener::XPlaneSubscriptionPlan second = slot_plan_of({2, 4});
  xplane_listener::RrefSlotObservations slots;
  EXPECT_FALSE(slots.planned_for(first));
  slots.plan(first);
  EXPECT_TRUE(slots.empty());
  // One serial is drawn per datagram and stored with each slot written, so a reader can tell later
  // whether a slot has changed since it last looked.
  const std::uint64_t serial = slots.next_serial();
  for (const std::size_t position : {0U, 1U, 2U}) {
    slots.put(position, XPlaneRrefFieldObservation{.value = 10.0 * static_cast<double>(position + 1)}, serial);
  }
  EXPECT_EQ(seen(slots, 3), "10 20 30");
  EXPECT_EQ(slots.writes()[1], serial);

  slots.plan(second);
  EXPECT_TRUE(slots.planned_for(second));
  EXPECT_EQ(seen(slots, 2), "20 -");
  // Both places get one newer serial, even the one whose value was only carried over. A reader
  // that remembers serials by place must look again, because the place may now belong to another
  // index.
  EXPECT_GT(slots.writes()[0], serial);
  EXPECT_EQ(slots.writes()[0], slots.writes()[1]);
  // Index 3 has no place in this plan but can still be found by index, and the map counts it along
  // with 1 and 2.
  ASSERT_NE(slots.find(3), nullptr);
  EXPECT_EQ(slots.find(3)->value, 30.0);
  EXPECT_EQ(slots.as_map().size(), 3U);

  // Erasing works on held observations whether they are planned, as 2 is, or set aside, as 1 is.
  // An index that was never held is passed over.
  slots.erase(1);
  slots.erase(2);
  slots.erase(9);  // never held
  EXPECT_EQ(slots.find(1), nullptr);
  EXPECT_EQ(seen(slots, 2), "- -");
  EXPECT_FALSE(slots.empty());

  // Forgetting lets go of the plan and not of the observations. When the first plan is set again,
  // index 3 returns to its place with 30, while 1 and 2 stay empty because they were erased.
  slots.forget();
  EXPECT_FALSE(slots.planned_for(second));
  slots.plan(first);
  EXPECT_EQ(seen(slots, 3), "- - 30");
  slots.erase(3);
  EXPECT_TRUE(slots.empty());
  EXPECT_TRUE(slots.as_map().empty());
}

// The slots keep what a datagram's observations share once for all of them: through many
// datagrams (the shared parts given up and placed anew), plan changes and erases, every
// read gives what a plain map of the last observation per index gives.
TEST(XPlaneListenerSlotObservations, ReadAsAPlainMapOfTheLastObservationThroughManyDatagrams) {
  // Indices 2 and 6 are in both plans at different places, 7 is in the narrow one alone, and 8 is
  // in neither, so the lookup by index also meets one that is never held.
  const xplane_listener::XPlaneSubscriptionPlan wide = slot_plan_of({1, 2, 3, 4, 5, 6});
  const xplane_listener::XPlaneSubscriptionPlan narrow = slot_plan_of({6, 2, 7});
  xplane_listener::RrefSlotObservations slots;
  XPlaneRrefFieldObservations expected;
  const xplane_listener::XPlaneSubscriptionPlan* planned = &wide;
  slots.plan(wide);
  // Compares the store with the plain map in three ways: as a whole, by place in the current plan
  // and by index. The last also reaches observations set aside by the plan change.
  const auto expect_same = [&](int datagram) {
    SCOPED_TRACE("after datagram " + std::to_string(datagram));
    EXPECT_EQ(slots.as_map(), expected);
    for (std::size_t position = 0; position < planned->entries.size(); ++position) {
      const std::int64_t index = planned->entries[position].index;
      const auto held = expected.find(index);
      const std::optional<XPlaneRrefFieldObservation> slot = slots.observation(position);
      ASSERT_EQ(slot.has_value(), held != expected.end()) << "index " << index;
      if (slot.has_value()) {
        EXPECT_EQ(*slot, held->second) << "index " << index;
      }
    }
    for (const std::int64_t index : {1, 2, 3, 4, 5, 6, 7, 8}) {
      const auto held = expected.find(index);
      const XPlaneRrefFieldObservation* found = slots.find(index);
      ASSERT_EQ(found != nullptr, held != expected.end()) << "index " << index;
      if (found != nullptr) {
        EXPECT_EQ(*found, held->second) << "index " << index;
      }
    }
  };
  // Position p of the plan is written every (p + 1)^2 datagrams: the first every time, the
  // last seldom, so old datagrams' stamps stay held among many given up.
  for (int datagram = 0; datagram < 300; ++datagram) {
    // Drawn once per datagram and used for each put below, since the observations of one datagram
    // share their stamps.
    const std::uint64_t serial = slots.next_serial();
    const auto stamp = static_cast<double>(datagram);
    for (std::size_t position = 0; position < planned->entries.size(); ++position) {
      // In the wide plan the six places are written every 1, 4, 9, 16, 25 and 36 datagrams. At
      // datagram 36 that means places 0, 1, 2 and 5.
      if (datagram % static_cast<int>((position + 1) * (position + 1)) != 0) continue;
      const std::int64_t index = planned->entries[position].index;
      // The three generations change after 40, 70 and 90 datagrams, so the shared part does not
      // change in all its fields at once. The value joins datagram and index, so a mix-up of
      // either shows.
      const XPlaneRrefFieldObservation observation{.value = stamp * 10.0 + static_cast<double>(index),
                                                   .observed_at_epoch = 1.7e9 + stamp,
                                                   .observed_monotonic = 100.0 + stamp,
                                                   .packet_sequence = datagram,
                                                   .source_generation = datagram / 40,
                                                   .aircraft_identity_generation = datagram / 70,
                                                   .profile_generation = datagram / 90,
                                                   .profile_specific = index % 2 == 0};
      slots.put(position, observation, serial);
      expected[index] = observation;
    }
    // The plan changes after datagrams 49, 99, 149 and so on. The expected map is left as it is,
    // because a re-plan must not lose an observation.
    if (datagram % 50 == 49) {
      planned = planned == &wide ? &narrow : &wide;
      slots.plan(*planned);
    }
    // Datagram 120 falls in a wide stretch and 260 in a narrow one, so index 4 is erased once
    // while planned and once while set aside.
    if (datagram == 120 || datagram == 260) {
      slots.erase(2);  // planned in both
      slots.erase(4);  // planned in the wide one alone
      expected.erase(2);
      expected.erase(4);
      // Forgetting and planning again right after the erase checks that the erased observations do
      // not return and that the others do.
      slots.forget();
      slots.plan(*planned);
    }
    expect_same(datagram);
    // A fatal assertion inside the lambda leaves only the lambda. Without this check the loop
    // would go on and repeat the same failure for the remaining datagrams.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace flyvane_v2::core
