// What both ToLiss recognitions share, for them and their tests: the identity texts they
// read, the bootstrap probe observation and the activity rule of a probe value.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/detection/toliss_detection.hpp"

namespace flyvane_v2::core::toliss_detection_detail {

struct IdentityTexts {
  std::string icao_key;       // normalize_hint_token of the ICAO type
  std::string identity_text;  // normalize_hint_token of ICAO, author, description and UI name
  std::string author_key;     // the author's token without white space, "_" or "-"
  std::vector<std::string> source_fields;  // the non-empty texts' names, in field order
  bool available = false;     // any of the six identity texts is non-empty
};
[[nodiscard]] IdentityTexts identity_texts(const Json& mapping);

// The hint token with every run of Python white space, "_" and "-" removed.
[[nodiscard]] std::string author_key(std::string_view author);

struct ProbeObservations {
  std::vector<std::string> present;  // probe names as the table writes them, table order
  std::vector<std::string> active;
};
// Payload keys matched trimmed and folded (a later key wins over an earlier one that folds
// alike); a null value or blank text is no probe.
[[nodiscard]] ProbeObservations probe_observations(const Json& mapping);

// True for a true boolean; a number (or Python float text) when finite and beyond 1e-06 in
// magnitude; otherwise unless its text form, trimmed and folded, is "", "null", "off",
// "false" or "none".
[[nodiscard]] bool active_value(const Json& value);

// What both recognitions read of one payload, read once.
struct TolissObservation {
  IdentityTexts texts;
  ProbeObservations probes;
  bool identity_current = true;  // xplane_identity_is_current
};
[[nodiscard]] TolissObservation observe(const Json& mapping);
// The two recognitions of an observation.
[[nodiscard]] TolissDetectionResult a32x_detection(const TolissObservation& observed);
[[nodiscard]] TolissDetectionResult a339_detection(const TolissObservation& observed);

// The tokens of `table` that occur in `text`, in table order.
[[nodiscard]] std::vector<std::string> tokens_in(std::string_view text, std::span<const std::string_view> table);

// The A32x variant of an ICAO key and identity text ("unknown_toliss_a32x" for none).
[[nodiscard]] std::string a32x_variant(std::string_view icao_key, std::string_view identity_text);

}  // namespace flyvane_v2::core::toliss_detection_detail
