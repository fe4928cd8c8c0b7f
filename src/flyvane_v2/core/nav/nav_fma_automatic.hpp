// Automatic NAV/FMA capture, diagnostics only: the switch both UDP listeners read once when
// constructed, the per-aircraft source catalog with its adapters and decoders, and the
// tracker that turns source readings into change records.
//
// Raw values pass through unchanged; only the FlyByWire A32NX adapter decodes, because only
// its producer's enumeration is pinned. A mode is never inferred from a light, a deviation,
// an absent source or a zero whose meaning is not proven. Nothing here reads a clock, does
// I/O or raises on a bad value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/nav/levelup_ils_sources.hpp"

namespace flyvane_v2::core::nav_fma_automatic {

// Name of the environment variable that switches automatic NAV/FMA capture.
inline constexpr std::string_view FEATURE_FLAG = "FLYVANE_V2_NAV_FMA_AUTO_CAPTURE_ENABLED";
inline constexpr std::string_view SCHEMA = "flyvane_v2.nav_fma_automatic_observation.v1";

inline constexpr std::string_view CAPABILITY_PROVEN_DECODED = "PROVEN_DECODED";
inline constexpr std::string_view CAPABILITY_RAW_ONLY = "RAW_ONLY";
inline constexpr std::string_view CAPABILITY_NO_PROVEN_SOURCE = "NO_PROVEN_SOURCE";

// The i-th source of an adapter fills the i-th slot.
inline constexpr std::array<std::string_view, 5> SLOTS{"lateral_active", "lateral_armed", "vertical_active",
                                                       "vertical_armed", "thrust_mode"};

// The Zibo 737 PFD mode datarefs that automatic capture reads.
inline constexpr std::array<std::string_view, 5> ZIBO_SOURCES{
    "laminar/B738/autopilot/pfd_hdg_mode", "laminar/B738/autopilot/pfd_hdg_mode_arm",
    "laminar/B738/autopilot/pfd_alt_mode", "laminar/B738/autopilot/pfd_alt_mode_arm",
    "laminar/B738/autopilot/pfd_spd_mode"};
// The LevelUp 737 reads element 0 of the same rows.
inline constexpr const std::array<std::string_view, 5>& LEVELUP_SOURCES = levelup_ils_sources::PFD;

// FlyByWire A32NX local variables, by position: lateral mode, lateral armed, vertical mode,
// vertical armed. No thrust-mode source.
inline constexpr std::array<std::string_view, 4> FBW_SOURCES{"L:A32NX_FMA_LATERAL_MODE", "L:A32NX_FMA_LATERAL_ARMED",
                                                             "L:A32NX_FMA_VERTICAL_MODE", "L:A32NX_FMA_VERTICAL_ARMED"};
// Discrete word 4 of each FMGC: not FMA sources, they prove that the FBW producer is live.
inline constexpr std::array<std::string_view, 2> FBW_PRESENCE_CANARIES{"L:A32NX_FMGC_1_DISCRETE_WORD_4",
                                                                       "L:A32NX_FMGC_2_DISCRETE_WORD_4"};

// The switch for a variable's value: unset counts as "1"; the value trimmed and
// lower-cased must be "1", "true", "yes" or "on". Set but empty, or any other word, is off.
[[nodiscard]] bool automatic_capture_enabled(std::optional<std::string_view> value);
// The same for the process environment as it is now (a listener reads it once).
[[nodiscard]] bool automatic_capture_enabled_from_environment();

// Who and when for one observation; the tracker copies it into each record.
struct SourceContext {
  std::string simulator;  // "msfs" or "xplane"
  std::string profile;    // effective aircraft profile key
  std::optional<std::string> operational_session_id{};
  std::optional<std::int64_t> flight_id{};
  std::optional<std::string> aircraft_icao{};
  std::optional<std::string> detected_aircraft_identity{};
  std::optional<std::string> simulator_version{};
  std::optional<std::string> aircraft_addon_version{};
  std::optional<std::int64_t> source_generation{};
  std::optional<std::int64_t> identity_generation{};
  std::optional<std::int64_t> profile_generation{};
  std::optional<std::int64_t> sample_monotonic_ns{};
  std::optional<std::string> sample_utc{};
  std::optional<std::int64_t> source_observed_monotonic_ns{};
  std::optional<std::string> source_observed_utc{};
  std::optional<std::int64_t> source_sample_sequence{};
  std::optional<std::string> connector_instance_id{};
  std::optional<std::string> age_basis{};
  std::optional<double> source_age_ms{};
  friend bool operator==(const SourceContext&, const SourceContext&) = default;
};

// What one aircraft's sources may claim. Immutable once diagnostic_capability returns it.
class AircraftAdapter {
 public:
  enum class Kind : std::uint8_t { source_gap, zibo, levelup, fbw_a32nx };

  [[nodiscard]] static AircraftAdapter zibo();       // ZiboFmaDiagnosticAdapter
  [[nodiscard]] static AircraftAdapter levelup();    // LevelUpFmaDiagnosticAdapter
  [[nodiscard]] static AircraftAdapter fbw_a32nx();  // FbwA32nxFmaDiagnosticAdapter
  // The adapter of an aircraft without a known source (no sources, nothing decoded).
  [[nodiscard]] static AircraftAdapter source_gap(std::string_view simulator, std::string_view profile,
                                                  bool known_profile);

  Kind kind = Kind::source_gap;
  std::string simulator;
  std::string profile;
  std::vector<std::string_view> sources;  // views of the static source tables
  std::string name;
  std::string authority;
  std::string capability{CAPABILITY_NO_PROVEN_SOURCE};
  std::string unavailable_reason{"no_exact_nav_fma_source_contract"};

  // The context's simulator and profile equal the adapter's, exactly.
  [[nodiscard]] bool accepts(const SourceContext& context) const;
  // A mode name, a list of armed mode names, or nullopt; only the FBW adapter decodes.
  // `raw` is a number that passed raw_value.
  [[nodiscard]] std::optional<Json> decode(std::string_view source, const Json& raw, std::string_view presence) const;
  friend bool operator==(const AircraftAdapter&, const AircraftAdapter&) = default;
};

// The adapter for a simulator and profile, new on every call; nullopt when the simulator is
// neither "msfs" nor "xplane", the profile is malformed, or it exists only in the other
// simulator.
[[nodiscard]] std::optional<AircraftAdapter> diagnostic_capability(std::string_view simulator,
                                                                   std::string_view profile);

// An FBW ARINC 429 word published as one number: the IEEE-754 single-precision value in
// bits 0..31, the SSM in bits 32 and 33. (SSM, data); data unset unless the float is a
// finite, non-negative whole number.
[[nodiscard]] std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> fbw_arinc_ssm_bits(const Json& value);

// The record builder the tracker uses, for producers beside it (standard autopilot
// liveness): no source, no raw value, presence and freshness "UNKNOWN", nothing decoded.
[[nodiscard]] Json context_event(const SourceContext& context, const AircraftAdapter& adapter,
                                 std::string_view event_type, std::optional<std::string_view> reason);

namespace detail {
// The value itself when it is a finite JSON number (not a boolean); nullopt otherwise.
[[nodiscard]] std::optional<Json> raw_value(const Json& value);
// An FBW source value, decoded only when the producer's presence is "PROVEN".
[[nodiscard]] std::optional<Json> decode_fbw(std::string_view source, double value, std::string_view presence);
// Every profile key the program knows (base and overlay profiles, "default", "a320").
[[nodiscard]] bool known_profile(std::string_view profile);
}  // namespace detail

// Turns one aircraft's FMA source readings into diagnostic-only change records (JSON
// objects of SCHEMA), keeping one last state per source. Not synchronised: its owner calls
// it under its own lock.
// What the tracker is told of each source beside its value: mappings keyed by source name;
// an absent one counts as empty.
struct FmaReadings {
  const Json* freshness = nullptr;         // "FRESH", "STALE", "MISSING", "INVALID", "UNKNOWN"
  const Json* presence = nullptr;          // "PROVEN" or "UNKNOWN"
  const Json* ages_ms = nullptr;           // age of each reading, milliseconds
  const Json* zero_unambiguous = nullptr;  // a zero reading is proven meaningful
};

class AutomaticNavFmaTracker {
 public:
  using Readings = FmaReadings;

  [[nodiscard]] std::vector<Json> observe(const SourceContext& context, const Json& values,
                                          const Readings& readings = {});
  [[nodiscard]] std::vector<Json> invalidate_profile(std::string_view new_profile);
  [[nodiscard]] std::vector<Json> invalidate_source(std::string_view reason = "source_detached");
  // Nothing, or the "FLIGHT_SESSION_END" record and then the "CAPTURE_SUMMARY" record.
  [[nodiscard]] std::vector<Json> finish();

  // Counters the owner reads after each call; nothing resets them.
  std::int64_t late_source_packets = 0;
  std::int64_t events_observed = 0;
  std::int64_t raw_transitions = 0;
  std::int64_t decoded_transitions = 0;
  std::int64_t source_unknown_count = 0;
  std::int64_t source_stale_count = 0;
  std::int64_t source_generation_resets = 0;

  enum class Freshness : std::uint8_t { FRESH, STALE, MISSING, INVALID, UNKNOWN };
  struct SourceState {
    Freshness freshness = Freshness::UNKNOWN;
    std::optional<Json> value;  // only while fresh
    bool proven = false;        // presence "PROVEN"; only while fresh
    bool zero_safe = false;     // only while fresh
    friend bool operator==(const SourceState&, const SourceState&) = default;
  };

 private:
  struct Scope {
    std::string simulator;
    std::string profile;
    std::optional<std::string> operational_session_id;
    std::optional<std::int64_t> source_generation;
    std::optional<std::int64_t> identity_generation;
    std::optional<std::int64_t> profile_generation;
    std::optional<std::string> connector_instance_id;
    friend bool operator==(const Scope&, const Scope&) = default;
  };
  // One entry per adapter source (or the single no-source entry), by position.
  struct Slot {
    std::optional<SourceState> state;
    std::optional<Json> last_fresh_value;
  };

  void forget_sources_();
  void observe_source_(std::size_t index, std::string_view source, const SourceContext& context, const Json& values,
                       const Readings& readings, std::vector<Json>& out);

  std::optional<Scope> scope_;
  std::array<Slot, SLOTS.size()> slots_{};
  std::optional<AircraftAdapter> adapter_;
  std::optional<SourceContext> last_context_;
  std::optional<std::int64_t> last_context_ns_;
  std::optional<std::int64_t> last_sample_sequence_;
  std::optional<std::string> superseded_connector_instance_id_;
};

}  // namespace flyvane_v2::core::nav_fma_automatic
