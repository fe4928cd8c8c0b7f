#include "flyvane_v2/core/app/app_context.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::core {

namespace {

// The value of a variable, stripped; nullopt when unset or blank.
std::optional<std::string> env_value(std::string_view name) {
  std::string value = text::strip(platform::Env::get_or(name, ""));
  if (value.empty()) return std::nullopt;
  return value;
}

// getpwnam_r/getpwuid_r need a caller buffer whose right size is only a hint.
std::optional<std::string> passwd_home(const char* user_name) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = user_name != nullptr ? ::getpwnam_r(user_name, &entry, buffer.data(), buffer.size(), &found)
                                        : ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// The current user's home: HOME when set and not empty, else the password database.
std::optional<std::string> current_user_home() {
  if (auto home = platform::Env::get("HOME"); home && !home->empty()) return home;
  return passwd_home(nullptr);
}

}  // namespace

std::string expand_user_path(const std::string& text) {
  if (text.empty() || text.front() != '~') return text;
  const std::size_t sep = text.find('/');
  const std::size_t name_end = sep == std::string::npos ? text.size() : sep;
  std::optional<std::string> home;
  if (name_end == 1) {
    home = current_user_home();
  } else {
    const std::string user = text.substr(1, name_end - 1);
    home = passwd_home(user.c_str());
  }
  if (!home) return text;
  // As Python does: "/home/p/" + "/x" must not give a double separator, and a home of
  // "/" stays "/".
  std::string prefix = *home;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  std::string result = prefix + text.substr(name_end);
  return result.empty() ? std::string("/") : result;
}

std::filesystem::path resolve_v2_config_dir() {
  namespace fs = std::filesystem;
  if (auto value = env_value("FLYVANE_V2_CONFIG_DIR")) return fs::path(expand_user_path(*value));
  if (auto value = env_value("LOCALAPPDATA")) return fs::path(*value) / "Norvell" / "Flyvane" / "v2";
  if (auto value = env_value("XDG_CONFIG_HOME")) return fs::path(*value) / "Norvell" / "flyvane_v2";
  return fs::path(expand_user_path("~")) / ".config" / "Norvell" / "flyvane_v2";
}

FlyvaneV2AppContext build_default_app_context(const AppContextOptions& options) {
  const iso_time::SystemTime started = options.startup_ts.value_or(iso_time::now_utc());
  const std::filesystem::path dir = resolve_v2_config_dir();
  // Readers and writers of files in the folder meet any failure themselves (the
  // readiness checks report on it), so a folder that cannot be made does not stop us.
  (void)atomic_file::ensure_directory(dir, 0700);

  Json metadata = Json::object();
  if (options.metadata && options.metadata->is_object()) metadata = *options.metadata;
  return FlyvaneV2AppContext{
      .app_name = app_meta::APP_NAME,
      .product_name = app_meta::APP_PRODUCT_NAME,
      .app_version = app_meta::APP_VERSION,
      .client_version = app_meta::APP_CLIENT_VERSION,
      .payload_schema_version = app_meta::APP_PAYLOAD_SCHEMA_VERSION,
      .runtime_mode = options.runtime_mode,
      .startup_ts_utc = iso_time::isoformat_utc(started),
      .config_dir = dir.string(),
      .metadata = std::move(metadata),
  };
}

Json FlyvaneV2AppContext::to_dict() const {
  Json out = Json::object();
#define FLYVANE_APP_CONTEXT_TO_DICT(type, name, def) out[#name] = to_json_value(name);
  FLYVANE_APP_CONTEXT_FIELDS(FLYVANE_APP_CONTEXT_TO_DICT)
#undef FLYVANE_APP_CONTEXT_TO_DICT
  return out;
}

}  // namespace flyvane_v2::core
