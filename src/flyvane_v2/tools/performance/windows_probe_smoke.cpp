/*
 * Builds one raw X-Plane payload per row of a constant case table, normalizes it, overrides the
 * window's sensor inputs with the result, renders, and reads the Tk tables back as text. The
 * expected text is derived from the same row, so the checks cover the whole path from payload to
 * table cell. The same normalized sample then goes to the rule engine for two flight phases. The
 * override must come before the two render calls, and those before the tables are read. The first
 * mismatch or failed lookup ends the loop with an Error, and exceptions become an Error at the
 * outer function.
 */
#include "flyvane_v2/tools/performance/windows_probe_smoke.hpp"

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/telemetry/phases.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/tk/tk.hpp"
#include "flyvane_v2/tools/windows_probe_replay.hpp"

namespace flyvane_v2::tools::performance {

namespace {

constexpr std::string_view kTaxi = "laminar/B738/toggle_switch/taxi_light_brightness_pos";
constexpr std::string_view kSeatbelt = "laminar/B738/toggle_switch/seatbelt_sign_pos";
constexpr std::string_view kNoSmoking = "laminar/B738/toggle_switch/no_smoking_pos";
constexpr std::string_view kTransponder = "laminar/B738/knob/transponder_pos";
constexpr std::array<std::string_view, 4> kSwitches{kTaxi, kSeatbelt, kNoSmoking, kTransponder};
constexpr std::string_view kFuelingNoSmoking = "NO_SMOKING_OFF_DURING_FUELING";

// `v` sets all three switches at once and `m` the transponder. `unavailable` is only the
// expectation: the payload is degraded by comparing `name`, so renaming one of the last three rows
// would drop its degradation while UNKNOWN is still expected.
struct SmokeCase {
  std::string_view name;
  int v;
  int m;
  bool unavailable;
};

// The first six rows cover each `v` from 0 to 2 and each `m` from 1 to 5. The last three repeat 2
// and 5, which would show ON and TA_RA if the data were usable, so UNKNOWN can only come from the
// degradation.
constexpr std::array<SmokeCase, 9> kCases{{
    {"off", 0, 1, false},
    {"auto", 1, 5, false},
    {"on", 2, 5, false},
    {"xpdr2", 2, 2, false},
    {"xpdr3", 2, 3, false},
    {"xpdr4", 2, 4, false},
    {"stale", 2, 5, true},
    {"missing", 2, 5, true},
    {"generation", 2, 5, true},
}};

Error assertion_failed() { return Error{"AssertionError", ""}; }

Json case_payload(const SmokeCase& c) {
  Json payload = Json::object();
  payload["sim"] = "xplane";
  payload["aircraft_icao"] = REPLAY_AIRCRAFT_ICAO;
  payload["aircraft_description"] = REPLAY_AIRCRAFT_DESCRIPTION;
  payload["aircraft_author"] = REPLAY_AIRCRAFT_AUTHOR;
  payload[std::string(kTaxi)] = c.v;
  payload[std::string(kSeatbelt)] = c.v;
  payload[std::string(kNoSmoking)] = c.v;
  payload[std::string(kTransponder)] = c.m;
  payload["on_ground"] = 1;
  payload["alt_agl_ft"] = 0;
  payload["ts"] = 100;
  Json identity = Json::object();
  identity["state"] = "stable";
  // Only the "generation" case has differing generations, 2 against 1; its switch values and
  // freshness entries stay intact.
  identity["identity_generation"] = c.name == "generation" ? 2 : 1;
  identity["profile_probe_generation"] = 1;
  payload["_aircraft_identity"] = std::move(identity);
  Json freshness = Json::object();
  for (std::string_view dataref : kSwitches) {
    Json entry = Json::object();
    // A stale case keeps its switch values in the payload and changes only this flag.
    entry["fresh"] = c.name != "stale";
    freshness[std::string(dataref)] = std::move(entry);
  }
  payload["_field_freshness"] = std::move(freshness);
  // The freshness entries stay and still say fresh, so this case tests an absent value and not an
  // old one.
  if (c.name == "missing") {
    for (std::string_view dataref : kSwitches) payload.erase(std::string(dataref));
  }
  return payload;
}

// Each diagnostics key with its record's fields as a plain mapping.
Json plain_diagnostics(const adapters::XPlaneSwitchDiagnostics& diagnostics) {
  Json out = Json::object();
  for (const auto& [key, r] : diagnostics) {
    Json record = Json::object();
    record["signal"] = r.signal;
    record["state"] = adapters::to_string(r.state);
    record["source"] = r.source;
    record["support"] = r.support;
    record["confidence"] = adapters::to_string(r.confidence);
    record["reason"] = r.reason;
    record["note"] = r.note;
    record["selected_source"] = r.selected_source ? Json(*r.selected_source) : Json(nullptr);
    out[key] = std::move(record);
  }
  return out;
}

// Tcl itself splits the list, so an element with spaces, such as the label "No Smoking", stays one
// word.
std::vector<std::string> list_words(tk::Interp& tk, const std::string& list) {
  std::vector<std::string> out;
  const std::int64_t n = std::stoll(tk.call({"llength", list}));
  for (std::int64_t i = 0; i < n; ++i) out.push_back(tk.call({"lindex", list, std::to_string(i)}));
  return out;
}

// Label -> the row's remaining values, in display order; a later row of a label wins.
Json table_rows(tk::Interp& tk, const std::optional<std::string>& table) {
  Json out = Json::object();
  // Without a table the mapping is empty, and the first lookup in it then fails with a KeyError.
  if (!table) return out;
  for (const std::string& item : list_words(tk, tk.call({*table, "children", ""}))) {
    const std::vector<std::string> values = list_words(tk, tk.call({*table, "item", item, "-values"}));
    if (values.empty()) continue;
    Json rest = Json::array();
    // The label is left out, so position 0 of a stored row is the table's second column.
    for (std::size_t i = 1; i < values.size(); ++i) rest.push_back(values[i]);
    out[values[0]] = std::move(rest);
  }
  return out;
}

// The remaining value at `position` of a label's row; a missing row or value is an error.
Result<std::string> row_value(const Json& rows, std::string_view label, std::size_t position) {
  const Json* row = find_entry(rows, label);
  if (row == nullptr) return Error{"KeyError", "'" + std::string(label) + "'"};
  if (!row->is_array() || row->size() <= position) return Error{"IndexError", "list index out of range"};
  return (*row)[position].get<std::string>();
}

std::string_view sign_text(const SmokeCase& c) {
  if (c.unavailable) return "UNKNOWN";
  return c.v == 0 ? "OFF" : c.v == 1 ? "AUTO" : "ON";
}

std::string_view transponder_text(const SmokeCase& c) {
  if (c.unavailable) return "UNKNOWN";
  switch (c.m) {
    case 1:
      return "STANDBY";
    case 4:
      return "TA_ONLY";
    case 5:
      return "TA_RA";
    // Positions 2 and 3 share this text, so "xpdr2" and "xpdr3" expect the same cell.
    default:
      return "XPNDR";
  }
}

Result<Json> run_case(launcher::CockpitLauncherUI& ui, const SmokeCase& c, const core::AircraftProfile& profile) {
  auto payload = std::make_shared<const Json>(case_payload(c));
  adapters::XPlaneTelemetryAdapter adapter;  // one per case: no switch history carries over
  adapters::XPlaneNormalization normalized = adapter.normalize_with_diagnostics(*payload, profile);
  // The window and the rule checks below share this one immutable sample, so both judge the same
  // data.
  auto sample = std::make_shared<const core::TelemetrySample>(std::move(normalized.sample));
  ui._sources()._override_sensor_inputs(launcher::TelemetrySources::SensorInputOverride{
      sample, payload, std::make_shared<const Json>(plain_diagnostics(normalized.diagnostics)),
      std::string(SMOKE_PROFILE)});
  ui._sensor_views()._render_sensor_states();
  ui._sensor_views()._render_fenix_debug();
  const Json states = table_rows(ui.interp(), ui._sensor_views()._sensor_tables().sensor_state);
  const Json signals = table_rows(ui.interp(), ui._sensor_views()._sensor_tables().fenix_signal);

  // Two labels in two tables make four cells, which must all show the same sign text.
  for (std::string_view label : {"Seatbelts", "No Smoking"}) {
    for (const Json* rows : {&states, &signals}) {
      Result<std::string> shown = row_value(*rows, label, 0);
      if (!shown.ok()) return shown.error();
      if (*shown != sign_text(c)) return assertion_failed();
    }
  }
  Result<std::string> transponder = row_value(signals, "Transponder", 0);
  if (!transponder.ok()) return transponder.error();
  if (*transponder != transponder_text(c)) return assertion_failed();
  // 0 means off, and both 1 and 2 mean on; unavailable data must give no value at all, not false.
  const std::optional<bool> expected_taxi = c.unavailable ? std::nullopt : std::optional<bool>(c.v != 0);
  if (sample->taxi_lights_on != expected_taxi) return assertion_failed();
  // Position 1 holds the source, which must name the taxi dataref even when its value is unknown.
  Result<std::string> taxi_source = row_value(signals, "Taxi Light", 1);
  if (!taxi_source.ok()) return taxi_source.error();
  if (*taxi_source != kTaxi) return assertion_failed();

  Json fueling_failures = Json::array();
  bool fueling_no_smoking_failed = false;
  for (const core::RuleResult& result : core::RuleEngine().evaluate(*sample, core::FlightPhase::FUELING, profile)) {
    if (result.passed) continue;
    fueling_failures.push_back(result.rule_code ? Json(*result.rule_code) : Json(nullptr));
    if (result.rule_code == kFuelingNoSmoking) fueling_no_smoking_failed = true;
  }
  // An unknown sign must not be reported as a violation. With available data the outcome is only
  // recorded, not checked.
  if (c.unavailable && fueling_no_smoking_failed) return assertion_failed();
  for (const core::RuleResult& result : core::RuleEngine().evaluate(*sample, core::FlightPhase::CLIMB, profile)) {
    // Outside fueling the rule must not appear at all, so a passed result fails the case too.
    if (result.rule_code == kFuelingNoSmoking) return assertion_failed();
  }

  Json record = Json::object();
  record["case"] = c.name;
  record["states"] = states;
  record["signals"] = signals;
  record["fueling_failures"] = std::move(fueling_failures);
  // Reached only when every check above held, hence the constant.
  record["pass"] = true;
  return record;
}

}  // namespace

Result<Json> sensor_smoke(launcher::CockpitLauncherUI& ui) {
  try {
    const core::AircraftProfile profile = core::ProfileLoader().load_profile(SMOKE_PROFILE);
    Json cases = Json::array();
    for (const SmokeCase& c : kCases) {
      Result<Json> record = run_case(ui, c, profile);
      // One failing case discards the records collected so far; the caller gets the error alone.
      if (!record.ok()) return record.error();
      cases.push_back(std::move(*record));
    }
    Json out = Json::object();
    out["pass"] = true;
    out["cases"] = std::move(cases);
    return out;
  } catch (const std::exception& error) {
    // A profile, adapter, renderer or Tk failure propagates as the step's error.
    return Error{"Exception", error.what()};
  }
}

}  // namespace flyvane_v2::tools::performance
