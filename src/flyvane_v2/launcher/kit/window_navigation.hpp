// The window's sidebar (brand block, status card, one button per page) and its page area
// (header with the page title, seven stacked pages), in the native-frame form, and page
// switching. Tk thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class WindowKit;

// The Tk variables the status card shows.
struct SidebarVariables {
  std::string connection_status, selected_sim, selected_profile, api_status, setup_hint;
};

struct SidebarBrand {
  std::string product_name, app_version;
  std::optional<std::string> logo_image;
};

// Commands of the sidebar and header buttons; a button whose command is absent is shown
// disabled.
struct NavigationCommands {
  std::function<void()> show_faq, open_setup_wizard, open_buy_me_a_coffee;
  // What a page button does with its page key; absent: this navigation's own show_page. The
  // window's page switch has steps of its own before the page is raised (the Chat page's).
  std::function<void(const std::string&)> show_page;
};

class WindowNavigation {
 public:
  WindowNavigation(tk::Interp& interp, WindowKit& kit, std::string page_title_var);
  ~WindowNavigation();
  WindowNavigation(const WindowNavigation&) = delete;
  WindowNavigation& operator=(const WindowNavigation&) = delete;

  void build_sidebar(const std::string& parent, const SidebarVariables& vars, const SidebarBrand& brand,
                     const NavigationCommands& commands);
  // Builds the header and the page holder; answers the holder, into which the pages go.
  std::string build_page_area(const std::string& parent, const std::string& client_version,
                              const std::string& schema_version, const NavigationCommands& commands);
  // Stores a page built in the holder; `finish_pages` places them all and shows Flight.
  void add_page(const std::string& key, const std::string& frame);
  void finish_pages();

  // Raises the page, moves the wheel target to its canvas and recolours the page buttons;
  // an unknown key changes nothing.
  void show_page(const std::string& key);

  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& pages() const { return pages_; }
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& nav_buttons() const { return nav_buttons_; }
  [[nodiscard]] bool chat_page_active() const { return chat_page_active_; }
  // The key of the page shown; empty before the first show.
  [[nodiscard]] const std::string& active_page() const { return active_page_; }
  // Called with the key after every page show (the sidebar's buttons included).
  void on_page_shown(std::function<void(const std::string&)> hook) { page_shown_ = std::move(hook); }

  // How the sidebar fits its height: the full look; compact buttons; compact buttons and no
  // logo; compact buttons and no brand block. Chosen again whenever the sidebar or its status
  // card changes size.
  enum class SidebarFit { full, compact, no_logo, no_brand };
  [[nodiscard]] SidebarFit sidebar_fit() const { return sidebar_fit_; }

 private:
  std::string button_command(std::function<void()> fn);
  void fit_sidebar();
  void set_sidebar_fit(SidebarFit fit);

  tk::Interp* interp_;
  WindowKit* kit_;
  std::string page_title_var_;
  std::vector<std::pair<std::string, std::string>> pages_;
  std::vector<std::pair<std::string, std::string>> nav_buttons_;
  bool chat_page_active_ = false;
  std::string active_page_;
  std::function<void(const std::string&)> page_shown_;
  std::string sidebar_, sidebar_logo_, sidebar_fit_command_;
  std::vector<std::string> sidebar_brand_;  // the brand block and the separator below it
  std::vector<std::string> sidebar_buttons_;  // the page buttons, "FAQ" and "Preflight Assistant"
  SidebarFit sidebar_fit_ = SidebarFit::full;
};

}  // namespace flyvane_v2::launcher
