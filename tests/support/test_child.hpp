// This test program started once more as a child that runs one of its tests, for tests whose
// subject is a whole process (killed mid-way, or several side by side). The child runs its
// test whole and writes no report of the parent's run.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace flyvane_v2::test {

// Starts the child for the tests `gtest_filter` names, with the parent's environment and
// `env` over it (nullopt unsets a name); its standard output and error go to `log`. With a
// `wrapper` (a program and its first arguments), the wrapper is started with the child's
// command line after its own. Answers the pid started, or -1 when it could not be started.
inline pid_t spawn_test_child(const std::string& gtest_filter,
                              const std::map<std::string, std::optional<std::string>>& env,
                              const std::filesystem::path& log, const std::vector<std::string>& wrapper = {}) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (env.count(name) != 0 || name == "GTEST_TOTAL_SHARDS" || name == "GTEST_SHARD_INDEX" || name == "GTEST_OUTPUT") {
      continue;
    }
    entries.emplace_back(text);
  }
  for (const auto& [name, value] : env) {
    if (value) entries.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + gtest_filter;
  std::vector<std::string> words = wrapper;
  words.push_back(self);
  words.push_back(std::move(filter));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, words.front().c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace flyvane_v2::test
