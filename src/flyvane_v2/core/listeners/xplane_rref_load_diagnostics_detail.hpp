// The load diagnostics' building blocks (bounded distributions, per-dataref arrival
// records, gap counters, top lists, the window trend) and the raw state that one lock
// guards, for the module's tests and benchmarks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core::rref_load_detail {

inline constexpr std::size_t kTimingSampleLimit = 2048;
inline constexpr std::size_t kRecentWindowLimit = 24;
inline constexpr double kWindowSec = 10.0;
inline constexpr std::size_t kTopLimit = 20;
// Recognized entries held before they are folded into the per-dataref records.
inline constexpr std::size_t kPendingEntryLimit = 4096;
inline constexpr std::array<std::int64_t, 6> kGapThresholdsMs = {50, 100, 250, 500, 1000, 2500};
inline constexpr std::array<std::string_view, 12> kGroupNames = {
    "CORE_MOTION",   "GROUND_CONTACT", "AIR_DATA",  "ENGINE",   "CONFIGURATION", "LIGHTS_SIGNS",
    "BRAKES",        "ANTI_ICE",       "AUTOPILOT", "REVERSERS", "NAVIGATION",   "OTHER_SYSTEM"};
inline constexpr std::array<std::string_view, 6> kTimingNames = {
    "total_datagram_processing_ms",  "rref_parse_ms", "rref_observation_update_ms", "rref_cache_materialization_ms",
    "identity_profile_processing_ms", "adapter_normalization_ms"};

// Rounded to 6 decimals, half to even on the exact binary value; unset when not finite.
[[nodiscard]] std::optional<double> rounded(std::optional<double> value);
// max(0, count) / duration rounded; unset for a duration of 0 or less.
[[nodiscard]] std::optional<double> rate(std::int64_t count, double duration_sec);
// Linear interpolation between the closest ranks; unset for no values.
[[nodiscard]] std::optional<double> percentile(std::vector<double> values, double fraction);

// Lifetime count, sum, minimum and maximum of the finite values added, and a ring of
// the most recent ones for the percentiles.
class BoundedDistribution {
 public:
  explicit BoundedDistribution(std::int64_t limit = static_cast<std::int64_t>(kTimingSampleLimit));
  void add(double value);  // NaN and infinities are ignored
  [[nodiscard]] std::vector<double> recent_values() const;  // oldest first
  // count, min, mean, p50, p95, p99, max, percentile_sample_count, percentile_sample_limit.
  [[nodiscard]] Json summary() const;

  std::int64_t count = 0;
  double total = 0.0;
  std::optional<double> minimum;
  std::optional<double> maximum;

 private:
  std::vector<double> ring_;
  std::size_t capacity_;
  std::size_t head_ = 0;  // next slot written once the ring is full
};

struct DatarefObservation {
  std::int64_t observation_count = 0;
  std::optional<double> first_observed_monotonic;
  std::optional<double> last_observed_monotonic;
  std::optional<double> last_gap_sec;
  double max_gap_sec = 0.0;

  void observe(double now);
  [[nodiscard]] std::optional<double> effective_hz() const;
};

struct IndexTable;

// The recognized indices of the datagrams not yet folded into the per-dataref records,
// in arrival order, each datagram with its time. Folding them in batches keeps the
// records' lookups out of every datagram; a reader folds its own copy.
struct PendingObservations {
  struct Datagram {
    double observed_monotonic = 0.0;
    std::size_t end = 0;  // one past its last index in `indices`
  };
  std::vector<std::int64_t> indices;
  std::vector<Datagram> datagrams;

  void add(std::span<const std::int64_t> recognized, double observed_monotonic);
  // Observes every held entry in arrival order (indices outside the table are skipped).
  void fold_into(const IndexTable& table, std::vector<DatarefObservation>& per_dataref) const;
  void clear() noexcept;
};

using GapCounts = std::array<std::int64_t, kGapThresholdsMs.size()>;
void increment_gaps(GapCounts& counts, double value_ms);
// gap_gt_50ms ... gap_gt_2500ms in threshold order.
[[nodiscard]] Json gap_labels(const GapCounts& counts);

// The record that closes a rolling window.
struct LoadWindow {
  std::optional<double> wall_sec;
  std::optional<double> rref_datagrams_per_sec;
  std::optional<double> rref_entries_per_sec;
  std::optional<double> normalized_samples_per_sec;
  std::optional<double> mean_processing_ms;
  std::optional<double> max_processing_ms;
  std::optional<double> critical_field_max_age_sec;
  std::int64_t stale_critical_field_count = 0;
  std::int64_t resubscribe_cycles = 0;
  std::optional<double> listener_thread_cpu_sec;
  std::optional<double> approx_listener_thread_cpu_percent;

  [[nodiscard]] Json to_dict() const;
};
// Early half against late half of the windows (oldest first); not evaluable below four.
[[nodiscard]] Json trend_summary(const std::vector<LoadWindow>& windows);

enum class FreshnessStatus : std::uint8_t { fresh, stale, missing };
inline constexpr std::array<std::string_view, 3> FRESHNESS_STATUS_NAMES = {"fresh", "stale", "missing"};
constexpr const auto& enum_names(FreshnessStatus) noexcept { return FRESHNESS_STATUS_NAMES; }

// One subscribed index as configure recorded it.
struct IndexRecord {
  std::int64_t index = 0;
  std::string dataref;
  std::string group;
  std::string criticality;
  std::int64_t expected_subscription_hz = 0;
  double freshness_limit_sec = 0.0;
  bool profile_specific = false;
};

// The subscription table: records in configure's order, one per index (a later entry for
// the same index replaces the record in its first place).
struct IndexTable {
  std::vector<IndexRecord> records;
  std::unordered_map<std::int64_t, std::size_t> position;  // index -> position in records
  // The same for indices 0 .. size - 1, position + 1 (0: not subscribed), when the indices
  // are that dense (as the listener numbers them): no hashing where entries are folded.
  std::vector<std::uint32_t> dense_position;

  [[nodiscard]] std::optional<std::size_t> find(std::int64_t index) const;
  void index_densely();
};

// One per-dataref row of the snapshot.
struct PerDatarefRow {
  const IndexRecord* meta = nullptr;
  std::int64_t observation_count = 0;
  std::optional<double> first_observed_offset_sec;
  std::optional<double> last_observed_offset_sec;
  std::optional<double> effective_observation_hz;
  std::optional<double> last_gap_sec;
  std::optional<double> max_gap_sec;
  std::optional<double> current_age_sec;
  std::optional<std::int64_t> source_generation;
  std::optional<std::int64_t> aircraft_identity_generation;
  std::optional<std::int64_t> profile_generation;
  FreshnessStatus freshness_status = FreshnessStatus::missing;

  [[nodiscard]] Json to_dict() const;
};

enum class TopKey : std::uint8_t { effective_observation_hz, max_gap_sec, current_age_sec };
// At most kTopLimit four-key rows, sorted stably by (value, dataref), reversed as a pair.
[[nodiscard]] Json top_rows(const std::vector<PerDatarefRow>& rows, TopKey key, bool reverse, bool require_numeric);

// The configuration copy that configure stores.
struct LoadConfiguration {
  std::string profile;
  std::unique_ptr<Json> subscription_inventory;  // an object
  std::unique_ptr<Json> socket;                  // an object
  std::int64_t requested_hz = 20;
  double resubscribe_interval_sec = 5.0;
  std::vector<std::pair<std::string, std::vector<std::string>>> critical_sources;

  LoadConfiguration();
  ~LoadConfiguration();
};

// Everything the one lock guards apart from the configuration (which is immutable once
// stored and shared by pointer).
struct LoadState {
  std::shared_ptr<const LoadConfiguration> configured;  // unset before the first configure
  std::shared_ptr<const IndexTable> index_meta;         // never unset
  double started_monotonic = 0.0;
  std::optional<double> started_thread_cpu;
  std::optional<double> last_listener_thread_cpu;
  std::optional<std::vector<std::int64_t>> generation_signature;
  std::int64_t generation_reset_count = 0;
  std::int64_t udp_datagrams_received_total = 0;
  std::int64_t udp_bytes_received_total = 0;
  std::int64_t rref_datagrams_received = 0;
  std::int64_t rref_bytes_received = 0;
  std::int64_t data_datagrams_received = 0;
  std::int64_t data_bytes_received = 0;
  std::int64_t unknown_datagrams_received = 0;
  std::int64_t socket_timeout_count = 0;
  std::int64_t socket_error_count = 0;
  std::int64_t rref_entries_received_total = 0;
  std::int64_t rref_entries_recognized = 0;
  std::int64_t rref_entries_unknown_index = 0;
  std::int64_t normalized_samples_emitted = 0;
  std::int64_t rref_datagrams_without_normalized_sample = 0;
  std::int64_t rref_core_snapshot_not_ready_count = 0;
  std::optional<double> last_udp_monotonic;
  std::optional<double> last_rref_monotonic;
  BoundedDistribution udp_interarrival;
  BoundedDistribution rref_interarrival;
  GapCounts udp_gap_counts{};
  GapCounts rref_gap_counts{};
  BoundedDistribution entries_per_datagram;
  std::array<BoundedDistribution, kTimingNames.size()> timings;
  std::vector<DatarefObservation> per_dataref;  // parallel to index_meta->records; without `pending`
  PendingObservations pending;
  std::int64_t resubscribe_cycle_count = 0;
  std::int64_t resubscribe_requested_dataref_count = 0;
  std::int64_t resubscribe_sendto_success_count = 0;
  std::int64_t resubscribe_sendto_error_count = 0;
  BoundedDistribution resubscribe_duration;
  std::optional<double> refresh_pending_end_mono;
  std::optional<double> refresh_start_mono;
  std::optional<double> refresh_previous_receive_mono;
  std::optional<double> refresh_pre_critical_max_age;
  BoundedDistribution refresh_to_next_datagram;
  BoundedDistribution refresh_overlap_receive_gap;
  std::optional<double> last_post_refresh_critical_max_age;
  std::optional<double> largest_receive_gap_overlapping_refresh_ms;
  double window_started_mono = 0.0;
  std::optional<double> window_started_cpu;
  std::int64_t window_rref_datagrams = 0;
  std::int64_t window_rref_entries = 0;
  std::int64_t window_samples = 0;
  double window_processing_total_ms = 0.0;
  std::int64_t window_processing_count = 0;
  double window_processing_max_ms = 0.0;
  double window_critical_max_age = 0.0;
  std::int64_t window_stale_critical_count = 0;
  std::int64_t window_resubscribe_cycles = 0;
  std::vector<LoadWindow> recent_windows;  // oldest first, at most kRecentWindowLimit
  std::int64_t log_queue_max_observed_size = 0;
};

}  // namespace flyvane_v2::core::rref_load_detail
