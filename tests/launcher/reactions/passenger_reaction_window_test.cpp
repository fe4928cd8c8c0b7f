/*
 * Drives the passenger reaction from telemetry to sound: a replayed or hand-made sample enters a
 * real session runtime, the window's hook runs after it, and the tests read the log lines and the
 * recorded output calls. The runtime and the reaction gate share one clock that the tests move, so
 * a ten second delay passes in a few steps. The player has a worker of its own, whose records
 * reach the log at a later hook call, so a test waits for the player first and then runs the hook
 * again.
 */
#include "flyvane_v2/launcher/reactions/passenger_reaction_window.hpp"
#include "../../core/session/session_runtime_access.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/platform/audio_output.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/sample_fields.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_clips.hpp"

namespace flyvane_v2::launcher {
namespace {

// Limit handed to the player's wait. The player is built without the rig's clock, so moving `mono`
// neither shortens nor ends that wait.
constexpr double kWaitSec = 30.0;

// The window's reactions over a real session runtime on a clock the test moves, the
// recording sound output and clips of its own.
struct ReactionRig {
  // Seconds on the shared clock. The lambdas below reach it through `this`, so a rig must stay
  // where it was built and never be copied or moved.
  double mono = 0.0;
  core::SessionTelemetryRuntimeState runtime{core::SessionRuntimeOptions{.monotonic_clock = [this] { return mono; }}};
  bool enabled = true;
  std::int64_t volume = 35;
  std::string xplane_profile;
  std::vector<std::string> log;
  test::TempDir assets{"flyvane_reaction_assets"};
  std::shared_ptr<platform::RecordingAudioOutput> output = std::make_shared<platform::RecordingAudioOutput>();
  // Declared after the clip folder, the log and the output, and so destroyed before them: the
  // player is gone by the time its clips are removed.
  std::unique_ptr<PassengerReactionWindow> reactions;
  bool with_runtime = true;

  ReactionRig() {
    test::write_file(assets / "positive.wav", test::mono_clip(8000, 800));
    test::write_file(assets / "negative.wav", test::mono_clip(8000, 800));
    // The host's lambdas read the rig's members at each call, so a test changes the switch,
    // volume, profile or runtime simply by assigning the member.
    reactions = std::make_unique<PassengerReactionWindow>(
        PassengerReactionWindowHost{
            .append_log = [this](std::string_view line) { log.emplace_back(line); },
            .reactions_enabled = [this] { return enabled; },
            .reactions_volume = [this] { return volume; },
            .session_runtime = [this] { return with_runtime ? &runtime : nullptr; },
            .xplane_profile_setting = [this] { return xplane_profile; },
        },
        std::make_unique<core::LandingReactionGate>([this] { return mono; }),
        std::make_unique<core::WindowsReactionPlayer>(output, assets.path()));
  }
  // Hands over the lines and leaves the log empty, so each call returns just what was logged since
  // the one before.
  std::vector<std::string> take_log() { return std::exchange(log, {}); }
  // A failed ASSERT leaves only this helper; the calling test runs on and reports its own failures
  // too.
  void settle_player() { ASSERT_TRUE(reactions->player()->wait_started(kWaitSec)); }

  std::int64_t count = 0;
  // Holds the last value a trace line gave. A null in the trace counts as no statement and leaves
  // it unchanged.
  std::optional<bool> locked;
  void feed(std::shared_ptr<core::TelemetrySample> sample) {
    (void)runtime.update_latest_sample(sample, ++count, locked, nullptr);
    // The sample must be in the runtime before the hook runs, because the window gets its samples
    // from there.
    reactions->maybe_play_passenger_reaction();
  }
  // One sample a second, the latest one rolled on.
  void rollout_until(double until) {
    // Takes whole steps only: from 20.0 until 26.0 it feeds samples at 21 to 26, and a rest
    // shorter than a second is not rolled. Needs a latest sample in the runtime, since the first
    // step copies it.
    while (mono + 1.0 <= until) {
      mono += 1.0;
      // A fresh copy, because the runtime still holds the previous sample by pointer and changing
      // that one would alter it in place.
      auto next = std::make_shared<core::TelemetrySample>(*runtime.intake().latest_telemetry_sample);
      next->ts = mono;
      next->received_monotonic = mono;
      feed(next);
    }
  }

  // Replays a recorded session trace into the runtime, running the hook after each sample.
  void replay(std::string_view fixture) {
    // Trace lines may name only the fields that changed; the others carry over. After {"a": 1,
    // "b": 2}, a line with {"a": 3} yields a sample with a=3 and b=2.
    Json carried = Json::object();
    for (const std::string& text : test::fixture_lines(fixture)) {
      const Json line = test::parse_json(text);
      mono = line.at("mono").get<double>();
      // Activation comes before the sample of the same line, so that sample already counts for the
      // new session.
      if (line.value("do", std::string()) == "activate") {
        runtime.activate(line.value("session", std::string("trace-session")),
                         line.contains("flight") ? std::optional<std::string>(line["flight"].get<std::string>())
                                                 : std::nullopt);
      }
      if (line.contains("locked") && !line["locked"].is_null()) locked = line["locked"].get<bool>();
      // A line without a sample still moves the clock, activates or sets the lock, but does not
      // run the hook.
      if (!line.contains("sample")) continue;
      for (const auto& [key, value] : line["sample"].items()) carried[key] = value;
      // A count given in the trace wins and later lines go on from it: 7, then a line without one,
      // gives 8.
      count = line.contains("count") ? line["count"].get<std::int64_t>() : count + 1;
      auto sample = std::make_shared<core::TelemetrySample>(carried.value("sim", std::string("xplane")), mono);
      sample->received_monotonic = mono;
      for (const auto& [key, value] : carried.items()) {
        if (key != "sim") test::set_sample_field(*sample, key, value);
      }
      // Time stamps belong to one line. Carried over, they would give the next line without its
      // own stamp an old time instead of the clock's.
      carried.erase("ts");
      carried.erase("source_ts");
      (void)runtime.update_latest_sample(sample, count, locked, line.contains("rows") ? &line["rows"] : nullptr);
      reactions->maybe_play_passenger_reaction();
    }
  }
};

std::vector<std::string> starting_with(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    // Searching backwards from position 0 can match only at the start, so a prefix found later in
    // the line does not count.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

TEST(PassengerReactionWindow, EventsRenderAsMappings) {
  Json event = test::parse_json(R"({"status": "PLAYBACK_QUEUED", "kind": "POSITIVE", "volume_percent": 35,
                                    "delay": 10.0, "n": null, "ok": true})");
  // The keys keep the order of the input, floats keep their fraction (10.0), and null and true
  // become None and True.
  EXPECT_EQ(render_reaction_event(event),
            "{'status': 'PLAYBACK_QUEUED', 'kind': 'POSITIVE', 'volume_percent': 35, 'delay': 10.0, 'n': None, "
            "'ok': True}");
}

// A recorded MSFS landing through the real runtime: the stable touchdown's reaction plays
// once, with its classification line and the player's records in the log.
TEST(PassengerReactionWindow, ARecordedLandingPlaysOneReactionWithItsLogLines) {
  ReactionRig rig;
  rig.replay("session_msfs_go_around.jsonl");
  // The trace's go-around gives up the first touchdown; the second (-210 fpm at exactly
  // 1.25 g, the strict bound: a negative reaction) is 6 s into its rollout when the trace
  // ends, and rolls on here.
  rig.rollout_until(rig.mono + 6.0);
  // Without this wait the next samples could come before the worker has produced its records, and
  // the count of audio lines would vary.
  rig.settle_player();
  rig.rollout_until(rig.mono + 3.0);  // the worker's records reach the log at the next samples
  const std::vector<std::string> log = rig.take_log();
  // The colon in the prefix matters: it leaves out the "classified:" line, so this counts skip
  // records alone.
  EXPECT_EQ(starting_with(log, "Local passenger reaction: ").size(), 1U) << testing::PrintToString(log);
  EXPECT_NE(log.front().find("'reason': 'touchdown_context_lost'"), std::string::npos) << log.front();
  const auto classified = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.rfind("Local passenger reaction classified: ", 0) == 0;
  });
  ASSERT_NE(classified, log.end());
  EXPECT_EQ(*classified,
            "Local passenger reaction classified: negative; delay_monotonic_s=10.000; volume_percent=35; "
            "audio_queued=true (not a Score/SOP result).");
  ASSERT_NE(classified + 1, log.end());
  // The queue record stands directly after the classification, with the same kind and the rig's
  // volume of 35.
  EXPECT_EQ(*(classified + 1),
            "Local passenger audio: {'status': 'PLAYBACK_QUEUED', 'kind': 'NEGATIVE', 'volume_percent': 35}.");
  EXPECT_EQ(starting_with(log, "Local passenger reaction classified: ").size(), 1U) << "one reaction per landing";
  const std::vector<std::string> audio = starting_with(log, "Local passenger audio: ");
  // Only the first and the last of the four are compared as text; the count guards the ones
  // between.
  ASSERT_EQ(audio.size(), 4U) << testing::PrintToString(log) << " (replacements are not logged)";
  EXPECT_EQ(audio.back(),
            "Local passenger audio: {'status': 'PLAYBACK_API_ACCEPTED', 'kind': 'NEGATIVE', 'audibility': 'UNVERIFIED'}.");
}

TEST(PassengerReactionWindow, StopGivesUpTheWaitingAttemptAtOnceAndLogsTheCancellationLater) {
  ReactionRig rig;
  rig.runtime.activate("session-1", std::nullopt);
  // The touchdown lies one second before the sample's time of 101.0 and was accepted at clock 0.0,
  // where the rig's clock stands, so the attempt has its whole delay ahead.
  core::SessionRuntimeTestAccess::touchdown(rig.runtime).touchdown_ts = 100.0;
  core::SessionRuntimeTestAccess::touchdown(rig.runtime).touchdown_accepted_mono = 0.0;
  core::SessionRuntimeTestAccess::intake(rig.runtime).latest_telemetry_sample =
      std::make_shared<core::TelemetrySample>("xplane", 101.0);
  rig.reactions->maybe_play_passenger_reaction();  // the attempt is taken up and waits
  EXPECT_TRUE(rig.take_log().empty());

  rig.reactions->stop_passenger_reaction();
  const std::vector<std::string> at_once = rig.take_log();
  ASSERT_EQ(at_once.size(), 1U);
  // The compared text stops after the reason; the fields behind it are left open.
  EXPECT_EQ(at_once[0].rfind("Local passenger reaction: {'status': 'REACTION_SKIPPED', 'reason': 'disabled', ", 0), 0U)
      << at_once[0];
  rig.reactions->maybe_play_passenger_reaction();
  EXPECT_EQ(rig.take_log(), std::vector<std::string>{
                                "Local passenger audio: {'status': 'PLAYBACK_CANCELLED', 'reason': 'user_stop_or_disable'}."});
  // Twelve seconds after acceptance, so an attempt that was still waiting would now be due.
  rig.mono = 12.0;
  rig.reactions->maybe_play_passenger_reaction();
  EXPECT_TRUE(rig.take_log().empty()) << "the given-up landing stays silent";

  // Without a runtime only the player stops.
  rig.with_runtime = false;
  rig.reactions->stop_passenger_reaction();
  EXPECT_TRUE(rig.take_log().empty());
  EXPECT_EQ(rig.output->calls().back().operation, "stop");
}

TEST(PassengerReactionWindow, PreviewsIgnoreTheSwitchAndAreLoggedAtTheNextSample) {
  ReactionRig rig;
  rig.enabled = false;
  rig.volume = 60;
  rig.reactions->preview_passenger_reaction(core::POSITIVE);
  // The first preview must have started before the second call, or its accepted record, expected
  // once below, might never come.
  rig.settle_player();
  // The volume is read anew for each preview, and zero gives a MUTED record in place of playback.
  rig.volume = 0;
  rig.reactions->preview_passenger_reaction(core::NEGATIVE);
  EXPECT_TRUE(rig.take_log().empty()) << "a preview logs nothing itself";
  rig.reactions->maybe_play_passenger_reaction();
  const std::vector<std::string> log = rig.take_log();
  EXPECT_EQ(log.front(), "Local passenger audio: {'status': 'PLAYBACK_QUEUED', 'kind': 'POSITIVE', 'volume_percent': 60}.");
  EXPECT_EQ(log.back(), "Local passenger audio: {'status': 'MUTED', 'volume_percent': 0}.");
  EXPECT_EQ(starting_with(log, "Local passenger audio: {'status': 'PLAYBACK_API_ACCEPTED'").size(), 1U);
  // No colon here, so the prefix covers both the skip records and the classification line.
  EXPECT_TRUE(starting_with(log, "Local passenger reaction").empty());

  rig.reactions->on_passenger_reaction_settings_changed();  // switched off: stops
  EXPECT_EQ(rig.output->calls().back().operation, "stop");
}

TEST(PassengerReactionWindow, TheGateIsAskedWithTheSampleProfileThenTheXPlaneSettingThenDefault) {
  // Each change of profile text is a scope change: a waiting attempt is given up with a
  // record, which shows which text the gate was asked with.
  ReactionRig rig;
  rig.runtime.activate("session-1", std::nullopt);
  // The clock stays at 0.0 through all three hook calls, so the attempt keeps waiting and nothing
  // but a scope change can end it.
  core::SessionRuntimeTestAccess::touchdown(rig.runtime).touchdown_ts = 100.0;
  core::SessionRuntimeTestAccess::touchdown(rig.runtime).touchdown_accepted_mono = 0.0;
  auto sample = std::make_shared<core::TelemetrySample>("xplane", 101.0);
  sample->aircraft_profile = "zibo";
  core::SessionRuntimeTestAccess::intake(rig.runtime).latest_telemetry_sample = sample;
  rig.reactions->maybe_play_passenger_reaction();
  rig.xplane_profile = "zibo";
  auto plain = std::make_shared<core::TelemetrySample>("xplane", 102.0);
  // An empty sample profile makes the window turn to the X-Plane setting, which now holds the same
  // text.
  plain->aircraft_profile = "";
  core::SessionRuntimeTestAccess::intake(rig.runtime).latest_telemetry_sample = plain;
  rig.reactions->maybe_play_passenger_reaction();
  EXPECT_TRUE(rig.take_log().empty()) << "sample profile and setting name the same scope";
  // With sample profile and setting both empty the default is used, which is another scope than
  // "zibo".
  rig.xplane_profile = "";
  rig.reactions->maybe_play_passenger_reaction();
  const std::vector<std::string> log = rig.take_log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_NE(log[0].find("'reason': 'scope_changed'"), std::string::npos) << log[0];
}

}  // namespace
}  // namespace flyvane_v2::launcher
