// Evidence-oriented, diagnostic-only PMDG 777 sensor coverage: its own sensor table, reading,
// snapshot and tracker (it shares only the SensorReading records with the other members).
// For 82 flight-state and cockpit sensors it tells which packet key feeds each, whether the
// value is valid and fresh and with what confidence, and keeps a bounded history of material
// changes. Diagnostics only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/bounded_event_history.hpp"
#include "flyvane_v2/core/coverage/coverage_packet_arguments.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2 {
class CaselessIndex;
}

namespace flyvane_v2::core {

inline constexpr std::string_view PMDG777_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.pmdg777_sensor_coverage.v1";
inline constexpr std::string_view PMDG777_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.pmdg777_sensor_transitions.v1";
inline constexpr std::string_view PMDG777_PROFILE = "pmdg777";

// One row of the PMDG 777 sensor table. Bounds and allowed values keep their declared form.
struct Pmdg777SensorDefinition {
  std::string name{};
  std::string group{};
  std::string meaning{};
  std::string required{};  // "critical", "sop", "analysis" or "optional"
  std::vector<std::string> candidates{};        // packet keys, in precedence order
  std::vector<std::string> exact_candidates{};  // of the candidates, the 777's own
  std::optional<std::string> sample_attr{};     // TelemetrySample field of the last fallback
  std::optional<std::string> diagnostic_key{};  // carried, read by nothing here
  std::optional<std::string> unit{};
  std::string value_kind = "scalar";
  Json min_value{};
  Json max_value{};
  std::vector<Json> allowed_values{};
  std::string freshness_class = "medium";
  std::string fallback_policy = "none";
  std::vector<std::string> consumers = {"diagnostics"};
  std::string variant_scope = "common";
  std::string evidence = "repository_connector";
  std::string support_when_missing = "unavailable";
  std::string notes{};

  // The 20-key manifest row.
  [[nodiscard]] Json to_manifest() const;
};

// The 82 rows, in table order.
[[nodiscard]] const std::vector<Pmdg777SensorDefinition>& pmdg777_sensor_definitions();
// A new list of the 82 manifest rows.
[[nodiscard]] Json pmdg777_sensor_manifest();

// "b77w", "b772" or "unknown", from the eight identity keys as spelt.
[[nodiscard]] std::string detect_pmdg777_variant(const Json& payload);

// One sensor's reading of one packet: every candidate looked up, normalised and range-checked,
// the first usable one selected (the landing-light aggregate from all four switches), the
// sample field as the last fallback, then graded, checked for an exact/generic conflict and
// aged. At most 16 candidate rows are reported.
struct Pmdg777ReadingInputs {
  const Json* payload = nullptr;  // a mapping
  const TelemetrySample* sample = nullptr;
  bool allowed = false;
  double epoch = 0.0;                            // the packet time, wall-clock seconds
  const Json* source_observed_epochs = nullptr;  // source name -> epoch seconds
  const CaselessIndex* index = nullptr;          // a case-folded, first-wins index of `payload`; nullptr: scanned
  const std::string* epoch_utc = nullptr;        // the epoch's UTC text when written once per packet
};
[[nodiscard]] SensorReading pmdg777_reading(const Pmdg777SensorDefinition& definition,
                                            const Pmdg777ReadingInputs& inputs);

// One group's readings, in table order, with the packet's variant.
struct Pmdg777CoverageGroup {
  std::string group{};
  std::vector<SensorReading> readings{};
};

// One coverage build; never changed once built, its document written when read.
struct Pmdg777CoverageSnapshot {
  std::string generated_at_utc{};
  std::string client_version{};
  std::optional<std::string> connector_version{};
  Json aircraft_detection = Json::object();
  std::string variant{};
  std::string adapter_profile{};
  std::string effective_profile{};
  std::optional<bool> session_profile_locked{};
  Json coverage_summary = Json::object();
  std::vector<Pmdg777CoverageGroup> groups{};
  std::shared_ptr<const Json> manifest{};
  std::vector<std::string> unsupported{};
  std::vector<std::string> unavailable{};
  std::vector<std::string> conflicts{};

  // The fifteen keys in order, every reading row with "variant" appended; a deep copy.
  [[nodiscard]] Json to_dict() const;
};

// One packet's snapshot; the arguments' override is not read (the 777's sources open for the
// profile "pmdg777" named anywhere).
[[nodiscard]] Pmdg777CoverageSnapshot build_pmdg777_sensor_readings(const ProfileSensorReadingsArguments& arguments);

struct Pmdg777CoverageTrackerLimits {
  double retention_sec = 900.0;
  std::int64_t max_events = 2048;
  std::int64_t max_events_per_group = 512;
  std::int64_t max_bytes = 1048576;
};

// The PMDG 777 coverage tracker of the MSFS listener: a packet none of whose three profiles is
// "pmdg777" empties it; every other one replaces the snapshot and records an event for each
// sensor whose value, support, confidence, selected source or staleness changed, cut by age,
// count per group, count and bytes. Recording runs on the receive thread, reads on any thread.
class Pmdg777SensorCoverageTracker final : public SensorCoverageMember {
 public:
  using Clock = std::function<double()>;  // wall-clock seconds since the Unix epoch

  // Limits below their floors (1 s, 1 event, 1 event a group, 4096 bytes) are raised to them.
  explicit Pmdg777SensorCoverageTracker(Pmdg777CoverageTrackerLimits limits = {}, Clock clock = {});

  [[nodiscard]] double retention_sec() const noexcept { return retention_sec_; }
  [[nodiscard]] std::int64_t max_events() const noexcept { return max_events_; }
  [[nodiscard]] std::int64_t max_events_per_group() const noexcept { return max_events_per_group_; }
  [[nodiscard]] std::int64_t max_bytes() const noexcept { return max_bytes_; }
  // The byte total of the kept events, as the byte bound reads it.
  [[nodiscard]] std::int64_t bytes() const;

  // nullptr (and the tracker emptied) for a packet of another profile; else the stored snapshot.
  std::shared_ptr<const Pmdg777CoverageSnapshot> record(const CoveragePacketArguments& arguments);
  Json record_packet(const CoveragePacketArguments& arguments) override;
  void feed_packet(const CoveragePacketArguments& arguments) override;
  void clear() override;
  [[nodiscard]] Json summary() const override;
  [[nodiscard]] Json transitions() const override;

 private:
  struct Signature {
    Json value;
    std::string support;
    std::string confidence;
    std::optional<std::string> selected_source;
    bool is_stale = false;
  };
  const double retention_sec_;
  const std::int64_t max_events_;
  const std::int64_t max_events_per_group_;
  const std::int64_t max_bytes_;
  const Clock clock_;

  mutable std::recursive_mutex lock_;  // guards every field below
  BoundedEventHistory<Json, std::size_t> events_;         // grouped by index into the table's groups
  std::vector<std::optional<Signature>> last_signature_;  // by table row
  std::shared_ptr<const Pmdg777CoverageSnapshot> snapshot_;
};

}  // namespace flyvane_v2::core
