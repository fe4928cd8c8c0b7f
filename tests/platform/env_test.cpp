#include "flyvane_v2/platform/env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace flyvane_v2::platform {
namespace {

// The process environment as a child would see it, read straight from `environ` (first
// entry of a name wins, as getenv does). Only used once no other thread is running.
std::optional<std::string> raw_environ(const std::string& name) {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

// Runs `printenv NAME` in a child; nullopt when the child does not have it.
std::optional<std::string> child_sees(const std::string& name) {
  FILE* p = ::popen(("printenv " + name).c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int status = ::pclose(p);
  if (status != 0) return std::nullopt;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(EnvTest, StartsFromTheProcessEnvironment) {
  const auto snap = Env::snapshot();
  ASSERT_FALSE(snap.empty());
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string name = entry.substr(0, eq);
    SCOPED_TRACE(name);
    ASSERT_EQ(snap.count(name), 1u);
    EXPECT_EQ(snap.at(name), raw_environ(name));
    EXPECT_EQ(Env::get(name), raw_environ(name));
  }
}

TEST(EnvTest, OsEnvironSemantics) {
  const std::string name = "FLYVANE_ENVTEST_BASIC";
  EXPECT_EQ(Env::get(name), std::nullopt);
  EXPECT_EQ(Env::get_or(name, "fallback"), "fallback");

  // An empty value is set, not absent.
  Env::set(name, "");
  EXPECT_EQ(Env::get(name), std::optional<std::string>(""));
  EXPECT_EQ(Env::get_or(name, "fallback"), "");
  EXPECT_EQ(raw_environ(name), std::optional<std::string>(""));

  Env::set(name, "a=b c");  // '=' is fine in a value
  EXPECT_EQ(Env::get(name), std::optional<std::string>("a=b c"));
  EXPECT_EQ(Env::snapshot().at(name), "a=b c");

  // Names are case-sensitive.
  Env::set("flyvane_envtest_basic", "lower");
  EXPECT_EQ(Env::get(name), std::optional<std::string>("a=b c"));
  EXPECT_EQ(Env::get("flyvane_envtest_basic"), std::optional<std::string>("lower"));

  Env::unset(name);
  Env::unset(name);  // unsetting an absent name is not an error
  Env::unset("flyvane_envtest_basic");
  EXPECT_EQ(Env::get(name), std::nullopt);
  EXPECT_EQ(raw_environ(name), std::nullopt);
  EXPECT_EQ(Env::snapshot().count(name), 0u);
}

TEST(EnvTest, ChildProcessesInheritChanges) {
  const std::string name = "FLYVANE_ENVTEST_CHILD";
  Env::set(name, "value with spaces");
  EXPECT_EQ(child_sees(name), std::optional<std::string>("value with spaces"));
  Env::unset(name);
  EXPECT_EQ(child_sees(name), std::nullopt);
}

TEST(EnvTest, InvalidNamesAndValuesAreRefusedWithoutChange) {
  struct Row {
    const char* label;
    std::string name;
    std::string value;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"empty name", "", "x", "ValueError: illegal environment variable name"},
      {"equals in name", "FLYVANE_ENVTEST_A=B", "x", "ValueError: illegal environment variable name"},
      {"NUL in name", std::string("FLYVANE_ENVTEST_\0N", 18), "x", "ValueError: embedded null byte"},
      {"NUL in value", "FLYVANE_ENVTEST_V", std::string("a\0b", 3), "ValueError: embedded null byte"},
  };
  const auto before = Env::snapshot();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const auto err = Env::try_set(row.name, row.value);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->describe(), row.error);
    Env::set(row.name, row.value);  // the unchecked form ignores it
  }
  EXPECT_EQ(Env::try_unset("A=B")->describe(), "ValueError: illegal environment variable name");
  EXPECT_EQ(Env::get("FLYVANE_ENVTEST_A=B"), std::nullopt);
  EXPECT_EQ(Env::get("FLYVANE_ENVTEST_A"), std::nullopt);
  EXPECT_EQ(Env::get("FLYVANE_ENVTEST_V"), std::nullopt);
  EXPECT_EQ(Env::snapshot(), before);
}

// Writers mirror settings into the environment while readers poll it; with a bare
// setenv/getenv pair this is undefined behaviour (and ASan finds the use-after-free).
TEST(EnvTest, ConcurrentSetAndGetStayConsistent) {
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kIterations = 3000;
  const std::string shared = "FLYVANE_ENVTEST_SHARED";
  std::atomic<int> bad_reads{0};
  std::atomic<bool> writers_done{false};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const std::string own = "FLYVANE_ENVTEST_W" + std::to_string(w);
      for (int i = 0; i < kIterations; ++i) {
        Env::set(shared, "w" + std::to_string(w) + "-" + std::to_string(i));
        Env::set(own, std::to_string(i));
        if (i % 7 == 0) Env::unset(shared);
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      int rounds = 0;
      while (!writers_done.load() || rounds < 10) {
        ++rounds;
        const auto v = Env::get(shared);
        if (v && (v->size() < 4 || (*v)[0] != 'w' || v->find('-') == std::string::npos)) ++bad_reads;
        const auto snap = Env::snapshot();
        const auto it = snap.find(shared);
        if (it != snap.end() && it->second.empty()) ++bad_reads;
        if (Env::get_or("FLYVANE_ENVTEST_W0", "0").empty()) ++bad_reads;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
  writers_done.store(true);
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(bad_reads.load(), 0);
  for (int w = 0; w < kWriters; ++w) {
    const std::string own = "FLYVANE_ENVTEST_W" + std::to_string(w);
    SCOPED_TRACE(own);
    EXPECT_EQ(Env::get(own), std::optional<std::string>(std::to_string(kIterations - 1)));
    EXPECT_EQ(raw_environ(own), Env::get(own));  // map and real environment agree
    Env::unset(own);
  }
  EXPECT_EQ(raw_environ(shared), Env::get(shared));
  Env::unset(shared);
}

// Libraries read the real environment with getenv on their own threads, outside Env's lock
// (OpenSSL's trust-store names, glibc's TZ). A reader caught halfway through its walk must
// still walk a whole array of live entries when names are added and removed meanwhile:
// glibc's setenv frees the array it moves (ASan reports the read below) and unsetenv shifts
// it in place (the reader's next entry is no longer the one it would have read).
TEST(EnvTest, AReaderHalfwayThroughTheEnvironmentKeepsAWholeArray) {
  const std::string before_kept = "FLYVANE_ENVTEST_BEFORE";
  const std::string kept = "FLYVANE_ENVTEST_KEPT";
  Env::set(before_kept, "1");
  Env::set(kept, "here");

  char** const held = environ;  // the array a getenv elsewhere is walking
  std::size_t at = 0;
  while (held[at] != nullptr && std::string_view(held[at]) != kept + "=here") ++at;
  ASSERT_NE(held[at], nullptr);

  Env::unset(before_kept);  // a name ahead of the reader goes
  for (int i = 0; i < 64; ++i) Env::set("FLYVANE_ENVTEST_ADDED" + std::to_string(i), "x");  // the array grows
  Env::set(kept, "changed");

  EXPECT_EQ(std::string_view(held[at]), kept + "=here");
  std::size_t walked = 0;
  while (held[walked] != nullptr) ++walked;
  EXPECT_GT(walked, at);

  EXPECT_EQ(raw_environ(kept), std::optional<std::string>("changed"));
  EXPECT_EQ(raw_environ(before_kept), std::nullopt);
  EXPECT_EQ(child_sees(kept), std::optional<std::string>("changed"));
  for (int i = 0; i < 64; ++i) Env::unset("FLYVANE_ENVTEST_ADDED" + std::to_string(i));
  Env::unset(kept);
  EXPECT_EQ(raw_environ(kept), std::nullopt);
}

}  // namespace
}  // namespace flyvane_v2::platform
