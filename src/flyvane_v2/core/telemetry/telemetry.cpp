#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <memory>
#include <ostream>
#include <unordered_map>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/base/write_json_value.hpp"

namespace flyvane_v2::core {

namespace {

template <class Keep>
Json sample_to_dict(const TelemetrySample& sample, Keep keep) {
  Json result(Json::value_t::object);
  auto& members = *result.get_ptr<Json::object_t*>();
  members.reserve(kTelemetrySampleFieldCount);
#define FLYVANE_TELEMETRY_FIELD(type, name)                                      \
  if (keep(TelemetryField::name)) {                                              \
    put_json_member(members, telemetry_field_name(TelemetryField::name), sample.name); \
  }
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  return result;
}

}  // namespace

std::optional<TelemetryField> telemetry_sample_field(std::string_view name) {
  static const std::unordered_map<std::string_view, TelemetryField> by_name = [] {
    std::unordered_map<std::string_view, TelemetryField> table;
    table.reserve(kTelemetrySampleFieldCount);
    for (std::size_t i = 0; i < kTelemetrySampleFieldCount; ++i) {
      table.emplace(kTelemetrySampleFieldNames[i], static_cast<TelemetryField>(i));
    }
    return table;
  }();
  auto it = by_name.find(name);
  if (it == by_name.end()) return std::nullopt;
  return it->second;
}

TelemetryFieldSet telemetry_field_set(std::initializer_list<TelemetryField> fields) {
  TelemetryFieldSet set;
  for (TelemetryField field : fields) set.set(static_cast<std::size_t>(field));
  return set;
}

Json TelemetrySample::to_dict() const {
  return sample_to_dict(*this, [](TelemetryField) { return true; });
}

Json TelemetrySample::to_dict_without(const TelemetryFieldSet& omitted) const {
  return sample_to_dict(*this, [&](TelemetryField field) { return !omitted.test(static_cast<std::size_t>(field)); });
}

std::string TelemetrySample::to_dict_text() const {
  pyjson::TextWriter writer;
  writer.begin_object();
#define FLYVANE_TELEMETRY_FIELD(type, name) \
  writer.identifier_key(#name);             \
  write_json_value(writer, name);
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  writer.end_object();
  return writer.take();
}

Json TelemetrySample::field_json(TelemetryField field) const {
  switch (field) {
#define FLYVANE_TELEMETRY_FIELD(type, name) \
  case TelemetryField::name:                \
    return to_json_value(name);
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  }
  return Json(nullptr);  // not reached: the switch covers every field
}

std::string TelemetrySample::repr() const {
  std::string text = "TelemetrySample(";
  bool first = true;
#define FLYVANE_TELEMETRY_FIELD(type, name) \
  if (!first) text += ", ";                 \
  first = false;                            \
  text += #name "=";                        \
  text += pyfloat::py_repr(to_json_value(name));
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  text += ')';
  return text;
}

namespace {

// The sample's layout by kind. Its fields sit in anonymous unions (telemetry.hpp), so the
// compiler writes no code per field for them: the special members below copy the runs of
// plain values as one block and walk the first run by type, one loop per type over that
// type's places, instead of 82 inline bodies with their clean-up paths.
using Sample = TelemetrySample;

template <class... T>
struct KindList {};
using OwningKinds = KindList<Sample::RequiredText, Sample::Text, Sample::Reals, Sample::Flags, Sample::Texts,
                             Sample::PlainFlags, Evidence>;
using PlainKinds = KindList<Sample::RequiredReal, Sample::Real, Sample::Integer, Sample::Flag>;

#define FLYVANE_TELEMETRY_OWNS_OWNING true
#define FLYVANE_TELEMETRY_OWNS_WORD false
#define FLYVANE_TELEMETRY_OWNS_BYTE false
#define FLYVANE_TELEMETRY_OWNS(run) FLYVANE_TELEMETRY_OWNS_(run)
#define FLYVANE_TELEMETRY_OWNS_(run) FLYVANE_TELEMETRY_OWNS_##run
#define FLYVANE_TELEMETRY_FIELD_OWNS(type) FLYVANE_TELEMETRY_OWNS(FLYVANE_TELEMETRY_RUN_##type)

template <class T>
inline constexpr std::size_t kCountOf = 0
#define FLYVANE_TELEMETRY_FIELD(type, name) +std::size_t{std::is_same_v<Sample::type, T>}
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
    ;

// Where each field of type T sits, in the list's order. The runs' fields are union members
// of a class that is not standard-layout, for which offsetof is conditionally supported;
// both compilers give the member's place.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
template <class T>
inline constexpr auto kOffsetsOf = [] {
  std::array<std::uint16_t, kCountOf<T>> offsets{};
  std::size_t at = 0;
#define FLYVANE_TELEMETRY_FIELD(type, name) \
  if (std::is_same_v<Sample::type, T>) offsets[at++] = static_cast<std::uint16_t>(offsetof(Sample, name));
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  return offsets;
}();
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
static_assert(sizeof(Sample) <= 0xFFFF, "field places fit 16 bits");

inline constexpr std::size_t kOwningFields = 0
#define FLYVANE_TELEMETRY_FIELD(type, name) +std::size_t{FLYVANE_TELEMETRY_FIELD_OWNS(type)}
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
    ;
inline constexpr std::size_t kOwningBytes = 0
#define FLYVANE_TELEMETRY_FIELD(type, name) +(FLYVANE_TELEMETRY_FIELD_OWNS(type) ? sizeof(Sample::type) : 0)
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
    ;
inline constexpr std::size_t kPlainBytes = 0
#define FLYVANE_TELEMETRY_FIELD(type, name) +(FLYVANE_TELEMETRY_FIELD_OWNS(type) ? 0 : sizeof(Sample::type))
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
    ;

template <class... K>
constexpr std::size_t count_kinds(KindList<K...>) {
  return (kCountOf<K> + ...);
}
static_assert(count_kinds(OwningKinds{}) == kOwningFields && count_kinds(PlainKinds{}) == kTelemetrySampleFieldCount - kOwningFields,
              "every type of the sample is one of the kinds here");
static_assert(true
#define FLYVANE_TELEMETRY_FIELD(type, name) &&(FLYVANE_TELEMETRY_FIELD_OWNS(type) || std::is_trivially_copyable_v<Sample::type>)
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
              , "the runs after the first are copied as bytes");
// Declared first run first and packed without a gap, the later runs are the bytes from
// kOwningBytes on.
static_assert(sizeof(Sample) >= kOwningBytes + kPlainBytes && sizeof(Sample) - kOwningBytes - kPlainBytes < alignof(Sample),
              "the runs hold no padding between their fields");

char* bytes_of(Sample& sample) noexcept { return reinterpret_cast<char*>(&sample); }
const char* bytes_of(const Sample& sample) noexcept { return reinterpret_cast<const char*>(&sample); }

// The field of type T at `offset` (an object lives there).
template <class T>
T& field_at(char* base, std::uint16_t offset) noexcept {
  return *std::launder(reinterpret_cast<T*>(base + offset));
}
template <class T>
const T& field_at(const char* base, std::uint16_t offset) noexcept {
  return *std::launder(reinterpret_cast<const T*>(base + offset));
}
// The loops below walk one type's places: the work for a set field is written once per
// type, and a field that is unset costs a load of its place and a test of its flag. The
// release, which runs most, takes four places a step.
template <class T>
void destroy_kind(Sample& of) noexcept {
  char* base = bytes_of(of);
#pragma GCC unroll 4
  for (const std::uint16_t offset : kOffsetsOf<T>) std::destroy_at(&field_at<T>(base, offset));
}

// Calls step(the place in `to`, the field in `from`) for each field of type T.
template <class T, class From, class Step>
void pair_kind(Sample& to, From& from, Step step) {
  char* to_base = bytes_of(to);
  auto* from_base = bytes_of(from);
#pragma GCC unroll 1
  for (const std::uint16_t offset : kOffsetsOf<T>) step(to_base + offset, field_at<T>(from_base, offset));
}

// Copies every field of type T or, on a throw, none: those made are destroyed again.
template <class T>
void copy_kind(Sample& to, const Sample& from) {
  constexpr auto& offsets = kOffsetsOf<T>;
  char* to_base = bytes_of(to);
  const char* from_base = bytes_of(from);
  std::size_t made = 0;
  try {
#pragma GCC unroll 1
    for (; made < offsets.size(); ++made) {
      std::construct_at(reinterpret_cast<T*>(to_base + offsets[made]), field_at<T>(from_base, offsets[made]));
    }
  } catch (...) {
    while (made > 0) std::destroy_at(&field_at<T>(to_base, offsets[--made]));
    throw;
  }
}

// Every kind or, on a throw, none.
template <class T, class... Rest>
void copy_kinds(Sample& to, const Sample& from) {
  copy_kind<T>(to, from);
  if constexpr (sizeof...(Rest) > 0) {
    try {
      copy_kinds<Rest...>(to, from);
    } catch (...) {
      destroy_kind<T>(to);
      throw;
    }
  }
}

template <class... K>
void destroy_owning(Sample& of, KindList<K...>) noexcept {
  (destroy_kind<K>(of), ...);
}
template <class... K>
void copy_owning(Sample& to, const Sample& from, KindList<K...>) {
  copy_kinds<K...>(to, from);
}
template <class... K>
void move_owning(Sample& to, Sample& from, KindList<K...>) noexcept {
  static_assert((std::is_nothrow_move_constructible_v<K> && ...) && (std::is_nothrow_move_assignable_v<K> && ...));
  (pair_kind<K>(to, from, [](char* place, K& field) noexcept { std::construct_at(reinterpret_cast<K*>(place), std::move(field)); }),
   ...);
}
template <class... K>
void copy_assign_owning(Sample& to, const Sample& from, KindList<K...>) {
  (pair_kind<K>(to, from, [](char* place, const K& field) { *std::launder(reinterpret_cast<K*>(place)) = field; }), ...);
}
template <class... K>
void move_assign_owning(Sample& to, Sample& from, KindList<K...>) noexcept {
  (pair_kind<K>(to, from, [](char* place, K& field) noexcept { *std::launder(reinterpret_cast<K*>(place)) = std::move(field); }),
   ...);
}

}  // namespace

// A new sample's fields are written in place, one store or two each: loops would cost more
// than the stores' lines.
TelemetrySample::TelemetrySample(std::string sim_key, double ts_sec) {
#define FLYVANE_TELEMETRY_FIELD(type, name) std::construct_at(&name);
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  sim = std::move(sim_key);
  ts = ts_sec;
}

TelemetrySample::TelemetrySample(const TelemetrySample& other) {
  std::memcpy(bytes_of(*this) + kOwningBytes, bytes_of(other) + kOwningBytes, kPlainBytes);
  copy_owning(*this, other, OwningKinds{});
}

TelemetrySample::TelemetrySample(TelemetrySample&& other) noexcept {
  std::memcpy(bytes_of(*this) + kOwningBytes, bytes_of(other) + kOwningBytes, kPlainBytes);
  move_owning(*this, other, OwningKinds{});
}

TelemetrySample& TelemetrySample::operator=(const TelemetrySample& other) {
  if (this == &other) return *this;
  copy_assign_owning(*this, other, OwningKinds{});
  std::memcpy(bytes_of(*this) + kOwningBytes, bytes_of(other) + kOwningBytes, kPlainBytes);
  return *this;
}

TelemetrySample& TelemetrySample::operator=(TelemetrySample&& other) noexcept {
  if (this == &other) return *this;
  move_assign_owning(*this, other, OwningKinds{});
  std::memcpy(bytes_of(*this) + kOwningBytes, bytes_of(other) + kOwningBytes, kPlainBytes);
  return *this;
}

TelemetrySample::~TelemetrySample() { destroy_owning(*this, OwningKinds{}); }

bool TelemetrySample::operator==(const TelemetrySample& other) const {
  return true
#define FLYVANE_TELEMETRY_FIELD(type, name) &&name == other.name
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
      ;
}

std::ostream& operator<<(std::ostream& out, const TelemetrySample& sample) { return out << sample.repr(); }

}  // namespace flyvane_v2::core
