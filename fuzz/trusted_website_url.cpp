// The trusted website address check, which reads the pilot's server address setting before
// the desktop's opener gets it. The input is split in two at its first newline: a candidate
// and an origin; each is also checked against the built-in origin. An accepted address is
// "https://", the origin's authority and a path, and holds nothing the opener could read
// differently: no byte below 0x21 or above 0x7e, no backslash, no query or fragment.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/shell/shell_services.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view candidate, std::string_view origin) {
  std::fprintf(stderr, "%s\n candidate: '%.*s'\n origin: '%.*s'\n", what, static_cast<int>(candidate.size()),
               candidate.data(), static_cast<int>(origin.size()), origin.data());
  std::abort();
}

void check(std::string_view candidate, std::string_view origin) {
  const std::optional<std::string> opened = flyvane_v2::core::validate_trusted_website_url(candidate, origin);
  if (!opened) return;
  if (!opened->starts_with("https://")) fail("accepted address is not https", candidate, origin);
  for (const char c : *opened) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '\\' || c == '?' || c == '#') {
      fail("accepted address holds a byte the opener could misread", candidate, origin);
    }
  }
  const std::optional<flyvane_v2::url::UrlReference> split = flyvane_v2::url::split(*opened);
  const std::optional<flyvane_v2::url::UrlReference> trusted = flyvane_v2::url::split(flyvane_v2::text::strip(origin));
  if (!split || !trusted || split->authority != trusted->authority) {
    fail("accepted address left the trusted origin's authority", candidate, origin);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view first = input.substr(0, newline);
  const std::string_view second = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  constexpr std::string_view kDefaultOrigin = "https://flyvane.norvell.app";
  check(first, second);
  check(first, kDefaultOrigin);
  check(kDefaultOrigin, first);
  return 0;
}
