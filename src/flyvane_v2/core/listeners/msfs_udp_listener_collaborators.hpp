// What the MSFS listener asks of the trackers and recorders it feeds. Their modules are built
// elsewhere; until then each has a null object here that records nothing, and tests give
// recording fakes. Every collaborator guards its own state and never calls back into the
// listener, so the listener calls it holding none of its own locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;

// What one accepted packet hands to a coverage tracker.
struct MSFSCoveragePacket {
  const Json& payload;
  const TelemetrySample& sample;
  const Json& diagnostics;  // the switch diagnostics map
  std::string configured_profile;
  std::optional<std::string> detected_profile;
  std::optional<std::string> effective_profile;
  bool session_profile_locked = false;
  std::optional<std::int64_t> identity_generation;
};

// One per-aircraft sensor coverage tracker (FBW A32NX, Fenix, FSLabs A321, PMDG 737 and
// 777, iniBuilds A350, MD-82, MD-83).
class MSFSCoverageTracker {
 public:
  virtual ~MSFSCoverageTracker() = default;
  virtual void record_packet(const MSFSCoveragePacket& packet) = 0;
  virtual void clear() = 0;
  [[nodiscard]] virtual Json summary() const = 0;
  [[nodiscard]] virtual Json transitions() const = 0;
};

// What one accepted packet hands to the beacon diagnostics.
struct MSFSBeaconPacket {
  const Json& payload;
  std::string_view sender_host;
  std::int64_t sender_port = 0;
  const TelemetrySample& sample;
  const Json* beacon_resolution = nullptr;  // the "beacon_on" entry of the switch diagnostics map
  std::string configured_profile;           // the configured profile name
  std::string detected_profile;             // what the runtime family hint would select
  std::string profile_reason;
  std::string current_phase;
};

// The beacon and connector-sender diagnostics.
class MSFSBeaconDiagnostics {
 public:
  virtual ~MSFSBeaconDiagnostics() = default;
  // Records the packet; true while two connectors feed the client at once.
  virtual bool record_packet(const MSFSBeaconPacket& packet) = 0;
  // True when it records nothing and answers every packet alike: asked once, then not again.
  [[nodiscard]] virtual bool answers_alike() const noexcept { return false; }
  virtual void clear() = 0;
  [[nodiscard]] virtual Json summary() const = 0;
  [[nodiscard]] virtual Json history() const = 0;
  [[nodiscard]] virtual Json sensor_health_history() const = 0;
  [[nodiscard]] virtual Json profile_history() const = 0;
};

// The air/ground field provenance and the LOC/GS guidance parity trackers.
class MSFSEvidenceTracker {
 public:
  virtual ~MSFSEvidenceTracker() = default;
  virtual void record(const Json& payload, const TelemetrySample& sample) = 0;
  virtual void clear() = 0;
  [[nodiscard]] virtual Json summary() const = 0;
  [[nodiscard]] virtual Json transitions() const = 0;
};

// The diagnostic-only air/ground field provenance record of a stamped sample, or unset for
// none. The default holds build_msfs_air_ground_field_record's typed record; tests put a
// recorder in its place, whose plain JSON value (or nullopt) converts.
using MSFSAirGroundFieldEvidenceBuilder = std::function<Evidence(const Json& payload, const TelemetrySample& sample)>;

// The window's opt-in sensor audit. The payload handed over is an immutable snapshot the
// observer may keep.
class MSFSSensorAuditObserver {
 public:
  virtual ~MSFSSensorAuditObserver() = default;
  virtual bool start() = 0;
  virtual void observe_payload(std::shared_ptr<const Json> payload, const std::optional<Json>& freshness,
                               std::optional<std::int64_t> connector_generation,
                               std::optional<std::int64_t> aircraft_identity_generation) = 0;
  [[nodiscard]] virtual bool active() const = 0;
  virtual void finish(std::string_view reason) = 0;
  // The optional capability: an observer without it never gets the FSLabs FCU envelope.
  [[nodiscard]] virtual bool has_source_profile() const { return false; }
  virtual void source_profile(std::string_view /*effective_profile*/, std::optional<std::int64_t> /*generation*/) {}
};

// The null objects: record nothing, report empty.
class NullMSFSCoverageTracker final : public MSFSCoverageTracker {
 public:
  void record_packet(const MSFSCoveragePacket&) override {}
  void clear() override {}
  [[nodiscard]] Json summary() const override { return Json::object(); }
  [[nodiscard]] Json transitions() const override { return Json::array(); }
};

class NullMSFSBeaconDiagnostics final : public MSFSBeaconDiagnostics {
 public:
  bool record_packet(const MSFSBeaconPacket&) override { return false; }
  [[nodiscard]] bool answers_alike() const noexcept override { return true; }
  void clear() override {}
  [[nodiscard]] Json summary() const override { return Json::object(); }
  [[nodiscard]] Json history() const override { return Json::array(); }
  [[nodiscard]] Json sensor_health_history() const override { return Json::array(); }
  [[nodiscard]] Json profile_history() const override { return Json::array(); }
};

}  // namespace flyvane_v2::core
