/*
 * Builds the fixed list of datarefs the probe watches and answers lookups by dataref name and by
 * event, marker and candidate name. The first catalogue lookup builds the candidate list, then a
 * hash table from each full dataref to its position in that list; later calls share the same
 * immutable object. A position is the common key: the table stores it, and callers can use it to
 * index the list or their own per-candidate arrays. The name checks at the end use fixed lists and
 * never touch the catalogue.
 */
#include "flyvane_v2/core/nav/nav_fma_probe_catalog.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace flyvane_v2::core::nav_fma_probe {
namespace {

// Ends in a slash because `candidate_of` joins prefix and name with no separator.
constexpr std::string_view kB738 = "laminar/B738/autopilot/";

// Holds views, so the text behind a row has to live until `candidate_of` has copied it. Each row
// below sets exactly one of the two flags.
struct Row {
  std::string_view id, dataref, owner, kind, type, semantics, authority, why;
  bool collected, probe_only;
};

// Copies every view into an owned string. With `prefixed`, "app_status" becomes
// "laminar/B738/autopilot/app_status"; otherwise the dataref must already be a full path.
ProbeCandidate candidate_of(const Row& row, bool prefixed) {
  return ProbeCandidate{std::string(row.id),
                        (prefixed ? std::string(kB738) : std::string()) + std::string(row.dataref),
                        std::string(row.owner),
                        std::string(row.kind),
                        std::string(row.type),
                        std::string(row.semantics),
                        std::string(row.authority),
                        std::string(row.why),
                        row.collected,
                        row.probe_only,
                        2};
}

// The order of rows fixes each candidate's position: 13 addon rows take 0 to 12, 10 generic rows
// 13 to 22, and 10 array elements 23 to 32. The total of 33 has to match `kCandidates` in
// `NavFmaProbe`, which sizes its per-candidate state, so adding or removing a row means changing
// both.
std::vector<ProbeCandidate> build_catalogue() {
  constexpr std::string_view zibo = "Zibo B738";
  constexpr std::string_view b738 = "B738 addon candidate";
  constexpr std::string_view laminar = "Laminar";
  constexpr std::string_view f32 = "RREF float32";
  constexpr std::string_view pfd_why = "Direct PFD row candidate for separate Zibo and LevelUp validation";
  const Row addon_rows[] = {
      {"zibo_lnav_raw", "lnav_status", zibo, "addon", f32, "unknown status/display value", "E",
       "Previously fractional LNAV-named field", true, false},
      {"zibo_vnav_raw", "vnav_status1", zibo, "addon", f32, "unknown status/display value", "E",
       "Previously fractional VNAV-named field", true, false},
      {"zibo_app_raw", "app_status", zibo, "addon", f32, "unknown status/display value", "E",
       "Previously fractional APP-named field", true, false},
      {"zibo_cmd_a_raw", "cmd_a_status", zibo, "addon", f32, "unknown status/display value", "E",
       "Fractional AP comparator", true, false},
      {"zibo_fd_raw", "flight_direct_on", zibo, "addon", f32, "unknown FD display value", "E", "Existing FD comparator",
       true, false},
      {"zibo_hdg_raw", "hdg_sel_status", zibo, "addon", f32, "unknown HDG display value", "E",
       "Existing lateral comparator", true, false},
      {"zibo_vorloc_light", "vorloc_status", zibo, "addon", f32, "unverified VOR LOC light hint", "E",
       "Bounded new LOC-related candidate from historical dataref list", false, true},
      {"zibo_autoland_light", "autoland_status", zibo, "addon", f32, "unverified autoland status hint", "E",
       "Bounded new approach comparator; not GS capture", false, true},
      {"b738_pfd_lateral_active_raw", "pfd_hdg_mode", b738, "addon", f32, "unverified PFD lateral active row", "E",
       pfd_why, false, true},
      {"b738_pfd_lateral_armed_raw", "pfd_hdg_mode_arm", b738, "addon", f32, "unverified PFD lateral armed row", "E",
       pfd_why, false, true},
      {"b738_pfd_vertical_active_raw", "pfd_alt_mode", b738, "addon", f32, "unverified PFD vertical active row", "E",
       pfd_why, false, true},
      {"b738_pfd_vertical_armed_raw", "pfd_alt_mode_arm", b738, "addon", f32, "unverified PFD vertical armed row",
       "E", pfd_why, false, true},
      {"b738_pfd_speed_raw", "pfd_spd_mode", b738, "addon", f32, "unverified PFD speed row", "E",
       "Speed/thrust comparator, not vertical-mode proof", false, true},
  };
  // These datarefs are full paths outside the addon prefix, hence the separate table.
  const Row generic_rows[] = {
      {"xp_ap_state", "sim/cockpit/autopilot/autopilot_state", laminar, "generic", "RREF float32 bitfield",
       "generic AP bits; source-dependent", "A generic", "Official generic AP arm/engage comparator", true, false},
      {"xp_fd_pilot", "sim/cockpit2/autopilot/flight_director_mode", laminar, "generic", "RREF float32 enum",
       "generic FD state", "A generic", "Pilot FD comparator", true, false},
      {"xp_fd_copilot", "sim/cockpit2/autopilot/flight_director2_mode", laminar, "generic", "RREF float32 enum",
       "generic FD state", "A generic", "Copilot FD comparator", true, false},
      {"xp_hsi_source", "sim/cockpit2/radios/actuators/HSI_source_select_pilot", laminar, "generic",
       "RREF float32 enum", "generic HSI source selector", "A generic", "Selected receiver/source comparator", true,
       false},
      {"xp_nav_reference", "sim/cockpit2/radios/indicators/nav_src_ref", laminar, "generic", "RREF float32 enum",
       "generic NAV reference", "A generic", "Distinguish ILS reference from RNAV", true, false},
      {"xp_hdef", "sim/cockpit/radios/nav1_hdef_dot", laminar, "generic", f32, "NAV1 horizontal geometry only",
       "A partial", "Existing lateral deviation context", true, false},
      {"xp_vdef", "sim/cockpit/radios/nav1_vdef_dot", laminar, "generic", f32, "NAV1 vertical geometry only",
       "A partial", "Existing vertical deviation context", true, false},
      {"xp_gpss", "sim/cockpit2/autopilot/gpss_status", laminar, "generic", f32,
       "generic GPSS mode; addon relation unknown", "A generic", "Separate generic GPS steering from NAV bits", false,
       true},
      {"xp_hsignal", "sim/cockpit2/radios/indicators/nav1_display_horizontal", laminar, "generic",
       "RREF float32 bool", "generic NAV1 horizontal signal present", "A generic", "Validity context for HDEF", false,
       true},
      {"xp_vsignal", "sim/cockpit2/radios/indicators/nav1_display_vertical", laminar, "generic", "RREF float32 bool",
       "generic NAV1 vertical signal present", "A generic", "Validity context for VDEF", false, true},
  };
  std::vector<ProbeCandidate> out;
  for (const Row& row : addon_rows) out.push_back(candidate_of(row, true));
  for (const Row& row : generic_rows) out.push_back(candidate_of(row, false));
  constexpr std::pair<std::string_view, std::string_view> pfd_array_paths[] = {
      {"lateral_active", "pfd_hdg_mode"}, {"lateral_armed", "pfd_hdg_mode_arm"},
      {"vertical_active", "pfd_alt_mode"}, {"vertical_armed", "pfd_alt_mode_arm"}, {"speed", "pfd_spd_mode"}};
  // Adds elements 0 and 1 of each array as candidates of their own, beside the unindexed names
  // above. For "speed" and index 1 the id is "b738_pfd_speed_index1_raw" and the dataref ends in
  // "pfd_spd_mode[1]".
  for (const auto& [row_name, array] : pfd_array_paths) {
    for (int index = 0; index < 2; ++index) {
      const std::string id = "b738_pfd_" + std::string(row_name) + "_index" + std::to_string(index) + "_raw";
      const std::string dataref = std::string(array) + "[" + std::to_string(index) + "]";
      // The row views the local strings `id` and `dataref`, which is sound because the copy is
      // made before they go out of scope.
      out.push_back(candidate_of(Row{id, dataref, b738, "addon", f32, "unverified PFD array element; side unknown",
                                     "E", "Indexed external PFD consumer candidate; no producer proof", false, true},
                                 true));
    }
  }
  return out;
}

// The lookup runs for every value of every RREF datagram, mostly for datarefs outside the
// catalogue: an open-addressed table keyed by the length and the last eight bytes (where
// the catalogue's names differ) answers a miss without hashing the whole name.
class DatarefTable {
 public:
  // With 33 entries most slots stay empty, which ends the probing loops. The size is tied to the
  // shift in `home`, which yields 0 to 255.
  static constexpr std::size_t kSlots = 256;

  // Linear probing: a taken slot sends the key to the next one, wrapping from 255 to 0.
  void insert(std::string_view key, std::size_t position) {
    for (std::size_t slot = home(key);; slot = (slot + 1) % kSlots) {
      if (!slots_[slot].used) {
        slots_[slot] = {key, position, true};
        return;
      }
      // A repeated dataref would make the later candidate unreachable by lookup, so building the
      // catalogue fails instead.
      if (slots_[slot].key == key) throw std::logic_error("nav_fma_probe: two candidates share a dataref");
    }
  }
  // The first empty slot proves a miss, which holds because entries are never removed. The full
  // comparison is needed since different names can share a home slot.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view key) const noexcept {
    for (std::size_t slot = home(key); slots_[slot].used; slot = (slot + 1) % kSlots) {
      if (slots_[slot].key == key) return slots_[slot].position;
    }
    return std::nullopt;
  }

 private:
  // The key is a view of the candidate's own string, so that string must outlive the table and
  // stay unchanged.
  struct Slot {
    std::string_view key;
    std::size_t position = 0;
    bool used = false;
  };
  // "pfd_hdg_mode_arm" and "pfd_alt_mode_arm" under the same prefix have equal length and both end
  // in "mode_arm", so they start at the same slot and probing separates them.
  [[nodiscard]] static std::size_t home(std::string_view key) noexcept {
    std::uint64_t tail = 0;
    // Names shorter than eight bytes fill part of `tail`; the rest stays zero.
    const std::size_t n = std::min<std::size_t>(key.size(), 8);
    std::memcpy(&tail, key.data() + key.size() - n, n);
    // Keeps the top 8 bits of the 64-bit product.
    return static_cast<std::size_t>(((tail ^ key.size()) * 0x9E3779B97F4A7C15ULL) >> 56);
  }
  std::array<Slot, kSlots> slots_{};
};

// Member order matters: `candidates` must be initialised before `by_dataref`, which reads it and
// keeps views of its strings.
struct Catalogue {
  std::vector<ProbeCandidate> candidates = build_catalogue();
  DatarefTable by_dataref = [this] {
    DatarefTable table;
    for (std::size_t i = 0; i < candidates.size(); ++i) table.insert(candidates[i].dataref, i);
    return table;
  }();
};

// The function-local static is initialised once even when threads race to the first call, and is
// read-only afterwards.
const Catalogue& catalogue() {
  static const Catalogue instance;
  return instance;
}

// Exact, case-sensitive linear search.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) noexcept {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const std::vector<ProbeCandidate>& CANDIDATES() { return catalogue().candidates; }

// Needs the full path: "pfd_spd_mode" without its prefix gives nullopt.
std::optional<std::size_t> candidate_position(std::string_view dataref) {
  return catalogue().by_dataref.find(dataref);
}

// Null for a dataref outside the catalogue; otherwise the pointer refers to the shared static
// list, so callers don't own it.
const ProbeCandidate* CANDIDATE_BY_DATAREF(std::string_view dataref) {
  const auto position = candidate_position(dataref);
  return position ? &catalogue().candidates[*position] : nullptr;
}

bool is_priority_event_type(std::string_view event_type) noexcept { return listed(PRIORITY_EVENT_TYPES, event_type); }

bool is_terminal_event_type(std::string_view event_type) noexcept {
  return event_type == "SESSION_END" || event_type == "FLIGHT_SESSION_END";
}

// Takes a candidate id such as "xp_hdef", not a dataref.
bool is_continuous_analog_candidate(std::string_view candidate_id) noexcept {
  return listed(CONTINUOUS_ANALOG_CANDIDATES, candidate_id);
}

// Legacy names are accepted alongside the current ones.
bool is_marker_type(std::string_view marker_type) noexcept {
  return listed(MARKER_TYPES, marker_type) || listed(LEGACY_MARKER_TYPES, marker_type);
}

}  // namespace flyvane_v2::core::nav_fma_probe
