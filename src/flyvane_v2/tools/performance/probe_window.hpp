// The performance run's view of the real main window: the hooks that hold its tick back
// until the run is ready, skip its start-up network work and dialogs and turn each poll of
// the active telemetry source into one timing record; the tree-view write counts; and the
// recorders that turn failures in Tk callbacks and named threads into run errors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/tk/tk.hpp"
#include "flyvane_v2/tools/method_timings.hpp"

namespace flyvane_v2::tools::performance {

// The run's error texts; any thread appends. Any entry fails the run.
class RunErrors {
 public:
  void append(std::string entry);
  [[nodiscard]] std::vector<std::string> entries() const;
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Writes to the process's tree views, cumulative ("insert", "delete", "item").
struct WidgetWrites {
  std::int64_t insert = 0;
  std::int64_t remove = 0;
  std::int64_t item = 0;
  [[nodiscard]] Json to_json() const;
};

// One measured poll of the active telemetry source.
struct PollTiming {
  double mono = 0.0;  // performance counter, read first
  double total_ms = 0.0;
  std::optional<core::RuntimeStageTiming> stage;
  bool methods_installed = false;  // false: "methods" is an empty mapping
  std::vector<MethodTimings::Delta> methods;
  WidgetWrites widget_writes;
  std::int64_t identity_cache_hits = 0;
  std::int64_t identity_full_trace_calls = 0;
  // Keys in the record's fixed order.
  [[nodiscard]] Json to_json() const;
};

// The 21 window operations the run times, in its order.
[[nodiscard]] const std::vector<std::string>& timed_window_operations();

// The probe window's own state; the window itself is the real CockpitLauncherUI built
// with hooks() among its collaborators. Lives on the Tk thread.
class ProbeWindow {
 public:
  using Clock = std::function<double()>;  // seconds; empty: the performance counter
  explicit ProbeWindow(RunErrors& errors, Clock clock = {});

  // The five replacements for the window's collaborators.
  [[nodiscard]] launcher::CockpitProbeHooks hooks();
  // The slot the window's timed operations report to: the window's collaborators take it.
  [[nodiscard]] const std::shared_ptr<core::OperationTimingSlot>& operation_timing() const noexcept {
    return operation_timing_;
  }
  // Attaches the method timings over the window's timed operations (once).
  void install_method_timings();
  // Counts every tree-view write of `interp` from now on.
  void install_widget_write_counting(tk::Interp& interp);

  bool probe_ready = false;  // set by the run once the window is measured; never cleared
  [[nodiscard]] const std::vector<PollTiming>& timings() const noexcept { return timings_; }
  [[nodiscard]] const WidgetWrites& widget_writes() const noexcept { return widget_writes_; }
  [[nodiscard]] const MethodTimings* method_timings() const noexcept { return method_timings_.get(); }

 private:
  void measured_poll(launcher::CockpitLauncherUI& ui, const std::function<void()>& own);

  RunErrors& errors_;
  Clock clock_;
  std::shared_ptr<core::OperationTimingSlot> operation_timing_ = std::make_shared<core::OperationTimingSlot>();
  std::unique_ptr<MethodTimings> method_timings_;
  std::vector<PollTiming> timings_;
  WidgetWrites widget_writes_;
};

// Every background error of `interp` (a failing timer or binding) becomes one run error,
// beside whatever handler the window sets for its log panel.
void install_tk_failure_recorder(tk::Interp& interp, RunErrors& errors);
// Every failure escaping a named thread becomes one run error; the hook in place before is
// still called after it.
void install_thread_failure_recorder(RunErrors& errors);

}  // namespace flyvane_v2::tools::performance
