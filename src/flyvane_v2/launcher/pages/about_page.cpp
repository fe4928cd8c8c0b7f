/*
 * Builds a scrollable page of three cards by issuing Tk commands, and fills the two texts on it
 * that change. Fixed texts are written into their labels on creation, while the profile and paths
 * labels follow Tk variables by name, so a refresh only sets those variables and touches no
 * widget. Building the page through the class runs a refresh straight after, and later refreshes
 * can be repeated freely. The pointers and functions that the class reads from its context are
 * used without a check, so they must be set beforehand.
 */
#include "flyvane_v2/launcher/pages/about_page.hpp"

#include <vector>

#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/launcher/kit/tk_variable.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

using AboutPalette = core::CockpitLauncherConstants;

// A label on the card colour, packed anchored west; `var` names a Tk variable to follow.
std::string about_label(tk::Interp& tk, WindowKit& kit, const std::string& parent, const std::string& text,
                        const std::string& var, std::string_view colour, const std::string& font, const char* pady) {
  const std::string name = kit.child_name(parent, "label");
  // A label takes either a fixed text or a variable, not both: when `var` is given, `text` is
  // ignored.
  tk.call({"label", name, var.empty() ? "-text" : "-textvariable", var.empty() ? text : var, "-bg",
           std::string(AboutPalette::COLOR_CARD), "-fg", std::string(colour), "-font", font, "-justify", "left",
           "-anchor", "w", "-wraplength", "860"});
  // Tk reads a two-number -pady as the space above and below, so "0 4" leaves 0 above and 4 below;
  // a single number applies to both sides.
  tk.call({"pack", name, "-fill", "x", "-pady", pady});
  kit.register_wrap_label(name, 24);
  return name;
}

}  // namespace

std::string build_about_page(tk::Interp& tk, WindowKit& kit, const std::string& holder,
                             const AboutPageContent& content) {
  // The kit answers two names: the cards go into `content`, while `page` is the outer frame handed
  // back to the caller.
  const ScrollablePage page = kit.build_scrollable_page(holder);
  const std::string bright(AboutPalette::COLOR_TEXT_BRIGHT), text(AboutPalette::COLOR_TEXT);
  const CardWidgets product = kit.card(page.content, content.product_name);
  tk.call({"pack", product.card, "-fill", "x", "-pady", "0 10"});
  about_label(tk, kit, product.body, "Version " + content.app_version, {}, bright, kit.font(11, "bold"), "0 4");
  about_label(tk, kit, product.body, "Client: " + content.client_version + "   Schema: " + content.schema_version, {},
              text, kit.font(10), "0 4");
  about_label(tk, kit, product.body,
              "A flight-tracking client for flight-simulator pilots: it follows your flight from the simulator, "
              "scores it against standard operating procedures and reports it to your pilot dashboard.",
              {}, text, kit.font(10), "4 0");
  const std::string actions = kit.child_name(product.body, "actions");
  tk.call({"frame", actions, "-bg", std::string(AboutPalette::COLOR_CARD)});
  tk.call({"pack", actions, "-fill", "x", "-pady", "8 0"});
  // The buttons are created here but not packed; the flow row registered below receives them in
  // this order.
  std::vector<std::string> buttons{kit.button(actions, "Preflight Assistant", content.open_setup_wizard)};
  buttons.push_back(kit.button(actions, "Diagnostics", content.open_diagnostics));
  buttons.push_back(kit.button(actions, "Support", content.open_support));
  // The name is kept in its own variable because the list is moved into the flow row before the
  // registration callback needs it.
  const std::string send = kit.button(actions, "Send Support Bundle", content.send_support_bundle, {.danger = true});
  buttons.push_back(send);
  // Four buttons pass the card's edge in a narrow window: they wrap onto a new line.
  kit.register_flow_row(actions, std::move(buttons));
  if (content.register_send_support_bundle) content.register_send_support_bundle(send);

  const CardWidgets profile = kit.card(page.content, "Aircraft Profile");
  tk.call({"pack", profile.card, "-fill", "x", "-pady", "0 10"});
  // The text is left empty because the label shows whatever the variable holds, including a value
  // set after the page was built.
  about_label(tk, kit, profile.body, {}, content.profile_var, bright, kit.font(10), "0");

  const CardWidgets paths = kit.card(page.content, "Paths");
  tk.call({"pack", paths.card, "-fill", "x"});
  about_label(tk, kit, paths.body, {}, content.paths_var, text, kit.font(10), "0");
  return page.page;
}

// The kit is fetched at build time, not at construction, and the refresh then gives the new labels
// their first texts.
std::string AboutPage::_build_about_page(const std::string& holder) {
  const std::string page = build_about_page(*context_.tk, context_.kit(), holder, context_.content);
  _refresh_about_page();
  return page;
}

void AboutPage::_refresh_about_page() {
  // The settings are read once, so the four lines of the profile text describe the same moment.
  const core::LauncherSettings s = context_.form_settings();
  // The profile the window runs with, the same name the sensor pages and the flight take:
  // "default" while AUTO has chosen no source, never the simulator mode's word.
  const std::string profile = context_.effective_profile_name(s);
  // Each text is set as one string with line breaks, so a label changes as a whole.
  context_.profile->set("Telemetry source: " + s.sim_mode + "\nActive profile: " + profile +
                        "\nFallback category: " + s.fallback_category + "\nFlight mode: " + s.flight_mode);
  const std::optional<std::filesystem::path> env_path = context_.env_path();
  // An absent .env path and an empty one both read "not found". The update log's path is worked
  // out from the config directory, with no test here that the file exists.
  context_.paths->set("Settings file: " + context_.settings_path().string() +
                      "\n.env: " + (env_path && !env_path->empty() ? env_path->string() : std::string("not found")) +
                      "\nUpdate log: " + core::update_log_path(context_.config_dir).string());
}

}  // namespace flyvane_v2::launcher
