// The X-Plane effective airport resolver on a scratch installation whose scenery_packs.ini
// and apt.dat files all hold the input's bytes. Every outcome is a record with its authority
// markers, at most 64 finite runway records, and no path of the machine in it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/runway/xplane_runway_geometry.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.substr(0, 2000).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = fuzz::run_folder("flyvane_fuzz_xplane_apt") / "X-Plane";
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  test::write_file(root / "Custom Scenery" / "scenery_packs.ini", bytes);
  test::write_file(root / "Custom Scenery" / "Pack" / "Earth nav data" / "apt.dat", bytes);
  test::write_file(root / "Global Scenery" / "Global Airports" / "Earth nav data" / "apt.dat", bytes);
  for (const char* code : {"KSEA", "ksea"}) {
    const Json result = core::resolve_effective_airport(root, Json(code));
    pyjson::DumpsOptions strict;
    strict.allow_nan = false;
    const auto text = pyjson::try_dumps(result, strict);
    if (!text) fail("a record with a non-finite number", "");
    if (text->find(root.string()) != std::string::npos) fail("a record naming a path", *text);
    if (member_or_null(result, "authority") != Json("observational_only_not_scoring") ||
        member_or_null(result, "safe_for_scoring") != Json(false)) {
      fail("a record without its authority markers", *text);
    }
    const Json& records = member_or_null(result, "raw_records");
    if (!records.is_array() || records.size() > core::XPLANE_MAX_RUNWAYS ||
        member_or_null(result, "raw_record_count") != Json(records.size())) {
      fail("runway records out of their bounds", *text);
    }
  }
  return 0;
}
