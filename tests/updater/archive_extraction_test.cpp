// The archive checks and the extraction on archives built here: every name rule, entry
// types and the reparse bit, case-folded duplicates, conflicts, the member count and size
// limits, CRC damage, the root choice and the payload lookup.
#include "flyvane_v2/updater/archive_extraction.hpp"
#include "flyvane_v2/updater/updater_limits.hpp"

#include "updater/updater_fixture.hpp"

namespace flyvane_v2::updater {
namespace {

using test::dir_entry;
using test::file_entry;
using test::ZipEntry;

class ExtractionTest : public ::testing::Test {
 protected:
  std::optional<Error> extract(const std::vector<ZipEntry>& entries) {
    test::write_zip(archive_, entries);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    return safe_extract_archive(archive_, out_);
  }
  test::TempDir dir_{"extraction"};
  std::filesystem::path archive_ = dir_ / "a.zip";
  std::filesystem::path out_ = dir_ / "out";
};

TEST_F(ExtractionTest, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
  for (const char* name : {"/x", "\\x", "C:/x", "C:x", "../x", "a/../b", "a/b./c", "a /b", "aux", "AUX.txt", "lpt9.log",
                           "a:b", "a*b", "a?b", "a<b", "a|b", "a\"b", "tab\there", "line\nfeed", "."}) {
    SCOPED_TRACE(name);
    // The good entry first: a refusal of the list leaves even it unwritten.
    const auto refused = extract({file_entry("good.txt"), file_entry(name)});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->describe(), "RuntimeError: Blocked unsafe archive entry.");
    EXPECT_TRUE(std::filesystem::is_empty(out_));
  }
  for (const char* name : {"COM0", "CONSOLE", "auxiliary.txt", "con-x"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(extract({file_entry(name)}));
  }
}

TEST_F(ExtractionTest, NamesAreNormalisedAndTheArchivesOwnTopIsSkipped) {
  ASSERT_FALSE(extract({dir_entry("./"), file_entry("a\\b.txt", "one"), file_entry("./c//d", "two"),
                        file_entry("x/y/z.txt", "three")}));
  EXPECT_EQ(test::read_file(out_ / "a" / "b.txt"), "one");
  EXPECT_EQ(test::read_file(out_ / "c" / "d"), "two");
  EXPECT_EQ(test::read_file(out_ / "x" / "y" / "z.txt"), "three");
}

TEST_F(ExtractionTest, LinksDevicesAndReparsePointsAreRefusedPlainWindowsEntriesPass) {
  const auto expect_refused = [&](ZipEntry entry) {
    const auto refused = extract({std::move(entry)});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "Blocked symlink or reparse archive entry.");
  };
  expect_refused(ZipEntry{"link", "target", 0120777, 0});
  expect_refused(ZipEntry{"pipe", "", 0010644, 0});
  expect_refused(ZipEntry{"reparse", "x", std::nullopt, 0x400});
  EXPECT_FALSE(extract({ZipEntry{"windows.txt", "w", std::nullopt, 0x20}}));
  EXPECT_EQ(test::read_file(out_ / "windows.txt"), "w");
}

TEST_F(ExtractionTest, DuplicatesAndConflictsAreFoundWhateverTheirOrder) {
  struct Row {
    std::vector<ZipEntry> entries;
    const char* message;
  };
  const std::vector<Row> rows{
      {{file_entry("Readme.txt"), file_entry("README.TXT")}, "Duplicate archive member."},
      {{file_entry("Straße.txt"), file_entry("STRASSE.txt")}, "Duplicate archive member."},
      {{dir_entry("dir/"), file_entry("dir")}, "Duplicate archive member."},
      {{file_entry("a"), file_entry("a/b")}, "Conflicting archive members."},
      {{file_entry("a/b/c"), file_entry("a")}, "Conflicting archive members."},
  };
  for (const Row& row : rows) {
    const auto refused = extract(row.entries);
    ASSERT_TRUE(refused) << row.entries[0].name;
    EXPECT_EQ(refused->message, row.message) << row.entries[0].name;
  }
  EXPECT_FALSE(extract({dir_entry("a/"), file_entry("a/b")}));
  EXPECT_FALSE(extract({file_entry("p/q/r")}));
  EXPECT_TRUE(std::filesystem::is_regular_file(out_ / "p" / "q" / "r"));
}

TEST_F(ExtractionTest, MemberCountAndDeclaredSizesAreBoundedFromTheCentralDirectory) {
  std::vector<ZipEntry> many;
  for (std::size_t i = 0; i < MAX_RELEASE_ARCHIVE_MEMBERS; ++i) many.push_back(dir_entry("d" + std::to_string(i) + "/"));
  EXPECT_FALSE(extract(many));
  many.push_back(dir_entry("./"));
  const auto too_many = extract(many);
  ASSERT_TRUE(too_many);
  EXPECT_EQ(too_many->message, "Release archive has too many members.");

  struct Row {
    std::vector<test::DeclaredEntry> entries;
    const char* message;  // nullptr: the checks pass (the data itself is then short)
  };
  const std::vector<Row> rows{
      {{{"one", 536870912u}}, nullptr},
      {{{"one", 536870913u}}, "Release archive member exceeds bounded size."},
      {{{"a", 536870912u}, {"b", 536870912u}, {"c", 536870912u}, {"d", 536870912u}}, nullptr},
      {{{"a", 536870912u}, {"b", 536870912u}, {"c", 536870912u}, {"d", 536870912u}, {"e", 1u}},
       "Release archive expands beyond bounded size."},
  };
  for (const Row& row : rows) {
    test::write_declared_zip(archive_, row.entries);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    const auto result = safe_extract_archive(archive_, out_);
    if (row.message == nullptr) {
      // Past the checks, the reader finds the data shorter than declared.
      EXPECT_TRUE(!result || result->kind_name == "BadZipFile") << result->describe();
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->message, row.message);
      EXPECT_TRUE(std::filesystem::is_empty(out_));
    }
  }
}

TEST_F(ExtractionTest, DamagedDataIsTheReadersErrorAndAnExistingTargetIsNeverReplaced) {
  std::string noise(4096, '\0');
  std::uint32_t seed = 12345;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  test::write_zip(archive_, {ZipEntry{"data.bin", noise, 0100644, 0}});
  std::string bytes = test::read_file(archive_);
  const std::size_t at = bytes.find("data.bin") + 8 + 200;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  test::write_file(archive_, bytes);
  std::filesystem::create_directories(out_);
  const auto damaged = safe_extract_archive(archive_, out_);
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->kind_name, "BadZipFile");

  test::write_zip(archive_, {file_entry("x.txt", "new")});
  std::filesystem::remove_all(out_);
  std::filesystem::create_directories(out_);
  std::filesystem::create_symlink(dir_ / "elsewhere.txt", out_ / "x.txt");
  const auto refused = safe_extract_archive(archive_, out_);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere.txt"));
}

TEST_F(ExtractionTest, TheReleaseRootAndThePayloadAreFoundAsTheRunNeedsThem) {
  const std::filesystem::path work = dir_ / "work";
  const auto root_of = [&](const std::vector<ZipEntry>& entries) {
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    test::write_zip(archive_, entries);
    return extract_archive(archive_, work);
  };
  auto wrapped = root_of(test::release_entries("2.4.147", "top/"));
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ(*wrapped, work / "extracted" / "top");
  auto product = validate_extracted_payload(*wrapped);
  ASSERT_TRUE(product.ok());
  EXPECT_EQ(*product, *wrapped / app_meta::APP_PRODUCT_EXECUTABLE);
  EXPECT_EQ(std::filesystem::status(*product).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);

  EXPECT_EQ(*root_of({file_entry("only.txt")}), work / "extracted");
  EXPECT_EQ(*root_of({file_entry("a/x"), file_entry("b/y")}), work / "extracted");
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  test::write_declared_zip(archive_, {});  // libzip writes no file for an archive without entries
  auto empty = extract_archive(archive_, work);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(validate_extracted_payload(*empty).error().describe(),
            std::string("RuntimeError: Update package is missing required product executable: ") +
                app_meta::APP_PRODUCT_EXECUTABLE);

  auto nested = root_of({file_entry(std::string("sub/") + app_meta::APP_PRODUCT_EXECUTABLE, "deep"),
                         file_entry(app_meta::APP_PRODUCT_EXECUTABLE, "top"), file_entry("sub/x")});
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(test::read_file(*find_required_payload_path(*nested, app_meta::APP_PRODUCT_EXECUTABLE)), "top");
  EXPECT_EQ(find_required_payload_path(*nested, "x"), *nested / "sub" / "x");
  EXPECT_FALSE(find_required_payload_path(*nested, "sub"));
}

}  // namespace
}  // namespace flyvane_v2::updater
