// The start-up provenance: the packaged release_identity.json (a real file in a temporary
// runtime folder) and the words the identity is built from, which come from the command
// line and the environment. The input is NUL-separated: the identity file, the reported
// client version, argv[0], the executable path, the working directory, LOCALAPPDATA,
// USERPROFILE, HOME, TEMP, TMP and the update state's JSON text (a missing part is absent).
// The identity must keep its members and their kinds, a "valid" release identity must
// carry what makes it valid, the recovery subset must repeat the identity's values, and a
// redacted path must replace whole folders only.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/update/startup_provenance.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const Json& identity) {
  std::fprintf(stderr, "%s\n %s\n", what, pyjson::dumps(identity).c_str());
  std::abort();
}

const fs::path& runtime_folder() { return fuzz::run_folder("flyvane_fuzz_provenance"); }

constexpr std::array<const char*, 23> kMembers = {
    "reported_client_version", "release_identity_status",   "release_identity_schema",
    "release_identity_version", "release_identity_channel", "release_identity_platform",
    "release_identity_source_commit", "release_identity_match", "release_identity_path",
    "argv0_raw",                "argv0_resolved",           "sys_executable_raw",
    "sys_executable_resolved",  "process_executable_path",  "cwd",
    "runtime_base_dir_raw",     "runtime_base_dir_resolved", "expected_install_dir",
    "runtime_is_expected_install_dir", "runtime_location_class", "packaged_runtime",
    "update_state_status",      "update_state_target_version"};

constexpr std::array<std::string_view, 8> kStatuses = {"missing",        "oversized",      "unreadable",
                                                       "malformed",      "invalid_schema", "invalid_fields",
                                                       "invalid_source_commit", "valid"};

bool null_or_text(const Json& value) { return value.is_null() || value.is_string(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)runtime_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= input.size() && parts.size() < 11;) {
    const std::size_t nul = std::min(input.find('\0', at), input.size());
    parts.emplace_back(input.substr(at, nul - at));
    at = nul + 1;
  }
  const auto part = [&](std::size_t i) -> std::optional<std::string> {
    return i < parts.size() ? std::optional<std::string>(parts[i]) : std::nullopt;
  };

  const fs::path& runtime = runtime_folder();
  test::write_file(runtime / core::RELEASE_IDENTITY_FILE_NAME, parts[0]);
  const core::ReleaseIdentityResult release = core::read_release_identity(runtime);
  if (release.status == "valid") {
    const std::string commit = release.source_commit.value_or("");
    const bool hex40 = commit.size() == 40 && std::all_of(commit.begin(), commit.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       });
    if (!hex40 || !release.version || !release.channel || !release.platform ||
        release.schema != core::RELEASE_IDENTITY_SCHEMA) {
      fail("a valid release identity without what makes it valid", Json(parts[0]));
    }
  }

  core::EnvMap env;
  const char* names[] = {"LOCALAPPDATA", "USERPROFILE", "HOME", "TEMP", "TMP"};
  for (std::size_t i = 0; i < 5; ++i) {
    if (auto value = part(5 + i)) env[names[i]] = *value;
  }
  std::optional<Json> state;
  if (auto text = part(10)) {
    if (auto parsed = pyjson::parse(*text); parsed.ok()) state = std::move(parsed).value();
  }

  core::StartupIdentityInputs inputs;
  inputs.reported_client_version = part(1);
  inputs.runtime_dir = runtime.string();
  // Absent words would make the identity read this process's own executable and folder.
  inputs.argv0 = part(2).value_or("");
  inputs.sys_executable = part(3).value_or("");
  inputs.cwd = part(4).value_or("");
  inputs.env = env;
  inputs.packaged_runtime = size % 2 == 0;
  inputs.update_state = state ? &*state : nullptr;
  const Json identity = core::build_startup_runtime_identity(inputs);

  if (!identity.is_object() || identity.size() != kMembers.size()) fail("the identity lost members", identity);
  std::size_t index = 0;
  for (const auto& [name, value] : identity.items()) {
    if (name != kMembers[index++]) fail("the identity's members are out of order", identity);
    if (name == "release_identity_match") {
      if (!value.is_null() && !value.is_boolean()) fail("a match that is no boolean", identity);
    } else if (name == "runtime_is_expected_install_dir" || name == "packaged_runtime") {
      if (!value.is_boolean()) fail("a switch that is no boolean", identity);
    } else if (!null_or_text(value)) {
      fail("a member that is neither text nor null", identity);
    }
  }
  const std::string status = identity["release_identity_status"].get<std::string>();
  if (std::find(kStatuses.begin(), kStatuses.end(), status) == kStatuses.end()) fail("an unknown status", identity);
  if (status != release.status) fail("the identity read another release identity", identity);

  const Json recovery = core::update_recovery_identity_fields(identity);
  for (const auto& [name, value] : recovery.items()) {
    if (identity.at(name) != value) fail("the recovery subset differs from the identity", recovery);
  }

  // The location classes on the words themselves, beside the resolved folder.
  const auto expected = core::expected_install_dir(env);
  (void)core::classify_runtime_location(part(2), expected ? std::optional(expected->string()) : std::nullopt, env);
  // A placeholder stands for a whole folder: what follows it is a separator or nothing.
  if (const Json redacted = core::redact_provenance_path(part(3), env); redacted.is_string()) {
    const std::string& out = redacted.get_ref<const std::string&>();
    const std::string raw = part(3).value_or("");
    for (const std::string_view placeholder : {"%LOCALAPPDATA%", "%USERPROFILE%", "%TEMP%"}) {
      if (raw.find('%') == std::string::npos && out.starts_with(placeholder) && out.size() > placeholder.size() &&
          out[placeholder.size()] != '/' && out[placeholder.size()] != '\\') {
        fail("a placeholder cut inside a folder name", redacted);
      }
    }
  }
  return 0;
}
