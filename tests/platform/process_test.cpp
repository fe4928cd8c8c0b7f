#include "flyvane_v2/platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::platform {
namespace {

using test::TempDir;

const std::string kFake = FLYVANE_FAKE_CONNECTOR;

// The mode reaches the child through its environment, and its output lands in child.log inside the
// test's folder. The last argument mixes blanks, quotes and shell syntax, so a launch that went
// through a shell would not deliver it unchanged.
HiddenLaunchSettings fake_settings(const std::string& mode, const TempDir& dir) {
  HiddenLaunchSettings settings;
  settings.argv = {kFake, "--host", "127.0.0.1", "--note", "a b; $(rm -rf /) 'q'"};
  settings.working_directory = dir.path();
  settings.log_path = dir / "child.log";
  // The names passed are the ones withheld: the probe test sets both keys and expects neither in
  // the child, while another variable gets through. This assignment replaces the whole map, so the
  // mode has to be added after it.
  settings.environment = child_environment({"FLYVANE_API_KEY", "FLYVANE_PILOT_KEY"});
  settings.environment["FAKE_CONNECTOR_MODE"] = mode;
  return settings;
}

// Ends the children a test left running, so none outlives its test.
struct Reaper {
  std::vector<std::shared_ptr<ChildProcess>> children;
  // The null default gives an empty reaper, for a test that adds children as it starts them.
  explicit Reaper(std::shared_ptr<ChildProcess> child = nullptr) {
    if (child) children.push_back(std::move(child));
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  ~Reaper() {
    for (const auto& child : children) {
      // An empty poll() means still running; an exit status of 0 is a value and counts as ended.
      // The wait after the kill collects the child.
      if (!child->poll()) {
        child->kill();
        (void)child->wait(5.0);
      }
    }
  }
};

TEST(ProcessSpawn, HiddenChildGetsArgvFolderLogNullStdinOwnGroupAndNoSecretsOrDescriptors) {
  TempDir dir;
  test::ScopedEnv env;
  env.set("FLYVANE_API_KEY", "key-1");
  env.set("FLYVANE_PILOT_KEY", "key-2");
  env.set("FAKE_CONNECTOR_KEPT", "yes");
  // A descriptor opened without close-on-exec must still not reach the child.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // The child is expected to hold exactly 0, 1 and 2, so a leak can only show if this descriptor
  // has a higher number.
  ASSERT_GE(leaky, 3);
  // The exact comparison below fails if this text survives, so it also checks that a launch
  // empties the log by default.
  test::write_file(dir / "child.log", "old run\n");

  auto child = spawn_hidden(fake_settings("probe", dir));
  ::close(leaky);
  ASSERT_TRUE(child.ok()) << child.error().describe();
  Reaper reaper{*child};
  EXPECT_EQ((*child)->wait(10.0), 0);

  // The child reports its folder with links resolved, so the expected path must be resolved too.
  const std::string cwd = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(test::read_file(dir / "child.log"),
            "[\"" + kFake + "\",\"--host\",\"127.0.0.1\",\"--note\",\"a b; $(rm -rf /) 'q'\"]\n"
            "{\"cwd\":\"" + cwd + "\",\"own_group\":true,\"fds\":[0,1,2],\"stdin_eof\":true,"
            "\"api_key\":false,\"pilot_key\":false,\"kept\":\"yes\"}\n"
            "probe done\n");
}

// The child's log holds its output, a launch id among it: owner-only in a folder others
// can read, and never written through a link planted at its path.
TEST(ProcessSpawn, LogIsOwnerOnlyAndNeverWrittenThroughALink) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  for (const bool truncate : {true, false}) {
    SCOPED_TRACE(truncate ? "truncated" : "appended");
    // Without this the appending round would find the first round's file and never test the mode
    // of a newly created log.
    std::filesystem::remove(dir / "child.log");
    auto settings = fake_settings("exit", dir);
    settings.truncate_log = truncate;
    auto fresh = spawn_hidden(settings);
    ASSERT_TRUE(fresh.ok()) << fresh.error().describe();
    EXPECT_EQ((*fresh)->wait(10.0), 0);
    EXPECT_EQ(test::mode_of(dir / "child.log"), 0600u);

    // A log left readable by others from an earlier run loses that access.
    ASSERT_EQ(::chmod((dir / "child.log").c_str(), 0644), 0);
    // A mode given when opening a file applies only if the open creates it, so an existing log
    // needs its access narrowed separately.
    auto again = spawn_hidden(settings);
    ASSERT_TRUE(again.ok()) << again.error().describe();
    EXPECT_EQ((*again)->wait(10.0), 0);
    EXPECT_EQ(test::mode_of(dir / "child.log"), 0600u);
  }

  test::write_file(dir / "elsewhere.txt", "not a log\n");
  ASSERT_EQ(::chmod((dir / "elsewhere.txt").c_str(), 0644), 0);
  std::filesystem::remove(dir / "child.log");
  // The target exists and is writable, so following the link would succeed and show up as changed
  // text or a changed mode.
  std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "child.log");
  auto linked = spawn_hidden(fake_settings("exit", dir));
  ASSERT_FALSE(linked.ok()) << "a child was started with its output going through a link";
  EXPECT_NE(linked.error().describe().find("child.log"), std::string::npos) << linked.error().describe();
  EXPECT_EQ(test::read_file(dir / "elsewhere.txt"), "not a log\n");
  EXPECT_EQ(test::mode_of(dir / "elsewhere.txt"), 0644u);
}

TEST(ProcessSpawn, ExitStatusIsTheCodeOrMinusTheSignal) {
  TempDir dir;
  {
    auto settings = fake_settings("exit", dir);
    settings.environment["FAKE_CONNECTOR_EXIT_CODE"] = "23";
    auto child = spawn_hidden(settings);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ((*child)->wait(10.0), 23);
    EXPECT_EQ((*child)->poll(), 23);  // stays known after the reap
  }
  {
    auto child = spawn_hidden(fake_settings("run", dir));
    ASSERT_TRUE(child.ok());
    Reaper reaper{*child};
    EXPECT_EQ((*child)->poll(), std::nullopt);
    // A wait that runs out leaves the child running and its status unknown, so it can still be
    // signalled afterwards.
    EXPECT_EQ((*child)->wait(0.2), std::nullopt);
    (*child)->terminate();
    EXPECT_EQ((*child)->wait(10.0), -SIGTERM);
    (*child)->terminate();  // after the reap: nothing is signalled
    EXPECT_EQ((*child)->poll(), -SIGTERM);
  }
}

TEST(ProcessSpawn, ChildIgnoringTerminateEndsOnlyByKill) {
  TempDir dir;
  auto child = spawn_hidden(fake_settings("ignore_term", dir));
  ASSERT_TRUE(child.ok());
  Reaper reaper{*child};
  // Wait until the child has installed its handler before signalling it.
  for (int i = 0; i < 200 && test::read_file(dir / "child.log").find("ignoring") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (*child)->terminate();
  // Had SIGTERM ended the child, this would be -15 instead of empty.
  EXPECT_EQ((*child)->wait(0.5), std::nullopt);
  (*child)->kill();
  EXPECT_EQ((*child)->wait(10.0), -SIGKILL);
}

TEST(ProcessSpawn, FailuresAreErrorsNeverAChild) {
  TempDir dir;
  struct Case {
    const char* name;
    HiddenLaunchSettings settings;
    const char* kind;
  };
  auto missing = fake_settings("exit", dir);
  // Each case spoils one setting of an otherwise working launch, so the error kind can be pinned
  // to that setting.
  missing.argv[0] = (dir / "no_such_connector").string();
  auto bad_folder = fake_settings("exit", dir);
  bad_folder.working_directory = dir / "no_such_folder";
  auto bad_log = fake_settings("exit", dir);
  bad_log.log_path = dir / "no_such_folder" / "x.log";
  auto empty = fake_settings("exit", dir);
  empty.argv.clear();
  const std::vector<Case> cases = {{"missing executable", missing, "FileNotFoundError"},
                                   {"missing folder", bad_folder, "FileNotFoundError"},
                                   {"log folder missing", bad_log, "FileNotFoundError"},
                                   {"empty argv", empty, "ValueError"}};
  for (const auto& c : cases) {
    auto child = spawn_hidden(c.settings);
    ASSERT_FALSE(child.ok()) << c.name;
    EXPECT_EQ(child.error().kind_name, c.kind) << c.name << ": " << child.error().describe();
  }
}

TEST(ProcessScan, FindsChildrenByExecutableNameWithStartTimesAndHonoursTheLimit) {
  TempDir dir;
  const auto exe = dir / std::string(MSFS_CONNECTOR_EXECUTABLE_NAME);
  std::filesystem::copy_file(kFake, exe);
  Reaper reaper;
  auto& children = reaper.children;
  for (int i = 0; i < 2; ++i) {
    auto settings = fake_settings("run", dir);
    settings.argv[0] = exe.string();
    auto child = spawn_hidden(settings);
    ASSERT_TRUE(child.ok());
    children.push_back(*child);
  }
  const double now = static_cast<double>(::time(nullptr));
  const auto rows = scan_processes("msfs_connector.exe", 10);
  std::vector<pid_t> ours;
  for (const auto& row : rows) {
    EXPECT_EQ(row.name, MSFS_CONNECTOR_EXECUTABLE_NAME);
    // Other connectors on the machine (a flight test beside this one) started at their own times.
    if (row.path != exe) continue;
    ours.push_back(row.pid);
    ASSERT_TRUE(row.start_time_epoch.has_value());
    EXPECT_NEAR(*row.start_time_epoch, now, 30.0);
  }
  std::vector<pid_t> expected = {children[0]->pid(), children[1]->pid()};
  // Only the expected list is sorted, so the comparison also requires the scan to return rows in
  // ascending pid order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ours, expected);
  EXPECT_LE(scan_processes(MSFS_CONNECTOR_EXECUTABLE_NAME, 1).size(), 1U);
  // A limit of zero means no rows, not unlimited.
  EXPECT_TRUE(scan_processes(MSFS_CONNECTOR_EXECUTABLE_NAME, 0).empty());
}

TEST(ProcessScan, StartTimeReadsFieldTwentyTwoPastAParenthesisedName) {
  TempDir dir;
  // The boot time sits between other lines, so it must be found by its label.
  test::write_file(dir / "stat", "cpu 1 2 3\nbtime 1700000000\nprocesses 5\n");
  // A command name holding ") " must not shift the fields.
  std::string fields = "42 (evil) name) S";
  for (int field = 4; field <= 21; ++field) fields += " " + std::to_string(field);
  // Counting from the last ")", S is field 3, the loop adds 4 to 21, and 250 is field 22. At 100
  // ticks a second that is 2.5 seconds after boot, giving 1700000002.5.
  test::write_file(dir / "42" / "stat", fields + " 250 23 24\n");
  const long hz = ::sysconf(_SC_CLK_TCK);
  EXPECT_DOUBLE_EQ(process_start_time(42, dir.path()).value(), 1700000000.0 + 250.0 / static_cast<double>(hz));
  // This line stops at field 5, and process 44 has no stat file at all; both give an empty result
  // instead of a made-up time.
  test::write_file(dir / "43" / "stat", "43 (short) S 4 5\n");
  EXPECT_EQ(process_start_time(43, dir.path()), std::nullopt);
  EXPECT_EQ(process_start_time(44, dir.path()), std::nullopt);
}

}  // namespace
}  // namespace flyvane_v2::platform
