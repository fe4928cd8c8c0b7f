// The start-up provenance record: the runtime identity (and, on a version mismatch, the
// recovery subset) written to the start-up trace and to client_update.log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::app {

// The identity of this process as the update machinery sees it: the release identity
// beside the running executable (or in runtime_dir), the program as invoked (argv0, an
// empty text for none; the process's own first argument word when not given), and the
// update state mapping when one is given. Throws what the builder raises.
[[nodiscard]] Json collect_startup_runtime_identity(const std::optional<std::string>& reported_client_version,
                                                    const Json* update_state,
                                                    const std::optional<std::string>& argv0 = std::nullopt,
                                                    const std::optional<std::filesystem::path>& runtime_dir = std::nullopt);

// The identity mapping, or an empty object when it could not be built. Never throws;
// each write has its own guard, so a failed trace line does not stop the update log.
// The release identity is read beside the running executable unless runtime_dir names
// another folder.
[[nodiscard]] Json record_startup_runtime_identity(
    const std::filesystem::path& config_dir, const std::optional<std::string>& argv0,
    const std::optional<std::filesystem::path>& runtime_dir = std::nullopt);

}  // namespace flyvane_v2::app
