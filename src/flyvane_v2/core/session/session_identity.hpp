// The canonical, session-owned flight metadata that every outbound message of one session
// carries: the route given at Start, the SimBrief attachment decided at Start and the
// aircraft identity, provisional until the aircraft has moved and frozen afterwards.
// Every read hands out an independent copy. No locks, no input or output: the window
// creates, changes and reads one on its user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The record keeps its identity, history and attachment as mappings by value.
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
// The value texts: the identity's own reading of texts, which its readers use with it.
#include "flyvane_v2/core/app/value_text.hpp"

namespace flyvane_v2::integrations {
struct BackendDispatchResult;
}  // namespace flyvane_v2::integrations

namespace flyvane_v2::core {

class SessionTelemetryRuntimeState;

// ---- the backend's public flight id ----
// The decimal text of a positive integer read from `value`'s text form (trimmed, optionally
// signed); none for anything else: null, fractions, words, zero, negatives, the client's
// "flt-" ids, values beyond 64 bits.
[[nodiscard]] std::optional<std::string> parse_public_flight_id(const Json& value);
// The public flight id a backend answer names ("flight_id" of its response); none without one.
[[nodiscard]] std::optional<std::string> backend_public_flight_id(const integrations::BackendDispatchResult& result);
// The session's current flight id when it is a public id.
[[nodiscard]] std::optional<std::string> current_public_flight_id(const SessionTelemetryRuntimeState& runtime);

// ---- the SimBrief attachment of a session ----
// A plan is attached only when its status is "success", "attached" or "linked" and its
// "identity_match" is the boolean true: the result is then a copy of the whole payload
// marked attached; anything else gives a sterile rejection that says why and carries no
// plan content. `last_fetched` is the SimBrief payload or null.
[[nodiscard]] Json build_active_session_simbrief_snapshot(const Json& last_fetched, std::string_view session_id);
// The flags, status and rejection reason of an attached snapshot or a rejection: no plan
// content and no identifier values.
[[nodiscard]] Json simbrief_attachment_diagnostics(const Json& snapshot);

inline constexpr std::size_t SESSION_HISTORY_MAX = 64;
inline constexpr std::string_view SESSION_METADATA_SCHEMA = "flyvane_v2.session_metadata.v1";

// What a session's metadata is made from (the start form's route and aircraft, the
// detection summary and the SimBrief snapshot of Start).
struct CanonicalSessionMetadataInit {
  std::string session_id;
  std::string flight_id;
  Json departure_icao;
  Json arrival_icao;
  Json aircraft;
  std::optional<std::string> simulator;  // used only when the detection names none
  Json detection;                        // the detection summary mapping, or null
  Json simbrief_snapshot;                // build_active_session_simbrief_snapshot's result, or null
  std::optional<std::string> created_at_utc{};
  iso_time::WallClock clock{};  // the current time; the system clock when empty
};

class CanonicalSessionMetadata {
 public:
  explicit CanonicalSessionMetadata(CanonicalSessionMetadataInit init);

  // Replaces a provisional identity by a materially different detection (true); after
  // commit a different detection is only written to the history (false).
  bool reconcile(const Json& detection, const std::optional<std::string>& simulator = std::nullopt,
                 std::string_view source = "simulator_identity");
  // Freezes the identity; false, with nothing changed, when it already is.
  bool commit(const Json& reason, const std::optional<std::string>& committed_at_utc = std::nullopt);
  [[nodiscard]] bool committed() const noexcept { return committed_; }

  [[nodiscard]] Json aircraft_identity() const { return identity_; }
  // The identity in place, for readers that copy only what they need; valid until the
  // next reconcile or commit.
  [[nodiscard]] const Json& aircraft_identity_view() const noexcept { return identity_; }
  [[nodiscard]] Json history() const;
  [[nodiscard]] Json snapshot() const;
  [[nodiscard]] Json diagnostics_snapshot() const;
  [[nodiscard]] Json outbound_summary(std::string_view stage) const;

  // Set at creation, never changed.
  const std::string session_id;
  const std::string flight_id;
  const std::optional<std::string> departure_icao;
  const std::optional<std::string> arrival_icao;
  const Json simbrief_snapshot;
  const std::string created_at_utc;

 private:
  [[nodiscard]] std::string now_() const;
  Json normalized_identity_(const Json& detection, const std::optional<std::string>& simulator,
                            std::string_view source);
  void record_(std::string_view event, std::vector<std::pair<std::string, Json>> extras = {});

  iso_time::WallClock clock_;
  std::optional<std::string> start_aircraft_;
  std::int64_t identity_generation_ = 0;
  bool committed_ = false;
  std::optional<std::string> commit_reason_;
  std::optional<std::string> commit_time_utc_;
  std::vector<Json> history_;  // oldest first, at most SESSION_HISTORY_MAX rows
  Json identity_;
};

namespace detail {
// The eight identity values that decide whether two identities are the same aircraft.
[[nodiscard]] Json material_signature(const Json& identity);
}  // namespace detail

}  // namespace flyvane_v2::core
