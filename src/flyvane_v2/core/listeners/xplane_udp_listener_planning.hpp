// Subscription planning of the X-Plane listener: which datarefs to subscribe for the
// configured profile, the sensor audit and the NAV/FMA research probe, the index each one
// carries, why it is in the plan, and the rate it is requested at; and the inventory that
// attributes an index to those inputs.
//
// Planning is a pure function of its inputs (it reads profiles through the loader and asks
// the probe for its extra datarefs, nothing more) and returns the whole plan; the listener
// installs a plan by one swap and readers keep the plan they took for as long as they need
// it. Any thread; no lock is held inside.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/detection/xplane_detection_registry.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_catalog.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"

namespace flyvane_v2::core {

class ProfileLoader;
struct SensorAuditSubscriptionView;
class NavFmaProbePort;

namespace xplane_listener {

// One subscribed dataref with what the hot path needs of it, decided once per plan.
struct PlanEntry {
  std::int64_t index = 0;
  std::string dataref;
  const XPlaneRrefFieldPolicy* policy = nullptr;
  std::int64_t requested_hz = DEFAULT_REQUESTED_HZ;
  bool profile_specific = false;
  bool audit_only = false;
  bool probe_only = false;
  bool forensic = false;  // its freshness entry carries "raw_value"
};

struct XPlaneSubscriptionPlan {
  std::string profile_name;
  std::vector<PlanEntry> entries;  // ascending index
  std::unordered_map<std::int64_t, std::size_t> position_of_index;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> position_of_dataref;
  TextSet profile_specific_datarefs;
  std::vector<std::pair<std::string, std::vector<std::string>>> profile_signal_sources;
  TextSet audit_only_datarefs;
  std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> audit_requested_hz;
  TextSet probe_only_datarefs;
  TextSet registered_probe_keys;  // every registered X-Plane profile's probes
  std::optional<Json> probe_accounting;  // the five counts, when a probe is attached
  // Catalog rows left out because their requested rate is no finite number.
  std::vector<std::string> skipped_catalog_sources;
  // What the plan was made from, for the inventory.
  AircraftProfile profile;
  std::vector<XPlaneDetectionRecord> registry;

  [[nodiscard]] const PlanEntry* find(std::int64_t index) const {
    // Numbered 1..N unless a re-plan left gaps: mostly the entry at index - 1, no hash.
    if (index >= 1 && static_cast<std::uint64_t>(index) <= entries.size() &&
        entries[static_cast<std::size_t>(index - 1)].index == index) {
      return &entries[static_cast<std::size_t>(index - 1)];
    }
    const auto it = position_of_index.find(index);
    return it == position_of_index.end() ? nullptr : &entries[it->second];
  }
  [[nodiscard]] const PlanEntry* find(std::string_view dataref) const {
    const auto it = position_of_dataref.find(dataref);
    return it == position_of_dataref.end() ? nullptr : &entries[it->second];
  }
  [[nodiscard]] std::vector<std::pair<std::int64_t, std::string>> index_to_dataref() const;
};

struct XPlanePlanningInputs {
  std::string profile_name;  // normalised, never empty
  const ProfileLoader* loader = nullptr;
  // Given a loader, its registry; otherwise the installed one.
  bool use_installed_registry = false;
  const SensorAuditSubscriptionView* catalog = nullptr;
  bool observer_attached = false;
  bool automatic_fma_enabled = true;
  const NavFmaProbePort* probe = nullptr;
};

// The plan numbered 1..N in working-list order. When `previous` is given (a re-plan while
// running), every dataref it holds keeps its index and new datarefs take the numbers above
// its highest. A failing profile load propagates (nothing is returned).
[[nodiscard]] std::shared_ptr<const XPlaneSubscriptionPlan> plan_subscription(
    const XPlanePlanningInputs& inputs, const XPlaneSubscriptionPlan* previous = nullptr);

// Entries of `previous` whose index `next` leaves empty or gives to another dataref.
[[nodiscard]] std::vector<std::pair<std::int64_t, std::string>> stale_entries(const XPlaneSubscriptionPlan& previous,
                                                                            const XPlaneSubscriptionPlan& next);

// The inventory of `index_to_dataref` against the inputs of `plan` (profile, registry).
[[nodiscard]] Json subscription_inventory_for_index(
    const XPlaneSubscriptionPlan& plan, std::span<const std::pair<std::int64_t, std::string>> index_to_dataref);

}  // namespace xplane_listener
}  // namespace flyvane_v2::core
