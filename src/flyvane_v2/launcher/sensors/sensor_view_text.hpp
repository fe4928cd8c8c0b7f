// The short texts the Sensors and Sensor Debug pages show for simulator values: boolean
// and number words, packet ages, the flap summary, one raw payload value, the bounded raw
// payload rows, the alias lookup in a raw payload, the normalised Sensor Debug values and
// the change history push, and the one-line state of the session's telemetry stream.
// Pure functions over their arguments; the window calls them on its Tk thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::launcher {

// One table row: one text per column.
using TextRow = std::vector<std::string>;
using TextPair = std::pair<std::string, std::string>;

// (true word, "true"), (false word, "false"), or ("UNKNOWN", "n/a") when unset.
[[nodiscard]] TextPair bool_state(std::optional<bool> value, std::string_view true_state = "ON",
                                  std::string_view false_state = "OFF");
[[nodiscard]] std::string fmt_bool(std::optional<bool> value);
// Fixed point with max(0, precision) decimals, half to even on the stored value, the sign
// of a negative zero kept; "n/a" when unset, "nan", "inf", "-inf".
[[nodiscard]] std::string fmt_number(std::optional<double> value, int precision);
// "n/a", else max(0, age) with one decimal and "s" (a NaN counts as 0).
[[nodiscard]] std::string listener_age_text(std::optional<double> age_sec);
// "idx=2, ratio=0.50", either part alone, or "n/a".
[[nodiscard]] std::string flap_value(const core::TelemetrySample& sample);
// One raw value on one line: "null", "true"/"false", integers, reals with six decimals and
// trailing zeros removed, anything else as its text (nested values in their literal form)
// with CR and LF as blanks, cut to 117 code points and "..." beyond 120.
[[nodiscard]] std::string fmt_raw_value(const Json& value);
// The payload's members in stable lower-case key order, the first max(1, max_rows) of them,
// then ("...", "<n> additional keys hidden"); one "Telemetry" row for an empty payload.
[[nodiscard]] std::vector<TextPair> build_raw_payload_rows(const Json* payload, std::int64_t max_rows = 120);
// The first alias the payload holds as a key, exactly or else but for letter case (the
// later of keys alike in lower case), with its value text; ("-", "-") when none.
[[nodiscard]] TextPair find_raw_signal(const Json* payload, const std::vector<std::string>& aliases);

// A cabin sign ("seatbelt" or "no_smoking"): the Zibo selector position when the sample's
// light evidence carries one ("AUTO" with its note), else the boolean state of `value`.
[[nodiscard]] TextPair sign_sensor_state(const core::TelemetrySample& sample, std::string_view key,
                                         std::optional<bool> value);
// The Sensor Debug display value of one signal of the latest sample; "UNKNOWN" without one.
[[nodiscard]] std::string fenix_normalized_value(std::string_view signal_key, const core::TelemetrySample* sample);
// The sample field (and switch-diagnostics key) of a signal; other keys unchanged.
[[nodiscard]] std::string_view fenix_normalized_field_name(std::string_view signal_key);

// One signal change: its packet time label, the signal key and "<prev> -> <next>".
struct SignalChange {
  std::string ts_utc;
  std::string signal;
  std::string change;
  friend bool operator==(const SignalChange&, const SignalChange&) = default;
};
// The history with the change appended and cut to its newest max(1, max_items) rows
// (FENIX_CHANGE_HISTORY_LIMIT when unset); unchanged when the two values are equal.
[[nodiscard]] std::vector<SignalChange> push_fenix_change(const std::vector<SignalChange>& history,
                                                          std::string_view ts_utc, std::string_view signal,
                                                          std::string_view prev_value, std::string_view next_value,
                                                          std::optional<std::int64_t> max_items = std::nullopt);

// What the stream line reads of the session runtime and of one sender diagnostics snapshot.
struct SessionStreamInputs {
  bool session_active = false;
  std::optional<std::string> current_session_id;
  std::int64_t telemetry_point_sequence = 0;
  std::int64_t telemetry_points_sent = 0;
  const Json* sender_diagnostics = nullptr;  // a mapping, or null for none
};
// "IDLE", or "ACTIVE (<id>) seq=.. sent=.. txq=.. fail=.." with the optional parts.
[[nodiscard]] std::string session_stream_text(const SessionStreamInputs& inputs);

// A peer's text as a cell or label shows it: control characters other than CR and LF as
// blanks, invalid UTF-8 replaced. The copies and exports keep the text itself.
[[nodiscard]] std::string display_text(std::string_view text);

}  // namespace flyvane_v2::launcher
