// The start-up provenance record: the runtime identity (and, on a version mismatch, the
// recovery subset) written to the start-up trace and to client_update.log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::app {

// The identity mapping, or an empty object when it could not be built. Never throws;
// each write has its own guard, so a failed trace line does not stop the update log.
// The release identity is read beside the running executable unless runtime_dir names
// another folder.
[[nodiscard]] Json record_startup_runtime_identity(
    const std::filesystem::path& config_dir, const std::optional<std::string>& argv0,
    const std::optional<std::filesystem::path>& runtime_dir = std::nullopt);

}  // namespace flyvane_v2::app
