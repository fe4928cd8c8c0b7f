/*
 * Validates the envelope nested in a connector payload and turns its numeric sources into values
 * with a fresh flag for each. One chain of checks serves both the stateless fslabs_fcu_packet and
 * the capture's project, which adds a scope, the last value of each source and running counters.
 * When a packet is refused, the scope changes or a source changes too often, the capture withdraws
 * what it had projected by reporting it as not fresh. Value arrays and per-source state share the
 * positions of FSLABS_FCU_SOURCES. The terminal status is settled by finish, so the final marker
 * label is read after it.
 */
#include "flyvane_v2/core/nav/fslabs_fcu_diagnostics.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core::fslabs_fcu_diagnostics {

namespace {

constexpr std::size_t kMaxStampChars = 40;

// Gives null for a non-object as well as for an absent key, so lookups can be chained. A member
// that is present but JSON null gives a non-null pointer. The pointer borrows from the object and
// lives no longer than it.
const Json* fcu_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An integer value: a boolean or a float does not qualify.
std::optional<std::int64_t> fcu_integer(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // Unsigned values count as integers too, and one above INT64_MAX would turn negative in the
  // conversion below.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

// Numbers compare by value (7 equals 7.0); absent and non-numbers never equal a generation.
bool fcu_same_number(const Json* value, std::int64_t generation) {
  return value != nullptr && value->is_number() && *value == Json(generation);
}

// A finite JSON number, never text or a boolean.
std::optional<Json> fcu_numeric(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_float()) {
    if (!std::isfinite(value->get<double>())) return std::nullopt;
    return *value;
  }
  if (value->is_number_integer()) return *value;
  return std::nullopt;
}

// The result may be an empty string. The packet check refuses that, so a stored scope never holds
// one.
std::optional<std::string> fcu_connector_instance(const Json& payload) {
  const Json* identity = fcu_member(payload, "connector_identity");
  if (identity == nullptr || !identity->is_object()) return std::nullopt;
  const Json* id = fcu_member(*identity, "connector_instance_id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// The stamp with every "Z" written as "+00:00", read as a date and time of day that carries
// its own UTC offset; a naive time proves nothing about its age.
std::optional<iso_time::SystemTime> fcu_stamp(std::string_view raw) {
  const std::string stamp = text::replace_all(raw, "Z", "+00:00");
  // Guarantees that position 10 exists and that some text follows the separator.
  if (stamp.size() <= 11 || (stamp[10] != 'T' && stamp[10] != ' ')) return std::nullopt;
  // The search starts behind the date, whose own hyphens would otherwise pass for an offset.
  // 12:00:00Z has become 12:00:00+00:00 by now and passes; a bare 12:00:00 is refused.
  const std::string_view time_part = std::string_view(stamp).substr(11);
  if (time_part.find_first_of("+-") == std::string_view::npos) return std::nullopt;
  return iso_time::parse_iso8601(stamp);
}

Json fresh_entry(bool fresh) {
  Json entry = Json::object();
  entry.get_ref<Json::object_t&>().append_new_from("fresh", fresh);
  return entry;
}

// Each source's usable value by table position: what project walks, without a name lookup.
using FcuValues = std::array<const Json*, SOURCE_COUNT>;

// The reason views string literals, so it stays valid after the check returns.
struct FcuCheck {
  bool valid = false;
  std::string_view reason;
};

FcuCheck refused(std::string_view reason) { return FcuCheck{false, reason}; }

// The first failing test decides the reason, so the order of the tests is part of the result.
// Values are filled only after the last test, which leaves all of them null for a refused packet.
// They point into the payload, which must outlive their use.
FcuCheck check_fcu_packet(const Json& payload, std::optional<std::int64_t> profile_generation, iso_time::SystemTime now,
                          FcuValues& values) {
  values.fill(nullptr);
  if (!payload.is_object()) return refused("invalid_payload");
  const Json* envelope = fcu_member(payload, ENVELOPE_KEY);
  if (envelope == nullptr || !envelope->is_object()) return refused("envelope_missing");
  const Json* schema = fcu_member(*envelope, "schema_version");
  if (schema == nullptr || *schema != ENVELOPE_SCHEMA) return refused("envelope_schema_mismatch");
  const std::optional<std::int64_t> envelope_generation = fcu_integer(fcu_member(*envelope, "profile_generation"));
  // Both sides must be set: comparing the optionals alone would let two unset generations match.
  if (!profile_generation || !envelope_generation || *profile_generation != *envelope_generation) {
    return refused("profile_generation_mismatch");
  }
  const Json* refresh = fcu_member(payload, "aircraft_identity_refresh_state");
  const Json* hint = fcu_member(payload, "connector_adapter_hint");
  const std::optional<std::int64_t> generation = fcu_integer(fcu_member(payload, "aircraft_identity_generation"));
  // Three generations must agree: the payload's, the adapter hint's and the envelope's. With 7, 7
  // and 6 the packet is refused. The first must be an integer, while the other two may be written
  // as 7.0.
  if (refresh == nullptr || *refresh != "fresh" || hint == nullptr || *hint != FSLABS_FCU_PROFILE || !generation ||
      !fcu_same_number(fcu_member(payload, "connector_adapter_hint_generation"), *generation) ||
      !fcu_same_number(fcu_member(*envelope, "identity_generation"), *generation)) {
    return refused("identity_generation_mismatch");
  }
  const std::optional<std::string> instance = fcu_connector_instance(payload);
  const Json* envelope_instance = fcu_member(*envelope, "connector_instance_id");
  // An empty id is refused, as two blanks would otherwise count as a match.
  if (!instance || instance->empty() || envelope_instance == nullptr || *envelope_instance != *instance) {
    return refused("connector_instance_mismatch");
  }
  const Json* observed = fcu_member(*envelope, "observed_at_utc");
  if (observed == nullptr || !observed->is_string() ||
      text::code_point_count(observed->get_ref<const std::string&>()) > kMaxStampChars) {
    return refused("source_time_unverified");
  }
  const std::optional<iso_time::SystemTime> stamp = fcu_stamp(observed->get_ref<const std::string&>());
  if (!stamp) return refused("source_time_unverified");
  const double age = std::chrono::duration<double>(now - *stamp).count();
  // A stamp slightly ahead of the clock is tolerated: an age of -0.3 s passes. One of -0.6 s is
  // refused as stale, just like one that is too old.
  if (!(age >= -0.5 && age <= MAX_SOURCE_AGE_SEC)) return refused("source_stale");
  const Json* raw_sources = fcu_member(*envelope, "raw_sources");
  if (raw_sources == nullptr || !raw_sources->is_object()) return refused("raw_sources_missing");
  for (std::size_t i = 0; i < SOURCE_COUNT; ++i) {
    const Json* value = fcu_member(*raw_sources, FSLABS_FCU_SOURCES[i].lvar);
    // An unusable source stays null without refusing the packet. Zero is an ordinary value here.
    if (fcu_numeric(value)) values[i] = value;
  }
  return FcuCheck{true, "fresh"};
}

}  // namespace

// Keeps no state and copies the values, so the result does not depend on the payload's lifetime. A
// refused packet yields an empty object and the reason.
FcuPacket fslabs_fcu_packet(const Json& payload, std::optional<std::int64_t> profile_generation,
                            iso_time::SystemTime now) {
  FcuValues values;
  const FcuCheck check = check_fcu_packet(payload, profile_generation, now, values);
  FcuPacket packet{Json::object(), check.valid, std::string(check.reason)};
  for (std::size_t i = 0; i < SOURCE_COUNT; ++i) {
    if (values[i] != nullptr)
      packet.values.get_ref<Json::object_t&>().append_new_from(FSLABS_FCU_SOURCES[i].lvar, *values[i]);
  }
  return packet;
}

FslabsFcuCapture::FslabsFcuCapture(iso_time::WallClock clock) : clock_(std::move(clock)) {}

// Leaves the projected flags as they are, so each further refused packet repeats the withdrawal
// until a source is fresh again or the state is reset.
Json FslabsFcuCapture::withdrawn_() const {
  Json out = Json::object();
  for (std::size_t i = 0; i < SOURCE_COUNT; ++i) {
    if (sources_[i].projected) out[std::string(FSLABS_FCU_SOURCES[i].lvar)] = fresh_entry(false);
  }
  return out;
}

bool FslabsFcuCapture::anything_projected_() const {
  return std::any_of(sources_.begin(), sources_.end(), [](const PerSource& s) { return s.projected; });
}

// The withdrawals are collected first, because clearing the sources erases the flags they come
// from. Last values, transition counts and rate limits are forgotten, so a limited source may
// project again; the running totals stay.
Json FslabsFcuCapture::reset(std::string_view reason) {
  Json out = withdrawn_();
  // Resetting an idle capture is not counted.
  if (scope_ || anything_projected_()) ++scope_resets;
  scope_.reset();
  sources_ = {};
  last_reason = std::string(reason);
  return out;
}

FcuProjection FslabsFcuCapture::project(const Json& payload, std::optional<std::string_view> effective_profile,
                                        std::optional<std::string_view> session_id,
                                        std::optional<std::int64_t> connector_generation,
                                        std::optional<std::int64_t> aircraft_identity_generation,
                                        std::optional<std::int64_t> profile_generation) {
  // An unset profile differs as well and lands here. The first such call withdraws and resets,
  // later ones return an empty projection, and none of them counts as a packet.
  if (effective_profile != FSLABS_FCU_PROFILE) {
    if (!scope_ && !anything_projected_()) return {};
    FcuProjection out;
    out.freshness = reset("profile_not_fslabs_a321");
    out.reset_reason = "profile_not_fslabs_a321";
    return out;
  }
  ++packets;
  FcuValues values;
  const FcuCheck packet = check_fcu_packet(payload, profile_generation, clock_(), values);
  last_reason = std::string(packet.reason);
  auto text_of = [](std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  };
  Scope scope{text_of(session_id),          fcu_connector_instance(payload), connector_generation,
              aircraft_identity_generation, text_of(effective_profile),      profile_generation};
  // Tested before the scope, so a refused packet cannot reset it. Scope, last values and
  // transition counts survive, and the next valid packet carries on from them.
  if (!packet.valid) {
    if (packet.reason == "source_stale") {
      ++stale;
    } else {
      // Counts one per refused packet here but one per source in the loop below: a valid packet
      // lacking three sources adds 3.
      ++missing;
    }
    FcuProjection out;
    out.freshness = withdrawn_();
    return out;
  }
  // The packet that reveals the change is used up by the reset and projects nothing. The next
  // valid packet sets the new scope.
  if (scope_ && *scope_ != scope) {
    FcuProjection out;
    out.freshness = reset("scope_changed");
    out.reset_reason = "scope_changed";
    return out;
  }
  scope_ = std::move(scope);
  FcuProjection out;
  auto& projected = out.values.get_ref<Json::object_t&>();
  auto& freshness = out.freshness.get_ref<Json::object_t&>();
  for (std::size_t i = 0; i < SOURCE_COUNT; ++i) {
    const std::string_view name = FSLABS_FCU_SOURCES[i].lvar;
    PerSource& source = sources_[i];
    const Json* value = values[i];
    if (value == nullptr) {
      // The flag and the last value are kept, so the withdrawal repeats while the source is absent
      // and its return is compared across the gap.
      if (source.projected) freshness.append_new_from(name, fresh_entry(false));
      ++missing;
      continue;
    }
    ++observed;
    // A limited source still counts as observed but projects nothing until a reset.
    if (source.rate_limited) continue;
    if (source.last) {
      // An unchanged value is only counted as suppressed; it is still projected as fresh below.
      // The values 1, 1, 2 count as nothing, one suppressed and one transition.
      if (*source.last == *value) {
        ++suppressed_same_value;
      } else if (++source.transitions > MAX_TRANSITIONS_PER_SOURCE) {
        source.rate_limited = true;
        ++rate_limited;
        // Withdrawn once: with the flag cleared, later packets say nothing more about this source.
        if (source.projected) {
          freshness.append_new_from(name, fresh_entry(false));
          source.projected = false;
        }
        continue;
      } else {
        ++transitions;
      }
    }
    // Numbers compare by value, so 7.0 after 7 leaves the stored 7 in place while the projection
    // carries 7.0.
    if (!source.last || *source.last != *value) source.last = *value;
    source.projected = true;
    projected.append_new_from(name, *value);
    freshness.append_new_from(name, fresh_entry(true));
  }
  return out;
}

// The status is set first because the summary copies it. Packets without a usable value still end
// as NO_OBSERVATION.
Json FslabsFcuCapture::finish() {
  terminal_status = observed > 0 ? "OBSERVED" : "NO_OBSERVATION";
  return summary();
}

Json FslabsFcuCapture::summary() const {
  Json out = Json::object();
  out["schema_version"] = SUMMARY_SCHEMA;
  out["aircraft_profile"] = FSLABS_FCU_PROFILE;
  out["source_count"] = static_cast<std::int64_t>(SOURCE_COUNT);
  out["packets"] = packets;
  out["observed"] = observed;
  out["transitions"] = transitions;
  out["suppressed_same_value"] = suppressed_same_value;
  out["missing"] = missing;
  out["stale"] = stale;
  out["rate_limited_sources"] = rate_limited;
  out["scope_resets"] = scope_resets;
  out["last_reason"] = last_reason ? Json(*last_reason) : Json();
  out["terminal_status"] = terminal_status;
  // Presence and decoded mode are fixed as unknown whatever was counted, so an observed number,
  // zero included, is not turned into a claim about the aircraft.
  out["source_presence"] = "UNKNOWN";
  out["presence_mechanism"] = PRESENCE_MECHANISM;
  out["zero_is_presence_proof"] = false;
  out["decoded_mode"] = "UNKNOWN";
  out["fslabs_version"] = nullptr;
  out["diagnostic_only"] = true;
  out["authority_eligible"] = false;
  return out;
}

// Four counts are capped to keep the label short; the summary holds them in full. With 12
// observed, 3 transitions, 1 stale and 2 resets after finish it reads
// fslabs_fcu:OBSERVED:o12:t3:m0:s1:r0:g2.
std::string FslabsFcuCapture::marker_label() const {
  return "fslabs_fcu:" + terminal_status + ":o" + std::to_string(std::min<std::int64_t>(observed, 10000000)) + ":t" +
         std::to_string(std::min<std::int64_t>(transitions, 1000000)) + ":m" +
         std::to_string(std::min<std::int64_t>(missing, 1000000)) + ":s" +
         std::to_string(std::min<std::int64_t>(stale, 1000000)) + ":r" + std::to_string(rate_limited) + ":g" +
         std::to_string(scope_resets);
}

}  // namespace flyvane_v2::core::fslabs_fcu_diagnostics
