// The MSFS adapter on decoded connector packets. Each line of the input is one datagram's
// text, decoded as the listener decodes it; the packets that decode to something go through
// one fresh adapter in order, since the adapter carries switch health and slat evidence from
// one packet to the next. A line that decodes to {"packet": ..., "profile": ...} (the form of
// the coverage recordings) passes that packet with that profile argument (a name, a mapping
// or null). A pass must not throw on packet content; the sample's text form written
// straight from its fields must equal the text of its JSON form; and a second fresh adapter
// fed the same packets must give the same samples and switch states (what one pass keeps for
// the next is the packets' doing, never an accident of memory).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "input_lines.hpp"

namespace {

using namespace flyvane_v2;

// At most this many packets an input: longer sequences find nothing the short ones miss and
// only slow each run down.
constexpr int kMaxPackets = 4;

[[noreturn]] void fail(const char* what, std::string_view packet, const std::string& detail) {
  std::fprintf(stderr, "%s\n packet: %.*s\n detail: %s\n", what, static_cast<int>(packet.size()), packet.data(),
               detail.c_str());
  std::abort();
}

// One profile cache for every input: it only reads the committed profiles folder (on a
// clock that stands still, so no file is checked twice), and reading it again per input
// would be most of the time an input takes.
adapters::MSFSAdapterOptions fixed_options() {
  static const auto cache =
      std::make_shared<core::ProfileCache>(std::filesystem::path(FLYVANE_SOURCE_DIR "/profiles"), [] { return 0.0; });
  adapters::MSFSAdapterOptions options;
  options.profile_cache = cache;
  options.monotonic_clock = [] { return 0.0; };
  return options;
}

// The sample's text without the one stamp read from the wall clock (when the slat evidence
// was observed), which two passes never share.
std::string without_wall_clock(const core::TelemetrySample& sample) {
  Json tree = sample.to_dict();
  Json& slats = tree["slat_sensor_evidence"];
  if (slats.is_object() && slats.contains("observed_at_utc")) slats["observed_at_utc"] = nullptr;
  return pyjson::dumps(tree);
}

// Every switch of the map with its state, source, confidence and reason, in map order.
std::string switch_states(const adapters::MSFSSwitchDiagnostics& diagnostics) {
  std::string out;
  for (const auto& [signal, resolution] : diagnostics) {
    out += signal + "=" + std::string(adapters::to_string(resolution.state)) + "/" + resolution.source + "/" +
           std::string(adapters::to_string(resolution.confidence)) + "/" + resolution.reason + ";";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  adapters::MSFSTelemetryAdapter adapter(fixed_options());
  adapters::MSFSTelemetryAdapter twin(fixed_options());
  pyjson::ParseOptions listener_rules;  // the listener's: NaN literals, bad UTF-8 replaced
  listener_rules.strict_utf8 = false;
  listener_rules.max_depth = 256;

  fuzz::InputLines lines(input);
  for (int packets = 0; packets < kMaxPackets; ++packets) {
    const std::optional<std::string_view> next = lines.next();
    if (!next) break;
    const std::string_view line = *next;
    const pyjson::ParseResult parsed = pyjson::parse(line, listener_rules);
    if (!parsed.ok()) continue;
    const Json& decoded = parsed.value();
    const Json* packet = &decoded;
    const Json* profile = nullptr;
    if (decoded.is_object() && decoded.contains("packet") && decoded.contains("profile")) {
      packet = &decoded["packet"];
      profile = &decoded["profile"];
    }
    try {
      const adapters::MSFSNormalization result =
          profile != nullptr ? adapter.normalize_with_diagnostics(*packet, *profile)
                             : adapter.normalize_with_diagnostics(*packet);
      const adapters::MSFSNormalization again =
          profile != nullptr ? twin.normalize_with_diagnostics(*packet, *profile) : twin.normalize_with_diagnostics(*packet);
      const std::string direct = result.sample.to_dict_text();
      const std::string via_tree = pyjson::dumps(result.sample.to_dict());
      if (direct != via_tree) fail("the sample's text differs from its JSON form", line, direct + "\n " + via_tree);
      const std::string first_text = without_wall_clock(result.sample);
      const std::string twin_text = without_wall_clock(again.sample);
      if (twin_text != first_text) fail("two adapters fed the same packets disagree", line, first_text + "\n " + twin_text);
      if (switch_states(result.diagnostics) != switch_states(again.diagnostics)) {
        fail("two adapters fed the same packets resolve switches differently", line, switch_states(result.diagnostics));
      }
    } catch (const std::exception& e) {
      fail("the adapter threw on a packet", line, e.what());
    }
  }
  return 0;
}
