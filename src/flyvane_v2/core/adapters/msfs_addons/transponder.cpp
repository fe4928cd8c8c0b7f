/*
 * Works out the transponder mode from one packet by going down a fixed list of sources: families
 * that are refused outright, runtime selectors, the Fenix and PMDG overlays, and last the generic
 * mode texts. The first source with a say ends the search. Every way out stores one grading first,
 * and a decoded mode is returned by way of that stored resolution, not directly. In the stored
 * state ON stands for TA/RA alone; every other recognised mode is OFF.
 */
#include "flyvane_v2/core/adapters/msfs_addons/transponder.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/grading.hpp"
#include "flyvane_v2/core/adapters/overlay_text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::adapters {

namespace {

using namespace msfs_addons_detail;
using msfs_values::to_int;

// One row of the runtime selector table. The flag is a member pointer, so the static table can be
// applied to the flags of each call. The span and the texts are not owned and must refer to static
// data.
struct RuntimeSwitchSource {
  bool MSFSFamilyFlags::*flag;
  std::span<const PacketKey> keys;
  std::optional<std::string_view> (*decode)(const Json*);
  std::string_view family_key;
  std::string_view decided_reason;
  std::string_view unconfirmed_reason;
};

// Aliases of one switch are handed to a single lookup and yield one value, unlike the generic keys
// below.
constexpr PacketKey kFslabsXpdrSelectorKeys[] = {"VC_PED_ATCXPDR_1_2_SWITCH", "FSLABS_A321_XPDR_1_2_SWITCH",
                                                 "fslabs_a321_xpdr_1_2_switch", "L:VC_PED_ATCXPDR_1_2_Switch"};
constexpr PacketKey kFslabsXpdrAltKeys[] = {"VC_PED_ATCXPDR_ALT_RPTG_SWITCH", "FSLABS_A321_XPDR_ALT_RPTG_SWITCH",
                                            "fslabs_a321_xpdr_alt_rptg_switch", "L:VC_PED_ATCXPDR_ALT_RPTG_Switch"};
constexpr PacketKey kPmdg737Switch8001Keys[] = {"SWITCH_8001_73X", "switch_8001_73X", "L:switch_8001_73X"};
constexpr PacketKey kPmdg777Switch749Keys[] = {"SWITCH_749_A", "switch_749_a", "L:switch_749_a"};
// Read in two places: by the runtime row for Fenix and by the overlay step that goes by profile
// name.
constexpr PacketKey kFenixXpdrModeKeys[] = {"S_XPDR_MODE", "L:S_XPDR_MODE"};
constexpr PacketKey kFenixXpdrOperationKeys[] = {"S_XPDR_OPERATION", "L:S_XPDR_OPERATION"};
constexpr PacketKey kFenixXpdrAltReportingKeys[] = {"S_XPDR_ALTREPORTING", "L:S_XPDR_ALTREPORTING"};
constexpr PacketKey kPmdgSdkXpdrKeys[] = {"XPDR_ModeSel", "L:XPDR_ModeSel", "xpdr_modesel"};
// Read one by one: every alias counts, for the conflict and corroboration checks.
constexpr PacketKey kGenericXpdrKeys[] = {"transponder_mode", "xpdr_mode", "transponder", "xpdr", "tcas_mode"};

// Tried in this order. A row counts only when its family flag is set and one of its keys is in the
// packet.
const RuntimeSwitchSource kRuntimeXpdrSources[] = {
    {&MSFSFamilyFlags::pmdg737_family_active, kPmdg737Switch8001Keys, &decode_pmdg737_runtime_xpdr_switch_8001,
     "pmdg737", "pmdg737_runtime_switch_8001", "pmdg737_runtime_switch_8001_unconfirmed_value"},
    {&MSFSFamilyFlags::pmdg777_family_active, kPmdg777Switch749Keys, &decode_pmdg777_runtime_xpdr_switch_749, "pmdg777",
     "pmdg777_runtime_switch_749", "pmdg777_runtime_switch_749_unconfirmed_value"},
    {&MSFSFamilyFlags::fenix_profile_active, kFenixXpdrModeKeys, &decode_fenix_runtime_xpdr_mode, "fenix",
     "fenix_runtime_s_xpdr_mode", "fenix_runtime_s_xpdr_mode_unconfirmed_value"},
};

// Python's str() of a generic mode value, trimmed; nullopt for absent and empty text.
// A non-finite number keeps its text ("nan") so that it counts as present but unreadable.
[[nodiscard]] std::optional<std::string> generic_mode_text(const Json* value) {
  if (value != nullptr && value->is_number_float() && !std::isfinite(value->get<double>())) {
    return pyfloat::repr(value->get<double>());
  }
  return msfs_values::to_text(value);
}

[[nodiscard]] std::optional<std::string> acting_mode(const SwitchResolution& stored, std::string_view mode_text) {
  return to_optional_mode(stored, "TA/RA", mode_text);
}

}  // namespace

// The codes go in steps of ten. An unreadable value becomes -1 and ends in the default like any
// other unlisted code, such as 15.
std::optional<std::string_view> decode_pmdg737_runtime_xpdr_switch_8001(const Json* raw_value) {
  switch (to_int(raw_value).value_or(-1)) {
    case 0:
      return "STANDBY";
    case 10:
      return "XPNDR";
    case 20:
      return "TA ONLY";
    case 30:
      return "TA/RA";
    default:
      return std::nullopt;
  }
}

// Not interchangeable with the 8001 table: 10 means "OFF" here but "XPNDR" there, and TA/RA is 40
// here but 30 there.
std::optional<std::string_view> decode_pmdg777_runtime_xpdr_switch_749(const Json* raw_value) {
  switch (to_int(raw_value).value_or(-1)) {
    case 0:
      return "STANDBY";
    case 10:
      return "OFF";
    case 20:
      return "XPNDR";
    case 30:
      return "TA ONLY";
    case 40:
      return "TA/RA";
    default:
      return std::nullopt;
  }
}

// Shares the overlay decoder, so the runtime row and the overlay step cannot read the same switch
// differently.
std::optional<std::string_view> decode_fenix_runtime_xpdr_mode(const Json* raw_value) {
  return decode_fenix_xpdr_mode(raw_value);
}

std::optional<std::string_view> decode_fenix_xpdr_mode(const Json* raw_value) {
  switch (to_int(raw_value).value_or(-1)) {
    case 0:
      return "STANDBY";
    case 1:
      return "TA ONLY";
    case 2:
      return "TA/RA";
    default:
      return std::nullopt;
  }
}

// None of these words is TA/RA, so a mode taken from this switch alone is stored as OFF.
std::optional<std::string_view> decode_fenix_xpdr_operation(const Json* raw_value) {
  switch (to_int(raw_value).value_or(-1)) {
    case 0:
      return "STANDBY";
    case 1:
      return "AUTO";
    case 2:
      return "ON";
    default:
      return std::nullopt;
  }
}

// The sense is inverted: 0 is "ON" and 1 is "OFF". Other numbers are kept as text, 2 as "RAW_2".
// The result feeds only the note, not the mode.
std::optional<std::string> decode_fenix_xpdr_alt_reporting(const Json* raw_value) {
  const auto number = to_int(raw_value);
  if (!number) return std::nullopt;
  if (*number == 0) return std::string("ON");
  if (*number == 1) return std::string("OFF");
  return "RAW_" + std::to_string(*number);
}

// The same number can depend on the aircraft: 2 is "XPNDR" for the 777 but undecided for the 737.
// Profile names other than these two give nullopt.
std::optional<std::string_view> decode_pmdg_xpdr_mode(const Json* raw_value, std::string_view profile_name) {
  const auto number = to_int(raw_value);
  if (!number) return std::nullopt;
  if (profile_name == "pmdg737") {
    switch (*number) {
      case 0:
        return "STANDBY";
      case 1:
        return "ALT RPTG OFF";
      case 4:
        return "TA/RA";
      default:
        return std::nullopt;
    }
  }
  if (profile_name == "pmdg777") {
    switch (*number) {
      case 0:
        return "STANDBY";
      case 1:
        return "ALT RPTG OFF";
      case 2:
        return "XPNDR";
      case 3:
        return "TA ONLY";
      case 4:
        return "TA/RA";
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// Case and separators are ignored for matching: "TCAS_TA" becomes "tcasta" and gives TA, "Mode-C"
// becomes "modec" and gives OFF. Empty or unlisted text gives nullopt, so an unknown word is not
// taken for OFF.
std::optional<TransponderState> transponder_state(std::string_view raw_mode) {
  const std::string_view trimmed = overlay_text::strip_view(raw_mode);
  if (trimmed.empty()) return std::nullopt;
  std::string token = text::to_lower(trimmed);
  std::erase_if(token, [](char c) { return c == '_' || c == '-' || c == '/' || c == ' '; });

  constexpr std::string_view kTaRa[] = {"tara", "alttara", "modectara", "tcastara"};
  constexpr std::string_view kTa[] = {"ta", "tcasta"};
  constexpr std::string_view kOtherModes[] = {"off", "stby",  "standby", "alt",  "altitude",
                                              "on",  "modec", "test",    "ident"};
  const auto listed = [&token](std::span<const std::string_view> tokens) {
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
  };
  if (listed(kTaRa)) return TransponderState{SwitchState::ON, "TA/RA"};
  if (listed(kTa)) return TransponderState{SwitchState::OFF, "TA"};
  // TA/RA and TA get one fixed label, while these modes keep their own spelling in upper case,
  // separators included: "Mode-C" is returned as "MODE-C".
  if (listed(kOtherModes)) return TransponderState{SwitchState::OFF, text::to_upper(trimmed)};
  return std::nullopt;
}

std::optional<std::string> resolve_transponder_mode(const PacketLookup& get, std::string_view profile_name_in,
                                                    MSFSSwitchDiagnostics& diagnostics, const SwitchContext& context,
                                                    const MSFSFamilyFlags& flags, SwitchHealthTracker& switch_health) {
  const std::string_view profile_name = profile_name_in.empty() ? kDefaultProfile : profile_name_in;
  // Grades and stores in one step and returns the stored resolution. Each return below must be
  // preceded by exactly one call, or the signal would go ungraded or be graded twice.
  const auto store = [&](const Grading& g) -> const SwitchResolution& {
    return assess_and_store(diagnostics, switch_health, context, g);
  };
  // A step changes this only once it is certain to return, so a step that is passed over leaves
  // the defaults intact for the next one. A new step must keep to that.
  Grading g{.profile_key = profile_name, .signal = kTransponderSignal, .source = "unknown", .support = "supported"};

  // The FSLabs A321 TCAS source is not verified: never trusted, present or not.
  if (flags.fslabs_a321_profile_active) {
    g.profile_key = family_profile_key(profile_name, "fslabs_a321");
    g.support = "unsupported";
    // The keys are looked up only to record whether a value was there; it is not decoded.
    g.raw_present = get.get(kFslabsXpdrSelectorKeys) != nullptr || get.get(kFslabsXpdrAltKeys) != nullptr;
    g.reason = "fslabs_a321_runtime_xpdr_tcas_source_unverified";
    (void)store(g);
    return std::nullopt;
  }
  // Refused without reading the packet, so generic mode texts cannot stand in for this aircraft
  // either.
  if (flags.inibuilds_a359_profile_active) {
    g.profile_key = family_profile_key(profile_name, "inibuilds_a359");
    g.source = "forced_unknown";
    g.support = "unsupported";
    g.reason = "inibuilds_a359_transponder_unsupported";
    (void)store(g);
    return std::nullopt;
  }

  // A present runtime selector decides alone, also when its value does not decode.
  for (const RuntimeSwitchSource& source : kRuntimeXpdrSources) {
    if (!(flags.*source.flag)) continue;
    const Json* value = get.get(source.keys);
    // An absent selector does not end the search: the later rows and then the overlay and generic
    // steps still get their turn.
    if (value == nullptr) continue;
    g.profile_key = family_profile_key(profile_name, source.family_key);
    g.raw_present = true;
    const auto mode = source.decode(value);
    // No later source is asked once a selector is present. A 749 value of 25 ends here with the
    // unconfirmed reason, even if a generic key says "TA/RA".
    if (!mode) {
      g.reason = source.unconfirmed_reason;
      (void)store(g);
      return std::nullopt;
    }
    // "TA ONLY" counts as OFF although the transponder is active: 8001 at 20 stores OFF with the
    // mode text "TA ONLY".
    g.state = *mode == "TA/RA" ? SwitchState::ON : SwitchState::OFF;
    g.source = "overlay";
    g.reason = source.decided_reason;
    return acting_mode(store(g), *mode);
  }

  // Goes by the profile name, not the family flag. With the flag set, a present mode switch was
  // already settled by the loop above, so what is left here is the operation switch.
  if (profile_name == "fenix") {
    const auto mode = decode_fenix_xpdr_mode(get.get(kFenixXpdrModeKeys));
    const auto operation = decode_fenix_xpdr_operation(get.get(kFenixXpdrOperationKeys));
    if (mode || operation) {
      const auto alt_reporting = decode_fenix_xpdr_alt_reporting(get.get(kFenixXpdrAltReportingKeys));
      // The mode switch wins over the operation switch. Mode 2 with operation 1 gives TA/RA;
      // operation 1 alone gives "AUTO", stored as OFF.
      const std::string_view mode_text = mode ? *mode : *operation;
      std::string note;
      if (alt_reporting) {
        note =
            "S_XPDR_ALTREPORTING mapping is provisional and needs live confirmation (current=" + *alt_reporting + ").";
      }
      g.state = mode_text == "TA/RA" ? SwitchState::ON : SwitchState::OFF;
      g.source = "overlay";
      // Means that both switches decoded, not that they say the same.
      g.corroborated = mode.has_value() && operation.has_value();
      g.raw_present = true;
      g.reason = "fenix_overlay_xpdr";
      g.note = note;
      return acting_mode(store(g), mode_text);
    }
  }

  if (profile_name == "pmdg737" || profile_name == "pmdg777") {
    // Unlike a runtime selector, a value that does not decode here falls through to the generic
    // keys.
    if (const auto mode = decode_pmdg_xpdr_mode(get.get(kPmdgSdkXpdrKeys), profile_name)) {
      g.state = *mode == "TA/RA" ? SwitchState::ON : SwitchState::OFF;
      g.source = "overlay";
      g.raw_present = true;
      g.reason = "pmdg_sdk_xpdr_mode";
      return acting_mode(store(g), *mode);
    }
  }

  // All generic aliases are read before anything is decided, since one that comes later can still
  // contradict or support an earlier one.
  bool any_raw_text = false;
  std::optional<TransponderState> first;
  std::size_t parsed_count = 0;
  bool saw_on = false;
  bool saw_off = false;
  for (const PacketKey& key : kGenericXpdrKeys) {
    const auto raw_text = generic_mode_text(get.get(key));
    if (!raw_text) continue;
    // Set before parsing, so that text nobody can read is told apart from no text at all.
    any_raw_text = true;
    auto parsed = transponder_state(*raw_text);
    if (!parsed) continue;
    ++parsed_count;
    (parsed->state == SwitchState::ON ? saw_on : saw_off) = true;
    // The first readable alias in key order supplies the mode text; later ones only add to the
    // count and the conflict check.
    if (!first) first = std::move(parsed);
  }
  // Nothing was found anywhere, so the untouched defaults are stored with source "unknown".
  if (!any_raw_text) {
    (void)store(g);
    return std::nullopt;
  }
  g.raw_present = true;
  // A conflict is judged by ON against OFF only. "TA/RA" with "STBY" conflicts; "TA" with "STBY"
  // does not, as both are OFF, and the first one's text is used.
  if (saw_on && saw_off) {
    g.reason = "conflicting_sources";
    (void)store(g);
    return std::nullopt;
  }
  // Some text was present, "nan" for example, but none of it named a known mode.
  if (!first) {
    g.reason = "non_evaluable";
    (void)store(g);
    return std::nullopt;
  }
  g.state = first->state;
  g.source = "generic";
  // Two readable aliases are enough. They agree on ON or OFF at this point, though their mode
  // texts may differ.
  g.corroborated = parsed_count >= 2;
  return acting_mode(store(g), first->mode);
}

}  // namespace flyvane_v2::adapters
