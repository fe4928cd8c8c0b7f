/*
 * Builds the launcher's sidebar and page area from Tk widgets and switches between pages stacked
 * in one place. build_sidebar makes the brand block, the status card and the buttons, then ties
 * size changes to fit_sidebar, which tries smaller looks until packed_height reports that the
 * content fits. Frames handed to add_page are collected in pages_; finish_pages lays them over one
 * another and opens the first one through show_page. show_page raises a frame and brings the
 * button colours, the title variable and the active scroll canvas in line with it. Pages therefore
 * have to be added before finish_pages, and the sidebar built before it if the first page's button
 * is to be highlighted.
 */
#include "flyvane_v2/launcher/kit/window_navigation.hpp"

#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/tk.hpp"

#include <algorithm>
#include <cstdlib>

namespace flyvane_v2::launcher {
namespace {

using NavPalette = core::CockpitLauncherConstants;

std::string nav_colour(std::string_view c) { return std::string(c); }

constexpr std::string_view kIdlePageButton = "#5C8AAF";

// Text after the leading digits is dropped, and an answer without a number counts as 0.
long widget_long(tk::Interp& tk, const std::vector<std::string>& words) {
  return std::strtol(tk.call(words).c_str(), nullptr, 10);
}

// Splits at spaces alone and skips empty pieces, so "0 10" gives "0" and "10". Tcl's braces are
// not understood, which suits window paths and padding lists but not elements that contain spaces.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    // For the last word find gives npos, which min turns into the text's length; start then moves
    // past the end and the loop stops.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The height `widget` needs with its packed children as they are now, summed from the
// children's own requests: a button's or label's request follows its options at once, a
// frame's only once Tk is next idle.
long packed_height(tk::Interp& tk, const std::string& widget) {
  const std::vector<std::string> slaves = words_of(tk.call({"pack", "slaves", widget}));
  // The recursion ends here, at a widget with no packed children, whose own request is the answer.
  if (slaves.empty()) return widget_long(tk, {"winfo", "reqheight", widget});
  long stacked = 0, beside = 0;
  for (const std::string& slave : slaves) {
    const std::string info = tk.call({"pack", "info", slave});
    const std::vector<std::string> pady = words_of(tk.call({"dict", "get", info, "-pady"}));
    // Internal padding is applied above and below the child, hence twice.
    long height = packed_height(tk, slave) + 2 * widget_long(tk, {"dict", "get", info, "-ipady"});
    // Tk gives -pady as one number for both sides or as two for top and bottom: "8" adds 16, while
    // "0 10" adds 10.
    for (const std::string& pad : pady) height += std::strtol(pad.c_str(), nullptr, 10) * (pady.size() == 1 ? 2 : 1);
    const std::string side = tk.call({"dict", "get", info, "-side"});
    if (side == "top" || side == "bottom") {
      stacked += height;
    } else {
      // Children packed left or right stand next to each other, so the tallest one decides. A
      // caption and its value in a status row count as one line, not two.
      beside = std::max(beside, height);
    }
  }
  long own = 0;
  // Padding, highlight and border each lie on the top and the bottom edge. A widget with packed
  // children must know all three options, as a plain frame does, because Tk raises an error for an
  // unknown one.
  for (const char* option : {"-pady", "-highlightthickness", "-bd"}) own += 2 * widget_long(tk, {widget, "cget", option});
  return stacked + beside + own;
}

// The navigation buttons' two looks: the full one, and the compact one of the tablet frame.
struct NavButtonLook {
  // pady is the room inside the button above and below its text; pack_pady is the gap left outside
  // it on each side.
  int font_size, padx, pady, pack_pady;
};
// build_sidebar creates the buttons with these same numbers written out. set_sidebar_fit restyles
// them just when the fit moves to or from full, so the two places have to be changed together.
constexpr NavButtonLook kFullNavLook{10, 12, 8, 2};
constexpr NavButtonLook kCompactNavLook{9, 9, 5, 1};

}  // namespace

WindowNavigation::~WindowNavigation() {
  // The command captures this object, so it is taken out of the interpreter before the object is
  // gone. The name is empty when no sidebar was built. The interpreter must still exist at this
  // point.
  if (!sidebar_fit_command_.empty()) interp_->remove_command(sidebar_fit_command_);
}

WindowNavigation::WindowNavigation(tk::Interp& interp, WindowKit& kit, std::string page_title_var)
    : interp_(&interp), kit_(&kit), page_title_var_(std::move(page_title_var)) {}

// Gives a function without a result the command signature; Tcl receives an empty string.
std::string WindowNavigation::button_command(std::function<void()> fn) {
  return interp_->add_command([fn = std::move(fn)](const std::vector<std::string>&) {
    fn();
    return std::string();
  });
}

void WindowNavigation::build_sidebar(const std::string& parent, const SidebarVariables& vars, const SidebarBrand& brand,
                                     const NavigationCommands& commands) {
  auto& tk = *interp_;
  const std::string panel = nav_colour(NavPalette::COLOR_PANEL), card = nav_colour(NavPalette::COLOR_CARD),
                    bright = nav_colour(NavPalette::COLOR_TEXT_BRIGHT), border = nav_colour(NavPalette::COLOR_BORDER),
                    separator_bg = nav_colour(NavPalette::COLOR_SEPARATOR);
  const std::string brand_frame = kit_->child_name(parent, "brand");
  tk.call({"frame", brand_frame, "-bg", panel, "-padx", "14", "-pady", "14"});
  tk.call({"pack", brand_frame, "-fill", "x"});
  const std::string name = kit_->child_name(brand_frame, "product");
  if (brand.logo_image) {
    sidebar_logo_ = kit_->child_name(brand_frame, "logo");
    tk.call({"label", sidebar_logo_, "-image", *brand.logo_image, "-bg", panel});
    tk.call({"pack", sidebar_logo_, "-anchor", "w", "-pady", "0 10"});
  }
  tk.call({"label", name, "-text", brand.product_name, "-bg", panel, "-fg", bright, "-font", kit_->font(12, "bold"),
           "-wraplength", "215", "-justify", "left"});
  tk.call({"pack", name, "-anchor", "w"});
  const std::string version = kit_->child_name(brand_frame, "version");
  tk.call({"label", version, "-text", "v" + brand.app_version, "-bg", panel, "-fg",
           nav_colour(NavPalette::COLOR_ACCENT), "-font", kit_->font(10)});
  tk.call({"pack", version, "-anchor", "w", "-pady", "2 10"});
  const std::string separator = kit_->child_name(parent, "separator");
  tk.call({"frame", separator, "-bg", separator_bg, "-height", "1"});
  tk.call({"pack", separator, "-fill", "x", "-padx", "12", "-pady", "2 6"});
  // The order matters: set_sidebar_fit takes element 0 as the brand frame and element 1 as the
  // separator when it packs them again.
  sidebar_brand_ = {brand_frame, separator};

  const std::string status = kit_->child_name(parent, "status");
  tk.call({"frame", status, "-bg", card, "-padx", "10", "-pady", "10", "-highlightthickness", "1",
           "-highlightbackground", border, "-bd", "0"});
  tk.call({"pack", status, "-fill", "x", "-padx", "10", "-pady", "0"});
  const std::string strip = kit_->child_name(status, "accent");
  tk.call({"frame", strip, "-bg", nav_colour(NavPalette::COLOR_ACCENT), "-height", "2"});
  tk.call({"pack", strip, "-fill", "x", "-pady", "0 8"});
  // Each value label is tied to a Tcl variable by name, so it follows the variable without further
  // calls from here.
  const std::pair<const char*, const std::string*> rows[] = {{"Connection", &vars.connection_status},
                                                             {"Simulator", &vars.selected_sim},
                                                             {"Profile", &vars.selected_profile},
                                                             {"API", &vars.api_status}};
  for (const auto& [title, var] : rows) {
    const std::string row = kit_->child_name(status, "row");
    tk.call({"frame", row, "-bg", card});
    tk.call({"pack", row, "-fill", "x", "-pady", "2"});
    const std::string caption = kit_->child_name(row, "title");
    tk.call(
        {"label", caption, "-text", std::string(title) + ":", "-bg", card, "-fg", "#86A4C3", "-font", kit_->font(9)});
    tk.call({"pack", caption, "-side", "left"});
    const std::string value = kit_->child_name(row, "value");
    tk.call({"label", value, "-textvariable", *var, "-bg", card, "-fg", bright, "-font", kit_->font(9, "bold")});
    tk.call({"pack", value, "-side", "right"});
  }
  const std::string hint = kit_->child_name(status, "hint");
  tk.call({"label", hint, "-textvariable", vars.setup_hint, "-bg", card, "-fg", "#8D5E16", "-font",
           kit_->font(9, "bold"), "-wraplength", "210", "-justify", "left", "-anchor", "w"});
  tk.call({"pack", hint, "-fill", "x", "-pady", "8 0"});
  // A sidebar narrower than its usual width would cut the hint at its fixed wrap length.
  kit_->register_wrap_label(hint, 24);

  const std::string nav = kit_->child_name(parent, "nav");
  tk.call({"frame", nav, "-bg", panel, "-padx", "10", "-pady", "14"});
  tk.call({"pack", nav, "-fill", "both", "-expand", "1"});
  // An empty cmd gives a disabled button instead of one that would call an empty function when
  // pressed.
  const auto nav_button = [&](const std::string& text, const std::function<void()>& cmd, const std::string& bg,
                              const std::string& fg) {
    const std::string b = kit_->child_name(nav, "nav");
    tk.call({"button",
             b,
             "-text",
             text,
             "-bg",
             bg,
             "-fg",
             fg,
             "-activebackground",
             nav_colour(NavPalette::COLOR_ACCENT_DARK),
             "-activeforeground",
             bright,
             "-font",
             kit_->font(10, "bold"),
             "-relief",
             "flat",
             "-bd",
             "0",
             "-padx",
             "12",
             "-pady",
             "8",
             "-anchor",
             "w",
             "-highlightthickness",
             "1",
             "-highlightbackground",
             border});
    if (cmd) {
      tk.call({b, "configure", "-command", button_command(cmd)});
    } else {
      tk.call({b, "configure", "-state", "disabled"});
    }
    tk.call({"pack", b, "-fill", "x", "-pady", "2"});
    // This list holds the FAQ and assistant buttons as well, because fitting restyles them all.
    // nav_buttons_ holds the page buttons alone, so show_page leaves the colours of the other two
    // as they are.
    sidebar_buttons_.push_back(b);
    return b;
  };
  for (const auto& [key, label] : NavPalette::NAV_PAGES) {
    const std::string page_key(key);
    // show_page is copied out of commands, which is a reference that may be gone by the time of a
    // click. When it is set it runs in place of this class's show_page, so the page changes only
    // if that function brings the change about.
    std::function<void()> switch_page = [this, page_key, show = commands.show_page] {
      if (show) {
        show(page_key);
      } else {
        show_page(page_key);
      }
    };
    nav_buttons_.emplace_back(page_key, nav_button(
                                            std::string(label), switch_page,
                                            std::string(kIdlePageButton), nav_colour(NavPalette::COLOR_TEXT)));
  }
  const std::string nav_separator = kit_->child_name(nav, "separator");
  tk.call({"frame", nav_separator, "-bg", separator_bg, "-height", "1"});
  tk.call({"pack", nav_separator, "-fill", "x", "-pady", "10 8"});
  nav_button("FAQ", commands.show_faq, nav_colour(NavPalette::COLOR_ACCENT), bright);
  nav_button("Preflight Assistant", commands.open_setup_wizard, "#7EB1D6", bright);

  // A sidebar too short for every button first takes the compact button look, then leaves
  // the logo out, then the whole brand block (the window's title still names the product),
  // so that no button is pushed below its bottom edge.
  sidebar_ = parent;
  sidebar_fit_command_ = interp_->add_command([this](const std::vector<std::string>&) {
    fit_sidebar();
    return std::string();
  });
  // The sidebar's own event covers a change in the height available. The status card is watched
  // too because its need can change while the sidebar stays the same size, for instance when the
  // hint wraps onto another line.
  for (const std::string& watched : {parent, status}) {
    tk.call({"bind", watched, "<Configure>", "+" + sidebar_fit_command_});
  }
}

// Applies just the difference between sidebar_fit_ and the new fit, so sidebar_fit_ has to match
// what is packed at the moment; it is updated last, after the steps that compare against it.
void WindowNavigation::set_sidebar_fit(SidebarFit fit) {
  auto& tk = *interp_;
  const NavButtonLook& look = fit == SidebarFit::full ? kFullNavLook : kCompactNavLook;
  // The three reduced fits share the compact look, so moving between them leaves the buttons
  // alone.
  if ((fit == SidebarFit::full) != (sidebar_fit_ == SidebarFit::full)) {
    for (const std::string& button : sidebar_buttons_) {
      tk.call({button, "configure", "-font", kit_->font(look.font_size, "bold"), "-padx", std::to_string(look.padx),
               "-pady", std::to_string(look.pady)});
      tk.call({"pack", "configure", button, "-pady", std::to_string(look.pack_pady)});
    }
  }
  // The logo also counts as out under no_brand. Going from no_brand to no_logo thus brings the
  // brand block back without it, and going to full or compact restores both.
  const auto logo_out = [](SidebarFit f) { return f == SidebarFit::no_logo || f == SidebarFit::no_brand; };
  if ((fit == SidebarFit::no_brand) != (sidebar_fit_ == SidebarFit::no_brand)) {
    if (fit == SidebarFit::no_brand) {
      for (const std::string& widget : sidebar_brand_) tk.call({"pack", "forget", widget});
    } else {
      // Back above the status card, in their order.
      const std::string first = words_of(tk.call({"pack", "slaves", sidebar_})).front();
      // Packing again needs the options spelled out, as Tk forgets them on "pack forget"; they
      // repeat those of build_sidebar. The status card and the button frame stay packed in every
      // fit, so there is a first child to go before.
      tk.call({"pack", sidebar_brand_[0], "-fill", "x", "-before", first});
      tk.call({"pack", sidebar_brand_[1], "-fill", "x", "-padx", "12", "-pady", "2 6", "-after", sidebar_brand_[0]});
    }
  }
  // Without a logo image the path is empty, and no_logo then looks the same as compact.
  if (!sidebar_logo_.empty() && logo_out(fit) != logo_out(sidebar_fit_)) {
    if (logo_out(fit)) {
      tk.call({"pack", "forget", sidebar_logo_});
    } else {
      const std::string brand = tk.call({"winfo", "parent", sidebar_logo_});
      const std::string first = words_of(tk.call({"pack", "slaves", brand})).front();
      // The product name and version labels stay packed in the brand frame, so the list has a
      // first entry and the logo returns above the name.
      tk.call({"pack", sidebar_logo_, "-anchor", "w", "-pady", "0 10", "-before", first});
    }
  }
  sidebar_fit_ = fit;
}

void WindowNavigation::fit_sidebar() {
  auto& tk = *interp_;
  const long available = widget_long(tk, {"winfo", "height", sidebar_});
  // Not laid out yet: nothing to fit.
  if (available <= 1) return;
  // Starts from full at every call, so a sidebar that has grown gets back what it had lost. With
  // 600 pixels available and needs of 680, 610 and 560, it stops at no_logo. If even no_brand is
  // too tall, that fit stays.
  for (const SidebarFit fit : {SidebarFit::full, SidebarFit::compact, SidebarFit::no_logo, SidebarFit::no_brand}) {
    // Applied before measuring, because packed_height reads the options and packed children as
    // they stand.
    set_sidebar_fit(fit);
    if (packed_height(tk, sidebar_) <= available) return;
  }
}

std::string WindowNavigation::build_page_area(const std::string& parent, const std::string& client_version,
                                              const std::string& schema_version, const NavigationCommands& commands) {
  auto& tk = *interp_;
  const std::string deep = nav_colour(NavPalette::COLOR_CARD_DEEP);
  const std::string header = kit_->child_name(parent, "header");
  tk.call({"frame", header, "-bg", deep, "-padx", "18", "-pady", "12", "-highlightthickness", "1",
           "-highlightbackground", nav_colour(NavPalette::COLOR_BORDER), "-bd", "0"});
  tk.call({"pack", header, "-fill", "x", "-padx", "10", "-pady", "10 8"});
  const std::string strip = kit_->child_name(header, "accent");
  tk.call({"frame", strip, "-bg", nav_colour(NavPalette::COLOR_ACCENT), "-height", "2"});
  tk.call({"pack", strip, "-fill", "x", "-pady", "0 8"});
  const std::string top = kit_->child_name(header, "top");
  tk.call({"frame", top, "-bg", deep});
  tk.call({"pack", top, "-fill", "x"});
  const std::string title = kit_->child_name(top, "title");
  tk.call({"ttk::label", title, "-textvariable", page_title_var_, "-style", "Header.TLabel"});
  tk.call({"pack", title, "-side", "left", "-anchor", "w"});
  // The button gets an empty function when no command was given, and is then disabled below, so
  // the header keeps the same widgets either way.
  const std::string coffee = kit_->button(
      top, "Buy Me a Coffee", commands.open_buy_me_a_coffee ? commands.open_buy_me_a_coffee : [] {});
  if (!commands.open_buy_me_a_coffee) tk.call({coffee, "configure", "-state", "disabled"});
  tk.call({"pack", coffee, "-side", "right"});
  const std::string versions = kit_->child_name(header, "versions");
  tk.call({"ttk::label", versions, "-style", "SubHeader.TLabel", "-text",
           "Client: " + client_version + "   Schema: " + schema_version});
  tk.call({"pack", versions, "-anchor", "w"});
  const std::string holder = kit_->child_name(parent, "pages");
  tk.call({"frame", holder, "-bg", nav_colour(NavPalette::COLOR_PANEL), "-padx", "18", "-pady", "6"});
  // The page frames are put in with "place", which does not make a parent ask for more room, so
  // the holder gets its size from fill and expand here.
  tk.call({"pack", holder, "-fill", "both", "-expand", "1", "-padx", "10", "-pady", "0 10"});
  return holder;
}

// The frame is merely recorded; it gets its place in finish_pages. If a key is added twice,
// show_page finds the first frame.
void WindowNavigation::add_page(const std::string& key, const std::string& frame) { pages_.emplace_back(key, frame); }

void WindowNavigation::finish_pages() {
  for (const auto& [key, frame] : pages_) {
    // Every page covers the whole of its parent, so the stacking order decides which one is seen,
    // and show_page needs no more than a raise.
    interp_->call({"place", frame, "-relx", "0", "-rely", "0", "-relwidth", "1", "-relheight", "1"});
  }
  // If no page has this key, show_page returns at once and no page is marked as active.
  show_page("flight");
}

void WindowNavigation::show_page(const std::string& key) {
  const auto page = std::find_if(pages_.begin(), pages_.end(), [&](const auto& p) { return p.first == key; });
  // An unknown key leaves the page, the button colours, the title and the stored state as they
  // were.
  if (page == pages_.end()) return;
  // Both fields are set before any Tk call and before page_shown_ runs, so code reached from there
  // already sees the new page.
  chat_page_active_ = key == "chat";
  active_page_ = key;
  auto& tk = *interp_;
  tk.call({"raise", page->second});
  kit_->set_active_scroll_canvas(kit_->scroll_canvas_of(page->second));
  for (const auto& [button_key, button] : nav_buttons_) {
    if (button_key == key) {
      tk.call({button, "configure", "-bg", nav_colour(NavPalette::COLOR_ACCENT_DARK), "-fg",
               nav_colour(NavPalette::COLOR_TEXT_BRIGHT)});
    } else {
      tk.call({button, "configure", "-bg", std::string(kIdlePageButton), "-fg", nav_colour(NavPalette::COLOR_TEXT)});
    }
  }
  // A page whose key is not in NAV_PAGES keeps this title, and all the page buttons then show
  // their idle colours.
  std::string title = "Flyvane v2";
  for (const auto& [nav_key, label] : NavPalette::NAV_PAGES) {
    if (nav_key == key) title = std::string(label);
  }
  tk.set_var(page_title_var_, title);
  // Called last, when the raised page, the buttons and the title agree. It also runs when the page
  // shown was already the active one.
  if (page_shown_) page_shown_(key);
}

}  // namespace flyvane_v2::launcher
