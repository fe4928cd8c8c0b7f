// The identity, capability and runtime detection metadata that flight payloads and
// diagnostics carry about the flown aircraft: the detection tracker's summary with its
// derived identity keys (or the scored identity without a tracker), its 17-key detection
// projection, the sensor capability matrix or its summary, and the metadata a flight stop
// records. Every result is a new mapping the caller may change; key order is part of the
// contract. A part of the window's aircraft detection component (aircraft_detection.hpp),
// which is its window.
//
// Thread affinity: the window's interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/app/operation_timing.hpp"
#include "flyvane_v2/core/detection/aircraft_detection_summary.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"

namespace flyvane_v2::core {
class CapabilityDeclarationCache;
struct CapabilityMatrixPart;
class ProfileLoader;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// The keyword arguments of one capability matrix build.
struct CapabilityMatrixArguments {
  const Json* identity = nullptr;
  std::optional<std::string> profile_key;
  std::optional<std::string> simulator;
  const Json* profile_data = nullptr;
  const Json* runtime_switch_health = nullptr;
  const core::TelemetrySample* runtime_sample = nullptr;
  // Only this part of the document is read; the whole document when null.
  const core::CapabilityMatrixPart* part = nullptr;
};

// The serialised matrix of one build; it may throw.
using CapabilityMatrixBuilder = std::function<Json(const CapabilityMatrixArguments&)>;
// The registry's build (core/sensors/sensor_capabilities.hpp) in its mapping form.
[[nodiscard]] CapabilityMatrixBuilder registry_capability_matrix_builder();

struct CapabilityMetadataRequest {
  const core::LauncherSettings* settings = nullptr;  // the window's collected settings when null
  const Json* aircraft_identity = nullptr;
  std::optional<std::string_view> runtime_profile;
  const Json* runtime_switch_health = nullptr;
  const core::TelemetrySample* runtime_sample = nullptr;
  bool include_profile_data = false;
  bool summary_only = false;
  // The document's part its reader needs (CapabilityMatrixArguments::part); never with summary_only.
  const core::CapabilityMatrixPart* part = nullptr;
};

// What the metadata reaches of the window.
class DetectionMetadataWindow {
 public:
  virtual ~DetectionMetadataWindow() = default;
  [[nodiscard]] virtual core::LauncherSettings collected_settings() = 0;
  [[nodiscard]] virtual bool has_detection_tracker() = 0;
  // Observes the payload (the latest listener payload when none) and returns the tracker's
  // summary as handed out: the same members again are of the same tracker state, whatever
  // stamp comes beside them.
  virtual core::AircraftDetectionSummary aircraft_detection_summary(const core::LauncherSettings& settings,
                                                                    const core::ListenerPayload& payload) = 0;
  [[nodiscard]] virtual std::string effective_active_profile_name(const core::LauncherSettings& settings) = 0;
  // May throw.
  [[nodiscard]] virtual std::optional<std::string> current_source_key(const core::LauncherSettings& settings) = 0;
  // Null when the window has none.
  [[nodiscard]] virtual const core::ProfileLoader* profile_loader() = 0;
  // The sensor-debug chain's answer for the payload: "detected_profile", "detected_aircraft_family", ...
  virtual Json sensor_debug_aircraft_detection_details(const core::ListenerPayload& payload,
                                                       std::string_view runtime_profile,
                                                       std::optional<std::string_view> sim_mode) = 0;
  // The registry's build when null.
  [[nodiscard]] virtual CapabilityMatrixBuilder capability_matrix_builder() = 0;
};

// The sensor-debug chain's answer for a listener payload as published: its body, with an
// X-Plane payload's freshness read from its typed map.
[[nodiscard]] Json published_sensor_debug_details(const core::ListenerPayload& payload,
                                                  std::string_view runtime_profile,
                                                  std::optional<std::string_view> sim_mode);
// The summary form: every key of the detection summary, then the nine derived identity keys.
[[nodiscard]] Json identity_metadata_from_summary(Json summary);
// The 14-key identity of a failed build; the error text as its one warning.
[[nodiscard]] Json identity_metadata_failure_form(std::optional<std::string_view> runtime_profile,
                                                  std::string_view error_text);
// A new mapping of the 17 session-context detection keys, each the identity's value (null when missing).
[[nodiscard]] Json detection_projection(const Json& identity);

class DetectionMetadata {
 public:
  explicit DetectionMetadata(DetectionMetadataWindow& window);
  ~DetectionMetadata();
  DetectionMetadata(const DetectionMetadata&) = delete;
  DetectionMetadata& operator=(const DetectionMetadata&) = delete;

  [[nodiscard]] Json aircraft_identity_metadata(const core::LauncherSettings* settings,
                                                const core::ListenerPayload& payload,
                                                std::optional<std::string_view> runtime_profile);
  [[nodiscard]] Json sensor_capability_matrix_metadata(const CapabilityMetadataRequest& request);
  [[nodiscard]] Json sensor_capability_summary_metadata(const core::LauncherSettings* settings,
                                                        const Json* aircraft_identity,
                                                        std::optional<std::string_view> runtime_profile,
                                                        const Json* runtime_switch_health);
  [[nodiscard]] std::optional<Json> profile_data_for_capability_matrix(std::optional<std::string_view> profile_name);
  [[nodiscard]] Json runtime_detection_metadata(const core::ListenerPayload& payload,
                                                std::optional<std::string_view> runtime_profile,
                                                std::optional<std::string_view> sim_mode);

  // Where the timed operations above report; none: untimed.
  void set_operation_timing(const core::OperationTimingSlot* slot) noexcept {
    timing_ = slot != nullptr ? slot : &core::UNTIMED_OPERATIONS;
  }

 private:
  [[nodiscard]] std::string profile_name_(const core::LauncherSettings& settings,
                                          std::optional<std::string_view> runtime_profile);
  // aircraft_identity_metadata, and its detection_projection into `projection` when given.
  [[nodiscard]] Json identity_(const core::LauncherSettings* settings, const core::ListenerPayload& payload,
                               std::optional<std::string_view> runtime_profile, Json* projection);

  DetectionMetadataWindow& window_;
  const core::OperationTimingSlot* timing_ = &core::UNTIMED_OPERATIONS;
  // The last answer of a build without runtime sample and switch health: the session context
  // and the runtime detection metadata ask at every telemetry point with equal inputs.
  struct CapabilityAnswer;
  std::unique_ptr<CapabilityAnswer> last_capability_answer_;
  // The registry's declared side of a build, kept per profile and simulator: the per-point
  // asks differ in their identity's stamps and samples, seldom in what is declared.
  std::unique_ptr<core::CapabilityDeclarationCache> capability_declarations_;
};

}  // namespace flyvane_v2::launcher
