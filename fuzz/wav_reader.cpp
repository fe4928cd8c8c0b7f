// The RIFF/WAVE reader of the reaction clips and the sound output: any bytes give a clip or
// a WavError, never a crash; a clip's frames fit its data, and a mono 16-bit clip written
// back canonically reads as the same clip.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "flyvane_v2/platform/audio_wav.hpp"

using namespace flyvane_v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Result<platform::WavClip> clip = platform::parse_wav(bytes);
  if (!clip.ok()) {
    if (clip.error().kind_name != platform::WAV_ERROR_KIND) std::abort();
    return 0;
  }
  if (clip->frame_count() * clip->channels * clip->sample_width > clip->frames.size()) std::abort();
  if (clip->channels == 1 && clip->sample_width == 2) {
    const std::string_view frames = std::string_view(clip->frames).substr(0, clip->frame_count() * 2);
    Result<std::string> scaled = platform::scale_pcm16(frames, platform::volume_gain(35));
    if (!scaled.ok() || scaled->size() != frames.size()) std::abort();
    Result<platform::WavClip> back = platform::parse_wav(platform::write_wav_pcm16_mono(clip->frame_rate, frames));
    if (!back.ok() || back->frames != frames || back->frame_rate != clip->frame_rate) {
      std::fprintf(stderr, "canonical copy differs\n");
      std::abort();
    }
  }
  return 0;
}
