/*
 * Chooses what may be claimed about an aircraft's autopilot mode sources and turns the FlyByWire
 * A32NX codes into mode names. diagnostic_capability checks the simulator and profile, then
 * returns a new adapter carrying the source list, authority and capability. The adapter's decode
 * passes numbers on to decode_fbw for that one aircraft and gives nothing for the rest. Separate
 * functions read the on/off switch and split FBW ARINC words into status and data. No mutable
 * state is shared here, and a value that cannot be interpreted yields nullopt rather than a guess.
 */
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::core::nav_fma_automatic {

namespace {

// One row of a mode table. The codes have gaps, so rows are searched by code and never indexed by
// it.
struct FmaCode {
  std::int64_t code;
  std::string_view name;
};

constexpr std::array<FmaCode, 12> kFbwLateral{{{0, "NONE"},
                                               {10, "HDG"},
                                               {11, "TRACK"},
                                               {20, "NAV"},
                                               {30, "LOC_CPT"},
                                               {31, "LOC_TRACK"},
                                               {32, "LAND"},
                                               {33, "FLARE"},
                                               {34, "ROLL_OUT"},
                                               {40, "RWY"},
                                               {41, "RWY_TRACK"},
                                               {50, "GA_TRACK"}}};
constexpr std::array<FmaCode, 20> kFbwVertical{{{0, "NONE"},         {10, "ALT"},      {11, "ALT_CPT"}, {12, "OP_CLB"},
                                                {13, "OP_DES"},      {14, "VS"},       {15, "FPA"},     {20, "ALT_CST"},
                                                {21, "ALT_CST_CPT"}, {22, "CLB"},      {23, "DES"},     {24, "FINAL"},
                                                {30, "GS_CPT"},      {31, "GS_TRACK"}, {32, "LAND"},    {33, "FLARE"},
                                                {34, "ROLL_OUT"},    {40, "SRS"},      {41, "SRS_GA"},  {50, "TCAS"}}};
// The position in the armed lists is the bit number: bit 0 is NAV and bit 1 is LOC. Reordering a
// list changes what a reading decodes to.
constexpr std::array<std::string_view, 2> kFbwLateralArmed{"NAV", "LOC"};
constexpr std::array<std::string_view, 7> kFbwVerticalArmed{"ALT", "ALT_CST", "CLB", "DES", "GS", "FINAL", "TCAS"};
// Bits the pinned producer sets: the vertical list names seven, but bits 1 and 6 never come.
constexpr std::int64_t kFbwLateralArmedMask = 3;
// 61 is binary 111101, so ALT, CLB, DES, GS and FINAL are accepted. A word with bit 1 or 6 set,
// such as 2 or 64, is refused as a whole even though the list has a name for that bit.
constexpr std::int64_t kFbwVerticalArmedMask = 61;

// "c750" stands with the X-Plane keys, as aircraft identification and the capability matrix
// treat the C750 as an X-Plane aircraft.
constexpr std::array<std::string_view, 13> kXplaneProfiles{"airfoillabs_b350",
                                                           "airfoillabs_c172ng",
                                                           "c750",
                                                           "felis742",
                                                           "felis_tu154",
                                                           "ff757",
                                                           "ff767",
                                                           "ff777",
                                                           "levelup",
                                                           "toliss",
                                                           "toliss_a339",
                                                           "xcrafts_e170",
                                                           "zibo"};
// These two lists only rule out the wrong simulator. A profile in neither list passes under both
// simulators and ends as a source gap.
constexpr std::array<std::string_view, 12> kMsfsProfiles{"a2a_pa24", "atr76",       "fbw_a32nx", "fenix",
                                                         "fslabs",   "fslabs_a321", "inibuilds", "inibuilds_a359",
                                                         "md82",     "md83",        "pmdg737",   "pmdg777"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// "[a-z][a-z0-9_]{0,63}", the whole text.
bool well_formed_profile(std::string_view profile) {
  // The first character is tested apart because a digit or underscore may not lead. The ranges are
  // plain ASCII, so upper case and any non-ASCII byte fail.
  if (profile.empty() || profile.size() > 64 || profile[0] < 'a' || profile[0] > 'z') return false;
  return std::all_of(profile.begin(), profile.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::optional<Json> armed_names(std::int64_t code, std::int64_t allowed, const std::string_view* names,
                                std::size_t count) {
  // One bit outside the mask rejects the whole word, since a partial list would look like a
  // complete reading. Zero passes and gives an empty array, meaning nothing is armed, which
  // differs from nullopt.
  if (code < 0 || (code & ~allowed) != 0) return std::nullopt;
  Json out = Json::array();
  for (std::size_t bit = 0; bit < count; ++bit) {
    // Names come out in bit order: a vertical word of 5 has bits 0 and 2 set and gives ["ALT",
    // "CLB"].
    if ((code >> bit) & 1) out.push_back(std::string(names[bit]));
  }
  return out;
}

template <std::size_t N>
std::optional<Json> mode_name(const std::array<FmaCode, N>& table, std::int64_t code) {
  for (const FmaCode& row : table) {
    if (row.code == code) return Json(std::string(row.name));
  }
  // An unlisted code stays undecoded; only code 0 gives "NONE".
  return std::nullopt;
}

}  // namespace

bool automatic_capture_enabled(std::optional<std::string_view> value) {
  // The default replaces only an unset variable. A variable set to blanks is stripped to an empty
  // word, matches nothing and so switches capture off.
  const std::string word = text::to_lower(text::strip(value.value_or("1")));
  return word == "1" || word == "true" || word == "yes" || word == "on";
}

bool automatic_capture_enabled_from_environment() {
  const std::optional<std::string> value = platform::Env::get(FEATURE_FLAG);
  // Unset is passed on as unset so that it still counts as on. The view borrows from the local
  // `value`, which outlives the call.
  return automatic_capture_enabled(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

// ---- adapters ----

namespace {

// The adapter keeps views of the source names rather than copies, so `sources` must hold text with
// static lifetime, as the tables in the header do.
AircraftAdapter raw_only_adapter(AircraftAdapter::Kind kind, std::string_view profile,
                                 const std::array<std::string_view, 5>& sources, std::string_view name,
                                 std::string_view authority) {
  AircraftAdapter a;
  a.kind = kind;
  a.simulator = "xplane";
  a.profile = std::string(profile);
  a.sources.assign(sources.begin(), sources.end());
  a.name = std::string(name);
  a.authority = std::string(authority);
  a.capability = CAPABILITY_RAW_ONLY;
  return a;
}

}  // namespace

AircraftAdapter AircraftAdapter::zibo() {
  return raw_only_adapter(Kind::zibo, "zibo", ZIBO_SOURCES, "zibo_pfd_raw_v1", "SUPPORTED_NOT_PROVEN");
}

AircraftAdapter AircraftAdapter::levelup() {
  return raw_only_adapter(Kind::levelup, "levelup", LEVELUP_SOURCES, "levelup_pfd_raw_v1",
                          "CANDIDATE_SOURCE_NOT_PROVEN");
}

AircraftAdapter AircraftAdapter::fbw_a32nx() {
  AircraftAdapter a;
  a.kind = Kind::fbw_a32nx;
  a.simulator = "msfs";
  a.profile = "fbw_a32nx";
  // Four sources fill the first four slots, leaving the thrust-mode slot without one.
  a.sources.assign(FBW_SOURCES.begin(), FBW_SOURCES.end());
  a.name = "fbw_a32nx_fma_shim_v1";
  a.authority = "PINNED_PRODUCER_CONTRACT_INSTALLED_VERSION_UNVERIFIED";
  a.capability = CAPABILITY_PROVEN_DECODED;
  return a;
}

// The kind, empty source list and capability stay at the member defaults. Only an unknown profile
// replaces the default reason, so "toliss" keeps it and is named "toliss_source_gap_v1".
AircraftAdapter AircraftAdapter::source_gap(std::string_view simulator, std::string_view profile, bool known_profile) {
  AircraftAdapter a;
  a.simulator = std::string(simulator);
  a.profile = std::string(profile);
  a.name = std::string(profile) + "_source_gap_v1";
  a.authority = "NO_PROVEN_SOURCE";
  if (!known_profile) a.unavailable_reason = "unsupported_aircraft_profile";
  return a;
}

bool AircraftAdapter::accepts(const SourceContext& context) const {
  return context.simulator == simulator && context.profile == profile;
}

std::optional<Json> AircraftAdapter::decode(std::string_view source, const Json& raw, std::string_view presence) const {
  // The number test must come before the conversion below, because reading a JSON text as a double
  // throws.
  if (kind != Kind::fbw_a32nx || !raw.is_number()) return std::nullopt;
  return detail::decode_fbw(source, raw.get<double>(), presence);
}

// The refusals run first, so the adapters are reached only with a well-formed profile in a fitting
// simulator. "fenix" under "xplane" gives nullopt, while "fenix" under "msfs" gives a source gap.
std::optional<AircraftAdapter> diagnostic_capability(std::string_view simulator, std::string_view profile) {
  if (simulator != "msfs" && simulator != "xplane") return std::nullopt;
  if (!well_formed_profile(profile)) return std::nullopt;
  if (listed(kXplaneProfiles, profile) && simulator != "xplane") return std::nullopt;
  if (listed(kMsfsProfiles, profile) && simulator != "msfs") return std::nullopt;
  if (simulator == "xplane" && profile == "zibo") return AircraftAdapter::zibo();
  if (simulator == "xplane" && profile == "levelup") return AircraftAdapter::levelup();
  if (simulator == "msfs" && profile == "fbw_a32nx") return AircraftAdapter::fbw_a32nx();
  return AircraftAdapter::source_gap(simulator, profile, detail::known_profile(profile));
}

// ---- decoders ----

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> fbw_arinc_ssm_bits(const Json& value) {
  const std::optional<Json> raw = detail::raw_value(value);
  if (!raw) return {};
  std::int64_t word = 0;
  if (raw->is_number_float()) {
    const double v = raw->get<double>();
    // The limit is 2 to the power 34: 32 data bits plus 2 SSM bits. Checking range and wholeness
    // first keeps the cast below defined and exact.
    if (v < 0.0 || std::trunc(v) != v || v >= 17179869184.0) return {};
    word = static_cast<std::int64_t>(v);
  } else if (raw->is_number_unsigned()) {
    const auto u = raw->get<std::uint64_t>();
    // Compared while still unsigned; a value above the signed maximum would turn negative if it
    // were cast first.
    if (u >= 17179869184ULL) return {};
    word = static_cast<std::int64_t>(u);
  } else {
    word = raw->get<std::int64_t>();
    if (word < 0 || word >= 17179869184LL) return {};
  }
  // For 13977518080 the upper part is 3 and the lower 32 bits are 0x41200000, the single-precision
  // pattern of 10.0, so the result is SSM 3 with data 10.
  const std::int64_t ssm = word >> 32;
  // Reinterprets the bits instead of converting the number; a plain cast would turn 0x41200000
  // into about 1.09 billion.
  const float f = std::bit_cast<float>(static_cast<std::uint32_t>(word & 0xFFFFFFFFLL));
  std::optional<std::int64_t> data;
  // A whole float past 2^63 has no 64-bit value: no data rather than an overflowing cast.
  if (std::isfinite(f) && f >= 0.0F && f < 0x1p63F && std::trunc(f) == f) data = static_cast<std::int64_t>(f);
  // The SSM is returned even when the data is unset, so a word with a fractional value still
  // reports its status bits.
  return {ssm, data};
}

namespace detail {

std::optional<Json> raw_value(const Json& value) {
  if (value.is_number_float()) {
    if (!std::isfinite(value.get<double>())) return std::nullopt;
    return value;
  }
  if (value.is_number_integer()) return value;  // signed and unsigned; every 64-bit integer is finite as a double
  return std::nullopt;
}

std::optional<Json> decode_fbw(std::string_view source, double value, std::string_view presence) {
  // A fractional value is refused rather than rounded, so 20.5 does not pass as NAV.
  if (presence != "PROVEN" || !std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  if (std::fabs(value) > 9.0e15) return std::nullopt;  // no code of these words comes near
  const auto code = static_cast<std::int64_t>(value);
  // The index into FBW_SOURCES decides the reading: 0 and 2 are single mode codes, 1 and 3 are bit
  // sets. The same value 11 is "TRACK" as a lateral mode, refused as a lateral armed word, and
  // refused as a vertical armed word because bit 1 is set.
  if (source == FBW_SOURCES[0]) return mode_name(kFbwLateral, code);
  if (source == FBW_SOURCES[2]) return mode_name(kFbwVertical, code);
  if (source == FBW_SOURCES[1]) {
    return armed_names(code, kFbwLateralArmedMask, kFbwLateralArmed.data(), kFbwLateralArmed.size());
  }
  if (source == FBW_SOURCES[3]) {
    return armed_names(code, kFbwVerticalArmedMask, kFbwVerticalArmed.data(), kFbwVerticalArmed.size());
  }
  return std::nullopt;
}

// Within diagnostic_capability this affects only the reason given in a source gap; an unknown but
// well-formed profile still gets an adapter.
bool known_profile(std::string_view profile) {
  return listed(ProfileLoader::BASE_PROFILE_NAMES, profile) || listed(ProfileLoader::OVERLAY_PROFILE_NAMES, profile) ||
         profile == "default" || profile == "a320";
}

}  // namespace detail

}  // namespace flyvane_v2::core::nav_fma_automatic
