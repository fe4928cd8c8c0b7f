// The update check cycle and the install hand-off on a real window: scripted check results,
// the start-up hold, the update log's records in order, and a stand-in updater started detached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

namespace fs = std::filesystem;
using test::WindowScope;

// FLYVANE_FAKE_UPDATER has to come from the build as a string literal: the path of a ready-built
// program that the hand-off test copies into its bundle.
const std::string kFakeUpdater = FLYVANE_FAKE_UPDATER;

// Only for checks that got an answer. The failing cases fill a bare result by hand with just its
// error fields, so ok keeps its default there.
core::UpdateCheckResult answered(const core::UpdateManifest& manifest, const core::UpdateDecision& decision) {
  core::UpdateCheckResult result;
  result.ok = true;
  result.manifest = manifest;
  result.decision = decision;
  return result;
}

// What the check decided about release 2.5.0 for the running 2.4.147.
core::UpdateDecision decided(bool available, bool required = false, bool blocked = false,
                             std::string latest = "2.5.0") {
  core::UpdateDecision decision;
  decision.current_version = "2.4.147";
  decision.update_available = available;
  decision.required = required;
  decision.blocked = blocked;
  decision.latest_version = std::move(latest);
  // A blocked decision needs a minimum above the running 2.4.147, hence 3.0.0. With 2.0.0 the
  // running version is new enough.
  decision.minimum_supported_version = blocked ? "3.0.0" : "2.0.0";
  return decision;
}

// The download address is relative on purpose of the tests: the command line must show it joined
// to the server address. The checksum and the two notes come back in the saved state of the
// hand-off test.
core::UpdateManifest release_manifest(std::string version = "2.5.0") {
  core::UpdateManifest manifest;
  manifest.latest_version = std::move(version);
  manifest.minimum_supported_version = "2.0.0";
  manifest.download_url = "releases/flyvane.tar.gz";
  manifest.sha256 = "abc123";
  manifest.notes = {"one", "two"};
  return manifest;
}

// The two lists run in parallel: names[i] is the event of records[i], so a position found by name
// also finds the full record.
struct Events {
  std::vector<std::string> names;
  std::vector<Json> records;
};

// Reads the whole log anew on each call, so counts taken before and after a step can be compared.
// No log file yet gives empty lists, and a record whose event is not a string throws and fails the
// test.
Events update_log(const WindowScope& scope) {
  Events events;
  const fs::path path = scope.dir / "client_update.log";
  if (!fs::exists(path)) return events;
  const std::string log = test::read_file(path);
  for (const std::string_view line : text::split_lines(log)) {
    if (line.empty()) continue;
    Json record = test::parse_json(line);
    events.names.push_back(record["event"].get<std::string>());
    // The move comes last because the name is read from the same record just above.
    events.records.push_back(std::move(record));
  }
  return events;
}

// The events from the check's start on.
std::vector<std::string> from_check_start(const Events& events) {
  // Looks for the first start, so records of later checks stay in the result, while whatever the
  // window logged earlier is dropped. Without a start, find returns the end and the result is
  // empty, which then fails the comparison instead of reading past the list.
  const auto start = std::find(events.names.begin(), events.names.end(), "check_started");
  return {start, events.names.end()};
}

// A window with its own folder, interpreter and scripted check. Members are destroyed from the
// bottom up, so the window goes before the interpreter and the folder it was built on. The check
// captures this, so the rig must stay where it was built; the atomic member already rules out
// copying and moving.
struct UpdateRig {
  WindowScope scope;
  tk::Interp root;
  std::unique_ptr<CockpitLauncherUI> window;
  std::atomic<int> checks{0};

  // The answer runs on the worker thread, so whatever a test changes while a check may run has to
  // be atomic. The window is made in the body, after all member initializers, so checks is already
  // 0 when the start-up check begins, although it is declared below the window.
  explicit UpdateRig(std::function<core::UpdateCheckResult()> answer,
                     std::function<void(CockpitCollaborators&)> adjust = {}) {
    CockpitCollaborators collaborators = test::window_collaborators();
    collaborators.run_update_check_inline = false;  // a worker, as in the client
    collaborators.run_update_check = [this, answer](const core::UpdateCheckRequest&) {
      // Counted before the answer is asked for, so a check that is still parked inside its answer
      // is included.
      ++checks;
      return answer();
    };
    // Runs after the defaults and before the window takes the collaborators, so a test can replace
    // any of them, and a change made later would not reach the window.
    if (adjust) adjust(collaborators);
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
  }
  // Pumps the Tk loop, since the worker's result is applied there and not on the worker. It
  // returns as soon as the session's first check is complete, so it cannot wait for a second one.
  // The assertion ends only this function when it fails; the calling test goes on.
  void settle() {
    test::run_tk_for(root, 20000, [&] { return window->_updates()._update_check_completed_this_session(); });
    ASSERT_TRUE(window->_updates()._update_check_completed_this_session());
  }
  std::string status() const { return test::window_var(root, "update_status_var"); }
};

// Building the window is enough to start the check; no case asks for it. Each case has a fresh
// rig, so neither log nor saved state carries over to the next.
TEST(UpdateCheckCycle, StartupOutcomesSetStatusStateHoldAndLogInOrder) {
  core::UpdateCheckResult timeout;
  // No error text is given, and the status line must then say "unknown error" instead of ending
  // after the colon.
  timeout.error_kind = "timeout";
  core::UpdateCheckResult failed;
  failed.error = "URLError: refused";
  failed.error_kind = "failed";
  core::UpdateManifest signed_manifest = release_manifest();
  // The signed statement decides between two outcomes of the same blocked decision. With it the
  // pilot is sent to the signed Setup and the hold is released; without it the version is reported
  // as too old and the hold stays.
  signed_manifest.signed_statement = "statement";
  const core::UpdateDecision blocked = decided(false, true, true);
  const core::UpdateDecision current = decided(false, false, false, "2.4.147");
  struct Case {
    const char* name;
    core::UpdateCheckResult result;
    std::string status;
    std::string saved_status;
    bool hold_released;
    std::vector<std::string> events;
  };
  // Both blocked cases leave "check_started" as the saved status, while the failures and "no
  // update" return to "idle". In the signed case the Setup record appears twice, once on each side
  // of the release. A manifest without a publishing date shows "-" in the status line.
  const std::vector<Case> cases{
      {"timeout without text", timeout, "Update check timed out: unknown error.", "idle", true,
       {"check_started", "startup_update_connector_suppression_released", "check_timeout", "check_finished"}},
      {"failed", failed, "Update check failed: URLError: refused.", "idle", true,
       {"check_started", "startup_update_connector_suppression_released", "check_failed", "check_finished"}},
      {"signed setup", answered(signed_manifest, blocked),
       "This client needs the authenticated Setup path. Close Flyvane and install the signed release Setup: ",
       "check_started", true,
       {"check_started", "signed_bootstrap_required", "startup_update_connector_suppression_released",
        "signed_bootstrap_required", "check_finished"}},
      {"below minimum", answered(release_manifest("2.4.147"), blocked),
       "Ваша версия Flyvane слишком старая. Требуется обновление.", "check_started", false,
       {"check_started", "update_required_below_minimum", "check_finished"}},
      {"no update", answered(release_manifest("2.4.147"), current), "Channel stable | Platform linux-x64 | Published -",
       "idle", true,
       {"check_started", "startup_update_connector_suppression_released", "no_update", "check_finished"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRig w([&] { return c.result; });
    w.settle();
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.window->_updates()._update_state().status, c.saved_status);
    // Read back from the folder, so a status changed only in memory and never written would show
    // up here.
    EXPECT_EQ(core::load_update_state(w.scope.dir.path()).status, c.saved_status);
    // The hold keeps the simulator's start-up waiting for the update decision. Once released,
    // nothing is pending and the start-up has begun; while it stays, both are the other way round.
    EXPECT_EQ(w.window->_startup_update_hold().decision_pending(), !c.hold_released);
    EXPECT_EQ(w.window->_startup_update_hold().simulator_startup_started(), c.hold_released);
    // A release comes before the closing records of the check that made it.
    const Events events = update_log(w.scope);
    EXPECT_EQ(from_check_start(events), c.events);
    const Json& finished = events.records.back();
    EXPECT_EQ(finished["event"], "check_finished");
    // Looks at the first key in extra, so the order in which the record's keys are written counts
    // here, not just their presence.
    EXPECT_EQ(finished["extra"].begin().key(), "terminal_event");
    // Still one after the result was applied: none of these outcomes, the failures included,
    // starts another check by itself.
    EXPECT_EQ(w.checks.load(), 1);
    EXPECT_FALSE(w.window->_updates()._update_check_in_progress());
    // The drain timer stops with the drain that applied the result.
    EXPECT_FALSE(w.window->_updates()._update_check_delivery_scheduled());
  }
}

// A folder where the update state belongs reads as a corrupt state and cannot be written:
// the window starts without the check, the hold is released, and the update log says why.
TEST(UpdateCheckCycle, AStateThatCannotBeRecordedSkipsTheStartupCheckWithItsReason) {
  WindowScope scope;
  // The folder has to be there before the window is built, because construction starts the check.
  // UpdateRig builds its window in its own constructor and leaves no room for this step, so the
  // parts are set up by hand.
  fs::create_directories(scope.dir / "client_update_state.json");
  tk::Interp root;
  std::atomic<int> checks{0};
  CockpitCollaborators collaborators = test::window_collaborators();
  collaborators.run_update_check_inline = false;
  collaborators.run_update_check = [&](const core::UpdateCheckRequest&) {
    ++checks;
    return core::UpdateCheckResult{};
  };
  std::unique_ptr<CockpitLauncherUI> window;
  // The failed write must be handled inside the constructor. An exception here would mean that an
  // unwritable state file keeps the client from opening at all.
  ASSERT_NO_THROW(window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{},
                                                               std::move(collaborators)));
  // There is no event to wait for when nothing should happen, so the loop simply runs for a fixed
  // time in which a wrongly started worker could show itself.
  test::run_tk_for(root, 300);
  EXPECT_EQ(checks.load(), 0) << "no worker without a recorded start";
  EXPECT_FALSE(window->_updates()._update_check_in_progress());
  EXPECT_FALSE(window->_startup_update_hold().decision_pending());
  EXPECT_TRUE(window->_startup_update_hold().simulator_startup_started());
  // The obstacle is still in place: the client did not clear the folder away to make room for its
  // state.
  EXPECT_TRUE(fs::is_directory(scope.dir / "client_update_state.json"));
  EXPECT_NE(window->_updates()._update_state().status, "check_started");
  const Events events = update_log(scope);
  // The order differs from a check that ran and failed. The failure is logged before the release,
  // and there is no "check_finished" because no check took place.
  EXPECT_EQ(from_check_start(events),
            (std::vector<std::string>{"check_started", "check_failed", "startup_update_connector_suppression_released"}));
  const auto failed = std::find(events.names.begin(), events.names.end(), "check_failed");
  ASSERT_NE(failed, events.names.end());
  // The distance from the first name is the index of the matching record.
  const Json& record = events.records[static_cast<std::size_t>(failed - events.names.begin())];
  // Only the start is compared. The text after the error's class name is left open.
  EXPECT_THAT(record["message"].get<std::string>(),
              ::testing::StartsWith("Update check not started: the update state could not be recorded (IsADirectoryError"));
  EXPECT_THAT(record["extra"]["reason"].get<std::string>(), ::testing::StartsWith("IsADirectoryError"));
  EXPECT_THAT(test::window_var(root, "update_status_var"), ::testing::StartsWith("Update check not started: "));
}

// The rig's first check answers at once with "no update". The second is parked on the worker so
// that the test can act while it runs, then let go with a flight under way.
TEST(UpdateCheckCycle, OneWorkerAtATimeAndAUserCheckDuringAFlightDefers) {
  // Parks the worker inside its answer. It has nothing to do with the window's start-up hold.
  std::atomic<bool> hold{false};
  std::atomic<bool> update{false};
  UpdateRig w([&] {
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!update.load()) return answered(release_manifest("2.4.147"), decided(false, false, false, "2.4.147"));
    return answered(release_manifest(), decided(true));
  });
  // The start-up check has to be out of the way first, with its hold released, so that the next
  // one counts as a check asked for by the user.
  w.settle();
  ASSERT_FALSE(w.window->_startup_update_hold().decision_pending());

  // A second start while one runs: no record, no worker, no transition.
  hold = true;
  // Both flags are set before the check starts. Otherwise the worker could finish early, or answer
  // "no update", before the attempts below are made.
  update = true;
  w.window->_updates()._check_for_updates_now();
  ASSERT_TRUE(w.window->_updates()._update_check_in_progress());
  // Taken after the running check has logged its own start, so any growth can come only from the
  // two refused starts that follow.
  const std::size_t logged = update_log(w.scope).names.size();
  w.window->_updates()._check_for_updates_now();
  w.window->_updates()._start_startup_update_check();
  EXPECT_EQ(update_log(w.scope).names.size(), logged);

  // Set while the worker is parked and before the Tk loop runs again. The result is applied in
  // that loop and must find the flight running, or the window would offer the update instead of
  // deferring it.
  w.window->_flight_session_core().set_flight_running(true);
  hold = false;
  // Waits on the progress flag, not through settle(): the completed flag is still set from the
  // start-up check and would end the wait at once.
  test::run_tk_for(w.root, 20000, [&] { return !w.window->_updates()._update_check_in_progress(); });
  // One check at start-up and one by the user. The two refused starts never reached the worker.
  EXPECT_EQ(w.checks.load(), 2);
  EXPECT_TRUE(w.window->_updates()._deferred_update_install());
  EXPECT_TRUE(w.window->_updates()._update_available());
  EXPECT_EQ(w.window->_updates()._pending_update_version(), "2.5.0");
  EXPECT_EQ(w.status(), "Update 2.5.0 postponed until flight ends.");
  const Events events = update_log(w.scope);
  // The last five records are safe to take, since the start-up check alone logged four and the
  // second check adds its own start before these five.
  const std::vector<std::string> tail(events.names.end() - 5, events.names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"active_flight_blocked", "update_marked_pending_on_exit",
                                            "install_deferred", "update_found", "check_finished"}));
  // The postponed version must be on disk as well, not only in this window's memory.
  EXPECT_EQ(core::load_update_state(w.scope.dir.path()).status, "update_found");
  EXPECT_EQ(core::load_update_state(w.scope.dir.path()).target_version, "2.5.0");
}

// A window closed while its check still runs: the drain it keeps scheduling every 50 ms
// finds the window gone and touches nothing of it (the worker's late delivery neither).
TEST(UpdateCheckCycle, AWindowClosedWhileItsCheckRunsLeavesNoDrainBehind) {
  // Already true when the rig is built, so the start-up check itself is the one that gets parked.
  std::atomic<bool> hold{true};
  std::atomic<bool> returned{false};
  // The flags are captured by reference and declared before the rig, so they outlive it. Setting
  // returned is the last use the worker makes of them.
  UpdateRig w([&] {
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    returned = true;
    return answered(release_manifest("2.4.147"), decided(false, false, false, "2.4.147"));
  });
  test::run_tk_for(w.root, 20000, [&] { return w.window->_updates()._update_check_in_progress(); });
  ASSERT_TRUE(w.window->_updates()._update_check_in_progress());
  test::run_tk_for(w.root, 120);  // the drain scheduled and scheduled again
  // Only the window goes. The interpreter stays, with any timer the window registered, so a drain
  // that still held on to the window would fire in the next run of the loop.
  w.window.reset();
  test::run_tk_for(w.root, 150);  // what it left pending comes due
  hold = false;
  // Waits in short sleeps, at most 2000 of them, until the worker has passed its answer. The test
  // must not end earlier, because the worker still reads flags on this stack.
  for (int i = 0; i < 2000 && !returned.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(returned.load());
  // One more run of the loop, in which a late delivery to the closed window would do its harm.
  test::run_tk_for(w.root, 60);
}

// The prompt's second button, as the pilot presses it.
void press_second_button(tk::Interp& root, const std::string& dialog) {
  // Tk lists children in stacking order, lowest first, which is the order of creation as long as
  // none was raised. lindex counts from 0, so 1 is the second button.
  const std::string buttons = root.call({"winfo", "children", dialog + ".body.actions"});
  root.call({root.call({"lindex", buttons, "1"}), "invoke"});
}

// The update is kept back from the start-up check and shown only to the user's check. An update
// found at start-up goes straight to the install, as the hand-off test shows, and would open no
// prompt.
TEST(UpdatePrompts, LaterDefersAndClosingTheWindowOffersTheInstallOnce) {
  std::atomic<bool> update{false};
  UpdateRig w([&] {
    if (!update.load()) return answered(release_manifest("2.4.147"), decided(false, false, false, "2.4.147"));
    return answered(release_manifest(), decided(true));
  });
  w.settle();
  update = true;
  w.window->_updates()._check_for_updates_now();
  test::run_tk_for(w.root, 20000, [&] { return !w.window->_updates()._update_check_in_progress(); });
  UpdatePrompts& prompts = w.window->_updates()._update_prompts();
  ASSERT_TRUE(prompts._update_prompt_window());
  // A copy of the window's path, because pressing the button empties the optional it comes from.
  const std::string prompt = *prompts._update_prompt_window();
  EXPECT_EQ(w.root.call({"wm", "title", prompt}), "Update Available");
  press_second_button(w.root, prompt);  // "Later"
  EXPECT_FALSE(prompts._update_prompt_window());
  EXPECT_EQ(w.status(), "Update 2.5.0 deferred. It will be offered when you close the client.");
  EXPECT_TRUE(w.window->_updates()._deferred_update_install());

  // Closing the window opens the offer instead of ending the client; a second close keeps it.
  w.window->_close({WindowCloseReason::close_box});
  // The first close only opens the offer, so the root window has to survive it; the calls below
  // need it.
  ASSERT_TRUE(w.root.root_exists());
  ASSERT_TRUE(prompts._deferred_close_prompt_window());
  const std::string offer = *prompts._deferred_close_prompt_window();
  // The first child of the dialog's body is the label that carries the question.
  EXPECT_EQ(w.root.call({w.root.call({"lindex", w.root.call({"winfo", "children", offer + ".body"}), "0"}), "cget",
                         "-text"}),
            "Flight finished. Install update 2.5.0 now?");
  w.window->_close({WindowCloseReason::close_box});
  // The same window path as before: the second close neither stacks another offer nor ends the
  // client.
  EXPECT_EQ(prompts._deferred_close_prompt_window(), offer);
  press_second_button(w.root, offer);  // "Close without update"
  // From here on the root is gone, so the remaining check reads the log file and makes no further
  // Tk calls.
  EXPECT_FALSE(w.root.root_exists());
  const Events events = update_log(w.scope);
  EXPECT_NE(std::find(events.names.begin(), events.names.end(), "install_on_exit_skipped"), events.names.end());
}

TEST(UpdatePrompts, TheDialogLayerAnswersThePromptsOfAWindowUnderTest) {
  std::atomic<bool> update{false};
  UpdateRig w([&] {
    if (!update.load()) return answered(release_manifest("2.4.147"), decided(false, false, false, "2.4.147"));
    return answered(release_manifest(), decided(true));
  });
  std::vector<std::string> asked;
  // Every request is recorded and answered at once, so no prompt window has to be found or pressed
  // in this test.
  w.window->_updates().dialogs().answer_with([&](const tk::DialogRequest& request) {
    asked.push_back(request.title);
    return tk::DialogAnswer::no;  // "Later", then "Close without update"
  });
  w.settle();
  update = true;
  w.window->_updates()._check_for_updates_now();
  test::run_tk_for(w.root, 20000, [&] { return !w.window->_updates()._update_check_in_progress(); });
  // A single title also shows that the start-up check, which found no update, asked nothing.
  EXPECT_EQ(asked, std::vector<std::string>{"Update Available"});
  EXPECT_TRUE(w.window->_updates()._deferred_update_install());
  // One close is enough here. The offer is answered inside the call, so the client ends without a
  // second step.
  w.window->_close({WindowCloseReason::close_box});
  EXPECT_EQ(asked, (std::vector<std::string>{"Update Available", "Install Deferred Update"}));
  EXPECT_FALSE(w.root.root_exists());
}

TEST(UpdateInstallHandOff, StartupUpdateStartsTheUpdaterDetachedAndClosesTheWindow) {
  test::TempDir bundle;
  // Copied under the name the lookup tries first, so this file is the one that is chosen.
  fs::copy_file(kFakeUpdater, bundle / "flyvane_updater");
  // The copy has to be executable, because this test really starts it.
  fs::permissions(bundle / "flyvane_updater", fs::perms::owner_all);
  UpdateRig w(
      [] { return answered(release_manifest(), decided(true)); },
      [&](CockpitCollaborators& collaborators) {
        UpdaterRuntime runtime;
        runtime.packaged = true;
        // The client file itself is never created. Its path only tells where the bundle is, and
        // the updater lies beside it.
        runtime.process_executable = bundle / "Norvell-Flyvane-v2";
        collaborators.updater_runtime = runtime;  // its configuration folder is the window's own
      });
  // Waits for the window to close, since a successful hand-off ends the client.
  test::run_tk_for(w.root, 20000, [&] { return !w.window->ui_alive(); });
  ASSERT_FALSE(w.window->ui_alive());
  EXPECT_TRUE(w.window->_startup_update_hold().decision_pending());  // closed with the hold in place

  // Read from disk after the window closed. The log below shows that this state is saved before
  // the updater launch is prepared, so it is complete by the time the updater runs.
  const core::UpdateState saved = core::load_update_state(w.scope.dir.path());
  EXPECT_EQ(saved.status, "ready_to_install");
  EXPECT_EQ(saved.target_version, "2.5.0");
  EXPECT_EQ(saved.current_version, "2.4.147");
  // The version now running is noted as the last good one before the install replaces it.
  EXPECT_EQ(saved.last_known_good_version, "2.4.147");
  EXPECT_EQ(saved.expected_sha256, "abc123");
  EXPECT_EQ(saved.notes, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(saved.install_error_code, std::nullopt);

  const std::vector<std::string> events = from_check_start(update_log(w.scope));
  const std::vector<std::string> expected{
      "check_started", "update_download_start", "update_install_requested", "updater_lookup",
      "last_known_good_recorded", "install_state_saved", "updater_launch_prepare", "install_requires_exit"};
  // Guards the iterator arithmetic below and the look at the second last event.
  ASSERT_GE(events.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + static_cast<long>(expected.size())), expected);
  // Only its presence is checked. The first eight events and the last two have fixed places; what
  // lies between them is left open.
  EXPECT_NE(std::find(events.begin(), events.end(), "updater_launch_started"), events.end());
  EXPECT_EQ(events[events.size() - 2], "update_found");
  EXPECT_EQ(events.back(), "check_finished");

  // The stand-in updater ran in updater_runtime with the full command line.
  const fs::path report = w.scope.dir / "updater_runtime" / "fake_updater_report.json";
  // The updater is a separate process that the client does not wait for, so its report may appear
  // well after the window has closed.
  test::run_tk_for(w.root, 20000, [&] { return fs::exists(report); });
  ASSERT_TRUE(fs::exists(report));
  const Json seen = test::parse_json(test::read_file(report));
  const auto argv = seen["argv"].get<std::vector<std::string>>();
  // The program and seven options with a value each make 1 + 7 * 2 = 15 elements. Further options
  // may follow, so the fixed positions below stay valid.
  ASSERT_GE(argv.size(), 15u);
  EXPECT_EQ(argv[1], "--install-dir");
  EXPECT_EQ(argv[4], "https://flyvane.norvell.app/releases/flyvane.tar.gz");
  EXPECT_EQ(argv[8], "2.5.0");
  EXPECT_TRUE(seen["own_session"].get<bool>());
}

TEST(UpdateInstallHandOff, StartupFailuresReleaseTheHoldWithTheirOutcome) {
  // The status_prefix text is compared whole, not as a prefix. The outcome is the reason written
  // into the record that releases the hold.
  struct Case {
    const char* name;
    bool updater_present;
    std::string sha256;
    std::string status_prefix;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {"updater missing", false, "abc",
       "Updater component was not found in the runtime bundle. Требуется ручная переустановка Flyvane.",
       "updater_missing"},
      {"no checksum", true, " ",
       "Не удалось установить обновление. Требуется ручная переустановка Flyvane: Update manifest does not contain a "
       "SHA256 checksum.",
       "updater_prepare_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir bundle;
    // A file with any content will do: the blank checksum stops the preparation before the updater
    // would be started.
    if (c.updater_present) test::write_file(bundle / "flyvane_updater", "x");
    core::UpdateManifest manifest = release_manifest();
    manifest.sha256 = c.sha256;
    UpdateRig w([&] { return answered(manifest, decided(true)); },
                [&](CockpitCollaborators& collaborators) {
                  UpdaterRuntime runtime;
                  runtime.packaged = true;
                  runtime.process_executable = bundle / "Norvell-Flyvane-v2";
                  collaborators.updater_runtime = runtime;
                });
    // Works here, unlike in the successful hand-off, because the window stays open and its check
    // completes normally.
    w.settle();
    EXPECT_TRUE(w.window->ui_alive());
    EXPECT_EQ(w.status(), c.status_prefix);
    EXPECT_FALSE(w.window->_startup_update_hold().decision_pending());
    // Nothing was stopped or saved for the install.
    EXPECT_EQ(core::load_update_state(w.scope.dir.path()).status, "update_found");
    const Events events = update_log(w.scope);
    // Without this flag a log that has no release record at all would pass, as the comparison
    // inside the loop would never run.
    bool found = false;
    for (const Json& record : events.records) {
      if (record["event"] == "startup_update_connector_suppression_released") {
        EXPECT_EQ(record["extra"]["outcome"], c.outcome);
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST(UpdateInstallHandOff, RefreshShowsTheManifestLines) {
  core::UpdateManifest manifest = release_manifest("2.4.147");
  // Six notes against the four expected in the line below, so the cut after the fourth is covered.
  manifest.notes = {"a", "b", "c", "d", "e", "f"};
  manifest.published_at = "2026-12-01";
  UpdateRig w([&] {
    // Required although the latest version is the one running: the version line shows the flag as
    // the decision gives it, even with no newer release on offer.
    return answered(manifest, decided(false, true, false, "2.4.147"));
  });
  w.settle();
  EXPECT_EQ(test::window_var(w.root, "update_version_var"), "Current: 2.4.147 | Latest: 2.4.147 | required");
  EXPECT_EQ(w.status(), "Channel stable | Platform linux-x64 | Published 2026-12-01");
  EXPECT_EQ(test::window_var(w.root, "update_notes_var"), "Notes: a | b | c | d");
}

}  // namespace
}  // namespace flyvane_v2::launcher
