#include "flyvane_v2/core/update/private_qa_updates.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <string>
#include <system_error>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::core::private_qa_updates {

namespace {

namespace fs = std::filesystem;

using Address = std::array<unsigned char, 16>;

struct QaRange {
  const char* address;
  int prefix_bits;
};

// The IANA IPv4 and IPv6 Special-Purpose Address Registries' entries whose "Globally
// Reachable" is False. 100.64.0.0/10 (shared address space) is left out on purpose, and
// ::ffff:0:0/96 is judged by the IPv4 address it carries.
constexpr QaRange kQaLocalIpv4[] = {
    {"0.0.0.0", 8},          // "this network"
    {"10.0.0.0", 8},         // private-use
    {"127.0.0.0", 8},        // loopback
    {"169.254.0.0", 16},     // link-local
    {"172.16.0.0", 12},      // private-use
    {"192.0.0.0", 24},       // IETF protocol assignments
    {"192.0.2.0", 24},       // documentation (TEST-NET-1)
    {"192.168.0.0", 16},     // private-use
    {"198.18.0.0", 15},      // benchmarking
    {"198.51.100.0", 24},    // documentation (TEST-NET-2)
    {"203.0.113.0", 24},     // documentation (TEST-NET-3)
    {"240.0.0.0", 4},        // reserved
    {"255.255.255.255", 32}  // limited broadcast
};
// Registry entries inside the ranges above that are globally reachable.
constexpr QaRange kQaGlobalIpv4[] = {{"192.0.0.9", 32}, {"192.0.0.10", 32}};

constexpr QaRange kQaLocalIpv6[] = {
    {"::1", 128},         // loopback
    {"::", 128},          // unspecified
    {"64:ff9b:1::", 48},  // IPv4-IPv6 translation, local use
    {"100::", 64},        // discard-only
    {"2001::", 23},       // IETF protocol assignments
    {"2001:db8::", 32},   // documentation
    {"3fff::", 20},       // documentation
    {"5f00::", 16},       // segment routing (SRv6) SIDs
    {"fc00::", 7},        // unique-local
    {"fe80::", 10},       // link-local
};
constexpr QaRange kQaGlobalIpv6[] = {{"2001:1::1", 128},   {"2001:1::2", 128}, {"2001:1::3", 128}, {"2001:3::", 32},
                                     {"2001:4:112::", 48}, {"2001:20::", 28},  {"2001:30::", 28}};

bool qa_in_range(const unsigned char* address, int family, const QaRange& range) {
  Address network{};
  if (::inet_pton(family, range.address, network.data()) != 1) return false;
  const int whole = range.prefix_bits / 8;
  if (std::memcmp(address, network.data(), static_cast<std::size_t>(whole)) != 0) return false;
  const int rest = range.prefix_bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (address[whole] & mask) == (network[whole] & mask);
}

template <std::size_t L, std::size_t G>
bool qa_not_global(const unsigned char* address, int family, const QaRange (&local)[L], const QaRange (&global)[G]) {
  for (const QaRange& range : global) {
    if (qa_in_range(address, family, range)) return false;
  }
  for (const QaRange& range : local) {
    if (qa_in_range(address, family, range)) return true;
  }
  return false;
}

bool qa_ipv4_not_global(const unsigned char* address) {
  return qa_not_global(address, AF_INET, kQaLocalIpv4, kQaGlobalIpv4);
}

// Made absolute and with every link resolved (the part that exists), as the platform
// compares folders; nullopt when that fails.
std::optional<fs::path> qa_resolved(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path.empty() ? fs::path(".") : path, ec);
  if (ec) return std::nullopt;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return resolved;
}

bool qa_member_is(const Json& policy, const char* key, std::string_view expected) {
  const auto found = policy.find(key);
  return found != policy.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

}  // namespace

namespace detail {

bool is_local_server_host(std::string_view host) {
  if (host == "localhost") return true;
  const std::string text(host);
  Address address{};
  if (::inet_pton(AF_INET, text.c_str(), address.data()) == 1) return qa_ipv4_not_global(address.data());
  if (::inet_pton(AF_INET6, text.c_str(), address.data()) != 1) return false;
  constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(address.data(), kMapped, sizeof kMapped) == 0) return qa_ipv4_not_global(address.data() + 12);
  return qa_not_global(address.data(), AF_INET6, kQaLocalIpv6, kQaGlobalIpv6);
}

}  // namespace detail

bool disabled(const fs::path& config_dir, const fs::path& runtime_dir, std::string_view server_url,
              const std::optional<EnvMap>& env) {
  try {
    // 1. Only a copy that names its configuration folder itself.
    std::optional<std::string> named;
    if (env) {
      if (const auto found = env->find("FLYVANE_V2_CONFIG_DIR"); found != env->end()) named = found->second;
    } else {
      named = platform::Env::get("FLYVANE_V2_CONFIG_DIR");
    }
    if (!named || named->empty()) return false;
    const auto named_dir = qa_resolved(*named);
    const auto given_dir = qa_resolved(config_dir);
    if (!named_dir || !given_dir || *named_dir != *given_dir) return false;

    // 2-4. A small regular file, not a link, read whole and parsed.
    atomic_file::ReadOptions read_options;
    read_options.max_bytes = MAX_POLICY_BYTES;
    const Result<std::string> bytes = atomic_file::read_file_safe(config_dir / POLICY_FILE_NAME, read_options);
    if (!bytes.ok()) return false;
    const pyjson::ParseResult parsed = pyjson::parse(*bytes);
    if (!parsed.ok()) return false;
    const Json& policy = *parsed;

    // 5-8. The copy's identity and a server on this machine or a local network.
    const ReleaseIdentityResult identity = read_release_identity(runtime_dir);
    const auto parts = url::split(server_url);
    if (!parts) return false;
    const auto host = parts->host();
    if (!host || !detail::is_local_server_host(*host)) return false;
    if (!parts->scheme ||
        !(text::ascii_iequals(*parts->scheme, "http") || text::ascii_iequals(*parts->scheme, "https"))) {
      return false;
    }
    if (parts->has_user_info()) return false;

    // 9-14. The policy names this copy's commit and server exactly.
    if (!policy.is_object()) return false;
    if (!qa_member_is(policy, "schema", POLICY_SCHEMA) || !qa_member_is(policy, "mode", POLICY_MODE)) return false;
    if (identity.status != "valid" || !identity.source_commit || identity.source_commit->size() != 40) return false;
    return qa_member_is(policy, "source_commit", *identity.source_commit) &&
           qa_member_is(policy, "server_url", server_url);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // A folder or file that cannot be handled is a "no", like every other problem here.
    return false;
  }
}

}  // namespace flyvane_v2::core::private_qa_updates
