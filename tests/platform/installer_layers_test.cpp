// The layers the updater stands on: the named mutex as an OFD-locked file, waits on and
// stops of a process this program did not start, and the file-backed registry view.
#include <unistd.h>

#include "flyvane_v2/platform/foreign_process.hpp"
#include "flyvane_v2/platform/named_mutex.hpp"
#include "flyvane_v2/platform/process.hpp"
#include "flyvane_v2/platform/registry_view.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::platform {
namespace {

// The mutex counts as existing while its lock is held, not while its file is there. Pointing
// XDG_RUNTIME_DIR at a temporary folder keeps the test apart from real holders on the same
// machine.
TEST(NamedMutexTest, ExistsExactlyWhileAHolderHasIt) {
  test::TempDir runtime{"runtime"};
  test::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  const std::string name = "Local\\Norvell_Flyvane_v2_Native_Setup";
  // The part up to the backslash is dropped from the file name, and ".lock" is added.
  EXPECT_EQ(named_mutex_path(name), runtime / "Norvell_Flyvane_v2_Native_Setup.lock");
  EXPECT_FALSE(named_mutex_exists(name));
  {
    auto held = NamedMutexHold::acquire(name);
    ASSERT_TRUE(held.ok()) << held.error().describe();
    EXPECT_TRUE(named_mutex_exists(name));
    // A second acquire is refused even in the same process, because an OFD lock belongs to the
    // open file and not to the process as classic fcntl locks do.
    EXPECT_FALSE(NamedMutexHold::acquire(name).ok());
    EXPECT_FALSE(named_mutex_exists("Local\\Other"));
  }
  EXPECT_FALSE(named_mutex_exists(name)) << "the lock file stays, its lock does not";
  // Without a runtime folder there is no path for the lock file, and the mutex is then reported as
  // absent.
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_FALSE(named_mutex_path(name));
  EXPECT_FALSE(named_mutex_exists(name));
}

TEST(ForeignProcessTest, APinnedProcessIsWaitedForStoppedAndNeverMistakenForANewerOne) {
  // Pid 0 names no single process; passed to kill() it would mean the caller's own process group.
  EXPECT_FALSE(ForeignProcess::open(0));
  HiddenLaunchSettings launch;
  launch.argv = {"/bin/sleep", "600"};
  launch.environment = child_environment({});
  auto child = spawn_hidden(launch).value();
  auto pinned = ForeignProcess::open(child->pid());
  ASSERT_TRUE(pinned);
  // A zero timeout only polls: the child sleeps for 600 seconds, so it is certain to be running
  // still.
  EXPECT_EQ(pinned->wait(0), ForeignProcess::WaitResult::timed_out);
  const auto image = pinned->image_path();
  ASSERT_TRUE(image);
  // The image path has links resolved, and /bin/sleep may itself be reached through one, so the
  // expected path must be made canonical as well.
  EXPECT_EQ(*image, std::filesystem::canonical("/bin/sleep"));
  EXPECT_TRUE(pinned->kill());
  EXPECT_EQ(pinned->wait(30'000), ForeignProcess::WaitResult::exited);
  // Ended but not yet reaped: no image any more, and no second stop.
  EXPECT_FALSE(pinned->image_path());
  // Reaping comes last, since it ends the state the previous check depends on. The value -9 is the
  // negated number of SIGKILL, the signal that ended the child.
  EXPECT_EQ(child->wait(30.0), -9);
}

TEST(RegistryViewTest, TheFileViewServesTypedAndDeniedValuesAndLogsItsCalls) {
  test::TempDir dir{"registry"};
  const std::filesystem::path file = dir / "registry.json";
  // The view is built before its file exists. The first open finds nothing and the later one sees
  // the written content, so the view must not fix its contents at construction.
  FileRegistryView view(file);
  EXPECT_EQ(view.open_key(RegistryHive::current_user, RegistryBitness::view64, "K").status,
            RegistryKeyOpen::Status::not_found);
  test::write_file(file, R"({"keys": [
    {"hive": "HKEY_CURRENT_USER", "view": "shared", "path": "K",
     "values": {"Text": "t", "Expand": {"type": "REG_EXPAND_SZ", "data": "%X%"}, "Number": {"type": "REG_DWORD", "data": 1},
                "Secret": {"denied": true}}},
    {"hive": "HKEY_LOCAL_MACHINE", "view": "64", "path": "K", "open": "denied"}]})");
  // The entry is marked "shared", so a 32-bit open finds it too, whereas the HKEY_LOCAL_MACHINE
  // entry below is visible to the 64-bit view alone.
  const RegistryKeyOpen opened = view.open_key(RegistryHive::current_user, RegistryBitness::view32, "K");
  ASSERT_EQ(opened.status, RegistryKeyOpen::Status::opened);
  EXPECT_EQ(view.query_value(opened.handle, "Text").text, "t");
  // REG_EXPAND_SZ data comes back as stored, with %X% not expanded.
  EXPECT_EQ(view.query_value(opened.handle, "Expand").text, "%X%");
  EXPECT_EQ(view.query_value(opened.handle, "Number").status, RegistryValue::Status::other_type);
  // Denial here concerns one value in a key that opened normally; further down, the key itself is
  // denied.
  EXPECT_EQ(view.query_value(opened.handle, "Secret").status, RegistryValue::Status::access_denied);
  EXPECT_EQ(view.query_value(opened.handle, "Missing").status, RegistryValue::Status::not_found);
  view.close_key(opened.handle);
  EXPECT_EQ(view.open_key(RegistryHive::local_machine, RegistryBitness::view64, "K").status,
            RegistryKeyOpen::Status::access_denied);
  EXPECT_EQ(view.open_key(RegistryHive::local_machine, RegistryBitness::view32, "K").status,
            RegistryKeyOpen::Status::not_found);
  // Calls are logged in order, failed ones included: the open made before the file existed comes
  // first, the 32-bit one second.
  EXPECT_EQ(view.calls().front(), "open HKEY_CURRENT_USER 64 K -> not_found");
  EXPECT_EQ(view.calls()[1], "open HKEY_CURRENT_USER 32 K -> opened");
  // The one successful open was closed, and failed opens must not count as open keys.
  EXPECT_EQ(view.open_keys(), 0u);
  EXPECT_EQ(system_registry_view().open_key(RegistryHive::current_user, RegistryBitness::view64, "K").status,
            RegistryKeyOpen::Status::not_found);
}

}  // namespace
}  // namespace flyvane_v2::platform
