#include "flyvane_v2/app/passenger_reaction_probe.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/platform/audio_output.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_clips.hpp"

namespace flyvane_v2::app {
namespace {

// Clips of `frames` frames at 8000 Hz: 44 + 2 * frames bytes.
struct ProbeRig {
  test::TempDir dir;
  test::ScopedEnv env;
  std::shared_ptr<platform::RecordingAudioOutput> output = std::make_shared<platform::RecordingAudioOutput>();
  std::vector<double> sleeps;
  explicit ProbeRig(std::size_t frames = 800) {
    env.set("FLYVANE_V2_CONFIG_DIR", std::string());
    clips(frames);
  }
  void clips(std::size_t frames) {
    test::write_file(dir / "clips" / "positive.wav", test::mono_clip(8000, frames));
    test::write_file(dir / "clips" / "negative.wav", test::mono_clip(8000, frames));
  }
  int run() {
    return run_packaged_probe(dir / "out", PassengerReactionProbeOptions{
                                               .output = output,
                                               .assets = dir / "clips",
                                               .sleep = [this](double s) { sleeps.push_back(s); },
                                           });
  }
  Json report() { return test::parse_json(test::read_file(dir / "out" / PASSENGER_REACTION_PROBE_FILE)); }
};

TEST(PassengerReactionProbe, TheVerdictFollowsClipsDeviceCountAndNativePlayback) {
  struct Case {
    const char* name;
    std::size_t frames;                    // 478 frames: 1000 bytes; 479: 1002 bytes
    std::optional<std::int64_t> devices;
    bool play_refused;
    int expected;
  };
  const Case cases[] = {
      {"both clips played", 800, 1, false, 0},
      {"playback refused on a machine with a device", 800, 1, true, 1},
      {"playback refused, device count unknown", 800, std::nullopt, true, 1},
      {"no device: classification and clips suffice", 800, 0, false, 0},
      {"clips of 1000 bytes fail", 478, 0, false, 1},
      {"clips of 1002 bytes pass", 479, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRig rig(c.frames);
    rig.output->set_device_count(c.devices);
    if (c.play_refused) rig.output->set_play_error(Error{platform::AUDIO_ERROR_KIND, "busy"});
    EXPECT_EQ(rig.run(), c.expected);
    const Json r = rig.report();  // written before the verdict, whatever it is
    EXPECT_EQ(r["assets"]["POSITIVE"]["bytes"], static_cast<std::int64_t>(44 + 2 * c.frames));
    EXPECT_EQ(r["windows_audio_device_count"].dump(), c.devices ? std::to_string(*c.devices) : "null");
    const bool accepted = c.devices != 0 && !c.play_refused;
    EXPECT_EQ(r["native_playback_call_succeeded"], accepted);
    EXPECT_EQ(r["playback"]["NEGATIVE"]["native_api_accepted"], accepted);
    EXPECT_EQ(rig.sleeps.size(), accepted ? 2U : 0U) << "each accepted clip is let play to its end";
    if (accepted) {
      EXPECT_EQ(rig.sleeps[0], static_cast<double>(c.frames) / 8000.0 + 0.25);
      EXPECT_TRUE(r["audio_error"].is_null());
      EXPECT_EQ(r["playback"]["POSITIVE"]["events"].back()["status"], "PLAYBACK_API_ACCEPTED");
    } else {
      EXPECT_EQ(r["playback"]["POSITIVE"]["events"].back()["status"], "PLAYBACK_FAILED");
      EXPECT_EQ(r["audio_error"], c.devices == 0 ? "no_audio_device" : "native_playback_rejected");
    }
  }
}

TEST(PassengerReactionProbe, AClipThePlayerCannotScaleEndsTheRunWithoutAReport) {
  ProbeRig rig;
  test::write_file(rig.dir / "clips" / "negative.wav", test::wav_file(2, 16, 8000, std::string(4000, '\0')));
  try {
    (void)rig.run();
    ADD_FAILURE() << "no error";
  } catch (const StartupError& error) {
    EXPECT_EQ(error.kind(), "ValueError");
    EXPECT_STREQ(error.what(), "unsupported reaction WAV");
  }
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "out" / PASSENGER_REACTION_PROBE_FILE));
}

}  // namespace
}  // namespace flyvane_v2::app
