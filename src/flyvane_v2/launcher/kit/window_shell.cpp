#include "flyvane_v2/launcher/kit/window_shell.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"

namespace flyvane_v2::launcher {
namespace {

int scaled_metric(int base, double scale) { return std::max(1, static_cast<int>(std::lround(base * scale))); }

struct WebAddress {
  std::string host;  // lower case, trailing dots removed
  int port = 443;
  std::string path;
  bool has_user_info = false, has_query = false, has_fragment = false;
};

// An absolute https address split into the parts the trust rule compares. Anything a
// browser or a command line could read differently (blanks, control bytes, backslashes,
// a bad port) makes it no address at all.
std::optional<WebAddress> parse_https_address(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '\\') return std::nullopt;
  }
  const std::optional<url::UrlReference> split = url::split(text);
  if (!split || !split->scheme || text::ascii_lower(*split->scheme) != "https" || !split->authority) {
    return std::nullopt;
  }
  WebAddress address;
  address.has_fragment = split->fragment.has_value();
  address.has_query = split->query.has_value();
  address.path = split->path.empty() ? "/" : split->path;
  address.has_user_info = split->has_user_info();
  std::string_view authority = *split->authority;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with("[")) {
    // split() checked the brackets; the host keeps them, as an address names it.
    const std::size_t close = host.find(']');
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && !port.starts_with(":")) return std::nullopt;
    if (!port.empty()) port.remove_prefix(1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  while (host.ends_with(".")) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  address.host = text::ascii_lower(host);
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    address.port = std::atoi(std::string(port).c_str());
    if (address.port < 1 || address.port > 65535) return std::nullopt;
  }
  return address;
}

}  // namespace

ShellMetrics ShellMetrics::from_scale(double scale) {
  const double s = std::isfinite(scale) ? std::clamp(scale, 0.75, 4.0) : 1.0;
  ShellMetrics m;
  m.scale = s;
  m.titlebar_height = scaled_metric(50, s);
  m.control_width = scaled_metric(48, s);
  m.website_width = scaled_metric(84, s);
  m.resize_border = scaled_metric(8, s);
  m.horizontal_padding = scaled_metric(12, s);
  m.logo_height = scaled_metric(30, s);
  return m;
}

std::array<ShellRect, 4> caption_control_rects(ShellRect header, const ShellMetrics& metrics) {
  const int left = header.left, top = header.top;
  const int right = std::max(header.right, left), bottom = std::max(header.bottom, top);
  const std::array<int, 4> widths{metrics.website_width, metrics.control_width, metrics.control_width,
                                  metrics.control_width};
  int total = 0;
  for (const int w : widths) total += w;
  int position = std::max(left, right - total);
  std::array<ShellRect, 4> rects;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const int end = std::min(right, position + std::max(1, widths[i]));
    rects[i] = ShellRect{position, top, end, bottom};
    position = end;
  }
  return rects;
}

ShellStatus project_shell_status(std::string_view connection, std::string_view simulator,
                                 const std::optional<std::string>& aircraft) {
  const std::string state = text::ascii_upper(text::strip(connection));
  if (state != "LIVE" && state != "RUNNING") return ShellStatus{"Disconnected", false};
  std::string out = "Connected";
  const std::string sim = text::ascii_upper(text::strip(simulator));
  if (sim.find("MSFS") != std::string::npos) {
    out += "  \u00b7  MSFS";
  } else if (sim.find("XPLANE") != std::string::npos || sim.find("X-PLANE") != std::string::npos) {
    out += "  \u00b7  X-Plane";
  }
  if (aircraft) {
    const std::string type = text::ascii_upper(text::strip(*aircraft));
    if (!type.empty()) out += "  \u00b7  " + type;
  }
  return ShellStatus{out, true};
}

std::optional<std::string> validate_trusted_website_url(std::string_view candidate, std::string_view trusted_origin) {
  const auto target = parse_https_address(text::strip(candidate));
  const auto origin = parse_https_address(text::strip(trusted_origin));
  if (!target || !origin) return std::nullopt;
  if (target->has_user_info || target->has_query || target->has_fragment) return std::nullopt;
  if (target->host != origin->host || target->port != origin->port) return std::nullopt;
  std::string host = target->host;
  std::string out = "https://" + host;
  if (target->port != 443) out += ":" + std::to_string(target->port);
  out += target->path.starts_with("/") ? target->path : "/" + target->path;
  return out;
}

std::string site_url(std::string_view server_address, std::string_view default_site, std::string_view path) {
  std::string base = text::strip(server_address);
  if (base.empty()) base = std::string(default_site);
  if (!base.ends_with("/")) base += "/";
  while (path.starts_with("/")) path.remove_prefix(1);
  // The usual URL join; an address it cannot resolve against keeps the plain concatenation.
  if (std::optional<std::string> joined = url::resolve(base, path)) return *joined;
  return base + std::string(path);
}

std::unique_ptr<WindowShell> make_platform_window_shell(tk::Interp& /*root*/, WindowShellOptions /*options*/) {
  throw std::runtime_error("WindowsWindowShell is available only on Windows");
}

}  // namespace flyvane_v2::launcher
