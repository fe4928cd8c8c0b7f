// A fake X-Plane flying the scripted flight: RREF replies for what the listener subscribed,
// 60 frames a wall second, each frame the subscribed datarefs due in it (as X-Plane, each at
// the frequency its request asked for, in step with the flight's frames, so the touchdown's
// frame carries all of them) in the order of their subscription indexes over as many
// datagrams as they fill (at most 100 values each), so that, as from X-Plane, only one of a
// frame's datagrams carries the source clock. The aircraft waits
// at its start (the gate, or `start_sec` of the flight, on final), its simulator clock
// running, until `go`; it then flies the rest of the flight and stays parked. Frames are
// made ahead of time on a thread of their own, so that the sender keeps X-Plane's pace on a
// busy machine; where it still cannot, it skips frames as a busy X-Plane draws fewer: every
// frame it sends is of its own moment, its clock and the flight keep the wall's pace, and
// each dataref goes out in the first frame sent after one it was due in.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_xplane.hpp"
#include "support/scripted_flight.hpp"

namespace flyvane_v2::test {

// One frame of `values` as X-Plane sends it (see the header comment). With `frame`, only
// the datarefs due in that frame of a 60-frame second go out, or, after `since` (the frame
// sent before it, where the ones between were skipped), due in any frame after `since`;
// without it, all of them.
inline void send_xplane_frame(FakeXPlane& sim, const std::map<std::string, float>& values,
                              std::optional<std::int64_t> frame = std::nullopt,
                              std::optional<std::int64_t> since = std::nullopt) {
  // A dataref asked for at hz is due in hz of the 60 frames, evenly spread, also where hz
  // does not divide 60 (the audit asks for 7, 8 and 9).
  const std::int64_t from = frame && since && *since < *frame && *frame - *since <= 60 ? *since + 1 : frame.value_or(0);
  std::map<std::int64_t, bool> due_at;
  const auto due = [&](std::int64_t hz) {
    const auto [at, made] = due_at.try_emplace(hz, false);
    if (made) {
      for (std::int64_t f = from; f <= *frame && !at->second; ++f) at->second = (f % 60) * hz % 60 < hz;
    }
    return at->second;
  };
  std::map<std::uint32_t, std::pair<std::string, float>> by_index;
  for (const auto& [dataref, value] : values) {
    const std::optional<std::uint32_t> index = sim.index_of(dataref);
    if (!index) continue;
    // A request at 0 Hz ends the subscription: X-Plane sends that dataref no more.
    if (frame && sim.requested_hz(dataref) <= 0) continue;
    if (frame && !due(std::min<std::int64_t>(sim.requested_hz(dataref), 60))) continue;
    by_index.emplace(*index, std::pair{dataref, value});
  }
  std::map<std::string, float> datagram;
  for (const auto& [index, entry] : by_index) {
    datagram.insert(entry);
    if (datagram.size() == 100) {
      sim.send_values(datagram);  // at most 100 values: one datagram
      datagram.clear();
    }
  }
  if (!datagram.empty()) sim.send_values(datagram);
}

class XPlaneFlight {
 public:
  static constexpr double kFramesPerSec = 60.0;

  // `sim` outlives the flight. It starts at the first frame at or after `start_sec`, on the
  // frames' grid of a flight from the gate, where one frame falls on the contact; every
  // frame's moment lies `offset_sec` later than its place on the grid (half the interval of
  // the datarefs' sends puts the contact midway between two of them, as a real contact falls).
  XPlaneFlight(FakeXPlane& sim, ScriptedFlightOptions flown, double start_sec = 0.0, double landed_after_sec = 10.0,
               double offset_sec = 0.0)
      : sim_(sim),
        flown_(flown),
        start_sec_(start_sec),
        landed_after_sec_(landed_after_sec),
        offset_sec_(offset_sec),
        maker_([this] { make_frames(); }),
        sender_([this] { send_frames(); }) {}
  ~XPlaneFlight() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    sender_.join();
    maker_.join();
  }
  XPlaneFlight(const XPlaneFlight&) = delete;
  XPlaneFlight& operator=(const XPlaneFlight&) = delete;

  void go() { go_ = true; }
  [[nodiscard]] bool parked() const { return parked_; }
  // On the runway for `landed_after_sec` simulator seconds after the contact.
  [[nodiscard]] bool landed() const { return landed_; }
  // The longest wall time between two frames sent: X-Plane's slowest frame.
  [[nodiscard]] double worst_gap_sec() const { return worst_gap_sec_; }
  // The moments of the flight's frames skipped from `from_sec` to `to_sec`: a sample the
  // listener could not have had, so that a contact between them is not bracketed as closely.
  [[nodiscard]] std::vector<double> skipped_between(double from_sec, double to_sec) const {
    const std::lock_guard lock(mutex_);
    std::vector<double> out;
    for (const double at : skipped_sec_) {
      if (at >= from_sec && at <= to_sec) out.push_back(at);
    }
    return out;
  }

 private:
  static constexpr std::size_t kFramesAhead = 30;
  struct Frame {
    std::map<std::string, float> values;
    bool parked = false;
    bool landed = false;
    std::int64_t number = 0;  // of the flight's frames from the gate, which its moments are in step with
    std::int64_t k = 0;       // of the frames since the start, which the clock is in step with
    double flight_sec = 0.0;  // the flight's moment it carries
    bool flying = false;      // after `go`
  };

  // The frame due now, of the frames since the start.
  [[nodiscard]] std::int64_t due_now() const {
    return static_cast<std::int64_t>(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() *
                                     kFramesPerSec);
  }
  [[nodiscard]] std::chrono::steady_clock::time_point due_at(std::int64_t k) const {
    return start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(k) / kFramesPerSec));
  }

  void make_frames() {
    const ScriptedFlight script(flown_);
    const std::map<std::string, float> identity = xplane_identity_values();
    const std::int64_t first = script.first_datagram_at(start_sec_, kFramesPerSec);
    const double landed_sec = script.contact_sec() + landed_after_sec_;
    std::int64_t go_at = -1;
    for (std::int64_t k = 0;; ++k) {
      // A frame already past before it could be made is one a busy X-Plane never draws.
      k = std::max(k, due_now());
      if (go_at < 0 && go_) go_at = k;
      const std::int64_t number = first + (go_at < 0 ? 0 : k - go_at);
      const double flight_sec = script.datagram_sim_sec(number, kFramesPerSec) + offset_sec_;
      FlightMoment moment = script.at(flight_sec);
      moment.sim_sec = script.datagram_sim_sec(k, kFramesPerSec);  // the simulator's clock never stops
      Frame frame{xplane_rref_values(moment, flown_.sim_rate), go_at >= 0 && flight_sec >= script.end_sec(),
                  go_at >= 0 && flight_sec >= landed_sec, go_at < 0 ? k : number, k};
      frame.flight_sec = flight_sec;
      frame.flying = go_at >= 0;
      frame.values.insert(identity.begin(), identity.end());
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || frames_.size() < kFramesAhead; });
      if (stop_) return;
      frames_.push_back(std::move(frame));
      changed_.notify_all();
    }
  }

  void send_frames() {
    std::optional<std::int64_t> sent;  // the number of the frame sent last
    std::optional<std::chrono::steady_clock::time_point> sent_at;
    std::int64_t requests_read_at = -60;
    for (;;) {
      Frame frame;
      bool next_due = false;  // the frame after it is due already
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !frames_.empty(); });
        if (stop_) return;
        frame = std::move(frames_.front());
        frames_.pop_front();
        next_due = !frames_.empty() && frames_.front().k <= due_now();
        if (next_due && frame.flying) skipped_sec_.push_back(frame.flight_sec);
        changed_.notify_all();
      }
      // A frame whose successor is due already is skipped, as one X-Plane had no time to draw.
      if (!next_due) {
        std::this_thread::sleep_until(due_at(frame.k));
        // Renewals and re-plans may add datarefs; once a second is often enough to see them.
        if (frame.k - requests_read_at >= 60) {
          (void)sim_.read_requests();
          requests_read_at = frame.k;
        }
        send_xplane_frame(sim_, frame.values, frame.number, sent);
        const auto now = std::chrono::steady_clock::now();
        if (sent_at) worst_gap_sec_ = std::max<double>(worst_gap_sec_, std::chrono::duration<double>(now - *sent_at).count());
        sent = frame.number;
        sent_at = now;
      }
      if (frame.parked) parked_ = true;
      if (frame.landed) landed_ = true;
    }
  }

  FakeXPlane& sim_;
  ScriptedFlightOptions flown_;
  double start_sec_;
  double landed_after_sec_;
  double offset_sec_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<bool> go_{false}, parked_{false}, landed_{false};
  std::atomic<double> worst_gap_sec_{0.0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> frames_;
  std::vector<double> skipped_sec_;
  bool stop_ = false;
  std::thread maker_, sender_;
};

}  // namespace flyvane_v2::test
