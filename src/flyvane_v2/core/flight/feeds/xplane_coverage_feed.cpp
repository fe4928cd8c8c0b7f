/*
 * Gathers what is known about one X-Plane packet into a single XPlaneCoverageInputs and offers it
 * to the coverage trackers in turn, each call run under the guard. XPlaneSensorCoverageSet builds
 * the trackers and their feeds once, then passes its feeding order and its trace carry to
 * record_xplane_sensor_coverage for every packet. That function chooses between the typed
 * freshness map and plain JSON as the source, and the feeds translate the result into the
 * arguments their trackers take. The inputs mostly point at caller data or locals of that call, so
 * they are good only while it runs. Separately, the debug signal walk sends each signal's value
 * with a shared time label.
 */
#include "flyvane_v2/core/flight/feeds/xplane_coverage_feed.hpp"

#include <array>
#include <initializer_list>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/coverage/c750_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/listener_freshness.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_published.hpp"
#include "flyvane_v2/core/coverage/felis742_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/ff777_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/toliss_a339_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/toliss_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/zibo_sensor_coverage.hpp"
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

Json source_observed_epochs(const Json* payload) {
  Json out = Json::object();
  const core::ListenerFreshness freshness(payload, nullptr);
  freshness.for_each([&](std::string_view key, const core::FreshnessEntryView& /*entry*/) {
    // The test is on the optional, not on the number, so an epoch of 0.0 is stored while a missing
    // one adds no key.
    if (const std::optional<double> seconds = core::listener_observed_epoch(freshness, key)) out[key] = *seconds;
  });
  return out;
}

void record_xplane_sensor_coverage(ObservationalGuard& guard, const std::optional<AircraftProfileDecision>& decision,
                                   const Json* application_summary, std::span<XPlaneCoverageTracker* const> trackers,
                                   const Json* payload, const core::TelemetrySample* sample, const Json* diagnostics,
                                   const core::XPlanePublishedPayload* published,
                                   core::XPlaneTraceCarry* trace_carry) {
  // Leaving here, before any source is chosen, means a skipped packet neither writes the published
  // JSON nor gathers epochs.
  if (!decision || application_summary == nullptr) return;
  XPlaneCoverageInputs inputs;
  // These locals sit outside the branches because the inputs point to or capture them, and they
  // have to last until the tracker loop ends.
  Json epochs;
  std::optional<Json> trace;
  const Json* carried = nullptr;
  // Decided once per packet. If one tracker causes the JSON to be written through whole_payload,
  // the trackers after it still get the body and the typed map.
  if (published != nullptr && published->typed_field_freshness() != nullptr && !published->value_written()) {
    inputs.payload = &published->body();
    inputs.typed_freshness = published->typed_field_freshness();
    inputs.shared_typed_freshness = [published] { return published->shared_typed_field_freshness(); };
    inputs.whole_payload = [published]() -> const Json& { return published->json(); };
    // Worked out at the first request and reused by later trackers of the same packet. With a
    // carry, only the pointer to its answer is kept in carried; without one, the trace is computed
    // into the local optional. Both are captured by reference, so the function must not be called
    // after this packet.
    inputs.xplane_trace = [published, trace_carry, &trace, &carried]() -> const Json& {
      if (trace_carry != nullptr) {
        if (carried == nullptr) carried = &trace_carry->trace(*published);
        return *carried;
      }
      if (!trace) trace = core::trace_published_xplane_profile_detection(*published);
      return *trace;
    };
  } else {
    // A given payload wins. With a null payload, the published JSON is used if there is a
    // published packet, and the pointer stays null if there is neither.
    inputs.payload = payload != nullptr || published == nullptr ? payload : &published->json();
    epochs = source_observed_epochs(inputs.payload);
    inputs.source_observed_epochs = &epochs;
  }
  inputs.sample = sample;
  inputs.diagnostics = diagnostics;
  inputs.decision = &*decision;
  inputs.profile_application = application_summary;
  // Without a sample both generations stay absent, rather than becoming zero.
  if (sample != nullptr) {
    inputs.identity_generation = sample->aircraft_identity_generation;
    inputs.profile_generation = sample->profile_generation;
  }
  for (XPlaneCoverageTracker* tracker : trackers) {
    if (tracker == nullptr) continue;
    guard.run("X-Plane sensor coverage", [&] { tracker->record_packet(inputs); });
  }
}

// Copies the profile names and the callbacks but only the pointers to everything else. The copied
// callbacks still refer to the caller's locals, so a copy of the arguments does not extend their
// life.
core::CoveragePacketArguments coverage_packet_arguments(const XPlaneCoverageInputs& inputs) {
  core::CoveragePacketArguments arguments;
  arguments.payload = inputs.payload;
  arguments.sample = inputs.sample;
  arguments.diagnostics = inputs.diagnostics;
  if (inputs.decision != nullptr) {
    arguments.configured_profile = inputs.decision->configured_profile;
    arguments.detected_profile = inputs.decision->detected_profile;
    arguments.effective_profile = inputs.decision->effective_profile;
    arguments.session_profile_locked = inputs.decision->session_locked;
  }
  arguments.source_observed_epochs = inputs.source_observed_epochs;
  arguments.identity_generation = inputs.identity_generation;
  arguments.profile_generation = inputs.profile_generation;
  arguments.profile_application = inputs.profile_application;
  arguments.typed_freshness = inputs.typed_freshness;
  // Tells the reader to take epochs from the map. On that path record_xplane_sensor_coverage
  // leaves source_observed_epochs null, so the flag and the map pointer have to be set together.
  arguments.epochs_from_freshness = inputs.typed_freshness != nullptr;
  arguments.shared_typed_freshness = inputs.shared_typed_freshness;
  arguments.whole_payload = inputs.whole_payload;
  arguments.xplane_trace = inputs.xplane_trace;
  return arguments;
}

XPlaneCoverageMemberFeed::XPlaneCoverageMemberFeed(std::shared_ptr<core::SensorCoverageMember> member)
    : member_(std::move(member)) {}

void XPlaneCoverageMemberFeed::record_packet(const XPlaneCoverageInputs& inputs) {
  member_->feed_packet(coverage_packet_arguments(inputs));
}
void XPlaneCoverageMemberFeed::clear() { member_->clear(); }
Json XPlaneCoverageMemberFeed::summary() const { return member_->summary(); }
Json XPlaneCoverageMemberFeed::transitions() const { return member_->transitions(); }

void FelisTu154CoverageFeed::record_packet(const XPlaneCoverageInputs& inputs) {
  const core::CoveragePacketArguments arguments = coverage_packet_arguments(inputs);
  core::FelisTu154CoverageInputs tu154;
  // The tracker reads a packet of another profile no further, so its payload is left unwritten.
  tu154.payload = core::FelisTu154SensorCoverageTracker::books_profile(arguments.effective_profile)
                      ? core::whole_payload(arguments)
                      : arguments.payload;
  // This tracker has its own input type, filled field by field. The diagnostics, generations,
  // source epochs and trace callback are not handed on to it.
  tu154.sample = arguments.sample;
  tu154.effective_profile = arguments.effective_profile;
  tu154.configured_profile = arguments.configured_profile;
  tu154.detected_profile = arguments.detected_profile;
  tu154.session_profile_locked = arguments.session_profile_locked;
  tu154.profile_application = arguments.profile_application;
  tu154.observed_epoch = arguments.wall_epoch;
  (void)tracker_.record_packet(tu154);
}
// Resets the borrowed tracker itself, so its other holders see the reset too.
void FelisTu154CoverageFeed::clear() { tracker_.clear(); }
Json FelisTu154CoverageFeed::summary() const { return tracker_.summary(); }
Json FelisTu154CoverageFeed::transitions() const { return tracker_.transitions(); }

XPlaneSensorCoverageSet::XPlaneSensorCoverageSet(Detections detections, core::FelisTu154SensorCoverageTracker* tu154)
    : toliss_(std::make_shared<core::TolissSensorCoverageTracker>(std::move(detections.toliss))),
      toliss_a339_(std::make_shared<core::TolissA339SensorCoverageTracker>(std::move(detections.toliss_a339))),
      c750_(std::make_shared<core::C750SensorCoverageTracker>(std::move(detections.c750))),
      zibo_(std::make_shared<core::ZiboSensorCoverageTracker>(std::move(detections.zibo))),
      ff777_(std::make_shared<core::Ff777SensorCoverageTracker>(std::move(detections.ff777))),
      felis742_(std::make_shared<core::Felis742SensorCoverageTracker>(std::move(detections.felis742))),
      trace_carry_(std::make_unique<core::XPlaneTraceCarry>()) {
  // The list holds copies of the shared pointers, so moving from the loop variable leaves the
  // set's own members filled. Feed and member then share one tracker, which is how diagnostics()
  // sees what the feeds recorded.
  for (std::shared_ptr<core::SensorCoverageMember> member :
       std::initializer_list<std::shared_ptr<core::SensorCoverageMember>>{toliss_, toliss_a339_, c750_, zibo_, ff777_,
                                                                          felis742_}) {
    feeds_.push_back(std::make_unique<XPlaneCoverageMemberFeed>(std::move(member)));
  }
  if (tu154 != nullptr) feeds_.push_back(std::make_unique<FelisTu154CoverageFeed>(*tu154));
  // Filled after the last feed is added, since a feed added later would not be reached by
  // record(). The raw pointers stay valid because feeds_ owns the objects for the life of the set.
  for (const std::unique_ptr<XPlaneCoverageTracker>& feed : feeds_) order_.push_back(feed.get());
}

// Defined here because the header only forward declares XPlaneTraceCarry, and destroying a
// unique_ptr needs the complete type.
XPlaneSensorCoverageSet::~XPlaneSensorCoverageSet() = default;

void XPlaneSensorCoverageSet::record(ObservationalGuard& guard, const std::optional<AircraftProfileDecision>& decision,
                                     const Json* application_summary, const Json* payload,
                                     const core::TelemetrySample* sample, const Json* diagnostics,
                                     const core::XPlanePublishedPayload* published) {
  record_xplane_sensor_coverage(guard, decision, application_summary, order_, payload, sample, diagnostics, published,
                                trace_carry_.get());
}

Json XPlaneSensorCoverageSet::diagnostics() const {
  Json out = Json::object();
  const std::array<std::pair<std::string_view, const core::ProfileSensorCoverageTracker*>, 6> members{{
      {"toliss", toliss_.get()},
      {"toliss_a339", toliss_a339_.get()},
      {"c750", c750_.get()},
      {"zibo", zibo_.get()},
      {"ff777", ff777_.get()},
      {"felis742", felis742_.get()},
  }};
  for (const auto& [name, tracker] : members) {
    // The name becomes part of the key, so "c750" yields "c750_sensor_coverage" and
    // "c750_sensor_transitions". Renaming an entry changes the keys in the snapshot.
    out[std::string(name) + "_sensor_coverage"] = tracker->summary();
    out[std::string(name) + "_sensor_transitions"] = tracker->transitions();
  }
  return out;
}

std::string normalize_utc_label(const std::optional<std::string>& time_text) {
  if (!time_text || time_text->empty()) return "-";
  // Only the text is replaced and no time is converted: "10:15:00+00:00" becomes "10:15:00Z",
  // while "10:15:00+01:00" stays as it is.
  return text::replace_all(*time_text, "+00:00", "Z");
}

void track_xplane_debug_signal_changes(
    const std::optional<std::string>& last_packet_ts_utc, const core::TelemetrySample* sample,
    const std::function<std::string(std::string_view signal_key, const core::TelemetrySample* sample)>& normalized_value,
    const std::function<void(std::string_view signal_key, const std::string& value, const std::string& last_packet_utc)>&
        track_change) {
  const std::string label = normalize_utc_label(last_packet_ts_utc);
  // Calls track_change for every key whether or not the value differs, so comparing with the
  // previous value is left to the callback. A null sample is passed on as it is, and both
  // callbacks must be non-empty.
  for (std::string_view key : DEBUG_SIGNAL_KEYS) track_change(key, normalized_value(key, sample), label);
}

}  // namespace flyvane_v2::core
