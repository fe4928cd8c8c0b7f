// The bounded in-memory admission stage of forensic capture for one flight: the final
// approach segment recogniser and the recorder that thins rows, charges them to per-flight
// pools and drains them as batches. Neither takes a lock, starts a thread or does I/O: the
// forensic delivery serialises every call under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core::forensic {

namespace detail {
// Admission only (the row, the batch and its id stay as they are): whether an MSFS sample's
// radio height or vertical speed is fresh under the SimConnect approach source contract.
[[nodiscard]] bool msfs_recorder_fresh(const Json& sample, std::string_view field);
}  // namespace detail

// Recognises the final approach segment of a flight sample by sample, on the rows' logical
// times. It serves recorder admission only: no phase, no stable-approach decision.
class LandingSegment {
 public:
  struct Answer {
    bool final = false;    // active and at or below FINAL_RA_FT
    bool started = false;  // this sample opened a new segment (a resumed one is not new)
    bool changed = false;  // the source identity differs from the previous sample's
    bool operator==(const Answer&) const = default;
  };

  LandingSegment() { reset(); }
  void reset(bool continuity_only = false);
  // `sample` is the forensic sample, `row` what project() made of it (with a numeric
  // logical_ts).
  Answer observe(const Json& sample, const Json& row);

  [[nodiscard]] bool armed() const noexcept { return armed_; }
  [[nodiscard]] bool active() const noexcept { return active_; }
  [[nodiscard]] bool segment_open() const noexcept { return segment_open_; }
  [[nodiscard]] std::size_t history_size() const noexcept { return history_.size(); }

 private:
  static constexpr std::size_t kHistory = 8;
  std::optional<std::array<Json, 6>> identity_;
  std::optional<double> ts_;
  bool segment_open_ = false;
  bool armed_ = false;
  std::deque<std::pair<double, double>> history_;  // (logical s, radio height ft), oldest first
  bool active_ = false;
  std::optional<std::pair<double, double>> climb_since_;
};

// One flight's admission: per-flight budgets of bytes, rows and queue places, three pools
// (ordinary, fma, final) and a reserve only critical rows (ground-state flips) reach.
class Recorder {
 public:
  struct PoolBytes {
    std::int64_t ordinary = 0;
    std::int64_t fma = 0;
    std::int64_t final = 0;
  };

  // True when the sample's row was admitted to the queue.
  bool observe(const Json& sample);
  // {"schema", "events" (oldest first, within MAX_BATCH_EVENTS and MAX_BATCH_BYTES),
  // "dropped"}; the rows in it leave the queue.
  [[nodiscard]] Json drain();

  [[nodiscard]] std::size_t queued() const noexcept { return queue_.size(); }

  // Public counters, read by the delivery and its replay probe; they only grow.
  std::int64_t bytes = 0;
  std::int64_t events = 0;
  std::int64_t dropped = 0;
  PoolBytes pool_bytes{};
  std::int64_t segment_bytes = 0;

 private:
  // A queued row with its encoded length, kept so drain measures a batch without encoding it.
  struct Queued {
    Json row;
    std::size_t bytes = 0;
  };
  std::deque<Queued> queue_;
  std::optional<std::string> last_signature_;
  std::optional<double> last_ts_;
  std::optional<bool> last_ground_;
  std::optional<Json> last_fma_;
  LandingSegment landing_;
};

}  // namespace flyvane_v2::core::forensic
