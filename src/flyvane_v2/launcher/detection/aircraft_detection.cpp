/*
 * Works out which aircraft profile is in force and tells the parts that depend on it. Payloads,
 * settings, duplicate-connector state and, for X-Plane, graded evidence flow through observe_ into
 * one tracker; its state then goes to the X-Plane application tracker, the log and the MSFS
 * listener. Asking for a summary, a detected profile or the effective name runs observe_ too, so
 * these queries have side effects. Evidence and the last observed payload are kept so that
 * repeated asks stay cheap. A session goes through lock_for_session, commit_after_movement and
 * unlock, and the two nested side classes let the sync and the metadata call back into this
 * component.
 */
#include "flyvane_v2/launcher/detection/aircraft_detection.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <set>
#include <tuple>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_labels.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/rules/beacon_rule_evidence.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_published.hpp"

namespace flyvane_v2::launcher {

namespace {

// One text shared by the buffer clear, its log line and the listener's tracker reset, so that the
// three can be matched to the same event.
constexpr std::string_view kGenerationChangeReason = "aircraft_identity_generation_changed";

// Detection reasons that leave the ToLiss profile in force on a listener built for it.
constexpr std::array<std::string_view, 7> kTolissRetentionReasons = {
    "ambiguous_registered_probe_match", "generic_fallback",    "identity_missing",
    "identity_present_without_exact_match", "missing_payload", "missing_payload_keys",
    "no_registered_probe_match"};
// Compared with starts_with against a trimmed, lower-cased reason, so entries must be lower case.
// The colon is part of the match: "probe_family_fallback:x" is retained, a bare
// "probe_family_fallback" is not.
constexpr std::array<std::string_view, 3> kTolissRetentionReasonPrefixes = {
    "identity_family_fallback:", "probe_family_fallback:", "probe_only_family_fallback:"};

// Python truth of a summary value.
bool is_true(const Json* value) { return value != nullptr && pyjson::truthy(*value); }

// lower_trimmed(value).starts_with("xplane"), without the copies for a name whose first six
// characters (or all, when fewer) are ASCII, the first no blank: the strip and the
// lower-casing leave those where they are.
bool folds_to_xplane(std::string_view value) {
  constexpr std::string_view kPrefix = "xplane";
  // The cast is needed because plain char may be signed: a byte of 0x80 or more would then be
  // negative and pass as ASCII.
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  const std::string_view head = value.substr(0, kPrefix.size());
  // "XPlane12" takes this short way, since its first six characters decide the answer. " xplane"
  // starts with a blank, so it must go through the strip below before its prefix can be compared.
  if ((value.empty() || value[0] > ' ') && std::all_of(head.begin(), head.end(), ascii)) {
    return text::ascii_iequals(head, kPrefix);
  }
  return text::lower_trimmed(value).starts_with(kPrefix);
}

// A value in a log line: text as is, booleans "True"/"False", absent "None".
std::string plain(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_string()) return value.get<std::string>();
  return pyfloat::py_str(value);
}

// The summary's text under `key` when true, else the fallback.
std::string text_or(const Json& summary, std::string_view key, std::string_view fallback) {
  // Truth rather than presence decides: an empty text falls back just as a missing key does, so a
  // confidence of "" is logged as "unknown".
  const Json* value = find_entry(summary, key);
  return is_true(value) ? plain(*value) : std::string(fallback);
}

// The values keep the order of `keys` and an absent one stays in place as null, so equal
// signatures mean equal members. The JSON form keeps neighbours apart: 1 and 23 cannot read like
// 12 and 3.
std::string signature_of(const Json& summary, std::initializer_list<std::string_view> keys) {
  Json values = Json::array();
  for (const std::string_view key : keys) values.push_back(member_or_null(summary, key));
  return pyjson::dumps_compact(values);
}

// A fraction, a text or null gives no generation instead of a converted number.
std::optional<std::int64_t> summary_generation(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Declared ahead because configured_profile_ calls it before its body appears; the unnamed
// namespace reopened further down is the same one, so both name one function.
std::pair<std::string, bool> saved_profile_for(const core::LauncherSettings& normal,
                                               const std::optional<std::string>& source_key);

// A copy of the trace with the decision fields the tracker reads replaced.
Json trusted_from_trace(const Json& trace, bool exact, bool conflicted, std::string family) {
  // Works on a copy because the trace belongs to shared evidence; a trace that is no object starts
  // as an empty one so the members can be set. `exact` alone decides confidence and support: with
  // both flags true the result says "high" and "supported" while is_conflicted is still true.
  Json out = trace.is_object() ? trace : Json::object();
  out["is_exact"] = exact;
  out["is_conflicted"] = conflicted;
  out["confidence"] = exact ? "high" : "unknown";
  out["support"] = exact ? "supported" : "conflicted";
  out["aircraft_family"] = std::move(family);
  return out;
}

}  // namespace

// The sync reaches the window's listener, flight and log, and this component for the
// detection itself: the window observes through its tracker always.
class CockpitAircraftDetection::SyncSide final : public ProfileSyncWindow {
 public:
  // Keeps references to the owner and its context, not copies, so it sees their current state and
  // must not outlive the owner.
  explicit SyncSide(CockpitAircraftDetection& owner) : owner_(owner), context_(owner.context_) {}

  core::LauncherSettings collected_settings() override { return context_.collected_settings(); }
  bool has_detection_tracker() override { return true; }
  // A full observation, not a lookup: the tracker, the log and the MSFS listener can all be
  // affected by the sync asking this.
  Json observe_detected_profile(const core::LauncherSettings& settings, const core::ListenerPayload& payload) override {
    return owner_.observe_detected_profile(settings, payload);
  }
  // The qualified call inside reaches the free function; unqualified, the name would find this
  // member instead. A null pointer is read as JSON null.
  std::optional<std::string> detect_profile_hint_from_payload(const Json* payload, std::string_view sim_mode) override {
    return launcher::detect_profile_hint_from_payload(payload != nullptr ? *payload : json_null(), sim_mode);
  }
  // Also observes, with the listener's latest payload, so the sync gets a name that follows the
  // current state and not one left from an earlier poll.
  std::string effective_active_profile_name(const core::LauncherSettings& settings) override {
    return owner_.effective_active_profile_name(settings);
  }
  bool advanced_profile_override_enabled() override { return context_.advanced_profile_override_enabled(); }
  std::optional<std::string> current_source_key(const core::LauncherSettings& settings) override {
    return context_.current_source_key(settings);
  }
  std::optional<core::ListenerStatusView> xplane_listener_status() override {
    return context_.xplane_listener_status();
  }
  core::XPlaneProfileApplicationTracker* xplane_profile_application() override {
    return context_.xplane_profile_application();
  }
  bool flight_running() override { return context_.flight_running(); }
  bool session_active() override { return context_.session_active(); }
  bool preflight_rebind_allowed() override { return owner_.preflight_rebind_allowed(); }
  void start_xplane_listener_automatic() override { context_.start_xplane_listener_automatic(); }
  void append_log(std::string_view line) override { context_.append_log(line); }
  // Writes the owner's field, the same one an MSFS generation change clears.
  void set_detected_profile_hint(std::optional<std::string> hint) override {
    owner_.detected_profile_hint_ = std::move(hint);
  }

 private:
  CockpitAircraftDetection& owner_;
  const AircraftDetectionContext& context_;
};

// The metadata reads the tracker's summary and effective profile of this component, the
// window's settings, source and profiles.
class CockpitAircraftDetection::MetadataSide final : public DetectionMetadataWindow {
 public:
  // Holds references like the sync's side, with the same condition on the owner's lifetime.
  explicit MetadataSide(CockpitAircraftDetection& owner) : owner_(owner), context_(owner.context_) {}

  core::LauncherSettings collected_settings() override { return context_.collected_settings(); }
  bool has_detection_tracker() override { return true; }
  // Passing the address of the settings keeps shared_summary from collecting them again. An empty
  // payload is replaced there by the listener's latest one.
  core::AircraftDetectionSummary aircraft_detection_summary(const core::LauncherSettings& settings,
                                                            const core::ListenerPayload& payload) override {
    return owner_.shared_summary(&settings, payload);
  }
  std::string effective_active_profile_name(const core::LauncherSettings& settings) override {
    return owner_.effective_active_profile_name(settings);
  }
  std::optional<std::string> current_source_key(const core::LauncherSettings& settings) override {
    return context_.current_source_key(settings);
  }
  // Lent to the metadata: ownership stays with the pointer in the context.
  const core::ProfileLoader* profile_loader() override { return context_.profile_loader.get(); }
  Json sensor_debug_aircraft_detection_details(const core::ListenerPayload& payload, std::string_view runtime_profile,
                                               std::optional<std::string_view> sim_mode) override {
    return published_sensor_debug_details(payload, runtime_profile, sim_mode);
  }
  // None of its own: the registry's, through the metadata's kept declarations.
  CapabilityMatrixBuilder capability_matrix_builder() override { return {}; }

 private:
  CockpitAircraftDetection& owner_;
  const AircraftDetectionContext& context_;
};

// The sides receive *this while it is still being built, which works because their constructors
// just bind references. sync_ and metadata_ dereference the side pointers, so the class must
// declare the sides before them; members are built in declaration order, whatever the order of
// this list.
CockpitAircraftDetection::CockpitAircraftDetection(AircraftDetectionContext context, iso_time::WallClock wall_clock)
    : context_(std::move(context)),
      tracker_(std::move(wall_clock)),
      sync_side_(std::make_unique<SyncSide>(*this)),
      metadata_side_(std::make_unique<MetadataSide>(*this)),
      sync_(*sync_side_),
      metadata_(*metadata_side_) {}

// Defaulted here, after the two side classes are defined, so that deleting them sees complete
// types.
CockpitAircraftDetection::~CockpitAircraftDetection() = default;

std::pair<std::string, bool> CockpitAircraftDetection::configured_profile(const core::LauncherSettings& settings,
                                                                          const std::optional<std::string>& source_key) {
  // Backs the view that configured_profile_ may return, so it has to live until the result has
  // been copied into a string.
  std::string saved;
  const auto [profile, manual] = configured_profile_([&settings] { return settings.normalized(); }, source_key, saved);
  return {std::string(profile), manual};
}

// `normal()` gives the normalised settings; it is called only in advanced mode, the one
// place they are read. The profile is "default" or the saved one, kept in `saved`.
template <class Normal>
std::pair<std::string_view, bool> CockpitAircraftDetection::configured_profile_(
    const Normal& normal, const std::optional<std::string>& source_key, std::string& saved) {
  // Outside advanced mode the saved choice is ignored and the pair says no manual override,
  // whatever the settings hold.
  if (!context_.advanced_profile_override_enabled()) return {"default", false};
  bool manual = false;
  // Written into the caller's string, since a view of a local one would dangle on return.
  std::tie(saved, manual) = saved_profile_for(normal(), source_key);
  return {saved, manual};
}

namespace {

// The saved profile of the current simulator in advanced mode, from normalised settings.
std::pair<std::string, bool> saved_profile_for(const core::LauncherSettings& normal,
                                               const std::optional<std::string>& source_key) {
  // The source key wins and the settings' mode counts only when that key is empty: source "msfs"
  // with mode "xplane12" reads msfs_profile. A source that is neither simulator leaves the profile
  // at "default".
  const std::string source = text::lower_trimmed(source_key.value_or(""));
  const std::string mode = text::lower_trimmed(normal.sim_mode);
  std::string profile = "default";
  if (source == "xplane" || (source.empty() && mode.starts_with("xplane"))) {
    profile = normal.xplane_profile;
  } else if (source == "msfs" || (source.empty() && mode.starts_with("msfs"))) {
    profile = normal.msfs_profile;
  }
  // Folded before the comparison, so a saved " ToLiss " gives {"toliss", true}, while "" and
  // "Default" both give {"default", false}: choosing the default is not an override.
  profile = text::lower_trimmed(profile);
  if (profile.empty()) profile = "default";
  return {profile, profile != "default"};
}

}  // namespace

// Answers whether a duplicate connector is present and whether the senders disagree about the
// aircraft. The listener's own answer is preferred; without one, the beacon diagnostics decide the
// first flag and the profile history the second. A missing listener or a failing question about
// duplicates counts as no duplicate, so detection goes on.
std::pair<bool, bool> CockpitAircraftDetection::duplicate_state() {
  MsfsAircraftProfileContext* listener = context_.msfs_profile_context();
  if (listener == nullptr) return {false, false};
  try {
    // An empty optional means the listener has no answer of its own, and the beacon diagnostics
    // below are read instead.
    if (const std::optional<std::pair<bool, bool>> ownership = listener->connector_duplicates()) return *ownership;
  } catch (const std::exception&) {
    return {false, false};
  }
  Json beacon;
  try {
    beacon = listener->beacon_diagnostics_summary();
  } catch (const std::exception&) {
    return {false, false};
  }
  if (!beacon.is_object()) return {false, false};
  // A duplicate seen recently counts like an active one, so the flag does not drop the moment the
  // second connector falls silent.
  const bool duplicate = is_true(find_entry(beacon, "duplicate_connector_active")) ||
                         is_true(find_entry(beacon, "duplicate_connector_detected_within_retention"));
  if (!duplicate) return {false, false};
  Json rows;
  try {
    rows = listener->beacon_profile_history();
  } catch (const std::exception&) {
    // The duplicate itself is already established here; losing the history costs the conflict flag
    // alone, giving {true, false}.
    rows = Json::array();
  }
  std::map<std::string, std::string> profiles_by_sender;
  if (rows.is_array()) {
    // Bounds the work to the last 128 rows: with 200 rows the loop starts at index 72.
    const std::size_t first = rows.size() > 128 ? rows.size() - 128 : 0;
    for (std::size_t i = first; i < rows.size(); ++i) {
      const Json& row = rows[i];
      if (!row.is_object()) continue;
      const Json& sender = member_or_null(row, "sender");
      const Json& profile = member_or_null(row, "profile");
      const std::string key = core::detection_values::any_text(member_or_null(sender, "ip")) + ":" +
                              core::detection_values::any_text(member_or_null(sender, "port"));
      const std::string detected = core::detection_values::lower_text(member_or_null(profile, "detected"));
      // Later rows overwrite earlier ones, so a sender counts with its last named profile. A row
      // without ip and port has the key ":" and is skipped, as is one without a detected profile.
      if (key != ":" && !detected.empty()) profiles_by_sender[key] = detected;
    }
  }
  // Compares profiles, not senders. If A reports a320 then a321 and B reports a321, the set is
  // {a321} and there is no conflict; had A stayed at a320, there would be two and the second flag
  // would be true.
  std::set<std::string> distinct;
  for (const auto& [sender, profile] : profiles_by_sender) distinct.insert(profile);
  return {true, distinct.size() > 1};
}

// Returns a reference to trusted_detection_, which stays as it is until a call brings new
// evidence. Work is skipped at two levels: the same payload returns at once, and a different
// payload that yields the same evidence object keeps the derived summaries.
const Json& CockpitAircraftDetection::trusted_xplane_detection_(const core::ListenerPayload& payload,
                                                                bool& reads_as_observed) {
  // Cleared first because of the early return below; for a payload asked about again, observe_
  // recognises the repeat through observed_payload_ instead.
  reads_as_observed = false;
  // The null test covers the time before the first evidence, when trusted_detection_ has not been
  // built yet.
  if (evidence_ != nullptr && payload.holds_same(evidence_payload_)) return trusted_detection_;
  std::shared_ptr<const core::XPlaneObservationEvidence> evidence;
  if (payload.published() != nullptr) {
    // Asked before evidence() is handed the new payload, while the carry is still as the previous
    // call left it. "Reads the same" refers to what the carry held, so it says something about the
    // tracker only if that was the payload the tracker observed last.
    const bool observed_last = evidence_carry_.holds(observed_payload_.published());
    bool reads_same = false;
    evidence = evidence_carry_.evidence(payload.published(), reads_same);
    // The payload the tracker observed last reads the same: its detection holds for this one.
    reads_as_observed = reads_same && observed_last;
  } else {
    // With no published form there is nothing to compare the next payload with, so the carry is
    // dropped and the evidence is resolved from the body; an absent body is resolved as JSON null.
    evidence_carry_.forget();
    const Json* body = payload.body();
    evidence = core::resolve_xplane_observation_evidence_shared(body != nullptr ? *body : json_null());
  }
  // A borrowed payload is not kept: nothing says it stays alive or unchanged.
  evidence_payload_ = payload.held() ? payload : core::ListenerPayload();
  // Compares pointers, not contents: the same shared object means both summaries and the trusted
  // detection still stand, and summaries_version_ is left alone.
  if (evidence == evidence_) return trusted_detection_;
  evidence_ = std::move(evidence);
  toliss_detection_summary_ = evidence_->toliss;
  c750_detection_summary_ = evidence_->c750.to_dict();
  // Raised together with the two summaries above, so an unchanged number means unchanged
  // summaries.
  ++summaries_version_;
  const Json& trace = evidence_->trace;
  const std::string selected = text::strip(core::detection_values::any_text(member_or_null(trace, "selected_profile")));
  const std::string reason = core::detection_values::any_text(member_or_null(trace, "reason"));
  // Either the trace's flag or the prefix of its reason is enough.
  const bool conflict = is_true(find_entry(trace, "is_conflicted")) || reason.starts_with("identity_conflict:");
  // Exactness also needs a selected profile: a reason starting with "identity_exact_match:" beside
  // a blank selection does not count.
  const bool exact = !selected.empty() && (is_true(find_entry(trace, "is_exact")) || reason.starts_with("identity_exact_match:"));
  Json trusted;
  // From here the last matching rule wins. A conflicted ToLiss summary comes before an exact or
  // conflicted trace, and the ToLiss summary is also the fallback when the trace settles nothing;
  // the two checks after this chain can still replace the result.
  if (is_true(find_entry(evidence_->toliss, "is_conflicted"))) {
    trusted = evidence_->toliss;
  } else if (exact || conflict) {
    const Json& family = member_or_null(trace, "family_fallback");
    trusted = trusted_from_trace(trace, exact, conflict, pyjson::truthy(family) ? plain(family) : "unknown");
  } else {
    trusted = evidence_->toliss;
  }
  // Replaces whatever the chain chose, a ToLiss conflict included.
  if (evidence_->c750.aircraft_family == "business_jet") trusted = c750_detection_summary_;
  // Checked last, so it overrides the choices above. With the conflict reason and no such
  // selection, the result has is_exact false, is_conflicted true, confidence "unknown" and family
  // "tu154".
  const bool felis_selected = member_or_null(trace, "selected_profile") == "felis_tu154";
  const bool felis_conflict = reason.starts_with("identity_conflict:tu154_b742");
  if (felis_selected || felis_conflict) trusted = trusted_from_trace(trace, felis_selected, felis_conflict, "tu154");
  trusted_detection_ = std::move(trusted);
  return trusted_detection_;
}

// `locked` comes from the caller, not from `state`, because commit and unlock send a fixed value.
void CockpitAircraftDetection::send_context_(MsfsAircraftProfileContext& listener,
                                             const core::AircraftProfileState& state, bool locked) {
  // Without a merged reconciliation the generation goes out as absent, which a receiver can tell
  // from generation 0.
  const core::MsfsReconciliation* merged = tracker_.merged_msfs_reconciliation();
  const std::optional<std::int64_t> generation = merged != nullptr ? merged->identity_generation : std::nullopt;
  try {
    listener.set_aircraft_profile_context(state.configured_profile, state.detected_profile, state.effective_profile,
                                          locked, generation);
  } catch (const std::exception&) {
    // The listener keeps its previous context; detection goes on.
  }
}

// The full JSON is requested here; the other callers pass null and read the tracker, which spares
// them building it.
Json CockpitAircraftDetection::observe(const core::LauncherSettings& settings, const core::ListenerPayload& payload) {
  Json summary;
  observe_(settings, false, payload, &summary);
  return summary;
}

// One observation in a fixed order: gather the inputs, let the tracker decide, mirror the result
// to the X-Plane application tracker, log a change, then inform the MSFS listener. The later steps
// read the state the tracker has just returned, so they cannot move ahead of it.
void CockpitAircraftDetection::observe_(const core::LauncherSettings& settings, bool settings_normalized,
                                        const core::ListenerPayload& payload, Json* summary_out) {
  const core::OperationTimingScope timed(*timing_, core::TimedOperation::observe_aircraft_detection);
  std::optional<std::string> source_key;
  try {
    // A failing source counts as unknown; the simulator is then taken from the payload or the
    // settings' mode.
    source_key = context_.current_source_key(settings);
  } catch (const std::exception&) {
    source_key.reset();
  }
  // Normalised settings stay as they are when normalised again; they are made once here, and
  // only when read: outside advanced mode with a simulator known, nothing reads them.
  std::optional<core::LauncherSettings> normalized_copy;
  // The reference points at the caller's settings or at normalized_copy, both of which last until
  // this function returns.
  const auto normal = [&]() -> const core::LauncherSettings& {
    if (settings_normalized) return settings;
    if (!normalized_copy) normalized_copy = settings.normalized();
    return *normalized_copy;
  };
  // Holds the text behind `configured` in advanced mode, so it must stay unchanged until the
  // tracker has read the observation.
  std::string saved_profile;
  const auto [configured, manual_override] = configured_profile_(normal, source_key, saved_profile);
  const auto [duplicate, duplicate_conflict] = duplicate_state();
  // The tracker reads named identity members, never the freshness ones.
  const Json* body = payload.body();
  const Json& payload_value = body != nullptr ? *body : json_null();
  // A view of the source key, the payload's "sim" text or the settings' mode: asked five
  // times a datagram, it is mostly the source key.
  std::string payload_simulator;
  // Borrows from source_key, payload_simulator or the normalised settings, which therefore stay
  // untouched for the rest of the function. With no source key and no "sim" text, a mode of
  // "xplane12" becomes the simulator.
  std::string_view simulator;
  if (source_key && !source_key->empty()) {
    simulator = *source_key;
  } else {
    payload_simulator = core::detection_values::any_text(member_or_null(payload_value, "sim"));
    simulator = payload_simulator;
    if (simulator.empty()) simulator = normal().sim_mode;
  }
  // Stays null for other simulators, which tells the tracker that no X-Plane evidence was graded.
  // The test is on the prefix, so "xplane12" is graded too.
  const Json* trusted = nullptr;
  bool reads_as_observed = false;
  if (folds_to_xplane(simulator)) trusted = &trusted_xplane_detection_(payload, reads_as_observed);
  const core::AircraftDetectionTracker::Observation observation{simulator,       configured,         manual_override,
                                                                duplicate,       duplicate_conflict, trusted};
  // The window asks several times per published payload (the poll's and the pipeline's hint,
  // the point): the payload and its trusted detection are read once, each ask still observes.
  // A next X-Plane payload that reads the same as the observed one is not read either.
  const bool again = (payload.holds_same(observed_payload_) || reads_as_observed) &&
                     core::detection_values::is_word(simulator, observed_simulator_);
  // Even a repeat passes the whole observation, because the configured profile, the override or
  // the duplicate flags may have changed while the payload did not. A changed simulator forces a
  // full reading of the same payload.
  const core::AircraftProfileState& state =
      again ? tracker_.observe_again(observation) : tracker_.observe(payload_value, observation);
  // A payload that merely reads the same is a different object and must be remembered, or the next
  // one would be compared with an outdated payload. For a repeat of the same object there is
  // nothing to store.
  if (!again || reads_as_observed) {
    // A borrowed payload is not kept: nothing says it stays alive or unchanged.
    observed_payload_ = payload.held() ? payload : core::ListenerPayload();
    observed_simulator_ = simulator;
  }
  core::XPlaneProfileApplicationTracker* application = context_.xplane_profile_application();
  const bool mirrored = application != nullptr && core::detection_values::is_word(state.detection.simulator, "xplane");
  if (mirrored) {
    // A provisional lock is reported as unlocked, since the profile may still change until the
    // commit.
    application->note_detection(state.detected_profile, state.effective_profile,
                                state.session_locked && !state.profile_lock_provisional);
  }
  // The summary is made only for a caller that wants it, a log line or the MSFS listener.
  std::optional<Json> made;
  // Built at most once per observation and shared by the log, the generation change and the
  // caller. It returns a mutable reference so that the result can be moved out at the end.
  const auto summary_of = [&]() -> Json& {
    if (!made) {
      made = tracker_.summary();
      if (mirrored) (*made)["xplane_profile_application"] = application->summary();
    }
    return *made;
  };
  // Texts, booleans, null and a whole generation: equal values are equal texts. The members
  // are the tracker's state: while it counts no change, they stay.
  const bool signed_before = last_log_signature_ && tracker_.changes() == signed_changes_;
  // Left empty when the tracker has counted no change since the last signature, which avoids
  // building a headline per datagram. Where lock, commit or unlock has reset last_log_signature_,
  // the headline is made again and the line is written even if nothing else changed.
  std::optional<core::AircraftDetectionTracker::Headline> signature;
  if (!signed_before) signature = tracker_.headline();
  signed_changes_ = tracker_.changes();
  if (!signed_before && signature != last_log_signature_) {
    // Stored before logging, so a log that throws does not cause the same line to be tried again
    // with the next payload.
    last_log_signature_ = std::move(signature);
    const Json& summary = summary_of();
    try {
      context_.append_log(
          "Aircraft detection updated: configured=" + text_or(summary, "configured_profile", "default") +
          " detected=" + text_or(summary, "detected_profile", "unknown") +
          " effective=" + text_or(summary, "effective_profile", "default") + " confidence=" +
          text_or(summary, "confidence", "unknown") + " reason=" + text_or(summary, "reason", "unknown") +
          " locked=" + (is_true(find_entry(summary, "session_locked")) ? "True" : "False") + ".");
      if (is_true(find_entry(summary, "mismatch"))) {
        context_.append_log("Aircraft detection conflict: manual profile override remains active.");
      }
      if (is_true(find_entry(summary, "identity_changed_during_session"))) {
        context_.append_log("Aircraft identity changed during session; effective profile remains locked.");
      }
    } catch (const std::exception&) {
      // The log is best effort; the signature stays stored.
    }
  }
  MsfsAircraftProfileContext* listener = context_.msfs_profile_context();
  // Depends on the source key itself, not on `simulator`: a payload that names MSFS while the
  // source is unknown does not reconfigure the listener.
  if (source_key && core::detection_values::is_word(*source_key, "msfs") && listener != nullptr) {
    const core::MsfsReconciliation* merged = tracker_.merged_msfs_reconciliation();
    // Comes before the new context goes out, so the listener's trackers are reset first and the
    // context for the new generation follows.
    if (merged != nullptr && merged->generation_changed) handle_msfs_generation_change_(summary_of(), *listener);
    send_context_(*listener, state, state.session_locked);
    try {
      listener->reconfigure(state.effective_profile);
    } catch (const std::exception&) {
      // As above: the listener keeps its profile name.
    }
  }
  // The last use of the summary, so moving it out leaves nothing behind that is still read.
  if (summary_out != nullptr) *summary_out = std::move(summary_of());
}

void CockpitAircraftDetection::handle_msfs_generation_change_(const Json& summary, MsfsAircraftProfileContext& listener) {
  const std::string signature =
      signature_of(summary, {"connector_instance_id", "previous_generation", "identity_generation", "aircraft_loaded_event_seq"});
  // The tracker can report the same change on several observations; the signature lets it act
  // once. A further change alters at least one of the four members and passes.
  if (signature == generation_reset_signature_) return;
  // Stored before the lock test, so a change first met during a locked session is not acted on
  // after the unlock.
  generation_reset_signature_ = signature;
  // A locked session keeps its buffer, trackers and hint: its profile must not be reset in
  // mid-flight.
  if (is_true(find_entry(summary, "session_locked"))) return;
  // Asked before the clear, which would change the answer. The line below is written just for a
  // buffer that was already empty.
  const bool had_entries = context_.pre_start_buffer_has_entries();
  context_.clear_pre_start_buffer(kGenerationChangeReason, true);
  if (!had_entries) context_.append_log("pre_start_buffer_cleared reason=" + std::string(kGenerationChangeReason));
  try {
    listener.reset_profile_trackers(kGenerationChangeReason, summary_generation(member_or_null(summary, "identity_generation")));
  } catch (const std::exception&) {
    // The coverage of the old aircraft stays; the invalidation below still applies.
  }
  // Done even if the listener's reset failed, so that cached results and the hint of the previous
  // aircraft do not survive the change.
  context_.reset_detection_caches();
  detected_profile_hint_.reset();
  // A move from generation 3 to 4 logs "old_generation=3 new_generation=4"; an unknown generation
  // is logged as "None".
  context_.append_log(
      "Aircraft exact identity invalidated: reason=exact_identity_invalidated_by_generation_change "
      "old_generation=" +
      plain(member_or_null(summary, "previous_generation")) +
      " new_generation=" + plain(member_or_null(summary, "identity_generation")) + ".");
}

core::ListenerPayload CockpitAircraftDetection::safe_latest_payload() {
  try {
    core::ListenerPayload payload = context_.active_listener_latest_payload();
    const Json* body = payload.body();
    // The nullptr becomes an empty payload. Callers thus see one form of absence for no body, a
    // body that is no object and a listener that throws.
    return body != nullptr && body->is_object() ? payload : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

Json CockpitAircraftDetection::observe_detected_profile(const core::LauncherSettings& settings,
                                                        const core::ListenerPayload& payload) {
  observe_(settings, false, payload, nullptr);
  // Read from the tracker right after the observation, so it belongs to this payload; an
  // undetected profile is returned as JSON null, not as empty text.
  const std::optional<std::string>& detected = tracker_.summary_detected_profile();
  return detected ? Json(*detected) : Json();
}

core::AircraftDetectionSummary CockpitAircraftDetection::shared_summary(const core::LauncherSettings* settings,
                                                                        const core::ListenerPayload& payload) {
  // Keeps collected settings alive for `chosen`, which refers into it when the caller gave none.
  std::optional<core::LauncherSettings> collected;
  const core::LauncherSettings& chosen =
      settings != nullptr ? *settings : collected.emplace(context_.collected_settings());
  // An empty payload means "use the latest". If there is none either, the observation still runs,
  // with an empty payload.
  observe_(chosen, false, payload ? payload : safe_latest_payload(), nullptr);
  return tracker_.shared_summary();
}

// Unlike observe(), nothing is added here for the X-Plane profile application;
// xplane_profile_application_summary answers that separately.
Json CockpitAircraftDetection::summary(const core::LauncherSettings* settings, const core::ListenerPayload& payload) {
  return shared_summary(settings, payload).json();
}

std::optional<Json> CockpitAircraftDetection::xplane_profile_application_summary() {
  // The callback itself is tested first, because calling an empty std::function throws. An unset
  // callback and a null tracker give the same empty answer.
  const core::XPlaneProfileApplicationTracker* tracker =
      context_.xplane_profile_application ? context_.xplane_profile_application() : nullptr;
  if (tracker == nullptr) return std::nullopt;
  return tracker->summary();
}

Json CockpitAircraftDetection::runtime_detection_metadata(const core::ListenerPayload& payload,
                                                          std::string_view runtime_profile, std::string_view sim_mode) {
  const Json* body = payload.body();
  // A body holding JSON null is turned into an empty payload, so the metadata has one kind of
  // absence to handle.
  return metadata_.runtime_detection_metadata(body == nullptr || body->is_null() ? core::ListenerPayload() : payload,
                                              runtime_profile, sim_mode);
}

Json CockpitAircraftDetection::aircraft_detection_details(const Json& payload, std::string_view runtime_profile,
                                                          std::string_view sim_mode) {
  return sensor_debug_aircraft_detection_details(payload, runtime_profile, sim_mode);
}

Json CockpitAircraftDetection::aircraft_identity_metadata(const core::ListenerPayload& raw_payload,
                                                          std::string_view runtime_profile) {
  return metadata_.aircraft_identity_metadata(nullptr, raw_payload, runtime_profile);
}

// The document's part the beacon evidence reads, graded against the consumed sample and its
// switch health: a whole document per sample costs about seven times as much on the Tk thread.
Json CockpitAircraftDetection::beacon_capability_matrix(const Json& aircraft_identity, std::string_view runtime_profile,
                                                        const Json& switch_health, const core::TelemetrySample& sample) {
  // Carries the addresses of the arguments, so it is valid just for this call and must not be
  // stored.
  CapabilityMetadataRequest request;
  request.aircraft_identity = &aircraft_identity;
  request.runtime_profile = runtime_profile;
  request.runtime_switch_health = &switch_health;
  request.runtime_sample = &sample;
  request.part = &core::live_score::beacon_capability_part();
  return metadata_.sensor_capability_matrix_metadata(request);
}

// A detected name is returned as is, which ends the retention as soon as another aircraft is
// recognised. With nothing detected, a running "toliss" is kept for reasons that say the identity
// is missing or unclear: "generic_fallback" gives "toliss", while a reason starting with
// "identity_conflict:" gives "default".
std::string resolve_xplane_runtime_profile_with_toliss_retention(std::optional<std::string_view> detected_profile,
                                                                std::optional<std::string_view> reason,
                                                                std::optional<std::string_view> runtime_profile) {
  std::string detected = text::lower_trimmed(detected_profile.value_or(""));
  if (!detected.empty()) return detected;
  // An empty runtime profile is "default", which is never retained.
  if (text::lower_trimmed(runtime_profile.value_or("")) != "toliss") return "default";
  std::string folded = text::lower_trimmed(reason.value_or(""));
  // A missing reason is read as "nothing matched", which is on the list, so it keeps the profile
  // too.
  if (folded.empty()) folded = "no_registered_probe_match";
  const bool listed = std::find(kTolissRetentionReasons.begin(), kTolissRetentionReasons.end(), folded) !=
                      kTolissRetentionReasons.end();
  const bool prefixed = std::any_of(kTolissRetentionReasonPrefixes.begin(), kTolissRetentionReasonPrefixes.end(),
                                    [&folded](std::string_view prefix) { return folded.starts_with(prefix); });
  return listed || prefixed ? std::string("toliss") : std::string("default");
}

std::string CockpitAircraftDetection::effective_active_profile_name(const core::LauncherSettings& settings) {
  // Normalised once here and flagged as such, so observe_ does not do it again. The temporary
  // lives until the call returns, which is as long as observe_ needs it.
  observe_(settings.normalized(), true, safe_latest_payload(), nullptr);
  std::string effective = text::lower_trimmed(tracker_.summary_effective_profile());
  if (effective.empty()) effective = "default";
  // Without a lock or an override the tracker's "default" says only that nothing was detected,
  // as while a rebuilt listener collects the identity again: the ToLiss retention decides
  // whether the running listener's profile stays, else the sync would rebuild it back.
  const core::AircraftProfileState& state = tracker_.state();
  // The retention may speak just for an unlocked X-Plane state at "default" with graded evidence.
  // A lock or a manual override makes "default" a real decision, and without evidence there is no
  // reason to judge by.
  if (effective != "default" || state.session_locked || state.manual_override || evidence_ == nullptr ||
      !core::detection_values::is_word(state.detection.simulator, "xplane")) {
    return effective;
  }
  // Taken from the trace of the kept evidence, where the reason has the wording that the retention
  // lists are compared with.
  const std::string reason = core::detection_values::any_text(member_or_null(evidence_->trace, "reason"));
  return resolve_xplane_runtime_profile_with_toliss_retention(state.detected_profile, reason,
                                                              current_xplane_runtime_profile_());
}

std::string CockpitAircraftDetection::current_xplane_runtime_profile_() {
  try {
    const std::optional<core::ListenerStatusView> status = context_.xplane_listener_status();
    // An absent status, a blank name and a failing question all end as "default", which makes the
    // retention answer "default" as well.
    std::string profile = status ? text::lower_trimmed(status->profile_name) : std::string();
    return profile.empty() ? std::string("default") : profile;
  } catch (const std::exception&) {
    return "default";
  }
}

// Folded so that callers can compare with lower-case literals; " Preflight " reads as "preflight".
std::string CockpitAircraftDetection::phase_() { return text::lower_trimmed(context_.detected_phase()); }

bool CockpitAircraftDetection::lock_for_session(std::string_view session_id) {
  // An empty session id is handed on as absent. The state is a copy, so the steps below work with
  // one consistent result.
  const core::AircraftProfileState state =
      tracker_.lock(session_id.empty() ? std::nullopt : std::optional<std::string>(session_id));
  // A refused lock returns before the application tracker or the listener is touched, so the
  // caller can try again later.
  if (!state.session_locked) {
    context_.append_log("Aircraft profile lock blocked: MSFS identity reconciliation is not ready for Start.");
    return false;
  }
  core::XPlaneProfileApplicationTracker* application = context_.xplane_profile_application();
  // Locks the application tracker for a final lock alone; a provisional one leaves this to
  // commit_after_movement.
  if (application != nullptr && state.detection.simulator == "xplane" && !state.profile_lock_provisional) {
    (void)application->lock();
  }
  MsfsAircraftProfileContext* listener = context_.msfs_profile_context();
  if (state.detection.simulator == "msfs" && listener != nullptr) {
    try {
      listener->reconfigure(state.effective_profile);
    } catch (const std::exception&) {
      // The context below still goes out.
    }
    // Sent as locked only when the lock is final, and sent even if reconfigure failed.
    send_context_(*listener, state, !state.profile_lock_provisional);
  }
  // Forgetting the signature makes the next observation write its full line, which then shows the
  // lock.
  last_log_signature_.reset();
  context_.append_log(
      "Aircraft profile session state: session=" + (session_id.empty() ? std::string("-") : std::string(session_id)) +
      " effective=" + state.effective_profile +
      " state=" + (state.profile_lock_provisional ? "provisional" : "committed") + ".");
  return true;
}

// Does not observe: it reports the tracker's state as the last call left it. An undetected profile
// is given as empty text.
std::optional<core::AircraftProfileDecision> CockpitAircraftDetection::profile_decision() {
  const core::AircraftProfileState& state = tracker_.state();
  return core::AircraftProfileDecision{state.configured_profile, state.detected_profile.value_or(""),
                                       state.effective_profile, state.session_locked};
}

bool CockpitAircraftDetection::preflight_rebind_allowed() {
  const core::AircraftProfileState& state = tracker_.state();
  const std::string phase = phase_();
  // All three conditions must hold, so an unknown phase or a committed lock forbids a rebind.
  // These two phases are the ones commit_after_movement waits through.
  return state.session_locked && state.profile_lock_provisional && (phase == "preflight" || phase == "fueling");
}

void CockpitAircraftDetection::commit_after_movement() {
  if (!context_.session_active()) return;
  const std::string phase = phase_();
  // An unknown phase is not evidence of movement, so it must not make the lock final.
  if (phase.empty() || phase == "preflight" || phase == "fueling") return;
  const core::AircraftProfileState& before = tracker_.state();
  if (!before.profile_lock_provisional) {
    // Once the profile is committed, later calls still ask for the session's identity to be
    // committed, with the current phase in the reason. With no lock at all, nothing happens.
    if (before.profile_lock_committed) context_.commit_active_session_identity("movement:" + phase);
    return;
  }
  // The profile is committed first, so the session identity, the application tracker and the
  // listener are informed about a decision that is already final. This result is a copy, whereas
  // `before` refers to the tracker's own state.
  const core::AircraftProfileState state = tracker_.commit_profile("lifecycle_phase:" + phase);
  context_.commit_active_session_identity("movement:" + phase);
  core::XPlaneProfileApplicationTracker* application = context_.xplane_profile_application();
  if (application != nullptr && state.detection.simulator == "xplane") (void)application->lock();
  MsfsAircraftProfileContext* listener = context_.msfs_profile_context();
  if (state.detection.simulator == "msfs" && listener != nullptr) send_context_(*listener, state, true);
  last_log_signature_.reset();
  context_.append_log("Aircraft profile committed after movement: phase=" + phase +
                      " effective=" + state.effective_profile + ".");
}

void CockpitAircraftDetection::unlock(std::string_view reason) {
  const std::optional<core::AircraftProfileState> state = tracker_.unlock(reason);
  // Runs before the check on `state`, so the application tracker is unlocked even when the
  // detection tracker returned no state.
  if (core::XPlaneProfileApplicationTracker* application = context_.xplane_profile_application()) {
    (void)application->unlock();
  }
  if (!state) return;
  last_log_signature_.reset();
  MsfsAircraftProfileContext* listener = context_.msfs_profile_context();
  // The unlocked context goes out at once, without waiting for the next payload; the listener is
  // not reconfigured here.
  if (listener != nullptr && state->detection.simulator == "msfs") send_context_(*listener, *state, false);
}

void CockpitAircraftDetection::update_detected_profile_hint(const core::ListenerPayload& payload) {
  // The sync works out the hint and stores it in this component through SyncSide, so the call
  // comes back into this object before it returns.
  sync_.update_detected_profile_hint(payload);
}

void CockpitAircraftDetection::maybe_sync_xplane_auto_profile(const Json* payload) {
  sync_.maybe_sync_xplane_auto_profile(payload);
}

}  // namespace flyvane_v2::launcher
