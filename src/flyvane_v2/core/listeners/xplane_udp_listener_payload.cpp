// Payload assembly of the X-Plane listener: the RREF reply and the legacy DATA datagram
// each become one payload built on the last published one and the observation cache, with
// the source clock, the identity strings and the aircraft-change invalidations.
#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_write_over.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_detail.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_values.hpp"
#include "flyvane_v2/core/nav/levelup_ils_sources.hpp"

namespace flyvane_v2::core::xplane_listener {

bool value_places_hold_keys(const RunContext& run, const XPlaneSubscriptionPlan& plan, const Json& payload) {
  const auto* members = payload.get_ptr<const Json::object_t*>();
  return members != nullptr && run.source_table_plan.get() == &plan &&
         run.rref_value_places.size() == plan.entries.size() && run.rref_value_places_end <= members->size() &&
         run.rref_value_places_checked.holds(members->layout_stamp());
}

namespace {

constexpr FreshnessMemberKey kSubscriptionGenerationMember = freshness_member_key("subscription_generation");
constexpr std::string_view kProbeOnlyKey = "_probe_only_datagram";
constexpr std::string_view kFreshnessKey = "_field_freshness";
constexpr std::string_view kFreshnessSummaryKey = "_field_freshness_summary";
constexpr std::string_view kAircraftIdentityKey = "_aircraft_identity";

Json* find_mutable(Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// Most members are numbers of the same kind as the spare's: written inline. A mapping or
// list mostly is the one the spare holds: compared, which costs less than writing it.
[[gnu::always_inline]] inline void write_member_value_over(Json& slot, const Json& value) {
  if (value.is_number_float() && slot.is_number_float()) {
    *slot.get_ptr<Json::number_float_t*>() = *value.get_ptr<const Json::number_float_t*>();
    return;
  }
  if (value.is_structured() && same_json(slot, value)) return;
  write_json_over(slot, value);
}

void write_number_over(Json& slot, double value) {
  if (slot.is_number_float()) {
    *slot.get_ptr<Json::number_float_t*>() = value;
  } else {
    slot = value;
  }
}

// The published payload without its dataref freshness map (every assembly replaces it) and
// without the members `dropped` names. Leaving them out while copying costs a lookup each;
// erasing them afterwards would re-index the whole payload per erased member. Written over
// a released payload (`spare`): the leading members whose keys it holds in the same order
// take their values in place, the rest are replaced.
// With `left_over`, a copy that took every member of the published payload leaves
// the spare's members past it in place and says where they start (SpareTail takes them
// over); otherwise it stays SIZE_MAX. With `copied` (and `left_over`), what such a copy
// found is kept, and a copy of the same pair again takes it instead of comparing keys:
// only for a `dropped` that leaves out the same keys every time. With `rewritten_by` too
// (a plan), a kept copy leaves the values of the members `rewritten(key)` names as the spare
// holds them: the caller's cache put of that plan writes each of them again or drops it.
// With `identity_held`, a kept copy leaves "_aircraft_identity" too: the spare holds the
// published payload's. `rewritten(key, held)` also marks in `held` (room for the plan's
// `planned` positions) the position of a planned dataref among the members copied; with
// `kept_layout`, a kept copy of a plan names its layout there (else nullptr).
template <class Dropped, class Rewritten = bool (*)(const std::string&, std::vector<std::uint8_t>&)>
Json base_copy(const std::shared_ptr<const Json>& latest, Dropped&& dropped, Json spare,
               std::size_t* left_over = nullptr, CopiedLayouts* copied = nullptr, const void* rewritten_by = nullptr,
               Rewritten&& rewritten = nullptr, bool identity_held = false, std::size_t planned = 0,
               const CopiedLayout** kept_layout = nullptr) {
  if (kept_layout != nullptr) *kept_layout = nullptr;
  if (latest == nullptr || !latest->is_object()) return Json::object();
  Json payload = spare.is_object() ? std::move(spare) : Json::object();
  auto& members = payload.get_ref<Json::object_t&>();
  auto* held = members.data();
  const std::size_t held_size = members.size();
  const auto& source = latest->get_ref<const Json::object_t&>();
  const auto* from = source.data();
  const std::size_t from_size = source.size();
  std::size_t kept = 0;
  std::size_t next = 0;
  // The summary's place is copied, never its value: a published RREF payload writes it on
  // demand, possibly while this copy runs, and every assembly writes its own.
  const auto value_of = [](const auto& member) -> const Json& {
    return std::string_view(member.first) == kFreshnessSummaryKey ? json_null() : member.second;
  };
  const std::uint64_t from_stamp = copied != nullptr && left_over != nullptr ? source.layout_stamp() : 0;
  const std::uint64_t into_stamp = from_stamp != 0 ? members.layout_stamp() : 0;
  if (CopiedLayout* known = from_stamp != 0 ? copied->find(from_stamp, into_stamp, from_size, rewritten_by) : nullptr;
      known != nullptr && known->kept <= held_size) {
    if (!known->copies_made) {
      known->planned_held.assign(rewritten_by != nullptr ? planned : 0, 0);
      const std::uint32_t* passed = known->passed.data();
      const std::uint32_t* const passed_end = passed + known->passed.size();
      for (std::uint32_t at = 0, into = 0; at < from_size; ++at) {
        if (passed != passed_end && *passed == at) {
          ++passed;
          continue;
        }
        if (rewritten_by == nullptr || !rewritten(from[at].first, known->planned_held)) {
          known->copies.emplace_back(at, into);
        }
        ++into;
      }
      known->copies_made = true;
    }
    for (const auto& [at, into] : known->copies) {
      if (identity_held && at == known->identity) continue;
      write_member_value_over(held[into].second, at == known->summary ? json_null() : from[at].second);
    }
    *left_over = known->kept;
    if (kept_layout != nullptr && rewritten_by != nullptr) *kept_layout = known;
    return payload;
  }
  // Written as the copy goes; kept only if it takes every member.
  CopiedLayout* found = nullptr;
  if (from_stamp != 0) {
    found = &copied->layouts[copied->next];
    found->from = 0;
    found->passed.clear();
    found->copies_made = false;
    found->copies.clear();
    found->summary = SIZE_MAX;
    found->identity = SIZE_MAX;
    found->rewritten_by = nullptr;
  }
  for (; next < from_size; ++next) {
    const std::string& key = from[next].first;
    if (std::string_view(key) == kFreshnessKey || dropped(key)) {
      if (found != nullptr) found->passed.push_back(static_cast<std::uint32_t>(next));
      continue;
    }
    if (kept >= held_size || held[kept].first != key) break;
    if (found != nullptr && std::string_view(key) == kFreshnessSummaryKey) found->summary = next;
    if (found != nullptr && std::string_view(key) == kAircraftIdentityKey) found->identity = next;
    write_member_value_over(held[kept++].second, value_of(from[next]));
  }
  if (left_over != nullptr && next == from_size) {
    *left_over = kept;
    if (found != nullptr) {
      found->from = from_stamp;
      found->into = into_stamp;
      found->from_size = from_size;
      found->kept = kept;
      found->rewritten_by = rewritten_by;
      copied->next = (copied->next + 1) % copied->layouts.size();
    }
    return payload;
  }
  // What the copy did not reach is mostly the few members every assembly writes after it.
  members.truncate(kept);
  // Room for the copy and the few members every assembly adds.
  members.reserve(from_size + 16);
  for (; next < from_size; ++next) {
    const std::string& key = from[next].first;
    if (std::string_view(key) == kFreshnessKey || dropped(key)) continue;
    payload[key] = value_of(from[next]);
  }
  return payload;
}

const TextSet& alias_key_set() {
  static const TextSet keys = [] {
    TextSet set;
    for (const AliasSource& row : catalog().rref_alias_sources) set.insert(row.field);
    return set;
  }();
  return keys;
}

// What an RREF assembly never copies from the published payload: the alias values and
// the identity texts it writes anew, and the DATA field list.
const TextSet& rref_rewritten_key_set() {
  static const TextSet keys = [] {
    TextSet set = alias_key_set();
    set.emplace(DATA_OBSERVED_FIELDS_KEY);
    for (const IdentityStringDataref& row : XPLANE_IDENTITY_STRING_DATAREFS) {
      std::string lowered(row.dataref);
      std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      set.insert(std::move(lowered));
      set.emplace(row.payload_key);
    }
    return set;
  }();
  return keys;
}

// Membership in a small fixed set of keys without hashing the whole key: the set's keys
// by length, each with its last eight bytes (a shorter key whole) as one word, so nearly
// every payload key is told apart by its length or a single word comparison.
class SmallKeySet {
 public:
  explicit SmallKeySet(const TextSet& set) {
    for (const std::string& key : set) {
      if (key.size() >= buckets_.size()) {
        long_keys_.push_back(key);
        continue;
      }
      lengths_ |= std::uint64_t{1} << key.size();
      buckets_[key.size()].push_back({tail_word(key), key});
    }
  }
  [[nodiscard]] bool contains(std::string_view key) const noexcept {
    if (key.size() >= buckets_.size()) return std::find(long_keys_.begin(), long_keys_.end(), key) != long_keys_.end();
    if ((lengths_ >> key.size() & 1U) == 0) return false;
    const std::uint64_t tail = tail_word(key);
    for (const auto& [word, text] : buckets_[key.size()]) {
      if (word == tail && same_bytes(text.data(), key.data(), key.size())) return true;
    }
    return false;
  }

 private:
  static std::uint64_t tail_word(std::string_view key) noexcept {
    std::uint64_t word = 0;
    if (key.size() >= 8) {
      std::memcpy(&word, key.data() + key.size() - 8, 8);
    } else {
      std::memcpy(&word, key.data(), key.size());
    }
    return word;
  }
  std::uint64_t lengths_ = 0;  // bit n: a key of n bytes is in the set
  std::array<std::vector<std::pair<std::uint64_t, std::string>>, 64> buckets_;
  std::vector<std::string> long_keys_;
};

const SmallKeySet& rref_rewritten_keys() {
  static const SmallKeySet keys(rref_rewritten_key_set());
  return keys;
}

// The payload's own member `key` (not a left-over one), or nullptr.
Json* own_member(Json& payload, const SpareTail& tail, std::string_view key) {
  auto& members = payload.get_ref<Json::object_t&>();
  const auto held = members.find(key);
  if (held == members.end() || static_cast<std::size_t>(held - members.begin()) >= tail.own()) return nullptr;
  return &held->second;
}

// The source clock's entry of `plan`: the one kept for the run's plan, else looked up.
const PlanEntry* source_clock_entry(const RunContext& run, const XPlaneSubscriptionPlan& plan) {
  return run.source_table_plan.get() == &plan ? run.source_clock_entry : plan.find(SOURCE_CLOCK_DATAREF);
}

// planned_value among the payload's own members; `placed`: value_places_hold_keys held
// (members appended or written over since move no place below the payload's own end).
const Json* own_planned_value(const RunContext& run, Json& payload, const SpareTail& tail, bool placed,
                              std::size_t position, std::string_view key) {
  if (!tail.open() && !placed) return planned_value(run, payload, position, key);
  const auto& members = payload.get_ref<const Json::object_t&>();
  const std::size_t own = tail.open() ? tail.own() : members.size();
  if (position < run.rref_value_places.size()) {
    const std::size_t place = run.rref_value_places[position];
    if (place < own && (placed || same_key(members.data()[place].first, key))) return &members.data()[place].second;
  }
  return tail.open() ? own_member(payload, tail, key) : find_entry(payload, key);
}

// A value appended after the copy: the next left-over member when it has the key, else set
// as set_member sets it.
void put_after_copy(Json& payload, SpareTail& tail, std::string_view key, const Json& value) {
  if (Json* slot = tail.take(key)) {
    *slot = value;
    return;
  }
  set_member(payload, key, Json(value));
}
void put_after_copy(Json& payload, SpareTail& tail, std::string_view key, bool value) {
  if (Json* slot = tail.take(key)) {
    if (slot->is_boolean()) return void(*slot->get_ptr<Json::boolean_t*>() = value);
    *slot = value;
    return;
  }
  set_member(payload, key, value);
}
void put_after_copy(Json& payload, SpareTail& tail, std::string_view key, const std::string& value) {
  if (Json* slot = tail.take(key)) {
    if (slot->is_string()) return void(slot->get_ptr<Json::string_t*>()->assign(value));
    *slot = value;
    return;
  }
  payload[key] = value;
}

void erase_alias_keys(Json& payload) {
  for (const AliasSource& row : catalog().rref_alias_sources) payload.erase(row.field);
}

struct IdentityKeys {
  std::vector<std::vector<std::string>> bytes;  // per identity row, per element
  std::vector<std::string> lowered;              // lower-cased dataref per row
};

const IdentityKeys& identity_keys() {
  static const IdentityKeys keys = [] {
    IdentityKeys k;
    for (const IdentityStringDataref& row : XPLANE_IDENTITY_STRING_DATAREFS) {
      std::vector<std::string> elements;
      for (std::int64_t i = 0; i < row.length; ++i) {
        elements.push_back(std::string(row.dataref) + "[" + std::to_string(i) + "]");
      }
      k.bytes.push_back(std::move(elements));
      std::string lowered(row.dataref);
      std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      k.lowered.push_back(std::move(lowered));
    }
    return k;
  }();
  return keys;
}

// Where each identity row's bytes are in the plan, and which rows the cache puts whole.
void place_identity_bytes(const RunContext& run, const XPlaneSubscriptionPlan& plan) {
  const IdentityKeys& keys = identity_keys();
  run.identity_byte_positions.clear();
  run.identity_rows.assign(keys.bytes.size(), RunContext::IdentityRow{});
  run.identity_rows_entries = plan.entries.size();
  // New rows hold no byte yet: the next put compares them all.
  static_assert(XPLANE_IDENTITY_STRING_DATAREFS.size() <= 8, "a row's bit in a byte");
  run.identity_rows_written = RunContext::kEveryIdentityRow;
  run.identity_byte_at.assign(plan.entries.size(), 0);
  for (std::size_t row = 0; row < keys.bytes.size(); ++row) {
    std::vector<std::uint32_t>& positions = run.identity_byte_positions.emplace_back();
    bool cached = true;
    for (const std::string& key : keys.bytes[row]) {
      const auto planned = plan.position_of_dataref.find(key);
      const std::size_t position = planned == plan.position_of_dataref.end() ? plan.entries.size() : planned->second;
      positions.push_back(static_cast<std::uint32_t>(position));
      if (position >= plan.entries.size() || plan.entries[position].probe_only) cached = false;
    }
    run.identity_rows[row].cached = cached;
    bool run_of_bytes = cached;
    for (std::size_t i = 1; run_of_bytes && i < positions.size(); ++i) run_of_bytes = positions[i] == positions[0] + i;
    if (run_of_bytes && !positions.empty()) run.identity_rows[row].first = positions[0];
    if (cached) {
      run.identity_rows[row].bytes.assign(positions.size(), RunContext::IdentityByte{});
      run.identity_rows[row].verdicts.assign(positions.size(), RunContext::kIdentityByteUnobserved);
      for (const std::uint32_t position : positions) run.identity_byte_at[position] = std::uint8_t(1U << row);
    }
  }
}

// One row of put_identity_rows, `position_of(i)` its byte i's plan position, `observations`
// of slots (the caller puts a row of none without it).
template <class PositionOf, class Partial>
[[gnu::always_inline]] inline void put_identity_row(RunContext::IdentityRow& identity, const PositionOf& position_of,
                                                    RrefSlotObservations::Held observations,
                                                    const PlannedRecords::Slot* records, std::uint32_t stamp,
                                                    std::int64_t source, const Partial& partial) {
  const std::size_t length = identity.bytes.size();
  RunContext::IdentityByte* const bytes = identity.bytes.data();
  std::uint8_t* const verdicts = identity.verdicts.data();
  // The bytes come again at their own rate, mostly as they were: a byte not written since
  // the row was last put is its observation then, so its value and generation are as held
  // and only its verdict is compared.
  const std::uint64_t through = identity.written_through;
  std::uint64_t written_through = 0;
  bool same = true;
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t position = position_of(i);
    if (!observations.holds(position)) [[unlikely]] {
      // Only an observed byte holds anything.
      if (verdicts[i] != RunContext::kIdentityByteUnobserved) {
        bytes[i] = {};
        verdicts[i] = RunContext::kIdentityByteUnobserved;
        same = false;
      }
      continue;
    }
    const PlannedRecords::Slot& slot = records[position];
    const std::uint64_t write = observations.cells[position].write;
    written_through = std::max(written_through, write);
    const bool eligible = slot.record.fresh && !partial(position);
    const std::uint8_t verdict = RunContext::identity_byte_observed(eligible);
    if (write <= through && verdicts[i] == verdict) [[likely]] {
      continue;
    }
    RunContext::IdentityByte& held = bytes[i];
    const std::uint64_t value_bits = std::bit_cast<std::uint64_t>(slot.kept.value);
    const std::int64_t generation = slot.kept.stamp == stamp && slot.kept.observed_under_stamp
                                        ? source
                                        : observations.stamp(position).source_generation;
    if (((held.value_bits ^ value_bits) | static_cast<std::uint64_t>(held.generation ^ generation) |
         static_cast<std::uint64_t>(verdicts[i] ^ verdict)) == 0) {
      continue;
    }
    held = {value_bits, generation};
    verdicts[i] = verdict;
    same = false;
  }
  if (!same) identity.decoded = false;
  identity.written_through = written_through;
}

// Each identity row the cache puts whole brought up to what the put left for its bytes in
// the payload and map: one whose bytes all stay keeps its decode, one with a byte changed is
// decoded again by the identity merge. A byte of a plan position is none without an
// observation (`observations` of no slots: none at all), else its record's in `records` (the
// generation known without the observation read where the record was brought up to date
// under `stamp` for an observation of those generations, `source` the current one);
// `partial(position)` says a value is left out of a DATA payload. Only the rows whose bits
// `rows` sets (bit r for row r): the others stand. Out of line: one call a put, and the
// put's own loops keep their registers.
template <class Partial>
[[gnu::noinline]] void put_identity_rows(const RunContext& run, RrefSlotObservations::Held observations,
                                         const PlannedRecords::Slot* records, std::uint32_t stamp, std::int64_t source,
                                         const Partial& partial, std::uint8_t rows) {
  for (std::size_t row = 0; row < run.identity_rows.size(); ++row) {
    RunContext::IdentityRow& identity = run.identity_rows[row];
    if (!identity.cached || (rows & (1U << row)) == 0) continue;
    if (observations.refs == nullptr) [[unlikely]] {
      // Only an observed byte holds anything.
      for (std::size_t i = 0; i < identity.bytes.size(); ++i) {
        if (identity.verdicts[i] != RunContext::kIdentityByteUnobserved) {
          identity.bytes[i] = {};
          identity.verdicts[i] = RunContext::kIdentityByteUnobserved;
          identity.decoded = false;
        }
      }
      identity.written_through = 0;
      continue;
    }
    // A row planned as one run of positions (the usual plan) reads them without the list.
    if (identity.first != UINT32_MAX) {
      const std::size_t first = identity.first;
      put_identity_row(identity, [first](std::size_t i) { return first + i; }, observations, records, stamp, source,
                       partial);
    } else {
      const std::uint32_t* const positions = run.identity_byte_positions[row].data();
      put_identity_row(identity, [positions](std::size_t i) -> std::size_t { return positions[i]; }, observations,
                       records, stamp, source, partial);
    }
  }
}

bool has_identity_prefix(std::string_view key) {
  for (const IdentityStringDataref& row : XPLANE_IDENTITY_STRING_DATAREFS) {
    if (key.size() > row.dataref.size() && key.substr(0, row.dataref.size()) == row.dataref &&
        key[row.dataref.size()] == '[') {
      return true;
    }
  }
  return false;
}

bool is_rejection_reason(std::string_view reason) {
  return reason.rfind("invalid_", 0) == 0 || reason.rfind("torn_identity_prefix:", 0) == 0 ||
         reason == "incomplete_identity" || reason == "stale_identity_rejected" ||
         reason == "mixed_generation_identity_rejected";
}

// Python's repr of the tracker's field-change mapping.
std::string field_changes_literal(const std::vector<IdentityFieldChange>& changes) {
  std::string out = "{";
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const IdentityFieldChange& c = changes[i];
    if (i > 0) out += ", ";
    out += "'" + std::string(IDENTITY_FIELDS[static_cast<std::size_t>(c.field)]) + "': {'old_length': " +
           std::to_string(c.old_length) + ", 'new_length': " + std::to_string(c.new_length) + ", 'old_hash': '" +
           c.old_hash + "', 'new_hash': '" + c.new_hash + "'}";
  }
  return out + "}";
}

// The run's put entries of `plan`, made again for another plan than the one they were made
// for (each of a plan the run shares is kept; one it does not, say a caller's own, is made
// for the call).
const RunContext::PutEntry* put_entries(const RunContext& run, const XPlaneSubscriptionPlan& plan) {
  if (run.put_entries_plan.get() == &plan && run.put_entries.size() == plan.entries.size()) {
    return run.put_entries.data();
  }
  run.put_entries.clear();
  run.put_entries.reserve(plan.entries.size());
  run.put_entries_dense = true;
  for (const PlanEntry& entry : plan.entries) {
    run.put_entries_dense = run.put_entries_dense && entry.index == static_cast<std::int64_t>(run.put_entries.size()) + 1;
    run.put_entries.push_back({entry.dataref.data(), static_cast<std::uint32_t>(entry.dataref.size()), entry.probe_only,
                               entry.forensic, entry.profile_specific, entry.audit_only});
  }
  run.put_entries_plan = run.source_table_plan.get() == &plan ? run.source_table_plan : nullptr;
  return run.put_entries.data();
}

// The plan position of RREF index `index` (the plan's size for none): the entry's own
// index is read only in a plan not numbered 1..N (`dense`: RunContext::put_entries_dense).
[[gnu::always_inline]] inline std::size_t planned_position(const XPlaneSubscriptionPlan& plan, bool dense,
                                                           std::int64_t index) {
  const std::size_t count = plan.entries.size();
  if (dense) [[likely]] {
    return index >= 1 && static_cast<std::uint64_t>(index) <= count ? static_cast<std::size_t>(index - 1) : count;
  }
  const PlanEntry* entry = plan.find(index);
  return entry == nullptr ? count : static_cast<std::size_t>(entry - plan.entries.data());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// RREF

// One RREF assembly, step by step: the payload being written, what its copy left over and
// the datagram's counts.
struct RrefAssembly {
  Json payload;
  SpareTail tail;  // over `payload`'s members, which are never moved while it is open
  std::int64_t packet_sequence = 0;
  std::int64_t total = 0;    // records in the datagram
  std::int64_t unknown = 0;  // of indices the plan does not hold
  bool diagnostics = false;  // the load diagnostics are on
  // Per position of the plan, whether the copy holds its dataref (CopiedLayout::planned_held);
  // nullptr when not known.
  const std::uint8_t* planned_held = nullptr;
};

namespace {

// The datagram's values and each one's plan position, found once for the steps after it:
// in the run's lists, whose room the next datagram takes again. What they read of the plan
// entries is in the put entries returned.
const RunContext::PutEntry* read_rref_values(RunContext& run, const XPlaneSubscriptionPlan& plan,
                                             std::string_view datagram, RrefAssembly& pass) {
  PacketValues& values = run.rref_values;
  std::vector<std::uint32_t>& planned = run.rref_planned;
  const RunContext::PutEntry* const puts = put_entries(run, plan);
  values.clear();
  planned.clear();
  const std::size_t record_count = rref_reply_record_count(datagram);
  values.reserve(record_count);
  planned.reserve(record_count);
  const bool dense = run.put_entries_dense;
  const std::size_t entry_count = plan.entries.size();
  for_each_rref_reply_record(datagram, [&](const RrefRecord& record) {
    ++pass.total;
    const std::size_t position = planned_position(plan, dense, record.index);
    if (position == entry_count) {
      ++pass.unknown;
      return;
    }
    if (!std::isfinite(record.value)) return;
    values.emplace_back(record.index, static_cast<double>(record.value));
    planned.push_back(static_cast<std::uint32_t>(position));
  });
  return puts;
}

}  // namespace

void Impl::copy_last_payload(RunContext& run, const XPlaneSubscriptionPlan& plan, RrefAssembly& pass) {
  TextSet data_observed;
  const std::shared_ptr<const XPlanePublishedPayload>& published = run.published->payload;
  const std::shared_ptr<const Json> latest = published != nullptr ? published->shared_body() : nullptr;
  if (latest != nullptr) {
    if (const Json* observed = find_entry(*latest, DATA_OBSERVED_FIELDS_KEY); observed != nullptr && observed->is_array()) {
      for (const Json& field : *observed) {
        if (field.is_string()) data_observed.insert(field.get<std::string>());
      }
    }
  }
  const SmallKeySet& rewritten = rref_rewritten_keys();
  Json spare = spare_payloads->take_body();
  // The copy takes "_aircraft_identity" as the last body holds it, the JSON of that count;
  // a spare written at the same count holds it already.
  const bool copies_identity_body = run.identity_body.names(latest.get());
  const bool identity_held = copies_identity_body && run.body_identities.of(spare) == run.identity_body_count;
  // The spare's members past the copy are mostly those this assembly appends again: taken
  // over in place (SpareTail).
  std::size_t left_over = SIZE_MAX;
  // The previous DATA payload's own fields go too: an RREF payload must not carry a value
  // (such as "alt_msl_ft") that has no freshness behind it.
  // With no DATA fields to leave out, the copy leaves out the same keys every time.
  // The planned values of the run's plan are the cache put's to write (or drop) after the
  // copy, all but the probe's, which it passes by, and the capture's, which it holds back:
  // a kept copy leaves them to it.
  const bool runs_plan = run.source_table_plan.get() == &plan && run.captured_positions.size() == plan.entries.size();
  const auto put_rewrites = [&](const std::string& key, std::vector<std::uint8_t>& held) {
    const auto planned = plan.position_of_dataref.find(key);
    if (planned == plan.position_of_dataref.end()) return false;
    held[planned->second] = 1;
    return !plan.entries[planned->second].probe_only && run.captured_positions[planned->second] == 0;
  };
  const CopiedLayout* kept_layout = nullptr;
  pass.payload = base_copy(
      latest,
      [&](const std::string& key) {
        return rewritten.contains(key) || (!data_observed.empty() && data_observed.count(key) != 0);
      },
      std::move(spare), &left_over, data_observed.empty() ? &run.copied_layouts : nullptr,
      runs_plan ? static_cast<const void*>(&plan) : nullptr, put_rewrites, identity_held, plan.entries.size(),
      &kept_layout);
  if (kept_layout != nullptr && kept_layout->planned_held.size() == plan.entries.size()) {
    pass.planned_held = kept_layout->planned_held.data();
  }
  run.identity_copied_count.reset();
  run.identity_written_count.reset();
  if (copies_identity_body) run.identity_copied_count = run.identity_body_count;
  if (left_over != SIZE_MAX) pass.tail = SpareTail(pass.payload.get_ref<Json::object_t&>(), left_over);
  // Held among the copied members when the last payload was an RREF one; else appended.
  if (pass.tail.open() && own_member(pass.payload, pass.tail, SELECTED_RREF_ACTIVE_KEY) == nullptr) pass.tail.drop();
  set_member(pass.payload, SELECTED_RREF_ACTIVE_KEY, true);
}

void Impl::record_rref_observations(RunContext& run, const XPlaneSubscriptionPlan& plan,
                                    const RunContext::PutEntry* puts, double observed_mono, double observed_epoch,
                                    std::int64_t packet_sequence) {
  const PacketValues& values = run.rref_values;
  const std::vector<std::uint32_t>& planned = run.rref_planned;
  const std::int64_t profile_generation_now = current_profile_generation(run);
  run.clock_in_datagram = false;
  const std::int64_t source_generation = subscription_generation.load();
  const std::int64_t identity_generation = run.identity_generation.load();
  const PlanEntry* clock_entry = source_clock_entry(run, plan);
  const std::size_t clock =
      clock_entry != nullptr ? static_cast<std::size_t>(clock_entry - plan.entries.data()) : plan.entries.size();
  const std::lock_guard lock(mutex);
  retire_observations(run);
  place_observations(run, plan);
  // Re-planned while this datagram was decoded: the indices the new plan removed stay out.
  const XPlaneSubscriptionPlan* installed = run.plan.get();
  // The slots hold every observation of the plan's datarefs, each written in place.
  RrefSlotObservations& slots = run.observations;
  const std::uint64_t serial = slots.next_serial();
  const std::uint32_t stamp = slots.stamp(
      {observed_epoch, observed_mono, packet_sequence, source_generation, identity_generation, profile_generation_now});
  // Of the run's plan, once its identity rows are placed.
  const std::uint8_t* const identity_byte_at =
      run.identity_byte_at.size() == plan.entries.size() ? run.identity_byte_at.data() : nullptr;
  std::uint8_t identity_rows_written = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& [index, value] = values[i];
    const std::size_t position = planned[i];
    const RunContext::PutEntry& put = puts[position];
    if (put.probe_only) continue;
    if (position == clock) run.clock_in_datagram = true;
    if (installed != &plan && (installed == nullptr || installed->find(index) == nullptr)) continue;
    slots.put(position, value, put.profile_specific, stamp, serial);
    if (identity_byte_at != nullptr) identity_rows_written |= identity_byte_at[position];
  }
  run.identity_rows_written |= identity_rows_written;
}

void Impl::attach_approach_observations(const RunContext& run, Json& payload, const FieldFreshnessMap& freshness,
                                        double observed_mono) {
  const bool probe_snapshot = probe != nullptr && probe->offers_observation_snapshot();
  if (probe_snapshot) {
    const auto snapshot = probe->observation_snapshot(static_cast<std::int64_t>(observed_mono * 1e9));
    payload["_approach_observations"] = snapshot ? *snapshot : Json();
  }
  if (run.profile_name != "levelup") return;
  const Json* current = find_entry(payload, "_approach_observations");
  if (probe_snapshot && current != nullptr && !current->is_null()) return;
  // This profile's observation snapshot reads the map as JSON.
  Result<Json> snapshot =
      levelup_ils_sources::observation_snapshot(payload, freshness.to_json(), subscription_generation.load(),
                                                run.identity_generation.load(), current_profile_generation(run));
  if (!snapshot.ok()) throw std::invalid_argument(snapshot.error().message);
  payload["_approach_observations"] = std::move(*snapshot);
}

void Impl::account_rref_datagram(RunContext& run, const RrefAssembly& pass, double observed_mono) {
  const std::array<std::int64_t, 3> triple{subscription_generation.load(), run.identity_generation.load(),
                                           current_profile_generation(run)};
  load->bind_generation(triple);
  std::vector<std::int64_t>& recognized = run.rref_recognized;
  recognized.clear();
  for (const auto& value : run.rref_values) recognized.push_back(value.first);
  load->rref_entries(pass.total, recognized, pass.unknown, observed_mono);
}

void RunContext::CapturedTail::append(const XPlaneSubscriptionPlan& plan, Json& payload, bool marker,
                                      bool audit_only) {
  auto& members = payload.get_ref<Json::object_t&>();
  mark = members.mark_layout();
  bool own = true;
  const auto put = [&](std::string_view key, Json value) {
    if (const auto [held, added] = members.emplace(key, std::move(value)); !added) {
      // Not from a body the capture went over after all: written as the put would have, and
      // dropped by key. (The emplace takes nothing from a value it does not add.)
      held->second = std::move(value);  // NOLINT(bugprone-use-after-move)
      own = false;
    }
  };
  for (const auto& [position, value] : values) put(plan.entries[position].dataref, Json(value));
  if (marker) put(AUTOMATIC_AUDIT_ONLY_KEY, Json(audit_only));
  appended = own ? members.size() - mark.size : SIZE_MAX;
}

bool RunContext::CapturedTail::take_entries_out(const XPlaneSubscriptionPlan& plan, FieldFreshnessMap& freshness,
                                                FreshnessKeyIndex& known) const {
  if (!held || freshness.size() != entries_end || entries_end - entries_from != entries.size()) return false;
  // Still the entries the put appended, where it appended them (keyed by the plan's texts).
  const auto items = freshness.items();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (items[entries_from + i].first.data() != plan.entries[entries[i]].dataref.data()) return false;
  }
  freshness.truncate(entries_from, known);
  return true;
}

bool RunContext::CapturedTail::take_out(Json& payload) {
  // Only appended to since the mark (its stamp holds), and by this alone.
  const bool whole = held && mark.since != 0 && appended != SIZE_MAX && payload.is_object() &&
                     payload.get_ref<const Json::object_t&>().layout_stamp() == mark.since &&
                     payload.get_ref<const Json::object_t&>().size() == mark.size + appended;
  held = false;
  if (!whole) return false;
  payload.get_ref<Json::object_t&>().truncate_to(mark);
  return true;
}

Json Impl::payload_from_rref(const std::shared_ptr<RunContext>& run, const XPlaneSubscriptionPlan& plan,
                             std::string_view datagram, double observed_mono, double observed_epoch, bool& probe_only,
                             FieldFreshnessMap& field_freshness, bool audit_observes, bool& audit_only) {
  probe_only = false;
  audit_only = false;
  RrefAssembly pass;
  pass.packet_sequence = run->published->packet_count + 1;
  pass.diagnostics = load->enabled();
  // A body the capture went over holds none of its planned sources: the put holds them back.
  RunContext::CapturedTail& captured = run->captured_tail;
  const std::shared_ptr<const XPlanePublishedPayload>& latest = run->published->payload;
  captured.hold = automatic_fma_enabled && latest != nullptr && run->captured_body.names(&latest->body());
  captured.held = false;
  captured.mark = {};
  captured.appended = SIZE_MAX;
  copy_last_payload(*run, plan, pass);
  const double parse_started = pass.diagnostics ? performance() : 0.0;
  const RunContext::PutEntry* const puts = read_rref_values(*run, plan, datagram, pass);
  if (pass.diagnostics) load->timing("rref_parse_ms", (performance() - parse_started) * 1000.0);
  const PacketValues& values = run->rref_values;
  const std::vector<std::uint32_t>& planned = run->rref_planned;
  // Read while `puts` are those of this plan (the cache put may make them again for a plan
  // the run does not share).
  audit_only = pass.total > 0 && std::all_of(planned.begin(), planned.end(),
                                             [puts](std::uint32_t position) { return puts[position].audit_only; });
  if (!values.empty() &&
      std::all_of(planned.begin(), planned.end(), [puts](std::uint32_t position) { return puts[position].probe_only; })) {
    pass.tail.drop();
    observe_nav_fma_probe(*run, plan, values, pass.payload, observed_mono, observed_epoch);
    probe_only = true;
    Json marker = Json::object();
    marker[kProbeOnlyKey] = true;
    return marker;
  }
  if (packet_rewinds_source_clock(*run, plan, values)) {
    pass.tail.drop();
    invalidate_source_cache(run, plan, pass.payload, "source_clock_rewind");
  }
  const double update_started = pass.diagnostics ? performance() : 0.0;
  record_rref_observations(*run, plan, puts, observed_mono, observed_epoch, pass.packet_sequence);
  double cache_started = 0.0;
  if (pass.diagnostics) {
    load->timing("rref_observation_update_ms", (performance() - update_started) * 1000.0);
    cache_started = performance();
  }
  field_freshness =
      materialize_rref_cache(*run, plan, pass.payload, observed_mono, false, &pass.tail, pass.planned_held);
  merge_rref_alias_values(*run, plan, pass.payload, pass.tail);
  if (pass.diagnostics) load->timing("rref_cache_materialization_ms", (performance() - cache_started) * 1000.0);
  // The map's place in the payload. The pass and the published payload read the records;
  // the place is kept so the JSON written on demand has the map where it always stood.
  put_after_copy(pass.payload, pass.tail, kFreshnessKey, Json());
  // Only an observer reads it; the capture takes it out again before the payload goes on.
  const bool marker = automatic_fma_enabled && audit_observes;
  if (marker && !captured.held) put_after_copy(pass.payload, pass.tail, AUTOMATIC_AUDIT_ONLY_KEY, audit_only);
  const double identity_started = pass.diagnostics ? performance() : 0.0;
  merge_identity_strings(run, plan, pass.payload, field_freshness, observed_mono, pass.tail);
  pass.tail.drop();
  if (captured.held) captured.append(plan, pass.payload, marker, audit_only);
  observe_nav_fma_probe(*run, plan, values, pass.payload, observed_mono, observed_epoch);
  attach_approach_observations(*run, pass.payload, field_freshness, observed_mono);
  if (pass.diagnostics) {
    load->timing("identity_profile_processing_ms", (performance() - identity_started) * 1000.0);
    account_rref_datagram(*run, pass, observed_mono);
  }
  return std::move(pass.payload);
}

namespace {

// A planned value: where the last payload held it (its key checked), else found by key among
// the payload's own members, else appended after them (the spare's left-over members dropped
// first).
void put_planned_value(Json::object_t& members, SpareTail* tail, const std::string& dataref,
                                         double value, std::uint32_t& place) {
  // Members past the payload's own are left over from the spare.
  const std::size_t own = tail != nullptr && tail->open() ? tail->own() : members.size();
  auto* at = members.data();
  if (place < own && same_key(at[place].first, dataref)) return write_number_over(at[place].second, value);
  if (const auto held = members.find(dataref);
      held != members.end() && static_cast<std::size_t>(held - members.begin()) < own) {
    write_number_over(held->second, value);
    place = static_cast<std::uint32_t>(held - members.begin());
    return;
  }
  // A first value goes after the payload's own members.
  if (tail != nullptr) tail->drop();
  members[dataref] = value;
  place = static_cast<std::uint32_t>(members.size() - 1);
}

}  // namespace

namespace {

// The cache put of materialize_rref_cache, for an RREF payload or (kIntoData) a DATA one:
// one loop a planned dataref a datagram, each case with only its own checks.
template <bool kIntoData>
FieldFreshnessMap put_rref_cache(const Impl& impl, const RunContext& run, const XPlaneSubscriptionPlan& plan,
                                 Json& payload, double observed_mono, SpareTail* tail,
                                 const std::uint8_t* planned_held) {
  FieldFreshnessMap field_freshness;
  const bool levelup = kIntoData && run.profile_name == "levelup";
  const TextSet& non_inherited = catalog().data_non_inherited_rref_datarefs;
  // Values that go are dropped together at the end: one erase re-indexes the whole payload.
  std::vector<std::string_view> dropped;
  // Only a DATA payload holds partial values.
  const auto partial_at = [&](std::size_t position) {
    if constexpr (!kIntoData) return false;
    const std::string& dataref = plan.entries[position].dataref;
    return non_inherited.count(dataref) != 0 &&
           !(levelup && (dataref == "sim/cockpit/radios/nav1_hdef_dot" || dataref == "sim/cockpit/radios/nav1_vdef_dot"));
  };
  // A DATA payload's copy left every planned dataref out: it holds none of them to drop.
  // Nor does a copy whose layout shows it never held the dataref (`planned_held`): the
  // payload holds only what the copy took and the values this put wrote, each its own key.
  const auto drop = [&](std::size_t position, std::string_view dataref) {
    if constexpr (kIntoData) return;
    if (planned_held != nullptr && planned_held[position] == 0) return;
    if (tail != nullptr && tail->open() ? own_member(payload, *tail, dataref) != nullptr
                                        : find_entry(payload, dataref) != nullptr) {
      dropped.emplace_back(dataref);
    }
  };
  // Values set through the object itself: the JSON's own subscript copies its key first.
  Json::object_t* members = payload.is_object() ? &payload.get_ref<Json::object_t&>() : nullptr;
  if (run.rref_value_places.size() != plan.entries.size()) {
    run.rref_value_places.assign(plan.entries.size(), UINT32_MAX);
    run.rref_value_places_checked.clear();
    run.rref_entry_places.assign(plan.entries.size(), UINT32_MAX);
  }
  // Placed for all the rows at once, or cleared (a plan change).
  if (run.identity_rows.empty() || run.identity_rows_entries != plan.entries.size()) {
    place_identity_bytes(run, plan);
  }
  const RunContext::PutEntry* const puts = put_entries(run, plan);
  // A value not written has no place to keep.
  std::uint32_t* value_places = run.rref_value_places.data();
  const Impl::CurrentGenerations now = impl.current_generations(run);
  // Nothing observed into a copy that holds no planned value (a DATA-only source): no value
  // to put and none to drop, no entry to add.
  const bool none = kIntoData && run.observations.empty();
  // One entry per planned dataref, keys distinct: room once, no duplicate scans; and room
  // for the entries normalisation adds (a row of the source table each, the DATA fields),
  // so they move none of these. A map that gets no entry needs none.
  if (!none) {
    field_freshness.reserve_unindexed(plan.entries.size() + run.source_table->size() + 16);
    // The map points at this decode's kept records and holds them (and their texts, when
    // the block does: a reader may then keep a record past the map).
    // A block written before the time texts were replaced has its records' texts found again
    // in the new ones, by the time each names.
    const auto retext = [&](RrefFreshnessRecord& record) {
      if (record.last_observed_at) record.last_observed_at = impl.utc_text(run, *record.last_observed_epoch);
    };
    std::shared_ptr<const void> block =
        run.planned_records.begin(plan.entries.size(), now.source, now.identity, now.profile, retext);
    field_freshness.hold(std::move(block), run.planned_records.keeps_texts(), run.planned_records.current_bytes());
  }
  // Placed by the caller for this plan.
  const RrefSlotObservations::Held observation_slots = run.observations.held_slots();
  std::uint32_t* entry_places = run.rref_entry_places.data();
  const std::size_t count = none ? 0 : plan.entries.size();
  PlannedRecords::Slot* const records = count != 0 ? run.planned_records.current_slots() : nullptr;
  const std::uint32_t stamp = run.planned_records.stamp();
  // The records first, then the values and entries from them: two loops that each keep
  // their own state in registers cost less than one that keeps both.
  RecordMemo memo;
  for (std::size_t position = 0; position < count; ++position) {
    const RunContext::PutEntry& put = puts[position];
    if (put.probe_only) continue;
    if (observation_slots.holds(position)) [[likely]] {
      impl.planned_freshness_record(run, plan, position, put.forensic, records[position].kept, records[position].record,
                                    observation_slots, observed_mono, now, stamp, memo);
    }
  }
  // Each planned dataref appends one entry: the next one's place in the map.
  std::uint32_t appended = 0;
  // A payload whose keys have stood where they are since every place was found holding its
  // key needs none compared again; only for the run's plan, whose change forgets the payloads
  // (a caller's own plan of as many entries has other datarefs at the same positions).
  const bool runs_plan = run.source_table_plan.get() == &plan;
  const std::size_t own = members == nullptr ? 0 : tail != nullptr && tail->open() ? tail->own() : members->size();
  const bool places_checked = runs_plan && members != nullptr && run.rref_value_places_end <= own &&
                              run.rref_value_places_checked.holds(members->layout_stamp());
  bool places_moved = false;
  std::uint32_t places_end = 0;
  // Set once an entry goes elsewhere than the last put appended it.
  bool entries_moved = false;
  // The capture's sources held back from the put (RunContext::CapturedTail), for the run's
  // plan alone.
  const std::uint8_t* held_back = nullptr;
  if constexpr (!kIntoData) {
    RunContext::CapturedTail& captured = run.captured_tail;
    captured.held = captured.hold && runs_plan && members != nullptr && count != 0 &&
                    run.captured_positions.size() == count;
    captured.values.clear();
    captured.entries.clear();
    if (captured.held) held_back = run.captured_positions.data();
  }
  for (std::size_t position = 0; position < count; ++position) {
    const RunContext::PutEntry& put = puts[position];
    if (put.probe_only) continue;
    const std::string_view dataref = put.key();
    if (!observation_slots.holds(position)) [[unlikely]] {
      value_places[position] = UINT32_MAX;
      entry_places[position] = UINT32_MAX;
      drop(position, dataref);
      continue;
    }
    // Its record and the observation's value, as the loop before left them (the value read
    // there, not from the observation, which the common record did not read).
    const RrefFreshnessRecord& record = records[position].record;
    const double value = records[position].kept.value;
    const bool partial = partial_at(position);
    const bool eligible = record.fresh && !partial;
    if (held_back != nullptr && held_back[position] != 0) [[unlikely]] {
      // Appended after every other member, and its entry after every other entry; the copied
      // body holds none to drop.
      value_places[position] = UINT32_MAX;
      if (eligible) run.captured_tail.values.emplace_back(static_cast<std::uint32_t>(position), value);
      run.captured_tail.entries.push_back(static_cast<std::uint32_t>(position));
      continue;
    }
    if (eligible) {
      std::uint32_t& place = value_places[position];
      // Checked places are of an object's members: the common case asks nothing else.
      // A checked place is below the end kept with the checked stamps (taken below).
      if (places_checked && place != UINT32_MAX) [[likely]] {
        write_number_over(members->data()[place].second, value);
      } else if (members == nullptr) [[unlikely]] {
        payload[plan.entries[position].dataref] = value;
        places_end = std::max(places_end, place + 1);
      } else {
        const std::uint32_t was = place;
        put_planned_value(*members, tail, plan.entries[position].dataref, value, place);
        places_moved = places_moved || place != was;
        places_end = std::max(places_end, place + 1);
      }
    } else {
      value_places[position] = UINT32_MAX;
      drop(position, dataref);
    }
    // Mostly where the last put appended it: its place is written only when it moved.
    if (entry_places[position] != appended) [[unlikely]] {
      entry_places[position] = appended;
      entries_moved = true;
    }
    ++appended;
    if (partial) [[unlikely]] {
      RrefFreshnessRecord missing = record;
      missing.status = "missing";
      missing.fresh = false;
      missing.reason = "partial_snapshot";
      field_freshness.append_unindexed(dataref, missing);
    } else {
      field_freshness.append_unindexed_held(dataref, record, FieldFreshnessMap::NamedByKey{});
    }
  }
  // Every place is still below it (places move only by the put, which clears the checked
  // ones): an end past the highest place only asks for more members before a skip.
  if (places_checked) places_end = std::max(places_end, run.rref_value_places_end);
  if (held_back != nullptr) {
    RunContext::CapturedTail& captured = run.captured_tail;
    captured.entries_from = appended;
    for (const std::uint32_t position : captured.entries) {
      entries_moved = entries_moved || entry_places[position] != appended;
      entry_places[position] = appended++;
      field_freshness.append_unindexed_held(puts[position].key(), records[position].record,
                                            FieldFreshnessMap::NamedByKey{});
    }
    captured.entries_end = appended;
  }
  // Datagram after datagram an RREF put finds most identity rows as it left them: a row is
  // compared again when a datagram wrote one of its bytes, every row when the slots were
  // reshaped or a record's verdict turned (RunContext::identity_rows_written). A DATA put
  // or one of a caller's own plan compares them all (its values may be partial, its slots
  // another plan's), and so does the RREF put after it.
  const bool rows_by_writes = !kIntoData && runs_plan && count != 0 && !memo.turned &&
                              run.identity_rows_reshapes == run.observations.reshapes();
  const std::uint8_t rows = rows_by_writes ? run.identity_rows_written : RunContext::kEveryIdentityRow;
  if (rows != 0) {
    // A copy: the loops' own stays in registers, its address never taken.
    put_identity_rows(run, count != 0 ? observation_slots : RrefSlotObservations::Held{}, records, stamp, now.source,
                      partial_at, rows);
  }
  run.identity_rows_written = kIntoData || !runs_plan ? RunContext::kEveryIdentityRow : 0;
  run.identity_rows_reshapes = run.observations.reshapes();
  // Datagram after datagram the same datarefs: their index is the last one's. A put of the
  // run's plan (held, so its address names it) that appended each entry where the last put
  // of it did (which wrote the place of each) appended the same keys in the same order.
  const bool own_places = runs_plan && count != 0;
  if (own_places && !entries_moved && run.rref_entries_plan == &plan && run.rref_entries_count == appended) {
    field_freshness.index_as_last(run.rref_key_index);
  } else {
    field_freshness.index_with(run.rref_key_index);
  }
  run.rref_entries_plan = own_places ? &plan : nullptr;
  run.rref_entries_count = appended;
  if (tail != nullptr && !dropped.empty()) tail->drop();
  drop_members(payload, dropped);
  if (members != nullptr && count != 0) {
    if (places_moved) run.rref_value_places_checked.clear();
    // A member dropped moved the places after it: they are checked again next time.
    if (dropped.empty() && runs_plan) {
      run.rref_value_places_checked.add(members->layout_stamp());
      run.rref_value_places_end = places_end;
    }
  }
  return field_freshness;
}

}  // namespace

FieldFreshnessMap Impl::materialize_rref_cache(const RunContext& run, const XPlaneSubscriptionPlan& plan, Json& payload,
                                               double observed_mono, bool inherit_into_data, SpareTail* tail,
                                               const std::uint8_t* planned_held) const {
  return inherit_into_data ? put_rref_cache<true>(*this, run, plan, payload, observed_mono, tail, nullptr)
                           : put_rref_cache<false>(*this, run, plan, payload, observed_mono, tail, planned_held);
}

namespace {

enum class AliasConversion { number, feet, knots, flag };
struct AliasMerge {
  std::string_view key;
  std::string_view dataref;
  AliasConversion conversion;
};
constexpr std::string_view kSimSpeed = "sim/time/sim_speed";
constexpr std::array<AliasMerge, 21> kAliasMerges{{
    {"lat", "sim/flightmodel/position/latitude", AliasConversion::number},
    {"lon", "sim/flightmodel/position/longitude", AliasConversion::number},
    {"alt_agl_ft", "sim/flightmodel/position/y_agl", AliasConversion::feet},
    {"radio_alt_ft", "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot", AliasConversion::number},
    {"on_ground", "sim/flightmodel/failures/onground_any", AliasConversion::flag},
    {"vs_fpm", "sim/flightmodel/position/vh_ind_fpm", AliasConversion::number},
    {"vertical_g", "sim/flightmodel2/misc/gforce_normal", AliasConversion::number},
    {"gs_kts", "sim/flightmodel/position/groundspeed", AliasConversion::knots},
    {"bank_deg", "sim/flightmodel/position/phi", AliasConversion::number},
    {"heading_deg", "sim/flightmodel/position/psi", AliasConversion::number},
    {"heading_true_deg", "sim/flightmodel/position/true_psi", AliasConversion::number},
    {"heading_magnetic_deg", "sim/flightmodel/position/magpsi", AliasConversion::number},
    {"track_true_deg", "sim/flightmodel/position/hpath", AliasConversion::number},
    {"loc_dev_dots", "sim/cockpit/radios/nav1_hdef_dot", AliasConversion::number},
    {"gs_dev_dots", "sim/cockpit/radios/nav1_vdef_dot", AliasConversion::number},
    {"ias_kts", "sim/cockpit2/gauges/indicators/airspeed_kts_pilot", AliasConversion::number},
    {"indicated_alt_ft", "sim/cockpit2/gauges/indicators/altitude_ft_pilot", AliasConversion::number},
    {"sim_rate", "sim/time/sim_speed_actual", AliasConversion::number},
    {"paused", "sim/time/paused", AliasConversion::flag},
    {"replay_active", "sim/time/is_in_replay", AliasConversion::flag},
    {"source_sim_time", "sim/time/total_running_time_sec", AliasConversion::number},
}};

// An alias value: the assembly left the alias keys out of its copy, so mostly a new member,
// added by the one lookup that would have found it.
template <class V>
void put_alias(Json& payload, std::string_view key, V value) {
  if (!payload.get_ref<Json::object_t&>().emplace(key, Json(value)).second) set_member(payload, key, value);
}

// `source(row)` is the value of alias row `row`'s dataref, row kAliasMerges.size() being
// the fallback speed dataref; nullptr for none. `put(key, value)` adds an alias value and
// `holds_rate()` tells whether the payload holds "sim_rate".
template <class Source, class Put, class HoldsRate>
void merge_alias_values(const Source& source, const Put& put, const HoldsRate& holds_rate) {
  for (std::size_t row = 0; row < kAliasMerges.size(); ++row) {
    const AliasMerge& merge = kAliasMerges[row];
    const bool sim_rate = merge.key == "sim_rate";
    const Json* value = source(row);
    if (sim_rate && value == nullptr) value = source(kAliasMerges.size());
    switch (merge.conversion) {
      case AliasConversion::number:
        if (auto v = safe_float(value)) put(merge.key, *v);
        break;
      case AliasConversion::feet:
        if (auto v = meters_to_feet(value)) put(merge.key, *v);
        break;
      case AliasConversion::knots:
        if (auto v = mps_to_kts(value)) put(merge.key, *v);
        break;
      case AliasConversion::flag:
        if (auto v = to_bool(value)) put(merge.key, *v);
        break;
    }
    if (sim_rate && !holds_rate()) {
      if (auto v = safe_float(source(kAliasMerges.size()))) put(std::string_view("sim_rate"), *v);
    }
  }
}

}  // namespace

void Impl::merge_rref_alias_values(Json& payload) {
  merge_alias_values(
      [&payload](std::size_t row) {
        return find_entry(payload, row < kAliasMerges.size() ? kAliasMerges[row].dataref : kSimSpeed);
      },
      [&payload](std::string_view key, auto value) { put_alias(payload, key, value); },
      [&payload] { return find_entry(payload, "sim_rate") != nullptr; });
}

void Impl::merge_rref_alias_values(const RunContext& run, const XPlaneSubscriptionPlan& plan, Json& payload,
                                   SpareTail& tail) {
  // Each source where the cache put it: the plan positions, found once per plan.
  if (run.alias_places.size() != kAliasMerges.size() + 1) {
    run.alias_places.clear();
    for (std::size_t row = 0; row <= kAliasMerges.size(); ++row) {
      const auto planned =
          plan.position_of_dataref.find(row < kAliasMerges.size() ? kAliasMerges[row].dataref : kSimSpeed);
      run.alias_places.push_back(planned == plan.position_of_dataref.end() ? plan.entries.size() : planned->second);
    }
  }
  const bool placed = value_places_hold_keys(run, plan, payload);
  merge_alias_values(
      [&](std::size_t row) {
        return own_planned_value(run, payload, tail, placed, run.alias_places[row],
                                 row < kAliasMerges.size() ? kAliasMerges[row].dataref : kSimSpeed);
      },
      [&](std::string_view key, auto value) {
        Json* slot = tail.take(key);
        if (slot == nullptr) return put_alias(payload, key, value);
        if constexpr (std::is_same_v<decltype(value), bool>) {
          if (slot->is_boolean()) return void(*slot->get_ptr<Json::boolean_t*>() = value);
          *slot = value;
        } else {
          write_number_over(*slot, value);
        }
      },
      [&] { return own_member(payload, tail, "sim_rate") != nullptr; });
}

// ---------------------------------------------------------------------------------------
// Identity strings and the aircraft-change invalidations

namespace {

// One identity row decoded from its bytes where the cache was last put into this payload
// and its map: its text when complete, its one subscription generation (when its entries
// have exactly one) and whether it is complete and fresh. `bytes` is room for the row's.
void decode_identity_row(const RunContext& run, Json& payload, const SpareTail& tail, bool placed,
                         const FieldFreshnessMap& freshness, std::size_t row, std::vector<const Json*>& bytes) {
  const IdentityKeys& keys = identity_keys();
  const IdentityStringDataref& identity = XPLANE_IDENTITY_STRING_DATAREFS[row];
  RunContext::IdentityRow& cached = run.identity_rows[row];
  const auto length = static_cast<std::size_t>(identity.length);
  bytes.clear();
  std::optional<std::int64_t> generation_seen;
  bool several_generations = false;
  const auto saw_generation = [&](std::int64_t generation) {
    if (!generation_seen) {
      generation_seen = generation;
    } else if (*generation_seen != generation) {
      several_generations = true;
    }
  };
  bool all_fresh = true;
  // Read in place: no copy of an element, no map per row.
  for (std::size_t i = 0; i < length; ++i) {
    const std::string& key = keys.bytes[row][i];
    const std::size_t position = run.identity_byte_positions[row][i];
    bytes.push_back(own_planned_value(run, payload, tail, placed, position, key));
    const FieldFreshnessEntry* entry = planned_entry(run, freshness, position, key);
    if (entry == nullptr || !entry->is_object()) continue;
    if (entry->is_record()) {
      if (entry->record().subscription_generation) saw_generation(*entry->record().subscription_generation);
    } else if (const Json* generation = freshness_member(*entry->json(), kSubscriptionGenerationMember);
               generation != nullptr && generation->is_number_integer()) {
      saw_generation(generation->get<std::int64_t>());
    }
    if (entry->fresh() == false) all_fresh = false;
  }
  IndexedStringDecode decoded = decode_indexed_identity_string(bytes, static_cast<double>(identity.length));
  const bool complete = decoded.complete && decoded.value.has_value();
  cached.value = complete ? std::move(decoded.value) : std::nullopt;
  cached.generation = generation_seen && !several_generations ? generation_seen : std::nullopt;
  cached.fresh = complete && all_fresh;
}

// The tracker's inputs (texts, generations and verdicts by field) of the run's identity
// rows, decoded again where their bytes changed and written again only then.
void decode_identity_rows(RunContext& run, const XPlaneSubscriptionPlan& plan, Json& payload, const SpareTail& tail,
                          const FieldFreshnessMap& freshness) {
  // Set by the cache put of this datagram, which ran first.
  if (run.identity_rows.size() != identity_keys().bytes.size()) place_identity_bytes(run, plan);
  bool changed = !run.identity_fields.is_object();
  std::vector<const Json*> bytes;
  std::optional<bool> placed;  // asked once, for the first row decoded
  for (std::size_t row = 0; row < XPLANE_IDENTITY_STRING_DATAREFS.size(); ++row) {
    RunContext::IdentityRow& cached = run.identity_rows[row];
    // Bytes as they were decode as they did: the same bytes datagram after datagram (the
    // cache put, which ran first, found them unchanged).
    if (cached.cached) {
      if (cached.decoded) continue;
      cached.decoded = true;
    }
    changed = true;
    if (!placed) placed = value_places_hold_keys(run, plan, payload);
    decode_identity_row(run, payload, tail, *placed, freshness, row, bytes);
  }
  if (!changed) return;
  ++run.identity_inputs_count;
  run.identity_fields = Json::object();
  run.identity_generations = Json::object();
  run.identity_freshness = Json::object();
  for (std::size_t row = 0; row < XPLANE_IDENTITY_STRING_DATAREFS.size(); ++row) {
    const std::string_view field = XPLANE_IDENTITY_STRING_DATAREFS[row].field;
    const RunContext::IdentityRow& decoded = run.identity_rows[row];
    if (decoded.value) run.identity_fields[field] = *decoded.value;
    run.identity_generations[field] = decoded.generation ? Json(*decoded.generation) : Json();
    run.identity_freshness[field] = decoded.fresh ? "fresh" : "missing";
  }
}

// Where `members` hold each of the plan's probe keys, as found for their layout (looked up
// when first met).
std::span<const std::uint32_t> probe_places_in(RunContext& run, const XPlaneSubscriptionPlan& plan,
                                               const Json::object_t& members) {
  if (!run.probe_places) {
    run.probe_places.emplace().keys.assign(plan.registered_probe_keys.begin(), plan.registered_probe_keys.end());
  }
  ProfileProbePlaces& known = *run.probe_places;
  const std::uint64_t stamp = members.layout_stamp();
  for (const ProfileProbePlaces::Layout& layout : known.layouts) {
    if (layout.stamp == stamp && layout.size == members.size()) return layout.places;
  }
  ProfileProbePlaces::Layout& layout = known.layouts[known.next];
  known.next = (known.next + 1) % known.layouts.size();
  layout.stamp = stamp;
  layout.size = members.size();
  layout.places.clear();
  for (const std::string_view key : known.keys) {
    const auto held = members.find(key);
    layout.places.push_back(held == members.end() ? UINT32_MAX : static_cast<std::uint32_t>(held - members.begin()));
  }
  return layout.places;
}

}  // namespace

const Json& profile_probe_values(RunContext& run, const XPlaneSubscriptionPlan& plan, const Json& payload) {
  if (!run.profile_probes.is_object()) run.profile_probes = Json::object();
  auto& probes = run.profile_probes.get_ref<Json::object_t&>();
  std::size_t kept = 0;
  bool same_keys = true;
  if (const auto* members = payload.get_ptr<const Json::object_t*>()) {
    const std::span<const std::uint32_t> places = probe_places_in(run, plan, *members);
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (places[i] == UINT32_MAX) continue;
      const std::string_view key = run.probe_places->keys[i];
      const Json& value = members->data()[places[i]].second;
      if (same_keys && kept < probes.size() && same_key(probes.data()[kept].first, key)) {
        write_member_value_over(probes.data()[kept++].second, value);
        continue;
      }
      if (same_keys) {
        probes.truncate(kept);
        same_keys = false;
      }
      probes.append_new(key, Json(value));
    }
  }
  if (same_keys) probes.truncate(kept);
  return run.profile_probes;
}

namespace {

// The tracker's observation and its identity members written into the payload. Datagram
// after datagram the tracker mostly observes the same: its JSON is written only when the
// observation changes, and the payload's copy of the last one is kept when equal.
void write_identity_members(RunContext& run, Json& payload, const XPlaneAircraftIdentityObservation& observation,
                            std::int64_t profile_generation) {
  if (run.identity_observation != observation) {
    run.identity_observation_json = observation.to_dict();
    run.identity_observation = observation;
    ++run.identity_json_count;
  }
  auto& members = payload.get_ref<Json::object_t&>();
  const auto held = members.find(kAircraftIdentityKey);
  if (held == members.end()) {
    members.emplace(kAircraftIdentityKey, Json(run.identity_observation_json));
  } else if (run.identity_copied_count != run.identity_json_count &&
             !same_json(held->second, run.identity_observation_json)) {
    // Copied from a body that holds this very JSON, it is the same: not compared then.
    held->second = run.identity_observation_json;
  }
  run.identity_written_count = run.identity_json_count;
  set_member(payload, "aircraft_identity_generation", observation.identity_generation);
  set_member(payload, "profile_generation", std::max(profile_generation, observation.profile_generation));
  set_member(payload, "aircraft_identity_state", base::enum_name(observation.state));
  if (observation.stable_fingerprint) {
    set_member(payload, "aircraft_identity_fingerprint", *observation.stable_fingerprint);
  } else {
    set_member(payload, "aircraft_identity_fingerprint", Json());
  }
}

}  // namespace

const XPlaneAircraftIdentityObservation& Impl::observe_identity(RunContext& run) {
  const std::lock_guard lock(mutex);
  run.identity->observe_into(run.identity_observed, run.identity_fields, subscription_generation.load(),
                             run.identity_generations, run.identity_freshness, run.identity_inputs_count);
  run.identity_generation = run.identity->identity_generation();
  run.tracker_profile_generation = run.identity->profile_generation();
  return run.identity_observed;
}

void Impl::invalidate_reloaded_aircraft(RunContext& run, const XPlaneSubscriptionPlan& plan, Json& payload,
                                        FieldFreshnessMap& freshness,
                                        const XPlaneAircraftIdentityObservation& observation,
                                        std::string_view previous_icao, std::string_view decoded_icao) {
  // Nothing measured on the old aircraft may pass for the new one.
  std::vector<std::int64_t> dropped;
  for (const PlanEntry& entry : plan.entries) {
    if (plan.registered_probe_keys.count(entry.dataref) != 0 || has_identity_prefix(entry.dataref)) {
      dropped.push_back(entry.index);
    }
  }
  // Every value that goes is dropped in one pass at the end: each erase of its own would
  // shift and re-index the whole payload.
  std::vector<std::string> keys_to_drop;
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    if (plan.registered_probe_keys.count(it.key()) != 0 || has_identity_prefix(it.key()))
      keys_to_drop.push_back(it.key());
  }
  std::vector<std::string_view> payload_drops(keys_to_drop.begin(), keys_to_drop.end());
  for (const char* key :
       {"aircraft_icao", "aircraft_author", "aircraft_description", "aircraft_ui_name", "aircraft_tailnum",
        "sim/aircraft/view/acf_icao", "sim/aircraft/view/acf_author", "sim/aircraft/view/acf_descrip",
        "sim/aircraft/view/acf_ui_name", "sim/aircraft/view/acf_tailnum", "aircraft_identity_fingerprint"}) {
    payload_drops.emplace_back(key);
  }
  // Profile-specific values stay cached but read stale until the new aircraft sends them.
  const double now = monotonic();
  for (const PlanEntry& entry : plan.entries) {
    if (!entry.profile_specific) continue;
    payload_drops.emplace_back(entry.dataref);
    RrefFreshnessRecord stale =
        freshness_record(run, plan, &entry, entry.dataref, run.observations.find(entry.index), now);
    stale.status = "stale";
    stale.fresh = false;
    stale.reason = "identity_changed";
    freshness.set(entry.dataref, FieldFreshnessEntry(stale));
  }
  std::vector<std::string_view> stale_keys;
  const XPlaneDatarefCatalog& tables = catalog();
  std::vector<std::string> generic(tables.generic_engine_datarefs);
  generic.insert(generic.end(), tables.generic_throttle_datarefs.begin(), tables.generic_throttle_datarefs.end());
  generic.emplace_back("sim/aircraft/engine/acf_num_engines");
  std::vector<std::string> selected(tables.selected_generic_rref_datarefs);
  selected.emplace_back(XPLANE_RREF_NORMAL_G_SOURCE);
  for (const auto* group : {&generic, &selected}) {
    for (const std::string& dataref : *group) {
      if (const PlanEntry* entry = plan.find(std::string_view(dataref))) dropped.push_back(entry->index);
      payload_drops.emplace_back(dataref);
      stale_keys.emplace_back(dataref);
    }
  }
  for (const char* key : {"pitch_deg", "pitch", "tas_kts", "tas", "true_airspeed_kts", "throttle_position_by_engine",
                          "transponder_code", "gross_weight_kg", "payload_weight_kg", "cg_offset_m", "vertical_g"}) {
    payload_drops.emplace_back(key);
    stale_keys.emplace_back(key);
  }
  drop_members(payload, payload_drops);
  freshness.erase(stale_keys);
  {
    const std::lock_guard lock(mutex);
    for (const std::int64_t index : dropped) run.observations.erase(index);
    run.observations.forget();
  }
  const std::int64_t raised = std::max(profile_generation.load() + 1, observation.profile_generation);
  profile_generation = raised;
  run.last_rref_subscribe_mono = 0.0;
  emit_log("X-Plane aircraft reload confirmed: indexed identity and profile probes invalidated (identity_generation=" +
           std::to_string(observation.identity_generation) + ", profile_generation=" + std::to_string(raised) +
           ", old_icao=" + (previous_icao.empty() ? "unknown" : std::string(previous_icao)) +
           ", new_icao=" + (decoded_icao.empty() ? "unknown" : std::string(decoded_icao)) + ").");
}

void Impl::put_identity_texts(RunContext& run, Json& payload, SpareTail& tail,
                              const XPlaneAircraftIdentityObservation& observation, double observed_mono) {
  const IdentityKeys& keys = identity_keys();
  if (observation.current_fields) {
    for (std::size_t row = 0; row < XPLANE_IDENTITY_STRING_DATAREFS.size(); ++row) {
      const std::string& value = (*observation.current_fields)[row];
      put_after_copy(payload, tail, keys.lowered[row], value);
      put_after_copy(payload, tail, XPLANE_IDENTITY_STRING_DATAREFS[row].payload_key, value);
    }
  }
  // The identity texts are the last members appended after the copy.
  tail.drop();
  const std::string reason = observation.refresh_reason.value_or("");
  const bool due =
      !run.last_identity_rejection_log_mono || observed_mono - *run.last_identity_rejection_log_mono >= 30.0;
  if (!is_rejection_reason(reason) || !due) return;
  run.last_identity_rejection_log_mono = observed_mono;
  std::string changes;
  {
    const std::lock_guard lock(mutex);
    changes = field_changes_literal(run.identity->candidate_field_changes());
  }
  const std::string stable_icao = observation.current_fields && !(*observation.current_fields)[0].empty()
                                      ? (*observation.current_fields)[0]
                                      : "unknown";
  emit_log("X-Plane aircraft identity candidate rejected: reason=" + reason + ", stable_icao=" + stable_icao +
           ", field_changes=" + changes + ".");
}

void Impl::merge_identity_strings(const std::shared_ptr<RunContext>& run, const XPlaneSubscriptionPlan& plan,
                                  Json& payload, FieldFreshnessMap& freshness, double observed_mono, SpareTail& tail) {
  decode_identity_rows(*run, plan, payload, tail, freshness);
  static_assert(XPLANE_IDENTITY_STRING_DATAREFS[0].field == "icao");
  const std::optional<std::string>& icao = run->identity_rows[0].value;
  const std::string decoded_icao = icao ? *icao : std::string();
  const XPlaneAircraftIdentityObservation& observation = observe_identity(*run);
  const std::string previous_icao = run->last_stable_icao;
  run->last_stable_icao = observation.current_fields ? (*observation.current_fields)[0] : std::string();
  if (observation.reload_confirmed) {
    // The identity texts were left out of this payload's copy; a rewind may have written
    // none since.
    tail.drop();
    invalidate_reloaded_aircraft(*run, plan, payload, freshness, observation, previous_icao, decoded_icao);
  } else {
    put_identity_texts(*run, payload, tail, observation, observed_mono);
  }
  if (observation.state == IdentityState::stable) {
    const Json& probes = profile_probe_values(*run, plan, payload);
    const std::lock_guard lock(mutex);
    (void)run->identity->observe_profile_probes(probes, observation.identity_generation);
  } else {
    // Every datagram while no identity is stable (an aircraft that sends no identity bytes
    // never has one): one pass, not an erase and re-index of the payload per probe.
    const std::vector<std::string_view> probes(plan.registered_probe_keys.begin(), plan.registered_probe_keys.end());
    drop_members(payload, probes);
  }
  write_identity_members(*run, payload, observation, profile_generation.load());
}

// ---------------------------------------------------------------------------------------
// Source clock

bool Impl::packet_rewinds_source_clock(const RunContext& run, const XPlaneSubscriptionPlan& plan,
                                       const PacketValues& values) const {
  const PlanEntry* clock = source_clock_entry(run, plan);
  if (clock == nullptr) return false;
  std::optional<double> last;
  for (const auto& [index, value] : values) {
    if (index == clock->index) last = value;
  }
  if (!last || !run.last_observed_raw_source_ts) return false;
  return *last < *run.last_observed_raw_source_ts - 0.25;
}

void Impl::invalidate_source_cache(const std::shared_ptr<RunContext>& run, const XPlaneSubscriptionPlan& plan,
                                   Json& payload, std::string_view reason) {
  const std::int64_t generation = std::max<std::int64_t>(1, subscription_generation.load() + 1);
  subscription_generation = generation;
  for (const PlanEntry& entry : plan.entries) payload.erase(entry.dataref);
  erase_alias_keys(payload);
  payload.erase("_field_freshness");
  payload.erase("_field_freshness_summary");
  XPlaneAircraftIdentityObservation observation;
  {
    const std::lock_guard lock(mutex);
    observation = run->identity->invalidate(reason);
    run->identity_generation = run->identity->identity_generation();
    run->tracker_profile_generation = run->identity->profile_generation();
  }
  profile_generation = std::max(profile_generation.load() + 1, observation.profile_generation);
  run->source_clock_anchor_value.reset();
  run->source_clock_anchor_mono.reset();
  run->last_emitted_source_ts.reset();
  run->last_observed_raw_source_ts.reset();
  emit_log("X-Plane logical source invalidated: reason=" + std::string(reason) +
           ", source_generation=" + std::to_string(generation) + ".");
}

std::optional<double> Impl::normalized_source_timestamp(RunContext& run, const XPlaneSubscriptionPlan& plan,
                                                        const Json& payload, bool packet_is_rref,
                                                        double observed_mono) const {
  const std::optional<double> raw = safe_float(find_entry(payload, SOURCE_CLOCK_DATAREF));
  bool delivered_now = false;
  if (packet_is_rref && raw && run.clock_in_datagram) {
    if (const PlanEntry* clock = source_clock_entry(run, plan)) {
      const XPlaneRrefFieldObservation* observation = run.observations.find(clock->index);
      delivered_now = observation != nullptr && observation->source_generation == subscription_generation.load();
    }
  }
  if (delivered_now) {
    const std::optional<double> previous_raw = run.last_observed_raw_source_ts;
    run.last_observed_raw_source_ts = raw;
    run.source_clock_anchor_value = raw;
    run.source_clock_anchor_mono = observed_mono;
    if (previous_raw && *raw < *previous_raw - 0.25) {
      run.last_emitted_source_ts = raw;
      return raw;
    }
  }
  if (!run.source_clock_anchor_value || !run.source_clock_anchor_mono) return raw;
  const bool paused = to_bool(find_entry(payload, "sim/time/paused")).value_or(false);
  std::optional<double> sim_rate = safe_float(find_entry(payload, "sim/time/sim_speed_actual"));
  if (!sim_rate) sim_rate = safe_float(find_entry(payload, "sim/time/sim_speed"));
  const double rate = paused ? 0.0 : std::clamp(sim_rate.value_or(1.0), 0.0, 16.0);
  double candidate =
      *run.source_clock_anchor_value + std::max(0.0, observed_mono - *run.source_clock_anchor_mono) * rate;
  if (run.last_emitted_source_ts) candidate = std::max(candidate, *run.last_emitted_source_ts);
  run.last_emitted_source_ts = candidate;
  return candidate;
}

void Impl::observe_nav_fma_probe(const RunContext& run, const XPlaneSubscriptionPlan& plan, const PacketValues& values,
                                 const Json& payload, double observed_mono, double observed_epoch) const {
  if (probe == nullptr || !probe->active()) return;
  NavFmaProbePacket packet;
  packet.monotonic_ns = static_cast<std::int64_t>(observed_mono * 1e9);
  packet.utc_timestamp = utc_iso(observed_epoch);
  packet.source_generation = subscription_generation.load();
  packet.identity_generation = run.identity_generation.load();
  packet.profile_generation = current_profile_generation(run);
  packet.resolved_profile = run.applied_overlay_profile;
  if (const Json* icao = find_entry(payload, "aircraft_icao"); icao != nullptr && icao->is_string() && !icao->empty()) {
    packet.aircraft_icao = icao->get<std::string>();
  }
  const auto index = plan.index_to_dataref();
  probe->observe_packet(values, index, packet);
}

// ---------------------------------------------------------------------------------------
// DATA

void RrefSlotObservations::plan(const XPlaneSubscriptionPlan& plan) {
  const std::size_t count = plan.entries.size();
  std::vector<std::int64_t> indices(count);
  std::unordered_map<std::int64_t, std::size_t> positions;
  positions.reserve(count);
  std::vector<Cell> cells(count);
  std::vector<std::uint32_t> refs(count, kNone);
  std::size_t held_count = 0;
  // Room for the stamps until they are next given up (stamp()), so a datagram's puts
  // allocate nothing.
  const std::size_t stamps_room = 2 * count + 65;
  for (std::size_t position = 0; position < count; ++position) {
    const std::int64_t index = plan.entries[position].index;
    indices[position] = index;
    positions.emplace(index, position);
    if (const auto before = positions_.find(index); before != positions_.end() && refs_[before->second] != kNone) {
      cells[position].value = cells_[before->second].value;
      refs[position] = refs_[before->second];
      ++held_count;
    } else if (const auto kept = unplanned_.find(index); kept != unplanned_.end()) {
      const XPlaneRrefFieldObservation& observation = kept->second;
      cells[position].value = observation.value;
      stamps_.push_back(stamp_of(observation));
      refs[position] =
          static_cast<std::uint32_t>(stamps_.size() - 1) | (observation.profile_specific ? kProfileSpecific : 0U);
      ++held_count;
    }
  }
  XPlaneRrefFieldObservations unplanned;
  for (const auto& [index, observation] : unplanned_) {
    if (!positions.contains(index)) unplanned.emplace(index, observation);
  }
  const Held held = held_slots();
  for (std::size_t position = 0; position < refs_.size(); ++position) {
    if (held.holds(position) && !positions.contains(indices_[position])) {
      unplanned.emplace(indices_[position], held.whole(position));
    }
  }
  unplanned_ = std::move(unplanned);
  indices_ = std::move(indices);
  positions_ = std::move(positions);
  cells_ = std::move(cells);
  refs_ = std::move(refs);
  held_count_ = held_count;
  ++reshapes_;
  const std::uint64_t serial = ++serial_;
  for (Cell& cell : cells_) cell.write = serial;
  compact_stamps_();
  spare_stamps_.reserve(stamps_room);
  new_places_.reserve(stamps_room);
  stamps_.reserve(stamps_room);
  plan_ = &plan;
}

std::uint32_t RrefSlotObservations::stamp(const Stamp& stamp) {
  // Each slot refers to one stamp at most: half of them or more are given up here.
  if (stamps_.size() >= 2 * refs_.size() + 64) compact_stamps_();
  stamps_.push_back(stamp);
  return static_cast<std::uint32_t>(stamps_.size() - 1);
}

void RrefSlotObservations::compact_stamps_() {
  new_places_.assign(stamps_.size(), kNone);
  spare_stamps_.clear();
  for (std::uint32_t& ref : refs_) {
    if (ref == kNone) continue;
    const std::uint32_t place = ref & ~kProfileSpecific;
    if (new_places_[place] == kNone) {
      new_places_[place] = static_cast<std::uint32_t>(spare_stamps_.size());
      spare_stamps_.push_back(stamps_[place]);
    }
    ref = new_places_[place] | (ref & kProfileSpecific);
  }
  stamps_.swap(spare_stamps_);
}

const XPlaneRrefFieldObservation* RrefSlotObservations::find(std::int64_t index) const noexcept {
  if (const auto found = positions_.find(index); found != positions_.end()) {
    const Held held = held_slots();
    if (!held.holds(found->second)) return nullptr;
    found_ = held.whole(found->second);
    return &found_;
  }
  const auto kept = unplanned_.find(index);
  return kept == unplanned_.end() ? nullptr : &kept->second;
}

void RrefSlotObservations::erase(std::int64_t index) noexcept {
  unplanned_.erase(index);
  const auto found = positions_.find(index);
  if (found == positions_.end() || refs_[found->second] == kNone) return;
  refs_[found->second] = kNone;
  --held_count_;
  ++reshapes_;
}

XPlaneRrefFieldObservations RrefSlotObservations::as_map() const {
  XPlaneRrefFieldObservations map = unplanned_;
  map.reserve(held_count_ + unplanned_.size());
  const Held held = held_slots();
  for (std::size_t position = 0; position < refs_.size(); ++position) {
    if (held.holds(position)) map.emplace(indices_[position], held.whole(position));
  }
  return map;
}

void Impl::place_observations(RunContext& run, const XPlaneSubscriptionPlan& plan) {
  if (!run.observations.planned_for(plan)) run.observations.plan(plan);
}

void Impl::retire_observations(RunContext& run) {
  if (run.retired_indices.empty()) return;
  for (const std::int64_t index : run.retired_indices) run.observations.erase(index);
  run.retired_indices.clear();
  run.observations.forget();
}

// ---------------------------------------------------------------------------------------
// DATA

namespace {

// Members of a fresh entry, each key once: appended, not looked up first.
template <class V>
void add_member(Json& entry, std::string_view key, V&& value) {
  entry.get_ref<Json::object_t&>().append_new_from(key, std::forward<V>(value));
}

// Whether the payload holds a number for `source` whose freshness entry is fresh.
bool fresh_rref_value(const Json& payload, const Json& freshness_map, std::string_view source) {
  const Json* entry = find_entry(freshness_map, source);
  return safe_float(find_entry(payload, source)).has_value() && entry != nullptr && entry->is_object() &&
         is_true(find_entry(*entry, "fresh"));
}

}  // namespace

// One DATA assembly, step by step: the payload, its map as JSON and the fields the datagram
// wrote, in the order written.
struct DataAssembly {
  Json payload;
  Json freshness_map;
  Json observed = Json::array();
  double now = 0.0;  // wall clock, the datagram's time
  [[nodiscard]] bool listed(std::string_view key) const {
    return std::any_of(observed.begin(), observed.end(),
                       [key](const Json& k) { return k.get_ref<const std::string&>() == key; });
  }
};

void Impl::stamp_data_entry(const RunContext& run, Json& entry, double now) const {
  write_data_entry_stamps(entry, utc_text(run, now), now, subscription_generation.load(),
                          run.identity_generation.load(), current_profile_generation(run));
  add_member(entry, "source_mode", "data");
  add_member(entry, "group", "CORE_MOTION");
  add_member(entry, "fresh", true);
}

void Impl::copy_for_data(RunContext& run, const XPlaneSubscriptionPlan& plan,
                         const std::shared_ptr<const Json>& previous, DataAssembly& pass) {
  const XPlaneDatarefCatalog& tables = catalog();
  const TextSet& aliases = alias_key_set();
  pass.payload = base_copy(
      previous,
      [&](const std::string& key) {
        return aliases.count(key) != 0 || tables.core_dataref_set.count(key) != 0 ||
               plan.find(std::string_view(key)) != nullptr || plan.profile_specific_datarefs.count(key) != 0;
      },
      spare_payloads->take_body());
  pass.payload[SELECTED_RREF_ACTIVE_KEY] = false;
  pass.freshness_map = materialize_rref_cache(run, plan, pass.payload, monotonic(), true).to_json();
  merge_rref_alias_values(pass.payload);
  const bool levelup = run.profile_name == "levelup";
  for (const std::string& alias : tables.data_non_inherited_aliases) {
    if (levelup && (alias == "loc_dev_dots" || alias == "gs_dev_dots")) continue;
    pass.payload.erase(alias);
    if (Json* entry = find_mutable(pass.freshness_map, alias); entry != nullptr && entry->is_object()) {
      (*entry)["status"] = "missing";
      (*entry)["fresh"] = false;
      (*entry)["reason"] = "partial_snapshot";
    }
  }
}

namespace {

void put_data_position(DataAssembly& pass, const std::array<double, 8>& pos) {
  static constexpr std::array<std::string_view, 4> kKeys{"lat", "lon", "alt_msl_ft", "alt_agl_ft"};
  for (std::size_t slot = 0; slot < kKeys.size(); ++slot) {
    // A non-finite value is no position; it is neither stored nor listed.
    if (!std::isfinite(pos[slot])) continue;
    set_member(pass.payload, kKeys[slot], pos[slot]);
    pass.observed.push_back(kKeys[slot]);
  }
}

// The ground speed the datagram wrote, else one estimated from the position where the
// payload's is missing or near zero; the heading when known.
void put_data_ground_track(DataAssembly& pass, const Json& previous_payload, const std::array<double, 8>* gs_row,
                           const std::optional<double>& heading) {
  if (gs_row != nullptr) {
    const Json raw(gs_row->at(3));
    // "gs_kts" is listed only when the packet really wrote it.
    if (auto gs = mps_to_kts(&raw)) {
      pass.payload["gs_kts"] = *gs;
      pass.observed.push_back("gs_kts");
    }
  }
  const std::optional<double> gs_now = safe_float(find_entry(pass.payload, "gs_kts"));
  if (!gs_now || std::abs(*gs_now) <= 1.0) {
    if (auto estimated = estimate_groundspeed_from_position(previous_payload, pass.payload, pass.now)) {
      pass.payload["gs_kts"] = *estimated;
      if (!pass.listed("gs_kts")) pass.observed.push_back("gs_kts");
    }
  }
  if (heading && std::isfinite(*heading)) {
    pass.payload["heading_deg"] = *heading;
    pass.observed.push_back("heading_deg");
  }
}

}  // namespace

void Impl::put_data_vertical_speed(const RunContext& run, DataAssembly& pass, double data_vs) const {
  const bool rref_vs = fresh_rref_value(pass.payload, pass.freshness_map, "sim/flightmodel/position/vh_ind_fpm");
  const bool invalid = data_vs == XPLANE_DATA_VS_INVALID_SENTINEL_FPM;
  Json entry = Json::object();
  add_member(entry, "status", invalid ? "invalid" : "observed");
  add_member(entry, "source", XPLANE_DATA_VS_SOURCE);
  add_member(entry, "raw_value", data_vs);
  stamp_data_entry(run, entry, pass.now);
  add_member(entry, "reason", invalid ? "exact_invalid_source_sentinel" : "observed");
  add_member(entry, "validity_status", invalid ? "invalid" : "available_limited");
  add_member(entry, "confidence", invalid ? "none" : "medium");
  add_member(entry, "limitation_reason", invalid ? "xplane_data_group_4_exact_minus_999" : "legacy_data_fallback");
  const bool listed_invalid = !rref_vs && invalid;
  if (listed_invalid) {
    set_member(pass.freshness_map, XPLANE_DATA_VS_SOURCE, entry);
  } else {
    set_member(pass.freshness_map, XPLANE_DATA_VS_SOURCE, std::move(entry));
  }
  if (rref_vs) return;
  if (invalid) {
    pass.payload.erase("vs_fpm");
    set_member(pass.freshness_map, "vs_fpm", std::move(entry));
  } else {
    set_member(pass.payload, "vs_fpm", data_vs);
    pass.observed.push_back("vs_fpm");
  }
}

void Impl::put_data_normal_g(const RunContext& run, DataAssembly& pass, double raw_g) const {
  const bool finite_g = std::isfinite(raw_g);
  const bool rref_g = fresh_rref_value(pass.payload, pass.freshness_map, XPLANE_RREF_NORMAL_G_SOURCE);
  Json entry = Json::object();
  add_member(entry, "status", finite_g ? "observed" : "invalid");
  add_member(entry, "source", XPLANE_DATA_NORMAL_G_CANDIDATE_SOURCE);
  add_member(entry, "raw_value", finite_g ? Json(raw_g) : Json());
  add_member(
      entry, "raw_value_class",
      finite_g ? Json() : Json(std::isnan(raw_g) ? "nan" : (raw_g > 0.0 ? "positive_infinity" : "negative_infinity")));
  stamp_data_entry(run, entry, pass.now);
  add_member(entry, "reason",
             !finite_g ? "non_finite" : (rref_g ? "fresh_rref_authoritative" : "source_contract_unproven"));
  add_member(entry, "validity_status", finite_g ? "diagnostic_only" : "invalid");
  add_member(entry, "confidence", "none");
  add_member(entry, "limitation_reason", "legacy_data_group_4_slot_semantics_unproven");
  add_member(entry, "suppressed_by", rref_g ? Json(XPLANE_RREF_NORMAL_G_SOURCE) : Json());
  if (rref_g) {
    set_member(pass.freshness_map, XPLANE_DATA_NORMAL_G_CANDIDATE_SOURCE, std::move(entry));
    return;
  }
  set_member(pass.freshness_map, XPLANE_DATA_NORMAL_G_CANDIDATE_SOURCE, entry);
  pass.payload.erase("vertical_g");
  Json& missing = entry;
  set_member(missing, "status", finite_g ? "missing" : "invalid");
  set_member(missing, "fresh", false);
  set_member(missing, "validity_status", finite_g ? "unavailable" : "invalid");
  set_member(pass.freshness_map, "vertical_g", std::move(missing));
}

Json Impl::payload_from_data(const std::shared_ptr<RunContext>& run, const XPlaneSubscriptionPlan& plan,
                             std::string_view datagram) {
  {
    const std::lock_guard lock(mutex);
    retire_observations(*run);
    place_observations(*run, plan);
  }
  const DataGroups groups = parse_data_packet(datagram);
  // A datagram without one whole record says nothing about the aircraft.
  if (groups.empty()) return Json::object();
  const auto group = [&](std::uint32_t number) -> const std::array<double, 8>* {
    const auto it = groups.find(number);
    return it == groups.end() ? nullptr : &it->second;
  };
  const std::optional<double> heading = pick_heading_deg(groups);
  // Read only for its position, time and motion values: shared, not copied.
  const std::shared_ptr<const XPlanePublishedPayload>& published = run->published->payload;
  const std::shared_ptr<const Json> previous = published != nullptr ? published->shared_body() : nullptr;
  const Json& previous_payload = previous != nullptr && previous->is_object() ? *previous : json_empty_object();
  DataAssembly pass;
  copy_for_data(*run, plan, previous, pass);
  pass.now = wall();
  if (const auto* pos = group(20)) put_data_position(pass, *pos);
  if (const auto* dyn = group(4)) {
    if (std::isfinite((*dyn)[1])) put_data_vertical_speed(*run, pass, (*dyn)[1]);
    put_data_normal_g(*run, pass, (*dyn)[2]);
  }
  put_data_ground_track(pass, previous_payload, group(3), heading);
  clear_stale_rref_state_after_data_position_update(pass.payload, previous_payload, &pass.freshness_map);
  pass.payload[DATA_OBSERVED_FIELDS_KEY] = std::move(pass.observed);
  pass.payload["_field_freshness"] = std::move(pass.freshness_map);
  pass.payload["sim"] = "xplane";
  pass.payload["ts"] = pass.now;
  return std::move(pass.payload);
}

}  // namespace flyvane_v2::core::xplane_listener
