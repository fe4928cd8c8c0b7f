// Typed field freshness of the X-Plane listener and its JSON.
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_held_bytes.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/base/write_json_value.hpp"
#include "flyvane_v2/core/telemetry/freshness_tail_texts.hpp"
#include "flyvane_v2/core/telemetry/kept_freshness_entry.hpp"

namespace flyvane_v2::core {

namespace {

// The texts added past the known words, by number less the known count. Written under the
// lock, each slot once; a slot is read only through a number handed out after it was written.
struct AddedRecordTexts {
  // The limit sizes `views` once and for good. A number is handed out as `kKnown.size()` plus the
  // slot, so the 4096 slots and the known words together must fit in the 16 bits of an id.
  static constexpr std::size_t kMax = 4096;
  std::mutex mutex;
  // A deque, because `emplace_back` leaves the strings already in it where they are. Both `ids`
  // and `views` hold views into these strings, and a vector that grew would move short texts and
  // leave those views dangling.
  std::deque<std::string> texts;
  std::unordered_map<std::string_view, std::uint16_t> ids;
  // A fixed array rather than a vector: `added` reads it without taking the lock, which works
  // because the array is not reallocated while another thread adds a text.
  std::array<std::string_view, kMax> views{};
};
AddedRecordTexts& added_record_texts() {
  static AddedRecordTexts table;
  return table;
}

}  // namespace

// Turns a text into a small number: a known word gives its index, another text gets
// `kKnown.size()` plus its slot in the added table. The first text added is thus number
// `kKnown.size()`, and `added` takes the known count off again to read `views[0]`. The known words
// are searched first and without the lock, so the common names do not contend for it.
std::uint16_t RecordText::id_of(std::string_view text) {
  for (std::size_t i = 0; i < kKnown.size(); ++i) {
    if (kKnown[i] == text) return static_cast<std::uint16_t>(i);
  }
  AddedRecordTexts& table = added_record_texts();
  const std::lock_guard lock(table.mutex);
  // Looked up under the same lock that covers the insertion below. Two threads that bring the same
  // new text therefore get one number between them, and equal numbers keep meaning equal texts.
  if (const auto it = table.ids.find(text); it != table.ids.end()) return it->second;
  // Only literals and the catalog's policies name records: past this, something is wrong.
  if (table.texts.size() >= AddedRecordTexts::kMax) throw std::length_error("too many freshness record texts");
  const std::size_t index = table.texts.size();
  // The view is taken of the table's own copy, since the caller's text may be gone after the call.
  // Both the slot and the map key must use this view and not `text`.
  const std::string_view kept = table.texts.emplace_back(text);
  table.views[index] = kept;
  const auto id = static_cast<std::uint16_t>(kKnown.size() + index);
  table.ids.emplace(kept, id);
  return id;
}

// The id must be one that `id_of` gave for an added text. An id below `kKnown.size()` would wrap
// the unsigned index far past the array, and nothing here checks for it.
std::string_view RecordText::added(std::uint16_t id) noexcept { return added_record_texts().views[id - kKnown.size()]; }

namespace {

// Each value made in its member, without a temporary moved in.
template <class T>
void put_record_member(Json::object_t& members, std::string_view key, const T& value) {
  emplace_json_value(value, [&](auto&& made) -> Json& {
    return members.append_new_from(key, std::forward<decltype(made)>(made));
  });
}
// A packed optional goes through the plain `std::optional` overload. It puts its member whether or
// not it holds a value, unlike the omittable kind below, so it has no effect on the number of
// members.
template <class T>
void put_record_member(Json::object_t& members, std::string_view key, const PackedOptional<T>& value) {
  put_record_member(members, key, static_cast<std::optional<T>>(value));
}
// An unset value leaves out the member altogether, not a null in its place. This is why two
// records can have different member counts and why the shape bits further down have to tell them
// apart.
template <class T>
void put_record_member(Json::object_t& members, std::string_view key, const Omittable<T>& value) {
  if (value) put_record_member(members, key, *value);
}
void put_record_member(Json::object_t& members, std::string_view key, RecordText value) {
  put_record_member(members, key, value.view());
}

// Copies the texts into the list, so the JSON does not depend on the row or scratch array that the
// views came from. No sources give an empty list, not null.
Json sources_json(std::span<const std::string_view> sources) {
  Json list = Json::array();
  auto& items = list.get_ref<Json::array_t&>();
  items.reserve(sources.size());
  for (const std::string_view source : sources) items.emplace_back(source);
  return list;
}

// Gives the reason's text or a null. An absent limitation would also come out as null here, so
// callers test for `absent` first and then write no member.
Json limitation_json(const FreshnessValidity& validity) {
  return validity.limitation == FreshnessValidity::Limitation::text ? Json(validity.limitation_reason) : Json();
}

// A member assigned in place: a text keeps its storage (and is left alone when it is the
// same, as most are from one datagram to the next); anything else is written as the
// record writes it.
[[gnu::always_inline]] inline void assign_value(Json& slot, std::string_view value) {
  if (std::string* held = slot.get_ptr<std::string*>()) {
    if (held->size() != value.size() || std::memcmp(held->data(), value.data(), value.size()) != 0) {
      held->assign(value.data(), value.size());
    }
    return;
  }
  slot = Json(value);
}
// A number or flag of the same kind is overwritten where it is.
template <class T>
[[gnu::always_inline]] inline void assign_scalar(Json& slot, T value) {
  // The kind held must be exactly `T`. Where the slot holds another kind, a null for example, the
  // pointer is null and the slot is replaced below, so the written kind follows the record and not
  // what the slot had before.
  if (T* held = slot.get_ptr<T*>()) {
    *held = value;
    return;
  }
  slot = to_json_value(value);
}
[[gnu::always_inline]] inline void assign_value(Json& slot, double value) { assign_scalar<double>(slot, value); }
[[gnu::always_inline]] inline void assign_value(Json& slot, std::int64_t value) { assign_scalar<std::int64_t>(slot, value); }
[[gnu::always_inline]] inline void assign_value(Json& slot, bool value) { assign_scalar<bool>(slot, value); }
// An empty value turns the slot into null and leaves the member in place. When a value comes back
// later, the scalar or text overload finds no matching kind in the slot and builds the value anew.
template <class T>
[[gnu::always_inline]] inline void assign_value(Json& slot, const PackedOptional<T>& value) {
  if (value) {
    assign_value(slot, *value);
  } else {
    slot = Json();
  }
}
[[gnu::always_inline]] inline void assign_value(Json& slot, RecordText value) { assign_value(slot, value.view()); }

// The members of an object taken in order, as long as each has the expected name.
struct MemberCursor {
  // `at` points at the object's first member and `next` counts those taken. Nothing may be added
  // to or removed from the object while the cursor is in use, as that could move the members under
  // the pointer.
  Json::object_t::value_type* at = nullptr;
  std::size_t size = 0;
  std::size_t next = 0;
  bool matches = true;

  // Gives the next value if its name is the expected one. The first mismatch clears `matches` for
  // good, so later calls give null even where a name would fit again, and `assign_members` can
  // test once at the end instead of after each member.
  Json* take(std::string_view name) {
    if (!matches || next >= size || at[next].first != name) {
      matches = false;
      return nullptr;
    }
    return &at[next++].second;
  }
};

template <class T>
void assign_member(MemberCursor& cursor, std::string_view name, const T& value) {
  if (Json* slot = cursor.take(name)) assign_value(*slot, value);
}
template <class T>
void assign_member(MemberCursor& cursor, std::string_view name, const Omittable<T>& value) {
  // An unset value takes nothing from the cursor. If the object still has that member from an
  // earlier write, the next expected name does not match it and the whole in-place attempt is
  // given up.
  if (!value) return;
  if (Json* slot = cursor.take(name)) assign_value(*slot, *value);
}

// Members assigned one after the other at places a known shape gives.
template <class T>
[[gnu::always_inline]] inline void assign_next(Json::object_t::value_type*& at, const T& value) {
  assign_value((at++)->second, value);
}
// The pointer moves on only for a value that is set. An unset one has no member in the object, and
// stepping past it would put each following value under its neighbour's name.
template <class T>
[[gnu::always_inline]] inline void assign_next(Json::object_t::value_type*& at, const Omittable<T>& value) {
  if (value) assign_value((at++)->second, *value);
}

// Each record member's assignment in place, by its place in the list: a writer of a few
// members runs their bodies alone, not a test for each of the others. A member written only
// when set is known to be set here.
template <class T>
[[gnu::always_inline]] inline void assign_record_member(Json& slot, const T& value) {
  assign_value(slot, value);
}
// Dereferences without a test. `write_over` with chosen members, which runs these functions,
// passes over `raw_value` when the record has none, and that is the one omittable member.
template <class T>
[[gnu::always_inline]] inline void assign_record_member(Json& slot, const Omittable<T>& value) {
  assign_value(slot, *value);
}
using AssignMember = void (*)(Json& slot, const RrefFreshnessRecord& record);
// The leading `+` turns the captureless lambda into a plain function pointer, so that the entries
// fit the `AssignMember` array. The trailing comma makes each expansion one element of its
// initialiser.
#define FLYVANE_XPLANE_FRESHNESS_ASSIGNER(type, name) \
  +[](Json& slot, const RrefFreshnessRecord& record) { assign_record_member(slot, record.name); },
// Indexed by a member's place in the record list, which is also its bit in `FreshnessMembers`. The
// table and the bits stay in step because both come from the one list; a member added there gets
// its entry here without further work.
constexpr std::array<AssignMember, kRrefFreshnessMemberNames.size()> kAssignMember{
    FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FRESHNESS_ASSIGNER)};
#undef FLYVANE_XPLANE_FRESHNESS_ASSIGNER
constexpr std::size_t kRawValuePlace = freshness_member_key("raw_value").position;

// Tells at compile time whether a member's type can be left out. The macro below adds these up
// over the list, and the assertion stops the build if a second such member appears, since the
// shape has one bit for `raw_value` and none for another.
template <class T>
inline constexpr bool kOmittable = false;
template <class T>
inline constexpr bool kOmittable<Omittable<T>> = true;

// The bits of an entry's shape.
constexpr std::uint8_t kLayoutRecord = 1;
constexpr std::uint8_t kLayoutRawValue = 2;
constexpr std::uint8_t kLayoutSources = 4;
// One bit for two members, `validity_status` and `confidence`, which are written together;
// `layout_members` adds two for it.
constexpr std::uint8_t kLayoutValidity = 8;
// Set for a text and for a null limitation alike, as both write the member. The shape describes
// which members are there, not the kinds of value in them.
constexpr std::uint8_t kLayoutLimitation = 16;

#define FLYVANE_XPLANE_FRESHNESS_OMITTABLE(type, name) +(kOmittable<type> ? 1 : 0)
constexpr std::size_t kOmittableMembers = 0 FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FRESHNESS_OMITTABLE);
#undef FLYVANE_XPLANE_FRESHNESS_OMITTABLE
static_assert(kOmittableMembers == 1, "the shape knows one member written only when set: raw_value");

// How many members an entry of that shape holds.
constexpr std::size_t layout_members(std::uint8_t layout) {
  // Starts from the members a record writes in any case and adds what the bits name. With N
  // members in the list, a plain record has N - 1; one with `raw_value`, sources, validity and a
  // limitation has N - 1 + 1 + 1 + 2 + 1 = N + 4.
  std::size_t count = kRrefFreshnessMemberNames.size() - kOmittableMembers;
  if ((layout & kLayoutRawValue) != 0) ++count;
  if ((layout & kLayoutSources) != 0) ++count;
  if ((layout & kLayoutValidity) != 0) count += 2;
  if ((layout & kLayoutLimitation) != 0) ++count;
  return count;
}

// Gives null for a null entry, an entry that is no object, a missing member and a member that is
// not a string, so the caller has a single test to make before reading the text.
const Json* text_member(const Json* entry, std::string_view key) {
  if (entry == nullptr || !entry->is_object()) return nullptr;
  const auto it = entry->find(key);
  return it == entry->end() || !it->is_string() ? nullptr : &*it;
}

}  // namespace

// Expands to `+1` for each list member, so the sum after the leading 0 is a constant. It counts
// `raw_value` too and is thus an upper bound for the reserve, not the exact size.
#define FLYVANE_XPLANE_FRESHNESS_COUNT(type, name) +1
#define FLYVANE_XPLANE_FRESHNESS_PUT(type, name) put_record_member(members, #name, this->name);

// Puts the members in list order. The in-place writers walk an object by position or by expected
// name in this same order, so an object built any other way is not reusable by them and gets
// rebuilt.
Json RrefFreshnessRecord::to_json() const {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(0 FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FRESHNESS_COUNT));
  FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FRESHNESS_PUT)
  return out;
}

#undef FLYVANE_XPLANE_FRESHNESS_PUT
#undef FLYVANE_XPLANE_FRESHNESS_COUNT

namespace {

// The streaming counterpart of `put_record_member`, with the same set of overloads. The two
// families must treat unset and empty values alike, or text written directly would differ from the
// text of the JSON built by `to_json`.
template <class T>
void write_record_member(pyjson::TextWriter& writer, std::string_view key, const T& value) {
  writer.identifier_key(key);
  write_json_value(writer, value);
}
template <class T>
void write_record_member(pyjson::TextWriter& writer, std::string_view key, const PackedOptional<T>& value) {
  write_record_member(writer, key, static_cast<std::optional<T>>(value));
}
template <class T>
void write_record_member(pyjson::TextWriter& writer, std::string_view key, const Omittable<T>& value) {
  if (value) write_record_member(writer, key, *value);
}
void write_record_member(pyjson::TextWriter& writer, std::string_view key, RecordText value) {
  write_record_member(writer, key, value.view());
}

constexpr std::size_t kRecordMemberCount = kRrefFreshnessMemberNames.size();

// The record's members at list places First to Last (past the end), "raw_value" among them
// only when `raw_value`; the object left open.
#define FLYVANE_XPLANE_FRESHNESS_WRITE_MEMBER(type, name)                                           \
  if (constexpr std::size_t place = freshness_member_key(#name).position;                           \
      place >= First && place < Last && (raw_value || std::string_view(#name) != "raw_value")) { \
    write_record_member(writer, #name, record.name);                                                \
  }
// The range is settled at compile time, so members outside it produce no code.
// `FreshnessTailTexts` uses this to split a record at `kTailStart`: one call writes the places
// below it and another those from it on, and a member falls in exactly one of the two.
template <std::size_t First = 0, std::size_t Last = kRecordMemberCount>
void write_record_members(pyjson::TextWriter& writer, const RrefFreshnessRecord& record, bool raw_value) {
  FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FRESHNESS_WRITE_MEMBER)
}
#undef FLYVANE_XPLANE_FRESHNESS_WRITE_MEMBER

// What a record entry writes after its record: its source list, then its validity.
void write_entry_additions(pyjson::TextWriter& writer, const FieldFreshnessEntry& entry) {
  // Left uninitialised on purpose: `sources` fills as many places as it returns when the list is a
  // choice from a row, and leaves the array alone when the entry has a list of its own.
  std::array<std::string_view, FieldFreshnessEntry::kMaxSources> scratch;
  if (entry.has_sources()) {
    writer.identifier_key("sources");
    writer.begin_array();
    for (const std::string_view source : entry.sources(scratch)) writer.text(source);
    writer.end_array();
  }
  if (const auto& held = entry.validity()) {
    writer.identifier_key("validity_status");
    writer.text(held->status);
    writer.identifier_key("confidence");
    writer.text(held->confidence);
    // Three cases: absent writes no member, null writes the name with a null, and text writes the
    // reason. They must match `to_json`, which builds the same members in the same order.
    if (held->limitation != FreshnessValidity::Limitation::absent) {
      writer.identifier_key("limitation_reason");
      if (held->limitation == FreshnessValidity::Limitation::text) {
        writer.text(held->limitation_reason);
      } else {
        writer.null();
      }
    }
  }
}

}  // namespace

void RrefFreshnessRecord::write_json(pyjson::TextWriter& writer) const {
  writer.begin_object();
  write_record_members(writer, *this, true);
  writer.end_object();
}

// A held record takes precedence; the JSON counts only when there is none. `write_json` makes the
// same choice, so both forms describe the same entry.
Json KeptFreshnessEntry::to_json() const { return record_ != nullptr ? record_->to_json() : json_; }

void KeptFreshnessEntry::write_json(pyjson::TextWriter& writer) const {
  if (record_ != nullptr) {
    record_->write_json(writer);
  } else {
    writer.value(json_);
  }
}

// Removes the named members and keeps the order of the rest. Keys that are not there are passed
// over, and a value that is no object is left as it is. Positions are collected before anything is
// erased, because an erase shifts the members behind it.
void drop_members(Json& object, std::span<const std::string_view> keys) {
  if (!object.is_object()) return;
  auto& members = object.get_ref<Json::object_t&>();
  std::vector<std::size_t> positions;
  for (const std::string_view key : keys) {
    if (const auto it = members.find(key); it != members.end()) {
      positions.push_back(static_cast<std::size_t>(it - members.begin()));
    }
  }
  if (positions.empty()) return;
  // Sorting puts neighbours side by side for the run count. Dropping repeats matters as well: a
  // key named twice would otherwise count as a new run and lead to one member too many being
  // erased.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // Members that sit together (the sources one catalog row planned, say) go as a range:
  // an erase shifts the members after it and re-indexes the object once.
  std::size_t runs = 1;
  // Counts the places where a position does not follow on from the one before. Positions 3, 4, 5
  // and 9 give two runs, 3 to 5 and 9 alone, and so still go by ranges.
  for (std::size_t i = 1; i < positions.size(); ++i) runs += positions[i] != positions[i - 1] + 1 ? 1 : 0;
  if (runs <= 2) {
    // Works from the last run to the first, so the positions still to be used are not shifted. For
    // 3, 4, 5 and 9 it erases one member at 9 first, then three members from 3.
    for (std::size_t end = positions.size(); end > 0;) {
      std::size_t first = end - 1;
      while (first > 0 && positions[first - 1] + 1 == positions[first]) --first;
      const auto from = members.cbegin() + static_cast<std::ptrdiff_t>(positions[first]);
      members.erase(from, from + static_cast<std::ptrdiff_t>(end - first));
      end = first;
    }
    return;
  }
  // Scattered members in one pass: each range would shift the others and re-index them all.
  std::vector<bool> named(members.size(), false);
  for (const std::size_t position : positions) named[position] = true;
  Json::object_t kept;
  kept.reserve(members.size() - positions.size());
  std::size_t position = 0;
  for (auto& member : members) {
    // `position` advances for dropped members too, as it indexes the object as it was. The values
    // are moved out, so the old object is good for nothing but being replaced below.
    if (!named[position++]) kept.append_new(member.first, std::move(member.second));
  }
  members = std::move(kept);
}

// One shared default record that `record_` points at when an entry has none of its own or held
// elsewhere. An empty or JSON entry so needs no allocation and no null pointer, and
// `shared_record` recognises such an entry by this address.
const RrefFreshnessRecord FieldFreshnessEntry::kNoRecord{};
const std::optional<FreshnessValidity> FieldFreshnessEntry::kNoValidity;

FieldFreshnessEntry::FieldFreshnessEntry() noexcept : record_(&kNoRecord) {}

// Copies the record into the entry's own part, so the caller's may go away. `record_` starts at
// the shared default and is pointed at the copy once that exists.
FieldFreshnessEntry::FieldFreshnessEntry(const RrefFreshnessRecord& record) : record_(&kNoRecord) {
  record_ = &own().record.emplace(record);
}

// Copies what the entry owns and shares what it merely points at. A record, source row or JSON
// document held elsewhere is therefore referred to by both entries afterwards and must outlive
// both.
FieldFreshnessEntry::FieldFreshnessEntry(const FieldFreshnessEntry& other)
    : record_(other.record_),
      second_(other.second_),
      source_chosen_(other.source_chosen_),
      is_json_(other.is_json_),
      written_(other.written_) {
  const Own* theirs = other.own_part();
  if (theirs == nullptr) return;
  Own* mine = new Own(*theirs);
  second_ = mine;
  owns_ = true;
  // What pointed into the other's own points into this one's.
  if (theirs->record && record_ == &*theirs->record) record_ = &*mine->record;
  // Only a pointer at the other entry's own JSON is turned to the copy. One at a borrowed document
  // or a source row stays as copied, since its target belongs to neither entry.
  if (theirs->json && is_json_ && mine->second == &*theirs->json) mine->second = &*mine->json;
}

FieldFreshnessEntry& FieldFreshnessEntry::operator=(const FieldFreshnessEntry& other) {
  // The copy is made in full before this entry changes, so a failed allocation leaves the entry
  // with its old contents. A self-assignment is skipped and costs no copy.
  if (this != &other) *this = FieldFreshnessEntry(other);
  return *this;
}

// Keeps a pointer and copies nothing: the JSON must stay alive and at its address for as long as
// the entry, or a copy of it, is read. A later change goes through `own_json`, which copies first,
// so the borrowed document itself is not altered.
FieldFreshnessEntry FieldFreshnessEntry::borrowed(const Json& entry) {
  FieldFreshnessEntry out;
  out.second_ = &entry;
  out.is_json_ = true;
  return out;
}

// `second` is pointed at the JSON only after the move into the own part, because its address there
// is the one that lasts. That `second` equals the address of the own JSON is also the test by
// which other methods tell owned JSON from borrowed.
FieldFreshnessEntry FieldFreshnessEntry::owned(Json entry) {
  FieldFreshnessEntry out;
  Own& own = out.own();
  own.json = std::move(entry);
  own.second = &*own.json;
  out.is_json_ = true;
  return out;
}

// Gives a pointer that shares ownership of the whole block of held records but points at this one,
// so keeping one record keeps the block alive. Null whenever the record alone would not describe
// the entry: JSON, a source list, validity, or no record at all.
std::shared_ptr<const RrefFreshnessRecord> FieldFreshnessMap::shared_record(const FieldFreshnessEntry& entry) const noexcept {
  if (!held_with_texts_ || entry.is_json_ || entry.source_row() != nullptr || entry.record_ == &FieldFreshnessEntry::kNoRecord) {
    return nullptr;
  }
  // An own part does not rule out a held record by itself. What does is a record copied into that
  // part, which the block does not keep alive, or additions that a bare record would lose.
  if (const FieldFreshnessEntry::Own* own = entry.own_part(); own != nullptr) {
    if ((own->record && entry.record_ == &*own->record) || own->has_sources || own->validity) return nullptr;
  }
  return {held_, entry.record_};
}

// Makes the entry's own part on first use and returns the same one afterwards. `second_` changes
// meaning here: before, it points directly at borrowed JSON or a source row; after, at the own
// part, whose `second` carries on the old pointer.
FieldFreshnessEntry::Own& FieldFreshnessEntry::own() {
  if (!owns_) {
    // Default-initialised: the record's room is not zeroed for an entry that owns only a list.
    Own* made = new Own;
    // The old pointer must be saved before `second_` is overwritten, or the entry would lose its
    // JSON or its source row just by getting an own part.
    made->second = second_;
    second_ = made;
    owns_ = true;
  }
  return *owned_();
}

// Copy on first change: a record held elsewhere is copied and `record_` turned to the copy, so
// other entries that point at the same record do not see the change. When a copy is already in use
// it is returned as it is.
RrefFreshnessRecord& FieldFreshnessEntry::own_record() {
  Own& held = own();
  if (!held.record || record_ != &*held.record) record_ = &held.record.emplace(*record_);
  return *held.record;
}

// The same for JSON, and meant for JSON entries alone, since `json()` is dereferenced without a
// test. A borrowed document is copied in full at the first change.
Json& FieldFreshnessEntry::own_json() {
  Own& held = own();
  if (!held.json || held.second != &*held.json) {
    held.json = *json();
    held.second = &*held.json;
  }
  return *held.json;
}

// Gives nothing when the member is missing or is not a boolean; a 0 or 1 is not taken for a flag.
// The entry must be a JSON one.
std::optional<bool> FieldFreshnessEntry::json_fresh() const noexcept {
  static constexpr FreshnessMemberKey kFresh = freshness_member_key("fresh");
  const Json* value = freshness_member(*json(), kFresh);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Takes an integer as well as a floating-point number and gives both as a double: an age of 2 in
// the JSON reads as 2.0. A missing member or one of another kind gives nothing.
std::optional<double> FieldFreshnessEntry::json_age_sec() const noexcept {
  static constexpr FreshnessMemberKey kAge = freshness_member_key("age_sec");
  const Json* value = freshness_member(*json(), kAge);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// The view points into the record's text or into the entry's JSON string. In the JSON case it
// lasts only until that string is changed or freed, so it is to be used at once or copied.
std::optional<std::string_view> FieldFreshnessEntry::source_text() const noexcept {
  if (is_record()) return record_->source;
  static constexpr FreshnessMemberKey kSource = freshness_member_key("source");
  const Json* value = freshness_member(*json(), kSource);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

std::optional<std::string_view> FieldFreshnessEntry::validity_status_text() const noexcept {
  if (is_record()) return validity() ? std::optional<std::string_view>(validity()->status) : std::nullopt;
  const Json* value = text_member(json(), "validity_status");
  if (value == nullptr) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// Changes the source only if the text differs. An equal text leaves the entry as it was, which
// saves copying a held record and keeps the written mark, so `update_written` does not write the
// entry again for nothing.
void FieldFreshnessEntry::set_source(std::string_view source) {
  // Mostly the same text under another view (the plan's and the source table's): compared inline.
  if (const std::optional<std::string_view> held = source_text();
      held && held->size() == source.size() &&
      (held->data() == source.data() || same_bytes(held->data(), source.data(), source.size()))) {
    return;
  }
  written_ = false;
  // The source may now differ from the item's key. If the flag stayed set, `set_combined_at` would
  // go on taking the key for the source.
  source_is_key_ = false;
  if (is_record()) {
    own_record().source = source;
    return;
  }
  own_json()["source"] = source;
}

// Reads the list from either of its two forms. A row wins over an own list, which is why
// `set_sources` clears the row pointer. The result points into `scratch` or into the entry, so it
// lasts no longer than the shorter-lived of them.
std::span<const std::string_view> FieldFreshnessEntry::sources(
    std::array<std::string_view, kMaxSources>& scratch) const noexcept {
  if (const std::string* row = source_row()) {
    std::size_t count = 0;
    // Takes the lowest set bit and clears it until none are left. A choice of binary 1010 gives
    // `row[1]` and then `row[3]`, so the list follows the row's order.
    for (std::uint32_t bits = source_chosen_; bits != 0 && count < kMaxSources; bits &= bits - 1) {
      scratch[count++] = row[std::countr_zero(bits)];
    }
    return {scratch.data(), count};
  }
  const Own* own = own_part();
  if (own == nullptr || !own->has_sources) return {};
  return {own->sources.data(), own->source_count};
}

// Notes a choice from a row as a pointer and a bit mask. The texts are not copied, so the row must
// outlive the entry. Where this form cannot be used the chosen texts go through `set_sources`
// instead: for JSON entries, for validity that came before any list, and for a row shorter than
// the choice asks for. Binary 1010 has a bit width of 4 and needs four texts.
void FieldFreshnessEntry::set_sources_of(std::span<const std::string> row, std::uint32_t chosen) {
  if (!is_record() || (validity() && !has_sources()) || row.size() < static_cast<std::size_t>(std::bit_width(chosen))) {
    std::array<std::string_view, kMaxSources> views{};
    std::size_t count = 0;
    for (std::uint32_t bits = chosen; bits != 0 && count < kMaxSources; bits &= bits - 1) {
      const auto at = static_cast<std::size_t>(std::countr_zero(bits));
      // The row may be shorter than the mask reaches. Bits past its end are passed over and the
      // texts that do exist keep their order.
      if (at < row.size()) views[count++] = row[at];
    }
    set_sources(std::span<const std::string_view>(views.data(), count));
    return;
  }
  written_ = false;
  // The list lives in the row: no part of the entry's own is made for it.
  if (owns_) owned_()->has_sources = false;
  set_second(row.data());
  source_chosen_ = chosen;
}

void FieldFreshnessEntry::set_sources(std::span<const std::string_view> sources) {
  written_ = false;
  if (is_record() && validity() && !has_sources()) {
    // The list would follow the validity members: that order only JSON keeps.
    *this = owned(to_json());
  }
  // Sources beyond `kMaxSources` are dropped from the end; the own list is a fixed array of that
  // size.
  const std::span<const std::string_view> kept = sources.first(std::min(sources.size(), kMaxSources));
  if (!is_record()) {
    Json& entry = own_json();
    if (!entry.is_object()) {
      entry["sources"] = sources_json(kept);
      return;
    }
    auto& members = entry.get_ref<Json::object_t&>();
    // A list already there is replaced at its place, so the order of the members does not change;
    // a first one goes to the end.
    if (members.contains("sources")) {
      members.at("sources") = sources_json(kept);
    } else {
      members.append_new("sources", sources_json(kept));
    }
    return;
  }
  // The list is the entry's own; the record may stay where it is held.
  Own& own = this->own();
  // Lets go of a row chosen earlier. `sources` looks for a row first and would otherwise go on
  // giving the old choice. Just the views are copied below, so the texts themselves have to
  // outlive the entry.
  own.second = nullptr;
  std::copy(kept.begin(), kept.end(), own.sources.begin());
  own.source_count = static_cast<std::uint8_t>(kept.size());
  own.has_sources = true;
}

// The first mark is taken whole. Later ones replace status and confidence but touch the limitation
// only when they bring one, so a reason given earlier survives a mark without a limitation. The
// JSON branch follows the same rule by leaving the member alone.
void FieldFreshnessEntry::mark(const FreshnessValidity& validity) {
  written_ = false;
  if (is_record()) {
    std::optional<FreshnessValidity>& held = own().validity;
    if (!held) {
      held = validity;
      return;
    }
    held->status = validity.status;
    held->confidence = validity.confidence;
    if (validity.limitation != FreshnessValidity::Limitation::absent) {
      held->limitation = validity.limitation;
      held->limitation_reason = validity.limitation_reason;
    }
    return;
  }
  Json& entry = own_json();
  entry["validity_status"] = validity.status;
  entry["confidence"] = validity.confidence;
  if (validity.limitation != FreshnessValidity::Limitation::absent) entry["limitation_reason"] = limitation_json(validity);
}

// The order is fixed: the record's members, `sources`, `validity_status`, `confidence`,
// `limitation_reason`. `write_entry_additions`, `assign_members` and `assign_in_layout` rely on
// it, so a change here has to be made in those as well.
Json FieldFreshnessEntry::to_json() const {
  if (!is_record()) return *json();
  Json out = record_->to_json();
  auto& members = out.get_ref<Json::object_t&>();
  std::array<std::string_view, kMaxSources> scratch;
  if (has_sources()) members.append_new("sources", sources_json(sources(scratch)));
  if (const auto& held = validity()) {
    members.append_new("validity_status", Json(held->status));
    members.append_new("confidence", Json(held->confidence));
    if (held->limitation != FreshnessValidity::Limitation::absent) {
      members.append_new("limitation_reason", limitation_json(*held));
    }
  }
  return out;
}

void FieldFreshnessEntry::write_json(pyjson::TextWriter& writer, bool raw_value) const {
  if (!is_record()) {
    const Json* entry = json();
    // Without something to leave out, the JSON is written straight from where it lies. A copy is
    // made just for an object that has `raw_value` while the caller does not want it.
    if (raw_value || !entry->is_object() || !entry->contains("raw_value")) return writer.value(*entry);
    Json without = *entry;  // rare: the listener writes record entries
    without.erase("raw_value");
    return writer.value(without);
  }
  writer.begin_object();
  write_record_members(writer, *record_, raw_value);
  write_entry_additions(writer, *this);
  writer.end_object();
}

#define FLYVANE_XPLANE_FRESHNESS_CHOSEN(name) ((chosen.bits & freshness_members_bit(#name)) != 0)
#define FLYVANE_XPLANE_FRESHNESS_PUT_CHOSEN(type, name) \
  if (FLYVANE_XPLANE_FRESHNESS_CHOSEN(name)) put_record_member(members, #name, record_->name);

// Builds an object from the chosen record members alone; sources and validity are not part of it.
// A JSON entry ignores the choice and is copied whole.
Json FieldFreshnessEntry::to_json_of(FreshnessMembers chosen) const {
  if (!is_record()) return *json();
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(static_cast<std::size_t>(std::popcount(chosen.bits)));
  FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FRESHNESS_PUT_CHOSEN)
  return out;
}

// The shape that `to_json_of` would give for this choice. The `raw_value` bit needs both the
// choice and a value in the record. A JSON entry gives 0, which `write_over` treats as a shape not
// known.
std::uint8_t FieldFreshnessEntry::layout_of(FreshnessMembers chosen) const noexcept {
  if (!is_record()) return 0;
  return record_->raw_value && FLYVANE_XPLANE_FRESHNESS_CHOSEN(raw_value) ? kLayoutRecord | kLayoutRawValue
                                                                           : kLayoutRecord;
}

// Writes the chosen members into an object left from an earlier write, without comparing names.
// The shape does not say which members were chosen, so the slot must have been written with the
// same `chosen`; a different choice of equal size would put values under the wrong names.
void FieldFreshnessEntry::write_over(Json& slot, FreshnessMembers chosen, std::uint8_t layout) const {
  // The one member written only when set is what the shape tells apart.
  const std::size_t count = static_cast<std::size_t>(std::popcount(chosen.bits)) -
                            (FLYVANE_XPLANE_FRESHNESS_CHOSEN(raw_value) && (layout & kLayoutRawValue) == 0 ? 1 : 0);
  if (layout != 0 && layout == layout_of(chosen) && slot.is_object() &&
      slot.get_ref<const Json::object_t&>().size() == count) {
    auto* at = slot.get_ref<Json::object_t&>().data();
    // Lowest bit first, which is list order and so the order in which `to_json_of` put the
    // members. An unset `raw_value` is passed over without moving `at`, as the slot has no member
    // for it.
    for (std::uint32_t bits = chosen.bits; bits != 0; bits &= bits - 1) {
      const auto member = static_cast<std::size_t>(std::countr_zero(bits));
      if (member == kRawValuePlace && !record_->raw_value) continue;
      kAssignMember[member]((at++)->second, *record_);
    }
    return;
  }
  slot = to_json_of(chosen);
}

#undef FLYVANE_XPLANE_FRESHNESS_PUT_CHOSEN
#undef FLYVANE_XPLANE_FRESHNESS_CHOSEN

#define FLYVANE_XPLANE_FRESHNESS_ASSIGN(type, name) assign_member(cursor, #name, record_->name);

// Tries to write the entry into an object that may have the same members, checking each name on
// the way. A false result can leave the slot half changed, since the mismatch shows up only when
// it is reached; the caller must then replace the slot whole, as `write_over` does.
bool FieldFreshnessEntry::assign_members(Json& slot) const {
  if (!slot.is_object()) return false;
  auto& members = slot.get_ref<Json::object_t&>();
  MemberCursor cursor{members.data(), members.size()};
  FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FRESHNESS_ASSIGN)
  if (has_sources()) {
    if (Json* list = cursor.take("sources")) {
      std::array<std::string_view, kMaxSources> scratch;
      const std::span<const std::string_view> held = sources(scratch);
      // A list of equal length keeps its array and its strings' storage; one of another length is
      // built anew. Either way the member itself stays in place.
      if (list->is_array() && list->size() == held.size()) {
        auto& items = list->get_ref<Json::array_t&>();
        for (std::size_t i = 0; i < items.size(); ++i) assign_value(items[i], held[i]);
      } else {
        *list = sources_json(held);
      }
    }
  }
  if (const auto& held = validity()) {
    assign_member(cursor, "validity_status", held->status);
    assign_member(cursor, "confidence", held->confidence);
    if (held->limitation == FreshnessValidity::Limitation::text) {
      assign_member(cursor, "limitation_reason", held->limitation_reason);
    } else if (held->limitation == FreshnessValidity::Limitation::null) {
      if (Json* reason = cursor.take("limitation_reason")) *reason = Json();
    }
  }
  // The count matters as well as the names: members left over at the end, such as a validity the
  // entry no longer has, mean the object does not fit.
  return cursor.matches && cursor.next == cursor.size;
}

#undef FLYVANE_XPLANE_FRESHNESS_ASSIGN

// Sums up which members `to_json` would write. It says nothing of their values, so it stays the
// same from one update to the next until a member appears or goes.
std::uint8_t FieldFreshnessEntry::layout() const noexcept {
  if (!is_record()) return 0;
  std::uint8_t layout = kLayoutRecord;
  if (record_->raw_value) layout |= kLayoutRawValue;
  if (has_sources()) layout |= kLayoutSources;
  if (const auto& held = validity()) {
    layout |= kLayoutValidity;
    if (held->limitation != FreshnessValidity::Limitation::absent) layout |= kLayoutLimitation;
  }
  return layout;
}

#define FLYVANE_XPLANE_FRESHNESS_ASSIGN_NEXT(type, name) assign_next(at, record_->name);

// The caller knows the slot's shape is this entry's: the member count is checked, the
// names are not.
bool FieldFreshnessEntry::assign_in_layout(Json& slot) const {
  if (!slot.is_object()) return false;
  auto& members = slot.get_ref<Json::object_t&>();
  // Two shapes can have the same count, so this is no proof that the names fit. It keeps the
  // pointer below inside the object; the match of names rests on the caller having compared the
  // shapes.
  if (members.size() != layout_members(layout())) return false;
  auto* at = members.data();
  FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FRESHNESS_ASSIGN_NEXT)
  if (has_sources()) {
    Json& list = (at++)->second;
    std::array<std::string_view, kMaxSources> scratch;
    const std::span<const std::string_view> held = sources(scratch);
    if (list.is_array() && list.size() == held.size()) {
      auto& items = list.get_ref<Json::array_t&>();
      for (std::size_t i = 0; i < items.size(); ++i) assign_value(items[i], held[i]);
    } else {
      list = sources_json(held);
    }
  }
  if (const auto& held = validity()) {
    assign_next(at, held->status);
    assign_next(at, held->confidence);
    if (held->limitation == FreshnessValidity::Limitation::text) {
      assign_next(at, held->limitation_reason);
    } else if (held->limitation == FreshnessValidity::Limitation::null) {
      (at++)->second = Json();
    }
  }
  return true;
}

#undef FLYVANE_XPLANE_FRESHNESS_ASSIGN_NEXT

// Reuses the object if its names fit and builds it anew if not. A JSON entry is copied in whole
// and keeps nothing of the slot.
void FieldFreshnessEntry::write_over(Json& slot) const {
  if (!is_record()) {
    slot = *json();
    return;
  }
  if (!assign_members(slot)) slot = to_json();
}

void FieldFreshnessEntry::write_over(Json& slot, std::uint8_t layout) const {
  // A shape of 0 stands for not known and is not tried. When the quick way does not apply, the
  // overload that checks names still gets its chance to reuse the object.
  if (layout != 0 && layout == this->layout() && assign_in_layout(slot)) return;
  write_over(slot);
}

void FieldFreshnessMap::reserve(std::size_t entries) {
  items_.reserve(entries);
  // The table needs at least two slots for each entry, so that probing soon meets a free slot. A
  // table already big enough is left alone.
  if (table().size() < 2 * entries) rehash(entries);
}

// Makes room for the items but builds no table yet. The number is kept in `room_`, and
// `index_following` sizes the table from it when the keys are in.
void FieldFreshnessMap::reserve_unindexed(std::size_t entries) {
  items_.reserve(entries);
  room_ = std::max(room_, entries);
}

namespace {

// Inline, from the length and three words (first, middle, last): the library's string hash
// is an out-of-line call over every byte, and the keys here (datarefs, field names) tell
// each other apart by their length and ends. A probe compares whole keys, so keys alike
// in those words only probe further.
[[gnu::always_inline]] inline std::size_t freshness_key_hash(std::string_view key) noexcept {
  const char* p = key.data();
  const std::size_t n = key.size();
  std::uint64_t first = 0;
  std::uint64_t middle = 0;
  std::uint64_t last = 0;
  // The three words may overlap. For 20 bytes they start at 0, 6 and 12; for exactly 8 bytes all
  // three are the same word. `memcpy` is used because the key may start at any address.
  if (n >= 8) {
    std::memcpy(&first, p, 8);
    std::memcpy(&middle, p + (n - 8) / 2, 8);
    std::memcpy(&last, p + n - 8, 8);
  } else {
    // Shorter keys go into `first` byte by byte, the first byte lowest: "ab" gives 0x6261. Nothing
    // past the key's end is read.
    for (std::size_t i = 0; i < n; ++i) first |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  }
  std::uint64_t h = (static_cast<std::uint64_t>(n) * 0xC2B2AE3D27D4EB4FULL) ^ first;
  h = (h ^ (h >> 29)) * 0x9E3779B97F4A7C15ULL ^ middle;
  h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ULL ^ last;
  h = (h ^ (h >> 32)) * 0x94D049BB133111EBULL;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

}  // namespace

std::uint64_t FreshnessKeyIndex::next_version() noexcept {
  static std::atomic<std::uint64_t> last{0};
  // Starts at 1, and one counter serves the whole process, so two indexes are not given the same
  // number. Relaxed order is enough, as the number must be unique but does not publish other data.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Finds the slot that holds the key or the free slot where it would go. A slot holds an item's
// position plus 1, and 0 means free. The table must not be empty, its size must be a power of two
// for the mask, and it must have a free slot or the probing would not end.
std::size_t FieldFreshnessMap::slot_of(std::string_view key) const noexcept {
  const std::vector<std::uint32_t>& slots = table();
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = freshness_key_hash(key) & mask;
  // Keys compared inline: a key found is compared whole, and the library's comparison is a call.
  const auto other = [&](std::uint32_t at) {
    // A table shared ahead of the map names positions the map has not reached yet. Such a slot
    // counts as taken by another key, and the test also keeps `items_[at - 1]` from reading past
    // the end.
    if (at > items_.size()) return true;  // a key set later
    const std::string_view held = items_[at - 1].first;
    return held.size() != key.size() ||
           (held.data() != key.data() && !same_bytes(held.data(), key.data(), key.size()));
  };
  while (slots[slot] != 0 && other(slots[slot])) slot = (slot + 1) & mask;
  return slot;
}

std::size_t FieldFreshnessMap::slot_count(std::size_t capacity) noexcept {
  // The smallest power of two, at least 16, that is twice the capacity or more. A capacity of 8
  // gives 16 slots and one of 20 gives 64, as 32 is less than 40.
  std::size_t size = 16;
  while (size < 2 * capacity) size *= 2;
  return size;
}

// A new table may put keys in other slots than the kept index recorded, so following it ends here.
void FieldFreshnessMap::rehash(std::size_t capacity) {
  following_.index = nullptr;
  fill_slots(slot_count(capacity));
}

void FieldFreshnessMap::fill_slots(std::size_t count) {
  // The shared table is let go first, because `slot_of` must probe the table being filled. Items
  // go in by position, and each is stored as its position plus 1.
  ahead_.reset();
  slots_.assign(count, 0);
  for (std::size_t i = 0; i < items_.size(); ++i) slots_[slot_of(items_[i].first)] = static_cast<std::uint32_t>(i + 1);
}

// Gives the map a table of its own before a slot is written. The shared one may be in use by other
// maps, so a write there would give them positions that are not theirs.
void FieldFreshnessMap::own_slots() {
  // The same keys in the same order into a table of the same size: the slots the kept sets
  // followed so far gave them.
  if (ahead_ != nullptr) fill_slots(ahead_->size());
}

const FieldFreshnessEntry* FieldFreshnessMap::find(std::string_view key) const noexcept {
  if (table().empty()) return nullptr;
  const std::uint32_t at = table()[slot_of(key)];
  return at == 0 ? nullptr : &items_[at - 1].second;
}

// Gives the key's position, or the number of items when it is not there, so that callers test with
// `place < items_.size()`.
std::size_t FieldFreshnessMap::place_of(std::string_view key) const noexcept {
  if (table().empty()) return items_.size();
  const std::uint32_t at = table()[slot_of(key)];
  return at == 0 ? items_.size() : at - 1;
}

FieldFreshnessEntry* FieldFreshnessMap::find(std::string_view key) noexcept {
  // The caller may put any entry there.
  records_only_ = false;
  const std::size_t place = place_of(key);
  return place < items_.size() ? &items_.change(place) : nullptr;
}

// `place` is a guess, usually from an earlier lookup. It is checked against the key and, when
// stale or past the end, costs nothing more than the ordinary search.
FieldFreshnessEntry* FieldFreshnessMap::find_to_change(std::size_t place, std::string_view key) noexcept {
  if (place < items_.size()) {
    const std::string_view held = items_[place].first;
    if (held.size() == key.size() && (held.data() == key.data() || same_bytes(held.data(), key.data(), key.size()))) {
      // The caller may put any entry there.
      records_only_ = false;
      return &items_.change(place);
    }
  }
  return find(key);
}

FieldFreshnessEntry& FieldFreshnessMap::set(std::string_view key, FieldFreshnessEntry entry) {
  // Once cleared, the flag is not raised again here, even if the one JSON entry is later replaced
  // by a record. It may so be false for a map of records alone, which costs `non_object_keys` a
  // walk but does not change its answer.
  records_only_ = records_only_ && entry.is_record();
  if (const std::size_t place = place_of(key); place < items_.size()) {
    FieldFreshnessEntry& present = items_.change(place);
    present = std::move(entry);
    // The moved-in entry brings its own marks with it. It is new under this key, so it counts as
    // not yet written, and its source is no longer taken to be the key.
    present.written_ = false;
    present.source_is_key_ = false;
    return present;
  }
  append_new(key, std::move(entry));
  return items_.change(items_.size() - 1);
}

FieldFreshnessEntry& FieldFreshnessMap::set_copy(std::string_view key, const FieldFreshnessEntry& entry) {
  return copy_in(key, entry);
}

FieldFreshnessEntry& FieldFreshnessMap::copy_in(std::string_view key, const FieldFreshnessEntry& entry) {
  records_only_ = records_only_ && entry.is_record();
  if (following_.index != nullptr) return set_copy_following(key, entry);
  // A slot may be written below, so the map must have its own table by now. This also has to come
  // before the probe, whose result is a place in that table.
  own_slots();
  // One probe finds the key or the slot a new one takes, while the index has room for it.
  const std::size_t slot = slots_.empty() ? 0 : slot_of(key);
  if (!slots_.empty() && slots_[slot] != 0) {
    FieldFreshnessEntry& present = items_.change(slots_[slot] - 1);
    if (&present != &entry) present = entry;
    present.written_ = false;
    return present;
  }
  // Room means that the table stays at most half full with the new item. With 16 slots the eighth
  // item still fits, as 2 * 8 = 16, and the ninth makes the table grow.
  const bool room = 2 * (items_.size() + 1) <= slots_.size();
  // Growing builds another table, so the slot found above no longer holds; `index_last` probes
  // again for that case.
  if (!room) make_room_for_one();
  // A vector that grows makes the new element before it moves the others, `entry` among them.
  items_.append(key, entry);
  if (room) {
    items_.set_written(items_.size() - 1, false);
    slots_[slot] = static_cast<std::uint32_t>(items_.size());
  } else {
    index_last();
  }
  return items_.change(items_.size() - 1);
}

// Lets a map repeat the sets another map made after the same index, without hashing the key. It
// gives the next kept set if the key is the same view, by address and length, and moves on by one.
// Null means the map stops matching here: nothing is followed, the index has changed, the sets are
// used up, or another key came.
[[gnu::always_inline]] inline const FreshnessKeyIndex::Set* FieldFreshnessMap::take_followed_set(
    std::string_view key) noexcept {
  if (following_.index == nullptr) return nullptr;
  const FreshnessKeyIndex& known = *following_.index;
  if (known.version_ != following_.version || following_.sets >= known.sets_.size()) return nullptr;
  const FreshnessKeyIndex::Set& kept = known.sets_[following_.sets];
  if (kept.key != key.data() || kept.size != key.size()) return nullptr;
  assert((kept.place != 0  ? table()[slot_of(key)] == kept.place
          : ahead_ != nullptr ? table()[kept.slot] == items_.size() + 1
                              : slot_of(key) == kept.slot && table()[kept.slot] == 0) &&
         "FieldFreshnessMap: a followed set went another way");
  ++following_.sets;
  return &kept;
}

// Tells whether an entry is a plain record with nothing of its own, already names `source`, and
// has a row long enough for the choice. Then a combined entry needs the record pointer, the row
// and the mask, and no copy of the record. The source comes through a function so that it is read
// after the JSON case is ruled out.
template <class HeldSource>
[[gnu::always_inline]] inline bool FieldFreshnessMap::held_alone_naming_(const FieldFreshnessEntry& selected,
                                                                      HeldSource held_source, std::string_view source,
                                                                      std::span<const std::string> row,
                                                                      std::uint32_t chosen) noexcept {
  if (selected.is_json_ || selected.owns_ || row.size() < static_cast<std::size_t>(std::bit_width(chosen))) {
    return false;
  }
  const std::string_view held = held_source();
  return held.size() == source.size() &&
         (held.data() == source.data() || same_bytes(held.data(), source.data(), source.size()));
}

void FieldFreshnessMap::set_combined(std::string_view key, const FieldFreshnessEntry& selected, std::string_view source,
                                     std::span<const std::string> row, std::uint32_t chosen) {
  // Told before the copy, which may move `selected` (an entry of this map).
  const bool alone = held_alone_naming_(selected, [&selected] { return selected.record_->source; }, source, row, chosen);
  // The kept set is taken only when `alone` holds. Taking moves the sequence on, and in the other
  // case `set_copy` takes the same set itself; taking it here too would skip one.
  combine_elsewhere(key, selected, source, row, chosen, alone, alone ? take_followed_set(key) : nullptr);
}

// As `set_combined`, with the selected entry given by its position in this map. `place` must be
// below the number of items, as it is not checked.
void FieldFreshnessMap::set_combined_at(std::string_view key, std::size_t place, std::string_view source,
                                        std::span<const std::string> row, std::uint32_t chosen) {
  const Item& item = items_[place];
  const FieldFreshnessEntry& selected = item.second;
  // A held record alone that names `source` already, as a field's sources mostly are: its copy
  // takes the list as set_sources_of would, and set_source would leave it as it is. Told before
  // the copy, which may move `selected`. A record appended named by its key has its source on
  // the item's line: the record's own lies lines away from what its age moves.
  const bool alone = held_alone_naming_(
      selected, [&item] { return item.second.source_is_key_ ? item.first : item.second.record_->source; }, source, row,
      chosen);
  // Made in its place where the kept index says it goes, the record held, not copied: the
  // common case, with no call made (the items have room for the rows).
  const FreshnessKeyIndex::Set* kept = alone ? take_followed_set(key) : nullptr;
  // Appending to full items would move them, `selected` included, so that case leaves the quick
  // way. `kept` is handed on because it has been taken already and cannot be taken a second time.
  if (kept == nullptr || (kept->place == 0 && items_.size() == items_.capacity())) [[unlikely]] {
    combine_elsewhere(key, selected, source, row, chosen, alone, kept);
    return;
  }
  // A kept place is a position plus 1, so 0 is free to mean that the key was new. The same holds
  // for the numbers in the slots.
  if (kept->place != 0) {
    items_.put_held_row(kept->place - 1, *selected.record_, row, chosen);
  } else {
    items_.append_held_row(key, *selected.record_, row, chosen);
    // A table ahead of the map has the key's place in its slot already.
    if (ahead_ == nullptr) slots_[kept->slot] = static_cast<std::uint32_t>(items_.size());
  }
}

void FieldFreshnessMap::combine_elsewhere(std::string_view key, const FieldFreshnessEntry& selected,
                                          std::string_view source, std::span<const std::string> row,
                                          std::uint32_t chosen, bool alone, const FreshnessKeyIndex::Set* kept) {
  // The general way: copy the entry, then change source and list through the setters, which see to
  // own copies, JSON entries and member order.
  if (!alone) {
    FieldFreshnessEntry& combined = set_copy(key, selected);
    combined.set_source(source);
    combined.set_sources_of(row, chosen);
    return;
  }
  if (kept != nullptr && kept->place != 0) {
    items_.put_held_row(kept->place - 1, *selected.record_, row, chosen);
  } else if (kept != nullptr) {
    // A new key where the items grow: `selected` may move with them, its record does not.
    items_.append_held_row(key, *selected.record_, row, chosen);
    if (ahead_ == nullptr) slots_[kept->slot] = static_cast<std::uint32_t>(items_.size());
  } else {
    // No kept set fits, so the key goes in by lookup. Row and mask are then set directly: what
    // `set_sources_of` would test has been established by `alone`.
    FieldFreshnessEntry& made = copy_in(key, selected);
    made.set_second(row.data());
    made.source_chosen_ = chosen;
    made.written_ = false;
  }
}


FieldFreshnessEntry& FieldFreshnessMap::set_copy_following(std::string_view key, const FieldFreshnessEntry& entry) {
  records_only_ = records_only_ && entry.is_record();
  FreshnessKeyIndex& known = *following_.index;
  // Another map has changed the kept sequence since this one began. The items and slots set so far
  // still hold, so the map stops following and goes on by ordinary lookup.
  if (known.version_ != following_.version) {
    following_.index = nullptr;
    return copy_in(key, entry);
  }
  // The keys so far went as the kept sets say, so the index is the one they were made in.
  const auto present_at = [&](std::uint32_t place) -> FieldFreshnessEntry& {
    FieldFreshnessEntry& present = items_.change(place - 1);
    if (&present != &entry) present = entry;
    present.written_ = false;
    return present;
  };
  const auto append_at = [&](std::size_t slot) -> FieldFreshnessEntry& {
    // A vector that grows makes the new element before it moves the others, `entry` among them.
    items_.append(key, entry);
    if (ahead_ == nullptr) slots_[slot] = static_cast<std::uint32_t>(items_.size());
    FieldFreshnessEntry& appended = items_.change(items_.size() - 1);
    appended.written_ = false;
    return appended;
  };
  // A kept place means that the key was in the map already and its entry is replaced; otherwise
  // the kept slot is where the new key goes.
  if (const FreshnessKeyIndex::Set* kept = take_followed_set(key); kept != nullptr) {
    return kept->place != 0 ? present_at(kept->place) : append_at(kept->slot);
  }
  std::size_t& next = following_.sets;
  if (next < known.sets_.size()) {
    // Another way from here: the sets past this one become this map's.
    known.sets_.resize(next);
    // A new number marks the changed sequence. Another map that still has the old one sees the
    // difference at its next set and stops following, instead of taking steps that are no longer
    // there.
    following_.version = known.version_ = FreshnessKeyIndex::next_version();
  }
  own_slots();
  const std::size_t slot = slot_of(key);
  if (const std::uint32_t place = slots_[slot]; place != 0) {
    known.sets_.push_back({key.data(), key.size(), 0, place});
    ++next;
    return present_at(place);
  }
  // A bigger table has other slots, which the kept sets cannot describe. `copy_in` takes over and,
  // with nothing followed any more, does not come back here.
  if (2 * (items_.size() + 1) > slots_.size()) {
    // The index grows: what follows is no longer the kept one's.
    following_.index = nullptr;
    return copy_in(key, entry);
  }
  known.sets_.push_back({key.data(), key.size(), static_cast<std::uint32_t>(slot), 0});
  ++next;
  return append_at(slot);
}

void FieldFreshnessMap::make_room_for_one() {
  // Doubles so that growth becomes rare as the map fills. Eight items in 16 slots have no room for
  // a ninth: `rehash(16)` then makes 32 slots. An empty map without a table gets 16.
  if (2 * (items_.size() + 1) > table().size()) rehash(std::max<std::size_t>(items_.size() + 1, 2 * items_.size()));
}

// Enters the item just appended. The caller must have made room first. Following ends because this
// append is not among the kept sets, and the positions recorded for later ones would be off by
// one.
void FieldFreshnessMap::index_last() {
  following_.index = nullptr;
  items_.set_written(items_.size() - 1, false);
  own_slots();
  slots_[slot_of(items_.back().first)] = static_cast<std::uint32_t>(items_.size());
}

// For a key known to be new: it is not looked up. The map keeps the view and not the text, so the
// key's storage must outlive the map; `own_key` provides such storage where the caller has none.
void FieldFreshnessMap::append_new(std::string_view key, FieldFreshnessEntry entry) {
  records_only_ = records_only_ && entry.is_record();
  // Whose key an entry from outside named is not this one.
  entry.source_is_key_ = false;
  make_room_for_one();
  items_.append(key, std::move(entry));
  index_last();
}

void FieldFreshnessMap::append_new(std::string_view key, const RrefFreshnessRecord& record) {
  make_room_for_one();
  items_.append(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(record));
  index_last();
}

// The item is in the map but a search does not find it until `index_with`, `index_as_last` or a
// rehash has run. A key must not be appended twice, since nothing here would notice.
void FieldFreshnessMap::append_unindexed(std::string_view key, const RrefFreshnessRecord& record) {
  following_.index = nullptr;
  items_.append(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(record));
}

std::vector<std::string_view> FieldFreshnessMap::non_object_keys() const {
  std::vector<std::string_view> keys;
  // A record entry is always a mapping: a map of records alone is not read.
  if (records_only_) return keys;
  for (const auto& [key, entry] : items_) {
    if (!entry.is_object()) keys.push_back(key);
  }
  return keys;
}


// Compares addresses and lengths, not the texts, so equal keys stored elsewhere count as different
// and merely cost a new index. The caller compares the counts first, because `std::equal` is given
// no end for the second range.
bool FieldFreshnessMap::same_key_views(const FreshnessKeyIndex& known) const noexcept {
  return std::equal(items_.begin(), items_.end(), known.keys_.begin(), [](const Item& item, std::string_view key) {
    return item.first.data() == key.data() && item.first.size() == key.size();
  });
}

// Gives the map its table after a batch of appended keys. If the keys and the table size are those
// of the kept index, the kept table is shared; if not, a new one is made and remembered. `known`
// is then pointed at while the map follows it, so it must live that long.
template <class SameKeys>
void FieldFreshnessMap::index_following(FreshnessKeyIndex& known, const SameKeys& same_keys) {
  // The room reserved is kept: the index of a map with the same keys is the same.
  const std::size_t room = std::max({items_.size(), table().size() / 2, room_});
  // The cheap counts come first, and `same_keys` relies on them being equal. The table size must
  // agree too, because a kept slot number means something only in a table of that size.
  const bool same = known.keys_.size() == items_.size() && known.slots_.size() == slot_count(room) && same_keys();
  // The other cases out of line: the common one's code is a few lines a datagram runs.
  if (same) [[likely]] {
    // The kept table with the kept sets' keys in it, made once for them and shared.
    if (known.ahead_ == nullptr || known.ahead_version_ != known.version_) [[unlikely]] known.make_ahead();
    slots_.clear();
    ahead_ = known.ahead_;
  } else {
    index_anew(known, room);
  }
  // Following starts at the first kept set, whatever the map did before. The sets after this call
  // are expected in the order recorded.
  following_ = Following{};
  following_.index = &known;
  following_.version = known.version_;
}

void FieldFreshnessMap::index_with(FreshnessKeyIndex& known) {
  index_following(known, [this, &known] { return same_key_views(known); });
}

// For a caller that knows it appended the very keys indexed last. Just an assertion checks this,
// so in a build without assertions a wrong claim gives a table that does not fit the items;
// `index_with` compares the keys instead.
void FieldFreshnessMap::index_as_last(FreshnessKeyIndex& known) {
  index_following(known, [this, &known] {
    assert(same_key_views(known) && "FieldFreshnessMap: the keys appended are not the ones indexed last");
    return true;
  });
}

// Copies the kept table and enters the keys that the kept sets will add, numbered as the map will
// append them. With 10 keys and sets of a new, a present and another new key, the two new ones get
// 11 and 12. A fresh vector is made, so maps that share the earlier one keep it unchanged.
void FreshnessKeyIndex::make_ahead() {
  auto ahead = std::make_shared<std::vector<std::uint32_t>>(slots_);
  auto next = static_cast<std::uint32_t>(keys_.size());
  for (const Set& set : sets_) {
    if (set.place == 0) (*ahead)[set.slot] = ++next;
  }
  ahead_ = std::move(ahead);
  ahead_version_ = version_;
}

// Builds the map's table and stores it with the key views as the new reference. The old sets are
// dropped since their slots and places belong to the old table, and the new number makes maps that
// follow them stop.
void FieldFreshnessMap::index_anew(FreshnessKeyIndex& known, std::size_t room) {
  rehash(room);
  known.keys_.clear();
  known.keys_.reserve(items_.size());
  for (const Item& item : items_) known.keys_.push_back(item.first);
  known.slots_ = slots_;
  known.sets_.clear();
  known.version_ = FreshnessKeyIndex::next_version();
}

void FieldFreshnessMap::erase(std::span<const std::string_view> keys) {
  if (drop_keys(keys)) rehash(items_.size());
}

void FieldFreshnessMap::erase(std::span<const std::string_view> keys, FreshnessKeyIndex& known) {
  if (drop_keys(keys)) index_with(known);
}

void FieldFreshnessMap::truncate(std::size_t size, FreshnessKeyIndex& known) {
  if (size >= items_.size()) return;
  // The keys are noted before the items go, and as copied texts, because their storage may be gone
  // by the time `update_written` removes them from the written JSON.
  for (std::size_t i = size; i < items_.size(); ++i) erased_since_written_.emplace_back(items_[i].first);
  items_.erase_from(size);
  index_with(known);
}

// Marks first and compacts afterwards, so the table's positions stay right during the lookups.
// When it returns true the table is out of date and the caller must index again, as both `erase`
// overloads do.
bool FieldFreshnessMap::drop_keys(std::span<const std::string_view> keys) {
  std::vector<bool> gone(items_.size(), false);
  bool any = false;
  for (const std::string_view key : keys) {
    if (table().empty()) break;
    const std::uint32_t at = table()[slot_of(key)];
    if (at == 0) continue;
    if (!gone[at - 1]) erased_since_written_.emplace_back(key);
    gone[at - 1] = true;
    any = true;
  }
  if (!any) return false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (gone[i]) continue;
    // Closes the gaps in one pass and keeps the order. With a, b, c, d and b gone, c moves from 2
    // to 1 and d from 3 to 2, and the items are then cut at 3. Items before the first gap are not
    // moved.
    if (kept != i) items_.move_down(kept, i);
    ++kept;
  }
  items_.erase_from(kept);
  return true;
}

// Keeps a copy of the text for the map's lifetime and gives a view of it. The list's nodes stay
// where they are as more keys are added, so earlier views remain good.
std::string_view FieldFreshnessMap::own_key(std::string_view key) { return owned_keys_.emplace_front(key); }

std::size_t FieldFreshnessMap::held_bytes() const {
  // A list node: its link beside the text.
  constexpr std::size_t kKeyNode = sizeof(void*) + sizeof(std::string);
  // Counts capacities and not sizes, since room that is reserved but unused is held all the same.
  std::size_t bytes = sizeof(*this) + items_.capacity() * sizeof(Item) + slots_.capacity() * sizeof(std::uint32_t) +
                      held_records_bytes_;
  for (const auto& [key, entry] : items_) {
    const FieldFreshnessEntry::Own* own = entry.own_part();
    const Json* owned = own != nullptr && own->json ? &*own->json : nullptr;
    if (own != nullptr) bytes += sizeof(FieldFreshnessEntry::Own);
    if (owned != nullptr) bytes += json_held_bytes(*owned);
    // A borrowed entry's JSON lives in a document that stays alive for the map's readers.
    if (const Json* read = entry.json(); read != nullptr && read != owned) bytes += sizeof(Json) + json_held_bytes(*read);
  }
  for (const std::string& key : owned_keys_) bytes += kKeyNode + text_held_bytes(key);
  bytes += erased_since_written_.capacity() * sizeof(std::string);
  for (const std::string& key : erased_since_written_) bytes += text_held_bytes(key);
  return bytes + json_held_bytes(spare_entries_) + spare_layout_.capacity();
}

Json FieldFreshnessMap::to_json() const {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(items_.size());
  for (const auto& [key, entry] : items_) members.append_new(key, entry.to_json());
  return out;
}

// One shape byte for each entry, in item order. It describes the JSON made from the map at that
// moment and is useful only next to it: position i here stands for member i there.
FreshnessLayout FieldFreshnessMap::layout() const {
  FreshnessLayout out;
  out.reserve(items_.size());
  for (const auto& item : items_) out.push_back(item.second.layout());
  return out;
}

Json FieldFreshnessMap::write_over(Json spare, const FreshnessLayout& layout) {
  // Leftovers of an earlier call are dropped first, so that what `update_written` finds later
  // comes from this spare alone.
  spare_entries_ = Json();
  spare_layout_.clear();
  return write_over_keeping(std::move(spare), layout, &spare_entries_, &spare_layout_);
}

Json FieldFreshnessMap::written_over(Json spare, const FreshnessLayout& layout) const {
  return write_over_keeping(std::move(spare), layout, nullptr, nullptr);
}

Json FieldFreshnessMap::write_over_keeping(Json spare, const FreshnessLayout& layout, Json* rest_entries,
                                           FreshnessLayout* rest_layout) const {
  // Reuses the spare as far as its keys agree with the items from the start, then cuts it there
  // and appends the rest. A spare of a, b, c, d for items a, b, x has a and b written over, c and
  // d handed back as leftovers if wanted, and x built anew.
  if (!spare.is_object()) return to_json();
  auto& members = spare.get_ref<Json::object_t&>();
  auto* at = members.data();
  const std::size_t common = std::min(members.size(), items_.size());
  std::size_t kept = 0;
  if (layout.size() == members.size()) {
    for (; kept < common && at[kept].first == items_[kept].first; ++kept) {
      items_[kept].second.write_over(at[kept].second, layout[kept]);
    }
    if (kept < members.size() && rest_layout != nullptr) {
      // Cut at the same point as the members below, so leftover i and shape i still belong
      // together.
      rest_layout->assign(layout.begin() + static_cast<std::ptrdiff_t>(kept), layout.end());
    }
  } else {
    // Without one shape for each member the shapes cannot be matched to positions, so the overload
    // that compares names is used.
    for (; kept < common && at[kept].first == items_[kept].first; ++kept) items_[kept].second.write_over(at[kept].second);
  }
  if (kept < members.size()) {
    if (rest_entries != nullptr) {
      *rest_entries = Json::object();
      auto& rest = rest_entries->get_ref<Json::object_t&>();
      rest.reserve(members.size() - kept);
      for (std::size_t i = kept; i < members.size(); ++i) rest.append_new(at[i].first, std::move(at[i].second));
    }
    members.erase(members.cbegin() + static_cast<std::ptrdiff_t>(kept), members.cend());
  }
  members.reserve(items_.size());
  for (std::size_t i = kept; i < items_.size(); ++i) members.append_new(items_[i].first, items_[i].second.to_json());
  return spare;
}

void FieldFreshnessMap::mark_written() noexcept {
  items_.mark_all_written();
  erased_since_written_.clear();
}

// Brings JSON written earlier up to date: erased keys go, and entries not marked as written are
// written again, while the others are taken to be right as they stand. The marks are not touched
// here; `mark_written` sets them in a separate call, after which a further update has nothing to
// do.
Json FieldFreshnessMap::update_written(Json written) {
  if (!written.is_object()) written = Json::object();
  Json spares = std::exchange(spare_entries_, Json());
  const FreshnessLayout spare_layout = std::exchange(spare_layout_, FreshnessLayout());
  // Keys and borrowed entries may point into `written` (a map borrowing it), and dropping
  // or appending members moves them: then every changed entry is written out before it
  // changes. A map of its own is written in place.
  const bool in_place = !borrows_written_ && std::none_of(items_.begin(), items_.end(), [](const Item& item) {
                          const FieldFreshnessEntry::Own* own = item.second.own_part();
                          // Looks for a changed entry whose JSON is not its own. That JSON may lie
                          // inside `written`, where removing a member would move it before it is
                          // read.
                          return !item.second.written_ && item.second.is_json_ &&
                                 !(own != nullptr && own->json && own->second == &*own->json);
                        });
  std::vector<std::pair<std::string, Json>> changed;
  if (!in_place) {
    for (const auto& [key, entry] : items_) {
      // Keys are copied along with the values, since the views may point into the object about to
      // change.
      if (!entry.written_) changed.emplace_back(std::string(key), entry.to_json());
    }
  }
  if (!erased_since_written_.empty()) {
    // Erased keys go before changed entries are written. A key that was erased and set again is in
    // both lists, and in the other order its new value would be removed.
    const std::vector<std::string_view> erased(erased_since_written_.begin(), erased_since_written_.end());
    drop_members(written, erased);
  }
  if (!in_place) {
    for (auto& [key, value] : changed) written[key] = std::move(value);
    return written;
  }
  auto& members = written.get_ref<Json::object_t&>();
  for (const auto& [key, entry] : items_) {
    if (entry.written_) continue;
    if (const auto present = members.find(key); present != members.end()) {
      entry.write_over(present->second);
      continue;
    }
    Json value;
    std::uint8_t layout = 0;
    if (spares.is_object()) {
      auto& spare_members = spares.get_ref<Json::object_t&>();
      if (const auto spare = spare_members.find(key); spare != spare_members.end()) {
        value = std::move(spare->second);
        const auto position = static_cast<std::size_t>(spare - spare_members.begin());
        // The shape is used only if there is one for each leftover. Otherwise it stays 0 and the
        // leftover's names are checked before it is reused.
        if (spare_layout.size() == spare_members.size()) layout = spare_layout[position];
      }
    }
    entry.write_over(value, layout);
    // The key was looked up above and not found, so it goes to the end.
    members.append_new(key, std::move(value));
  }
  return written;
}

// A map that reads an existing document without copying it: keys and entries point into `object`,
// which must stay alive and unchanged meanwhile. Anything but an object gives an empty map.
FieldFreshnessMap FieldFreshnessMap::borrowing(const Json& object) {
  FieldFreshnessMap map;
  if (!object.is_object()) return map;
  map.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) {
    map.append_new(std::string_view(it.key()), FieldFreshnessEntry::borrowed(it.value()));
  }
  // The entries come from the document, so they count as written there; later changes alone are
  // then written out. The flag below keeps `update_written` from changing the document in place
  // while the map still points into it.
  map.mark_written();
  map.borrows_written_ = true;
  return map;
}

SparePayloads::SparePayloads() {
  // Reserved to the full limit at once. `keep` adds nothing past that limit, so taking a payload
  // back does not have to enlarge these vectors.
  maps_.reserve(kMaxSpares);
  bodies_.reserve(kMaxSpares);
}

// Hands a released payload's map (with its shape) and the rest of it back.
struct SparePayloads::Return {
  // Weak, so that a payload still out does not keep the pool alive. If the pool is gone when the
  // payload is released, the payload is just freed.
  std::weak_ptr<SparePayloads> home;
  FreshnessLayout layout;

  void operator()(const Json* published) {
    // The object was made non-const by publish and nothing else holds it now.
    const std::unique_ptr<Json> owned(const_cast<Json*>(published));
    // This runs as a `shared_ptr` deleter, from which no exception may escape. `owned` frees
    // whatever has not been moved out, on each way through.
    try {
      const std::shared_ptr<SparePayloads> spares = home.lock();
      if (spares == nullptr || !owned->is_object()) return;
      const std::lock_guard lock(spares->mutex_);
      // The map is taken out before the body is moved below. It is kept apart with its shape, so
      // that `take_spare_map` can hand both to a writer that reuses the members.
      if (const auto map = owned->find("_field_freshness"); map != owned->end() && map->is_object()) {
        keep(spares->maps_, SpareMap{std::move(*map), std::move(layout)});
      }
      keep(spares->bodies_, std::move(*owned));
    } catch (...) {
      // What cannot come back is freed with its payload.
    }
  }
};

std::shared_ptr<const Json> SparePayloads::publish(Json payload, FreshnessLayout layout) {
  // The pool must itself be held by a `shared_ptr`. Otherwise `weak_from_this` gives an empty
  // pointer and the payload is freed on release instead of coming back.
  return std::shared_ptr<const Json>(new Json(std::move(payload)), Return{weak_from_this(), std::move(layout)});
}

void SparePayloads::set_layout(const std::shared_ptr<const Json>& published, FreshnessLayout layout) {
  // A pointer not made by `publish` has another deleter, so the lookup gives null and the shape is
  // dropped. The shape has to describe the "_field_freshness" map inside that payload.
  if (Return* back = std::get_deleter<Return>(published)) back->layout = std::move(layout);
}

SparePayloads::SpareMap SparePayloads::take_spare_map() {
  const std::lock_guard lock(mutex_);
  return take(maps_);
}

Json SparePayloads::take_body() {
  const std::lock_guard lock(mutex_);
  return take(bodies_);
}

template <class T>
void SparePayloads::keep(std::vector<T>& spares, T spare) {
  // A spare beyond the limit is freed when the call ends, which bounds the memory held after many
  // payloads were out at once.
  if (spares.size() < kMaxSpares) spares.push_back(std::move(spare));
}

template <class T>
T SparePayloads::take(std::vector<T>& spares) {
  // No spare gives a default-made value, which the callers can pass on: `write_over_keeping`, for
  // one, builds everything anew when the spare is no object. Otherwise the one returned last goes
  // out first.
  if (spares.empty()) return T();
  T spare = std::move(spares.back());
  spares.pop_back();
  return spare;
}

namespace {

// Where the slow members begin: "freshness_limit_sec" and all after it.
constexpr std::size_t kTailStart = freshness_member_key("freshness_limit_sec").position;

template <class T>
bool same_member(const T& a, const T& b) {
  return a == b;
}
// Bit for bit, so that equal values always wrote the same text.
bool same_member(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Members before `kTailStart` pass without being compared, because they are not in the kept text.
// The expansions join into one condition that stops at the first difference.
#define FLYVANE_XPLANE_FRESHNESS_SAME_TAIL(type, name) \
  &&(freshness_member_key(#name).position < kTailStart || same_member(a.name, b.name))
bool same_tail(const RrefFreshnessRecord& a, const RrefFreshnessRecord& b) {
  return true FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FRESHNESS_SAME_TAIL);
}
#undef FLYVANE_XPLANE_FRESHNESS_SAME_TAIL

// The slow members as the entry writes them, without the object's braces.
std::string tail_text(const FieldFreshnessEntry& entry) {
  // Written as a complete object because the writer needs one open to place its separators. The
  // braces are then cut off, so {"a":1} becomes "a":1, ready to go into another object.
  pyjson::TextWriter writer;
  writer.begin_object();
  write_record_members<kTailStart>(writer, entry.record(), true);
  write_entry_additions(writer, entry);
  writer.end_object();
  std::string text = writer.take();
  return text.substr(1, text.size() - 2);
}

}  // namespace

bool FreshnessTailTexts::Slot::holds(const FieldFreshnessEntry& entry) const {
  // An empty text marks a slot not filled yet. After that, whatever goes into the text must be
  // compared here: the slow members, the sources and the validity. Something left out would let an
  // old text be written for a changed entry.
  if (text.empty() || !same_tail(record, entry.record()) || has_sources != entry.has_sources()) return false;
  if (has_sources) {
    std::array<std::string_view, FieldFreshnessEntry::kMaxSources> scratch;
    const std::span<const std::string_view> now = entry.sources(scratch);
    if (!std::ranges::equal(now, sources)) return false;
  }
  const std::optional<FreshnessValidity>& held = entry.validity();
  if (held.has_value() != validity.has_value()) return false;
  return !held || (held->status == validity->status && held->confidence == validity->confidence &&
                   held->limitation == validity->limitation && held->limitation_reason == validity->limitation_reason);
}

// Sources and validity are copied as strings of the slot's own, since the entry's views may be
// gone when `holds` compares them next time. The record is kept whole, though `same_tail` reads
// only its slow members.
void FreshnessTailTexts::Slot::keep(const FieldFreshnessEntry& entry) {
  record = entry.record();
  has_sources = entry.has_sources();
  sources.clear();
  if (has_sources) {
    std::array<std::string_view, FieldFreshnessEntry::kMaxSources> scratch;
    for (const std::string_view source : entry.sources(scratch)) sources.emplace_back(source);
  }
  validity.reset();
  if (const std::optional<FreshnessValidity>& held = entry.validity()) {
    validity = Validity{std::string(held->status), std::string(held->confidence), held->limitation,
                        std::string(held->limitation_reason)};
  }
  text = tail_text(entry);
}

void FreshnessTailTexts::write(pyjson::TextWriter& writer, std::size_t place, const FieldFreshnessEntry& entry,
                               bool raw_value) {
  // The limit is the slow members' one number: a non-finite one is written as the writer's
  // options say, which a kept text would not know.
  if (!entry.is_record() || place >= kMaxPlaces || !std::isfinite(entry.record().freshness_limit_sec)) {
    return entry.write_json(writer, raw_value);
  }
  // Slots are made up to the place asked for, and places from `kMaxPlaces` on were turned away
  // above. The texts pay off when a place has the same field from one write to the next; if fields
  // change places, the slot no longer holds and is made again.
  if (slots_.size() <= place) slots_.resize(place + 1);
  Slot& slot = slots_[place];
  if (!slot.holds(entry)) slot.keep(entry);
  assert(slot.text == tail_text(entry));
  writer.begin_object();
  // The members that change often are written afresh, and the kept text follows inside the same
  // object. The split at `kTailStart` is the one `tail_text` uses, so none is written twice or
  // missed between the two parts.
  write_record_members<0, kTailStart>(writer, entry.record(), raw_value);
  writer.written_members(slot.text);
  writer.end_object();
}

}  // namespace flyvane_v2::core
