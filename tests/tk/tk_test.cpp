// The Tk layer on a real interpreter (the test program runs under Xvfb).
#include "flyvane_v2/tk/tk.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <map>
#include <utility>
#include <thread>

#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/tk/shutdown_requests.hpp"
#include "support/faketime.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"

namespace flyvane_v2::tk {
namespace {

TEST(TkLayer, WordsAreValuesNeverScript) {
  Interp interp;
  interp.call({"ttk::label", ".label", "-text", "[exec rm -rf ~] $HOME \\n {"});
  EXPECT_EQ(interp.call({".label", "cget", "-text"}), "[exec rm -rf ~] $HOME \\n {");
  EXPECT_THROW(interp.call({"no_such_command"}), TclError);
}

TEST(TkLayer, CommandsTimersAndVariableTraces) {
  Interp interp;
  std::vector<std::string> seen;
  const std::string command = interp.add_command([&](const std::vector<std::string>& words) {
    seen.insert(seen.end(), words.begin(), words.end());
    if (!words.empty() && words.front() == "fail") throw std::runtime_error("refused");
    return std::string("done");
  });
  EXPECT_EQ(interp.call({command, "a b", "[c]"}), "done");
  EXPECT_EQ(seen, (std::vector<std::string>{"a b", "[c]"}));
  try {
    interp.call({command, "fail"});
    ADD_FAILURE() << "no error";
  } catch (const TclError& error) {
    EXPECT_STREQ(error.what(), "refused");
  }
  interp.call({"ttk::button", ".b", "-command", command});
  interp.call({".b", "invoke"});
  EXPECT_EQ(seen.size(), 3u);

  std::vector<int> fired;
  interp.after(0, [&] { fired.push_back(1); });
  const std::string cancelled = interp.after(0, [&] { fired.push_back(2); });
  interp.after(0, [&] { fired.push_back(3); });
  interp.after_cancel(cancelled);
  interp.process_pending();
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));

  std::vector<std::string> order;
  interp.set_var("::v", "x");
  interp.trace_write("::v", [&] { order.push_back("first added"); });
  interp.trace_write("::v", [&] { order.push_back("last added"); });
  interp.set_var("::v", "y");
  EXPECT_EQ(order, (std::vector<std::string>{"last added", "first added"}));
  EXPECT_EQ(interp.get_text("::v"), "y");
  // A shown text is written, traces and all, only when it is another; an unset one is set.
  interp.show_text("::v", "y");
  EXPECT_EQ(order.size(), 2u);
  interp.show_text("::v", "z");
  EXPECT_EQ(order.size(), 4u);
  EXPECT_EQ(interp.get_text("::v"), "z");
  interp.show_text("::fresh", "");
  EXPECT_EQ(interp.get_text("::fresh"), "");
  interp.set_var("::flag", "yes");
  EXPECT_TRUE(interp.get_flag("::flag"));
  interp.set_var("::flag", "maybe");
  EXPECT_THROW((void)interp.get_flag("::flag"), TclError);
  interp.set_var("::n", "12");
  EXPECT_EQ(interp.get_int("::n"), 12);
  interp.set_var("::n", "1.5");
  EXPECT_THROW((void)interp.get_int("::n"), TclError);
}

// A failing timer or binding must not open Tk's modal error dialog: the window's tick
// and every later event would wait behind it.
// Timers keep their due order and, due together, the order they were made in; a cancel
// before the time holds; one made by a running timer runs later; ids stay pending until run.
TEST(TkLayer, DelayedTimersRunInDueOrderAndHonourCancels) {
  Interp interp;
  std::vector<std::string> fired;
  const auto steady_now = [] { return std::chrono::steady_clock::now(); };
  interp.after(40, [&] { fired.push_back("late"); });
  const std::string first = interp.after(20, [&] {
    fired.push_back("first");
    interp.after(0, [&] { fired.push_back("made by first"); });
  });
  interp.after(20, [&] { fired.push_back("second"); });
  const std::string third = interp.after(20, [&] { fired.push_back("third, cancelled"); });
  interp.after(19, [&] { interp.after_cancel(third); });
  const std::string idle = interp.after_idle([&] { fired.push_back("idle"); });
  EXPECT_TRUE(interp.timer_pending(first));
  EXPECT_TRUE(interp.timer_pending(idle));
  const auto until = steady_now() + std::chrono::seconds(10);
  while (fired.size() < 5 && steady_now() < until) (void)interp.process_one(100);
  const auto made = std::ranges::find(fired, "made by first");
  ASSERT_NE(made, fired.end());
  EXPECT_GT(made - fired.begin(), 1);  // after "first"
  fired.erase(made);
  EXPECT_EQ(fired, (std::vector<std::string>{"idle", "first", "second", "late"}));
  EXPECT_FALSE(interp.timer_pending(first));
  EXPECT_FALSE(interp.timer_pending(third));
  interp.after_cancel(first);  // spent: nothing to cancel, nothing thrown
  interp.after_cancel("after#no-such-timer");
}

// Child side of the test below: a 100 ms tick re-arming itself, as the window's runtime tick
// does, and a delayed step of 1.5 s, with the wall clock set back two minutes while both are
// pending. Both must go on at their monotonic times; on Tcl's wall-clock timers (and a
// wall-clock wait in process_one) they would stand still for the two minutes.
void run_timers_across_a_clock_set_back(const std::filesystem::path& control) {
  Interp interp;
  int ticks = 0;
  std::function<void()> tick = [&] {
    ++ticks;
    interp.after(100, tick);
  };
  interp.after(100, tick);
  bool delayed_ran = false;
  const auto steady_now = [] { return std::chrono::steady_clock::now(); };
  const auto started = steady_now();
  interp.after(1500, [&] { delayed_ran = true; });
  while (ticks < 3) (void)interp.process_one(200);
  // The interpreter's own clock: the one the parent sets through the control file.
  const auto clock_seconds = [&] { return std::stoll(interp.call({"clock", "seconds"})); };
  const long long before = clock_seconds();
  test::set_faketime_offset(control, -120);
  ASSERT_LT(clock_seconds(), before - 100) << "the wall clock was not set back";
  const int ticks_at_step = ticks;
  // The budget is far beyond the 1.5 s and far below the step's two minutes.
  const auto budget = started + std::chrono::seconds(30);
  while ((!delayed_ran || ticks < ticks_at_step + 10) && steady_now() < budget) (void)interp.process_one(200);
  EXPECT_TRUE(delayed_ran);
  EXPECT_GE(ticks, ticks_at_step + 10);
  EXPECT_LT(steady_now(), budget);
}

TEST(TkLayer, TimersAndWaitsGoOnWhenTheWallClockIsSetBack) {
  if (const std::string control = platform::Env::get_or("FLYVANE_TK_CLOCK_CONTROL", ""); !control.empty()) {
    return run_timers_across_a_clock_set_back(control);
  }
  const std::optional<std::string> library = test::faketime_library();
  ASSERT_TRUE(library) << "libfaketime is missing (scripts/install-deps installs faketime)";
  const test::TempDir dir("flyvane_tk_clock");
  const std::filesystem::path control = dir.path() / "offset";
  test::set_faketime_offset(control, 0);
  auto env = test::faketime_child_env(*library, control);
  env["FLYVANE_TK_CLOCK_CONTROL"] = control.string();
  const std::filesystem::path log = dir.path() / "child.log";
  const pid_t child = test::spawn_test_child("TkLayer.TimersAndWaitsGoOnWhenTheWallClockIsSetBack", env, log);
  ASSERT_GT(child, 0);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string output = test::read_file(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(TkLayer, BackgroundErrorsReachTheHandlerAndEventsGoOn) {
  Interp interp;
  std::vector<std::string> errors;
  interp.on_background_error([&](const std::string& message) { errors.push_back(message); });
  int later = 0;
  interp.after(0, [] { throw std::runtime_error("timer refused"); });
  interp.after(0, [&] { ++later; });
  interp.call({"bind", ".", "<<Probe>>", "error {binding refused}"});
  interp.call({"update"});
  interp.call({"event", "generate", ".", "<<Probe>>", "-when", "tail"});
  for (int i = 0; i < 20 && errors.size() < 2; ++i) interp.process_one(10);
  EXPECT_EQ(errors, (std::vector<std::string>{"timer refused", "binding refused"}));
  EXPECT_EQ(later, 1);
}

TEST(TkLayer, BackgroundErrorObserversSeeTheTraceBesideTheHandler) {
  Interp interp;
  std::vector<std::string> handled;
  std::vector<std::pair<std::string, std::string>> observed;
  interp.add_background_error_observer(
      [&](const std::string& message, const std::string& trace) { observed.emplace_back(message, trace); });
  // Set after the observer, as the window sets its log-panel handler: both still run.
  interp.on_background_error([&](const std::string& message) { handled.push_back(message); });
  interp.after(0, [] { throw std::runtime_error("poll refused"); });
  for (int i = 0; i < 20 && handled.empty(); ++i) interp.process_one(10);
  EXPECT_EQ(handled, (std::vector<std::string>{"poll refused"}));
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(observed[0].first, "poll refused");
  EXPECT_TRUE(observed[0].second.starts_with("poll refused\n")) << observed[0].second;  // with Tcl's trace
}

TEST(TkLayer, TreeviewWritesAreSeenAndQueriesAreNot) {
  Interp interp;
  std::map<Interp::TreeviewWrite, int> writes;
  interp.call({"ttk::treeview", ".early"});  // created before any observer: never tracked
  interp.set_treeview_write_observer([&](Interp::TreeviewWrite write) { ++writes[write]; });
  interp.call({"ttk::treeview", ".tree", "-columns", "a b"});
  interp.call({"ttk::label", ".label"});
  const std::string row = interp.call_with_list({".tree", "insert", "", "end", "-values"}, {"x", "y"});
  interp.call({".tree", "insert", "", "end"});
  interp.call({".early", "insert", "", "end"});
  interp.call({".label", "configure", "-text", "not a tree"});
  interp.call({".tree", "item", row});                                // a query
  interp.call({".tree", "item", row, "-values"});                     // an option read
  interp.call_with_list({".tree", "item", row, "-values"}, {"1", "2"});  // a write
  interp.call({".tree", "item", row, "-text", "t", "-open", "1"});    // one write, two options
  const std::string rows = interp.call({".tree", "children", ""});
  interp.call({".tree", "delete", rows});                             // two rows, one delete
  EXPECT_THROW(interp.call({".tree", "delete", "no-such-row"}), TclError);  // counted before it fails
  EXPECT_EQ(writes[Interp::TreeviewWrite::insert], 2);
  EXPECT_EQ(writes[Interp::TreeviewWrite::item], 2);
  EXPECT_EQ(writes[Interp::TreeviewWrite::remove], 2);

  // A destroyed tree view's path, reused for another widget, is no tree view any more.
  interp.call({"destroy", ".tree"});
  interp.call({"listbox", ".tree"});
  interp.call({".tree", "insert", "end", "x"});
  EXPECT_EQ(writes[Interp::TreeviewWrite::insert], 2);
}

TEST(TkLayer, PostsFromAWorkerRunOnTheTkThreadInOrderAndStopWithTheRoot) {
  Interp interp;
  const UiPoster poster = interp.poster();
  const std::thread::id tk_thread = std::this_thread::get_id();
  std::vector<int> ran;
  std::atomic<bool> wrong_thread{false};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_TRUE(poster.post([&, i] {
        if (std::this_thread::get_id() != tk_thread) wrong_thread = true;
        ran.push_back(i);
      }));
    }
  });
  worker.join();
  while (ran.size() < 200) interp.process_one(50);
  EXPECT_FALSE(wrong_thread.load());
  for (int i = 0; i < 200; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);

  bool destroyed_seen = false;
  interp.on_root_destroyed([&] { destroyed_seen = interp.root_exists() == false; });
  interp.destroy_root();
  EXPECT_TRUE(destroyed_seen);
  EXPECT_FALSE(interp.root_exists());
  std::optional<UiPoster> outliving;
  {
    Interp second;
    outliving = second.poster();
  }
  EXPECT_FALSE(outliving->post([] {}));
}

TEST(TkLayer, EndSignalsReachTheEventLoopNotTheHandlerAndTheOldDispositionsReturn) {
  Interp interp;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  std::vector<int> seen;
  {
    ShutdownRequests::Handlers handlers;
    handlers.on_signal = [&](int signo) { seen.push_back(signo); };
    // Armed by the first signal; a watchdog not called off by the destructor below would
    // end this program from the destructor's join.
    handlers.close_deadline_sec = 3.0;
    const ShutdownRequests requests(interp, handlers);
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    // Nothing runs inside the signal handler: the calls wait for the loop.
    EXPECT_TRUE(seen.empty());
    for (int i = 0; i < 50 && seen.size() < 2; ++i) (void)interp.process_one(20);
    EXPECT_EQ(seen, (std::vector<int>{SIGHUP, SIGTERM}));
    EXPECT_THROW(ShutdownRequests(interp, {}), std::logic_error);
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ASSERT_EQ(::sigaction(SIGHUP, &before, nullptr), 0);
}

// A close that a signal started and that never finishes: the process ends with the overdue
// status once the deadline has passed, the loop still turning.
TEST(TkLayer, AnEndSignalWhoseCloseHangsEndsTheProcessAtTheDeadline) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Interp interp;
        ShutdownRequests::Handlers handlers;
        handlers.on_signal = [](int) {};
        handlers.close_deadline_sec = 0.2;
        const ShutdownRequests requests(interp, handlers);
        (void)::raise(SIGTERM);
        for (int i = 0; i < 250; ++i) (void)interp.process_one(20);
        std::_Exit(0);
      },
      testing::ExitedWithCode(ShutdownRequests::CLOSE_OVERDUE_STATUS), "did not finish in time");
}

// A request the X server refuses, here the pixmap of a label wider than X draws (a page of
// text pasted into a field once made one), reaches the handler from the event loop and the
// window goes on: Xlib's default handler ended the process at the first. Each redraw of the
// label fails again; the repeats are told at the 2nd, 4th, 8th and 16th time only.
TEST(TkLayer, AnXProtocolErrorIsToldAndTheWindowGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Interp interp;
        std::vector<std::string> told;
        interp.on_x_error([&](const std::string& line) { told.push_back(line); });
        interp.call({"label", ".wide", "-text", std::string(5000, 'W')});
        // Placed, it keeps its own width whatever the root's, as in a scrolled page.
        interp.call({"place", ".wide", "-x", "0", "-y", "0"});
        for (int i = 0; i < 24; ++i) {
          interp.call({".wide", "configure", "-text", std::string(5000 + i, 'W')});
          interp.call({"update"});
        }
        interp.call({".wide", "configure", "-text", "short"});
        interp.call({"update"});
        (void)interp.process_pending();
        for (const std::string& line : told) std::fprintf(stderr, "told: %s\n", line.c_str());
        std::fprintf(stderr, "label: %s\n", interp.call({".wide", "cget", "-text"}).c_str());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "told: X server refused a request: Bad[A-Za-z]+ [(][^)]+[)] in X_CreatePixmap, serial [0-9]+; the window "
      "goes on without it\n"
      "(told: [^\n]*\n)*"
      "told: [^\n]*X_CreatePixmap[^\n]*[(]seen 2 times[)]\n"
      "(told: [^\n]*\n)*"
      "told: [^\n]*X_CreatePixmap[^\n]*[(]seen 16 times[)]\n"
      "(told: [^\n]*\n)*"
      "label: short");
}

}  // namespace
}  // namespace flyvane_v2::tk
