/*
 * Composes the readiness panel from one diagnostics mapping, reading it through three small
 * helpers that settle how a missing or falsy entry shows. Profile label, readiness, current file
 * and health are chosen first, each by its own order of precedence, and then joined into one text.
 * Nothing is stored or changed, so equal arguments give an equal text.
 */
#include "flyvane_v2/core/flight/feeds/nav_fma_readiness.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_catalog.hpp"

namespace flyvane_v2::core {

namespace {

// The plain text of a diagnostics value ("None" when missing).
std::string readiness_value(const Json& diagnostics, std::string_view key) {
  return pyfloat::py_str(member_or_null(diagnostics, key));
}

// The plain text of a counter that reads 0 when missing.
std::string readiness_counter(const Json& diagnostics, std::string_view key) {
  const Json* value = find_entry(diagnostics, key);
  // A null entry reads "0" just as a missing one does, where readiness_value would print "None".
  return value == nullptr || value->is_null() ? std::string("0") : pyfloat::py_str(*value);
}

// Missing, null, empty and zero all count as not set, so a drop counter of 0 selects no branch in
// the health choice.
bool readiness_set(const Json& diagnostics, std::string_view key) {
  const Json* value = find_entry(diagnostics, key);
  return value != nullptr && pyjson::truthy(*value);
}

}  // namespace

std::string compose_nav_fma_probe_readiness(const Json& diagnostics, bool listener_running,
                                            std::optional<std::string_view> profile_name,
                                            std::size_t candidate_count) {
  std::string profile;
  // The caller's name wins, then the configured profile, then the word "default"; an empty name
  // from the caller counts as none.
  if (profile_name && !profile_name->empty()) {
    profile = std::string(*profile_name);
  } else if (readiness_set(diagnostics, "configured_profile")) {
    profile = readiness_value(diagnostics, "configured_profile");
  } else {
    profile = "default";
  }
  // Lowered for the comparison alone. "Zibo" is shown as "zibo / EXACT_ZIBO", while an unknown
  // "B738" keeps its own spelling and becomes "B738 / UNSUPPORTED_PROFILE".
  const std::string lowered = text::to_lower(profile);
  const std::string label = lowered == "zibo"      ? std::string("zibo / EXACT_ZIBO")
                            : lowered == "levelup" ? std::string("levelup / LEVELUP_RESEARCH_COMPATIBLE")
                                                   : profile + " / UNSUPPORTED_PROFILE";

  std::string readiness = readiness_value(diagnostics, "ready_state");
  // Readiness is only ever lowered here: the natural-mapping state needs a running listener, and
  // any other state passes through unchanged, listener or not.
  if (readiness == "READY_FOR_NATURAL_MAPPING" && !listener_running) readiness = "WRITER_NOT_ACTIVE";

  std::string current = "not created";
  // Without a current path the last entry of the list is shown; an empty list or a value that is
  // not an array leaves "not created".
  if (readiness_set(diagnostics, "current_path")) {
    current = readiness_value(diagnostics, "current_path");
  } else if (const Json* paths = find_entry(diagnostics, "paths"); paths != nullptr && paths->is_array() && !paths->empty()) {
    current = pyfloat::py_str(paths->back());
  }

  std::string health;
  // The order decides what is shown. A writer error hides the drop counters, and a marker drop is
  // tested before file and queue drops because its line reports all three.
  if (readiness_set(diagnostics, "writer_error")) {
    health = "ERROR (" + readiness_value(diagnostics, "writer_error") + ")";
  } else if (readiness_set(diagnostics, "scope_marker_dropped")) {
    health = "RECORDING; marker_dropped=" + readiness_value(diagnostics, "scope_marker_dropped") +
             " scope_queue_dropped=" + readiness_value(diagnostics, "scope_queue_dropped") +
             " scope_file_dropped=" + readiness_value(diagnostics, "scope_file_dropped");
  } else if (readiness_set(diagnostics, "scope_file_dropped") || readiness_set(diagnostics, "scope_queue_dropped")) {
    health = "RECORDING; scope_queue_dropped=" + readiness_value(diagnostics, "scope_queue_dropped") +
             " scope_file_dropped=" + readiness_value(diagnostics, "scope_file_dropped");
  } else if (readiness_set(diagnostics, "writer_active")) {
    // The two zeros can be literal because the branches above have already taken each case where
    // the file or queue counter is set.
    health = "RECORDING; dropped=0 file_dropped=0; written=" + readiness_value(diagnostics, "written");
  } else {
    health = "NOT RECORDING";
  }
  // Taken from the diagnostics and not from the label above, so this word and the label are
  // decided independently.
  const std::string eligibility =
      readiness_value(diagnostics, "research_profile_status") != "UNSUPPORTED_PROFILE" ? "eligible" : "unsupported";
  const std::string session =
      readiness_set(diagnostics, "probe_session_id") ? readiness_value(diagnostics, "probe_session_id") : "not started";
  const std::string flight = readiness_set(diagnostics, "operational_flight_id")
                                 ? readiness_value(diagnostics, "operational_flight_id")
                                 : "unbound";
  // The caller's count serves both as the catalog size and as the denominator of the subscription
  // index, so the two agree within one text.
  const std::string n = std::to_string(candidate_count);

  // Each line after the first brings its own leading newline, so the text ends without one. The
  // retention counters go through readiness_counter and show 0 when missing; the other diagnostics
  // values show "None".
  return "Probe: ENABLED / " + health + "\nProfile: " + label + "; research eligibility: " + eligibility +
         "\nReadiness: " + readiness + "; listener_running=" + (listener_running ? "true" : "false") +
         "\nProbe session: " + session + "; version=" + std::string(core::nav_fma_probe::PROBE_VERSION) +
         "\nCandidate catalog: " + n + "; active subscription index: " +
         readiness_value(diagnostics, "candidate_sources_in_subscription_index") + "/" + n +
         " (probe-only=" + readiness_value(diagnostics, "probe_only_subscription_count") +
         ", already present=" + readiness_value(diagnostics, "already_existing_subscription_count") +
         ", missing=" + readiness_value(diagnostics, "missing_candidate_count") + ")" +
         "\nRetention scope: " + readiness_value(diagnostics, "retention_scope_id") + "; flight=" + flight +
         "; scope bytes=" + readiness_counter(diagnostics, "scope_bytes_written") +
         " file_dropped=" + readiness_counter(diagnostics, "scope_file_dropped") +
         " marker_dropped=" + readiness_counter(diagnostics, "scope_marker_dropped") +
         "\nMarkers: " + readiness_value(diagnostics, "marker_count") +
         "; output directory: " + readiness_value(diagnostics, "output_dir") + "\nCurrent JSONL: " + current;
}

}  // namespace flyvane_v2::core
