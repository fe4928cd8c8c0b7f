/*
 * Turns one packet into a graded on/off state for a named switch signal, weighing a generic
 * reading against readings from overlay keys that the aircraft profile names. Building a resolver
 * parses the profile into a plan that stays constant and can be shared between resolvers. Each
 * resolution finds the raw values, decodes them with the signal's decoder, picks a source in
 * decide_ and passes that outcome to the health tracker in finalize_, which fills the
 * SwitchResolution. Aliases are either worked through on each call or prepared once into flat key
 * lists, and both routes end in the same decision. Prepared switches point into the plan, so a
 * resolver holding that plan must outlive them.
 */
#include "flyvane_v2/core/adapters/msfs_overlay.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <forward_list>
#include <functional>
#include <unordered_map>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/adapters/overlay_payload.hpp"
#include "flyvane_v2/core/adapters/overlay_text.hpp"

namespace flyvane_v2::adapters {

namespace {

using overlay_payload::Object;
using overlay_payload::present;
using overlay_payload::StringHash;
using overlay_payload::ValueBuffer;
using Candidate = MSFSSignalConfig::Candidate;

// Number text as the switch readers accept it: decimal, single underscores between
// digits, nan/inf/infinity. The caller has trimmed the text already.
[[nodiscard]] std::optional<double> parse_number_text(std::string_view text) {
  // "nan" and "inf" parse successfully here, so a caller that needs a real position has to test
  // for finiteness itself, as to_switch_state_ does.
  pyfloat::NumberTextOptions options;
  options.allow_underscores = true;
  options.allow_special = true;
  options.strip_whitespace = false;
  return pyfloat::parse_float_text(text, options);
}

// The text may come in any case, while the word lists passed in are all written in lower case,
// which is the form the text is compared in.
[[nodiscard]] bool one_of(std::string_view lowered_text_source, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return overlay_text::lower_equals(lowered_text_source, w); });
}

// Membership changes policy, not just naming: a listed signal gets its generic value read as a
// plain switch under Fenix and FlyByWire decoders, has its own conflict rules in decide_, and may
// turn ON from an unreliable source without a profile flag. The match is case-sensitive.
[[nodiscard]] bool is_standard_light(std::string_view signal) noexcept {
  const auto& lights = MSFSOverlayResolver::STANDARD_LIGHT_SIGNALS_;
  return std::find(lights.begin(), lights.end(), signal) != lights.end();
}

// Candidates of one alias with their lower-cased forms, de-duplicated ignoring case.
[[nodiscard]] std::vector<Candidate> candidates_of(std::string_view alias, bool overlay_lookup) {
  // For overlay lookups the alias is reduced to its bare name and then respelled. "LVAR:L:foo"
  // gives "LVAR:L:foo", "foo", "Lfoo", "L:foo" and "LVAR:foo"; "L:foo" gives four, because its own
  // "L:" spelling repeats the base. The order matters, since the first hit becomes the value that
  // single-value decoders see.
  std::vector<Candidate> out;
  const std::string_view base = overlay_text::strip_view(alias);
  if (base.empty()) return out;
  // Generic names are taken as written, without prefix variants.
  if (!overlay_lookup) {
    out.push_back({std::string(base), overlay_text::lower(base)});
    return out;
  }
  std::string_view normalized = base;
  // The "LVAR:" prefix is peeled before "L:", so a name carrying both in that order loses both. In
  // the opposite order only the "L:" goes.
  if (overlay_text::lower_starts_with(base, "lvar:")) {
    normalized = overlay_text::strip_view(base.substr(base.find(':') + 1));
  }
  if (overlay_text::lower_starts_with(normalized, "l:")) {
    normalized = overlay_text::strip_view(normalized.substr(normalized.find(':') + 1));
  }
  // base, normalized, then the prefixed spellings. The lower-case prefix twins ("l",
  // "l:", "lvar:") always equal their capital forms ignoring case, so they never survive
  // the de-duplication and are not built at all.
  out.reserve(5);
  // Adds one spelling unless an equal one, ignoring case, is already listed. A linear scan is
  // enough for a list of at most five.
  auto add = [&out](std::string_view prefix, std::string_view body) {
    std::string exact;
    exact.reserve(prefix.size() + body.size());
    exact.append(prefix).append(body);
    const std::string_view trimmed = overlay_text::strip_view(exact);
    if (trimmed.empty()) return;
    std::string lowered = overlay_text::lower(trimmed);
    for (const Candidate& c : out) {
      if (c.lowered == lowered) return;
    }
    // trimmed is a view into exact, so the shortened text is built as a separate string before it
    // replaces the buffer it was read from.
    if (trimmed.size() != exact.size()) exact = std::string(trimmed);
    out.push_back({std::move(exact), std::move(lowered)});
  };
  add("", base);
  // An alias that is nothing but a prefix, such as "L:", leaves no bare name. Without this check
  // the bare prefixes would become candidate keys of their own.
  if (!normalized.empty()) {
    add("", normalized);
    add("L", normalized);
    add("L:", normalized);
    add("LVAR:", normalized);
  }
  return out;
}

// Lower-cased candidates already tried within one lookup call.
class SeenKeys {
 public:
  // False when the key was seen before.
  bool insert(std::string_view key) {
    // Keys are kept as views, not copies, so the characters behind each key must outlive this
    // object. Callers meet this with the plan's strings, a CallerKeys buffer or a list of
    // candidate vectors kept for the call.
    for (std::size_t i = 0; i < count_; ++i) {
      if (std::string_view(inline_[i].data, inline_[i].size) == key) return false;
    }
    for (const std::string_view k : overflow_) {
      if (k == key) return false;
    }
    // The first 32 keys go into the inline array and the 33rd onwards into the vector, so typical
    // lookups need no allocation.
    if (count_ < kInline) {
      inline_[count_++] = {key.data(), key.size()};
    } else {
      overflow_.push_back(key);
    }
    return true;
  }

 private:
  // Plain views, left unset until used: two of these live on the stack of every switch
  // resolution, so clearing room that is rarely used would cost more than the scan.
  struct Key {
    const char* data;
    std::size_t size;
  };
  static constexpr std::size_t kInline = 32;
  Key inline_[kInline];
  // Entries at or beyond this count are uninitialised, so scans of inline_ must stop here.
  std::size_t count_ = 0;
  std::vector<std::string_view> overflow_;
};

// Lower-cased forms of the caller's aliases for one call. The views stay valid for the
// whole call (the seen-set holds them), so nothing here ever moves.
class CallerKeys {
 public:
  std::string_view lower(std::string_view s) {
    // Both conditions are needed: the text must be ASCII, so that lowering keeps its length, and
    // it must fit in what is left. With 500 bytes used, a 20-character name goes to the list, yet
    // a later 10-character one still fits in the buffer.
    if (overlay_text::is_ascii(s) && used_ + s.size() <= inline_.size()) {
      char* out = inline_.data() + used_;
      overlay_text::lower_ascii_into(s, out);
      used_ += s.size();
      return {out, s.size()};
    }
    // Lowering other text can change its byte length, so it gets a string of its own. List nodes
    // stay where they are when more are added, which keeps earlier views valid; a vector of
    // strings could move short ones on growth.
    extra_.push_front(overlay_text::lower(s));
    return extra_.front();
  }

 private:
  std::array<char, 512> inline_;  // written before it is read, so left unset
  std::size_t used_ = 0;
  std::forward_list<std::string> extra_;
};

// Alias names to leave out, compared by their trimmed, case-folded form. ASCII names
// (all real ones) are compared in place; only other text is folded through ICU.
class ExcludedKeys {
 public:
  // Holds the caller's span without copying, so the excluded names must stay alive as long as this
  // object.
  explicit ExcludedKeys(std::span<const std::string_view> excluded) : excluded_(excluded) {}
  [[nodiscard]] bool excludes_caller(std::string_view alias) const {
    if (excluded_.empty()) return false;
    return excludes_trimmed(overlay_text::strip_view(alias));
  }
  // `alias_key` is already trimmed and folded.
  [[nodiscard]] bool excludes_prepared(const std::string& alias_key) const {
    return !excluded_.empty() && excludes_trimmed(alias_key);
  }

 private:
  [[nodiscard]] bool excludes_trimmed(std::string_view alias) const {
    return std::any_of(excluded_.begin(), excluded_.end(), [&](std::string_view item) {
      const std::string_view trimmed = overlay_text::strip_view(item);
      // A blank entry in the exclusion list matches nothing, not even a blank alias.
      return !trimmed.empty() && overlay_text::casefold_iequal(trimmed, alias);
    });
  }

  std::span<const std::string_view> excluded_;
};

// The present value of one candidate not tried before in this lookup: the exact key
// first, then the caseless winner.
[[nodiscard]] const Json* lookup_candidate(const CaselessIndex& packet, std::string_view exact,
                                           std::string_view lowered_key, SeenKeys& seen) {
  // The key is marked as tried before the packet is asked, so a miss is not looked up again
  // either. A null result therefore means "already tried" or "no value"; callers treat both as
  // nothing new. Without the mark, two spellings differing in case would enter the same value into
  // the overlay list twice.
  if (!seen.insert(lowered_key)) return nullptr;
  return present(packet, exact);
}

// The tolerance absorbs float noise, so 99.9995 counts as 100. NaN fails the comparison and is
// near nothing.
[[nodiscard]] bool near(double value, double target) noexcept { return std::fabs(value - target) <= 0.001; }

// ON beats OFF and OFF beats UNKNOWN: {OFF, UNKNOWN} gives OFF, {OFF, ON} gives ON, and an empty
// list gives UNKNOWN. A null pointer is decoded as JSON null. Unlike the Fenix landing light pair,
// one readable OFF is enough here even if another value can't be read.
template <class Decode>
[[nodiscard]] SwitchState decode_each_and_combine(std::span<const Json* const> raw_values, Decode decode) {
  bool any_on = false;
  bool any_off = false;
  for (const Json* value : raw_values) {
    const SwitchState state = decode(value == nullptr ? json_null() : *value);
    any_on = any_on || state == SwitchState::ON;
    any_off = any_off || state == SwitchState::OFF;
  }
  if (any_on) return SwitchState::ON;
  return any_off ? SwitchState::OFF : SwitchState::UNKNOWN;
}

// Works by threshold instead of by sets of positions, so each readable position is either on or
// off and only a list with no readable value is UNKNOWN. With a threshold of 2, {1, unreadable}
// gives OFF and {1, 2} gives ON; with a threshold of 1, a lone 1 is already ON.
[[nodiscard]] SwitchState decode_landing_light_list(std::span<const Json* const> raw_values,
                                                    std::int64_t on_from_position) {
  bool any_known = false;
  bool any_on = false;
  for (const Json* value : raw_values) {
    const auto position = MSFSOverlayResolver::parse_selector_numeric_(value == nullptr ? json_null() : *value);
    if (!position) continue;
    any_known = true;
    any_on = any_on || *position >= on_from_position;
  }
  if (!any_known) return SwitchState::UNKNOWN;
  return any_on ? SwitchState::ON : SwitchState::OFF;
}

// Ties the decoder text used in profiles to the enumerator that resolve_switch_state_ switches on.
struct DecoderName {
  std::string_view name;
  MSFSDecoder kind;
};
// A decoder needs a row here as well as a case in resolve_switch_state_; without the row its name
// reads as unlisted and the signal falls back to a plain switch. The array size has to grow with
// the rows.
constexpr std::array<DecoderName, 18> kDecoderNames = {{
    {"pmdg_seatbelt_sign", MSFSDecoder::pmdg_seatbelt_sign},
    {"pmdg_no_smoking_sign", MSFSDecoder::pmdg_no_smoking_sign},
    {"fenix_strobe_selector", MSFSDecoder::fenix_strobe_selector},
    {"fenix_nav_logo_selector", MSFSDecoder::fenix_nav_logo_selector},
    {"fenix_nose_light_selector", MSFSDecoder::fenix_nose_light_selector},
    {"fenix_landing_light_selector", MSFSDecoder::fenix_landing_light_selector},
    {"fenix_landing_light_pair", MSFSDecoder::fenix_landing_light_pair},
    {"fenix_binary_light", MSFSDecoder::fenix_binary_light},
    {"fenix_signs_selector", MSFSDecoder::fenix_signs_selector},
    {"fenix_seatbelt_selector", MSFSDecoder::fenix_seatbelt_selector},
    {"fbw_strobe_selector", MSFSDecoder::fbw_strobe_selector},
    {"fbw_landing_light_selector", MSFSDecoder::fbw_landing_light_selector},
    {"fbw_nose_light_selector", MSFSDecoder::fbw_nose_light_selector},
    {"fbw_no_smoking_selector", MSFSDecoder::fbw_no_smoking_selector},
    {"fbw_binary_switch", MSFSDecoder::fbw_binary_switch},
    {"pmdg737_strobe_position", MSFSDecoder::pmdg737_strobe_position},
    {"pmdg737_landing_lights", MSFSDecoder::pmdg737_landing_lights},
    {"pmdg777_landing_lights", MSFSDecoder::pmdg777_landing_lights},
}};

// One default configuration for every signal the profile doesn't describe. It is created on first
// use and lives until the program ends, so references and prepared switches may point at it.
[[nodiscard]] const MSFSSignalConfig& empty_config() {
  static const MSFSSignalConfig config;
  return config;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Signal configuration

MSFSSignalConfig MSFSSignalConfig::from_json(const Json& config) {
  // A value that is not an object yields the defaults, the same configuration that empty_config
  // hands out.
  MSFSSignalConfig out;
  if (!config.is_object()) return out;
  const Json& support = overlay_blocks::mapping_entry(config, "support");
  // The fallbacks differ on purpose of policy: a generic source is taken as supported, an overlay
  // source as unknown. In decide_ an overlay with unknown support can't supply a state, so a
  // profile has to state its support for it to count.
  out.support_generic =
      overlay_blocks::normalize_support(overlay_blocks::find_entry(support, "generic"), SwitchSupport::supported);
  out.support_overlay =
      overlay_blocks::normalize_support(overlay_blocks::find_entry(support, "overlay"), SwitchSupport::unknown);

  const Json& aliases = overlay_blocks::mapping_entry(config, "aliases");
  // Either list may be absent; JSON null then stands in, because the normaliser takes a reference
  // and not a pointer.
  const Json* generic = overlay_blocks::find_entry(aliases, "generic");
  const Json* overlay = overlay_blocks::find_entry(aliases, "overlay");
  out.aliases_generic = overlay_blocks::normalize_aliases(generic == nullptr ? json_null() : *generic);
  out.aliases_overlay = overlay_blocks::normalize_aliases(overlay == nullptr ? json_null() : *overlay);

  out.decoder = overlay_blocks::msfs_decoder_name(config);
  out.decoder_kind = MSFSOverlayResolver::decoder_kind_(out.decoder);
  // The family comes from the name's prefix alone, not from the table. An unlisted name such as
  // "fenix_example" is decoded as a plain switch but still gets the Fenix rules in decide_.
  out.decoder_family = out.decoder.starts_with("fenix_") ? MSFSDecoderFamily::fenix
                       : out.decoder.starts_with("fbw_") ? MSFSDecoderFamily::fbw
                                                         : MSFSDecoderFamily::other;
  out.prefer_overlay_on_conflict =
      overlay_blocks::to_bool(overlay_blocks::find_entry(config, "prefer_overlay_on_conflict"), false);
  out.allow_positive_unreliable =
      overlay_blocks::to_bool(overlay_blocks::find_entry(config, "allow_positive_unreliable"), false);

  // A top-level "notes" string wins. If it is absent or not a string, the one under "discovery" is
  // used, and failing that the note keeps its default.
  if (const Json* notes = overlay_blocks::find_entry(config, "notes"); notes != nullptr && notes->is_string()) {
    out.note = notes->get<std::string>();
  } else if (const Json* discovery_notes =
                 overlay_blocks::find_entry(overlay_blocks::mapping_entry(config, "discovery"), "notes");
             discovery_notes != nullptr && discovery_notes->is_string()) {
    out.note = discovery_notes->get<std::string>();
  }

  // Folding and respelling are done once here, so packet lookups can reuse them. Each alias keeps
  // a folded key, used for exclusions, beside its candidates, used for lookups.
  auto prepare = [](const std::vector<std::string>& list, bool overlay_lookup) {
    std::vector<PreparedAlias> prepared;
    prepared.reserve(list.size());
    for (const std::string& alias : list) {
      prepared.push_back(
          {overlay_text::casefold(overlay_text::strip_view(alias)), candidates_of(alias, overlay_lookup)});
    }
    return prepared;
  };
  // Must come after both alias lists have been filled, since the prepared forms are built from
  // them.
  out.generic_lookup = prepare(out.aliases_generic, false);
  out.overlay_lookup = prepare(out.aliases_overlay, true);
  return out;
}

// ---------------------------------------------------------------------------------------
// Resolver

struct MSFSOverlayResolver::Plan {
  // The transparent hash and comparison let signal_config_ search with a string_view without
  // building a string. Prepared switches keep pointers to these values, so the map must not change
  // once the plan is in use.
  std::unordered_map<std::string, MSFSSignalConfig, StringHash, std::equal_to<>> signals;
  // When true, an unreliable source can't decide a state by itself, apart from an explicit ON that
  // allow_positive_unreliable_state_ lets through.
  bool prefer_unknown_for_unreliable = true;
  std::string profile_key;
};

// The decision before the tracker has graded it. reason and note are views into string literals or
// the plan's configuration, so an Outcome is meant to be consumed at once and must not outlive the
// plan.
struct MSFSOverlayResolver::Outcome {
  SwitchState state = SwitchState::UNKNOWN;
  SwitchSource source = SwitchSource::unknown;
  SwitchSupport support = SwitchSupport::unknown;
  std::string_view reason;
  std::string_view note;
  bool corroborated = false;
  bool heuristic = false;
  // Tells whether the packet held a value at all, even one that couldn't be decoded. It refers to
  // the chosen source, or to either source when none was chosen.
  bool raw_present = false;
};

// Reads everything needed from the profile up front. A null tracker is replaced by a fresh one, so
// tracker_ can be used without a null check.
MSFSOverlayResolver::MSFSOverlayResolver(const OverlayProfileRef& profile,
                                         std::shared_ptr<SwitchHealthTracker> health_tracker)
    : tracker_(health_tracker ? std::move(health_tracker) : std::make_shared<SwitchHealthTracker>()) {
  auto plan = std::make_shared<Plan>();
  const Json& overlay = overlay_blocks::extract_msfs_overlay(profile);
  const Json& signals = overlay_blocks::signal_configs(overlay);
  for (const auto& [name, config] : signals.get_ref<const Object&>()) {
    // Entries that are not mappings read as the empty configuration, which is also
    // what a name without an entry gets, so they need no slot of their own.
    if (config.is_object()) plan->signals.emplace(name, MSFSSignalConfig::from_json(config));
  }
  const Json& safe_behavior = overlay_blocks::mapping_entry(overlay, "safe_behavior");
  // The policy is cautious by default: a profile has to switch it off explicitly.
  plan->prefer_unknown_for_unreliable =
      overlay_blocks::to_bool(overlay_blocks::find_entry(safe_behavior, "prefer_unknown_for_unreliable"), true);
  plan->profile_key = overlay_blocks::resolve_msfs_profile_key(profile);
  // The plan becomes const only after it is complete. From here on it is shared and read, not
  // modified, which is what allows several resolvers to use one.
  plan_ = std::move(plan);
}

MSFSOverlayResolver::MSFSOverlayResolver(std::shared_ptr<const Plan> plan,
                                         std::shared_ptr<SwitchHealthTracker> health_tracker)
    : plan_(std::move(plan)),
      tracker_(health_tracker ? std::move(health_tracker) : std::make_shared<SwitchHealthTracker>()) {}

// The new resolver shares this one's plan, so the profile isn't parsed again and switches prepared
// by either work with both. Passing null gives the new resolver a fresh tracker; it does not carry
// over the current one.
MSFSOverlayResolver MSFSOverlayResolver::with_health_tracker(
    std::shared_ptr<SwitchHealthTracker> health_tracker) const {
  return MSFSOverlayResolver(plan_, std::move(health_tracker));
}

const std::string& MSFSOverlayResolver::profile_key() const noexcept { return plan_->profile_key; }

bool MSFSOverlayResolver::prefer_unknown_for_unreliable() const noexcept {
  return plan_->prefer_unknown_for_unreliable;
}

// An unlisted signal gets the empty configuration, not an error. It then has no profile aliases to
// add, and the caller's aliases are its only source. The reference is good as long as the plan is.
const MSFSSignalConfig& MSFSOverlayResolver::signal_config_(std::string_view signal) const {
  auto it = plan_->signals.find(signal);
  return it == plan_->signals.end() ? empty_config() : it->second;
}

SwitchResolution MSFSOverlayResolver::resolve_switch(const CaselessIndex& packet, std::string_view signal,
                                                     std::initializer_list<std::string_view> generic_aliases,
                                                     const SwitchContext* context,
                                                     std::initializer_list<std::string_view> excluded_aliases) const {
  // The spans view the initializer lists' backing arrays, which last until the call is over;
  // nothing below keeps them longer.
  return resolve_switch(packet, signal,
                        std::span<const std::string_view>(generic_aliases.begin(), generic_aliases.size()), context,
                        std::span<const std::string_view>(excluded_aliases.begin(), excluded_aliases.size()));
}

SwitchResolution MSFSOverlayResolver::resolve_switch(const CaselessIndex& packet, std::string_view signal,
                                                     std::span<const std::string_view> generic_aliases,
                                                     const SwitchContext* context,
                                                     std::span<const std::string_view> excluded_aliases) const {
  const MSFSSignalConfig& config = signal_config_(signal);
  const ExcludedKeys excluded(excluded_aliases);

  // Generic reading: the caller's aliases, then the profile's extra generic aliases.
  const Json* generic_value = nullptr;
  {
    // The generic and overlay lookups each have their own seen-set, so a key tried for one can
    // still be read for the other.
    SeenKeys seen;
    CallerKeys caller_keys;
    for (const std::string_view alias : generic_aliases) {
      if (excluded.excludes_caller(alias)) continue;
      const std::string_view base = overlay_text::strip_view(alias);
      if (base.empty()) continue;
      // The first key with a value ends the search, whether or not that value can be decoded.
      // Later aliases are not a fallback for an unreadable one.
      generic_value = lookup_candidate(packet, base, caller_keys.lower(base), seen);
      if (generic_value != nullptr) break;
    }
    // The profile's aliases are tried only when the caller's found nothing. They share the
    // seen-set, so a key that already missed is skipped.
    for (auto it = config.generic_lookup.begin(); generic_value == nullptr && it != config.generic_lookup.end(); ++it) {
      if (excluded.excludes_prepared(it->alias_key)) continue;
      for (const Candidate& c : it->candidates) {
        generic_value = lookup_candidate(packet, c.exact, c.lowered, seen);
        if (generic_value != nullptr) break;
      }
    }
  }
  // Overlay reading: every value the profile's overlay aliases find, in order.
  ValueBuffer overlay_values;
  {
    SeenKeys seen;
    for (const MSFSSignalConfig::PreparedAlias& alias : config.overlay_lookup) {
      // Exclusion goes by the alias as configured, not by its candidate spellings, and is checked
      // before any key is marked as tried. If "L:foo" is excluded, an alias "foo" that isn't can
      // still look up "L:foo".
      if (excluded.excludes_prepared(alias.alias_key)) continue;
      for (const Candidate& c : alias.candidates) {
        // All hits are collected, without stopping at the first: list decoders need every one,
        // while single-value decoders get the first.
        if (const Json* value = lookup_candidate(packet, c.exact, c.lowered, seen)) {
          overlay_values.push_back(value);
        }
      }
    }
  }
  return resolve_found_(signal, config, generic_value, overlay_values.span(), context);
}

// Does the work of resolve_switch that doesn't depend on the packet: exclusions, trimming,
// lowering and de-duplication. Order is kept, so the first generic hit and the order of overlay
// values match an unprepared call with the same aliases.
MSFSPreparedSwitch MSFSOverlayResolver::prepare_switch(std::string_view signal,
                                                       std::span<const std::string_view> generic_aliases,
                                                       std::span<const std::string_view> excluded_aliases) const {
  const MSFSSignalConfig& config = signal_config_(signal);
  const ExcludedKeys excluded(excluded_aliases);
  MSFSPreparedSwitch out;
  // Points into the plan or at the shared empty configuration and owns neither, so the result must
  // not be used after the last resolver holding the plan is gone.
  out.config = &config;
  // A key whose lower-cased form was listed before is never tried again in its lookup.
  const auto add = [](std::vector<Candidate>& list, std::string_view exact, std::string_view lowered) {
    // De-duplicating here is what allows the prepared lookup to run without a seen-set.
    for (const Candidate& c : list) {
      if (c.lowered == lowered) return;
    }
    list.push_back({std::string(exact), std::string(lowered)});
  };
  for (const std::string_view alias : generic_aliases) {
    if (excluded.excludes_caller(alias)) continue;
    const std::string_view base = overlay_text::strip_view(alias);
    if (base.empty()) continue;
    // A buffer per alias is enough because add copies both texts into strings of its own.
    CallerKeys lowered;  // the lower-cased form a lookup call gives the caller's alias
    add(out.generic, base, lowered.lower(base));
  }
  for (const MSFSSignalConfig::PreparedAlias& alias : config.generic_lookup) {
    if (excluded.excludes_prepared(alias.alias_key)) continue;
    for (const Candidate& c : alias.candidates) add(out.generic, c.exact, c.lowered);
  }
  for (const MSFSSignalConfig::PreparedAlias& alias : config.overlay_lookup) {
    if (excluded.excludes_prepared(alias.alias_key)) continue;
    for (const Candidate& c : alias.candidates) add(out.overlay, c.exact, c.lowered);
  }
  return out;
}

SwitchResolution MSFSOverlayResolver::resolve_prepared_switch(const CaselessIndex& packet, std::string_view signal,
                                                              const MSFSPreparedSwitch& prepared,
                                                              const SwitchContext* context) const {
  SwitchResolution out;
  resolve_prepared_switch(packet, signal, prepared, context, out);
  return out;
}

// signal must be the name that prepared was built for. The configuration comes from prepared, but
// the standard-light and seat-belt rules go by signal, so a mismatch would mix the rules of two
// switches.
void MSFSOverlayResolver::resolve_prepared_switch(const CaselessIndex& packet, std::string_view signal,
                                                  const MSFSPreparedSwitch& prepared, const SwitchContext* context,
                                                  SwitchResolution& out) const {
  const Json* generic_value = nullptr;
  // The keys are already unique and ordered, so these are plain lookups: the first hit for
  // generic, every hit for overlay.
  for (const Candidate& c : prepared.generic) {
    generic_value = present(packet, c.exact);
    if (generic_value != nullptr) break;
  }
  ValueBuffer overlay_values;
  for (const Candidate& c : prepared.overlay) {
    if (const Json* value = present(packet, c.exact)) overlay_values.push_back(value);
  }
  finalize_(signal, decide_(signal, *prepared.config, generic_value, overlay_values.span()), context, out);
}

// Picks a state and source without touching the packet or the tracker. Both sides are decoded
// first, the generic state is corrected for two special cases, disagreements are settled next, and
// what remains goes down a ladder of support levels. The first matching rule wins in each part, so
// reordering the branches changes results.
MSFSOverlayResolver::Outcome MSFSOverlayResolver::decide_(std::string_view signal, const MSFSSignalConfig& config,
                                                           const Json* generic_value,
                                                           std::span<const Json* const> overlay_list) const {
  const SwitchSupport support_generic = config.support_generic;
  const SwitchSupport support_overlay = config.support_overlay;
  const bool generic_present = generic_value != nullptr;
  SwitchState generic_state = resolve_switch_state_(signal, config, generic_value);
  const bool selector_family = config.decoder_family != MSFSDecoderFamily::other;
  const bool pmdg_seatbelt = signal == "seatbelt_on" && config.decoder_kind == MSFSDecoder::pmdg_seatbelt_sign;
  // The Fenix / FlyByWire selector decoders describe the overlay L-vars only; the generic
  // light SimVar stays a plain switch.
  if (is_standard_light(signal) && selector_family) {
    // Selector positions may run against a plain switch. Under fbw_strobe_selector position 0
    // means ON, so a generic light value of 0 would come out ON; read as a plain switch it is OFF.
    generic_state = to_switch_state_(generic_present ? *generic_value : json_null());
  }

  // The first overlay hit stands for the source in single-value decoders and in the heuristic
  // check; list decoders get the whole list below.
  const Json* overlay_value = overlay_list.empty() ? nullptr : overlay_list.front();
  const bool overlay_present = overlay_value != nullptr;
  const SwitchState overlay_state = resolve_switch_state_(signal, config, overlay_value, overlay_list);
  const std::string_view note = config.note;
  const bool heuristic = is_contextual_heuristic_(signal, config, overlay_value);

  // A PMDG generic seat-belt OFF is not believed without an overlay reading.
  if (pmdg_seatbelt && generic_state == SwitchState::OFF && overlay_state == SwitchState::UNKNOWN) {
    // Only OFF is withdrawn. A generic ON without an overlay reading keeps its state and goes on
    // to the support rules.
    generic_state = SwitchState::UNKNOWN;
  }

  const bool generic_known = generic_state != SwitchState::UNKNOWN;
  const bool overlay_known = overlay_state != SwitchState::UNKNOWN;
  const bool either_present = generic_present || overlay_present;
  // Both helpers attach the heuristic flag, which is worked out from the overlay value, whichever
  // source is chosen.
  auto generic_outcome = [&](SwitchState state, SwitchSupport support, std::string_view reason,
                             std::string_view outcome_note, bool corroborated) {
    return Outcome{state,        SwitchSource::generic, support,   reason,
                   outcome_note, corroborated,          heuristic, generic_present};
  };
  auto overlay_outcome = [&](SwitchState state, SwitchSupport support, std::string_view reason,
                             std::string_view outcome_note, bool corroborated) {
    return Outcome{state,        SwitchSource::overlay, support,   reason,
                   outcome_note, corroborated,          heuristic, overlay_present};
  };
  using enum SwitchSupport;

  // Entered only when both sides are readable and disagree. Every path through this block returns,
  // so the code after it can assume that two known states are equal.
  if (generic_known && overlay_known && generic_state != overlay_state) {
    const bool light = is_standard_light(signal);
    if (light && config.decoder_family == MSFSDecoderFamily::fenix && generic_state == SwitchState::ON &&
        overlay_state == SwitchState::OFF) {
      // This rule ignores the support levels when choosing, so a generic source of unknown support
      // may win. Its support is then reported as unreliable, so that the outcome doesn't claim
      // more or less than a usable source.
      const SwitchSupport effective_support = support_generic == unknown ? unreliable : support_generic;
      return generic_outcome(generic_state, effective_support, "fenix_stale_overlay_off_conflict",
                                       "Explicit generic ON retained when Fenix overlay is stale OFF.", false);
    }
    // Comes before the overlay preference, so for a standard light with both sources supported,
    // prefer_overlay_on_conflict has no effect.
    if (light && support_generic == supported && support_overlay == supported) {
      return generic_outcome(generic_state, support_generic, "generic_preferred_light_conflict", note, false);
    }
    if (prefer_overlay_over_generic_(signal, config, generic_state, overlay_state, support_overlay)) {
      return overlay_outcome(overlay_state, support_overlay, "overlay_preferred_conflict",
                                       "Overlay state overrides conflicting generic seatbelt signal.", false);
    }
    // This check and the next cover the case of exactly one supported source, which then wins.
    if (support_overlay == supported && support_generic != supported) {
      return overlay_outcome(overlay_state, support_overlay, "overlay_supported_conflict", note, false);
    }
    if (support_generic == supported && support_overlay != supported) {
      return generic_outcome(generic_state, support_generic, "generic_supported_conflict", note, false);
    }
    // Left over are two sources that are both supported, or both not, with no rule to prefer one.
    // The state is given up, while the support level and raw presence are still reported.
    return Outcome{SwitchState::UNKNOWN, SwitchSource::unknown, final_support_(support_generic, support_overlay),
                "conflicting_sources", note, false, false, either_present};
  }

  // True only if both sides are readable and agree: an UNKNOWN overlay can't equal a known generic
  // state.
  const bool corroborated = generic_known && generic_state == overlay_state;
  const bool unknown_preferred = plan_->prefer_unknown_for_unreliable;
  if (support_generic == supported && generic_known) {
    return generic_outcome(generic_state, supported, "", note, corroborated);
  }
  // Only ON passes here. An unreliable OFF goes on to the policy check below, because a missing or
  // dead variable often can't be told from a switch that is off.
  if (support_generic == unreliable && generic_state == SwitchState::ON &&
      allow_positive_unreliable_state_(signal, config)) {
    return generic_outcome(SwitchState::ON, unreliable, "positive_unreliable_generic",
                                     "Using explicit positive unreliable generic source as low-confidence ON.", false);
  }
  // Reached with a state the rule above didn't take; it is used as it stands only if the profile
  // turned off prefer_unknown_for_unreliable.
  if (support_generic == unreliable && generic_known && !unknown_preferred) {
    return generic_outcome(generic_state, unreliable, "",
                                     "Using unreliable generic source by explicit profile policy.", false);
  }
  // The generic side was either unreadable or not fully supported. It may still corroborate: a
  // generic source of unknown support that reads the same state sets the flag.
  if (support_overlay == supported && overlay_known) {
    return overlay_outcome(overlay_state, supported, "", note, corroborated);
  }
  if (support_overlay == unreliable && overlay_state == SwitchState::ON &&
      allow_positive_unreliable_state_(signal, config)) {
    return overlay_outcome(SwitchState::ON, unreliable, "positive_unreliable_overlay",
                                     "Using explicit positive unreliable overlay source as low-confidence ON.", false);
  }
  if (support_overlay == unreliable && overlay_known && !unknown_preferred) {
    return overlay_outcome(overlay_state, unreliable, "",
                                     "Using unreliable overlay source by explicit profile policy.", false);
  }
  // Nothing usable. This includes a readable source of unknown support: an overlay reading ON with
  // support unknown ends here as UNKNOWN, with raw_present still true.
  return Outcome{SwitchState::UNKNOWN, SwitchSource::unknown,
                           final_support_(support_generic, support_overlay), "", note, false, false, either_present};
}

SwitchResolution MSFSOverlayResolver::resolve_found_(std::string_view signal, const MSFSSignalConfig& config,
                                                     const Json* generic_value,
                                                     std::span<const Json* const> overlay_list,
                                                     const SwitchContext* context) const {
  SwitchResolution out;
  finalize_(signal, decide_(signal, config, generic_value, overlay_list), context, out);
  return out;
}

void MSFSOverlayResolver::finalize_(std::string_view signal, const Outcome& outcome, const SwitchContext* context,
                                    SwitchResolution& out) const {
  // Each resolution makes one assess_switch call, so resolving the same signal twice for one
  // packet has it assessed twice. The tracker gets the profile key with the signal, which lets it
  // tell apart equal signal names of different profiles.
  tracker_->assess_switch({
      .profile_key = plan_->profile_key,
      .signal = signal,
      .state = outcome.state,
      .source = to_string(outcome.source),
      .support = to_string(outcome.support),
      .sample_ts = sample_ts_of(context),
      .context = context,
      .corroborated = outcome.corroborated,
      .raw_present = outcome.raw_present,
      .note = outcome.note,
      .reason = outcome.reason,
      .heuristic = outcome.heuristic,
  }, out);
}

// ---------------------------------------------------------------------------------------
// Value lookup and coercion

std::vector<std::string> MSFSOverlayResolver::alias_candidates_(std::string_view alias, bool overlay_lookup) {
  std::vector<std::string> out;
  for (Candidate& c : candidates_of(alias, overlay_lookup)) out.push_back(std::move(c.exact));
  return out;
}

MSFSValueList MSFSOverlayResolver::get_values_(const CaselessIndex& packet, std::span<const std::string> aliases,
                                               bool overlay_lookup) {
  MSFSValueList found;
  SeenKeys seen;
  // Candidate lists are kept alive for the whole call: the seen-set views their keys.
  std::forward_list<std::vector<Candidate>> keep;
  // Hits come in alias order and, within an alias, in candidate order. With overlay aliases
  // "L:foo" and "foo" the second adds nothing, as all of its spellings were tried for the first.
  for (const std::string& alias : aliases) {
    keep.push_front(candidates_of(alias, overlay_lookup));
    for (const Candidate& c : keep.front()) {
      if (const Json* value = lookup_candidate(packet, c.exact, c.lowered, seen)) {
        found.push_back(value);
      }
    }
  }
  return found;
}

const Json* MSFSOverlayResolver::get_value_(const CaselessIndex& packet, std::span<const std::string> aliases,
                                            bool overlay_lookup) {
  // Collects every hit and returns the first; it does not stop early.
  const MSFSValueList values = get_values_(packet, aliases, overlay_lookup);
  return values.empty() ? nullptr : values.front();
}

SwitchState MSFSOverlayResolver::to_switch_state_(const Json& value) {
  if (value.is_null()) return SwitchState::UNKNOWN;
  if (value.is_boolean()) return value.get<bool>() ? SwitchState::ON : SwitchState::OFF;
  std::optional<double> number;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    const std::string_view text = overlay_text::strip_view(value.get_ref<const std::string&>());
    // The words are tested before any number parsing. Other text is parsed: "2.5" is ON, "0.0" is
    // OFF, and "-1" or "armed" is UNKNOWN.
    if (one_of(text, {"yes", "true", "1", "on"})) return SwitchState::ON;
    if (one_of(text, {"0", "false", "off", "no"})) return SwitchState::OFF;
    number = parse_number_text(text);
  }
  // NaN and infinities are unreadable, never a switch position.
  if (!number || !std::isfinite(*number) || *number < 0.0) return SwitchState::UNKNOWN;
  // There is no tolerance here: 0.0005 is ON, whereas the PMDG decoders would take it as 0.
  // Negative zero is OFF.
  return *number != 0.0 ? SwitchState::ON : SwitchState::OFF;
}

// ---------------------------------------------------------------------------------------
// Decoder table

MSFSDecoder MSFSOverlayResolver::decoder_kind_(std::string_view decoder_name) {
  // An empty name and an unrecognised one are kept apart because they behave differently for
  // "seatbelt_on": without a decoder it gets the PMDG seat-belt rule, with an unlisted one it is
  // read as a plain switch.
  if (decoder_name.empty()) return MSFSDecoder::none;
  for (const DecoderName& entry : kDecoderNames) {
    if (entry.name == decoder_name) return entry.kind;
  }
  return MSFSDecoder::unlisted;
}

SwitchState MSFSOverlayResolver::resolve_switch_state_(std::string_view signal, const MSFSSignalConfig& config,
                                                       const Json* raw_value, std::span<const Json* const> raw_values) {
  // A missing value is decoded as JSON null. The one-element list built below points at this
  // function's own raw_value parameter, so it must not be kept beyond the call.
  const Json& single = raw_value == nullptr ? json_null() : *raw_value;
  // List decoders always get a list: the values found, else the one value, else nothing.
  const std::span<const Json* const> list =
      !raw_values.empty()
          ? raw_values
          : (single.is_null() ? std::span<const Json* const>() : std::span<const Json* const>(&raw_value, 1));
  // There is no default label, so compilers that warn about unhandled enumerators can point out a
  // decoder added without a case.
  switch (config.decoder_kind) {
    case MSFSDecoder::pmdg_seatbelt_sign:
      return decode_pmdg_seatbelt_state_(single);
    case MSFSDecoder::pmdg_no_smoking_sign:
      return decode_pmdg_no_smoking_state_(single);
    case MSFSDecoder::fenix_strobe_selector:
      return decode_fenix_strobe_selector_set_(list);
    case MSFSDecoder::fenix_nav_logo_selector:
      return decode_fenix_nav_logo_selector_(single);
    case MSFSDecoder::fenix_nose_light_selector:
      return decode_fenix_nose_light_selector_set_(list);
    case MSFSDecoder::fenix_landing_light_selector:
      return decode_fenix_landing_light_selector_(single);
    case MSFSDecoder::fenix_landing_light_pair:
      return decode_fenix_landing_light_pair_(list);
    case MSFSDecoder::fenix_binary_light:
      return decode_fenix_binary_light_set_(list);
    case MSFSDecoder::fenix_signs_selector:
      return decode_fenix_signs_selector_(single);
    case MSFSDecoder::fenix_seatbelt_selector:
      return decode_fenix_seatbelt_selector_(single);
    case MSFSDecoder::fbw_strobe_selector:
      return decode_fbw_strobe_selector_(single);
    case MSFSDecoder::fbw_landing_light_selector:
      return decode_fbw_landing_light_selector_set_(list);
    case MSFSDecoder::fbw_nose_light_selector:
      return decode_fbw_nose_light_selector_set_(list);
    case MSFSDecoder::fbw_no_smoking_selector:
      return decode_fbw_no_smoking_selector_(single);
    case MSFSDecoder::fbw_binary_switch:
      // Stricter than a plain switch: position 2 is UNKNOWN here, while to_switch_state_ would
      // call it ON.
      return decode_selector_state_(single, {1}, {0});
    case MSFSDecoder::pmdg737_strobe_position:
      return decode_pmdg737_strobe_position_(single);
    case MSFSDecoder::pmdg737_landing_lights:
      return decode_pmdg737_landing_lights_(list);
    case MSFSDecoder::pmdg777_landing_lights:
      return decode_pmdg777_landing_lights_(list);
    case MSFSDecoder::none:
      // A seat-belt signal without a decoder is read by the PMDG seat-belt rule.
      if (signal == "seatbelt_on") return decode_pmdg_seatbelt_state_(single);
      break;
    case MSFSDecoder::unlisted:
      break;
  }
  return to_switch_state_(single);
}

// ---------------------------------------------------------------------------------------
// PMDG decoders and the shared selector reading

SwitchState MSFSOverlayResolver::decode_pmdg_seatbelt_state_(const Json& raw_value) {
  if (raw_value.is_null()) return SwitchState::UNKNOWN;
  if (raw_value.is_boolean()) return raw_value.get<bool>() ? SwitchState::ON : SwitchState::OFF;
  if (raw_value.is_number()) {
    const double x = raw_value.get<double>();
    // Tested before the tolerance, so -0.0005 is UNKNOWN although it lies within 0.001 of zero.
    if (x < 0.0) return SwitchState::UNKNOWN;
    if (near(x, 0.0)) return SwitchState::OFF;
    // Values between the listed positions, such as 3 or 25, are UNKNOWN and not rounded to a
    // neighbour. Of the four, 2 and 50 are also flagged by is_contextual_heuristic_.
    if (near(x, 1.0) || near(x, 2.0) || near(x, 50.0) || near(x, 100.0)) return SwitchState::ON;
    return SwitchState::UNKNOWN;
  }
  if (raw_value.is_string()) {
    const std::string_view text = overlay_text::strip_view(raw_value.get_ref<const std::string&>());
    // Text must match a listed word as a whole and is not parsed as a number: "1" is ON, but "1.0"
    // is UNKNOWN even though the number 1.0 is ON.
    if (one_of(text, {"0", "off", "false", "no"})) return SwitchState::OFF;
    if (one_of(text, {"auto", "100", "true", "armed", "2", "1", "50", "on", "yes"})) return SwitchState::ON;
  }
  return SwitchState::UNKNOWN;
}

SwitchState MSFSOverlayResolver::decode_pmdg_no_smoking_state_(const Json& raw_value) {
  if (raw_value.is_null()) return SwitchState::UNKNOWN;
  if (raw_value.is_boolean()) return raw_value.get<bool>() ? SwitchState::ON : SwitchState::OFF;
  if (raw_value.is_number()) {
    const double x = raw_value.get<double>();
    if (x < 0.0) return SwitchState::UNKNOWN;
    if (near(x, 0.0)) return SwitchState::OFF;
    // Narrower than the seat-belt rule: 1, 2 and 50 are UNKNOWN here, both as numbers and as text,
    // though a boolean true is still ON.
    if (near(x, 100.0)) return SwitchState::ON;
    return SwitchState::UNKNOWN;
  }
  if (raw_value.is_string()) {
    const std::string_view text = overlay_text::strip_view(raw_value.get_ref<const std::string&>());
    if (one_of(text, {"0", "off", "false", "no"})) return SwitchState::OFF;
    if (one_of(text, {"100", "true", "yes", "on"})) return SwitchState::ON;
  }
  return SwitchState::UNKNOWN;
}

SwitchState MSFSOverlayResolver::decode_pmdg737_strobe_position_(const Json& raw_value) {
  // The middle position 1 counts as off, unlike on the Fenix strobe selector, where it counts as
  // on.
  return decode_selector_state_(raw_value, {2}, {0, 1});
}

SwitchState MSFSOverlayResolver::decode_pmdg737_landing_lights_(std::span<const Json* const> raw_values) {
  // Position 1 is still off on this scale; on the 777 scale below it is already on. One switch
  // that reaches the threshold turns the whole set ON.
  return decode_landing_light_list(raw_values, 2);
}

SwitchState MSFSOverlayResolver::decode_pmdg777_landing_lights_(std::span<const Json* const> raw_values) {
  return decode_landing_light_list(raw_values, 1);
}

std::optional<std::int64_t> MSFSOverlayResolver::parse_selector_numeric_(const Json& raw_value) {
  // Positions beyond int64 behave like any large position: in no set, above every bound.
  return json_readers::integer(raw_value, json_readers::kNonNegativeRoundedDoubleOrStrippedPythonText);
}

// Matches exact positions, with the on set tested first. A readable position in neither set is
// UNKNOWN, not OFF, so the two lists must name every position that should give a state.
SwitchState MSFSOverlayResolver::decode_selector_state_(const Json& raw_value,
                                                        std::initializer_list<std::int64_t> on_values,
                                                        std::initializer_list<std::int64_t> off_values) {
  const auto position = parse_selector_numeric_(raw_value);
  if (!position) return SwitchState::UNKNOWN;
  if (std::find(on_values.begin(), on_values.end(), *position) != on_values.end()) return SwitchState::ON;
  if (std::find(off_values.begin(), off_values.end(), *position) != off_values.end()) return SwitchState::OFF;
  return SwitchState::UNKNOWN;
}

// ---------------------------------------------------------------------------------------
// Fenix and FlyByWire selectors

SwitchState MSFSOverlayResolver::decode_fenix_strobe_selector_(const Json& raw_value) {
  return decode_selector_state_(raw_value, {1, 2}, {0});
}
SwitchState MSFSOverlayResolver::decode_fenix_nav_logo_selector_(const Json& raw_value) {
  return decode_selector_state_(raw_value, {1, 2}, {0});
}
SwitchState MSFSOverlayResolver::decode_fenix_nose_light_selector_(const Json& raw_value) {
  return decode_selector_state_(raw_value, {1, 2}, {0});
}
// Position 1 is listed as off, so a light that hasn't reached position 2 reads OFF and not
// UNKNOWN.
SwitchState MSFSOverlayResolver::decode_fenix_landing_light_selector_(const Json& raw_value) {
  return decode_selector_state_(raw_value, {2}, {0, 1});
}
// Position 1 is in neither set, so it gives UNKNOWN and leaves the decision to the generic source
// or to none.
SwitchState MSFSOverlayResolver::decode_fenix_signs_selector_(const Json& raw_value) {
  return decode_selector_state_(raw_value, {2}, {0});
}
SwitchState MSFSOverlayResolver::decode_fenix_seatbelt_selector_(const Json& raw_value) {
  return decode_selector_state_(raw_value, {1}, {0});
}
// The FlyByWire selectors run the other way round from the Fenix ones: low positions are on and 2
// is off. Swapping decoders between the families would invert the end positions.
SwitchState MSFSOverlayResolver::decode_fbw_strobe_selector_(const Json& raw_value) {
  return decode_selector_state_(raw_value, {0, 1}, {2});
}
SwitchState MSFSOverlayResolver::decode_fbw_landing_light_selector_(const Json& raw_value) {
  return decode_selector_state_(raw_value, {0}, {1, 2});
}
SwitchState MSFSOverlayResolver::decode_fbw_nose_light_selector_(const Json& raw_value) {
  return decode_selector_state_(raw_value, {0, 1}, {2});
}
// Position 1 is left out of both sets and reads UNKNOWN.
SwitchState MSFSOverlayResolver::decode_fbw_no_smoking_selector_(const Json& raw_value) {
  return decode_selector_state_(raw_value, {0}, {2});
}

// With several keys found, positions {0, 2} give ON and {0, 7} give OFF, since 7 is in neither set
// and can't outweigh the readable 0.
SwitchState MSFSOverlayResolver::decode_fenix_strobe_selector_set_(std::span<const Json* const> raw_values) {
  return decode_each_and_combine(raw_values, decode_fenix_strobe_selector_);
}
SwitchState MSFSOverlayResolver::decode_fenix_nose_light_selector_set_(std::span<const Json* const> raw_values) {
  return decode_each_and_combine(raw_values, decode_fenix_nose_light_selector_);
}
// Each value is read as a plain switch, so words such as "on" and any positive number are
// accepted, not just 0 and 1.
SwitchState MSFSOverlayResolver::decode_fenix_binary_light_set_(std::span<const Json* const> raw_values) {
  return decode_each_and_combine(raw_values, to_switch_state_);
}
// Only position 0 is on: {1, 0} gives ON and {2, 1} gives OFF.
SwitchState MSFSOverlayResolver::decode_fbw_landing_light_selector_set_(std::span<const Json* const> raw_values) {
  return decode_each_and_combine(raw_values, decode_fbw_landing_light_selector_);
}
SwitchState MSFSOverlayResolver::decode_fbw_nose_light_selector_set_(std::span<const Json* const> raw_values) {
  return decode_each_and_combine(raw_values, decode_fbw_nose_light_selector_);
}

SwitchState MSFSOverlayResolver::decode_fenix_landing_light_pair_(std::span<const Json* const> raw_values) {
  // Needed because all_off starts out true: without this return, no values at all would read as
  // OFF.
  if (raw_values.empty()) return SwitchState::UNKNOWN;
  bool all_off = true;
  for (const Json* value : raw_values) {
    const SwitchState state = decode_fenix_landing_light_selector_(value == nullptr ? json_null() : *value);
    if (state == SwitchState::ON) return SwitchState::ON;
    // OFF takes agreement from every value found: {0, 1} is OFF, but {0, unreadable} is UNKNOWN,
    // where the combining rule of the other set decoders would say OFF. A key absent from the
    // packet isn't in the list, so a lone 0 still gives OFF.
    all_off = all_off && state == SwitchState::OFF;
  }
  return all_off ? SwitchState::OFF : SwitchState::UNKNOWN;
}

// The same precedence as decode_each_and_combine, for states that are already decoded. It stops at
// the first ON, which no later state can change.
SwitchState MSFSOverlayResolver::resolve_multi_value_state_(std::span<const SwitchState> decoded) {
  bool any_off = false;
  for (const SwitchState state : decoded) {
    if (state == SwitchState::ON) return SwitchState::ON;
    any_off = any_off || state == SwitchState::OFF;
  }
  return any_off ? SwitchState::OFF : SwitchState::UNKNOWN;
}

// ---------------------------------------------------------------------------------------
// Policy

bool MSFSOverlayResolver::prefer_overlay_over_generic_(std::string_view signal, const MSFSSignalConfig& config,
                                                       SwitchState generic_state, SwitchState overlay_state,
                                                       SwitchSupport support_overlay) {
  // The profile's preference flag is honoured only for a supported overlay; an unreliable or
  // unknown one can't override a generic state through it.
  if (support_overlay != SwitchSupport::supported) return false;
  // An unreadable overlay must not replace a known generic state, and equal states leave nothing
  // to override.
  if (overlay_state == generic_state || overlay_state == SwitchState::UNKNOWN) return false;
  if (config.prefer_overlay_on_conflict) return true;
  // A supported PMDG seat-belt overlay wins every conflict without a profile switch.
  return signal == "seatbelt_on" && config.decoder_kind == MSFSDecoder::pmdg_seatbelt_sign;
}

SwitchSupport MSFSOverlayResolver::final_support_(SwitchSupport generic_support, SwitchSupport overlay_support) {
  using enum SwitchSupport;
  // Takes the better of the two levels, so unreliable with unknown gives unreliable. It is used
  // for outcomes in which no source was chosen.
  if (generic_support == supported || overlay_support == supported) return supported;
  if (generic_support == unreliable || overlay_support == unreliable) return unreliable;
  return unknown;
}

bool MSFSOverlayResolver::allow_positive_unreliable_state_(std::string_view signal, const MSFSSignalConfig& config) {
  // Both callers also require the state to be ON, so this never lets an unreliable OFF through.
  return config.allow_positive_unreliable || is_standard_light(signal);
}

bool MSFSOverlayResolver::is_contextual_heuristic_(std::string_view signal, const MSFSSignalConfig& config,
                                                   const Json* raw_value) {
  if (signal != "seatbelt_on") return false;
  // Goes by the configured decoder: a seat-belt signal without one is read by the same PMDG rule
  // but is not flagged.
  if (config.decoder_kind != MSFSDecoder::pmdg_seatbelt_sign) return false;
  if (raw_value == nullptr) return false;
  if (raw_value->is_string()) {
    // These are the words that decode to ON without being a plain "on". The other ON words, such
    // as "1" and "100", are not flagged.
    return one_of(overlay_text::strip_view(raw_value->get_ref<const std::string&>()), {"auto", "2", "armed", "50"});
  }
  const std::optional<double> number = json_readers::number(*raw_value, json_readers::kNumbersOrBooleans);
  if (!number) return false;
  // The numeric counterparts of the words above, with the decoder's tolerance: 2 and 50 are
  // flagged, 1 and 100 are not.
  return near(*number, 2.0) || near(*number, 50.0);
}

}  // namespace flyvane_v2::adapters
