/*
 * Follows a sound clip from bytes to playback: WAV parsing and writing, volume scaling, the
 * bounded read of a clip file, and two implementations of AudioOutput. The helpers pack samples
 * into PCM bytes and wrap them as a WAV file; parse_wav takes them apart again, so expectations
 * can compare plain sample values. Parsing and scaling return a Result, while reading and playing
 * return an optional error that is empty on success. One output runs through ALSA on a null
 * device; the other records its calls and gives scripted answers.
 */
#include "flyvane_v2/platform/audio_output.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/platform/audio_wav.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_clips.hpp"

namespace flyvane_v2::platform {
namespace {

using test::pcm16;
using test::wav_file;

TEST(WavReader, ReadsPcmAfterOtherChunksAndRefusesWhatIsNotPcm) {
  // An odd-sized chunk before "fmt " is padded to an even size.
  const std::string list = std::string("LIST") + std::string("\x03\x00\x00\x00", 4) + "abc" + std::string(1, '\0');
  // The LIST chunk declares three bytes but takes up four. A reader that skipped only the declared
  // size would look for "fmt " one byte too early.
  Result<WavClip> clip = parse_wav(wav_file(1, 16, 22050, pcm16({1, -2, 3}), 1, list));
  ASSERT_TRUE(clip.ok()) << clip.error().message;
  EXPECT_EQ(clip->channels, 1);
  EXPECT_EQ(clip->frame_rate, 22050U);
  EXPECT_EQ(clip->sample_width, 2);
  // Six data bytes at one channel of two bytes each make three frames.
  EXPECT_EQ(clip->frame_count(), 3U);
  EXPECT_EQ(test::samples_of(clip->frames), (std::vector<std::int16_t>{1, -2, 3}));

  const std::string good = wav_file(1, 16, 8000, pcm16({1, 2}));
  struct Row {
    const char* name;
    std::string bytes;
  };
  // The truncated row loses one of its four data bytes while the header still declares them all.
  // The row without data stops at byte 36: 12 bytes of RIFF header and 24 of the "fmt " chunk.
  const Row refused[] = {
      {"empty", ""},
      {"not RIFF", "RIFX" + good.substr(4)},
      {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12)},
      {"compressed (format 3)", wav_file(1, 32, 8000, std::string(8, '\0'), 3)},
      {"truncated data chunk", good.substr(0, good.size() - 1)},
      {"no data chunk", good.substr(0, 36)},
      {"zero channels", wav_file(0, 16, 8000, "")},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.name);
    Result<WavClip> result = parse_wav(row.bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind_name, WAV_ERROR_KIND);
  }
}

TEST(WavWriter, WritesTheCanonicalHeaderAndScalesHalfToEven) {
  const std::string file = write_wav_pcm16_mono(11025, pcm16({7, -7}));
  // A 44-byte header and two samples of two bytes each.
  ASSERT_EQ(file.size(), 48U);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  Result<WavClip> back = parse_wav(file);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->frame_rate, 11025U);
  EXPECT_EQ(test::samples_of(back->frames), (std::vector<std::int16_t>{7, -7}));
  // 5 * 0.5 = 2.5 -> 2, 7 * 0.5 = 3.5 -> 4, -3 * 0.5 = -1.5 -> -2.
  Result<std::string> scaled = scale_pcm16(pcm16({5, 7, -3, 32767, -32768}), volume_gain(50));
  ASSERT_TRUE(scaled.ok());
  // At the upper end 16383.5 goes to the even 16384, while -32768 halves exactly.
  EXPECT_EQ(test::samples_of(*scaled), (std::vector<std::int16_t>{2, 4, -2, 16384, -16384}));
  // Percentages outside 0 to 100 are clamped to full volume or silence, not refused.
  EXPECT_EQ(volume_gain(150), 1.0);
  EXPECT_EQ(volume_gain(-3), 0.0);
  EXPECT_EQ(volume_gain(35), 35 / 100.0);
  // Three bytes are not a whole number of 16-bit samples.
  EXPECT_FALSE(scale_pcm16("abc", 1.0).ok());
}

TEST(ClipFile, RefusesMissingOversizeAndNonRegularFilesBeforeReading) {
  test::TempDir dir;
  std::string bytes;
  EXPECT_EQ(read_clip_file(dir / "missing.wav", bytes)->kind_name, "FileNotFoundError");
  EXPECT_EQ(read_clip_file(dir.path(), bytes)->kind_name, "ValueError");
  // The limit is inclusive: one byte over is refused, and the file of exactly the maximum size is
  // read in full. Its x's are no WAV data, so reading does not check the format.
  test::write_file(dir / "big.wav", std::string(AUDIO_CLIP_MAX_BYTES + 1, 'x'));
  EXPECT_EQ(read_clip_file(dir / "big.wav", bytes)->kind_name, "ValueError");
  test::write_file(dir / "ok.wav", std::string(AUDIO_CLIP_MAX_BYTES, 'x'));
  EXPECT_FALSE(read_clip_file(dir / "ok.wav", bytes).has_value());
  EXPECT_EQ(bytes.size(), AUDIO_CLIP_MAX_BYTES);
}

// The real ALSA path on ALSA's null plugin: no sound hardware is needed.
TEST(AlsaAudioOutput, PlaysAndStopsOnTheNullDevice) {
  test::TempDir dir;
  test::write_file(dir / "asound.conf", "pcm.!default { type null }\n");
  test::ScopedEnv env;
  // Set before the output is made, so that the default device it opens is the null one from this
  // configuration.
  env.set("ALSA_CONFIG_PATH", (dir / "asound.conf").string());
  const std::shared_ptr<AudioOutput> output = make_alsa_audio_output();
  EXPECT_TRUE(output->output_device_count().has_value());

  test::write_file(dir / "clip.wav", test::mono_clip(16000, 16000));
  EXPECT_FALSE(output->play_wav_file(dir / "clip.wav", 35).has_value());
  // Replacing a clip that plays, then silencing it.
  EXPECT_FALSE(output->play_wav(wav_file(1, 8, 8000, std::string(4000, '\x80'))).has_value());
  EXPECT_FALSE(output->stop().has_value());
  EXPECT_FALSE(output->stop().has_value()) << "a stop with nothing playing is no error";

  const std::optional<Error> refused = output->play_wav("not a wav file");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->kind_name, WAV_ERROR_KIND);
  // 24-bit PCM gets a ValueError where bytes that are no WAV file get the WAV error kind, so
  // callers can tell an unsupported width from a broken clip.
  const std::optional<Error> wide = output->play_wav(wav_file(1, 24, 8000, std::string(6, '\0')));
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->kind_name, "ValueError");
}

TEST(RecordingAudioOutput, KeepsCallsAndAnswersAsScripted) {
  test::TempDir dir;
  RecordingAudioOutput output;
  test::write_file(dir / "a.wav", test::mono_clip(8000, 10));
  EXPECT_FALSE(output.play_wav_file(dir / "a.wav", 40).has_value());
  // The scripted error is returned, but the call and its bytes are still recorded, as calls[1] and
  // last_clip() show.
  output.set_play_error(Error{AUDIO_ERROR_KIND, "refused"});
  EXPECT_TRUE(output.play_wav("xy").has_value());
  output.set_device_count(std::nullopt);
  EXPECT_FALSE(output.output_device_count().has_value());
  EXPECT_FALSE(output.stop().has_value());
  const auto calls = output.calls();
  // The file clip, the refused clip and the stop make three; asking for the device count is not
  // recorded.
  ASSERT_EQ(calls.size(), 3U);
  EXPECT_EQ(calls[0].path, (dir / "a.wav").string());
  EXPECT_EQ(calls[0].volume_percent, 40);
  EXPECT_EQ(calls[1].bytes, 2U);
  EXPECT_EQ(calls[2].operation, "stop");
  EXPECT_EQ(output.last_clip(), "xy");
}

}  // namespace
}  // namespace flyvane_v2::platform
