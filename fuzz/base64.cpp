// The Base64 decoder, which reads keys and signatures out of signed manifests and server
// answers. In its canonical form each byte string has exactly one accepted text, the one
// encode() writes; the lenient form accepts a superset with the same bytes, and only in the
// unused tail bits of the last group. The input is read both as text to decode and as bytes
// to encode.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/base64.hpp"

namespace {

namespace b64 = flyvane_v2::base64;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n text (%zu bytes): '%.*s'\n", what, text.size(), static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<std::string> canonical = b64::decode(text, {.canonical = true});
  const std::optional<std::string> lenient = b64::decode(text);
  if (canonical) {
    if (b64::encode(*canonical) != text) fail("a canonical text is not what encode writes for its bytes", text);
    if (lenient != canonical) fail("the lenient decoder reads a canonical text otherwise", text);
  }
  if (lenient) {
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    if (lenient->size() != text.size() / 4 * 3 - padding) fail("decoded size does not match the text", text);
    // The lenient text differs from the canonical one in the last group's unused bits only.
    const std::string written = b64::encode(*lenient);
    if (written.size() != text.size() || written.compare(0, written.size() - (padding > 0 ? 4 : 0), text, 0,
                                                         text.size() - (padding > 0 ? 4 : 0)) != 0) {
      fail("a lenient text differs from the canonical one outside its last group", text);
    }
    if (b64::decode(written, {.canonical = true}) != lenient) fail("the canonical form reads other bytes", text);
  }

  // The input as bytes: encoded and decoded back in both forms.
  const std::string encoded = b64::encode(text);
  if (encoded.size() != (size + 2) / 3 * 4) fail("encoded size is wrong", text);
  if (b64::decode(encoded, {.canonical = true}) != std::optional<std::string>(std::string(text))) {
    fail("encoded bytes do not decode back", text);
  }
  return 0;
}
