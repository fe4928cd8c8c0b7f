/*
 * Decides whether a flight simulator frame can back the sample's core values: whether the reply to
 * a data request belongs to the delivered frame, how old it is, and whether simulator time moves
 * in step with the monotonic clock from frame to frame. FrameContinuity::observe_frame turns a raw
 * payload into a binding record on the sample, or into a bare reason.
 * RuntimeFrameContinuity::observe then runs its own chain over that record and writes
 * runtime_chain_accepted, which declares_contract requires, so it must run before
 * declares_terminal_clock and payload_fields. Those two also need the binding's age to be within
 * the freshness limit and the delivery to be current. FrameBindingStats separately counts outcomes
 * and keeps the latest timing figures.
 */
#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_append.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/json_write_over.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"

namespace flyvane_v2::core {

namespace {

// Numbers and decimal text, never booleans; NaN and the infinities are no numbers.
constexpr json_readers::NumberRule kContractFinite{json_readers::Booleans::not_numbers,
                                                   json_readers::NumberText::decimal};

// A missing key and a value that is not a finite number both give nullopt, so callers need one
// test for the two. The lookup also finds nothing in a JSON null, which observe_frame relies on
// when there is no request.
std::optional<double> contract_finite(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? std::nullopt : json_readers::finite(*it, kContractFinite);
}

// Milliseconds of `seconds`, limited to [low, high], rounded half to even.
std::int64_t clamped_ms(double seconds, double low, double high) {
  // The limits are applied before the cast, so a huge difference cannot overflow the integer: -70
  // s with a low limit of -60000 gives -60000.
  return static_cast<std::int64_t>(std::nearbyint(std::max(std::min(seconds * 1000.0, high), low)));
}

// Only a state that equals true holds the contract; a state that is not known does not block it.
bool contract_held(const TelemetrySample& sample) {
  return sample.paused == true || sample.slew_active == true || sample.replay_active == true ||
         sample.aircraft_loading == true;
}

// The pointer refers into `object`, so it is good only while that object lives and is not changed.
// A member that is present but null gives a non-null pointer to a JSON null, which callers test
// separately.
const Json* contract_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_text(const Json* value, std::string_view wanted) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == wanted;
}

// Accepts the JSON boolean only: a 1 or the text "true" is not true here, so a loosely typed flag
// cannot switch acceptance on.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// A delivery block that is DELIVERED and accepted for the lifecycle.
bool current_delivery(const Json* delivery) {
  return delivery != nullptr && delivery->is_object() && is_text(contract_member(*delivery, "delivery_state"), "DELIVERED") &&
         is_true(contract_member(*delivery, "runtime_lifecycle_accepted"));
}

Json generation_value(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

namespace msfs_approach_contract {

namespace detail {

std::optional<double> finite(const Json& value) { return json_readers::finite(value, kContractFinite); }

// Tells whether the adapter's value still says what the raw simulator variable says. A switch must
// be a JSON boolean and equal raw >= 0.5; a ratio is compared with the raw percentage over 100, so
// raw 50 matches 0.5. Numbers may differ by 1e-06, and a null adapter value never matches.
bool compare(CoreComparison comparison, const Json& adapter_value, double raw) {
  if (comparison == CoreComparison::switch_state) {
    return adapter_value.is_boolean() && adapter_value.get<bool>() == (raw >= 0.5);
  }
  const std::optional<double> value = finite(adapter_value);
  if (!value) return false;
  const double expected = comparison == CoreComparison::ratio ? raw / 100.0 : raw;
  return std::fabs(*value - expected) <= 1e-06;
}

// Gives the Unix seconds of an ISO 8601 text, or nullopt when it cannot be read. The Z suffix is
// rewritten as +00:00 first, so that the offset test below recognises it.
std::optional<double> epoch(const Json& value) {
  if (!value.is_string() || value.empty()) return std::nullopt;
  const std::string text = text::replace_all(value.get_ref<const std::string&>(), "Z", "+00:00");
  const std::optional<iso_time::SystemTime> parsed = iso_time::parse_iso8601(text);
  if (!parsed) return std::nullopt;
  const double as_utc = iso_time::unix_seconds(*parsed);
  // The search starts at index 11, past a YYYY-MM-DD date and its separator; otherwise the hyphens
  // of the date would pass for an offset.
  const bool has_offset = text.size() > 11 && text.find_first_of("+-", 11) != std::string::npos;
  if (has_offset) return as_utc;
  // A naive time names the local wall clock: read its fields back as local time.
  const double whole = std::floor(as_utc);
  // floor instead of truncation keeps the fraction in [0, 1) for times before 1970 too, so adding
  // it back at the end is right on both sides of the epoch.
  const std::time_t seconds = static_cast<std::time_t>(whole);
  std::tm fields{};
  if (gmtime_r(&seconds, &fields) == nullptr) return std::nullopt;
  // A negative value makes mktime work out for itself whether daylight saving applies at that
  // local time.
  fields.tm_isdst = -1;
  const std::time_t local = std::mktime(&fields);
  // mktime reports failure as -1, so the one real instant with that value is refused as well.
  if (local == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(local) + (as_utc - whole);
}

// No diagnostic counts as reliable. Once one is present it must say both "supported" and "high",
// in any letter case; a missing member, or a diagnostic that is not a mapping, reads as empty text
// and fails.
bool adapter_reliable(const Json* diagnostic) {
  if (diagnostic == nullptr || diagnostic->is_null()) return true;
  const auto lowered = [&](const char* key) {
    const Json* value = contract_member(*diagnostic, key);
    if (value == nullptr || value->is_null()) return std::string();
    return text::to_lower(value->is_string() ? value->get_ref<const std::string&>() : pyfloat::py_str(*value));
  };
  return lowered("support") == "supported" && lowered("confidence") == "high";
}

// Proves that a reply was triggered by exactly one frame event of its own request, on the same
// connection, with no pause flags, and that its four clock readings are in order. Missing members
// fail like wrong ones, since an empty optional equals none of the expected values.
bool trigger_window_valid(const Json& request) {
  const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    const Json* value = contract_member(request, key);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    // An unsigned value above INT64_MAX would turn negative in the conversion below and could then
    // pass or fail the comparisons for the wrong reason.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return value->get<std::int64_t>();
  };
  if (!is_text(contract_member(request, "state"), "MATCHED")) return false;
  const std::optional<std::int64_t> request_id = integer("request_id");
  if (!request_id || *request_id < 1000000000 || *request_id > 2000000000) return false;
  const std::optional<std::int64_t> generation = integer("connection_generation");
  if (!generation) return false;
  if (integer("frame_trigger_request_id") != request_id) return false;
  if (integer("frame_trigger_connection_generation") != generation) return false;
  if (integer("frame_events_since_request") != 0) return false;
  if (integer("frame_trigger_event_count") != 1) return false;
  if (integer("frame_pause_flags") != 0) return false;
  const std::optional<std::int64_t> pause_generation = integer("frame_pause_generation");
  if (!pause_generation || *pause_generation <= 0) return false;
  const auto started = contract_finite(request, "frame_acquisition_started_monotonic_sec");
  const auto measured = contract_finite(request, "frame_rate_monotonic_sec");
  const auto issued = contract_finite(request, "request_issued_monotonic_sec");
  const auto callback = contract_finite(request, "callback_monotonic_sec");
  if (!started || !measured || !issued || !callback) return false;
  // The frame rate must be measured inside the acquisition and before the request is issued.
  // Written as a negated conjunction, it also bounds the first reading at zero.
  if (!(0.0 <= *started && *started <= *measured && *measured <= *issued && *issued <= *callback)) return false;
  // The window runs from the acquisition start, not from the issue of the request: started 10.00,
  // issued 10.03 and callback 10.05 count as 0.05 s, not 0.02 s.
  return *callback - *started <= MAX_REQUEST_WINDOW_SEC;
}

}  // namespace detail

namespace {

struct ReplyTimes {
  std::optional<double> rate, measured, issued, callback;
};

ReplyTimes reply_times(const Json& request) {
  return {contract_finite(request, "frame_rate"), contract_finite(request, "frame_rate_monotonic_sec"),
          contract_finite(request, "request_issued_monotonic_sec"), contract_finite(request, "callback_monotonic_sec")};
}

bool frame_events_available(const Json& request) {
  return request.is_object() && is_true(contract_member(request, "frame_events_available"));
}

bool trigger_frame_reply(const Json& request) {
  return is_text(contract_member(request, "frame_period_source"), "request_trigger_frame_v1");
}

}  // namespace

// Gives the duration of one frame in seconds, 0.02 for a rate of 50, but only from a
// request-trigger reply whose window is proven. A reply with another period source gets nullopt
// even when it reports a good rate.
std::optional<double> frame_period(const Json& request) {
  if (!frame_events_available(request)) return std::nullopt;
  const ReplyTimes t = reply_times(request);
  if (!t.rate || !t.measured || !t.issued || !t.callback) return std::nullopt;
  if (*t.rate < MIN_FRAME_RATE) return std::nullopt;
  if (!trigger_frame_reply(request) || !detail::trigger_window_valid(request)) return std::nullopt;
  return 1.0 / *t.rate;
}

// A trigger reply starts at its acquisition start, and only once its window is proven. Other
// replies start when the request was issued, though frame_period() still gives them no period.
std::optional<double> acquisition_window_start(const Json& request) {
  if (!request.is_object()) return std::nullopt;
  if (trigger_frame_reply(request)) {
    if (!detail::trigger_window_valid(request)) return std::nullopt;
    return contract_finite(request, "frame_acquisition_started_monotonic_sec");
  }
  return contract_finite(request, "request_issued_monotonic_sec");
}

// Explains why frame_period() gave nothing, testing from the most basic lack to the most specific;
// nullopt means the trigger window is proven. A negative rate is reported as missing rather than
// as below the minimum.
std::optional<std::string_view> frame_evidence_reason(const Json& request) {
  if (!frame_events_available(request)) return "frame_events_unavailable";
  const ReplyTimes t = reply_times(request);
  if (!t.rate || *t.rate < 0.0 || !t.measured || !t.callback || !t.issued) return "frame_rate_missing";
  if (*t.rate < MIN_FRAME_RATE) return "frame_rate_below_minimum";
  if (*t.measured > *t.callback) return "frame_measured_after_callback";
  if (trigger_frame_reply(request)) {
    if (detail::trigger_window_valid(request)) return std::nullopt;
    return "acquisition_request_not_bound_to_frame";
  }
  if (*t.measured < *t.issued) return "frame_measured_before_request";
  return "acquisition_request_not_bound_to_frame";
}

// Checks the shape of the binding as well as its name: at least one bound field, an integer
// request_id and a floating-point window. The runtime_chain_accepted flag comes from
// RuntimeFrameContinuity::observe, so a binding that has not been through it is not declared.
bool declares_contract(const TelemetrySample& sample) {
  if (contract_held(sample)) return false;
  const Json& binding = *sample.msfs_frame_binding;
  if (!binding.is_object()) return false;
  if (!is_text(contract_member(binding, "contract"), CONTRACT)) return false;
  if (!is_true(contract_member(binding, "runtime_chain_accepted"))) return false;
  const Json* fields = contract_member(binding, "fields");
  if (fields == nullptr || fields->is_null() || fields->empty()) return false;
  const Json* request_id = contract_member(binding, "request_id");
  if (request_id == nullptr || !request_id->is_number_integer()) return false;
  const Json* window = contract_member(binding, "request_window_sec");
  return window != nullptr && window->is_number_float();
}

namespace detail {

// The age at reception plus the time since: an acquisition age of 0.12 s read 0.30 s after
// reception gives 0.42 s. `now_monotonic` must come from the same clock as received_monotonic.
std::optional<double> binding_age(const TelemetrySample& sample, std::optional<double> now_monotonic) {
  const Json& binding = *sample.msfs_frame_binding;
  if (!binding.is_object()) return std::nullopt;
  const std::optional<double> received = contract_finite(binding, "received_monotonic");
  const std::optional<double> acquisition_age = contract_finite(binding, "acquisition_age_sec");
  const double now = now_monotonic ? *now_monotonic : iso_time::monotonic_seconds();
  if (!received || !acquisition_age || *acquisition_age < 0.0) return std::nullopt;
  const double elapsed = now - *received;
  // A negative elapsed time, or one beyond the plausible limit, means that the two readings do not
  // belong together; the age is then unknown rather than clamped.
  if (!(elapsed >= 0.0 && elapsed <= MAX_PLAUSIBLE_AGE_SEC)) return std::nullopt;
  return *acquisition_age + elapsed;
}

}  // namespace detail
}  // namespace msfs_approach_contract

// True while the sample declares the contract, its age can be computed and is within the freshness
// limit, and its own delivery block is current. An unknown age counts as stale.
bool declares_terminal_clock(const TelemetrySample& sample, std::optional<double> now_monotonic) {
  using namespace msfs_approach_contract;
  if (!declares_contract(sample)) return false;
  const std::optional<double> age = detail::binding_age(sample, now_monotonic);
  if (!age || *age > FRESHNESS_LIMIT_SEC) return false;
  return current_delivery(&*sample.msfs_definition_delivery);
}

// Adds freshness entries for the bound fields and the contract's markers to the caller's payload;
// true means they were written. On false nothing has been added, but the raw binding has still
// been removed from a payload that is a mapping.
bool payload_fields(const TelemetrySample& sample, Json& sample_payload, std::optional<double> now_monotonic) {
  using namespace msfs_approach_contract;
  if (!sample_payload.is_object()) return false;
  // Removed before the checks, so that the internal binding does not stay in the payload on the
  // paths that return false either.
  sample_payload.erase("msfs_frame_binding");
  if (!declares_contract(sample)) return false;
  // This reads the delivery block of the payload, while declares_terminal_clock() reads the one on
  // the sample.
  if (!current_delivery(contract_member(sample_payload, "msfs_definition_delivery"))) return false;
  const std::optional<double> age = detail::binding_age(sample, now_monotonic);
  if (!age || *age > FRESHNESS_LIMIT_SEC) return false;
  // Rounded up to whole milliseconds so that the published age never understates the real one:
  // 0.1234 becomes 0.124.
  const double entry_age = std::ceil(*age * 1000.0) / 1000.0;

  const Json& binding = *sample.msfs_frame_binding;
  const Json* generation = contract_member(binding, "source_generation");
  const Json source_generation = generation != nullptr ? *generation : Json(nullptr);
  const Json aircraft = generation_value(sample.aircraft_identity_generation);
  const Json profile = generation_value(sample.profile_generation);

  // The payload is the caller's own mapping: its freshness mapping is extended in place
  // (bound fields replace their entries, others stay), which is what a copy written back
  // would give, without copying every entry of every point.
  Json& freshness = sample_payload["field_freshness"];
  // A missing, null or otherwise unusable freshness member starts again as an empty mapping; an
  // existing mapping keeps its entries for fields that are not bound.
  if (!freshness.is_object()) freshness = Json::object();
  const Json& fields = binding.at("fields");
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    Json entry = Json::object();
    Json::object_t& members = entry.get_ref<Json::object_t&>();
    // Room for the thirteen members appended below, so the storage does not grow step by step for
    // each bound field.
    members.reserve(13);
    json_append::flag(members, "fresh", true);
    json_append::text(members, "status", std::string_view("observed"));
    json_append::text(members, "reason", std::string_view("observed"));
    json_append::slot(members, "source") = it.value();
    json_append::text(members, "source_mode", SOURCE_MODE);
    json_append::real(members, "age_sec", entry_age);
    json_append::real(members, "freshness_limit_sec", FRESHNESS_LIMIT_SEC);
    json_append::slot(members, "source_generation") = source_generation;
    json_append::slot(members, "aircraft_identity_generation") = aircraft;
    json_append::slot(members, "profile_generation") = profile;
    // The current_ members repeat the values just written, so an entry states that source,
    // aircraft and profile have not changed since the measurement.
    json_append::slot(members, "current_source_generation") = source_generation;
    json_append::slot(members, "current_aircraft_identity_generation") = aircraft;
    json_append::slot(members, "current_profile_generation") = profile;
    freshness[it.key()] = std::move(entry);
  }
  // These come after the loop because new members can move the payload's storage, which would
  // leave the `freshness` reference dangling.
  sample_payload["source_generation"] = source_generation;
  sample_payload["approach_source_contract"] = std::string(CONTRACT);
  sample_payload["measurement_clock_domain"] = std::string(CLOCK);
  return true;
}

// ---------------------------------------------------------------------------------------
// Frame continuity

namespace {

Json chain_value(const Json& object, const char* key) {
  const Json* value = contract_member(object, key);
  return value != nullptr ? *value : Json(nullptr);
}

}  // namespace

// Compares one matched frame with the last accepted one and returns nullopt when simulator time
// advanced plausibly between them. Otherwise it returns a reason;
// "first_matched_frame_of_connection" means that the frame was stored as the start of a new chain.
// Frames refused for incomplete evidence leave the stored link alone, while a broken link clears
// it.
std::optional<std::string_view> FrameContinuity::check(const Json& delivery, const Json& acquisition,
                                                       const std::vector<Json>& lineage) {
  using namespace msfs_approach_contract;
  const bool trigger_reply = acquisition.is_object() && is_text(contract_member(acquisition, "frame_period_source"),
                                                                "request_trigger_frame_v1");
  std::vector<Json> key{chain_value(delivery, "instance"), chain_value(delivery, "connection_generation"),
                        chain_value(delivery, "aircraft_generation"),
                        trigger_reply ? chain_value(acquisition, "frame_pause_generation") : Json(nullptr)};
  key.insert(key.end(), lineage.begin(), lineage.end());
  // A new instance, connection, aircraft, pause generation or lineage makes the old link
  // incomparable. Dropping it here lets the frame start a chain instead of failing as a gap.
  if (previous_ && previous_->key != key) previous_.reset();
  if (!acquisition.is_object() || !is_text(contract_member(acquisition, "state"), "MATCHED")) {
    return "acquisition_request_not_matched";
  }
  const std::optional<double> sim = contract_finite(delivery, "sim_time");
  const std::optional<double> rate = contract_finite(delivery, "simulation_rate");
  const std::optional<double> issued = contract_finite(acquisition, "request_issued_monotonic_sec");
  const std::optional<double> callback = contract_finite(acquisition, "callback_monotonic_sec");
  const std::optional<double> period = frame_period(acquisition);
  // For a trigger reply an unproven period is reported ahead of incomplete clocks; for other
  // replies the clocks are reported first.
  if (trigger_reply && !period) return "simulator_frame_rate_unproven_or_below_minimum";
  if (!sim || !rate || *rate <= 0.0 || !issued || !callback || *callback < *issued) return "frame_clock_incomplete";
  if (!period) return "simulator_frame_rate_unproven_or_below_minimum";
  if (*callback - *issued > MAX_REQUEST_WINDOW_SEC) return "request_window_exceeds_frame_bound";
  Link candidate{std::move(key), *sim, *rate, *issued, *callback, *period};
  if (!previous_) {
    previous_ = std::move(candidate);
    return "first_matched_frame_of_connection";
  }
  const Link& p = *previous_;
  // Callbacks must strictly advance, so passing the same frame twice breaks the chain.
  // RuntimeFrameContinuity::observe filters such repeats out before it calls this.
  if (*callback - p.callback > MAX_CHAIN_GAP_SEC || !(*callback > p.callback)) {
    // The failing frame is not kept as a new start; the next good one becomes the first of the
    // chain.
    reset();
    return "matched_chain_gap";
  }
  // The new request must have been issued after the previous callback. Overlapping windows would
  // give no usable lower bound for the time between the two frames.
  if (*issued < p.callback) {
    reset();
    return "simulator_time_outside_request_windows";
  }
  // The exact instant of a frame is known only to within its window plus one period, so the
  // advance is bounded by the shortest and longest possible spans. With rate 1, period 0.02, a
  // previous window of 10.00 to 10.05 and a new one of 10.50 to 10.55, lo is 0.43 and hi is 0.57:
  // an advance of 0.50 passes and 0.60 fails.
  const double lo = std::min(*rate, p.rate) * std::max(0.0, *issued - *period - p.callback);
  const double hi = std::max(*rate, p.rate) * (*callback - p.issued + p.period);
  const double sim_delta = *sim - p.sim;
  if (!(sim_delta > 0.0 && lo <= sim_delta && sim_delta <= hi)) {
    reset();
    return "simulator_time_outside_request_windows";
  }
  // This overwrites the link that `p` refers to, so the comparisons with the previous frame have
  // to be finished by now.
  previous_ = std::move(candidate);
  return std::nullopt;
}

namespace {

// The record of a refused frame: a null contract makes declares_contract() turn it down, and the
// reason stays readable for the statistics.
Json binding_record(std::string_view reason) {
  Json out = Json::object();
  out["contract"] = nullptr;
  out["reason"] = std::string(reason);
  return out;
}

// The adapter's value of one core field of the sample, as JSON (null when unset).
Json core_value(const TelemetrySample& sample, std::string_view field) {
  const auto real = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  if (field == "ias_kts") return real(sample.ias_kts);
  if (field == "vs_fpm") return real(sample.vs_fpm);
  if (field == "bank_deg") return real(sample.bank_deg);
  if (field == "radio_alt_ft") return real(sample.radio_alt_ft);
  if (field == "gear_down") return sample.gear_down ? Json(*sample.gear_down) : Json(nullptr);
  if (field == "gear_position_nose") return real(sample.gear_position_nose);
  if (field == "gear_position_left") return real(sample.gear_position_left);
  if (field == "gear_position_right") return real(sample.gear_position_right);
  // A field without a case here yields null, which compare() refuses, so it ends up in the unbound
  // list.
  return nullptr;
}

bool exact_integer(const Json* value) { return value != nullptr && value->is_number_integer(); }

}  // namespace

// Works in three steps: a missing delivery or a held simulator returns at once, the remaining
// evidence checks run with the first failure as the reason, and only then are fields bound and the
// chain advanced. A refusal through `reject` clears the chain, so the frame after it can at best
// be a first frame. `received_epoch` is wall-clock time, to be compared with the sender's
// timestamp.
Json FrameContinuity::observe_frame(const TelemetrySample& sample, const Json& payload, const Json& switch_diagnostics,
                                    double received_epoch, std::optional<double> received_monotonic) {
  using namespace msfs_approach_contract;
  const auto reject = [this](std::string_view reason) {
    reset();
    return binding_record(reason);
  };
  const Json* delivery = contract_member(payload, "msfs_definition_delivery");
  if (delivery == nullptr || !delivery->is_object()) return reject("delivery_definition_missing");
  const Json* acquisition_member = contract_member(payload, "msfs_acquisition_request");
  const Json* acquisition = acquisition_member != nullptr && acquisition_member->is_object() ? acquisition_member : nullptr;
  // A shared JSON null stands in for an absent request, so the reads below need no pointer test
  // and simply find nothing.
  static const Json kAbsent = nullptr;
  const Json& request = acquisition != nullptr ? *acquisition : kAbsent;
  const bool trigger_reply = acquisition != nullptr && is_text(contract_member(request, "frame_period_source"), "request_trigger_frame_v1");
  if (trigger_reply) {
    const Json* flags = contract_member(request, "frame_pause_flags");
    const Json* pause_generation = contract_member(request, "frame_pause_generation");
    // Signed and unsigned storage are tested apart because an unsigned value needs no test below
    // zero. Flags may be zero, but the pause generation must be positive.
    if (!exact_integer(flags) || (!flags->is_number_unsigned() && flags->get<std::int64_t>() < 0) ||
        !exact_integer(pause_generation) ||
        (!pause_generation->is_number_unsigned() && pause_generation->get<std::int64_t>() <= 0) ||
        (pause_generation->is_number_unsigned() && pause_generation->get<std::uint64_t>() == 0)) {
      return reject("frame_clock_incomplete");
    }
    // Well-formed flags that are not zero mean a held simulator, not a broken clock, and therefore
    // get their own reason.
    if (!(flags->is_number_unsigned() ? flags->get<std::uint64_t>() == 0 : flags->get<std::int64_t>() == 0)) {
      return reject("source_paused_or_slew");
    }
  }
  // Payload, sample and delivery each carry hold states, and one of them being true is enough.
  // This stands ahead of the evidence checks so that a pause is not reported as missing evidence.
  if (is_true(contract_member(payload, "source_paused")) || is_true(contract_member(payload, "source_slew_active")) ||
      is_true(contract_member(payload, "source_replay_active")) || contract_held(sample) ||
      is_true(contract_member(*delivery, "paused")) || is_true(contract_member(*delivery, "slew"))) {
    return reject("source_paused_or_slew");
  }
  std::optional<std::string_view> reason;
  // Keeps the first reason, so the order of the checks below decides what is reported when several
  // fail.
  const auto fail = [&reason](std::string_view why) {
    if (!reason) reason = why;
  };
  if (acquisition == nullptr || !is_text(contract_member(request, "state"), "MATCHED")) {
    reason = "acquisition_request_not_matched";
  }
  const Json generation = chain_value(*delivery, "connection_generation");
  if (!contract_finite(*delivery, "sim_time") || !contract_finite(*delivery, "simulation_rate") ||
      !contract_finite(*delivery, "callback_monotonic_sec")) {
    fail("frame_clock_incomplete");
  }
  const std::optional<double> issued = contract_finite(request, "request_issued_monotonic_sec");
  const std::optional<double> callback = contract_finite(request, "callback_monotonic_sec");
  if (!issued || !callback) fail("frame_clock_incomplete");
  // The reply and the delivery must name the same connection and the same callback instant;
  // otherwise good request timing could be credited to another frame.
  if (!is_text(contract_member(request, "schema"), ACQUISITION_SCHEMA) ||
      !msfs_definition_delivery::same_value(chain_value(request, "connection_generation"), generation) ||
      !msfs_definition_delivery::same_value(chain_value(request, "callback_monotonic_sec"),
                                            chain_value(*delivery, "callback_monotonic_sec"))) {
    fail("acquisition_request_not_bound_to_frame");
  }
  if (trigger_reply) {
    const std::optional<double> frame_speed = contract_finite(request, "frame_sim_speed");
    const std::optional<double> sim_speed = contract_finite(*delivery, "simulation_rate");
    // The speed seen with the frame must be positive and match the delivered simulation rate,
    // because check() scales its time bounds by that rate.
    if (!frame_speed || !sim_speed || *frame_speed <= 0.0 || std::fabs(*frame_speed - *sim_speed) > 1e-06) {
      reset();
      fail("frame_clock_incomplete");
    }
  }
  if (issued && callback) {
    if (*callback < *issued) fail("frame_clock_incomplete");
    if (*callback - *issued > MAX_REQUEST_WINDOW_SEC) fail("request_window_exceeds_frame_bound");
  }
  const std::optional<double> period = acquisition != nullptr ? frame_period(request) : std::nullopt;
  if (!period) fail("simulator_frame_rate_unproven_or_below_minimum");
  const std::optional<double> window_start = acquisition != nullptr ? acquisition_window_start(request) : std::nullopt;
  const std::optional<double> window =
      callback && window_start ? std::optional<double>(*callback - *window_start) : std::nullopt;
  const std::optional<double> timeout = contract_finite(request, "timeout_sec");
  // The request's own timeout bounds the window, so a reply without a timeout is refused. For a
  // trigger reply the window includes the time before the request was issued.
  if (!timeout || !window || !(*window >= 0.0 && *window <= *timeout)) fail("acquisition_window_outside_request_timeout");
  const std::optional<std::string>& instance = sample.source_instance_id;
  if (!instance || instance->empty() || !is_text(contract_member(*delivery, "instance"), *instance)) {
    fail("source_instance_mismatch");
  }
  if (!generation.is_number_integer() ||
      !msfs_definition_delivery::same_value(generation, chain_value(payload, "connector_simconnect_generation"))) {
    fail("connection_generation_mismatch");
  }
  // Both generations are dereferenced further down for the lineage, which is allowed only because
  // this reason leads to a return first.
  if (!sample.aircraft_identity_generation || !sample.profile_generation) fail("source_lineage_incomplete");
  const Json* host = contract_member(payload, "connector_target_host");
  // Trimmed and lowercased before the lookup, so spelling variants of a host match; an absent or
  // null host is looked up as empty text.
  const std::string host_text =
      host == nullptr || host->is_null() ? std::string() : text::to_lower(text::strip(
          host->is_string() ? host->get_ref<const std::string&>() : pyfloat::py_str(*host)));
  if (std::find(LOOPBACK.begin(), LOOPBACK.end(), host_text) == LOOPBACK.end()) fail("connector_not_on_this_host");
  const Json* sent_at = contract_member(payload, "connector_sent_at_utc");
  const std::optional<double> sent_epoch = sent_at != nullptr ? detail::epoch(*sent_at) : std::nullopt;
  // A difference between two wall clocks, so it can come out slightly negative; down to -0.05 s is
  // tolerated below.
  const std::optional<double> transport =
      sent_epoch ? std::optional<double>(received_epoch - *sent_epoch) : std::nullopt;
  const std::optional<double> send = contract_finite(*delivery, "send_monotonic_sec");
  const std::optional<double> delivery_callback = contract_finite(*delivery, "callback_monotonic_sec");
  // Both readings come from the delivery itself, so the wait before sending is measured without
  // involving the receiver's clock.
  const std::optional<double> callback_to_send =
      send && delivery_callback ? std::optional<double>(*send - *delivery_callback) : std::nullopt;
  if (!transport || !callback_to_send || !(*transport >= -0.05 && *transport <= MAX_PLAUSIBLE_AGE_SEC) ||
      !(*callback_to_send >= 0.0 && *callback_to_send <= MAX_PLAUSIBLE_AGE_SEC)) {
    fail("frame_age_unknown");
  }
  // From here on the optionals tested above (window, period, transport, callback_to_send and both
  // generations) hold values; the code below dereferences them without further tests.
  if (reason) {
    Json out = reject(*reason);
    if (*reason == "simulator_frame_rate_unproven_or_below_minimum") {
      const std::optional<std::string_view> evidence = frame_evidence_reason(request);
      out["frame_evidence"] = evidence ? Json(std::string(*evidence)) : Json(nullptr);
    }
    return out;
  }

  Json fields = Json::object();
  Json unbound = Json::array();
  for (const CoreSource& core : CORE_SOURCES) {
    const Json* raw_value = contract_member(payload, std::string(core.variable).c_str());
    const std::optional<double> raw = raw_value != nullptr ? detail::finite(*raw_value) : std::nullopt;
    const Json* entry = contract_member(switch_diagnostics, std::string(core.field).c_str());
    // A field is bound only when its raw variable is finite, the adapter's value agrees with it,
    // and the diagnostics do not call the adapter unreliable. Other fields are listed as unbound
    // without spoiling the frame.
    if (raw && detail::compare(core.comparison, core_value(sample, core.field), *raw) &&
        detail::adapter_reliable(entry)) {
      fields[std::string(core.field)] = std::string(core.variable);
    } else {
      unbound.push_back(std::string(core.field));
    }
  }
  if (fields.empty()) {
    Json out = reject("no_core_field_bound");
    out["unbound"] = std::move(unbound);
    return out;
  }
  const std::vector<Json> lineage{Json(*sample.aircraft_identity_generation), Json(*sample.profile_generation)};
  // The chain is advanced last, so a frame that fails a check above cannot become the link that
  // the next one is compared with.
  const std::optional<std::string_view> chained = check(*delivery, request, lineage);
  // A first frame is let through: it has nothing to be compared with, but its record carries the
  // observation that starts the runtime chain.
  if (chained && *chained != "first_matched_frame_of_connection") return reject(*chained);

  Json observed_delivery = Json::object();
  for (const char* key : {"instance", "connection_generation", "aircraft_generation", "sim_time", "simulation_rate"}) {
    observed_delivery[key] = chain_value(*delivery, key);
  }
  Json observation = Json::object();
  observation["delivery"] = std::move(observed_delivery);
  observation["acquisition"] = request;
  observation["lineage"] = Json::array({lineage[0], lineage[1]});
  Json out = Json::object();
  // A first frame has its fields but a null contract and the reason for it; the contract appears
  // from the next consistent frame on.
  out["contract"] = chained ? Json(nullptr) : Json(std::string(CONTRACT));
  out["reason"] = chained ? Json(std::string(*chained)) : Json(nullptr);
  out["continuity_observation"] = std::move(observation);
  out["source_generation"] = generation;
  out["request_id"] = chain_value(request, "request_id");
  out["request_window_sec"] = pyfloat::round_to(*window, 4);
  out["frame_period_sec"] = pyfloat::round_to(*period, 4);
  // An upper estimate of the age at reception, from unrounded parts: window 0.10, period 0.02,
  // wait before sending 0.01 and transport -0.03 give 0.13, since a negative transport counts as
  // zero and must not make the data look younger.
  out["acquisition_age_sec"] = *window + *period + *callback_to_send + std::max(0.0, *transport);
  // Without a reception time the record stays null here, and binding_age() then finds no age, so
  // the binding cannot pass as fresh.
  out["received_monotonic"] = received_monotonic ? Json(*received_monotonic) : Json(nullptr);
  out["fields"] = std::move(fields);
  out["unbound"] = std::move(unbound);
  return out;
}

// Repeats the continuity check on the consumer's side, from the observation stored in the binding,
// and writes the verdict into that binding. The first frame seen by this chain is refused; the
// next consistent one that carries the contract is accepted.
void RuntimeFrameContinuity::observe(TelemetrySample& sample) {
  const bool has_binding = sample.msfs_frame_binding && sample.msfs_frame_binding->is_object();
  std::optional<std::vector<Json>> key;
  Json observation = nullptr;
  if (has_binding) {
    Json& binding = sample.msfs_frame_binding.mutable_json();
    // Refused until proven, so the early returns below cannot leave an acceptance that arrived
    // with the binding.
    binding["runtime_chain_accepted"] = false;
    observation = chain_value(binding, "continuity_observation");
    const Json delivery_of = observation.is_object() ? chain_value(observation, "delivery") : Json(nullptr);
    const Json lineage = observation.is_object() ? chain_value(observation, "lineage") : Json(nullptr);
    // Identifies one received frame by its connection, lineage, request and reception time, so
    // that a repeated sample can be told from a new frame.
    key = std::vector<Json>{chain_value(delivery_of, "instance"), chain_value(delivery_of, "connection_generation"),
                            chain_value(delivery_of, "aircraft_generation"),
                            lineage.is_array() ? lineage : Json::array(), chain_value(binding, "request_id"),
                            chain_value(binding, "received_monotonic")};
  }
  // A hold or a delivery that is not current breaks the chain. The key is remembered with a
  // refusal, so the same frame stays refused if it is seen again after the hold.
  if (!observation.is_object() || !current_delivery(&*sample.msfs_definition_delivery) || contract_held(sample)) {
    chain_.reset();
    last_key_ = std::move(key);
    last_accepted_ = false;
    return;
  }
  Json& binding = sample.msfs_frame_binding.mutable_json();
  // A repeat gets the earlier verdict. Running check() again would find a callback that has not
  // advanced and break a good chain.
  if (last_key_ && key == last_key_) {
    binding["runtime_chain_accepted"] = last_accepted_;
    return;
  }
  last_key_ = key;
  // The producing chain has restarted, so this one restarts with it; otherwise the frame could be
  // judged against a link from before the break.
  if (is_text(contract_member(binding, "reason"), "first_matched_frame_of_connection")) chain_.reset();
  std::vector<Json> lineage;
  if (const Json& given = chain_value(observation, "lineage"); given.is_array()) {
    lineage.assign(given.begin(), given.end());
  }
  const std::optional<std::string_view> reason =
      chain_.check(chain_value(observation, "delivery"), chain_value(observation, "acquisition"), lineage);
  // Both must hold: this chain found no break, and the producing chain granted the contract.
  last_accepted_ = !reason && is_text(contract_member(binding, "contract"), msfs_approach_contract::CONTRACT);
  binding["runtime_chain_accepted"] = last_accepted_;
}

// Counts one binding outcome and, when the request is MATCHED, refreshes the timing figures. The
// two parts are independent: a refused binding can still bring new timing, and a request that is
// not matched leaves the old timing in place.
void FrameBindingStats::observe(const Json& frame_binding, const Json& acquisition_request) {
  if (frame_binding.is_object()) {
    // Counted as read, the outcome before its frame evidence; a text is read in place.
    std::string written;
    // The returned view points either into the value or into `written`, which the next converted
    // value overwrites, so it has to be used before the following call.
    const auto text_of = [&written](const Json& value) -> std::string_view {
      if (value.is_string()) return value.get_ref<const std::string&>();
      written = pyjson::text_form(value, pyjson::TextRule::as_str);
      return written;
    };
    const auto count = [this](std::string_view reason) {
      // Only listed reasons are counted, so unexpected text in a binding cannot make the table
      // grow without end.
      if (!msfs_definition_delivery::is_member(msfs_definition_delivery::BINDING_REASONS, reason)) return;
      auto found = counts_.find(reason);
      if (found == counts_.end()) found = counts_.emplace(std::string(reason), 0).first;
      // An entry that is not an integer starts again from zero.
      const std::int64_t now = found->is_number_integer() ? found->get<std::int64_t>() : 0;
      *found = std::min(now + 1, MAX);
    };
    const auto contract = frame_binding.find("contract");
    if (contract != frame_binding.end() && contract->is_string() &&
        contract->get_ref<const std::string&>() == msfs_approach_contract::CONTRACT) {
      count("BOUND");
    } else {
      const auto reason = frame_binding.find("reason");
      count(reason == frame_binding.end() ? std::string_view("None") : text_of(*reason));
    }
    const auto evidence = frame_binding.find("frame_evidence");
    if (evidence != frame_binding.end() && !evidence->is_null() && !(evidence->is_string() && evidence->empty()) &&
        !((evidence->is_object() || evidence->is_array()) && evidence->empty())) {
      // Counted on top of the reason, so one refused frame can raise two counters.
      count(text_of(*evidence));
    }
  }
  if (!acquisition_request.is_object()) return;
  const auto state = acquisition_request.find("state");
  if (state == acquisition_request.end() || !state->is_string() || state->get_ref<const std::string&>() != "MATCHED") {
    return;
  }
  const std::optional<double> measured = contract_finite(acquisition_request, "frame_rate_monotonic_sec");
  const std::optional<double> issued = contract_finite(acquisition_request, "request_issued_monotonic_sec");
  const std::optional<double> callback = contract_finite(acquisition_request, "callback_monotonic_sec");
  std::array<std::pair<std::string_view, Json>, 3> timing;
  std::size_t members = 0;
  if (measured && *measured >= 0.0 && callback && issued) {
    // Signed on purpose: with measured 10.00, issued 10.01 and callback 10.05 this gives -50 and
    // the next figure 40. A measurement after the callback shows up as a positive number.
    timing[members++] = {"measured_minus_callback_ms", clamped_ms(*measured - *callback, -60000.0, 60000.0)};
    timing[members++] = {"callback_minus_issued_ms", clamped_ms(*callback - *issued, 0.0, 60000.0)};
  }
  const auto events = acquisition_request.find("frame_events_since_request");
  if (events != acquisition_request.end() && events->is_number_integer()) {
    // The unsigned branch keeps a huge value from turning negative in a signed read; a count out
    // of range is left out rather than clamped.
    const bool in_range = events->is_number_unsigned() ? events->get<std::uint64_t>() <= 1000000U
                                                       : events->get<std::int64_t>() >= 0 && events->get<std::int64_t>() <= 1000000;
    if (in_range) timing[members++] = {"frame_events_since_request", *events};
  }
  // With nothing usable in this reply, the figures of the last one stay.
  if (members == 0) return;
  // The same members as the last timing's (every matched reply of a stream): numbers
  // written in place, no key made again.
  auto& held = timing_.get_ref<Json::object_t&>();
  // Names are compared by position, which works because the figures are filled in a fixed order
  // and the mapping keeps insertion order.
  bool same_members = held.size() == members;
  for (std::size_t i = 0; i < members && same_members; ++i) same_members = held.data()[i].first == timing[i].first;
  if (!same_members) {
    Json fresh = Json::object();
    for (std::size_t i = 0; i < members; ++i) fresh[std::string(timing[i].first)] = nullptr;
    timing_ = std::move(fresh);
  }
  // The mapping is fetched again because `held` may refer to the one that was just replaced.
  for (std::size_t i = 0; i < members; ++i) timing_.get_ref<Json::object_t&>().data()[i].second = std::move(timing[i].second);
}

// Starts from a JSON null, so write_diagnostics() builds the two-member form from scratch.
Json FrameBindingStats::diagnostics() const {
  Json out;
  write_diagnostics(out);
  return out;
}

// Reuses `out` when it has exactly the two members in this order; anything else is replaced first,
// because the slots below are addressed by position and not by name.
void FrameBindingStats::write_diagnostics(Json& out) const {
  const auto* members = out.is_object() ? out.get_ptr<const Json::object_t*>() : nullptr;
  if (members == nullptr || members->size() != 2 || members->data()[0].first != "frame_binding" ||
      members->data()[1].first != "frame_timing") {
    out = Json::object();
    out["frame_binding"] = nullptr;
    out["frame_timing"] = nullptr;
  }
  auto* slots = out.get_ref<Json::object_t&>().data();
  write_json_over(slots[0].second, counts_);
  write_json_over(slots[1].second, timing_);
}

}  // namespace flyvane_v2::core
