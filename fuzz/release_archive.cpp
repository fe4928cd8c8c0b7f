// The updater's archive checks and extraction on any file: whatever the archive holds
// (damage, unsafe names, links, declared sizes that lie), the extraction refuses with an
// error or writes below its own folder only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "flyvane_v2/updater/archive_extraction.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

const flyvane_v2::fuzz::ScratchFolder& scratch() {
  static const flyvane_v2::fuzz::ScratchFolder dir("flyvane_fuzz_release_archive");
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path archive = scratch().path() / "release.zip";
  const std::filesystem::path out = scratch().path() / "out";
  flyvane_v2::test::write_file(archive, std::string_view(reinterpret_cast<const char*>(data), size));
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  (void)flyvane_v2::updater::safe_extract_archive(archive, out);
  // Nothing but the archive and the extraction folder may stand in the scratch folder.
  for (const auto& entry : std::filesystem::directory_iterator(scratch().path())) {
    if (entry.path() != archive && entry.path() != out) std::abort();
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (entry.is_symlink()) std::abort();
  }
  return 0;
}
