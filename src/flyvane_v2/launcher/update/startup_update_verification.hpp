// The start-up update verification: how the previous install ended, settled from the update
// state file of the configuration folder before anything else of the update runs. A pending
// install of the running version is verified (a "required" trust build raises the signed
// update floor first), a mismatch recorded, an interrupted one recovered or marked for repair.
// Every decision is saved and written to the update log through the caller's writer.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/core/update/update_trust.hpp"

namespace flyvane_v2::launcher {

struct StartupUpdateContext {
  std::filesystem::path config_dir;
  std::string app_version;     // the running client's, possibly with its product prefix
  std::string client_version;  // the version the client reports; empty: app_version
  std::string_view enforcement_mode = core::ENFORCEMENT_MODE;
};

// One update log record: event, message, extra (none: no extra).
using UpdateLogWriter = std::function<void(std::string_view event, std::string_view message, const Json* extra)>;

// The settled state, as saved. Throws app::StartupError when a state cannot be saved, the
// trust mode is neither "legacy" nor "required", or the signed update floor refuses the
// running version.
[[nodiscard]] core::UpdateState startup_update_verification(const StartupUpdateContext& context,
                                                            const UpdateLogWriter& write_log);

// A text that is present and not empty.
[[nodiscard]] inline bool update_text_filled(const std::optional<std::string>& text) { return text && !text->empty(); }
// The text, or JSON null when absent.
[[nodiscard]] inline Json update_text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace flyvane_v2::launcher
