// The About page: product, versions and the profile and paths texts the window refreshes,
// on a scrollable page. Tk thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace flyvane_v2::core {
struct LauncherSettings;
}

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class TkVariable;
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

// What the About page's room reads of the window. The content's two variable names are the
// profile and paths variables' own.
struct AboutPageContext {
  tk::Interp* tk = nullptr;
  // The window's kit, made by the first builder that needs it.
  std::function<WindowKit&()> kit{};
  AboutPageContent content;
  TkVariable* profile = nullptr;
  TkVariable* paths = nullptr;
  // The form's settings and the one profile name the window runs with.
  std::function<core::LauncherSettings()> form_settings{};
  std::function<std::string(const core::LauncherSettings&)> effective_profile_name{};
  // The settings and .env files the last load named.
  std::function<std::filesystem::path()> settings_path{};
  std::function<std::optional<std::filesystem::path>()> env_path{};
  std::filesystem::path config_dir;
};

class AboutPage {
 public:
  explicit AboutPage(AboutPageContext context) : context_(std::move(context)) {}

  // The page frame, unplaced, with its texts filled.
  std::string _build_about_page(const std::string& holder);
  void _refresh_about_page();

 private:
  AboutPageContext context_;
};

}  // namespace flyvane_v2::launcher
