// The connector shutdown with stand-in connectors (copies of sleep(1) named as the
// connector) started inside and outside the installation: the graceful wait, the forced
// stop through the pinned process, a pid that now belongs to another program, exclusions.
#include "flyvane_v2/updater/connector_shutdown.hpp"

#include "flyvane_v2/platform/process.hpp"
#include "updater/updater_fixture.hpp"

namespace flyvane_v2::updater {
namespace {

class ConnectorShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = dir_ / "Flyvane";
    std::filesystem::create_directories(install_);
    args_.install_dir = install_;
    args_.config_dir = dir_ / "config";
    args_.restart_path = install_ / app_meta::APP_PRODUCT_EXECUTABLE;
    // No real time passes here. The pause is stored before the hook runs, so the hook receives a
    // number that starts at 1.
    environment_.sleep = [this](double seconds) {
      pauses_.push_back(seconds);
      if (on_pause_) on_pause_(pauses_.size());
    };
  }
  void TearDown() override {
    for (auto& child : children_) {
      child->kill();
      (void)child->wait(10.0);
    }
  }
  // A sleeping stand-in started from `folder` under the connector's (or another) name.
  std::shared_ptr<platform::ChildProcess> start(const std::filesystem::path& folder,
                                                std::string name = std::string(platform::MSFS_CONNECTOR_EXECUTABLE_NAME)) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path image = folder / name;
    // A copy and not a link: /proc shows the resolved image, so a link would appear as /bin/sleep
    // and never as the connector. An image already in place is reused.
    if (!std::filesystem::exists(image)) std::filesystem::copy_file("/bin/sleep", image);
    platform::HiddenLaunchSettings launch;
    launch.argv = {image.string(), "600"};
    launch.environment = platform::child_environment({});
    auto child = platform::spawn_hidden(launch);
    // ASSERT macros work only in functions returning void, so a failed start is reported by
    // throwing.
    if (!child.ok()) throw std::runtime_error(child.error().describe());
    // Registered before the wait below, so TearDown can end it whatever happens next.
    children_.push_back(*child);
    // Listed once its image is the copy (not the spawner in between).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      // While the link cannot be read, the error code form returns an empty path, which differs
      // from the image and simply leads to another try.
      if (std::filesystem::read_symlink("/proc/" + std::to_string((*child)->pid()) + "/exe", error) == image) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return *child;
  }
  std::vector<std::string> names() const { return test::event_names(args_.config_dir); }
  // Returns the matching events in log order, which the tests rely on when they index them.
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> found;
    for (const Json& event : test::log_events(args_.config_dir)) {
      if (event["event"] == name) found.push_back(event);
    }
    return found;
  }

  test::TempDir dir_{"connectors"};
  std::filesystem::path install_;
  UpdaterArgs args_;
  UpdaterEnvironment environment_;
  std::vector<double> pauses_;
  std::function<void(std::size_t)> on_pause_;
  std::vector<std::shared_ptr<platform::ChildProcess>> children_;
};

TEST_F(ConnectorShutdownTest, NoConnectorOfThisInstallationMeansTwoLinesAndNoPause) {
  auto outside = start(dir_ / "Other");
  // "Flyvane2" begins with the installation's folder name, so comparing paths as plain text would
  // wrongly claim this process.
  auto sibling = start(dir_ / "Flyvane2");
  auto result = shutdown_installation_owned_connectors(args_, environment_);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(*result);
  EXPECT_EQ(names(), (std::vector<std::string>{"connector_shutdown_updater_scan", "connector_shutdown_completed"}));
  EXPECT_EQ(events("connector_shutdown_updater_scan")[0]["extra"]["running"], Json::array());
  EXPECT_EQ(events("connector_shutdown_completed")[0]["message"],
            "No installation-owned connector blockers remain before install swap.");
  EXPECT_TRUE(pauses_.empty());
  // An empty poll result means the process is still running.
  EXPECT_FALSE(outside->poll());
  EXPECT_FALSE(sibling->poll());
}

TEST_F(ConnectorShutdownTest, AConnectorThatEndsDuringTheWaitIsNeverForced) {
  auto connector = start(install_);
  // The connector ends during the second pause. Waiting for it also reaps it, so the next scan
  // does not meet a leftover zombie.
  on_pause_ = [&](std::size_t count) {
    if (count == 2) {
      connector->kill();
      (void)connector->wait(10.0);
    }
  };
  auto result = shutdown_installation_owned_connectors(args_, environment_);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(*result);
  const auto waiting = events("connector_shutdown_waiting");
  // The second pause belongs to attempt 2, yet only attempt 1 was logged: the waiting line is not
  // repeated for each scan.
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]["extra"]["attempt"], 1);
  EXPECT_EQ(waiting[0]["extra"]["running"][0]["pid"], connector->pid());
  EXPECT_EQ(waiting[0]["extra"]["running"][0]["name"], platform::MSFS_CONNECTOR_EXECUTABLE_NAME);
  EXPECT_EQ(events("connector_shutdown_completed")[0]["message"],
            "Installation-owned connector exited during bounded graceful wait.");
  EXPECT_TRUE(events("connector_shutdown_force_requested").empty());
}

TEST_F(ConnectorShutdownTest, ConnectorsThatStayAreForcedOneByOneAfterTheBoundedWait) {
  auto first = start(install_);
  auto second = start(install_ / "x64");
  auto outside = start(dir_ / "Other");
  auto result = shutdown_installation_owned_connectors(args_, environment_);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(*result);
  // Five pauses of 0.5 seconds lie between six scans, which bounds the graceful wait at 2.5
  // seconds.
  EXPECT_EQ(pauses_, std::vector<double>(5, 0.5));
  const auto waiting = events("connector_shutdown_waiting");
  // Only the first and the last of the six attempts write a waiting line.
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0]["extra"]["attempt"], 1);
  EXPECT_EQ(waiting[1]["extra"]["attempt"], 6);
  const auto forced = events("connector_shutdown_force_requested");
  ASSERT_EQ(forced.size(), 2u);
  EXPECT_EQ(forced[0]["extra"]["pid"], first->pid());
  EXPECT_EQ(forced[1]["extra"]["pid"], second->pid());
  EXPECT_EQ(forced[0]["extra"]["timeout_sec"], 5.0);
  const auto completed = events("connector_shutdown_completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["extra"]["forced"], 2);
  // A negative result is the signal that ended the process, here SIGKILL. The connector outside
  // the installation must survive the same run.
  EXPECT_EQ(first->wait(10.0), -9);
  EXPECT_EQ(second->wait(10.0), -9);
  EXPECT_FALSE(outside->poll());
}

TEST_F(ConnectorShutdownTest, ExcludedImagesAndPidsOfOtherProgramsAreLeftAlone) {
  // The client's own image is excluded even when it carries the connector's name.
  auto connector = start(install_);
  args_.restart_path = install_ / std::string(platform::MSFS_CONNECTOR_EXECUTABLE_NAME);
  auto result = shutdown_installation_owned_connectors(args_, environment_);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(*result);
  EXPECT_FALSE(connector->poll());

  // A blocker record whose pid now runs another program: its image fails the test.
  auto other = start(install_, "not_a_connector");
  // The record's name and path both look like an owned connector; only the live image behind the
  // pid tells otherwise.
  const Blocker reused{other->pid(), std::string(platform::MSFS_CONNECTOR_EXECUTABLE_NAME),
                       (install_ / std::string(platform::MSFS_CONNECTOR_EXECUTABLE_NAME)).string()};
  auto stopped = force_stop_installation_owned_connector(environment_, reused, args_.config_dir, install_, {}, {});
  ASSERT_TRUE(stopped.ok());
  // The result holds a value and no error, and that value is false: the process was not stopped.
  EXPECT_FALSE(*stopped);
  EXPECT_FALSE(other->poll());

  // A blocker that has ended before its stop counts as gone.
  auto ended = start(install_ / "gone");
  const Blocker record{ended->pid(), "msfs_connector", (install_ / "gone" / "msfs_connector").string()};
  // Killing and then reaping frees the pid, so the forced stop finds no process behind the record.
  ended->kill();
  (void)ended->wait(10.0);
  stopped = force_stop_installation_owned_connector(environment_, record, args_.config_dir, install_, {}, {});
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(*stopped);
  // Neither the excluded image, the reused pid nor the ended process got as far as a force
  // request, which is logged only for a process about to be stopped.
  EXPECT_TRUE(events("connector_shutdown_force_requested").empty());
}

TEST_F(ConnectorShutdownTest, ThePathTestsTakeWholeComponentsAndTheConnectorsNameInAnyCase) {
  // Surrounding spaces and letter case are ignored, but the rest must match in full, so an added
  // suffix fails. A missing name is simply no connector.
  EXPECT_TRUE(is_bundled_connector_filename(" MSFS_Connector "));
  EXPECT_FALSE(is_bundled_connector_filename("msfs_connector.old"));
  EXPECT_FALSE(is_bundled_connector_filename(std::nullopt));
  EXPECT_TRUE(is_installation_owned_connector_path(install_ / "msfs_connector", install_));
  // Joining with an empty name adds a trailing separator to the installation folder, which must
  // not change the answer.
  EXPECT_TRUE(is_installation_owned_connector_path(install_ / "x64" / "msfs_connector", install_ / ""));
  EXPECT_FALSE(is_installation_owned_connector_path(dir_ / "Flyvane2" / "msfs_connector", install_));
  // Lying inside the installation is not enough; the file name must be the connector's too.
  EXPECT_FALSE(is_installation_owned_connector_path(install_ / app_meta::APP_PRODUCT_EXECUTABLE, install_));
  // The installation is given through a link and the connector by its real path, so they match
  // only once both are resolved.
  std::filesystem::create_directory_symlink(install_, dir_ / "through-link");
  EXPECT_TRUE(is_installation_owned_connector_path(install_ / "msfs_connector", dir_ / "through-link"));
  // An empty path has no resolved form and yields no value, instead of the current folder.
  EXPECT_FALSE(resolved_path(std::filesystem::path("")));
}

}  // namespace
}  // namespace flyvane_v2::updater
