// Whether a signed update offer can be trusted: the response's statement and signature
// decoded, the statement verified over the exact bytes received (key, epoch, validity window,
// scope, versions, artifact addresses, sizes and digests), and a downloaded artifact checked
// against it right before it is used. Nothing here keeps or writes state: the pins, the floor
// and the installed version come from the caller on every call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/update/update_trust.hpp"

namespace flyvane_v2::core::signed_updates {

inline constexpr std::string_view SCHEMA = "flyvane.update.statement.v1";
inline constexpr std::size_t MAX_STATEMENT_BYTES = 8192;
inline constexpr std::int64_t MAX_LEASE_SECONDS = 2592000;  // 30 days
inline constexpr std::int64_t CLOCK_SKEW_SECONDS = 300;
inline constexpr std::int64_t MAX_ARTIFACT_BYTES = 536870912;  // 512 MiB
inline constexpr std::size_t SIGNATURE_BYTES = 64;

// The artifact kinds in their checking order, with their file-name suffixes.
inline constexpr std::pair<std::string_view, std::string_view> ARTIFACT_SUFFIXES[] = {
    {"update_archive", ".zip"},
    {"bootstrap_installer", ".exe"},
};

// The one error of these checks, a kind of invalid value: callers that refuse an invalid
// value refuse this too. `cause` is the inner error for the messages that carry one.
struct SignedUpdateError {
  std::string message;
  std::optional<Error> cause;

  // As the error the update check reports: kind "SignedUpdateError", the message.
  [[nodiscard]] Error as_error() const { return Error{"SignedUpdateError", message}; }
};

// A value or the refusal that kept it from being made.
template <class T>
class [[nodiscard]] Checked {
 public:
  Checked(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Checked(SignedUpdateError error) : state_(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
  [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
  [[nodiscard]] const SignedUpdateError& error() const& { return std::get<1>(state_); }

 private:
  std::variant<T, SignedUpdateError> state_;
};

// A pinned signing key: the raw Ed25519 public key and its fixed epoch.
struct Pin {
  std::string public_key;
  std::int64_t epoch = 0;
};
using Pins = std::map<std::string, Pin, std::less<>>;

// The build's pinned keys (`PINNED_KEYS`) as the verifier takes them.
[[nodiscard]] Pins build_pins();

// The exact statement bytes and the 64 signature bytes of an update response.
struct SignedResponse {
  std::string statement;
  std::string signature;
};

[[nodiscard]] Checked<SignedResponse> decode_signed_response(const Json& payload);

// The parsed statement (its ten members exactly as read) when `raw` is signed by a pinned key
// and satisfies the whole release policy. `path_prefix` absent means
// "/downloads/flyvane/<channel>/<platform>/".
[[nodiscard]] Checked<Json> verify_statement(std::string_view raw, std::string_view signature, const Pins& pins,
                                             std::string_view channel, std::string_view platform, std::int64_t now,
                                             std::int64_t floor_epoch, std::string_view installed_version,
                                             std::string_view approved_host = APPROVED_HOST,
                                             std::optional<std::string_view> path_prefix = std::nullopt);

// nullopt when the file at `path` has the size and SHA-256 the statement gives for `kind`
// ("update_archive" or "bootstrap_installer"). The size is checked first, so a file of the
// wrong size is never hashed; the file measured is the file hashed.
[[nodiscard]] std::optional<SignedUpdateError> verify_artifact(const std::string& path, const Json& statement,
                                                               std::string_view kind);

namespace signed_updates_detail {

// A version text as its three components (digit strings without leading zeros).
struct Version {
  std::string major;
  std::string minor;
  std::string patch;
};
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0 as `a` is below, equal to or above `b`, numerically per component.
[[nodiscard]] int compare_versions(const Version& a, const Version& b);

// The artifact rules for one entry; nullopt when it passes.
[[nodiscard]] std::optional<SignedUpdateError> validate_artifact(const Json& item, std::string_view suffix,
                                                                 std::string_view approved_host,
                                                                 std::string_view path_prefix);

}  // namespace signed_updates_detail

}  // namespace flyvane_v2::core::signed_updates
