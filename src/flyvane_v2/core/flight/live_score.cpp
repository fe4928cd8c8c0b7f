// The window's live score and SOP rule state over the core rules of core/rules/live_score_*.
#include "flyvane_v2/core/flight/live_score.hpp"

#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/beacon_rule_evidence.hpp"
#include "flyvane_v2/core/rules/live_score_update.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace ls = core::live_score;

namespace {

// Two decimals, so 97.5 reads "97.50"; a missing value reads "n/a" rather than 0.00, which would
// look like a real score.
std::string fmt_score_number(std::optional<double> value) {
  return value ? pyfloat::format_fixed(*value, 2) : std::string("n/a");
}
// An empty string counts as missing, so the trace line never shows a bare "key=".
std::string text_or_na(const std::optional<std::string>& value) {
  return value && !value->empty() ? *value : std::string("n/a");
}

// Each pointer is dereferenced unchecked, so the lists passed in must hold no null entry. No
// results give an empty array, not a null value; finish_sop_metadata tests for that emptiness.
Json rule_result_mappings(const std::vector<ls::RuleResultPtr>& results) {
  Json out = Json::array();
  for (const ls::RuleResultPtr& result : results) out.push_back(result->mapping);
  return out;
}

}  // namespace

// The window's answers for one evidence build; the rule profile is loaded once per build.
class LiveScore::EvidenceContext final : public ls::BeaconEvidenceContext {
 public:
  // Both arguments are kept by reference, so the context must not outlive the payload.
  // attach_beacon_rule_evidence meets this by building it as a local of the call.
  EvidenceContext(LiveScore& owner, const ListenerPayload& payload) : owner_(owner), payload_(payload) {}
  // The returned raw pointer is kept alive by profile_ and holds until the next call or the end of
  // the context. It is null when the name cannot be resolved or the profile does not load.
  const core::AircraftProfile* rule_profile() override {
    profile_ = owner_.load_active_rule_profile();
    return profile_.get();
  }
  Json canonical_aircraft_identity() override { return owner_.reads_.canonical_session.canonical_aircraft_identity(); }
  std::string effective_active_profile_name() override { return owner_.effective_active_profile_name(); }
  // The comparison is by address, not by content: the payload's own body passes the original
  // ListenerPayload on, and another pointer is wrapped in a temporary that lives until the
  // detection returns.
  Json aircraft_identity_metadata(const Json* raw_payload, std::string_view runtime_profile) override {
    // The build reads the body of the payload it was given; the detection reads that payload.
    return owner_.reads_.detection.aircraft_identity_metadata(
        raw_payload == payload_.body() ? payload_ : ListenerPayload(raw_payload), runtime_profile);
  }
  Json sensor_capability_matrix(const Json& identity, std::string_view runtime_profile, const Json& switch_health,
                                const core::TelemetrySample& sample) override {
    return owner_.reads_.detection.beacon_capability_matrix(identity, runtime_profile, switch_health, sample);
  }
  // Needs both an integrity decision that accepted the sample and a detected phase the rules know.
  // A missing phase is looked up as an empty string.
  bool phase_transition_valid() override {
    if (!owner_.session_.last_decision_accepted_for_lifecycle()) return false;
    return ls::resolve_rule_phase(owner_.session_.detected_phase().value_or(std::string())).has_value();
  }

 private:
  LiveScore& owner_;
  const ListenerPayload& payload_;
  std::shared_ptr<const core::AircraftProfile> profile_;
};

LiveScore::LiveScore(LiveScoreSession& session, const FlightWindowPort& window, LiveScoreRules& rules,
                     FlightSessionEvents& events, LiveScoreReads reads)
    : session_(session), window_(window), rules_(rules), reads_(std::move(reads)), events_(events) {}
LiveScore::~LiveScore() = default;

// The count rises on each failure, logged or not: three failures of one type and one of another
// give a count of 4 and two log lines. The caller passes its own set and counter, so rule
// evaluation and beacon evidence do not silence each other.
void LiveScore::note_failure(std::string_view what, const std::string& error_type, std::set<std::string>& logged_types,
                             std::uint64_t& count) {
  ++count;
  // Once per error type and session: a broken engine would otherwise score a flight as clean
  // without a trace, and logging every sample would flood the log.
  if (logged_types.insert(error_type).second) {
    log_contained([this](std::string_view line) { window_.log(line); },
                  std::string(what) + " failed safely: " + error_type);
  }
}

Json LiveScore::attach_beacon_rule_evidence(const core::TelemetrySample& sample, const ListenerPayload& raw_payload,
                                            const Json* normalized_diagnostics) {
  EvidenceContext context(*this, raw_payload);
  // The build reads the payload's named members (the beacon aliases, the refresh state),
  // never its freshness ones.
  ls::BeaconEvidenceBuild build =
      ls::attach_beacon_rule_evidence(context, sample, raw_payload.body(), normalized_diagnostics);
  // A failed build does not throw here; it comes back with an error type beside its record, and
  // that record is still returned to the caller.
  if (build.error_type) {
    note_failure("Beacon rule evidence build", *build.error_type, logged_beacon_evidence_errors_,
                 beacon_evidence_failures_);
  }
  // The record is a member of a local, which a plain return would copy, hence the explicit move.
  return std::move(build.record);
}

std::string LiveScore::effective_active_profile_name() {
  return reads_.sources.effective_active_profile_name(reads_.settings_form._collect_settings_from_vars());
}

// Only "default" is refined; another name is returned trimmed and in lower case. For "default" in
// an MSFS mode, the latest payload is run through the aircraft detection, and a detected GA
// aircraft gives "base_ga". So a payload whose detected family is "ga" turns "default" into
// "base_ga", while the same payload in another simulator mode leaves it "default".
std::string LiveScore::effective_rule_profile_name() {
  const std::string name = text::to_lower(text::strip(effective_active_profile_name()));
  if (name != "default") return name;
  // The form is read afresh for the mode, as the profile name read it.
  const std::string sim_mode = reads_.settings_form._collect_settings_from_vars().sim_mode;
  std::string lowered;
  if (!text::lower_trimmed_view(sim_mode, lowered).starts_with("msfs")) return "default";
  const std::shared_ptr<const Json> payload = reads_.sources._active_listener_latest_payload();
  // Before the first payload there is nothing to detect from, so the name stays "default"; it can
  // change to "base_ga" on a later call once a payload has arrived.
  if (!payload || !payload->is_object() || payload->empty()) return "default";
  const Json details = reads_.detection.aircraft_detection_details(*payload, "default", sim_mode);
  const std::string profile = text::to_lower(ls::text_or_empty(member_or_null(details, "detected_profile")));
  const std::string family = text::to_upper(ls::text_or_empty(member_or_null(details, "detected_aircraft_family")));
  // Either sign is enough: the detected profile "ga" or the family "GA". Both were brought to one
  // case above, so the spelling in the details does not matter.
  return profile == "ga" || family == "GA" ? "base_ga" : "default";
}

// Resolving the name and loading the profile are guarded separately, and a failure in either gives
// null without a log line. Callers must therefore treat null as an ordinary answer. The timing
// scope covers the early returns too.
std::shared_ptr<const core::AircraftProfile> LiveScore::load_active_rule_profile() {
  const core::OperationTimingScope timed(*timing_, core::TimedOperation::load_active_rule_profile);
  std::string name;
  try {
    name = text::to_lower(text::strip(effective_rule_profile_name()));
  } catch (...) {
    return nullptr;
  }
  if (name.empty()) return nullptr;
  try {
    return rules_.load_profile(name);
  } catch (...) {
    return nullptr;
  }
}

// Checks the cheap conditions first, so the profile is not loaded without a sample, an engine and
// a known phase. A null profile does not stop the evaluation: it is handed to the engine as it is.
std::vector<core::RuleResult> LiveScore::evaluate_local_rule_results(const core::TelemetrySample* sample,
                                                                     std::optional<std::int64_t> fallback_seq,
                                                                     const Json& beacon_rule_evidence) {
  const core::OperationTimingScope timed(*timing_, core::TimedOperation::evaluate_local_rule_results);
  if (sample == nullptr || !rules_.has_rule_engine()) return {};
  const std::optional<core::FlightPhase> phase =
      ls::resolve_rule_phase(session_.detected_phase().value_or(std::string()));
  if (!phase) return {};
  const std::shared_ptr<const core::AircraftProfile> profile = load_active_rule_profile();
  std::vector<core::RuleResult> results;
  try {
    const bool cruise_pending_descent = session_.vertical_profile_transition_candidate() == "descent_context";
    // The session's active flag fills the parameter preflight_engine_evidence_authoritative, and
    // the flag after it says that a cruise is about to become a descent. Both are plain bools, so
    // swapping them would compile unnoticed.
    results = rules_.evaluate_rules(*sample, *phase, profile.get(), beacon_rule_evidence, session_.session_active(),
                                    cruise_pending_descent);
  } catch (...) {
    // The type name is taken from the exception being handled, so this call has to stay inside the
    // catch block.
    note_failure("Local SOP rule evaluation", current_exception_bare_type_name(), logged_rule_evaluation_errors_,
                 rule_evaluation_failures_);
    return {};
  }
  // Only gaps are filled; a time or sequence number the engine set itself is kept. With a fallback
  // of 42, a result without a number gets 42 and one that carries 40 stays 40. This comes before
  // the diagnostics below, so they see the completed results.
  for (core::RuleResult& result : results) {
    if (!result.ts_sec) result.ts_sec = sample->ts;
    if (!result.seq && fallback_seq) result.seq = *fallback_seq;
  }
  ls::remember_beacon_rule_diagnostics(beacon_rule_diagnostics_, results);
  return results;
}

// The old history goes in and the returned list replaces it whole, so pointers taken from the
// earlier list are not tied to the new one.
void LiveScore::remember_failed_rule_results(const std::vector<core::RuleResult>& results) {
  failed_rule_results_history_ = ls::remember_failed_rule_results(failed_rule_results_history_, results);
}

void LiveScore::log_local_failed_rule_results(const std::vector<core::RuleResult>& results) {
  for (const std::string& line : ls::local_failed_rule_log_lines(results, last_logged_failed_rule_signature_)) {
    window_.log(line);
  }
}

// Each step works on the result of the one before: extract, stamp the time, add the local rule
// results, gate beacon penalties, then apply. The gate must stay ahead of the apply, because it is
// given the score total from before this update.
void LiveScore::update_live_score_from_raw_payload(const Json* payload, const core::TelemetrySample* sample,
                                                   const std::vector<core::RuleResult>* local_rule_results) {
  Json update = ls::extract_live_score_update_from_payload(payload);
  // The payload's own event time wins; the sample's time fills in only when that is null.
  if (sample != nullptr && member_or_null(update, "score_event_ts").is_null()) update["score_event_ts"] = sample->ts;
  update = ls::enrich_score_update_with_local_rules(update, local_rule_results);
  // The gate sees the failed-rule history as it stands now, so this sample's failures count only
  // if remember_failed_rule_results has already run for it.
  update = ls::gate_beacon_live_score_update(update, local_rule_results, failed_rule_results_history_,
                                             session_.live_score_total());
  if (update.empty()) return;
  core::LiveScoreUpdate applied;
  applied.score_total = member_or_null(update, "score_total");
  applied.score_delta = member_or_null(update, "score_delta");
  applied.score_event_code = member_or_null(update, "score_event_code");
  applied.score_event_label = member_or_null(update, "score_event_label");
  applied.score_event_reason = member_or_null(update, "score_event_reason");
  applied.score_event_phase = member_or_null(update, "score_event_phase");
  applied.score_event_observed = member_or_null(update, "score_event_observed");
  applied.score_event_expected = member_or_null(update, "score_event_expected");
  applied.score_event_value = member_or_null(update, "score_event_value");
  applied.score_event_ts = member_or_null(update, "score_event_ts");
  applied.score_event_seq = member_or_null(update, "score_event_seq");
  // An update that changes nothing in the session ends here, so it adds no history entry and does
  // not redraw the panel.
  if (!session_.apply_live_score_update(applied)) return;
  // The history comes first, because the panel's rows are built from it.
  remember_live_score_event(update);
  refresh_flight_score_panel();
  // The function may be empty, and calling an empty std::function throws, so it is tested before
  // the call.
  if (!reads_.msfs_landing_debug || !reads_.msfs_landing_debug()) return;
  const std::optional<std::int64_t> seq = session_.live_score_event_seq();
  window_.log("MSFS Landing Debug | live score update score_total=" + fmt_score_number(session_.live_score_total()) +
              " score_delta=" + fmt_score_number(session_.live_score_event_delta()) +
              " score_event_seq=" + (seq ? std::to_string(*seq) : std::string("n/a")) +
              " score_event_code=" + text_or_na(session_.live_score_event_code()) +
              " score_event_label=" + text_or_na(session_.live_score_event_label()) +
              " score_event_reason=" + text_or_na(session_.live_score_event_reason()));
}

std::vector<ls::RuleResultPtr> LiveScore::finish_rule_results() const {
  return ls::finish_rule_results(failed_rule_results_history_, latest_rule_results_);
}

std::vector<ls::RuleResultPtr> LiveScore::current_failed_rule_results() const {
  // The runtime's phase matters only to fueling failures, which current_failed_rule_results
  // compares it with.
  return ls::current_failed_rule_results(failed_rule_results_history_, latest_rule_results_,
                                         session_.detected_phase().value_or(std::string()));
}

Json LiveScore::current_failed_rule_result_mappings() const { return rule_result_mappings(current_failed_rule_results()); }

// The loaded profile's category or name can say yes, but not a final no: a profile that matches
// neither falls through to the resolved name, as does a failed load. A name that cannot be
// resolved gives false.
bool LiveScore::uses_ga_landing_only_policy() {
  const std::shared_ptr<const core::AircraftProfile> profile = load_active_rule_profile();
  if (profile) {
    if (text::to_lower(text::strip(profile->category)) == "ga") return true;
    const std::string name = text::to_lower(text::strip(profile->name));
    if (name == "ga" || name == "base_ga") return true;
  }
  std::string effective;
  try {
    effective = text::to_lower(text::strip(effective_rule_profile_name()));
  } catch (...) {
    return false;
  }
  return effective == "ga" || effective == "base_ga";
}

Json LiveScore::current_visible_sop_events() {
  const bool ga = uses_ga_landing_only_policy();
  Json out = Json::array();
  // The rows moved out belong to this call's result; the kept rows of history_rows_ are const and
  // stay intact.
  for (Json& row : ls::current_visible_sop_events_of_rows(history_rows_(), current_failed_rule_results(), ga)) {
    out.push_back(std::move(row));
  }
  return out;
}

void LiveScore::log_sop_dispatch_state(std::string_view stage, const Json& visible_sop_events,
                                       const Json& rule_results, bool dedupe) {
  const std::optional<std::string> line =
      ls::sop_dispatch_line(stage, visible_sop_events, rule_results, session_.detected_phase().value_or(std::string()),
                            dedupe, last_logged_sop_dispatch_signature_);
  if (line) window_.log(*line);
}

// The lists are logged even when they are empty and left out of the metadata. Passing false for
// dedupe asks for the finish line even if it matches the last one.
Json LiveScore::finish_sop_metadata() {
  Json metadata = Json::object();
  const Json rule_results = rule_result_mappings(finish_rule_results());
  if (!rule_results.empty()) metadata["rule_results"] = rule_results;
  const Json visible = current_visible_sop_events();
  if (!visible.empty()) metadata["sop_violations"] = visible;
  log_sop_dispatch_state("finish", visible, rule_results, false);
  return metadata;
}

void LiveScore::remember_live_score_event(const Json& update) {
  // Dropped before the history changes, so that a throw below cannot leave old rows in use.
  history_rows_kept_.reset();
  ls::remember_live_score_event(live_score_history_, live_score_last_event_signature_, update);
}

// Merges on the first request after a change. The returned reference is good until the next
// remember_live_score_event or reset, so callers should not store it.
const std::vector<Json>& LiveScore::history_rows_() {
  if (!history_rows_kept_) history_rows_kept_ = ls::merge_visible_sop_event_items(live_score_history_);
  return *history_rows_kept_;
}

void LiveScore::refresh_flight_score_panel() {
  events_.score_panel_changed(
      ls::score_panel_texts_of_rows(session_.live_score_total(), session_.live_score_last_event(), history_rows_()));
}

// Clearing the logged error types lets a failure that persists be logged again in the new session,
// while the failure counters run on. The score total and last event belong to the session runtime
// and are not cleared here; the closing refresh shows whatever it holds then, with an emptied
// history.
void LiveScore::reset_live_score_history() {
  history_rows_kept_.reset();
  live_score_history_ = {};
  live_score_last_event_signature_.reset();
  last_logged_failed_rule_signature_.reset();
  last_logged_sop_dispatch_signature_.reset();
  latest_rule_results_ = {};
  failed_rule_results_history_ = {};
  beacon_rule_diagnostics_ = {};
  logged_rule_evaluation_errors_.clear();
  logged_beacon_evidence_errors_.clear();
  if (rules_.has_rule_engine()) rules_.reset_rule_engine_session();
  refresh_flight_score_panel();
}

}  // namespace flyvane_v2::core
