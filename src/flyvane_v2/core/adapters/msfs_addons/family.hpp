// MSFS add-on families: the runtime family hint a packet's identity texts give, and the
// family flags of one pass.
// Conventions shared by every add-on family (see msfs_addons/grading.hpp): stateless,
// fail closed, graded with the adapter's SwitchHealthTracker on the packet's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/msfs_values.hpp"

namespace flyvane_v2::adapters {

// The identity text of one packet value: lower case, trimmed, blank and tab runs collapsed,
// an "ATCCOM.<id> " prefix and a ".0.TEXT" suffix taken off. Absent, null, false, zero,
// empty and non-finite values give "".
[[nodiscard]] std::string normalize_identity_hint(const Json* value);

// One of "fbw_a32nx", "pmdg737", "pmdg777", "inibuilds_a359", "fenix", "fslabs_a321",
// "unknown" (a view of a literal; never empty). A packet that is no object counts as empty.
[[nodiscard]] std::string_view detect_runtime_aircraft_family_hint(const PacketLookup& get);

// The same hint for a stream of packets: the identity values each packet gives are
// compared with the last packet's, and the texts are worked out again only when one
// differs (an aircraft's identity stays put for a whole flight). One reader on one thread.
class RuntimeFamilyHintMemo {
 public:
  [[nodiscard]] std::string_view hint(const PacketLookup& get);

 private:
  // One alias read in order: absent, or present with its text; `picked` when the field's
  // identity text came from it (the aliases after it were not read).
  struct Read {
    bool present = false;
    bool picked = false;
    std::string text;
  };
  [[nodiscard]] bool same_reads_(const PacketLookup& get) const;

  std::vector<Read> reads_;
  bool comparable_ = false;  // every value read was a text
  std::string_view hint_;
};

// Each flag is set when the active profile name is the family key, or is "default" while
// the hint is the family key. "fbw_a32nx" sets no flag.
[[nodiscard]] MSFSFamilyFlags family_flags(std::string_view active_profile_name,
                                           std::string_view runtime_family_hint) noexcept;

}  // namespace flyvane_v2::adapters
