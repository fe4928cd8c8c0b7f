// Reading the aircraft profile overlay blocks ("msfs_overlay" / "xplane_overlay" in a
// profile's metadata) with the lenient rules both switch resolvers share: a value of the
// wrong kind falls back to its default and an entry that is not a mapping counts as empty.
// Nothing here copies a block: results point into the profile, which must outlive them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"

namespace flyvane_v2::core {
struct AircraftProfile;
}

namespace flyvane_v2::adapters {

inline constexpr std::string_view MSFS_OVERLAY_KEY = "msfs_overlay";
inline constexpr std::string_view XPLANE_OVERLAY_KEY = "xplane_overlay";

// A non-owning view of "the profile in force" as the resolvers accept it: no profile, a
// profile record, a profile given as a JSON mapping, or some other object that exposes a
// name and a metadata field. Build it for the call that reads it; it stores pointers only.
class OverlayProfileRef {
 public:
  enum class Kind { none, record, mapping, object };

  OverlayProfileRef() = default;
  OverlayProfileRef(std::nullptr_t) {}                               // NOLINT: implicit by design
  OverlayProfileRef(const core::AircraftProfile& profile) noexcept;  // NOLINT
  // A JSON value given as the profile: a mapping reads its "name" and "metadata" entries,
  // any other value has neither.
  OverlayProfileRef(const Json& mapping) noexcept;  // NOLINT
  // Some other profile-like object; either field may be missing (nullptr).
  [[nodiscard]] static OverlayProfileRef object(const Json* name, const Json* metadata) noexcept;

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const core::AircraftProfile* record() const noexcept { return record_; }
  [[nodiscard]] const Json* mapping() const noexcept { return mapping_; }
  [[nodiscard]] const Json* object_name() const noexcept { return name_; }
  [[nodiscard]] const Json* object_metadata() const noexcept { return metadata_; }

 private:
  Kind kind_ = Kind::none;
  const core::AircraftProfile* record_ = nullptr;
  const Json* mapping_ = nullptr;
  const Json* name_ = nullptr;
  const Json* metadata_ = nullptr;
};

namespace overlay_blocks {

using flyvane_v2::find_entry;
// The entry under `key` when it is a mapping, else the shared empty mapping.
[[nodiscard]] const Json& mapping_entry(const Json& mapping, std::string_view key) noexcept;

// The "msfs_overlay" block: metadata of a record, of a mapping's "metadata" entry, or of
// another object's metadata field. Empty mapping when any step finds no mapping.
[[nodiscard]] const Json& extract_msfs_overlay(const OverlayProfileRef& profile) noexcept;
// The "xplane_overlay" block: as above, except that other objects have no block.
[[nodiscard]] const Json& extract_xplane_overlay(const OverlayProfileRef& profile) noexcept;

// The block's "signals" mapping (empty when absent or not a mapping).
[[nodiscard]] const Json& signal_configs(const Json& block) noexcept;
// One signal's configuration by exact name; the shared empty mapping when there is none
// or it is not a mapping. The result is the profile's own object: read it only.
[[nodiscard]] const Json& signal_config(const Json& signal_configs, std::string_view signal) noexcept;

// Profile key for the health tracker: the name trimmed and lower-cased, "default" when
// there is none. MSFS reads another object's name field; X-Plane gives such objects "default".
[[nodiscard]] std::string resolve_msfs_profile_key(const OverlayProfileRef& profile);
[[nodiscard]] std::string resolve_xplane_profile_key(const OverlayProfileRef& profile);

// An alias list: a list of texts in order (nothing trimmed, dropped or de-duplicated);
// anything but a list gives an empty list. See alias_item_text for non-text items.
[[nodiscard]] std::vector<std::string> normalize_aliases(const Json& value);
// Text of one alias item: a text as is, a whole number as its decimal digits, and the
// empty text (which names nothing) for every other kind.
[[nodiscard]] std::string alias_item_text(const Json& item);

// A boolean, or one of "1" "true" "yes" "on" / "0" "false" "no" "off" (any case, white
// space around); anything else, the numbers 1 and 0 included, gives `default_value`.
[[nodiscard]] bool to_bool(const Json* value, bool default_value);
// A support text ("supported", "unreliable" or "unknown", any case, white space around);
// anything else gives `default_value`.
[[nodiscard]] SwitchSupport normalize_support(const Json* value, SwitchSupport default_value);

// The MSFS "decoder" entry: its text form trimmed and lower-cased; "" when absent. A null
// reads as "none" and any other non-text kind as a form that names no decoder.
[[nodiscard]] std::string msfs_decoder_name(const Json& config);

}  // namespace overlay_blocks
}  // namespace flyvane_v2::adapters
