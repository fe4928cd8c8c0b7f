/*
 * Measures the load on the X-Plane receive path and reports it as one JSON document. The
 * listener's calls add counts, gaps and durations to a single LoadState under one mutex, and each
 * processed datagram may close a time window of rates. A snapshot copies that state under the lock
 * and builds the document from the copy, joining it with the observations and freshness the caller
 * passes in. configure and reset start the figures again but keep a configuration, while a new
 * generation signature drops the per-dataref figures alone. When disabled, the recording calls
 * return at once and the snapshot is a short fixed document.
 */
#include "flyvane_v2/core/listeners/xplane_rref_load_diagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/listeners/xplane_rref_load_diagnostics_detail.hpp"

namespace flyvane_v2::core {

using namespace rref_load_detail;

namespace {

// Negative counts as 0; a duration or age as 0.0 when negative or not a number.
[[nodiscard]] std::int64_t clamp0(std::int64_t value) noexcept { return std::max<std::int64_t>(0, value); }
[[nodiscard]] double clamp0(double value) noexcept { return std::isnan(value) ? 0.0 : std::max(0.0, value); }
// Takes seconds and gives milliseconds: 10.00 to 10.05 is 50. Times may be handed in by the
// caller, so a later one that lies before the earlier one counts as no gap instead of a negative
// one.
[[nodiscard]] double gap_ms(double earlier, double later) noexcept { return clamp0((later - earlier) * 1000.0); }

// One shared table without records, so that index_meta can be dereferenced before the first
// configure. It is built on first use and handed out as const, since every holder sees the same
// object.
[[nodiscard]] std::shared_ptr<const IndexTable> empty_index_table() {
  static const auto empty = std::make_shared<const IndexTable>();
  return empty;
}

}  // namespace

// ------------------------------------------------------------------ state

XPlaneRrefLoadDiagnostics::XPlaneRrefLoadDiagnostics(bool enabled, iso_time::MonotonicClock clock,
                                                     iso_time::ThreadCpuClock thread_cpu)
    : enabled_(enabled),
      clock_(clock ? std::move(clock) : iso_time::MonotonicClock(&iso_time::monotonic_seconds)),
      thread_cpu_(thread_cpu ? std::move(thread_cpu) : iso_time::ThreadCpuClock(&iso_time::thread_cpu_seconds)),
      state_(std::make_unique<LoadState>()) {
  // Runs even when disabled, so state_ holds a usable table and start times from the outset. It
  // needs both clocks set, and no lock, as no other thread can know the object yet.
  reset_unlocked_(false);
}

// Defaulted here, where LoadState is a complete type, which a unique_ptr needs in order to delete
// what it owns.
XPlaneRrefLoadDiagnostics::~XPlaneRrefLoadDiagnostics() = default;

// A time given by the caller must come from the same clock as clock_, in seconds, because it is
// subtracted from start times that clock_ supplied.
double XPlaneRrefLoadDiagnostics::now_(std::optional<double> given) const { return given ? *given : clock_(); }

// The reading belongs to the calling thread, so two of them may be subtracted only if the same
// thread took both. Unset means that no reading is to be had, and the figures built on it stay
// unset.
std::optional<double> XPlaneRrefLoadDiagnostics::cpu_() const { return thread_cpu_(); }

// The caller must hold mutex_, the constructor excepted. A new state is filled aside and then
// moved in whole, so a field not set here returns to its default, including the generation
// signature and its reset count.
void XPlaneRrefLoadDiagnostics::reset_unlocked_(bool keep_configuration) {
  LoadState fresh;
  if (keep_configuration) {
    // Both are taken over before the old state is replaced below; they are the part that a reset
    // with keep_configuration preserves.
    fresh.configured = state_->configured;
    fresh.index_meta = state_->index_meta;
  } else {
    fresh.index_meta = empty_index_table();
  }
  fresh.started_monotonic = clock_();
  fresh.started_thread_cpu = cpu_();
  fresh.last_listener_thread_cpu = fresh.started_thread_cpu;
  // One observation for each record, at the same position. The folding of pending entries and the
  // snapshot rows both rely on the two lists running in parallel.
  fresh.per_dataref.assign(fresh.index_meta->records.size(), DatarefObservation{});
  // Room is taken once, here, so that collecting entries up to the limit does not allocate while
  // datagrams arrive.
  fresh.pending.indices.reserve(kPendingEntryLimit);
  fresh.window_started_mono = fresh.started_monotonic;
  fresh.window_started_cpu = fresh.started_thread_cpu;
  *state_ = std::move(fresh);
}

// Replaces the configuration and starts all figures again. The checks come before any change, so
// an error leaves the earlier configuration and its figures in place. When disabled, nothing is
// checked and the call reports success.
std::optional<Error> XPlaneRrefLoadDiagnostics::configure(const XPlaneRrefLoadConfigure& args) {
  if (!enabled_) return std::nullopt;
  // A missing pointer, a JSON null and an object are accepted; an array, a number or text is an
  // error.
  const auto mapping_or_none = [](const Json* value) { return value == nullptr || value->is_null() || value->is_object(); };
  if (!mapping_or_none(args.inventory)) return Error{"ValueError", "inventory must be a mapping"};
  if (!mapping_or_none(args.socket_details)) return Error{"ValueError", "socket_details must be a mapping"};
  // Without indices there is nothing to ask a policy for, so an empty subscription list may come
  // without the callback.
  if (!args.policy_for_dataref && !args.index_to_dataref.empty()) {
    return Error{"ValueError", "policy_for_dataref is required"};
  }

  // The table is built, and the listener's callback called, before the lock is taken.
  const std::unordered_set<std::string> profile_specific(args.profile_specific_datarefs.begin(),
                                                         args.profile_specific_datarefs.end());
  auto table = std::make_shared<IndexTable>();
  for (const auto& [index, dataref] : args.index_to_dataref) {
    const XPlaneRrefFieldPolicy policy = args.policy_for_dataref(dataref);
    IndexRecord record{index,
                       dataref,
                       policy.group,
                       policy.criticality,
                       policy.expected_subscription_hz,
                       policy.max_age_sec,
                       profile_specific.contains(dataref)};
    // An index that comes twice keeps its first position and takes the later record. With indices
    // 7, 9, 7 the table has two records, and position 0 holds the data of the last 7. Pushing a
    // second record would leave a row that no index leads to.
    const auto [it, added] = table->position.emplace(index, table->records.size());
    if (added) {
      table->records.push_back(std::move(record));
    } else {
      table->records[it->second] = std::move(record);
    }
  }
  table->index_densely();
  auto configured = std::make_shared<LoadConfiguration>();
  configured->profile = args.profile;
  // A null inventory or socket detail leaves the default that LoadConfiguration was made with.
  if (args.inventory != nullptr && args.inventory->is_object()) *configured->subscription_inventory = *args.inventory;
  if (args.socket_details != nullptr && args.socket_details->is_object()) *configured->socket = *args.socket_details;
  configured->requested_hz = args.requested_hz;
  configured->resubscribe_interval_sec = args.resubscribe_interval_sec;
  configured->critical_sources = args.critical_sources;

  const std::lock_guard lock(mutex_);
  // Both pointers must be in the state before the reset, which copies them from there and sizes
  // per_dataref by the new table. They are swapped, not edited, so a capture taken earlier goes on
  // reading its own table.
  state_->configured = std::move(configured);
  state_->index_meta = std::move(table);
  reset_unlocked_(true);
  return std::nullopt;
}

void XPlaneRrefLoadDiagnostics::reset() {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  reset_unlocked_(true);
}

// To be called on the listener thread itself. The CPU time stored by configure or reset belongs to
// whichever thread called them and cannot be compared with this one's. Only the start points move;
// counts already made are kept.
void XPlaneRrefLoadDiagnostics::begin_listener_thread() {
  if (!enabled_) return;
  const double now = clock_();
  const std::optional<double> cpu = cpu_();
  const std::lock_guard lock(mutex_);
  LoadState& s = *state_;
  s.started_monotonic = now;
  s.window_started_mono = now;
  s.started_thread_cpu = cpu;
  s.last_listener_thread_cpu = cpu;
  s.window_started_cpu = cpu;
}

// Ties the per-dataref figures to one generation signature. When it changes, those figures restart
// while totals, timings and windows go on. Call it before rref_entries for the same datagram, or
// that datagram's entries are dropped with the old ones.
void XPlaneRrefLoadDiagnostics::bind_generation(std::span<const std::int64_t> signature) {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  LoadState& s = *state_;
  // Compared where it is kept: the same signature, every datagram of a steady run, makes no copy.
  if (!s.generation_signature.has_value()) {
    // The first signature is only remembered. Nothing came before it, so it does not count as a
    // reset: signatures {1,4}, {1,4}, {1,5} give a reset count of 1.
    s.generation_signature.emplace(signature.begin(), signature.end());
    return;
  }
  if (std::ranges::equal(*s.generation_signature, signature)) return;
  s.generation_signature->assign(signature.begin(), signature.end());
  ++s.generation_reset_count;
  s.per_dataref.assign(s.index_meta->records.size(), DatarefObservation{});
  // Entries still waiting belong to the old generation. Left here, they would be folded into the
  // new generation's figures later.
  s.pending.clear();
}

void XPlaneRrefLoadDiagnostics::socket_timeout() {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  ++state_->socket_timeout_count;
}

void XPlaneRrefLoadDiagnostics::socket_error() {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  ++state_->socket_error_count;
}

// ------------------------------------------------------------------ accounting

void XPlaneRrefLoadDiagnostics::datagram_received(std::string_view kind, std::int64_t size, std::optional<double> now) {
  if (!enabled_) return;
  // Read before the lock is taken, so that time spent waiting for the mutex does not appear as a
  // receive gap.
  const double observed = now_(now);
  const std::lock_guard lock(mutex_);
  LoadState& s = *state_;
  ++s.udp_datagrams_received_total;
  s.udp_bytes_received_total += clamp0(size);
  // The first datagram has no predecessor, so n datagrams give n - 1 gaps.
  if (s.last_udp_monotonic.has_value()) {
    const double gap = gap_ms(*s.last_udp_monotonic, observed);
    s.udp_interarrival.add(gap);
    increment_gaps(s.udp_gap_counts, gap);
  }
  s.last_udp_monotonic = observed;
  if (kind == "rref") {
    ++s.rref_datagrams_received;
    s.rref_bytes_received += clamp0(size);
    ++s.window_rref_datagrams;
    // RREF gaps are kept apart from those of all datagrams. With RREF at 0 ms, DATA at 30 and RREF
    // at 50, the UDP gaps are 30 and 20 while the one RREF gap is 50.
    if (s.last_rref_monotonic.has_value()) {
      const double gap = gap_ms(*s.last_rref_monotonic, observed);
      s.rref_interarrival.add(gap);
      increment_gaps(s.rref_gap_counts, gap);
    }
    s.last_rref_monotonic = observed;
  } else if (kind == "data") {
    ++s.data_datagrams_received;
    s.data_bytes_received += clamp0(size);
  } else {
    // Datagrams of another kind have no byte count of their own; their bytes show only in the UDP
    // total.
    ++s.unknown_datagrams_received;
  }
  // The first datagram of whatever kind after end_resubscribe completes the refresh measurement.
  // If the last one before the refresh came at 10.00, the refresh ended at 10.03 and this one
  // comes at 10.05, the wait after the refresh is 20 ms and the receive gap across it 50 ms.
  if (s.refresh_pending_end_mono.has_value()) {
    s.refresh_to_next_datagram.add(gap_ms(*s.refresh_pending_end_mono, observed));
    if (s.refresh_previous_receive_mono.has_value()) {
      const double overlap = gap_ms(*s.refresh_previous_receive_mono, observed);
      s.refresh_overlap_receive_gap.add(overlap);
      s.largest_receive_gap_overlapping_refresh_ms =
          std::max(s.largest_receive_gap_overlapping_refresh_ms.value_or(overlap), overlap);
    }
    // Cleared so that later datagrams, whose gaps have nothing to do with the refresh, are not
    // measured against it.
    s.refresh_pending_end_mono.reset();
    s.refresh_previous_receive_mono.reset();
  }
}

void XPlaneRrefLoadDiagnostics::rref_entries(std::int64_t total, std::span<const std::int64_t> recognized_indices,
                                             std::int64_t unknown, double observed_monotonic) {
  // The per-dataref figures are not updated here. Recognized indices are collected with their time
  // and folded in later as a batch, which keeps the work for each datagram small. The caller does
  // its own counting: total is not checked against the recognized and unknown entries.
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  LoadState& s = *state_;
  s.rref_entries_received_total += clamp0(total);
  s.rref_entries_recognized += static_cast<std::int64_t>(recognized_indices.size());
  s.rref_entries_unknown_index += clamp0(unknown);
  s.entries_per_datagram.add(static_cast<double>(clamp0(total)));
  s.window_rref_entries += clamp0(total);
  s.pending.add(recognized_indices, observed_monotonic);
  // Tested after adding, so one datagram may carry the list past the limit before it is emptied.
  if (s.pending.indices.size() >= kPendingEntryLimit) {
    // Folding and clearing belong together: entries left in the list would be counted again by the
    // next fold.
    s.pending.fold_into(*s.index_meta, s.per_dataref);
    s.pending.clear();
  }
}

// A name that is not in kTimingNames is ignored without a sign to the caller. The position found
// there is also the position in timings, so the two must keep the same order.
void XPlaneRrefLoadDiagnostics::timing(std::string_view name, double milliseconds) {
  if (!enabled_) return;
  const auto it = std::find(kTimingNames.begin(), kTimingNames.end(), name);
  const std::lock_guard lock(mutex_);
  if (it != kTimingNames.end()) state_->timings[static_cast<std::size_t>(it - kTimingNames.begin())].add(milliseconds);
}

void XPlaneRrefLoadDiagnostics::core_snapshot_suppressed() {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  ++state_->rref_core_snapshot_not_ready_count;
}

// Closes the account of one datagram after the listener has handled it. It must run on the
// listener thread, as it reads that thread's CPU time.
void XPlaneRrefLoadDiagnostics::datagram_processed(const XPlaneRrefDatagramProcessed& p) {
  if (!enabled_) return;
  const double observed = now_(p.now);
  const std::lock_guard lock(mutex_);
  LoadState& s = *state_;
  // The first entry of kTimingNames is the total for a datagram, so it is fed here and not by
  // name. The distribution gets the duration as given; the window sums use the clamped one.
  s.timings[0].add(p.duration_ms);
  const double d = clamp0(p.duration_ms);
  s.window_processing_total_ms += d;
  ++s.window_processing_count;
  s.window_processing_max_ms = std::max(s.window_processing_max_ms, d);
  // A sample counts whatever the datagram's kind, but only an RREF datagram is counted for
  // yielding none.
  if (p.emitted) {
    ++s.normalized_samples_emitted;
    ++s.window_samples;
  } else if (p.kind == "rref") {
    ++s.rref_datagrams_without_normalized_sample;
  }
  if (p.critical_max_age_sec.has_value()) {
    const double a = clamp0(*p.critical_max_age_sec);
    s.window_critical_max_age = std::max(s.window_critical_max_age, a);
    // The first critical age reported after begin_resubscribe becomes the after-refresh figure.
    // Clearing the start time keeps later datagrams from replacing it, and a datagram without an
    // age leaves the measurement waiting.
    if (s.refresh_start_mono.has_value()) {
      s.last_post_refresh_critical_max_age = a;
      s.refresh_start_mono.reset();
    }
  }
  s.window_stale_critical_count = std::max(s.window_stale_critical_count, clamp0(p.stale_critical_count));
  s.last_listener_thread_cpu = cpu_();
  // Comes last, so that this datagram's own figures are part of the window it may close.
  roll_windows_unlocked_(observed);
}

// Called with mutex_ held. Only a processed datagram can close a window, so a silence does not
// produce empty windows; it ends up inside one long window.
void XPlaneRrefLoadDiagnostics::roll_windows_unlocked_(double now) {
  LoadState& s = *state_;
  const double elapsed = now - s.window_started_mono;
  // Written as a negation so that an elapsed time of NaN also returns here instead of closing a
  // window.
  if (!(elapsed >= kWindowSec)) return;
  const std::optional<double> cpu_now = cpu_();
  std::optional<double> cpu_spent;
  // Unset if either reading is missing, and then both CPU members of the window stay unset rather
  // than showing zero.
  if (cpu_now.has_value() && s.window_started_cpu.has_value()) cpu_spent = clamp0(*cpu_now - *s.window_started_cpu);
  LoadWindow w;
  w.wall_sec = rounded(elapsed);
  // Rates divide by the time that really passed, which is at least kWindowSec and longer when
  // datagrams pause.
  w.rref_datagrams_per_sec = rate(s.window_rref_datagrams, elapsed);
  w.rref_entries_per_sec = rate(s.window_rref_entries, elapsed);
  w.normalized_samples_per_sec = rate(s.window_samples, elapsed);
  if (s.window_processing_count > 0) {
    w.mean_processing_ms = rounded(s.window_processing_total_ms / static_cast<double>(s.window_processing_count));
  }
  w.max_processing_ms = rounded(s.window_processing_max_ms);
  w.critical_field_max_age_sec = rounded(s.window_critical_max_age);
  w.stale_critical_field_count = s.window_stale_critical_count;
  w.resubscribe_cycles = s.window_resubscribe_cycles;
  w.listener_thread_cpu_sec = rounded(cpu_spent);
  // 0.5 s of CPU time in a window of 10 s gives 5 percent. The division is sound because a window
  // reaches this point only after kWindowSec.
  if (cpu_spent.has_value()) w.approx_listener_thread_cpu_percent = rounded(100.0 * *cpu_spent / elapsed);
  s.recent_windows.push_back(std::move(w));
  // The oldest window goes first, so the list stays in time order, which the snapshot's window
  // list keeps.
  if (s.recent_windows.size() > kRecentWindowLimit) s.recent_windows.erase(s.recent_windows.begin());
  // The next window starts at the moment this one ended, so no time falls between them. Each
  // window_ field has to be set back here by hand; one left out would carry its sum into the next
  // window.
  s.window_started_mono = now;
  s.window_started_cpu = cpu_now;
  s.window_rref_datagrams = 0;
  s.window_rref_entries = 0;
  s.window_samples = 0;
  s.window_processing_total_ms = 0.0;
  s.window_processing_count = 0;
  s.window_processing_max_ms = 0.0;
  s.window_critical_max_age = 0.0;
  s.window_stale_critical_count = 0;
  s.window_resubscribe_cycles = 0;
}

// Notes the state just before a refresh. The last receive time is stored now because datagrams
// that arrive during the refresh move last_udp_monotonic on. If none has arrived yet it is unset,
// and no gap across the refresh is measured.
void XPlaneRrefLoadDiagnostics::begin_resubscribe(std::optional<double> now, std::optional<double> critical_max_age_sec) {
  if (!enabled_) return;
  const double observed = now_(now);
  const std::lock_guard lock(mutex_);
  LoadState& s = *state_;
  s.refresh_start_mono = observed;
  s.refresh_previous_receive_mono = s.last_udp_monotonic;
  s.refresh_pre_critical_max_age = critical_max_age_sec;
}

// Adds the result of a finished cycle and sets the mark that the next datagram_received measures
// from. Without a begin_resubscribe before it, only the wait after the refresh is measured, not
// the gap across it.
void XPlaneRrefLoadDiagnostics::end_resubscribe(const XPlaneRrefResubscribeEnd& end) {
  if (!enabled_) return;
  const double observed = now_(end.now);
  const std::lock_guard lock(mutex_);
  LoadState& s = *state_;
  ++s.resubscribe_cycle_count;
  s.resubscribe_requested_dataref_count += clamp0(end.requested);
  s.resubscribe_sendto_success_count += clamp0(end.success);
  s.resubscribe_sendto_error_count += clamp0(end.errors);
  s.resubscribe_duration.add(clamp0(end.duration_ms));
  ++s.window_resubscribe_cycles;
  s.refresh_pending_end_mono = observed;
}

void XPlaneRrefLoadDiagnostics::observe_log_queue_size(std::int64_t size) {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  // Keeps the highest size reported since the last reset; a negative size counts as 0.
  state_->log_queue_max_observed_size = std::max(state_->log_queue_max_observed_size, clamp0(size));
}

// ------------------------------------------------------------------ snapshot

XPlaneRrefLoadCapture XPlaneRrefLoadDiagnostics::capture() const {
  // The lock is held just for the copy, so building a document does not stop the listener. The
  // configuration and the index table are shared with the copy by pointer. Unlike the other calls
  // this one does not look at enabled_; snapshot does so before calling it.
  const std::lock_guard lock(mutex_);
  return XPlaneRrefLoadCapture(std::make_shared<const LoadState>(*state_));
}

Json XPlaneRrefLoadDiagnostics::snapshot(const XPlaneRrefLoadSnapshotInputs& inputs) const {
  if (!enabled_) {
    Json out = Json::object();
    auto& obj = out.get_ref<Json::object_t&>();
    obj.append_new("schema", Json(std::string(XPLANE_RREF_LOAD_SCHEMA)));
    obj.append_new("enabled", Json(false));
    obj.append_new("authority_used", Json(false));
    obj.append_new("limitations", Json::array({"instrumentation_disabled"}));
    return out;
  }
  // The time is taken before the copy, so a datagram may slip in between and be later than now.
  // Ages are clamped at 0 for that reason among others.
  const double now = now_(inputs.now);
  return capture().document(inputs, now);
}

XPlaneRrefLoadCapture::XPlaneRrefLoadCapture(std::shared_ptr<const LoadState> state) : state_(std::move(state)) {}

namespace {

// Default raw datarefs for each critical field, in order of preference when ages tie. Each field
// has room for three names; slots without one are empty and skipped. The configuration may replace
// a field's list or add fields.
constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 3>>, 12> kDefaultCriticalSources = {{
    {"lat", {"sim/flightmodel/position/latitude"}},
    {"lon", {"sim/flightmodel/position/longitude"}},
    {"on_ground", {"sim/flightmodel/failures/onground_any"}},
    {"wow",
     {"sim/flightmodel2/gear/on_ground[0]", "sim/flightmodel2/gear/on_ground[1]",
      "sim/flightmodel2/gear/on_ground[2]"}},
    {"ias_kts", {"sim/cockpit2/gauges/indicators/airspeed_kts_pilot"}},
    {"gs_kts", {"sim/flightmodel/position/groundspeed"}},
    {"vs_fpm", {"sim/flightmodel/position/vh_ind_fpm"}},
    {"radio_alt_ft", {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot"}},
    {"alt_agl_ft", {"sim/flightmodel/position/y_agl"}},
    {"source_sim_time", {"sim/time/total_running_time_sec"}},
    {"loc_dev_dots", {"sim/cockpit/radios/nav1_hdef_dot"}},
    {"gs_dev_dots", {"sim/cockpit/radios/nav1_vdef_dot"}},
}};

// The freshness entry under `key`; anything but an object reads as none.
[[nodiscard]] const Json* freshness_entry(const Json* freshness, const std::string& key) {
  if (freshness == nullptr || !freshness->is_object()) return nullptr;
  const auto it = freshness->find(key);
  if (it == freshness->end() || !it->is_object()) return nullptr;
  return &*it;
}

// Only the boolean true itself says fresh.
[[nodiscard]] bool says_fresh(const Json* entry) {
  if (entry == nullptr) return false;
  const auto it = entry->find("fresh");
  return it != entry->end() && it->is_boolean() && it->get<bool>();
}

[[nodiscard]] std::vector<PerDatarefRow> per_dataref_rows(const LoadState& s, const XPlaneRrefFieldObservations* obs,
                                                          const Json* freshness, double now) {
  std::vector<PerDatarefRow> rows;
  const auto& records = s.index_meta->records;
  // Works on a copy, because the captured state is const. Entries not yet folded in are added to
  // it, so the rows include the newest datagrams without changing what the listener will fold
  // later.
  std::vector<DatarefObservation> observed = s.per_dataref;
  s.pending.fold_into(*s.index_meta, observed);
  rows.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The conditional gives a temporary copy, and binding it to a const reference keeps it alive
    // to the end of the loop body.
    const DatarefObservation& stats = i < observed.size() ? observed[i] : DatarefObservation{};
    PerDatarefRow row;
    row.meta = &records[i];
    row.observation_count = stats.observation_count;
    if (stats.first_observed_monotonic) {
      // begin_listener_thread can move the start time past an observation already made, which
      // would give a negative offset; it is shown as 0.
      row.first_observed_offset_sec = rounded(std::max(0.0, *stats.first_observed_monotonic - s.started_monotonic));
    }
    if (stats.last_observed_monotonic) {
      row.last_observed_offset_sec = rounded(std::max(0.0, *stats.last_observed_monotonic - s.started_monotonic));
    }
    row.effective_observation_hz = rounded(stats.effective_hz());
    row.last_gap_sec = rounded(stats.last_gap_sec);
    row.max_gap_sec = rounded(stats.max_gap_sec);
    const XPlaneRrefFieldObservation* observation = nullptr;
    if (obs != nullptr) {
      const auto it = obs->find(records[i].index);
      if (it != obs->end()) observation = &it->second;
    }
    if (observation != nullptr) {
      // An observation whose time is not finite leaves the age unset. With now at 105.0 and an
      // observation at 102.5 the age is 2.5.
      if (std::isfinite(observation->observed_monotonic)) {
        row.current_age_sec = rounded(std::max(0.0, now - observation->observed_monotonic));
      }
      row.source_generation = observation->source_generation;
      row.aircraft_identity_generation = observation->aircraft_identity_generation;
      row.profile_generation = observation->profile_generation;
    }
    // The freshness entry, looked up here by dataref name, decides first: one that says fresh wins
    // even if there is no observation. Otherwise the row is stale when an observation exists and
    // missing when none does.
    if (says_fresh(freshness_entry(freshness, records[i].dataref))) {
      row.freshness_status = FreshnessStatus::fresh;
    } else {
      row.freshness_status = observation == nullptr ? FreshnessStatus::missing : FreshnessStatus::stale;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Sums up the rows for each name in kGroupNames. A group without rows still gets its object, with
// counts of 0, and a row whose group is not in that list appears in no summary.
[[nodiscard]] Json group_summaries(const std::vector<PerDatarefRow>& rows) {
  Json out = Json::object();
  auto& groups = out.get_ref<Json::object_t&>();
  for (const std::string_view name : kGroupNames) {
    std::int64_t subscribed = 0;
    std::int64_t observed = 0;
    std::int64_t never = 0;
    std::array<std::int64_t, 3> statuses{};
    std::vector<double> rates;
    std::optional<double> max_gap;
    for (const PerDatarefRow& row : rows) {
      if (row.meta->group != name) continue;
      ++subscribed;
      if (row.observation_count > 0) ++observed;
      if (row.observation_count == 0) ++never;
      // Rows without a rate are left out, so the minimum, median and maximum describe measured
      // datarefs only. Those never observed show in never_observed_count instead.
      if (row.effective_observation_hz) rates.push_back(*row.effective_observation_hz);
      if (row.max_gap_sec) max_gap = std::max(max_gap.value_or(*row.max_gap_sec), *row.max_gap_sec);
      // Indexed by the enum's value. The array has three places, so a further FreshnessStatus
      // value would need a larger one.
      ++statuses[static_cast<std::size_t>(row.freshness_status)];
    }
    // Sorted so that the front is the minimum and the back the maximum.
    std::sort(rates.begin(), rates.end());
    Json g = Json::object();
    auto& obj = g.get_ref<Json::object_t&>();
    obj.append_new("subscribed_dataref_count", Json(subscribed));
    obj.append_new("observed_dataref_count", Json(observed));
    obj.append_new("never_observed_count", Json(never));
    obj.append_new("effective_hz_min",
                   to_json_value(rates.empty() ? std::nullopt : rounded(rates.front())));
    obj.append_new("effective_hz_median", to_json_value(rounded(percentile(rates, 0.5))));
    obj.append_new("effective_hz_max", to_json_value(rates.empty() ? std::nullopt : rounded(rates.back())));
    obj.append_new("max_observation_gap_sec", to_json_value(rounded(max_gap)));
    obj.append_new("fresh_count", Json(statuses[static_cast<std::size_t>(FreshnessStatus::fresh)]));
    obj.append_new("stale_count", Json(statuses[static_cast<std::size_t>(FreshnessStatus::stale)]));
    obj.append_new("missing_count", Json(statuses[static_cast<std::size_t>(FreshnessStatus::missing)]));
    groups.append_new(name, std::move(g));
  }
  return out;
}

// Chooses for each critical field the raw dataref that stands for it and reports that row's
// figures. The source named by the field's freshness entry comes first; without one, the candidate
// with the youngest observation is taken.
[[nodiscard]] Json critical_fields(const LoadState& s, const std::vector<PerDatarefRow>& rows, const Json* freshness,
                                   const std::array<std::int64_t, 3>& generations) {
  std::unordered_map<std::string_view, const PerDatarefRow*> by_dataref;
  // The keys are views into the records' own strings, which outlive this map.
  for (const PerDatarefRow& row : rows) by_dataref[row.meta->dataref] = &row;  // the later row wins

  // A vector instead of a map, to keep the order: the default fields first, then those that only
  // the configuration names.
  std::vector<std::pair<std::string, std::vector<std::string>>> table;
  for (const auto& [field, sources] : kDefaultCriticalSources) {
    std::vector<std::string> candidates;
    for (const std::string_view source : sources) {
      if (!source.empty()) candidates.emplace_back(source);
    }
    table.emplace_back(std::string(field), std::move(candidates));
  }
  if (s.configured) {
    for (const auto& [field, sources] : s.configured->critical_sources) {
      const std::string& name = field;  // clang 14 cannot capture a structured binding in a lambda
      const auto it = std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == name; });
      if (it != table.end()) {
        // The configured list replaces the default one whole; the two are not merged.
        it->second = sources;
      } else {
        table.emplace_back(field, sources);
      }
    }
  }

  Json out = Json::object();
  auto& fields = out.get_ref<Json::object_t&>();
  for (const auto& [field, candidates] : table) {
    // Looked up by the field's name, such as "lat", whereas the rows use the dataref's name.
    const Json* entry = freshness_entry(freshness, field);
    std::string named;
    if (entry != nullptr) {
      const auto it = entry->find("source");
      // A null, zero or empty source counts as none named. A value that is not text is turned into
      // text, so that it can still be looked up and shown.
      if (it != entry->end() && pyjson::truthy(*it)) named = it->is_string() ? it->get<std::string>() : pyfloat::py_str(*it);
    }
    const PerDatarefRow* chosen = nullptr;
    std::optional<std::string> selected;
    if (!named.empty()) {
      // The named source is reported even when it is not among the candidates or not subscribed.
      // In the latter case there is no row, so the figures taken from one are unset.
      selected = named;
      const auto it = by_dataref.find(named);
      if (it != by_dataref.end()) chosen = it->second;
    } else {
      // Rows with an age before rows without one, then the smaller age; ties keep order.
      for (const std::string& candidate : candidates) {
        const auto it = by_dataref.find(candidate);
        if (it == by_dataref.end()) continue;
        const PerDatarefRow* row = it->second;
        const auto key = [](const PerDatarefRow* r) {
          // An age of 0.4 gives (false, 0.4) and a missing age (true, 0.0), and false sorts before
          // true. Without the flag a missing age would look like the youngest.
          return std::pair<bool, double>(!r->current_age_sec.has_value(), r->current_age_sec.value_or(0.0));
        };
        if (chosen == nullptr || key(row) < key(chosen)) chosen = row;
      }
      if (chosen != nullptr) selected = chosen->meta->dataref;
    }
    Json raw = Json::array();
    for (const std::string& candidate : candidates) raw.push_back(candidate);
    FreshnessStatus status = FreshnessStatus::missing;
    // The field's own entry outranks the row: it can say fresh while the raw dataref's row is
    // stale.
    if (says_fresh(entry)) {
      status = FreshnessStatus::fresh;
    } else if (chosen != nullptr) {
      status = chosen->freshness_status;
    }
    Json source_mode = Json(nullptr);
    if (entry != nullptr) {
      const auto it = entry->find("source_mode");
      if (it != entry->end()) source_mode = *it;
    }
    Json e = Json::object();
    auto& obj = e.get_ref<Json::object_t&>();
    obj.append_new("selected_raw_source", to_json_value(selected));
    obj.append_new("selected_source_mode", std::move(source_mode));
    obj.append_new("raw_sources", std::move(raw));
    obj.append_new("effective_observation_hz", to_json_value(chosen ? chosen->effective_observation_hz : std::nullopt));
    obj.append_new("current_age_sec", to_json_value(chosen ? chosen->current_age_sec : std::nullopt));
    obj.append_new("max_observed_gap_sec", to_json_value(chosen ? chosen->max_gap_sec : std::nullopt));
    obj.append_new("freshness_status", to_json_value(status));
    obj.append_new("source_generation", to_json_value(chosen ? chosen->source_generation : std::nullopt));
    obj.append_new("identity_generation", to_json_value(chosen ? chosen->aircraft_identity_generation : std::nullopt));
    obj.append_new("profile_generation", to_json_value(chosen ? chosen->profile_generation : std::nullopt));
    // The listener's present generations stand beside those of the chosen observation, so a reader
    // can see whether the observation dates from an earlier one. The order is source, identity,
    // profile.
    obj.append_new("current_source_generation", Json(generations[0]));
    obj.append_new("current_identity_generation", Json(generations[1]));
    obj.append_new("current_profile_generation", Json(generations[2]));
    obj.append_new("authority_used", Json(false));
    fields.append_new(field, std::move(e));
  }
  return out;
}

// Puts the counts of long gaps into the same object as the distribution's summary. The labels are
// a local object, so their values can be moved out.
[[nodiscard]] Json with_gap_labels(const BoundedDistribution& distribution, const GapCounts& gaps) {
  Json out = distribution.summary();
  Json labels = gap_labels(gaps);
  for (auto& [key, value] : labels.get_ref<Json::object_t&>()) {
    out.get_ref<Json::object_t&>().append_new(key, std::move(value));
  }
  return out;
}

}  // namespace

// Reads only the captured copy and its arguments, so it needs no lock, and one capture can be
// turned into a document more than once.
Json XPlaneRrefLoadCapture::document(const XPlaneRrefLoadSnapshotInputs& in, double now) const {
  const LoadState& s = *state_;
  const double elapsed = std::max(0.0, now - s.started_monotonic);
  // Built once and used for the groups, the per-dataref list, the critical fields and the top
  // lists, so these parts agree with each other.
  const std::vector<PerDatarefRow> rows = per_dataref_rows(s, in.observations, in.freshness, now);

  Json out = Json::object();
  auto& doc = out.get_ref<Json::object_t&>();
  doc.append_new("schema", Json(std::string(XPLANE_RREF_LOAD_SCHEMA)));
  doc.append_new("enabled", Json(true));
  doc.append_new("authority_used", Json(false));
  doc.append_new("capture_duration_sec", to_json_value(rounded(elapsed)));
  // Before the first configure the profile is null, while the inventory here and the socket
  // further down are empty objects.
  doc.append_new("profile", s.configured ? Json(s.configured->profile) : Json(nullptr));
  doc.append_new("subscription_inventory", s.configured ? *s.configured->subscription_inventory : Json::object());

  Json datagrams = Json::object();
  {
    auto& d = datagrams.get_ref<Json::object_t&>();
    d.append_new("udp_datagrams_received_total", Json(s.udp_datagrams_received_total));
    d.append_new("udp_bytes_received_total", Json(s.udp_bytes_received_total));
    d.append_new("rref_datagrams_received", Json(s.rref_datagrams_received));
    d.append_new("rref_bytes_received", Json(s.rref_bytes_received));
    d.append_new("data_datagrams_received", Json(s.data_datagrams_received));
    d.append_new("data_bytes_received", Json(s.data_bytes_received));
    d.append_new("unknown_datagrams_received", Json(s.unknown_datagrams_received));
    d.append_new("socket_timeout_count", Json(s.socket_timeout_count));
    d.append_new("socket_error_count", Json(s.socket_error_count));
    // A fixed text in place of a number, so a reader must not expect a count under this key.
    d.append_new("udp_packet_drop_count", Json("not_directly_observable"));
  }
  doc.append_new("datagrams", std::move(datagrams));

  Json entries = Json::object();
  {
    auto& e = entries.get_ref<Json::object_t&>();
    e.append_new("received_total", Json(s.rref_entries_received_total));
    e.append_new("recognized", Json(s.rref_entries_recognized));
    e.append_new("unknown_index", Json(s.rref_entries_unknown_index));
    e.append_new("entries_per_datagram", s.entries_per_datagram.summary());
  }
  doc.append_new("rref_entries", std::move(entries));

  Json interarrival = Json::object();
  interarrival.get_ref<Json::object_t&>().append_new("udp", with_gap_labels(s.udp_interarrival, s.udp_gap_counts));
  interarrival.get_ref<Json::object_t&>().append_new("rref", with_gap_labels(s.rref_interarrival, s.rref_gap_counts));
  doc.append_new("interarrival_ms", std::move(interarrival));

  Json processing = Json::object();
  for (std::size_t i = 0; i < kTimingNames.size(); ++i) {
    processing.get_ref<Json::object_t&>().append_new(kTimingNames[i], s.timings[i].summary());
  }
  doc.append_new("processing_ms", std::move(processing));
  Json stage_limits = Json::object();
  stage_limits.get_ref<Json::object_t&>().append_new("identity_profile_processing_ms",
                                                     Json("listener_identity_merge_only"));
  stage_limits.get_ref<Json::object_t&>().append_new("launcher_profile_application_ms",
                                                     Json("not_separately_measurable_outside_listener"));
  doc.append_new("processing_stage_limitations", std::move(stage_limits));

  Json output = Json::object();
  {
    auto& o = output.get_ref<Json::object_t&>();
    o.append_new("normalized_samples_emitted", Json(s.normalized_samples_emitted));
    // Comes from the caller and not from this state, so it need not match the emitted count above,
    // which restarts with each reset.
    o.append_new("normalized_listener_packet_count", Json(in.normalized_packet_count));
    o.append_new("rref_datagrams_without_normalized_sample", Json(s.rref_datagrams_without_normalized_sample));
    o.append_new("rref_core_snapshot_not_ready_count", Json(s.rref_core_snapshot_not_ready_count));
    // These three rates cover the whole time since the start, unlike those in recent_windows,
    // which cover one window each.
    o.append_new("rref_datagrams_per_sec", to_json_value(rate(s.rref_datagrams_received, elapsed)));
    o.append_new("rref_entries_per_sec", to_json_value(rate(s.rref_entries_received_total, elapsed)));
    o.append_new("normalized_samples_per_sec", to_json_value(rate(s.normalized_samples_emitted, elapsed)));
  }
  doc.append_new("output", std::move(output));
  doc.append_new("groups", group_summaries(rows));
  Json per_dataref = Json::array();
  per_dataref.get_ref<Json::array_t&>().reserve(rows.size());
  for (const PerDatarefRow& row : rows) per_dataref.push_back(row.to_dict());
  doc.append_new("per_dataref", std::move(per_dataref));
  doc.append_new("critical_fields", critical_fields(s, rows, in.freshness, in.generations));
  doc.append_new("top_slowest_effective_hz", top_rows(rows, TopKey::effective_observation_hz, false, true));
  doc.append_new("top_largest_observation_gap", top_rows(rows, TopKey::max_gap_sec, true, true));
  doc.append_new("top_oldest_current_observation", top_rows(rows, TopKey::current_age_sec, true, true));

  Json resubscribe = Json::object();
  {
    auto& r = resubscribe.get_ref<Json::object_t&>();
    r.append_new("interval_sec", s.configured ? Json(s.configured->resubscribe_interval_sec) : Json(nullptr));
    r.append_new("requested_hz", s.configured ? Json(s.configured->requested_hz) : Json(nullptr));
    r.append_new("cycle_count", Json(s.resubscribe_cycle_count));
    r.append_new("requested_dataref_count", Json(s.resubscribe_requested_dataref_count));
    r.append_new("sendto_success_count", Json(s.resubscribe_sendto_success_count));
    r.append_new("sendto_error_count", Json(s.resubscribe_sendto_error_count));
    r.append_new("cycle_duration_ms", s.resubscribe_duration.summary());
    r.append_new("refresh_end_to_next_datagram_ms", s.refresh_to_next_datagram.summary());
    r.append_new("receive_gap_overlapping_refresh_ms", s.refresh_overlap_receive_gap.summary());
    r.append_new("largest_receive_gap_overlapping_refresh_ms",
                 to_json_value(rounded(s.largest_receive_gap_overlapping_refresh_ms)));
    // The value before a refresh is replaced when the refresh begins, the one after it only when a
    // later datagram reports an age. In between, the second still belongs to an earlier refresh.
    r.append_new("critical_max_age_before_refresh_sec", to_json_value(rounded(s.refresh_pre_critical_max_age)));
    r.append_new("critical_max_age_after_first_post_refresh_packet_sec",
                 to_json_value(rounded(s.last_post_refresh_critical_max_age)));
  }
  doc.append_new("resubscribe", std::move(resubscribe));

  Json windows = Json::array();
  // Closed windows only; the figures of the window still running are not shown here.
  for (const LoadWindow& w : s.recent_windows) windows.push_back(w.to_dict());
  doc.append_new("recent_windows", std::move(windows));
  doc.append_new("trend", trend_summary(s.recent_windows));

  std::optional<double> cpu;
  if (s.last_listener_thread_cpu && s.started_thread_cpu) {
    // Runs from the thread's start to the last processed datagram, whereas elapsed runs to now.
    // During a silence the percentage below therefore sinks: 2.0 s of CPU time is 4 percent after
    // 50 s and 2 percent after 100 s.
    cpu = std::max(0.0, *s.last_listener_thread_cpu - *s.started_thread_cpu);
  }
  Json thread_cpu = Json::object();
  {
    auto& t = thread_cpu.get_ref<Json::object_t&>();
    t.append_new("measurement", Json(cpu ? "available" : "not_available"));
    t.append_new("listener_thread_cpu_sec", to_json_value(rounded(cpu)));
    t.append_new("wall_sec", to_json_value(rounded(elapsed)));
    t.append_new("approx_listener_thread_cpu_percent",
                 to_json_value(cpu && elapsed > 0.0 ? rounded(100.0 * *cpu / elapsed) : std::nullopt));
  }
  doc.append_new("thread_cpu", std::move(thread_cpu));
  doc.append_new("socket", s.configured ? *s.configured->socket : Json::object());

  Json gens = Json::object();
  {
    auto& g = gens.get_ref<Json::object_t&>();
    g.append_new("source_generation", Json(in.generations[0]));
    g.append_new("aircraft_identity_generation", Json(in.generations[1]));
    g.append_new("profile_generation", Json(in.generations[2]));
    g.append_new("observation_stats_reset_count", Json(s.generation_reset_count));
  }
  doc.append_new("generations", std::move(gens));

  Json bounded = Json::object();
  {
    auto& b = bounded.get_ref<Json::object_t&>();
    // One record for each configured index, so this number is fixed by the configuration and does
    // not grow with traffic.
    b.append_new("per_dataref_records", Json(static_cast<std::int64_t>(s.per_dataref.size())));
    b.append_new("timing_sample_limit_per_metric", Json(static_cast<std::int64_t>(kTimingSampleLimit)));
    b.append_new("recent_window_count", Json(static_cast<std::int64_t>(s.recent_windows.size())));
    b.append_new("recent_window_limit", Json(static_cast<std::int64_t>(kRecentWindowLimit)));
    b.append_new("top_n_limit", Json(static_cast<std::int64_t>(kTopLimit)));
    b.append_new("per_packet_history", Json(false));
  }
  doc.append_new("boundedness", std::move(bounded));

  Json queue = Json::object();
  {
    auto& q = queue.get_ref<Json::object_t&>();
    // The present size comes from the caller and is not added to the maximum, which knows only
    // sizes passed to observe_log_queue_size. It can therefore be larger than the maximum next to
    // it.
    q.append_new("current_size", Json(std::max<std::int64_t>(0, in.log_queue_current_size)));
    q.append_new("max_observed_size", Json(s.log_queue_max_observed_size));
    q.append_new("pre_existing_unbounded_queue_changed", Json(true));
  }
  doc.append_new("existing_log_queue", std::move(queue));
  doc.append_new("limitations", Json::array({"udp_kernel_drop_count_not_directly_observable",
                                             "semantic_freshness_unchanged", "diagnostics_only_no_authority",
                                             "percentiles_use_bounded_recent_samples"}));
  return out;
}

}  // namespace flyvane_v2::core
