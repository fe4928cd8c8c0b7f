/*
 * Builds the two scrollable pages from Tk widgets and hands back the widget paths needed to fill
 * them later. Each builder gets a scrollable page from the WindowKit, stacks titled cards in its
 * content frame, and puts tables, labels and buttons into the card bodies. The tables start
 * without rows; the paths in the returned struct are how rows get in afterwards. Note lines follow
 * the Tk variables named by the caller, so nothing here rewrites them. Widgets are packed as they
 * are created, so the order of the blocks is the order on screen.
 */
#include "flyvane_v2/launcher/sensors/sensor_pages.hpp"

#include <vector>

#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/kit/window_layout.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

namespace {

using C = core::CockpitLauncherConstants;

// One Treeview column. `name` is the identifier Tk uses for it, `heading` the text the user sees,
// and `width` the starting width; `weight` and `min_width` go to the kit's layout. The weights
// within each table here add up to 1, such as 0.18 + 0.82 for the checks, so changing one means
// adjusting its neighbours.
struct ColumnLook {
  std::string name, heading;
  int width;
  const char* anchor;  // "w" or "center"
  double weight;
  int min_width;
};

// A headings-only Treeview with its columns, packed into `parent`, its column widths
// following the table's width by weight.
std::string table(tk::Interp& tk, WindowKit& kit, const std::string& parent, const std::vector<ColumnLook>& columns,
                  int height, bool scrollbar) {
  // The frame exists to hold the tree and its optional scrollbar side by side as one block in
  // `parent`.
  const std::string frame = kit.child_name(parent, "tableframe");
  tk.call({"frame", frame, "-bg", std::string(C::COLOR_CARD)});
  tk.call({"pack", frame, "-fill", "both", "-expand", "1"});
  const std::string tree = kit.child_name(frame, "table");
  std::vector<std::string> names;
  for (const ColumnLook& column : columns) names.push_back(column.name);
  // The names travel as one list argument because -columns takes a single Tcl list. Showing
  // headings alone hides the built-in tree column, so just the named columns appear. -height
  // counts visible rows and does not limit how many the table can hold.
  tk.call_with_list({"ttk::treeview", tree, "-show", "headings", "-style", "Cockpit.Treeview", "-height",
                     std::to_string(height), "-columns"},
                    names);
  std::vector<TableColumnSpec> layout;
  for (const ColumnLook& column : columns) {
    tk.call({tree, "heading", column.name, "-text", column.heading});
    tk.call({tree, "column", column.name, "-width", std::to_string(column.width), "-anchor", column.anchor});
    layout.push_back({column.name, column.weight, column.min_width});
  }
  // The scrollbar and the tree drive each other: dragging the bar calls the tree's yview, and
  // scrolling the tree calls the bar's set. Both halves are needed for the two to stay in step.
  // The bar is packed before the tree because pack hands out space in order, so in a tight window
  // the tree gives way first.
  if (scrollbar) {
    const std::string bar = kit.child_name(frame, "scroll");
    tk.call({"ttk::scrollbar", bar, "-orient", "vertical", "-command", tree + " yview"});
    tk.call({tree, "configure", "-yscrollcommand", bar + " set"});
    tk.call({"pack", bar, "-side", "right", "-fill", "y"});
  }
  tk.call({"pack", tree, "-side", "left", "-fill", "both", "-expand", "1"});
  // From here on the kit owns the column widths. SensorTableWriter::wrap_column adds its own
  // <Configure> handler behind this layout and reads the widths it sets, so it has to be called
  // after the table is built.
  kit.register_table_layout(tree, std::move(layout));
  return tree;
}

// `var` is the name of a Tk variable, not the text itself: setting that variable changes the label
// with no further widget call. The label is registered with the kit for wrapping, since its text
// can become longer at any time.
std::string text_label(tk::Interp& tk, WindowKit& kit, const std::string& parent, const std::string& var,
                       int size = 10) {
  const std::string label = kit.child_name(parent, "label");
  tk.call({"label", label, "-textvariable", var, "-bg", std::string(C::COLOR_CARD), "-fg", std::string(C::COLOR_TEXT),
           "-font", kit.font(size), "-anchor", "w", "-justify", "left"});
  tk.call({"pack", label, "-fill", "x", "-pady", "2 0"});
  kit.register_wrap_label(label, 24);
  return label;
}

// A fixed bold line that separates parts within one card, as between the live values and the raw
// packet.
std::string heading(tk::Interp& tk, WindowKit& kit, const std::string& parent, const std::string& text) {
  const std::string label = kit.child_name(parent, "heading");
  tk.call({"label", label, "-text", text, "-bg", std::string(C::COLOR_CARD), "-fg", std::string(C::COLOR_TEXT_BRIGHT),
           "-font", kit.font(11, "bold"), "-anchor", "w"});
  tk.call({"pack", label, "-fill", "x", "-pady", "10 4"});
  return label;
}

// Packs the card's outer frame across the page with ten pixels below it. Callers put their widgets
// into the returned `body`, not into `card`.
CardWidgets placed_card(tk::Interp& tk, WindowKit& kit, const std::string& parent, const std::string& title) {
  CardWidgets card = kit.card(parent, title);
  tk.call({"pack", card.card, "-fill", "x", "-pady", "0 10"});
  return card;
}

}  // namespace

// `variables` holds Tk variable names and is read just during the build. `refresh` is moved into
// the button, so whatever it captures must live as long as the button can be pressed.
SensorsPageWidgets build_sensors_page(tk::Interp& tk, WindowKit& kit, const std::string& holder,
                                      const SensorsPageVariables& variables, std::function<void()> refresh) {
  const ScrollablePage page = kit.build_scrollable_page(holder);
  SensorsPageWidgets out;
  out.page = page.page;

  const CardWidgets status = placed_card(tk, kit, page.content, "Current Sensor Status");
  out.sensor_check_table = table(tk, kit, status.body,
                                 {{"status", "Status", 120, "center", 0.18, 110}, {"detail", "Detail", 730, "w", 0.82, 260}},
                                 6, false);

  const CardWidgets sources = placed_card(tk, kit, page.content, "Telemetry Sources");
  // Pointers keep the strings from being copied into the list, and the list order is the order of
  // the lines.
  for (const std::string* var :
       {&variables.msfs_listener_status, &variables.msfs_packet_count, &variables.msfs_last_packet,
        &variables.msfs_connector_status, &variables.msfs_connector_note, &variables.xplane_status,
        &variables.xplane_endpoint, &variables.xplane_note}) {
    // An empty name leaves its line out altogether, so no label is bound to a nameless variable.
    if (!var->empty()) text_label(tk, kit, sources.body, *var);
  }

  const CardWidgets live = placed_card(tk, kit, page.content, "Live Telemetry");
  // With a sample this table gets 25 rows and shows 8 at a time, hence the scrollbar.
  out.live_value_table = table(tk, kit, live.body,
                               {{"metric", "Metric", 300, "w", 0.35, 180}, {"value", "Value", 560, "w", 0.65, 220}}, 8,
                               true);
  heading(tk, kit, live.body, "Raw Incoming Packet (latest)");
  out.raw_payload_table = table(
      tk, kit, live.body, {{"signal", "Signal", 330, "w", 0.4, 180}, {"raw_value", "Raw Value", 530, "w", 0.6, 220}}, 7,
      true);

  const CardWidgets states = placed_card(tk, kit, page.content, "Aircraft Sensor States");
  out.sensor_state_table = table(tk, kit, states.body,
                                 {{"sensor", "Sensor", 210, "w", 0.3, 160},
                                  {"state", "State", 140, "center", 0.18, 120},
                                  {"value", "Value", 500, "w", 0.52, 220}},
                                 9, false);

  // This frame lies directly on the page rather than in a card, so it takes the panel colour.
  const std::string actions = kit.child_name(page.content, "actions");
  tk.call({"frame", actions, "-bg", std::string(C::COLOR_PANEL)});
  tk.call({"pack", actions, "-fill", "x", "-pady", "0 10"});
  const std::string button = kit.button(actions, "Refresh Sensors", std::move(refresh), ButtonLook{true, false});
  tk.call({"pack", button, "-side", "left"});
  return out;
}

// `commands` is copied into the buttons, so the caller's struct may go away after the call.
SensorDebugPageWidgets build_fenix_debug_page(tk::Interp& tk, WindowKit& kit, const std::string& holder,
                                              const std::string& profile_note_var, const std::string& stream_note_var,
                                              const SensorDebugPageCommands& commands) {
  const ScrollablePage page = kit.build_scrollable_page(holder);
  SensorDebugPageWidgets out;
  out.page = page.page;

  const CardWidgets context = placed_card(tk, kit, page.content, "Sensor Debug Context");
  out.context_table = table(tk, kit, context.body,
                            {{"field", "Field", 260, "w", 0.35, 180}, {"value", "Value", 600, "w", 0.65, 220}}, 11,
                            false);
  // Both variable names must be given: unlike the status lines of the Sensors page, an empty one
  // is not skipped.
  text_label(tk, kit, context.body, profile_note_var);
  text_label(tk, kit, context.body, stream_note_var);

  const CardWidgets signals = placed_card(tk, kit, page.content, "Key Signals");
  out.signal_table = table(tk, kit, signals.body,
                           {{"signal", "Signal", 180, "w", 0.22, 140},
                            {"resolved", "Resolved Value", 160, "center", 0.18, 120},
                            {"source_key", "Source Key", 400, "w", 0.45, 200},
                            {"fallback", "Fallback", 110, "center", 0.15, 90}},
                           7, false);

  const CardWidgets panels = placed_card(tk, kit, page.content, "Detailed Panels");
  const std::string row = kit.child_name(panels.body, "buttons");
  tk.call({"frame", row, "-bg", std::string(C::COLOR_CARD)});
  tk.call({"pack", row, "-fill", "x"});
  std::vector<std::string> buttons;
  for (const auto& [key, label] : SENSOR_DEBUG_PANEL_BUTTONS) {
    // `open` stays empty when no open_panel is given, and the kit receives the empty function.
    std::function<void()> open;
    // The key is copied as a view of a string literal, so it stays valid for the life of the
    // button.
    if (commands.open_panel) open = [open_panel = commands.open_panel, key = key] { open_panel(key); };
    buttons.push_back(kit.button(row, std::string(label), std::move(open)));
  }
  buttons.push_back(kit.button(row, "Copy Sensor Debug JSON", commands.copy_json, ButtonLook{true, false}));
  // Six buttons pass the card's edge in a narrow window: they wrap onto a new line.
  kit.register_flow_row(row, std::move(buttons), 6, 2);
  return out;
}

}  // namespace flyvane_v2::launcher
