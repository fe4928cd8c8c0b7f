// Runway geometry trust on untrusted input: the input read as a FacilityData or X-Plane
// source result (decisions_from_source), and its bytes as the trust store's file. Every
// source gives 1 to 64 decisions whose documents encode canonically and grant no
// authority; the store never holds more than its bounds and never writes past its cap.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/runway/runway_canonical_json.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_store.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

// Tests two parts that share nothing but the input. A JSON object goes to decisions_from_source
// once per simulator name, and check_decisions examines each list that comes back. The raw bytes,
// JSON or not, become the file a trust store is opened on; its count is checked after loading, and
// its file size after one more decision is recorded. The file must be written before the store is
// built on it.
[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.substr(0, 2000).c_str());
  std::abort();
}

void check_decisions(const std::vector<core::RunwayGeometryTrustDecision>& decisions) {
  if (decisions.empty() || decisions.size() > core::MAX_SOURCE_RECORDS) fail("decisions out of their bounds", "");
  for (const auto& d : decisions) {
    const Json doc = d.to_dict();
    // The encoding has to succeed before the checks below, which print it in their failures.
    const auto text = core::runway_canonical_json(doc);
    if (!text) fail("a decision that does not encode", d.decision_reason);
    // Only the boolean false passes: null or the number 0 would fail as well.
    if (doc["authority_used"] != Json(false) || doc["centerline_authority_enabled"] != Json(false)) {
      fail("a decision granting authority", *text);
    }
    if (d.decision != "authority_candidate" && d.decision != "diagnostic_only" && d.decision != "unavailable" &&
        d.decision != "rejected") {
      fail("a decision outside the four categories", *text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pyjson::ParseOptions lenient;
  lenient.strict_utf8 = false;
  lenient.max_depth = 64;
  auto parsed = pyjson::parse(bytes, lenient);
  if (parsed.ok() && parsed->is_object()) {
    core::SourceContext context;
    context.airport_icao = "KSEA";
    context.request_uuid = "req";
    context.session_id = "sess";
    context.generation = 1;
    context.observed_at_utc = "2026-12-29T12:00:00+00:00";
    // The third name stands for neither known source, yet it too must yield at least one decision.
    // The context is reused and only its simulator changes.
    for (const char* simulator : {"msfs", "xplane", "other"}) {
      context.simulator = simulator;
      check_decisions(core::decisions_from_source(*parsed, context));
    }
  }
  static const fs::path file = fuzz::run_folder("flyvane_fuzz_runway_trust") / "runway_geometry_trust_decisions.json";
  test::write_file(file, bytes);
  // The store's clock reads 2026-12-29 12:00 UTC, so the decision recorded below, observed at
  // 11:00, lies one hour in its past.
  core::RunwayGeometryTrustStore store(file, [] { return iso_time::from_unix_seconds(1798545600.0); });
  if (store.summary()["decisions"].size() > core::MAX_TRUST_DECISIONS) fail("a store past its count bound", "");
  core::RunwayGeometryTrustDecision decision;
  decision.observed_at_utc = "2026-12-29T11:00:00+00:00";
  decision.decision = "rejected";
  (void)store.record(decision);
  // The outcome of record is not examined; what counts is the size of the file on disk afterwards.
  if (test::read_file(file).size() > core::MAX_TRUST_STORAGE_BYTES) fail("a store file past its cap", "");
  return 0;
}
