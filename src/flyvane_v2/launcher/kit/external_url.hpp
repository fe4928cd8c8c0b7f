// The window's one way to hand a web or mail link to the desktop: the link is checked
// (http or https with a host, or mailto with an address), handed to the opener as a single
// argument (never through a shell), and one log line tells the outcome.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "flyvane_v2/platform/url_opener.hpp"

namespace flyvane_v2::launcher {

using ExternalUrlOpener = std::function<platform::UrlOpenOutcome(const std::string& address)>;

// How long the Tk thread waits for xdg-open's answer: one still running after it has
// started a browser in the foreground, which counts as accepted.
inline constexpr double EXTERNAL_URL_OPENER_WAIT_SEC = 1.0;

// True only when the opener accepted the trimmed address. Never throws: a refused link,
// a refusal and a failure of the opener each end in false and their own log line.
bool open_external_url(std::string_view url, std::string_view label, const ExternalUrlOpener& opener,
                       const std::function<void(const std::string&)>& log);

}  // namespace flyvane_v2::launcher
