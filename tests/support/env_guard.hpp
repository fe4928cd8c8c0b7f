// Environment variables changed for one test and put back afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::test {

// Sets (or, with nullopt, unsets) variables; the destructor restores every variable it
// touched to what it was before the first change, absent ones included.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::Env::set(name, *value);
      } else {
        platform::Env::unset(name);
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) saved_[name] = platform::Env::get(name);
    if (value) {
      platform::Env::set(name, *value);
    } else {
      platform::Env::unset(name);
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace flyvane_v2::test
