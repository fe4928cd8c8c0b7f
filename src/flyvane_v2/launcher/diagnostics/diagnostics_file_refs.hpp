// File references of the diagnostics views: a file is described by its last name, a
// fingerprint of its full path, whether it exists and its size and time, never by where
// it lies. Tk thread; reads only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::launcher {

// SHA-256 hex of the path's text as this platform writes it; a byte that is not part of
// well-formed UTF-8 counts as "?".
[[nodiscard]] std::string diagnostics_path_fingerprint(const std::filesystem::path& path);

// {path_basename, path_fingerprint, exists[, size_bytes, modified_utc]}; without a path
// the name and the fingerprint are null and exists is false. A path whose existence
// cannot be checked reads as missing; a status that cannot be read leaves out the size
// and the time.
[[nodiscard]] Json diagnostics_path_info(const std::optional<std::filesystem::path>& path);

// The finishes waiting for the backend as independent one-level copies, mappings only:
// the in-memory queue when it holds anything, else what `load_file` reads (a failure
// reads as nothing).
[[nodiscard]] Json diagnostics_pending_finish_payloads(const std::vector<std::shared_ptr<const Json>>& in_memory,
                                                       const std::function<std::vector<std::shared_ptr<const Json>>()>& load_file);

}  // namespace flyvane_v2::launcher
