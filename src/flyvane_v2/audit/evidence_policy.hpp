// The evidence policy the sensor-audit runtime and the NAV/FMA evidence recorder share: field
// sets over the passive inventory, sampling and height constants, the freshness gate and the
// diagnostic height. Diagnostic only: nothing operational reads it. No I/O, no clock, no lock;
// callers pass the time (monotonic seconds).
#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "flyvane_v2/audit/nav_fields.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::audit::evidence_policy {

using nav_fields::AGL;
using nav_fields::FIELDS;
using nav_fields::GROUND;
using nav_fields::HDEF;
using nav_fields::RADIO_ALT;
using nav_fields::VDEF;

inline constexpr double FRESHNESS_PAIR_INTERVAL_SEC = 5.0;
inline constexpr double SUSTAINED_STALE_SEC = 2.5;
inline constexpr double GENERAL_SAMPLE_INTERVAL_SEC = 0.5;
inline constexpr double CONTEXT_SAMPLE_INTERVAL_SEC = 2.0;
inline constexpr double FINAL_AGL_FT = 3000.0;
inline constexpr double ROLLOUT_SEC = 30.0;
inline constexpr std::string_view RETENTION_POLICY = "critical_nav_retention_p1";

// Inventory keys by mode flag: mode (12), context (8), and all of them (20).
[[nodiscard]] const std::set<std::string_view>& MODE_FIELDS();
[[nodiscard]] const std::set<std::string_view>& CONTEXT_FIELDS();
[[nodiscard]] const std::set<std::string_view>& CRITICAL_FIELDS();

// Turns per-key freshness observations into a bounded number of stale and recovery notices:
// a first stale/recovery pair, no new stale onset within FRESHNESS_PAIR_INTERVAL_SEC of the
// last delivered one unless the loss lasts SUSTAINED_STALE_SEC. The owner serialises calls,
// calls candidate() for every observation and admit() only once the observation's event was
// accepted, so a refused delivery is due again.
class FreshnessGate {
 public:
  struct State {
    std::optional<std::string> last;         // the freshness seen most recently
    std::optional<double> stale_since;       // start of the current stale episode
    bool notice = false;                     // a stale notice delivered, its recovery not yet
    bool sustained = false;                  // that notice already covers a sustained loss
    double pair_at = -std::numeric_limits<double>::infinity();
  };

  // (due, gap): whether this observation is a notice to deliver, and the seconds since the
  // current stale episode began (0.0 when none). Records `freshness` as seen.
  [[nodiscard]] std::pair<bool, double> candidate(std::string_view key, std::string_view freshness, double now);
  // The observation was delivered. Throws std::out_of_range for a key never passed to candidate.
  void admit(std::string_view key, std::string_view freshness, double now);

  // Looked up by view: the gate sees every observation, and a key copy per call adds up.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  using States = std::unordered_map<std::string, State, KeyHash, std::equal_to<>>;
  [[nodiscard]] const States& states() const noexcept { return states_; }

 private:
  States states_;
};

// Height above ground in feet from a mapping of inventory key to {"raw", "freshness"}: the
// fresh AGL (metres) when it is a number in [0, 1e6), else the fresh radio altitude; absent
// when neither qualifies. Never falls back to a stale or earlier value.
[[nodiscard]] std::optional<double> diagnostic_height(const Json& fields);

}  // namespace flyvane_v2::audit::evidence_policy
