// The flight core's terminal success results: one record per finish event of the backend's
// acceptance, captured from a finished dispatch on whichever thread completed it, kept
// for the window's life (the first stored result of an event wins) and consumed on the
// Tk thread, which opens the flight's report page at most once per event.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/debrief/postflight_debrief.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"

namespace flyvane_v2::integrations {
struct BackendDispatchResult;
}

namespace flyvane_v2::core {

using TerminalSuccessHandle = std::shared_ptr<core::TerminalSuccessResult>;

// The store: results by terminal event id in insertion order, under one plain lock that
// also guards every change of a stored result's browser state. Every look-up of an event
// hands back the one stored object, so a browser state set through it is seen by all.
class TerminalSuccessStore {
 public:
  static constexpr std::size_t DIAGNOSTIC_SNAPSHOT_LIMIT = 8;

  // The result already stored under `result`'s event id, else `result`, now stored.
  TerminalSuccessHandle store(core::TerminalSuccessResult result);
  // The stored result for the event id's trimmed text; none for "", "-" or an unknown id.
  [[nodiscard]] TerminalSuccessHandle for_event(const Json& event_id);
  [[nodiscard]] TerminalSuccessHandle for_event_text(std::string_view event_id);
  // The diagnostic snapshots of the last eight results, in storage order (a list).
  [[nodiscard]] Json diagnostic_snapshots();
  // Runs `fn` under the store's lock; `fn` must not reach the store again.
  template <class Fn>
  decltype(auto) locked(Fn&& fn) {
    const std::lock_guard guard(lock_);
    return std::forward<Fn>(fn)();
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, TerminalSuccessHandle>> entries_;
};

[[nodiscard]] std::shared_ptr<TerminalSuccessStore> make_terminal_success_store();

// The finish event id of a terminal operation context: its "finish_event_id", else the
// "event_id" of its "finish_mapping", trimmed ("" when neither is there).
[[nodiscard]] std::string terminal_context_event_id(const Json& context);

// The result the backend's acceptance describes, before it is stored: none for a dispatch
// that was no success, an unknown or unusable outcome, a missing flight id or report
// address (the builder's refusals). `settings_server_url` stands in for a context without
// "server_url".
[[nodiscard]] std::optional<core::TerminalSuccessResult> terminal_success_from_dispatch(
    const integrations::BackendDispatchResult& result, const Json& context, std::string_view settings_server_url,
    const iso_time::WallClock& clock = iso_time::now_utc);

// Capture in full: a result already stored for the context's event wins whatever
// `result` says; otherwise the built result is stored and the stored one returned.
TerminalSuccessHandle capture_terminal_success_result(TerminalSuccessStore& store,
                                                      const integrations::BackendDispatchResult* result,
                                                      const Json& context, std::string_view settings_server_url,
                                                      const iso_time::WallClock& clock = iso_time::now_utc);

// The capture of a bare controller (no window, no settings, a store of its own), as the
// start-up sequence's terminal acknowledgement check drives it: each call captures one
// accepted dispatch whose backend response is `response` for the finish `context`, and
// answers the captured result's authoritative outcome (nullopt: no terminal result).
using BareTerminalCapture = std::function<std::optional<std::string>(const Json& response, const Json& context)>;
[[nodiscard]] BareTerminalCapture bare_terminal_success_capture();

// What a finish lane's result observer is: (the send's answer, error, operation), as the
// runtime calls it; the answer is none when the send had nothing to send.
using TerminalResultObserver = core::TransportCallbackOf<std::optional<integrations::BackendDispatchResult>>;

// An observer that captures into `capture` from its own deep copy of `context` (null: an
// empty mapping), taken now. A failure captures nothing; an answer of none captures with
// no dispatch result.
[[nodiscard]] TerminalResultObserver make_terminal_result_observer(
    const Json* context,
    std::function<void(const integrations::BackendDispatchResult* result, const Json& context)> capture);

// What consuming a result reaches of the window, on the Tk thread.
class TerminalReportWindow {
 public:
  virtual ~TerminalReportWindow() = default;
  [[nodiscard]] virtual bool root_destroyed() = 0;
  virtual void append_log(const std::string& line) = 0;
  // _open_external_url: true when the system browser took the address.
  virtual bool open_external_url(std::string_view url, std::string_view label) = 0;
};

inline constexpr std::string_view POSTFLIGHT_REPORT_LINK_LABEL = "Post-flight report";

// Opens the report page of a reportable, READY result once; true when the browser took it.
// A result that is not READY any more is marked SUPPRESSED_DUPLICATE and not opened.
bool consume_terminal_success_result(TerminalSuccessStore& store, const TerminalSuccessHandle& result,
                                     TerminalReportWindow& window);

// What the results reach beyond the core, on the Tk thread: whether the window is gone, its
// log, the system browser, and the settings' server address for a context without one.
// Copied in; a part left empty does nothing.
struct TerminalSuccessPort {
  std::function<bool()> window_gone{};
  std::function<void(const std::string& line)> log{};
  // true when the system browser took the address.
  std::function<bool(std::string_view url, std::string_view label)> open_address{};
  std::function<std::string()> settings_server_url{};
};

// The flight's terminal success results: one store for the window's life, the lane's
// observer that captures into it, and the report page opened from it.
class TerminalSuccessResults {
 public:
  // `clock` stamps the captured results (the system clock without one).
  TerminalSuccessResults(TerminalSuccessPort port, iso_time::WallClock clock);

  [[nodiscard]] TerminalSuccessStore& store() { return *store_; }
  // For submit_finish's result_observer, made on the Tk thread: it captures on the lane
  // from its own copy of `context` (null: empty), in which a missing "server_url" is the
  // settings' of now, the send's answer; a failure captures nothing.
  [[nodiscard]] TerminalResultObserver _terminal_result_observer(const Json* context);
  TerminalSuccessHandle _store_terminal_success_result(core::TerminalSuccessResult result);
  [[nodiscard]] TerminalSuccessHandle _terminal_success_result_for_event(const Json& event_id);
  [[nodiscard]] Json _terminal_success_diagnostic_snapshots();
  // Any thread. The stored result of the context's event when there is one (whatever
  // `result` says), else the one `result` describes, stored; none when it describes none.
  // Off the Tk thread the context must carry "server_url": the settings are read only on it.
  TerminalSuccessHandle _capture_terminal_success_result(const integrations::BackendDispatchResult* result,
                                                         const Json& context);
  // Tk thread: opens the report page of a READY, reportable result once; true when the
  // system browser took it.
  bool _consume_terminal_success_result(const TerminalSuccessHandle& result);

 private:
  TerminalSuccessPort port_;
  iso_time::WallClock clock_;
  // Shared with the observers, which a lane may run after the window is gone.
  std::shared_ptr<TerminalSuccessStore> store_ = make_terminal_success_store();
};

}  // namespace flyvane_v2::core
