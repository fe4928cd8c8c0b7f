// Cost of one X-Plane identity sample: the listener hands the tracker the five decoded
// identity texts with every RREF payload, and observe hashes two fingerprints.
#include <benchmark/benchmark.h>

#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/detection/xplane_aircraft_identity.hpp"

namespace {

using flyvane_v2::Json;
using flyvane_v2::core::IDENTITY_FIELDS;
using flyvane_v2::core::XPlaneAircraftIdentityTracker;

Json per_field(const Json& value) {
  Json out = Json::object();
  for (const auto name : IDENTITY_FIELDS) out[std::string(name)] = value;
  return out;
}

// The steady state: a stable identity seen again (two fingerprint digests, no change records).
void BM_IdentityObserveStable(benchmark::State& state) {
  Json fields = Json::object();
  fields["icao"] = "B738";
  fields["author"] = "Laminar Research & Zibo";
  fields["description"] = "Boeing 737-800 with the Zibo modifications";
  fields["ui_name"] = "Boeing 737-800 (Zibo)";
  fields["tail_number"] = "N738ZB";
  const Json generations = per_field(Json(3));
  const Json freshness = per_field(Json("fresh"));
  XPlaneAircraftIdentityTracker tracker;
  const std::string at = "2026-03-01T10:00:00Z";
  for (int i = 0; i < 2; ++i) (void)tracker.observe(fields, 3, generations, freshness, at);
  for (auto _ : state) {
    auto observation = tracker.observe(fields, 3, generations, freshness, at);
    benchmark::DoNotOptimize(observation);
  }
}
BENCHMARK(BM_IdentityObserveStable);

}  // namespace
