#include "flyvane_v2/core/app/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/text.hpp"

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

std::string hex_of(const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(static_cast<std::size_t>(length) * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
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
  return hex_of(digest.data(), length);
}

Result<std::string> sha256_hex_of_descriptor(int fd, const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), sha256_method(), nullptr) != 1) throw std::bad_alloc();
  std::vector<unsigned char> block(SHA256_FILE_BLOCK_BYTES);
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno, path);
    }
    if (got == 0) break;  // a short read with bytes goes on; only an empty one ends
    if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(got)) != 1) throw std::bad_alloc();
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) throw std::bad_alloc();
  return hex_of(digest.data(), length);
}

Result<std::string> compute_sha256(const std::string& path) {
  posix_io::UniqueFd fd;
  if (const int err = posix_io::open_file(path, O_RDONLY, fd); err != 0) return os_error(err, path);
  return sha256_hex_of_descriptor(fd.get(), path);
}

Result<bool> verify_sha256(const std::string& path, std::optional<std::string_view> expected_sha256) {
  const std::string expected = text::to_lower(text::strip(expected_sha256.value_or("")));
  if (expected.empty()) return false;
  auto actual = compute_sha256(path);
  if (!actual.ok()) return actual.error();
  return *actual == expected;
}

}  // namespace flyvane_v2::core
