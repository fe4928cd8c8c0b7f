// The SimBrief text readers on what the SimBrief service or a stored attachment hands the
// window: the input both as one text and, when it reads as JSON, as that value. The link
// policy matters most, since an allowed link is opened in the browser: it must name the
// SimBrief domain or a subdomain as a browser reads the address (no backslash, no host
// character a browser would end the host at), stay below "/ofp/" (no dot segment, even
// percent-encoded), and stay allowed once normalised again, as a stored link is on reload.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"

namespace {

using namespace flyvane_v2;

[[noreturn]] void fail(const char* what, const Json& value) {
  std::fprintf(stderr, "%s\n value: %s\n", what, pyjson::dumps(value).c_str());
  std::abort();
}

bool is_dot_segment(std::string segment) {
  segment = text::to_lower(segment);
  segment = text::replace_all(segment, "%2e", ".");
  return segment == "." || segment == "..";
}

void check_link(const Json& value) {
  const std::optional<std::string> link = core::normalize_simbrief_ofp_url(value);
  const bool allowed = core::is_allowed_simbrief_ofp_url(value);
  const core::SimbriefUrlParts parts = core::safe_simbrief_url_parts(value);
  if (!allowed) {
    if (parts.host || parts.file_name) fail("parts of a refused link", value);
    return;
  }
  if (!link || !parts.host) fail("an allowed link without its address or host", value);
  if (link->find('\\') != std::string::npos) fail("an allowed link with a backslash", value);
  for (const char c : *parts.host) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!plain) fail("an allowed link whose host a browser reads otherwise", value);
  }
  const std::optional<url::UrlReference> split = url::split(*link);
  if (!split) fail("an allowed link that does not split", value);
  std::string_view path = split->path;
  while (!path.empty()) {
    path.remove_prefix(1);
    const std::size_t slash = path.find('/');
    if (is_dot_segment(std::string(path.substr(0, slash)))) fail("an allowed link that leaves /ofp/", value);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  const Json again(*link);
  if (!core::is_allowed_simbrief_ofp_url(again)) fail("a normalised allowed link is refused", value);
  if (core::normalize_simbrief_ofp_url(again) != link) fail("normalising twice changes the link", value);
}

void check(const Json& value) {
  const std::string status = core::normalize_simbrief_status(value);
  if (status != "linked" && status != "partial" && status != "missing" && status != "failed") {
    fail("an unknown SimBrief status", value);
  }
  const core::SimbriefOfpId id = core::normalize_simbrief_ofp_id(value);
  if (id.invalid && id.ofp_id) fail("a refused OFP id that is kept", value);
  if (id.ofp_id && (id.ofp_id->empty() || text::code_point_count(*id.ofp_id) > 32)) {
    fail("an OFP id beyond its bound", value);
  }
  check_link(value);
  (void)core::normalize_runway_name(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Texts reach these readers as decoded JSON or XML text: valid UTF-8.
  check(Json(text::sanitize_utf8(bytes)));
  const pyjson::ParseResult parsed = pyjson::parse(bytes);
  if (parsed.ok()) check(parsed.value());
  return 0;
}
