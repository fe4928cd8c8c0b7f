// The Flight page and the entry clipboard handling on a real Tk root (under Xvfb): widget
// options read back, variables written and read through Tk, keys driven by `event generate`.
#include "flyvane_v2/launcher/pages/flight_page.hpp"

#include "flyvane_v2/core/flight/start_gate.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/kit/window_kit_clipboard.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

// The struct holds names of Tcl variables, not their values, so the page binds its widgets to
// these names and the tests write and read the same names through Tk. Each name has the global
// prefix "::" and is used once, so no two fields share a value.
FlightPageVariables flight_vars() {
  FlightPageVariables v;
  // Pairs each member's address with its Tcl name. The pointers refer to the local v, so they are
  // used up before the function returns.
  const std::pair<std::string*, const char*> all[] = {
      {&v.dep, "::fp_dep"},
      {&v.arr, "::fp_arr"},
      {&v.aircraft, "::fp_aircraft"},
      {&v.runway, "::fp_runway"},
      {&v.start_simbrief_status, "::fp_start_simbrief"},
      {&v.start_button_state, "::fp_start_state"},
      {&v.start_button_reason, "::fp_start_reason"},
      {&v.session_identity_status, "::fp_identity"},
      {&v.flight_score_total, "::fp_score_total"},
      {&v.flight_score_last_event, "::fp_score_last"},
      {&v.flight_score_recent, "::fp_score_recent"},
      {&v.simbrief_user, "::fp_sb_user"},
      {&v.simbrief_ofp, "::fp_sb_ofp"},
      {&v.simbrief_status, "::fp_sb_status"},
      {&v.xplane_profile, "::fp_xp_profile"},
      {&v.msfs_profile, "::fp_msfs_profile"},
      {&v.flight_mode, "::fp_flight_mode"},
      {&v.fallback_category, "::fp_fallback"},
      {&v.session_state, "::fp_session"},
      {&v.runtime_summary, "::fp_runtime"},
      {&v.route_summary, "::fp_route"},
      {&v.session_started, "::fp_started"},
      {&v.phase, "::fp_phase"},
  };
  // The binding is const, but the pointer it holds leads to a mutable string, so the assignment
  // fills v itself.
  for (const auto& [field, name] : all) *field = name;
  return v;
}

class FlightPageTest : public ::testing::Test {
 protected:
  // Styles are configured before a page is built, and the root gets a fixed size so that widths
  // are known. The start state is seeded with "Start available" on purpose: a test that later
  // reads "Start unavailable" knows that building the page wrote it.
  void SetUp() override {
    kit.configure_styles();
    tk.call({"wm", "geometry", ".", "1000x900+0+0"});
    tk.set_var(vars.start_button_state, "Start available");
    tk.set_var(vars.start_button_reason, "");
    tk.set_var(vars.xplane_profile, "zibo");
    tk.set_var(vars.fallback_category, "airliner");
  }
  // Builds one page under the root and lays it out before returning, so callers can read real
  // widths at once. The mode callback captures `advanced` by value, so it stays valid after this
  // call has returned, and it counts each question in advanced_asked.
  FlightPageWidgets build(bool advanced, FlightPageCommands commands = {}) {
    auto widgets = build_flight_page(tk, kit, ".", vars, commands, [this, advanced] {
      ++advanced_asked;
      return advanced;
    });
    // Relative sizes make the page follow the root, which the resize test depends on.
    tk.call({"place", widgets.page, "-x", "0", "-y", "0", "-relwidth", "1", "-relheight", "1"});
    settle();
    return widgets;
  }
  // Finishes geometry work first, then handles the events it raised, and ends with a full update
  // so that idle work queued by those events is done too. Reading sizes without this could return
  // values from before the layout.
  void settle() {
    tk.call({"update", "idletasks"});
    tk.process_pending();
    tk.call({"update"});
  }
  std::string cget(const std::string& w, const std::string& option) { return tk.call({w, "cget", option}); }
  // Lets Tcl split the list, because a path with special characters comes back quoted. Tk gives
  // children in stacking order, lowest first, which is creation order unless a widget was raised
  // or lowered; the fixed indexes in the tests rest on that.
  std::vector<std::string> children(const std::string& w) {
    const std::string list = tk.call({"winfo", "children", w});
    std::vector<std::string> out;
    const int n = std::stoi(tk.call({"llength", list}));
    for (int i = 0; i < n; ++i) out.push_back(tk.call({"lindex", list, std::to_string(i)}));
    return out;
  }
  // Depth first, each parent before its own children. The widget passed in is not added, and `out`
  // is appended to, not cleared.
  void descendants(const std::string& w, std::vector<std::string>& out) {
    for (const std::string& c : children(w)) {
      out.push_back(c);
      descendants(c, out);
    }
  }
  // The caption and the input widget of a form row at `row` of `body`.
  std::pair<std::string, std::string> form_row(const std::string& body, int row) {
    // The grid's answer is used directly as one path, so the row must hold exactly one frame.
    const std::string frame = tk.call({"grid", "slaves", body, "-row", std::to_string(row)});
    const auto parts = children(frame);
    // at() throws when the frame has fewer than two children, so a changed row layout fails the
    // test instead of reading past the end.
    return {cget(parts.at(0), "-text"), parts.at(1)};
  }

  // Declared before the kit because the kit is constructed from it, and so destroyed after it.
  tk::Interp tk;
  WindowKit kit{tk};
  FlightPageVariables vars = flight_vars();
  int advanced_asked = 0;
};

TEST_F(FlightPageTest, SixCardsInOrderWithEntriesBoundToTheirVariables) {
  int stops = 0, resets = 0, applies = 0;
  // The first two handlers are left empty on purpose: the button table below expects exactly those
  // two buttons to be disabled. The others capture the counters by reference, so these must
  // outlive the page's use of them.
  const auto w = build(false, {.start_flight = {},
                               .attach_simbrief = {},
                               .stop_flight = [&] { ++stops; },
                               .reset_flight = [&] { ++resets; },
                               .apply_settings = [&] { ++applies; }});
  EXPECT_EQ(tk.call({"winfo", "manager", w.page}), "place");
  std::vector<std::string> titles;
  // The title is the second child of a card, so a widget created before it would shift this index.
  for (const std::string& card : w.cards) titles.push_back(cget(children(card).at(1), "-text"));
  EXPECT_EQ(titles, (std::vector<std::string>{"Flight", "Session Controls", "Live Score / Penalties", "SimBrief",
                                              "Aircraft Profile", "Current Phase / Runtime"}));
  // Both sides are Tcl lists, and `list` quotes the expected paths just as Tk does, so plain
  // string comparison works. The packing order is compared, not only which cards are there.
  EXPECT_EQ(tk.call({"pack", "slaves", w.content}),
            tk.call(std::vector<std::string>{"list", w.cards[0], w.cards[1], w.cards[2], w.cards[3], w.cards[4],
                                             w.cards[5]}));

  // Each editable row shows its variable, and typing writes the variable at once.
  const struct {
    // Index into card_bodies, while `row` is the grid row inside that body.
    std::size_t card;
    int row;
    const char* caption;
    std::string var;
  } rows[] = {{0, 0, "DEP", vars.dep},
              {0, 1, "ARR", vars.arr},
              {0, 2, "Aircraft", vars.aircraft},
              {0, 3, "Runway", vars.runway},
              {3, 0, "SimBrief username", vars.simbrief_user},
              {3, 1, "OFP / Dispatch ID (optional)", vars.simbrief_ofp}};
  for (const auto& r : rows) {
    const auto [caption, entry] = form_row(w.card_bodies[r.card], r.row);
    EXPECT_EQ(caption, r.caption);
    EXPECT_EQ(cget(entry, "-textvariable"), r.var);
    // Checks both directions of the binding: "ED" set on the variable has to reach the entry,
    // since "DF" inserted at the entry's end must give "EDDF" in the variable. A one-way link
    // would leave only "ED" or "DF".
    tk.set_var(r.var, "ED");
    tk.call({entry, "insert", "end", "DF"});
    EXPECT_EQ(tk.get_text(r.var), "EDDF") << r.caption;
  }

  // Buttons: text, look and whether a handler is there to call.
  const auto controls = children(children(w.card_bodies[1]).at(0));
  // Stops the test here if the count differs, because the loop below indexes the four-row table by
  // the same i.
  ASSERT_EQ(controls.size(), 4u);
  EXPECT_EQ(controls[0], w.start_flight_button);
  const struct {
    const char *text, *bg, *state;
  } buttons[] = {{"Start", "#7C92A8", "disabled"},
                 {"Load / Attach SimBrief", "#3AA4D8", "disabled"},
                 {"Stop", "#6A9AC0", "normal"},
                 {"Reset", "#6A9AC0", "normal"}};
  for (std::size_t i = 0; i < controls.size(); ++i) {
    EXPECT_EQ(cget(controls[i], "-text") + " " + cget(controls[i], "-bg") + " " + cget(controls[i], "-state"),
              std::string(buttons[i].text) + " " + buttons[i].bg + " " + buttons[i].state);
    tk.call({controls[i], "invoke"});  // a disabled button calls nothing
  }
  // The apply button sits in the last child of the profile card's body, after the form rows.
  const std::string apply = children(children(w.card_bodies[4]).back()).at(0);
  EXPECT_EQ(cget(apply, "-text") + " " + cget(apply, "-bg"), "Apply Profile Settings #3AA4D8");
  tk.call({apply, "invoke"});
  // One digit per counter, so "111" means that each handler ran exactly once; a second Stop would
  // give "211".
  EXPECT_EQ(std::to_string(stops) + std::to_string(resets) + std::to_string(applies), "111");

  // Status lines and runtime rows follow variables other parts write.
  tk.set_var(vars.session_state, "Session: RUNNING");
  tk.set_var(vars.phase, "taxi_out");
  const auto session_row = children(tk.call({"grid", "slaves", w.card_bodies[5], "-row", "0"}));
  EXPECT_EQ(cget(session_row.at(0), "-text"), "Session:");
  EXPECT_EQ(cget(session_row.at(1), "-textvariable"), vars.session_state);
  const auto phase_row = children(tk.call({"grid", "slaves", w.card_bodies[5], "-row", "5"}));
  EXPECT_EQ(cget(phase_row.at(0), "-text"), "Current phase");
  EXPECT_EQ(cget(phase_row.at(1), "-textvariable"), vars.phase);
  EXPECT_EQ(cget(w.start_state_label, "-textvariable"), vars.start_button_state);
  EXPECT_EQ(cget(w.start_reason_label, "-textvariable"), vars.start_button_reason);
}

// Builds the page once per mode and compares caption, widget class, state and content of the four
// profile rows. The category row is the same in both modes, while the other three change.
TEST_F(FlightPageTest, AdvancedModeDecidesTheProfileRows) {
  struct Row {
    const char* caption;
    const char* widget_class;
    const char* state;
    std::string shown;  // the entry's text, or the combo's values
  };
  const struct {
    bool advanced;
    std::vector<Row> rows;
  } cases[] = {
      {false,
       {{"X-Plane profile", "TEntry", "readonly", "AUTO (known/default)"},
        {"MSFS profile", "TEntry", "readonly", "AUTO (default/generic)"},
        {"Flight mode", "TEntry", "readonly", "SOP (standard)"},
        {"Category fallback", "TCombobox", "readonly", "airliner turboprop ga"}}},
      {true,
       {{"X-Plane profile override", "TCombobox", "normal",
         "default zibo levelup toliss toliss_a339 c750 airfoillabs_b350 airfoillabs_c172ng ff757 ff767 ff777 "
         "felis_tu154 xcrafts_e170"},
        {"MSFS profile", "TCombobox", "normal",
         "default atr76 fenix fbw_a32nx a2a_pa24 inibuilds inibuilds_a359 pmdg737 pmdg777 fslabs md82 md83"},
        {"Flight mode", "TCombobox", "readonly", "free sop"},
        {"Category fallback", "TCombobox", "readonly", "airliner turboprop ga"}}},
  };
  for (const auto& c : cases) {
    advanced_asked = 0;
    const auto w = build(c.advanced);
    // Reset before each build, so this is the count for one page: three questions, as many as
    // there are rows that differ between the modes.
    EXPECT_EQ(advanced_asked, 3);
    const std::string body = w.card_bodies[4];
    for (int i = 0; i < 4; ++i) {
      const auto [caption, input] = form_row(body, i);
      const std::string cls = tk.call({"winfo", "class", input});
      // An entry shows its current text, while a combo is judged by the choices it offers, not by
      // the one selected.
      const std::string shown = cls == "TEntry" ? tk.call({input, "get"}) : cget(input, "-values");
      // Joined into one string so that a failure prints the whole row, not just the field that
      // differs.
      EXPECT_EQ(
          caption + "|" + cls + "|" + cget(input, "-state") + "|" + shown,
          std::string(c.rows[i].caption) + "|" + c.rows[i].widget_class + "|" + c.rows[i].state + "|" + c.rows[i].shown)
          << "advanced=" << c.advanced;
    }
    // Without advanced mode the window's own profile variables appear nowhere on the page.
    std::vector<std::string> all;
    descendants(w.page, all);
    std::set<std::string> bound;
    for (const std::string& widget : all) {
      // Asking a widget for an option it does not have is a Tcl error, so widgets without
      // -textvariable are skipped first.
      if (tk.call({widget, "configure"}).find("-textvariable") == std::string::npos) continue;
      bound.insert(cget(widget, "-textvariable"));
    }
    for (const std::string& var : {vars.xplane_profile, vars.msfs_profile, vars.flight_mode}) {
      // `bound` is a set, so the count is 1 however many widgets share the variable.
      EXPECT_EQ(bound.count(var), c.advanced ? 1u : 0u) << var;
    }
    // Removes this page before the next one is built, so the root holds a single page at a time.
    tk.call({"destroy", w.page});
  }
  // An editable combo takes a name that is not in its list.
  const auto w = build(true);
  const std::string combo = form_row(w.card_bodies[4], 0).second;
  tk.call({combo, "set", "my_custom_profile"});
  EXPECT_EQ(tk.get_text(vars.xplane_profile), "my_custom_profile");
}

// Built without a start handler, the page renders the unavailable look itself and overwrites the
// state seeded in SetUp. Later calls to render_start_controls switch the same widgets back and
// forth.
TEST_F(FlightPageTest, StartShowsWhyItCannotBePressedAndTheAvailableLookReturns) {
  auto w = build(false);
  // Reads the live widgets and variables at each call. The order is button state, background,
  // foreground and cursor, then the state text, the reason text and the reason label's colour.
  const auto look = [&] {
    return cget(w.start_flight_button, "-state") + " " + cget(w.start_flight_button, "-bg") + " " +
           cget(w.start_flight_button, "-fg") + " " + cget(w.start_flight_button, "-cursor") + " | " +
           tk.get_text(vars.start_button_state) + " | " + tk.get_text(vars.start_button_reason) + " | " +
           cget(w.start_reason_label, "-fg");
  };
  EXPECT_EQ(look(), "disabled #7C92A8 #5D6D7E arrow | Start unavailable | " +
                        std::string(core::START_NOT_AVAILABLE_IN_BUILD_REASON) + " | #7B2E38");
  EXPECT_EQ(cget(w.start_flight_button, "-disabledforeground"), "#D9E5F0");
  // When a start is available the reason passed in is dropped and the reason variable is emptied,
  // as the gap between the bars in the expected text shows.
  render_start_controls(tk, w, vars, true, "ignored");
  EXPECT_EQ(look(), "normal #3AA4D8 #03203D hand2 | Start available |  | #FBFDFF");
  render_start_controls(tk, w, vars, false, "Flight session is already running.");
  EXPECT_EQ(tk.get_text(vars.start_button_reason), "Flight session is already running.");
  // Asked again each tick: the same look stays, another reason is shown.
  render_start_controls(tk, w, vars, false, "Flight session is already running.");
  // Availability is unchanged here and only the reason differs, so an update skipped on the flag
  // alone would leave the old text standing.
  render_start_controls(tk, w, vars, false, "No telemetry yet.");
  EXPECT_EQ(tk.get_text(vars.start_button_reason), "No telemetry yet.");
  render_start_controls(tk, w, vars, true, "ignored");
  EXPECT_EQ(look(), "normal #3AA4D8 #03203D hand2 | Start available |  | #FBFDFF");

  // With a start to call, the page leaves the Start look to the start controls.
  tk.set_var(vars.start_button_state, "Start available");
  // The state variable was put back just before, because the first page shares it and had changed
  // it. If building this second page rendered the unavailable look, the text and colour checks
  // below would fail.
  int starts = 0;
  FlightPageCommands commands;
  commands.start_flight = [&] { ++starts; };
  const auto with_start = build(false, commands);
  tk.call({with_start.start_flight_button, "invoke"});
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(cget(with_start.start_flight_button, "-bg"), "#3AA4D8");
  EXPECT_EQ(tk.get_text(vars.start_button_state), "Start available");
}

TEST_F(FlightPageTest, LongTextsWrapAtTheirRowWidthAndFollowResizes) {
  const auto w = build(false);
  const std::string reason_row = tk.call({"winfo", "parent", w.start_reason_label});
  // Reached by position: the second child of the third row in the score card.
  const std::string recent = children(children(w.card_bodies[2]).at(2)).at(1);
  const auto expect_wrapped = [&] {
    for (const std::string& label : {w.start_reason_label, recent}) {
      const int parent_w = std::stoi(tk.call({"winfo", "width", tk.call({"winfo", "parent", label})}));
      // The rule is the parent's width less 24, but at least 120: a parent 500 wide gives 476, and
      // one 100 wide gives 120 rather than 76.
      EXPECT_EQ(cget(label, "-wraplength"), std::to_string(std::max(120, parent_w - 24))) << parent_w;
    }
  };
  EXPECT_NE(cget(w.start_reason_label, "-wraplength"), "860");
  expect_wrapped();
  tk.call({"wm", "geometry", ".", "600x700"});
  // Run twice because a new wrap length changes a label's height, which can cause another round of
  // layout after the first.
  settle();
  settle();
  expect_wrapped();
  // expect_wrapped alone would also pass if the row had kept its old width, so this proves that
  // the row shrank with the root.
  EXPECT_LT(std::stoi(cget(w.start_reason_label, "-wraplength")), 600);
}

// ---- entry clipboard ----

class EntryClipboardTest : public ::testing::Test {
 protected:
  // The entry has to exist before the clipboard is attached, since attach takes its path. The
  // asterisk masks only what is shown; the variable keeps the real text.
  void SetUp() override {
    kit.configure_styles();
    tk.call({"wm", "geometry", ".", "600x200+0+0"});
    const std::string form = tk.call({"frame", ".form"});
    tk.call({"pack", form, "-fill", "x"});
    tk.set_var("::api_key", "");
    entry = kit.labeled_entry(form, 0, "Pilot API key", "::api_key", {.readonly = false, .show = "*"});
    clipboard.attach(entry);
    tk.call({"update"});
  }
  // Runs the entry's own binding of `sequence` as Tk would on that key (key events follow
  // the focus, which a window without a window manager does not reliably get); the
  // binding must end with "break" so the entry class's binding does not run after it.
  void key(const std::string& sequence) {
    // With no script argument, bind returns the script stored for that sequence. It is run as it
    // stands, without the percent substitutions Tk makes for a real event.
    const std::string script = tk.call({"bind", entry, sequence});
    // In a helper an assertion leaves only the helper, so the calling test goes on after this
    // failure.
    ASSERT_FALSE(script.empty()) << sequence;
    EXPECT_EQ(tk.call({"catch", script}), "3") << sequence;  // TCL_BREAK
  }
  void put_clipboard(const std::string& text) {
    // Appending adds to what is already there, so the clipboard is emptied first. The "--" keeps
    // text that starts with a dash from being read as an option.
    tk.call({"clipboard", "clear"});
    tk.call({"clipboard", "append", "--", text});
  }
  std::string clipboard_text() { return tk.call({"clipboard", "get"}); }
  // `first` is included and `last` is not, so 0 and 7 select seven characters.
  void select(int first, int last) {
    tk.call({entry, "selection", "range", std::to_string(first), std::to_string(last)});
  }

  tk::Interp tk;
  WindowKit kit{tk};
  std::vector<std::string> logged;
  std::vector<std::string> warnings;
  bool warning_box_fails = false;
  // Declared after the lists and the flag its callbacks use through `this`, so those exist before
  // it and are destroyed after it.
  EntryClipboard clipboard{tk,
                           {.log = [this](std::string_view line) { logged.emplace_back(line); },
                            .warn =
                                [this](const std::string& title, const std::string& message) {
                                  // Stands in for a display that cannot show the box, which makes
                                  // paste take its fallback to the log.
                                  if (warning_box_fails) throw std::runtime_error("no display for a box");
                                  warnings.push_back(title + "|" + message);
                                }}};
  std::string entry;
};

TEST_F(EntryClipboardTest, ShortcutsPasteCopyCutAndSelectOnTheMaskedKeyEntry) {
  // Every paste key inserts at the cursor; a selection stays and is not replaced.
  for (const char* paste_key : {"<Control-v>", "<Control-V>", "<Shift-Insert>"}) {
    tk.set_var("::api_key", "ab");
    tk.call({entry, "icursor", "1"});
    // Selects the "a" with the cursor right after it. Inserting at the cursor gives "aKEYb",
    // whereas replacing the selection would give "KEYb".
    select(0, 1);
    put_clipboard("KEY");
    key(paste_key);
    EXPECT_EQ(tk.get_text("::api_key"), "aKEYb") << paste_key;
    EXPECT_EQ(tk.call({entry, "selection", "present"}), "1") << paste_key;
  }
  tk.set_var("::api_key", "fv_live_12345");
  key("<Control-A>");
  // The text has 13 characters and sel.last is the index just past the selection, so everything
  // selected reads 0-13, and the cursor moves to the end as well.
  EXPECT_EQ(tk.call({entry, "index", "sel.first"}) + "-" + tk.call({entry, "index", "sel.last"}), "0-13");
  EXPECT_EQ(tk.call({entry, "index", "insert"}), "13");

  // Copy takes the real text behind the mask; cut removes it as well.
  select(0, 7);
  key("<Control-c>");
  EXPECT_EQ(clipboard_text(), "fv_live");
  EXPECT_EQ(tk.get_text("::api_key"), "fv_live_12345");
  // Takes the six characters from index 7 on, "_12345", which leaves "fv_live" in the entry.
  select(7, 13);
  key("<Control-X>");
  EXPECT_EQ(clipboard_text(), "_12345");
  EXPECT_EQ(tk.get_text("::api_key"), "fv_live");

  // Nothing selected: the clipboard, the log and the pilot hear nothing.
  tk.call({entry, "selection", "clear"});
  // The clipboard still holds the text of the earlier cut, so a copy or cut that wrote an empty
  // selection would show up below.
  for (const char* k : {"<Control-c>", "<Control-C>", "<Control-x>"}) key(k);
  EXPECT_EQ(clipboard_text(), "_12345");
  EXPECT_EQ(tk.get_text("::api_key"), "fv_live");
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(EntryClipboardTest, MenuOffersTheFourOperationsAndPopsUpOnRightAndMiddleClick) {
  const std::string menu = entry + ".clipboard_menu";
  std::vector<std::string> items;
  // The index of "end" is the last item's own, hence the inclusive bound. A separator has no label
  // to ask for, so its type is checked first.
  for (int i = 0; i <= std::stoi(tk.call({menu, "index", "end"})); ++i) {
    items.push_back(tk.call({menu, "type", std::to_string(i)}) == "separator"
                        ? "-"
                        : tk.call({menu, "entrycget", std::to_string(i), "-label"}));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Cut", "Copy", "Paste", "-", "Select All"}));
  EXPECT_EQ(tk.call({menu, "cget", "-tearoff"}), "0");
  tk.set_var("::api_key", "abc");
  // Item numbers count the separator, so 4 is Select All and 1 is Copy. The order matters: without
  // the selection, Copy would leave the clipboard alone.
  tk.call({menu, "invoke", "4"});
  tk.call({menu, "invoke", "1"});
  EXPECT_EQ(clipboard_text(), "abc");
  for (const char* button : {"<Button-3>", "<Button-2>"}) {
    tk.call({"event", "generate", entry, button, "-x", "5", "-y", "5"});
    tk.call({"update"});
    EXPECT_EQ(tk.call({"winfo", "ismapped", menu}), "1") << button;
    EXPECT_EQ(tk.call({"grab", "current"}), "") << button;  // the grab is released
    // Closes the menu between rounds, so that the mapped check for the second button can pass only
    // through its own click.
    tk.call({menu, "unpost"});
    tk.call({"update"});
  }
}

TEST_F(EntryClipboardTest, EmptyClipboardLogsOnlyTheErrorTypeAndWarnsThePilot) {
  tk.set_var("::api_key", "keep");
  // A cleared clipboard holds no text at all, so reading it raises a Tcl error instead of giving
  // an empty string.
  tk.call({"clipboard", "clear"});
  key("<Control-v>");
  EXPECT_EQ(tk.get_text("::api_key"), "keep");
  EXPECT_EQ(logged, (std::vector<std::string>{"Clipboard paste failed: flyvane_v2::tk::TclError"}));
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"Clipboard|Could not read clipboard. Please copy the API key again and retry."}));

  // When the warning box cannot be shown, the log takes its title and message.
  warning_box_fails = true;
  // Emptied so that the comparison below sees only this paste. The call is made directly to check
  // its return value: "break" comes back even when both the read and the warning box fail.
  logged.clear();
  EXPECT_EQ(clipboard.paste(entry), "break");
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Clipboard paste failed: flyvane_v2::tk::TclError",
                        "Clipboard: Could not read clipboard. Please copy the API key again and retry."}));
}

}  // namespace
}  // namespace flyvane_v2::launcher
