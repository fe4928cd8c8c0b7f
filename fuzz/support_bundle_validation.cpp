// The gate a support bundle passes before it is sent: the input is the whole archive file.
// Whatever the archive holds, the answer is a refusal code or a record whose members are
// allowed, distinct and complete, within the bounds, with the digest of what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/diagnostics/support_bundle_limits.hpp"
#include "flyvane_v2/core/diagnostics/support_bundle_validation.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
using namespace flyvane_v2::core::diagnostics;

const std::filesystem::path& bundle_file() {
  static const fuzz::ScratchFolder dir("flyvane_fuzz_support_bundle");
  static const std::filesystem::path path = dir.path() / "flyvane_v2_diagnostics_fuzz.zip";
  return path;
}

bool is_allowed(std::string_view name) {
  for (const auto allowed : SUPPORT_BUNDLE_ALLOWED_ENTRIES) {
    if (allowed == name) return true;
  }
  return false;
}

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  test::write_file(bundle_file(), bytes);
  const auto result = validate_support_bundle(bundle_file());
  if (!result.ok()) {
    // Refusals carry a bare code; other failures are the reader's own errors.
    if (result.error().kind_name == "ValueError") require(result.error().message.rfind("support_bundle_", 0) == 0);
    return 0;
  }
  const SupportBundleValidation& validation = *result;
  require(validation.size_bytes == static_cast<std::int64_t>(size) && size <= SUPPORT_BUNDLE_MAX_BYTES);
  require(validation.sha256 == core::sha256_hex(bytes));
  require(validation.member_count == static_cast<std::int64_t>(validation.entries.size()));
  require(validation.member_count >= 3 && validation.member_count <= SUPPORT_BUNDLE_MAX_ENTRIES);
  for (std::size_t i = 0; i < validation.entries.size(); ++i) {
    require(is_allowed(validation.entries[i]));
    for (std::size_t j = 0; j < i; ++j) require(text::casefold(validation.entries[i]) != text::casefold(validation.entries[j]));
  }
  for (const auto required : SUPPORT_BUNDLE_REQUIRED_ENTRIES) {
    bool present = false;
    for (const auto& entry : validation.entries) present = present || entry == required;
    require(present);
  }
  return 0;
}
