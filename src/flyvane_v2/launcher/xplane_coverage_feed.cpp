/*
 * Passes each X-Plane packet to the sensor coverage trackers and reports debug signal values for
 * change tracking. One packet's payload, sample, diagnostics and profile decision are gathered
 * into a single set of inputs, which each tracker receives in turn. The feeds then convert those
 * inputs to the argument form of the tracker they wrap. The inputs hold pointers to the caller's
 * data, so they are good only during the call.
 */
#include "flyvane_v2/launcher/xplane_coverage_feed.hpp"

#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::launcher {

// Reduces the payload's freshness records to field and time. With entries a =
// {"last_observed_epoch": 12.5} and b = {"last_observed_epoch": null}, the result is {"a": 12.5}.
// A missing payload or freshness object gives an empty object, not null.
Json source_observed_epochs(const Json* payload) {
  Json out = Json::object();
  const Json* freshness = payload != nullptr ? find_entry(*payload, "_field_freshness") : nullptr;
  if (freshness == nullptr || !freshness->is_object()) return out;
  for (const auto& [key, entry] : freshness->items()) {
    if (!entry.is_object()) continue;
    const Json* epoch = find_entry(entry, "last_observed_epoch");
    if (epoch == nullptr || epoch->is_null()) continue;
    const std::optional<double> seconds = json_readers::number(*epoch, json_readers::kNumbersBooleansOrPythonText);
    if (seconds) out[key] = *seconds;
  }
  return out;
}

void record_xplane_sensor_coverage(ObservationalGuard& guard, const std::optional<AircraftProfileDecision>& decision,
                                   const Json* application_summary, std::span<XPlaneCoverageTracker* const> trackers,
                                   const Json* payload, const core::TelemetrySample* sample, const Json* diagnostics) {
  // Without a profile decision or an application summary the packet is not recorded by any
  // tracker, because coverage is judged against a profile.
  if (!decision || application_summary == nullptr) return;
  const Json epochs = source_observed_epochs(payload);
  XPlaneCoverageInputs inputs;
  inputs.payload = payload;
  inputs.sample = sample;
  inputs.diagnostics = diagnostics;
  inputs.decision = &*decision;
  inputs.profile_application = application_summary;
  // Points at the local object above, so a tracker that wants the epochs later must copy them
  // before it returns.
  inputs.source_observed_epochs = &epochs;
  // Without a sample both generations keep their defaults, and the packet is still recorded.
  if (sample != nullptr) {
    inputs.identity_generation = sample->aircraft_identity_generation;
    inputs.profile_generation = sample->profile_generation;
  }
  for (XPlaneCoverageTracker* tracker : trackers) {
    if (tracker == nullptr) continue;
    // Each tracker has its own guarded run, so the guard deals with them one at a time and not as
    // a batch.
    guard.run("X-Plane sensor coverage", [&] { tracker->record_packet(inputs); });
  }
}

// The profile fields are copied while the payload, sample and other JSON stay pointers. With no
// decision, the profile fields keep their defaults.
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
  return arguments;
}

XPlaneCoverageMemberFeed::XPlaneCoverageMemberFeed(std::shared_ptr<core::SensorCoverageMember> member)
    : member_(std::move(member)) {}

// The member is used without a null check, so the feed must be built with a real one.
void XPlaneCoverageMemberFeed::record_packet(const XPlaneCoverageInputs& inputs) {
  member_->feed_packet(coverage_packet_arguments(inputs));
}
void XPlaneCoverageMemberFeed::clear() { member_->clear(); }
Json XPlaneCoverageMemberFeed::summary() const { return member_->summary(); }
Json XPlaneCoverageMemberFeed::transitions() const { return member_->transitions(); }

// Goes through the common conversion first so that profile fields are filled by the same rules as
// for the other feed. The diagnostics, the generations and the per-field epochs are not handed on
// to this tracker.
void FelisTu154CoverageFeed::record_packet(const XPlaneCoverageInputs& inputs) {
  const core::CoveragePacketArguments arguments = coverage_packet_arguments(inputs);
  core::FelisTu154CoverageInputs tu154;
  tu154.payload = arguments.payload;
  tu154.sample = arguments.sample;
  tu154.effective_profile = arguments.effective_profile;
  tu154.configured_profile = arguments.configured_profile;
  tu154.detected_profile = arguments.detected_profile;
  tu154.session_profile_locked = arguments.session_profile_locked;
  tu154.profile_application = arguments.profile_application;
  tu154.observed_epoch = arguments.wall_epoch;
  (void)tracker_.record_packet(tu154);
}
void FelisTu154CoverageFeed::clear() { tracker_.clear(); }
Json FelisTu154CoverageFeed::summary() const { return tracker_.summary(); }
Json FelisTu154CoverageFeed::transitions() const { return tracker_.transitions(); }

// A missing or empty time gives "-". Only a zero offset is shortened: "10:15:00+00:00" becomes
// "10:15:00Z", while "10:15:00+02:00" stays as it is.
std::string normalize_utc_label(const std::optional<std::string>& time_text) {
  if (!time_text || time_text->empty()) return "-";
  return text::replace_all(*time_text, "+00:00", "Z");
}

void track_xplane_debug_signal_changes(
    const std::optional<std::string>& last_packet_ts_utc, const core::TelemetrySample* sample,
    const std::function<std::string(std::string_view signal_key, const core::TelemetrySample* sample)>& normalized_value,
    const std::function<void(std::string_view signal_key, const std::string& value, const std::string& last_packet_utc)>&
        track_change) {
  // Made once, so all signals of this packet carry the same time label.
  const std::string label = normalize_utc_label(last_packet_ts_utc);
  // Every key is reported on each call, changed or not; comparing with the earlier value is left
  // to track_change. The sample may be null, and normalized_value must cope with that.
  for (std::string_view key : DEBUG_SIGNAL_KEYS) track_change(key, normalized_value(key, sample), label);
}

}  // namespace flyvane_v2::launcher
