// The update module's own files in a temporary configuration folder, each holding the
// input's bytes: the signed update floor (signed_update_floor.json), the private QA policy
// (private_qa_update_policy.json, beside a valid release identity) and a release manifest
// read back from a releases folder.
// Promises checked: a floor is either loaded within its values or refused with the one
// "unreadable" error, and a refused floor is neither replaced nor raised; a loaded floor
// saved again as it is keeps its values and reads back the same, a lower epoch is refused
// as a rollback without a write; the QA policy disables updates only when it names this
// copy's commit, the server and its schema and mode exactly; a release manifest is read or
// refused with an error, never a crash; nothing but the three files and the floor's lock
// stays in the folders.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "broken_invariant.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/update/client_updates.hpp"
#include "flyvane_v2/core/update/private_qa_updates.hpp"
#include "flyvane_v2/core/update/signed_update_floor.hpp"
#include "flyvane_v2/core/update/update_release_files.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

constexpr std::string_view kCommit = "0123456789abcdef0123456789abcdef01234567";
constexpr std::string_view kServers[] = {"http://127.0.0.1:8080", "https://[::1]/flyvane", "http://10.0.0.7"};

using fuzz::fail;

struct Folders {
  fs::path root = fuzz::run_folder("flyvane_fuzz_update_files");
  fs::path config = root / "config";
  fs::path runtime = root / "runtime";
  fs::path releases = root / "releases";
  core::EnvMap env{{"FLYVANE_V2_CONFIG_DIR", (root / "config").string()}};

  Folders() {
    test::write_file(runtime / core::RELEASE_IDENTITY_FILE_NAME,
                     R"({"schema": "flyvane_v2.release_identity.v1", "version": "2.4.147", "channel": "stable", )"
                     R"("platform": "linux-x64", "source_commit": ")" +
                         std::string(kCommit) + "\"}");
  }
};

const Folders& folders() {
  static const Folders made;
  return made;
}

bool member_is(const Json& policy, const char* key, std::string_view expected) {
  const auto found = policy.find(key);
  return found != policy.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

void check_floor(const Folders& at, std::string_view input) {
  const fs::path file = at.config / core::SIGNED_UPDATE_FLOOR_FILE;
  const auto loaded = core::load_signed_update_floor(at.config);
  if (!loaded.ok()) {
    if (loaded.error().message != core::SIGNED_UPDATE_FLOOR_UNREADABLE) fail("floor refused for another reason", loaded.error().describe());
    // A damaged floor needs a manual repair: no save may replace it.
    const auto saved = core::save_signed_update_floor(at.config, 2, "99.0.0");
    if (saved.ok() || saved.error().message != core::SIGNED_UPDATE_FLOOR_UNREADABLE) fail("a damaged floor was saved over", std::string(input));
    if (test::read_file(file) != input) fail("a damaged floor was changed", std::string(input));
    return;
  }
  const core::SignedUpdateFloor floor = *loaded;
  if (floor.key_epoch != 1 && floor.key_epoch != 2) fail("loaded epoch out of range", std::to_string(floor.key_epoch));
  if (!floor.installed_version.empty() &&
      !core::normalize_manifest_version_field(Json(floor.installed_version), "installed_version").ok()) {
    fail("loaded version is malformed", floor.installed_version);
  }
  // The floor as it stands is no rollback of itself.
  const std::optional<std::string_view> version =
      floor.installed_version.empty() ? std::nullopt : std::optional<std::string_view>(floor.installed_version);
  const auto saved = core::save_signed_update_floor(at.config, floor.key_epoch, version);
  if (!saved.ok()) fail("the loaded floor could not be saved again", saved.error().describe());
  if (saved->key_epoch != floor.key_epoch ||
      (!floor.installed_version.empty() && core::compare_versions(saved->installed_version, floor.installed_version) != 0)) {
    fail("saving the floor as it is changed it", core::signed_update_floor_text(*saved));
  }
  const auto reread = core::load_signed_update_floor(at.config);
  if (!reread.ok() || !(*reread == *saved)) fail("the saved floor reads back otherwise", test::read_file(file));
  if (test::read_file(file) != core::signed_update_floor_text(*saved)) fail("the saved floor's text", test::read_file(file));
  if (saved->key_epoch == 2) {
    const std::string before = test::read_file(file);
    const auto lower = core::save_signed_update_floor(at.config, 1, std::nullopt);
    if (lower.ok() || lower.error().message != "signed update epoch rollback") fail("a lower epoch was taken", before);
    if (test::read_file(file) != before) fail("a refused rollback wrote the floor", test::read_file(file));
  }
}

void check_policy(const Folders& at, std::string_view input) {
  pyjson::ParseResult parsed = pyjson::parse(input);
  for (const std::string_view server : kServers) {
    if (!core::private_qa_updates::disabled(at.config, at.runtime, server, at.env)) continue;
    if (!parsed.ok() || !parsed->is_object() || !member_is(*parsed, "schema", core::private_qa_updates::POLICY_SCHEMA) ||
        !member_is(*parsed, "mode", core::private_qa_updates::POLICY_MODE) ||
        !member_is(*parsed, "source_commit", kCommit) || !member_is(*parsed, "server_url", server)) {
      fail("updates disabled by a policy that does not name this copy", std::string(input));
    }
  }
}

void check_manifest(const Folders& at) {
  const auto manifest = core::read_release_manifest(at.releases / "manifest.json");
  if (manifest.ok()) {
    if (manifest->to_dict().size() != 15) fail("manifest without its fifteen fields", "");
  } else if (manifest.error().kind_name.empty() || manifest.error().message.empty()) {
    fail("a manifest refused without a reason", manifest.error().describe());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)folders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Folders& at = folders();
  std::error_code ec;
  fs::remove_all(at.config, ec);
  fs::remove_all(at.releases, ec);
  test::write_file(at.config / core::SIGNED_UPDATE_FLOOR_FILE, input);
  test::write_file(at.config / core::private_qa_updates::POLICY_FILE_NAME, input);
  test::write_file(at.releases / "manifest.json", input);

  check_floor(at, input);
  check_policy(at, input);
  check_manifest(at);

  const std::set<fs::path> expected{at.config / core::SIGNED_UPDATE_FLOOR_FILE,
                                    at.config / (std::string(core::SIGNED_UPDATE_FLOOR_FILE) + ".lock"),
                                    at.config / core::private_qa_updates::POLICY_FILE_NAME};
  for (const auto& entry : fs::directory_iterator(at.config)) {
    if (expected.count(entry.path()) == 0) fail("a stray file in the configuration folder", entry.path().string());
  }
  for (const auto& entry : fs::directory_iterator(at.root)) {
    if (entry.path() != at.config && entry.path() != at.runtime && entry.path() != at.releases) {
      fail("a stray entry beside the folders", entry.path().string());
    }
  }
  return 0;
}
