// The performance probe's pure timing blocks: its constants and harness contract, the
// nearest-rank summary of a list of durations, the PASS/FAIL evaluation of the steady
// window (counts and errors only, never a duration), and how the loopback simulator's
// socket survives the datagram connection-reset report while keeping evidence of it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::tools::performance {

inline constexpr int WARMUP_SEC = 30;    // seconds before the steady window opens
inline constexpr int STEADY_SEC = 180;   // length of the steady window
inline constexpr int HEARTBEAT_MS = 20;  // the heartbeat period the run asks the Tk loop for
inline constexpr int RUNTIME_CADENCE_MS = 500;
inline constexpr double RREF_REPLY_HZ = 7.2;
inline constexpr double RREF_REPLY_INTERVAL_SEC = 1.0 / RREF_REPLY_HZ;
inline constexpr std::int64_t MINIMUM_STEADY_CALLBACKS = 200;
inline constexpr std::int64_t MINIMUM_SCHEDULER_SAMPLES = 100;
inline constexpr std::int64_t MINIMUM_RESOURCE_SAMPLES = 100;
inline constexpr double SLOW_CALLBACK_MS = 250.0;

// Windows' WSAECONNRESET, reported on a datagram socket after an ICMP port-unreachable.
inline constexpr int WSAECONNRESET_CODE = 10054;
inline constexpr std::size_t MAX_RESET_SAMPLES = 16;

// The warm-up and steady lengths of one run. The defaults are the probe's; a shorter run
// (a functional check, not a measurement) scales every count minimum with its steady length.
struct RunLength {
  int warmup_sec = WARMUP_SEC;
  int steady_sec = STEADY_SEC;

  // `full` is a minimum for the default steady window: scaled by steady_sec / STEADY_SEC,
  // rounded up, at least 1, so a short run passes only when the loop really kept pace.
  [[nodiscard]] std::int64_t scaled(std::int64_t full) const;
  [[nodiscard]] bool operator==(const RunLength&) const = default;
};

// The harness contract, 15 members in their fixed order, for the default lengths.
[[nodiscard]] const Json& contract();
// The same record for the lengths a run really used: the two lengths, the scaled callback
// minimum and the receipts the evidence budget asks for follow them.
[[nodiscard]] Json contract(const RunLength& length);

// {"count", "avg", "p50", "p95", "p99", "max"}: nearest-rank percentiles of a sorted copy,
// no interpolation; every figure null when there are no values.
[[nodiscard]] Json distribution(std::span<const double> values);

// The steady window's evaluation record; "gate" is PASS only with enough callbacks (the
// contract's minimum for `length`) and scheduler samples (scaled likewise), telemetry sent
// for nine in ten callbacks and no error.
[[nodiscard]] Json evaluate(std::span<const double> callbacks, std::span<const double> scheduler, std::int64_t sent,
                            std::span<const std::string> errors, const RunLength& length = {});

// The run's stop event: set once by the run, waited on with a time-out by its threads.
class ProbeStopEvent {
 public:
  void set();
  [[nodiscard]] bool is_set() const;
  // True once set; returns at once when it is or becomes set.
  bool wait_for(double seconds) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

// A socket error as the feeder meets it: the Windows code when the platform gives one,
// else the errno value, and the error's text as the platform renders it.
struct SocketError {
  std::optional<int> winerror;
  int errno_value = 0;
  std::string text;

  // From the platform layer's OSError ("[Errno 111] Connection refused").
  [[nodiscard]] static SocketError from(const Error& error);
  [[nodiscard]] int code() const { return winerror.value_or(0) != 0 ? *winerror : errno_value; }
};

// The feeder's statistics: written by the feeder thread, read whole by the run on the Tk
// thread, so every access goes through one small lock.
class FeederStats {
 public:
  void record_sent(std::size_t bytes);
  // Adds one reset; the sample is kept while fewer than MAX_RESET_SAMPLES are held.
  void record_reset(double mono, std::string error);
  [[nodiscard]] std::int64_t packets_sent() const;
  [[nodiscard]] std::int64_t connection_resets() const;
  // {"connection_resets", "reset_samples", "packets_sent", "bytes_sent"}
  [[nodiscard]] Json to_json() const;

 private:
  mutable std::mutex mutex_;
  std::int64_t connection_resets_ = 0;
  std::vector<Json> reset_samples_;
  std::int64_t packets_sent_ = 0;
  std::int64_t bytes_sent_ = 0;
};

// Whether the feeder absorbs this error: the connection reset, and the form this platform
// reports it in (ECONNREFUSED on a later receive or send of the socket).
[[nodiscard]] bool is_connection_reset(const SocketError& error);

// Absorbs a connection reset (counted, sampled, then a wait of at most 0.01 s on `stop`)
// and returns nothing; any other error comes back unchanged for the caller to end on.
[[nodiscard]] std::optional<SocketError> replay_socket_reset(const SocketError& exc, const ProbeStopEvent& stop,
                                                             FeederStats& counters);

}  // namespace flyvane_v2::tools::performance
