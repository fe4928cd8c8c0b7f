// The signed update floor on real files: defaults, every unreadable form, the rules that let
// it only move up, the exact bytes written, and the lock held by another process.
#include "flyvane_v2/core/update/signed_update_floor.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "flyvane_v2/platform/env.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"

namespace flyvane_v2::core {
namespace {

namespace fs = std::filesystem;

const FloorLockTiming kShort{std::chrono::milliseconds(300), std::chrono::milliseconds(50)};

std::string floor_file(const fs::path& dir) { return test::read_file(dir / SIGNED_UPDATE_FLOOR_FILE); }

TEST(SignedUpdateFloor, DefaultsAndTheBytesWritten) {
  test::TempDir dir{"flyvane_floor"};
  const auto loaded = load_signed_update_floor(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, (SignedUpdateFloor{1, ""}));
  EXPECT_FALSE(fs::exists(dir / SIGNED_UPDATE_FLOOR_FILE));

  ASSERT_TRUE(save_signed_update_floor(dir.path()).ok());
  EXPECT_EQ(floor_file(dir.path()), R"({"installed_version":"","key_epoch":1})");
  EXPECT_TRUE(fs::exists(dir / "signed_update_floor.json.lock"));
  EXPECT_EQ(fs::status(dir / SIGNED_UPDATE_FLOOR_FILE).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A stored prefixed version loads as stored and survives an epoch-only save; a version
  // given is stored normalised.
  test::write_file(dir / SIGNED_UPDATE_FLOOR_FILE, R"({"key_epoch": 1, "installed_version": "flyvane_v2.desktop.2.4.1"})");
  EXPECT_EQ(load_signed_update_floor(dir.path())->installed_version, "flyvane_v2.desktop.2.4.1");
  ASSERT_TRUE(save_signed_update_floor(dir.path(), 2).ok());
  EXPECT_EQ(floor_file(dir.path()), R"({"installed_version":"flyvane_v2.desktop.2.4.1","key_epoch":2})");
  ASSERT_TRUE(save_signed_update_floor(dir.path(), std::nullopt, " flyvane_v2.desktop.2.4.2 ").ok());
  EXPECT_EQ(floor_file(dir.path()), R"({"installed_version":"2.4.2","key_epoch":2})");
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".signed_update_floor")) << entry.path();
  }
}

TEST(SignedUpdateFloor, UnreadableFilesNeedManualRepair) {
  const char* const bodies[] = {
      R"({"key_epoch": 1.0, "installed_version": ""})", R"({"key_epoch": true, "installed_version": ""})",
      R"({"key_epoch": 3, "installed_version": ""})",   R"({"key_epoch": 1, "installed_version": "", "x": 1})",
      R"({"key_epoch": 1, "installed_version": null})", R"({"key_epoch": 1, "installed_version": "v2"})",
      "{}",                                             "[1, 2]",
      "not json",                                       "{\"key_epoch\": 1, \"installed_version\": \"\xff\"}",
  };
  for (const char* body : bodies) {
    test::TempDir dir{"flyvane_floor_bad"};
    test::write_file(dir / SIGNED_UPDATE_FLOOR_FILE, body);
    const auto loaded = load_signed_update_floor(dir.path());
    ASSERT_FALSE(loaded.ok()) << body;
    EXPECT_EQ(loaded.error().message, SIGNED_UPDATE_FLOOR_UNREADABLE) << body;
    const auto saved = save_signed_update_floor(dir.path(), 2);
    ASSERT_FALSE(saved.ok()) << body;
    EXPECT_EQ(saved.error().message, SIGNED_UPDATE_FLOOR_UNREADABLE) << body;
    EXPECT_EQ(floor_file(dir.path()), body);
  }
}

TEST(SignedUpdateFloor, OnlyMovesUp) {
  test::TempDir dir{"flyvane_floor_up"};
  const auto path = dir.path();
  ASSERT_TRUE(save_signed_update_floor(path, 1, "2.4.10").ok());
  struct Row {
    const char* name;
    std::optional<std::int64_t> epoch;
    std::optional<std::string> version;
    std::string message;  // "" when the save succeeds
  };
  const std::vector<Row> rows = {
      {"same version", std::nullopt, "2.4.10", ""},
      {"epoch 2 with a lower version", 2, "2.4.9", "signed update installed version rollback"},
      {"epoch 3", 3, std::nullopt, "signed update epoch rollback"},
      {"epoch 0", 0, std::nullopt, "signed update epoch rollback"},
      {"empty version", std::nullopt, "", "installed_version is required"},
      {"malformed version", std::nullopt, "2.4.x", "installed_version is invalid"},
      {"epoch 2", 2, std::nullopt, ""},
      {"epoch 2 again", 2, std::nullopt, ""},
      {"epoch 1 over 2", 1, std::nullopt, "signed update epoch rollback"},
      {"higher version", std::nullopt, "2.5.0", ""},
  };
  std::string before = floor_file(path);
  for (const auto& row : rows) {
    const auto saved =
        save_signed_update_floor(path, row.epoch, row.version ? std::optional<std::string_view>(*row.version) : std::nullopt);
    EXPECT_EQ(saved.ok() ? std::string() : saved.error().message, row.message) << row.name;
    if (!row.message.empty()) {
      EXPECT_EQ(floor_file(path), before) << row.name << ": a refused save writes nothing";
    }
    before = floor_file(path);
  }
  EXPECT_EQ(*load_signed_update_floor(path), (SignedUpdateFloor{2, "2.5.0"}));
}

constexpr const char* kFloorChildRole = "FLYVANE_TEST_FLOOR_LOCK_DIR";

// The child's part of the cross-process test: holds the floor's lock until it is killed.
TEST(SignedUpdateFloor, ChildHoldsTheLockUntilKilled) {
  const auto dir = platform::Env::get(kFloorChildRole);
  if (!dir) GTEST_SKIP() << "only run as the child of the floor lock test";
  (void)with_signed_update_floor_lock(*dir, [&]() -> std::optional<Error> {
    { std::ofstream(*dir + "/held") << "1"; }
    std::this_thread::sleep_for(std::chrono::seconds(120));
    return std::nullopt;
  });
  ADD_FAILURE() << "the parent never killed this child";
}

TEST(SignedUpdateFloor, TheLockExcludesAnotherHolder) {
  test::TempDir dir{"flyvane_floor_lock"};
  // In this process: a save inside the lock's own scope cannot take it again.
  const auto nested = with_signed_update_floor_lock(dir.path(), [&]() -> std::optional<Error> {
    const auto inner = save_signed_update_floor(dir.path(), 2, std::nullopt, kShort);
    if (inner.ok()) return Error{"AssertionError", "the nested save took the lock"};
    return inner.error();
  });
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->kind_name, "TimeoutError");
  EXPECT_EQ(nested->message, SIGNED_UPDATE_FLOOR_LOCK_UNAVAILABLE);
  EXPECT_FALSE(fs::exists(dir / SIGNED_UPDATE_FLOOR_FILE));

  // Another process: refused while it holds the lock, taken once it is gone.
  const pid_t child = test::spawn_test_child("SignedUpdateFloor.ChildHoldsTheLockUntilKilled",
                                             {{kFloorChildRole, dir.path().string()}}, dir / "child.log");
  ASSERT_GT(child, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(dir / "held") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(dir / "held"));
  const auto refused = save_signed_update_floor(dir.path(), 2, std::nullopt, kShort);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, SIGNED_UPDATE_FLOOR_LOCK_UNAVAILABLE);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto taken = save_signed_update_floor(dir.path(), 2, std::nullopt, kShort);
  ASSERT_TRUE(taken.ok()) << taken.error().describe();
  EXPECT_EQ(taken->key_epoch, 2);
}

}  // namespace
}  // namespace flyvane_v2::core
