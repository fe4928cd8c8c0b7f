// Sensor coverage of the Fenix A320: one cockpit sensor's evaluated reading and its
// candidate sources as found in one packet. Every coverage producer (the Fenix tracker,
// the profile coverage framework, the PMDG 777 coverage) fills these two records and
// writes them in field order, so their documents look alike.
//
// Diagnostics only: a reading never feeds scoring, rules, phases or source selection.
// Records are values, built once and shared between threads without locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

// One candidate source of a sensor as one packet showed it.
struct RawCandidateObservation {
  std::string source{};  // as the sensor table lists it
  bool present = false;
  std::optional<std::string> value_type{};  // raw_value_type_name of the raw value; unset when not present
  Json normalized_value{};                  // a scalar; null when normalisation failed
  bool selected = false;
  std::string rejection_reason = "missing";  // "selected", "lower_precedence" or a normalisation reason

  // The six fields in order; unset as null.
  [[nodiscard]] Json to_dict() const;
};

// One sensor's evaluated reading, with all of its candidates. The scalar values are
// null, a boolean, an integer, a finite real or a text; null stands for absent.
struct SensorReading {
  std::string name{};
  Json value{};
  Json normalized_value{};
  std::optional<std::string> unit{};
  std::string support{};  // "supported", "partially_supported", "unsupported", "unavailable", "conflicted", "unknown"
  std::string confidence{};  // "high", "medium", "low", "unknown"
  std::optional<std::string> selected_source{};
  std::string selected_source_kind{};
  std::string reason{};
  std::string observed_at{};  // UTC ISO text ending in "Z"
  std::optional<std::int64_t> age_ms{};
  bool is_stale = false;
  bool is_valid = false;
  std::vector<RawCandidateObservation> raw_candidates{};  // in the table's order, cut by the producer
  std::string adapter_profile{};
  bool fallback_used = false;
  std::string fallback_reason{};                    // empty unless fallback_used
  std::optional<std::string> last_transition_at{};  // no producer sets it; kept as null in the document
  std::string group{};
  std::vector<std::string> consumers{};

  // The twenty fields in order, candidates and consumers as lists; a copy the caller may change.
  [[nodiscard]] Json to_dict() const;
};

// The short type name of a raw packet value: "bool", "int", "float", "str", "list", and
// for a mapping and a null value "dict" and "NoneType".
[[nodiscard]] std::string_view raw_value_type_name(const Json& value) noexcept;

}  // namespace flyvane_v2::core
