#include "flyvane_v2/core/app/sha256.hpp"

#include <openssl/evp.h>

#include <array>
#include <new>

namespace flyvane_v2::core {

namespace {

// Fetched once: EVP_sha256() makes every digest look the algorithm up in the default
// provider again, which costs more than hashing a short text. Fetched objects are
// immutable and safe to share between threads; it lives for the process.
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return method;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // EVP_Digest fails only when OpenSSL cannot allocate its context or find the
  // algorithm; neither leaves a digest to return, and an empty text must never pass
  // for one.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_method(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(static_cast<std::size_t>(length) * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace flyvane_v2::core
