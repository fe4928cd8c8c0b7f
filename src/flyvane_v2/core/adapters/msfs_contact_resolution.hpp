// The MSFS adapter's ground contact resolution, as the sample's common sensor evidence holds
// it under "contact_resolution": typed, so that a reader on the listener's thread takes its
// members without writing its mapping.
#pragma once

#include <optional>
#include <string_view>

#include "flyvane_v2/base/held_bytes.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2::pyjson {
class TextWriter;
}

namespace flyvane_v2::adapters {

#define FLYVANE_MSFS_TOP_LEVEL_CONTACT_MEMBERS(X) \
  X(std::optional<bool>, on_ground)               \
  X(std::optional<bool>, wow)
#define FLYVANE_MSFS_COMPONENT_CONTACT_MEMBERS(X) \
  X(std::optional<bool>, wow_nose)                \
  X(std::optional<bool>, wow_left)                \
  X(std::optional<bool>, wow_right)
#define FLYVANE_MSFS_CONTACT_RESOLUTION_MEMBERS(X)                \
  X(std::optional<std::string_view>, selected_source)             \
  X(MsfsTopLevelContact, top_level_contact)                       \
  X(MsfsComponentContact, component_contact_values)               \
  X(std::string_view, component_coverage)                         \
  X(std::optional<bool>, component_result)                        \
  X(bool, contact_conflict)                                       \
  X(std::string_view, reason)                                     \
  X(bool, same_sample_only)

struct MsfsTopLevelContact {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_MSFS_TOP_LEVEL_CONTACT_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

struct MsfsComponentContact {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_MSFS_COMPONENT_CONTACT_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// {"selected_source", "top_level_contact", "component_contact_values", "component_coverage",
// "component_result", "contact_conflict", "reason", "same_sample_only"}; its texts are
// static words.
struct MsfsContactResolution {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_MSFS_CONTACT_RESOLUTION_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_MSFS_CONTACT_RESOLUTION_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

}  // namespace flyvane_v2::adapters
