// The launcher settings' own helpers, kept out of the public header: what tests need
// to check their rules alone.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core::launcher_settings_detail {

// The text form of any value: text unchanged, integers in decimal, "True"/"False",
// floats as Python's repr; null gives `default_value`. Never trimmed.
[[nodiscard]] std::string as_text(const Json& value, std::string_view default_value = "");
[[nodiscard]] bool is_true(std::optional<std::string_view> value);

struct EnvFileRead {
  std::map<std::string, std::string> values;
  std::optional<std::string> error;  // why the file could not be read or decoded
};
[[nodiscard]] EnvFileRead parse_env_file(const std::filesystem::path& path);

// The top-level object of launcher_settings.json, or nothing when there is no usable
// document (missing, link, not a regular file, oversize, not UTF-8, BOM, bad JSON,
// not an object).
[[nodiscard]] std::optional<Json> load_persisted_payload(const std::filesystem::path& path);

// The same read with its reason: `payload` set, or `absent` (nothing at the path), or
// `problem` saying what is wrong with what is there.
struct PersistedRead {
  std::optional<Json> payload;
  bool absent = false;
  std::string problem;
};
[[nodiscard]] PersistedRead read_persisted_payload(const std::filesystem::path& path);

}  // namespace flyvane_v2::core::launcher_settings_detail
