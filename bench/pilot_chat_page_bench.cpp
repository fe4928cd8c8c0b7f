// The Chat page's steady costs for `scripts/bench --instructions` (under Xvfb): a chat poll
// that finds no event beside the bare timer re-arm through the Tk layer it always makes
// (target: at most 1.5 times), and a rebuild of the message list for a full store beside one
// a tenth its size (target: at most 12 times, the list staying linear in its cards). Each
// loop runs in a function of its own so callgrind counts it alone; prints the items done.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/chat/pilot_chat_window.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/dialogs.hpp"
#include "flyvane_v2/tk/tk.hpp"
#include "support/pilot_chat_context.hpp"

namespace {

using namespace flyvane_v2;

// A client whose worker lives and that has nothing to say.
class IdleClient final : public launcher::PilotChatClientPort {
 public:
  [[nodiscard]] std::string state() const override { return "CONNECTED"; }
  [[nodiscard]] bool muted() const override { return false; }
  [[nodiscard]] bool worker_alive() const override { return true; }
  bool start() override { return true; }
  bool stop(double) override { return true; }
  bool update_configuration(std::string_view, std::string_view) override { return true; }
  [[nodiscard]] core::ChatSendResult send_message(const Json&) override { return {}; }
  bool load_older(const Json&) override { return false; }
  bool report_message(const Json&) override { return false; }
  // An empty batch leaves the drain no event to apply, so the counted polls hold just the page's
  // fixed work per poll.
  [[nodiscard]] std::vector<core::ChatEvent> poll_events(std::int64_t) override { return {}; }
};

// The least a window has to answer for the chat page's context: the page counts as active, there
// is no shell or navigation button, and logging and page changes do nothing.
struct Host {
  core::LauncherSettings settings;
  void append_log(std::string_view) {}
  [[nodiscard]] core::LauncherSettings collect_settings() { return settings; }
  [[nodiscard]] const core::LauncherSettings& saved_settings() const { return settings; }
  [[nodiscard]] bool chat_page_active() const { return true; }
  void show_page(const std::string&) {}
  [[nodiscard]] std::optional<std::string> chat_nav_button() const { return std::nullopt; }
  [[nodiscard]] launcher::WindowShell* window_shell() { return nullptr; }
  [[nodiscard]] double monotonic() { return 0.0; }
};

// Member order matters. The kit and the dialogs are built from root, so root comes first; chat
// comes last and is therefore destroyed first, while everything its wiring points at still exists.
struct Rig {
  tk::Interp root;
  launcher::WindowKit kit{root};
  tk::ModalDialogs dialogs{root};
  Host host;
  std::unique_ptr<launcher::PilotChatWindow> chat;
  Rig() {
    root.call({"namespace", "eval", "::bench", ""});
    // The namespace has to exist before this loop, since Tcl refuses to set a variable in a
    // namespace that was never created. The same six names go into the wiring below.
    for (const char* name : {"::bench::s", "::bench::f", "::bench::c", "::bench::t", "::bench::v", "::bench::n"}) {
      root.set_var(name, "1");
    }
    // The wiring takes the addresses of this Rig's own members, so a Rig must stay where it was
    // constructed.
    launcher::PilotChatWiring wiring{&root, &kit, &dialogs, test::pilot_chat_context_of(host),
                                     {"::bench::s", "::bench::f", "::bench::c", "::bench::t", "::bench::v", "::bench::n"},
                                     [](const std::string&, const std::string&) {
                                       return std::unique_ptr<launcher::PilotChatClientPort>(std::make_unique<IdleClient>());
                                     },
                                     {}};
    chat = std::make_unique<launcher::PilotChatWindow>(std::move(wiring));
    root.call({"pack", chat->_build_chat_page("."), "-fill", "both", "-expand", "1"});
    chat->_start_pilot_chat();
    // Lets Tk work off its pending events and layout now, so that this one-time work does not land
    // in the first counted loop.
    root.call({"update"});
  }
  // Replaces the store's content with messages numbered from 1 to count. Every seventh is direct:
  // a count of 20 makes 7 and 14 direct.
  void fill(std::int64_t count) {
    chat->store().clear();
    for (std::int64_t id = 1; id <= count; ++id) {
      Json message = Json::object();
      message["id"] = id;
      message["room_code"] = "pilot_lounge";
      message["author"] = Json::object({{"display_name", "Alpha Bravo"}, {"callsign", "ABC123"}, {"avatar_initials", "AB"}});
      message["deleted"] = false;
      message["text"] = "Departing LFPG at 19:30 in the A320, anyone for EGLL?";
      message["created_at"] = "2024-03-05T12:07:00Z";
      message["direct"] = id % 7 == 0;
      (void)chat->store().upsert(core::ChatMessage::from_payload(message));
    }
  }
};

// Shared by the poll loop and the bare timer loop, so their totals can be compared without
// scaling.
constexpr int kPolls = 2000;

}  // namespace

extern "C" [[gnu::noinline]] std::size_t probe_chat_poll_idle(Rig& rig) {
  for (int i = 0; i < kPolls; ++i) rig.chat->_drain_pilot_chat_events();
  return kPolls;
}

// The callback is empty and the id is kept, so the count is the cost of arming a timer and storing
// its id.
extern "C" [[gnu::noinline]] std::size_t probe_tk_timer_rearm(Rig& rig, std::optional<std::string>& job) {
  for (int i = 0; i < kPolls; ++i) job = rig.root.after(100, [] {});
  return kPolls;
}

// Counts cards, not rounds: a store of 30 messages drawn 20 times gives 600 items.
extern "C" [[gnu::noinline]] std::size_t probe_chat_render(Rig& rig, int rounds) {
  for (int i = 0; i < rounds; ++i) rig.chat->_render_pilot_chat_messages(false);
  return static_cast<std::size_t>(rounds) * rig.chat->store().size();
}

int main(int argc, char** argv) {
  const char* loop = argc > 1 ? argv[1] : "chat_poll_idle";
  Rig rig;
  std::size_t items = 0;
  if (std::strcmp(loop, "chat_poll_idle") == 0) {
    rig.chat->_drain_pilot_chat_events();  // warm
    items = probe_chat_poll_idle(rig);
  } else if (std::strcmp(loop, "tk_timer_rearm") == 0) {
    // Armed once before the loop, so job already holds an id when counting starts.
    std::optional<std::string> job = rig.root.after(100, [] {});
    items = probe_tk_timer_rearm(rig, job);
  } else if (std::strcmp(loop, "chat_render_full") == 0 || std::strcmp(loop, "chat_render_tenth") == 0) {
    rig.fill(std::strcmp(loop, "chat_render_full") == 0 ? core::MESSAGE_CACHE_MAX : core::MESSAGE_CACHE_MAX / 10);
    rig.chat->_render_pilot_chat_messages(false);  // warm
    // Ten times the rounds for a tenth of the messages draws about the same number of cards in
    // both cases.
    items = probe_chat_render(rig, std::strcmp(loop, "chat_render_full") == 0 ? 2 : 20);
  } else {
    std::fprintf(stderr, "unknown loop %s\n", loop);
    return 2;
  }
  std::printf("%zu\n", items);
  return 0;
}
