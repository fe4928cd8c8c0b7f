/*
 * Accumulates call counts and elapsed milliseconds for chosen operations reported through a timing
 * slot. Construction maps operation indices to rows and hooks the object into the slot; finished
 * then adds each measured call to its row, and delta subtracts an earlier copy of the rows. The
 * mutex guards the rows alone, as the index map stays unchanged after construction.
 */
#include "flyvane_v2/tools/method_timings.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "flyvane_v2/base/iso_time.hpp"

namespace flyvane_v2::tools {

namespace {
constexpr std::size_t NOT_MEASURED = static_cast<std::size_t>(-1);
}  // namespace

MethodTimings::MethodTimings(std::shared_ptr<core::OperationTimingSlot> target, std::span<const std::string_view> operations,
                             const std::vector<std::string>& names, Clock clock)
    : target_(std::move(target)),
      clock_(clock ? std::move(clock) : Clock([] { return iso_time::perf_counter_seconds(); })),
      row_of_(operations.size(), NOT_MEASURED) {
  totals_.reserve(names.size());
  for (const std::string& name : names) {
    // The position found is the index that finished receives: with operations {a, b} and names
    // {b}, row_of_ becomes {NOT_MEASURED, 0}.
    const auto it = std::find(operations.begin(), operations.end(), name);
    if (it == operations.end()) throw std::invalid_argument("no timed operation named " + name);
    const auto operation = static_cast<std::size_t>(it - operations.begin());
    if (row_of_[operation] != NOT_MEASURED) throw std::invalid_argument("timed operation named twice: " + name);
    row_of_[operation] = totals_.size();
    totals_.emplace_back(name, Row{});
  }
  // Attached after the checks: a throw skips the destructor, which would leave the slot pointing
  // at a dead object.
  target_->sink = this;
}

MethodTimings::~MethodTimings() {
  // Another sink may have taken the slot since; that one stays attached.
  if (target_->sink == this) target_->sink = nullptr;
}

MethodTimings::Totals MethodTimings::totals() const {
  std::lock_guard lock(mutex_);
  return totals_;
}

std::vector<MethodTimings::Delta> MethodTimings::delta(const Totals& before) const {
  std::lock_guard lock(mutex_);
  std::vector<Delta> out;
  out.reserve(totals_.size());
  for (std::size_t i = 0; i < totals_.size(); ++i) {
    // Named references, not a structured binding: clang does not let a lambda capture one.
    const std::string& name = totals_[i].first;
    const Row& row = totals_[i].second;
    // A snapshot of this object holds the names in the same order: look there first.
    const Row* earlier = nullptr;
    if (i < before.size() && before[i].first == name) {
      earlier = &before[i].second;
    } else {
      const auto it = std::find_if(before.begin(), before.end(), [&](const auto& entry) { return entry.first == name; });
      if (it != before.end()) earlier = &it->second;
    }
    if (earlier == nullptr) throw std::invalid_argument("snapshot lacks timed operation " + name);
    // With 5 calls and 12 ms before, and 8 calls and 20 ms now, the entry is 3 calls and 8 ms.
    out.push_back(Delta{name, row.calls - earlier->calls, row.ms - earlier->ms});
  }
  return out;
}

double MethodTimings::now() { return clock_(); }

void MethodTimings::finished(std::size_t operation, double started) {
  if (operation >= row_of_.size() || row_of_[operation] == NOT_MEASURED) return;
  // Read before taking the lock, so waiting for it is not counted. The start must be a reading of
  // the same clock, as now() gives: 2.0 s to 2.25 s adds 250 ms.
  const double elapsed_ms = (clock_() - started) * 1000.0;
  std::lock_guard lock(mutex_);
  Row& row = totals_[row_of_[operation]].second;
  ++row.calls;
  row.ms += elapsed_ms;
}

}  // namespace flyvane_v2::tools
