/*
 * Turns raw identity samples into a settled aircraft identity and notices when another aircraft
 * takes its place. The byte decoders rebuild a text from indexed elements, validation normalises
 * and vets the texts, and fingerprints make samples comparable. In the tracker a candidate gathers
 * equal samples until it becomes the stable identity; a differing aircraft has to gather its own
 * before the stable one is dropped and the generations advance. A refused sample discards the
 * candidate but leaves a stable identity standing. Profile probes and the session lock are
 * accepted only in the stable state, so observations have to come first.
 */
#include "flyvane_v2/core/detection/xplane_aircraft_identity.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_write_over.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/detection/xplane_aircraft_identity_detail.hpp"

namespace flyvane_v2::core {


namespace {

// Counted in code points, not bytes, so that a cut does not split a UTF-8 sequence.
constexpr std::size_t kReasonLimit = 160;
// Compared with casefolded text, so an entry has to be written in lower case to match at all.
constexpr std::array<std::string_view, 6> kIdentityPlaceholders = {"null", "unknown", "-", "none", "tbd", "n/a"};
constexpr std::string_view kStableFingerprintChanged = "stable_fingerprint_changed";
constexpr std::string_view kExplicitAircraftLoad = "explicit_aircraft_load";

// The enumerators have to stand in the order of IDENTITY_FIELDS: validation fills the texts by
// table position and reads them back through this index.
[[nodiscard]] std::size_t index_of(IdentityField field) noexcept { return static_cast<std::size_t>(field); }

// Element -> byte value: float() of a number, a boolean or number text, rounded half to
// even; unset when it is no number, not finite or out of range for the rounding.
[[nodiscard]] std::optional<std::int64_t> element_integer(const Json& element) {
  std::optional<double> number;
  if (element.is_boolean()) {
    number = element.get<bool>() ? 1.0 : 0.0;
  } else if (element.is_number()) {
    number = element.get<double>();
  } else if (element.is_string()) {
    pyfloat::NumberTextOptions options;
    options.allow_underscores = true;
    number = pyfloat::parse_float_text(element.get_ref<const std::string&>(), options);
  }
  if (!number.has_value() || !std::isfinite(*number)) return std::nullopt;
  // The byte range is left to the caller: 255.4 becomes 255 and passes there, 255.5 becomes 256
  // and ends the decode as "invalid_byte".
  return pyfloat::round_to_int(*number);
}

// bytes.decode("utf-8", "ignore").strip()
[[nodiscard]] std::string decode_identity_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const utf8::Step step = utf8::decode(bytes, i);
    // Valid sequences are copied whole and malformed ones stepped over, so the bytes 0x41 0xFF
    // 0x42 give "AB".
    if (step.ok()) out.append(bytes.substr(i, step.length));
    i += step.length;
  }
  return text::strip(out);
}

// Only an empty reason takes the fallback, which is returned uncut and so has to be short itself.
[[nodiscard]] std::string cut_reason(std::string_view reason, std::string_view fallback) {
  if (reason.empty()) return std::string(fallback);
  return text::truncate_code_points(reason, kReasonLimit);
}

// Absent texts become an empty object, not null. Members are appended without a lookup, which
// relies on the names in IDENTITY_FIELDS being distinct.
[[nodiscard]] Json texts_json(const std::optional<IdentityTexts>& texts) {
  Json out = Json::object();
  if (!texts.has_value()) return out;
  auto& obj = out.get_ref<Json::object_t&>();
  for (std::size_t i = 0; i < IDENTITY_FIELDS.size(); ++i) obj.append_new(IDENTITY_FIELDS[i], Json((*texts)[i]));
  return out;
}

// Sixteen hex digits, 64 bits of the hash: enough to tell two texts apart in a change record
// without holding the texts.
[[nodiscard]] std::string short_hash(std::string_view text) { return sha256_hex(text).substr(0, 16); }

// Two to five ASCII capitals or digits with at least one letter. The caller upper-cases first, so
// "a20n" arrives as "A20N" and passes; "320" has no letter and "A-20N" has a dash, so both fail.
[[nodiscard]] bool is_icao_designator(std::string_view icao) {
  if (icao.size() < 2 || icao.size() > 5) return false;
  bool letter = false;
  for (const char c : icao) {
    const bool upper = c >= 'A' && c <= 'Z';
    if (!upper && !(c >= '0' && c <= '9')) return false;
    letter = letter || upper;
  }
  return letter;
}

// The whole text has to match: "Unknown" is a placeholder, "Unknown author" is not. The caller
// passes normalised text, so no outer white space gets in the way.
[[nodiscard]] bool is_placeholder(std::string_view text) {
  const std::string folded = text::casefold(text);
  for (const std::string_view p : kIdentityPlaceholders) {
    if (folded == p) return true;
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------------ pure steps

namespace xplane_identity_detail {

// The cut at the first NUL comes first, or leftovers behind the terminator would join the text.
// White space runs then shrink to one space and the ends are trimmed: " A320 \t neo", a NUL and
// "xyz" give "A320 neo".
std::string normalize_text(std::string_view value) {
  const std::size_t nul = value.find('\0');
  if (nul != std::string_view::npos) value = value.substr(0, nul);
  return text::join(text::split_whitespace(value), " ");
}

// Null, false, zero and empty values all give an empty text. Other values take their Python text
// form, so the number 320 becomes "320" and a list keeps its brackets, which lets validation
// refuse both by their look.
std::string normalize_text(const Json& value) {
  if (!pyjson::truthy(value)) return {};
  if (value.is_string()) return normalize_text(std::string_view(value.get_ref<const std::string&>()));
  return normalize_text(std::string_view(pyfloat::py_str(value)));
}

// "3.5" and "1_000" count as numbers, "A320" does not. Words such as "nan" or "inf" are left as
// ordinary text, because special values are switched off here.
bool numeric_only(std::string_view value) {
  pyfloat::NumberTextOptions options;
  options.allow_underscores = true;
  options.allow_special = false;
  const std::optional<double> number = pyfloat::parse_float_text(value, options);
  return number.has_value() && std::isfinite(*number);
}

// The first failed check sets the reason, and a result without one is valid. The fields are filled
// as far as they were read even when a reason is set, so callers have to look at the reason before
// using them.
ValidatedIdentity validated_identity_fields(const Json& fields) {
  ValidatedIdentity out;
  const bool mapping = fields.is_object();
  // Presence and content are judged apart: an empty author text is accepted, but a mapping without
  // the author key is incomplete. The loop goes on after a gap so that the remaining texts are
  // still normalised.
  bool every_key = mapping;
  for (std::size_t i = 0; i < IDENTITY_FIELDS.size(); ++i) {
    const auto it = mapping ? fields.find(IDENTITY_FIELDS[i]) : fields.end();
    if (!mapping || it == fields.end()) {
      every_key = false;
      continue;
    }
    out.fields[i] = normalize_text(*it);
  }
  if (!every_key) {
    out.reason = "incomplete_identity";
    return out;
  }
  std::string& icao = out.fields[index_of(IdentityField::icao)];
  // Checked on a copy and written back only when it passes. From then on "a20n" and "A20N" are the
  // same stable text.
  std::string upper = text::to_upper(icao);
  if (upper.empty()) {
    out.reason = "incomplete_identity";
    return out;
  }
  if (!is_icao_designator(upper)) {
    out.reason = "invalid_icao";
    return out;
  }
  icao = std::move(upper);
  // Checked in this order with a return at the first fault, so a sample with several faults
  // reports one. An empty text is no fault here; the last check below deals with missing names.
  for (const IdentityField field : {IdentityField::author, IdentityField::description, IdentityField::ui_name}) {
    const std::string& value = out.fields[index_of(field)];
    if (value.empty()) continue;
    const std::string name(base::enum_name(field));
    if (is_placeholder(value)) {
      out.reason = "invalid_" + name + "_placeholder";
    } else if (numeric_only(value)) {
      // front() and back() need a non-empty text, which the skip of empty values ensures. One
      // bracket at either end is enough, so "A320 [beta]" is refused as well.
      out.reason = "invalid_" + name + "_numeric_only";
    } else if (value.front() == '[' || value.front() == '{' || value.back() == ']' || value.back() == '}') {
      out.reason = "invalid_" + name + "_structured_value";
    }
    if (out.reason.has_value()) return out;
  }
  // One of the two names is enough; only a sample lacking both is incomplete.
  if (out.fields[index_of(IdentityField::description)].empty() && out.fields[index_of(IdentityField::ui_name)].empty()) {
    out.reason = "incomplete_identity";
  }
  return out;
}

// Sorted keys and pure ASCII output make the text independent of the order of `names`, and folding
// makes "ToLiss" and "TOLISS" equal. Changing any of these steps changes every fingerprint.
std::string fingerprint_text(const IdentityTexts& fields, std::span<const IdentityField> names) {
  Json mapping = Json::object();
  for (const IdentityField field : names) {
    mapping[std::string(base::enum_name(field))] = text::casefold(normalize_text(std::string_view(fields[index_of(field)])));
  }
  return pyjson::dumps_compact(mapping, /*ensure_ascii=*/true, /*sort_keys=*/true);
}

std::string fingerprint(const IdentityTexts& fields, std::span<const IdentityField> names) {
  return sha256_hex(fingerprint_text(fields, names));
}

}  // namespace xplane_identity_detail

namespace {

// `element(index)` is the raw element at an index, or nullptr.
template <class Element>
IndexedStringDecode decode_indexed(const Element& element, double length) {
  // Stays 0 for NaN, infinity, zero and negative lengths; nothing is read then and the result is
  // an empty text that counts as complete. A fraction is dropped, so 40.9 reads 40 elements.
  std::int64_t width = 0;
  // A width no payload can fill ends at the first missing element anyway.
  if (std::isfinite(length) && length > 0) width = length >= 9.0e18 ? INT64_MAX : static_cast<std::int64_t>(length);
  IndexedStringDecode out;
  std::string bytes;
  for (std::int64_t index = 0; index < width; ++index) {
    const Json* value = element(index);
    // A gap ends the decode without a text even when later elements exist; consumed_indices then
    // lists the unbroken run read before it.
    if (value == nullptr || value->is_null()) {
      out.reason = "missing_byte";
      return out;
    }
    const std::optional<std::int64_t> byte = element_integer(*value);
    if (!byte.has_value() || *byte < 0 || *byte > 255) {
      out.reason = "invalid_byte";
      return out;
    }
    // Recorded before the test for zero, so the terminator counts as consumed: the elements 65,
    // 51, 0 give "A3" with indices 0, 1 and 2. Elements behind the zero are not looked at and may
    // be missing.
    out.consumed_indices.push_back(index);
    if (*byte == 0) {
      out.value = decode_identity_bytes(bytes);
      out.complete = true;
      out.terminated = true;
      out.reason = "null_terminated";
      return out;
    }
    bytes.push_back(static_cast<char>(*byte));
  }
  // A text that fills its whole width needs no terminator; it is complete, but `terminated` is not
  // set.
  out.value = decode_identity_bytes(bytes);
  out.complete = true;
  out.reason = "fixed_width_complete";
  return out;
}

}  // namespace

// For sparse values: an index the map does not hold ends the decode as "missing_byte", just as a
// null element does.
IndexedStringDecode decode_indexed_identity_string(const IndexedStringValues& values, double length) {
  return decode_indexed(
      [&values](std::int64_t index) -> const Json* {
        const auto it = values.find(index);
        return it == values.end() ? nullptr : &it->second;
      },
      length);
}

IndexedStringDecode decode_indexed_identity_string(std::span<const Json* const> values, double length) {
  return decode_indexed(
      [values](std::int64_t index) -> const Json* {
        // The index counts up from 0, so the cast to unsigned loses nothing. An index past the end
        // of the span is a missing element, like a null pointer inside it.
        return static_cast<std::uint64_t>(index) < values.size() ? values[static_cast<std::size_t>(index)] : nullptr;
      },
      length);
}

// ------------------------------------------------------------------ observation

Json XPlaneAircraftIdentityObservation::to_dict() const {
  // Members come out in the order of these calls, so moving one changes the serialised form.
  // Absent optionals keep their keys.
  Json out = Json::object();
  auto& obj = out.get_ref<Json::object_t&>();
  obj.append_new("state", to_json_value(state));
  obj.append_new("identity_generation", Json(identity_generation));
  obj.append_new("profile_generation", Json(profile_generation));
  obj.append_new("subscription_generation", Json(subscription_generation));
  obj.append_new("current_fields", texts_json(current_fields));
  obj.append_new("stable_fingerprint", to_json_value(stable_fingerprint));
  obj.append_new("candidate_fingerprint", to_json_value(candidate_fingerprint));
  obj.append_new("confidence", to_json_value(confidence));
  obj.append_new("first_observed_utc", to_json_value(first_observed_utc));
  obj.append_new("last_stable_utc", to_json_value(last_stable_utc));
  obj.append_new("refresh_reason", to_json_value(refresh_reason));
  // One member per field, the field names distinct: appended, not looked up first.
  Json generations = Json::object();
  Json freshness = Json::object();
  auto& generation_members = generations.get_ref<Json::object_t&>();
  auto& freshness_members = freshness.get_ref<Json::object_t&>();
  for (std::size_t i = 0; i < IDENTITY_FIELDS.size(); ++i) {
    // Before the first sample both objects stay empty. After it, a field whose generation could
    // not be read is written as null.
    if (per_field_generation.has_value()) {
      const auto& g = (*per_field_generation)[i];
      generation_members.append_new(IDENTITY_FIELDS[i], g.has_value() ? Json(*g) : Json(nullptr));
    }
    if (per_field_freshness.has_value()) freshness_members.append_new(IDENTITY_FIELDS[i], Json((*per_field_freshness)[i]));
  }
  obj.append_new("per_field_generation", std::move(generations));
  obj.append_new("per_field_freshness", std::move(freshness));
  obj.append_new("stable_sample_count", Json(stable_sample_count));
  obj.append_new("profile_probe_generation", Json(profile_probe_generation));
  obj.append_new("reload_confirmed", Json(reload_confirmed));
  obj.append_new("start_allowed", Json(start_allowed));
  obj.append_new("session_locked", Json(session_locked));
  obj.append_new("session_fields", texts_json(session_fields));
  obj.append_new("schema", Json(std::string(XPLANE_AIRCRAFT_IDENTITY_SCHEMA)));
  return out;
}

// ------------------------------------------------------------------ tracker

struct XPlaneAircraftIdentityTracker::FieldsMemo {
  Json generation_input;  // what `last_field_generations_` and `last_field_freshness_` were read from
  Json freshness_input;
  // No field of `last_field_freshness_` says "stale", "missing" or "invalid".
  bool labels_fresh = true;
  Json input;
  xplane_identity_detail::ValidatedIdentity validated;
  bool validated_once = false;  // `validated` is of `input`
  // The owner's name for the inputs last read, or 0 for none.
  std::uint64_t inputs_version = 0;
  // Set by observe_ for the first valid sample of an input and cleared by validated_ on new input,
  // so old hashes cannot be taken for those of new texts.
  bool hashed = false;  // the fingerprints below are of `validated.fields`
  std::string fingerprint;
  std::string aircraft_fingerprint;
};

// Stores what the observation later reports per field. Unchanged inputs are not read again,
// whether the caller vouches for them through `unchanged` or an exact comparison shows it.
void XPlaneAircraftIdentityTracker::label_fields_(const Json& per_field_generation, const Json& per_field_freshness,
                                                  bool unchanged) {
  if (fields_memo_ == nullptr) fields_memo_ = std::make_unique<FieldsMemo>();
  FieldsMemo& memo = *fields_memo_;
  // Without a stored result no shortcut is allowed, whatever the caller says: observe_
  // dereferences the generations right after this call.
  if (last_field_generations_.has_value() && (unchanged || (same_json(memo.generation_input, per_field_generation) &&
                                                            same_json(memo.freshness_input, per_field_freshness)))) {
    return;
  }
  std::array<std::optional<std::int64_t>, 5> generations{};
  std::array<std::string, 5> freshness{};
  for (std::size_t i = 0; i < IDENTITY_FIELDS.size(); ++i) {
    if (per_field_generation.is_object()) {
      const auto it = per_field_generation.find(IDENTITY_FIELDS[i]);
      // A missing or non-integer generation stays unset. observe_ passes over unset ones, so such
      // a field can make a sample neither mixed nor stale.
      if (it != per_field_generation.end() && it->is_number_integer()) generations[i] = it->get<std::int64_t>();
    }
    // A missing, null or empty label reads as "unknown", which is not one of the rejecting labels
    // below, so it does not hold a sample back.
    freshness[i] = "unknown";
    if (per_field_freshness.is_object()) {
      const auto it = per_field_freshness.find(IDENTITY_FIELDS[i]);
      if (it != per_field_freshness.end() && pyjson::truthy(*it)) {
        freshness[i] = it->is_string() ? it->get<std::string>() : pyfloat::py_str(*it);
      }
    }
  }
  // One such label on a single field is enough for observe_ to refuse the whole sample.
  memo.labels_fresh = std::none_of(freshness.begin(), freshness.end(), [](const std::string& label) {
    return label == "stale" || label == "missing" || label == "invalid";
  });
  last_field_generations_ = generations;
  last_field_freshness_ = std::move(freshness);
  memo.generation_input = per_field_generation;
  memo.freshness_input = per_field_freshness;
}

// Repeated samples skip validation, and hashing with it. The memo itself is returned because
// observe_ adds the fingerprints to it.
XPlaneAircraftIdentityTracker::FieldsMemo& XPlaneAircraftIdentityTracker::validated_(const Json& fields,
                                                                                     bool unchanged) {
  // Exact sameness: a number and its float, equal to JSON, normalise to different texts.
  if (fields_memo_ == nullptr) fields_memo_ = std::make_unique<FieldsMemo>();
  // The separate flag makes the first call validate even when its fields equal the default
  // `input`.
  if (!fields_memo_->validated_once || (!unchanged && !same_json(fields_memo_->input, fields))) {
    fields_memo_->validated_once = true;
    fields_memo_->input = fields;
    fields_memo_->validated = xplane_identity_detail::validated_identity_fields(fields);
    fields_memo_->hashed = false;
  }
  return *fields_memo_;
}

// An empty clock falls back on the system time. The probes start as an empty object, so the
// pointer can be dereferenced before any probe has arrived.
XPlaneAircraftIdentityTracker::XPlaneAircraftIdentityTracker(iso_time::WallClock wall_clock)
    : wall_clock_(wall_clock ? std::move(wall_clock) : iso_time::WallClock(&iso_time::now_utc)),
      profile_probes_(std::make_unique<Json>(Json::object())) {}

// Defined here because destroying the memo's unique_ptr needs FieldsMemo as a complete type.
XPlaneAircraftIdentityTracker::~XPlaneAircraftIdentityTracker() = default;

// Generation 0 means that no identity has been dropped yet. After the first drop the same work is
// reported as refreshing.
IdentityState XPlaneAircraftIdentityTracker::collecting_state_() const noexcept {
  return identity_generation_ != 0 ? IdentityState::refreshing : IdentityState::collecting;
}

XPlaneAircraftIdentityObservation XPlaneAircraftIdentityTracker::observe(const Json& fields,
                                                                         std::int64_t subscription_generation,
                                                                         const Json& per_field_generation,
                                                                         const Json& per_field_freshness,
                                                                         std::optional<std::string> observed_at_utc,
                                                                         bool explicit_reload) {
  // Version 0 vouches for nothing, so the inputs are compared with the remembered ones.
  return observation_(observe_(fields, subscription_generation, per_field_generation, per_field_freshness,
                               std::move(observed_at_utc), explicit_reload, 0));
}

// A non-zero `inputs_version` is the caller's promise that the texts, generations and labels are
// those of the previous call under it. Reusing a number for changed inputs would leave the old
// ones in force. The subscription generation is not covered and may differ from call to call.
void XPlaneAircraftIdentityTracker::observe_into(XPlaneAircraftIdentityObservation& out, const Json& fields,
                                                 std::int64_t subscription_generation, const Json& per_field_generation,
                                                 const Json& per_field_freshness, std::uint64_t inputs_version) {
  write_observation_(out, observe_(fields, subscription_generation, per_field_generation, per_field_freshness,
                                   std::nullopt, false, inputs_version));
}

// Returns true only for the sample that confirms a reload. Generations are judged first, then
// labels, then texts; only a sample that passes all three is fingerprinted and compared with the
// stable identity.
bool XPlaneAircraftIdentityTracker::observe_(const Json& fields, std::int64_t subscription_generation,
                                             const Json& per_field_generation, const Json& per_field_freshness,
                                             std::optional<std::string> observed_at_utc, bool explicit_reload,
                                             std::uint64_t inputs_version) {
  // The clock is read for every sample as before; its text is written only for a sample
  // that keeps it, few of them.
  const bool stamped = observed_at_utc.has_value() && !observed_at_utc->empty();
  const iso_time::SystemTime clock_now = stamped ? iso_time::SystemTime{} : wall_clock_();
  std::optional<std::string> now_text = stamped ? std::move(observed_at_utc) : std::nullopt;
  const auto now = [&]() -> const std::string& {
    if (!now_text.has_value()) now_text = iso_time::iso_z(clock_now);
    return *now_text;
  };
  // A negative subscription counts as 0, and the field generations are then compared with 0.
  const std::int64_t subscription = subscription_generation < 0 ? 0 : subscription_generation;
  last_subscription_generation_ = subscription;

  // Any call under another version (or none) may read other inputs: only the same one again
  // vouches for them.
  const bool unchanged =
      inputs_version != 0 && fields_memo_ != nullptr && fields_memo_->inputs_version == inputs_version;
  label_fields_(per_field_generation, per_field_freshness, unchanged);
  const std::array<std::optional<std::int64_t>, 5>& generations = *last_field_generations_;

  FieldsMemo& memo = validated_(fields, unchanged);
  // Set after both memos match these inputs and before any refusal, so a repeat of the version can
  // skip the comparisons even when this sample is turned away.
  memo.inputs_version = inputs_version;
  const xplane_identity_detail::ValidatedIdentity& validated = memo.validated;

  // With subscription 4, the generations 4, unset, 4 pass; 3, 3 are stale; 4, 3 are both mixed and
  // stale. Unset ones do not count, so a sample without any generation passes.
  std::optional<std::int64_t> first_generation;
  bool mixed_generation = false;
  bool stale_generation = false;
  for (const auto& g : generations) {
    if (!g.has_value()) continue;
    if (first_generation.has_value() && *first_generation != *g) mixed_generation = true;
    if (!first_generation.has_value()) first_generation = g;
    if (*g != subscription) stale_generation = true;
  }
  // The labels are read once per change of their input.
  const bool fresh = memo.labels_fresh;

  // Texts of different generations may belong to two aircraft, so the sample goes before its
  // labels or texts carry weight.
  if (mixed_generation || stale_generation) return reject_mixed_generation_();
  if (!fresh) return reject_candidate_("stale_identity_rejected");
  if (validated.reason.has_value()) return reject_candidate_(*validated.reason);

  // Set once, by the first sample that passes the checks; drop_identity_ leaves it alone.
  if (!first_observed_utc_.has_value()) first_observed_utc_ = now();
  if (!memo.hashed) {
    memo.fingerprint = xplane_identity_detail::fingerprint(validated.fields, xplane_identity_detail::kIdentityFingerprintFields);
    memo.aircraft_fingerprint =
        xplane_identity_detail::fingerprint(validated.fields, xplane_identity_detail::kAircraftFingerprintFields);
    memo.hashed = true;
  }
  const std::string& fingerprint = memo.fingerprint;
  const std::string& aircraft_fingerprint = memo.aircraft_fingerprint;
  // Cleared only for a sample that passed the checks, so after an earlier refusal summary() still
  // shows the last comparison.
  candidate_field_changes_.clear();

  if (stable_.has_value()) {
    // A steady flight's texts are the stable ones: only a change is looked at closely.
    bool same_texts = true;
    for (const IdentityField field : xplane_identity_detail::kAircraftFingerprintFields) {
      if (stable_->fields[index_of(field)] != validated.fields[index_of(field)]) {
        same_texts = false;
        break;
      }
    }
    if (!same_texts) {
      // Has to come before the reload path: a half-received text differs from the stable one and
      // would otherwise count towards a reload.
      if (std::optional<std::string> torn = torn_prefix_reason_(validated.fields, explicit_reload, subscription)) {
        return reject_candidate_(*torn);
      }
    }
  }

  // With nothing stable there is nothing to reload, so `explicit_reload` has no effect here and
  // the sample simply counts towards the first identity.
  if (!stable_.has_value()) return collect_candidate_(memo, now());

  // An explicit load skips this branch, so loading the same aircraft again still starts a new
  // generation. Otherwise a sample equal to the stable identity clears any candidate, which means
  // that the samples of a suspected reload have to follow one another.
  if (aircraft_fingerprint == stable_->aircraft_fingerprint && !explicit_reload) {
    if (fingerprint != stable_->fingerprint) return observe_tail_change_(memo, now());
    reset_candidate_();
    state_ = IdentityState::stable;
    confidence_ = IdentityConfidence::high;
    refresh_reason_.reset();
    return false;
  }
  return observe_reload_(memo, explicit_reload);
}

// Before any identity is stable this reports a conflict with no confidence, where other refusals
// go back to collecting. A stable identity is kept as in any refusal.
bool XPlaneAircraftIdentityTracker::reject_mixed_generation_() {
  if (!stable_.has_value()) {
    state_ = IdentityState::conflicted;
    confidence_ = IdentityConfidence::none;
    refresh_reason_ = "mixed_generation_identity_rejected";
    reset_candidate_();
    return false;
  }
  return reject_candidate_("mixed_generation_identity_rejected");
}

// Needs a stable identity. Gives a reason when each changed text is a mere beginning of the stable
// one: against "Airbus A320neo", "Airbus A3" is torn and "Airbus A321" is a real change. An empty
// text counts as a beginning too. The field changes are recorded for summary() even when no reason
// is returned.
std::optional<std::string> XPlaneAircraftIdentityTracker::torn_prefix_reason_(const IdentityTexts& fields,
                                                                              bool explicit_reload,
                                                                              std::int64_t subscription) {
  std::vector<IdentityField> changed;
  bool prefixes_only = true;
  for (const IdentityField field : xplane_identity_detail::kAircraftFingerprintFields) {
    const std::string& old_text = stable_->fields[index_of(field)];
    const std::string& new_text = fields[index_of(field)];
    // The same text folds the same: no fold of either.
    if (old_text == new_text) continue;
    const std::string old_folded = text::casefold(old_text);
    const std::string new_folded = text::casefold(new_text);
    // A change of case alone is none, in line with the fingerprints, which are folded too.
    if (old_folded == new_folded) continue;
    changed.push_back(field);
    candidate_field_changes_.push_back(IdentityFieldChange{
        field, static_cast<std::int64_t>(text::code_point_count(old_text)),
        static_cast<std::int64_t>(text::code_point_count(new_text)), short_hash(old_text), short_hash(new_text)});
    // Only the UI name and the description can be torn. A changed ICAO type or author makes the
    // whole sample a real change, even if it is a prefix.
    const bool string_field = field == IdentityField::ui_name || field == IdentityField::description;
    if (!string_field || !text::starts_with(old_folded, new_folded)) prefixes_only = false;
  }
  // A shorter text is distrusted only under the subscription that delivered the stable one; after
  // a new subscription or an explicit load it is taken as it stands.
  if (changed.empty() || explicit_reload || stable_subscription_generation_ != subscription || !prefixes_only) {
    return std::nullopt;
  }
  std::string reason = "torn_identity_prefix:";
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if (i > 0) reason += ',';
    reason += base::enum_name(changed[i]);
  }
  return reason;
}

// The collecting state is set first because promotion overwrites it on the sample that completes
// the count. A first identity is no reload, hence false.
bool XPlaneAircraftIdentityTracker::collect_candidate_(const FieldsMemo& memo, const std::string& now) {
  observe_candidate_(memo.validated.fields, memo.fingerprint, memo.aircraft_fingerprint);
  state_ = collecting_state_();
  confidence_ = IdentityConfidence::low;
  refresh_reason_ = "collecting_consistent_identity";
  if (candidate_samples_ >= REQUIRED_STABLE_SAMPLES) promote_candidate_(now);
  return false;
}

bool XPlaneAircraftIdentityTracker::observe_tail_change_(const FieldsMemo& memo, const std::string& now) {
  // Only the tail number differs: never a reload, the generations stay.
  observe_candidate_(memo.validated.fields, memo.fingerprint, memo.aircraft_fingerprint);
  // Until then the old tail number stays current. Promotion swaps the texts and leaves the
  // generations, so profile probes already stored remain valid.
  if (candidate_samples_ >= REQUIRED_STABLE_SAMPLES) promote_candidate_(now);
  return false;
}

bool XPlaneAircraftIdentityTracker::observe_reload_(const FieldsMemo& memo, bool explicit_reload) {
  observe_candidate_(memo.validated.fields, memo.fingerprint, memo.aircraft_fingerprint);
  state_ = IdentityState::reload_suspected;
  confidence_ = IdentityConfidence::low;
  refresh_reason_ = std::string(explicit_reload ? kExplicitAircraftLoad : kStableFingerprintChanged);
  // An explicit load is confirmed by its first sample. A change seen only in the texts has to
  // repeat with the same full fingerprint.
  const std::int64_t required = explicit_reload ? 1 : REQUIRED_RELOAD_SAMPLES;
  if (candidate_samples_ < required) return false;
  // The confirming sample is not the new stable identity: the new aircraft is collected afresh.
  drop_identity_();
  return true;
}

// Leaves the refresh reason to its callers, which set it before or after. A locked session keeps
// its flag and its texts through the drop.
void XPlaneAircraftIdentityTracker::drop_identity_() {
  ++identity_generation_;
  ++profile_generation_;
  state_ = IdentityState::invalidated;
  confidence_ = IdentityConfidence::none;
  stable_.reset();
  *profile_probes_ = Json::object();
  // Has to follow the increment, so that the emptied probes belong to the new generation.
  profile_probe_generation_ = identity_generation_;
  reset_candidate_();
}

// Works in any state: each call advances both generations, even without a stable identity, and
// reports a confirmed reload.
XPlaneAircraftIdentityObservation XPlaneAircraftIdentityTracker::invalidate(std::string_view reason) {
  const std::string stored = cut_reason(reason, "explicit_invalidation");
  drop_identity_();
  refresh_reason_ = stored;
  return observation_(true);
}

// Counts equal samples in a row. The full fingerprint is compared, so a new tail number starts
// over as well: A, A, B, A ends with a count of 1.
void XPlaneAircraftIdentityTracker::observe_candidate_(const IdentityTexts& fields, const std::string& fingerprint,
                                                       const std::string& aircraft_fingerprint) {
  if (candidate_.has_value() && candidate_->fingerprint == fingerprint) {
    ++candidate_samples_;
    return;
  }
  candidate_ = Snapshot{fields, fingerprint, aircraft_fingerprint};
  candidate_samples_ = 1;
}

void XPlaneAircraftIdentityTracker::promote_candidate_(const std::string& now) {
  stable_ = candidate_.has_value() ? std::move(*candidate_) : Snapshot{};
  // Remembered for torn_prefix_reason_, which distrusts shortened texts only under this same
  // subscription.
  stable_subscription_generation_ = last_subscription_generation_;
  last_stable_utc_ = now;
  state_ = IdentityState::stable;
  confidence_ = IdentityConfidence::high;
  refresh_reason_.reset();
  reset_candidate_();
}

void XPlaneAircraftIdentityTracker::reset_candidate_() {
  candidate_.reset();
  candidate_samples_ = 0;
}

// Breaks the run of equal samples, so a suspected reload starts counting again. With a stable
// identity the state returns to stable and only the refresh reason tells of the refusal.
bool XPlaneAircraftIdentityTracker::reject_candidate_(std::string_view reason) {
  reset_candidate_();
  refresh_reason_ = cut_reason(reason, "invalid_identity_rejected");
  if (stable_.has_value()) {
    state_ = IdentityState::stable;
    confidence_ = IdentityConfidence::high;
  } else {
    state_ = collecting_state_();
    confidence_ = IdentityConfidence::low;
  }
  return false;
}

// The generation says which identity the probes were read for: probes of generation 2 arriving
// after a reload to 3 are refused, so they cannot describe the wrong aircraft.
bool XPlaneAircraftIdentityTracker::observe_profile_probes(const Json& probes, std::int64_t identity_generation) {
  if (state_ != IdentityState::stable || identity_generation != identity_generation_ || !probes.is_object()) {
    return false;
  }
  write_json_over(*profile_probes_, probes);
  profile_probe_generation_ = identity_generation;
  return true;
}

Json XPlaneAircraftIdentityTracker::current_profile_probes() const {
  // During a suspected reload the stored probes are withheld, not lost; they show again if the
  // state returns to stable without a drop.
  if (state_ != IdentityState::stable || profile_probe_generation_ != identity_generation_) return Json::object();
  return *profile_probes_;
}

// Copies the texts, so a later reload does not alter what the session was locked to. Locking again
// replaces them with the current ones.
bool XPlaneAircraftIdentityTracker::lock_session() {
  if (state_ != IdentityState::stable || !stable_.has_value()) return false;
  session_locked_ = true;
  session_fields_ = stable_->fields;
  return true;
}

void XPlaneAircraftIdentityTracker::unlock_session() {
  session_locked_ = false;
  session_fields_.reset();
}

XPlaneAircraftIdentityObservation XPlaneAircraftIdentityTracker::observation_(bool reload_confirmed) const {
  XPlaneAircraftIdentityObservation o;
  write_observation_(o, reload_confirmed);
  return o;
}

// Every member assigned (an absent one reset), so what `o` held before shows nowhere.
void XPlaneAircraftIdentityTracker::write_observation_(XPlaneAircraftIdentityObservation& o,
                                                       bool reload_confirmed) const {
  o.state = state_;
  o.identity_generation = identity_generation_;
  o.profile_generation = profile_generation_;
  o.subscription_generation = last_subscription_generation_;
  if (stable_.has_value()) {
    o.current_fields = stable_->fields;
    o.stable_fingerprint = stable_->fingerprint;
  } else {
    o.current_fields.reset();
    o.stable_fingerprint.reset();
  }
  if (candidate_.has_value()) {
    o.candidate_fingerprint = candidate_->fingerprint;
  } else {
    o.candidate_fingerprint.reset();
  }
  o.confidence = confidence_;
  o.first_observed_utc = first_observed_utc_;
  o.last_stable_utc = last_stable_utc_;
  o.refresh_reason = refresh_reason_;
  o.per_field_generation = last_field_generations_;
  o.per_field_freshness = last_field_freshness_;
  // A stable identity reports the full required count even while another candidate is gathering
  // samples; without one this is the candidate's progress.
  o.stable_sample_count = stable_.has_value() ? REQUIRED_STABLE_SAMPLES : candidate_samples_;
  o.profile_probe_generation = profile_probe_generation_;
  o.reload_confirmed = reload_confirmed;
  // Both tests are needed: a suspected reload keeps stable_ set, but must not allow a start.
  o.start_allowed = stable_.has_value() && state_ == IdentityState::stable;
  o.session_locked = session_locked_;
  o.session_fields = session_fields_;
}

// Adds the differences found by the last close comparison, as lengths and short hashes. A summary
// reports no reload as confirmed, since only the observing call can.
Json XPlaneAircraftIdentityTracker::summary() const {
  Json out = observation_(false).to_dict();
  Json changes = Json::object();
  for (const IdentityFieldChange& change : candidate_field_changes_) {
    Json record = Json::object();
    auto& obj = record.get_ref<Json::object_t&>();
    obj.append_new("old_length", Json(change.old_length));
    obj.append_new("new_length", Json(change.new_length));
    obj.append_new("old_hash", Json(change.old_hash));
    obj.append_new("new_hash", Json(change.new_hash));
    changes[std::string(base::enum_name(change.field))] = std::move(record);
  }
  out.get_ref<Json::object_t&>().append_new("candidate_field_changes", std::move(changes));
  return out;
}

}  // namespace flyvane_v2::core
