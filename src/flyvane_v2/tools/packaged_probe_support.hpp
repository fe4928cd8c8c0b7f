// What the packaged self-checks share: the failure a broken check ends with, the output
// folder that must be new, and the pretty JSON their result files hold.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::tools {

// A check of a packaged probe that did not hold. The launcher lets it escape, so its type
// name is what the error line shows; most carry no text.
class AssertionError : public std::runtime_error {
 public:
  explicit AssertionError(const std::string& message = {}) : std::runtime_error(message) {}
};

// The output folder of a probe run exists already (from an earlier run or otherwise).
class FileExistsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Any other failure of the file system under a probe's output folder.
class OSError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws AssertionError(message) unless `condition` holds.
void require(bool condition, const std::string& message = {});

// Creates `folder` with any missing parents; FileExistsError when it exists already (a link
// or file included), so a probe never mixes its evidence with an earlier run's.
void create_new_folder(const std::filesystem::path& folder);

// Indented by two spaces, ": " after keys, keys in record order, non-ASCII as \u escapes, no
// trailing line break; std::invalid_argument for a NaN or infinite number.
[[nodiscard]] std::string pretty_json(const Json& record);

// An id as the forensic batch digest takes it: a text unchanged, any other value as its JSON.
[[nodiscard]] std::string id_text(const Json& value);

// The capability answer of a synthetic backend that speaks the forensic contract (no Fenix
// contracts): "enabled", "contract", "notice", "source_catalog", "field_context_contract".
[[nodiscard]] Json forensic_capability_reply();

// The value serialised and parsed back, as a peer receives it; a ValueError for a NaN or
// infinite number anywhere in it.
[[nodiscard]] Result<Json> json_copy(const Json& value);

// Throws a std::runtime_error with the error's text when a step of a probe failed.
void raise_if(const std::optional<Error>& error);

// Writes `text` to `path`, replacing an existing file; OSError when it cannot.
void write_text_file(const std::filesystem::path& path, const std::string& text);

}  // namespace flyvane_v2::tools
