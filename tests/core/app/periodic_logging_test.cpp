/*
 * Checks how records about periodic tasks are built, filtered and written as one JSON line each.
 * An append cleans the event and task names, drops routine events unless tracing is on, spaces
 * slow-task records by a map of last times that the caller owns, and then writes through the
 * bounded log. The tests replace the wall clock and the monotonic time through the options, so
 * text and spacing are exact. The last test covers the environment switch for tracing and restores
 * the variable itself.
 */
#include "flyvane_v2/core/app/periodic_logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core {
namespace {

namespace fs = std::filesystem;

using test::utc;

// Each test writes to its own folder and reads the log back either as raw bytes or as parsed
// records.
class PeriodicLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { log_ = dir_ / "periodic_tasks.log"; }
  std::string contents() const {
    std::ifstream in(log_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<Json> records() const {
    std::vector<Json> out;
    std::istringstream in(contents());
    // A line that does not parse becomes a null record instead of being skipped, so the number of
    // records still equals the number of lines.
    for (std::string line; std::getline(in, line);) out.push_back(pyjson::parse(line).value_or(Json()));
    return out;
  }
  PeriodicTaskLogOptions fixed_clock() const {
    PeriodicTaskLogOptions options;
    // The microseconds are not zero, so the time stamp shows all six digits of the fraction.
    options.wall_clock = [] { return utc(2026, 12, 17, 3, 30, 44, 123456); };
    return options;
  }

  test::TempDir tmp_{"flyvane_periodic"};
  fs::path dir_ = tmp_.path();
  fs::path log_;
};

TEST_F(PeriodicLoggingTest, LineIsExactlyWhatTheJsonWriterOfTheOriginalProduces) {
  PeriodicTaskLogOptions options = fixed_clock();
  options.duration_ms = 512.34567;
  Json extra = Json::object();
  extra["error"] = "RuntimeError: caf\xC3\xA9\nline \"two\"\t\\";
  extra["count"] = 3;
  extra["ratio"] = 0.5;
  extra["whole"] = 250.0;
  extra["ok"] = true;
  extra["none"] = nullptr;
  extra["list"] = Json::array({1, "a", false});
  extra["nested"] = Json::object({{"emoji", "\xF0\x9F\x98\x80"}});
  options.extra = extra;

  ASSERT_TRUE(append_periodic_task_log(log_, " Slow_Periodic_Task ", " runtime_tick.poll ", options));
  EXPECT_EQ(contents(),
            "{\"ts\": \"2026-12-17T03:30:44.123456+00:00\", \"event\": \"slow_periodic_task\", \"task\": "
            "\"runtime_tick.poll\", \"duration_ms\": 512.346, \"extra\": {\"error\": \"RuntimeError: caf\\u00e9\\nline "
            "\\\"two\\\"\\t\\\\\", \"count\": 3, \"ratio\": 0.5, \"whole\": 250.0, \"ok\": true, \"none\": null, "
            "\"list\": [1, \"a\", false], \"nested\": {\"emoji\": \"\\ud83d\\ude00\"}}}\n");

  options = fixed_clock();
  options.wall_clock = [] { return utc(2026, 12, 17, 3, 30, 44, 0); };
  // Blank names fall back to "periodic_task" and "unknown", so a record always has both.
  ASSERT_TRUE(append_periodic_task_log(log_, "", "  ", options));
  EXPECT_EQ(
      records().back().dump(),
      R"({"ts":"2026-12-17T03:30:44+00:00","event":"periodic_task","task":"unknown","duration_ms":null,"extra":{}})");
}

TEST_F(PeriodicLoggingTest, RecordFields) {
  struct Row {
    const char* name;
    std::optional<double> duration_ms;
    std::string expected;
  };
  // 2.0625 is exact in binary and therefore a true tie at three places; it goes to the even digit,
  // 2.062, where rounding half up would give 2.063.
  const std::vector<Row> rows = {
      {"zero is kept", 0.0, "0.0"},
      {"rounded to 3 places", 12.3456, "12.346"},
      {"exact half to even", 2.0625, "2.062"},
      {"whole keeps a decimal", 250.0, "250.0"},
      {"absent is null", std::nullopt, "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Json record = build_periodic_task_record("e", "t", {.duration_ms = row.duration_ms});
    EXPECT_EQ(pyjson::dumps(record["duration_ms"]), row.expected);
  }
  // Building alone strips the names but keeps their capitals; the lower-case event seen in the log
  // is made by the append. The keys "b" and "a" stay in the order given.
  const Json record = build_periodic_task_record(
      "  Periodic_Task_Error ", " Runtime_Tick ",
      {.extra = Json::object({{"b", 1}, {"a", 2}}), .now_utc = utc(2026, 1, 2, 3, 4, 5, 600)});
  EXPECT_EQ(pyjson::dumps(record),
            R"({"ts": "2026-01-02T03:04:05.000600+00:00", "event": "Periodic_Task_Error", "task": "Runtime_Tick", )"
            R"("duration_ms": null, "extra": {"b": 1, "a": 2}})");
}

// Only the started and finished events depend on tracing, whatever their case or outer blanks.
// Anything else is written, unknown and blank names included.
TEST_F(PeriodicLoggingTest, RoutineEventsOnlyWhileTracing) {
  struct Row {
    std::string event;
    bool trace_enabled;
    bool written;
  };
  const std::vector<Row> rows = {
      {"periodic_task_started", false, false}, {" PERIODIC_TASK_FINISHED ", false, false},
      {"periodic_task_started", true, true},   {"Periodic_Task_Finished", true, true},
      {"slow_periodic_task", false, true},     {"periodic_task_summary", false, true},
      {"periodic_task_error", false, true},    {"periodic_task_trace_mode", false, true},
      {"something_else", false, true},         {"   ", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event + (row.trace_enabled ? " traced" : ""));
    // Removed for each row, since a file left by an earlier one would make the existence check
    // below pass or fail wrongly.
    fs::remove(log_);
    EXPECT_EQ(should_write_periodic_event(row.event, row.trace_enabled), row.written);
    PeriodicTaskLogOptions options;
    options.trace_enabled = row.trace_enabled;
    EXPECT_EQ(append_periodic_task_log(log_, row.event, "runtime_tick", options), row.written);
    EXPECT_EQ(fs::exists(log_), row.written);
  }
}

TEST_F(PeriodicLoggingTest, SlowRecordsOfOneTaskAreSpacedByTheThrottle) {
  // Shared by all calls of the lambda, as the spacing lives in this map and not in the log code.
  SlowLogLastMonoByTask last;
  auto slow = [&](std::string_view task, double now, double throttle = PERIODIC_TASK_SLOW_LOG_THROTTLE_SEC) {
    PeriodicTaskLogOptions options;
    options.slow_log_last_mono_by_task = &last;
    options.now_mono = now;
    options.slow_log_throttle_sec = throttle;
    return append_periodic_task_log(log_, " Slow_Periodic_Task", task, options);
  };
  EXPECT_TRUE(slow("A", 100.0));
  // 29.9 seconds after the first record is too soon, and " A " is stripped to the same key.
  EXPECT_FALSE(slow(" A ", 129.9));
  // A record held back must not move the stored time, or a task that is slow all the time would
  // never be logged again.
  EXPECT_EQ(last.at("A"), 100.0);
  EXPECT_TRUE(slow("B", 101.0));
  EXPECT_TRUE(slow("a", 102.0));  // task keys keep their case
  EXPECT_TRUE(slow("A", 130.0));  // a gap equal to the interval is not held back
  EXPECT_EQ(last.at("A"), 130.0);
  EXPECT_TRUE(slow("", 131.0));
  EXPECT_FALSE(slow("  ", 140.0));
  EXPECT_EQ(last.count("unknown"), 1u);
  // The five are A, B, a, A again and the one for the blank task; the two held back left no line.
  EXPECT_EQ(records().size(), 5u);

  // A stored 0.0 counts as no earlier record; a negative interval holds back only a
  // clock reading before the stored one.
  last["Z"] = 0.0;
  EXPECT_TRUE(slow("Z", 0.0));
  EXPECT_TRUE(slow("Z", 0.0));
  // The gap of -1 is larger than -5 and is still held back, so a negative interval works like 0.
  EXPECT_FALSE(slow("A", 129.0, -5.0));
  EXPECT_TRUE(slow("A", 130.0, -5.0));

  // Without a mapping nothing is spaced, and no other event ever is.
  PeriodicTaskLogOptions unspaced;
  EXPECT_TRUE(append_periodic_task_log(log_, "slow_periodic_task", "A", unspaced));
  unspaced.slow_log_last_mono_by_task = &last;
  // Half a second after the stored 130.0, when a slow record of A would be held back.
  unspaced.now_mono = 130.5;
  EXPECT_TRUE(append_periodic_task_log(log_, "periodic_task_error", "A", unspaced));
}

TEST_F(PeriodicLoggingTest, WriteFailureReturnsFalseButTheSpacingStands) {
  std::ofstream(dir_ / "blocker") << "not a folder";
  const fs::path bad = dir_ / "blocker" / "periodic_tasks.log";
  SlowLogLastMonoByTask last;
  PeriodicTaskLogOptions options;
  options.slow_log_last_mono_by_task = &last;
  options.now_mono = 50.0;
  EXPECT_FALSE(append_periodic_task_log(bad, "slow_periodic_task", "A", options));
  // The time is stored before the write is tried, so a log that cannot be written is not tried
  // again at every slow run.
  EXPECT_EQ(last.at("A"), 50.0);
  options.now_mono = 60.0;
  // False again, but this time from the spacing: had the call passed it, the stored time would now
  // be 60.0.
  EXPECT_FALSE(append_periodic_task_log(bad, "slow_periodic_task", "A", options));
  EXPECT_EQ(last.at("A"), 50.0);

  // Missing folders are made.
  const fs::path nested = dir_ / "x" / "y" / "periodic_tasks.log";
  EXPECT_TRUE(append_periodic_task_log(nested, "periodic_task_error", "A"));
  EXPECT_TRUE(fs::is_regular_file(nested));
}

TEST_F(PeriodicLoggingTest, RotatesUnderTheGivenPolicy) {
  PeriodicTaskLogOptions options = fixed_clock();
  options.policy = BoundedLogPolicy{.max_bytes = 150, .backup_count = 1};
  // Each record takes 122 bytes with its line end, so two never fit into 150. The second and third
  // appends both rotate, and the third replaces the only backup.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(append_periodic_task_log(log_, "periodic_task_error", "t", options));
  EXPECT_TRUE(fs::exists(rotated_log_path(log_, 1)));
  EXPECT_FALSE(fs::exists(rotated_log_path(log_, 2)));
  EXPECT_LE(fs::file_size(log_), 150u);
  EXPECT_EQ(PERIODIC_TASK_LOG_POLICY, (BoundedLogPolicy{.max_bytes = 2097152, .backup_count = 2}));
}

TEST(PeriodicTrace, EnvironmentSwitch) {
  // Kept so that the variable can be put back, or removed if it was not set, for tests that run
  // later in this process.
  const std::optional<std::string> saved = platform::Env::get(PERIODIC_TASK_TRACE_ENV);
  const std::vector<std::pair<std::optional<std::string>, bool>> rows = {
      {"1", true}, {"TRUE", true}, {"  yes\t", true}, {"On", true}, {std::nullopt, false},
      {"", false}, {"0", false},   {"false", false},  {"y", false}, {"enabled", false},
  };
  for (const auto& [value, expected] : rows) {
    SCOPED_TRACE(value.value_or("<unset>"));
    // Unset and empty are separate cases here, and both must leave tracing off.
    if (value) {
      platform::Env::set(PERIODIC_TASK_TRACE_ENV, *value);
    } else {
      platform::Env::unset(PERIODIC_TASK_TRACE_ENV);
    }
    EXPECT_EQ(should_trace_periodic_tasks(), expected);
  }
  if (saved) {
    platform::Env::set(PERIODIC_TASK_TRACE_ENV, *saved);
  } else {
    platform::Env::unset(PERIODIC_TASK_TRACE_ENV);
  }
}

}  // namespace
}  // namespace flyvane_v2::core
