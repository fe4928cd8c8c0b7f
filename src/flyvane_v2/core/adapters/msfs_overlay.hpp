// Switch resolution on MSFS: generic SimVars first, then the aircraft profile's overlay
// aliases (add-on L-vars) decoded by the profile's decoder, graded by the health tracker.
//
// Thread affinity: a resolver is immutable after construction except for its health
// tracker, which is shared with the adapter; calls sharing a tracker come from one thread
// at a time. The class-level (static) operations are pure and may run on any thread.
#pragma once

#include <array>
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

namespace flyvane_v2::adapters {

// The decoders an MSFS overlay signal configuration can name.
enum class MSFSDecoder : std::uint8_t {
  none,  // no "decoder" entry
  pmdg_seatbelt_sign,
  pmdg_no_smoking_sign,
  fenix_strobe_selector,
  fenix_nav_logo_selector,
  fenix_nose_light_selector,
  fenix_landing_light_selector,
  fenix_landing_light_pair,
  fenix_binary_light,
  fenix_signs_selector,
  fenix_seatbelt_selector,
  fbw_strobe_selector,
  fbw_landing_light_selector,
  fbw_nose_light_selector,
  fbw_no_smoking_selector,
  fbw_binary_switch,
  pmdg737_strobe_position,
  pmdg737_landing_lights,
  pmdg777_landing_lights,
  unlisted,  // a name no decoder answers to: read as a plain two-state switch
};

// The decoder name's family prefix ("fenix_", "fbw_"), whether or not the name is listed:
// the light rules treat every name of a selector family alike.
enum class MSFSDecoderFamily : std::uint8_t { other, fenix, fbw };

// Values found in a packet; the pointers lead into the packet.
using MSFSValueList = std::vector<const Json*>;

// One signal's entry of the "msfs_overlay" block, read once with the block's lenient rules.
struct MSFSSignalConfig {
  SwitchSupport support_generic = SwitchSupport::supported;
  SwitchSupport support_overlay = SwitchSupport::unknown;
  std::vector<std::string> aliases_generic;  // as written in the profile
  std::vector<std::string> aliases_overlay;
  std::string decoder;  // trimmed, lower-cased; "" without an entry
  MSFSDecoder decoder_kind = MSFSDecoder::none;
  MSFSDecoderFamily decoder_family = MSFSDecoderFamily::other;
  bool prefer_overlay_on_conflict = false;
  bool allow_positive_unreliable = false;
  std::string note;  // "notes", else "discovery"/"notes", else ""

  // Lookup material worked out once: the exclusion key (trimmed, case-folded) of each
  // alias and the candidate keys with their lower-cased forms (what tells two candidates
  // of one lookup apart).
  struct Candidate {
    std::string exact;
    std::string lowered;
  };
  struct PreparedAlias {
    std::string alias_key;
    std::vector<Candidate> candidates;
  };
  std::vector<PreparedAlias> generic_lookup;
  std::vector<PreparedAlias> overlay_lookup;

  // `config` that is not a mapping gives the empty configuration.
  [[nodiscard]] static MSFSSignalConfig from_json(const Json& config);
};

// The candidate keys of one signal for one caller alias list, worked out once by
// MSFSOverlayResolver::prepare_switch: the generic candidates in the order they are tried,
// the overlay candidates in the order their values are collected, each key once (its
// lower-cased form tells two apart) and none of an excluded alias.
struct MSFSPreparedSwitch {
  const MSFSSignalConfig* config = nullptr;  // the signal's entry in the preparing resolver's plan
  std::vector<MSFSSignalConfig::Candidate> generic;
  std::vector<MSFSSignalConfig::Candidate> overlay;
};

class MSFSOverlayResolver {
 public:
  // The four light signals with their own conflict and positive-unreliable rules.
  static constexpr std::array<std::string_view, 4> STANDARD_LIGHT_SIGNALS_ = {"beacon_on", "strobe_on",
                                                                              "landing_lights_on", "taxi_lights_on"};

  // Reads the profile's "msfs_overlay" block once (the profile need not outlive the
  // resolver). Without a tracker the resolver makes a fresh one of its own.
  explicit MSFSOverlayResolver(const OverlayProfileRef& profile = {},
                               std::shared_ptr<SwitchHealthTracker> health_tracker = nullptr);

  // The same prepared profile graded by another tracker (the adapter keeps one resolver
  // per profile and swaps trackers on an identity reset).
  [[nodiscard]] MSFSOverlayResolver with_health_tracker(std::shared_ptr<SwitchHealthTracker> health_tracker) const;

  // One switch signal of one packet, read through the packet's caseless index (see
  // packet_index.hpp; kept by the caller): each candidate key exactly, then caselessly.
  // `generic_aliases` are the caller's names in priority order; `context` is the packet's
  // switch context or nullptr; `excluded_aliases` are left out of both alias lists.
  [[nodiscard]] SwitchResolution resolve_switch(const CaselessIndex& packet, std::string_view signal,
                                                std::span<const std::string_view> generic_aliases,
                                                const SwitchContext* context = nullptr,
                                                std::span<const std::string_view> excluded_aliases = {}) const;
  [[nodiscard]] SwitchResolution resolve_switch(const CaselessIndex& packet, std::string_view signal,
                                                std::initializer_list<std::string_view> generic_aliases,
                                                const SwitchContext* context = nullptr,
                                                std::initializer_list<std::string_view> excluded_aliases = {}) const;

  // What resolve_switch works out from its arguments before it reads the packet, for a
  // caller that resolves the same signal with the same aliases packet after packet.
  [[nodiscard]] MSFSPreparedSwitch prepare_switch(std::string_view signal,
                                                  std::span<const std::string_view> generic_aliases,
                                                  std::span<const std::string_view> excluded_aliases = {}) const;
  // resolve_switch over prepared candidates: the same result as resolve_switch with the
  // arguments `prepared` was prepared from. `prepared` comes from this resolver or one
  // sharing its plan (with_health_tracker), which must outlive the call.
  [[nodiscard]] SwitchResolution resolve_prepared_switch(const CaselessIndex& packet, std::string_view signal,
                                                         const MSFSPreparedSwitch& prepared,
                                                         const SwitchContext* context = nullptr) const;
  // The same resolution written over `out` (its texts keep their storage where they fit).
  void resolve_prepared_switch(const CaselessIndex& packet, std::string_view signal, const MSFSPreparedSwitch& prepared,
                               const SwitchContext* context, SwitchResolution& out) const;

  [[nodiscard]] const std::string& profile_key() const noexcept;
  [[nodiscard]] bool prefer_unknown_for_unreliable() const noexcept;
  [[nodiscard]] const std::shared_ptr<SwitchHealthTracker>& health_tracker() const noexcept { return tracker_; }
  // The signal's configuration by exact name; the empty configuration when it has none.
  [[nodiscard]] const MSFSSignalConfig& signal_config_(std::string_view signal) const;

  // ---- class-level value reading (no instance needed) ----

  // Key forms to try for one alias; overlay lookups add the L-var spellings.
  [[nodiscard]] static std::vector<std::string> alias_candidates_(std::string_view alias, bool overlay_lookup);
  // Every present value (not null) the aliases find, in alias then candidate order.
  [[nodiscard]] static MSFSValueList get_values_(const CaselessIndex& packet, std::span<const std::string> aliases,
                                                 bool overlay_lookup);
  // The first of get_values_, or nullptr.
  [[nodiscard]] static const Json* get_value_(const CaselessIndex& packet, std::span<const std::string> aliases,
                                              bool overlay_lookup);
  // A raw value read as a plain two-state switch. NaN and infinities read UNKNOWN.
  [[nodiscard]] static SwitchState to_switch_state_(const Json& value);

  // ---- decoder table and decoders ----

  // `raw_value` nullptr (or null) is no value; list decoders get `raw_values` when it
  // holds values, else the single `raw_value`.
  [[nodiscard]] static SwitchState resolve_switch_state_(std::string_view signal, const MSFSSignalConfig& config,
                                                         const Json* raw_value,
                                                         std::span<const Json* const> raw_values = {});
  [[nodiscard]] static SwitchState decode_pmdg_seatbelt_state_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_pmdg_no_smoking_state_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_pmdg737_strobe_position_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_pmdg737_landing_lights_(std::span<const Json* const> raw_values);
  [[nodiscard]] static SwitchState decode_pmdg777_landing_lights_(std::span<const Json* const> raw_values);
  // A selector position (0 or more) from a number, a boolean or number text; half to even.
  [[nodiscard]] static std::optional<std::int64_t> parse_selector_numeric_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_selector_state_(const Json& raw_value,
                                                          std::initializer_list<std::int64_t> on_values,
                                                          std::initializer_list<std::int64_t> off_values);

  [[nodiscard]] static SwitchState decode_fenix_strobe_selector_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_fenix_nav_logo_selector_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_fenix_nose_light_selector_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_fenix_landing_light_selector_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_fenix_signs_selector_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_fenix_seatbelt_selector_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_fbw_strobe_selector_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_fbw_landing_light_selector_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_fbw_nose_light_selector_(const Json& raw_value);
  [[nodiscard]] static SwitchState decode_fbw_no_smoking_selector_(const Json& raw_value);

  [[nodiscard]] static SwitchState decode_fenix_strobe_selector_set_(std::span<const Json* const> raw_values);
  [[nodiscard]] static SwitchState decode_fenix_nose_light_selector_set_(std::span<const Json* const> raw_values);
  [[nodiscard]] static SwitchState decode_fenix_binary_light_set_(std::span<const Json* const> raw_values);
  [[nodiscard]] static SwitchState decode_fbw_landing_light_selector_set_(std::span<const Json* const> raw_values);
  [[nodiscard]] static SwitchState decode_fbw_nose_light_selector_set_(std::span<const Json* const> raw_values);
  [[nodiscard]] static SwitchState decode_fenix_landing_light_pair_(std::span<const Json* const> raw_values);
  // Unknowns set aside; any ON wins; OFF needs at least one OFF.
  [[nodiscard]] static SwitchState resolve_multi_value_state_(std::span<const SwitchState> decoded);

  // ---- policy ----

  [[nodiscard]] static bool prefer_overlay_over_generic_(std::string_view signal, const MSFSSignalConfig& config,
                                                         SwitchState generic_state, SwitchState overlay_state,
                                                         SwitchSupport support_overlay);
  [[nodiscard]] static SwitchSupport final_support_(SwitchSupport generic_support, SwitchSupport overlay_support);
  [[nodiscard]] static const std::string& signal_note_(const MSFSSignalConfig& config) { return config.note; }
  [[nodiscard]] static bool allow_positive_unreliable_state_(std::string_view signal, const MSFSSignalConfig& config);
  [[nodiscard]] static bool is_contextual_heuristic_(std::string_view signal, const MSFSSignalConfig& config,
                                                     const Json* raw_value);
  [[nodiscard]] static MSFSDecoder decoder_kind_(std::string_view decoder_name);

 private:
  struct Plan;
  struct Outcome;

  MSFSOverlayResolver(std::shared_ptr<const Plan> plan, std::shared_ptr<SwitchHealthTracker> health_tracker);

  // The tracker's grading of `outcome`, written over `out`.
  void finalize_(std::string_view signal, const Outcome& outcome, const SwitchContext* context,
                 SwitchResolution& out) const;
  // The decision over the values the lookups found.
  [[nodiscard]] Outcome decide_(std::string_view signal, const MSFSSignalConfig& config, const Json* generic_value,
                                std::span<const Json* const> overlay_list) const;
  [[nodiscard]] SwitchResolution resolve_found_(std::string_view signal, const MSFSSignalConfig& config,
                                                const Json* generic_value, std::span<const Json* const> overlay_list,
                                                const SwitchContext* context) const;

  std::shared_ptr<const Plan> plan_;
  std::shared_ptr<SwitchHealthTracker> tracker_;
};

}  // namespace flyvane_v2::adapters
