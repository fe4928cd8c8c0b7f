// The log panel on its own: a real Tk root and kit, and a context whose clocks, root-alive
// mark and display the test holds. The lines' own rules are the window's log panel tests'
// business; here it is when the panel queues its one flush, and what it takes from its context.
#include "flyvane_v2/launcher/pages/log_panel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

struct Room {
  tk::Interp tk;
  std::unique_ptr<WindowKit> kit;
  double mono = 100.0;
  bool display_lost = false;
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  LogPanel panel{LogPanelContext{
      .tk = &tk,
      .kit = [this]() -> WindowKit& {
        if (!kit) kit = std::make_unique<WindowKit>(tk);
        return *kit;
      },
      .monotonic_clock = [this] { return mono; },
      .wall_clock = [] { return iso_time::from_unix_seconds(1766150000.0); },  // 13:13:20Z
      .ui_alive = [this] { return alive; },
      .display_lost = [this] { return display_lost; },
  }};

  Room() {
    tk.call({"frame", ".holder"});
    (void)panel._build_logs_page(".holder");
  }
  // Each shown line ends with its line feed.
  [[nodiscard]] std::string widget_text() { return tk.call({*panel.log_text(), "get", "1.0", "end-1c"}); }
};

TEST(LogPanelRoom, OneFlushPerPassTakesTheLinesWithTheContextsTime) {
  Room r;
  r.panel.append_log("first");
  r.panel.append_log("second");
  EXPECT_EQ(r.panel._pending_logs(), (std::vector<std::string>{"[13:13:20Z] first", "[13:13:20Z] second"}));
  EXPECT_EQ(r.widget_text(), "");
  r.tk.process_pending();
  EXPECT_TRUE(r.panel._pending_logs().empty());
  EXPECT_EQ(r.widget_text(), "[13:13:20Z] first\n[13:13:20Z] second\n");
}

// A flush queued before the root's mark cleared does nothing; without the display no flush is
// queued at all. Either way the lines stay in the log text.
TEST(LogPanelRoom, NoFlushOnceTheRootIsGoingOrTheDisplayIsLost) {
  {
    Room r;
    r.panel.append_log("queued");
    r.alive->store(false);
    r.tk.process_pending();
    EXPECT_EQ(r.widget_text(), "");
    EXPECT_EQ(r.panel._current_log_text(), "[13:13:20Z] queued");
  }
  Room r;
  r.display_lost = true;
  r.panel.append_log("held");
  r.display_lost = false;
  r.tk.process_pending();
  EXPECT_EQ(r.widget_text(), "");
  EXPECT_EQ(r.panel._pending_logs(), (std::vector<std::string>{"[13:13:20Z] held"}));
  r.panel._flush_pending_logs();
  EXPECT_EQ(r.widget_text(), "[13:13:20Z] held\n");
}

}  // namespace
}  // namespace flyvane_v2::launcher
