// One client per configuration folder: the lock in the folder, and the socket beside it on
// which a later start asks the holder for its window.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "flyvane_v2/platform/client_instance.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::platform {
namespace {

namespace fs = std::filesystem;
using Claim = ClientInstanceLock::Claim;

TEST(ClientInstanceLockTest, OneHolderPerFolderUntilItLetsGo) {
  test::TempDir scratch;
  const fs::path folder = scratch / "config";
  const fs::path other = scratch / "other";
  {
    ClientInstanceLock::Attempt first = ClientInstanceLock::claim(folder);
    ASSERT_EQ(first.claim, Claim::owned) << first.detail;
    ASSERT_TRUE(first.lock);
    EXPECT_EQ(test::mode_of(folder), 0700u) << "a missing folder is made as every folder of the client";
    EXPECT_EQ(test::mode_of(folder / CLIENT_INSTANCE_LOCK_FILE), 0600u);
    // A second claim is refused even in the same process (the lock is the open file
    // description's), and it leaves the held folder exactly as it was.
    const std::string before = test::tree_state(folder);
    const ClientInstanceLock::Attempt second = ClientInstanceLock::claim(folder);
    EXPECT_EQ(second.claim, Claim::held_elsewhere);
    EXPECT_FALSE(second.lock);
    EXPECT_EQ(test::tree_state(folder), before);
    // Another folder is another client's.
    EXPECT_EQ(ClientInstanceLock::claim(other).claim, Claim::owned);
  }
  // The file stays behind; its lock does not.
  EXPECT_TRUE(fs::exists(folder / CLIENT_INSTANCE_LOCK_FILE));
  EXPECT_EQ(ClientInstanceLock::claim(folder).claim, Claim::owned);
}

TEST(ClientInstanceLockTest, AFolderThatRefusesTheLockSaysWhy) {
  test::TempDir scratch;
  struct Case {
    const char* name;
    std::function<fs::path()> make;  // answers the folder
    std::string detail_start;
  };
  const Case cases[] = {
      {"a link where the lock file belongs",
       [&] {
         const fs::path folder = scratch / "linked";
         fs::create_directories(folder);
         fs::create_symlink(scratch / "elsewhere.lock", folder / CLIENT_INSTANCE_LOCK_FILE);
         return folder;
       },
       "OSError: "},
      {"a file where the folder belongs",
       [&] {
         test::write_file(scratch / "blocker", "");
         return scratch / "blocker" / "config";
       },
       "NotADirectoryError: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientInstanceLock::Attempt attempt = ClientInstanceLock::claim(c.make());
    EXPECT_EQ(attempt.claim, Claim::unavailable);
    EXPECT_FALSE(attempt.lock);
    EXPECT_EQ(attempt.detail.rfind(c.detail_start, 0), 0u) << attempt.detail;
  }
  EXPECT_FALSE(fs::exists(scratch / "elsewhere.lock")) << "the link was followed";
}

TEST(RaiseRequestsTest, ALaterStartReachesTheHolderOnlyWhileItListens) {
  test::TempDir scratch;
  // Deeper than a socket address can name: the folder is reached through its descriptor.
  const fs::path folder = scratch / std::string(60, 'f') / std::string(60, 'g');
  ClientInstanceLock::Attempt held = ClientInstanceLock::claim(folder);
  ASSERT_EQ(held.claim, Claim::owned) << held.detail;
  EXPECT_FALSE(request_raise(folder)) << "nobody listens yet";
  EXPECT_EQ(held.lock->raise_requests(), nullptr);

  ASSERT_EQ(held.lock->listen_for_raise_requests(), std::nullopt);
  RaiseRequests* requests = held.lock->raise_requests();
  ASSERT_NE(requests, nullptr);
  EXPECT_EQ(test::mode_of(folder / CLIENT_RAISE_SOCKET_FILE), 0600u);
  EXPECT_FALSE(requests->take_requests().requested) << "nothing waits";
  // The asking side changes nothing in the folder.
  const std::string before = test::tree_state(folder);
  EXPECT_TRUE(request_raise(folder));
  EXPECT_TRUE(request_raise(folder));
  EXPECT_EQ(test::tree_state(folder), before);
  const RaiseRequests::Taken taken = requests->take_requests();
  EXPECT_TRUE(taken.requested);
  EXPECT_EQ(taken.failure, std::nullopt);
  EXPECT_FALSE(requests->take_requests().requested) << "both connections were taken at once";

  held.lock.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / CLIENT_RAISE_SOCKET_FILE)));
  EXPECT_FALSE(request_raise(folder));
}

// Out of descriptors, a waiting connection cannot be taken and the socket stays readable:
// the failure is reported, so that its watcher stops instead of spinning on it.
TEST(RaiseRequestsTest, AConnectionThatCannotBeTakenIsAFailure) {
  test::TempDir scratch;
  ClientInstanceLock::Attempt held = ClientInstanceLock::claim(scratch / "config");
  ASSERT_EQ(held.claim, Claim::owned);
  ASSERT_EQ(held.lock->listen_for_raise_requests(), std::nullopt);
  ASSERT_TRUE(request_raise(scratch / "config"));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit none_left = saved;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
  const RaiseRequests::Taken taken = held.lock->raise_requests()->take_requests();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(taken.requested);
  ASSERT_TRUE(taken.failure);
  EXPECT_EQ(taken.failure->describe().rfind("OSError: [Errno 24] ", 0), 0u) << taken.failure->describe();
  EXPECT_TRUE(held.lock->raise_requests()->take_requests().requested) << "the connection waited";
}

TEST(RaiseRequestsTest, TheNextHolderReplacesAStaleSocketButNothingElse) {
  test::TempDir scratch;
  const fs::path folder = scratch / "config";
  fs::create_directories(folder);
  // What a killed holder leaves: the socket file with nobody listening.
  {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / CLIENT_RAISE_SOCKET_FILE).string();
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
  }
  EXPECT_FALSE(request_raise(folder));
  {
    ClientInstanceLock::Attempt held = ClientInstanceLock::claim(folder);
    ASSERT_EQ(held.claim, Claim::owned);
    ASSERT_EQ(held.lock->listen_for_raise_requests(), std::nullopt);
    EXPECT_TRUE(request_raise(folder));
    EXPECT_TRUE(held.lock->raise_requests()->take_requests().requested);
  }
  // A file of the pilot's at that name is not the client's to remove.
  test::write_file(folder / CLIENT_RAISE_SOCKET_FILE, "kept");
  ClientInstanceLock::Attempt held = ClientInstanceLock::claim(folder);
  ASSERT_EQ(held.claim, Claim::owned);
  const std::optional<Error> refused = held.lock->listen_for_raise_requests();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind_name, "FileExistsError") << refused->message;
  EXPECT_EQ(held.lock->raise_requests(), nullptr);
  held.lock.reset();
  EXPECT_EQ(test::read_file(folder / CLIENT_RAISE_SOCKET_FILE), "kept");
}

}  // namespace
}  // namespace flyvane_v2::platform
