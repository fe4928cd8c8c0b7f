// Sound output in place of the Windows wave interfaces: a count of the playback devices,
// asynchronous playback of one WAV clip at a time on the layer's own playback thread, and
// a stop that silences at once. The ALSA output plays on the default PCM; the recording
// output plays nothing and keeps what was asked of it, for tests and machines without sound.
// Every operation is safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/error.hpp"

namespace flyvane_v2::platform {

// Failures of the sound interface itself carry this kind name.
inline constexpr const char* AUDIO_ERROR_KIND = "AudioOutputError";
// Clips larger than this are refused (ValueError) before they are read.
inline constexpr std::uint64_t AUDIO_CLIP_MAX_BYTES = 4U * 1024U * 1024U;

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // What the clips play on, as records and logs name it.
  [[nodiscard]] virtual std::string output_name() const = 0;
  // Sound cards with at least one playback device (0 where none exist); nullopt when the
  // count cannot be asked for.
  [[nodiscard]] virtual std::optional<std::int64_t> output_device_count() = 0;
  // Starts a WAV clip (uncompressed PCM, 8 or 16 bits) and returns once the device took it,
  // without waiting for the end; a clip playing is replaced. `volume_percent` (0..100)
  // scales 16-bit samples; 100 plays them as stored. The error says why it did not start.
  [[nodiscard]] virtual std::optional<Error> play_wav(std::string wav_bytes, std::int64_t volume_percent = 100) = 0;
  // The same for a file (at most AUDIO_CLIP_MAX_BYTES).
  [[nodiscard]] virtual std::optional<Error> play_wav_file(const std::filesystem::path& path,
                                                           std::int64_t volume_percent = 100);
  // Silences whatever plays; nothing playing is not an error.
  [[nodiscard]] virtual std::optional<Error> stop() = 0;
};

// Reads a clip file whole: FileNotFoundError and the other OSError kinds, ValueError for a
// file over AUDIO_CLIP_MAX_BYTES (checked before reading) or one that is not a regular file.
[[nodiscard]] std::optional<Error> read_clip_file(const std::filesystem::path& path, std::string& out);

// ALSA's default PCM; ALSA's own messages on stderr are silenced.
[[nodiscard]] std::shared_ptr<AudioOutput> make_alsa_audio_output();

// Plays nothing; answers as scripted and keeps every call in order.
class RecordingAudioOutput final : public AudioOutput {
 public:
  struct Call {
    std::string operation;  // "play" or "stop"
    std::string path;       // the file played; empty for a buffer
    std::size_t bytes = 0;  // size of the clip played
    std::int64_t volume_percent = 0;
  };
  std::string output_name() const override { return "recording audio output"; }
  std::optional<std::int64_t> output_device_count() override;
  std::optional<Error> play_wav(std::string wav_bytes, std::int64_t volume_percent = 100) override;
  std::optional<Error> play_wav_file(const std::filesystem::path& path, std::int64_t volume_percent = 100) override;
  std::optional<Error> stop() override;

  void set_device_count(std::optional<std::int64_t> count);
  // While held, a caller asking for the device count waits: a test sees a clip's state
  // before the output was reached.
  void hold_device_queries(bool held);
  void set_play_error(std::optional<Error> error);
  void set_stop_error(std::optional<Error> error);
  [[nodiscard]] std::vector<Call> calls() const;
  // The bytes of the last clip played (file or buffer).
  [[nodiscard]] std::string last_clip() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::optional<std::int64_t> device_count_ = 1;
  std::optional<Error> play_error_;
  std::optional<Error> stop_error_;
  std::vector<Call> calls_;
  std::string last_clip_;
};

}  // namespace flyvane_v2::platform
