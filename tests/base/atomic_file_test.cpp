/*
 * Exercises crash-safe style file writes, guarded reads and recursive folder creation against a
 * real temporary folder, then the Error values that those calls report. Writes and folder creation
 * return an optional error, so an empty optional means success, while reads return a result
 * holding either bytes or an error. The fixture gives each test its own folder and a known umask,
 * and tests prepare files through its helpers before checking content, mode and folder listing.
 * Expected errors are compared as full text, so the wording, errno number and quoted path are all
 * part of the contract.
 */
#include "flyvane_v2/base/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::atomic_file {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so a value set by one test would otherwise leak into
  // the tests run after it.
  void TearDown() override { ::umask(old_umask_); }

  // Names in a folder, so a test can see that no temporary file was left behind.
  static std::set<std::string> names(const fs::path& dir) {
    // Iteration order of a directory is unspecified; a set makes the listing comparable. Only
    // direct children are listed, so nested folders need their own call.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
  static std::string slurp(const fs::path& p) { return test::read_file(p); }
  static unsigned mode_of(const fs::path& p) { return test::mode_of(p); }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the test's next step reads it. Binary mode keeps the bytes unchanged.
  static void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

  test::TempDir tmp_{"flyvane_atomic"};
  // Members initialise in declaration order, so this must stay below tmp_, whose path it copies.
  fs::path dir_ = tmp_.path();
  // One call both installs 022 and returns the previous mask, which TearDown puts back.
  mode_t old_umask_ = ::umask(022);
};

TEST_F(AtomicFileTest, WritesThenReplacesWithExactModeAndNoLeftovers) {
  const fs::path target = dir_ / "state.json";
  ASSERT_FALSE(write_file_atomic(target, "{\"a\": 1}").has_value());
  EXPECT_EQ(slurp(target), "{\"a\": 1}");
  // No options were passed, so 0600 is the default mode. The fixture's umask of 022 clears none of
  // its bits; the next write is the one that tells a masked mode from an exact one.
  EXPECT_EQ(mode_of(target), 0600u);

  // Replacing a 0644 file gives the new file the requested mode, whatever the umask.
  ::chmod(target.c_str(), 0644);
  ::umask(077);
  // Creating with 0640 under umask 077 would leave 0600, so the check below passes only if the
  // mode is applied independently of the mask.
  ASSERT_FALSE(write_file_atomic(target, "second", {.mode = 0640, .fsync_directory = false}).has_value());
  EXPECT_EQ(slurp(target), "second");
  EXPECT_EQ(mode_of(target), 0640u);

  ASSERT_FALSE(write_file_atomic(target, "").has_value());
  EXPECT_EQ(slurp(target), "");
  // Checked after three successful writes, so a temporary file left by any of them would show up
  // here.
  EXPECT_EQ(names(dir_), std::set<std::string>{"state.json"});
}

TEST_F(AtomicFileTest, WritesLargeAndBinaryContentCompletely) {
  // The size is 3145745 bytes; the extra 17 leave an uneven tail, so a writer that handles only
  // full blocks is caught.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not divide a power-of-two block size, so a
  // lost, repeated or shifted block changes the content. It also includes zero bytes and bytes
  // above 127.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  const fs::path target = dir_ / "big.bin";
  ASSERT_FALSE(write_file_atomic(target, big).has_value());
  // The limit equals the file size exactly, which must still be accepted.
  const auto r = read_file_safe(target, {.max_bytes = big.size()});
  ASSERT_TRUE(r.ok()) << r.error().describe();
  EXPECT_EQ(*r, big);
}

TEST_F(AtomicFileTest, ReplacesALinkInsteadOfWritingThroughIt) {
  const fs::path elsewhere = dir_ / "elsewhere.txt";
  const fs::path target = dir_ / "settings.json";
  put(elsewhere, "keep me");
  fs::create_symlink(elsewhere, target);
  ASSERT_FALSE(write_file_atomic(target, "new").has_value());
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(slurp(target), "new");
  // A write that followed the link would have left "new" here and kept the link in place.
  EXPECT_EQ(slurp(elsewhere), "keep me");
}

TEST_F(AtomicFileTest, WriteFailuresReportTheTargetAndCleanUp) {
  const fs::path missing = dir_ / "missing" / "state.json";
  auto err = write_file_atomic(missing, "x");
  ASSERT_TRUE(err.has_value());
  // The message must name the path the caller gave, not that of a temporary file the caller knows
  // nothing about.
  EXPECT_EQ(err->describe(), "FileNotFoundError: [Errno 2] No such file or directory: '" + missing.string() + "'");

  put(dir_ / "plain", "file");
  // The parent component exists but is a regular file, which gives ENOTDIR rather than the ENOENT
  // of the case above.
  const fs::path under_file = dir_ / "plain" / "state.json";
  err = write_file_atomic(under_file, "x");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->describe(), "NotADirectoryError: [Errno 20] Not a directory: '" + under_file.string() + "'");

  // The rename fails after the temporary file was written: it must be removed.
  const fs::path occupied = dir_ / "occupied";
  fs::create_directory(occupied);
  put(occupied / "inside", "x");
  err = write_file_atomic(occupied, "x");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->kind_name, "IsADirectoryError");
  // "plain" remains from the earlier step; anything beyond these two names would be a leftover of
  // the failed write.
  EXPECT_EQ(names(dir_), (std::set<std::string>{"occupied", "plain"}));
  EXPECT_EQ(names(occupied), std::set<std::string>{"inside"});
}

TEST_F(AtomicFileTest, CreateParentsMakesPrivateFolders) {
  const fs::path target = dir_ / "a" / "b" / "state.json";
  ASSERT_FALSE(write_file_atomic(target, "x", {.create_parents = true}).has_value());
  EXPECT_EQ(slurp(target), "x");
  // Under umask 022 an ordinary mkdir with 0777 would give 0755, so 0700 shows that created
  // parents are closed to group and others.
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "a" / "b"), 0700u);
}

TEST_F(AtomicFileTest, ReadRefusesWhatALocalStoreMustNotLoad) {
  put(dir_ / "real.json", "0123456789");
  fs::create_symlink(dir_ / "real.json", dir_ / "link.json");
  // The link's destination does not exist. Expecting the link refusal instead of "not found"
  // proves that the link itself is examined before it is followed.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.json");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);

  struct Row {
    const char* name;
    std::string file;
    ReadOptions options;
    std::string error;  // describe() of the expected error
  };
  // Builds the quoted path by hand, which matches the error text only while the temporary path
  // holds no quote, backslash or other character that would be escaped.
  const auto p = [&](const char* n) { return "'" + (dir_ / n).string() + "'"; };
  // Rows with {} rely on the default options, which refuse links and non-regular files. When a
  // link is allowed, the size comes from its destination (10 bytes) but the message still names
  // the link.
  const std::vector<Row> rows = {
      {"link", "link.json", {}, "OSError: refusing symbolic link: " + p("link.json")},
      {"dangling link", "dangling.json", {}, "OSError: refusing symbolic link: " + p("dangling.json")},
      {"folder", "folder", {}, "IsADirectoryError: [Errno 21] Is a directory: " + p("folder")},
      // A FIFO would block the reader forever; it is refused before opening.
      {"fifo", "pipe", {}, "OSError: not a regular file: " + p("pipe")},
      {"missing", "absent.json", {}, "FileNotFoundError: [Errno 2] No such file or directory: " + p("absent.json")},
      {"one byte too many", "real.json", {.max_bytes = 9},
       "OSError: file too large: " + p("real.json") + " (10 bytes, limit 9)"},
      {"too large through an allowed link", "link.json", {.max_bytes = 3, .refuse_links = false},
       "OSError: file too large: " + p("link.json") + " (10 bytes, limit 3)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = read_file_safe(dir_ / row.file, row.options);
    EXPECT_FALSE(r.ok());
    // Stops the test before error() is asked of a successful result; this also skips the remaining
    // rows.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().describe(), row.error);
  }
}

TEST_F(AtomicFileTest, ReadReturnsTheBytesWhenAllowed) {
  put(dir_ / "real.json", "0123456789");
  put(dir_ / "empty", "");
  fs::create_symlink(dir_ / "real.json", dir_ / "link.json");

  struct Row {
    const char* name;
    fs::path file;
    ReadOptions options;
    std::string bytes;
  };
  // The limit is inclusive: 10 bytes pass a limit of 10. With prefix set, the limit cuts instead
  // of refusing, so a limit of 4 yields "0123" and a limit of 64 yields the whole file.
  const std::vector<Row> rows = {
      {"regular", dir_ / "real.json", {}, "0123456789"},
      {"exactly at the limit", dir_ / "real.json", {.max_bytes = 10}, "0123456789"},
      {"empty with zero limit", dir_ / "empty", {.max_bytes = 0}, ""},
      {"link when links are allowed", dir_ / "link.json", {.refuse_links = false}, "0123456789"},
      {"device when any kind is allowed", "/dev/null", {.require_regular = false}, ""},
      {"the first bytes of a larger file", dir_ / "real.json", {.max_bytes = 4, .prefix = true}, "0123"},
      {"a smaller file whole as a prefix", dir_ / "real.json", {.max_bytes = 64, .prefix = true}, "0123456789"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = read_file_safe(row.file, row.options);
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(*r, row.bytes);
  }
  // The same device was readable in the table above; only require_regular = false let it through.
  EXPECT_EQ(read_file_safe("/dev/null").error().describe(), "OSError: not a regular file: '/dev/null'");
  // A prefix read keeps every refusal but the size: links and FIFOs still fail.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  for (const char* refused : {"link.json", "pipe"}) {
    EXPECT_FALSE(read_file_safe(dir_ / refused, {.max_bytes = 4, .prefix = true}).ok()) << refused;
    // Opening applies the same refusals as reading, and must return for the FIFO although nobody
    // holds its other end.
    EXPECT_FALSE(open_file_safe(dir_ / refused, {.max_bytes = 4, .prefix = true}).ok()) << refused;
  }
}

TEST_F(AtomicFileTest, EnsureDirectoryIsMkdirP) {
  ::umask(077);
  const fs::path nested = dir_ / "x" / "y" / "z";
  // Umask 077 would reduce 0750 to 0700, so the loop below checks that every created level, not
  // just the last, gets the exact mode.
  ASSERT_FALSE(ensure_directory(nested, 0750).has_value());
  for (const fs::path& d : {dir_ / "x", dir_ / "x" / "y", nested}) {
    EXPECT_TRUE(fs::is_directory(d));
    EXPECT_EQ(mode_of(d), 0750u);
  }
  // Existing folders (also through a trailing separator) are fine and keep their mode.
  ::chmod(nested.c_str(), 0755);
  EXPECT_FALSE(ensure_directory(nested.string() + "/").has_value());
  EXPECT_EQ(mode_of(nested), 0755u);

  put(dir_ / "file", "x");
  auto err = ensure_directory(dir_ / "file");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->describe(), "FileExistsError: [Errno 17] File exists: '" + (dir_ / "file").string() + "'");
  // A file in the middle of the path fails differently from a file at its end, which the previous
  // step reported as already existing.
  err = ensure_directory(dir_ / "file" / "sub");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->kind_name, "NotADirectoryError");
  err = ensure_directory("");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->describe(), "FileNotFoundError: [Errno 2] No such file or directory: ''");
}

TEST(ErrorTest, ErrnoMapsToPythonExceptionNames) {
  struct Row {
    int err;
    const char* kind;
  };
  // Several errno values share one name, and values without a dedicated name, including 0 and -1,
  // fall back to "OSError".
  const std::vector<Row> rows = {
      {ENOENT, "FileNotFoundError"},       {EEXIST, "FileExistsError"},
      {EACCES, "PermissionError"},         {EPERM, "PermissionError"},
      {EISDIR, "IsADirectoryError"},       {ENOTDIR, "NotADirectoryError"},
      {EINTR, "InterruptedError"},         {ETIMEDOUT, "TimeoutError"},
      {ECONNREFUSED, "ConnectionRefusedError"}, {ECONNRESET, "ConnectionResetError"},
      {ECONNABORTED, "ConnectionAbortedError"}, {EAGAIN, "BlockingIOError"},
      {EWOULDBLOCK, "BlockingIOError"},    {EINPROGRESS, "BlockingIOError"},
      {EALREADY, "BlockingIOError"},       {ECHILD, "ChildProcessError"},
      {ESRCH, "ProcessLookupError"},       {EPIPE, "BrokenPipeError"},
      {ESHUTDOWN, "BrokenPipeError"},      {EIO, "OSError"},
      {ELOOP, "OSError"},                  {0, "OSError"},
      {-1, "OSError"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.err);
    // Compares the characters; EXPECT_EQ on two const char* would compare addresses.
    EXPECT_STREQ(errno_kind_name(row.err), row.kind);
  }
}

TEST(ErrorTest, MessagesFormatThePathAsPythonReprDoes) {
  struct Row {
    std::string path;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"/x", "[Errno 2] No such file or directory: '/x'"},
      {"it's", "[Errno 2] No such file or directory: \"it's\""},
      {"a'b\"c", "[Errno 2] No such file or directory: 'a\\'b\"c'"},
      {"a\nb\tc\x01", "[Errno 2] No such file or directory: 'a\\nb\\tc\\x01'"},
      {"C:\\dir", "[Errno 2] No such file or directory: 'C:\\\\dir'"},
      {"/tmp/Zürich", "[Errno 2] No such file or directory: '/tmp/Zürich'"},
      {"/tmp/\xff.json", "[Errno 2] No such file or directory: '/tmp/\\udcff.json'"},
      {"/a\u200bb\u00a0c", "[Errno 2] No such file or directory: '/a\\u200bb\\xa0c'"},
      {"/😀/\U000E0001", "[Errno 2] No such file or directory: '/😀/\\U000e0001'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const Error e = os_error(ENOENT, row.path);
    EXPECT_EQ(e.kind_name, "FileNotFoundError");
    EXPECT_EQ(e.message, row.message);
  }
  // Without a path the message ends after the errno text, with no colon or quotes.
  EXPECT_EQ(os_error(EACCES).describe(), "PermissionError: [Errno 13] Permission denied");
  EXPECT_EQ((Error{"ValueError", ""}).describe(), "ValueError");
  EXPECT_EQ((Error{"ValueError", "bad"}).describe(), "ValueError: bad");
}

}  // namespace
}  // namespace flyvane_v2::atomic_file
