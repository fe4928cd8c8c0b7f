/*
 * Turns a raw simulator payload, detection details and per-signal diagnostics into text rows for a
 * sensor debug window. A focus profile is resolved first, from a payload hint or the active
 * profile; it then picks the preferred aliases, the focus map label and which raw keys stay
 * visible. The signal rows join those aliases with the payload, the diagnostics and the normalised
 * sample. Building them also updates the caller's change memory, while the profile, raw key and
 * JSON preview functions leave their inputs untouched. Profile and key comparisons work on trimmed
 * text folded to one case.
 */
#include "flyvane_v2/launcher/sensors/sensor_debug_rows.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_labels.hpp"
#include "flyvane_v2/launcher/sensors/sensor_raw_lookup.hpp"

namespace flyvane_v2::launcher {

namespace {

using Names = std::initializer_list<std::string_view>;

// A prefix test, so any suffix after "xplane" still counts. Every other mode, the empty one
// included, takes the MSFS branch in the functions that ask this.
bool is_xplane_rules(std::string_view sim_mode) { return text::lower_trimmed(sim_mode).starts_with("xplane"); }

// Like equals_any, this compares case-sensitively. Callers fold the text first, and the lists they
// pass must be written in that same case: upper for raw keys, lower for profiles.
bool starts_with_any(std::string_view text, Names prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}
bool equals_any(std::string_view text, Names names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return text == n; });
}

// Only a truly empty value gives way to the fallback; blanks alone count as text. Callers that
// want "  " treated as missing trim before calling.
std::string or_text(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// One profile's aliases for seven signals, in order of preference, because
// resolve_debug_signal_aliases keeps that order. Profile and signal names must be lower case to be
// found. An empty list gives the same result as a signal that isn't listed: no preferred alias, so
// just the general candidates are left.
struct ProfileAliases {
  std::string_view profile;
  // Owned lists: an initializer_list member would point at arrays gone after construction.
  std::array<std::pair<std::string_view, std::vector<std::string_view>>, 7> signals;
};

// clang-format off
const std::array<ProfileAliases, 4> XPLANE_PREFERRED{{
    {"generic_xplane", {{
        {"beacon", {"sim/cockpit/electrical/beacon_lights_on"}},
        {"taxi_light", {"sim/cockpit2/switches/taxi_light_on", "sim/cockpit/electrical/taxi_lights_on"}},
        {"landing_lights", {"sim/cockpit2/switches/landing_lights_switch[0]", "sim/cockpit2/switches/landing_lights_switch[1]"}},
        {"strobe", {"sim/cockpit/electrical/strobe_lights_on"}},
        {"seatbelts", {"sim/cockpit2/switches/fasten_seat_belts", "sim/cockpit/switches/fasten_seat_belts"}},
        {"no_smoking", {}},
        {"transponder", {"sim/cockpit/radios/transponder_mode", "sim/cockpit2/radios/actuators/transponder_mode"}}}}},
    {"ff777", {{
        {"beacon", {"1-sim/lights/beacon", "sim/cockpit/electrical/beacon_lights_on"}},
        {"taxi_light", {"1-sim/lights/taxi", "1-sim/ckpt/taxiLightSwitch/anim", "sim/cockpit2/switches/taxi_light_on"}},
        {"landing_lights", {"1-sim/lights/landing_lights/left", "1-sim/lights/landing_lights/right",
                            "1-sim/ckpt/landingLightLeftSwitch/anim", "1-sim/ckpt/landingLightRightSwitch/anim",
                            "1-sim/ckpt/landingLightNoseSwitch/anim", "sim/cockpit2/switches/landing_lights_switch[0]",
                            "sim/cockpit2/switches/landing_lights_switch[1]"}},
        {"strobe", {"1-sim/lights/strobe", "sim/cockpit/electrical/strobe_lights_on"}},
        {"seatbelts", {"1-sim/lights/seatbelt_sign", "sim/cockpit2/switches/fasten_seat_belts"}},
        {"no_smoking", {"1-sim/ckpt/passSignsNosmockingSwitch/anim", "1-sim/lights/no_portable_devices_sign"}},
        {"transponder", {"1-sim/transponder/systemMode", "sim/cockpit/radios/transponder_mode"}}}}},
    {"zibo", {{
        {"beacon", {"sim/cockpit/electrical/beacon_lights_on"}},
        {"taxi_light", {"laminar/B738/toggle_switch/taxi_light_brightness_pos", "laminar/B738/switch/taxi_light_brightness_pos",
                        "sim/cockpit2/switches/taxi_light_on"}},
        {"landing_lights", {"laminar/B738/switch/land_lights_left_pos", "laminar/B738/switch/land_lights_right_pos",
                            "laminar/B738/switch/land_lights_ret_left_pos", "laminar/B738/switch/land_lights_ret_right_pos"}},
        {"strobe", {"laminar/B738/toggle_switch/position_light_pos"}},
        {"seatbelts", {"laminar/B738/toggle_switch/seatbelt_sign_pos"}},
        {"no_smoking", {"laminar/B738/toggle_switch/no_smoking_pos"}},
        {"transponder", {"laminar/B738/knob/transponder_pos"}}}}},
    {"toliss", {{
        {"beacon", {"ckpt/oh/beaconLight/anim", "AirbusFBW/OHPLightSwitches[0]"}},
        {"taxi_light", {"ckpt/oh/taxiLight/anim", "AirbusFBW/OHPLightSwitches[3]"}},
        {"landing_lights", {"ckpt/oh/ladningLightLeft/anim", "ckpt/oh/ladningLightRight/anim",
                            "AirbusFBW/OHPLightSwitches[4]", "AirbusFBW/OHPLightSwitches[5]"}},
        {"strobe", {"ckpt/oh/strobeLight/anim", "AirbusFBW/OHPLightSwitches[7]"}},
        {"seatbelts", {"AirbusFBW/OHPLightSwitches[11]", "AirbusFBW/SeatBeltSignsOn", "ckpt/oh/seatbelts/anim"}},
        {"no_smoking", {}},
        {"transponder", {"sim/cockpit/radios/transponder_mode"}}}}},
}};

// Unlike the X-Plane table this one has no generic row, so an MSFS profile that isn't listed gets
// no preferred aliases. Spellings that differ only in case, such as "SWITCH_117_73X" and
// "switch_117_73X", collapse to the first one when the aliases are resolved.
const std::array<ProfileAliases, 6> MSFS_PREFERRED{{
    {"fbw_a32nx", {{
        {"beacon", {"LIGHT BEACON"}},
        {"taxi_light", {"LIGHTING_LANDING_1", "LIGHT TAXI", "CIRCUIT SWITCH ON:20", "CIRCUIT SWITCH ON:17"}},
        {"landing_lights", {"LIGHTING_LANDING_2", "LIGHTING_LANDING_3", "LIGHT LANDING", "CIRCUIT SWITCH ON:18",
                            "CIRCUIT SWITCH ON:19"}},
        {"strobe", {"LIGHTING_STROBE_0", "LIGHT STROBE", "STROBE_0_AUTO"}},
        {"seatbelts", {"CABIN SEATBELTS ALERT SWITCH"}},
        {"no_smoking", {"XMLVAR_SWITCH_OVHD_INTLT_NOSMOKING_POSITION", "CABIN NO SMOKING ALERT SWITCH"}},
        {"transponder", {}}}}},
    {"fenix", {{
        {"beacon", {"LFENIX_OVHD_EXTLT_BEACON", "L:FENIX_OVHD_EXTLT_BEACON", "S_OH_EXT_LT_BEACON"}},
        {"taxi_light", {"LFENIX_OVHD_EXTLT_TAXI", "L:FENIX_OVHD_EXTLT_TAXI", "S_OH_EXT_LT_NOSE"}},
        {"landing_lights", {"LFENIX_OVHD_EXTLT_LANDING", "L:FENIX_OVHD_EXTLT_LANDING"}},
        {"strobe", {"LFENIX_OVHD_EXTLT_STROBE", "L:FENIX_OVHD_EXTLT_STROBE"}},
        {"seatbelts", {"LFENIX_OVHD_SIGNS_SEATBELTS", "L:FENIX_OVHD_SIGNS_SEATBELTS", "S_OH_SIGNS"}},
        {"no_smoking", {"S_OH_SIGNS_SMOKING", "L:S_OH_SIGNS_SMOKING"}},
        {"transponder", {"S_XPDR_MODE", "S_XPDR_OPERATION"}}}}},
    {"inibuilds_a359", {{
        {"beacon", {"INI_LIGHTS_BEACON"}},
        {"taxi_light", {"INI_LIGHTS_NOSE"}},
        {"landing_lights", {"INI_LIGHTS_LANDING"}},
        {"strobe", {"INI_LIGHTS_STROBE"}},
        {"seatbelts", {"INI_SEATBELTS_SWITCH"}},
        {"no_smoking", {"INI_NO_SMOKING_SWITCH"}},
        {"transponder", {}}}}},
    {"pmdg737", {{
        {"beacon", {"LIGHT BEACON"}},
        {"taxi_light", {"SWITCH_117_73X", "switch_117_73X", "LIGHT TAXI"}},
        {"landing_lights", {"LTS_LandingLtRetractableSw[0]", "LTS_LandingLtFixedSw[0]"}},
        {"strobe", {"LTS_PositionSw"}},
        {"seatbelts", {"SWITCH_104_73X", "switch_104_73X"}},
        {"no_smoking", {"SWITCH_103_73X", "switch_103_73X"}},
        {"transponder", {"SWITCH_8001_73X", "switch_8001_73X", "XPDR_ModeSel"}}}}},
    {"pmdg777", {{
        {"beacon", {"LTS_Beacon_Sw_ON"}},
        {"taxi_light", {"LTS_Taxi_Sw_ON"}},
        {"landing_lights", {"LTS_LandingLights_Sw_ON[0]"}},
        {"strobe", {"LTS_Strobe_Sw_ON"}},
        {"seatbelts", {"SIGNS_SeatBeltsSelector"}},
        {"no_smoking", {"SWITCH_29_A", "switch_29_a"}},
        {"transponder", {"SWITCH_749_A", "switch_749_a", "XPDR_ModeSel"}}}}},
    {"fslabs_a321", {{
        {"beacon", {"VC_OVHD_EXTLT_BEACON_SWITCH"}},
        {"taxi_light", {"VC_OVHD_EXTLT_NOSE_SWITCH"}},
        {"landing_lights", {"VC_OVHD_EXTLT_LAND_L_SWITCH", "VC_OVHD_EXTLT_LAND_R_SWITCH"}},
        {"strobe", {"VC_OVHD_EXTLT_STROBE_SWITCH"}},
        {"seatbelts", {"VC_OVHD_SIGNS_SEATBELTS_SWITCH", "FSLABS_A321_SIGNS_SEATBELTS_SWITCH"}},
        {"no_smoking", {"VC_OVHD_SIGNS_NOSMOKING_SWITCH", "FSLABS_A321_SIGNS_NO_SMOKING_SWITCH"}},
        {"transponder", {"VC_PED_ATCXPDR_1_2_SWITCH", "VC_PED_ATCXPDR_ALT_RPTG_SWITCH", "FSLABS_A321_XPDR_1_2_SWITCH",
                         "FSLABS_A321_XPDR_ALT_RPTG_SWITCH"}}}}},
}};

// The names that may become a focus profile, in lower case because the lookup is exact. "default"
// and "unknown" are absent, so neither can be resolved as a focus.
constexpr std::array<std::string_view, 23> FOCUS_PROFILES{
    "a2a_pa24", "a320", "airfoillabs_b350", "airfoillabs_c172ng", "atr76", "c750", "fbw_a32nx", "felis742",
    "felis_tu154", "fenix", "ff757", "ff767", "ff777", "fslabs_a321", "ga", "inibuilds_a359", "md82", "md83",
    "pmdg737", "pmdg777", "toliss", "toliss_a339", "zibo"};

// The views point at string literals; sensor_debug_focus_map_details copies them into owned
// strings before they leave this file.
struct FocusMapRow {
  std::string_view profile, source_key, label;
};
// Several profiles can share a source key. A row that names "xplane.generic", as for "c750", still
// matters: it supplies its own label and keeps the profile from reaching the warning about a
// missing focus map.
constexpr std::array<FocusMapRow, 7> XPLANE_FOCUS_MAPS{{
    {"ff757", "xplane.ff777_family", "FF777-family X-Plane sensors"},
    {"ff767", "xplane.ff777_family", "FF777-family X-Plane sensors"},
    {"ff777", "xplane.ff777", "FF777 X-Plane sensors"},
    {"zibo", "xplane.zibo", "Zibo X-Plane sensors"},
    {"toliss", "xplane.toliss", "ToLiss X-Plane sensors"},
    {"toliss_a339", "xplane.generic", "ToLiss A330-900 generic X-Plane sensors"},
    {"c750", "xplane.generic", "C750 / Citation X generic X-Plane sensors"},
}};
constexpr std::array<FocusMapRow, 9> MSFS_FOCUS_MAPS{{
    {"atr76", "msfs.atr76", "ATR 72-600 MSFS sensors"},
    {"fenix", "msfs.fenix", "Fenix MSFS sensors"},
    {"fbw_a32nx", "msfs.fbw_a32nx", "FBW A32NX MSFS sensors"},
    {"pmdg737", "msfs.pmdg737", "PMDG 737 MSFS sensors"},
    {"pmdg777", "msfs.pmdg777", "PMDG 777 MSFS sensors"},
    {"inibuilds_a359", "msfs.inibuilds_a359", "iniBuilds A359 MSFS sensors"},
    {"fslabs_a321", "msfs.fslabs_a321", "FSLabs A321 MSFS sensors"},
    {"md82", "msfs.generic", "MD-82 generic MSFS sensors"},
    {"md83", "msfs.generic", "MD-83 generic MSFS sensors"},
}};

// Substrings sought anywhere in a lower-cased raw key, so each must be lower case. One hit is
// enough: "sim/cockpit/electrical/beacon_lights_on" qualifies through "light" as well as "beacon".
constexpr std::array<std::string_view, 23> FOCUS_HINTS{
    "light", "flap", "gear", "parking", "brake parking", "seatbelt", "no smoking", "smoking",
    "xpdr", "transponder", "strobe", "beacon", "taxi", "landing", "switch_104_73x", "switch_103_73x",
    "switch_29_a", "switch_749_a", "ini_", "vc_ovhd_", "vc_ped_", "on_ground", "sim on ground"};
// clang-format on

template <std::size_t N>
const FocusMapRow* find_map(const std::array<FocusMapRow, N>& table, std::string_view profile) {
  for (const FocusMapRow& row : table) {
    if (row.profile == profile) return &row;
  }
  // Null means the profile has no map of its own, and the caller goes on to its generic entry.
  return nullptr;
}

template <std::size_t N>
const ProfileAliases* find_profile(const std::array<ProfileAliases, N>& table, std::string_view profile) {
  for (const ProfileAliases& row : table) {
    if (row.profile == profile) return &row;
  }
  return nullptr;
}

// The signal key goes through the same field-name normalisation that the diagnostics are keyed by
// here. The result points into the caller's diagnostics and lives no longer than they do. Null
// covers absent diagnostics, a missing signal and an entry that isn't an object, so callers need a
// single check.
const Json* diagnostics_entry(std::string_view signal_key, const Json* diagnostics) {
  if (diagnostics == nullptr || !diagnostics->is_object()) return nullptr;
  const auto it = diagnostics->find(fenix_normalized_field_name(signal_key));
  if (it == diagnostics->end() || !it->is_object()) return nullptr;
  return &*it;
}

}  // namespace

// The mode decides which profile setting is shown. When it names neither simulator both appear: an
// empty mode with an empty X-Plane setting and "Fenix" for MSFS gives "xplane=default,
// msfs=fenix".
std::string sensor_debug_manual_profile_label(std::string_view sim_mode, std::string_view xplane_profile,
                                              std::string_view msfs_profile) {
  const std::string mode = text::lower_trimmed(sim_mode);
  const std::string xplane = or_text(text::lower_trimmed(xplane_profile), "default");
  const std::string msfs = or_text(text::lower_trimmed(msfs_profile), "default");
  if (mode.starts_with("xplane")) return xplane;
  if (mode.starts_with("msfs")) return msfs;
  return "xplane=" + xplane + ", msfs=" + msfs;
}

// Returns empty text, meaning no warning, unless both the runtime and the detected profile are
// unresolved. A runtime of "default" or "unknown" qualifies.
std::string sensor_debug_default_profile_warning_text(std::string_view runtime_profile,
                                                      std::string_view detected_profile,
                                                      std::string_view matched_reason) {
  const std::string runtime = text::lower_trimmed(runtime_profile);
  if (runtime != "default" && runtime != "unknown") return {};
  // The detected profile must be the word "unknown" itself. An empty one gives no warning here,
  // whereas the profile health rows show an empty one as UNKNOWN.
  if (text::lower_trimmed(detected_profile) != "unknown") return {};
  const std::string reason = text::strip(matched_reason);
  std::string out = "Aircraft-specific profile not resolved. Some signals may remain UNKNOWN.";
  if (!reason.empty()) out += " Reason: " + reason;
  return out;
}

// An exact row for the focus wins, then the simulator's generic map. Only X-Plane's generic result
// can carry a warning; the MSFS fallback is silent.
FocusMapDetails sensor_debug_focus_map_details(std::string_view sim_mode, std::optional<std::string_view> focus_profile) {
  const std::string mode = text::lower_trimmed(sim_mode);
  const std::string focus = text::lower_trimmed(focus_profile.value_or(""));
  if (mode.starts_with("xplane")) {
    if (const FocusMapRow* row = find_map(XPLANE_FOCUS_MAPS, focus)) {
      return {std::string(row->source_key), std::string(row->label), std::nullopt};
    }
    FocusMapDetails out{"xplane.generic", "Generic X-Plane sensors", std::nullopt};
    // No focus, or one of these four names, is expected to use the generic map and stays quiet.
    // Any other unmapped name is reported: "felis742" gives "No FELIS742 focus map configured;
    // using generic X-Plane sensors".
    if (!focus.empty() && !equals_any(focus, {"a2a_pa24", "default", "ga", "unknown"})) {
      out.warning = "No " + text::to_upper(focus) + " focus map configured; using generic X-Plane sensors";
    }
    return out;
  }
  if (mode.starts_with("msfs")) {
    if (const FocusMapRow* row = find_map(MSFS_FOCUS_MAPS, focus)) {
      return {std::string(row->source_key), std::string(row->label), std::nullopt};
    }
    // This changes only the label. The source key stays "msfs.generic", as for any other MSFS
    // profile without a row.
    if (focus == "a320") return {"msfs.generic", "A320-family MSFS sensors", std::nullopt};
    return {"msfs.generic", "Generic MSFS sensors", std::nullopt};
  }
  // Reached when the mode names neither simulator; the focus profile plays no part then.
  return {"generic", "Generic sensors", std::nullopt};
}

bool is_debug_focus_profile(std::string_view profile) {
  return std::find(FOCUS_PROFILES.begin(), FOCUS_PROFILES.end(), profile) != FOCUS_PROFILES.end();
}

// What the payload itself hints at beats the active profile, so the focus can follow the aircraft
// in the current packet. A hint outside the known list is ignored rather than returned, and the
// active profile gets its turn under the same test. With neither known there is no focus.
std::optional<std::string> resolve_debug_focus_profile(std::string_view active_profile, const Json& payload,
                                                       std::string_view sim_mode) {
  const std::string hint = text::lower_trimmed(detect_profile_hint_from_payload(payload, sim_mode).value_or(""));
  if (is_debug_focus_profile(hint)) return hint;
  const std::string active = text::lower_trimmed(active_profile);
  if (is_debug_focus_profile(active)) return active;
  return std::nullopt;
}

std::vector<TextPair> sensor_debug_profile_health_rows(const ProfileHealthInputs& in) {
  // Static, so the references below have a lasting object to bind to when the detection or its
  // identity fields are missing or of another type. Every lookup in it then yields the row's
  // default text.
  static const Json kEmpty = Json::object();
  const Json& detection = in.detection != nullptr && in.detection->is_object() ? *in.detection : kEmpty;
  const auto identity_it = detection.find("identity_fields");
  const Json& identity = identity_it != detection.end() && identity_it->is_object() ? *identity_it : kEmpty;

  const std::string aircraft = or_text(sensor_debug_member_text(detection, "detected_aircraft"), "UNKNOWN");
  const std::string family = or_text(sensor_debug_member_text(detection, "detected_aircraft_family"), "GENERIC");
  // Two defaults are needed: the inner one covers a missing or null member, the outer one covers
  // text that trims away to nothing, such as "  ".
  const std::string detected =
      or_text(text::lower_trimmed(or_text(sensor_debug_member_text(detection, "detected_profile"), "unknown")), "unknown");
  // Detection without a reason is given this one, so the Matched Reason row is never blank and the
  // fallback test below has text to examine.
  const std::string reason = or_text(sensor_debug_member_text(detection, "matched_reason"), "no_identity_match");
  const std::string manual = sensor_debug_manual_profile_label(in.sim_mode, in.xplane_profile, in.msfs_profile);
  const std::string focus = or_text(text::lower_trimmed(in.focus_profile.value_or("")), "-");
  const FocusMapDetails map = sensor_debug_focus_map_details(in.sim_mode, in.focus_profile);
  std::string fallback = "-";
  // A family fallback is shown even when the runtime and detected profiles both look specific.
  // Otherwise the reason appears only if one of them is "default" or "unknown"; for a specific
  // match the row stays "-".
  if (reason.starts_with("msfs_airbus_family_fallback:")) {
    fallback = reason;
  } else if (equals_any(in.runtime_profile, {"default", "unknown"}) || equals_any(detected, {"default", "unknown"})) {
    fallback = or_text(reason, "-");
  }
  return {
      {"Runtime Profile", text::to_upper(or_text(std::string(in.runtime_profile), "default"))},
      {"Detected Profile", text::to_upper(detected)},
      {"Focus / Manual Profile", text::to_upper(focus) + " / " + text::to_upper(manual)},
      {"Focus Map Source", or_text(map.label, "-")},
      {"Profile Exact Match", text::to_upper(or_text(std::string(in.exact_match), "NO"))},
      {"Matched Reason", reason},
      {"Sim Mode", or_text(std::string(in.sim_mode), "-")},
      {"Aircraft ICAO", or_text(sensor_debug_member_text(identity, "icao"), "-")},
      {"Aircraft Author", or_text(sensor_debug_member_text(identity, "author"), "-")},
      {"Aircraft Name / Family", aircraft + " / " + family},
      {"Fallback Reason", fallback},
  };
}

// Returns a copy of the table's list, whose views refer to string literals and so stay valid after
// the call. The signal must match one of the table's names; any other gives an empty list.
std::vector<std::string_view> sensor_debug_preferred_aliases(std::string_view profile, std::string_view signal_key,
                                                             std::string_view sim_mode) {
  const std::string key = text::lower_trimmed(profile);
  const std::string signal = text::lower_trimmed(signal_key);
  const ProfileAliases* row = nullptr;
  if (is_xplane_rules(sim_mode)) {
    row = find_profile(XPLANE_PREFERRED, key);
    // X-Plane profiles without their own row, such as "ff757" or no profile at all, borrow the
    // generic aliases.
    if (row == nullptr) row = find_profile(XPLANE_PREFERRED, "generic_xplane");
  } else {
    row = find_profile(MSFS_PREFERRED, key);
  }
  if (row == nullptr) return {};
  for (const auto& [name, aliases] : row->signals) {
    if (name == signal) return aliases;
  }
  return {};
}

// Missing, null and non-object all come back as empty text, which lets callers chain defaults with
// or_text. A false value becomes "False", which isn't empty and therefore doesn't trigger a
// default.
std::string sensor_debug_member_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Booleans are spelled as Python prints them, in keeping with the py_str formatting used for the
  // remaining types below.
  if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
  return pyfloat::py_str(*it);
}

// Decides whether a general candidate may be tried for this profile; a blank alias never may.
// Preferred aliases skip this test. The name is upper-cased first, so all prefixes and names below
// must be upper case.
bool sensor_debug_alias_matches_profile(std::string_view alias, std::string_view profile, std::string_view sim_mode) {
  const std::string name = text::ascii_upper(text::strip(alias));
  if (name.empty()) return false;
  const std::string key = text::lower_trimmed(profile);
  if (is_xplane_rules(sim_mode)) {
    // MSFS-style names are refused for every X-Plane profile, before the profile itself is looked
    // at.
    if (starts_with_any(name, {"L:", "LFENIX_", "PMDG", "L:PMDG", "INI_", "VC_OVHD_", "VC_PED_", "FSLABS_A321_",
                               "S_OH_", "S_XPDR_", "LIGHT "}) ||
        equals_any(name, {"SWITCH_749_A", "SWITCH_103_73X", "SWITCH_104_73X", "XPDR_MODESEL", "SWITCH_29_A"})) {
      return false;
    }
    // These profiles accept only the listed prefixes. "SIM/COCKPIT" has no closing slash on
    // purpose of matching: it admits both "sim/cockpit/" and "sim/cockpit2/" keys.
    if (equals_any(key, {"ff757", "ff767", "ff777"})) return starts_with_any(name, {"1-SIM/", "SIM/COCKPIT"});
    if (key == "zibo") return starts_with_any(name, {"LAMINAR/B738/", "SIM/COCKPIT"});
    if (key == "toliss") return starts_with_any(name, {"CKPT/OH/", "AIRBUSFBW/", "SIM/COCKPIT"});
    // Any other X-Plane profile works the opposite way: everything passes except the prefixes tied
    // to the aircraft handled above.
    return !starts_with_any(name, {"LAMINAR/B738/", "1-SIM/", "CKPT/OH/", "AIRBUSFBW/"});
  }
  // True means the alias is kept, that is, it matches none of the given prefixes or names. The
  // lists passed in are therefore what each profile refuses.
  const auto rejects = [&name](Names prefixes, Names names) {
    return !(starts_with_any(name, prefixes) || equals_any(name, names));
  };
  if (key == "fenix") {
    return rejects({"L:PMDG", "PMDG", "INI_", "FSLABS_A321_", "VC_OVHD_", "VC_PED_"}, {"SWITCH_104_73X", "SWITCH_103_73X"});
  }
  if (key == "inibuilds_a359") {
    return rejects({"L:FENIX_", "LFENIX_", "L:PMDG", "PMDG", "FSLABS_A321_", "VC_OVHD_", "VC_PED_"},
                   {"SWITCH_29_A", "SWITCH_104_73X", "SWITCH_749_A", "SWITCH_103_73X"});
  }
  if (key == "pmdg737") {
    // The longer "PMDG777_" prefix is refused while "PMDG_" stays allowed. The next profile
    // refuses "PMDG_", which leaves "PMDG777_" alone because the underscore has to follow
    // directly.
    return rejects({"L:FENIX_", "LFENIX_", "L:PMDG777_", "PMDG777_", "INI_", "FSLABS_A321_", "VC_OVHD_", "VC_PED_"}, {});
  }
  if (key == "pmdg777") {
    return rejects({"L:FENIX_", "LFENIX_", "L:PMDG_", "PMDG_", "INI_", "FSLABS_A321_", "VC_OVHD_", "VC_PED_"},
                   {"SWITCH_104_73X", "SWITCH_103_73X"});
  }
  if (key == "fslabs_a321") {
    return rejects({"L:FENIX_", "LFENIX_", "L:PMDG", "PMDG", "INI_"},
                   {"SWITCH_29_A", "SWITCH_104_73X", "SWITCH_749_A", "SWITCH_103_73X"});
  }
  // Profiles without a rule of their own, and an empty profile, accept every alias that isn't
  // blank.
  return true;
}

// Preferred aliases come first, then the general candidates that suit the profile, so the order of
// the result is the order of preference. For "pmdg737" and "taxi_light" the preferred part is
// "SWITCH_117_73X", "LIGHT TAXI"; the lower-case twin between them is dropped.
std::vector<std::string> resolve_debug_signal_aliases(std::string_view signal_key,
                                                      std::span<const std::string_view> aliases,
                                                      std::optional<std::string_view> focus_profile,
                                                      std::string_view sim_mode) {
  const std::string profile = text::lower_trimmed(focus_profile.value_or(""));
  std::vector<std::string> out;
  std::vector<std::string> seen;
  // Duplicates are judged on trimmed, lower-cased text, but the alias is stored as it was written.
  // The first spelling offered wins, which is why the preferred ones must be offered before the
  // rest.
  const auto offer = [&](std::string_view alias) {
    std::string key = text::ascii_lower(text::strip(alias));
    if (key.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) return;
    seen.push_back(std::move(key));
    out.emplace_back(alias);
  };
  for (std::string_view alias : sensor_debug_preferred_aliases(profile, signal_key, sim_mode)) offer(alias);
  for (std::string_view alias : aliases) {
    if (sensor_debug_alias_matches_profile(alias, profile, sim_mode)) offer(alias);
  }
  return out;
}

std::optional<std::string> sensor_debug_source_key_from_diagnostics(std::string_view signal_key,
                                                                    const Json* diagnostics) {
  const Json* entry = diagnostics_entry(signal_key, diagnostics);
  if (entry == nullptr) return std::nullopt;
  // The order is the priority. A field that is missing, null or only blanks is passed over, so a
  // later one can still answer.
  for (std::string_view key : {"selected_source", "raw_key", "source_key", "payload_key", "probe", "key"}) {
    std::string value = text::strip(sensor_debug_member_text(*entry, key));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string sensor_debug_fallback_flag(std::string_view signal_key, const Json* diagnostics) {
  const Json* entry = diagnostics_entry(signal_key, diagnostics);
  if (entry == nullptr) return "-";
  const std::string source = text::lower_trimmed(sensor_debug_member_text(*entry, "source"));
  if (source.empty()) return "-";
  // "generic" is the one source that reads NO; any other named source reads YES. A missing entry
  // or a blank source has already returned "-", so the reader can tell "no information" from
  // either answer.
  return source == "generic" ? "NO" : "YES";
}

// Compares a signal's value with the cached one and records what changed. The cache must be set,
// and so must the update times and the history where a change reaches them; the generation counter
// may be null. Feeding the same value again alters nothing.
void track_fenix_signal_change(const SignalChangeMemory& memory, std::string_view signal_key,
                               std::string_view normalized_value, std::string_view last_packet_utc) {
  Json& cache = *memory.cache;
  const std::string key(signal_key);
  const auto previous = cache.find(key);
  // Must run before the cache is written, since it compares against the old value. Both a first
  // sighting and a change count, even when the signal isn't tracked in the history.
  if (memory.generation != nullptr && (previous == cache.end() || !previous->is_string() ||
                                      previous->get_ref<const std::string&>() != normalized_value)) {
    ++*memory.generation;
  }
  // A first sighting has no earlier value, so it adds no history entry. It gets an update time
  // only if the value is real: a signal that starts as "UNKNOWN" stays without one until it
  // changes to, say, "ON".
  if (previous == cache.end() || !previous->is_string()) {
    cache[key] = std::string(normalized_value);
    if (normalized_value != "UNKNOWN" && normalized_value != "-") (*memory.last_update)[key] = std::string(last_packet_utc);
    return;
  }
  // Copied out because the cache slot is overwritten below and the history still needs the old
  // text.
  const std::string before = previous->get<std::string>();
  // Leaving here keeps the stored time at the last change instead of moving it with every packet.
  if (before == normalized_value) return;
  cache[key] = std::string(normalized_value);
  (*memory.last_update)[key] = std::string(last_packet_utc);
  // Cache and update time are kept for every signal passed in, but only tracked ones enter the
  // history, which is handed the limit on its length.
  const auto& tracked = core::CockpitLauncherConstants::FENIX_TRACKED_SIGNALS;
  if (std::find(tracked.begin(), tracked.end(), signal_key) == tracked.end()) return;
  *memory.history = push_fenix_change(*memory.history, last_packet_utc, signal_key, before, normalized_value,
                                      core::CockpitLauncherConstants::FENIX_CHANGE_HISTORY_LIMIT);
}

// Gives one row per debug signal, in the order of the constant list: label, value, source key,
// fallback flag. It isn't a pure read, since each call passes every signal through
// track_fenix_signal_change and so advances the caller's memory.
std::vector<TextRow> build_fenix_signal_rows(const SignalRowInputs& in, const SignalChangeMemory& memory) {
  std::vector<TextRow> rows;
  rows.reserve(core::CockpitLauncherConstants::FENIX_DEBUG_SIGNALS.size());
  static const Json kNoPayload;
  // One index of the payload's keys serves the seven lookups.
  const CaselessIndex index(in.payload != nullptr && in.payload->is_object() ? *in.payload : kNoPayload,
                            CaselessFold::ascii, CaselessWins::last);
  for (const core::SensorDebugSignal& signal : core::CockpitLauncherConstants::FENIX_DEBUG_SIGNALS) {
    const std::vector<std::string> aliases =
        resolve_debug_signal_aliases(signal.key, signal.raw_candidates, in.focus_profile, in.sim_mode);
    std::string resolved = fenix_normalized_value(signal.key, in.sample);
    TextPair raw = find_raw_signal_in(index, aliases);
    std::string fallback = sensor_debug_fallback_flag(signal.key, in.diagnostics);
    // Has to come before the row is built, because the value is moved into the row at the end of
    // the loop.
    track_fenix_signal_change(memory, signal.key, resolved, in.last_packet_utc);
    const Json* entry = diagnostics_entry(signal.key, in.diagnostics);
    // The source key is chosen in three steps: the diagnostics' selected source, then the alias
    // found in the payload, then the other key fields of the diagnostics. "-" marks a failed
    // payload search and remains if the last step finds nothing either.
    std::string selected = entry != nullptr ? sensor_debug_member_text(*entry, "selected_source") : std::string();
    std::string source_key;
    if (!selected.empty()) {
      source_key = std::move(selected);
    } else {
      source_key = std::move(raw.first);
      if (source_key == "-") {
        if (auto from = sensor_debug_source_key_from_diagnostics(signal.key, in.diagnostics)) source_key = *from;
      }
    }
    rows.push_back({std::string(signal.label), std::move(resolved), std::move(source_key), std::move(fallback)});
  }
  return rows;
}

// Marks raw keys that belong to particular aircraft. Only these can be hidden by a focus profile;
// a key such as "S_OH_EXT_LT_BEACON" isn't listed, so it stays visible under any focus.
bool is_aircraft_specific_raw_key(std::string_view key) {
  const std::string name = text::ascii_upper(text::strip(key));
  return starts_with_any(name, {"L:FENIX_", "LFENIX_", "L:PMDG777_", "PMDG777_", "L:PMDG_", "PMDG_", "FSLABS_A321_",
                                "VC_OVHD_", "VC_PED_", "INI_", "L:ATR_", "1-SIM/", "LAMINAR/B738/", "CKPT/OH/",
                                "AIRBUSFBW/"}) ||
         equals_any(name, {"SWITCH_104_73X", "SWITCH_103_73X"});
}

// Meant for keys that is_aircraft_specific_raw_key has already picked out. A common key like
// "sim/cockpit/electrical/beacon_lights_on" would fail here for "zibo", yet it is still shown
// because the caller never asks about it.
bool raw_key_matches_focus_profile(std::string_view key, std::optional<std::string_view> focus_profile,
                                   std::string_view sim_mode) {
  const std::string name = text::ascii_upper(text::strip(key));
  const std::string profile = text::lower_trimmed(focus_profile.value_or(""));
  if (is_xplane_rules(sim_mode)) {
    if (equals_any(profile, {"ff757", "ff767", "ff777"})) return name.starts_with("1-SIM/");
    if (profile == "zibo") return name.starts_with("LAMINAR/B738/");
    if (profile == "toliss") return starts_with_any(name, {"AIRBUSFBW/", "CKPT/OH/"});
    // X-Plane profiles without their own prefix refuse just the MSFS add-on keys.
    return !starts_with_any(name, {"L:FENIX_", "LFENIX_", "L:PMDG", "PMDG", "INI_", "FSLABS_A321_", "VC_OVHD_",
                                   "VC_PED_"});
  }
  if (profile == "fenix") return starts_with_any(name, {"L:FENIX_", "LFENIX_"});
  if (profile == "pmdg777") return starts_with_any(name, {"L:PMDG777_", "PMDG777_"});
  if (profile == "pmdg737") {
    return starts_with_any(name, {"L:PMDG_", "PMDG_"}) || equals_any(name, {"SWITCH_104_73X", "SWITCH_103_73X"});
  }
  if (profile == "inibuilds_a359") return name.starts_with("INI_");
  if (profile == "fslabs_a321") return starts_with_any(name, {"FSLABS_A321_", "VC_OVHD_", "VC_PED_"});
  if (profile == "atr76") return name.starts_with("L:ATR_");
  // MSFS profiles without a prefix of their own hide nothing.
  return true;
}

// Filters by hint, sorts, drops other aircraft's keys, then caps the list. The result is never
// empty: a placeholder row with key "-" tells a missing packet apart from a packet without
// matching keys.
std::vector<TextPair> build_fenix_raw_focus_rows(const Json* payload, std::optional<std::string_view> focus_profile,
                                                 std::string_view sim_mode, std::int64_t max_rows) {
  if (payload == nullptr || !payload->is_object() || payload->empty()) return {{"-", "No raw payload yet."}};
  const auto& members = payload->get_ref<const Json::object_t&>();
  // Each lower-cased key is kept beside a pointer to its payload member, so the sort neither
  // copies values nor folds case again. The pointers hold because the payload isn't modified here.
  std::vector<std::pair<std::string, const std::pair<std::string, Json>*>> keyed;
  for (const auto& member : members) {
    std::string lower = text::ascii_lower(member.first);
    const bool candidate =
        std::any_of(FOCUS_HINTS.begin(), FOCUS_HINTS.end(), [&](std::string_view hint) { return lower.find(hint) != std::string::npos; });
    if (candidate) keyed.emplace_back(std::move(lower), &member);
  }
  // Sorting ignores case, and being stable it leaves keys that differ only in case in payload
  // order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const bool focused = focus_profile && !focus_profile->empty();
  std::vector<TextPair> kept;
  for (const auto& [lower, member] : keyed) {
    if (focused && is_aircraft_specific_raw_key(member->first) &&
        !raw_key_matches_focus_profile(member->first, focus_profile, sim_mode)) {
      continue;
    }
    kept.emplace_back(member->first, fmt_raw_value(member->second));
  }
  if (kept.empty()) return {{"-", "No focused raw keys found in current packet."}};
  // Zero or a negative limit still shows one row. The clamp comes before the cast, which would
  // turn a negative number into a huge limit.
  const std::size_t cap = static_cast<std::size_t>(std::max<std::int64_t>(1, max_rows));
  if (kept.size() <= cap) return kept;
  // Counted before the list is cut. With 25 keys and a limit of 20, the result has 20 rows plus a
  // "..." row saying "5 focused keys hidden", 21 in all.
  const std::size_t hidden = kept.size() - cap;
  kept.resize(cap);
  kept.emplace_back("...", std::to_string(hidden) + " focused keys hidden");
  return kept;
}

// Sorted keys keep the text comparable from packet to packet. Non-finite numbers become null
// because JSON has no form for them.
std::string build_fenix_raw_json_preview(const Json* payload, std::int64_t max_chars) {
  pyjson::DumpsOptions options;
  options.indent = 2;
  options.sort_keys = true;
  options.ensure_ascii = true;
  options.non_finite_as_null = true;
  if (payload == nullptr || !payload->is_object() || payload->empty()) {
    return pyjson::dumps(Json{{"note", "No raw packet yet"}}, options);
  }
  std::string text = pyjson::dumps(*payload, options);
  // At least 200 characters are allowed, whatever the caller asks for.
  const std::size_t budget = static_cast<std::size_t>(std::max<std::int64_t>(200, max_chars));
  // ASCII only, so bytes are characters.
  if (text.size() <= budget) return text;
  // The cut can fall anywhere, so a shortened preview is for reading and not for parsing. The
  // marker comes on top of the budget: a limit of 50 gives 200 characters plus the 16 of the
  // marker.
  text.resize(budget);
  return text + "\n... (truncated)";
}

}  // namespace flyvane_v2::launcher
