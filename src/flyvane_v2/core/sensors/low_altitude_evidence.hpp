// Validated low-altitude evidence: which height above ground (radio altitude or the
// simulator's height) a sample offers, whether the two agree, how it trends, and whether it
// is fresh, continuous and confirmed enough for the phase machine, the SOP height markers
// and touchdown detection. "Require fresh, continuous low-height evidence before
// lifecycle use."
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;

// The texts name fixed words (literals): the record owns no text and is dropped for nothing.
struct LowAltitudeEvidence {
  std::optional<double> selected_height_ft;
  std::string_view selected_source;  // "radio_alt_ft", "alt_agl_ft", "alt_agl_ft_radio_alt_suspect", "unknown"
  std::optional<double> radio_alt_ft;
  bool radio_alt_fresh;
  std::optional<double> alt_agl_ft;
  bool alt_agl_fresh;
  std::string_view source_agreement;  // "agreed", "disagreed", "single_source", "none"
  std::string_view continuity_trend;  // "descending", "climbing", "stable", "unknown"
  std::string_view confidence;        // "high", "medium", "low", "none"
  bool plausible;
  std::string_view reason;
  bool phase_use_allowed;
  bool sop_marker_use_allowed;
  bool touchdown_use_allowed;
  std::optional<std::int64_t> track_segment_id;
  std::int64_t confirmation_samples;

  // The sixteen fields in order, absent as null: the form the consumers read.
  [[nodiscard]] Json to_dict() const;
  // The same form written over `out` in place when it is a mapping that to_dict (or this)
  // made, reusing its members and texts; anything else is replaced by to_dict().
  void write_over(Json& out) const;

 private:
  // Calls put(key, member) for the sixteen fields in order: the one list of both forms.
  template <class Put>
  void visit_members(Put&& put) const;
};

// One per session runtime state (and one in the approach-marker engine); no lock: every
// call comes from the thread that owns it, once per sample, in sample order.
class LowAltitudeEvidenceTracker {
 public:
  static constexpr double RA_MAX_FT = 2500.0;
  static constexpr double LOW_CONTEXT_MAX_FT = 3000.0;
  static constexpr double MAX_SOURCE_DISAGREEMENT_FT = 250.0;
  static constexpr double ISOLATED_DROP_FT = 1500.0;

  LowAltitudeEvidenceTracker() { reset(); }

  void reset();
  // Callers without an integrity decision leave both flags true.
  [[nodiscard]] LowAltitudeEvidence observe(const TelemetrySample& sample, bool lifecycle_integrity_accepted = true,
                                            bool previous_sample_safe = true);

 private:
  std::optional<std::int64_t> track_segment_id_;
  std::optional<double> last_height_ft_;  // the last selected height counted toward confirmation
  std::int64_t confirmation_samples_ = 0;
};

}  // namespace flyvane_v2::core
