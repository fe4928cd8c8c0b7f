#include "flyvane_v2/tk/tk.hpp"

#include <sys/timerfd.h>
#include <tcl.h>
#include <tk.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <iterator>
#include <mutex>
#include <set>

// Tk, Tcl and the X libraries keep process-lifetime allocations that they never free;
// leak checks of sanitizer builds leave those libraries out.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libtk8.6\nleak:libtcl8.6\nleak:libX11\nleak:libXft\nleak:libfontconfig\nleak:libxcb\n";
}
#endif

namespace flyvane_v2::tk {

struct HandOffQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool open = true;
  bool event_queued = false;
  Tcl_ThreadId owner{};
};

namespace {

struct HandOffEvent {
  Tcl_Event header;
  std::weak_ptr<HandOffQueue>* queue;
};

int run_hand_off(Tcl_Event* event, int /*flags*/) {
  auto* hand_off = reinterpret_cast<HandOffEvent*>(event);
  std::shared_ptr<HandOffQueue> queue = hand_off->queue->lock();
  delete hand_off->queue;
  hand_off->queue = nullptr;
  if (!queue) return 1;
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard lock(queue->mutex);
    queue->event_queued = false;
    ready.swap(queue->items);
  }
  for (auto& fn : ready) {
    try {
      fn();
    } catch (...) {
      // A handed-over callback must not unwind through Tcl's C frames.
    }
  }
  return 1;
}

int drop_hand_off(Tcl_Event* event, ClientData) {
  if (event->proc != run_hand_off) return 0;
  auto* hand_off = reinterpret_cast<HandOffEvent*>(event);
  delete hand_off->queue;
  hand_off->queue = nullptr;
  return 1;
}

std::string result_text(Tcl_Interp* interp) { return Tcl_GetStringResult(interp); }

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const auto& command = *static_cast<Command*>(data);
  std::vector<std::string> words;
  words.reserve(objc > 1 ? static_cast<std::size_t>(objc - 1) : 0);
  for (int i = 1; i < objc; ++i) words.emplace_back(Tcl_GetString(objv[i]));
  try {
    const std::string result = command(words);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(result.data(), static_cast<int>(result.size())));
    return TCL_OK;
  } catch (const std::exception& error) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(error.what(), -1));
  } catch (...) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown error", -1));
  }
  return TCL_ERROR;
}

char* run_trace(ClientData data, Tcl_Interp*, const char*, const char*, int flags) {
  if ((flags & TCL_INTERP_DESTROYED) != 0) return nullptr;
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
  }
  return nullptr;
}

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

struct Interp::State {
  Tcl_Interp* interp = nullptr;
  std::map<std::string, std::unique_ptr<Command>> commands;
  std::list<std::function<void()>> traces;
  std::map<std::string, std::function<void()>> timers;  // key -> pending one-shot
  std::map<std::string, std::string> timer_ids;         // after id -> key
  // Delayed timers run on the monotonic clock, not through Tcl's `after`: Tcl 8.6 keeps its
  // timers on the wall clock, so a clock set back would hold every one of them for as long
  // as the step. One timerfd, read by the event loop like any file, wakes the loop for the
  // earliest; timers due together run in the order they were made.
  using DueSlot = std::pair<std::int64_t, std::uint64_t>;  // (monotonic due, creation order)
  std::map<DueSlot, std::string> due_order;                // -> after id, or a wake's own id
  std::map<std::string, DueSlot, std::less<>> due_slots;   // after id or wake id -> its slot
  int timer_fd = -1;
  std::uint64_t next_timer_seq = 0;
  std::map<std::size_t, std::function<void()>> destroy_handlers;
  std::function<void(const std::string&)> background_error;
  std::vector<std::function<void(const std::string&, const std::string&)>> background_error_observers;
  std::function<void(Interp::TreeviewWrite)> treeview_write_observer;
  std::set<std::string, std::less<>> treeviews;  // paths created as ttk::treeview while observed
  std::shared_ptr<HandOffQueue> queue = std::make_shared<HandOffQueue>();
  bool root_alive = false;
  std::uint64_t next_id = 0;
  std::uint64_t calls = 0;

  DueSlot add_due(const std::string& id, int ms) {
    const std::int64_t due = monotonic_ns() + static_cast<std::int64_t>(std::max(ms, 0)) * 1'000'000;
    const DueSlot slot{due, next_timer_seq++};
    due_order.emplace(slot, id);
    due_slots.emplace(id, slot);
    arm();
    return slot;
  }

  bool drop_due(const std::string& id) {
    const auto it = due_slots.find(id);
    if (it == due_slots.end()) return false;
    due_order.erase(it->second);
    due_slots.erase(it);
    arm();
    return true;
  }

  // Sets the timerfd to the earliest due timer, relative to now on the same clock, so no
  // step of the wall clock can move it; disarms it when nothing is pending.
  void arm() const {
    if (timer_fd < 0) return;
    itimerspec spec{};
    if (!due_order.empty()) {
      const std::int64_t wait = std::max<std::int64_t>(due_order.begin()->first.first - monotonic_ns(), 1);
      spec.it_value.tv_sec = static_cast<time_t>(wait / 1'000'000'000);
      spec.it_value.tv_nsec = static_cast<long>(wait % 1'000'000'000);
    }
    (void)::timerfd_settime(timer_fd, 0, &spec, nullptr);
  }

  // Runs every timer due now that existed when the loop saw the timerfd; one made meanwhile,
  // even with no delay, waits for the next turn of the loop, as Tcl's own timers do. Each
  // runs through the dispatcher command, so a failing one is a background error with Tcl's
  // trace, as an `after` script's is. A timer cancelled by an earlier one does not run.
  static void on_timer_fd(ClientData data, int /*mask*/) {
    auto* state = static_cast<State*>(data);
    std::uint64_t expirations = 0;
    while (::read(state->timer_fd, &expirations, sizeof expirations) > 0) {
    }
    const std::int64_t now = monotonic_ns();
    const std::uint64_t made_before = state->next_timer_seq;
    Tcl_Preserve(state->interp);
    while (true) {
      auto due = state->due_order.begin();
      while (due != state->due_order.end() && due->first.first <= now && due->first.second >= made_before) ++due;
      if (due == state->due_order.end() || due->first.first > now) break;
      const std::string id = due->second;
      state->due_slots.erase(id);
      state->due_order.erase(due);
      const auto named = state->timer_ids.find(id);
      if (named == state->timer_ids.end()) continue;  // a wake: it only ends the wait
      const std::string key = named->second;
      state->timer_ids.erase(named);
      // Armed for the rest before the callback runs: a modal prompt in it turns the loop.
      state->arm();
      Tcl_Obj* words[2] = {Tcl_NewStringObj("::flyvane::cb0", -1),
                           Tcl_NewStringObj(key.data(), static_cast<int>(key.size()))};
      for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
      const int status = Tcl_EvalObjv(state->interp, 2, words, TCL_EVAL_GLOBAL);
      for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
      if (status != TCL_OK) {
        Tcl_AddErrorInfo(state->interp, "\n    (\"after\" script)");
        Tcl_BackgroundException(state->interp, status);
      }
    }
    Tcl_Release(state->interp);
    state->arm();
  }

  static void on_structure(ClientData data, XEvent* event) {
    auto* state = static_cast<State*>(data);
    if (event->type != DestroyNotify || !state->root_alive) return;
    state->root_alive = false;
    for (auto& [token, fn] : state->destroy_handlers) {
      try {
        fn();
      } catch (...) {
      }
    }
  }

  // X protocol errors (see on_x_error).
  std::function<void(const std::string&)> x_error;
  Display* display = nullptr;
  std::map<std::pair<int, int>, std::uint64_t> x_error_counts;  // (error, request) -> times seen

  // The live interpreters of each display, newest last. Tk passes an X error on a display
  // to the handlers made for it, newest first, and to Xlib's default handler, which ends the
  // process, when none takes it. One catch-all handler per display, made with its first
  // interpreter and kept as long as Tk keeps the display (the process's life), takes what
  // Tk's own handlers leave; it carries no interpreter of its own, so it never reaches one
  // that is gone, and tells the newest live one here.
  struct XErrorSinks {
    std::mutex mutex;
    std::map<Display*, std::vector<State*>> by_display;
  };
  static XErrorSinks& x_error_sinks() {
    static auto* sinks = new XErrorSinks;  // never destroyed: Tk may report errors during exit
    return *sinks;
  }

  void watch_x_errors() {
    display = Tk_Display(Tk_MainWindow(interp));
    XErrorSinks& sinks = x_error_sinks();
    std::lock_guard lock(sinks.mutex);
    auto [it, first] = sinks.by_display.try_emplace(display);
    if (first) (void)Tk_CreateErrorHandler(display, -1, -1, -1, &State::on_x_protocol_error, nullptr);
    it->second.push_back(this);
  }
  void unwatch_x_errors() {
    XErrorSinks& sinks = x_error_sinks();
    std::lock_guard lock(sinks.mutex);
    std::vector<State*>& live = sinks.by_display[display];
    std::erase(live, this);
  }

  // Called by Xlib from inside the X call that read the error, on the thread of the display:
  // no X request may be made here, so the line is handed to the event loop.
  static int on_x_protocol_error(ClientData, XErrorEvent* event) {
    // What Tk itself passes over in silence: a window of its own that the server no longer
    // has (destroyed a moment before the request reached it).
    if (event->error_code == BadWindow && Tk_IdToWindow(event->display, event->resourceid) != nullptr) return 0;
    XErrorSinks& sinks = x_error_sinks();
    std::lock_guard lock(sinks.mutex);
    const auto it = sinks.by_display.find(event->display);
    if (it == sinks.by_display.end() || it->second.empty()) {
      std::fprintf(stderr, "%s\n", x_error_line(*event).c_str());
    } else {
      it->second.back()->note_x_error(*event);
    }
    return 0;
  }

  void note_x_error(const XErrorEvent& event) {
    const std::uint64_t seen = ++x_error_counts[{event.error_code, event.request_code}];
    if ((seen & (seen - 1)) != 0) return;
    std::string line = x_error_line(event);
    if (seen > 1) line += " (seen " + std::to_string(seen) + " times)";
    UiPoster poster;
    poster.queue_ = queue;
    if (!poster.post([this, line] { tell_x_error(line); })) std::fprintf(stderr, "%s\n", line.c_str());
  }
  void tell_x_error(const std::string& line) const {
    if (x_error) {
      x_error(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  // "X server refused a request: BadValue (integer parameter out of range for operation) in
  // X_CreatePixmap, serial 4046; the window goes on without it". The texts come from Xlib's
  // own tables, which its default handler prints too.
  static std::string x_error_line(const XErrorEvent& event) {
    char error_text[160] = {};
    XGetErrorText(event.display, event.error_code, error_text, sizeof error_text);
    std::string request = "request " + std::to_string(event.request_code) + "." + std::to_string(event.minor_code);
    if (event.request_code < 128) {  // a core request: Xlib names it
      char name[80] = {};
      XGetErrorDatabaseText(event.display, "XRequest", std::to_string(event.request_code).c_str(), "", name,
                            sizeof name);
      if (name[0] != '\0') request = name;
    }
    return std::string("X server refused a request: ") + error_text + " in " + request + ", serial " +
           std::to_string(event.serial) + "; the window goes on without it";
  }
};

Interp::Interp() : state_(std::make_unique<State>()) {
  static std::once_flag executable_found;
  std::call_once(executable_found, [] { Tcl_FindExecutable(nullptr); });
  state_->interp = Tcl_CreateInterp();
  state_->queue->owner = Tcl_GetCurrentThread();
  if (Tcl_Init(state_->interp) != TCL_OK || Tk_Init(state_->interp) != TCL_OK) {
    const std::string message = result_text(state_->interp);
    Tcl_DeleteInterp(state_->interp);
    throw TclError(message);
  }
  state_->timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (state_->timer_fd < 0) {
    Tcl_DeleteInterp(state_->interp);
    throw TclError("no monotonic timer for the window's timers");
  }
  // Read on the thread that created the interpreter: the file handler belongs to its notifier.
  Tcl_CreateFileHandler(state_->timer_fd, TCL_READABLE, &State::on_timer_fd, state_.get());
  state_->root_alive = true;
  Tk_CreateEventHandler(Tk_MainWindow(state_->interp), StructureNotifyMask, &State::on_structure, state_.get());
  add_command([this](const std::vector<std::string>& words) {
    if (words.empty()) return std::string();
    const auto it = state_->timers.find(words.front());
    if (it == state_->timers.end()) return std::string();
    std::function<void()> fn = std::move(it->second);
    state_->timers.erase(it);
    for (auto id = state_->timer_ids.begin(); id != state_->timer_ids.end(); ++id) {
      if (id->second == words.front()) {
        state_->timer_ids.erase(id);
        break;
      }
    }
    fn();
    return std::string();
  });
  const std::string background = add_command([this](const std::vector<std::string>& words) {
    const std::string message = words.empty() ? std::string() : words.front();
    if (!state_->background_error_observers.empty()) {
      std::string trace = message;
      if (words.size() > 1) {
        try {
          trace = call({"dict", "get", words[1], "-errorinfo"});
        } catch (const TclError&) {
        }
      }
      for (const auto& observer : state_->background_error_observers) observer(message, trace);
    }
    if (state_->background_error) {
      state_->background_error(message);
    } else {
      std::fprintf(stderr, "Tk background error: %s\n", message.c_str());
    }
    return std::string();
  });
  call({"interp", "bgerror", "", background});
  // Last: a constructor that threw before this leaves nothing in the table that names it.
  state_->watch_x_errors();
}

Interp::~Interp() {
  // Errors of the close that follows go to standard error, no longer to this interpreter.
  state_->unwatch_x_errors();
  {
    std::lock_guard lock(state_->queue->mutex);
    state_->queue->open = false;
    state_->queue->items.clear();
  }
  Tcl_DeleteEvents(drop_hand_off, nullptr);
  state_->destroy_handlers.clear();
  if (root_exists()) {
    try {
      destroy_root();
    } catch (...) {
    }
  }
  Tcl_DeleteFileHandler(state_->timer_fd);
  ::close(state_->timer_fd);
  Tcl_DeleteInterp(state_->interp);
}

void Interp::on_background_error(std::function<void(const std::string&)> fn) {
  state_->background_error = std::move(fn);
}

void Interp::add_background_error_observer(std::function<void(const std::string&, const std::string&)> fn) {
  state_->background_error_observers.push_back(std::move(fn));
}

void Interp::set_treeview_write_observer(std::function<void(TreeviewWrite)> fn) {
  state_->treeview_write_observer = std::move(fn);
  if (!state_->treeview_write_observer) state_->treeviews.clear();
}

void Interp::on_x_error(std::function<void(const std::string&)> fn) { state_->x_error = std::move(fn); }

void Interp::observe_treeview_call(const std::vector<std::string>& words, std::size_t word_count) {
  if (words.size() < 2) return;
  const std::string& head = words[0];
  if (head == "ttk::treeview") {
    state_->treeviews.insert(words[1]);
    return;
  }
  if (head == "destroy") {
    // A path may be reused for another kind of widget once the tree view (or a parent) is gone.
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& path = words[i];
      for (auto it = state_->treeviews.lower_bound(path); it != state_->treeviews.end() && it->starts_with(path);) {
        const bool under = it->size() == path.size() || (*it)[path.size()] == '.' || path == ".";
        it = under ? state_->treeviews.erase(it) : std::next(it);
      }
    }
    return;
  }
  if (!state_->treeviews.contains(head)) return;
  const std::string& operation = words[1];
  if (operation == "insert") {
    state_->treeview_write_observer(TreeviewWrite::insert);
  } else if (operation == "delete") {
    state_->treeview_write_observer(TreeviewWrite::remove);
  } else if (operation == "item" && word_count >= 5) {
    // path item id -option value ...: a write; fewer words only read.
    state_->treeview_write_observer(TreeviewWrite::item);
  }
}

std::string Interp::call(const std::vector<std::string>& words) { return run_words(words, nullptr); }

std::string Interp::call_with_list(const std::vector<std::string>& words, const std::vector<std::string>& elements) {
  return run_words(words, &elements);
}

std::string Interp::run_words(const std::vector<std::string>& words, const std::vector<std::string>* elements) {
  ++state_->calls;
  const bool with_list = elements != nullptr;
  if (state_->treeview_write_observer) observe_treeview_call(words, words.size() + (with_list ? 1 : 0));
  std::vector<Tcl_Obj*> objects;
  objects.reserve(words.size() + (with_list ? 1 : 0));
  for (const std::string& word : words) {
    Tcl_Obj* object = Tcl_NewStringObj(word.data(), static_cast<int>(word.size()));
    Tcl_IncrRefCount(object);
    objects.push_back(object);
  }
  if (with_list) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const std::string& element : *elements) {
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(element.data(), static_cast<int>(element.size())));
    }
    Tcl_IncrRefCount(list);
    objects.push_back(list);
  }
  const int status = Tcl_EvalObjv(state_->interp, static_cast<int>(objects.size()), objects.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* object : objects) Tcl_DecrRefCount(object);
  std::string result = result_text(state_->interp);
  if (status != TCL_OK) throw TclError(result);
  return result;
}

std::uint64_t Interp::call_count() const noexcept { return state_->calls; }

std::string Interp::add_command(Command command) {
  // The first command registered is the timer dispatcher: "::flyvane::cb0".
  const std::string name = "::flyvane::cb" + std::to_string(state_->next_id++);
  auto owned = std::make_unique<Command>(std::move(command));
  if (state_->commands.empty()) call({"namespace", "eval", "::flyvane", ""});
  Tcl_CreateObjCommand(state_->interp, name.c_str(), run_command, owned.get(), nullptr);
  state_->commands.emplace(name, std::move(owned));
  return name;
}

void Interp::remove_command(const std::string& name) {
  if (state_->commands.erase(name) != 0) Tcl_DeleteCommand(state_->interp, name.c_str());
}

std::string Interp::after(int ms, std::function<void()> fn) {
  const std::string key = std::to_string(state_->next_id++);
  const std::string id = "flyvane::after#" + key;
  state_->timers.emplace(key, std::move(fn));
  state_->timer_ids.emplace(id, key);
  state_->add_due(id, ms);
  return id;
}

bool Interp::timer_pending(const std::string& id) const { return state_->timer_ids.contains(id); }

std::string Interp::after_idle(std::function<void()> fn) {
  const std::string key = std::to_string(state_->next_id++);
  state_->timers.emplace(key, std::move(fn));
  const std::string id = call({"after", "idle", "::flyvane::cb0", key});
  state_->timer_ids.emplace(id, key);
  return id;
}

void Interp::after_cancel(const std::string& id) {
  const auto it = state_->timer_ids.find(id);
  if (it == state_->timer_ids.end()) return;
  state_->timers.erase(it->second);
  state_->timer_ids.erase(it);
  if (!state_->drop_due(id)) call({"after", "cancel", id});
}

void Interp::set_var(const std::string& name, std::string_view value) {
  Tcl_Obj* object = Tcl_NewStringObj(value.data(), static_cast<int>(value.size()));
  if (Tcl_SetVar2Ex(state_->interp, name.c_str(), nullptr, object, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
    throw TclError(result_text(state_->interp));
  }
}

void Interp::show_text(const std::string& name, std::string_view value) {
  if (Tcl_Obj* held = Tcl_GetVar2Ex(state_->interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY)) {
    int length = 0;
    const char* bytes = Tcl_GetStringFromObj(held, &length);
    if (std::string_view(bytes, static_cast<std::size_t>(length)) == value) return;
  }
  set_var(name, value);
}

std::string Interp::get_text(const std::string& name) const {
  Tcl_Obj* object = Tcl_GetVar2Ex(state_->interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (object == nullptr) throw TclError(result_text(state_->interp));
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(object, &length);
  return std::string(bytes, static_cast<std::size_t>(length));
}

bool Interp::get_flag(const std::string& name) const {
  Tcl_Obj* object = Tcl_GetVar2Ex(state_->interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  int value = 0;
  if (object == nullptr || Tcl_GetBooleanFromObj(state_->interp, object, &value) != TCL_OK) {
    throw TclError(result_text(state_->interp));
  }
  return value != 0;
}

std::int64_t Interp::get_int(const std::string& name) const {
  Tcl_Obj* object = Tcl_GetVar2Ex(state_->interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  Tcl_WideInt value = 0;
  if (object == nullptr || Tcl_GetWideIntFromObj(state_->interp, object, &value) != TCL_OK) {
    throw TclError(result_text(state_->interp));
  }
  return static_cast<std::int64_t>(value);
}

void Interp::trace_write(const std::string& name, std::function<void()> fn) {
  auto& stored = state_->traces.emplace_back(std::move(fn));
  if (Tcl_TraceVar2(state_->interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES, run_trace, &stored) !=
      TCL_OK) {
    state_->traces.pop_back();
    throw TclError(result_text(state_->interp));
  }
}

std::size_t Interp::on_root_destroyed(std::function<void()> fn) {
  const std::size_t token = static_cast<std::size_t>(state_->next_id++);
  state_->destroy_handlers.emplace(token, std::move(fn));
  return token;
}

void Interp::remove_root_destroyed(std::size_t token) { state_->destroy_handlers.erase(token); }

bool Interp::root_exists() const { return state_->root_alive && Tk_MainWindow(state_->interp) != nullptr; }

void Interp::destroy_root() {
  if (root_exists()) call({"destroy", "."});
}

void Interp::mainloop() {
  while (root_exists()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

int Interp::process_pending() {
  int handled = 0;
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) ++handled;
  return handled;
}

bool Interp::process_one(int timeout_ms) {
  // The wait's end is a monotonic timer too: a Tcl timer would stretch it by a clock's step.
  const std::string wake = "flyvane::wake#" + std::to_string(state_->next_id++);
  state_->add_due(wake, timeout_ms);
  const bool handled = Tcl_DoOneEvent(TCL_ALL_EVENTS) != 0;
  (void)state_->drop_due(wake);
  return handled;
}

UiPoster Interp::poster() const {
  UiPoster poster;
  poster.queue_ = state_->queue;
  return poster;
}

bool UiPoster::post(std::function<void()> fn) const {
  const std::shared_ptr<HandOffQueue>& queue = queue_;
  if (!queue) return false;
  std::lock_guard lock(queue->mutex);
  if (!queue->open) return false;
  queue->items.push_back(std::move(fn));
  if (!queue->event_queued) {
    auto* event = static_cast<HandOffEvent*>(static_cast<void*>(Tcl_Alloc(sizeof(HandOffEvent))));
    event->header.proc = run_hand_off;
    event->header.nextPtr = nullptr;
    event->queue = new std::weak_ptr<HandOffQueue>(queue);
    Tcl_ThreadQueueEvent(queue->owner, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(queue->owner);
    queue->event_queued = true;
  }
  return true;
}

PhotoPixels Interp::photo_pixels(const std::string& image) const {
  const PhotoBlockView block = photo_block(image);
  PhotoPixels out;
  out.width = block.width;
  out.height = block.height;
  out.argb.resize(static_cast<std::size_t>(block.width) * static_cast<std::size_t>(block.height));
  for (int y = 0; y < block.height; ++y) {
    const unsigned char* row = block.pixels + static_cast<std::ptrdiff_t>(y) * block.pitch;
    for (int x = 0; x < block.width; ++x) {
      const unsigned char* px = row + static_cast<std::ptrdiff_t>(x) * block.pixel_size;
      out.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(block.width) + static_cast<std::size_t>(x)] =
          (static_cast<std::uint32_t>(px[block.offset[3]]) << 24) |
          (static_cast<std::uint32_t>(px[block.offset[0]]) << 16) |
          (static_cast<std::uint32_t>(px[block.offset[1]]) << 8) | static_cast<std::uint32_t>(px[block.offset[2]]);
    }
  }
  return out;
}

void Interp::put_photo_pixels(const std::string& image, const PhotoPixels& pixels) {
  std::vector<unsigned char> bytes(pixels.argb.size() * 4);
  for (std::size_t i = 0; i < pixels.argb.size(); ++i) {
    const std::uint32_t p = pixels.argb[i];
    bytes[i * 4] = static_cast<unsigned char>(p >> 16);
    bytes[i * 4 + 1] = static_cast<unsigned char>(p >> 8);
    bytes[i * 4 + 2] = static_cast<unsigned char>(p);
    bytes[i * 4 + 3] = static_cast<unsigned char>(p >> 24);
  }
  put_photo_rgba(image, pixels.width, pixels.height, bytes);
}

PhotoBlockView Interp::photo_block(const std::string& image) const {
  Tk_PhotoHandle photo = Tk_FindPhoto(state_->interp, image.c_str());
  if (photo == nullptr) throw TclError("image \"" + image + "\" is no photo");
  Tk_PhotoImageBlock block{};
  Tk_PhotoGetImage(photo, &block);
  PhotoBlockView view;
  view.pixels = block.pixelPtr;
  view.width = block.width;
  view.height = block.height;
  view.pitch = block.pitch;
  view.pixel_size = block.pixelSize;
  for (int i = 0; i < 4; ++i) view.offset[i] = block.offset[i];
  return view;
}

void Interp::put_photo_rgba(const std::string& image, int width, int height, const std::vector<unsigned char>& rgba) {
  Tk_PhotoHandle photo = Tk_FindPhoto(state_->interp, image.c_str());
  if (photo == nullptr) throw TclError("image \"" + image + "\" is no photo");
  if (width < 0 || height < 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    throw TclError("pixel data does not match " + std::to_string(width) + "x" + std::to_string(height));
  }
  Tk_PhotoImageBlock block{};
  block.pixelPtr = const_cast<unsigned char*>(rgba.data());
  block.width = width;
  block.height = height;
  block.pitch = width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  if (Tk_PhotoSetSize(state_->interp, photo, width, height) != TCL_OK ||
      Tk_PhotoPutBlock(state_->interp, photo, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    throw TclError(result_text(state_->interp));
  }
}

}  // namespace flyvane_v2::tk
