// The live dispatch's telemetry point request that gives the point's metadata mapping back
// to the spares (PointMetadataSpares) when its last holder lets go of it.
#pragma once

#include <utility>

#include "flyvane_v2/core/flight/point_metadata_spares.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"

namespace flyvane_v2::launcher {

// A telemetry point's request that gives its metadata back to the spares when its last
// holder lets go of it.
struct SpareReturningPointRequest final : integrations::TelemetryPointRequest {
  SpareReturningPointRequest() = default;
  SpareReturningPointRequest(const SpareReturningPointRequest&) = delete;
  SpareReturningPointRequest& operator=(const SpareReturningPointRequest&) = delete;
  ~SpareReturningPointRequest() {
    if (metadata) core::PointMetadataSpares::instance().give_back(std::move(*metadata));
  }
};

}  // namespace flyvane_v2::launcher
