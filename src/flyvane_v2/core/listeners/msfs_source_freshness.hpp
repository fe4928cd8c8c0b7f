// Bounded MSFS operational source-group freshness qualification: whether the listener's
// latest accepted sample is still current, decided by the packet's receive age on the
// monotonic clock alone. Pure: no state, no I/O, no lock; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/msfs_stream_health.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;

inline constexpr std::string_view MSFS_SOURCE_GROUP_FRESHNESS_CONTRACT = "msfs_source_group_freshness_v1";

enum class MSFSFreshnessState : std::uint8_t { FRESH, STALE, UNKNOWN };
inline constexpr std::array<std::string_view, 3> MSFS_FRESHNESS_STATE_NAMES = {"fresh", "stale", "unknown"};
constexpr const auto& enum_names(MSFSFreshnessState) noexcept { return MSFS_FRESHNESS_STATE_NAMES; }

// One immutable decision for the listener's latest accepted MSFS packet. The two samples are
// the listener's published object itself, never a copy.
struct MSFSFreshnessQualification {
  std::string contract{MSFS_SOURCE_GROUP_FRESHNESS_CONTRACT};
  MSFSFreshnessState freshness_state = MSFSFreshnessState::UNKNOWN;
  std::string reason;
  std::optional<double> packet_age_sec;  // only for "packet_age_within_limit" / "packet_age_exceeded"
  double max_age_sec = MSFS_STREAM_HEALTH_MAX_AGE_SEC;
  bool listener_running = false;
  std::int64_t listener_packet_count = 0;
  std::optional<std::int64_t> sample_listener_packet_sequence;
  std::optional<std::int64_t> source_packet_sequence;
  std::optional<std::string> source_instance_id;
  std::optional<std::int64_t> source_generation;
  std::optional<std::int64_t> aircraft_identity_generation;
  std::optional<std::int64_t> profile_generation;
  std::optional<std::int64_t> listener_generation;
  std::optional<std::int64_t> sample_listener_generation;
  Json source_groups;  // the four groups, one shared verdict
  std::shared_ptr<const TelemetrySample> raw_diagnostic_sample;
  std::shared_ptr<const TelemetrySample> operational_sample;  // set only while FRESH

  [[nodiscard]] std::string_view raw_diagnostic_label() const noexcept;
};

struct MSFSFreshnessInputs {
  bool listener_running = false;
  double current_monotonic = 0.0;  // the clock of the sample's received_monotonic
  // Unset, not finite or negative: MSFS_STREAM_HEALTH_MAX_AGE_SEC.
  std::optional<double> max_age_sec = MSFS_STREAM_HEALTH_MAX_AGE_SEC;
  std::int64_t listener_packet_count = 0;
  std::optional<std::int64_t> listener_generation{};
  std::optional<std::int64_t> sample_listener_generation{};
};

// Qualify one retained MSFS sample using receive-monotonic packet age only.
[[nodiscard]] MSFSFreshnessQualification qualify_msfs_source_freshness(
    std::shared_ptr<const TelemetrySample> latest_sample, const MSFSFreshnessInputs& inputs);

}  // namespace flyvane_v2::core
