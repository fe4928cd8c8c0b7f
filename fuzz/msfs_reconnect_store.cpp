// The MSFS connector's reconnect store as the client reads it back: the file reader, the
// whitelisting sanitizer, the offline analysis, the store's time texts and the one-line
// redaction of diagnostic text, all on the input's bytes. What the sanitizer keeps must stay
// inside the bounds it promises and be kept again unchanged when sanitized a second time;
// every accepted time must write and read back to the same instant.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/listeners/msfs_reconnect_diagnostics.hpp"
#include "reconnect_store_checks.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
using namespace flyvane_v2::core;
using fuzz::check_store_bounds;
using fuzz::check_store_is_fixed_point;
using fuzz::fail;

const std::filesystem::path& store_file() {
  static const fuzz::ScratchFolder dir("flyvane_fuzz_reconnect");
  static const std::filesystem::path path = dir.path() / std::string(RECONNECT_STORE_FILE_NAME);
  return path;
}

void check_analysis(const Json& value) {
  const Result<Json> analysis = analyze_reconnect_store(value);
  if (!analysis.ok()) {
    if (analysis.error().kind_name != "ValueError" || analysis.error().message.empty()) {
      fail("an analysis failure without its reason", analysis.error().message);
    }
    return;
  }
  if (!analysis->is_object() || analysis->at("schema") != RECONNECT_ANALYSIS_SCHEMA) {
    fail("an analysis without its schema", pyjson::dumps(*analysis));
  }
  (void)pyjson::dumps(*analysis);
}

void check_time(const Json& value) {
  const auto instant = parse_reconnect_time(value);
  if (!instant) return;
  const std::string written = format_reconnect_time(*instant);
  const auto again = parse_reconnect_time(Json(written));
  if (!again || again->epoch_micros != instant->epoch_micros || again->offset_minutes != instant->offset_minutes) {
    fail("a time does not read back from its own text", written);
  }
  if (format_reconnect_time(*again) != written) fail("a time's text changed on the second write", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The redaction takes any text a connector may have written, valid UTF-8 or not.
  const std::string line = sanitize_diagnostic_text(bytes);
  if (line.find_first_of("\n\r") != std::string::npos) fail("a diagnostic line with a line break", line);
  if (!utf8::first_decode_error(bytes)) {
    if (text::code_point_count(line) > RECONNECT_MAX_TEXT_CHARS) fail("a diagnostic line over its bound", line);
    check_time(Json(std::string(bytes)));
  }

  test::write_file(store_file(), bytes);
  const Json loaded = load_reconnect_store(store_file());
  check_store_bounds(loaded);

  pyjson::ParseOptions options;
  options.strict_utf8 = true;
  const pyjson::ParseResult parsed = pyjson::parse(bytes, options);
  if (!parsed.ok()) return 0;
  const Result<Json> store = sanitize_reconnect_store(*parsed);
  // The file reader is the sanitizer behind a bounded read, with {} for a refusal.
  const Json expected = store.ok() ? *store : Json::object();
  if (pyjson::dumps(loaded) != pyjson::dumps(expected)) fail("the file reader differs from the sanitizer", pyjson::dumps(loaded));
  if (!store.ok()) {
    if (store.error().kind_name != "ValueError" || store.error().message.empty()) {
      fail("a sanitizer failure without its reason", store.error().message);
    }
  } else {
    check_store_bounds(*store);
    check_store_is_fixed_point(*store);
    for (const Json& summary : store->value("instances", Json::array())) {
      for (const char* field : {"first_observed_at_utc", "last_observed_at_utc", "started_at_utc"}) {
        if (const Json* time = find_entry(summary, field)) check_time(*time);
      }
    }
  }
  check_analysis(*parsed);
  return 0;
}
