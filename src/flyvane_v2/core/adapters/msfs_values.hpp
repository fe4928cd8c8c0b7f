// MSFS packet values: the adapter's constants, the packet lookup and the scalar
// coercions every field of an MSFS sample goes through.
//
// Two acceptance rules for numbers exist side by side:
//   - lenient (to_float / to_int): booleans count as 1/0 and numeric text is parsed;
//   - strict (finite_real): only a JSON number is a telemetry number.
// Non-finite numbers (NaN, infinities, also from texts such as "nan" or "inf") read as
// absent under both rules, so they never reach a sample field, a trace or JSON.
//
// Everything here is stateless, and an ASCII key's lookup allocates nothing once the
// packet's index is built; it runs on the listener's receive thread once per packet and may run on
// any thread (one packet index belongs to one thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"

namespace flyvane_v2::adapters {

// The adapter's class constants, shared by the pass, the field resolvers and the add-ons.
namespace msfs_constants {

inline constexpr std::string_view sim_name = "msfs";
inline constexpr double LB_TO_KG = 0.45359237;                  // kilograms per pound
inline constexpr double FUEL_GALLON_TO_KG_FOR_TREND = 3.0;      // kilograms per gallon, coarse: trends only
inline constexpr std::int64_t FLAP_INDEX_MAX = 50;              // highest flap handle detent accepted
inline constexpr double ALTITUDE_MIN_FT = -2000.0;              // live altitude candidates, inclusive
inline constexpr double ALTITUDE_MAX_FT = 70000.0;              // live altitude candidates, inclusive
inline constexpr double ALTITUDE_PANEL_MISMATCH_MAX_FT = 1500.0;  // panel vs indicated, default limit
inline constexpr double NAV_DEV_MAX_ABS_DOTS = 10.0;
inline constexpr double ATTITUDE_MAX_ABS_DEG = 180.0;
inline constexpr std::string_view SPEEDBRAKE_HANDLE_SOURCE = "SPOILERS HANDLE POSITION";
inline constexpr double PMDG777_GEAR_UP_MAX_RATIO = 0.01;
inline constexpr double PMDG777_GEAR_DOWN_MIN_RATIO = 0.99;
inline constexpr std::int64_t ENGINE_CHANNEL_CAPACITY = 4;      // engine channels the connector transports
inline constexpr double ENGINE_RUNNING_THRESHOLD_PCT = 8.0;     // N2 (else N1) at or above: running
// (sample field, packet key) of the three PMDG 777 gear position variables.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> PMDG777_GEAR_SOURCES = {{
    {"gear_position_nose", "GEAR CENTER POSITION"},
    {"gear_position_left", "GEAR LEFT POSITION"},
    {"gear_position_right", "GEAR RIGHT POSITION"},
}};

}  // namespace msfs_constants

// One packet key known at compile time. Keys are ASCII (SimConnect names, snake_case
// aliases, cockpit variables), so a caseless lookup never folds one at run time; the
// constructor refuses anything longer than kMaxLength or non-ASCII at compile time.
//
//   static constexpr PacketKey kTsKeys[] = {"ts", "timestamp", "ABSOLUTE TIME"};
//   static constexpr auto kN2Keys = per_engine_keys<3>({"engine_{n}_n2_percent", "eng{n}_n2", "TURB ENG N2:{n}"});
class PacketKey {
 public:
  static constexpr std::size_t kMaxLength = 62;

  constexpr PacketKey() = default;  // the empty key (fills key arrays before assignment)
  consteval PacketKey(const char* text) {  // NOLINT: implicit so key tables read as lists of literals
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    assign_(std::string_view(text, n));
  }
  // Compile-time construction from a view (the per-engine key builder).
  static consteval PacketKey from(std::string_view text) {
    PacketKey key;
    key.assign_(text);
    return key;
  }

  [[nodiscard]] constexpr std::string_view exact() const noexcept { return {exact_.data(), size_}; }

 private:
  constexpr void assign_(std::string_view text) {
    if (text.size() > kMaxLength) throw "packet key too long";  // compile-time error
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (static_cast<unsigned char>(c) >= 0x80) throw "packet keys are ASCII";  // compile-time error
      exact_[i] = c;
    }
    size_ = static_cast<std::uint8_t>(text.size());
  }

  std::array<char, kMaxLength + 1> exact_{};
  std::uint8_t size_ = 0;
};

// The key of `pattern` for engine `n` (1-based, decimal, no leading zeros): each "{n}"
// becomes the number.
consteval PacketKey engine_key(std::string_view pattern, int n) {
  std::array<char, PacketKey::kMaxLength + 1> out{};
  std::size_t len = 0;
  char digits[4] = {};
  int count = 0;
  for (int v = n; v > 0 || count == 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 3) == "{n}") {
      for (int d = count - 1; d >= 0; --d) {
        if (len >= PacketKey::kMaxLength) throw "packet key too long";
        out[len++] = digits[d];
      }
      i += 2;
    } else {
      if (len >= PacketKey::kMaxLength) throw "packet key too long";
      out[len++] = pattern[i];
    }
  }
  return PacketKey::from(std::string_view(out.data(), len));
}

// The keys of engines 1..4 for a list of patterns: result[n - 1] is engine n's key list.
template <std::size_t K>
consteval std::array<std::array<PacketKey, K>, 4> per_engine_keys(const std::array<std::string_view, K>& patterns) {
  std::array<std::array<PacketKey, K>, 4> out{};
  for (std::size_t e = 0; e < 4; ++e) {
    for (std::size_t p = 0; p < K; ++p) out[e][p] = engine_key(patterns[p], static_cast<int>(e) + 1);
  }
  return out;
}

// The packet lookup of one pass over the packet's index (packet_index). Given keys in
// order of preference it returns the first value that is present and not null, trying
// each key exactly and then caselessly before the next key; nullptr when none has a
// value. A list of keys is one lookup: a value that the caller cannot use still ends it.
// The index and its packet must outlive the lookup; the result points into the packet.
// Never throws on packet content.
class PacketLookup {
 public:
  explicit PacketLookup(const CaselessIndex& packet) noexcept : packet_(&packet) {}
  // The index is borrowed: a temporary would dangle.
  explicit PacketLookup(const CaselessIndex&& packet) = delete;

  [[nodiscard]] const Json* get(const PacketKey& key) const { return find_(key.exact()); }
  [[nodiscard]] const Json* get(std::span<const PacketKey> keys) const;
  // Keys known only at run time (profile alias lists, add-on variables).
  [[nodiscard]] const Json* get_any(std::string_view key) const { return find_(key); }
  [[nodiscard]] const Json* get_any(std::span<const std::string> keys) const;
  [[nodiscard]] const Json* get_any(std::span<const std::string_view> keys) const;
  [[nodiscard]] const Json* get_any(std::initializer_list<std::string_view> keys) const;

  // The packet as received; the shared empty object when it is no object.
  [[nodiscard]] const Json& raw() const noexcept;
  [[nodiscard]] const CaselessIndex& index() const noexcept { return *packet_; }

 private:
  [[nodiscard]] const Json* find_(std::string_view key) const;

  const CaselessIndex* packet_;
};

// The capability map of the active profile (its metadata block "msfs_capabilities"), as
// the pass builds it once per packet: four alias lists in the alias-list form of
// msfs_values::normalize_alias_list and the fuel-flow state authority. The field
// resolvers take it by pointer; nullptr means "no capability map" (every list empty,
// authority "diagnostic_only").
struct MSFSCapabilities {
  std::vector<std::string> flap_ratio_aliases;
  std::vector<std::string> flap_percent_aliases;
  std::vector<std::string> flap_angle_aliases;
  std::vector<std::string> flap_index_aliases;
  std::string engine_fuel_flow_state_authority = "diagnostic_only";  // or "secondary_support"
  std::optional<std::string> engine_fuel_flow_state_authority_reason;
};

namespace msfs_values {

// ---- scalar coercion ----
// `value` nullptr and JSON null are both "absent".

// Lenient number: true/false give 1.0/0.0, numbers their value, text trimmed of white
// space and parsed as a decimal number (no hex). Non-finite results, lists and mappings
// give `default_value`.
[[nodiscard]] std::optional<double> to_float(const Json* value, std::optional<double> default_value = std::nullopt);
// The lenient reading before the finite test: NaN and infinities pass. Only for callers
// that must tell a non-finite reading apart from a missing one; never store its result.
[[nodiscard]] std::optional<double> to_float_unfiltered(const Json* value);
// to_float truncated toward zero (the text "7.5" gives 7, true gives 1). Non-finite
// values and values beyond the int64 range give `default_value`.
[[nodiscard]] std::optional<std::int64_t> to_int(const Json* value,
                                                 std::optional<std::int64_t> default_value = std::nullopt);
// Python's str() of the value (text as is, 27, 27.0, True/False), trimmed; empty text,
// non-finite numbers and absent give `default_value`.
[[nodiscard]] std::optional<std::string> to_text(const Json* value,
                                                 std::optional<std::string> default_value = std::nullopt);
// Strict number: a finite JSON number only (booleans and numeric text are not numbers).
[[nodiscard]] std::optional<double> finite_real(const Json* value);

// ---- small normalisers ----

// Upper-cased text with every "RWY" and then every "RUNWAY" removed, trimmed ("rwy 27l"
// gives "27L", 27 gives "27"); empty gives `default_value`.
[[nodiscard]] std::optional<std::string> normalize_runway_ident(const Json* value,
                                                                std::optional<std::string> default_value = std::nullopt);
// True airspeed, knots: a finite number of 0.0 or more.
[[nodiscard]] std::optional<double> normalize_tas_kts(const Json* value);
// The speed-brake handle: percent 0..100 (inclusive) in, ratio 0..1 out.
[[nodiscard]] std::optional<double> normalize_speedbrake_handle_percent(const Json* value);
// Deviation in dots: each alias looked up alone, in order; the first lenient finite
// value within +-NAV_DEV_MAX_ABS_DOTS (inclusive) wins, sign kept. Unlike a key list,
// an unusable value moves on to the next alias.
[[nodiscard]] std::optional<double> resolve_nav_deviation_dots(const PacketLookup& get,
                                                               std::span<const PacketKey> aliases);
// Pitch, degrees, positive nose-up: "pitch_deg"/"pitch" (one lookup) when within
// +-180; else "PLANE PITCH DEGREES" (nose-down positive in SimConnect) negated.
[[nodiscard]] std::optional<double> resolve_pitch_deg(const PacketLookup& get);

// ---- profile lists ----

// An alias list from a profile block: each element of a list as its text form (str()),
// trimmed, empty ones dropped, duplicates kept; anything but a list gives an empty list.
[[nodiscard]] std::vector<std::string> normalize_alias_list(const Json& value);

}  // namespace msfs_values
}  // namespace flyvane_v2::adapters
