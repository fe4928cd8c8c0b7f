#include "flyvane_v2/base/named_thread.hpp"

#include "flyvane_v2/base/guarded_step.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>
#include <mutex>
#include <utility>

namespace flyvane_v2 {

struct NamedThread::State {
  explicit State(std::string n) : name(std::move(n)) {}
  const std::string name;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;      // guarded by mutex
  std::mutex join_mutex;  // one joiner at a time: std::thread::join is not thread-safe
};

namespace {

// The registry and the hook outlive every static destructor: a daemon thread may still
// report or leave after exit() has begun, so they are never destroyed.
struct Registry {
  std::mutex mutex;
  std::list<const std::string*> live;  // names owned by the threads' State, oldest first
  ThreadFailureHook hook;
};

Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

thread_local const std::string* tl_thread_name = nullptr;

void report(ThreadFailure failure) {
  ThreadFailureHook hook;
  {
    const std::lock_guard lock(registry().mutex);
    hook = registry().hook;
  }
  try {
    if (hook) {
      hook(failure);
      return;
    }
    std::fprintf(stderr, "Exception in thread %s: %s: %s\n", failure.thread_name.c_str(), failure.type_name.c_str(),
                 failure.message.c_str());
  } catch (...) {
    // The hook is the last place to report to; a failure inside it has nowhere to go.
  }
}

}  // namespace

ThreadFailureHook set_thread_failure_hook(ThreadFailureHook hook) {
  const std::lock_guard lock(registry().mutex);
  return std::exchange(registry().hook, std::move(hook));
}

std::optional<std::string> current_thread_name() {
  if (tl_thread_name == nullptr) return std::nullopt;
  return *tl_thread_name;
}

std::vector<std::string> live_thread_names() {
  const std::lock_guard lock(registry().mutex);
  std::vector<std::string> out;
  out.reserve(registry().live.size());
  for (const std::string* name : registry().live) out.push_back(*name);
  return out;
}

std::string os_thread_name(std::string_view full_name) {
  if (full_name.size() <= OS_THREAD_NAME_MAX_BYTES) return std::string(full_name);
  std::size_t cut = OS_THREAD_NAME_MAX_BYTES;
  // A continuation byte at the cut means its character would be split: leave it out whole.
  while (cut > 0 && (static_cast<unsigned char>(full_name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(full_name.substr(0, cut));
}

void NamedThread::run_(const std::shared_ptr<State>& state, const Body& body, std::stop_token stop) {
  // Best effort: a name the kernel refuses leaves the inherited one.
  (void)pthread_setname_np(pthread_self(), os_thread_name(state->name).c_str());
  tl_thread_name = &state->name;
  std::list<const std::string*>::iterator entry;
  {
    const std::lock_guard lock(registry().mutex);
    entry = registry().live.insert(registry().live.end(), &state->name);
  }
  try {
    body(std::move(stop));
  } catch (const std::exception& e) {
    report(ThreadFailure{state->name, current_exception_type_name(), e.what()});
  } catch (...) {
    report(ThreadFailure{state->name, current_exception_type_name(), ""});
  }
  {
    const std::lock_guard lock(registry().mutex);
    registry().live.erase(entry);
  }
  tl_thread_name = nullptr;
  {
    const std::lock_guard lock(state->mutex);
    state->done = true;
  }
  state->ended.notify_all();
}

NamedThread::NamedThread(std::string name, Body body, bool daemon)
    : state_(std::make_shared<State>(std::move(name))), daemon_(daemon) {
  thread_ = std::jthread([state = state_, body = std::move(body)](std::stop_token stop) {
    run_(state, body, std::move(stop));
  });
}

NamedThread::NamedThread(std::string name, std::function<void()> body, bool daemon)
    : NamedThread(
          std::move(name), Body([body = std::move(body)](std::stop_token) { body(); }), daemon) {}

NamedThread::~NamedThread() {
  if (!thread_.joinable()) return;  // moved from, or already joined
  thread_.request_stop();
  // Joining itself would fail, and a daemon that is still running must not hold up its owner.
  if (thread_.get_id() == std::this_thread::get_id() || (daemon_ && alive())) {
    thread_.detach();
    return;
  }
  join();
}

const std::string& NamedThread::name() const { return state_->name; }

bool NamedThread::alive() const {
  if (!state_) return false;
  const std::lock_guard lock(state_->mutex);
  return !state_->done;
}

void NamedThread::request_stop() noexcept { thread_.request_stop(); }

bool NamedThread::join(std::optional<double> timeout_sec) {
  if (!state_) return true;
  if (thread_.get_id() == std::this_thread::get_id()) return false;
  {
    std::unique_lock lock(state_->mutex);
    if (!timeout_sec) {
      state_->ended.wait(lock, [&] { return state_->done; });
    } else {
      const double limit = *timeout_sec > 0.0 ? std::min(*timeout_sec, 1e9) : 0.0;
      const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit));
      if (!state_->ended.wait_for(lock, wait, [&] { return state_->done; })) return false;
    }
  }
  // The body has returned; what is left of the thread is its exit.
  const std::lock_guard lock(state_->join_mutex);
  if (thread_.joinable()) thread_.join();
  return true;
}

}  // namespace flyvane_v2
