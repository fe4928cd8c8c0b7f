/*
 * Turns a successful finish dispatch into one stored result per finish event, and opens that
 * result's report page in the browser. An observer carries its own copy of the context to the
 * lane, where the capture looks the event up, builds a result only if none is stored, and puts it
 * in the store. Consuming then moves the shared result from READY to SCHEDULED and on to SUCCEEDED
 * or FAILED. The store's one lock covers both the entries and these state changes, which is how
 * racing captures and repeated consumes settle on a single object.
 */
#include "flyvane_v2/core/flight/terminal_success.hpp"

#include <array>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/value_text.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"

namespace flyvane_v2::core {

using core::first_non_empty_text;

namespace {

using core::TerminalBrowserState;

// Any of these in the response's status makes the result "accepted_existing" instead of
// "accepted". They are compared with lower-cased text, so entries must be lower case.
constexpr std::array<std::string_view, 3> kExistingAcceptanceStatuses{"already_completed", "accepted_existing",
                                                                      "duplicate"};
// Only these outcomes let the report page open; a stored result with another outcome stays
// available to look-ups and diagnostics.
constexpr std::array<std::string_view, 3> kReportableOutcomes{"aborted", "completed", "crashed"};
// Without a canonical outcome these become "aborted", and the word itself is kept as the legacy
// outcome, which later stops the report page from opening.
constexpr std::array<std::string_view, 2> kLegacyAbortedOutcomes{"ground_only", "rejected_takeoff"};

// The match is exact and case-sensitive, so a caller holding backend text lowers it first.
template <std::size_t N>
bool success_one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  for (const std::string_view item : set) {
    if (item == value) return true;
  }
  return false;
}

// A value without text gives "", which is in none of the sets above.
std::string success_lower_text(const Json& value) { return text::to_lower(core::value_text(value).value_or("")); }

// Keeps a missing value as JSON null, so the builder can tell it from an empty text.
Json success_text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

}  // namespace

// The new object is made before the lock is taken, and is simply dropped when its event already
// has one. The id is stored as the result carries it, while look-ups trim theirs, so it has to
// arrive trimmed to be found again.
TerminalSuccessHandle TerminalSuccessStore::store(core::TerminalSuccessResult result) {
  auto fresh = std::make_shared<core::TerminalSuccessResult>(std::move(result));
  const std::lock_guard guard(lock_);
  for (const auto& [event_id, stored] : entries_) {
    if (event_id == fresh->terminal_event_id) return stored;
  }
  // The vector and the caller share one object, so a browser state set through either handle shows
  // in both.
  entries_.emplace_back(fresh->terminal_event_id, fresh);
  return fresh;
}

TerminalSuccessHandle TerminalSuccessStore::for_event(const Json& event_id) {
  return for_event_text(core::value_text(event_id).value_or(""));
}

TerminalSuccessHandle TerminalSuccessStore::for_event_text(std::string_view event_id) {
  const std::string key = text::strip(event_id);
  // The check comes after trimming, so " - " is refused just like "-", and neither needs the lock.
  if (key.empty() || key == "-") return nullptr;
  const std::lock_guard guard(lock_);
  for (const auto& [stored_id, stored] : entries_) {
    if (stored_id == key) return stored;
  }
  return nullptr;
}

// The lock is held while the snapshots are written, since a consume on another thread may be
// changing a browser state.
Json TerminalSuccessStore::diagnostic_snapshots() {
  Json out = Json::array();
  const std::lock_guard guard(lock_);
  // With 11 entries this starts at index 3 and lists 3 to 10. The comparison comes first because
  // the unsigned subtraction would wrap round with fewer than eight.
  const std::size_t first = entries_.size() > DIAGNOSTIC_SNAPSHOT_LIMIT ? entries_.size() - DIAGNOSTIC_SNAPSHOT_LIMIT : 0;
  for (std::size_t i = first; i < entries_.size(); ++i) out.push_back(entries_[i].second->diagnostic_snapshot());
  return out;
}

std::shared_ptr<TerminalSuccessStore> make_terminal_success_store() { return std::make_shared<TerminalSuccessStore>(); }

// A "finish_mapping" that is not an object is read as an empty one. The "" returned when no id is
// found matches no stored event.
std::string terminal_context_event_id(const Json& context) {
  const Json& finish = member_or_null(context, "finish_mapping");
  const Json& finish_mapping = finish.is_object() ? finish : json_empty_object();
  return first_non_empty_text(member_or_null(context, "finish_event_id"), member_or_null(finish_mapping, "event_id"))
      .value_or("");
}

// Where several sources can supply a value, the backend's response is asked first, then the
// context, then the finish mapping; the first non-empty text wins.
std::optional<core::TerminalSuccessResult> terminal_success_from_dispatch(
    const integrations::BackendDispatchResult& result, const Json& context, std::string_view settings_server_url,
    const iso_time::WallClock& clock) {
  if (!dispatch_ok(result)) return std::nullopt;
  const Json& finish_entry = member_or_null(context, "finish_mapping");
  const Json& finish = finish_entry.is_object() ? finish_entry : json_empty_object();
  const Json response = backend_response_mapping(result);

  const std::string response_status = success_lower_text(member_or_null(response, "status"));
  const std::string result_status = dispatch_status_value(&result, "");
  // Either source is enough: a response status of "Duplicate" is lowered and matches, and a
  // dispatch status of "duplicate" counts whatever the response says.
  const bool existing = success_one_of(kExistingAcceptanceStatuses, response_status) || result_status == "duplicate";

  // The backend's canonical outcome is final, even when it is null or unknown.
  const bool canonical = response.contains("canonical_flight_outcome");
  // Without the canonical key, a response holding only "outcome": "Crashed" gives "crashed", and
  // "completed" is assumed when all three sources are empty.
  std::string outcome =
      canonical ? success_lower_text(response["canonical_flight_outcome"])
                : text::to_lower(first_non_empty_text(member_or_null(response, "flight_outcome"),
                                                      member_or_null(response, "outcome"),
                                                      member_or_null(finish, "flight_outcome"))
                                     .value_or("completed"));
  std::optional<std::string> legacy;
  // For example "ground_only" leaves outcome "aborted" and legacy "ground_only". A canonical
  // outcome is never rewritten, so it leaves legacy unset.
  if (!canonical && success_one_of(kLegacyAbortedOutcomes, outcome)) {
    legacy = outcome;
    outcome = "aborted";
  }

  // The context's address wins over the settings' one, because it belongs to the finish that was
  // sent.
  std::string server_url = core::value_text(member_or_null(context, "server_url")).value_or("");
  if (server_url.empty()) server_url = text::strip(settings_server_url);

  // Designated initialisers must follow the order in which the struct declares its fields, so a
  // new field goes in at its declared place.
  core::TerminalSuccessInputs inputs{
      .session_id = success_text_or_null(first_non_empty_text(
          member_or_null(response, "session_id"), member_or_null(context, "active_session_id"),
          member_or_null(finish, "session_id"))),
      .client_flight_id = success_text_or_null(
          first_non_empty_text(member_or_null(context, "active_flight_id"), member_or_null(finish, "flight_id"))),
      .backend_flight_id = member_or_null(response, "flight_id"),
      .authoritative_outcome = Json(outcome),
      .acceptance_status = Json(existing ? "accepted_existing" : "accepted"),
      .terminal_event_id = Json(terminal_context_event_id(context)),
      .server_url = server_url,
      .report_url = core::value_text(member_or_null(response, "report_url")),
      .accepted_at_utc =
          first_non_empty_text(member_or_null(response, "accepted_at_utc"), member_or_null(response, "accepted_at")),
      .legacy_session_outcome = legacy,
      .clock = clock,
  };
  return core::build_terminal_success_result(inputs);
}

// The look-up comes before any test of the dispatch, so a null or failed result still returns what
// an earlier capture stored for the event.
TerminalSuccessHandle capture_terminal_success_result(TerminalSuccessStore& store,
                                                      const integrations::BackendDispatchResult* result,
                                                      const Json& context, std::string_view settings_server_url,
                                                      const iso_time::WallClock& clock) {
  const Json& mapping = context.is_object() ? context : json_empty_object();
  if (TerminalSuccessHandle stored = store.for_event_text(terminal_context_event_id(mapping))) return stored;
  if (result == nullptr) return nullptr;
  std::optional<core::TerminalSuccessResult> built =
      terminal_success_from_dispatch(*result, mapping, settings_server_url, clock);
  if (!built) return nullptr;
  // A capture racing this one for the same event may have stored first: the store keeps it.
  return store.store(std::move(*built));
}

// The store lives in the closure and is shared by copies of the function, so a second call with
// the same event id answers the first call's outcome, even if its response differs.
BareTerminalCapture bare_terminal_success_capture() {
  return [store = make_terminal_success_store()](const Json& response, const Json& context) {
    integrations::BackendDispatchResult result;
    result.status = integrations::BackendDispatchStatus::ACCEPTED;
    result.transport_response = response;
    const TerminalSuccessHandle captured = capture_terminal_success_result(*store, &result, context, "");
    return captured ? std::optional<std::string>(captured->authoritative_outcome) : std::nullopt;
  };
}

namespace {

// The observer over its own copy of the context, taken by the caller.
TerminalResultObserver observer_over(
    Json copy, std::function<void(const integrations::BackendDispatchResult* result, const Json& context)> capture) {
  // An error ends it before the answer is read. Otherwise a missing answer and an answer of none
  // both reach the capture as a null result, which can still find a stored one.
  return [copy = std::move(copy), capture = std::move(capture)](
             const std::optional<std::optional<integrations::BackendDispatchResult>>& answer,
             const std::optional<core::TransportError>& error, const core::TransportOperation&) {
    if (error || !capture) return;
    capture(answer && *answer ? &**answer : nullptr, copy);
  };
}

}  // namespace

TerminalResultObserver make_terminal_result_observer(
    const Json* context,
    std::function<void(const integrations::BackendDispatchResult* result, const Json& context)> capture) {
  return observer_over(context != nullptr && context->is_object() ? *context : Json::object(), std::move(capture));
}

bool consume_terminal_success_result(TerminalSuccessStore& store, const TerminalSuccessHandle& result,
                                     TerminalReportWindow& window) {
  // These refusals come before any state change, so a result turned away here keeps its browser
  // state.
  if (!result || window.root_destroyed()) return false;
  if (!success_one_of(kReportableOutcomes, result->authoritative_outcome)) return false;
  if (result->legacy_session_outcome && !result->legacy_session_outcome->empty()) return false;

  const std::string ids = " event_id=" + result->terminal_event_id + " flight_id=" + result->backend_flight_id;
  // Testing for READY and setting SCHEDULED happen in one locked step, so of two consumes only one
  // goes on to open the page. The lock is not recursive: the log call made inside must not come
  // back to the store.
  const bool ready = store.locked([&] {
    if (result->browser_state != TerminalBrowserState::READY) {
      result->set_browser_state(TerminalBrowserState::SUPPRESSED_DUPLICATE);
      // Written under the lock so a second consume cannot slip between state and line.
      window.append_log("Post-flight browser | suppressed_duplicate" + ids);
      return false;
    }
    result->set_browser_state(TerminalBrowserState::SCHEDULED);
    return true;
  });
  if (!ready) return false;

  window.append_log("Post-flight browser | scheduled" + ids + " outcome=" + result->authoritative_outcome +
                    " acceptance=" + result->acceptance_status);
  // The browser is opened with the lock released, so a slow launch does not hold up captures on
  // other threads.
  const bool opened = window.open_external_url(result->report_url, POSTFLIGHT_REPORT_LINK_LABEL);
  // A failed opening ends in FAILED and not READY, so a later consume is treated as a duplicate
  // and does not retry.
  store.locked([&] {
    result->set_browser_state(opened ? TerminalBrowserState::SUCCEEDED : TerminalBrowserState::FAILED);
  });
  window.append_log(std::string("Post-flight browser | ") + (opened ? "succeeded" : "failed") + ids);
  return opened;
}

namespace {

// The results' window: the port's operations.
class PortReportWindow final : public TerminalReportWindow {
 public:
  explicit PortReportWindow(const TerminalSuccessPort& port) : port_(port) {}
  // Calling an empty std::function would throw, so each operation tests its part first; without
  // this one the window counts as present.
  bool root_destroyed() override { return port_.window_gone && port_.window_gone(); }
  void append_log(const std::string& line) override {
    if (port_.log) port_.log(line);
  }
  bool open_external_url(std::string_view url, std::string_view label) override {
    // With no opener this answers false, and the consume records FAILED.
    return port_.open_address && port_.open_address(url, label);
  }

 private:
  // Held by reference, so the port must outlive this object.
  const TerminalSuccessPort& port_;
};

}  // namespace

TerminalSuccessResults::TerminalSuccessResults(TerminalSuccessPort port, iso_time::WallClock clock)
    : port_(std::move(port)), clock_(clock ? std::move(clock) : iso_time::WallClock(iso_time::now_utc)) {}

// The observer holds the store and the clock by value and not this object, so it can still run
// after the object is gone.
TerminalResultObserver TerminalSuccessResults::_terminal_result_observer(const Json* context) {
  Json copy = context != nullptr && context->is_object() ? *context : Json::object();
  // The lane never reads the settings: their address is taken now, on the Tk thread.
  if (!core::value_text(member_or_null(copy, "server_url"))) {
    // Written into the copy, so the capture on the lane finds the address there and is handed ""
    // for the settings' one.
    copy["server_url"] = port_.settings_server_url ? port_.settings_server_url() : std::string();
  }
  // The observer keeps this copy (the finish's whole context), not a second one.
  return observer_over(
      std::move(copy), [store = store_, clock = clock_](const integrations::BackendDispatchResult* result,
                                                        const Json& captured) {
        (void)capture_terminal_success_result(*store, result, captured, "", clock);
      });
}

TerminalSuccessHandle TerminalSuccessResults::_store_terminal_success_result(core::TerminalSuccessResult result) {
  return store_->store(std::move(result));
}

TerminalSuccessHandle TerminalSuccessResults::_terminal_success_result_for_event(const Json& event_id) {
  return store_->for_event(event_id);
}

Json TerminalSuccessResults::_terminal_success_diagnostic_snapshots() { return store_->diagnostic_snapshots(); }

TerminalSuccessHandle TerminalSuccessResults::_capture_terminal_success_result(
    const integrations::BackendDispatchResult* result, const Json& context) {
  // The settings are asked only when the context has no address, which is what lets a context
  // carrying one be captured off the Tk thread.
  const bool has_address = core::value_text(member_or_null(context, "server_url")).has_value();
  const std::string settings_address =
      has_address || !port_.settings_server_url ? std::string() : port_.settings_server_url();
  return capture_terminal_success_result(*store_, result, context, settings_address, clock_);
}

// The window adapter lives on the stack for this call only, within the life of the port it refers
// to.
bool TerminalSuccessResults::_consume_terminal_success_result(const TerminalSuccessHandle& result) {
  PortReportWindow window(port_);
  return consume_terminal_success_result(*store_, result, window);
}

}  // namespace flyvane_v2::core
