// A recording NAV/FMA evidence recorder: what the window asks of it, journalled in order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"

namespace flyvane_v2::test {

using Journal = std::vector<std::string>;

// Journals every call as "<simulator>.<operation>[:<argument>]".
class RecordingRecorder final : public launcher::NavFmaEvidence {
 public:
  // The journal is held by reference and must outlive the recorder; recorders given the same
  // journal interleave their calls in it in true order.
  RecordingRecorder(launcher::NavFmaEvidenceConfig config, Journal& journal) : config(std::move(config)), journal_(journal) {}
  void start() override {
    // Noted before the throw, so a failed start is still journalled while is_active stays false.
    note("start");
    if (fail_start) throw std::runtime_error("worker");
    is_active = true;
  }
  [[nodiscard]] bool active() const override { return is_active; }
  [[nodiscard]] std::optional<std::string> operational_session_id() const override {
    return config.operational_session_id;
  }
  [[nodiscard]] bool privacy_managed() const override { return config.privacy_managed; }
  [[nodiscard]] Json stats() const override { return recorded_stats; }
  // Carries the same recorded_stats that stats() returns, so the two agree unless the test changes
  // the field between the calls.
  [[nodiscard]] Json bundle_snapshot() const override {
    return Json{{"sensor_audit_lifecycle_summary", recorded_stats}, {"nav_fma_passive_evidence_jsonl", evidence_lines}};
  }
  // The answer is accepts_markers, false until a test sets it; a refused or throwing marker is
  // journalled all the same.
  bool mark(std::string_view label) override {
    note("mark:" + std::string(label));
    if (fail) throw std::runtime_error("marker");
    return accepts_markers;
  }
  void metadata_update(std::optional<std::int64_t> flight_id) override {
    // An absent flight id is written as "none", which keeps it apart from an id of 0:
    // "metadata:none" against "metadata:0".
    note("metadata:" + (flight_id ? std::to_string(*flight_id) : std::string("none")));
  }
  void finish(std::string_view reason) override {
    note("finish:" + std::string(reason));
    // Throwing here skips the reset below, so a recorder whose finish failed still reports itself
    // active.
    if (fail) throw std::runtime_error("disk full");
    is_active = false;
  }
  void opt_out(std::string_view reason) override { note("opt_out:" + std::string(reason)); }
  // Only journals: is_active keeps its value, as it does after opt_out, and the timeout is not
  // recorded.
  void close(double /*timeout_sec*/) override { note("close"); }
  std::shared_ptr<core::MSFSSensorAuditObserver> msfs_feed() override { return nullptr; }
  std::shared_ptr<core::XPlaneSensorAuditObserver> xplane_feed() override { return nullptr; }

  launcher::NavFmaEvidenceConfig config;
  bool is_active = false;
  bool accepts_markers = false;
  bool fail = false;  // mark and finish throw
  // Separate from fail, so a test can let the start succeed and have a later mark or finish throw.
  bool fail_start = false;
  Json recorded_stats = Json::object();  // what stats and the bundle snapshot hand out
  std::string evidence_lines;

 private:
  // The simulator prefix tells recorders sharing a journal apart: with simulator "msfs", mark("x")
  // adds "msfs.mark:x".
  void note(const std::string& call) { journal_.push_back(config.simulator + "." + call); }
  Journal& journal_;
};

}  // namespace flyvane_v2::test
