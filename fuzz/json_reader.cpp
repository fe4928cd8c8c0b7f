// The JSON reader in its standard (NaN literals), strict and lenient forms. Whatever it
// accepts, the writer must write and the reader must read back to the same text, the size
// count must match the text, and a flat copy of a mapping must write the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_flat_object.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace {

using namespace flyvane_v2;

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n first:  %s\n second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

void round_trip(const Json& value, bool ensure_ascii) {
  pyjson::DumpsOptions dumps_options;
  dumps_options.ensure_ascii = ensure_ascii;
  const std::string text = pyjson::dumps(value, dumps_options);
  if (pyjson::dumps_size(value, dumps_options) != text.size()) fail("dumps_size differs from dumps", text, "");
  // The writer's own output: NaN literals allowed, valid UTF-8, no duplicate members.
  pyjson::ParseOptions again_options;
  again_options.reject_duplicate_keys = true;
  again_options.max_depth = 1024;
  const pyjson::ParseResult again = pyjson::parse(text, again_options);
  if (!again.ok()) fail("the writer's text does not read back", text, again.error().message);
  const std::string second = pyjson::dumps(again.value(), dumps_options);
  if (second != text) fail("round trip changed the document", text, second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The packet reader's rules, the strict form (no NaN literals, duplicate members refused)
  // and the lenient one (a BOM allowed, bad UTF-8 replaced, deep nesting).
  pyjson::ParseOptions standard;
  pyjson::ParseOptions strict;
  strict.allow_nan_literals = false;
  strict.reject_duplicate_keys = true;
  pyjson::ParseOptions lenient;
  lenient.allow_bom = true;
  lenient.strict_utf8 = false;
  lenient.max_depth = 1024;

  for (const pyjson::ParseOptions* options : {&standard, &strict, &lenient}) {
    const pyjson::ParseResult parsed = pyjson::parse(text, *options);
    if (!parsed.ok()) {
      if (parsed.error().message.empty()) fail("a refusal without a reason", std::string(text), "");
      continue;
    }
    round_trip(parsed.value(), true);
    round_trip(parsed.value(), false);
    if (parsed.value().is_object()) {
      const FlatJsonObject flat(parsed.value());
      const std::string direct = pyjson::dumps(parsed.value());
      const std::string copied = pyjson::dumps(flat.to_json());
      if (direct != copied) fail("the flat copy differs from its mapping", direct, copied);
    }
  }
  return 0;
}
