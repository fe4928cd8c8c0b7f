// Update manifests as the update check reads a backend's answer: any JSON text through the
// tolerant manifest reader, then the decision for a few client versions. The reader may
// refuse only a malformed minimum version; a manifest must write its fifteen fields; the
// decision must keep its rules (blocked means required, the reason one of four) and the
// version order must be antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/update/client_updates.hpp"

namespace {

using namespace flyvane_v2;
using namespace flyvane_v2::core;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto payload = pyjson::parse(input);
  if (!payload.ok() || !payload->is_object()) return 0;
  auto manifest = UpdateManifest::from_mapping(*payload);
  if (!manifest.ok()) {
    if (manifest.error().message != INVALID_MINIMUM_CLIENT_VERSION) fail("manifest refused for another reason");
    return 0;
  }
  if (manifest->to_dict().size() != 15) fail("manifest without its fifteen fields");
  for (const std::string_view current : {"", "flyvane_v2.desktop.2.4.147", "2.4.147-beta", "0"}) {
    for (const bool prerelease : {false, true}) {
      const UpdateDecision decision = evaluate_update_manifest(*manifest, current, prerelease);
      if (decision.blocked && !decision.required) fail("blocked without required");
      if (decision.reason != "below_minimum_supported" && decision.reason != "required_update_available" &&
          decision.reason != "optional_update_available" && decision.reason != "up_to_date") {
        fail("unknown decision reason");
      }
    }
  }
  const int forward = compare_versions(manifest->latest_version, manifest->minimum_supported_version);
  if (forward != -compare_versions(manifest->minimum_supported_version, manifest->latest_version)) {
    fail("version order not antisymmetric");
  }
  return 0;
}
