// What a sent telemetry point leaves of its detection metadata for the next point to write
// over. Apart from the detection metadata, so the point that keeps it needs no more of it.
#pragma once

#include <cstdint>

// The spare holds the mappings by value.
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::launcher {

// A sent point's identity, detection projection and capability summary, for the next point's to be written over
// (key texts and room kept where the layout is the same); either may be null.
struct DetectionMetadataSpare {
  Json identity;
  Json projection;
  Json capabilities;
  // Which hand-out of this thread's kept identity (and its projection) and kept capability
  // answer the spare's three members are, unchanged since: such a spare needs only the
  // identity's stamps written. 0: none known.
  std::uint64_t spare_of = 0;
  // Set to which hand-out this point's three members are (0: none).
  std::uint64_t handed_out = 0;
  // A runtime detection mapping handed out before (its values taken or not), written over for
  // this one; any other value is not read.
  Json mapping{};
};

}  // namespace flyvane_v2::launcher
