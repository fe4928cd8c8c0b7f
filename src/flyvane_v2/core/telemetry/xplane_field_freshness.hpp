// Typed field freshness of one X-Plane payload: the entry of every subscribed dataref as a
// record, the entries normalisation adds for sample fields, and any other entry as JSON,
// in the map's key order. The payload's "_field_freshness" JSON is written from it.
// Readers take an entry of either kind: the RREF path publishes this map, while the DATA
// path, adopted payloads and the add-on profiles carry the JSON entries.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/core/telemetry/compact_record_values.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2::core {

// A member written only when set (an unset optional is written as null).
template <class T>
struct Omittable : PackedOptional<T> {
  using PackedOptional<T>::PackedOptional;
  using PackedOptional<T>::operator=;
};

// The freshness entry of one subscribed dataref, in the entry's key order. Its texts point
// into the plan, the catalog or the run's time texts: a record lives within one decode and
// is written as JSON where the payload carries it. A buffered sample keeps a block of
// hundreds of them, so the optionals carry no flag and the vocabularies are numbers.
#define FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(X)                  \
  X(RecordText, status)                                           \
  X(std::string_view, source)                                     \
  X(PackedOptional<std::string_view>, last_observed_at)           \
  X(PackedOptional<double>, last_observed_epoch)                  \
  X(PackedOptional<std::int64_t>, last_observed_packet_sequence)  \
  X(Omittable<double>, raw_value)                                 \
  X(PackedOptional<double>, age_sec)                              \
  X(double, freshness_limit_sec)                                  \
  X(std::int64_t, expected_subscription_hz)                       \
  X(RecordText, source_mode)                                      \
  X(PackedOptional<std::int64_t>, source_generation)              \
  X(PackedOptional<std::int64_t>, subscription_generation)        \
  X(std::int64_t, current_source_generation)                      \
  X(PackedOptional<std::int64_t>, aircraft_identity_generation)   \
  X(std::int64_t, current_aircraft_identity_generation)           \
  X(PackedOptional<std::int64_t>, profile_generation)             \
  X(std::int64_t, current_profile_generation)                     \
  X(bool, profile_specific)                                       \
  X(RecordText, group)                                            \
  X(RecordText, criticality)                                      \
  X(bool, fresh)                                                  \
  X(RecordText, reason)

// The same members in the order they lie in memory. A planned dataref's record is brought up
// to date every datagram, mostly only its age: that, what decides the verdict and the status
// and reason it turns fill the first 32 bytes (the rest of a line holds the record's note),
// what a new value writes the next 64, the generations the line after.
#define FLYVANE_XPLANE_RREF_FRESHNESS_LAYOUT(X)                   \
  X(PackedOptional<double>, age_sec)                              \
  X(double, freshness_limit_sec)                                  \
  X(bool, fresh)                                                  \
  X(bool, profile_specific)                                       \
  X(RecordText, status)                                           \
  X(RecordText, reason)                                           \
  X(RecordText, source_mode)                                      \
  X(RecordText, group)                                            \
  X(RecordText, criticality)                                      \
  X(PackedOptional<std::string_view>, last_observed_at)           \
  X(PackedOptional<double>, last_observed_epoch)                  \
  X(PackedOptional<std::int64_t>, last_observed_packet_sequence)  \
  X(Omittable<double>, raw_value)                                 \
  X(std::int64_t, expected_subscription_hz)                       \
  X(std::string_view, source)                                     \
  X(std::int64_t, current_source_generation)                      \
  X(std::int64_t, current_aircraft_identity_generation)           \
  X(std::int64_t, current_profile_generation)                     \
  X(PackedOptional<std::int64_t>, source_generation)              \
  X(PackedOptional<std::int64_t>, subscription_generation)        \
  X(PackedOptional<std::int64_t>, aircraft_identity_generation)   \
  X(PackedOptional<std::int64_t>, profile_generation)

struct RrefFreshnessRecord {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_RREF_FRESHNESS_LAYOUT)
  // The words the listener writes on every datagram, numbered at compile time.
  static constexpr RecordText kObserved{"observed"};
  static constexpr RecordText kStale{"stale"};
  static constexpr RecordText kExpired{"expired"};
  static constexpr RecordText kMissing{"missing"};
  [[nodiscard]] Json to_json() const;
  // The same JSON as text, without its tree.
  void write_json(pyjson::TextWriter& writer) const;
};
// With the listener's 32-byte note, three cache lines a planned dataref.
static_assert(sizeof(RrefFreshnessRecord) <= 160, "a record of a buffered block stays small");

namespace rref_freshness_detail {
#define FLYVANE_XPLANE_FRESHNESS_TYPED_NAME(type, name) std::string_view(#type " " #name),
inline constexpr std::array kListed{FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FRESHNESS_TYPED_NAME)};
inline constexpr std::array kLaidOut{FLYVANE_XPLANE_RREF_FRESHNESS_LAYOUT(FLYVANE_XPLANE_FRESHNESS_TYPED_NAME)};
#undef FLYVANE_XPLANE_FRESHNESS_TYPED_NAME
consteval bool same_members() {
  if (kListed.size() != kLaidOut.size()) return false;
  for (const std::string_view listed : kListed) {
    std::size_t found = 0;
    for (const std::string_view laid : kLaidOut) found += laid == listed ? 1 : 0;
    if (found != 1) return false;
  }
  return true;
}
}  // namespace rref_freshness_detail
static_assert(rref_freshness_detail::same_members(), "the record's layout names each listed member once, as listed");

// A member of a freshness entry with its place in the record's list, so a reader of an
// entry the record wrote finds it without scanning the entry's keys.
struct FreshnessMemberKey {
  std::string_view name;
  std::size_t position = 0;  // past the list for a member the record does not write
};
#define FLYVANE_XPLANE_FRESHNESS_MEMBER_NAME(type, name) std::string_view(#name),
inline constexpr std::array kRrefFreshnessMemberNames{
    FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FRESHNESS_MEMBER_NAME)};
#undef FLYVANE_XPLANE_FRESHNESS_MEMBER_NAME
consteval FreshnessMemberKey freshness_member_key(std::string_view name) {
  std::size_t position = 0;
  while (position < kRrefFreshnessMemberNames.size() && kRrefFreshnessMemberNames[position] != name) ++position;
  return {name, position};
}
// Members of a record chosen by name, a bit for each at its place in the list (a name the
// record does not write chooses none).
struct FreshnessMembers {
  std::uint32_t bits = 0;
};
consteval std::uint32_t freshness_members_bit(std::string_view name) {
  const std::size_t position = freshness_member_key(name).position;
  return position < kRrefFreshnessMemberNames.size() ? std::uint32_t{1} << position : 0;
}
template <std::size_t N>
consteval FreshnessMembers freshness_members(const std::array<std::string_view, N>& names) {
  FreshnessMembers chosen;
  for (const std::string_view name : names) chosen.bits |= freshness_members_bit(name);
  return chosen;
}

// The member of an entry (nullptr for a non-object or an absent member). An entry the
// record wrote holds it at its list place, or one before when the member written only
// when set was left out; any other entry is searched.
[[nodiscard]] inline const Json* freshness_member(const Json& entry, const FreshnessMemberKey& key) noexcept {
  if (!entry.is_object()) return nullptr;
  const auto& members = entry.get_ref<const Json::object_t&>();
  const auto* at = members.data();
  const std::size_t size = members.size();
  const auto named = [&key](const std::string& name) {
    return name.size() == key.name.size() && std::memcmp(name.data(), key.name.data(), name.size()) == 0;
  };
  if (key.position < size && named(at[key.position].first)) return &at[key.position].second;
  if (key.position > 0 && key.position - 1 < size && named(at[key.position - 1].first)) {
    return &at[key.position - 1].second;
  }
  const auto it = members.find(key.name);
  return it == members.end() ? nullptr : &it->second;
}
[[nodiscard]] inline const Json* freshness_member(const Json* entry, const FreshnessMemberKey& key) noexcept {
  return entry == nullptr ? nullptr : freshness_member(*entry, key);
}

// Removes the named members of an object, the others kept in their order (a key named
// twice is removed once); anything but an object is left as it is.
void drop_members(Json& object, std::span<const std::string_view> keys);

// The members normalisation adds after the others: "validity_status", "confidence" and,
// when given, "limitation_reason" (null or a text).
struct FreshnessValidity {
  enum class Limitation : std::uint8_t { absent, null, text };
  std::string_view status;
  std::string_view confidence;
  Limitation limitation = Limitation::absent;
  std::string_view limitation_reason;  // for Limitation::text
};

// The shape of each entry of a map's JSON, in the map's order: for a record entry, which of
// the members written only when set it holds (0 for a JSON entry, whose shape is its own).
// A map written over a spare whose shape it knows assigns each member at its place
// instead of comparing every member's name first.
using FreshnessLayout = std::vector<std::uint8_t>;

// One entry of the map. A record entry is a dataref's record, with the field's source list
// (written after the record's members) and its validity (after that) when normalisation
// gave it them. A JSON entry is any other entry: borrowed from a JSON map that outlives
// this one, or owned. An entry a map appends for a record it holds (append_held) only
// points at that record, so a map of hundreds of them copies none: what an entry changes
// or owns lives behind one pointer, made when it is first needed.
class FieldFreshnessEntry {
 public:
  static constexpr std::size_t kMaxSources = 8;

  FieldFreshnessEntry() noexcept;
  explicit FieldFreshnessEntry(const RrefFreshnessRecord& record);
  // A record entry of a record someone else keeps unchanged for as long as the entry is read.
  struct Held {};
  FieldFreshnessEntry(Held /*unused*/, const RrefFreshnessRecord& record) noexcept : record_(&record) {}
  // The same where a map's appender knows the record's source is the key it appends it under.
  struct HeldNamedByKey {};
  FieldFreshnessEntry(HeldNamedByKey /*unused*/, const RrefFreshnessRecord& record) noexcept
      : record_(&record), source_is_key_(true) {}
  FieldFreshnessEntry(const FieldFreshnessEntry& other);
  FieldFreshnessEntry(FieldFreshnessEntry&& other) noexcept
      : record_(other.record_),
        second_(std::exchange(other.second_, nullptr)),
        source_chosen_(other.source_chosen_),
        owns_(std::exchange(other.owns_, false)),
        is_json_(other.is_json_),
        written_(other.written_),
        source_is_key_(other.source_is_key_) {}
  FieldFreshnessEntry& operator=(const FieldFreshnessEntry& other);
  FieldFreshnessEntry& operator=(FieldFreshnessEntry&& other) noexcept {
    if (this != &other) {
      if (owns_) delete owned_();
      record_ = other.record_;
      second_ = std::exchange(other.second_, nullptr);
      source_chosen_ = other.source_chosen_;
      owns_ = std::exchange(other.owns_, false);
      is_json_ = other.is_json_;
      written_ = other.written_;
      source_is_key_ = other.source_is_key_;
    }
    return *this;
  }
  // Inline: a map of hundreds of entries is dropped every datagram, and most own nothing.
  ~FieldFreshnessEntry() {
    if (owns_) delete owned_();
  }
  [[nodiscard]] static FieldFreshnessEntry borrowed(const Json& entry);
  [[nodiscard]] static FieldFreshnessEntry owned(Json entry);

  [[nodiscard]] bool is_record() const noexcept { return !is_json_; }
  // The record of a record entry (undefined for a JSON entry).
  [[nodiscard]] const RrefFreshnessRecord& record() const noexcept { return *record_; }
  // The JSON of a JSON entry; nullptr for a record entry.
  [[nodiscard]] const Json* json() const noexcept { return is_json_ ? static_cast<const Json*>(second()) : nullptr; }
  [[nodiscard]] bool has_sources() const noexcept { return source_row() != nullptr || (owns_ && owned_()->has_sources); }
  // The field's source list; `scratch` holds it when the entry keeps it as chosen members of
  // a list (set_sources_of).
  [[nodiscard]] std::span<const std::string_view> sources(std::array<std::string_view, kMaxSources>& scratch) const noexcept;
  [[nodiscard]] const std::optional<FreshnessValidity>& validity() const noexcept {
    return owns_ ? owned_()->validity : kNoValidity;
  }

  // Reads of either kind, as the JSON entry would answer them.
  [[nodiscard]] bool is_object() const noexcept { return is_record() || json()->is_object(); }
  // "fresh" when it is a boolean.
  [[nodiscard]] std::optional<bool> fresh() const noexcept {
    return is_record() ? std::optional<bool>(record_->fresh) : json_fresh();
  }
  // "age_sec" when it is a number.
  [[nodiscard]] std::optional<double> age_sec() const noexcept { return is_record() ? std::optional<double>(record_->age_sec) : json_age_sec(); }
  // "source" / "validity_status" when they are texts.
  [[nodiscard]] std::optional<std::string_view> source_text() const noexcept;
  [[nodiscard]] std::optional<std::string_view> validity_status_text() const noexcept;

  // Either kind: "source" rewritten when it differs, the field's source list set in place
  // or appended (at most kMaxSources kept; a borrowed entry becomes owned).
  void set_source(std::string_view source);
  void set_sources(std::span<const std::string_view> sources);
  // The same list as the members of `row` whose bits are set in `chosen` (bit i for row[i], at
  // most kMaxSources of them, the first kept). A record entry keeps it as that, nothing of its
  // own made: `row` must stay where it is while the entry or a copy of it is read.
  void set_sources_of(std::span<const std::string> row, std::uint32_t chosen);
  // Either kind: the validity members set in place or appended (a borrowed entry becomes owned).
  void mark(const FreshnessValidity& validity);

  [[nodiscard]] Json to_json() const;
  // The text of to_json() without its tree; with `raw_value` false, as if the entry's
  // "raw_value" member were erased first.
  void write_json(pyjson::TextWriter& writer, bool raw_value = true) const;
  // For a reader of a few members: a record entry's `chosen` record members only, as
  // to_json() writes them; a JSON entry whole.
  [[nodiscard]] Json to_json_of(FreshnessMembers chosen) const;
  // `slot` made equal to to_json_of(chosen), its values assigned in place when `layout` is
  // the shape of what `slot` holds, as layout_of(chosen) gave it for the entry that wrote it.
  void write_over(Json& slot, FreshnessMembers chosen, std::uint8_t layout) const;
  [[nodiscard]] std::uint8_t layout_of(FreshnessMembers chosen) const noexcept;
  // `slot` made equal to to_json(): a record entry whose members `slot` already holds in
  // their order has its values assigned in place, keeping the keys' and texts' storage.
  void write_over(Json& slot) const;
  // The same, where `layout` is the shape of the entry `slot` holds, as layout() gave it.
  void write_over(Json& slot, std::uint8_t layout) const;
  // This entry's shape in a FreshnessLayout.
  [[nodiscard]] std::uint8_t layout() const noexcept;

 private:
  friend class FieldFreshnessMap;
  // What an entry holds of its own: a record it was made with or changed, its source list
  // and validity, an owned JSON entry.
  struct Own {
    std::optional<RrefFreshnessRecord> record;  // unset while the record is held elsewhere
    std::array<std::string_view, kMaxSources> sources{};
    std::uint8_t source_count = 0;
    bool has_sources = false;
    std::optional<FreshnessValidity> validity;
    std::optional<Json> json;
    const void* second = nullptr;  // the entry's second pointer while it owns this
  };
  static const RrefFreshnessRecord kNoRecord;
  static const std::optional<FreshnessValidity> kNoValidity;
  Own& own();
  // What the entry owns (while owns_: made by own(), so it may be changed).
  [[nodiscard]] Own* owned_() const noexcept { return static_cast<Own*>(const_cast<void*>(second_)); }
  // The owned part, or null.
  [[nodiscard]] const Own* own_part() const noexcept { return owns_ ? owned_() : nullptr; }
  // The JSON entry's JSON or the record entry's row, wherever the entry keeps it.
  [[nodiscard]] const void* second() const noexcept { return owns_ ? owned_()->second : second_; }
  void set_second(const void* second) noexcept { (owns_ ? owned_()->second : second_) = second; }
  // The record, made the entry's own first, to be changed.
  RrefFreshnessRecord& own_record();
  // The JSON of a JSON entry, made the entry's own first, to be changed.
  Json& own_json();
  [[nodiscard]] std::optional<bool> json_fresh() const noexcept;
  [[nodiscard]] std::optional<double> json_age_sec() const noexcept;
  [[nodiscard]] bool assign_members(Json& slot) const;
  [[nodiscard]] bool assign_in_layout(Json& slot) const;
  // The row set_sources_of gave a record entry, while it is the entry's list.
  [[nodiscard]] const std::string* source_row() const noexcept {
    return is_json_ ? nullptr : static_cast<const std::string*>(second());
  }
  const RrefFreshnessRecord* record_;  // a record entry's: its own, or one held elsewhere
  // A JSON entry's JSON (borrowed, or its own); a record entry's source row or null. One
  // pointer for both keeps the entries of a map of hundreds small. While the entry owns
  // something, this points at that, which holds the pointer instead: three words, not four.
  const void* second_ = nullptr;
  std::uint32_t source_chosen_ = 0;  // the row's members in the list, bit i for row[i]
  bool owns_ = false;
  bool is_json_ = false;
  bool written_ = false;  // the map's written JSON holds this entry as it is
  // A held record whose source is the key its map appended it under, as the appender knew
  // (append_unindexed_held with NamedByKey): its source is read from that key, on the item's
  // line, not from the record's. Moved with its item; a copy, an entry set from outside and
  // one whose source is set never have it.
  bool source_is_key_ = false;
};

// The index of a map's keys, kept for a later map whose keys are the same views in the
// same order (a plan's datarefs, datagram after datagram), so they are not hashed again.
// The texts the views point to must stay where they are while it is kept.
class FreshnessKeyIndex {
 public:
  void clear() noexcept {
    keys_.clear();
    slots_.clear();
    sets_.clear();
    ahead_.reset();
    version_ = next_version();
  }

 private:
  friend class FieldFreshnessMap;
  // `ahead_` made for the kept sets as they are now (once for each version of them).
  [[gnu::noinline]] void make_ahead();
  // A version no index of the process had before: a map's key layout names it.
  [[nodiscard]] static std::uint64_t next_version() noexcept;
  // A key a map indexed with this then set by set_copy, and where it went: the slot a new key
  // took, or the place of a key it found. A later map that sets the same key views in the
  // same order goes the same way, and follows these instead of probing.
  struct Set {
    const char* key = nullptr;
    std::size_t size = 0;
    std::uint32_t slot = 0;   // of a new key
    std::uint32_t place = 0;  // item position + 1 of a key found; 0 for a new key
  };
  std::vector<std::string_view> keys_;
  std::vector<std::uint32_t> slots_;
  std::vector<Set> sets_;
  // `slots_` with every kept set's new key in its slot (as of `ahead_version_`): the table a
  // map that follows the sets ends with, shared by each such map and never changed.
  std::shared_ptr<const std::vector<std::uint32_t>> ahead_;
  std::uint64_t ahead_version_ = 0;
  std::uint64_t version_ = 0;  // changed with what `sets_` follow from, never to one used before
};

// The entries by key in their order; setting a present key replaces its entry in place,
// a new key goes last (as assigning a member of a JSON object does). Keys are views: a
// key must outlive the map, or be handed over with `own_key`.
class FieldFreshnessMap {
 public:
  using Item = std::pair<std::string_view, FieldFreshnessEntry>;
  // Hundreds a datagram, written anew each time: every word is a line in eight of them.
  static_assert(sizeof(Item) <= 5 * sizeof(void*), "a map item is its key and an entry of three words");

  void reserve(std::size_t entries);
  // The same room without an index, for a map filled by append_unindexed alone: the
  // index_with that follows builds or takes one of that room.
  void reserve_unindexed(std::size_t entries);
  [[nodiscard]] std::size_t size() const noexcept { return items_.size(); }
  [[nodiscard]] bool empty() const noexcept { return items_.empty(); }
  [[nodiscard]] auto begin() const noexcept { return items_.begin(); }
  [[nodiscard]] auto end() const noexcept { return items_.end(); }
  // The entries in their order, for a reader of many places at once (valid until the map changes).
  [[nodiscard]] std::span<const Item> items() const noexcept { return {items_.data(), items_.size()}; }

  [[nodiscard]] const FieldFreshnessEntry* find(std::string_view key) const noexcept;
  [[nodiscard]] FieldFreshnessEntry* find(std::string_view key) noexcept;
  // Where `key` stands in the order; size() when it is not in the map.
  [[nodiscard]] std::size_t place_of(std::string_view key) const noexcept;
  // The entry at position `place` when its key is `key` (a place the caller remembered),
  // else as find(key).
  [[nodiscard]] const FieldFreshnessEntry* find_at(std::size_t place, std::string_view key) const noexcept {
    // Inline, a call a source of every combined field: a key given as the view the entry
    // was keyed by is known without reading its bytes.
    if (place < items_.size()) {
      const std::string_view held = items_[place].first;
      if (held.size() == key.size() && (held.data() == key.data() || same_bytes(held.data(), key.data(), key.size()))) {
        return &items_[place].second;
      }
    }
    return find(key);
  }
  // The same for a caller that may change the entry, as find(key) gives it.
  [[nodiscard]] FieldFreshnessEntry* find_to_change(std::size_t place, std::string_view key) noexcept;
  // Where an entry of this map stands in the order, and the entry at a place (< size()):
  // a place, unlike the entry's address, outlasts the map's growth.
  [[nodiscard]] std::size_t place_of_entry(const FieldFreshnessEntry& entry) const noexcept {
    // Each entry is the second member of its item: the distance from the first one tells.
    const auto* first = reinterpret_cast<const unsigned char*>(&items_.front().second);
    return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(&entry) - first) / sizeof(Item);
  }
  [[nodiscard]] const FieldFreshnessEntry& entry_at(std::size_t place) const noexcept { return items_[place].second; }
  // Two maps of the same nonzero key layout hold the same key views in the same order: each
  // was indexed with one kept index at one of its versions and has followed as many of its
  // sets since. (0, 0) while the map follows none.
  [[nodiscard]] std::pair<std::uint64_t, std::size_t> key_layout() const noexcept {
    return following_.index != nullptr ? std::pair{following_.version, following_.sets}
                                       : std::pair<std::uint64_t, std::size_t>{};
  }
  FieldFreshnessEntry& set(std::string_view key, FieldFreshnessEntry entry);
  // The same with a copy of `entry`, which may be an entry of this map.
  FieldFreshnessEntry& set_copy(std::string_view key, const FieldFreshnessEntry& entry);
  // set_copy(key, selected), then set_source(source) and set_sources_of(row, chosen) on the
  // entry set; a held record alone is completed without those two calls' checks.
  void set_combined(std::string_view key, const FieldFreshnessEntry& selected, std::string_view source,
                    std::span<const std::string> row, std::uint32_t chosen);
  // The same with the entry at `place` (< size()) selected.
  void set_combined_at(std::string_view key, std::size_t place, std::string_view source,
                       std::span<const std::string> row, std::uint32_t chosen);
  // A key the caller knows is not in the map.
  void append_new(std::string_view key, FieldFreshnessEntry entry);
  // The same for a record entry, built in its place.
  void append_new(std::string_view key, const RrefFreshnessRecord& record);
  // A record entry for a key the caller knows is not in the map, left out of the index:
  // index_with must follow before the map is read or changed otherwise.
  void append_unindexed(std::string_view key, const RrefFreshnessRecord& record);
  // The same for a record the map does not copy: `record` must stay as it is while the map
  // (or a copy of one of its entries) is read, which `hold` can see to.
  void append_unindexed_held(std::string_view key, const RrefFreshnessRecord& record) {
    items_.append_held(key, record, false);
  }
  // The same for a record whose source is `key` (the same text), as a planned dataref's
  // record is: a field combined from it later knows its source without reading the record.
  struct NamedByKey {};
  void append_unindexed_held(std::string_view key, const RrefFreshnessRecord& record, NamedByKey /*unused*/) {
    assert(record.source == key && "FieldFreshnessMap: a record named by its key names another source");
    items_.append_held(key, record, true);
  }
  // Keeps `records` for as long as the map lives (what held records live in). With
  // `with_texts`, `records` also keeps what those records' texts point into, and they are
  // never changed while it is held: a reader may then keep one past the map (shared_record).
  // `records_bytes` is what they take, for held_bytes().
  void hold(std::shared_ptr<const void> records, bool with_texts = false, std::size_t records_bytes = 0) {
    held_ = std::move(records);
    held_with_texts_ = with_texts && held_ != nullptr;
    held_records_bytes_ = held_ != nullptr ? records_bytes : 0;
  }
  // What the map keeps alive, in bytes: itself, its items' and index's room, what its entries
  // own or borrow, its owned keys and spares, and the records it holds (as hold was told).
  // The texts records and keys point into are the plan's and the run's, shared by every map
  // of the run, and not counted; nor is an index shared with the map's filler.
  [[nodiscard]] std::size_t held_bytes() const;
  // The record of `entry` (an entry of this map) kept for as long as the result lives: when
  // the entry is a held record alone (no source list, validity or change of its own) and the
  // map holds its records with their texts; null otherwise.
  [[nodiscard]] std::shared_ptr<const RrefFreshnessRecord> shared_record(const FieldFreshnessEntry& entry) const noexcept;
  // Indexes the entries of a map filled by append_unindexed alone: with the slots `known`
  // holds when it indexed the same key views in the same order with the same room, else
  // anew, `known` then holding this map's.
  void index_with(FreshnessKeyIndex& known);
  // The same for a map whose filler knows it appended the key views the map `known` indexed
  // last, in the same order (it keeps where each of its keys went): they are not compared
  // again.
  void index_as_last(FreshnessKeyIndex& known);
  // The keys of the entries that are not objects, in their order. Only an entry stored as
  // JSON, or one a caller was given to change, can be one: the others are not read.
  [[nodiscard]] std::vector<std::string_view> non_object_keys() const;
  // Removes the named keys, the others kept in their order.
  void erase(std::span<const std::string_view> keys);
  // The same, the map then indexed as index_with(known) does: a caller that removes the same
  // keys datagram after datagram hashes the rest only when they change.
  void erase(std::span<const std::string_view> keys, FreshnessKeyIndex& known);
  // The same for the entries from position `size` on, which a caller appended last to take
  // out again: none of the others moves.
  void truncate(std::size_t size, FreshnessKeyIndex& known);
  // A copy of the text that lives as long as the map, for a key that would not.
  [[nodiscard]] std::string_view own_key(std::string_view key);

  [[nodiscard]] Json to_json() const;
  // The same JSON written over a spare map (one a published payload no longer needs): the
  // leading entries whose keys it holds in order are overwritten in place, the rest
  // replaced. Anything but an object is written anew. The spare's other entries are kept
  // for update_written to write the entries added later over. `layout`, when it is the
  // spare's (layout() of the map that wrote it), spares the comparison of member names.
  [[nodiscard]] Json write_over(Json spare, const FreshnessLayout& layout = {});
  // The same JSON written over a spare, the spare's other entries dropped: for a map that
  // is no longer changed and may be read from other threads meanwhile.
  [[nodiscard]] Json written_over(Json spare, const FreshnessLayout& layout = {}) const;
  // The shape of each entry of the JSON to_json() writes.
  [[nodiscard]] FreshnessLayout layout() const;
  // Marks the map as written: the JSON just written from it holds every entry as it is.
  void mark_written() noexcept;
  // That JSON brought up to the map as it is now: the keys erased since it was written are
  // dropped, the entries set or changed since are assigned (in place, or appended in the
  // map's order), the others left as they are.
  [[nodiscard]] Json update_written(Json written);
  // A map of borrowed entries over a JSON object (anything else gives the empty map), marked
  // as written to it; the object must outlive the map and change only through update_written.
  [[nodiscard]] static FieldFreshnessMap borrowing(const Json& object);

 private:
  [[nodiscard]] std::size_t slot_of(std::string_view key) const noexcept;
  // The table read: the map's own, or the kept index's ahead of it while the map follows.
  [[nodiscard]] const std::vector<std::uint32_t>& table() const noexcept { return ahead_ != nullptr ? *ahead_ : slots_; }
  // The table made the map's own, of its items alone, before it is written.
  void own_slots();
  void fill_slots(std::size_t count);
  [[nodiscard]] Json write_over_keeping(Json spare, const FreshnessLayout& layout, Json* rest_entries,
                                        FreshnessLayout* rest_layout) const;
  [[nodiscard]] static std::size_t slot_count(std::size_t capacity) noexcept;
  void make_room_for_one();
  void index_last();
  void rehash(std::size_t capacity);
  // index_with's other case: the map indexed anew with `room`, `known` then holding its keys.
  [[gnu::noinline]] void index_anew(FreshnessKeyIndex& known, std::size_t room);
  // Whether the items hold the key views `known` holds, in its order (as many of them).
  [[nodiscard]] bool same_key_views(const FreshnessKeyIndex& known) const noexcept;
  // index_with when `same_keys` tells that the keys are the ones `known` holds.
  template <class SameKeys>
  void index_following(FreshnessKeyIndex& known, const SameKeys& same_keys);
  // The named keys' entries removed, the others moved up in order; false when none was held.
  [[nodiscard]] bool drop_keys(std::span<const std::string_view> keys);

  // The kept index whose sets this map's keys have followed since it was indexed with it,
  // and how many; none once the map's keys went another way. A copy of the map follows
  // none (the index belongs to whoever filled the map); a moved map keeps following.
  struct Following {
    FreshnessKeyIndex* index = nullptr;
    std::uint64_t version = 0;
    std::size_t sets = 0;
    Following() = default;
    Following(const Following& /*unused*/) noexcept {}
    Following(Following&& other) noexcept = default;
    Following& operator=(const Following& other) noexcept {
      if (this != &other) index = nullptr;
      return *this;
    }
    Following& operator=(Following&& other) noexcept = default;
    ~Following() = default;
  };
  [[nodiscard]] FieldFreshnessEntry& set_copy_following(std::string_view key, const FieldFreshnessEntry& entry);
  // set_copy without marking the entry: for a copy the map makes of an entry that owns nothing.
  [[nodiscard]] FieldFreshnessEntry& copy_in(std::string_view key, const FieldFreshnessEntry& entry);
  // The kept index's next set, taken, while the map follows it and that set is of `key`
  // (the same view); null otherwise.
  [[nodiscard]] const FreshnessKeyIndex::Set* take_followed_set(std::string_view key) noexcept;
  // Whether `selected` is a held record alone (nothing of its own) whose source, as
  // `held_source()` tells it, is `source`, and `row` holds every place `chosen` names.
  template <class HeldSource>
  [[nodiscard]] static bool held_alone_naming_(const FieldFreshnessEntry& selected, HeldSource held_source,
                                               std::string_view source, std::span<const std::string> row,
                                               std::uint32_t chosen) noexcept;
  // set_combined's other cases: a copy completed by its calls, a copy made by probing, or a
  // followed key (present, or new where the items grow).
  [[gnu::noinline]] void combine_elsewhere(std::string_view key, const FieldFreshnessEntry& selected,
                                           std::string_view source, std::span<const std::string> row,
                                           std::uint32_t chosen, bool alone, const FreshnessKeyIndex::Set* kept);

  // The room of the items, whose elements it never ends itself: Items ends those that may own something.
  template <class T>
  struct ItemRoom : std::allocator<T> {
    ItemRoom() noexcept = default;
    template <class U>
    ItemRoom(const ItemRoom<U>& /*unused*/) noexcept {}  // NOLINT(google-explicit-constructor)
    template <class U>
    struct rebind {
      using other = ItemRoom<U>;
    };
    template <class U>
    void destroy(U* /*unused*/) noexcept {}
  };
  // The entries in their order. A map of hundreds of held records is dropped every datagram,
  // and a walk over every item to end it costs a line each: only the items from `owning_from_`
  // on may own anything, so only they are ended. That bound is kept by construction: no item
  // is reachable to be changed except through change() (which counts it as owning) or the
  // calls below that put a held record alone, which owns nothing. Grows by moves, which leave
  // nothing owned behind.
  class Items {
    using Vector = std::vector<Item, ItemRoom<Item>>;

   public:
    Items() = default;
    Items(const Items& other) : items_(other.items_), owning_from_(other.owning_from_) {}
    Items(Items&& other) noexcept
        : items_(std::move(other.items_)), owning_from_(std::exchange(other.owning_from_, kNone)) {
      other.items_.clear();
    }
    Items& operator=(const Items& other) {
      if (this != &other) *this = Items(other);
      return *this;
    }
    Items& operator=(Items&& other) noexcept {
      if (this != &other) {
        end_from(0);
        items_ = std::move(other.items_);
        other.items_.clear();
        owning_from_ = std::exchange(other.owning_from_, kNone);
      }
      return *this;
    }
    ~Items() { end_from(0); }

    [[nodiscard]] std::size_t size() const noexcept { return items_.size(); }
    [[nodiscard]] bool empty() const noexcept { return items_.empty(); }
    [[nodiscard]] std::size_t capacity() const noexcept { return items_.capacity(); }
    [[nodiscard]] const Item* data() const noexcept { return items_.data(); }
    using const_iterator = Vector::const_iterator;
    [[nodiscard]] const_iterator begin() const noexcept { return items_.cbegin(); }
    [[nodiscard]] const_iterator end() const noexcept { return items_.cend(); }
    [[nodiscard]] const Item& operator[](std::size_t place) const noexcept { return items_[place]; }
    [[nodiscard]] const Item& front() const noexcept { return items_.front(); }
    [[nodiscard]] const Item& back() const noexcept { return items_.back(); }
    void reserve(std::size_t entries) { items_.reserve(entries); }

    // The entry at `place`, to be changed in any way: from now on it may own something.
    [[nodiscard]] FieldFreshnessEntry& change(std::size_t place) noexcept {
      owning_from_ = std::min<std::uint32_t>(owning_from_, static_cast<std::uint32_t>(place));
      return items_[place].second;
    }
    // An item made of `args`, counted as owning when the entry made does.
    template <class... Args>
    void append(Args&&... args) {
      items_.emplace_back(std::forward<Args>(args)...);
      if (items_.back().second.owns_) owning_from_ = std::min(owning_from_, last());
    }
    // A held record alone: it owns nothing.
    void append_held(std::string_view key, const RrefFreshnessRecord& record, bool named_by_key) {
      if (named_by_key) {
        items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple(FieldFreshnessEntry::HeldNamedByKey{}, record));
      } else {
        items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple(FieldFreshnessEntry::Held{}, record));
      }
    }
    // The same with a field's source row (set_sources_of's), at `place` or appended.
    void put_held_row(std::size_t place, const RrefFreshnessRecord& record, std::span<const std::string> row,
                      std::uint32_t chosen) noexcept {
      FieldFreshnessEntry& entry = items_[place].second;
      entry = FieldFreshnessEntry(FieldFreshnessEntry::Held{}, record);
      give_row(entry, row, chosen);
    }
    void append_held_row(std::string_view key, const RrefFreshnessRecord& record, std::span<const std::string> row,
                         std::uint32_t chosen) {
      items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(FieldFreshnessEntry::Held{}, record));
      give_row(items_.back().second, row, chosen);
    }
    // The flag of whether the map's written JSON holds the entry as it is (no ownership).
    void set_written(std::size_t place, bool written) noexcept { items_[place].second.written_ = written; }
    void mark_all_written() noexcept {
      for (Item& item : items_) item.second.written_ = true;
    }
    // The item at `from` moved to `to` (< from), the one there before ended.
    void move_down(std::size_t to, std::size_t from) noexcept {
      items_[to] = std::move(items_[from]);
      if (from >= owning_from_) owning_from_ = std::min<std::uint32_t>(owning_from_, static_cast<std::uint32_t>(to));
    }
    // The items from `size` on removed.
    void erase_from(std::size_t size) noexcept {
      end_from(size);
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(size), items_.end());
      if (owning_from_ >= size) owning_from_ = kNone;
    }

   private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    static_assert(std::is_nothrow_move_constructible_v<Item>, "a growing room moves its items, leaving nothing owned");
    [[nodiscard]] std::uint32_t last() const noexcept { return static_cast<std::uint32_t>(items_.size() - 1); }
    static void give_row(FieldFreshnessEntry& entry, std::span<const std::string> row, std::uint32_t chosen) noexcept {
      entry.second_ = row.data();
      entry.source_chosen_ = chosen;
      entry.written_ = false;
    }
    // Ends the items from `size` on that may own something (the room then lets them go).
    void end_from(std::size_t size) noexcept {
      for (std::size_t i = std::max<std::size_t>(size, owning_from_); i < items_.size(); ++i) {
        std::destroy_at(&items_[i]);
      }
    }
    Vector items_;
    std::uint32_t owning_from_ = kNone;  // a place, as the index's slots hold them
  };
  Items items_;
  std::shared_ptr<const void> held_;
  std::size_t held_records_bytes_ = 0;
  bool held_with_texts_ = false;
  Following following_;
  std::size_t room_ = 0;  // entries reserve_unindexed made room for
  std::vector<std::uint32_t> slots_;  // open addressing: item position + 1, 0 for empty
  // While the map follows a kept index: its table of the keys the map has once it followed
  // every kept set, read instead of `slots_` and shared, not copied. A slot of a key not set
  // yet holds a place past the items and is passed over.
  std::shared_ptr<const std::vector<std::uint32_t>> ahead_;
  // A list, not a deque: it makes no block until a key is owned (a deque makes two whenever
  // it is made or moved, and a map is made and moved several times a datagram).
  std::forward_list<std::string> owned_keys_;
  std::vector<std::string> erased_since_written_;
  Json spare_entries_;  // the entries of the spare written over that this map did not take
  FreshnessLayout spare_layout_;  // their shapes, when the spare's were known
  bool borrows_written_ = false;  // keys and entries point into the JSON update_written takes
  // No entry was ever stored as JSON or handed out to be changed: every entry is a record.
  bool records_only_ = true;
};

// The published payloads nobody holds any more, kept for the next assembly to write over
// instead of freeing one payload and allocating the next: the freshness map apart from the
// rest. Kept for the X-Plane listener's budget (1 % of a core at 60 datagrams a second):
// built afresh, each RREF payload of some 600 members about doubles the datagram's cost
// under glibc's allocator. Shared with the payloads' deleters, which may run on any thread.
class SparePayloads : public std::enable_shared_from_this<SparePayloads> {
 public:
  static constexpr std::size_t kMaxSpares = 2;  // of each kind
  SparePayloads();
  struct SpareMap {
    Json map;  // null when there is none
    FreshnessLayout layout;  // its shape, or empty when not known
  };
  // `payload` published; when its last holder lets go, its "_field_freshness" object and
  // the rest of it come back here (while this lives and holds fewer than kMaxSpares).
  // `layout` is the shape of that object, when the caller wrote it from a map.
  [[nodiscard]] std::shared_ptr<const Json> publish(Json payload, FreshnessLayout layout = {});
  // The shape of the "_field_freshness" object of a payload published here, for a map
  // written into it after its publication; a payload published elsewhere is left alone.
  // Called before the payload's last holder lets go.
  static void set_layout(const std::shared_ptr<const Json>& published, FreshnessLayout layout);
  // A spare freshness map (with its shape) / payload without it, or null when there is none.
  [[nodiscard]] SpareMap take_spare_map();
  [[nodiscard]] Json take_map() { return take_spare_map().map; }
  [[nodiscard]] Json take_body();

 private:
  struct Return;  // a published payload's deleter
  template <class T>
  static void keep(std::vector<T>& spares, T spare);
  template <class T>
  static T take(std::vector<T>& spares);
  std::mutex mutex_;
  std::vector<SpareMap> maps_;
  std::vector<Json> bodies_;
};

}  // namespace flyvane_v2::core
