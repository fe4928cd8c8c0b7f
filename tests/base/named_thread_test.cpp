#include "flyvane_v2/base/named_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace flyvane_v2 {
namespace {

// Collects what the hook receives, and restores the previous hook afterwards.
class HookRecorder {
 public:
  HookRecorder() : previous_(set_thread_failure_hook([this](const ThreadFailure& f) {
                     const std::lock_guard lock(mutex_);
                     failures_.push_back(f);
                   })) {}
  ~HookRecorder() { set_thread_failure_hook(std::move(previous_)); }
  std::vector<ThreadFailure> failures() {
    const std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  std::mutex mutex_;
  std::vector<ThreadFailure> failures_;
  ThreadFailureHook previous_;
};

// A gate the test opens by hand.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  void open() { promise.set_value(); }
  bool wait(std::chrono::seconds limit = std::chrono::seconds(10)) const {
    return future.wait_for(limit) == std::future_status::ready;
  }
};

TEST(NamedThread, OsNameIsCutToFifteenBytesOnACharacterBoundary) {
  struct Row {
    std::string full;
    std::string os;
  };
  const Row rows[] = {
      {"flyvane_v2_xplane_udp_listener", "flyvane_v2_xpla"},
      {"short", "short"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"abcdefghijklmn\xe2\x82\xac", "abcdefghijklmn"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.full);
    EXPECT_EQ(os_thread_name(row.full), row.os);
  }
}

TEST(NamedThread, KeepsTheFullNameAndSetsTheOsName) {
  const std::string full = "flyvane_v2_msfs_udp_listener";
  Gate inside;
  Gate release;
  std::optional<std::string> seen_name;
  char os_name[64] = {};
  NamedThread thread(full, [&] {
    seen_name = current_thread_name();
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    inside.open();
    release.wait();
  });
  ASSERT_TRUE(inside.wait());
  EXPECT_EQ(thread.name(), full);
  EXPECT_EQ(seen_name, full);
  EXPECT_STREQ(os_name, "flyvane_v2_msfs");
  const auto live = live_thread_names();
  EXPECT_NE(std::find(live.begin(), live.end(), full), live.end());
  EXPECT_TRUE(thread.alive());
  release.open();
  EXPECT_TRUE(thread.join());
  EXPECT_FALSE(thread.alive());
  const auto after = live_thread_names();
  EXPECT_EQ(std::find(after.begin(), after.end(), full), after.end());
  EXPECT_EQ(current_thread_name(), std::nullopt);
}

TEST(NamedThread, EscapedErrorsGoToTheHook) {
  HookRecorder recorder;
  NamedThread(
      "worker-a", [] { throw std::runtime_error("disk gone"); })
      .join();
  NamedThread("worker-b", [] { throw 42; }).join();
  NamedThread("worker-c", [] {}).join();
  const auto failures = recorder.failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].thread_name, "worker-a");
  EXPECT_EQ(failures[0].type_name, "std::runtime_error");
  EXPECT_EQ(failures[0].message, "disk gone");
  EXPECT_EQ(failures[1].thread_name, "worker-b");
  EXPECT_EQ(failures[1].type_name, "int");
  EXPECT_EQ(failures[1].message, "");
  // A hook that throws is contained: the thread still ends normally.
  set_thread_failure_hook([](const ThreadFailure&) { throw std::logic_error("hook broke"); });
  NamedThread thrower("worker-d", [] { throw std::runtime_error("x"); });
  EXPECT_TRUE(thrower.join());
}

TEST(NamedThread, TimedJoinAndStopRequest) {
  NamedThread thread("stoppable", [](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_FALSE(thread.join(0.01));
  EXPECT_FALSE(thread.join(-1.0));  // negative: no wait at all
  EXPECT_TRUE(thread.alive());
  thread.request_stop();
  EXPECT_TRUE(thread.join(10.0));
  EXPECT_FALSE(thread.alive());
  EXPECT_TRUE(thread.join(0.0));  // a joined thread answers at once
}

// A thread that joins (or destroys) itself does not deadlock: join says false, the
// destructor lets the thread go.
TEST(NamedThread, SelfJoinIsRefused) {
  Gate done;
  std::atomic<bool> joined_self{true};
  auto holder = std::make_shared<std::optional<NamedThread>>();
  Gate started;
  holder->emplace("self-joiner", [holder, &started, &done, &joined_self] {
    started.wait();
    joined_self = (*holder)->join(1.0);
    holder->reset();  // the destructor runs on the thread itself
    done.open();
  });
  started.open();
  ASSERT_TRUE(done.wait());
  EXPECT_FALSE(joined_self);
}

TEST(NamedThread, DestructorJoinsAWorkerButNotADaemon) {
  std::atomic<bool> worker_done{false};
  {
    NamedThread worker("worker", [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      worker_done = true;
    });
  }
  EXPECT_TRUE(worker_done);  // asked to stop and joined

  auto release = std::make_shared<Gate>();
  auto daemon_done = std::make_shared<std::atomic<bool>>(false);
  {
    // It ignores stop requests: a destructor that joined would wait for the gate.
    NamedThread daemon("daemon", [release, daemon_done] {
      release->wait();
      *daemon_done = true;
    }, true);
  }
  EXPECT_FALSE(*daemon_done);
  release->open();
}

// A daemon thread that never ends, owned by a static object, does not hold up exit():
// should the exit wait for it, the thread ends the process with status 3 instead of 0.
TEST(NamedThread, DaemonNeverBlocksExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static NamedThread daemon("exit-daemon", [] {
          std::this_thread::sleep_for(std::chrono::seconds(5));
          std::_Exit(3);
        }, true);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Many threads started and failing at once from several starters, while the registry is
// read: each sees its own name, every failure reaches the hook once with its thread's name.
TEST(NamedThread, ConcurrentThreadsKeepTheirNamesAndReportFailures) {
  HookRecorder recorder;
  constexpr int kStarters = 4;
  constexpr int kEach = 8;
  std::atomic<int> wrong_names{0};
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading) (void)live_thread_names();
  });
  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s) {
    starters.emplace_back([&, s] {
      std::vector<NamedThread> threads;
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "concurrent-" + std::to_string(s) + "-" + std::to_string(i);
        threads.emplace_back(name, [&wrong_names, name, i] {
          if (current_thread_name() != name) ++wrong_names;
          if (i % 2 == 1) throw std::runtime_error(name);
        });
      }
      for (auto& t : threads) t.join(10.0);
    });
  }
  for (auto& t : starters) t.join();
  reading = false;
  reader.join();
  EXPECT_EQ(wrong_names, 0);
  const auto failures = recorder.failures();
  ASSERT_EQ(failures.size(), static_cast<std::size_t>(kStarters * kEach / 2));
  for (const auto& f : failures) EXPECT_EQ(f.thread_name, f.message);
}

}  // namespace
}  // namespace flyvane_v2
