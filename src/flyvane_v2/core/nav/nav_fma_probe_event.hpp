// One record of the research probe, written one per line of a part file, and the rule that
// thins the two analog deviation candidates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core::nav_fma_probe {

struct ProbeCandidate;

// The probe's identity at the time an event is made (probe session, generations, profiles,
// operational session and retention scope). Shared by every event made under it, so a
// datagram's value events cost no copies of these texts.
struct ProbeIdentity {
  std::string probe_session_id;
  std::optional<std::int64_t> source_generation;
  std::optional<std::int64_t> identity_generation;
  std::optional<std::int64_t> profile_generation;
  std::optional<std::string> configured_profile;
  std::optional<std::string> resolved_profile;
  std::optional<std::string> aircraft_icao;
  std::optional<std::string> operational_session_id;
  std::optional<std::string> operational_flight_id;
  std::optional<std::string> retention_scope_id;
  // The line's members from `probe_session_id` to `retention_scope_id` as written for every
  // event made under this identity (identity_line_text); made once by the probe, nullopt
  // where the lines take the mapping path.
  std::optional<std::string> line_text;
};

inline constexpr std::string_view VALUE_TYPE = "xplane_rref_float32";

// Treated as immutable once queued: a change makes a copy.
struct ProbeEvent {
  std::string event_type;
  std::int64_t monotonic_ns = 0;
  std::string utc_timestamp;
  std::shared_ptr<const ProbeIdentity> identity;  // never null once made by the probe
  // Value events: the catalogued candidate (its id and dataref) and the value fields.
  const ProbeCandidate* candidate = nullptr;
  std::optional<double> raw_value;
  std::optional<double> previous_value;
  std::optional<std::string> marker_type;
  std::optional<std::string> note;
  std::optional<std::string> detail;
  std::optional<std::vector<std::string>> observed_candidate_ids;
  std::optional<std::string> research_profile_status;
  std::optional<std::string> activation_source;
  std::optional<std::int64_t> candidate_catalog_count;
  std::optional<std::int64_t> marker_count;
  std::optional<std::int64_t> scope_queue_dropped;
  std::optional<std::int64_t> scope_marker_dropped;
  std::optional<std::int64_t> scope_continuous_noise_suppressed;
  std::optional<std::vector<std::pair<std::string, std::int64_t>>> scope_continuous_suppressed_by_candidate;

  [[nodiscard]] const std::optional<std::string>& retention_scope_id() const;
  [[nodiscard]] bool terminal() const;
  // A priority type, an "INITIAL", or a discrete candidate's "CHANGE": what the queue and
  // the writer protect.
  [[nodiscard]] bool priority() const;
  // Fields in record order, those without a value left out; `serialized_raw` is the text
  // form of `raw_value`.
  [[nodiscard]] Json to_dict() const;
};

// Compact, keys in their order, non-ASCII as UTF-8, a line feed at the end; nullopt when a
// number is not finite.
[[nodiscard]] std::optional<std::string> encode_line(const Json& mapping);
// encode_line(event.to_dict()), written straight from the record where its texts are
// plain ASCII (every value, heartbeat and marker event the writer sees at the rate of the
// datagrams), through the mapping otherwise.
[[nodiscard]] std::optional<std::string> encode_event_line(const ProbeEvent& event);
[[nodiscard]] std::optional<std::string> identity_line_text(const ProbeIdentity& identity);

// UTC now as "YYYY-MM-DDTHH:MM:SS[.ffffff]Z".
[[nodiscard]] std::string utc_now();

// "ANALOG_CONTEXT" when an analog candidate's new value is admitted, nullopt when it is
// suppressed as noise. Only for the candidates of CONTINUOUS_ANALOG_CANDIDATES.
[[nodiscard]] std::optional<std::string_view> continuous_event_type(std::string_view candidate_id, double previous,
                                                                    double value, std::int64_t last_admitted_ns,
                                                                    std::int64_t now_ns);

}  // namespace flyvane_v2::core::nav_fma_probe
