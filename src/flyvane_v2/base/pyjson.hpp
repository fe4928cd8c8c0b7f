// Python-compatible JSON text: a writer that produces exactly what Python's
// json.dumps produces, and readers for outside documents with the strictness each
// use needs. Neither throws past the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The full type: ParseResult holds a Json by value.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::pyjson {

struct DumpsOptions {
  bool ensure_ascii = true;  // non-ASCII as \uXXXX (surrogate pairs above U+FFFF)
  bool sort_keys = false;    // code-point order of the keys, as Python sorts str
  bool allow_nan = true;     // NaN / Infinity / -Infinity literals; false: error result
  // NaN and the infinities written as null, never as tokens nor as an error: the form for
  // every document that leaves the process (a peer's strict parser refuses the tokens).
  // Takes precedence over allow_nan.
  bool non_finite_as_null = false;
  std::optional<int> indent;  // newline + indent spaces per level (Python's indent=N)
  // Python's defaults: ", " and ": " without indent, "," and ": " with one.
  std::optional<std::string> item_separator;
  std::optional<std::string> key_separator;
};

// json.dumps(value, ...). Floats use Python's repr ("1.0", "1e-05", "1e+16").
// With allow_nan=false a non-finite float yields std::nullopt from try_dumps and
// "NaN"-free text is guaranteed; dumps() always gives the whole text (allow_nan forced
// on). With non_finite_as_null neither refuses. Only std::bad_alloc escapes either:
// never an empty or partial document.
[[nodiscard]] std::string dumps(const Json& value, const DumpsOptions& options = {});
[[nodiscard]] std::optional<std::string> try_dumps(const Json& value, const DumpsOptions& options);

// The number of bytes dumps(value, options) writes, counted without building the text.
[[nodiscard]] std::size_t dumps_size(const Json& value, const DumpsOptions& options);

// The number of bytes dumps writes for the text `text` as a JSON string, quotes included.
[[nodiscard]] std::size_t string_size(std::string_view text, const DumpsOptions& options);

// Compact form: separators (",", ":"), ensure_ascii as given.
[[nodiscard]] std::string dumps_compact(const Json& value, bool ensure_ascii = true, bool sort_keys = false);

struct ParseOptions {
  bool allow_nan_literals = true;   // NaN, Infinity, -Infinity as Python's json.loads accepts
  bool reject_duplicate_keys = false;  // default: later duplicate wins in the first one's place
  bool allow_bom = false;           // a leading UTF-8 BOM is an error unless allowed
  // Invalid UTF-8 / lone surrogate escapes are errors ("'utf-8' codec can't decode byte 0xff
  // in position 3: invalid start byte", "Unpaired surrogate \uXXXX escape: ..."); when false
  // they become U+FFFD.
  bool strict_utf8 = true;
  // Nesting deeper than this is an error ("Nesting deeper than 256 levels: ..."), never a
  // crash; settings above 1024 are treated as 1024 so recursion stays within a thread's stack.
  std::size_t max_depth = 256;

  friend bool operator==(const ParseOptions&, const ParseOptions&) = default;
};

// The document, or the error json.loads raises: "JSONDecodeError" with its clear text
// ("Expecting value: line 1 column 1 (char 0)"), "UnicodeDecodeError" for bytes that are not
// UTF-8 ("'utf-8' codec can't decode byte 0xff in position 3: invalid start byte").
using ParseResult = Result<Json>;

// Python's bool() of a decoded JSON value: null, false, 0, 0.0, "" and empty containers are
// false; everything else (NaN included) is true.
[[nodiscard]] bool truthy(const Json& value) noexcept;

// The rules by which the design reads a value as text; each caller names its own.
enum class TextRule : std::uint8_t {
  // str(value): text as it is, anything else as str() writes it ("None", "True", "1.5", "[1, 2]").
  as_str,
  // str(value or ""): a value that is not truthy (null, false, 0, "", an empty container) reads
  // as ""; anything else as as_str.
  or_empty,
  // Text as it is, a list or mapping as compact JSON (dumps_compact), anything else as str().
  nested_as_json,
};
[[nodiscard]] std::string text_form(const Json& value, TextRule rule);

// json.loads(text). Integers that fit int64 are integers, larger ones unsigned when
// they fit uint64, else floats; "1e400" is infinity.
[[nodiscard]] ParseResult parse(std::string_view text, const ParseOptions& options = {});

// parse(text, options) with the document's top-level object made in the storage of `spare`,
// a value the caller no longer needs (a stream's previous packet; it is used up either way):
// its members keep their keys while the document's come in the same places, and the rest
// are dropped; its room is kept. The result is parse's.
[[nodiscard]] ParseResult parse(std::string_view text, const ParseOptions& options, Json&& spare);

// Where the top-level members of an object document stood in its text, with a copy of that
// text and the options it was read under. A stream's next document mostly repeats most of
// its members byte for byte, and the same bytes read under the same options give the same
// value (number kind and float bits included), so a member that reads the same need not be
// read again.
struct MemberTexts {
  std::string text;
  // Per member of the document's object, in order: [begin, end) of its `"key": value` text.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> members;
  ParseOptions options;
};

// parse(text, options, spare) that takes each of the spare's first members whose text in
// `spare_texts` (when given) reads the same at its place in `text` as it stands, without
// reading it again; `spare_texts` must describe the document the spare was parsed from, and
// the spare's members must be unchanged since (values and keys). `texts` (when given, not
// `spare_texts`) receives this document's member texts, or none when it is no object, holds
// a repeated key or fails.
[[nodiscard]] ParseResult parse(std::string_view text, const ParseOptions& options, Json&& spare,
                                const MemberTexts* spare_texts, MemberTexts* texts);

}  // namespace flyvane_v2::pyjson
