// Landing evidence rows: the value rules, the sensor projection, normalisation, relative
// time, the positional encoding and its decoder.
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_append.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/diagnostics/redaction.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/sensors/landing_evidence_detail.hpp"
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace landing_evidence_detail {

namespace {

constexpr std::string_view kReceivedMonotonic = "received_monotonic";
constexpr std::size_t kFieldCount = SAMPLE_FIELDS.size();
constexpr std::size_t kRelativeMsPosition = 2;

// The names a row may hold at their SAMPLE_FIELDS positions, with received_monotonic after
// them, bucketed by length, and in each bucket a byte place where its names all differ: a
// key is compared with the one name of its length that has its byte there (this runs for
// every key of every ingested and measured row).
constexpr std::size_t kLongestName = 40;
constexpr std::size_t kReceivedMonotonicPosition = kFieldCount;
struct FieldPositions {
  std::array<std::array<std::pair<std::string_view, std::size_t>, 6>, kLongestName + 1> by_length{};
  std::array<std::size_t, kLongestName + 1> count{};
  std::array<std::size_t, kLongestName + 1> telling_byte{};
};
constexpr FieldPositions kPositions = [] {
  FieldPositions positions{};
  const auto add = [&positions](std::string_view name, std::size_t position) {
    positions.by_length[name.size()][positions.count[name.size()]++] = {name, position};
  };
  for (std::size_t i = 0; i < kFieldCount; ++i) add(SAMPLE_FIELDS[i], i);
  add(kReceivedMonotonic, kReceivedMonotonicPosition);
  for (std::size_t length = 1; length <= kLongestName; ++length) {
    const auto& bucket = positions.by_length[length];
    const std::size_t count = positions.count[length];
    std::size_t place = 0;
    const auto distinct_at = [&](std::size_t at) {
      for (std::size_t a = 0; a < count; ++a) {
        for (std::size_t b = a + 1; b < count; ++b) {
          if (bucket[a].first[at] == bucket[b].first[at]) return false;
        }
      }
      return true;
    };
    while (place < length && !distinct_at(place)) ++place;
    // A compile-time failure if two names of one length never differ at one place.
    if (count > 1 && place == length) throw "landing evidence field names need a telling byte";
    positions.telling_byte[length] = count > 1 ? place : 0;
  }
  return positions;
}();

std::optional<std::size_t> field_position(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return std::nullopt;
  const auto& bucket = kPositions.by_length[name.size()];
  const char telling = name[kPositions.telling_byte[name.size()]];
  for (std::size_t i = 0; i < kPositions.count[name.size()]; ++i) {
    if (bucket[i].first[kPositions.telling_byte[name.size()]] != telling) continue;
    if (bucket[i].first == name) return bucket[i].second;
    return std::nullopt;
  }
  return std::nullopt;
}

// A stored row holds SAMPLE_FIELDS without relative_ms, and received_monotonic.
bool allowed_field(std::string_view name) {
  const auto position = field_position(name);
  return position && *position != kRelativeMsPosition;
}

// An ASCII byte that is not white space (Python's set includes U+001C..U+001F).
bool ascii_non_space(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f;
}

std::optional<std::string> bounded(std::string redacted, std::size_t limit) {
  // Most texts have nothing to trim: skip the copy that strip would make.
  std::string stripped = !redacted.empty() && ascii_non_space(redacted.front()) && ascii_non_space(redacted.back())
                             ? std::move(redacted)
                             : text::strip(redacted);
  if (stripped.empty()) return std::nullopt;
  // A text of at most `limit` bytes has at most `limit` code points.
  if (stripped.size() > limit) stripped = text::truncate_code_points(stripped, limit);
  return stripped;
}

}  // namespace

std::string utc_now(iso_time::SystemTime now) { return iso_time::iso_z(now); }

std::optional<double> finite(const Json& value) {
  return json_readers::finite(value, json_readers::kNumbersBooleansOrPythonText);
}

std::optional<double> finite(const std::optional<double>& value) { return json_readers::finite_or_none(value); }

std::optional<std::int64_t> integer(const Json& value) {
  return json_readers::integer(value, json_readers::kTruncatedOrIntegerText);
}

std::optional<bool> optional_bool(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<std::string> bounded_text(const Json& value, std::size_t limit) {
  if (value.is_string()) return bounded_text_view(value.get_ref<const std::string&>(), limit);
  return bounded(diagnostics::redact_text(value), limit);
}

namespace {

// The bounded form of `value`, held by the thread until its next ask. Rows repeat a few
// texts (source names, modes) row after row, and a row's texts are bounded again where the
// recorder normalises it: the thread's last answers are remembered, the one just asked for
// first, so the texts that repeat stay and a time text, new in every row, takes the place
// of the oldest.
const std::optional<std::string>& remembered_bound(std::string_view value, std::size_t limit) {
  struct Remembered {
    std::string text;
    std::size_t limit = 0;
    std::optional<std::string> bounded;
  };
  constexpr std::size_t kRemembered = 8;
  constexpr std::size_t kLongestRemembered = 256;
  thread_local std::array<Remembered, kRemembered> remembered;
  thread_local std::size_t held = 0;
  thread_local std::optional<std::string> unremembered;
  for (std::size_t i = 0; i < held; ++i) {
    if (remembered[i].limit != limit || remembered[i].text != value) continue;
    std::rotate(remembered.begin(), remembered.begin() + static_cast<std::ptrdiff_t>(i),
                remembered.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return remembered.front().bounded;
  }
  std::optional<std::string> answer = bounded(diagnostics::redact_text(value), limit);
  if (value.size() > kLongestRemembered) {
    unremembered = std::move(answer);
    return unremembered;
  }
  held = std::min(held + 1, kRemembered);
  std::rotate(remembered.begin(), remembered.begin() + static_cast<std::ptrdiff_t>(held) - 1,
              remembered.begin() + static_cast<std::ptrdiff_t>(held));
  Remembered& slot = remembered.front();
  slot.text.assign(value);
  slot.limit = limit;
  slot.bounded = std::move(answer);
  return slot.bounded;
}

}  // namespace

std::optional<std::string> bounded_text_view(std::string_view value, std::size_t limit) {
  return remembered_bound(value, limit);
}

bool bound_text_in_place(std::string& text, std::size_t limit) {
  const std::optional<std::string>& bounded_text = remembered_bound(text, limit);
  if (!bounded_text) return false;
  // Most texts come to the recorder bounded already and stay as they are.
  if (*bounded_text != text) text = *bounded_text;
  return true;
}

std::optional<std::string> bounded_optional_text(const std::optional<std::string>& value, std::size_t limit) {
  if (!value) return std::nullopt;
  return bounded_text_view(std::string_view(*value), limit);
}

std::optional<std::int64_t> row_sequence(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  for (const std::string_view key : {"evidence_sequence", "source_sequence"}) {
    const auto it = row.find(key);
    if (it == row.end()) continue;
    if (auto number = integer(*it)) return number;
  }
  return std::nullopt;
}

Json normalize_row(const Json& raw) {
  Json row = Json::object();
  if (!raw.is_object()) return row;
  auto& members = row.get_ref<Json::object_t&>();
  members.reserve(std::min<std::size_t>(raw.size(), kFieldCount));
  for (const auto& [key, value] : raw.get_ref<const Json::object_t&>()) {
    if (value.is_null() || !allowed_field(key)) continue;
    if (value.is_string()) {
      if (auto text = bounded_text_view(value.get_ref<const std::string&>())) {
        members.append_new(key, Json(std::move(*text)));
      }
      continue;
    }
    // The keys of one JSON object are distinct already.
    members.append_new(key, Json(value));
  }
  return row;
}

Json normalize_row(Json&& raw) {
  if (!raw.is_object()) return Json::object();
  // The members normalize_row would copy stay where they are, in the same order; a row from
  // the projection holds one other, its clock reading, last, so only the end is erased.
  auto& members = raw.get_ref<Json::object_t&>();
  for (auto it = members.begin(); it != members.end();) {
    Json& value = it->second;
    if (value.is_null() || !allowed_field(it->first)) {
      it = members.erase(it);
      continue;
    }
    if (value.is_string() && !bound_text_in_place(value.get_ref<std::string&>())) {
      it = members.erase(it);
      continue;
    }
    ++it;
  }
  return std::move(raw);
}

std::optional<std::int64_t> relative_ms(const std::optional<double>& received, const std::optional<double>& first_contact) {
  if (!received || !first_contact) return std::nullopt;
  return pyfloat::round_to_int((*received - *first_contact) * 1000.0);
}

Json with_relative_time(const Json& row, const std::optional<double>& first_contact_monotonic) {
  Json copy = row;
  if (!copy.is_object()) return copy;
  const auto it = copy.find(kReceivedMonotonic);
  const std::optional<double> received = it == copy.end() ? std::nullopt : finite(*it);
  if (const auto ms = relative_ms(received, first_contact_monotonic)) copy["relative_ms"] = *ms;
  return copy;
}

Json written_row(const LandingSensorRow& kept) {
  if (const Json* row = std::get_if<Json>(&kept.row)) return *row;
  return normalize_row(landing_sensor_row_json(kept));
}

Json& written_in_place(LandingSensorRow& kept) {
  if (!std::holds_alternative<Json>(kept.row)) kept.row = written_row(kept);
  return std::get<Json>(kept.row);
}

bool has_source_sequence(const LandingSensorRow& kept, std::int64_t sequence) {
  if (const auto* inputs = std::get_if<LandingRowInputs>(&kept.row)) return inputs->source_sequence == sequence;
  const Json& row = std::get<Json>(kept.row);
  const auto it = row.find("source_sequence");
  return it != row.end() && *it == Json(sequence);
}

namespace {

// The longest texts of a number: an integer's ("-9223372036854775808", or the largest
// unsigned) and a float's shortest form ("-2.2250738585072014e-308").
constexpr std::size_t kIntegerTextBound = 20;
constexpr std::size_t kFloatTextBound = 24;

// A value's size as dumps writes it, or more for a number: exact for null, a boolean and a
// text of plain ASCII without a character to escape (what rows hold); the rest is measured.
std::size_t value_size_bound(const Json& value, const pyjson::DumpsOptions& options) {
  switch (value.type()) {
    case Json::value_t::null:
      return 4;
    case Json::value_t::boolean:
      return value.get<bool>() ? 4 : 5;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return kIntegerTextBound;
    case Json::value_t::number_float:
      return kFloatTextBound;
    case Json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
      });
      if (plain) return text.size() + 2;
      break;
    }
    default:
      break;
  }
  return pyjson::dumps_size(value, options);
}

// The encoded row's bytes with each item's size as `size_of` gives it.
template <class SizeOf>
std::size_t encoded_size_with(const Json& row, const std::optional<double>& first_contact_monotonic,
                              const pyjson::DumpsOptions& options, const SizeOf& size_of) {
  if (!row.is_object()) return 2;  // []
  std::optional<std::int64_t> ms;
  if (const auto it = row.find(kReceivedMonotonic); it != row.end()) ms = relative_ms(finite(*it), first_contact_monotonic);
  // Each member's own size at its position: the array's items are its members' texts.
  std::array<std::size_t, kFieldCount> sizes{};
  std::array<bool, kFieldCount> present{};
  std::size_t used = 0;
  for (const auto& [key, value] : row.get_ref<const Json::object_t&>()) {
    const auto position = field_position(key);
    if (!position || *position == kReceivedMonotonicPosition || (*position == kRelativeMsPosition && ms)) continue;
    present[*position] = true;
    sizes[*position] = size_of(value);
    if (!value.is_null()) used = std::max(used, *position + 1);
  }
  if (ms) {
    present[kRelativeMsPosition] = true;
    sizes[kRelativeMsPosition] = size_of(Json(*ms));
    used = std::max(used, kRelativeMsPosition + 1);
  }
  std::size_t bytes = 2 + (used == 0 ? 0 : used - 1) * options.item_separator.value_or(", ").size();
  for (std::size_t i = 0; i < used; ++i) bytes += present[i] ? sizes[i] : 4;  // null
  return bytes;
}

}  // namespace

std::size_t encoded_sample_size(const Json& row, const std::optional<double>& first_contact_monotonic,
                                const pyjson::DumpsOptions& options) {
  return encoded_size_with(row, first_contact_monotonic, options,
                           [&options](const Json& value) { return pyjson::dumps_size(value, options); });
}

std::size_t encoded_sample_size_bound(const Json& row, const std::optional<double>& first_contact_monotonic,
                                      const pyjson::DumpsOptions& options) {
  const std::size_t bytes = encoded_size_with(row, first_contact_monotonic, options,
                                              [&options](const Json& value) { return value_size_bound(value, options); });
  assert(bytes >= encoded_sample_size(row, first_contact_monotonic, options));
  return bytes;
}

Json encode_sample(const Json& row) {
  Json out = Json::array();
  if (!row.is_object()) return out;
  auto& items = out.get_ref<Json::array_t&>();
  std::size_t used = 0;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto it = row.find(SAMPLE_FIELDS[i]);
    if (it != row.end() && !it->is_null()) used = i + 1;
  }
  items.reserve(used);
  for (std::size_t i = 0; i < used; ++i) {
    const auto it = row.find(SAMPLE_FIELDS[i]);
    items.push_back(it == row.end() ? Json(nullptr) : *it);
  }
  return out;
}

}  // namespace landing_evidence_detail

namespace {

// The members of one freshness entry the projection reads, as the entry's JSON holds them.
// A record entry's JSON (FieldFreshnessEntry::to_json_of) holds its record's own members
// only: no "suppressed_by", and "raw_value" only when set.
class ProjectedEntry {
 public:
  explicit ProjectedEntry(FreshnessEntryRef entry) noexcept : entry_(entry) {}

  // A text member: absent, a text, or another value as it is held.
  [[nodiscard]] LandingRowInputs::HeldText text(std::string_view name) const {
    if (!entry_) return std::monostate{};
    if (const Json* json = entry_.json()) {
      const Json* value = find_entry(*json, name);
      if (value == nullptr) return std::monostate{};
      if (value->is_string()) return value->get_ref<const std::string&>();
      return *value;
    }
    const RrefFreshnessRecord& record = entry_.record();
    if (name == "source") return std::string(record.source);
    if (name == "source_mode") return std::string(record.source_mode.view());
    if (name == "reason") return std::string(record.reason.view());
    return std::monostate{};
  }
  // A scalar member ("fresh", "source_generation", "raw_value"): nullptr when absent. A
  // record's value is made in `scratch`.
  [[nodiscard]] const Json* scalar(std::string_view name, Json& scratch) const {
    if (!entry_) return nullptr;
    if (const Json* json = entry_.json()) return find_entry(*json, name);
    const RrefFreshnessRecord& record = entry_.record();
    if (name == "fresh") {
      scratch = record.fresh;
    } else if (name == "source_generation") {
      const std::optional<std::int64_t> generation = record.source_generation;
      scratch = generation ? Json(*generation) : Json(nullptr);
    } else if (name == "raw_value" && record.raw_value) {
      scratch = *record.raw_value;
    } else {
      return nullptr;
    }
    return &scratch;
  }

 private:
  FreshnessEntryRef entry_;
};

FreshnessEntryRef json_entry_of(const Json* entry) {
  return entry != nullptr && entry->is_object() ? FreshnessEntryRef::json_object(*entry) : FreshnessEntryRef();
}

// `entry_of(key)` is the map's entry under `key`, or none.
// Every member of `in` is set, so inputs held before are written over whole.
template <class EntryOf>
void row_inputs(LandingRowInputs& in, const TelemetrySample& sample, const Json* raw_payload,
                std::optional<std::string_view> source_mode, const EntryOf& entry_of) {
  using landing_evidence_detail::finite;
  const Json& payload = raw_payload != nullptr && raw_payload->is_object() ? *raw_payload : json_empty_object();
  const ProjectedEntry vertical_g(entry_of("vertical_g"));
  const ProjectedEntry data_g(entry_of("xplane_data_group_4_normal_g_candidate"));
  const ProjectedEntry on_ground(entry_of("on_ground"));
  Json scratch;
  // A freshness value kept as it is held.
  const auto held = [&scratch](const ProjectedEntry& entry, std::string_view name) -> std::optional<Json> {
    const Json* value = entry.scalar(name, scratch);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return *value;
  };

  in.source_sequence = sample.listener_packet_sequence;
  in.observed_at_utc = sample.received_at_utc;
  in.source_sim_time = finite(sample.source_ts);
  const Json* any = find_entry(payload, "sim/flightmodel/failures/onground_any");
  in.raw_onground_any = any == nullptr ? std::nullopt : finite(*any);
  in.normalized_on_ground = sample.on_ground;
  for (std::size_t i = 0; i < RAW_GEAR_WOW_SOURCES.size(); ++i) {
    const Json* value = find_entry(payload, RAW_GEAR_WOW_SOURCES[i]);
    in.raw_gear_wow_values[i] = value == nullptr ? std::nullopt : finite(*value);
    const Json* flag = ProjectedEntry(entry_of(RAW_GEAR_WOW_SOURCES[i])).scalar("fresh", scratch);
    in.raw_gear_wow_fresh[i] = flag == nullptr ? std::nullopt : landing_evidence_detail::optional_bool(*flag);
  }
  in.normalized_gear_wow_values = {sample.wow_nose, sample.wow_left, sample.wow_right};
  in.normalized_wow = sample.wow;
  in.on_ground_source = on_ground.text("source");
  in.on_ground_fresh = held(on_ground, "fresh");
  in.radio_alt_ft = finite(sample.radio_alt_ft);
  in.alt_agl_ft = finite(sample.alt_agl_ft);
  in.vs_fpm = finite(sample.vs_fpm);
  in.gs_kts = finite(sample.gs_kts);
  in.ias_kts = finite(sample.ias_kts);
  in.vertical_g = finite(sample.vertical_g);
  in.vertical_g_source = vertical_g.text("source");
  in.vertical_g_source_mode = vertical_g.text("source_mode");
  in.vertical_g_fresh = held(vertical_g, "fresh");
  const Json* generation = vertical_g.scalar("source_generation", scratch);
  in.vertical_g_source_generation = generation == nullptr ? std::nullopt : landing_evidence_detail::integer(*generation);
  const Json* raw = data_g.scalar("raw_value", scratch);
  in.data_g_candidate = raw == nullptr ? std::nullopt : finite(*raw);
  in.data_g_candidate_reason = data_g.text("reason");
  in.data_g_candidate_suppressed_by = data_g.text("suppressed_by");
  if (source_mode) {
    in.source_mode.emplace(*source_mode);
  } else {
    in.source_mode.reset();
  }
  in.source_generation = sample.source_generation;
  in.aircraft_identity_generation = sample.aircraft_identity_generation;
  in.profile_generation = sample.profile_generation;
  in.received_monotonic = finite(sample.received_monotonic);
  const Json* clock = find_entry(payload, "sim/time/total_running_time_sec");
  in.source_clock_sim_time = clock == nullptr ? std::nullopt : finite(*clock);
}

}  // namespace

LandingRowInputs landing_row_inputs(const TelemetrySample& sample, const Json* raw_payload,
                                    std::optional<std::string_view> source_mode, const Json* field_freshness) {
  LandingRowInputs in;
  if (field_freshness != nullptr) {
    const Json& given = field_freshness->is_object() ? *field_freshness : json_empty_object();
    row_inputs(in, sample, raw_payload, source_mode,
               [&given](std::string_view key) { return json_entry_of(find_entry(given, key)); });
    return in;
  }
  // The sample's own map is read entry by entry, so a typed one is not written whole.
  SampleFieldFreshness sample_freshness(sample);
  row_inputs(in, sample, raw_payload, source_mode,
             [&sample_freshness](std::string_view key) { return json_entry_of(sample_freshness.find(key)); });
  return in;
}

LandingRowInputs landing_row_inputs(const TelemetrySample& sample, const Json* raw_payload,
                                    std::optional<std::string_view> source_mode,
                                    const FieldFreshnessMap& field_freshness) {
  LandingRowInputs in;
  fill_landing_row_inputs(in, sample, raw_payload, source_mode, field_freshness);
  return in;
}

void fill_landing_row_inputs(LandingRowInputs& in, const TelemetrySample& sample, const Json* raw_payload,
                             std::optional<std::string_view> source_mode, const FieldFreshnessMap& field_freshness) {
  row_inputs(in, sample, raw_payload, source_mode, [&field_freshness](std::string_view key) {
    const FieldFreshnessEntry* entry = field_freshness.find(key);
    return entry != nullptr ? FreshnessEntryRef::of(*entry) : FreshnessEntryRef();
  });
}

Json landing_row(const LandingRowInputs& in) {
  Json row = Json::object();
  auto& members = row.get_ref<Json::object_t&>();
  // Its members and the four the selected ground adds to it.
  members.reserve(33);
  // Each kind of member is appended by one body: a row is written for every sample.
  const auto put_text = [&members](std::string_view key, std::optional<std::string> value) {
    if (value) json_append::text(members, key, std::move(*value));
  };
  const auto put_real = [&members](std::string_view key, const std::optional<double>& value) {
    if (value) json_append::real(members, key, *value);
  };
  const auto put_integer = [&members](std::string_view key, const std::optional<std::int64_t>& value) {
    if (value) json_append::integer(members, key, *value);
  };
  const auto put_flag = [&members](std::string_view key, const std::optional<bool>& value) {
    if (value) json_append::flag(members, key, *value);
  };
  const auto put_held = [&members](std::string_view key, const std::optional<Json>& value) {
    if (value) json_append::value(members, key, Json(*value));
  };
  // Redacted and bounded here, once the row is written.
  const auto put_held_text = [&put_text](std::string_view key, const LandingRowInputs::HeldText& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      put_text(key, landing_evidence_detail::bounded_text_view(*text));
    } else if (const auto* other = std::get_if<Json>(&value)) {
      put_text(key, landing_evidence_detail::bounded_text(*other));
    }
  };

  put_integer("source_sequence", in.source_sequence);
  put_text("observed_at_utc", landing_evidence_detail::bounded_optional_text(in.observed_at_utc, 40));
  put_real("source_sim_time", in.source_sim_time);
  put_real("raw_onground_any", in.raw_onground_any);
  put_flag("normalized_on_ground", in.normalized_on_ground);
  Json raw_values = Json::array();
  Json raw_fresh = Json::array();
  for (std::size_t i = 0; i < RAW_GEAR_WOW_SOURCES.size(); ++i) {
    raw_values.push_back(in.raw_gear_wow_values[i] ? Json(*in.raw_gear_wow_values[i]) : Json(nullptr));
    raw_fresh.push_back(to_json_value(in.raw_gear_wow_fresh[i]));
  }
  json_append::value(members, "raw_gear_wow_index_values", std::move(raw_values));
  json_append::value(members, "normalized_gear_wow_index_values",
                     Json::array({to_json_value(in.normalized_gear_wow_values[0]),
                                  to_json_value(in.normalized_gear_wow_values[1]),
                                  to_json_value(in.normalized_gear_wow_values[2])}));
  json_append::value(members, "raw_gear_wow_fresh", std::move(raw_fresh));
  put_flag("normalized_wow", in.normalized_wow);
  put_held_text("on_ground_source", in.on_ground_source);
  put_held("on_ground_fresh", in.on_ground_fresh);
  put_real("radio_alt_ft", in.radio_alt_ft);
  put_real("alt_agl_ft", in.alt_agl_ft);
  put_real("vs_fpm", in.vs_fpm);
  put_real("gs_kts", in.gs_kts);
  put_real("ias_kts", in.ias_kts);
  put_real("vertical_g", in.vertical_g);
  put_held_text("vertical_g_source", in.vertical_g_source);
  put_held_text("vertical_g_source_mode", in.vertical_g_source_mode);
  put_held("vertical_g_fresh", in.vertical_g_fresh);
  put_integer("vertical_g_source_generation", in.vertical_g_source_generation);
  put_real("data_g_candidate", in.data_g_candidate);
  put_held_text("data_g_candidate_reason", in.data_g_candidate_reason);
  put_held_text("data_g_candidate_suppressed_by", in.data_g_candidate_suppressed_by);
  if (in.source_mode) put_text("source_mode", landing_evidence_detail::bounded_text_view(*in.source_mode));
  put_integer("source_generation", in.source_generation);
  put_integer("aircraft_identity_generation", in.aircraft_identity_generation);
  put_integer("profile_generation", in.profile_generation);
  put_real("received_monotonic", in.received_monotonic);
  // The clock reading the source time was taken from, for the rate feed: last, so that the
  // evidence's own row, which does not keep it, drops it from its end.
  put_real("source_clock_sim_time", in.source_clock_sim_time);
  return row;
}

Json compact_landing_sensor_projection(const TelemetrySample& sample, const Json* raw_payload,
                                       std::optional<std::string_view> source_mode, const Json* field_freshness) {
  return landing_row(landing_row_inputs(sample, raw_payload, source_mode, field_freshness));
}

Json landing_sensor_row_json(const LandingSensorRow& row) {
  if (const Json* json = std::get_if<Json>(&row.row)) return *json;
  Json out = landing_row(std::get<LandingRowInputs>(row.row));
  out["evidence_sequence"] = row.sequence;
  return out;
}

Json landing_sensor_rows_json(std::span<const LandingSensorRow> rows) {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(rows.size());
  for (const LandingSensorRow& row : rows) items.push_back(landing_sensor_row_json(row));
  return out;
}

LandingSensorRows landing_sensor_rows_of(const Json& rows) {
  LandingSensorRows out;
  if (!rows.is_array()) return out;
  out.reserve(rows.size());
  for (const Json& row : rows) out.push_back({landing_evidence_detail::row_sequence(row).value_or(0), row});
  return out;
}

namespace {

// The inputs' numbers are finite already, as landing_row writes them and the reader below
// reads them back.
std::optional<RateFeedEntry> rate_feed_entry(const LandingRowInputs& in) {
  if (!in.source_sequence || !in.source_sim_time) return std::nullopt;
  RateFeedEntry entry;
  entry.listener_packet_sequence = *in.source_sequence;
  entry.source_ts = *in.source_sim_time;
  entry.received_monotonic = in.received_monotonic;
  entry.vs_fpm = in.vs_fpm;
  entry.radio_alt_ft = in.radio_alt_ft;
  entry.alt_agl_ft = in.alt_agl_ft;
  entry.on_ground = in.normalized_on_ground;
  entry.wow = in.normalized_wow;
  entry.vertical_g = in.vertical_g;
  entry.gs_kts = in.gs_kts;
  entry.ias_kts = in.ias_kts;
  entry.source_clock_ts = in.source_clock_sim_time;
  return entry;
}

// A written row read back into the inputs the rate feed takes: non-finite numbers and
// non-integer sequences are none.
std::optional<RateFeedEntry> rate_feed_entry(const Json& row) {
  using landing_evidence_detail::finite;
  const auto number = [&row](std::string_view key) {
    const Json* value = find_entry(row, key);
    return value != nullptr ? finite(*value) : std::nullopt;
  };
  const auto flag = [&row](std::string_view key) {
    const Json* value = find_entry(row, key);
    return value != nullptr ? landing_evidence_detail::optional_bool(*value) : std::nullopt;
  };
  const Json* sequence = find_entry(row, "source_sequence");
  LandingRowInputs in;
  in.source_sequence = sequence != nullptr ? landing_evidence_detail::integer(*sequence) : std::nullopt;
  in.source_sim_time = number("source_sim_time");
  in.received_monotonic = number("received_monotonic");
  in.vs_fpm = number("vs_fpm");
  in.radio_alt_ft = number("radio_alt_ft");
  in.alt_agl_ft = number("alt_agl_ft");
  in.normalized_on_ground = flag("normalized_on_ground");
  in.normalized_wow = flag("normalized_wow");
  in.vertical_g = number("vertical_g");
  in.gs_kts = number("gs_kts");
  in.ias_kts = number("ias_kts");
  in.source_clock_sim_time = number("source_clock_sim_time");
  return rate_feed_entry(in);
}

}  // namespace

std::vector<RateFeedEntry> rate_feed_of_landing_rows(std::span<const LandingSensorRow> rows) {
  std::vector<RateFeedEntry> out;
  out.reserve(rows.size());
  for (const LandingSensorRow& row : rows) {
    auto entry = std::visit([](const auto& held) { return rate_feed_entry(held); }, row.row);
    if (entry) out.push_back(*entry);
  }
  return out;
}

Json decode_landing_evidence_samples(const Json& snapshot) {
  Json out = Json::array();
  if (!snapshot.is_object()) return out;
  const Json* fields = find_entry(snapshot, "sample_fields");
  const Json* samples = find_entry(snapshot, "samples");
  if (fields == nullptr || samples == nullptr || !fields->is_array() || !samples->is_array()) return out;
  std::vector<std::string> names;
  names.reserve(fields->size());
  for (const auto& name : *fields) names.push_back(name.is_string() ? name.get<std::string>() : pyfloat::py_str(name));
  for (const auto& encoded : *samples) {
    if (!encoded.is_array()) continue;
    Json row = Json::object();
    const std::size_t n = std::min(names.size(), encoded.size());
    for (std::size_t i = 0; i < n; ++i) row[names[i]] = encoded[i];
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace flyvane_v2::core
