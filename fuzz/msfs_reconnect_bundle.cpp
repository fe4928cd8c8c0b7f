// The reconnect store's copy inside a support bundle a user sent: the input is the whole
// archive file. Whatever the archive holds (damage, odd members, declared sizes that lie),
// the reader answers {} or a sanitized store within the store's bounds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/msfs_reconnect_diagnostics.hpp"
#include "reconnect_store_checks.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;

const std::filesystem::path& bundle_file() {
  static const fuzz::ScratchFolder dir("flyvane_fuzz_bundle");
  static const std::filesystem::path path = dir.path() / "support_bundle.zip";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  test::write_file(bundle_file(), std::string_view(reinterpret_cast<const char*>(data), size));
  const Json store = core::load_reconnect_store_from_support_bundle(bundle_file());
  fuzz::check_store_bounds(store);
  if (!store.empty()) fuzz::check_store_is_fixed_point(store);
  return 0;
}
