// How far update offers are trusted, fixed when the client is built (the FLYVANE_UPDATE_*
// CMake options): read only from here, never from a server's answer, the environment or
// a command line.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "flyvane_update_trust_build.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"

namespace flyvane_v2::core {

// "legacy": an update check's answer is taken as the manifest itself; "required": only a
// signed update statement is accepted, and a verified install raises the signed update
// floor. Every reader refuses any other value.
inline constexpr std::string_view ENFORCEMENT_MODE = FLYVANE_UPDATE_ENFORCEMENT_MODE;

// One signing key a statement may name. Taken as built: the statement verifier accepts
// only a 32-byte key with epoch 1 or 2.
struct PinnedKey {
  std::string_view key_id;
  std::string_view public_key;  // raw Ed25519 public key bytes
  std::int64_t key_epoch;
};

// The keys by id, in the order the build lists them (ids are unique).
inline constexpr std::array<PinnedKey, FLYVANE_UPDATE_PINNED_KEY_COUNT> PINNED_KEYS{{FLYVANE_UPDATE_PINNED_KEYS}};

// The only host update artifacts come from: lower case, not empty (the verifier refuses
// another form).
inline constexpr std::string_view APPROVED_HOST = FLYVANE_UPDATE_APPROVED_HOST;

namespace update_trust_detail {
inline constexpr std::string_view kStableDownloads = "/downloads/flyvane/stable/";
inline constexpr std::string_view kPlatform = app_meta::APP_PLATFORM;
inline constexpr std::array<char, kStableDownloads.size() + kPlatform.size() + 1> kPathPrefix = [] {
  std::array<char, kStableDownloads.size() + kPlatform.size() + 1> out{};
  auto at = std::copy(kStableDownloads.begin(), kStableDownloads.end(), out.begin());
  at = std::copy(kPlatform.begin(), kPlatform.end(), at);
  *at = '/';
  return out;
}();
}  // namespace update_trust_detail

// The address path every artifact lies under: this platform's stable channel.
inline constexpr std::string_view IMMUTABLE_PATH_PREFIX(update_trust_detail::kPathPrefix.data(),
                                                        update_trust_detail::kPathPrefix.size());

// A private qualification build, which may take a signed response supplied locally.
inline constexpr bool PRIVATE_QA_CANDIDATE = FLYVANE_UPDATE_PRIVATE_QA_CANDIDATE;

}  // namespace flyvane_v2::core
