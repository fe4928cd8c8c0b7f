#include "flyvane_v2/core/nav/nav_fma_probe_event.hpp"

#include <cmath>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_catalog.hpp"

namespace flyvane_v2::core::nav_fma_probe {
namespace {

template <typename T>
void put(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

}  // namespace

const std::optional<std::string>& ProbeEvent::retention_scope_id() const {
  static const std::optional<std::string> none;
  return identity ? identity->retention_scope_id : none;
}

bool ProbeEvent::terminal() const { return is_terminal_event_type(event_type); }

bool ProbeEvent::priority() const {
  if (is_priority_event_type(event_type) || event_type == "INITIAL") return true;
  return event_type == "CHANGE" && !(candidate != nullptr && is_continuous_analog_candidate(candidate->candidate_id));
}

Json ProbeEvent::to_dict() const {
  Json out = Json::object();
  out["event_type"] = event_type;
  out["monotonic_ns"] = monotonic_ns;
  out["utc_timestamp"] = utc_timestamp;
  out["probe_session_id"] = identity ? identity->probe_session_id : std::string();
  out["simulator"] = "xplane";
  out["probe_version"] = PROBE_VERSION;
  out["source_instance_id"] = "xplane-udp";
  out["client_version"] = app_meta::APP_CLIENT_VERSION;
  if (identity) {
    put(out, "source_generation", identity->source_generation);
    put(out, "identity_generation", identity->identity_generation);
    put(out, "profile_generation", identity->profile_generation);
    put(out, "configured_profile", identity->configured_profile);
    put(out, "resolved_profile", identity->resolved_profile);
    put(out, "aircraft_icao", identity->aircraft_icao);
    put(out, "operational_session_id", identity->operational_session_id);
    put(out, "operational_flight_id", identity->operational_flight_id);
    put(out, "retention_scope_id", identity->retention_scope_id);
  }
  if (candidate != nullptr) {
    out["candidate_id"] = candidate->candidate_id;
    out["dataref"] = candidate->dataref;
  }
  put(out, "raw_value", raw_value);
  put(out, "previous_value", previous_value);
  if (candidate != nullptr && raw_value) {
    out["value_type"] = VALUE_TYPE;
    out["serialized_raw"] = pyfloat::repr(*raw_value);
  }
  put(out, "marker_type", marker_type);
  put(out, "note", note);
  put(out, "detail", detail);
  if (observed_candidate_ids) {
    Json ids = Json::array();
    for (const std::string& id : *observed_candidate_ids) ids.push_back(id);
    out["observed_candidate_ids"] = std::move(ids);
  }
  put(out, "research_profile_status", research_profile_status);
  put(out, "activation_source", activation_source);
  put(out, "candidate_catalog_count", candidate_catalog_count);
  put(out, "marker_count", marker_count);
  put(out, "scope_queue_dropped", scope_queue_dropped);
  put(out, "scope_marker_dropped", scope_marker_dropped);
  put(out, "scope_continuous_noise_suppressed", scope_continuous_noise_suppressed);
  if (scope_continuous_suppressed_by_candidate) {
    Json counts = Json::object();
    for (const auto& [id, count] : *scope_continuous_suppressed_by_candidate) counts[id] = count;
    out["scope_continuous_suppressed_by_candidate"] = std::move(counts);
  }
  return out;
}

std::optional<std::string> encode_line(const Json& mapping) {
  pyjson::DumpsOptions options;
  options.ensure_ascii = false;
  options.allow_nan = false;
  options.item_separator = ",";
  options.key_separator = ":";
  std::optional<std::string> text = pyjson::try_dumps(mapping, options);
  if (text) text->push_back('\n');
  return text;
}

std::string utc_now() { return iso_time::iso_z(iso_time::now_utc()); }

std::optional<std::string_view> continuous_event_type(std::string_view /*candidate_id*/, double previous, double value,
                                                      std::int64_t last_admitted_ns, std::int64_t now_ns) {
  // Both analog candidates share one epsilon.
  const std::int64_t elapsed = now_ns - last_admitted_ns;
  const bool moved = std::fabs(value - previous) > CONTINUOUS_ANALOG_EPSILON;
  const std::int64_t needed = moved ? CONTINUOUS_SAMPLE_MIN_INTERVAL_NS : CONTINUOUS_CONTEXT_MAX_SILENCE_NS;
  if (elapsed >= needed) return std::string_view("ANALOG_CONTEXT");
  return std::nullopt;
}

}  // namespace flyvane_v2::core::nav_fma_probe
