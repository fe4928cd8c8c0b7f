/*
 * Answers questions about a packet's listener freshness from either a typed map or a JSON object,
 * with the same kind of result for both. A ListenerFreshness settles on one backing when it is
 * built, and its lookups hand out FreshnessEntryView values holding a JSON node or a record
 * pointer. Record members are reached through two function tables indexed by
 * CoverageFreshnessMember: one returns a new Json, the other writes over a slot the reader keeps.
 * Views own nothing, so the map must outlive them. Only SampleKeyMemo carries state between
 * packets, under its own mutex.
 */
#include "flyvane_v2/core/coverage/listener_freshness.hpp"

#include <optional>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core {

namespace {

// A record member's JSON value, as the record's JSON writes it.
Json record_member_json(RecordText value) { return Json(value.view()); }
Json record_member_json(std::string_view value) { return Json(value); }
Json record_member_json(double value) { return Json(value); }
Json record_member_json(std::int64_t value) { return Json(value); }
Json record_member_json(bool value) { return Json(value); }
template <class T>
Json record_member_json(const PackedOptional<T>& value) {
  const std::optional<T> held = value;
  return held ? record_member_json(*held) : Json(nullptr);
}

using RecordMemberRead = Json (*)(const RrefFreshnessRecord&);
#define FLYVANE_COVERAGE_FRESHNESS_READ(name) \
  [](const RrefFreshnessRecord& record) { return record_member_json(record.name); },
// Expanded from the same list as the enum, so a member's enum value is its index here and in
// COVERAGE_FRESHNESS_MEMBERS: status is 0, last_observed_epoch is 3.
constexpr std::array<RecordMemberRead, COVERAGE_FRESHNESS_MEMBERS.size()> kRecordMember{
    FLYVANE_COVERAGE_FRESHNESS_MEMBERS(FLYVANE_COVERAGE_FRESHNESS_READ)};
#undef FLYVANE_COVERAGE_FRESHNESS_READ

// The same written over a slot.
void assign_record_member_json(RecordText value, Json& slot) { assign_json_text(slot, value.view()); }
void assign_record_member_json(std::string_view value, Json& slot) { assign_json_text(slot, value); }
template <class T>
void assign_record_member_json(const T& value, Json& slot) {
  slot = value;
}
// More specialized than the template above, so overload resolution picks it for a PackedOptional
// and the held value, not the wrapper, reaches the slot.
template <class T>
void assign_record_member_json(const PackedOptional<T>& value, Json& slot) {
  const std::optional<T> held = value;
  if (held) {
    assign_record_member_json(*held, slot);
  } else {
    slot = nullptr;
  }
}

using RecordMemberAssign = void (*)(const RrefFreshnessRecord&, Json&);
#define FLYVANE_COVERAGE_FRESHNESS_ASSIGN(name) \
  [](const RrefFreshnessRecord& record, Json& slot) { assign_record_member_json(record.name, slot); },
constexpr std::array<RecordMemberAssign, COVERAGE_FRESHNESS_MEMBERS.size()> kRecordMemberAssign{
    FLYVANE_COVERAGE_FRESHNESS_MEMBERS(FLYVANE_COVERAGE_FRESHNESS_ASSIGN)};
#undef FLYVANE_COVERAGE_FRESHNESS_ASSIGN

}  // namespace

Json FreshnessEntryView::record_member(CoverageFreshnessMember name) const {
  // record_ is dereferenced untested: callers must have checked that the view holds a record.
  return kRecordMember[static_cast<std::size_t>(name)](*record_);
}

void FreshnessEntryView::assign_record_member(CoverageFreshnessMember name, Json& slot) const {
  kRecordMemberAssign[static_cast<std::size_t>(name)](*record_, slot);
}

void FreshnessEntryView::assign_member(CoverageFreshnessMember name, Json& slot) const {
  if (record_ != nullptr) {
    assign_record_member(name, slot);
    return;
  }
  const Json* held = find_entry(json_, COVERAGE_FRESHNESS_MEMBERS[static_cast<std::size_t>(name)]);
  if (held != nullptr) {
    assign_json(slot, *held);
  } else {
    // A kept slot may still hold an earlier packet's value, so a missing member has to overwrite
    // it with null.
    slot = nullptr;
  }
}

bool FreshnessEntryView::record_not_fresh() const noexcept { return !record_->fresh; }

ListenerFreshness::ListenerFreshness(const Json* payload, const FieldFreshnessMap* typed) : typed_(typed) {
  if (typed_ != nullptr) return;
  const Json* block = payload != nullptr ? find_entry(*payload, "_field_freshness") : nullptr;
  // A list, number or null under the key leaves json_ null and the map counts as empty. key_at and
  // entry_at rely on this when they take the object without a type check.
  if (block != nullptr && block->is_object()) json_ = block;
}

bool ListenerFreshness::is_object() const noexcept { return typed_ != nullptr || json_ != nullptr; }

namespace {

FreshnessEntryView view_of(const FieldFreshnessEntry* entry) {
  if (entry == nullptr) return {};
  return entry->is_record() ? FreshnessEntryView(entry->record()) : FreshnessEntryView(entry->json());
}

}  // namespace

FreshnessEntryView ListenerFreshness::find(std::string_view key) const {
  if (typed_ == nullptr) return FreshnessEntryView(json_ != nullptr ? find_entry(*json_, key) : nullptr);
  return view_of(typed_->find(key));
}

FreshnessEntryView ListenerFreshness::find_at(std::size_t place, std::string_view key) const {
  if (typed_ == nullptr) return find(key);
  return view_of(typed_->find_at(place, key));
}

std::pair<std::uint64_t, std::size_t> ListenerFreshness::key_layout() const noexcept {
  return typed_ != nullptr ? typed_->key_layout() : std::pair<std::uint64_t, std::size_t>{};
}

std::size_t ListenerFreshness::place_of(std::string_view key) const noexcept {
  if (typed_ == nullptr) return npos;
  const std::size_t place = typed_->place_of(key);
  // Any place outside the map becomes npos, so callers have one value to test for.
  return place < typed_->size() ? place : npos;
}

bool ListenerFreshness::any_key_starts_with(std::string_view prefix) const noexcept {
  for (std::size_t place = 0; place < size(); ++place) {
    if (key_at(place).starts_with(prefix)) return true;
  }
  return false;
}

std::size_t ListenerFreshness::size() const noexcept {
  if (typed_ != nullptr) return typed_->size();
  return json_ != nullptr ? json_->size() : 0;
}

std::string_view ListenerFreshness::key_at(std::size_t place) const noexcept {
  if (typed_ != nullptr) return typed_->items()[place].first;
  // Not range-checked: place must be below size(), which is 0 when json_ is null. Places are
  // positions in the object's contiguous storage.
  return json_->get_ref<const Json::object_t&>().data()[place].first;
}

FreshnessEntryView ListenerFreshness::entry_at(std::size_t place) const noexcept {
  if (typed_ == nullptr) return FreshnessEntryView(&json_->get_ref<const Json::object_t&>().data()[place].second);
  return view_of(&typed_->entry_at(place));
}

bool SampleKeyMemo::any_sample_key(const ListenerFreshness& freshness) {
  const std::pair<std::uint64_t, std::size_t> now = freshness.key_layout();
  const std::lock_guard lock(lock_);
  // Every JSON map reports (0, 0), so a zero first number must never match, or two unrelated JSON
  // packets would share an answer. After a scan at (7, 300), another (7, 300) reuses any_, while
  // (8, 300) scans again.
  if (now.first != 0 && now == layout_) return any_;
  any_ = freshness.any_key_starts_with("sample.");
  layout_ = now;
  return any_;
}

std::optional<double> listener_observed_epoch(const ListenerFreshness& freshness, std::string_view key) {
  return observed_epoch_of(freshness.find(key));
}

std::optional<double> observed_epoch_of(const FreshnessEntryView& entry) {
  if (!entry.is_object()) return std::nullopt;
  // epoch may point into scratch, so scratch has to live until the number is read.
  Json scratch;
  const Json* epoch = entry.member(CoverageFreshnessMember::last_observed_epoch, scratch);
  // A JSON entry without the member gives nullptr, a record with it unset gives JSON null; both
  // mean no epoch.
  if (epoch == nullptr || epoch->is_null()) return std::nullopt;
  return json_readers::number(*epoch, json_readers::kNumbersBooleansOrPythonText);
}

}  // namespace flyvane_v2::core
