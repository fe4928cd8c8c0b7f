#include "flyvane_v2/core/simbrief/simbrief_text.hpp"

#include <algorithm>
#include <array>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"

namespace flyvane_v2::core {

namespace {

constexpr std::array<std::string_view, 4> kSimbriefStatuses{"linked", "partial", "missing", "failed"};
constexpr std::size_t kOfpIdMaxCodePoints = 32;

std::string trimmed_text(const Json& value) { return core::value_text(value).value_or(std::string()); }

bool has_control_character(std::string_view link) {
  return std::any_of(link.begin(), link.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

std::string resolved_on_site(std::string_view reference) {
  // The site root is an absolute https address, so resolution only fails on a reference
  // that cannot be split; the allow test then refuses the text as it is.
  return url::resolve(core::CockpitLauncherConstants::SIMBRIEF_BASE_URL, reference).value_or(std::string(reference));
}

bool is_simbrief_host(std::string_view host) {
  return host == SIMBRIEF_DOMAIN ||
         (host.size() > SIMBRIEF_DOMAIN.size() && host.ends_with(SIMBRIEF_DOMAIN) &&
          host[host.size() - SIMBRIEF_DOMAIN.size() - 1] == '.');
}

// Only letters, digits, dots and hyphens: a browser ends the host at characters the URL
// split here keeps in it ("\\", "%", ";", blanks ...), and would then open another site.
bool is_plain_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

// A "." or ".." segment, also percent-encoded: the browser resolves it out of "/ofp/".
bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string segment = text::replace_all(text::to_lower(path.substr(start, end - start)), "%2e", ".");
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

// The normalised link and its parts when the policy allows it.
std::optional<std::pair<std::string, url::UrlReference>> allowed_link(const Json& value) {
  std::optional<std::string> link = normalize_simbrief_ofp_url(value);
  // A backslash is a slash to a browser: it could end the host or hide a dot segment.
  if (!link || has_control_character(*link) || link->find('\\') != std::string::npos) return std::nullopt;
  std::optional<url::UrlReference> parts = url::split(*link);
  if (!parts) return std::nullopt;
  // Not trimmed: a blank is no host character to a browser, so a host that holds one is
  // refused below rather than read as the SimBrief name around it.
  std::string host = text::to_lower(parts->host().value_or(std::string()));
  while (!host.empty() && host.back() == '.') host.pop_back();
  const std::string scheme = text::to_lower(parts->scheme.value_or(std::string()));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (parts->has_user_info()) return std::nullopt;
  if (!is_plain_host(host) || !is_simbrief_host(host)) return std::nullopt;
  if (!parts->path.starts_with("/ofp/") || has_dot_segment(parts->path)) return std::nullopt;
  return std::pair{std::move(*link), std::move(*parts)};
}

// A single Unicode decimal digit's value, as int() reads it.
std::optional<std::int64_t> decimal_digits(std::string_view digits) {
  pyfloat::NumberTextOptions options;
  options.strip_whitespace = false;
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  return pyfloat::parse_int_text(digits, options);
}

}  // namespace

std::string normalize_simbrief_status(const Json& value) {
  const std::string status = text::to_lower(trimmed_text(value));
  if (std::find(kSimbriefStatuses.begin(), kSimbriefStatuses.end(), status) != kSimbriefStatuses.end()) return status;
  return "missing";
}

SimbriefOfpId normalize_simbrief_ofp_id(const Json& value) {
  const std::string id = trimmed_text(value);
  if (id.empty()) return {};
  const std::u32string code_points = text::to_u32(id);
  if (code_points.size() > kOfpIdMaxCodePoints) return {std::nullopt, true};
  const bool well_formed = std::all_of(code_points.begin(), code_points.end(), [](char32_t cp) {
    return cp == U'_' || cp == U'-' || text::is_py_alnum(cp);
  });
  if (!well_formed) return {std::nullopt, true};
  return {id, false};
}

std::optional<std::string> normalize_simbrief_ofp_url(const Json& value) {
  const std::string link = trimmed_text(value);
  if (link.empty()) return std::nullopt;
  if (link.starts_with("//")) return "https:" + link;
  const std::string lower = text::to_lower(link);
  if (lower.starts_with("www.")) return "https://" + link;
  if (lower.starts_with(std::string(SIMBRIEF_DOMAIN) + "/")) return "https://www." + link;
  const std::optional<url::UrlReference> parts = url::split(link);
  if (!parts) return link;
  if (parts->scheme && !parts->scheme->empty() && parts->authority && !parts->authority->empty()) return link;
  const std::string path = link.substr(std::min(link.find_first_not_of('/'), link.size()));
  if (path.find('/') == std::string::npos && text::to_lower(path).ends_with(".pdf")) {
    return resolved_on_site(std::string(SIMBRIEF_OFP_FILE_DIR) + path);
  }
  const std::string first = path.substr(0, path.find('/'));
  if (first.find('.') != std::string::npos && first.find_first_of("_ ") == std::string::npos &&
      !text::to_lower(first).ends_with(".pdf")) {
    return "https://" + path;
  }
  return resolved_on_site(path);
}

bool is_allowed_simbrief_ofp_url(const Json& value) { return allowed_link(value).has_value(); }

SimbriefUrlParts safe_simbrief_url_parts(const Json& value) {
  const auto allowed = allowed_link(value);
  if (!allowed) return {};
  const url::UrlReference& parts = allowed->second;
  SimbriefUrlParts out;
  out.host = parts.host();
  const std::string file = parts.path.substr(parts.path.rfind('/') + 1);
  if (!file.empty()) out.file_name = file;
  return out;
}

std::optional<std::string> normalize_runway_name(const Json& value) {
  std::string name = text::to_upper(trimmed_text(value));
  if (name.empty()) return std::nullopt;
  name = text::replace_all(name, "RWY", "");
  name = text::replace_all(name, "RW", "");
  name = text::replace_all(name, " ", "");
  if (name.empty()) return std::nullopt;
  const std::u32string code_points = text::to_u32(name);
  const std::u32string lead = code_points.substr(0, 2);
  const bool digits = std::all_of(lead.begin(), lead.end(), [](char32_t cp) {
    return decimal_digits(text::from_u32(std::u32string_view(&cp, 1))).has_value();
  });
  const std::optional<std::int64_t> number = digits ? decimal_digits(text::from_u32(lead)) : std::nullopt;
  if (!number || *number < 1 || *number > 36) return name;
  std::string out = (*number < 10 ? "0" : "") + std::to_string(*number);
  if (code_points.size() > 2 && (code_points[2] == U'L' || code_points[2] == U'C' || code_points[2] == U'R')) {
    out += static_cast<char>(code_points[2]);
  }
  return out;
}

}  // namespace flyvane_v2::core
