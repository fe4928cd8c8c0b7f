/*
 * Grades switch readings with a confidence and a reason text, using what earlier readings of the
 * same profile and signal showed. assess_switch fetches the signal's history, answers absent and
 * UNKNOWN readings at once, and otherwise starts from the support text and lets corroboration,
 * heuristics, past transitions and stuck detection adjust the grade in that order. The order
 * matters, because update_tracker_ changes the history that looks_stuck_ then reads.
 * SwitchDiagnosticsMap keeps results by signal name and reuses its entries after recycle(), so
 * their text storage survives from pass to pass.
 */
#include "flyvane_v2/core/adapters/switch_health.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <span>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/core/adapters/overlay_text.hpp"

namespace flyvane_v2::adapters {

namespace {

// Bucket index 0 is "no bucket"; 1..7 map to bits 0..6 of TrackedSignal::contexts.
constexpr std::array<std::string_view, 8> kBucketNames = {
    "", "taxi", "ground_powered", "parked", "unknown", "airborne", "arrival_airborne", "departure_airborne",
};
// The values double as positions in kBucketNames, so the two lists must keep the same order.
enum Bucket : int {
  kNoBucket = 0,
  kTaxi,
  kGroundPowered,
  kParked,
  kUnknownBucket,
  kAirborne,
  kArrivalAirborne,
  kDepartureAirborne,
};

// kParked is 3 and gives 1 << 2, which is 4. Bucket 0 is answered first because a shift by -1 is
// undefined; its zero leaves a context set unchanged when OR-ed in.
[[nodiscard]] std::uint8_t bucket_bit(int bucket) noexcept {
  return bucket == kNoBucket ? std::uint8_t{0} : static_cast<std::uint8_t>(1U << (bucket - 1));
}

// Only a JSON true counts. The number 1 or the text "true" gives false, just like a missing entry.
[[nodiscard]] bool is_true_itself(const Json* value) noexcept {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Ground tests come first, so altitude is ignored while on_ground or wow is set. Speed beats
// engines: 5.0 kts is taxi even with engines running, while 4.9 kts with one running is
// ground_powered. Off the ground, exactly 3000 ft is not yet airborne; there a descent of -500 fpm
// gives arrival_airborne, while -200 fpm or no vertical speed gives departure_airborne.
[[nodiscard]] int context_bucket_index(const SwitchContext* context) {
  if (context == nullptr) return kNoBucket;
  if (context->on_ground || context->wow) {
    if (context->speed_kts && *context->speed_kts >= 5.0) return kTaxi;
    if (context->engine_count_running && *context->engine_count_running > 0.0) return kGroundPowered;
    return kParked;
  }
  if (!context->alt_agl_ft) return kUnknownBucket;
  if (*context->alt_agl_ft > 3000.0) return kAirborne;
  if (context->vs_fpm && *context->vs_fpm < -200.0) return kArrivalAirborne;
  return kDepartureAirborne;
}

// Writes the joined reasons over `out`.
void join_reason_list_into(std::string& out, std::span<const std::string_view> parts) {
  // The callers pass at most four parts: each is trimmed once and the distinct non-empty
  // ones are written in one go, into the storage `out` has.
  constexpr std::size_t kKept = 4;
  if (parts.size() <= kKept) {
    std::string_view kept[kKept];  // written before it is read
    std::size_t count = 0;
    std::size_t size = 0;
    for (const std::string_view raw : parts) {
      const std::string_view part = overlay_text::strip_view(raw);
      if (part.empty()) continue;
      bool repeated = false;
      for (std::size_t j = 0; j < count && !repeated; ++j) repeated = kept[j] == part;
      if (repeated) continue;
      kept[count++] = part;
      // The extra one leaves room for a comma. Parts " a ", "b", "a" keep "a" and "b", reserve 4
      // and write "a,b".
      size += part.size() + 1;
    }
    if (count == 1) {
      out.assign(kept[0]);
      return;
    }
    // `out` is emptied before the kept views are copied, so the parts must not point into it.
    out.clear();
    if (count == 0) return;
    out.reserve(size);
    for (std::size_t j = 0; j < count; ++j) {
      if (j != 0) out.push_back(',');
      out.append(kept[j]);
    }
    return;
  }
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size() + 1;
  out.clear();
  out.reserve(size);  // one allocation at most, not one per step of growth
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = overlay_text::strip_view(parts[i]);
    if (part.empty()) continue;
    bool repeated = false;
    // No list of kept parts exists here, so earlier parts are trimmed again for each comparison.
    // Blank ones among them cannot match, since `part` is not empty.
    for (std::size_t j = 0; j < i && !repeated; ++j) repeated = overlay_text::strip_view(parts[j]) == part;
    if (repeated) continue;
    if (!out.empty()) out.push_back(',');
    out.append(part);
  }
}

[[nodiscard]] std::string join_reason_list(std::span<const std::string_view> parts) {
  std::string out;
  join_reason_list_into(out, parts);
  return out;
}

}  // namespace

std::optional<SwitchSupport> parse_switch_support(std::string_view text) {
  // The resolvers pass the names themselves: matched as bytes before the caseless reading.
  if (const auto exact = base::enum_from_name<SwitchSupport>(text)) return exact;
  return base::enum_from_name<SwitchSupport>(overlay_text::strip_view(text), overlay_text::lower_equals);
}

// A number that to_float_ cannot read leaves its field empty instead of zero. context_bucket_index
// relies on this: an unreadable altitude leads to the "unknown" bucket, whereas 0 ft would count
// as a real height.
std::optional<SwitchContext> SwitchContext::from_json(const Json& mapping) {
  if (!mapping.is_object()) return std::nullopt;
  using T = SwitchHealthTracker;
  return SwitchContext{
      .ts = T::to_float_(find_entry(mapping, "ts")),
      .on_ground = is_true_itself(find_entry(mapping, "on_ground")),
      .wow = is_true_itself(find_entry(mapping, "wow")),
      .speed_kts = T::to_float_(find_entry(mapping, "speed_kts")),
      .engine_count_running = T::to_float_(find_entry(mapping, "engine_count_running")),
      .alt_agl_ft = T::to_float_(find_entry(mapping, "alt_agl_ft")),
      .vs_fpm = T::to_float_(find_entry(mapping, "vs_fpm")),
  };
}

// ON and OFF are held to different standards. ON is believed at any grade but NONE, whereas OFF
// needs HIGH, so an OFF graded LOW gives no answer instead of false.
std::optional<bool> to_optional_bool(const SwitchResolution& value) noexcept {
  if (value.state == SwitchState::ON) {
    if (value.confidence == SwitchConfidence::NONE) return std::nullopt;
    return true;
  }
  if (value.state == SwitchState::OFF && value.confidence == SwitchConfidence::HIGH) return false;
  return std::nullopt;
}

// A bare state carries no confidence, so OFF gives false here without the HIGH grade that the
// other overload asks for.
std::optional<bool> to_optional_bool(SwitchState value) noexcept {
  if (value == SwitchState::ON) return true;
  if (value == SwitchState::OFF) return false;
  return std::nullopt;
}

// Uses the same thresholds as to_optional_bool on a resolution; change both together, or the two
// will disagree about one reading.
std::optional<std::string> to_optional_mode(const SwitchResolution& resolution, std::string_view on_text,
                                            std::string_view off_text) {
  if (resolution.state == SwitchState::ON && resolution.confidence != SwitchConfidence::NONE) {
    return std::string(on_text);
  }
  if (resolution.state == SwitchState::OFF && resolution.confidence == SwitchConfidence::HIGH) {
    return std::string(off_text);
  }
  return std::nullopt;
}

std::size_t SwitchHealthTracker::TrackedSignal::context_count() const noexcept {
  return static_cast<std::size_t>(std::popcount(contexts));
}

bool SwitchHealthTracker::TrackedSignal::has_context(std::string_view bucket) const noexcept {
  // Starting at 1 skips the empty name, so asking for "" gives false, as does a name that is not
  // in the table.
  for (int i = 1; i < static_cast<int>(kBucketNames.size()); ++i) {
    if (kBucketNames[static_cast<std::size_t>(i)] == bucket) return (contexts & bucket_bit(i)) != 0;
  }
  return false;
}

std::size_t SwitchHealthTracker::KeyHash::operator()(const KeyView& k) const noexcept {
  // One tracker grades the switches of few profiles, so the signal's hash does the
  // spreading and the profile key adds only its length and ends (keys compare in full).
  const std::size_t a = k.profile_key.empty()
                            ? 0
                            : k.profile_key.size() * 0x9E3779B97F4A7C15ULL ^
                                  (static_cast<unsigned char>(k.profile_key.front()) << 8) ^
                                  static_cast<unsigned char>(k.profile_key.back());
  const std::size_t b = std::hash<std::string_view>{}(k.signal);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// Gives the starting grade; text that names no support level counts as unknown. NONE is final in
// assess_switch: neither corroboration nor a seen transition lifts it.
SwitchConfidence SwitchHealthTracker::base_confidence_(std::string_view support) {
  switch (parse_switch_support(support).value_or(SwitchSupport::unknown)) {
    case SwitchSupport::supported:
      return SwitchConfidence::HIGH;
    case SwitchSupport::unreliable:
      return SwitchConfidence::LOW;
    case SwitchSupport::unknown:
      break;
  }
  return SwitchConfidence::NONE;
}

std::string SwitchHealthTracker::join_reasons_(std::initializer_list<std::string_view> parts) {
  return join_reason_list(std::span<const std::string_view>(parts.begin(), parts.size()));
}

std::optional<double> SwitchHealthTracker::to_float_(const Json* value) {
  return json_readers::finite(value, json_readers::kNumbersBooleansOrDecimalText);
}

std::string_view SwitchHealthTracker::context_bucket_(const SwitchContext* context) {
  return kBucketNames[static_cast<std::size_t>(context_bucket_index(context))];
}

// Copied entries bring along `next` pointers to the other tracker's nodes. They must be cleared
// before tracked_ can follow one into memory this object does not own.
SwitchHealthTracker::SwitchHealthTracker(const SwitchHealthTracker& other) : signals_(other.signals_) {
  forget_order_();
}

SwitchHealthTracker& SwitchHealthTracker::operator=(const SwitchHealthTracker& other) {
  if (this != &other) {
    signals_ = other.signals_;
    forget_order_();
  }
  return *this;
}

// The nodes move over with the map, so the `next` links stay valid and are kept. The source gives
// up last_asked_, which would otherwise point at a node it no longer holds.
SwitchHealthTracker::SwitchHealthTracker(SwitchHealthTracker&& other) noexcept
    : signals_(std::move(other.signals_)), last_asked_(std::exchange(other.last_asked_, nullptr)) {
  other.signals_.clear();
}

SwitchHealthTracker& SwitchHealthTracker::operator=(SwitchHealthTracker&& other) noexcept {
  if (this != &other) {
    signals_ = std::move(other.signals_);
    last_asked_ = std::exchange(other.last_asked_, nullptr);
    other.signals_.clear();
  }
  return *this;
}

void SwitchHealthTracker::forget_order_() noexcept {
  for (auto& [key, entry] : signals_) entry.next = nullptr;
  last_asked_ = nullptr;
}

// Unlike tracked_, this neither creates a record nor touches the remembered order. It returns
// nullptr for a signal that was never assessed.
const SwitchHealthTracker::TrackedSignal* SwitchHealthTracker::tracked_signal(std::string_view profile_key,
                                                                              std::string_view signal) const {
  auto it = signals_.find(KeyView{profile_key, signal});
  return it == signals_.end() ? nullptr : &it->second.signal;
}

SwitchHealthTracker::TrackedSignal& SwitchHealthTracker::tracked_(std::string_view profile_key,
                                                                  std::string_view signal) {
  // The signal asked after the last one the time before is tried first, without hashing.
  if (last_asked_ != nullptr) {
    // Each entry remembers which one was asked after it. After a pass A, B, C, the next pass looks
    // A up in the map, then finds B and C through the links; from the third pass on A is found
    // that way too. Both names are compared, so a wrong guess only leads to the normal lookup,
    // which then corrects the link.
    if (Node* guess = last_asked_->second.next;
        guess != nullptr && guess->first.signal == signal && guess->first.profile_key == profile_key) {
      last_asked_ = guess;
      return guess->second.signal;
    }
  }
  auto it = signals_.find(KeyView{profile_key, signal});
  if (it == signals_.end()) it = signals_.emplace(Key{std::string(profile_key), std::string(signal)}, Entry{}).first;
  // This address is kept in last_asked_ and `next` across later insertions, so the map must be one
  // whose elements stay put when it grows.
  Node* const node = &*it;
  if (last_asked_ != nullptr) last_asked_->second.next = node;
  last_asked_ = node;
  return node->second.signal;
}

// Returns whether a change has been seen in this signal's history. After a change first_seen_ts
// marks the start of the current stretch, not the first reading ever.
bool SwitchHealthTracker::update_tracker_(TrackedSignal& tracker, SwitchState state, std::string_view source,
                                          std::optional<double> current_ts, int context_bucket) {
  // first_seen_ts doubles as the "started" mark. Readings without a time therefore keep taking
  // this branch until one with a time arrives; contexts gather meanwhile, but a state change among
  // them is not counted as a transition.
  if (!tracker.first_seen_ts) {
    tracker.first_seen_ts = current_ts;
    tracker.last_seen_ts = current_ts;
    tracker.last_state = state;
    tracker.last_source.assign(source);
    tracker.contexts |= bucket_bit(context_bucket);
    return false;
  }
  tracker.last_seen_ts = current_ts;
  tracker.contexts |= bucket_bit(context_bucket);
  // A new source counts as a change too: ON from one source followed by ON from another is a
  // transition.
  const bool changed = state != tracker.last_state || source != tracker.last_source;
  // A steady reading still reports an earlier transition, so the grade does not drop again right
  // after the pass that saw the change.
  if (!changed) return tracker.transition_count > 0;
  tracker.transition_count += 1;
  tracker.first_seen_ts = current_ts;
  tracker.last_state = state;
  tracker.last_source.assign(source);
  // Assigned, not OR-ed: the buckets describe the current stretch only, and that restarts here.
  tracker.contexts = bucket_bit(context_bucket);
  return true;
}

// With first_seen_ts at 100, the answer turns true when the time reaches 100 + STUCK_CONTEXT_SEC_,
// provided two different buckets were seen. A single counted transition rules it out from then on.
// Readings without a context add no bucket and cannot bring it about.
bool SwitchHealthTracker::looks_stuck_(const TrackedSignal& tracker, std::optional<double> current_ts) {
  if (tracker.transition_count > 0) return false;
  if (tracker.context_count() < 2) return false;
  if (!current_ts) return false;
  if (!tracker.first_seen_ts) return false;
  return *current_ts - *tracker.first_seen_ts >= STUCK_CONTEXT_SEC_;
}

SwitchResolution SwitchHealthTracker::assess_switch(const SwitchAssessment& args) {
  SwitchResolution out;
  assess_switch(args, out);
  return out;
}

void SwitchHealthTracker::assess_switch(const SwitchAssessment& args, SwitchResolution& out) {
  // Fetched before the early returns, so an absent signal also gets a record and its place in the
  // remembered order; its history stays untouched.
  TrackedSignal& tracker = tracked_(args.profile_key, args.signal);
  // Every member is written; the texts go into the storage `out` already has, and one that
  // holds the text already (a pass written over the last one's entry) is left as it is.
  const auto put = [](std::string& text, std::string_view value) {
    if (text.size() != value.size() || !std::equal(value.begin(), value.end(), text.begin())) text.assign(value);
  };
  const auto result = [&](SwitchState state, std::string_view source, SwitchConfidence confidence,
                          std::span<const std::string_view> reasons) {
    put(out.signal, args.signal);
    out.state = state;
    put(out.source, source);
    put(out.support, args.support);
    out.confidence = confidence;
    join_reason_list_into(out.reason, reasons);
    put(out.note, args.note);
    out.selected_source.reset();
  };

  if (!args.raw_present) {
    // last_seen_ts tells a signal that went away from one never seen with a time. The first gives
    // "<reason>,stale_signal,missing_current_sample"; for the second the empty part is dropped
    // when joining.
    const std::string_view stale = tracker.last_seen_ts ? std::string_view("stale_signal") : std::string_view();
    const std::string_view parts[] = {args.reason, stale, "missing_current_sample"};
    result(SwitchState::UNKNOWN, to_string(SwitchSource::unknown), SwitchConfidence::NONE, parts);
    return;
  }
  // An UNKNOWN reading also leaves the history alone, so ON, UNKNOWN, OFF counts as one
  // transition, not two.
  if (args.state == SwitchState::UNKNOWN) {
    const std::string_view parts[] = {args.reason, "non_evaluable"};
    result(SwitchState::UNKNOWN, to_string(SwitchSource::unknown), SwitchConfidence::NONE, parts);
    return;
  }

  SwitchConfidence confidence = base_confidence_(args.support);
  // Four places are enough: the caller's reason, either agreement or single source, the heuristic
  // and the stuck mark. A fifth kind of reason would need a larger array here.
  std::array<std::string_view, 4> reasons{};
  std::size_t reason_count = 0;
  reasons[reason_count++] = args.reason;
  if (args.corroborated) {
    reasons[reason_count++] = "multi_source_agreement";
    if (confidence != SwitchConfidence::NONE) confidence = SwitchConfidence::HIGH;
  } else if (confidence != SwitchConfidence::NONE) {
    reasons[reason_count++] = "single_source_supported";
  }
  // Runs after corroboration on purpose, so that agreement between sources cannot keep a heuristic
  // reading at HIGH.
  if (args.heuristic) {
    if (confidence == SwitchConfidence::HIGH) confidence = SwitchConfidence::LOW;
    reasons[reason_count++] = "contextual_heuristic";
  }

  const int bucket = context_bucket_index(args.context);
  const bool has_verified_transition = update_tracker_(tracker, args.state, args.source, args.sample_ts, bucket);
  // An "unreliable" switch starts at LOW and rises to HIGH once it has been seen to change, unless
  // the reading is heuristic.
  if (has_verified_transition && confidence != SwitchConfidence::NONE) {
    confidence = args.heuristic ? SwitchConfidence::LOW : SwitchConfidence::HIGH;
  } else if (looks_stuck_(tracker, args.sample_ts)) {
    // Only HIGH is lowered, but the reason is added at every grade, so a stuck LOW reading still
    // says why it is doubtful.
    if (confidence == SwitchConfidence::HIGH) confidence = SwitchConfidence::LOW;
    reasons[reason_count++] = "stuck_across_contexts";
  }
  result(args.state, args.source, confidence, std::span<const std::string_view>(reasons.data(), reason_count));
}

// ---------------------------------------------------------------------------------------
// Switch diagnostics map

void SwitchDiagnosticsMap::set(std::string_view signal, const SwitchResolution& resolution) {
  set(signal, SwitchResolution(resolution));
}

void SwitchDiagnosticsMap::set(std::string_view signal, SwitchResolution&& resolution) {
  slot(signal) = std::move(resolution);
}

// Entries before live_ belong to the current pass; those behind it are left from earlier passes
// and keep their names and storage. The search goes live entries first, then left-over ones, then
// a new one. The returned reference holds only until the next call, which may swap entries or make
// the vector grow.
SwitchResolution& SwitchDiagnosticsMap::slot(std::string_view signal) {
  const std::uint64_t bit = filter_bit_(signal);
  const auto live_end = entries_.begin() + static_cast<std::ptrdiff_t>(live_);
  // A clear bit proves that the signal has no live entry and saves the scan. A set bit may stem
  // from another signal, so the names are still compared.
  if ((filter_ & bit) != 0) {
    for (auto it = entries_.begin(); it != live_end; ++it) {
      if (it->first == signal) return it->second;
    }
  }
  filter_ |= bit;
  for (auto it = live_end; it != entries_.end(); ++it) {
    if (it->first != signal) continue;
    // The swap brings the entry to the end of the live range, so live entries stay together and in
    // the order they were first asked for.
    if (it != live_end) std::swap(*it, *live_end);
    // A new entry's values; clear() and reset() keep each text's storage.
    SwitchResolution& kept = live_end->second;
    kept.signal.clear();
    kept.state = SwitchState::UNKNOWN;
    kept.source.clear();
    kept.support.assign(to_string(SwitchSupport::unknown));
    kept.confidence = SwitchConfidence::NONE;
    kept.reason.clear();
    kept.note.clear();
    kept.selected_source.reset();
    ++live_;
    return kept;
  }
  // A pass resolves about a dozen switches: one allocation instead of one per doubling.
  if (entries_.empty()) entries_.reserve(16);
  entries_.emplace_back(std::string(signal), SwitchResolution{});
  // The new entry lands behind the left-over ones and must trade places to join the live range.
  // With 5 entries and live_ at 2, it is added at index 5 and swapped to index 2.
  if (entries_.size() - 1 != live_) std::swap(entries_.back(), entries_[live_]);
  return entries_[live_++].second;
}

// Nothing is destroyed: the entries stay behind live_ for slot() to reuse. The filter describes
// live entries only, so it is cleared along with the count.
void SwitchDiagnosticsMap::recycle() noexcept {
  live_ = 0;
  filter_ = 0;
}

const SwitchResolution* SwitchDiagnosticsMap::find(std::string_view signal) const noexcept {
  if ((filter_ & filter_bit_(signal)) == 0) return nullptr;
  for (const value_type& entry : *this) {
    if (entry.first == signal) return &entry.second;
  }
  return nullptr;
}

std::vector<std::string> SwitchDiagnosticsMap::keys() const {
  std::vector<std::string> out;
  out.reserve(live_);
  // The names are copied, so the list stays valid after recycle() or further slot() calls.
  for (const auto& entry : *this) out.push_back(entry.first);
  return out;
}

}  // namespace flyvane_v2::adapters
