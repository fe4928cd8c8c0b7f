/*
 * Reads one X-Plane payload and works out groups of sample fields from it: the active profile,
 * engine state, oil temperature, gear, transponder and sign selectors, flaps, altitude and
 * navigation deviation. The resolve and decode functions turn raw values into results or an unset
 * answer, and the apply functions write results into the sample. Transponder and flap readings
 * also pass through the caller's SwitchHealthTracker, whose grading can withdraw a value. The
 * engine arrays are cut from the engine-state evidence the sample already holds, so that evidence
 * has to be built and stored first. Blocks that repeat between packets are kept per thread and
 * shared as immutable records.
 */
#include "flyvane_v2/core/adapters/xplane_fields.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/adapters/engine_aggregate.hpp"
#include "flyvane_v2/core/adapters/overlay_text.hpp"
#include "flyvane_v2/core/adapters/xplane_overlay.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/profiles/profile_probe.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

namespace flyvane_v2::adapters {
namespace {

using xplane_values::to_float;
using xplane_values::to_int;

// Used where no profile is given, where the argument is of no usable kind, where a name is blank,
// and in the altitude trace when the key is empty.
constexpr std::string_view kDefaultProfileKey = "default";

using overlay_blocks::find_entry;

// A missing entry (null pointer) counts as false, so callers can pass a lookup result straight in.
bool truthy(const Json* value) noexcept { return value != nullptr && pyjson::truthy(*value); }

// str(value) of a set value (text as is).
std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return pyfloat::py_str(value);
}

// What _to_text tests without building the text: a value whose text is set and not empty
// after trimming. Only text can trim to nothing; every other kind has a non-empty str().
bool has_text(const Json* value) noexcept {
  // A JSON null is treated like a key that was never sent.
  if (value == nullptr || value->is_null()) return false;
  if (value->is_string()) return !overlay_text::strip_view(value->get_ref<const std::string&>()).empty();
  // The number 0 and the flag false have text too ("0", "False"), so a selector resting at
  // position 0 is still decoded and not taken for missing.
  return true;
}

// The decoders compare the key trimmed and in any case; the pass hands the normalised key.
bool key_is(std::string_view profile_key, std::string_view lower_literal) {
  // Only the profile key is trimmed and lowered here: " Zibo " matches "zibo", but a literal with
  // a capital in it would match nothing.
  return overlay_text::lower_equals(overlay_text::strip_view(profile_key), lower_literal);
}

// The aircraft each add-on transponder decoder answers for.
bool zibo_transponder_key(std::string_view profile_key) {
  // LevelUp is read with the Zibo knob table, so both keys must lead to the same decoder.
  return key_is(profile_key, "zibo") || key_is(profile_key, "levelup");
}
bool toliss_transponder_key(std::string_view profile_key) { return key_is(profile_key, "toliss"); }
// The 767 is kept apart from the 757 and 777 below because its selector has another dataref and
// another mode table.
bool ff767_transponder_key(std::string_view profile_key) { return key_is(profile_key, "ff767"); }
bool ff_widebody_transponder_key(std::string_view profile_key) {
  return key_is(profile_key, "ff757") || key_is(profile_key, "ff777");
}

// Makes the key from the name text alone: " ToLiss " gives "toliss", and a name of nothing but
// spaces gives "default", so the result is never empty.
std::string key_from_text(std::string_view name) {
  std::string key = overlay_text::lower(overlay_text::strip_view(name));
  return key.empty() ? std::string(kDefaultProfileKey) : key;
}

// JSON has no way to write NaN or infinity, so they become null here, the same as an unset value.
Json optional_number(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

// The view is copied into a string of its own, so the JSON may outlive the text it was made from.
Json optional_text(std::optional<std::string_view> value) {
  if (!value) return nullptr;
  return std::string(*value);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Profiles

XPlaneActiveProfile XPlaneActiveProfile::borrowed(const core::AircraftProfile& profile) noexcept {
  // Only the raw pointer is set and no ownership is taken: the caller's record must outlive the
  // returned object.
  XPlaneActiveProfile active;
  active.record_ = &profile;
  return active;
}

// Keeps the record alive for as long as the returned object lives. A null pointer gives an active
// profile without a record, the same as having no profile.
XPlaneActiveProfile XPlaneActiveProfile::shared(std::shared_ptr<const core::AircraftProfile> profile) noexcept {
  XPlaneActiveProfile active;
  // The address is taken before the pointer is moved from; the other way round it would be read
  // from an emptied pointer.
  active.record_ = profile.get();
  active.owned_ = std::move(profile);
  return active;
}

// Without a record the answer is an empty reference, so callers need no null test before they ask
// for it.
OverlayProfileRef XPlaneActiveProfile::ref() const noexcept {
  if (record_ == nullptr) return {};
  return OverlayProfileRef(*record_);
}

namespace {

// Adapts the plain text sink to the profile cache's failure callback, joining name, error kind and
// message with ": " into one line.
core::ProfileCache::FailureSink failure_line(XPlaneProfileCache::LogSink log_sink) {
  // An empty sink must stay empty: wrapped in the lambda it would look callable, and the first
  // failure would throw std::bad_function_call.
  if (!log_sink) return {};
  return [log_sink = std::move(log_sink)](std::string_view name, const core::ProfileLoadError& error) {
    std::string line = "X-Plane profile load failed safely: ";
    line.append(name).append(": ").append(error.kind_name()).append(": ").append(error.what());
    log_sink(line);
  };
}

}  // namespace

XPlaneProfileCache::XPlaneProfileCache(std::optional<std::filesystem::path> profiles_dir, Clock clock, LogSink log_sink)
    : cache_(std::move(profiles_dir), std::move(clock), failure_line(std::move(log_sink))) {}

namespace xplane_fields {

// Key of a loaded or borrowed record, with a null record meaning no profile. The overload for
// arguments below uses it for the record kind.
std::string profile_key(const core::AircraftProfile* profile) {
  if (profile == nullptr) return std::string(kDefaultProfileKey);
  return overlay_blocks::resolve_xplane_profile_key(OverlayProfileRef(*profile));
}

std::string profile_key(const ProfileArgument& profile) {
  switch (profile.kind()) {
    case ProfileArgument::Kind::record:
      return profile_key(profile.record());
    case ProfileArgument::Kind::mapping:
      return overlay_blocks::resolve_xplane_profile_key(OverlayProfileRef(*profile.mapping()));
    case ProfileArgument::Kind::name:
      // A name is turned into its key without loading the profile, so a name whose file cannot be
      // loaded still has one.
      return key_from_text(profile.name());
    // Both kinds leave the switch for the default key below. The switch has no default label,
    // which lets the compiler warn when a new kind is added.
    case ProfileArgument::Kind::none:
    case ProfileArgument::Kind::other:
      break;
  }
  return std::string(kDefaultProfileKey);
}

// Builds a profile record from a caller's JSON object without rejecting anything: a member of the
// wrong type is replaced by its fallback or an empty object.
core::AircraftProfile inline_profile(const Json& mapping) {
  auto text_or = [&](std::string_view key, std::string_view fallback) {
    const Json* value = find_entry(mapping, key);
    // The test is for a truthy value, not just a present one, so an empty name also takes the
    // fallback. A name given as the number 737 becomes the text "737".
    return truthy(value) ? value_text(*value) : std::string(fallback);
  };
  // Keys of a JSON object are text already; the values are kept as given.
  auto mapping_or_empty = [](const Json* value) {
    // Later lookups in these members can count on an object, whatever the caller sent.
    return value != nullptr && value->is_object() ? *value : Json::object();
  };

  core::AircraftProfile profile;
  profile.name = text_or("name", "inline_profile");
  profile.category = text_or("category", "unknown");
  // Anything but an array disables no checks; the items of an array are turned into text one by
  // one.
  if (const Json* checks = find_entry(mapping, "disabled_checks"); checks != nullptr && checks->is_array()) {
    profile.disabled_checks.reserve(checks->size());
    for (const Json& check : *checks) profile.disabled_checks.push_back(value_text(check));
  }
  profile.limits = mapping_or_empty(find_entry(mapping, "limits"));
  profile.metadata = mapping_or_empty(find_entry(mapping, "metadata"));
  profile.behavior_hints = mapping_or_empty(find_entry(mapping, "behavior_hints"));
  // The metadata has to be filled in before this step, because the fallback searches the new
  // record and not the caller's mapping. An explicitly empty hints object takes the fallback as
  // well.
  if (profile.behavior_hints.empty()) {
    // Older profiles kept their hints inside the metadata; the metadata keeps its copy.
    profile.behavior_hints = mapping_or_empty(find_entry(profile.metadata, "behavior_hints"));
  }
  return profile;
}

// Decides who owns the active profile. A record is borrowed, a mapping is converted into a new
// record on each call so that edits between calls take effect, and a name goes through the cache
// and shares what that returns.
XPlaneActiveProfile resolve_profile(const ProfileArgument& profile, XPlaneProfileCache& cache) {
  switch (profile.kind()) {
    case ProfileArgument::Kind::record:
      return XPlaneActiveProfile::borrowed(*profile.record());
    case ProfileArgument::Kind::mapping:
      return XPlaneActiveProfile::shared(
          std::make_shared<const core::AircraftProfile>(inline_profile(*profile.mapping())));
    case ProfileArgument::Kind::name:
      // A null pointer from the cache would give the same empty active profile as passing no
      // argument.
      return XPlaneActiveProfile::shared(cache.load(profile.name()));
    case ProfileArgument::Kind::none:
    case ProfileArgument::Kind::other:
      break;
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Engines

namespace {

// Upper bound for engine numbers in this code: counts are clamped to it, the reader callback
// refuses numbers above it, and the search for surplus engines ends at it.
constexpr std::int64_t kMaxEngines = core::MAX_GENERIC_XPLANE_ENGINES;

// The alias channel each builder quantity reads (combustion has its own list, see
// EngineSelections::combustion_value).
xplane_values::EngineChannel channel_of(core::EngineQuantity quantity) {
  switch (quantity) {
    case core::EngineQuantity::n1:
      return xplane_values::EngineChannel::n1;
    case core::EngineQuantity::n2:
      return xplane_values::EngineChannel::n2;
    case core::EngineQuantity::fuel_flow:
      return xplane_values::EngineChannel::fuel_flow;
    case core::EngineQuantity::starter:
      return xplane_values::EngineChannel::starter;
    case core::EngineQuantity::running:
    // The reader callback handles combustion before it calls this function, so in practice the
    // fall-through to the running channel serves the running quantity.
    case core::EngineQuantity::combustion:
      break;
  }
  return xplane_values::EngineChannel::running;
}

// Removes negative counts as well as excessive ones. The list helpers cast the count to an
// unsigned size, where -1 would turn into a huge number and nothing would be cut off.
std::int64_t bounded_engine_count(std::int64_t engine_count) {
  return std::clamp<std::int64_t>(engine_count, 0, kMaxEngines);
}

// The first `count` elements of an evidence list (fewer when it is shorter); a missing,
// null or non-list entry is an empty list.
Json cut_list(const Json& evidence, std::string_view key, std::int64_t count) {
  // The count must not be negative, which holds for callers that bound it first. With a count of
  // 2, the list [true, false, true] gives [true, false].
  Json out = Json::array();
  const Json* list = find_entry(evidence, key);
  if (list == nullptr || !list->is_array()) return out;
  const std::size_t n = std::min(list->size(), static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < n; ++i) out.push_back((*list)[i]);
  return out;
}

// The same cut of a record's list.
template <class T>
Json cut_values(const std::vector<T>& values, std::int64_t count) {
  Json out = Json::array();
  const std::size_t n = std::min(values.size(), static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < n; ++i) out.push_back(to_json_value(values[i]));
  return out;
}
// The first `count` values (fewer when the list is shorter).
template <class T>
std::vector<T> leading_values(const std::vector<T>& values, std::int64_t count) {
  // A list shorter than the count is returned at its own length and not padded, so the result can
  // have fewer entries than there are engines.
  const std::size_t n = std::min(values.size(), static_cast<std::size_t>(count));
  return std::vector<T>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
}

// Non-finite readings are unset, as as_reals reads them from a list.
std::vector<std::optional<double>> finite_values(std::vector<std::optional<double>> values) {
  for (auto& value : values) {
    if (value && !std::isfinite(*value)) value.reset();
  }
  return values;
}

// A non-boolean element, even 1 or 0, becomes unset instead of being dropped, so index i still
// belongs to engine i + 1.
std::vector<std::optional<bool>> as_flags(const Json& list) {
  std::vector<std::optional<bool>> out;
  out.reserve(list.size());
  for (const Json& item : list) {
    out.push_back(item.is_boolean() ? std::optional<bool>(item.get<bool>()) : std::nullopt);
  }
  return out;
}

// Text such as "95.0" is not converted: it becomes unset, as do null, NaN and infinity. The
// positions are kept, so each value stays with its engine.
std::vector<std::optional<double>> as_reals(const Json& list) {
  std::vector<std::optional<double>> out;
  out.reserve(list.size());
  for (const Json& item : list) {
    const bool number = item.is_number() && !item.is_boolean();
    out.push_back(number && std::isfinite(item.get<double>()) ? std::optional<double>(item.get<double>())
                                                              : std::nullopt);
  }
  return out;
}

}  // namespace

// For callers that hold only the payload view. The selections are a temporary that lives until the
// call is over, and nothing in the returned record is read back through them.
core::EngineStateEvidence engine_state_evidence(const XPlanePayloadView& payload, std::int64_t engine_count) {
  return engine_state_evidence(xplane_values::EngineSelections(payload), engine_count);
}

core::EngineStateEvidence engine_state_evidence(const xplane_values::EngineSelections& engines,
                                                std::int64_t engine_count) {
  // Inputs made for this one call. They hold a pointer to the caller's selections, which is
  // dropped again when the function ends.
  GenericEngineStateInputs inputs;
  core::EngineStateEvidence record;
  inputs.build(record, engines, engine_count);
  return record;
}

// Sets up what stays the same from pass to pass, so that build only has to supply the selections
// and the engine count. The reader callback captures the address of this object, so the object
// must stay where it is: a copied or moved callback would still read through the old address.
GenericEngineStateInputs::GenericEngineStateInputs() {
  inputs_.source = "xplane_generic";
  inputs_.running_count_hint = std::nullopt;
  // The pass keeps each engine's channel selections: read there, by engine and channel.
  inputs_.read = [this](std::int64_t engine, core::EngineQuantity quantity) -> const Json* {
    // Engine numbers start at 1. A number outside the range answers as no reading instead of
    // reaching the alias tables.
    if (engine < 1 || engine > kMaxEngines) return nullptr;
    // Has to come before the channel lookup, since channel_of would send combustion to the running
    // channel and its own alias list would be bypassed.
    if (quantity == core::EngineQuantity::combustion) return engines_->combustion_value(engine);
    return engines_->value(engine, channel_of(quantity));
  };
  // The flow values are still recorded, but marked as diagnostic only; the reason text below
  // travels with them in the evidence.
  inputs_.fuel_flow_state_authority = std::string(core::FUEL_FLOW_STATE_AUTHORITY_DIAGNOSTIC_ONLY);
  inputs_.fuel_flow_state_authority_reason =
      core::ContractText::kept("generic_raw_fuel_flow_has_no_operational_threshold_contract");
}

void GenericEngineStateInputs::build(core::EngineStateEvidence& record, const xplane_values::EngineSelections& engines,
                                     std::int64_t engine_count) {
  // Must be set before the builder runs, because the reader callback dereferences it. It keeps
  // pointing at the caller's selections afterwards, so the callback has no valid use between
  // builds.
  engines_ = &engines;
  // Handed over as given, without the bound; the reader callback answers null for numbers above
  // the limit.
  inputs_.engine_count = engine_count;
  core::build_engine_state_evidence(record, inputs_);
}

// Writes all four members whatever is known: a list that is unset as a whole becomes null, while
// one unset engine becomes a null inside its list.
Json OilTemperature::to_dict() const {
  auto reals = [](const core::TelemetrySample::Reals& values) -> Json {
    if (!values) return nullptr;
    Json out = Json::array();
    for (const auto& value : *values) out.push_back(optional_number(value));
    return out;
  };
  Json out = Json::object();
  out["oil_temp_c_by_engine"] = reals(oil_temp_c_by_engine);
  out["oil_temp_source"] = oil_temp_source ? Json(*oil_temp_source) : Json(nullptr);
  out["oil_temp_reliable"] = oil_temp_reliable ? Json(*oil_temp_reliable) : Json(nullptr);
  out["oil_temp_raw_by_engine"] = reals(oil_temp_raw_by_engine);
  return out;
}

OilTemperature resolve_oil_temperature(const XPlanePayloadView& payload, std::int64_t engine_count) {
  return resolve_oil_temperature(xplane_values::EngineSelections(payload), engine_count);
}

// Collects one raw reading per engine, preferring the engine's own selected key and then its
// element of the whole-array dataref. Only the raw list and its source are filled in; the Celsius
// list and the reliability flag are left as they are in a new OilTemperature.
OilTemperature resolve_oil_temperature(const xplane_values::EngineSelections& engines, std::int64_t engine_count) {
  constexpr std::string_view kWholeArrayKey = "sim/cockpit2/engine/indicators/oil_temperature_deg_C";
  const XPlanePayloadView& payload = engines.payload();
  const Json* whole_array = find_entry(payload.raw(), kWholeArrayKey);
  const std::int64_t count = bounded_engine_count(engine_count);

  std::vector<std::optional<double>> readings;
  readings.reserve(static_cast<std::size_t>(count));
  bool any_present = false;
  for (std::int64_t n = 1; n <= count; ++n) {
    const Json* reading = engines.value(n, xplane_values::EngineChannel::oil_temperature);
    const auto index = static_cast<std::size_t>(n - 1);
    // The array stands in only where no key was selected at all: a selected but unusable value is
    // not replaced by it. Engine 3 reads element 2, and only if the array is that long.
    if (reading == nullptr && whole_array != nullptr && whole_array->is_array() && whole_array->size() > index) {
      reading = &(*whole_array)[index];
    }
    const std::optional<double> value = to_float(reading);
    if (value && std::isfinite(*value)) {
      any_present = true;
      // Rounded to three decimals, so 71.23456 is stored as 71.235.
      readings.push_back(pyfloat::round_to(*value, 3));
    } else {
      // Present but unusable still names the source: the aircraft sends something.
      any_present = any_present || (reading != nullptr && !reading->is_null());
      // An unset entry holds the engine's place, otherwise the readings of later engines would
      // move down by one.
      readings.push_back(std::nullopt);
    }
  }
  OilTemperature oil;
  // With 80.5 for engine 1 and nothing for engine 2, the raw list is [80.5, unset] and the source
  // is named. With nothing for either engine, both the list and the source stay unset.
  if (any_present) {
    oil.oil_temp_source = std::string(OIL_TEMPERATURE_RAW_SOURCE);
    oil.oil_temp_raw_by_engine = std::move(readings);
  }
  return oil;
}

// All four fields are overwritten, also with unset values, so nothing from an earlier resolution
// stays in the sample.
void apply_oil_temperature(core::TelemetrySample& sample, OilTemperature oil) {
  sample.oil_temp_c_by_engine = std::move(oil.oil_temp_c_by_engine);
  sample.oil_temp_source = std::move(oil.oil_temp_source);
  sample.oil_temp_reliable = oil.oil_temp_reliable;
  sample.oil_temp_raw_by_engine = std::move(oil.oil_temp_raw_by_engine);
}

namespace {

// Engine numbers stay within the static alias tables and the diagnostics record's room, so
// the record may keep the selected keys as views.
static_assert(kMaxEngines <= core::MAX_ENGINE_EVIDENCE_ENGINES);
// The source table below is filled with one row per channel, so the record's fixed room must hold
// them all. A channel added beyond that stops the build here.
static_assert(xplane_values::ENGINE_CHANNEL_COUNT <= core::EngineChannelSources::MAX_CHANNELS);

// Engines without a source become null, which keeps the list aligned with the engine numbers.
// Working on the underlying array allows its storage to be reserved once.
Json sources_json(std::span<const std::optional<std::string_view>> sources) {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(sources.size());
  for (const auto& source : sources) items.push_back(optional_text(source));
  return out;
}

// The members the engine arrays add to the engine state, through `put(key, value)`.
template <class Put>
void put_engine_array_members(Put&& put, const core::XPlaneEngineDiagnostics& diagnostics, bool coverage_complete) {
  // Shared by three writers: the immutable block, a record extended a second time, and a caller's
  // mapping. Going through `put` keeps their keys and values identical.
  constexpr auto kRunningChannel = static_cast<std::size_t>(xplane_values::EngineChannel::running);
  put("reported_engine_count", to_json_value(diagnostics.reported_engine_count));
  put("applicable_engine_count", diagnostics.applicable_engine_count);
  put("engine_count_source", diagnostics.engine_count_source);
  put("observed_channel_count", diagnostics.observed_channel_count);
  put("missing_channel_indices", to_json_value(diagnostics.missing_channel_indices));
  put("ignored_extra_indices", to_json_value(diagnostics.ignored_extra_indices));
  put("coverage_complete", coverage_complete);
  put("selected_source_by_engine", sources_json(diagnostics.source_by_field.of(kRunningChannel)));
}

// Those members repeat packet after packet: the records share one immutable block while the
// values it was made from hold (the last one each thread made).
std::shared_ptr<const Json> shared_engine_array_members(const core::XPlaneEngineDiagnostics& diagnostics,
                                                        bool coverage_complete) {
  struct Kept {
    std::optional<std::uint64_t> reported_bits;  // -0.0 and 0.0 are written apart
    std::int64_t count = 0;
    std::string count_source;
    std::int64_t observed = 0;
    std::vector<std::int64_t> missing;
    std::vector<std::int64_t> ignored;
    bool coverage_complete = false;
    // Held as strings of its own and compared with the record's views by content, so the
    // comparison does not depend on how long those views live.
    std::vector<std::optional<std::string>> running_sources;
    std::shared_ptr<const Json> members;
  };
  // One entry per thread, so no lock is needed. Two streams with different engine data taking
  // turns on one thread replace each other's entry on every call; the result is the same, only
  // built again.
  thread_local Kept kept;
  constexpr auto kRunningChannel = static_cast<std::size_t>(xplane_values::EngineChannel::running);
  const auto running = diagnostics.source_by_field.of(kRunningChannel);
  const auto& reported = diagnostics.reported_engine_count;
  const std::optional<std::uint64_t> reported_bits =
      reported ? std::optional<std::uint64_t>(std::bit_cast<std::uint64_t>(*reported)) : std::nullopt;
  // Every value that put_engine_array_members writes has to be compared here. A member added there
  // but not here would be handed out stale as long as the other values stay the same.
  if (kept.members != nullptr && kept.reported_bits == reported_bits && kept.count == diagnostics.applicable_engine_count &&
      kept.count_source == diagnostics.engine_count_source && kept.observed == diagnostics.observed_channel_count &&
      kept.missing == diagnostics.missing_channel_indices && kept.ignored == diagnostics.ignored_extra_indices &&
      kept.coverage_complete == coverage_complete &&
      std::equal(running.begin(), running.end(), kept.running_sources.begin(), kept.running_sources.end())) {
    return kept.members;
  }
  kept.reported_bits = reported_bits;
  kept.count = diagnostics.applicable_engine_count;
  kept.count_source = diagnostics.engine_count_source;
  kept.observed = diagnostics.observed_channel_count;
  kept.missing = diagnostics.missing_channel_indices;
  kept.ignored = diagnostics.ignored_extra_indices;
  kept.coverage_complete = coverage_complete;
  kept.running_sources.assign(running.begin(), running.end());
  Json members = Json::object();
  // One slot for each of the eight members put below.
  members.get_ref<Json::object_t&>().reserve(8);
  put_engine_array_members([&](std::string_view key, Json value) { members[key] = std::move(value); }, diagnostics,
                           coverage_complete);
  // A change makes a new block and leaves the old one untouched, because earlier samples may still
  // share it.
  kept.members = std::make_shared<const Json>(std::move(members));
  return kept.members;
}

}  // namespace

// For callers that hold only the payload view: the selections are made for this one call.
void apply_generic_engine_arrays(core::TelemetrySample& sample, const XPlanePayloadView& payload,
                                 std::int64_t engine_count, std::string_view engine_count_source,
                                 std::optional<double> reported_engine_count) {
  apply_generic_engine_arrays(sample, xplane_values::EngineSelections(payload), engine_count, engine_count_source,
                              reported_engine_count);
}

namespace {

// The engine state's lists the arrays take over, cut to the applicable engines.
struct EngineStateLists {
  // In all four lists index i belongs to engine i + 1. A list may be shorter than the engine count
  // when the evidence it came from was shorter.
  std::vector<std::optional<bool>> running;
  std::vector<std::optional<double>> n1;
  std::vector<std::optional<double>> n2;
  std::vector<std::optional<double>> fuel_flow;
};

// Copies out of the record and leaves it unchanged, since the caller goes on to extend that same
// record. Flags need no test for finite values, so only the numbers are filtered.
EngineStateLists record_lists(const core::EngineStateEvidence& record, std::int64_t count) {
  return {.running = leading_values(record.running_by_engine, count),
          .n1 = finite_values(leading_values(record.n1_pct_by_engine, count)),
          .n2 = finite_values(leading_values(record.n2_pct_by_engine, count)),
          .fuel_flow = finite_values(leading_values(record.fuel_flow_by_engine, count))};
}

// A mapping a caller set is read through its JSON; the listener's passes extend the record.
[[gnu::cold, gnu::noinline]] EngineStateLists mapping_lists(const Json& mapping, std::int64_t count) {
  // Elements of the wrong type in a caller's mapping become unset and raise no error, and a
  // missing list comes out empty.
  return {.running = as_flags(cut_list(mapping, "running_by_engine", count)),
          .n1 = as_reals(cut_list(mapping, "n1_pct_by_engine", count)),
          .n2 = as_reals(cut_list(mapping, "n2_pct_by_engine", count)),
          .fuel_flow = as_reals(cut_list(mapping, "fuel_flow_by_engine", count))};
}

// Builds the start evidence directly in its holder: `start` refers into `held`, so filling it in
// fills the value that is returned.
core::Evidence start_evidence(Json starter_list, std::span<const std::optional<std::string_view>> sources) {
  core::Evidence held;
  core::XPlaneEngineStartEvidence& start = core::Evidence::emplace<core::XPlaneEngineStartEvidence>(held);
  start.starter_by_engine = std::move(starter_list);
  start.source_by_engine.assign(sources.begin(), sources.end());
  start.diagnostics_only = true;
  return held;
}

// The start evidence of a record's flags. The starters of a flight rarely move, so the samples
// share the last record each thread made while its flags and sources hold.
core::Evidence shared_start_evidence(const core::EngineStateEvidence& record, std::int64_t count,
                                     std::span<const std::optional<std::string_view>> sources) {
  struct Kept {
    std::vector<std::optional<bool>> flags;
    std::vector<std::optional<std::string_view>> sources;  // static texts
    core::Evidence evidence;
  };
  thread_local Kept kept;
  // The comparison covers only the applicable engines, so a change in a flag past the count does
  // not cause a rebuild.
  const std::size_t n = std::min(record.starter_by_engine.size(), static_cast<std::size_t>(count));
  const std::span<const std::optional<bool>> flags(record.starter_by_engine.data(), n);
  // Flags and sources must both match: the same starter flag read from another key is different
  // evidence. The first test makes the first call on a thread build a record.
  if (kept.evidence.has_value() && std::ranges::equal(flags, kept.flags) && std::ranges::equal(sources, kept.sources)) {
    return kept.evidence;
  }
  kept.evidence = start_evidence(cut_values(record.starter_by_engine, count), sources);
  kept.flags.assign(flags.begin(), flags.end());
  kept.sources.assign(sources.begin(), sources.end());
  return kept.evidence;
}

// The engine-state members the arrays add to a caller's mapping, the running sources'
// freshness entries as JSON among them.
[[gnu::cold, gnu::noinline]] void extend_mapping(core::TelemetrySample& sample, Json mapping,
                                                 const XPlanePayloadView& payload,
                                                 const core::XPlaneEngineDiagnostics& diagnostics) {
  // Continues in the caller's mapping, so members unknown to this code survive, while those
  // written here replace older ones of the same key.
  constexpr auto kRunningChannel = static_cast<std::size_t>(xplane_values::EngineChannel::running);
  Json running_freshness = Json::array();
  for (const std::optional<std::string_view>& source : diagnostics.source_by_field.of(kRunningChannel)) {
    const core::FreshnessEntryRef entry = source ? payload.freshness_entry(*source) : core::FreshnessEntryRef();
    // An engine without a running source, or whose source has no freshness entry, gets a null,
    // which keeps the list aligned with the engine numbers.
    running_freshness.push_back(entry ? entry.to_json() : Json(nullptr));
  }
  put_engine_array_members([&](std::string_view key, Json value) { mapping[key] = std::move(value); }, diagnostics,
                           diagnostics.coverage_complete);
  mapping[std::string(core::SELECTED_SOURCE_FRESHNESS_KEY)] = std::move(running_freshness);
  sample.engine_state_evidence = std::move(mapping);
}

// `extended`: the engine-state builder's record to extend where the caller holds it (null: the
// sample's mapping); the caller stores it.
void apply_engine_arrays_to(core::TelemetrySample& sample, core::EngineStateEvidence* extended,
                            const xplane_values::EngineSelections& engines, std::int64_t engine_count,
                            std::string_view engine_count_source, std::optional<double> reported_engine_count) {
  // Works in a fixed order: cut the state lists, fill in the diagnostics, move the lists into the
  // sample, then extend the evidence they came from. `extended` selects between the builder's
  // record and a plain mapping, and only the mapping is stored in the sample from here.
  const XPlanePayloadView& payload = engines.payload();
  const std::int64_t count = bounded_engine_count(engine_count);
  Json mapping;
  if (extended == nullptr) {
    // The mapping is worked on as a copy and stored again at the end. Evidence that is no object
    // counts as an empty one, and then all the state lists are empty.
    const Json* held = sample.engine_state_evidence.json();
    mapping = held != nullptr && held->is_object() ? *held : Json::object();
  }
  EngineStateLists lists = extended != nullptr ? record_lists(*extended, count) : mapping_lists(mapping, count);
  const std::vector<std::optional<bool>>& running = lists.running;

  // The diagnostics record is built in its holder, stored once it is whole.
  core::Evidence diagnostics_held;
  core::XPlaneEngineDiagnostics& diagnostics = core::Evidence::emplace<core::XPlaneEngineDiagnostics>(diagnostics_held);
  // A NaN or infinite reported count stays unset in the diagnostics; it has no influence on the
  // applicable count.
  if (reported_engine_count && std::isfinite(*reported_engine_count)) {
    diagnostics.reported_engine_count = reported_engine_count;
  }
  diagnostics.applicable_engine_count = count;
  diagnostics.engine_count_source = std::string(engine_count_source);
  std::vector<std::string> data_status;
  data_status.reserve(running.size());
  for (std::size_t i = 0; i < running.size(); ++i) {
    // Engine numbers are recorded from 1. Running flags of [true, unset, false] give missing [2]
    // and the statuses supported, degraded, supported: an engine known to be off still has data.
    if (!running[i]) diagnostics.missing_channel_indices.push_back(static_cast<std::int64_t>(i + 1));
    data_status.emplace_back(running[i] ? "supported" : "degraded");
  }
  // Must be worked out while `running` still holds its values; the list it refers to is moved into
  // the sample further down.
  const EngineAggregate aggregate = generic_xplane_engine_aggregate(running, count);
  const bool coverage_complete = aggregate.engine_coverage_complete;

  // Which key each channel of each engine would be read from.
  core::EngineChannelSources& sources = diagnostics.source_by_field;
  sources.channels = xplane_values::ENGINE_CHANNEL_COUNT;
  sources.engines = static_cast<std::size_t>(count);
  std::copy(xplane_values::ENGINE_CHANNEL_NAMES.begin(), xplane_values::ENGINE_CHANNEL_NAMES.end(),
            sources.names.begin());
  std::int64_t observed = 0;
  // Fills in the source table and counts engines, not channels: an engine with N1 and N2 sources
  // adds one, an engine with no source in any channel adds nothing.
  for (std::int64_t n = 1; n <= count; ++n) {
    bool any_selected = false;
    for (std::size_t c = 0; c < xplane_values::ENGINE_CHANNEL_COUNT; ++c) {
      const auto selected = engines.source(n, xplane_values::ENGINE_CHANNELS[c]);
      any_selected = any_selected || selected.has_value();
      sources.sources[c][static_cast<std::size_t>(n - 1)] = selected;
    }
    if (any_selected) ++observed;
  }
  diagnostics.observed_channel_count = observed;
  // Looks for engines that send data beyond the applicable count. With a count of 2 and an N1
  // source for engine 4 the result is [4]; the inner break keeps an engine with several sources
  // from being listed more than once.
  for (std::int64_t n = count + 1; n <= kMaxEngines; ++n) {
    for (const xplane_values::EngineChannel channel : xplane_values::ENGINE_CHANNELS) {
      if (engines.source(n, channel)) {
        diagnostics.ignored_extra_indices.push_back(n);
        break;
      }
    }
  }
  // The running sources' freshness entries (null where none), for the record's diagnostics.
  // A typed map's records are kept, not written out: the diagnostics and the record each
  // hold them.
  constexpr auto kRunningChannel = static_cast<std::size_t>(xplane_values::EngineChannel::running);
  constexpr auto kStarterChannel = static_cast<std::size_t>(xplane_values::EngineChannel::starter);
  auto& freshness_by_engine = diagnostics.running_source_freshness_by_engine;
  freshness_by_engine.reserve(sources.engines);
  for (const std::optional<std::string_view>& source : sources.of(kRunningChannel)) {
    const core::FreshnessEntryRef entry = source ? payload.freshness_entry(*source) : core::FreshnessEntryRef();
    // One entry per engine, empty where there is no source or no freshness, so the list lines up
    // with the engine numbers.
    freshness_by_engine.push_back(entry ? payload.freshness().kept(entry) : core::KeptFreshnessEntry());
  }
  diagnostics.coverage_complete = coverage_complete;

  sample.engine_count = count;
  // `running` refers to this list and must not be read after the move.
  sample.engine_running = std::move(lists.running);
  sample.engine_n1_pct = std::move(lists.n1);
  sample.engine_n2_pct = std::move(lists.n2);
  sample.engine_fuel_flow = std::move(lists.fuel_flow);
  sample.engine_data_status = std::move(data_status);
  apply_engine_aggregate(sample, aggregate);

  // A view into the diagnostics record, valid until its holder is moved at the end of the
  // function.
  const auto starter_sources = sources.of(kStarterChannel);
  if (extended) {
    sample.engine_start_evidence = shared_start_evidence(*extended, count, starter_sources);
    // A record of the pass has added none of these yet: it shares the block. One extended
    // again (a copy of another sample's) sets them where they stand.
    if (!extended->added.is_object() && extended->added_member("coverage_complete") == nullptr) {
      extended->share_added(shared_engine_array_members(diagnostics, coverage_complete));
    } else {
      put_engine_array_members([&](std::string_view key, Json value) { extended->add(key, std::move(value)); },
                               diagnostics, coverage_complete);
    }
    // Set on the record itself and not in the shared block, because the block's comparison does
    // not look at freshness and would keep handing out old entries.
    extended->set_selected_source_freshness(freshness_by_engine);
  } else {
    // Has to read the starter list before the next line moves the mapping away.
    sample.engine_start_evidence = start_evidence(cut_list(mapping, "starter_by_engine", count), starter_sources);
    extend_mapping(sample, std::move(mapping), payload, diagnostics);
  }
  // Stored last: `diagnostics`, `freshness_by_engine` and `starter_sources` all refer into this
  // holder, so none of them may be used after the move.
  sample.engine_diagnostics = std::move(diagnostics_held);
}

}  // namespace

void apply_generic_engine_arrays(core::TelemetrySample& sample, const xplane_values::EngineSelections& engines,
                                 std::int64_t engine_count, std::string_view engine_count_source,
                                 std::optional<double> reported_engine_count) {
  // The builder's record is extended where the sample holds it alone (a pass builds it there);
  // one it shares is taken out as a copy and stored again. Anything else: a mapping a caller
  // set, or a new one.
  if (core::EngineStateEvidence* held = sample.engine_state_evidence.sole_record<core::EngineStateEvidence>()) {
    // The record is changed in place inside the sample, so nothing has to be stored back.
    apply_engine_arrays_to(sample, held, engines, engine_count, engine_count_source, reported_engine_count);
    return;
  }
  // Empty when the sample holds no builder's record. The null pointer passed on then selects the
  // mapping path.
  std::optional<core::EngineStateEvidence> taken = sample.engine_state_evidence.take<core::EngineStateEvidence>();
  apply_engine_arrays_to(sample, taken ? &*taken : nullptr, engines, engine_count, engine_count_source,
                         reported_engine_count);
  // Only a record taken out needs storing again; on the mapping path the extended mapping is in
  // the sample already.
  if (taken) sample.engine_state_evidence = core::Evidence::of(std::move(*taken));
}

// ---------------------------------------------------------------------------------------
// Landing lights and gear

namespace {
// The order matters: landing_light_aliases hands out the first five or all six, so the electrical
// dataref must stay last and an alias meant for every aircraft belongs before it.
constexpr std::array<std::string_view, 6> kLandingLightAliases = {"landing_lights_on",
                                                                  "landing_lights",
                                                                  "light_landing",
                                                                  "sim/cockpit2/switches/landing_lights_switch[0]",
                                                                  "sim/cockpit2/switches/landing_lights_switch[1]",
                                                                  "sim/cockpit/electrical/landing_lights_on"};
// One ratio per gear leg, each read and judged on its own.
constexpr std::array<std::string_view, 3> kGearDeployRatios = {"sim/flightmodel2/gear/deploy_ratio[0]",
                                                               "sim/flightmodel2/gear/deploy_ratio[1]",
                                                               "sim/flightmodel2/gear/deploy_ratio[2]"};
constexpr double kGearDownRatio = 0.95;  // at or above: leg down
constexpr double kGearUpRatio = 0.05;    // at or below: leg up
}  // namespace

std::span<const std::string_view> landing_light_aliases(std::string_view active_profile_key) noexcept {
  // The FlightFactor widebodies also publish the electrical landing-light dataref.
  const bool widebody = active_profile_key == "ff777" || active_profile_key == "ff767";
  // Both lengths depend on the order of the table above. The key "ff757" is not among the two
  // tested, so it gets the shorter list. The span points at static storage and stays valid.
  return std::span<const std::string_view>(kLandingLightAliases).first(widebody ? 6 : 5);
}

// A value of 0.5 counts as on and 0.49 as off. A missing, non-numeric or non-finite value is
// unknown, never off.
SwitchState decode_ff_widebody_landing_lights(const Json* value) {
  const std::optional<double> number = to_float(value);
  if (!number || !std::isfinite(*number)) return SwitchState::UNKNOWN;
  return *number >= 0.5 ? SwitchState::ON : SwitchState::OFF;
}

// Combines the legs that send a usable ratio; the others have no say. Ratios of 1.0, 0.97 and a
// missing third give down, 0.0 and 0.02 give up, while 1.0, 0.5 and 1.0 give no answer.
std::optional<bool> resolve_gear_down_from_deploy_ratio(const XPlanePayloadView& payload) {
  bool any = false;
  bool all_down = true;
  bool all_up = true;
  for (const std::string_view alias : kGearDeployRatios) {
    const std::optional<double> ratio = to_float(payload.get({alias}));
    if (!ratio || !std::isfinite(*ratio)) continue;
    any = true;
    all_down = all_down && *ratio >= kGearDownRatio;
    all_up = all_up && *ratio <= kGearUpRatio;
  }
  // Must come before the two tests below: with no usable ratio both flags still have their
  // starting value of true, and the gear would be reported as down.
  if (!any) return std::nullopt;
  if (all_down) return true;
  if (all_up) return false;
  return std::nullopt;  // legs in transit or disagreeing
}

namespace {

// The "gear_down" resolution recorded when the deploy ratios decide (HIGH when down, LOW when up).
SwitchResolution gear_deploy_ratio_resolution(bool gear_down) {
  return SwitchResolution("gear_down", gear_down ? SwitchState::ON : SwitchState::OFF, "generic", "supported",
                          gear_down ? SwitchConfidence::HIGH : SwitchConfidence::LOW,
                          gear_down ? "gear_ratio_generic" : "single_source_off_unverified",
                          "Resolved from standard gear deploy-ratio datarefs.");
}

}  // namespace

std::optional<bool> apply_gear_deploy_ratio_fallback(const XPlanePayloadView& payload,
                                                     XPlaneSwitchDiagnostics& diagnostics) {
  const std::optional<bool> gear_down = resolve_gear_down_from_deploy_ratio(payload);
  // When the ratios decide nothing, the diagnostics are left alone and an existing "gear_down"
  // entry stays.
  if (!gear_down) return std::nullopt;
  SwitchResolution resolution = gear_deploy_ratio_resolution(*gear_down);
  // The answer is taken from the resolution and not from the raw flag, so it follows what
  // to_optional_bool makes of state and confidence. It has to be read before the resolution is
  // moved into the diagnostics.
  const std::optional<bool> result = to_optional_bool(resolution);
  diagnostics.set("gear_down", std::move(resolution));
  return result;
}

// ---------------------------------------------------------------------------------------
// Transponder and add-on selectors

namespace {

// Means that a selector value was present but names no mode. The decoders return an unset result,
// not this text, when there is no value or the aircraft is another one.
constexpr std::string_view kUnknownMode = "UNKNOWN";
constexpr std::string_view kTransponderSignal = "transponder_ta_ra";

// Selector position -> mode; a position past the end is "UNKNOWN".
constexpr std::array<std::string_view, 6> kZiboModes = {"UNKNOWN", "STANDBY", "XPNDR", "XPNDR", "TA_ONLY", "TA_RA"};
// ToLiss counts the other way round: 0 is TA/RA, 4 standby.
constexpr std::array<std::string_view, 5> kToLissModes = {"TA_RA", "TA_ONLY", "XPNDR", "ALT_OFF", "STANDBY"};
// Position 0 has no mode here, while in the ToLiss table it is TA/RA; the tables cannot be
// exchanged for one another.
constexpr std::array<std::string_view, 6> kFF767Modes = {"UNKNOWN", "STANDBY", "ALT_OFF", "ALT_ON", "TA", "TA_RA"};
// Positions 0, 4 and 5 carry no mode, and TA/RA is at 7, past the end of the other tables.
constexpr std::array<std::string_view, 8> kFFWidebodyModes = {"UNKNOWN", "STANDBY", "ALT",     "XPNDR",
                                                              "UNKNOWN", "UNKNOWN", "TA_ONLY", "TA_RA"};

template <std::size_t N>
std::string_view mode_at(const std::array<std::string_view, N>& table, std::int64_t position) {
  // Tested while still signed: cast first, a negative position would become a huge index.
  if (position < 0 || position >= static_cast<std::int64_t>(N)) return kUnknownMode;
  return table[static_cast<std::size_t>(position)];
}

// The three decoders that truncate the selector value to an integer.
template <std::size_t N>
std::optional<std::string_view> decode_integer_mode(const Json* raw_value,
                                                    const std::array<std::string_view, N>& table) {
  // Keeps two cases apart: no value returns unset, so the caller can try other sources, while a
  // value that is no number returns "UNKNOWN" and ends the search.
  if (!has_text(raw_value)) return std::nullopt;
  const std::optional<std::int64_t> position = to_int(raw_value);
  if (!position) return kUnknownMode;
  return mode_at(table, *position);
}

// Words are listed as they look once lowered and without separators: "TA/RA" and "ta_ra" both
// arrive as "tara".
constexpr std::array<std::string_view, 4> kTransponderOnWords = {"tara", "tcastara", "alttara", "modectara"};
constexpr std::array<std::string_view, 2> kTransponderTaWords = {"ta", "tcasta"};
// Off refers to the TA/RA function and not to the transponder's power, which is why "on", "alt"
// and "ident" are in this list.
constexpr std::array<std::string_view, 9> kTransponderOffWords = {"off", "stby",  "standby", "alt",  "altitude",
                                                                  "on",  "modec", "test",    "ident"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The text is compared lower-cased without its separators. Every mode word is ASCII letters,
// at most kLongestModeWord of them; a longer text, or one with a byte beyond ASCII (whose
// lower case is never an ASCII letter but for the Kelvin sign's "k", which no word has),
// names none.
constexpr std::size_t kLongestModeWord = 9;  // "modectara"
// Runs at compile time. A word with a capital, a separator or more letters than the buffer holds
// could never equal a condensed text, so the entry would silently do nothing.
template <std::size_t N>
constexpr bool are_mode_words(const std::array<std::string_view, N>& words) {
  for (const std::string_view word : words) {
    if (word.size() > kLongestModeWord) return false;
    for (const char c : word) {
      if (c < 'a' || c > 'z') return false;
    }
  }
  return true;
}
static_assert(are_mode_words(kTransponderOnWords) && are_mode_words(kTransponderTaWords) &&
              are_mode_words(kTransponderOffWords));

// Condenses the text into a small buffer and looks it up in the word lists. "TA/RA" becomes "tara"
// and is on; "Mode-C" becomes "modec", which is off and keeps the mode "MODE-C".
std::optional<TransponderClassification> classify_mode_text(std::string_view trimmed) {
  if (trimmed.empty()) return std::nullopt;
  char letters[kLongestModeWord];
  std::size_t size = 0;
  for (const char c : trimmed) {
    if (c == '_' || c == '-' || c == '/' || c == ' ') continue;
    // The length is tested before the write, so a tenth letter ends the search and never lands
    // outside the buffer. Separators are skipped above and do not count towards the limit.
    if (static_cast<unsigned char>(c) >= 0x80 || size == kLongestModeWord) return std::nullopt;
    letters[size++] = text::ascii_lower_char(c);
  }
  const std::string_view condensed(letters, size);
  if (contains(kTransponderOnWords, condensed)) return TransponderClassification{SwitchState::ON, "TA/RA"};
  if (contains(kTransponderTaWords, condensed)) return TransponderClassification{SwitchState::OFF, "TA"};
  if (contains(kTransponderOffWords, condensed)) {
    // Off modes keep the sender's spelling in capitals, separators included, whereas the other two
    // groups return one fixed name.
    return TransponderClassification{SwitchState::OFF, text::to_upper(trimmed)};
  }
  return std::nullopt;
}

// The order decides which mode text is reported: when several sources agree on the state, the
// first one that could be classified supplies the wording.
constexpr std::array<std::string_view, 7> kGenericTransponderSources = {
    "transponder_mode",
    "xpdr_mode",
    "transponder",
    "xpdr",
    "tcas_mode",
    "sim/cockpit2/radios/actuators/transponder_mode",
    "sim/cockpit/radios/transponder_mode"};

}  // namespace

// Returns unset for another aircraft or a missing value, and "UNKNOWN" for a value that is not one
// of the knob's positions.
std::optional<std::string_view> decode_zibo_transponder_mode(const Json* raw_value, std::string_view profile_key) {
  if (!zibo_transponder_key(profile_key)) return std::nullopt;
  if (!has_text(raw_value)) return std::nullopt;
  // The knob rests on whole positions; anything between them is no position (2.5 is not 2).
  const std::optional<double> position = to_float(raw_value);
  if (!position) return kUnknownMode;
  // Compares for exact equality instead of truncating. 5.0 gives TA_RA; 2.5, -1 and NaN equal no
  // position and end as "UNKNOWN".
  for (std::size_t i = 0; i < kZiboModes.size(); ++i) {
    if (*position == static_cast<double>(i)) return kZiboModes[i];
  }
  return kUnknownMode;
}

// Zero is a real position here and decodes to TA_RA; only a missing, null or blank value returns
// unset.
std::optional<std::string_view> decode_toliss_transponder_mode(const Json* raw_value, std::string_view profile_key) {
  if (!toliss_transponder_key(profile_key)) return std::nullopt;
  return decode_integer_mode(raw_value, kToLissModes);
}

std::optional<std::string_view> decode_ff767_transponder_mode(const Json* raw_value, std::string_view profile_key) {
  if (!ff767_transponder_key(profile_key)) return std::nullopt;
  return decode_integer_mode(raw_value, kFF767Modes);
}

// Answers for the FlightFactor 757 and 777, whose value 7 is TA_RA. The 767 has a decoder of its
// own.
std::optional<std::string_view> decode_ff_boeing_widebody_transponder_mode(const Json* raw_value,
                                                                           std::string_view profile_key) {
  if (!ff_widebody_transponder_key(profile_key)) return std::nullopt;
  return decode_integer_mode(raw_value, kFFWidebodyModes);
}

// Returns unset for another aircraft or a missing value, and UNKNOWN for text that is no number
// and for positions that do not settle the sign.
std::optional<SwitchState> decode_ff767_no_smoking_selector(const Json* raw_value, std::string_view profile_key) {
  if (!key_is(profile_key, "ff767")) return std::nullopt;
  if (!has_text(raw_value)) return std::nullopt;
  const std::optional<std::int64_t> position = to_int(raw_value);
  if (!position) return SwitchState::UNKNOWN;
  // Negative positions count as off too, but positions above 2 are unknown.
  if (*position <= 0) return SwitchState::OFF;
  if (*position == 2) return SwitchState::ON;
  return SwitchState::UNKNOWN;  // 1 is the automatic position: the sign follows the aircraft
}

std::optional<TransponderClassification> transponder_state(const Json* raw_mode) {
  // Zero, false and empty text end here as no mode. Other numbers are turned into text below and
  // match none of the mode words, so 2 gives no classification either.
  if (!truthy(raw_mode)) return std::nullopt;
  if (raw_mode->is_string())
    return classify_mode_text(overlay_text::strip_view(raw_mode->get_ref<const std::string&>()));
  const std::string text = pyfloat::py_str(*raw_mode);
  return classify_mode_text(overlay_text::strip_view(text));
}

// Never returns null. A knob value that is missing or no longer current is answered with the text
// "UNKNOWN", so the caller grades it as unknown and does not go on to other sources.
const Json* current_zibo_transponder_value(const XPlaneProbeGate& probe) {
  // Static because its address is returned; the other result points into the payload and lives
  // only as long as that does.
  static const Json unknown = std::string(kUnknownMode);
  const Json* value = find_entry(probe.payload(), ZIBO_TRANSPONDER_SOURCE);
  if (value != nullptr && probe.current(ZIBO_TRANSPONDER_SOURCE)) return value;
  return &unknown;
}

std::optional<std::string_view> zibo_sign_mode(const XPlaneProbeGate& probe, std::string_view suffix) {
  std::string_view source;
  if (suffix == "seatbelt_sign_pos") {
    source = "laminar/B738/toggle_switch/seatbelt_sign_pos";
  } else if (suffix == "no_smoking_pos") {
    source = "laminar/B738/toggle_switch/no_smoking_pos";
  } else {
    return std::nullopt;
  }
  const Json* value = find_entry(probe.payload(), source);
  // An old value is treated like a missing one, so a sign position that is no longer current is
  // not reported.
  if (value == nullptr || !probe.current(source)) return std::nullopt;
  const std::optional<double> position = to_float(value);
  if (!position) return std::nullopt;
  // The knob values are compared exactly: 0.5 names no position and gives an unset mode.
  if (*position == 0.0) return "OFF";
  if (*position == 1.0) return "AUTO";
  if (*position == 2.0) return "ON";
  return std::nullopt;
}

void apply_zibo_selector_evidence(core::TelemetrySample& sample, const Json& raw) {
  // A named local, because the gate works with this object and it must live until the call below
  // has returned.
  const core::XPlaneFreshness freshness = core::XPlaneFreshness::of_payload(raw);
  apply_zibo_selector_evidence(sample, XPlaneProbeGate(raw, freshness));
}

std::optional<std::string_view> zibo_sign_mode(const Json& raw, std::string_view suffix) {
  const core::XPlaneFreshness freshness = core::XPlaneFreshness::of_payload(raw);
  return zibo_sign_mode(XPlaneProbeGate(raw, freshness), suffix);
}

namespace {

// Both keys are written every time, with null for a sign whose position is not known.
Json zibo_selectors(std::optional<std::string_view> seatbelt, std::optional<std::string_view> no_smoking) {
  Json selectors = Json::object();
  selectors["seatbelt"] = optional_text(seatbelt);
  selectors["no_smoking"] = optional_text(no_smoking);
  return selectors;
}

std::size_t zibo_mode_slot(std::optional<std::string_view> mode) {
  if (!mode) return 0;
  // Anything other than OFF and AUTO lands in the last slot. That fits the three texts
  // zibo_sign_mode can return; a further mode would share the records of ON unless it got a slot
  // of its own.
  return *mode == "OFF" ? 1 : *mode == "AUTO" ? 2 : 3;
}

}  // namespace

const core::Evidence& ZiboSelectorEvidenceCache::evidence(std::optional<std::string_view> seatbelt,
                                                          std::optional<std::string_view> no_smoking) {
  // Seatbelt mode picks the row and no-smoking mode the column: AUTO and ON give 2 * kModes + 3.
  // Swapping the two arguments would hand out the record of another combination.
  core::Evidence& made = made_[zibo_mode_slot(seatbelt) * kModes + zibo_mode_slot(no_smoking)];
  // Built the first time a combination is asked for and shared afterwards, so the stored record
  // must not be changed.
  if (!made) made = Json{{"zibo_selectors", zibo_selectors(seatbelt, no_smoking)}};
  return made;
}

void apply_zibo_selector_evidence(core::TelemetrySample& sample, const XPlaneProbeGate& probe,
                                  ZiboSelectorEvidenceCache* cache) {
  const std::optional<std::string_view> seatbelt = zibo_sign_mode(probe, "seatbelt_sign_pos");
  const std::optional<std::string_view> no_smoking = zibo_sign_mode(probe, "no_smoking_pos");
  // The cached record contains nothing but the selectors. It may be used only while the sample has
  // no light evidence, as it would otherwise replace what other steps stored there.
  if (cache != nullptr && !sample.light_evidence.has_value()) {
    sample.light_evidence = cache->evidence(seatbelt, no_smoking);
    return;
  }
  // Existing evidence is taken out, extended and stored again, which keeps its other members.
  // Evidence that is not an object is replaced by a new one.
  std::optional<Json> held = sample.light_evidence.take_json();
  Json evidence = held && held->is_object() ? std::move(*held) : Json::object();
  evidence["zibo_selectors"] = zibo_selectors(seatbelt, no_smoking);
  sample.light_evidence = std::move(evidence);
}

// Tries the Zibo knob, then the other add-on tables, then the generic words, and returns at the
// first that gives an answer. Each way out makes exactly one assessment, so the tracker sees one
// reading per call and the diagnostics hold one entry for the signal.
std::optional<std::string> resolve_transponder_mode(const XPlanePayloadView& payload, std::string_view profile_key,
                                                    const SwitchContext* context, SwitchHealthTracker& health,
                                                    XPlaneSwitchDiagnostics& diagnostics,
                                                    const XPlaneProbeGate* probe) {
  // Zibo and LevelUp publish the mode only through their knob; every lookup answers it.
  const bool knob_lookup = profile_key == "zibo" || profile_key == "levelup";
  // Declared outside the condition because `probe` may point into it for the rest of the function.
  std::optional<XPlaneProbeGate> own_probe;
  if (knob_lookup && probe == nullptr) probe = &own_probe.emplace(payload.raw(), payload.freshness());
  auto lookup = [&](std::initializer_list<std::string_view> aliases) -> const Json* {
    // The requested aliases are ignored here. The answer always has text, so for these two keys
    // the first decoder below always returns and the generic sources are never reached.
    if (knob_lookup) return current_zibo_transponder_value(*probe);
    return payload.get(aliases);
  };
  const std::optional<double> sample_ts = sample_ts_of(context);
  // The grading is written where the diagnostics hold the signal's entry.
  auto assess = [&](SwitchState state, std::string_view source, bool corroborated, bool raw_present,
                    std::string_view reason) -> SwitchResolution& {
    // The reference leads into the diagnostics map, so later changes to the returned resolution
    // are changes to the stored entry.
    SwitchResolution& resolution = diagnostics.slot(kTransponderSignal);
    health.assess_switch({.profile_key = profile_key,
                          .signal = kTransponderSignal,
                          .state = state,
                          .source = source,
                          .support = "supported",
                          .sample_ts = sample_ts,
                          .context = context,
                          .corroborated = corroborated,
                          .raw_present = raw_present,
                          .reason = reason},
                         resolution);
    return resolution;
  };
  // A decoded "UNKNOWN" is no reading: it grades as unknown, never as off.
  auto decoded_state = [](std::string_view mode) {
    if (mode == kUnknownMode) return SwitchState::UNKNOWN;
    // Only the full TA/RA mode is on. STANDBY, XPNDR and TA_ONLY are all off for this signal.
    return mode == "TA_RA" ? SwitchState::ON : SwitchState::OFF;
  };

  // An add-on's decoder answers only for its own aircraft: its datarefs are read for no other.
  if (const auto mode = zibo_transponder_key(profile_key)
                            ? decode_zibo_transponder_mode(lookup({ZIBO_TRANSPONDER_SOURCE}), profile_key)
                            : std::nullopt) {
    SwitchResolution& resolution = assess(decoded_state(*mode), "overlay", false, true, "zibo_xpdr_mode_table");
    // An "UNKNOWN" keeps the confidence and reason the tracker gave it; only a decoded position is
    // raised to high.
    if (*mode != kUnknownMode) {
      // The knob table is authoritative: a knob left in one position is not a stuck signal.
      resolution.confidence = SwitchConfidence::HIGH;
      resolution.reason = "zibo_xpdr_mode_table";
    }
    resolution.selected_source = ZIBO_TRANSPONDER_SOURCE;
    // The mode is returned even when it is "UNKNOWN", unlike the generic path, where an
    // undecidable reading returns unset.
    return std::string(*mode);
  }

  struct AddonDecoder {
    std::optional<std::string_view> mode;
    std::string_view reason;
  };
  // The three key tests exclude each other, so at most one entry holds a mode and the order of the
  // table does not affect the result.
  const std::array<AddonDecoder, 3> addon_decoders = {
      AddonDecoder{toliss_transponder_key(profile_key)
                       ? decode_toliss_transponder_mode(lookup({"ckpt/transponder/mode/anim"}), profile_key)
                       : std::nullopt,
                   "toliss_xpdr_mode_table"},
      AddonDecoder{ff767_transponder_key(profile_key)
                       ? decode_ff767_transponder_mode(lookup({"1-sim/transponder/systemMode"}), profile_key)
                       : std::nullopt,
                   "ff767_xpdr_systemmode_table"},
      AddonDecoder{ff_widebody_transponder_key(profile_key)
                       ? decode_ff_boeing_widebody_transponder_mode(
                             lookup({"sim/cockpit2/radios/actuators/transponder_mode",
                                     "sim/cockpit/radios/transponder_mode"}),
                             profile_key)
                       : std::nullopt,
                   "ff_boeing_widebody_xpdr_mode_table"}};
  for (const AddonDecoder& decoder : addon_decoders) {
    // Reached for other aircraft and also when the add-on's own dataref carries no value; in that
    // case the generic sources below still get their turn.
    if (!decoder.mode) continue;
    // The tracker's confidence stands as it is here, without the raise the Zibo knob gets, and the
    // decoded mode is returned whatever the grading.
    assess(decoded_state(*decoder.mode), "overlay", false, true, decoder.reason);
    return std::string(*decoder.mode);
  }

  // Separates an aircraft that sends nothing from one that sends something unreadable; the two are
  // assessed with different raw_present values and reasons.
  bool any_text = false;
  std::vector<TransponderClassification> classified;
  // Does not stop at the first hit: all sources are needed to notice a conflict or to confirm one
  // another. A lone numeric value sets any_text but adds no classification, and so ends as
  // "non_evaluable".
  for (const std::string_view source : kGenericTransponderSources) {
    const Json* value = lookup({source});
    if (!has_text(value)) continue;
    any_text = true;
    // Only a text names a mode: the str() of a number, a flag, a list or a mapping spells none.
    if (!value->is_string()) continue;
    if (auto pair = classify_mode_text(overlay_text::strip_view(value->get_ref<const std::string&>()))) {
      classified.push_back(std::move(*pair));
    }
  }
  if (!any_text) {
    assess(SwitchState::UNKNOWN, "unknown", false, false, {});
    return std::nullopt;
  }
  // Compares states, not mode texts: "STBY" and "TA" are both off and agree, while "TA/RA" and
  // "TA" conflict. On an empty list the predicate is never called, so front() is not touched.
  const bool conflicting = std::any_of(classified.begin(), classified.end(),
                                       [&](const auto& pair) { return pair.state != classified.front().state; });
  if (conflicting) {
    assess(SwitchState::UNKNOWN, "unknown", false, true, "conflicting_sources");
    return std::nullopt;
  }
  if (classified.empty()) {
    assess(SwitchState::UNKNOWN, "unknown", false, true, "non_evaluable");
    return std::nullopt;
  }
  const TransponderClassification& first = classified.front();
  // Two or more sources that agree on the state count as corroborated.
  const SwitchResolution& resolution = assess(first.state, "generic", classified.size() > 1, true, {});
  // The mode is derived from the graded resolution, since the tracker may have judged the reading
  // differently from the raw text.
  return to_optional_mode(resolution, "TA/RA", first.mode);
}

// ---------------------------------------------------------------------------------------
// Flaps

namespace {
constexpr std::string_view kFlapsSignal = "flaps_set";
// Between the two limits a ratio says neither: 0.02 on its own counts as neither out nor up, and
// the state stays unknown unless an index decides.
constexpr double kPositiveFlapRatio = 0.05;  // strictly above: flaps out
constexpr double kZeroFlapRatio = 0.001;     // at or below: flaps up
}  // namespace

FlapRatio resolve_flap_ratio(const XPlaneOverlayResolver& resolver, const XPlanePayloadView& payload,
                             const SwitchContext* /*context*/) {
  const XPlaneOverlayResolver::NumericReading reading =
      resolver.read_numeric(payload.index(), "flap_ratio", FLAP_RATIO_ALIASES);
  FlapRatio out;
  // Slight overshoot is pulled in, so 1.02 becomes 1.0. A reading that is not finite leaves the
  // ratio unset, while its source is still reported.
  if (reading.value && std::isfinite(*reading.value)) out.flap_ratio = std::clamp(*reading.value, 0.0, 1.0);
  out.source = to_string(reading.source);
  return out;
}

// Accepts 0 to 4. Values outside are refused and not clamped, so the caller can fall back to the
// generic index.
std::optional<std::int64_t> decode_toliss_flap_index(const Json* raw_value) {
  const std::optional<std::int64_t> index = to_int(raw_value);
  if (!index || *index < 0 || *index > 4) return std::nullopt;
  return index;
}

std::optional<std::int64_t> resolve_flap_index(const XPlanePayloadView& payload, std::string_view profile_key) {
  if (profile_key == "toliss") {
    // The condition tests whether an index is present, not its value: a decoded 0 is returned as
    // flaps up and does not fall through to the generic aliases.
    if (const auto index = decode_toliss_flap_index(payload.get({"AirbusFBW/FlapSlatText"}))) return index;
  }
  return to_int(payload.get({"flap_index", "flaps_index"}));
}

FlapSanitization sanitize_flap_values(SwitchHealthTracker& health, std::optional<double> flap_ratio,
                                      std::optional<std::int64_t> flap_index, std::string_view flap_source,
                                      std::string_view profile_key, const SwitchContext* context) {
  // The overload below fills in the resolution in place; the values it decides to keep are then
  // copied in next to it.
  FlapSanitization out;
  const FlapValues kept =
      sanitize_flap_values(health, flap_ratio, flap_index, flap_source, profile_key, context, out.resolution);
  out.flap_ratio = kept.flap_ratio;
  out.flap_index = kept.flap_index;
  return out;
}

// Grades ratio and index as one "flaps_set" signal and returns the values worth reporting. Both
// are kept or both withdrawn, never one alone.
FlapValues sanitize_flap_values(SwitchHealthTracker& health, std::optional<double> flap_ratio,
                                std::optional<std::int64_t> flap_index, std::string_view flap_source,
                                std::string_view profile_key, const SwitchContext* context,
                                SwitchResolution& resolution) {
  if (flap_ratio && !std::isfinite(*flap_ratio)) flap_ratio.reset();  // no number is no reading
  const bool positive_ratio = flap_ratio && *flap_ratio > kPositiveFlapRatio;
  const bool positive_index = flap_index && *flap_index > 0;
  // One source at zero is enough. A ratio of 0.0 with index 1 sets this and positive_index, and
  // the positive reading wins further down.
  const bool explicit_zero = (flap_ratio && *flap_ratio <= kZeroFlapRatio) || (flap_index && *flap_index == 0);
  const bool raw_present = positive_ratio || positive_index || explicit_zero;
  const bool corroborated = flap_ratio.has_value() && flap_index.has_value();
  // The resolutions' own source words are lower case and trimmed already: taken as they are.
  std::string lowered;
  // The returned view may point into `lowered`, so that string has to live as long as the word is
  // used.
  const std::string_view source_word = text::lower_trimmed_view(flap_source, lowered);
  const std::optional<double> sample_ts = sample_ts_of(context);

  // Without an index the zero can only come from the ratio. A 777 overlay ratio of 0.0 alone is
  // graded unknown and withdrawn; the same ratio together with index 0 takes the normal path.
  if (profile_key == "ff777" && explicit_zero && !positive_index && !flap_index && source_word == "overlay") {
    // The FlightFactor 777 overlay reads zero while its flaps are still unknown.
    health.assess_switch({.profile_key = profile_key,
                          .signal = kFlapsSignal,
                          .state = SwitchState::UNKNOWN,
                          .source = "unknown",
                          .support = "unknown",
                          .sample_ts = sample_ts,
                          .context = context,
                          .corroborated = false,
                          .raw_present = true,
                          .reason = "ff777_overlay_zero_unconfirmed"},
                         resolution);
    return {std::nullopt, std::nullopt};
  }

  SwitchState state = SwitchState::UNKNOWN;
  if (positive_ratio || positive_index) {
    state = SwitchState::ON;
  } else if (explicit_zero) {
    state = SwitchState::OFF;
  }
  std::string_view source = source_word;
  // An empty source word is filled in from what was seen: "generic" when some reading counted,
  // "unknown" when none did.
  if (source.empty()) source = raw_present ? "generic" : "unknown";
  health.assess_switch({.profile_key = profile_key,
                        .signal = kFlapsSignal,
                        .state = state,
                        .source = source,
                        .support = "supported",
                        .sample_ts = sample_ts,
                        .context = context,
                        .corroborated = corroborated,
                        .raw_present = raw_present},
                       resolution);
  // Looks at the graded state and not the raw one. Only an off below high confidence is withdrawn;
  // flaps graded as out are passed on whatever their confidence.
  if (resolution.state == SwitchState::OFF && resolution.confidence != SwitchConfidence::HIGH) {
    // A flaps-up reading the tracker does not trust (stuck) is withdrawn, not reported.
    return {std::nullopt, std::nullopt};
  }
  // The ratio returned is the cleaned one: a non-finite input has been unset above and does not
  // come back.
  return {flap_ratio, flap_index};
}

// ---------------------------------------------------------------------------------------
// Live altitude and navigation deviation

Json LiveAltitude::to_dict() const {
  Json out = Json::object();
  out["altitude_ft"] = optional_number(altitude_ft);
  out["source"] = source ? Json(*source) : Json(nullptr);
  out["trace"] = trace.to_json();
  return out;
}

// An unusable value still makes a candidate, so the trace shows that the source was considered.
// NaN is given the reason "missing", just like an absent value, and the number itself is left out.
AltitudeCandidate build_altitude_candidate(std::string_view source, std::span<const std::string_view> aliases,
                                           std::optional<double> value_ft) {
  AltitudeCandidate candidate;
  candidate.source = source;
  candidate.aliases.assign(aliases.begin(), aliases.end());
  candidate.valid = value_ft && std::isfinite(*value_ft);
  if (candidate.valid) candidate.value_ft = value_ft;
  // No candidate is selected when it is built; resolve_live_altitude marks the one it picks.
  candidate.selected = false;
  candidate.reason = candidate.valid ? "ok" : "missing";
  return candidate;
}

// Takes the first valid altitude and records every candidate in the trace. With indicated 10400
// and plane altitude 10450 the answer is 10400; without a finite indicated value it is 10450. The
// parameters come in the opposite order to the candidates, and both have the same type, so a
// swapped call would compile.
LiveAltitude resolve_live_altitude(std::optional<double> alt_msl_ft, std::optional<double> indicated_alt_ft,
                                   std::string_view profile_key) {
  LiveAltitude out;
  std::vector<AltitudeCandidate>& candidates = out.trace.candidates;
  candidates.reserve(2);
  candidates.push_back(
      build_altitude_candidate("xplane.indicated_altitude", INDICATED_ALTITUDE_ALIASES, indicated_alt_ft));
  candidates.push_back(build_altitude_candidate("xplane.plane_altitude", PLANE_ALTITUDE_ALIASES, alt_msl_ft));

  // Order alone decides: the indicated altitude is what the pilot flies by.
  for (AltitudeCandidate& candidate : candidates) {
    if (!candidate.valid) continue;
    candidate.selected = true;
    out.altitude_ft = candidate.value_ft;
    out.source = std::string(candidate.source);
    // Stopping at the first valid candidate leaves at most one marked as selected.
    break;
  }
  out.trace.sim = xplane_constants::sim_name;
  out.trace.profile = profile_key.empty() ? std::string(kDefaultProfileKey) : std::string(profile_key);
  // Copied after the loop, so the trace repeats the chosen source and altitude; both are unset
  // when no candidate was valid.
  out.trace.selected_source = out.source;
  out.trace.selected_altitude_ft = out.altitude_ft;
  return out;
}

void apply_live_altitude(core::TelemetrySample& sample, LiveAltitude altitude) {
  sample.altitude_ft = altitude.altitude_ft;
  sample.altitude_source = std::move(altitude.source);
  // The trace carries its own copies of source and altitude, so moving the source out on the line
  // before does not affect it.
  sample.altitude_trace = core::Evidence::of(std::move(altitude.trace));
}

std::optional<double> resolve_nav_deviation_dots(const XPlanePayloadView& payload,
                                                 std::span<const std::string_view> aliases) {
  // Each alias by itself: an unusable earlier value never hides a usable later one.
  for (const std::string_view alias : aliases) {
    const std::optional<double> dots = to_float(payload.get({alias}));
    if (!dots || !std::isfinite(*dots)) continue;
    // A reading beyond the limit is skipped and not clamped, as a clamped one would look like a
    // real full-scale deviation. A value exactly at the limit is accepted, and the sign is kept.
    if (std::fabs(*dots) > xplane_constants::NAV_DEV_MAX_ABS_DOTS) continue;
    return dots;
  }
  return std::nullopt;
}

}  // namespace xplane_fields
}  // namespace flyvane_v2::adapters
