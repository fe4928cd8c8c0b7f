// Cost of one X-Plane packet through the Zibo coverage member as the window's tick feeds it:
// the recorded Zibo payload published as the listener publishes it (its body, its freshness
// typed), every entry a fresh observation, through the member's feed with the gate open.
// The Cold row empties the caches before each packet, as the 2 Hz tick finds them; the
// Carried rows feed through a trace carry.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cold_caches.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/coverage/zibo_sensor_coverage.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/flight/feeds/xplane_coverage_feed.hpp"
#include "flyvane_v2/core/flight/observational_guard.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_published.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace {

using namespace flyvane_v2;

constexpr double kNow = 1767225600.0;

const Json& recorded_zibo() {
  static const Json payload = [] {
    std::ifstream in(std::string(FLYVANE_FIXTURES_DIR) + "/xplane_coverage_payloads.jsonl");
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
      if (!line.empty()) last = line;
    }
    return (*pyjson::parse(last))["payload"];
  }();
  return payload;
}

std::shared_ptr<const core::XPlanePublishedPayload> published_zibo() {
  const Json& recorded = recorded_zibo();
  auto body = std::make_shared<Json>(recorded);
  (*body)["_field_freshness"] = nullptr;
  (*body)["_field_freshness_summary"] = nullptr;
  auto map = std::make_shared<core::FieldFreshnessMap>();
  for (const auto& [key, entry] : recorded["_field_freshness"].items()) {
    core::RrefFreshnessRecord record;
    record.source = key;
    record.freshness_limit_sec = 2.5;
    record.status = "observed";
    record.reason = "fresh";
    record.fresh = true;
    record.age_sec = 0.05;
    record.last_observed_epoch = kNow - 0.05;
    record.last_observed_at = "2025-12-31T23:59:59.950000Z";
    map->append_unindexed(key, record);
  }
  // Indexed as the listener indexes each datagram's map, following one kept key index.
  static core::FreshnessKeyIndex key_index;
  map->index_with(key_index);
  return core::XPlanePublishedPayload::deferred(std::move(body), std::move(map), nullptr, nullptr);
}

void zibo_feed(benchmark::State& state, bool cold, core::XPlaneTraceCarry* carry = nullptr) {
  const auto trace = [](const Json& payload) { return core::trace_xplane_profile_detection(payload); };
  auto zibo = std::make_shared<core::ZiboSensorCoverageTracker>(trace, core::ProfileCoverageTrackerLimits{},
                                                                [] { return kNow; });
  core::XPlaneCoverageMemberFeed feed(zibo);
  core::XPlaneCoverageTracker* const trackers[] = {&feed};
  core::ObservationalGuard guard([](std::string_view) {}, [] { return 0.0; });
  Json application = Json::object();
  for (const char* key : {"applied_overlay_profile", "listener_profile", "effective_profile"}) application[key] = "zibo";
  application["consistency"] = "consistent";
  application["state"] = "active";
  application["generation"] = 2;
  const core::AircraftProfileDecision decision{"default", "zibo", "zibo", false};
  core::TelemetrySample sample("xplane", 1.0);
  const std::shared_ptr<const core::XPlanePublishedPayload> published = published_zibo();
  std::vector<double> micros;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      flyvane_bench::empty_the_caches();
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    core::record_xplane_sensor_coverage(guard, decision, &application, trackers, nullptr, &sample, nullptr,
                                        published.get(), carry);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  if (guard.failure_count() != 0 || zibo->summary()["variant"] != "b738x") state.SkipWithError("the member refused");
}

void BM_ZiboCoverageFeedPublishedPacket(benchmark::State& state) { zibo_feed(state, false); }
BENCHMARK(BM_ZiboCoverageFeedPublishedPacket)->Unit(benchmark::kMicrosecond);
void BM_ZiboCoverageFeedPublishedPacketCold(benchmark::State& state) { zibo_feed(state, true); }
BENCHMARK(BM_ZiboCoverageFeedPublishedPacketCold)->Unit(benchmark::kMicrosecond);
// The same with the window's trace carry, as its coverage set feeds the member: the payload
// reads the same to the detection packet after packet, so its trace is carried.
void BM_ZiboCoverageFeedPublishedPacketCarried(benchmark::State& state) {
  core::XPlaneTraceCarry carry;
  zibo_feed(state, false, &carry);
}
BENCHMARK(BM_ZiboCoverageFeedPublishedPacketCarried)->Unit(benchmark::kMicrosecond);
void BM_ZiboCoverageFeedPublishedPacketCarriedCold(benchmark::State& state) {
  core::XPlaneTraceCarry carry;
  zibo_feed(state, true, &carry);
}
BENCHMARK(BM_ZiboCoverageFeedPublishedPacketCarriedCold)->Unit(benchmark::kMicrosecond);

}  // namespace
