// Bounded, diagnostic-only landing evidence: compact sensor rows projected from samples,
// the recorder that rolls them before contact and captures each landing attempt from first
// ground contact with its detector events, and the self-describing window document that
// leaves the client in the flight evidence. It decides nothing about the flight.
//
// Rows are JSON mappings (field name to value, absent fields left out), or the typed inputs
// a listener's row is written from; a row is never changed once handed over: the recorder
// keeps deep copies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"
// The recorder holds rows and events by value.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/rate_feed.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;
class FieldFreshnessMap;

inline constexpr std::string_view LANDING_EVIDENCE_SCHEMA = "flyvane_v2.landing_evidence_window.v1";
inline constexpr std::int64_t LANDING_EVIDENCE_SCHEMA_VERSION = 1;
inline constexpr std::string_view LANDING_EVIDENCE_SAMPLE_ENCODING = "ordered_fields_v1";

inline constexpr std::size_t PRE_CONTACT_SAMPLE_COUNT = 64;
inline constexpr std::size_t MAX_HIGH_RATE_SAMPLES = 256;
inline constexpr std::size_t PRESERVED_CONTACT_SAMPLES = 96;
inline constexpr std::size_t MAX_TRANSITION_EVENTS = 32;
inline constexpr std::size_t MAX_PREVIOUS_ATTEMPT_SUMMARIES = 4;
inline constexpr std::size_t MAX_SERIALIZED_BYTES = 65536;

// The position of a value in an encoded row is its field's position here.
inline constexpr std::array<std::string_view, 34> SAMPLE_FIELDS = {
    "evidence_sequence",
    "source_sequence",
    "relative_ms",
    "observed_at_utc",
    "source_sim_time",
    "raw_onground_any",
    "normalized_on_ground",
    "raw_gear_wow_index_values",
    "normalized_gear_wow_index_values",
    "raw_gear_wow_fresh",
    "normalized_wow",
    "on_ground_source",
    "on_ground_fresh",
    "selected_ground_state",
    "selected_ground_source",
    "radio_alt_ft",
    "alt_agl_ft",
    "vs_fpm",
    "gs_kts",
    "ias_kts",
    "vertical_g",
    "vertical_g_source",
    "vertical_g_source_mode",
    "vertical_g_fresh",
    "vertical_g_source_generation",
    "data_g_candidate",
    "data_g_candidate_reason",
    "data_g_candidate_suppressed_by",
    "source_mode",
    "source_generation",
    "aircraft_identity_generation",
    "profile_generation",
    "continuity_status",
    "continuity_break_reason",
};
inline constexpr std::array<std::string_view, 3> RAW_GEAR_WOW_SOURCES = {
    "sim/flightmodel2/gear/on_ground[0]", "sim/flightmodel2/gear/on_ground[1]", "sim/flightmodel2/gear/on_ground[2]"};
inline constexpr std::string_view RAW_GEAR_WOW_CURRENTNESS = "fresh_current_generation_rref_cache_not_packet_current";

// One row from one sample, its raw listener payload (a mapping, or nullptr) and the
// listener's source mode. Reads at most four payload entries and six freshness entries and
// keeps neither. Touches no shared state: the X-Plane listener runs it on its receive thread.
// `field_freshness`, when given, is read instead of the sample's map: a mapping holding at
// least the entries of LANDING_PROJECTION_FRESHNESS_KEYS that the sample's map holds, each
// with at least its members among LANDING_PROJECTION_FRESHNESS_MEMBERS.
[[nodiscard]] Json compact_landing_sensor_projection(const TelemetrySample& sample, const Json* raw_payload = nullptr,
                                                     std::optional<std::string_view> source_mode = std::nullopt,
                                                     const Json* field_freshness = nullptr);

// What that row is made of, read at the sample and written as the row later: the X-Plane
// listener keeps these for every datagram, and the window reads its rows twice a second. The
// values are read as the projection reads them; the texts are kept as read, and redacted
// and bounded only when the row is written.
struct LandingRowInputs {
  // A text member of a freshness entry: absent, a text, or another value as it was held.
  using HeldText = std::variant<std::monostate, std::string, Json>;

  std::optional<std::int64_t> source_sequence;
  std::optional<std::string> observed_at_utc;
  std::optional<double> source_sim_time;
  std::optional<double> raw_onground_any;
  std::optional<bool> normalized_on_ground;
  std::array<std::optional<double>, 3> raw_gear_wow_values;
  std::array<std::optional<bool>, 3> normalized_gear_wow_values;
  std::array<std::optional<bool>, 3> raw_gear_wow_fresh;
  std::optional<bool> normalized_wow;
  HeldText on_ground_source;
  std::optional<Json> on_ground_fresh;
  std::optional<double> radio_alt_ft;
  std::optional<double> alt_agl_ft;
  std::optional<double> vs_fpm;
  std::optional<double> gs_kts;
  std::optional<double> ias_kts;
  std::optional<double> vertical_g;
  HeldText vertical_g_source;
  HeldText vertical_g_source_mode;
  std::optional<Json> vertical_g_fresh;
  std::optional<std::int64_t> vertical_g_source_generation;
  std::optional<double> data_g_candidate;
  HeldText data_g_candidate_reason;
  HeldText data_g_candidate_suppressed_by;
  std::optional<std::string> source_mode;
  std::optional<std::int64_t> source_generation;
  std::optional<std::int64_t> aircraft_identity_generation;
  std::optional<std::int64_t> profile_generation;
  std::optional<double> received_monotonic;
  std::optional<double> source_clock_sim_time;
};
// The inputs of compact_landing_sensor_projection(sample, raw_payload, source_mode,
// field_freshness), and the row they make: landing_row(landing_row_inputs(...)) is that row.
[[nodiscard]] LandingRowInputs landing_row_inputs(const TelemetrySample& sample, const Json* raw_payload = nullptr,
                                                  std::optional<std::string_view> source_mode = std::nullopt,
                                                  const Json* field_freshness = nullptr);
// The same read from a typed map (the X-Plane listener's), its record entries as they stand:
// the inputs that map's JSON, given as `field_freshness`, gives.
[[nodiscard]] LandingRowInputs landing_row_inputs(const TelemetrySample& sample, const Json* raw_payload,
                                                  std::optional<std::string_view> source_mode,
                                                  const FieldFreshnessMap& field_freshness);
// The same written over `in`, every member set: inputs built in the slot that holds them.
void fill_landing_row_inputs(LandingRowInputs& in, const TelemetrySample& sample, const Json* raw_payload,
                             std::optional<std::string_view> source_mode, const FieldFreshnessMap& field_freshness);
[[nodiscard]] Json landing_row(const LandingRowInputs& inputs);
// The freshness entries the projection reads.
inline constexpr std::array<std::string_view, 6> LANDING_PROJECTION_FRESHNESS_KEYS = {
    "vertical_g", "xplane_data_group_4_normal_g_candidate", "on_ground",
    RAW_GEAR_WOW_SOURCES[0], RAW_GEAR_WOW_SOURCES[1], RAW_GEAR_WOW_SOURCES[2]};
// The members of those entries it reads.
inline constexpr std::array<std::string_view, 7> LANDING_PROJECTION_FRESHNESS_MEMBERS = {
    "source", "source_mode", "fresh", "source_generation", "raw_value", "reason", "suppressed_by"};

// A listener's landing row on its way to the recorder: the inputs it is written from (the
// X-Plane listener's own rows), or a row written already (a mapping, numbered by its own
// "evidence_sequence"). `sequence` is the listener's number of the row. The row's JSON is
// written only where it is read as JSON: the window document, diagnostics, tests.
struct LandingSensorRow {
  std::int64_t sequence = 0;
  std::variant<Json, LandingRowInputs> row;
};
using LandingSensorRows = std::vector<LandingSensorRow>;
// The row as the listener would hand it out as JSON: a written row as it is, inputs written
// by landing_row with `sequence` as "evidence_sequence" after the rest.
[[nodiscard]] Json landing_sensor_row_json(const LandingSensorRow& row);
// A JSON array of those.
[[nodiscard]] Json landing_sensor_rows_json(std::span<const LandingSensorRow> rows);
// Written rows (a JSON array; anything else is no row) carried as they are, each numbered
// as the recorder numbers it: "evidence_sequence", else "source_sequence", else 0.
[[nodiscard]] LandingSensorRows landing_sensor_rows_of(const Json& rows);

// The rate feed entries of listener rows, in their order: the contact, the bounce and the
// flare the touchdown tracking reads between two polls. A row without a source sequence or a
// finite source time is left out. A row of inputs gives the values its written row would.
[[nodiscard]] std::vector<RateFeedEntry> rate_feed_of_landing_rows(std::span<const LandingSensorRow> rows);

// One mapping per encoded row of a window document (or the document read back), keyed by
// the document's own "sample_fields"; an empty list without both lists.
[[nodiscard]] Json decode_landing_evidence_samples(const Json& snapshot);

// Context texts for configure_context; each is stored only when given and not blank.
struct LandingEvidenceContext {
  std::optional<std::string_view> session_id{};
  std::optional<std::string_view> flight_id{};
  std::optional<std::string_view> source_simulator{};
  std::optional<std::string_view> aircraft_profile{};
  std::optional<std::string_view> aircraft_icao{};
};

// The optional arguments of record_transition.
struct LandingTransitionDetails {
  std::optional<std::string_view> reason{};
  std::optional<std::int64_t> airborne_dwell_ms{};
  std::optional<std::int64_t> bounce_count{};
  std::optional<bool> ground_state{};
  std::optional<std::string_view> ground_source{};
};

// One recorder per session runtime; every call comes from the Tk thread (no lock). No
// operation raises on bad input: unconvertible values become absent, texts are redacted and
// cut, and every limit is held by dropping and counting.
class LandingEvidenceRecorder {
 public:
  explicit LandingEvidenceRecorder(iso_time::WallClock clock = {});

  [[nodiscard]] bool active() const { return capture_status_ == "capturing"; }
  void reset();
  void configure_context(const LandingEvidenceContext& context);
  // Normalises and stores rows, keeping the row-sequence accounting. `source_run` names the
  // run of the listener that numbered the rows: when it changes (a listener restarted inside
  // the session numbers from 1 again) a new numbering epoch starts, no gap is counted, and
  // the document counts the boundary. The X-Plane ring numbers rows process-wide, so its
  // rows keep one run. Without `source_run` there is no boundary.
  void ingest(std::span<const Json> rows, std::optional<std::string_view> source_run = std::nullopt);
  // The same, taking the rows: each is normalised in place and kept, not copied (the rows
  // are left moved from).
  void ingest_taken(std::span<Json> rows, std::optional<std::string_view> source_run = std::nullopt);
  // The same, taking a listener's rows (left moved from): a written row is normalised in
  // place, a row of inputs is kept as it is and written, normalised, only when it is read.
  // The rows the two make are the same, member by member.
  void ingest_listener_rows(std::span<LandingSensorRow> rows, std::optional<std::string_view> source_run = std::nullopt);
  void arm_from_confirmed_airborne();
  void begin_attempt(const TelemetrySample& sample, std::string_view event_type = "first_contact_candidate");
  void annotate_selected_ground(const TelemetrySample& sample, std::optional<bool> selected_ground_state,
                                std::string_view selected_ground_source, std::optional<std::string_view> continuity_status,
                                std::optional<std::string_view> continuity_reason);
  void record_transition(std::string_view event_type, const TelemetrySample& sample,
                         const LandingTransitionDetails& details = {});
  void archive_attempt(std::string_view reason);
  // Keeps the error's kind name, never its message (which may hold anything).
  void fail_partial(const Error& error);
  [[nodiscard]] Json finalize(std::string_view reason);
  // The window document, held to MAX_SERIALIZED_BYTES as far as thinning rows allows; a
  // document that cannot be brought under it is returned oversized with its true size.
  // Thinning marks the recorder truncated; the document's dropped count adds the rows its
  // own thinning removed to the recorder's count, so repeated snapshots never add them twice.
  [[nodiscard]] Json snapshot();

  // The kept rows, written.
  [[nodiscard]] std::vector<Json> pre_contact_samples() const;
  [[nodiscard]] std::vector<Json> samples() const;
  [[nodiscard]] const std::vector<Json>& transitions() const { return transitions_; }
  [[nodiscard]] const std::deque<Json>& previous_attempt_summaries() const { return previous_attempt_summaries_; }
  [[nodiscard]] const std::string& capture_status() const { return capture_status_; }
  [[nodiscard]] bool armed() const { return armed_; }
  [[nodiscard]] std::int64_t attempt_sequence() const { return attempt_sequence_; }
  [[nodiscard]] const std::optional<double>& first_contact_monotonic() const { return first_contact_monotonic_; }
  [[nodiscard]] std::int64_t dropped_sample_count() const { return dropped_sample_count_; }
  [[nodiscard]] bool truncated() const { return truncated_; }
  [[nodiscard]] std::int64_t last_source_sequence() const { return last_source_sequence_; }
  [[nodiscard]] std::int64_t source_boundary_count() const { return source_boundary_count_; }
  [[nodiscard]] const std::optional<std::string>& failure_reason() const { return failure_reason_; }
  [[nodiscard]] const std::optional<std::string>& session_id() const { return session_id_; }
  [[nodiscard]] const std::optional<std::string>& flight_id() const { return flight_id_; }

 private:
  template <class Rows, class Normalize>
  void ingest_rows(Rows rows, std::optional<std::string_view> source_run, Normalize normalize);
  void append_capture_sample(LandingSensorRow row);
  void append_capture_samples(std::vector<LandingSensorRow>& rows);
  void clear_attempt();
  // The finished status, time and reason of an active capture (finalize's state change).
  void finish_capture(std::string_view reason);
  // The fitted window document; without rows it is the same document with its samples,
  // transitions and summaries left empty and without its stated size (all an archived
  // attempt's summary reads).
  [[nodiscard]] Json window_document(bool with_rows);
  [[nodiscard]] std::string utc_now() const;

  iso_time::WallClock clock_;
  // Kept rows: a written one normalised (sequence unused), or a listener's inputs, normalised
  // when written (landing_evidence_detail::written_row).
  std::deque<LandingSensorRow> pre_contact_samples_;
  // A deque: the capture cap drops a row from the front part (96 rows), cheaper than
  // shifting the 160 newest.
  std::deque<LandingSensorRow> samples_;
  std::vector<Json> transitions_;
  std::deque<Json> previous_attempt_summaries_;
  // The measured size of each transition and each summary, taken once when it is stored
  // (both are never changed afterwards): the window's fitting adds them up instead of
  // measuring both lists again for every document.
  std::vector<std::size_t> transition_bytes_;
  std::deque<std::size_t> summary_bytes_;
  std::string capture_status_ = "rolling_pre_contact";
  bool armed_ = false;
  std::int64_t attempt_sequence_ = 0;
  std::optional<std::string> capture_started_at_;
  std::optional<std::string> first_contact_at_;
  std::optional<std::string> capture_finished_at_;
  std::optional<double> first_contact_monotonic_;  // seconds of the monotonic clock
  std::optional<std::string> reason_finished_;
  std::int64_t dropped_sample_count_ = 0;
  bool truncated_ = false;
  std::int64_t last_source_sequence_ = 0;
  std::optional<std::string> source_run_;
  std::int64_t source_boundary_count_ = 0;
  std::optional<std::string> failure_reason_;
  std::optional<std::string> session_id_;
  std::optional<std::string> flight_id_;
  std::optional<std::string> source_simulator_;
  std::optional<std::string> aircraft_profile_;
  std::optional<std::string> aircraft_icao_;
};

}  // namespace flyvane_v2::core
