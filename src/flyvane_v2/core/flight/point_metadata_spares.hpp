// The metadata mappings of telemetry points already sent, kept for later points to write
// over: a point's ~90 members are then written into the key texts and value storage the
// last one left, instead of a new mapping being allocated at every point and the last one
// freed member by member. Whoever lets go of a sent point last (the submitter's thread as a
// rule, a lane or the shutdown otherwise) gives its mapping back; the streamer takes one on
// the Tk thread. Header only: the point and the live dispatch's requests
// (point_request_spares.hpp), two libraries, both use it.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

class PointMetadataSpares {
 public:
  // A point in flight and one waiting: a few more than that would only be memory.
  static constexpr std::size_t kKept = 4;

  // Never destroyed: a point may still be let go of while the process exits.
  static PointMetadataSpares& instance() {
    static auto* const spares = new PointMetadataSpares();
    return *spares;
  }

  // Takes a mapping to keep (only a mapping is kept); any thread.
  void give_back(Json&& metadata) noexcept {
    if (!metadata.is_object()) return;
    Json dropped;
    {
      const std::lock_guard lock(mutex_);
      if (kept_.size() < kKept) {
        kept_.push_back(std::move(metadata));
        return;
      }
      dropped = std::move(metadata);
    }
  }

  // A kept mapping to write over, or a null one when none is kept.
  [[nodiscard]] Json take() {
    const std::lock_guard lock(mutex_);
    if (kept_.empty()) return Json();
    Json out = std::move(kept_.back());
    kept_.pop_back();
    return out;
  }

 private:
  PointMetadataSpares() { kept_.reserve(kKept); }

  std::mutex mutex_;
  std::vector<Json> kept_;
};

}  // namespace flyvane_v2::core
