// The automatic half of the listener side: standard autopilot liveness, automatic FMA
// observation, the FSLabs FCU projection into the audit input, and the hand-off of
// automatic records to the runtime and the worker queue. Memory only.
#include <cmath>

#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/app/sha256.hpp"

namespace flyvane_v2::audit::nav_evidence {

namespace nfa = core::nav_fma_automatic;
namespace fcu = core::fslabs_fcu_diagnostics;

namespace {

// The object is a function-local static, so callers may hold the returned reference for as long as
// they like; a temporary would dangle.
const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

// Absent and non-object values both come back as the shared empty object, so lookups can be
// chained without a null check at every level. The result refers into the caller's document and
// must not outlive it.
const Json& mapping_or_empty(const Json* value) {
  return value != nullptr && value->is_object() ? *value : empty_object();
}

bool is_exact_integer(const Json& value) { return value.is_number_integer() && !value.is_boolean(); }

// An integer the way Python's isinstance(v, int) sees it: booleans included.
std::optional<std::int64_t> python_int(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> integer_or_none(const Json& value) {
  return value.is_number_integer() ? std::optional<std::int64_t>(value.get<std::int64_t>()) : std::nullopt;
}

std::optional<std::string> text_or_none(const Json* value) {
  return value != nullptr && value->is_string() ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}

// Follows Python's truth rule: null, false, 0, "" and an empty array or object count as false,
// while text such as "0" counts as true.
bool truthy(const Json* value) {
  if (value == nullptr || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0.0;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  return !value->empty();
}

// Python's == between two decoded values: texts exactly, numbers by value, absent only
// with absent.
bool same(const Json* a, const Json* b) {
  const bool a_absent = a == nullptr || a->is_null();
  const bool b_absent = b == nullptr || b->is_null();
  if (a_absent || b_absent) return a_absent && b_absent;
  // Booleans are compared as numbers, so true equals 1 and 1.0, while a number and the text "1"
  // differ.
  if (a->is_number() || a->is_boolean()) {
    if (!(b->is_number() || b->is_boolean())) return false;
    const auto d = [](const Json& v) { return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>(); };
    return d(*a) == d(*b);
  }
  return *a == *b;
}

// The first `count` code points of UTF-8 text.
std::string_view code_point_prefix(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    const utf8::Step step = utf8::decode(text, pos);
    // A step of length zero still moves one byte, so the loop makes progress on undecodable input.
    // Each such byte uses up one of the counted code points.
    pos += step.length > 0 ? step.length : 1;
  }
  return text.substr(0, std::min(pos, text.size()));
}

bool lower_hex64(const Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An aware ISO-8601 time ("Z" read as "+00:00"); none for a naive or malformed one.
std::optional<iso_time::SystemTime> aware_time(const std::string& text) {
  std::string replaced;
  for (const char c : text) {
    if (c == 'Z') {
      replaced += "+00:00";
    } else {
      replaced += c;
    }
  }
  // The sign is searched for from the time separator onwards, because the date's own hyphens would
  // otherwise pass as an offset. "2024-05-01T10:00:00" finds no sign after the T and is refused;
  // with a trailing Z it has become "+00:00" and goes on to the parser.
  const std::size_t time_at = replaced.find_first_of("T ");
  if (time_at == std::string::npos || replaced.find_first_of("+-", time_at) == std::string::npos) return std::nullopt;
  return iso_time::parse_iso8601(replaced);
}

// Rounds to the nearest nanosecond instead of truncating, so 1.5 s gives 1500000000.
std::int64_t monotonic_ns(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

}  // namespace

// Gathers values and per-source freshness in a simulator-specific way, then makes one shared call
// to the liveness object. The lock is held throughout, and enqueue_automatic_events takes the same
// lock again further down, so lock_ has to be re-entrant.
void NavFmaEvidence::observe_universal_ap_(const Json& payload, const Json* freshness,
                                           const Json& connector_generation,
                                           const Json& aircraft_identity_generation) {
  const std::lock_guard lock(lock_);
  if (!universal_ap_ || !payload.is_object()) return;
  core::UniversalApLiveness& liveness = *universal_ap_;
  const std::string profile = effective_profile_text_();
  Json values = Json::object();
  Json fresh = Json::object();
  Json generation = nullptr;
  bool native = false;
  if (simulator_ == "xplane") {
    const Json& health = mapping_or_empty(freshness);
    const auto visit = [&](std::string_view name) {
      if (const Json* value = find_entry(payload, name)) values[std::string(name)] = *value;
      const Json* entry = find_entry(health, name);
      const Json* flag = entry != nullptr && entry->is_object() ? find_entry(*entry, "fresh") : nullptr;
      // A flag is written for every visited name, including those the payload lacks. Anything but
      // a literal true, such as a missing entry or the number 1, reads as not fresh.
      fresh[std::string(name)] = flag != nullptr && flag->is_boolean() && flag->get<bool>();
      // The first source in visiting order that carries an integer generation decides it for the
      // whole sample; later entries are not compared with it.
      if (generation.is_null() && entry != nullptr && entry->is_object()) {
        const Json* g = find_entry(*entry, "current_profile_generation");
        if (g != nullptr && is_exact_integer(*g)) generation = *g;
      }
    };
    for (std::string_view name : core::XPLANE_STANDARD_AP_SOURCES) visit(name);
    for (std::string_view name : core::XPLANE_AP_CONTEXT) visit(name);
    const Json* cmd = find_entry(payload, "laminar/B738/autopilot/cmd_a_status");
    const Json one = 1;
    // The number 1 or true sets the flag; the text "1" or an absent entry leaves it false.
    native = same(cmd, &one) && cmd != nullptr && (cmd->is_number() || cmd->is_boolean());
  } else {
    core::MsfsStandardApPacket packet =
        core::msfs_standard_ap_packet(payload, options_.wall ? options_.wall() : iso_time::now_utc());
    // An invalid packet leaves values empty, and since the freshness loop below runs over values,
    // that map stays empty too. The packet's validity therefore stands for the freshness of every
    // value in it.
    if (packet.valid) values = std::move(packet.values);
    const Json* master = find_entry(payload, core::MSFS_AUTOPILOT_MASTER);
    if (packet.valid && master != nullptr && master->is_number()) values[std::string(core::MSFS_AUTOPILOT_MASTER)] = *master;
    for (const auto& [name, value] : values.items()) fresh[name] = packet.valid;
    if (const Json* g = find_entry(payload, "profile_generation")) generation = *g;
  }
  const Json& identity = mapping_or_empty(find_entry(payload, "connector_identity"));
  const std::optional<std::string> connector_instance = text_or_none(find_entry(identity, "connector_instance_id"));
  // With no values and no scope yet there is nothing to track. Once a scope exists, an empty
  // sample still goes on to observe, so the loss of the sources is seen.
  if (values.empty() && !liveness.scope()) return;
  std::optional<std::int64_t> profile_generation =
      is_exact_integer(generation) ? std::optional<std::int64_t>(generation.get<std::int64_t>()) : std::nullopt;
  // A sample without a usable generation carries on with the one in the current scope, so a gap in
  // the metadata does not by itself look like a changed generation.
  if (!profile_generation && liveness.scope()) profile_generation = liveness.scope()->profile_generation;
  const Json operational = summary_value_("operational_session_id");
  const std::optional<std::string> session_id = text_or_none(&operational);
  const bool proved = liveness.observe({.simulator = simulator_,
                                        .profile = profile,
                                        .session_id = session_id,
                                        .source_generation = integer_or_none(connector_generation),
                                        .identity_generation = integer_or_none(aircraft_identity_generation),
                                        .profile_generation = profile_generation,
                                        .values = values,
                                        .fresh = fresh,
                                        .observed_utc = now_utc(),
                                        .native_comparator_active = native,
                                        .connector_instance_id = connector_instance});
  // The event is sent when observe returns true and the profile has a diagnostic adapter. Without
  // an adapter the proof still shows in the summary written at the end.
  if (proved) {
    if (const auto adapter = nfa::diagnostic_capability(simulator_, profile)) {
      nfa::SourceContext context{.simulator = simulator_, .profile = profile};
      context.operational_session_id = session_id;
      context.flight_id = integer_or_none(summary_value_("backend_flight_id"));
      context.source_generation = integer_or_none(connector_generation);
      context.identity_generation = integer_or_none(aircraft_identity_generation);
      context.profile_generation = profile_generation;
      context.sample_monotonic_ns = monotonic_ns(now_mono());
      context.sample_utc = now_utc();
      Json record = nfa::context_event(context, *adapter, "STANDARD_AP_DRIVEN", "simulator_ap_liveness_only");
      record["standard_ap_liveness"] = "PROVEN";
      record["standard_ap_first_source"] =
          liveness.first_driven_source() ? Json(*liveness.first_driven_source()) : Json(nullptr);
      std::vector<Json> events;
      events.push_back(std::move(record));
      enqueue_automatic_events(std::move(events));
    }
  }
  summary_["standard_ap_liveness"] = liveness.summary();
}

// Works in three stages: copy the session fields under the lock, build the readings from the
// payload, then lock again to run the tracker and publish. The X-Plane branch takes freshness from
// the health map, whereas the MSFS branch must first settle which profile applies and then check
// the diagnostic envelope. Both fill the same locals, so the closing stage is shared.
void NavFmaEvidence::observe_automatic_(const Json& payload, const Json* freshness, const Json& connector_generation,
                                        const Json& aircraft_identity_generation) {
  if (!automatic_tracker_ || !payload.is_object()) return;
  std::string profile;
  Json operational = nullptr;
  Json flight = nullptr;
  Json icao = nullptr;
  {
    const std::lock_guard lock(lock_);
    profile = effective_profile_text_();
    operational = summary_value_("operational_session_id");
    flight = summary_value_("backend_flight_id");
    icao = summary_value_("aircraft_icao");
  }
  std::optional<std::string> detected;
  Json raw_values = Json::object();
  Json states = Json::object();
  Json ages_ms = Json::object();
  std::optional<Json> presence;
  std::optional<Json> zero_unambiguous;
  std::optional<Json> canary_raw;
  Json canary_ssm = Json::object();
  std::optional<std::int64_t> profile_generation;
  nfa::SourceContext context;
  const bool xplane = simulator_ == "xplane";

  if (xplane) {
    const Json& identity = mapping_or_empty(find_entry(payload, "_aircraft_identity"));
    // A fingerprint that is not exactly 64 lowercase hex digits leaves the identity unset; it does
    // not stop the observation.
    if (const Json* fingerprint = find_entry(identity, "stable_fingerprint"); lower_hex64(fingerprint)) {
      detected = fingerprint->get<std::string>();
    }
    const auto capability = nfa::diagnostic_capability("xplane", profile);
    if (!capability) return;
    const Json& health = mapping_or_empty(freshness);
    for (std::string_view source : capability->sources) {
      const std::string name(source);
      if (const Json* value = find_entry(payload, source)) raw_values[name] = *value;
      const Json* entry = find_entry(health, source);
      const bool map = entry != nullptr && entry->is_object();
      const Json* flag = map ? find_entry(*entry, "fresh") : nullptr;
      const Json* seen = map ? find_entry(*entry, "last_observed_at") : nullptr;
      // A source that was seen before but is not fresh is STALE, and one with no observation time
      // is MISSING. The state is derived from the health entry alone, so a value may sit in
      // raw_values while its state says MISSING.
      if (flag != nullptr && flag->is_boolean() && flag->get<bool>()) {
        states[name] = "FRESH";
      } else if (seen != nullptr && !seen->is_null()) {
        states[name] = "STALE";
      } else {
        states[name] = "MISSING";
      }
      if (map) {
        const Json* age = find_entry(*entry, "age_sec");
        if (age != nullptr && (age->is_number() || age->is_boolean())) {
          const double seconds = age->is_boolean() ? (age->get<bool>() ? 1.0 : 0.0) : age->get<double>();
          // Health ages are in seconds and the tracker's readings in milliseconds, so 1.5 becomes
          // 1500.
          ages_ms[name] = seconds * 1000.0;
        }
        // Keeps trying further sources until one yields an integer; after that the generation is
        // fixed for this sample.
        if (!profile_generation) {
          if (const Json* g = find_entry(*entry, "current_profile_generation")) profile_generation = python_int(*g);
        }
      }
    }
    context.age_basis = "same_process_monotonic";
  } else {
    const Json* title = find_entry(payload, "aircraft_title");
    const Json* hint = find_entry(payload, "connector_adapter_hint");
    if (title != nullptr && title->is_string() && hint != nullptr && hint->is_string() &&
        !title->get_ref<const std::string&>().empty() && !hint->get_ref<const std::string&>().empty()) {
      // The zero byte between the two texts keeps their boundary in the hash: without it, hint
      // "ab" with title "c" would hash the same as hint "a" with title "bc". The limits count code
      // points, so a multi-byte character is not cut in half.
      std::string material(code_point_prefix(hint->get_ref<const std::string&>(), 64));
      material.push_back('\0');
      material += code_point_prefix(title->get_ref<const std::string&>(), 256);
      detected = core::sha256_hex(material);
    }
    const Json* instance_value = find_entry(payload, "connector_instance_id");
    // An empty or null top-level id counts as missing here, and the one inside connector_identity
    // is used instead.
    if (!truthy(instance_value)) {
      const Json& identity = mapping_or_empty(find_entry(payload, "connector_identity"));
      instance_value = find_entry(identity, "connector_instance_id");
    }
    const std::optional<std::string> instance = instance_value != nullptr ? identifier(*instance_value) : std::nullopt;
    const Json* refresh = find_entry(payload, "aircraft_identity_refresh_state");
    const bool identity_fresh = refresh != nullptr && *refresh == "fresh";
    const Json fbw = "fbw_a32nx";
    // The FBW profile needs all four proofs: a fresh identity, the exact hint, a hint generation
    // equal to the current identity generation, and a usable connector instance. A hint left over
    // from an earlier aircraft fails on the generation.
    const bool validated_fbw = identity_fresh && same(hint, &fbw) &&
                               same(find_entry(payload, "connector_adapter_hint_generation"), &aircraft_identity_generation) &&
                               instance.has_value();
    std::optional<std::string> resolved;
    // A validated hint takes precedence over the stored profile. Otherwise the stored profile is
    // used if the identity is fresh and a capability exists for it.
    if (validated_fbw) {
      resolved = "fbw_a32nx";
    } else if (identity_fresh && nfa::diagnostic_capability("msfs", profile)) {
      resolved = profile;
    }
    // Closes the second route to FBW: a stored profile of that name gets through the branch above
    // on a fresh identity alone, so it is withdrawn unless the full validation held.
    if (resolved && *resolved == "fbw_a32nx" && !validated_fbw) resolved.reset();
    {
      const std::lock_guard lock(lock_);
      const Json previous = summary_value_("automatic_effective_profile");
      summary_["automatic_effective_profile"] = resolved ? Json(*resolved) : Json(nullptr);
      summary_["automatic_unavailable_reason"] =
          resolved ? Json(nullptr) : Json("identity_pending_or_unsupported_profile");
      // Losing or changing a resolved profile invalidates the tracker before any new sample is
      // read. Going from "fbw_a32nx" to none triggers it; going from none to "fbw_a32nx" does not,
      // as there was no earlier profile to invalidate.
      if (!previous.is_null() && (!resolved || previous != Json(*resolved))) {
        enqueue_automatic_events(automatic_tracker_->invalidate_profile("unknown"));
        summary_["automatic_source_generation_resets"] = automatic_tracker_->source_generation_resets;
      }
    }
    // Must stay after the block above, so that a lost profile is published and invalidated even
    // though this sample is not observed.
    if (!resolved) return;
    profile = *resolved;
    const auto capability = nfa::diagnostic_capability("msfs", profile);
    const bool has_sources = capability && !capability->sources.empty();
    const Json& envelope = has_sources ? mapping_or_empty(find_entry(payload, "msfs_fma_diagnostics")) : empty_object();
    const Json* raw = find_entry(envelope, "raw_sources");
    const bool raw_map = raw != nullptr && raw->is_object();
    if (has_sources && raw_map) {
      for (std::string_view name : nfa::FBW_SOURCES) {
        if (const Json* value = find_entry(*raw, name)) raw_values[std::string(name)] = *value;
      }
    }
    const Json* status = find_entry(envelope, "source_status");
    const Json instance_json = instance ? Json(*instance) : Json(nullptr);
    // The envelope must belong to the same identity generation and the same connector instance as
    // the packet around it, and carry one of the two accepted statuses.
    const bool valid_envelope =
        same(find_entry(envelope, "identity_generation"), &aircraft_identity_generation) && status != nullptr &&
        (*status == "RAW_ONLY_PRESENCE_UNKNOWN" || *status == "RAW_WITH_PRESENCE_CANARY") &&
        same(find_entry(envelope, "connector_instance_id"), &instance_json);
    // Values from a rejected envelope are discarded so that they cannot reach the tracker; the
    // states below then become MISSING as well.
    if (!valid_envelope && has_sources) raw_values = Json::object();
    std::string_view source_freshness = "MISSING";
    if (valid_envelope) {
      std::optional<double> received_age_ms;
      const Json* observed = find_entry(envelope, "observed_at_utc");
      if (observed != nullptr && observed->is_string() && observed->get_ref<const std::string&>().size() <= 40) {
        if (const auto parsed = aware_time(observed->get<std::string>())) {
          // The observation time is kept as soon as it parses, even if the age check below fails
          // and freshness ends as UNKNOWN.
          context.source_observed_utc = observed->get<std::string>();
          const auto now = options_.wall ? options_.wall() : iso_time::now_utc();
          received_age_ms = std::chrono::duration<double, std::milli>(now - *parsed).count();
        }
      }
      const Json* sequence = find_entry(envelope, "sample_sequence");
      if (sequence != nullptr && is_exact_integer(*sequence) && sequence->get<std::int64_t>() >= 0) {
        context.source_sample_sequence = sequence->get<std::int64_t>();
      }
      const Json* age = find_entry(envelope, "source_age_ms_at_send");
      // Two ages are combined: the one the connector measured when sending and the one from its
      // UTC stamp to now. The larger wins, so a sent age of 300 ms with a stamp 1200 ms old gives
      // 1200 and FRESH, while a stamp 2600 ms old gives STALE. A stamp up to 500 ms in the future
      // is accepted as clock skew; beyond that the result is UNKNOWN.
      if (age != nullptr && age->is_number() && std::isfinite(age->get<double>()) && age->get<double>() >= 0.0 &&
          received_age_ms && std::isfinite(*received_age_ms) && *received_age_ms >= -500.0) {
        const double source_age = std::max({age->get<double>(), *received_age_ms, 0.0});
        context.source_age_ms = source_age;
        context.age_basis = "connector_monotonic_and_receive_utc";
        source_freshness = source_age <= 2500.0 ? "FRESH" : "STALE";
      } else {
        source_freshness = "UNKNOWN";
      }
    }
    if (capability) {
      for (std::string_view source : capability->sources) {
        const bool held = find_entry(raw_values, source) != nullptr;
        // All held sources share the envelope's freshness, since they come from one sample. A
        // source absent from it is MISSING however fresh the envelope is.
        states[std::string(source)] = held && valid_envelope ? Json(source_freshness) : Json("MISSING");
      }
    }
    // Canaries are judged on a fresh envelope alone. In the other cases presence, zero_unambiguous
    // and canary_raw stay unset, which the tracker receives as null pointers, not as negative
    // answers.
    if (valid_envelope && source_freshness == "FRESH") {
      canary_raw = Json::object();
      bool producer_present = false;
      bool both_normal = true;
      for (std::string_view name : nfa::FBW_PRESENCE_CANARIES) {
        const Json* value = raw_map ? find_entry(*raw, name) : nullptr;
        std::optional<std::int64_t> ssm;
        if (value != nullptr && !value->is_boolean() && !numeric(*value).is_null()) {
          (*canary_raw)[std::string(name)] = *value;
          // The SSM bits are used when the word yields both bits and data; otherwise the raw value
          // is kept but counts as no SSM.
          const auto [bits, data] = nfa::fbw_arinc_ssm_bits(*value);
          if (bits && data) ssm = bits;
        }
        if (ssm) {
          canary_ssm[std::string(name)] = *ssm;
          // Two different strengths of evidence: one canary at 2 or 3 is enough for presence, but
          // every canary must be 3 for a zero to be unambiguous. With one at 3 and another at 2,
          // presence is PROVEN and zeros remain ambiguous. A canary without SSM also clears
          // both_normal.
          producer_present = producer_present || *ssm == 2 || *ssm == 3;
        }
        both_normal = both_normal && ssm && *ssm == 3;
      }
      if (producer_present) {
        // The canaries vouch for the producer as a whole, so their result is applied to every FBW
        // source and not just to the canary words.
        presence = Json::object();
        for (std::string_view name : nfa::FBW_SOURCES) (*presence)[std::string(name)] = "PROVEN";
      }
      zero_unambiguous = Json::object();
      for (std::string_view name : nfa::FBW_SOURCES) (*zero_unambiguous)[std::string(name)] = both_normal;
    }
    if (context.source_age_ms) {
      for (std::string_view name : nfa::FBW_SOURCES) ages_ms[std::string(name)] = *context.source_age_ms;
    }
    if (const Json* g = find_entry(payload, "profile_generation")) profile_generation = python_int(*g);
    context.connector_instance_id = instance;
  }

  context.simulator = simulator_;
  context.profile = profile;
  context.operational_session_id = text_or_none(&operational);
  context.flight_id = integer_or_none(flight);
  context.aircraft_icao = text_or_none(&icao);
  context.detected_aircraft_identity = detected;
  context.source_generation = integer_or_none(connector_generation);
  context.identity_generation = integer_or_none(aircraft_identity_generation);
  context.profile_generation = profile_generation;
  context.sample_monotonic_ns = monotonic_ns(now_mono());
  context.sample_utc = now_utc();
  {
    const std::lock_guard lock(lock_);
    // The state may have changed since the first lock was released, so activity is checked again
    // before the tracker or the summary is touched.
    if (!active_.load()) return;
    // The MSFS branch has already published its resolved profile, so this is done for X-Plane
    // alone.
    if (xplane) {
      summary_["automatic_effective_profile"] = profile;
      summary_["automatic_unavailable_reason"] = nullptr;
    }
    nfa::FmaReadings readings;
    // The readings hold pointers to locals of this call, so they are valid only until it returns.
    readings.freshness = &states;
    readings.ages_ms = &ages_ms;
    readings.presence = presence ? &*presence : nullptr;
    readings.zero_unambiguous = zero_unambiguous ? &*zero_unambiguous : nullptr;
    std::vector<Json> events = automatic_tracker_->observe(context, raw_values, readings);
    // Each event of the sample carries the canary evidence behind it, so a record can be judged
    // without its neighbours. The test is on canary_raw being set, so an empty object is attached
    // too when no canary was readable.
    if (canary_raw) {
      for (Json& event : events) {
        event["presence_canary_raw"] = *canary_raw;
        event["presence_canary_ssm"] = canary_ssm;
        event["producer_presence_basis"] = "same_sample_fmgc_dw4";
      }
    }
    nfa::AutomaticNavFmaTracker& tracker = *automatic_tracker_;
    // Published before the early return because a late packet may produce no event. The other
    // counters are refreshed when there are events to enqueue.
    summary_["automatic_late_source_packets"] = tracker.late_source_packets;
    if (events.empty()) return;
    summary_["automatic_raw_transitions"] = tracker.raw_transitions;
    summary_["automatic_decoded_transitions"] = tracker.decoded_transitions;
    summary_["automatic_source_unknown_count"] = tracker.source_unknown_count;
    summary_["automatic_source_stale_count"] = tracker.source_stale_count;
    summary_["automatic_source_generation_resets"] = tracker.source_generation_resets;
    enqueue_automatic_events(std::move(events));
  }
  // Set after the lock is released, so a woken thread that needs lock_ does not run straight into
  // it.
  wake_.set();
}

// Changes the summary and the pending freshness without locking, so the caller must already hold
// lock_. With an inactive capture and nothing pending it does nothing, and repeated resets then
// leave no extra marks.
void NavFmaEvidence::reset_fslabs_fcu_(std::string_view reason) {
  if (!fslabs_fcu_) return;
  if (!fslabs_fcu_->active() && fslabs_fcu_pending_freshness_.empty()) return;
  const Json withdrawn = fslabs_fcu_->reset(reason);
  // The withdrawn records are parked here until the next project_fslabs_fcu_ call merges them into
  // its freshness. A newer record replaces an older one of the same name.
  for (const auto& [name, record] : withdrawn.items()) fslabs_fcu_pending_freshness_[name] = record;
  summary_["fslabs_fcu_capture"] = fslabs_fcu_->summary();
  if (SensorAuditRuntime* runtime = active_runtime_()) {
    (void)runtime->mark(Json("fslabs_fcu_reset:" + std::string(reason)));
  }
}

// Returns a null pointer and no freshness when there is nothing to add, which leaves the caller
// with its own inputs. Otherwise it returns a copy of the payload with the projected values laid
// over it, and a matching freshness map.
std::pair<std::shared_ptr<const Json>, std::optional<Json>> NavFmaEvidence::project_fslabs_fcu_(
    const Json& payload, const Json* freshness, const Json& connector_generation,
    const Json& aircraft_identity_generation) {
  if (!fslabs_fcu_ || !payload.is_object()) return {nullptr, std::nullopt};
  const std::lock_guard lock(lock_);
  const std::string profile = effective_profile_text_();
  const Json operational = summary_value_("operational_session_id");
  const std::optional<std::string> session = text_or_none(&operational);
  fcu::FcuProjection projection =
      fslabs_fcu_->project(payload, profile, session ? std::optional<std::string_view>(*session) : std::nullopt,
                           integer_or_none(connector_generation), integer_or_none(aircraft_identity_generation),
                           fslabs_profile_generation_);
  // Takes the parked withdrawals and empties the store in one step, so each is delivered once.
  Json pending = std::exchange(fslabs_fcu_pending_freshness_, Json::object());
  if (fslabs_fcu_->packets != 0) summary_["fslabs_fcu_capture"] = fslabs_fcu_->summary();
  if (projection.reset_reason) {
    if (SensorAuditRuntime* runtime = active_runtime_()) {
      (void)runtime->mark(Json("fslabs_fcu_reset:" + *projection.reset_reason));
    }
  }
  // Order sets precedence: a record from this projection overrides a parked withdrawal of the same
  // name, and below both override the freshness passed in.
  for (const auto& [name, record] : projection.freshness.items()) pending[name] = record;
  // A withdrawal without new values still produces output; returning early on empty values alone
  // would lose records already taken from the store.
  if (projection.values.empty() && pending.empty()) return {nullptr, std::nullopt};
  Json combined = freshness != nullptr && freshness->is_object() ? *freshness : Json::object();
  for (const auto& [name, record] : pending.items()) combined[name] = record;
  auto out = std::make_shared<Json>(payload);
  for (const auto& [name, value] : projection.values.items()) (*out)[name] = value;
  return {std::move(out), std::move(combined)};
}

// Offers each event to two independent destinations, the runtime and the local worker queue, so a
// drop on one side does not affect the other. Both share one immutable record. It takes lock_
// itself, also when called by methods that already hold it.
void NavFmaEvidence::enqueue_automatic_events(std::vector<Json> events) {
  const std::lock_guard lock(lock_);
  for (Json& event : events) {
    std::shared_ptr<const Json> shared = std::make_shared<const Json>(std::move(event));
    const Json& record = *shared;
    add_("automatic_events_observed", 1);
    if (SensorAuditRuntime* runtime = active_runtime_()) {
      // A refusal counts as a remote drop and an exception as an internal error. Neither leaves
      // the loop, so the local queue still gets the record and the later events still run.
      try {
        if (!runtime->observe_nav_fma_diagnostic(record)) add_("automatic_remote_dropped", 1);
      } catch (const std::exception&) {
        add_("automatic_internal_errors", 1);
      }
    } else if (active_.load()) {
      // While active without a runtime, records wait in a bounded buffer. When it is full the
      // oldest gives way, so the most recent ones are kept.
      if (remote_automatic_pending_.size() >= MAX_REMOTE_PENDING) {
        add_("automatic_remote_dropped", 1);
        remote_automatic_pending_.pop_front();
      }
      remote_automatic_pending_.push_back(shared);
    }
    // Classification must come before the move into the queue: once the worker owns the record it
    // may be released, and the record reference must not be used after that.
    const Json* type = find_entry(record, "event_type");
    const bool critical = type != nullptr && type->is_string() &&
                          detail::critical_automatic_type(type->get_ref<const std::string&>());
    bool queued = false;
    // Ordinary events are admitted while the queue is below half its limit, which reserves the
    // rest for critical ones. With a limit of 100, an ordinary event is refused once 50 are
    // waiting, while a critical one is still tried.
    if (critical || queue_.size() < MAX_QUEUE / 2) queued = queue_.try_put(WorkItem{nullptr, std::move(shared)});
    if (!queued) {
      add_("automatic_queue_dropped", 1);
      // A lost critical event is counted in both totals, so the critical figure is a subset of the
      // general one.
      if (critical) add_("automatic_critical_events_dropped", 1);
      continue;
    }
    add_("automatic_events_admitted", 1);
    const auto size = static_cast<std::int64_t>(queue_.size());
    if (size > count_("local_queue_high_watermark")) summary_["local_queue_high_watermark"] = size;
  }
}

// Sends the capture marker and the pending terminal records, each guarded by its own flag, so one
// can go out on an earlier call than the other. If the runtime is inactive the flags stay clear
// and a later call can still deliver.
void NavFmaEvidence::flush_terminal_to_runtime(SensorAuditRuntime& runtime) {
  const std::lock_guard lock(lock_);
  if (fslabs_fcu_ && fslabs_fcu_->packets != 0 && !fslabs_fcu_marker_sent_ &&
      fslabs_fcu_->terminal_status != "NOT_FINISHED" && runtime.active()) {
    fslabs_fcu_marker_sent_ = true;
    (void)runtime.mark(Json(fslabs_fcu_->marker_label()));
  }
  if (terminal_remote_sent_ || pending_terminal_.empty() || !runtime.active()) return;
  // Set before the loop, so a record that is refused or throws is counted and not retried, and
  // records already delivered are not sent twice. The pending list itself is left unchanged.
  terminal_remote_sent_ = true;
  for (const Json& record : pending_terminal_) {
    try {
      if (!runtime.observe_nav_fma_diagnostic(record)) add_("automatic_remote_dropped", 1);
    } catch (const std::exception&) {
      // An exception adds to both counters here, since the record was also lost to the runtime; a
      // plain refusal adds to the drop count alone.
      add_("automatic_internal_errors", 1);
      add_("automatic_remote_dropped", 1);
    }
  }
}

}  // namespace flyvane_v2::audit::nav_evidence
