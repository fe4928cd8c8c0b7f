/*
 * Turns one event of a periodic callback into a JSON line and appends it to a bounded log.
 * append_periodic_task_log runs the full path: it normalises the event name, asks
 * should_write_periodic_event whether that name passes, spaces out slow runs through the caller's
 * map, then builds, serialises and writes the record. The filter and the record builder also work
 * alone. Nothing is remembered here between calls; the last slow-run times live in the map passed
 * in.
 */
#include "flyvane_v2/core/app/periodic_logging.hpp"

#include <algorithm>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::core {

namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

std::string normalise_event(std::string_view event) { return text::to_lower(text::strip(event)); }

// Also the throttle map's key, so blank task names share one "unknown" entry and hold each other
// back.
std::string task_key(std::string_view task_name) {
  std::string key = text::strip(task_name);
  return key.empty() ? std::string("unknown") : key;
}

}  // namespace

bool should_trace_periodic_tasks() { return platform::is_switch_on(platform::Env::get_or(PERIODIC_TASK_TRACE_ENV, "")); }

bool should_write_periodic_event(std::string_view event, bool trace_enabled) {
  const std::string name = normalise_event(event);
  if (contains(ALWAYS_PERIODIC_EVENTS, name)) return true;
  if (contains(ROUTINE_PERIODIC_EVENTS, name)) return trace_enabled;
  // A name in neither list passes, so a new or misspelt event is logged rather than lost.
  return true;
}

Json build_periodic_task_record(std::string_view event, std::string_view task_name,
                                const PeriodicTaskRecordOptions& options) {
  std::string event_text = text::strip(event);
  if (event_text.empty()) event_text = "periodic_task";
  Json record = Json::object();
  record["ts"] = iso_time::isoformat_utc(options.now_utc.value_or(iso_time::now_utc()));
  record["event"] = std::move(event_text);
  record["task"] = task_key(task_name);
  record["duration_ms"] = options.duration_ms ? Json(pyfloat::round_to(*options.duration_ms, 3)) : Json(nullptr);
  // An extra that is absent or not an object becomes {}, so readers find an object under this key
  // in every record.
  record["extra"] = options.extra && options.extra->is_object() ? *options.extra : Json::object();
  return record;
}

bool append_periodic_task_log(const std::filesystem::path& path, std::string_view event, std::string_view task_name,
                              const PeriodicTaskLogOptions& options) {
  const std::string name = normalise_event(event);
  // The normalised name is also what gets recorded, so " Slow_Periodic_Task " is written in lower
  // case; build_periodic_task_record called directly keeps the case.
  if (!should_write_periodic_event(name, options.trace_enabled)) return false;

  if (name == "slow_periodic_task" && options.slow_log_last_mono_by_task != nullptr) {
    SlowLogLastMonoByTask& last_by_task = *options.slow_log_last_mono_by_task;
    const std::string key = task_key(task_name);
    const double now = options.now_mono.value_or(iso_time::monotonic_seconds());
    const auto found = last_by_task.find(key);
    // 0.0 stands for "no record yet" and is never throttled. With an interval of 30 and a last
    // record at 100.0, a run at 129.9 is held back and one at 130.0 passes.
    const double last = found == last_by_task.end() ? 0.0 : found->second;
    const double interval = std::max(0.0, options.slow_log_throttle_sec);
    if (last > 0.0 && now - last < interval) return false;
    // Stands even when the write below fails, so a failing disk is not retried at the
    // rate of the slow task.
    last_by_task[key] = now;
  }

  // A diagnostic log must never disturb the callback it describes: every failure of
  // the write is swallowed and reported only as false.
  try {
    PeriodicTaskRecordOptions record_options;
    record_options.duration_ms = options.duration_ms;
    record_options.extra = options.extra;
    record_options.now_utc = options.wall_clock ? options.wall_clock() : iso_time::now_utc();
    const Json record = build_periodic_task_record(name, task_name, record_options);
    const std::string line = pyjson::dumps(record);
    const BoundedLogResult result = append_text_line(path, line, options.policy.value_or(PERIODIC_TASK_LOG_POLICY));
    return result.ok();
  } catch (...) {
    return false;
  }
}

}  // namespace flyvane_v2::core
