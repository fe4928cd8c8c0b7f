/*
 * Looks up field freshness entries for one pass, in a typed map or in a payload's JSON object, and
 * hands out pointer views of what it finds. Without hints a lookup is a plain find. After
 * with_hints, entry() goes to hinted_entry_, which tries two remembered places and falls back to
 * located_entry_, which searches and records where the key stood. These lookups are const yet
 * write to the shared FreshnessAskHints, so two lookups with the same hints must not run at once.
 */
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/core/profiles/profile_probe.hpp"
#include "flyvane_v2/core/telemetry/kept_freshness_entry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core {

FreshnessEntryRef FreshnessEntryRef::json_object(const Json& entry) noexcept {
  FreshnessEntryRef out;
  out.json_ = &entry;
  return out;
}

FreshnessEntryRef FreshnessEntryRef::of(const FieldFreshnessEntry& entry) noexcept {
  FreshnessEntryRef out;
  if (const Json* json = entry.json()) {
    if (json->is_object()) out.json_ = json;
  } else {
    out.typed_ = &entry;
  }
  return out;
}

// Dereferences typed_ unchecked. An empty ref also has a null json(), so test the ref itself
// before calling this.
const RrefFreshnessRecord& FreshnessEntryRef::record() const noexcept { return typed_->record(); }

bool FreshnessEntryRef::fresh_is_true() const noexcept {
  if (json_ == nullptr) return typed_ != nullptr && typed_->record().fresh;
  const auto& members = json_->get_ref<const Json::object_t&>();
  const auto fresh = members.find(std::string_view("fresh"));
  // The type is tested before get<bool>, which would throw on another type inside a noexcept
  // function. A missing "fresh", the number 1 or the text "true" all answer false.
  return fresh != members.end() && fresh->second.is_boolean() && fresh->second.get<bool>();
}

Json FreshnessEntryRef::to_json() const {
  if (json_ != nullptr) return *json_;
  return typed_ != nullptr ? typed_->to_json() : Json();
}

KeptFreshnessEntry XPlaneFreshness::kept(const FreshnessEntryRef& entry) const {
  if (!entry) return KeptFreshnessEntry(Json::object());
  if (const FieldFreshnessEntry* typed = entry.typed(); typed != nullptr && map_ != nullptr) {
    // A null from shared_record falls through to the JSON copy below, as does an entry that is
    // held as JSON.
    if (std::shared_ptr<const RrefFreshnessRecord> record = map_->shared_record(*typed)) {
      return KeptFreshnessEntry(std::move(record));
    }
  }
  return KeptFreshnessEntry(entry.to_json());
}

XPlaneFreshness XPlaneFreshness::of_payload(const Json& raw) noexcept {
  XPlaneFreshness out;
  if (!raw.is_object()) return out;
  const auto& members = raw.get_ref<const Json::object_t&>();
  const auto it = members.find(kPayloadFreshnessKey);
  if (it != members.end() && it->second.is_object()) out.json_ = &it->second;
  return out;
}

XPlaneFreshness XPlaneFreshness::with_hints(FreshnessAskHints& hints) const {
  XPlaneFreshness out = *this;
  // Room for every place now, so a lookup never grows it.
  if (hints.next_.size() < size()) hints.next_.resize(size(), {0, 0});
  // last_ is not reset here, so the first ask of a pass is guessed from the entry found last in
  // the pass before.
  out.hints_ = &hints;
  return out;
}

namespace {

// Nearly every ask is a hit, so the whole key is compared: dataref names of 30 to 60 bytes
// take three or four blocks of sixteen bytes where words of eight would take five to eight.
[[gnu::always_inline]] inline bool same_key(std::string_view held, std::string_view key) noexcept {
  if (held.size() != key.size()) return false;
  if (held.data() == key.data()) return true;
#if defined(__SSE2__)
  // The last block starts at n - 16, so shorter keys must not come this way; they go to
  // same_bytes.
  if (const std::size_t n = key.size(); n >= 16) {
    const auto block_differs = [&held, &key](std::size_t at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(held.data() + at));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data() + at));
      // The mask has one bit per byte, so 0xFFFF means all sixteen bytes match.
      return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) != 0xFFFF;
    };
    // With n = 40 the loop checks blocks at 0 and 16, and the final one covers bytes 24 to 39.
    // With n = 32 it checks only the block at 0, and the final one starts at 16 with no overlap.
    for (std::size_t at = 0; at + 16 < n; at += 16) {
      if (block_differs(at)) return false;
    }
    return !block_differs(n - 16);  // the last block, overlapping the one before it
  }
#endif
  return same_bytes(held.data(), key.data(), key.size());
}

}  // namespace

// The guesses are read straight from the map's members: one of them holds for nearly
// every ask. A leaf: the lookup when none holds is out of line.
FreshnessEntryRef XPlaneFreshness::hinted_entry_(std::string_view key) const noexcept {
  FreshnessAskHints& hints = *hints_;
  if (hints.last_ != 0) {
    // In range without a check: last_ is only set to numbers that fitted next_ when stored, and
    // next_ never shrinks.
    const std::array<std::uint32_t, 2>& guesses = hints.next_[hints.last_ - 1];
    if (map_ != nullptr) {
      const std::size_t count = map_->size();
      for (const std::uint32_t guess : guesses) {
        // Guesses may come from an earlier, longer map, so one past the current count is skipped
        // before it is used as an index.
        if (guess == 0 || guess > count) continue;
        const auto& item = map_->begin()[guess - 1];
        if (same_key(item.first, key)) {
          // A hit only moves last_; the pair of guesses keeps its order.
          hints.last_ = guess;
          return FreshnessEntryRef::of(item.second);
        }
      }
    } else if (json_ != nullptr) {
      const auto& members = json_->get_ref<const Json::object_t&>();
      const std::size_t count = members.size();
      for (const std::uint32_t guess : guesses) {
        if (guess == 0 || guess > count) continue;
        const auto& member = members.data()[guess - 1];
        if (same_key(member.first, key)) {
          hints.last_ = guess;
          // A key whose value is no object still moves last_, so the chain of guesses goes on
          // although the answer is empty.
          return member.second.is_object() ? FreshnessEntryRef::json_object(member.second) : FreshnessEntryRef();
        }
      }
    }
  }
  return located_entry_(key);
}

FreshnessEntryRef XPlaneFreshness::located_entry_(std::string_view key) const noexcept {
  FreshnessAskHints& hints = *hints_;
  std::size_t place = 0;
  std::size_t count = 0;
  if (map_ != nullptr) {
    count = map_->size();
    place = map_->place_of(key);
  } else if (json_ != nullptr) {
    const auto& members = json_->get_ref<const Json::object_t&>();
    count = members.size();
    place = static_cast<std::size_t>(members.find(key) - members.begin());
  }
  // For JSON, a key not found gives end(), whose distance equals count. A miss leaves last_ and
  // the guesses alone, so the next key is still guessed from the entry found last.
  if (place >= count) return {};
  // A map grown since with_hints keeps its later places unhinted.
  if (place < hints.next_.size()) {
    const auto number = static_cast<std::uint32_t>(place + 1);
    if (hints.last_ != 0) {
      std::array<std::uint32_t, 2>& next = hints.next_[hints.last_ - 1];
      // The newest successor goes first and the older of the two drops out: {5, 3} with place 7
      // found becomes {8, 5}.
      next[1] = next[0];
      next[0] = number;
    }
    hints.last_ = number;
  }
  return entry_at(place);
}

FreshnessEntryRef XPlaneFreshness::entry_(std::string_view key) const noexcept {
  if (map_ != nullptr) {
    const FieldFreshnessEntry* found = map_->find(key);
    return found != nullptr ? FreshnessEntryRef::of(*found) : FreshnessEntryRef();
  }
  if (json_ == nullptr) return {};
  const auto& members = json_->get_ref<const Json::object_t&>();
  const auto it = members.find(key);
  if (it == members.end() || !it->second.is_object()) return {};
  return FreshnessEntryRef::json_object(it->second);
}

std::size_t XPlaneFreshness::size() const noexcept {
  if (map_ != nullptr) return map_->size();
  return json_ != nullptr ? json_->get_ref<const Json::object_t&>().size() : 0;
}

// The position must be below size(). Nothing is checked here, and with neither map set json_ is
// null.
std::string_view XPlaneFreshness::key_at(std::size_t position) const noexcept {
  if (map_ != nullptr) return (map_->begin() + static_cast<std::ptrdiff_t>(position))->first;
  return json_->get_ref<const Json::object_t&>().data()[position].first;
}

FreshnessEntryRef XPlaneFreshness::entry_at(std::size_t position) const noexcept {
  if (map_ != nullptr) {
    return FreshnessEntryRef::of((map_->begin() + static_cast<std::ptrdiff_t>(position))->second);
  }
  const Json& entry = json_->get_ref<const Json::object_t&>().data()[position].second;
  return entry.is_object() ? FreshnessEntryRef::json_object(entry) : FreshnessEntryRef();
}

bool probe_is_current(const Json& payload, const XPlaneFreshness& freshness, std::string_view payload_key) {
  // The identity is judged first; when it is not current, no entry is looked up and any hints stay
  // as they were.
  return probe_identity_is_current(payload) && probe_entry_is_fresh(freshness, payload_key);
}

bool probe_entry_is_fresh(const XPlaneFreshness& freshness, std::string_view payload_key) {
  const FreshnessEntryRef entry = freshness.entry(payload_key);
  return entry && entry.fresh_is_true();
}

}  // namespace flyvane_v2::core
