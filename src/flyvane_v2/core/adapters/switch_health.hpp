// The words both simulator adapters use for cockpit switches (state, confidence, the
// resolution records) and the health tracker that grades every switch reading.
//
// Thread affinity: a SwitchHealthTracker has no lock. It belongs to one adapter and is
// used by one thread at a time; the adapter replaces it as a whole (shared_ptr swap).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/optional_text.hpp"

namespace flyvane_v2::adapters {

enum class SwitchState : std::uint8_t { ON, OFF, UNKNOWN };
enum class SwitchConfidence : std::uint8_t { HIGH, LOW, NONE };
// The support an overlay block gives a source (its "support" entries).
enum class SwitchSupport : std::uint8_t { supported, unreliable, unknown };
// Where a resolver took a switch state from.
enum class SwitchSource : std::uint8_t { generic, overlay, unknown };

inline constexpr std::array<std::string_view, 3> SWITCH_STATE_NAMES = {"on", "off", "unknown"};
inline constexpr std::array<std::string_view, 3> SWITCH_CONFIDENCE_NAMES = {"high", "low", "none"};
inline constexpr std::array<std::string_view, 3> SWITCH_SUPPORT_NAMES = {"supported", "unreliable", "unknown"};
inline constexpr std::array<std::string_view, 3> SWITCH_SOURCE_NAMES = {"generic", "overlay", "unknown"};

constexpr const auto& enum_names(SwitchState) noexcept { return SWITCH_STATE_NAMES; }
constexpr const auto& enum_names(SwitchConfidence) noexcept { return SWITCH_CONFIDENCE_NAMES; }
constexpr const auto& enum_names(SwitchSupport) noexcept { return SWITCH_SUPPORT_NAMES; }
constexpr const auto& enum_names(SwitchSource) noexcept { return SWITCH_SOURCE_NAMES; }

[[nodiscard]] constexpr std::string_view to_string(SwitchState state) noexcept { return base::enum_name(state); }
[[nodiscard]] constexpr std::string_view to_string(SwitchConfidence confidence) noexcept {
  return base::enum_name(confidence);
}
[[nodiscard]] constexpr std::string_view to_string(SwitchSupport support) noexcept { return base::enum_name(support); }
[[nodiscard]] constexpr std::string_view to_string(SwitchSource source) noexcept { return base::enum_name(source); }

// The members are text-valued: a member equals its own text.
[[nodiscard]] constexpr bool operator==(SwitchState state, std::string_view text) noexcept {
  return to_string(state) == text;
}
[[nodiscard]] constexpr bool operator==(SwitchConfidence confidence, std::string_view text) noexcept {
  return to_string(confidence) == text;
}
[[nodiscard]] constexpr bool operator==(SwitchSupport support, std::string_view text) noexcept {
  return to_string(support) == text;
}
[[nodiscard]] constexpr bool operator==(SwitchSource source, std::string_view text) noexcept {
  return to_string(source) == text;
}

// A support text as an overlay block or a caller writes it: one of the three words in any
// case with white space around; nullopt for anything else.
[[nodiscard]] std::optional<SwitchSupport> parse_switch_support(std::string_view text);

// The flight situation one packet gives every switch grading of its pass: built once per
// packet by the adapter, updated in place as the pass learns more (weight on wheels).
// Unset members are values the packet did not give.
struct SwitchContext {
  std::optional<double> ts = std::nullopt;  // sample time, seconds
  bool on_ground = false;                   // set only by a true reading
  bool wow = false;                         // weight on wheels; set only by a true reading
  std::optional<double> speed_kts = std::nullopt;
  std::optional<double> engine_count_running = std::nullopt;
  std::optional<double> alt_agl_ft = std::nullopt;
  std::optional<double> vs_fpm = std::nullopt;

  // A context given as a JSON mapping ("ts", "on_ground", ...), read with the tracker's
  // rules: only the boolean true sets a ground flag, numbers are finite numbers,
  // booleans or decimal text. nullopt when `mapping` is not an object.
  [[nodiscard]] static std::optional<SwitchContext> from_json(const Json& mapping);

  [[nodiscard]] bool operator==(const SwitchContext&) const = default;
};

// The context's sample time; no value without a context.
[[nodiscard]] constexpr std::optional<double> sample_ts_of(const SwitchContext* context) noexcept {
  return context != nullptr ? context->ts : std::nullopt;
}

// One graded switch reading. Construction follows the field order, the first three
// required: SwitchResolution("beacon_on", SwitchState::ON, "generic").
struct SwitchResolution {
  SwitchResolution() = default;
  SwitchResolution(std::string signal_, SwitchState state_, std::string source_,
                   std::string support_ = std::string(to_string(SwitchSupport::unknown)),
                   SwitchConfidence confidence_ = SwitchConfidence::NONE, std::string reason_ = {},
                   std::string note_ = {}, std::optional<std::string> selected_source_ = std::nullopt)
      : signal(std::move(signal_)),
        state(state_),
        source(std::move(source_)),
        support(std::move(support_)),
        confidence(confidence_),
        reason(std::move(reason_)),
        note(std::move(note_)),
        selected_source(std::move(selected_source_)) {}

  std::string signal;
  SwitchState state = SwitchState::UNKNOWN;
  std::string source;  // a SwitchSource text or a caller's own word
  // A SwitchSupport text or a caller's own word ("unsupported", "unavailable"), as given.
  std::string support = std::string(to_string(SwitchSupport::unknown));
  SwitchConfidence confidence = SwitchConfidence::NONE;
  std::string reason;  // reason codes joined with "," in the order they arose
  std::string note;
  // Kept with its buffer while unset: an entry handed out again takes its next text in place.
  text::OptionalText selected_source;

  [[nodiscard]] bool operator==(const SwitchResolution&) const = default;
};

// A numeric overlay value (the X-Plane flap ratio, for one); `value` may be absent.
struct NumericResolution {
  NumericResolution() = default;
  NumericResolution(std::string signal_, std::optional<double> value_, std::string source_,
                    SwitchConfidence confidence_ = SwitchConfidence::NONE, std::string reason_ = {},
                    std::string note_ = {})
      : signal(std::move(signal_)),
        value(value_),
        source(std::move(source_)),
        confidence(confidence_),
        reason(std::move(reason_)),
        note(std::move(note_)) {}

  std::string signal;
  std::optional<double> value;
  std::string source;
  SwitchConfidence confidence = SwitchConfidence::NONE;
  std::string reason;
  std::string note;

  [[nodiscard]] bool operator==(const NumericResolution&) const = default;
};

// The switch diagnostics map of one pass: signal name -> SwitchResolution in first-stored
// order. Storing a signal that is already present replaces its entry in place. Each
// adapter's diagnostics type builds on it and adds its own at().
class SwitchDiagnosticsMap {
 public:
  using value_type = std::pair<std::string, SwitchResolution>;

  void set(std::string_view signal, const SwitchResolution& resolution);
  void set(std::string_view signal, SwitchResolution&& resolution);  // moved in once, not twice
  // The entry of `signal`, for the caller to write over whole: the one held, else a new one
  // at the end.
  [[nodiscard]] SwitchResolution& slot(std::string_view signal);
  [[nodiscard]] const SwitchResolution* find(std::string_view signal) const noexcept;
  [[nodiscard]] bool contains(std::string_view signal) const noexcept { return find(signal) != nullptr; }
  [[nodiscard]] std::vector<std::string> keys() const;
  [[nodiscard]] std::size_t size() const noexcept { return live_; }
  [[nodiscard]] bool empty() const noexcept { return live_ == 0; }
  [[nodiscard]] auto begin() const noexcept { return entries_.cbegin(); }
  [[nodiscard]] auto end() const noexcept { return entries_.cbegin() + static_cast<std::ptrdiff_t>(live_); }
  // Empties the map for another pass and keeps its entries aside: a signal asked for again
  // takes its kept entry back, reset to a new one's values in the storage its texts have
  // (a pass's signals and texts mostly repeat the last pass's).
  void recycle() noexcept;

 private:
  // One bit per signal, chosen by its size and last byte: a pass sets some thirty signals,
  // nearly all new, and a signal whose bit is clear is known new without comparing it with
  // every signal before it.
  [[nodiscard]] static std::uint64_t filter_bit_(std::string_view signal) noexcept {
    const unsigned last = signal.empty() ? 0U : static_cast<unsigned char>(signal.back());
    return std::uint64_t{1} << ((signal.size() * 7U + last) & 63U);
  }
  // The entries of this pass are the first `live_`; after them stand the last pass's entries
  // not asked for again yet, in the last pass's order but for slot's swaps. A pass asks
  // mostly the last one's signals in the same order, so a signal is looked for from `live_`
  // on, is mostly the first one tried and is reset where it stands (nothing moved); one found
  // further on swaps places with that first one.
  std::vector<value_type> entries_;
  std::size_t live_ = 0;
  std::uint64_t filter_ = 0;  // the bits of the signals held
};

// ON counts as true unless the confidence is NONE; OFF counts as false only at HIGH.
[[nodiscard]] std::optional<bool> to_optional_bool(const SwitchResolution& value) noexcept;
// A bare state counts with HIGH confidence.
[[nodiscard]] std::optional<bool> to_optional_bool(SwitchState value) noexcept;
// The same table with mode texts in place of true and false.
[[nodiscard]] std::optional<std::string> to_optional_mode(const SwitchResolution& resolution, std::string_view on_text,
                                                          std::string_view off_text);

// What a caller hands to SwitchHealthTracker::assess_switch (designated initializers
// give the by-name call: {.profile_key = ..., .signal = ..., ...}). Views and pointers
// need only live for the call.
struct SwitchAssessment {
  std::string_view profile_key = {};
  std::string_view signal = {};
  SwitchState state = SwitchState::UNKNOWN;
  std::string_view source = {};
  std::string_view support = {};
  std::optional<double> sample_ts = std::nullopt;  // seconds
  const SwitchContext* context = nullptr;          // nullptr = no context
  bool corroborated = false;        // another source agrees
  bool raw_present = false;         // the current sample carried a raw value for the signal
  std::string_view note = {};
  std::string_view reason = {};
  bool heuristic = false;  // the caller marks the state as a contextual heuristic
};

class SwitchHealthTracker {
 public:
  // 45 s without a change across at least two flight situations reads as stuck.
  static constexpr double STUCK_CONTEXT_SEC_ = 45.0;

  // The per-signal history. `contexts` is a bit set over the seven context buckets.
  struct TrackedSignal {
    std::optional<double> first_seen_ts;  // start of the current state episode
    std::optional<double> last_seen_ts;   // most recent evaluated sample
    SwitchState last_state = SwitchState::UNKNOWN;
    std::string last_source = std::string(to_string(SwitchSource::unknown));
    std::int64_t transition_count = 0;
    std::uint8_t contexts = 0;

    [[nodiscard]] std::size_t context_count() const noexcept;
    [[nodiscard]] bool has_context(std::string_view bucket) const noexcept;
  };

  SwitchHealthTracker() = default;
  // A copy keeps every history but none of the order guesses, which point into the original.
  SwitchHealthTracker(const SwitchHealthTracker& other);
  SwitchHealthTracker& operator=(const SwitchHealthTracker& other);
  // A move takes the nodes, and the guesses with them; the source is left empty.
  SwitchHealthTracker(SwitchHealthTracker&& other) noexcept;
  SwitchHealthTracker& operator=(SwitchHealthTracker&& other) noexcept;

  [[nodiscard]] SwitchResolution assess_switch(const SwitchAssessment& args);
  // The same grading written over `out`, whose texts keep their storage where it fits;
  // the views of `args` must not view texts of `out`.
  void assess_switch(const SwitchAssessment& args, SwitchResolution& out);

  // Read-only view of one pair's history (diagnostics and tests); nullptr when untracked.
  [[nodiscard]] const TrackedSignal* tracked_signal(std::string_view profile_key, std::string_view signal) const;
  [[nodiscard]] std::size_t tracked_signal_count() const noexcept { return signals_.size(); }

  // Stateless helpers of the grading, public for the adapters' own paths and for tests.
  // HIGH for a supported source, LOW for an unreliable one, NONE otherwise.
  [[nodiscard]] static SwitchConfidence base_confidence_(std::string_view support);
  [[nodiscard]] static std::string join_reasons_(std::initializer_list<std::string_view> parts);
  // A finite number from a number, a boolean or decimal text; nullopt for anything else.
  [[nodiscard]] static std::optional<double> to_float_(const Json* value);
  // "taxi", "ground_powered", "parked", "unknown", "airborne", "arrival_airborne",
  // "departure_airborne", or "" without a context.
  [[nodiscard]] static std::string_view context_bucket_(const SwitchContext* context);

 private:
  struct Key {
    std::string profile_key;
    std::string signal;
  };
  struct KeyView {
    std::string_view profile_key;
    std::string_view signal;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const KeyView& k) const noexcept;
    std::size_t operator()(const Key& k) const noexcept { return (*this)(KeyView{k.profile_key, k.signal}); }
  };
  struct KeyEqual {
    using is_transparent = void;
    static KeyView view(const Key& k) noexcept { return {k.profile_key, k.signal}; }
    static KeyView view(const KeyView& k) noexcept { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      const KeyView x = view(a);
      const KeyView y = view(b);
      return x.profile_key == y.profile_key && x.signal == y.signal;
    }
  };

  // A history and the one asked right after it the last time (a pass grades the same
  // signals in the same order packet after packet). Map nodes never move, so the pointer stays.
  struct Entry {
    TrackedSignal signal;
    std::pair<const Key, Entry>* next = nullptr;
  };
  using Node = std::pair<const Key, Entry>;

  TrackedSignal& tracked_(std::string_view profile_key, std::string_view signal);
  void forget_order_() noexcept;
  static bool update_tracker_(TrackedSignal& tracker, SwitchState state, std::string_view source,
                              std::optional<double> sample_ts, int context_bucket);
  static bool looks_stuck_(const TrackedSignal& tracker, std::optional<double> sample_ts);

  std::unordered_map<Key, Entry, KeyHash, KeyEqual> signals_;
  Node* last_asked_ = nullptr;  // the history handed out last
};

}  // namespace flyvane_v2::adapters
