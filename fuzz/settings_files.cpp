// The launcher settings as the client reads them at start-up: the `.env` defaults and
// launcher_settings.json, both real files in a temporary configuration folder. The input is
// the settings file alone, or the `.env` text, a NUL byte, then the settings file (nothing
// after the NUL: no settings file). Whatever the files hold, loading must give a record in
// normal form, the record must survive its persisted form and its environment mirror, and
// saving it then loading again (the key sealed and opened on the way) must give the same
// record back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const core::LauncherSettings& first, const core::LauncherSettings& second) {
  std::fprintf(stderr, "%s\n first:  %s\n second: %s\n", what, core::settings_repr(first).c_str(),
               core::settings_repr(second).c_str());
  std::abort();
}

struct Folders {
  fs::path root = fuzz::run_folder("flyvane_fuzz_settings");
  fs::path config = root / "config";
  fs::path env_file = root / "pilot.env";
  core::FlyvaneV2AppContext context{"flyvane_v2_desktop",        "Norvell Flyvane v2 Desktop", "0.0.0",
                                    "flyvane_v2.desktop.0.0.0",  "flyvane_v2.event.v1",        "fuzz",
                                    "2026-01-01T00:00:00+00:00", config.string(),              Json::object()};
};

// One folder for the whole run: every input rewrites or removes both files, and the
// protection key made by the first save is the same for every later input.
Folders& folders() {
  static const std::unique_ptr<Folders> made = [] {
    // The process environment is one of the sources: only our own names stay in it.
    for (const auto& [name, value] : platform::Env::snapshot()) {
      if (name.starts_with("FLYVANE") || name.starts_with("SIMBRIEF_") || name.starts_with("flyvane")) {
        platform::Env::unset(name);
      }
    }
    auto f = std::make_unique<Folders>();
    platform::Env::set("HOME", (f->root / "home").string());
    platform::Env::set("XDG_DATA_HOME", (f->root / "data").string());
    platform::Env::set("FLYVANE_V2_ENV_PATH", f->env_file.string());
    fs::create_directories(f->config);
    return f;
  }();
  return *made;
}

void place(const fs::path& path, std::string_view bytes, bool present) {
  std::error_code ec;
  fs::remove(path, ec);
  if (present) test::write_file(path, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)folders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Folders& f = folders();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view env_text = nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
  const std::string_view settings_text = nul == std::string_view::npos ? input : input.substr(nul + 1);
  const fs::path settings_file = core::launcher_settings_path(f.context);
  // Files moved aside by an earlier input must not pile up.
  std::error_code ec;
  fs::remove_all(f.config, ec);
  fs::create_directories(f.config);
  place(f.env_file, env_text, nul != std::string_view::npos);
  place(settings_file, settings_text, !settings_text.empty());

  // Free flight is a choice only in advanced mode; half the inputs run in it.
  if (size % 2 == 0) {
    platform::Env::set("FLYVANE_V2_ADVANCED_MODE", "1");
  } else {
    platform::Env::unset("FLYVANE_V2_ADVANCED_MODE");
  }

  const core::LauncherSettingsLoadResult loaded = core::load_launcher_settings(f.context);
  const core::LauncherSettings& settings = loaded.settings;
  if (settings.normalized() != settings) fail("a loaded record is not in normal form", settings, settings.normalized());
  // The environment mirror read back gives the record, but for the fields it leaves out.
  const core::EnvUpdates mirror = settings.to_env_updates();
  core::LauncherSettings mirrored = core::LauncherSettings::from_mapping({mirror.begin(), mirror.end()});
  mirrored.window_width = settings.window_width;
  mirrored.window_height = settings.window_height;
  mirrored.window_x = settings.window_x;
  mirrored.window_y = settings.window_y;
  mirrored.window_maximized = settings.window_maximized;
  mirrored.tablet_window_geometry_saved = settings.tablet_window_geometry_saved;
  mirrored.use_native_window_frame = settings.use_native_window_frame;
  mirrored.sensor_audit_enabled = settings.sensor_audit_enabled;
  mirrored.sensor_audit_notice_policy = settings.sensor_audit_notice_policy;
  if (mirrored != settings) fail("the environment mirror does not give the record back", settings, mirrored);

  const core::LauncherSettings from_dict = core::LauncherSettings{}.overlay_persisted(settings.to_persisted_dict());
  if (from_dict != settings) fail("the persisted form does not give the record back", settings, from_dict);

  const core::LauncherSettingsSaveResult saved = core::save_launcher_settings(f.context, settings);
  if (!saved.ok()) {
    std::fprintf(stderr, "saving a loaded record failed: %s\n", saved.error->describe().c_str());
    std::abort();
  }
  const core::LauncherSettingsLoadResult again = core::load_launcher_settings(f.context);
  if (!again.loaded_from_config) fail("the saved file was not read back", settings, again.settings);
  if (again.settings != settings) fail("save and load changed the record", settings, again.settings);
  return 0;
}
