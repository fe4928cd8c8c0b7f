// The full JSON value type. Headers that only name `Json` include json_fwd.hpp.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "flyvane_v2/core/json_fwd.hpp"

namespace flyvane_v2 {

namespace detail {

struct StringViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct StringViewEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

}  // namespace detail

// Insertion-ordered object storage for `Json`. Members live in a vector in insertion
// order (what iteration and serialisation see); an index from key to position is built
// only once the object has more than kIndexThreshold members, so the many small objects
// stay cheap while payloads of hundreds of keys keep O(1) lookups.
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

  static constexpr size_type kIndexThreshold = 12;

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

  std::pair<iterator, bool> emplace(const key_type& key, T&& t) {
    if (auto it = find(std::string_view(key)); it != this->end()) return {it, false};
    Container::emplace_back(key, std::move(t));
    note_inserted_();
    return {std::prev(this->end()), true};
  }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<KeyType, std::string_view> &&
                                                !std::is_same_v<std::decay_t<KeyType>, key_type>,
                                            int> = 0>
  std::pair<iterator, bool> emplace(KeyType&& key, T&& t) {
    std::string_view k(key);
    if (auto it = find(k); it != this->end()) return {it, false};
    Container::emplace_back(key_type(k), std::move(t));
    note_inserted_();
    return {std::prev(this->end()), true};
  }

  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) { return emplace(value.first, T(value.second)); }
  template <class InputIt>
  void insert(InputIt first, InputIt last) {
    for (; first != last; ++first) insert(*first);
  }

  T& operator[](const key_type& key) { return emplace(key, T{}).first->second; }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<KeyType, std::string_view>, int> = 0>
  T& operator[](KeyType&& key) {
    return emplace(std::string_view(key), T{}).first->second;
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
    index_.clear();
  }

 private:
  static constexpr size_type npos_ = static_cast<size_type>(-1);

  size_type position_(std::string_view key) const {
    if (!index_.empty()) {
      auto it = index_.find(key);
      return it == index_.end() ? npos_ : it->second;
    }
    const size_type n = this->size();
    for (size_type i = 0; i < n; ++i) {
      if (Container::operator[](i).first == key) return i;
    }
    return npos_;
  }

  void note_inserted_() {
    const size_type n = this->size();
    if (n > kIndexThreshold) {
      if (index_.empty()) {
        rebuild_index_();
      } else {
        index_.emplace(Container::operator[](n - 1).first, n - 1);
      }
    }
  }

  void rebuild_index_() {
    index_.clear();
    const size_type n = this->size();
    if (n <= kIndexThreshold) return;
    index_.reserve(n * 2);
    for (size_type i = 0; i < n; ++i) index_.emplace(Container::operator[](i).first, i);
  }

  std::unordered_map<Key, size_type, detail::StringViewHash, detail::StringViewEqual> index_;
};

}  // namespace flyvane_v2

#include <nlohmann/json.hpp>
