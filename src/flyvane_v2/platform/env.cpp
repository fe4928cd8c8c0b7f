#include "flyvane_v2/platform/env.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "flyvane_v2/base/text.hpp"

extern char** environ;  // NOLINT: POSIX declares it nowhere in a header we include

namespace flyvane_v2::platform {
namespace {

// The real environment, written for the libraries that read it with getenv on their own
// threads and never through Env (OpenSSL's trust-store names when a TLS context is made,
// glibc's TZ). glibc's setenv moves the array and frees the old one when it adds a name, and
// unsetenv shifts the array in place, so such a reader could walk freed memory or miss a
// name. Here a change of names publishes a new array and nothing published is ever freed:
// a reader always walks a whole array of live entries, the old one or the new.
class RealEnvironment {
 public:
  void set(const std::string& name, const std::string& value) {
    char* entry = intern(name + "=" + value);
    char** current = environ;
    for (char** e = current; e != nullptr && *e != nullptr; ++e) {
      if (names(*e, name)) {
        std::atomic_ref<char*>(*e).store(entry, std::memory_order_release);
        return;
      }
    }
    std::vector<char*> entries = entries_of(current, nullptr);
    entries.push_back(entry);
    publish(entries);
  }

  void unset(const std::string& name) {
    char** current = environ;
    std::vector<char*> entries = entries_of(current, &name);
    if (entries.size() != count(current)) publish(entries);
  }

 private:
  static bool names(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  }

  static std::size_t count(char** array) {
    std::size_t n = 0;
    while (array != nullptr && array[n] != nullptr) ++n;
    return n;
  }

  static std::vector<char*> entries_of(char** array, const std::string* without) {
    std::vector<char*> entries;
    for (char** e = array; e != nullptr && *e != nullptr; ++e) {
      if (without == nullptr || !names(*e, *without)) entries.push_back(*e);
    }
    return entries;
  }

  // One text per distinct entry: applying the same settings again adds nothing.
  char* intern(std::string text) {
    const auto it = texts_.insert(std::move(text)).first;
    return const_cast<char*>(it->c_str());  // NOLINT: environ's entries are char*, never written
  }

  void publish(const std::vector<char*>& entries) {
    auto array = std::make_unique<char*[]>(entries.size() + 1);
    std::copy(entries.begin(), entries.end(), array.get());
    array[entries.size()] = nullptr;
    std::atomic_ref<char**>(environ).store(array.get(), std::memory_order_release);
    arrays_.push_back(std::move(array));
  }

  std::set<std::string, std::less<>> texts_;
  std::vector<std::unique_ptr<char*[]>> arrays_;
};

struct Store {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> values;
  RealEnvironment real;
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
  // The real environment follows under the same lock, for what reads it directly.
  s.real.set(key, val);
  s.values.insert_or_assign(key, val);
  return std::nullopt;
}

void Env::set(std::string_view name, std::string_view value) { (void)try_set(name, value); }

std::optional<Error> Env::try_unset(std::string_view name) {
  if (auto err = check_name(name)) return err;
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  const std::string key(name);
  s.real.unset(key);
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
