// The native repair's bounded object reader on any ticket file: an object within the
// limit, or a refusal or error that maps to a result line; never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "flyvane_v2/native_repair/native_repair.hpp"
#include "flyvane_v2/native_repair/repair_files.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const flyvane_v2::fuzz::ScratchFolder dir("flyvane_fuzz_repair_ticket");
  const std::filesystem::path ticket = dir.path() / "ticket.json";
  flyvane_v2::test::write_file(ticket, std::string_view(reinterpret_cast<const char*>(data), size));
  auto object = flyvane_v2::native_repair::read_object(ticket, 4096);
  if (object.ok()) {
    if (!object->is_object() || size > 4096) std::abort();
  } else if (!flyvane_v2::native_repair::refusal_line(object.error())) {
    std::abort();  // every failure of the reader is one the transaction reports
  }
  return 0;
}
