/*
 * Checks a link, passes it to the caller's opener and turns the outcome into one log line and a
 * bool. The address is stripped first, and that stripped form is what gets checked, opened and
 * logged. Each failing step returns at once, so the opener is not called for a link the check
 * refused.
 */
#include "flyvane_v2/launcher/kit/external_url.hpp"

#include <exception>
#include <stdexcept>
#include <optional>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"

namespace flyvane_v2::launcher {

namespace {

bool external_link_acceptable(const std::string& target) {
  const std::optional<url::UrlReference> parts = url::split(target);
  if (!parts || !parts->scheme) return false;
  const std::string scheme = text::ascii_lower(*parts->scheme);
  if (scheme == "http" || scheme == "https") return parts->authority && !parts->authority->empty();
  if (scheme == "mailto") return !parts->path.empty() && parts->path.find('@') != std::string::npos;
  return false;
}

}  // namespace

bool open_external_url(std::string_view url, std::string_view label, const ExternalUrlOpener& opener,
                       const std::function<void(const std::string&)>& log) {
  const std::string target = text::strip(url);
  const std::string name(label);
  if (target.empty() || !external_link_acceptable(target)) {
    log(name + " link is invalid: " + (target.empty() ? std::string("empty url") : target));
    return false;
  }
  platform::UrlOpenOutcome outcome;
  try {
    // Thrown inside the try so that a missing opener is logged and answered like one that throws.
    if (!opener) throw std::runtime_error("no browser opener");
    outcome = opener(target);
  } catch (...) {
    log("Failed to open " + name + " link: " + current_exception_bare_type_name() + ": " + current_exception_text());
    return false;
  }
  if (!outcome.error_kind.empty()) {
    // The opener names the failure's kind only.
    log("Failed to open " + name + " link: " + outcome.error_kind + ": the system browser could not be started");
    return false;
  }
  if (!outcome.accepted) {
    log("System browser did not accept the " + name + " link: " + target);
    return false;
  }
  log("Opened " + name + " link in system browser: " + target);
  return true;
}

}  // namespace flyvane_v2::launcher
