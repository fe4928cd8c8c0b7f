// The value rules and row helpers of the landing evidence, for the recorder's own files and
// the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::pyjson {
struct DumpsOptions;
}  // namespace flyvane_v2::pyjson

namespace flyvane_v2::core {
struct LandingSensorRow;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core::landing_evidence_detail {

inline constexpr std::size_t kTextLimit = 96;

// "YYYY-MM-DDTHH:MM:SS[.ffffff]Z"
[[nodiscard]] std::string utc_now(iso_time::SystemTime now);
// A finite number (negatives kept): numbers, booleans as 1/0, numeric text.
[[nodiscard]] std::optional<double> finite(const Json& value);
[[nodiscard]] std::optional<double> finite(const std::optional<double>& value);
// Truncated toward zero; booleans as 1/0; whole-number text; beyond int64 is absent.
[[nodiscard]] std::optional<std::int64_t> integer(const Json& value);
// Exactly true or false.
[[nodiscard]] std::optional<bool> optional_bool(const Json& value);
// Redacted first, then trimmed and cut to `limit` code points; blank is absent.
[[nodiscard]] std::optional<std::string> bounded_text(const Json& value, std::size_t limit = kTextLimit);
[[nodiscard]] std::optional<std::string> bounded_text_view(std::string_view value, std::size_t limit = kTextLimit);
[[nodiscard]] std::optional<std::string> bounded_optional_text(const std::optional<std::string>& value,
                                                           std::size_t limit = kTextLimit);
// bounded_text_view(text, limit) written over `text`; false, and `text` unchanged, when
// that is none.
[[nodiscard]] bool bound_text_in_place(std::string& text, std::size_t limit = kTextLimit);

// evidence_sequence as an integer, else source_sequence, else none.
[[nodiscard]] std::optional<std::int64_t> row_sequence(const Json& row);
// A new row of the allowed fields only, values deep-copied, texts bounded, absent dropped.
[[nodiscard]] Json normalize_row(const Json& raw);
// The same row made from `raw` itself: its members are kept in place, not copied.
[[nodiscard]] Json normalize_row(Json&& raw);
// A kept row of the recorder, normalised: a written row as it is kept (normalised at
// ingest), a row of inputs normalize_row(landing_sensor_row_json(kept)).
[[nodiscard]] Json written_row(const LandingSensorRow& kept);
// The same row made the kept one's own JSON, to be changed in place.
[[nodiscard]] Json& written_in_place(LandingSensorRow& kept);
// Whether the kept row's "source_sequence" is that number.
[[nodiscard]] bool has_source_sequence(const LandingSensorRow& kept, std::int64_t sequence);
// A copy of the row with relative_ms from the first-contact time, when both are known.
[[nodiscard]] Json with_relative_time(const Json& row, const std::optional<double>& first_contact_monotonic);
// "ordered_fields_v1": the row's values by SAMPLE_FIELDS position, trailing nulls removed.
[[nodiscard]] Json encode_sample(const Json& row);
// The bytes dumps(encode_sample(with_relative_time(row, first_contact_monotonic)), options)
// writes, counted without building either; options without indent.
[[nodiscard]] std::size_t encoded_sample_size(const Json& row, const std::optional<double>& first_contact_monotonic,
                                              const pyjson::DumpsOptions& options);
// At least encoded_sample_size, and the same but for numbers, each counted at its longest
// text: no number is formatted.
[[nodiscard]] std::size_t encoded_sample_size_bound(const Json& row, const std::optional<double>& first_contact_monotonic,
                                                    const pyjson::DumpsOptions& options);
// (received - first contact) x 1000, rounded half to even.
[[nodiscard]] std::optional<std::int64_t> relative_ms(const std::optional<double>& received,
                                                      const std::optional<double>& first_contact);

}  // namespace flyvane_v2::core::landing_evidence_detail
