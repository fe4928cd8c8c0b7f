// The pre-start buffer: until a flight starts, the recent accepted samples of the active
// source, oldest first, bounded by age, count, estimated bytes and the bytes they hold. The
// start-recovery evaluation reads its recent window; a recovery start replays it. It is
// emptied whenever its samples stop belonging to the current source, profile hint, aircraft
// identity generation or track, and at every start, reset and shutdown. It reads the flight,
// the aircraft detection and the window through narrow interfaces, so it runs headless. Tk thread only; no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/core/flight/flight_window_port.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

class FlightAircraftDetection;
struct ListenerProbe;

// What the buffer reads and resets of the flight: the flight-session core's own state.
class PreStartBufferFlight {
 public:
  virtual ~PreStartBufferFlight() = default;
  [[nodiscard]] virtual bool flight_running() const = 0;
  [[nodiscard]] virtual bool session_active() const = 0;
  // The session runtime's latest accepted sample; null while there is none.
  [[nodiscard]] virtual std::shared_ptr<const core::TelemetrySample> latest_telemetry_sample() const = 0;
  // The recovery prompt's cooldown back to 0.0 and its per-session disable flag to false.
  virtual void reset_start_recovery_session() = 0;
};

struct PreStartEntry {
  std::shared_ptr<const core::TelemetrySample> sample;  // the buffered copy; shared by copies of the entry
  std::optional<double> captured_mono;
  std::optional<std::string> source_key;
  std::optional<std::string> profile_hint;
  std::optional<std::int64_t> track_segment_id;
  std::optional<std::string> integrity_state;
  std::optional<std::string> integrity_reason;
  std::optional<std::int64_t> source_generation;
  std::optional<std::int64_t> aircraft_identity_generation;
  bool accepted_for_lifecycle = true;
  std::int64_t approx_bytes = 0;
  std::int64_t held_bytes = 0;  // pre_start_entry_held_bytes of the sample after the entry before it
  std::int64_t held_shared_bytes = 0;  // what it shares with the entry before, counted there while it stays
};

class PreStartBuffer {
 public:
  // Bounds and the recovery window are the window's constants (CockpitLauncherConstants).
  // Without a clock the buffer reads the process's monotonic clock.
  // The profile hint of each new entry is read of `detection`.
  PreStartBuffer(PreStartBufferFlight& flight, const FlightWindowPort& window, FlightAircraftDetection& detection,
                 iso_time::MonotonicClock clock);

  // The buffered copy: the record copied; its two mappings (altitude_trace and
  // field_freshness) are copied on the first change in place, so later stamping of the
  // live sample never reaches the buffer. The freshness holds nothing of the payload it
  // was published in.
  [[nodiscard]] static core::TelemetrySample _clone_pre_start_sample(const core::TelemetrySample& sample);
  // The ASCII-escaped JSON length of the sample's 37-field compact view.
  [[nodiscard]] static std::int64_t _estimate_pre_start_entry_size(const core::TelemetrySample& sample);

  // What an entry of the sample keeps alive, in bytes: the record, its texts and lists, its
  // evidence values (JSON by its nodes, a record by its holder and members) and its
  // freshness map by what it holds. A value `before` (the entry before) holds too is counted
  // there alone; the oldest entry counts all of its own.
  [[nodiscard]] static std::int64_t pre_start_entry_held_bytes(const core::TelemetrySample& sample,
                                                               const core::TelemetrySample* before = nullptr);

  // One accepted sample of the named source; refused while a flight runs or a session is
  // active. A null sample is ignored. Evidence of the copy that is alike to the newest
  // entry's (Evidence::alike) is that entry's, shared.
  void _append_pre_start_sample(const std::shared_ptr<const core::TelemetrySample>& sample,
                                std::string_view source_key);
  void _prune_pre_start_buffer(double now_mono);
  void _clear_pre_start_buffer(std::string_view reason, bool reset_recovery_session = false);
  // Once per poll: drops the buffer while a flight runs, without a followed source, or when
  // the source's health no longer allows recovery.
  void _maintain_pre_start_buffer_state(const std::optional<std::string>& source_key, const ListenerProbe* probe);
  // Copies of the recent entries usable for start recovery, in buffer order.
  [[nodiscard]] std::vector<PreStartEntry> _buffered_pre_start_entries_for_source(std::string_view source_key,
                                                                                  double now_mono);
  // What a recovery start replays: the entries that aged out by `now_mono` dropped, copies of
  // the rest in buffer order.
  [[nodiscard]] std::vector<PreStartEntry> _pre_start_entries_for_replay(double now_mono);

  [[nodiscard]] const std::deque<PreStartEntry>& entries() const { return _pre_start_buffer; }
  [[nodiscard]] std::int64_t bytes() const { return _pre_start_buffer_bytes; }
  [[nodiscard]] std::int64_t held_bytes() const { return pre_start_buffer_held_bytes_; }
  [[nodiscard]] const std::optional<std::string>& source_key() const { return _pre_start_buffer_source_key; }
  [[nodiscard]] const std::optional<std::string>& profile_hint() const { return _pre_start_buffer_profile_hint; }

 private:
  void remove_oldest();

  PreStartBufferFlight& flight_;
  const FlightWindowPort& window_;
  FlightAircraftDetection& detection_;
  iso_time::MonotonicClock clock_;
  std::deque<PreStartEntry> _pre_start_buffer;
  std::int64_t _pre_start_buffer_bytes = 0;  // never below 0
  std::int64_t pre_start_buffer_held_bytes_ = 0;  // the entries' held_bytes; never below 0
  std::optional<std::string> _pre_start_buffer_source_key;
  std::optional<std::string> _pre_start_buffer_profile_hint;
};

}  // namespace flyvane_v2::core
