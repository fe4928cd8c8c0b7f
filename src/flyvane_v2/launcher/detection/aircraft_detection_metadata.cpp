/*
 * Builds the JSON metadata that describes the current aircraft: its identity, the detection part
 * of that identity, and the sensor capabilities as a matrix or a summary. Settings, tracker,
 * source key, profile loader and an optional matrix builder are asked of the window. The runtime
 * metadata ties the rest together: it collects the settings once, resolves the identity and hands
 * that identity to the capability build. Most failures become documents marked as failed instead
 * of exceptions. The last capability answer and the kept declarations are shared between calls
 * without a lock here, so calls on one object must come one at a time.
 */
#include "flyvane_v2/launcher/detection/aircraft_detection_metadata.hpp"

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/detection/aircraft_identity.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_labels.hpp"
#include "flyvane_v2/launcher/identity/session_identity_context.hpp"

namespace flyvane_v2::launcher {

namespace {

using core::detection_values::any_text;
using core::detection_values::lower_text;

// An absent member and one whose value is not truthy count alike as not set, so callers need not
// check for presence or type first.
bool set_in(const Json& mapping, std::string_view key) {
  const Json* value = find_entry(mapping, key);
  return value != nullptr && pyjson::truthy(*value);
}

// `flag` names the summary member that is tested, `code` is the text written to "warnings" when it
// is set.
struct WarningFlag {
  std::string_view code;
  std::string_view flag;
};

// Rows are tested independently and in this order, which is also the order of the output: with
// "mismatch" and "conflict" set, "profile_mismatch_manual_override" precedes
// "aircraft_identity_reconciliation_conflict".
constexpr std::array<WarningFlag, 5> kIdentityWarnings{{
    {"profile_mismatch_manual_override", "mismatch"},
    {"aircraft_identity_changed_during_session", "identity_changed_during_session"},
    {"duplicate_connector_identity_conflict", "duplicate_connector_conflict"},
    {"aircraft_identity_reconciliation_conflict", "conflict"},
    {"aircraft_identity_refresh_required", "refresh_required"},
}};

// The words are compared exactly, so "High" scores 0 just as "unknown" or an absent confidence
// does.
int confidence_score_of(const Json& summary) {
  std::string confidence = any_text(member_or_null(summary, "confidence"));
  if (confidence.empty()) confidence = "unknown";
  if (confidence == "high") return 90;
  if (confidence == "medium") return 65;
  if (confidence == "low") return 35;
  return 0;
}

// Must be called inside a catch handler, since it reads the exception being handled. The form is
// the type name, a colon and the text.
std::string error_text_in_flight() { return current_exception_bare_type_name() + ": " + current_exception_text(); }

// A fallback build's matrix marked as failed with the error of the build it replaces.
Json failed_safe_form(Json matrix, std::string error, bool summary_only) {
  if (!matrix.is_object()) matrix = Json::object();
  matrix["capability_confidence"] = "unknown";
  // This reference points into the matrix and is last used before "source" is written, since
  // adding a member may move the others. The error is appended, so warnings of the fallback build
  // stay.
  Json& warnings = matrix["warnings"];
  if (!warnings.is_array()) warnings = Json::array();
  warnings.push_back(std::move(error));
  matrix["source"] = core::CAPABILITY_MATRIX_FAILED_SAFE;
  // Summarized after the marks are set, so that the summary is made from the failed form and not
  // from the plain fallback.
  return summary_only ? core::summarize_capability_matrix(matrix) : matrix;
}

// The identity of the tracker's summary, and its detection projection into `projection` when given.
Json identity_of_summary(const core::AircraftDetectionSummary& summary, Json* projection) {
  Json identity = identity_metadata_from_summary(summary.json());
  if (projection != nullptr) *projection = detection_projection(identity);
  return identity;
}

// The window's settings, none when collecting them failed.
std::optional<core::LauncherSettings> collected_settings(DetectionMetadataWindow& window) {
  try {
    return window.collected_settings();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// The last answer with the inputs it was built from. A new input that can change the matrix must
// be added here and to the comparison in sensor_capability_matrix_metadata, or a stale answer
// would be handed out.
struct DetectionMetadata::CapabilityAnswer {
  Json identity;  // capability_identity_key's form
  std::string profile;
  std::string simulator;
  std::optional<Json> profile_data;
  bool summary_only = false;
  Json answer;
};

// The window is held by reference and has to outlive this object.
DetectionMetadata::DetectionMetadata(DetectionMetadataWindow& window)
    : window_(window), capability_declarations_(std::make_unique<core::CapabilityDeclarationCache>()) {}
// Defined here because CapabilityAnswer is complete only in this file, and destroying the pointer
// to it needs the complete type.
DetectionMetadata::~DetectionMetadata() = default;

namespace {

// What a kept answer is matched on: for the registry's build the identity members it reads,
// since a tracker's identity carries its detection's stamps, new with every point; a builder
// of the window's own may read any member, so its answers are matched on the whole identity.
Json capability_identity_key(const Json& identity, bool registry) {
  if (!registry || !identity.is_object()) return identity;
  Json key = Json::object();
  for (const std::string_view member : core::CAPABILITY_IDENTITY_MEMBERS) {
    // An absent member is written as null, so identities that differ merely in absent against null
    // give equal keys.
    key[std::string(member)] = member_or_null(identity, member);
  }
  return key;
}

// `part` is not carried over: both callers test it themselves and choose the partial build.
core::CapabilityMatrixInputs capability_inputs(const CapabilityMatrixArguments& arguments) {
  core::CapabilityMatrixInputs inputs;
  inputs.identity = arguments.identity;
  inputs.profile_key = arguments.profile_key;
  inputs.simulator = arguments.simulator;
  inputs.profile_data = arguments.profile_data;
  inputs.runtime_switch_health = arguments.runtime_switch_health;
  inputs.runtime_sample = arguments.runtime_sample;
  return inputs;
}

// The registry's answer through kept declarations; a summary is made from the typed matrix,
// without writing its document first.
Json registry_capability_answer(const CapabilityMatrixArguments& arguments, bool summary_only,
                                core::CapabilityDeclarationCache& declarations) {
  const core::CapabilityMatrixInputs inputs = capability_inputs(arguments);
  // A requested part takes precedence over `summary_only`: it is returned as built, without being
  // summarized.
  if (arguments.part != nullptr) return core::build_capability_matrix_part(inputs, *arguments.part, declarations);
  const core::AircraftCapabilityMatrix matrix = core::build_capability_matrix(inputs, declarations);
  return summary_only ? core::summarize_capability_matrix(matrix) : matrix.to_dict();
}

}  // namespace

// The function captures nothing and so does not depend on any DetectionMetadata. It builds without
// the kept declarations; sensor_capability_matrix_metadata uses it for the fallback, while its
// first attempt goes through registry_capability_answer.
CapabilityMatrixBuilder registry_capability_matrix_builder() {
  return [](const CapabilityMatrixArguments& arguments) {
    const core::CapabilityMatrixInputs inputs = capability_inputs(arguments);
    if (arguments.part != nullptr) return core::build_capability_matrix_part(inputs, *arguments.part);
    return core::build_capability_matrix(inputs).to_dict();
  };
}

Json identity_metadata_from_summary(Json summary) {
  // The summary becomes the identity without a copy: its members are read where they now
  // stand, each taken out before a member is added (an addition may move them).
  Json out = summary.is_object() ? std::move(summary) : Json::object();
  Json title = member_or_null(out, "raw_aircraft_title");
  Json candidate = member_or_null(out, "detected_profile");
  out["aircraft_title"] = std::move(title);
  out["profile_candidate"] = std::move(candidate);
  // A manual override wins over a detection: with both set the source is "user_setting", with just
  // a detected profile "identity_match", with neither "fallback".
  const char* source = set_in(out, "manual_override")    ? "user_setting"
                       : set_in(out, "detected_profile") ? "identity_match"
                                                         : "fallback";
  out["profile_source"] = source;
  const int score = confidence_score_of(out);
  out["confidence_score"] = score;
  Json reasons = Json::array();
  if (set_in(out, "reason")) reasons.push_back(out.at("reason"));
  out["reasons"] = std::move(reasons);
  Json warnings = Json::array();
  for (const WarningFlag& warning : kIdentityWarnings) {
    // The code is added, not the flag's own value, so a flag of any truthy type gives the same
    // warning.
    if (set_in(out, warning.flag)) warnings.push_back(warning.code);
  }
  out["warnings"] = std::move(warnings);
  Json evidence = Json::object();
  for (const std::string_view key : {"creator", "manufacturer", "redacted_path_basename"}) {
    evidence[std::string(key)] = member_or_null(out, key);
  }
  out["raw_evidence"] = std::move(evidence);
  const Json& rules = member_or_null(out, "matched_rules");
  // Anything but an array gives an empty list, so "matched_by" is an array in every case.
  Json matched = rules.is_array() ? rules : Json::array();
  out["matched_by"] = std::move(matched);
  const bool detected = set_in(out, "detected_profile");
  // Depends on the detected profile alone: a manual override without a detection still reports the
  // exact identity as missing.
  out["missing_evidence"] = detected ? Json::array() : Json::array({"exact_addon_identity"});
  return out;
}

// Stands in for the identity when resolving it throws. The score is null here, whereas a resolved
// identity of unknown confidence scores 0, so the two can be told apart. The candidate is the
// caller's runtime profile, trimmed and lower-cased: " Fenix " gives "fenix", and a blank one
// gives null.
Json identity_metadata_failure_form(std::optional<std::string_view> runtime_profile, std::string_view error_text) {
  const std::string candidate = text::to_lower(text::strip(runtime_profile.value_or("")));
  Json out = Json::object();
  out["simulator"] = "unknown";
  out["simulator_version_hint"] = nullptr;
  out["aircraft_family"] = "unknown";
  out["aircraft_title"] = nullptr;
  out["aircraft_icao"] = nullptr;
  out["profile_candidate"] = candidate.empty() ? Json() : Json(candidate);
  out["profile_source"] = "unknown";
  out["confidence"] = "unknown";
  out["confidence_score"] = nullptr;
  out["reasons"] = Json::array({"aircraft_identity_resolution_failed"});
  out["warnings"] = Json::array({std::string(error_text)});
  out["raw_evidence"] = Json::object();
  out["matched_by"] = Json::array();
  out["missing_evidence"] = Json::array({"identity_resolution"});
  return out;
}

// A key that the identity lacks is written as null, so the failure form, which has fewer members,
// projects to the same shape as a full identity.
Json detection_projection(const Json& identity) {
  Json out = Json::object();
  // Fixed, distinct member names: each appended without a look-up.
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(std::size(SESSION_CONTEXT_DETECTION_KEYS));
  for (const std::string_view key : SESSION_CONTEXT_DETECTION_KEYS) {
    members.append_identifier_from(key, member_or_null(identity, key));
  }
  return out;
}

Json published_sensor_debug_details(const core::ListenerPayload& payload, std::string_view runtime_profile,
                                    std::optional<std::string_view> sim_mode) {
  const Json* body = payload.body();
  // A payload without a body is passed on as null. An absent mode becomes the empty text, which is
  // not "auto", so the payload's "sim" is then not consulted and no simulator's own checks run.
  return sensor_debug_aircraft_detection_details(body != nullptr ? *body : json_null(), runtime_profile,
                                                 sim_mode.value_or(std::string_view()), payload.published().get());
}

// A name of blanks counts as none, and the window is asked for its active profile just in that
// case. Letter case is kept.
std::string DetectionMetadata::profile_name_(const core::LauncherSettings& settings,
                                             std::optional<std::string_view> runtime_profile) {
  std::string name(text::strip(runtime_profile.value_or("")));
  if (name.empty()) name = text::strip(window_.effective_active_profile_name(settings));
  return name;
}

// The timed entry for outside callers. runtime_detection_metadata calls identity_ directly, so its
// identity work is not counted under this operation.
Json DetectionMetadata::aircraft_identity_metadata(const core::LauncherSettings* settings,
                                                   const core::ListenerPayload& payload,
                                                   std::optional<std::string_view> runtime_profile) {
  const core::OperationTimingScope timed(*timing_, core::TimedOperation::aircraft_identity_metadata);
  return identity_(settings, payload, runtime_profile, nullptr);
}

// Gives an identity even when a step throws, and fills `projection` whenever one is passed.
// `projected` records whether the tracker path has already filled it; the scored identity and the
// failure form are projected after the lambda.
Json DetectionMetadata::identity_(const core::LauncherSettings* settings, const core::ListenerPayload& payload,
                                  std::optional<std::string_view> runtime_profile, Json* projection) {
  bool projected = false;
  Json identity = [&]() -> Json {
    try {
      std::optional<core::LauncherSettings> collected;
      // `collected` owns the settings when the caller gave none, and `chosen` refers to one or the
      // other without a copy. Collecting happens inside the try, so a failure there ends in the
      // failure form too.
      const core::LauncherSettings& chosen = settings != nullptr ? *settings : collected.emplace(window_.collected_settings());
      if (window_.has_detection_tracker()) {
        Json tracked = identity_of_summary(window_.aircraft_detection_summary(chosen, payload), projection);
        projected = true;
        return tracked;
      }
      const std::string profile = profile_name_(chosen, runtime_profile);
      std::optional<std::string> source_key;
      try {
        // A source key that cannot be read does not spoil the identity: it is resolved with the
        // empty key instead.
        source_key = window_.current_source_key(chosen);
      } catch (const std::exception&) {
        source_key.reset();
      }
      // The scored identity reads the profile probes' freshness of the payload's JSON.
      const Json* whole = payload.json();
      return core::resolve_aircraft_identity(whole != nullptr ? *whole : json_null(), chosen.sim_mode, profile,
                                             source_key.value_or(""), window_.profile_loader())
          .to_dict();
    } catch (...) {
      // Makes the code below project the failure form, so identity and projection cannot come from
      // different outcomes.
      projected = false;
      return identity_metadata_failure_form(runtime_profile, error_text_in_flight());
    }
  }();
  if (projection != nullptr && !projected) *projection = detection_projection(identity);
  return identity;
}

// Tries a full build with the resolved profile, profile data and simulator; if a step of it
// throws, a plainer build is made and marked as failed with that error.
Json DetectionMetadata::sensor_capability_matrix_metadata(const CapabilityMetadataRequest& request) {
  const core::OperationTimingScope timed(*timing_, core::TimedOperation::sensor_capability_matrix_metadata);
  // Asked for outside the try, because the fallback needs the builder as well; an error of this
  // call reaches the caller.
  CapabilityMatrixBuilder builder = window_.capability_matrix_builder();
  const bool registry = !builder;
  if (registry) builder = registry_capability_matrix_builder();
  // Declared out here so that the text outlives the handler and the fallback runs after the
  // exception has been dealt with.
  std::string error;
  try {
    std::optional<core::LauncherSettings> collected;
    const core::LauncherSettings& chosen =
        request.settings != nullptr ? *request.settings : collected.emplace(window_.collected_settings());
    const std::string profile = profile_name_(chosen, request.runtime_profile);
    const std::optional<Json> profile_data =
        request.include_profile_data ? profile_data_for_capability_matrix(profile) : std::nullopt;
    // The settings' mode is the default; a source key that is present and not empty replaces it,
    // and one that cannot be read leaves the mode in place.
    std::string simulator = chosen.sim_mode;
    try {
      const std::optional<std::string> key = window_.current_source_key(chosen);
      if (key && !key->empty()) simulator = *key;
    } catch (const std::exception&) {
      simulator = chosen.sim_mode;
    }
    // Equal inputs without a runtime sample or switch health give the same matrix: the
    // per-point asks are handed the kept answer.
    const bool reusable =
        request.runtime_sample == nullptr && request.runtime_switch_health == nullptr && request.part == nullptr;
    const Json& given = request.aircraft_identity != nullptr ? *request.aircraft_identity : json_null();
    // The key is made just for reusable requests, since it is neither compared nor stored for the
    // others.
    Json identity = reusable ? capability_identity_key(given, registry) : Json();
    CapabilityAnswer* kept = last_capability_answer_.get();
    // The flag and the short texts are compared first, so a difference there spares the comparison
    // of the two JSON documents.
    if (reusable && kept != nullptr && kept->summary_only == request.summary_only && kept->profile == profile &&
        kept->simulator == simulator && kept->profile_data == profile_data && kept->identity == identity) {
      return kept->answer;
    }
    // The pointers borrow from the request and from the local profile data, so a builder must not
    // keep them past its call.
    const CapabilityMatrixArguments arguments{request.aircraft_identity, profile, simulator,
                                              profile_data ? &*profile_data : nullptr,
                                              request.runtime_switch_health, request.runtime_sample,
                                              request.part};
    Json answer;
    if (registry) {
      answer = registry_capability_answer(arguments, request.summary_only, *capability_declarations_);
    } else {
      Json matrix = builder(arguments);
      answer = request.summary_only ? core::summarize_capability_matrix(matrix) : std::move(matrix);
    }
    if (reusable) {
      // There is one slot, so asking in turn for the summary and the full matrix rebuilds both
      // times. It is written after a successful build: a failure leaves the previous answer in
      // place, and a failed form is not kept.
      last_capability_answer_ = std::make_unique<CapabilityAnswer>(CapabilityAnswer{
          std::move(identity), profile, std::move(simulator), profile_data, request.summary_only, answer});
    }
    return answer;
  } catch (...) {
    error = error_text_in_flight();
  }
  // Leaves out what the failed attempt had to work out or may have stumbled on: the simulator, the
  // profile data and the switch health. The profile is the request's own name, without asking the
  // window for the active one.
  const CapabilityMatrixArguments fallback{
      request.aircraft_identity,
      request.runtime_profile ? std::optional<std::string>(*request.runtime_profile) : std::nullopt,
      std::nullopt,
      nullptr,
      nullptr,
      request.runtime_sample,
      request.part};
  // An error of the fallback build itself reaches the caller.
  return failed_safe_form(builder(fallback), std::move(error), request.summary_only);
}

Json DetectionMetadata::sensor_capability_summary_metadata(const core::LauncherSettings* settings,
                                                           const Json* aircraft_identity,
                                                           std::optional<std::string_view> runtime_profile,
                                                           const Json* runtime_switch_health) {
  CapabilityMetadataRequest request;
  request.settings = settings;
  request.aircraft_identity = aircraft_identity;
  request.runtime_profile = runtime_profile;
  // Passing switch health bypasses the kept answer, so the summary is then built anew.
  request.runtime_switch_health = runtime_switch_health;
  request.summary_only = true;
  return sensor_capability_matrix_metadata(request);
}

// A blank name, a window without a loader and a profile that fails to load all give absent, and
// the matrix is then built without profile data instead of failing.
std::optional<Json> DetectionMetadata::profile_data_for_capability_matrix(std::optional<std::string_view> profile_name) {
  const core::OperationTimingScope timed(*timing_, core::TimedOperation::profile_data_for_capability_matrix);
  const std::string name(text::strip(profile_name.value_or("")));
  if (name.empty()) return std::nullopt;
  const core::ProfileLoader* loader = window_.profile_loader();
  if (loader == nullptr) return std::nullopt;
  core::AircraftProfile profile;
  try {
    profile = loader->load_profile(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  Json data = Json::object();
  // The loaded profile's own name is preferred; the name asked for fills in when that is empty.
  data["name"] = profile.name.empty() ? name : profile.name;
  data["category"] = profile.category.empty() ? std::string("unknown") : profile.category;
  data["disabled_checks"] = profile.disabled_checks;
  // Limits and metadata that are not objects become empty ones, so a reader of this document can
  // look up members in both.
  data["limits"] = profile.limits.is_object() ? profile.limits : Json::object();
  data["metadata"] = profile.metadata.is_object() ? profile.metadata : Json::object();
  return data;
}

Json DetectionMetadata::runtime_detection_metadata(const core::ListenerPayload& payload,
                                                   std::optional<std::string_view> runtime_profile,
                                                   std::optional<std::string_view> sim_mode) {
  const core::OperationTimingScope timed(*timing_, core::TimedOperation::runtime_detection_metadata);
  // Since the name is never empty after this, profile_name_ returns it at once, and the window's
  // active profile is not consulted for the identity or the capabilities.
  std::string profile = text::lower_trimmed(runtime_profile.value_or(""));
  if (profile.empty()) profile = "default";
  // The identity and the capability summary read the same settings: collected once (a failed
  // collection is left to each of them, which fail as they always did).
  const std::optional<core::LauncherSettings> collected = collected_settings(window_);
  const core::LauncherSettings* settings = collected ? &*collected : nullptr;
  Json projection;
  Json identity = identity_(settings, payload, profile, &projection);
  // With the tracker its identity decides; the sensor-debug details (a detection of the whole
  // payload, without side effects) serve only the window without one, so only it asks for them.
  const bool tracked = window_.has_detection_tracker();
  const Json details =
      tracked ? Json() : window_.sensor_debug_aircraft_detection_details(payload, profile, sim_mode);
  // Refers to the identity or the details without a copy, so what is needed from it has to be read
  // before the identity is moved into the result.
  const Json& decided = tracked ? identity : details;
  const std::string detected = lower_text(member_or_null(decided, "detected_profile"));
  // The two sources name the family member differently. Upper case makes the comparison with
  // "GENERIC" below independent of the spelling.
  const std::string family = text::to_upper(
      text::strip(any_text(member_or_null(decided, tracked ? "aircraft_family" : "detected_aircraft_family"))));
  const bool hinted = !detected.empty() && detected != "unknown";
  CapabilityMetadataRequest capability_request;
  // The request borrows the settings, the identity and the profile text, so these may be moved
  // only after the capability call has returned.
  capability_request.settings = settings;
  capability_request.aircraft_identity = &identity;
  capability_request.runtime_profile = profile;
  capability_request.summary_only = true;
  Json capabilities = sensor_capability_matrix_metadata(capability_request);
  // Without a usable detection there is no mismatch. Detected "fenix" with the runtime profile
  // "default" is one. It has to be worked out before the profile is moved below.
  const bool mismatch = hinted && detected != profile;
  Json out = Json::object();
  out["runtime_profile"] = std::move(profile);
  out["profile_mismatch_detected"] = mismatch;
  out["aircraft_identity"] = std::move(identity);
  out["aircraft_detection"] = std::move(projection);
  out["sensor_capabilities"] = std::move(capabilities);
  // This key and the family below are left out when there is nothing to tell, so a reader must
  // allow for their absence.
  if (hinted) out["detected_profile_hint"] = detected;
  if (!family.empty() && family != "GENERIC") out["detected_aircraft_family"] = family;
  return out;
}

}  // namespace flyvane_v2::launcher
