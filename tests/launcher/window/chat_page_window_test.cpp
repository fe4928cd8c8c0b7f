// The Chat page in the whole main window: the sidebar's page switch starts the chat, the
// badge on the Chat button, the settings apply reconnecting it and the close stopping it;
// end to end with the real chat client against the loopback fake chat server; and pictures
// of the page and the toast for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "launcher/chat/chat_window_fakes.hpp"
#include "support/fake_chat_server.hpp"
#include "support/time.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::ChatWsStep;
using test::chat_message;
using test::created_event;
using test::history_event;

// Gives the Tk path of a page's sidebar button, or an empty string for an unknown key. Callers use
// the result as a Tk command without checking it, so the key has to be one of the window's pages.
std::string nav_button(const CockpitLauncherUI& window, const std::string& key) {
  for (const auto& [page, button] : window.window_navigation()->nav_buttons()) {
    if (page == key) return button;
  }
  return {};
}

// The window comes last, so it is destroyed first, while the Tk root, the scripted clients and the
// recording desktop it was given are still there.
struct ChatWindowRig {
  test::WindowScope scope;
  tk::Interp root;
  test::ScriptedChatClients clients;
  test::RecordingDesktop desktop;
  std::unique_ptr<CockpitLauncherUI> window;
  // With scripted clients a test feeds events by hand; with false the client factory is left as
  // the collaborators have it, for the run against the fake server.
  explicit ChatWindowRig(bool scripted = true) {
    // The settings apply mirrors the settings into the environment: each rig starts from none
    // and leaves none behind for the tests after it.
    for (const char* name : {"FLYVANE_SERVER", "FLYVANE_DEFAULT_SERVER", "FLYVANE_API_KEY", "FLYVANE_PILOT_KEY",
                             "FLYVANE_V2_PILOT_CHAT_VISUAL_NOTIFICATIONS", "FLYVANE_V2_PILOT_CHAT_SOUND_NOTIFICATIONS"}) {
      // An empty optional removes the variable instead of setting it to an empty text. It has to
      // happen before bootstrap() and the window's construction below.
      scope.env.set(name, std::nullopt);
    }
    CockpitCollaborators collaborators = test::window_collaborators();
    if (scripted) collaborators.make_pilot_chat_client = clients.factory();
    collaborators.pilot_chat_desktop = desktop.desktop();
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
    test::hold_runtime_tick(*window);
  }
  PilotChatWindow& chat() { return window->_pilot_chat(); }
  // Goes through the button's own command, so the sidebar's wiring is tested too; show_page() in
  // the later tests skips the button.
  void click(const std::string& page) { root.call({nav_button(*window, page), "invoke"}); }
  // Lets the chat's 100 ms polls run until `done` holds.
  template <class Done>
  bool pump_until(Done done) {
    // The condition is asked once more after the loop, so the result says whether it holds, not
    // why the loop ended. It is therefore evaluated repeatedly and must not change anything.
    test::run_tk_for(root, 15000, done);
    return done();
  }
};

TEST(ChatPageWindow, SidebarStartsTheChatTheBadgeCountsElsewhereAndTheCloseStopsIt) {
  ChatWindowRig rig;
  CockpitLauncherUI& window = *rig.window;
  // The page is the Chat page, not a placeholder.
  const auto& widgets = rig.chat().widgets();
  // The widgets are dereferenced from the next line on, so a page that was not built has to stop
  // the test here.
  ASSERT_TRUE(widgets.page);
  // The badge is tied to the variable by name, so later checks can read the variable instead of
  // the label.
  EXPECT_EQ(rig.root.call({*widgets.state_badge, "cget", "-textvariable"}), window_variable_name("chat_state_var"));
  EXPECT_EQ(test::window_var(rig.root, "chat_feedback_var"), "Open Chat to connect to the Pilot Lounge.");
  EXPECT_TRUE(rig.clients.built.empty());  // nothing starts before the page is shown
  EXPECT_FALSE(window.window_navigation()->chat_page_active());

  rig.click("chat");
  EXPECT_TRUE(window.window_navigation()->chat_page_active());
  // current() needs a client to have been built, hence the assertion. The reference is kept to the
  // end of the test, so the later checks also show that new credentials and the close reach this
  // same client.
  ASSERT_EQ(rig.clients.built.size(), 1u);
  auto& client = rig.clients.current();
  EXPECT_EQ(client.calls, (std::vector<std::string>{"start"}));
  EXPECT_EQ(test::window_var(rig.root, "page_title_var"), "Chat");
  // Pushing only queues the event on the fake; the store changes when a poll takes it, which needs
  // Tk to run.
  client.events.push_back(created_event(chat_message(1)));
  ASSERT_TRUE(rig.pump_until([&] { return rig.chat().store().size() == 1; }));
  EXPECT_EQ(rig.root.call({nav_button(window, "chat"), "cget", "-text"}), "Chat");  // seen on the page

  rig.click("flight");
  EXPECT_FALSE(window.window_navigation()->chat_page_active());
  // Both messages are queued before Tk runs again, so they can be taken together. The store then
  // holds three, but message 1 was seen on the page, which leaves the badge at 2.
  client.events.push_back(created_event(chat_message(2)));
  client.events.push_back(created_event(chat_message(3)));
  ASSERT_TRUE(rig.pump_until([&] { return rig.chat().store().size() == 3; }));
  EXPECT_EQ(rig.root.call({nav_button(window, "chat"), "cget", "-text"}), "Chat (2)");
  EXPECT_TRUE(rig.chat().toast_visible());
  EXPECT_EQ(test::window_var(rig.root, "pilot_chat_toast_detail_var"), "2 new messages");
  EXPECT_TRUE(rig.chat().taskbar_flash_active());
  // One sound for two messages: the notification covers the batch, as its "2 new messages" text
  // does.
  EXPECT_EQ(rig.desktop.count("sound"), 1u);
  EXPECT_TRUE(test::has_line(window, "Pilot chat notification shown"));

  // Visual notification unticked on the Settings page: the toast and the flash go at once.
  test::enter_window_var(rig.root, "pilot_chat_visual_notifications_var", false);
  // The variable is set first because the handler acts on its new value. Tk is not run in between,
  // so the toast and the flash must be gone when the call returns.
  rig.chat()._on_pilot_chat_notification_settings_changed();
  EXPECT_FALSE(rig.chat().toast_visible());
  EXPECT_FALSE(rig.chat().taskbar_flash_active());

  // The pilot key changed and applied: the view empties and the client reconnects.
  test::enter_window_var(rig.root, "api_key_var", "pilot-key-2");
  window._settings()._apply_settings();
  // The server address is taken from the applied settings and not spelled out, so the check does
  // not depend on the default address. Only the last call is compared.
  EXPECT_EQ(client.calls.back(),
            "configure:" + window._settings().current_settings().normalized().server_url + "|pilot-key-2");
  // Messages belong to the credentials they were fetched with: the store goes from 3 to 0, and the
  // unread count of 2 goes with it.
  EXPECT_EQ(rig.chat().store().size(), 0u);
  EXPECT_EQ(rig.root.call({nav_button(window, "chat"), "cget", "-text"}), "Chat");

  window._close({WindowCloseReason::past_prompts});
  // The client is read after the window has closed, which works because the rig's scripted clients
  // outlive the window.
  EXPECT_EQ(client.calls.back(), "stop");
  EXPECT_FALSE(client.alive);
}

TEST(ChatPageWindow, RealClientAgainstTheFakeChatServer) {
  test::FakeChatServer server;
  // One history page: message 3, with older ones to be had before id 3.
  server.script_http("/api/chat/history",
                     {{200, R"({"room_code":"pilot_lounge","messages":[)" + chat_message(3, "from history").dump() +
                                R"(],"has_older":true,"next_before_id":3})"}});
  // Two tickets, one for each connection. The second is for the reconnect, and the frame checked
  // near the end must carry "t-2".
  server.script_http("/api/flyvane/v2/chat/ticket",
                     {{200, R"({"protocol_version":"pilot_chat_protocol_v1","expires_in":60,"ticket":"t-1","websocket_path":"/ws/chat"})"},
                      {200, R"({"protocol_version":"pilot_chat_protocol_v1","expires_in":60,"ticket":"t-2","websocket_path":"/ws/chat"})"}});
  // Wraps an envelope around bare members: the argument brings its own fields without braces, and
  // the version field goes in front of them.
  const auto frame = [](const std::string& rest) { return R"({"version":"pilot_chat_protocol_v1",)" + rest + "}"; };
  const std::string auth_ok = frame(R"("type":"auth.ok","room_code":"pilot_lounge","muted":false)");
  // Each connection waits for the client's first frame before it answers. The 0.5 pause leaves
  // time to see message 3 and leave the Chat page, since message 5 must arrive elsewhere to count
  // as unread; the 0.3 pause leaves time to check the toast before the deletion. The second
  // connection just accepts the client.
  server.script_ws({{{ChatWsStep::Kind::await_frames, "", 1},
                     {ChatWsStep::Kind::send_text, auth_ok},
                     {ChatWsStep::Kind::pause, "", 0, 0.5},
                     {ChatWsStep::Kind::send_text,
                      frame(R"("type":"message.created","message":)" + chat_message(5, "new one").dump())},
                     {ChatWsStep::Kind::pause, "", 0, 0.3},
                     {ChatWsStep::Kind::send_text, frame(R"("type":"message.deleted","message_id":5)")}},
                    {{ChatWsStep::Kind::await_frames, "", 1},
                     {ChatWsStep::Kind::send_text, auth_ok}}});
  ChatWindowRig rig(false);
  CockpitLauncherUI& window = *rig.window;
  // Address and key are applied before the page is shown, because showing it is what starts the
  // client.
  test::enter_window_var(rig.root, "server_var", server.base_url());
  test::enter_window_var(rig.root, "api_key_var", "pilot-key");
  window._settings()._apply_settings();

  window.show_page("chat");
  ASSERT_TRUE(rig.pump_until([&] { return rig.chat().store().get(3) != nullptr; }));
  EXPECT_TRUE(rig.chat().has_older());
  window.show_page("flight");
  ASSERT_TRUE(rig.pump_until([&] { return rig.chat().store().get(5) != nullptr; }));
  // Message 3 came with the history while the page was open, so message 5 alone is unread.
  EXPECT_EQ(rig.chat().unread_count(), 1);
  EXPECT_TRUE(rig.chat().toast_visible());
  // A single message names its sender's callsign, where several give a count. The message text
  // itself, "new one", is not shown.
  EXPECT_EQ(test::window_var(rig.root, "pilot_chat_toast_detail_var"), "ABC123 \u00B7 New message");
  EXPECT_EQ(rig.desktop.count("flash:"), 1u);
  EXPECT_EQ(rig.desktop.count("sound"), 1u);
  EXPECT_EQ(test::window_var(rig.root, "chat_state_var"), "Connected");
  // A deleted message stays in the store with a mark, which is why get(5) can be followed without
  // a null check once the message has arrived.
  ASSERT_TRUE(rig.pump_until([&] { return rig.chat().store().get(5)->deleted; }));

  test::enter_window_var(rig.root, "api_key_var", "pilot-key-2");
  window._settings()._apply_settings();
  // Checked without running Tk first: the view has to empty inside the apply itself, not at some
  // later poll.
  EXPECT_EQ(rig.chat().store().size(), 0u);
  EXPECT_EQ(test::window_var(rig.root, "chat_feedback_var"), "Chat credentials changed; reconnecting with a new ticket.");
  // Watches the server and not the window. The connection count is tested first, so frames(1), the
  // second connection's list, is not asked for before that connection exists.
  ASSERT_TRUE(test::eventually([&] { return server.ws_connections() == 2 && server.frames(1).size() == 1; }));
  EXPECT_EQ(server.frames(1)[0], R"({"version":"pilot_chat_protocol_v1","type":"auth","ticket":"t-2"})");
  std::size_t tickets = 0;
  for (const auto& request : server.requests()) {
    // The counter is raised before the comparison, so the first ticket request must carry the old
    // key and the second the new one.
    if (request.target == "/api/flyvane/v2/chat/ticket") {
      ++tickets;
      EXPECT_EQ(request.header("X-API-Key"), tickets == 1 ? "pilot-key" : "pilot-key-2");
    }
  }
  EXPECT_EQ(tickets, 2u);
  // The worker reconnects without a new history page (its connection count starts again, its
  // first page stays loaded): the view fills from new messages.
  ASSERT_TRUE(rig.pump_until([&] { return test::window_var(rig.root, "chat_state_var") == "Connected"; }));

  // Good until the close below, which drops the client; the pointer must not be followed after
  // that.
  PilotChatClientPort* client = rig.chat().client();
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->worker_alive());
  window._close({WindowCloseReason::past_prompts});
  EXPECT_EQ(rig.chat().client(), nullptr);
}

TEST(ChatPageWindow, PicturesOfTheChatPageAndTheToast) {
  ChatWindowRig rig;
  CockpitLauncherUI& window = *rig.window;
  // A fixed size keeps the pictures comparable from run to run.
  rig.root.call({"wm", "geometry", ".", "1280x800+0+0"});
  window.show_page("chat");
  // Has to follow show_page(), which builds the client.
  auto& client = rig.clients.current();
  client.state = "CONNECTED";
  // One row for each look: with a callsign, without one, a direct note, and one that is deleted
  // further down.
  Json rows = Json::array({chat_message(41, "Anyone flying into EGLL tonight?", "Alpha Bravo", Json("ABC123")),
                           chat_message(42, "Yes, departing LFPG at 19:30 in the A320.", "Charlie Delta", Json(nullptr)),
                           chat_message(43, "Direct note for you", "Echo Foxtrot", Json("EFX9"), true),
                           chat_message(44, "removed text", "Golf Hotel", Json("GH1"))});
  client.events.push_back(test::state_event("CONNECTED"));
  // The cursor 41 is the lowest id in the rows, the point older messages would be fetched before.
  client.events.push_back(history_event(rows, true, Json(41)));
  client.events.push_back(test::chat_event("message.deleted", Json::parse(R"({"message_id":44})")));
  // The size is tested first, so message 44 is looked up once the history is in. Deleted or not,
  // it still counts towards the four.
  ASSERT_TRUE(rig.pump_until([&] { return rig.chat().store().size() == 4 && rig.chat().store().get(44)->deleted; }));
  rig.root.call({*rig.chat().widgets().composer, "insert", "1.0", "Wheels up in ten."});
  // The text was inserted by command and not typed, so the send button's state is brought up to
  // date by hand before the picture.
  rig.chat()._update_pilot_chat_send_state();
  const std::filesystem::path folder = FLYVANE_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  // Without both tools the test still runs its checks and just saves no picture.
  const bool tools = std::system("command -v xwd >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") == 0;
  const auto picture = [&](const std::string& name) {
    // Lets pending timers and redraws finish, so the capture shows the current state and not a
    // half-drawn window.
    test::run_tk_for(rig.root, 150);
    rig.root.call({"update"});
    if (!tools) return;
    const std::string stem = (folder / name).string();
    const std::string id = rig.root.call({"winfo", "id", "."});
    // The steps are chained, so a failing capture or conversion gives a nonzero result and fails
    // the expectation; the intermediate dump is removed only after the conversion worked.
    const std::string command = "xwd -silent -id " + id + " -out '" + stem + ".xwd' && convert '" + stem + ".xwd' '" +
                                stem + ".png' && rm -f '" + stem + ".xwd'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  };
  picture("chat_page_messages");
  // The toast appears for a message that arrives while another page is shown, so the page is left
  // before message 45 is queued.
  window.show_page("flight");
  client.events.push_back(created_event(chat_message(45, "Hello from the lounge", "India Juliet", Json("IJ77"))));
  ASSERT_TRUE(rig.pump_until([&] { return rig.chat().toast_visible(); }));
  picture("chat_toast");
}

}  // namespace
}  // namespace flyvane_v2::launcher
