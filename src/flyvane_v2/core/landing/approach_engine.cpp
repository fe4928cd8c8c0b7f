/*
 * Turns a stream of telemetry samples into one report of landing checks at 1000 ft and 500 ft.
 * Each update reduces the height evidence to a few values, from the sample's own mapping if it has
 * one and otherwise from the engine's tracker, and feeds the height to a small state machine per
 * marker. A marker is armed above its band, counts descending samples below it and, once reached,
 * has its limits resolved, its checks run and its result put in the shared report. Samples must
 * come in time order, because the arming flags, counters and last height carry over between calls.
 */
#include "flyvane_v2/core/landing/approach_engine.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/landing/approach_engine_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/track_navigation.hpp"

namespace flyvane_v2::core {

using namespace approach_detail;

// The four evidence values the markers read, from an evidence mapping or the engine's own
// tracker.
struct ApproachEngine::MarkerEvidence {
  bool sop_marker_use_allowed = false;
  std::optional<double> selected_height_ft;  // a number only
  std::string selected_source = "unknown";   // set and non-empty, else "unknown"
  bool confirmation_pending = false;         // reason "bounded_confirmation_pending"

  static MarkerEvidence of(const Json& mapping) {
    MarkerEvidence e;
    const auto at = [&](std::string_view key) -> const Json* {
      const auto it = mapping.find(key);
      return it == mapping.end() ? nullptr : &*it;
    };
    const Json* allowed = at("sop_marker_use_allowed");
    // Only a JSON boolean true grants use; the number 1 or the text "true" does not.
    e.sop_marker_use_allowed = allowed != nullptr && allowed->is_boolean() && allowed->get<bool>();
    const Json* height = at("selected_height_ft");
    if (height != nullptr && height->is_number()) e.selected_height_ft = height->get<double>();
    const Json* source = at("selected_source");
    if (source != nullptr && !source->is_null()) {
      // A source that is not a string is turned into text, so a number still gives a label; empty
      // text leaves "unknown" in place.
      std::string text = source->is_string() ? source->get<std::string>() : pyfloat::py_str(*source);
      if (!text.empty()) e.selected_source = std::move(text);
    }
    const Json* reason = at("reason");
    e.confirmation_pending = reason != nullptr && reason->is_string() &&
                             reason->get_ref<const std::string&>() == "bounded_confirmation_pending";
    return e;
  }

  static MarkerEvidence of(const LowAltitudeEvidence& evidence) {
    MarkerEvidence e;
    e.sop_marker_use_allowed = evidence.sop_marker_use_allowed;
    e.selected_height_ft = evidence.selected_height_ft;
    if (!evidence.selected_source.empty()) e.selected_source = evidence.selected_source;
    e.confirmation_pending = evidence.reason == "bounded_confirmation_pending";
    return e;
  }
};

// The other methods dereference the thresholds without a null check, so a missing record is
// replaced here. The report is created once, and each update hands out the same pointer.
ApproachEngine::ApproachEngine(std::shared_ptr<ApproachThresholds> thresholds_in,
                               std::optional<std::filesystem::path> profiles_dir)
    : thresholds(thresholds_in ? std::move(thresholds_in) : std::make_shared<ApproachThresholds>()),
      profiles_dir_(std::move(profiles_dir)),
      report_(std::make_shared<ApproachReport>()) {}

const std::shared_ptr<ApproachReport>& ApproachEngine::report() const { return report_; }

const std::shared_ptr<ApproachReport>& ApproachEngine::update(const TelemetrySample& sample,
                                                              const adapters::ProfileArgument& profile) {
  const Json* own = sample.low_altitude_evidence.json();
  // A mapping on the sample wins even if it is empty, in which case use counts as not allowed. The
  // tracker observes only the samples that bring no object of their own.
  const MarkerEvidence evidence = own != nullptr && own->is_object()
                                      ? MarkerEvidence::of(*own)
                                      : MarkerEvidence::of(low_altitude_tracker_.observe(sample));
  // Marker height: validated evidence only, never the sample's raw altitudes.
  if (!evidence.sop_marker_use_allowed || !evidence.selected_height_ft) {
    // An unusable sample may still arm a marker, but it neither advances nor clears a below-band
    // counter.
    prime_marker_arming(evidence);
    return report_;
  }
  const double height = *evidence.selected_height_ft;
  for (MarkerState& state : marker_states_)
    update_marker_state(state, height, evidence.selected_source, sample, profile);
  // Stored after both markers have run, since is_descending compares this height with the previous
  // one; stored earlier, the difference would be zero.
  last_marker_alt_ft_ = height;
  return report_;
}

// Pending evidence may establish an above-band baseline, never a crossing.
void ApproachEngine::prime_marker_arming(const MarkerEvidence& evidence) {
  if (!evidence.confirmation_pending || !evidence.selected_height_ft) return;
  const double height = *evidence.selected_height_ft;
  last_marker_alt_ft_ = height;
  for (MarkerState& state : marker_states_) {
    // With the default hysteresis of 30 ft the markers arm at 1030 ft and 530 ft, so a pending
    // height of 700 ft arms only the 500 ft marker.
    if (height >= static_cast<double>(state.threshold_ft) + thresholds->marker_hysteresis_ft) {
      state.was_above_band = true;
    }
  }
}

void ApproachEngine::update_marker_state(MarkerState& state, double marker_alt_ft, const std::string& marker_source,
                                         const TelemetrySample& sample, const adapters::ProfileArgument& profile) {
  // A reached marker is latched: climbing back above the band does not arm it again.
  if (state.reached) return;
  const double marker_ft = static_cast<double>(state.threshold_ft);
  const double hysteresis = thresholds->marker_hysteresis_ft;
  if (marker_alt_ft >= marker_ft + hysteresis) {
    state.was_above_band = true;
    state.below_band_counter = 0;
    return;
  }
  const bool descending = is_descending(sample, marker_alt_ft);
  // Any sample inside the band, or one that is not descending, restarts the count but keeps the
  // arming. With the defaults and a steady descent, heights of 1040, 1000, 965 and 940 ft arm the
  // 1000 ft marker, leave its counter at 0, raise it to 1 and then to 2, so it is reached at 940
  // ft. An approach that starts below the band is never armed and gets no result.
  if (!(marker_alt_ft <= marker_ft - hysteresis && state.was_above_band && descending)) {
    state.below_band_counter = 0;
    return;
  }
  ++state.below_band_counter;
  if (state.below_band_counter < std::max<std::int64_t>(1, thresholds->marker_debounce_samples)) return;

  // Reached before the evaluation runs: a crossing whose evaluation fails is not retried.
  state.reached = true;
  ApproachMarkerResult result = evaluate_marker(state.threshold_ft, sample, profile);
  result.reached = true;
  result.timestamp = sample.ts;
  result.altitude_source = marker_source;
  ApproachReport& r = *report_;
  (state.threshold_ft == 1000 ? r.marker_1000 : r.marker_500) = std::move(result);
  r.messages.push_back("Crossed below " + std::to_string(state.threshold_ft) + " ft AGL.");
  // The checks are read back from the report because the local result has been moved from.
  append_flags(state.threshold_ft, (state.threshold_ft == 1000 ? r.marker_1000 : r.marker_500).checks);
}

bool ApproachEngine::is_descending(const TelemetrySample& sample, double marker_alt_ft) const {
  // A reported vertical speed decides alone: at -50 fpm the sample is not descending, even if the
  // height fell.
  if (sample.vs_fpm) return *sample.vs_fpm <= -100.0;
  if (!last_marker_alt_ft_) return false;
  // The height must drop by more than 1 ft, so 965 to 964 ft does not count but 965 to 963.5 ft
  // does.
  return marker_alt_ft < *last_marker_alt_ft_ - 1.0;
}

ApproachMarkerResult ApproachEngine::evaluate_marker(std::int64_t marker_ft, const TelemetrySample& sample,
                                                     const adapters::ProfileArgument& profile) const {
  const ApproachLimits limits = resolve_limits(profile, *thresholds, profiles_dir_);
  const auto deviation = [&](std::string_view kind) {
    Result<std::optional<double>> value = fresh_navigation_deviation(sample, kind);
    // An error leaves update before the marker's report entry is written. A value that is merely
    // absent is no error and gives a skipped check.
    if (!value.ok()) throw std::logic_error(value.error().message);
    return *value;
  };
  const std::optional<double> loc = deviation("loc");
  const std::optional<double> gs = deviation("gs");
  const ApproachThresholds& t = *thresholds;
  const bool at_1000 = marker_ft == 1000;

  ApproachMarkerResult result{.marker_ft = marker_ft};
  std::vector<ApproachCheckResult>& checks = result.checks;
  // Six check functions give seven results, as deviation_check runs for both loc and gs.
  checks.reserve(7);
  checks.push_back(range_check("speed_window", sample.ias_kts,
                               at_1000 ? limits.speed_1000_min_kts : limits.speed_500_min_kts,
                               at_1000 ? limits.speed_1000_max_kts : limits.speed_500_max_kts, "kts"));
  checks.push_back(sink_rate_check(sample.vs_fpm, at_1000 ? limits.vs_1000_max_fpm : limits.vs_500_max_fpm));
  checks.push_back(gear_down_check(sample.gear_down));
  checks.push_back(landing_config_check(sample.flap_ratio, sample.flap_index,
                                        at_1000 ? limits.flap_ratio_1000_min : limits.flap_ratio_500_min,
                                        at_1000 ? limits.flap_index_1000_min : limits.flap_index_500_min));
  checks.push_back(bank_check(sample.bank_deg, at_1000 ? t.bank_abs_max_1000_deg : t.bank_abs_max_500_deg));
  checks.push_back(
      deviation_check("loc_deviation", loc, at_1000 ? t.loc_dev_max_1000_dots : t.loc_dev_max_500_dots, "dots"));
  checks.push_back(
      deviation_check("gs_deviation", gs, at_1000 ? t.gs_dev_max_1000_dots : t.gs_dev_max_500_dots, "dots"));
  return result;
}

void ApproachEngine::append_flags(std::int64_t marker_ft, const std::vector<ApproachCheckResult>& checks) {
  for (const ApproachCheckResult& check : checks) {
    // Skipped checks raise no flag; a failed one gives text such as "500ft:gear_down".
    if (check.status == ApproachCheckStatus::FAIL) {
      report_->flags.push_back(std::to_string(marker_ft) + "ft:" + check.name);
    }
  }
}

}  // namespace flyvane_v2::core
