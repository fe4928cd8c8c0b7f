/*
 * Turns start and finish payloads into text keys and keeps one summary per key in a list, with a
 * hash map from key to list position. A start takes its key from the strongest identifier it has
 * and adds or overwrites that entry. A finish builds its key by the same ranking and, when that
 * key is not stored, falls back to comparing the stored fields. Both sides go through norm first,
 * so stray white space cannot split one flight into two keys. The list and the map have to change
 * together, since the map's iterators point into the list.
 */
#include "flyvane_v2/core/session/flight_registry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"

namespace flyvane_v2::core {

namespace {

using Text = std::optional<std::string>;

// The route form, or nullopt when none of its four values is set.
Text route_key(const Text& callsign, const Text& sim, const Text& departure, const Text& arrival) {
  // Unset parts become "-" so each value keeps its place: sim "xplane" with call sign "ABC1" and
  // no airports gives "route:xplane:ABC1:-:-".
  if (!callsign && !sim && !departure && !arrival) return std::nullopt;
  const auto part = [](const Text& value) { return value ? *value : std::string("-"); };
  return "route:" + part(sim) + ":" + part(callsign) + ":" + part(departure) + ":" + part(arrival);
}

// The key forms both payloads share: session, flight, route.
template <class Payload>
Text identity_key(const Payload& payload) {
  // The strongest identifier alone makes the key: with a session id set, the flight id and the
  // route play no part. A start keyed "session:S1" is therefore not found by the key of a finish
  // that carries only its flight id, which is the case find_match_key covers.
  if (auto session = ActiveFlightRegistry::norm(payload.session_id)) return "session:" + *session;
  if (auto flight = ActiveFlightRegistry::norm(payload.flight_id)) return "flight:" + *flight;
  return route_key(ActiveFlightRegistry::norm(payload.callsign), ActiveFlightRegistry::norm(payload.sim),
                   ActiveFlightRegistry::norm(payload.departure_icao), ActiveFlightRegistry::norm(payload.arrival_icao));
}

std::string key_from_started(const FlightStartedPayload& payload) {
  if (auto key = identity_key(payload)) return std::move(*key);
  // Starts with no identifier and no timestamp share this one key, so a later one replaces an
  // earlier one.
  if (!payload.timestamp) return "anonymous";
  return "anonymous:" + pyfloat::repr(*payload.timestamp);
}

Text key_from_finished(const FlightFinishedPayload& payload) {
  if (auto key = identity_key(payload)) return key;
  // Unlike a start, a finish with nothing to go by gets no key, so it cannot remove the shared
  // "anonymous" entry of some other flight.
  if (!payload.timestamp) return std::nullopt;
  return "anonymous:" + pyfloat::repr(*payload.timestamp);
}

// An unset stored value never equals a set payload value.
bool same(const Text& stored, const std::string& wanted) { return stored && *stored == wanted; }

}  // namespace

Json ActiveFlightSummary::to_dict() const {
  Json out = Json::object();
  out["registry_key"] = registry_key;
  out["session_id"] = to_json_value(session_id);
  out["flight_id"] = to_json_value(flight_id);
  out["sim"] = to_json_value(sim);
  out["aircraft"] = to_json_value(aircraft);
  out["profile_name"] = to_json_value(profile_name);
  out["departure_icao"] = to_json_value(departure_icao);
  out["arrival_icao"] = to_json_value(arrival_icao);
  out["callsign"] = to_json_value(callsign);
  out["pilot_name"] = to_json_value(pilot_name);
  out["started_at"] = to_json_value(started_at);
  out["metadata"] = metadata.is_object() ? metadata : Json::object();
  return out;
}

std::optional<std::string> ActiveFlightRegistry::norm(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string stripped = text::strip(*value);
  if (stripped.empty()) return std::nullopt;
  return stripped;
}

std::string ActiveFlightRegistry::register_started(const FlightStartedPayload& payload) {
  ActiveFlightSummary summary;
  summary.registry_key = key_from_started(payload);
  summary.session_id = norm(payload.session_id);
  summary.flight_id = norm(payload.flight_id);
  summary.sim = norm(payload.sim);
  summary.aircraft = norm(payload.aircraft);
  summary.profile_name = norm(payload.profile_name);
  summary.departure_icao = norm(payload.departure_icao);
  summary.arrival_icao = norm(payload.arrival_icao);
  summary.callsign = norm(payload.callsign);
  summary.pilot_name = norm(payload.pilot_name);
  summary.started_at = payload.timestamp;
  summary.metadata = payload.metadata.is_object() ? payload.metadata : Json::object();
  std::string key = summary.registry_key;
  // Overwriting the node keeps its place in the list and leaves the map's iterator valid, so a
  // repeated start neither duplicates nor reorders a flight.
  if (const auto it = by_key_.find(key); it != by_key_.end()) {
    *it->second = std::move(summary);
  } else {
    entries_.push_back(std::move(summary));
    by_key_.emplace(key, std::prev(entries_.end()));
  }
  return key;
}

std::optional<std::string> ActiveFlightRegistry::register_finished(const FlightFinishedPayload& payload) {
  auto key = key_from_finished(payload);
  if (!key || !by_key_.contains(*key)) key = find_match_key(payload);
  if (!key) return std::nullopt;
  const auto it = by_key_.find(*key);
  if (it == by_key_.end()) return std::nullopt;
  // The list node goes first because it is reached through the map entry; key is a separate string
  // and outlives both.
  entries_.erase(it->second);
  by_key_.erase(it);
  return key;
}

std::optional<std::string> ActiveFlightRegistry::find_match_key(const FlightFinishedPayload& payload) const {
  const Text session = norm(payload.session_id);
  const Text flight = norm(payload.flight_id);
  const Text callsign = norm(payload.callsign);
  const Text sim = norm(payload.sim);
  const Text departure = norm(payload.departure_icao);
  const Text arrival = norm(payload.arrival_icao);
  const auto first = [this](auto matches) -> Text {
    for (const auto& entry : entries_) {
      if (matches(entry)) return entry.registry_key;
    }
    return std::nullopt;
  };
  // A session id that matches nothing does not end the search; the weaker identifiers still get
  // their turn.
  if (session) {
    if (auto key = first([&](const ActiveFlightSummary& s) { return same(s.session_id, *session); })) return key;
  }
  if (flight) {
    if (auto key = first([&](const ActiveFlightSummary& s) { return same(s.flight_id, *flight); })) return key;
  }
  if (!callsign) return std::nullopt;
  // The sim and the airports narrow the match only when the finish has them. A finish with "ABC1"
  // and departure "EDDF" takes the first "ABC1" entry from EDDF whatever its arrival, but skips
  // one whose departure is unset.
  return first([&](const ActiveFlightSummary& s) {
    return same(s.callsign, *callsign) && (!sim || same(s.sim, *sim)) && (!departure || same(s.departure_icao, *departure)) &&
           (!arrival || same(s.arrival_icao, *arrival));
  });
}

std::vector<ActiveFlightSummary> ActiveFlightRegistry::list_active_flights() const {
  std::vector<ActiveFlightSummary> out(entries_.begin(), entries_.end());
  // Unset and NaN start times both sort as +infinity, so the order is total.
  const auto start = [](const ActiveFlightSummary& s) {
    return s.started_at && !std::isnan(*s.started_at) ? *s.started_at : std::numeric_limits<double>::infinity();
  };
  std::stable_sort(out.begin(), out.end(), [&](const ActiveFlightSummary& a, const ActiveFlightSummary& b) {
    const double sa = start(a);
    const double sb = start(b);
    if (sa != sb) return sa < sb;
    return a.registry_key < b.registry_key;
  });
  return out;
}

void ActiveFlightRegistry::clear() {
  by_key_.clear();
  entries_.clear();
}

Json build_active_flights_snapshot(const ActiveFlightRegistry& registry) {
  Json out = Json::array();
  for (const auto& summary : registry.list_active_flights()) out.push_back(summary.to_dict());
  return out;
}

}  // namespace flyvane_v2::core
