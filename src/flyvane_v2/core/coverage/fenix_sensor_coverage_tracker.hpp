// The Fenix A320 coverage tracker: the latest coverage snapshot and a bounded history of
// material sensor changes, kept for diagnostics and archived when the aircraft changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/bounded_event_history.hpp"
#include "flyvane_v2/core/coverage/coverage_packet_arguments.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_readings.hpp"

namespace flyvane_v2::core {

// A Fenix sensor event kept as the parts of its document, which is written only when the
// history is read: a flight whose values keep moving drops most of them unread.
struct FenixSensorEvent {
  bool first = false;
  std::string sensor{};
  std::string group{};
  Json value{};
  std::string support{};
  std::string confidence{};
  std::optional<std::string> selected_source{};
  std::string selected_source_kind{};
  std::string reason{};
  bool is_stale = false;
  std::string observed_at{};

  [[nodiscard]] static FenixSensorEvent of(bool first, const SensorReading& reading);
  // The document's twelve keys in order.
  [[nodiscard]] Json to_json() const;
  // profile_coverage_event_size of that document, counted from the parts.
  [[nodiscard]] std::int64_t size_bytes() const;
};

struct FenixCoverageTrackerLimits {
  double retention_sec = 900.0;       // DEFAULT_RETENTION_SEC
  std::int64_t max_events = 2048;     // DEFAULT_MAX_EVENTS
  std::int64_t max_bytes = 1048576;   // DEFAULT_MAX_BYTES
};

// Keeps the latest Fenix coverage snapshot and a bounded history of material sensor changes
// (value, support, confidence, selected source, staleness), cut by age, count and bytes.
// Recording runs on the MSFS receive thread, reads on any thread. The snapshot is built
// outside the lock and stored typed; its document is written when it is read.
class FenixSensorCoverageTracker final : public SensorCoverageMember {
 public:
  using Clock = std::function<double()>;  // wall-clock seconds since the Unix epoch

  // Limits below their floors (1 s, 1 event, 4096 bytes) are raised to them.
  explicit FenixSensorCoverageTracker(FenixCoverageTrackerLimits limits = {}, Clock clock = {});

  [[nodiscard]] double retention_sec() const noexcept { return retention_sec_; }
  [[nodiscard]] std::int64_t max_events() const noexcept { return max_events_; }
  [[nodiscard]] std::int64_t max_bytes() const noexcept { return max_bytes_; }

  // Records one packet and returns the snapshot now stored.
  std::shared_ptr<const FenixCoverageSnapshot> record(const CoveragePacketArguments& arguments);

  // SensorCoverageMember: record() as a document the caller may change.
  Json record_packet(const CoveragePacketArguments& arguments) override;
  // Records the packet as record() does, but judges only the readings whose inputs changed,
  // and the snapshot is written when it is read.
  void feed_packet(const CoveragePacketArguments& arguments) override;
  void clear() override;
  // The stored snapshot's document; an empty mapping before the first packet and after clear.
  [[nodiscard]] Json summary() const override;
  // Every retained event document, oldest first.
  [[nodiscard]] Json transitions() const override;

 private:
  struct Signature {
    Json value;
    std::string support;
    std::string confidence;
    std::optional<std::string> selected_source;
    bool is_stale = false;
  };
  // A packet of another aircraft's profile, kept until its snapshot is read: every reading
  // of such a packet is the gated one, so once the stored signatures are those, its
  // snapshot is written by nobody but a reader.
  struct GatedPacket {
    FenixHeldCandidates candidates;          // fenix_candidate_values of the packet
    FenixSensorReadingsArguments arguments;  // without the packet, sample and diagnostics
  };

  // What one row's reading was last judged on: a Fenix reading is a function of its
  // candidates' values, its switch diagnostics entry, its sample field and the profile, and
  // only its "observed_at" is the packet's.
  struct HeldValue {
    bool present = false;
    Json value;
  };
  struct HeldRow {
    std::vector<HeldValue> candidates;  // every candidate, in order
    std::vector<HeldValue> diagnostics;  // the entry's source, state, support, confidence, reason
    HeldValue sample;                    // the sample field, when there is a sample and the row names one
    SensorReading reading;               // judged on these, dated by the packet that brought them
  };
  struct HeldReadings {
    std::string effective_profile;
    std::vector<HeldRow> rows;  // by table row
  };

  [[nodiscard]] double epoch_of_(const CoveragePacketArguments& arguments) const;
  void feed_held_(const FenixSensorReadingsArguments& readings, double epoch);
  // Writes the reading's event when its material state changed (lock_ held).
  void note_reading_(std::size_t row, const SensorReading& reading, double epoch);
  std::shared_ptr<const FenixCoverageSnapshot> record_at_(const FenixSensorReadingsArguments& readings, double epoch);
  void append_event_(double epoch, FenixSensorEvent event);                             // lock_ held
  [[nodiscard]] std::shared_ptr<const FenixCoverageSnapshot> stored_snapshot_() const;  // lock_ held

  const double retention_sec_;
  const std::int64_t max_events_;
  const std::int64_t max_bytes_;
  const Clock clock_;

  mutable std::recursive_mutex lock_;  // guards every field below
  BoundedEventHistory<FenixSensorEvent> events_;
  std::vector<std::optional<Signature>> last_signature_;  // by table row
  bool gated_signatures_ = false;                         // last_signature_ holds the gated reading of every row
  // The stored snapshot, or the packet it is to be built from when read (one of them set).
  mutable std::shared_ptr<const FenixCoverageSnapshot> snapshot_;
  mutable std::optional<GatedPacket> gated_packet_;
  FenixCandidatePlaces candidate_places_;  // where the gated packets' candidates stand
  // The Fenix packets fed since the last one recorded whole: their rows' inputs and readings,
  // and the last one's snapshot without its rows (set while snapshot_ waits to be written).
  std::optional<HeldReadings> held_;
  mutable std::shared_ptr<FenixCoverageSnapshot> pending_;
};

}  // namespace flyvane_v2::core
