// The run's identity and its per-user configuration directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

// The context's fields in their fixed order: X(type, name, default). The members and
// to_dict expand this one list.
#define FLYVANE_APP_CONTEXT_FIELDS(X)                                                                     \
  X(std::string, app_name, )                                                                              \
  X(std::string, product_name, )                                                                          \
  X(std::string, app_version, )                                                                           \
  X(std::string, client_version, )                                                                        \
  X(std::string, payload_schema_version, )                                                                \
  X(std::string, runtime_mode, )                                                                          \
  X(std::string, startup_ts_utc, ) /* "2026-12-17T03:30:44.123456+00:00", no fraction when zero */        \
  X(std::string, config_dir, )     /* path text; join file names to std::filesystem::path(config_dir) */ \
  X(Json, metadata, = Json::object())

// Immutable once built: every field is const, so a context shared with background
// workers can never change under them. Copy it to keep it; it is built once per run.
struct FlyvaneV2AppContext {
#define FLYVANE_APP_CONTEXT_MEMBER(type, name, def) const type name def;
  FLYVANE_APP_CONTEXT_FIELDS(FLYVANE_APP_CONTEXT_MEMBER)
#undef FLYVANE_APP_CONTEXT_MEMBER

  // Every field by name, in field order.
  [[nodiscard]] Json to_dict() const;
  // Field by field over the same list (a dataclass's equality).
  [[nodiscard]] friend bool operator==(const FlyvaneV2AppContext&, const FlyvaneV2AppContext&) = default;
};

// Where the configuration directory is, re-read from the environment on every call:
// FLYVANE_V2_CONFIG_DIR (leading tilde expanded), else LOCALAPPDATA/Norvell/Flyvane/v2,
// else XDG_CONFIG_HOME/Norvell/flyvane_v2, else ~/.config/Norvell/flyvane_v2. Each
// variable is stripped and counts as unset when blank. Creates nothing.
[[nodiscard]] std::filesystem::path resolve_v2_config_dir();

struct AppContextOptions {
  std::string runtime_mode = "desktop_shell";        // stored unchanged and unchecked
  std::optional<iso_time::SystemTime> startup_ts{};  // default: now, in UTC
  std::optional<Json> metadata{};                    // copied; absent or empty gives an empty object
};

// The context of this run. Creates the configuration directory (0700 for every folder
// made); a failure to create it is ignored and the context still names the directory.
[[nodiscard]] FlyvaneV2AppContext build_default_app_context(const AppContextOptions& options = {});

// Python-style expanduser: "~" and "~/..." use the current user's home folder, "~name"
// that user's; anything else, or an unknown user, is returned unchanged.
[[nodiscard]] std::string expand_user_path(const std::string& text);

}  // namespace flyvane_v2::core
