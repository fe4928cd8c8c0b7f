// A freshness entry that evidence keeps past its pass: the record of a listener's typed map,
// shared with the map's records (written as JSON only where the evidence is written), or a
// plain JSON value. It reads and writes as the JSON value it stands for, so a record's JSON
// is not built for each evidence candidate of each datagram.
#pragma once

#include <memory>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_held_bytes.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"

namespace flyvane_v2::core {

struct RrefFreshnessRecord;

class KeptFreshnessEntry {
 public:
  KeptFreshnessEntry() noexcept = default;  // null, as an unset JSON member
  KeptFreshnessEntry(Json entry) noexcept : json_(std::move(entry)) {}  // NOLINT: implicit, as the JSON member was
  // `record` is not null; it and what its texts point into are held by the pointer.
  explicit KeptFreshnessEntry(std::shared_ptr<const RrefFreshnessRecord> record) noexcept
      : record_(std::move(record)) {}

  // As the JSON value's empty(): null or an object without members.
  [[nodiscard]] bool empty() const noexcept { return record_ == nullptr && json_.empty(); }
  // A record is the map's, counted with its block; a plain value's nodes are this entry's.
  [[nodiscard]] std::size_t held_bytes() const noexcept { return record_ != nullptr ? 0 : json_held_bytes(json_); }
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;

 private:
  std::shared_ptr<const RrefFreshnessRecord> record_;
  Json json_;  // when there is no record
};

}  // namespace flyvane_v2::core
