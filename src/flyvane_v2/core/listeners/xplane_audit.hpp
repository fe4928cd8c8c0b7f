// A local, size-bounded JSON-lines record of the inputs on which the SOP rules decide for
// X-Plane flights: the sample's ground, speed, engine, attitude, light, sign and
// transponder fields, the audited switch diagnostics and a focused extract of the raw
// dataref payload. A record is written only when it differs from the last one written;
// the caller keeps that record's signature and time. Nothing in the program reads the
// file back.
//
// Thread affinity: stateless; the main window calls it on the Tk thread.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/app/bounded_logs.hpp"

namespace flyvane_v2::adapters {
class SwitchDiagnosticsMap;
}

namespace flyvane_v2::core {

struct TelemetrySample;

namespace xplane_audit_detail {
class RawFocusPlan;
}

inline constexpr std::string_view XPLANE_RULE_AUDIT_FILE_NAME = "xplane_sop_audit.jsonl";
inline constexpr BoundedLogPolicy XPLANE_RULE_AUDIT_POLICY{78643200, 4};  // 75 MiB, four backups
inline constexpr double XPLANE_RULE_AUDIT_MIN_INTERVAL_SEC = 1.0;

[[nodiscard]] std::filesystem::path xplane_rule_audit_path(const std::filesystem::path& config_dir);

// The six-key record: ts_sec, phase, profile_name, normalized, diagnostics, raw_focus.
// diagnostics: the switch resolutions delivered with the sample (unset: none).
[[nodiscard]] Json build_xplane_rule_audit_record(const TelemetrySample& sample, std::string_view phase,
                                                  std::string_view profile_name, const Json* raw_payload,
                                                  const adapters::SwitchDiagnosticsMap* diagnostics);
// The same with diagnostics given as a JSON mapping (signal -> entry; an object entry is
// copied whole). A plan, when given, keeps its choice of the raw payload's keys between calls.
[[nodiscard]] Json build_xplane_rule_audit_record(const TelemetrySample& sample, std::string_view phase,
                                                  std::string_view profile_name, const Json* raw_payload,
                                                  const Json* diagnostics,
                                                  xplane_audit_detail::RawFocusPlan* focus = nullptr);

// The record as compact, key-sorted, ASCII-only JSON (the whole text, no digest).
[[nodiscard]] std::string xplane_rule_audit_signature(const Json& record);

// Whether the record is to be written: its signature differs from the last one written,
// or it repeats it at least a second later.
[[nodiscard]] bool should_persist_xplane_rule_audit(const Json& record, std::optional<std::string_view> last_signature,
                                                    std::optional<double> last_ts_sec);
// The same with the record's signature already written.
[[nodiscard]] bool should_persist_xplane_rule_audit(const Json& record, std::string_view signature,
                                                    std::optional<std::string_view> last_signature,
                                                    std::optional<double> last_ts_sec);

// Appends the record's line (key-sorted, non-finite numbers as null) to the audit file
// in config_dir, rotating the family at the byte limit. A failure to create the folder,
// open or write the file comes back as the result's error.
[[nodiscard]] BoundedLogResult append_xplane_rule_audit(const std::filesystem::path& config_dir, const Json& record);

namespace xplane_audit_detail {

inline constexpr std::array<std::string_view, 8> kDiagnosticSignals = {
    "landing_lights_on", "taxi_lights_on", "beacon_on", "strobe_on",
    "seatbelt_on",       "no_smoking_on",  "ped_on",    "transponder_ta_ra"};

[[nodiscard]] Json serialize_diagnostics(const adapters::SwitchDiagnosticsMap* diagnostics);
[[nodiscard]] Json serialize_diagnostics(const Json* diagnostics);
[[nodiscard]] Json extract_raw_focus(const Json* raw_payload);

// Which keys of a raw payload the focus extract keeps, chosen once for a key list: a
// listener's payloads keep their keys from one datagram to the next, and matching each key
// against the keywords is most of an extract.
class RawFocusPlan {
 public:
  // extract_raw_focus(raw_payload), choosing again only when the payload's keys (in order)
  // are not those of the payload it last chose for.
  [[nodiscard]] Json extract(const Json* raw_payload);

 private:
  std::vector<std::string> keys_;
  std::vector<std::pair<std::string, std::size_t>> chosen_;  // name and position, in name order
};
// float() of a number, a boolean or number text; unset otherwise. NaN and infinities pass.
[[nodiscard]] std::optional<double> float_or_none(const Json& value);

}  // namespace xplane_audit_detail

}  // namespace flyvane_v2::core
