// The full JSON value type. Headers that only name `Json` include json_fwd.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2 {

// Insertion-ordered object storage for `Json`. Members live in a vector in insertion
// order (what iteration and serialisation see). Once the object has more than
// kIndexThreshold members an open-addressing index of positions (no key copies) keeps
// lookups O(1), so the many small objects stay cheap while payloads of hundreds of keys
// are not quadratic. Equality ignores order, as a Python dict's does.
template <class Key, class T, class IgnoredCompare = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class JsonObjectMap : public std::vector<std::pair<Key, T>> {
  // Keys are not const so the vector can move members when it grows (a const key
  // would force deep copies of every value on each reallocation).
  using Container = std::vector<std::pair<Key, T>>;

 public:
  using key_type = Key;
  using mapped_type = T;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  using key_compare = std::equal_to<>;

  static constexpr size_type kIndexThreshold = 24;

  JsonObjectMap() = default;
  JsonObjectMap(const JsonObjectMap&) = default;
  JsonObjectMap(JsonObjectMap&&) noexcept = default;
  JsonObjectMap& operator=(const JsonObjectMap&) = default;
  JsonObjectMap& operator=(JsonObjectMap&&) noexcept = default;
  template <class It>
  JsonObjectMap(It first, It last) {
    for (; first != last; ++first) emplace(first->first, T(first->second));
  }
  JsonObjectMap(std::initializer_list<value_type> init) {
    for (const auto& kv : init) emplace(kv.first, T(kv.second));
  }

  std::pair<iterator, bool> emplace(const key_type& key, T&& t) { return emplace_impl_(key, std::move(t)); }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<KeyType, std::string_view> &&
                                                !std::is_same_v<std::decay_t<KeyType>, key_type>,
                                            int> = 0>
  std::pair<iterator, bool> emplace(KeyType&& key, T&& t) {
    return emplace_impl_(std::string_view(key), std::move(t));
  }

  std::pair<iterator, bool> insert(value_type&& value) { return emplace_impl_(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) { return emplace_impl_(value.first, T(value.second)); }
  template <class InputIt>
  void insert(InputIt first, InputIt last) {
    for (; first != last; ++first) insert(*first);
  }

  // Appends a member the caller knows is absent (a fresh object filled with fixed keys):
  // small objects skip the duplicate scan. A key that is already there is a caller bug.
  T& append_new(std::string_view key, T&& t) {
    if (!slots_.empty() || this->size() >= kIndexThreshold) return emplace_impl_(key, std::move(t)).first->second;
    Container::emplace_back(key_type(key), std::move(t));
    return this->back().second;
  }

  T& operator[](const key_type& key) { return emplace_impl_(key, T{}).first->second; }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<KeyType, std::string_view>, int> = 0>
  T& operator[](KeyType&& key) {
    return emplace_impl_(std::string_view(key), T{}).first->second;
  }

  T& at(std::string_view key) {
    auto it = find(key);
    if (it == this->end()) throw std::out_of_range("key not found");
    return it->second;
  }
  const T& at(std::string_view key) const {
    auto it = find(key);
    if (it == this->end()) throw std::out_of_range("key not found");
    return it->second;
  }

  iterator find(std::string_view key) {
    auto pos = position_(key);
    return pos == npos_ ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(pos);
  }
  const_iterator find(std::string_view key) const {
    auto pos = position_(key);
    return pos == npos_ ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(pos);
  }
  size_type count(std::string_view key) const { return position_(key) == npos_ ? 0 : 1; }
  bool contains(std::string_view key) const { return position_(key) != npos_; }

  size_type erase(std::string_view key) {
    auto it = find(key);
    if (it == this->end()) return 0;
    erase(it);
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    const auto offset = std::distance(this->begin(), first);
    Container::erase(first, last);
    rebuild_index_();
    return this->begin() + offset;
  }

  void clear() noexcept {
    Container::clear();
    slots_.clear();
  }

  friend bool operator==(const JsonObjectMap& a, const JsonObjectMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& kv : a) {
      auto it = b.find(std::string_view(kv.first));
      if (it == b.end() || !(it->second == kv.second)) return false;
    }
    return true;
  }
  friend bool operator!=(const JsonObjectMap& a, const JsonObjectMap& b) { return !(a == b); }

 private:
  static constexpr size_type npos_ = static_cast<size_type>(-1);

  static std::size_t hash_(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

  std::string_view key_at_(std::uint32_t slot_value) const {
    return std::string_view(Container::operator[](slot_value - 1).first);
  }

  size_type position_(std::string_view key) const {
    if (slots_.empty()) {
      const size_type n = this->size();
      for (size_type i = 0; i < n; ++i) {
        if (Container::operator[](i).first == key) return i;
      }
      return npos_;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash_(key) & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) return npos_;
      if (key_at_(s) == key) return s - 1;
    }
  }

  template <class K>
  std::pair<iterator, bool> emplace_impl_(const K& key_in, T&& t) {
    const std::string_view key(key_in);
    if (slots_.empty()) {
      if (auto pos = position_(key); pos != npos_) return {this->begin() + static_cast<std::ptrdiff_t>(pos), false};
      Container::emplace_back(key_type(key), std::move(t));
      if (this->size() > kIndexThreshold) rebuild_index_();
      return {std::prev(this->end()), true};
    }
    // One hash per insert: the probe that misses also finds the free slot.
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash_(key) & mask;
    for (;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) break;
      if (key_at_(s) == key) return {this->begin() + static_cast<std::ptrdiff_t>(s - 1), false};
    }
    Container::emplace_back(key_type(key), std::move(t));
    if (this->size() * 2 > slots_.size()) {
      rebuild_index_();
    } else {
      slots_[i] = static_cast<std::uint32_t>(this->size());
    }
    return {std::prev(this->end()), true};
  }

  void rebuild_index_() {
    slots_.clear();
    const size_type n = this->size();
    if (n <= kIndexThreshold) return;
    std::size_t cap = 32;
    while (cap < n * 4) cap <<= 1;  // load stays at or below one half until the next rebuild
    slots_.assign(cap, 0);
    const std::size_t mask = cap - 1;
    for (size_type pos = 0; pos < n; ++pos) {
      std::size_t i = hash_(Container::operator[](pos).first) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(pos + 1);
    }
  }

  std::vector<std::uint32_t> slots_;  // 0 = empty, else member position + 1
};

}  // namespace flyvane_v2

#include <nlohmann/json.hpp>


#if defined(FLYVANE_JSON_EXTERN_TEMPLATE)
// Sanitizer builds compile the value type's members once, in json_instance.cpp; in every
// other file they would be most of the compile time. Optimised builds leave this off so
// the members stay inlinable.
extern template class nlohmann::basic_json<flyvane_v2::JsonObjectMap>;
#endif
