/*
 * Turns each telemetry packet into a slat evidence record: component readings, whether the
 * aircraft is proven to have slats, an aggregate ratio, and a status with its reason. The tracker
 * first fills the packet's generation context and compares it with the binding kept from earlier
 * packets. It then reads the components for MSFS or X-Plane, updates the proof, completes the
 * record and notes a transition when the signature has changed. Binding, proof, latest record and
 * transitions are shared between calls under one mutex. A proof lasts until the binding changes or
 * the capability is reset.
 */
#include "flyvane_v2/core/sensors/slat_sensor_evidence.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

namespace flyvane_v2::core {
namespace {

// Profiles whose slat sources are verified actual positions: a new binding starts proven.
constexpr std::array<std::string_view, 1> kExplicitProfileCapability{"felis_tu154"};
constexpr std::string_view kVerifiedProfileReason = "verified_profile_actual_source";
// Stands in as the source instance when an X-Plane sample carries none, so that part of the
// binding stays the same from packet to packet.
constexpr std::string_view kXPlaneInstanceId = "xplane-udp";

// Last second the calendar conversion supports (9999-12-31T23:59:59Z).
constexpr double kMaxCalendarUnixSeconds = 253402300799.0;

// Evidence numbers on a member that may be absent: JSON numbers only, finite. The readers
// below are asked at many places a pass: one body each, not a copy at every place.
[[nodiscard, gnu::noinline]] std::optional<double> finite(const Json* value) {
  return json_readers::finite(value, json_readers::kNumbersOnly);
}

// Generations, sequences and detent indices: whole, non-negative numbers (no booleans, no text).
[[nodiscard, gnu::noinline]] std::optional<std::int64_t> nonnegative_int(const Json* value) {
  return json_readers::integer(value, json_readers::kNonNegativeWholeNumbers);
}

// A negative number reads as absent, while zero is a real generation or sequence and is kept.
[[nodiscard]] std::optional<std::int64_t> nonnegative_int(std::int64_t value) {
  if (value < 0) return std::nullopt;
  return value;
}

// `maximum` counts code points, not bytes. Blank text comes back as absent, so callers can fall
// through to their next source.
[[nodiscard, gnu::noinline]] std::optional<std::string> bounded_text(std::string_view value, std::size_t maximum) {
  // ASCII with no white space at its ends and within bounds (statuses and reasons are)
  // stays as it is.
  const auto edge = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f; };
  // For pure ASCII one byte is one code point, so size() can be held against the limit directly
  // and the slower path below is skipped.
  if (!value.empty() && value.size() <= maximum && edge(value.front()) && edge(value.back()) &&
      std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(value);
  }
  // Invalid UTF-8 is repaired first, because the stripping, counting and cutting that follow work
  // on code points.
  std::string clean = text::is_valid_utf8(value) ? std::string(value) : text::sanitize_utf8(value);
  std::string stripped = text::strip(clean);
  if (text::code_point_count(stripped) > maximum) stripped = text::truncate_code_points(stripped, maximum);
  if (stripped.empty()) return std::nullopt;
  return stripped;
}

// Text of 1..maximum code points: false-valued input is empty; other values in their
// Python text form; stripped, then cut (the cut is not stripped again).
[[nodiscard]] std::optional<std::string> bounded_text(const Json* value, std::size_t maximum = 128) {
  if (value == nullptr || !pyjson::truthy(*value)) return std::nullopt;
  if (value->is_string()) return bounded_text(value->get_ref<const std::string&>(), maximum);
  return bounded_text(pyfloat::py_str(*value), maximum);
}

// The nested identity object wins. The flat member of the same name is asked only when that object
// is absent, is no mapping or holds a blank id.
[[nodiscard]] std::optional<std::string> connector_instance_id(const Json& raw) {
  if (const Json* identity = find_entry(raw, "connector_identity"); identity != nullptr && identity->is_object()) {
    if (auto id = bounded_text(find_entry(*identity, "connector_instance_id"), 128)) return id;
  }
  return bounded_text(find_entry(raw, "connector_instance_id"), 128);
}

// Profile names are compared as text in the binding and in the list of verified profiles, so
// spelling variants must meet here: " MD82 " becomes "md82", and a blank name becomes "default".
[[nodiscard]] std::string normalise_profile_text(std::string_view value) {
  // A name that strip().lower() leaves alone is its own case fold too.
  if (text::is_lower_trimmed(value)) return value.empty() ? std::string("default") : std::string(value);
  std::string clean = text::is_valid_utf8(value) ? std::string(value) : text::sanitize_utf8(value);
  std::string folded = text::casefold(text::strip(clean));
  if (folded.empty()) return "default";
  return folded;
}

// "2024-05-01T10:20:30Z", with ".123456" only when the microseconds are non-zero.
[[nodiscard]] std::string format_utc(std::int64_t unix_sec, std::int64_t micros) {
  using namespace std::chrono;
  // Within the system clock's range (to about 2262) the shared UTC writer gives the same
  // text without printf; later years up to 9999 are printed here.
  constexpr std::int64_t kSystemClockSafeSeconds = 9'000'000'000;
  // The bounds on both values keep the conversion to the clock's duration from overflowing; the
  // rest takes the calendar route below.
  if (unix_sec >= 0 && unix_sec < kSystemClockSafeSeconds && micros >= 0 && micros < 1'000'000) {
    return iso_time::iso_z(iso_time::SystemTime(duration_cast<iso_time::SystemTime::duration>(
        seconds(unix_sec) + microseconds(micros))));
  }
  // Rounds the day down for negative seconds too: -1 gives day -1 and second 86399 of it, which is
  // 23:59:59 on 1969-12-31. Plain division would give day 0 and a negative time of day.
  const std::int64_t day = unix_sec >= 0 ? unix_sec / 86400 : -((-unix_sec + 86399) / 86400);
  const std::int64_t in_day = unix_sec - day * 86400;
  const year_month_day ymd{sys_days{days{day}}};
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(in_day / 3600), static_cast<int>((in_day / 60) % 60),
                        static_cast<int>(in_day % 60));
  if (micros != 0) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%06lld", static_cast<long long>(micros));
  }
  std::string out(buf, static_cast<std::size_t>(n));
  out += 'Z';
  return out;
}

// The packet's ts as UTC text, rounded to the microsecond (ties to even); nothing beyond
// the calendar's range.
[[nodiscard]] std::optional<std::string> unix_ts_text(double t) {
  double whole = 0.0;
  const double frac = std::modf(t, &whole);
  double us = std::nearbyint(frac * 1e6);
  // Rounding can reach a full second: a fraction of 0.9999997 becomes 1000000 microseconds. It is
  // carried into the seconds, since the six-digit field cannot hold it.
  if (us >= 1e6) {
    whole += 1.0;
    us -= 1e6;
  }
  // Years after 9999 would not fit the four-digit form, so the caller falls back to its clock
  // instead.
  if (whole > kMaxCalendarUnixSeconds) return std::nullopt;
  return format_utc(static_cast<std::int64_t>(whole), static_cast<std::int64_t>(us));
}

// Takes the first source that gives a text: the sample's receipt time, the connector's sending
// time, the packet's `ts`, then the wall clock. The first two are passed on as they stand, trimmed
// and cut to 64 code points but not parsed as times.
[[nodiscard]] std::string observed_at_utc(const Json& raw, const TelemetrySample& sample,
                                          const iso_time::WallClock& wall_clock) {
  if (sample.received_at_utc) {
    if (auto t = bounded_text(*sample.received_at_utc, 64)) return *t;
  }
  if (auto t = bounded_text(find_entry(raw, "connector_sent_at_utc"), 64)) return *t;
  // Negative or non-finite stamps are skipped here, so unix_ts_text only meets values from zero
  // up.
  if (const auto ts = finite(find_entry(raw, "ts")); ts && *ts >= 0.0) {
    if (auto t = unix_ts_text(*ts)) return *t;
  }
  return iso_time::iso_z(wall_clock());
}

// The raw member that holds each of the five stamps. The two simulators publish them under
// different names, so the reading code takes one of the tables below and stays the same for both.
struct GenerationKeys {
  std::string_view source_generation;
  std::string_view source_packet_sequence;
  std::string_view listener_packet_sequence;
  std::string_view aircraft_identity_generation;
  std::string_view profile_generation;
};
constexpr GenerationKeys kMsfsGenerationKeys{"connector_source_generation", "connector_packet_sequence",
                                             "msfs_listener_packet_sequence", "aircraft_identity_generation",
                                             "runtime_adapter_hint_generation"};
constexpr GenerationKeys kXPlaneGenerationKeys{"source_generation", "source_packet_sequence",
                                               "listener_packet_sequence", "aircraft_identity_generation",
                                               "profile_generation"};

// The sample's stamp wins whenever it is set (a negative one then reads as absent).
[[nodiscard, gnu::noinline]] std::optional<std::int64_t> stamp_or_raw(const std::optional<std::int64_t>& stamp, const Json& raw,
                                                       std::string_view key) {
  if (stamp) return nonnegative_int(*stamp);
  return nonnegative_int(find_entry(raw, key));
}

// Written over `context`, a default one (the one the record holds).
void fill_generation_context(SlatGenerationContext& context, const Json& raw, const TelemetrySample& sample,
                             const std::string& simulator, const std::string& profile) {
  // Every simulator name other than "msfs" takes the X-Plane keys, in line with the choice of
  // component reader in observe().
  const bool msfs = simulator == "msfs";
  const GenerationKeys& keys = msfs ? kMsfsGenerationKeys : kXPlaneGenerationKeys;
  // An empty id on the sample counts as unset, so the fallbacks below still apply.
  if (sample.source_instance_id && !sample.source_instance_id->empty()) {
    context.source_instance_id = bounded_text(*sample.source_instance_id, 128);
  } else if (msfs) {
    context.source_instance_id = connector_instance_id(raw);
  } else {
    context.source_instance_id = std::string(kXPlaneInstanceId);
  }
  // The sample's stamp and the raw member are never mixed: if the sample holds -1 and the packet
  // holds 7, the result is absent, not 7.
  context.source_generation = stamp_or_raw(sample.source_generation, raw, keys.source_generation);
  context.source_packet_sequence = stamp_or_raw(sample.source_packet_sequence, raw, keys.source_packet_sequence);
  context.listener_packet_sequence = stamp_or_raw(sample.listener_packet_sequence, raw, keys.listener_packet_sequence);
  context.aircraft_identity_generation =
      stamp_or_raw(sample.aircraft_identity_generation, raw, keys.aircraft_identity_generation);
  context.profile_generation = stamp_or_raw(sample.profile_generation, raw, keys.profile_generation);
  context.profile = profile;
}

// The two packet sequences are left out on purpose: they move with the packets, and a key that
// held them would drop the capability proof again and again.
[[nodiscard]] SlatBindingKey binding_key(const SlatGenerationContext& context, const std::string& simulator) {
  return SlatBindingKey{simulator,
                        context.source_instance_id,
                        context.source_generation,
                        context.aircraft_identity_generation,
                        context.profile_generation,
                        context.profile};
}

// binding_key(context, simulator) == key, read in place: the binding mostly holds, so no
// key is built to learn that it does.
[[nodiscard]] bool binds(const SlatBindingKey& key, const SlatGenerationContext& context,
                         const std::string& simulator) {
  // Has to compare the same members that binding_key() copies. A member added to only one of them
  // would either go unnoticed or make the binding fail to match.
  return key.simulator == simulator && key.source_instance_id == context.source_instance_id &&
         key.source_generation == context.source_generation &&
         key.aircraft_identity_generation == context.aircraft_identity_generation &&
         key.profile_generation == context.profile_generation && key.profile == context.profile;
}

[[nodiscard]] std::optional<std::string> bounded_record_text(std::string_view value, std::size_t maximum) {
  if (value.empty()) return std::nullopt;
  return bounded_text(value, maximum);
}

[[nodiscard]] std::optional<std::int64_t> nonnegative_int(const std::optional<std::int64_t>& value) {
  return value ? nonnegative_int(*value) : std::nullopt;
}

// The freshness record of one X-Plane dataref, written over `detail`, a default one: four
// members without metadata, seven with. A typed entry answers as its JSON would.
void fill_xplane_freshness(SlatFreshnessDetail& detail, const XPlaneFreshness& freshness, std::string_view source) {
  const FreshnessEntryRef typed = freshness.entry(source);
  // Without an entry the dataref's freshness is unknown, which is not the same as stale: its value
  // can still be used, because usable() only rejects an explicit false.
  if (!typed) {
    detail.status = to_string(EvidenceFreshness::unknown);
    detail.reason = std::string("freshness_metadata_unavailable");
    return;
  }
  // Makes the JSON form carry the three generation members even when their values turn out to be
  // absent.
  detail.has_generations = true;
  if (const Json* entry = typed.json()) {
    // The listener writes every entry in one member order: one place hint per member.
    enum Member : std::size_t { kFresh, kStatus, kAge, kReason, kSource, kIdentity, kProfile, kMembers };
    // The hints outlive the call and belong to one thread, so several trackers can read entries at
    // the same time without a lock.
    thread_local std::array<std::size_t, kMembers> hints{};
    const auto& members = entry->get_ref<const Json::object_t&>();
    const auto at = [&](std::string_view key, Member member) {
      return hinted_member(members, key, hints[member]);
    };
    const Json* fresh = at("fresh", kFresh);
    // A `fresh` member that is no boolean is ignored, so a text such as "false" does not mark the
    // source stale.
    if (fresh != nullptr && fresh->is_boolean()) detail.fresh = fresh->get<bool>();
    std::optional<std::string> status = bounded_text(at("status", kStatus), 48);
    detail.status = status ? std::move(*status) : std::string(to_string(EvidenceFreshness::unknown));
    detail.age_sec = finite(at("age_sec", kAge));
    detail.reason = bounded_text(at("reason", kReason), 96);
    detail.source_generation = nonnegative_int(at("source_generation", kSource));
    detail.aircraft_identity_generation = nonnegative_int(at("aircraft_identity_generation", kIdentity));
    detail.profile_generation = nonnegative_int(at("profile_generation", kProfile));
    return;
  }
  const RrefFreshnessRecord& entry = typed.record();
  detail.fresh = entry.fresh;
  std::optional<std::string> status = bounded_record_text(entry.status, 48);
  detail.status = status ? std::move(*status) : std::string(to_string(EvidenceFreshness::unknown));
  // Drops a non-finite age, as finite() does on the JSON path, so both kinds of entry give the
  // same record.
  if (entry.age_sec && std::isfinite(*entry.age_sec)) detail.age_sec = entry.age_sec;
  detail.reason = bounded_record_text(entry.reason, 96);
  detail.source_generation = nonnegative_int(entry.source_generation);
  detail.aircraft_identity_generation = nonnegative_int(entry.aircraft_identity_generation);
  detail.profile_generation = nonnegative_int(entry.profile_generation);
}

// Turns the ratio into a coarse word for the transition signature, so steady movement does not
// fill the history: 0.3 and 0.6 are both "intermediate", while 0.0005 is "retracted" and 0.9995 is
// "full". Both limits belong to the outer bands.
[[nodiscard]] std::string_view deployment_band(const std::optional<double>& ratio) {
  if (!ratio) return "unavailable";
  if (*ratio <= 0.001) return "retracted";
  if (*ratio >= 0.999) return "full";
  return "intermediate";
}

// One component as read from this packet. `ratio` is set only for a value within range, while
// `raw_value` keeps any finite number, so the record can show what was refused. `freshness` points
// into the evidence record, which therefore has to outlive the reading.
struct ComponentReading {
  std::string_view name;
  std::optional<double> ratio;
  std::optional<double> raw_value;
  std::string_view source;
  bool source_present = false;
  std::optional<bool> fresh;
  const SlatFreshnessDetail* freshness = nullptr;  // X-Plane only: the record's own
  std::optional<std::int64_t> raw_index;
  std::string_view raw_index_source;  // empty on X-Plane
  bool raw_index_present = false;

  [[nodiscard]] bool valid() const { return ratio.has_value(); }
  // An unknown freshness passes, because an absent optional compares unequal to false. Only a
  // source that is explicitly not fresh is rejected.
  [[nodiscard]] bool usable() const { return valid() && fresh != false; }
  [[nodiscard]] bool raw_index_valid() const { return raw_index.has_value(); }
};

using Components = std::array<ComponentReading, 2>;

// The components' readings; their freshness entries are written where `evidence` holds
// them, so none is moved in after.
[[nodiscard]] Components msfs_components(const Json& raw, SlatSensorEvidence& evidence) {
  // Both components get a reading and a freshness entry even when the packet holds neither, so the
  // record always names left and right.
  Components out;
  for (std::size_t i = 0; i < MSFS_SLAT_COMPONENTS.size(); ++i) {
    const auto& spec = MSFS_SLAT_COMPONENTS[i];
    ComponentReading& reading = out[i];
    const Json* percent = find_entry(raw, spec.percent_source);
    const Json* index = find_entry(raw, spec.index_source);
    reading.name = spec.name;
    reading.raw_value = finite(percent);
    // MSFS gives percent: 45 becomes 0.45. A value of 120 leaves the ratio absent but stays in
    // raw_value, and is later reported as invalid.
    if (reading.raw_value && *reading.raw_value >= 0.0 && *reading.raw_value <= 100.0) {
      reading.ratio = *reading.raw_value / 100.0;
    }
    reading.source = spec.percent_source;
    // Presence is kept apart from validity: a key with an unusable value is "invalid", a key that
    // is not there is "missing".
    reading.source_present = percent != nullptr;
    // A present key is this accepted packet's own value; MSFS readings are never stale.
    if (reading.source_present) reading.fresh = true;
    SlatSourceFreshness& source_freshness = evidence.source_freshness.add_default(spec.name);
    source_freshness.fresh = reading.fresh;
    source_freshness.status = ContractText::kept(to_string(
        reading.source_present ? EvidenceFreshness::observed_in_current_accepted_packet : EvidenceFreshness::missing));
    // The detent index is read on its own and does not depend on the percent value, so it can
    // prove the capability even when that value is missing or out of range.
    reading.raw_index = nonnegative_int(index);
    reading.raw_index_source = spec.index_source;
    reading.raw_index_present = index != nullptr;
  }
  return out;
}

[[nodiscard]] Components xplane_components(const Json& raw, const XPlaneFreshness& freshness_map,
                                           SlatSensorEvidence& evidence) {
  Components out;
  for (std::size_t i = 0; i < XPLANE_SLAT_COMPONENTS.size(); ++i) {
    const auto& spec = XPLANE_SLAT_COMPONENTS[i];
    ComponentReading& reading = out[i];
    const Json* value = find_entry(raw, spec.dataref);
    reading.name = spec.name;
    reading.raw_value = finite(value);
    // The dataref is already a ratio, so it is range-checked without scaling: 0.45 stays 0.45 and
    // 1.2 is refused.
    if (reading.raw_value && *reading.raw_value >= 0.0 && *reading.raw_value <= 1.0) {
      reading.ratio = *reading.raw_value;
    }
    reading.source = spec.dataref;
    reading.source_present = value != nullptr;
    SlatSourceFreshness& source_freshness = evidence.source_freshness.add_default(spec.name);
    SlatFreshnessDetail& freshness = source_freshness.detail.emplace();
    fill_xplane_freshness(freshness, freshness_map, spec.dataref);
    // The pointer must stay good while the next component's entry is added, so add_default may not
    // move entries it has already handed out.
    reading.freshness = &freshness;
    reading.fresh = freshness.fresh;
    source_freshness.fresh = freshness.fresh;
    source_freshness.status.assign_copy(freshness.status);
  }
  return out;
}

// The capability proofs as static texts: the proof's kind, then the names of the components
// that gave it, sorted and joined by commas. By kind, then by the set of components (bit i:
// component i of the simulator's table, whose names are in sorted order).
enum ProofKind : std::size_t { kNonzeroActual, kNonzeroRawIndex };
using ProofReasons = std::array<std::array<std::string_view, 4>, 2>;
// The second index is a bit set: 1 is left, 2 is right, and 3 is both. Slot 0 is empty because
// observe() looks a reason up only when at least one bit is set.
constexpr ProofReasons kMsfsProofReasons{{
    {"", "nonzero_actual_component:left", "nonzero_actual_component:right", "nonzero_actual_component:left,right"},
    {"", "nonzero_raw_leading_edge_index:left", "nonzero_raw_leading_edge_index:right",
     "nonzero_raw_leading_edge_index:left,right"},
}};
constexpr ProofReasons kXPlaneProofReasons{{
    {"", "nonzero_actual_component:slat1", "nonzero_actual_component:slat2", "nonzero_actual_component:slat1,slat2"},
    {"", "nonzero_raw_leading_edge_index:slat1", "nonzero_raw_leading_edge_index:slat2",
     "nonzero_raw_leading_edge_index:slat1,slat2"},
}};
// Ties the names written into the texts above to the order of the component tables. Reordering or
// renaming a component stops the build instead of giving a proof credited to the wrong side.
static_assert(MSFS_SLAT_COMPONENTS[0].name == "left" && MSFS_SLAT_COMPONENTS[1].name == "right" &&
              XPLANE_SLAT_COMPONENTS[0].name == "slat1" && XPLANE_SLAT_COMPONENTS[1].name == "slat2");

// limitation_reason is absent only for full support; each of the other outcomes says why it falls
// short.
struct Verdict {
  EvidenceStatus status;
  EvidenceConfidence confidence;
  std::optional<std::string_view> limitation_reason;
};

}  // namespace

// ---- SlatProfileName ----------------------------------------------------------------

SlatProfileName::SlatProfileName() : name_("default") {}
SlatProfileName::SlatProfileName(std::nullopt_t) : SlatProfileName() {}
// A null pointer is caught here, since building a string_view from it would be undefined
// behaviour.
SlatProfileName::SlatProfileName(const char* name)
    : name_(name == nullptr ? std::string("default") : normalise_profile_text(name)) {}
SlatProfileName::SlatProfileName(std::string_view name) : name_(normalise_profile_text(name)) {}
SlatProfileName::SlatProfileName(const std::string& name) : name_(normalise_profile_text(name)) {}

SlatProfileName::SlatProfileName(const Json& profile) : name_("default") {
  if (profile.is_string()) {
    name_ = normalise_profile_text(profile.get_ref<const std::string&>());
    return;
  }
  if (!profile.is_object()) return;
  // "name" is asked before "profile", and a false-like value passes the turn on: {"name": "",
  // "profile": "C750"} gives "c750". With neither usable, the name stays "default".
  for (std::string_view key : {std::string_view("name"), std::string_view("profile")}) {
    if (const Json* value = find_entry(profile, key); value != nullptr && pyjson::truthy(*value)) {
      name_ = normalise_profile_text(pyjson::text_form(*value, pyjson::TextRule::as_str));
      return;
    }
  }
}

SlatProfileName::SlatProfileName(const AircraftProfile& profile) : name_(normalise_profile_text(profile.name)) {}

// ---- The evidence record ------------------------------------------------------------

template <class T>
Json SlatComponentValues<T>::to_json() const {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(count_);
  for (const auto& [name, value] : entries()) members.append_new(name, to_json_value(value));
  return out;
}
template <class T>
void SlatComponentValues<T>::write_json(pyjson::TextWriter& writer) const {
  writer.begin_object();
  for (const auto& [name, value] : entries()) {
    writer.key(name);
    write_json_value(writer, value);
  }
  writer.end_object();
}
// The template bodies live in this source file, so each value type that other sources use must be
// instantiated here, or the program does not link.
template struct SlatComponentValues<std::optional<double>>;
template struct SlatComponentValues<std::optional<std::int64_t>>;
template struct SlatComponentValues<std::string_view>;
template struct SlatComponentValues<SlatSourceFreshness>;

Json SlatFreshnessDetail::to_json() const {
// The same member lists drive this function and write_json(), so a member added to a list appears
// in both forms in the same place.
#define FLYVANE_SLAT_DETAIL_PUT(type, name) put_json_member(members, #name, name);
  Json out(Json::value_t::object);
  auto& members = *out.get_ptr<Json::object_t*>();
  // Four members are always written, and three more when generation metadata was found.
  members.reserve(has_generations ? 7 : 4);
  FLYVANE_SLAT_FRESHNESS_DETAIL_MEMBERS(FLYVANE_SLAT_DETAIL_PUT)
  if (has_generations) {
    FLYVANE_SLAT_FRESHNESS_GENERATION_MEMBERS(FLYVANE_SLAT_DETAIL_PUT)
  }
#undef FLYVANE_SLAT_DETAIL_PUT
  return out;
}
void SlatFreshnessDetail::write_json(pyjson::TextWriter& writer) const {
  writer.begin_object();
  FLYVANE_SLAT_FRESHNESS_DETAIL_MEMBERS(FLYVANE_EVIDENCE_RECORD_MEMBER_WRITE)
  if (has_generations) {
    FLYVANE_SLAT_FRESHNESS_GENERATION_MEMBERS(FLYVANE_EVIDENCE_RECORD_MEMBER_WRITE)
  }
  writer.end_object();
}
Json SlatSourceFreshness::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_SLAT_SOURCE_FRESHNESS_MEMBERS); }
void SlatSourceFreshness::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_SLAT_SOURCE_FRESHNESS_MEMBERS); }
Json SlatSensorEvidence::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_SLAT_SENSOR_EVIDENCE_MEMBERS); }
void SlatSensorEvidence::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_SLAT_SENSOR_EVIDENCE_MEMBERS); }

// ---- SlatGenerationContext ----------------------------------------------------------

Json SlatGenerationContext::to_json() const {
  Json out = Json::object();
  out["source_instance_id"] = to_json_value(source_instance_id);
  out["source_generation"] = to_json_value(source_generation);
  out["source_packet_sequence"] = to_json_value(source_packet_sequence);
  out["listener_packet_sequence"] = to_json_value(listener_packet_sequence);
  out["aircraft_identity_generation"] = to_json_value(aircraft_identity_generation);
  out["profile_generation"] = to_json_value(profile_generation);
  out["profile"] = profile;
  return out;
}
// The streamed twin of to_json() above. The members are spelled out by hand in both, so a change
// to a name, the order or the set has to be made twice.
void SlatGenerationContext::write_json(pyjson::TextWriter& writer) const {
  writer.begin_object();
  writer.identifier_key("source_instance_id");
  write_json_value(writer, source_instance_id);
  writer.identifier_key("source_generation");
  write_json_value(writer, source_generation);
  writer.identifier_key("source_packet_sequence");
  write_json_value(writer, source_packet_sequence);
  writer.identifier_key("listener_packet_sequence");
  write_json_value(writer, listener_packet_sequence);
  writer.identifier_key("aircraft_identity_generation");
  write_json_value(writer, aircraft_identity_generation);
  writer.identifier_key("profile_generation");
  write_json_value(writer, profile_generation);
  writer.identifier_key("profile");
  write_json_value(writer, profile);
  writer.end_object();
}

// ---- SlatSensorEvidenceTracker ------------------------------------------------------

namespace {

// The tracker compares this text with "msfs" to pick keys, reader and proof texts, so "MSFS " has
// to become "msfs" here. An empty name becomes "unknown" and is then read the X-Plane way.
[[nodiscard]] std::string normalise_simulator(std::string_view simulator) {
  if (simulator.empty()) return "unknown";
  std::string clean = text::is_valid_utf8(simulator) ? std::string(simulator) : text::sanitize_utf8(simulator);
  return text::casefold(text::strip(clean));
}

// The first matching rule wins, so the order sets which cause is reported when several apply. With
// left at 0.4 and right missing, the aggregate exists but coverage is partial, which gives partial
// support at medium confidence.
[[nodiscard]] Verdict decide(const std::optional<double>& aggregate, std::string_view coverage, bool any_usable,
                             bool capability_proven, bool any_mismatched, bool any_stale, bool any_invalid,
                             bool any_present) {
  using S = EvidenceStatus;
  using C = EvidenceConfidence;
  if (aggregate) {
    if (coverage == "full_component_coverage") return {S::supported, C::high, std::nullopt};
    return {S::partial, C::medium, "one_actual_component_unavailable"};
  }
  // Both components at 0.0 without an earlier proof end here: the values arrive, but an aircraft
  // without slats could send the same zeros.
  if (any_usable && !capability_proven) {
    return {S::transport_available_capability_unproven, C::low,
            "zero_only_actual_sources_do_not_prove_aircraft_slat_capability"};
  }
  // Tested before staleness, because a source from another generation may also be marked not
  // fresh, and the mismatch is the more exact reason.
  if (any_mismatched) return {S::generation_mismatch, C::none, "actual_slat_source_generation_mismatch"};
  // Comes before the test for missing sources: an X-Plane dataref that is not in the packet but
  // has a freshness entry saying false is reported as stale.
  if (any_stale) return {S::stale, C::none, "actual_slat_source_stale"};
  if (any_invalid) return {S::invalid, C::none, "actual_slat_source_out_of_range_or_non_finite"};
  if (any_present) return {S::unsupported_or_unproven, C::none, "actual_slat_source_not_usable"};
  return {S::missing, C::none, "actual_slat_source_missing"};
}

// Holds references into the tracker and into locals of observe(), so it may live only for the one
// call it is built for.
struct EvidenceInputs {
  const std::string& simulator;
  bool capability_proven;
  const std::optional<std::string_view>& capability_reason;
  const Components& components;
  const std::optional<double>& aggregate;
  bool generation_reset;
};

// Fills the rest of `evidence`, the record in its holder whose generation, observation time
// and source freshness are written already (nothing is moved in after).
void build_evidence(const EvidenceInputs& in, SlatSensorEvidence& evidence) {
  bool any_present = false;
  bool any_usable = false;
  bool any_stale = false;
  bool any_mismatched = false;
  bool any_invalid = false;
  std::size_t usable_count = 0;
  std::optional<double> low;
  std::optional<double> high;
  for (const ComponentReading& c : in.components) {
    any_present = any_present || c.source_present;
    if (c.usable()) {
      any_usable = true;
      ++usable_count;
      // The first usable component seeds both bounds, so no made-up starting value can leak into
      // the spread.
      low = low ? std::min(*low, *c.ratio) : *c.ratio;
      high = high ? std::max(*high, *c.ratio) : *c.ratio;
    }
    if (c.fresh == false) any_stale = true;
    // The mismatch is recognised by this text inside the freshness reason. MSFS readings have no
    // freshness detail and so cannot raise it.
    if (c.freshness && c.freshness->reason && c.freshness->reason->find("generation_mismatch") != std::string::npos) {
      any_mismatched = true;
    }
    // Covers values that are not numbers, are not finite or lie out of range: the key arrived, but
    // no ratio came of it.
    if (c.source_present && !c.valid()) any_invalid = true;
  }
  std::optional<double> spread;
  // With a single usable component the spread stays absent instead of reading as 0, which would
  // wrongly say that both sides agree.
  if (usable_count >= 2) spread = *high - *low;
  std::optional<bool> equal;
  // A tiny tolerance absorbs floating-point noise: 0.5 against 0.5 is equal, 0.5 against 0.4 is
  // not.
  if (spread) equal = *spread <= 1e-09;
  const std::string_view coverage = usable_count == in.components.size() ? "full_component_coverage"
                                    : usable_count > 0                   ? "partial_component_coverage"
                                                                         : "no_valid_component_coverage";
  const Verdict verdict = decide(in.aggregate, coverage, any_usable, in.capability_proven, any_mismatched, any_stale,
                                 any_invalid, any_present);

  for (const ComponentReading& c : in.components) {
    evidence.component_ratios.add(c.name, c.ratio);
    evidence.component_raw_values.add(c.name, c.raw_value);
    evidence.component_sources.add(c.name, c.source);
    // X-Plane readings have no index source, so both detent tables stay empty there, and an index
    // plays no part in their signature.
    if (!c.raw_index_source.empty()) {
      evidence.raw_detent_indices.add(c.name, c.raw_index);
      evidence.raw_detent_index_sources.add(c.name, c.raw_index_source);
    }
  }
  evidence.schema = SLAT_SENSOR_EVIDENCE_SCHEMA;
  evidence.simulator = in.simulator;
  // Copied from the generation context, so the record's profile and the one in its binding cannot
  // differ.
  evidence.profile = evidence.generation.profile;
  evidence.authority_used = false;
  evidence.capability_status = in.capability_proven ? "proven" : "unproven";
  evidence.capability_proof_reason = in.capability_reason;
  evidence.aggregate_ratio = in.aggregate;
  evidence.aggregate_policy = SLAT_RATIO_AGGREGATE_POLICY;
  evidence.component_coverage = coverage;
  evidence.component_spread = spread;
  evidence.components_equal = equal;
  evidence.generation_reset = in.generation_reset;
  evidence.status = verdict.status;
  evidence.confidence = verdict.confidence;
  evidence.limitation_reason = verdict.limitation_reason;
}

}  // namespace

// An empty clock function is replaced by the system's UTC clock, so observed_at_utc() can call it
// without a test.
SlatSensorEvidenceTracker::SlatSensorEvidenceTracker(std::string_view simulator, iso_time::WallClock wall_clock)
    : simulator_(normalise_simulator(simulator)),
      wall_clock_(wall_clock ? std::move(wall_clock) : iso_time::WallClock(iso_time::now_utc)) {}

// Reads the X-Plane freshness out of the payload itself. MSFS gets an empty one, since its reader
// never looks at it.
Evidence SlatSensorEvidenceTracker::observe(const Json& raw, TelemetrySample& sample, const SlatProfileName& profile) {
  return observe(raw, simulator_ == "msfs" ? XPlaneFreshness() : XPlaneFreshness::of_payload(raw), sample, profile);
}

Evidence SlatSensorEvidenceTracker::observe(const Json& raw, const XPlaneFreshness& freshness,
                                            TelemetrySample& sample, const SlatProfileName& profile) {
  // One record, shared by the sample, the latest, the transition history and the caller;
  // built in its holder, which becomes the latest once it is whole. Its inputs are read
  // before the lock.
  Evidence built;
  SlatSensorEvidence& evidence = Evidence::emplace<SlatSensorEvidence>(built);
  const std::string& profile_name = profile.value();
  // Refers to the member that the next line fills, so the binding is checked against exactly what
  // the record will show.
  const SlatGenerationContext& context = evidence.generation;
  fill_generation_context(evidence.generation, raw, sample, simulator_, profile_name);

  const std::lock_guard lock(mutex_);
  const bool bound = binding_ && binds(*binding_, context, simulator_);
  // The very first packet finds no binding and no pending reset, so it is not reported as a reset.
  // After reset_capability() the binding is empty too, but the pending mark makes the next packet
  // report it.
  const bool generation_reset = reset_pending_ || (binding_ && !bound);
  // Cleared as soon as it has been used, so one reset shows on one record only.
  reset_pending_ = false;
  // A new source, aircraft or profile starts without the old proof; otherwise slats seen on one
  // aircraft would vouch for the next. The verified profiles are the exception and start proven.
  if (!bound) {
    binding_ = binding_key(context, simulator_);
    const bool explicit_capability = std::find(kExplicitProfileCapability.begin(), kExplicitProfileCapability.end(),
                                               profile_name) != kExplicitProfileCapability.end();
    capability_proven_ = explicit_capability;
    capability_reason_ = explicit_capability ? std::optional<std::string_view>(kVerifiedProfileReason) : std::nullopt;
  }

  const Components components =
      simulator_ == "msfs" ? msfs_components(raw, evidence) : xplane_components(raw, freshness, evidence);

  std::size_t nonzero_actual = 0;  // bit i: component i
  std::size_t nonzero_index = 0;
  // The aggregate is the larger usable ratio, not the mean: 0.4 and 0.6 give 0.6.
  std::optional<double> largest_usable;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const ComponentReading& c = components[i];
    if (c.usable()) {
      largest_usable = largest_usable ? std::max(*largest_usable, *c.ratio) : *c.ratio;
      // Zero sets no bit, so a retracted component neither proves the capability nor takes away an
      // earlier proof.
      if (*c.ratio > 0.0) nonzero_actual |= std::size_t{1} << i;
    }
    // The raw index needs no freshness: it is this packet's own detent.
    if (c.raw_index_valid() && *c.raw_index > 0) nonzero_index |= std::size_t{1} << i;
  }
  const ProofReasons& proofs = simulator_ == "msfs" ? kMsfsProofReasons : kXPlaneProofReasons;
  // A measured position is preferred to a detent index when both are non-zero. The reason follows
  // the latest packet that gives proof: left 0.2 and right 0.0 set bit 0 alone and name "left",
  // replacing whatever reason stood before.
  if (nonzero_actual != 0) {
    capability_proven_ = true;
    capability_reason_ = proofs[kNonzeroActual][nonzero_actual];
  } else if (nonzero_index != 0) {
    capability_proven_ = true;
    capability_reason_ = proofs[kNonzeroRawIndex][nonzero_index];
  }

  // Runs after the proof is updated, so the proving packet already gets its ratio. Over three
  // packets with ratios 0.0, 0.3 and 0.0, the result is absent, then 0.3, then a real 0.0, because
  // the proof has held since the second.
  const std::optional<double> aggregate = capability_proven_ ? largest_usable : std::nullopt;
  // Written on every packet, absent included, so an unproven or unusable reading also clears a
  // ratio the sample already carried.
  sample.slat_ratio = aggregate;

  evidence.observed_at_utc = observed_at_utc(raw, sample, wall_clock_);
  build_evidence(EvidenceInputs{simulator_, capability_proven_, capability_reason_, components, aggregate,
                                generation_reset},
                 evidence);
  // From here on `built` has been moved from, and the steps below use latest_. The record must be
  // complete by now, because its holders share it.
  latest_ = std::move(built);
  record_transition_(latest_);
  sample.slat_sensor_evidence = latest_;
  return latest_;
}

// A cheap first test for record_transition_(), which already runs under the tracker's lock. True
// means nothing has changed; false only means that the full signature has to be built and
// compared.
bool SlatSensorEvidenceTracker::same_as_last_signature_(const SlatSensorEvidence& evidence) const {
  if (!last_signature_) return false;
  const Signature& last = *last_signature_;
  const SlatGenerationContext& context = evidence.generation;
  if (last.capability_status != evidence.capability_status || last.status != to_string(evidence.status) ||
      last.component_coverage != evidence.component_coverage ||
      last.deployment_state != deployment_band(evidence.aggregate_ratio) ||
      last.components_equal != evidence.components_equal || last.source_instance_id != context.source_instance_id ||
      last.source_generation != context.source_generation ||
      last.aircraft_identity_generation != context.aircraft_identity_generation ||
      last.profile_generation != context.profile_generation || last.profile != context.profile) {
    return false;
  }
  // The signature keeps the detent indices sorted; the evidence's few are sorted here as views.
  const auto entries = evidence.raw_detent_indices.entries();
  // A different number of indices is already a change, and it also keeps the element-wise
  // comparison below within both ranges.
  if (entries.size() != last.raw_detent_indices.size()) return false;
  constexpr std::size_t kInline = 8;
  if (entries.size() > kInline) return false;  // never in practice: built and compared in full
  std::array<std::pair<std::string_view, std::optional<std::int64_t>>, kInline> sorted;
  std::copy(entries.begin(), entries.end(), sorted.begin());
  const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(entries.size());
  // The kept signature was sorted the same way, by name and then index, so comparing place by
  // place is enough and the order of insertion does not matter.
  std::sort(sorted.begin(), end);
  return std::equal(sorted.begin(), end, last.raw_detent_indices.begin(), [](const auto& a, const auto& b) {
    return a.first == b.first && a.second == b.second;
  });
}

// Has to be called with the mutex held, since it changes the last signature and the history.
// Packet sequences and exact ratios are not part of the signature, so a packet that differs only
// in those adds nothing.
void SlatSensorEvidenceTracker::record_transition_(const Evidence& held) {
  const SlatSensorEvidence& evidence = *held.get<SlatSensorEvidence>();
  // Most packets repeat the last transition's signature: it is compared in place, and
  // built only when something changed.
  if (same_as_last_signature_(evidence)) return;
  const SlatGenerationContext& context = evidence.generation;
  Signature signature;
  // The texts are copied, so the signature stays valid after the record it came from has dropped
  // out of the history.
  signature.capability_status = std::string(evidence.capability_status);
  signature.status = std::string(to_string(evidence.status));
  signature.component_coverage = std::string(evidence.component_coverage);
  signature.deployment_state = std::string(deployment_band(evidence.aggregate_ratio));
  signature.components_equal = evidence.components_equal;
  for (const auto& [name, index] : evidence.raw_detent_indices.entries()) {
    signature.raw_detent_indices.emplace_back(std::string(name), index);
  }
  std::sort(signature.raw_detent_indices.begin(), signature.raw_detent_indices.end());
  signature.source_instance_id = context.source_instance_id;
  signature.source_generation = context.source_generation;
  signature.aircraft_identity_generation = context.aircraft_identity_generation;
  signature.profile_generation = context.profile_generation;
  signature.profile = context.profile;
  // Catches the records that the quick test could not settle, so an unchanged state is not stored
  // twice in a row.
  if (last_signature_ == signature) return;
  last_signature_ = std::move(signature);

  // The oldest entry leaves before the new one is added, so the history never grows past its
  // limit.
  if (transitions_.size() >= MAX_SLAT_SENSOR_TRANSITIONS) transitions_.pop_front();
  transitions_.push_back(held);
}

// Forgets the binding and the proof, but keeps the latest record, the history and the last
// signature. The next observe() binds afresh, where a verified profile is proven again at once and
// any other has to show a non-zero reading.
void SlatSensorEvidenceTracker::reset_capability() {
  const std::lock_guard lock(mutex_);
  binding_.reset();
  capability_proven_ = false;
  capability_reason_.reset();
  reset_pending_ = true;
}

Json SlatSensorEvidenceTracker::summary() const {
  const std::lock_guard lock(mutex_);
  // Before the first packet this is an empty object, not null, so readers can look up members
  // without a special case.
  return latest_.has_value() ? latest_.to_json() : Json::object();
}

Json SlatSensorEvidenceTracker::transitions() const {
  const std::lock_guard lock(mutex_);
  Json out = Json::array();
  // Runs from the oldest transition to the newest and writes a shorter form of each record,
  // without the component ratios and sources.
  for (const Evidence& held : transitions_) {
    const SlatSensorEvidence& evidence = *held.get<SlatSensorEvidence>();
    Json record = Json::object();
    record["schema"] = SLAT_SENSOR_TRANSITION_SCHEMA;
    record["observed_at_utc"] = evidence.observed_at_utc;
    record["simulator"] = evidence.simulator;
    record["profile"] = evidence.profile;
    record["capability_status"] = evidence.capability_status;
    record["status"] = to_string(evidence.status);
    record["component_coverage"] = evidence.component_coverage;
    // The record stores only the ratio, so the band is worked out again with the function the
    // signature used; the two therefore agree.
    record["deployment_state"] = deployment_band(evidence.aggregate_ratio);
    record["raw_detent_indices"] = evidence.raw_detent_indices.to_json();
    record["generation"] = evidence.generation.to_json();
    record["authority_used"] = false;
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace flyvane_v2::core
