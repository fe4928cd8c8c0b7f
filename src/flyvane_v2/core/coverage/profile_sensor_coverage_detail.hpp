// The coverage framework's own value rules and per-sensor reading step, open to its tests
// and to the readings builder. The Fenix module keeps rules of its own under the same
// short names: this module folds keys with Unicode case folding and keeps reals unrounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/listener_freshness.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::core::profile_sensor_coverage {

inline constexpr std::size_t CONNECTOR_VERSION_CHARS = 64;
inline constexpr std::size_t MAX_REPORTED_CANDIDATES = 24;

// Set: a true boolean, a non-zero number, a non-empty text, list or mapping.
[[nodiscard]] bool is_set(const Json& value) noexcept;
[[nodiscard]] inline bool is_set(const Json* value) noexcept { return value != nullptr && is_set(*value); }

// Equal as the framework compares values: the same text; numbers of the same value (a
// boolean is 1 or 0, so 1, 1.0 and true are equal); null and null; lists and mappings
// element by element. A text never equals a number.
[[nodiscard]] bool values_equal(const Json& a, const Json& b) noexcept;

// The payload's value under `name`: the exact key first (null included), else the first
// key in payload order equal to it under Unicode full case folding. nullptr when not
// present. No dotted paths, no "sample." meaning. Points into `payload`.
[[nodiscard]] const Json* lookup(const Json& payload, std::string_view name);
// The same answer through a case-folded index of the payload, built once per packet.
[[nodiscard]] const Json* lookup(const CaselessIndex& index, std::string_view name);

// A finite double: numbers, booleans as 1/0, decimal text; else unset.
[[nodiscard]] std::optional<double> number(const Json& value) noexcept;
[[nodiscard]] inline std::optional<double> number(const Json* value) noexcept {
  return value == nullptr ? std::nullopt : number(*value);
}

struct Normalized {
  Json value;  // null when not ok
  bool ok = false;
  // "ok", "missing", "invalid_selector", "invalid_bool", "invalid_number", "invalid_integer", "invalid_type"
  std::string_view reason;
};

// A raw value by the definition's decoder table, else its value kind; nullptr or null is "missing".
[[nodiscard]] Normalized normalize(const Json* value, const ProfileSensorDefinition& definition);

struct Validity {
  bool ok = false;
  std::string_view reason;  // "ok", "missing", "invalid_value", "invalid_number", "out_of_range"
};

// A normalised value against the definition's allowed values and inclusive bounds.
[[nodiscard]] Validity valid(const Json& value, const ProfileSensorDefinition& definition);

// "none", "derived", `profile` (an exact source), "generic" or "diagnostic".
[[nodiscard]] std::string source_kind(std::optional<std::string_view> source, const ProfileSensorDefinition& definition,
                                      std::string_view profile);

struct ConnectorHealth {
  std::optional<std::string> version;  // trimmed, at most 64 characters
  std::string_view health;             // "healthy", "identity_present_version_unknown", "unknown"
};

// The connector version of the payload's "connector_identity" and its health label.
[[nodiscard]] ConnectorHealth connector(const Json& payload);

// The "_field_freshness" entry of a source (one leading "sample." removed, exact key);
// nullptr when there is none or it is no mapping. Points into `payload`.
[[nodiscard]] const Json* listener_freshness_entry(const Json& payload, std::string_view source) noexcept;
// The same read from a packet's freshness view; none when there is none or it is no mapping.
[[nodiscard]] FreshnessEntryView listener_freshness_entry_of(const ListenerFreshness& freshness, std::string_view source);
// Where that entry stands in a typed map; ListenerFreshness::npos when it is not there.
[[nodiscard]] std::size_t listener_freshness_place(const ListenerFreshness& freshness, std::string_view source);
// listener_freshness_entry_of through a place listener_freshness_place gave under the map's
// key layout, which the map still has: npos is none.
[[nodiscard]] FreshnessEntryView listener_freshness_entry_at(const ListenerFreshness& freshness, std::size_t place,
                                                             std::string_view source);

// Source name -> wall-clock epoch of its last observation, from "_field_freshness": each
// field under its own key and under "sample." + key. Entries that are no mapping, and
// epochs that are no finite number, are left out.
[[nodiscard]] Json source_observed_epochs_from_payload(const Json& payload);
[[nodiscard]] Json source_observed_epochs_of(const ListenerFreshness& freshness);

// What the listener freshness block reads of a reading (or of its row).
struct FreshnessVerdict {
  std::string selected_source;  // empty when none
  bool conflicted = false;
  bool stale = false;
  bool valid = false;
  Json age_ms;  // null when none
  Json reason;  // null when none
};
[[nodiscard]] FreshnessVerdict freshness_verdict(const SensorReading& reading);
[[nodiscard]] FreshnessVerdict freshness_verdict(const Json& row);

// The listener freshness block of a reading: the selected source's entry, else for a
// derived source its stalest exact component's, else the sample attribute's.
[[nodiscard]] ListenerFreshnessBlock listener_freshness_diagnostics(const FreshnessVerdict& verdict,
                                                                    const Json& payload,
                                                                    const ProfileSensorDefinition& definition);
[[nodiscard]] ListenerFreshnessBlock listener_freshness_diagnostics_of(const FreshnessVerdict& verdict,
                                                                    const ListenerFreshness& freshness,
                                                                    const ProfileSensorDefinition& definition);
// The same written over `block`, a text member into the room of the text it held.
void write_listener_freshness_diagnostics(const FreshnessVerdict& verdict, const ListenerFreshness& freshness,
                                          const ProfileSensorDefinition& definition, ListenerFreshnessBlock& block);
// The same block appended to a reading row (its twenty keys already written).
void attach_listener_freshness_diagnostics(Json& row, const Json& payload, const ProfileSensorDefinition& definition);

// Wall-clock epoch seconds as UTC text: "1970-01-02T00:00:00.500000Z", the fraction only
// when not zero. An epoch that is not finite or beyond the clock's years throws std::out_of_range.
[[nodiscard]] std::string utc_iso(double epoch);

// What one sensor's reading is judged on, besides its configuration and definition.
struct ReadingInputs {
  const Json* payload = nullptr;         // the packet's payload copy; nullptr or no mapping: empty
  const CaselessIndex* index = nullptr;  // a case-folded, first-wins index of `payload`; nullptr: scanned
  const TelemetrySample* sample = nullptr;
  bool allowed = false;                          // the configuration's profile is the one in use
  std::string_view variant;                      // the configuration's detector's answer for this packet
  double epoch = 0.0;                            // wall-clock seconds of the evaluation
  const Json* source_observed_epochs = nullptr;  // source name -> epoch seconds; nullptr: none
  const std::string* epoch_utc = nullptr;        // utc_iso(epoch) when the caller wrote it once; nullptr: written here
  // The payload's "_field_freshness"; nullptr: read from `payload`.
  const ListenerFreshness* freshness = nullptr;
  // Each source's epoch read from `freshness` (listener_observed_epoch), in place of
  // `source_observed_epochs`.
  bool epochs_from_freshness = false;
};

// One candidate as a packet shows it: its raw value (nullptr: absent) and its listener
// entry (none: no entry, or one that is no mapping). Valid for that packet only.
struct CandidateView {
  const Json* raw = nullptr;
  FreshnessEntryView entry{};
};

// The candidates of `definition` in `inputs`, in candidate order (written over `out`).
void view_candidates(const ProfileSensorDefinition& definition, const ReadingInputs& inputs,
                     std::vector<CandidateView>& out);
// The same with the raw values found already (`raws`, one per candidate: what the lookup
// gives), and the listener entries found through `entry_places` (one per candidate, as
// listener_freshness_place gave them under the map's key layout) or, without them, looked up.
void view_candidates(const ProfileSensorDefinition& definition, const ReadingInputs& inputs,
                     const std::vector<const Json*>& raws, const std::size_t* entry_places,
                     std::vector<CandidateView>& out);

// The part of a reading that no clock reaches: every candidate observed, normalised, range-checked
// and judged by its entry's flags, the source chosen and graded. A function of the candidates'
// values and their entries' flags and reasons, the sample (where no candidate serves), the gate and
// the variant; never of the time, an entry's age or its observation time.
struct TimeFreeReading {
  struct Valid {
    std::size_t place = 0;  // in the definition's candidates
    Json value;
  };
  std::vector<RawCandidateObservation> raw_rows;  // unmarked, without their sources
  std::vector<Valid> valid_candidates;
  std::vector<std::size_t> with_entry;  // places of the candidates that have an entry
  bool partial_exact = false;
  std::optional<std::string> selected_source;
  std::optional<std::size_t> selected_place;  // when the selected source is a candidate
  Json value;
  std::string kind = "none";
  std::string support;
  std::string confidence;
  std::string reason;
};

// What a candidate shows its time-free part: whether it is there, its value exactly, and
// whether its entry is there and declared not fresh, with the reason that writes then.
struct TimeFreeCandidateKey {
  enum class Entry : std::uint8_t { none, listed, not_fresh };
  bool present = false;
  Json value;  // null when absent
  Entry entry = Entry::none;
  std::string not_fresh_reason;  // with Entry::not_fresh

  [[nodiscard]] bool matches(const CandidateView& view) const;
  void assign(const CandidateView& view);
};

[[nodiscard]] TimeFreeReading time_free_reading(const ProfileCoverageConfig& config,
                                                const ProfileSensorDefinition& definition, const ReadingInputs& inputs,
                                                const std::vector<CandidateView>& candidates);
// The same written over `out`, into the room of its lists and texts.
void time_free_reading_into(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition,
                            const ReadingInputs& inputs, const std::vector<CandidateView>& candidates,
                            TimeFreeReading& out);

// The part of a reading judged on each packet's clock and entries: the selected source's
// entry, a not-fresh substitute when nothing is selected, its age and staleness, and the
// observation time the reading writes.
struct AgeVerdict {
  std::optional<std::size_t> substitute{};  // the place of a not-fresh candidate standing in
  std::optional<std::int64_t> age_ms{};
  bool stale = false;
  std::string stale_reason{};  // when stale
  std::string observed_at{};
  Json observed_member{};  // room a typed entry's observation time is read into
};

// Judges `reading`'s age part on this packet, written over `out` (whose room it reuses).
void judge_age(const ProfileSensorDefinition& definition, const ReadingInputs& inputs, const TimeFreeReading& reading,
               const std::vector<CandidateView>& candidates, AgeVerdict& out);

// The reading of the two parts, without the definition's texts.
[[nodiscard]] SensorReading compose_reading(const ProfileCoverageConfig& config,
                                            const ProfileSensorDefinition& definition, bool allowed,
                                            TimeFreeReading reading, const AgeVerdict& age);
// The same written over `out`, into the room of its texts and candidate rows.
void compose_reading_into(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition, bool allowed,
                          const TimeFreeReading& reading, const AgeVerdict& age, SensorReading& out);
// What the listener freshness block reads of the reading of the two parts, written over `out`.
void write_freshness_verdict(const ProfileSensorDefinition& definition, const TimeFreeReading& reading,
                             const AgeVerdict& age, FreshnessVerdict& out);

// One definition's reading from one packet: every candidate observed, normalised,
// range-checked and judged by the listener's freshness; the source chosen (candidate
// order decides), graded, checked for a conflict, aged; at most 24 candidates reported.
// Throws UnknownFreshnessClassError for a definition outside the four classes.
[[nodiscard]] SensorReading reading(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition,
                                    const ReadingInputs& inputs);
// The same reading without the definition's texts, as a snapshot row holds it.
[[nodiscard]] SensorReading reading_without_texts(const ProfileCoverageConfig& config,
                                                  const ProfileSensorDefinition& definition, const ReadingInputs& inputs);
// Writes the definition's texts into a reading judged without them.
void put_definition_texts(SensorReading& reading, const ProfileSensorDefinition& definition);

// One packet as every reading of it sees it: the builder's profile texts, the gate, the
// configuration's variant, and the epoch with its UTC text (written once for the packet).
struct PacketReadingContext {
  std::string configured;
  std::string detected;  // empty when none was given
  std::string effective;
  bool allowed = false;
  std::string variant;
  double epoch = 0.0;
  std::string epoch_utc;

  // The inputs of this packet's readings; they point into the arguments and this context.
  [[nodiscard]] ReadingInputs inputs(const Json& payload, const CaselessIndex& index, const TelemetrySample* sample,
                                     const Json* source_observed_epochs, const ListenerFreshness* freshness = nullptr,
                                     bool epochs_from_freshness = false) const {
    return ReadingInputs{.payload = &payload,
                         .index = &index,
                         .sample = sample,
                         .allowed = allowed,
                         .variant = variant,
                         .epoch = epoch,
                         .source_observed_epochs = source_observed_epochs,
                         .epoch_utc = &epoch_utc,
                         .freshness = freshness,
                         .epochs_from_freshness = epochs_from_freshness};
  }
};

// The context of one packet (`payload` a mapping). Errors of the variant detector, and an
// epoch utc_iso refuses, reach the caller.
[[nodiscard]] PacketReadingContext packet_reading_context(const ProfileCoverageConfig& config,
                                                          const ProfileSensorReadingsArguments& arguments,
                                                          const Json& payload);
// One packet made ready for its readings: its context, freshness view, source epochs and
// key index, and the inputs every reading of it shares, which point into these. `memo`, when
// given, answers the "sample." question of the map's key layout.
struct PacketReadings {
  PacketReadings(const ProfileCoverageConfig& config, const ProfileSensorReadingsArguments& arguments,
                 const Json& payload, SampleKeyMemo* memo = nullptr);
  PacketReadings(const PacketReadings&) = delete;
  PacketReadings& operator=(const PacketReadings&) = delete;

  PacketReadingContext context;
  ListenerFreshness freshness;
  Json merged_epochs;
  CaselessIndex index;
  ReadingInputs inputs;
};

// The snapshot's fields that come from the packet alone: all but the groups, the counters
// and the three name lists.
void fill_snapshot_header(ProfileCoverageSnapshot& snapshot, const ProfileCoverageConfig& config,
                          const ProfileSensorReadingsArguments& arguments, const PacketReadingContext& context,
                          const Json& payload);
// One definition's row: its reading, its listener freshness block and the packet's variant.
[[nodiscard]] ProfileCoverageRow sensor_row(const ProfileCoverageConfig& config,
                                            const ProfileSensorDefinition& definition, const ReadingInputs& inputs);
// What refill_sensor_row keeps from row to row: the room its steps write into.
struct SensorRowScratch {
  std::vector<CandidateView> views;
  TimeFreeReading reading;
  AgeVerdict age;
  FreshnessVerdict verdict;
};
// sensor_row's row written over `row`, into the room of its texts, candidate rows and
// freshness block: a listener that judges a changed reading on every packet allocates
// nothing for the rows whose shape repeats. `inputs.freshness` must be set; `raws` are the
// candidates' raw values as view_candidates takes them.
void refill_sensor_row(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition,
                       const ReadingInputs& inputs, const std::vector<const Json*>& raws, SensorRowScratch& scratch,
                       ProfileCoverageRow& row);
// The groups in order of their first definition, each with room for all of its rows so that
// no row moves while the snapshot is filled; returns each definition's group position.
[[nodiscard]] std::vector<std::size_t> lay_out_groups(std::vector<ProfileCoverageGroup>& groups,
                                                      const std::vector<ProfileSensorDefinition>& definitions);
// Appends a definition's row to its group and counts it in the summary and the name lists.
void place_row(ProfileCoverageSnapshot& snapshot, std::size_t group_position, const ProfileSensorDefinition& definition,
               ProfileCoverageRow row);

}  // namespace flyvane_v2::core::profile_sensor_coverage
