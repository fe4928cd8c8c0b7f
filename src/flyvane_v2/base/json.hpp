// The full JSON value type. Headers that only name `Json` include json_fwd.hpp.
#pragma once

#include <cassert>
#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2 {

namespace json_detail {
// Layout stamps come from one counter for the whole process, so no two layouts ever share one.
inline std::atomic<std::uint64_t> layout_stamps{0};
}  // namespace json_detail

// Insertion-ordered object storage for `Json`. Members live in a vector in insertion
// order (what iteration and serialisation see). Once the object has more than
// kIndexThreshold members an open-addressing index of positions (no key copies) keeps
// lookups O(1), so the many small objects stay cheap while payloads of hundreds of keys
// are not quadratic. Equality ignores order, as a Python dict's does. The vector is held,
// not inherited: every change of membership goes through this class and its index.
template <class Key, class T, class IgnoredCompare = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class JsonObjectMap {
  // Keys are not const so the vector can move members when it grows (a const key
  // would force deep copies of every value on each reallocation). Renaming a member
  // through an iterator is therefore possible but never done: keys change by erase +
  // insert only.
  using Container = std::vector<std::pair<Key, T>>;

 public:
  using key_type = Key;
  using mapped_type = T;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using reverse_iterator = typename Container::reverse_iterator;
  using const_reverse_iterator = typename Container::const_reverse_iterator;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  using value_type = typename Container::value_type;
  using reference = value_type&;
  using const_reference = const value_type&;
  using key_compare = std::equal_to<>;

  static constexpr size_type kIndexThreshold = 24;

  JsonObjectMap() = default;
  // A copy is another object: it starts without a stamp. A move takes the stamp along
  // with the members and leaves the emptied object without one.
  JsonObjectMap(const JsonObjectMap& other)
      : members_(other.members_), slots_(other.slots_), identifier_keys_(other.identifier_keys_) {}
  JsonObjectMap(JsonObjectMap&& other) noexcept
      : members_(std::move(other.members_)),
        slots_(std::move(other.slots_)),
        identifier_keys_(other.identifier_keys_),
        stamp_(other.stamp_.exchange(0, std::memory_order_relaxed)) {
    other.members_.clear();
    other.slots_.clear();
    other.identifier_keys_ = true;
  }
  JsonObjectMap& operator=(const JsonObjectMap& other) {
    if (this == &other) return *this;
    members_ = other.members_;
    slots_ = other.slots_;
    identifier_keys_ = other.identifier_keys_;
    forget_layout_();
    return *this;
  }
  JsonObjectMap& operator=(JsonObjectMap&& other) noexcept {
    if (this == &other) return *this;
    members_ = std::move(other.members_);
    slots_ = std::move(other.slots_);
    identifier_keys_ = other.identifier_keys_;
    stamp_.store(other.stamp_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
    other.members_.clear();
    other.slots_.clear();
    other.identifier_keys_ = true;
    return *this;
  }
  ~JsonObjectMap() = default;
  template <class It>
  JsonObjectMap(It first, It last) {
    for (; first != last; ++first) emplace(first->first, T(first->second));
  }
  JsonObjectMap(std::initializer_list<value_type> init) {
    for (const auto& kv : init) emplace(kv.first, T(kv.second));
  }

  iterator begin() noexcept { return members_.begin(); }
  const_iterator begin() const noexcept { return members_.begin(); }
  const_iterator cbegin() const noexcept { return members_.cbegin(); }
  iterator end() noexcept { return members_.end(); }
  const_iterator end() const noexcept { return members_.end(); }
  const_iterator cend() const noexcept { return members_.cend(); }
  reverse_iterator rbegin() noexcept { return members_.rbegin(); }
  const_reverse_iterator rbegin() const noexcept { return members_.rbegin(); }
  reverse_iterator rend() noexcept { return members_.rend(); }
  const_reverse_iterator rend() const noexcept { return members_.rend(); }

  [[nodiscard]] bool empty() const noexcept { return members_.empty(); }
  size_type size() const noexcept { return members_.size(); }
  size_type max_size() const noexcept { return members_.max_size(); }
  // Room for n members; past the index threshold the index is sized for them too, so
  // filling the object up to n rebuilds nothing.
  void reserve(size_type n) {
    members_.reserve(n);
    if (n > kIndexThreshold && slots_.size() < reserved_index_capacity_(n)) {
      rebuild_index_(reserved_index_capacity_(n));
    }
  }
  // Members by position (insertion order), for callers that keep positions of their own;
  // values may change through it, keys never (the index would not see it).
  value_type* data() noexcept { return members_.data(); }
  const value_type* data() const noexcept { return members_.data(); }
  const value_type& front() const { return members_.front(); }
  const value_type& back() const { return members_.back(); }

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
  // small objects skip the duplicate scan. A key that is already there is a caller bug,
  // caught by the assertion in debug builds.
  T& append_new(std::string_view key, T&& t) { return append_new_from(key, std::move(t)); }
  // append_new with the value made in its place from `args` (a number, a text, null):
  // no temporary value is moved in and destroyed afterwards, and an indexed object takes
  // the key at the first free slot without comparing the keys it probes past.
  template <class... Args>
  T& append_new_from(std::string_view key, Args&&... args) {
    identifier_keys_ = false;
    return append_fresh_(key, std::forward<Args>(args)...);
  }
  // append_new_from for a key the caller knows needs no escaping in JSON text (a record's
  // member name): while every key came this way, identifier_keys() tells a writer so.
  template <class... Args>
  T& append_identifier_from(std::string_view key, Args&&... args) {
    assert(is_identifier_(key) && "append_identifier_from: not an identifier");
    return append_fresh_(key, std::forward<Args>(args)...);
  }
  // Whether every key came through append_identifier_from since the object was made or
  // cleared (true for an empty one): its keys are written as they stand.
  [[nodiscard]] bool identifier_keys() const noexcept { return identifier_keys_; }

  // A number naming this object's keys as they stand, given out (from a process-wide
  // counter) only when first asked. It stays while members are only appended or their values
  // change, so the keys at positions below the size the object had when a caller checked
  // them are still those keys while the stamp is the same; any erase, truncate or clear that
  // removes a member, and any copy, drops it, and the next ask gives a new one. A caller that
  // remembers where keys stand can then skip comparing them. Safe to ask from several
  // threads that only read the object.
  [[nodiscard]] std::uint64_t layout_stamp() const noexcept {
    std::uint64_t stamp = stamp_.load(std::memory_order_relaxed);
    if (stamp != 0) return stamp;
    const std::uint64_t fresh = json_detail::layout_stamps.fetch_add(1, std::memory_order_relaxed) + 1;
    // Another reader may have given it one first: theirs holds.
    return stamp_.compare_exchange_strong(stamp, fresh, std::memory_order_relaxed) ? fresh : stamp;
  }
  // A layout to come back to: members appended for a while and then dropped again
  // (truncate_to) leave the keys as they were, and then the stamp they had. Until then
  // the object carries another stamp, so no caller takes the appended members for ones
  // that stand under the first. Only for an object no other thread reads meanwhile.
  struct LayoutMark {
    size_type size = 0;
    std::uint64_t stamp = 0;  // of the keys at the mark
    std::uint64_t since = 0;  // carried from the mark on
  };
  [[nodiscard]] LayoutMark mark_layout() noexcept {
    const std::uint64_t stamp = layout_stamp();
    const std::uint64_t since = json_detail::layout_stamps.fetch_add(1, std::memory_order_relaxed) + 1;
    stamp_.store(since, std::memory_order_relaxed);
    return {members_.size(), stamp, since};
  }
  // Drops the members from the mark's size on. When nothing but appends and value writes
  // came since (the stamp is still the one the mark gave), the keys are the mark's again
  // and so is the stamp; else it is dropped as by any truncate.
  void truncate_to(const LayoutMark& mark) {
    const bool intact = mark.since != 0 && stamp_.load(std::memory_order_relaxed) == mark.since &&
                        members_.size() >= mark.size;
    truncate(mark.size);
    if (intact) stamp_.store(mark.stamp, std::memory_order_relaxed);
  }

 private:
  template <class... Args>
  T& append_fresh_(std::string_view key, Args&&... args) {
    assert(position_(key) == npos_ && "append_new_from: key already present");
    members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    const size_type n = members_.size();
    if (slots_.empty()) {
      if (n > kIndexThreshold) rebuild_index_();
    } else if (n * 2 > slots_.size()) {
      rebuild_index_();
    } else {
      const std::size_t mask = slots_.size() - 1;
      std::size_t i = hash_(key) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(n);
    }
    return members_.back().second;
  }
  // What the writers need of such a key: printable ASCII without a quote or a backslash.
  static bool is_identifier_(std::string_view key) noexcept {
    return std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  }

 public:
  T& operator[](const key_type& key) { return emplace_impl_(key, T{}).first->second; }
  template <class KeyType, std::enable_if_t<std::is_convertible_v<KeyType, std::string_view>, int> = 0>
  T& operator[](KeyType&& key) {
    return emplace_impl_(std::string_view(key), T{}).first->second;
  }

  T& at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("key not found");
    return it->second;
  }
  const T& at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("key not found");
    return it->second;
  }

  iterator find(std::string_view key) {
    auto pos = position_(key);
    return pos == npos_ ? end() : begin() + static_cast<difference_type>(pos);
  }
  const_iterator find(std::string_view key) const {
    auto pos = position_(key);
    return pos == npos_ ? end() : begin() + static_cast<difference_type>(pos);
  }
  size_type count(std::string_view key) const { return position_(key) == npos_ ? 0 : 1; }
  bool contains(std::string_view key) const { return position_(key) != npos_; }

  size_type erase(std::string_view key) {
    auto it = find(key);
    if (it == end()) return 0;
    erase(it);
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
  // An indexed object keeps its index through an erase of a few members: their slots are
  // emptied and the positions after them moved down, which is far cheaper than hashing every
  // member again. An object that shrinks to the threshold, or loses a large share of its
  // members, is indexed anew.
  iterator erase(const_iterator first, const_iterator last) {
    const auto pos = static_cast<size_type>(std::distance(cbegin(), first));
    const auto count = static_cast<size_type>(std::distance(first, last));
    const size_type left = members_.size() - count;
    if (count == 0) return begin() + static_cast<difference_type>(pos);
    forget_layout_();
    const bool keep_index = !slots_.empty() && left > kIndexThreshold && count * 8 <= left;
    if (keep_index) unindex_(pos, count);  // before the members move: it reads their keys
    members_.erase(first, last);
    if (!keep_index) rebuild_index_();
    return begin() + static_cast<difference_type>(pos);
  }

  // Drops the members from position `count` on: the erase keeps the index of those before.
  void truncate(size_type count) {
    if (count < members_.size()) erase(cbegin() + static_cast<difference_type>(count), cend());
  }

  void clear() noexcept {
    members_.clear();
    slots_.clear();
    identifier_keys_ = true;
    forget_layout_();
  }

  void swap(JsonObjectMap& other) noexcept {
    members_.swap(other.members_);
    slots_.swap(other.slots_);
    std::swap(identifier_keys_, other.identifier_keys_);
    const std::uint64_t mine = stamp_.load(std::memory_order_relaxed);
    stamp_.store(other.stamp_.exchange(mine, std::memory_order_relaxed), std::memory_order_relaxed);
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
  // Json's ordering of two objects: members compared in insertion order.
  friend auto operator<=>(const JsonObjectMap& a, const JsonObjectMap& b) { return a.members_ <=> b.members_; }

 private:
  static constexpr size_type npos_ = static_cast<size_type>(-1);

  void forget_layout_() noexcept { stamp_.store(0, std::memory_order_relaxed); }

  // Inline, a word at a time over the whole key: the library's string hash is an out-of-line
  // call that cost more than the probe it serves. Every byte counts (keys of a payload
  // often differ only in the middle), so crafted keys cannot pile onto one slot by
  // sharing their ends.
  [[gnu::always_inline]] static std::size_t hash_(std::string_view key) noexcept {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    const char* p = key.data();
    std::size_t n = key.size();
    std::uint64_t h = static_cast<std::uint64_t>(n) * 0xC2B2AE3D27D4EB4FULL;
    std::uint64_t w = 0;
    while (n >= 8) {
      // One multiply per word; the final mix below spreads every word over the slot bits.
      std::memcpy(&w, p, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
      p += 8;
      n -= 8;
    }
    if (n > 0) {
      // The last bytes without a byte loop: the final word of a long key overlaps the
      // one before it; a short key is read as two overlapping halves or three bytes.
      if (key.size() >= 8) {
        std::memcpy(&w, key.data() + key.size() - 8, 8);
      } else if (n >= 4) {
        std::uint32_t lo = 0;
        std::uint32_t hi = 0;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        w = lo | (static_cast<std::uint64_t>(hi) << 32);
      } else {
        w = static_cast<unsigned char>(p[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
            (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16);
      }
      h = (h ^ (w * kMul)) * 0xBF58476D1CE4E5B9ULL;
    }
    h ^= h >> 29;
    h *= 0x94D049BB133111EBULL;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }

  std::string_view key_at_(std::uint32_t slot_value) const { return std::string_view(members_[slot_value - 1].first); }

  size_type position_(std::string_view key) const {
    if (slots_.empty()) {
      const size_type n = members_.size();
      for (size_type i = 0; i < n; ++i) {
        if (members_[i].first == key) return i;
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
    return emplace_body_(std::string_view(key_in), std::move(t));
  }

  std::pair<iterator, bool> emplace_body_(std::string_view key, T&& t) {
    identifier_keys_ = false;
    if (slots_.empty()) {
      if (auto pos = position_(key); pos != npos_) return {begin() + static_cast<difference_type>(pos), false};
      emplace_member_(key, std::move(t));
      if (members_.size() > kIndexThreshold) rebuild_index_();
      return {std::prev(end()), true};
    }
    // One hash per insert: the probe that misses also finds the free slot.
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash_(key) & mask;
    for (;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) break;
      if (key_at_(s) == key) return {begin() + static_cast<difference_type>(s - 1), false};
    }
    emplace_member_(key, std::move(t));
    if (members_.size() * 2 > slots_.size()) {
      rebuild_index_();
    } else {
      slots_[i] = static_cast<std::uint32_t>(members_.size());
    }
    return {std::prev(end()), true};
  }

  // The key is built in its place in the vector, never as a temporary moved in.
  value_type& emplace_member_(std::string_view key, T&& t) {
    return members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple(std::move(t)));
  }

  static std::size_t index_capacity_(size_type n) noexcept {
    std::size_t cap = 32;
    while (cap < n * 4) cap <<= 1;  // load stays at or below one half until the next rebuild
    return cap;
  }
  // For a reserved member count: the load stays at or below one half once all are in.
  static std::size_t reserved_index_capacity_(size_type n) noexcept {
    std::size_t cap = 32;
    while (cap < n * 2) cap <<= 1;
    return cap;
  }

  // `capacity`: at least this many slots (a reserve's sizing); more when the members need them.
  void rebuild_index_(std::size_t capacity = 0) {
    slots_.clear();
    const size_type n = members_.size();
    if (std::max<std::size_t>(n, capacity) <= kIndexThreshold) return;
    const std::size_t cap = std::max(index_capacity_(n), capacity);
    slots_.assign(cap, 0);
    const std::size_t mask = cap - 1;
    for (size_type pos = 0; pos < n; ++pos) {
      std::size_t i = hash_(members_[pos].first) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(pos + 1);
    }
  }

  // Takes the members [pos, pos + count) out of the index, as erasing them will: each slot is
  // emptied by moving later entries of its probe run back into it (those whose home slot
  // does not lie past the hole), so no run is broken; then the positions past the erased
  // members move down by count: found by their keys when they are few (a member erased
  // near the end of a payload of hundreds), else by one pass over every slot.
  void unindex_(size_type pos, size_type count) {
    const std::size_t mask = slots_.size() - 1;
    for (size_type q = pos; q < pos + count; ++q) {
      std::size_t hole = hash_(members_[q].first) & mask;
      while (slots_[hole] != q + 1) hole = (hole + 1) & mask;
      for (std::size_t j = (hole + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
        const std::size_t home = hash_(key_at_(slots_[j])) & mask;
        if (((j - home) & mask) >= ((j - hole) & mask)) {
          slots_[hole] = slots_[j];
          hole = j;
        }
      }
      slots_[hole] = 0;
    }
    const size_type n = members_.size();
    if (pos + count == n) return;
    const auto after = static_cast<std::uint32_t>(pos + count);
    const auto by = static_cast<std::uint32_t>(count);
    // A probe costs a hash and a few slots, the pass some cycles a slot.
    if ((n - pos - count) * 16 < slots_.size()) {
      for (size_type q = pos + count; q < n; ++q) {
        std::size_t i = hash_(members_[q].first) & mask;
        while (slots_[i] != q + 1) i = (i + 1) & mask;
        slots_[i] -= by;
      }
      return;
    }
    for (std::uint32_t& s : slots_) s -= s > after ? by : 0;
  }

  Container members_;
  std::vector<std::uint32_t> slots_;  // 0 = empty, else member position + 1
  bool identifier_keys_ = true;
  mutable std::atomic<std::uint64_t> stamp_{0};  // 0 = none given out for the keys as they stand
};

}  // namespace flyvane_v2

#include <nlohmann/json.hpp>

#if defined(FLYVANE_JSON_EXTERN_TEMPLATE)
// Sanitizer builds compile the value type's members once, in json_instance.cpp; in every
// other file they would be most of the compile time. Optimised builds leave this off so
// the members stay inlinable.
extern template class nlohmann::basic_json<flyvane_v2::JsonObjectMap>;
#endif
