// The audit as the client runs it: a real listener on loopback takes the runtime through its
// observer interface, the runtime writes the spool, and its uploader delivers the session to
// the fake backend.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "flyvane_v2/audit/runtime.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_xplane.hpp"
#include "support/files.hpp"
#include "support/gunzip.hpp"
#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/profiles_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::audit {
namespace {

// The events of the session's sealed chunks, in order.
std::vector<Json> e2e_chunk_events(const std::filesystem::path& session_dir) {
  std::vector<std::filesystem::path> chunks;
  for (const auto& e : std::filesystem::directory_iterator(session_dir / "chunks")) {
    // The folder also holds sidecars and acknowledgements. The extension is the part after the
    // last dot, so "chunk_000001.jsonl.gz" matches and "chunk_000001.jsonl.json" does not.
    if (e.path().extension() == ".gz") chunks.push_back(e.path());
  }
  // Directory iteration has no set order. The numbers are padded with zeros, so sorting by name
  // puts the chunks in sequence.
  std::sort(chunks.begin(), chunks.end());
  std::vector<Json> events;
  for (const auto& chunk : chunks) {
    // Kept in a named string because the lines below are views into it.
    const std::string text = test::gunzip_file(chunk);
    for (const std::string_view line : text::split_lines(text)) {
      if (!line.empty()) events.push_back(test::parse_json(line));
    }
  }
  return events;
}

// Answers 200 on the three upload paths. The tests declare it first, so it is destroyed last and
// is still there while the listener and the runtime shut down.
struct DeliveringBackend {
  test::FakeBackend backend{test::FakeBackend::Options{}};
  DeliveringBackend() {
    for (const char* path : {"/api/flyvane/v2/sensor-audit/session", "/api/flyvane/v2/sensor-audit/chunk",
                             "/api/flyvane/v2/sensor-audit/finish"}) {
      backend.script(path, {test::ReplyScript{.status = 200, .body = R"({"ok": true})"}});
    }
  }
  // Waits until the session is delivered whole: record, chunks and finish acknowledged.
  [[nodiscard]] static bool delivered(const std::filesystem::path& session_dir) {
    // One refused or timed-out attempt waits out the uploader's first back-off before the next.
    return test::within(120.0, [&] { return std::filesystem::exists(session_dir / ".finish.ack"); });
  }
};

// Builds the runtime without starting it, which is the listener's part. The result is shared: the
// listener's options take one reference, and the test keeps another to read paths and counters
// after the stop.
std::shared_ptr<SensorAuditRuntime> e2e_runtime(const std::filesystem::path& spool, std::string simulator,
                                                const std::string& server) {
  SensorAuditRuntime::Options o;
  o.spool_root = spool;
  o.simulator = std::move(simulator);
  o.effective_profile = "default";
  o.client_version = "flyvane-test/2.0";
  o.server_url = server;
  o.api_key = "pilot-key";  // the shipped catalog: no catalog given
  return std::make_shared<SensorAuditRuntime>(std::move(o));
}

// Follows a value through the whole chain: the fake simulator sends it, the listener hands it to
// the runtime, the runtime writes it to the spool, and the finish seals the spool for the
// uploader.
TEST(SensorAuditEndToEnd, XPlaneListenerSubscribesTheCatalogAndDeliversTheSession) {
  DeliveringBackend delivery;
  test::TempDir root{"audit_e2e_xplane"};
  test::TempProfilesDir profiles;
  profiles.profile("default", R"({"name": "default"})");
  // The simulator must be up before the listener's options are filled, because they need its
  // address.
  const std::unique_ptr<test::FakeXPlane> sim = test::FakeXPlane::on_free_port();
  const auto runtime = e2e_runtime(root / "sensor_audit", "xplane", delivery.backend.base_url());

  core::XPlaneUdpListenerOptions o;
  o.bind_host = Json("127.0.0.1");
  // Port 0 lets the system pick a free port, so the test does not collide with another program.
  o.port = Json(0);
  o.sim_host = Json(sim->address().host);
  o.sim_port = Json(sim->address().port);
  o.profile_loader = std::make_shared<core::ProfileLoader>(profiles.dir());
  o.sensor_audit = runtime;
  o.automatic_fma_enabled = false;
  core::XPlaneUdpTelemetryListener listener(std::move(o));
  const Result<bool> started = listener.start();
  // Both parts matter: the start can return an error, or succeed with the value false.
  ASSERT_TRUE(started.ok() && started.value());
  ASSERT_TRUE(runtime->active()) << "the listener starts the runtime";

  // Every X-Plane row of the catalog the transport can deliver is subscribed.
  const std::vector<std::string> wanted = {"sim/cockpit2/autopilot/flight_director_mode",
                                           "sim/flightmodel/position/y_agl", "sim/cockpit2/controls/flap_ratio"};
  // Requests arrive over UDP some time after the start, so the test polls for them.
  ASSERT_TRUE(test::eventually([&] {
    const auto& requests = sim->read_requests();
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& d) { return requests.contains(d); });
  }));
  // Checked after the wait on purpose: before any request had arrived it would hold trivially.
  EXPECT_FALSE(sim->index_of("sim/flight_controls/landing_gear_toggle")) << "a command is never subscribed";

  float clock = 100.0F;
  // Sends one full set of values. The clock moves on by 0.25 s with each call, so repeated sends
  // do not look like a simulator standing still.
  const auto fly = [&](float flaps, float mode) {
    clock += 0.25F;
    (void)sim->send_values({{"sim/flightmodel/position/latitude", 50.0F},
                            {"sim/flightmodel/position/longitude", 8.0F},
                            {"sim/time/total_running_time_sec", clock},
                            {"sim/flightmodel/position/y_agl", 150.0F},
                            {"sim/cockpit2/controls/flap_ratio", flaps},
                            {"sim/cockpit2/autopilot/flight_director_mode", mode}});
  };
  // Source and type must both match, since one source yields an observed event first and changed
  // events later.
  const auto recorded = [&](const Json& e, const char* source, const char* type) {
    return e["source"] == source && e["event_type"] == type;
  };
  // The events written so far: the sealed chunks, then the open file.
  const auto written = [&] {
    (void)runtime->flush(1.0);
    // The flush above has to come first, or events still waiting in the queue would be in neither
    // place.
    std::vector<Json> events = e2e_chunk_events(runtime->session_dir());
    const std::string active = test::read_file(runtime->active_path());
    for (const std::string_view line : text::split_lines(active)) {
      if (!line.empty()) events.push_back(test::parse_json(line));
    }
    return events;
  };
  // Reads the spool again from the start on each call, so it also finds events that have moved
  // from the open file into a chunk.
  const auto seen = [&](const char* source, const char* type) {
    const std::vector<Json> events = written();
    return std::any_of(events.begin(), events.end(), [&](const Json& e) { return recorded(e, source, type); });
  };
  // Each attempt sends again, because a single UDP packet may be lost or not yet processed. The
  // loop ends once the starting values, flaps 0.0 and mode 1.0, are on disk.
  ASSERT_TRUE(test::eventually([&] {
    fly(0.0F, 1.0F);
    return seen("sim/cockpit2/controls/flap_ratio", "VALUE_OBSERVED");
  }));
  // A change needs an earlier value to differ from, so this phase must follow the first. The mode
  // goes from 1.0 to 2.0 in the same sends and is checked after the stop.
  ASSERT_TRUE(test::eventually([&] {
    fly(0.5F, 2.0F);
    return seen("sim/cockpit2/controls/flap_ratio", "VALUE_CHANGED");
  }));
  // The stop finishes the session, which writes finish.json and seals the open file. The checks
  // below rely on both.
  ASSERT_TRUE(listener.stop());
  EXPECT_FALSE(runtime->active()) << "the listener finishes the runtime";
  const Json finish = test::parse_json(test::read_file(runtime->session_dir() / "finish.json"));
  EXPECT_EQ(finish["reason"], "xplane_listener_stopped");

  bool mode_changed = false;
  for (const Json& e : e2e_chunk_events(runtime->session_dir())) {
    // The test of source and type stands first, so the old value, new value and label are read
    // from matching change events and not from events that may lack them.
    mode_changed = mode_changed || (recorded(e, "sim/cockpit2/autopilot/flight_director_mode", "VALUE_CHANGED") &&
                                    e["old_value"] == 1.0 && e["new_value"] == 2.0 &&
                                    e["label"].get<std::string>().starts_with("critical_nav_retention_p1:critical"));
  }
  EXPECT_TRUE(mode_changed) << "a navigation-mode change, critical";
  EXPECT_EQ(test::read_file(runtime->active_path()), "") << "everything sealed by the finish";

  // The finish acknowledgement comes last, so the list of requests is complete once it exists.
  ASSERT_TRUE(DeliveringBackend::delivered(runtime->session_dir()));
  std::vector<std::string> paths;
  // Keeps the last path segment: "/api/flyvane/v2/sensor-audit/chunk" becomes "chunk".
  for (const test::RecordedRequest& r : delivery.backend.requests()) paths.push_back(r.path.substr(r.path.rfind('/') + 1));
  ASSERT_FALSE(paths.empty());
  // The session record opens the upload and the finish closes it, with at least one chunk in
  // between. How many chunks there are is left open.
  EXPECT_EQ(paths.front(), "session");
  EXPECT_EQ(paths.back(), "finish");
  EXPECT_NE(std::find(paths.begin(), paths.end(), "chunk"), paths.end());
}

// The same chain for MSFS, where the values come as JSON packets from a connector and the
// aircraft's identity travels in them too.
TEST(SensorAuditEndToEnd, MsfsConnectorPacketReachesTheSpoolAndTheBackend) {
  DeliveringBackend delivery;
  test::TempDir root{"audit_e2e_msfs"};
  const auto runtime = e2e_runtime(root / "sensor_audit", "msfs", delivery.backend.base_url());
  core::MSFSUdpListenerOptions o;
  o.bind_host = "127.0.0.1";
  o.port = 0;
  o.automatic_fma_enabled = false;
  o.sensor_audit = runtime;
  core::MSFSUdpTelemetryListener listener(std::move(o));
  auto started = listener.start();
  ASSERT_TRUE(started.ok() && started.value());
  ASSERT_TRUE(runtime->active());
  // The listener was asked for port 0, so the real port is known only after the start and is read
  // from its status.
  const platform::Ipv4Address to{"127.0.0.1", static_cast<std::uint16_t>(listener.status().port)};
  test::UdpPeer connector{"127.0.0.1", 0};
  test::ConnectorPacketSource source;
  const auto send = [&](double beacon, double alt) {
    // The numbers are written in Python's repr form, so 1.0 goes out as "1.0" and stays a float in
    // the JSON.
    const Json packet = test::parse_json(R"({"TITLE": "Airbus A320neo FlyByWire", "ATC MODEL": "A20N",)"
                                         R"( "LIGHT BEACON": )" + pyfloat::repr(beacon) +
                                         R"(, "PLANE ALT ABOVE GROUND": )" + pyfloat::repr(alt) + "}");
    // In a lambda ASSERT leaves the lambda and not the test. A failed send is recorded as a
    // failure while the polling loop carries on.
    ASSERT_TRUE(connector.send(pyjson::dumps_compact(source.next(packet)), to));
  };
  // The beacon must be seen at 0.0 before the next phase, or switching it on would be a first
  // value and not a change.
  ASSERT_TRUE(test::eventually([&] {
    send(0.0, 1200.0);
    return runtime->stats()["events_seen"].get<std::int64_t>() >= 2;
  }));
  ASSERT_TRUE(test::eventually([&] {
    send(1.0, 1200.0);
    // Seen events alone do not show that they are on their way to the spool, so the admitted count
    // must also reach the number of sources plus 4. With 30 sources that means 34. The cast keeps
    // the comparison signed.
    return runtime->stats()["events_seen"].get<std::int64_t>() >= 4 &&
           runtime->stats()["events_queue_admitted"].get<std::int64_t>() >=
               static_cast<std::int64_t>(runtime->sources().size()) + 4;
  }));
  // Stopping seals what is left, so the loop below can read the chunks alone and skip the open
  // file.
  ASSERT_TRUE(listener.stop());
  EXPECT_FALSE(runtime->active());

  bool identity = false;
  bool beacon_on = false;
  // Each flag stays true once set, so one matching event anywhere in the session is enough.
  for (const Json& e : e2e_chunk_events(runtime->session_dir())) {
    identity = identity || e["event_type"] == "PROFILE_IDENTITY_CHANGED";
    beacon_on = beacon_on || (e["source"] == "LIGHT BEACON" && e["event_type"] == "VALUE_CHANGED" && e["new_value"] == 1.0);
  }
  EXPECT_TRUE(identity);
  EXPECT_TRUE(beacon_on);
  // The runtime was active before the first packet went out, so this value shows that the session
  // record picks up an identity that arrives later.
  EXPECT_EQ(test::parse_json(test::read_file(runtime->session_dir() / "session.json"))["aircraft_identity"]["atc_model"],
            "A20N");
  ASSERT_TRUE(DeliveringBackend::delivered(runtime->session_dir()));
  const std::vector<test::RecordedRequest> requests = delivery.backend.requests();
  ASSERT_FALSE(requests.empty());
  // The client version given to the runtime goes out as the User-Agent. A missing header turns
  // into an empty string, which fails the comparison instead of throwing.
  EXPECT_EQ(requests.front().header("User-Agent").value_or(""), "flyvane-test/2.0");
}

}  // namespace
}  // namespace flyvane_v2::audit
