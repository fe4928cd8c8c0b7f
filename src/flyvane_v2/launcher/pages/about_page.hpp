// The About page: product, versions and the profile and paths texts the window refreshes,
// on a scrollable page. Tk thread only.
#pragma once

#include <functional>
#include <string>

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class WindowKit;

struct AboutPageContent {
  std::string product_name, app_version, client_version, schema_version;
  std::string profile_var, paths_var;  // Tk variable names
  std::function<void()> open_setup_wizard;  // the "Preflight Assistant" button; absent: disabled
  std::function<void()> open_diagnostics;   // the "Diagnostics" button; absent: disabled
  std::function<void()> open_support;       // the "Support" button; absent: disabled
  std::function<void()> send_support_bundle;  // the "Send Support Bundle" button; absent: disabled
  // Handed the Send Support Bundle button right after it is placed.
  std::function<void(const std::string& button)> register_send_support_bundle;
};

// Both answer the page frame, not placed.
std::string build_about_page(tk::Interp& tk, WindowKit& kit, const std::string& holder,
                             const AboutPageContent& content);
std::string build_placeholder_page(tk::Interp& tk, WindowKit& kit, const std::string& holder, const std::string& title);

}  // namespace flyvane_v2::launcher
