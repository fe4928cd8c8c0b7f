// The window log: lines wait in _pending_logs until the log panel exists; a line repeated
// within LOG_REPEAT_WINDOW_SEC only counts.
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

std::string mask_url_credentials(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) break;
    const std::size_t authority = scheme_end + 3;
    std::size_t authority_end = text.find_first_of("/?# |", authority);
    if (authority_end == std::string_view::npos) authority_end = text.size();
    const std::size_t at = text.substr(authority, authority_end - authority).rfind('@');
    out.append(text.substr(pos, authority - pos));
    if (at != std::string_view::npos) {
      const std::string_view userinfo = text.substr(authority, at);
      out += userinfo.find(':') != std::string_view::npos ? "***:***" : "***";
      pos = authority + at;
    } else {
      pos = authority;
    }
  }
  out.append(text.substr(pos));
  return out;
}

void CockpitLauncherUI::append_log(std::string_view message) {
  const std::string line_text = text::strip(message);
  if (line_text.empty()) return;
  const double now = collaborators_.monotonic_clock ? collaborators_.monotonic_clock() : iso_time::monotonic_seconds();
  // Each repeat moves the window forward, so a line that keeps coming within the limit stays
  // folded however long that lasts.
  if (_log_repeat_signature == line_text && now - _log_repeat_last_mono <= LOG_REPEAT_WINDOW_SEC) {
    ++_log_repeat_count;
    _log_repeat_last_mono = now;
    return;
  }
  const iso_time::SystemTime wall = collaborators_.wall_clock ? collaborators_.wall_clock() : iso_time::now_utc();
  const std::string stamp = "[" + iso_time::format_utc(wall, "%H:%M:%SZ") + "] ";
  // The count is written only when another line arrives, or the same one after the window has
  // passed, so the summary carries that later moment's stamp and goes in ahead of the new line.
  if (_log_repeat_count > 0 && _log_repeat_signature) {
    _pending_logs.push_back(stamp + *_log_repeat_signature + " (repeated " + std::to_string(_log_repeat_count) +
                            " more times)");
  }
  _pending_logs.push_back(stamp + line_text);
  _log_repeat_signature = line_text;
  _log_repeat_count = 0;
  _log_repeat_last_mono = now;
}

}  // namespace flyvane_v2::launcher
