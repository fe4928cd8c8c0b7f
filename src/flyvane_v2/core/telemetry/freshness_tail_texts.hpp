// The text of the slow members of each record entry of a freshness map, kept from one
// writing of a map to the next. A sender writes the map of every sample it sends: hundreds
// of entries whose first members (status, source, observation, value, age) change with
// every datagram, while the rest (limit, rate, generations, group, verdict, source list,
// validity) change with the plan or the verdict only. That rest is written once and copied
// while its values stay those it was written from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::pyjson {
class TextWriter;
}  // namespace flyvane_v2::pyjson

namespace flyvane_v2::core {

// One writer's keep: used by one thread at a time.
class FreshnessTailTexts {
 public:
  // Places past this are written afresh each time, so the keep stays bounded.
  static constexpr std::size_t kMaxPlaces = 4096;

  // Writes `entry`, the entry at `place` in its map, as entry.write_json(writer, raw_value)
  // writes it (with the writer's own options), its slow members from the text kept for
  // `place` when they hold the values it was written from.
  void write(pyjson::TextWriter& writer, std::size_t place, const FieldFreshnessEntry& entry, bool raw_value);

 private:
  // The values a kept text was written from: a record's slow members (its other members are
  // not read: their views may no longer point anywhere), copies of the source list and of
  // the validity's texts.
  struct Validity {
    std::string status;
    std::string confidence;
    FreshnessValidity::Limitation limitation = FreshnessValidity::Limitation::absent;
    std::string limitation_reason;
  };
  struct Slot {
    RrefFreshnessRecord record;
    bool has_sources = false;
    std::vector<std::string> sources;
    std::optional<Validity> validity;
    std::string text;  // empty: nothing kept
    [[nodiscard]] bool holds(const FieldFreshnessEntry& entry) const;
    void keep(const FieldFreshnessEntry& entry);
  };
  std::vector<Slot> slots_;
};

}  // namespace flyvane_v2::core
