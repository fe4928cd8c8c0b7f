/*
 * Decides what a simulator mode text means, which source key it leads to, and what wording goes
 * with that key. Modes pass through mode_text and keys through normalized_source_key, so case and
 * outer blanks do not matter to either. current_source_key joins the two: the mode picks the rule,
 * and the locked and selected keys count only under AUTO. The two wording functions expect a key
 * that is already normalized, because they compare it exactly.
 */
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::launcher {

namespace {

// The mode stripped and lower-cased: the settings' own text when that changes nothing (as the
// settings hold it), else made in `buffer`. The window asks several times a datagram.
std::string_view mode_text(std::optional<std::string_view> sim_mode, std::string& buffer) {
  // The result can view either the caller's text or the buffer, so the buffer must live until the
  // comparison is done.
  return sim_mode ? text::lower_trimmed_view(*sim_mode, buffer) : std::string_view();
}

}  // namespace

bool is_auto_sim_mode(std::optional<std::string_view> sim_mode) {
  std::string buffer;
  return mode_text(sim_mode, buffer) == "auto";
}

// A prefix test, so "MSFS2024" passes as well as "msfs".
bool is_msfs_mode(std::optional<std::string_view> sim_mode) {
  std::string buffer;
  return mode_text(sim_mode, buffer).starts_with("msfs");
}

bool is_xplane_udp_mode(std::optional<std::string_view> sim_mode) {
  std::string buffer;
  return mode_text(sim_mode, buffer) == "xplane-rref";
}

// Wider than is_xplane_udp_mode: "xplane-rref" passes both, so code that treats them differently
// must ask the narrower test first.
bool is_xplane_mode(std::optional<std::string_view> sim_mode) {
  std::string buffer;
  const std::string_view mode = mode_text(sim_mode, buffer);
  return mode.starts_with("xplane") || mode == "xpuipc";
}

std::optional<std::string> normalized_source_key(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  std::string normal = text::to_lower(text::strip(*key));
  if (normal == MSFS_SOURCE_KEY || normal == XPLANE_SOURCE_KEY) return normal;
  return std::nullopt;
}

std::optional<std::string> resolved_auto_source_key(const std::optional<std::string>& locked,
                                                    const std::optional<std::string>& selected) {
  // A locked key that is not recognised does not block the selected one: locked "other" with
  // selected " MSFS " gives "msfs".
  if (auto key = normalized_source_key(locked)) return key;
  return normalized_source_key(selected);
}

std::optional<std::string> current_source_key(std::string_view sim_mode, const std::optional<std::string>& locked,
                                              const std::optional<std::string>& selected) {
  if (is_auto_sim_mode(sim_mode)) return resolved_auto_source_key(locked, selected);
  if (is_msfs_mode(sim_mode)) return std::string(MSFS_SOURCE_KEY);
  if (is_xplane_udp_mode(sim_mode)) return std::string(XPLANE_SOURCE_KEY);
  // Reached by "xpuipc", an empty mode and other unlisted texts, which have no listener to follow.
  return std::nullopt;
}

std::string source_key_in_capitals(std::string_view key) { return text::to_upper(key); }

std::string_view telemetry_source_label(const std::optional<std::string>& source_key, std::string_view sim_mode) {
  if (source_key == XPLANE_SOURCE_KEY) return "X-Plane UDP";
  if (source_key == MSFS_SOURCE_KEY) return "MSFS UDP";
  // The mode counts only when there is no key; an unrecognised key falls through to the last line.
  if (!source_key && is_auto_sim_mode(sim_mode)) return "AUTO";
  if (!source_key && is_xplane_mode(sim_mode)) return "X-Plane";
  return "MSFS UDP";
}

std::string_view telemetry_metadata_source(const std::optional<std::string>& source_key, std::string_view sim_mode) {
  if (source_key == XPLANE_SOURCE_KEY) return "launcher_udp_xplane";
  if (source_key == MSFS_SOURCE_KEY) return "launcher_udp_msfs";
  if (!source_key && is_xplane_mode(sim_mode)) return "launcher_xplane";
  // AUTO without a key also ends here, though the label function gives it a wording of its own.
  return "launcher_udp_msfs";
}

}  // namespace flyvane_v2::launcher
