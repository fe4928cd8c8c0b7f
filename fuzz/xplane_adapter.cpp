// The X-Plane adapter on the payloads of one stream. Each line of the input is a
// {"profile": ..., "payload": {...}} record (the shape of the recorded payload fixtures) or
// a bare payload; the lines go in order through one fresh adapter, so the switch history,
// the Tu-154's state and the slat tracker see a sequence as they would from the listener.
// The profile value is handed over as the listener's callers may: a name (loaded from the
// repository's profiles folder), a mapping, null or any other value.
//
// Promises checked: no payload content makes a pass throw, and the sample's direct text
// form equals the writer's text of its mapping.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"  // ProfileArgument converts from a record
#include "input_lines.hpp"

namespace {

namespace fv = flyvane_v2;

constexpr std::size_t kMaxPayloads = 8;

[[noreturn]] void adapter_fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n  %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void one_pass(fv::adapters::XPlaneTelemetryAdapter& adapter, const fv::Json& line) {
  static const fv::Json kNoProfile;
  const bool wrapped = line.is_object() && line.contains("payload");
  const fv::Json& payload = wrapped ? line.at("payload") : line;
  const auto profile = wrapped ? line.find("profile") : line.end();
  const fv::Json& profile_value = wrapped && profile != line.end() ? *profile : kNoProfile;
  std::optional<fv::adapters::XPlaneNormalization> result;
  try {
    result = adapter.normalize_with_diagnostics(payload, fv::adapters::ProfileArgument(profile_value));
  } catch (const std::exception& e) {
    adapter_fail("a payload made the pass throw", e.what());
  }
  const std::string direct = result->sample.to_dict_text();
  const std::string written = fv::pyjson::dumps(result->sample.to_dict());
  if (direct != written) adapter_fail("to_dict_text differs from the writer's text of to_dict", direct + "\n  " + written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fv::adapters::XPlaneTelemetryAdapter adapter(fv::adapters::XPlaneAdapterOptions{
      .profiles_dir = std::filesystem::path(FLYVANE_FUZZ_PROFILES_DIR),
      .monotonic_clock = [] { return 1000.0; },
      .wall_clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); },
  });
  std::size_t passes = 0;
  fv::fuzz::InputLines lines(input);
  while (passes < kMaxPayloads) {
    const std::optional<std::string_view> next = lines.next();
    if (!next) break;
    const std::string_view text = *next;
    if (text.empty()) continue;
    // The listener's payloads carry NaN and infinities as numbers; the reader's own rules.
    const fv::pyjson::ParseResult parsed = fv::pyjson::parse(text);
    if (!parsed.ok()) continue;
    one_pass(adapter, parsed.value());
    ++passes;
  }
  return 0;
}
