// The chat side's context over a fake with the context's operations as member functions of
// the same names, so that a test or a benchmark states only what its fake answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/launcher/chat/pilot_chat_window.hpp"

namespace flyvane_v2::test {

template <class Fake>
launcher::PilotChatContext pilot_chat_context_of(Fake& fake) {
  return launcher::PilotChatContext{
      .append_log = [&fake](std::string_view message) { fake.append_log(message); },
      .collect_settings = [&fake] { return fake.collect_settings(); },
      .saved_settings = [&fake]() -> const core::LauncherSettings& { return fake.saved_settings(); },
      .chat_page_active = [&fake] { return fake.chat_page_active(); },
      .show_page = [&fake](const std::string& key) { fake.show_page(key); },
      .chat_nav_button = [&fake]() -> std::optional<std::string> { return fake.chat_nav_button(); },
      .window_shell = [&fake] { return fake.window_shell(); },
      .monotonic = [&fake] { return fake.monotonic(); },
  };
}

}  // namespace flyvane_v2::test
