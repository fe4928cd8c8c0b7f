/*
 * Checks thin wrappers over file system calls that report failure as an errno value, with 0 for
 * success: two kinds of rename, removal, entry status with and without following links, and
 * exclusive locks on open files. The first two tests run tables of cases against temporary
 * folders, and the third takes one file through locking, replacement and removal. Expected errors
 * are compared as exact codes, so callers can tell a taken name (EEXIST) from a missing one
 * (ENOENT).
 */
#include "flyvane_v2/platform/file_system.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "flyvane_v2/base/posix_io.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::platform {
namespace {

namespace fs = std::filesystem;

// Where the two moves differ: a plain rename silently replaces a file and an empty
// folder; the no-replace move refuses both and leaves source and target as they were.
TEST(FileSystem, RenameNoReplaceRefusesWhatRenameOverReplaces) {
  // One starting position for both moves. Only no_replace_error is stored, because rename_over is
  // expected to succeed in each row.
  struct Case {
    const char* name;
    bool source_is_folder;
    enum { nothing, file, empty_folder } target;
    int no_replace_error;
  };
  const Case cases[] = {
      {"file to a free name", false, Case::nothing, 0},
      {"file over a file", false, Case::file, EEXIST},
      {"folder over an empty folder", true, Case::empty_folder, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(replacing ? "rename_over" : "rename_no_replace");
      // Each combination needs its own folder, since a successful move uses up the source and may
      // replace the target.
      const test::TempDir dir;
      const fs::path from = dir / "from";
      const fs::path to = dir / "to";
      if (c.source_is_folder) {
        fs::create_directory(from);
        test::write_file(from / "inside", "moved");
      } else {
        test::write_file(from, "moved");
      }
      if (c.target == Case::file) test::write_file(to, "kept");
      if (c.target == Case::empty_folder) fs::create_directory(to);

      const int err = replacing ? rename_over(from, to) : rename_no_replace(from, to);
      const int expected = replacing ? 0 : c.no_replace_error;
      EXPECT_EQ(err, expected);
      // A moved folder is recognised by the file inside it. For a folder over an empty folder,
      // success means to/inside reads "moved", while refusal leaves "to" empty and "from" in
      // place.
      const fs::path moved = c.source_is_folder ? to / "inside" : to;
      if (expected == 0) {
        EXPECT_FALSE(fs::exists(from));
        EXPECT_EQ(test::read_file(moved), "moved");
      } else {
        EXPECT_TRUE(fs::exists(from));
        if (c.target == Case::file) {
          EXPECT_EQ(test::read_file(to), "kept");
        } else {
          EXPECT_TRUE(fs::is_empty(to));
        }
      }
    }
  }
  const test::TempDir dir;
  // A missing source must give ENOENT from both moves, even though the target name is free.
  EXPECT_EQ(rename_no_replace(dir / "missing", dir / "to"), ENOENT);
  EXPECT_EQ(rename_over(dir / "missing", dir / "to"), ENOENT);
  EXPECT_EQ(remove_file(dir / "missing"), ENOENT);
}

TEST(FileSystem, EntryStatusSeesLinksItselfAndFollowsThemOnRequest) {
  const test::TempDir dir;
  test::write_file(dir / "file", "12345");
  // The pair is access time, then modification time. Setting it after the write matters, as
  // writing would update the modification time again; the nonzero nanoseconds reveal a status that
  // keeps whole seconds only.
  const timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "file").c_str(), times, 0), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  // The name is also the entry's name in the folder. When an expected error is nonzero, the kind
  // beside it is a filler and is not compared.
  struct Case {
    const char* name;
    int error;
    EntryKind kind;
    int followed_error;
    EntryKind followed_kind;
  };
  const Case cases[] = {
      {"file", 0, EntryKind::regular, 0, EntryKind::regular},
      {"folder", 0, EntryKind::directory, 0, EntryKind::directory},
      {"link", 0, EntryKind::symlink, 0, EntryKind::regular},
      {"dangling", 0, EntryKind::symlink, ENOENT, EntryKind::other},
      {"fifo", 0, EntryKind::other, 0, EntryKind::other},
      {"missing", ENOENT, EntryKind::other, ENOENT, EntryKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryStatus own;
    EntryStatus followed;
    ASSERT_EQ(entry_status(dir / c.name, own), c.error);
    ASSERT_EQ(entry_status_following_links(dir / c.name, followed), c.followed_error);
    if (c.error == 0) {
      EXPECT_EQ(own.kind, c.kind);
    }
    if (c.followed_error == 0) {
      EXPECT_EQ(followed.kind, c.followed_kind);
    }
  }

  EntryStatus file;
  EntryStatus through_link;
  ASSERT_EQ(entry_status(dir / "file", file), 0);
  ASSERT_EQ(entry_status_following_links(dir / "link", through_link), 0);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.mtime_sec, 1'700'000'000);
  EXPECT_EQ(file.mtime_nsec, 123'456'789);
  // Inode and device together identify a file, so equal pairs show that the link was followed to
  // the very same one.
  EXPECT_EQ(through_link.inode, file.inode);
  EXPECT_EQ(through_link.device, file.device);
  EXPECT_EQ(through_link.mtime_nsec, file.mtime_nsec);
}

// The lock belongs to the open file: a second open of the same file cannot take it
// until the first is closed, and a file replaced under its name is no longer the same.
TEST(FileSystem, ExclusiveLockHoldsOffASecondOpenAndSameFileSeesAReplacement) {
  const test::TempDir dir;
  const fs::path path = dir / "log";
  test::write_file(path, "");
  posix_io::UniqueFd first;
  posix_io::UniqueFd second;
  ASSERT_EQ(posix_io::open_file(path, O_WRONLY, first), 0);
  ASSERT_EQ(posix_io::open_file(path, O_WRONLY, second), 0);
  ASSERT_EQ(lock_exclusive(first.get()), 0);
  // The lock conflicts even within one process because flock ties it to the open file description,
  // and each open makes a new one. LOCK_NB makes the attempt fail at once; without it the test
  // would wait forever on its own lock.
  EXPECT_NE(::flock(second.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  // Closing the only descriptor of that open file releases its lock, which lets the second take
  // it.
  first.reset();
  EXPECT_EQ(lock_exclusive(second.get()), 0);

  EXPECT_TRUE(is_same_file(second.get(), path));
  test::write_file(dir / "fresh", "");
  ASSERT_EQ(rename_over(dir / "fresh", path), 0);
  // The descriptor still refers to the old file, while the name now leads to the fresh one. A
  // program that locks a file by name needs this check afterwards, or it may hold a lock on a file
  // nobody else will open.
  EXPECT_FALSE(is_same_file(second.get(), path));
  ASSERT_EQ(remove_file(path), 0);
  // With the name gone there is nothing to compare, and the answer is false rather than an error.
  EXPECT_FALSE(is_same_file(second.get(), path));
  EXPECT_EQ(lock_exclusive(-1), EBADF);
}

}  // namespace
}  // namespace flyvane_v2::platform
