// The public flight detail document as the post-flight summary reads it: any JSON text gives
// a view model (every key present, every text ready) or a TypeError for a debrief, flags or
// key_metrics of the wrong kind, never a crash; the sections and the phase test likewise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/debrief/postflight_debrief.hpp"

using namespace flyvane_v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pyjson::ParseResult document = pyjson::parse(text);
  if (!document.ok()) return 0;
  for (const char* state : {"ready", "unavailable", "loading"}) {
    core::DebriefViewModelOptions options;
    options.state = state;
    Result<Json> model = core::build_debrief_view_model(*document, options);
    if (!model.ok()) {
      if (model.error().kind_name != "TypeError") std::abort();
      continue;
    }
    if (model->size() != 10 || !(*model)["header"]["route"].is_string() ||
        (*model)["summary"]["pills"].size() != 3 || (*model)["summary"]["metrics"].size() != 3) {
      std::abort();
    }
  }
  const Json& session = core::extract_session_payload(*document);
  (void)core::debrief_landing_metrics(session);
  (void)core::debrief_stable_observed_metrics(session);
  (void)core::debrief_stable_threshold_metrics(session);
  (void)core::debrief_stable_tuning_metrics(session);
  (void)core::debrief_meaningful_phase("taxi", session);
  return 0;
}
