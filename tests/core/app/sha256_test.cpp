#include "flyvane_v2/core/app/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace flyvane_v2::core {
namespace {

// Published test vectors (FIPS 180-2 examples and the usual extras), plus bytes a text
// routine would mangle: an embedded NUL and non-ASCII UTF-8.
TEST(Sha256, KnownVectors) {
  struct Row {
    const char* name;
    std::string input;
    const char* hex;
  };
  const Row rows[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"embedded NUL", std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
      {"UTF-8", "\xc3\xa9", "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sha256_hex(row.input), row.hex);
  }
}

}  // namespace
}  // namespace flyvane_v2::core
