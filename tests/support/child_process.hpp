// A built program run as a child with the test's environment (plus overrides), null
// standard input, and its standard output and error captured in files of a scratch folder;
// a child that cannot be started throws.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"

extern char** environ;

namespace flyvane_v2::test {

struct ChildResult {
  int status = -1;  // the exit status; -1 when a signal ended the child
  std::string out;
  std::string err;
};

// Environment changes for a child: a value sets the variable, nullopt unsets it.
using ChildEnv = std::map<std::string, std::optional<std::string>>;

// Runs in `cwd` when one is given, else in the test's own working directory.
inline ChildResult run_child(const std::string& binary, const std::vector<std::string>& args,
                             const std::filesystem::path& scratch, const ChildEnv& env,
                             const std::filesystem::path& cwd = {}) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (env.count(std::string(text.substr(0, text.find('=')))) == 0) entries.emplace_back(text);
  }
  for (const auto& [name, value] : env) {
    if (value) entries.push_back(name + "=" + *value);
  }
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argv_c;
  std::vector<char*> env_c;
  for (std::string& a : argv) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  for (std::string& e : entries) env_c.push_back(e.data());
  env_c.push_back(nullptr);
  const std::filesystem::path out_path = scratch / "child_stdout.txt";
  const std::filesystem::path err_path = scratch / "child_stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv_c[0], &actions, nullptr, argv_c.data(), env_c.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("spawn failed: " + binary);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  ChildResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

inline ChildResult run_child(const std::string& binary, const std::vector<std::string>& args,
                             const std::filesystem::path& scratch,
                             const std::map<std::string, std::string>& env = {}) {
  return run_child(binary, args, scratch, ChildEnv(env.begin(), env.end()));
}

}  // namespace flyvane_v2::test
