// The archive checks and the extraction on archives built here: every name rule, entry
// types and the reparse bit, case-folded duplicates, conflicts, the member count and size
// limits, CRC damage, the root choice and the payload lookup.
#include "flyvane_v2/updater/archive_extraction.hpp"
#include "flyvane_v2/updater/updater_limits.hpp"

#include <zlib.h>

#include <algorithm>
#include <utility>

#include "support/raw_zip.hpp"
#include "updater/updater_fixture.hpp"

namespace flyvane_v2::updater {
namespace {

using test::dir_entry;
using test::file_entry;
using test::ZipEntry;

// Builds zip archives entry by entry, extracts them into an empty folder and checks both the
// returned error and what is left on disk. An empty optional from the extraction means success, so
// the tests read EXPECT_FALSE for a pass and look at the message for a refusal. Most tests go
// through the fixture's extract helper. Those that need damaged data or headers that misstate a
// size write the archive themselves, and must then prepare the output folder too. The last test
// takes the wider path: choosing the release root, then finding the executable in it.
class ExtractionTest : public ::testing::Test {
 protected:
  // Clears the output folder before each run, so files from an earlier call in the same test can
  // neither block this extraction nor pass for its result. What it writes stays on disk for the
  // caller to read.
  std::optional<Error> extract(const std::vector<ZipEntry>& entries) {
    test::write_zip(archive_, entries);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    return safe_extract_archive(archive_, out_);
  }
  // Must stay declared before the two paths below: members are initialised in declaration order,
  // and both paths are built from it.
  test::TempDir dir_{"extraction"};
  std::filesystem::path archive_ = dir_ / "a.zip";
  std::filesystem::path out_ = dir_ / "out";
};

TEST_F(ExtractionTest, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
  // Covers absolute and drive paths, parent steps, components ending in a dot or a space, device
  // names with and without an extension, characters Windows forbids, control characters, and a
  // file entry that names the top folder itself.
  for (const char* name : {"/x", "\\x", "C:/x", "C:x", "../x", "a/../b", "a/b./c", "a /b", "aux", "AUX.txt", "lpt9.log",
                           "a:b", "a*b", "a?b", "a<b", "a|b", "a\"b", "tab\there", "line\nfeed", "."}) {
    SCOPED_TRACE(name);
    // The good entry first: a refusal of the list leaves even it unwritten.
    const auto refused = extract({file_entry("good.txt"), file_entry(name)});
    ASSERT_TRUE(refused);
    // describe() puts the error kind before the message, so this comparison pins both.
    EXPECT_EQ(refused->describe(), "RuntimeError: Blocked unsafe archive entry.");
    EXPECT_TRUE(std::filesystem::is_empty(out_));
  }
  // Near misses: a device name counts only as the whole stem, so longer words that merely begin
  // with one pass, and so does COM0.
  for (const char* name : {"COM0", "CONSOLE", "auxiliary.txt", "con-x"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(extract({file_entry(name)}));
  }
}

TEST_F(ExtractionTest, NamesAreNormalisedAndTheArchivesOwnTopIsSkipped) {
  // Backslashes act as separators, and empty or "." components drop out: "./c//d" lands at c/d.
  // The "./" entry names the output folder itself, which already exists, so it is skipped and not
  // refused.
  ASSERT_FALSE(extract({dir_entry("./"), file_entry("a\\b.txt", "one"), file_entry("./c//d", "two"),
                        file_entry("x/y/z.txt", "three")}));
  EXPECT_EQ(test::read_file(out_ / "a" / "b.txt"), "one");
  EXPECT_EQ(test::read_file(out_ / "c" / "d"), "two");
  EXPECT_EQ(test::read_file(out_ / "x" / "y" / "z.txt"), "three");
}

TEST_F(ExtractionTest, LinksDevicesAndReparsePointsAreRefusedPlainWindowsEntriesPass) {
  // ASSERT_TRUE leaves only this lambda, not the test, so one entry wrongly accepted does not hide
  // the results of the next ones.
  const auto expect_refused = [&](ZipEntry entry) {
    const auto refused = extract({std::move(entry)});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "Blocked symlink or reparse archive entry.");
  };
  // The octal modes carry the Unix file type: 0120000 is a symbolic link and 0010000 a named pipe.
  // The entries without a mode carry Windows attributes instead, where 0x400 is the reparse bit
  // and 0x20 the ordinary archive bit.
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
  // Names are compared after full case folding, not simple lowering: "ß" folds to "ss", so both
  // street names become "strasse.txt". A folder and a file of the same name are duplicates because
  // the trailing slash does not count. A file that is also the parent of another entry is a
  // conflict in either order.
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
  // A folder entry may have children, unlike the file "a" in the conflict rows.
  EXPECT_FALSE(extract({dir_entry("a/"), file_entry("a/b")}));
  // Parents without entries of their own are created on the way, and they are no conflict.
  EXPECT_FALSE(extract({file_entry("p/q/r")}));
  EXPECT_TRUE(std::filesystem::is_regular_file(out_ / "p" / "q" / "r"));
}

TEST_F(ExtractionTest, MemberCountAndDeclaredSizesAreBoundedFromTheCentralDirectory) {
  std::vector<ZipEntry> many;
  // Exactly the limit is accepted, which fixes the bound as inclusive.
  for (std::size_t i = 0; i < MAX_RELEASE_ARCHIVE_MEMBERS; ++i) many.push_back(dir_entry("d" + std::to_string(i) + "/"));
  EXPECT_FALSE(extract(many));
  // This entry would create nothing, yet it still tips the count over the limit: entries are
  // counted as listed, before the top folder is skipped.
  many.push_back(dir_entry("./"));
  const auto too_many = extract(many);
  ASSERT_TRUE(too_many);
  EXPECT_EQ(too_many->message, "Release archive has too many members.");

  struct Row {
    std::vector<test::DeclaredEntry> entries;
    const char* message;  // nullptr: the checks pass (the data itself is then short)
  };
  // 536870912 is 512 MiB, the largest size one member may declare; one byte more is refused. Four
  // such members add up to 2147483648 bytes, exactly the total allowed, so a fifth of a single
  // byte is enough to exceed it.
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
    // Either outcome of the reader is accepted here; only a refusal by one of the limits fails the
    // row. The describe() call in the failure text runs only when the expectation fails, and then
    // the result holds an error.
    if (row.message == nullptr) {
      // Past the checks, the reader finds the data shorter than declared.
      EXPECT_TRUE(!result || result->kind_name == "BadZipFile") << result->describe();
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->message, row.message);
      // The sizes are judged for the whole list before the first write, so even the members within
      // bounds are absent.
      EXPECT_TRUE(std::filesystem::is_empty(out_));
    }
  }
}

// `size` zero bytes as a raw deflate stream, made a MiB at a time, with their CRC-32.
std::pair<std::string, std::uint32_t> deflated_zeros(std::uint64_t size) {
  // The same block feeds each round, so memory use does not grow with the requested size.
  const std::string block(1u << 20, '\0');
  z_stream z{};
  // Negative window bits give a raw stream without the zlib header and trailer, which is the form
  // a zip member holds.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  std::string buffer(1u << 16, '\0');
  uLong crc = crc32(0L, Z_NULL, 0);
  // The loop has no end condition on purpose: the final round must pass Z_FINISH even for a size
  // of zero, and the break below leaves after it.
  for (std::uint64_t left = size; true;) {
    const auto take = static_cast<uInt>(std::min<std::uint64_t>(left, block.size()));
    left -= take;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), take);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    z.avail_in = take;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    // A completely filled buffer may mean that more output is pending, so deflate is called again.
    // In the last round the loop also continues until Z_STREAM_END, or the stream would lack its
    // end.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      // Appends only the part deflate filled; avail_out is what remained unused.
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (left == 0) break;
  }
  deflateEnd(&z);
  return {std::move(out), static_cast<std::uint32_t>(crc)};
}

// A member whose central directory declares a small size but whose data inflates to far
// more (600 MiB here, past the per-member bound): counted in the bytes it really gives,
// it is refused before its excess is written.
TEST_F(ExtractionTest, AMemberIsCountedInTheBytesItReallyInflatesTo) {
  // 600 MiB is 629145600 bytes, above the 536870912 a member may have.
  const auto [bomb, bomb_crc] = deflated_zeros(600u << 20);
  ASSERT_LT(bomb.size(), 2u << 20);  // the archive itself stays small
  const struct {
    std::uint32_t declared;
    const char* refusal;
  } cases[] = {
      {1024u, "Release archive member is larger than it declares."},
      // Declared at the bound itself: the real bytes pass it before the declared size does.
      {static_cast<std::uint32_t>(MAX_RELEASE_MEMBER_BYTES), "Release archive member exceeds bounded size."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    test::RawZipMember member("payload.bin", bomb);
    member.method = 8;
    // The checksum belongs to the full inflated data, so a refusal here comes from the byte count
    // and not from a CRC mismatch.
    member.crc = bomb_crc;
    member.declared_size = c.declared;
    test::write_file(archive_, test::raw_zip({test::RawZipMember("first.txt", "ok"), member}));
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    const auto refused = safe_extract_archive(archive_, out_);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, c.refusal);
    std::error_code error;
    // The partial file may be missing, which sets the error code and is fine. If it exists, it may
    // hold no more than the declared size, for example 1024 bytes in the first case.
    const std::uintmax_t written = std::filesystem::file_size(out_ / "payload.bin", error);
    EXPECT_TRUE(error || written <= c.declared) << written;
  }
  // Drops a partial file that may be as large as 512 MiB and clears the way for the next archive.
  std::filesystem::remove_all(out_);

  // A member declared at its real size is extracted whole.
  const std::uint64_t real = 8u << 20;
  const auto [honest_data, honest_crc] = deflated_zeros(real);
  test::RawZipMember honest("payload.bin", honest_data);
  honest.method = 8;
  honest.crc = honest_crc;
  honest.declared_size = static_cast<std::uint32_t>(real);
  test::write_file(archive_, test::raw_zip({honest}));
  std::filesystem::create_directories(out_);
  const auto extracted = safe_extract_archive(archive_, out_);
  EXPECT_FALSE(extracted) << extracted->describe();
  EXPECT_EQ(std::filesystem::file_size(out_ / "payload.bin"), real);
}

TEST_F(ExtractionTest, DamagedDataIsTheReadersErrorAndAnExistingTargetIsNeverReplaced) {
  std::string noise(4096, '\0');
  std::uint32_t seed = 12345;
  // A fixed seed gives the same bytes on each run. Such noise hardly compresses, so the stored
  // data stays long enough for the offset used below.
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  test::write_zip(archive_, {ZipEntry{"data.bin", noise, 0100644, 0}});
  std::string bytes = test::read_file(archive_);
  // The first hit is the name in the local header, which precedes the central directory. Skipping
  // its 8 characters and 200 more bytes lands inside the member's data, so the headers stay intact
  // and only the content is damaged.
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
  // The link points to a file that does not exist. Opening the target through it would create that
  // file outside the output folder, which the last check rules out.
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
  // A single top folder that wraps the whole release becomes the root.
  auto wrapped = root_of(test::release_entries("2.4.147", "top/"));
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ(*wrapped, work / "extracted" / "top");
  auto product = validate_extracted_payload(*wrapped);
  ASSERT_TRUE(product.ok());
  EXPECT_EQ(*product, *wrapped / app_meta::APP_PRODUCT_EXECUTABLE);
  EXPECT_EQ(std::filesystem::status(*product).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);

  // A lone file at the top, or more than one top folder, leaves the extraction folder itself as
  // the root.
  EXPECT_EQ(*root_of({file_entry("only.txt")}), work / "extracted");
  EXPECT_EQ(*root_of({file_entry("a/x"), file_entry("b/y")}), work / "extracted");
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  test::write_declared_zip(archive_, {});  // libzip writes no file for an archive without entries
  auto empty = extract_archive(archive_, work);
  // An archive without entries is no error for the extraction; the missing executable is reported
  // only by the payload check.
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(validate_extracted_payload(*empty).error().describe(),
            std::string("RuntimeError: Update package is missing required product executable: ") +
                app_meta::APP_PRODUCT_EXECUTABLE);

  // The deeper copy is listed first in the archive, so finding "top" shows that the copy directly
  // under the root wins regardless of archive order.
  auto nested = root_of({file_entry(std::string("sub/") + app_meta::APP_PRODUCT_EXECUTABLE, "deep"),
                         file_entry(app_meta::APP_PRODUCT_EXECUTABLE, "top"), file_entry("sub/x")});
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(test::read_file(*find_required_payload_path(*nested, app_meta::APP_PRODUCT_EXECUTABLE)), "top");
  EXPECT_EQ(find_required_payload_path(*nested, "x"), *nested / "sub" / "x");
  // A folder with the requested name is not a match; only files count.
  EXPECT_FALSE(find_required_payload_path(*nested, "sub"));
}

}  // namespace
}  // namespace flyvane_v2::updater
