// The window's chat side on a real Tk root, over a scripted client, a recording desktop and
// a small host: the page and its composer, the message list, events, unread badge, sound,
// toast and window attention.
#include "flyvane_v2/launcher/chat/pilot_chat_window.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/kit/window_shell.hpp"
#include "flyvane_v2/tk/dialogs.hpp"
#include "flyvane_v2/tk/tk.hpp"
#include "launcher/chat/chat_window_fakes.hpp"
#include "support/env_guard.hpp"
#include "support/pilot_chat_context.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::chat_event;
using test::chat_message;
using test::created_event;
using test::history_event;
using test::state_event;

// Serves the window-handle lookup alone: the handle is settable and the refresh reasons are
// recorded, while the other overrides do nothing or give neutral answers.
class RecordingShell final : public WindowShell {
 public:
  // Zero means that no frame is bound, and the lookup then falls back to the Tk root.
  std::int64_t bound = 0;
  std::vector<std::string> refreshes;
  bool install() override { return true; }
  void uninstall() override {}
  [[nodiscard]] ShellMetrics metrics() const override { return {}; }
  bool refresh_window_binding(std::string_view reason) override {
    refreshes.emplace_back(reason);
    return true;
  }
  [[nodiscard]] std::int64_t hwnd() const override { return bound; }
  [[nodiscard]] std::optional<ShellRect> current_window_rect() override { return std::nullopt; }
  void minimize() override {}
  void toggle_maximize() override {}
  void begin_drag(int, int) override {}
  void drag_motion(int, int) override {}
  void end_drag() override {}
  void cancel_drag() override {}
  void set_caption_hit_test_regions(ShellRect, const std::array<ShellRect, 4>&) override {}
  bool prepare_action(std::string_view) override { return true; }
  [[nodiscard]] bool is_maximized() override { return false; }
};

// Supplies what the chat side asks of its window, with plain fields a test can change between
// calls.
struct FakeChatHost {
  // Not owned. It is set once the chat exists, since the chat itself is built from this host.
  PilotChatWindow* chat = nullptr;
  std::vector<std::string> logs, shown;
  // The form gives the url and key for a new client. The saved settings decide a notification
  // switch whose variable cannot be read.
  core::LauncherSettings form, saved;
  bool page_active = false;
  std::optional<std::string> nav_button;
  WindowShell* shell = nullptr;
  // A clock that moves only when a test moves it, so the sound cooldown does not depend on how
  // fast the test runs.
  double now = 100.0;
  void append_log(std::string_view message) { logs.emplace_back(message); }
  [[nodiscard]] core::LauncherSettings collect_settings() { return form; }
  [[nodiscard]] const core::LauncherSettings& saved_settings() const { return saved; }
  [[nodiscard]] bool chat_page_active() const { return page_active; }
  // As the window's page switch: the chat steps before the page is shown.
  void show_page(const std::string& key) {
    shown.push_back(key);
    // The page counts as active before the chat is started, so messages polled from then on
    // neither count nor notify.
    page_active = key == "chat";
    if (page_active && chat != nullptr) {
      chat->_reset_pilot_chat_unread();
      chat->_reset_pilot_chat_notification_state();
      chat->_start_pilot_chat();
    }
  }
  [[nodiscard]] std::optional<std::string> chat_nav_button() const { return nav_button; }
  [[nodiscard]] WindowShell* window_shell() { return shell; }
  [[nodiscard]] double monotonic() { return now; }
};

// Drives the chat side through its own methods and reads the outcome back from real widgets and
// variables. Members are destroyed in reverse order, so the chat goes before the desktop, clients,
// host and Tk root it was wired to.
class PilotChatWindowTest : public ::testing::Test {
 protected:
  tk::Interp root;
  WindowKit kit{root};
  tk::ModalDialogs dialogs{root};
  FakeChatHost host;
  test::ScriptedChatClients clients;
  test::RecordingDesktop desktop;
  std::unique_ptr<PilotChatWindow> chat;
  std::vector<tk::DialogRequest> asked;
  tk::DialogAnswer answer = tk::DialogAnswer::yes;

  PilotChatWindowTest() {
    const PilotChatVariables vars{"::chat_test::state",   "::chat_test::feedback", "::chat_test::counter",
                                  "::chat_test::toast",   "::chat_test::visual",   "::chat_test::sound"};
    // Tcl refuses to set a variable in a namespace that does not exist, so this comes before the
    // first set_var.
    root.call({"namespace", "eval", "::chat_test", ""});
    root.set_var(vars.state, "Disconnected");
    root.set_var(vars.feedback, "Open Chat to connect to the Pilot Lounge.");
    root.set_var(vars.counter, "0 / 500");
    root.set_var(vars.toast_detail, "New message");
    root.set_var(vars.visual_notifications, "1");
    root.set_var(vars.sound_notifications, "1");
    root.call({"button", ".nav", "-text", "Chat"});
    host.nav_button = ".nav";
    // The blanks and the trailing slash are there to be removed: a client must be built with the
    // bare address and "key-1".
    host.form.server_url = " https://chat.example/ ";
    host.form.pilot_api_key = " key-1 ";
    // Questions are answered without a dialog on screen. The answer is read when asked, so a test
    // can change it between two questions.
    dialogs.answer_with([this](const tk::DialogRequest& request) {
      asked.push_back(request);
      return answer;
    });
    chat = std::make_unique<PilotChatWindow>(
        PilotChatWiring{&root, &kit, &dialogs, test::pilot_chat_context_of(host), vars, clients.factory(), desktop.desktop()});
    // Must follow the construction and precede a switch to the Chat page, which calls into the
    // chat through this pointer.
    host.chat = chat.get();
    const std::string page = chat->_build_chat_page(".");
    // The page comes back unpacked; placing it is left to the caller.
    root.call({"pack", page, "-fill", "both", "-expand", "1"});
    chat->_build_pilot_chat_toast(".");
    // A fixed size and a full update give the widgets real widths before a test measures them.
    root.call({"wm", "geometry", ".", "900x700"});
    root.call({"update"});
  }

  std::string var(const std::string& name) { return root.get_text("::chat_test::" + name); }
  std::string cget(const std::string& widget, const std::string& option) {
    return root.call({widget, "cget", option});
  }
  // The members dereferenced by the tests are set by _build_chat_page, which the constructor has
  // already run.
  const PilotChatWindow::PageWidgets& w() { return chat->widgets(); }
  void type(const std::string& text) {
    root.call({*w().composer, "delete", "1.0", "end"});
    root.call({*w().composer, "insert", "1.0", text});
    // Inserting through the widget command creates no key event, so the change handler has to be
    // called by hand.
    chat->_on_pilot_chat_composer_changed();
  }
  // Starts the client and marks it connected.
  test::ScriptedChatClientState& connect(const std::string& state = "CONNECTED") {
    // Starting builds the client, so it comes before current(). The state is set directly and
    // raises no event, hence Send is not re-evaluated until a later step asks for it. The returned
    // reference stays valid after a stop, because the list of built states keeps it.
    chat->_start_pilot_chat();
    clients.current().state = state;
    return clients.current();
  }
  // One poll now, instead of the pending 100 ms timer.
  void poll() {
    // The poll schedules its successor itself. Leaving the pending timer in place would let two
    // chains of polls run side by side.
    if (chat->poll_job()) root.after_cancel(*chat->poll_job());
    chat->_drain_pilot_chat_events();
  }
  void deliver(std::vector<core::ChatEvent> events) {
    // One poll follows and takes at most 24 events, so a longer list would be delivered only in
    // part.
    for (auto& event : events) clients.current().events.push_back(std::move(event));
    poll();
  }
  std::vector<std::string> children(const std::string& widget) {
    // Splitting at blanks is enough because these widget paths contain none. Tk lists children in
    // stacking order, which is creation order as long as nothing is raised or lowered.
    return text::split_whitespace(root.call({"winfo", "children", widget}));
  }
  struct Card {
    std::string author, time, body, body_fg, body_font;
    bool direct = false;
    std::optional<std::string> report;
  };
  // Reads the shown list back from the widgets instead of the store, so drawing errors are
  // noticed. A row is a frame holding the line with author and time, then the body, then a report
  // button if there is one.
  std::vector<Card> cards() {
    std::vector<Card> out;
    for (const std::string& row : children(*w().messages_frame)) {
      // Skips what is no card, such as the label for an empty list.
      if (root.call({"winfo", "class", row}) != "Frame") continue;
      const auto parts = children(row);
      Card card;
      const auto meta = children(parts.at(0));
      card.author = cget(meta.front(), "-text");
      card.time = cget(meta.back(), "-text");
      // The badge is the middle one of three labels; an ordinary message has author and time only.
      card.direct = meta.size() == 3 && cget(meta[1], "-text") == "DIRECT";
      card.body = cget(parts.at(1), "-text");
      card.body_fg = cget(parts.at(1), "-fg");
      card.body_font = cget(parts.at(1), "-font");
      // A removed message has no third child, so its report path stays empty.
      if (parts.size() > 2) card.report = parts[2];
      out.push_back(card);
    }
    return out;
  }
};

TEST_F(PilotChatWindowTest, PageIsBuiltWithItsControlsDisabledAndItsVariablesShown) {
  EXPECT_EQ(cget(*w().state_badge, "-textvariable"), "::chat_test::state");
  EXPECT_EQ(cget(*w().state_badge, "-bg"), "#EAF3FB");
  EXPECT_EQ(cget(*w().feedback_label, "-textvariable"), "::chat_test::feedback");
  EXPECT_EQ(cget(*w().counter_label, "-textvariable"), "::chat_test::counter");
  EXPECT_EQ(cget(*w().load_older_button, "-text"), "Load older messages");
  EXPECT_EQ(cget(*w().load_older_button, "-state"), "disabled");
  EXPECT_EQ(cget(*w().send_button, "-text"), "Send");
  EXPECT_EQ(cget(*w().send_button, "-state"), "disabled");
  EXPECT_EQ(cget(*w().send_button, "-bg"), "#3AA4D8");  // the accent look
  EXPECT_EQ(cget(*w().composer, "-height"), "3");
  EXPECT_EQ(cget(*w().composer, "-wrap"), "word");
  EXPECT_EQ(cget(*w().composer, "-undo"), "0");
  EXPECT_EQ(cget(*w().composer, "-bg"), "#FFFFFF");
  EXPECT_EQ(cget(*w().empty_label, "-text"), "No messages yet.");
  // The cards live in one frame embedded as a canvas item, which is what makes them scroll
  // together.
  EXPECT_EQ(root.call({*w().messages_canvas, "itemcget", std::to_string(*w().messages_window), "-window"}),
            *w().messages_frame);
  // The cards span the canvas's width.
  EXPECT_EQ(root.call({*w().messages_canvas, "itemcget", std::to_string(*w().messages_window), "-width"}),
            root.call({"winfo", "width", *w().messages_canvas}));
  EXPECT_EQ(cget(*chat->toast_frame(), "-cursor"), "hand2");
  // An empty manager means that the toast is built but not placed, so it is not visible.
  EXPECT_EQ(root.call({"winfo", "manager", *chat->toast_frame()}), "");
}

// The counter shows the raw length while the limits are checked on the text in its normalized
// form, so the two can differ on purpose.
TEST_F(PilotChatWindowTest, ComposerCountsValidatesAndEnablesSendOnlyForAValidTextWhileConnected) {
  connect();
  struct Row {
    const char* name;
    std::string text;
    std::string counter;
    bool sendable;
    std::string feedback;  // empty: unchanged
  };
  std::string nine_lines, eight_lines, decomposed, emoji;
  // Eight rounds of a letter and a line break give 16 characters and 8 breaks, the most allowed.
  // One more break gives 17 and 9.
  for (int i = 0; i < 8; ++i) eight_lines += "a\n";
  nine_lines = eight_lines + "\n";
  // Each round adds a letter and a combining accent, which NFC joins into one character.
  for (int i = 0; i < 251; ++i) decomposed += "e\u0301";  // 502 code points, 251 after NFC
  // Three bytes each (Tk 8.6 keeps to the Basic Multilingual Plane): both limits broken.
  for (int i = 0; i < 667; ++i) emoji += "\u20AC";
  const Row rows[] = {
      {"exactly 500 characters", std::string(500, 'a'), "500 / 500", true, ""},
      {"501 characters", std::string(501, 'a'), "501 / 500", false, "Message exceeds 500 characters."},
      {"bytes before characters", emoji, "667 / 500", false, "Message exceeds 2,000 UTF-8 bytes."},
      {"longer raw text, short NFC form", decomposed, "502 / 500", true, ""},
      {"eight line breaks", eight_lines, "16 / 500", true, ""},
      {"nine line breaks", nine_lines, "17 / 500", false, "Message exceeds 8 newlines."},
      {"tab", "a\tb", "3 / 500", false, "Message contains an unsupported control character."},
      {"bidi control", "a\u202Eb", "3 / 500", false, "Message contains an unsupported bidirectional control."},
      {"blanks only", "   ", "3 / 500", true, ""},
      {"empty", "", "0 / 500", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A known text is put in place so that "unchanged" can be told from "set to empty".
    root.set_var("::chat_test::feedback", "before");
    type(row.text);
    EXPECT_EQ(var("counter"), row.counter);
    EXPECT_EQ(cget(*w().send_button, "-state"), row.sendable ? "normal" : "disabled");
    EXPECT_EQ(var("feedback"), row.feedback.empty() ? "before" : row.feedback);
  }
  // Valid again after an error: Send comes back, the error text stays.
  type(std::string(501, 'a'));
  type(std::string(499, 'a'));
  // The error text is not cleared by valid input; it stays until something else writes the
  // feedback.
  EXPECT_EQ(cget(*w().send_button, "-state"), "normal");
  EXPECT_EQ(var("feedback"), "Message exceeds 500 characters.");
  // Disconnected or muted: a valid text does not enable Send.
  for (const auto& [state, muted] : {std::pair{"CONNECTING", false}, std::pair{"CONNECTED", true}}) {
    // Changing the state alone does not touch the button; the typing below makes the window look
    // at it again.
    clients.current().state = state;
    clients.current().muted = muted;
    type("hello");
    EXPECT_EQ(cget(*w().send_button, "-state"), "disabled") << state;
  }
}

TEST_F(PilotChatWindowTest, CtrlEnterSendsWithoutALineBreakAndExplainsRefusals) {
  // No client yet.
  EXPECT_FALSE(chat->_send_pilot_chat_message());
  EXPECT_EQ(var("feedback"), "Chat is not connected.");
  auto& client = connect();
  // Key events go to the window with the focus, so without this the generated shortcut might not
  // reach the composer.
  root.call({"focus", "-force", *w().composer});
  root.call({"update"});
  const auto ctrl_enter = [&] {
    root.call({"event", "generate", *w().composer, "<Control-Return>"});
    root.call({"update"});
  };
  ctrl_enter();
  EXPECT_EQ(var("feedback"), "Message could not be sent.");
  // The Text widget's own Return binding must not run after the shortcut, or a line break would be
  // left here.
  EXPECT_EQ(chat->_pilot_chat_composer_text(), "");
  client.state = "RECONNECTING";
  type("hello");
  ctrl_enter();
  EXPECT_EQ(var("feedback"), "Send is unavailable while disconnected or muted.");
  // A refused text stays in the composer so that the pilot need not type it again.
  EXPECT_EQ(chat->_pilot_chat_composer_text(), "hello");
  client.state = "CONNECTED";
  client.refuse_commands = true;
  ctrl_enter();
  // The state is fine now and only the queue refuses, which has its own wording.
  EXPECT_EQ(var("feedback"), "Chat is busy. Please try again.");
  client.refuse_commands = false;
  // The text breaks a limit while the client is connected and its queue is free, so the feedback
  // names the limit.
  type(std::string(501, 'x'));
  ctrl_enter();
  EXPECT_EQ(var("feedback"), "Message exceeds 500 characters.");
  type("hello\nthere");
  chat->_update_pilot_chat_send_state();
  EXPECT_EQ(cget(*w().send_button, "-state"), "normal");
  ctrl_enter();
  // The line break inside the message is kept; only the shortcut itself adds none.
  EXPECT_EQ(client.calls.back(), "send:hello\nthere");
  // Success empties the composer, and the counter and the button follow as if the text had been
  // deleted by hand.
  EXPECT_EQ(chat->_pilot_chat_composer_text(), "");
  EXPECT_EQ(var("feedback"), "Message submitted.");
  EXPECT_EQ(var("counter"), "0 / 500");
  EXPECT_EQ(cget(*w().send_button, "-state"), "disabled");
  // The Send button does the same.
  type("again");
  // Tk ignores invoke on a disabled button, so this also shows that typing enabled it.
  root.call({*w().send_button, "invoke"});
  EXPECT_EQ(client.calls.back(), "send:again");
}

TEST_F(PilotChatWindowTest, OlderHistoryFollowsTheLastPageAndEachAcceptedRequestDisablesTheButton) {
  // Refused without a client, and the feedback says why.
  EXPECT_FALSE(chat->_load_older_pilot_chat_messages());
  EXPECT_EQ(var("feedback"), "Older history is not available yet.");
  auto& client = connect();
  EXPECT_FALSE(chat->_load_older_pilot_chat_messages());  // no id named yet
  EXPECT_EQ(cget(*w().load_older_button, "-state"), "disabled");
  // The page names 60 as the id to continue from and says that older messages exist. Both are
  // needed for the button to work.
  deliver({history_event(Json::array({chat_message(60), chat_message(61)}), true, Json(60))});
  EXPECT_EQ(var("feedback"), "History synchronized.");
  EXPECT_EQ(cget(*w().load_older_button, "-state"), "normal");
  root.call({*w().load_older_button, "invoke"});
  EXPECT_EQ(client.calls.back(), "older:60");
  // Disabled until the next page arrives, so a second click cannot ask for the same page twice.
  EXPECT_EQ(cget(*w().load_older_button, "-state"), "disabled");
  EXPECT_EQ(var("feedback"), "Loading older messages\u2026");
  // The source "older" changes the wording of the feedback. The page names no further id, so the
  // button stays disabled.
  deliver({history_event(Json::array({chat_message(10)}), false, Json(), "older")});
  EXPECT_EQ(var("feedback"), "Older history loaded.");
  EXPECT_EQ(cget(*w().load_older_button, "-state"), "disabled");
  EXPECT_FALSE(chat->next_before_id());
  // The older page is added to the two messages already held: 2 + 1 = 3.
  EXPECT_EQ(cards().size(), 3u);
  // A full queue: the button keeps its state.
  deliver({history_event(Json::array(), true, Json(5))});
  client.refuse_commands = true;
  EXPECT_FALSE(chat->_load_older_pilot_chat_messages());
  // No request went out, so the same page can still be asked for.
  EXPECT_EQ(cget(*w().load_older_button, "-state"), "normal");
}

TEST_F(PilotChatWindowTest, ReportAsksFirstAndEachCardReportsItsOwnMessage) {
  auto& client = connect();
  // The ids arrive as 7, 12, 9 and are shown as 12, 9, 7. Card 1 must therefore report 9 and card
  // 0 must report 12, whatever the order of arrival.
  deliver({history_event(Json::array({chat_message(7), chat_message(12), chat_message(9)}))});
  const auto list = cards();
  ASSERT_EQ(list.size(), 3u);
  root.set_var("::chat_test::feedback", "before");
  // A dialog that could not be shown counts as a no: nothing is reported without a clear yes.
  for (const auto refused : {tk::DialogAnswer::no, tk::DialogAnswer::unavailable}) {
    answer = refused;
    root.call({*list[1].report, "invoke"});
    EXPECT_EQ(var("feedback"), "before");
  }
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].kind, tk::DialogRequest::Kind::yes_no);
  EXPECT_EQ(asked[0].title, "Report message");
  EXPECT_EQ(asked[0].message, "Report this message to the moderation team?");
  // The last recorded call is still the start, so neither answer led to a report.
  EXPECT_EQ(client.calls.back(), "start");
  answer = tk::DialogAnswer::yes;
  root.call({*list[1].report, "invoke"});
  EXPECT_EQ(client.calls.back(), "report:9");
  // The wording stays open because the client has merely accepted the request; the outcome comes
  // later as an event.
  EXPECT_EQ(var("feedback"), "Submitting report\u2026");
  root.call({*list[0].report, "invoke"});
  EXPECT_EQ(client.calls.back(), "report:12");
  client.refuse_commands = true;
  EXPECT_FALSE(chat->_report_pilot_chat_message(7, false));
  EXPECT_EQ(var("feedback"), "Report could not be submitted right now.");
  // The result arrives as an event; only a JSON true confirms it.
  deliver({chat_event("report_result", Json::parse(R"({"reported":1})"))});
  // The number 1 does not count as true here, so a loosely typed answer is not taken as a
  // confirmation.
  EXPECT_EQ(var("feedback"), "Report could not be confirmed.");
  deliver({chat_event("report_result", Json::parse(R"({"reported":true})"))});
  EXPECT_EQ(var("feedback"), "Report sent to moderation.");
}

TEST_F(PilotChatWindowTest, MessageListShowsNewestFirstWithAuthorBadgeTimeAndRemovedForm) {
  test::ScopedEnv env;
  // The sign in a POSIX zone is reversed: -2 means ahead of UTC, so 12:07Z is shown as 14:07.
  env.set("TZ", "XYZ-2");  // two hours east of UTC
  // The C library keeps the zone it last read; tzset makes it look at the changed variable.
  tzset();
  connect();
  // The four rows cover a null callsign, a direct message, an empty callsign with an unreadable
  // time, and a time without a zone. Shown by descending id they become 13, 12, 9, 7.
  deliver({history_event(Json::array({chat_message(7, "seven", "Alpha Bravo", Json(nullptr)),
                                      chat_message(12, "[exec rm -rf ~] {x}", "Alpha Bravo", Json("ABC123"), true),
                                      chat_message(9, "nine", "Charlie", Json(""), false, "yesterday"),
                                      chat_message(13, "naive", "Delta", Json("D1"), false, "2024-03-05T12:07:00")}))});
  deliver({chat_event("message.deleted", Json::parse(R"({"message_id":13})"))});
  const auto list = cards();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].author, "AB   Delta \u00B7 D1");
  EXPECT_EQ(list[0].body, "Message removed by moderation");
  EXPECT_EQ(list[0].body_fg, "#6E7881");
  // The resolved font is compared because the option may hold just a font name.
  EXPECT_EQ(root.call({"font", "actual", list[0].body_font, "-slant"}), "italic");
  EXPECT_EQ(root.call({"font", "actual", list[1].body_font, "-slant"}), "roman");
  // A message that was already removed offers nothing to report.
  EXPECT_FALSE(list[0].report);
  EXPECT_EQ(list[0].time, "05 Mar 12:07");  // no zone: local already
  EXPECT_EQ(list[1].author, "AB   Alpha Bravo \u00B7 ABC123");
  EXPECT_TRUE(list[1].direct);
  EXPECT_EQ(list[1].body, "[exec rm -rf ~] {x}");  // shown, not run
  EXPECT_EQ(list[1].time, "05 Mar 14:07");
  EXPECT_TRUE(list[1].report);
  EXPECT_EQ(list[2].author, "AB   Charlie");
  // A time that cannot be read leaves the label empty, and the card is shown all the same.
  EXPECT_EQ(list[2].time, "");
  EXPECT_FALSE(list[2].direct);
  EXPECT_EQ(list[3].author, "AB   Alpha Bravo");
  EXPECT_EQ(list[3].body, "seven");
  EXPECT_EQ(list[3].body_fg, "#223445");
  // The zone belongs to the whole process, so it is reset for the tests that follow.
  env.set("TZ", std::nullopt);
  tzset();
}

TEST(PilotChatTimestampLabel, ReadsZonesAndRefusesWhatIsNoDateTime) {
  test::ScopedEnv env;
  env.set("TZ", "UTC0");
  tzset();
  // An offset is removed before the local zone is applied: 23:59 at +01:00 is 22:59, and 12:07 at
  // -05:00 is 17:07. The .999 seconds are cut, not rounded up. A blank may replace the T and the
  // seconds may be absent. Month 13, a number and null give an empty label.
  const std::pair<Json, std::string> rows[] = {
      {Json("2024-03-05T12:07:00Z"), "05 Mar 12:07"},       {Json("2024-12-31T23:59:59.999+01:00"), "31 Dec 22:59"},
      {Json("2024-03-05T12:07:00-05:00"), "05 Mar 17:07"},  {Json("2024-03-05 08:01"), "05 Mar 08:01"},
      {Json("2024-13-05T12:07:00Z"), ""},                   {Json("not a time"), ""},
      {Json(1709640420), ""},                               {Json(nullptr), ""},
  };
  for (const auto& [value, label] : rows) EXPECT_EQ(PilotChatWindow::_pilot_chat_timestamp_label(value), label) << value;
  env.set("TZ", std::nullopt);
  tzset();
}

TEST_F(PilotChatWindowTest, PollsTakeTwentyFourEventsAndEventsSetStateFeedbackAndTheStore) {
  host.page_active = true;  // on the Chat page: nothing notifies
  auto& client = connect();
  // One event more than a poll takes, so the last one must wait for the second poll.
  for (int i = 1; i <= 25; ++i) client.events.push_back(created_event(chat_message(i)));
  poll();
  EXPECT_EQ(chat->store().size(), 24u);
  EXPECT_TRUE(chat->poll_job());  // the worker lives: the next poll is scheduled
  poll();
  EXPECT_EQ(chat->store().size(), 25u);

  // An empty label or feedback means that the event leaves that variable alone.
  struct Row {
    const char* name;
    core::ChatEvent event;
    std::string label, feedback;  // empty feedback: unchanged
  };
  // A state that is unknown, empty or missing is shown as "Disconnected" and leaves the feedback
  // as it was. Malformed messages, acknowledgements and pages change the feedback but not the
  // state label, and an event of unknown kind changes nothing.
  const Row rows[] = {
      {"no key", state_event("NO_API_KEY"), "No API key", "Add the existing pilot API key in Settings."},
      {"connected", state_event("CONNECTED"), "Connected", "Connected to Pilot Lounge."},
      {"muted", state_event("MUTED"), "Muted", "Sending is disabled by moderation; history remains available."},
      {"temporarily", state_event("TEMPORARILY_UNAVAILABLE"), "Temporarily unavailable", ""},
      {"connecting", state_event("CONNECTING"), "Connecting\u2026", ""},
      {"unknown", state_event("SOMETHING"), "Disconnected", ""},
      {"empty", state_event(""), "Disconnected", ""},
      {"no state", chat_event("state"), "Disconnected", ""},
      {"resync", chat_event("resync_required"), "", "Chat is resynchronizing after a message burst."},
      {"send refused", chat_event("send_rejected", Json::parse(R"({"reason":"invalid_command"})")), "",
       "Message was not sent because Chat disconnected."},
      {"chat error", chat_event("chat.error", Json::parse(R"({"code":"rate_limited"})")), "",
       "Chat rejected the last action."},
      {"malformed message", created_event(Json::parse(R"({"id":"x"})")), "", "A malformed chat message was rejected."},
      {"malformed ack", created_event(Json(5), "message.ack"), "", "A malformed chat message was rejected."},
      {"page not a list", chat_event("history", Json::parse(R"({"messages":{}})")), "",
       "Chat history could not be validated."},
      {"unknown kind", chat_event("mystery"), "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both variables are reset before each event, so a value left by the previous row cannot pass
    // for this row's result.
    root.set_var("::chat_test::state", "label before");
    root.set_var("::chat_test::feedback", "before");
    deliver({row.event});
    EXPECT_EQ(var("state"), row.label.empty() ? "label before" : row.label);
    EXPECT_EQ(var("feedback"), row.feedback.empty() ? "before" : row.feedback);
  }
  // A diagnostic goes to the log; one that is not text does not.
  deliver({chat_event("diagnostic", Json::parse(R"({"message":"Pilot Chat connected"})")),
           chat_event("diagnostic", Json::parse(R"({"message":5})"))});
  // Two diagnostics were delivered and one line was logged: the number 5 is dropped, not turned
  // into text.
  EXPECT_EQ(host.logs, (std::vector<std::string>{"Pilot Chat connected"}));
  // A page with a bad row keeps the rows before it and changes no older-history state.
  deliver({history_event(Json::array({chat_message(100), Json::parse(R"({"id":0})"), chat_message(101)}), true,
                         Json(100))});
  EXPECT_EQ(var("feedback"), "Chat history could not be validated.");
  // Rows are taken one by one: 100 is stored, the row with id 0 ends the page, and 101 is never
  // reached. The page's claim of older messages is dropped with it.
  EXPECT_TRUE(chat->store().get(100));
  EXPECT_FALSE(chat->store().get(101));
  EXPECT_FALSE(chat->has_older());
  // A worker that ended stops the polling until the next start.
  client.alive = false;
  poll();
  // The drain schedules another poll only while the worker is alive, so no timer is left running
  // for a dead one.
  EXPECT_FALSE(chat->poll_job());
  chat->_start_pilot_chat();
  EXPECT_EQ(client.calls.back(), "start");
  EXPECT_TRUE(chat->poll_job());
}

// Deletions are kept apart from the messages, because a deletion can arrive before its message or
// be followed by a page that still carries the old text.
TEST_F(PilotChatWindowTest, DeletionsAreRememberedAcrossPagesAndNewMessagesCountOnlyOnce) {
  connect();
  deliver({history_event(Json::array({chat_message(1), chat_message(2)}))});
  EXPECT_EQ(chat->unread_count(), 0);  // history neither counts nor notifies
  deliver({chat_event("message.deleted", Json::parse(R"({"message_id":2})")),
           chat_event("message.deleted", Json::parse(R"({"message_id":"2"})")),
           chat_event("message.deleted", Json::parse(R"({"message_id":77})"))});
  EXPECT_TRUE(chat->store().get(2)->deleted);
  // 77 was never seen as a message, yet it is remembered for when it arrives.
  EXPECT_EQ(chat->deleted_ids(), (std::set<std::int64_t>{2, 77}));
  // The page delivers the deleted message again: a tombstone still.
  deliver({history_event(Json::array({chat_message(2)}))});
  EXPECT_TRUE(chat->store().get(2)->deleted);
  // Known id: replaced, not counted; a deleted id new to the store: a tombstone that counts.
  deliver({created_event(chat_message(1, "edited")), created_event(chat_message(77)),
           created_event(chat_message(3), "message.ack")});
  EXPECT_EQ(chat->store().get(1)->text, "edited");
  EXPECT_TRUE(chat->store().get(77)->deleted);
  EXPECT_EQ(chat->unread_count(), 1);
  EXPECT_EQ(desktop.count("sound"), 1u);
  // The 501st remembered deletion drops the smallest id.
  for (std::int64_t id = 1000; id < 1499; ++id) chat->_remember_pilot_chat_deleted(id);
  EXPECT_EQ(chat->deleted_ids().size(), 500u);
  EXPECT_EQ(*chat->deleted_ids().begin(), 77);
  chat->_remember_pilot_chat_deleted(5000);
  // The set was full, so 5000 takes the place of 77.
  EXPECT_EQ(*chat->deleted_ids().begin(), 1000);
}

TEST_F(PilotChatWindowTest, UnreadBadgeCountsToItsCapAndTheChatPageResetsIt) {
  connect();
  // 99 is the last number shown as it is; the next one changes the badge to "99+".
  for (int i = 1; i <= 99; ++i) chat->_increment_pilot_chat_unread();
  EXPECT_EQ(cget(".nav", "-text"), "Chat (99)");
  chat->_increment_pilot_chat_unread();
  EXPECT_EQ(cget(".nav", "-text"), "Chat (99+)");
  chat->_increment_pilot_chat_unread();
  // The count stops at 100, the value that means more than 99. The 101st message does not raise
  // it.
  EXPECT_EQ(chat->unread_count(), 100);
  host.show_page("chat");
  EXPECT_EQ(cget(".nav", "-text"), "Chat");
  chat->_increment_pilot_chat_unread();
  // While the Chat page is open new messages are seen at once and do not count.
  EXPECT_EQ(chat->unread_count(), 0);
  host.show_page("flight");
  chat->_increment_pilot_chat_unread();
  // Counting starts at one again after the reset; the earlier 100 does not come back.
  EXPECT_EQ(cget(".nav", "-text"), "Chat (1)");
  // Without a Chat button the count still moves and shows once the button is there.
  host.nav_button.reset();
  chat->_increment_pilot_chat_unread();
  host.nav_button = ".nav";
  chat->_update_pilot_chat_nav_badge();
  // The message that arrived without a button raised the count from 1 to 2, and the badge update
  // alone brings it into view.
  EXPECT_EQ(cget(".nav", "-text"), "Chat (2)");
}

TEST_F(PilotChatWindowTest, SoundKeepsItsCooldownAndFollowsItsSwitch) {
  // The time is passed in, so the cooldown of 2 s can be checked exactly: 11.5 is 1.5 s after the
  // first sound and refused, 12.0 is accepted.
  EXPECT_TRUE(chat->_play_pilot_chat_notification_sound(10.0));
  EXPECT_FALSE(chat->_play_pilot_chat_notification_sound(11.5));
  EXPECT_TRUE(chat->_play_pilot_chat_notification_sound(12.0));  // exactly the cooldown
  EXPECT_EQ(desktop.count("sound"), 2u);
  root.set_var("::chat_test::sound", "0");
  EXPECT_FALSE(chat->_play_pilot_chat_notification_sound(20.0));
  // A sound refused by the switch does not move the time of the last attempt.
  EXPECT_EQ(chat->last_sound_mono(), 12.0);
  root.set_var("::chat_test::sound", "1");
  desktop.sound_played = false;
  EXPECT_FALSE(chat->_play_pilot_chat_notification_sound(20.0));
  EXPECT_FALSE(chat->_play_pilot_chat_notification_sound(21.0));  // a failed attempt starts a cooldown too
  // Two sounds were played but one line says so: a repeated outcome is not logged again, while the
  // change to unavailable is.
  EXPECT_EQ(host.logs, (std::vector<std::string>{"Pilot chat notification sound played",
                                                 "Pilot chat notification sound unavailable"}));
  // A variable that cannot be read: the saved setting decides.
  root.call({"unset", "::chat_test::sound"});
  host.saved.pilot_chat_sound_notifications = false;
  EXPECT_FALSE(chat->_pilot_chat_sound_notifications_enabled());
  host.saved.pilot_chat_sound_notifications = true;
  EXPECT_TRUE(chat->_pilot_chat_sound_notifications_enabled());
}

TEST_F(PilotChatWindowTest, ToastShowsCoalescesRestartsItsTimerAndOpensTheChatPage) {
  connect();
  // The frame exists all the time; it is on screen when the place geometry manager holds it.
  const auto now_shown = [&] { return root.call({"winfo", "manager", *chat->toast_frame()}) == "place"; };
  deliver({created_event(chat_message(1, "a", "Alpha Bravo", Json("ABC123")))});
  EXPECT_TRUE(now_shown());
  // A callsign is preferred to the display name.
  EXPECT_EQ(var("toast"), "ABC123 \u00B7 New message");
  EXPECT_EQ(root.call({"place", "info", *chat->toast_frame()}).find("-anchor ne") != std::string::npos, true);
  // The timer's name is kept to check later that this very timer was cancelled.
  const std::string first_timer = *chat->toast_timeout_job();
  host.now += 0.9;
  deliver({created_event(chat_message(2, "b", "Charlie", Json("")))});
  // Once a second message arrives the toast gives a count and no longer names an author.
  EXPECT_EQ(var("toast"), "2 new messages");
  EXPECT_FALSE(root.timer_pending(first_timer));  // the old timer went
  host.now += 0.9;
  // The clock is now 1.8 s past the first message, still inside the sound's cooldown of 2 s.
  deliver({created_event(chat_message(3))});
  EXPECT_EQ(var("toast"), "3 new messages");
  EXPECT_EQ(chat->toast_count(), 3);
  EXPECT_TRUE(root.timer_pending(*chat->toast_timeout_job()));
  EXPECT_EQ(std::count(host.logs.begin(), host.logs.end(), "Pilot chat notification shown"), 1);
  // Two messages were merged into the toast, yet the merging is logged once per toast.
  EXPECT_EQ(std::count(host.logs.begin(), host.logs.end(), "Pilot chat notification coalesced"), 1);
  EXPECT_EQ(desktop.count("sound"), 1u);  // the next two came within the cooldown
  // Its timer hides it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (chat->toast_visible() && std::chrono::steady_clock::now() < until) root.process_one(50);
  // The timer runs in real time, not on the host's clock, so the loop pumps Tk events until the
  // toast goes, for 15 s at most.
  EXPECT_FALSE(now_shown());
  EXPECT_EQ(chat->toast_count(), 0);
  // Shown again from count 1; a click opens the Chat page.
  deliver({created_event(chat_message(4, "d", "Echo", Json(nullptr)))});
  // The callsign is null here, so the display name is used.
  EXPECT_EQ(var("toast"), "Echo \u00B7 New message");
  // Hiding the toast does not mark anything as read: the three earlier messages still count.
  EXPECT_EQ(cget(".nav", "-text"), "Chat (4)");
  // The toast must be laid out before a click can be generated on it.
  root.call({"update"});
  // The click lands on a child of the toast, which needs its own binding because Tk does not pass
  // a click on to a parent frame.
  root.call({"event", "generate", *chat->toast_frame() + ".detail", "<Button-1>"});
  root.call({"update"});
  EXPECT_EQ(host.shown, (std::vector<std::string>{"chat"}));
  EXPECT_FALSE(now_shown());
  EXPECT_FALSE(chat->toast_timeout_job());
  // Opening the page does the clean-up: badge, toast, its timer and the flash go together.
  EXPECT_EQ(cget(".nav", "-text"), "Chat");
  EXPECT_FALSE(chat->taskbar_flash_active());
}

TEST_F(PilotChatWindowTest, TaskbarAttentionIsAskedOnlyForAWindowNotInFrontAndStopsOnceItIs) {
  connect();
  struct Row {
    bool foreground, minimised, flashes;
  };
  // A window that is minimised gets a flash even if it is reported as being in front. Only the
  // last row, in front and not minimised, needs none.
  for (const Row row : {Row{false, false, true}, Row{true, true, true}, Row{true, false, false}}) {
    // The active flag survives a row, so it is cleared before the next one.
    chat->_stop_pilot_chat_taskbar_flash();
    desktop.foreground = row.foreground;
    desktop.minimised = row.minimised;
    EXPECT_EQ(chat->_request_pilot_chat_taskbar_flash(), row.flashes) << row.foreground << row.minimised;
    EXPECT_EQ(chat->taskbar_flash_active(), row.flashes);
  }
  desktop.foreground = false;
  desktop.calls.clear();
  EXPECT_TRUE(chat->_request_pilot_chat_taskbar_flash());
  // The window's state is asked before the flash, and the flash is limited to five blinks.
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"state:4242", "flash:4242:5"}));
  EXPECT_EQ(chat->taskbar_flash_hwnd(), 4242);
  // An active flash makes the poll look at the window again, which is how it ends without a focus
  // event.
  poll();  // still behind another window
  EXPECT_TRUE(chat->taskbar_flash_active());
  // Being in front is enough to end the flash, even with the minimised flag still set.
  desktop.foreground = true;
  desktop.minimised = true;
  poll();
  EXPECT_FALSE(chat->taskbar_flash_active());
  EXPECT_EQ(desktop.calls.back(), "stop:4242");
  // Stopping a flash that is not active asks nothing of the desktop.
  desktop.calls.clear();
  chat->_stop_pilot_chat_taskbar_flash();
  poll();
  // The idle poll does not ask for the window's state either, so polling costs the desktop nothing
  // while no flash is active.
  EXPECT_TRUE(desktop.calls.empty());
  // A refused request leaves it idle; no window handle asks nothing.
  desktop.foreground = false;
  desktop.flash_accepted = false;
  EXPECT_FALSE(chat->_request_pilot_chat_taskbar_flash());
  // The flash is marked active only when the desktop accepted it, so no stop is owed after a
  // refusal.
  EXPECT_FALSE(chat->taskbar_flash_active());
  desktop.hwnd = 0;
  desktop.calls.clear();
  EXPECT_FALSE(chat->_request_pilot_chat_taskbar_flash());
  // Without a handle even the state query is skipped.
  EXPECT_TRUE(desktop.calls.empty());
  // Three requests were accepted in this test, but the line is logged once.
  EXPECT_EQ(std::count(host.logs.begin(), host.logs.end(), "Pilot chat taskbar flash requested"), 1);
}

TEST_F(PilotChatWindowTest, CustomFrameHandleIsRefreshedAndUsedFirst) {
  RecordingShell shell;
  shell.bound = 77;
  host.shell = &shell;
  // The shell's own handle wins over the desktop's 4242.
  EXPECT_EQ(chat->_pilot_chat_top_level_hwnd(), 77);
  // The binding is refreshed during the lookup, with a reason that names the caller.
  EXPECT_EQ(shell.refreshes, (std::vector<std::string>{"pilot_chat_notification"}));
  shell.bound = 0;  // not bound: the Tk root's top-level window
  EXPECT_EQ(chat->_pilot_chat_top_level_hwnd(), 4242);
}

TEST_F(PilotChatWindowTest, NotificationSwitchesAndTheChatPageDecideWhatAMessageDoes) {
  connect();
  // Visual notifications off: sound only, still handled.
  root.set_var("::chat_test::visual", "0");
  // The return value says that the message was handled, not that something was shown.
  EXPECT_TRUE(chat->_notify_pilot_chat_message(core::ChatMessage{}));
  EXPECT_FALSE(chat->toast_visible());
  EXPECT_EQ(desktop.count("flash"), 0u);
  EXPECT_EQ(desktop.count("sound"), 1u);
  // On: toast and flash; unticking the switch takes both down at once.
  root.set_var("::chat_test::visual", "1");
  // Ten seconds take the clock past the sound's cooldown, so the two halves do not affect each
  // other.
  host.now += 10;
  EXPECT_TRUE(chat->_notify_pilot_chat_message(core::ChatMessage{}));
  EXPECT_TRUE(chat->toast_visible());
  EXPECT_TRUE(chat->taskbar_flash_active());
  root.set_var("::chat_test::sound", "0");
  chat->_on_pilot_chat_notification_settings_changed();
  // Switching the sound off does not concern the toast, which stays.
  EXPECT_TRUE(chat->toast_visible());
  root.set_var("::chat_test::visual", "0");
  // The variable alone changes nothing on screen; the handler takes the toast down and stops the
  // flash.
  chat->_on_pilot_chat_notification_settings_changed();
  EXPECT_FALSE(chat->toast_visible());
  EXPECT_FALSE(chat->taskbar_flash_active());
  EXPECT_EQ(desktop.calls.back(), "stop:4242");
  // The Chat page on screen: nothing at all.
  root.set_var("::chat_test::visual", "1");
  root.set_var("::chat_test::sound", "1");
  // The cooldown has passed and both switches are on, so the silence below is due to the open page
  // alone.
  host.now += 10;
  host.page_active = true;
  desktop.calls.clear();
  EXPECT_FALSE(chat->_notify_pilot_chat_message(core::ChatMessage{}));
  EXPECT_TRUE(desktop.calls.empty());
  EXPECT_FALSE(chat->toast_visible());
}

TEST_F(PilotChatWindowTest, CredentialChangeClearsTheViewAndStopAndStartBuildANewClient) {
  // With no client there is nothing to reconnect, and a changed form must not create one.
  chat->_reconfigure_pilot_chat(host.saved, host.form);  // no client yet: nothing
  EXPECT_TRUE(clients.built.empty());
  connect();
  // The blanks and the trailing slash of the form are gone before the client sees the values.
  EXPECT_EQ(clients.credentials.back(), (std::pair<std::string, std::string>{"https://chat.example", "key-1"}));
  // Fills the state that a change of credentials has to clear: the store, the older-history
  // marker, a remembered deletion, the unread count and a toast.
  deliver({history_event(Json::array({chat_message(1), chat_message(2)}), true, Json(1)),
           chat_event("message.deleted", Json::parse(R"({"message_id":2})")), created_event(chat_message(3))});
  EXPECT_EQ(chat->unread_count(), 1);
  core::LauncherSettings before = host.form, after = host.form;
  after.sim_mode = "xplane";
  // Only a changed url or key counts. Another setting leaves the three messages in place.
  chat->_reconfigure_pilot_chat(before, after);  // not the chat's settings
  EXPECT_EQ(chat->store().size(), 3u);
  // The key differs and carries a blank, which must be trimmed as it is for a new client.
  after.pilot_api_key = "key-2 ";
  chat->_reconfigure_pilot_chat(before, after);
  // Messages and counts belong to the old credentials, so the view starts empty instead of mixing
  // two accounts.
  EXPECT_EQ(chat->store().size(), 0u);
  EXPECT_TRUE(chat->deleted_ids().empty());
  EXPECT_FALSE(chat->has_older());
  EXPECT_EQ(chat->unread_count(), 0);
  EXPECT_FALSE(chat->toast_visible());
  EXPECT_EQ(cards().size(), 0u);
  EXPECT_EQ(cget(*w().empty_label, "-text"), "No messages yet.");
  // The running client is given the new values; it is not replaced.
  EXPECT_EQ(clients.current().calls.back(), "configure:https://chat.example|key-2");
  EXPECT_EQ(var("feedback"), "Chat credentials changed; reconnecting with a new ticket.");

  deliver({created_event(chat_message(8))});
  chat->_stop_pilot_chat();
  // The client is gone by now, and its shared state still shows that it was stopped before it was
  // released.
  EXPECT_EQ(clients.current().calls.back(), "stop");
  EXPECT_FALSE(chat->client());
  // The pending poll is cancelled with the client, as it would otherwise run without one.
  EXPECT_FALSE(chat->poll_job());
  EXPECT_FALSE(chat->toast_visible());
  // Reopened: a new client from the current form, over the messages still held.
  host.form.pilot_api_key = "key-3";
  chat->_start_pilot_chat();
  EXPECT_EQ(clients.built.size(), 2u);
  EXPECT_EQ(clients.credentials.back().second, "key-3");
  // Stopping keeps the store: message 8, delivered before the stop, is shown again.
  EXPECT_EQ(cards().size(), 1u);
}

}  // namespace
}  // namespace flyvane_v2::launcher
