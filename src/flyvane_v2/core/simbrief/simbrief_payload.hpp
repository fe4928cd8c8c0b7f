// The SimBrief attachment payload: the one record that carries the pilot's SimBrief
// identity and plan towards a session. Built from the Flight form's settings, the process
// environment and the latest sample; merged with a fetched plan; resolved for a session
// context; worded as the two status lines and the log lines of an attach. Pure but for the
// environment read of the builder.
#pragma once

#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;

// The fifteen keys from the form: identity from the settings (the OFP id falls back to
// SIMBRIEF_OFP_ID, the user id is SIMBRIEF_USER_ID, both read now), route from the settings
// else the sample. Status "failed" for a refused OFP id, "partial" with any identity, else
// "missing".
[[nodiscard]] Json build_simbrief_attachment_payload(const LauncherSettings& settings, const TelemetrySample* sample);

// What a fetched plan writes into the Flight form: each value present is written, in
// capitals; a present runway is the normalised arrival runway (else departure), "" when the
// normaliser yields nothing.
struct SimbriefFormValues {
  std::optional<std::string> dep, arr, aircraft, runway;
};
[[nodiscard]] SimbriefFormValues simbrief_plan_form_values(const Json& plan);

// The plan identity check's answer: matched, or the first check that failed.
struct SimbriefIdentityCheck {
  bool matched = true;
  std::string reason = "matched";  // "explicit_ofp_id_mismatch", "departure_mismatch", "arrival_mismatch"
};

// A failed fetch's payload: status "failed", no link, identity not matched.
[[nodiscard]] Json failed_simbrief_payload(Json payload);
// The plan merged into the payload and its status settled: "failed" without a match (link
// and capture source dropped), "partial" without an allowed exact link, else "linked".
[[nodiscard]] Json merge_simbrief_plan(Json payload, const Json& plan, const SimbriefIdentityCheck& identity);
// The auto-capture result of a merged capture before Start.
[[nodiscard]] std::string simbrief_capture_result(const Json& merged, const SimbriefIdentityCheck& identity);
// A stored payload is attached when its status is "linked" and its identity matched.
[[nodiscard]] bool simbrief_payload_exact(const Json& payload);

// The session-context form of an active or starting session's payload: a copy with its
// status normalised, "linked" made "partial" when its link fails the policy.
[[nodiscard]] Json simbrief_session_context_form(const Json& session_payload);

// "Status: LINKED (attached)" and the start line ("SimBrief attached", ...).
[[nodiscard]] std::string format_simbrief_status_text(const Json& payload, bool attached);
[[nodiscard]] std::string format_start_simbrief_status_text(const Json& payload, bool attached);

// The log lines of an attach.
[[nodiscard]] std::string simbrief_form_attach_prepared_line(const Json& payload);
[[nodiscard]] std::string simbrief_loaded_line(const Json& payload);
[[nodiscard]] std::string simbrief_attach_prepared_line(const Json& payload);

}  // namespace flyvane_v2::core
