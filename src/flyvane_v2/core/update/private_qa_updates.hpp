// Local, source-pinned QA opt-in. Never changes public update defaults: a copy is only
// told that its own updates are off when a policy file, its release identity and its
// configured server all agree, and it reads no update trust constant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "flyvane_v2/core/update/startup_provenance.hpp"

namespace flyvane_v2::core::private_qa_updates {

inline constexpr const char* POLICY_FILE_NAME = "private_qa_update_policy.json";
inline constexpr const char* POLICY_SCHEMA = "flyvane.private_qa_updates.v1";
inline constexpr const char* POLICY_MODE = "DISABLED_SOURCE_PINNED_QA";
inline constexpr std::uint64_t MAX_POLICY_BYTES = 1024;

// Whether update checks and the updater hand-off are off for this copy. Every problem
// (no policy, a link, an odd file, another server or commit) answers false, silently.
// An empty config_dir stands for the current folder; env defaults to the process's.
[[nodiscard]] bool disabled(const std::filesystem::path& config_dir, const std::filesystem::path& runtime_dir,
                            std::string_view server_url, const std::optional<EnvMap>& env = std::nullopt);

namespace detail {

// "localhost", or an IPv4/IPv6 literal (lower case, no brackets) in a range the IANA
// special-purpose registries mark as not globally reachable; the shared address space
// 100.64.0.0/10 is not one, and an IPv4-mapped IPv6 address is judged by its IPv4 address.
[[nodiscard]] bool is_local_server_host(std::string_view host);

}  // namespace detail

}  // namespace flyvane_v2::core::private_qa_updates
