// The readers of an X-Plane payload's identity texts and probe datarefs: the profile
// detection trace (its cached form, read from the payload's detection subset, and its
// direct form, read from the whole payload), the profile it resolves, the window's
// observation evidence, the identity texts and family fallback, and the add-on rule table.
// Each line of the input is a payload, bare or in a {"profile", "payload"} record (the
// shape of the recorded payload fixtures); the profiles are the installed ones. A line
// that starts with a space is also traced whole through a loader: that reads every
// profile again (tens of milliseconds), so only the inputs that ask for it pay.
//
// Promises checked: none of them throws on a bad payload, the cached trace equals the
// trace computed afresh and the trace of the whole payload, and the resolved profile is
// the trace's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/detection/xplane_identification.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "input_lines.hpp"

namespace {

namespace fv = flyvane_v2;

constexpr std::size_t kMaxPayloads = 4;

[[noreturn]] void detection_fail(const char* what, const std::string& first, const std::string& second = {}) {
  std::fprintf(stderr, "%s\n first:  %s\n second: %s\n", what, first.c_str(), second.c_str());
  std::abort();
}

void detect(const fv::Json& payload, bool compare_whole) {
  static const fv::core::ProfileLoader installed;
  fv::core::clear_xplane_trace_cache();
  const fv::Json computed = fv::core::trace_xplane_profile_detection(payload);
  const fv::Json cached = fv::core::trace_xplane_profile_detection(payload);
  const std::string text = fv::pyjson::dumps(computed);
  if (fv::pyjson::dumps(cached) != text) detection_fail("the cached trace differs", text, fv::pyjson::dumps(cached));
  if (compare_whole) {
    const fv::Json whole = fv::core::trace_xplane_profile_detection(payload, &installed);
    if (fv::pyjson::dumps(whole) != text) {
      detection_fail("the trace of the detection subset differs from the whole payload's", text, fv::pyjson::dumps(whole));
    }
  }
  const auto [selected, reason] = fv::core::resolve_xplane_profile_from_payload(payload);
  const fv::Json* traced = fv::find_entry(computed, "selected_profile");
  const bool traced_some = traced != nullptr && traced->is_string() && !traced->get_ref<const std::string&>().empty();
  if (traced_some != selected.has_value() || (selected && *selected != traced->get<std::string>())) {
    detection_fail("the resolved profile is not the trace's", text, selected.value_or("(none)") + " " + reason);
  }
  (void)fv::core::resolve_xplane_observation_evidence(payload);
  const fv::core::XPlaneAircraftIdentity identity = fv::core::extract_xplane_aircraft_identity(payload);
  (void)fv::core::xplane_identity_to_dict(identity);
  (void)fv::core::resolve_xplane_family_fallback(payload, &identity);
  (void)fv::core::is_tu154_identity(identity);
  (void)fv::core::detect_aircraft(payload, "xplane-rref", "2026-01-01T00:00:00Z", &computed).to_dict();
  (void)fv::core::detect_aircraft(payload, "xplane-data").to_dict();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t payloads = 0;
  fv::fuzz::InputLines lines(input);
  while (payloads < kMaxPayloads) {
    const std::optional<std::string_view> next = lines.next();
    if (!next) break;
    const std::string_view text = *next;
    if (text.empty()) continue;
    const fv::pyjson::ParseResult parsed = fv::pyjson::parse(text);
    if (!parsed.ok()) continue;
    const fv::Json& line = parsed.value();
    const bool wrapped = line.is_object() && line.contains("payload");
    try {
      detect(wrapped ? line.at("payload") : line, text.front() == ' ');
    } catch (const std::exception& e) {
      detection_fail("a payload made a detection reader throw", e.what());
    }
    ++payloads;
  }
  return 0;
}
