// The readers of a connector packet's navigation, FMA and FSLabs FCU blocks, as their owners
// feed them: the navigation collector (without its worker), the automatic FMA tracker over
// the packet's FBW sources and the FCU capture. Promises checked: no packet makes one of
// them throw, a kept sample's navigation holds only flags, finite numbers and bounded texts,
// and no tracker record claims authority.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/nav/fslabs_fcu_diagnostics.hpp"
#include "flyvane_v2/core/nav/msfs_nav_diagnostics.hpp"
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"

namespace {

using namespace flyvane_v2;

[[noreturn]] void fail(const char* what, std::string_view input) {
  // The view has no terminating zero, so its length goes in as the precision; printing still stops
  // at the first zero byte in the input.
  std::fprintf(stderr, "%s\n input: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

// Gives a reference into the object or to one shared empty object, so calls can be nested and the
// result stays valid as long as the packet does. Only the parent's type is checked: {"context": 5}
// yields 5 for "context", and a lookup inside that 5 yields {}.
const Json& member_or_empty(const Json& object, std::string_view key) {
  static const Json kEmpty = Json::object();
  if (!object.is_object()) return kEmpty;
  const auto it = object.find(key);
  return it == object.end() ? kEmpty : *it;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = pyjson::parse(input);
  // Text that does not parse ends the run, but any JSON value goes on: for [1] every block below
  // reads as {}.
  if (!parsed.ok()) return 0;
  const Json& packet = parsed.value();
  try {
    core::msfs_nav_diagnostics::CollectorOptions options;
    // Without the worker, queued work waits for the draining loop below and runs on this thread,
    // inside the try.
    options.start_worker = false;
    core::msfs_nav_diagnostics::MsfsNavDiagnosticCollector collector(std::move(options));
    const Json context = member_or_empty(packet, "context");
    core::msfs_nav_diagnostics::NavObservation o;
    o.session_active = true;
    o.session_id = "fuzz";
    o.phase = "approach";
    // The observation holds addresses, so the packet and the named context copy must outlive the
    // observe call.
    o.raw_payload = &packet;
    o.context = &context;
    if (collector.observe(o)) {
      // The check sanitizes the packet's block again here instead of reading back the stored
      // sample.
      const Json raw_nav = core::msfs_nav_diagnostics::detail::sanitize_raw_nav(
          member_or_empty(member_or_empty(packet, "msfs_nav_diagnostics"), "raw_nav"));
      for (const auto& [name, value] : raw_nav.items()) {
        // The bound is in code points, not bytes: 64 two-byte letters take 128 bytes and pass.
        if (text::code_point_count(name) > 64) fail("a navigation name past 64 characters", input);
        const bool text_ok = value.is_string() && text::code_point_count(value.get<std::string>()) <= 64;
        const bool number_ok = value.is_number() && std::isfinite(value.get<double>());
        // Null, arrays and nested objects match none of the three kinds and fail here too.
        if (!value.is_boolean() && !text_ok && !number_ok) fail("an unbounded navigation value", input);
      }
    }
    collector.end_session();
    // Each call does its work in the condition; the loop ends at the first false.
    while (collector.process_one_for_test()) {
    }

    core::nav_fma_automatic::AutomaticNavFmaTracker tracker;
    const Json& sources = member_or_empty(member_or_empty(packet, "msfs_fma_diagnostics"), "raw_sources");
    const Json& freshness = member_or_empty(packet, "fma_freshness");
    const Json& presence = member_or_empty(packet, "fma_presence");
    // The second round gives the same tracker the same blocks, so it also runs on the state the
    // first left.
    for (int round = 0; round < 2; ++round) {
      for (const Json& record : tracker.observe(core::nav_fma_automatic::SourceContext{"msfs", "fbw_a32nx"}, sources,
                                                {&freshness, &presence, nullptr, nullptr})) {
        // Only a JSON false passes; null or 0 fails as true does.
        if (record["authority_eligible"] != false) fail("a record that claims authority", input);
      }
    }
    (void)tracker.finish();

    core::fslabs_fcu_diagnostics::FslabsFcuCapture capture;
    (void)capture.project(packet, "fslabs_a321", "fuzz", 1, 1, 1);
    (void)capture.finish();
    (void)core::nav_fma_automatic::fbw_arinc_ssm_bits(member_or_empty(packet, "word"));
  } catch (const std::exception& e) {
    // An exception ends in an abort, which the fuzzer records as a crash with its input.
    fail(e.what(), input);
  }
  return 0;
}
