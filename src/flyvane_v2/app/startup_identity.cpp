/*
 * Gathers the facts that identify this process, has the core builder turn them into one identity
 * object, and records it in both the start-up trace and the update log. Failures are absorbed step
 * by step: without a loaded update state the identity is still built, and without an identity
 * nothing is recorded. A second entry follows when the identity says that the release does not
 * match.
 */
#include "flyvane_v2/app/startup_identity.hpp"

#include <errno.h>

#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/core/update/startup_provenance.hpp"
#include "flyvane_v2/core/update/update_log.hpp"
#include "flyvane_v2/core/update/update_state.hpp"

namespace flyvane_v2::app {

namespace {

void record(const std::filesystem::path& config_dir, const char* event, const char* message, const Json& payload) {
  try {
    (void)write_startup_trace(config_dir, event, &payload);
  } catch (...) {
  }
  try {
    (void)core::append_update_log(config_dir, event, message, &payload);
  } catch (...) {
  }
}

}  // namespace

Json collect_startup_runtime_identity(const std::optional<std::string>& reported_client_version,
                                      const Json* update_state, const std::optional<std::string>& argv0,
                                      const std::optional<std::filesystem::path>& runtime_dir) {
  core::StartupIdentityInputs inputs;
  inputs.reported_client_version = reported_client_version;
  inputs.runtime_dir = (runtime_dir ? *runtime_dir : core::runtime_base_dir()).string();
  // Three cases: a given text is passed on, an empty text leaves the input unset, and no value
  // falls back to the C library's program_invocation_name. The recording function below turns a
  // missing value into an empty text, so its calls do not reach the fallback.
  if (argv0) {
    if (!argv0->empty()) inputs.argv0 = argv0;
  } else if (program_invocation_name != nullptr && *program_invocation_name != '\0') {
    inputs.argv0 = std::string(program_invocation_name);
  }
  inputs.packaged_runtime = core::is_packaged_runtime();
  inputs.update_state = update_state;
  return core::build_startup_runtime_identity(inputs);
}

Json record_startup_runtime_identity(const std::filesystem::path& config_dir, const std::optional<std::string>& argv0,
                                     const std::optional<std::filesystem::path>& runtime_dir) {
  std::optional<Json> update_state;
  try {
    update_state = core::load_update_state(config_dir).to_dict();
  } catch (...) {
  }
  Json identity;
  try {
    // A process started without words has no program name to report.
    identity = collect_startup_runtime_identity(app_meta::APP_CLIENT_VERSION, update_state ? &*update_state : nullptr,
                                                argv0 ? argv0 : std::optional<std::string>(""), runtime_dir);
  } catch (...) {
    return Json::object();
  }
  record(config_dir, "startup_runtime_identity", "Recorded startup runtime and packaged release identity.", identity);
  const auto match = identity.find("release_identity_match");
  // Needs an explicit false: a match that is absent or not a boolean, such as null, is no verdict
  // and adds no mismatch entry.
  if (match != identity.end() && match->is_boolean() && !match->get<bool>()) {
    Json mismatch = core::update_recovery_identity_fields(identity);
    mismatch["reported_client_version"] = identity["reported_client_version"];
    record(config_dir, "startup_release_identity_mismatch",
           "Running client version does not match packaged release identity.", mismatch);
  }
  return identity;
}

}  // namespace flyvane_v2::app
