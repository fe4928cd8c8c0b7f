/*
 * Checks a bounded queue of log lines that gives up its oldest line when it is full and counts the
 * loss. Lines go in through emit and come out through get_nowait, and the tests hold the
 * diagnostics counters against what went in and what came out. The brace-initialised diagnostics
 * list capacity, current size, dropped total and high-water mark, in that order. The threaded test
 * does its accounting only after both sides have joined.
 */
#include "flyvane_v2/core/listeners/listener_log_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::core {
namespace {

std::vector<std::string> drain(ListenerLogQueue& queue) {
  std::vector<std::string> lines;
  while (auto line = queue.get_nowait()) lines.push_back(std::move(*line));
  return lines;
}

TEST(ListenerLogQueue, NewQueueReportsCapacityAndZeroes) {
  const ListenerLogQueue queue;
  EXPECT_EQ(pyjson::dumps(queue.diagnostics().to_dict()),
            R"({"log_queue_max_items": 512, "log_queue_current_size": 0, "log_messages_dropped_total": 0,)"
            R"( "log_queue_high_water_mark": 0})");
}

TEST(ListenerLogQueue, CapacityBelowOneIsOne) {
  // Zero and negative requests end up as a capacity of 1, so the second emit evicts "first": one
  // line held, one dropped, a peak of one.
  for (const std::int64_t asked : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{1}}) {
    SCOPED_TRACE(asked);
    ListenerLogQueue queue(asked);
    EXPECT_EQ(queue.maxsize(), 1u);
    queue.emit("first");
    queue.emit("second");
    EXPECT_EQ(queue.diagnostics(), (ListenerLogQueueDiagnostics{1, 1, 1, 1}));
    EXPECT_EQ(drain(queue), std::vector<std::string>{"second"});
  }
}

TEST(ListenerLogQueue, FullQueueKeepsTheNewestLinesUnchanged) {
  ListenerLogQueue queue;
  for (int i = 1; i <= 513; ++i) queue.emit("line " + std::to_string(i));
  EXPECT_EQ(queue.diagnostics(), (ListenerLogQueueDiagnostics{512, 512, 1, 512}));
  const std::vector<std::string> lines = drain(queue);
  ASSERT_EQ(lines.size(), 512u);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 513");
  // Draining empties the queue but keeps the lifetime counters.
  EXPECT_EQ(queue.diagnostics(), (ListenerLogQueueDiagnostics{512, 0, 1, 512}));
  // The empty condition changes nothing.
  EXPECT_EQ(queue.get_nowait(), std::nullopt);
  EXPECT_EQ(queue.diagnostics(), (ListenerLogQueueDiagnostics{512, 0, 1, 512}));
  queue.emit("  padded\tline\n");
  EXPECT_EQ(queue.get_nowait(), std::optional<std::string>("  padded\tline\n"));
}

// Producers race each other and a drainer. Every line ends up drained, counted as dropped
// or still held, each producer's lines keep their order, and no diagnostics read shows a
// half-finished emit.
TEST(ListenerLogQueue, ConcurrentProducersAndDrainerLoseNothingUncounted) {
  constexpr int kProducers = 4;
  constexpr int kLinesEach = 3000;
  ListenerLogQueue queue(64);
  std::atomic<int> producers_left{kProducers};
  std::vector<std::string> drained;
  std::vector<ListenerLogQueueDiagnostics> reads;
  std::thread consumer([&] {
    for (;;) {
      // Read before draining: a zero here means the producers have emitted their last line, so the
      // drain that follows takes all that is left. Reading it after the drain could miss lines
      // emitted in between.
      const bool last_round = producers_left.load() == 0;
      while (auto line = queue.get_nowait()) drained.push_back(std::move(*line));
      reads.push_back(queue.diagnostics());
      if (last_round) break;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, &producers_left, p] {
      for (int i = 0; i < kLinesEach; ++i) queue.emit(std::to_string(p) + ":" + std::to_string(i));
      // Lowered only after this producer's last emit, which is what lets the consumer trust a
      // zero.
      --producers_left;
    });
  }
  for (auto& t : producers) t.join();
  consumer.join();

  const ListenerLogQueueDiagnostics end = queue.diagnostics();
  EXPECT_EQ(end.log_queue_current_size, 0);
  EXPECT_EQ(static_cast<std::int64_t>(drained.size()) + end.log_messages_dropped_total, kProducers * kLinesEach);
  EXPECT_LE(end.log_queue_high_water_mark, 64);
  std::vector<int> last_seen(kProducers, -1);
  for (const std::string& line : drained) {
    const auto colon = line.find(':');
    const int p = std::stoi(line.substr(0, colon));
    const int i = std::stoi(line.substr(colon + 1));
    ASSERT_GT(i, last_seen[p]) << line;
    last_seen[p] = i;
  }
  // One thread took the reads in sequence, so the dropped total may stand still between two of
  // them but not fall.
  std::int64_t previous_dropped = 0;
  for (const auto& read : reads) {
    EXPECT_LE(read.log_queue_current_size, 64);
    EXPECT_LE(read.log_queue_high_water_mark, 64);
    EXPECT_GE(read.log_messages_dropped_total, previous_dropped);
    previous_dropped = read.log_messages_dropped_total;
  }
}

}  // namespace
}  // namespace flyvane_v2::core
