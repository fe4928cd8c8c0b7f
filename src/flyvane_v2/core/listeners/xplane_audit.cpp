/*
 * Builds the audit record of one telemetry sample, decides whether it is to be written and appends
 * it to the log file. Both public builders first bring their diagnostics, typed or JSON, to one
 * JSON form and then share build_record, which adds the sample's fields and the extract of the raw
 * payload. The signature is that record as text, and the persist check compares it with the one
 * the caller kept. State between calls lives in a RawFocusPlan, which the caller owns and passes
 * in to save matching the same payload keys again.
 */
#include "flyvane_v2/core/listeners/xplane_audit.hpp"

#include <map>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {


namespace {

// Searched for anywhere inside the lower-cased key, so entries must be lower case, and a short one
// reaches far: "roll" also takes a key with "controller" in it, and "sign" one with "signal".
constexpr std::array<std::string_view, 30> kRawKeywords = {
    "landing",     "beacon",     "strobe", "taxi",       "seatbelt",         "seat_belt",
    "smok",        "electronic", "portable", "device",   "ped",              "cabin",
    "sign",        "transponder", "xpdr",  "tcas",       "on_ground",        "onground",
    "groundspeed", "weight_on_wheels", "wow", "pitch",   "roll",             "bank",
    "engine_is_burning_fuel", "engn_running", "n1_percent", "n2_percent", "engn_n1", "engn_n2"};

// Compared whole and case-sensitively with the stripped key. Of these, gs_kts alone contains none
// of the keywords above, so it is kept through this list, while "GS_KTS" is not kept at all.
constexpr std::array<std::string_view, 18> kRawExactKeys = {
    "bank",          "bank_deg",       "beacon_on", "groundspeed",      "gs_kts",    "landing_lights_on",
    "no_smoking_on", "on_ground",      "ped_on",    "pitch",            "pitch_deg", "roll_deg",
    "seatbelt_on",   "strobe_on",      "taxi_lights_on", "transponder_mode", "weight_on_wheels", "wow"};

// `name` is the stripped key, `lowered` the same in lower case.
[[nodiscard]] bool selected(std::string_view name, std::string_view lowered) {
  for (const std::string_view exact : kRawExactKeys) {
    if (name == exact) return true;
  }
  for (const std::string_view keyword : kRawKeywords) {
    if (lowered.find(keyword) != std::string::npos) return true;
  }
  return false;
}

[[nodiscard]] Json resolution_json(const adapters::SwitchResolution& r) {
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  obj.append_new("state", Json(std::string(adapters::to_string(r.state))));
  obj.append_new("source", Json(r.source));
  obj.append_new("support", Json(r.support));
  obj.append_new("confidence", Json(std::string(adapters::to_string(r.confidence))));
  obj.append_new("reason", Json(r.reason));
  obj.append_new("note", Json(r.note));
  return out;
}

// A JSON entry with none of the record's members: the six members, each null.
[[nodiscard]] Json memberless_entry() {
  Json out = Json::object();
  for (const char* key : {"state", "source", "support", "confidence", "reason", "note"}) out[key] = nullptr;
  return out;
}

// diagnostics comes in already serialized and is moved into the record. A null raw_payload gives
// an empty raw_focus; a null focus only means that the keys are matched afresh for this call.
[[nodiscard]] Json build_record(const TelemetrySample& s, std::string_view phase, std::string_view profile_name,
                                const Json* raw_payload, Json diagnostics,
                                xplane_audit_detail::RawFocusPlan* focus = nullptr) {
  Json normalized = Json::object();
  {
    auto& n = normalized.get_ref<Json::object_t&>();
    n.append_new("on_ground", to_json_value(s.on_ground));
    n.append_new("wow", to_json_value(s.wow));
    n.append_new("gs_kts", to_json_value(s.gs_kts));
    n.append_new("engine_count_running", to_json_value(s.engine_count_running));
    n.append_new("landing_lights_on", to_json_value(s.landing_lights_on));
    n.append_new("beacon_on", to_json_value(s.beacon_on));
    n.append_new("strobe_on", to_json_value(s.strobe_on));
    n.append_new("taxi_lights_on", to_json_value(s.taxi_lights_on));
    n.append_new("seatbelt_on", to_json_value(s.seatbelt_on));
    n.append_new("no_smoking_on", to_json_value(s.no_smoking_on));
    n.append_new("ped_on", to_json_value(s.ped_on));
    n.append_new("pitch_deg", to_json_value(s.pitch_deg));
    n.append_new("bank_deg", to_json_value(s.bank_deg));
    n.append_new("transponder_mode", to_json_value(s.transponder_mode));
  }
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  obj.append_new("ts_sec", Json(s.ts));
  obj.append_new("phase", Json(std::string(phase)));
  obj.append_new("profile_name", Json(std::string(profile_name)));
  obj.append_new("normalized", std::move(normalized));
  obj.append_new("diagnostics", std::move(diagnostics));
  obj.append_new("raw_focus", focus != nullptr ? focus->extract(raw_payload)
                                              : xplane_audit_detail::extract_raw_focus(raw_payload));
  return out;
}

}  // namespace

namespace xplane_audit_detail {

// Walks the fixed signal list instead of the map, so other entries are left out and the order does
// not depend on the map. A signal without a resolution gets no member, rather than a null one.
Json serialize_diagnostics(const adapters::SwitchDiagnosticsMap* diagnostics) {
  Json out = Json::object();
  if (diagnostics == nullptr) return out;
  for (const std::string_view signal : kDiagnosticSignals) {
    if (const adapters::SwitchResolution* r = diagnostics->find(signal)) out[std::string(signal)] = resolution_json(*r);
  }
  return out;
}

Json serialize_diagnostics(const Json* diagnostics) {
  Json out = Json::object();
  if (diagnostics == nullptr || !diagnostics->is_object()) return out;
  for (const std::string_view signal : kDiagnosticSignals) {
    const auto it = diagnostics->find(signal);
    // An entry of null counts as absent, while another non-object value, such as true, still gets
    // a member, holding six nulls.
    if (it == diagnostics->end() || it->is_null()) continue;
    out[std::string(signal)] = it->is_object() ? *it : memberless_entry();
  }
  return out;
}

Json extract_raw_focus(const Json* raw_payload) { return RawFocusPlan().extract(raw_payload); }

// Takes the values anew on each call but chooses keys only when the key list changed. The plan is
// altered without a lock, so two threads must not use one at the same time. A payload that is null
// or not an object gives an empty object and leaves the plan as it was.
Json RawFocusPlan::extract(const Json* raw_payload) {
  Json out = Json::object();
  if (raw_payload == nullptr || !raw_payload->is_object()) return out;
  const Json::object_t& items = raw_payload->get_ref<const Json::object_t&>();
  // Pointers into this call's payload, by position. The plan keeps positions rather than pointers,
  // because the next payload has its own values.
  std::vector<const Json*> values;
  values.reserve(items.size());
  // Unequal sizes settle it first; the && below then stops keys_ from being indexed, which could
  // otherwise run past its end. An empty object matches a new plan, where nothing is chosen.
  bool same = items.size() == keys_.size();
  for (const auto& [key, value] : items) {
    same = same && key == keys_[values.size()];
    values.push_back(&value);
  }
  if (!same) {
    keys_.clear();
    keys_.reserve(items.size());
    std::map<std::string, std::size_t> chosen;  // code-point order; a later duplicate name wins
    for (const auto& [key, value] : items) {
      const std::size_t position = keys_.size();
      // Stored whether chosen or not, since the next payload is compared with the whole list. A
      // key's place here equals its value's place in values.
      keys_.push_back(key);
      // Most keys are trimmed lower-case already: read as they are, without two copies each.
      if (text::is_lower_trimmed(key)) {
        if (selected(key, key)) chosen[key] = position;
        continue;
      }
      // A key such as " Beacon_On " is matched as "beacon_on" but extracted under "Beacon_On": the
      // outer spaces go, the case stays.
      std::string name = text::strip(key);
      if (selected(name, text::to_lower(name))) chosen[std::move(name)] = position;
    }
    chosen_.assign(chosen.begin(), chosen.end());
  }
  Json::object_t& members = out.get_ref<Json::object_t&>();
  for (const auto& [name, position] : chosen_) members.append_new(name, Json(*values[position]));
  return out;
}

// Booleans become 1.0 or 0.0. Text may hold underscores between digits, so "1_000" reads as
// 1000.0.
std::optional<double> float_or_none(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    pyfloat::NumberTextOptions options;
    options.allow_underscores = true;
    return pyfloat::parse_float_text(value.get_ref<const std::string&>(), options);
  }
  return std::nullopt;
}

}  // namespace xplane_audit_detail

std::filesystem::path xplane_rule_audit_path(const std::filesystem::path& config_dir) {
  return config_dir / XPLANE_RULE_AUDIT_FILE_NAME;
}

Json build_xplane_rule_audit_record(const TelemetrySample& sample, std::string_view phase,
                                    std::string_view profile_name, const Json* raw_payload,
                                    const adapters::SwitchDiagnosticsMap* diagnostics) {
  return build_record(sample, phase, profile_name, raw_payload, xplane_audit_detail::serialize_diagnostics(diagnostics));
}

Json build_xplane_rule_audit_record(const TelemetrySample& sample, std::string_view phase,
                                    std::string_view profile_name, const Json* raw_payload, const Json* diagnostics,
                                    xplane_audit_detail::RawFocusPlan* focus) {
  return build_record(sample, phase, profile_name, raw_payload, xplane_audit_detail::serialize_diagnostics(diagnostics),
                      focus);
}

// Sorting the keys makes the text depend on content alone, not on the order in which members were
// added.
std::string xplane_rule_audit_signature(const Json& record) {
  // Held in memory only, so NaN keeps its token and two NaN records compare equal.
  return pyjson::dumps_compact(record, /*ensure_ascii=*/true, /*sort_keys=*/true);
}

bool should_persist_xplane_rule_audit(const Json& record, std::optional<std::string_view> last_signature,
                                      std::optional<double> last_ts_sec) {
  return should_persist_xplane_rule_audit(record, xplane_rule_audit_signature(record), last_signature, last_ts_sec);
}

bool should_persist_xplane_rule_audit(const Json& record, std::string_view signature,
                                      std::optional<std::string_view> last_signature,
                                      std::optional<double> last_ts_sec) {
  // A changed record is written whatever the time; the two times matter only when the signatures
  // agree.
  if (signature != last_signature.value_or("")) return true;
  const auto it = record.find("ts_sec");
  const std::optional<double> ts = it == record.end() ? std::nullopt : xplane_audit_detail::float_or_none(*it);
  if (!ts.has_value() || !last_ts_sec.has_value()) return false;
  return *ts - *last_ts_sec >= XPLANE_RULE_AUDIT_MIN_INTERVAL_SEC;
}

BoundedLogResult append_xplane_rule_audit(const std::filesystem::path& config_dir, const Json& record) {
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  // The file leaves the process: non-finite numbers are written as null, not as tokens.
  options.non_finite_as_null = true;
  // The line can differ from the signature, which keeps NaN as a token, so a line taken from the
  // file cannot stand in for a signature.
  return append_text_line(xplane_rule_audit_path(config_dir), pyjson::dumps(record, options), XPLANE_RULE_AUDIT_POLICY);
}

}  // namespace flyvane_v2::core
