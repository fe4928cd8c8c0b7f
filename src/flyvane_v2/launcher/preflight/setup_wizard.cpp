// The Preflight Assistant: the anonymous backend reachability probe, the connection and
// ready-to-fly lines, the window with its five steps, and what its buttons do.
#include "flyvane_v2/launcher/preflight/setup_wizard.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/app/value_text.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/settings/settings_window.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "flyvane_v2/platform/http_client.hpp"

namespace flyvane_v2::launcher {

using core::first_non_empty_text;
using core::normalize_simbrief_status;
namespace {

constexpr double PROBE_TIMEOUT_SEC = 2.5;
constexpr int PROBE_MAX_REDIRECTS = 5;
constexpr std::string_view PROBE_PATH = "/api/public/client-version";

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

// Only the header's own key is lowered, so `name` must be passed in lower case. The first match
// wins, and a missing header gives no value.
std::optional<std::string> header_value(const platform::HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::to_lower(key) == name) return value;
  }
  return std::nullopt;
}

// One anonymous GET: no key, no cookie, certificates verified by the exchange; a redirect
// is followed only to https and at most five times; the whole run within the time-out.
std::pair<bool, std::string> probe_once(std::string address, const std::string& user_agent,
                                        const std::string& ca_bundle) {
  // Fixed once, before the loop, so redirects share one budget: a first exchange of 1.0 s leaves
  // 1.5 s for everything after it. A fresh limit for each request would let a redirect chain run
  // several times as long.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(PROBE_TIMEOUT_SEC);
  for (int redirects = 0;; ++redirects) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0.0) return {false, "TimeoutError"};
    if (!platform::parse_http_url(address)) return {false, "InvalidURL"};
    platform::HttpRequest request;
    request.url = address;
    request.method = "GET";
    request.headers = {{"User-Agent", user_agent}};
    request.wait_timeout_sec = left;
    request.total_timeout_sec = left;
    request.max_reply_bytes = 64 * 1024;
    request.truncate_reply = true;  // only the status is read
    request.ca_bundle = ca_bundle;
    const platform::HttpOutcome outcome = platform::http_request_once(request);
    if (const auto* failure = std::get_if<platform::HttpFailure>(&outcome)) {
      return {false, failure->timed_out ? std::string("TimeoutError") : failure->error_class};
    }
    const auto& reply = std::get<platform::HttpReply>(outcome);
    // A reply that carries status 0 is treated as a plain success and is reported as "HTTP 200".
    const long status = reply.status == 0 ? 200 : reply.status;
    if (status >= 300 && status < 400) {
      const std::optional<std::string> location = header_value(reply.headers, "location");
      if (!location) return {false, "HTTPError"};
      // `redirects` counts those already followed. It is 5 when the sixth redirect reply arrives,
      // and that one fails, so at most six requests are sent.
      if (redirects >= PROBE_MAX_REDIRECTS) return {false, "TooManyRedirects"};
      // The location may be relative, so it is resolved against the address that sent it, which
      // after a redirect is no longer the first one.
      const std::optional<std::string> next = url::resolve(address, text::strip(*location));
      if (!next) return {false, "InvalidURL"};
      const std::optional<platform::UrlParts> parts = platform::parse_http_url(*next);
      // Tested on the resolved address: a relative location takes over the scheme of its sender,
      // so "/login" sent by an http address ends here while the same text from an https address is
      // followed.
      if (!parts || parts->scheme != "https") return {false, "InsecureRedirect"};
      address = *next;
      continue;
    }
    // An answer such as 404 or 503 counts as not reachable, even though a server replied; the
    // probe asks for a working endpoint, not just for an open connection.
    if (status < 200 || status > 299) return {false, "HTTPError"};
    return {true, "HTTP " + std::to_string(status)};
  }
}

std::string first_text_or_empty(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// The assistant's own variables sit beside the window's, in the same Tcl namespace.
std::string assistant_variable_name(std::string_view name) { return "::flyvane::" + std::string(name); }

}  // namespace

// The builders' shared pieces: the Tk calls of one build, its colours and fonts, and the
// commands it registers with the assistant.
struct PreflightAssistant::Layout {
  // References only. The layout is a local of `_open_setup_wizard`, so callbacks that run after
  // the build capture the interpreter, the kit or the assistant, never the layout.
  tk::Interp& tk;
  WindowKit& kit;
  const std::string panel{COLOR_PANEL}, card{COLOR_CARD}, text_colour{COLOR_TEXT}, bright{COLOR_TEXT_BRIGHT};
  const std::string hint_grey = "#5A6F84";
  // Empty at construction; `_open_setup_wizard` fills them before the first builder runs.
  std::string heading_font{}, body_font{}, small_font{};

  void pack(const std::string& widget, std::vector<std::string> options) const {
    std::vector<std::string> words{"pack", widget};
    words.insert(words.end(), options.begin(), options.end());
    tk.call(words);
  }
  // For the cards whose rows are numbered by hand. Tk does not let `grid` and `pack` manage the
  // same parent together, so a card body uses one of the two throughout.
  void grid(const std::string& widget, int row, const std::string& pady) const {
    tk.call({"grid", widget, "-row", std::to_string(row), "-column", "0", "-columnspan", "2", "-sticky", "w", "-pady",
             pady});
  }
  // Creates the label but does not place it; the caller packs or grids the returned path. `extra`
  // goes last on the command line, so its options come after the common ones.
  std::string label(const std::string& parent, const std::string& text, const std::string& bg, const std::string& fg,
                    const std::string& font, std::vector<std::string> extra = {}) const {
    const std::string name = kit.child_name(parent, "label");
    std::vector<std::string> words{"label", name, "-text", text, "-bg", bg, "-fg", fg, "-font", font};
    words.insert(words.end(), extra.begin(), extra.end());
    tk.call(words);
    // Laid out, a wrapped text wraps at its card's width: the fixed length passes a narrower card.
    if (std::find(extra.begin(), extra.end(), "-wraplength") != extra.end()) kit.register_wrap_label(name, 24);
    return name;
  }
  // Places the card itself and returns its inner body, which is where a step puts its widgets.
  std::string step_card(const std::string& content, const std::string& title) const {
    const CardWidgets made = kit.card(content, title);
    pack(made.card, {"-fill", "x", "-pady", "0 10"});
    return made.body;
  }
  std::string frame(const std::string& name, const std::string& bg) const {
    tk.call({"frame", name, "-bg", bg});
    return name;
  }
};

PreflightAssistant::PreflightAssistant(PreflightContext context, PreflightVariables vars)
    : context_(std::move(context)), vars_(vars) {}

PreflightAssistant::~PreflightAssistant() {
  // The workers capture `this`, so they must have ended before the members go. After `release` the
  // list is empty and this does nothing.
  for (auto& worker : probe_workers_) worker->join();
}

void PreflightAssistant::append_log_(std::string_view line) const {
  if (context_.append_log) context_.append_log(line);
}

// Reads the form's variables, not the stored settings, so the status lines reflect edits that have
// not been saved yet.
core::LauncherSettings PreflightAssistant::collected_settings_() {
  return context_.settings()._collect_settings_from_vars().normalized();
}

// ---- backend reachability probe

std::pair<bool, std::string> PreflightAssistant::_probe_backend_reachable() {
  const std::string address = context_.settings()._site_url(PROBE_PATH);
  const std::string user_agent = context_.app->client_version.empty() ? "flyvane_v2.desktop" : context_.app->client_version;
  return probe_once(address, user_agent, context_.backend_ca_bundle);
}

std::string PreflightAssistant::_setup_backend_probe_status_line() const {
  // The last result stays on display while a newer probe runs; "CHECKING" appears only until the
  // first one has finished.
  if (!setup_backend_probe_last_result_) return "Backend reachable: CHECKING";
  const auto& [reachable, detail] = *setup_backend_probe_last_result_;
  return std::string("Backend reachable: ") + (reachable ? "YES" : "NO") + " (" + (detail.empty() ? "-" : detail) +
         ")";
}

// True when a probe was started or run, false when one is already under way or its thread could
// not be started. The flag is raised before the work begins, so a second call during a probe is
// turned away. Every path that ends a probe has to lower it again, or no later probe could start.
bool PreflightAssistant::_schedule_setup_backend_probe() {
  if (setup_backend_probe_inflight_->load()) return false;
  setup_backend_probe_inflight_->store(true);
  if (!context_.hand_over) {
    // Without a way to hand results over, the probe runs on the calling thread and blocks it for
    // as long as the exchange takes, up to about 2.5 seconds. The result is stored before this
    // returns.
    _complete_setup_backend_probe(_probe_backend_reachable());
    return true;
  }
  // Formed here: the worker reads no settings and no window variable.
  const std::string address = context_.settings()._site_url(PROBE_PATH);
  const std::string user_agent = context_.app->client_version.empty() ? "flyvane_v2.desktop" : context_.app->client_version;
  const std::string ca_bundle = context_.backend_ca_bundle;
  // Finished workers are dropped before a new one joins the list, so repeated checks do not make
  // it grow.
  std::erase_if(probe_workers_, [](const std::unique_ptr<NamedThread>& worker) { return !worker->alive(); });
  try {
    probe_workers_.push_back(std::make_unique<NamedThread>(
        "flyvane_v2_setup_backend_probe",
        [this, address, user_agent, ca_bundle, hand_over = context_.hand_over,
         inflight = setup_backend_probe_inflight_] {
          const std::pair<bool, std::string> outcome = probe_once(address, user_agent, ca_bundle);
          // The completion sets Tk variables, so it is passed on instead of being run on the
          // worker. When it is not accepted, `_complete_setup_backend_probe` will not run, and the
          // worker lowers the flag itself.
          const bool handed = hand_over([this, outcome] { _complete_setup_backend_probe(outcome); });
          if (!handed) inflight->store(false);
        }));
  } catch (const std::exception&) {
    // The worker never ran, so the flag is lowered here. The failure is kept as a result, and the
    // status line then reads "Backend reachable: NO (RuntimeError)".
    setup_backend_probe_inflight_->store(false);
    setup_backend_probe_last_result_ = std::pair<bool, std::string>{false, "RuntimeError"};
    return false;
  }
  return true;
}

void PreflightAssistant::_complete_setup_backend_probe(const std::pair<bool, std::string>& outcome) {
  // Stored before the lines below are rebuilt, because they read it back through
  // `_setup_backend_probe_status_line`.
  setup_backend_probe_last_result_ = std::pair<bool, std::string>{outcome.first, outcome.second.empty() ? "-" : outcome.second};
  setup_backend_probe_inflight_->store(false);
  // Passing false matters: rebuilding the lines with scheduling on would make each finished probe
  // start the next one. The variables are null until a window has been built, while a probe can
  // finish without one.
  if (setup_wizard_connection_var_) setup_wizard_connection_var_->set(joined(_setup_connection_lines(false)));
  if (setup_wizard_ready_var_) setup_wizard_ready_var_->set(joined(_setup_ready_lines()));
}

// ---- status lines

std::vector<std::string> PreflightAssistant::_setup_connection_lines(bool schedule_probe) {
  const core::LauncherSettings settings = collected_settings_();
  const PreflightSourceReadout source = context_.source(settings);
  // Scheduled before the lines are put together, so a probe that runs on this thread already shows
  // its result in them. One on a worker updates them later, on completion.
  if (schedule_probe) (void)_schedule_setup_backend_probe();
  std::string profile = text::to_upper(text::strip(first_text_or_empty(context_.detected_profile_hint())));
  if (profile.empty()) profile = "NO";
  // A source key that is unset or is neither of the two known ones leaves plain "AUTO".
  const std::string active = source.source_key == MSFS_SOURCE_KEY      ? "AUTO -> MSFS"
                             : source.source_key == XPLANE_SOURCE_KEY ? "AUTO -> XPLANE"
                                                                      : "AUTO";
  std::string age = "NO";
  if (source.last_packet_age_sec) {
    char buf[48];
    // One decimal is kept, so an age of 3.14 seconds reads "3.1s". Without a packet the line says
    // "NO" instead of a number.
    std::snprintf(buf, sizeof buf, "%.1fs", *source.last_packet_age_sec);
    age = buf;
  }
  const bool key_saved = !settings.pilot_api_key.empty();
  const bool has_sample = source.has_sample;
  std::string headline;
  // The order decides the headline. A saved key without a sample waits for the simulator even if a
  // source is already known; with a sample and the MSFS source it reads "Simulator detected
  // automatically: AUTO -> MSFS"; with a sample but no source it is "Ready to start flight.". A
  // missing key outranks all telemetry.
  if (key_saved && !has_sample) {
    headline = "Ready for setup. Waiting for simulator.";
  } else if (key_saved && source.source_key) {
    headline = "Simulator detected automatically: " + active;
  } else if (key_saved) {
    headline = "Ready to start flight.";
  } else {
    headline = "API key required before starting.";
  }
  return {headline,
          std::string("API key saved: ") + (key_saved ? "YES" : "NO"),
          _setup_backend_probe_status_line(),
          "Runtime simulator source: " + text::to_upper(settings.sim_mode),
          "Active simulator source: " + active,
          std::string("Simulator telemetry received: ") + (has_sample ? "YES" : "NO"),
          "Aircraft/profile resolved: " + profile,
          "Last sample age: " + age};
}

std::optional<std::string> PreflightAssistant::_format_simbrief_route_summary(const Json& mapping) {
  // A missing key, or a mapping that is no object, gives a null value, so the lookups below need
  // no checks of their own.
  const auto member = [&mapping](const char* key) -> Json {
    return mapping.is_object() && mapping.contains(key) ? mapping.at(key) : Json();
  };
  const std::optional<std::string> dep = first_non_empty_text(member("departure_icao"));
  const std::optional<std::string> arr = first_non_empty_text(member("arrival_icao"));
  // Both airports are needed: "ksea" and "kpdx" give "KSEA -> KPDX". With just one of them the
  // plan's own route text is used, and without that there is no summary.
  if (dep && arr) return text::to_upper(*dep) + " -> " + text::to_upper(*arr);
  return first_non_empty_text(member("route"));
}

std::vector<std::string> PreflightAssistant::_setup_ready_lines() {
  const core::LauncherSettings settings = collected_settings_();
  const bool connected = context_.source(settings).has_sample;
  const std::optional<Json> attached = context_.attached_simbrief();
  Json mapping = Json::object();
  // The attached plan comes first, then the last fetched one, and only when that is absent or
  // empty the payload formed from the settings. Changes are made to a copy, so the attached plan
  // itself keeps its status text.
  if (attached && attached->is_object()) {
    mapping = *attached;
    mapping["status"] = normalize_simbrief_status(mapping.contains("status") ? mapping.at("status") : Json());
  } else {
    const std::optional<Json> fetched = context_.last_fetched_simbrief();
    if (fetched && fetched->is_object()) mapping = *fetched;
    if (mapping.empty()) mapping = context_.simbrief_attachment_payload(settings);
  }
  // Normalised here for whichever source was chosen, since the fetched plan and the settings
  // payload have not been through it above.
  const std::string status = normalize_simbrief_status(mapping.contains("status") ? mapping.at("status") : Json());
  const auto member = [&mapping](const char* key) -> Json { return mapping.contains(key) ? mapping.at(key) : Json(); };
  std::string simbrief_line;
  if (attached && (status == "partial" || status == "linked")) {
    // Joins the parts that exist with one space: callsign "ABC12" and the route "KSEA -> KPDX"
    // give "SimBrief attached: ABC12 KSEA -> KPDX". If both are missing, the short sentence
    // without a colon is used.
    std::string summary;
    for (const std::optional<std::string>& part :
         {first_non_empty_text(member("callsign"), member("flight_number")), _format_simbrief_route_summary(mapping)}) {
      if (!part || part->empty()) continue;
      if (!summary.empty()) summary += " ";
      summary += *part;
    }
    simbrief_line = summary.empty() ? "SimBrief attached." : "SimBrief attached: " + summary;
  } else if (!mapping.empty() && (status == "partial" || status == "failed" || status == "linked")) {
    const std::optional<std::string> route = _format_simbrief_route_summary(mapping);
    simbrief_line = "SimBrief plan loaded (not attached)" + (route && !route->empty() ? ": " + *route : "") + ".";
  } else {
    simbrief_line = "SimBrief optional.";
  }
  // A saved key alone decides the headline; the simulator connection affects only its own check
  // mark, and SimBrief never blocks.
  const bool key_saved = !settings.pilot_api_key.empty();
  return {key_saved ? "Ready to start flight." : "API key required before starting.",
          std::string("[") + (key_saved ? "x" : " ") + "] API key saved",
          std::string("[") + (connected ? "x" : " ") + "] Flyvane connected",
          simbrief_line,
          "Press Start Flight before flight.",
          "Open report after finish."};
}

// ---- the window

std::string PreflightAssistant::command_(std::function<std::string(const std::vector<std::string>&)> fn) {
  // Every callback of a build goes through here so that its name is on record; `release_commands_`
  // can then remove them together.
  setup_wizard_commands_.push_back(context_.tk->add_command(std::move(fn)));
  return setup_wizard_commands_.back();
}

void PreflightAssistant::release_commands_() {
  for (const std::string& command : setup_wizard_commands_) context_.tk->remove_command(command);
  setup_wizard_commands_.clear();
}

void PreflightAssistant::_open_setup_wizard(bool automatic) {
  // At most one assistant window exists. A name whose window is already gone does not count, and a
  // new one is built over it.
  if (setup_wizard_window_ && _wizard_window_alive()) return raise_open_window_();
  const core::LauncherSettings settings = collected_settings_();
  Layout ui{.tk = *context_.tk, .kit = context_.kit()};
  // Closing a window leaves its commands registered, because the close may be running inside one
  // of them and the destruction still calls the `<Destroy>` binding. They are removed here, once
  // no window uses them.
  release_commands_();
  // Must precede the builders, which ask these variables for their Tcl names to bind the entry and
  // the status labels.
  make_variables_(settings);
  const std::string window = build_toplevel_();
  ui.heading_font = ui.kit.font(14, "bold");
  ui.body_font = ui.kit.font(10);
  ui.small_font = ui.kit.font(9);
  const std::string shell = window + ".shell";
  ui.tk.call({"frame", shell, "-bg", ui.panel, "-padx", "16", "-pady", "16"});
  ui.pack(shell, {"-fill", "both", "-expand", "1"});
  build_header_(ui, shell);
  const std::string content = build_scroll_area_(ui, window, shell);
  build_api_key_step_(ui, content);
  build_simulator_step_(ui, content);
  build_simbrief_step_(ui, content);
  build_connection_step_(ui, content);
  build_ready_step_(ui, content);
  build_footer_(ui, shell);
  ui.tk.call({"wm", "protocol", window, "WM_DELETE_WINDOW", command_([this](const std::vector<std::string>&) {
                _close_setup_wizard();
                return std::string();
              })});
  // Runs last, when both status variables are bound to their labels, and replaces the placeholder
  // text.
  _refresh_setup_wizard_status();
  if (automatic) append_log_("Preflight assistant opened automatically.");
}

void PreflightAssistant::raise_open_window_() {
  tk::Interp& tk = *context_.tk;
  // Each step has its own try, so a window that cannot be raised still gets the keyboard focus.
  for (const char* step : {"raise", "focus"}) {
    try {
      if (std::string_view(step) == "raise") {
        tk.call({"raise", *setup_wizard_window_});
      } else {
        tk.call({"focus", "-force", *setup_wizard_window_});
      }
    } catch (const std::exception&) {
    }
  }
}

void PreflightAssistant::make_variables_(const core::LauncherSettings& settings) {
  tk::Interp& tk = *context_.tk;
  // New variables for each build: the key field starts from the form, not an earlier window.
  setup_wizard_api_key_var_.reset();
  setup_wizard_connection_var_.reset();
  setup_wizard_ready_var_.reset();
  // All three old variables are gone by now. Assigning without the resets would create each new
  // variable while the old one with the same Tcl name was still alive.
  setup_wizard_api_key_var_ = std::make_unique<TkVariable>(tk, assistant_variable_name("setup_wizard_api_key_var"),
                                                           TkVariable::Kind::text, settings.pilot_api_key);
  setup_wizard_connection_var_ = std::make_unique<TkVariable>(
      tk, assistant_variable_name("setup_wizard_connection_var"), TkVariable::Kind::text,
      "Checking connection status...");
  setup_wizard_ready_var_ =
      std::make_unique<TkVariable>(tk, assistant_variable_name("setup_wizard_ready_var"), TkVariable::Kind::text, "");
}

std::string PreflightAssistant::build_toplevel_() {
  tk::Interp& tk = *context_.tk;
  const std::string window = context_.kit().child_name(".", "preflight_assistant");
  tk.call({"toplevel", window, "-bg", std::string(COLOR_PANEL)});
  // Recorded right after the creation, so that a later call that throws leaves a window which
  // `_close_setup_wizard` can still find and destroy.
  setup_wizard_window_ = window;
  tk.call({"wm", "title", window, "Preflight Assistant"});
  tk.call({"wm", "geometry", window, "760x700"});
  tk.call({"wm", "minsize", window, "620", "520"});
  tk.call({"wm", "transient", window, "."});
  return window;
}

void PreflightAssistant::build_header_(Layout& ui, const std::string& shell) {
  // The button commands keep this reference after the build has returned, so the settings window
  // must outlive the buttons.
  SettingsWindow& settings = context_.settings();
  const std::string header = ui.frame(shell + ".header", ui.panel);
  ui.pack(header, {"-fill", "x"});
  ui.pack(ui.label(header, "Preflight Assistant", ui.panel, ui.bright, ui.heading_font), {"-anchor", "w"});
  ui.pack(ui.label(header, "Prepare your flight. Add SimBrief, verify connection, and start flight.", ui.panel,
                   ui.text_colour, ui.body_font, {"-wraplength", "700", "-justify", "left"}),
          {"-anchor", "w", "-pady", "6 10"});
  const std::string top_actions = ui.frame(header + ".top_actions", ui.panel);
  ui.pack(top_actions, {"-anchor", "w", "-pady", "0 10"});
  ui.pack(ui.kit.button(top_actions, "Open Getting Started", [&settings] { (void)settings._open_get_started_page(); },
                        {.accent = true}),
          {"-side", "left"});
  ui.pack(ui.kit.button(top_actions, "Open Dashboard", [&settings] { (void)settings._open_dashboard_page(); }),
          {"-side", "left", "-padx", "8 0"});
}

// The steps scroll in a canvas: the region follows the content, the content the canvas's
// width; the wheel goes to this canvas while the pointer is over it, one unit per event.
std::string PreflightAssistant::build_scroll_area_(Layout& ui, const std::string& window, const std::string& shell) {
  tk::Interp& tk = ui.tk;
  const std::string body_shell = ui.frame(shell + ".body_shell", ui.panel);
  ui.pack(body_shell, {"-fill", "both", "-expand", "1"});
  const std::string canvas = body_shell + ".canvas";
  tk.call({"canvas", canvas, "-bg", ui.panel, "-highlightthickness", "0", "-borderwidth", "0"});
  const std::string scrollbar = body_shell + ".scrollbar";
  // Canvas and scrollbar drive each other through command prefixes; Tk appends the scroll position
  // or movement to each when it calls them.
  tk.call({"scrollbar", scrollbar, "-orient", "vertical", "-command", canvas + " yview"});
  // Packed before the canvas: `pack` hands out space in order, so the scrollbar keeps its width
  // when the window gets narrow and the canvas gives way.
  ui.pack(scrollbar, {"-side", "right", "-fill", "y"});
  tk.call({canvas, "configure", "-yscrollcommand", scrollbar + " set"});
  ui.pack(canvas, {"-side", "left", "-fill", "both", "-expand", "1"});
  const std::string content = ui.frame(canvas + ".content", ui.panel);
  // The content frame is an item of the canvas, pinned by its top left corner to the origin. The
  // returned item id is what the width handler below changes.
  const std::string content_window = tk.call({canvas, "create", "window", "0", "0", "-window", content, "-anchor", "nw"});
  setup_wizard_canvas_ = canvas;
  setup_wizard_content_ = content;

  tk::Interp* interp = &tk;
  tk.call({"bind", content, "<Configure>", command_([interp, canvas](const std::vector<std::string>&) {
             try {
               // The content reports a new size whenever a step grows or rewraps, and the region
               // is measured again then; otherwise the lowest steps could not be scrolled into
               // view.
               interp->call({canvas, "configure", "-scrollregion", interp->call({canvas, "bbox", "all"})});
             } catch (const std::exception&) {
             }
             return std::string();
           })});
  tk.call({"bind", canvas, "<Configure>",
           command_([interp, canvas, content_window](const std::vector<std::string>& words) {
             try {
               // An event without a width counts as 0: the content is then 1 pixel wide.
               const long width = words.empty() ? 0 : std::strtol(words.front().c_str(), nullptr, 10);
               // Only the width is imposed; the height stays the content's own. Narrowing the
               // canvas may rewrap labels and make the content taller, which the handler above
               // then turns into a new scroll region.
               interp->call({canvas, "itemconfigure", content_window, "-width", std::to_string(std::max(1L, width))});
             } catch (const std::exception&) {
             }
             return std::string();
           }) + " %w"});
  const auto on_wheel = [interp, canvas](long delta) {
    if (delta == 0) return;
    try {
      // A positive delta moves the view up. Only the sign is used, so deltas of 120 and 240 both
      // scroll one unit.
      interp->call({canvas, "yview", "scroll", delta > 0 ? "-1" : "1", "units"});
    } catch (const std::exception&) {
    }
  };
  WindowKit* kit = &ui.kit;
  tk.call({"bind", canvas, "<Enter>", command_([kit, canvas, on_wheel](const std::vector<std::string>&) {
             kit->push_wheel_target(canvas, on_wheel);
             return std::string();
           })});
  // One command serves both events, since a window closed under the pointer may never report a
  // leave and the wheel would stay tied to a dead canvas. Tk also runs a toplevel's binding for
  // the widgets inside it, so this fires repeatedly during one close and has to bear that.
  const std::string unbind = command_([kit, canvas](const std::vector<std::string>&) {
    kit->pop_wheel_target(canvas);
    return std::string();
  });
  tk.call({"bind", canvas, "<Leave>", unbind});
  tk.call({"bind", window, "<Destroy>", unbind});
  return content;
}

void PreflightAssistant::build_api_key_step_(Layout& ui, const std::string& content) {
  SettingsWindow& settings = context_.settings();
  const std::string body = ui.step_card(content, "Step 1 - API key");
  // Bound to the assistant's own variable, not the form's: typing changes nothing elsewhere until
  // "Save" copies the text across. The field shows asterisks.
  const std::string entry = ui.kit.labeled_entry(body, 0, "Pilot API Key", setup_wizard_api_key_var_->name(),
                                                 EntryOptions{.show = std::string("*")});
  if (context_.attach_entry_clipboard_shortcuts) context_.attach_entry_clipboard_shortcuts(entry);
  ui.grid(ui.label(body, "Paste with Ctrl+V or right-click -> Paste. The full key is never written into logs.",
                   ui.card, ui.hint_grey, ui.small_font, {"-wraplength", "640", "-justify", "left"}),
          1, "0 4");
  const std::string actions = ui.frame(ui.kit.child_name(body, "actions"), ui.card);
  ui.grid(actions, 2, "8 0");
  ui.pack(ui.kit.button(
              actions, "Paste",
              [this, entry] {
                // The hook is tested at the click, so the button exists without it and then does
                // nothing.
                if (context_.paste_into_entry) context_.paste_into_entry(entry);
              },
              {.accent = true}),
          {"-side", "left"});
  ui.pack(ui.kit.button(actions, "Save", [this] { _save_setup_wizard_api_key(); }), {"-side", "left", "-padx", "8 0"});
  ui.pack(ui.kit.button(actions, "Open My Profile", [&settings] { (void)settings._open_profile_page(); }),
          {"-side", "left", "-padx", "8 0"});
}

void PreflightAssistant::build_simulator_step_(Layout& ui, const std::string& content) {
  const std::string body = ui.step_card(content, "Step 2 - Simulator");
  ui.pack(ui.label(body,
                   "Runtime simulator source stays on AUTO. Start your simulator and aircraft, then use the connection "
                   "check below.",
                   ui.card, ui.text_colour, ui.body_font, {"-wraplength", "640", "-justify", "left"}),
          {"-anchor", "w"});
  ui.pack(ui.label(body,
                   "X-Plane: start the sim and aircraft. MSFS: make sure the connector is available under the current "
                   "runtime flow.",
                   ui.card, ui.text_colour, ui.small_font, {"-wraplength", "640", "-justify", "left"}),
          {"-anchor", "w"});
}

void PreflightAssistant::build_simbrief_step_(Layout& ui, const std::string& content) {
  // Unlike the key in step 1, the two entries here are bound to the main window's variables, so an
  // edit is in the form at once and needs no saving step.
  const std::string body = ui.step_card(content, "Step 3 - SimBrief (Optional)");
  (void)ui.kit.labeled_entry(body, 0, "SimBrief username", vars_.simbrief_user_var.name());
  (void)ui.kit.labeled_entry(body, 1, "OFP / Dispatch ID (optional)", vars_.simbrief_ofp_var.name());
  ui.grid(ui.label(body, "Optional. You can start without SimBrief.", ui.card, ui.hint_grey, ui.small_font,
                   {"-wraplength", "640", "-justify", "left"}),
          2, "6 0");
  const std::string status = ui.kit.child_name(body, "status");
  // Made without the `label` helper, which takes a fixed text, because this one follows a
  // variable. It therefore has to be registered for wrapping by hand.
  ui.tk.call({"label", status, "-textvariable", vars_.start_simbrief_status_var.name(), "-bg", ui.card, "-fg",
              ui.text_colour, "-font", ui.small_font, "-wraplength", "640", "-justify", "left"});
  ui.kit.register_wrap_label(status, 24);
  ui.grid(status, 3, "6 0");
  const std::string actions = ui.frame(ui.kit.child_name(body, "actions"), ui.card);
  ui.grid(actions, 4, "8 0");
  ui.pack(ui.kit.button(actions, "Load / Attach SimBrief", [this] { _attach_simbrief_from_setup_wizard(); }),
          {"-side", "left"});
}

void PreflightAssistant::build_connection_step_(Layout& ui, const std::string& content) {
  const std::string body = ui.step_card(content, "Step 4 - Connection Check");
  const std::string connection = ui.kit.child_name(body, "connection");
  // The label follows its variable, so a refresh or a finished probe only has to set the text. The
  // fixed-pitch font keeps the status rows even.
  ui.tk.call({"label", connection, "-textvariable", setup_wizard_connection_var_->name(), "-bg", ui.card, "-fg",
              ui.bright, "-font", ui.kit.font(10, {}, "Consolas"), "-justify", "left", "-anchor", "w"});
  ui.pack(connection, {"-anchor", "w"});
  ui.pack(ui.kit.button(body, "Refresh Check", [this] { _refresh_setup_wizard_status(); }),
          {"-anchor", "w", "-pady", "8 0"});
}

void PreflightAssistant::build_ready_step_(Layout& ui, const std::string& content) {
  SettingsWindow& settings = context_.settings();
  const std::string body = ui.step_card(content, "Step 5 - Ready to Fly");
  const std::string ready = ui.kit.child_name(body, "ready");
  ui.tk.call({"label", ready, "-textvariable", setup_wizard_ready_var_->name(), "-bg", ui.card, "-fg", ui.bright,
              "-font", ui.kit.font(10, {}, "Consolas"), "-justify", "left", "-anchor", "w"});
  ui.pack(ready, {"-anchor", "w"});
  const std::string actions = ui.frame(ui.kit.child_name(body, "actions"), ui.card);
  ui.pack(actions, {"-fill", "x", "-pady", "10 0"});
  // Five buttons are wider than the assistant at its smaller sizes: they wrap onto a new line.
  std::vector<std::string> buttons{
      ui.kit.button(actions, "Start Flight", [this] { (void)_start_flight_from_setup_wizard(); }, {.accent = true})};
  for (const auto& [text, fn] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"Open Dashboard", [&settings] { (void)settings._open_dashboard_page(); }},
           {"Open My Profile", [&settings] { (void)settings._open_profile_page(); }},
           {"Open Getting Started", [&settings] { (void)settings._open_get_started_page(); }},
           {"Finish / Close", [this] { _complete_setup_wizard(); }}}) {
    buttons.push_back(ui.kit.button(actions, text, fn));
  }
  // The buttons have not been packed above; the flow row places them, which is why they are
  // collected in a list first.
  ui.kit.register_flow_row(actions, std::move(buttons), 8, 2);
}

// Outside the scrolling area: the paging and closing buttons.
void PreflightAssistant::build_footer_(Layout& ui, const std::string& shell) {
  const std::string footer = ui.frame(shell + ".footer", ui.panel);
  ui.pack(footer, {"-fill", "x", "-pady", "10 0"});
  const std::string nav_actions = ui.frame(footer + ".nav", ui.panel);
  // "Back" and "Next" move the view by a page. They keep no current step, so they also work after
  // scrolling by hand.
  ui.pack(ui.kit.button(nav_actions, "Back", [this] { _setup_wizard_scroll_pages(-1); }), {"-side", "left"});
  ui.pack(ui.kit.button(nav_actions, "Next", [this] { _setup_wizard_scroll_pages(1); }),
          {"-side", "left", "-padx", "8 0"});
  ui.pack(ui.kit.button(nav_actions, "Start Flight", [this] { (void)_start_flight_from_setup_wizard(); },
                        {.accent = true}),
          {"-side", "left", "-padx", "8 0"});
  ui.pack(ui.kit.button(nav_actions, "Finish / Close", [this] { _complete_setup_wizard(); }),
          {"-side", "left", "-padx", "8 0"});
  const std::string close_actions = ui.frame(footer + ".close", ui.panel);
  ui.pack(ui.kit.button(close_actions, "Don't open automatically", [this] { _dismiss_setup_wizard(); }),
          {"-side", "left"});
  ui.pack(ui.kit.button(close_actions, "Close", [this] { _close_setup_wizard(); }), {"-side", "left", "-padx", "8 0"});
  // Both groups on one line, the close group at the right, where the assistant is wide
  // enough; else the close group below.
  ui.kit.register_flow_row(footer, {nav_actions, close_actions}, 24, 2, true);
}

// ---- lifecycle and actions

void PreflightAssistant::_refresh_setup_wizard_status() {
  // Both texts are rebuilt from the form each time; a variable that does not exist yet is skipped,
  // so this may be called before any window was built.
  if (setup_wizard_connection_var_) setup_wizard_connection_var_->set(joined(_setup_connection_lines()));
  if (setup_wizard_ready_var_) setup_wizard_ready_var_->set(joined(_setup_ready_lines()));
}

bool PreflightAssistant::_wizard_window_alive() {
  // A remembered name is not proof, as the window can be destroyed from outside. The root is asked
  // first, and an interpreter that throws counts as no window.
  if (!setup_wizard_window_) return false;
  try {
    return context_.tk->root_exists() && context_.tk->call({"winfo", "exists", *setup_wizard_window_}) == "1";
  } catch (const std::exception&) {
    return false;
  }
}

bool PreflightAssistant::_has_active_flight_session_for_preflight_assistant() const {
  return context_.flight_or_session_active();
}

void PreflightAssistant::_close_setup_wizard() {
  // The members are cleared before the window is destroyed, because destroying runs bindings. A
  // nested call then finds no window and returns, and if the destruction fails, the next opening
  // still builds a new one.
  const std::optional<std::string> window = setup_wizard_window_;
  setup_wizard_window_.reset();
  setup_wizard_canvas_.reset();
  setup_wizard_content_.reset();
  if (!window) return;
  try {
    if (context_.tk->root_exists() && context_.tk->call({"winfo", "exists", *window}) == "1") {
      context_.tk->call({"destroy", *window});
    }
  } catch (const std::exception&) {
  }
}

// Sets the flag that `_should_auto_show_setup_wizard` tests and leaves the completed flag as it
// was. A plain close changes neither.
void PreflightAssistant::_dismiss_setup_wizard() {
  (void)_set_setup_wizard_flags(std::nullopt, true);
  _close_setup_wizard();
  append_log_("Preflight assistant automatic opening disabled.");
}

void PreflightAssistant::_complete_setup_wizard() {
  // Completed means that a key is present: finishing without one stores false, even if the flag
  // was true before.
  const core::LauncherSettings settings = collected_settings_();
  (void)_set_setup_wizard_flags(!settings.pilot_api_key.empty(), std::nullopt);
  _close_setup_wizard();
  append_log_("Preflight assistant closed.");
}

void PreflightAssistant::_save_setup_wizard_api_key() {
  const std::string entered = setup_wizard_api_key_var_ ? setup_wizard_api_key_var_->get_text() : std::string();
  // The form's variable is set first because applying the settings and storing the flags below
  // both work from the form. An empty field takes the same path: the form's key becomes empty and
  // the completed flag false.
  vars_.api_key_var.set(entered);
  context_.settings()._apply_settings(true);
  (void)_set_setup_wizard_flags(!text::strip(entered).empty(), std::nullopt);
  append_log_("Preflight assistant API key saved (redacted).");
  _refresh_setup_wizard_status();
}

void PreflightAssistant::_attach_simbrief_from_setup_wizard() {
  context_.attach_simbrief();
  _refresh_setup_wizard_status();
}

bool PreflightAssistant::_start_flight_from_setup_wizard() {
  // The checks run from the general block to the key to a running flight, and the first that
  // applies is the one shown. `start_flight` is reached only when none does.
  std::optional<std::string> reason = context_.start_block_reason();
  // The form's key is looked at only when no other effective key source exists. Settings that
  // cannot be collected are treated like a missing key, so an error here blocks the start instead
  // of passing through it.
  if (!reason && !context_.has_effective_backend_api_key_source()) {
    try {
      if (normalized_pilot_api_key_from_settings(context_.settings()._collect_settings_from_vars()).empty()) {
        reason = std::string(API_KEY_MISSING_GUIDANCE);
      }
    } catch (const std::exception&) {
      reason = std::string(API_KEY_MISSING_GUIDANCE);
    }
  }
  if (reason) {
    // Takes the place of the ready lines until the next refresh or finished probe writes them
    // again.
    if (setup_wizard_ready_var_) setup_wizard_ready_var_->set(*reason);
    append_log_("Preflight assistant start blocked: " + *reason);
    return false;
  }
  if (_has_active_flight_session_for_preflight_assistant()) {
    if (setup_wizard_ready_var_) setup_wizard_ready_var_->set("Flight session is already running.");
    append_log_("Preflight assistant start ignored: flight already running.");
    return false;
  }
  const bool started = context_.start_flight();
  // Success closes the assistant and updates its completed flag. A start that was refused keeps
  // the window open with fresh status lines.
  if (started) {
    _complete_setup_wizard();
  } else {
    _refresh_setup_wizard_status();
  }
  return started;
}

void PreflightAssistant::_setup_wizard_scroll_pages(int direction) {
  // Closing clears the canvas name, so a late call does nothing. The direction is the number of
  // pages, -1 for up and 1 for down.
  if (!setup_wizard_canvas_) return;
  try {
    context_.tk->call({*setup_wizard_canvas_, "yview", "scroll", std::to_string(direction), "pages"});
  } catch (const std::exception&) {
  }
}

void PreflightAssistant::release() {
  // The window goes before its commands are removed, since its `<Destroy>` binding still calls one
  // of them.
  if (setup_wizard_window_) _close_setup_wizard();
  if (setup_wizard_canvas_) context_.kit().pop_wheel_target(*setup_wizard_canvas_);
  release_commands_();
  for (auto& worker : probe_workers_) {
    // The probe's own code does not look at the stop request, so the join lasts until a running
    // exchange has ended.
    worker->request_stop();
    worker->join();
  }
  probe_workers_.clear();
}

// ---- the assistant's automatic opening and its flags

bool PreflightAssistant::_should_auto_show_setup_wizard(const core::LauncherSettings* given) {
  const core::LauncherSettings settings =
      (given != nullptr ? *given : context_.settings().current_settings()).normalized();
  // Only the dismissed flag stops the opening; a completed setup does not. The update state is
  // asked last, as it may have to be loaded from the configuration directory.
  if (settings.setup_wizard_dismissed) return false;
  if (_wizard_window_alive()) return false;
  if (_has_active_flight_session_for_preflight_assistant()) return false;
  return !_startup_critical_state_active();
}

bool PreflightAssistant::_startup_critical_state_active() {
  if (!context_.app->config_dir.empty()) {
    try {
      // The stored state settles the question when it can be loaded. The one in memory is used
      // only without a configuration directory or after a failed load, and if that fails too, the
      // state counts as not critical.
      return core::is_recovery_relevant_update_state(core::load_update_state(context_.app->config_dir));
    } catch (const std::exception&) {
      // The state in memory decides below.
    }
  }
  try {
    return core::is_recovery_relevant_update_state(context_.update_state());
  } catch (const std::exception&) {
    return false;
  }
}

void PreflightAssistant::_schedule_setup_wizard_autoshow() {
  // Tested once, before the delay, and not again when the timer fires. If a window has been opened
  // in the meantime, `_open_setup_wizard` just raises it.
  if (!_should_auto_show_setup_wizard()) return;
  try {
    (void)context_.tk->after(250, [this] { _open_setup_wizard(true); });
  } catch (const std::exception&) {
    // If no timer can be set, the assistant opens at once instead of not at all.
    _open_setup_wizard(true);
  }
}

core::LauncherSettings PreflightAssistant::_set_setup_wizard_flags(std::optional<bool> completed,
                                                                   std::optional<bool> dismissed) {
  SettingsWindow& settings = context_.settings();
  // Starts from the form, so edits there that were not saved yet are stored along with the flags.
  const core::LauncherSettings current = settings._collect_settings_from_vars().normalized();
  core::LauncherSettings updated = current;
  // An empty argument keeps the present value: `_dismiss_setup_wizard` passes none for completed,
  // `_complete_setup_wizard` none for dismissed.
  updated.setup_wizard_completed = completed.value_or(current.setup_wizard_completed);
  updated.setup_wizard_dismissed = dismissed.value_or(current.setup_wizard_dismissed);
  updated = updated.normalized();
  // The same normalised settings go to memory, to the stored snapshot and back into the form, so
  // the three agree before the sidebar is refreshed from them.
  settings.replace_current_settings(updated);
  (void)settings._persist_launcher_settings_snapshot(updated);
  settings._set_vars_from_settings(updated);
  if (context_.refresh_sidebar_status) context_.refresh_sidebar_status();
  return updated;
}

}  // namespace flyvane_v2::launcher
