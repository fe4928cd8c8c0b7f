// The bounded local record of runway geometry trust decisions: at most 128, none older than
// seven days, redacted, mirrored into one JSON file of at most 262144 bytes that survives
// restarts. Fail-open: file and recording failures are counted, never raised. Not safe for
// concurrent use: its owner (the runway geometry collector) serialises every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view TRUST_STORE_FILE_NAME = "runway_geometry_trust_decisions.json";

class RunwayGeometryTrustStore {
 public:
  // Without a path the decisions live in memory only. The file is loaded at once: a link,
  // anything but a regular file, an empty or oversized file and another schema are ignored
  // without counting; an unreadable or broken file counts one failure and stays as it is
  // until the first successful write.
  explicit RunwayGeometryTrustStore(std::optional<std::filesystem::path> path,
                                    iso_time::WallClock utc_now = iso_time::now_utc);

  // True when the decision was newly kept (also when the prune that follows drops it as
  // too old); false for a duplicate (same identity fields) or a failure.
  bool record(const RunwayGeometryTrustDecision& decision);
  // The decisions of one source kept as one record() each would keep them, with a single
  // file write at the end (the same final file). Returns how many were newly kept.
  std::size_t record_all(const std::vector<RunwayGeometryTrustDecision>& decisions);

  // The kept decisions, oldest first (deep copies), with counts and bounds; drops expired
  // decisions from memory first (the file is not rewritten).
  [[nodiscard]] Json summary();

  [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return path_; }
  [[nodiscard]] std::int64_t persistence_failure_count() const { return persistence_failure_count_; }
  [[nodiscard]] std::int64_t duplicate_suppressed_count() const { return duplicate_suppressed_count_; }

 private:
  // Adds without writing: kept (true), duplicate (false).
  bool keep(const RunwayGeometryTrustDecision& decision);
  void put(const std::string& signature, Json item);
  void load();
  void prune();
  void persist();

  std::optional<std::filesystem::path> path_;
  iso_time::WallClock utc_now_;
  std::vector<std::pair<std::string, Json>> decisions_;  // signature -> mapping, oldest first
  std::int64_t persistence_failure_count_ = 0;
  std::int64_t duplicate_suppressed_count_ = 0;
};

}  // namespace flyvane_v2::core
