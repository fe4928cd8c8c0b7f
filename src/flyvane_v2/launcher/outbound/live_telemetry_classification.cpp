/*
 * Turns a telemetry point into a normalised JSON snapshot and compares it with the snapshot kept
 * from the point before, so that a changed value becomes a named reason with a rank. The caller
 * owns the remembered session id and snapshot. Both are read first and overwritten last, so the
 * points of a session must be passed one at a time and in order. Reasons are gathered in a fixed
 * sequence, which makes the semantic key built from them repeatable.
 */
#include "flyvane_v2/launcher/outbound/live_telemetry_classification.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"

namespace flyvane_v2::launcher {

namespace {

// A false-like value is empty text; otherwise its text, trimmed and lower-cased; none when
// that is empty.
Json semantic_text(const Json& value) {
  // Normalising here keeps a mere change of case or spacing from counting as a transition: " Final
  // " and "final" both give "final".
  if (!pyjson::truthy(value)) return nullptr;
  std::string text = text::to_lower(core::stripped_text(value));
  if (text.empty()) return nullptr;
  return text;
}

// An absent value becomes JSON null, which the later comparisons treat as not reported.
template <class T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Only a JSON boolean counts: the number 1 or the text "true" gives false.
bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

struct ReasonRank {
  std::string_view reason;
  std::int64_t rank;
};

}  // namespace

Json transport_semantic_snapshot(const core::TelemetrySample& sample, const Json* metadata) {
  const Json& meta = metadata != nullptr && metadata->is_object() ? *metadata : json_empty_object();
  // on_ground wins whenever it holds a value, even false; wow is used only when on_ground is
  // absent.
  const std::optional<bool> ground_state = sample.on_ground.has_value() ? sample.on_ground : sample.wow;
  Json snapshot = Json::object();
  snapshot["phase"] = semantic_text(member_or_null(meta, "phase"));
  snapshot["ground_state"] = optional_value(ground_state);
  snapshot["touchdown_sequence"] = member_or_null(meta, "touchdown_sequence");
  snapshot["touchdown_detected"] = is_true(member_or_null(meta, "touchdown_detected"));
  snapshot["airborne"] = is_true(member_or_null(meta, "has_confirmed_airborne"));
  snapshot["track_segment_id"] = optional_value(sample.track_segment_id);
  snapshot["source_generation"] = optional_value(sample.source_generation);
  snapshot["integrity_state"] = sample.integrity_state ? semantic_text(Json(*sample.integrity_state)) : Json(nullptr);
  snapshot["score_event_seq"] = member_or_null(meta, "score_event_seq");
  return snapshot;
}

TransportPointClassification classify_transport_telemetry_sample(std::optional<std::string>& last_session_id,
                                                                  std::optional<Json>& last_snapshot,
                                                                  std::string_view session_id,
                                                                  const core::TelemetrySample& sample,
                                                                  const Json* metadata) {
  Json snapshot = transport_semantic_snapshot(sample, metadata);
  // Points into last_snapshot, so that must stay untouched until the comparisons are done. Another
  // session's snapshot is ignored.
  const Json* previous = last_session_id == session_id && last_snapshot && last_snapshot->is_object()
                             ? &*last_snapshot
                             : nullptr;

  TransportPointClassification out;
  const auto add = [&out](ReasonRank reason) {
    if (std::find(out.critical_reasons.begin(), out.critical_reasons.end(), reason.reason) ==
        out.critical_reasons.end()) {
      out.critical_reasons.emplace_back(reason.reason);
    }
    out.preservation_rank = std::max(out.preservation_rank, reason.rank);
  };
  if (previous == nullptr) {
    add({"session_baseline", 1});
  } else {
    const auto differs = [&](std::string_view key) { return snapshot[key] != member_or_null(*previous, key); };
    // A value that goes missing is no boundary by itself, but its null is still stored, so its
    // return then counts as a difference.
    const auto present_and_differs = [&](std::string_view key) { return !snapshot[key].is_null() && differs(key); };
    if (differs("phase")) add({"phase_transition", 1});
    if (present_and_differs("ground_state")) add({"air_ground_transition", 3});
    // Either a new sequence value or the flag turning true is enough; a flag that stays true adds
    // nothing on later points. If the sequence goes from 1 to 2 while the ground state flips, both
    // reasons are kept and the rank is max(3, 4) = 4.
    if (present_and_differs("touchdown_sequence") ||
        (is_true(snapshot["touchdown_detected"]) && !is_true(member_or_null(*previous, "touchdown_detected")))) {
      add({"touchdown_evidence", 4});
    }
    if (differs("airborne")) add({"airborne_transition", 3});
    if (differs("source_generation")) add({"sim_reconnect_boundary", 2});
    if (differs("track_segment_id")) add({"track_segment_boundary", 2});
    if (differs("integrity_state")) add({"integrity_boundary", 2});
    if (present_and_differs("score_event_seq")) add({"score_event", 1});
  }
  const Json& meta = metadata != nullptr && metadata->is_object() ? *metadata : json_empty_object();
  // Checked outside the branch above, so a first point can carry it too: session_baseline with
  // recovery_boundary gives rank 2.
  if (pyjson::truthy(member_or_null(meta, "telemetry_segment_boundary")) || sample.track_rebase.value_or(false)) {
    add({"recovery_boundary", 2});
  }

  // For session "s1", those two reasons and no phase, the key is
  // "s1:session_baseline,recovery_boundary:-".
  if (out.critical()) {
    std::string key(session_id);
    key += ':';
    for (std::size_t i = 0; i < out.critical_reasons.size(); ++i) {
      if (i != 0) key += ',';
      key += out.critical_reasons[i];
    }
    key += ':';
    const Json& phase = snapshot["phase"];
    key += phase.is_string() ? phase.get<std::string>() : std::string("-");
    out.semantic_key = std::move(key);
  }
  // Must come last: previous refers to the old snapshot, and the key is read from the new one
  // before it is moved away.
  last_session_id = std::string(session_id);
  last_snapshot = std::move(snapshot);
  return out;
}

}  // namespace flyvane_v2::launcher
