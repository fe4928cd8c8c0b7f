// The landing evidence recorder and its window document.
#include "flyvane_v2/core/sensors/landing_evidence.hpp"

#include <algorithm>
#include <numeric>
#include <utility>
#include <variant>

#include "flyvane_v2/base/json_append.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/sensors/landing_evidence_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {


// Keeps 64 bytes back for the "serialized_bytes" member, which is added only after the window has
// been fitted: the comma, quoted key and colon take 20 bytes and a 64-bit count at most 19 digits.
constexpr std::size_t kFittingBudget = MAX_SERIALIZED_BYTES - 64;

// The size measure: compact, sorted, ASCII-escaped, non-finite numbers as null.
const pyjson::DumpsOptions& measure_options() {
  // Built once and shared, since sizes taken at different moments are added together: a
  // transition's size stored at record time is only valid in a later total if both were measured
  // with the same options.
  static const pyjson::DumpsOptions options = [] {
    pyjson::DumpsOptions o;
    o.ensure_ascii = true;
    o.sort_keys = true;
    o.non_finite_as_null = true;
    o.item_separator = ",";
    o.key_separator = ":";
    return o;
  }();
  return options;
}

// The items' sizes and the commas between them: a list's measure without its brackets.
std::size_t listed_bytes(const auto& sizes) {
  // Sizes of 10, 20 and 30 give 60 plus two commas, 62. The empty case is split off because size()
  // - 1 on an unsigned zero would wrap to a huge number.
  return std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}) + (sizes.empty() ? 0 : sizes.size() - 1);
}

// Neither an absent value nor a text that bounded_text_view refuses clears the member, so a
// context that names only some fields leaves the others as they were.
void store_bounded(std::optional<std::string>& member, const std::optional<std::string_view>& value,
                   std::size_t limit) {
  if (!value) return;
  if (auto text = landing_evidence_detail::bounded_text_view(*value, limit)) member = std::move(*text);
}

}  // namespace

// An empty clock function falls back to the system's UTC time, so utc_now() can call clock_
// without checking it.
LandingEvidenceRecorder::LandingEvidenceRecorder(iso_time::WallClock clock)
    : clock_(clock ? std::move(clock) : iso_time::WallClock(iso_time::now_utc)) {}

std::string LandingEvidenceRecorder::utc_now() const { return landing_evidence_detail::utc_now(clock_()); }

void LandingEvidenceRecorder::reset() {
  // The clock is taken out first because the assignment replaces the whole object. It is the one
  // thing that survives: identity texts, summaries, source run and sequence numbers all return to
  // those of a new recorder.
  iso_time::WallClock clock = std::move(clock_);
  *this = LandingEvidenceRecorder(std::move(clock));
}

// Merges into the stored identity instead of replacing it. begin_attempt relies on this: it passes
// only simulator and profile, and a session or flight id set earlier stays.
void LandingEvidenceRecorder::configure_context(const LandingEvidenceContext& context) {
  store_bounded(session_id_, context.session_id, 128);
  store_bounded(flight_id_, context.flight_id, 128);
  store_bounded(source_simulator_, context.source_simulator, 32);
  store_bounded(aircraft_profile_, context.aircraft_profile, 64);
  store_bounded(aircraft_icao_, context.aircraft_icao, 16);
}

namespace {

// A written row as the recorder keeps it, normalised (a copy, or in place when taken);
// anything but a mapping is no row.
template <class Row>
std::optional<LandingSensorRow> kept_written(Row&& row) {
  if (!row.is_object()) return std::nullopt;
  // The 0 is not used for ordering: for a written row kept_sequence reads the number from the row
  // itself, and only rows of inputs use the struct's sequence.
  return LandingSensorRow{0, landing_evidence_detail::normalize_row(std::forward<Row>(row))};
}

}  // namespace

// Each row is copied before it is normalised, so the caller's rows stay unchanged; ingest_taken
// does the same work without the copy.
void LandingEvidenceRecorder::ingest(std::span<const Json> rows, std::optional<std::string_view> source_run) {
  ingest_rows(rows, source_run, [](const Json& entry) { return kept_written(entry); });
}

// Rows are moved from, so the caller must not rely on their contents afterwards.
void LandingEvidenceRecorder::ingest_taken(std::span<Json> rows, std::optional<std::string_view> source_run) {
  ingest_rows(rows, source_run, [](Json& entry) { return kept_written(std::move(entry)); });
}

// Rows of inputs are moved in as they are, without being written as JSON; that happens when a
// window, an accessor or an annotation needs them. Rows already written take the same path as in
// ingest_taken. Either way the entries in the span are moved from.
void LandingEvidenceRecorder::ingest_listener_rows(std::span<LandingSensorRow> rows,
                                                   std::optional<std::string_view> source_run) {
  ingest_rows(rows, source_run, [](LandingSensorRow& entry) -> std::optional<LandingSensorRow> {
    if (Json* written = std::get_if<Json>(&entry.row)) return kept_written(std::move(*written));
    return std::move(entry);
  });
}

namespace {

// The number the recorder orders a kept row by: a row of inputs is written with its
// sequence as "evidence_sequence", which normalising keeps and row_sequence reads first.
std::optional<std::int64_t> kept_sequence(const LandingSensorRow& kept) {
  if (std::holds_alternative<LandingRowInputs>(kept.row)) return kept.sequence;
  return landing_evidence_detail::row_sequence(std::get<Json>(kept.row));
}

}  // namespace

// Returns freshly written rows, so the caller can change them without touching the buffer, and the
// kept rows stay in the form they were stored in.
std::vector<Json> LandingEvidenceRecorder::pre_contact_samples() const {
  std::vector<Json> out;
  out.reserve(pre_contact_samples_.size());
  for (const LandingSensorRow& kept : pre_contact_samples_) out.push_back(landing_evidence_detail::written_row(kept));
  return out;
}

std::vector<Json> LandingEvidenceRecorder::samples() const {
  std::vector<Json> out;
  out.reserve(samples_.size());
  for (const LandingSensorRow& kept : samples_) out.push_back(landing_evidence_detail::written_row(kept));
  return out;
}

// Shared path of the three ingest methods, which differ only in how normalize turns an entry into
// a kept row. Numbered rows must rise strictly; what passes goes to the capture or to the rolling
// buffer according to capture_status_. In any other state the row is stored nowhere, yet its
// number still advances last_source_sequence_, so it counts as seen later.
template <class Rows, class Normalize>
void LandingEvidenceRecorder::ingest_rows(Rows rows, std::optional<std::string_view> source_run, Normalize normalize) {
  if (source_run) {
    std::string run(*source_run);
    // The first run ever named is no boundary, because there is no earlier run to differ from. A
    // call without a run skips this block and continues the current numbering.
    if (source_run_ && *source_run_ != run) {
      // The listener numbers its rows afresh: a new epoch, not a gap.
      last_source_sequence_ = 0;
      ++source_boundary_count_;
    }
    source_run_ = std::move(run);
  }
  // Rows for the capture are appended together: at the cap, one range erase drops the same
  // rows the one-at-a-time rule would, without shifting the buffer once per row.
  std::vector<LandingSensorRow> captured;
  if (capture_status_ == "capturing") captured.reserve(rows.size());
  for (auto& entry : rows) {
    std::optional<LandingSensorRow> normalized = normalize(entry);
    if (!normalized) continue;
    LandingSensorRow& row = *normalized;
    // A row without a sequence cannot be checked for order or gaps, so it is stored without moving
    // last_source_sequence_.
    if (const auto sequence = kept_sequence(row)) {
      // Drops repeats and late rows, so overlapping batches can be fed in without storing a row
      // twice. The last number is kept across attempts, so this also holds after an archive or a
      // new arming.
      if (*sequence <= last_source_sequence_) continue;
      // Zero means no row of this epoch has been numbered yet, so a first row with number 500 is
      // not a gap of 499. After that, going from 10 to 14 counts three missing rows: 11, 12 and
      // 13.
      if (last_source_sequence_ != 0 && *sequence - last_source_sequence_ > 1) {
        dropped_sample_count_ += *sequence - last_source_sequence_ - 1;
        truncated_ = true;
      }
      last_source_sequence_ = *sequence;
    }
    if (capture_status_ == "capturing") {
      captured.push_back(std::move(row));
    } else if (capture_status_ == "rolling_pre_contact") {
      pre_contact_samples_.push_back(std::move(row));
      // At most one row is added per step, so removing one from the front is enough to hold the
      // limit.
      if (pre_contact_samples_.size() > PRE_CONTACT_SAMPLE_COUNT) pre_contact_samples_.pop_front();
    }
  }
  // Reached in every state; the vector is empty unless a capture is running, and the call then
  // does nothing.
  append_capture_samples(captured);
}

// Fills the free room first, then replaces old rows in blocks. With a cap of 10 and 3 preserved
// rows, 9 new rows on a full buffer go in as blocks of 7 and 2: the 3 contact rows and the newest
// 7 remain, and 9 are counted as dropped. The cap must exceed PRESERVED_CONTACT_SAMPLES, otherwise
// k would be 0 and the loop would not advance.
void LandingEvidenceRecorder::append_capture_samples(std::vector<LandingSensorRow>& rows) {
  auto next = rows.begin();
  while (next != rows.end()) {
    const auto remaining = static_cast<std::size_t>(rows.end() - next);
    if (samples_.size() < MAX_HIGH_RATE_SAMPLES) {
      const std::size_t room = std::min(MAX_HIGH_RATE_SAMPLES - samples_.size(), remaining);
      samples_.insert(samples_.end(), std::make_move_iterator(next), std::make_move_iterator(next + static_cast<std::ptrdiff_t>(room)));
      next += static_cast<std::ptrdiff_t>(room);
      continue;
    }
    // Each appended row drops the oldest row after the preserved contact rows; k appends
    // drop the k rows that follow them, as long as none of the new rows is reached.
    const std::size_t k = std::min(remaining, samples_.size() - PRESERVED_CONTACT_SAMPLES);
    const auto first = samples_.begin() + static_cast<std::ptrdiff_t>(PRESERVED_CONTACT_SAMPLES);
    // Erasing before inserting keeps the buffer within its cap at every moment.
    samples_.erase(first, first + static_cast<std::ptrdiff_t>(k));
    dropped_sample_count_ += static_cast<std::int64_t>(k);
    truncated_ = true;
    samples_.insert(samples_.end(), std::make_move_iterator(next), std::make_move_iterator(next + static_cast<std::ptrdiff_t>(k)));
    next += static_cast<std::ptrdiff_t>(k);
  }
}

// The single-row form of the same rule, used when an annotation has to add a row. The new row is
// always last, which annotate_selected_ground relies on when it takes samples_.back().
void LandingEvidenceRecorder::append_capture_sample(LandingSensorRow row) {
  if (samples_.size() >= MAX_HIGH_RATE_SAMPLES) {
    samples_.erase(samples_.begin() + static_cast<std::ptrdiff_t>(PRESERVED_CONTACT_SAMPLES));
    ++dropped_sample_count_;
    truncated_ = true;
  }
  samples_.push_back(std::move(row));
}

// Resets only what belongs to one attempt. The attempt number, earlier summaries, identity texts,
// source run and last sequence stay, and callers handle armed_ and the pre-contact rows
// themselves. transitions_ and transition_bytes_ run in parallel and must be cleared together.
void LandingEvidenceRecorder::clear_attempt() {
  samples_.clear();
  transitions_.clear();
  transition_bytes_.clear();
  capture_status_ = "rolling_pre_contact";
  capture_started_at_.reset();
  first_contact_at_.reset();
  capture_finished_at_.reset();
  first_contact_monotonic_.reset();
  reason_finished_.reset();
  failure_reason_.reset();
  dropped_sample_count_ = 0;
  truncated_ = false;
  source_boundary_count_ = 0;
}

// Starts a fresh rolling window, either from the unarmed state or by abandoning a running capture.
// If attempt 4 is abandoned, the counter falls back to 3 and the next begin_attempt makes it 4
// again. The newest row is carried over so that the new window does not start empty.
void LandingEvidenceRecorder::arm_from_confirmed_airborne() {
  // When already armed, there is nothing to do while waiting for contact, and a finished capture
  // is left untouched until archive_attempt disarms the recorder. A failed capture is not re-armed
  // either.
  if (capture_status_ == "failed_partial" || (armed_ && !active())) return;
  std::optional<LandingSensorRow> seed;
  // The seed is copied before anything is cleared, and active() has to be asked before
  // clear_attempt changes the status. The rolling buffer is the fallback when no captured row
  // exists.
  if (active() && !samples_.empty()) {
    seed = samples_.back();
  } else if (!pre_contact_samples_.empty()) {
    seed = pre_contact_samples_.back();
  }
  // The abandoned capture is discarded; its number goes to the next attempt.
  if (active()) attempt_sequence_ = std::max<std::int64_t>(attempt_sequence_ - 1, 0);
  pre_contact_samples_.clear();
  if (seed) pre_contact_samples_.push_back(std::move(*seed));
  clear_attempt();
  armed_ = true;
}

// Ignored unless the recorder is armed. The first call opens the capture; later calls during the
// same capture only add a transition, so first contact and the attempt number stay those of the
// first touch.
void LandingEvidenceRecorder::begin_attempt(const TelemetrySample& sample, std::string_view event_type) {
  if (capture_status_ == "failed_partial" || !armed_) return;
  configure_context({.source_simulator = sample.sim,
                     .aircraft_profile = sample.aircraft_profile ? std::optional<std::string_view>(*sample.aircraft_profile)
                                                                 : std::nullopt});
  if (!active()) {
    ++attempt_sequence_;
    // The rolling rows are copied to the head of the capture, where the first
    // PRESERVED_CONTACT_SAMPLES rows are spared when the buffer overflows. The rolling buffer
    // itself stays filled, so an arming can still take its seed from there.
    samples_.assign(pre_contact_samples_.begin(), pre_contact_samples_.end());
    transitions_.clear();
    transition_bytes_.clear();
    capture_status_ = "capturing";
    capture_started_at_ = utc_now();
    capture_finished_at_.reset();
    // The sample's own receive time is preferred, since the recorder's clock is read later than
    // the contact it describes.
    first_contact_at_ = landing_evidence_detail::bounded_optional_text(sample.received_at_utc, 40);
    if (!first_contact_at_) first_contact_at_ = utc_now();
    // Zero point for the relative times of transitions and rows. It must be set before
    // record_transition below, which measures the opening event against it.
    first_contact_monotonic_ = landing_evidence_detail::finite(sample.received_monotonic);
    reason_finished_.reset();
    failure_reason_.reset();
    dropped_sample_count_ = 0;
    truncated_ = false;
    source_boundary_count_ = 0;
  }
  record_transition(event_type, sample);
}

// Attaches the chosen ground state to the row with the sample's packet sequence, looking in the
// capture first and then in the rolling buffer. If neither holds it, or the sample has no
// sequence, a row projected from the sample is added to whichever buffer is in use, so the
// annotation is not lost.
void LandingEvidenceRecorder::annotate_selected_ground(const TelemetrySample& sample,
                                                       std::optional<bool> selected_ground_state,
                                                       std::string_view selected_ground_source,
                                                       std::optional<std::string_view> continuity_status,
                                                       std::optional<std::string_view> continuity_reason) {
  LandingSensorRow* row = nullptr;
  if (const auto key = sample.listener_packet_sequence) {
    const auto matches = [key = *key](const LandingSensorRow& candidate) {
      return landing_evidence_detail::has_source_sequence(candidate, key);
    };
    // Searches from the newest row backwards: the annotated packet is usually recent, and after a
    // listener restart the same number may also exist in an older epoch.
    if (auto it = std::find_if(samples_.rbegin(), samples_.rend(), matches); it != samples_.rend()) {
      row = &*it;
    } else if (auto pre = std::find_if(pre_contact_samples_.rbegin(), pre_contact_samples_.rend(), matches);
               pre != pre_contact_samples_.rend()) {
      row = &*pre;
    }
  }
  if (row == nullptr) {
    LandingSensorRow projected{0, compact_landing_sensor_projection(sample)};
    if (active()) {
      append_capture_sample(std::move(projected));
      // The pointer is taken only after the append, because erasing or growing the buffer would
      // invalidate an earlier one.
      row = &samples_.back();
    } else {
      pre_contact_samples_.push_back(std::move(projected));
      if (pre_contact_samples_.size() > PRE_CONTACT_SAMPLE_COUNT) pre_contact_samples_.pop_front();
      row = &pre_contact_samples_.back();
    }
  }
  // Set by name on the row's own map: one key text built per member, not two. Room for the
  // four made once: a row copied from the listener's ring holds no spare room, and growing
  // would double its block.
  // The annotated row (one of a poll's rows) is written here; the rest stay typed.
  auto& members = landing_evidence_detail::written_in_place(*row).get_ref<Json::object_t&>();
  members.reserve(members.size() + 4);
  // Assignment by key overwrites, so annotating the same row again replaces the values instead of
  // adding second members.
  const auto set = [&members](std::string_view key, Json value) { members[key] = std::move(value); };
  set("selected_ground_state", selected_ground_state ? Json(*selected_ground_state) : Json(nullptr));
  set("selected_ground_source", landing_evidence_detail::bounded_text_view(selected_ground_source).value_or("unknown"));
  // An absent status or reason leaves the row without the member, or with the one it already had,
  // whereas an unknown ground state is written as null.
  if (continuity_status) {
    if (auto text = landing_evidence_detail::bounded_text_view(*continuity_status)) set("continuity_status", std::move(*text));
  }
  if (continuity_reason) {
    if (auto text = landing_evidence_detail::bounded_text_view(*continuity_reason)) set("continuity_break_reason", std::move(*text));
  }
}

// Builds one event from whatever the sample and details offer; absent values are left out. At the
// limit the new event is refused and the window marked truncated, so the earliest transitions
// survive, unlike the samples, where old rows make way.
void LandingEvidenceRecorder::record_transition(std::string_view event_type, const TelemetrySample& sample,
                                                const LandingTransitionDetails& details) {
  if (transitions_.size() >= MAX_TRANSITION_EVENTS) {
    truncated_ = true;
    return;
  }
  Json event = Json::object();
  auto& members = event.get_ref<Json::object_t&>();
  // Fourteen is the most members an event can have: nine single ones and the five flight readings
  // below.
  members.reserve(14);
  const auto put = [&members](std::string_view key, Json value) { json_append::value(members, key, std::move(value)); };
  if (auto text = landing_evidence_detail::bounded_text_view(event_type)) put("event_type", std::move(*text));
  if (auto ms = landing_evidence_detail::relative_ms(landing_evidence_detail::finite(sample.received_monotonic), first_contact_monotonic_)) {
    put("relative_ms", *ms);
  }
  if (auto text = landing_evidence_detail::bounded_optional_text(sample.received_at_utc, 40)) put("observed_at_utc", std::move(*text));
  if (sample.listener_packet_sequence) put("source_sequence", *sample.listener_packet_sequence);
  if (details.ground_state) put("ground_state", *details.ground_state);
  if (details.ground_source) {
    if (auto text = landing_evidence_detail::bounded_text_view(*details.ground_source)) put("ground_state_source", std::move(*text));
  }
  if (details.airborne_dwell_ms) put("airborne_dwell_ms", *details.airborne_dwell_ms);
  for (const auto& [key, value] : {std::pair<std::string_view, const std::optional<double>&>{"gs_kts", sample.gs_kts},
                                   {"vs_fpm", sample.vs_fpm},
                                   {"alt_agl_ft", sample.alt_agl_ft},
                                   {"radio_alt_ft", sample.radio_alt_ft},
                                   {"vertical_g", sample.vertical_g}}) {
    // A reading for which finite() returns nothing is omitted, not written as null.
    if (auto number = landing_evidence_detail::finite(value)) put(key, *number);
  }
  if (details.bounce_count) put("bounce_count", *details.bounce_count);
  if (details.reason) {
    if (auto text = landing_evidence_detail::bounded_text_view(*details.reason)) put("reason", std::move(*text));
  }
  // Measured before the move empties the event. The two vectors must grow together, because the
  // window's size is computed from these stored sizes without encoding the events again.
  transition_bytes_.push_back(pyjson::dumps_size(event, measure_options()));
  transitions_.push_back(std::move(event));
}

// Closes the attempt, reduces it to a small summary and returns to an unarmed rolling state. The
// capture is finished first so that the summary carries the final status and reason.
void LandingEvidenceRecorder::archive_attempt(std::string_view reason) {
  finish_capture(reason);
  // Without rows the document still goes through the fitting, so the summary's sample count and
  // truncation flag match what a full window would report.
  const Json document = window_document(false);
  Json summary = Json::object();
  for (const std::string_view key : {"attempt_sequence", "capture_status", "first_contact_at", "sample_count",
                                     "transition_count", "reason_finished", "truncated"}) {
    // The document omits texts that were never set, while a summary has a fixed set of keys, so a
    // missing one becomes null.
    const auto it = document.find(key);
    summary[std::string(key)] = it == document.end() ? Json(nullptr) : *it;
  }
  // Measured with its transitions as an empty list, then their stored sizes added. The
  // attempt's transitions end here (clear_attempt below): they move into the summary.
  summary["transitions"] = Json::array();
  // The empty list already accounts for the brackets, so only the events and the commas between
  // them are added.
  const std::size_t bytes = pyjson::dumps_size(summary, measure_options()) + listed_bytes(transition_bytes_);
  summary["transitions"] = to_json_value(std::move(transitions_));
  previous_attempt_summaries_.push_back(std::move(summary));
  summary_bytes_.push_back(bytes);
  // Both queues are trimmed in step, as each stored size belongs to the summary at the same
  // position.
  while (previous_attempt_summaries_.size() > MAX_PREVIOUS_ATTEMPT_SUMMARIES) {
    previous_attempt_summaries_.pop_front();
    summary_bytes_.pop_front();
  }
  pre_contact_samples_.clear();
  clear_attempt();
  // From here begin_attempt is ignored until arm_from_confirmed_airborne is called again.
  armed_ = false;
}

// Keeps the rows and transitions gathered so far, so a snapshot can still show them. Arming and
// beginning are both refused in this state; archive_attempt or reset leads out of it.
void LandingEvidenceRecorder::fail_partial(const Error& error) {
  capture_status_ = "failed_partial";
  failure_reason_ = landing_evidence_detail::bounded_text_view(error.kind_name, 64);
  capture_finished_at_ = utc_now();
  reason_finished_ = "diagnostic_capture_failure";
}

// Does nothing outside a running capture, so a second call cannot replace the first finish time
// and reason. Rows stay in place for snapshot or archive_attempt.
void LandingEvidenceRecorder::finish_capture(std::string_view reason) {
  if (!active()) return;
  capture_status_ = truncated_ ? "complete_truncated" : "complete";
  capture_finished_at_ = utc_now();
  reason_finished_ = landing_evidence_detail::bounded_text_view(reason).value_or("finalized");
}

Json LandingEvidenceRecorder::finalize(std::string_view reason) {
  finish_capture(reason);
  return snapshot();
}

// Not const, because the fitting may set truncated_.
Json LandingEvidenceRecorder::snapshot() { return window_document(true); }

// Builds the document around empty lists, adds up its size from separately measured parts, and
// thins the rows until the total fits the budget. Only indexes are thinned: samples_ keeps all its
// rows, so a later call starts again from the full capture. With rows it then encodes the
// survivors and fills in the lists.
Json LandingEvidenceRecorder::window_document(bool with_rows) {
  // The rows are measured as they would be encoded and encoded only once they are kept.
  // Without rows the fitting is all that is asked: a window whose rows fit even at their
  // bound (every number at its longest text, most windows by far) needs no number formatted,
  // and only one that may not fit is measured exactly.
  // Rows of inputs are written once here, for the measure and the encoding both.
  std::vector<Json> written;
  std::vector<const Json*> rows_json;
  rows_json.reserve(samples_.size());
  for (const LandingSensorRow& sample : samples_) {
    if (!std::holds_alternative<Json>(sample.row)) {
      // Reserved for the largest possible number before the first pointer is taken; if the vector
      // grew later, the pointers in rows_json would dangle.
      if (written.empty()) written.reserve(samples_.size());
      rows_json.push_back(&written.emplace_back(landing_evidence_detail::written_row(sample)));
    } else {
      rows_json.push_back(&std::get<Json>(sample.row));
    }
  }
  // Indexes into rows_json of the rows still in the window. row_bytes runs parallel to it, so
  // every thinning has to apply to both.
  std::vector<std::size_t> kept(samples_.size());
  std::iota(kept.begin(), kept.end(), std::size_t{0});
  std::vector<std::size_t> row_bytes;
  row_bytes.reserve(samples_.size());
  bool exact_rows = with_rows;
  const auto measure_rows = [&] {
    row_bytes.clear();
    for (const Json* row : rows_json) {
      row_bytes.push_back(
          exact_rows ? landing_evidence_detail::encoded_sample_size(*row, first_contact_monotonic_, measure_options())
                     : landing_evidence_detail::encoded_sample_size_bound(*row, first_contact_monotonic_, measure_options()));
    }
  };
  measure_rows();

  Json document = Json::object();
  auto& members = document.get_ref<Json::object_t&>();
  members.reserve(28);
  const auto put = [&members](std::string_view key, Json value) { members.append_new(key, std::move(value)); };
  const auto put_text = [&put](std::string_view key, const std::optional<std::string>& value) {
    if (value) put(key, *value);
  };
  put("schema", LANDING_EVIDENCE_SCHEMA);
  put("schema_version", LANDING_EVIDENCE_SCHEMA_VERSION);
  if (attempt_sequence_ != 0) put("attempt_sequence", attempt_sequence_);
  put("capture_status", capture_status_);
  put_text("capture_started_at", capture_started_at_);
  put_text("first_contact_at", first_contact_at_);
  put_text("capture_finished_at", capture_finished_at_);
  put("sample_count", static_cast<std::int64_t>(kept.size()));
  put("transition_count", static_cast<std::int64_t>(transitions_.size()));
  put("dropped_sample_count", dropped_sample_count_);
  put("truncated", truncated_);
  // Present only once a listener restart began a new numbering epoch in this window.
  if (source_boundary_count_ != 0) put("source_boundary_count", source_boundary_count_);
  put_text("reason_finished", reason_finished_);
  put_text("failure_reason", failure_reason_);
  put_text("session_id", session_id_);
  put_text("flight_id", flight_id_);
  put_text("source_simulator", source_simulator_);
  put_text("aircraft_profile", aircraft_profile_);
  put_text("aircraft_icao", aircraft_icao_);
  Json limits = Json::object();
  limits["pre_contact_samples"] = static_cast<std::int64_t>(PRE_CONTACT_SAMPLE_COUNT);
  limits["max_samples"] = static_cast<std::int64_t>(MAX_HIGH_RATE_SAMPLES);
  limits["max_transitions"] = static_cast<std::int64_t>(MAX_TRANSITION_EVENTS);
  limits["max_serialized_bytes"] = static_cast<std::int64_t>(MAX_SERIALIZED_BYTES);
  put("limits", std::move(limits));
  put("sample_encoding", LANDING_EVIDENCE_SAMPLE_ENCODING);
  put("sample_fields", to_json_value(std::vector<std::string_view>(SAMPLE_FIELDS.begin(), SAMPLE_FIELDS.end())));
  put("raw_gear_wow_sources",
      to_json_value(std::vector<std::string_view>(RAW_GEAR_WOW_SOURCES.begin(), RAW_GEAR_WOW_SOURCES.end())));
  put("raw_gear_wow_currentness", RAW_GEAR_WOW_CURRENTNESS);
  // The rows stay out of the document while it is fitted: the measure is the rest of the
  // document plus each row's own size, taken once, and the commas between rows.
  // So do the transitions and the summaries, by their stored sizes; both lists are filled in
  // once the document is fitted.
  put("samples", Json::array());
  put("transitions", Json::array());
  put("previous_attempt_summaries", Json::array());
  const std::size_t lists_total = listed_bytes(transition_bytes_) + listed_bytes(summary_bytes_);

  std::size_t rows_total = std::accumulate(row_bytes.begin(), row_bytes.end(), std::size_t{0});
  // Adds the row sizes and their commas to the document, whose empty "samples" list already
  // contributes the brackets. Five rows of 200 bytes add 1,004.
  const auto measure = [&] {
    return pyjson::dumps_size(document, measure_options()) + lists_total + rows_total +
           (kept.empty() ? 0 : kept.size() - 1);
  };
  // A window of three rows or fewer is never thinned, whatever its size.
  bool over_budget = kept.size() > 3 && measure() > kFittingBudget;
  // The bound is never below the exact size, so a window that fits by the bound needs no second
  // look. One that does not is measured exactly before any row is given up.
  if (over_budget && !exact_rows) {
    exact_rows = true;
    measure_rows();
    rows_total = std::accumulate(row_bytes.begin(), row_bytes.end(), std::size_t{0});
    over_budget = measure() > kFittingBudget;
  }
  const auto fill_lists = [&] {
    // Copies, since the recorder keeps its own transitions and summaries for later windows.
    document["transitions"] = to_json_value(std::vector<Json>(transitions_));
    document["previous_attempt_summaries"] =
        to_json_value(std::vector<Json>(previous_attempt_summaries_.begin(), previous_attempt_summaries_.end()));
  };

  std::int64_t removed_total = 0;
  while (over_budget) {
    // The contact rows at the front are spared; at least one row is always left for the tail.
    const std::size_t keep = std::min(PRESERVED_CONTACT_SAMPLES, kept.size() - 1);
    const std::size_t tail = kept.size() - keep;
    // A tail of one row cannot shrink, so the loop ends here instead of repeating forever.
    if (tail <= 1) break;
    // The tail's odd positions before its last, then its last: the newest row always stays.
    std::vector<std::size_t> thinned_rows(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(keep));
    std::vector<std::size_t> thinned_bytes(row_bytes.begin(), row_bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    // A tail of eight rows, 0 to 7, keeps 1, 3 and 5 plus the last, 7; a tail of seven keeps 1, 3,
    // 5 and 6. Any tail of two or more loses at least one row, so each pass makes progress.
    for (std::size_t i = 1; i + 1 < tail; i += 2) {
      thinned_rows.push_back(kept[keep + i]);
      thinned_bytes.push_back(row_bytes[keep + i]);
    }
    thinned_rows.push_back(kept.back());
    thinned_bytes.push_back(row_bytes.back());
    removed_total += static_cast<std::int64_t>(kept.size() - thinned_rows.size());
    kept = std::move(thinned_rows);
    row_bytes = std::move(thinned_bytes);
    rows_total = std::accumulate(row_bytes.begin(), row_bytes.end(), std::size_t{0});
    truncated_ = true;
    // Computed from the member, which stays unchanged, plus everything removed in this call.
    // Neither a further pass nor a later snapshot therefore counts a row twice.
    document["dropped_sample_count"] = dropped_sample_count_ + removed_total;
    document["truncated"] = true;
    // A failed capture keeps its status even when thinned, so the failure is not hidden by the
    // truncation.
    document["capture_status"] = capture_status_ == "failed_partial" ? "failed_partial" : "complete_truncated";
    document["sample_count"] = static_cast<std::int64_t>(kept.size());
    // Measured after the counters are updated, since their digits and the status text are part of
    // the size.
    over_budget = kept.size() > 3 && measure() > kFittingBudget;
  }
  if (!with_rows) return document;

  document["serialized_bytes"] = std::int64_t{0};
  // The number counts its own digits, so it is repeated until it settles. A document measuring
  // 5,000 bytes with the digit 0 measures 5,003 once four digits are written, and the third pass
  // confirms 5,003.
  for (int pass = 0; pass < 3; ++pass) {
    const auto size = static_cast<std::int64_t>(measure());
    if (size == document["serialized_bytes"].get<std::int64_t>()) break;
    document["serialized_bytes"] = size;
  }
  std::vector<Json> rows;
  rows.reserve(kept.size());
  for (const std::size_t index : kept) {
    rows.push_back(landing_evidence_detail::encode_sample(
        landing_evidence_detail::with_relative_time(*rows_json[index], first_contact_monotonic_)));
  }
  // The real lists go in only after the last measure(), which adds their sizes separately and
  // would otherwise count them twice.
  document["samples"] = to_json_value(std::move(rows));
  fill_lists();
  return document;
}

}  // namespace flyvane_v2::core
