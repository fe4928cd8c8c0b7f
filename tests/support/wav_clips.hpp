// WAV clips built by the tests: canonical 16-bit mono clips from samples, and hand-made
// headers for the shapes a reader must refuse (stereo, 8-bit, compressed, truncated).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flyvane_v2/platform/audio_wav.hpp"

namespace flyvane_v2::test {

inline void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline std::string pcm16(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (const std::int16_t s : samples) put_le(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

inline std::vector<std::int16_t> samples_of(std::string_view bytes) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return out;
}

// A WAV file of any shape: `data` as stored, `format` code, optional extra chunk before "fmt ".
inline std::string wav_file(std::uint16_t channels, std::uint16_t bits, std::uint32_t rate, const std::string& data,
                            std::uint16_t format = 1, const std::string& extra_chunk = "") {
  std::string body = "WAVE";
  body += extra_chunk;
  body += "fmt ";
  put_le(body, 16, 4);
  put_le(body, format, 2);
  put_le(body, channels, 2);
  put_le(body, rate, 4);
  put_le(body, rate * channels * (bits / 8), 4);
  put_le(body, channels * (bits / 8), 2);
  put_le(body, bits, 2);
  body += "data";
  put_le(body, static_cast<std::uint32_t>(data.size()), 4);
  body += data;
  std::string out = "RIFF";
  put_le(out, static_cast<std::uint32_t>(body.size()), 4);
  return out + body;
}

// A mono 16-bit clip of `frames` frames of a quiet square wave.
inline std::string mono_clip(std::uint32_t rate, std::size_t frames) {
  std::string data;
  data.reserve(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) put_le(data, static_cast<std::uint16_t>((i / 20) % 2 ? 1000 : -1000), 2);
  return platform::write_wav_pcm16_mono(rate, data);
}

}  // namespace flyvane_v2::test
