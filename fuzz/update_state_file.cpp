// client_update_state.json, which the updater and the setup repair write as well: the input
// is the file's bytes in a temporary configuration folder. Reading must give a record
// whatever the file holds (a refusal is the "corrupt_state" record with its message), and
// saving that record then reading it back must give the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const core::UpdateState& first, const core::UpdateState& second) {
  std::fprintf(stderr, "%s\n first:  %s\n second: %s\n", what, pyjson::dumps(first.to_dict()).c_str(),
               pyjson::dumps(second.to_dict()).c_str());
  std::abort();
}

const fs::path& config_folder() { return fuzz::run_folder("flyvane_fuzz_update_state"); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)config_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& folder = config_folder();
  test::write_file(core::update_state_path(folder), std::string_view(reinterpret_cast<const char*>(data), size));

  const core::UpdateState state = core::load_update_state(folder);
  if (state.status.empty()) fail("a record without a status", state, state);
  const Json mapping = state.to_dict();
  if (mapping.size() != 25) fail("the mapping lost members", state, state);
  const core::UpdateState from_mapping = core::UpdateState::from_mapping(mapping);
  if (from_mapping.to_dict() != mapping) fail("the mapping does not give the record back", state, from_mapping);

  const auto saved = core::save_update_state(folder, state);
  if (!saved.ok()) {
    std::fprintf(stderr, "saving a loaded record failed: %s\n", saved.error().describe().c_str());
    std::abort();
  }
  const core::UpdateState again = core::load_update_state(folder);
  if (again.to_dict() != mapping) fail("save and load changed the record", state, again);
  return 0;
}
