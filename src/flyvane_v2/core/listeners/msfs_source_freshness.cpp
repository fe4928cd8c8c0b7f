/*
 * Decides whether a retained sample may still be used as current, by walking an ordered chain of
 * checks that ends in a comparison of packet age and limit. The first check that matches sets both
 * state and reason, and later ones are not consulted. The verdict is then copied into the
 * source-group metadata, and the sample is handed out as operational when the verdict is FRESH,
 * while the raw pointer is returned in each case for diagnostics.
 */
#include "flyvane_v2/core/listeners/msfs_source_freshness.hpp"

#include <algorithm>
#include <cmath>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

std::optional<std::int64_t> nonnegative(const std::optional<std::int64_t>& value) {
  return value && *value >= 0 ? value : std::nullopt;
}

std::optional<double> finite(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? value : std::nullopt;
}

Json source_group_metadata(MSFSFreshnessState state, std::string_view reason, std::optional<double> packet_age_sec,
                           double max_age_sec) {
  Json shared = Json::object();
  shared["state"] = std::string(base::enum_name(state));
  shared["reason"] = std::string(reason);
  shared["packet_age_sec"] = packet_age_sec ? Json(*packet_age_sec) : Json(nullptr);
  shared["max_age_sec"] = max_age_sec;
  Json groups = Json::object();
  // Each group starts as its own copy of the shared verdict. The returned reference is for
  // immediate use in the same statement, because adding the next group may move the entries.
  const auto group = [&](const char* name, const char* authority) -> Json& {
    Json& entry = groups[name] = shared;
    entry["authority"] = authority;
    return entry;
  };
  group("msfs_simvar_snapshot", "accepted_current_callback_snapshot");
  group("msfs_event_state", "packet_transport_only")["independent_event_update_age"] = "unknown";
  group("msfs_lvar_transport", "transport_slot_only")["semantic_validity"] = "existing_profile_semantics_only";
  group("msfs_derived", "no_stronger_than_required_inputs");
  return groups;
}

}  // namespace

std::string_view MSFSFreshnessQualification::raw_diagnostic_label() const noexcept {
  if (!raw_diagnostic_sample) return "no accepted raw MSFS sample";
  if (freshness_state == MSFSFreshnessState::FRESH) return "latest accepted raw MSFS sample (diagnostic)";
  return "last-known raw MSFS sample (diagnostic only; not current)";
}

MSFSFreshnessQualification qualify_msfs_source_freshness(std::shared_ptr<const TelemetrySample> latest_sample,
                                                         const MSFSFreshnessInputs& inputs) {
  MSFSFreshnessQualification out;
  out.listener_running = inputs.listener_running;
  const std::optional<double> max_age = finite(inputs.max_age_sec);
  // A limit of 0.0 is valid and accepts just an age of exactly zero; a NaN, infinite, negative or
  // unset limit falls back to the default.
  out.max_age_sec = max_age && *max_age >= 0.0 ? *max_age : MSFS_STREAM_HEALTH_MAX_AGE_SEC;

  const auto verdict = [&out](MSFSFreshnessState state, std::string_view reason) {
    out.freshness_state = state;
    out.reason = std::string(reason);
  };
  // Order matters: with no sample the answer is UNKNOWN even when the listener is stopped, since
  // there is nothing that could have gone stale.
  if (!latest_sample) {
    verdict(MSFSFreshnessState::UNKNOWN, "no_accepted_sample");
  } else if (!inputs.listener_running) {
    verdict(MSFSFreshnessState::STALE, "listener_stopped");
  } else if (inputs.listener_generation && inputs.sample_listener_generation &&
             *inputs.listener_generation != *inputs.sample_listener_generation) {
    verdict(MSFSFreshnessState::STALE, "listener_generation_changed_without_packet");
  } else if (!latest_sample->received_monotonic) {
    verdict(MSFSFreshnessState::UNKNOWN, "missing_received_monotonic");
  } else if (!std::isfinite(*latest_sample->received_monotonic)) {
    verdict(MSFSFreshnessState::UNKNOWN, "invalid_received_monotonic");
  } else if (!std::isfinite(inputs.current_monotonic)) {
    verdict(MSFSFreshnessState::UNKNOWN, "invalid_current_monotonic");
  } else {
    const double age = inputs.current_monotonic - *latest_sample->received_monotonic;
    // With a limit of 2.0 and a packet received at 100.0, the time 102.0 gives age 2.0 and FRESH,
    // 102.5 gives 2.5 and STALE, and 99.5 gives -0.5 and UNKNOWN with no age reported.
    if (age < 0.0) {
      verdict(MSFSFreshnessState::UNKNOWN, "received_monotonic_in_future");
    } else if (age <= out.max_age_sec) {
      verdict(MSFSFreshnessState::FRESH, "packet_age_within_limit");
      out.packet_age_sec = age;
    } else {
      verdict(MSFSFreshnessState::STALE, "packet_age_exceeded");
      out.packet_age_sec = age;
    }
  }
  out.listener_packet_count = std::max<std::int64_t>(0, inputs.listener_packet_count);
  if (latest_sample) {
    out.sample_listener_packet_sequence = nonnegative(latest_sample->listener_packet_sequence);
    out.source_packet_sequence = nonnegative(latest_sample->source_packet_sequence);
    if (latest_sample->source_instance_id) {
      // An identifier made up of white space alone is treated as absent.
      std::string id = text::strip(*latest_sample->source_instance_id);
      if (!id.empty()) out.source_instance_id = std::move(id);
    }
    out.source_generation = nonnegative(latest_sample->source_generation);
    out.aircraft_identity_generation = nonnegative(latest_sample->aircraft_identity_generation);
    out.profile_generation = nonnegative(latest_sample->profile_generation);
  }
  out.listener_generation = inputs.listener_generation;
  out.sample_listener_generation = inputs.sample_listener_generation;
  // Built after the verdict, age and limit are final, because the groups copy these values and do
  // not follow later changes.
  out.source_groups = source_group_metadata(out.freshness_state, out.reason, out.packet_age_sec, out.max_age_sec);
  // Copies the pointer before the next line moves it away; with the two lines swapped a FRESH
  // result would carry an empty operational sample.
  if (out.freshness_state == MSFSFreshnessState::FRESH) out.operational_sample = latest_sample;
  out.raw_diagnostic_sample = std::move(latest_sample);
  return out;
}

}  // namespace flyvane_v2::core
