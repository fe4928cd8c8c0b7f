/*
 * Turns one raw MSFS packet, a JSON object of variable names and values, into a telemetry sample
 * and a map that records how each switch signal was decided. The public entry points all end in
 * run_pass_, which fills one PassState on the stack step by step: profile and family, switch
 * resolver, early values, sample, add-on overrides, ground contact with engines, and last the
 * evidence records. Later steps read what earlier ones left, so their order matters. Between
 * packets the adapter keeps a pass cache, a switch health tracker, a slat tracker and a profile
 * cache. Only the health tracker's pointer is exchanged under a mutex here; the pass cache is
 * changed without a lock, so passes on one adapter must not overlap.
 */
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/msfs_detail.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/family.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/fenix.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/fslabs.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/inibuilds.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/pmdg.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/pmdg777_transport.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/transponder.hpp"
#include "flyvane_v2/core/adapters/msfs_contact_resolution.hpp"
#include "flyvane_v2/core/adapters/msfs_fields.hpp"
#include "flyvane_v2/core/adapters/msfs_overlay.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"
#include "flyvane_v2/core/forensic/forensic_sources.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/slat_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/spoiler_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/weight_balance_evidence.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"

namespace flyvane_v2::adapters {

using namespace msfs_detail;

// ---------------------------------------------------------------------------------------
// Resolved profile

MSFSResolvedProfile MSFSResolvedProfile::borrowed(const core::AircraftProfile& profile) noexcept {
  // Only the address of the caller's record is kept and owned_ stays empty, so the record has to
  // outlive the result.
  MSFSResolvedProfile out;
  out.kind_ = Kind::record;
  out.record_ = &profile;
  return out;
}

MSFSResolvedProfile MSFSResolvedProfile::borrowed(const Json& mapping) noexcept {
  MSFSResolvedProfile out;
  // A value that is not a JSON object leaves the result as default-constructed, which is also what
  // resolve_profile_ returns when no profile was given. As with a borrowed record, only the
  // address is kept.
  if (mapping.is_object()) {
    out.kind_ = Kind::mapping;
    out.mapping_ = &mapping;
  }
  return out;
}

MSFSResolvedProfile MSFSResolvedProfile::loaded(std::shared_ptr<const core::AircraftProfile> profile) noexcept {
  MSFSResolvedProfile out;
  // A null pointer gives the default-constructed result, so a profile name that could not be
  // loaded ends up as no profile instead of a record with a null address.
  if (profile) {
    out.kind_ = Kind::record;
    // The address is taken before the move, because the move empties `profile`. It stays good
    // afterwards since owned_ keeps the record alive.
    out.record_ = profile.get();
    out.owned_ = std::move(profile);
  }
  return out;
}

// Compares addresses, not contents: two records with equal fields that were loaded separately
// count as different profiles. Ownership is not compared, so a borrowed and a loaded result over
// one record are the same.
bool MSFSResolvedProfile::same_as(const MSFSResolvedProfile& other) const noexcept {
  return kind_ == other.kind_ && record_ == other.record_ && mapping_ == other.mapping_;
}

OverlayProfileRef MSFSResolvedProfile::ref() const noexcept {
  // Each factory sets the kind together with the matching pointer, which is why the pointers can
  // be dereferenced here without a test. A new kind must keep that pairing.
  switch (kind_) {
    case Kind::record:
      return OverlayProfileRef(*record_);
    case Kind::mapping:
      return OverlayProfileRef(*mapping_);
    case Kind::none:
      break;
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Switch diagnostics map

const SwitchResolution& MSFSSwitchDiagnostics::at(std::string_view signal) const {
  const SwitchResolution* found = find(signal);
  // A signal without an entry is an error for this accessor; a caller that has to cope with a
  // missing signal should use find and test for null.
  if (found == nullptr) throw std::out_of_range("no switch diagnostics entry: " + std::string(signal));
  return *found;
}

Json switch_diagnostics_map(const MSFSSwitchDiagnostics& diagnostics) {
  // Each signal appears once in the adapter's map, and each entry is a fresh object of fixed
  // keys: members are appended without the duplicate scan.
  Json out = Json::object();
  // Refers to the container inside `out`, so it must not be used once `out` is handed on.
  auto& signals = out.get_ref<Json::object_t&>();
  signals.reserve(diagnostics.size());
  for (const auto& [signal, resolution] : diagnostics) {
    Json entry = Json::object();
    auto& members = entry.get_ref<Json::object_t&>();
    members.reserve(6);
    members.append_new("state", Json(std::string(to_string(resolution.state))));
    members.append_new("source", Json(resolution.source));
    members.append_new("support", Json(resolution.support));
    members.append_new("confidence", Json(std::string(to_string(resolution.confidence))));
    members.append_new("reason", Json(resolution.reason));
    members.append_new("note", Json(resolution.note));
    // `members` refers into `entry`, so the entry may be moved only after its last member was
    // appended.
    signals.append_new(signal, std::move(entry));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Adapter state

namespace {

// Seconds since the steady clock's own epoch. Only differences between two readings mean anything;
// the value is not comparable with a packet's timestamp or with wall time.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A name value of a profile: unset values (null, false, zero, empty) give "", anything else its text
// form trimmed and lower-cased.
std::string profile_name_text(const Json* value) {
  if (value == nullptr || !core::profile_value_is_set(*value)) return {};
  // The name checks in this file compare exactly against lower-case literals, so the text has to
  // be brought to that form first: " Fenix " becomes "fenix".
  return text::to_lower(text::strip(core::profile_value_text(*value)));
}

// A capability entry as text: unset values (null, false, zero, empty) give "".
std::string capability_text(const Json& block, std::string_view key) {
  const Json* value = overlay_blocks::find_entry(block, key);
  if (value == nullptr || !core::profile_value_is_set(*value)) return {};
  // Unlike profile_name_text this keeps the letter case. The reason text is stored as written,
  // while the authority is lower-cased by its caller.
  return text::strip(core::profile_value_text(*value));
}

}  // namespace

// What passes reuse. A connector sends the same variables in the same order packet after
// packet, so the packet's caseless index is built once per key layout and only rebound to
// each new packet; a switch resolver is prepared once per overlay configuration.
struct MSFSTelemetryAdapter::PassCache {
  // One switch signal of the pass with the caller's alias list (a table of this file) and
  // the candidates the resolver works out from them.
  struct PreparedSignal {
    std::string signal;
    // A view only, so the table must outlive the entry. Its address and length serve as the
    // table's identity when a later pass looks for a prepared signal.
    std::span<const std::string_view> aliases;
    std::vector<std::string_view> alias_texts;  // the texts `aliases` viewed when prepared
    MSFSPreparedSwitch prepared;
  };
  struct PreparedResolver {
    std::string profile_key;
    // A copy and not a reference, because the profile it came from may be borrowed and gone by the
    // time a later pass compares against it.
    Json overlay;  // the "msfs_overlay" block the resolver was prepared from
    MSFSOverlayResolver resolver;
    // PassState::prepared_signals points at this vector for the length of a pass, so the entry
    // must stay in place until the pass is over.
    std::vector<PreparedSignal> signals;  // prepared on first use, for this resolver's plan
    // The shared record the entry was last found for: while held it is that record unchanged,
    // so its overlay and key are the entry's without comparing them again.
    std::shared_ptr<const core::AircraftProfile> shared_profile;
  };
  // With four entries held, preparing a resolver for a fifth configuration drops the one that was
  // used longest ago.
  static constexpr std::size_t kResolvers = 4;

  // The packet's caseless index, per key layout (the last two kept).
  CaselessLayoutCache layouts{PACKET_KEY_FOLD, PACKET_KEY_WINS, 2};
  std::vector<PreparedResolver> resolvers;  // most recently used first
  // The runtime family hint of the stream, when the caller gives none.
  RuntimeFamilyHintMemo family_hints;
  // What the pass reads of the last shared active profile (its owner never changes it):
  // its name as resolve_profile_name_ gives it and its capability map.
  struct SharedProfileContext {
    // Holding the pointer keeps the record alive, so its address cannot be taken over by another
    // profile. This is what makes comparing pointers enough to recognise it.
    std::shared_ptr<const core::AircraftProfile> record;
    std::string name;
    MSFSCapabilities capabilities;
  };
  // Room for one profile only: a stream that switches between two shared profiles works out name
  // and capabilities again at each switch.
  SharedProfileContext shared_context;
};

MSFSTelemetryAdapter::MSFSTelemetryAdapter() : MSFSTelemetryAdapter(MSFSAdapterOptions{}) {}

// The clock lambdas hold `this`, so the adapter has to stay at its address as long as they can be
// called. They ask now_sec_ at each call, so they follow the clock in options_. The later
// initialisers read options_, which therefore has to be declared ahead of those members. A profile
// cache given in the options is shared with its other holders; otherwise the adapter makes its
// own.
MSFSTelemetryAdapter::MSFSTelemetryAdapter(MSFSAdapterOptions options)
    : options_(std::move(options)),
      pass_cache_(std::make_unique<PassCache>()),
      forensic_sources_(std::make_unique<core::forensic_sources::SourceMapCache>(options_.profiles_dir,
                                                                                 [this] { return now_sec_(); })),
      switch_health_(std::make_shared<SwitchHealthTracker>()),
      slat_sensor_tracker_(std::make_unique<core::SlatSensorEvidenceTracker>(sim_name)),
      profile_cache_(options_.profile_cache ? options_.profile_cache
                                            : std::make_shared<core::ProfileCache>(options_.profiles_dir,
                                                                                   [this] { return now_sec_(); })) {}

// Defined here because PassCache is completed in this file and a unique_ptr needs the complete
// type to destroy it.
MSFSTelemetryAdapter::~MSFSTelemetryAdapter() = default;

void MSFSTelemetryAdapter::reset_aircraft_identity_state() {
  // The new tracker is built before the lock is taken and the old one is released when the
  // function returns, so the mutex covers nothing but the pointer swap.
  auto fresh = std::make_shared<SwitchHealthTracker>();
  {
    std::lock_guard lock(switch_health_mutex_);
    switch_health_.swap(fresh);
  }
  // `fresh` now holds the previous tracker; a running pass keeps its own reference to it.
  slat_sensor_tracker_->reset_capability();
  // This also empties a cache that came in through the options, for everyone sharing it. The pass
  // cache is left alone: a profile loaded anew is another object, but its resolver entry is still
  // found by key and overlay and then takes the new tracker.
  profile_cache_->clear();
}

// Copies the pointer under the lock. The caller's copy keeps the tracker alive even when a reset
// swaps in another one a moment later.
std::shared_ptr<SwitchHealthTracker> MSFSTelemetryAdapter::switch_health_snapshot() const {
  std::lock_guard lock(switch_health_mutex_);
  return switch_health_;
}

Json MSFSTelemetryAdapter::slat_sensor_evidence_summary() const { return slat_sensor_tracker_->summary(); }
Json MSFSTelemetryAdapter::slat_sensor_transitions() const { return slat_sensor_tracker_->transitions(); }

void MSFSTelemetryAdapter::set_log_sink(LogSink sink) {
  options_.log_sink = std::move(sink);
}

// A clock from the options replaces the steady clock and has to count in seconds as well. An empty
// function selects the steady clock.
double MSFSTelemetryAdapter::now_sec_() const {
  return options_.monotonic_clock ? options_.monotonic_clock() : steady_seconds();
}

// ---------------------------------------------------------------------------------------
// Profile, family and capability context

std::shared_ptr<const core::AircraftProfile> MSFSTelemetryAdapter::load_profile_cached_(
    std::string_view name) const {
  // The result may be null. Both callers allow for that: `loaded` turns null into no profile, and
  // load_or_keep stays with the profile it already has.
  return profile_cache_->load(name);
}

MSFSResolvedProfile MSFSTelemetryAdapter::resolve_profile_(const ProfileArgument& profile) const {
  switch (profile.kind()) {
    case ProfileArgument::Kind::record:
      // Keeping the shared pointer lets later passes recognise the profile by its address and
      // reuse its name, capabilities and resolver. A plain record is only borrowed, so its name
      // and capabilities are worked out again in each pass.
      if (profile.shared() != nullptr) return MSFSResolvedProfile::loaded(*profile.shared());
      return MSFSResolvedProfile::borrowed(*profile.record());
    case ProfileArgument::Kind::mapping:
      return MSFSResolvedProfile::borrowed(*profile.mapping());
    case ProfileArgument::Kind::name:
      return MSFSResolvedProfile::loaded(load_profile_cached_(profile.name()));
    case ProfileArgument::Kind::none:
    // An argument of any other kind is treated like no profile at all; resolve_pass_profile_ then
    // falls back to the name "default".
    case ProfileArgument::Kind::other:
      break;
  }
  return {};
}

std::string msfs_detail::resolve_profile_name_(const OverlayProfileRef& profile) {
  // A record holds its name as a string, which is trimmed and lower-cased directly. The JSON
  // values of the other kinds go through profile_name_text, where an unset value gives the empty
  // string.
  switch (profile.kind()) {
    case OverlayProfileRef::Kind::record:
      return text::to_lower(text::strip(profile.record()->name));
    case OverlayProfileRef::Kind::mapping:
      return profile_name_text(overlay_blocks::find_entry(*profile.mapping(), "name"));
    case OverlayProfileRef::Kind::object:
      return profile_name_text(profile.object_name());
    case OverlayProfileRef::Kind::none:
      break;
  }
  return {};
}

MSFSResolvedProfile MSFSTelemetryAdapter::resolve_runtime_profile_override_(
    const MSFSResolvedProfile& profile, std::string_view configured_profile_name,
    std::string_view runtime_family_hint) const {
  // The family hint doubles as the name of the profile to load. When nothing can be loaded under
  // that name, the configured profile stays in force.
  const auto load_or_keep = [&]() {
    auto loaded = load_profile_cached_(runtime_family_hint);
    return loaded ? MSFSResolvedProfile::loaded(std::move(loaded)) : profile;
  };
  // This hint is the only one that also replaces a configured "fenix" profile. The reverse does
  // not hold: with "fbw_a32nx" configured and the hint "fenix", the next test returns the
  // configured profile.
  if (runtime_family_hint == "fbw_a32nx" &&
      (configured_profile_name == "default" || configured_profile_name == "fenix")) {
    return load_or_keep();
  }
  // From here on only the default profile may be replaced; a profile chosen by name wins over what
  // the packet suggests.
  if (configured_profile_name != "default") return profile;
  // Other hints do not change the profile. They still reach family_flags_ in
  // resolve_pass_profile_, so they are not lost.
  if (runtime_family_hint == "inibuilds_a359" || runtime_family_hint == "fenix" ||
      runtime_family_hint == "fbw_a32nx") {
    return load_or_keep();
  }
  return profile;
}

// Returns a reference into the profile's own data, or to the shared empty object when there is no
// metadata object. Callers can look up entries without a null test, but must not keep the
// reference longer than the profile.
const Json& msfs_detail::resolve_msfs_metadata_(const OverlayProfileRef& profile) noexcept {
  const Json* metadata = nullptr;
  switch (profile.kind()) {
    case OverlayProfileRef::Kind::record:
      metadata = &profile.record()->metadata;
      break;
    case OverlayProfileRef::Kind::mapping:
      metadata = overlay_blocks::find_entry(*profile.mapping(), "metadata");
      break;
    case OverlayProfileRef::Kind::object:
      metadata = profile.object_metadata();
      break;
    case OverlayProfileRef::Kind::none:
      break;
  }
  return metadata != nullptr && metadata->is_object() ? *metadata : json_empty_object();
}

std::vector<std::string> msfs_detail::normalize_alias_list_(const Json& value) {
  return msfs_values::normalize_alias_list(value);
}

MSFSCapabilities msfs_detail::resolve_msfs_capabilities_(const OverlayProfileRef& profile) {
  const Json& block = overlay_blocks::mapping_entry(resolve_msfs_metadata_(profile), "msfs_capabilities");
  // A key missing from the block gives an empty list, the same as an entry without aliases.
  const auto aliases = [&](std::string_view key) {
    const Json* value = overlay_blocks::find_entry(block, key);
    return value != nullptr ? normalize_alias_list_(*value) : std::vector<std::string>{};
  };
  MSFSCapabilities out;
  out.flap_ratio_aliases = aliases("flap_ratio_aliases");
  out.flap_percent_aliases = aliases("flap_percent_aliases");
  out.flap_angle_aliases = aliases("flap_angle_aliases");
  out.flap_index_aliases = aliases("flap_index_aliases");
  const std::string authority = text::to_lower(capability_text(block, "engine_fuel_flow_state_authority"));
  // Only the exact word "secondary_support", in any letter case, raises the authority. A missing
  // entry or a misspelling such as "secondary-support" falls back to "diagnostic_only".
  out.engine_fuel_flow_state_authority = authority == "secondary_support" ? "secondary_support" : "diagnostic_only";
  std::string reason = capability_text(block, "engine_fuel_flow_state_authority_reason");
  // Without a text in the profile the reason keeps the value that MSFSCapabilities was constructed
  // with.
  if (!reason.empty()) out.engine_fuel_flow_state_authority_reason = std::move(reason);
  return out;
}

MSFSFamilyFlags msfs_detail::family_flags_(std::string_view active_profile_name,
                                                    std::string_view runtime_family_hint) noexcept {
  return family_flags(active_profile_name, runtime_family_hint);
}

std::string msfs_detail::detect_runtime_aircraft_family_hint_(const PacketLookup& get) {
  return std::string(detect_runtime_aircraft_family_hint(get));
}

bool msfs_detail::runtime_has_any_key_(const PacketLookup& get, std::span<const PacketKey> aliases) {
  // The keys are constants without surrounding blanks, so trimming changes nothing.
  return get.get(aliases) != nullptr;
}

MSFSOverlayResolver MSFSTelemetryAdapter::switch_resolver_for_pass_(
    const MSFSResolvedProfile& active, std::shared_ptr<SwitchHealthTracker> switch_health) {
  // Searches in two stages: first by the address of the shared record, which costs one comparison
  // per entry, then by profile key and overlay content. If both fail, a new resolver is built. On
  // each path the entry in use ends up at the front, and prepare_switch_resolution_ depends on
  // that.
  auto& resolvers = pass_cache_->resolvers;
  const std::shared_ptr<const core::AircraftProfile>& shared = active.shared();
  // Moves entry i to the front and keeps the order of the rest: with entries A, B, C, D and i = 2
  // the result is C, A, B, D. At most one call is made per lookup, which is why it may move
  // `switch_health` out.
  const auto take = [&](std::size_t i) -> MSFSOverlayResolver {
    std::rotate(resolvers.begin(), resolvers.begin() + static_cast<std::ptrdiff_t>(i),
                resolvers.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    // Taken after the rotation, because the rotation moves entries and an earlier reference would
    // then name another one.
    MSFSOverlayResolver& cached = resolvers.front().resolver;
    // After an identity reset the entry takes the new tracker, so the old one is let go.
    if (cached.health_tracker() != switch_health) cached = cached.with_health_tracker(std::move(switch_health));
    // Returns a copy, so the pass works on its own resolver while the entry stays in the cache.
    return cached;
  };
  if (shared != nullptr) {
    // An entry that holds the same record needs no look at key or overlay, which would mean
    // comparing whole JSON blocks for each packet.
    for (std::size_t i = 0; i < resolvers.size(); ++i) {
      if (resolvers[i].shared_profile == shared) return take(i);
    }
  }
  // The resolver reads nothing of the profile but these two.
  const OverlayProfileRef profile = active.ref();
  // A reference into the profile's metadata; it is copied into the entry further down, before the
  // profile can go away.
  const Json& overlay = overlay_blocks::extract_msfs_overlay(profile);
  std::string profile_key = overlay_blocks::resolve_msfs_profile_key(profile);
  for (std::size_t i = 0; i < resolvers.size(); ++i) {
    if (resolvers[i].profile_key != profile_key || !same_json(resolvers[i].overlay, overlay)) continue;
    // Remembers the record for the quick search of the next pass. For a profile that is not shared
    // this stores null, so the record held before is released and will be found by content the
    // next time.
    resolvers[i].shared_profile = shared;
    return take(i);
  }
  // `profile` views the caller's data and is used here only to build the resolver. The tracker can
  // be moved because neither search above succeeded.
  MSFSOverlayResolver resolver(profile, std::move(switch_health));
  // Dropping the last entry before the insertion keeps the list at four; the last one is the least
  // recently used because hits and new entries go to the front.
  if (resolvers.size() >= PassCache::kResolvers) resolvers.pop_back();
  resolvers.insert(resolvers.begin(), PassCache::PreparedResolver{std::move(profile_key), overlay, resolver, {}, shared});
  return resolver;
}

// ---------------------------------------------------------------------------------------
// Ground contact and radio altitude

std::optional<bool> msfs_detail::msfs_contact_bool_(const Json* value) {
  // A missing value is unset and not false: a wheel the packet does not mention must not count as
  // a wheel in the air.
  if (value == nullptr) return std::nullopt;
  // A number counts only when it is exactly 1 or 0; text only as a flag word ("1.0" is none).
  if (value->is_number()) return json_readers::boolean_zero_or_one(*value, json_readers::kNumbersOnly);
  return json_readers::boolean_or_word(*value);
}

// The JSON form and the text form of each contact record expand the same member list, so a member
// added to the list appears in both and their keys cannot drift apart.
Json MsfsTopLevelContact::to_json() const {
  FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_MSFS_TOP_LEVEL_CONTACT_MEMBERS);
}
void MsfsTopLevelContact::write_json(pyjson::TextWriter& writer) const {
  FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_MSFS_TOP_LEVEL_CONTACT_MEMBERS);
}

Json MsfsComponentContact::to_json() const {
  FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_MSFS_COMPONENT_CONTACT_MEMBERS);
}
void MsfsComponentContact::write_json(pyjson::TextWriter& writer) const {
  FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_MSFS_COMPONENT_CONTACT_MEMBERS);
}

Json MsfsContactResolution::to_json() const {
  FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_MSFS_CONTACT_RESOLUTION_MEMBERS);
}
void MsfsContactResolution::write_json(pyjson::TextWriter& writer) const {
  FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_MSFS_CONTACT_RESOLUTION_MEMBERS);
}

namespace {

// Ties a packet key to the sample field it fills by means of a pointer to member, so that one loop
// can serve the three wheels.
struct WheelSource {
  std::optional<bool> core::TelemetrySample::*field;
  std::string_view name;
  PacketKey key;
};

}  // namespace

// Wheel contact goes before the simulator's top-level flags. One wheel on the ground is enough for
// contact, but "in the air" needs all three wheels known and clear. With only the left wheel
// reported as 1 the result is true; with nose and left at 0 and the right one missing it stays
// undecided and the top-level values are used.
void msfs_detail::resolve_msfs_contact_precedence_(core::TelemetrySample& sample, const PacketLookup& get,
                                                            std::optional<bool> top_level_on_ground,
                                                            std::optional<bool> top_level_wow) {
  // The order matters beyond this loop: values[0] to values[2] go into the record as nose, left
  // and right.
  static constexpr std::array<WheelSource, 3> kWheels{{
      {&core::TelemetrySample::wow_nose, "wow_nose", "GEAR IS ON GROUND:0"},
      {&core::TelemetrySample::wow_left, "wow_left", "GEAR IS ON GROUND:1"},
      {&core::TelemetrySample::wow_right, "wow_right", "GEAR IS ON GROUND:2"},
  }};
  std::array<std::optional<bool>, 3> values{};
  static_assert(kWheels.size() == 3, "the record names three wheels");
  int known = 0;
  bool any_contact = false;
  for (std::size_t i = 0; i < kWheels.size(); ++i) {
    values[i] = msfs_contact_bool_(get.get(kWheels[i].key));
    // Written even when unset, so a wheel value that an earlier step put into the sample does not
    // survive a packet without that wheel.
    sample.*(kWheels[i].field) = values[i];
    if (values[i]) {
      ++known;
      any_contact = any_contact || *values[i];
    }
  }
  const std::string_view coverage = known == 3 ? "complete" : (known > 0 ? "partial" : "absent");

  std::optional<bool> component_result;
  std::string_view reason;
  // Contact is tested before completeness, so a single touching wheel decides even when the others
  // are unknown or clear, as with one main wheel down first in a crosswind landing.
  if (any_contact) {
    component_result = true;
    reason = "trusted_component_contact_present";
  } else if (known == 3) {
    component_result = false;
    reason = "complete_component_no_contact_consensus";
  }

  std::optional<std::string_view> selected_source;
  if (component_result) {
    // Both fields take the wheel result, so on_ground and wow agree whenever the wheels could
    // decide.
    sample.on_ground = component_result;
    sample.wow = component_result;
    selected_source = "component_contact";
  } else {
    // The two top-level values are taken over separately and may differ, for instance on_ground
    // true with wow unset. When both are unset the sample fields are cleared, whatever was in them
    // before.
    sample.on_ground = top_level_on_ground;
    sample.wow = top_level_wow;
    if (top_level_on_ground || top_level_wow) {
      selected_source = "top_level_fallback";
      reason = "top_level_fallback_component_undecidable";
    } else {
      reason = "contact_evidence_unavailable";
    }
  }

  // Dereferences component_result, so it may be called only after the test that opens the next
  // expression. An unset top-level value is no contradiction; wheels true against a top-level
  // false is one.
  const auto differs = [&](std::optional<bool> top) { return top && *top != *component_result; };
  const bool conflict = component_result && (differs(top_level_on_ground) || differs(top_level_wow));

  MsfsContactResolution record;
  record.selected_source = selected_source;
  record.top_level_contact = {top_level_on_ground, top_level_wow};
  record.component_contact_values = {values[0], values[1], values[2]};
  record.component_coverage = coverage;
  record.component_result = component_result;
  record.contact_conflict = conflict;
  record.reason = reason;
  record.same_sample_only = true;

  // The extended record: the entries so far (shared) and this one.
  core::CommonSensorEvidence evidence = core::CommonSensorEvidence::extending(std::move(sample.common_sensor_evidence));
  evidence.set(core::ContractText::kept("contact_resolution"), core::Evidence::of(std::move(record)));
  // The field was moved from when the extended record was begun, so it has to be assigned again
  // here or the sample would lose its earlier evidence entries too.
  sample.common_sensor_evidence = core::Evidence::of(std::move(evidence));
}

void msfs_detail::apply_msfs_radio_altitude_semantics_(core::TelemetrySample& sample,
                                                                std::optional<std::string_view> radio_source) {
  if (!sample.radio_alt_ft || !radio_source) {
    // With no height of either kind, the status fields are left as they are.
    if (!sample.alt_agl_ft) return;
    sample.geometric_agl_source = "msfs_geometric_agl";
    sample.radio_altitude_status = "degraded";
    sample.radio_altitude_confidence = "medium";
    sample.radio_altitude_limitation = "geometric_agl_fallback_only";
    return;
  }
  sample.radio_altitude_source = std::string(*radio_source);
  // Either flag is enough and an unset one counts as no contact. Both must already hold the
  // decided contact, so this function has to run after resolve_msfs_contact_precedence_.
  const bool contact = sample.on_ground.value_or(false) || sample.wow.value_or(false);
  // Only an exact zero is doubtful, since it may be a variable that the aircraft does not drive. A
  // reading of 12.5 is accepted in any state, and 0.0 is accepted with contact; 0.0 without
  // contact falls through and is cleared.
  if (*sample.radio_alt_ft != 0.0 || contact) {
    sample.radio_altitude_status = "supported";
    sample.radio_altitude_confidence = "high";
    return;
  }
  // True only when both flags are known to be false, because an unset optional does not compare
  // equal to false. It selects the wording of the limitation and nothing else.
  const bool resolved_airborne = sample.on_ground == false && sample.wow == false;
  // Cleared so that no later step takes the zero for a measured height of 0 ft.
  sample.radio_alt_ft = std::nullopt;
  sample.radio_altitude_status = "unreliable";
  sample.radio_altitude_confidence = "none";
  sample.radio_altitude_limitation = resolved_airborne ? "constant_airborne_zero_not_accepted_as_radio_altitude"
                                                       : "zero_without_confirmed_ground_contact";
  if (sample.alt_agl_ft) sample.geometric_agl_source = "msfs_geometric_agl";
}

std::optional<std::string_view> msfs_detail::radio_altitude_source_key_(const PacketLookup& get) {
  // The same keys in the same order as kRadioAltKeys, which supplies the value. A key added to one
  // list belongs in the other as well, otherwise a value could arrive without a source.
  static constexpr std::array<PacketKey, 3> kKeys{"radio_alt_ft", "radio_altitude_ft", "RADIO HEIGHT"};
  for (const PacketKey& key : kKeys) {
    // Looks for the exact spelling and only for the key's presence. The returned view points at
    // the constant key text, so it does not depend on the packet.
    if (get.index().find_exact_first(key.exact()) != nullptr) return key.exact();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// The normalisation pass

namespace {

using Keys = std::span<const PacketKey>;
using Aliases = std::span<const std::string_view>;

// Early values and flight-state fields: one lookup over each list.
constexpr PacketKey kTsKeys[] = {"ts", "timestamp", "ABSOLUTE TIME"};
constexpr PacketKey kAltAglKeys[] = {"alt_agl_ft", "altitude_agl_ft", "PLANE ALT ABOVE GROUND"};
constexpr PacketKey kIasKeys[] = {"ias_kts", "ias", "AIRSPEED INDICATED"};
constexpr PacketKey kGsKeys[] = {"gs_kts", "groundspeed_kts", "GROUND VELOCITY"};
constexpr PacketKey kVsKeys[] = {"vs_fpm", "vertical_speed_fpm", "VERTICAL SPEED"};
constexpr PacketKey kRadioAltKeys[] = {"radio_alt_ft", "radio_altitude_ft", "RADIO HEIGHT"};
// An unqualified heading is read as a true heading. A connector that sends a magnetic one has to
// use the magnetic key.
constexpr PacketKey kHeadingTrueKeys[] = {"heading_true_deg", "heading_deg", "heading", "PLANE HEADING DEGREES TRUE"};
constexpr PacketKey kHeadingMagneticKeys[] = {"heading_magnetic_deg", "PLANE HEADING DEGREES MAGNETIC"};
constexpr PacketKey kTrackTrueKeys[] = {"track_true_deg", "ground_track_true_deg", "track_deg",
                                        "GPS GROUND TRUE TRACK"};
constexpr PacketKey kSimKey = "sim";
constexpr PacketKey kSimRateKeys[] = {"sim_rate", "simulation_rate", "SIMULATION RATE"};
constexpr PacketKey kLatKeys[] = {"lat", "latitude", "PLANE LATITUDE"};
constexpr PacketKey kLonKeys[] = {"lon", "longitude", "PLANE LONGITUDE"};
constexpr PacketKey kTasKeys[] = {"tas_kts", "tas", "AIRSPEED TRUE"};
constexpr PacketKey kBankKeys[] = {"bank_deg", "bank", "PLANE BANK DEGREES"};
constexpr PacketKey kSpeedbrakeHandleKey = "SPOILERS HANDLE POSITION";
constexpr PacketKey kLocDevKeys[] = {"loc_dev_dots",     "localizer_deviation_dots", "localizer_dev_dots",
                                     "nav_loc_dev_dots", "nav1_loc_dev_dots",        "nav1_localizer_deviation_dots"};
constexpr PacketKey kGsDevKeys[] = {"gs_dev_dots",     "glideslope_deviation_dots", "glideslope_dev_dots",
                                    "nav_gs_dev_dots", "nav1_gs_dev_dots",          "nav1_glideslope_deviation_dots"};
constexpr PacketKey kVerticalGKeys[] = {"vertical_g", "g_force", "G FORCE"};
constexpr PacketKey kRunwayKeys[] = {"runway_ident",  "runway",           "rwy",
                                     "active_runway", "departure_runway", "runway_dep"};

// Add-on key groups: a family's alias rules apply only when its keys are in the packet.
constexpr PacketKey kPmdg737RuntimeKeys[] = {"SWITCH_104_73X", "SWITCH_103_73X", "SWITCH_117_73X", "SWITCH_8001_73X"};
constexpr PacketKey kPmdg777RuntimeKeys[] = {"SWITCH_29_A", "SWITCH_749_A"};
constexpr PacketKey kInibuildsA359RuntimeKeys[] = {"INI_LIGHTS_STROBE",    "INI_LIGHTS_BEACON",   "INI_LIGHTS_LANDING",
                                                   "INI_LIGHTS_NOSE",      "INI_SEATBELTS_SWITCH", "INI_SIGNS_NO_MOBILE",
                                                   "INI_NO_SMOKING_SWITCH"};
// The VC_ switches are listed with and without the "L:" prefix, so a packet in either form brings
// the alias rules into play.
constexpr PacketKey kFslabsA321RuntimeKeys[] = {
    "VC_OVHD_EXTLT_LAND_L_SWITCH",        "VC_OVHD_EXTLT_LAND_R_SWITCH",
    "VC_OVHD_EXTLT_NOSE_SWITCH",          "VC_OVHD_EXTLT_STROBE_SWITCH",
    "VC_OVHD_EXTLT_BEACON_SWITCH",        "FSLABS_A321_SIGNS_SEATBELTS_SWITCH",
    "FSLABS_A321_SIGNS_NO_SMOKING_SWITCH", "FSLABS_A321_XPDR_1_2_SWITCH",
    "FSLABS_A321_XPDR_ALT_RPTG_SWITCH",   "L:VC_OVHD_EXTLT_Land_L_Switch",
    "L:VC_OVHD_EXTLT_Land_R_Switch",      "L:VC_OVHD_EXTLT_Nose_Switch",
    "L:VC_OVHD_EXTLT_Strobe_Switch",      "L:VC_OVHD_EXTLT_Beacon_Switch",
    "VC_OVHD_SIGNS_SEATBELTS_SWITCH",     "VC_OVHD_SIGNS_NOSMOKING_SWITCH",
    "VC_PED_ATCXPDR_1_2_SWITCH",          "VC_PED_ATCXPDR_ALT_RPTG_SWITCH",
    "L:VC_OVHD_SIGNS_SeatBelts_Switch",   "L:VC_OVHD_SIGNS_NoSmoking_Switch",
    "L:VC_PED_ATCXPDR_1_2_Switch",        "L:VC_PED_ATCXPDR_ALT_RPTG_Switch"};

// Switch-style flight-state signals: the resolver's generic aliases and the same keys for
// the contact gate's own lookup.
constexpr std::string_view kOnGroundAliases[] = {"on_ground", "is_on_ground", "SIM ON GROUND"};
// Must name the same variables as kOnGroundAliases. If a key were missing here,
// resolve_contact_switch would discard a value that the resolver had found under it.
constexpr PacketKey kOnGroundKeys[] = {"on_ground", "is_on_ground", "SIM ON GROUND"};
// "SIM ON GROUND" is also an alias of on_ground, so a packet that carries only this variable feeds
// both signals.
constexpr std::string_view kWowAliases[] = {"wow", "weight_on_wheels", "is_weight_on_wheels", "SIM ON GROUND"};
constexpr PacketKey kWowKeys[] = {"wow", "weight_on_wheels", "is_weight_on_wheels", "SIM ON GROUND"};
constexpr std::string_view kGearDownAliases[] = {"gear_down", "gear_handle_down", "GEAR HANDLE POSITION"};
constexpr std::string_view kSpoilersArmedAliases[] = {"spoilers_armed", "speedbrake_armed", "SPOILERS ARMED"};
constexpr std::string_view kSpoilersDeployedAliases[] = {"spoilers_deployed", "speedbrake_deployed",
                                                         "SPOILERS LEFT POSITION", "SPOILERS RIGHT POSITION"};
// The handle position is a command, never evidence of deployed spoilers.
constexpr std::string_view kSpoilersDeployedExcluded[] = {msfs_constants::SPEEDBRAKE_HANDLE_SOURCE};
constexpr std::string_view kParkingBrakeAliases[] = {"parking_brake_set", "parking_brake", "BRAKE PARKING POSITION"};

// Light and sign aliases: the generic list and each family's variant of it.
constexpr std::string_view kSeatbeltGeneric[] = {"seatbelt_on", "seatbelt", "CABIN SEATBELTS ALERT SWITCH"};
// Only the simulator's own variable is listed for this family; the connector's generic names are
// left out on purpose of the variant and do not stand in for it.
constexpr std::string_view kSeatbeltFenix[] = {"CABIN SEATBELTS ALERT SWITCH"};
// The add-on's own switch is listed ahead of the generic names, which remain as further candidates
// when the packet lacks it. Most of the variants below are built in the same way.
constexpr std::string_view kSeatbeltPmdg737[] = {"SWITCH_104_73X", "seatbelt_on", "seatbelt",
                                                 "CABIN SEATBELTS ALERT SWITCH"};
constexpr std::string_view kSeatbeltInibuilds[] = {"INI_SEATBELTS_SWITCH", "seatbelt_on", "seatbelt",
                                                   "CABIN SEATBELTS ALERT SWITCH"};
constexpr std::string_view kSeatbeltFslabs[] = {"VC_OVHD_SIGNS_SEATBELTS_SWITCH", "FSLABS_A321_SIGNS_SEATBELTS_SWITCH",
                                                "L:VC_OVHD_SIGNS_SeatBelts_Switch", "seatbelt_on", "seatbelt",
                                                "CABIN SEATBELTS ALERT SWITCH"};

constexpr std::string_view kNoSmokingGeneric[] = {"no_smoking_on", "no_smoking", "CABIN NO SMOKING ALERT SWITCH"};
constexpr std::string_view kNoSmokingPmdg737[] = {"SWITCH_103_73X", "no_smoking_on", "no_smoking",
                                                  "CABIN NO SMOKING ALERT SWITCH"};
constexpr std::string_view kNoSmokingPmdg777[] = {"SWITCH_29_A", "no_smoking_on", "no_smoking",
                                                  "CABIN NO SMOKING ALERT SWITCH"};
constexpr std::string_view kNoSmokingFenix[] = {"S_OH_SIGNS_SMOKING", "L:S_OH_SIGNS_SMOKING", "no_smoking_on",
                                                "no_smoking", "CABIN NO SMOKING ALERT SWITCH"};
constexpr std::string_view kNoSmokingInibuilds[] = {"INI_NO_SMOKING_SWITCH", "no_smoking_on", "no_smoking",
                                                    "CABIN NO SMOKING ALERT SWITCH"};
constexpr std::string_view kNoSmokingFslabs[] = {"VC_OVHD_SIGNS_NOSMOKING_SWITCH", "FSLABS_A321_SIGNS_NO_SMOKING_SWITCH",
                                                 "L:VC_OVHD_SIGNS_NoSmoking_Switch", "no_smoking_on", "no_smoking",
                                                 "CABIN NO SMOKING ALERT SWITCH"};

constexpr std::string_view kPedGeneric[] = {"ped_on", "ped", "CABIN PED ALERT SWITCH"};
constexpr std::string_view kPedInibuilds[] = {"INI_SIGNS_NO_MOBILE", "ped_on", "ped", "CABIN PED ALERT SWITCH"};

constexpr std::string_view kBeaconGeneric[] = {"beacon_on", "beacon", "LIGHT BEACON"};
constexpr std::string_view kBeaconInibuilds[] = {"INI_LIGHTS_BEACON", "beacon_on", "beacon", "LIGHT BEACON"};
constexpr std::string_view kBeaconFslabs[] = {"VC_OVHD_EXTLT_BEACON_SWITCH", "L:VC_OVHD_EXTLT_Beacon_Switch",
                                              "beacon_on", "beacon", "LIGHT BEACON"};

// Landing and taxi lights put the SimConnect variable first.
constexpr std::string_view kLandingGeneric[] = {"LIGHT LANDING", "landing_lights_on", "landing_lights"};
constexpr std::string_view kLandingInibuilds[] = {"INI_LIGHTS_LANDING", "LIGHT LANDING", "landing_lights_on",
                                                  "landing_lights"};
constexpr std::string_view kLandingFslabs[] = {"VC_OVHD_EXTLT_LAND_L_SWITCH",   "VC_OVHD_EXTLT_LAND_R_SWITCH",
                                               "L:VC_OVHD_EXTLT_Land_L_Switch", "L:VC_OVHD_EXTLT_Land_R_Switch",
                                               "LIGHT LANDING",                 "landing_lights_on",
                                               "landing_lights"};

constexpr std::string_view kStrobeGeneric[] = {"strobe_on", "strobe", "LIGHT STROBE"};
constexpr std::string_view kStrobeInibuilds[] = {"INI_LIGHTS_STROBE", "strobe_on", "strobe", "LIGHT STROBE"};
constexpr std::string_view kStrobeFslabs[] = {"VC_OVHD_EXTLT_STROBE_SWITCH", "L:VC_OVHD_EXTLT_Strobe_Switch",
                                              "strobe_on", "strobe", "LIGHT STROBE"};

constexpr std::string_view kTaxiGeneric[] = {"LIGHT TAXI", "taxi_lights_on", "taxi_lights"};
// Leaves out the generic names taxi_lights_on and taxi_lights, unlike the taxi lists of the other
// families.
constexpr std::string_view kTaxiPmdg737[] = {"LIGHT TAXI"};
constexpr std::string_view kTaxiInibuilds[] = {"INI_LIGHTS_NOSE", "LIGHT TAXI", "taxi_lights_on", "taxi_lights"};
constexpr std::string_view kTaxiFslabs[] = {"VC_OVHD_EXTLT_NOSE_SWITCH", "L:VC_OVHD_EXTLT_Nose_Switch", "LIGHT TAXI",
                                            "taxi_lights_on", "taxi_lights"};

// The defaults are the generic lists, so a family states only what differs. The members are views
// of the static tables above; prepared_switch recognises a list by its address, so a list built on
// the fly would not be found again.
struct LightAliases {
  Aliases seatbelt = kSeatbeltGeneric;
  Aliases no_smoking = kNoSmokingGeneric;
  Aliases ped = kPedGeneric;
  Aliases beacon = kBeaconGeneric;
  Aliases landing = kLandingGeneric;
  Aliases strobe = kStrobeGeneric;
  Aliases taxi = kTaxiGeneric;
};

// At most one family flag is true, so at most one variant replaces each generic list. A
// family's runtime keys are looked for only while its flag is set (nothing else reads them).
LightAliases light_aliases(const MSFSFamilyFlags& family, const PacketLookup& get) {
  LightAliases out;
  // The flag alone is enough for this family. The four below also need one of their own keys in
  // the packet, so that a packet without add-on variables keeps the generic lists.
  if (family.fenix_profile_active) {
    out.seatbelt = kSeatbeltFenix;
    out.no_smoking = kNoSmokingFenix;
  }
  if (family.pmdg737_family_active && runtime_has_any_key_(get, kPmdg737RuntimeKeys)) {
    out.seatbelt = kSeatbeltPmdg737;
    out.no_smoking = kNoSmokingPmdg737;
    out.taxi = kTaxiPmdg737;
  }
  if (family.pmdg777_family_active && runtime_has_any_key_(get, kPmdg777RuntimeKeys)) {
    // Only this list changes; the 777 taxi light is left to
    // apply_pmdg777_runtime_taxi_light_override.
    out.no_smoking = kNoSmokingPmdg777;
  }
  if (family.inibuilds_a359_profile_active && runtime_has_any_key_(get, kInibuildsA359RuntimeKeys)) {
    out.seatbelt = kSeatbeltInibuilds;
    out.no_smoking = kNoSmokingInibuilds;
    out.ped = kPedInibuilds;
    out.beacon = kBeaconInibuilds;
    out.landing = kLandingInibuilds;
    out.strobe = kStrobeInibuilds;
    out.taxi = kTaxiInibuilds;
  }
  // The cabin device sign has no variant here and keeps the generic list.
  if (family.fslabs_a321_profile_active && runtime_has_any_key_(get, kFslabsA321RuntimeKeys)) {
    out.seatbelt = kSeatbeltFslabs;
    out.no_smoking = kNoSmokingFslabs;
    out.beacon = kBeaconFslabs;
    out.landing = kLandingFslabs;
    out.strobe = kStrobeFslabs;
    out.taxi = kTaxiFslabs;
  }
  return out;
}

// The profile record the field resolvers read. A profile given as a mapping is read
// through a record built from its entries (only for this pass). Filled in place: `record`
// may point at `converted`, so a filled value must not be copied or moved.
struct FieldProfile {
  // Filled only for a profile given as a mapping; it then owns the record that `record` points at.
  std::optional<core::AircraftProfile> converted;
  const core::AircraftProfile* record = nullptr;
};

void fill_field_profile(FieldProfile& out, const MSFSResolvedProfile& profile) {
  // A record is used in place, without a copy. When there is no profile neither branch runs and
  // `record` stays null, which is then handed to the field resolvers as it is.
  if (profile.kind() == MSFSResolvedProfile::Kind::record) {
    out.record = profile.record();
  } else if (profile.kind() == MSFSResolvedProfile::Kind::mapping) {
    const Json& mapping = *profile.mapping();
    core::AircraftProfile record;
    const Json* name = overlay_blocks::find_entry(mapping, "name");
    // An unset name leaves the default of the record, so a null or empty entry is not turned into
    // text.
    if (name != nullptr && core::profile_value_is_set(*name)) record.name = core::profile_value_text(*name);
    // Name, metadata, limits and behavior hints are the only entries carried over. Whatever else a
    // mapping holds does not reach the field resolvers, so a resolver that starts to read another
    // member needs it copied here.
    record.metadata = overlay_blocks::mapping_entry(mapping, "metadata");
    record.limits = overlay_blocks::mapping_entry(mapping, "limits");
    record.behavior_hints = overlay_blocks::mapping_entry(mapping, "behavior_hints");
    out.converted = std::move(record);
    // The pointer is taken after the move into `converted`; the address of the local record would
    // be dead when the function returns.
    out.record = &*out.converted;
  }
}

}  // namespace

// Everything one pass works out, step by step. Lives on the stack of one
// normalize_with_diagnostics call and is never copied or moved (FieldProfile and the
// lookup point into it and into the packet).
struct MSFSTelemetryAdapter::PassState {
  // Packet and index are held by reference and must outlive the pass. The share and the lookup are
  // both made from the same index, so the steps cannot see different views of the packet.
  PassState(const Json& raw_packet, const CaselessIndex& packet_index, std::shared_ptr<SwitchHealthTracker> tracker)
      : raw(raw_packet), index(packet_index), share(packet_index), switch_health(std::move(tracker)), get(packet_index) {}
  PassState(const PassState&) = delete;
  PassState& operator=(const PassState&) = delete;

  // The packet is only read, never changed, so the caller's object serves as `raw`.
  const Json& raw;
  const CaselessIndex& index;  // over `raw`
  // Every step that reads the packet caselessly reads through `index` (one build per layout).
  const CaselessIndex::Share share;
  // One tracker for the whole pass, even if a reset swaps in a new one meanwhile.
  const std::shared_ptr<SwitchHealthTracker> switch_health;
  const PacketLookup get;

  // Profile, family and capability context.
  MSFSResolvedProfile configured_profile;
  // Holds "default" when the configured profile has no name; resolve_runtime_profile_override_
  // relies on that word.
  std::string configured_profile_name;
  std::string runtime_family_hint;
  MSFSResolvedProfile active_profile;
  std::string active_profile_name;
  MSFSFamilyFlags family;
  // The active profile's capability map: the adapter's kept one for a shared profile, else
  // own_capabilities.
  const MSFSCapabilities* capabilities = nullptr;
  MSFSCapabilities own_capabilities;
  // resolve_profile_name_ of the active profile (before the configured name stands in).
  const std::string* resolved_profile_name = nullptr;
  std::string own_profile_name;
  FieldProfile fields_profile;

  // Switch resolution.
  std::optional<MSFSOverlayResolver> switch_resolver;
  // The prepared signals of the resolver's cache entry (its plan is switch_resolver's).
  std::vector<MSFSTelemetryAdapter::PassCache::PreparedSignal>* prepared_signals = nullptr;
  // Advances with each hit. While signals are asked for in the order they were prepared, each one
  // is found with a single comparison.
  std::size_t prepared_next = 0;  // the entry tried first by the next prepared_switch
  MSFSSwitchDiagnostics diagnostics;
  LightAliases lights;

  // Values read before the sample exists.
  double ts = 0.0;
  std::optional<double> alt_agl_ft;
  std::optional<double> ias_kts;
  std::optional<double> gs_kts;
  std::optional<double> vs_fpm;
  std::optional<double> total_fuel_kg;
  // Moved into the sample by resolve_ground_and_engines_. The steps that need the running engine
  // count, build_switch_context and build_sample, have to come before that.
  msfs_fields::EngineNormalizationFields engine_normalization;
  // Its two records, made in the holders the sample takes.
  core::Evidence engine_state_record;
  core::Evidence engine_diagnostics_record;
  msfs_fields::OilTemperature oil_temp;

  // The switch context the tracker grades with.
  SwitchContext context;

  // The sample once build_sample made it: in its shared place for a caller that takes it
  // so (then never moved), else held here.
  bool share_sample = false;
  std::shared_ptr<core::TelemetrySample> shared_sample;
  std::optional<core::TelemetrySample> held_sample;
  // Null until make_sample ran. It then points into shared_sample or held_sample, so the later
  // steps need not know which of the two is in use.
  core::TelemetrySample* sample = nullptr;
  core::TelemetrySample& make_sample(std::string sim, double sample_ts) {
    // The choice is made once, before the first field is written. A shared sample is built in its
    // final place and handed over by pointer, while a held one is moved out at the end by
    // normalize_.
    if (share_sample) {
      shared_sample = std::make_shared<core::TelemetrySample>(std::move(sim), sample_ts);
      sample = shared_sample.get();
    } else {
      sample = &held_sample.emplace(std::move(sim), sample_ts);
    }
    return *sample;
  }

  // Resolves one switch signal over this pass's resolver and context and records it in the
  // diagnostics map.
  std::optional<bool> resolve_switch(std::string_view signal, Aliases aliases) {
    // The reference points into the prepared list and is good only until the next prepared_switch
    // call, which may append to the list or clear it.
    const MSFSPreparedSwitch& prepared = prepared_switch(signal, aliases);
    SwitchResolution& resolution = diagnostics.slot(signal);
    switch_resolver->resolve_prepared_switch(index, signal, prepared, &context, resolution);
    return to_optional_bool(resolution);
  }
  // The candidates of `signal` over `aliases`, prepared the first time the resolver's entry
  // sees them. Alias lists are tables of this file (static texts), so the same list comes
  // at the same place viewing the same texts; a list that views other texts is prepared anew.
  const MSFSPreparedSwitch& prepared_switch(std::string_view signal, Aliases aliases) {
    // Compares where the texts lie and how long they are, not their characters. That is enough for
    // static tables and keeps the test cheap, as it runs for each switch in each packet.
    const auto same_view = [](std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); };
    const auto matches = [&](const MSFSTelemetryAdapter::PassCache::PreparedSignal& entry) {
      // The length test has to come before std::equal, which reads as many stored texts as
      // `aliases` has elements.
      return entry.aliases.data() == aliases.data() && entry.aliases.size() == aliases.size() && entry.signal == signal &&
             std::equal(aliases.begin(), aliases.end(), entry.alias_texts.begin(), same_view);
    };
    auto& signals = *prepared_signals;
    // A pass asks in the order the last one did: the entry after the last one found first.
    if (prepared_next < signals.size() && matches(signals[prepared_next])) return signals[prepared_next++].prepared;
    // Reached when the order changed, for instance because another alias list was chosen for this
    // packet. A hit moves the expected position behind the entry found, so the signals after it
    // are again matched at the first try.
    for (std::size_t i = 0; i < signals.size(); ++i) {
      if (matches(signals[i])) {
        prepared_next = i + 1;
        return signals[i].prepared;
      }
    }
    // Bounds the room a caller passing ever new lists can take.
    constexpr std::size_t kMaxPrepared = 64;
    // The whole list is dropped instead of one entry, and signals are then prepared again as they
    // are asked for. The test comes before the append, so the list holds at most 64 entries.
    if (signals.size() >= kMaxPrepared) signals.clear();
    // The exclusion depends on the signal's name alone, and the name is part of the match, so an
    // entry cannot be reused with the wrong exclusions.
    const Aliases excluded = signal == "spoilers_deployed" ? Aliases(kSpoilersDeployedExcluded) : Aliases{};
    signals.push_back({std::string(signal), aliases, std::vector<std::string_view>(aliases.begin(), aliases.end()),
                       switch_resolver->prepare_switch(signal, aliases, excluded)});
    // Points past the end, so the next signal goes straight to the search and, if it is new as
    // well, is appended behind this one.
    prepared_next = signals.size();
    return signals.back().prepared;
  }
  // Contact values need a readable raw value besides the graded resolution.
  std::optional<bool> resolve_contact_switch(std::string_view signal, Aliases aliases, Keys keys) {
    // Resolved first and without condition, so the diagnostics map gets its entry even when the
    // raw value turns out to be unreadable.
    const std::optional<bool> resolved = resolve_switch(signal, aliases);
    // The raw value only opens the gate; the returned value is the resolver's. A raw 0.5 is
    // neither 0 nor 1 and gives an unset contact, whatever the resolver made of it.
    if (!msfs_contact_bool_(get.get(keys))) return std::nullopt;
    return resolved;
  }
};

namespace {

using PassState = MSFSTelemetryAdapter::PassState;


// Collects what the switch context needs, so it has to run before build_switch_context. It in turn
// needs the capabilities and the active profile name from resolve_pass_profile_.
void read_early_values(PassState& pass) {
  const PacketLookup& get = pass.get;
  // A missing or unreadable timestamp becomes 0.0, so the sample and the switch context have a
  // number to work with in any case.
  pass.ts = msfs_values::to_float(get.get(kTsKeys), 0.0).value_or(0.0);
  if (pass.ts == 0.0) pass.ts = 0.0;  // -0.0 reads as 0.0
  pass.alt_agl_ft = msfs_values::to_float(get.get(kAltAglKeys));
  pass.ias_kts = msfs_values::to_float(get.get(kIasKeys));
  pass.gs_kts = msfs_values::to_float(get.get(kGsKeys));
  pass.vs_fpm = msfs_values::to_float(get.get(kVsKeys));
  pass.total_fuel_kg = msfs_fields::resolve_total_fuel_kg(get);
  // Into the pass's own member and the sample's holders: none made and moved.
  const msfs_fields::EngineRecordPlaces records{
      core::Evidence::emplace<core::EngineStateEvidence>(pass.engine_state_record),
      core::Evidence::emplace<core::MsfsEngineDiagnostics>(pass.engine_diagnostics_record)};
  msfs_fields::resolve_engine_normalization(pass.engine_normalization, records, get, pass.capabilities,
                                            pass.active_profile_name == "a2a_pa24");
  pass.oil_temp = msfs_fields::resolve_oil_temperature(get);
}

void build_switch_context(PassState& pass) {
  // The speed test asks whether a ground speed is present, not whether it differs from zero: a
  // ground speed of 0.0 with 40 kts indicated gives 0.0. The ground flags are not set yet;
  // sanitize_flaps adds them, so the switches resolved in build_sample are graded without them.
  pass.context = SwitchContext{
      .ts = pass.ts,
      .speed_kts = pass.gs_kts ? pass.gs_kts : pass.ias_kts,  // ground speed, else indicated airspeed
      .engine_count_running = pass.engine_normalization.engines_running_count,
      .alt_agl_ft = pass.alt_agl_ft,
      .vs_fpm = pass.vs_fpm,
  };
}

// The simulator key of the sample: the packet's "sim" value when it names one.
std::string sample_sim(const PacketLookup& get) {
  // A non-finite number is no simulator key (it would read "nan").
  if (const Json* sim_value = get.get(kSimKey);
      sim_value != nullptr && core::profile_value_is_set(*sim_value) &&
      !(sim_value->is_number_float() && !std::isfinite(sim_value->get<double>()))) {
    // The value may be a number as well as text and is turned into text in either case.
    return core::profile_value_text(*sim_value);
  }
  // Used when the packet has no "sim" entry, or one that is null, false, zero, empty or not
  // finite.
  return std::string(MSFSTelemetryAdapter::sim_name);
}

// The sample, field by field in the constructor's order: switch entries enter the
// diagnostics map in this order.
void build_sample(PassState& pass) {
  const PacketLookup& get = pass.get;
  // Null when there is no profile.
  const core::AircraftProfile* profile_record = pass.fields_profile.record;
  // Read ahead of the sample, in the order the resolvers have always run.
  const auto flap_ratio = msfs_fields::resolve_flap_ratio(get, profile_record, pass.capabilities);
  const auto flap_index = msfs_fields::resolve_flap_index(get, pass.capabilities);
  const auto alt_msl_ft = msfs_values::to_float(get.get(msfs_keys::PLANE_ALTITUDE_KEYS));
  const auto indicated_alt_ft = msfs_values::to_float(get.get(msfs_keys::INDICATED_ALTITUDE_KEYS));
  const auto radio_alt_ft = msfs_values::to_float(get.get(kRadioAltKeys));
  msfs_fields::LiveAltitude altitude_resolution =
      msfs_fields::resolve_live_altitude(get, profile_record, alt_msl_ft, indicated_alt_ft);
  const auto heading_true_deg = msfs_values::to_float(get.get(kHeadingTrueKeys));
  const auto heading_magnetic_deg = msfs_values::to_float(get.get(kHeadingMagneticKeys));
  const auto track_true_deg = msfs_values::to_float(get.get(kTrackTrueKeys));
  const auto loc_dev_dots = msfs_values::resolve_nav_deviation_dots(get, kLocDevKeys);
  const auto gs_dev_dots = msfs_values::resolve_nav_deviation_dots(get, kGsDevKeys);

  // From here on pass.sample is set; the steps after this function dereference it without a test.
  core::TelemetrySample& sample = pass.make_sample(sample_sim(get), pass.ts);
  const LightAliases& lights = pass.lights;
  sample.sim_rate = msfs_values::to_float(get.get(kSimRateKeys));
  sample.lat = msfs_values::to_float(get.get(kLatKeys));
  sample.lon = msfs_values::to_float(get.get(kLonKeys));
  sample.alt_msl_ft = alt_msl_ft;
  sample.alt_agl_ft = pass.alt_agl_ft;
  sample.indicated_alt_ft = indicated_alt_ft;
  sample.radio_alt_ft = radio_alt_ft;
  sample.altitude_ft = altitude_resolution.altitude_ft;
  // Source and trace are moved out of the resolution, so nothing further down may read them from
  // there.
  sample.altitude_source = std::move(altitude_resolution.source);
  sample.altitude_trace = core::Evidence::of(std::move(altitude_resolution.trace));
  sample.ias_kts = pass.ias_kts;
  sample.gs_kts = pass.gs_kts;
  sample.tas_kts = msfs_values::normalize_tas_kts(get.get(kTasKeys));
  sample.vs_fpm = pass.vs_fpm;
  sample.pitch_deg = msfs_values::resolve_pitch_deg(get);
  sample.bank_deg = msfs_values::to_float(get.get(kBankKeys));
  sample.heading_deg = heading_true_deg;
  sample.heading_true_deg = heading_true_deg;
  sample.heading_magnetic_deg = heading_magnetic_deg;
  sample.track_true_deg = track_true_deg;
  // The source, confidence and age describe a reading of this very packet, hence the age of 0.
  // Without a track they keep their constructed values, so no label appears without a value.
  if (track_true_deg) {
    sample.track_source = "msfs_gps_ground_true_track";
    sample.track_confidence = "high";
    sample.track_age_ms = 0.0;
  }
  // This is the top-level contact only. resolve_ground_and_engines_ saves it and later replaces it
  // by the wheel decision where the wheels can decide.
  sample.on_ground = pass.resolve_contact_switch("on_ground", kOnGroundAliases, kOnGroundKeys);
  sample.wow = pass.resolve_contact_switch("wow", kWowAliases, kWowKeys);
  sample.gear_down = pass.resolve_switch("gear_down", kGearDownAliases);
  sample.flap_ratio = flap_ratio;
  sample.flap_index = flap_index;
  sample.spoilers_armed = pass.resolve_switch("spoilers_armed", kSpoilersArmedAliases);
  sample.spoilers_deployed = pass.resolve_switch("spoilers_deployed", kSpoilersDeployedAliases);
  sample.speedbrake_handle_ratio = msfs_values::normalize_speedbrake_handle_percent(get.get(kSpeedbrakeHandleKey));
  sample.landing_lights_on = pass.resolve_switch("landing_lights_on", lights.landing);
  sample.taxi_lights_on = pass.resolve_switch("taxi_lights_on", lights.taxi);
  sample.beacon_on = pass.resolve_switch("beacon_on", lights.beacon);
  sample.strobe_on = pass.resolve_switch("strobe_on", lights.strobe);
  // Takes the active profile's own name, which may be empty, and not active_profile_name, where
  // the configured name has already stood in for an empty one.
  sample.transponder_mode =
      resolve_transponder_mode(get, *pass.resolved_profile_name,
                               pass.diagnostics, pass.context, pass.family, *pass.switch_health);
  sample.seatbelt_on = pass.resolve_switch("seatbelt_on", lights.seatbelt);
  sample.no_smoking_on = pass.resolve_switch("no_smoking_on", lights.no_smoking);
  sample.ped_on = pass.resolve_switch("ped_on", lights.ped);
  sample.total_fuel_kg = pass.total_fuel_kg;
  // engine_state_evidence comes with the other engine fields once the contact is decided,
  // which overwrites it anyway; nothing reads it before, so it is not copied here first.
  msfs_fields::OilTemperature& oil_temp = pass.oil_temp;
  // These moves empty pass.oil_temp, so a later step has to read the oil data from the sample.
  sample.oil_temp_c_by_engine = std::move(oil_temp.oil_temp_c_by_engine);
  sample.oil_temp_source = std::move(oil_temp.oil_temp_source);
  sample.oil_temp_reliable = oil_temp.oil_temp_reliable;
  sample.oil_temp_raw_by_engine = std::move(oil_temp.oil_temp_raw_by_engine);
  sample.parking_brake_set = pass.resolve_switch("parking_brake_set", kParkingBrakeAliases);
  sample.engine_count_running = pass.engine_normalization.engines_running_count;
  sample.throttle_position_by_engine = msfs_fields::resolve_throttle_position_by_engine(get);
  sample.vertical_g = msfs_values::to_float(get.get(kVerticalGKeys));
  sample.runway_ident = msfs_values::normalize_runway_ident(get.get(kRunwayKeys));
  sample.loc_dev_dots = loc_dev_dots;
  // As with the track, source, age and freshness are stated only beside a value; the glideslope
  // below follows the same rule.
  if (loc_dev_dots) {
    sample.loc_dev_source = "msfs_normalized_connector";
    sample.loc_dev_age_ms = 0.0;
    sample.loc_dev_fresh = true;
  }
  sample.gs_dev_dots = gs_dev_dots;
  if (gs_dev_dots) {
    sample.gs_dev_source = "msfs_normalized_connector";
    sample.gs_dev_age_ms = 0.0;
    sample.gs_dev_fresh = true;
  }
}

// The add-on steps run on every pass; each does nothing unless its family flag is set.
// The PMDG gear handle and the 777 taxi light come before the flap sanitising.
void apply_early_addon_overrides(PassState& pass) {
  // These overrides still see a context without ground flags. A step that needs on_ground or wow
  // for its grading belongs after sanitize_flaps.
  core::TelemetrySample& sample = *pass.sample;
  apply_pmdg737_runtime_gear_handle_override(sample, pass.diagnostics, pass.get, pass.context,
                                             pass.active_profile_name, pass.family.pmdg737_family_active,
                                             *pass.switch_health);
  apply_pmdg777_runtime_taxi_light_override(sample, pass.diagnostics, pass.get, pass.context,
                                            pass.active_profile_name, pass.family.pmdg777_family_active,
                                            *pass.switch_health);
}

void sanitize_flaps(PassState& pass) {
  core::TelemetrySample& sample = *pass.sample;
  // The later gradings see the constructed ground state (the contact decision that
  // follows does not change the context).
  pass.context.on_ground = sample.on_ground == true;
  pass.context.wow = sample.wow == true;

  msfs_fields::FlapSanitization flaps = msfs_fields::sanitize_flap_values(
      *pass.switch_health, sample.flap_ratio, sample.flap_index, pass.fields_profile.record, pass.context);
  // Ratio and index are replaced together by the checked pair, so the sample does not end up with
  // one raw and one checked value.
  sample.flap_ratio = flaps.flap_ratio;
  sample.flap_index = flaps.flap_index;
  pass.diagnostics.set("flaps_set", std::move(flaps.resolution));
}

void apply_late_addon_overrides(PassState& pass) {
  core::TelemetrySample& sample = *pass.sample;
  SwitchHealthTracker& health = *pass.switch_health;
  const MSFSFamilyFlags& family = pass.family;
  const std::string_view profile = pass.active_profile_name;
  // The late overrides run after build_sample has resolved the generic aliases, and they get both
  // the sample and the diagnostics, so that value and explanation can be replaced together. Run
  // earlier, their results would be overwritten by the generic resolution.
  apply_pmdg777_runtime_no_smoking_override(sample, pass.diagnostics, pass.get, pass.context, profile,
                                            family.pmdg777_family_active, health);
  apply_fenix_runtime_no_smoking_override(sample, pass.diagnostics, pass.get, pass.context, profile,
                                          family.fenix_profile_active, health);
  apply_inibuilds_a359_runtime_overrides(sample, pass.diagnostics, pass.get, pass.context, profile,
                                         family.inibuilds_a359_profile_active, health);
  apply_fslabs_a321_runtime_overrides(sample, pass.diagnostics, pass.get, pass.context, profile,
                                      family.fslabs_a321_profile_active, health);
}

}  // namespace

void MSFSTelemetryAdapter::resolve_pass_profile_(PassState& pass, const ProfileArgument& profile,
                                                 const std::string_view* runtime_family_hint) const {
  const PacketLookup& get = pass.get;
  // A reference into the pass cache: assigning to it below changes what the next pass finds.
  PassCache::SharedProfileContext& kept = pass_cache_->shared_context;
  const auto kept_for = [&kept](const MSFSResolvedProfile& resolved) {
    // The first test is needed because the kept record is null before the first shared profile
    // arrives; without it a borrowed profile, whose shared pointer is null too, would match the
    // empty entry.
    return resolved.shared() != nullptr && resolved.shared() == kept.record;
  };
  pass.configured_profile = resolve_profile_(profile);
  // The kept entry belongs to the last active profile. While a runtime override is in force that
  // is not the configured one, whose name is then worked out again in each pass.
  pass.configured_profile_name =
      kept_for(pass.configured_profile) ? kept.name : resolve_profile_name_(pass.configured_profile);
  // Also covers a call without any profile. It has to happen before the override, which acts on
  // the word "default".
  if (pass.configured_profile_name.empty()) pass.configured_profile_name = "default";
  // A hint from the caller is used as it stands, even when it is empty. Only a null pointer makes
  // the adapter look into the packet itself.
  pass.runtime_family_hint =
      std::string(runtime_family_hint != nullptr ? *runtime_family_hint : pass_cache_->family_hints.hint(get));
  pass.active_profile = resolve_runtime_profile_override_(pass.configured_profile, pass.configured_profile_name,
                                                          pass.runtime_family_hint);
  if (!kept_for(pass.active_profile)) {
    std::string name = resolve_profile_name_(pass.active_profile);
    MSFSCapabilities capabilities = resolve_msfs_capabilities_(pass.active_profile);
    if (pass.active_profile.shared() != nullptr) {
      // Name and capabilities are worked out before the entry is replaced, and the record is
      // stored along with them, so the three belong to one profile. The own_ members stay unused
      // and the test below points the pass at this entry.
      kept = {pass.active_profile.shared(), std::move(name), std::move(capabilities)};
    } else {
      // A profile that is not shared may change or vanish between packets, so what was read from
      // it stays in the pass and does not enter the cache.
      pass.own_profile_name = std::move(name);
      pass.own_capabilities = std::move(capabilities);
      pass.resolved_profile_name = &pass.own_profile_name;
      pass.capabilities = &pass.own_capabilities;
    }
  }
  // Still null when the active profile is the kept one, whether it was found there or has just
  // been stored. The pointers into the entry hold for the whole pass because the entry is replaced
  // only in this function.
  if (pass.capabilities == nullptr) {
    pass.resolved_profile_name = &kept.name;
    pass.capabilities = &kept.capabilities;
  }
  pass.active_profile_name = *pass.resolved_profile_name;
  // An active profile without a name takes the configured one, which is "default" at the least.
  // resolved_profile_name keeps the empty text for the transponder step.
  if (pass.active_profile_name.empty()) pass.active_profile_name = pass.configured_profile_name;
  pass.family = family_flags_(pass.active_profile_name, pass.runtime_family_hint);
  // Comes after active_profile has its final value, because the result may point at the record
  // held by it.
  fill_field_profile(pass.fields_profile, pass.active_profile);
}

void MSFSTelemetryAdapter::prepare_switch_resolution_(PassState& pass) {
  pass.switch_resolver.emplace(switch_resolver_for_pass_(pass.active_profile, pass.switch_health));
  // The entry the resolver came from is the first one now.
  pass.prepared_signals = &pass_cache_->resolvers.front().signals;
  // Needs the family flags, so the profile has to be resolved first.
  pass.lights = light_aliases(pass.family, pass.get);
}

// The ground contact decision, the engines and the PMDG 777 transport, around the common
// sensor foundation (which sees the top-level contact values).
void MSFSTelemetryAdapter::resolve_ground_and_engines_(PassState& pass) {
  core::TelemetrySample& sample = *pass.sample;
  // Saved before the foundation runs, because it is given the sample to write to and the contact
  // decision needs the packet's own top-level values.
  const std::optional<bool> top_level_on_ground = sample.on_ground;
  const std::optional<bool> top_level_wow = sample.wow;

  (void)run_failing_safely_("common sensor foundation", [&] {
    core::apply_common_sensor_foundation(sample, pass.raw, sim_name, pass.active_profile_name);
  });
  // Runs after the foundation so that the decided contact is what remains in the sample, and so
  // that its record is added to the evidence already there.
  resolve_msfs_contact_precedence_(sample, pass.get, top_level_on_ground, top_level_wow);
  msfs_fields::apply_engine_normalization(sample, std::move(pass.engine_normalization),
                                          std::move(pass.engine_state_record), std::move(pass.engine_diagnostics_record));
  apply_pmdg777_transport_adapter(sample, pass.diagnostics, pass.get, pass.family.pmdg777_family_active);
  // Placed after the contact decision, because a radio altitude of zero is accepted only with
  // ground contact.
  apply_msfs_radio_altitude_semantics_(sample, radio_altitude_source_key_(pass.get));
}

// The observational evidence steps: each fails safely, so the sample goes on without the
// evidence of a step that throws.
void MSFSTelemetryAdapter::record_evidence_(PassState& pass) {
  core::TelemetrySample& sample = *pass.sample;
  const Json& raw = pass.raw;
  const std::string& profile = pass.active_profile_name;
  (void)run_failing_safely_("slat sensor evidence", [&] {
    // Observed after contact and engines are settled, so the tracker sees the sample in its
    // decided state. What it learns stays in the adapter across packets until a reset.
    slat_sensor_tracker_->observe(raw, sample, core::SlatProfileName(std::string_view(profile)));
  });
  // The three records' headers read the same packet stamps: read once.
  const std::optional<core::evidence_frame::RawStamps> read_stamps = core::evidence_frame::raw_stamps_or_none(raw);
  // Null when no stamps could be read. It points at the local above, so the evidence steps may use
  // it only during their call.
  const core::evidence_frame::RawStamps* stamps = read_stamps ? &*read_stamps : nullptr;
  (void)run_failing_safely_("weight and balance evidence", [&] {
    core::apply_msfs_weight_balance(sample, raw, profile, msfs_constants::LB_TO_KG, stamps);
  });
  (void)run_failing_safely_("engine sensor evidence", [&] {
    core::apply_msfs_engine_sensor_evidence(sample, raw, profile, msfs_constants::LB_TO_KG, stamps);
  });
  (void)run_failing_safely_("spoiler sensor evidence", [&] {
    (void)core::apply_msfs_spoiler_evidence(sample, raw, profile, stamps);
  });
  (void)run_failing_safely_("forensic source capture", [&] {
    // The assignment happens only once the observation has returned, so a step that throws leaves
    // the field as it was.
    sample.forensic_source_observations =
        core::Evidence::of(forensic_sources_->observe(raw, std::optional<std::string_view>(profile)));
  });
}

MSFSNormalization MSFSTelemetryAdapter::normalize_with_diagnostics(const Json& raw_payload,
                                                                   const ProfileArgument& profile) {
  // The null pointer asks the pass to find the family hint from the packet.
  return normalize_(raw_payload, profile, nullptr);
}

MSFSNormalization MSFSTelemetryAdapter::normalize_with_diagnostics(const Json& raw_payload,
                                                                   const ProfileArgument& profile,
                                                                   std::string_view runtime_family_hint) {
  // The pointer refers to this function's parameter, which lives until the call returns.
  return normalize_(raw_payload, profile, &runtime_family_hint);
}

MSFSNormalization MSFSTelemetryAdapter::normalize_(const Json& raw_payload, const ProfileArgument& profile,
                                                   const std::string_view* runtime_family_hint) {
  // A payload that is not an object is read as an empty packet, so the pass still yields a sample,
  // with a timestamp of 0.0 and the fields unset where nothing was read.
  const Json& raw = raw_payload.is_object() ? raw_payload : json_empty_object();
  // The tracker is fetched once here; a reset during the pass affects the next packet only.
  PassState pass(raw, pass_cache_->layouts.index_for(raw), switch_health_snapshot());
  run_pass_(pass, profile, runtime_family_hint);
  // share_sample is false on this path, so the sample lives inside the pass and is moved out
  // before the pass ends.
  return MSFSNormalization{std::move(*pass.sample), std::move(pass.diagnostics)};
}

MSFSSharedNormalization MSFSTelemetryAdapter::normalize_shared(const Json& raw_payload, const ProfileArgument& profile,
                                                               std::string_view runtime_family_hint) {
  const Json& raw = raw_payload.is_object() ? raw_payload : json_empty_object();
  // Hands on `raw` and not raw_payload, because the next overload checks the index against the
  // address of the payload it is given.
  return normalize_shared(raw, profile, runtime_family_hint, pass_cache_->layouts.index_for(raw));
}

MSFSSharedNormalization MSFSTelemetryAdapter::normalize_shared(const Json& raw_payload, const ProfileArgument& profile,
                                                               std::string_view runtime_family_hint,
                                                               const CaselessIndex& packet_index) {
  // An index of another payload or rule would answer for the wrong keys: the pass's own then.
  const bool usable = packet_index.payload() == &raw_payload && packet_index.fold() == PACKET_KEY_FOLD &&
                      packet_index.wins() == PACKET_KEY_WINS;
  // A usable index was built over this very object, so the payload is taken as it is. Otherwise
  // the payload is checked and indexed here, as in the overload without an index.
  const Json& raw = usable ? raw_payload : (raw_payload.is_object() ? raw_payload : json_empty_object());
  PassState pass(raw, usable ? packet_index : pass_cache_->layouts.index_for(raw), switch_health_snapshot());
  // Has to be set before the pass runs, because make_sample reads it to decide where the sample is
  // built.
  pass.share_sample = true;
  run_pass_(pass, profile, &runtime_family_hint);
  return MSFSSharedNormalization{std::move(pass.shared_sample), std::move(pass.diagnostics)};
}

// The order is fixed by what the steps read: the resolver needs the profile, the early values need
// its capabilities, the context needs the running engine count, and the sample needs the context
// and the light lists. Flap checks add the ground flags for the late overrides. Contact is decided
// after them, and evidence is recorded last, over the finished sample.
void MSFSTelemetryAdapter::run_pass_(PassState& pass, const ProfileArgument& profile,
                                     const std::string_view* runtime_family_hint) {
  // Takes over the storage of the spare map and leaves an empty one in its place, so a pass that
  // ends with an exception does not leave half-filled entries behind for the next.
  pass.diagnostics = std::exchange(spare_diagnostics_, MSFSSwitchDiagnostics{});
  pass.diagnostics.recycle();
  resolve_pass_profile_(pass, profile, runtime_family_hint);
  prepare_switch_resolution_(pass);
  read_early_values(pass);
  build_switch_context(pass);
  build_sample(pass);
  apply_early_addon_overrides(pass);
  sanitize_flaps(pass);
  apply_late_addon_overrides(pass);
  resolve_ground_and_engines_(pass);
  record_evidence_(pass);
}

core::TelemetrySample MSFSTelemetryAdapter::normalize(const Json& raw_payload, const ProfileArgument& profile) {
  // The diagnostics are worked out all the same and then dropped, so this call saves no work over
  // normalize_with_diagnostics.
  return normalize_with_diagnostics(raw_payload, profile).sample;
}

core::TelemetrySample normalize_msfs_sample(const Json& raw_sample, const ProfileArgument& profile) {
  // A fresh adapter for each call means no switch history, no slat history and empty caches. That
  // suits a single packet; for a stream one adapter should be kept, since its health tracker and
  // caches work across packets.
  MSFSTelemetryAdapter adapter;
  return adapter.normalize(raw_sample, profile);
}

}  // namespace flyvane_v2::adapters
