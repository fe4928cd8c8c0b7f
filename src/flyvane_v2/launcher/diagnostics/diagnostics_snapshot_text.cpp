/*
 * Renders one snapshot as text for reading. Sections are looked up first, with an empty mapping
 * for each that is missing, and then printed as summary lines, followed by the sensor health text
 * and a full JSON dump. Two printing rules are used: plain shows a value as it is, with None for a
 * missing one, and dash replaces anything missing, empty, zero or false by "-". Nothing is written
 * back to the snapshot.
 */
#include "flyvane_v2/launcher/diagnostics/diagnostics_snapshot_text.hpp"

#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/sensors/sensor_health_view.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_values.hpp"

namespace flyvane_v2::launcher {

namespace {

using diagnostics_detail::member;

// The result refers into mapping or to a static empty object, so it stays valid as long as the
// snapshot does. A list or text under the key reads as {}.
const Json& section(const Json& mapping, std::string_view key) {
  static const Json empty = Json::object();
  const Json& value = member(mapping, key);
  return value.is_object() ? value : empty;
}

// Text as it stands, integers in decimal, True/False, None, anything else as str() writes it.
std::string plain(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return pyfloat::py_str(value);
}

// Meant for names and texts. False and 0 would also print as "-", which is why the flags below go
// through plain and show False.
std::string dash(const Json& value) {
  if (!diagnostics_detail::present(value)) return "-";
  return plain(value);
}

// Missing, of the wrong kind and empty all read as inactive. Otherwise the line lists the sources
// as name=value pairs, separated by commas.
std::string levelup_line(const Json& snapshot) {
  const Json& view = member(snapshot, "levelup_fma_raw");
  if (!view.is_object() || view.empty()) return "LevelUp FMA: inactive";
  std::string line = "LevelUp FMA: RAW_ONLY, diagnostic only | recording=" + plain(member(view, "recording")) + " | ";
  const Json& sources = member(view, "sources");
  if (sources.is_object()) {
    bool first = true;
    for (auto it = sources.begin(); it != sources.end(); ++it) {
      if (!first) line += ", ";
      first = false;
      const std::string& key = it.key();
      const auto slash = key.rfind('/');
      // Shortens a key to the part after its last slash: for "a/b/c" rfind gives 3 and substr(4)
      // gives "c". Keys that differ only before that slash therefore look the same here; the JSON
      // below keeps them whole.
      line += slash == std::string::npos ? key : key.substr(slash + 1);
      line += "=" + plain(it.value());
    }
  }
  return line;
}

// Unlike the line above, an empty mapping is not treated as absent: it prints enabled=None and
// audio_error=-.
std::string reactions_line(const Json& snapshot) {
  const Json& reactions = member(snapshot, "passenger_reactions");
  if (!reactions.is_object()) return "Passenger reactions: unavailable";
  return "Passenger reactions: local only | enabled=" + plain(member(reactions, "enabled")) +
         " | audio_error=" + dash(member(reactions, "audio_error"));
}

}  // namespace

std::string format_diagnostics_snapshot_text(const Json& snapshot) {
  const Json& client = section(snapshot, "client");
  const Json& session = section(snapshot, "session");
  const Json& backend = section(snapshot, "network_backend");
  const Json& simbrief = section(snapshot, "simbrief");
  const Json& telemetry = section(snapshot, "simulator_telemetry");
  const Json& health = section(snapshot, "sensor_health_summary");
  // Nested in the backend section: without a backend this is empty as well, and pending_finish
  // prints None.
  const Json& pending = section(backend, "pending_finish");
  // Read with member and not section, so that an absent update can be told from an empty one: the
  // first prints "-", the second None.
  const Json& server_update = member(snapshot, "server_update");

  std::string text;
  text += "Generated UTC: " + dash(member(snapshot, "generated_at_utc")) + "\n";
  text += "Client: " + dash(member(client, "client_version")) + " | Product: " + dash(member(client, "product_name")) + "\n";
  text += "Server: " + (server_update.is_object() ? plain(member(server_update, "server_base_url")) : std::string("-")) + "\n";
  text += "Session: active=" + plain(member(session, "session_active")) + " running=" +
          plain(member(session, "flight_running")) + " phase=" + dash(member(session, "current_phase")) + "\n";
  text += "Route: " + dash(member(session, "departure_icao")) + " -> " + dash(member(session, "arrival_icao")) +
          " | aircraft=" + dash(member(session, "aircraft")) + "\n";
  text += "Backend: auth_invalid=" + plain(member(backend, "auth_invalid")) +
          " stale_session=" + plain(member(backend, "backend_session_invalid")) + "\n";
  text += "Dispatch: start_inflight=" + plain(member(backend, "flight_start_dispatch_inflight")) +
          " manual_finish_inflight=" + plain(member(backend, "manual_finish_dispatch_inflight")) +
          " pending_finish=" + plain(member(pending, "exists")) + "\n";
  text += "Telemetry: sim=" + dash(member(telemetry, "selected_sim_var")) +
          " profile=" + dash(member(telemetry, "selected_profile_var")) + "\n";
  text += levelup_line(snapshot) + "\n";
  text += reactions_line(snapshot) + "\n";
  text += "SimBrief: status=" + dash(member(simbrief, "status")) + " attached=" + plain(member(simbrief, "attached")) +
          " fetch_inflight=" + plain(member(simbrief, "fetch_inflight")) + "\n";
  text += "\n";
  // Gets an empty mapping when the snapshot has no health section.
  text += core::format_sensor_health_view_text(health) + "\n";
  text += "\n";
  pyjson::DumpsOptions options;
  options.indent = 2;
  options.sort_keys = true;
  // A null snapshot is dumped as {}; any other value is dumped whole, including keys that no
  // summary line shows. Sorted keys keep two dumps easy to compare.
  text += pyjson::dumps(snapshot.is_null() ? Json::object() : snapshot, options);
  return text;
}

}  // namespace flyvane_v2::launcher
