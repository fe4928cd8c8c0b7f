#include "flyvane_v2/core/profiles/profile_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

class ProfileCacheTest : public ::testing::Test {
 protected:
  // Replaces the file in one rename, as an editor saving a profile does, so a reader on
  // another thread sees the old file or the new one, never a half-written one.
  void write(const std::string& file, const std::string& text, int mtime_offset_sec = 0) {
    const auto path = dir_ / file;
    auto staged = path;
    staged += ".part";
    std::ofstream(staged, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::last_write_time(staged, base_time_ + std::chrono::seconds(mtime_offset_sec));
    std::filesystem::rename(staged, path);
  }
  ProfileCache make_cache() {
    return ProfileCache(
        dir_.path(), [this] { return now_; },
        [this](std::string_view name, const ProfileLoadError& error) {
          failures_.push_back(std::string(name) + ": " + error.kind_name());
        });
  }

  test::TempDir dir_{"profile_cache"};
  std::filesystem::file_time_type base_time_ = std::filesystem::file_time_type::clock::now();
  double now_ = 100.0;
  std::vector<std::string> failures_;
};

TEST_F(ProfileCacheTest, AFileChangedUnderTheCacheIsReadAgainAtTheNextCheckOnly) {
  write("custom.json", R"({"name": "custom", "category": "airliner"})", -10);
  ProfileCache cache = make_cache();
  const auto first = cache.load("custom");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache.load(" Custom.json "), first);  // one entry per normalised name
  EXPECT_EQ(cache.file_loads(), 1U);

  write("custom.json", R"({"name": "custom", "category": "turboprop"})");
  now_ += 0.5;
  EXPECT_EQ(cache.load("custom"), first);  // within the interval: the file is not looked at
  now_ += 0.6;
  const auto second = cache.load("custom");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->category, "turboprop");
  EXPECT_EQ(first->category, "airliner");  // a record handed out never changes

  // Steady state: checked again and again, unchanged, never read.
  for (int i = 0; i < 10; ++i) {
    now_ += 2.0;
    EXPECT_EQ(cache.load("custom"), second);
  }
  EXPECT_EQ(cache.file_loads(), 2U);

  std::filesystem::remove(dir_ / "custom.json");
  now_ += 1.0;
  EXPECT_EQ(cache.load("custom"), nullptr);
  EXPECT_EQ(failures_, (std::vector<std::string>{"custom: FileNotFoundError"}));
}

TEST_F(ProfileCacheTest, AFailureIsKeptAsNoProfileAndReportedOncePerName) {
  ProfileCache cache = make_cache();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cache.load("zibo"), nullptr);
    now_ += 2.0;
  }
  write("ff777.json", "{not json", -10);
  EXPECT_EQ(cache.load("ff777"), nullptr);
  now_ += 2.0;
  EXPECT_EQ(cache.load("ff777"), nullptr);
  EXPECT_EQ(failures_, (std::vector<std::string>{"zibo: FileNotFoundError", "ff777: JSONDecodeError"}));

  // Repaired: found at the next check; a later failure is reported again.
  write("ff777.json", R"({"name": "ff777"})");
  now_ += 2.0;
  ASSERT_NE(cache.load("ff777"), nullptr);
  write("ff777.json", "[]", 10);
  now_ += 2.0;
  EXPECT_EQ(cache.load("ff777"), nullptr);
  ASSERT_EQ(failures_.size(), 3U);
  EXPECT_EQ(failures_[2], "ff777: TypeError");

  cache.clear();
  EXPECT_EQ(cache.size(), 0U);
}

TEST_F(ProfileCacheTest, ANameWithSeveralDotsIsReadFromTheFileItsStampWatches) {
  // "a.b.json" normalises to "a.b"; normalising again would give "a", another file.
  write("a.b.json", R"({"name": "a.b", "category": "airliner"})", -10);
  write("a.json", R"({"name": "a", "category": "ga"})", -10);
  ProfileCache cache = make_cache();
  const auto loaded = cache.load("a.b.json");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->category, "airliner");
}

TEST_F(ProfileCacheTest, NamesAskedInTurnEachGetTheirOwnProfile) {
  write("a.b.json", R"({"name": "a.b", "category": "airliner"})", -10);
  write("a.json", R"({"name": "a", "category": "ga"})", -10);
  ProfileCache cache = make_cache();
  // Each name after another one, and again after itself: the kept form of the last name
  // must never answer for another.
  for (const char* name : {"a.b.json", "a.json", "a.b.json", "a.b.json", "A.json", "a.b.json"}) {
    const auto loaded = cache.load(name);
    ASSERT_NE(loaded, nullptr) << name;
    EXPECT_EQ(loaded->category, std::string_view(name) == "a.b.json" ? "airliner" : "ga") << name;
  }
  EXPECT_EQ(cache.file_loads(), 2U);
}

TEST_F(ProfileCacheTest, PastTheBoundTheCacheStartsOver) {
  ProfileCache cache = make_cache();
  for (std::size_t i = 0; i <= ProfileCache::MAX_ENTRIES; ++i) (void)cache.load("missing_" + std::to_string(i));
  EXPECT_EQ(cache.size(), 1U);
}

TEST_F(ProfileCacheTest, ConcurrentLookupsWhileTheFileChanges) {
  write("custom.json", R"({"name": "custom"})", -10);
  std::atomic<double> clock{100.0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  ProfileCache cache(
      dir_.path(), [&clock] { return clock.load(); },
      [&](std::string_view, const ProfileLoadError& error) {
        std::lock_guard lock(failures_mutex);
        failures.emplace_back(error.what());
      });
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<int> misses{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (cache.load("custom") == nullptr) misses.fetch_add(1);
        (void)cache.size();
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    // Replaced whole, as an editor saves: a reader never sees half a file.
    write("custom.json.tmp", R"({"name": "custom", "category": "c)" + std::to_string(i) + R"("})", i);
    std::filesystem::rename(dir_ / "custom.json.tmp", dir_ / "custom.json");
    clock.store(clock.load() + 1.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop.store(true);
  for (auto& reader : readers) reader.join();
  clock.store(clock.load() + 1.5);
  const auto last = cache.load("custom");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->category, "c19");
  // Every profile a reader sees is whole. The only miss allowed is the reader's own refusal
  // of a file replaced between its look and its open (a swapped file is never trusted); it
  // lasts until the next check, which sees the new file.
  for (const std::string& failure : failures) {
    EXPECT_NE(failure.find("file changed while opening"), std::string::npos) << failure;
  }
  if (misses.load() > 0) {
    EXPECT_FALSE(failures.empty());
  }
}

}  // namespace
}  // namespace flyvane_v2::core
