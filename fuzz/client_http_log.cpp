// The window's slow and timed-out send diagnostics on a timing record of any shape (the
// transport response's keys, which a 2xx answer partly supplies) and the log-safe form of
// raw outside text. Whatever comes in: a log line is valid UTF-8 without a character that
// could start another line, an outside text in it stays within its bound, an elapsed time
// is never negative or NaN, and the freeze evidence can always be written as JSON.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"

namespace {

using namespace flyvane_v2;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n text: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

bool breaks_a_line(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

void check_line(std::string_view line) {
  if (!text::is_valid_utf8(line)) fail("a log line that is no valid UTF-8", line);
  for (const char32_t cp : text::to_u32(line)) {
    if (breaks_a_line(cp)) fail("a log line that could forge another", line);
  }
}

// The actions the window names; its own texts, never outside ones.
constexpr std::array<std::string_view, 4> kActions{"flight_start", "flight_finish", "telemetry", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string_view action = kActions[input.ConsumeIntegral<std::uint8_t>() % kActions.size()];
  const double fallback = input.ConsumeFloatingPoint<double>();
  const std::string raw = input.ConsumeRandomLengthString(1024);
  const std::string record = input.ConsumeRemainingBytesAsString();

  const std::string safe = launcher::log_safe_text(raw);
  check_line(safe);
  if (text::code_point_count(safe) > launcher::LOG_LINE_OUTSIDE_TEXT_MAX_CODE_POINTS) {
    fail("an outside text beyond its bound", safe);
  }

  const pyjson::ParseResult parsed = pyjson::parse(record);
  if (!parsed.ok()) return 0;
  if (const std::optional<double> elapsed = core::coerce_elapsed_ms(member_or_null(parsed.value(), "elapsed_ms"))) {
    if (std::isnan(*elapsed) || *elapsed < 0.0) fail("an elapsed time below zero or NaN", record);
  }
  const Json timing = core::extract_transport_timing(
      std::optional<Json>(parsed.value()), std::isfinite(fallback) ? std::optional<double>(fallback) : std::nullopt,
      "/api/flyvane/v2/flight-finish", "finish");
  if (!timing.is_object()) fail("a timing record that is no mapping", record);

  core::ClientDiagnosticLogThrottle throttle([] { return 1.0; });
  launcher::ClientHttpResultOutlet outlet;
  outlet.append_log = [](const std::string& line) { check_line(line); };
  outlet.enqueue_freeze_diagnostic = [&](std::string_view, std::string_view, Json evidence) {
    (void)pyjson::dumps(evidence);
  };
  launcher::log_client_http_result(throttle, outlet, action, timing);
  launcher::log_client_http_result(throttle, outlet, action, parsed.value(), std::string("TimeoutError"));
  return 0;
}
