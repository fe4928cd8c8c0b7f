/*
 * Decides whether a signed release may be installed, working from the signed statement and not
 * from the command line that carries it. verify_updater_statement decodes the statement, verifies
 * it against the built-in keys and the stored floor, compares the arguments with it, and only then
 * hands it back. validate_signed_payload_identity is the later half: it needs the extracted folder
 * and compares its identity with the target version already matched. Both do nothing in the
 * "legacy" mode, and their failures come back as errors for the caller to act on.
 */
#include "flyvane_v2/updater/signed_reverification.hpp"

#include <sys/stat.h>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/update/client_updates.hpp"
#include "flyvane_v2/core/update/signed_update_floor.hpp"
#include "flyvane_v2/core/update/signed_updates.hpp"
#include "flyvane_v2/core/update/startup_provenance.hpp"
#include "flyvane_v2/core/update/update_state.hpp"

namespace flyvane_v2::updater {
namespace {

Error value_error(const char* message) { return Error{"ValueError", message}; }

bool valid_scoped_identity(const core::ReleaseIdentityResult& identity) {
  return identity.status == "valid" && identity.channel == std::optional<std::string>(SIGNED_SCOPE_CHANNEL) &&
         identity.platform == std::optional<std::string>(app_meta::APP_PLATFORM);
}

// Points into the caller's own optionals, so the result is good only while they live. Absent and
// empty values are passed over alike; null means that none was filled.
const std::string* first_filled(std::initializer_list<const std::optional<std::string>*> values) {
  for (const auto* value : values) {
    if (*value && !(*value)->empty()) return &**value;
  }
  return nullptr;
}

}  // namespace

Result<std::optional<Json>> verify_updater_statement(const UpdaterTrust& trust, UpdaterArgs& args,
                                                     const StatementCheck& check) {
  // An unknown mode is an error, not a synonym for "legacy": a misspelt mode must not switch
  // verification off.
  if (trust.mode != "legacy" && trust.mode != "required") return value_error("invalid packaged update trust mode");
  if (trust.mode != "required") return std::optional<Json>();

  // The decoder takes the shape of a server response, so the two arguments are put back into it,
  // with null for an absent one.
  Json response = Json::object();
  response["signed_statement"] = args.signed_statement ? Json(*args.signed_statement) : Json(nullptr);
  response["signed_statement_signature"] =
      args.signed_statement_signature ? Json(*args.signed_statement_signature) : Json(nullptr);
  auto decoded = core::signed_updates::decode_signed_response(response);
  if (!decoded.ok()) return decoded.error().as_error();

  auto floor = core::load_signed_update_floor(args.config_dir);
  if (!floor.ok()) return floor.error();
  const core::UpdateState state = core::load_update_state(args.config_dir);
  const std::optional<std::string> floor_version =
      floor->installed_version.empty() ? std::nullopt : std::optional<std::string>(floor->installed_version);
  // The order matters: the floor's version comes before what the update state says, and "0.0.0"
  // stands in when no version is recorded.
  const std::string* filled = first_filled({&floor_version, &state.last_known_good_version, &state.current_version});
  std::string installed = filled != nullptr ? *filled : "0.0.0";

  // The identity in the installation folder can only raise the version compared below. With 2.1.0
  // recorded, an identity of 2.3.0 gives 2.3.0, while 2.0.0 leaves 2.1.0. Bootstrap skips this, so
  // it needs no valid identity in the folder.
  if (!check.bootstrap) {
    const core::ReleaseIdentityResult identity = core::read_release_identity(args.install_dir);
    if (!valid_scoped_identity(identity) || !identity.version || identity.version->empty()) {
      return value_error("installed release identity is unavailable for signed update");
    }
    if (core::compare_versions(*identity.version, installed) > 0) installed = *identity.version;
  }

  core::signed_updates::Pins pins;
  for (const TrustedKey& key : trust.pins) pins[key.key_id] = core::signed_updates::Pin{key.public_key, key.key_epoch};
  const std::int64_t now =
      check.now ? check.now() : static_cast<std::int64_t>(iso_time::now_unix_seconds());
  auto verified = core::signed_updates::verify_statement(decoded.value().statement, decoded.value().signature,
                                                         pins, SIGNED_SCOPE_CHANNEL, app_meta::APP_PLATFORM,
                                                         now, floor->key_epoch, installed, trust.approved_host,
                                                         trust.path_prefix);
  if (!verified.ok()) return verified.error().as_error();
  const Json& statement = verified.value();
  const Json& archive = statement["artifacts"]["update_archive"];

  if (!check.bootstrap &&
      core::compare_versions(installed, statement["minimum_supported_version"].get<std::string>()) < 0) {
    return value_error("installed client requires authenticated bootstrap path");
  }
  // An absent URL or size counts as a mismatch, though the parser accepts a command line without
  // them. The hash is compared exactly, against an argument the parser has put in lower case.
  const bool matches = args.download_url && *args.download_url == archive["url"].get<std::string>() &&
                       args.expected_sha256 == archive["sha256"].get<std::string>() && args.file_size &&
                       archive["size"].is_number_integer() && *args.file_size == archive["size"].get<std::int64_t>() &&
                       args.target_version == statement["latest_version"].get<std::string>();
  if (!matches) return value_error("updater arguments do not match signed release");

  if (args.archive_path) {
    struct stat info {};
    // A local archive that cannot be found is no failure here; the check covers a file that is
    // already present.
    if (::stat(args.archive_path->c_str(), &info) == 0) {
      if (auto refused = core::signed_updates::verify_artifact(args.archive_path->string(), statement, "update_archive")) {
        return refused->as_error();
      }
    }
  }
  args.allowed_origin = "https://" + trust.approved_host;

  const std::int64_t key_epoch = statement["key_epoch"].get<std::int64_t>();
  // The floor's epoch only rises here: floor 3 and statement 4 stores 4, floor 4 and statement 4
  // writes nothing. A caller that forbids the advance expects an earlier check to have stored the
  // epoch already.
  if (key_epoch > floor->key_epoch) {
    if (!check.allow_epoch_advance) return value_error("signed update epoch changed during install");
    auto saved = core::save_signed_update_floor(args.config_dir, key_epoch);
    if (!saved.ok()) return saved.error();
  }
  return std::optional<Json>(statement);
}

std::optional<Error> validate_signed_payload_identity(const UpdaterTrust& trust, const UpdaterArgs& args,
                                                      const std::filesystem::path& extracted_root) {
  if (trust.mode != "required") return std::nullopt;
  const core::ReleaseIdentityResult identity = core::read_release_identity(extracted_root);
  // The version must match as text, so "2.1" does not pass for "2.1.0".
  if (!valid_scoped_identity(identity) || identity.version != std::optional<std::string>(args.target_version)) {
    return value_error("signed archive release identity does not match target version");
  }
  return std::nullopt;
}

}  // namespace flyvane_v2::updater
