/*
 * Drives XPlaneRrefLoadDiagnostics with hand-chosen times and compares the JSON document it
 * builds. The fixture injects a monotonic clock and a CPU clock as plain variables, so rates, gaps
 * and ages come out as exact numbers. A typical test configures a plan of indices and datarefs,
 * records datagrams in the order received, entries, processed, and then takes a snapshot at a
 * given time. Comparisons through dumps work on text, so they also fix key order, null values and
 * the number format. The last test leaves the fixture aside and records from two threads while a
 * third takes snapshots.
 */
#include "flyvane_v2/core/listeners/xplane_rref_load_diagnostics.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

using pyjson::dumps;

// Stands in for the subscription policy with just two outcomes, so a test can tell the groups
// apart by name alone. The four values reappear in each per_dataref row as group,
// expected_subscription_hz, freshness_limit_sec and criticality.
[[nodiscard]] XPlaneRrefFieldPolicy policy_for(std::string_view dataref) {
  // Matching is by substring, so "laminar/b738/engn_n1" lands in ENGINE, while short made-up names
  // such as "a" or "d17" fall through to CORE_MOTION.
  if (dataref.find("engn") != std::string_view::npos) return {"ENGINE", 20, 2.5, "lifecycle"};
  return {"CORE_MOTION", 20, 2.5, "critical"};
}

// Holds one enabled diagnostics object per test, together with the two clock values it reads.
// GoogleTest builds a new fixture for each test, so counters and clocks start afresh and no test
// depends on another.
class RrefLoadDiagnosticsTest : public ::testing::Test {
 protected:
  // Takes a snapshot as of the given time without moving mono_. Observations and freshness are
  // optional: when they are left null, the recorded counters can still be checked, which is all
  // that most of the counter tests need.
  [[nodiscard]] Json snap(double now, const XPlaneRrefFieldObservations* observations = nullptr,
                          const Json* freshness = nullptr) const {
    XPlaneRrefLoadSnapshotInputs in;
    in.observations = observations;
    in.freshness = freshness;
    // The packet count, the generations and the current queue size are passed in with the snapshot
    // rather than recorded. Expected documents therefore show 9, the triple 1, 2, 3 and 4 even
    // where the test made no call that would produce them.
    in.normalized_packet_count = 9;
    in.generations = {1, 2, 3};
    in.log_queue_current_size = 4;
    in.now = now;
    return diag_.snapshot(in);
  }
  // Installs a subscription plan under fixed profile settings and requires that configure accepts
  // it. The ASSERT can only return from this helper, not from the calling test, so a test would
  // run on after a rejected plan, though it would be marked as failed.
  void configure(std::vector<std::pair<std::int64_t, std::string>> plan, const Json* inventory = nullptr,
                 const Json* socket = nullptr) {
    XPlaneRrefLoadConfigure args;
    args.inventory = inventory;
    args.socket_details = socket;
    args.profile = "zibo_738";
    args.index_to_dataref = std::move(plan);
    // Only this dataref is reported with profile_specific true, so a plan that contains it next to
    // another one shows both values of the flag.
    args.profile_specific_datarefs = {"laminar/b738/engn_n1"};
    args.policy_for_dataref = policy_for;
    ASSERT_EQ(diag_.configure(args), std::nullopt);
  }
  // Records one complete RREF datagram, with all three calls at the same time. The received call
  // feeds byte counts and gaps, the entries call feeds the per-dataref records, and the processed
  // call feeds durations, emitted samples and the closing of windows.
  void rref(double now, std::vector<std::int64_t> recognized, double duration_ms = 1.0,
            std::optional<double> age = std::nullopt) {
    // The size follows the RREF layout of a 5-byte header and 8 bytes per entry. Three entries
    // make 29 bytes and one makes 13, which is where the 42 RREF bytes in the whole-document test
    // come from.
    diag_.datagram_received("rref", 8 * static_cast<std::int64_t>(recognized.size()) + 5, now);
    diag_.rref_entries(static_cast<std::int64_t>(recognized.size()), recognized, 0, now);
    diag_.datagram_processed({.kind = "rref", .emitted = true, .duration_ms = duration_ms,
                              .critical_max_age_sec = age, .now = now});
  }

  // The clock starts at 100.0, which becomes the origin for offsets and for the capture duration
  // unless a test moves it. With this origin, an observation at 100.25 is reported at offset 0.25.
  double mono_ = 100.0;
  // Being optional, this can also stand for a platform or moment with no CPU reading, in which
  // case the CPU figures become null.
  std::optional<double> cpu_ = 0.0;
  // The lambdas capture the fixture and read the variables at call time, so assigning mono_ or
  // cpu_ takes effect on the next clock read. Members are initialised in declaration order, so
  // diag_ must stay below both variables: a clock read during its construction would otherwise see
  // uninitialised values.
  XPlaneRrefLoadDiagnostics diag_{true, [this] { return mono_; }, [this] { return cpu_; }};
};

// A disabled object accepts the same calls as an enabled one and reports success from configure,
// so callers need no branch of their own. Its document shrinks to four keys, with no counters at
// all, rather than a full document of zeros.
TEST_F(RrefLoadDiagnosticsTest, DisabledObjectIgnoresEverything) {
  XPlaneRrefLoadDiagnostics off{false, [] { return 1.0; }};
  XPlaneRrefLoadConfigure args;
  args.index_to_dataref = {{1, "sim/flightmodel/position/latitude"}};
  args.policy_for_dataref = policy_for;
  EXPECT_EQ(off.configure(args), std::nullopt);
  off.datagram_received("rref", 10);
  off.socket_timeout();
  EXPECT_EQ(dumps(off.snapshot({})),
            R"({"schema": "flyvane_v2.xplane_rref_load.v1", "enabled": false, "authority_used": false, )"
            R"("limitations": ["instrumentation_disabled"]})");
}

// Compares the complete document as one string, so a renamed, added, dropped or reordered key
// fails here even if no other test looks at it. The few recorded events are chosen so that most
// sections hold at least one value that can be worked out by hand.
TEST_F(RrefLoadDiagnosticsTest, WholeDocumentInKeyOrder) {
  // The inventory and socket details are handed over by pointer and show up unchanged in the
  // document, so they are named locals that live until the end of the test.
  const Json inventory = parse_json(R"({"subscribed": 2})");
  const Json socket = parse_json(R"({"bind_address": "127.0.0.1:49001", "so_rcvbuf_bytes": 212992})");
  configure({{0, "sim/flightmodel/position/latitude"}, {1, "laminar/b738/engn_n1"}}, &inventory, &socket);
  // The clock moves on after configuration, and begin_listener_thread takes this later time as the
  // origin. A snapshot at 101.0 then gives a capture of 0.75 s rather than 1.0 s, and the datagram
  // at 100.5 has offset 0.25.
  mono_ = 100.25;
  diag_.begin_listener_thread();
  // Index 0 appears twice in one datagram and both entries count. With the later datagram,
  // latitude reaches 3 observations between 100.5 and 100.625, and its rate is (3 - 1) / 0.125 =
  // 16.0 Hz. Index 1 is seen once, so it has no rate and no last gap.
  rref(100.5, {0, 1, 0}, 2.0, 0.25);
  // The CPU clock was 0.0 when the listener thread began, so this yields 0.5 s of CPU time. Over
  // 0.75 s of wall time that is 66.666667 percent. It is set before the second datagram, so that
  // the processing of that datagram can already see it.
  cpu_ = 0.5;
  // The two datagrams carry 3 and 1 entries, which shows that percentiles are interpolated
  // linearly: p95 is 1 + 0.95 * 2 = 2.9 and p99 is 2.98. The durations 2.0 and 1.0 give 1.95 and
  // 1.99 in the same way.
  rref(100.625, {0}, 1.0, 0.5);
  // Arriving 75 ms after the last RREF datagram, this adds a second gap to the udp series but none
  // to the rref series. It brings the total to 29 + 13 + 41 = 83 bytes. With no processed call for
  // it, the processing count and the emitted samples stay at 2.
  diag_.datagram_received("data", 41, 100.7);
  // Stage timings are filed by name. The stages that get no sample still appear, with count 0 and
  // null statistics, so the set of keys doesn't depend on what has been recorded.
  diag_.timing("rref_parse_ms", 0.75);
  diag_.socket_timeout();
  // The largest observed size, 6, is kept apart from the current size of 4 that snap passes in,
  // and the document shows both.
  diag_.observe_log_queue_size(6);
  // Only index 0 gets a current observation. The engine dataref was recorded by rref, so it counts
  // as observed in its group, yet its age is null and its status is "missing": the recorded
  // history and the current observation are separate inputs.
  XPlaneRrefFieldObservations observations;
  observations[0] = XPlaneRrefFieldObservation{.observed_monotonic = 100.625, .source_generation = 1,
                                               .aircraft_identity_generation = 2, .profile_generation = 3};
  // The freshness document is keyed both by dataref and by field name. The dataref entry carries
  // the fresh flag, and the "lat" entry names the selected source and its mode. The field has no
  // flag of its own, but is still expected to be reported as "fresh", with the age and rate of
  // that dataref.
  const Json freshness = parse_json(
      R"({"sim/flightmodel/position/latitude": {"fresh": true}, "lat": {"source": "sim/flightmodel/position/latitude", "source_mode": "rref"}})");
  // At 101.0 the rates divide by the 0.75 s capture: 2 datagrams give 2.666667 per second and 4
  // entries give 5.333333. Latitude is 101.0 - 100.625 = 0.375 s old. The ranking by rate leaves
  // the engine dataref out because its rate is null, while the ranking by gap keeps it with 0.0.
  // No window is complete yet, so the trend can't be evaluated.
  EXPECT_EQ(dumps(snap(101.0, &observations, &freshness)),
            R"({"schema": "flyvane_v2.xplane_rref_load.v1", "enabled": true, "authority_used": false, )"
            R"("capture_duration_sec": 0.75, "profile": "zibo_738", "subscription_inventory": {"subscribed": 2}, )"
            R"("datagrams": {"udp_datagrams_received_total": 3, "udp_bytes_received_total": 83, )"
            R"("rref_datagrams_received": 2, "rref_bytes_received": 42, "data_datagrams_received": 1, )"
            R"("data_bytes_received": 41, "unknown_datagrams_received": 0, "socket_timeout_count": 1, )"
            R"("socket_error_count": 0, "udp_packet_drop_count": "not_directly_observable"}, )"
            R"("rref_entries": {"received_total": 4, "recognized": 4, "unknown_index": 0, )"
            R"("entries_per_datagram": {"count": 2, "min": 1.0, "mean": 2.0, "p50": 2.0, "p95": 2.9, "p99": 2.98, )"
            R"("max": 3.0, "percentile_sample_count": 2, "percentile_sample_limit": 2048}}, )"
            R"("interarrival_ms": {"udp": {"count": 2, "min": 75.0, "mean": 100.0, "p50": 100.0, "p95": 122.5, )"
            R"("p99": 124.5, "max": 125.0, "percentile_sample_count": 2, "percentile_sample_limit": 2048, )"
            R"("gap_gt_50ms": 2, "gap_gt_100ms": 1, "gap_gt_250ms": 0, "gap_gt_500ms": 0, "gap_gt_1000ms": 0, )"
            R"("gap_gt_2500ms": 0}, "rref": {"count": 1, "min": 125.0, "mean": 125.0, "p50": 125.0, "p95": 125.0, )"
            R"("p99": 125.0, "max": 125.0, "percentile_sample_count": 1, "percentile_sample_limit": 2048, )"
            R"("gap_gt_50ms": 1, "gap_gt_100ms": 1, "gap_gt_250ms": 0, "gap_gt_500ms": 0, "gap_gt_1000ms": 0, )"
            R"("gap_gt_2500ms": 0}}, "processing_ms": {"total_datagram_processing_ms": {"count": 2, "min": 1.0, )"
            R"("mean": 1.5, "p50": 1.5, "p95": 1.95, "p99": 1.99, "max": 2.0, "percentile_sample_count": 2, )"
            R"("percentile_sample_limit": 2048}, "rref_parse_ms": {"count": 1, "min": 0.75, "mean": 0.75, )"
            R"("p50": 0.75, "p95": 0.75, "p99": 0.75, "max": 0.75, "percentile_sample_count": 1, )"
            R"("percentile_sample_limit": 2048}, "rref_observation_update_ms": {"count": 0, "min": null, )"
            R"("mean": null, "p50": null, "p95": null, "p99": null, "max": null, "percentile_sample_count": 0, )"
            R"("percentile_sample_limit": 2048}, "rref_cache_materialization_ms": {"count": 0, "min": null, )"
            R"("mean": null, "p50": null, "p95": null, "p99": null, "max": null, "percentile_sample_count": 0, )"
            R"("percentile_sample_limit": 2048}, "identity_profile_processing_ms": {"count": 0, "min": null, )"
            R"("mean": null, "p50": null, "p95": null, "p99": null, "max": null, "percentile_sample_count": 0, )"
            R"("percentile_sample_limit": 2048}, "adapter_normalization_ms": {"count": 0, "min": null, )"
            R"("mean": null, "p50": null, "p95": null, "p99": null, "max": null, "percentile_sample_count": 0, )"
            R"("percentile_sample_limit": 2048}}, )"
            R"("processing_stage_limitations": {"identity_profile_processing_ms": "listener_identity_merge_only", )"
            R"("launcher_profile_application_ms": "not_separately_measurable_outside_listener"}, )"
            R"("output": {"normalized_samples_emitted": 2, "normalized_listener_packet_count": 9, )"
            R"("rref_datagrams_without_normalized_sample": 0, "rref_core_snapshot_not_ready_count": 0, )"
            R"("rref_datagrams_per_sec": 2.666667, "rref_entries_per_sec": 5.333333, )"
            R"("normalized_samples_per_sec": 2.666667}, "groups": {"CORE_MOTION": {"subscribed_dataref_count": 1, )"
            R"("observed_dataref_count": 1, "never_observed_count": 0, "effective_hz_min": 16.0, )"
            R"("effective_hz_median": 16.0, "effective_hz_max": 16.0, "max_observation_gap_sec": 0.125, )"
            R"("fresh_count": 1, "stale_count": 0, "missing_count": 0}, )"
            R"("GROUND_CONTACT": {"subscribed_dataref_count": 0, "observed_dataref_count": 0, )"
            R"("never_observed_count": 0, "effective_hz_min": null, "effective_hz_median": null, )"
            R"("effective_hz_max": null, "max_observation_gap_sec": null, "fresh_count": 0, "stale_count": 0, )"
            R"("missing_count": 0}, "AIR_DATA": {"subscribed_dataref_count": 0, "observed_dataref_count": 0, )"
            R"("never_observed_count": 0, "effective_hz_min": null, "effective_hz_median": null, )"
            R"("effective_hz_max": null, "max_observation_gap_sec": null, "fresh_count": 0, "stale_count": 0, )"
            R"("missing_count": 0}, "ENGINE": {"subscribed_dataref_count": 1, "observed_dataref_count": 1, )"
            R"("never_observed_count": 0, "effective_hz_min": null, "effective_hz_median": null, )"
            R"("effective_hz_max": null, "max_observation_gap_sec": 0.0, "fresh_count": 0, "stale_count": 0, )"
            R"("missing_count": 1}, "CONFIGURATION": {"subscribed_dataref_count": 0, "observed_dataref_count": 0, )"
            R"("never_observed_count": 0, "effective_hz_min": null, "effective_hz_median": null, )"
            R"("effective_hz_max": null, "max_observation_gap_sec": null, "fresh_count": 0, "stale_count": 0, )"
            R"("missing_count": 0}, "LIGHTS_SIGNS": {"subscribed_dataref_count": 0, "observed_dataref_count": 0, )"
            R"("never_observed_count": 0, "effective_hz_min": null, "effective_hz_median": null, )"
            R"("effective_hz_max": null, "max_observation_gap_sec": null, "fresh_count": 0, "stale_count": 0, )"
            R"("missing_count": 0}, "BRAKES": {"subscribed_dataref_count": 0, "observed_dataref_count": 0, )"
            R"("never_observed_count": 0, "effective_hz_min": null, "effective_hz_median": null, )"
            R"("effective_hz_max": null, "max_observation_gap_sec": null, "fresh_count": 0, "stale_count": 0, )"
            R"("missing_count": 0}, "ANTI_ICE": {"subscribed_dataref_count": 0, "observed_dataref_count": 0, )"
            R"("never_observed_count": 0, "effective_hz_min": null, "effective_hz_median": null, )"
            R"("effective_hz_max": null, "max_observation_gap_sec": null, "fresh_count": 0, "stale_count": 0, )"
            R"("missing_count": 0}, "AUTOPILOT": {"subscribed_dataref_count": 0, "observed_dataref_count": 0, )"
            R"("never_observed_count": 0, "effective_hz_min": null, "effective_hz_median": null, )"
            R"("effective_hz_max": null, "max_observation_gap_sec": null, "fresh_count": 0, "stale_count": 0, )"
            R"("missing_count": 0}, "REVERSERS": {"subscribed_dataref_count": 0, "observed_dataref_count": 0, )"
            R"("never_observed_count": 0, "effective_hz_min": null, "effective_hz_median": null, )"
            R"("effective_hz_max": null, "max_observation_gap_sec": null, "fresh_count": 0, "stale_count": 0, )"
            R"("missing_count": 0}, "NAVIGATION": {"subscribed_dataref_count": 0, "observed_dataref_count": 0, )"
            R"("never_observed_count": 0, "effective_hz_min": null, "effective_hz_median": null, )"
            R"("effective_hz_max": null, "max_observation_gap_sec": null, "fresh_count": 0, "stale_count": 0, )"
            R"("missing_count": 0}, "OTHER_SYSTEM": {"subscribed_dataref_count": 0, "observed_dataref_count": 0, )"
            R"("never_observed_count": 0, "effective_hz_min": null, "effective_hz_median": null, )"
            R"("effective_hz_max": null, "max_observation_gap_sec": null, "fresh_count": 0, "stale_count": 0, )"
            R"("missing_count": 0}}, "per_dataref": [{"index": 0, "dataref": "sim/flightmodel/position/latitude", )"
            R"("group": "CORE_MOTION", "criticality": "critical", "expected_subscription_hz": 20, )"
            R"("freshness_limit_sec": 2.5, "profile_specific": false, "observation_count": 3, )"
            R"("first_observed_offset_sec": 0.25, "last_observed_offset_sec": 0.375, )"
            R"("effective_observation_hz": 16.0, "last_gap_sec": 0.125, "max_gap_sec": 0.125, )"
            R"("current_age_sec": 0.375, "source_generation": 1, "aircraft_identity_generation": 2, )"
            R"("profile_generation": 3, "freshness_status": "fresh"}, {"index": 1, )"
            R"("dataref": "laminar/b738/engn_n1", "group": "ENGINE", "criticality": "lifecycle", )"
            R"("expected_subscription_hz": 20, "freshness_limit_sec": 2.5, "profile_specific": true, )"
            R"("observation_count": 1, "first_observed_offset_sec": 0.25, "last_observed_offset_sec": 0.25, )"
            R"("effective_observation_hz": null, "last_gap_sec": null, "max_gap_sec": 0.0, )"
            R"("current_age_sec": null, "source_generation": null, "aircraft_identity_generation": null, )"
            R"("profile_generation": null, "freshness_status": "missing"}], )"
            R"("critical_fields": {"lat": {"selected_raw_source": "sim/flightmodel/position/latitude", )"
            R"("selected_source_mode": "rref", "raw_sources": ["sim/flightmodel/position/latitude"], )"
            R"("effective_observation_hz": 16.0, "current_age_sec": 0.375, "max_observed_gap_sec": 0.125, )"
            R"("freshness_status": "fresh", "source_generation": 1, "identity_generation": 2, )"
            R"("profile_generation": 3, "current_source_generation": 1, "current_identity_generation": 2, )"
            R"("current_profile_generation": 3, "authority_used": false}, "lon": {"selected_raw_source": null, )"
            R"("selected_source_mode": null, "raw_sources": ["sim/flightmodel/position/longitude"], )"
            R"("effective_observation_hz": null, "current_age_sec": null, "max_observed_gap_sec": null, )"
            R"("freshness_status": "missing", "source_generation": null, "identity_generation": null, )"
            R"("profile_generation": null, "current_source_generation": 1, "current_identity_generation": 2, )"
            R"("current_profile_generation": 3, "authority_used": false}, )"
            R"("on_ground": {"selected_raw_source": null, "selected_source_mode": null, )"
            R"("raw_sources": ["sim/flightmodel/failures/onground_any"], "effective_observation_hz": null, )"
            R"("current_age_sec": null, "max_observed_gap_sec": null, "freshness_status": "missing", )"
            R"("source_generation": null, "identity_generation": null, "profile_generation": null, )"
            R"("current_source_generation": 1, "current_identity_generation": 2, "current_profile_generation": 3, )"
            R"("authority_used": false}, "wow": {"selected_raw_source": null, "selected_source_mode": null, )"
            R"("raw_sources": ["sim/flightmodel2/gear/on_ground[0]", "sim/flightmodel2/gear/on_ground[1]", )"
            R"("sim/flightmodel2/gear/on_ground[2]"], "effective_observation_hz": null, "current_age_sec": null, )"
            R"("max_observed_gap_sec": null, "freshness_status": "missing", "source_generation": null, )"
            R"("identity_generation": null, "profile_generation": null, "current_source_generation": 1, )"
            R"("current_identity_generation": 2, "current_profile_generation": 3, "authority_used": false}, )"
            R"("ias_kts": {"selected_raw_source": null, "selected_source_mode": null, )"
            R"("raw_sources": ["sim/cockpit2/gauges/indicators/airspeed_kts_pilot"], )"
            R"("effective_observation_hz": null, "current_age_sec": null, "max_observed_gap_sec": null, )"
            R"("freshness_status": "missing", "source_generation": null, "identity_generation": null, )"
            R"("profile_generation": null, "current_source_generation": 1, "current_identity_generation": 2, )"
            R"("current_profile_generation": 3, "authority_used": false}, "gs_kts": {"selected_raw_source": null, )"
            R"("selected_source_mode": null, "raw_sources": ["sim/flightmodel/position/groundspeed"], )"
            R"("effective_observation_hz": null, "current_age_sec": null, "max_observed_gap_sec": null, )"
            R"("freshness_status": "missing", "source_generation": null, "identity_generation": null, )"
            R"("profile_generation": null, "current_source_generation": 1, "current_identity_generation": 2, )"
            R"("current_profile_generation": 3, "authority_used": false}, "vs_fpm": {"selected_raw_source": null, )"
            R"("selected_source_mode": null, "raw_sources": ["sim/flightmodel/position/vh_ind_fpm"], )"
            R"("effective_observation_hz": null, "current_age_sec": null, "max_observed_gap_sec": null, )"
            R"("freshness_status": "missing", "source_generation": null, "identity_generation": null, )"
            R"("profile_generation": null, "current_source_generation": 1, "current_identity_generation": 2, )"
            R"("current_profile_generation": 3, "authority_used": false}, )"
            R"("radio_alt_ft": {"selected_raw_source": null, "selected_source_mode": null, )"
            R"("raw_sources": ["sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot"], )"
            R"("effective_observation_hz": null, "current_age_sec": null, "max_observed_gap_sec": null, )"
            R"("freshness_status": "missing", "source_generation": null, "identity_generation": null, )"
            R"("profile_generation": null, "current_source_generation": 1, "current_identity_generation": 2, )"
            R"("current_profile_generation": 3, "authority_used": false}, )"
            R"("alt_agl_ft": {"selected_raw_source": null, "selected_source_mode": null, )"
            R"("raw_sources": ["sim/flightmodel/position/y_agl"], "effective_observation_hz": null, )"
            R"("current_age_sec": null, "max_observed_gap_sec": null, "freshness_status": "missing", )"
            R"("source_generation": null, "identity_generation": null, "profile_generation": null, )"
            R"("current_source_generation": 1, "current_identity_generation": 2, "current_profile_generation": 3, )"
            R"("authority_used": false}, "source_sim_time": {"selected_raw_source": null, )"
            R"("selected_source_mode": null, "raw_sources": ["sim/time/total_running_time_sec"], )"
            R"("effective_observation_hz": null, "current_age_sec": null, "max_observed_gap_sec": null, )"
            R"("freshness_status": "missing", "source_generation": null, "identity_generation": null, )"
            R"("profile_generation": null, "current_source_generation": 1, "current_identity_generation": 2, )"
            R"("current_profile_generation": 3, "authority_used": false}, )"
            R"("loc_dev_dots": {"selected_raw_source": null, "selected_source_mode": null, )"
            R"("raw_sources": ["sim/cockpit/radios/nav1_hdef_dot"], "effective_observation_hz": null, )"
            R"("current_age_sec": null, "max_observed_gap_sec": null, "freshness_status": "missing", )"
            R"("source_generation": null, "identity_generation": null, "profile_generation": null, )"
            R"("current_source_generation": 1, "current_identity_generation": 2, "current_profile_generation": 3, )"
            R"("authority_used": false}, "gs_dev_dots": {"selected_raw_source": null, )"
            R"("selected_source_mode": null, "raw_sources": ["sim/cockpit/radios/nav1_vdef_dot"], )"
            R"("effective_observation_hz": null, "current_age_sec": null, "max_observed_gap_sec": null, )"
            R"("freshness_status": "missing", "source_generation": null, "identity_generation": null, )"
            R"("profile_generation": null, "current_source_generation": 1, "current_identity_generation": 2, )"
            R"("current_profile_generation": 3, "authority_used": false}}, )"
            R"("top_slowest_effective_hz": [{"dataref": "sim/flightmodel/position/latitude", )"
            R"("group": "CORE_MOTION", "criticality": "critical", "effective_observation_hz": 16.0}], )"
            R"("top_largest_observation_gap": [{"dataref": "sim/flightmodel/position/latitude", )"
            R"("group": "CORE_MOTION", "criticality": "critical", "max_gap_sec": 0.125}, )"
            R"({"dataref": "laminar/b738/engn_n1", "group": "ENGINE", "criticality": "lifecycle", )"
            R"("max_gap_sec": 0.0}], )"
            R"("top_oldest_current_observation": [{"dataref": "sim/flightmodel/position/latitude", )"
            R"("group": "CORE_MOTION", "criticality": "critical", "current_age_sec": 0.375}], )"
            R"("resubscribe": {"interval_sec": 5.0, "requested_hz": 20, "cycle_count": 0, )"
            R"("requested_dataref_count": 0, "sendto_success_count": 0, "sendto_error_count": 0, )"
            R"("cycle_duration_ms": {"count": 0, "min": null, "mean": null, "p50": null, "p95": null, "p99": null, )"
            R"("max": null, "percentile_sample_count": 0, "percentile_sample_limit": 2048}, )"
            R"("refresh_end_to_next_datagram_ms": {"count": 0, "min": null, "mean": null, "p50": null, )"
            R"("p95": null, "p99": null, "max": null, "percentile_sample_count": 0, )"
            R"("percentile_sample_limit": 2048}, "receive_gap_overlapping_refresh_ms": {"count": 0, "min": null, )"
            R"("mean": null, "p50": null, "p95": null, "p99": null, "max": null, "percentile_sample_count": 0, )"
            R"("percentile_sample_limit": 2048}, "largest_receive_gap_overlapping_refresh_ms": null, )"
            R"("critical_max_age_before_refresh_sec": null, )"
            R"("critical_max_age_after_first_post_refresh_packet_sec": null}, "recent_windows": [], )"
            R"("trend": {"classification": "not_evaluable", "reason": "at_least_four_complete_windows_required"}, )"
            R"("thread_cpu": {"measurement": "available", "listener_thread_cpu_sec": 0.5, "wall_sec": 0.75, )"
            R"("approx_listener_thread_cpu_percent": 66.666667}, "socket": {"bind_address": "127.0.0.1:49001", )"
            R"("so_rcvbuf_bytes": 212992}, "generations": {"source_generation": 1, )"
            R"("aircraft_identity_generation": 2, "profile_generation": 3, "observation_stats_reset_count": 0}, )"
            R"("boundedness": {"per_dataref_records": 2, "timing_sample_limit_per_metric": 2048, )"
            R"("recent_window_count": 0, "recent_window_limit": 24, "top_n_limit": 20, )"
            R"("per_packet_history": false}, "existing_log_queue": {"current_size": 4, "max_observed_size": 6, )"
            R"("pre_existing_unbounded_queue_changed": true}, )"
            R"("limitations": ["udp_kernel_drop_count_not_directly_observable", "semantic_freshness_unchanged", )"
            R"("diagnostics_only_no_authority", "percentiles_use_bounded_recent_samples"]})");
}

// Counts datagrams by kind and measures gaps, without any plan configured, since these figures
// need none. The udp series runs over all kinds, while the rref series only compares RREF
// datagrams with each other.
TEST_F(RrefLoadDiagnosticsTest, DatagramKindsAndGaps) {
  diag_.datagram_received("data", 10, 10.0);
  diag_.datagram_received("rref", 20, 10.125);  // the first RREF gap needs an earlier RREF datagram
  diag_.datagram_received("RREF", 30, 10.375);  // kinds compare exactly: unknown
  // A negative size still counts as a datagram but adds no bytes. The RREF bytes are therefore 20
  // + 0 + 8 = 28, and the total is 10 + 20 + 30 + 0 + 8 = 68.
  diag_.datagram_received("rref", -4, 10.625);
  diag_.datagram_received("rref", 8, 10.5);     // an earlier time: a 0.0 gap, and the new reference
  const Json doc = snap(11.0);
  EXPECT_EQ(dumps(doc["datagrams"]),
            R"({"udp_datagrams_received_total": 5, "udp_bytes_received_total": 68, "rref_datagrams_received": 3, )"
            R"("rref_bytes_received": 28, "data_datagrams_received": 1, "data_bytes_received": 10, )"
            R"("unknown_datagrams_received": 1, "socket_timeout_count": 0, "socket_error_count": 0, )"
            R"("udp_packet_drop_count": "not_directly_observable"})");
  // The gaps are 125, 250, 250 and 0 ms, with mean 625 / 4 = 156.25 and median (125 + 250) / 2 =
  // 187.5. The thresholds are strict, so the two gaps of exactly 250 ms count as over 100 ms but
  // not as over 250 ms.
  EXPECT_EQ(dumps(doc["interarrival_ms"]["udp"]),
            R"({"count": 4, "min": 0.0, "mean": 156.25, "p50": 187.5, "p95": 250.0, "p99": 250.0, "max": 250.0, )"
            R"("percentile_sample_count": 4, "percentile_sample_limit": 2048, "gap_gt_50ms": 3, "gap_gt_100ms": 3, )"
            R"("gap_gt_250ms": 0, "gap_gt_500ms": 0, "gap_gt_1000ms": 0, "gap_gt_2500ms": 0})");
  // Three RREF datagrams make two gaps: 500 ms from 10.125 to 10.625, passing over the datagram of
  // unknown kind in between, and then the 0.0 for the step back in time.
  EXPECT_EQ(dumps(doc["interarrival_ms"]["rref"]["count"]), "2");
  EXPECT_EQ(doc["interarrival_ms"]["rref"]["max"], 500.0);
}

// Feeds odd counts, durations and names to the recording calls and checks which are clamped, kept
// or dropped. Received is not called here, so the counters that belong to it must stay at zero.
TEST_F(RrefLoadDiagnosticsTest, EntriesTimingsAndOutputCounters) {
  configure({{1, "a"}, {2, "b"}});
  // The recognized total takes the length of the list, so index 9 is counted in it although the
  // plan has no such entry. It gets no row in per_dataref, whose rows come from the plan alone.
  diag_.rref_entries(5, std::vector<std::int64_t>{1, 9, 1}, 2, 100.5);
  // Negative counts are taken as 0, so the totals stay at 5, 3 and 2. The call is still a sample
  // for entries_per_datagram, which is why the minimum there becomes 0.0.
  diag_.rref_entries(-3, std::vector<std::int64_t>{}, -1, 100.6);
  diag_.timing("rref_parse_ms", 0.8);
  diag_.timing("rref_parse_ms", -1.0);  // stored unchanged
  // A NaN is dropped before it reaches the statistics, so the count below is 2, from 0.8 and -1.0.
  // Had it been stored, it would have spoiled the mean and the ordering that percentiles rely on.
  diag_.timing("rref_parse_ms", std::numeric_limits<double>::quiet_NaN());
  // This name is not among the processing_ms keys; the whole document mentions it only under the
  // stage limitations.
  diag_.timing("launcher_profile_application_ms", 3.0);
  diag_.core_snapshot_suppressed();
  // An RREF datagram that produces no sample raises rref_datagrams_without_normalized_sample. The
  // "data" one below doesn't, so the expected count is 1 and not 2.
  diag_.datagram_processed({.kind = "rref", .emitted = false, .duration_ms = -2.0, .now = 100.7});
  diag_.datagram_processed({.kind = "data", .emitted = false, .duration_ms = 1.0, .now = 100.8});
  diag_.datagram_processed({.kind = "data", .emitted = true, .duration_ms = 1.0, .now = 100.9});
  const Json doc = snap(101.0);
  EXPECT_EQ(dumps(doc["rref_entries"]["received_total"]) + dumps(doc["rref_entries"]["recognized"]) +
                dumps(doc["rref_entries"]["unknown_index"]),
            "532");
  EXPECT_EQ(doc["rref_entries"]["entries_per_datagram"]["min"], 0.0);
  EXPECT_EQ(doc["per_dataref"][0]["observation_count"], 2);  // observed twice at one time
  EXPECT_EQ(doc["per_dataref"][0]["last_gap_sec"], 0.0);
  EXPECT_EQ(doc["per_dataref"][1]["observation_count"], 0);
  EXPECT_EQ(dumps(doc["processing_ms"]["rref_parse_ms"]["count"]) + " " + dumps(doc["processing_ms"]["rref_parse_ms"]["min"]),
            "2 -1.0");
  EXPECT_EQ(doc["processing_ms"]["total_datagram_processing_ms"]["min"], -2.0);
  // The capture runs from 100.0 to 101.0, so each rate equals its counter: 5 entries and 1 emitted
  // sample per second. The datagram rate is 0.0 because it rests on datagram_received, which this
  // test never calls, and not on datagram_processed.
  EXPECT_EQ(dumps(doc["output"]),
            R"({"normalized_samples_emitted": 1, "normalized_listener_packet_count": 9, )"
            R"("rref_datagrams_without_normalized_sample": 1, "rref_core_snapshot_not_ready_count": 1, )"
            R"("rref_datagrams_per_sec": 0.0, "rref_entries_per_sec": 5.0, "normalized_samples_per_sec": 1.0})");
}

// Entries are folded into the per-dataref records in batches of a few thousand; a read
// must count each entry once whether it is folded or still held, and a generation change
// drops both. 200 indices (numbered densely, or sparsely at a stride); datagram k at
// 100.25 + 0.25 k (2.0 s late from k = 40 on), carrying every one but the second, which
// comes on even k only, and two indices not subscribed.
TEST_F(RrefLoadDiagnosticsTest, PerDatarefFiguresAcrossBatchedFolds) {
  // One scenario: how many datagrams to send, after how many of them the generation changes, and
  // how far apart the indices are numbered. The two strings hold the expected figures for the
  // first two rows of per_dataref.
  struct Case {
    const char* name;
    int datagrams;
    int generation_change_after;  // -1: none
    std::int64_t stride;
    const char* index0;           // count, first offset, last offset, last gap, max gap
    const char* index1;
  };
  // Offsets are 0.25 + 0.25 k, plus 1.75 from k = 40. The step from 39 to 40 is thus 2.0 s, and
  // for index 1, seen at 38 and then 40, it is 2.25 s. A change after 21 datagrams leaves k = 21
  // to 59: 39 observations, the first at 0.25 + 5.25 = 5.5. Index 1 keeps the 19 even ones from 22
  // to 58, the first at 5.75.
  const Case cases[] = {
      {"all held", 10, -1, 1, "10 0.25 2.5 0.25 0.25", "5 0.25 2.25 0.5 0.5"},
      {"folded three times, the rest held", 60, -1, 1, "60 0.25 16.75 0.25 2.0", "30 0.25 16.5 0.5 2.25"},
      {"a change just after a fold", 60, 21, 1, "39 5.5 16.75 0.25 2.0", "19 5.75 16.5 0.5 2.25"},
      {"a change with entries held", 60, 25, 1, "35 6.5 16.75 0.25 2.0", "17 6.75 16.5 0.5 2.25"},
      {"sparse numbering", 60, 25, 1000, "35 6.5 16.75 0.25 2.0", "17 6.75 16.5 0.5 2.25"},
  };
  // All cases run on the same diag_, so each configure must also clear the records of the case
  // before. If it didn't, the second case would report 70 observations instead of 60.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::int64_t, std::string>> plan;
    // With a stride of 1000 the indices run from 0 to 199000, so a lookup can't simply use the
    // index as a position in a compact table of 200 rows. The expected figures equal those of the
    // dense case with the same change.
    for (std::int64_t i = 0; i < 200; ++i) plan.emplace_back(i * c.stride, "d" + std::to_string(i));
    configure(plan);
    for (int k = 0; k < c.datagrams; ++k) {
      // Both extra indices lie outside the plan, one below it and one above its last index, (200 -
      // 1) * stride. They make a datagram 202 entries long on even k and 201 on odd k, so 10
      // datagrams carry 2015 entries and 60 carry 12090.
      std::vector<std::int64_t> indices = {-1, 200 * c.stride + 1};
      for (std::int64_t i = 0; i < 200; ++i) {
        if (i != 1 || k % 2 == 0) indices.push_back(i * c.stride);
      }
      rref(100.25 + 0.25 * k + (k >= 40 ? 1.75 : 0.0), indices);
      // The triple is new because k is never -1, so this counts as a change and drops what was
      // recorded so far, including the datagram just sent. It comes after rref on purpose:
      // counting starts with datagram k + 1.
      if (k + 1 == c.generation_change_after) diag_.bind_generation(std::vector<std::int64_t>{1, 2, k});
      if (k == c.datagrams / 2) (void)snap(200.0);  // a read in between changes nothing
      // Binds a triple right after the first datagram. In the first case no triple was bound
      // before, and all 10 observations are still expected: a first binding is not a change and
      // must not drop the entries that arrived ahead of it.
      if (k == 0) diag_.bind_generation(std::vector<std::int64_t>{1, 2, -1});
    }
    const Json doc = snap(200.0);
    // Joins five figures of one row into a string in the same order as the case table. The row is
    // the position in the plan, not the index, so row 1 is index 1000 in the sparse case.
    const auto figures = [&](std::size_t row) {
      const Json& r = doc["per_dataref"][row];
      return dumps(r["observation_count"]) + " " + dumps(r["first_observed_offset_sec"]) + " " +
             dumps(r["last_observed_offset_sec"]) + " " + dumps(r["last_gap_sec"]) + " " + dumps(r["max_gap_sec"]);
    };
    EXPECT_EQ(figures(0), c.index0);
    EXPECT_EQ(figures(1), c.index1);
    // The last row was sent in the same datagrams as the first, so equal counts show that no
    // entries at the end of a datagram were lost where a batch boundary falls inside it.
    EXPECT_EQ(doc["per_dataref"][199]["observation_count"], doc["per_dataref"][0]["observation_count"]);
  }
}

// Follows windows from their closing to their eviction. A window is closed by a processed datagram
// and not by a timer or a read, so its length is at least 10 s and has no upper limit.
TEST_F(RrefLoadDiagnosticsTest, WindowsCloseOnTheFirstDatagramTenSecondsIn) {
  rref(105.0, {}, 2.0, 0.4);
  rref(109.999, {}, 4.0);
  // 10 s have passed at this read, yet the list is empty, because the last processed datagram came
  // at 109.999. Reading must not close a window, or the number of windows would depend on how
  // often someone looks.
  EXPECT_EQ(dumps(snap(110.0)["recent_windows"]), "[]");
  cpu_ = 1.5;
  // The datagram that closes the window belongs to it: 3 datagrams in 10 s give 0.3 per second,
  // and the durations 2, 4 and 6 give a mean of 4.0 and a maximum of 6.0. The CPU reading must be
  // set before this call, as 1.5 s over 10 s gives the 15.0 percent.
  rref(110.0, {}, 6.0);
  const Json windows = snap(110.0)["recent_windows"];
  EXPECT_EQ(dumps(windows),
            R"([{"wall_sec": 10.0, "rref_datagrams_per_sec": 0.3, "rref_entries_per_sec": 0.0, )"
            R"("normalized_samples_per_sec": 0.3, "mean_processing_ms": 4.0, "max_processing_ms": 6.0, )"
            R"("critical_field_max_age_sec": 0.4, "stale_critical_field_count": 0, "resubscribe_cycles": 0, )"
            R"("listener_thread_cpu_sec": 1.5, "approx_listener_thread_cpu_percent": 15.0}])");
  // A long silence is one long window; an infinite duration nulls its processing figures.
  cpu_ = std::nullopt;
  // Only the processed call is made, so the window from 110.0 to 155.0 has an RREF rate of 0.0 but
  // one sample, 1 / 45 = 0.022222. Its critical age is 0.0 again rather than 0.4, since each
  // window collects its own maximum. With no CPU reading, both CPU figures are null.
  diag_.datagram_processed({.kind = "rref", .emitted = true, .duration_ms = std::numeric_limits<double>::infinity(),
                            .stale_critical_count = 3, .now = 155.0});
  EXPECT_EQ(dumps(snap(155.0)["recent_windows"][1]),
            R"({"wall_sec": 45.0, "rref_datagrams_per_sec": 0.0, "rref_entries_per_sec": 0.0, )"
            R"("normalized_samples_per_sec": 0.022222, "mean_processing_ms": null, "max_processing_ms": null, )"
            R"("critical_field_max_age_sec": 0.0, "stale_critical_field_count": 3, "resubscribe_cycles": 0, )"
            R"("listener_thread_cpu_sec": null, "approx_listener_thread_cpu_percent": null})");
  // The first of these comes 10 s after the window closed at 155.0 and the others follow at the
  // same distance, so each closes one window. That makes 30 in all, of which the newest 24 are
  // kept and the oldest 6 dropped.
  for (int i = 0; i < 28; ++i) rref(165.0 + 10.0 * i, {});
  const Json doc = snap(500.0);
  EXPECT_EQ(doc["recent_windows"].size(), 24u);
  EXPECT_EQ(doc["recent_windows"][0]["wall_sec"], 10.0);  // the 45 s window has gone
  EXPECT_EQ(doc["boundedness"]["recent_window_count"], 24);
  // The windows still held are alike, with the same duration and rate in each, and there are more
  // than the four that an evaluation needs.
  EXPECT_EQ(doc["trend"]["classification"], "no_sustained_growth_signal");
}

// Measures two resubscribe cycles against the datagrams around them. The times are multiples of
// 1/16 s, which a double holds exactly, so the millisecond figures need no tolerance.
TEST_F(RrefLoadDiagnosticsTest, ResubscribeCycleMeasurements) {
  // This datagram comes before the cycle and gives the overlapping gap its start. From 200.0 to
  // the next datagram at 200.6875 is 687.5 ms, a span that contains the whole refresh from 200.5
  // to 200.625.
  diag_.datagram_received("rref", 10, 200.0);
  diag_.begin_resubscribe(200.5, 0.4);
  diag_.end_resubscribe({.requested = 40, .success = 39, .errors = 1, .duration_ms = 125.0, .now = 200.625});
  // The delay after the refresh is counted from its end, so it is 200.6875 - 200.625 = 62.5 ms.
  diag_.datagram_received("rref", 10, 200.6875);
  // The critical age of the first datagram processed after a refresh is kept next to the 0.4 given
  // to begin_resubscribe, so the document shows the age before and after the cycle.
  diag_.datagram_processed({.kind = "rref", .emitted = true, .duration_ms = 1.0, .critical_max_age_sec = 0.7,
                            .now = 200.6875});
  // A cycle before any later datagram: the delay is measured, the overlap gap runs from the last datagram.
  diag_.end_resubscribe({.requested = -3, .success = 0, .errors = 0, .duration_ms = -5.0, .now = 201.0});
  // A datagram of any kind ends the wait, here one of kind "unknown": 201.25 - 201.0 = 250 ms. The
  // overlap count checked below stays at 1, so this second cycle, which had no begin_resubscribe,
  // contributes a delay but no overlapping gap.
  diag_.datagram_received("unknown", 10, 201.25);
  const Json r = snap(202.0)["resubscribe"];
  // The second cycle is counted although its request count was negative. The -3 is taken as 0, so
  // the requested total stays at 40.
  EXPECT_EQ(dumps(r["cycle_count"]) + " " + dumps(r["requested_dataref_count"]) + " " +
                dumps(r["sendto_success_count"]) + " " + dumps(r["sendto_error_count"]),
            "2 40 39 1");
  // The cycle duration of -5.0 is clamped to 0.0, unlike the stage timings, which store a negative
  // value as it is.
  EXPECT_EQ(dumps(r["cycle_duration_ms"]["min"]) + " " + dumps(r["cycle_duration_ms"]["max"]), "0.0 125.0");
  EXPECT_EQ(dumps(r["refresh_end_to_next_datagram_ms"]["min"]) + " " + dumps(r["refresh_end_to_next_datagram_ms"]["max"]),
            "62.5 250.0");
  EXPECT_EQ(dumps(r["receive_gap_overlapping_refresh_ms"]["count"]), "1");
  EXPECT_EQ(r["largest_receive_gap_overlapping_refresh_ms"], 687.5);
  EXPECT_EQ(r["critical_max_age_before_refresh_sec"], 0.4);
  EXPECT_EQ(r["critical_max_age_after_first_post_refresh_packet_sec"], 0.7);

  // The maximum only rises: the later 3 and -1 leave it at 7. The current size comes from the
  // snapshot inputs instead, where a negative value is reported as 0.
  diag_.observe_log_queue_size(7);
  diag_.observe_log_queue_size(3);
  diag_.observe_log_queue_size(-1);
  XPlaneRrefLoadSnapshotInputs in;
  in.log_queue_current_size = -3;
  in.now = 202.0;
  EXPECT_EQ(dumps(diag_.snapshot(in)["existing_log_queue"]),
            R"({"current_size": 0, "max_observed_size": 7, "pre_existing_unbounded_queue_changed": true})");
}

// Covers what survives each kind of change. A rejected configure leaves the profile unset, a
// generation change drops only the per-dataref history, and a reset clears the counters but keeps
// the plan.
TEST_F(RrefLoadDiagnosticsTest, ConfigureAndGenerationBinding) {
  const Json not_a_mapping = Json::array();
  XPlaneRrefLoadConfigure bad;
  // The inventory must be a JSON object. An array is refused with an error value rather than an
  // exception, and the null profile checked next shows that the refused call left no profile
  // behind.
  bad.inventory = &not_a_mapping;
  EXPECT_EQ(diag_.configure(bad)->kind_name, "ValueError");
  EXPECT_EQ(snap(100.0)["profile"], nullptr);

  configure({{7, "first"}, {8, "laminar/b738/engn_n1"}, {7, "second"}});
  rref(100.5, {7, 8});
  diag_.socket_error();
  const std::array<std::int64_t, 3> triple = {1, 2, 3};
  // The first binding keeps the observations already recorded, and repeating an equal triple does
  // nothing. The observation count therefore stays at 1 and the reset count at 0.
  diag_.bind_generation(triple);
  diag_.bind_generation(triple);
  Json doc = snap(101.0);
  EXPECT_EQ(doc["per_dataref"].size(), 2u);
  EXPECT_EQ(doc["per_dataref"][0]["dataref"], "second");  // the later entry, in the first one's place
  EXPECT_EQ(doc["per_dataref"][1]["profile_specific"], true);
  EXPECT_EQ(doc["per_dataref"][0]["observation_count"], 1);
  EXPECT_EQ(doc["generations"]["observation_stats_reset_count"], 0);

  // Each of these two calls differs from the binding before it, so the reset count goes up by one
  // each time and ends at 2. The snapshot's own generation inputs play no part in this count.
  diag_.bind_generation(std::vector<std::int64_t>{1, 2, 4});
  diag_.bind_generation(std::vector<std::int64_t>{1, 2});  // another length is a change too
  doc = snap(101.0);
  EXPECT_EQ(doc["generations"]["observation_stats_reset_count"], 2);
  EXPECT_EQ(doc["per_dataref"][0]["observation_count"], 0);
  EXPECT_EQ(doc["datagrams"]["rref_datagrams_received"], 1);  // everything else runs on

  // The clock is moved first because reset reads it for the new origin. A snapshot at 104.0 then
  // covers 1.0 s instead of 4.0 s.
  mono_ = 103.0;
  diag_.reset();
  doc = snap(104.0);
  EXPECT_EQ(doc["capture_duration_sec"], 1.0);
  EXPECT_EQ(doc["datagrams"]["socket_error_count"], 0);
  // The plan outlives the reset, so recording can go on without another configure.
  EXPECT_EQ(doc["per_dataref"].size(), 2u);
  EXPECT_EQ(doc["generations"]["observation_stats_reset_count"], 0);
  EXPECT_EQ(doc["capture_duration_sec"], snap(102.0)["capture_duration_sec"].get<double>() + 1.0);  // clamped at 0.0
  // A snapshot at 102.0 lies before the origin of 103.0, so the duration is 0.0. The rate is then
  // null, which avoids a division by zero and keeps "not known" apart from a true rate of 0.0.
  EXPECT_EQ(snap(102.0)["output"]["rref_datagrams_per_sec"], nullptr);
}

// Checks how each critical field picks its raw source, and where its age, status and generation
// come from when the sources are duplicated, overridden, unobserved or not in the plan.
TEST_F(RrefLoadDiagnosticsTest, CriticalFieldSourceChoice) {
  XPlaneRrefLoadConfigure args;
  // Indices 3 and 4 name the same dataref, but only 4 is observed below. The latitude fields must
  // find that observation and report age 0.5 and generation 4, rather than stop at index 3 and
  // report it missing.
  args.index_to_dataref = {{0, "sim/flightmodel2/gear/on_ground[0]"}, {1, "sim/flightmodel2/gear/on_ground[1]"},
                           {2, "sim/flightmodel2/gear/on_ground[2]"}, {3, "sim/flightmodel/position/latitude"},
                           {4, "sim/flightmodel/position/latitude"}, {5, "my/ias"}};
  args.policy_for_dataref = policy_for;
  // An entry here replaces the built-in source list of that field, and an empty list leaves
  // "gs_kts" with no source to choose. A name that isn't built in, such as "extra", becomes an
  // additional field.
  args.critical_sources = {{"ias_kts", {"my/ias"}}, {"gs_kts", {}}, {"extra", {"sim/flightmodel/position/latitude"}}};
  ASSERT_EQ(diag_.configure(args), std::nullopt);
  XPlaneRrefFieldObservations observations;
  // Two of the three gear sources have observations, and the newer one, at 99.9, is expected to be
  // selected for "wow" with an age of 0.1. The third has none and does not prevent a choice.
  observations[0] = XPlaneRrefFieldObservation{.observed_monotonic = 99.7};
  observations[1] = XPlaneRrefFieldObservation{.observed_monotonic = 99.9};
  observations[4] = XPlaneRrefFieldObservation{.observed_monotonic = 99.5, .source_generation = 4};
  // The number 1 is not accepted as a fresh flag, so the gear source is "stale" despite it; only a
  // JSON true gives "fresh". The entries for "lon" and "ias_kts" name a source themselves, and
  // that name is used as given.
  const Json freshness = parse_json(
      R"({"sim/flightmodel2/gear/on_ground[1]": {"fresh": 1}, "lon": {"source": "not/subscribed", "fresh": true},)"
      R"( "ias_kts": {"source": "my/ias", "source_mode": {"kind": "alias"}}})");
  const Json fields = snap(100.0, &observations, &freshness)["critical_fields"];
  const auto brief = [&](const char* field) {
    const Json& f = fields[field];
    return dumps(f["selected_raw_source"]) + " " + dumps(f["current_age_sec"]) + " " +
           dumps(f["freshness_status"]) + " " + dumps(f["source_generation"]) + " " + dumps(f["raw_sources"]);
  };
  EXPECT_EQ(brief("wow"),
            R"("sim/flightmodel2/gear/on_ground[1]" 0.1 "stale" 0 ["sim/flightmodel2/gear/on_ground[0]", )"
            R"("sim/flightmodel2/gear/on_ground[1]", "sim/flightmodel2/gear/on_ground[2]"])");
  EXPECT_EQ(brief("lat"), R"("sim/flightmodel/position/latitude" 0.5 "stale" 4 ["sim/flightmodel/position/latitude"])");
  // The named source is not in the plan, so age and generation are null, yet the status follows
  // the field's own flag. The raw_sources list still shows the configured candidates and not the
  // source that was named.
  EXPECT_EQ(brief("lon"), R"("not/subscribed" null "fresh" null ["sim/flightmodel/position/longitude"])");
  // The freshness entry selects "my/ias", but index 5 has no observation, so the field is
  // "missing". Selecting a source doesn't by itself imply that there is data for it.
  EXPECT_EQ(brief("ias_kts"), R"("my/ias" null "missing" null ["my/ias"])");
  // The source mode is passed through as whatever JSON value it holds, here an object instead of a
  // string.
  EXPECT_EQ(dumps(fields["ias_kts"]["selected_source_mode"]), R"({"kind": "alias"})");
  EXPECT_EQ(brief("gs_kts"), R"(null null "missing" null [])");
  // The 12 built-in fields plus "extra". Overriding "ias_kts" and "gs_kts" changes their sources
  // but adds no fields.
  EXPECT_EQ(fields.size(), 13u);
  EXPECT_EQ(fields.items().begin().key(), "lat");
  EXPECT_EQ(brief("extra"), R"("sim/flightmodel/position/latitude" 0.5 "stale" 4 ["sim/flightmodel/position/latitude"])");
}

// A snapshot never mixes counters from before and after one recording call, and recording
// goes on while documents are summarised.
TEST(RrefLoadDiagnosticsConcurrencyTest, ConcurrentRecordingAndSnapshots) {
  // Built without test clocks, since real threads run here. The checks below rest on counts and
  // not on elapsed times, so they hold at any speed.
  XPlaneRrefLoadDiagnostics diag;
  XPlaneRrefLoadConfigure args;
  for (std::int64_t i = 0; i < 50; ++i) args.index_to_dataref.emplace_back(i, "d" + std::to_string(i));
  args.policy_for_dataref = policy_for;
  // This ASSERT must stay ahead of the threads. It returns from the test on failure, and
  // destroying a std::thread that is still joinable ends the process.
  ASSERT_EQ(diag.configure(args), std::nullopt);
  std::atomic<bool> done{false};
  std::thread recorder([&] {
    diag.begin_listener_thread();
    const std::vector<std::int64_t> indices = {1, 2, 3, 4};
    for (int i = 0; i < 3000; ++i) {
      // Each datagram has 37 bytes, 5 + 8 * 4. Any total made of whole datagrams is a multiple of
      // 37, which the reading loop can check without knowing how far the recorder has got.
      diag.datagram_received("rref", 37);
      diag.rref_entries(4, indices, 0, 1000.0 + i);
      diag.datagram_processed({.kind = "rref", .emitted = true, .duration_ms = 0.1});
      diag.observe_log_queue_size(i % 7);
    }
    // Set only after the last recording call, so the reading loop overlaps the recorder's whole
    // run.
    done = true;
  });
  // A second writer shares the queue maximum with the recorder. Its values go up to 10 and the
  // recorder's only up to 6, so the final maximum of 10 must come from this thread and must not be
  // overwritten by a smaller value.
  std::thread logger([&] {
    for (int i = 0; i < 2000; ++i) diag.observe_log_queue_size(i % 11);
  });
  int snapshots = 0;
  // The second condition guarantees one pass even if the recorder finishes before this thread gets
  // to the loop.
  while (!done || snapshots == 0) {
    const Json doc = diag.snapshot({});
    const std::int64_t received = doc["datagrams"]["rref_bytes_received"].get<std::int64_t>();
    // EXPECT is used inside the loop because an ASSERT would leave the test before the two joins.
    EXPECT_EQ(received % 37, 0);
    EXPECT_GE(doc["rref_entries"]["received_total"].get<std::int64_t>(), 0);
    ++snapshots;
  }
  // Both joins come before the final snapshot. The done flag says nothing about the logger, which
  // may still be running when the loop ends.
  recorder.join();
  logger.join();
  const Json doc = diag.snapshot({});
  EXPECT_EQ(doc["datagrams"]["rref_datagrams_received"], 3000);
  // Row 1 is index 1, which each of the 3000 datagrams carried once. An exact match shows that no
  // entry was lost or counted twice while snapshots were being taken.
  EXPECT_EQ(doc["per_dataref"][1]["observation_count"], 3000);
  EXPECT_EQ(doc["existing_log_queue"]["max_observed_size"], 10);
}

}  // namespace
}  // namespace flyvane_v2::core
