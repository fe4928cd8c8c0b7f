// The ends a desktop gives a program from outside: SIGTERM (a logout, a service manager),
// SIGHUP (the session gone), SIGINT, and the loss of the X display. Without this, each of
// them ends the process on the spot and nothing of the window's close runs.
//
// While a ShutdownRequests lives, each of the three signals becomes a call of `on_signal`
// on the Tk thread, from the event loop: the handler only writes the signal number into a
// pipe (async-signal-safe), which a Tcl file handler reads. The display's loss is reported
// by Xlib from inside an X call; its handler may not return (Xlib would exit at once), so
// `on_display_lost` runs right there, on the Tk thread, and must finish without Tk. The
// process then ends with the status it answers (`_exit`: the workers it left running are
// not joined, and no static destructor runs under them).
//
// Either close is bounded: from the first request on, a watchdog ends the process with
// `CLOSE_OVERDUE_STATUS` once `close_deadline_sec` have passed. Destroying the
// ShutdownRequests (the window closed in time) calls it off.
#pragma once

#include <functional>

namespace flyvane_v2::tk {

class Interp;

class ShutdownRequests {
 public:
  // A close that did not finish in time, like any other failure of the window.
  static constexpr int CLOSE_OVERDUE_STATUS = 1;

  struct Handlers {
    std::function<void(int signo)> on_signal;
    std::function<int()> on_display_lost;
    double close_deadline_sec = 30.0;
  };

  // One at a time per process, on the Tk thread once `interp` exists (the pipe is read by
  // that thread's notifier); installs the signal dispositions and the X IO error handler.
  ShutdownRequests(Interp& interp, Handlers handlers);
  // Puts back the dispositions and the X IO error handler that were there before.
  ~ShutdownRequests();
  ShutdownRequests(const ShutdownRequests&) = delete;
  ShutdownRequests& operator=(const ShutdownRequests&) = delete;

  // What the process-wide handlers reach (defined in the source).
  struct State;

 private:
  State* state_;
};

}  // namespace flyvane_v2::tk
