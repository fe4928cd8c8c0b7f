// The clip player: its worker, the clip rules and the scaling.
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/reactions/passenger_reactions.hpp"
#include "flyvane_v2/platform/audio_output.hpp"
#include "flyvane_v2/platform/audio_wav.hpp"

namespace flyvane_v2::core {

namespace {

// Written into the device and accepted records, because the player learns only that the output
// call took the clip, not that anyone heard it.
constexpr const char* kAudibility = "UNVERIFIED";
constexpr const char* kNoAudioDevice = "no_audio_device";
constexpr const char* kPlaybackRejected = "native_playback_rejected";
// How long the player's end waits for its worker before leaving it to finish alone.
constexpr double kWorkerJoinSec = 5.0;

Json record(std::initializer_list<std::pair<const char*, Json>> fields) {
  Json out = Json::object();
  for (const auto& [key, value] : fields) out[key] = value;
  return out;
}

// A failure of the worker's attempt: `reason` is what the record and last_error carry.
struct AttemptFailure {
  std::string reason;
};

}  // namespace

std::filesystem::path passenger_reaction_assets_dir() { return runtime_package_dir() / "data" / "passenger_reactions"; }

// Only ASCII letters are lowered, independent of the locale, so a kind "Cheer" gives "cheer.wav".
// Nothing is looked up on disk here; a missing clip shows up when it is read.
std::filesystem::path reaction_clip_path(const std::filesystem::path& assets, std::string_view kind) {
  std::string name(kind);
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return assets / (name + ".wav");
}

// Reads the clip, checks its format, scales the samples in memory and returns a complete new WAV;
// the source file is never written. The first step to fail decides the returned error.
Result<std::string> scaled_wav(const std::filesystem::path& source, std::int64_t volume_percent) {
  std::string bytes;
  if (auto error = platform::read_clip_file(source, bytes)) return *error;
  Result<platform::WavClip> parsed = platform::parse_wav(bytes);
  if (!parsed.ok()) return parsed.error();
  const platform::WavClip& clip = *parsed;
  if (clip.channels != 1 || clip.sample_width != 2) return Error{"ValueError", "unsupported reaction WAV"};
  // The length limit is ten seconds in frames: at 48000 Hz, 480000 frames pass and 480001 are
  // refused. A clip with no frames passes this check.
  if (clip.frame_rate < 8000 || clip.frame_rate > 48000 ||
      clip.frame_count() > std::uint64_t{clip.frame_rate} * 10) {
    return Error{"ValueError", "invalid reaction WAV duration or rate"};
  }
  // Whole frames only: a stray odd byte at the end of the data chunk is not a sample.
  const std::string_view frames = std::string_view(clip.frames).substr(0, clip.frame_count() * 2);
  Result<std::string> scaled = platform::scale_pcm16(frames, platform::volume_gain(volume_percent));
  if (!scaled.ok()) return scaled.error();
  return platform::write_wav_pcm16_mono(clip.frame_rate, *scaled);
}

// Shared by the player and its worker thread, so it lives until both have let go. Where locks
// nest, the order is `lock`, then queue_mutex, then signal_mutex; taking them the other way round
// could deadlock.
struct WindowsReactionPlayer::State {
  struct Request {
    std::string kind;
    std::int64_t volume_percent = 0;
    std::int64_t generation = 0;
  };

  std::shared_ptr<platform::AudioOutput> output;
  std::filesystem::path assets;

  // The player's lock: generation, worker, both record lists, and the output's start and stop.
  mutable std::mutex lock;
  // Raised by every stop(), and so by every play() that gets past the kind check. A request
  // carrying an older number is stale and must not start.
  std::int64_t generation = 0;
  std::optional<NamedThread> worker;
  // Emptied by drain_events(), while `history` keeps its entries for events_snapshot(). Each list
  // drops its oldest entry once it holds EVENTS_CAPACITY.
  std::deque<Json> events;
  std::deque<Json> history;

  // The one-request queue, with its own guard (it is taken without the player's lock).
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::optional<Request> pending;
  bool closing = false;

  // Worker-side file state; the mutex only lets temp_dir() read it.
  mutable std::mutex temp_mutex;
  std::optional<std::filesystem::path> temp_dir;

  mutable std::mutex signal_mutex;
  mutable std::condition_variable signal_cv;
  // Means the latest attempt has an outcome, not that sound began: a failed attempt sets it too,
  // and last_error tells the two apart.
  bool started = false;
  std::optional<std::string> last_error;

  // Runs once neither player nor worker holds the state, so no lock is needed. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  ~State() {
    if (temp_dir) {
      std::error_code ignored;
      std::filesystem::remove_all(*temp_dir, ignored);
    }
  }

  void set_last_error(std::optional<std::string> value) {
    std::lock_guard g(signal_mutex);
    last_error = std::move(value);
  }
  void set_started(bool value) {
    {
      std::lock_guard g(signal_mutex);
      started = value;
    }
    // Waiters wait only for true, so clearing the flag wakes nobody.
    if (value) signal_cv.notify_all();
  }
  // Caller holds `lock`.
  void add_locked(Json entry) {
    if (events.size() >= EVENTS_CAPACITY) events.pop_front();
    events.push_back(entry);
    if (history.size() >= EVENTS_CAPACITY) history.pop_front();
    history.push_back(std::move(entry));
  }
  void event(Json entry) {
    std::lock_guard g(lock);
    add_locked(std::move(entry));
  }

  static void run(const std::shared_ptr<State>& self) {
    while (true) {
      Request request;
      {
        std::unique_lock q(self->queue_mutex);
        self->queue_cv.wait(q, [&] { return self->closing || self->pending.has_value(); });
        // Closing is tested before the slot is read, so a request still queued at shutdown is
        // dropped.
        if (self->closing) return;
        request = std::move(*self->pending);
        self->pending.reset();
      }
      // Runs with queue_mutex released, so play() and stop() can use the slot while files are read
      // and written.
      self->attempt(request);
    }
  }

  void attempt(const Request& request) {
    std::optional<AttemptFailure> failure = try_attempt(request);
    if (!failure) return;
    // The error and the event are stored before the started flag is set, so a caller woken from
    // wait_started() already finds the reason.
    set_last_error(failure->reason);
    event(record({{"status", "PLAYBACK_FAILED"}, {"kind", request.kind}, {"reason", failure->reason}}));
    set_started(true);
  }

  // Empty when the clip started or the request went stale before its start.
  std::optional<AttemptFailure> try_attempt(const Request& request) {
    if (!output) return AttemptFailure{platform::AUDIO_ERROR_KIND};
    const std::filesystem::path clip = reaction_clip_path(assets, request.kind);
    std::string bytes;
    if (auto error = platform::read_clip_file(clip, bytes)) return AttemptFailure{error->kind_name};
    // The hash covers the clip file as stored, before volume scaling, not the temporary file that
    // is played.
    event(record({{"status", "ASSET_IDENTITY"},
                  {"kind", request.kind},
                  {"asset", clip.filename().string()},
                  {"sha256", sha256_hex(bytes)}}));
    Result<std::string> scaled = scaled_wav(clip, request.volume_percent);
    if (!scaled.ok()) return AttemptFailure{scaled.error().kind_name};
    Result<std::filesystem::path> folder = ensure_temp_dir();
    if (!folder.ok()) return AttemptFailure{folder.error().kind_name};
    // Consecutive generations use different files: 4 writes reaction-0.wav and 5 writes
    // reaction-1.wav. A play() that directly replaces another thus does not overwrite the file
    // just handed to the output.
    const std::filesystem::path out = *folder / ("reaction-" + std::to_string(request.generation % 2) + ".wav");
    if (auto error = write_clip(out, *scaled)) return AttemptFailure{error->kind_name};
    // Only a definite count of zero ends the attempt. An unknown count is recorded as null and
    // playback is still tried.
    const std::optional<std::int64_t> count = output->output_device_count();
    if (count && *count == 0) return AttemptFailure{kNoAudioDevice};
    event(record({{"status", "AUDIO_DEVICE"},
                  {"output", output->output_name()},
                  {"device_count", count ? Json(*count) : Json(nullptr)},
                  {"audibility", kAudibility}}));
    std::unique_lock g(lock);
    // Checked under the same lock as stop's output call: a stopped clip never starts later.
    if (request.generation != generation) return std::nullopt;
    if (output->play_wav_file(out)) {
      // attempt() records the failure through event(), which takes this non-recursive lock itself,
      // so it must be free by then.
      g.unlock();
      return AttemptFailure{kPlaybackRejected};
    }
    set_last_error(std::nullopt);
    add_locked(record({{"status", "PLAYBACK_API_ACCEPTED"}, {"kind", request.kind}, {"audibility", kAudibility}}));
    set_started(true);
    return std::nullopt;
  }

  Result<std::filesystem::path> ensure_temp_dir() {
    std::lock_guard g(temp_mutex);
    if (temp_dir) return *temp_dir;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return os_error(ec.value());
    // mkdtemp makes the folder 0700.
    std::string pattern = (base / "flyvane-reaction-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards. On
    // failure temp_dir stays empty and the next request tries again.
    if (::mkdtemp(pattern.data()) == nullptr) return os_error(errno, pattern);
    temp_dir = std::filesystem::path(pattern);
    return *temp_dir;
  }

  static std::optional<Error> write_clip(const std::filesystem::path& path, std::string_view bytes) {
    posix_io::UniqueFd fd;
    // The two names are reused, so without O_TRUNC a shorter clip would keep the tail of a longer
    // one. O_NOFOLLOW makes the open fail if the name is a symbolic link.
    if (const int err = posix_io::open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, fd, 0600); err != 0) {
      return os_error(err, path.string());
    }
    if (const int err = posix_io::write_all(fd.get(), bytes); err != 0) return os_error(err, path.string());
    // Some write errors are reported only at close, so the clip counts as written only after this
    // succeeds.
    if (const int err = fd.close_checked(); err != 0) return os_error(err, path.string());
    return std::nullopt;
  }
};

// Starts no thread; the first queued request does. A null output is accepted and reported as an
// audio error by stop() and by each attempt.
WindowsReactionPlayer::WindowsReactionPlayer(std::shared_ptr<platform::AudioOutput> output,
                                             std::filesystem::path assets)
    : state_(std::make_shared<State>()) {
  state_->output = std::move(output);
  state_->assets = std::move(assets);
}

WindowsReactionPlayer::~WindowsReactionPlayer() {
  {
    std::lock_guard q(state_->queue_mutex);
    // Set under queue_mutex so a worker about to sleep cannot miss the wake-up that follows.
    state_->closing = true;
  }
  state_->queue_cv.notify_all();
  std::optional<NamedThread> worker;
  {
    std::lock_guard g(state_->lock);
    if (state_->worker) {
      // Moved out so the join runs without `lock`, which a busy worker needs to record its events
      // and finish.
      worker.emplace(std::move(*state_->worker));
      state_->worker.reset();
    }
  }
  // A worker still busy after the wait keeps the state (and the temporary folder) alive
  // until it sees the close; the daemon thread is then left to end by itself.
  if (worker) (void)worker->join(kWorkerJoinSec);
}

// True means only that the request was queued; the outcome arrives later through the events,
// started() and last_error(). An unsupported kind returns before stop(), so it leaves a playing
// clip alone.
bool WindowsReactionPlayer::play(std::string_view kind, std::int64_t volume_percent) {
  State& s = *state_;
  if (kind != POSITIVE && kind != NEGATIVE) {
    s.set_last_error("unsupported_audio_backend");
    return false;
  }
  // Comes before the volume check, so a muted request still silences the current clip.
  stop("replaced");
  // Clears the flag left by an earlier clip, which would let wait_started() return at once.
  s.set_started(false);
  if (volume_percent <= 0) {
    s.set_last_error("MUTED");
    s.event(record({{"status", "MUTED"}, {"volume_percent", volume_percent}}));
    return false;
  }
  {
    // Held across queuing and recording, so the worker cannot add its own events for this request
    // ahead of PLAYBACK_QUEUED.
    std::lock_guard g(s.lock);
    {
      std::lock_guard q(s.queue_mutex);
      // stop() has just emptied the slot, so it is full here only if another thread's play() got
      // in between.
      if (s.pending) {
        s.set_last_error("queue_full");
        s.add_locked(record({{"status", "PLAYBACK_FAILED"}, {"reason", "queue_full"}}));
        return false;
      }
      s.pending = State::Request{std::string(kind), volume_percent, s.generation};
    }
    s.add_locked(record({{"status", "PLAYBACK_QUEUED"}, {"kind", std::string(kind)}, {"volume_percent", volume_percent}}));
    // The worker is created on first use and replaced if it has ended; otherwise the running one
    // takes the request.
    if (!s.worker || !s.worker->alive()) {
      s.worker.reset();
      // The worker holds the state, so a worker outliving its player reads nothing freed.
      s.worker.emplace(
          "flyvane-reaction-audio", [self = state_] { State::run(self); }, true);
    }
  }
  s.queue_cv.notify_all();
  return true;
}

// Cancels in three steps: outdate the request in progress, empty the slot, silence the output. If
// the worker is preparing generation 4, the number becomes 5 and its check before the start ends
// it quietly. If the clip has already started, the output call stops it.
void WindowsReactionPlayer::stop(std::string_view reason) {
  State& s = *state_;
  {
    std::lock_guard g(s.lock);
    ++s.generation;
    s.add_locked(record({{"status", "PLAYBACK_CANCELLED"}, {"reason", std::string(reason)}}));
  }
  {
    std::lock_guard q(s.queue_mutex);
    s.pending.reset();
  }
  std::lock_guard g(s.lock);
  std::optional<Error> error =
      s.output ? s.output->stop() : std::optional<Error>(Error{platform::AUDIO_ERROR_KIND, "no sound output"});
  // A successful stop leaves the previous last_error in place.
  if (error) s.set_last_error(error->kind_name);
}

std::vector<Json> WindowsReactionPlayer::drain_events() {
  std::lock_guard g(state_->lock);
  std::vector<Json> out(state_->events.begin(), state_->events.end());
  state_->events.clear();
  return out;
}

std::vector<Json> WindowsReactionPlayer::events_snapshot() const {
  std::lock_guard g(state_->lock);
  return {state_->history.begin(), state_->history.end()};
}

std::optional<std::string> WindowsReactionPlayer::last_error() const {
  std::lock_guard g(state_->signal_mutex);
  return state_->last_error;
}

bool WindowsReactionPlayer::started() const {
  std::lock_guard g(state_->signal_mutex);
  return state_->started;
}

// A negative timeout counts as zero, which just reports the current flag. The result is also true
// after a failed attempt.
bool WindowsReactionPlayer::wait_started(double timeout_sec) const {
  std::unique_lock g(state_->signal_mutex);
  return state_->signal_cv.wait_for(g, std::chrono::duration<double>(std::max(0.0, timeout_sec)),
                                    [&] { return state_->started; });
}

// Absent until a request has got as far as writing its scaled clip; the folder is then reused for
// later ones.
std::optional<std::filesystem::path> WindowsReactionPlayer::temp_dir() const {
  std::lock_guard g(state_->temp_mutex);
  return state_->temp_dir;
}

}  // namespace flyvane_v2::core
