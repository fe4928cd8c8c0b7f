// The load diagnostics' building blocks: none of them takes a lock or knows the class.
#include <algorithm>
#include <cmath>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/listeners/xplane_rref_load_diagnostics_detail.hpp"

namespace flyvane_v2::core::rref_load_detail {

// Turns a missing, infinite or NaN value into nullopt, so no non-finite number reaches a summary.
// Anything else is rounded to six decimals.
std::optional<double> rounded(std::optional<double> value) {
  if (!value.has_value() || !std::isfinite(*value)) return std::nullopt;
  return pyfloat::round_to(*value, 6);
}

// Written as a negated comparison so that a NaN duration is refused along with zero and negative
// ones. A negative count is taken as 0. For example, 250 events in 2.0 s give 125.0, and -3 events
// in 2.0 s give 0.0 rather than a negative rate.
std::optional<double> rate(std::int64_t count, double duration_sec) {
  if (!(duration_sec > 0.0)) return std::nullopt;
  return rounded(static_cast<double>(std::max<std::int64_t>(0, count)) / duration_sec);
}

namespace {

// Interpolates linearly between the two nearest ranks. The values must already be in ascending
// order and fraction must lie in 0..1, since the ranks are used as indices unchecked. With {10,
// 20, 30, 40} and 0.95 the position is 3 * 0.95 = 2.85, so the result is 30 + (40 - 30) * 0.85 =
// 38.5.
[[nodiscard]] std::optional<double> sorted_percentile(const std::vector<double>& values, double fraction) {
  if (values.empty()) return std::nullopt;
  const double position = static_cast<double>(values.size() - 1) * fraction;
  const auto lower = static_cast<std::size_t>(std::floor(position));
  const auto upper = static_cast<std::size_t>(std::ceil(position));
  // A position that falls exactly on a rank needs no neighbour; a single value ends here for each
  // fraction, as its position is 0.
  if (lower == upper) return values[lower];
  return values[lower] + (values[upper] - values[lower]) * (position - static_cast<double>(lower));
}

}  // namespace

// Takes its own copy, so the caller's order is left alone. The values must hold no NaN, because
// std::sort needs a consistent ordering.
std::optional<double> percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return sorted_percentile(values, fraction);
}

// ------------------------------------------------------------------ distribution

BoundedDistribution::BoundedDistribution(std::int64_t limit)
    : capacity_(static_cast<std::size_t>(std::max<std::int64_t>(1, limit))) {}

// Feeds two views at once: count, total, minimum and maximum cover every finite value ever added,
// while the ring keeps only the latest capacity_ values for the percentiles. A non-finite value is
// dropped before it is counted, since one NaN would spoil total for good.
void BoundedDistribution::add(double value) {
  if (!std::isfinite(value)) return;
  ++count;
  total += value;
  minimum = minimum.has_value() ? std::min(*minimum, value) : value;
  maximum = maximum.has_value() ? std::max(*maximum, value) : value;
  if (ring_.size() < capacity_) {
    // Memory is taken with the first value, and for at most 64 at once, so an unused distribution
    // costs nothing and a large limit is paid for only as it fills.
    if (ring_.capacity() == 0) ring_.reserve(std::min<std::size_t>(capacity_, 64));
    ring_.push_back(value);
    return;
  }
  // Once the ring is full, head_ marks the oldest value, which is overwritten before head_ moves
  // on. With capacity 3, adding 1, 2, 3, 4 leaves {4, 2, 3} and head_ at 1.
  ring_[head_] = value;
  head_ = (head_ + 1) % capacity_;
}

// Unrolls the ring from oldest to newest: {4, 2, 3} with head_ at 1 comes out as 2, 3, 4. While
// the ring is still filling, head_ is 0 and the second insert adds nothing.
std::vector<double> BoundedDistribution::recent_values() const {
  std::vector<double> out;
  out.reserve(ring_.size());
  out.insert(out.end(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
  out.insert(out.end(), ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_));
  return out;
}

// Mixes two spans: count, min, mean and max describe the whole life, the percentiles only the
// ring. So max can be far above p99 when the peak has already left the ring;
// percentile_sample_count tells how many values the percentiles rest on.
Json BoundedDistribution::summary() const {
  std::vector<double> values = recent_values();
  std::sort(values.begin(), values.end());
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  obj.append_new("count", Json(count));
  obj.append_new("min", to_json_value(rounded(minimum)));
  // The test for zero keeps an empty distribution from dividing 0 by 0.
  obj.append_new("mean",
                 to_json_value(count == 0 ? std::nullopt : rounded(total / static_cast<double>(count))));
  obj.append_new("p50", to_json_value(rounded(sorted_percentile(values, 0.5))));
  obj.append_new("p95", to_json_value(rounded(sorted_percentile(values, 0.95))));
  obj.append_new("p99", to_json_value(rounded(sorted_percentile(values, 0.99))));
  obj.append_new("max", to_json_value(rounded(maximum)));
  obj.append_new("percentile_sample_count", Json(static_cast<std::int64_t>(values.size())));
  obj.append_new("percentile_sample_limit", Json(static_cast<std::int64_t>(capacity_)));
  return out;
}

// ------------------------------------------------------------------ per dataref

void DatarefObservation::observe(double now) {
  // The first observation has nothing before it and so leaves both gap fields untouched.
  if (last_observed_monotonic.has_value()) {
    // A clock that went backwards gives no negative gap.
    const double gap = std::max(0.0, now - *last_observed_monotonic);
    last_gap_sec = gap;
    max_gap_sec = std::max(max_gap_sec, gap);
  }
  if (!first_observed_monotonic.has_value()) first_observed_monotonic = now;
  last_observed_monotonic = now;
  ++observation_count;
}

// N observations span N - 1 intervals, hence the minus one: 11 observations over 2.0 s are 5.0 Hz,
// not 5.5. When all of them carry the same time the span is 0 and there is no rate.
std::optional<double> DatarefObservation::effective_hz() const {
  if (observation_count < 2 || !first_observed_monotonic || !last_observed_monotonic) return std::nullopt;
  const double span = *last_observed_monotonic - *first_observed_monotonic;
  if (!(span > 0.0)) return std::nullopt;
  return static_cast<double>(observation_count - 1) / span;
}

// Each datagram is stored as its time and the end of its stretch in indices; the stretch begins
// where the one before it ended. Two datagrams of 3 and 2 recognized indices get the ends 3 and 5.
// Datagrams without a recognized index leave no trace.
void PendingObservations::add(std::span<const std::int64_t> recognized, double observed_monotonic) {
  if (recognized.empty()) return;
  indices.insert(indices.end(), recognized.begin(), recognized.end());
  datagrams.push_back({observed_monotonic, indices.size()});
}

// Replays the stored datagrams in arrival order, which the gap figures depend on. Nothing is
// removed here, so the caller has to clear afterwards or the same observations count twice.
void PendingObservations::fold_into(const IndexTable& table, std::vector<DatarefObservation>& per_dataref) const {
  std::size_t from = 0;
  for (const Datagram& datagram : datagrams) {
    for (std::size_t i = from; i < datagram.end; ++i) {
      // Indices the table doesn't know are passed over. The position found is used unchecked, so
      // per_dataref must be laid out as the table's positions are.
      if (const auto at = table.find(indices[i])) per_dataref[*at].observe(datagram.observed_monotonic);
    }
    from = datagram.end;
  }
}

// The dense table, when there is one, answers alone and the hash map is not consulted. It stores
// position + 1 so that 0 can mean "no such index": a slot holding 1 is position 0.
std::optional<std::size_t> IndexTable::find(std::int64_t index) const {
  if (!dense_position.empty()) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= dense_position.size()) return std::nullopt;
    const std::uint32_t at = dense_position[static_cast<std::size_t>(index)];
    return at == 0 ? std::nullopt : std::optional<std::size_t>(at - 1);
  }
  const auto it = position.find(index);
  return it == position.end() ? std::nullopt : std::optional<std::size_t>(it->second);
}

// Has to run again whenever position changes, because find trusts a filled dense table. The clear
// comes first so that each early return leaves find on the hash map.
void IndexTable::index_densely() {
  dense_position.clear();
  std::int64_t largest = -1;
  for (const auto& [index, at] : position) {
    // A negative index cannot address a vector, so a single one rules the dense table out.
    if (index < 0) return;
    largest = std::max(largest, index);
  }
  // A sparse numbering keeps the hash lookups rather than a mostly empty table.
  if (largest < 0 || static_cast<std::uint64_t>(largest) >= 4 * records.size() + 64) return;
  // With 100 records the bound above is 4 * 100 + 64 = 464: a largest index of 463 gets a table of
  // 464 slots, while 464 stays with the hash map. The zero fill marks each slot as absent until
  // the loop below sets it.
  dense_position.assign(static_cast<std::size_t>(largest) + 1, 0);
  for (const auto& [index, at] : position) dense_position[static_cast<std::size_t>(index)] = static_cast<std::uint32_t>(at + 1);
}

// Both are emptied together: the datagrams' ends are offsets into indices and would point past its
// end if only one were cleared.
void PendingObservations::clear() noexcept {
  indices.clear();
  datagrams.clear();
}

// A gap is counted under every threshold it exceeds, so the counts overlap and must not be added
// up. The comparison is strict: a gap equal to a threshold does not count under it.
void increment_gaps(GapCounts& counts, double value_ms) {
  for (std::size_t i = 0; i < kGapThresholdsMs.size(); ++i) {
    if (value_ms > static_cast<double>(kGapThresholdsMs[i])) ++counts[i];
  }
}

// The labels are built from the same threshold array that increment_gaps walks, so position i
// names the same threshold in both.
Json gap_labels(const GapCounts& counts) {
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  for (std::size_t i = 0; i < kGapThresholdsMs.size(); ++i) {
    obj.append_new("gap_gt_" + std::to_string(kGapThresholdsMs[i]) + "ms", Json(counts[i]));
  }
  return out;
}

// ------------------------------------------------------------------ windows and trend

Json LoadWindow::to_dict() const {
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  obj.append_new("wall_sec", to_json_value(wall_sec));
  obj.append_new("rref_datagrams_per_sec", to_json_value(rref_datagrams_per_sec));
  obj.append_new("rref_entries_per_sec", to_json_value(rref_entries_per_sec));
  obj.append_new("normalized_samples_per_sec", to_json_value(normalized_samples_per_sec));
  obj.append_new("mean_processing_ms", to_json_value(mean_processing_ms));
  obj.append_new("max_processing_ms", to_json_value(max_processing_ms));
  obj.append_new("critical_field_max_age_sec", to_json_value(critical_field_max_age_sec));
  obj.append_new("stale_critical_field_count", Json(stale_critical_field_count));
  obj.append_new("resubscribe_cycles", Json(resubscribe_cycles));
  obj.append_new("listener_thread_cpu_sec", to_json_value(listener_thread_cpu_sec));
  obj.append_new("approx_listener_thread_cpu_percent", to_json_value(approx_listener_thread_cpu_percent));
  return out;
}

namespace {

using WindowFigure = std::optional<double> (*)(const LoadWindow&);

// The names are both the output keys and what trend_summary compares against to find its two
// deciding figures, so a renamed entry would silently drop out of the classification. The lambdas
// capture nothing, which lets them be plain function pointers in a constexpr table.
constexpr std::array<std::pair<std::string_view, WindowFigure>, 6> kTrendKeys = {{
    {"rref_datagrams_per_sec", [](const LoadWindow& w) { return w.rref_datagrams_per_sec; }},
    {"rref_entries_per_sec", [](const LoadWindow& w) { return w.rref_entries_per_sec; }},
    {"normalized_samples_per_sec", [](const LoadWindow& w) { return w.normalized_samples_per_sec; }},
    {"mean_processing_ms", [](const LoadWindow& w) { return w.mean_processing_ms; }},
    {"critical_field_max_age_sec", [](const LoadWindow& w) { return w.critical_field_max_age_sec; }},
    {"stale_critical_field_count",
     [](const LoadWindow& w) { return std::optional<double>(static_cast<double>(w.stale_critical_field_count)); }},
}};

// Averages over windows [begin, end). A window without the figure is left out of the divisor
// instead of counting as zero; if none has it, there is no mean.
[[nodiscard]] std::optional<double> mean_of(const std::vector<LoadWindow>& windows, std::size_t begin,
                                            std::size_t end, WindowFigure figure) {
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (const auto v = figure(windows[i])) {
      sum += *v;
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  return sum / static_cast<double>(n);
}

}  // namespace

// Compares the mean of the first half of the windows with that of the last half, figure by figure,
// and then classifies by two of them alone: critical field age and mean processing time.
Json trend_summary(const std::vector<LoadWindow>& windows) {
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  const std::size_t n = windows.size();
  if (n < 4) {
    obj.append_new("classification", Json("not_evaluable"));
    obj.append_new("reason", Json("at_least_four_complete_windows_required"));
    return out;
  }
  // With an odd number the middle window belongs to neither half: 5 windows give half = 2,
  // comparing windows 0 and 1 with 3 and 4.
  const std::size_t half = std::max<std::size_t>(2, n / 2);
  Json comparison = Json::object();
  std::optional<double> age_growth;
  std::optional<double> processing_growth;
  for (const auto& [key, figure] : kTrendKeys) {
    const std::optional<double> early = mean_of(windows, 0, half, figure);
    const std::optional<double> late = mean_of(windows, n - half, n, figure);
    std::optional<double> change;
    // An early mean of zero has no percentage to grow from, so change stays empty. Otherwise 8.0
    // ms early and 10.4 ms late give 100 * 2.4 / 8.0 = 30 percent.
    if (early.has_value() && *early != 0.0 && late.has_value()) {
      change = rounded(100.0 * (*late - *early) / std::fabs(*early));
    }
    if (key == "critical_field_max_age_sec") age_growth = change;
    if (key == "mean_processing_ms") processing_growth = change;
    Json entry = Json::object();
    auto& e = entry.get_ref<Json::object_t&>();
    e.append_new("early_mean", to_json_value(rounded(early)));
    e.append_new("late_mean", to_json_value(rounded(late)));
    e.append_new("change_percent", to_json_value(change));
    comparison.get_ref<Json::object_t&>().append_new(key, std::move(entry));
  }
  // Either figure is enough, and a figure without a change counts as no growth. The bound is
  // strict: exactly 25.0 percent is not yet a signal.
  const bool growth = (age_growth.has_value() && *age_growth > 25.0) ||
                      (processing_growth.has_value() && *processing_growth > 25.0);
  obj.append_new("classification", Json(growth ? "sustained_growth_signal" : "no_sustained_growth_signal"));
  obj.append_new("comparison", std::move(comparison));
  obj.append_new("limitation", Json("diagnostic trend requires real stable-session interpretation"));
  return out;
}

// ------------------------------------------------------------------ rows

Json PerDatarefRow::to_dict() const {
  // The descriptive members come through meta, which is dereferenced untested, so every row needs
  // one set.
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  obj.append_new("index", Json(meta->index));
  obj.append_new("dataref", Json(meta->dataref));
  obj.append_new("group", Json(meta->group));
  obj.append_new("criticality", Json(meta->criticality));
  obj.append_new("expected_subscription_hz", Json(meta->expected_subscription_hz));
  obj.append_new("freshness_limit_sec", Json(meta->freshness_limit_sec));
  obj.append_new("profile_specific", Json(meta->profile_specific));
  obj.append_new("observation_count", Json(observation_count));
  obj.append_new("first_observed_offset_sec", to_json_value(first_observed_offset_sec));
  obj.append_new("last_observed_offset_sec", to_json_value(last_observed_offset_sec));
  obj.append_new("effective_observation_hz", to_json_value(effective_observation_hz));
  obj.append_new("last_gap_sec", to_json_value(last_gap_sec));
  obj.append_new("max_gap_sec", to_json_value(max_gap_sec));
  obj.append_new("current_age_sec", to_json_value(current_age_sec));
  obj.append_new("source_generation", to_json_value(source_generation));
  obj.append_new("aircraft_identity_generation", to_json_value(aircraft_identity_generation));
  obj.append_new("profile_generation", to_json_value(profile_generation));
  obj.append_new("freshness_status", to_json_value(freshness_status));
  return out;
}

namespace {

[[nodiscard]] std::optional<double> row_value(const PerDatarefRow& row, TopKey key) {
  switch (key) {
    case TopKey::effective_observation_hz: return row.effective_observation_hz;
    case TopKey::max_gap_sec: return row.max_gap_sec;
    case TopKey::current_age_sec: return row.current_age_sec;
  }
  // Reached only by a TopKey outside the three named values; it then counts as a row without a
  // figure.
  return std::nullopt;
}

// Indexed by the numeric value of TopKey in top_rows, so the order here has to follow the
// enumerators.
constexpr std::array<std::string_view, 3> kTopKeyNames = {"effective_observation_hz", "max_gap_sec",
                                                          "current_age_sec"};

}  // namespace

// Ranks through pointers into rows, so no row is copied. With require_numeric off, rows lacking
// the figure stay in and rank as if it were 0.0, though the output still shows it as missing.
Json top_rows(const std::vector<PerDatarefRow>& rows, TopKey key, bool reverse, bool require_numeric) {
  std::vector<const PerDatarefRow*> candidates;
  candidates.reserve(rows.size());
  for (const PerDatarefRow& row : rows) {
    if (!require_numeric || row_value(row, key).has_value()) candidates.push_back(&row);
  }
  // Equal figures are ordered by dataref name, which keeps the list the same from one snapshot to
  // the next.
  const auto sort_pair = [key](const PerDatarefRow* row) {
    return std::pair<double, std::string_view>(row_value(*row, key).value_or(0.0), row->meta->dataref);
  };
  // Descending order swaps the operands instead of negating the result, since a negated "less"
  // would call equal rows unordered both ways and break the sort's contract. It also turns the
  // name order of ties around.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const PerDatarefRow* a, const PerDatarefRow* b) {
    return reverse ? sort_pair(b) < sort_pair(a) : sort_pair(a) < sort_pair(b);
  });
  if (candidates.size() > kTopLimit) candidates.resize(kTopLimit);
  Json out = Json::array();
  const std::string_view key_name = kTopKeyNames[static_cast<std::size_t>(key)];
  for (const PerDatarefRow* row : candidates) {
    Json top = Json::object();
    auto& obj = top.get_ref<Json::object_t&>();
    obj.append_new("dataref", Json(row->meta->dataref));
    obj.append_new("group", Json(row->meta->group));
    obj.append_new("criticality", Json(row->meta->criticality));
    obj.append_new(key_name, to_json_value(row_value(*row, key)));
    out.push_back(std::move(top));
  }
  return out;
}

// Both members start as empty objects, not null pointers, so they can be dereferenced before any
// configuration has arrived.
LoadConfiguration::LoadConfiguration()
    : subscription_inventory(std::make_unique<Json>(Json::object())), socket(std::make_unique<Json>(Json::object())) {}
// Defined here, where Json is a complete type, as deleting through the unique_ptr members
// requires.
LoadConfiguration::~LoadConfiguration() = default;

}  // namespace flyvane_v2::core::rref_load_detail
