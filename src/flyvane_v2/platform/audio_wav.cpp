/*
 * Reads and writes PCM WAV data in memory and scales 16-bit samples. parse_wav checks the header,
 * then walks the chunks, testing bounds before each read, and copies the sample bytes out. The
 * small helpers work byte by byte in little-endian order, so neither the host's byte order nor
 * alignment matters; the reading ones leave bounds to their caller.
 */
#include "flyvane_v2/platform/audio_wav.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace flyvane_v2::platform {

namespace {

Error wav_error(std::string message) { return Error{WAV_ERROR_KIND, std::move(message)}; }

std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

Result<WavClip> parse_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return wav_error("file does not start with RIFF id");
  }
  WavClip clip;
  bool have_format = false;
  // The RIFF size at offset 4 is not looked at; the real length of the input bounds the walk.
  std::size_t at = 12;
  while (true) {
    // at never passes the end here, so the subtraction cannot wrap.
    if (bytes.size() - at < 8) return wav_error("no data chunk");
    const std::string_view id = bytes.substr(at, 4);
    const std::uint64_t size = le32(bytes, at + 4);
    at += 8;
    // Compared with what is left rather than by adding to at, so a huge size cannot overflow the
    // sum.
    if (size > bytes.size() - at) return wav_error("chunk " + std::string(id) + " runs past the end of the file");
    const std::string_view body = bytes.substr(at, static_cast<std::size_t>(size));
    if (id == "fmt ") {
      if (size < 16) return wav_error("fmt chunk too short");
      if (le16(body, 0) != WAV_FORMAT_PCM) return wav_error("unknown format: " + std::to_string(le16(body, 0)));
      clip.channels = le16(body, 2);
      clip.frame_rate = le32(body, 4);
      const std::uint16_t bits = le16(body, 14);
      // Rounded up to whole bytes: 12 bits give (12 + 7) / 8 = 2, and 0 bits give 0, which is
      // refused below.
      clip.sample_width = static_cast<std::uint16_t>((bits + 7) / 8);
      if (clip.channels == 0 || clip.frame_rate == 0 || clip.sample_width == 0) return wav_error("bad format fields");
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return wav_error("data chunk before fmt chunk");
      // Copied, so the clip does not depend on the input staying alive.
      clip.frames.assign(body);
      return clip;
    }
    // Chunks are word aligned: an odd size is followed by one pad byte.
    at += static_cast<std::size_t>(size + (size & 1));
    // An odd last chunk without its pad byte puts at one past the end; stopping here protects the
    // subtraction at the top of the loop.
    if (at > bytes.size()) return wav_error("no data chunk");
  }
}

std::string write_wav_pcm16_mono(std::uint32_t frame_rate, std::string_view samples) {
  std::string out;
  out.reserve(44 + samples.size());
  const auto data_size = static_cast<std::uint32_t>(samples.size());
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 100 sample bytes give 136.
  put32(out, 36 + data_size);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, WAV_FORMAT_PCM);
  put16(out, 1);
  put32(out, frame_rate);
  // Bytes per second at 2 bytes per mono frame: 16000 Hz gives 32000.
  put32(out, frame_rate * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, data_size);
  out += samples;
  return out;
}

// Out-of-range volumes are clamped: 250 gives 1.0 and -5 gives 0.0.
double volume_gain(std::int64_t volume_percent) {
  return static_cast<double>(std::clamp<std::int64_t>(volume_percent, 0, 100)) / 100.0;
}

Result<std::string> scale_pcm16(std::string_view samples, double gain) {
  if (samples.size() % 2 != 0) return Error{"ValueError", "not a whole number of 16-bit samples"};
  std::string out(samples.size(), '\0');
  for (std::size_t i = 0; i < samples.size(); i += 2) {
    // The cast brings back the sign: bytes FF FF become -1. With a gain of 0.5, 1001 becomes 500.5
    // and then 500, while 1003 becomes 501.5 and then 502.
    const auto s = static_cast<std::int16_t>(le16(samples, i));
    // nearbyint in the default mode rounds half to even, as the clip rules want.
    // (A gain above 1 would leave the 16-bit range: the clamp keeps such a caller audible.)
    const auto scaled = static_cast<std::int16_t>(std::clamp(std::nearbyint(static_cast<double>(s) * gain), -32768.0, 32767.0));
    const auto u = static_cast<std::uint16_t>(scaled);
    out[i] = static_cast<char>(u & 0xFF);
    out[i + 1] = static_cast<char>(u >> 8);
  }
  return out;
}

}  // namespace flyvane_v2::platform
