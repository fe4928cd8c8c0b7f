// The budget programs' report: their progress on standard error as they go, then each budget
// with its figure and "met" or "MISSED", figures without a budget beside them, notes after the
// table, and the exit status (1 when a budget is missed or a state gave no figure, naming them
// on the last line).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace flyvane_v2::bench {

struct Line {
  std::string what, figure, budget;
  std::optional<bool> met;  // nullopt: a figure without a budget
};
// The run's report, filled as it measures.
inline std::vector<Line> report;
inline std::vector<std::string> notes;

inline double steady_sec() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the run is doing, on standard error, so a slow or stuck step shows where it is.
inline void progress(const std::string& step) {
  static const double start = steady_sec();
  std::fprintf(stderr, "[%6.1f s] %s\n", steady_sec() - start, step.c_str());
}

inline std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

inline void budget(const std::string& what, double value, double limit, const std::string& unit, int digits = 2) {
  report.push_back({what, fixed(value, digits) + " " + unit, "< " + fixed(limit, digits) + " " + unit, value < limit});
}

// A figure without a budget, shown indented under the budget it belongs to.
inline void figure(const std::string& what, const std::string& value) {
  report.push_back({"  " + what, value, "", std::nullopt});
}

// A state that gave no figure misses its budgets: nothing says they hold.
inline void no_figure(const std::string& state) { report.push_back({state, "no figure", "a figure", false}); }

// The table and the notes on standard output; the program's exit status.
inline int print_report() {
  int width = 6;
  for (const Line& line : report) width = std::max(width, static_cast<int>(line.what.size()));
  std::printf("%-*s %-20s %-20s %s\n", width, "budget", "figure", "budget", "");
  std::string missed;
  for (const Line& line : report) {
    std::printf("%-*s %-20s %-20s %s\n", width, line.what.c_str(), line.figure.c_str(), line.budget.c_str(),
                !line.met ? "" : *line.met ? "met" : "MISSED");
    if (line.met == false) missed += (missed.empty() ? "" : "; ") + line.what;
  }
  for (const std::string& note : notes) std::printf("\n%s\n", note.c_str());
  if (report.empty()) missed = "no budget was measured";
  if (missed.empty()) {
    std::printf("\nevery budget met\n");
    return 0;
  }
  std::printf("\nMISSED: %s\n", missed.c_str());
  return 1;
}

}  // namespace flyvane_v2::bench
