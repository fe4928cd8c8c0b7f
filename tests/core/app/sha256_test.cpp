#include "flyvane_v2/core/app/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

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

// Files hashed a block at a time give the digest of their whole bytes, at the block
// boundary too; the expectation is trimmed and lower-cased; an unreadable file is an error.
TEST(Sha256, FilesAndTheirExpectedDigests) {
  test::TempDir dir{"flyvane_sha256_files"};
  const auto empty = dir / "empty";
  test::write_file(empty, "");
  const auto compute = [](const std::filesystem::path& path) { return compute_sha256(path.string()); };
  ASSERT_TRUE(compute(empty).ok());
  EXPECT_EQ(*compute(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  for (const std::size_t size : {SHA256_FILE_BLOCK_BYTES, SHA256_FILE_BLOCK_BYTES + 1}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
    const auto path = dir / ("block" + std::to_string(size));
    test::write_file(path, bytes);
    EXPECT_EQ(*compute(path), sha256_hex(bytes)) << size;
  }

  const auto abc = dir / "abc";
  test::write_file(abc, "abc");
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Row {
    std::optional<std::string> expected;
    bool matches;
  };
  const Row rows[] = {
      {digest, true},
      {" BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n", true},
      {digest.substr(0, 63), false},
      {std::string(64, '0'), false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& row : rows) {
    const auto verdict = verify_sha256(abc.string(), row.expected);
    ASSERT_TRUE(verdict.ok());
    EXPECT_EQ(*verdict, row.matches) << row.expected.value_or("(absent)");
  }

  const auto missing = (dir / "missing").string();
  EXPECT_EQ(compute_sha256(missing).error().kind_name, "FileNotFoundError");
  // No expectation: false without opening; an expectation: the file's error, never false.
  ASSERT_TRUE(verify_sha256(missing, "").ok());
  EXPECT_FALSE(*verify_sha256(missing, ""));
  EXPECT_FALSE(verify_sha256(missing, digest).ok());
}

}  // namespace
}  // namespace flyvane_v2::core
