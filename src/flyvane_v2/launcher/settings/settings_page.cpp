// The Settings page: seven cards on one scrolling page, every input bound to a window
// variable; the commands are the window's apply, restore, privacy and preview operations.
#include <string>
#include <vector>

#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/settings/settings_window.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

std::string SettingsWindow::_build_settings_page(const std::string& parent) {
  auto& tk = *context_.tk;
  WindowKit& kit = kit_();
  const std::string card(core::CockpitLauncherConstants::COLOR_CARD),
      text_colour(core::CockpitLauncherConstants::COLOR_TEXT),
      bright(core::CockpitLauncherConstants::COLOR_TEXT_BRIGHT);

  const auto command = [this](std::function<void()> fn) {
    settings_page_commands_.push_back(context_.tk->add_command([fn = std::move(fn)](const std::vector<std::string>&) {
      fn();
      return std::string();
    }));
    return settings_page_commands_.back();
  };
  const auto grid = [&tk](const std::string& widget, int row, const std::string& pady) {
    tk.call({"grid", widget, "-row", std::to_string(row), "-column", "0", "-columnspan", "2", "-sticky", "w", "-pady",
             pady});
  };
  const auto pack_west = [&tk](const std::string& widget, std::vector<std::string> extra = {}) {
    std::vector<std::string> words{"pack", widget, "-anchor", "w"};
    words.insert(words.end(), extra.begin(), extra.end());
    tk.call(words);
  };
  // The checkbox look; `font` empty: Tk's own font and active colours.
  const auto checkbox = [&](const std::string& parent_body, const std::string& text, const TkVariable& var,
                            const std::string& font, std::function<void()> fn) {
    const std::string name = kit.child_name(parent_body, "check");
    std::vector<std::string> words{"checkbutton", name, "-text", text, "-variable", var.name(), "-bg", card, "-fg",
                                   bright, "-selectcolor", card};
    if (!font.empty()) {
      for (const std::string& word : {std::string("-activebackground"), card, std::string("-activeforeground"), bright,
                                      std::string("-font"), font}) {
        words.push_back(word);
      }
    }
    if (fn) {
      words.push_back("-command");
      words.push_back(command(std::move(fn)));
    }
    tk.call(words);
    return name;
  };
  const auto help = [&](const std::string& parent_body, const std::string& text, const std::string& wrap = "860") {
    const std::string name = kit.child_name(parent_body, "help");
    std::vector<std::string> words{"label", name, "-text", text, "-bg", card, "-fg", text_colour, "-font", kit.font(9),
                                   "-anchor", "w", "-justify", "left"};
    if (!wrap.empty()) {
      words.push_back("-wraplength");
      words.push_back(wrap);
    }
    tk.call(words);
    // Laid out, a help text wraps at its card's width: the fixed length passes a narrower card.
    if (!wrap.empty()) kit.register_wrap_label(name, 24);
    return name;
  };
  const auto var_label = [&](const std::string& parent_body, const TkVariable& var, const std::string& fg,
                             const std::string& font, const std::string& wrap) {
    const std::string name = kit.child_name(parent_body, "value");
    tk.call({"label", name, "-textvariable", var.name(), "-bg", card, "-fg", fg, "-font", font, "-anchor", "w",
             "-justify", "left", "-wraplength", wrap});
    kit.register_wrap_label(name, 24);
    return name;
  };

  const ScrollablePage page = kit.build_scrollable_page(parent);
  const auto new_card = [&](const std::string& title, bool last = false) {
    const CardWidgets made = kit.card(page.content, title);
    tk.call({"pack", made.card, "-fill", "x", "-pady", last ? "0" : "0 10"});
    return made.body;
  };

  // 1. Settings
  const std::string settings_body = new_card("Settings");
  (void)kit.labeled_entry(settings_body, 0, "Server URL", vars_.server_var.name());
  api_key_entry_ =
      kit.labeled_entry(settings_body, 1, "Pilot API Key", vars_.api_key_var.name(), EntryOptions{.show = "*"});
  if (context_.attach_entry_clipboard_shortcuts) context_.attach_entry_clipboard_shortcuts(*api_key_entry_);
  const std::string paste_hint = kit.child_name(settings_body, "hint");
  tk.call({"label", paste_hint, "-text", "Paste with Ctrl+V or right-click -> Paste.", "-bg", card, "-fg", "#5A6F84",
           "-font", kit.font(9), "-anchor", "w", "-justify", "left"});
  grid(paste_hint, 2, "0 4");
  if (advanced_()) {
    std::vector<std::string> modes(core::SIM_MODE_OPTIONS.begin(), core::SIM_MODE_OPTIONS.end());
    (void)kit.labeled_combo(settings_body, 3, "Simulator mode", vars_.sim_mode_var.name(), modes, true);
  } else {
    (void)kit.labeled_entry(settings_body, 3, "Simulator source", vars_.sim_mode_var.name(),
                            EntryOptions{.readonly = true, .show = std::nullopt});
  }
  const std::string actions = kit.child_name(settings_body, "actions");
  tk.call({"frame", actions, "-bg", card});
  // Across the card, so that the four buttons wrap onto a new line where it is narrow.
  tk.call({"grid", actions, "-row", "4", "-column", "0", "-columnspan", "2", "-sticky", "ew", "-pady", "8 2"});
  std::vector<std::string> buttons{kit.button(actions, "Apply", [this] { _apply_settings(); }, {.accent = true})};
  buttons.push_back(kit.button(actions, "Save + Apply", [this] { _apply_settings(true); }));
  buttons.push_back(kit.button(actions, "Restore Saved", [this] { _restore_saved_settings(); }));
  buttons.push_back(kit.button(actions, "Preflight Assistant", [this] {
    if (context_.open_setup_wizard) context_.open_setup_wizard();
  }));
  kit.register_flow_row(actions, std::move(buttons));
  grid(checkbox(settings_body, "Share diagnostic flight telemetry", vars_.diagnostic_telemetry_enabled_var,
                kit.font(9), nullptr),
       5, "10 2");
  grid(help(settings_body,
            "Sends simulator navigation data and bounded airport/runway geometry used to improve aircraft, "
            "navigation, and runway compatibility. Does not affect your flight score. No API keys or passwords are "
            "included; you can disable it here."),
       6, "0 4");
  grid(checkbox(settings_body, "Aircraft compatibility diagnostics", vars_.sensor_audit_enabled_var, kit.font(9),
                [this] { _persist_sensor_audit_preference(); }),
       7, "10 2");
  grid(help(settings_body,
            "Sends aircraft and simulator identity, catalogued sensor names, value changes, timing/freshness, client "
            "version, and flight ID to improve addon compatibility. It does not affect flight scoring. It does not "
            "send API keys, passwords, arbitrary files, Windows user paths, browser data, SimBrief credentials, or "
            "environment dumps."),
       8, "0 4");

  // 2. Chat notifications
  const std::string chat_body = new_card("Chat notifications");
  pack_west(checkbox(chat_body, "Visual notification", vars_.pilot_chat_visual_notifications_var, kit.font(10),
                     [this] { on_pilot_chat_notification_settings_changed_(); }));
  pack_west(checkbox(chat_body, "Sound", vars_.pilot_chat_sound_notifications_var, kit.font(10),
                     [this] { on_pilot_chat_notification_settings_changed_(); }),
            {"-pady", "3 0"});

  // 3. Flight forensic diagnostics (optional)
  const std::string forensic_body = new_card("Flight forensic diagnostics (optional)");
  pack_west(checkbox(forensic_body, "Allow bounded flight source diagnostics", vars_.forensic_enabled_var, {},
                     [this] { _on_forensic_preference(); }));
  const std::string forensic_text = kit.child_name(forensic_body, "text");
  tk.call({"label", forensic_text, "-text",
           "Raw flight signals: 30 days. Compact diagnostics: 90 days. Only your flights and authorized admins. "
           "Export/delete from your flight diagnostics page. Full Support Bundle is manual. Disable here at any time.",
           "-wraplength", "860", "-justify", "left", "-bg", card, "-fg", text_colour});
  kit.register_wrap_label(forensic_text, 24);
  pack_west(forensic_text);

  // 4. Passenger reactions
  const std::string reactions_body = new_card("Passenger reactions");
  pack_west(checkbox(reactions_body, "Enable local passenger reactions (default: off)",
                     vars_.passenger_reactions_enabled_var, kit.font(10),
                     [this] { _on_passenger_reaction_settings_changed(); }));
  const std::string reactions_help = kit.child_name(reactions_body, "help");
  tk.call({"label", reactions_help, "-text",
           "Confirmed local landing: applause below 230 fpm AND 1.25 G; otherwise comic reaction. Missing metrics "
           "stay silent. This does not affect Score/SOP.",
           "-bg", card, "-fg", text_colour, "-font", kit.font(9), "-justify", "left", "-wraplength", "850"});
  kit.register_wrap_label(reactions_help, 24);
  pack_west(reactions_help, {"-pady", "3 5"});
  const std::string volume = kit.child_name(reactions_body, "volume");
  tk.call({"scale", volume, "-from", "0", "-to", "100", "-orient", "horizontal", "-label", "Volume (%)", "-variable",
           vars_.passenger_reactions_volume_var.name(), "-bg", card, "-fg", bright, "-highlightthickness", "0"});
  pack_west(volume, {"-fill", "x"});
  const std::string previews = kit.child_name(reactions_body, "previews");
  tk.call({"frame", previews, "-bg", card});
  pack_west(previews);
  tk.call({"pack", kit.button(previews, "Preview applause", [this] { _preview_passenger_reaction("POSITIVE"); }),
           "-side", "left"});
  tk.call({"pack", kit.button(previews, "Preview reaction", [this] { _preview_passenger_reaction("NEGATIVE"); }),
           "-side", "left", "-padx", "8 0"});
  tk.call({"pack", kit.button(previews, "Stop sound", [this] { _stop_passenger_reaction(); }), "-side", "left",
           "-padx", "8 0"});

  // 5. Window Frame
  const std::string frame_body = new_card("Window Frame");
  pack_west(checkbox(frame_body, "Use native Windows frame", vars_.native_window_frame_var, kit.font(10), nullptr));
  pack_west(help(frame_body, "Save + Apply, then restart Flyvane. Startup recovery: --native-window-frame", {}),
            {"-pady", "4 0"});

  // 6. Client Updates
  const std::string updates_body = new_card("Client Updates");
  std::vector<std::string> channels(core::UPDATE_CHANNEL_OPTIONS.begin(), core::UPDATE_CHANNEL_OPTIONS.end());
  (void)kit.labeled_combo(updates_body, 0, "Update channel", vars_.update_channel_var.name(), channels, true);
  const std::string prerelease = kit.child_name(updates_body, "prerelease");
  tk.call({"frame", prerelease, "-bg", card});
  grid(prerelease, 1, "4 4");
  pack_west(checkbox(prerelease, "Allow prerelease", vars_.allow_prerelease_var, kit.font(9), nullptr));
  grid(help(updates_body, "Updates are checked and installed automatically when Flyvane starts."), 2, "2 4");
  grid(var_label(updates_body, vars_.update_version_var, bright, kit.font(10, "bold"), "860"), 3, "4 2");
  grid(var_label(updates_body, vars_.update_status_var, text_colour, kit.font(9), "860"), 4, "2 2");
  grid(var_label(updates_body, vars_.update_notes_var, text_colour, kit.font(9), "860"), 5, "2 2");

  // 7. Runtime Config
  const std::string config_body = new_card("Runtime Config", true);
  const std::string config_hint = kit.child_name(config_body, "hint");
  tk.call({"label", config_hint, "-textvariable", vars_.config_hint_var.name(), "-bg", card, "-fg", text_colour,
           "-font", kit.font(9), "-wraplength", "890", "-justify", "left"});
  kit.register_wrap_label(config_hint, 24);
  pack_west(config_hint);
  return page.page;
}

}  // namespace flyvane_v2::launcher
