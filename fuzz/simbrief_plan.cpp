// The SimBrief plan reader on whatever the SimBrief service (or anything answering in its
// place) sends back: never a crash, and every record it returns keeps its shape: the 17 keys
// in their order, a status the completion knows, texts or nulls only, and a PDF link only
// when the link policy allows it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/simbrief/simbrief_plan_fetch.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"

namespace {

using namespace flyvane_v2;

[[noreturn]] void fail(const char* what, const Json& record) {
  std::fprintf(stderr, "%s\n record: %s\n", what, pyjson::dumps(record).c_str());
  std::abort();
}

constexpr std::string_view kKeys[] = {"status",          "username",        "ofp_id",        "response_ofp_id",
                                      "response_request_id", "response_static_id", "ofp_pdf_url", "capture_source",
                                      "identity_match",  "departure_icao",  "arrival_icao",  "aircraft_icao",
                                      "callsign",        "flight_number",   "route",         "runway_dep",
                                      "runway_arr"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const core::SimbriefFetchOutcome outcome = core::read_simbrief_plan_xml(body, std::string("pilot"), std::nullopt);
  const Json* record = std::get_if<Json>(&outcome);
  if (record == nullptr) return 0;
  if (!record->is_object() || record->size() != std::size(kKeys)) fail("a record of another shape", *record);
  std::size_t index = 0;
  for (const auto& [key, value] : record->items()) {
    if (key != kKeys[index++]) fail("keys out of order", *record);
    if (!value.is_null() && !value.is_string()) fail("a value that is no text", *record);
  }
  const Json& status = (*record)["status"];
  if (status != "linked" && status != "partial" && status != "failed") fail("an unknown status", *record);
  const Json& link = (*record)["ofp_pdf_url"];
  if (!link.is_null() && !core::is_allowed_simbrief_ofp_url(link)) fail("a link the policy refuses", *record);
  if ((status == "linked") != !link.is_null()) fail("status and link disagree", *record);
  if (!(*record)["identity_match"].is_null()) fail("an identity decided by the reader", *record);
  return 0;
}
