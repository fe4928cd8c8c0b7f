// Reusable diagnostic-only aircraft sensor coverage primitives.
//
// Each per-aircraft coverage member declares its sensor table (ProfileSensorDefinition
// rows) and one ProfileCoverageConfig, built once when its module loads and read without
// locks from every thread. A packet's readings are typed records; their documents are
// written only when a snapshot is read (ProfileCoverageSnapshot::to_dict).
//
// Diagnostics only: nothing here steers telemetry, scoring, rules or phases.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/kept_for_json.hpp"
#include "flyvane_v2/core/coverage/bounded_event_history.hpp"
#include "flyvane_v2/core/coverage/caseless_layout_places.hpp"
#include "flyvane_v2/core/coverage/coverage_packet_arguments.hpp"
#include "flyvane_v2/core/coverage/listener_freshness.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage.hpp"

namespace flyvane_v2 {
class CaselessIndex;
}  // namespace flyvane_v2

namespace flyvane_v2::core {

enum class TelemetryField : std::size_t;
class ListenerFreshness;
namespace profile_sensor_coverage {
struct ReadingInputs;
struct PacketReadingContext;
struct SensorRowScratch;
}

// The freshness classes and their largest acceptable source ages, in milliseconds.
inline constexpr std::array<std::pair<std::string_view, std::int64_t>, 4> FRESHNESS_MS{{
    {"fast", 2500},
    {"medium", 7500},
    {"slow", 30000},
    {"event", 90000},
}};

// A freshness class outside the four: the missing-key error ("KeyError", the class in
// quotes), with no fallback class.
class UnknownFreshnessClassError : public std::out_of_range {
 public:
  explicit UnknownFreshnessClassError(std::string_view freshness_class);
};

// The limit of a freshness class in milliseconds; throws UnknownFreshnessClassError.
[[nodiscard]] std::int64_t freshness_limit_ms(std::string_view freshness_class);

// One row of an aircraft's sensor table. Members write the four leading fields in order
// and the rest by name (designated initialisers). Bounds, allowed values and decoder
// pairs hold the values exactly as declared (an integral bound stays an integer); null
// is absent.
struct ProfileSensorDefinition {
  std::string name{};  // unique within a table
  std::string group{};
  std::string meaning{};
  std::string required{};                       // "critical", "sop" or "analysis"; any other text counts as "analysis"
  std::vector<std::string> candidates{};        // precedence order
  std::vector<std::string> exact_candidates{};  // verified for exactly this profile
  std::vector<std::string> unverified_candidates{};  // observed, never selected
  std::optional<std::string> sample_attr{};          // a TelemetrySample field name
  std::optional<std::string> unit{};
  std::string value_kind = "scalar";
  Json min_value{};  // inclusive; null: none
  Json max_value{};  // inclusive; null: none
  std::vector<Json> allowed_values{};
  std::vector<std::pair<Json, Json>> decoder_values{};  // (raw, decoded)
  std::string freshness_class = "medium";
  std::string fallback_policy = "none";
  std::vector<std::string> consumers = {"diagnostics"};
  std::string variant_scope = "common";
  std::string evidence = "repository_connector";
  std::string support_when_missing = "unavailable";
  std::string source_confidence = "medium";
  std::optional<std::string> aggregate{};  // "all_exact_any" or "all_verified_any"
  std::string notes{};

  // The 22-key manifest entry; throws UnknownFreshnessClassError for a class outside the four.
  [[nodiscard]] Json to_manifest(std::string_view real_validation_status) const;
};

// Returns the aircraft variant word of a packet's payload (an empty mapping when none).
using ProfileVariantDetector = std::function<std::string(const Json& payload)>;

// One aircraft profile's coverage configuration, checked once when built: every
// freshness class is one of the four (else UnknownFreshnessClassError) and the sensor
// names are unique (else std::invalid_argument). Its manifest is written then, once.
class ProfileCoverageConfig {
 public:
  struct Fields {
    std::string profile;
    std::string adapter_label;
    std::string coverage_schema;
    std::string transitions_schema;
    std::vector<ProfileSensorDefinition> definitions;
    ProfileVariantDetector variant_detector;
    std::string unknown_variant;
    std::string real_validation_status;
  };

  explicit ProfileCoverageConfig(Fields fields);

  [[nodiscard]] const std::string& profile() const noexcept { return fields_.profile; }
  [[nodiscard]] const std::string& adapter_label() const noexcept { return fields_.adapter_label; }
  [[nodiscard]] const std::string& coverage_schema() const noexcept { return fields_.coverage_schema; }
  [[nodiscard]] const std::string& transitions_schema() const noexcept { return fields_.transitions_schema; }
  [[nodiscard]] const std::vector<ProfileSensorDefinition>& definitions() const noexcept { return *definitions_; }
  // The same table, shared: a snapshot keeps it so that its rows can point into it.
  [[nodiscard]] const std::shared_ptr<const std::vector<ProfileSensorDefinition>>& shared_definitions() const noexcept {
    return definitions_;
  }
  // The variant of `payload`; the unknown variant's word when the configuration has no detector.
  [[nodiscard]] std::string detect_variant(const Json& payload) const;
  [[nodiscard]] const std::string& unknown_variant() const noexcept { return fields_.unknown_variant; }
  [[nodiscard]] const std::string& real_validation_status() const noexcept { return fields_.real_validation_status; }
  // The manifest written when the configuration was built; shared, never changed.
  [[nodiscard]] const std::shared_ptr<const Json>& manifest() const noexcept { return manifest_; }

 private:
  Fields fields_;  // its definitions moved into definitions_
  std::shared_ptr<const std::vector<ProfileSensorDefinition>> definitions_;
  std::shared_ptr<const Json> manifest_{};
};

// A new list of one manifest entry per definition, in table order.
[[nodiscard]] Json sensor_manifest(const ProfileCoverageConfig& config);

// The ten listener freshness keys appended to a reading row, in this order. Values taken
// from the listener's entry are copied as they stand.
struct ListenerFreshnessBlock {
  std::string status{};  // "observed", "stale", "missing", "conflict" or the listener's own status
  Json source{};
  Json last_observed_at{};
  Json age_sec{};
  Json freshness_limit_sec{};
  Json source_generation{};
  Json current_source_generation{};
  Json profile_generation{};
  Json current_profile_generation{};
  Json freshness_reason{};

  // Appends the ten keys to `row` (replacing any of the same name in place).
  void append_to(Json& row) const;
};

// One row of a coverage snapshot: the reading, its listener freshness and the variant.
struct ProfileCoverageRow {
  SensorReading reading{};
  ListenerFreshnessBlock freshness{};
  std::string variant{};
  // Set: the reading was judged without its definition's texts (name, unit, group, consumers,
  // fallback reason, candidate sources), which are written from here, so a packet copies none.
  const ProfileSensorDefinition* definition = nullptr;

  [[nodiscard]] const std::string& name() const noexcept { return definition != nullptr ? definition->name : reading.name; }
  // The source of the reading's candidate row `place`.
  [[nodiscard]] const std::string& candidate_source(std::size_t place) const noexcept {
    return definition != nullptr ? definition->candidates[place] : reading.raw_candidates[place].source;
  }
  // The reading's twenty keys, the ten freshness keys, then "variant".
  [[nodiscard]] Json to_dict() const;
};

// The rows of one definition group, in table order.
struct ProfileCoverageGroup {
  std::string group{};
  std::vector<ProfileCoverageRow> rows{};
};

// The profile context of one packet: "configured_profile", "detected_profile",
// "effective_profile", "profile_lock", "variant".
struct ProfileAircraftDetection {
  std::string configured_profile{};               // "default" when none was given
  std::optional<std::string> detected_profile{};  // unset when none was given
  std::string effective_profile{};
  std::optional<bool> profile_lock{};
  std::string variant{};

  [[nodiscard]] Json to_dict() const;
};

// The thirteen coverage counters, each starting at 0.
struct ProfileCoverageSummary {
  std::int64_t critical_total = 0;
  std::int64_t critical_supported = 0;
  std::int64_t sop_total = 0;
  std::int64_t sop_supported = 0;
  std::int64_t analysis_total = 0;
  std::int64_t analysis_supported = 0;
  std::int64_t supported = 0;
  std::int64_t partially_supported = 0;
  std::int64_t unsupported = 0;
  std::int64_t unavailable = 0;
  std::int64_t stale = 0;
  std::int64_t conflicted = 0;
  std::int64_t unknown = 0;

  // Counts one reading of a definition whose importance class is `required`.
  void count(std::string_view required, const SensorReading& reading);
  [[nodiscard]] Json to_dict() const;
};

// The result of evaluating one configuration against one packet. The framework never
// changes a snapshot after building it.
struct ProfileCoverageSnapshot {
  std::string schema{};
  std::string generated_at_utc{};
  std::string client_version{};
  std::optional<std::string> connector_version{};
  std::string connector_health{};  // "healthy", "identity_present_version_unknown" or "unknown"
  ProfileAircraftDetection aircraft_detection{};
  std::string variant{};
  std::string adapter_profile{};  // the configuration's profile when allowed, else "unknown"
  std::string effective_profile{};
  std::optional<bool> session_profile_locked{};
  ProfileCoverageSummary coverage_summary{};
  std::vector<ProfileCoverageGroup> groups{};  // in order of each group's first definition
  std::shared_ptr<const Json> manifest{};      // the configuration's; null writes an empty list
  std::vector<std::string> unsupported{};
  std::vector<std::string> unavailable{};
  std::vector<std::string> conflicts{};
  std::shared_ptr<const std::vector<ProfileSensorDefinition>> definitions{};  // what its rows point into

  // The sixteen fields in order; a deep copy the caller may change.
  [[nodiscard]] Json to_dict() const;
};

// A sensor event kept as the parts of its document, which is written only when the history
// is read: in a flight whose values keep moving, most sensor events are dropped by the
// bounds before anybody reads them.
struct ProfileSensorEvent {
  bool first = false;
  std::string sensor{};
  std::optional<std::string> candidate{};
  std::optional<std::string> typed_value{};
  Json normalized_value{};
  bool selected = false;
  std::optional<std::string> rejection_reason{};
  bool stale = false;
  std::string support{};
  std::string confidence{};
  std::string reason{};
  std::string variant{};
  std::shared_ptr<const Json> connector_identity{};  // shared by one packet's events; null writes {}
  std::string observed_at{};

  // The event of a row whose material state changed.
  [[nodiscard]] static ProfileSensorEvent of(bool first, const ProfileCoverageRow& row,
                                             std::shared_ptr<const Json> connector_identity);
  // The document's sixteen keys in order, under the tracker's schema and the row's group.
  [[nodiscard]] Json to_json(std::string_view schema, std::string_view group) const;
  // profile_coverage_event_size of that document, counted from the parts.
  [[nodiscard]] std::int64_t size_bytes(std::string_view schema, std::string_view group) const;
};

// The coverage tracker's history record: a context event's document or a sensor event's
// parts, and the document's size in bytes (sorted keys, ASCII escapes, ", " and ": "),
// counted once when it is stored. Grouped by the sensor group's name; the epoch is in
// seconds since the Unix epoch.
using ProfileCoverageEventPayload = std::variant<Json, ProfileSensorEvent>;
using ProfileCoverageHistory = BoundedEventHistory<ProfileCoverageEventPayload, std::string>;
using ProfileCoverageEvent = ProfileCoverageHistory::Event;

// The size of an event document in its canonical text form.
[[nodiscard]] std::int64_t profile_coverage_event_size(const Json& payload);
// What that text holds besides the values of a document with these keys, each plain ASCII:
// the braces, each key with its quotes and ": ", and the ", " between members. An event
// kept as its parts counts its size as this and its values' sizes (sorting the keys moves
// members, never changes their bytes).
template <std::size_t N>
[[nodiscard]] constexpr std::size_t coverage_event_frame_bytes(const std::array<std::string_view, N>& keys) {
  std::size_t bytes = 2 + 2 * (N - 1);
  for (const std::string_view key : keys) bytes += key.size() + 4;
  return bytes;
}

// The coverage tracker's construction defaults and the group of its context events.
struct ProfileCoverageTrackerLimits {
  double retention_sec = 900.0;
  std::int64_t max_events = 2048;
  std::int64_t max_events_per_group = 512;
  std::int64_t max_bytes = 1048576;
};
inline constexpr std::string_view PROFILE_CONTEXT_TRANSITION_GROUP = "Aircraft Identity";

// What the readings builder is given for one packet, besides the configuration. Pointers are
// read during the call only; a null pointer is an absent argument.
struct ProfileSensorReadingsArguments {
  const Json* payload = nullptr;  // the listener packet; absent or no mapping reads as empty
  const TelemetrySample* sample = nullptr;
  std::optional<std::string> configured_profile = std::string("default");
  std::optional<std::string> detected_profile{};
  std::optional<std::string> effective_profile{};
  std::optional<bool> session_profile_locked{};  // only recorded
  std::optional<double> observed_epoch{};        // wall-clock seconds; unset: now
  const Json* source_observed_epochs = nullptr;  // source name -> epoch; wins over the packet's own
  std::optional<bool> allowed_override{};        // when set, decides alone whether the profile is allowed
  std::optional<std::string> variant{};          // when set, the packet's variant; unset: the detector's
  // The payload's freshness typed, `payload` its body (CoveragePacketArguments::typed_freshness).
  const FieldFreshnessMap* typed_freshness = nullptr;
  bool epochs_from_freshness = false;  // as CoveragePacketArguments::epochs_from_freshness
};

// One packet of a supported aircraft as a coverage snapshot: one reading per definition,
// grouped, counted and named by support. Reads the packet and never changes it. Errors of
// the variant detector or of a reading reach the caller.
[[nodiscard]] ProfileCoverageSnapshot build_profile_sensor_readings(const ProfileCoverageConfig& config,
                                                                    const ProfileSensorReadingsArguments& arguments);

// What a coverage tracker stores and hands its readers: the packet's typed snapshot, the
// generations stamped on it and the keys its member added. Immutable once stored, so readers
// share it and write its document outside the tracker's lock.
struct ProfileCoverageRecordedSnapshot {
  ProfileCoverageSnapshot snapshot{};
  std::optional<std::int64_t> identity_generation{};
  Json profile_generation{};  // as a member gives it (an X-Plane application's, unconverted); null: none
  Json annotations = Json::object();  // top-level keys set over the document, in order

  // "aircraft_detection" with the generations set in it.
  [[nodiscard]] Json aircraft_detection_document() const;
  // The snapshot document: the sixteen keys, the generations stamped on the profile context
  // (both) and on every row (only keys a row lacks), then the annotations; a deep copy.
  [[nodiscard]] Json to_dict() const;
};

// The material state of one sensor's reading: only a change of it writes an event. Values
// compare as the framework compares them (1, 1.0 and true alike).
struct ProfileSensorSignature {
  struct Candidate {
    std::string source;
    bool present = false;
    Json normalized_value;
    std::string rejection_reason;
  };
  Json value;
  std::string support;
  std::string confidence;
  std::optional<std::string> selected_source;
  bool is_stale = false;
  std::vector<Candidate> candidates;  // of the first 24 reported candidates

  [[nodiscard]] static ProfileSensorSignature of(const SensorReading& reading);
  // Becomes the signature of `reading`, reusing the room it holds.
  void assign(const SensorReading& reading);
  [[nodiscard]] bool matches(const SensorReading& reading) const;
};

// Keeps one aircraft's latest coverage snapshot and a bounded history of material changes:
// one event per sensor whose material state changed, and one per change of the profile and
// identity context, cut by age, count per group, count and bytes.
//
// Recording and reading may run on different threads. The snapshot is built outside the lock;
// the history, the signatures and the stored snapshot change only under it. A member derives
// from it, overrides annotate_snapshot_ to add its keys to a new snapshot before it is stored
// (in the same critical section), and calls record_context_transition for its context. A
// member that decides for itself whether a packet may be read overrides adjust_arguments_.
class ProfileSensorCoverageTracker : public SensorCoverageMember {
 public:
  using Clock = std::function<double()>;  // wall-clock seconds since the Unix epoch

  // Limits below their floors (1 s, 1 event, 1 event a group, 4096 bytes) are raised to them.
  explicit ProfileSensorCoverageTracker(ProfileCoverageConfig config, ProfileCoverageTrackerLimits limits = {},
                                        Clock clock = {});
  ~ProfileSensorCoverageTracker() override;
  ProfileSensorCoverageTracker(const ProfileSensorCoverageTracker&) = delete;
  ProfileSensorCoverageTracker& operator=(const ProfileSensorCoverageTracker&) = delete;

  [[nodiscard]] const ProfileCoverageConfig& config() const noexcept { return config_; }
  [[nodiscard]] double retention_sec() const noexcept { return retention_sec_; }
  [[nodiscard]] std::int64_t max_events() const noexcept { return max_events_; }
  [[nodiscard]] std::int64_t max_events_per_group() const noexcept { return max_events_per_group_; }
  [[nodiscard]] std::int64_t max_bytes() const noexcept { return max_bytes_; }

  // Records one packet: nullptr (and the tracker emptied) when none of the three profiles is
  // the configuration's and allowed_override is not true; else the snapshot now stored.
  std::shared_ptr<const ProfileCoverageRecordedSnapshot> record(const CoveragePacketArguments& arguments);

  // SensorCoverageMember: record() as a document (a copy the caller may change), or an empty mapping.
  Json record_packet(const CoveragePacketArguments& arguments) override;
  // Records the packet as record() does, but a packet the listener dates by itself alone (no
  // "_field_freshness" mapping, no source epochs) judges only the readings whose inputs
  // changed, and its snapshot is written when it is read.
  void feed_packet(const CoveragePacketArguments& arguments) override;
  void clear() override;
  // The stored snapshot's document; an empty mapping while none is held.
  [[nodiscard]] Json summary() const override;
  // Every retained event document, earliest appended first.
  [[nodiscard]] Json transitions() const override;
  // "profile", "observation_count", "last_observed_at", "has_snapshot", "material_transition_count".
  [[nodiscard]] Json observation_state() const;
  // The stored snapshot itself; nullptr while none is held.
  [[nodiscard]] std::shared_ptr<const ProfileCoverageRecordedSnapshot> snapshot() const;

  // Records the context (a mapping; null values left out) when it differs from the last
  // recorded one. Unset epoch: the clock's time. Throws std::invalid_argument for a context
  // that is no mapping.
  void record_context_transition(const Json& context, std::optional<double> epoch = std::nullopt,
                                 std::string_view group = PROFILE_CONTEXT_TRANSITION_GROUP);

 protected:
  // What a member's adjusted arguments may point into while one packet is recorded.
  struct PacketScratch {
    Json payload;
    std::shared_ptr<const TelemetrySample> sample;
  };
  // A member's own decisions for one packet (its override, its generations, a guarded copy of
  // the packet kept in `scratch`), made on a copy of the caller's arguments before the profile
  // gate; false refuses the packet as the gate does. Runs outside the lock.
  [[nodiscard]] virtual bool adjust_arguments_(CoveragePacketArguments& arguments, PacketScratch& scratch) const;
  // A member's keys for a snapshot about to be stored, added to `recorded.annotations`. Runs
  // under lock_, after the packet's events were written.
  virtual void annotate_snapshot_(ProfileCoverageRecordedSnapshot& recorded, const CoveragePacketArguments& arguments);

  using ContextSignature = std::vector<std::pair<std::string, Json>>;  // sorted by key

  // Records a fed packet as feed_packet does, except that a packet the listener dates (its
  // freshness typed or a "_field_freshness" mapping, or source epochs) keeps each reading's
  // time-free part while what it reads stays exactly the same and judges only the age part
  // anew; its snapshot is written when it is read. False: the packet was refused.
  bool feed_keeping_readings_(const CoveragePacketArguments& arguments);

  // True when one of the packet's three profiles, trimmed and lower-cased, is the
  // configuration's, or allowed_override is exactly true: the packet is recorded.
  [[nodiscard]] bool admits_(const CoveragePacketArguments& arguments) const;

  void clear_locked_();  // lock_ held

  mutable std::recursive_mutex lock_;  // guards every field below
  ProfileCoverageHistory events_;
  std::vector<std::optional<ProfileSensorSignature>> last_signature_;  // by definition; empty: none yet
  std::optional<ContextSignature> context_signature_;
  // The context last compared with context_signature_ as given: a member hands the same one
  // packet after packet, and one exactly the same (kinds, texts, float bits) signs the same.
  std::optional<Json> context_compared_;
  mutable std::shared_ptr<const ProfileCoverageRecordedSnapshot> snapshot_;  // written on read after a fed packet
  std::int64_t observation_count_ = 0;
  std::optional<double> last_observed_epoch_;

 private:
  // What one definition's reading was last judged on while packets were dated by the
  // listener alone: then a reading is a function of its candidates' values, its sample
  // attribute, the gate and the variant, and only its "observed_at" is the packet's.
  struct HeldCandidate {
    bool present = false;
    Json value;
  };
  // One changed reading as a fed packet judged it, before it is held.
  struct HeldSensor {
    std::vector<HeldCandidate> candidates;  // in candidate order
    Json sample_value;                      // null: no sample, or no such attribute
    ProfileCoverageRow row;                 // judged on these, dated by the packet that brought them
  };
  // What each packet compares is held apart from the rows and flat, so that the compares of
  // a packet where little changed fetch a few lines, not a row's and a heap block's a
  // definition.
  struct HeldReadings {
    bool allowed = false;
    std::string variant;
    std::vector<HeldCandidate> candidates;  // every definition's, at its candidate_offsets_
    std::vector<Json> sample_values;        // by definition, as HeldSensor's
    std::vector<ProfileCoverageRow> rows;   // by definition
  };
  // The readings of the fed packets the listener dates, since the last packet recorded
  // otherwise or the last clearing (feed_keeping_readings_).
  struct KeptSensor;
  struct KeptReadings;
  std::vector<std::size_t> watched_order_;           // snapshot order, less what reads no input
  std::vector<const Json*> candidate_scratch_;        // one definition's candidates in a fed packet
  // A fed packet's changed readings, judged here before any is stored, then swapped with the
  // held ones, whose room the next packet's take: a packet allocates no readings' storage.
  std::vector<std::size_t> changed_;
  std::vector<HeldSensor> changed_sensors_;  // the first changed_.size() are this packet's
  // The room a changed reading's row is judged in (lock_ held).
  std::unique_ptr<profile_sensor_coverage::SensorRowScratch> row_scratch_;
  // Where each definition's candidates stand in the packets of one key layout.
  std::vector<std::size_t> candidate_offsets_;  // by definition, into the places; last, their count
  CaselessLayoutPlaces candidate_places_;       // every definition's candidates, in that order
  // The kept packets' index, carried from packet to packet of one key layout: the Tk thread
  // that feeds them has no listener's shared index, and building one costs more than all the
  // lookups it answers (lock_ held).
  CaselessLayoutCache kept_layouts_{CaselessFold::casefold, CaselessWins::first, 2};
  // Where each candidate's listener entry stands in the kept packets' typed maps of one key
  // layout (ListenerFreshness::npos: none there), in candidate_places_' order (lock_ held).
  std::vector<std::size_t> entry_places_;
  std::pair<std::uint64_t, std::size_t> entry_places_layout_{};
  SampleKeyMemo sample_keys_;  // of the kept packets' maps
  // The j-th of every definition's candidates, in that order.
  [[nodiscard]] const std::string& candidate_name_(std::size_t j) const;
  // One definition's candidates in a fed packet (what lookup gives each), written over
  // candidate_scratch_: from their places when `placed`, else looked up in `index`.
  const std::vector<const Json*>& candidate_raws_(std::size_t definition, const Json& payload,
                                                  const CaselessIndex& index, bool placed);
  // entry_places_ for `freshness`'s key layout, placed when the layout is new; nullptr for a
  // map of none (a JSON one, or a typed one no index follows).
  [[nodiscard]] const std::size_t* entry_places_for_(const ListenerFreshness& freshness);

  [[nodiscard]] double now_() const;
  [[nodiscard]] std::shared_ptr<const ProfileCoverageRecordedSnapshot> record_admitted_(
      const CoveragePacketArguments& arguments);
  // A fed packet: held (dated by the packet alone) unless `keep`, kept (dated by the listener) when
  // `keep`, else recorded whole. False: the packet was refused.
  bool feed_(const CoveragePacketArguments& arguments, bool keep);
  void feed_held_(const CoveragePacketArguments& arguments);
  void feed_kept_(const CoveragePacketArguments& arguments);
  // A fed packet's snapshot without its rows, which are written from the held or kept readings when read.
  [[nodiscard]] std::shared_ptr<ProfileCoverageRecordedSnapshot> rowless_snapshot_(
      const CoveragePacketArguments& arguments, const ProfileSensorReadingsArguments& readings,
      const profile_sensor_coverage::PacketReadingContext& context, const Json& payload) const;
  // Stores a fed packet's rowless snapshot, to be written when read (lock_ held); returns the
  // snapshot it replaces, to be let go after the lock.
  [[nodiscard]] std::shared_ptr<const ProfileCoverageRecordedSnapshot> hold_pending_(
      std::shared_ptr<ProfileCoverageRecordedSnapshot> recorded, const CoveragePacketArguments& arguments, double epoch);
  // One definition's kept reading brought up to this packet (lock_ held).
  void keep_reading_(std::size_t definition, const profile_sensor_coverage::ReadingInputs& inputs, bool placed,
                     const std::size_t* entry_places, const std::shared_ptr<const Json>& connector_identity,
                     double epoch);
  // The row of a definition's kept reading, with its freshness block only `with_freshness`
  // (an event reads none).
  [[nodiscard]] ProfileCoverageRow kept_row_(std::size_t definition, bool with_freshness) const;
  // Writes the row's event when its material state changed (lock_ held).
  void note_row_(std::size_t definition, const ProfileCoverageRow& row,
                 const std::shared_ptr<const Json>& connector_identity, double epoch);
  // The stored snapshot, written first from the held readings when a fed packet left it unwritten.
  [[nodiscard]] std::shared_ptr<const ProfileCoverageRecordedSnapshot> stored_snapshot_() const;  // lock_ held
  // The packet's connector identity for its events, kept for the block it was read from (a
  // connector sends the same block in every packet), so that one packet after another shares
  // it (lock_ held).
  [[nodiscard]] std::shared_ptr<const Json> connector_identity_locked_(const Json* payload);

  const ProfileCoverageConfig config_;
  const double retention_sec_;
  const std::int64_t max_events_;
  const std::int64_t max_events_per_group_;
  const std::int64_t max_bytes_;
  const Clock clock_;
  // Definition positions in the order the snapshot lists them (group by group), the order
  // events are written in; and each definition's sample field, when it names one.
  const std::vector<std::size_t> snapshot_order_;
  const std::vector<std::optional<TelemetryField>> sample_fields_;

  // Guarded by lock_: the readings of the fed packets since the last one recorded whole or
  // the last clearing, and the last fed packet's snapshot without its rows (set while
  // snapshot_ waits to be written from them).
  std::optional<HeldReadings> held_;
  std::unique_ptr<KeptReadings> kept_;
  mutable std::shared_ptr<ProfileCoverageRecordedSnapshot> pending_;
  // Guarded by lock_: the identity written from the connector block last read.
  KeptForJson<std::shared_ptr<const Json>, 1> identity_;
};

}  // namespace flyvane_v2::core
