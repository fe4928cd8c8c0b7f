/*
 * Reduces the delivery block a connector packet carries to a bounded record and judges whether
 * each delivery continues the one before. normalize rebuilds the block from known members, giving
 * up on a bad required one and dropping a bad optional one. DeliveryTracker::observe runs that
 * first, checks the result against the outer packet, then compares it with the last admitted block
 * to choose a state, a segment id and the reasons. It normalises once more, so the per-field
 * entries carry the state just chosen. Packets must be observed in arrival order, because the last
 * admitted block, the broken flag and the retired instances carry over from call to call.
 */
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_append.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"

namespace flyvane_v2::core::msfs_definition_delivery {

namespace {

// A double holds 1e12 exactly and it fits in 64 bits, so the integer casts of this limit in number
// lose nothing.
constexpr double kDeliveryMagnitudeMax = 1e12;
constexpr std::int64_t kDeliveryIntegerMax = 2147483647;
constexpr std::size_t kDeliveryBlockKeysMax = 32;
// Counted in code points, not bytes.
constexpr std::size_t kDeliveryTextMax = 128;

const Json* delivery_member(const Json& object, std::string_view key) {
  // Anything but an object reads as a missing key, so callers may pass unchecked values. The
  // pointer refers into `object` and lasts only while that is left unmodified.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A text of 1 to 128 characters, none of them a control character below U+0020.
const std::string* delivery_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const std::string& text = value->get_ref<const std::string&>();
  // A code point takes at most four bytes in UTF-8, so a text over 512 bytes must exceed 128 code
  // points and fails before they are counted.
  if (text.empty() || text.size() > kDeliveryTextMax * 4) return nullptr;
  // The cast matters where char is signed: the bytes of non-ASCII characters would be negative
  // there and count as control characters.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return nullptr;
  }
  if (text::code_point_count(text) > kDeliveryTextMax) return nullptr;
  return &text;
}

// An ISO 8601 date-time with an explicit zero UTC offset ("Z" read as "+00:00").
bool delivery_utc(std::string_view text) {
  const std::string offset_form = text::replace_all(text, "Z", "+00:00");
  if (!iso_time::parse_iso8601(offset_form)) return false;
  // The offset stands after the time part, which begins after the 10-character date.
  if (offset_form.size() <= 11) return false;
  // Searching from index 11 skips the hyphens of the date. A time of 10:00:00Z has become
  // 10:00:00+00:00 and passes, since zeros and colons alone follow the sign; 10:00:00+02:00 fails
  // at the 2.
  const std::size_t sign = offset_form.find_first_of("+-", 11);
  if (sign == std::string::npos) return false;
  return std::all_of(offset_form.begin() + static_cast<std::ptrdiff_t>(sign) + 1, offset_form.end(),
                     [](char c) { return c == '0' || c == ':'; });
}

// `number` with an integer wanted: the integer, else unset.
std::optional<std::int64_t> delivery_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Whole floats are accepted as well, so 7.0 reads as 7, while 7.5 or a negative value reads as
  // unset.
  const std::optional<Json> read = number(*value, true);
  if (!read) return std::nullopt;
  return read->get<std::int64_t>();
}

// Equality as the decoded values compare: numbers by value whatever their form, booleans
// as 1 and 0, a missing key as null.
bool delivery_equal(const Json* a, const Json* b) {
  const bool a_null = a == nullptr || a->is_null();
  const bool b_null = b == nullptr || b->is_null();
  // A missing key equals an explicit null, and neither equals 0 or false.
  if (a_null || b_null) return a_null && b_null;
  const bool a_numeric = a->is_number() || a->is_boolean();
  const bool b_numeric = b->is_number() || b->is_boolean();
  if (a_numeric != b_numeric) return false;
  if (!a_numeric) return *a == *b;
  // Two signed integers or booleans are compared exactly. Any other pair, unsigned values
  // included, is compared as doubles, which is exact for whole numbers up to 2^53 and so for
  // anything number lets through.
  const auto as_integer = [](const Json& v) -> std::optional<std::int64_t> {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    return std::nullopt;
  };
  const auto ai = as_integer(*a);
  const auto bi = as_integer(*b);
  if (ai && bi) return *ai == *bi;
  return a->get<double>() == b->get<double>();
}

bool delivery_equal(const Json* a, const std::optional<Json>& b) { return delivery_equal(a, b ? &*b : nullptr); }

// For members normalize has made sure of: at throws when the key is absent.
double delivery_double(const Json& block, std::string_view key) { return block.at(std::string(key)).get<double>(); }

std::int64_t delivery_int(const Json& block, std::string_view key) {
  return block.at(std::string(key)).get<std::int64_t>();
}

// Only a literal true counts; 1, "true" and a missing key all read as false.
bool delivery_flag(const Json& block, std::string_view key) {
  const Json* value = delivery_member(block, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Expects a value count_value has accepted. Unsigned values are clamped before they become signed,
// because one beyond the signed 64-bit range would otherwise turn negative and slip under the
// limit.
std::int64_t saturated_count(const Json& value) {
  if (value.is_number_unsigned()) {
    return std::min<std::uint64_t>(value.get<std::uint64_t>(), static_cast<std::uint64_t>(COUNTER_MAX));
  }
  return std::min<std::int64_t>(value.get<std::int64_t>(), COUNTER_MAX);
}

bool count_value(const Json& value) {
  if (!value.is_number_integer()) return false;  // booleans and floats are no counts
  return value.is_number_unsigned() || value.get<std::int64_t>() >= 0;
}

// Unknown names and values that are no counts are skipped without rejecting the rest, while a
// count that is too large is lowered to COUNTER_MAX. Both callers make sure that `input` is an
// object.
template <std::size_t N>
Json filtered_counts(const Json& input, const std::array<std::string_view, N>& names) {
  Json out = Json::object();
  for (auto it = input.begin(); it != input.end(); ++it) {
    if (is_member(names, it.key()) && count_value(it.value())) out[it.key()] = saturated_count(it.value());
  }
  return out;
}

}  // namespace

// Gives the value in its own form when `integer` is false, else a signed integer from 0 to
// 2147483647. Booleans, texts, non-finite values and magnitudes over 1e12 give unset.
std::optional<Json> number(const Json& value, bool integer) {
  if (value.is_boolean() || !value.is_number()) return std::nullopt;
  if (value.is_number_integer()) {
    // Integers beyond 1e12 in magnitude fail before any conversion can round them.
    if (value.is_number_unsigned()) {
      if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(kDeliveryMagnitudeMax)) return std::nullopt;
    } else {
      const std::int64_t v = value.get<std::int64_t>();
      if (v > static_cast<std::int64_t>(kDeliveryMagnitudeMax) || v < -static_cast<std::int64_t>(kDeliveryMagnitudeMax)) {
        return std::nullopt;
      }
    }
    if (!integer) return value;
    const std::int64_t v = value.get<std::int64_t>();
    if (v < 0 || v > kDeliveryIntegerMax) return std::nullopt;
    return Json(v);
  }
  const double v = value.get<double>();
  if (!std::isfinite(v) || std::fabs(v) > kDeliveryMagnitudeMax) return std::nullopt;
  if (!integer) return value;
  // A float passes as an integer only when it is whole: 5.0 becomes 5, and 5.5 is rejected rather
  // than rounded.
  if (v < 0.0 || v != std::trunc(v) || v > static_cast<double>(kDeliveryIntegerMax)) return std::nullopt;
  return Json(static_cast<std::int64_t>(v));  // -0.0 reads 0
}

// Gear positions must also lie within 0 to 100, both ends included, so 100.5 gives unset.
// normalize and outer_mismatch both read fields through here, which keeps the two sides under one
// rule.
std::optional<Json> field_number(std::string_view key, const Json& value) {
  std::optional<Json> out = number(value);
  if (out && key.starts_with("gear_position_")) {
    const double v = out->get<double>();
    if (!(v >= 0.0 && v <= 100.0)) return std::nullopt;
  }
  return out;
}

// Unset means that a required member is missing or malformed. Members not named below are left
// out, so a sender cannot pass extra keys through. At most 27 members come out, which keeps the
// record within the 32-key limit when observe feeds it back in.
std::optional<Json> normalize(const Json& value) {
  if (!value.is_object() || value.size() > kDeliveryBlockKeysMax) return std::nullopt;
  // Every member below is appended once, in the record's order: no lookups, no growth.
  Json out = Json::object();
  Json::object_t& members = out.get_ref<Json::object_t&>();
  members.reserve(kDeliveryBlockKeysMax);
  for (const auto& [key, wanted] : {std::pair<std::string_view, std::string_view>{"contract", CONTRACT},
                                    {"definition", "Telemetry_ONCE_DEFAULT_v1"},
                                    {"clock", "msfs_absolute_seconds"}}) {
    const Json* member = delivery_member(value, key);
    if (member == nullptr || !member->is_string() || member->get_ref<const std::string&>() != wanted) {
      return std::nullopt;
    }
    json_append::text(members, key, wanted);
  }
  // Only "instance" and "callback_utc" are required. An unusable "segment" or "profile" is left
  // out; observe sets both itself later.
  for (const std::string_view key : {"instance", "segment", "callback_utc", "profile"}) {
    const std::string* text = delivery_text(delivery_member(value, key));
    if (text == nullptr) {
      if (key == "instance" || key == "callback_utc") return std::nullopt;
      continue;
    }
    if (key == "callback_utc" && !delivery_utc(*text)) return std::nullopt;
    json_append::text(members, key, std::string_view(*text));
  }
  for (const std::string_view key : {"connection_generation", "aircraft_generation", "sequence"}) {
    const std::optional<std::int64_t> read = delivery_integer(delivery_member(value, key));
    if (!read) return std::nullopt;
    json_append::integer(members, key, *read);
  }
  // These keep the number form they came in, integer or float, and must lie within 0 to 1e12.
  for (const std::string_view key : {"sim_time", "simulation_rate", "callback_monotonic_sec", "send_monotonic_sec"}) {
    const Json* member = delivery_member(value, key);
    std::optional<Json> read = member != nullptr ? number(*member) : std::nullopt;
    if (!read || read->get<double>() < 0.0) return std::nullopt;
    json_append::value(members, key, std::move(*read));
  }
  // A block sent before its own callback contradicts itself. Rejecting it here means that the
  // callback-to-send age observe computes cannot be negative.
  if (delivery_double(out, "send_monotonic_sec") < delivery_double(out, "callback_monotonic_sec")) return std::nullopt;
  for (const std::string_view key : {"paused", "slew"}) {
    const Json* member = delivery_member(value, key);
    if (member == nullptr || !member->is_boolean()) return std::nullopt;
    json_append::flag(members, key, member->get<bool>());
  }
  const Json* fields = delivery_member(value, "fields");
  if (fields == nullptr || !fields->is_object() || fields->size() > FIELDS.size()) return std::nullopt;
  Json stored_fields = Json::object();
  Json::object_t& stored = stored_fields.get_ref<Json::object_t&>();
  stored.reserve(FIELDS.size());
  // Walking FIELDS instead of the input gives a fixed order and drops unknown names.
  for (const std::string_view field : FIELDS) {
    const Json* entry = delivery_member(*fields, field);
    if (entry == nullptr) continue;
    // An unusable entry costs only that field, not the block: it is left out here and shows up as
    // MISSING in "field_updates".
    if (std::optional<Json> read = field_number(field, *entry)) json_append::value(stored, field, std::move(*read));
  }
  json_append::value(members, "fields", std::move(stored_fields));

  for (const std::string_view key : {"profile_generation", "runtime_segment", "attempt_index"}) {
    if (const auto read = delivery_integer(delivery_member(value, key))) json_append::integer(members, key, *read);
  }
  if (const Json* logical = delivery_member(value, "logical_ts")) {
    if (std::optional<Json> read = number(*logical)) json_append::value(members, "logical_ts", std::move(*read));
  }
  if (const Json* diagnostics = delivery_member(value, "delivery_diagnostics")) {
    if (std::optional<Json> read = normalize_diagnostics(*diagnostics)) {
      json_append::value(members, "delivery_diagnostics", std::move(*read));
    }
  }
  json_append::flag(members, "runtime_lifecycle_accepted", delivery_flag(value, "runtime_lifecycle_accepted"));
  // This flag and the authority below are fixed whatever the input says: a block claiming true
  // still comes out false.
  json_append::flag(members, "measurement_time_proven", false);
  json_append::text(members, "source_authority", std::string_view("NOT_VERIFIED"));
  // A text outside the four known states, or none at all, leaves the block UNASSESSED. On the
  // first pass in observe this is still the sender's word; the tracker overwrites it before the
  // second.
  std::string state = "UNASSESSED";
  if (const Json* given = delivery_member(value, "delivery_state"); given != nullptr && given->is_string()) {
    const std::string& text = given->get_ref<const std::string&>();
    if (text == "DELIVERED" || text == "DISCONTINUITY" || text == "STALE_DELIVERY" || text == "DUPLICATE_OR_LATE") {
      state = text;
    }
  }
  json_append::text(members, "delivery_state", std::string_view(state));

  const std::int64_t sequence = out.at("sequence").get<std::int64_t>();
  // Refers into `out`, so nothing may be appended to `members` until the loop below has finished
  // with it.
  const Json& kept = out.at("fields");
  Json updates = Json::object();
  Json::object_t& update_members = updates.get_ref<Json::object_t&>();
  update_members.reserve(FIELDS.size());
  // Every known field gets an entry, present or not. In a DELIVERED block with sequence 41, a kept
  // field carries delivery sequence 41 and DELIVERED, while a dropped one carries no sequence and
  // MISSING. No entry is given a measurement age, in line with "measurement_time_proven" being
  // false.
  for (const std::string_view field : FIELDS) {
    const bool present = kept.contains(field);
    Json entry = Json::object();
    Json::object_t& entry_members = entry.get_ref<Json::object_t&>();
    entry_members.reserve(5);
    json_append::flag(entry_members, "presence", present);
    Json& delivery_sequence = json_append::slot(entry_members, "delivery_sequence");
    if (present) delivery_sequence = sequence;
    json_append::text(entry_members, "state", present ? std::string_view(state) : std::string_view("MISSING"));
    (void)json_append::slot(entry_members, "measurement_age_sec");
    json_append::text(entry_members, "unit", field_unit(field));
    update_members.append_new(field, std::move(entry));
  }
  json_append::value(members, "field_updates", std::move(updates));
  return out;
}

// "reasons" and "counters" are required; "frame_binding" and "frame_timing" are optional and are
// left out when oversized or not a mapping. The size limits apply before any filtering, so a
// reasons list longer than REASONS fails even if it merely repeats known ones.
std::optional<Json> normalize_diagnostics(const Json& value) {
  if (!value.is_object() || value.size() > 4) return std::nullopt;
  const Json* reasons = delivery_member(value, "reasons");
  const Json* counters = delivery_member(value, "counters");
  if (reasons == nullptr || !reasons->is_array() || reasons->size() > REASONS.size()) return std::nullopt;
  if (counters == nullptr || !counters->is_object() || counters->size() > COUNTERS.size()) return std::nullopt;

  Json out = Json::object();
  // REASONS is in code-point order, so walking it gives the distinct members sorted.
  Json kept_reasons = Json::array();
  for (const std::string_view reason : REASONS) {
    const bool given = std::any_of(reasons->begin(), reasons->end(), [&](const Json& entry) {
      return entry.is_string() && entry.get_ref<const std::string&>() == reason;
    });
    if (given) kept_reasons.push_back(std::string(reason));
  }
  out["reasons"] = std::move(kept_reasons);
  out["counters"] = filtered_counts(*counters, COUNTERS);
  if (const Json* binding = delivery_member(value, "frame_binding");
      binding != nullptr && binding->is_object() && binding->size() <= BINDING_REASONS.size()) {
    out["frame_binding"] = filtered_counts(*binding, BINDING_REASONS);
  }
  if (const Json* timing = delivery_member(value, "frame_timing");
      timing != nullptr && timing->is_object() && timing->size() <= FRAME_TIMING_KEYS.size()) {
    Json kept_timing = Json::object();
    for (auto it = timing->begin(); it != timing->end(); ++it) {
      const auto key = std::find_if(FRAME_TIMING_KEYS.begin(), FRAME_TIMING_KEYS.end(),
                                    [&](const FrameTimingKey& k) { return k.name == it.key(); });
      if (key == FRAME_TIMING_KEYS.end() || !it.value().is_number_integer()) continue;
      // Tested before the signed conversion below, which would turn a value beyond the signed
      // 64-bit range into a negative one.
      if (it.value().is_number_unsigned() && it.value().get<std::uint64_t>() > static_cast<std::uint64_t>(key->high)) {
        continue;
      }
      const std::int64_t v = it.value().get<std::int64_t>();
      // A figure out of range is dropped, not clamped as the counters are, since a clamped timing
      // would read as a real one.
      if (v >= key->low && v <= key->high) kept_timing[it.key()] = v;
    }
    out["frame_timing"] = std::move(kept_timing);
  }
  return out;
}

bool same_value(const Json& a, const Json& b) { return delivery_equal(&a, &b); }

// ---------------------------------------------------------------------------------------
// DeliveryTracker

namespace {

// The outer packet contradicts its block (the values the listener holds for the sample
// included). The profile generation is typed, so it is always the integer the tracker needs.
bool outer_mismatch(const Json& block, const Json& packet, const DeliveryContext& context) {
  const auto member = [&](std::string_view key) { return delivery_member(packet, key); };
  const auto number_of = [&](std::string_view key) -> std::optional<Json> {
    // The block's own numbers have been through number, so the raw simulator values go through it
    // too. An unusable outer value becomes null and cannot match a member the block is required to
    // have.
    const Json* value = member(key);
    return value != nullptr ? number(*value) : std::nullopt;
  };
  // An unset context value becomes null. normalize guarantees both members in the block, so a
  // packet mismatches until the listener knows its instance and aircraft generation.
  const Json instance = context.instance ? Json(*context.instance) : Json(nullptr);
  const Json aircraft = context.aircraft_generation ? Json(*context.aircraft_generation) : Json(nullptr);
  bool mismatch = !delivery_equal(delivery_member(block, "instance"), &instance) ||
                  !delivery_equal(delivery_member(block, "aircraft_generation"), &aircraft) ||
                  !delivery_equal(delivery_member(block, "connection_generation"), member("connector_simconnect_generation")) ||
                  !delivery_equal(delivery_member(block, "sequence"), member("connector_packet_sequence")) ||
                  !delivery_equal(delivery_member(block, "sim_time"), member("source_sim_time")) ||
                  !delivery_equal(delivery_member(block, "sim_time"), number_of("ABSOLUTE TIME")) ||
                  !delivery_equal(delivery_member(block, "simulation_rate"), number_of("SIMULATION RATE")) ||
                  !delivery_equal(delivery_member(block, "simulation_rate"), number_of("sim_rate")) ||
                  !delivery_equal(delivery_member(block, "paused"), member("source_paused")) ||
                  !delivery_equal(delivery_member(block, "slew"), member("source_slew_active"));
  const Json& fields = block.at("fields");
  for (const auto& [field, variable] : SOURCES) {
    const Json* raw = member(variable);
    // Both sides drop what field_number rejects: a gear position of 140 in the block and in the
    // packet reads as missing on both and agrees, while 140 against 100 is a mismatch.
    const std::optional<Json> outer = raw != nullptr ? field_number(field, *raw) : std::nullopt;
    if (!delivery_equal(delivery_member(fields, field), outer)) mismatch = true;
  }
  return mismatch;
}

bool fields_complete(const Json& block) {
  const Json& fields = block.at("fields");
  return fields.size() == FIELDS.size() &&
         std::all_of(FIELDS.begin(), FIELDS.end(), [&](std::string_view f) { return fields.contains(f); });
}

}  // namespace

namespace {
// A new continuity segment id: a random UUID4's 32 lowercase hex digits.
std::string new_segment_id() { return random_uuid4_hex(); }
}  // namespace

DeliveryTracker::DeliveryTracker() : segment_(new_segment_id()) {}

// A name without a counter is ignored, so break_ can pass each reason without checking. Counts
// stop at COUNTER_MAX instead of overflowing.
void DeliveryTracker::count_(std::string_view name) {
  const auto it = std::find(COUNTERS.begin(), COUNTERS.end(), name);
  if (it == COUNTERS.end()) return;
  std::int64_t& count = counters_[static_cast<std::size_t>(it - COUNTERS.begin())];
  if (count < COUNTER_MAX) ++count;
}

// The id is made on first use after a break, so several breaks between two reads cost one id. This
// const method writes members, so two threads must not call it at the same time.
const std::string& DeliveryTracker::segment() const {
  if (segment_due_) {
    segment_ = new_segment_id();
    segment_due_ = false;
  }
  return segment_;
}

// Ends the current segment and replaces the reasons of the previous packet. Duplicates go before
// counting, so one packet raises a reason's counter at most once. The views are stored, so they
// must refer to text that outlives the tracker, as the literals used here do.
void DeliveryTracker::break_(std::vector<std::string_view> reasons) {
  segment_due_ = true;
  count_("DISCONTINUITIES");
  std::sort(reasons.begin(), reasons.end());
  reasons.erase(std::unique(reasons.begin(), reasons.end()), reasons.end());
  reasons_ = std::move(reasons);
  for (const std::string_view reason : reasons_) count_(reason);
}

namespace {

// The diagnostics block's members, the same every packet (the listener asks for it on each
// one), made once: a block is copied from it and its values set in place, not each counter
// looked up and added in turn.
const Json& diagnostics_shape() {
  static const Json kShape = [] {
    Json shape = Json::object();
    shape["reasons"] = Json::array();
    Json counters = Json::object();
    // Inserted in COUNTERS order, which lets write_diagnostics set the values by index.
    for (const std::string_view name : COUNTERS) counters[std::string(name)] = std::int64_t{0};
    shape["counters"] = std::move(counters);
    return shape;
  }();
  return kShape;
}

// Whether `block` starts with the shape's two members, the counters' names in their order.
bool starts_with_diagnostics_shape(const Json& block) {
  if (!block.is_object() || block.size() < 2) return false;
  const auto* members = block.get_ref<const Json::object_t&>().data();
  if (members[0].first != "reasons" || !members[0].second.is_array() || members[1].first != "counters" ||
      !members[1].second.is_object() || members[1].second.size() != COUNTERS.size()) {
    return false;
  }
  const auto* counters = members[1].second.get_ref<const Json::object_t&>().data();
  // Order matters as much as presence: values are later written by position, so a reordered block
  // would get counts under the wrong names.
  for (std::size_t i = 0; i < COUNTERS.size(); ++i) {
    if (counters[i].first != COUNTERS[i]) return false;
  }
  return true;
}

// Whether `list` holds `texts` in order exactly as a list made of them with room for them
// alone does, down to each text's capacity.
bool holds_as_new_list(const Json& list, std::span<const std::string_view> texts) {
  if (!list.is_array()) return false;
  const auto& entries = list.get_ref<const Json::array_t&>();
  if (entries.size() != texts.size() || entries.capacity() != texts.size()) return false;
  // The capacity a text has without allocating. Where that is 15, "SLEW" must report 15 and the
  // 19-character "CLOCK_DISCONTINUITY" must report 19.
  static const std::size_t in_place = std::string().capacity();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!entries[i].is_string()) return false;
    const std::string& text = entries[i].get_ref<const std::string&>();
    if (text != texts[i] || text.capacity() != std::max(text.size(), in_place)) return false;
  }
  return true;
}

}  // namespace

Json DeliveryTracker::diagnostics() const {
  Json out;
  write_diagnostics(out);
  return out;
}

void DeliveryTracker::write_diagnostics(Json& out) const {
  if (starts_with_diagnostics_shape(out)) {
    // Members after the first two are leftovers from the block's earlier use and must not pass as
    // part of this one.
    out.get_ref<Json::object_t&>().truncate(2);
  } else {
    out = diagnostics_shape();
  }
  // Taken only now because the copy above replaces the storage of `out`, which would leave an
  // earlier pointer dangling.
  auto* members = out.get_ref<Json::object_t&>().data();
  // What a list holds is counted by its capacity, which a refilled list would keep from
  // longer ones before: a list is kept only while it holds the reasons as a new one would
  // (the same texts, no room to spare), else made new. The reasons mostly stay as they were.
  if (!holds_as_new_list(members[0].second, reasons_)) {
    Json reasons = Json::array();
    auto& list = reasons.get_ref<Json::array_t&>();
    list.reserve(reasons_.size());
    for (const std::string_view reason : reasons_) list.emplace_back(std::string(reason));
    members[0].second = std::move(reasons);
  }
  auto* counters = members[1].second.get_ref<Json::object_t&>().data();
  for (std::size_t i = 0; i < COUNTERS.size(); ++i) counters[i].second = counters_[i];
}

// Unset means that the packet had no usable block or contradicted it; the last admitted block then
// stays the reference. A late packet, or one from an instance that cannot be admitted, still gets
// a block back, labelled with its state, but does not become the reference either.
std::optional<Json> DeliveryTracker::observe(const Json& packet, const DeliveryContext& context) {
  count_("OBSERVED");
  const Json* raw = delivery_member(packet, "msfs_definition_delivery");
  std::optional<Json> normalized = raw != nullptr ? normalize(*raw) : std::nullopt;
  if (!normalized) {
    // Remembered so that the next usable packet gets PREVIOUS_UNUSABLE and cannot count as
    // DELIVERED across the hole.
    broken_ = true;
    break_({raw == nullptr || raw->is_null() ? "MISSING_CONTRACT" : "INVALID_CONTRACT"});
    return std::nullopt;
  }
  Json& block = *normalized;
  if (outer_mismatch(block, packet, context)) {
    broken_ = true;
    break_({"NESTED_OUTER_MISMATCH"});
    return std::nullopt;
  }
  // The listener's profile replaces the sender's before the comparisons below, so PROFILE_CHANGE
  // follows what the listener held for each sample.
  block["profile_generation"] = context.profile_generation;
  block["profile"] = context.profile_name;

  // Points into last_, which must therefore stay in place until the replaced instance has been
  // read from it further down.
  const Json* previous = last_ ? &*last_ : nullptr;
  const std::string& instance = block.at("instance").get_ref<const std::string&>();
  const bool same_instance = previous != nullptr && previous->at("instance") == block.at("instance");
  std::vector<std::string_view> reasons;

  // An instance that was once replaced is not admitted again, so its delayed packets cannot take
  // over from its successor.
  const bool retired =
      std::find(retired_instances_.begin(), retired_instances_.end(), instance) != retired_instances_.end();
  if (retired) reasons.emplace_back("RETIRED_INSTANCE");
  const auto int_of = [](const Json& b, std::string_view k) { return delivery_int(b, k); };
  const auto num_of = [](const Json& b, std::string_view k) { return delivery_double(b, k); };
  // After sequence 41, another 41 is late, 42 continues, and 43 is admitted with SEQUENCE_GAP. The
  // sequence and the callback clock must keep rising even when a generation of the same instance
  // changes.
  const bool late = retired || (same_instance && (int_of(block, "connection_generation") < int_of(*previous, "connection_generation") ||
                                                  int_of(block, "aircraft_generation") < int_of(*previous, "aircraft_generation") ||
                                                  int_of(block, "sequence") <= int_of(*previous, "sequence") ||
                                                  num_of(block, "callback_monotonic_sec") <= num_of(*previous, "callback_monotonic_sec")));
  if (late) reasons.emplace_back("LATE_OR_DUPLICATE");
  // Admitting a new instance means retiring the current one. With the list full the newcomer is
  // refused; forgetting an older instance instead would let its late packets in as new.
  const bool capacity_block =
      previous != nullptr && !same_instance && !late && retired_instances_.size() >= MAX_RETIRED_INSTANCES;
  if (capacity_block) reasons.emplace_back("INSTANCE_HISTORY_EXHAUSTED");
  const bool admitted = !late && !capacity_block;
  if (broken_) reasons.emplace_back("PREVIOUS_UNUSABLE");
  if (previous != nullptr) {
    if (!same_instance) {
      reasons.emplace_back("INSTANCE_CHANGE");
    } else {
      const auto differs = [&](std::string_view key) { return !(block.at(std::string(key)) == previous->at(std::string(key))); };
      if (differs("connection_generation") || differs("aircraft_generation")) reasons.emplace_back("GENERATION_CHANGE");
      if (!delivery_equal(delivery_member(block, "profile_generation"), delivery_member(*previous, "profile_generation")) ||
          !delivery_equal(delivery_member(block, "profile"), delivery_member(*previous, "profile"))) {
        reasons.emplace_back("PROFILE_CHANGE");
      }
      if (int_of(block, "sequence") != int_of(*previous, "sequence") + 1) reasons.emplace_back("SEQUENCE_GAP");
      const double sim_delta = num_of(block, "sim_time") - num_of(*previous, "sim_time");
      const double callback_delta = num_of(block, "callback_monotonic_sec") - num_of(*previous, "callback_monotonic_sec");
      const double rate = num_of(block, "simulation_rate");
      // Simulator time must advance by the callback gap times the rate: at rate 2, callbacks 0.5 s
      // apart call for 1.0 s of simulator time. DELIVERY_TTL bounds both the gap itself and the
      // deviation from that figure, and any change of rate breaks the clock.
      if (!(sim_delta > 0.0) || rate != num_of(*previous, "simulation_rate") || !(callback_delta > 0.0) ||
          callback_delta > DELIVERY_TTL || std::fabs(sim_delta - callback_delta * rate) > DELIVERY_TTL) {
        reasons.emplace_back("CLOCK_DISCONTINUITY");
      }
    }
  }
  const bool paused = block.at("paused").get<bool>();
  const bool slew = block.at("slew").get<bool>();
  if (paused) reasons.emplace_back("PAUSE");
  if (slew) reasons.emplace_back("SLEW");
  const bool stale = num_of(block, "send_monotonic_sec") - num_of(block, "callback_monotonic_sec") > DELIVERY_TTL;
  if (stale) reasons.emplace_back("STALE_CALLBACK_TO_SEND");

  // The first match wins: a packet both stale and paused is STALE_DELIVERY, though its reasons
  // list both. DELIVERED needs an empty list.
  const char* state = late ? "DUPLICATE_OR_LATE" : stale ? "STALE_DELIVERY" : !reasons.empty() ? "DISCONTINUITY" : "DELIVERED";
  const bool partial = !fields_complete(block);
  if (!reasons.empty()) {
    break_(std::move(reasons));
  } else {
    reasons_.clear();
  }
  // Added after the state is chosen and the break is made, so a missing field alone neither starts
  // a new segment nor stops the block from being DELIVERED.
  if (partial) {
    reasons_.emplace_back("FIELD_MISSING_OR_INVALID");
    std::sort(reasons_.begin(), reasons_.end());
    reasons_.erase(std::unique(reasons_.begin(), reasons_.end()), reasons_.end());
    count_("FIELD_MISSING_OR_INVALID");
  }
  // Read after break_, so a packet that breaks continuity already carries the new segment's id.
  block["segment"] = segment();
  block["delivery_state"] = state;
  if (admitted) {
    // Retired only on admission, so a refused packet cannot displace the current instance.
    if (previous != nullptr && !same_instance) {
      retired_instances_.push_back(previous->at("instance").get<std::string>());
    }
    count_("ACCEPTED");
  }
  // After a pause, the first running packet is still a DISCONTINUITY with PREVIOUS_UNUSABLE, and
  // the one after it can be DELIVERED. A sequence gap does not set the flag, because the admitted
  // packet is itself a usable new reference.
  broken_ = !admitted || stale || paused || slew;
  // Taken once all counting is done, so the figures include this packet.
  block["delivery_diagnostics"] = diagnostics();
  // The second pass rebuilds "field_updates" from the state just set; the entries of the first
  // pass still show what the sender claimed. It has to run before the block is moved away.
  std::optional<Json> out = normalize(block);
  // The next delivery compares with this one's identity, clocks and profile, which the
  // block holds as written; kept without a copy.
  if (admitted) last_ = std::move(block);
  return out;
}

}  // namespace flyvane_v2::core::msfs_definition_delivery
