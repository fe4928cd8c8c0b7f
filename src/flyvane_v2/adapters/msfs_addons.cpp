/*
 * Turns the cockpit variables of particular MSFS add-on aircraft into sample fields that carry a
 * grade and a reason. Identity texts of the packet are first boiled down to a family hint; the
 * hint and the active profile then give the family flags, and each override does nothing unless
 * its flag is set. An active override looks up its raw aliases, decodes the value, has
 * SwitchHealthTracker grade it, stores the record in the diagnostics and then writes or clears the
 * sample field. A value that is present but not understood clears the field instead of leaving a
 * generic reading in place. The PMDG 777 gear path differs: it builds its records itself from
 * three leg positions, after checking identity and generation numbers, and adds an evidence
 * object.
 */
#include "flyvane_v2/adapters/msfs_addons.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <span>
#include <utility>

#include "flyvane_v2/adapters/overlay_blocks.hpp"
#include "flyvane_v2/adapters/overlay_text.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::adapters {

namespace {

using msfs_values::to_float;
using msfs_values::to_int;

// family_flags lets the runtime hint count only under exactly this name, and family_profile_key
// replaces it by the family key, so the two must go on agreeing on the spelling.
constexpr std::string_view kDefaultProfile = "default";
constexpr std::string_view kTransponderSignal = "transponder_ta_ra";

// ---------------------------------------------------------------------------------------
// Shared grading helpers

using overlay_blocks::find_entry;

// A member that is present and not null.
[[nodiscard]] const Json* find_value(const Json& mapping, std::string_view key) noexcept {
  // Folds a JSON null into absence, so a null generation or refresh state is skipped and not
  // compared. Code that must tell null from missing, such as find_transported, uses find_entry
  // directly.
  const Json* value = find_entry(mapping, key);
  return (value == nullptr || value->is_null()) ? nullptr : value;
}

// The tracker's profile key: the family key stands in for the generic profile.
[[nodiscard]] std::string_view family_profile_key(std::string_view profile_name, std::string_view family_key) noexcept {
  // With family "fenix", both "" and "default" give "fenix", while an explicit "pmdg737" is kept.
  // The result is a view of one of the two arguments and lives no longer than they do.
  return (profile_name.empty() || profile_name == kDefaultProfile) ? family_key : profile_name;
}

// Input of one grading step. The text members are views, so what they point to must live until
// assess_and_store returns; most are literals, but a note can be built at run time. The defaults
// describe a signal that is unknown and absent, so a branch sets only what it has learned.
struct Grading {
  std::string_view profile_key = {};
  std::string_view signal = {};
  SwitchState state = SwitchState::UNKNOWN;
  std::string_view source = {};
  std::string_view support = {};
  bool corroborated = false;
  bool raw_present = false;
  std::string_view reason = {};
  std::string_view note = {};
  bool heuristic = false;
};

// Copies the grading into the tracker's argument and adds the sample time and the context. The
// time is a pointer into context, null when the packet has no "ts", so context must stay alive
// during the call.
[[nodiscard]] SwitchResolution assess(SwitchHealthTracker& switch_health, const Json& context, const Grading& g) {
  return switch_health.assess_switch(SwitchAssessment{
      .profile_key = g.profile_key,
      .signal = g.signal,
      .state = g.state,
      .source = g.source,
      .support = g.support,
      .sample_ts = find_entry(context, "ts"),
      .context = &context,
      .corroborated = g.corroborated,
      .raw_present = g.raw_present,
      .note = g.note,
      .reason = g.reason,
      .heuristic = g.heuristic,
  });
}

// Grades, stores the record under its signal and hands back the stored record.
const SwitchResolution& assess_and_store(MSFSSwitchDiagnostics& diagnostics, SwitchHealthTracker& switch_health,
                                         const Json& context, const Grading& g) {
  // The find may be dereferenced without a test because the line before has just stored a record
  // under the same signal. Callers use the returned reference at once, before they store another
  // record.
  diagnostics.set(g.signal, assess(switch_health, context, g));
  return *diagnostics.find(g.signal);
}

[[nodiscard]] SwitchState state_of(bool on) noexcept { return on ? SwitchState::ON : SwitchState::OFF; }

// The optional-boolean sample field named by a signal of the override tables.
using FlagMember = core::TelemetrySample::Flag core::TelemetrySample::*;

// ---------------------------------------------------------------------------------------
// Family hint

using Tokens = std::span<const std::string_view>;

// In these alias lists the order is the priority: pick takes the first alias whose normalised text
// is not empty. An empty "title" therefore gives way to "aircraft_title".
constexpr PacketKey kTitleAliases[] = {"title", "aircraft_title", "aircraft_name", "sim_title", "TITLE"};
constexpr PacketKey kModelAliases[] = {"model", "aircraft_model", "sim_model", "atc_model", "atc model", "ATC MODEL"};
constexpr PacketKey kPackageAliases[] = {"package",      "aircraft_package", "sim_package",
                                         "package_name", "package_folder",   "aircraft_folder"};
constexpr PacketKey kPublisherAliases[] = {"publisher", "aircraft_publisher", "sim_publisher",
                                           "author",    "aircraft_author",    "vendor"};
constexpr PacketKey kIcaoAliases[] = {"icao", "icao_type", "aircraft_icao", "atc_type", "atc type", "ATC TYPE"};
constexpr PacketKey kTypeAliases[] = {"type", "aircraft_type"};

// The tokens are searched as substrings of lower-cased text, so they must be lower case
// themselves. A short token also covers longer forms: "a320" matches "a320neo" and "b77" matches
// "b77w".
constexpr std::string_view kFbwIdentityTokens[] = {"flybywire", "fly by wire", "fbw", "a32nx"};
constexpr std::string_view kFbwAirbusFamilyTokens[] = {"a32nx", "a320", "a-320", "a20n", "neo"};
constexpr std::string_view kPmdgMakerTokens[] = {"pmdg", "precision manuals"};
constexpr std::string_view kB737Tokens[] = {"737", "b737", "b-737", "b738", "b739", "b736", "73x", "b37"};
// The bare number is enough in a title, but the designator list below asks for the B prefix. A
// model of "737-800" matches only the title list, whereas an ICAO type of "b738" matches the
// designators.
constexpr std::string_view kB737TitleTokens[] = {"737", "b737", "b-737", "73x"};
constexpr std::string_view kB737DesignatorTokens[] = {"b737", "b-737", "b738", "b739", "b736", "b37"};
constexpr std::string_view kB777Tokens[] = {"777", "b777", "b-777", "b77", "b77w", "b77l"};
constexpr std::string_view kB777TitleTokens[] = {"777", "b777", "b-777", "77w", "777-300"};
constexpr std::string_view kB777DesignatorTokens[] = {"b777", "b-777", "b77", "b77w", "b77l"};
// Used as a veto: one of these anywhere in the identity rules out the A350-900 family, even when
// an A359 token is there too.
constexpr std::string_view kA35kTokens[] = {"a35k", "a350-1000", "a350 1000", "a3501000"};
constexpr std::string_view kA359Tokens[] = {"a359", "a350-900", "a350 900", "a350900"};
constexpr std::string_view kFenixIdentityTokens[] = {"fenix", "fenixsim"};
constexpr std::string_view kFenixAirbusFamilyTokens[] = {"a319", "a-319", "a320", "a-320",
                                                         "a321", "a-321", "a20n", "a21n"};
constexpr std::string_view kFslabsTokens[] = {"fslabs", "flight sim labs", "flightsimlabs"};
constexpr std::string_view kA321Tokens[] = {"a321", "a21n", "a321neo", "a321-2"};
constexpr std::string_view kA321TitleTokens[] = {"a321"};

// True when one token occurs somewhere in the text. Empty text never matches, so an aircraft that
// publishes no identity cannot fall into a family.
[[nodiscard]] bool has_any(std::string_view text, Tokens tokens) noexcept {
  if (text.empty()) return false;
  return std::any_of(tokens.begin(), tokens.end(),
                     [text](std::string_view token) { return text.find(token) != std::string_view::npos; });
}

// The non-empty fields joined with one blank, in the order given.
[[nodiscard]] std::string join_fields(std::initializer_list<const std::string*> fields) {
  // The blank between fields keeps a token from arising across a border: a field ending in "a3"
  // followed by one starting with "20" must not read as "a320". Empty fields add no blank.
  std::string out;
  for (const std::string* field : fields) {
    if (field->empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += *field;
  }
  return out;
}

// An alias that is present but normalises to nothing (null, false, 0, blanks) does not end the
// search; the next alias gets its turn. The result is empty when none has a usable text.
[[nodiscard]] std::string pick(const PacketLookup& get, std::span<const PacketKey> aliases) {
  for (const PacketKey& alias : aliases) {
    std::string text = normalize_identity_hint(get.get(alias));
    if (!text.empty()) return text;
  }
  return {};
}

// Case-insensitive test of an ASCII upper-case literal against upper(s); non-ASCII text
// goes through the full mapping since one code point can upper-case to several.
[[nodiscard]] bool upper_starts_with(std::string_view s, std::string_view upper_literal) {
  if (!overlay_text::is_ascii(s)) return text::starts_with(text::to_upper(s), upper_literal);
  return s.size() >= upper_literal.size() && text::ascii_upper(s.substr(0, upper_literal.size())) == upper_literal;
}

// ---------------------------------------------------------------------------------------
// Transponder

struct RuntimeSwitchSource {
  // A row applies when this flag is set and one of its keys is in the packet. Flags made by
  // family_flags name at most one family, so at most one row can then apply and the order of the
  // table does not matter.
  bool MSFSFamilyFlags::*flag;
  std::span<const PacketKey> keys;
  std::optional<std::string_view> (*decode)(const Json*);
  std::string_view family_key;
  // Reason stored when decode understands the value. The next member is stored when the key is
  // present but the value is not in the decoder's table.
  std::string_view decided_reason;
  std::string_view unconfirmed_reason;
};

// This list and the next are only tested for presence: they set raw_present in the FSLabs record,
// and their values are never decoded.
constexpr PacketKey kFslabsXpdrSelectorKeys[] = {"VC_PED_ATCXPDR_1_2_SWITCH", "FSLABS_A321_XPDR_1_2_SWITCH",
                                                 "fslabs_a321_xpdr_1_2_switch", "L:VC_PED_ATCXPDR_1_2_Switch"};
constexpr PacketKey kFslabsXpdrAltKeys[] = {"VC_PED_ATCXPDR_ALT_RPTG_SWITCH", "FSLABS_A321_XPDR_ALT_RPTG_SWITCH",
                                            "fslabs_a321_xpdr_alt_rptg_switch", "L:VC_PED_ATCXPDR_ALT_RPTG_Switch"};
constexpr PacketKey kPmdg737Switch8001Keys[] = {"SWITCH_8001_73X", "switch_8001_73X", "L:switch_8001_73X"};
constexpr PacketKey kPmdg777Switch749Keys[] = {"SWITCH_749_A", "switch_749_a", "L:switch_749_a"};
constexpr PacketKey kFenixXpdrModeKeys[] = {"S_XPDR_MODE", "L:S_XPDR_MODE"};
constexpr PacketKey kFenixXpdrOperationKeys[] = {"S_XPDR_OPERATION", "L:S_XPDR_OPERATION"};
constexpr PacketKey kFenixXpdrAltReportingKeys[] = {"S_XPDR_ALTREPORTING", "L:S_XPDR_ALTREPORTING"};
constexpr PacketKey kPmdgSdkXpdrKeys[] = {"XPDR_ModeSel", "L:XPDR_ModeSel", "xpdr_modesel"};
// Read one by one: every alias counts, for the conflict and corroboration checks.
constexpr PacketKey kGenericXpdrKeys[] = {"transponder_mode", "xpdr_mode", "transponder", "xpdr", "tcas_mode"};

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
  // The text "nan" parses to no transponder state, so resolve_transponder_mode ends with
  // "non_evaluable" instead of treating the alias as missing.
  if (value != nullptr && value->is_number_float() && !std::isfinite(value->get<double>())) {
    return pyfloat::repr(value->get<double>());
  }
  return msfs_values::to_text(value);
}

// Takes the record as the tracker returned it, not the state the caller proposed in its Grading,
// together with the decoded text.
[[nodiscard]] std::optional<std::string> acting_mode(const SwitchResolution& stored, std::string_view mode_text) {
  return to_optional_mode(stored, "TA/RA", mode_text);
}

// ---------------------------------------------------------------------------------------
// Override tables

struct BoolOverrideRow {
  // The record is stored under this name while the value goes through sample_attr, so both must
  // name the same sample field. Otherwise the diagnostics would explain a different switch from
  // the one that changed.
  std::string_view signal;
  FlagMember sample_attr;
  std::span<const PacketKey> raw_aliases;
  std::optional<bool> (*decoder)(const Json*);
  std::string_view reason_base;
  std::string_view unconfirmed_reason;  // reason_base + "_unconfirmed_value"
};

constexpr PacketKey kIniBeaconKeys[] = {"INI_LIGHTS_BEACON", "ini_lights_beacon", "L:INI_LIGHTS_BEACON"};
constexpr PacketKey kIniNoseKeys[] = {"INI_LIGHTS_NOSE", "ini_lights_nose", "L:INI_LIGHTS_NOSE"};
constexpr PacketKey kIniLandingKeys[] = {"INI_LIGHTS_LANDING", "ini_lights_landing", "L:INI_LIGHTS_LANDING"};
constexpr PacketKey kIniStrobeKeys[] = {"INI_LIGHTS_STROBE", "ini_lights_strobe", "L:INI_LIGHTS_STROBE"};
constexpr PacketKey kIniSeatbeltKeys[] = {"INI_SEATBELTS_SWITCH", "ini_seatbelts_switch", "L:INI_SEATBELTS_SWITCH"};
constexpr PacketKey kIniNoSmokingKeys[] = {"INI_NO_SMOKING_SWITCH", "ini_no_smoking_switch", "L:INI_NO_SMOKING_SWITCH"};
constexpr PacketKey kIniNoMobileKeys[] = {"INI_SIGNS_NO_MOBILE", "ini_signs_no_mobile", "L:INI_SIGNS_NO_MOBILE"};

// The decoders differ in polarity, so they cannot be swapped. For the beacon and landing lights 1
// is on and 0 is off; for nose, strobe and the signs 0 and 1 are both on and 2 is off. A raw 0
// thus means off in the first group and on in the second.
const BoolOverrideRow kInibuildsRows[] = {
    {"beacon_on", &core::TelemetrySample::beacon_on, kIniBeaconKeys, &decode_inibuilds_a359_binary_light,
     "inibuilds_a359_runtime_ini_lights_beacon", "inibuilds_a359_runtime_ini_lights_beacon_unconfirmed_value"},
    {"taxi_lights_on", &core::TelemetrySample::taxi_lights_on, kIniNoseKeys, &decode_inibuilds_a359_taxi_nose,
     "inibuilds_a359_runtime_ini_lights_nose", "inibuilds_a359_runtime_ini_lights_nose_unconfirmed_value"},
    {"landing_lights_on", &core::TelemetrySample::landing_lights_on, kIniLandingKeys,
     &decode_inibuilds_a359_binary_light, "inibuilds_a359_runtime_ini_lights_landing",
     "inibuilds_a359_runtime_ini_lights_landing_unconfirmed_value"},
    {"strobe_on", &core::TelemetrySample::strobe_on, kIniStrobeKeys, &decode_inibuilds_a359_strobe,
     "inibuilds_a359_runtime_ini_lights_strobe", "inibuilds_a359_runtime_ini_lights_strobe_unconfirmed_value"},
    {"seatbelt_on", &core::TelemetrySample::seatbelt_on, kIniSeatbeltKeys, &decode_inibuilds_a359_signs_selector,
     "inibuilds_a359_runtime_ini_seatbelts_switch", "inibuilds_a359_runtime_ini_seatbelts_switch_unconfirmed_value"},
    {"no_smoking_on", &core::TelemetrySample::no_smoking_on, kIniNoSmokingKeys, &decode_inibuilds_a359_signs_selector,
     "inibuilds_a359_runtime_ini_no_smoking_switch", "inibuilds_a359_runtime_ini_no_smoking_switch_unconfirmed_value"},
    {"ped_on", &core::TelemetrySample::ped_on, kIniNoMobileKeys, &decode_inibuilds_a359_signs_selector,
     "inibuilds_a359_runtime_ini_signs_no_mobile", "inibuilds_a359_runtime_ini_signs_no_mobile_unconfirmed_value"},
};

// A switch whose raw variable is known but whose values are not. There is no decoder: the presence
// of one alias is enough to withdraw the sample field and record the reason.
struct UnknownOverrideRow {
  std::string_view signal;
  FlagMember sample_attr;
  std::span<const PacketKey> raw_aliases;
  std::string_view reason;
};

constexpr PacketKey kFslSeatbeltKeys[] = {"VC_OVHD_SIGNS_SEATBELTS_SWITCH", "FSLABS_A321_SIGNS_SEATBELTS_SWITCH",
                                          "fslabs_a321_signs_seatbelts_switch", "L:VC_OVHD_SIGNS_SeatBelts_Switch"};
constexpr PacketKey kFslNoSmokingKeys[] = {"VC_OVHD_SIGNS_NOSMOKING_SWITCH", "FSLABS_A321_SIGNS_NO_SMOKING_SWITCH",
                                           "fslabs_a321_signs_no_smoking_switch", "L:VC_OVHD_SIGNS_NoSmoking_Switch"};
// Left and right switches share one list, so either of them being present withdraws the single
// landing light field.
constexpr PacketKey kFslLandingKeys[] = {"VC_OVHD_EXTLT_LAND_L_SWITCH", "VC_OVHD_EXTLT_LAND_R_SWITCH",
                                         "L:VC_OVHD_EXTLT_Land_L_Switch", "L:VC_OVHD_EXTLT_Land_R_Switch"};
constexpr PacketKey kFslNoseKeys[] = {"VC_OVHD_EXTLT_NOSE_SWITCH", "L:VC_OVHD_EXTLT_Nose_Switch"};
constexpr PacketKey kFslStrobeKeys[] = {"VC_OVHD_EXTLT_STROBE_SWITCH", "L:VC_OVHD_EXTLT_Strobe_Switch"};
constexpr PacketKey kFslBeaconKeys[] = {"VC_OVHD_EXTLT_BEACON_SWITCH", "L:VC_OVHD_EXTLT_Beacon_Switch"};

const UnknownOverrideRow kFslabsRows[] = {
    {"seatbelt_on", &core::TelemetrySample::seatbelt_on, kFslSeatbeltKeys,
     "fslabs_a321_runtime_seatbelts_value_table_unconfirmed"},
    {"no_smoking_on", &core::TelemetrySample::no_smoking_on, kFslNoSmokingKeys,
     "fslabs_a321_runtime_no_smoking_value_table_unconfirmed"},
    {"landing_lights_on", &core::TelemetrySample::landing_lights_on, kFslLandingKeys,
     "fslabs_a321_runtime_landing_light_value_table_unconfirmed"},
    {"taxi_lights_on", &core::TelemetrySample::taxi_lights_on, kFslNoseKeys,
     "fslabs_a321_runtime_nose_light_value_table_unconfirmed"},
    {"strobe_on", &core::TelemetrySample::strobe_on, kFslStrobeKeys,
     "fslabs_a321_runtime_strobe_value_table_unconfirmed"},
    {"beacon_on", &core::TelemetrySample::beacon_on, kFslBeaconKeys,
     "fslabs_a321_runtime_beacon_value_table_unconfirmed"},
};

constexpr std::string_view kFslabsNote = "FSLabs A321 selector value table not runtime-confirmed yet.";

// ---------------------------------------------------------------------------------------
// PMDG 777 transport

constexpr std::string_view kIdentityNotFresh = "identity_not_fresh";
// This word and "current_generation" let the per-field checks go on, while "identity_not_fresh"
// and "generation_mismatch" end them. These words are also copied into the evidence as freshness
// and compared by value, so a changed spelling reaches the published data.
constexpr std::string_view kCurrentPacket = "current_packet";
constexpr std::string_view kGenerationMismatch = "generation_mismatch";
constexpr std::string_view kCurrentGeneration = "current_generation";
constexpr std::string_view kStale = "stale";
constexpr std::string_view kFresh = "fresh";
constexpr std::string_view kMissing = "missing";
constexpr std::string_view kInvalid = "invalid";

constexpr std::string_view kGearHandleKey = "GEAR HANDLE POSITION";
// Compared with folded_text output, so the entries must be in case-folded form.
constexpr std::string_view kIdentityRefreshStates[] = {"loading", "pending", "refresh_pending", "invalidated"};
// Each of these that is present must equal aircraft_identity_generation; an absent or null one is
// skipped.
constexpr std::string_view kIdentityGenerationPeers[] = {
    "aircraft_identity_source_generation", "connector_adapter_hint_generation", "runtime_adapter_hint_generation"};
// Left is a key of the field's freshness record, right is the packet key it must equal. Two record
// keys are held against the same connector generation.
constexpr std::pair<std::string_view, std::string_view> kRecordGenerationPairs[] = {
    {"source_generation", "connector_source_generation"},
    {"subscription_generation", "connector_source_generation"},
    {"aircraft_identity_generation", "aircraft_identity_generation"},
    {"profile_generation", "runtime_adapter_hint_generation"},
};
constexpr double kGearPercentMax = 100.0;
constexpr double kGearSpreadLimit = 0.1;  // ratio; a wider spread between legs is a disagreement
constexpr std::string_view kProfile777 = "pmdg777";

// Only a text can read as a refresh state or a stale freshness word; other kinds never do.
[[nodiscard]] std::string folded_text(const Json* value) {
  // The empty result for null, numbers and other kinds equals no refresh state and does not start
  // with "stale", so such values have no effect. The text " Pending " becomes "pending".
  if (value == nullptr || !value->is_string()) return {};
  return overlay_text::casefold(overlay_text::strip_view(value->get_ref<const std::string&>()));
}

// a.lower() == lower_b for ASCII `a`, without building the lower-case text.
[[nodiscard]] bool ascii_lower_equals(std::string_view a, std::string_view lower_b) noexcept {
  // The second argument must already be lower case; only the first is folded, byte by byte, which
  // keeps the scan of a large map free of allocations.
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != lower_b[i]) return false;
  }
  return true;
}

// The packet value of a connector key: exactly in `raw`, else its lower-cased form in
// `lowered`; nullptr when absent from both. A present null is returned.
[[nodiscard]] const Json* find_transported(const Json& raw, const Json& lowered, std::string_view key) {
  // A null found in raw ends the search and hides a value in lowered. For "GEAR HANDLE POSITION"
  // the second lookup uses "gear handle position".
  if (const Json* value = find_entry(raw, key)) return value;
  return find_entry(lowered, overlay_text::casefold(key));
}

[[nodiscard]] Json optional_json(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }
[[nodiscard]] Json optional_json(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }
[[nodiscard]] Json optional_json(const std::optional<std::string_view>& value) {
  return value ? Json(std::string(*value)) : Json(nullptr);
}
// Returns a copy, so the evidence does not depend on the packet staying alive.
[[nodiscard]] Json raw_json(const Json* value) { return value == nullptr ? Json(nullptr) : *value; }

// The ten leading keys of an evidence record, in their fixed order.
[[nodiscard]] Json evidence_record(std::optional<std::string_view> selected_source, std::string_view source_kind,
                                   std::string_view support, std::string_view confidence, std::string_view freshness,
                                   std::string_view reason, bool conflict, Json raw_candidates) {
  // Takes the candidates by value and moves them in, so a caller hands over a list of its own.
  // Further keys, such as gear_index, are added by the caller afterwards. The source is null when
  // nothing was selected.
  Json record = Json::object();
  record["selected_source"] = optional_json(selected_source);
  record["source_kind"] = std::string(source_kind);
  record["support"] = std::string(support);
  record["confidence"] = std::string(confidence);
  record["freshness"] = std::string(freshness);
  record["reason"] = std::string(reason);
  record["fallback"] = nullptr;
  record["conflict"] = conflict;
  record["raw_candidates"] = std::move(raw_candidates);
  record["profile"] = std::string(kProfile777);
  return record;
}

}  // namespace

// =======================================================================================
// Family hint and flags

std::string normalize_identity_hint(const Json* value) {
  // Works in two stages. The JSON value first becomes text, with null, false, zero and empty
  // containers giving an empty result as in a Python truth test. The text is then stripped, its
  // blanks are collapsed, localisation wrappers are removed and it is lower-cased. An empty result
  // tells pick to try the next alias.
  if (value == nullptr) return {};
  std::string text;
  switch (value->type()) {
    case Json::value_t::boolean:
      if (!value->get<bool>()) return {};
      text = "true";
      break;
    case Json::value_t::number_integer:
      if (value->get<std::int64_t>() == 0) return {};
      // A number is a usable name: the integer 737 becomes "737", which the family tokens then
      // find.
      text = std::to_string(value->get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      if (value->get<std::uint64_t>() == 0) return {};
      text = std::to_string(value->get<std::uint64_t>());
      break;
    case Json::value_t::number_float: {
      const double x = value->get<double>();
      if (x == 0.0 || !std::isfinite(x)) return {};  // a non-finite number names no aircraft
      text = pyfloat::repr(x);
      break;
    }
    case Json::value_t::string:
      text = value->get_ref<const std::string&>();
      break;
    case Json::value_t::array:
    case Json::value_t::object:
      // A non-empty list or object is rendered as Python would print it, so a token inside it can
      // still be found.
      if (value->empty()) return {};
      text = pyfloat::py_str(*value);
      break;
    default:
      return {};
  }

  // Only blanks and tabs collapse; other white space inside the text stays.
  std::string collapsed;
  collapsed.reserve(text.size());
  {
    const std::string_view trimmed = overlay_text::strip_view(text);
    bool pending_blank = false;
    for (const char c : trimmed) {
      // A run of blanks and tabs only sets a flag, and one blank is written when the next
      // character arrives. "Fenix \t A320" becomes "Fenix A320", and no blank is written at the
      // end.
      if (c == ' ' || c == '\t') {
        pending_blank = !collapsed.empty();
        continue;
      }
      if (pending_blank) collapsed.push_back(' ');
      pending_blank = false;
      collapsed.push_back(c);
    }
  }
  std::string_view current = overlay_text::strip_view(collapsed);
  if (current.empty()) return {};

  // "ATCCOM.AC_MODEL_A320.0.text": an ATC localisation id with the readable text behind it.
  if (upper_starts_with(current, "ATCCOM.")) {
    // "ATCCOM.X.0.text Fenix A320" is cut to "Fenix A320". An id with no blank has no text behind
    // it, so it goes on whole to the suffix step.
    if (const auto blank = current.find(' '); blank != std::string_view::npos) {
      const std::string_view rest = overlay_text::strip_view(current.substr(blank + 1));
      if (!rest.empty()) current = rest;
    }
  }
  // The readable text of a ".0.TEXT" resource name is what stands before the suffix.
  constexpr std::string_view kTextSuffix = ".0.TEXT";
  if (overlay_text::is_ascii(current)) {
    // The length test comes first because the subtraction would wrap round on a shorter text.
    // "ATCCOM.AC_MODEL_A320.0.text" becomes "atccom.ac_model_a320", in which "a320" can still be
    // found. A text that is nothing but the suffix has an empty head and is kept as it is.
    if (current.size() >= kTextSuffix.size() &&
        text::ascii_upper(current.substr(current.size() - kTextSuffix.size())) == kTextSuffix) {
      const std::string_view head = overlay_text::strip_view(current.substr(0, current.size() - kTextSuffix.size()));
      if (!head.empty()) return text::ascii_lower(head);
    }
    return text::ascii_lower(current);
  }
  // Outside ASCII the upper-case form may differ in length, so cut it from that form.
  const std::string upper = text::to_upper(current);
  // Cutting the original by the suffix length measured on the upper-case form could hit the wrong
  // place, since "ß" becomes "SS". The head therefore comes from the upper-case text and is
  // lowered again, which can leave "ss" where the input had "ß".
  if (text::ends_with(upper, kTextSuffix)) {
    const std::string_view head =
        overlay_text::strip_view(std::string_view(upper).substr(0, upper.size() - kTextSuffix.size()));
    if (!head.empty()) return text::to_lower(head);
  }
  return text::to_lower(current);
}

// Returns the first family whose test passes, so the order of the tests settles identities that
// fit several. The tests join different fields, because a maker name and a type designator are
// believed in different places. An argument that is not an object is read as empty, which ends in
// "unknown". The views returned are string literals.
std::string_view detect_runtime_aircraft_family_hint(const Json& raw, const Json& lowered) {
  const Json& empty = overlay_blocks::empty_mapping();
  const PacketLookup get(raw.is_object() ? raw : empty, lowered.is_object() ? lowered : empty);

  const std::string title = pick(get, kTitleAliases);
  const std::string model = pick(get, kModelAliases);
  const std::string package = pick(get, kPackageAliases);
  const std::string publisher = pick(get, kPublisherAliases);
  const std::string icao = pick(get, kIcaoAliases);
  const std::string aircraft_type = pick(get, kTypeAliases);

  // Fields are lower case already; lowering again is the identity.
  const std::string combined_lower = join_fields({&title, &model, &package, &publisher, &icao, &aircraft_type});
  const std::string fbw_identity_text = join_fields({&title, &model, &package, &publisher});
  const std::string fbw_family_text = join_fields({&title, &model, &package, &icao, &aircraft_type});

  // The maker must show in title, model, package or publisher, and the type in title, model,
  // package, ICAO or type. The token "a32nx" is in both lists, so a package named "a32nx" passes
  // alone.
  if (has_any(fbw_identity_text, kFbwIdentityTokens) && has_any(fbw_family_text, kFbwAirbusFamilyTokens)) {
    return "fbw_a32nx";
  }
  // The maker's name widens what is accepted. With it, a 737 or 777 token in any field will do;
  // without it, the title and the designator fields must each carry a token of their own list. The
  // 737 is tested first, so an identity naming both types resolves to the 737.
  const bool pmdg_maker = has_any(combined_lower, kPmdgMakerTokens);
  const std::string designator_text = join_fields({&model, &icao, &aircraft_type});
  if (pmdg_maker && has_any(combined_lower, kB737Tokens)) return "pmdg737";
  if (has_any(title, kB737TitleTokens) && has_any(designator_text, kB737DesignatorTokens)) return "pmdg737";
  if (pmdg_maker && has_any(combined_lower, kB777Tokens)) return "pmdg777";
  if (has_any(title, kB777TitleTokens) && has_any(designator_text, kB777DesignatorTokens)) return "pmdg777";
  // Both joined texts contain the model, so "a359" in the model alone is enough. A title of
  // "a350-900" also needs a matching model or ICAO type.
  if (!has_any(combined_lower, kA35kTokens) && has_any(join_fields({&model, &title}), kA359Tokens) &&
      has_any(join_fields({&model, &icao}), kA359Tokens)) {
    return "inibuilds_a359";
  }
  // The Fenix identity and family texts are those of FlyByWire.
  if (has_any(fbw_identity_text, kFenixIdentityTokens) && has_any(fbw_family_text, kFenixAirbusFamilyTokens)) {
    return "fenix";
  }
  // Only title and model may name this maker; the package and publisher are not consulted. The
  // A321 may then come from the model, the ICAO type or the title.
  if (has_any(join_fields({&title, &model}), kFslabsTokens) &&
      (has_any(join_fields({&model, &icao}), kA321Tokens) || has_any(title, kA321TitleTokens))) {
    return "fslabs_a321";
  }
  // This word equals no family key, so family_flags sets nothing for it.
  return "unknown";
}

// An explicit profile decides alone: "pmdg737" with the hint "fenix" sets only the 737 flag. The
// hint counts under "default" only; an empty name is not treated as generic here. The hint
// "fbw_a32nx" has no flag.
MSFSFamilyFlags family_flags(std::string_view active_profile_name, std::string_view runtime_family_hint) noexcept {
  const bool generic = active_profile_name == kDefaultProfile;
  const auto active = [&](std::string_view family_key) {
    return active_profile_name == family_key || (generic && runtime_family_hint == family_key);
  };
  return MSFSFamilyFlags{
      .pmdg737_family_active = active("pmdg737"),
      .pmdg777_family_active = active("pmdg777"),
      .fenix_profile_active = active("fenix"),
      .inibuilds_a359_profile_active = active("inibuilds_a359"),
      .fslabs_a321_profile_active = active("fslabs_a321"),
  };
}

// =======================================================================================
// Transponder

std::optional<std::string_view> decode_pmdg737_runtime_xpdr_switch_8001(const Json* raw_value) {
  // A missing or unreadable value becomes -1, which falls into the default case like a position
  // between the detents, such as 15. The caller treats that empty result as unconfirmed, not as
  // standby.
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

std::optional<std::string_view> decode_pmdg777_runtime_xpdr_switch_749(const Json* raw_value) {
  // Not interchangeable with the 737 table, although both count in tens: 10 is OFF here and XPNDR
  // there, and 30 is TA ONLY here but TA/RA there.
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

std::optional<std::string_view> decode_fenix_xpdr_operation(const Json* raw_value) {
  // None of these texts is "TA/RA", so a result that rests on the operation selector alone is
  // stored as OFF.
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

std::optional<std::string> decode_fenix_xpdr_alt_reporting(const Json* raw_value) {
  const auto number = to_int(raw_value);
  // The sense is reversed: 0 is ON and 1 is OFF. Another number keeps its value, for instance
  // "RAW_7", because this text only goes into a note for the diagnostics.
  if (!number) return std::nullopt;
  if (*number == 0) return std::string("ON");
  if (*number == 1) return std::string("OFF");
  return "RAW_" + std::to_string(*number);
}

std::optional<std::string_view> decode_pmdg_xpdr_mode(const Json* raw_value, std::string_view profile_name) {
  // The same number can be valid for one aircraft only: 2 and 3 decode on the 777 but give nothing
  // on the 737. Other profiles have no table. After an empty result the caller goes on to the
  // generic keys.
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

std::optional<TransponderState> transponder_state(std::string_view raw_mode) {
  // Separators are removed before the comparison, so "TA / RA", "ta-ra" and "TA_RA" all become
  // "tara". The whole token must then be in a list, since a substring test would find "ta" inside
  // "tara".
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
  // These modes are OFF for the TA/RA signal but keep their own text, upper-cased with its
  // separators: "mode-c" gives the mode "MODE-C".
  if (listed(kOtherModes)) return TransponderState{SwitchState::OFF, text::to_upper(trimmed)};
  return std::nullopt;
}

// Works down from the strictest rule: families without a usable source, then a runtime selector,
// then the overlay of the named profile, then the generic aliases. Each path stores exactly one
// record under the transponder signal before it returns, so the diagnostics explain an empty
// result too.
std::optional<std::string> resolve_transponder_mode(const PacketLookup& get, std::string_view profile_name_in,
                                                    MSFSSwitchDiagnostics& diagnostics, const Json& context,
                                                    const MSFSFamilyFlags& flags, SwitchHealthTracker& switch_health) {
  const std::string_view profile_name = profile_name_in.empty() ? kDefaultProfile : profile_name_in;
  const auto store = [&](const Grading& g) -> const SwitchResolution& {
    return assess_and_store(diagnostics, switch_health, context, g);
  };
  Grading g{.profile_key = profile_name, .signal = kTransponderSignal, .source = "unknown", .support = "supported"};

  // The FSLabs A321 TCAS source is not verified: never trusted, present or not.
  if (flags.fslabs_a321_profile_active) {
    g.profile_key = family_profile_key(profile_name, "fslabs_a321");
    g.support = "unsupported";
    g.raw_present = get.get(kFslabsXpdrSelectorKeys) != nullptr || get.get(kFslabsXpdrAltKeys) != nullptr;
    g.reason = "fslabs_a321_runtime_xpdr_tcas_source_unverified";
    (void)store(g);
    return std::nullopt;
  }
  // The packet is not searched here, so the record does not claim that a raw value was present.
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
    // A selector that is absent lets the later steps have their turn. One that is present ends the
    // search either way, so a generic value cannot cover an unknown selector position.
    if (value == nullptr) continue;
    g.profile_key = family_profile_key(profile_name, source.family_key);
    g.raw_present = true;
    const auto mode = source.decode(value);
    if (!mode) {
      g.reason = source.unconfirmed_reason;
      (void)store(g);
      return std::nullopt;
    }
    // The signal asks only whether TA/RA is active. A raw 20 on the 737 is thus stored as OFF,
    // while the text "TA ONLY" still goes on to acting_mode.
    g.state = *mode == "TA/RA" ? SwitchState::ON : SwitchState::OFF;
    g.source = "overlay";
    g.reason = source.decided_reason;
    return acting_mode(store(g), *mode);
  }

  if (profile_name == "fenix") {
    // With the Fenix flag set, a present mode selector has already been settled by the loop above,
    // so the operation selector then decides. If neither decodes, the generic aliases are tried.
    const auto mode = decode_fenix_xpdr_mode(get.get(kFenixXpdrModeKeys));
    const auto operation = decode_fenix_xpdr_operation(get.get(kFenixXpdrOperationKeys));
    if (mode || operation) {
      const auto alt_reporting = decode_fenix_xpdr_alt_reporting(get.get(kFenixXpdrAltReportingKeys));
      const std::string_view mode_text = mode ? *mode : *operation;
      // Declared outside the inner block because g.note is only a view of it and must stay valid
      // until store has run.
      std::string note;
      if (alt_reporting) {
        note =
            "S_XPDR_ALTREPORTING mapping is provisional and needs live confirmation (current=" + *alt_reporting + ").";
      }
      g.state = mode_text == "TA/RA" ? SwitchState::ON : SwitchState::OFF;
      g.source = "overlay";
      g.corroborated = mode.has_value() && operation.has_value();
      g.raw_present = true;
      g.reason = "fenix_overlay_xpdr";
      g.note = note;
      return acting_mode(store(g), mode_text);
    }
  }

  if (profile_name == "pmdg737" || profile_name == "pmdg777") {
    // Unlike a runtime selector, a value that does not decode here stores nothing and falls
    // through to the generic aliases. The test is on the profile name, so a family known only from
    // the hint does not come this way.
    if (const auto mode = decode_pmdg_xpdr_mode(get.get(kPmdgSdkXpdrKeys), profile_name)) {
      g.state = *mode == "TA/RA" ? SwitchState::ON : SwitchState::OFF;
      g.source = "overlay";
      g.raw_present = true;
      g.reason = "pmdg_sdk_xpdr_mode";
      return acting_mode(store(g), *mode);
    }
  }

  bool any_raw_text = false;
  // The first alias that parses, in the order of the key list, supplies the mode text; later ones
  // only vote on the state. "STBY" and "OFF" agree on OFF and yield "STBY", whereas "TA/RA" beside
  // "TA" sets both flags and is a conflict.
  std::optional<TransponderState> first;
  std::size_t parsed_count = 0;
  bool saw_on = false;
  bool saw_off = false;
  for (const PacketKey& key : kGenericXpdrKeys) {
    const auto raw_text = generic_mode_text(get.get(key));
    if (!raw_text) continue;
    any_raw_text = true;
    auto parsed = transponder_state(*raw_text);
    // An alias with unreadable text counts as present, but neither corroborates nor contradicts
    // the others.
    if (!parsed) continue;
    ++parsed_count;
    (parsed->state == SwitchState::ON ? saw_on : saw_off) = true;
    if (!first) first = std::move(parsed);
  }
  if (!any_raw_text) {
    (void)store(g);
    return std::nullopt;
  }
  g.raw_present = true;
  // Tested before the first result is used, so a contradiction yields no mode at all and the order
  // of the keys cannot pick a winner.
  if (saw_on && saw_off) {
    g.reason = "conflicting_sources";
    (void)store(g);
    return std::nullopt;
  }
  if (!first) {
    g.reason = "non_evaluable";
    (void)store(g);
    return std::nullopt;
  }
  g.state = first->state;
  g.source = "generic";
  // Two readable aliases on the same side are enough; the conflict test above has already removed
  // a split vote.
  g.corroborated = parsed_count >= 2;
  return acting_mode(store(g), first->mode);
}

// =======================================================================================
// PMDG 737 gear handle, PMDG 777 taxi light and no-smoking sign

void apply_pmdg737_runtime_gear_handle_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                                const PacketLookup& get, const Json& context,
                                                std::string_view profile_name, bool pmdg737_family_active,
                                                SwitchHealthTracker& switch_health) {
  // Weighs the simulator's handle variable against the add-on's own. A down from either side wins,
  // and an up counts as fully supported only when both agree, so a silent overlay cannot make the
  // gear look raised with confidence.
  if (!pmdg737_family_active) return;
  static constexpr PacketKey kGenericKey = "GEAR HANDLE POSITION";
  // The handle position first, the lever position as fallback: one lookup.
  static constexpr PacketKey kOverlayKeys[] = {"L:PMDG_GEAR_HANDLE_POSITION", "L:PMDG_GEAR_LEVER_POS"};

  const Json* generic_raw = get.get(kGenericKey);
  std::optional<bool> overlay_down_hint;
  // Every reading above 0 means down and 0 or less means up. Without a readable value the hint
  // stays empty, which the branches below treat differently from up.
  if (const auto overlay = to_int(get.get(kOverlayKeys))) overlay_down_hint = *overlay > 0;

  Grading g{.profile_key = family_profile_key(profile_name, "pmdg737"),
            .signal = "gear_down",
            .support = "supported",
            .raw_present = true};
  // Writes the value the branch decided on, whatever the tracker answers. The unreliable-up branch
  // does not use this helper, because there the stored record must decide what is published.
  const auto write = [&](std::optional<bool> value) {
    (void)assess_and_store(diagnostics, switch_health, context, g);
    sample.gear_down = value;
  };

  if (generic_raw == nullptr) {
    // The hint is an optional, so this returns for an up as well as for a missing hint. Without
    // the generic variable only a down is acted on; otherwise neither sample nor diagnostics
    // change.
    if (overlay_down_hint != true) return;
    g.state = SwitchState::ON;
    g.source = "overlay";
    g.reason = "pmdg737_runtime_gear_overlay_only_down";
    write(true);
    return;
  }
  // A generic 1 is taken as down even when the overlay says up. A value other than 0 and 1, or an
  // unreadable one, ends in the last branch and clears the field.
  const auto generic = to_int(generic_raw);
  if (generic == 1) {
    g.state = SwitchState::ON;
    g.source = "generic";
    g.reason = "pmdg737_runtime_gear_handle_position";
    write(true);
  } else if (generic == 0 && overlay_down_hint == true) {
    // A down indication from the add-on wins over a generic up.
    g.state = SwitchState::ON;
    g.source = "overlay";
    g.reason = "pmdg737_runtime_gear_overlay_conflict_prefers_down";
    write(true);
  } else if (generic == 0 && overlay_down_hint == false) {
    g.state = SwitchState::OFF;
    g.source = "generic";
    g.corroborated = true;
    g.reason = "pmdg737_runtime_gear_handle_position_overlay_agrees_up";
    write(false);
  } else if (generic == 0) {
    // The generic variable reads 0 on a PMDG 737 that has not published its own handle
    // yet, so an up without the add-on's agreement is no confirmed up.
    g.state = SwitchState::OFF;
    g.source = "generic";
    g.support = "unreliable";
    g.reason = "pmdg737_runtime_unreliable_generic_gear_overlay_missing";
    g.note = "Generic GEAR HANDLE POSITION=0 downgraded because PMDG gear overlay is missing/unconfirmed.";
    g.heuristic = true;
    // The published value comes from the graded record, so the "unreliable" support and the
    // heuristic mark can take effect; write(false) would publish the up regardless.
    sample.gear_down = to_optional_bool(assess_and_store(diagnostics, switch_health, context, g));
  } else {
    g.source = "unknown";
    g.reason = "pmdg737_runtime_gear_handle_position_unconfirmed_value";
    write(std::nullopt);
  }
}

void apply_pmdg777_runtime_taxi_light_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                               const PacketLookup& get, const Json& context,
                                               std::string_view profile_name, bool pmdg777_family_active,
                                               SwitchHealthTracker& switch_health) {
  // For an active family this replaces the taxi light field on every call: with the decoded
  // position, or with nothing when the switch is missing or reads something other than 0 or 1.
  if (!pmdg777_family_active) return;
  static constexpr PacketKey kTaxiKey = "LTS_Taxi_Sw_ON";
  Grading g{.profile_key = family_profile_key(profile_name, "pmdg777"),
            .signal = "taxi_lights_on",
            .source = "unknown",
            .support = "supported"};
  std::optional<bool> value;
  const Json* raw_value = get.get(kTaxiKey);
  if (raw_value == nullptr) {
    // Unlike the other overrides, a missing switch withdraws the generic value.
    g.reason = "pmdg777_runtime_taxi_light_missing";
  } else {
    g.raw_present = true;
    const auto position = to_int(raw_value);
    if (position == 1 || position == 0) {
      value = position == 1;
      g.state = state_of(*value);
      g.source = "overlay";
      g.reason = "pmdg777_runtime_lts_taxi_sw_on";
    } else {
      g.reason = "pmdg777_runtime_lts_taxi_sw_on_unconfirmed_value";
    }
  }
  (void)assess_and_store(diagnostics, switch_health, context, g);
  sample.taxi_lights_on = value;
}

// Both 50 and 100 count as on and 0 as off. Any other position, such as 25, has no meaning here
// and yields nothing.
std::optional<bool> decode_pmdg777_runtime_no_smoking_switch_29(const Json* raw_value) {
  const auto position = to_int(raw_value);
  if (position == 0) return false;
  if (position == 50 || position == 100) return true;
  return std::nullopt;
}

void apply_pmdg777_runtime_no_smoking_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                               const PacketLookup& get, const Json& context,
                                               std::string_view profile_name, bool pmdg777_family_active,
                                               SwitchHealthTracker& switch_health) {
  if (!pmdg777_family_active) return;
  static constexpr PacketKey kKeys[] = {"SWITCH_29_A", "switch_29_a", "L:switch_29_a"};
  const Json* raw_value = get.get(kKeys);
  // Absent and unreadable are different cases: without the switch the sample keeps the value it
  // had, while a present value that does not decode clears it below. The grading starts with the
  // unconfirmed reason, which a successful decode replaces.
  if (raw_value == nullptr) return;
  Grading g{.profile_key = family_profile_key(profile_name, "pmdg777"),
            .signal = "no_smoking_on",
            .source = "unknown",
            .support = "supported",
            .raw_present = true,
            .reason = "pmdg777_runtime_switch_29_unconfirmed_value"};
  const auto decoded = decode_pmdg777_runtime_no_smoking_switch_29(raw_value);
  if (decoded) {
    g.state = state_of(*decoded);
    g.source = "overlay";
    g.reason = "pmdg777_runtime_switch_29";
  }
  const SwitchResolution& stored = assess_and_store(diagnostics, switch_health, context, g);
  // A decoded position is published by way of the stored record, so the tracker's grading is taken
  // into account. The no-smoking and iniBuilds overrides share this pattern.
  sample.no_smoking_on = decoded ? to_optional_bool(stored) : std::nullopt;
}

// =======================================================================================
// Fenix, iniBuilds A350, FSLabs A321

std::optional<bool> decode_fenix_runtime_no_smoking(const Json* raw_value) {
  // Position 1 yields nothing, just like an unknown number; the caller reads the value again to
  // tell the two apart in the reason.
  const auto position = to_int(raw_value);
  if (position == 2) return true;
  if (position == 0) return false;
  return std::nullopt;
}

std::optional<bool> decode_inibuilds_a359_strobe(const Json* raw_value) {
  // The lower positions are the lit ones: 0 and 1 give on and 2 gives off. The nose light and sign
  // decoders forward to this function, so a change here alters them as well.
  const auto position = to_int(raw_value);
  if (position == 0 || position == 1) return true;
  if (position == 2) return false;
  return std::nullopt;
}

std::optional<bool> decode_inibuilds_a359_taxi_nose(const Json* raw_value) {
  return decode_inibuilds_a359_strobe(raw_value);
}

std::optional<bool> decode_inibuilds_a359_signs_selector(const Json* raw_value) {
  return decode_inibuilds_a359_strobe(raw_value);
}

std::optional<bool> decode_inibuilds_a359_binary_light(const Json* raw_value) {
  // A JSON boolean is taken as it is; a number must be exactly 0 or 1. A 2, which is off for the
  // strobe, is unknown for these lights.
  if (raw_value != nullptr && raw_value->is_boolean()) return raw_value->get<bool>();
  const auto position = to_int(raw_value);
  if (position == 1) return true;
  if (position == 0) return false;
  return std::nullopt;
}

void apply_fenix_runtime_no_smoking_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                             const PacketLookup& get, const Json& context,
                                             std::string_view profile_name, bool fenix_profile_active,
                                             SwitchHealthTracker& switch_health) {
  if (!fenix_profile_active) return;
  static constexpr PacketKey kKeys[] = {"S_OH_SIGNS_SMOKING", "s_oh_signs_smoking", "L:S_OH_SIGNS_SMOKING"};
  const Json* raw_value = get.get(kKeys);
  // Without the selector nothing is stored and the sample keeps its earlier value.
  if (raw_value == nullptr) return;
  Grading g{.profile_key = family_profile_key(profile_name, "fenix"),
            .signal = "no_smoking_on",
            .source = "unknown",
            .support = "supported",
            .raw_present = true};
  const auto decoded = decode_fenix_runtime_no_smoking(raw_value);
  if (decoded) {
    g.state = state_of(*decoded);
    g.source = "overlay";
    g.reason = "fenix_runtime_smoking_selector";
  } else {
    // AUTO is a real selector position, reported as its own reason rather than on or off.
    g.reason =
        to_int(raw_value) == 1 ? "fenix_runtime_smoking_selector_auto" : "fenix_runtime_smoking_unconfirmed_value";
  }
  const SwitchResolution& stored = assess_and_store(diagnostics, switch_health, context, g);
  sample.no_smoking_on = decoded ? to_optional_bool(stored) : std::nullopt;
}

void apply_inibuilds_a359_runtime_overrides(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                            const PacketLookup& get, const Json& context, std::string_view profile_name,
                                            bool inibuilds_a359_profile_active, SwitchHealthTracker& switch_health) {
  if (!inibuilds_a359_profile_active) return;
  const std::string_view profile_key = family_profile_key(profile_name, "inibuilds_a359");

  // The rows are independent: a missing switch leaves its field alone, and one with an unknown
  // value clears only its own field and stores the row's unconfirmed reason.
  for (const BoolOverrideRow& row : kInibuildsRows) {
    const Json* raw_value = get.get(row.raw_aliases);
    if (raw_value == nullptr) continue;
    Grading g{.profile_key = profile_key,
              .signal = row.signal,
              .source = "unknown",
              .support = "supported",
              .raw_present = true,
              .reason = row.unconfirmed_reason};
    const auto decoded = row.decoder(raw_value);
    if (decoded) {
      g.state = state_of(*decoded);
      g.source = "overlay";
      g.reason = row.reason_base;
    }
    const SwitchResolution& stored = assess_and_store(diagnostics, switch_health, context, g);
    sample.*row.sample_attr = decoded ? to_optional_bool(stored) : std::nullopt;
  }

  (void)assess_and_store(diagnostics, switch_health, context,
                         Grading{.profile_key = profile_key,
                                 .signal = kTransponderSignal,
                                 .source = "forced_unknown",
                                 .support = "unsupported",
                                 .reason = "inibuilds_a359_transponder_unsupported"});
  // Runs whether or not a row matched. The record stored just above is graded like the one
  // resolve_transponder_mode stores for this family, so the signal stays unsupported even when
  // only this function is called.
  sample.transponder_mode = std::nullopt;
}

void apply_fslabs_a321_runtime_overrides(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                         const PacketLookup& get, const Json& context, std::string_view profile_name,
                                         bool fslabs_a321_profile_active, SwitchHealthTracker& switch_health) {
  if (!fslabs_a321_profile_active) return;
  const std::string_view profile_key = family_profile_key(profile_name, "fslabs_a321");
  for (const UnknownOverrideRow& row : kFslabsRows) {
    // The value itself is not looked at. Presence means that the aircraft drives its own switch,
    // so the generic reading is cleared below; without an alias the field stays as it was.
    if (get.get(row.raw_aliases) == nullptr) continue;
    (void)assess_and_store(diagnostics, switch_health, context,
                           Grading{.profile_key = profile_key,
                                   .signal = row.signal,
                                   .source = "unknown",
                                   .support = "supported",
                                   .raw_present = true,
                                   .reason = row.reason,
                                   .note = kFslabsNote});
    sample.*row.sample_attr = std::nullopt;
  }
}

// =======================================================================================
// PMDG 777 transported gear

const Json* mapping_value_casefold(const Json& mapping, std::string_view key) {
  // Among keys that differ only in case, the exact spelling wins; otherwise the first match in the
  // map's order is returned. The pointer refers into mapping.
  if (!mapping.is_object()) return nullptr;
  if (const Json* exact = find_entry(mapping, key)) return exact;
  // Freshness maps can hold hundreds of keys: compare ASCII keys in place, fold only others.
  const std::string folded = overlay_text::casefold(key);
  const bool ascii_key = overlay_text::is_ascii(key);
  for (const auto& [entry_key, value] : mapping.get_ref<const Json::object_t&>()) {
    if (ascii_key && overlay_text::is_ascii(entry_key)) {
      if (ascii_lower_equals(entry_key, folded)) return &value;
      continue;
    }
    // Reached when either key has non-ASCII text. A non-ASCII entry can still equal an ASCII key
    // after folding, for example the Kelvin sign folds to "k", so it cannot simply be skipped.
    if (overlay_text::casefold(entry_key) == folded) return &value;
  }
  return nullptr;
}

std::optional<std::int64_t> nonnegative_generation(const Json* value) {
  // Only whole numbers from zero up count: 5.0 gives 5, while 5.5 and -1 give nothing. The callers
  // treat an empty result for a present value as a mismatch, not as absence.
  const auto number = to_float(value);  // NaN and infinities are already unset here
  if (!number || *number < 0.0 || std::trunc(*number) != *number) return std::nullopt;
  // 2^63 and beyond has no int64 form; such a "generation" matches nothing.
  if (*number >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(*number);
}

// Judges the packet as a whole. A refresh in progress is tested first, so matching numbers cannot
// hide it. A packet without an identity generation has nothing to compare and counts as current.
std::string_view pmdg777_identity_generation_status(const Json& raw) {
  const std::string refresh_state = folded_text(find_value(raw, "aircraft_identity_refresh_state"));
  for (const std::string_view state : kIdentityRefreshStates) {
    if (refresh_state == state) return kIdentityNotFresh;
  }
  const Json* identity = find_value(raw, "aircraft_identity_generation");
  if (identity == nullptr) return kCurrentPacket;
  const auto generation = nonnegative_generation(identity);
  // A generation that is present but unreadable is a mismatch; only an absent or null one is
  // excused above.
  if (!generation) return kGenerationMismatch;
  for (const std::string_view peer_key : kIdentityGenerationPeers) {
    const Json* peer = find_value(raw, peer_key);
    if (peer == nullptr) continue;
    // Compares optionals, so an unreadable peer differs from the valid generation and fails as
    // well. With an identity of 4, a peer of 4 passes and a peer of 3 is a mismatch.
    if (nonnegative_generation(peer) != generation) return kGenerationMismatch;
  }
  return kCurrentGeneration;
}

// The packet-wide identity check goes first and overrules the field's own record. After that a
// field counts as fresh unless its record speaks against it, so a missing map or a missing record
// means fresh.
std::string_view pmdg777_field_lifecycle_status(const Json& raw, std::string_view source) {
  const std::string_view identity = pmdg777_identity_generation_status(raw);
  if (identity == kIdentityNotFresh || identity == kGenerationMismatch) return identity;

  const Json* freshness_map = find_entry(raw, "_field_freshness");
  if (freshness_map == nullptr || !freshness_map->is_object()) return kFresh;
  const Json* record = mapping_value_casefold(*freshness_map, source);
  if (record == nullptr || !record->is_object()) return kFresh;

  const Json* fresh = find_entry(*record, "fresh");
  const Json* current = find_entry(*record, "current_generation");
  const Json* mismatch = find_entry(*record, "generation_mismatch");
  // The members "fresh" and "current_generation" count only as real booleans, so a null or a text
  // there is ignored. "generation_mismatch" counts with any truthy value, and a freshness text
  // need only begin with "stale", in any case.
  if ((fresh != nullptr && fresh->is_boolean() && !fresh->get<bool>()) ||
      text::starts_with(folded_text(find_value(*record, "freshness")), "stale") ||
      (current != nullptr && current->is_boolean() && !current->get<bool>()) ||
      (mismatch != nullptr && pyjson::truthy(*mismatch))) {
    return kStale;
  }
  for (const auto& [record_key, packet_key] : kRecordGenerationPairs) {
    const Json* record_value = find_value(*record, record_key);
    const Json* packet_value = find_value(raw, packet_key);
    // A pair is compared only when both sides are present. A record with source_generation 7 in a
    // packet whose connector_source_generation is 8 is a mismatch, as is an unreadable number on
    // either side.
    if (record_value == nullptr || packet_value == nullptr) continue;
    const auto a = nonnegative_generation(record_value);
    const auto b = nonnegative_generation(packet_value);
    if (!a || !b || *a != *b) return kGenerationMismatch;
  }
  return kFresh;
}

// Reads one leg as a ratio from 0 to 1. The ratio is set exactly when the status is "fresh", and
// the adapter relies on that. The raw pointer refers into raw or lowered, so both must outlive the
// result.
PMDG777GearComponent pmdg777_gear_component(const Json& raw, const Json& lowered, std::string_view source) {
  const Json* value = find_transported(raw, lowered, source);
  if (value == nullptr || value->is_null()) return {std::nullopt, kMissing, nullptr};
  // A boolean is not a percentage and is refused before the number conversion can give it a value.
  if (value->is_boolean()) return {std::nullopt, kInvalid, value};
  const auto percent = to_float(value);
  // Both ends are allowed, so 0 and 100 are valid. Range comes before lifecycle, so a value of 120
  // in a stale record is reported as invalid, not stale.
  if (!percent || *percent < 0.0 || *percent > kGearPercentMax) return {std::nullopt, kInvalid, value};
  const std::string_view status = pmdg777_field_lifecycle_status(raw, source);
  if (status != kFresh) return {std::nullopt, status, value};
  // A percentage of 95 becomes the ratio 0.95, the unit of the thresholds and of the sample
  // fields.
  return {*percent / 100.0, kFresh, value};
}

// Reads the handle as a command. Only a boolean or exactly 0 or 1 is accepted, so 0.5 is invalid
// and is not rounded. As with the legs, the decoded value is set only when the status is "fresh".
PMDG777GearHandle pmdg777_gear_handle_command(const Json& raw, const Json& lowered) {
  const Json* value = find_transported(raw, lowered, kGearHandleKey);
  if (value == nullptr) return {std::nullopt, kMissing, nullptr};
  bool command = false;
  if (value->is_boolean()) {
    command = value->get<bool>();
  } else {
    const auto number = to_float(value);
    if (!number || (*number != 0.0 && *number != 1.0)) return {std::nullopt, kInvalid, value};
    command = *number == 1.0;
  }
  const std::string_view status = pmdg777_field_lifecycle_status(raw, kGearHandleKey);
  if (status != kFresh) return {std::nullopt, status, value};
  return {command, kFresh, value};
}

// Derives the gear state from the three leg positions alone and writes it to the sample, the
// diagnostics and the evidence. Every output is rewritten on each call, so a leg that drops out
// clears its earlier reading. The records go straight into the diagnostics without the health
// tracker.
void apply_pmdg777_transport_adapter(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics, const Json& raw,
                                     const Json& lowered, bool pmdg777_family_active) {
  if (!pmdg777_family_active) return;
  using msfs_constants::PMDG777_GEAR_DOWN_MIN_RATIO;
  using msfs_constants::PMDG777_GEAR_SOURCES;
  using msfs_constants::PMDG777_GEAR_UP_MAX_RATIO;
  // The order nose, left, right must be that of PMDG777_GEAR_SOURCES, because one index selects
  // both the source and the field.
  constexpr std::array<core::TelemetrySample::Real core::TelemetrySample::*, 3> kLegFields = {
      &core::TelemetrySample::gear_position_nose, &core::TelemetrySample::gear_position_left,
      &core::TelemetrySample::gear_position_right};

  std::array<PMDG777GearComponent, 3> legs;
  bool complete = true;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    legs[i] = pmdg777_gear_component(raw, lowered, PMDG777_GEAR_SOURCES[i].second);
    sample.*kLegFields[i] = legs[i].ratio;
    complete = complete && legs[i].ratio.has_value();
  }
  const auto any_leg = [&legs](std::string_view status) {
    return std::any_of(legs.begin(), legs.end(), [status](const auto& leg) { return leg.status == status; });
  };
  const auto all_ratios = [&legs](auto predicate) {
    // Dereferences every ratio, so it may be called only after complete has been tested; the
    // conditions below do that first.
    return std::all_of(legs.begin(), legs.end(), [&](const auto& leg) { return predicate(*leg.ratio); });
  };

  std::optional<bool> gear_down;
  std::string_view reason;
  // Down and up each need all three legs past their threshold. A leg in between, or legs at
  // opposite ends, leaves gear_down empty although every reading is valid.
  if (complete && all_ratios([](double r) { return r >= PMDG777_GEAR_DOWN_MIN_RATIO; })) {
    gear_down = true;
    reason = "pmdg777_actual_gear_positions_down";
  } else if (complete && all_ratios([](double r) { return r <= PMDG777_GEAR_UP_MAX_RATIO; })) {
    gear_down = false;
    reason = "pmdg777_actual_gear_positions_up";
  } else if (complete) {
    reason = "pmdg777_actual_gear_positions_transition_or_mixed";
  } else if (any_leg(kGenerationMismatch)) {
    // When legs fail for different reasons, the order of these branches picks the one reported. A
    // stale nose leg with an invalid left leg gives "stale".
    reason = "pmdg777_actual_gear_positions_generation_mismatch";
  } else if (any_leg(kIdentityNotFresh)) {
    reason = "pmdg777_actual_gear_positions_identity_not_fresh";
  } else if (any_leg(kStale)) {
    reason = "pmdg777_actual_gear_positions_stale";
  } else if (any_leg(kInvalid)) {
    reason = "pmdg777_actual_gear_positions_invalid";
  } else if (any_leg(kFresh)) {
    // The failures tested above are ruled out here, so the legs are either fresh or missing, and
    // at least one of each is present.
    reason = "pmdg777_actual_gear_positions_partial";
  } else {
    reason = "pmdg777_actual_gear_positions_missing";
  }
  const std::string_view support = complete ? "supported" : "unavailable";
  const std::string_view source = complete ? "simconnect_actual_gear_positions" : "unknown";
  // Tests whether a state was found, not whether the gear is down, so a confirmed up gets HIGH as
  // well.
  const SwitchConfidence confidence = gear_down ? SwitchConfidence::HIGH : SwitchConfidence::NONE;

  const PMDG777GearHandle handle = pmdg777_gear_handle_command(raw, lowered);

  std::optional<bool> in_transit;
  bool component_disagreement = false;
  if (complete) {
    // Both limits are exclusive, so a leg resting on a threshold is not in transit. Legs settled
    // at opposite ends are not in transit either; the spread test below reports them instead.
    in_transit = std::any_of(legs.begin(), legs.end(), [](const auto& leg) {
      return *leg.ratio > PMDG777_GEAR_UP_MAX_RATIO && *leg.ratio < PMDG777_GEAR_DOWN_MIN_RATIO;
    });
    // The list form of std::minmax returns values, so lo and hi do not refer to temporaries.
    // Ratios of 1.0, 1.0 and 0.85 spread by 0.15, which is above the limit.
    const auto [lo, hi] = std::minmax({*legs[0].ratio, *legs[1].ratio, *legs[2].ratio});
    component_disagreement = hi - lo > kGearSpreadLimit;
  }
  // The handle is command evidence: it can raise a disagreement, never set the gear state.
  const bool handle_disagreement = gear_down && handle.handle_down && *gear_down != *handle.handle_down;

  // The handle can disagree only with a settled gear, so moving the lever raises no flag while the
  // legs still travel. With an incomplete set the transit and disagreement fields are empty, not
  // false, as nothing could be compared.
  sample.gear_down = gear_down;
  sample.gear_in_transit = in_transit;
  sample.gear_disagreement =
      complete ? std::optional<bool>(component_disagreement || handle_disagreement) : std::nullopt;

  diagnostics.set(
      "gear_down",
      SwitchResolution("gear_down", gear_down ? state_of(*gear_down) : SwitchState::UNKNOWN, std::string(source),
                       std::string(support), confidence, std::string(reason),
                       handle_disagreement ? "GEAR HANDLE POSITION disagrees with actual gear positions and remains "
                                             "diagnostic only."
                                           : "GEAR HANDLE POSITION is command/diagnostic evidence only."));

  // ---- evidence ----
  Json evidence = (sample.common_sensor_evidence && sample.common_sensor_evidence->is_object())
                      ? std::move(*sample.common_sensor_evidence)
                      : Json::object();
  // Evidence already in the sample is extended: keys not written below survive, while an earlier
  // value that is not an object is dropped. Each leg gets a record of its own, also when it is
  // unusable, so that the reason stays visible.
  for (std::size_t i = 0; i < legs.size(); ++i) {
    const PMDG777GearComponent& leg = legs[i];
    const bool fresh = leg.status == kFresh;
    const std::string_view connector_key = PMDG777_GEAR_SOURCES[i].second;
    Json candidate = Json::object();
    candidate["source"] = std::string(connector_key);
    // Present means only that the packet had a non-null value, so a stale or invalid leg is
    // present too, with its raw value shown and its decoded value null.
    candidate["present"] = leg.status != kMissing;
    candidate["value"] = raw_json(leg.raw_value);
    candidate["decoded"] = optional_json(leg.ratio);
    candidate["freshness"] = std::string(leg.status);
    Json record = evidence_record(
        fresh ? std::optional(connector_key) : std::nullopt, "simconnect_simvar", fresh ? "supported" : "unavailable",
        fresh ? "high" : "none", leg.status,
        fresh ? std::string("pmdg777_actual_gear_percent") : "pmdg777_actual_gear_" + std::string(leg.status), false,
        Json::array({std::move(candidate)}));
    record["gear_index"] = static_cast<std::int64_t>(i);
    // The first member of the source pair names the evidence entry, the second is the connector
    // key that was read.
    evidence[std::string(PMDG777_GEAR_SOURCES[i].first)] = std::move(record);
  }

  // An incomplete set takes the status of its first unusable leg in nose, left, right order. That
  // can differ from the reason above, which ranks by kind: an invalid nose with a mismatched left
  // leg gives the freshness "invalid" but the mismatch reason.
  std::string_view derived_freshness = "dependency_bound";
  if (!complete) {
    derived_freshness = kMissing;
    for (const auto& leg : legs) {
      if (leg.status != kFresh) {
        derived_freshness = leg.status;
        break;
      }
    }
  }
  // Builds a new list on each call because every evidence record takes its candidates over, and
  // the disagreement record adds the handle to its copy.
  const auto leg_candidates = [&legs]() {
    Json list = Json::array();
    for (std::size_t i = 0; i < legs.size(); ++i) {
      Json candidate = Json::object();
      candidate["source"] = std::string(PMDG777_GEAR_SOURCES[i].second);
      candidate["value"] = optional_json(legs[i].ratio);
      candidate["status"] = std::string(legs[i].status);
      list.push_back(std::move(candidate));
    }
    return list;
  };
  constexpr std::string_view kDerivedKind = "derived_actual_positions";
  constexpr std::optional<std::string_view> kDerivedPositions = "derived.actual_gear_positions";

  // A source is named as soon as the gear is settled, up as well as down. The conflict flag here
  // covers only the spread between the legs; the handle does not enter.
  evidence["all_gear_down"] =
      evidence_record(gear_down ? kDerivedPositions : std::nullopt, kDerivedKind, support, to_string(confidence),
                      derived_freshness, reason, component_disagreement, leg_candidates());
  evidence["gear_in_transit"] = evidence_record(
      in_transit ? kDerivedPositions : std::nullopt, kDerivedKind, in_transit ? "supported" : "unavailable",
      in_transit ? "medium" : "none", derived_freshness, "derived_from_actual_gear_ratios", false, leg_candidates());
  {
    Json candidates = leg_candidates();
    Json handle_candidate = Json::object();
    handle_candidate["source"] = std::string(kGearHandleKey);
    handle_candidate["value"] = optional_json(handle.handle_down);
    handle_candidate["status"] = std::string(handle.status);
    candidates.push_back(std::move(handle_candidate));
    std::optional<std::string_view> selected;
    if (complete) {
      // The handle is named as part of the source only when it was fresh. Otherwise the result
      // rests on the legs alone, although the handle is still listed among the candidates.
      selected = handle.status == kFresh ? "derived.actual_gear_positions_and_handle" : *kDerivedPositions;
    }
    evidence["gear_disagreement"] =
        evidence_record(selected, kDerivedKind, complete ? "supported" : "unavailable", complete ? "medium" : "none",
                        derived_freshness, "derived_from_component_spread_and_settled_handle_mismatch",
                        component_disagreement || handle_disagreement, std::move(candidates));
  }
  {
    // The lever has a record of its own, so its reading stays visible even though it never decides
    // the gear state. Its conflict flag is the handle disagreement alone, without the spread of
    // the legs.
    const bool fresh = handle.status == kFresh;
    Json candidate = Json::object();
    candidate["source"] = std::string(kGearHandleKey);
    candidate["present"] = handle.status != kMissing;
    candidate["value"] = raw_json(handle.raw_value);
    candidate["decoded"] = optional_json(handle.handle_down);
    candidate["freshness"] = std::string(handle.status);
    evidence["gear_handle_down_common"] = evidence_record(
        fresh ? std::optional(kGearHandleKey) : std::nullopt, "cockpit_command", fresh ? "supported" : "unavailable",
        fresh ? "high" : "none", handle.status, "diagnostics_only_command_not_actual_position", handle_disagreement,
        Json::array({std::move(candidate)}));
  }
  // Hands back the object that was moved out of the sample above. Between the two points the
  // sample's evidence is in a moved-from state and must not be read.
  sample.common_sensor_evidence = std::move(evidence);

  // No confirmed spoiler source is transported for this aircraft: withdraw every reading.
  sample.spoilers_armed = std::nullopt;
  sample.spoilers_deployed = std::nullopt;
  sample.speedbrake_handle_ratio = std::nullopt;
  sample.spoilers_deployed_ratio = std::nullopt;
  sample.ground_spoilers_deployed = std::nullopt;
  sample.spoiler_inner_deg = std::nullopt;
  sample.spoiler_middle_deg = std::nullopt;
  sample.spoiler_roll_deg = std::nullopt;
  sample.spoiler_asymmetry = std::nullopt;
  sample.speedbrake_armed_status = "unsupported";
  // Only the armed and deployed signals get a record; the other spoiler fields are just cleared.
  // The records are set directly, so these signals read as unsupported whatever the packet holds.
  for (const std::string_view signal : {std::string_view("spoilers_armed"), std::string_view("spoilers_deployed")}) {
    diagnostics.set(signal, SwitchResolution(std::string(signal), SwitchState::UNKNOWN, "unknown", "unsupported",
                                             SwitchConfidence::NONE, "pmdg777_transport_spoilers_unavailable",
                                             "Bundled MSFS connector has no confirmed PMDG 777 spoiler source; "
                                             "synthetic payload aliases are diagnostic-only and ignored."));
  }
}

}  // namespace flyvane_v2::adapters
