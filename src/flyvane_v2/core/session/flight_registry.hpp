// An in-memory registry of active flights, fed with flight-start and flight-finish
// payloads; a library for hosts that want the list (the client's own flight path keeps
// none). It has no size bound and no expiry: an entry whose finish never arrives, or never
// matches, stays until clear(). No lock: a host sharing one registry between threads
// serialises the calls itself.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"

namespace flyvane_v2::core {

struct ActiveFlightSummary {
  std::string registry_key;
  std::optional<std::string> session_id;
  std::optional<std::string> flight_id;
  std::optional<std::string> sim;
  std::optional<std::string> aircraft;
  std::optional<std::string> profile_name;
  std::optional<std::string> departure_icao;
  std::optional<std::string> arrival_icao;
  std::optional<std::string> callsign;
  std::optional<std::string> pilot_name;
  std::optional<double> started_at;  // the start payload's timestamp, unchanged
  Json metadata = Json::object();

  // The twelve fields in order; metadata as a one-level copy.
  [[nodiscard]] Json to_dict() const;
};

class ActiveFlightRegistry {
 public:
  // Stores (or replaces in place) the started flight; returns its key.
  std::string register_started(const FlightStartedPayload& payload);
  // Removes the one active flight the finish belongs to and returns its key; nullopt and
  // no change when none matches. A finish whose own key is not stored is matched by
  // strength: a session id among all entries, then a flight id among all entries, then
  // the call sign and route in registry order.
  std::optional<std::string> register_finished(const FlightFinishedPayload& payload);
  [[nodiscard]] std::size_t active_count() const { return entries_.size(); }
  // Ascending by start time (unset or NaN last), then by key.
  [[nodiscard]] std::vector<ActiveFlightSummary> list_active_flights() const;
  void clear();

  // Trimmed of Python's white space; nullopt when nothing is left. Case is kept.
  [[nodiscard]] static std::optional<std::string> norm(const std::optional<std::string>& value);

 private:
  [[nodiscard]] std::optional<std::string> find_match_key(const FlightFinishedPayload& payload) const;

  std::list<ActiveFlightSummary> entries_;  // in first-insertion order
  std::unordered_map<std::string, std::list<ActiveFlightSummary>::iterator> by_key_;
};

// Each active flight's to_dict, in list order.
[[nodiscard]] Json build_active_flights_snapshot(const ActiveFlightRegistry& registry);

}  // namespace flyvane_v2::core
