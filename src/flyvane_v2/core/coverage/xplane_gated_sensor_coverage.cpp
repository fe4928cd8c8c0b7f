/*
 * Decides whether a packet's readings count for one aircraft profile by matching the detection,
 * the effective profile and the application summary against a GatedMemberSpec, then hands the
 * verdict to the shared coverage framework. Two paths apply the rules: a stateless builder for a
 * single packet, and the tracker, whose recording and feeding entry points both go through gate_.
 * While the tracker's base records, gate_ publishes a thread-local record that the variant lookup
 * and the annotation hook read back, so it has to be set before that call and cleared after it.
 * The remaining functions fill source tables with generic X-Plane datarefs.
 */
#include "flyvane_v2/core/coverage/xplane_gated_sensor_coverage.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

bool gated_entry_is(const Json& mapping, std::string_view key, std::string_view expected) {
  // The type test comes before get_ref, so a key holding a number, a boolean or null compares as
  // false instead of being read as text.
  const Json* value = find_entry(mapping, key);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

const Json& gated_entry_or_null(const Json& mapping, std::string_view key) {
  // Static because the function returns a reference: a local null would be gone when the caller
  // reads it. A found entry is returned by reference too, so the result must not outlive the
  // mapping.
  static const Json null_value;
  const Json* value = find_entry(mapping, key);
  return value != nullptr ? *value : null_value;
}


// The builder's profile texts: null or empty is empty text; trimmed and case-folded.
std::string gated_folded_profile(const std::optional<std::string>& profile) {
  // The result is compared with the spec's profile as it stands, so a spec has to spell its
  // profile already trimmed and folded: " ToLiss " becomes "toliss" and matches that text only.
  return profile ? text::casefold(text::strip(*profile)) : std::string();
}

// The packet a member is recording on this thread: what it adds to the snapshot, and its
// detection, which the configuration's variant detector reuses inside the same record
// rather than asking the detection a second time.
struct GatedRecording {
  const void* owner = nullptr;  // the tracker
  // Compared by address in gated_variant, so the shortcut serves only the very spec being
  // recorded, not an equal copy.
  const GatedMemberSpec* spec = nullptr;
  Json annotations = Json::object();
  std::optional<Json> profile_generation;  // set: replaces the caller's
  const Json* detection = nullptr;         // in annotations
};
// Points at a local of gate_ and is null outside a recording. Being thread-local, it keeps a
// variant lookup on another thread from picking up this packet's detection.
thread_local const GatedRecording* gated_recording_on_thread = nullptr;

}  // namespace

// The returned configuration keeps a reference to the spec inside its variant detector, so the
// spec must outlive the configuration and any tracker built on it. The detection is held by value.
ProfileCoverageConfig gated_coverage_config(const GatedMemberSpec& spec, CoverageDetection detection) {
  return ProfileCoverageConfig({
      .profile = std::string(spec.profile),
      .adapter_label = std::string(spec.adapter_label),
      .coverage_schema = std::string(spec.coverage_schema),
      .transitions_schema = std::string(spec.transitions_schema),
      .definitions = spec.definitions(),
      .variant_detector = [&spec, detection = std::move(detection)](const Json& payload) {
        return gated_variant(spec, detection, payload);
      },
      .unknown_variant = std::string(spec.unknown_variant),
      .real_validation_status = std::string(spec.real_validation_status),
  });
}

std::string gated_variant(const GatedMemberSpec& spec, const CoverageDetection& detection, const Json& payload) {
  // Without a detection, or without a variant function in the spec, there is nothing to ask, and
  // the result is the spec's fixed unknown text.
  if (!detection || spec.variant == nullptr) return std::string(spec.unknown_variant);
  const Json& mapping = payload.is_object() ? payload : json_empty_object();
  const GatedRecording* recording = gated_recording_on_thread;
  // Inside gate_ the stored mapping is reused, which spares a second detection run and keeps the
  // variant consistent with the detection annotated on the same snapshot. It also matters when
  // gate_ took the packet's X-Plane trace, which calling the detection here would bypass.
  if (recording != nullptr && recording->spec == &spec && recording->detection != nullptr) {
    return spec.variant(*recording->detection, mapping);
  }
  return spec.variant(detection(mapping), mapping);
}

Json gated_sensor_manifest(const GatedMemberSpec& spec) {
  Json out = Json::array();
  for (const ProfileSensorDefinition& definition : spec.definitions()) {
    out.push_back(definition.to_manifest(spec.real_validation_status));
  }
  return out;
}

bool gated_application_valid(const GatedMemberSpec& spec, const Json* application) {
  // A missing summary fails here, so a caller that wants absence tolerated has to skip this
  // function, as the builder does for when_given.
  if (application == nullptr || !application->is_object()) return false;
  if (!gated_entry_is(*application, "applied_overlay_profile", spec.profile)) return false;
  // With the flag clear, as for ToLiss, a summary with applied overlay "toliss", consistency
  // "consistent" and state "locked" passes even if its listener profile is absent. With the flag
  // set, that same summary fails.
  if (spec.application_checks_listener_and_effective &&
      (!gated_entry_is(*application, "listener_profile", spec.profile) ||
       !gated_entry_is(*application, "effective_profile", spec.profile))) {
    return false;
  }
  if (!gated_entry_is(*application, "consistency", "consistent")) return false;
  return gated_entry_is(*application, "state", "active") || gated_entry_is(*application, "state", "locked");
}

// Anything but an object counts as no match, so the empty mapping that stands in for an absent
// detection closes the gate.
bool gated_detection_matches(const GatedMemberSpec& spec, const Json& detection) {
  if (!detection.is_object()) return false;
  if (spec.detection_is_trace) return gated_entry_is(detection, "selected_profile", spec.profile);
  const Json& exact = gated_entry_or_null(detection, "is_exact");
  // Only a JSON boolean true matches; the number 1 or the text "true" does not.
  return exact.is_boolean() && exact.get<bool>();
}

Json converted_application_generation(const Json* application) {
  if (application == nullptr || !application->is_object()) return nullptr;
  const Json* value = find_entry(*application, "generation");
  if (value == nullptr) return nullptr;
  const std::optional<std::int64_t> generation = json_readers::integer(*value, json_readers::kTruncatedOrIntegerText);
  // The clamp follows the conversion: -3.7 truncates to -3 and becomes 0, 4.9 becomes 4, and text
  // without an integer form stays null rather than turning into 0.
  return generation ? Json(std::max<std::int64_t>(0, *generation)) : Json(nullptr);
}

Json GatedCoverageReadings::to_dict() const {
  Json out = snapshot.to_dict();
  Json& detection = out["aircraft_detection"];
  // Additions are written over the snapshot's own block, so an equal key takes the member's value.
  for (const auto& [key, value] : detection_additions.items()) detection[key] = value;
  // A set row_generation may itself hold JSON null, when the application gave no usable
  // generation; the rows then still receive the key, with null as its value.
  if (row_generation) {
    for (auto& [group, rows] : out["groups"].items()) {
      for (Json& row : rows) {
        // With a row generation of 5, a row whose own generation is null or absent gets
        // profile_generation 5, while a row already holding 3 keeps it and gets
        // profile_application_generation 5 beside it.
        const Json* own = find_entry(row, "profile_generation");
        if (own == nullptr || own->is_null()) {
          row["profile_generation"] = *row_generation;
        } else {
          row["profile_application_generation"] = *row_generation;
        }
      }
    }
  }
  return out;
}

GatedCoverageReadings build_gated_sensor_readings(const GatedMemberSpec& spec, const CoverageDetection& detection,
                                                  const GatedReadingsArguments& arguments) {
  // A copy, since the radio altitude may be erased below and the caller's payload must stay as it
  // was. No payload, or one that is not an object, becomes an empty mapping.
  Json payload = arguments.payload != nullptr && arguments.payload->is_object() ? *arguments.payload : Json::object();
  const TelemetrySample* sample = arguments.sample;
  // Declared at function scope because sample may be pointed at it and is still read when the
  // snapshot is built.
  std::optional<TelemetrySample> sanitized;
  // An unset on_ground does not equal false, so a zero is dropped only for a sample that states it
  // is airborne. A zero on the ground, or with the ground state unknown, is kept.
  if (spec.builder_sanitizes_radio_altitude && sample != nullptr && sample->on_ground == false &&
      sample->radio_alt_ft == 0.0) {
    payload.erase("radio_alt_ft");
    sanitized = *sample;
    sanitized->radio_alt_ft.reset();
    sample = &*sanitized;
  }
  // Runs after the altitude clean-up, so the detection and the readings see the same payload.
  const Json found = detection ? detection(payload) : Json::object();

  // Folding makes this looser than the tracker: " ToLiss " passes here, whereas gate_ wants the
  // effective profile to equal the spec's text exactly.
  bool allowed = gated_detection_matches(spec, found) && gated_folded_profile(arguments.effective_profile) == spec.profile;
  // Under when_given a null pointer skips the check, but a summary that was passed and is not an
  // object still goes through it and fails.
  if (spec.builder_application == BuilderApplication::required ||
      (spec.builder_application == BuilderApplication::when_given && arguments.profile_application != nullptr)) {
    allowed = allowed && gated_application_valid(spec, arguments.profile_application);
  }
  // Combined by "and": false refuses an otherwise valid packet, while true cannot admit one that
  // failed above.
  if (arguments.allowed_override) allowed = allowed && *arguments.allowed_override;

  GatedCoverageReadings out;
  out.allowed = allowed;
  // The decision travels as allowed_override, so a snapshot is built for a refused packet as well;
  // callers must look at allowed to tell the two apart.
  out.snapshot = build_profile_sensor_readings(gated_coverage_config(spec, detection), {.payload = &payload,
                                                        .sample = sample,
                                                        .configured_profile = arguments.configured_profile,
                                                        .detected_profile = arguments.detected_profile,
                                                        .effective_profile = arguments.effective_profile,
                                                        .session_profile_locked = arguments.session_profile_locked,
                                                        .observed_epoch = arguments.observed_epoch,
                                                        .source_observed_epochs = arguments.source_observed_epochs,
                                                        .allowed_override = allowed});
  if (spec.builder_annotates_detection) {
    const Json generation = converted_application_generation(arguments.profile_application);
    out.detection_additions["coverage_profile"] = std::string(spec.profile);
    if (spec.builder_generation) out.detection_additions["profile_generation"] = generation;
    out.detection_additions["detection_reason"] = found.is_object() ? gated_entry_or_null(found, "reason") : Json();
    for (const auto& [key, value] : spec.builder_detection_additions) out.detection_additions[key] = std::string(value);
    // The rows get the same converted value as the detection block, so the two cannot disagree.
    if (spec.builder_generation) out.row_generation = generation;
  }
  return out;
}

// ---- the shared source rows ----

SensorSourceSpec xplane_generic_source(std::vector<std::string> candidates, GenericSourceOptions options) {
  return source(std::move(candidates), {.sample_attr = std::move(options.sample_attr),
                                        .kind = std::move(options.kind),
                                        .freshness = std::move(options.freshness),
                                        .fallback = "verified_generic_xplane",
                                        .confidence = std::move(options.confidence),
                                        .evidence = "xplane_core_rref_transport",
                                        .aggregate = std::move(options.aggregate),
                                        .notes = std::move(options.notes)});
}

void add_xplane_flight_state_sources(SensorSourceTable& table) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> rows{{
      {"latitude", "lat"},
      {"longitude", "lon"},
      {"pressure_altitude", "alt_msl_ft"},
      {"indicated_altitude", "indicated_alt_ft"},
      {"radio_altitude", "radio_alt_ft"},
      {"agl_altitude", "alt_agl_ft"},
      {"indicated_airspeed", "ias_kts"},
      {"ground_speed", "gs_kts"},
      {"vertical_speed", "vs_fpm"},
      {"bank", "bank_deg"},
      {"heading", "heading_deg"},
      {"on_ground", "on_ground"},
      {"wow", "wow"},
      {"sim_rate", "sim_rate"},
      {"vertical_g", "vertical_g"},
  }};
  // Each assignment replaces an existing entry of that name, so a member that wants its own source
  // for one of these sensors has to write it after this call.
  for (const auto& [sensor, field] : rows) {
    std::optional<std::string> kind;
    if (field == "on_ground" || field == "wow") kind = "bool";
    table[std::string(sensor)] = xplane_generic_source(
        {std::string(field)}, {.sample_attr = std::string(field), .kind = std::move(kind), .freshness = "fast"});
  }
}

void add_xplane_gear_and_brake_sources(SensorSourceTable& table, std::string gear_handle_notes) {
  table["gear_handle_down"] = xplane_generic_source(
      {"sim/cockpit2/controls/gear_handle_down"},
      {.sample_attr = "gear_down", .kind = "bool", .notes = std::move(gear_handle_notes)});
  // The leg number is both the place in the name list and the dataref index, so reordering the
  // names would swap the gears: leg 1 is left_main_gear_position and reads deploy_ratio[1].
  for (const int leg : {0, 1, 2}) {
    static constexpr std::array<std::string_view, 3> names{"nose_gear_position", "left_main_gear_position",
                                                           "right_main_gear_position"};
    table[std::string(names[static_cast<std::size_t>(leg)])] = xplane_generic_source(
        {"sim/flightmodel2/gear/deploy_ratio[" + std::to_string(leg) + "]"}, {.kind = "ratio"});
  }
  table["speedbrake_handle"] = xplane_generic_source({"sim/cockpit2/controls/speedbrake_ratio"}, {.kind = "ratio"});
  table["flight_spoilers_deployed"] = xplane_generic_source(
      {"sim/flightmodel2/controls/speedbrake_ratio"}, {.sample_attr = "spoilers_deployed", .kind = "positive_bool"});
  table["parking_brake"] = xplane_generic_source(
      {"sim/cockpit2/controls/parking_brake_ratio"}, {.sample_attr = "parking_brake_set", .kind = "positive_bool"});
}

// Sensor names count engines from 1 and dataref indexes from 0. Engine 2 with n1 gives
// "engine_2_n1" reading "sim/cockpit2/engine/indicators/N1_percent[1]". Only the listed sources
// are added, and an engine count of 0 adds nothing.
void add_xplane_engine_sources(SensorSourceTable& table, int engines, std::initializer_list<EngineSource> sources,
                               const EngineNotes& notes) {
  struct EngineRow {
    std::string_view key_prefix;
    std::string_view key_suffix;
    std::string_view candidate_prefix;
    std::optional<std::string_view> kind;
  };
  const auto row_of = [](EngineSource which) -> EngineRow {
    switch (which) {
      case EngineSource::running:
        return {"engine_", "_running", "sim/flightmodel2/engines/engine_is_burning_fuel[", "positive_bool"};
      case EngineSource::starter:
        return {"engine_", "_starter", "sim/cockpit2/engine/actuators/starter_hit[", "positive_bool"};
      case EngineSource::n1:
        return {"engine_", "_n1", "sim/cockpit2/engine/indicators/N1_percent[", std::nullopt};
      case EngineSource::n2:
        return {"engine_", "_n2", "sim/cockpit2/engine/indicators/N2_percent[", std::nullopt};
      case EngineSource::egt:
        return {"engine_", "_egt", "sim/flightmodel2/engines/EGT_deg_cel[", std::nullopt};
      case EngineSource::fuel_flow:
        return {"engine_", "_fuel_flow", "sim/cockpit2/engine/indicators/fuel_flow_kg_sec[", std::nullopt};
      case EngineSource::reverser_deployed:
        return {"reverser_", "_deployed", "sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio[",
                "positive_bool"};
      // Reads the same dataref as reverser_deployed, but keeps the ratio where that row reduces it
      // to a flag.
      case EngineSource::reverser_ratio:
        return {"reverser_", "_ratio", "sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio[", "ratio"};
    }
    // Reached only by a value without a case above. A new EngineSource needs its own case, because
    // this empty row carries neither a sensor name nor a dataref path.
    return {};
  };
  for (int engine = 1; engine <= engines; ++engine) {
    for (const EngineSource which : sources) {
      const EngineRow row = row_of(which);
      GenericSourceOptions options;
      if (row.kind) options.kind = std::string(*row.kind);
      // An empty notes function tests false, which leaves the note text empty instead of calling
      // it.
      if (notes) options.notes = notes(which, engine);
      table[std::string(row.key_prefix) + std::to_string(engine) + std::string(row.key_suffix)] = xplane_generic_source(
          {std::string(row.candidate_prefix) + std::to_string(engine - 1) + "]"}, std::move(options));
    }
  }
}

// ---- the tracker ----


GatedSensorCoverageTracker::GatedSensorCoverageTracker(const GatedMemberSpec& spec, CoverageDetection detection,
                                                       ProfileCoverageTrackerLimits limits, Clock clock)
    : ProfileSensorCoverageTracker(gated_coverage_config(spec, detection), limits, std::move(clock)),
      spec_(spec),
      detection_(std::move(detection)) {}

std::shared_ptr<const ProfileCoverageRecordedSnapshot> GatedSensorCoverageTracker::record_gated(
    const CoveragePacketArguments& arguments) {
  // Stays null when gate_ refuses the packet before recording, so both kinds of refusal, the early
  // one and the base's own, look alike to the caller.
  std::shared_ptr<const ProfileCoverageRecordedSnapshot> recorded;
  (void)gate_(arguments, false, &recorded);
  return recorded;
}

// With fed false, recorded must point at a valid pointer, since the result is written through it;
// with fed true it is not touched and may be null.
bool GatedSensorCoverageTracker::gate_(const CoveragePacketArguments& arguments, bool fed,
                                       std::shared_ptr<const ProfileCoverageRecordedSnapshot>* recorded) {
  // allowed_override can be true only with the effective profile equal to the profile,
  // which the base admits anyway: a packet the base refuses now is refused whatever the
  // detection says, so the detection is not asked.
  CoveragePacketArguments forwarded = arguments;
  forwarded.allowed_override = false;
  if (!admits_(forwarded)) {
    // A refused packet also drops what the tracker held, so readings from the earlier aircraft do
    // not linger after a profile change.
    clear();
    return false;
  }
  Json detection = Json::object();
  // The packet's own trace is used only when the spec works on traces, the packet has typed
  // freshness and the trace callable is set. Otherwise the detection reads the payload, and with
  // no detection at all the mapping stays empty and fails the match.
  if (detection_ && spec_.detection_is_trace && arguments.typed_freshness != nullptr && arguments.xplane_trace) {
    detection = arguments.xplane_trace();
  } else if (detection_) {
    // A typed payload's body leaves its freshness unread: the detection reads the payload whole.
    const Json* whole = whole_payload(arguments);
    detection = detection_(whole != nullptr && whole->is_object() ? *whole : json_empty_object());
  }
  // Reducing an absent or non-object summary to an empty mapping lets the lookups below run
  // unguarded; the validity check then fails on the missing overlay profile.
  const Json application = arguments.profile_application != nullptr && arguments.profile_application->is_object()
                               ? *arguments.profile_application
                               : Json::object();
  forwarded.profile_application = nullptr;
  // Must be computed before the detection is moved into the annotations below, because it reads
  // that mapping.
  forwarded.allowed_override = gated_detection_matches(spec_, detection) && arguments.effective_profile == spec_.profile &&
                               gated_application_valid(spec_, &application);

  const Json& consistency = gated_entry_or_null(application, "consistency");
  GatedRecording pending;
  pending.owner = this;
  pending.spec = &spec_;
  pending.annotations[std::string(spec_.detection_key)] = std::move(detection);
  pending.annotations["profile_application"] = application;
  // A null, missing or empty consistency is annotated as "mismatch", whereas the context further
  // down stores the raw value, null included.
  pending.annotations["profile_consistency"] = pyjson::truthy(consistency) ? consistency : Json("mismatch");
  for (const auto& [key, value] : spec_.annotations) pending.annotations[key] = std::string(value);
  // Taken once the annotations are complete: an insertion may move the entries.
  pending.detection = find_entry(pending.annotations, spec_.detection_key);
  if (spec_.generation_from_application) {
    // When the application has no generation this holds JSON null, which still replaces the
    // caller's value in annotate_snapshot_. For a spec with the flag clear, such as ToLiss, the
    // caller's generation passes through untouched.
    pending.profile_generation = gated_entry_or_null(application, "generation");
    forwarded.profile_generation.reset();
  }

  bool admitted = false;
  // Set as late as possible, once pending is complete. The pointer is later reset to null rather
  // than to an earlier value, so recordings must not be nested on one thread.
  gated_recording_on_thread = &pending;
  try {
    if (fed) {
      admitted = feed_keeping_readings_(forwarded);
    } else {
      *recorded = record(forwarded);
      admitted = *recorded != nullptr;
    }
  } catch (...) {
    // Cleared on the failing path too: pending dies with this call, and a pointer left behind
    // would dangle for the next variant lookup or annotation on the thread.
    gated_recording_on_thread = nullptr;
    throw;
  }
  gated_recording_on_thread = nullptr;
  // The context is noted only for admitted packets and after the recording has ended, so a refused
  // packet leaves no context transition.
  if (admitted && spec_.records_context) {
    Json context = Json::object();
    context["configured_profile"] = arguments.configured_profile;
    context["detected_profile"] = to_json_value(arguments.detected_profile);
    context["effective_profile"] = to_json_value(arguments.effective_profile);
    context["coverage_profile"] = std::string(spec_.profile);
    context["profile_generation"] = gated_entry_or_null(application, "generation");
    context["profile_application_state"] = gated_entry_or_null(application, "state");
    context["profile_consistency"] = consistency;
    for (const auto& [key, value] : spec_.context_extras) context[key] = std::string(value);
    context["session_profile_locked"] = to_json_value(arguments.session_profile_locked);
    record_context_transition(context);
  }
  return admitted;
}

void GatedSensorCoverageTracker::annotate_snapshot_(ProfileCoverageRecordedSnapshot& recorded,
                                                   const CoveragePacketArguments& /*arguments*/) {
  const GatedRecording* pending = gated_recording_on_thread;
  // The owner test keeps one tracker's annotations off another's snapshot on the same thread. A
  // snapshot recorded without going through gate_ finds no pending record and is left as the base
  // made it.
  if (pending == nullptr || pending->owner != this) return;
  recorded.annotations = pending->annotations;
  // An unset value means the caller's generation stands; a set one holding JSON null still
  // overwrites it.
  if (pending->profile_generation) recorded.profile_generation = *pending->profile_generation;
}

Json GatedSensorCoverageTracker::record_packet(const CoveragePacketArguments& arguments) {
  const std::shared_ptr<const ProfileCoverageRecordedSnapshot> recorded = record_gated(arguments);
  // A refused packet yields an empty object rather than null, so the result is a mapping either
  // way.
  return recorded ? recorded->to_dict() : Json::object();
}

// Runs the same gate as record_packet, so a refused packet empties the tracker here as well,
// though the caller gets no sign of it.
void GatedSensorCoverageTracker::feed_packet(const CoveragePacketArguments& arguments) {
  (void)gate_(arguments, true, nullptr);
}

}  // namespace flyvane_v2::core
