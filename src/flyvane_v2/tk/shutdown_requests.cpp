#include "flyvane_v2/tk/shutdown_requests.hpp"

#include <fcntl.h>
#include <signal.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::tk {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGHUP, SIGINT};

// The pipe's write end as the signal handler sees it: a lock-free atomic is safe to read there.
std::atomic<int> g_signal_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void write_signal_number(int signo) {
  const int saved = errno;
  const int fd = g_signal_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signo);
    // A full pipe already holds a request; losing this one changes nothing.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

struct ShutdownRequests::State {
  Handlers handlers;
  int read_fd = -1;
  int write_fd = -1;
  std::array<struct sigaction, kSignals.size()> previous{};
  XIOErrorHandler previous_io_handler = nullptr;
  // Started by the first request; its destruction (the close finished in time) stops it.
  std::unique_ptr<NamedThread> watchdog = nullptr;

  void arm_watchdog() {
    if (watchdog) return;
    const auto deadline = std::chrono::duration<double>(handlers.close_deadline_sec);
    try {
      watchdog = std::make_unique<NamedThread>("flyvane_close_watchdog", [deadline](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, stop, deadline, [] { return false; }) || stop.stop_requested()) return;
        std::fputs("The close did not finish in time; ending the process.\n", stderr);
        end_process(CLOSE_OVERDUE_STATUS);
      });
    } catch (const std::exception&) {
      // Without a watchdog the close still runs; each of its own steps is bounded.
    }
  }

  static void readable(ClientData data, int /*mask*/) {
    auto* state = static_cast<State*>(data);
    unsigned char bytes[64];
    while (true) {
      const ssize_t got = ::read(state->read_fd, bytes, sizeof bytes);
      if (got <= 0) break;
      state->arm_watchdog();
      for (ssize_t i = 0; i < got; ++i) {
        if (!state->handlers.on_signal) continue;
        try {
          state->handlers.on_signal(bytes[i]);
        } catch (...) {
          // A close that fails must not unwind through Tcl's C frames.
        }
      }
    }
  }
};

namespace {

std::atomic<ShutdownRequests::State*> g_active{nullptr};

// Xlib calls this from inside the X call that found the connection gone, on the thread
// that made it (the Tk thread: nothing else here talks to X). Returning would let Xlib
// exit on the spot, and a longjmp out would leave Xlib's and Tk's state torn, so the close
// runs here, without Tk, and the process ends here with the status the close answers. An
// X call made during that close lands here again: the close is then cut short with the
// overdue status rather than left to recurse. The watchdog bounds a close that hangs.
int display_lost(Display* /*display*/) {
  static std::atomic<bool> entered{false};
  if (entered.exchange(true)) end_process(ShutdownRequests::CLOSE_OVERDUE_STATUS);
  std::fputs("X display connection lost; closing without the window.\n", stderr);
  ShutdownRequests::State* state = g_active.load();
  if (state == nullptr || !state->handlers.on_display_lost) end_process(ShutdownRequests::CLOSE_OVERDUE_STATUS);
  state->arm_watchdog();
  int status = ShutdownRequests::CLOSE_OVERDUE_STATUS;
  try {
    status = state->handlers.on_display_lost();
  } catch (...) {
    status = ShutdownRequests::CLOSE_OVERDUE_STATUS;
  }
  end_process(status);
}

}  // namespace

ShutdownRequests::ShutdownRequests(Interp& /*interp*/, Handlers handlers) : state_(new State{std::move(handlers)}) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    delete state_;
    throw std::runtime_error("no pipe for the shutdown signals");
  }
  state_->read_fd = fds[0];
  state_->write_fd = fds[1];
  State* expected = nullptr;
  if (!g_active.compare_exchange_strong(expected, state_)) {
    ::close(fds[0]);
    ::close(fds[1]);
    delete state_;
    throw std::logic_error("shutdown requests are already watched");
  }
  g_signal_write_fd.store(state_->write_fd);
  // Read on the thread that created the interpreter: the file handler belongs to its notifier.
  Tcl_CreateFileHandler(state_->read_fd, TCL_READABLE, &State::readable, state_);
  struct sigaction action {};
  action.sa_handler = write_signal_number;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &state_->previous[i]);
  state_->previous_io_handler = XSetIOErrorHandler(display_lost);
}

ShutdownRequests::~ShutdownRequests() {
  (void)XSetIOErrorHandler(state_->previous_io_handler);
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &state_->previous[i], nullptr);
  g_signal_write_fd.store(-1);
  Tcl_DeleteFileHandler(state_->read_fd);
  g_active.store(nullptr);
  ::close(state_->read_fd);
  ::close(state_->write_fd);
  delete state_;  // the watchdog, if armed, is stopped and joined here
}

}  // namespace flyvane_v2::tk
