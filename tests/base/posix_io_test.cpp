/*
 * Exercises the descriptor owner and the read, write, open and sync helpers on real pipes and
 * temporary files. The helpers hand back an errno value, with 0 for success, and the tests compare
 * that value directly. Reads without an offset move the descriptor's own position, so the order of
 * the calls within a test decides which bytes come next.
 */
#include "flyvane_v2/base/posix_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::posix_io {
namespace {

// F_GETFD changes nothing and fails on a closed descriptor. A number that has been closed and then
// reused would read as open again, so probe it before anything else opens a file.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(PosixIo, UniqueFdClosesOnceAndHandsOverOnMove) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The plain number is kept aside because the owners are gone by the time the closing is checked.
  const int raw = pipe_fds[0];
  UniqueFd writer(pipe_fds[1]);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
  // release gives up ownership without closing, so the number has to go to a new owner or it
  // leaks.
  const int released = writer.release();
  EXPECT_FALSE(writer.valid());
  EXPECT_TRUE(is_open(released));
  UniqueFd again(released);
  EXPECT_EQ(again.close_checked(), 0);
  EXPECT_FALSE(is_open(released));
  EXPECT_EQ(again.close_checked(), 0);  // nothing left to close
}

// A pipe takes far less than the text in one write, so write_all must continue after
// short writes and the reader must see every byte in order.
TEST(PosixIo, WriteAllAndReadToEndCarryEveryByteThroughShortTransfers) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  UniqueFd reader(pipe_fds[0]);
  UniqueFd writer(pipe_fds[1]);
  std::string text;
  // Running numbers make a lost, repeated or swapped chunk change the text, which a run of one
  // repeated character would hide.
  for (int i = 0; text.size() < 1'000'000; ++i) text += std::to_string(i) + ',';
  std::string received;
  int read_error = -2;
  // The reader needs its own thread: with nobody draining the pipe, write_all would block once it
  // is full. The limit equals the full length, so reaching it exactly must not count as too long.
  std::thread drain([&] { read_error = read_to_end(reader.get(), received, text.size()); });
  EXPECT_EQ(write_all(writer.get(), text), 0);
  // Closing the write end is what gives the reader its end of file; without it the join below
  // would never return.
  writer.reset();
  drain.join();
  EXPECT_EQ(read_error, 0);
  EXPECT_EQ(received, text);
}

TEST(PosixIo, ReadsStopAtTheLimitTheOffsetAndTheEnd) {
  const test::TempDir dir;
  test::write_file(dir / "f", "0123456789");
  UniqueFd fd;
  ASSERT_EQ(open_file(dir / "f", O_RDONLY, fd), 0);
  EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(file_size(fd.get()), 10u);

  char four[4];
  // This read leaves the position at 4, so six bytes remain for the next call.
  EXPECT_EQ(read_exact(fd.get(), four, sizeof four), 0);
  EXPECT_EQ(std::string(four, 4), "0123");
  std::string rest;
  EXPECT_EQ(read_to_end(fd.get(), rest, 6), 0);  // exactly at the limit
  EXPECT_EQ(rest, "456789");
  EXPECT_EQ(read_exact(fd.get(), four, 1), -1);  // the file ended first

  std::string tail = "kept:";
  // The position is already at the end here, yet bytes 7 to 9 arrive, because a given offset is
  // used instead of it.
  EXPECT_EQ(read_to_end(fd.get(), tail, 100, 7), 0);  // pread from the offset, appended
  EXPECT_EQ(tail, "kept:789");
  std::string capped;
  // Going over the limit is an error, but the string still holds what was read, more than the
  // limit allows. Callers must go by the result, not by the string's size.
  EXPECT_EQ(read_to_end(fd.get(), capped, 3, 0), EFBIG);
  EXPECT_GT(capped.size(), 3u);
}

TEST(PosixIo, OpenAndFolderSyncReportTheErrno) {
  const test::TempDir dir;
  UniqueFd fd;
  EXPECT_EQ(open_file(dir / "missing", O_RDONLY, fd), ENOENT);
  EXPECT_FALSE(fd.valid());
  test::write_file(dir / "f", "x");
  EXPECT_EQ(open_file(dir / "f", O_WRONLY | O_CREAT | O_EXCL, fd, 0600), EEXIST);
  EXPECT_EQ(fsync_directory(dir.path()), 0);
  EXPECT_EQ(fsync_directory(dir / "missing"), ENOENT);
  EXPECT_EQ(fsync_directory(dir / "f"), ENOTDIR);
  EXPECT_EQ(file_size(-1), std::nullopt);
}

}  // namespace
}  // namespace flyvane_v2::posix_io
