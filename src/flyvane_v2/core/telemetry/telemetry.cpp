#include "flyvane_v2/core/telemetry/telemetry.hpp"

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

TelemetrySample::TelemetrySample(std::string sim_key, double ts_sec) : sim(std::move(sim_key)), ts(ts_sec) {}
TelemetrySample::TelemetrySample(const TelemetrySample&) = default;
TelemetrySample::TelemetrySample(TelemetrySample&&) noexcept = default;
TelemetrySample& TelemetrySample::operator=(const TelemetrySample&) = default;
TelemetrySample& TelemetrySample::operator=(TelemetrySample&&) noexcept = default;
TelemetrySample::~TelemetrySample() = default;

bool TelemetrySample::operator==(const TelemetrySample& other) const {
  return true
#define FLYVANE_TELEMETRY_FIELD(type, name) &&name == other.name
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
      ;
}

std::ostream& operator<<(std::ostream& out, const TelemetrySample& sample) { return out << sample.repr(); }

}  // namespace flyvane_v2::core
