// Field freshness of the X-Plane listener: the entry of one RREF observation, the
// per-field entries of a normalised sample and the summary by group.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_detail.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_values.hpp"
#include "flyvane_v2/core/nav/levelup_ils_sources.hpp"

namespace flyvane_v2::core::xplane_listener {

namespace {

constexpr FreshnessMemberKey kSourceMember = freshness_member_key("source");
constexpr FreshnessMemberKey kGroupMember = freshness_member_key("group");
constexpr FreshnessMemberKey kStatusMember = freshness_member_key("status");

using SourceTable = FreshnessSourceTable;

void put_row(SourceTable& table, std::string field, std::vector<std::string> sources) {
  for (auto& row : table) {
    if (row.first == field) {
      row.second = std::move(sources);
      return;
    }
  }
  table.emplace_back(std::move(field), std::move(sources));
}

std::string engine_template(std::string_view templ, std::int64_t index) {
  return text::replace_all(templ, "{index}", std::to_string(index));
}

// The per-engine rows and the aggregate rows, the same for every plan.
const SourceTable& engine_rows() {
  static const SourceTable rows = [] {
    SourceTable t;
    std::vector<std::string> running_all, reverser_all, anti_ice_all;
    for (std::int64_t i = 0; i < 4; ++i) {
      const std::string suffix = std::to_string(i) + "]";
      std::vector<std::string> running, reverser, ratio, anti_ice;
      for (std::size_t k = 0; k < 3; ++k) running.push_back(engine_template(GENERIC_ENGINE_DATAREF_TEMPLATES[k], i));
      for (const auto templ : GENERIC_REVERSER_DATAREF_TEMPLATES) reverser.push_back(engine_template(templ, i));
      ratio.assign(reverser.begin() + 1, reverser.end());
      anti_ice.push_back(engine_template(GENERIC_ENGINE_ANTI_ICE_DATAREF_TEMPLATES[0], i));
      running_all.insert(running_all.end(), running.begin(), running.end());
      reverser_all.insert(reverser_all.end(), reverser.begin(), reverser.end());
      anti_ice_all.insert(anti_ice_all.end(), anti_ice.begin(), anti_ice.end());
      t.emplace_back("engine_running[" + suffix, std::move(running));
      t.emplace_back("reverser_deployed_by_engine[" + suffix, std::move(reverser));
      t.emplace_back("reverser_ratio_by_engine[" + suffix, std::move(ratio));
      t.emplace_back("engine_anti_ice_by_engine[" + suffix, std::move(anti_ice));
    }
    for (const char* field : {"engine_running", "engine_count_running", "engines_running_count", "any_engine_running",
                              "all_engines_running", "all_engines_off"}) {
      t.emplace_back(field, running_all);
    }
    for (const char* field :
         {"reverser_deployed", "reverser_deployed_by_engine", "reverser_ratio_by_engine", "reverser_in_transit_by_engine"}) {
      t.emplace_back(field, reverser_all);
    }
    t.emplace_back("engine_anti_ice_by_engine", anti_ice_all);
    return t;
  }();
  return rows;
}

}  // namespace

SourceTable normalized_sources(const XPlaneSubscriptionPlan& plan, bool levelup) {
  SourceTable table;
  for (const AliasSource& row : catalog().rref_alias_sources) table.emplace_back(row.field, row.datarefs);
  if (levelup) {
    for (const auto& field : levelup_ils_sources::FIELDS) {
      put_row(table, std::string(field.field), {std::string(field.dataref)});
    }
  }
  for (const auto& [signal, sources] : plan.profile_signal_sources) {
    std::vector<std::string> merged = sources;
    for (const auto& row : table) {
      if (row.first != signal) continue;
      for (const std::string& dataref : row.second) {
        if (std::find(merged.begin(), merged.end(), dataref) == merged.end()) merged.push_back(dataref);
      }
    }
    put_row(table, signal, std::move(merged));
  }
  for (const auto& row : engine_rows()) put_row(table, row.first, row.second);
  return table;
}

namespace {

const TextSet& representative_fields() {
  static const TextSet set(catalog().freshness_representative_fields.begin(),
                           catalog().freshness_representative_fields.end());
  return set;
}

}  // namespace

namespace {

using Row = FreshnessSourcePlaces::Row;

// A field type's null test: the place of an optional kind the row reads, else asked by name.
template <class T, std::size_t... I>
consteval std::uint8_t null_test_of(std::index_sequence<I...> /*unused*/) {
  std::uint8_t kind = Row::kAsked;
  static_cast<void>(((std::is_same_v<T, std::tuple_element_t<I, Row::Optionals>> ? (kind = I + 1, 0) : 0), ...));
  return kind;
}
template <class T>
inline constexpr std::uint8_t kNullTest = null_test_of<T>(std::make_index_sequence<Row::kAsked - 1>{});

// How a row's null test reads a sample: an optional member by its place in the sample
// (measured on a sample made once), any other kind asked by name.
void place_null_test(Row& row, TelemetryField field) {
  static_assert(sizeof(TelemetrySample) <= Row::kMost && kTelemetrySampleFieldCount <= Row::kMost,
                "a field's place in the sample fits a row");
  static const TelemetrySample probe("", 0.0);
  const auto* base = reinterpret_cast<const char*>(&probe);
  switch (field) {
#define FLYVANE_TELEMETRY_FIELD(type, name)                                                       \
  case TelemetryField::name:                                                                     \
    row.null = kNullTest<TelemetrySample::type>;                                                 \
    row.at = row.null == Row::kAsked                                                             \
                 ? static_cast<std::uint16_t>(field)                                            \
                 : static_cast<std::uint16_t>(reinterpret_cast<const char*>(&probe.name) - base); \
    return;
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  }
}

}  // namespace

FreshnessSourcePlaces source_places(const FreshnessSourceTable& table, const XPlaneSubscriptionPlan& plan) {
  FreshnessSourcePlaces places;
  places.plan = &plan;
  places.rows.reserve(table.size());
  std::unordered_map<std::string_view, std::uint32_t> distinct;
  if (table.size() > Row::kMost) return {};
  for (const auto& [field, sources] : table) {
    if (field.size() > Row::kMost || sources.size() > Row::kMost) return {};
    Row& row = places.rows.emplace_back();
    row.field_text = field.data();
    row.field_size = static_cast<std::uint16_t>(field.size());
    row.sources = sources.data();
    row.first = static_cast<std::uint32_t>(places.positions.size());
    row.count = static_cast<std::uint16_t>(sources.size());
    if (const auto known = telemetry_sample_field(field)) place_null_test(row, *known);
    row.representative = representative_fields().count(field) != 0;
    for (const std::string& source : sources) {
      const auto planned = plan.position_of_dataref.find(source);
      const std::size_t position = planned == plan.position_of_dataref.end() ? plan.entries.size() : planned->second;
      places.positions.push_back(position);
      const auto [at, added] = distinct.try_emplace(source, static_cast<std::uint32_t>(distinct.size()));
      places.shared.push_back(at->second);
      if (!added) continue;
      const std::string_view key =
          position < plan.entries.size() ? std::string_view(plan.entries[position].dataref) : std::string_view(source);
      places.distinct.push_back({.key = key.data(),
                                 .key_size = static_cast<std::uint32_t>(key.size()),
                                 .position = static_cast<std::uint32_t>(position),
                                 .read = {}});
    }
  }
  const bool field_is_source = std::any_of(table.begin(), table.end(), [&distinct](const auto& row) {
    return distinct.count(row.first) != 0;
  });
  if (field_is_source) {
    places.shared.clear();
    places.distinct.clear();
    return places;
  }
  // Each row against the rows before it, once per plan: some eighty rows.
  const auto ids_of = [&places](const Row& row) {
    return std::span<const std::uint32_t>(places.shared.data() + row.first, row.count);
  };
  for (std::size_t r = 0; r < places.rows.size(); ++r) {
    Row& row = places.rows[r];
    row.same_sources_as = static_cast<std::uint16_t>(r);
    const std::span<const std::uint32_t> ids = ids_of(row);
    for (std::size_t before = 0; before < r; ++before) {
      Row& first = places.rows[before];
      if (first.same_sources_as != before || !std::ranges::equal(ids_of(first), ids)) continue;
      row.same_sources_as = first.same_sources_as;
      row.shares_sources = first.shares_sources = true;
      break;
    }
  }
  return places;
}

namespace {

void mark(Json& entry, const char* validity, const char* confidence, std::optional<const char*> limitation) {
  entry["validity_status"] = validity;
  entry["confidence"] = confidence;
  if (limitation) entry["limitation_reason"] = **limitation == '\0' ? Json() : Json(*limitation);
}

}  // namespace

const std::string& Impl::utc_text(const RunContext& run, double epoch) const {
  auto [it, added] = run.utc_texts->try_emplace(epoch);
  if (added) it->second = utc_iso(epoch);
  return it->second;
}

namespace {

constexpr RecordText kRrefMode{"rref"};
constexpr RecordText kNeverObserved{"never_observed"};

// Why an observation no longer stands for the current generations; empty while it does.
RecordText generation_mismatch(const XPlaneRrefFieldObservation& observation, std::int64_t source_generation,
                               std::int64_t identity_generation, std::int64_t profile_generation) {
  static constexpr RecordText kSourceMismatch{"source_generation_mismatch"};
  static constexpr RecordText kIdentityChanged{"identity_changed"};
  static constexpr RecordText kProfileMismatch{"profile_generation_mismatch"};
  if (observation.source_generation != source_generation) return kSourceMismatch;
  if (observation.profile_specific && observation.aircraft_identity_generation != identity_generation) {
    return kIdentityChanged;
  }
  if (observation.profile_specific && observation.profile_generation != profile_generation) {
    return kProfileMismatch;
  }
  return {};
}

}  // namespace

double rounded_freshness_age_among_recent(const RunContext& run, double age) {
  for (std::size_t i = 0; i < run.rounded_ages.size(); ++i) {
    if (run.rounded_ages[i].first == age) {
      run.rounded_ages_last = i;
      return run.rounded_ages[i].second;
    }
  }
  const double rounded = pyfloat::round_to(age, 3);
  run.rounded_ages[run.rounded_ages_next] = {age, rounded};
  run.rounded_ages_last = run.rounded_ages_next;
  run.rounded_ages_next = (run.rounded_ages_next + 1) % run.rounded_ages.size();
  return rounded;
}

RrefFreshnessRecord Impl::freshness_record(const RunContext& run, const XPlaneSubscriptionPlan& plan,
                                           const PlanEntry* planned, std::string_view dataref,
                                           const XPlaneRrefFieldObservation* observation, double observed_mono) const {
  RrefFreshnessRecord record;
  fill_freshness_record(record, run, plan, planned, dataref, observation, observed_mono);
  return record;
}

void Impl::fill_freshness_record(RrefFreshnessRecord& record, const RunContext& run, const XPlaneSubscriptionPlan& plan,
                                 const PlanEntry* planned, std::string_view dataref,
                                 const XPlaneRrefFieldObservation* observation, double observed_mono) const {
  const XPlaneRrefFieldPolicy& policy = planned != nullptr ? *planned->policy : rref_field_policy(dataref);
  record = RrefFreshnessRecord{};
  record.source = dataref;
  record.freshness_limit_sec = policy.max_age_sec;
  record.expected_subscription_hz = policy.expected_subscription_hz;
  record.source_mode = kRrefMode;
  record.current_source_generation = subscription_generation.load();
  record.current_aircraft_identity_generation = run.identity_generation.load();
  record.current_profile_generation = current_profile_generation(run);
  record.group = std::string_view(policy.group);
  record.criticality = std::string_view(policy.criticality);
  if (observation == nullptr) {
    record.status = RrefFreshnessRecord::kMissing;
    record.profile_specific = plan.profile_specific_datarefs.count(dataref) != 0;
    record.fresh = false;
    record.reason = kNeverObserved;
    return;
  }
  (void)observe_into_record(record, run, planned, dataref, *observation, observed_mono);
}

bool Impl::observe_into_record(RrefFreshnessRecord& record, const RunContext& run, const PlanEntry* planned,
                               std::string_view dataref, const XPlaneRrefFieldObservation& observation,
                               double observed_mono) const {
  const RecordText mismatch =
      generation_mismatch(observation, record.current_source_generation, record.current_aircraft_identity_generation,
                          record.current_profile_generation);
  record.fresh = false;
  record.status = RrefFreshnessRecord::kStale;
  record.reason = mismatch;
  set_observed_age(run, record, std::max(0.0, observed_mono - observation.observed_monotonic), mismatch.empty());
  record.last_observed_at = utc_text(run, observation.observed_at_epoch);
  record.last_observed_epoch = observation.observed_at_epoch;
  record.last_observed_packet_sequence = observation.packet_sequence;
  const bool forensic = planned != nullptr ? planned->forensic : catalog().forensic_rref_sources.count(dataref) != 0;
  if (forensic) {
    record.raw_value.emplace(observation.value);
  } else {
    record.raw_value.reset();
  }
  record.source_generation = observation.source_generation;
  record.subscription_generation = observation.source_generation;
  record.aircraft_identity_generation = observation.aircraft_identity_generation;
  record.profile_generation = observation.profile_generation;
  record.profile_specific = observation.profile_specific;
  return mismatch.empty();
}

Impl::CurrentGenerations Impl::current_generations(const RunContext& run) const {
  return {subscription_generation.load(), run.identity_generation.load(), current_profile_generation(run)};
}

// Blocks no map holds any more. A map lets go of its block on whichever thread drops it.
struct PlannedRecords::Spares {
  static constexpr std::size_t kMax = 4;
  std::mutex mutex;
  std::vector<std::unique_ptr<Block>> blocks;
};

PlannedRecords::PlannedRecords() : spares_(std::make_shared<Spares>()) {}

std::shared_ptr<const void> PlannedRecords::begin_(std::size_t entries, std::int64_t source, std::int64_t identity,
                                                   std::int64_t profile) {
  if (const std::array<std::int64_t, 3> now{source, identity, profile}; stamp_ == 0 || now != stamped_) {
    stamped_ = now;
    // A stamp taken again after its counter ran round could name a record's old generations:
    // the blocks are begun anew then.
    if (++stamp_ == 0) {
      stamp_ = 1;
      ++epoch_;
    }
  }
  // The block before last goes back to the spares once its map lets go of it too.
  before_ = std::move(current_);
  // A block of time texts since replaced is held by a reader, so its records are not pointed
  // anew: none is copied from it.
  if (before_ != nullptr &&
      (before_->epoch != epoch_ || before_->slots.size() != entries || before_->texts_turn != texts_turn_)) {
    before_.reset();
  }
  std::unique_ptr<Block> block;
  {
    const std::lock_guard lock(spares_->mutex);
    if (!spares_->blocks.empty()) {
      block = std::move(spares_->blocks.back());
      spares_->blocks.pop_back();
    }
  }
  if (block == nullptr) block = std::make_unique<Block>();
  if (block->epoch != epoch_ || block->slots.size() != entries) {
    block->slots.assign(entries, Slot{});
    block->epoch = epoch_;
    block->texts_turn = texts_turn_;
  }
  block->texts = texts_;
  current_ = std::shared_ptr<Block>(block.release(), [home = std::weak_ptr<Spares>(spares_)](Block* released) {
    std::unique_ptr<Block> owned(released);
    // A spare holds no plan or texts that may be gone from the run.
    owned->texts.reset();
    const std::shared_ptr<Spares> spares = home.lock();
    if (spares == nullptr) return;
    try {
      const std::lock_guard lock(spares->mutex);
      if (spares->blocks.size() < Spares::kMax) spares->blocks.push_back(std::move(owned));
    } catch (...) {
      // A block that cannot come back is freed.
    }
  });
  return current_;
}

void PlannedRecords::clear() noexcept {
  current_.reset();
  before_.reset();
  ++epoch_;
  texts_.reset();
  texts_plan_ = nullptr;
  texts_utc_ = nullptr;
}

void PlannedRecords::keep_new_texts_(std::shared_ptr<const void> plan, std::shared_ptr<const void> utc_texts) {
  // Records kept so far point into the plan held before; for the same plan only the time
  // texts are new, and a block written before them has its records pointed anew when begun.
  if (texts_ != nullptr && texts_plan_ != plan.get()) clear();
  if (texts_ != nullptr) ++texts_turn_;
  texts_plan_ = plan.get();
  texts_utc_ = utc_texts.get();
  texts_ = std::make_shared<const std::pair<std::shared_ptr<const void>, std::shared_ptr<const void>>>(std::move(plan),
                                                                                                     std::move(utc_texts));
}

namespace {

// A kept record that takes more than a new value in the same generations: out of line, so
// the common case saves no more registers than it uses.
[[gnu::noinline]] void rebuild_planned_record(const Impl& impl, const RunContext& run, const XPlaneSubscriptionPlan& plan,
                                              const PlanEntry& planned, const XPlaneRrefFieldObservation& observation,
                                              std::uint64_t write, double observed_mono,
                                              const Impl::CurrentGenerations& now, std::uint32_t stamp,
                                              PlannedRecords::Kept& kept, RrefFreshnessRecord& record) {
  const auto under_now = [&now](const XPlaneRrefFieldObservation& observed) {
    return observed.source_generation == now.source && observed.aircraft_identity_generation == now.identity &&
           observed.profile_generation == now.profile;
  };
  // Built for this dataref under these generations: the members that follow from the
  // dataref's policy and the generations stand.
  if (kept_record_of(kept, record, planned, now)) {
    kept.verdict_by_age = impl.observe_into_record(record, run, &planned, planned.dataref, observation, observed_mono);
  } else {
    // This block was last written two decodes ago: the one before it holds the record of an
    // observation that came in the last datagram (a copy is the cheapest way up to date).
    const std::size_t position = static_cast<std::size_t>(&planned - plan.entries.data());
    const PlannedRecords::Kept* before = run.planned_records.before_kept(position);
    if (before != nullptr && kept_record_of(*before, run.planned_records.before_record(position), planned, now) &&
        kept_observation_is(*before, run.planned_records.before_record(position), observation)) {
      kept = *before;
      record = run.planned_records.before_record(position);
      set_observed_age(run, record, std::max(0.0, observed_mono - observation.observed_monotonic),
                       kept.verdict_by_age);
    } else {
      impl.fill_freshness_record(record, run, plan, &planned, planned.dataref, &observation, observed_mono);
      kept.verdict_by_age = generation_mismatch(observation, record.current_source_generation,
                                                record.current_aircraft_identity_generation,
                                                record.current_profile_generation)
                                .empty();
    }
  }
  kept.value = observation.value;
  kept.observed_monotonic = observation.observed_monotonic;
  kept.write = write;
  kept.profile_specific = observation.profile_specific;
  // The generations the record holds may have moved on while it was filled: only a record
  // of the stamped ones takes the stamp.
  const bool stamped = record.current_source_generation == now.source &&
                       record.current_aircraft_identity_generation == now.identity &&
                       record.current_profile_generation == now.profile;
  kept.stamp = stamped ? stamp : 0;
  kept.observed_under_stamp = stamped && under_now(observation);
}

}  // namespace

void Impl::refresh_planned_record(const RunContext& run, const XPlaneSubscriptionPlan& plan, const PlanEntry& planned,
                                  const XPlaneRrefFieldObservation& observation, std::uint64_t write,
                                  double observed_mono, const CurrentGenerations& now, std::uint32_t stamp,
                                  PlannedRecords::Kept& kept, RrefFreshnessRecord& record) const {
  rebuild_planned_record(*this, run, plan, planned, observation, write, observed_mono, now, stamp, kept, record);
}

namespace {

// The candidates of one field gathered as its sources are read, in one pass: the fresh ones
// and all, each with the first of the oldest and the first places (as many as an entry
// keeps), so combining needs no list of them and no second look at the sources.
class FieldCandidates {
 public:
  // Whether the field's value was materialized: only then are the fresh ones chosen from.
  explicit FieldCandidates(bool value_materialized) : value_materialized_(value_materialized) {}

  // `fresh` whether the entry's fresh() is true and `age` its age (0 without one); `key` the
  // text it was found under (the plan's own for a planned source, which a record's source
  // mostly is, so the source is known by its view).
  void add(std::size_t place, std::string_view key, const FieldFreshnessEntry* entry, bool fresh, double age) {
    all_.add(place, key, entry, age);
    if (value_materialized_ && fresh) fresh_.add(place, key, entry, age);
  }

  // The entry of the field, set under `field` in `map` from the fresh candidates when the
  // value was materialized and one is fresh, else from all; false when there is none.
  // `sources` is the field's row of the source table, which must outlive the map.
  bool combine(std::span<const std::string> sources, FieldFreshnessMap& map, std::string_view field) const {
    if (all_.selected == nullptr) return false;
    const Set& set = fresh_.selected != nullptr ? fresh_ : all_;
    if (!set.wide) {
      map.set_combined(field, *set.selected, set.selected_key, sources, set.chosen);
      return true;
    }
    FieldFreshnessEntry& combined = map.set_copy(field, *set.selected);
    combined.set_source(set.selected_key);
    // Listed by name: the first candidates, as many as an entry keeps.
    std::array<std::string_view, FieldFreshnessEntry::kMaxSources> names{};
    for (std::size_t i = 0; i < set.count; ++i) names[i] = sources[set.places[i]];
    combined.set_sources(std::span<const std::string_view>(names.data(), set.count));
    return true;
  }

 private:
  struct Set {
    const FieldFreshnessEntry* selected = nullptr;
    std::string_view selected_key;  // the same text as the row's source at its place
    double selected_age = 0.0;
    // The candidates' places in the row: the entry keeps its list as these, nothing allocated.
    std::uint32_t chosen = 0;
    std::size_t count = 0;
    bool wide = false;  // a place past the mask's width
    std::array<std::size_t, FieldFreshnessEntry::kMaxSources> places;  // the first `count` set

    void add(std::size_t place, std::string_view key, const FieldFreshnessEntry* entry, double age) {
      if (selected == nullptr || age > selected_age) {
        selected = entry;
        selected_key = key;
        selected_age = age;
      }
      if (count == places.size()) return;
      places[count++] = place;
      if (place < 32) {
        chosen |= std::uint32_t{1} << place;
      } else {
        wide = true;
      }
    }
  };
  bool value_materialized_;
  Set all_;
  Set fresh_;  // gathered only while the value was materialized
};

template <class T>
inline constexpr bool kListOfValues = false;
template <class T>
inline constexpr bool kListOfValues<std::vector<T>> = true;
// A member whose set value is never written as null: a number, flag, text or list.
template <class T>
concept NeverNullWhenSet = std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || kListOfValues<T>;

// Whether a sample member is written as null, without its JSON made where that is known.
template <class T>
bool written_as_null(const T& value) {
  return to_json_value(value).is_null();
}
template <NeverNullWhenSet T>
bool written_as_null(const std::optional<T>& value) {
  return !value.has_value();
}

}  // namespace

bool sample_field_null(const TelemetrySample& sample, TelemetryField field) {
  switch (field) {
#define FLYVANE_TELEMETRY_FIELD(type, name) \
  case TelemetryField::name:                \
    return written_as_null(sample.name);
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  }
  return true;  // not reached: the switch covers every field
}

namespace {

using SourceRead = FreshnessSourcePlaces::Read;
using DistinctSource = FreshnessSourcePlaces::Source;
static_assert(sizeof(DistinctSource) == 32, "two distinct sources a cache line");

// Reads sources as the rows see them: whether each counts as a candidate, its freshness, age
// and place. The plan's places of the entries and values, the map's entries and the payload's
// members are held here, read once for many sources (valid while the map does not change).
class SourceReader {
 public:
  // `places_hold_keys`: every value place the cache put holds its key in `payload`
  // (value_places_hold_keys), so a value there is known without comparing its key.
  SourceReader(const RunContext& run, const FieldFreshnessMap& result, const Json& payload, bool places_hold_keys)
      : places_hold_keys_(places_hold_keys),
        result_(result),
        payload_(payload),
        entry_places_(run.rref_entry_places),
        value_places_(run.rref_value_places),
        items_(result.items()),
        members_(payload.is_object() ? std::span<const Json::object_t::value_type>(
                                           payload.get_ref<const Json::object_t&>().data(),
                                           payload.get_ref<const Json::object_t&>().size())
                                     : std::span<const Json::object_t::value_type>()) {}

  // The source `key` at plan position `position` (past the plan for one not planned): its entry
  // at `last_place` (where it stood in the last map read) when the key there is the same view,
  // else at the place the cache put it, else by key; its value where the cache put it. The
  // plan's own text is known by its view. With `same_keys` (the last map read held the same
  // keys in the same places) a source that had no entry there has none here, and one that had
  // has it at the same place.
  [[gnu::always_inline]] SourceRead read(std::size_t position, std::string_view key, std::uint32_t last_place,
                                         bool same_keys) const {
    SourceRead read;
    if (same_keys && last_place == SourceRead::kNoEntry) return read;
    std::size_t place = last_place;
    const FieldFreshnessEntry* entry = nullptr;
    const auto same_view = [this, &key](std::size_t at) {
      return at < items_.size() && items_[at].first.data() == key.data() && items_[at].first.size() == key.size();
    };
    if (same_keys && place < items_.size()) {
      // The same key views in the same places: the entry stands where it stood.
      assert(same_view(place) && "a map of the same key layout holds another key there");
      entry = &items_[place].second;
    } else if (same_view(place)) {
      entry = &items_[place].second;
    } else if (place = position < entry_places_.size() ? entry_places_[position] : items_.size(); same_view(place)) {
      entry = &items_[place].second;
    } else if (entry = place < items_.size() ? result_.find_at(place, key) : result_.find(key); entry != nullptr) {
      place = result_.place_of_entry(*entry);
    }
    if (entry == nullptr) return read;
    read.place = static_cast<std::uint32_t>(place);
    if (!entry->is_object()) return read;
    // A stale entry counts without its value: the payload is looked into for fresh ones only.
    const std::optional<bool> fresh = entry->fresh();
    if (fresh != false) {
      const std::size_t at = position < value_places_.size() ? value_places_[position] : members_.size();
      // The key's bytes lie in a block of their own: comparing them is a miss per source.
      const auto holds_key = [&] {
        return members_[at].first.size() == key.size() && same_bytes(members_[at].first.data(), key.data(), key.size());
      };
      assert((!places_hold_keys_ || at >= members_.size() || holds_key()) && "a value place the put checked moved");
      const bool placed = at < members_.size() && (places_hold_keys_ || holds_key());
      if (!placed && find_entry(payload_, key) == nullptr) return read;
    }
    read.bits = fresh == true ? SourceRead::kCounts | SourceRead::kCountsFresh : SourceRead::kCounts;
    read.age = entry->age_sec().value_or(0.0);
    return read;
  }

 private:
  bool places_hold_keys_;
  const FieldFreshnessMap& result_;
  const Json& payload_;
  std::span<const std::uint32_t> entry_places_;
  std::span<const std::uint32_t> value_places_;
  std::span<const FieldFreshnessMap::Item> items_;
  std::span<const Json::object_t::value_type> members_;
};

// Of the sources whose bits are set in `bits` (not 0; bit k for the row's source k, read at
// sources[ids[k]]): the first of the oldest, and the first ones an entry lists.
struct ChosenSources {
  std::uint32_t selected = 0;
  std::uint32_t listed = 0;
};
ChosenSources choose_sources(std::uint32_t bits, const std::uint32_t* ids, const DistinctSource* sources) {
  ChosenSources chosen;
  std::uint32_t rest = bits;
  chosen.selected = static_cast<std::uint32_t>(std::countr_zero(rest));
  double oldest = sources[ids[chosen.selected]].read.age;
  for (rest &= rest - 1; rest != 0; rest &= rest - 1) {
    const auto k = static_cast<std::uint32_t>(std::countr_zero(rest));
    const double age = sources[ids[k]].read.age;
    if (age > oldest) {
      chosen.selected = k;
      oldest = age;
    }
  }
  // Mostly a row has fewer sources than an entry lists: then every candidate is listed.
  std::uint32_t past = (bits >> FieldFreshnessEntry::kMaxSources) == 0 ? 0 : bits;
  for (std::size_t i = 0; i < FieldFreshnessEntry::kMaxSources && past != 0; ++i) past &= past - 1;
  chosen.listed = bits ^ past;
  return chosen;
}

// A shared list's candidates and last choice in one datagram (`turn`), kept by the row that read them.
struct ListChoice {
  std::uint64_t turn = 0;
  std::uint32_t all = 0;
  std::uint32_t fresh = 0;
  std::uint32_t among = 0;
  ChosenSources chosen;
};

}  // namespace

void Impl::normalize_field_freshness(const RunContext& run, const XPlaneSubscriptionPlan& plan,
                                     const FreshnessSourceTable& sources_by_field, const TelemetrySample& sample,
                                     const Json& payload, FieldFreshnessMap& result, double observed_epoch) const {
  if (const std::vector<std::string_view> not_entries = result.non_object_keys(); !not_entries.empty()) {
    result.erase(not_entries);
  }
  const auto sample_value = [&sample](std::string_view field) -> Json {
    const auto known = telemetry_sample_field(field);
    return known ? sample.field_json(*known) : Json();
  };
  TextSet data_fields;
  if (const Json* observed = find_entry(payload, DATA_OBSERVED_FIELDS_KEY); observed != nullptr && observed->is_array()) {
    for (const Json& field : *observed) {
      if (field.is_string() && !text::strip(field.get_ref<const std::string&>()).empty()) {
        data_fields.insert(field.get<std::string>());
      }
    }
  }
  const std::int64_t source_generation = subscription_generation.load();
  const std::int64_t identity = run.identity_generation.load();
  const std::int64_t profile = current_profile_generation(run);
  for (const std::string& field : data_fields) {
    if (sample_value(field).is_null()) continue;
    Json entry = Json::object();
    entry["status"] = "observed";
    entry["source"] = field == "vs_fpm" ? XPLANE_DATA_VS_SOURCE : std::string_view("xplane_data");
    write_data_entry_stamps(entry, utc_text(run, observed_epoch), observed_epoch, source_generation, identity, profile);
    entry["source_mode"] = "data";
    entry["group"] = rref_field_policy(field).group;
    entry["fresh"] = true;
    entry["reason"] = "observed";
    if (field == "vs_fpm") mark(entry, "available_limited", "medium", "legacy_data_fallback");
    if (result.find(field) != nullptr) {
      result.set(field, FieldFreshnessEntry::owned(std::move(entry)));
    } else {
      result.append_new(result.own_key(field), FieldFreshnessEntry::owned(std::move(entry)));
    }
  }
  // Rows and sources resolved once per plan; a table they were not resolved for is read by name.
  const FreshnessSourcePlaces& places = run.source_table_places;
  const bool placed = places.plan == &plan && places.rows.size() == sources_by_field.size();
  const std::size_t rows = sources_by_field.size();
  // Each distinct source read once, before any row adds its entry: what a row reads of it does
  // not change while the rows add theirs (no row's field is a source's text).
  const DistinctSource* reads = nullptr;
  const bool places_hold_keys = value_places_hold_keys(run, plan, payload);
  if (placed && !places.shared.empty()) {
    const SourceReader reader(run, result, payload, places_hold_keys);
    const std::pair<std::uint64_t, std::size_t> layout = result.key_layout();
    const bool same_keys = layout.first != 0 && layout == places.read_layout;
    places.read_layout = {};  // until every source is read again
    for (DistinctSource& source : places.distinct) {
      source.read = reader.read(source.position, source.key_text(), source.read.place, same_keys);
    }
    places.read_layout = layout;
    reads = places.distinct.data();
  }
  // What the first row of a list read and chose this datagram, for the later rows of the list:
  // the same distinct reads give the same candidates, and the same ones the same choice.
  thread_local std::vector<ListChoice> list_choices;
  thread_local std::uint64_t list_turn = 0;
  ++list_turn;
  if (reads != nullptr && list_choices.size() < rows) list_choices.resize(rows);
  // Held in locals: the lookups below are calls, after which the members would be read again.
  const std::size_t planned_count = plan.entries.size();
  const PlanEntry* const planned_entries = plan.entries.data();
  const Row* const placed_rows = placed ? places.rows.data() : nullptr;
  for (std::size_t row = 0; row < rows; ++row) {
    // A placed row reads its own record alone, not the table's row and vectors.
    const Row* const at = placed_rows != nullptr ? &placed_rows[row] : nullptr;
    const std::string_view field = at != nullptr ? at->field() : std::string_view(sources_by_field[row].first);
    const std::span<const std::string> sources = at != nullptr ? at->row() : std::span(sources_by_field[row].second);
    if (!data_fields.empty() && data_fields.count(field) != 0) continue;
    const auto field_null = [&] { return at != nullptr ? at->field_null(sample) : sample_value(field).is_null(); };
    if (field == "vs_fpm" && field_null()) {
      const FieldFreshnessEntry* existing = result.find(field);
      if (existing != nullptr && existing->is_object() && existing->validity_status_text() == "invalid") continue;
    }
    const std::size_t count = sources.size();
    // Most rows have one source: when it counts it is the candidate chosen and listed, whether
    // the value was materialized or not (the fresh ones are then it or none), so neither the
    // sample nor the candidates' bits are read.
    if (reads != nullptr && count == 1) {
      const DistinctSource& only = reads[places.shared[at->first]];
      if ((only.read.bits & SourceRead::kCounts) != 0) {
        const std::string_view key =
            only.position < planned_count ? only.key_text() : std::string_view(sources.front());
        result.set_combined_at(field, only.read.place, key, sources, 1);
        continue;
      }
      if (!at->representative) continue;
    }
    const bool value_null = field_null();
    const std::size_t* const positions = at != nullptr ? places.positions.data() + at->first : nullptr;
    // A planned source looked up by the plan's own text, the view its entry is keyed by.
    const std::string* const row_sources = sources.data();
    const auto key_of = [&](std::size_t k, std::size_t position) {
      return position < planned_count ? std::string_view(planned_entries[position].dataref)
                                      : std::string_view(row_sources[k]);
    };
    bool combined = false;
    if (reads != nullptr && count <= 32) {
      // The row's candidates as bits, chosen among without a list of them.
      const std::uint32_t* const ids = places.shared.data() + at->first;
      // A row whose list another shares keeps, or takes, the list's candidates and choice.
      ListChoice* const kept = at->shares_sources ? &list_choices[at->same_sources_as] : nullptr;
      const bool known = kept != nullptr && kept->turn == list_turn;
      std::uint32_t all = 0;
      std::uint32_t fresh = 0;
      if (known) {
        all = kept->all;
        fresh = kept->fresh;
      } else {
        for (std::size_t k = 0; k < count; ++k) {
          const std::uint32_t bits = reads[ids[k]].read.bits;
          all |= (bits & SourceRead::kCounts) << k;
          fresh |= (bits >> 1) << k;
        }
      }
      // The fresh ones are chosen from only while the value was materialized.
      const std::uint32_t among = !value_null && fresh != 0 ? fresh : all;
      if (among != 0) {
        ChosenSources chosen;
        if (known && kept->among == among) {
          chosen = kept->chosen;
        } else {
          chosen = choose_sources(among, ids, reads);
          if (kept != nullptr) *kept = {list_turn, all, fresh, among, chosen};
        }
        // A planned source's text is the plan's, as its distinct read has it.
        const std::uint32_t id = ids[chosen.selected];
        const std::string_view key =
            reads[id].position < planned_count ? reads[id].key_text() : std::string_view(row_sources[chosen.selected]);
        result.set_combined_at(field, reads[id].read.place, key, sources, chosen.listed);
        combined = true;
      }
    } else {
      FieldCandidates candidates(!value_null);
      const std::uint32_t* const shared = reads != nullptr ? places.shared.data() + at->first : nullptr;
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t position = positions != nullptr ? positions[k] : planned_count;
        const std::string_view key = key_of(k, position);
        // Without shared reads a row's entry may be a later row's source: read as the map is now.
        const SourceRead read = shared != nullptr ? reads[shared[k]].read
                                                  : SourceReader(run, result, payload, places_hold_keys)
                                                        .read(position, key, SourceRead::kNoEntry, false);
        if (read.bits != 0) candidates.add(k, key, &result.entry_at(read.place), read.fresh(), read.age);
      }
      combined = candidates.combine(sources, result, field);
    }
    if (combined) continue;
    if (at != nullptr ? !at->representative : representative_fields().count(field) == 0) continue;
    for (const std::string& source : sources) {
      const PlanEntry* planned = plan.find(std::string_view(source));
      if (planned == nullptr) continue;
      result.set(field, FieldFreshnessEntry(freshness_record(run, plan, planned, source, nullptr, 0.0)));
      break;
    }
  }
  using Limitation = FreshnessValidity::Limitation;
  // Looked for where they stood in the last map: the maps of one plan hold them in one place.
  const auto revised = [&result](std::uint32_t& place, std::string_view key) {
    FieldFreshnessEntry* entry = result.find_to_change(place, key);
    place = entry != nullptr ? static_cast<std::uint32_t>(result.place_of_entry(*entry)) : SourceRead::kNoEntry;
    return entry;
  };
  if (FieldFreshnessEntry* vs = revised(places.vs_place, "vs_fpm"); vs != nullptr && vs->is_object()) {
    if (vs->source_text() == "sim/flightmodel/position/vh_ind_fpm" && vs->fresh() == true) {
      vs->mark({"available", "high", Limitation::null, {}});
    }
  }
  if (FieldFreshnessEntry* g = revised(places.vertical_g_place, "vertical_g"); g != nullptr && g->is_object()) {
    if (g->source_text() == XPLANE_RREF_NORMAL_G_SOURCE && g->fresh() == true) {
      g->mark({"available", "high", Limitation::null, {}});
    } else if (g->fresh() != true && g->validity_status_text() != "invalid") {
      g->mark({"unavailable", "none", Limitation::absent, {}});
    }
  }
}

void write_data_entry_stamps(Json& entry, std::string_view observed_at, double observed_epoch,
                             std::int64_t source_generation, std::int64_t identity_generation,
                             std::int64_t profile_generation) {
  entry["last_observed_at"] = observed_at;
  entry["last_observed_epoch"] = observed_epoch;
  entry["age_sec"] = 0.0;
  entry["freshness_limit_sec"] = LIFECYCLE_FIELD_FRESH_SEC;
  entry["source_generation"] = source_generation;
  entry["current_source_generation"] = source_generation;
  entry["aircraft_identity_generation"] = identity_generation;
  entry["current_aircraft_identity_generation"] = identity_generation;
  entry["profile_generation"] = profile_generation;
  entry["current_profile_generation"] = profile_generation;
}

namespace {

// The representative projection of one entry: these members in this order, null for an
// absent one.
constexpr std::array<FreshnessMemberKey, 16> kRepresentativeKeys{
    freshness_member_key("status"),
    freshness_member_key("source"),
    freshness_member_key("source_mode"),
    freshness_member_key("validity_status"),
    freshness_member_key("confidence"),
    freshness_member_key("fresh"),
    freshness_member_key("last_observed_at"),
    freshness_member_key("age_sec"),
    freshness_member_key("freshness_limit_sec"),
    freshness_member_key("source_generation"),
    freshness_member_key("current_source_generation"),
    freshness_member_key("aircraft_identity_generation"),
    freshness_member_key("current_aircraft_identity_generation"),
    freshness_member_key("profile_generation"),
    freshness_member_key("current_profile_generation"),
    freshness_member_key("reason")};

Json representative_projection(const FieldFreshnessEntry& entry) {
  Json projection = Json::object();
  auto& members = projection.get_ref<Json::object_t&>();
  members.reserve(kRepresentativeKeys.size());
  if (!entry.is_record()) {
    for (const FreshnessMemberKey& key : kRepresentativeKeys) {
      const Json* value = freshness_member(*entry.json(), key);
      members.append_new(key.name, value == nullptr ? Json() : Json(*value));
    }
    return projection;
  }
  const RrefFreshnessRecord& r = entry.record();
  const auto& validity = entry.validity();
  members.append_new("status", to_json_value(r.status.view()));
  members.append_new("source", to_json_value(r.source));
  members.append_new("source_mode", to_json_value(r.source_mode.view()));
  members.append_new("validity_status", validity ? Json(validity->status) : Json());
  members.append_new("confidence", validity ? Json(validity->confidence) : Json());
  members.append_new("fresh", to_json_value(r.fresh));
  members.append_new("last_observed_at", to_json_value(std::optional<std::string_view>(r.last_observed_at)));
  members.append_new("age_sec", to_json_value(std::optional<double>(r.age_sec)));
  members.append_new("freshness_limit_sec", to_json_value(r.freshness_limit_sec));
  members.append_new("source_generation", to_json_value(std::optional<std::int64_t>(r.source_generation)));
  members.append_new("current_source_generation", to_json_value(r.current_source_generation));
  members.append_new("aircraft_identity_generation", to_json_value(std::optional<std::int64_t>(r.aircraft_identity_generation)));
  members.append_new("current_aircraft_identity_generation", to_json_value(r.current_aircraft_identity_generation));
  members.append_new("profile_generation", to_json_value(std::optional<std::int64_t>(r.profile_generation)));
  members.append_new("current_profile_generation", to_json_value(r.current_profile_generation));
  members.append_new("reason", to_json_value(r.reason.view()));
  return projection;
}

}  // namespace

Json field_freshness_summary(const FieldFreshnessMap& freshness) {
  Json groups = Json::object();
  Json representatives = Json::object();
  {
    // Counts by group and status in first-seen order, written once at the end. A text
    // member is read in place (the map and the texts its records point to outlive this
    // call); anything else by its Python text, kept in `written_texts`.
    std::deque<std::string> written_texts;
    std::vector<std::pair<std::string_view, std::vector<std::pair<std::string_view, std::int64_t>>>> counts;
    const auto text_of = [&written_texts](const Json* value, std::string_view key) -> std::string_view {
      if (value == nullptr || value->is_null() || (value->is_string() && value->empty())) return key;
      if (value->is_string()) return value->get_ref<const std::string&>();
      return written_texts.emplace_back(pyfloat::py_str(*value));
    };
    // Most texts compared here are the same view (a record's source is its key, its group
    // and status the plan's): equal without reading their bytes.
    const auto same = [](std::string_view a, std::string_view b) {
      return a.size() == b.size() && (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
    };
    std::size_t last_row = 0;
    const auto record_text = [](std::string_view value, std::string_view key) { return value.empty() ? key : value; };
    for (const auto& [key, entry] : freshness) {
      if (!entry.is_object()) continue;
      std::string_view group_text;
      std::string_view status_text;
      if (entry.is_record()) {
        if (!same(record_text(entry.record().source, key), key)) continue;
        group_text = record_text(entry.record().group, "OTHER_SYSTEM");
        status_text = record_text(entry.record().status, "missing");
      } else {
        const Json& json = *entry.json();
        if (!same(text_of(freshness_member(json, kSourceMember), key), key)) continue;
        group_text = text_of(freshness_member(json, kGroupMember), "OTHER_SYSTEM");
        status_text = text_of(freshness_member(json, kStatusMember), "missing");
      }
      // Neighbouring entries mostly share their group: the last row is tried first.
      if (last_row >= counts.size() || !same(counts[last_row].first, group_text)) {
        last_row = static_cast<std::size_t>(
            std::find_if(counts.begin(), counts.end(), [&](const auto& r) { return same(r.first, group_text); }) -
            counts.begin());
        if (last_row == counts.size()) counts.emplace_back(group_text, std::vector<std::pair<std::string_view, std::int64_t>>{});
      }
      auto row = counts.begin() + static_cast<std::ptrdiff_t>(last_row);
      auto cell = std::find_if(row->second.begin(), row->second.end(), [&](const auto& c) { return same(c.first, status_text); });
      if (cell == row->second.end()) {
        row->second.emplace_back(status_text, 1);
      } else {
        ++cell->second;
      }
    }
    for (auto& [group, statuses] : counts) {
      Json& by_status = groups[std::string(group)];
      by_status = Json::object();
      for (auto& [status, count] : statuses) by_status[std::string(status)] = count;
    }
    for (const std::string& field : catalog().freshness_representative_fields) {
      const FieldFreshnessEntry* entry = freshness.find(field);
      if (entry == nullptr || !entry->is_object()) continue;
      representatives[field] = representative_projection(*entry);
    }
  }
  Json summary = Json::object();
  summary["schema"] = FIELD_FRESHNESS_SUMMARY_SCHEMA;
  summary["groups"] = std::move(groups);
  summary["representative_fields"] = std::move(representatives);
  return summary;
}

}  // namespace flyvane_v2::core::xplane_listener
