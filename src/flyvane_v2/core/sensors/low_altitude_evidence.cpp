/*
 * Chooses one height per telemetry sample from the radio altimeter and the AGL value, then grades
 * how far later logic may rely on it. The tracker carries the segment id, the last accepted height
 * and a confirmation count from sample to sample, so observe() must see samples in time order,
 * with reset() between unrelated runs. Each result depends on freshness, agreement of the two
 * sources, continuity and, at low heights, repeated confirmation. The lower half turns a result
 * into JSON, either built anew or written over an earlier object, with one member walk fixing the
 * order for both.
 */
#include "flyvane_v2/core/sensors/low_altitude_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_append.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core {

namespace {

constexpr double kToleranceFactor = 0.35;
constexpr double kSuspectRadioMaxFt = 100.0;
constexpr double kSuspectAglMinFt = 500.0;
constexpr double kSuspectSpeedMinKts = 100.0;
constexpr double kTrendBandFt = 25.0;
constexpr std::int64_t kConfirmationCount = 2;
constexpr double kFreshAgeMaxSec = 2.5;

// A height, speed or age: finite and not below zero. Heights here are never negative; the
// landing evidence keeps negatives under its own rule.
std::optional<double> non_negative_finite(const std::optional<double>& value) {
  // Finiteness is tested first because NaN would pass the below-zero test. A rejected value
  // becomes empty, so callers treat it just like a missing one.
  if (!value || !std::isfinite(*value) || *value < 0.0) return std::nullopt;
  return value;
}

std::optional<double> non_negative_finite(const Json& value) {
  return non_negative_finite(json_readers::finite(value, json_readers::kNumbersBooleansOrPythonText));
}

// Every entry present under one of the keys must be fresh; a key without an entry counts
// as fresh.
[[gnu::noinline]] bool fresh(const TelemetrySample& sample, std::initializer_list<std::string_view> keys) {
  SampleFieldFreshness freshness(sample);
  if (!freshness.is_object()) return true;
  for (const auto key : keys) {
    if (const FieldFreshnessEntry* typed = freshness.find_record(key)) {
      // A record's "fresh" is a boolean and its "age_sec" a number or null.
      if (!typed->record().fresh) return false;
      // An age that is absent, negative or not finite does not reject the entry. The limit is
      // inclusive: 2.5 s passes, 2.6 s fails.
      const auto seconds = non_negative_finite(json_readers::finite_or_none(typed->record().age_sec));
      if (seconds && *seconds > kFreshAgeMaxSec) return false;
      continue;
    }
    const Json* it = freshness.find(key);
    if (it == nullptr || !it->is_object()) continue;
    const auto flag = it->find("fresh");
    // Only an explicit boolean false rejects here; a missing or non-boolean flag leaves the
    // decision to the age below.
    if (flag != it->end() && flag->is_boolean() && !flag->get<bool>()) return false;
    const auto age = it->find("age_sec");
    if (age != it->end()) {
      if (const auto seconds = non_negative_finite(*age); seconds && *seconds > kFreshAgeMaxSec) return false;
    }
  }
  return true;
}

// The integrity clock states that make a height unusable; the others, and no state, do not.
bool clock_state_rejected(const std::optional<std::string>& state) {
  if (!state) return false;
  // A state name that matches no enumerator is treated like no state and does not reject the
  // sample.
  const auto clock = base::enum_from_name<ClockState>(*state);
  if (!clock) return false;
  switch (*clock) {
    case ClockState::slew_reposition:
    case ClockState::recovery_warming:
    case ClockState::transport_stale:
    case ClockState::payload_frozen:
    case ClockState::loading:
    case ClockState::paused_inferred:
    case ClockState::paused_explicit:
    case ClockState::source_clock_rewind:
    case ClockState::source_clock_jump:
      return true;
    case ClockState::running:
    case ClockState::accelerated:
    case ClockState::recovered:
    case ClockState::unknown:
      return false;
  }
  return false;
}

}  // namespace

// With the stored id empty, the next sample matches whatever segment it carries. Its trend is
// unknown and its count starts from zero.
void LowAltitudeEvidenceTracker::reset() {
  track_segment_id_.reset();
  last_height_ft_.reset();
  confirmation_samples_ = 0;
}

LowAltitudeEvidence LowAltitudeEvidenceTracker::observe(const TelemetrySample& sample,
                                                        bool lifecycle_integrity_accepted,
                                                        bool previous_sample_safe) {
  const std::optional<std::int64_t> segment = sample.track_segment_id;
  // This must be computed before the stored id is replaced below. A stored id of 7 followed by a
  // sample without an id counts as a change.
  const bool same_segment = !track_segment_id_ || segment == track_segment_id_;
  const bool rebase = sample.track_rebase.value_or(false);
  const bool clock_rejected = clock_state_rejected(sample.integrity_state);
  const bool continuity_ok =
      lifecycle_integrity_accepted && previous_sample_safe && same_segment && !rebase && !clock_rejected;
  // The old height is dropped before the trend is computed, so no delta spans two segments or a
  // rebase.
  if (!same_segment || rebase) {
    last_height_ft_.reset();
    confirmation_samples_ = 0;
  }
  track_segment_id_ = segment;

  const std::optional<double> radio = non_negative_finite(sample.radio_alt_ft);
  const std::optional<double> agl = non_negative_finite(sample.alt_agl_ft);
  // The flag is also false when the height itself is missing. The keys are alternative names for
  // one reading, and one stale entry among them is enough to reject it.
  const bool radio_fresh =
      radio &&
      fresh(sample, {"radio_alt_ft", "radio_altitude_ft", "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot"});
  const bool agl_fresh =
      agl && fresh(sample, {"alt_agl_ft", "altitude_agl_ft", "agl_ft", "sim/flightmodel/position/y_agl"});
  // A radio height above RA_MAX_FT is still reported with its freshness but takes no part in
  // agreement or selection.
  const std::optional<double> usable_radio =
      radio_fresh && *radio <= RA_MAX_FT ? radio : std::optional<double>();
  const std::optional<double> usable_agl = agl_fresh ? agl : std::optional<double>();

  std::string_view agreement = "none";
  bool disagreement = false;
  if (usable_radio && usable_agl) {
    // The allowance grows with height but never falls below the fixed limit. For 1000 ft and 1400
    // ft the scaled part is 0.35 * 1400 = 490 ft, so the 400 ft gap is accepted.
    const double tolerance =
        std::max(MAX_SOURCE_DISAGREEMENT_FT, kToleranceFactor * std::max(*usable_radio, *usable_agl));
    disagreement = std::abs(*usable_radio - *usable_agl) > tolerance;
    agreement = disagreement ? "disagreed" : "agreed";
  } else if (usable_radio || usable_agl) {
    agreement = "single_source";
  }

  // A missing speed counts as zero, so without either speed the AGL fallback below cannot be
  // chosen.
  const double speed = std::max(non_negative_finite(sample.gs_kts).value_or(0.0),
                                non_negative_finite(sample.ias_kts).value_or(0.0));
  std::optional<double> selected;
  std::string_view source = "unknown";
  bool disagreement_resolved = false;
  // A disagreement implies both heights are present, so they can be dereferenced here. For a
  // disagreeing pair of 40 ft radio and 1200 ft AGL at 140 kts, AGL wins unless on_ground or wow
  // is true.
  if (disagreement && *usable_radio <= kSuspectRadioMaxFt && *usable_agl >= kSuspectAglMinFt &&
      sample.on_ground != true && sample.wow != true && speed >= kSuspectSpeedMinKts) {
    selected = usable_agl;
    source = "alt_agl_ft_radio_alt_suspect";
    disagreement_resolved = true;
  } else if (usable_radio) {
    selected = usable_radio;
    source = "radio_alt_ft";
  } else if (usable_agl) {
    selected = usable_agl;
    source = "alt_agl_ft";
  }

  std::string_view trend = "unknown";
  bool isolated_drop = false;
  if (selected && last_height_ft_) {
    const double delta = *selected - *last_height_ft_;
    // A change of exactly 25 ft either way is still stable; from 300 ft to 270 ft is descending.
    trend = delta < -kTrendBandFt ? "descending" : (delta > kTrendBandFt ? "climbing" : "stable");
    isolated_drop = delta <= -ISOLATED_DROP_FT;
  }

  const bool source_usable = !disagreement || disagreement_resolved;
  // Narrower than continuity_ok: an unsafe previous sample or a rejected clock state makes this
  // sample implausible but does not restart the count.
  const bool confirmation_continuity = lifecycle_integrity_accepted && same_segment && !rebase && source_usable;
  if (!confirmation_continuity || !selected) {
    confirmation_samples_ = 0;
  } else if (isolated_drop && SampleFieldFreshness(sample).is_object()) {
    // The dropped height counts as its own first confirmation. It also becomes the new reference
    // below, so a following sample near it raises the count to 2.
    confirmation_samples_ = 1;
  } else {
    confirmation_samples_ += 1;
  }

  const bool low_context = selected && *selected <= LOW_CONTEXT_MAX_FT;
  // Heights above the low range need no repetition. After a segment change the changing sample
  // itself leaves the count at 0, so a low height is confirmed on the second sample after it at
  // the earliest.
  const bool confirmed = !low_context || confirmation_samples_ >= kConfirmationCount;
  const bool plausible = selected && continuity_ok && source_usable && confirmed;
  // Phase logic gets a looser rule at height: source disagreement, a segment change or an unsafe
  // previous sample does not block it, though plausible is false in those cases.
  const bool high_context_phase_allowed =
      selected && *selected > LOW_CONTEXT_MAX_FT && lifecycle_integrity_accepted && !rebase && !clock_rejected;

  // The first matching cause is reported, so the order of the tests sets their priority.
  std::string_view reason = "validated";
  if (!selected) {
    reason = "fresh_height_unavailable";
  } else if (!lifecycle_integrity_accepted) {
    reason = "lifecycle_integrity_rejected";
  } else if (!previous_sample_safe || !same_segment || rebase) {
    // Lifecycle, previous sample, segment and rebase are ruled out by now, which leaves the clock
    // state as the only cause.
    reason = "continuity_not_confirmed";
  } else if (!continuity_ok) {
    reason = "clock_state_not_usable";
  } else if (disagreement && !disagreement_resolved) {
    reason = "ra_agl_disagreement";
  } else if (!confirmed) {
    reason = "bounded_confirmation_pending";
  } else if (disagreement_resolved) {
    reason = "validated_with_agl_fallback";
  }

  // High needs two agreeing sources. A plausible single source or a resolved disagreement gives
  // medium.
  const std::string_view confidence = !selected ? "none" : !plausible ? "low" : agreement == "agreed" ? "high" : "medium";

  // A sample that breaks confirmation leaves the earlier reference in place, so an unresolved
  // disagreement cannot shift the next trend.
  if (confirmation_continuity && selected) last_height_ft_ = selected;

  // Values are matched by position, and neighbouring flags share a type, so a swapped pair would
  // still compile.
  return LowAltitudeEvidence{selected,
                             source,
                             radio,
                             radio_fresh,
                             agl,
                             agl_fresh,
                             agreement,
                             trend,
                             confidence,
                             plausible,
                             reason,
                             plausible || high_context_phase_allowed,
                             plausible,
                             plausible,
                             segment,
                             confirmation_samples_};
}

// The order of these calls is the key order of the JSON and the order write_over expects. A member
// added here also needs kMemberCount raised.
template <class Put>
void LowAltitudeEvidence::visit_members(Put&& put) const {
  put("selected_height_ft", selected_height_ft);
  put("selected_source", selected_source);
  put("radio_alt_ft", radio_alt_ft);
  put("radio_alt_fresh", radio_alt_fresh);
  put("alt_agl_ft", alt_agl_ft);
  put("alt_agl_fresh", alt_agl_fresh);
  put("source_agreement", source_agreement);
  put("continuity_trend", continuity_trend);
  put("confidence", confidence);
  put("plausible", plausible);
  put("reason", reason);
  put("phase_use_allowed", phase_use_allowed);
  put("sop_marker_use_allowed", sop_marker_use_allowed);
  put("touchdown_use_allowed", touchdown_use_allowed);
  put("track_segment_id", track_segment_id);
  put("confirmation_samples", confirmation_samples);
}

namespace {

// Must equal the number of put calls in visit_members; write_over relies on it to keep its
// iterator inside the object.
constexpr std::size_t kMemberCount = 16;

struct AppendMember {
  Json::object_t& members;
  void operator()(std::string_view key, const std::optional<double>& value) const {
    json_append::real_or_null(members, key, value);
  }
  void operator()(std::string_view key, std::string_view value) const { json_append::text(members, key, value); }
  // A bare char pointer would convert to bool and land here, so texts must arrive as string views
  // or strings.
  void operator()(std::string_view key, bool value) const { json_append::flag(members, key, value); }
  void operator()(std::string_view key, const std::optional<std::int64_t>& value) const {
    json_append::integer_or_null(members, key, value);
  }
  void operator()(std::string_view key, std::int64_t value) const { json_append::integer(members, key, value); }
};

// Each member in its place, in to_dict's order: numbers and flags set, texts written into
// the text the member holds already. A key out of place marks the mapping as another form.
// One out-of-line body per kind of value, as json_append has: sixteen inlined writes would
// make more code than the members they write.
struct OverwriteMember {
  Json::object_t::iterator next;
  bool same_form = true;

  [[gnu::noinline]] Json* member(std::string_view key) {
    Json::object_t::value_type& entry = *next++;
    // The flag stays false after one mismatch, so later members are skipped even if their own keys
    // match.
    if (entry.first != key) same_form = false;
    return same_form ? &entry.second : nullptr;
  }
  [[gnu::noinline]] void operator()(std::string_view key, const std::optional<double>& value) {
    if (Json* out = member(key)) *out = value ? Json(*value) : Json(nullptr);
  }
  [[gnu::noinline]] void operator()(std::string_view key, std::string_view value) {
    Json* out = member(key);
    if (out == nullptr) return;
    // Assigning into the held string can reuse its storage; a value of another type is replaced as
    // a whole.
    if (auto* held = out->get_ptr<std::string*>()) {
      held->assign(value);
    } else {
      *out = value;
    }
  }
  [[gnu::noinline]] void operator()(std::string_view key, bool value) {
    if (Json* out = member(key)) *out = value;
  }
  [[gnu::noinline]] void operator()(std::string_view key, const std::optional<std::int64_t>& value) {
    if (Json* out = member(key)) *out = value ? Json(*value) : Json(nullptr);
  }
  [[gnu::noinline]] void operator()(std::string_view key, std::int64_t value) {
    if (Json* out = member(key)) *out = value;
  }
};

}  // namespace

Json LowAltitudeEvidence::to_dict() const {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(kMemberCount);
  visit_members(AppendMember{members});
  return out;
}

void LowAltitudeEvidence::write_over(Json& out) const {
  auto* members = out.get_ptr<Json::object_t*>();
  if (members != nullptr && members->size() == kMemberCount) {
    // Passed as a named object so that visit_members works on it by reference and same_form can be
    // read afterwards.
    OverwriteMember overwrite{members->begin()};
    visit_members(overwrite);
    if (overwrite.same_form) return;
  }
  // Reached for a non-object, another member count or a key mismatch. The full rebuild also
  // discards members already overwritten before the mismatch was found.
  out = to_dict();
}

}  // namespace flyvane_v2::core
