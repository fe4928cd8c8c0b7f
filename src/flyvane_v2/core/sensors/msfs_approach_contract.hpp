// The MSFS approach source contract: what an outbound payload may declare about an MSFS
// sample's frame binding and measurement clock, and what the session runtime may claim about
// its frame chain. The contract is declared only on the way out, aged at serialisation; the
// sample itself is never changed, and the raw frame binding record never leaves the client.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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

inline constexpr double MIN_FRAME_RATE = 10.0;          // frames per second
inline constexpr double MAX_REQUEST_WINDOW_SEC = 0.25;  // longest acquisition window of a qualified reply
inline constexpr double MAX_CHAIN_GAP_SEC = 5.0;        // largest gap between two chained MATCHED replies
inline constexpr std::array<std::string_view, 3> LOOPBACK{"127.0.0.1", "::1", "localhost"};

// How an adapter value is compared with the raw simulator variable of a core field.
enum class CoreComparison : std::uint8_t { same, switch_state, ratio };
struct CoreSource {
  std::string_view field;     // a TelemetrySample field
  std::string_view variable;  // the SimConnect variable, as the connector names it
  CoreComparison comparison;
};
// The core approach fields a frame can bind, in the order they are visited.
inline constexpr std::array<CoreSource, 8> CORE_SOURCES{{
    {"ias_kts", "AIRSPEED INDICATED", CoreComparison::same},
    {"vs_fpm", "VERTICAL SPEED", CoreComparison::same},
    {"bank_deg", "PLANE BANK DEGREES", CoreComparison::same},
    {"radio_alt_ft", "RADIO HEIGHT", CoreComparison::same},
    {"gear_down", "GEAR HANDLE POSITION", CoreComparison::switch_state},
    {"gear_position_nose", "GEAR CENTER POSITION", CoreComparison::ratio},
    {"gear_position_left", "GEAR LEFT POSITION", CoreComparison::ratio},
    {"gear_position_right", "GEAR RIGHT POSITION", CoreComparison::ratio},
}};

// The measured simulator frame period of a reply (seconds), or unset when unproven: frame
// events available, a frame rate of at least MIN_FRAME_RATE, a trigger-frame reply and a
// valid trigger window. `acquisition_request` may be anything; only a mapping is read.
[[nodiscard]] std::optional<double> frame_period(const Json& acquisition_request);
// Where the reply's acquisition window begins (connector monotonic seconds): the trigger
// frame for a trigger-frame reply with a valid window, else the request's issue time.
[[nodiscard]] std::optional<double> acquisition_window_start(const Json& acquisition_request);
// Why frame_period rejects the reply; unset exactly when it gives a period.
[[nodiscard]] std::optional<std::string_view> frame_evidence_reason(const Json& acquisition_request);

namespace detail {
// Numbers and decimal text; booleans, NaN and the infinities are no numbers.
[[nodiscard]] std::optional<double> finite(const Json& value);
// The comparison of one core field: the adapter value against the raw variable.
[[nodiscard]] bool compare(CoreComparison comparison, const Json& adapter_value, double raw);
// Unix seconds of an ISO-8601 text ("Z" read as "+00:00"; no offset: the local time zone).
[[nodiscard]] std::optional<double> epoch(const Json& value);
// A field the adapter rated anything but supported with high confidence is never bound;
// `diagnostic` is its entry of the switch diagnostics map, or null for none.
[[nodiscard]] bool adapter_reliable(const Json* diagnostic);
// The unique Frame subscription, Frame callback, data request chain of one reply.
[[nodiscard]] bool trigger_window_valid(const Json& acquisition_request);
}  // namespace detail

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

// The request-window continuity the contract rests on: a reply's core values count as bound
// only when it and the previous qualified reply are MATCHED replies of one connection at
// most MAX_CHAIN_GAP_SEC apart, and the simulator time between them fits what their two
// request windows allow. A queued burst, a pause, a time change or a rate glitch breaks it.
// Holds at most one link. One thread per instance: the listener's chain is the receive
// thread's (replaced at every start), the runtime's is the Tk thread's.
class FrameContinuity {
 public:
  FrameContinuity() = default;
  virtual ~FrameContinuity() = default;
  FrameContinuity(const FrameContinuity&) = default;
  FrameContinuity& operator=(const FrameContinuity&) = default;

  // Unset when the reply extends the chain, else the reason it does not. `delivery` is the
  // reply's definition-delivery block, `acquisition` its acquisition request block (any
  // value), `lineage` the sample generations that belong to the chain key.
  [[nodiscard]] std::optional<std::string_view> check(const Json& delivery, const Json& acquisition,
                                                      const std::vector<Json>& lineage = {});
  void reset() noexcept { previous_.reset(); }
  [[nodiscard]] bool holds_link() const noexcept { return previous_.has_value(); }

  // The frame binding record of this packet on this chain: "contract" "simconnect_approach_v3"
  // only for a reply bound to a proven frame that extends the chain, else null with the
  // "reason". It never changes the sample; every rejection resets the chain.
  // `switch_diagnostics` is the packet's switch diagnostics map; `received_epoch` the
  // client's wall clock right after normalisation (Unix seconds). Virtual so that tests
  // can put a recorder in its place.
  virtual Json observe_frame(const TelemetrySample& sample, const Json& payload, const Json& switch_diagnostics,
                             double received_epoch, std::optional<double> received_monotonic);
  // True when it binds nothing and answers every packet alike: the listener asks once a run
  // and shares the answer with every sample.
  [[nodiscard]] virtual bool answers_alike() const noexcept { return false; }

 private:
  struct Link {
    std::vector<Json> key;
    double sim;
    double rate;
    double issued;
    double callback;
    double period;
  };
  std::optional<Link> previous_;
};

// The session runtime's own chain of accepted DELIVERED observations (Tk thread only;
// dropped at every activation and deactivation). It replays the continuity observation the
// listener recorded in the sample's frame binding, for lifecycle-accepted, unheld samples
// only, and writes its verdict as "runtime_chain_accepted"; it changes nothing else.
class RuntimeFrameContinuity {
 public:
  void observe(TelemetrySample& sample);

 private:
  FrameContinuity chain_;
  std::optional<std::vector<Json>> last_key_;
  bool last_accepted_ = false;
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
  [[nodiscard]] Json diagnostics() const;
  // Makes `out` that block. A block of those two members, in that order, is written over in
  // place (json_write_over): the listener refills the one its last sample let go.
  virtual void write_diagnostics(Json& out) const;
  // True when it counts nothing and its diagnostics never change (observe may be skipped).
  [[nodiscard]] virtual bool answers_alike() const noexcept { return false; }

 private:
  Json counts_ = Json::object();  // outcome -> count, in order of first occurrence
  Json timing_ = Json::object();
};

}  // namespace flyvane_v2::core
