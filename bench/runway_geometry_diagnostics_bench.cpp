// The runway geometry collector's work that runs once per request: accepting one MSFS
// result of 8 runways on the Tk thread (checks, sanitisers, completion, trust decisions,
// terminal summary), and encoding the terminal history document of a full store (16 ended
// requests, 128 transitions). No files: the collector is built without them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics_core.hpp"
#include "support/runway_facility_blocks.hpp"

namespace {

using flyvane_v2::Json;
namespace rgd = flyvane_v2::core::runway_geometry_diagnostics;

// Answers each geometry request at once with success, so the queued command goes through on the
// calling thread with no connector behind it.
class AcceptingControl final : public rgd::MsfsRunwayControl {
 public:
  rgd::MsfsControlResult request_runway_geometry(std::string_view, std::string_view, std::string_view) const override {
    return {true, ""};
  }
};

// Owns what its observations point at: the aircraft and the connector generation are handed over
// by raw address, so a Flight must outlive the observations made from it.
struct Flight {
  Json aircraft = Json("FBW A320");
  Json generation = Json(7);
  std::shared_ptr<const AcceptingControl> control = std::make_shared<const AcceptingControl>();
  rgd::Observation observation(std::string_view phase, const Json* raw) const {
    rgd::Observation o;
    o.session_active = true;
    o.session_id = "sess-1";
    o.client_version = "2.4.147";
    o.simulator = "msfs";
    o.arrival_icao = "EDDF";
    o.aircraft = &aircraft;
    o.connector_generation = &generation;
    o.connector_instance_id = "conn-1";
    o.msfs_request = control;
    o.phase = phase;
    o.raw_payload = raw;
    return o;
  }
};

// With no worker started, queued work moves on only when the caller runs process_one_for_test,
// which keeps the steps in a fixed order on the bench's thread. The root provider yields no
// X-Plane folder.
std::unique_ptr<rgd::RunwayGeometryDiagnosticCollector> collector_without_files() {
  rgd::CollectorOptions options;
  options.start_worker = false;
  options.auto_diagnostics_enabled = false;
  options.xplane_root_provider = [] { return std::optional<std::filesystem::path>(); };
  return std::make_unique<rgd::RunwayGeometryDiagnosticCollector>(std::move(options));
}

// Only the second observe is timed. Each iteration builds a new collector, because a result
// answers one particular request and that request has to be open again.
void BM_AcceptResultOfEightRunways(benchmark::State& state) {
  const Flight flight;
  for (auto _ : state) {
    state.PauseTiming();
    auto collector = collector_without_files();
    (void)collector->observe(flight.observation("approach", nullptr));
    (void)collector->process_one_for_test();  // the command, accepted
    // The result block must carry the uuid of the request it answers, so it is read back from the
    // summary; in a fresh collector the request just made is entry 0.
    const Json summary = collector->facilitydata_lifecycle_summary();
    Json packet = Json::object();
    packet[std::string(rgd::RESULT_BLOCK_KEY)] =
        flyvane_v2::test::facility_block(summary["requests"][0]["request_uuid"].get<std::string>(), "EDDF", 8);
    state.ResumeTiming();
    (void)collector->observe(flight.observation("cruise", &packet));
    // Left to the end of the scope, the collector's destruction would fall inside the timed
    // region.
    state.PauseTiming();
    collector.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AcceptResultOfEightRunways);

void BM_TerminalHistoryOfAFullStore(benchmark::State& state) {
  auto collector = collector_without_files();
  rgd::RunwayGeometryDiagnosticCollector::Core& core = collector->core_for_test();
  {
    // The _locked calls need the gate held. This scope ends before the timed loop, which takes the
    // same gate itself.
    const std::lock_guard lock(core.gate);
    for (int i = 0; i < 16; ++i) {
      rgd::Work work;
      // The offset keeps the last uuid group at 12 digits: i = 15 gives 100000000015.
      work.request_uuid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
      work.context.simulator = "msfs";
      work.context.session_id = "sess-1";
      work.context.arrival_icao = "EDDF";
      work.stage = "arrival_context";
      (void)core.create_lifecycle_locked(work, std::nullopt);
      for (int t = 0; t < 8; ++t) {
        Json detail = Json::object();
        detail["step"] = t;
        core.transition_locked(work.request_uuid, "source_completed", detail);
      }
      // The record is ended by writing its fields directly, without passing a result through the
      // collector.
      Json& record = *core.record_of(work.request_uuid);
      record["pending"] = false;
      record["terminal_at_utc"] = "2099-01-01T00:00:00+00:00";
      record["connector_lifecycle"] = flyvane_v2::test::facility_block(work.request_uuid)["request_lifecycle"];
    }
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::lock_guard lock(core.gate);
    const std::optional<std::string> document = core.encode_terminal_history_locked();
    // A document_bytes of 0 means that no document was produced.
    bytes = document ? document->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TerminalHistoryOfAFullStore);

}  // namespace
