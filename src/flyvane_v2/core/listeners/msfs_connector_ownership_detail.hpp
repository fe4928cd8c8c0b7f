// The connector identity block and the value readers behind the sender arbiter: pure
// functions that never fail on any JSON value (an unusable text is "", an unusable number
// unset). Texts are bounded in code points, never bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/kept_for_json.hpp"

namespace flyvane_v2::core::msfs_connector_ownership_detail {

inline constexpr std::size_t MAX_TEXT = 128;
inline constexpr std::size_t MAX_ID_TEXT = 96;

// The normalised identity: the 14 keys in wire order.
struct ConnectorIdentity {
  std::string schema;
  std::string connector_instance_id;
  std::optional<std::int64_t> pid;
  std::string connector_version;
  std::string process_start_utc;
  std::string executable_basename;
  std::string executable_path_fingerprint;
  std::string connector_build_fingerprint;
  std::string client_version;
  std::string managed_launch_id;
  bool managed_by_launcher = false;
  std::string target_host;
  std::optional<std::int64_t> target_port;
  std::string connector_started_utc;

  [[nodiscard]] Json to_json() const;
};

struct PayloadIdentity {
  std::optional<ConnectorIdentity> identity;  // unset: the empty identity
  bool legacy = false;                        // the packet carries no block
  std::optional<std::string> malformed_reason;
};

// Title, ICAO type and profile hint, case-folded with inner white space runs as one blank.
struct AircraftEvidence {
  std::string title;
  std::string icao;
  std::string profile;
};

// Missing, null, false, 0, 0.0, "", [] and {} are empty; a text of blanks is not.
[[nodiscard]] bool is_empty_value(const Json* value);
[[nodiscard]] std::string text(const Json* value, std::size_t limit = MAX_TEXT);
[[nodiscard]] std::optional<std::int64_t> positive_int(const Json* value);
[[nodiscard]] std::optional<std::int64_t> nonnegative_int(const Json* value);
[[nodiscard]] bool valid_utc(const Json* value);
[[nodiscard]] bool valid_iso8601(std::string_view text);
[[nodiscard]] std::string normalized_host(const Json* value);
[[nodiscard]] PayloadIdentity payload_identity(const Json& payload);

// The packet-level launch facts that stand in for the block's members of the same meaning,
// in the order payload_identity reads them.
inline constexpr std::array<std::string_view, 5> LAUNCH_FACT_KEYS{
    "connector_managed_launch_id", "connector_managed_by_launcher", "connector_target_host", "connector_target_port",
    "connector_started_utc"};

// payload_identity of the last packet with a block, kept with the block and launch facts it
// was read from: a connector sends the same block in every packet, so a packet that carries
// exactly those again takes the kept identity instead of reading each member once more.
class PayloadIdentityMemo {
 public:
  // payload_identity(payload); valid until the next call.
  [[nodiscard]] const PayloadIdentity& of(const Json& payload);

 private:
  KeptForJson<PayloadIdentity, 1 + LAUNCH_FACT_KEYS.size()> kept_;  // the block, then the facts
  PayloadIdentity unkept_;  // a packet's without a block
};
[[nodiscard]] AircraftEvidence aircraft_evidence(const Json& payload);
// The same written over `out`, its texts taking the storage of the ones they replace.
void aircraft_evidence(AircraftEvidence& out, const Json& payload);

}  // namespace flyvane_v2::core::msfs_connector_ownership_detail
