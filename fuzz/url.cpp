// The URL reader (split, host, resolve), which reads links out of server answers and flight
// plans before they are opened or fetched. The input is split in two at its first newline: a
// base and a reference. A split joins back (compose) to the very text it came from, a
// resolved reference is absolute and splits again into the authority it was resolved to
// (a link must never move to another host on its way through), and dot segments removed
// once stay removed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/url.hpp"

namespace {

namespace url = flyvane_v2::url;

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b = {}) {
  std::fprintf(stderr, "%s\n first:  '%.*s'\n second: '%.*s'\n", what, static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data());
  std::abort();
}

std::optional<url::UrlReference> check_split(std::string_view text) {
  std::optional<url::UrlReference> parts = url::split(text);
  if (!parts) return parts;
  const std::string joined = url::compose(*parts);
  if (joined != text) fail("a split does not join back to its text", text, joined);
  const std::optional<std::string> host = parts->host();
  if (host && host->empty()) fail("an empty host is given as present", text);
  if (parts->has_user_info() && parts->authority->find('@') == std::string::npos) fail("user info without an @", text);
  return parts;
}

// The authority the resolution must keep: the reference's own, or the base's when the
// reference has none.
std::optional<std::string> expected_authority(const url::UrlReference& base, const url::UrlReference& reference) {
  return reference.authority ? reference.authority : base.authority;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view base_text = input.substr(0, newline);
  const std::string_view reference_text = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

  const std::optional<url::UrlReference> base = check_split(base_text);
  const std::optional<url::UrlReference> reference = check_split(reference_text);

  const std::string removed = url::remove_dot_segments(base_text);
  if (url::remove_dot_segments(removed) != removed) fail("removing dot segments twice changes the path", base_text, removed);

  const std::optional<std::string> resolved = url::resolve(base_text, reference_text);
  if (!base || !base->scheme || !reference) {
    if (resolved) fail("resolved against a base or reference that does not split", base_text, reference_text);
    return 0;
  }
  if (!resolved) fail("a sound base and reference did not resolve", base_text, reference_text);
  const std::optional<url::UrlReference> target = url::split(*resolved);
  if (!target) fail("the resolved reference does not split", *resolved);
  if (!target->scheme) fail("the resolved reference is not absolute", *resolved);
  // A reference with its own, other scheme is taken as it stands.
  const bool taken_as_is = reference->scheme && *resolved == reference_text;
  if (!taken_as_is && target->authority != expected_authority(*base, *reference)) {
    fail("resolving moved the reference to another authority", std::string(base_text) + " + " + std::string(reference_text),
         *resolved);
  }
  return 0;
}
