// The runway CSV database as the readiness check reads it: the input is the file's bytes.
// A read is a result, never a crash: a success holds a database of trimmed, upper-case keys
// whose geometries are finite (a row of non-finite numbers is skipped, never stored), a
// failure holds no database and says why.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/runway/runway_db.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

bool finite_point(const std::optional<core::GeoPoint>& p) {
  return p && std::isfinite(p->lat_deg) && std::isfinite(p->lon_deg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = fuzz::run_folder("flyvane_fuzz_runway_csv") / "runways.csv";
  test::write_file(file, std::string_view(reinterpret_cast<const char*>(data), size));
  const core::RunwayDbLoadResult result = core::RunwayDbLoader::load_csv(file, "import_csv");
  if (result.success) {
    if (!result.database || result.runway_count <= 0 || result.runway_count != result.database->runway_count() ||
        result.error) {
      fail("a success without its database", result.error.value_or(""));
    }
    for (const auto& [key, geometry] : result.database->entries()) {
      if (key.first.empty() || key.second.empty() || text::strip(key.first) != key.first ||
          text::to_upper(key.second) != key.second) {
        fail("a key the look-ups cannot find", key.first + "/" + key.second);
      }
      if (!finite_point(geometry.threshold) || !finite_point(geometry.opposite_threshold) || !geometry.heading_deg ||
          !std::isfinite(*geometry.heading_deg) || !geometry.length_m || !std::isfinite(*geometry.length_m)) {
        fail("a stored geometry that is not finite", key.first + "/" + key.second);
      }
    }
  } else if (result.database || result.runway_count != 0 || !result.error || result.error->empty()) {
    fail("a failure without its reason", result.error.value_or(""));
  }
  // The result's document is plain JSON (no NaN) whatever the file held.
  pyjson::DumpsOptions strict;
  strict.allow_nan = false;
  if (!pyjson::try_dumps(result.to_dict(), strict)) fail("a result document with a non-finite number", "");
  return 0;
}
