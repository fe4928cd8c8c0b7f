// Replays recorded sample traces (tests/fixtures/integrity_*.jsonl) through the integrity
// tracker and the track state the way the session runtime drives them, and compares every
// line's outcome with the golden text the line carries.
//
// A line: {"mono": receive monotonic seconds, "wall": receive wall seconds (default
// 1800000000 + mono), "seq": listener sequence (default: one more than the line before),
// "sample": fields, "args": further observe arguments, "expect": golden text}. A sample's
// fields carry over from the line before unless the line gives them; null clears a field.
// "ts" and "source_ts" never carry over: "ts" defaults to mono, so the source clock runs with
// the receive clock unless a line gives its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"
#include "flyvane_v2/core/telemetry/track_navigation.hpp"
#include "support/json.hpp"
#include "support/sample_fields.hpp"

namespace flyvane_v2::core {
namespace {

std::string number_text(const std::optional<double>& value) {
  return value ? pyfloat::repr(pyfloat::round_to(*value, 3)) : "-";
}

// The decision and the published track in one line.
std::string golden_text(const TelemetryIntegrityDecision& d, const TelemetrySample& sample) {
  std::string out = std::string(base::enum_name(d.continuity_action)) + " " + d.clock_state + " " +
                    std::string(base::enum_name(d.stream_state)) + " " + d.reason + " " + d.confidence + " L" +
                    (d.accepted_for_lifecycle ? "1" : "0") + "B" + (d.accepted_for_backend_stream ? "1" : "0") +
                    "T" + (d.accepted_for_track ? "1" : "0") + "P" +
                    (d.previous_sample_safe_for_transition ? "1" : "0") + " lt=" + number_text(d.logical_timestamp) +
                    " seg=" + std::to_string(d.track_segment_id);
  if (d.track_rebase) out += " rebase";
  if (d.recovery_required_samples > 0) out += " need=" + std::to_string(d.recovery_required_samples);
  out += " | trk=" + number_text(sample.track_true_deg) + " " + sample.track_source.value_or("-") +
         " dist=" + number_text(sample.track_total_valid_distance_nm);
  return out;
}

// The track fields the two ways of handing over the integrity distances must agree on.
Json track_fields(const TelemetrySample& s) {
  return Json::array({to_json_value(s.track_true_deg), to_json_value(s.track_source), to_json_value(s.track_confidence),
                      to_json_value(s.track_age_ms), to_json_value(s.track_magnetic_deg),
                      to_json_value(s.heading_track_difference_deg), to_json_value(s.track_segment_distance_nm),
                      to_json_value(s.track_total_valid_distance_nm), to_json_value(s.track_last_leg_distance_nm),
                      to_json_value(s.track_distance_confidence)});
}

struct Replay {
  double clock_mono = 0.0;
  double clock_wall = 0.0;
  TelemetryIntegrityTracker tracker{TelemetryIntegrityTrackerOptions{
      .session_id = "trace-session",
      .monotonic_clock = [this] { return clock_mono; },
      .wall_clock = [this] { return clock_wall; },
  }};
  TrackNavigationState track_typed;
  TrackNavigationState track_from_summary;
};

std::unique_ptr<Replay> replay(std::string_view fixture) {
  auto owned = std::make_unique<Replay>();
  Replay& r = *owned;
  Json carried = Json::object();
  std::int64_t seq = 0;
  int number = 0;
  for (const std::string& text : test::fixture_lines(fixture)) {
    ++number;
    const Json line = test::parse_json(text);
    SCOPED_TRACE(std::string(fixture) + " line " + std::to_string(number) + ": " + text);
    const double mono = line.at("mono").get<double>();
    const double wall = line.contains("wall") ? line["wall"].get<double>() : 1800000000.0 + mono;
    seq = line.contains("seq") ? line["seq"].get<std::int64_t>() : seq + 1;
    r.clock_mono = mono;
    r.clock_wall = wall;
    if (line.contains("sample")) {
      for (const auto& [key, value] : line["sample"].items()) carried[key] = value;
    }
    TelemetrySample sample("msfs", mono);
    for (const auto& [key, value] : carried.items()) test::set_sample_field(sample, key, value);
    carried.erase("ts");
    carried.erase("source_ts");

    TelemetryObserveArguments arguments{.receive_wall_timestamp = wall,
                                        .receive_monotonic_timestamp = mono,
                                        .listener_packet_sequence = seq,
                                        .active_session = true};
    if (line.contains("args")) {
      const Json& extra = line["args"];
      if (extra.contains("raw_source_timestamp")) arguments.raw_source_timestamp = extra["raw_source_timestamp"];
      if (extra.contains("stream_health")) arguments.stream_health = extra["stream_health"];
      if (extra.contains("locked_session_identity_continuity")) {
        arguments.locked_session_identity_continuity = extra["locked_session_identity_continuity"].get<bool>();
      }
    }
    const TelemetryIntegrityDecision decision = r.tracker.observe(sample, arguments);

    // The runtime's stamps, then the track state.
    sample.ts = decision.logical_timestamp;
    sample.logical_ts = decision.logical_timestamp;
    sample.track_segment_id = decision.track_segment_id;
    sample.track_rebase = decision.track_rebase;
    sample.track_rebase_reason = decision.track_rebase ? std::optional<std::string>(decision.reason) : std::nullopt;
    sample.integrity_state = decision.clock_state;
    sample.integrity_confidence = decision.confidence;
    sample.integrity_reason = decision.reason;
    TelemetrySample through_summary = sample;
    r.track_typed.observe(sample, decision, r.tracker.distance_summary());
    r.track_from_summary.observe(through_summary, decision, r.tracker.summary());

    EXPECT_EQ(golden_text(decision, sample), line.at("expect").get<std::string>());
    EXPECT_EQ(track_fields(sample), track_fields(through_summary));
  }
  return owned;
}

TEST(IntegrityTraceReplay, ClockRatesRewindsAndJumps) { replay("integrity_clock.jsonl"); }
TEST(IntegrityTraceReplay, PauseReplayLoadingSlewAndTransport) { replay("integrity_modes.jsonl"); }
TEST(IntegrityTraceReplay, IdentityReloadAndSourceBoundaries) { replay("integrity_boundaries.jsonl"); }
TEST(IntegrityTraceReplay, TeleportConfirmedAndRejected) {
  const auto r = replay("integrity_teleport.jsonl");
  const Json confirmation = r->tracker.teleport_confirmation_summary();
  std::string finals;
  for (const Json& record : confirmation["rejected_candidates"]) finals += record["final_reason"].get<std::string>() + " ";
  EXPECT_EQ(finals, "recovered_to_trusted_track candidate_timeout candidate_sample_limit ");
  ASSERT_EQ(confirmation["confirmed_episodes"].size(), 1u);
  const Json& episode = confirmation["confirmed_episodes"][0];
  // sha256("trace-session|3|3|402.000"): session, trigger generation, trigger sequence, logical time.
  EXPECT_EQ(episode["episode_id"], "a0fa421a35f8592eae042c6c");
  EXPECT_EQ(r->tracker.last_confirmed_episode_id(), "a0fa421a35f8592eae042c6c");
  EXPECT_EQ(episode["final_reason"], "sustained_new_track_confirmed");
  EXPECT_EQ(episode["confirmation_sample_count"], 2);
  const Json detection = r->tracker.teleport_detection_summary();
  EXPECT_EQ(detection["suspected_count"], 4);
  EXPECT_EQ(detection["confirmed_count"], 1);
  EXPECT_EQ(detection["rejected_count"], 3);
  EXPECT_EQ(detection["last_event_id"], "a0fa421a35f8592eae042c6c");
  EXPECT_EQ(detection["history"].size(), 1u);
}
TEST(IntegrityTraceReplay, PayloadFreezeAndTimestampDiscontinuity) { replay("integrity_freeze.jsonl"); }

}  // namespace
}  // namespace flyvane_v2::core
