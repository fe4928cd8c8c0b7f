/*
 * Decides which freshness changes deserve a notice, and supplies the shared field sets and the
 * diagnostic height. For each key, candidate() tracks the stale episode and says whether a notice
 * is due, and admit() then records the delivery. If admit() is not called, the notice state stays
 * as it was.
 */
#include "flyvane_v2/audit/evidence_policy.hpp"

#include <algorithm>
#include <stdexcept>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::audit::evidence_policy {
namespace {

// The views borrow their characters from FIELDS instead of copying them.
std::set<std::string_view> policy_fields_where(bool (*keep)(const nav_fields::FieldSpec&)) {
  std::set<std::string_view> out;
  for (const nav_fields::FieldSpec& f : FIELDS) {
    if (keep(f)) out.insert(f.key);
  }
  return out;
}

std::optional<double> policy_height_of(const Json& fields, std::string_view key, double scale) {
  if (!fields.is_object()) return std::nullopt;
  const auto it = fields.find(key);
  if (it == fields.end() || !it->is_object()) return std::nullopt;
  const auto freshness = it->find("freshness");
  if (freshness == it->end() || !freshness->is_string() || freshness->get_ref<const std::string&>() != "fresh") {
    return std::nullopt;
  }
  const auto raw = it->find("raw");
  if (raw == it->end() || !raw->is_number()) return std::nullopt;
  const double value = raw->get<double>();
  // The range applies to the raw value, before scaling.
  if (!(value >= 0.0 && value < 1000000.0)) return std::nullopt;  // NaN fails too
  return value * scale;
}

}  // namespace

const std::set<std::string_view>& MODE_FIELDS() {
  static const auto fields = policy_fields_where([](const nav_fields::FieldSpec& f) { return f.mode; });
  return fields;
}

const std::set<std::string_view>& CONTEXT_FIELDS() {
  static const auto fields = policy_fields_where([](const nav_fields::FieldSpec& f) { return !f.mode; });
  return fields;
}

const std::set<std::string_view>& CRITICAL_FIELDS() {
  static const auto fields = policy_fields_where([](const nav_fields::FieldSpec&) { return true; });
  return fields;
}

// With each notice admitted: stale at 100 s is due, due again at 102.5 as sustained, and fresh at
// 103 is due as recovery. Stale at 104 is only 1.5 s after the last stale notice, so it waits
// until 106.5.
std::pair<bool, double> FreshnessGate::candidate(std::string_view key, std::string_view freshness, double now) {
  auto it = states_.find(key);
  if (it == states_.end()) it = states_.emplace(std::string(key), State{}).first;
  State& state = it->second;
  const bool stale = freshness == "stale";
  const bool was_stale = state.last && *state.last == "stale";
  if (stale && !was_stale) {
    state.stale_since = now;
    state.sustained = false;
  }
  // Clamped so that a time earlier than the onset gives 0.
  const double gap = state.stale_since ? std::max(0.0, now - *state.stale_since) : 0.0;
  bool due = false;
  if (stale) {
    due = (!state.notice && (now - state.pair_at >= FRESHNESS_PAIR_INTERVAL_SEC || gap >= SUSTAINED_STALE_SEC)) ||
          (gap >= SUSTAINED_STALE_SEC && !state.sustained);
  } else if (freshness == "fresh") {
    // The second case reports the end of a long loss whose stale notice was never delivered.
    due = state.notice || (was_stale && gap >= SUSTAINED_STALE_SEC);
  }
  if (!state.last || *state.last != freshness) state.last = std::string(freshness);
  return {due, gap};
}

void FreshnessGate::admit(std::string_view key, std::string_view freshness, double now) {
  const auto found = states_.find(key);
  if (found == states_.end()) throw std::out_of_range("freshness gate: key never offered");
  State& state = found->second;
  if (freshness == "stale") {
    state.notice = true;
    state.pair_at = now;
    // Stops the sustained notice from repeating within the same episode.
    state.sustained = state.stale_since && now - *state.stale_since >= SUSTAINED_STALE_SEC;
  } else if (freshness == "fresh") {
    state.notice = false;
    state.stale_since.reset();
  }
}

std::optional<double> diagnostic_height(const Json& fields) {
  // Metres to feet: 100 becomes about 328.08.
  if (auto agl = policy_height_of(fields, AGL, 3.280839895)) return agl;
  return policy_height_of(fields, RADIO_ALT, 1.0);
}

}  // namespace flyvane_v2::audit::evidence_policy
