/*
 * Replays a recorded pair of connector frames through the live MSFS code and checks the binding
 * verdicts. run reads and checks the pair, then hands observe_pair a separate copy for each case:
 * the untouched pair must bind, while the burst, unmatched, wrong-trigger and late variants must
 * leave frame 1 unbound. Both frames of a copy pass through one pair of continuity chains, so
 * frame 1 is judged against frame 0 and their order matters. The untouched and late records also
 * feed the binding statistics, which must survive the diagnostics projection before the keep-alive
 * check runs. Any failed expectation throws and skips the remaining cases.
 */
#include "flyvane_v2/tools/msfs_packaged_probe.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::tools::msfs_packaged_probe {

namespace {

// The fixed observation settings of every frame.
constexpr const char* kProfile = "default";
constexpr std::int64_t kAircraftIdentityGeneration = 2;
constexpr std::int64_t kProfileGeneration = 1;
constexpr double kReceivedMonotonic = 500.0;
constexpr double kSerializedMonotonic = 500.01;  // 10 ms after receipt
// Subtracted from the receive time to get connector_sent_at_utc, so each frame looks sent 5 ms
// before it was received.
constexpr auto kConnectorLead = std::chrono::milliseconds(5);

constexpr const char* kDelivery = "msfs_definition_delivery";
constexpr const char* kRequest = "msfs_acquisition_request";
constexpr std::string_view kTriggerFrame = "request_trigger_frame_v1";

bool is_text(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// `object[key]` of a frame or one of its blocks; a missing key or a value that is no mapping
// is the run's missing-key or type error.
Json& entry(Json& object, const char* key, const std::string& where) {
  if (!object.is_object()) throw ProbeFailure("TypeError", where + " is not a JSON object");
  const auto found = object.find(key);
  if (found == object.end()) throw ProbeFailure("KeyError", "'" + std::string(key) + "' missing in " + where);
  return *found;
}

// Returns a reference into the frame, so writes through it change the caller's pair. The index is
// not checked here; callers must have established that the frame exists.
Json& block(Json& frames, std::size_t frame, const char* key) {
  Json& found = entry(frames[frame], key, "frame " + std::to_string(frame));
  if (!found.is_object()) throw ProbeFailure("TypeError", "frame " + std::to_string(frame) + " " + key + " is not a JSON object");
  return found;
}

double number(Json& object, const char* key, const std::string& where) {
  const Json& value = entry(object, key, where);
  if (!value.is_number()) throw ProbeFailure("TypeError", where + "." + key + " is not a number");
  return value.get<double>();
}

// What the probe itself reads of a pair, checked before any case so that a frame short of
// it fails as a missing key rather than as a refused binding.
void require_probe_keys(Json& frames) {
  // Indexing 0 and 1 relies on run having already refused any input that is not an array of
  // exactly two.
  for (std::size_t frame = 0; frame < 2; ++frame) {
    (void)entry(block(frames, frame, kDelivery), "instance", "frame " + std::to_string(frame) + " " + kDelivery);
  }
  (void)number(block(frames, 0, kDelivery), "callback_monotonic_sec", std::string("frame 0 ") + kDelivery);
  Json& request = block(frames, 1, kRequest);
  const std::string where = std::string("frame 1 ") + kRequest;
  (void)number(request, "callback_monotonic_sec", where);
  // The trigger id is demanded just for pairs whose period source is the trigger frame. The
  // wrong-trigger case later reads it as an integer and subtracts one, so a text or fractional id
  // has to stop here.
  if (is_text(request.value("frame_period_source", Json(nullptr)), kTriggerFrame) &&
      !entry(request, "frame_trigger_request_id", where).is_number_integer()) {
    throw ProbeFailure("TypeError", where + ".frame_trigger_request_id is not an integer");
  }
}

// ISO-8601 UTC to the microsecond, "Z" for the offset.
std::string iso_z_microseconds(iso_time::SystemTime t) {
  const std::int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. One
  // microsecond before the epoch gives seconds 0 and fraction -1, which becomes second -1 with
  // fraction 999999.
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  // Six digits and the terminating null need seven bytes. The zero padding matters: 5000
  // microseconds must print as "005000", since ".5000" would read as half a second.
  char digits[8];
  std::snprintf(digits, sizeof(digits), "%06lld", static_cast<long long>(fraction));
  const iso_time::SystemTime whole{std::chrono::seconds(seconds)};
  return iso_time::format_utc(whole, "%Y-%m-%dT%H:%M:%S") + "." + digits + "Z";
}

// Read and parse errors keep their own kind names inside the ProbeFailure instead of becoming a
// RuntimeError. The shape of the parsed value is left for run to check.
Json read_frames(const std::filesystem::path& path) {
  atomic_file::ReadOptions reading;
  reading.refuse_links = false;  // a path the pilot names on the command line, opened as given
  Result<std::string> bytes = atomic_file::read_file_safe(path, reading);
  if (!bytes.ok()) throw ProbeFailure(bytes.error().kind_name, bytes.error().message);
  pyjson::ParseOptions parsing;
  parsing.allow_bom = true;
  pyjson::ParseResult parsed = pyjson::parse(*bytes, parsing);
  if (!parsed.ok()) throw ProbeFailure(parsed.error().kind_name, parsed.error().message);
  return std::move(parsed).value();
}

std::string records_text(const std::vector<Json>& records) {
  std::string out;
  for (const Json& record : records) {
    if (!out.empty()) out += " ";
    out += pyjson::dumps(record);
  }
  return out;
}

// Tests that the four keys are present and does not look at their values. A missing or non-object
// "fields" counts as not bound.
bool core_fields_bound(const Json& record) {
  const Json fields = record.value("fields", Json(nullptr));
  if (!fields.is_object()) return false;
  for (const char* field : {"bank_deg", "ias_kts", "radio_alt_ft", "vs_fpm"}) {
    if (!fields.contains(field)) return false;
  }
  return true;
}

// A record without a "contract" key and one holding null both count as unbound.
bool unbound(const Json& record) { return record.value("contract", Json(nullptr)).is_null(); }

// The burst forgery: frame 1's request and reply squeezed into the 20 ms after frame 0's
// callback, every other relation of the frame kept consistent.
void squeeze_into_burst(Json& pair, double previous) {
  // Indexing with [] is sound because require_probe_keys has already found both blocks in frame 1.
  Json& request = pair[1][kRequest];
  request["request_issued_monotonic_sec"] = previous + 0.005;
  request["callback_monotonic_sec"] = previous + 0.01;
  request["frame_rate_monotonic_sec"] = previous + 0.008;
  // With a trigger frame the Frame event comes before the request is issued, so two of the times
  // just written are replaced. For previous = 100.0 the order is start 100.004, Frame 100.006,
  // issue 100.008, callback 100.010; without a trigger it is issue 100.005, Frame 100.008,
  // callback 100.010.
  if (is_text(request.value("frame_period_source", Json(nullptr)), kTriggerFrame)) {
    request["frame_acquisition_started_monotonic_sec"] = previous + 0.004;
    request["frame_rate_monotonic_sec"] = previous + 0.006;
    request["request_issued_monotonic_sec"] = previous + 0.008;
  }
  Json& delivery = pair[1][kDelivery];
  delivery["callback_monotonic_sec"] = previous + 0.01;
  delivery["send_monotonic_sec"] = previous + 0.02;
}

// The binding statistics as the shared diagnostics projection keeps them.
void check_projection(const core::FrameBindingStats& stats) {
  // The diagnostics start from a minimal base of empty reasons and two accepted frames, then take
  // every key the statistics report. A key of the same name from the statistics would replace the
  // base entry.
  Json diagnostics = Json::object();
  diagnostics["reasons"] = Json::array();
  Json counters = Json::object();
  counters["ACCEPTED"] = 2;
  diagnostics["counters"] = std::move(counters);
  const Json figures = stats.diagnostics();
  for (auto it = figures.begin(); it != figures.end(); ++it) diagnostics[it.key()] = *it;
  const std::optional<Json> projected = core::msfs_definition_delivery::normalize_diagnostics(diagnostics);
  // Dereferences projected, so it may run just after the optional was found to hold a value; the
  // && chain below guarantees that by testing it first.
  const auto part = [&](const char* key) {
    const Json found = projected->value(key, Json(nullptr));
    return found.is_object() ? found : Json::object();
  };
  // The expected figures come from the two records run observed: one bound frame, one measured
  // after its callback, and a 12 ms gap from the 0.012 s added to the late request.
  const bool retained = projected && projected->is_object() && !projected->empty() &&
                        part("frame_binding").value("BOUND", Json(nullptr)) == Json(1) &&
                        part("frame_binding").value("frame_measured_after_callback", Json(nullptr)) == Json(1) &&
                        part("frame_timing").value("measured_minus_callback_ms", Json(nullptr)) == Json(12);
  if (!retained) fail("packaged MSFS frame-binding diagnostics were not retained");
}

}  // namespace

std::vector<Json> observe_pair(Json& frames) {
  // Both chains live for one call. They carry what frame 1 is compared with, and starting them
  // anew keeps one case from influencing the next.
  core::FrameContinuity continuity;
  core::RuntimeFrameContinuity runtime_chain;
  // Cut to microseconds first, so that the receive time and the printed send time derive from the
  // same value and differ by exactly the 5 ms lead.
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(iso_time::now_utc());
  const double received_epoch = iso_time::unix_seconds(now);
  const std::string sent_at = iso_z_microseconds(now - kConnectorLead);
  std::vector<Json> records;
  for (std::size_t index = 0; index < frames.size(); ++index) {
    Json& frame = frames[index];
    const std::string where = "frame " + std::to_string(index);
    if (!frame.is_object()) throw ProbeFailure("TypeError", where + " is not a JSON object");
    frame["connector_sent_at_utc"] = sent_at;

    // A new adapter and loader for every frame: no adapter state passes between frames.
    adapters::MSFSTelemetryAdapter adapter;
    const core::AircraftProfile profile = core::ProfileLoader().load_profile(kProfile);
    adapters::MSFSNormalization normalized = adapter.normalize_with_diagnostics(frame, profile);
    core::TelemetrySample& sample = normalized.sample;

    // The lineage the MSFS listener stamps on live samples.
    Json& delivery = block(frames, index, kDelivery);
    const Json& instance = entry(delivery, "instance", where + " " + kDelivery);
    // An instance that is not text leaves the sample without a source id; the presence check in
    // require_probe_keys does not look at its type.
    sample.source_instance_id =
        instance.is_string() ? std::optional<std::string>(instance.get<std::string>()) : std::nullopt;
    sample.aircraft_identity_generation = kAircraftIdentityGeneration;
    sample.profile_generation = kProfileGeneration;

    // Comes after the identity fields are stamped and before the runtime chain, because the sample
    // must carry its binding record when runtime_chain observes it.
    sample.msfs_frame_binding = continuity.observe_frame(
        sample, frame, adapters::switch_diagnostics_map(normalized.diagnostics), received_epoch, kReceivedMonotonic);
    // As a sample that the session lifecycle accepted carries it.
    Json accepted = delivery;
    // Set on a copy, so the frame keeps the delivery state it was recorded with.
    accepted["delivery_state"] = "DELIVERED";
    accepted["runtime_lifecycle_accepted"] = true;
    sample.msfs_definition_delivery = std::move(accepted);
    runtime_chain.observe(sample);

    Json payload = Json::object();
    payload[kDelivery] = *sample.msfs_definition_delivery;
    const bool serialized = core::payload_fields(sample, payload, kSerializedMonotonic);
    // The serializer's result must agree with what the sample declares for every frame, bound or
    // refused. A mismatch therefore ends the check even in the cases that expect a refusal.
    if (serialized != core::msfs_approach_contract::declares_contract(sample)) {
      fail("packaged runtime chain and serializer disagree");
    }
    records.push_back(*sample.msfs_frame_binding);
  }
  return records;
}

void run(const std::filesystem::path& packets_json) {
  Json input = read_frames(packets_json);
  if (!input.is_array() || input.size() != 2) throw ProbeFailure("ValueError", "two connector probe frames required");
  require_probe_keys(input);
  // The plain numeric read is covered by require_probe_keys, which has already proved this field
  // to be a number.
  const double previous = input[0][kDelivery]["callback_monotonic_sec"].get<double>();
  const Json& input_request = input[1][kRequest];
  const bool trigger_frame = is_text(input_request.value("frame_period_source", Json(nullptr)), kTriggerFrame);

  // Each case observes its own full copy of the pair.
  Json positive = input;
  const std::vector<Json> bound = observe_pair(positive);
  // Frame 0 has no predecessor, so its expected result is the first-match reason; frame 1 is the
  // one that must carry the contract.
  if (!is_text(bound[0].value("reason", Json(nullptr)), "first_matched_frame_of_connection") ||
      !is_text(bound[1].value("contract", Json(nullptr)), core::msfs_approach_contract::CONTRACT)) {
    fail("packaged positive MSFS path failed: " + records_text(bound));
  }
  if (!core_fields_bound(bound[1])) fail("packaged MSFS core provenance missing");

  Json burst = input;
  squeeze_into_burst(burst, previous);
  const Json burst_record = observe_pair(burst)[1];
  // The reason is compared as well, so a burst refused on some other ground still fails the check
  // and shows its record.
  if (!unbound(burst_record) ||
      !is_text(burst_record.value("reason", Json(nullptr)), "simulator_time_outside_request_windows")) {
    fail("packaged burst unexpectedly qualified: " + pyjson::dumps(burst_record));
  }

  Json unmatched = input;
  unmatched[1][kRequest]["state"] = "UNMATCHED_TIMEOUT";
  if (!unbound(observe_pair(unmatched)[1])) fail("unmatched reply unexpectedly qualified");

  if (trigger_frame) {
    Json wrong_trigger = input;
    Json& trigger = wrong_trigger[1][kRequest]["frame_trigger_request_id"];
    // Points the reply at the preceding id, for example 7 becomes 6, while every other field stays
    // as recorded.
    trigger = trigger.get<std::int64_t>() - 1;
    if (!unbound(observe_pair(wrong_trigger)[1])) fail("an earlier request's Frame trigger unexpectedly qualified");
  }

  core::FrameBindingStats stats;
  // input_request refers to the untouched input, which still matches the record from the positive
  // case because the cases change copies.
  stats.observe(bound[1], input_request);

  Json late = input;
  Json& late_request = late[1][kRequest];
  // Moves the Frame event 12 ms past the callback, for example from a callback at 100.010 to
  // 100.022. check_projection expects this same figure in milliseconds, so the two must change
  // together.
  late_request["frame_rate_monotonic_sec"] = late_request["callback_monotonic_sec"].get<double>() + 0.012;
  const Json late_record = observe_pair(late)[1];
  if (!unbound(late_record) || !is_text(late_record.value("frame_evidence", Json(nullptr)), "frame_measured_after_callback")) {
    fail("late Frame event was not rejected and diagnosed");
  }
  stats.observe(late_record, late[1][kRequest]);

  check_projection(stats);
  probe_telemetry_keepalive();
}

}  // namespace flyvane_v2::tools::msfs_packaged_probe
