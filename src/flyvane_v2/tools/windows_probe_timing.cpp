/*
 * Holds the pass/fail side of a timing probe and the small thread-shared objects its loopback
 * traffic uses. A RunLength feeds the contract record, and evaluate takes its callback minimum
 * from that same record, so the published minimum and the applied one cannot differ. Durations
 * flow through distribution into the report but do not affect the gate. Errors met on the socket
 * become a SocketError, and replay_socket_reset either absorbs one into FeederStats or hands it
 * back. ProbeStopEvent and FeederStats each guard their state with their own mutex.
 */
#include "flyvane_v2/tools/windows_probe_timing.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <utility>

#include "flyvane_v2/base/fsum.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/tools/windows_probe_forensic.hpp"

namespace flyvane_v2::tools::performance {

namespace {

Json figure(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// Adding STEADY_SEC - 1 before the integer division rounds up: a minimum of 200 with 10 steady
// seconds gives (2000 + 179) / 180 = 12. A zero or negative length counts as 0 and ends at the
// floor of 1, so an empty run cannot meet a minimum.
std::int64_t RunLength::scaled(std::int64_t full) const {
  const std::int64_t steady = std::max(steady_sec, 0);
  return std::max<std::int64_t>(1, (full * steady + STEADY_SEC - 1) / STEADY_SEC);
}

Json contract(const RunLength& length) {
  // The receipts a steady window of at most STEADY_SEC asks for: one to four.
  constexpr std::array<std::string_view, 4> receipts{"one new receipt", "two new receipts", "three new receipts",
                                                     "four new receipts"};
  // A window longer than STEADY_SEC can scale past the phrases available, so the clamp keeps
  // wanted - 1 inside the array.
  const std::int64_t wanted = std::clamp<std::int64_t>(length.scaled(MINIMUM_STEADY_RECEIPTS), 1, 4);
  Json c = Json::object();
  c["warmup_seconds"] = length.warmup_sec;
  c["steady_seconds"] = length.steady_sec;
  c["exclusions"] = "Only callback starts before warmup deadline; no post-hoc exclusions.";
  c["profile_policy"] =
      "After the predefined steady interval, 12 additional runtime callbacks are profiled separately with a "
      "function-level profiler and are never included in the timing percentiles.";
  c["runtime_cadence_ms"] = RUNTIME_CADENCE_MS;
  c["heartbeat_requested_ms"] = HEARTBEAT_MS;
  c["rref_reply_hz"] = RREF_REPLY_HZ;
  // evaluate reads this member back by name, so renaming it here breaks the gate.
  c["minimum_steady_callbacks"] = length.scaled(MINIMUM_STEADY_CALLBACKS);
  c["callback_timing_authority"] = "DIAGNOSTIC_ONLY";
  c["scheduler_timing_authority"] = "DIAGNOSTIC_ONLY";
  c["network"] = "loopback only; isolated config; no start/Finish requests";
  c["diagnostic_contract"] = "EXPLICIT_SYNTHETIC_FORENSIC_OPT_IN_EXACT_RECEIPTS_LEGACY_UPLOAD_OFF";
  c["fps_benchmark"] = "OWNER_WAIVED_NOT_MEASURED";
  c["evidence_budget"] = "30-second cruise heartbeat; require " + std::string(receipts[wanted - 1]) +
                         " during steady window, bounded16 retained batches";
  c["baseline"] =
      "Ririror Izirar 1139: 5907 callbacks, 5907 slow, avg 625.4 ms, max 1813.2 ms. Different hardware/workload; "
      "no identical-hardware claim.";
  return c;
}

const Json& contract() {
  // Built on the first call and kept for the life of the program, which is what makes returning a
  // reference valid.
  static const Json record = contract(RunLength{});
  return record;
}

// The values must be free of NaN, which std::sort cannot order.
Json distribution(std::span<const double> values) {
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  auto rank = [&](std::size_t p) -> std::optional<double> {
    if (n == 0) return std::nullopt;
    // With 10 values, p95 gives (950 + 99) / 100 = 10, the last one, and p50 gives 599 / 100 = 5,
    // the fifth. As p stays below 100, the position never exceeds n.
    const std::size_t position = (n * p + 99) / 100;  // ceil(n * p / 100), at least 1 for n >= 1
    return sorted[position - 1];
  };
  Json out = Json::object();
  out["count"] = static_cast<std::int64_t>(n);
  out["avg"] = figure(n == 0 ? std::nullopt : std::optional<double>(fsum::mean(sorted)));
  out["p50"] = figure(rank(50));
  out["p95"] = figure(rank(95));
  out["p99"] = figure(rank(99));
  out["max"] = figure(n == 0 ? std::nullopt : std::optional<double>(sorted.back()));
  return out;
}

Json evaluate(std::span<const double> callbacks, std::span<const double> scheduler, std::int64_t sent,
              std::span<const std::string> errors, const RunLength& length) {
  const auto count = static_cast<std::int64_t>(callbacks.size());
  const std::int64_t minimum = contract(length).at("minimum_steady_callbacks").get<std::int64_t>();
  // The telemetry share is compared in integers to avoid rounding: 200 callbacks need at least 180
  // packets sent. The scaled minimum is at least 1, so a run without callbacks fails here.
  const bool passed = count >= minimum &&
                      static_cast<std::int64_t>(scheduler.size()) >= length.scaled(MINIMUM_SCHEDULER_SAMPLES) &&
                      10 * sent >= 9 * count && errors.empty();
  Json out = Json::object();
  out["callback_ms"] = distribution(callbacks);
  out["scheduler_delay_ms"] = distribution(scheduler);
  // Null rather than 0 keeps "nothing measured" apart from "nothing slow", and avoids dividing by
  // zero.
  if (count == 0) {
    out["slow_percent_250ms"] = nullptr;
  } else {
    // The limit is inclusive: a callback of exactly 250.0 ms is slow. Five slow ones in 200 give
    // 2.5 percent.
    const auto slow = std::count_if(callbacks.begin(), callbacks.end(), [](double ms) { return ms >= SLOW_CALLBACK_MS; });
    out["slow_percent_250ms"] = 100.0 * static_cast<double>(slow) / static_cast<double>(count);
  }
  out["timing_authority"] = "DIAGNOSTIC_ONLY";
  out["gate"] = passed ? "PASS" : "FAIL";
  return out;
}

void ProbeStopEvent::set() {
  {
    // The flag changes under the mutex so that a waiter cannot test it, miss the notification and
    // then sleep. The lock ends before notify_all, so a woken thread need not wait for it.
    const std::lock_guard guard(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool ProbeStopEvent::is_set() const {
  const std::lock_guard guard(mutex_);
  return set_;
}

bool ProbeStopEvent::wait_for(double seconds) const {
  std::unique_lock guard(mutex_);
  // Written as a negation so that NaN also lands here, along with zero and negative times: the
  // flag is reported without waiting.
  if (!(seconds > 0.0)) return set_;
  // The predicate absorbs spurious wake-ups; on a time-out the result is the flag's value at that
  // moment.
  return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return set_; });
}

// Leaves winerror unset, so code() falls back to the parsed number: "[Errno 111] Connection
// refused" gives 111, and text without the prefix or without digits gives 0.
SocketError SocketError::from(const Error& error) {
  SocketError out;
  out.text = error.message;
  // The platform writes "[Errno N] text"; anything else carries no errno.
  constexpr std::string_view prefix = "[Errno ";
  if (error.message.starts_with(prefix)) {
    int value = 0;
    bool digits = false;
    for (std::size_t i = prefix.size(); i < error.message.size() && error.message[i] >= '0' && error.message[i] <= '9'; ++i) {
      value = value * 10 + (error.message[i] - '0');
      digits = true;
      // Stops long before a further multiplication by 10 could overflow an int.
      if (value > 1000000) break;
    }
    if (digits) out.errno_value = value;
  }
  return out;
}

void FeederStats::record_sent(std::size_t bytes) {
  const std::lock_guard guard(mutex_);
  ++packets_sent_;
  bytes_sent_ += static_cast<std::int64_t>(bytes);
}

void FeederStats::record_reset(double mono, std::string error) {
  const std::lock_guard guard(mutex_);
  ++connection_resets_;
  // The counter above goes on while the samples stop: after 20 resets the count is 20 and the
  // first 16 are kept.
  if (reset_samples_.size() < MAX_RESET_SAMPLES) {
    Json sample = Json::object();
    sample["mono"] = mono;
    sample["error"] = std::move(error);
    reset_samples_.push_back(std::move(sample));
  }
}

std::int64_t FeederStats::packets_sent() const {
  const std::lock_guard guard(mutex_);
  return packets_sent_;
}

std::int64_t FeederStats::connection_resets() const {
  const std::lock_guard guard(mutex_);
  return connection_resets_;
}

// One lock covers the whole record, so its counts belong to the same moment. It reads the fields
// directly because calling packets_sent() here would lock the same non-recursive mutex twice.
Json FeederStats::to_json() const {
  const std::lock_guard guard(mutex_);
  Json out = Json::object();
  out["connection_resets"] = connection_resets_;
  Json samples = Json::array();
  for (const Json& sample : reset_samples_) samples.push_back(sample);
  out["reset_samples"] = std::move(samples);
  out["packets_sent"] = packets_sent_;
  out["bytes_sent"] = bytes_sent_;
  return out;
}

bool is_connection_reset(const SocketError& error) {
  const int code = error.code();
  return code == WSAECONNRESET_CODE || code == ECONNREFUSED;
}

std::optional<SocketError> replay_socket_reset(const SocketError& exc, const ProbeStopEvent& stop, FeederStats& counters) {
  if (!is_connection_reset(exc)) return exc;
  counters.record_reset(iso_time::perf_counter_seconds(), exc.text);
  // The pause keeps a socket that resets repeatedly from spinning the loop. The result is ignored,
  // so the caller has to test the stop event itself.
  stop.wait_for(0.01);
  return std::nullopt;
}

}  // namespace flyvane_v2::tools::performance
