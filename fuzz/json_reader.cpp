// The JSON reader in its standard (NaN literals), strict and lenient forms. Whatever it
// accepts, the writer must write and the reader must read back to the same text, the size
// count must match the text, and a flat copy of a mapping must write the same text. The
// forms nest: what the strict form reads the standard one reads alike, and what the
// standard one reads the lenient one reads alike; the strict form refuses only duplicate
// members and NaN literals beyond that. A refusal is Python's: "JSONDecodeError" with
// "<message>: line L column C (char P)" inside the text, or "UnicodeDecodeError" (strict
// UTF-8 only). No accepted document nests deeper than its limit, and a text read into a
// spare value's storage, or as a stream's document, reads the same. Without NaN literals,
// nlohmann's own reader is a second opinion on what is JSON and what it holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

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

std::size_t nesting_depth(const Json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const Json& item : value) deepest = std::max(deepest, nesting_depth(item));
  return deepest + 1;
}

// nlohmann refuses numbers out of a double's range, which Python reads as infinities.
// Whether a number of the text may lie past a double's range: an exponent of three digits or
// more, or a run of over 308 digits. A later duplicate member can drop such a number from the
// document read, so the text is asked, not the document (strings count too: it only skips).
bool may_leave_double_range(std::string_view text) {
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
    if (digits > 308) return true;
    if (c != 'e' && c != 'E') continue;
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t exponent_digits = 0;
    while (j + exponent_digits < text.size() && text[j + exponent_digits] >= '0' && text[j + exponent_digits] <= '9') {
      ++exponent_digits;
    }
    if (exponent_digits >= 3) return true;
  }
  return false;
}

// Code points as the reader counts them for "(char P)": every byte but continuation bytes.
std::size_t counted_chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Reads "<digits>" at text[pos]; advances pos.
bool read_number(std::string_view text, std::size_t& pos, std::size_t& value) {
  const std::size_t start = pos;
  value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') value = value * 10 + (text[pos++] - '0');
  return pos > start && pos - start < 12;
}

void check_refusal(std::string_view text, const Error& error, const pyjson::ParseOptions& options) {
  const std::string& message = error.message;
  if (message.empty()) fail("a refusal without a reason", std::string(text), "");
  if (error.kind_name == "UnicodeDecodeError") {
    if (!options.strict_utf8) fail("a decode error although bad UTF-8 is replaced", std::string(text), message);
    if (message.rfind("'utf-8' codec can't decode ", 0) != 0) fail("a decode error of another shape", message, "");
    return;
  }
  if (error.kind_name != "JSONDecodeError") fail("a refusal of another kind", error.kind_name, message);
  // "<message>: line L column C (char P)", the position inside the text.
  const std::size_t at = message.rfind(": line ");
  if (at == std::string::npos || at == 0) fail("a refusal without its position", message, "");
  std::size_t pos = at + 7;
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t chars = 0;
  if (!read_number(message, pos, line) || message.compare(pos, 8, " column ") != 0) fail("no line", message, "");
  pos += 8;
  if (!read_number(message, pos, column) || message.compare(pos, 7, " (char ") != 0) fail("no column", message, "");
  pos += 7;
  if (!read_number(message, pos, chars) || message.compare(pos, std::string::npos, ")") != 0) fail("no char", message, "");
  const std::size_t newlines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (chars > counted_chars(text) || line < 1 || line > newlines + 1 || column < 1 || column > chars + 1) {
    fail("a refusal's position lies outside the text", message, std::to_string(text.size()) + " bytes");
  }
  if (message.rfind("Nesting deeper than ", 0) == 0 &&
      message.rfind("Nesting deeper than " + std::to_string(std::min<std::size_t>(options.max_depth, 1024)) + " levels:", 0) != 0) {
    fail("a nesting refusal names another limit", message, "");
  }
}

// A packet-like object of 30 members (past the size where objects keep an index).
const Json& spare_packet() {
  static const Json packet = [] {
    Json object = Json::object();
    for (int i = 0; i < 30; ++i) object["k" + std::to_string(i)] = i;
    return object;
  }();
  return packet;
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

  const pyjson::ParseResult results[] = {pyjson::parse(text, standard), pyjson::parse(text, strict),
                                         pyjson::parse(text, lenient)};
  const pyjson::ParseOptions* const forms[] = {&standard, &strict, &lenient};
  for (int form = 0; form < 3; ++form) {
    const pyjson::ParseOptions* options = forms[form];
    const pyjson::ParseResult& parsed = results[form];
    if (!parsed.ok()) {
      check_refusal(text, parsed.error(), *options);
      continue;
    }
    if (nesting_depth(parsed.value()) > std::min<std::size_t>(options->max_depth, 1024)) {
      fail("an accepted document nests deeper than the limit", std::to_string(nesting_depth(parsed.value())), "");
    }
    round_trip(parsed.value(), true);
    round_trip(parsed.value(), false);
  }

  const pyjson::ParseResult& as_standard = results[0];
  const pyjson::ParseResult& as_strict = results[1];
  const pyjson::ParseResult& as_lenient = results[2];
  if (as_strict.ok() && (!as_standard.ok() || pyjson::dumps(as_standard.value()) != pyjson::dumps(as_strict.value()))) {
    fail("the standard form reads a strict document otherwise", std::string(text), "");
  }
  if (as_standard.ok() && (!as_lenient.ok() || pyjson::dumps(as_lenient.value()) != pyjson::dumps(as_standard.value()))) {
    fail("the lenient form reads a standard document otherwise", std::string(text), "");
  }
  if (as_standard.ok() && !as_strict.ok()) {
    const std::string& why = as_strict.error().message;
    if (why.rfind("Duplicate key \"", 0) != 0 && why.rfind("Expecting value: ", 0) != 0) {
      fail("the strict form refused a standard document for another reason", std::string(text), why);
    }
  }

  // Built in a spare value's storage, the text reads as it does fresh (or is refused alike):
  // a spare with its own keys (every key reused in place) and one of other keys.
  const Json spares[] = {as_standard.ok() ? as_standard.value() : Json(), spare_packet()};
  for (const Json& spare : spares) {
    Json storage = spare;
    const pyjson::ParseResult again = pyjson::parse(text, standard, std::move(storage));
    if (again.ok() != as_standard.ok()) fail("a spare changes whether the text is read", std::string(text), "");
    const std::string first = as_standard.ok() ? pyjson::dumps(as_standard.value()) : as_standard.error().message;
    const std::string second = again.ok() ? pyjson::dumps(again.value()) : again.error().message;
    if (first != second) fail("a spare changes what is read", first, second);
    if (again.ok() && again.value().is_object()) {
      for (const auto& member : again.value().items()) {
        if (!again.value().contains(member.key())) fail("a member read into a spare is not found", member.key(), "");
      }
    }
  }

  // nlohmann reads no NaN literals nor numbers past a double's range ("1e400"), skips a
  // BOM, ends the text at a NUL byte, and its nesting has no limit.
  const bool literals = text.find("NaN") != std::string_view::npos || text.find("Infinity") != std::string_view::npos;
  if (!literals && !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos &&
      !may_leave_double_range(text)) {
    const Json second = Json::parse(text.begin(), text.end(), nullptr, false);
    const bool too_deep = !as_standard.ok() && as_standard.error().message.rfind("Nesting deeper than ", 0) == 0;
    if (second.is_discarded() == as_standard.ok() && !too_deep) {
      fail("nlohmann's reader disagrees on whether this is JSON", std::string(text),
           as_standard.ok() ? std::string("accepted here") : as_standard.error().message);
    }
    if (as_standard.ok() && !second.is_discarded() && pyjson::dumps(second) != pyjson::dumps(as_standard.value())) {
      fail("nlohmann's reader reads another document", pyjson::dumps(second), pyjson::dumps(as_standard.value()));
    }
  }
  return 0;
}
