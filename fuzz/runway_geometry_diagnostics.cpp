// The runway geometry collector on untrusted input: the bytes as a connector result block
// (once as given, once with the live request's schema and id written over it, so the checks
// past the first ones are reached), as the terminal history file a new collector loads, and
// as a FacilityData episode. Nothing may escape; the lifecycle stays within its bounds, the
// history file within its cap, and a bundle within its event count.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/runway/facilitydata_auto_diagnostics.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;
namespace rgd = core::runway_geometry_diagnostics;

// Sends one input through the geometry collector by separate routes. Bytes that parse as JSON
// become a result block for a collector that already has a request open, and then an episode for
// sanitize_episode. Whether or not they parse, the bytes are finally written as the history file
// and a second collector is built on it. Both collectors use the same history path, so the first
// is closed before the file is overwritten. The target does the queued work itself through
// process_one_for_test.
[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.substr(0, 2000).c_str());
  std::abort();
}

// Answers each request with success and an empty text and sends nothing, so a request can be
// opened without a simulator.
class AcceptingControl final : public rgd::MsfsRunwayControl {
 public:
  rgd::MsfsControlResult request_runway_geometry(std::string_view, std::string_view, std::string_view) const override {
    return {true, ""};
  }
};

// Clock and X-Plane root are fixed so that a run depends on the input and not on the machine. The
// clock stands at 2026-12-29 12:00:00 UTC.
rgd::CollectorOptions options(const fs::path& history) {
  rgd::CollectorOptions o;
  o.start_worker = false;
  o.auto_diagnostics_enabled = false;
  o.evidence_path = history;
  o.utc_now = [] { return iso_time::from_unix_seconds(1798545600.0); };
  o.xplane_root_provider = [] { return std::optional<fs::path>(); };
  return o;
}

void check_bounds(rgd::RunwayGeometryDiagnosticCollector& collector) {
  const Json summary = collector.facilitydata_lifecycle_summary();
  if (summary["requests"].size() > rgd::MAX_REQUEST_LIFECYCLE_RECORDS) fail("records past their bound", "");
  if (collector.facilitydata_lifecycle_transitions().size() > rgd::MAX_FACILITYDATA_TRANSITIONS) {
    fail("transitions past their bound", "");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const fs::path folder = fuzz::run_folder("flyvane_fuzz_runway_diagnostics");
  const fs::path history = folder / std::string(rgd::TERMINAL_HISTORY_FILE_NAME);
  pyjson::ParseOptions lenient;
  lenient.strict_utf8 = false;
  lenient.max_depth = 64;
  const pyjson::ParseResult parsed = pyjson::parse(bytes, lenient);

  if (parsed.ok()) {
    std::error_code ec;
    // The previous input left its bytes in this file, and the collector built next would start
    // from them. The error code keeps a missing file from throwing.
    fs::remove(history, ec);
    rgd::RunwayGeometryDiagnosticCollector collector(options(history));
    // The observation holds only pointers to these two values, so they must outlive each observe
    // call.
    const Json aircraft("A320");
    const Json generation(7);
    rgd::Observation o;
    o.session_active = true;
    o.session_id = "sess-1";
    o.simulator = "msfs";
    o.arrival_icao = "EDDF";
    o.aircraft = &aircraft;
    o.connector_generation = &generation;
    o.msfs_request = std::make_shared<const AcceptingControl>();
    o.phase = "approach";
    (void)collector.observe(o);
    (void)collector.process_one_for_test();
    // Readable only after the first observation has been processed, since it is taken from the
    // first request record.
    const std::string uuid = collector.facilitydata_lifecycle_summary()["requests"][0]["request_uuid"].get<std::string>();
    Json packet = Json::object();
    packet[std::string(rgd::RESULT_BLOCK_KEY)] = parsed.value();
    o.phase = "cruise";
    // This points at packet itself, so replacing the block in packet below changes what the next
    // observe sees.
    o.raw_payload = &packet;
    (void)collector.observe(o);
    if (parsed.value().is_object()) {
      // Works on a copy, because sanitize_episode later needs the parsed document as it came.
      // Arrays and plain values cannot take the two members and go in only once.
      Json named = parsed.value();
      named["schema_version"] = rgd::MSFS_SOURCE_SCHEMA;
      named["request_uuid"] = uuid;
      packet[std::string(rgd::RESULT_BLOCK_KEY)] = std::move(named);
      (void)collector.observe(o);
    }
    // Empties the queue first, so that the bounds are checked after all the pending work.
    while (collector.process_one_for_test()) {
    }
    check_bounds(collector);
    // An input may leave no history file at all, which is no failure.
    if (fs::exists(history) && test::read_file(history).size() > rgd::MAX_FACILITYDATA_STORAGE_BYTES) {
      fail("a history file past its cap", "");
    }
    collector.close(0.0);

    const Result<Json> bundle = core::facilitydata_auto_diagnostics::sanitize_episode(parsed.value());
    // A refused episode is a fine outcome; only an accepted one is measured.
    if (bundle.ok() && bundle.value()["callback_events"].size() > core::facilitydata_auto_diagnostics::MAX_EVENTS_PER_REQUEST) {
      fail("a bundle past its event count", "");
    }
  }

  test::write_file(history, bytes);
  rgd::RunwayGeometryDiagnosticCollector restarted(options(history));
  check_bounds(restarted);
  restarted.close(0.0);
  return 0;
}
