// The debrief's landing and stable-approach metric sections.
#include <string>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/debrief/postflight_debrief.hpp"
#include "flyvane_v2/core/debrief/postflight_debrief_detail.hpp"

namespace flyvane_v2::core {

using debrief_detail::member;
using debrief_detail::truthy;

namespace {

// Lives at namespace scope because mapping_member returns a reference to it; a local object would
// be gone by the time the caller reads it.
const Json kEmptySectionObject = Json::object();

// The mapping under `key`, or an empty one in place of anything else.
const Json& mapping_member(const Json& mapping, const char* key) {
  // Never fails, so calls can be nested: when an outer key is missing, the inner call looks into
  // the empty object and gets the empty object again.
  const Json* value = member(mapping, key);
  return value != nullptr && value->is_object() ? *value : kEmptySectionObject;
}

// Keeps the case of the text, because a hint is shown to the reader. normalized_source lowers it,
// because a source is only compared with fixed keys or shown as a plain fallback.
std::string normalized_hint(const Json* value) { return truthy(value) ? text_or_fallback(value, "") : ""; }
std::string normalized_source(const Json* value) { return text::to_lower(normalized_hint(value)); }

DebriefMetricRow section_row(const char* label, std::string value) { return DebriefMetricRow{label, std::move(value)}; }

}  // namespace

Json DebriefMetricRow::to_dict() const {
  Json out = Json::object();
  out["label"] = label;
  out["value"] = value;
  return out;
}

// The number and order of rows are fixed, and a missing value changes only the text of its row.
// Bounces has no unit, so it goes through text_or_fallback rather than format_metric_value.
std::vector<DebriefMetricRow> debrief_landing_metrics(const Json& session) {
  return {
      section_row("Touchdown FPM", format_metric_value(member(session, "touchdown_fpm"), "fpm")),
      section_row("Touchdown G", format_metric_value(member(session, "touchdown_g"), "g")),
      section_row("Touchdown Zone", format_metric_value(member(session, "touchdown_zone_pct"), "pct")),
      section_row("Touchdown Distance", format_metric_value(member(session, "touchdown_distance_m"), "m")),
      section_row("Bounces", text_or_fallback(member(session, "bounces"))),
  };
}

std::vector<DebriefMetricRow> debrief_stable_observed_metrics(const Json& assessment) {
  const Json& observed = mapping_member(assessment, "observed_values");
  // Points into assessment and stays null when checks is missing, is no array, or has no entry
  // named "landing_config".
  const Json* landing_check = nullptr;
  if (const Json* checks = member(assessment, "checks"); checks != nullptr && checks->is_array()) {
    for (const Json& check : *checks) {
      // A later check of the same name replaces the earlier one.
      const Json* name = check.is_object() ? member(check, "name") : nullptr;
      if (name != nullptr && name->is_string() && *name == "landing_config") {
        landing_check = &check;
      }
    }
  }
  // Only a real true or false is read. A number such as 1 shows the placeholder rather than
  // "Down".
  const Json* gear = member(observed, "gear_down");
  const std::string gear_text = gear != nullptr && gear->is_boolean() ? (gear->get<bool>() ? "Down" : "Not down")
                                                                       : std::string(PLACEHOLDER);
  // The text starts as the placeholder and changes only for exactly "pass" or "fail", so any other
  // status reads as unknown and not as a failure.
  std::string config_text(PLACEHOLDER);
  if (const Json* status = landing_check != nullptr ? member(*landing_check, "status") : nullptr;
      status != nullptr && status->is_string()) {
    if (*status == "pass") config_text = "Configured";
    if (*status == "fail") config_text = "Not configured";
  }
  // Radio altitude is preferred, and the other height steps in only when it is missing or null.
  // The test is not for truth: a radio altitude of 0 with an alt_agl_ft of 35 keeps the 0.
  const Json* height = member(observed, "radio_alt_ft");
  if (height == nullptr || height->is_null()) height = member(observed, "alt_agl_ft");
  return {
      section_row("AGL", format_metric_value(height, "ft")),
      section_row("IAS", format_metric_value(member(observed, "ias_kts"), "kts")),
      section_row("Vertical Speed", format_metric_value(member(observed, "vs_fpm"), "fpm")),
      section_row("Gear", gear_text),
      section_row("Landing Config", config_text),
      section_row("Bank Angle", format_metric_value(member(observed, "bank_deg"), "deg")),
  };
}

std::vector<DebriefMetricRow> debrief_stable_threshold_metrics(const Json& assessment) {
  const Json* thresholds = member(assessment, "thresholds");
  // No thresholds object means no rows at all, whereas an empty object still gives all five rows
  // with placeholders.
  if (thresholds == nullptr || !thresholds->is_object()) return {};
  const Json* low = member(*thresholds, "speed_min_kts");
  const Json* high = member(*thresholds, "speed_max_kts");
  // Both ends are required, since half a band would mislead. With only speed_min_kts present the
  // row shows the placeholder.
  const std::string band = debrief_has_value(low) && debrief_has_value(high)
                               ? format_metric_value(low, "kts") + " - " + format_metric_value(high, "kts")
                               : std::string(PLACEHOLDER);
  return {
      section_row("Approach Speed Band", band),
      section_row("Max Sink Rate", format_metric_value(member(*thresholds, "max_sink_rate_fpm"), "fpm")),
      section_row("Max Bank Angle", format_metric_value(member(*thresholds, "bank_abs_max_deg"), "deg")),
      section_row("Minimum Flaps", format_metric_value(member(*thresholds, "flap_ratio_min"))),
      section_row("Minimum Flap Index", format_metric_value(member(*thresholds, "flap_index_min"))),
  };
}

// The source key picks the wording, and the hint, when there is one, supplies the name in it.
// "explicit_profile" with the hint "B738" gives "B738 (exact overlay/profile)", and with "Default"
// it gives "default (selected profile)". An empty source gives no label, whatever the hint says.
std::optional<std::string> debrief_source_label(const Json* value, const Json* profile_hint) {
  const std::string source = normalized_source(value);
  const std::string hint = normalized_hint(profile_hint);
  if (source.empty()) return std::nullopt;
  if (source == "explicit_profile") {
    if (text::to_lower(hint) == "default") return "default (selected profile)";
    return hint.empty() ? "Exact overlay/profile" : hint + " (exact overlay/profile)";
  }
  if (source == "detected_profile_hint" || source == "aircraft_profile_object") {
    return hint.empty() ? "Exact overlay/profile" : hint + " (exact overlay/profile)";
  }
  // rfind with position 0 tests for a prefix. The family is the part between the first and second
  // colon: "family_hint:Boeing:737" is already lowered, loses its prefix to become "boeing:737",
  // and is cut at index 6 to "boeing". A family without fixed wording is shown in lower case, as
  // in "glider family fallback".
  if (source.rfind("family_hint:", 0) == 0) {
    std::string family = source.substr(source.find(':') + 1);
    if (const auto colon = family.find(':'); colon != std::string::npos) family.resize(colon);
    family = text::to_lower(text::strip(family));
    if (family == "boeing") return "Boeing family fallback";
    if (family == "airbus") return "Airbus family fallback";
    if (family == "turboprop") return "Turboprop family fallback";
    if (family == "ga") return "GA family fallback";
    return family + " family fallback";
  }
  if (source == "detected_category" || source == "explicit_category") {
    return hint.empty() ? "Category fallback" : hint + " category fallback";
  }
  if (source == "inline_profile_mapping") return "Inline profile/category input";
  if (source == "generic_fallback") return "Generic fallback";
  if (source == "unresolved_profile_fallback") return "Skipped unresolved fallback";
  if (source == "unresolved") return "Unresolved fallback";
  // A key not known above is still shown, with blanks for underscores: "custom_rule_set" reads
  // "custom rule set".
  return text::replace_all(source, "_", " ");
}

std::optional<std::string> debrief_runtime_detection_label(const Json& runtime_detection) {
  const std::string source = normalized_source(member(runtime_detection, "source"));
  const std::string hint_label = normalized_hint(member(runtime_detection, "hint_label"));
  // Tries the specific key first, then hint_label, and last the wording without a name. Each
  // branch below passes its own key and suffix.
  const auto named = [&](const char* key, const char* with_name, const char* without) -> std::string {
    std::string name = normalized_hint(member(runtime_detection, key));
    if (name.empty()) name = hint_label;
    return name.empty() ? std::string(without) : name + with_name;
  };
  if (source == "detected_profile_hint") {
    return named("detected_profile_hint", " (runtime-detected exact profile)", "Runtime-detected exact profile");
  }
  // Only the prefix of the source matters here. The name shown comes from detected_family_hint,
  // not from the text after the colon.
  if (source.rfind("family_hint:", 0) == 0) {
    return named("detected_family_hint", " (runtime-detected family)", "Runtime-detected family");
  }
  if (source == "detected_category" || source == "explicit_category") {
    return named("detected_category_hint", " (runtime-detected category)", "Runtime-detected category");
  }
  if (source == "unresolved") return "Unresolved from default profile";
  // For a source not handled above, the plain hint label is all that can be said, and without one
  // there is no label.
  if (hint_label.empty()) return std::nullopt;
  return hint_label;
}

std::vector<DebriefMetricRow> debrief_stable_tuning_metrics(const Json& assessment) {
  // One profile hint serves all three source labels below, so the tuning, speed and landing rows
  // name the same profile.
  const Json* hint = member(assessment, "profile_hint");
  const std::optional<std::string> tuning = debrief_source_label(member(assessment, "profile_source"), hint);
  const Json& detection = mapping_member(assessment, "runtime_detection");
  const Json& results = mapping_member(assessment, "check_results");
  // Follows check_results, speed_window and expected in turn. A gap at any step leads to the empty
  // object, so rule_source is then absent and the row is dropped.
  const Json& speed = mapping_member(mapping_member(results, "speed_window"), "expected");
  const Json& landing = mapping_member(mapping_member(results, "landing_config"), "expected");
  std::vector<DebriefMetricRow> rows;
  const Json* selected = member(detection, "selected_profile");
  // Runtime detection is reported only when the default profile was selected, where it tells what
  // was detected although the default applies. " Default " matches too, after trimming and
  // lowering.
  if (text::to_lower(text::strip(selected != nullptr && !selected->is_null() ? text_or_fallback(selected, "") : "")) ==
      "default") {
    rows.push_back(section_row("Selected Profile", "default (selected profile)"));
    if (std::optional<std::string> label = debrief_runtime_detection_label(detection); label && !label->empty()) {
      rows.push_back(section_row("Runtime Detection", *label));
    }
  }
  // From here on each row stands alone and appears only when it has a label. With the profile
  // source "generic_fallback", another selected profile and no rule sources, the result is the
  // single row "Profile Tuning: Generic fallback".
  if (tuning && !tuning->empty()) rows.push_back(section_row("Profile Tuning", *tuning));
  if (auto label = debrief_source_label(member(speed, "rule_source"), hint); label && !label->empty()) {
    rows.push_back(section_row("Speed Rules", *label));
  }
  if (auto label = debrief_source_label(member(landing, "rule_source"), hint); label && !label->empty()) {
    rows.push_back(section_row("Landing Config Rules", *label));
  }
  return rows;
}

}  // namespace flyvane_v2::core
