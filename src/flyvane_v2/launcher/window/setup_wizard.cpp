// The Preflight Assistant: the anonymous backend reachability probe, the connection and
// ready-to-fly lines, the window with its five steps, and what its buttons do.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/core/simbrief/simbrief_payload.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/platform/http_client.hpp"

namespace flyvane_v2::launcher {

using core::first_non_empty_text;
using core::normalize_simbrief_status;
namespace {

// Seconds for the whole probe, redirects included, and not for each request.
constexpr double PROBE_TIMEOUT_SEC = 2.5;
// Counts redirects followed, so a probe sends at most six requests: the first one and five more.
constexpr int PROBE_MAX_REDIRECTS = 5;
constexpr std::string_view PROBE_PATH = "/api/public/client-version";

// Puts a line break before a line only once there is text, so leading empty lines vanish while
// inner ones stay: {"", "a"} gives "a", and {"a", "", "b"} keeps a blank line between the two.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

// Only the received key is lowered, so `name` must be passed in lower case. If a header occurs
// more than once, the first one wins.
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
  // Fixed once, ahead of the loop, so that all hops share it. If the first reply takes 1.0 s, the
  // next request gets the remaining 1.5 s and not a fresh 2.5 s. The steady clock keeps a change
  // of the system time out of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(PROBE_TIMEOUT_SEC);
  // The loop has no condition of its own: it ends through the returns, and only an accepted
  // redirect reaches the next turn.
  for (int redirects = 0;; ++redirects) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    // Checked before each request, so a chain of redirects that has used up the time ends as a
    // time-out and no request starts with a zero or negative limit.
    if (left <= 0.0) return {false, "TimeoutError"};
    // Covers the first address, which comes from the settings. It may be plain http; the https
    // rule further down applies to redirect targets only.
    if (!platform::parse_http_url(address)) return {false, "InvalidURL"};
    platform::HttpRequest request;
    request.url = address;
    request.method = "GET";
    request.headers = {{"User-Agent", user_agent}};
    // Both limits get the time that is left, so neither waiting nor a slow transfer can carry the
    // probe past the deadline.
    request.wait_timeout_sec = left;
    request.total_timeout_sec = left;
    // Together with the truncation on the next line this caps the memory used: a longer body is
    // cut off and does not turn a good reply into a failure.
    request.max_reply_bytes = 64 * 1024;
    request.truncate_reply = true;  // only the status is read
    request.ca_bundle = ca_bundle;
    const platform::HttpOutcome outcome = platform::http_request_once(request);
    if (const auto* failure = std::get_if<platform::HttpFailure>(&outcome)) {
      // A time-out gets the same text as the check at the top of the loop, so the status line
      // reads the same wherever the time ran out.
      return {false, failure->timed_out ? std::string("TimeoutError") : failure->error_class};
    }
    const auto& reply = std::get<platform::HttpReply>(outcome);
    // A reply that carries no status, given as 0, counts as 200 and so as reachable.
    const long status = reply.status == 0 ? 200 : reply.status;
    if (status >= 300 && status < 400) {
      const std::optional<std::string> location = header_value(reply.headers, "location");
      // Any 3xx without a target ends here, a 304 for example, since there is nothing to follow.
      if (!location) return {false, "HTTPError"};
      // The counter starts at 0, so five redirects pass with values 0 to 4, and a redirect in
      // answer to the sixth request finds 5 and is refused.
      if (redirects >= PROBE_MAX_REDIRECTS) return {false, "TooManyRedirects"};
      // Resolved against the address just asked, since a target may be relative: "/login" keeps
      // the present scheme and host. From a plain http address such a target is still http and is
      // refused below.
      const std::optional<std::string> next = url::resolve(address, text::strip(*location));
      if (!next) return {false, "InvalidURL"};
      const std::optional<platform::UrlParts> parts = platform::parse_http_url(*next);
      if (!parts || parts->scheme != "https") return {false, "InsecureRedirect"};
      address = *next;
      continue;
    }
    // Reached only for statuses outside 3xx. A 404 or 500 therefore shows as not reachable
    // although a server did answer.
    if (status < 200 || status > 299) return {false, "HTTPError"};
    return {true, "HTTP " + std::to_string(status)};
  }
}

std::string first_text_or_empty(const std::optional<std::string>& value) { return value.value_or(std::string()); }

}  // namespace

// ---- backend reachability probe

std::pair<bool, std::string> CockpitLauncherUI::_probe_backend_reachable() {
  // Runs the probe on the calling thread, which can wait for up to 2.5 seconds.
  // `_schedule_setup_backend_probe` uses it only when there is no poster to bring a worker's
  // result back.
  const std::string address = _settings()._site_url(PROBE_PATH);
  const std::string user_agent = context_.client_version.empty() ? "flyvane_v2.desktop" : context_.client_version;
  return probe_once(address, user_agent, collaborators_.backend_ca_bundle);
}

std::string CockpitLauncherUI::_setup_backend_probe_status_line() const {
  // "CHECKING" shows only until the first result. During a later probe the previous result stays
  // on the line. A result of true and "HTTP 200" reads "Backend reachable: YES (HTTP 200)".
  if (!setup_backend_probe_last_result_) return "Backend reachable: CHECKING";
  const auto& [reachable, detail] = *setup_backend_probe_last_result_;
  return std::string("Backend reachable: ") + (reachable ? "YES" : "NO") + " (" + (detail.empty() ? "-" : detail) +
         ")";
}

bool CockpitLauncherUI::_schedule_setup_backend_probe() {
  // One probe at a time: false tells the caller that none was started. The test and the store are
  // two separate steps, so this has to be called from one thread only, the UI thread.
  if (setup_backend_probe_inflight_->load()) return false;
  setup_backend_probe_inflight_->store(true);
  // Without a poster the probe runs to its end here, and the flag is already clear again when true
  // is returned.
  if (!poster_) {
    _complete_setup_backend_probe(_probe_backend_reachable());
    return true;
  }
  // Formed here: the worker reads no settings and no window variable.
  const std::string address = _settings()._site_url(PROBE_PATH);
  // The same fallback as in `_probe_backend_reachable`; the two have to be kept alike for both
  // paths to send the same header.
  const std::string user_agent = context_.client_version.empty() ? "flyvane_v2.desktop" : context_.client_version;
  const std::string ca_bundle = collaborators_.backend_ca_bundle;
  // Drops the threads that have ended before adding one, so the list does not grow with each
  // refresh. Those still alive are kept.
  std::erase_if(workers_, [](const std::unique_ptr<NamedThread>& worker) { return !worker->alive(); });
  try {
    // The worker gets copies of all it uses, and shares the alive mark, the poster and the flag.
    // `this` is touched only inside the handed-over function, not in the worker's own code.
    workers_.push_back(std::make_unique<NamedThread>(
        "flyvane_v2_setup_backend_probe",
        [this, address, user_agent, ca_bundle, alive = ui_alive_, poster = poster_,
         inflight = setup_backend_probe_inflight_] {
          const std::pair<bool, std::string> outcome = probe_once(address, user_agent, ca_bundle);
          const bool handed = hand_over_to_ui_thread(alive, poster, [this, outcome] {
            _complete_setup_backend_probe(outcome);
          });
          // If the hand-over is refused, `_complete_setup_backend_probe` will not run, so the flag
          // is cleared here. Left set, it would make each later probe return false at the first
          // line.
          if (!handed) inflight->store(false);
        }));
  } catch (const std::exception&) {
    // The thread could not be started, so no completion will follow: the flag is released and a
    // failed result recorded, which takes the line out of "CHECKING".
    setup_backend_probe_inflight_->store(false);
    setup_backend_probe_last_result_ = std::pair<bool, std::string>{false, "RuntimeError"};
    return false;
  }
  return true;
}

// Stores the result, frees the flag and redraws the two status texts, in that order, because the
// texts are built from the stored result.
void CockpitLauncherUI::_complete_setup_backend_probe(const std::pair<bool, std::string>& outcome) {
  setup_backend_probe_last_result_ = std::pair<bool, std::string>{outcome.first, outcome.second.empty() ? "-" : outcome.second};
  setup_backend_probe_inflight_->store(false);
  // False keeps the redraw from starting another probe. Each completion would otherwise lead to
  // the next one without end. The variables are tested because they do not exist until the
  // assistant has been opened.
  if (setup_wizard_connection_var_) setup_wizard_connection_var_->set(joined(_setup_connection_lines(false)));
  if (setup_wizard_ready_var_) setup_wizard_ready_var_->set(joined(_setup_ready_lines()));
}

// ---- status lines

std::vector<std::string> CockpitLauncherUI::_setup_connection_lines(bool schedule_probe) {
  // Read from the form, so the lines follow what is typed there even before it is saved.
  const core::LauncherSettings settings = _settings()._collect_settings_from_vars().normalized();
  const std::optional<std::string> source_key = _current_source_key(&settings);
  // One snapshot serves the sample test and the age, so both speak of the same moment. It stays
  // null without a source or a listener.
  std::shared_ptr<const ListenerSnapshot> snapshot;
  if (source_key) {
    if (const std::shared_ptr<TelemetryListenerPort> listener = _listener_for_source_key(source_key)) {
      snapshot = listener->snapshot();
    }
  }
  // Comes before the status line is built: without a poster the probe completes inside this call,
  // and its result is then already in the lines returned below.
  if (schedule_probe) (void)_schedule_setup_backend_probe();
  std::string profile = text::to_upper(text::strip(first_text_or_empty(_aircraft_detection().detected_profile_hint())));
  if (profile.empty()) profile = "NO";
  // Compares an optional with the keys, so no source at all simply matches neither and leaves
  // "AUTO".
  const std::string active = source_key == MSFS_SOURCE_KEY      ? "AUTO -> MSFS"
                             : source_key == XPLANE_SOURCE_KEY ? "AUTO -> XPLANE"
                                                               : "AUTO";
  std::string age = "NO";
  // The age can be absent even with a snapshot, and "NO" then stays. One decimal is shown: 1.26
  // seconds reads "1.3s".
  if (snapshot && snapshot->status.last_packet_age_sec) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1fs", *snapshot->status.last_packet_age_sec);
    age = buf;
  }
  const bool key_saved = !settings.pilot_api_key.empty();
  const bool has_sample = snapshot && snapshot->sample;
  std::string headline;
  // The order decides the headline. With a key but no sample it asks for the simulator, even if a
  // source was already chosen; with a sample from MSFS it reads "Simulator detected automatically:
  // AUTO -> MSFS". Without a key the last branch wins whatever the simulator does.
  if (key_saved && !has_sample) {
    headline = "Ready for setup. Waiting for simulator.";
  } else if (key_saved && source_key) {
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

std::optional<std::string> CockpitLauncherUI::_format_simbrief_route_summary(const Json& mapping) {
  // Gives null for an absent key and for a mapping that is no object, so the lookups below need no
  // checks of their own.
  const auto member = [&mapping](const char* key) -> Json {
    return mapping.is_object() && mapping.contains(key) ? mapping.at(key) : Json();
  };
  const std::optional<std::string> dep = first_non_empty_text(member("departure_icao"));
  const std::optional<std::string> arr = first_non_empty_text(member("arrival_icao"));
  // Needs both airports: "eddf" and "kjfk" give "EDDF -> KJFK". With only one of them known the
  // plan's route text is used, and that may be missing too.
  if (dep && arr) return text::to_upper(*dep) + " -> " + text::to_upper(*arr);
  return first_non_empty_text(member("route"));
}

Json CockpitLauncherUI::_build_simbrief_attachment_payload(const core::LauncherSettings& settings) {
  return core::build_simbrief_attachment_payload(settings, latest_msfs_sample_.get());
}

std::vector<std::string> CockpitLauncherUI::_setup_ready_lines() {
  const core::LauncherSettings settings = _settings()._collect_settings_from_vars().normalized();
  const std::optional<std::string> source_key = _current_source_key(&settings);
  bool connected = false;
  if (source_key) {
    if (const std::shared_ptr<TelemetryListenerPort> listener = _listener_for_source_key(source_key)) {
      // Connected means that the listener holds a sample. A source that was chosen but has
      // delivered nothing yet leaves the box empty.
      connected = listener->snapshot()->sample != nullptr;
    }
  }
  // The plan is looked for in three places: the attached one, then the last one fetched, and, if
  // that is absent or empty, a payload built from the settings.
  const std::optional<Json>& attached = simbrief_plans_.attached();
  Json mapping = Json::object();
  if (attached && attached->is_object()) {
    // Works on a copy, so the normalized status written next does not reach the stored attachment.
    mapping = *attached;
    mapping["status"] = normalize_simbrief_status(mapping.contains("status") ? mapping.at("status") : Json());
  } else {
    const std::optional<Json>& fetched = simbrief_plans_.last_fetched();
    if (fetched && fetched->is_object()) mapping = *fetched;
    if (mapping.empty()) mapping = _build_simbrief_attachment_payload(settings);
  }
  // Normalized here as well, since a fetched or built mapping has not been through the step above.
  // The comparisons below rely on the normalized words.
  const std::string status = normalize_simbrief_status(mapping.contains("status") ? mapping.at("status") : Json());
  const auto member = [&mapping](const char* key) -> Json { return mapping.contains(key) ? mapping.at(key) : Json(); };
  std::string simbrief_line;
  if (attached && (status == "partial" || status == "linked")) {
    std::string summary;
    // Joins the parts that exist with a space: callsign "ABC123" and EDDF to KJFK give "SimBrief
    // attached: ABC123 EDDF -> KJFK". The flight number stands in for a missing callsign, and with
    // neither part the short sentence is used.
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
  const bool key_saved = !settings.pilot_api_key.empty();
  // Only the API key decides the first line. The connection has its own box and SimBrief is
  // optional, so neither holds back "Ready to start flight."
  return {key_saved ? "Ready to start flight." : "API key required before starting.",
          std::string("[") + (key_saved ? "x" : " ") + "] API key saved",
          std::string("[") + (connected ? "x" : " ") + "] Flyvane connected",
          simbrief_line,
          "Press Start Flight before flight.",
          "Open report after finish."};
}

// ---- the window

void CockpitLauncherUI::release_setup_wizard_commands() {
  // Removes the Tcl commands made by the `command` helper for the bindings and the close button.
  // Run it only when no living assistant window can still call them. `_open_setup_wizard` does so
  // after its alive test.
  for (const std::string& command : setup_wizard_commands_) root_->remove_command(command);
  setup_wizard_commands_.clear();
}

void CockpitLauncherUI::_open_setup_wizard(bool automatic) {
  auto& tk = *root_;
  // At most one assistant exists: a second request only brings the living one to the front and
  // leaves its fields as they are.
  if (setup_wizard_window_ && _wizard_window_alive()) {
    for (const char* step : {"raise", "focus"}) {
      // Each step has its own try, so a window manager that refuses the raise does not cost the
      // window its focus.
      try {
        if (std::string_view(step) == "raise") {
          tk.call({"raise", *setup_wizard_window_});
        } else {
          tk.call({"focus", "-force", *setup_wizard_window_});
        }
      } catch (const std::exception&) {
      }
    }
    return;
  }
  const core::LauncherSettings settings = _settings()._collect_settings_from_vars().normalized();
  // Made once and kept for later openings, so the wheel handlers can reach it through the member
  // after this method has returned.
  if (!window_kit_) window_kit_ = std::make_unique<WindowKit>(tk);
  WindowKit& kit = *window_kit_;
  release_setup_wizard_commands();
  // New variables for each build: the key field starts from the form, not an earlier window.
  setup_wizard_api_key_var_.reset();
  // The old variables are ended before new ones are made. Assignment alone would construct the new
  // one while the old one, made with the same name argument, was still alive.
  setup_wizard_connection_var_.reset();
  setup_wizard_ready_var_.reset();
  setup_wizard_api_key_var_ = std::make_unique<TkVariable>(tk, window_variable_name("setup_wizard_api_key_var"),
                                                           TkVariable::Kind::text, settings.pilot_api_key);
  // This text stands until the refresh at the end of this method fills the variable.
  setup_wizard_connection_var_ = std::make_unique<TkVariable>(
      tk, window_variable_name("setup_wizard_connection_var"), TkVariable::Kind::text, "Checking connection status...");
  setup_wizard_ready_var_ =
      std::make_unique<TkVariable>(tk, window_variable_name("setup_wizard_ready_var"), TkVariable::Kind::text, "");

  const std::string panel(COLOR_PANEL), card(COLOR_CARD), text_colour(COLOR_TEXT), bright(COLOR_TEXT_BRIGHT);
  const std::string hint_grey = "#5A6F84";
  const std::string window = kit.child_name(".", "preflight_assistant");
  tk.call({"toplevel", window, "-bg", panel});
  // Recorded right after the toplevel exists, so if a later call throws, the half-built window can
  // still be found and closed.
  setup_wizard_window_ = window;
  tk.call({"wm", "title", window, "Preflight Assistant"});
  tk.call({"wm", "geometry", window, "760x700"});
  tk.call({"wm", "minsize", window, "620", "520"});
  tk.call({"wm", "transient", window, "."});

  // Registers a callback as a Tcl command and notes its name for release later. Use it for each
  // binding made here; a command added directly on the root would stay registered after the window
  // is gone.
  const auto command = [this](std::function<std::string(const std::vector<std::string>&)> fn) {
    setup_wizard_commands_.push_back(root_->add_command(std::move(fn)));
    return setup_wizard_commands_.back();
  };
  const auto pack = [&tk](const std::string& widget, std::vector<std::string> options) {
    std::vector<std::string> words{"pack", widget};
    words.insert(words.end(), options.begin(), options.end());
    tk.call(words);
  };
  const auto grid = [&tk](const std::string& widget, int row, const std::string& pady) {
    tk.call({"grid", widget, "-row", std::to_string(row), "-column", "0", "-columnspan", "2", "-sticky", "w", "-pady",
             pady});
  };
  const auto label = [&](const std::string& parent, const std::string& text, const std::string& bg,
                         const std::string& fg, const std::string& font, std::vector<std::string> extra = {}) {
    const std::string name = kit.child_name(parent, "label");
    std::vector<std::string> words{"label", name, "-text", text, "-bg", bg, "-fg", fg, "-font", font};
    words.insert(words.end(), extra.begin(), extra.end());
    tk.call(words);
    // Laid out, a wrapped text wraps at its card's width: the fixed length passes a narrower card.
    if (std::find(extra.begin(), extra.end(), "-wraplength") != extra.end()) kit.register_wrap_label(name, 24);
    // Only named here, not laid out: the caller chooses `pack` or `grid`. The two must not be
    // mixed within one parent, which is why the cards with a labelled entry use `grid` directly in
    // their body.
    return name;
  };
  const std::string heading_font = kit.font(14, "bold"), body_font = kit.font(10), small_font = kit.font(9);

  const std::string shell = window + ".shell";
  tk.call({"frame", shell, "-bg", panel, "-padx", "16", "-pady", "16"});
  pack(shell, {"-fill", "both", "-expand", "1"});
  const std::string header = shell + ".header";
  tk.call({"frame", header, "-bg", panel});
  pack(header, {"-fill", "x"});
  pack(label(header, "Preflight Assistant", panel, bright, heading_font), {"-anchor", "w"});
  pack(label(header, "Prepare your flight. Add SimBrief, verify connection, and start flight.", panel, text_colour,
             body_font, {"-wraplength", "700", "-justify", "left"}),
       {"-anchor", "w", "-pady", "6 10"});
  const std::string top_actions = header + ".top_actions";
  tk.call({"frame", top_actions, "-bg", panel});
  pack(top_actions, {"-anchor", "w", "-pady", "0 10"});
  pack(kit.button(top_actions, "Open Getting Started", [this] { (void)_settings()._open_get_started_page(); },
                  {.accent = true}),
       {"-side", "left"});
  pack(kit.button(top_actions, "Open Dashboard", [this] { (void)_settings()._open_dashboard_page(); }),
       {"-side", "left", "-padx", "8 0"});

  const std::string body_shell = shell + ".body_shell";
  tk.call({"frame", body_shell, "-bg", panel});
  pack(body_shell, {"-fill", "both", "-expand", "1"});
  const std::string canvas = body_shell + ".canvas";
  tk.call({"canvas", canvas, "-bg", panel, "-highlightthickness", "0", "-borderwidth", "0"});
  const std::string scrollbar = body_shell + ".scrollbar";
  tk.call({"scrollbar", scrollbar, "-orient", "vertical", "-command", canvas + " yview"});
  // Packed before the canvas, because Tk gives out space in packing order: in a narrow window the
  // canvas shrinks and the scrollbar keeps its width.
  pack(scrollbar, {"-side", "right", "-fill", "y"});
  tk.call({canvas, "configure", "-yscrollcommand", scrollbar + " set"});
  pack(canvas, {"-side", "left", "-fill", "both", "-expand", "1"});
  const std::string content = canvas + ".content";
  tk.call({"frame", content, "-bg", panel});
  // Keeps the id of the canvas item, which the width handler below needs to resize the embedded
  // frame.
  const std::string content_window = tk.call({canvas, "create", "window", "0", "0", "-window", content, "-anchor", "nw"});
  // Stored for the Back and Next buttons, which scroll by this name. `_close_setup_wizard` clears
  // it again.
  setup_wizard_canvas_ = canvas;
  setup_wizard_content_ = content;

  // Scrolling: the region follows the content, the content the canvas's width; the wheel
  // goes to this canvas while the pointer is over it, one unit per event.
  tk.call({"bind", content, "<Configure>", command([this, canvas](const std::vector<std::string>&) {
             try {
               // The bounding box goes in as one word, the four-number list that `-scrollregion`
               // expects. It changes whenever a label wraps or a card grows, hence the binding to
               // the content's own resize event.
               root_->call({canvas, "configure", "-scrollregion", root_->call({canvas, "bbox", "all"})});
             } catch (const std::exception&) {
             }
             return std::string();
           })});
  tk.call({"bind", canvas, "<Configure>",
           command([this, canvas, content_window](const std::vector<std::string>& words) {
             try {
               // An event without a width counts as 0: the content is then 1 pixel wide.
               const long width = words.empty() ? 0 : std::strtol(words.front().c_str(), nullptr, 10);
               // `%w` is added to the command's name, so Tk supplies the new canvas width as the
               // first word. The content takes that width, which is what makes the labels wrap
               // again on a resize.
               root_->call({canvas, "itemconfigure", content_window, "-width", std::to_string(std::max(1L, width))});
             } catch (const std::exception&) {
             }
             return std::string();
           }) + " %w"});
  const auto on_wheel = [this, canvas](long delta) {
    if (delta == 0) return;
    try {
      // Only the sign of the delta counts. Positive means towards the top, which Tk writes as a
      // negative number of units.
      root_->call({canvas, "yview", "scroll", delta > 0 ? "-1" : "1", "units"});
    } catch (const std::exception&) {
    }
  };
  tk.call({"bind", canvas, "<Enter>", command([this, canvas, on_wheel](const std::vector<std::string>&) {
             // The target is pushed on entering and popped on leaving, so the wheel goes back to
             // whatever had it before.
             window_kit_->push_wheel_target(canvas, on_wheel);
             return std::string();
           })});
  // One command for both leaving and destroying. The kit is tested because the window may be
  // destroyed while the launcher itself is being taken down.
  const std::string unbind = command([this, canvas](const std::vector<std::string>&) {
    if (window_kit_) window_kit_->pop_wheel_target(canvas);
    return std::string();
  });
  tk.call({"bind", canvas, "<Leave>", unbind});
  // A binding on a toplevel also fires for the widgets inside it, so this runs many times as the
  // window goes, and also when the pointer was never over the canvas. The pop has to put up with
  // both.
  tk.call({"bind", window, "<Destroy>", unbind});

  // Packs the card itself and returns its body, so each step fills the body and need not care
  // about the place of the card.
  const auto step_card = [&](const std::string& title) {
    const CardWidgets made = kit.card(content, title);
    pack(made.card, {"-fill", "x", "-pady", "0 10"});
    return made.body;
  };
  // Step 1 - API key
  const std::string api_body = step_card("Step 1 - API key");
  // Bound to the assistant's own variable and not to the form's, so a typed key has no effect
  // until Save copies it over. The entry shows asterisks in place of the text.
  const std::string api_entry = kit.labeled_entry(api_body, 0, "Pilot API Key", setup_wizard_api_key_var_->name(),
                                                  EntryOptions{.show = std::string("*")});
  _attach_entry_clipboard_shortcuts(api_entry);
  grid(label(api_body, "Paste with Ctrl+V or right-click -> Paste. The full key is never written into logs.", card,
             hint_grey, small_font, {"-wraplength", "640", "-justify", "left"}),
       1, "0 4");
  const std::string api_actions = kit.child_name(api_body, "actions");
  tk.call({"frame", api_actions, "-bg", card});
  grid(api_actions, 2, "8 0");
  // Captures the entry's path by value, since the local name is gone by the time the button is
  // pressed.
  pack(kit.button(api_actions, "Paste", [this, api_entry] { (void)_entry_paste_from_clipboard(api_entry); },
                  {.accent = true}),
       {"-side", "left"});
  pack(kit.button(api_actions, "Save", [this] { _save_setup_wizard_api_key(); }), {"-side", "left", "-padx", "8 0"});
  pack(kit.button(api_actions, "Open My Profile", [this] { (void)_settings()._open_profile_page(); }),
       {"-side", "left", "-padx", "8 0"});
  // Step 2 - Simulator
  const std::string sim_body = step_card("Step 2 - Simulator");
  pack(label(sim_body,
             "Runtime simulator source stays on AUTO. Start your simulator and aircraft, then use the connection "
             "check below.",
             card, text_colour, body_font, {"-wraplength", "640", "-justify", "left"}),
       {"-anchor", "w"});
  pack(label(sim_body,
             "X-Plane: start the sim and aircraft. MSFS: make sure the connector is available under the current "
             "runtime flow.",
             card, text_colour, small_font, {"-wraplength", "640", "-justify", "left"}),
       {"-anchor", "w"});
  // Step 3 - SimBrief (Optional)
  const std::string simbrief_body = step_card("Step 3 - SimBrief (Optional)");
  (void)kit.labeled_entry(simbrief_body, 0, "SimBrief username", vars_.simbrief_user_var.name());
  (void)kit.labeled_entry(simbrief_body, 1, "OFP / Dispatch ID (optional)", vars_.simbrief_ofp_var.name());
  grid(label(simbrief_body, "Optional. You can start without SimBrief.", card, hint_grey, small_font,
             {"-wraplength", "640", "-justify", "left"}),
       2, "6 0");
  // The status label and the two fields above use the launcher's own variables, so unlike the key
  // they are shared with the main form and a change shows in both at once. The label is made by
  // hand because the helper takes fixed text, and so it registers its wrapping itself.
  const std::string simbrief_status = kit.child_name(simbrief_body, "status");
  tk.call({"label", simbrief_status, "-textvariable", vars_.start_simbrief_status_var.name(), "-bg", card, "-fg",
           text_colour, "-font", small_font, "-wraplength", "640", "-justify", "left"});
  kit.register_wrap_label(simbrief_status, 24);
  grid(simbrief_status, 3, "6 0");
  const std::string simbrief_actions = kit.child_name(simbrief_body, "actions");
  tk.call({"frame", simbrief_actions, "-bg", card});
  grid(simbrief_actions, 4, "8 0");
  pack(kit.button(simbrief_actions, "Load / Attach SimBrief", [this] { _attach_simbrief_from_setup_wizard(); }),
       {"-side", "left"});
  // Step 4 - Connection Check
  const std::string check_body = step_card("Step 4 - Connection Check");
  // A fixed-width face keeps the check boxes and the status lines aligned.
  const std::string status_font = kit.font(10, {}, "Consolas");
  const std::string connection = kit.child_name(check_body, "connection");
  // Tied to the variable, so a finished probe updates the text by setting that variable and
  // touches no widget. The same holds for the ready text in step 5.
  tk.call({"label", connection, "-textvariable", setup_wizard_connection_var_->name(), "-bg", card, "-fg", bright,
           "-font", status_font, "-justify", "left", "-anchor", "w"});
  pack(connection, {"-anchor", "w"});
  pack(kit.button(check_body, "Refresh Check", [this] { _refresh_setup_wizard_status(); }),
       {"-anchor", "w", "-pady", "8 0"});
  // Step 5 - Ready to Fly
  const std::string ready_body = step_card("Step 5 - Ready to Fly");
  const std::string ready = kit.child_name(ready_body, "ready");
  tk.call({"label", ready, "-textvariable", setup_wizard_ready_var_->name(), "-bg", card, "-fg", bright, "-font",
           status_font, "-justify", "left", "-anchor", "w"});
  pack(ready, {"-anchor", "w"});
  const std::string ready_actions = kit.child_name(ready_body, "actions");
  tk.call({"frame", ready_actions, "-bg", card});
  pack(ready_actions, {"-fill", "x", "-pady", "10 0"});
  // Five buttons are wider than the assistant at its smaller sizes: they wrap onto a new line.
  std::vector<std::string> ready_buttons{kit.button(
      ready_actions, "Start Flight", [this] { (void)_start_flight_from_setup_wizard(); }, {.accent = true})};
  for (const auto& [text, fn] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"Open Dashboard", [this] { (void)_settings()._open_dashboard_page(); }},
           {"Open My Profile", [this] { (void)_settings()._open_profile_page(); }},
           {"Open Getting Started", [this] { (void)_settings()._open_get_started_page(); }},
           {"Finish / Close", [this] { _complete_setup_wizard(); }}}) {
    // Collected, not packed: the flow row registered below places them, and a `pack` here would
    // compete with it.
    ready_buttons.push_back(kit.button(ready_actions, text, fn));
  }
  kit.register_flow_row(ready_actions, std::move(ready_buttons), 8, 2);
  // Footer, outside the scrolling area.
  const std::string footer = shell + ".footer";
  tk.call({"frame", footer, "-bg", panel});
  pack(footer, {"-fill", "x", "-pady", "10 0"});
  const std::string nav_actions = footer + ".nav";
  tk.call({"frame", nav_actions, "-bg", panel});
  // Back and Next scroll the one long page by a screenful. There is no current step that they
  // could change.
  pack(kit.button(nav_actions, "Back", [this] { _setup_wizard_scroll_pages(-1); }), {"-side", "left"});
  pack(kit.button(nav_actions, "Next", [this] { _setup_wizard_scroll_pages(1); }), {"-side", "left", "-padx", "8 0"});
  pack(kit.button(nav_actions, "Start Flight", [this] { (void)_start_flight_from_setup_wizard(); }, {.accent = true}),
       {"-side", "left", "-padx", "8 0"});
  pack(kit.button(nav_actions, "Finish / Close", [this] { _complete_setup_wizard(); }),
       {"-side", "left", "-padx", "8 0"});
  const std::string close_actions = footer + ".close";
  tk.call({"frame", close_actions, "-bg", panel});
  // The three ways out differ in what they store: this one turns off automatic opening, "Finish /
  // Close" records whether a key is present, and plain "Close" stores nothing.
  pack(kit.button(close_actions, "Don't open automatically", [this] { _dismiss_setup_wizard(); }), {"-side", "left"});
  pack(kit.button(close_actions, "Close", [this] { _close_setup_wizard(); }), {"-side", "left", "-padx", "8 0"});
  // Both groups on one line, the close group at the right, where the assistant is wide
  // enough; else the close group below.
  kit.register_flow_row(footer, {nav_actions, close_actions}, 24, 2, true);

  // Sends the title bar's close button through the same path as "Close". Tk's default would
  // destroy the window but leave the stored window and canvas names behind.
  tk.call({"wm", "protocol", window, "WM_DELETE_WINDOW", command([this](const std::vector<std::string>&) {
             _close_setup_wizard();
             return std::string();
           })});
  // Comes last, when the variables and the labels that show them exist.
  _refresh_setup_wizard_status();
  if (automatic) append_log("Preflight assistant opened automatically.");
}

// ---- lifecycle and actions

void CockpitLauncherUI::_refresh_setup_wizard_status() {
  if (setup_wizard_connection_var_) setup_wizard_connection_var_->set(joined(_setup_connection_lines()));
  if (setup_wizard_ready_var_) setup_wizard_ready_var_->set(joined(_setup_ready_lines()));
}

bool CockpitLauncherUI::_wizard_window_alive() {
  if (!setup_wizard_window_) return false;
  try {
    // The root is asked first, and the short circuit then spares a Tcl call into an application
    // that is already gone. A window destroyed from outside answers "0" and counts as closed.
    return root_->root_exists() && root_->call({"winfo", "exists", *setup_wizard_window_}) == "1";
  } catch (const std::exception&) {
    return false;
  }
}

bool CockpitLauncherUI::_has_active_flight_session_for_preflight_assistant() const {
  // Any one of three signs is enough: a running flight, an active session in the runtime, or the
  // window's own flight state.
  return is_flight_running() || (session_runtime() && session_runtime()->identity().session_active) ||
         _flight_active_state();
}

void CockpitLauncherUI::_close_setup_wizard() {
  // The name is copied and the members are cleared before the destroy, so code that runs during
  // it, such as the `<Destroy>` binding, already finds the assistant closed. A second call stops
  // at the test below. The text variables stay, and a late probe may still write to them.
  const TkSlot window = setup_wizard_window_;
  setup_wizard_window_.reset();
  setup_wizard_canvas_.reset();
  setup_wizard_content_.reset();
  if (!window) return;
  try {
    if (root_->root_exists() && root_->call({"winfo", "exists", *window}) == "1") root_->call({"destroy", *window});
  } catch (const std::exception&) {
  }
}

void CockpitLauncherUI::_dismiss_setup_wizard() {
  (void)_set_setup_wizard_flags(std::nullopt, true);
  // Follows the flag write, which passes nullopt for "completed" and so leaves that flag as it
  // was.
  _close_setup_wizard();
  append_log("Preflight assistant automatic opening disabled.");
}

void CockpitLauncherUI::_complete_setup_wizard() {
  // Finishing without a saved key stores "completed" as false. This also runs after a successful
  // start from the assistant, which closes it the same way.
  const core::LauncherSettings settings = _settings()._collect_settings_from_vars().normalized();
  (void)_set_setup_wizard_flags(!settings.pilot_api_key.empty(), std::nullopt);
  _close_setup_wizard();
  append_log("Preflight assistant closed.");
}

void CockpitLauncherUI::_save_setup_wizard_api_key() {
  const std::string entered = setup_wizard_api_key_var_ ? setup_wizard_api_key_var_->get_text() : std::string();
  // The form gets the key first, because both following calls work from the form.
  // `_set_setup_wizard_flags` collects it again and would otherwise save the old key. The text is
  // passed on as typed, while the flag below ignores spaces, so a blank entry does not count as
  // completed.
  vars_.api_key_var.set(entered);
  _settings()._apply_settings(true);
  (void)_set_setup_wizard_flags(!text::strip(entered).empty(), std::nullopt);
  append_log("Preflight assistant API key saved (redacted).");
  _refresh_setup_wizard_status();
}

void CockpitLauncherUI::_attach_simbrief_from_setup_wizard() {
  _attach_simbrief_from_ui();
  // The ready lines are built from the stored plans, so they are refreshed only after the attach
  // call has returned.
  _refresh_setup_wizard_status();
}

bool CockpitLauncherUI::_start_flight_from_setup_wizard() {
  // The checks run from general to specific: a block from the launcher, a missing key, a flight
  // already running. The first one that applies decides the message, and the assistant stays open.
  std::optional<std::string> reason = _current_start_block_reason();
  // The form's key is looked at only if the send blocks know of no other usable source for one, so
  // an empty field alone does not stop the start.
  if (!reason && !_backend_send_blocks()->_has_effective_backend_api_key_source()) {
    try {
      if (normalized_pilot_api_key_from_settings(_settings()._collect_settings_from_vars()).empty()) {
        reason = std::string(API_KEY_MISSING_GUIDANCE);
      }
    } catch (const std::exception&) {
      // Settings that cannot be read count as having no key, so the start is blocked with the same
      // guidance and the error does not leave the button's handler.
      reason = std::string(API_KEY_MISSING_GUIDANCE);
    }
  }
  if (reason) {
    // Replaces the whole ready text with the reason. The next refresh or finished probe writes the
    // usual lines back.
    if (setup_wizard_ready_var_) setup_wizard_ready_var_->set(*reason);
    append_log("Preflight assistant start blocked: " + *reason);
    return false;
  }
  if (_has_active_flight_session_for_preflight_assistant()) {
    if (setup_wizard_ready_var_) setup_wizard_ready_var_->set("Flight session is already running.");
    append_log("Preflight assistant start ignored: flight already running.");
    return false;
  }
  const bool started = _start_flight();
  if (started) {
    // Closes only when the start succeeded. After a failed one the window stays and its lines are
    // brought up to date.
    _complete_setup_wizard();
  } else {
    _refresh_setup_wizard_status();
  }
  return started;
}

void CockpitLauncherUI::_setup_wizard_scroll_pages(int direction) {
  // Empty before the first opening and after a close, so a late press does nothing.
  if (!setup_wizard_canvas_) return;
  try {
    root_->call({*setup_wizard_canvas_, "yview", "scroll", std::to_string(direction), "pages"});
  } catch (const std::exception&) {
  }
}

// ---- the assistant's automatic opening and its flags

bool CockpitLauncherUI::_should_auto_show_setup_wizard(const core::LauncherSettings* given) {
  // A caller may pass settings to be judged in place of the current ones; either way a normalized
  // copy is used.
  const core::LauncherSettings settings = (given != nullptr ? *given : _settings().current_settings()).normalized();
  // Only the dismissed flag holds the assistant back for good. The completed flag is not asked
  // here, so a finished assistant may still open by itself at the next start.
  if (settings.setup_wizard_dismissed) return false;
  if (_wizard_window_alive()) return false;
  if (_has_active_flight_session_for_preflight_assistant()) return false;
  return !_startup_critical_state_active();
}

bool CockpitLauncherUI::_startup_critical_state_active() {
  if (!context_.config_dir.empty()) {
    try {
      // The state on disk decides when it can be read. The one in memory is used only without a
      // config folder or after a failed read, and the two are not combined.
      return core::is_recovery_relevant_update_state(core::load_update_state(context_.config_dir));
    } catch (const std::exception&) {
      // The state in memory decides below.
    }
  }
  try {
    return core::is_recovery_relevant_update_state(update_.state);
  } catch (const std::exception&) {
    // If neither state can be judged, the answer is "not critical", so an unreadable update state
    // does not keep the assistant from opening.
    return false;
  }
}

void CockpitLauncherUI::_schedule_setup_wizard_autoshow() {
  // A probe hook takes the place of the scheduling. It gets the window and can call the unhooked
  // method below, which has no hook test, to run the normal path without coming back here.
  if (collaborators_.probe.schedule_setup_wizard_autoshow) {
    return collaborators_.probe.schedule_setup_wizard_autoshow(*this);
  }
  _schedule_setup_wizard_autoshow_unhooked();
}

void CockpitLauncherUI::_schedule_setup_wizard_autoshow_unhooked() {
  // Decided now and not again when the timer fires 250 ms later. If the user opens the assistant
  // in between, the timed call only raises that window.
  if (!_should_auto_show_setup_wizard()) return;
  try {
    (void)root_->after(250, [this] { _open_setup_wizard(true); });
  } catch (const std::exception&) {
    // If no timer can be set, the assistant opens at once and is not lost.
    _open_setup_wizard(true);
  }
}

core::LauncherSettings CockpitLauncherUI::_set_setup_wizard_flags(std::optional<bool> completed,
                                                                  std::optional<bool> dismissed) {
  SettingsWindow& settings = _settings();
  // Starts from the form and not from the stored settings, so edits there that were not yet saved
  // are stored together with the flag.
  const core::LauncherSettings current = settings._collect_settings_from_vars().normalized();
  core::LauncherSettings updated = current;
  // An empty optional keeps the present value, so each caller can change one flag without knowing
  // the other.
  updated.setup_wizard_completed = completed.value_or(current.setup_wizard_completed);
  updated.setup_wizard_dismissed = dismissed.value_or(current.setup_wizard_dismissed);
  updated = updated.normalized();
  // The same normalized copy goes to memory, to disk and back into the form, in that order, before
  // the sidebar is redrawn. Leaving one out would let the next collect or save bring back older
  // values.
  settings.replace_current_settings(updated);
  (void)settings._persist_launcher_settings_snapshot(updated);
  settings._set_vars_from_settings(updated);
  _refresh_sidebar_status();
  return updated;
}

}  // namespace flyvane_v2::launcher
