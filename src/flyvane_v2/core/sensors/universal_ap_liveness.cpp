/*
 * Judges whether the simulator's generic autopilot values follow the aircraft, by watching them
 * change over successive calls. msfs_standard_ap_packet is a stateless gate that extracts usable 0
 * or 1 values from a packet's block. UniversalApLiveness holds the state: each observe call binds
 * to a scope, collects the fresh numeric values, compares them with those of the previous call,
 * and then tests for an engaged combination. Proof needs that combination and a source that has
 * just changed to its engaged value, in the same call. A native autopilot that stays active beside
 * idle values leads to NOT_PROVEN instead.
 */
#include "flyvane_v2/core/sensors/universal_ap_liveness.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"

namespace flyvane_v2::core {
namespace {

// The lower bound is negative so that a block stamped slightly ahead of the local clock still
// passes: an age of -0.3 s is kept, -0.6 s is refused.
constexpr double kMinBlockAgeSec = -0.5;
constexpr double kMaxBlockAgeSec = 2.5;
constexpr auto kIdleComparatorPeriod = std::chrono::seconds(30);
// In two's complement -133 is ~132, and 132 is 128 + 4.
constexpr std::int64_t kAutopilotStateMask = -133;  // every bit except 4 and 128
constexpr std::size_t kXPlaneModeStatusBegin = 2;   // entries 3..14 of the X-Plane list
constexpr std::size_t kXPlaneBitmaskIndex = 14;
constexpr std::size_t kXPlaneFlightDirectorIndex = 15;
constexpr std::size_t kMsfsMasterIndex = 13;

// Positions matter: 0..13 are the standard sources, 14 the bitmask and 15 the flight director. The
// index constants above and the previous_ array rely on this order.
constexpr auto kXPlaneSources = [] {
  std::array<std::string_view, 16> out{};
  std::copy(XPLANE_STANDARD_AP_SOURCES.begin(), XPLANE_STANDARD_AP_SOURCES.end(), out.begin());
  std::copy(XPLANE_AP_CONTEXT.begin(), XPLANE_AP_CONTEXT.end(), out.begin() + 14);
  return out;
}();

// The 13 block sources keep positions 0..12 and the master takes 13, which kMsfsMasterIndex must
// match.
constexpr auto kMsfsSources = [] {
  std::array<std::string_view, 14> out{};
  std::copy(MSFS_STANDARD_AP_SOURCES.begin(), MSFS_STANDARD_AP_SOURCES.end(), out.begin());
  out[13] = MSFS_AUTOPILOT_MASTER;
  return out;
}();

// The same flags by MSFS source position: a mode source that can prove liveness.
constexpr auto kMsfsLivenessMode = [] {
  std::array<bool, 14> out{};
  for (std::size_t i = 0; i < kMsfsSources.size(); ++i) {
    // Matching is by exact text, so a subset name spelled differently from its entry in
    // kMsfsSources would simply get no flag. The master is not in the subset and stays false here.
    out[i] = std::find(MSFS_LIVENESS_MODE_SOURCES.begin(), MSFS_LIVENESS_MODE_SOURCES.end(), kMsfsSources[i]) !=
             MSFS_LIVENESS_MODE_SOURCES.end();
  }
  return out;
}();

// A finite integer or float, kept in its own type; booleans, text and non-finite never.
[[nodiscard]] const Json* numeric(const Json* value) {
  return json_readers::finite(value, json_readers::kNumbersOnly) ? value : nullptr;
}

// Exact numeric equality across integer and float (1 == 1.0; 2^53 + 1 != 2^53 as float).
[[nodiscard]] bool integer_equals_double(const Json& integer, double d) {
  if (std::trunc(d) != d) return false;
  if (integer.is_number_unsigned()) {
    // The range test comes before the cast, because converting a double outside the target type's
    // range is undefined. The upper bound is 2^64, itself excluded.
    if (d < 0.0 || d >= 18446744073709551616.0) return false;
    return static_cast<std::uint64_t>(d) == integer.get<std::uint64_t>();
  }
  // The signed range is -2^63 inclusive to 2^63 exclusive.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  return static_cast<std::int64_t>(d) == integer.get<std::int64_t>();
}

[[nodiscard]] bool numbers_equal(const Json& a, const Json& b) {
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  if (a.is_number_float()) return integer_equals_double(b, a.get<double>());
  if (b.is_number_float()) return integer_equals_double(a, b.get<double>());
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const Json& s = a_unsigned ? b : a;
  const Json& u = a_unsigned ? a : b;
  // The sign is tested first: cast to unsigned, -1 would become 2^64 - 1 and wrongly equal that
  // number.
  return s.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
}

// A missing value equals nothing, not even 0. A float 1.0 does equal 1.
[[nodiscard]] bool equals(const std::optional<Json>& value, std::int64_t k) {
  return value && numbers_equal(*value, Json(k));
}

// Integral and with a bit set other than 4 and 128; integral values beyond 64 bits are active.
[[nodiscard]] bool active_bitmask(const std::optional<Json>& value) {
  if (!value) return false;
  // The same mask as an unsigned constant: 132 gives 0 and is inactive, 133 leaves bit 1 and is
  // active.
  if (value->is_number_unsigned()) return (value->get<std::uint64_t>() & ~std::uint64_t{132}) != 0;
  if (value->is_number_integer()) return (value->get<std::int64_t>() & kAutopilotStateMask) != 0;
  const double d = value->get<double>();
  if (std::trunc(d) != d) return false;
  // Such a double cannot be cast to a 64-bit integer, so it is decided before the cast below.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return true;
  return (static_cast<std::int64_t>(d) & kAutopilotStateMask) != 0;
}

// ISO-8601 with "Z" (every one read as "+00:00") or an explicit offset; a time without an
// offset is refused, because an age needs a known zone.
[[nodiscard]] std::optional<iso_time::SystemTime> parse_aware_utc(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size() + 8);
  // For example, a time ending "12:00:00Z" becomes "12:00:00+00:00", so the offset search below
  // finds its sign.
  for (char c : text) {
    if (c == 'Z') {
      replaced += "+00:00";
    } else {
      replaced += c;
    }
  }
  // The date part "YYYY-MM-DD" holds hyphens of its own; an offset sign comes after it.
  if (replaced.size() <= 11 || replaced.find_first_of("+-", 11) == std::string::npos) return std::nullopt;
  return iso_time::parse_iso8601(replaced);
}

}  // namespace

MsfsStandardApPacket msfs_standard_ap_packet(const Json& payload, iso_time::SystemTime now) {
  // Every failed check returns this default packet, with valid false and no values.
  const MsfsStandardApPacket rejected;
  const Json* envelope = find_entry(payload, "msfs_universal_ap_diagnostics");
  if (envelope == nullptr || !envelope->is_object()) return rejected;
  const Json* schema = find_entry(*envelope, "schema_version");
  if (schema == nullptr || !schema->is_string() ||
      schema->get_ref<const std::string&>() != MSFS_UNIVERSAL_AP_RAW_SCHEMA) {
    return rejected;
  }
  const Json* refresh = find_entry(payload, "aircraft_identity_refresh_state");
  if (refresh == nullptr || !refresh->is_string() || refresh->get_ref<const std::string&>() != "fresh") return rejected;
  const Json* block_generation = find_entry(*envelope, "aircraft_identity_generation");
  const Json* packet_generation = find_entry(payload, "aircraft_identity_generation");
  // A generation key absent on either side takes part in the comparison as JSON null instead of
  // being skipped.
  if (!json_values_equal(block_generation != nullptr ? *block_generation : json_null(),
                         packet_generation != nullptr ? *packet_generation : json_null())) {
    return rejected;
  }
  const Json* observed = find_entry(*envelope, "observed_at_utc");
  if (observed == nullptr || !observed->is_string()) return rejected;
  const auto timestamp = parse_aware_utc(observed->get_ref<const std::string&>());
  if (!timestamp) return rejected;
  const double age = std::chrono::duration<double>(now - *timestamp).count();
  if (!(age >= kMinBlockAgeSec && age <= kMaxBlockAgeSec)) return rejected;
  const Json* raw = find_entry(*envelope, "raw_ap");
  if (raw == nullptr || !raw->is_object()) return rejected;

  MsfsStandardApPacket out;
  out.valid = true;
  for (std::string_view name : MSFS_STANDARD_AP_SOURCES) {
    const Json* number = numeric(find_entry(*raw, name));
    // A value such as 2 or 0.5 is left out, but the packet stays valid and the other sources are
    // still read.
    if (number != nullptr && (equals(*number, 0) || equals(*number, 1))) out.values[std::string(name)] = *number;
  }
  return out;
}

void UniversalApLiveness::reset() {
  scope_.reset();
  status_ = UniversalApStatus::unknown;
  first_driven_source_.reset();
  first_driven_utc_.reset();
  transitions_ = 0;
  observations_ = 0;
  // Without this, the first values of a new scope would be compared with the old scope's and could
  // count as transitions.
  previous_.fill(std::nullopt);
  idle_comparator_since_.reset();
}

bool UniversalApLiveness::observe(const UniversalApObservation& in) {
  UniversalApScope scope{in.simulator,
                         in.profile,
                         in.session_id,
                         in.source_generation,
                         in.identity_generation,
                         in.profile_generation,
                         in.connector_instance_id};
  // An empty scope_ differs from every scope, so the first call also passes here. The new scope is
  // stored after reset(), which clears scope_.
  if (scope_ != scope) {
    reset();
    scope_ = std::move(scope);
  }

  const bool xplane = in.simulator == "xplane";
  const std::span<const std::string_view> sources =
      xplane ? std::span<const std::string_view>(kXPlaneSources) : std::span<const std::string_view>(kMsfsSources);

  // Indexed like the source list. MSFS fills at most 14 of the 16 slots, and the rest stay empty.
  std::array<std::optional<Json>, kMaxSources> current{};
  bool any_current = false;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Json* fresh = find_entry(in.fresh, sources[i]);
    if (fresh == nullptr || !fresh->is_boolean() || !fresh->get<bool>()) continue;
    if (const Json* number = numeric(find_entry(in.values, sources[i]))) {
      current[i] = *number;
      any_current = true;
    }
  }

  std::array<bool, kMaxSources> changed{};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // A change needs a usable value in two successive calls: 0, missing, 1 counts no transition,
    // and so cannot drive the proof.
    if (current[i] && previous_[i] && !numbers_equal(*current[i], *previous_[i])) {
      changed[i] = true;
      ++transitions_;
    }
  }
  if (any_current) ++observations_;
  previous_ = current;  // a source missing now is forgotten

  // NOT_PROVEN rests on values that were seen to stay idle, so it lapses once no usable value is
  // left. PROVEN is not withdrawn this way.
  if (status_ == UniversalApStatus::not_proven && !any_current) {
    status_ = UniversalApStatus::unknown;
    idle_comparator_since_.reset();
  }
  // PROVEN holds until the scope changes or reset() is called. The counters above have already
  // been updated, so they keep running after the proof.
  if (status_ == UniversalApStatus::proven) return false;

  bool coherent = false;
  const bool bitmask_active = xplane && active_bitmask(current[kXPlaneBitmaskIndex]);
  if (xplane) {
    const bool servo = equals(current[0], 1);
    const bool ap_on = equals(current[1], 1);
    const bool fd = equals(current[kXPlaneFlightDirectorIndex], 2);
    bool mode_active = false;
    for (std::size_t i = kXPlaneModeStatusBegin; i < XPLANE_STANDARD_AP_SOURCES.size(); ++i) {
      mode_active = mode_active || equals(current[i], 2);
    }
    // Servos at 1 with heading_status at 2 is coherent, servos at 1 alone is not. The flight
    // director at 2 with an active bitmask is enough without servo or autopilot.
    coherent = ((servo || ap_on) && (fd || bitmask_active || mode_active)) || (fd && bitmask_active);
  } else {
    bool mode_active = false;
    for (std::size_t i = 0; i < kMsfsSources.size(); ++i) {
      mode_active = mode_active || (kMsfsLivenessMode[i] && equals(current[i], 1));
    }
    coherent = equals(current[kMsfsMasterIndex], 1) && mode_active;
  }

  // Finds the first source in list order that changed to its engaged value in this call. A
  // release, such as 1 to 0, is a transition but never drives the proof.
  std::optional<std::size_t> first_driving;
  for (std::size_t i = 0; i < sources.size() && !first_driving; ++i) {
    if (!changed[i]) continue;
    bool drives = false;
    if (xplane) {
      if (i < kXPlaneModeStatusBegin) {
        drives = equals(current[i], 1);
      } else if (i < XPLANE_STANDARD_AP_SOURCES.size() || i == kXPlaneFlightDirectorIndex) {
        drives = equals(current[i], 2);
      } else {
        drives = bitmask_active;
      }
    } else {
      drives = (i == kMsfsMasterIndex || kMsfsLivenessMode[i]) && equals(current[i], 1);
    }
    if (drives) first_driving = i;
  }

  // Values already engaged when first seen prove nothing, since nothing has changed yet. If
  // heading lock is 1 and the master then goes from 0 to 1, this call proves liveness and names
  // the master.
  if (coherent && first_driving) {
    status_ = UniversalApStatus::proven;
    first_driven_source_ = std::string(sources[*first_driving]);
    first_driven_utc_ = in.observed_utc;
    return true;
  }

  if (in.native_comparator_active && any_current && !coherent) {
    const auto now = in.observed_utc ? parse_aware_utc(*in.observed_utc) : std::nullopt;
    if (!now) return false;  // an unreadable time neither starts nor clears the episode
    if (!idle_comparator_since_) {
      idle_comparator_since_ = now;
      return false;
    }
    // With the first idle call at 0 s, a call at 29 s changes nothing and one at 30 s gives
    // NOT_PROVEN. A later coherent change can still lead to PROVEN.
    if (*now - *idle_comparator_since_ >= kIdleComparatorPeriod) status_ = UniversalApStatus::not_proven;
    return false;
  }
  // The idle period must be unbroken, so a call without the comparator, without values or with a
  // coherent state ends it. A status already at NOT_PROVEN is not changed here.
  idle_comparator_since_.reset();
  return false;
}

Json UniversalApSummary::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_UNIVERSAL_AP_SUMMARY_MEMBERS); }

// Copies the state as it stands; authority_eligible is a constant, so even PROVEN grants no
// authority.
UniversalApSummary UniversalApLiveness::summary_record() const {
  return {.status = status_,
          .first_driven_source = first_driven_source_,
          .first_driven_utc = first_driven_utc_,
          .transitions = transitions_,
          .observations = observations_,
          .authority_eligible = false};
}

Json UniversalApLiveness::summary() const { return summary_record().to_json(); }

}  // namespace flyvane_v2::core
