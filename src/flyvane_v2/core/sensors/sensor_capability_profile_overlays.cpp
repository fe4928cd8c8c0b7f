// The profile overlays of the declared matrix: the registry's fixed rules per add-on profile
// and the declarations a profile file carries in its metadata.
#include <string>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"

namespace flyvane_v2::core::sensor_capabilities {

namespace {

// One rule inside a group: it gives every sensor in keys the same status, confidence, source text
// and optional note. The string_view members own nothing, so they must point at text that outlives
// the table, as the string literals below do; source is an owned string that is expanded per
// profile when the step is applied.
struct OverlayStep {
  Keys keys;
  std::string_view status;
  std::string_view confidence;
  std::string source;  // "{P}" stands for the profile key
  std::string_view note;
};

// Profiles that share one list of steps. The steps run in the order written, and the warning, if
// there is one, is added after the last of them.
struct OverlayGroup {
  Keys profiles;
  std::vector<OverlayStep> steps;
  std::string warning;  // "{P}" stands for the profile key; empty: none
};

// Shared by three groups that rate it differently: supported/medium for the zibo group,
// partial/medium for fbw_a32nx and fenix, partial/low for fslabs_a321. Adding a key here changes
// all of those profiles, MSFS ones included. ped_sign is left out, so each of these groups rates
// it in a step of its own.
const Keys kXplaneConfirmed{"beacon",        "landing_lights",  "taxi_lights",     "strobe_lights",
                            "seatbelt_sign", "no_smoking_sign", "transponder_mode"};
// Used as unknown for the toliss_a339 group and as unsupported for a2a_pa24, so an edit here
// reaches both.
const Keys kSignsAndTransponder{"seatbelt_sign", "no_smoking_sign", "transponder_mode", "ped_sign"};

// Each entry reads as profile keys, then steps, then the group warning. The first group listing a
// profile is the one used, so a key repeated in a later group would have no effect there. Source
// texts are free-form labels: pmdg777 gear carries one without the profile_overlay prefix, and
// several name a reason such as fail_closed or scaffold_only. A sensor that no step of the group
// names is not touched by this table.
std::vector<OverlayGroup> overlay_groups() {
  return {
      {{"zibo", "toliss", "ff757", "ff767", "ff777"},
       {{kXplaneConfirmed, "supported", "medium", "profile_overlay:{P}", ""},
        {{"ped_sign"}, "unknown", "unknown", "profile_overlay:{P}", ""}},
       ""},
      {{"xcrafts_e170"},
       {{{"gear", "flaps", "reversers", "parking_brake", "engines_running", "engine_state", "beacon", "taxi_lights",
          "strobe_lights", "nav_lights", "seatbelt_sign", "no_smoking_sign", "transponder_mode", "engine_arrays",
          "engine_n1", "engine_n2", "engine_fuel_flow"},
         "supported", "high", "profile_overlay:xcrafts_e170", ""},
        {{"landing_lights", "spoilers", "autopilot", "autopilot_master", "autopilot_channels", "flight_directors",
          "autothrottle", "anti_ice", "engine_anti_ice", "wing_anti_ice"},
         "unsupported", "high", "profile_overlay:xcrafts_e170_fail_closed",
         "No confirmed E170 operational source in the P1 contract."},
        {{"ped_sign"}, "unknown", "unknown", "profile_overlay:xcrafts_e170", ""}},
       "xcrafts_e170_landing_lights_and_spoilers_fail_closed"},
      {{"felis_tu154"},
       {{{"radio_altitude", "gear", "flaps", "spoilers", "reversers", "engines_running", "engine_state",
          "oil_temperature", "fuel", "beacon", "landing_lights", "taxi_lights", "nav_lights", "seatbelt_sign",
          "no_smoking_sign", "transponder_mode", "localizer_deviation", "glideslope_deviation", "throttle",
          "payload_weight", "autopilot", "anti_ice"},
         "supported", "high", "profile_overlay:felis_tu154_pinned_upstream_contract", ""},
        {{"strobe_lights"}, "unsupported", "high", "profile_overlay:felis_tu154_red_beacon_semantics",
         "sim/custom/lights/strobe_set drives the red beacon, not a white strobe."},
        {{"ped_sign"}, "unknown", "unknown", "profile_overlay:felis_tu154", ""}},
       ""},
      {{"felis742"},
       {{{"beacon", "landing_lights", "taxi_lights", "strobe_lights", "seatbelt_sign", "no_smoking_sign",
          "transponder_mode", "ped_sign"},
         "unknown", "unknown", "profile_overlay:felis742_scaffold_only",
         "Felis 742 custom datarefs are scaffold-only and unconfirmed."},
        {{"gear", "flaps", "spoilers"}, "partial", "low", "profile_overlay:felis742_scaffold_only",
         "Generic X-Plane behavior only; aircraft-specific datarefs need capture confirmation."}},
       ""},
      {{"toliss_a339", "c750", "md82", "md83"},
       {{kSignsAndTransponder, "unknown", "unknown", "profile_overlay:{P}_verified_generic_only",
         "Aircraft-specific custom sources are unconfirmed."}},
       ""},
      {{"fbw_a32nx", "fenix"},
       {{kXplaneConfirmed, "partial", "medium", "profile_overlay:{P}", "MSFS Airbus overlay signals are profile-specific."},
        {{"ped_sign"}, "unreliable", "low", "profile_overlay:{P}", ""}},
       ""},
      {{"pmdg737"},
       {{{"beacon", "landing_lights", "taxi_lights", "strobe_lights"}, "partial", "medium", "profile_overlay:pmdg737", ""},
        {{"seatbelt_sign", "no_smoking_sign", "transponder_mode"}, "partial", "medium", "profile_overlay:pmdg737", ""},
        {{"ped_sign"}, "unreliable", "low", "profile_overlay:pmdg737", ""}},
       ""},
      {{"pmdg777"},
       {{{"gear"}, "supported", "high", "pmdg777_connector_actual_gear_positions",
         "Operational gear state requires current GEAR CENTER/LEFT/RIGHT POSITION percent fields."},
        {{"spoilers"}, "unsupported", "high", "profile_overlay:pmdg777_transport_fail_closed",
         "Bundled connector has no confirmed PMDG 777 operational spoiler source."},
        {{"beacon", "landing_lights", "taxi_lights", "strobe_lights", "seatbelt_sign", "transponder_mode"}, "partial",
         "medium", "profile_overlay:pmdg777", ""},
        {{"no_smoking_sign", "ped_sign"}, "unreliable", "low", "profile_overlay:pmdg777",
         "PMDG 777 signs are not fully confirmed for SOP-grade interpretation."}},
       "pmdg777_spoilers_fail_closed_without_connector_source"},
      {{"inibuilds_a359"},
       {{{"beacon", "landing_lights", "taxi_lights", "strobe_lights", "seatbelt_sign", "no_smoking_sign", "ped_sign"},
         "partial", "medium", "profile_overlay:inibuilds_a359",
         "iniBuilds A350 selectors are profile-scoped; keep conservative until live validation."},
        {{"transponder_mode"}, "unsupported", "low", "profile_overlay:inibuilds_a359",
         "Forced unknown/unsupported until a confirmed iniBuilds A350 transponder source is validated."}},
       ""},
      {{"inibuilds"},
       {{{"beacon", "landing_lights", "taxi_lights", "strobe_lights", "seatbelt_sign"}, "unknown", "unknown",
         "profile_overlay:inibuilds_generic",
         "Generic iniBuilds profile keeps switches unknown until aircraft-specific validation."},
        {{"no_smoking_sign", "ped_sign", "transponder_mode"}, "unknown", "unknown", "profile_overlay:inibuilds_generic",
         ""}},
       ""},
      {{"fslabs"},
       {{{"beacon", "landing_lights", "taxi_lights", "strobe_lights", "seatbelt_sign"}, "partial", "medium",
         "profile_overlay:fslabs", "FSLabs live-table validation remains pending."},
        {{"no_smoking_sign", "ped_sign", "transponder_mode"}, "unknown", "unknown", "profile_overlay:fslabs",
         "FSLabs sign/transponder selectors need live validation."}},
       ""},
      {{"fslabs_a321"},
       {{kXplaneConfirmed, "partial", "low", "profile_overlay:fslabs_a321",
         "FSLabs A321 selectors are mapped but live validation is pending."},
        {{"ped_sign"}, "unknown", "unknown", "profile_overlay:fslabs_a321", ""}},
       ""},
      {{"atr76"},
       {{{"beacon", "landing_lights", "strobe_lights", "parking_brake"}, "partial", "medium", "profile_overlay:atr76", ""},
        {{"taxi_lights", "seatbelt_sign"}, "unreliable", "low", "profile_overlay:atr76", ""},
        {{"no_smoking_sign", "ped_sign", "transponder_mode"}, "unknown", "unknown", "profile_overlay:atr76", ""}},
       ""},
      {{"a2a_pa24"},
       {{{"beacon", "landing_lights", "taxi_lights", "strobe_lights"}, "partial", "low", "profile_overlay:a2a_pa24",
         "GA profile; airline SOP switch checks are not authoritative."},
        {kSignsAndTransponder, "unsupported", "low", "profile_overlay:a2a_pa24",
         "Base GA disables airline-style sign/transponder SOP dependencies."}},
       ""},
  };
}

const std::vector<OverlayGroup>& groups() {
  // Built on the first call and kept for the life of the program, so later calls get the same
  // table by reference. The language guarantees a single initialisation even when the first calls
  // come from several threads.
  static const std::vector<OverlayGroup> table = overlay_groups();
  return table;
}

// Fills the profile key into a source or warning pattern:
// "profile_overlay:{P}_verified_generic_only" with c750 becomes
// "profile_overlay:c750_verified_generic_only". A pattern without the marker comes back unchanged,
// which is how the fixed texts in the table pass through.
std::string with_profile(std::string_view pattern, std::string_view profile) {
  return text::replace_all(pattern, "{P}", profile);
}

}  // namespace

// Applies the built-in rules of the one group that lists the profile, changing sensors in place
// and appending to warnings. A profile that no group lists leaves both as they were.
void apply_profile_overlay(SensorCapabilityMap& sensors, std::string_view profile, std::vector<std::string>& warnings) {
  for (const OverlayGroup& group : groups()) {
    if (!listed(group.profiles, profile)) continue;
    for (const OverlayStep& step : group.steps) {
      const std::string source = with_profile(step.source, profile);
      // A fresh list for each step, so a note never carries over to the next one. An empty note
      // leaves the list empty instead of adding a blank text.
      std::vector<std::string> notes;
      if (!step.note.empty()) notes.emplace_back(step.note);
      apply_many(sensors, step.keys, step.status, step.confidence, source, &notes);
    }
    if (!group.warning.empty()) warnings.push_back(with_profile(group.warning, profile));
    // The first key identifies the group here, so zibo has to stay at the front of its profile
    // list or this warning stops appearing. ff757, ff767 and ff777 get it, for example
    // "ff757_custom_switches_profile_scoped", while zibo and toliss in the same group do not.
    if (group.profiles.front() == "zibo" && profile.starts_with("ff")) {
      warnings.push_back(std::string(profile) + "_custom_switches_profile_scoped");
    }
    // Ends the search at the first matching group, so rules from two groups are never combined for
    // one profile.
    return;
  }
}

// Applies the signals that a profile file declares under metadata, in the sections msfs_overlay
// and xplane_overlay. Absent or wrongly typed data is skipped without a warning: a missing file or
// metadata ends the call, a bad section skips that section, and a bad signal skips that signal.
void apply_profile_data_overlay(SensorCapabilityMap& sensors, std::string_view profile, const Json* profile_data,
                                std::vector<std::string>& warnings) {
  if (profile_data == nullptr || !profile_data->is_object()) return;
  const Json& metadata = member_or_null(*profile_data, "metadata");
  if (!metadata.is_object()) return;
  const CapabilityRegistry& r = registry();
  const ProfileRow* registered = r.profile(profile);
  // A profile that is not registered counts as not MSFS, so the cap on switch and sign signals
  // below does not apply to it.
  const bool msfs_profile = registered != nullptr && registered->simulator == "msfs";
  const std::optional<std::string> scope = canonical_profile_scope(Json(profile));
  // Both sections are read whatever the profile's simulator is. If both declare the same sensor,
  // the xplane_overlay entry is handled last.
  for (const std::string_view section_name : {"msfs_overlay", "xplane_overlay"}) {
    const Json& section = member_or_null(metadata, section_name);
    if (!section.is_object()) continue;
    const Json& signals = member_or_null(section, "signals");
    if (!signals.is_object()) continue;
    for (const auto& [signal, payload] : signals.items()) {
      // The signal name is stripped for the lookup only; the source text below keeps the spelling
      // found in the file.
      const std::optional<std::string_view> sensor_key = r.sensor_of_signal(text::strip(signal));
      if (!sensor_key || !payload.is_object()) continue;
      std::string support = support_from_payload(payload);
      // A status word that the registry does not know drops the whole entry, so the sensor keeps
      // the status, notes and scope it had before.
      if (!listed(r.sensor_statuses, support)) continue;
      std::vector<std::string> notes = notes_from_payload(payload);
      // The cap follows the simulator registered for the profile, not the section name, so an
      // xplane_overlay entry of an MSFS profile is capped as well. Only supported is lowered;
      // weaker statuses pass through. The added note records why the result differs from the file.
      if (msfs_profile && support == "supported" && listed(r.light_sign_keys, *sensor_key)) {
        support = "partial";
        notes.emplace_back(
            "Capability matrix caps MSFS switch/sign overlays at partial until live validation confirms reliability.");
      }
      // Chosen after the cap, from the final status: a light declared supported on an MSFS profile
      // becomes partial with medium confidence. Unknown stays unknown, and the remaining statuses,
      // such as unreliable and unsupported, get low.
      const std::string_view confidence = support == "supported" || support == "partial" ? "medium"
                                          : support == "unknown"                         ? "unknown"
                                                                                         : "low";
      const std::string source = "profile_data:" + std::string(section_name) + ":" + signal;
      set_sensor(sensors, *sensor_key, support, confidence, Json(source), &notes);
      if (SensorCapability* sensor = find_sensor(sensors, *sensor_key)) {
        // The old scope is replaced, not extended, so the sensor ends up scoped to this profile
        // alone, or has an empty scope when the profile has no canonical form.
        sensor->profile_scope.clear();
        if (scope) sensor->profile_scope.push_back(*scope);
      }
    }
  }
  // Checked separately from the signals, so the warning is given even when neither section exists,
  // as long as metadata is an object.
  if (folded_text(member_or_null(metadata, "support_level")) == "scaffold_only") {
    warnings.emplace_back("profile_support_level_scaffold_only");
  }
}

}  // namespace flyvane_v2::core::sensor_capabilities
