// X-Plane overlay signal resolution helpers.
//
// Switch resolution on X-Plane: the adapter's generic datarefs and the aircraft profile's
// "xplane_overlay" aliases and decoders (Zibo, ToLiss, FlightFactor 777, ratio and gear
// rules), graded by the switch health tracker; plus numeric overlay values (flap ratio).
//
// NaN and the infinities are unreadable here: they never read as a switch state or as a
// number, exactly like text that does not parse. A negative number still reads ON.
//
// Thread affinity: a resolver is immutable after construction except for its health
// tracker, which it shares with the adapter; calls sharing a tracker come from one thread
// at a time. The class-level (static) operations are pure and may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"

namespace flyvane_v2::core {
class XPlaneFreshness;
}  // namespace flyvane_v2::core

namespace flyvane_v2::adapters {

// The names an "xplane_overlay" signal configuration can give as "decoder".
enum class XPlaneDecoder : std::uint8_t {
  none,  // no decoder (absent, not text, or empty)
  zibo_taxi_light,
  zibo_position_strobe,
  zibo_seatbelt,
  any_on_0_5,
  toliss_any_on_off_or_unknown,
  toliss_no_smoking_selector,
  ratio_any_on_off_or_unknown,
  gear_deploy_all_down_or_up_or_unknown,
  ff777_landing_lights,
  ff777_taxi_lights,
  ff777_on_off_or_unknown,
  ff777_no_smoking_selector,
  ff777_prefer_base_if_stuck,
  first_numeric,                    // numeric signals only
  ff777_prefer_base_flap_if_stuck,  // numeric signals only
  unlisted,                         // a name no rule answers to
};

// The caseless winner for `key` in a payload's index (packet_index), null values
// included, with the listener's control blocks (a mapping or list under a key starting
// with "_": the freshness map, the identity and approach observations) left out: no alias
// names one, and every step reads them from the payload itself. nullptr when none.
[[nodiscard]] const Json* xplane_caseless_entry(const CaselessIndex& payload, std::string_view key);
// The present value of an alias: the exact member when it holds no null, else the caseless
// entry when that holds no null; nullptr otherwise.
[[nodiscard]] const Json* xplane_present_value(const CaselessIndex& payload, std::string_view alias);
// The same given the alias's positions in the payload (payload.positions(alias), or those
// kept under the payload's layout generation).
[[nodiscard]] const Json* xplane_present_value_at(const CaselessIndex& payload, std::string_view alias,
                                                  CaselessIndex::Positions found);
// Whether the payload has the alias: an exact member (null included) or a caseless entry.
[[nodiscard]] bool xplane_has_key(const CaselessIndex& payload, std::string_view alias);

// core::probe_is_current for the keys of one payload, its aircraft identity read at most
// once however many keys are asked: a pass asks it for each Zibo selector and the knob.
// Holds pointers only: the payload and its freshness must outlive it. One pass, one thread.
class XPlaneProbeGate {
 public:
  XPlaneProbeGate(const Json& payload, const core::XPlaneFreshness& freshness) noexcept
      : payload_(&payload), freshness_(&freshness) {}
  XPlaneProbeGate(const Json&& payload, const core::XPlaneFreshness& freshness) = delete;

  [[nodiscard]] const Json& payload() const noexcept { return *payload_; }
  // core::probe_is_current(payload(), freshness, key).
  [[nodiscard]] bool current(std::string_view key) const;

 private:
  const Json* payload_;
  const core::XPlaneFreshness* freshness_;
  mutable std::optional<bool> identity_current_;
};

// Values found in a payload: pointers into the payload (a pointed-to value may be null
// only on the Zibo selector path). Valid while it is.
using XPlaneValueList = std::vector<const Json*>;
using XPlaneValues = std::span<const Json* const>;

// Which FlightFactor 777 light datarefs decide: "auto", "anim" or "bool".
enum class FF777SourceMode : std::uint8_t { automatic, anim, boolean };
inline constexpr std::array<std::string_view, 3> FF777_SOURCE_MODE_NAMES = {"auto", "anim", "bool"};
constexpr const auto& enum_names(FF777SourceMode) noexcept { return FF777_SOURCE_MODE_NAMES; }
[[nodiscard]] constexpr std::string_view to_string(FF777SourceMode mode) noexcept { return base::enum_name(mode); }
[[nodiscard]] constexpr bool operator==(FF777SourceMode mode, std::string_view text) noexcept {
  return to_string(mode) == text;
}

// The options the decoder table hands to the FlightFactor 777 rules, read once from the
// signal's configuration with the block's lenient rules.
struct XPlaneDecoderOptions {
  std::int64_t bool_count = 2;            // 2 for ff777_landing_lights, 1 for ff777_taxi_lights
  FF777SourceMode source_mode = FF777SourceMode::automatic;
  double anim_threshold = 1.0;            // from "anim_on_threshold"; zero gives 1.0
  bool anim_invert = true;
  double epsilon = 0.01;  // zero gives 0.01; negative passes

  [[nodiscard]] static XPlaneDecoderOptions from_config(const Json& config, XPlaneDecoder decoder);
};

// One signal's entry of the "xplane_overlay" block, read once at construction.
struct XPlaneSignalConfig {
  std::vector<std::string> overlay_aliases;        // "aliases"/"overlay", in list order
  std::vector<std::string> generic_extra_aliases;  // "aliases"/"generic", tried after the caller's
  std::string decoder;                       // trimmed, lower-cased; "" = no decoder
  XPlaneDecoder decoder_kind = XPlaneDecoder::none;
  bool decoder_include_generic = false;
  XPlaneDecoderOptions options;

  // `config` that is not a mapping gives the empty configuration.
  [[nodiscard]] static XPlaneSignalConfig from_json(const Json& config);
};

// Where the aliases of the switch signals a caller resolves stand in the payload key
// layouts met lately (CaselessIndex::layout_generation) under one prepared profile:
// positions depend on the keys alone, and a pass reads the same signals' aliases payload
// after payload, each otherwise one remembered look-up. A signal's places are kept under
// its name and the caller's alias table, which must be of static storage (its address and
// size name it). Kept small and in the order the signals are read, so a pass reads a few
// lines of them. Belongs to one adapter, whose passes run one at a time.
class XPlaneSwitchPlaces {
 public:
  // One alias's positions in 32 bits each (kNone for none), as the index remembers them.
  struct Place {
    static constexpr std::uint32_t kNone = 0xFFFFFFFFU;
    std::uint32_t exact = kNone;
    std::uint32_t caseless = kNone;
    [[nodiscard]] CaselessIndex::Positions positions() const noexcept {
      return {exact == kNone ? CaselessIndex::npos : exact, caseless == kNone ? CaselessIndex::npos : caseless};
    }
  };

 private:
  friend class XPlaneOverlayResolver;
  // A signal name longer than this is not kept.
  static constexpr std::size_t kNameSize = 23;
  struct Signal {
    const std::string_view* generic = nullptr;
    std::uint32_t generic_size = 0;
    std::uint32_t begin = 0;  // its places in Layout::places: the caller's aliases, then the
                              // profile's generic extras, then its overlay aliases
    std::uint8_t name_size = 0;
    std::array<char, kNameSize> name{};
    [[nodiscard]] bool is(std::string_view signal, std::span<const std::string_view> aliases) const noexcept {
      return generic == aliases.data() && generic_size == aliases.size() &&
             std::string_view(name.data(), name_size) == signal;
    }
  };
  struct Layout {
    std::uint64_t generation = 0;  // 0: free
    std::vector<Signal> signals;   // in the order the passes read them
    std::vector<Place> places;
  };
  // Bounds what a caller asking ever new signals can keep.
  static constexpr std::size_t kMaxSignals = 64;

  // As many layouts as the adapter keeps indexes: a stream moves between a few.
  std::array<Layout, 4> layouts_{};
  std::size_t next_layout_ = 0;  // the slot a new layout takes
  std::size_t last_ = 0;         // the layout read last (an index: a copy reads its own)
  std::size_t cursor_ = 0;       // where the last read left off in its signals
  std::shared_ptr<const void> plan_;  // held, so no other plan takes its address meanwhile
};

// Resolve X-Plane profile overlay signals without polluting generic adapter logic.
class XPlaneOverlayResolver {
 public:
  // Selectors read only from the selector dataref under the profile key "zibo", and only
  // when it is fresh and of the current aircraft identity.
  static constexpr std::array<std::string_view, 3> ZIBO_SELECTOR_SIGNALS_ = {"seatbelt_on", "no_smoking_on",
                                                                             "taxi_lights_on"};

  // Reads the profile's "xplane_overlay" block once (the profile need not outlive the
  // resolver). Only profile records and mappings carry a block. Without a tracker the
  // resolver makes a fresh one of its own.
  explicit XPlaneOverlayResolver(const OverlayProfileRef& profile = {},
                                 std::shared_ptr<SwitchHealthTracker> health_tracker = nullptr);

  // The same prepared profile graded by another tracker, without re-reading the block.
  [[nodiscard]] XPlaneOverlayResolver with_health_tracker(std::shared_ptr<SwitchHealthTracker> health_tracker) const;

  // One switch signal of one payload, read through the payload's caseless index (see
  // packet_index.hpp; kept by the caller): each alias exactly, then caselessly
  // (xplane_caseless_entry). `generic_aliases` are the caller's dataref names in priority
  // order; `context` is the payload's switch context or nullptr.
  [[nodiscard]] SwitchResolution resolve_switch(const CaselessIndex& payload, std::string_view signal,
                                                std::span<const std::string_view> generic_aliases,
                                                const SwitchContext* context = nullptr) const;
  [[nodiscard]] SwitchResolution resolve_switch(const CaselessIndex& payload, std::string_view signal,
                                                std::initializer_list<std::string_view> generic_aliases,
                                                const SwitchContext* context = nullptr) const;
  // The same with the payload's freshness given; the payload's own
  // "_field_freshness" is not read.
  [[nodiscard]] SwitchResolution resolve_switch(const CaselessIndex& payload, const core::XPlaneFreshness& freshness,
                                                std::string_view signal,
                                                std::span<const std::string_view> generic_aliases,
                                                const SwitchContext* context = nullptr) const;
  // The same resolution written over `out` (a pass's diagnostics entry), whose texts keep
  // their storage where it fits. `probe`, when given, is the pass's gate over the payload
  // and `freshness`. `places`, when given, keeps where the aliases stand for the next
  // payloads (`generic_aliases` must then be of static storage).
  void resolve_switch(const CaselessIndex& payload, const core::XPlaneFreshness& freshness, std::string_view signal,
                      std::span<const std::string_view> generic_aliases, const SwitchContext* context,
                      SwitchResolution& out, const XPlaneProbeGate* probe = nullptr,
                      XPlaneSwitchPlaces* places = nullptr) const;

  // One numeric signal ("flap_ratio"); not graded by the tracker. `context` is not read.
  [[nodiscard]] NumericResolution resolve_numeric(const CaselessIndex& payload, std::string_view signal,
                                                  std::span<const std::string_view> generic_aliases,
                                                  const SwitchContext* context = nullptr) const;
  [[nodiscard]] NumericResolution resolve_numeric(const CaselessIndex& payload, std::string_view signal,
                                                  std::initializer_list<std::string_view> generic_aliases,
                                                  const SwitchContext* context = nullptr) const;
  // The value (finite, or unset) and source of resolve_numeric alone, without the
  // resolution's texts.
  struct NumericReading {
    std::optional<double> value;
    SwitchSource source = SwitchSource::unknown;
  };
  [[nodiscard]] NumericReading read_numeric(const CaselessIndex& payload, std::string_view signal,
                                            std::span<const std::string_view> generic_aliases) const;

  [[nodiscard]] const std::string& profile_key() const noexcept;
  [[nodiscard]] const std::shared_ptr<SwitchHealthTracker>& health_tracker() const noexcept { return tracker_; }
  // The signal's configuration by exact name; the empty configuration when it has none.
  [[nodiscard]] const XPlaneSignalConfig& signal_config_(std::string_view signal) const;

  // ---- class-level value reading (no instance needed) ----

  // The first present (non-null) value: per alias in order, the exact key, then the
  // caseless entry. nullptr when none.
  [[nodiscard]] static const Json* get_value_(const CaselessIndex& payload, std::span<const std::string_view> aliases);
  // At most one present value per alias, in alias order; repeats are kept.
  [[nodiscard]] static XPlaneValueList collect_values_(const CaselessIndex& payload,
                                                       std::span<const std::string_view> aliases);
  // true/false, a non-zero / zero number (negative reads ON), or the texts
  // "1" "true" "yes" "on" / "0" "false" "off" "no"; UNKNOWN for anything else, NaN and
  // the infinities included. nullptr is no value.
  [[nodiscard]] static SwitchState to_switch_state_(const Json* value);
  // A finite number from a number, a boolean or decimal text (single underscores between
  // digits allowed); `default_value` for no value and for anything unreadable, which
  // includes NaN, the infinities and text beyond the double range.
  [[nodiscard]] static std::optional<double> to_float_(const Json* value,
                                                       std::optional<double> default_value = std::nullopt);
  // to_float_ of the first value that converts; nullopt when none does.
  [[nodiscard]] static std::optional<double> first_numeric_(XPlaneValues values);

  // ---- configuration normalisers of the X-Plane block ----

  // Text trimmed and lower-cased; "" for anything but text.
  [[nodiscard]] static std::string normalize_decoder_(const Json* value);
  // "auto", "anim" or "bool" (any case, white space around); "auto" otherwise.
  [[nodiscard]] static FF777SourceMode normalize_source_mode_(const Json* value);
  // A number, a boolean or decimal number text truncated toward zero and held to the
  // int64 range; `default_value` for no value, other kinds, NaN and the infinities.
  [[nodiscard]] static std::int64_t to_int_(const Json* value, std::int64_t default_value);
  // The table entry for a normalised decoder name (exact comparison).
  [[nodiscard]] static XPlaneDecoder decoder_kind_(std::string_view decoder);

  // ---- decoder table and decoders ----

  // The middle (1.0) position of the Zibo seatbelt selector on a sign signal: its state
  // comes from the flight context, not from the switch.
  [[nodiscard]] static bool decoder_is_contextual_heuristic_(std::string_view decoder, std::string_view signal,
                                                             XPlaneValues overlay_values);
  [[nodiscard]] static bool decoder_is_contextual_heuristic_(XPlaneDecoder decoder, std::string_view signal,
                                                             XPlaneValues overlay_values);
  // The decoder table by name, options read from `config` (a signal configuration) and
  // the context given as a mapping (its "alt_agl_ft" read with to_float_), or nullptr.
  [[nodiscard]] static SwitchState decode_switch_(std::string_view decoder, XPlaneValues overlay_values,
                                                  XPlaneValues generic_values, const Json* context, const Json& config);
  // The same with the decoder, its options and the context already read.
  [[nodiscard]] static SwitchState decode_switch_(XPlaneDecoder decoder, const XPlaneDecoderOptions& options,
                                                  XPlaneValues overlay_values, XPlaneValues generic_values,
                                                  const SwitchContext* context);

  [[nodiscard]] static SwitchState decode_zibo_taxi_light_(XPlaneValues values);
  [[nodiscard]] static SwitchState decode_zibo_position_strobe_(XPlaneValues values);
  [[nodiscard]] static SwitchState decode_zibo_seatbelt_(XPlaneValues values, const SwitchContext* context);
  [[nodiscard]] static SwitchState decode_any_on_0_5_(XPlaneValues values);
  [[nodiscard]] static SwitchState decode_toliss_any_on_off_or_unknown_(XPlaneValues values);
  [[nodiscard]] static SwitchState decode_toliss_no_smoking_selector_(XPlaneValues values);
  [[nodiscard]] static SwitchState decode_ratio_any_on_off_or_unknown_(XPlaneValues values);
  [[nodiscard]] static SwitchState decode_gear_deploy_all_down_or_up_or_unknown_(XPlaneValues values);

  // FlightFactor 777. The numeric arguments are readings or nullopt; a non-finite
  // reading counts as none.
  [[nodiscard]] static SwitchState decode_ff777_light_auto_(XPlaneValues overlay_values, std::int64_t bool_count,
                                                            FF777SourceMode source_mode, double anim_threshold,
                                                            bool anim_invert, double epsilon);
  [[nodiscard]] static SwitchState decode_ff777_on_off_or_unknown_(std::optional<double> ff_raw,
                                                                   std::optional<double> base_raw, double epsilon);
  [[nodiscard]] static SwitchState decode_ff777_no_smoking_selector_(XPlaneValues values);
  [[nodiscard]] static SwitchState decode_ff777_prefer_base_if_stuck_(std::optional<double> ff_raw,
                                                                      std::optional<double> base_raw, double epsilon);
  // The flap value to report: the base value when the FlightFactor value sits at zero
  // while the base value does not.
  [[nodiscard]] static std::optional<double> decode_ff777_prefer_base_flap_if_stuck_(std::optional<double> ff_raw,
                                                                                     std::optional<double> base_raw);

  // HIGH / "numeric_present" with a finite value, NONE / "non_evaluable" (and no value)
  // otherwise.
  [[nodiscard]] static NumericResolution numeric_resolution_(std::string_view signal, std::optional<double> value,
                                                             SwitchSource source);

 private:
  struct Plan;
  struct SharedPlan {};  // keeps the plan-sharing constructor apart from the public one

  XPlaneOverlayResolver(SharedPlan, std::shared_ptr<const Plan> plan,
                        std::shared_ptr<SwitchHealthTracker> health_tracker);

  // `overlay_places`, when given, are the overlay aliases' places in the probe's payload.
  void resolve_zibo_selector_(const XPlaneProbeGate& probe, std::string_view signal, const XPlaneSignalConfig& config,
                              const SwitchContext* context, SwitchResolution& out,
                              const XPlaneSwitchPlaces::Place* overlay_places = nullptr) const;
  // The places of the signal's aliases in `payload`'s layout (see XPlaneSwitchPlaces),
  // looked up once per layout and plan; nullptr when none can be kept.
  [[nodiscard]] const XPlaneSwitchPlaces::Place* kept_places_(XPlaneSwitchPlaces& places,
                                                               const CaselessIndex& payload, std::string_view signal,
                                                               std::span<const std::string_view> generic_aliases,
                                                               const XPlaneSignalConfig& config) const;
  // The same beyond the pass's next kept signal: another layout, profile or order, or a
  // signal not kept yet. Out of line, so the path every pass takes stays a few lines of code.
  [[gnu::noinline, gnu::cold]] const XPlaneSwitchPlaces::Place* find_places_(
      XPlaneSwitchPlaces& places, const CaselessIndex& payload, std::string_view signal,
      std::span<const std::string_view> generic_aliases, const XPlaneSignalConfig& config) const;
  // The tracker's grading, written over `out`.
  void finalize_(SwitchResolution& out, std::string_view signal, SwitchState state, SwitchSource source,
                 const SwitchContext* context, bool raw_present, bool corroborated = false,
                 std::string_view reason = {}, bool heuristic = false) const;

  std::shared_ptr<const Plan> plan_;
  std::shared_ptr<SwitchHealthTracker> tracker_;
};

}  // namespace flyvane_v2::adapters
