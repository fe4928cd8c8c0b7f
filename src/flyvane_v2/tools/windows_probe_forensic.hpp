// The performance probe's stand-in for the flight backend: decides the status and reply of
// every POST the client under test makes, accepts forensic evidence of one synthetic flight
// and session only, refuses lifecycle events and the legacy raw diagnostic uploads, and
// turns snapshots of its counters into the run's forensic integrity gates. Memory only:
// it contacts nothing and writes no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::tools::performance {

inline constexpr std::string_view FLIGHT = "39002";
inline constexpr std::int64_t FLIGHT_NUMBER = 39002;
inline constexpr std::string_view SESSION = "qa-packaged-runtime";

inline constexpr std::size_t MAX_PROBE_BODY_BYTES = 2097152;
inline constexpr std::size_t MAX_RECEIPTS = 1024;
inline constexpr std::size_t MAX_RETAINED_BATCHES = 16;
inline constexpr std::size_t MAX_RETAINED_BATCH_BYTES = 65536;  // twice the contract's batch limit
// New receipts a default steady window must see (a 30 s cruise heartbeat over 180 s).
inline constexpr std::int64_t MINIMUM_STEADY_RECEIPTS = 4;

struct ProbeReply {
  int status = 200;
  Json body;
};

class ProbeEvidenceReceiver {
 public:
  ProbeEvidenceReceiver() = default;
  ProbeEvidenceReceiver(const ProbeEvidenceReceiver&) = delete;
  ProbeEvidenceReceiver& operator=(const ProbeEvidenceReceiver&) = delete;

  // `path` is the request target as sent (query included, nothing decoded). Every outcome,
  // refusals included, is a reply; the error is the size invariant of a batch about to be
  // retained (its id and counts are kept, the batch is not: a resend is a duplicate).
  [[nodiscard]] Result<ProbeReply> reply(std::string_view path, std::string_view raw);

  // {"batches", "events", "raw_values", "legacy_requests"}, read together.
  [[nodiscard]] Json snapshot() const;
  // The retained batch records in acceptance order, a copy.
  [[nodiscard]] Json retained() const;

 private:
  mutable std::mutex lock_;
  std::unordered_set<std::string> receipts_;
  std::int64_t events_ = 0;
  std::int64_t raw_values_ = 0;
  std::int64_t legacy_requests_ = 0;
  std::vector<Json> retained_;
};

// The five forensic integrity gates over the steady observation rows, earliest first: each
// row may hold "forensic_receiver" (a receiver snapshot) and "forensic" (the client's
// delivery status). Missing data reads as empty, never fails. The receipts gate asks for
// `minimum_receipts` new batches between the first and the last row.
[[nodiscard]] Json integrity(std::span<const Json> measured_queues, std::string_view notice,
                             std::int64_t minimum_receipts = MINIMUM_STEADY_RECEIPTS);

}  // namespace flyvane_v2::tools::performance
