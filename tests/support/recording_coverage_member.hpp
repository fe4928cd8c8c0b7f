// A coverage member that writes down every argument of each packet it is handed, one line per
// packet, so a test of a feed adapter compares what reached the member with one literal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/coverage_packet_arguments.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"

namespace flyvane_v2::test {

template <class T>
std::string optional_text(const std::optional<T>& value) {
  if (!value) return "None";
  if constexpr (std::is_same_v<T, std::string>) {
    return "'" + *value + "'";
  } else if constexpr (std::is_same_v<T, bool>) {
    return *value ? "True" : "False";
  } else {
    return compact_text(Json(*value));
  }
}

// Every field of the record, in its order; a pointer as the compact text it points to.
inline std::string describe(const core::CoveragePacketArguments& a) {
  const auto doc = [](const Json* value) { return value != nullptr ? compact_text(*value) : std::string("None"); };
  const std::string sample =
      a.sample != nullptr ? a.sample->sim + "@" + compact_text(Json(a.sample->ts)) : std::string("None");
  return "payload=" + doc(a.payload) + " sample=" + sample + " diagnostics=" + doc(a.diagnostics) + " configured='" +
         a.configured_profile + "' detected=" + optional_text(a.detected_profile) +
         " effective=" + optional_text(a.effective_profile) + " locked=" + optional_text(a.session_profile_locked) +
         " wall_epoch=" + optional_text(a.wall_epoch) + " override=" + optional_text(a.allowed_override) +
         " epochs=" + doc(a.source_observed_epochs) + " identity=" + optional_text(a.identity_generation) +
         " profile=" + optional_text(a.profile_generation) + " application=" + doc(a.profile_application);
}

class RecordingCoverageMember final : public core::SensorCoverageMember {
 public:
  std::vector<std::string> packets;  // describe() of each packet
  std::vector<const core::TelemetrySample*> samples;
  int clears = 0;

  Json record_packet(const core::CoveragePacketArguments& arguments) override {
    packets.push_back(describe(arguments));
    samples.push_back(arguments.sample);
    return Json{{"recorded", static_cast<std::int64_t>(packets.size())}};
  }
  void clear() override { ++clears; }
  [[nodiscard]] Json summary() const override { return Json{{"packets", static_cast<std::int64_t>(packets.size())}}; }
  [[nodiscard]] Json transitions() const override { return Json::array({Json{{"clears", clears}}}); }
};

}  // namespace flyvane_v2::test
