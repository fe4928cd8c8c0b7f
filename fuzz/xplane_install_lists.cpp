// The X-Plane install lists X-Plane writes (x-plane_install_12.txt and _11.txt, one folder a
// line) as the runway geometry reads them to find the installation: the input is the first
// list, a NUL byte, then the second (nothing after the NUL: no second list). They lie in a
// scratch LOCALAPPDATA beside two installations ("@ROOT@/X-Plane 12", "@ROOT@" standing for
// the scratch folder, and "Home X-Plane" under the scratch HOME, reached with "~"), and a
// folder without "Custom Scenery" ("@ROOT@/Not X-Plane").
// Promises checked: the answer is none or an absolute folder, with every link resolved,
// that holds a "Custom Scenery" folder; when the lists name one of the scratch
// installations among their first sixteen entries, one is found.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/runway/xplane_runway_geometry.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n detail: %s\n", what, detail.c_str());
  std::abort();
}

struct Scratch {
  fs::path root = fuzz::run_folder("flyvane_fuzz_xplane_install");
  fs::path local = root / "local";
  fs::path home = root / "home";

  Scratch() {
    fs::create_directories(root / "X-Plane 12" / "Custom Scenery");
    fs::create_directories(home / "Home X-Plane" / "Custom Scenery");
    fs::create_directories(root / "Not X-Plane" / "Resources");
    fs::create_directories(local);
    ::setenv("LOCALAPPDATA", local.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("FLYVANE_V2_XPLANE_ROOT");
  }
};

const Scratch& scratch() {
  static const Scratch made;
  return made;
}

// Whether one of the first sixteen entries names a scratch installation as written.
bool names_an_installation(std::string_view first, std::string_view second, const Scratch& at) {
  std::size_t seen = 0;
  for (const std::string_view raw : {first, second}) {
    // Read as text the way X-Plane's lists are: undecodable bytes replaced, a BOM dropped.
    std::string list = text::is_valid_utf8(raw) ? std::string(raw) : text::sanitize_utf8(raw);
    if (list.starts_with("\xEF\xBB\xBF")) list.erase(0, 3);
    for (const std::string_view line : text::split_lines(list)) {
      const std::string entry = text::strip(line);
      if (entry.empty()) continue;
      if (++seen > core::XPLANE_MAX_ROOT_CANDIDATES) return false;
      if (entry == (at.root / "X-Plane 12").string() || entry == "~/Home X-Plane") return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scratch& at = scratch();
  const std::string text =
      text::replace_all(std::string_view(reinterpret_cast<const char*>(data), size), "@ROOT@", at.root.string());
  const std::string_view input(text);
  const std::size_t nul = input.find('\0');
  const std::string_view first = input.substr(0, nul);
  const std::string_view second = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  std::error_code ec;
  fs::remove(at.local / "x-plane_install_11.txt", ec);
  test::write_file(at.local / "x-plane_install_12.txt", first);
  if (nul != std::string_view::npos) test::write_file(at.local / "x-plane_install_11.txt", second);

  const auto found = core::discover_xplane_root();
  if (found) {
    if (!found->is_absolute() || fs::canonical(*found, ec) != *found || ec) fail("a root not resolved", found->string());
    if (!fs::is_directory(*found / "Custom Scenery", ec)) fail("a root without Custom Scenery", found->string());
  } else if (names_an_installation(first, nul == std::string_view::npos ? std::string_view() : second, at)) {
    fail("an installation named in the lists was not found", std::string(input.substr(0, 2000)));
  }
  return 0;
}
