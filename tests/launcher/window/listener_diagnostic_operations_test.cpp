// The real listeners behind the window's port offer the capabilities their kind has, and
// answer the diagnostics snapshot's operations by name with their own live values, and
// nothing for an operation they do not have.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/launcher/sources/udp_telemetry_listeners.hpp"

namespace flyvane_v2::launcher {
namespace {

// Builds one MSFS and one X-Plane listener and examines them only through their common port. The
// tests compare which capability pointers are set, call diagnostic operations by name through
// read(), and check the log queue's counters against the lines actually drained. Port 0 lets the
// system pick a free port when a listener binds, so the tests do not collide with a running
// simulator. Only the log queue test starts the listeners; the others query them unstarted.
struct Listeners {
  std::unique_ptr<TelemetryListenerPort> msfs, xplane;
  Listeners() {
    MsfsListenerConfig msfs_config;
    msfs_config.bind_host = "127.0.0.1";
    msfs_config.port = 0;
    msfs_config.profile_name = "default";
    msfs = make_msfs_udp_listener(msfs_config);
    XPlaneListenerConfig xplane_config;
    xplane_config.profile_name = "default";
    xplane_config.bind_host = "127.0.0.1";
    xplane_config.port = 0;
    xplane = make_xplane_udp_listener(xplane_config);
  }
};

// Gives nullopt both for an operation the listener does not know and for a listener without
// diagnostic reads; the second also records a failure. Callers check the result before they
// dereference it.
std::optional<Json> read(const TelemetryListenerPort* listener, std::string_view name) {
  const ListenerDiagnosticReads* reads = listener->capabilities().diagnostic_reads;
  if (reads == nullptr) {
    // ADD_FAILURE lets the function go on to return a value; an ASSERT would not compile in a
    // function that does not return void.
    ADD_FAILURE() << "no diagnostic reads";
    return std::nullopt;
  }
  return reads->diagnostic_operation(name);
}

TEST(ListenerDiagnosticOperations, EachListenerOffersTheCapabilitiesOfItsKind) {
  Listeners l;
  const ListenerCapabilities& msfs = l.msfs->capabilities();
  const ListenerCapabilities& xplane = l.xplane->capabilities();
  struct Row {
    const char* name;
    // Pairs for each kind: offers is the expectation, has is whether the pointer was set.
    bool msfs_offers, msfs_has, xplane_offers, xplane_has;
  };
  const Row rows[] = {
      {"coverage", true, msfs.coverage != nullptr, false, xplane.coverage != nullptr},
      {"beacon_diagnostics", true, msfs.beacon_diagnostics != nullptr, false, xplane.beacon_diagnostics != nullptr},
      {"runway_control", true, msfs.runway_control != nullptr, false, xplane.runway_control != nullptr},
      {"sensor_audit", true, msfs.sensor_audit != nullptr, true, xplane.sensor_audit != nullptr},
      {"landing_samples", false, msfs.landing_samples != nullptr, true, xplane.landing_samples != nullptr},
      {"rate_feed", true, msfs.rate_feed != nullptr, false, xplane.rate_feed != nullptr},
      {"subscription_plan", false, msfs.subscription_plan != nullptr, true, xplane.subscription_plan != nullptr},
      {"diagnostic_reads", true, msfs.diagnostic_reads != nullptr, true, xplane.diagnostic_reads != nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.msfs_has, row.msfs_offers);
    EXPECT_EQ(row.xplane_has, row.xplane_offers);
  }
}

TEST(ListenerDiagnosticOperations, EachListenerAnswersItsOwnOperationsWithTheirShapes) {
  Listeners l;
  struct Case {
    // Borrowed from the Listeners object, which has to outlive the table.
    TelemetryListenerPort* listener;
    const char* name;
    bool mapping;  // else a list
  };
  const std::vector<Case> cases = {
      {l.msfs.get(), "log_queue_diagnostics", true},
      {l.msfs.get(), "active_sender_inventory", false},
      {l.msfs.get(), "field_instrumentation_summary", true},
      {l.msfs.get(), "field_instrumentation_history", false},
      {l.msfs.get(), "air_ground_field_evidence_summary", true},
      {l.msfs.get(), "air_ground_field_evidence_transitions", false},
      {l.msfs.get(), "nav_guidance_evidence_summary", true},
      {l.msfs.get(), "nav_guidance_evidence_transitions", false},
      {l.msfs.get(), "slat_sensor_evidence_summary", true},
      {l.msfs.get(), "slat_sensor_transitions", false},
      {l.msfs.get(), "beacon_diagnostics_history", false},
      {l.msfs.get(), "beacon_sensor_health_history", false},
      {l.xplane.get(), "log_queue_diagnostics", true},
      {l.xplane.get(), "rref_load_diagnostics", true},
      {l.xplane.get(), "slat_sensor_evidence_summary", true},
      {l.xplane.get(), "slat_sensor_transitions", false},
  };
  for (const Case& c : cases) {
    const std::optional<Json> value = read(c.listener, c.name);
    // Stops the test before the dereferences below, which need a value.
    ASSERT_TRUE(value.has_value()) << c.name;
    EXPECT_EQ(value->is_object(), c.mapping) << c.name << ": " << pyjson::dumps(*value);
    // Checked beside is_object so that a null or a plain number fails in either kind of row: it is
    // neither an object nor an array.
    EXPECT_EQ(value->is_array(), !c.mapping) << c.name << ": " << pyjson::dumps(*value);
  }
  // What the other listener has, or nobody has, is absent.
  for (const char* name : {"active_sender_inventory", "beacon_sensor_health_history", "log_queue"}) {
    // The name log_queue is the beginning of a real operation's name, so this also shows that a
    // partial name is not enough.
    EXPECT_FALSE(read(l.xplane.get(), name).has_value()) << name;
  }
  // The first name is answered by the X-Plane listener, so its absence here shows that the
  // operations are kept apart by kind.
  for (const char* name : {"rref_load_diagnostics", "connector_ownership_diagnostics"}) {
    EXPECT_FALSE(read(l.msfs.get(), name).has_value()) << name;
  }
  // The X-Plane RREF load is the listener's own snapshot, not an empty stand-in.
  EXPECT_FALSE(read(l.xplane.get(), "rref_load_diagnostics")->empty());
}

TEST(ListenerDiagnosticOperations, TheLogQueueCountersAreTheQueuesOwn) {
  Listeners l;
  for (TelemetryListenerPort* listener : {l.msfs.get(), l.xplane.get()}) {
    ASSERT_TRUE(listener->start().ok());
    // A copy of the counters at this moment; the queue may grow after it is taken.
    const Json before = *read(listener, "log_queue_diagnostics");
    EXPECT_EQ(before.at("log_queue_max_items"), 512);
    const std::int64_t held = before.at("log_queue_current_size").get<std::int64_t>();
    EXPECT_GE(held, 1);  // the start's own line
    // The highest size ever reached cannot be below the size in the same snapshot.
    EXPECT_GE(before.at("log_queue_high_water_mark").get<std::int64_t>(), held);
    // The receive thread may add lines meanwhile, never take them.
    EXPECT_GE(static_cast<std::int64_t>(listener->drain_logs().size()), held);
    // Each listener is stopped before the next one starts and before the Listeners object is
    // destroyed.
    listener->stop(2.0);
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
