// The post-flight summary window on a real Tk root: its frame, badges and close paths, the
// summary renderer, the card and section builders, and the opening with its background load
// against the fake backend (the worker's pauses recorded, not slept).
#include "flyvane_v2/launcher/debrief/postflight_debrief_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/tk.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::FakeBackend;
using test::ReplyScript;

// The pair used for a neutral tone, and also the fallback for an unknown, empty or absent one.
constexpr const char* kNeutralBg = "#1F2D3D";
constexpr const char* kNeutralFg = "#B6CEE4";
// Spelt as UTF-8 bytes, so the comparison does not depend on the encoding of the source. The
// renderer shows this dash where a value is missing.
constexpr const char* kEmDash = "\xe2\x80\x94";

// Plays the launcher around the debrief window: it supplies the settings form and records log
// lines and opened addresses. The callbacks from context() capture this object's address, so it
// must stay in place for as long as the window can call them.
struct FakeDebriefHost {
  tk::Interp* root = nullptr;
  core::LauncherSettings form;
  std::vector<std::string> logs;
  std::vector<std::pair<std::string, std::string>> opened;
  int delivered = 0;  // hand-overs run on the Tk thread
  bool tk_up = true;
  // The root must be set before this runs, because the poster is taken from it while the context
  // is being built, not at the first hand-over.
  PostflightDebriefContext context() {
    return PostflightDebriefContext{
        .tk_available = [this] { return tk_up; },
        .collect_settings = [this] { return form; },
        .open_external_url =
            [this](std::string_view url, std::string_view label) {
              // Nothing is opened; the pair is recorded and true tells the caller that it worked.
              opened.emplace_back(url, label);
              return true;
            },
        .append_log = [this](std::string_view message) { logs.emplace_back(message); },
        .ui_hand_over =
            [this, poster = root->poster()](std::function<void()> fn) {
              // The function is moved into the posted closure and runs later from the event loop.
              // The counter goes up just before it, but a test that pumps events looks at the
              // counter after the whole event, so by then the hand-over has finished too.
              return poster.post([this, fn = std::move(fn)] {
                ++delivered;
                fn();
              });
            },
    };
  }
};

// Builds the window object on a real interpreter with recorded pauses. The order of the members
// matters: they are destroyed in reverse, so the window object goes first, while the pause list,
// its mutex, the host, the kit and the interpreter that it refers to still exist.
class PostflightDebriefWindowTest : public ::testing::Test {
 protected:
  tk::Interp root;
  WindowKit kit{root};
  FakeDebriefHost host;
  // The pauses are recorded on the worker's thread and read on the test's thread, so both sides
  // take this lock.
  std::mutex pauses_mutex;
  std::vector<double> pauses;
  std::unique_ptr<PostflightDebriefWindow> debrief;

  void SetUp() override {
    // Has to come before host.context() below, which dereferences the pointer.
    host.root = &root;
    PostflightDebriefWiring wiring;
    wiring.tk = &root;
    wiring.kit = &kit;
    wiring.host = host.context();
    wiring.request.app_version = "2.4.0";
    // Returns at once, so the retry tests run through their pauses without losing the time, and
    // the list shows how long each one would have been.
    wiring.sleep = [this](double seconds) {
      std::lock_guard lock(pauses_mutex);
      pauses.push_back(seconds);
    };
    debrief = std::make_unique<PostflightDebriefWindow>(std::move(wiring));
  }

  std::string cget(const std::string& widget, const std::string& option) {
    return root.call({widget, "cget", option});
  }
  bool exists(const std::string& widget) { return root.call({"winfo", "exists", widget}) == "1"; }
  // Tk answers with a list of widget paths. Splitting at whitespace is enough because the paths
  // used here contain no blanks.
  std::vector<std::string> children(const std::string& widget) {
    return text::split_whitespace(root.call({"winfo", "children", widget}));
  }
  // The texts of every label below `widget`, depth first.
  std::vector<std::string> label_texts(const std::string& widget) {
    std::vector<std::string> out;
    for (const std::string& c : children(widget)) {
      // A label's own text comes before those of the widgets inside it. Siblings follow Tk's
      // stacking order, which is the order of creation unless something raises or lowers them, so
      // the expected lists below also check the order in which the widgets were made.
      if (root.call({"winfo", "class", c}) == "Label") out.push_back(cget(c, "-text"));
      for (std::string& t : label_texts(c)) out.push_back(std::move(t));
    }
    return out;
  }
  // Processes events until the condition holds. On a timeout the assertion leaves just this
  // helper: the failure is recorded, but the calling test carries on with its next line.
  void pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition not reached";
      (void)root.process_one(50);
    }
  }
  // Hands out a copy taken under the lock, so the caller can compare it while a worker is still
  // running.
  std::vector<double> recorded_pauses() {
    std::lock_guard lock(pauses_mutex);
    return pauses;
  }
};

TEST(PostflightDebriefBadgePalette, TonesAreComparedTrimmedAndLowerCased) {
  // For example, "  SuCcEsS \t" becomes "success" and gets that tone's pair, while "purple", an
  // empty text and no tone at all end at the neutral pair.
  const struct {
    std::optional<std::string_view> tone;
    const char* background;
    const char* foreground;
  } rows[] = {
      {"success", "#163426", "#9EF3C7"}, {"  SuCcEsS \t", "#163426", "#9EF3C7"}, {"Danger", "#3B1822", "#FFB3C5"},
      {" warning", "#3A2E12", "#FFD78A"}, {"neutral", kNeutralBg, kNeutralFg},     {"purple", kNeutralBg, kNeutralFg},
      {"", kNeutralBg, kNeutralFg},       {std::nullopt, kNeutralBg, kNeutralFg},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.tone.value_or("<absent>")));
    EXPECT_EQ(debrief_badge_palette(row.tone), std::make_pair(std::string(row.background), std::string(row.foreground)));
  }
}

TEST_F(PostflightDebriefWindowTest, BuildShowsThePlaceholdersAndARebuildReplacesTheOpenWindow) {
  const PostflightDebriefWindowState& first = debrief->_build_postflight_debrief_window("S-1", std::nullopt);
  // The path is copied because the reference above points into the stored state, which the next
  // build overwrites.
  const std::string first_window = first.window;
  EXPECT_EQ(root.call({"wm", "title", first.window}), "Post-Flight Summary #S-1");
  // Being transient for the root ties the summary to the main window in the window manager.
  EXPECT_EQ(root.call({"wm", "transient", first.window}), ".");
  EXPECT_EQ(cget(first.title_label, "-text"), "Flight Completed");
  EXPECT_EQ(cget(first.route_label, "-text"), "---- -> ----");
  EXPECT_EQ(cget(first.aircraft_label, "-text"), "Aircraft: Unavailable");
  EXPECT_EQ(cget(first.duration_label, "-text"), "Flight time: --");
  EXPECT_EQ(cget(first.summary_message, "-text"), "Preparing post-flight summary...");
  EXPECT_EQ(cget(first.report_status_label, "-text"), "Report status pending");
  EXPECT_EQ(cget(first.status_badge, "-text"), "");
  // Without a report address there is nothing to open, so the button starts disabled.
  EXPECT_EQ(cget(first.open_report_button, "-state"), "disabled");
  EXPECT_FALSE(first.report_url.has_value());
  EXPECT_TRUE(children(first.metrics_frame).empty());
  EXPECT_TRUE(debrief->_debrief_window_alive());

  const PostflightDebriefWindowState& second = debrief->_build_postflight_debrief_window("S-2", std::string("  "));
  EXPECT_FALSE(exists(first_window));
  // The build returns a reference to the stored state itself, not to a copy, so later changes made
  // through either are the same change.
  EXPECT_EQ(&second, &*debrief->window_state());
  // Building alone starts no load, so the token stays 0. The opening method is the one that
  // assigns a token.
  EXPECT_EQ(second.fetch_token, 0);
  EXPECT_EQ(second.report_url, std::optional<std::string>("  "));  // as given
  EXPECT_EQ(cget(second.open_report_button, "-state"), "normal");  // a text the renderer trims later

  // The report button hands the address to the browser with its label.
  const PostflightDebriefWindowState& third =
      debrief->_build_postflight_debrief_window("S-3", std::string("https://x.test/flight/S-3?source=v2"));
  // Tk's invoke runs the button's command as a click would, and does nothing on a disabled button,
  // so this also depends on the address having enabled it.
  root.call({third.open_report_button, "invoke"});
  ASSERT_EQ(host.opened.size(), 1U);
  EXPECT_EQ(host.opened[0], std::make_pair(std::string("https://x.test/flight/S-3?source=v2"), std::string("Flight report")));
}

TEST_F(PostflightDebriefWindowTest, EveryClosePathClearsTheStateAndAWindowGoneElsewhereIsDead) {
  debrief->_close_postflight_debrief_window();  // nothing open: harmless
  EXPECT_FALSE(debrief->window_state().has_value());

  std::string window = debrief->_build_postflight_debrief_window("S", std::nullopt).window;
  // The full widget path is spelt out, so renaming or moving a frame between the window and its
  // close button breaks this line.
  root.call({window + ".shell.card.header.action_row.close_button", "invoke"});
  EXPECT_FALSE(exists(window));
  EXPECT_FALSE(debrief->window_state().has_value());
  debrief->_close_postflight_debrief_window();  // twice in a row

  window = debrief->_build_postflight_debrief_window("S", std::nullopt).window;
  // Without a handler argument, wm protocol returns the one registered. The outer call then runs
  // it as a one-word command.
  root.call({root.call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});  // what the window manager runs
  EXPECT_FALSE(exists(window));
  EXPECT_FALSE(debrief->window_state().has_value());

  // Destroyed by other means: the state stays, liveness says no, a build overwrites it.
  window = debrief->_build_postflight_debrief_window("S", std::nullopt).window;
  // This goes round the close method, so nothing clears the stored state. That is why holding a
  // state is not enough and liveness has to ask Tk whether the widget exists.
  root.call({"destroy", window});
  ASSERT_TRUE(debrief->window_state().has_value());
  EXPECT_FALSE(debrief->_debrief_window_alive());
  // The check gives the same answer for the state passed in as for the default, which is the
  // stored one.
  EXPECT_FALSE(debrief->_debrief_window_alive(&*debrief->window_state()));
  PostflightDebriefWindowState blank;
  EXPECT_FALSE(debrief->_debrief_window_alive(&blank));  // no window at all
  // The new window gets a path of its own rather than reusing the one destroyed above.
  EXPECT_NE(debrief->_build_postflight_debrief_window("S", std::nullopt).window, window);
}

TEST_F(PostflightDebriefWindowTest, ABadgeWithoutTextKeepsItsColoursPaddingAndFont) {
  root.call({"label", ".badge"});
  // With neither text nor tone the label is still fully styled, so an empty badge looks the same
  // as a filled neutral one once its text arrives.
  debrief->_apply_debrief_badge_style(".badge", std::nullopt, std::nullopt);
  EXPECT_EQ(cget(".badge", "-text"), "");
  EXPECT_EQ(cget(".badge", "-background"), kNeutralBg);
  EXPECT_EQ(cget(".badge", "-foreground"), kNeutralFg);
  EXPECT_EQ(cget(".badge", "-padx"), "10");
  EXPECT_EQ(cget(".badge", "-pady"), "4");
  EXPECT_EQ(cget(".badge", "-font"), kit.font(10, "bold"));
  debrief->_apply_debrief_badge_style(".badge", std::string(" Ready "), std::string("success"));
  EXPECT_EQ(cget(".badge", "-text"), " Ready ");  // the text is not trimmed
  EXPECT_EQ(cget(".badge", "-background"), "#163426");
}

TEST_F(PostflightDebriefWindowTest, RenderFillsEveryTextAndFallsBackForMissingSections) {
  PostflightDebriefWindowState& state = debrief->_build_postflight_debrief_window("S-9", std::nullopt);
  // Neither section is a mapping, so both are treated as missing and each label gets its fallback
  // instead of the render failing.
  debrief->_render_postflight_debrief_window(state, test::parse_json(R"({"header": "not a mapping", "summary": 3})"));
  // The model carries no session id, so the title uses the one the window was built with. Further
  // down the model's own "77" takes its place.
  EXPECT_EQ(root.call({"wm", "title", state.window}), "Flight Completed #S-9");
  EXPECT_EQ(cget(state.title_label, "-text"), "Flight Completed");
  EXPECT_EQ(cget(state.route_label, "-text"), "---- -> ----");
  EXPECT_EQ(cget(state.aircraft_label, "-text"), "Aircraft: Unavailable");
  // The build's placeholder was "--", so the dash here proves that the render replaced it.
  EXPECT_EQ(cget(state.duration_label, "-text"), std::string("Flight time: ") + kEmDash);
  EXPECT_EQ(cget(state.status_badge, "-text"), "Unavailable");
  EXPECT_EQ(cget(state.status_badge, "-background"), kNeutralBg);
  EXPECT_EQ(cget(state.summary_message, "-text"), "Unavailable");
  EXPECT_EQ(cget(state.report_status_label, "-text"), "Report status unavailable");
  EXPECT_EQ(cget(state.open_report_button, "-state"), "disabled");
  EXPECT_FALSE(state.report_url.has_value());
  EXPECT_TRUE(children(state.metrics_frame).empty());
  // The first column gets its weight even when there are no tiles to put in it.
  EXPECT_EQ(root.call({"grid", "columnconfigure", state.metrics_frame, "0", "-weight"}), "1");

  // The null "overall" lets "message" through to the summary line. The lists mix in a text and a
  // number that are not entries, and the blank label and null value stand for present but unusable
  // members.
  const Json model = test::parse_json(R"({
    "header": {"title": "  Landed  ", "session_id": "77", "route": "EDDF -> KJFK", "aircraft": "A320", "duration": "1h 05m"},
    "status_label": "Report available", "status_tone": " SUCCESS ", "report_url": "https://x.test/r",
    "summary": {"overall": null, "message": "All good.", "report_status": "Report available",
                "metrics": [{"label": "Landing FPM", "value": "-120 fpm"}, "stray", {"label": " ", "value": null}],
                "pills": [{"label": "Bounce", "value": "No", "tone": "success"}, 5, {}]}})");
  debrief->_render_postflight_debrief_window(state, model);
  // Rendering has to clear the old tiles and pills first; otherwise the counts below would double.
  debrief->_render_postflight_debrief_window(state, model);  // a second render leaves one set of tiles
  EXPECT_EQ(root.call({"wm", "title", state.window}), "Landed #77");
  EXPECT_EQ(cget(state.title_label, "-text"), "Landed");
  EXPECT_EQ(cget(state.aircraft_label, "-text"), "Aircraft: A320");
  EXPECT_EQ(cget(state.status_badge, "-background"), "#163426");
  EXPECT_EQ(cget(state.summary_message, "-text"), "All good.");
  const std::vector<std::string> tiles = children(state.metrics_frame);
  // Three entries give two tiles: "stray" is skipped, while the entry with a blank label and a
  // null value stays and shows its fallbacks.
  ASSERT_EQ(tiles.size(), 2U);
  EXPECT_EQ(label_texts(tiles[0]), (std::vector<std::string>{"Landing FPM", "-120 fpm"}));
  EXPECT_EQ(label_texts(tiles[1]), (std::vector<std::string>{"Metric", kEmDash}));
  // The skipped entry leaves no gap, since the tile after it takes column 1 and not column 2.
  EXPECT_NE(root.call({"grid", "info", tiles[1]}).find("-column 1"), std::string::npos);
  const std::vector<std::string> pills = children(state.pills_frame);
  // The number is skipped, but the empty mapping is a valid pill whose label, value and tone all
  // fall back.
  ASSERT_EQ(pills.size(), 2U);
  EXPECT_EQ(label_texts(pills[0]), (std::vector<std::string>{"Bounce:", "No"}));
  EXPECT_EQ(label_texts(pills[1]), (std::vector<std::string>{"Status:", "N/A"}));

  // A later model without an address keeps the known one; a blank overall shows the fallback.
  debrief->_render_postflight_debrief_window(
      state, test::parse_json(R"({"report_url": "   ", "summary": {"overall": "  ", "message": "m"}})"));
  // A blank "overall" is not the same as a null one: it wins over "message" and then, being empty
  // once trimmed, shows the fallback.
  EXPECT_EQ(cget(state.summary_message, "-text"), "Unavailable");
  EXPECT_EQ(cget(state.open_report_button, "-state"), "disabled");  // a blank address wins and clears
  EXPECT_FALSE(state.report_url.has_value());
  // Set by hand so that the next render starts with a known address. Its model lacks the
  // "report_url" member entirely, and only then is the known one kept.
  state.report_url = "https://x.test/kept";
  debrief->_render_postflight_debrief_window(state, test::parse_json(R"({"summary": {}})"));
  EXPECT_EQ(cget(state.open_report_button, "-state"), "normal");
  EXPECT_EQ(state.report_url, std::optional<std::string>("https://x.test/kept"));

  // After the window is closed the render changes nothing and raises nothing.
  PostflightDebriefWindowState copy = state;
  // Closing clears the stored state that the reference points into, so from here on only the copy
  // may be used.
  debrief->_close_postflight_debrief_window();
  debrief->_render_postflight_debrief_window(copy, model);
  EXPECT_EQ(copy.report_url, std::optional<std::string>("https://x.test/kept"));
}

TEST_F(PostflightDebriefWindowTest, CardsAndSectionsDrawTheirItemsWithTheirFallbacks) {
  root.call({"frame", ".host"});
  // An empty badge text means no badge is drawn. The returned path is the card's body, the frame
  // into which the caller puts the content.
  const std::string plain = debrief->_debrief_make_card(".host", "Landing", Json(""), Json());
  EXPECT_EQ(plain, children(".host")[0] + ".body");
  EXPECT_EQ(label_texts(children(".host")[0]), (std::vector<std::string>{"Landing"}));  // no badge
  (void)debrief->_debrief_make_card(".host", "Approach", Json("Stable"));
  // A badge given without a tone takes the neutral colours.
  EXPECT_EQ(cget(children(".host")[1] + ".header.badge", "-background"), kNeutralBg);

  // Five metrics in three columns fill the grid row by row; the blanks fall back.
  debrief->_debrief_render_metric_grid(plain, test::parse_json(R"([
    {"label": " ", "value": 0, "badge_label": 0, "hint": "  "}, {"value": null, "badge_label": "Hard", "badge_tone": "danger"},
    {"label": "c", "badge_label": "  ", "hint": "why"}, {"badge_label": "x"}, {"label": "e"}])"));
  const std::string grid = children(plain)[0];
  const std::vector<std::string> cells = children(grid);
  ASSERT_EQ(cells.size(), 5U);
  // Entry i sits in column i % 3 and row i / 3: the fifth one, i = 4, lands in column 1 of row 1.
  const char* positions[] = {"-column 0 -row 0", "-column 1 -row 0", "-column 2 -row 0", "-column 0 -row 1",
                             "-column 1 -row 1"};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_NE(root.call({"grid", "info", cells[i]}).find(positions[i]), std::string::npos) << i;
  }
  EXPECT_EQ(root.call({"grid", "columnconfigure", grid, "2", "-weight"}), "1");
  // Zero is treated differently by member: as a value it is shown as "0", but as a badge label it
  // gives no badge. The blank hint adds no line.
  EXPECT_EQ(label_texts(cells[0]), (std::vector<std::string>{"Metric", "0"}));
  // The badge stands between label and value because it shares the top row with the label, and the
  // walk finishes that row before it reaches the value.
  EXPECT_EQ(label_texts(cells[1]), (std::vector<std::string>{"Metric", "Hard", kEmDash}));
  EXPECT_EQ(cget(cells[1] + ".top.badge", "-background"), "#3B1822");
  // A badge label of blanks gives no badge, a missing value becomes the dash, and the hint comes
  // last.
  EXPECT_EQ(label_texts(cells[2]), (std::vector<std::string>{"c", kEmDash, "why"}));
  EXPECT_EQ(cget(cells[3] + ".top.badge", "-background"), kNeutralBg);

  root.call({"frame", ".single"});
  // A column count of 0 acts as one column, so the second tile goes below the first.
  debrief->_debrief_render_metric_grid(".single", test::parse_json(R"([{}, {}])"), 0);
  const std::vector<std::string> single = children(children(".single")[0]);
  EXPECT_NE(root.call({"grid", "info", single[1]}).find("-column 0 -row 1"), std::string::npos);

  root.call({"frame", ".empty"});
  // Each call below has a fallback of its own. A grid without usable entries writes a plain
  // "Unavailable", lines that are all blank write "- Unavailable", an empty list uses the text
  // passed in, and event rows without an event write "- None recorded." Line texts are trimmed,
  // and a number such as 0 is kept as text.
  debrief->_debrief_render_metric_grid(".empty", test::parse_json(R"(["a", 1])"));
  debrief->_debrief_render_lines(".empty", test::parse_json(R"(["  ", ""])"));
  debrief->_debrief_render_lines(".empty", Json::array(), "Nothing here");
  debrief->_debrief_render_lines(".empty", test::parse_json(R"(["  spaced  ", 0])"));
  debrief->_debrief_render_event_rows(".empty", test::parse_json(R"(["not an event"])"), true);
  // The texts stand in the order of the five calls, since each of them adds below what is already
  // there.
  EXPECT_EQ(label_texts(".empty"), (std::vector<std::string>{"Unavailable", "- Unavailable", "- Nothing here",
                                                             "- spaced", "- 0", "- None recorded."}));
}

TEST_F(PostflightDebriefWindowTest, EventRowsCarryTheListsSignAndAccent) {
  // The entries cover points that are zero, points that are a text with its own sign, and points
  // that are blank. The last two also lack a usable title.
  const Json events = test::parse_json(R"([
    {"title": "Flare", "points": 0, "details": " d ", "explanation": "e"},
    {"title": " ", "points": "-5"}, {"points": "  ", "explanation": "only"}])");
  root.call({"frame", ".plus"});
  root.call({"frame", ".minus"});
  debrief->_debrief_render_event_rows(".plus", events, true);
  debrief->_debrief_render_event_rows(".minus", events, false);
  // The sign is text put in front of the points, not arithmetic: "-5" in the plus list reads
  // "+-5". Zero points are still shown, while blank points drop the brackets altogether.
  EXPECT_EQ(label_texts(".plus"), (std::vector<std::string>{"Flare (+0)", "d", "e", "Event (+-5)", "Event", "only"}));
  EXPECT_EQ(label_texts(".minus"), (std::vector<std::string>{"Flare (-0)", "d", "e", "Event (--5)", "Event", "only"}));
  const std::vector<std::string> first = children(children(".plus")[0]);
  ASSERT_EQ(first.size(), 3U);
  // The details line keeps the same colour as ordinary text, and the explanation below takes the
  // list's accent, which differs between the plus and the minus list.
  EXPECT_EQ(cget(first[1], "-foreground"), "#223445");
  EXPECT_EQ(cget(first[2], "-foreground"), "#17633E");
  EXPECT_EQ(cget(children(children(".minus")[0])[2], "-foreground"), "#8D2A3A");
}

// ---- opening and the background load

constexpr const char* kPath = "/api/public/flight/s1";
// The "debrief" member with its status is what lets the loader accept the document at the first
// attempt. A session without it counts as still waiting, as a later row shows.
constexpr const char* kMeaningful =
    R"({"session": {"id": "s1", "dep": "EDDF", "arr": "KJFK", "aircraft": "A320", "debrief": {"status": "ready"}}})";

TEST_F(PostflightDebriefWindowTest, OpeningShowsTheLoadingViewAndTheFirstMeaningfulReport) {
  FakeBackend backend;
  backend.script(kPath, {ReplyScript{.body = kMeaningful}});
  // The settings are given untidy on purpose: the trailing slash, the blanks around the key and
  // those around the session id must all be gone from the report address and the request.
  host.form.server_url = backend.base_url() + "/";
  host.form.pilot_api_key = " key-1 ";
  debrief->_maybe_open_postflight_debrief_window(Json(" s1 "), true);
  ASSERT_TRUE(debrief->window_state().has_value());
  const PostflightDebriefWindowState& state = *debrief->window_state();
  // Tokens count openings from 1, and the window keeps the one it was opened with, so that a
  // result can be matched to it.
  EXPECT_EQ(state.fetch_token, 1);
  EXPECT_EQ(debrief->fetch_token(), 1);
  EXPECT_EQ(state.report_url, std::optional<std::string>(backend.base_url() + "/flight/s1?source=v2"));
  // The worker may have its answer already, but the hand-over waits for the event loop. Until
  // events are pumped below, the window still shows the loading view.
  EXPECT_EQ(cget(state.status_badge, "-text"), "Loading");
  EXPECT_EQ(cget(state.route_label, "-text"), "---- -> ----");
  EXPECT_EQ(host.logs, (std::vector<std::string>{"Opened post-flight debrief window for session s1."}));

  pump_until([&] { return host.delivered == 1; });
  EXPECT_EQ(cget(state.route_label, "-text"), "EDDF -> KJFK");
  EXPECT_EQ(cget(state.status_badge, "-text"), "Report available");
  EXPECT_EQ(cget(state.open_report_button, "-state"), "normal");
  // The first attempt succeeded, so the worker never paused.
  EXPECT_TRUE(recorded_pauses().empty());
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("X-API-Key"), "key-1");
  EXPECT_EQ(requests[0].header("User-Agent"), "Norvell-Flyvane-v2/2.4.0");
}

TEST_F(PostflightDebriefWindowTest, TheWorkerRetriesWithItsPausesAndEndsUnavailableWithTheLatestMessage) {
  FakeBackend backend;
  host.form.server_url = backend.base_url();
  struct Row {
    const char* name;
    std::vector<ReplyScript> replies;
    std::vector<double> pauses;
    std::string summary;
    std::string badge;
  };
  // Each script holds as many replies as the worker makes attempts, at most four. In the second
  // row the failures are 500, 500 and 502, so finding 502 in the summary shows that the latest
  // message was used.
  const std::vector<Row> rows = {
      {"ready on the third attempt",
       {ReplyScript{.status = 503}, ReplyScript{.status = 503}, ReplyScript{.body = kMeaningful}},
       {0.6, 1.0},
       "Flight completed. Full report is available on the website.",
       "Report available"},
      {"a waiting payload, then failures",
       {ReplyScript{.body = R"({"session": {"id": "s1", "dep": "EDDF"}})"}, ReplyScript{.status = 500},
        ReplyScript{.status = 500}, ReplyScript{.status = 502, .body = "{}"}},
       {0.6, 1.0, 1.0},
       "Flight detail request failed: HTTPError: HTTP Error 502",
       "Report unavailable"},
      {"never materialised",
       {ReplyScript{.body = "{}"}, ReplyScript{.body = "{}"}, ReplyScript{.body = "{}"}, ReplyScript{.body = "{}"}},
       {0.6, 1.0, 1.0},
       "Waiting for backend debrief materialization...",
       "Report unavailable"},
      // A document that counts as a report but that the view model refuses.
      {"a malformed debrief",
       {ReplyScript{.body = R"({"session": {"id": "s1", "debrief": "yes"}})"}},
       {},
       "Flight detail endpoint returned an invalid payload.",
       "Report unavailable"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    backend.script(kPath, row.replies);
    {
      // The previous row's worker has delivered by now, so it adds no more pauses after this
      // reset.
      std::lock_guard lock(pauses_mutex);
      pauses.clear();
    }
    // The counter keeps growing across the rows, so each one waits for one hand-over more than it
    // started with.
    const int before = host.delivered;
    debrief->_maybe_open_postflight_debrief_window(Json("s1"), true);
    pump_until([&] { return host.delivered == before + 1; });
    // Taken afresh in each row, because every opening replaces the stored state.
    const PostflightDebriefWindowState& state = *debrief->window_state();
    // The pauses come before the delivery, so the list is complete once the hand-over has been
    // counted.
    EXPECT_EQ(recorded_pauses(), row.pauses);
    // Just the start of the text is compared, since an HTTP failure carries a tail after the
    // status code.
    EXPECT_EQ(cget(state.summary_message, "-text").substr(0, row.summary.size()), row.summary);
    EXPECT_EQ(cget(state.status_badge, "-text"), row.badge);
  }
  // One token for each opening, not for each attempt: four rows give 4, although the worker made
  // more requests than that.
  EXPECT_EQ(debrief->fetch_token(), 4);
}

TEST_F(PostflightDebriefWindowTest, ResultsForAReplacedOrClosedWindowAreDropped) {
  FakeBackend backend;
  host.form.server_url = backend.base_url();
  backend.script(kPath, {ReplyScript{.body = kMeaningful}});
  // Holds back the second session's reply until the test opens it, which fixes the order of the
  // two results and leaves nothing to timing.
  const auto held = std::make_shared<test::ReplyLatch>();
  backend.script("/api/public/flight/s2",
                 {ReplyScript{.body = R"({"session": {"id": "s2", "dep": "LFPG", "debrief": {"status": "ready"}}})",
                              .latch = held}});

  // The first window's result arrives after the second opening: it is dropped, and only the
  // second window's own result is shown.
  debrief->_maybe_open_postflight_debrief_window(Json("s1"), true);
  debrief->_maybe_open_postflight_debrief_window(Json("s2"), true);
  const PostflightDebriefWindowState& state = *debrief->window_state();
  // With the other reply held, the first hand-over can only be the one for "s1". It still runs and
  // is counted, but its token no longer matches the window's.
  pump_until([&] { return host.delivered == 1; });
  EXPECT_EQ(state.session_id, "s2");
  EXPECT_EQ(cget(state.route_label, "-text"), "---- -> ----");
  EXPECT_EQ(cget(state.status_badge, "-text"), "Loading");
  // Lets the reply for the current window go; this time the token matches and the view is filled.
  held->open();
  pump_until([&] { return host.delivered == 2; });
  EXPECT_EQ(cget(state.route_label, "-text"), "LFPG -> ----");

  // Closed before its result arrives: nothing is shown, nothing fails.
  debrief->_maybe_open_postflight_debrief_window(Json("s1"), true);
  debrief->_close_postflight_debrief_window();
  // Closing does not cancel the load: its hand-over still arrives, finds no window and changes
  // nothing.
  pump_until([&] { return host.delivered == 3; });
  EXPECT_FALSE(debrief->window_state().has_value());

  // A window destroyed when its main window goes keeps its state; the result is dropped too.
  debrief->_maybe_open_postflight_debrief_window(Json("s1"), true);
  // Here the stored state and its token are still in place, so matching tokens alone would let the
  // result through. The check that the widget exists has to stop it.
  root.call({"destroy", debrief->window_state()->window});
  pump_until([&] { return host.delivered == 4; });
  // Four openings made one request each; a dropped result leads to no retry.
  EXPECT_EQ(backend.requests().size(), 4U);
}

TEST_F(PostflightDebriefWindowTest, NothingOpensWithoutACompletedSessionOrAToolkit) {
  // Three separate refusals follow: the flag is false, the session id is blank once trimmed, and
  // Tk is not available. Each returns before anything is logged, counted or started.
  debrief->_maybe_open_postflight_debrief_window(Json("s1"), false);
  debrief->_maybe_open_postflight_debrief_window(Json("   "), true);
  host.tk_up = false;
  debrief->_maybe_open_postflight_debrief_window(Json("s1"), true);
  EXPECT_FALSE(debrief->window_state().has_value());
  // A refused opening uses up no token.
  EXPECT_EQ(debrief->fetch_token(), 0);
  EXPECT_TRUE(host.logs.empty());
  EXPECT_EQ(debrief->workers_running(), 0U);

  // Without a server address every attempt says so and the window ends unavailable.
  host.tk_up = true;
  host.form.server_url = "  ";
  // The id may be a number; it is turned into text and shows up as "#7" in the title.
  debrief->_maybe_open_postflight_debrief_window(Json(7), true);
  const PostflightDebriefWindowState& state = *debrief->window_state();
  // Without a server address no report address can be formed either, so the button stays disabled.
  EXPECT_EQ(cget(state.open_report_button, "-state"), "disabled");
  pump_until([&] { return host.delivered == 1; });
  EXPECT_EQ(cget(state.summary_message, "-text"), "Server URL is not configured for post-flight debrief.");
  EXPECT_EQ(root.call({"wm", "title", state.window}), "Flight Completed #7");
  // A missing address is retried like a failed request, with the full series of pauses, before the
  // window ends unavailable.
  EXPECT_EQ(recorded_pauses(), (std::vector<double>{0.6, 1.0, 1.0}));
}

// The main window's own opening: the Settings page's server and key, its log panel, and the
// fetch token it keeps across openings.
TEST(PostflightDebriefMainWindow, OpensFromTheSettingsAndLogsTheOpening) {
  FakeBackend backend;
  backend.script(kPath, {ReplyScript{.body = kMeaningful}});
  test::WindowScope scope;
  // Written before the window is created, so that the window finds the server and the key among
  // its settings.
  test::write_file(scope.dir / "launcher_settings.json",
                   R"({"server_url": ")" + backend.base_url() + R"(", "pilot_api_key": "fv_debrief"})");
  tk::Interp tk;
  CockpitLauncherUI window(tk, scope.bootstrap(), CockpitOptions{}, test::window_collaborators());
  test::hold_runtime_tick(window);
  // The same call with the flag false must leave the token at 0, so the 1 below belongs to the
  // second call alone.
  window._flight_page().postflight_debrief()->_maybe_open_postflight_debrief_window(Json("s1"), false);
  EXPECT_EQ(window._flight_page().postflight_debrief()->fetch_token(), 0);

  window._flight_page().postflight_debrief()->_maybe_open_postflight_debrief_window(Json("s1"), true);
  EXPECT_EQ(window._flight_page().postflight_debrief()->fetch_token(), 1);
  const auto lines = test::log_lines(window);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Opened post-flight debrief window for session s1."), lines.end());
  const PostflightDebriefWindowState& state = *window._flight_page().postflight_debrief()->window_state();
  // The outcome of the wait is not used here, so a timeout shows up in the comparison on the next
  // line.
  test::run_tk_for(tk, 30000, [&] { return tk.call({state.route_label, "cget", "-text"}) == "EDDF -> KJFK"; });
  EXPECT_EQ(tk.call({state.route_label, "cget", "-text"}), "EDDF -> KJFK");
  // The window's own freeze diagnostics (a slow tick on a loaded machine) are not the debrief's.
  const std::vector<test::RecordedRequest> requests = test::requests_but_freeze_diagnostics(backend);
  ASSERT_EQ(requests.size(), 1U);
  // The key from the settings file reaches the request, which ties the file, the form and the
  // loader together.
  EXPECT_EQ(requests[0].header("X-API-Key"), "fv_debrief");
}

}  // namespace
}  // namespace flyvane_v2::launcher
