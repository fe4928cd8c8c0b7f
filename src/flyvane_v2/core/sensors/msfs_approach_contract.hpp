// The MSFS approach source contract: what an outbound payload may declare about an MSFS
// sample's frame binding and measurement clock, and what the session runtime may claim about
// its frame chain. The contract is declared only on the way out, aged at serialisation; the
// sample itself is never changed, and the raw frame binding record never leaves the client.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace msfs_approach_contract {
// The approach source contract a bound frame binding record names.
inline constexpr std::string_view CONTRACT = "simconnect_approach_v3";
// The measurement clock domain outbound payloads declare with it.
inline constexpr std::string_view CLOCK = "client_session_logical_seconds_v1";
inline constexpr std::string_view SOURCE_MODE = "simconnect_frame_trigger_request_response";
inline constexpr std::string_view ACQUISITION_SCHEMA = "flyvane_v2.msfs_acquisition_request.v1";
inline constexpr double FRESHNESS_LIMIT_SEC = 2.5;     // largest binding age at serialisation
inline constexpr double MAX_PLAUSIBLE_AGE_SEC = 30.0;  // largest receipt-to-serialisation time
// The sample generation fields a binding's lineage carries, in this order.
inline constexpr std::array<std::string_view, 2> GENERATIONS{"aircraft_identity_generation", "profile_generation"};

// True when the sample's frame binding record declares the contract: the source is not held
// (paused, slewing, replaying, loading), the record names the contract, the runtime chain
// accepted it, it binds at least one field and carries an integer request id and a
// floating-point request window.
[[nodiscard]] bool declares_contract(const TelemetrySample& sample);

namespace detail {
// The binding's age at `now_monotonic` (client monotonic seconds; unset: now): the
// acquisition age at receipt plus the time since receipt, which must lie within 0 to
// MAX_PLAUSIBLE_AGE_SEC. Unset when the record holds no usable times.
[[nodiscard]] std::optional<double> binding_age(const TelemetrySample& sample,
                                                std::optional<double> now_monotonic = std::nullopt);
}  // namespace detail
}  // namespace msfs_approach_contract

// True when a flight-finish payload may declare the client-session logical clock for this
// MSFS sample: it declares the contract, its binding is at most FRESHNESS_LIMIT_SEC old at
// `now_monotonic` (unset: now) and its definition delivery is DELIVERED and accepted for the
// lifecycle. Otherwise the finish leaves the declaration out, which the server's binder makes
// up for; a stale declaration is never emitted. Only reads the sample.
[[nodiscard]] bool declares_terminal_clock(const TelemetrySample& sample,
                                           std::optional<double> now_monotonic = std::nullopt);

// Adds the contract to the outbound payload only, aged at serialisation: removes
// "msfs_frame_binding" from `sample_payload` (a mapping made from `sample`) whatever the
// answer, and when the sample declares the contract, the payload's own delivery block is
// DELIVERED and lifecycle-accepted and the binding is fresh at `now_monotonic` (unset: now),
// writes the bound fields' freshness entries, "source_generation", "approach_source_contract"
// and "measurement_clock_domain" and answers true.
[[nodiscard]] bool payload_fields(const TelemetrySample& sample, Json& sample_payload,
                                  std::optional<double> now_monotonic = std::nullopt);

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
