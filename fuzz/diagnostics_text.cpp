// The support bundle's readers of the client's own files: the pending-finish summary and the
// bounded, redacted text excerpts. The input's first two bytes set the byte and line
// budgets of the excerpt (1 to 256 bytes, 1 to 16 lines, so the cuts are reached); the rest
// is the bytes of one file, read as the pending-finish file, as a log whose end is excerpted
// and as a settings file made a redacted mapping.
// Promises checked: the summary describes at most five items, counts every record the file
// holds and is the same read from the file and from its parsed value; an excerpt of the
// file is the excerpt of the same bytes in memory, valid UTF-8 within its line budget; a
// settings file always gives a mapping, marked unreadable with its excerpt when it is no JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/diagnostics/bounded_text_readers.hpp"
#include "flyvane_v2/core/diagnostics/pending_finish_summary.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace diagnostics = flyvane_v2::core::diagnostics;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& first, const std::string& second = {}) {
  std::fprintf(stderr, "%s\n first:  %s\n second: %s\n", what, first.c_str(), second.c_str());
  std::abort();
}

void check_summary(const fs::path& file, std::string_view bytes) {
  const std::vector<Json> items = diagnostics::load_pending_finish_items(file);
  Json listed = Json::array();
  for (const Json& item : items) {
    if (!item.is_object()) fail("a pending item that is not a record", pyjson::dumps(item));
    listed.push_back(item);
  }
  const Json summary = diagnostics::build_pending_finish_summary(listed);
  if (summary["count"] != static_cast<std::int64_t>(items.size()) || summary["exists"] != !items.empty() ||
      summary["truncated"] != (items.size() > diagnostics::PENDING_FINISH_SUMMARY_MAX_ITEMS) ||
      summary["items"].size() != std::min(items.size(), diagnostics::PENDING_FINISH_SUMMARY_MAX_ITEMS)) {
    fail("the summary miscounts the items", pyjson::dumps(summary));
  }
  for (const Json& described : summary["items"]) {
    if (!described.is_object() || !described.contains("payload_keys") || !described["payload_keys"].is_array()) {
      fail("an item summary without its key list", pyjson::dumps(described));
    }
  }
  // The in-memory list gives the summary the file gives.
  pyjson::ParseOptions options;
  options.allow_nan_literals = true;
  options.allow_bom = false;
  options.strict_utf8 = true;
  if (auto parsed = pyjson::parse(bytes, options); parsed.ok()) {
    const Json direct = diagnostics::build_pending_finish_summary(*parsed);
    if (pyjson::dumps(direct) != pyjson::dumps(summary)) fail("file and value summaries differ", pyjson::dumps(summary), pyjson::dumps(direct));
  }
}

void check_excerpt(const fs::path& file, std::string_view bytes, std::int64_t max_bytes, std::int64_t max_lines) {
  const auto excerpt = diagnostics::read_recent_text(file, max_bytes, max_lines);
  if (!excerpt.ok()) fail("a readable log gave no excerpt", excerpt.error().describe());
  if (!text::is_valid_utf8(*excerpt)) fail("an excerpt that is not UTF-8", *excerpt);
  if (text::split_lines(*excerpt).size() > static_cast<std::size_t>(max_lines)) fail("an excerpt over its lines", *excerpt);
  const std::string in_memory = diagnostics::capped_text(bytes, max_bytes, max_lines);
  if (in_memory != *excerpt) fail("the file's excerpt differs from the text's", *excerpt, in_memory);
}

void check_redacted_json(const fs::path& file, std::string_view bytes) {
  const auto mapping = diagnostics::redacted_json_from_file(file);
  if (!mapping.ok()) fail("a readable settings file gave an error", mapping.error().describe());
  if (!mapping->is_object()) fail("a settings file that is no mapping", pyjson::dumps(*mapping));
  pyjson::ParseOptions options;
  options.strict_utf8 = true;
  const auto parsed = pyjson::parse(bytes, options);
  if (parsed.ok()) {
    if (!parsed->is_object() && (mapping->size() != 1 || !mapping->contains("value"))) {
      fail("another value not wrapped as its one member", pyjson::dumps(*mapping));
    }
    return;
  }
  // No JSON: the redacted end of the text stands in for it.
  const std::string expected = diagnostics::capped_text(bytes, diagnostics::JSON_FALLBACK_EXCERPT_MAX_BYTES,
                                                        diagnostics::JSON_FALLBACK_EXCERPT_MAX_LINES);
  if (mapping->size() != 2 || mapping->value("readable", true) || !(*mapping)["text_excerpt"].is_string() ||
      (*mapping)["text_excerpt"].get_ref<const std::string&>() != expected) {
    fail("an unreadable settings file without its excerpt", pyjson::dumps(*mapping), expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int64_t max_bytes = 1 + data[0];
  const std::int64_t max_lines = 1 + (data[1] & 0x0F);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const fs::path file = fuzz::run_folder("flyvane_fuzz_diagnostics_text") / "input.json";
  test::write_file(file, bytes);

  check_summary(file, bytes);
  check_excerpt(file, bytes, max_bytes, max_lines);
  check_redacted_json(file, bytes);
  return 0;
}
