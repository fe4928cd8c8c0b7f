// Signed update statements: the input is taken twice, as an update response whose members
// are decoded, and as statement bytes, which the target signs itself with a fixed test key
// so every policy check after the signature is reached. Neither may crash; a decoded pair
// must be within its caps, and an accepted statement must hold exactly its ten members,
// the fixed scope and two artifacts with addresses under the approved prefix.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/update/signed_updates.hpp"

namespace {

using namespace flyvane_v2;
using namespace flyvane_v2::core::signed_updates;

constexpr std::int64_t kNow = 1'800'000'000;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

struct FuzzKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
  Pins pins;

  FuzzKey() {
    unsigned char seed[32];
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(7 * i + 3);
    key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed));
    std::string public_key(32, '\0');
    std::size_t length = public_key.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &length);
    pins.emplace("release-1", Pin{public_key, 1});
    pins.emplace("release-2", Pin{public_key, 2});
  }

  [[nodiscard]] std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string out(64, '\0');
    std::size_t length = out.size();
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
      fail("test signing failed");
    }
    return out;
  }
};

const FuzzKey& fuzz_key() {
  static const FuzzKey key;
  return key;
}

void check_accepted(const Json& statement) {
  if (!statement.is_object() || statement.size() != 10) fail("accepted statement without its ten members");
  if (statement["channel"] != "stable" || statement["platform"] != std::string(flyvane_v2::app_meta::APP_PLATFORM)) {
    fail("accepted statement outside the verifier's scope");
  }
  const Json& artifacts = statement["artifacts"];
  if (!artifacts.is_object() || artifacts.size() != 2) fail("accepted statement without its two artifacts");
  const std::string base = "https://" + std::string(flyvane_v2::core::APPROVED_HOST) +
                           std::string(flyvane_v2::core::IMMUTABLE_PATH_PREFIX);
  for (const auto& [kind, suffix] : ARTIFACT_SUFFIXES) {
    std::string_view url = artifacts[kind]["url"].get_ref<const std::string&>();
    // A bare "?" or "#" at the end counts as an empty query or fragment.
    while (url.ends_with('?') || url.ends_with('#')) url.remove_suffix(1);
    if (!url.starts_with(base) || url.find('/', base.size()) != std::string_view::npos || !url.ends_with(suffix)) {
      fail("accepted artifact outside the approved prefix");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const FuzzKey& key = fuzz_key();

  if (auto payload = pyjson::parse(input); payload.ok()) {
    const auto decoded = decode_signed_response(*payload);
    if (decoded.ok()) {
      const auto& pair = decoded.value();
      if (pair.statement.empty() || pair.statement.size() > MAX_STATEMENT_BYTES || pair.signature.size() != 64) {
        fail("decoded pair outside its caps");
      }
      // A signature the target did not make never verifies.
      if (verify_statement(pair.statement, pair.signature, key.pins, "stable", flyvane_v2::app_meta::APP_PLATFORM,
                           kNow, 1, "0.0.0")
              .ok() &&
          pair.signature != key.sign(pair.statement)) {
        fail("a foreign signature verified");
      }
    }
  }

  if (size >= 1 && size <= MAX_STATEMENT_BYTES) {
    const auto verdict = verify_statement(input, key.sign(input), key.pins, "stable",
                                          flyvane_v2::app_meta::APP_PLATFORM, kNow, 1, "0.0.0");
    if (verdict.ok()) check_accepted(verdict.value());
  }
  return 0;
}
