// The aircraft detection as the sources room asks it, answering what a test sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/launcher/sources/sources_aircraft_detection.hpp"

namespace flyvane_v2::test {

// Answers the sources room's detection questions from plain fields, which a test may change
// between calls because they are read each time. The update and sync calls do nothing, so a
// payload never alters the hint or the profile name; only unlock leaves a trace, its reasons kept
// in call order.
struct FakeSourcesDetection final : launcher::SourcesAircraftDetection {
  std::string profile_name = "default";
  bool rebind_allowed = false;
  std::vector<std::string> unlocks;
  std::optional<std::string> detected_hint;

  std::string effective_active_profile_name(const core::LauncherSettings&) override { return profile_name; }
  bool preflight_rebind_allowed() override { return rebind_allowed; }
  void unlock(std::string_view reason) override { unlocks.emplace_back(reason); }
  void update_detected_profile_hint(const core::ListenerPayload&) override {}
  void maybe_sync_xplane_auto_profile(const Json*) override {}
  // Returns a reference to the field itself, so a caller that keeps it sees later changes and must
  // not outlive this object.
  const std::optional<std::string>& detected_profile_hint() const override { return detected_hint; }
  std::optional<core::AircraftProfileDecision> profile_decision() override { return std::nullopt; }
  core::XPlaneProfileApplicationTracker* xplane_profile_application() override { return nullptr; }
};

}  // namespace flyvane_v2::test
