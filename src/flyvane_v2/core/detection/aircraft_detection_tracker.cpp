// The window's aircraft detection tracker: effective profile, session lock, MSFS
// identity reconciliation and the bounded history of material events.
#include <algorithm>
#include <array>
#include <bit>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"
#include "flyvane_v2/core/detection/variant_detection.hpp"
#include "flyvane_v2/core/profiles/profile_resolution.hpp"

namespace flyvane_v2::core {

namespace {



// Whether `text` is `parts` joined by '|': the signature an observation would make, compared
// without making it.
bool joined_is(std::string_view text, const std::array<std::string_view, 4>& parts) {
  // `at` never passes the end of `text`, which matters because substr throws beyond it: it steps
  // over a '|' just seen or past a part just matched. An empty part still needs its separators, so
  // {"default", "", "identity_missing", ""} matches "default||identity_missing|" and nothing
  // shorter.
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '|') return false;
      ++at;
    }
    if (text.substr(at, parts[i].size()) != parts[i]) return false;
    at += parts[i].size();
  }
  // Text left over after the last part means a different signature. An empty `text` fails earlier,
  // at the first non-empty part or the first separator, so a tracker's first observation counts as
  // a change.
  return at == text.size();
}

// A profile name as the tracker keeps it: trimmed, lower-cased, "default" when empty.
std::string tracker_profile(std::string_view value) {
  // Trimmed before the emptiness test, so "  A320 " becomes "a320" while a name of blanks alone
  // becomes "default". The comparisons with "default" in select_effective_ rely on this form.
  std::string out = text::to_lower(text::strip(value));
  return out.empty() ? std::string("default") : out;
}

// The order of `keys` is their priority. A key holding null is passed over so that the next
// spelling gets its turn, but a non-null value ends the search even if its reader can then make
// nothing of it.
const Json* first_member(const Json& payload, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    const Json* value = find_entry(payload, key);
    if (value != nullptr && !value->is_null()) return value;
  }
  return nullptr;
}

// An absent member and one that does not read as an integer both come out empty, so the
// reconciliation treats them alike as "not known".
std::optional<std::int64_t> whole(const Json* value) {
  return value == nullptr ? std::nullopt : json_readers::integer(*value, json_readers::kTruncatedOrIntegerText);
}

// A member of a mapping the caller owns (nullptr when it has none).
Json* own_member(Json& mapping, std::string_view key) { return const_cast<Json*>(find_entry(mapping, key)); }

// The two members of a summary that hold the detection's stamp, where it has them.
template <class F>
void for_each_stamp(Json& summary, const F& visit) {
  // Existing members alone are visited and none is added, so a summary without a detection keeps
  // its shape when stamped or blanked.
  if (Json* top = own_member(summary, "observed_at_utc")) visit(*top);
  if (Json* detection = own_member(summary, "detection")) {
    if (Json* nested = own_member(*detection, "observed_at_utc")) visit(*nested);
  }
}

// The state's thirteen fields with its detection already serialised.
Json profile_state_dict(const AircraftProfileState& s, Json detection) {
  // The detection comes in ready-made so that build_summary_ can serialise it once and use the
  // same mapping both nested and flattened.
  Json out = Json::object();
  out["configured_profile"] = s.configured_profile;
  // The state's own detected profile, which select_effective_ empties on a conflict. In the
  // flattened summary the detection's member of the same name replaces it.
  out["detected_profile"] = to_json_value(s.detected_profile);
  out["effective_profile"] = s.effective_profile;
  out["manual_override"] = s.manual_override;
  out["mismatch"] = s.mismatch;
  out["session_locked"] = s.session_locked;
  out["profile_lock_provisional"] = s.profile_lock_provisional;
  out["profile_lock_committed"] = s.profile_lock_committed;
  out["lock_timestamp_utc"] = to_json_value(s.lock_timestamp_utc);
  out["identity_changed_during_session"] = s.identity_changed_during_session;
  out["duplicate_connector"] = s.duplicate_connector;
  out["duplicate_connector_conflict"] = s.duplicate_connector_conflict;
  out["detection"] = std::move(detection);
  return out;
}

}  // namespace

Json AircraftProfileState::to_dict() const { return profile_state_dict(*this, detection.to_dict()); }

Json MsfsReconciliation::to_dict() const {
  // build_summary_ lays these members over the top level of the summary, so a field named here
  // like one of the state or the detection ("reason", "effective_profile",
  // "identity_changed_during_session") hides that one there. A new field needs a name chosen with
  // this in mind.
  Json out = Json::object();
  out["configured_profile"] = configured_profile;
  out["identity_profile"] = to_json_value(identity_profile);
  out["identity_generation"] = to_json_value(identity_generation);
  out["identity_fresh"] = to_json_value(identity_fresh);
  out["identity_age_ms"] = to_json_value(identity_age_ms);
  out["identity_refresh_state"] = identity_refresh_state;
  out["identity_refresh_reason"] = identity_refresh_reason;
  out["aircraft_loaded_event_seq"] = to_json_value(aircraft_loaded_event_seq);
  out["runtime_hint_profile"] = to_json_value(runtime_hint_profile);
  out["runtime_hint_confidence"] = runtime_hint_confidence;
  out["reconciled_profile"] = to_json_value(reconciled_profile);
  out["effective_profile"] = effective_profile;
  out["status"] = status;
  out["reason"] = reason;
  out["conflict"] = conflict;
  out["conflict_profiles"] = to_json_value(conflict_profiles);
  out["refresh_required"] = refresh_required;
  out["start_allowed"] = start_allowed;
  out["identity_changed_during_session"] = identity_changed_during_session;
  out["generation_changed"] = generation_changed;
  out["previous_generation"] = to_json_value(previous_generation);
  out["connector_instance_id"] = to_json_value(connector_instance_id);
  out["locked"] = locked;
  return out;
}

// An empty clock is replaced by the system's here, so now_ can call `wall_clock_` without testing
// it.
AircraftDetectionTracker::AircraftDetectionTracker(iso_time::WallClock wall_clock)
    : wall_clock_(wall_clock ? std::move(wall_clock) : iso_time::WallClock(iso_time::now_utc)) {}

std::string AircraftDetectionTracker::now_() const { return iso_time::iso_z(wall_clock_()); }

// The stamp alone is written and `changes_` is left as it is, since that count leaves the stamp
// out by contract.
void AircraftDetectionTracker::restamp_detection_() {
  // The detection is stamped anew at every ask.
  state_.detection.observed_at_utc = now_();
}

void AircraftDetectionTracker::record_(std::string event, Json details) {
  Json row = Json::object();
  row["event"] = std::move(event);
  row["observed_at_utc"] = now_();
  // Details are laid over the row after its own two members, so a detail named "event" or
  // "observed_at_utc" would replace them. The callers use other names.
  for (auto it = details.begin(); it != details.end(); ++it) row[it.key()] = it.value();
  // Appended before trimming: with a limit of 64, the 65th event pushes out the oldest one and
  // history() stays in order of time.
  history_.push_back(std::move(row));
  while (history_.size() > HISTORY_LIMIT) history_.pop_front();
}

// Works from the detection, the inputs and the lock as they stand, so it has to run again after
// each change to one of them; observing, locking, rebinding and unlocking all end up here.
void AircraftDetectionTracker::select_effective_() {
  AircraftProfileState& s = state_;
  // A detection counts for the session only when it is exact, free of conflict and not clouded by
  // conflicting duplicate connectors. What the detection itself found stays readable in
  // `detection.detected_profile`.
  s.detected_profile = s.detection.is_exact && !s.detection.is_conflicted && !s.duplicate_connector_conflict
                           ? s.detection.detected_profile
                           : std::nullopt;
  // A held lock outranks both the manual override and the detection, which keeps the profile
  // steady through a session even if the inputs change.
  if (locked_profile_) {
    s.effective_profile = *locked_profile_;
  } else if (s.manual_override && s.configured_profile != "default") {
    // An override with "default" configured names no aircraft, so it does not get here and the
    // detection decides instead.
    s.effective_profile = s.configured_profile;
  } else {
    s.effective_profile = s.detected_profile.value_or("default");
  }
  // A mismatch needs two named profiles: with "a" configured and "b" detected it is true, while
  // "default" configured or nothing detected gives false. A lock has no influence on it.
  s.mismatch = s.configured_profile != "default" && s.detected_profile && *s.detected_profile != s.configured_profile;
  // The summary shows the reconciliation's copy for MSFS, and settle_msfs_ leaves that at its
  // initial "default". Without this line the summary and the state would name different effective
  // profiles.
  if (reconciliation_) reconciliation_->effective_profile = s.effective_profile;
}

// Reads the payload and nothing of the tracker, so observe() can compare the result with the last
// reads before it decides whether anything must be settled.
AircraftDetectionTracker::IdentityReads AircraftDetectionTracker::read_msfs_identity_(const Json& payload) {
  IdentityReads reads;
  reads.generation = whole(first_member(payload, {"aircraft_identity_generation", "identity_generation"}));
  if (const Json* fresh = first_member(payload, {"aircraft_identity_fresh", "identity_fresh"})) {
    reads.fresh = json_readers::boolean_nonzero_or_word(*fresh);
  }
  if (const Json* age = first_member(payload, {"aircraft_identity_age_ms", "identity_age_ms"})) {
    reads.age_ms = json_readers::finite(*age, json_readers::kNumbersOnly);
  }
  if (const Json* state = first_member(payload, {"aircraft_identity_refresh_state", "identity_refresh_state"})) {
    // Lower-cased because settle_msfs_ compares the state with lower-case words such as "pending".
    reads.refresh_state = detection_values::lower_text(*state);
  }
  if (const Json* reason = first_member(payload, {"aircraft_identity_refresh_reason", "identity_refresh_reason"})) {
    reads.refresh_reason = text::strip(detection_values::any_text(*reason));
  }
  reads.loaded_event_seq = whole(first_member(payload, {"aircraft_loaded_event_seq"}));
  if (const Json* instance = first_member(payload, {"connector_instance_id"})) {
    std::string id = text::strip(detection_values::any_text(*instance));
    // A blank id is kept as absent and not as an empty string, so the summary shows null for it.
    if (!id.empty()) reads.connector_instance_id = std::move(id);
  }
  return reads;
}

// The identity and hint profiles are not compared, because observe() asks this only when the
// members they come from are unchanged. A field added to IdentityReads must be added here too, or
// a payload that differs in it alone would pass as a repeat.
bool AircraftDetectionTracker::IdentityReads::read_by(const MsfsReconciliation& read) const {
  // The age bit for bit: -0.0 and 0.0 are written apart.
  const auto same_age = [](const std::optional<double>& a, const std::optional<double>& b) {
    // An ordinary comparison calls -0.0 and 0.0 equal, though their sign bits differ. Two absent
    // ages are the same; an absent and a present one are not.
    return a ? b && std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b) : !b;
  };
  return generation == read.identity_generation && fresh == read.identity_fresh &&
         same_age(age_ms, read.identity_age_ms) && refresh_state == read.identity_refresh_state &&
         refresh_reason == read.identity_refresh_reason && loaded_event_seq == read.aircraft_loaded_event_seq &&
         connector_instance_id == read.connector_instance_id;
}

void AircraftDetectionTracker::reconcile_msfs_(const Json& payload, bool reread, std::optional<IdentityReads> given) {
  // Reads that observe() already took are used as they are, so the identity members are not looked
  // up twice for one payload.
  IdentityReads reads = given ? std::move(*given) : read_msfs_identity_(payload);
  MsfsReconciliation next;
  next.identity_generation = reads.generation;
  next.identity_fresh = reads.fresh;
  next.identity_age_ms = reads.age_ms;
  next.identity_refresh_state = std::move(reads.refresh_state);
  next.identity_refresh_reason = std::move(reads.refresh_reason);
  next.aircraft_loaded_event_seq = reads.loaded_event_seq;
  next.connector_instance_id = std::move(reads.connector_instance_id);
  if (reread) {
    // Moving out of `msfs_read_` is harmless because it is overwritten with `next`, which now
    // holds both profiles, two statements later. Keep that assignment before the call that moves
    // `next` away.
    next.identity_profile = std::move(msfs_read_.identity_profile);
    next.runtime_hint_profile = std::move(msfs_read_.runtime_hint_profile);
    msfs_read_ = next;
    settle_msfs_(std::move(next));
    return;
  }
  // The identity's own profile (the table without the hint) against the hint's profile.
  AircraftDetectionResult identity_only = detect_aircraft(payload, "msfs", std::nullopt, nullptr, false);
  // An inexact match gives the identity no profile, so it can neither contradict the hint nor be
  // reconciled.
  if (identity_only.is_exact) next.identity_profile = identity_only.detected_profile;
  // The detection must already be that of this payload, as its rule lists tell whether the hint
  // took part. Both lists are searched because a hint that disagreed is recorded among the
  // conflicting rules.
  const bool hinted = std::find(state_.detection.matched_rules.begin(), state_.detection.matched_rules.end(),
                                "connector_adapter_hint") != state_.detection.matched_rules.end() ||
                      std::find(state_.detection.conflicting_rules.begin(), state_.detection.conflicting_rules.end(),
                                "connector_adapter_hint") != state_.detection.conflicting_rules.end();
  if (hinted) {
    // The hint's own profile: the payload's hint keys alone.
    const Json hint_only = [&] {
      // With nothing but the hint keys in the mapping, the title or ICAO type cannot colour the
      // result, and a disagreement between identity and hint stays visible to settle_msfs_.
      Json only = Json::object();
      for (const char* key : {"connector_adapter_hint", "adapter_hint", "detected_adapter", "aircraft_adapter"}) {
        if (const Json* value = find_entry(payload, key)) only[key] = *value;
      }
      return only;
    }();
    const AircraftDetectionResult hint = detect_aircraft(hint_only, "msfs");
    next.runtime_hint_profile = hint.detected_profile;
  }
  // Kept before settling, so that observe_again can settle the same reads against whatever
  // reconciliation is then the previous one.
  msfs_read_ = next;
  settle_msfs_(std::move(next));
}

void AircraftDetectionTracker::settle_msfs_(MsfsReconciliation next) {
  // A reference to the member that the last statement replaces, so everything needed from the
  // previous reconciliation must be read before that assignment.
  const std::optional<MsfsReconciliation>& previous = reconciliation_;
  // Both values come from the state, which is why take_inputs_ runs before the reconciliation.
  next.configured_profile = state_.configured_profile;
  next.locked = state_.session_locked;
  next.runtime_hint_confidence = next.runtime_hint_profile ? "high" : "none";
  if (previous && previous->identity_generation && next.identity_generation &&
      *previous->identity_generation != *next.identity_generation) {
    // Example: generation 4 followed by 5 sets the flag with a previous generation of 4. Seeing 5
    // again clears the flag, but the branch below still carries the 4 along. A generation unknown
    // on either side counts as no change.
    next.generation_changed = true;
    next.previous_generation = previous->identity_generation;
  } else if (previous) {
    next.previous_generation = previous->previous_generation;
  }
  const bool refresh_pending = next.identity_refresh_state == "pending" || next.identity_refresh_state == "refreshing" ||
                               next.identity_refresh_state == "requested";
  // Comparing the optional with false leaves out an unknown freshness: after a generation change,
  // only a payload that says outright that its identity is not fresh asks for a refresh.
  next.refresh_required = refresh_pending || (next.generation_changed && next.identity_fresh == false);
  next.conflict = next.identity_profile && next.runtime_hint_profile && *next.identity_profile != *next.runtime_hint_profile;
  // The identity's profile comes first, the hint's second.
  if (next.conflict) next.conflict_profiles = {*next.identity_profile, *next.runtime_hint_profile};
  // Under a conflict neither side wins and the field stays empty. Otherwise the identity is
  // preferred, and the hint serves when the identity gave no profile.
  next.reconciled_profile = next.conflict ? std::nullopt : (next.identity_profile ? next.identity_profile : next.runtime_hint_profile);
  next.start_allowed = !next.conflict && !next.refresh_required;
  // The order of the branches is a ranking: a conflict is reported even while a refresh is
  // pending, and a pending refresh even when a profile has been reconciled.
  if (next.conflict) {
    next.status = "conflict";
    next.reason = "identity_contradicts_adapter_hint";
  } else if (next.refresh_required) {
    next.status = "refresh_pending";
    next.reason = next.generation_changed ? "identity_generation_changed_refresh_pending" : "identity_refresh_pending";
  } else if (next.reconciled_profile) {
    next.status = "reconciled";
    next.reason = next.identity_profile ? "identity_profile" : "adapter_hint_profile";
  } else if (!state_.detection.source_fields.empty()) {
    // Identity fields were present but led to no profile, so the detection's own reason says more.
    // With no source fields at all, the initial "no_identity" and "identity_missing" stand.
    next.status = "identity_without_profile";
    next.reason = state_.detection.reason;
  }
  if (state_.session_locked) {
    // Either a different generation or a different fingerprint is enough, but each is compared
    // only when both the lock and the payload have one. A payload that merely lacks its identity
    // therefore does not count as a change of aircraft.
    next.identity_changed_during_session =
        (lock_generation_ && next.identity_generation && *lock_generation_ != *next.identity_generation) ||
        (!lock_fingerprint_.empty() && !state_.detection.identity_fingerprint.empty() &&
         lock_fingerprint_ != state_.detection.identity_fingerprint);
    // A locked session has already been allowed to start.
    next.start_allowed = true;
  }
  // The effective profile in `next` is still the initial one here; select_effective_ fills it in
  // when the observation is settled.
  reconciliation_ = std::move(next);
}

const AircraftProfileState& AircraftDetectionTracker::observe(const Json& payload, const Observation& observation) {
  // Consecutive payloads of one aircraft differ in values the detection does not read: when
  // those it reads are the last ones, the last detection stands with a new stamp.
  const bool keyed = observation.trusted_xplane_detection == nullptr;
  // take() stands before the `detection_reusable_` test because it must store this payload's
  // members even when the last detection cannot be reused; otherwise the next payload would be
  // compared with an older one.
  const bool reread = keyed && detection_inputs_.take(payload) && detection_reusable_ &&
                      observation.simulator == detected_simulator_;
  std::optional<IdentityReads> reads;
  if (reread && reconciliation_ && detection_values::is_word(state_.detection.simulator, "msfs")) {
    // The identity read as the last payload's was: the reconciliation settles as it did
    // then, so this payload observes as that one observed again.
    reads = read_msfs_identity_(payload);
    // Nothing the tracker reads has changed, so the payload is done with. When the reads do differ
    // they are handed on to reconcile_msfs_ below.
    if (reads->read_by(msfs_read_)) return observe_again(observation);
  }
  ++changes_;
  // Inputs first, then the detection, then the reconciliation, then the settling: each step reads
  // what the earlier ones wrote into the state.
  take_inputs_(observation);
  if (reread) {
    restamp_detection_();
  } else {
    state_.detection = detect_aircraft(payload, observation.simulator, now_(), observation.trusted_xplane_detection);
    // Also false after a trusted X-Plane detection, whose payload was not passed to take(). With
    // payload A, then a trusted one, then A again, take() finds the members equal, yet the
    // detection held is not A's, and this flag forces a new one.
    detection_reusable_ = keyed && state_.detection.simulator != "xplane";
    // Copied into a string because the observation holds just a view, which need not outlive the
    // call.
    detected_simulator_ = observation.simulator;
  }
  if (detection_values::is_word(state_.detection.simulator, "msfs")) {
    reconcile_msfs_(payload, reread, std::move(reads));
  } else {
    // Dropped when the simulator is no longer MSFS, so a later MSFS payload starts with no
    // previous generation to compare with.
    reconciliation_.reset();
  }
  settle_observation_();
  note_settled_(observation);
  return state_;
}

const AircraftProfileState& AircraftDetectionTracker::observe_again(const Observation& observation) {
  const SettledInputs& settled = settled_inputs_;
  // The configured name is compared as the caller gave it, before trimming and lower-casing.
  // Another spelling of the same profile merely takes the longer way and reaches the same result.
  if (settled_ && detection_values::is_word(settled.configured_profile, observation.configured_profile) &&
      settled.manual_override == observation.manual_override &&
      settled.duplicate_connector == observation.duplicate_connector &&
      settled.duplicate_connector_conflict == observation.duplicate_connector_conflict) {
    // Settling the same reads again would come to the same state.
    restamp_detection_();
    // Returns without counting in `changes_`, so shared_summary() can hand out its members again
    // without comparing states.
    return state_;
  }
  ++changes_;
  take_inputs_(observation);
  restamp_detection_();
  if (detection_values::is_word(state_.detection.simulator, "msfs") && reconciliation_) {
    // Passed by value, so `msfs_read_` stays unsettled for the next repeat. The reconciliation
    // held now acts as the previous one, with an equal generation, and a generation change
    // reported last time is cleared.
    settle_msfs_(msfs_read_);
  } else {
    reconciliation_.reset();
  }
  settle_observation_();
  note_settled_(observation);
  return state_;
}

void AircraftDetectionTracker::note_settled_(const Observation& observation) {
  // A generation change settles into none at the next observation; a rebind counts on.
  settled_ = !rebind_counted_ && !(reconciliation_ && reconciliation_->generation_changed);
  // The old inputs may stay behind, as they are looked at only while `settled_` is true.
  if (!settled_) return;
  settled_inputs_.configured_profile.assign(observation.configured_profile);
  settled_inputs_.manual_override = observation.manual_override;
  settled_inputs_.duplicate_connector = observation.duplicate_connector;
  settled_inputs_.duplicate_connector_conflict = observation.duplicate_connector_conflict;
}

void AircraftDetectionTracker::take_inputs_(const Observation& observation) {
  // lock() and unlock() look at this flag to tell whether there is a state to work with.
  observed_ = true;
  state_.configured_profile = tracker_profile(observation.configured_profile);
  state_.manual_override = observation.manual_override;
  state_.duplicate_connector = observation.duplicate_connector;
  state_.duplicate_connector_conflict = observation.duplicate_connector_conflict;
}

const AircraftProfileState& AircraftDetectionTracker::settle_observation_() {
  // Has to come first, because the rebind test below reads the detected profile chosen here.
  select_effective_();
  if (state_.session_locked) {
    const bool changed = (!lock_fingerprint_.empty() && !state_.detection.identity_fingerprint.empty() &&
                          lock_fingerprint_ != state_.detection.identity_fingerprint) ||
                         (reconciliation_ && reconciliation_->identity_changed_during_session);
    // Sticky: once a change has been seen it stays until the next lock or unlock, even if the
    // first aircraft comes back. The reconciliation's flag of the same name is worked out anew at
    // each settling.
    state_.identity_changed_during_session = state_.identity_changed_during_session || changed;
  }
  // Rebind a provisional lock to a steady, exact, supported detection of another profile.
  const std::optional<std::string>& detected = state_.detected_profile;
  rebind_counted_ = false;
  if (state_.profile_lock_provisional && !state_.manual_override && detected && *detected != "default" &&
      known_profile_name(Json(*detected)) && state_.detection.confidence == "high" &&
      state_.detection.support == "supported" && locked_profile_ != detected) {
    // Tells note_settled_ that a repeat would move the count on. Without it the shortcut in
    // observe_again would skip the second observation and the rebind could not complete.
    rebind_counted_ = true;
    // With a lock on A, detections B, B count 1, 2 and rebind. B, C, B count 1, 1, 1, as each
    // change of candidate starts over.
    rebind_count_ = rebind_candidate_ == detected ? rebind_count_ + 1 : 1;
    rebind_candidate_ = detected;
    if (rebind_count_ >= PRECOMMIT_REBIND_STABLE_OBSERVATIONS) {
      Json details = Json::object();
      // The old profile has to be noted before `locked_profile_` is overwritten.
      details["previous_profile"] = locked_profile_.value_or("default");
      details["profile"] = *detected;
      locked_profile_ = detected;
      // The new aircraft's fingerprint becomes the one to compare with, or its next observations
      // would look like a change of identity.
      lock_fingerprint_ = state_.detection.identity_fingerprint;
      lock_icao_ = state_.detection.aircraft_icao;
      rebind_candidate_.reset();
      rebind_count_ = 0;
      // Run again so that the effective profile follows the new lock before the signature below is
      // compared.
      select_effective_();
      record_("preflight_profile_rebind", std::move(details));
    }
  } else if (!state_.profile_lock_provisional || detected == locked_profile_) {
    // Reached when the lock is not provisional or the detection agrees with it again. A
    // provisional lock whose detection is missing or not strong enough meets neither branch, and
    // its count is kept.
    rebind_candidate_.reset();
    rebind_count_ = 0;
  }
  const std::array<std::string_view, 4> parts{
      state_.effective_profile, state_.detected_profile ? std::string_view(*state_.detected_profile) : std::string_view(),
      state_.detection.reason, reconciliation_ ? std::string_view(reconciliation_->status) : std::string_view()};
  if (!joined_is(last_signature_, parts)) {
    // The comparison builds no string; one is put together only when the signature has changed. A
    // changed title, generation or age alone leaves it as it is and adds no event.
    last_signature_.assign(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) (last_signature_ += '|') += parts[i];
    Json details = Json::object();
    details["effective_profile"] = state_.effective_profile;
    details["detected_profile"] = to_json_value(state_.detected_profile);
    details["reason"] = state_.detection.reason;
    record_("detection_changed", std::move(details));
  }
  return state_;
}

AircraftProfileState AircraftDetectionTracker::lock(std::optional<std::string> session_id) {
  // A lock asked for before the first payload observes an empty one, so that the lock is taken on
  // a state that went through the usual steps.
  if (!observed_) (void)observe(Json::object(), {});
  ++changes_;
  // The lock changes how the same reads settle, so the next repeat has to go the full way even
  // with equal inputs.
  settled_ = false;
  // The state comes back without a lock, and the caller can tell the refusal from
  // `session_locked`. A session already locked does not end up here, as settling and locking both
  // set `start_allowed`.
  if (reconciliation_ && !reconciliation_->start_allowed && !state_.manual_override) {
    Json details = Json::object();
    details["reason"] = reconciliation_->reason;
    record_("session_lock_blocked", std::move(details));
    return state_;
  }
  // Freezes the profile in effect at this moment; from now on select_effective_ returns it
  // whatever is detected.
  locked_profile_ = state_.effective_profile.empty() ? std::string("default") : state_.effective_profile;
  session_id_ = std::move(session_id);
  state_.session_locked = true;
  // A manual choice is committed at once, which also keeps it out of rebinding. A detected profile
  // stays provisional until commit_profile.
  state_.profile_lock_provisional = !state_.manual_override;
  state_.profile_lock_committed = state_.manual_override;
  state_.lock_timestamp_utc = now_();
  state_.identity_changed_during_session = false;
  rebind_candidate_.reset();
  rebind_count_ = 0;
  // The baseline for noticing another aircraft during the session. An empty fingerprint or an
  // absent generation switches off that comparison, not the other.
  lock_fingerprint_ = state_.detection.identity_fingerprint;
  lock_icao_ = state_.detection.aircraft_icao;
  lock_generation_ = reconciliation_ ? reconciliation_->identity_generation : std::nullopt;
  if (reconciliation_) {
    // Settled before the lock existed, so its lock fields are brought up to date here and the
    // summary is right without waiting for the next observation.
    reconciliation_->locked = true;
    reconciliation_->start_allowed = true;
  }
  select_effective_();
  Json details = Json::object();
  details["profile"] = *locked_profile_;
  details["session_id"] = to_json_value(session_id_);
  details["provisional"] = state_.profile_lock_provisional;
  record_("session_lock", std::move(details));
  return state_;
}

AircraftProfileState AircraftDetectionTracker::commit_profile(std::string_view reason) {
  // Nothing to commit without a lock, and the state is left untouched, so no change is counted.
  if (!state_.session_locked) return state_;
  ++changes_;
  settled_ = false;
  // Repeated calls during movement thus record one event for each provisional lock. A lock taken
  // under a manual override is committed from the start and records none.
  const bool was_committed = state_.profile_lock_committed;
  state_.profile_lock_provisional = false;
  state_.profile_lock_committed = true;
  rebind_candidate_.reset();
  rebind_count_ = 0;
  // The identity the session continues with from here on.
  lock_fingerprint_ = state_.detection.identity_fingerprint.empty() ? lock_fingerprint_ : state_.detection.identity_fingerprint;
  if (!was_committed) {
    Json details = Json::object();
    details["profile"] = state_.effective_profile;
    details["reason"] = std::string(reason);
    record_("session_profile_commit", std::move(details));
  }
  return state_;
}

std::optional<AircraftProfileState> AircraftDetectionTracker::unlock(std::string_view reason) {
  if (!observed_) return std::nullopt;
  ++changes_;
  settled_ = false;
  // Remembered before the fields are cleared: unlocking without a lock still resets them but adds
  // no event.
  const bool held = state_.session_locked;
  // Must be gone before select_effective_ runs below, or the released profile would stay in
  // effect.
  locked_profile_.reset();
  session_id_.reset();
  lock_fingerprint_.clear();
  lock_icao_.clear();
  lock_generation_.reset();
  rebind_candidate_.reset();
  rebind_count_ = 0;
  state_.session_locked = false;
  state_.profile_lock_provisional = false;
  state_.profile_lock_committed = false;
  state_.lock_timestamp_utc.reset();
  state_.identity_changed_during_session = false;
  if (reconciliation_) {
    reconciliation_->locked = false;
    reconciliation_->identity_changed_during_session = false;
    // Worked out again from the evidence, because the lock had forced it to true. After the
    // flight, a standing conflict or pending refresh blocks the next start again.
    reconciliation_->start_allowed = !reconciliation_->conflict && !reconciliation_->refresh_required;
  }
  select_effective_();
  if (held) {
    Json details = Json::object();
    details["reason"] = std::string(reason);
    record_("session_unlock", std::move(details));
  }
  return state_;
}

Json AircraftDetectionTracker::build_summary_(const MsfsReconciliation* merged) const {
  // The detection's mapping is made once: nested under "detection", then flattened.
  const Json detection = state_.detection.to_dict();
  Json out = profile_state_dict(state_, detection);
  // Later layers win: the detection's members replace the state's of the same name, and the MSFS
  // record replaces both. summary_members and headline() pick their values by this same order and
  // must be changed together with it.
  for (auto it = detection.begin(); it != detection.end(); ++it) out[it.key()] = it.value();
  if (merged != nullptr) {
    const Json record = merged->to_dict();
    out["msfs_reconciliation"] = record;
    for (auto it = record.begin(); it != record.end(); ++it) out[it.key()] = it.value();
  }
  // Continuity is false without a lock too; the reason member tells that case from a real change
  // of identity.
  bool continuity = false;
  std::string reason = "session_not_locked";
  if (state_.session_locked) {
    continuity = !state_.identity_changed_during_session;
    reason = continuity ? "identity_continuous" : "identity_changed_during_session";
  }
  out["locked_session_identity_continuity"] = continuity;
  out["locked_session_identity_continuity_reason"] = reason;
  out["schema"] = std::string(AIRCRAFT_DETECTION_SUMMARY_SCHEMA);
  return out;
}

AircraftDetectionSummary AircraftDetectionTracker::shared_summary() const {
  const MsfsReconciliation* merged = merged_msfs_reconciliation();
  if (summary_memo_) {
    SummaryMemo& memo = *summary_memo_;
    // Every observation stamps the detection anew; the rest of the state mostly stays, and
    // surely does while no change was counted.
    bool same = memo.changes == changes_;
    if (!same) {
      // The memo takes over the new stamp so that the equality below tests everything else.
      // Nothing handed out reads the stamp in the memo's state.
      memo.state.detection.observed_at_utc = state_.detection.observed_at_utc;
      const bool same_reconciliation = merged != nullptr ? memo.reconciliation && *memo.reconciliation == *merged
                                                         : !memo.reconciliation;
      same = same_reconciliation && memo.state == state_;
      // Changes were counted but cancelled out, for example a lock that was refused. Noting the
      // count lets the next ask skip the comparison.
      if (same) memo.changes = changes_;
    }
    if (same) return AircraftDetectionSummary(memo.members, state_.detection.observed_at_utc);
  }
  // The members shared for this state hold no stamp: each hand-out carries its own.
  Json members = build_summary_(merged);
  // Blanked before the members become shared and constant; AircraftDetectionSummary::json() puts
  // the stamp into its own copy.
  for_each_stamp(members, [](Json& stamp) { stamp = nullptr; });
  // Summaries handed out earlier keep the old members alive through their shared pointer, so
  // replacing the memo does not disturb them.
  summary_memo_ = SummaryMemo{state_, merged != nullptr ? std::optional<MsfsReconciliation>(*merged) : std::nullopt,
                              std::make_shared<const Json>(std::move(members)), changes_};
  return AircraftDetectionSummary(summary_memo_->members, state_.detection.observed_at_utc);
}

Json AircraftDetectionSummary::json() const {
  // A copy, since the members are shared with other hand-outs and must not take on this one's
  // stamp.
  Json out = members();
  if (observed_at_utc_) for_each_stamp(out, [this](Json& stamp) { stamp = *observed_at_utc_; });
  return out;
}

Json AircraftDetectionTracker::summary_members(std::initializer_list<std::string_view> keys) const {
  // The layering of summary(): the state, then the detection, then the merged MSFS
  // reconciliation; a key not listed here is read from the summary itself.
  const MsfsReconciliation* merged = merged_msfs_reconciliation();
  const AircraftDetectionResult& detection = state_.detection;
  // Filled by the first key without a branch of its own and kept for the others, so one call
  // builds the full mapping at most once.
  std::optional<Json> full;
  Json out = Json::array();
  for (const std::string_view key : keys) {
    if (key == "detected_profile") {
      // Taken from the detection and not from the state, whose own value may be empty after a
      // conflict; the flattened summary shows the detection's.
      out.push_back(to_json_value(detection.detected_profile));
    } else if (key == "effective_profile") {
      out.push_back(merged != nullptr ? merged->effective_profile : state_.effective_profile);
    } else if (key == "confidence") {
      out.push_back(detection.confidence);
    } else if (key == "reason") {
      out.push_back(merged != nullptr ? merged->reason : detection.reason);
    } else if (key == "mismatch") {
      out.push_back(state_.mismatch);
    } else if (key == "session_locked") {
      out.push_back(state_.session_locked);
    } else if (key == "identity_changed_during_session") {
      out.push_back(merged != nullptr ? merged->identity_changed_during_session : state_.identity_changed_during_session);
    } else if (key == "duplicate_connector_conflict") {
      out.push_back(state_.duplicate_connector_conflict);
    } else if (key == "status") {
      // Null without an MSFS reconciliation, just as the summary then lacks the member.
      out.push_back(merged != nullptr ? Json(merged->status) : Json());
    } else if (key == "identity_generation") {
      out.push_back(merged != nullptr ? to_json_value(merged->identity_generation) : Json());
    } else if (key == "runtime_hint_profile") {
      out.push_back(merged != nullptr ? to_json_value(merged->runtime_hint_profile) : Json());
    } else if (key == "start_allowed") {
      out.push_back(merged != nullptr ? Json(merged->start_allowed) : Json());
    } else if (key == "generation_changed") {
      out.push_back(merged != nullptr ? Json(merged->generation_changed) : Json());
    } else {
      if (!full) full = shared_summary().json();
      // A key the summary does not have still gives a null, so the result keeps one entry for each
      // key, in the order asked.
      out.push_back(member_or_null(*full, key));
    }
  }
  return out;
}

AircraftDetectionTracker::Headline AircraftDetectionTracker::headline() const {
  // The layering of summary_members.
  const MsfsReconciliation* merged = merged_msfs_reconciliation();
  const AircraftDetectionResult& detection = state_.detection;
  Headline out;
  out.detected_profile = detection.detected_profile;
  out.effective_profile = merged != nullptr ? merged->effective_profile : state_.effective_profile;
  out.confidence = detection.confidence;
  out.reason = merged != nullptr ? merged->reason : detection.reason;
  out.mismatch = state_.mismatch;
  out.session_locked = state_.session_locked;
  out.identity_changed_during_session =
      merged != nullptr ? merged->identity_changed_during_session : state_.identity_changed_during_session;
  out.duplicate_connector_conflict = state_.duplicate_connector_conflict;
  // Without a merged reconciliation these four stay empty, which corresponds to the nulls of
  // summary_members and keeps "no reconciliation" distinct from a start that is not allowed.
  if (merged != nullptr) {
    out.status = merged->status;
    out.identity_generation = merged->identity_generation;
    out.runtime_hint_profile = merged->runtime_hint_profile;
    out.start_allowed = merged->start_allowed;
  }
  return out;
}

Json AircraftDetectionTracker::history() const {
  Json out = Json::array();
  // The rows are copied, so the caller's array does not change when later events are recorded or
  // old ones dropped.
  for (const Json& row : history_) out.push_back(row);
  return out;
}

}  // namespace flyvane_v2::core
