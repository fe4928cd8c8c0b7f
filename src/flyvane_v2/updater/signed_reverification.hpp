// The updater trusts nothing its command line says: with signed updates required, the
// release statement is verified again from its exact bytes, the archive facts and target
// version on the command line must be the signed ones, a client too old for this path is
// refused, the statement's key epoch is carried into the signed update floor, and the
// extracted release must name itself as the signed version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/updater/updater_args.hpp"

namespace flyvane_v2::updater {

// The update trust an updater was built with (never read from a command line, a server or
// the environment): the entry point fills it from the build's constants.
struct TrustedKey {
  std::string key_id;
  std::string public_key;  // raw Ed25519 key bytes
  std::int64_t key_epoch = 0;
};
struct UpdaterTrust {
  std::string mode = "legacy";  // "legacy" or "required"
  std::vector<TrustedKey> pins;
  std::string approved_host;
  std::string path_prefix;
};

inline constexpr std::string_view SIGNED_SCOPE_CHANNEL = "stable";

struct StatementCheck {
  bool bootstrap = false;
  bool allow_epoch_advance = true;
  std::function<std::int64_t()> now;  // epoch seconds; unset: the system clock
};

// The verified statement, or absent outside the "required" mode (then nothing is read and
// `allowed_origin` stays unset). Sets `args.allowed_origin`; may raise the floor's epoch.
[[nodiscard]] Result<std::optional<Json>> verify_updater_statement(const UpdaterTrust& trust, UpdaterArgs& args,
                                                                   const StatementCheck& check = {});

// In the "required" mode, the extracted release's identity must be valid, of this scope
// and of exactly the target version.
[[nodiscard]] std::optional<Error> validate_signed_payload_identity(const UpdaterTrust& trust, const UpdaterArgs& args,
                                                                    const std::filesystem::path& extracted_root);

}  // namespace flyvane_v2::updater
