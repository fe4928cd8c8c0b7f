// The protected API key store: a blob read back from the settings file and the per-user key
// file it opens with, both from the input. The input chooses the key file (none, the bytes
// it gives, or the key the store makes itself), a secret and the blob. A blob that fails
// must say why by a named failure; a key file that can never serve is moved aside and
// replaced; the secret must come back through its own blob, and one changed byte, or
// another user, must stop it from opening.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "flyvane_v2/platform/data_protection.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n %s\n", what, detail.c_str());
  std::abort();
}

const fs::path& key_folder() { return fuzz::run_folder("flyvane_fuzz_protection"); }

// A failed open names its failure and says why.
void expect_named_failure(const Result<std::string>& opened, const char* what) {
  if (opened.ok()) return;
  if (!platform::unprotect_failure(opened.error()) || opened.error().message.empty()) {
    fail(what, opened.error().kind_name + ": " + opened.error().message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)key_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const fs::path keys = key_folder() / "keys";
  const platform::ProtectionScope scope{keys / "api_key_protection.key", static_cast<std::uint32_t>(::geteuid()),
                                        "fuzz-machine"};
  // 0: no key file (the store makes one), 1: a key file of the input's bytes, 2: a link to
  // a key of the right size, which the store must not follow. Built fresh for every input.
  const int key_kind = input.ConsumeIntegralInRange(0, 2);
  std::error_code ec;
  fs::remove_all(keys, ec);
  std::string given_key;
  if (key_kind != 0) {
    fs::create_directories(keys);
    fs::permissions(keys, fs::perms::owner_all, ec);
  }
  if (key_kind == 1) {
    given_key = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 40));
    test::write_file(scope.key_file, given_key);
  }
  if (key_kind == 2) {
    test::write_file(keys / "elsewhere.key", std::string(32, 'k'));
    fs::create_symlink(keys / "elsewhere.key", scope.key_file);
  }
  const std::string secret = input.ConsumeRandomLengthString(256);
  const std::string blob = input.ConsumeRemainingBytesAsString();

  expect_named_failure(platform::unprotect_data(blob, scope), "a stored blob failed without a named failure");

  auto sealed = platform::protect_data(secret, scope);
  if (!sealed.ok()) fail("protecting a small secret failed", sealed.error().describe());
  if ((key_kind == 1 && given_key.size() != 32) || key_kind == 2) {
    // A key file that can never serve is moved aside as it stands (a link stays a link,
    // never followed) and a new key takes its place.
    std::optional<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(keys)) {
      if (entry.path().filename().string().starts_with("api_key_protection.key.unreadable-")) aside = entry.path();
    }
    if (!aside) fail("an unusable key file was not moved aside", std::to_string(key_kind));
    if (key_kind == 1 && (fs::is_symlink(*aside) || test::read_file(*aside) != given_key)) {
      fail("an unusable key file was changed", "");
    }
    if (key_kind == 2 && !fs::is_symlink(*aside)) fail("a linked key file was not moved aside as a link", "");
    if (key_kind == 2 && test::read_file(keys / "elsewhere.key") != std::string(32, 'k')) {
      fail("a link's target was written", "");
    }
    if (fs::is_symlink(scope.key_file) || fs::file_size(scope.key_file) != 32) fail("no new key file", "");
  }
  const auto opened = platform::unprotect_data(*sealed, scope);
  if (!opened.ok() || *opened != secret) fail("the secret did not come back", opened.ok() ? *opened : "");

  platform::ProtectionScope other_user = scope;
  other_user.uid += 1;
  const auto elsewhere = platform::unprotect_data(*sealed, other_user);
  expect_named_failure(elsewhere, "another user's open failed without a named failure");
  if (elsewhere.ok()) fail("a blob opened for another user", "");

  // One changed byte, at a place the blob's own bytes choose.
  std::string changed = *sealed;
  const std::size_t at = blob.empty() ? 0 : static_cast<unsigned char>(blob[0]) % changed.size();
  changed[at] = static_cast<char>(changed[at] ^ (blob.size() > 1 ? (blob[1] | 1) : 1));
  const auto tampered = platform::unprotect_data(changed, scope);
  expect_named_failure(tampered, "a changed blob failed without a named failure");
  if (tampered.ok()) fail("a changed blob opened", std::to_string(at));
  return 0;
}
