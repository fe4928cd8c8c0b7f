// The main window's root configuration, theme styles and layout: title, size and place,
// the saved maximised state, the close handler, the pictures, then the EFB frame tree with
// the sidebar, the page area and the seven stacked pages.
#include <algorithm>
#include <cstdlib>

#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/pages/about_page.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/kit/efb_layout.hpp"
#include "flyvane_v2/launcher/kit/window_images.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/kit/window_layout.hpp"
#include "flyvane_v2/launcher/kit/window_navigation.hpp"

namespace flyvane_v2::launcher {
namespace {

// Asks Tk for a measure of the root window or its screen and returns at least 1. Text that does
// not start with a number reads as 0 and is raised to 1, so the size calculations never see a zero
// or negative screen: "1920" gives 1920, "" gives 1.
int root_metric(tk::Interp& tk, const char* what) {
  return std::max(1, static_cast<int>(std::strtol(tk.call({"winfo", what, "."}).c_str(), nullptr, 10)));
}

// Settings keep 64-bit values, so they are limited before the narrowing to int. A stored
// 5000000000 becomes 1000000 and does not wrap to some unrelated number. Negative values pass,
// since a window may lie left of or above the origin.
int saved_metric(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, -1'000'000, 1'000'000));
}

// A negative offset keeps its sign after the "+": Tk reads it as a place left of or above
// the screen's edge, not as an offset from the far edge.
std::string window_geometry_text(int width, int height, int x, int y) {
  // A window of 1140 by 760 at x -200 and y 40 gives "1140x760+-200+40".
  return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

}  // namespace

// Sets up the root before any widget is built. The settings and the window frame must be at hand,
// and the step has to come before _build_layout, which uses the pictures loaded here and asks
// whether the custom shell became active. It can run again on the same root, because the close
// command is kept and reused.
void CockpitLauncherUI::_configure_window() {
  auto& tk = *root_;
  tk.call({"wm", "title", ".", context_.product_name});
  const int screen_w = root_metric(tk, "screenwidth");
  const int screen_h = root_metric(tk, "screenheight");
  // The geometry computed from the screen serves twice: as the alternative to the saved one, and
  // as the source of the minimum size below.
  const StartupGeometry adaptive = compute_startup_geometry(screen_w, screen_h);
  WindowGeometry window = resolve_saved_window_geometry(
      screen_w, screen_h, WindowGeometry{adaptive.width, adaptive.height, adaptive.x, adaptive.y},
      WindowGeometry{saved_metric(_settings().current_settings().window_width),
                     saved_metric(_settings().current_settings().window_height),
                     saved_metric(_settings().current_settings().window_x),
                     saved_metric(_settings().current_settings().window_y)});
  // Only the custom shell uses the tablet fit. It starts from the geometry just resolved, not from
  // the raw settings.
  if (shell_.custom_window_shell_requested) window = _fit_tablet_startup_geometry(screen_w, screen_h, adaptive, window);
  tk.call({"wm", "geometry", ".", window_geometry_text(window.width, window.height, window.x, window.y)});
  tk.call({"wm", "minsize", ".", std::to_string(adaptive.min_width), std::to_string(adaptive.min_height)});
  // The same pair that Tk was given is kept for the window frame, which reads it through its
  // minimum_size callback.
  shell_.minimum_size = {adaptive.min_width, adaptive.min_height};
  tk.call({"wm", "resizable", ".", "1", "1"});
  tk.call({".", "configure", "-bg", std::string(COLOR_BG)});

  // With the native shell the saved maximised flag is enough. With the custom shell it counts only
  // if a tablet geometry was saved too: maximised true and tablet geometry false opens the window
  // at its normal size.
  const bool preserve_saved_maximized =
      _settings().current_settings().window_maximized &&
      (!shell_.custom_window_shell_requested || _settings().current_settings().tablet_window_geometry_saved);
  if (preserve_saved_maximized) {
    // On X11 "zoomed" is a window attribute, not a state.
    try {
      tk.call({"wm", "attributes", ".", "-zoomed", "1"});
    } catch (const tk::TclError&) {
      // Where Tk refuses the attribute, the window is given the whole screen instead, for example
      // "1920x1080+0+0". This replaces the geometry set above.
      tk.call({"wm", "geometry", ".", std::to_string(screen_w) + "x" + std::to_string(screen_h) + "+0+0"});
    }
  }

  // The Tcl command is registered once and its name is kept, so configuring the window again does
  // not add another command for the same handler.
  if (!close_command_) {
    close_command_ = tk.add_command([this](const std::vector<std::string>&) {
      _on_close();
      return std::string();
    });
  }
  // Setting this protocol replaces Tk's own answer to the close button, which would destroy the
  // window at once. The decision now lies with _on_close.
  tk.call({"wm", "protocol", ".", "WM_DELETE_WINDOW", *close_command_});

  // A picture whose path cannot be resolved is skipped, and start-up goes on. Both are loaded now
  // because _build_layout takes the background and logo names while it creates its widgets.
  if (const auto path = core::resolve_launcher_background_path()) shell_.images.load_background(tk, *path);
  if (const auto path = core::resolve_launcher_logo_path()) shell_.images.load_logo(tk, *path);
  // Comes last, when the title, geometry, minimum size and close handler are in place. It is
  // called with false as well, so the frame learns of both choices.
  shell_.frame->_activate_custom_window_shell(shell_.custom_window_shell_requested);
}

// Fits a start-up rectangle for the custom shell. The saved argument is the geometry already
// resolved by _configure_window, which may therefore differ from the values in the settings.
WindowGeometry CockpitLauncherUI::_fit_tablet_startup_geometry(int screen_w, int screen_h,
                                                               const StartupGeometry& adaptive,
                                                               const WindowGeometry& saved) {
  TkShellRoot shell_root(*root_);
  // The monitor is looked up by the window's top-left corner, so the work area is that of the
  // screen the window is about to open on and not simply the primary one. If none is found, the
  // empty value is handed to the fit as it is.
  const std::optional<WindowRect> work_area =
      core::monitor_work_area_for_tk(&shell_root, core::ScreenPoint{saved.x, saved.y});
  // The fit gets the resolved rectangle, the screen-based one, the minimum size and the scale
  // together, along with the flag telling whether the settings hold a geometry saved for this
  // shell.
  const core::StartupGeometry4 fitted = core::fit_tablet_startup_geometry({
      .screen_w = screen_w,
      .screen_h = screen_h,
      .current = {saved.width, saved.height, saved.x, saved.y},
      .adaptive = {adaptive.width, adaptive.height, adaptive.x, adaptive.y},
      .aspect_ratio = TABLET_FRAME_ASPECT_RATIO,
      .minimum_size = {adaptive.min_width, adaptive.min_height},
      .work_area = work_area,
      .preferred_logical_size = std::pair{1140, 760},
      .ui_scale = core::tk_logical_scale(&shell_root),
      .persisted_tablet_geometry = _settings().current_settings().tablet_window_geometry_saved,
  });
  return WindowGeometry{fitted.width, fitted.height, fitted.x, fitted.y};
}

// The kit is created here or in _build_layout, whichever runs first, and both use the same object.
// The styles themselves are set only here.
void CockpitLauncherUI::_configure_styles() {
  if (!window_kit_) window_kit_ = std::make_unique<WindowKit>(*root_);
  window_kit_->configure_styles();
}

// Builds the window from the outside in: layout frames, title bar, sidebar, page area, pages. Each
// step needs widget paths returned by the one before. The pictures must be loaded and the shell
// choice made beforehand, both of which _configure_window does.
void CockpitLauncherUI::_build_layout() {
  if (!window_kit_) window_kit_ = std::make_unique<WindowKit>(*root_);
  efb_layout_ = std::make_unique<EfbLayout>(*root_, ".", shell_.images.background_image());
  WindowFrame& frame = *shell_.frame;
  if (frame._custom_window_shell_active()) {
    // The viewport has to be set before build, which creates the frames. The callbacks refer to
    // the window frame object itself, so they stay valid after this function returns, for as long
    // as that object lives.
    efb_layout_->use_tablet_viewport(
        [&frame] { return frame._window_shell_metrics(); },
        [&frame](const TabletViewportLayout& layout) { frame._update_shell_hit_test_regions(layout); });
  }
  const EfbFrames& frames = efb_layout_->build();
  if (frame._custom_window_shell_active()) {
    // The title bar is made before the content is packed, because Tk hands out space in packing
    // order and the content takes all that is left.
    frame._build_custom_titlebar(frames.screen_root);
    // The pages go below the title bar and its divider.
    root_->call({"pack", frames.content_root, "-side", "top", "-fill", "both", "-expand", "1"});
  }
  window_navigation_ = std::make_unique<WindowNavigation>(*root_, *window_kit_, vars_.page_title_var.name());
  // One set of commands serves both the sidebar and the page area. The lambdas fetch their target
  // when used, so the wizard and support objects need not exist yet.
  NavigationCommands commands;
  commands.open_setup_wizard = [this] { _preflight()._open_setup_wizard(); };
  commands.show_faq = [this] { _support()._show_faq_dialog(); };
  commands.open_buy_me_a_coffee = [this] { (void)_support()._open_buy_me_a_coffee(); };
  commands.show_page = [this](const std::string& key) { show_page(key); };
  // The sidebar gets the names of Tk variables and not their texts, so its labels follow later
  // changes without being rebuilt.
  window_navigation_->build_sidebar(
      frames.sidebar,
      SidebarVariables{vars_.connection_status_var.name(), vars_.selected_sim_var.name(),
                       vars_.selected_profile_var.name(), vars_.api_status_var.name(), vars_.setup_hint_var.name()},
      SidebarBrand{context_.product_name, context_.app_version, shell_.images.logo_image()}, commands);
  const std::string holder = window_navigation_->build_page_area(frames.content, context_.client_version,
                                                                context_.payload_schema_version, commands);
  // All pages are created now, in the order of NAV_PAGES, and showing a page later only switches
  // between them. The page area must exist first, since its holder is the parent of each page.
  for (const auto& [key, label] : NAV_PAGES) window_navigation_->add_page(std::string(key), _build_page(key, holder));
  _pilot_chat()._build_pilot_chat_toast(holder);
  window_navigation_->finish_pages();
  // A newly built window counts as not showing the chat, whatever an earlier window on the same
  // root had left in the flag. From here on show_page keeps it up to date.
  pilot_chat_page_active_ = false;
  // The sensor views are drawn only while they are shown: a page shown is drawn at once.
  window_navigation_->on_page_shown([this](const std::string& key) {
    // Two pages share one views object, so both keys lead to the same call; the object can learn
    // which of them is visible through its page_shown callback.
    if (key == "sensors" || key == "fenix_debug") _sensor_views()._render_shown_sensor_views();
    if (key == "logs") _log_panel()._logs_page_shown();
  });
}

// Returns the Tk path of the new page, which _build_layout hands to the navigation. A key without
// a builder of its own still gives a page, so an entry can be added to NAV_PAGES before its
// builder exists.
std::string CockpitLauncherUI::_build_page(std::string_view key, const std::string& holder) {
  // Page builders plug in here, one line per page: `if (key == "about") return _about_page()._build_about_page(holder);`
  if (key == "flight") return _flight_page()._build_flight_page(holder);
  if (key == "logs") return _log_panel()._build_logs_page(holder);
  if (key == "about") return _about_page()._build_about_page(holder);
  if (key == "settings") return _settings()._build_settings_page(holder);
  if (key == "chat") return _pilot_chat()._build_chat_page(holder);
  if (key == "sensors") return _sensor_views()._build_sensors_page(holder);
  if (key == "fenix_debug") return _sensor_views()._build_fenix_debug_page(holder);
  // Looks for the readable label of a page that has no builder. A key that is not in the list
  // either is used as its own title.
  for (const auto& [nav_key, label] : NAV_PAGES) {
    if (nav_key == key) return _build_placeholder_page(holder, label);
  }
  return _build_placeholder_page(holder, key);
}

// The frame is needed before the kit and the layout exist, so it gets callbacks that look them up
// when used. The kit callback may return null and does not create a kit. The status variables are
// borrowed from the window.
std::unique_ptr<WindowFrame> CockpitLauncherUI::make_window_frame() {
  return std::make_unique<WindowFrame>(WindowFrameContext{
      .tk = root_,
      .kit = [this] { return window_kit_.get(); },
      .make_window_shell = collaborators_.make_window_shell,
      .make_titlebar = collaborators_.make_titlebar,
      .open_url = collaborators_.open_url,
      .log = [this](std::string_view line) { append_log(line); },
      .minimum_size = [this] { return shell_.minimum_size; },
      .persisted_window_maximized = [this] { return _settings().current_settings().window_maximized; },
      .close = [this] { _on_close(); },
      .refresh_layout =
          [this] {
            // A refresh asked for before the layout is built or after it is torn down is ignored.
            if (efb_layout_) efb_layout_->schedule_refresh();
          },
      .logo_icon_image = [this] { return shell_.images.logo_icon_image(); },
      .connection_status = &vars_.connection_status_var,
      .selected_sim = &vars_.selected_sim_var,
      .shell_status = &vars_.shell_status_var,
      .server = &vars_.server_var,
      .default_server_url = std::string(core::DEFAULT_SERVER_URL),
      .ui_thread_hand_over = [this] { return _ui_thread_hand_over(); },
  });
}

// Created at the first use, which is normally the building of the sensors page, and kept for later
// calls.
SensorViews& CockpitLauncherUI::_sensor_views() {
  if (!sensor_views_) sensor_views_ = make_sensor_views();
  return *sensor_views_;
}

// Unlike the window frame, these views get a kit callback that creates the kit if needed, so it
// can return a reference. A page counts as shown only while a navigation exists, which makes the
// answer false before the layout is built and after its teardown. The first snapshot is taken from
// the start-up result when the views are made.
std::unique_ptr<SensorViews> CockpitLauncherUI::make_sensor_views() {
  return std::make_unique<SensorViews>(SensorViewsContext{
      .tk = root_,
      .kit = [this]() -> WindowKit& { return ensure_window_kit(); },
      .app = &context_,
      .timing = operation_timing_slot_,
      .wall_clock = collaborators_.wall_clock,
      .sources = [this]() -> TelemetrySources& { return _sources(); },
      .form_settings = [this] { return _settings()._collect_settings_from_vars(); },
      .effective_profile_name =
          [this](const core::LauncherSettings& settings) { return _effective_active_profile_name(settings); },
      .page_shown =
          [this](std::string_view key) { return window_navigation_ && window_navigation_->active_page() == key; },
      .session_runtime = [this]() -> const core::SessionTelemetryRuntimeState* { return session_runtime(); },
      .sender_diagnostics = [this] { return _telemetry_sender_diagnostics(); },
      .refresh_sidebar_status = [this] { _refresh_sidebar_status(); },
      .log = [this](std::string_view line) { append_log(line); },
      .page_variables = {vars_.msfs_udp_listener_status_var.name(), vars_.msfs_udp_packet_count_var.name(),
                         vars_.msfs_udp_last_packet_var.name(), vars_.msfs_connector_status_var.name(),
                         vars_.msfs_connector_note_var.name(), vars_.xplane_udp_status_var.name(),
                         vars_.xplane_udp_endpoint_var.name(), vars_.xplane_udp_note_var.name()},
      .profile_note = &vars_.fenix_profile_note_var,
      .stream_note = &vars_.fenix_stream_note_var,
      .raw_json_toggle = &vars_.fenix_raw_json_toggle_var,
      .initial_snapshot = result_.sensor_status,
  });
}

// Needs the window kit to exist already, which _build_layout sees to. The page is created but not
// placed in its holder; that is left to the navigation, which receives the path.
std::string CockpitLauncherUI::_build_placeholder_page(const std::string& holder, std::string_view title) {
  auto& tk = *root_;
  const std::string page = window_kit_->child_name(holder, "page");
  tk.call({"frame", page, "-bg", std::string(COLOR_PANEL)});
  const CardWidgets card = window_kit_->card(page, std::string(title));
  tk.call({"pack", card.card, "-fill", "x", "-padx", "4", "-pady", "4"});
  // The note goes into the card's body and not into the page, so the card's frame surrounds it.
  const std::string note = window_kit_->child_name(card.body, "note");
  tk.call({"label", note, "-text", "This page is not available in this build yet.", "-bg", std::string(COLOR_CARD),
           "-fg", std::string(COLOR_TEXT), "-font", window_kit_->font(10), "-anchor", "w", "-justify", "left"});
  tk.call({"pack", note, "-fill", "x"});
  return page;
}

// An unknown key, or a call while no navigation exists, changes nothing, and the chat flag keeps
// its value as well. The check comes first so that the flag cannot drift from the page on display.
void CockpitLauncherUI::show_page(const std::string& key) {
  if (!window_navigation_) return;
  const auto& pages = window_navigation_->pages();
  if (std::none_of(pages.begin(), pages.end(), [&](const auto& page) { return page.first == key; })) return;
  // Set before the chat is called, because the chat reads this flag through its chat_page_active
  // callback. Any page other than the chat clears it.
  pilot_chat_page_active_ = key == "chat";
  if (pilot_chat_page_active_) {
    PilotChatWindow& chat = _pilot_chat();
    // Opening the page counts as having read the messages, so the unread and notification states
    // are reset each time, before the chat is started.
    chat._reset_pilot_chat_unread();
    chat._reset_pilot_chat_notification_state();
    chat._start_pilot_chat();
  }
  // Switching comes last, when the chat has been prepared. The handler set in _build_layout then
  // draws the sensor or log page if one of those was chosen.
  window_navigation_->show_page(key);
}

// Takes down in the reverse order of building: the navigation lives inside the layout's frames,
// and those frames show the pictures.
void CockpitLauncherUI::_teardown_window() {
  // The frame tree and its pictures go with the window, so a later window on the same root
  // starts from an empty root.
  window_navigation_.reset();
  efb_layout_.reset();
  // Released through the root they were loaded on, and only after the widgets that use them are
  // gone.
  shell_.images.release(*root_);
}

// ---- the Chat page's room

PilotChatWindow& CockpitLauncherUI::_pilot_chat() {
  // The chat is built once, at the latest when _build_layout creates its page, and later calls
  // return the same object. It takes a fixed pointer to the kit, so the kit must stay the same
  // object for as long as the chat lives.
  if (pilot_chat_) return *pilot_chat_;
  PilotChatWiring wiring;
  wiring.tk = root_;
  wiring.kit = &ensure_window_kit();
  wiring.dialogs = &modal_dialogs_;
  wiring.host = PilotChatContext{
      .append_log = [this](std::string_view message) { append_log(message); },
      .collect_settings = [this] { return _settings()._collect_settings_from_vars(); },
      .saved_settings = [this]() -> const core::LauncherSettings& { return _settings().current_settings(); },
      .chat_page_active = [this] { return pilot_chat_page_active_; },
      .show_page = [this](const std::string& key) { show_page(key); },
      .chat_nav_button = [this]() -> std::optional<std::string> {
        // The chat can ask for its button while there is no sidebar, before the build or after the
        // teardown. It then gets no value, just as when the list holds no chat button.
        if (window_navigation_ == nullptr) return std::nullopt;
        for (const auto& [key, button] : window_navigation_->nav_buttons()) {
          if (key == "chat") return button;
        }
        return std::nullopt;
      },
      .window_shell = [this] { return shell_.frame->_window_shell(); },
      .monotonic = [this] { return _monotonic_now(); },
  };
  // The names are matched by position, so their order here has to follow the order of the fields
  // in PilotChatVariables.
  wiring.vars = PilotChatVariables{vars_.chat_state_var.name(),
                                   vars_.chat_feedback_var.name(),
                                   vars_.chat_counter_var.name(),
                                   vars_.pilot_chat_toast_detail_var.name(),
                                   vars_.pilot_chat_visual_notifications_var.name(),
                                   vars_.pilot_chat_sound_notifications_var.name()};
  // An injected client factory takes precedence. The real one is built only without it, and then
  // gets the configured certificate bundle.
  wiring.make_client = collaborators_.make_pilot_chat_client
                           ? collaborators_.make_pilot_chat_client
                           : real_pilot_chat_client_factory(collaborators_.backend_ca_bundle);
  // The platform's functions fill only the gaps. Each of the four is tested by itself, so a caller
  // that supplies just the sound function keeps that one and gets the other three from the
  // platform.
  const PilotChatDesktop platform = platform_pilot_chat_desktop(*root_);
  wiring.desktop = collaborators_.pilot_chat_desktop;
  if (!wiring.desktop.resolve_tk_top_level_hwnd)
    wiring.desktop.resolve_tk_top_level_hwnd = platform.resolve_tk_top_level_hwnd;
  if (!wiring.desktop.windows_window_notification_state) {
    wiring.desktop.windows_window_notification_state = platform.windows_window_notification_state;
  }
  if (!wiring.desktop.request_windows_taskbar_flash) {
    wiring.desktop.request_windows_taskbar_flash = platform.request_windows_taskbar_flash;
  }
  if (!wiring.desktop.play_windows_notification_sound) {
    wiring.desktop.play_windows_notification_sound = platform.play_windows_notification_sound;
  }
  // The wiring is moved into the chat and must not be read after this line.
  pilot_chat_ = std::make_unique<PilotChatWindow>(std::move(wiring));
  return *pilot_chat_;
}

// Made on the first request, like the other pages, so that building the window creates it only
// when the "about" key comes up.
AboutPage& CockpitLauncherUI::_about_page() {
  if (!about_page_) about_page_ = make_about_page();
  return *about_page_;
}

// The two text variables are passed twice: by name for the widgets that display them, and by
// address for the page to write to. Names and versions are fixed when the page is made, while the
// settings and their paths are asked for through callbacks and so follow later changes.
std::unique_ptr<AboutPage> CockpitLauncherUI::make_about_page() {
  return std::make_unique<AboutPage>(AboutPageContext{
      .tk = root_,
      .kit = [this]() -> WindowKit& { return ensure_window_kit(); },
      .content =
          {.product_name = context_.product_name,
           .app_version = context_.app_version,
           .client_version = context_.client_version,
           .schema_version = context_.payload_schema_version,
           .profile_var = vars_.about_profile_var.name(),
           .paths_var = vars_.about_paths_var.name(),
           .open_setup_wizard = [this] { _preflight()._open_setup_wizard(); },
           .open_diagnostics = [this] { _diagnostics()._show_diagnostics_dialog(); },
           .open_support = [this] { _support()._show_support_dialog(); },
           .send_support_bundle = [this] { (void)_support()._send_support_bundle_from_ui(); },
           .register_send_support_bundle =
               [this](const std::string& button) { _support()._register_support_bundle_upload_button(button); }},
      .profile = &vars_.about_profile_var,
      .paths = &vars_.about_paths_var,
      .form_settings = [this] { return _settings()._collect_settings_from_vars(); },
      .effective_profile_name =
          [this](const core::LauncherSettings& settings) { return _effective_active_profile_name(settings); },
      .settings_path = [this] { return _settings().load_result().config_path; },
      .env_path = [this] { return _settings().load_result().env_path; },
      .config_dir = std::filesystem::path(context_.config_dir),
  });
}

}  // namespace flyvane_v2::launcher
