/*
 * Checks a size-limited log writer and its tail reader on real files. An append first rotates the
 * live file if the new line would push it over the limit, moving it to backup 1 and older backups
 * one number up, and then writes the line; the tests compare the whole folder afterwards, so stray
 * or missing files show up too. Further tests cover failures, file modes, links and writers
 * competing in threads and processes. The reader is checked for which lines and characters it
 * returns from the end of a file.
 */
#include "flyvane_v2/core/app/bounded_logs.hpp"
#include "support/fifo_feeder.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace flyvane_v2::core {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder and a live log path in it. The path is only a name at first: no
// file exists until a test or the code writes one.
class BoundedLogsTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = dir_ / "client_update.log"; }

  static void write(const fs::path& p, const std::string& bytes) {
    // Binary mode keeps line ends as given, because the tests count bytes and compare "\r\n"
    // exactly.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::optional<std::string> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A missing file gives nullopt and an empty one gives "", so a test can tell the two apart.
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every file of the folder by name, with its bytes; folders as "<dir>".
  std::map<std::string, std::string> family() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      out[entry.path().filename().string()] =
          entry.is_directory() ? std::string("<dir>") : read(entry.path()).value_or("<unreadable>");
    }
    return out;
  }

  // Must stay above dir_: members are initialised in the order they are declared, and dir_ takes
  // its path from tmp_.
  test::TempDir tmp_{"flyvane_bounded_logs"};
  fs::path dir_ = tmp_.path();
  fs::path live_;
};

// One append: the folder before it, the limits and text passed in, and the complete folder
// expected after it.
struct RotationRow {
  const char* name;
  BoundedLogPolicy policy;
  std::map<std::string, std::string> before;  // file name -> bytes
  std::string line;
  std::string newline;
  std::map<std::string, std::string> after;
};

// A live file that is not empty rotates when its size plus the payload exceeds max_bytes. With a
// limit of 100, 90 bytes plus 10 make 100 and stay, while 90 plus 11 make 101 and rotate first.
// The payload includes the line end. An empty live file takes a line of any length, since rotating
// it would free no space.
TEST_F(BoundedLogsTest, AppendRotatesAtTheLimit) {
  const std::string nine(9, 'x');  // 9 bytes + "\n" = a 10-byte payload
  const std::string ninety(90, 'a');
  const std::vector<RotationRow> rows = {
      {"fits exactly: no rotation",
       {100, 2},
       {{"client_update.log", ninety}},
       nine,
       "\n",
       {{"client_update.log", ninety + nine + "\n"}}},
      {"one byte over: rotated first",
       {100, 2},
       {{"client_update.log", ninety}},
       nine + "y",
       "\n",
       {{"client_update.log", nine + "y\n"}, {"client_update.log.1", ninety}}},
      {"at the limit already: rotated",
       {90, 2},
       {{"client_update.log", ninety}},
       "",
       "\n",
       {{"client_update.log", "\n"}, {"client_update.log.1", ninety}}},
      {"line longer than the limit lands whole in a new file",
       {8, 2},
       {{"client_update.log", "old\n"}},
       ninety,
       "\n",
       {{"client_update.log", ninety + "\n"}, {"client_update.log.1", "old\n"}}},
      {"max_bytes 0 acts as 1",
       {0, 2},
       {{"client_update.log", "a\n"}},
       "b",
       "\n",
       {{"client_update.log", "b\n"}, {"client_update.log.1", "a\n"}}},
      {"max_bytes negative acts as 1: empty file takes a 1-byte payload",
       {-5, 2},
       {{"client_update.log", ""}},
       "",
       "\n",
       {{"client_update.log", "\n"}}},
      {"backup_count 0 deletes the live file",
       {10, 0},
       {{"client_update.log", ninety}},
       "new",
       "\n",
       {{"client_update.log", "new\n"}}},
      {"backup_count negative acts as 0",
       {10, -3},
       {{"client_update.log", ninety}, {"client_update.log.1", "b1"}},
       "new",
       "\n",
       {{"client_update.log", "new\n"}, {"client_update.log.1", "b1"}}},
      {"backup_count 1 replaces backup 1",
       {10, 1},
       {{"client_update.log", ninety}, {"client_update.log.1", "b1"}},
       "new",
       "\n",
       {{"client_update.log", "new\n"}, {"client_update.log.1", ninety}}},
      {"backup_count 3 shifts the whole family",
       {10, 3},
       {{"client_update.log", ninety},
        {"client_update.log.1", "b1"},
        {"client_update.log.2", "b2"},
        {"client_update.log.3", "b3"}},
       "new",
       "\n",
       {{"client_update.log", "new\n"},
        {"client_update.log.1", ninety},
        {"client_update.log.2", "b1"},
        {"client_update.log.3", "b2"}}},
      {"a gap closes: 3 dropped, 1 becomes 2",
       {10, 3},
       {{"client_update.log", ninety}, {"client_update.log.1", "b1"}, {"client_update.log.3", "b3"}},
       "new",
       "\n",
       {{"client_update.log", "new\n"}, {"client_update.log.1", ninety}, {"client_update.log.2", "b1"}}},
      {"backups above the count are never touched",
       {10, 1},
       {{"client_update.log", ninety}, {"client_update.log.2", "b2"}, {"client_update.log.7", "b7"}},
       "new",
       "\n",
       {{"client_update.log", "new\n"},
        {"client_update.log.1", ninety},
        {"client_update.log.2", "b2"},
        {"client_update.log.7", "b7"}}},
      {"a line ending in newline gets an empty line", {100, 2}, {}, "x\n", "\n", {{"client_update.log", "x\n\n"}}},
      {"CRLF is written and counted as two bytes",
       {5, 2},
       {{"client_update.log", "ab"}},
       "cd",
       "\r\n",
       {{"client_update.log", "cd\r\n"}, {"client_update.log.1", "ab"}}},
      {"an empty live file is never rotated",
       {1, 2},
       {{"client_update.log", ""}, {"client_update.log.1", "b1"}},
       ninety,
       "\n",
       {{"client_update.log", ninety + "\n"}, {"client_update.log.1", "b1"}}},
  };
  for (const RotationRow& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows share one folder, so leftovers of the previous row would otherwise appear in the
    // comparison below.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : row.before) write(dir_ / name, bytes);
    const BoundedLogResult result = append_text_line(live_, row.line, row.policy, row.newline);
    EXPECT_TRUE(result.ok()) << (result.error ? result.error->describe() : "");
    EXPECT_EQ(result.path, live_);
    // Comparing names and bytes of the whole folder also proves that backups above the count were
    // left alone and that no extra file was made.
    EXPECT_EQ(family(), row.after);
  }
}

TEST_F(BoundedLogsTest, FullFileRotatesOnTheNextAppendAndMissingFoldersAreMade) {
  const fs::path nested = dir_ / "logs" / "deeper" / "periodic_tasks.log";
  const BoundedLogPolicy policy{.max_bytes = 10, .backup_count = 2};
  // No line end is passed here, so the default adds one byte to the nine.
  ASSERT_TRUE(append_text_line(nested, "123456789", policy).ok());  // exactly 10 bytes: no rotation
  EXPECT_EQ(read(nested), "123456789\n");
  EXPECT_FALSE(fs::exists(rotated_log_path(nested, 1)));

  // The file holds 10 bytes and "z" with its line end adds 2, so 12 exceeds 10 and the old content
  // moves to backup 1.
  ASSERT_TRUE(append_text_line(nested, "z", policy).ok());
  EXPECT_EQ(read(nested), "z\n");
  EXPECT_EQ(read(rotated_log_path(nested, 1)), "123456789\n");
  EXPECT_EQ(rotated_log_path(nested, 12).filename(), "periodic_tasks.log.12");
}

TEST_F(BoundedLogsTest, RotateIfNeededChecksWithoutCreating) {
  const BoundedLogPolicy policy{.max_bytes = 4, .backup_count = 2};
  // A missing live file counts as success, and the check must not create it even though 100
  // exceeds the limit of 4.
  EXPECT_TRUE(rotate_if_needed(live_, policy, 100).ok());
  EXPECT_FALSE(fs::exists(live_));

  write(live_, "ab");
  EXPECT_TRUE(rotate_if_needed(live_, policy, -50).ok());  // negative incoming counts as 0
  EXPECT_EQ(family(), (std::map<std::string, std::string>{{"client_update.log", "ab"}}));
  EXPECT_TRUE(rotate_if_needed(live_, policy, 2).ok());  // 2 + 2 reaches the limit exactly: fits
  EXPECT_EQ(family(), (std::map<std::string, std::string>{{"client_update.log", "ab"}}));
  // 2 + 3 is 5, over the limit of 4. Only the backup remains, because this call moves the live
  // file away and leaves creating a new one to the next write.
  EXPECT_TRUE(rotate_if_needed(live_, policy, 3).ok());
  EXPECT_EQ(family(), (std::map<std::string, std::string>{{"client_update.log.1", "ab"}}));

  write(live_, "abcd");  // at the limit with nothing incoming: rotated
  // The incoming count defaults to nothing, yet 4 bytes at a limit of 4 rotate: a file that is
  // already full moves without waiting for more. The earlier "ab" shifts to backup 2 first, which
  // frees the name for "abcd".
  EXPECT_TRUE(rotate_if_needed(live_, policy).ok());
  EXPECT_EQ(family(),
            (std::map<std::string, std::string>{{"client_update.log.1", "abcd"}, {"client_update.log.2", "ab"}}));
}

TEST_F(BoundedLogsTest, FailuresAreReportedOrAbsorbedWithoutLosingTheLine) {
  const BoundedLogPolicy policy{.max_bytes = 4, .backup_count = 1};

  // A folder where backup 1 belongs: the rotation cannot move the live file, so the line
  // goes to the over-long live file rather than being lost.
  write(live_, "full");
  // The inner folder keeps the blocking one from being empty, so neither a rename over it nor a
  // plain removal can clear the way.
  fs::create_directories(dir_ / "client_update.log.1" / "keep");
  // 4 + 5 bytes exceed the limit, so a rotation is tried and fails; the append still has to report
  // success.
  ASSERT_TRUE(append_text_line(live_, "more", policy).ok());
  EXPECT_EQ(read(live_), "fullmore\n");

  // The parent is a regular file: reported.
  const fs::path blocked = live_ / "child.log";
  const BoundedLogResult blocked_result = append_text_line(blocked, "x", policy);
  ASSERT_FALSE(blocked_result.ok());
  EXPECT_EQ(blocked_result.path, blocked);

  // Text that is not UTF-8 is refused, never written half-valid.
  const fs::path other = dir_ / "other.log";
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it, so the text ends in the middle of
  // a character.
  const BoundedLogResult bad = append_text_line(other, std::string("caf\xC3", 4), policy);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error->kind_name, "UnicodeEncodeError");
  // Accepts a file that was never made as well as an empty one; what matters is that no byte of
  // the text arrived.
  EXPECT_EQ(read(other).value_or(""), "");

  // Root ignores permission bits, so the refusal can only be provoked as an ordinary user.
  if (::geteuid() != 0) {
    const fs::path locked_dir = dir_ / "locked";
    fs::create_directories(locked_dir);
    // Without the write bit the folder can still be entered, but no file can be created in it.
    fs::permissions(locked_dir, fs::perms::owner_read | fs::perms::owner_exec);
    const BoundedLogResult denied = append_text_line(locked_dir / "x.log", "x", policy);
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error->kind_name, "PermissionError");
    fs::permissions(locked_dir, fs::perms::owner_all);
  }
}

// The update log and the start-up trace go through here: owner-only in a folder others can
// read, and a link planted at the path is refused, never appended through.
TEST_F(BoundedLogsTest, LogsAreOwnerOnlyAndNeverAppendedThroughALink) {
  const BoundedLogPolicy policy{.max_bytes = 1024, .backup_count = 1};
  // Lets other users list and enter the folder, so only the mode of the log itself keeps them out.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_TRUE(append_text_line(live_, "first", policy).ok());
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and report on the file behind it.
  ASSERT_EQ(::lstat(live_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // One left readable by others from before loses that access at the next line.
  ASSERT_EQ(::chmod(live_.c_str(), 0644), 0);
  ASSERT_TRUE(append_text_line(live_, "second", policy).ok());
  ASSERT_EQ(::lstat(live_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read(live_), "first\nsecond\n");

  const fs::path target = dir_ / "elsewhere.txt";
  write(target, "kept\n");
  // A mode other than 0600 on the target, so that tightening it through the link would be noticed
  // below.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  const fs::path linked = dir_ / "startup_trace.log";
  fs::create_symlink(target, linked);
  // The lines that go nowhere are told of once, not once per line.
  testing::internal::CaptureStderr();
  const BoundedLogResult refused = append_text_line(linked, "secret", policy);
  const BoundedLogResult refused_again = append_text_line(linked, "more", policy);
  // The capture ends before the assertions, because a failed ASSERT returns at once and would
  // leave stderr redirected for later tests.
  const std::string told = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused.ok());
  ASSERT_FALSE(refused_again.ok());
  // Compares the complete output, so a second warning for the second refused line would fail here.
  EXPECT_EQ(told,
            "WARNING flyvane_v2.bounded_logs: log file is a symbolic link and is not written through; its lines of "
            "this session are dropped: '" +
                linked.string() + "'\n");
  EXPECT_EQ(read(target), "kept\n");
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "what a link points at is not ours to change";
  EXPECT_TRUE(fs::is_symlink(linked));
}

// Appends from many threads and processes while the family rotates constantly: every
// line survives intact exactly once, and no file outgrows the limit.
TEST_F(BoundedLogsTest, ConcurrentAppendsKeepEveryLineIntact) {
  // The count must be high enough that no backup is ever dropped, or lines would be lost by
  // design. There are 8 writers with 300 lines each, 2400 lines of at most 67 bytes, and a file
  // rotates only once a line no longer fits, so it holds at least 1982 bytes by then. That makes
  // fewer than 100 files, well below 400.
  const BoundedLogPolicy policy{.max_bytes = 2048, .backup_count = 400};
  constexpr int kThreads = 6;
  constexpr int kProcesses = 2;
  constexpr int kLinesEach = 300;
  // Writer and number make every line unique. The padding runs from 0 to 22 characters, so lines
  // differ in length and rotations fall at changing points.
  auto line_of = [](const std::string& who, int i) {
    return "{\"writer\": \"" + who + "\", \"seq\": " + std::to_string(i) + ", \"pad\": \"" + std::string(i % 23, 'p') +
           "\"}";
  };
  // Stops at the first append that fails and reports it, for threads and child processes alike.
  auto run = [&](const std::string& who) {
    for (int i = 0; i < kLinesEach; ++i) {
      if (!append_text_line(live_, line_of(who, i), policy).ok()) return false;
    }
    return true;
  };

  // Fork before any thread exists, so the children start from a single-threaded copy.
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit leaves the child without running destructors; a normal return would let its copy of
    // the fixture delete the folder the other writers still use.
    if (pid == 0) ::_exit(run("proc" + std::to_string(p)) ? 0 : 1);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  // char rather than bool, because vector<bool> packs its elements into shared bytes and threads
  // writing neighbouring flags would race.
  std::vector<char> ok(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while the thread may still be starting.
    threads.emplace_back([&, t] { ok[t] = run("thread" + std::to_string(t)) ? 1 : 0; });
  }
  for (auto& th : threads) th.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;

  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLinesEach; ++i) expected.insert(line_of("thread" + std::to_string(t), i));
  }
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kLinesEach; ++i) expected.insert(line_of("proc" + std::to_string(p), i));
  }
  // A multiset keeps duplicates. A line written twice would make 2401 entries and fail the size
  // check, while a lost or torn line makes the sets differ.
  std::multiset<std::string> seen;
  for (const auto& [name, bytes] : family()) {
    EXPECT_LE(bytes.size(), 2048u) << name;
    // Calling back() on an empty string is undefined, so the test has to stop here first. It also
    // holds that no rotation leaves an empty file behind.
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(bytes.back(), '\n') << name;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) seen.insert(line);
  }
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
}

// max_chars limits the result in code points, max_bytes_scan limits how far back from the end the
// file is read.
struct TailRow {
  const char* name;
  std::string content;
  std::int64_t max_chars;
  std::int64_t max_bytes_scan;
  std::string expected;
};

// The last bytes of the file are taken as a window. If it starts after the beginning of the file,
// everything through its first newline goes, and then the last max_chars characters are kept. The
// 15-byte "aaaa\nbbbb\ncccc\n" with a window of 10 starts at "bbbb", which goes although it is
// whole; with 12 it starts at the last "a", so only that fragment goes.
TEST_F(BoundedLogsTest, TailReadsTheLastCompleteLinesOfTheWindow) {
  const std::vector<TailRow> rows = {
      {"file smaller than the window: first line kept", "first\nsecond\n", 100, 65536, "first\nsecond\n"},
      {"cut to the last characters", "first\nsecond\n", 4, 65536, "ond\n"},
      {"window starting at a line start drops that line", "aaaa\nbbbb\ncccc\n", 10, 10, "cccc\n"},
      {"window starting inside a line drops only the rest of it", "aaaa\nbbbb\ncccc\n", 12, 12, "bbbb\ncccc\n"},
      {"window without a newline: nothing dropped", "abcdefghij", 3, 5, "hij"},
      {"no trailing newline", "one\ntwo\nthree", 9, 9, "three"},
      {"cut multi-byte character goes with the first line", "a\xC3\xA9\nxyz", 5, 5, "xyz"},
      {"cut multi-byte character stays when no newline follows", "a\xC3\xA9xyz", 4, 4, "\xEF\xBF\xBDxyz"},
      {"characters are code points", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, 65536, "\xC3\xA9\xC3\xA9"},
      {"max_chars 0 gives one character", "abc", 0, 65536, "c"},
      {"window never smaller than max_chars", "aaaa\nbbbb\ncccc\n", 12, 1, "bbbb\ncccc\n"},
      {"carriage return stays with its line", "x\r\ny\r\n", 100, 65536, "x\r\ny\r\n"},
      {"empty file", "", 10, 65536, ""},
  };
  for (const TailRow& row : rows) {
    SCOPED_TRACE(row.name);
    write(live_, row.content);
    EXPECT_EQ(read_text_tail(live_, row.max_chars, row.max_bytes_scan), row.expected);
  }
}

TEST_F(BoundedLogsTest, TailOfALargeFileReadsOnlyTheWindow) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + " of the connector log\n";
  write(live_, content);
  const std::string tail = read_text_tail(live_, 1000);
  ASSERT_FALSE(tail.empty());
  // The text is plain ASCII, so 1000 characters are 1000 bytes and the slice of the content can be
  // compared directly. This tail may begin inside a line.
  EXPECT_EQ(tail.size(), 1000u);
  EXPECT_EQ(content.substr(content.size() - 1000), tail);

  // With room for the whole window, the result starts at a line boundary.
  const std::string window = read_text_tail(live_, 65536);
  EXPECT_LE(window.size(), 65536u);
  // rfind with position 0 looks only at the start, so this asks whether the result begins with
  // "line ".
  EXPECT_EQ(window.rfind("line ", 0), 0u);
  EXPECT_EQ(content.substr(content.size() - window.size()), window);
  // The byte before the result must be a newline, which proves that its first line is complete.
  // The index is in range because the content is far longer than the window.
  EXPECT_EQ(content[content.size() - window.size() - 1], '\n');
}

TEST_F(BoundedLogsTest, TailOfUnreadablePathsIsEmpty) {
  EXPECT_EQ(read_text_tail(dir_ / "missing.log", 100), "");
  EXPECT_EQ(read_text_tail(dir_, 100), "");  // a folder
  {
    // A FIFO in the log's place is refused, never opened and waited on.
    const test::FifoFeeder feeder(dir_ / "fifo.log", "fed\n");
    EXPECT_EQ(read_text_tail(dir_ / "fifo.log", 100), "");
    EXPECT_FALSE(feeder.opened());
  }
  if (::geteuid() != 0) {
    write(live_, "secret\n");
    // Removes all access, so opening the file fails and the reader answers with an empty string
    // instead of an error.
    fs::permissions(live_, fs::perms::none);
    EXPECT_EQ(read_text_tail(live_, 100), "");
  }
}

}  // namespace
}  // namespace flyvane_v2::core
