// A packet's listener freshness ("_field_freshness") as the coverage members read it: the
// payload's own member, or the typed map an X-Plane payload is published with. A member
// reads a few members of a few hundred entries, so a typed entry's members are read from
// its record one by one, and neither the entry nor the payload's JSON is written for them.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

class FieldFreshnessMap;
struct RrefFreshnessRecord;

// The members of an entry the coverage reads.
#define FLYVANE_COVERAGE_FRESHNESS_MEMBERS(X)                                                          \
  X(status) X(source) X(last_observed_at) X(last_observed_epoch) X(age_sec) X(freshness_limit_sec)   \
  X(source_generation) X(current_source_generation) X(profile_generation) X(current_profile_generation) \
  X(fresh) X(reason)

#define FLYVANE_COVERAGE_FRESHNESS_ENUM(name) name,
enum class CoverageFreshnessMember : std::uint8_t { FLYVANE_COVERAGE_FRESHNESS_MEMBERS(FLYVANE_COVERAGE_FRESHNESS_ENUM) };
#undef FLYVANE_COVERAGE_FRESHNESS_ENUM

#define FLYVANE_COVERAGE_FRESHNESS_NAME(name) std::string_view(#name),
inline constexpr std::array COVERAGE_FRESHNESS_MEMBERS{FLYVANE_COVERAGE_FRESHNESS_MEMBERS(FLYVANE_COVERAGE_FRESHNESS_NAME)};
#undef FLYVANE_COVERAGE_FRESHNESS_NAME

// One entry of the map, or none: a JSON entry, or a typed record read as the JSON it writes
// would answer. A view of the map's entry: valid as long as the map.
class FreshnessEntryView {
 public:
  FreshnessEntryView() noexcept = default;
  explicit FreshnessEntryView(const Json* entry) noexcept : json_(entry) {}
  explicit FreshnessEntryView(const RrefFreshnessRecord& record) noexcept : record_(&record) {}

  [[nodiscard]] explicit operator bool() const noexcept { return json_ != nullptr || record_ != nullptr; }
  [[nodiscard]] bool is_object() const noexcept { return record_ != nullptr || (json_ != nullptr && json_->is_object()); }
  // The member as the entry's JSON holds it, nullptr when it holds none: a JSON entry's own
  // node, or the record's member written into `scratch`.
  [[nodiscard]] const Json* member(CoverageFreshnessMember name, Json& scratch) const {
    if (record_ != nullptr) return &(scratch = record_member(name));
    return find_entry(json_, COVERAGE_FRESHNESS_MEMBERS[static_cast<std::size_t>(name)]);
  }
  // The same; a record's member written over `slot`, a text into the room of the text `slot`
  // holds, so a reader that keeps `slot` allocates nothing for a text member.
  [[nodiscard]] const Json* member_into(CoverageFreshnessMember name, Json& slot) const {
    if (record_ == nullptr) return find_entry(json_, COVERAGE_FRESHNESS_MEMBERS[static_cast<std::size_t>(name)]);
    assign_record_member(name, slot);
    return &slot;
  }
  // The same copied, null when it holds none.
  [[nodiscard]] Json member_or_null(CoverageFreshnessMember name) const {
    if (record_ != nullptr) return record_member(name);
    const Json* held = find_entry(json_, COVERAGE_FRESHNESS_MEMBERS[static_cast<std::size_t>(name)]);
    return held != nullptr ? *held : Json(nullptr);
  }
  // The same written over `slot`, a text into the room of the text `slot` holds: a reader that
  // keeps a member from packet to packet allocates nothing for it while it stays text.
  void assign_member(CoverageFreshnessMember name, Json& slot) const;
  // "fresh" is the boolean false: the listener's verdict that the entry is not fresh.
  [[nodiscard]] bool declared_not_fresh() const noexcept {
    if (record_ != nullptr) return record_not_fresh();
    const Json* fresh = find_entry(json_, "fresh");
    return fresh != nullptr && fresh->is_boolean() && !fresh->get<bool>();
  }

 private:
  [[nodiscard]] Json record_member(CoverageFreshnessMember name) const;
  void assign_record_member(CoverageFreshnessMember name, Json& slot) const;
  [[nodiscard]] bool record_not_fresh() const noexcept;

  const Json* json_ = nullptr;
  const RrefFreshnessRecord* record_ = nullptr;
};

// `text` written over `slot`, into the room of the text `slot` holds.
inline void assign_json_text(Json& slot, std::string_view text) {
  if (slot.is_string()) {
    slot.get_ref<std::string&>().assign(text.data(), text.size());
  } else {
    slot = text;
  }
}
// `value` written over `slot`, a text into the room of the text `slot` holds.
inline void assign_json(Json& slot, const Json& value) {
  if (value.is_string()) {
    assign_json_text(slot, value.get_ref<const std::string&>());
  } else {
    slot = value;
  }
}

// One packet, one thread; what it points to must outlive it.
class ListenerFreshness {
 public:
  // `typed` when set (`payload` is then a body whose freshness members are left unread),
  // else the "_field_freshness" member of `payload` (none for a null payload).
  ListenerFreshness(const Json* payload, const FieldFreshnessMap* typed);

  // Whether the map is a mapping.
  [[nodiscard]] bool is_object() const noexcept;
  // The entry under `key` exactly; none when there is none.
  [[nodiscard]] FreshnessEntryView find(std::string_view key) const;
  // The same, looked for first at `place` of a typed map (a place the caller remembered for
  // the key: any other is passed over).
  [[nodiscard]] FreshnessEntryView find_at(std::size_t place, std::string_view key) const;
  // A typed map's key layout (FieldFreshnessMap::key_layout): while it stays, every key
  // stands where it stood. (0, 0) for a JSON map.
  [[nodiscard]] std::pair<std::uint64_t, std::size_t> key_layout() const noexcept;
  // Where `key` stands in a typed map; npos when it is not there, or the map is JSON.
  [[nodiscard]] std::size_t place_of(std::string_view key) const noexcept;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Whether a key of the map begins with `prefix`.
  [[nodiscard]] bool any_key_starts_with(std::string_view prefix) const noexcept;
  // Every key and entry, in the map's order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t place = 0; place < size(); ++place) visit(key_at(place), entry_at(place));
  }

 private:
  [[nodiscard]] std::size_t size() const noexcept;
  [[nodiscard]] std::string_view key_at(std::size_t place) const noexcept;
  [[nodiscard]] FreshnessEntryView entry_at(std::size_t place) const noexcept;

  const Json* json_ = nullptr;  // a mapping, or null
  const FieldFreshnessMap* typed_ = nullptr;
};

// Whether a key of a packet's freshness map begins with "sample.", kept for a typed map's key
// layout: the X-Plane maps keep theirs from packet to packet, and their few hundred keys
// were scanned for it on every packet. Packets may be fed from more than one thread.
class SampleKeyMemo {
 public:
  [[nodiscard]] bool any_sample_key(const ListenerFreshness& freshness);

 private:
  std::mutex lock_;
  std::pair<std::uint64_t, std::size_t> layout_{};  // (0, 0): nothing kept
  bool any_ = false;
};

// The "last_observed_epoch" of the entry under `key` as the X-Plane coverage feed takes it for
// a source's observed epoch: a mapping entry's member when it is not null and reads as a
// number (booleans and Python number text included); unset otherwise.
[[nodiscard]] std::optional<double> listener_observed_epoch(const ListenerFreshness& freshness, std::string_view key);
// The same read of the entry found under the key (none when there is none).
[[nodiscard]] std::optional<double> observed_epoch_of(const FreshnessEntryView& entry);

}  // namespace flyvane_v2::core
