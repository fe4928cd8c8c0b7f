/*
 * Decides whether a SimBrief plan belongs to the flight set up in the launcher. The settings, ids
 * and session state are frozen into one flat JSON snapshot of normalized values, so an earlier
 * snapshot can be compared with a fresh one to see whether anything changed in between. A plan is
 * checked against a snapshot by its ids first and its airports second. The check of an attached
 * plan builds a snapshot of its own from the settings, and the start check builds on that result.
 */
#include "flyvane_v2/core/simbrief/simbrief_identity.hpp"

#include <array>
#include <set>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/value_text.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"

namespace flyvane_v2::core {

// A value without text becomes an empty string, so a missing setting and an empty one compare as
// equal.
std::string simbrief_snapshot_text(const Json& value) { return value_text(value).value_or(std::string()); }
std::string simbrief_snapshot_text(const std::optional<std::string>& value) {
  return value_text(value).value_or(std::string());
}

Json simbrief_session_snapshot(const SimbriefSessionState& session) {
  Json out = Json::object();
  out["flight_running"] = session.flight_running;
  out["flight_active_state"] = session.flight_active_state;
  out["session_active"] = session.session_active;
  out["current_session_id"] = simbrief_snapshot_text(session.current_session_id);
  out["current_flight_id"] = simbrief_snapshot_text(session.current_flight_id);
  return out;
}

Json build_simbrief_fetch_snapshot(std::int64_t generation, const LauncherSettings& settings,
                                   const std::optional<std::string>& username, const std::optional<std::string>& ofp_id,
                                   const SimbriefSessionState& session) {
  // Letter case is evened out, so typing "eddf" instead of "EDDF" doesn't count as a change when
  // snapshots are compared.
  const auto upper = [](const std::string& value) { return text::to_upper(simbrief_snapshot_text(Json(value))); };
  const auto lower = [](const std::string& value) { return text::to_lower(simbrief_snapshot_text(Json(value))); };
  Json out = Json::object();
  out["generation"] = generation;
  out["username"] = simbrief_snapshot_text(username);
  out["ofp_id"] = simbrief_snapshot_text(ofp_id);
  out["dep"] = upper(settings.dep);
  out["arr"] = upper(settings.arr);
  out["aircraft"] = upper(settings.aircraft);
  out["runway_arr"] = upper(settings.runway_arr);
  out["sim_mode"] = lower(settings.sim_mode);
  out["flight_mode"] = lower(settings.flight_mode);
  out["xplane_profile"] = lower(settings.xplane_profile);
  out["msfs_profile"] = lower(settings.msfs_profile);
  const Json session_part = simbrief_session_snapshot(session);
  // The session fields are laid beside the settings instead of nested, so one loop over the keys
  // compares them all.
  for (const auto& [key, value] : session_part.items()) out[key] = value;
  return out;
}

// Accepts any JSON type without throwing: 3.9 gives 3, true gives 1, " 12 " gives 12, and "abc" or
// a missing member gives 0. A result of 0 therefore can't be told apart from a stored 0.
std::int64_t simbrief_snapshot_generation(const Json& snapshot) {
  const Json& value = member_or_null(snapshot, "generation");
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return static_cast<std::int64_t>(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    try {
      return std::stoll(text::strip(value.get_ref<const std::string&>()));
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

// The comparison runs one way: each key of current must exist in given with an equal value, while
// extra keys in given are ignored. The generation is one of those keys, so a snapshot from an
// earlier generation disagrees even when the settings are the same.
bool simbrief_fetch_snapshots_agree(const Json& given, const Json& current) {
  if (!given.is_object()) return false;
  for (const auto& [key, value] : current.items()) {
    const auto found = given.find(key);
    if (found == given.end() || *found != value) return false;
  }
  return true;
}

std::string simbrief_identity_value(const Json& value) { return value_upper(value).value_or(std::string()); }

SimbriefIdentityCheck validate_simbrief_plan_identity(const Json& plan, const Json& snapshot) {
  const std::string configured = simbrief_identity_value(member_or_null(snapshot, "ofp_id"));
  // The three ids are alternatives, and the configured one need match only one of them. Empty ids
  // are left out, so a plan that carries none fails whenever an id is configured.
  std::set<std::string> response_ids;
  for (const char* key : {"response_ofp_id", "response_request_id", "response_static_id"}) {
    if (std::string id = simbrief_identity_value(member_or_null(plan, key)); !id.empty()) response_ids.insert(std::move(id));
  }
  if (!configured.empty() && !response_ids.contains(configured)) return {false, "explicit_ofp_id_mismatch"};
  const std::array<std::array<const char*, 3>, 2> sides{{{"dep", "departure_icao", "departure_mismatch"},
                                                         {"arr", "arrival_icao", "arrival_mismatch"}}};
  for (const auto& [form_key, plan_key, reason] : sides) {
    const std::string expected = simbrief_identity_value(member_or_null(snapshot, form_key));
    const std::string actual = simbrief_identity_value(member_or_null(plan, plan_key));
    // An airport counts against the plan only when both sides name one: "EDDF" against "EDDM" is a
    // mismatch, "EDDF" against nothing is not. The departure is tested first, so its reason wins
    // when both differ.
    if (!expected.empty() && !actual.empty() && expected != actual) return {false, reason};
  }
  return {};
}

bool attached_simbrief_exact_for_settings(const Json& attached, const LauncherSettings& settings) {
  if (!attached.is_object()) return false;
  const std::optional<std::string> link = normalize_simbrief_ofp_url(member_or_null(attached, "ofp_pdf_url"));
  if (normalize_simbrief_status(member_or_null(attached, "status")) != "linked") return false;
  if (!link || !is_allowed_simbrief_ofp_url(Json(*link))) return false;
  // Generation 0 and an empty session are enough here, because the validation reads only the id
  // and the two airports from the snapshot.
  const Json snapshot = build_simbrief_fetch_snapshot(0, settings, first_non_empty_text(settings.simbrief_username),
                                                      first_non_empty_text(settings.simbrief_ofp_id), {});
  return validate_simbrief_plan_identity(attached, snapshot).matched;
}

bool start_requires_simbrief_capture(const Json& attached, const LauncherSettings& settings) {
  // Either a user name or a plan id counts as configured. With neither, no capture is required
  // whatever is attached; with one of them and no matching plan attached, it is.
  const bool configured = first_non_empty_text(settings.simbrief_username, settings.simbrief_ofp_id).has_value();
  return configured && !attached_simbrief_exact_for_settings(attached, settings);
}

}  // namespace flyvane_v2::core
