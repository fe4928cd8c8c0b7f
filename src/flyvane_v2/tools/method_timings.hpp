// Counts the calls and the inclusive wall-clock milliseconds of named timed operations of
// one target (the main window), attached as the sink of the target's timing slot. Rows
// only grow; per-interval figures come from delta() against an earlier snapshot().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/core/app/operation_timing.hpp"

namespace flyvane_v2::tools {

class MethodTimings final : public core::OperationTimingSink {
 public:
  using Clock = std::function<double()>;  // seconds, monotonic

  struct Row {
    std::int64_t calls = 0;
    double ms = 0.0;
    friend bool operator==(const Row&, const Row&) = default;
  };
  // In the order of the names given.
  using Totals = std::vector<std::pair<std::string, Row>>;
  struct Delta {
    std::string name;
    std::int64_t calls = 0;
    double ms = 0.0;
  };

  // `operations` are the target's timed operation names, indexed as its scopes report them;
  // every one of `names` must be among them, once (std::invalid_argument naming it
  // otherwise, and nothing is attached). An empty clock: the performance counter.
  MethodTimings(std::shared_ptr<core::OperationTimingSlot> target, std::span<const std::string_view> operations,
                const std::vector<std::string>& names, Clock clock = {});
  // Detaches from the target, so no scope reports to rows that are gone.
  ~MethodTimings() override;
  MethodTimings(const MethodTimings&) = delete;
  MethodTimings& operator=(const MethodTimings&) = delete;

  [[nodiscard]] Totals totals() const;
  [[nodiscard]] Totals snapshot() const { return totals(); }
  // Every name in order, with the growth since `before`; std::invalid_argument when
  // `before` lacks one of the names.
  [[nodiscard]] std::vector<Delta> delta(const Totals& before) const;

  double now() override;
  void finished(std::size_t operation, double started) override;

 private:
  std::shared_ptr<core::OperationTimingSlot> target_;  // held: the target may go first
  Clock clock_;
  // The target's operation index -> row index, or npos for an operation not measured.
  std::vector<std::size_t> row_of_;
  // The window's scopes run on the Tk thread, but some helpers' operations may run on
  // workers: the rows are guarded.
  mutable std::mutex mutex_;
  Totals totals_;
};

}  // namespace flyvane_v2::tools
