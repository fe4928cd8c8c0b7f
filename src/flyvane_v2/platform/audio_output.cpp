/*
 * Plays one WAV clip at a time through ALSA on a background thread, and has a second output that
 * only logs the calls it gets. A play request is parsed and scaled on the caller's thread, which
 * then stops the previous clip, opens the device and hands it over in job_; run_ takes the job,
 * writes it and closes the device. Both sides share a generation counter and busy_ under one
 * mutex: raising the counter outdates the running job, and busy_ falling tells a waiting stop that
 * the device is free. wake_ signals the playback thread, released_ signals back.
 */
#include "flyvane_v2/platform/audio_output.hpp"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>

#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/platform/audio_wav.hpp"

namespace flyvane_v2::platform {

std::optional<Error> read_clip_file(const std::filesystem::path& path, std::string& out) {
  posix_io::UniqueFd fd;
  if (const int err = posix_io::open_file(path, O_RDONLY, fd); err != 0) return os_error(err, path.string());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno, path.string());
  // The type is tested before the size, because st_size says nothing useful about a pipe or a
  // device.
  if (!S_ISREG(st.st_mode)) return Error{"ValueError", "reaction clip is not a regular file"};
  if (static_cast<std::uint64_t>(st.st_size) > AUDIO_CLIP_MAX_BYTES) return Error{"ValueError", "clip file too large"};
  out.clear();
  // The limit applies again here, since the file may have grown after fstat.
  if (const int err = posix_io::read_to_end(fd.get(), out, AUDIO_CLIP_MAX_BYTES); err != 0) {
    if (err == EFBIG) return Error{"ValueError", "clip file too large"};
    return os_error(err, path.string());
  }
  return std::nullopt;
}

// Reads first and plays second, so a file that cannot be read leaves the current clip alone. The
// call to play_wav is virtual: an output that implements it gets file playback from here.
std::optional<Error> AudioOutput::play_wav_file(const std::filesystem::path& path, std::int64_t volume_percent) {
  std::string bytes;
  if (auto error = read_clip_file(path, bytes)) return error;
  return play_wav(std::move(bytes), volume_percent);
}

namespace {

Error alsa_error(const char* what, int err) { return Error{AUDIO_ERROR_KIND, std::string(what) + ": " + snd_strerror(err)}; }

void quiet_alsa_messages(const char*, int, const char*, int, const char*, ...) {}

// How long a stop or a replacing play waits for the playback thread to let the device go.
constexpr auto kReleaseWait = std::chrono::seconds(2);

class AlsaAudioOutput final : public AudioOutput {
 public:
  // ALSA's error handler is one per process, so it is set once for all instances.
  AlsaAudioOutput() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(&quiet_alsa_messages); });
  }
  // The raised generation cancels a running clip and closing_ ends the idle wait. The lock is let
  // go before the join, because run_ needs it to finish.
  ~AlsaAudioOutput() override {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
      closing_ = true;
    }
    wake_.notify_all();
    if (thread_) (void)thread_->join();
    // run_ returns only with job_ empty, so a device is left here only if the thread could not be
    // created.
    if (job_.pcm != nullptr) snd_pcm_close(job_.pcm);
  }

  std::string output_name() const override { return "ALSA default playback device"; }

  // Counts cards, not devices: a card with three playback devices adds 1. Card -1 asks for the
  // first card and comes back after the last. A failure on the first query gives nullopt, a later
  // one ends the walk with the count so far.
  std::optional<std::int64_t> output_device_count() override {
    int card = -1;
    std::int64_t count = 0;
    if (snd_card_next(&card) < 0) return std::nullopt;
    while (card >= 0) {
      if (card_has_playback(card)) ++count;
      if (snd_card_next(&card) < 0) break;
    }
    return count;
  }

  // Everything that can be wrong with the clip itself is checked before stop(), so a refused clip
  // does not interrupt the one playing. The device is opened only after stop(), when the previous
  // handle has been closed.
  std::optional<Error> play_wav(std::string wav_bytes, std::int64_t volume_percent) override {
    Result<WavClip> parsed = parse_wav(wav_bytes);
    if (!parsed.ok()) return parsed.error();
    WavClip clip = std::move(*parsed);
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    if (clip.sample_width == 2) {
      format = SND_PCM_FORMAT_S16_LE;
      if (volume_percent < 100) {
        Result<std::string> scaled = scale_pcm16(clip.frames, volume_gain(volume_percent));
        if (!scaled.ok()) return scaled.error();
        clip.frames = std::move(*scaled);
      }
    } else if (clip.sample_width == 1) {
      format = SND_PCM_FORMAT_U8;
    } else {
      return Error{"ValueError", "only 8- and 16-bit clips can be played"};
    }
    if (auto error = stop()) return error;

    snd_pcm_t* pcm = nullptr;
    // Mode 0 opens the device blocking, so the writes in run_ wait for room in the buffer and so
    // keep pace with the sound.
    if (const int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0); err < 0) {
      return alsa_error("cannot open the default playback device", err);
    }
    // 100 ms of buffer: a stop is heard within about that long.
    if (const int err = snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, clip.channels, clip.frame_rate,
                                           1, 100000);
        err < 0) {
      // The handle is not in job_ yet, so it has to be closed here.
      snd_pcm_close(pcm);
      return alsa_error("the playback device refused the clip's format", err);
    }
    {
      std::lock_guard lock(mutex_);
      // From here the playback thread owns the handle and closes it. The job carries the current
      // generation, so the next stop outdates it. A 16-bit stereo clip has 2 * 2 = 4 bytes per
      // frame.
      job_ = Job{pcm, std::move(clip.frames), static_cast<std::size_t>(clip.channels) * clip.sample_width,
                 clip.frame_rate, generation_};
      // Set here and not by the thread, so a stop that comes before the thread wakes still waits
      // for this clip.
      busy_ = true;
      // Created on the first play and reused later. The new thread starts by taking mutex_, so it
      // waits until this block ends.
      if (!thread_) {
        thread_.emplace("flyvane-audio-playback", [this](std::stop_token) { run_(); });
      }
    }
    wake_.notify_all();
    return std::nullopt;
  }

  // Does not touch the device: it outdates the job and waits for run_ to close the handle. The
  // wait releases the lock, which run_ needs to clear busy_. With nothing playing the condition
  // already holds and it returns at once.
  std::optional<Error> stop() override {
    std::unique_lock lock(mutex_);
    ++generation_;
    wake_.notify_all();
    if (!released_.wait_for(lock, kReleaseWait, [this] { return !busy_; })) {
      return Error{AUDIO_ERROR_KIND, "the playback device did not stop in time"};
    }
    return std::nullopt;
  }

 private:
  // Owns pcm by convention only, with no destructor to close it; a null pcm means no job.
  struct Job {
    snd_pcm_t* pcm = nullptr;
    std::string frames;
    std::size_t frame_bytes = 0;
    std::uint32_t rate = 0;
    std::uint64_t generation = 0;
  };

  // Asks each device of the card for its playback side and stops at the first that answers; a
  // device that only captures fails the query. A card that cannot be opened counts as having none.
  static bool card_has_playback(int card) {
    snd_ctl_t* ctl = nullptr;
    const std::string name = "hw:" + std::to_string(card);
    if (snd_ctl_open(&ctl, name.c_str(), 0) < 0) return false;
    snd_pcm_info_t* info = nullptr;
    snd_pcm_info_alloca(&info);
    bool found = false;
    int device = -1;
    while (!found && snd_ctl_pcm_next_device(ctl, &device) >= 0 && device >= 0) {
      snd_pcm_info_set_device(info, static_cast<unsigned>(device));
      snd_pcm_info_set_subdevice(info, 0);
      snd_pcm_info_set_stream(info, SND_PCM_STREAM_PLAYBACK);
      found = snd_ctl_pcm_info(ctl, info) >= 0;
    }
    snd_ctl_close(ctl);
    return found;
  }

  // The playback thread: writes the clip in slices of 20 ms, looking for a newer
  // generation between slices, then waits for the device to play out what it holds.
  void run_() {
    // The lock is held only to exchange state. The ALSA calls run without it, or a stop could not
    // get in during a blocking write.
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return closing_ || job_.pcm != nullptr; });
      if (job_.pcm == nullptr) return;
      Job job = std::move(job_);
      // Moving a Job copies the raw handle, so job_ must be cleared or the loop would take a
      // closed device again.
      job_ = Job{};
      lock.unlock();
      // Takes mutex_ itself, so it may be called only while this thread does not hold it.
      const auto current = [&] {
        std::lock_guard g(mutex_);
        return job.generation == generation_;
      };
      // At 44100 Hz a slice is 882 frames. The minimum of 1 keeps a rate below 50 from giving
      // empty writes that never advance.
      const snd_pcm_uframes_t slice = std::max<snd_pcm_uframes_t>(1, job.rate / 50);
      // Whole frames only: 10 bytes at 4 per frame give 2 frames, and the last 2 bytes are not
      // played.
      const std::size_t total = job.frames.size() / job.frame_bytes;
      std::size_t done = 0;
      bool cancelled = false;
      while (done < total) {
        if (!current()) {
          cancelled = true;
          break;
        }
        const snd_pcm_uframes_t n = std::min<snd_pcm_uframes_t>(slice, total - done);
        snd_pcm_sframes_t wrote = snd_pcm_writei(job.pcm, job.frames.data() + done * job.frame_bytes, n);
        // After an underrun or a suspend, recover returns 0 on success: done stays put and the
        // same slice is written again. A remaining error ends the clip.
        if (wrote < 0) wrote = snd_pcm_recover(job.pcm, static_cast<int>(wrote), 1);
        if (wrote < 0) break;
        done += static_cast<std::size_t>(wrote);
      }
      if (!cancelled) {
        // A clip shorter than the start threshold would otherwise wait for more frames.
        if (snd_pcm_state(job.pcm) == SND_PCM_STATE_PREPARED) (void)snd_pcm_start(job.pcm);
        // Play out what the device holds, still listening for a stop.
        snd_pcm_sframes_t delay = 0;
        // Leaving the running state also ends the wait, as when the device runs dry after the last
        // frame.
        while (current() && snd_pcm_delay(job.pcm, &delay) >= 0 && delay > 0 &&
               snd_pcm_state(job.pcm) == SND_PCM_STATE_RUNNING) {
          std::unique_lock w(mutex_);
          wake_.wait_for(w, std::chrono::milliseconds(10), [&] { return job.generation != generation_; });
        }
      }
      // For a cancelled clip this throws away the sound still buffered, which makes the stop
      // quick.
      snd_pcm_drop(job.pcm);
      snd_pcm_close(job.pcm);
      lock.lock();
      // Cleared only after the close, so a caller released from stop() finds the device free. A
      // job queued meanwhile keeps it set.
      if (job_.pcm == nullptr) busy_ = false;
      released_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable released_;
  // Raised by each stop, and so by each play, and by the destructor.
  std::uint64_t generation_ = 0;
  Job job_;
  bool busy_ = false;  // a clip is queued or the thread holds the device
  bool closing_ = false;
  std::optional<NamedThread> thread_;
};

}  // namespace

std::shared_ptr<AudioOutput> make_alsa_audio_output() { return std::make_shared<AlsaAudioOutput>(); }

// ---- recording output

std::optional<std::int64_t> RecordingAudioOutput::output_device_count() {
  // The wait gives up the lock, so hold_device_queries can get in to end it.
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return !held_; });
  return device_count_;
}
void RecordingAudioOutput::hold_device_queries(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  released_.notify_all();
}
std::optional<Error> RecordingAudioOutput::play_wav(std::string wav_bytes, std::int64_t volume_percent) {
  std::lock_guard lock(mutex_);
  // The call is logged even when a scripted error follows, and the size is taken before the move
  // below empties the buffer.
  calls_.push_back(Call{"play", "", wav_bytes.size(), volume_percent});
  last_clip_ = std::move(wav_bytes);
  return play_error_;
}
// Overrides the file version so that the log keeps the path. A file that cannot be read leaves no
// entry.
std::optional<Error> RecordingAudioOutput::play_wav_file(const std::filesystem::path& path,
                                                         std::int64_t volume_percent) {
  std::string bytes;
  if (auto error = read_clip_file(path, bytes)) return error;
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{"play", path.string(), bytes.size(), volume_percent});
  last_clip_ = std::move(bytes);
  return play_error_;
}
std::optional<Error> RecordingAudioOutput::stop() {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{"stop", "", 0, 0});
  return stop_error_;
}
void RecordingAudioOutput::set_device_count(std::optional<std::int64_t> count) {
  std::lock_guard lock(mutex_);
  device_count_ = count;
}
void RecordingAudioOutput::set_play_error(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  play_error_ = std::move(error);
}
void RecordingAudioOutput::set_stop_error(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  stop_error_ = std::move(error);
}
// Returns a copy, so the caller can look through it while other threads add calls.
std::vector<RecordingAudioOutput::Call> RecordingAudioOutput::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::string RecordingAudioOutput::last_clip() const {
  std::lock_guard lock(mutex_);
  return last_clip_;
}

}  // namespace flyvane_v2::platform
