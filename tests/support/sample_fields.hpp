// Setting telemetry sample fields by name from JSON, for trace replayers: only plain fields
// (texts, numbers, flags, integers and mappings); null clears a field.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::test {
namespace sample_fields_detail {

// Overload resolution picks the function from the field's declared type, so the JSON value must
// convert to that type.
inline void assign(core::TelemetrySample::Real& field, const Json& value) {
  field = value.is_null() ? std::nullopt : std::optional<double>(value.get<double>());
}
inline void assign(core::TelemetrySample::Integer& field, const Json& value) {
  field = value.is_null() ? std::nullopt : std::optional<std::int64_t>(value.get<std::int64_t>());
}
inline void assign(core::TelemetrySample::Flag& field, const Json& value) {
  field = value.is_null() ? std::nullopt : std::optional<bool>(value.get<bool>());
}
inline void assign(core::TelemetrySample::Text& field, const Json& value) {
  field = value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
}
// Keeps the whole value as it is, without checking that it is an object.
inline void assign(core::TelemetrySample::Mapping& field, const Json& value) {
  field = value.is_null() ? std::nullopt : std::optional<Json>(value);
}
// This field and the double below have no empty state, so null gets no special handling here.
inline void assign(std::string& field, const Json& value) { field = value.get<std::string>(); }
inline void assign(double& field, const Json& value) { field = value.get<double>(); }
// Catches the remaining field types, so the expansion below compiles for the whole field list; the
// error appears only when a trace names such a field.
template <class Other>
void assign(Other&, const Json&) {
  throw std::runtime_error("a trace sets only plain fields");
}

}  // namespace sample_fields_detail

// Compares the name with each field in turn and stops at the first match. An unknown name throws,
// so a misspelt trace key cannot pass unnoticed.
inline void set_sample_field(core::TelemetrySample& sample, std::string_view name, const Json& value) {
  using sample_fields_detail::assign;
// Each entry of the included list becomes one comparison against the field's own spelling, so a
// field added there is settable here without further code.
#define FLYVANE_TELEMETRY_FIELD(type, field) \
  if (name == #field) return assign(sample.field, value);
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  throw std::runtime_error("no sample field " + std::string(name));
}

}  // namespace flyvane_v2::test
