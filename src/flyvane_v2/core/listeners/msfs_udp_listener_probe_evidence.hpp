// The connector's aircraft identity probe evidence: an observation-only report of which
// aircraft file the simulator said it loaded and what the connector's probes saw. A block is
// refused whole at the first failing check, with a reason token, never repaired; an accepted
// one is rebuilt from its known members only. Pure functions, no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core::msfs_probe_evidence {

inline constexpr std::string_view SCHEMA = "flyvane_v2.aircraft_identity_probe_evidence.v1";
// Largest accepted block, in bytes of its Python-style serialised form (", " and ": ",
// non-ASCII escaped), not of the datagram.
inline constexpr std::size_t MAX_BYTES = 8192;

struct Normalized {
  std::optional<Json> block;  // the rebuilt block; unset when refused
  std::string reason;         // "accepted" or the refusal token
};

// Checks `value` against the packet's own generation and connector packet sequence (an
// unset expectation is not compared).
[[nodiscard]] Normalized normalize_aircraft_identity_probe_evidence(const Json& value,
                                                                    std::optional<std::int64_t> expected_generation,
                                                                    std::optional<std::int64_t> expected_packet_sequence);

// The parts of an accepted block whose change is material (its times and packet sequence are
// not), as one value compared whole.
[[nodiscard]] Json material_signature(const Json& block);

}  // namespace flyvane_v2::core::msfs_probe_evidence
