/*
 * Follows a reaction clip from play, through the worker, to an audio output that keeps its calls
 * and last clip for the tests to read. play stops the current sound, then refuses or queues the
 * request; the worker reads, hashes, checks and scales the asset, writes the result to a temporary
 * folder and starts it, leaving records along the way. The worker runs on its own, so a test must
 * call wait_started before it looks at those results. scaled_wav, which sets the format limits and
 * the rounding, is also tested directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/reactions/passenger_reactions.hpp"
#include "flyvane_v2/platform/audio_output.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_clips.hpp"

namespace flyvane_v2::core {
namespace {

using test::pcm16;
using test::samples_of;
using test::wav_file;

constexpr double kWaitSec = 30.0;  // generous: a loaded machine may be slow to run the worker

// Reduces the records to their statuses, so that a test can compare the order of the steps without
// each record's details.
std::vector<std::string> statuses(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const Json& e : events) out.push_back(e["status"].get<std::string>());
  return out;
}

// Members are destroyed in reverse order, so the player goes first, while the asset folder and the
// output it was given still exist.
struct PlayerRig {
  test::TempDir assets{"flyvane_reaction_assets"};
  std::shared_ptr<platform::RecordingAudioOutput> output = std::make_shared<platform::RecordingAudioOutput>();
  std::unique_ptr<WindowsReactionPlayer> player;
  PlayerRig() {
    test::write_file(assets / "positive.wav", wav_file(1, 16, 8000, pcm16({3, 5, -3, 1, 32767, -32768})));
    test::write_file(assets / "negative.wav", wav_file(1, 16, 16000, pcm16({10, 30})));
    player = std::make_unique<WindowsReactionPlayer>(output, assets.path());
  }
  std::vector<Json> play_and_wait(std::string_view kind, std::int64_t volume) {
    EXPECT_TRUE(player->play(kind, volume));
    // This returns true after a failed attempt too, so the failure tests share this helper;
    // success must be read from the records.
    EXPECT_TRUE(player->wait_started(kWaitSec));
    return player->drain_events();
  }
};

// The first record is a cancellation even though nothing was playing, because play stops the
// output before it queues.
TEST(ReactionPlayer, APlayReadsScalesWritesAndStartsTheClipWithItsRecords) {
  PlayerRig rig;
  const std::vector<Json> events = rig.play_and_wait(POSITIVE, 50);
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"PLAYBACK_CANCELLED", "PLAYBACK_QUEUED", "ASSET_IDENTITY",
                                                        "AUDIO_DEVICE", "PLAYBACK_API_ACCEPTED"}));
  EXPECT_EQ(events[0].dump(), R"({"status":"PLAYBACK_CANCELLED","reason":"replaced"})");
  EXPECT_EQ(events[1].dump(), R"({"status":"PLAYBACK_QUEUED","kind":"POSITIVE","volume_percent":50})");
  // The hash is taken over the asset as it lies on disk, not over the scaled copy that is played.
  EXPECT_EQ(events[2].dump(), R"({"status":"ASSET_IDENTITY","kind":"POSITIVE","asset":"positive.wav","sha256":")" +
                                  sha256_hex(test::read_file(rig.assets / "positive.wav")) + "\"}");
  EXPECT_EQ(events[3].dump(), R"({"status":"AUDIO_DEVICE","output":"recording audio output","device_count":1,"audibility":"UNVERIFIED"})");
  EXPECT_EQ(events[4].dump(), R"({"status":"PLAYBACK_API_ACCEPTED","kind":"POSITIVE","audibility":"UNVERIFIED"})");
  EXPECT_FALSE(rig.player->last_error().has_value());

  const auto calls = rig.output->calls();
  ASSERT_EQ(calls.size(), 2U);  // the replacing stop, then the start
  EXPECT_EQ(calls[0].operation, "stop");
  // Copied by value, since the path is needed again after the player has been destroyed.
  const std::filesystem::path folder = *rig.player->temp_dir();
  EXPECT_EQ(calls[1].path, (folder / "reaction-1.wav").string()) << "generation 1 after play's own stop";
  EXPECT_EQ(folder.filename().string().rfind("flyvane-reaction-", 0), 0U);
  // Only the owner may enter, read or write the folder.
  EXPECT_EQ(test::mode_of(folder) & 0777, 0700U);
  Result<platform::WavClip> played = platform::parse_wav(rig.output->last_clip());
  ASSERT_TRUE(played.ok());
  // Halves round to the even neighbour: at 50 percent 3 becomes 1.5 and then 2, 5 becomes 2.5 and
  // also 2, and 1 becomes 0.5 and then 0. The extremes stay in range: 32767 gives 16383.5, rounded
  // to 16384.
  EXPECT_EQ(samples_of(played->frames), (std::vector<std::int16_t>{2, 2, -2, 0, 16384, -16384}));
  // The helper has already drained the events, so the snapshot comes from a list that draining
  // does not empty.
  EXPECT_EQ(rig.player->events_snapshot().size(), 5U);

  rig.player.reset();
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the folder goes with the player";
}

TEST(ReactionPlayer, ScaledClipsFollowTheFormatRules) {
  test::TempDir dir;
  // Writes the clip, scales it and returns the samples behind the 44-byte header. On an error it
  // returns an empty list, so the comparison fails without reading a missing value.
  const auto scaled_samples = [&](const std::string& file, std::int64_t volume) {
    test::write_file(dir / "clip.wav", file);
    Result<std::string> out = scaled_wav(dir / "clip.wav", volume);
    EXPECT_TRUE(out.ok());
    return out.ok() ? samples_of(out->substr(44)) : std::vector<std::int16_t>{};
  };
  // At 35 percent 10 gives 3.5, rounded to 4, and 30 gives 10.5, rounded to the even 10.
  EXPECT_EQ(scaled_samples(wav_file(1, 16, 8000, pcm16({10, 30})), 35), (std::vector<std::int16_t>{4, 10}));
  // A volume above 100 acts as 100, so samples are never amplified and come back unchanged.
  EXPECT_EQ(scaled_samples(wav_file(1, 16, 8000, pcm16({10, -30})), 150), (std::vector<std::int16_t>{10, -30}));

  // A clip without frames is valid and produces a header alone.
  test::write_file(dir / "empty.wav", wav_file(1, 16, 22050, ""));
  Result<std::string> empty = scaled_wav(dir / "empty.wav", 35);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size(), 44U);

  struct Row {
    const char* name;
    std::string file;
    const char* error;  // null: accepted
  };
  // Both rate limits, 8000 and 48000, are inclusive, and so is the length: 480000 frames at 48000
  // are exactly 10 s, while 80001 frames at 8000 are one too many. Rate and length share one
  // message; a wrong channel count or sample width has another.
  const Row rows[] = {
      {"rate 8000", test::mono_clip(8000, 1), nullptr},
      {"rate 48000, exactly 10 s", test::mono_clip(48000, 480000), nullptr},
      {"rate 7999", test::mono_clip(7999, 1), "invalid reaction WAV duration or rate"},
      {"rate 48001", test::mono_clip(48001, 1), "invalid reaction WAV duration or rate"},
      {"10 s and one frame", test::mono_clip(8000, 80001), "invalid reaction WAV duration or rate"},
      {"stereo", wav_file(2, 16, 8000, std::string(8, '\0')), "unsupported reaction WAV"},
      {"8-bit", wav_file(1, 8, 8000, std::string(8, '\x80')), "unsupported reaction WAV"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::write_file(dir / "clip.wav", row.file);
    Result<std::string> out = scaled_wav(dir / "clip.wav", 35);
    if (row.error == nullptr) {
      ASSERT_TRUE(out.ok()) << out.error().message;
      Result<platform::WavClip> back = platform::parse_wav(*out);
      ASSERT_TRUE(back.ok());
      // Mono 16-bit audio takes two bytes a frame, so any extra chunk in the output would break
      // this equation.
      EXPECT_EQ(out->size(), 44 + 2 * back->frame_count());
      EXPECT_EQ(back->channels, 1);
      // Bytes 28 to 31 of the header hold the byte rate, 16000 for a rate of 8000. Scaling must
      // leave it alone, or the clip would state a wrong speed.
      EXPECT_EQ(out->substr(28, 4), row.file.substr(28, 4)) << "byte rate 2r";
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().kind_name, "ValueError");
      EXPECT_EQ(out.error().message, row.error);
    }
  }
}

TEST(ReactionPlayer, RefusalsBeforeTheQueue) {
  PlayerRig rig;
  EXPECT_FALSE(rig.player->play(NOT_EVALUATED, 35));
  // Kinds are compared exactly, so the lower-case spelling is unknown.
  EXPECT_FALSE(rig.player->play("positive", 35));
  EXPECT_EQ(rig.player->last_error(), "unsupported_audio_backend");
  EXPECT_TRUE(rig.player->drain_events().empty());
  EXPECT_TRUE(rig.output->calls().empty()) << "an unknown kind stops nothing";

  // A muted request still stops the current sound first, which is why its record comes second. The
  // record keeps the volume as given, so -5 is not turned into 0.
  for (const std::int64_t volume : {0, -5}) {
    EXPECT_FALSE(rig.player->play(NEGATIVE, volume));
    const std::vector<Json> events = rig.player->drain_events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[1].dump(), R"({"status":"MUTED","volume_percent":)" + std::to_string(volume) + "}");
    EXPECT_EQ(rig.player->last_error(), "MUTED");
    EXPECT_FALSE(rig.player->started());
  }
  EXPECT_FALSE(rig.player->temp_dir().has_value()) << "no worker ran";

  // Stopping a player that has never played still leaves a record, and "stop" is the default
  // reason.
  WindowsReactionPlayer idle(rig.output, rig.assets.path());
  idle.stop();
  EXPECT_EQ(idle.drain_events()[0].dump(), R"({"status":"PLAYBACK_CANCELLED","reason":"stop"})");
  // A failing stop has no return value to check here; the error kind shows up through last_error.
  rig.output->set_stop_error(Error{platform::AUDIO_ERROR_KIND, "device gone"});
  idle.stop("user_stop_or_disable");
  EXPECT_EQ(idle.last_error(), platform::AUDIO_ERROR_KIND);
}

// A failed clip must not end the worker, so each row queues a second clip on the same player after
// checking the first one's records.
TEST(ReactionPlayer, WorkerFailuresAreRecordedByReasonAndLeaveTheWorkerWaiting) {
  struct Row {
    const char* name;
    std::function<void(PlayerRig&)> setup;
    std::vector<std::string> statuses;
    const char* reason;
  };
  // The identity record is written before the content is parsed, so even a malformed clip leaves
  // its hash.
  const std::vector<std::string> read_then_failed = {"PLAYBACK_CANCELLED", "PLAYBACK_QUEUED", "ASSET_IDENTITY",
                                                     "PLAYBACK_FAILED"};
  // A missing or oversized asset fails before it can be hashed, so there is no identity record.
  const std::vector<std::string> failed_unread = {"PLAYBACK_CANCELLED", "PLAYBACK_QUEUED", "PLAYBACK_FAILED"};
  const Row rows[] = {
      {"stereo clip", [](PlayerRig& r) { test::write_file(r.assets / "positive.wav", wav_file(2, 16, 8000, std::string(8, '\0'))); },
       read_then_failed, "ValueError"},
      {"compressed clip", [](PlayerRig& r) { test::write_file(r.assets / "positive.wav", wav_file(1, 16, 8000, "", 2)); },
       read_then_failed, platform::WAV_ERROR_KIND},
      {"truncated clip", [](PlayerRig& r) { test::write_file(r.assets / "positive.wav", std::string("RIFF\x10\0\0\0WAVE", 12)); },
       read_then_failed, platform::WAV_ERROR_KIND},
      {"missing clip", [](PlayerRig& r) { std::filesystem::remove(r.assets / "positive.wav"); }, failed_unread,
       "FileNotFoundError"},
      {"clip over 4 MiB", [](PlayerRig& r) {
         // One byte over the limit. The content would not parse as a WAV either, so the
         // "ValueError" reason and the absent identity show that the size is checked first.
         test::write_file(r.assets / "positive.wav", std::string(platform::AUDIO_CLIP_MAX_BYTES + 1, '\0'));
       }, failed_unread, "ValueError"},
      {"no device", [](PlayerRig& r) { r.output->set_device_count(0); }, read_then_failed, "no_audio_device"},
      {"start refused", [](PlayerRig& r) { r.output->set_play_error(Error{platform::AUDIO_ERROR_KIND, "busy"}); },
       {"PLAYBACK_CANCELLED", "PLAYBACK_QUEUED", "ASSET_IDENTITY", "AUDIO_DEVICE", "PLAYBACK_FAILED"},
       "native_playback_rejected"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlayerRig rig;
    row.setup(rig);
    const std::vector<Json> events = rig.play_and_wait(POSITIVE, 35);
    EXPECT_EQ(statuses(events), row.statuses);
    EXPECT_EQ(events.back().dump(),
              std::string(R"({"status":"PLAYBACK_FAILED","kind":"POSITIVE","reason":")") + row.reason + "\"}");
    EXPECT_EQ(rig.player->last_error(), row.reason);
    // The failure stays the last error through a later queueing, until a clip is accepted
    // (the worker is held before the output until the test has looked).
    rig.output->hold_device_queries(true);
    // The second request uses the negative clip, which no row's setup touches.
    EXPECT_TRUE(rig.player->play(NEGATIVE, 35));
    EXPECT_EQ(rig.player->last_error(), row.reason);
    // Without this release the worker would stay held and the wait below would run into its time
    // limit.
    rig.output->hold_device_queries(false);
    ASSERT_TRUE(rig.player->wait_started(kWaitSec));
    // These two rows broke the output, which is still broken, so the second clip fails as well.
    // The others spoiled only positive.wav, so the negative clip is accepted and clears the last
    // error.
    if (std::string(row.name) != "no device" && std::string(row.name) != "start refused") {
      EXPECT_FALSE(rig.player->last_error().has_value()) << "the worker took the next clip";
    }
  }
}

// An output that cannot tell its device count is recorded as null and playback goes on; only a
// known count of 0 fails with "no_audio_device".
TEST(ReactionPlayer, AnUnknownDeviceCountIsNoFailure) {
  PlayerRig rig;
  rig.output->set_device_count(std::nullopt);
  const std::vector<Json> events = rig.play_and_wait(NEGATIVE, 35);
  EXPECT_EQ(events[3].dump(), R"({"status":"AUDIO_DEVICE","output":"recording audio output","device_count":null,"audibility":"UNVERIFIED"})");
  EXPECT_EQ(events.back()["status"], "PLAYBACK_API_ACCEPTED");
}

// The worker may or may not have started the first clip before the second play arrives, so the
// test makes no claim about the positive one and checks only how things end.
TEST(ReactionPlayer, ANewerPlayReplacesTheOlderSoOnlyTheNewestStartsLast) {
  PlayerRig rig;
  ASSERT_TRUE(rig.player->play(POSITIVE, 100));
  ASSERT_TRUE(rig.player->play(NEGATIVE, 100));
  ASSERT_TRUE(rig.player->wait_started(kWaitSec));
  // Settled: the newest request has ended its attempt.
  const std::vector<Json> events = rig.player->drain_events();
  int negative_accepted = 0;
  for (const Json& e : events) {
    if (e["status"] == "PLAYBACK_API_ACCEPTED" && e["kind"] == "NEGATIVE") ++negative_accepted;
  }
  EXPECT_EQ(negative_accepted, 1);
  const auto calls = rig.output->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().operation, "play");
  // Generation 1 used reaction-1.wav and generation 2 uses reaction-0.wav, so the newer clip is
  // not written over the file of the one just before it.
  EXPECT_EQ(calls.back().path, (*rig.player->temp_dir() / "reaction-0.wav").string()) << "generation 2";
  EXPECT_EQ(samples_of(platform::parse_wav(rig.output->last_clip())->frames), (std::vector<std::int16_t>{10, 30}));
}

TEST(ReactionPlayer, RecordListsKeepTheNewestSixteenAndSnapshotsAreCopies) {
  PlayerRig rig;
  // Twenty stops against a limit of 16 push out stop-0 to stop-3, so the oldest left is stop-4.
  for (int i = 0; i < 20; ++i) rig.player->stop("stop-" + std::to_string(i));
  const std::vector<Json> drained = rig.player->drain_events();
  ASSERT_EQ(drained.size(), 16U);
  EXPECT_EQ(drained.front()["reason"], "stop-4");
  EXPECT_EQ(drained.back()["reason"], "stop-19");
  EXPECT_TRUE(rig.player->drain_events().empty());
  // Draining has just emptied the other list, yet the snapshot still has its 16 records.
  std::vector<Json> snapshot = rig.player->events_snapshot();
  ASSERT_EQ(snapshot.size(), 16U);
  // Editing the returned record must not reach the player's own list, which the next snapshot
  // confirms.
  snapshot[0]["reason"] = "changed";
  EXPECT_EQ(rig.player->events_snapshot()[0]["reason"], "stop-4");
}

}  // namespace
}  // namespace flyvane_v2::core
