// The MSFS approach source contract: what an outbound payload may declare about an MSFS
// sample's frame binding and measurement clock.
#pragma once

namespace flyvane_v2::core {

struct TelemetrySample;

// True when a flight-finish payload may declare the client-session logical clock for this
// MSFS sample: it declares the approach source contract, its frame binding is fresh and its
// definition delivery is DELIVERED with an accepted runtime lifecycle. The contract is not
// built yet, so no sample qualifies: a finish leaves the declaration out, which the
// server's binder makes up for. Only reads the sample.
[[nodiscard]] bool declares_terminal_clock(const TelemetrySample& sample);

}  // namespace flyvane_v2::core
