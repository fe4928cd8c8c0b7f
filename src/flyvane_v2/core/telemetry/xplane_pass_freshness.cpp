#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/core/profiles/profile_probe.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core {

namespace {

// The names of an entry's members: the record's, then the validity members (a source list
// is a container: such an entry is kept as JSON).
constexpr std::size_t kFlatValidityNames = 3;
constexpr std::array<std::string_view, kRrefFreshnessMemberNames.size() + kFlatValidityNames> kFlatEntryNames = [] {
  std::array<std::string_view, kRrefFreshnessMemberNames.size() + kFlatValidityNames> names{};
  std::size_t i = 0;
  for (const std::string_view name : kRrefFreshnessMemberNames) names[i++] = name;
  names[i++] = "validity_status";
  names[i++] = "confidence";
  names[i++] = "limitation_reason";
  return names;
}();
constexpr std::size_t kFlatValidityStatusName = kRrefFreshnessMemberNames.size();

std::size_t flat_text_size(std::string_view value) { return value.size(); }
std::size_t flat_text_size(const std::optional<std::string_view>& value) { return value ? value->size() : 0; }
template <class T>
std::size_t flat_text_size(const T&) {
  return 0;
}

// A record's members in their order, then the validity members, put into `out`: a copy's
// builder, or a writer of the JSON or text of the same members (one walk for each, so
// an entry read in place writes what its copy would). Inline: some twenty members, each a
// few stores once inlined.
template <class Out>
[[gnu::always_inline]] inline void flat_put(Out& out, std::size_t name, std::string_view value) {
  out.text(name, value);
}
template <class Out>
[[gnu::always_inline]] inline void flat_put(Out& out, std::size_t name, double value) {
  out.number(name, value);
}
template <class Out>
[[gnu::always_inline]] inline void flat_put(Out& out, std::size_t name, std::int64_t value) {
  out.integer(name, value);
}
template <class Out>
[[gnu::always_inline]] inline void flat_put(Out& out, std::size_t name, bool value) {
  out.boolean(name, value);
}
template <class Out, class T>
[[gnu::always_inline]] inline void flat_put(Out& out, std::size_t name, const std::optional<T>& value) {
  if (value) {
    flat_put(out, name, *value);
  } else {
    out.null(name);
  }
}
template <class Out, class T>
[[gnu::always_inline]] inline void flat_put(Out& out, std::size_t name, const Omittable<T>& value) {
  if (value) flat_put(out, name, *value);
}

template <class Out>
[[gnu::always_inline]] inline void flat_put_record(Out& out, const RrefFreshnessRecord& record,
                                                   const std::optional<FreshnessValidity>& validity) {
  std::size_t name = 0;
#define FLYVANE_XPLANE_FLAT_PUT(type, member) flat_put(out, name++, record.member);
  FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FLAT_PUT)
#undef FLYVANE_XPLANE_FLAT_PUT
  if (validity) {
    out.text(kFlatValidityStatusName, validity->status);
    out.text(kFlatValidityStatusName + 1, validity->confidence);
    if (validity->limitation == FreshnessValidity::Limitation::text) {
      out.text(kFlatValidityStatusName + 2, validity->limitation_reason);
    } else if (validity->limitation == FreshnessValidity::Limitation::null) {
      out.null(kFlatValidityStatusName + 2);
    }
  }
}

// The record's members straight from its fields, the names kept as static references.
FlatJsonObject flat_record(const FieldFreshnessEntry& entry) {
  if (entry.has_sources()) return FlatJsonObject(entry.to_json(), kFlatEntryNames);
  const RrefFreshnessRecord& record = entry.record();
  const std::optional<FreshnessValidity>& validity = entry.validity();
  std::size_t bytes = 0;
#define FLYVANE_XPLANE_FLAT_TEXT_SIZE(type, name) bytes += flat_text_size(record.name);
  FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_XPLANE_FLAT_TEXT_SIZE)
#undef FLYVANE_XPLANE_FLAT_TEXT_SIZE
  if (validity) bytes += validity->status.size() + validity->confidence.size() + validity->limitation_reason.size();
  FlatJsonObject::Builder out(kFlatEntryNames, kFlatEntryNames.size(), bytes);
  flat_put_record(out, record, validity);
  return std::move(out).finish();
}

// A record read in place written as its copy would write it: the same keys and values,
// through the same calls.
// The names are a record's member names: identifiers, written untested.
struct RecordJsonOut {
  Json::object_t& members;
  template <class T>
  void put(std::size_t name, T value) {
    members.append_identifier_from(kFlatEntryNames[name], value);
  }
  void null(std::size_t name) { put(name, nullptr); }
  void boolean(std::size_t name, bool value) { put(name, value); }
  void integer(std::size_t name, std::int64_t value) { put(name, value); }
  void number(std::size_t name, double value) { put(name, value); }
  void text(std::size_t name, std::string_view value) { put(name, value); }
};
struct RecordTextOut {
  pyjson::TextWriter& writer;
  pyjson::TextWriter& key(std::size_t name) {
    writer.identifier_key(kFlatEntryNames[name]);
    return writer;
  }
  void null(std::size_t name) { key(name).null(); }
  void boolean(std::size_t name, bool value) { key(name).boolean(value); }
  void integer(std::size_t name, std::int64_t value) { key(name).integer(value); }
  void number(std::size_t name, double value) { key(name).number(value); }
  void text(std::size_t name, std::string_view value) { key(name).text(value); }
};

const std::optional<FreshnessValidity> kRecordAlone;

const FlatJsonObject::Writer kRecordInPlace{
    [](const void* mapping) {
      Json out(Json::value_t::object);
      auto& members = *out.get_ptr<Json::object_t*>();
      members.reserve(kRrefFreshnessMemberNames.size());
      RecordJsonOut put{members};
      flat_put_record(put, *static_cast<const RrefFreshnessRecord*>(mapping), kRecordAlone);
      return out;
    },
    [](const void* mapping, pyjson::TextWriter& writer) {
      const auto& record = *static_cast<const RrefFreshnessRecord*>(mapping);
      writer.begin_object(kRrefFreshnessMemberNames.size() - (record.raw_value ? 0 : 1));
      RecordTextOut put{writer};
      flat_put_record(put, record, kRecordAlone);
      writer.end_object();
    }};

}  // namespace


FreshnessEntryRef FreshnessEntryRef::json_object(const Json& entry) noexcept {
  FreshnessEntryRef out;
  out.json_ = &entry;
  return out;
}

FreshnessEntryRef FreshnessEntryRef::of(const FieldFreshnessEntry& entry, const FieldFreshnessMap& map) noexcept {
  FreshnessEntryRef out;
  if (const Json* json = entry.json()) {
    if (json->is_object()) out.json_ = json;
  } else {
    out.typed_ = &entry;
    out.map_ = &map;
  }
  return out;
}

const RrefFreshnessRecord& FreshnessEntryRef::record() const noexcept { return typed_->record(); }

bool FreshnessEntryRef::fresh_is_true() const noexcept {
  if (json_ == nullptr) return typed_ != nullptr && typed_->record().fresh;
  const auto& members = json_->get_ref<const Json::object_t&>();
  const auto fresh = members.find(std::string_view("fresh"));
  return fresh != members.end() && fresh->second.is_boolean() && fresh->second.get<bool>();
}

FlatJsonObject FreshnessEntryRef::flat_copy() const {
  if (json_ != nullptr) return FlatJsonObject(*json_, kFlatEntryNames);
  if (typed_ == nullptr) return FlatJsonObject();
  // A record the map holds unchanged (with what its texts point into) is shared, not copied.
  if (std::shared_ptr<const RrefFreshnessRecord> shared = map_->shared_record(*typed_)) {
    return FlatJsonObject::read_in_place(std::move(shared), kRecordInPlace);
  }
  return flat_record(*typed_);
}

Json FreshnessEntryRef::to_json() const {
  if (json_ != nullptr) return *json_;
  return typed_ != nullptr ? typed_->to_json() : Json();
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
  out.hints_ = &hints;
  return out;
}

namespace {

[[gnu::always_inline]] inline bool same_key(std::string_view held, std::string_view key) noexcept {
  return held.size() == key.size() && (held.data() == key.data() || same_bytes(held.data(), key.data(), key.size()));
}

}  // namespace

// The guesses are read straight from the map's members: one of them holds for nearly
// every ask. A leaf: the lookup when none holds is out of line.
FreshnessEntryRef XPlaneFreshness::hinted_entry_(std::string_view key) const noexcept {
  FreshnessAskHints& hints = *hints_;
  if (hints.last_ != 0) {
    const std::array<std::uint32_t, 2>& guesses = hints.next_[hints.last_ - 1];
    if (map_ != nullptr) {
      const std::size_t count = map_->size();
      for (const std::uint32_t guess : guesses) {
        if (guess == 0 || guess > count) continue;
        const auto& item = map_->begin()[guess - 1];
        if (same_key(item.first, key)) {
          hints.last_ = guess;
          return FreshnessEntryRef::of(item.second, *map_);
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
  if (place >= count) return {};
  // A map grown since with_hints keeps its later places unhinted.
  if (place < hints.next_.size()) {
    const auto number = static_cast<std::uint32_t>(place + 1);
    if (hints.last_ != 0) {
      std::array<std::uint32_t, 2>& next = hints.next_[hints.last_ - 1];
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
    return found != nullptr ? FreshnessEntryRef::of(*found, *map_) : FreshnessEntryRef();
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

std::string_view XPlaneFreshness::key_at(std::size_t position) const noexcept {
  if (map_ != nullptr) return (map_->begin() + static_cast<std::ptrdiff_t>(position))->first;
  return json_->get_ref<const Json::object_t&>().data()[position].first;
}

FreshnessEntryRef XPlaneFreshness::entry_at(std::size_t position) const noexcept {
  if (map_ != nullptr) {
    return FreshnessEntryRef::of((map_->begin() + static_cast<std::ptrdiff_t>(position))->second, *map_);
  }
  const Json& entry = json_->get_ref<const Json::object_t&>().data()[position].second;
  return entry.is_object() ? FreshnessEntryRef::json_object(entry) : FreshnessEntryRef();
}

bool probe_is_current(const Json& payload, const XPlaneFreshness& freshness, std::string_view payload_key) {
  if (!probe_identity_is_current(payload)) return false;
  const FreshnessEntryRef entry = freshness.entry(payload_key);
  return entry && entry.fresh_is_true();
}

}  // namespace flyvane_v2::core
