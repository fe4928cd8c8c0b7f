/*
 * Keeps the state of one aircraft profile on its way from a detected name to a listener that runs
 * with it. Detection reports set the wanted (effective) name, reload marks count the attempts, and
 * listener reports bring the running names, the error text and the packet count. Names are folded
 * before they are stored, so plain string comparison decides whether they agree. A usual run is
 * note_detection, mark_reload_pending, mark_reload_started, then observe_listener until enough
 * packets have come since the reload.
 */
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"

#include <algorithm>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core {

namespace {

constexpr std::size_t kReloadReasonLimit = 160;
constexpr std::size_t kErrorLimit = 240;
constexpr std::string_view kReloadLimitReached = "xplane_profile_reload_limit_reached";

}  // namespace

std::string xplane_application_profile(std::optional<std::string_view> value) {
  const std::string_view raw = value.has_value() && !value->empty() ? *value : std::string_view("default");
  // Printable ASCII without capitals, blanks or '-' folds to itself, as the names the
  // window and the listener give at every poll do.
  const auto kept = [](char c) { return c > ' ' && c < 0x7f && (c < 'A' || c > 'Z') && c != '-'; };
  if (std::all_of(raw.begin(), raw.end(), kept)) return std::string(raw);
  // Stripping comes before the replacements, or outer blanks would turn into underscores: " FF-777
  // V2 " becomes "ff-777 v2", then "ff_777_v2". A name of blanks alone is stripped to nothing and
  // ends as "default".
  std::string name = text::casefold(text::strip(raw));
  std::replace(name.begin(), name.end(), '-', '_');
  std::replace(name.begin(), name.end(), ' ', '_');
  return name.empty() ? std::string("default") : name;
}

std::optional<std::string> xplane_application_optional_profile(std::optional<std::string_view> value) {
  // The blank test comes first because xplane_application_profile would turn a blank name into
  // "default", and an undetected profile must stay unset.
  const std::string trimmed = text::strip(value.value_or(std::string_view()));
  if (trimmed.empty()) return std::nullopt;
  return xplane_application_profile(trimmed);
}

Json XPlaneProfileApplicationState::to_dict() const {
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  obj.append_new("state", to_json_value(state));
  obj.append_new("consistency", to_json_value(consistency));
  obj.append_new("detected_profile", to_json_value(detected_profile));
  obj.append_new("effective_profile", Json(effective_profile));
  obj.append_new("listener_profile", Json(listener_profile));
  obj.append_new("applied_overlay_profile", Json(applied_overlay_profile));
  obj.append_new("generation", Json(generation));
  obj.append_new("reload_reason", to_json_value(reload_reason));
  obj.append_new("reload_timestamp_utc", to_json_value(reload_timestamp_utc));
  obj.append_new("reload_count", Json(reload_count));
  obj.append_new("last_error", to_json_value(last_error));
  obj.append_new("session_locked", Json(session_locked));
  obj.append_new("stable_packet_count", Json(stable_packet_count));
  obj.append_new("schema", Json(std::string(XPLANE_PROFILE_APPLICATION_SCHEMA)));
  return out;
}

// One folded name fills effective_, listener_ and applied_, so the tracker starts in agreement,
// and the first unlocked detection of that name moves it from unresolved to active. Copying from
// effective_ works because the header declares it before the other two.
XPlaneProfileApplicationTracker::XPlaneProfileApplicationTracker(std::string_view initial_profile,
                                                                 iso_time::WallClock wall_clock)
    : wall_clock_(wall_clock ? std::move(wall_clock) : iso_time::WallClock(&iso_time::now_utc)),
      effective_(xplane_application_profile(initial_profile)),
      listener_(effective_),
      applied_(effective_) {}

// Every confirmed application starts the reload limit afresh, so a run with several
// aircraft changes can still apply each new profile.
void XPlaneProfileApplicationTracker::set_state_(ProfileApplicationState state) noexcept {
  state_ = state;
  if (state == ProfileApplicationState::active) reloads_since_active_ = 0;
}

XPlaneProfileApplicationState XPlaneProfileApplicationTracker::observe_detection(
    std::optional<std::string_view> detected_profile, std::optional<std::string_view> effective_profile,
    bool session_locked) {
  note_detection(detected_profile, effective_profile, session_locked);
  return state();
}

// Picks the state in a fixed order: the session lock, then a wanted profile that differs from the
// applied one, then agreement. Agreement lifts unresolved and detection_pending to active;
// reload_pending and failed stay, since a matching name alone does not show that the listener
// works.
void XPlaneProfileApplicationTracker::note_detection(std::optional<std::string_view> detected_profile,
                                                     std::optional<std::string_view> effective_profile,
                                                     bool session_locked) {
  // The window reports the same names several times a packet: they are folded only when new.
  if (!given_ || given_detected_ != detected_profile || given_effective_ != effective_profile) {
    // given_ covers the first call: two unset names equal the still unset given_ names, and
    // without the flag effective_ would keep the initial profile instead of becoming "default".
    detected_ = xplane_application_optional_profile(detected_profile);
    effective_ = xplane_application_profile(effective_profile);
    given_detected_ = detected_profile;
    given_effective_ = effective_profile;
    given_ = true;
  }
  session_locked_ = session_locked;
  if (session_locked_) {
    set_state_(ProfileApplicationState::locked);
  } else if (effective_ != applied_) {
    set_state_(ProfileApplicationState::detection_pending);
  } else if (state_ == ProfileApplicationState::detection_pending || state_ == ProfileApplicationState::unresolved) {
    set_state_(ProfileApplicationState::active);
  }
}

// Asks for a reload without counting it; the count grows in mark_reload_started. After three
// starts without a confirmed application the request ends in failed with the limit text, and the
// reason and timestamp of the last accepted request remain.
XPlaneProfileApplicationState XPlaneProfileApplicationTracker::mark_reload_pending(std::optional<std::string_view> reason) {
  if (session_locked_) {
    set_state_(ProfileApplicationState::locked);
  } else if (reloads_since_active_ >= MAX_RELOADS) {
    set_state_(ProfileApplicationState::failed);
    last_error_ = std::string(kReloadLimitReached);
  } else {
    set_state_(ProfileApplicationState::reload_pending);
    const std::string_view text = reason.has_value() && !reason->empty() ? *reason : "effective_profile_changed";
    reload_reason_ = text::truncate_code_points(text, kReloadReasonLimit);
    reload_timestamp_ = iso_time::isoformat_utc(wall_clock_());
    last_error_.reset();
  }
  return state();
}

XPlaneProfileApplicationState XPlaneProfileApplicationTracker::mark_reload_started(std::string_view listener_profile,
                                                                                   std::string_view applied_overlay_profile,
                                                                                   std::int64_t generation,
                                                                                   std::int64_t packet_count) {
  ++reload_count_;
  ++reloads_since_active_;
  listener_ = xplane_application_profile(listener_profile);
  applied_ = xplane_application_profile(applied_overlay_profile);
  // Each start gets a higher number even if the caller's lags behind: holding 4, a given 3 yields
  // 5 and a given 9 yields 9.
  generation_ = std::max(generation_ + 1, generation);
  // Packets counted up to this start belong to the time before it, so observe_listener subtracts
  // them.
  reload_packet_base_ = std::max<std::int64_t>(0, packet_count);
  stable_packets_ = 0;
  set_state_(ProfileApplicationState::reload_pending);
  last_error_.reset();
  return state();
}

// Confirms a reload once the names agree and enough packets have come. With a base of 100, a count
// of 101 gives 1 stable packet and leaves the state as it is, while 102 gives 2 and sets active; a
// count that restarts below the base gives 0.
XPlaneProfileApplicationState XPlaneProfileApplicationTracker::observe_listener(
    bool running, std::string_view listener_profile, std::string_view applied_overlay_profile, std::int64_t generation,
    std::int64_t packet_count, std::optional<std::string_view> last_error) {
  listener_ = xplane_application_profile(listener_profile);
  applied_ = xplane_application_profile(applied_overlay_profile);
  generation_ = std::max(generation_, generation);
  const std::string error = text::truncate_code_points(text::strip(last_error.value_or("")), kErrorLimit);
  if (error.empty()) {
    last_error_.reset();
  } else {
    last_error_ = error;
  }
  stable_packets_ = std::max<std::int64_t>(0, packet_count - reload_packet_base_);
  if (session_locked_) {
    set_state_(ProfileApplicationState::locked);
  } else if (last_error_.has_value()) {
    set_state_(ProfileApplicationState::failed);
  } else if (!running || effective_ != applied_ || listener_ != applied_) {
    set_state_(ProfileApplicationState::reload_pending);
  } else if (stable_packets_ >= REQUIRED_STABLE_PACKETS) {
    set_state_(ProfileApplicationState::active);
  }
  return state();
}

XPlaneProfileApplicationState XPlaneProfileApplicationTracker::lock() {
  session_locked_ = true;
  set_state_(ProfileApplicationState::locked);
  return state();
}

// Compares the wanted and applied names alone; agreement returns to active at once, without
// waiting for new packets, and so also clears the count behind the reload limit.
XPlaneProfileApplicationState XPlaneProfileApplicationTracker::unlock() {
  session_locked_ = false;
  set_state_(effective_ == applied_ ? ProfileApplicationState::active : ProfileApplicationState::detection_pending);
  return state();
}

XPlaneProfileApplicationState XPlaneProfileApplicationTracker::fail_text_(std::string_view text) {
  last_error_ = text::truncate_code_points(text, kErrorLimit);
  set_state_(ProfileApplicationState::failed);
  return state();
}

XPlaneProfileApplicationState XPlaneProfileApplicationTracker::fail(std::optional<std::string_view> error) {
  return fail_text_(error.has_value() && !error->empty() ? *error : "xplane_profile_application_failed");
}

XPlaneProfileApplicationState XPlaneProfileApplicationTracker::fail(const Error& error) {
  return fail_text_(error.message);
}

bool XPlaneProfileApplicationTracker::can_reload() const noexcept {
  return !session_locked_ && reloads_since_active_ < MAX_RELOADS;
}

XPlaneProfileApplicationState XPlaneProfileApplicationTracker::state() const {
  ProfileApplicationConsistency consistency = ProfileApplicationConsistency::mismatch;
  // fail(const Error&) can store an empty message, which the text test passes over, so the failed
  // state is tested as well.
  if ((last_error_.has_value() && !last_error_->empty()) || state_ == ProfileApplicationState::failed) {
    consistency = ProfileApplicationConsistency::failed;
  } else if (effective_ == listener_ && listener_ == applied_) {
    // Matching names alone are not yet consistent: during reload_pending they read as applying
    // until packets confirm them.
    consistency = state_ == ProfileApplicationState::active || state_ == ProfileApplicationState::locked
                      ? ProfileApplicationConsistency::consistent
                      : ProfileApplicationConsistency::applying;
  } else if (state_ == ProfileApplicationState::detection_pending ||
             state_ == ProfileApplicationState::reload_pending) {
    consistency = ProfileApplicationConsistency::applying;
  }
  // The values follow the member order of the struct; several neighbours share a type, so a swap
  // would compile and report the wrong names.
  return XPlaneProfileApplicationState{state_,        consistency,      detected_,       effective_,
                                       listener_,     applied_,         generation_,     reload_reason_,
                                       reload_timestamp_, reload_count_, last_error_,    session_locked_,
                                       stable_packets_};
}

Json XPlaneProfileApplicationTracker::summary() const { return state().to_dict(); }

}  // namespace flyvane_v2::core
