// The one wrapper for background threads: keeps the full thread name (the kernel keeps
// only 15 bytes of it), sets the OS name, reports what escapes the body to one hook,
// joins with a time limit, and lets daemon threads never hold up the owner or the exit.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace flyvane_v2 {

inline constexpr std::size_t OS_THREAD_NAME_MAX_BYTES = 15;

// What escaped a thread's body: the exception's type (demangled) and its what() text.
struct ThreadFailure {
  std::string thread_name;
  std::string type_name;  // e.g. "std::runtime_error"; "unknown" for a non-class throw of no known type
  std::string message;
};

// Called on the failing thread itself; it must not throw (what it throws is dropped).
using ThreadFailureHook = std::function<void(const ThreadFailure&)>;
// Installs the hook for every named thread and returns the one it replaces; an empty
// hook puts back the default, which writes "Exception in thread <name>: <type>: <message>"
// to stderr.
ThreadFailureHook set_thread_failure_hook(ThreadFailureHook hook);

// The full name of the calling thread when a NamedThread runs it; nullopt elsewhere.
[[nodiscard]] std::optional<std::string> current_thread_name();
// Full names of the named threads whose bodies are running now, oldest first.
[[nodiscard]] std::vector<std::string> live_thread_names();
// The name the kernel gets: the first 15 bytes, cut back to a whole UTF-8 character.
[[nodiscard]] std::string os_thread_name(std::string_view full_name);

class NamedThread {
 public:
  using Body = std::function<void(std::stop_token)>;

  // Starts the thread at once (std::system_error when the system refuses one). A daemon
  // thread is detached by the destructor if it is still running; any other is asked to
  // stop and joined.
  NamedThread(std::string name, Body body, bool daemon = false);
  NamedThread(std::string name, std::function<void()> body, bool daemon = false);
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&&) = delete;
  ~NamedThread();

  [[nodiscard]] const std::string& name() const;
  [[nodiscard]] bool daemon() const noexcept { return daemon_; }
  // True until the body has returned (or thrown).
  [[nodiscard]] bool alive() const;
  void request_stop() noexcept;
  // Waits for the body to end, at most `timeout_sec` (negative and NaN count as 0; none
  // waits without limit). True once it has ended and the thread is joined; false on
  // time-out, and at once when called from the thread itself.
  bool join(std::optional<double> timeout_sec = std::nullopt);

 private:
  struct State;
  static void run_(const std::shared_ptr<State>& state, const Body& body, std::stop_token stop);
  std::shared_ptr<State> state_;
  std::jthread thread_;
  bool daemon_ = false;
};

}  // namespace flyvane_v2
