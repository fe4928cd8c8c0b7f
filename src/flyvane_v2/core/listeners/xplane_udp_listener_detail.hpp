// Inside the X-Plane listener: the run context, the listener's state and the steps of
// payload assembly, freshness, decode and the receive loop, shared by the files that
// implement them (and by tests that drive a step alone).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/layout_stamps.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"
#include "flyvane_v2/core/listeners/landing_sensor_ring.hpp"
#include "flyvane_v2/core/listeners/listener_log_queue.hpp"
#include "flyvane_v2/core/detection/xplane_aircraft_identity.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/listeners/xplane_rref_load_diagnostics.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_catalog.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "flyvane_v2/platform/udp_socket.hpp"

namespace flyvane_v2::adapters {
class XPlaneTelemetryAdapter;
struct XPlaneNormalization;
}

namespace flyvane_v2::core::xplane_listener {

using PacketValues = std::vector<std::pair<std::int64_t, double>>;

// The RREF payload's member that tells an observing sensor audit whether the datagram held
// audit-only datarefs alone; the automatic capture takes it out before the payload goes on.
inline constexpr std::string_view AUTOMATIC_AUDIT_ONLY_KEY = "_automatic_audit_only_datagram";

// Field name -> the datarefs its value may come from, in order; one table per plan.
using FreshnessSourceTable = std::vector<std::pair<std::string, std::vector<std::string>>>;
[[nodiscard]] FreshnessSourceTable normalized_sources(const XPlaneSubscriptionPlan& plan, bool levelup);
// Whether the sample writes the field as null.
[[nodiscard]] bool sample_field_null(const TelemetrySample& sample, TelemetryField field);
// A source table's rows resolved against its plan once: each row's sample field and the
// plan position of each of its sources (past the plan's entries where one is not planned).
struct FreshnessSourcePlaces {
  // What a datagram reads of one row, together on one or two cache lines rather than in a
  // vector of its own each: its field and sources (the table's texts), where its sources'
  // places start in `positions` and `shared`, and how its field's null test reads a sample.
  struct Row {
    // The optional kinds a null test reads at their place in the sample: each set exactly
    // when not written as null. `null` is 1 + the kind's place here, else one of these:
    using Optionals = std::tuple<TelemetrySample::Real, TelemetrySample::Flag, TelemetrySample::Integer,
                                 TelemetrySample::Text, TelemetrySample::Reals, TelemetrySample::Flags,
                                 TelemetrySample::Texts>;
    static constexpr std::uint8_t kNoField = 0;
    static constexpr std::uint8_t kAsked = std::tuple_size_v<Optionals> + 1;  // sample_field_null
    // Some two hundred rows read every datagram, two to a cache line: the field's text and
    // the counts in 16 bits (a table whose row does not fit is not placed).
    static constexpr std::size_t kMost = UINT16_MAX;
    const char* field_text = nullptr;
    const std::string* sources = nullptr;
    std::uint32_t first = 0;
    std::uint16_t count = 0;
    std::uint16_t field_size = 0;
    // The field's byte offset in the sample for an optional kind; its TelemetryField when asked.
    std::uint16_t at = 0;
    // With `shared`: whether another row lists the same distinct sources in the same order,
    // and the first row that does (this one's index when it is the first). The engine
    // aggregates list every engine's sources, so the rows of one list choose alike.
    std::uint16_t same_sources_as = 0;
    std::uint8_t null = kNoField;
    bool representative = false;  // a summary's representative field
    bool shares_sources = false;
    [[nodiscard]] std::string_view field() const noexcept { return {field_text, field_size}; }
    [[nodiscard]] std::span<const std::string> row() const noexcept { return {sources, count}; }
    // sample_field_null of the row's field (true for a row of no field): an optional member
    // read at its place, so the few kinds share one short body instead of a case a field.
    [[nodiscard, gnu::always_inline]] bool field_null(const TelemetrySample& sample) const {
      if (null == kNoField) return true;
      if (null == kAsked) return sample_field_null(sample, static_cast<TelemetryField>(at));
      return unset(reinterpret_cast<const char*>(&sample) + at, std::make_index_sequence<kAsked - 1>{});
    }

   private:
    template <std::size_t... I>
    [[nodiscard, gnu::always_inline]] bool unset(const char* held, std::index_sequence<I...> /*unused*/) const {
      bool result = true;
      static_cast<void>(
          ((null == I + 1 &&
            ((result = !std::launder(reinterpret_cast<const std::tuple_element_t<I, Optionals>*>(held))->has_value()),
             true)) ||
           ...));
      return result;
    }
  };
  std::vector<Row> rows;
  static_assert(sizeof(Row) == 32, "two rows a cache line");
  std::vector<std::size_t> positions;  // row r's source k at rows[r].first + k
  // Per row and source, its place among the table's distinct sources: rows share sources
  // (each engine aggregate lists every engine's), and a datagram reads each one once.
  // Empty when a row's field is also a source's text (its entry could change between rows).
  std::vector<std::uint32_t> shared;
  // What a datagram's rows read of one source: whether it counts as a candidate (an entry
  // that is a mapping, stale or with its value in the payload), whether it is fresh, its age
  // and place in the map.
  struct Read {
    static constexpr std::uint32_t kCounts = 1;
    static constexpr std::uint32_t kCountsFresh = 2;  // counts, and fresh() is true
    static constexpr std::uint32_t kNoEntry = UINT32_MAX;  // the place of a source the map has no entry for
    // Not a byte: a byte store may alias anything, and the reading loop's locals would be read again.
    std::uint32_t bits = 0;
    // By its place: the map may grow as rows add their entries, and move them.
    std::uint32_t place = kNoEntry;
    double age = 0.0;
    [[nodiscard]] bool fresh() const noexcept { return (bits & kCountsFresh) != 0; }
  };
  // With `shared`: each distinct source, two to a cache line: its plan position and the
  // text it is looked up by (the plan's own for a planned source), and what the datagram
  // read of it. The rows read these back; the next datagram looks first where the entry
  // stood in this one, as the maps of one plan mostly hold their entries in one order.
  struct Source {
    const char* key = nullptr;
    std::uint32_t key_size = 0;
    std::uint32_t position = 0;  // the plan's size for one not planned
    Read read;
    [[nodiscard]] std::string_view key_text() const noexcept { return {key, key_size}; }
  };
  // The map's key layout when they were read (FieldFreshnessMap::key_layout): a map of the
  // same nonzero layout holds the same keys in the same places, so a source with no entry
  // then has none now, and is not looked up again.
  mutable std::pair<std::uint64_t, std::size_t> read_layout{};
  // Written by every normalisation of the run's decode (one thread), hence mutable.
  mutable std::vector<Source> distinct;
  // Where the entries a normalisation revises after the rows stood in the last map (a guess:
  // the key there is compared before the entry is taken).
  mutable std::uint32_t vs_place = Read::kNoEntry;
  mutable std::uint32_t vertical_g_place = Read::kNoEntry;
  const XPlaneSubscriptionPlan* plan = nullptr;  // what the positions are of
};
[[nodiscard]] FreshnessSourcePlaces source_places(const FreshnessSourceTable& table, const XPlaneSubscriptionPlan& plan);

// The freshness records of the planned datarefs, one block per decode. The map a decode
// publishes points at its block's records instead of copying them, so a block is never
// written while a map holds it: each decode brings a block no map holds any more up to
// date, from the block before it where that one has the record already.
class PlannedRecords {
 public:
  // What a block's record was last written for: every planned dataref's is read each
  // datagram, beside the members of its record that move with the age.
  struct Kept {
    // The observation's members the record does not hold: its value (to the bit, once the
    // record is brought up to date), its time on the monotonic clock and its write.
    double value = 0.0;
    double observed_monotonic = 0.0;
    // The observation's write (RrefSlotObservations::writes): while its slot holds the
    // same, the observation is the one the record was written for, unread.
    std::uint64_t write = 0;
    // The generations the record was built under, as stamp() named them (0: none built).
    // A block of this epoch holds records of this plan only: the stamp says its dataref too.
    std::uint32_t stamp = 0;
    bool profile_specific = false;      // the observation's
    bool observed_under_stamp = false;  // the observation came under those generations too
    bool verdict_by_age = false;        // the generations matched: the age alone decides
  };
  static_assert(sizeof(Kept) == 32, "half a cache line");
  // The note and its record's leading members on one line: an aging record is written there
  // alone, one with a new value on the next line too.
  struct alignas(64) Slot {
    Kept kept;
    RrefFreshnessRecord record;  // with the generations current when it was built
  };
  struct Block {
    std::uint64_t epoch = 0;
    std::uint64_t texts_turn = 0;  // the time texts its records point into (texts_turn_ then)
    std::vector<Slot> slots;
    std::shared_ptr<const void> texts;  // what its records' texts point into, when known
  };

  PlannedRecords();
  // The plan and the time texts the records built from now on point into (until clear):
  // each block begun then holds them too, so a reader may keep a record by holding its block.
  // New time texts for the same plan keep the records: begin() has those of a block written
  // before them pointed into the new ones.
  template <class Plan, class Texts>
  void keep_texts(const std::shared_ptr<Plan>& plan, const std::shared_ptr<Texts>& utc_texts) {
    if (texts_ != nullptr && texts_plan_ == plan.get() && texts_utc_ == utc_texts.get()) return;
    keep_new_texts_(plan, utc_texts);
  }
  // Calls `visit` with each record of the block begun last (for the texts they point at).
  template <class Visit>
  void each_current_record(const Visit& visit) const {
    if (current_ == nullptr) return;
    for (const Slot& slot : current_->slots) visit(slot.record);
  }
  // Whether the blocks begun now hold their records' texts (keep_texts since the last clear).
  [[nodiscard]] bool keeps_texts() const noexcept { return texts_ != nullptr; }
  // The block for a decode with `entries` planned datarefs under the current generations
  // (source, identity, profile), to be held by its map; the block before it stays readable
  // until the next call.
  // `retext(record)` points a record kept from before the time texts were replaced into the
  // current ones (no reader holds such a block: it came back from the spares).
  template <class Retext>
  [[nodiscard]] std::shared_ptr<const void> begin(std::size_t entries, std::int64_t source, std::int64_t identity,
                                                  std::int64_t profile, const Retext& retext) {
    std::shared_ptr<const void> block = begin_(entries, source, identity, profile);
    if (current_->texts_turn != texts_turn_) {
      for (Slot& slot : current_->slots) retext(slot.record);
      current_->texts_turn = texts_turn_;
    }
    return block;
  }
  // The stamp of the generations the last begin was given: the same generations keep
  // theirs, any change takes a new one.
  [[nodiscard]] std::uint32_t stamp() const noexcept { return stamp_; }
  // The block begun last's records and what they were written for, by plan position.
  [[nodiscard]] Slot* current_slots() noexcept { return current_->slots.data(); }
  // What the block begun last takes, in bytes (for its map's count of what it holds).
  [[nodiscard]] std::size_t current_bytes() const noexcept { return sizeof(Block) + current_->slots.capacity() * sizeof(Slot); }
  // The same at a plan position in the block before it (nullptr when that one is of another
  // plan or was cleared since).
  [[nodiscard]] const Kept* before_kept(std::size_t position) const noexcept {
    return before_ != nullptr ? &before_->slots[position].kept : nullptr;
  }
  [[nodiscard]] const RrefFreshnessRecord& before_record(std::size_t position) const noexcept {
    return before_->slots[position].record;
  }
  // No record kept so far is used again (their texts point into what is being replaced).
  void clear() noexcept;

 private:
  struct Spares;
  std::shared_ptr<Spares> spares_;
  std::shared_ptr<Block> current_;
  std::shared_ptr<const Block> before_;
  std::uint64_t epoch_ = 1;
  std::uint32_t stamp_ = 0;
  std::array<std::int64_t, 3> stamped_{};  // the generations `stamp_` names
  std::uint64_t texts_turn_ = 0;            // how often the time texts were replaced
  [[nodiscard]] std::shared_ptr<const void> begin_(std::size_t entries, std::int64_t source, std::int64_t identity,
                                                   std::int64_t profile);
  void keep_new_texts_(std::shared_ptr<const void> plan, std::shared_ptr<const void> utc_texts);
  std::shared_ptr<const void> texts_;
  const void* texts_plan_ = nullptr;
  const void* texts_utc_ = nullptr;
};

// The run's latest observation of each planned dataref, by its plan position: planned once
// per plan (what the slots before held of the datarefs this plan keeps carried over by
// index), then written in place by each datagram, so a datagram's put hashes no index and
// allocates nothing. The receive thread alone changes the slots, under Impl::mutex, and reads
// them without it; another thread reads them only under the lock (as_map). forget() marks
// them for planning again and touches nothing another thread reads.
class RrefSlotObservations {
 public:
  // What the observations of one datagram share: when and under which generations they came.
  struct Stamp {
    double observed_at_epoch = 0.0;
    double observed_monotonic = 0.0;
    std::int64_t packet_sequence = 0;
    std::int64_t source_generation = 0;
    std::int64_t aircraft_identity_generation = 0;
    std::int64_t profile_generation = 0;
  };
  // A position's value and the serial of its last write: four to a line, where a whole
  // observation took a line of its own.
  struct Cell {
    double value = 0.0;
    std::uint64_t write = 0;
  };
  // Per position, the place of its observation's stamp (kNone: no observation held), with
  // kProfileSpecific set for an observation of a profile's dataref.
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static constexpr std::uint32_t kProfileSpecific = 0x8000'0000U;
  // What a cache put reads of the slots, by plan position (valid until the next write).
  struct Held {
    const Cell* cells = nullptr;
    const std::uint32_t* refs = nullptr;
    const Stamp* stamps = nullptr;
    [[nodiscard]] bool holds(std::size_t position) const noexcept { return refs[position] != kNone; }
    [[nodiscard]] const Stamp& stamp(std::size_t position) const noexcept {
      return stamps[refs[position] & ~kProfileSpecific];
    }
    [[nodiscard]] bool profile_specific(std::size_t position) const noexcept {
      return (refs[position] & kProfileSpecific) != 0;
    }
    // The observation as a whole (for the reads that take one), of a position that holds one.
    [[nodiscard]] XPlaneRrefFieldObservation whole(std::size_t position) const noexcept {
      const Stamp& at = stamp(position);
      return {cells[position].value, at.observed_at_epoch,      at.observed_monotonic,
              at.packet_sequence,    at.source_generation,      at.aircraft_identity_generation,
              at.profile_generation, profile_specific(position)};
    }
  };

  // The slots are those of `plan` (its address and size, as held by the run).
  [[nodiscard]] bool planned_for(const XPlaneSubscriptionPlan& plan) const noexcept {
    return plan_ == &plan && indices_.size() == plan.entries.size();
  }
  // The slots made those of `plan`. Every slot takes a write no datagram was given yet: an
  // observation carried over is one no record was written for at its new place. What the
  // plan does not subscribe is kept aside (until erased), for a plan that takes it up again.
  void plan(const XPlaneSubscriptionPlan& plan);
  // Planned again by the next plan(), for the same plan too (after an erase: every write renewed).
  void forget() noexcept { plan_ = nullptr; }
  [[nodiscard]] Held held_slots() const noexcept { return {cells_.data(), refs_.data(), stamps_.data()}; }
  // The observation at a plan position (none: none held), made whole from its cell and stamp.
  [[nodiscard]] std::optional<XPlaneRrefFieldObservation> observation(std::size_t position) const noexcept {
    const Held held = held_slots();
    if (!held.holds(position)) return std::nullopt;
    return held.whole(position);
  }
  // Per plan position, the serial of its observation's last write: an unchanged serial is an
  // unchanged observation, and none is given twice.
  struct Writes {
    const Cell* cells = nullptr;
    [[nodiscard]] std::uint64_t operator[](std::size_t position) const noexcept { return cells[position].write; }
  };
  [[nodiscard]] Writes writes() const noexcept { return {cells_.data()}; }
  // The serial one datagram's writes take.
  [[nodiscard]] std::uint64_t next_serial() noexcept { return ++serial_; }
  // A place for `stamp`, for the puts that follow (until the next call). The places no slot
  // refers to any more are given up now and then, so a run keeps about as many stamps as
  // slots.
  [[nodiscard]] std::uint32_t stamp(const Stamp& stamp);
  void put(std::size_t position, double value, bool profile_specific, std::uint32_t stamp,
           std::uint64_t serial) noexcept {
    cells_[position] = {value, serial};
    std::uint32_t& ref = refs_[position];
    if (ref == kNone) ++held_count_;
    ref = stamp | (profile_specific ? kProfileSpecific : 0U);
  }
  void put(std::size_t position, const XPlaneRrefFieldObservation& observation, std::uint64_t serial) {
    put(position, observation.value, observation.profile_specific, stamp(stamp_of(observation)), serial);
  }
  // The observation of RREF index `index` (null: none): a planned one made whole, valid
  // until the next call; one kept aside as kept.
  [[nodiscard]] const XPlaneRrefFieldObservation* find(std::int64_t index) const noexcept;
  void erase(std::int64_t index) noexcept;
  // How often the slots changed other than by a datagram's puts (planned, or an observation
  // erased): a reader that saw the same count, and no put since at the slots it reads, would
  // read what it read then.
  [[nodiscard]] std::uint64_t reshapes() const noexcept { return reshapes_; }
  [[nodiscard]] bool empty() const noexcept { return held_count_ == 0 && unplanned_.empty(); }
  // Index -> observation, for a diagnostics read.
  [[nodiscard]] XPlaneRrefFieldObservations as_map() const;

 private:
  [[nodiscard]] static Stamp stamp_of(const XPlaneRrefFieldObservation& observation) noexcept {
    return {observation.observed_at_epoch, observation.observed_monotonic,           observation.packet_sequence,
            observation.source_generation, observation.aircraft_identity_generation, observation.profile_generation};
  }
  // The stamps the slots refer to kept alone, in new places.
  void compact_stamps_();
  const XPlaneSubscriptionPlan* plan_ = nullptr;
  std::vector<std::int64_t> indices_;  // per position, its RREF index
  std::unordered_map<std::int64_t, std::size_t> positions_;  // index -> position
  std::vector<Cell> cells_;
  std::vector<std::uint32_t> refs_;
  std::vector<Stamp> stamps_;
  std::vector<Stamp> spare_stamps_;                         // compact_stamps_'s room
  std::vector<std::uint32_t> new_places_;                   // the same
  mutable XPlaneRrefFieldObservation found_;                // find()'s
  std::uint64_t serial_ = 0;
  std::uint64_t reshapes_ = 0;
  std::size_t held_count_ = 0;
  XPlaneRrefFieldObservations unplanned_;  // of indices the slots' plan leaves out
};

// What copies of a published RREF payload over a spare found, kept for the last few pairs of
// them: the same pair again, both layouts unchanged (their stamps) and the published one as
// long, copies the same members to the same places with no key compared.
struct CopiedLayout {
  std::uint64_t from = 0;  // the published payload's layout stamp; 0 = nothing kept
  std::uint64_t into = 0;  // the spare's
  std::size_t from_size = 0;
  std::size_t kept = 0;              // the spare's members the copy wrote over
  std::size_t summary = SIZE_MAX;    // where the published payload holds the summary
  std::size_t identity = SIZE_MAX;   // where it holds "_aircraft_identity"
  std::vector<std::uint32_t> passed;  // the published members left out, in order
  // The values a copy of the pair writes, as (published member, spare member) in order, made
  // when the layout is first met again (so a layout met once costs no plan lookups): the
  // members left out are not among them, nor, with `rewritten_by` (a plan), those whose
  // values that plan's cache put writes again or drops whatever the copy left in them.
  bool copies_made = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> copies;
  const void* rewritten_by = nullptr;
  // With `rewritten_by` and the copies made: per position of that plan, whether the members
  // copied hold its dataref. The published payload's keys are the stamp's, so a dataref
  // the copy does not hold needs no lookup to be dropped from it.
  std::vector<std::uint8_t> planned_held;
};
struct CopiedLayouts {
  std::array<CopiedLayout, 4> layouts;
  std::size_t next = 0;  // the one written next
  [[nodiscard]] CopiedLayout* find(std::uint64_t from, std::uint64_t into, std::size_t from_size,
                                   const void* rewritten_by) noexcept {
    for (CopiedLayout& layout : layouts) {
      if (layout.from != 0 && layout.from == from && layout.into == into && layout.from_size == from_size &&
          layout.rewritten_by == rewritten_by) {
        return &layout;
      }
    }
    return nullptr;
  }
};

// A pass's switch diagnostics kept as one run of bytes (each entry's texts with their
// lengths, its state and confidence, whether it names a selected source), to tell whether a
// later pass resolved every switch the same: a few contiguous lines are read for it, where
// a kept copy of the entries spread them over some hundred lines of entries and texts.
class SwitchDiagnosticsImage {
 public:
  // Whether `switches` are those kept last, entry for entry and in order (never before a keep).
  [[nodiscard]] bool same_as(const adapters::SwitchDiagnosticsMap& switches) const noexcept;
  void keep(const adapters::SwitchDiagnosticsMap& switches);

 private:
  std::string bytes_;
  std::size_t entries_ = 0;
  bool kept_ = false;
};

// The plan's probe keys (views of the run's source table plan's), and where the last few
// payload layouts (stamp and size: the same keys in the same order) held each (UINT32_MAX:
// absent). Most probes of a flight are never sent: each absent one cost a hashed lookup
// every datagram. Outside the run's context, which holds it in an optional: a nested class
// with member initialisers is not default-constructible to some compilers until the class
// around it is complete.
struct ProfileProbePlaces {
  struct Layout {
    std::uint64_t stamp = 0;  // 0 = nothing kept
    std::size_t size = 0;
    std::vector<std::uint32_t> places;  // one per key
  };
  std::vector<std::string_view> keys;
  std::array<Layout, 4> layouts;
  std::size_t next = 0;  // the layout written next
};

// Everything one run owns. The receive thread of the run (or a replay caller while no run
// is active) alone writes the per-datagram fields; the Impl lock guards the fields other
// threads read (marked).
struct RunContext {
  std::shared_ptr<platform::UdpSocket> socket;  // set before the thread starts, never replaced
  std::string profile_name;                     // fixed for the run
  std::string applied_overlay_profile;

  // Guarded by Impl::mutex.
  std::shared_ptr<const XPlaneSubscriptionPlan> plan;
  RrefSlotObservations observations;
  // Indices a re-plan removed. The receive thread reads the observations without the lock,
  // so another thread never erases from them: it leaves the indices here for the receive
  // thread to drop (retire_observations) before its next read.
  std::vector<std::int64_t> retired_indices;
  std::unique_ptr<XPlaneAircraftIdentityTracker> identity = std::make_unique<XPlaneAircraftIdentityTracker>();
  // Replaced by the receive thread alone (or a replay caller while no run is active), which
  // therefore reads it without the lock.
  std::shared_ptr<const XPlaneListenerSnapshot> published = std::make_shared<const XPlaneListenerSnapshot>();
  std::string last_error;

  // Written by the receive thread, read by any.
  std::atomic<bool> data_mode{false};
  std::atomic<double> last_rref_subscribe_mono{0.0};
  std::atomic<std::int64_t> identity_generation{0};       // mirrors of the tracker's, set
  std::atomic<std::int64_t> tracker_profile_generation{0};  // after every locked call

  // Receive thread only.
  std::optional<std::string> rref_reply_host;
  std::shared_ptr<platform::UdpSocket> rref_reply_socket;
  std::optional<double> source_clock_anchor_value;
  std::optional<double> source_clock_anchor_mono;
  std::optional<double> last_emitted_source_ts;
  std::optional<double> last_observed_raw_source_ts;
  std::optional<double> last_identity_rejection_log_mono;
  std::optional<double> last_failure_log_mono;
  bool foreign_data_sender_logged = false;
  bool clock_in_datagram = false;  // the clock dataref's index was in the last RREF datagram
  // An RREF assembly's lists of its datagram's values, their plan entries and the indices
  // it recognised, emptied and filled by each (their room kept).
  PacketValues rref_values;
  std::vector<std::uint32_t> rref_planned;  // plan positions
  std::vector<std::int64_t> rref_recognized;
  // Observation times as entry text ("...Z"): the cache holds values from a handful of
  // datagrams, each written once. Kept for the listener thread's 1 % budget, which a whole
  // frame's decode per datagram already exceeds (bench/README.md). Node-based, so a text stays put while others are added;
  // emptied only between decodes.
  // Shared with the published payloads whose records point into it: trimming starts a new one
  // with the texts the kept records still point at (`utc_texts_carried` of them), once 256
  // more were added.
  using UtcTexts = std::unordered_map<double, std::string>;
  mutable std::shared_ptr<UtcTexts> utc_texts = std::make_shared<UtcTexts>();
  std::size_t utc_texts_carried = 0;
  // Ages of one decode share a few observation times: the last roundings, kept (the same
  // budget).
  mutable std::array<std::pair<double, double>, 8> rounded_ages{};
  mutable std::size_t rounded_ages_next = 0;
  mutable std::size_t rounded_ages_last = 0;
  // Per planned dataref, the freshness record last built for its observation and the
  // generations current then: built again only when one of them changed, else only the
  // members that move with its age are brought up to date. Its texts point into the plan
  // and `utc_texts`: cleared when the plan is replaced, pointed anew when the texts are.
  mutable PlannedRecords planned_records;
  // The field source table and the freshness index of the plan's datarefs as the last
  // assembly appended them, both of the plan they were built for (kept, so the texts they
  // point to stay where they are).
  mutable FreshnessKeyIndex rref_key_index;
  // The same for the map once the automatic capture has taken its sources out.
  FreshnessKeyIndex captured_key_index;
  // Per planned dataref of `put_entries_plan`, what an RREF assembly's loops over the
  // datagram's values and the plan read of its plan entry, four to a line where the entries
  // take a line each: its dataref's text and flags.
  struct PutEntry {
    const char* dataref = nullptr;
    std::uint32_t size = 0;
    bool probe_only = false;
    bool forensic = false;
    bool profile_specific = false;
    bool audit_only = false;
    [[nodiscard]] std::string_view key() const noexcept { return {dataref, size}; }
  };
  static_assert(sizeof(PutEntry) == 16, "a quarter of a line");
  mutable std::vector<PutEntry> put_entries;
  // Held, so no later plan can take its address while the entries point into it.
  mutable std::shared_ptr<const XPlaneSubscriptionPlan> put_entries_plan;
  // The plan's entries are numbered 1..N in order: an index's position is known unread.
  mutable bool put_entries_dense = false;
  // The capture's sources the plan subscribes, in the capture's order: the only ones its map
  // can hold.
  std::vector<std::string_view> captured_planned_sources;
  // By plan position of `source_table_plan`: 1 for one of those sources.
  std::vector<std::uint8_t> captured_positions;
  // The sources an RREF assembly copied from a body the capture went over holds back from
  // the cache put and appends after every other member, for the readers before the capture,
  // with the audit's marker; their freshness entries go after all the others too. The capture
  // then drops exactly them, and the payload has its layout (and the stamp of it) back, the
  // map its entries where they stood. The values are plan positions and numbers.
  struct CapturedTail {
    bool hold = false;  // asked of this assembly's put
    bool held = false;  // done by it
    std::vector<std::pair<std::uint32_t, double>> values;
    Json::object_t::LayoutMark mark;
    std::size_t appended = SIZE_MAX;  // members past `mark`; SIZE_MAX for none of its own
    // The plan positions whose entries the put appended last, from `entries_from` on, in a map
    // of `entries_end` entries.
    std::vector<std::uint32_t> entries;
    std::size_t entries_from = 0;
    std::size_t entries_end = 0;

    // The values held back, and the audit's marker when `marker`, appended after `mark`.
    void append(const XPlaneSubscriptionPlan& plan, Json& payload, bool marker, bool audit_only);
    // The members appended dropped, the payload's layout and stamp back; false, and nothing
    // done, when the payload holds more or other than those past the mark.
    [[nodiscard]] bool take_out(Json& payload);
    // Their entries dropped from `freshness` (the put's map), indexed by `known`; false, and
    // nothing done, when the map has changed since the put.
    [[nodiscard]] bool take_entries_out(const XPlaneSubscriptionPlan& plan, FieldFreshnessMap& freshness,
                                        FreshnessKeyIndex& known) const;
  };
  mutable CapturedTail captured_tail;
  // Per planned dataref, where the last assembly put it: its value's place in the payload
  // and its entry's in the freshness map (hints, checked by key).
  mutable std::vector<std::uint32_t> rref_value_places;
  mutable std::vector<std::uint32_t> rref_entry_places;
  // The plan of the last put whose entries' places above are all its own (UINT32_MAX for a
  // dataref it appended none for), and how many it appended: a put of the same plan that
  // appends each entry at the place it had appends the keys `rref_key_index` indexed last,
  // which are then not compared again.
  mutable const XPlaneSubscriptionPlan* rref_entries_plan = nullptr;
  mutable std::uint32_t rref_entries_count = 0;
  // Payloads in which the cache put found every value place above holding its key, and one
  // past the highest place: a put into one of them again, its stamp unchanged and that many
  // members its own, writes each value at its place without comparing keys. Forgotten
  // whenever a place moves.
  mutable LayoutStamps rref_value_places_checked;
  mutable std::uint32_t rref_value_places_end = 0;
  // Read by the copy of each RREF payload.
  CopiedLayouts copied_layouts;
  // The plan positions of each identity row's bytes (past the plan where one is not planned).
  // Read by every put: four bytes each keep the rows' positions on few lines.
  mutable std::vector<std::vector<std::uint32_t>> identity_byte_positions;
  // What the cache put into the payload and map for one identity byte: the payload value
  // and the entry's generation, as last observed (both 0 while it is not). The value by its
  // bits: 0.0 and -0.0 differ.
  struct IdentityByte {
    std::uint64_t value_bits = 0;
    std::int64_t generation = 0;
  };
  // An identity byte's verdict as the cache put last wrote it, kept apart from its value in
  // one byte: the put reads every verdict each datagram, a value only when it was written
  // again. Unobserved: no entry in the map (the byte is as IdentityByte{}); observed: its
  // entry is there (and, when fresh, the value in the payload), 1 + whether it is fresh.
  static constexpr std::uint8_t kIdentityByteUnobserved = 0;
  [[nodiscard]] static constexpr std::uint8_t identity_byte_observed(bool fresh) noexcept {
    return static_cast<std::uint8_t>(1U + static_cast<unsigned>(fresh));
  }
  // Per identity row: its bytes as the cache put last wrote them and what they decoded to,
  // kept while the put writes the same bytes (a row with a byte the cache does not put is
  // decoded every time).
  struct IdentityRow {
    bool cached = false;   // the row's bytes are all planned values
    std::uint32_t first = UINT32_MAX;  // a cached row's first byte's position, its bytes in a run; else none
    bool decoded = false;  // the results below are of a decode of `bytes`
    std::vector<IdentityByte> bytes;  // a cached row's, in its order
    std::vector<std::uint8_t> verdicts;  // of each of `bytes`, as above
    // The highest write (RrefSlotObservations::writes) of an observed byte when the row was
    // last put; 0 before that. A later write takes a higher serial.
    std::uint64_t written_through = 0;
    std::optional<std::string> value;  // when complete
    std::optional<std::int64_t> generation;
    bool fresh = false;
  };
  mutable std::vector<IdentityRow> identity_rows;
  mutable std::size_t identity_rows_entries = 0;  // the plan's entries when the rows were placed
  // Per plan position, the bit of the cached row whose byte is planned there (bit r for row
  // r; empty before the rows are placed). A datagram that writes one of those slots sets its
  // row's bit in `identity_rows_written`; the RREF cache put compares a row's bytes again
  // only then, or every row's after the slots' reshapes() moved or a record's verdict turned:
  // else every byte stands as it last compared it.
  mutable std::vector<std::uint8_t> identity_byte_at;
  static constexpr std::uint8_t kEveryIdentityRow = 0xFF;
  mutable std::uint8_t identity_rows_written = kEveryIdentityRow;
  mutable std::uint64_t identity_rows_reshapes = 0;
  // The tracker's last observation and its JSON, written again only when it changes (each
  // time counted in `identity_json_count`).
  std::optional<XPlaneAircraftIdentityObservation> identity_observation;
  // The tracker's observation of the datagram in assembly, written over the last one's:
  // its texts keep their storage (a steady flight's are the same every datagram).
  XPlaneAircraftIdentityObservation identity_observed;
  Json identity_observation_json;
  std::uint64_t identity_json_count = 0;
  // A body this run published, known again by its address while it lives: a payload copied
  // from it holds what its making settled.
  struct PublishedBody {
    std::weak_ptr<const Json> body;
    const Json* at = nullptr;
    void mark(const std::shared_ptr<const Json>& published) {
      body = published;
      at = published.get();
    }
    void clear() {
      body.reset();
      at = nullptr;
    }
    [[nodiscard]] bool names(const Json* copied) const { return copied != nullptr && copied == at && !body.expired(); }
  };
  // The last body this run published from an RREF assembly, whose "_aircraft_identity" is
  // the JSON of count `identity_body_count`.
  PublishedBody identity_body;
  std::uint64_t identity_body_count = 0;
  // The same count for the last few bodies, each known by its members' block, which a body
  // keeps while it waits as a spare and is written over: a spare whose "_aircraft_identity"
  // is the JSON of the last body's count holds what the copy would write there.
  class BodyIdentities {
   public:
    // `count`: the JSON the body holds, or none known (which forgets what its block held).
    void published(const Json& body, std::optional<std::uint64_t> count) noexcept {
      const void* members = body.get_ptr<const Json::object_t*>();
      if (members == nullptr) return;
      Entry* slot = nullptr;
      for (Entry& entry : entries_) {
        if (entry.members == members) slot = &entry;
      }
      if (!count) {
        if (slot != nullptr) *slot = Entry{};
        return;
      }
      if (slot == nullptr) {
        slot = &entries_[next_];
        next_ = (next_ + 1) % entries_.size();
      }
      *slot = Entry{members, *count};
    }
    [[nodiscard]] std::optional<std::uint64_t> of(const Json& spare) const noexcept {
      const void* members = spare.get_ptr<const Json::object_t*>();
      for (const Entry& entry : entries_) {
        if (members != nullptr && entry.members == members) return entry.count;
      }
      return std::nullopt;
    }

   private:
    struct Entry {
      const void* members = nullptr;
      std::uint64_t count = 0;
    };
    std::array<Entry, 4> entries_{};
    std::size_t next_ = 0;
  };
  BodyIdentities body_identities;
  // The last body this run published with the automatic capture's sources taken out: a
  // payload copied from it holds only the sources the plan puts there.
  PublishedBody captured_body;
  // Of the payload being assembled: the count whose JSON its copy took from the last body,
  // and the one it holds once the identity strings are merged (for its publication).
  std::optional<std::uint64_t> identity_copied_count;
  std::optional<std::uint64_t> identity_written_count;
  // The tracker's inputs written from the rows, kept while no row changes; counted each time
  // they are written, which tells the tracker that the ones it read last are unchanged.
  Json identity_fields;
  Json identity_generations;
  Json identity_freshness;
  std::uint64_t identity_inputs_count = 0;
  // The profile probes last handed to the tracker, written over by the next datagram's.
  Json profile_probes;
  std::optional<ProfileProbePlaces> probe_places;
  // The plan positions of the alias values' sources (past the plan for one not planned).
  mutable std::vector<std::size_t> alias_places;
  FreshnessSourcePlaces source_table_places;  // of `source_table`
  std::shared_ptr<const XPlaneSubscriptionPlan> source_table_plan;
  // The source clock's entry in `source_table_plan` (null when it plans none): looked for
  // once per plan, not by its text a few times every datagram.
  const PlanEntry* source_clock_entry = nullptr;
  // Shared with the published payloads whose per-field entries point into it.
  std::shared_ptr<const FreshnessSourceTable> source_table = std::make_shared<const FreshnessSourceTable>();
  std::string last_stable_icao;    // of the tracker's last observation, for the reload line
  // The switch diagnostics of the last decode and the JSON written from them.
  SwitchDiagnosticsImage switch_diagnostics;
  std::shared_ptr<const Json> switch_diagnostics_json;
  // The freshness map last written for the sensor audit, with its shape: the next one is
  // written over it.
  Json audit_freshness_map;
  FreshnessLayout audit_freshness_layout;
};

// Whether every value place of the run's last cache put of `plan` still holds its key in
// `payload`: the put found them so in an object of this layout, whose stamp has stood since
// (only appends and value writes). A value is then read at its place, its key (mostly on a
// line of its own) not compared.
[[nodiscard]] bool value_places_hold_keys(const RunContext& run, const XPlaneSubscriptionPlan& plan,
                                          const Json& payload);

// The values of the plan's registered probes that `payload` holds, written over the last
// datagram's in `run` (mostly the same keys in the same order).
const Json& profile_probe_values(RunContext& run, const XPlaneSubscriptionPlan& plan, const Json& payload);

// The members a payload copied over a spare still holds past the ones the copy took: the
// spare's last ones, left over for the assembly to write over. They are mostly the members
// every RREF assembly appends again, in the same order (the alias values, the map's place,
// the identity texts): an append of the next of them by its key takes it over in place, key
// and text buffers kept; any other change drops the rest first. The payload then reads as
// if they had been dropped after the copy: until then its readers look among the payload's
// own members alone (own()).
class SpareTail {
 public:
  SpareTail() = default;
  SpareTail(Json::object_t& members, std::size_t from) noexcept : members_(&members), next_(from) {}
  // The payload's own members end here (SIZE_MAX when none is left over).
  [[nodiscard]] std::size_t own() const noexcept { return members_ != nullptr ? next_ : SIZE_MAX; }
  [[nodiscard]] bool open() const noexcept { return members_ != nullptr; }
  // The member to write for `key`, appended now: the next left-over one when it has that
  // key, else none (and none is left over from then on).
  [[nodiscard]] Json* take(std::string_view key) {
    if (members_ == nullptr) return nullptr;
    auto* at = members_->data();
    if (next_ < members_->size() && at[next_].first.size() == key.size() &&
        std::memcmp(at[next_].first.data(), key.data(), key.size()) == 0) {
      return &at[next_++].second;
    }
    drop();
    return nullptr;
  }
  // The left-over members dropped.
  void drop() {
    if (members_ == nullptr) return;
    members_->truncate(next_);
    members_ = nullptr;
  }

 private:
  Json::object_t* members_ = nullptr;
  std::size_t next_ = 0;
};

struct RecordMemo;
struct DecodePass;
struct RrefAssembly;
struct DataAssembly;

struct Impl {
  explicit Impl(XPlaneUdpListenerOptions options);

  // Configuration.
  std::string bind_host;  // guarded by mutex after a start
  std::int64_t port = 0;
  std::string sim_host;
  std::int64_t sim_port = 0;
  std::string profile_name;
  std::string applied_overlay_profile;
  std::atomic<std::int64_t> profile_generation{0};
  std::shared_ptr<adapters::XPlaneTelemetryAdapter> adapter;
  std::shared_ptr<const ProfileLoader> loader;
  bool installed_profile_registry = false;
  bool automatic_fma_enabled = true;
  std::shared_ptr<NavFmaProbePort> probe;
  XPlaneListenerClocks clocks;
  LandingSensorProjection landing_projection;

  mutable std::mutex mutex;  // the listener lock
  std::shared_ptr<RunContext> run;  // guarded by mutex; never null
  std::unique_ptr<NamedThread> thread;  // window thread only
  std::atomic<bool> stop_requested{false};
  std::atomic<std::int64_t> subscription_generation{0};
  std::shared_ptr<XPlaneSensorAuditObserver> sensor_audit;       // guarded by mutex
  std::shared_ptr<const SensorAuditSubscriptionView> sensor_audit_catalog;  // guarded by mutex
  std::vector<std::string> logged_catalog_skips;                  // guarded by mutex

  std::unique_ptr<XPlaneRrefLoadDiagnostics> load;
  ListenerLogQueue log_queue;

  mutable std::mutex landing_mutex;  // inside mutex or alone
  LandingSensorRing landing_ring;    // guarded by landing_mutex
  // Released payloads, written over by the next assembly.
  const std::shared_ptr<SparePayloads> spare_payloads = std::make_shared<SparePayloads>();

  // Clocks.
  [[nodiscard]] double monotonic() const;
  [[nodiscard]] double wall() const;
  // A new run context whose identity tracker stamps with this listener's wall clock.
  [[nodiscard]] std::shared_ptr<RunContext> new_run() const;
  [[nodiscard]] double performance() const;

  void emit_log(std::string message);
  void set_last_error(const std::shared_ptr<RunContext>& run, std::string_view message);
  [[nodiscard]] std::int64_t current_profile_generation(const RunContext& run) const;
  [[nodiscard]] std::shared_ptr<RunContext> current_run() const;
  [[nodiscard]] std::shared_ptr<const XPlaneSubscriptionPlan> plan_of(const RunContext& run) const;
  [[nodiscard]] std::shared_ptr<XPlaneSensorAuditObserver> observer() const;

  // Planning with the listener's inputs (no lock held by the caller).
  [[nodiscard]] Result<std::shared_ptr<const XPlaneSubscriptionPlan>> plan_for(
      const std::string& profile, const XPlaneSensorAuditObserver* observer, const SensorAuditSubscriptionView* catalog,
      const XPlaneSubscriptionPlan* previous);
  void log_skipped_catalog_rows(const XPlaneSubscriptionPlan& plan);

  // Subscription.
  void subscribe_rref(RunContext& run, const std::shared_ptr<platform::UdpSocket>& sock);
  void unsubscribe_rref(platform::UdpSocket& sock, std::span<const std::pair<std::int64_t, std::string>> entries) const;
  void configure_rref_load_diagnostics(const RunContext& run, platform::UdpSocket& sock);

  // Receive loop.
  void run_loop(const std::shared_ptr<RunContext>& run, std::stop_token stop);
  [[nodiscard]] XPlaneDecodedPacket process_received_datagram(const std::shared_ptr<RunContext>& run,
                                                              std::string_view packet, bool accept_packet);
  [[nodiscard]] bool accept_data_sender(RunContext& run, const platform::Ipv4Address& sender);

  // Decode: the steps of one datagram, in order.
  [[nodiscard]] XPlaneDecodedPacket decode(const std::shared_ptr<RunContext>& run, std::string_view datagram);
  // The RREF payload assembled, shown to the audit and stripped of the capture's sources;
  // false when the datagram yields no sample.
  [[nodiscard]] bool assemble_rref_payload(const std::shared_ptr<RunContext>& run, DecodePass& pass,
                                           std::string_view datagram);
  void assemble_data_payload(const std::shared_ptr<RunContext>& run, DecodePass& pass, std::string_view datagram);
  // The sensor audit's observation of a payload, failing safely.
  void observe_audit(const RunContext& run, XPlaneSensorAuditObserver& audit, const Json& payload,
                     const XPlaneObservedFreshness& freshness, std::optional<std::string_view> mode);
  // The adapter's pass, its sample made where it is published from; a failure is logged,
  // kept as the last error and answers nullptr.
  [[nodiscard]] std::shared_ptr<adapters::XPlaneNormalization> normalize_payload(const std::shared_ptr<RunContext>& run,
                                                                                 const DecodePass& pass);
  // The per-field entries of the sample added to the pass's map.
  void complete_sample_freshness(RunContext& run, DecodePass& pass, TelemetrySample& sample,
                                 double received_epoch) const;
  // The payload and its map published as one, the body kept for the next assembly's copy.
  [[nodiscard]] std::shared_ptr<const XPlanePublishedPayload> publish_payload(RunContext& run, DecodePass& pass);
  // The datagram's landing row in the ring.
  void push_landing_row(RunContext& run, const TelemetrySample& sample, const XPlanePublishedPayload& published);

  // Payload assembly (receive thread).
  [[nodiscard]] Json payload_from_rref(const std::shared_ptr<RunContext>& run, const XPlaneSubscriptionPlan& plan,
                                       std::string_view datagram, double observed_mono, double observed_epoch,
                                       bool& probe_only, FieldFreshnessMap& field_freshness, bool audit_observes,
                                       bool& audit_only);
  // Its steps: the last body copied over a spare one; the datagram's values recorded as
  // observations; the probe's or profile's approach observations; the load accounting.
  void copy_last_payload(RunContext& run, const XPlaneSubscriptionPlan& plan, RrefAssembly& pass);
  void record_rref_observations(RunContext& run, const XPlaneSubscriptionPlan& plan, const RunContext::PutEntry* puts,
                                double observed_mono, double observed_epoch, std::int64_t packet_sequence);
  void attach_approach_observations(const RunContext& run, Json& payload, const FieldFreshnessMap& freshness,
                                    double observed_mono);
  void account_rref_datagram(RunContext& run, const RrefAssembly& pass, double observed_mono);
  // With `mutex` held, on the thread that decodes.
  static void retire_observations(RunContext& run);
  // The run's observation slots made those of `plan` (before a cache put from it), under `mutex`.
  static void place_observations(RunContext& run, const XPlaneSubscriptionPlan& plan);
  [[nodiscard]] Json payload_from_data(const std::shared_ptr<RunContext>& run, const XPlaneSubscriptionPlan& plan,
                                       std::string_view datagram);
  // Its steps: the last body copied with the cache put and the aliases a DATA payload does
  // not inherit marked missing; the vertical speed and normal load of group 4, each an
  // entry of its own beside a fresh RREF value or in place of a missing one.
  void copy_for_data(RunContext& run, const XPlaneSubscriptionPlan& plan, const std::shared_ptr<const Json>& previous,
                     DataAssembly& pass);
  void put_data_vertical_speed(const RunContext& run, DataAssembly& pass, double data_vs) const;
  void put_data_normal_g(const RunContext& run, DataAssembly& pass, double raw_g) const;
  // The time, generation and source members of a DATA entry, observed at `now`.
  void stamp_data_entry(const RunContext& run, Json& entry, double now) const;
  // `tail`: the members the payload's copy left over (SpareTail), dropped before the
  // payload changes otherwise.
  [[nodiscard]] FieldFreshnessMap materialize_rref_cache(const RunContext& run, const XPlaneSubscriptionPlan& plan,
                                                         Json& payload, double observed_mono, bool inherit_into_data,
                                                         SpareTail* tail = nullptr,
                                                         const std::uint8_t* planned_held = nullptr) const;
  static void merge_rref_alias_values(Json& payload);
  // The same for an RREF payload the cache was just put into, each source read where it was put.
  // `tail` takes the alias values it holds in their order.
  static void merge_rref_alias_values(const RunContext& run, const XPlaneSubscriptionPlan& plan, Json& payload,
                                      SpareTail& tail);
  // The identity texts are taken from `tail` the same way, the rest of it dropped after them.
  void merge_identity_strings(const std::shared_ptr<RunContext>& run, const XPlaneSubscriptionPlan& plan,
                              Json& payload, FieldFreshnessMap& freshness, double observed_mono, SpareTail& tail);
  // Its steps: the tracker's observation of the decoded rows; on a confirmed reload, what was
  // measured on the old aircraft dropped or made stale; else the stable texts put and a
  // rejected candidate logged (at most every 30 s).
  [[nodiscard]] const XPlaneAircraftIdentityObservation& observe_identity(RunContext& run);
  void invalidate_reloaded_aircraft(RunContext& run, const XPlaneSubscriptionPlan& plan, Json& payload,
                                    FieldFreshnessMap& freshness, const XPlaneAircraftIdentityObservation& observation,
                                    std::string_view previous_icao, std::string_view decoded_icao);
  void put_identity_texts(RunContext& run, Json& payload, SpareTail& tail,
                          const XPlaneAircraftIdentityObservation& observation, double observed_mono);
  void invalidate_source_cache(const std::shared_ptr<RunContext>& run, const XPlaneSubscriptionPlan& plan,
                               Json& payload, std::string_view reason);
  [[nodiscard]] bool packet_rewinds_source_clock(const RunContext& run, const XPlaneSubscriptionPlan& plan,
                                                 const PacketValues& values) const;
  [[nodiscard]] std::optional<double> normalized_source_timestamp(RunContext& run, const XPlaneSubscriptionPlan& plan,
                                                                  const Json& payload, bool packet_is_rref,
                                                                  double observed_mono) const;
  void observe_nav_fma_probe(const RunContext& run, const XPlaneSubscriptionPlan& plan, const PacketValues& values,
                             const Json& payload, double observed_mono, double observed_epoch) const;

  // Freshness.
  [[nodiscard]] const std::string& utc_text(const RunContext& run, double epoch) const;
  [[nodiscard]] RrefFreshnessRecord freshness_record(const RunContext& run, const XPlaneSubscriptionPlan& plan,
                                                     const PlanEntry* planned, std::string_view dataref,
                                                     const XPlaneRrefFieldObservation* observation,
                                                     double observed_mono) const;
  // The current generations, read once for the entries of one datagram.
  struct CurrentGenerations {
    std::int64_t source = 0;
    std::int64_t identity = 0;
    std::int64_t profile = 0;
  };
  [[nodiscard]] CurrentGenerations current_generations(const RunContext& run) const;
  // freshness_record of a planned entry of `plan` with an observation, written into `record`
  // (what it was written for in `kept`): its plan position's in the block of
  // RunContext::planned_records begun for this decode (a map that points at it holds that
  // block); `now` as current_generations() gave them, `stamp` the block's stamp of them.
  // The observation is the one `slots` hold at `position`, with its write (the serial in
  // RrefSlotObservations::writes). The entry is the plan's at `position`, its flag
  // `forensic` read where RunContext::put_entries holds it: the entry itself is read only
  // for a record built again.
  void planned_freshness_record(const RunContext& run, const XPlaneSubscriptionPlan& plan, std::size_t position,
                                bool forensic, PlannedRecords::Kept& kept, RrefFreshnessRecord& record,
                                const RrefSlotObservations::Held& slots, double observed_mono,
                                const CurrentGenerations& now, std::uint32_t stamp, RecordMemo& memo) const;
  // The same for a kept record that takes more than its age and a new value under the
  // generations it was built for.
  void refresh_planned_record(const RunContext& run, const XPlaneSubscriptionPlan& plan, const PlanEntry& planned,
                              const XPlaneRrefFieldObservation& observation, std::uint64_t write,
                              double observed_mono, const CurrentGenerations& now, std::uint32_t stamp,
                              PlannedRecords::Kept& kept, RrefFreshnessRecord& record) const;
  // The members of `record` that follow from its observation, written for `observation`
  // (the others, which follow from the dataref's policy and the current generations, it
  // holds already); whether the generations match, so the age alone decides.
  bool observe_into_record(RrefFreshnessRecord& record, const RunContext& run, const PlanEntry* planned,
                           std::string_view dataref, const XPlaneRrefFieldObservation& observation,
                           double observed_mono) const;
  // freshness_record written into `record`.
  void fill_freshness_record(RrefFreshnessRecord& record, const RunContext& run, const XPlaneSubscriptionPlan& plan,
                             const PlanEntry* planned, std::string_view dataref,
                             const XPlaneRrefFieldObservation* observation, double observed_mono) const;
  // The per-field entries of a normalised sample added to the dataref entries (entries
  // that are no mappings dropped).
  void normalize_field_freshness(const RunContext& run, const XPlaneSubscriptionPlan& plan,
                                 const FreshnessSourceTable& sources, const TelemetrySample& sample, const Json& payload,
                                 FieldFreshnessMap& freshness, double observed_epoch) const;
};

// `object`'s member `key` set to `value` as the JSON's subscript sets it (a new key goes
// at the end), without a key text made for the lookup; a number, flag or text over one of
// the same kind is written in place.
template <class V>
void set_member(Json& object, std::string_view key, V&& value) {
  auto& members = object.get_ref<Json::object_t&>();
  const auto held = members.find(key);
  if (held == members.end()) {
    members.emplace(key, Json(std::forward<V>(value)));
    return;
  }
  Json& slot = held->second;
  using T = std::decay_t<V>;
  if constexpr (std::is_same_v<T, bool>) {
    if (slot.is_boolean()) return void(*slot.get_ptr<Json::boolean_t*>() = value);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (slot.is_number_float()) return void(*slot.get_ptr<Json::number_float_t*>() = value);
  } else if constexpr (std::is_integral_v<T>) {
    if (slot.is_number_integer()) return void(*slot.get_ptr<Json::number_integer_t*>() = value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, Json>) {
    if (slot.is_string()) return void(slot.get_ptr<Json::string_t*>()->assign(std::string_view(value)));
  }
  slot = std::forward<V>(value);
}

// Python's round(age, 3), the last rounding first: neighbouring entries mostly came in one
// datagram and share their age.
[[nodiscard]] double rounded_freshness_age_among_recent(const RunContext& run, double age);
[[gnu::always_inline]] inline double rounded_freshness_age(const RunContext& run, double age) {
  const std::pair<double, double>& last = run.rounded_ages[run.rounded_ages_last];
  return last.first == age ? last.second : rounded_freshness_age_among_recent(run, age);
}

// The last age one cache put rounded, kept in its registers: the run's last rounding would be
// read through the run again for every record, after the record before was written.
struct RoundedAgeMemo {
  double age = std::numeric_limits<double>::quiet_NaN();  // equal to no age: none held yet
  double rounded = 0.0;
};
[[gnu::always_inline]] inline double rounded_freshness_age(const RunContext& run, double age, RoundedAgeMemo& memo) {
  if (memo.age != age) memo = {age, rounded_freshness_age(run, age)};
  return memo.rounded;
}

// The members of an observed record that move with its age: the age and, while the
// generations match, whether it is still fresh.
[[gnu::always_inline]] inline void set_observed_age(const RunContext& run, RrefFreshnessRecord& record, double age,
                                                    bool verdict_by_age) {
  record.age_sec = rounded_freshness_age(run, age);
  if (!verdict_by_age) return;
  record.fresh = !(age > record.freshness_limit_sec);
  record.status = record.fresh ? RrefFreshnessRecord::kObserved : RrefFreshnessRecord::kStale;
  record.reason = record.fresh ? RrefFreshnessRecord::kObserved : RrefFreshnessRecord::kExpired;
}

// The same for a kept record whose status and reason were written with its verdict (by
// set_observed_age): they are written again only when the verdict turns, so a record that
// only ages is written on its leading line alone. A verdict that turns sets `turned`.
[[gnu::always_inline]] inline void age_kept_record(const RunContext& run, RrefFreshnessRecord& record, double age,
                                                   bool verdict_by_age, RoundedAgeMemo& ages, bool& turned) {
  record.age_sec = rounded_freshness_age(run, age, ages);
  if (!verdict_by_age) return;
  const bool fresh = !(age > record.freshness_limit_sec);
  if (fresh == record.fresh) return;
  turned = true;
  record.fresh = fresh;
  record.status = fresh ? RrefFreshnessRecord::kObserved : RrefFreshnessRecord::kStale;
  record.reason = fresh ? RrefFreshnessRecord::kObserved : RrefFreshnessRecord::kExpired;
}

// A kept record was built for `planned` under the generations `now` (for some observation).
[[nodiscard]] inline bool kept_record_of(const PlannedRecords::Kept& kept, const RrefFreshnessRecord& record,
                                         const PlanEntry& planned, const Impl::CurrentGenerations& now) noexcept {
  return kept.stamp != 0 && record.source.data() == planned.dataref.data() &&
         record.current_source_generation == now.source &&
         record.current_aircraft_identity_generation == now.identity && record.current_profile_generation == now.profile;
}
// The observation `kept` and `record` were written for is `observation`.
[[nodiscard]] inline bool kept_observation_is(const PlannedRecords::Kept& kept, const RrefFreshnessRecord& record,
                                              const XPlaneRrefFieldObservation& observation) noexcept {
  return kept.value == observation.value && kept.observed_monotonic == observation.observed_monotonic &&
         record.last_observed_epoch == observation.observed_at_epoch &&
         record.last_observed_packet_sequence == observation.packet_sequence &&
         kept.profile_specific == observation.profile_specific &&
         record.source_generation == observation.source_generation &&
         record.aircraft_identity_generation == observation.aircraft_identity_generation &&
         record.profile_generation == observation.profile_generation;
}

// What the records of one cache put share. The time texts it writes: the observations it
// reads mostly came in its own datagram or the one before, so the last two found are tried
// before the run's. The age it rounded last. Whether a record's verdict turned or a record
// was built anew (what the identity rows read of the records may have changed).
struct RecordMemo {
  std::array<std::pair<double, const std::string*>, 2> recent{};
  std::size_t next = 0;
  RoundedAgeMemo ages;
  bool turned = false;
  [[nodiscard]] const std::string* find(double epoch) const noexcept {
    for (const auto& [at, text] : recent) {
      if (text != nullptr && at == epoch) return text;
    }
    return nullptr;
  }
  void keep(double epoch, const std::string* text) noexcept {
    recent[next] = {epoch, text};
    next ^= 1U;
  }
};

// Always inline (a call a planned dataref a datagram). Most only age; most of the others took a
// new value under the same generations. Both read only `kept` (the first not even the
// observation) and write the record's leading members; anything else is out of line.
[[gnu::always_inline]] inline void Impl::planned_freshness_record(
    const RunContext& run, const XPlaneSubscriptionPlan& plan, std::size_t position, bool forensic,
    PlannedRecords::Kept& kept, RrefFreshnessRecord& record, const RrefSlotObservations::Held& slots,
    double observed_mono, const CurrentGenerations& now, std::uint32_t stamp, RecordMemo& memo) const {
  const std::uint64_t write = slots.cells[position].write;
  if (kept.stamp == stamp) [[likely]] {
    // Built for this dataref under these generations, for this very observation.
    if (kept.write == write) {
      age_kept_record(run, record, std::max(0.0, observed_mono - kept.observed_monotonic), kept.verdict_by_age,
                      memo.ages, memo.turned);
      return;
    }
    // For an observation that came under them too, as this one did: the verdict, the status
    // while it is not by age and the generation members stand.
    const RrefSlotObservations::Stamp& observation = slots.stamp(position);
    const double value = slots.cells[position].value;
    if (kept.observed_under_stamp && observation.source_generation == now.source &&
        observation.aircraft_identity_generation == now.identity && observation.profile_generation == now.profile &&
        slots.profile_specific(position) == kept.profile_specific) [[likely]] {
      age_kept_record(run, record, std::max(0.0, observed_mono - observation.observed_monotonic),
                      kept.verdict_by_age, memo.ages, memo.turned);
      kept.write = write;
      // The time and packet are the record's own (on the line a new value writes anyway).
      const bool same_time = record.last_observed_epoch == observation.observed_at_epoch;
      const bool same = same_time && kept.value == value && kept.observed_monotonic == observation.observed_monotonic &&
                        record.last_observed_packet_sequence == observation.packet_sequence;
      // Bit for bit (0.0 and -0.0 compare equal): the cache put writes the payload's value from here.
      kept.value = value;
      if (same) return;
      // An observation since replaced in the same generations: only what moves with the
      // value is written.
      if (!same_time) {
        const double epoch = observation.observed_at_epoch;
        const std::string* text = memo.find(epoch);
        if (text == nullptr) {
          text = &utc_text(run, epoch);
          memo.keep(epoch, text);
        }
        record.last_observed_at = *text;
        record.last_observed_epoch = epoch;
      }
      record.last_observed_packet_sequence = observation.packet_sequence;
      if (forensic) record.raw_value.emplace(value);
      kept.observed_monotonic = observation.observed_monotonic;
      return;
    }
  }
  memo.turned = true;
  refresh_planned_record(run, plan, plan.entries[position], slots.whole(position), write, observed_mono, now, stamp,
                         kept, record);
}

// A member's key against the one looked for, length first, then the bytes: the library's
// comparison of a text with a view is an out-of-line call that orders them.
[[nodiscard]] inline bool same_key(const std::string& held, std::string_view key) noexcept {
  return held.size() == key.size() && std::memcmp(held.data(), key.data(), key.size()) == 0;
}
// The value and the freshness entry of the planned dataref `key` at plan position
// `position` (past the plan for one not planned) in a payload and map its cache was put
// into: at the places the cache last put them, else looked up by key. Both checks are
// inline: asked a few hundred times a datagram, where a call and the checked object
// reference cost more than the check.
[[nodiscard]] inline const Json* planned_value(const RunContext& run, const Json& payload, std::size_t position,
                                               std::string_view key) {
  const auto* members = payload.get_ptr<const Json::object_t*>();
  if (members != nullptr && position < run.rref_value_places.size()) {
    const std::size_t place = run.rref_value_places[position];
    if (place < members->size() && same_key(members->data()[place].first, key)) return &members->data()[place].second;
  }
  return find_entry(payload, key);
}
[[nodiscard]] inline const FieldFreshnessEntry* planned_entry(const RunContext& run, const FieldFreshnessMap& freshness,
                                                              std::size_t position, std::string_view key) {
  return position < run.rref_entry_places.size() ? freshness.find_at(run.rref_entry_places[position], key)
                                                 : freshness.find(key);
}
[[nodiscard]] Json field_freshness_summary(const FieldFreshnessMap& freshness);
// The time and generation members of a DATA-sourced freshness entry, in entry order
// ("last_observed_at" to "current_profile_generation"): observed now, age 0.
void write_data_entry_stamps(Json& entry, std::string_view observed_at, double observed_epoch,
                             std::int64_t source_generation,
                             std::int64_t identity_generation, std::int64_t profile_generation);
// The receive loop's run of consecutive socket failures: whether a failure gets a log line
// and how long the loop waits before the next receive (10 ms doubling, at most 250 ms).
// A received datagram or a receive time-out ends the run.
class SocketErrorStreak {
 public:
  struct Step {
    bool log = true;
    double wait_sec = 0.0;  // seconds
  };
  [[nodiscard]] Step failed(const Error& error);
  void reset() noexcept { consecutive_ = 0; }

 private:
  std::int64_t consecutive_ = 0;  // at most 6
};
// The Windows "connection reset" failure of a UDP receive.
[[nodiscard]] bool is_windows_udp_connreset(const Error& error);
// The name a failure log line gives an exception's kind; call inside a catch handler.
[[nodiscard]] std::string current_exception_kind();

}  // namespace flyvane_v2::core::xplane_listener
