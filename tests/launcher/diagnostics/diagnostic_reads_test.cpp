// The snapshot's reads by name: a listener's own reads come first, its beacon and coverage
// capabilities answer under their names (each MSFS add-on by its place in the listener's
// numbering), a null answer or a capability the listener lacks reads as missing; and the
// session runtime's values under their names.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostic_reads.hpp"
#include "flyvane_v2/launcher/sources/telemetry_listener_port.hpp"

namespace flyvane_v2::launcher {
namespace {

// Answers each coverage read with the add-on's number, so a wrong mapping shows.
class ReadsListener final : public TelemetryListenerPort,
                            public ListenerCoverage,
                            public ListenerBeaconDiagnostics,
                            public ListenerDiagnosticReads {
 public:
  // The fake implements the capability interfaces itself, so the pointers it stores refer to this
  // object and are valid only while it lives. The tests pass it in as a temporary shared pointer,
  // so the operations built from it must keep it alive.
  explicit ReadsListener(bool offers_coverage) {
    // When coverage isn't offered the pointer keeps its initial value, although the class still
    // has the coverage methods; a lookup has to go by the capability, not by the type.
    if (offers_coverage) capabilities_.coverage = this;
    capabilities_.beacon_diagnostics = this;
    capabilities_.diagnostic_reads = this;
  }
  Result<bool> start() override { return true; }
  bool stop(double) override { return false; }
  [[nodiscard]] bool running() const override { return false; }
  [[nodiscard]] std::shared_ptr<const ListenerSnapshot> snapshot() const override { return nullptr; }
  [[nodiscard]] std::vector<std::string> drain_logs() override { return {}; }

  [[nodiscard]] Json sensor_coverage_summary(core::MSFSCoverageAircraft aircraft) const override {
    // Returning the number of the enumerator makes the answer depend on the aircraft that was
    // asked for.
    return Json{{"summary", static_cast<int>(aircraft)}};
  }
  [[nodiscard]] Json sensor_transitions(core::MSFSCoverageAircraft aircraft) const override {
    return Json{{"transitions", static_cast<int>(aircraft)}};
  }
  // A null Json stands for a capability that exists but has nothing to report, which the reads
  // must treat as missing.
  [[nodiscard]] Json previous_profile_coverage_artifacts() const override { return Json(); }

  [[nodiscard]] Json connector_ownership_diagnostics() const override { return Json{{"owner", "beacon"}}; }
  [[nodiscard]] Json beacon_diagnostics_summary() const override { return Json{{"summary", "beacon"}}; }
  [[nodiscard]] Json beacon_profile_history() const override { return Json(); }
  [[nodiscard]] std::optional<std::pair<bool, bool>> connector_duplicates() const override { return std::nullopt; }
  void set_diagnostic_context(std::optional<std::string_view>) override {}
  void set_expected_managed_launch_id(const std::optional<std::string>&) override {}
  void set_aircraft_profile_context(std::string_view, const std::optional<std::string>&, std::string_view, bool,
                                    std::optional<std::int64_t>) override {}
  void reconfigure(std::string_view) override {}
  void reset_profile_trackers(std::string_view, std::optional<std::int64_t>) override {}

  // Its own reads shadow the capabilities' answers of the same name.
  [[nodiscard]] std::optional<Json> diagnostic_operation(std::string_view name) const override {
    // The beacon capability answers this same name with "beacon", so the value "own" proves which
    // of the two was asked first.
    if (name == "connector_ownership_diagnostics") return Json{{"owner", "own"}};
    return std::nullopt;
  }
};

// Turns an answer into comparable text. The bare word missing can't be confused with a JSON text
// of the same content, since dump would put that one in quotes.
std::string read(const DiagnosticOperations& operations, std::string_view name) {
  const std::optional<Json> value = operations(name);
  return value ? value->dump() : "missing";
}

TEST(DiagnosticReads, AListenerAnswersByNameInItsCapabilitiesOrder) {
  // Without a listener the result is an empty function, so a caller has to test it before calling
  // it.
  EXPECT_FALSE(listener_diagnostic_operations(nullptr));

  const DiagnosticOperations covered = listener_diagnostic_operations(std::make_shared<ReadsListener>(true));
  // The expected 0, 4 and 7 are positions in MSFSCoverageAircraft, so inserting or reordering
  // enumerators changes these rows. The md84 row has a valid suffix with an unknown add-on, and
  // must not fall through to a neighbour.
  const struct {
    std::string_view name, expected;
  } cases[] = {
      {"connector_ownership_diagnostics", R"({"owner":"own"})"},
      {"beacon_diagnostics_summary", R"({"summary":"beacon"})"},
      {"beacon_profile_history", "missing"},  // a null answer
      {"previous_profile_coverage_artifacts", "missing"},
      {"fbw_a32nx_sensor_coverage_summary", R"({"summary":0})"},
      {"pmdg777_sensor_coverage_summary", R"({"summary":4})"},
      {"md83_sensor_transitions", R"({"transitions":7})"},
      {"md84_sensor_transitions", "missing"},
      {"unknown", "missing"},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(covered, c.name), c.expected);
  }

  // Losing one capability must not affect the others: the coverage name goes missing while the
  // beacon summary still answers.
  const DiagnosticOperations uncovered = listener_diagnostic_operations(std::make_shared<ReadsListener>(false));
  EXPECT_EQ(read(uncovered, "fenix_sensor_coverage_summary"), "missing");
  EXPECT_EQ(read(uncovered, "beacon_diagnostics_summary"), R"({"summary":"beacon"})");
}

// Keeps two kinds of absence apart: a known name without a value yet answers JSON null, while a
// name the runtime doesn't own answers nullopt. This differs from the listener reads, where null
// also reads as missing.
TEST(DiagnosticReads, TheSessionRuntimeAnswersItsNamedValues) {
  core::SessionTelemetryRuntimeState runtime;
  // The session id comes first and the flight id second; both are texts, so swapped arguments
  // would compile and only the two checks below would notice.
  runtime.activate("sess-1", "flt-1");
  EXPECT_EQ(session_runtime_value(runtime, "current_session_id"), Json("sess-1"));
  EXPECT_EQ(session_runtime_value(runtime, "current_flight_id"), Json("flt-1"));
  EXPECT_EQ(session_runtime_value(runtime, "session_active"), Json(true));
  EXPECT_EQ(session_runtime_value(runtime, "touchdown_ts"), Json(nullptr));  // none yet
  EXPECT_EQ(session_runtime_value(runtime, "flight_running"), std::nullopt);  // the window's, not the runtime's
}

}  // namespace
}  // namespace flyvane_v2::launcher
