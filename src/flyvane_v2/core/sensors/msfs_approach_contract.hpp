// The MSFS approach source contract: what an outbound payload may declare about an MSFS
// sample's frame binding and measurement clock, and what the session runtime may claim about
// its frame chain. Both are fail-closed narrow forms until the contract is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace msfs_approach_contract {
// The approach source contract a bound frame binding record names.
inline constexpr std::string_view CONTRACT = "simconnect_approach_v3";
}  // namespace msfs_approach_contract

// True when a flight-finish payload may declare the client-session logical clock for this
// MSFS sample: it declares the approach source contract, its frame binding is fresh and its
// definition delivery is DELIVERED with an accepted runtime lifecycle. The contract is not
// built yet, so no sample qualifies: a finish leaves the declaration out, which the
// server's binder makes up for. Only reads the sample.
[[nodiscard]] inline bool declares_terminal_clock(const TelemetrySample& /*sample*/) { return false; }

// Add the contract only to the outbound payload, aged at serialization: removes
// "msfs_frame_binding" from `sample_payload` (a mapping made from `sample`) and, once the
// contract exists, writes the bound frame's freshness records and the contract keys and
// answers true. Until then it declines for every sample, which only withholds MSFS frame
// evidence (and with it any Fenix observation) from the point.
[[nodiscard]] inline bool payload_fields(const TelemetrySample& /*sample*/, Json& sample_payload,
                                         std::optional<double> /*now_monotonic*/ = std::nullopt) {
  if (sample_payload.is_object()) sample_payload.erase("msfs_frame_binding");
  return false;
}

// The runtime frame-continuity observer of one session (Tk thread only). Until the frame-chain
// check exists it never accepts a chain.
class RuntimeFrameContinuity {
 public:
  // Writes "runtime_chain_accepted" false into the sample's msfs_frame_binding when the
  // sample carries one; a sample without a binding is left alone.
  void observe(TelemetrySample& sample) {
    if (sample.msfs_frame_binding && sample.msfs_frame_binding->is_object()) {
      sample.msfs_frame_binding.mutable_json()["runtime_chain_accepted"] = false;
    }
  }
};

// The listener's frame chain over one run (receive thread only; replaced at every start):
// binds each packet's sample to the simulator frame it was acquired on.
class FrameContinuity {
 public:
  virtual ~FrameContinuity() = default;
  // The frame binding of this packet: a mapping with at least "contract" and "reason".
  // `switch_diagnostics` is the packet's switch diagnostics map.
  virtual Json observe_frame(const TelemetrySample& sample, const Json& payload, const Json& switch_diagnostics,
                             double received_epoch, std::optional<double> received_monotonic) = 0;
  // True when it binds nothing and answers every packet alike: the listener asks once a run
  // and shares the answer with every sample.
  [[nodiscard]] virtual bool answers_alike() const noexcept { return false; }
};

// Bounded per-run counters of binding outcomes and the last frame timing (receive thread
// only; replaced at every start). Observational: nothing reads it to decide anything.
// Virtual so that tests can put a recorder in its place.
class FrameBindingStats {
 public:
  static constexpr std::int64_t MAX = 2147483647;

  virtual ~FrameBindingStats() = default;
  // Counts the outcome of `frame_binding` (and its frame evidence reason) and keeps the
  // timing of `acquisition_request` when it is a MATCHED block with usable timing values.
  virtual void observe(const Json& frame_binding, const Json& acquisition_request);
  // {"frame_binding": counts, "frame_timing": figures}, copies.
  [[nodiscard]] virtual Json diagnostics() const;
  // True when it counts nothing and its diagnostics never change (observe may be skipped).
  [[nodiscard]] virtual bool answers_alike() const noexcept { return false; }

 private:
  Json counts_ = Json::object();  // outcome -> count, in order of first occurrence
  Json timing_ = Json::object();
};

// Until the frame contract is built no packet is bound: every binding names no contract.
class NullFrameContinuity final : public FrameContinuity {
 public:
  Json observe_frame(const TelemetrySample&, const Json&, const Json&, double, std::optional<double>) override {
    Json out = Json::object();
    out["contract"] = nullptr;
    out["reason"] = "frame_binding_unavailable";
    return out;
  }
  [[nodiscard]] bool answers_alike() const noexcept override { return true; }
};

}  // namespace flyvane_v2::core
