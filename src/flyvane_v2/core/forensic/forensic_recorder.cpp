/*
 * Decides, sample by sample, which forensic rows of a flight are kept in memory and hands them out
 * in size-bounded batches. Recorder::observe projects the sample, asks LandingSegment::observe
 * whether it belongs to a final approach, thins rows whose signature has not changed within a
 * period, and then charges the row to a pool or counts it as dropped. Recorder::drain moves queued
 * rows into a batch and measures it from the lengths stored at admission. State left by earlier
 * samples drives each decision, so samples have to come one at a time and in flight order.
 */
#include "flyvane_v2/core/forensic/forensic_recorder.hpp"

#include <algorithm>

#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/forensic/forensic_sources.hpp"

namespace flyvane_v2::core::forensic {

using detail::member;
using detail::same_value;

namespace {

constexpr double kLandingGapSec = 5;
constexpr double kLandingMaxRaFt = 100000;
constexpr double kLandingArmFt = 1100;
// Sits 100 ft above the arming height so that a running segment does not flicker: at 1150 ft an
// active segment goes on, but a new one cannot begin until the aircraft is at or below 1100 ft.
constexpr double kLandingCeilingFt = 1200;
constexpr double kLandingClimbVsFpm = 300;
constexpr double kLandingTrendFt = 20;
constexpr double kLandingDescentVsFpm = -100;
constexpr double kLandingTrendSec = 2;
constexpr double kLandingClimbOutSec = 3;
constexpr double kLandingClimbOutFt = 50;
constexpr double kLandingRearmFt = 200;
constexpr double kMsfsFreshLimitSec = 2.5;

constexpr std::int64_t kRecorderChargeBytes = 512;
constexpr std::size_t kRecorderQueueOrdinary = 127;
constexpr std::size_t kRecorderQueueCritical = 128;
constexpr std::int64_t kRecorderMaxDropped = 1000000;
constexpr double kRecorderDenseRaFt = 3000;

bool recorder_is_true(const Json& v) { return v.is_boolean() && v.get<bool>(); }
bool recorder_is_false(const Json& v) { return v.is_boolean() && !v.get<bool>(); }
bool recorder_is_text(const Json& v, std::string_view text) {
  return v.is_string() && v.get_ref<const std::string&>() == text;
}
bool recorder_one_of(const Json& v, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return recorder_is_text(v, w); });
}

// Each generation of the sample (an integer, never a boolean when `integer_sample`) equals
// the entry's stamped generation, which equals the entry's "current_" generation.
bool recorder_same_generations(const Json& sample, const Json& entry, bool integer_sample) {
  for (std::size_t i = 0; i < GENERATIONS.size(); ++i) {
    const Json& own = member(sample, GENERATIONS[i]);
    if (integer_sample && !own.is_number_integer()) return false;
    const Json& stamped = member(entry, GENERATIONS[i]);
    if (!same_value(own, stamped) || !same_value(stamped, member(entry, CURRENT_GENERATIONS[i]))) return false;
  }
  return true;
}

}  // namespace

namespace detail {

bool msfs_recorder_fresh(const Json& sample, std::string_view field) {
  if (!recorder_is_text(member(sample, "sim"), "msfs")) return false;
  if (!recorder_is_text(member(sample, "approach_source_contract"), "simconnect_approach_v3")) return false;
  const Json& e = member(member(sample, "field_freshness"), field);
  if (!e.is_object()) return false;
  const Json age = scalar(member(e, "age_sec"));
  const Json limit = scalar(member(e, "freshness_limit_sec"));
  const Json& source = member(e, "source");
  if (field == "radio_alt_ft") {
    if (!recorder_is_text(source, "RADIO HEIGHT")) return false;
  } else if (field == "vs_fpm") {
    if (!recorder_is_text(source, "VERTICAL SPEED")) return false;
  } else if (!source.is_null()) {
    return false;
  }
  if (!recorder_is_text(member(e, "source_mode"), "simconnect_frame_trigger_request_response")) return false;
  if (!recorder_is_true(member(e, "fresh"))) return false;
  if (!recorder_is_text(member(e, "status"), "observed")) return false;
  if (recorder_one_of(member(e, "validity_status"), {"invalid", "unavailable", "available_limited"})) return false;
  if (!age.is_number() || !limit.is_number()) return false;
  const double a = age.get<double>();
  const double l = limit.get<double>();
  // Written as a negated range so that a NaN age or limit fails too. An age of 1.2 passes with a
  // limit of 2.0 but not with 3.0, because the limit itself may not exceed 2.5 s.
  if (!(0 <= a && a <= l && l <= kMsfsFreshLimitSec)) return false;
  return recorder_same_generations(sample, e, true);
}

}  // namespace detail

// A continuity reset forgets the trend and the active state but keeps armed_ and segment_open_, so
// a descent resumed after a gap is not announced as a new segment. A full reset forgets those as
// well. identity_ and ts_ survive both, because observe compares the next sample with them.
void LandingSegment::reset(bool continuity_only) {
  history_.clear();
  active_ = false;
  climb_since_.reset();
  if (!continuity_only) {
    armed_ = false;
    segment_open_ = false;
  }
}

LandingSegment::Answer LandingSegment::observe(const Json& sample, const Json& row) {
  const double ts = member(row, "logical_ts").get<double>();
  std::array<Json, 6> identity{member(sample, "sim"), member(sample, "source_instance_id"),
                               member(sample, "aircraft_profile"), member(sample, GENERATIONS[0]),
                               member(sample, GENERATIONS[1]), member(sample, GENERATIONS[2])};
  bool changed = false;
  if (identity_) {
    for (std::size_t i = 0; i < identity.size(); ++i) {
      if (!same_value(identity[i], (*identity_)[i])) changed = true;
    }
  }
  // A new source identity cancels everything; a repeated or backward time, or a gap above 5 s,
  // breaks just the trend. Both tests must run before identity_ and ts_ take this sample's values.
  if (changed) {
    reset();
  } else if (ts_ && (ts <= *ts_ || ts - *ts_ > kLandingGapSec)) {
    reset(true);
  }
  identity_ = std::move(identity);
  ts_ = ts;

  const Json& on_ground = member(sample, "on_ground");
  bool valid = recorder_is_false(on_ground);
  for (const std::string_view flag : {"paused", "slew_active", "replay_active", "aircraft_loading"}) {
    if (recorder_is_true(member(sample, flag))) valid = false;
  }
  const Json& fields = row.at("fields");
  for (const std::string_view name : {std::string_view("radio_alt_ft"), std::string_view("vs_fpm")}) {
    const Json& entry = fields.at(std::string(name));
    const bool fresh = recorder_is_true(entry.at("fresh")) || detail::msfs_recorder_fresh(sample, name);
    if (!fresh || entry.at("normalized").is_null() ||
        recorder_one_of(entry.at("validity_status"), {"invalid", "unavailable"}) ||
        recorder_one_of(entry.at("status"), {"invalid", "unavailable", "missing", "stale", "never_observed"})) {
      valid = false;
    }
  }
  const Json& ground_entry = member(member(sample, "field_freshness"), "on_ground");
  if (ground_entry.is_object()) {
    if (!recorder_is_true(member(ground_entry, "fresh")) || !recorder_same_generations(sample, ground_entry, false)) {
      valid = false;
    }
  }
  const Json& ra_value = fields.at("radio_alt_ft").at("normalized");
  const Json& vs_value = fields.at("vs_fpm").at("normalized");
  if (!valid || !ra_value.is_number() || !vs_value.is_number() || ra_value.get<double>() <= 0 ||
      ra_value.get<double>() > kLandingMaxRaFt) {
    // A true on_ground ends the approach for good, so the next one has to reach 1100 ft and arm
    // again. Any other unusable sample keeps the arming and the open segment.
    reset(!recorder_is_true(on_ground));
    return {false, false, changed};
  }
  const double ra = ra_value.get<double>();
  const double vs = vs_value.get<double>();
  if (ra >= kLandingArmFt) armed_ = true;
  history_.emplace_back(ts, ra);
  if (history_.size() > kHistory) history_.pop_front();
  while (!history_.empty() && ts - history_.front().first > kLandingGapSec) history_.pop_front();
  // The reading just added is always in history_, so the first sample after a reset gives 0 s and
  // 0 ft and cannot start a segment. Later ones are compared with the oldest of at most 8
  // readings.
  const double elapsed = history_.empty() ? 0 : ts - history_.front().first;
  const double delta = history_.empty() ? 0 : ra - history_.front().second;

  bool started = false;
  if (active_) {
    if (vs >= kLandingClimbVsFpm && delta >= kLandingTrendFt) {
      // The climb is timed from its first qualifying sample, and one sample below either threshold
      // restarts it. A climb marked at 10 s and 150 ft ends the segment at 13 s and 210 ft (3 s,
      // 60 ft); 210 ft is above 200, so the recogniser stays armed.
      if (!climb_since_) climb_since_ = std::pair{ts, ra};
      if (ts - climb_since_->first >= kLandingClimbOutSec && ra - climb_since_->second >= kLandingClimbOutFt) {
        active_ = false;
        armed_ = ra >= kLandingRearmFt;
        segment_open_ = false;
        history_.clear();
        history_.emplace_back(ts, ra);
      }
    } else {
      climb_since_.reset();
    }
    if (ra > kLandingCeilingFt) {
      active_ = false;
      segment_open_ = false;
    }
  } else if (armed_ && ra <= kLandingArmFt && elapsed >= kLandingTrendSec && delta <= -kLandingTrendFt &&
             vs <= kLandingDescentVsFpm) {
    active_ = true;
    climb_since_.reset();
    // A first sample of 1120 ft at 0 s arms; 1090 ft at 2 s with -900 fpm gives elapsed 2 and
    // delta -30, so the segment begins. started stays false when a continuity reset interrupted a
    // segment that is still open.
    started = !segment_open_;
    segment_open_ = true;
  }
  return {active_ && ra <= FINAL_RA_FT, started, changed};
}

namespace {

// What makes a row worth keeping again: sources, freshness and states, the discrete values,
// identity and generations, delivery identity, discrete raw records and the annunciations;
// never the continuous values or ages.
Json recorder_signature_input(const Json& row, const Json& fma) {
  Json out = Json::object();
  Json fields = Json::object();
  for (const auto& [name, entry] : row.at("fields").get_ref<const Json::object_t&>()) {
    Json cut = Json::object();
    for (const std::string_view key : {"source", "fresh", "reason", "status", "validity_status"}) {
      cut[std::string(key)] = member(entry, key);
    }
    // Only these four fields contribute their value; for the rest a change of source, freshness or
    // status counts, while a drifting number must not make each row look new.
    if (name == "gear_down" || name == "flap_ratio" || name == "fms_approach_flaps_set" || name == "fms_vref_kts") {
      cut["normalized"] = member(entry, "normalized");
    }
    fields[name] = std::move(cut);
  }
  out["fields"] = std::move(fields);
  out["generations"] = row.at("generations");
  out["identity"] = row.at("identity");
  Json delivery = Json::object();
  const Json& block = member(row, "msfs_delivery");
  for (const std::string_view key : {"instance", "connection_generation", "aircraft_generation", "profile_generation",
                                     "profile", "segment", "runtime_segment", "attempt_index", "paused", "slew"}) {
    delivery[std::string(key)] = member(block, key);
  }
  out["delivery_identity"] = std::move(delivery);
  Json discrete = Json::array();
  const Json& records = member(member(row, "raw_sources"), "records");
  if (records.is_array()) {
    for (const Json& record : records) {
      const Json& field = member(record, "field");
      if (!field.is_string() || !forensic_sources::is_discrete_field(field.get_ref<const std::string&>())) continue;
      Json cut = Json::object();
      for (const std::string_view key : {"source", "field", "raw", "state"}) cut[std::string(key)] = member(record, key);
      discrete.push_back(std::move(cut));
    }
  }
  out["raw_discrete"] = std::move(discrete);
  out["fma"] = fma;
  return out;
}

// The row's annunciation list without the observation ages (an age alone is no change).
Json recorder_fma(const Json& row) {
  Json out = Json::array();
  const Json& fma = row.at("fma");
  for (const Json& entry : fma) {
    Json copy = entry;
    if (copy.is_object()) copy.erase("age_sec");
    out.push_back(std::move(copy));
  }
  return out;
}

// The encoded length of {"dropped": d, "events": [rows], "schema": SCHEMA} from the rows'
// own encoded lengths: drain runs after every admission, so it never re-encodes the batch.
std::size_t recorder_batch_size(std::int64_t dropped, std::size_t rows, std::size_t row_bytes) {
  // The four fixed pieces add up to 36 bytes. With no drops and two rows of 100 and 200 bytes the
  // total is 36 + 1 digit + 300 + 1 comma = 338, plus the schema name. A change of the batch's
  // keys in drain must be repeated here.
  static constexpr std::string_view head = "{\"dropped\":";
  static constexpr std::string_view middle = ",\"events\":[";
  static constexpr std::string_view tail_before_schema = "],\"schema\":\"";
  static constexpr std::string_view tail = "\"}";
  return head.size() + std::to_string(dropped).size() + middle.size() + row_bytes + (rows > 0 ? rows - 1 : 0) +
         tail_before_schema.size() + SCHEMA.size() + tail.size();
}

}  // namespace

bool Recorder::observe(const Json& sample) {
  std::optional<Json> projected = project(sample);
  if (!projected) return false;
  Json& p = *projected;
  const Json& ts_value = p.at("logical_ts");
  if (!ts_value.is_number()) return false;
  const double ts = ts_value.get<double>();
  const LandingSegment::Answer landing = landing_.observe(sample, p);
  // A new segment gets a fresh FINAL_SEGMENT_BYTES allowance; a resumed one goes on with what it
  // has already spent.
  if (landing.started) segment_bytes = 0;
  // Without this, two sources that disagree about the ground would look like a take-off or a
  // touchdown.
  if (landing.changed) last_ground_.reset();

  const Json& ground = member(sample, "on_ground");
  const bool critical = ground.is_boolean() && last_ground_ && ground.get<bool>() != *last_ground_;
  if (ground.is_boolean()) last_ground_ = ground.get<bool>();

  Json fma = recorder_fma(p);
  const std::string signature = sha256_hex(encode(recorder_signature_input(p, fma)).value_or(std::string()));
  const Json& ra = p.at("fields").at("radio_alt_ft").at("normalized");
  const bool dense = ra.is_number() && ra.get<double>() >= 0 && ra.get<double>() <= kRecorderDenseRaFt &&
                     (recorder_is_false(ground) || recorder_one_of(member(sample, "phase"), {"approach", "landing", "final"}));
  const bool transition = !fma.empty() && (!last_fma_ || fma != *last_fma_);
  const double period = landing.final ? FINAL_PERIOD_SEC : (dense ? 1.0 : 30.0);
  // The comparison is with the last admitted row, not the last sample. With a 30 s period and an
  // unchanged signature, rows 10 s and 20 s after it are skipped and the one at 30 s goes through;
  // a time running backwards also goes through.
  if (!critical && last_ts_ && ts >= *last_ts_ && ts - *last_ts_ < period && last_signature_ == signature) return false;

  // A row that cannot be measured counts as a full batch; the 512 bytes added next then push it
  // over MAX_BATCH_BYTES and it is refused.
  const std::int64_t size = static_cast<std::int64_t>(encoded_size(p).value_or(static_cast<std::size_t>(MAX_BATCH_BYTES)));
  const std::int64_t charge = size + kRecorderChargeBytes;
  std::int64_t* pool = &pool_bytes.ordinary;
  std::int64_t budget = ORDINARY_BYTES;
  bool final_pool = false;
  if (transition && pool_bytes.fma + charge <= FMA_BYTES) {
    pool = &pool_bytes.fma;
    budget = FMA_BYTES;
  } else if (landing.final) {
    pool = &pool_bytes.final;
    budget = FINAL_BYTES;
    final_pool = true;
  }
  const bool exhausted =
      !critical && (*pool + charge > budget || (final_pool && segment_bytes + charge > FINAL_SEGMENT_BYTES));
  // Critical rows skip the pool limits and may use the last queue place and the last 8 events, yet
  // the byte limits for the batch and the flight bind them too.
  const bool refused = charge > MAX_BATCH_BYTES ||
                       queue_.size() >= (critical ? kRecorderQueueCritical : kRecorderQueueOrdinary) ||
                       bytes + charge > MAX_FLIGHT_BYTES || exhausted ||
                       events >= (critical ? MAX_FLIGHT_EVENTS : MAX_FLIGHT_EVENTS - 8);
  if (refused) {
    dropped = std::min(kRecorderMaxDropped, dropped + 1);
    return false;
  }
  if (!critical) {
    *pool += charge;
    if (final_pool) segment_bytes += charge;
  }
  queue_.push_back(Queued{std::move(p), static_cast<std::size_t>(size)});
  bytes += charge;
  events += 1;
  // Remembered for admitted rows only: after a refusal the next sample is still compared with the
  // last row kept, so a change is offered again.
  last_ts_ = ts;
  last_signature_ = signature;
  last_fma_ = std::move(fma);
  return true;
}

Json Recorder::drain() {
  Json out_events = Json::array();
  std::size_t row_bytes = 0;
  while (!queue_.empty() && static_cast<std::int64_t>(out_events.size()) < MAX_BATCH_EVENTS) {
    const Queued& next = queue_.front();
    // Tests the batch as it would be with this row added, so rows that do not fit wait for the
    // next call in their order. dropped is a running total and is not cleared here.
    if (recorder_batch_size(dropped, out_events.size() + 1, row_bytes + next.bytes) >
        static_cast<std::size_t>(MAX_BATCH_BYTES)) {
      break;
    }
    row_bytes += next.bytes;
    out_events.push_back(std::move(queue_.front().row));
    queue_.pop_front();
  }
  Json batch = Json::object();
  batch["schema"] = SCHEMA;
  batch["events"] = std::move(out_events);
  batch["dropped"] = dropped;
  return batch;
}

}  // namespace flyvane_v2::core::forensic
