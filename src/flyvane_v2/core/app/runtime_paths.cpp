#include "flyvane_v2/core/app/runtime_paths.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::core {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kLogoNames = {"logo_flyvane_v2.png", "logo_flyvane_v2.ppm",
                                                        "flyvane_v2_logo.png", "flyvane_v2_logo.ppm"};
constexpr std::array<std::string_view, 3> kBackgroundNames = {
    "efb_background.png", "a_digital_background_image_designed_for_an_electro.png", "flyvane_v2_efb_background.png"};

fs::path resolved_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(p, ec);
  return ec ? p : resolved;
}

// Override first, then every name in every folder, folders outermost. Candidates are
// de-duplicated by their text as built; the first regular file (links followed) wins.
std::optional<fs::path> first_image(std::string_view env_name, const std::vector<fs::path>& folders,
                                    const std::string_view* names, std::size_t name_count) {
  std::vector<fs::path> candidates;
  const std::string override_text = text::strip(platform::Env::get_or(env_name, ""));
  if (!override_text.empty()) candidates.emplace_back(expand_user_path(override_text));
  for (const fs::path& folder : folders) {
    for (std::size_t i = 0; i < name_count; ++i) candidates.push_back(folder / std::string(names[i]));
  }
  std::unordered_set<std::string> seen;
  for (const fs::path& candidate : candidates) {
    if (!seen.insert(candidate.string()).second) continue;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

bool is_packaged_runtime() {
#if defined(FLYVANE_PACKAGED_RUNTIME) && FLYVANE_PACKAGED_RUNTIME
  return true;
#else
  return false;
#endif
}

fs::path runtime_base_dir() {
  // /proc/self/exe is the kernel's link to the executable's real file, so canonical()
  // resolves both a link used to start us and links in its folders. The executable's folder
  // is the run's own, so it is resolved once: the connector search asks every tick.
  static const std::optional<fs::path> exe_dir = []() -> std::optional<fs::path> {
    std::error_code ec;
    fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
  }();
  if (exe_dir) return *exe_dir;
  // No /proc (a stripped-down container): the working directory is the best we know.
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path("/") : resolved_or_given(cwd);
}

fs::path runtime_package_dir() { return resolved_or_given(runtime_base_dir() / "flyvane_v2"); }

std::optional<fs::path> resolve_launcher_logo_path(const fs::path& base_dir, const fs::path& package_dir) {
  const std::vector<fs::path> folders = {base_dir, base_dir / "data", base_dir / "flyvane_v2" / "data",
                                         package_dir / "data"};
  return first_image("FLYVANE_V2_LOGO_PATH", folders, kLogoNames.data(), kLogoNames.size());
}

std::optional<fs::path> resolve_launcher_background_path(const fs::path& base_dir, const fs::path& package_dir) {
  const std::vector<fs::path> folders = {base_dir / "flyvane_v2" / "data", package_dir / "data", base_dir / "data",
                                         base_dir};
  return first_image("FLYVANE_V2_EFB_BACKGROUND_PATH", folders, kBackgroundNames.data(), kBackgroundNames.size());
}

std::optional<fs::path> resolve_launcher_logo_path() {
  return resolve_launcher_logo_path(runtime_base_dir(), runtime_package_dir());
}

std::optional<fs::path> resolve_launcher_background_path() {
  return resolve_launcher_background_path(runtime_base_dir(), runtime_package_dir());
}

}  // namespace flyvane_v2::core
