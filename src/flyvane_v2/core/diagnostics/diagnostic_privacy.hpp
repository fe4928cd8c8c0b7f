// The outbound boundary for automatic raw diagnostics: a telemetry-point or flight-finish
// body leaves the machine with raw diagnostic blocks only while the pilot's forensic consent
// is active and the server's forensic capability is current, and every projected body says
// which held in its "diagnostic_capture" marker. Prospective only: it rewrites the one body
// about to be sent.
//
// No state, no lock; runs on the dispatching thread, which owns the body.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/diagnostics/body_splice.hpp"

namespace flyvane_v2::core::diagnostic_privacy {

inline constexpr std::string_view NOTICE = "forensic_privacy_v1_30_90";
inline constexpr std::string_view MARKER_SCHEMA = "flyvane.diagnostic_capture.v1";
// The member of the body's payload metadata that holds the marker.
inline constexpr std::string_view MARKER_KEY = "diagnostic_capture";
inline constexpr std::array<std::string_view, 5> RAW_BLOCKS = {
    "approach_observations", "msfs_contact_delivery", "FMA_observations", "msfs_definition_delivery",
    "fenix_approach_observations"};
inline constexpr std::string_view FORENSIC_BATCH = "forensic_batch";
// Whether the strip removes a mapping's member named `key`: a raw block or the forensic batch.
[[nodiscard]] constexpr bool is_stripped_member(std::string_view key) noexcept {
  return key == FORENSIC_BATCH || std::ranges::find(RAW_BLOCKS, key) != RAW_BLOCKS.end();
}
inline constexpr double CAPABILITY_TTL_SEC = 30.0;
inline constexpr std::size_t MAX_DEPTH = 64;
inline constexpr std::size_t MAX_CONTAINERS = 100000;

// The capability state of the last negotiation, taken as one snapshot.
struct CapabilitySnapshot {
  bool capability = false;        // the last negotiation accepted the server's answer
  std::optional<double> cap_at{};  // monotonic seconds of the last negotiation attempt
  bool fenix_capability = false;   // the server also named the Fenix contracts
};

// What the forensic delivery offers the projection: its stop mark (set by close; consent is
// active while it is not set) and its capability state. Each is read once per body.
class ConsentView {
 public:
  virtual ~ConsentView() = default;
  [[nodiscard]] virtual bool consent_stopped() const noexcept = 0;
  [[nodiscard]] virtual CapabilitySnapshot capability_snapshot() const = 0;
};

// Rewrites `body` in place: withholds the Fenix sample keys unless raw capture and the Fenix
// capability both hold, strips the raw blocks, "forensic_batch" and the freshness
// "raw_value"s at every depth unless raw capture holds, and writes the marker into the
// payload's metadata. A body whose "payload" is not a mapping is left alone. `consent` may
// be null (no delivery: consent off). Fails with ValueError
// "diagnostic_wire_projection_too_complex" (deeper than MAX_DEPTH or more than
// MAX_CONTAINERS containers) or "invalid_diagnostic_metadata"; what was stripped before the
// failure stays stripped, and the caller sends nothing.
[[nodiscard]] std::optional<Error> apply_to_envelope(Json& body, const ConsentView* consent,
                                                     double now_monotonic);
// The same for a body whose block waits beside it (`splice`, may be null): the block is
// counted and stripped as if it stood in its placeholder.
[[nodiscard]] std::optional<Error> apply_to_envelope(Json& body, BodySplice* splice, const ConsentView* consent,
                                                     double now_monotonic);

}  // namespace flyvane_v2::core::diagnostic_privacy
