// A thin owning layer over the Tcl/Tk C API. Every value is its own word (Tcl_EvalObjv
// with one Tcl_Obj per argument), never pasted into a script, so a text such as
// "[exec rm -rf ~]" is shown, not run. Everything but `post` runs on the thread that
// created the interpreter (the Tk thread). tcl.h and tk.h stay inside tk/ sources.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace flyvane_v2::tk {

// A failed Tcl or Tk call; the message is the interpreter's result.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HandOffQueue;

// Hands callbacks from any thread to the Tk thread, in the order of posting. A copy may
// outlive its interpreter: posting then answers false and queues nothing.
class UiPoster {
 public:
  bool post(std::function<void()> fn) const;

 private:
  friend class Interp;
  std::shared_ptr<HandOffQueue> queue_;
};

// A C++ command: receives the words after the command name, answers the result text.
using Command = std::function<std::string(const std::vector<std::string>& words)>;

// A photo image's pixels, row-major, one 0xAARRGGBB word each.
struct PhotoPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

// A photo's own pixel block, read in place: rows `pitch` bytes apart, `pixel_size` bytes a
// pixel, red, green, blue and alpha at `offset`. Valid until the photo is changed.
struct PhotoBlockView {
  const unsigned char* pixels = nullptr;
  int width = 0, height = 0, pitch = 0, pixel_size = 4;
  int offset[4] = {0, 1, 2, 3};
};

class Interp {
 public:
  // Creates the interpreter and loads Tcl and Tk, which creates the root window ".".
  // Throws TclError with Tk's own message (for example without a display).
  Interp();
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Runs one command, each word one argument; answers the result, throws TclError.
  std::string call(const std::vector<std::string>& words);
  // The same with one more word after `words`: the Tcl list of `elements`, each element its
  // own object (a Treeview row's -values), so no text is ever parsed as list syntax.
  std::string call_with_list(const std::vector<std::string>& words, const std::vector<std::string>& elements);
  // How many commands call and call_with_list have run: what a test or benchmark counts
  // as the widget calls of an operation.
  [[nodiscard]] std::uint64_t call_count() const noexcept;

  // Registers `command` under a fresh name ("::flyvane::cb<N>") and answers the name.
  std::string add_command(Command command);
  void remove_command(const std::string& name);

  // Runs `fn` once after `ms` milliseconds on the Tk thread, from the event loop; answers
  // the timer id. The delay is measured on the monotonic clock, so setting the wall clock
  // neither holds nor hastens it; timers due together run in the order they were made.
  std::string after(int ms, std::function<void()> fn);
  // Runs `fn` once when Tk is next idle ("after idle"); answers the id.
  std::string after_idle(std::function<void()> fn);
  void after_cancel(const std::string& id);
  // True while the timer or idle call of `id` has neither run nor been cancelled.
  [[nodiscard]] bool timer_pending(const std::string& id) const;

  // Global Tcl variables.
  void set_var(const std::string& name, std::string_view value);
  // set_var, only when the variable is unset or holds another text: a write of the same
  // text still fires its traces, and a label's lays the label out and redraws it.
  void show_text(const std::string& name, std::string_view value);
  [[nodiscard]] std::string get_text(const std::string& name) const;
  [[nodiscard]] bool get_flag(const std::string& name) const;         // TclError when not a boolean
  [[nodiscard]] std::int64_t get_int(const std::string& name) const;  // TclError when not an integer
  // Calls `fn` after every write of the variable, most recently added first.
  void trace_write(const std::string& name, std::function<void()> fn);

  // Calls `fn` on the Tk thread when the root window is destroyed, before it is gone;
  // answers a token for remove_root_destroyed.
  std::size_t on_root_destroyed(std::function<void()> fn);
  void remove_root_destroyed(std::size_t token);
  [[nodiscard]] bool root_exists() const;
  void destroy_root();

  // Runs the event loop until the root window is destroyed.
  void mainloop();
  // Handles every event that is ready without waiting; answers how many ran.
  int process_pending();
  // Waits up to `timeout_ms` for one event and handles it; true when one ran.
  bool process_one(int timeout_ms);

  [[nodiscard]] UiPoster poster() const;

  // Receives a line for each X protocol error on the root's display that none of Tk's own
  // handlers took (a request the X server refused, such as a pixmap wider than it draws),
  // from the event loop, never from inside Xlib. Xlib's default handler would end the
  // process on the first; the window goes on without the refused request instead. Repeats
  // of one error in one request are told at their 1st, 2nd, 4th, 8th ... time, with the
  // count. Until a handler is set the line goes to standard error.
  void on_x_error(std::function<void(const std::string&)> fn);
  // Receives the message of every background error (a failing event binding or timer
  // script). Tk's default handler opens a modal dialog that would stall the window's tick;
  // until a handler is set the message goes to standard error.
  void on_background_error(std::function<void(const std::string&)> fn);
  // Also sees every background error, with Tcl's error trace (its -errorinfo, which begins
  // with the message), before the handler above; observers stay for the interpreter's life
  // and do not replace that handler.
  void add_background_error_observer(std::function<void(const std::string& message, const std::string& trace)> fn);

  // The writes a widget counter sees on the themed tree views this interpreter creates
  // (ttk::treeview through call or call_with_list): every insert, every delete, and an
  // item call that sets at least one option (an option with its value; the item alone or
  // an option name alone is a query). Reported before the command runs, so a write that
  // then fails is seen too. Without an observer nothing is tracked.
  enum class TreeviewWrite { insert, remove, item };
  void set_treeview_write_observer(std::function<void(TreeviewWrite)> fn);

  // Reads and replaces the pixels of a photo image; TclError when `image` is no photo.
  [[nodiscard]] PhotoPixels photo_pixels(const std::string& image) const;
  void put_photo_pixels(const std::string& image, const PhotoPixels& pixels);
  // The same without copies: the block as Tk holds it, and RGBA bytes (four a pixel,
  // row-major) put as the photo's whole content.
  [[nodiscard]] PhotoBlockView photo_block(const std::string& image) const;
  void put_photo_rgba(const std::string& image, int width, int height, const std::vector<unsigned char>& rgba);

 private:
  struct State;
  std::string run_words(const std::vector<std::string>& words, const std::vector<std::string>* elements);
  void observe_treeview_call(const std::vector<std::string>& words, std::size_t word_count);
  std::unique_ptr<State> state_;
};

}  // namespace flyvane_v2::tk
