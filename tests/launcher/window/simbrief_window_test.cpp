// The SimBrief plans in a real window: the Flight page's button, both status lines, the
// session state and the Start controls, with the real worker fetching from a loopback HTTPS
// fake of the SimBrief service (test CA), and Start dispatching to a loopback fake backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/time.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// The same path is scripted on the fake service and appended to its base URL as the fetcher's
// address, so the two cannot drift apart.
constexpr const char* kFetcher = "/api/xml.fetcher.php";

std::string fixture(std::string_view name) {
  return test::read_file(std::string(FLYVANE_FIXTURES_DIR) + "/simbrief/" + std::string(name));
}

// With a latch the fake holds the reply until the test opens it, which lets a test look at the
// loading state for as long as it needs. Without one the reply is not held back.
test::ReplyScript plan_reply(std::string_view name, std::shared_ptr<test::ReplyLatch> latch = {}) {
  return test::ReplyScript{.body = fixture(name), .latch = std::move(latch), .content_type = "application/xml"};
}

// The one widget under `root` whose -text is `text`.
std::string widget_with_text(tk::Interp& tk, const std::string& root, const std::string& text) {
  // The walk uses its own stack: it pops a widget, tests it, then pushes its children, so the last
  // child of a widget is visited before its siblings. The first match ends the search.
  std::vector<std::string> open{root};
  while (!open.empty()) {
    const std::string w = open.back();
    open.pop_back();
    try {
      // Tk raises an error when a widget class has no -text option, as with a plain frame.
      // Swallowing it only means "no match here"; the children are still searched below, which is
      // how the walk gets through containers.
      if (tk.call({w, "cget", "-text"}) == text) return w;
    } catch (...) {
    }
    for (const std::string& child : text::split_whitespace(tk.call({"winfo", "children", w}))) {
      open.push_back(child);
    }
  }
  // An empty string means nothing matched, so callers must check it before they use it as a widget
  // path.
  return {};
}

// Member order matters. The certificates need the directory, and the TLS fake needs the
// certificates, so each is declared before its user. The window comes last because it is built on
// tk; destruction runs in reverse, so the window goes first while the interpreter and both fakes
// still exist.
struct SimbriefRig {
  test::TempDir certs_dir{"simbrief_window_certs"};
  test::TestCertificates certs = test::make_test_certificates(certs_dir.path().string());
  test::FakeBackend simbrief{test::FakeBackend::Options{.tls = std::make_pair(certs.leaf_cert, certs.leaf_key)}};
  test::FakeBackend backend;
  test::WindowScope scope;
  tk::Interp tk;
  std::unique_ptr<CockpitLauncherUI> window;

  explicit SimbriefRig(const std::string& username = "pilot", const std::string& ofp_id = "") {
    // Both variables are removed before the window is built, so that values set on the developer's
    // machine cannot supply a username or OFP id that the test did not choose.
    scope.env.set("SIMBRIEF_USER_ID", std::nullopt);
    scope.env.set("SIMBRIEF_OFP_ID", std::nullopt);
    backend.script(test::kFlightStarted, {{200, {}, R"({"status": "accepted", "flight_id": 4242})"}});
    // The settings must be on disk before the window is constructed, and they point it at the fake
    // backend. The username and OFP id are pasted into the JSON unescaped, so a test must not pass
    // quotes or backslashes in them.
    test::write_file(scope.dir / "launcher_settings.json",
                     R"({"server_url": ")" + backend.base_url() + R"(", "pilot_api_key": "fv_sb", "dep": "EDDF",)" +
                         R"( "arr": "EGLL", "simbrief_username": ")" + username + R"(", "simbrief_ofp_id": ")" +
                         ofp_id + R"("})");
    CockpitCollaborators collaborators = test::window_collaborators();
    // This sends the real worker to the loopback fake instead of the public service, and the CA
    // file lets it verify the fake's test certificate. Both must be set before the collaborators
    // are moved into the window.
    collaborators.simbrief_fetch.xml_url = simbrief.base_url() + kFetcher;
    collaborators.simbrief_fetch.ca_bundle = certs.ca_file;
    window = std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
    test::hold_runtime_tick(*window);
    tk.call({"update"});
  }
  CockpitLauncherUI& ui() { return *window; }
  [[nodiscard]] std::string var(std::string_view name) const { return test::window_var(tk, name); }
  // The button is looked up by its label, so changing that label breaks this helper. The ASSERT
  // returns from the helper only, not from the test that called it; the test is marked failed but
  // runs on.
  void press_attach() {
    const std::string button = widget_with_text(tk, window->_flight_page().widgets()->page, "Load / Attach SimBrief");
    ASSERT_FALSE(button.empty());
    tk.call({button, "invoke"});
  }
  // Tk ignores "invoke" on a disabled button, so this acts like a real click. A test that must
  // reach the start code while the button is disabled has to call it directly.
  void press_start() { tk.call({window->_flight_page().widgets()->start_flight_button, "invoke"}); }
  // Lets the worker's result come back and be applied.
  void settle() {
    // The Tk loop has to keep running while the worker finishes, and the wait ends early once
    // nothing is in flight. The final update handles events still queued at that moment.
    test::run_tk_for(tk, 20000, [this] { return !window->_simbrief().fetch_inflight(); });
    tk.call({"update"});
  }
  void settle_start() {
    settle();
    // This waits only while the text is exactly STARTING and passes at once for any other state.
    // That is why settle() comes first: before the capture is done the state is still CAPTURING
    // OFP, which would end the wait too soon.
    test::run_tk_for(tk, 15000, [this] { return var("session_state_var") != "Session: STARTING"; });
  }
  // Tests compare this list exactly, so it drops the "SimBrief settings " lines, which have
  // nothing to do with a fetch. "Session start ignored" lines are kept although they lack the
  // SimBrief prefix. Log order is preserved.
  [[nodiscard]] std::vector<std::string> simbrief_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : test::log_lines(*window)) {
      const bool settings_line = line.starts_with("SimBrief settings ");
      if ((line.starts_with("SimBrief") && !settings_line) || line.starts_with("Session start ignored")) {
        out.push_back(line);
      }
    }
    return out;
  }
  // The comparison covers the whole recorded path, and that path includes any query string, as the
  // "?username=pilot" check on the other fake shows. A request with a query would therefore not
  // match a bare path.
  [[nodiscard]] std::vector<test::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<test::RecordedRequest> out;
    for (test::RecordedRequest& request : backend.requests()) {
      if (request.path == path) out.push_back(std::move(request));
    }
    return out;
  }
};

TEST(SimbriefWindow, ConstructorShowsTheDraftAndTheButtonFetchesFillsTheFormAndLinks) {
  SimbriefRig rig;
  EXPECT_EQ(rig.var("simbrief_status_var"), "Status: PARTIAL (draft)");
  EXPECT_EQ(rig.var("start_simbrief_status_var"), "No SimBrief attached");
  auto latch = std::make_shared<test::ReplyLatch>();
  rig.simbrief.script(kFetcher, {plan_reply("full_plan.xml", latch)});
  test::enter_window_var(rig.tk, "dep_var", "LFPG");  // a form fetch replaces the route

  rig.press_attach();
  // Once the request has arrived and is being held, the loading texts can be read without racing
  // the worker.
  ASSERT_TRUE(latch->wait_arrivals(1));
  EXPECT_EQ(rig.var("simbrief_status_var"), "Status: LOADING");
  EXPECT_EQ(rig.var("start_simbrief_status_var"), "SimBrief loading...");
  // The request can be read only while the fetch is running; it is gone again at the end of this
  // test. for_start is false because the button, not Start, asked for the plan.
  const std::optional<SimbriefFetchRequest> request = rig.ui()._simbrief().fetch_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(std::tie(request->username, request->ofp_id, request->for_start),
            std::make_tuple(std::string("pilot"), std::string(), false));
  latch->open();
  rig.settle();

  EXPECT_EQ(rig.var("dep_var"), "EDDF");
  EXPECT_EQ(rig.var("arr_var"), "EGLL");
  EXPECT_EQ(rig.var("aircraft_var"), "A20N");
  EXPECT_EQ(rig.var("runway_var"), "27L");
  EXPECT_EQ(rig.var("simbrief_status_var"), "Status: LINKED (attached)");
  EXPECT_EQ(rig.var("start_simbrief_status_var"), "SimBrief attached");
  EXPECT_EQ(rig.simbrief_lines(),
            (std::vector<std::string>{"SimBrief: loading...",
                                      "SimBrief loaded into Flight form: dep=EDDF arr=EGLL ac=A20N rwy=27L.",
                                      "SimBrief attach prepared: status=linked, exact_url_present=True, identity_match=True."}));
  // The empty OFP id is left out of the query altogether; only the username is sent.
  EXPECT_EQ(rig.simbrief.requests().at(0).path, std::string(kFetcher) + "?username=pilot");
  const auto& attached = rig.ui()._simbrief().plans().attached();
  ASSERT_TRUE(attached);
  EXPECT_EQ((*attached)["ofp_pdf_url"], "https://www.simbrief.com/ofp/flightplans/EDDFEGLL_PDF_1700000000.pdf");
  // Applying the result clears both the thread record and the request, so no trace of a running
  // fetch remains.
  EXPECT_FALSE(rig.ui()._simbrief().fetch_thread_recorded());
  EXPECT_FALSE(rig.ui()._simbrief().fetch_request());
}

TEST(SimbriefWindow, ButtonOutcomesThatAttachNothing) {
  struct Case {
    const char* name;
    std::string ofp_id;
    test::ReplyScript reply;
    const char* status_line;
    std::vector<std::string> lines;  // after "SimBrief: loading..."
    // The user has typed LFPG, so EDDF here means the plan overwrote the form and LFPG means the
    // form was left alone. In the first case the log names dep=EDDF, yet the field keeps LFPG.
    const char* dep_after;
  };
  const Case cases[] = {
      {"OFP id the plan does not carry", "OTHER-1", plan_reply("full_plan.xml"), "Status: FAILED (draft)",
       {"SimBrief plan did not match the current flight; exact OFP was not attached.",
        "SimBrief loaded into Flight form: dep=EDDF arr=EGLL ac=A20N rwy=27L.",
        "SimBrief attach prepared: status=failed, exact_url_present=False, identity_match=False."},
       "LFPG"},
      {"PDF link on a foreign host", "", plan_reply("foreign_pdf_host.xml"), "Status: PARTIAL (draft)",
       {"SimBrief loaded into Flight form: dep=EDDF arr=EGLL ac=A320 rwy=-.",
        "SimBrief attach prepared: status=partial, exact_url_present=False, identity_match=True."},
       "EDDF"},
      {"404", "", test::ReplyScript{.status = 404, .body = "no"}, "Status: FAILED (draft)",
       {"SimBrief load failed: HTTPError",
        "SimBrief attach prepared: status=failed, exact_url_present=False, identity_match=False."},
       "LFPG"},
      {"HTML error page", "", test::ReplyScript{.body = fixture("html_error.html"), .content_type = "text/html"},
       "Status: FAILED (draft)",
       {"SimBrief load failed: ParseError",
        "SimBrief attach prepared: status=failed, exact_url_present=False, identity_match=False."},
       "LFPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimbriefRig rig("pilot", c.ofp_id);
    // A plan attached before: any result that is not exact detaches it.
    rig.simbrief.script(kFetcher, {plan_reply("full_plan.xml"), c.reply});
    // The rig starts with the case's OFP id, so it is blanked for the first fetch. That fetch then
    // goes by username alone and links; the id is put back before the second press.
    test::enter_window_var(rig.tk, "simbrief_ofp_var", "");
    rig.press_attach();
    rig.settle();
    ASSERT_TRUE(rig.ui()._simbrief().plans().attached());
    test::enter_window_var(rig.tk, "simbrief_ofp_var", c.ofp_id);
    test::enter_window_var(rig.tk, "dep_var", "LFPG");
    // The log keeps growing, so the lines of the first press are counted here and cut off below,
    // leaving only what the second press wrote.
    const std::size_t before = rig.simbrief_lines().size();
    rig.press_attach();
    rig.settle();
    std::vector<std::string> lines = rig.simbrief_lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> expected{"SimBrief: loading..."};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(rig.var("simbrief_status_var"), c.status_line);
    EXPECT_EQ(rig.var("start_simbrief_status_var"), "No SimBrief attached");
    EXPECT_EQ(rig.var("dep_var"), c.dep_after);
    EXPECT_FALSE(rig.ui()._simbrief().plans().attached());
    // A failed fetch is still remembered as the last one fetched, although nothing is attached.
    // Stale results differ: they store nothing.
    ASSERT_TRUE(rig.ui()._simbrief().plans().last_fetched());
  }
}

TEST(SimbriefWindow, ButtonWithoutAnIdentityPreparesTheDraftWithoutAFetch) {
  SimbriefRig rig("", "");
  // The variable is set after the window was built and still appears in the log line as ENV_7, so
  // it is not fixed at construction. An OFP id without a username is not enough to start a fetch:
  // no request goes out and the generation stays 0.
  rig.scope.env.set("SIMBRIEF_OFP_ID", "ENV_7");
  rig.press_attach();
  EXPECT_EQ(rig.simbrief_lines(),
            (std::vector<std::string>{"SimBrief attach prepared: status=partial, username=-, ofp_id=ENV_7."}));
  EXPECT_EQ(rig.var("simbrief_status_var"), "Status: PARTIAL (draft)");
  EXPECT_TRUE(rig.simbrief.requests().empty());
  EXPECT_EQ(rig.ui()._simbrief().fetch_generation(), 0);
}

TEST(SimbriefWindow, RacesWhileAFetchWaitsAtTheServer) {
  struct Case {
    const char* name;
    // Runs while the server holds the reply, so its effect is in place before the result can be
    // applied.
    std::function<void(SimbriefRig&)> during;
    std::vector<std::string> lines_after;  // after "SimBrief: loading..."
    // The first fetch makes the generation 1. A refused second press or a route edit leaves it
    // there, while Reset raises it to 2. The edited route is reported as stale in the log, whereas
    // after Reset the result is dropped without a line.
    std::int64_t generation_after;
  };
  const Case cases[] = {
      {"a second press", [](SimbriefRig& rig) { rig.press_attach(); },
       {"SimBrief request already in progress.", "SimBrief loaded into Flight form: dep=EDDF arr=EGLL ac=A20N rwy=27L.",
        "SimBrief attach prepared: status=linked, exact_url_present=True, identity_match=True."},
       1},
      {"the route edited", [](SimbriefRig& rig) { test::enter_window_var(rig.tk, "arr_var", "LSZH"); },
       {"SimBrief result ignored because request is stale."}, 1},
      {"Reset", [](SimbriefRig& rig) { rig.ui()._flight_session_core().stop_sequence()._reset_flight(); }, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimbriefRig rig;
    auto latch = std::make_shared<test::ReplyLatch>();
    rig.simbrief.script(kFetcher, {plan_reply("full_plan.xml", latch)});
    rig.press_attach();
    ASSERT_TRUE(latch->wait_arrivals(1));
    c.during(rig);
    latch->open();
    // The thrown-away result still arrives: wait for the worker's request to be answered.
    test::run_tk_for(rig.tk, 20000, [&] { return !rig.ui()._simbrief().fetch_inflight(); });
    // That nothing more happens can only be checked by giving it time: a late result applied by
    // mistake would show up during this extra run.
    test::run_tk_for(rig.tk, 300);
    std::vector<std::string> expected{"SimBrief: loading..."};
    expected.insert(expected.end(), c.lines_after.begin(), c.lines_after.end());
    std::vector<std::string> lines = rig.simbrief_lines();
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(rig.simbrief.requests().size(), 1u);
    EXPECT_EQ(rig.ui()._simbrief().fetch_generation(), c.generation_after);
    // Only the second-press case expects three lines, and there the plan really is applied. The
    // other two expect one and none, and must store nothing. A new case with three or more lines
    // would skip this check.
    if (c.lines_after.size() < 3) {
      EXPECT_FALSE(rig.ui()._simbrief().plans().last_fetched()) << "nothing stored";
    }
  }
}

TEST(SimbriefWindow, RootGoneBeforeTheHandOverClearsTheMarkAndAppliesNothing) {
  SimbriefRig rig;
  auto latch = std::make_shared<test::ReplyLatch>();
  rig.simbrief.script(kFetcher, {plan_reply("full_plan.xml", latch)});
  rig.press_attach();
  ASSERT_TRUE(latch->wait_arrivals(1));
  // The reference is taken before the window closes and stays valid, because the rig still owns
  // the launcher object after its Tk root is gone.
  SimbriefWindow& simbrief = rig.ui()._simbrief();
  rig.ui().close_window();
  latch->open();
  // This polls without running Tk, since the closed window has no event loop left to deliver a
  // result.
  EXPECT_TRUE(test::eventually([&] { return !simbrief.fetch_inflight(); })) << "the worker clears its own mark";
  EXPECT_FALSE(rig.ui()._simbrief().plans().last_fetched());
  // Closing does not raise the generation, so the result is not dropped because of a newer
  // generation.
  EXPECT_EQ(simbrief.fetch_generation(), 1);
}

// Start first fetches the plan, then resumes by itself and sends one flight-started request. Even
// a failed fetch or a mismatched plan only leaves the flight without an attachment; it does not
// block the Start.
TEST(SimbriefWindow, StartCapturesThePlanFirstAndResumesOnceForEveryOutcome) {
  struct Case {
    const char* name;
    std::string ofp_id;
    test::ReplyScript reply;
    const char* capture_result;
    const char* start_line;
    bool attached;
  };
  const Case cases[] = {
      {"linked", "", plan_reply("full_plan.xml"), "linked", "SimBrief attached", true},
      {"partial", "", plan_reply("no_pdf.xml"), "partial_missing_exact_url", "No SimBrief attached", false},
      {"mismatch", "", plan_reply("general_fallbacks.xml"), "departure_mismatch", "No SimBrief attached", false},
      {"failed", "", test::ReplyScript{.status = 500, .body = "down"}, "fetch_failed", "No SimBrief attached", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimbriefRig rig;
    auto latch = std::make_shared<test::ReplyLatch>();
    // The table is const, so the reply is copied before this round's own latch is added.
    test::ReplyScript reply = c.reply;
    reply.latch = latch;
    rig.simbrief.script(kFetcher, {reply});
    rig.press_start();
    ASSERT_TRUE(latch->wait_arrivals(1));
    EXPECT_EQ(rig.var("session_state_var"), "Session: CAPTURING OFP");
    EXPECT_EQ(rig.var("start_simbrief_status_var"), "Capturing SimBrief OFP...");
    EXPECT_EQ(rig.var("simbrief_status_var"), "Status: LOADING");
    EXPECT_EQ(rig.var("start_button_reason_var"), "Capturing SimBrief OFP...");
    EXPECT_EQ(rig.ui()._simbrief().plans().auto_capture_result(), "inflight");
    // Refused while the capture runs (the button is disabled).
    (void)rig.ui()._flight_session_core().flight_start()._start_flight();
    // The direct call gets past the disabled button and meets the guard in the start code itself.
    // The refusal must not disturb the waiting Start, which still sends exactly one request below.
    EXPECT_EQ(rig.simbrief_lines().back(), "Session start ignored: SimBrief OFP capture is already in progress.");
    latch->open();
    rig.settle_start();

    EXPECT_EQ(rig.ui()._simbrief().plans().auto_capture_result(), c.capture_result);
    EXPECT_TRUE(rig.ui()._simbrief().plans().auto_capture_attempted());
    EXPECT_FALSE(rig.ui()._simbrief().pending_start());
    EXPECT_EQ(rig.var("start_simbrief_status_var"), c.start_line);
    EXPECT_EQ(rig.var("dep_var"), "EDDF") << "a capture never changes the form";
    EXPECT_EQ(rig.ui()._simbrief().plans().attached().has_value(), c.attached);
    const auto starts = rig.requests_to(test::kFlightStarted);
    ASSERT_EQ(starts.size(), 1u) << "the Start resumes exactly once";
    // One comparison checks both directions: the PDF link is in the request body when the plan was
    // attached and absent when it was not.
    EXPECT_EQ(starts[0].raw_body.find("EDDFEGLL_PDF_1700000000.pdf") != std::string::npos, c.attached);
    EXPECT_EQ(rig.var("session_state_var"), "Session: RUNNING");
    EXPECT_EQ(rig.simbrief.requests().size(), 1u) << "the resumed Start does not capture again";
  }
}

TEST(SimbriefWindow, StaleCaptureDropsTheStart) {
  SimbriefRig rig;
  auto latch = std::make_shared<test::ReplyLatch>();
  rig.simbrief.script(kFetcher, {plan_reply("full_plan.xml", latch)});
  rig.press_start();
  ASSERT_TRUE(latch->wait_arrivals(1));
  // The capture was requested for a departure from EDDF. Changing it in mid-fetch makes the result
  // stale, and the Start waiting on it is dropped rather than sent with the new route.
  test::enter_window_var(rig.tk, "dep_var", "LFPG");
  latch->open();
  rig.settle();
  // The extra run gives a wrongly resumed Start time to reach the backend before the request list
  // is checked for being empty.
  test::run_tk_for(rig.tk, 300);
  EXPECT_EQ(rig.simbrief_lines().back(), "SimBrief result ignored because request is stale.");
  EXPECT_EQ(rig.ui()._simbrief().plans().auto_capture_result(), "stale_callback");
  EXPECT_FALSE(rig.ui()._simbrief().pending_start());
  EXPECT_TRUE(rig.requests_to(test::kFlightStarted).empty());
  EXPECT_EQ(rig.var("session_state_var"), "Session: CAPTURING OFP") << "no path of the stale result writes it";
  EXPECT_EQ(rig.var("start_button_state_var"), "Start available");
}

TEST(SimbriefWindow, CancellationsRecordTheirReason) {
  SimbriefRig rig;
  auto latch = std::make_shared<test::ReplyLatch>();
  rig.simbrief.script(kFetcher, {plan_reply("full_plan.xml", latch)});
  SimbriefWindow& simbrief = rig.ui()._simbrief();
  rig.press_start();
  ASSERT_TRUE(latch->wait_arrivals(1));
  // Editing the SimBrief username cancels the waiting Start but leaves the fetch running.
  test::enter_window_var(rig.tk, "simbrief_user_var", "pilot2");
  EXPECT_FALSE(simbrief.pending_start());
  EXPECT_EQ(rig.ui()._simbrief().plans().auto_capture_result(), "inputs_changed");
  EXPECT_EQ(simbrief.fetch_generation(), 1);
  latch->open();
  // The fetch outlived its cancelled Start, so its late result is handled here and replaces
  // "inputs_changed" with "stale_callback". The first rows of the table below rely on that value.
  rig.settle();
  EXPECT_TRUE(rig.requests_to(test::kFlightStarted).empty());
  // The rows share one window and must stay in this order, as each starts from what the last one
  // left. The first three reasons record nothing, so "stale_callback" remains. The two rows with
  // invalidate set raise the generation from 1 to 2 and then to 3; the last row records its reason
  // but leaves it at 3.
  const struct {
    const char* reason;
    bool invalidate;
    const char* recorded;
    std::int64_t generation;
  } cases[] = {
      {"completed", false, "stale_callback", 1},   {"not_pending", false, "stale_callback", 1},
      {"", false, "stale_callback", 1},            {"flight_reset", true, "flight_reset", 2},
      {"app_close", true, "app_close", 3},         {"start_dispatch_failed", false, "start_dispatch_failed", 3},
  };
  for (const auto& c : cases) {
    // No Start is waiting any more at this point, so the recorded reason does not depend on there
    // being one to cancel.
    simbrief._clear_pending_simbrief_start(c.reason, c.invalidate);
    EXPECT_EQ(rig.ui()._simbrief().plans().auto_capture_result(), c.recorded) << c.reason;
    EXPECT_EQ(simbrief.fetch_generation(), c.generation) << c.reason;
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
