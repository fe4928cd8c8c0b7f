// Whether a SimBrief plan belongs to the flight: the fetch snapshot a result is judged
// against (form, identity and session as they stood when the fetch began) with its
// currency rule, the plan identity check, and the two decisions built on them: whether the
// attached plan is exact for the settings, and whether Start must capture one first. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/simbrief/simbrief_payload.hpp"

namespace flyvane_v2::core {

// The trimmed text of a value, "" for an empty one (never absent).
[[nodiscard]] std::string simbrief_snapshot_text(const Json& value);
[[nodiscard]] std::string simbrief_snapshot_text(const std::optional<std::string>& value);

// The session's part of a fetch snapshot, as the window reads it.
struct SimbriefSessionState {
  bool flight_running = false;
  bool flight_active_state = false;
  bool session_active = false;
  std::optional<std::string> current_session_id;
  std::optional<std::string> current_flight_id;
};
[[nodiscard]] Json simbrief_session_snapshot(const SimbriefSessionState& session);

// The sixteen-key fetch snapshot: generation, username, OFP id, the form's route, aircraft
// and runway (upper case), the simulator and profile choices (lower case), then the session.
[[nodiscard]] Json build_simbrief_fetch_snapshot(std::int64_t generation, const LauncherSettings& settings,
                                                 const std::optional<std::string>& username,
                                                 const std::optional<std::string>& ofp_id,
                                                 const SimbriefSessionState& session);
// The generation a snapshot carries: its integer value, 0 when missing or false.
[[nodiscard]] std::int64_t simbrief_snapshot_generation(const Json& snapshot);
// True when every key of `current` has the same value in `given` (extra keys of `given`
// are ignored; a missing key never agrees).
[[nodiscard]] bool simbrief_fetch_snapshots_agree(const Json& given, const Json& current);

// The comparison form of an identifier or airport code: trimmed, upper case, "" for empty.
[[nodiscard]] std::string simbrief_identity_value(const Json& value);
// The requested OFP id must be one of the plan's response ids; the form's departure and
// arrival must equal the plan's wherever both are known.
[[nodiscard]] SimbriefIdentityCheck validate_simbrief_plan_identity(const Json& plan, const Json& snapshot);

// The attached payload (null: none) is linked, its link allowed, and it matches the
// settings' OFP id and route.
[[nodiscard]] bool attached_simbrief_exact_for_settings(const Json& attached, const LauncherSettings& settings);
// SimBrief is configured in the form (username or OFP id) and nothing exact is attached.
[[nodiscard]] bool start_requires_simbrief_capture(const Json& attached, const LauncherSettings& settings);

}  // namespace flyvane_v2::core
