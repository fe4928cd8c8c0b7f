// The telemetry sample every simulator adapter produces.
//
// The checks on samples (plausibility, dispatch validity, timestamp repair) are in
// telemetry_checks.hpp.
#pragma once

#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Readers of the mapping fields use the complete Json type.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

// The run of the sample's layout a field type is declared in (TelemetrySample): a type
// missing here does not compile.
#define FLYVANE_TELEMETRY_RUN_RequiredText OWNING
#define FLYVANE_TELEMETRY_RUN_Text OWNING
#define FLYVANE_TELEMETRY_RUN_Reals OWNING
#define FLYVANE_TELEMETRY_RUN_Flags OWNING
#define FLYVANE_TELEMETRY_RUN_Texts OWNING
#define FLYVANE_TELEMETRY_RUN_PlainFlags OWNING
#define FLYVANE_TELEMETRY_RUN_Mapping OWNING
#define FLYVANE_TELEMETRY_RUN_Record OWNING
#define FLYVANE_TELEMETRY_RUN_RequiredReal WORD
#define FLYVANE_TELEMETRY_RUN_Real WORD
#define FLYVANE_TELEMETRY_RUN_Integer WORD
#define FLYVANE_TELEMETRY_RUN_Flag BYTE
// Declares the field when its run is the one being declared.
#define FLYVANE_TELEMETRY_DECLARE_IN(run, wanted, type, name) FLYVANE_TELEMETRY_DECLARE_IN_(run, wanted, type, name)
#define FLYVANE_TELEMETRY_DECLARE_IN_(run, wanted, type, name) FLYVANE_TELEMETRY_DECLARE_##run##_##wanted(type, name)
// Each field sits in an anonymous union of its own: its name and place are those of a plain
// member, but the compiler writes no code per field for it; the special members construct,
// copy and destroy the fields themselves (telemetry.cpp).
#define FLYVANE_TELEMETRY_DECLARE_OWNING_OWNING(type, name) FLYVANE_TELEMETRY_DECLARE_UNION(type, name)
#define FLYVANE_TELEMETRY_DECLARE_UNION(type, name) \
  union {                                           \
    type name;                                      \
  };
#define FLYVANE_TELEMETRY_DECLARE_OWNING_WORD(type, name)
#define FLYVANE_TELEMETRY_DECLARE_OWNING_BYTE(type, name)
#define FLYVANE_TELEMETRY_DECLARE_WORD_OWNING(type, name)
#define FLYVANE_TELEMETRY_DECLARE_WORD_WORD(type, name) FLYVANE_TELEMETRY_DECLARE_UNION(type, name)
#define FLYVANE_TELEMETRY_DECLARE_WORD_BYTE(type, name)
#define FLYVANE_TELEMETRY_DECLARE_BYTE_OWNING(type, name)
#define FLYVANE_TELEMETRY_DECLARE_BYTE_WORD(type, name)
#define FLYVANE_TELEMETRY_DECLARE_BYTE_BYTE(type, name) FLYVANE_TELEMETRY_DECLARE_UNION(type, name)

namespace flyvane_v2::core {

// One id per sample field, in declared order; the underlying value is the field's
// position (0 for sim, 216 for aircraft_capabilities).
enum class TelemetryField : std::size_t {
#define FLYVANE_TELEMETRY_FIELD(type, name) name,
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
};

inline constexpr std::size_t kTelemetrySampleFieldCount = 0
#define FLYVANE_TELEMETRY_FIELD(type, name) +1
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
    ;
static_assert(kTelemetrySampleFieldCount == 217, "the sample's field set is part of the outside contract");

// The field names in declared order.
inline constexpr std::array<std::string_view, kTelemetrySampleFieldCount> kTelemetrySampleFieldNames{
#define FLYVANE_TELEMETRY_FIELD(type, name) std::string_view{#name},
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
};

[[nodiscard]] constexpr std::string_view telemetry_field_name(TelemetryField field) {
  return kTelemetrySampleFieldNames[static_cast<std::size_t>(field)];
}
// The field of that exact name; nullopt when the sample has no such field.
[[nodiscard]] std::optional<TelemetryField> telemetry_sample_field(std::string_view name);

// A set of fields, indexed by position, e.g. the fields a serialiser leaves out.
using TelemetryFieldSet = std::bitset<kTelemetrySampleFieldCount>;
[[nodiscard]] TelemetryFieldSet telemetry_field_set(std::initializer_list<TelemetryField> fields);

// One normalised simulator sample. A mutable record of exactly the fields of
// telemetry_fields.inc: sim and ts are required, every other field is unset until a
// producer writes it, and unset always means "no value", never zero, false or empty.
// The record checks and converts nothing; consumers apply their own finite-number tests.
//
// No lock: a sample is written by one owner at a time (adapter, listener stamps on the
// receive thread, then session intake on the Tk thread) and handed over by publishing it
// as shared_ptr<const TelemetrySample>. Not hashable on purpose: never a map key.
struct TelemetrySample {
  using RequiredText = std::string;
  using RequiredReal = double;
  using Text = std::optional<std::string>;
  using Real = std::optional<double>;
  using Integer = std::optional<std::int64_t>;
  using Flag = std::optional<bool>;
  // A JSON object with text keys, held as plain JSON evidence: shared by copies of the
  // sample, changed in place only through mutable_json (which copies when shared).
  using Mapping = Evidence;
  using Record = Evidence;              // a shared immutable evidence record (evidence_record.hpp)
  // Per engine (engine 1 first), per side (left, right) or per tank; an element may be unset.
  using Reals = std::optional<std::vector<std::optional<double>>>;
  using Flags = std::optional<std::vector<std::optional<bool>>>;  // per engine
  using Texts = std::optional<std::vector<std::string>>;
  using PlainFlags = std::optional<std::vector<bool>>;  // elements are never unset

  // The special members are compiled once, in telemetry.cpp: they copy the runs of plain
  // values as one block and walk the owning run by type, one loop per type, where 217 inline
  // members with their clean-up paths ran to several kilobytes of code each.
  TelemetrySample(std::string sim_key, double ts_sec);
  TelemetrySample(const TelemetrySample&);
  TelemetrySample(TelemetrySample&&) noexcept;
  TelemetrySample& operator=(const TelemetrySample&);
  TelemetrySample& operator=(TelemetrySample&&) noexcept;
  ~TelemetrySample();

  // The fields are declared in three runs by kind, each in the list's order: those that can
  // own a heap block, then the 8-byte values, then the truths. A sample is mostly dropped
  // long after it was written, its lines cold, and its destructor then reads only the first
  // run; the truths pack without padding. Only the layout differs: every walk of the fields
  // (names, to_dict, equality, text form) follows the list's order.
#define FLYVANE_TELEMETRY_FIELD(type, name) FLYVANE_TELEMETRY_DECLARE_IN(FLYVANE_TELEMETRY_RUN_##type, OWNING, type, name)
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
#define FLYVANE_TELEMETRY_FIELD(type, name) FLYVANE_TELEMETRY_DECLARE_IN(FLYVANE_TELEMETRY_RUN_##type, WORD, type, name)
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
#define FLYVANE_TELEMETRY_FIELD(type, name) FLYVANE_TELEMETRY_DECLARE_IN(FLYVANE_TELEMETRY_RUN_##type, BYTE, type, name)
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD

  // Every field by name in declared order; unset as null. Mappings are deep copies,
  // records are written in their JSON form.
  [[nodiscard]] Json to_dict() const;
  // The same walk without the given fields (the order of the others is kept).
  [[nodiscard]] Json to_dict_without(const TelemetryFieldSet& omitted) const;
  // pyjson::dumps(to_dict()) with its default options, written straight from the fields
  // and the records that write themselves (no tree for them).
  [[nodiscard]] std::string to_dict_text() const;

  // One field as JSON (unset as null).
  [[nodiscard]] Json field_json(TelemetryField field) const;

  // The text form: TelemetrySample(sim='msfs', ts=1.0, lat=None, ...) with every field
  // in declared order and each value as Python writes it.
  [[nodiscard]] std::string repr() const;

  // All fields equal, compared in declared order. Reals compare as doubles, so a field
  // holding NaN makes a sample unequal even to its own copy.
  bool operator==(const TelemetrySample& other) const;
};

// The runs after the first own nothing: the destructor need not read them.
static_assert(std::is_trivially_destructible_v<TelemetrySample::RequiredReal> &&
              std::is_trivially_destructible_v<TelemetrySample::Real> &&
              std::is_trivially_destructible_v<TelemetrySample::Integer> &&
              std::is_trivially_destructible_v<TelemetrySample::Flag>);

std::ostream& operator<<(std::ostream& out, const TelemetrySample& sample);

// Copy with replacements: a new sample equal to `source` except for what `replace`
// assigns on the copy, e.g.
//   auto outbound = copy_with_replacements(sample, [&](TelemetrySample& s) { s.sim = canonical_sim; });
// The source is never touched. Sequence fields are deep copies; mapping and record fields
// share their values, and a mapping changed in place through the copy (mutable_json) is
// copied first, so the change does not reach the source.
template <std::invocable<TelemetrySample&> Replace>
[[nodiscard]] TelemetrySample copy_with_replacements(const TelemetrySample& source, Replace&& replace) {
  TelemetrySample copy = source;
  std::forward<Replace>(replace)(copy);
  return copy;
}

}  // namespace flyvane_v2::core
