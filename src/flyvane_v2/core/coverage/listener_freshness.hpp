// A packet's listener freshness ("_field_freshness") as the coverage members read it: the
// payload's own member, or the typed map an X-Plane payload is published with. A member
// reads a few hundred of the map's entries, so each typed entry is written alone on its
// first read, with the members the coverage reads, and the payload's JSON is never
// written for it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

class FieldFreshnessMap;

// The members of an entry the coverage reads: of a typed record entry only these are written.
inline constexpr std::array<std::string_view, 12> COVERAGE_FRESHNESS_MEMBERS{
    "status",         "source",           "last_observed_at",          "last_observed_epoch",
    "age_sec",        "freshness_limit_sec", "source_generation",      "current_source_generation",
    "profile_generation", "current_profile_generation", "fresh",          "reason"};

// One packet, one thread; what it points to must outlive it.
class ListenerFreshness {
 public:
  // `typed` when set (`payload` is then a body whose freshness members are left unread),
  // else the "_field_freshness" member of `payload` (none for a null payload).
  ListenerFreshness(const Json* payload, const FieldFreshnessMap* typed);
  ~ListenerFreshness();
  ListenerFreshness(const ListenerFreshness&) = delete;
  ListenerFreshness& operator=(const ListenerFreshness&) = delete;

  // Whether the map is a mapping.
  [[nodiscard]] bool is_object() const noexcept;
  // The entry under `key` exactly, as the map's JSON holds it (a typed record entry with
  // COVERAGE_FRESHNESS_MEMBERS alone); nullptr when there is none. Valid as long as the view.
  [[nodiscard]] const Json* find(std::string_view key) const;
  // Whether a key of the map begins with `prefix`.
  [[nodiscard]] bool any_key_starts_with(std::string_view prefix) const noexcept;
  // Every key and entry, in the map's order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t place = 0; place < size(); ++place) visit(key_at(place), entry_at(place));
  }

 private:
  [[nodiscard]] std::size_t size() const noexcept;
  [[nodiscard]] std::string_view key_at(std::size_t place) const noexcept;
  [[nodiscard]] const Json& entry_at(std::size_t place) const;

  const Json* json_ = nullptr;  // a mapping, or null
  const FieldFreshnessMap* typed_ = nullptr;
  mutable std::vector<std::unique_ptr<const Json>> written_;  // typed entries by place, once read
};

// The "last_observed_epoch" of the entry under `key` as the X-Plane coverage feed takes it for
// a source's observed epoch: a mapping entry's member when it is not null and reads as a
// number (booleans and Python number text included); unset otherwise.
[[nodiscard]] std::optional<double> listener_observed_epoch(const ListenerFreshness& freshness, std::string_view key);

}  // namespace flyvane_v2::core
