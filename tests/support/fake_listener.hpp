// A fake UDP telemetry listener behind the window's listener port: the test writes what
// it shows, and every read goes through the port as the window's polls make it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/msfs_source_freshness.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/sources/telemetry_listener_port.hpp"

namespace flyvane_v2::test {

using core::ListenerStatusView;
using launcher::XPlaneListenerConfig;

// What one fake listener shows; the test writes it, the window reads it through the port.
struct FakeFeed {
  ListenerStatusView status;
  std::shared_ptr<const core::TelemetrySample> sample;
  std::shared_ptr<const Json> payload;
  std::shared_ptr<const core::MSFSFreshnessQualification> snapshot;  // MSFS only: the qualification
  std::vector<std::string> logs;
  std::optional<std::string> start_error;
  bool diagnostics_throw = false;
  // What the listener's diagnostic operations answer, by operation name; others are absent.
  Json diagnostic_operations = Json::object();
  std::string key;
  XPlaneListenerConfig xplane_config;
  // MSFS: the listener takes the window's aircraft profile context (read when the listener
  // is built); what it was sent, as
  // "context:<effective>:<locked|open>", "reconfigure:<profile>" and "reset:<reason>".
  bool offers_profile_context = false;
  std::vector<std::string> profile_context_calls;
  // Every NAV/FMA evidence recorder the window bound, in order; null for a detach.
  std::vector<std::shared_ptr<launcher::SensorAuditFeeds>> sensor_audit_bindings;
  // Runs once, right after the next read is taken: what happens just after a poll's probe
  // (a datagram landing, the session ending), or a read that fails with what it throws.
  std::function<void()> after_next_read;

  // One more accepted packet carrying a usable sample at simulator time `ts`.
  void deliver(double ts) {
    auto next = std::make_shared<core::TelemetrySample>(key, ts);
    next->lat = 47.0;
    next->lon = 8.0;
    next->altitude_ft = 1200.0;
    sample = next;
    payload = std::make_shared<const Json>(Json{{"k", ts}});
    ++status.packet_count;
    status.has_sample = true;
    status.packet_age_mono_sec = 0.0;
    if (snapshot) {
      auto fresh = std::make_shared<core::MSFSFreshnessQualification>(*snapshot);
      fresh->operational_sample = sample;
      fresh->raw_diagnostic_sample = sample;
      fresh->listener_packet_count = status.packet_count;
      snapshot = fresh;
    }
  }
};

class FakeListener final : public launcher::TelemetryListenerPort,
                           public launcher::ListenerBeaconDiagnostics,
                           public launcher::ListenerSensorAudit,
                           public launcher::ListenerDiagnosticReads {
 public:
  explicit FakeListener(std::shared_ptr<FakeFeed> feed) : feed_(std::move(feed)) {
    if (feed_->offers_profile_context) capabilities_.beacon_diagnostics = this;
    capabilities_.sensor_audit = this;
    capabilities_.diagnostic_reads = this;
  }
  Result<bool> start() override {
    if (feed_->start_error) return Error{"OSError", *feed_->start_error};
    feed_->status.running = true;
    return true;
  }
  bool stop(double) override { return std::exchange(feed_->status.running, false); }
  [[nodiscard]] bool running() const override { return feed_->status.running; }
  // What the feed shows now, as one read (the test keeps the feed's parts agreeing).
  [[nodiscard]] std::shared_ptr<const launcher::ListenerSnapshot> snapshot() const override {
    if (feed_->diagnostics_throw) throw std::runtime_error("diagnostics unavailable");
    auto out = std::make_shared<launcher::ListenerSnapshot>();
    out->status = feed_->status;
    out->sample = feed_->sample;
    out->raw_sample = feed_->sample;
    out->payload = feed_->payload;
    out->qualification = feed_->snapshot;
    if (const std::function<void()> then = std::exchange(feed_->after_next_read, nullptr)) then();
    return out;
  }
  [[nodiscard]] std::vector<std::string> drain_logs() override { return std::exchange(feed_->logs, {}); }
  // The profile context only, when the feed offers it: no connector document, no beacon.
  [[nodiscard]] Json connector_ownership_diagnostics() const override { return Json(); }
  [[nodiscard]] Json beacon_diagnostics_summary() const override { return Json(); }
  [[nodiscard]] Json beacon_profile_history() const override { return Json(); }
  [[nodiscard]] std::optional<std::pair<bool, bool>> connector_duplicates() const override { return std::nullopt; }
  void set_diagnostic_context(std::optional<std::string_view>) override {}
  void set_expected_managed_launch_id(const std::optional<std::string>&) override {}
  void set_aircraft_profile_context(std::string_view, const std::optional<std::string>&, std::string_view effective,
                                    bool locked, std::optional<std::int64_t>) override {
    feed_->profile_context_calls.push_back("context:" + std::string(effective) + (locked ? ":locked" : ":open"));
  }
  void reconfigure(std::string_view profile_name) override {
    feed_->profile_context_calls.push_back("reconfigure:" + std::string(profile_name));
  }
  void reset_profile_trackers(std::string_view reason, std::optional<std::int64_t>) override {
    feed_->profile_context_calls.push_back("reset:" + std::string(reason));
  }
  std::optional<Error> set_sensor_audit(const std::shared_ptr<launcher::SensorAuditFeeds>& recorder) override {
    feed_->sensor_audit_bindings.push_back(recorder);
    return std::nullopt;
  }
  [[nodiscard]] std::optional<Json> diagnostic_operation(std::string_view name) const override {
    const auto found = feed_->diagnostic_operations.find(name);
    if (found == feed_->diagnostic_operations.end()) return std::nullopt;
    return *found;
  }
  std::shared_ptr<FakeFeed> feed_;
};

}  // namespace flyvane_v2::test
