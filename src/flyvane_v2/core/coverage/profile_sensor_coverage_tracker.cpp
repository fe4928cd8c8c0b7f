// The coverage tracker: the latest snapshot and the bounded history of material changes.
#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

using profile_sensor_coverage::values_equal;

// A signature covers at most this many candidates from the front of a reading. assign() and
// matches() must cut at the same bound, or a reading with more candidates would never equal its
// own signature.
constexpr std::size_t SIGNED_CANDIDATES = profile_sensor_coverage::MAX_REPORTED_CANDIDATES;

// Whether the gate's form of a given profile (trimmed and lower-cased, an absent one empty:
// no "default" is filled in, unlike the builder's) is `profile`.
bool gate_names(std::string_view given, const std::string& profile) {
  // The buffer is declared out here because the returned view may point into it, so it has to live
  // until the comparison is done.
  std::string buffer;
  return text::lower_trimmed_view(given, buffer) == profile;
}

// An absent name goes in as empty text, so it matches a configured profile only when that profile
// is itself empty.
bool gate_names(const std::optional<std::string>& given, const std::string& profile) {
  return gate_names(given ? std::string_view(*given) : std::string_view(), profile);
}

// Writes a generation mark into a mapping. A null generation writes nothing at all, so it never
// blanks a mark that is already there, even when `replace` is true.
void stamp(Json& mapping, std::string_view key, const Json& generation, bool replace) {
  if (generation.is_null() || !mapping.is_object()) return;
  // Without `replace` the mere presence of the key is enough to keep it: an entry that holds null
  // counts as present and is not overwritten.
  if (replace || find_entry(mapping, key) == nullptr) mapping[std::string(key)] = generation;
}

// The four connector identity keys the packet gives a value (no null, no empty text).
Json connector_identity_of(const Json* payload) {
  // A missing payload, a missing block and a block that is not an object all give an empty object,
  // never null, so callers can write the result as it is.
  Json out = Json::object();
  const Json* identity = payload != nullptr ? find_entry(*payload, "connector_identity") : nullptr;
  if (identity == nullptr || !identity->is_object()) return out;
  for (const std::string_view key : {"connector_instance_id", "connector_version", "client_version", "protocol_version"}) {
    const Json* value = find_entry(*identity, key);
    // Text is dropped only when it has no characters; a number, false or text made of blanks is
    // kept as given.
    if (value == nullptr || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty())) {
      continue;
    }
    out[std::string(key)] = *value;
  }
  return out;
}

// The sixteen keys of a sensor event, in its document's order.
constexpr std::array<std::string_view, 16> SENSOR_EVENT_KEYS{
    "schema", "event", "sensor", "group", "candidate", "typed_value", "normalized_value", "selected",
    "rejection_reason", "stale", "support", "confidence", "reason", "variant", "connector_identity", "observed_at"};

// The written document and the size calculation both take the event name from here, so the counted
// bytes cannot drift from the text written.
std::string_view sensor_event_kind(bool first) {
  return first ? "sensor_first_observation" : "sensor_material_transition";
}

// Compares pair by pair at the same position, so both lists must already be sorted by key.
// record_context_transition sorts each signature before it comes here.
bool same_context(const std::vector<std::pair<std::string, Json>>& a,
                  const std::vector<std::pair<std::string, Json>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first || !values_equal(a[i].second, b[i].second)) return false;
  }
  return true;
}

// The time is passed in already resolved rather than taken from `wall_epoch`, so the readings, the
// events and the pruning of one packet all use the same instant even when it came from the clock.
ProfileSensorReadingsArguments readings_arguments(const CoveragePacketArguments& arguments, double epoch) {
  return {.payload = arguments.payload,
          .sample = arguments.sample,
          .configured_profile = arguments.configured_profile,
          .detected_profile = arguments.detected_profile,
          .effective_profile = arguments.effective_profile,
          .session_profile_locked = arguments.session_profile_locked,
          .observed_epoch = epoch,
          .source_observed_epochs = arguments.source_observed_epochs,
          .allowed_override = arguments.allowed_override,
          .variant = arguments.variant,
          .typed_freshness = arguments.typed_freshness,
          .epochs_from_freshness = arguments.epochs_from_freshness};
}

// Whether a held reading was judged on what this packet gives its definition's candidates.
template <typename Held>
bool same_candidates(std::span<const Held> held, const std::vector<const Json*>& raws) {
  // The counts must agree before the loop, since `raws` is indexed with positions of `held`.
  if (held.size() != raws.size()) return false;
  for (std::size_t k = 0; k < held.size(); ++k) {
    const Json* raw = raws[k];
    // Presence is compared apart from the value: a candidate that was absent and now arrives as
    // null is a change, although its held value is null in both cases.
    if (held[k].present != (raw != nullptr) || (raw != nullptr && !same_json(held[k].value, *raw))) return false;
  }
  return true;
}

// No listener entry and no source epoch can reach a reading of this packet, so none is
// aged or declared stale and each is dated by the packet.
bool dated_by_packet_alone(const CoveragePacketArguments& arguments) {
  if (arguments.typed_freshness != nullptr) return false;
  // A table that is an object rules the packet out even when it is empty; a value of another type
  // under this key counts as no table.
  const Json* table = find_entry(arguments.payload, "_field_freshness");
  if (table != nullptr && table->is_object()) return false;
  // Epochs read from the freshness: without a table there are none.
  if (arguments.epochs_from_freshness) return true;
  const Json* epochs = arguments.source_observed_epochs;
  return epochs == nullptr || !epochs->is_object() || epochs->empty();
}

// Definition positions group by group, in the order the snapshot lists them.
std::vector<std::size_t> snapshot_order(const ProfileCoverageConfig& config) {
  // Lays out a throwaway group list just to learn each definition's group. With definitions in
  // groups A, B, A the positions are 0, 1, 0 and the resulting order is 0, 2, 1.
  std::vector<ProfileCoverageGroup> groups;
  const std::vector<std::size_t> positions = profile_sensor_coverage::lay_out_groups(groups, config.definitions());
  std::vector<std::size_t> order;
  order.reserve(positions.size());
  // Scans the definitions once per group, which keeps configuration order inside a group. The
  // constructor runs this once and stores the result, so packets do not pay for it.
  for (std::size_t group = 0; group < groups.size(); ++group) {
    for (std::size_t i = 0; i < positions.size(); ++i) {
      if (positions[i] == group) order.push_back(i);
    }
  }
  return order;
}

// Resolves each definition's sample attribute once, so feeding a packet needs no lookup by name.
// The result has one slot per definition, empty ones included, because it is indexed by definition
// position.
std::vector<std::optional<TelemetryField>> sample_fields(const ProfileCoverageConfig& config) {
  std::vector<std::optional<TelemetryField>> out;
  out.reserve(config.definitions().size());
  for (const ProfileSensorDefinition& definition : config.definitions()) {
    const bool named = definition.sample_attr && !definition.sample_attr->empty();
    out.push_back(named ? telemetry_sample_field(*definition.sample_attr) : std::nullopt);
  }
  return out;
}

}  // namespace

// ---- sensor events ----

ProfileSensorEvent ProfileSensorEvent::of(bool first, const ProfileCoverageRow& row,
                                          std::shared_ptr<const Json> connector_identity) {
  // The event describes one candidate: the selected one, else the first that is present, else
  // none. With an absent, a rejected and another present candidate and no selection, the second is
  // described and its rejection reason explains the event.
  const SensorReading& reading = row.reading;
  const auto& candidates = reading.raw_candidates;
  const auto selected = std::find_if(candidates.begin(), candidates.end(),
                                     [](const RawCandidateObservation& candidate) { return candidate.selected; });
  const RawCandidateObservation* observed = nullptr;
  if (selected != candidates.end()) {
    observed = &*selected;
  } else {
    const auto present = std::find_if(candidates.begin(), candidates.end(),
                                      [](const RawCandidateObservation& candidate) { return candidate.present; });
    if (present != candidates.end()) observed = &*present;
  }
  // The source name and the candidates' `selected` flags are separate facts. This one decides the
  // event's `selected` and has first say on its `candidate`; the flags decide which observation
  // supplies the type and the rejection reason.
  const bool has_selected_source = reading.selected_source && !reading.selected_source->empty();

  ProfileSensorEvent event;
  event.first = first;
  event.sensor = row.name();
  if (has_selected_source) {
    event.candidate = reading.selected_source;
  } else if (observed != nullptr) {
    // The pointer difference turns the observation back into its position in the list, which is
    // what the row needs to name the source. `observed` must therefore point into this very vector
    // and not at a copy.
    event.candidate = row.candidate_source(static_cast<std::size_t>(observed - candidates.data()));
  }
  if (observed != nullptr) {
    event.typed_value = observed->value_type;
    event.rejection_reason = observed->rejection_reason;
  }
  // With a selected candidate the reading's own normalized value is reported. Otherwise the
  // observed candidate's value shows what was turned down, and null stands for nothing observed.
  event.normalized_value = selected != candidates.end()
                               ? reading.normalized_value
                               : (observed != nullptr ? observed->normalized_value : Json(nullptr));
  event.selected = has_selected_source;
  event.stale = reading.is_stale;
  event.support = reading.support;
  event.confidence = reading.confidence;
  event.reason = reading.reason;
  event.variant = row.variant;
  // The identity document is shared, not copied, so all events of one packet can point to the same
  // one.
  event.connector_identity = std::move(connector_identity);
  event.observed_at = reading.observed_at;
  return event;
}

// Writes the document when it is asked for; the schema and group are not stored in the event and
// come from the caller. The keys set here must stay the same as SENSOR_EVENT_KEYS, because
// size_bytes counts the keys from that list.
Json ProfileSensorEvent::to_json(std::string_view schema, std::string_view group) const {
  Json event = Json::object();
  event["schema"] = std::string(schema);
  event["event"] = std::string(sensor_event_kind(first));
  event["sensor"] = sensor;
  event["group"] = std::string(group);
  event["candidate"] = to_json_value(candidate);
  event["typed_value"] = to_json_value(typed_value);
  event["normalized_value"] = normalized_value;
  event["selected"] = selected;
  event["rejection_reason"] = to_json_value(rejection_reason);
  event["stale"] = stale;
  event["support"] = support;
  event["confidence"] = confidence;
  event["reason"] = reason;
  event["variant"] = variant;
  event["connector_identity"] = connector_identity ? *connector_identity : Json::object();
  event["observed_at"] = observed_at;
  return event;
}

// Works out the length of the written document without building it. A key or value added to
// to_json must be added here too, or the byte limit of the history would be applied to wrong
// sizes.
std::int64_t ProfileSensorEvent::size_bytes(std::string_view schema, std::string_view group) const {
  const pyjson::DumpsOptions options;
  const auto text = [&options](std::string_view value) { return pyjson::string_size(value, options); };
  const auto text_or_null = [&text](const std::optional<std::string>& value) -> std::size_t {
    return value ? text(*value) : 4;  // null
  };
  const auto flag = [](bool value) -> std::size_t { return value ? 4 : 5; };  // true, false
  // Each term mirrors one value of to_json. The 2 for a missing identity is the length of the
  // empty object `{}` that to_json writes in that case.
  const std::size_t values =
      text(schema) + text(sensor_event_kind(first)) + text(sensor) + text(group) + text_or_null(candidate) +
      text_or_null(typed_value) + pyjson::dumps_size(normalized_value, options) + flag(selected) +
      text_or_null(rejection_reason) + flag(stale) + text(support) + text(confidence) + text(reason) + text(variant) +
      (connector_identity ? pyjson::dumps_size(*connector_identity, options) : 2) +
      text(observed_at);
  // The frame is what depends on the key names alone; the values are added to it.
  return static_cast<std::int64_t>(coverage_event_frame_bytes(SENSOR_EVENT_KEYS) + values);
}

// ---- signatures and the stored snapshot ----

ProfileSensorSignature ProfileSensorSignature::of(const SensorReading& reading) {
  ProfileSensorSignature out;
  out.assign(reading);
  return out;
}

// Copies just the parts whose change makes an event. The reading's time, reason and normalized
// value are left out, so a change in one of those alone records nothing. Overwriting in place lets
// the strings and the vector keep their storage.
void ProfileSensorSignature::assign(const SensorReading& reading) {
  value = reading.value;
  support = reading.support;
  confidence = reading.confidence;
  selected_source = reading.selected_source;
  is_stale = reading.is_stale;
  // With more candidates than the bound the tail is ignored, so a change there is seen only if it
  // also alters one of the reading's signed fields.
  const std::size_t signed_count = std::min(reading.raw_candidates.size(), SIGNED_CANDIDATES);
  candidates.resize(signed_count);
  for (std::size_t i = 0; i < signed_count; ++i) {
    const RawCandidateObservation& candidate = reading.raw_candidates[i];
    Candidate& mine = candidates[i];
    mine.source = candidate.source;
    mine.present = candidate.present;
    mine.normalized_value = candidate.normalized_value;
    mine.rejection_reason = candidate.rejection_reason;
  }
}

bool ProfileSensorSignature::matches(const SensorReading& reading) const {
  const std::size_t signed_count = std::min(reading.raw_candidates.size(), SIGNED_CANDIDATES);
  // The plain comparisons run before the JSON one, so most of the differences are found cheaply.
  // The size check also guards the loop below, which indexes both lists up to `signed_count`.
  if (support != reading.support || confidence != reading.confidence || selected_source != reading.selected_source ||
      is_stale != reading.is_stale || candidates.size() != signed_count || !values_equal(value, reading.value)) {
    return false;
  }
  for (std::size_t i = 0; i < signed_count; ++i) {
    const Candidate& mine = candidates[i];
    const RawCandidateObservation& theirs = reading.raw_candidates[i];
    if (mine.source != theirs.source || mine.present != theirs.present ||
        mine.rejection_reason != theirs.rejection_reason ||
        !values_equal(mine.normalized_value, theirs.normalized_value)) {
      return false;
    }
  }
  return true;
}

// The recorded generations overwrite any that the detection wrote itself, while an unset one
// leaves the detection's own entry in place.
Json ProfileCoverageRecordedSnapshot::aircraft_detection_document() const {
  Json detection = snapshot.aircraft_detection.to_dict();
  stamp(detection, "identity_generation", to_json_value(identity_generation), true);
  stamp(detection, "profile_generation", profile_generation, true);
  return detection;
}

Json ProfileCoverageRecordedSnapshot::to_dict() const {
  Json out = snapshot.to_dict();
  out["aircraft_detection"] = aircraft_detection_document();
  // The walk over all rows is skipped when there is nothing to stamp. With just one generation
  // set, stamp() ignores the null one.
  if (identity_generation || !profile_generation.is_null()) {
    const Json identity = to_json_value(identity_generation);
    for (auto& [group, rows] : out["groups"].items()) {
      for (Json& row : rows) {
        // Rows carry "profile_generation" from their freshness keys already; theirs stays.
        stamp(row, "identity_generation", identity, false);
        stamp(row, "profile_generation", profile_generation, false);
      }
    }
  }
  // Annotations are written last, so one with the name of an existing top-level key replaces that
  // entry.
  for (const auto& [key, value] : annotations.items()) out[key] = value;
  return out;
}

// ---- the tracker ----

ProfileSensorCoverageTracker::ProfileSensorCoverageTracker(ProfileCoverageConfig config,
                                                           ProfileCoverageTrackerLimits limits, Clock clock)
    : events_(EventHistoryLimits{.retention_sec = std::max(1.0, limits.retention_sec),
                                 .max_events = std::max<std::int64_t>(1, limits.max_events),
                                 .max_bytes = std::max<std::int64_t>(4096, limits.max_bytes),
                                 .max_events_per_group = std::max<std::int64_t>(1, limits.max_events_per_group)}),
      config_(std::move(config)),
      retention_sec_(std::max(1.0, limits.retention_sec)),
      max_events_(std::max<std::int64_t>(1, limits.max_events)),
      max_events_per_group_(std::max<std::int64_t>(1, limits.max_events_per_group)),
      max_bytes_(std::max<std::int64_t>(4096, limits.max_bytes)),
      clock_(std::move(clock)),
      snapshot_order_(snapshot_order(config_)),
      sample_fields_(sample_fields(config_)) {
  // Definitions that read neither a candidate nor a resolved sample field are left out here. The
  // order of the others is still the snapshot's, which keeps events in the same order whichever
  // list feed_held_ walks.
  for (const std::size_t i : snapshot_order_) {
    if (!config_.definitions()[i].candidates.empty() || sample_fields_[i]) watched_order_.push_back(i);
  }
  // Gives each definition a range in one flat candidate numbering. Candidate counts of 2, 0 and 3
  // give the offsets 0, 2, 2, 5; the closing 5 lets the last range be measured like the others.
  std::size_t places = 0;
  for (const ProfileSensorDefinition& definition : config_.definitions()) {
    candidate_offsets_.push_back(places);
    places += definition.candidates.size();
  }
  candidate_offsets_.push_back(places);
  // One position per flat candidate, all starting as "not in the payload".
  candidate_places_.positions.assign(places, CaselessIndex::npos);
}

// What one definition's reading was last judged on while fed packets came dated by the
// listener: its time-free part and the candidates and sample value it was judged on, kept
// while a packet shows exactly the same; and the last packet's age part, judged anew on every
// packet. Its freshness block is written from the last packet's typed map when the snapshot
// is read; a packet whose map is not held past it writes the block with the packet.
struct ProfileSensorCoverageTracker::KeptSensor {
  // These hold their own copy of what was judged, since the packet's values are gone by the time
  // the next packet is compared.
  std::vector<profile_sensor_coverage::TimeFreeCandidateKey> candidates;
  Json sample_value;
  bool judged = false;  // `reading` was judged on `candidates` and `sample_value`
  profile_sensor_coverage::TimeFreeReading reading;
  profile_sensor_coverage::AgeVerdict age;
  // Written with a packet whose map is not held: the verdict of `reading` and `age`, and the block.
  profile_sensor_coverage::FreshnessVerdict verdict;
  ListenerFreshnessBlock freshness;
  // The stored signature is this reading's with this substitute and staleness, which are all
  // of the age part that a signature reads: while the three stay, no event can be due.
  bool signed_as_is = false;
  std::optional<std::size_t> signed_substitute;
  bool signed_stale = false;
};

struct ProfileSensorCoverageTracker::KeptReadings {
  // The gate result and variant under which all `sensors` were judged. When either differs in a
  // new packet, feed_kept_ starts over with a fresh object.
  bool allowed = false;
  std::string variant;
  std::vector<KeptSensor> sensors;  // by definition
  std::vector<profile_sensor_coverage::CandidateView> views;  // one definition's in this packet
  // The last packet's typed freshness, held for the blocks a read snapshot writes from it;
  // nullptr: that packet wrote its blocks itself.
  std::shared_ptr<const FieldFreshnessMap> freshness;
};

// Defined here because KeptReadings is complete only in this file, and the owning pointer needs
// the full type to delete it.
ProfileSensorCoverageTracker::~ProfileSensorCoverageTracker() = default;

// `j` must be below the total number of candidates; the total itself would lead to a definition
// past the end. With offsets 0, 2, 2, 5 and j = 2, the first greater offset is at index 3, so the
// result is candidate 0 of definition 2, and the empty definition 1 is passed over.
const std::string& ProfileSensorCoverageTracker::candidate_name_(std::size_t j) const {
  // The last definition that starts at or before j holds it (one without candidates starts
  // where the next does).
  const auto after = std::upper_bound(candidate_offsets_.begin(), candidate_offsets_.end(), j);
  const auto i = static_cast<std::size_t>(after - candidate_offsets_.begin()) - 1;
  return config_.definitions()[i].candidates[j - candidate_offsets_[i]];
}

// Returns a reference to one shared scratch vector, so the result holds until the next call and
// the caller must have the lock. The pointers in it lead into the payload, with nullptr for an
// absent candidate.
const std::vector<const Json*>& ProfileSensorCoverageTracker::candidate_raws_(std::size_t i, const Json& payload,
                                                                              const CaselessIndex& index, bool placed) {
  const ProfileSensorDefinition& definition = config_.definitions()[i];
  std::vector<const Json*>& raws = candidate_scratch_;
  raws.clear();
  if (placed) {
    // The stored positions index the object's members directly, so `placed` may be true only when
    // place() has just succeeded for this same payload.
    const auto* members = payload.get_ref<const Json::object_t&>().data();
    // The count from the offsets: the definition itself (a line of its own) is not fetched.
    const std::size_t* positions = candidate_places_.positions.data() + candidate_offsets_[i];
    for (std::size_t k = 0; k < candidate_offsets_[i + 1] - candidate_offsets_[i]; ++k) {
      raws.push_back(positions[k] != CaselessIndex::npos ? &members[positions[k]].second : nullptr);
    }
  } else {
    // Without usable positions each name is looked up in the index, which gives the same list more
    // slowly.
    for (const std::string& name : definition.candidates) raws.push_back(profile_sensor_coverage::lookup(index, name));
  }
  return raws;
}

// Keeps, for each flat candidate, where its freshness entry sits, and reuses that table while the
// key layout is unchanged. A nullptr result tells the caller to go without places.
const std::size_t* ProfileSensorCoverageTracker::entry_places_for_(const ListenerFreshness& freshness) {
  const std::pair<std::uint64_t, std::size_t> layout = freshness.key_layout();
  if (layout.first == 0) return nullptr;
  if (layout != entry_places_layout_) {
    // The layout is forgotten before the table is refilled and set again at the end. If a lookup
    // throws halfway, the mixed table is not taken for valid on the next packet.
    entry_places_layout_ = {};
    entry_places_.resize(candidate_places_.positions.size());
    for (std::size_t j = 0; j < entry_places_.size(); ++j) {
      entry_places_[j] = profile_sensor_coverage::listener_freshness_place(freshness, candidate_name_(j));
    }
    entry_places_layout_ = layout;
  }
  return entry_places_.data();
}

// An empty clock function means the system time.
double ProfileSensorCoverageTracker::now_() const { return clock_ ? clock_() : iso_time::now_unix_seconds(); }

// One matching name out of the three is enough. An override that is not true does not shut out a
// packet whose name matches; it just fails to admit one by itself.
bool ProfileSensorCoverageTracker::admits_(const CoveragePacketArguments& arguments) const {
  const std::string& profile = config_.profile();
  return gate_names(std::string_view(arguments.configured_profile), profile) ||
         gate_names(arguments.detected_profile, profile) || gate_names(arguments.effective_profile, profile) ||
         arguments.allowed_override == true;
}

// This form changes nothing and accepts the packet. A false result has the same effect as a
// refused profile: record() and feed_() clear the tracker.
bool ProfileSensorCoverageTracker::adjust_arguments_(CoveragePacketArguments& /*arguments*/,
                                                     PacketScratch& /*scratch*/) const {
  return true;
}

// Called with the lock held and before the snapshot is stored. On the feed_held_ and feed_kept_
// paths the snapshot has its header but no rows yet, so an annotation cannot count on reading them
// here.
void ProfileSensorCoverageTracker::annotate_snapshot_(ProfileCoverageRecordedSnapshot& /*recorded*/,
                                                      const CoveragePacketArguments& /*arguments*/) {}

// Builds the full snapshot at once and returns it, or returns nullptr after a refusal.
std::shared_ptr<const ProfileCoverageRecordedSnapshot> ProfileSensorCoverageTracker::record(
    const CoveragePacketArguments& caller_arguments) {
  CoveragePacketArguments arguments = caller_arguments;
  PacketScratch scratch;
  // A refused packet is not merely skipped: it wipes the snapshot, the history and the signatures.
  // The arguments are adjusted first, so the profile check sees the adjusted names.
  if (!adjust_arguments_(arguments, scratch) || !admits_(arguments)) {
    clear();
    return nullptr;
  }
  return record_admitted_(arguments);
}

// Records an event if the row differs from the sensor's stored signature. The caller must hold the
// lock, as both the signatures and the history change here.
void ProfileSensorCoverageTracker::note_row_(std::size_t definition, const ProfileCoverageRow& row,
                                             const std::shared_ptr<const Json>& connector_identity, double epoch) {
  // A row without a name leaves neither a signature nor an event.
  if (row.name().empty()) return;
  // Sensor names are unique within a configuration, so a definition's place names its sensor.
  if (last_signature_.empty()) last_signature_.resize(config_.definitions().size());
  std::optional<ProfileSensorSignature>& previous = last_signature_[definition];
  const bool first = !previous.has_value();
  // The usual case for a steady sensor: nothing is stored and no event is built.
  if (!first && previous->matches(row.reading)) return;
  if (first) {
    previous = ProfileSensorSignature::of(row.reading);
  } else {
    previous->assign(row.reading);
  }
  const std::string& group = config_.definitions()[definition].group;
  ProfileSensorEvent event = ProfileSensorEvent::of(first, row, connector_identity);
  // The size must be taken before the event is moved into the history on the next line.
  const std::int64_t size = event.size_bytes(config_.transitions_schema(), group);
  events_.push({.epoch = epoch, .payload = std::move(event), .size_bytes = size, .group = group});
}

std::shared_ptr<const ProfileCoverageRecordedSnapshot> ProfileSensorCoverageTracker::record_admitted_(
    const CoveragePacketArguments& arguments) {
  const double epoch = arguments.wall_epoch ? *arguments.wall_epoch : now_();

  auto recorded = std::make_shared<ProfileCoverageRecordedSnapshot>();
  // The costly build runs before the lock is taken, so readers are not held up by it, and a
  // failure here leaves the stored state untouched.
  recorded->snapshot = build_profile_sensor_readings(config_, readings_arguments(arguments, epoch));
  recorded->identity_generation = arguments.identity_generation;
  recorded->profile_generation = to_json_value(arguments.profile_generation);

  // The snapshot replaced here is let go after the lock, where its last reader may free it.
  std::shared_ptr<const ProfileCoverageRecordedSnapshot> replaced;
  // Locals are destroyed in reverse order, so `replaced`, declared above the guard, is released
  // after the mutex is unlocked. Swapping the two declarations would free a large snapshot under
  // the lock.
  const std::lock_guard lock(lock_);
  const std::shared_ptr<const Json> connector_identity = connector_identity_locked_(arguments.payload);
  // The snapshot lists its rows group by group, as snapshot_order_ lists the definitions.
  std::size_t next = 0;
  for (const ProfileCoverageGroup& group : recorded->snapshot.groups) {
    // `next` runs on across the groups, so the n-th row overall belongs to the n-th entry of
    // snapshot_order_. Both come from lay_out_groups, and a different grouping would tie
    // signatures to the wrong sensors.
    for (const ProfileCoverageRow& row : group.rows) note_row_(snapshot_order_[next++], row, connector_identity, epoch);
  }
  annotate_snapshot_(*recorded, arguments);
  // The held and kept readings are no longer the last packet's.
  held_.reset();
  kept_.reset();
  pending_.reset();
  replaced = std::exchange(snapshot_, std::move(recorded));
  observation_count_ += 1;
  last_observed_epoch_ = epoch;
  events_.prune(epoch);
  return snapshot_;
}

// The caller must hold the lock, because `identity_` is shared state.
std::shared_ptr<const Json> ProfileSensorCoverageTracker::connector_identity_locked_(const Json* payload) {
  const Json* block = payload != nullptr ? find_entry(*payload, "connector_identity") : nullptr;
  const auto make = [payload] { return std::make_shared<const Json>(connector_identity_of(payload)); };
  // Without an object there is nothing to key the cache by, so an empty identity is made on the
  // spot.
  if (block == nullptr || !block->is_object()) return make();
  return identity_.get({block}, make);
}

void ProfileSensorCoverageTracker::feed_packet(const CoveragePacketArguments& arguments) {
  (void)feed_(arguments, false);
}

// Tells by its result whether the packet was admitted; a false result means the tracker has just
// been cleared.
bool ProfileSensorCoverageTracker::feed_keeping_readings_(const CoveragePacketArguments& arguments) {
  return feed_(arguments, true);
}

// Chooses between three ways to take a packet in. Both shortcuts put off building rows until a
// snapshot is read, and they note events through the same note_row_ as the full build.
bool ProfileSensorCoverageTracker::feed_(const CoveragePacketArguments& caller_arguments, bool keep) {
  CoveragePacketArguments arguments = caller_arguments;
  PacketScratch scratch;
  if (!adjust_arguments_(arguments, scratch) || !admits_(arguments)) {
    clear();
    return false;
  }
  // Tested after the adjustment, which may have changed the payload or the freshness.
  const bool dated_by_packet = dated_by_packet_alone(arguments);
  // Packets without listener times go to the held readings unless keeping was asked for, and
  // packets with them go to the kept readings only if it was. The two remaining combinations take
  // the full build, which drops both kinds of stored reading.
  if (dated_by_packet && !keep) {
    feed_held_(arguments);
  } else if (!dated_by_packet && keep) {
    feed_kept_(arguments);
  } else {
    (void)record_admitted_(arguments);
  }
  return true;
}

// Fills in what depends on the packet as a whole. The groups and rows are added by
// stored_snapshot_() on the first read, so a packet nobody reads never pays for them.
std::shared_ptr<ProfileCoverageRecordedSnapshot> ProfileSensorCoverageTracker::rowless_snapshot_(
    const CoveragePacketArguments& arguments, const ProfileSensorReadingsArguments& readings,
    const profile_sensor_coverage::PacketReadingContext& context, const Json& payload) const {
  auto recorded = std::make_shared<ProfileCoverageRecordedSnapshot>();
  profile_sensor_coverage::fill_snapshot_header(recorded->snapshot, config_, readings, context, payload);
  recorded->identity_generation = arguments.identity_generation;
  recorded->profile_generation = to_json_value(arguments.profile_generation);
  return recorded;
}

// Makes the packet current while the caller holds the lock. The old snapshot is handed back rather
// than dropped, so that the caller can let it go after unlocking.
std::shared_ptr<const ProfileCoverageRecordedSnapshot> ProfileSensorCoverageTracker::hold_pending_(
    std::shared_ptr<ProfileCoverageRecordedSnapshot> recorded, const CoveragePacketArguments& arguments, double epoch) {
  annotate_snapshot_(*recorded, arguments);
  // `snapshot_` is emptied whenever `pending_` is set; otherwise the previous packet's snapshot
  // would still be held beside the new one.
  std::shared_ptr<const ProfileCoverageRecordedSnapshot> replaced = std::exchange(snapshot_, nullptr);
  pending_ = std::move(recorded);
  observation_count_ += 1;
  last_observed_epoch_ = epoch;
  events_.prune(epoch);
  return replaced;
}

// Compares the packet with the held inputs and judges again just the definitions whose inputs
// differ. Unchanged ones need no work, since without listener times a reading does not age.
void ProfileSensorCoverageTracker::feed_held_(const CoveragePacketArguments& arguments) {
  namespace coverage = profile_sensor_coverage;
  const double epoch = arguments.wall_epoch ? *arguments.wall_epoch : now_();
  const ProfileSensorReadingsArguments readings = readings_arguments(arguments, epoch);
  // A missing payload or one that is not an object is read as an empty object, so the candidates
  // count as absent and the code below needs no null checks.
  const Json& payload =
      arguments.payload != nullptr && arguments.payload->is_object() ? *arguments.payload : json_empty_object();
  const coverage::PacketReadingContext context = coverage::packet_reading_context(config_, readings, payload);
  std::shared_ptr<ProfileCoverageRecordedSnapshot> recorded = rowless_snapshot_(arguments, readings, context, payload);
  const CaselessIndex index(payload, CaselessFold::casefold, CaselessWins::first);
  const ListenerFreshness freshness(&payload, nullptr);
  const coverage::ReadingInputs inputs =
      context.inputs(payload, index, arguments.sample, arguments.source_observed_epochs, &freshness);
  const std::vector<ProfileSensorDefinition>& definitions = config_.definitions();

  std::shared_ptr<const ProfileCoverageRecordedSnapshot> replaced;
  const std::lock_guard lock(lock_);
  const std::shared_ptr<const Json> connector_identity = connector_identity_locked_(arguments.payload);
  // Readings can be reused only under the same gate result and variant, as both go into judging a
  // row. On a change the loop below walks all definitions instead of the watched ones.
  const bool same_gate = held_ && held_->allowed == context.allowed && held_->variant == context.variant;
  // Every changed reading is judged before anything is stored: one that fails leaves the
  // tracker as it was. Under the same gate a definition that reads neither a candidate nor a
  // sample attribute cannot have changed, so only the others are looked at.
  changed_.clear();
  // Tries to find all candidates' positions in one go. If that fails, candidate_raws_ falls back
  // to a lookup per name.
  const bool placed = payload.is_object() &&
      candidate_places_.place(index, candidate_places_.positions.size(),
                              [this](std::size_t j) -> const std::string& { return candidate_name_(j); });
  for (const std::size_t i : same_gate ? watched_order_ : snapshot_order_) {
    const ProfileSensorDefinition& definition = definitions[i];
    // Most definitions read no sample attribute: their held null is compared without making one.
    std::optional<Json> sample_value;
    if (arguments.sample != nullptr && sample_fields_[i]) sample_value = arguments.sample->field_json(*sample_fields_[i]);
    const std::vector<const Json*>& raws = candidate_raws_(i, payload, index, placed);
    // An absent sample value is held as null, so no value now and null held count as equal.
    if (same_gate &&
        (sample_value ? same_json(held_->sample_values[i], *sample_value) : held_->sample_values[i].is_null()) &&
        same_candidates(std::span<const HeldCandidate>(held_->candidates.data() + candidate_offsets_[i],
                                                       candidate_offsets_[i + 1] - candidate_offsets_[i]),
                        raws)) {
      continue;
    }
    // Slots of changed_sensors_ are kept from packet to packet for their storage, so its size says
    // nothing about this packet. The number in use is changed_.size().
    if (changed_sensors_.size() <= changed_.size()) changed_sensors_.emplace_back();
    HeldSensor& sensor = changed_sensors_[changed_.size()];
    sensor.candidates.resize(raws.size());
    for (std::size_t k = 0; k < raws.size(); ++k) {
      sensor.candidates[k].present = raws[k] != nullptr;
      sensor.candidates[k].value = raws[k] != nullptr ? *raws[k] : Json(nullptr);
    }
    sensor.sample_value = sample_value ? std::move(*sample_value) : Json(nullptr);
    // The row swapped out of the held readings last time is no reader's: a read snapshot copies its rows.
    if (!row_scratch_) row_scratch_ = std::make_unique<coverage::SensorRowScratch>();
    coverage::refill_sensor_row(config_, definition, inputs, raws, *row_scratch_, sensor.row);
    // Listed only after the row was filled without an exception, so `changed_` and the leading
    // slots of changed_sensors_ always match one to one.
    changed_.push_back(i);
  }

  kept_.reset();
  // Starting empty is sound because without `same_gate` no definition was skipped above:
  // `changed_` lists them all and the next loop fills each place.
  if (!same_gate) {
    held_ = HeldReadings{};
    held_->allowed = context.allowed;
    held_->variant = context.variant;
    held_->candidates.resize(candidate_places_.positions.size());
    held_->sample_values.resize(definitions.size());
    held_->rows.resize(definitions.size());
  }
  for (std::size_t k = 0; k < changed_.size(); ++k) {
    const std::size_t i = changed_[k];
    HeldSensor& sensor = changed_sensors_[k];
    // Must come before the swap below, which puts the previous row into `sensor.row`.
    note_row_(i, sensor.row, connector_identity, epoch);
    // Swapping instead of assigning leaves the old row's storage in the slot for the next change.
    std::swap(held_->rows[i], sensor.row);
    std::swap(held_->sample_values[i], sensor.sample_value);
    HeldCandidate* held = held_->candidates.data() + candidate_offsets_[i];
    for (std::size_t c = 0; c < sensor.candidates.size(); ++c) std::swap(held[c], sensor.candidates[c]);
  }
  replaced = hold_pending_(std::move(recorded), arguments, epoch);
}

// Handles packets with listener times. A reading is split into a part that does not depend on
// time, judged again when its inputs change, and an age part, judged on each packet.
void ProfileSensorCoverageTracker::feed_kept_(const CoveragePacketArguments& arguments) {
  namespace coverage = profile_sensor_coverage;
  const double epoch = arguments.wall_epoch ? *arguments.wall_epoch : now_();
  const ProfileSensorReadingsArguments readings = readings_arguments(arguments, epoch);
  const Json& payload =
      arguments.payload != nullptr && arguments.payload->is_object() ? *arguments.payload : json_empty_object();
  const coverage::PacketReadings packet(config_, readings, payload, &sample_keys_);
  std::shared_ptr<ProfileCoverageRecordedSnapshot> recorded =
      rowless_snapshot_(arguments, readings, packet.context, payload);
  // Only a read snapshot writes the rows' freshness blocks, so the typed map is held for it.
  std::shared_ptr<const FieldFreshnessMap> freshness;
  // The shared map is accepted only if it is the very map this packet is judged on. With a
  // different one, or none, the pointer stays null and keep_reading_ writes the freshness blocks
  // at once.
  if (arguments.typed_freshness != nullptr && arguments.shared_typed_freshness) {
    freshness = arguments.shared_typed_freshness();
    if (freshness.get() != arguments.typed_freshness) freshness.reset();
  }

  // Let go after the lock, as the snapshot replaced.
  std::shared_ptr<const ProfileCoverageRecordedSnapshot> replaced;
  std::shared_ptr<const FieldFreshnessMap> released;
  const std::lock_guard lock(lock_);
  const std::shared_ptr<const Json> connector_identity = connector_identity_locked_(arguments.payload);
  // The two kinds of stored reading are never kept together; stored_snapshot_() tells by which one
  // exists where a pending snapshot gets its rows.
  held_.reset();
  // The previous packet's map is moved out here so that, if this was its last holder, it is freed
  // after the lock.
  if (kept_) released = std::move(kept_->freshness);
  if (!kept_ || kept_->allowed != packet.context.allowed || kept_->variant != packet.context.variant) {
    kept_ = std::make_unique<KeptReadings>();
    kept_->allowed = packet.context.allowed;
    kept_->variant = packet.context.variant;
    kept_->sensors.resize(config_.definitions().size());
  }
  kept_->freshness = std::move(freshness);
  // From here readings are changed in place, so unlike feed_held_ a failure can leave some sensors
  // at this packet and others at the last.
  try {
    coverage::ReadingInputs inputs = packet.inputs;
    const CaselessIndex& index = kept_layouts_.index_for(payload);
    inputs.index = &index;
    const bool placed = payload.is_object() &&
        candidate_places_.place(index, candidate_places_.positions.size(),
                                [this](std::size_t j) -> const std::string& { return candidate_name_(j); });
    const std::size_t* entry_places = entry_places_for_(*inputs.freshness);
    // All definitions are visited even when no value changed, because a reading can turn stale by
    // the passing of time alone.
    for (const std::size_t i : snapshot_order_) {
      keep_reading_(i, inputs, placed, entry_places != nullptr ? entry_places + candidate_offsets_[i] : nullptr,
                    connector_identity, epoch);
    }
    kept_->views.clear();  // they point into this packet
  } catch (...) {
    // Readings left half brought up to this packet are judged anew on the next.
    kept_.reset();
    // The rows of a pending snapshot would be written from the readings just dropped, so it cannot
    // outlive them.
    pending_.reset();
    throw;
  }
  replaced = hold_pending_(std::move(recorded), arguments, epoch);
}

// Brings one sensor up to this packet in three steps: its time-free part if the inputs changed,
// then its age, then an event if one may be due. `entry_places` may be null, or else starts at
// this definition's first candidate.
void ProfileSensorCoverageTracker::keep_reading_(std::size_t i, const profile_sensor_coverage::ReadingInputs& inputs,
                                                 bool placed, const std::size_t* entry_places,
                                                 const std::shared_ptr<const Json>& connector_identity, double epoch) {
  namespace coverage = profile_sensor_coverage;
  const ProfileSensorDefinition& definition = config_.definitions()[i];
  KeptSensor& sensor = kept_->sensors[i];
  std::vector<coverage::CandidateView>& views = kept_->views;
  coverage::view_candidates(definition, inputs, candidate_raws_(i, *inputs.payload, *inputs.index, placed), entry_places,
                            views);
  Json sample_value =
      inputs.sample != nullptr && sample_fields_[i] ? inputs.sample->field_json(*sample_fields_[i]) : Json(nullptr);
  // A sensor not judged yet never counts as the same. The loop that follows stops at the first
  // candidate that differs.
  bool same = sensor.judged && sensor.candidates.size() == views.size() && same_json(sensor.sample_value, sample_value);
  for (std::size_t k = 0; same && k < views.size(); ++k) same = sensor.candidates[k].matches(views[k]);
  if (!same) {
    // Overwrites the reading before the inputs are stored. If it throws, feed_kept_ discards all
    // kept readings, so a half-written one is not matched against old inputs.
    coverage::time_free_reading_into(config_, definition, inputs, views, sensor.reading);
    sensor.candidates.resize(views.size());
    for (std::size_t k = 0; k < views.size(); ++k) sensor.candidates[k].assign(views[k]);
    sensor.sample_value = std::move(sample_value);
    sensor.judged = true;
    // A new time-free part may alter anything a signature reads, so the shortcut below must not be
    // taken for this packet.
    sensor.signed_as_is = false;
  }
  coverage::judge_age(definition, inputs, sensor.reading, views, sensor.age);
  // The map will not be around when the snapshot is read, so the block has to be written now.
  if (kept_->freshness == nullptr) {
    coverage::write_freshness_verdict(definition, sensor.reading, sensor.age, sensor.verdict);
    coverage::write_listener_freshness_diagnostics(sensor.verdict, *inputs.freshness, definition, sensor.freshness);
  }
  // Spares composing a row for a steady sensor. If just the stale flag turns from false to true,
  // the test fails and note_row_ gets to compare the full reading.
  if (sensor.signed_as_is && sensor.signed_substitute == sensor.age.substitute &&
      sensor.signed_stale == sensor.age.stale) {
    return;
  }
  // The row is composed without its freshness block, since neither the signature nor the event
  // reads it. Afterwards the stored signature agrees with this reading whether or not an event was
  // made, so the marks below can be set in both cases.
  note_row_(i, kept_row_(i, false), connector_identity, epoch);
  sensor.signed_as_is = true;
  sensor.signed_substitute = sensor.age.substitute;
  sensor.signed_stale = sensor.age.stale;
}

// Joins the two parts of a kept reading into a row. It needs `kept_` to be set and the lock held.
ProfileCoverageRow ProfileSensorCoverageTracker::kept_row_(std::size_t i, bool with_freshness) const {
  namespace coverage = profile_sensor_coverage;
  const ProfileSensorDefinition& definition = config_.definitions()[i];
  const KeptSensor& sensor = kept_->sensors[i];
  ProfileCoverageRow row{coverage::compose_reading(config_, definition, kept_->allowed, sensor.reading, sensor.age),
                         {}, kept_->variant, &definition};
  if (!with_freshness) return row;
  // No held map means keep_reading_ wrote the block with the packet, so it is copied. Otherwise
  // the block is made from the map at this point.
  if (kept_->freshness == nullptr) {
    row.freshness = sensor.freshness;
    return row;
  }
  coverage::FreshnessVerdict verdict;
  coverage::write_freshness_verdict(definition, sensor.reading, sensor.age, verdict);
  row.freshness =
      coverage::listener_freshness_diagnostics_of(verdict, ListenerFreshness(nullptr, kept_->freshness.get()), definition);
  return row;
}

// Completes a pending snapshot on its first read and returns it from then on. It changes stored
// state although it is const, so callers must hold the lock.
std::shared_ptr<const ProfileCoverageRecordedSnapshot> ProfileSensorCoverageTracker::stored_snapshot_() const {
  if (pending_ && kept_) {
    ProfileCoverageSnapshot& snapshot = pending_->snapshot;
    const std::vector<ProfileSensorDefinition>& definitions = config_.definitions();
    // Creates the empty groups in the snapshot and returns the group of each definition. Placing
    // rows in configuration order then gives the same sequence as snapshot_order_.
    const std::vector<std::size_t> positions = profile_sensor_coverage::lay_out_groups(snapshot.groups, definitions);
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      profile_sensor_coverage::place_row(snapshot, positions[i], definitions[i], kept_row_(i, true));
    }
    // The move empties `pending_`, so later reads skip the build and share this snapshot until the
    // next packet.
    snapshot_ = std::move(pending_);
    return snapshot_;
  }
  if (pending_ && held_) {
    namespace coverage = profile_sensor_coverage;
    ProfileCoverageSnapshot& snapshot = pending_->snapshot;
    const std::vector<ProfileSensorDefinition>& definitions = config_.definitions();
    const std::vector<std::size_t> positions = coverage::lay_out_groups(snapshot.groups, definitions);
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      // Copied and not moved, because the held row is still needed for the snapshots of later
      // packets. The copy also keeps the new time below out of the held row, which may date from
      // an earlier packet.
      ProfileCoverageRow row = held_->rows[i];
      // Without listener times every reading of a packet is dated by the packet.
      row.reading.observed_at = snapshot.generated_at_utc;
      coverage::place_row(snapshot, positions[i], definitions[i], std::move(row));
    }
    snapshot_ = std::move(pending_);
  }
  return snapshot_;
}

// Gives an empty object, not null, for a refused packet.
Json ProfileSensorCoverageTracker::record_packet(const CoveragePacketArguments& arguments) {
  const std::shared_ptr<const ProfileCoverageRecordedSnapshot> recorded = record(arguments);
  return recorded ? recorded->to_dict() : Json::object();
}

void ProfileSensorCoverageTracker::clear() {
  const std::lock_guard lock(lock_);
  clear_locked_();
}

// Resets what was learned from packets, with the lock held by the caller. The position and layout
// tables stay, since they hold places and not readings.
void ProfileSensorCoverageTracker::clear_locked_() {
  held_.reset();
  kept_.reset();
  changed_.clear();
  changed_sensors_.clear();
  pending_.reset();
  events_.clear();
  // Without signatures, the next row of each named sensor is recorded as a first observation
  // again.
  last_signature_.clear();
  context_signature_.reset();
  context_compared_.reset();
  snapshot_.reset();
  observation_count_ = 0;
  last_observed_epoch_.reset();
}

// Returns nullptr before the first packet and after a clear. The first call after a fed packet may
// be slower, as it builds the rows under the lock.
std::shared_ptr<const ProfileCoverageRecordedSnapshot> ProfileSensorCoverageTracker::snapshot() const {
  const std::lock_guard lock(lock_);
  return stored_snapshot_();
}

Json ProfileSensorCoverageTracker::summary() const {
  // The stored snapshot never changes, so its document is written outside the lock.
  const std::shared_ptr<const ProfileCoverageRecordedSnapshot> stored = snapshot();
  return stored ? stored->to_dict() : Json::object();
}

// Writes the whole history in stored order, under the lock because the events are read in place.
Json ProfileSensorCoverageTracker::transitions() const {
  Json out = Json::array();
  const std::lock_guard lock(lock_);
  for (const ProfileCoverageEvent& event : events_) {
    // Sensor events are stored as structs and written here with the schema and group; context
    // events were stored as finished documents and are copied.
    if (const auto* sensor = std::get_if<ProfileSensorEvent>(&event.payload)) {
      out.push_back(sensor->to_json(config_.transitions_schema(), event.group));
    } else {
      out.push_back(std::get<Json>(event.payload));
    }
  }
  return out;
}

Json ProfileSensorCoverageTracker::observation_state() const {
  const std::lock_guard lock(lock_);
  Json out = Json::object();
  out["profile"] = config_.profile();
  out["observation_count"] = observation_count_;
  out["last_observed_at"] =
      last_observed_epoch_ ? Json(profile_sensor_coverage::utc_iso(*last_observed_epoch_)) : Json(nullptr);
  // A pending snapshot counts as well, so asking for the state does not force its rows to be
  // built.
  out["has_snapshot"] = snapshot_ != nullptr || pending_ != nullptr;
  // Context events share this history, so they are included in the count, and pruned events are
  // not.
  out["material_transition_count"] = static_cast<std::int64_t>(events_.size());
  return out;
}

// Records a change of context in the same history as the sensor events. It leaves the snapshot and
// the observation count alone.
void ProfileSensorCoverageTracker::record_context_transition(const Json& context, std::optional<double> epoch,
                                                             std::string_view group) {
  if (!context.is_object()) throw std::invalid_argument("a coverage context must be a mapping");
  {
    // A quick way out for a context repeated exactly: nothing is filtered, sorted or stored. The
    // lock is released again before the longer preparation below.
    const std::lock_guard lock(lock_);
    if (context_signature_ && context_compared_ && same_json(*context_compared_, context)) return;
  }
  const double at = epoch ? *epoch : now_();
  Json filtered = Json::object();
  ContextSignature signature;
  for (const auto& [key, value] : context.items()) {
    // Null entries do not count, so {"a": 1, "b": null} and {"a": 1} have the same signature and
    // going from one to the other makes no event.
    if (value.is_null()) continue;
    filtered[key] = value;
    signature.emplace_back(key, value);
  }
  // Sorting makes the comparison independent of the order in which the caller listed the keys.
  std::sort(signature.begin(), signature.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  // Another thread may have stored a context since the first check, so the decision is made again
  // in full under this lock.
  const std::lock_guard lock(lock_);
  // Kept even when the signature turns out equal, so that the next repeat of this exact form takes
  // the quick way out.
  context_compared_ = context;
  if (context_signature_ && same_context(*context_signature_, signature)) return;
  const bool first = !context_signature_;
  // Stored before the document is written: a context whose document fails records nothing later either.
  context_signature_ = std::move(signature);
  Json event = Json::object();
  event["schema"] = config_.transitions_schema();
  event["event"] = first ? "profile_context_first_observation" : "profile_context_material_transition";
  event["group"] = std::string(group);
  event["observed_at"] = profile_sensor_coverage::utc_iso(at);
  // Written after the fixed entries, so a context key such as "group" replaces the one in the
  // document. The history still files the event under the `group` argument.
  for (const auto& [key, value] : filtered.items()) event[key] = value;
  // Measured on the finished document, context entries included, and before the move on the next
  // line empties it.
  const std::int64_t size = profile_coverage_event_size(event);
  events_.push({.epoch = at, .payload = std::move(event), .size_bytes = size, .group = std::string(group)});
  events_.prune(at);
}

}  // namespace flyvane_v2::core
