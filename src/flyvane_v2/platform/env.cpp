#include "flyvane_v2/platform/env.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "flyvane_v2/base/text.hpp"

extern char** environ;  // NOLINT: POSIX declares it nowhere in a header we include

namespace flyvane_v2::platform {
namespace {

struct Store {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> values;
};

// Built once from environ (thread-safe static). Like os.environ, the first entry of a
// duplicated name wins, which is also the one getenv would have returned.
Store& store() {
  static Store* s = [] {
    auto* st = new Store();  // never destroyed: threads may still read it during exit
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::size_t eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      st->values.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return st;
  }();
  return *s;
}

[[nodiscard]] std::optional<Error> check_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return Error{"ValueError", "embedded null byte"};
  if (name.empty() || name.find('=') != std::string_view::npos) {
    return Error{"ValueError", "illegal environment variable name"};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Env::get(std::string_view name) {
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  const auto it = s.values.find(name);
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

std::string Env::get_or(std::string_view name, std::string_view fallback) {
  auto v = get(name);
  return v ? std::move(*v) : std::string(fallback);
}

std::optional<Error> Env::try_set(std::string_view name, std::string_view value) {
  if (auto err = check_name(name)) return err;
  if (value.find('\0') != std::string_view::npos) return Error{"ValueError", "embedded null byte"};
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  const std::string key(name);
  const std::string val(value);
  // The real environment is updated under the same lock so child processes inherit it
  // and no reader of ours can race setenv.
  if (::setenv(key.c_str(), val.c_str(), 1) != 0) return Error{"OSError", "setenv failed for " + key};
  s.values.insert_or_assign(key, val);
  return std::nullopt;
}

void Env::set(std::string_view name, std::string_view value) { (void)try_set(name, value); }

std::optional<Error> Env::try_unset(std::string_view name) {
  if (auto err = check_name(name)) return err;
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  const std::string key(name);
  if (::unsetenv(key.c_str()) != 0) return Error{"OSError", "unsetenv failed for " + key};
  const auto it = s.values.find(key);
  if (it != s.values.end()) s.values.erase(it);
  return std::nullopt;
}

void Env::unset(std::string_view name) { (void)try_unset(name); }

std::map<std::string, std::string> Env::snapshot() {
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  return {s.values.begin(), s.values.end()};
}

bool is_switch_on(std::string_view value) {
  static constexpr std::array<std::string_view, 4> on_words{"1", "true", "yes", "on"};
  const std::string word = text::to_lower(text::strip(value));
  return std::find(on_words.begin(), on_words.end(), word) != on_words.end();
}

}  // namespace flyvane_v2::platform
