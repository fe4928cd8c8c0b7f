// Telemetry point sequence, dispatch counters, the phase debug snapshot, the live score and
// the value sanitisers the runtime applies to every outside value it copies.
#include <cmath>
#include <string>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::core {
namespace {

// Cleans outside values, merges live score updates into the held event, and counts what happened
// to each telemetry point. An update passes member by member through the sanitisers, which turn an
// unusable value into an absent one; its sequence number then decides whether it is ignored,
// completes the held event or replaces it. Dispatch is counted in two places: one method records
// the decision to send or drop, the other the outcome of the send. The debug snapshot and the
// last-event report read the same state without changing it.
std::string fixed_or_dash(const std::optional<double>& value, int places) {
  return value ? pyfloat::format_fixed(*value, places) : "-";
}

// An empty text shows the same dash as an absent one.
std::string text_or_dash(const std::optional<std::string>& value) {
  return value && !value->empty() ? *value : "-";
}

// These limits count code points, not bytes, because safe_score_text cuts with
// truncate_code_points.
constexpr std::int64_t kCodeLimit = 64;
constexpr std::int64_t kLabelLimit = 120;
constexpr std::int64_t kReasonLimit = 240;
constexpr std::int64_t kPhaseLimit = 48;
constexpr std::int64_t kObservedLimit = 160;
constexpr std::int64_t kExpectedLimit = 160;

}  // namespace

// ---- sanitisers ----

std::optional<double> SessionTelemetryRuntimeState::safe_score_number(const Json& value, bool allow_negative) {
  const std::optional<double> number = json_readers::finite(value, json_readers::kNumbersBooleansOrPythonText);
  // Zero passes even when negatives are refused; only values below it are dropped.
  if (!number || (!allow_negative && *number < 0.0)) return std::nullopt;
  return number;
}

std::optional<std::int64_t> SessionTelemetryRuntimeState::safe_score_seq(const Json& value) {
  if (value.is_number_integer()) {
    // An unsigned value above INT64_MAX would turn negative in the conversion, so it is mapped to
    // -1 and refused by the next line like any negative number.
    const std::int64_t number = value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX
                                    ? -1
                                    : value.get<std::int64_t>();
    return number < 0 ? std::nullopt : std::optional<std::int64_t>(number);
  }
  if (!value.is_string()) return std::nullopt;  // reals, booleans and containers are no sequence
  // ASCII digits only, with an optional sign: no Unicode digits, no underscores.
  const std::string text = text::strip(value.get_ref<const std::string&>());
  std::size_t position = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    position = 1;
  }
  // Nothing is left to read: the text was empty or a lone sign.
  if (position == text.size()) return std::nullopt;
  std::int64_t number = 0;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    if (c < '0' || c > '9') return std::nullopt;
    // The test comes before the multiplication, so the sum cannot overflow. With
    // 922337203685477580 read so far, a next digit 7 gives exactly INT64_MAX and passes, while 8
    // lowers the limit to 922337203685477579 and is refused.
    if (number > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    number = number * 10 + (c - '0');
  }
  // "-0" is accepted as 0, while "-5" is no sequence.
  if (negative && number != 0) return std::nullopt;
  return number;
}

// Values that Python treats as false (null, false, zero, an empty text or container) count as
// absent, so a numeric 0 yields nothing while the text "0" is kept.
std::optional<std::string> SessionTelemetryRuntimeState::safe_score_text(const Json& value, std::int64_t max_len) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean() && !value.get<bool>()) return std::nullopt;
  if (value.is_number() && value.get<double>() == 0.0) return std::nullopt;
  if ((value.is_string() || value.is_array() || value.is_object()) && value.empty()) return std::nullopt;
  const std::string text = text::strip(value.is_string() ? value.get_ref<const std::string&>() : pyfloat::py_str(value));
  if (text.empty()) return std::nullopt;
  // Stripping comes before the cut, so surrounding blanks do not use up the limit. The lower bound
  // of 1 keeps a negative limit from becoming a huge unsigned size.
  return text::truncate_code_points(text, static_cast<std::size_t>(std::max<std::int64_t>(1, max_len)));
}

// ---- point sequence and dispatch counters ----

std::int64_t SessionTelemetryRuntimeState::next_point_sequence() { return ++dispatch_.telemetry_point_sequence; }

// The time is stamped for a failed attempt too, so it marks the last try and not the last success;
// the counters move only on success.
void SessionTelemetryRuntimeState::mark_send_attempt(bool sent) {
  intake_.last_backend_send_ts = iso_time::unix_seconds(now_wall());
  if (!sent) return;
  ++dispatch_.telemetry_points_sent;
  ++dispatch_.telemetry_dispatch_transmitted;
}

void SessionTelemetryRuntimeState::record_telemetry_dispatch_sample(bool transmit, std::string_view reason,
                                                                    bool track_rebase) {
  // Counts the decision, not the delivery: a point let through here is counted as transmitted only
  // when mark_send_attempt reports success, so dropped and transmitted need not add up to sampled.
  ++dispatch_.telemetry_dispatch_sampled;
  if (track_rebase) ++dispatch_.telemetry_dispatch_rebased;
  if (!transmit) {
    ++dispatch_.telemetry_dispatch_dropped;
    dispatch_.telemetry_dispatch_last_drop_reason = reason.empty() ? std::string("invalid") : std::string(reason);
    telemetry_dispatch_drop_active_ = true;
    return;
  }
  // A resume is counted once for each run of drops: two drops followed by two points let through
  // add 2 to dropped and 1 to resumed.
  if (telemetry_dispatch_drop_active_) ++dispatch_.telemetry_dispatch_resumed;
  telemetry_dispatch_drop_active_ = false;
}

Json SessionTelemetryRuntimeState::phase_debug_snapshot() const {
  Json out = Json::object();
  out["current_phase"] = phase_.detected_phase;
  out["previous_phase"] = text_or_dash(phase_.previous_phase);
  out["last_phase_change_utc"] = text_or_dash(phase_.last_phase_change_utc);
  out["last_phase_change_reason"] = phase_.last_phase_change_reason.empty() ? "-" : phase_.last_phase_change_reason;
  out["touchdown_detected"] = touchdown_.touchdown_detected ? "true" : "false";
  out["touchdown_transition_detected"] = touchdown_.touchdown_transition_detected ? "true" : "false";
  out["touchdown_fpm"] = fixed_or_dash(touchdown_.touchdown_fpm, 1);
  out["touchdown_fpm_source"] = text_or_dash(touchdown_.touchdown_fpm_source);
  out["touchdown_fpm_confidence"] = text_or_dash(touchdown_.touchdown_fpm_confidence);
  out["flare_sink_peak_fpm"] = fixed_or_dash(touchdown_.flare_sink_peak_fpm, 1);
  out["touchdown_g"] = fixed_or_dash(touchdown_.touchdown_g, 2);
  out["touchdown_ts"] = fixed_or_dash(touchdown_.touchdown_ts, 3);
  // Three states are kept apart: not known, on the ground and not on the ground.
  out["touchdown_ground_state"] = !touchdown_.touchdown_ground_state   ? "n/a"
                                  : *touchdown_.touchdown_ground_state ? "true"
                                                                       : "false";
  out["touchdown_ground_source"] =
      touchdown_.touchdown_ground_state_source.empty() ? "unknown" : touchdown_.touchdown_ground_state_source;
  out["landing_attempt_count"] = std::to_string(touchdown_.landing_attempts ? touchdown_.landing_attempts->size() : 0);
  out["fueling_signal_state"] = fueling_signal_state_.empty() ? "unknown" : fueling_signal_state_;
  out["fueling_current_fuel_kg"] = fixed_or_dash(fueling_last_observed_fuel_kg_, 1);
  out["fueling_baseline_fuel_kg"] = fixed_or_dash(fueling_baseline_fuel_kg_, 1);
  out["fueling_last_delta_kg"] = fixed_or_dash(fueling_last_delta_kg_, 1);
  out["fueling_positive_streak"] = std::to_string(fueling_positive_streak_);
  out["live_score_total"] = fixed_or_dash(score_.live_score_total, 2);
  out["live_score_event_seq"] = score_.live_score_event_seq ? std::to_string(*score_.live_score_event_seq) : "-";
  return out;
}

// ---- live score ----

bool SessionTelemetryRuntimeState::apply_live_score_update(const LiveScoreUpdate& update) {
  const std::optional<double> previous_total = score_.live_score_total;
  std::optional<double> total = safe_score_number(update.score_total);
  std::optional<double> delta = safe_score_number(update.score_delta);
  const std::optional<double> value = safe_score_number(update.score_event_value);
  // The event time is the one number here that may not be negative; totals, deltas and values may.
  const std::optional<double> event_ts = safe_score_number(update.score_event_ts, false);
  const std::optional<std::int64_t> seq = safe_score_seq(update.score_event_seq);
  std::optional<std::string> code = safe_score_text(update.score_event_code, kCodeLimit);
  std::optional<std::string> label = safe_score_text(update.score_event_label, kLabelLimit);
  std::optional<std::string> reason = safe_score_text(update.score_event_reason, kReasonLimit);
  std::optional<std::string> phase = safe_score_text(update.score_event_phase, kPhaseLimit);
  std::optional<std::string> observed = safe_score_text(update.score_event_observed, kObservedLimit);
  std::optional<std::string> expected = safe_score_text(update.score_event_expected, kExpectedLimit);
  // The total is left out on purpose of this test's meaning: a total alone describes no event.
  // Presence counts, not size, so a delta of 0 is a payload.
  const bool has_payload = delta || code || label || reason || phase || observed || expected || value || event_ts;

  // An update without a sequence may write only while no numbered event is held. After that it
  // changes nothing, since its place in the order cannot be known.
  if (!seq) {
    bool taken = false;
    if (total && !score_.live_score_event_seq) {
      score_.live_score_total = total;
      taken = true;
    }
    // A total without event details ends here and reports whether it was stored.
    if (!has_payload || score_.live_score_event_seq) return taken;
    // The details are replaced together, absent ones included, so that two unnumbered events are
    // not mixed.
    score_.live_score_event_ts = event_ts;
    score_.live_score_event_delta = delta;
    score_.live_score_event_code = std::move(code);
    score_.live_score_event_label = std::move(label);
    score_.live_score_event_reason = std::move(reason);
    score_.live_score_event_phase = std::move(phase);
    score_.live_score_event_observed = std::move(observed);
    score_.live_score_event_expected = std::move(expected);
    score_.live_score_event_value = value;
    return true;
  }
  // A late update is refused whole, its total included, so the score does not step back to an
  // older state.
  if (score_.live_score_event_seq && *seq < *score_.live_score_event_seq) return false;
  // The same sequence again is the same event: it may complete what is held but does not start a
  // new one.
  if (score_.live_score_event_seq && *seq == *score_.live_score_event_seq) {
    bool enriched = false;
    // Sets a field only while it is empty, so the first value received for an event stands.
    auto fill = [&](auto& field, auto& incoming) {
      if (!field && incoming) {
        field = std::move(incoming);
        enriched = true;
      }
    };
    // Label and reason may also be replaced by a differing text. The held text goes through the
    // same strip and limit before the two are compared, and an absent incoming text erases
    // nothing.
    auto refresh = [&](std::optional<std::string>& field, std::optional<std::string>& incoming, std::int64_t limit) {
      if (!field) return fill(field, incoming);
      const std::optional<std::string> held = safe_score_text(Json(*field), limit);
      if (incoming && held && *incoming != *held) {
        field = std::move(incoming);
        enriched = true;
      }
    };
    fill(score_.live_score_total, total);
    fill(score_.live_score_event_delta, delta);
    fill(score_.live_score_event_code, code);
    refresh(score_.live_score_event_label, label, kLabelLimit);
    refresh(score_.live_score_event_reason, reason, kReasonLimit);
    fill(score_.live_score_event_phase, phase);
    fill(score_.live_score_event_observed, observed);
    fill(score_.live_score_event_expected, expected);
    std::optional<double> incoming_value = value;
    fill(score_.live_score_event_value, incoming_value);
    std::optional<double> incoming_ts = event_ts;
    fill(score_.live_score_event_ts, incoming_ts);
    return enriched;
  }
  // A newer event works out whichever of the two is missing. With 95 held, a delta of -5 and no
  // total gives 90; a total of 92 and no delta gives -3. With nothing held, neither can be
  // derived.
  if (!total && delta && score_.live_score_total) {
    total = *score_.live_score_total + *delta;
  } else if (!delta && total && previous_total) {
    delta = *total - *previous_total;
  }
  // An unknown total keeps the held one, unlike the event fields below, which are overwritten even
  // when absent.
  if (total) score_.live_score_total = total;
  score_.live_score_event_seq = seq;
  score_.live_score_event_ts = event_ts;
  score_.live_score_event_delta = delta;
  score_.live_score_event_code = std::move(code);
  score_.live_score_event_label = std::move(label);
  score_.live_score_event_reason = std::move(reason);
  score_.live_score_event_phase = std::move(phase);
  score_.live_score_event_observed = std::move(observed);
  score_.live_score_event_expected = std::move(expected);
  score_.live_score_event_value = value;
  return true;
}

// Only a numbered event is reported; details stored from an update without a sequence give no
// result here.
std::optional<Json> SessionTelemetryRuntimeState::live_score_last_event() const {
  if (!score_.live_score_event_seq) return std::nullopt;
  Json out = Json::object();
  out["score_total"] = to_json_value(score_.live_score_total);
  out["score_delta"] = to_json_value(score_.live_score_event_delta);
  out["score_event_code"] = to_json_value(score_.live_score_event_code);
  out["score_event_label"] = to_json_value(score_.live_score_event_label);
  out["score_event_reason"] = to_json_value(score_.live_score_event_reason);
  out["score_event_phase"] = to_json_value(score_.live_score_event_phase);
  out["score_event_observed"] = to_json_value(score_.live_score_event_observed);
  out["score_event_expected"] = to_json_value(score_.live_score_event_expected);
  out["score_event_value"] = to_json_value(score_.live_score_event_value);
  out["score_event_ts"] = to_json_value(score_.live_score_event_ts);
  out["score_event_seq"] = to_json_value(score_.live_score_event_seq);
  return out;
}

}  // namespace flyvane_v2::core
