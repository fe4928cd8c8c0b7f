// RIFF/WAVE of uncompressed PCM: the reader the sound output and the reaction clips share,
// the canonical 16-bit mono writer, and sample scaling for a playback volume.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::platform {

// The kind name of every refusal of the reader: a file that is not a well-formed
// RIFF/WAVE document of uncompressed PCM.
inline constexpr const char* WAV_ERROR_KIND = "WavError";
inline constexpr std::uint16_t WAV_FORMAT_PCM = 1;

struct WavClip {
  std::uint16_t channels = 0;
  std::uint32_t frame_rate = 0;      // frames per second
  std::uint16_t sample_width = 0;    // bytes per sample of one channel
  std::string frames;                // the data chunk's bytes, as stored
  [[nodiscard]] std::uint64_t frame_count() const {
    const std::uint64_t block = std::uint64_t{channels} * sample_width;
    return block == 0 ? 0 : frames.size() / block;
  }
};

// Walks the chunks (odd sizes padded to even) up to the first "data" chunk after "fmt ".
// Refused (WavError): a missing or short RIFF/WAVE header, a chunk running past the end,
// data before "fmt ", a format code other than 1, zero channels, rate or sample width.
[[nodiscard]] Result<WavClip> parse_wav(std::string_view bytes);

// The 44-byte canonical header ("RIFF", "WAVE", a 16-byte "fmt " chunk of format 1, one
// channel, 16 bits, then "data") followed by `samples`: signed 16-bit little-endian bytes.
[[nodiscard]] std::string write_wav_pcm16_mono(std::uint32_t frame_rate, std::string_view samples);

// The gain of a volume in percent: truncated to 0..100, then divided by 100.0.
[[nodiscard]] double volume_gain(std::int64_t volume_percent);

// Signed 16-bit little-endian samples, each times `gain` (0..1) rounded half to even.
// ValueError when the byte count is not a whole number of samples.
[[nodiscard]] Result<std::string> scale_pcm16(std::string_view samples, double gain);

}  // namespace flyvane_v2::platform
