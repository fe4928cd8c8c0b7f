// The update notice and the two update prompts on a real Tk root over a recording host: the
// prompt decision's memory, both dialogs as built (title, size, texts, buttons, no grab),
// every action and window-close action, a destroy that fails, and the dialog layer's seam.
#include "flyvane_v2/launcher/update/update_prompts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/dialogs.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

// All callbacks write into one list, so a test can check the order between different actions and
// not just that each happened. The callbacks capture this, so the host must outlive the prompts
// that hold them.
struct RecordingHost {
  bool flight_active = false;
  // While this is empty the callback returns a null pointer, which stands for no manifest loaded.
  // Otherwise the pointer leads into this member, so a manifest assigned later is seen at the next
  // call.
  std::optional<core::UpdateManifest> manifest;
  std::vector<std::string> calls;
  UpdatePromptContext context() {
    return UpdatePromptContext{
        .update_flight_active = [this] { return flight_active; },
        .update_manifest = [this]() -> const core::UpdateManifest* { return manifest ? &*manifest : nullptr; },
        .install_pending_update =
            [this](std::string_view trigger) { calls.push_back("install " + std::string(trigger)); },
        .append_update_log =
            [this](std::string_view event, std::string_view message) {
              // Event and message are joined into one string, which is the form the expected call
              // lists below use.
              calls.push_back("log " + std::string(event) + ": " + std::string(message));
            },
        .finalize_close_without_update = [this] { calls.push_back("finalize"); },
        .defer_update_install = [this] { calls.push_back("defer"); },
        .set_update_status = [this](std::string_view text) { calls.push_back("status " + std::string(text)); },
    };
  }
};

core::UpdateManifest manifest_of(std::string version) {
  core::UpdateManifest manifest;
  manifest.latest_version = std::move(version);
  return manifest;
}

// Builds a new interpreter, host and prompts for each test, so neither a remembered version nor an
// open dialog carries over to the next. The prompts hold pointers to the members above them, and
// being declared last they are destroyed first.
class UpdatePromptsTest : public ::testing::Test {
 protected:
  tk::Interp tk;
  WindowKit kit{tk};
  tk::ModalDialogs dialogs{tk};
  RecordingHost host;
  UpdatePrompts prompts{UpdatePromptWiring{&tk, &kit, &dialogs, host.context()}};

  // Can be asked about a widget that is already destroyed, where cget would raise a Tcl error.
  bool exists(const std::string& widget) { return tk.call({"winfo", "exists", widget}) == "1"; }
  std::string cget(const std::string& widget, const char* option) { return tk.call({widget, "cget", option}); }
  std::vector<std::string> buttons(const std::string& top) {
    // Tk lists children from the lowest in the stacking order, which is creation order as long as
    // nothing is raised. Index 0 is therefore the button built first.
    return text::split_whitespace(tk.call({"winfo", "children", top + ".body.actions"}));  // paths hold no blanks
  }
  // Invoke runs the button's command as a click would. A missing button makes at() throw instead
  // of reading past the list.
  void press(const std::string& top, std::size_t index) { tk.call({buttons(top).at(index), "invoke"}); }
  // Called without a command, wm protocol returns the script registered for the close request.
  // Evaluating it takes the same path as the title bar and needs no window manager.
  void close_by_title_bar(const std::string& top) { tk.call({"eval", tk.call({"wm", "protocol", top, "WM_DELETE_WINDOW"})}); }
  // A button of the prompt pressed, or (none) its title bar's close.
  void act(const std::string& top, std::optional<std::size_t> button) {
    if (button) return press(top, *button);
    close_by_title_bar(top);
  }
  void screenshot(const std::string& top, const std::string& name) {
    // Pictures are optional: without both tools the method returns quietly and the test goes on.
    if (std::system("command -v xwd >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") != 0) return;
    // Lets Tk finish its pending layout and drawing, so the capture does not show an empty window.
    tk.call({"update"});
    const std::filesystem::path folder = FLYVANE_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    const std::string stem = (folder / name).string();
    // The steps are chained with &&, so the raw dump is removed only after the conversion
    // succeeded and any failing step shows in the exit status.
    const std::string command = "xwd -silent -id " + tk.call({"winfo", "id", top}) + " -out '" + stem +
                                ".xwd' && convert '" + stem + ".xwd' '" + stem + ".png' && rm -f '" + stem + ".xwd'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST_F(UpdatePromptsTest, TheDecisionAsksOncePerVersionUnlessThePilotAsked) {
  // A flight in progress: nothing is shown and nothing remembered.
  host.flight_active = true;
  // The pilot asked for this check, and the flight still wins. Because nothing is remembered, the
  // same version can be offered once the flight is over.
  prompts._maybe_show_startup_update_prompt(manifest_of("2.5.0"), true);
  EXPECT_FALSE(prompts._update_prompt_window());
  EXPECT_FALSE(prompts._update_prompt_shown_this_session());
  host.flight_active = false;
  // No version (empty or blank): nothing either.
  for (const char* blank : {"", "   "}) {
    prompts._maybe_show_startup_update_prompt(manifest_of(blank), true);
    EXPECT_FALSE(prompts._update_prompt_window());
    EXPECT_FALSE(prompts._update_prompted_version());
  }

  // The same release after the flight still asks, trimmed.
  prompts._maybe_show_startup_update_prompt(manifest_of(" 2.5.0 "), false);
  ASSERT_TRUE(prompts._update_prompt_window());
  // Copied, because the following calls replace the window and the getter would then report the
  // new path.
  const std::string first = *prompts._update_prompt_window();
  EXPECT_EQ(cget(first + ".body.heading", "-text"), "New version 2.5.0 is available");
  EXPECT_EQ(prompts._update_prompted_version(), "2.5.0");
  // The same version from a check the pilot did not start: the open prompt stays as it is.
  prompts._maybe_show_startup_update_prompt(manifest_of("2.5.0"), false);
  // An unchanged path shows that the dialog was neither closed nor rebuilt.
  EXPECT_EQ(prompts._update_prompt_window(), first);
  // One the pilot started replaces it.
  prompts._maybe_show_startup_update_prompt(manifest_of("2.5.0"), true);
  ASSERT_TRUE(prompts._update_prompt_window());
  // The replacement has a path of its own, which makes it possible to check separately that the
  // old window is really gone.
  EXPECT_NE(*prompts._update_prompt_window(), first);
  EXPECT_FALSE(exists(first));
  // A newer version asks again without the pilot, and becomes the remembered one.
  const std::string second = *prompts._update_prompt_window();
  prompts._maybe_show_startup_update_prompt(manifest_of("2.6.0"), false);
  EXPECT_NE(*prompts._update_prompt_window(), second);
  EXPECT_EQ(prompts._update_prompted_version(), "2.6.0");
  // Replacing a prompt is not an answer to it: no install, deferral or status text reached the
  // host during the whole sequence.
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(UpdatePromptsTest, BothDialogsAreBuiltAsSpecifiedAndWithoutAGrab) {
  host.manifest = manifest_of("");  // no version: the close prompt says "unknown"
  prompts._show_update_available_prompt(manifest_of("2.5.0"));
  // Opened while the first prompt is still up. The two are tracked separately, so both can be
  // inspected side by side.
  ASSERT_TRUE(prompts._maybe_show_deferred_update_close_prompt());
  struct Expected {
    // The fields are strings because Tk reports them that way: a minsize reads "420 180", and a
    // wrap length of "0" means lines break only at newlines.
    std::string top, title, size, minsize, heading, heading_wrap, explanation, explanation_wrap;
    std::vector<std::string> labels;
  };
  const std::vector<Expected> dialogs_built{
      {*prompts._update_prompt_window(), "Update Available", "460x200", "420 180", "New version 2.5.0 is available",
       "0", "Install now or postpone. Active flights are never interrupted.", "420", {"Install now", "Later"}},
      {*prompts._deferred_close_prompt_window(), "Install Deferred Update", "500x220", "450 190",
       "Flight finished. Install update unknown now?", "460",
       "Choose install to run updater and close the client, or close without update.", "460",
       {"Install and close", "Close without update"}},
  };
  // Until pending layout work has run, Tk reports a new toplevel as 1x1, so the geometry check
  // below depends on this.
  tk.call({"update"});
  for (const Expected& e : dialogs_built) {
    SCOPED_TRACE(e.title);
    EXPECT_EQ(tk.call({"winfo", "class", e.top}), "Toplevel");
    EXPECT_EQ(tk.call({"wm", "title", e.top}), e.title);
    // The geometry reads like "460x200+X+Y". Only as many characters as the expected size are
    // compared, since the position is not fixed.
    EXPECT_EQ(tk.call({"wm", "geometry", e.top}).substr(0, e.size.size()), e.size);
    EXPECT_EQ(tk.call({"wm", "minsize", e.top}), e.minsize);
    // The dialog belongs to the main window, so a window manager keeps it above that window.
    EXPECT_EQ(tk.call({"wm", "transient", e.top}), ".");
    EXPECT_EQ(cget(e.top, "-bg"), "#F1F7FD");
    EXPECT_EQ(cget(e.top + ".body", "-padx"), "14");
    EXPECT_EQ(cget(e.top + ".body.heading", "-text"), e.heading);
    EXPECT_EQ(cget(e.top + ".body.heading", "-wraplength"), e.heading_wrap);
    EXPECT_EQ(cget(e.top + ".body.heading", "-font"), kit.font(12, "bold"));
    EXPECT_EQ(cget(e.top + ".body.explanation", "-text"), e.explanation);
    EXPECT_EQ(cget(e.top + ".body.explanation", "-wraplength"), e.explanation_wrap);
    // The row of buttons is packed against the right edge; pack info returns its options as one
    // text, which is searched for the anchor.
    EXPECT_EQ(tk.call({"pack", "info", e.top + ".body.actions"}).find("-anchor e") != std::string::npos, true);
    const std::vector<std::string> row = buttons(e.top);
    // Must stop the test on failure, because the next lines index both buttons.
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(cget(row[0], "-text"), e.labels[0]);
    EXPECT_EQ(cget(row[1], "-text"), e.labels[1]);
    EXPECT_NE(cget(row[0], "-bg"), cget(row[1], "-bg")) << "the first is the accent button";
  }
  // No window of the application holds a grab, so the main window stays usable while both dialogs
  // are open.
  EXPECT_EQ(tk.call({"grab", "current"}), "");
  screenshot(dialogs_built[0].top, "update_available_prompt");
  tk.call({"wm", "withdraw", dialogs_built[0].top});  // without a window manager both sit at the corner
  screenshot(dialogs_built[1].top, "install_deferred_update_prompt");
}

TEST_F(UpdatePromptsTest, EachUpdateAvailableActionClosesThePromptFirst) {
  struct Case {
    const char* name;
    std::optional<std::size_t> button;  // none: the title bar's close
    std::vector<std::string> calls;
  };
  // Closing by the title bar tells the host nothing, so unlike "Later" it does not defer the
  // install. The version is passed with a leading blank and appears trimmed in the status text.
  const std::vector<Case> cases{
      {"install now", 0, {"install prompt_install_now"}},
      {"later", 1, {"defer", "status Update 2.5.0 deferred. It will be offered when you close the client."}},
      {"title bar", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.calls.clear();
    // Shows the prompt directly and not through the deciding method, whose memory of the version
    // would otherwise suppress the second and third rounds.
    prompts._show_update_available_prompt(manifest_of(" 2.5.0"));
    // The path has to be taken before the action, since the getter is empty afterwards and the
    // destroyed widget could no longer be named.
    const std::string top = *prompts._update_prompt_window();
    act(top, c.button);
    EXPECT_FALSE(prompts._update_prompt_window());
    EXPECT_FALSE(exists(top));
    EXPECT_EQ(host.calls, c.calls);
  }
}

TEST_F(UpdatePromptsTest, TheCloseOfferOpensOnceAndEachActionEndsTheClose) {
  // False reports that no offer was opened, and no window may be left behind in that case.
  EXPECT_FALSE(prompts._maybe_show_deferred_update_close_prompt()) << "no manifest loaded";
  EXPECT_FALSE(prompts._deferred_close_prompt_window());
  // A blank version does not suppress this offer as it does the start-up prompt. It opens with
  // "unknown" in place of the version.
  host.manifest = manifest_of("  ");
  struct Case {
    const char* name;
    std::optional<std::size_t> button;
    std::vector<std::string> calls;
  };
  // Both ways of declining end in finalize, but only the button logs the skipped update first.
  // Installing does not call finalize here; the host is asked to install with the exit trigger
  // instead.
  const std::vector<Case> cases{
      {"install and close", 0, {"log install_on_exit: Installing deferred update unknown on exit.", "install exit_prompt"}},
      {"close without update", 1, {"log install_on_exit_skipped: Deferred update unknown skipped on close.", "finalize"}},
      {"title bar", std::nullopt, {"finalize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.calls.clear();
    ASSERT_TRUE(prompts._maybe_show_deferred_update_close_prompt());
    const std::string top = *prompts._deferred_close_prompt_window();
    // Asked again while open: the same dialog, no second one.
    ASSERT_TRUE(prompts._maybe_show_deferred_update_close_prompt());
    EXPECT_EQ(prompts._deferred_close_prompt_window(), top);
    act(top, c.button);
    EXPECT_FALSE(prompts._deferred_close_prompt_window());
    EXPECT_FALSE(exists(top));
    EXPECT_EQ(host.calls, c.calls);
  }
}

TEST_F(UpdatePromptsTest, AFailingDestroyStillForgetsThePromptAndANoticeNeverRaises) {
  host.manifest = manifest_of("2.5.0");
  prompts._show_update_available_prompt(manifest_of("2.5.0"));
  ASSERT_TRUE(prompts._maybe_show_deferred_update_close_prompt());
  // Swaps Tk's destroy for a procedure that raises an error and keeps the real command under
  // another name, so closing either prompt meets a failure.
  tk.call({"eval", "rename destroy ::real_destroy; proc destroy {args} {error refused}"});
  EXPECT_NO_THROW(prompts._close_update_available_prompt());
  EXPECT_NO_THROW(prompts._close_deferred_close_prompt());
  // The substitute is deleted first, because Tcl refuses to rename a command to a name that is
  // still taken.
  tk.call({"eval", "rename destroy {}; rename ::real_destroy destroy"});
  // The prompts drop their record even though the widgets were not destroyed. Otherwise a failed
  // destroy would leave a prompt counted as open.
  EXPECT_FALSE(prompts._update_prompt_window());
  EXPECT_FALSE(prompts._deferred_close_prompt_window());

  std::vector<tk::DialogRequest> seen;
  // From here on the handler answers in place of a real message box, so the notice returns at once
  // and its request can be examined.
  dialogs.answer_with([&](const tk::DialogRequest& request) {
    seen.push_back(request);
    return tk::DialogAnswer::ok;
  });
  prompts._show_update_notice("Flyvane Setup required", "Install the signed Setup: https://x");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, tk::DialogRequest::Kind::inform);
  EXPECT_EQ(seen[0].parent, ".");
  EXPECT_EQ(seen[0].title, "Flyvane Setup required");
  // The return type is written out because a body that only throws would be deduced as void, which
  // does not fit the expected handler.
  dialogs.answer_with([](const tk::DialogRequest&) -> tk::DialogAnswer { throw std::runtime_error("no display"); });
  EXPECT_NO_THROW(prompts._show_update_notice("t", "m"));
}

TEST_F(UpdatePromptsTest, TheDialogSeamAnswersAnOpenPromptThroughItsOwnActions) {
  std::vector<tk::DialogRequest> seen;
  // Captured by reference, so assigning a new value changes the following answers without
  // installing the handler again.
  tk::DialogAnswer next = tk::DialogAnswer::no;
  dialogs.answer_with([&](const tk::DialogRequest& request) {
    seen.push_back(request);
    return next;
  });
  // With a handler installed the prompt is answered inside this call, so it is already closed when
  // the call returns.
  prompts._maybe_show_startup_update_prompt(manifest_of("2.5.0"), false);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, tk::DialogRequest::Kind::choice);
  EXPECT_EQ(seen[0].title, "Update Available");
  // The request carries the dialog's two texts as one message, the heading and the explanation
  // separated by a blank line.
  EXPECT_EQ(seen[0].message,
            "New version 2.5.0 is available\n\nInstall now or postpone. Active flights are never interrupted.");
  EXPECT_FALSE(prompts._update_prompt_window()) << "answered: closed again";
  // The answer "no" takes the path of the second button, so the deferral is the first thing the
  // host hears.
  EXPECT_EQ(host.calls.at(0), "defer");

  host.manifest = manifest_of("2.5.0");
  host.calls.clear();
  next = tk::DialogAnswer::yes;
  // Returns true although the dialog has been answered and closed by then: the result says that an
  // offer was made, not that one is still open. "Yes" stands for the first button.
  EXPECT_TRUE(prompts._maybe_show_deferred_update_close_prompt());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"log install_on_exit: Installing deferred update 2.5.0 on exit.",
                                                  "install exit_prompt"}));
  host.calls.clear();
  // An answer that could not be obtained counts as the title bar's close, so the host finalizes
  // without a log entry and nothing is installed.
  next = tk::DialogAnswer::unavailable;  // as the title bar's close
  EXPECT_TRUE(prompts._maybe_show_deferred_update_close_prompt());
  EXPECT_EQ(host.calls, std::vector<std::string>{"finalize"});
}

}  // namespace
}  // namespace flyvane_v2::launcher
