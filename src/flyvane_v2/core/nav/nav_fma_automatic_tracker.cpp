// The automatic NAV/FMA tracker: one last state per adapter source, records only on change.
#include <cmath>

#include "flyvane_v2/base/json_append.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"

namespace flyvane_v2::core::nav_fma_automatic {

namespace {

using Freshness = AutomaticNavFmaTracker::Freshness;
using SourceState = AutomaticNavFmaTracker::SourceState;

// Thirty seconds: the smallest gap between two PERIODIC_CONTEXT records, measured on the sample
// clock of the packets and not on the wall clock.
constexpr std::int64_t kPeriodicContextNs = 30000000000LL;
// Bits 1 and 6 of the FBW vertical-armed word: named, but never produced.
constexpr std::int64_t kFbwVerticalArmedCheckMask = 66;

// UNKNOWN breaks out to the final return, so a value outside the enum also reads as "UNKNOWN" and
// the switch needs no default case.
std::string_view freshness_text(Freshness freshness) {
  switch (freshness) {
    case Freshness::FRESH:
      return "FRESH";
    case Freshness::STALE:
      return "STALE";
    case Freshness::MISSING:
      return "MISSING";
    case Freshness::INVALID:
      return "INVALID";
    case Freshness::UNKNOWN:
      break;
  }
  return "UNKNOWN";
}

// A source without an entry, with an entry that is not a string, or with a word outside the four
// known ones counts as UNKNOWN, so a reading has to be declared FRESH to be used as one. The match
// is exact and case-sensitive.
Freshness freshness_of(const Json* entry) {
  if (entry == nullptr || !entry->is_string()) return Freshness::UNKNOWN;
  const auto& word = entry->get_ref<const std::string&>();
  if (word == "FRESH") return Freshness::FRESH;
  if (word == "STALE") return Freshness::STALE;
  if (word == "MISSING") return Freshness::MISSING;
  if (word == "INVALID") return Freshness::INVALID;
  return Freshness::UNKNOWN;
}

// Returns a pointer into the mapping, or null when the mapping is absent, is not an object or
// lacks the key. Callers can therefore pass optional mappings straight in. The pointer is good for
// as long as the mapping is left alone.
const Json* entry_of(const Json* mapping, std::string_view key) {
  if (mapping == nullptr || !mapping->is_object()) return nullptr;
  const auto it = mapping->find(key);
  return it == mapping->end() ? nullptr : &*it;
}

// Negative zero compares equal as well. The value must be a number, so callers test that one is
// present first.
bool is_zero(const Json& value) { return value.get<double>() == 0.0; }

template <class T>
void optional_member(Json::object_t& members, std::string_view key, const std::optional<T>& value) {
  // The member is created before the value is looked at: an empty optional leaves a null under its
  // key, which keeps the set and order of keys the same in each record.
  Json& slot = json_append::slot(members, key);
  if (value) slot = *value;
}

// What varies between records; the rest comes from the context and the adapter. The views and
// pointers are borrowed and have to stay alive until fma_event returns. With the defaults, the
// record describes no source: null raw value, UNKNOWN presence and freshness.
struct EventParts {
  std::string_view event_type;
  std::optional<std::string_view> source{};
  const Json* raw = nullptr;
  std::string_view presence = "UNKNOWN";
  std::string_view freshness = "UNKNOWN";
  // Null means not decoded: the record then says UNKNOWN instead of DECODED_DIAGNOSTIC, and its
  // slot member is null.
  const Json* decoded = nullptr;
  std::optional<std::string_view> reason{};
  // Index into SLOTS. Left empty by records that concern the whole context and not one source.
  std::optional<std::size_t> slot{};
};

// One record in the fixed key order; a slot takes the decoded value (in place, or appended
// for "thrust_mode").
Json fma_event(const SourceContext& context, const AircraftAdapter& adapter, const EventParts& parts) {
  Json record = Json::object();
  auto& m = record.get_ref<Json::object_t&>();
  // Room for the whole record up front. 45 members are appended here, and "thrust_mode" and the
  // tracker's later additions still fit. The references to source_type and data_type are held
  // while more members are appended, so the storage must not move.
  m.reserve(48);
  const bool xplane = context.simulator == "xplane";
  json_append::text(m, "schema_version", SCHEMA);
  json_append::text(m, "event_type", parts.event_type);
  json_append::text(m, "simulator", context.simulator);
  optional_member(m, "simulator_version", context.simulator_version);
  optional_member(m, "aircraft_icao", context.aircraft_icao);
  json_append::text(m, "aircraft_profile", context.profile);
  optional_member(m, "detected_aircraft_identity", context.detected_aircraft_identity);
  optional_member(m, "aircraft_addon_version", context.aircraft_addon_version);
  optional_member(m, "operational_session_id", context.operational_session_id);
  optional_member(m, "flight_id", context.flight_id);
  optional_member(m, "source_generation", context.source_generation);
  optional_member(m, "identity_generation", context.identity_generation);
  optional_member(m, "profile_generation", context.profile_generation);
  optional_member(m, "sample_monotonic_ns", context.sample_monotonic_ns);
  optional_member(m, "sample_utc", context.sample_utc);
  // The received stamps are filled from the sample stamps, so within a record the two pairs are
  // equal.
  optional_member(m, "received_monotonic_ns", context.sample_monotonic_ns);
  optional_member(m, "received_utc", context.sample_utc);
  optional_member(m, "source_observed_monotonic_ns", context.source_observed_monotonic_ns);
  optional_member(m, "source_observed_utc", context.source_observed_utc);
  optional_member(m, "source_sample_sequence", context.source_sample_sequence);
  optional_member(m, "connector_instance_id", context.connector_instance_id);
  optional_member(m, "age_basis", context.age_basis);
  json_append::slot(m, "transport_delay_ms");
  json_append::slot(m, "source_age_ms");
  json_append::text(m, "adapter_name", adapter.name);
  optional_member(m, "source_name", parts.source);
  Json& source_type = json_append::slot(m, "source_type");
  Json& data_type = json_append::slot(m, "source_data_type");
  if (parts.source) {
    source_type = xplane ? "xplane_rref" : "simconnect_lvar";
    data_type = xplane ? "float32_transport" : "float64_transport";
  }
  Json& raw = json_append::slot(m, "raw_value");
  if (parts.raw != nullptr) raw = *parts.raw;
  // A stale or invalid reading can still show its raw value, but this flag is true just for a
  // value that came with FRESH.
  json_append::flag(m, "raw_value_valid", parts.raw != nullptr && parts.freshness == "FRESH");
  json_append::text(m, "source_presence", parts.presence);
  json_append::text(m, "source_freshness", parts.freshness);
  json_append::text(m, "source_authority", adapter.authority);
  json_append::text(m, "diagnostic_capability", adapter.capability);
  Json& scope = json_append::slot(m, "source_contract_scope");
  // The contract is named for this one profile; for others the member stays null.
  if (context.profile == "fbw_a32nx") scope = "fbw_a32nx_v2024.1.0_v2020.15.0_76db0ae";
  for (const char* key : {"lateral_active", "lateral_armed", "vertical_active", "vertical_armed", "ap_state",
                          "fd_state", "selected_nav_source"}) {
    json_append::slot(m, key);
  }
  json_append::text(m, "interpretation_status",
                    std::string_view(parts.decoded != nullptr ? "DECODED_DIAGNOSTIC" : "UNKNOWN"));
  optional_member(m, "limitation_reason", parts.reason);
  // Fixed for each record built here: the output is diagnostic and marks itself as not eligible to
  // act as an authority.
  json_append::flag(m, "authority_eligible", false);
  // Assigning null when nothing was decoded matters for a slot outside the fixed keys: its member
  // still appears, so a reader can tell "not decoded" from "not this slot".
  if (parts.slot) record[std::string(SLOTS[*parts.slot])] = parts.decoded != nullptr ? *parts.decoded : Json();
  return record;
}

// Names the one reason why a value was not decoded, with the first match winning. Freshness goes
// first because the later reasons suppose a current value. For a fresh MSFS value without PROVEN
// presence, 0 gives the "zero_ambiguous" variant and 3 the plain "presence_unverified" one. The
// last return is reached by a proven value that the adapter could not decode.
std::optional<std::string_view> limitation_of(Freshness freshness, bool xplane, bool zero_ambiguous,
                                              bool invalid_fbw_mask, bool proven, const std::optional<Json>& value) {
  switch (freshness) {
    case Freshness::STALE:
      return "source_stale";
    case Freshness::MISSING:
      return xplane ? "rref_no_reply" : "simconnect_fma_sample_missing";
    case Freshness::INVALID:
      return "invalid_raw_value";
    case Freshness::UNKNOWN:
      return "source_timestamp_or_age_unverified";
    case Freshness::FRESH:
      break;
  }
  if (zero_ambiguous) return "fmgc_bus_not_normal_zero_ambiguous";
  if (invalid_fbw_mask) return "bit_not_produced_by_source";
  if (xplane) return "zibo_producer_enum_unverified";
  if (!proven && value && is_zero(*value)) return "simconnect_lvar_presence_unverified_zero_ambiguous";
  if (!proven) return "simconnect_lvar_presence_unverified";
  return "fbw_value_outside_documented_contract";
}

}  // namespace

// Builds a record about the context alone, for callers outside the tracker. It touches no tracker
// state, so it is not counted in events_observed.
Json context_event(const SourceContext& context, const AircraftAdapter& adapter, std::string_view event_type,
                   std::optional<std::string_view> reason) {
  return fma_event(context, adapter, {.event_type = event_type, .reason = reason});
}

// Drops the last state and the last fresh value of each slot together. The next fresh reading is
// then an INITIAL_SNAPSHOT and is not compared with a value from before the reset.
void AutomaticNavFmaTracker::forget_sources_() { slots_ = {}; }

// Takes one packet through fixed stages: choose the adapter, drop a superseded connector, detect a
// change of scope, check the sample sequence, look at each source, then add the periodic context.
// The result holds the records in the order they arose and is empty when nothing changed.
std::vector<Json> AutomaticNavFmaTracker::observe(const SourceContext& context, const Json& values,
                                                  const Readings& readings) {
  // The adapter is a pure function of simulator and profile: the held one serves while they stay.
  std::optional<AircraftAdapter> adapter =
      adapter_ && adapter_->accepts(context) ? adapter_ : diagnostic_capability(context.simulator, context.profile);
  // A simulator and profile without an adapter yield nothing and leave the tracker's state as it
  // was.
  if (!adapter) return {};
  // After a switch from connector A to B, late packets of A are counted and dropped here. Without
  // this they would look like another change of scope and reset the sources back and forth. One
  // former connector is remembered: after a switch to C it is B, and A is no longer recognised.
  if (context.connector_instance_id && context.connector_instance_id == superseded_connector_instance_id_) {
    ++late_source_packets;
    return {};
  }
  // The identity under which states may be compared. A difference in any of these members starts
  // the sources afresh.
  Scope scope{context.simulator,
              context.profile,
              context.operational_session_id,
              context.source_generation,
              context.identity_generation,
              context.profile_generation,
              context.connector_instance_id};
  std::vector<Json> out;
  // An empty scope_ means a first packet or one after invalidate_profile, invalidate_source or
  // finish. It is adopted silently, because those calls have already returned their own record.
  if (scope_ && *scope_ != scope) {
    // Both ids have to be known. A change from or to an absent id still resets the scope, but
    // supersedes no connector.
    if (scope_->connector_instance_id && context.connector_instance_id &&
        *scope_->connector_instance_id != *context.connector_instance_id) {
      superseded_connector_instance_id_ = scope_->connector_instance_id;
    }
    forget_sources_();
    last_context_ns_.reset();
    last_sample_sequence_.reset();
    ++source_generation_resets;
    // Compared before scope_ is overwritten below. A new simulator or profile is reported as
    // PROFILE_CHANGED, and a change confined to the session, generation or connector as
    // SOURCE_GENERATION_CHANGED.
    const bool profile_changed = scope_->simulator != scope.simulator || scope_->profile != scope.profile;
    out.push_back(fma_event(context, *adapter,
                            {.event_type = profile_changed ? "PROFILE_CHANGED" : "SOURCE_GENERATION_CHANGED",
                             .reason = "identity_or_source_reset"}));
  }
  scope_ = std::move(scope);
  adapter_ = std::move(adapter);
  // Kept for invalidate_profile, invalidate_source and finish, which are given no context but
  // still have to build full records.
  last_context_ = context;

  // An adapter without sources reports that once per scope. Slot 0 belongs to no source here, so
  // its state serves as the mark that the record was sent, and forget_sources_ clears it.
  if (adapter_->sources.empty()) {
    if (!slots_[0].state) {
      slots_[0].state = SourceState{Freshness::MISSING, std::nullopt, false, false};
      out.push_back(fma_event(context, *adapter_,
                              {.event_type = "SOURCE_MISSING",
                               .freshness = "MISSING",
                               .reason = std::string_view(adapter_->unavailable_reason)}));
    }
    // Counts records returned, not packets seen.
    events_observed += static_cast<std::int64_t>(out.size());
    return out;
  }

  if (context.source_sample_sequence) {
    // After sequence 12, another 12 is a duplicate and returns nothing, while 11 gives one
    // reordered_source_sample record; the stored number stays 12 in both cases. On a duplicate,
    // out is still empty, because a change of scope clears the stored number before this test.
    if (last_sample_sequence_ && *context.source_sample_sequence <= *last_sample_sequence_) {
      if (*context.source_sample_sequence < *last_sample_sequence_) {
        out.push_back(
            fma_event(context, *adapter_,
                      {.event_type = "SOURCE_INVALID", .freshness = "INVALID", .reason = "reordered_source_sample"}));
        events_observed += static_cast<std::int64_t>(out.size());
      }
      return out;
    }
    last_sample_sequence_ = context.source_sample_sequence;
  }

  // Source i owns slot i, so the loop is also bounded by the number of slots.
  for (std::size_t i = 0; i < adapter_->sources.size() && i < SLOTS.size(); ++i) {
    observe_source_(i, adapter_->sources[i], context, values, readings, out);
  }

  // The first stamped packet gives a record at once, then the gap applies: with one at 5 s, a
  // packet at 34 s adds none and one at 35 s does. Packets without a monotonic stamp give none.
  if (context.sample_monotonic_ns &&
      (!last_context_ns_ || *context.sample_monotonic_ns - *last_context_ns_ >= kPeriodicContextNs)) {
    last_context_ns_ = context.sample_monotonic_ns;
    out.push_back(fma_event(context, *adapter_, {.event_type = "PERIODIC_CONTEXT", .reason = "bounded_context"}));
  }
  events_observed += static_cast<std::int64_t>(out.size());
  return out;
}

// Reduces one source to a SourceState, compares it with the slot and, when it differs, classifies
// the change and appends one to two records. The counters are updated along the way.
void AutomaticNavFmaTracker::observe_source_(std::size_t index, std::string_view source, const SourceContext& context,
                                             const Json& values, const Readings& readings, std::vector<Json>& out) {
  const bool msfs = context.simulator == "msfs";
  const bool xplane = context.simulator == "xplane";
  const Json* entry = entry_of(&values, source);
  std::optional<Json> value = entry != nullptr ? detail::raw_value(*entry) : std::nullopt;
  Freshness freshness = freshness_of(entry_of(readings.freshness, source));
  const Json* presence_entry = entry_of(readings.presence, source);
  bool proven = presence_entry != nullptr && presence_entry->is_string() && *presence_entry == "PROVEN";
  // FRESH is a claim about a value. If an entry exists but yields no raw value the claim becomes
  // INVALID, and if there is no entry it becomes MISSING. Below this line FRESH therefore implies
  // that value is set, and the later dereferences rely on it.
  if (freshness == Freshness::FRESH && !value) freshness = entry != nullptr ? Freshness::INVALID : Freshness::MISSING;
  // A nonzero value is unambiguous by itself. A zero needs a truthy entry in zero_unambiguous,
  // since it may also be what an unset source delivers.
  bool zero_safe = !value || !is_zero(*value);
  if (!zero_safe) {
    const Json* declared = entry_of(readings.zero_unambiguous, source);
    zero_safe = declared != nullptr && pyjson::truthy(*declared);
  }
  // A state that is not fresh keeps just its freshness. While a source stays STALE, changes in its
  // value, presence or zero declaration thus leave the state equal and add no records.
  SourceState state{freshness, std::nullopt, false, false};
  if (freshness == Freshness::FRESH) {
    state = SourceState{freshness, value, proven, zero_safe};
  } else {
    proven = false;
    zero_safe = false;
  }

  Slot& slot = slots_[index];
  // The rule behind "records only on change": an equal state ends here, before the counters and
  // the slot are touched.
  if (slot.state && *slot.state == state) return;
  const std::optional<SourceState> previous = std::move(slot.state);
  slot.state = state;
  const bool fresh = freshness == Freshness::FRESH;
  // Compared with the last fresh value and not with the previous state, so it sees across a gap:
  // 2, STALE, 4 is a change, while 2, STALE, 2 is not. It has to be worked out before the next
  // line overwrites the old value.
  const bool changed_since_last_fresh = fresh && slot.last_fresh_value && *slot.last_fresh_value != *value;
  if (fresh) slot.last_fresh_value = value;

  // A source's own age entry takes precedence over the context's age. If that entry is present but
  // unusable, the age stays unknown and does not fall back, as the packet's age could misstate
  // this source. Negative and non-finite ages are dropped.
  const Json* age_entry = entry_of(readings.ages_ms, source);
  std::optional<double> age;
  if (age_entry != nullptr) {
    if (age_entry->is_number() && std::isfinite(age_entry->get<double>())) age = age_entry->get<double>();
  } else {
    age = context.source_age_ms;
  }
  if (age && !(std::isfinite(*age) && *age >= 0.0)) age.reset();

  const std::string_view presence = proven ? "PROVEN" : "UNKNOWN";
  std::string_view event_type;
  switch (freshness) {
    case Freshness::STALE:
      event_type = "SOURCE_STALE";
      ++source_stale_count;
      break;
    case Freshness::MISSING:
    // An undeclared freshness is reported like a missing source; limitation_of still tells the two
    // apart. MISSING, UNKNOWN and INVALID share one counter.
    case Freshness::UNKNOWN:
      event_type = "SOURCE_MISSING";
      ++source_unknown_count;
      break;
    case Freshness::INVALID:
      event_type = "SOURCE_INVALID";
      ++source_unknown_count;
      break;
    case Freshness::FRESH:
      // No earlier state in this scope: two records follow, SOURCE_AVAILABLE here and the
      // INITIAL_SNAPSHOT below. A source first seen as MISSING takes the recovery branch instead.
      if (!previous) {
        event_type = "INITIAL_SNAPSHOT";
        Json available =
            fma_event(context, *adapter_,
                      {.event_type = "SOURCE_AVAILABLE",
                       .source = source,
                       .raw = &*value,
                       .presence = presence,
                       .freshness = "FRESH",
                       .reason = xplane ? "zibo_producer_enum_unverified" : "simconnect_lvar_presence_unverified",
                       .slot = index});
        if (age) available["source_age_ms"] = *age;
        out.push_back(std::move(available));
      } else if (previous->freshness != Freshness::FRESH) {
        event_type = "SOURCE_RECOVERED";
        // A value that changed during the gap counts as a transition, although the event is named
        // for the recovery.
        if (changed_since_last_fresh) ++raw_transitions;
      } else if (previous->value == value && previous->proven != proven) {
        event_type = "SOURCE_PRESENCE_CHANGED";
      } else if (previous->value == value && previous->zero_safe != zero_safe) {
        event_type = "SOURCE_INTERPRETATION_CHANGED";
      } else {
        event_type = "RAW_MODE_CHANGE";
        ++raw_transitions;
      }
      break;
  }

  // This is true for fresh values alone, as proven was cleared above for the rest. Such a zero is
  // not passed to the decoder, and the record gives the ambiguity as its reason.
  const bool zero_ambiguous = msfs && value && is_zero(*value) && proven && !zero_safe;
  std::optional<Json> decoded;
  if (value && fresh && !zero_ambiguous) decoded = adapter_->decode(source, *value, presence);
  bool invalid_fbw_mask = false;
  if (msfs && proven && source == FBW_SOURCES[3] && value) {
    const double v = value->get<double>();
    // The tests guard the cast: the value must be whole, not negative and within the range of a
    // 64-bit integer; NaN fails the first comparison. With mask 66 (2 + 64), a word of 4 passes,
    // while 2, or 68 = 64 + 4, is flagged.
    invalid_fbw_mask = v >= 0.0 && std::trunc(v) == v && v < 9.0e18 &&
                       (static_cast<std::int64_t>(v) & kFbwVerticalArmedCheckMask) != 0;
  }
  std::optional<std::string_view> limitation;
  if (decoded) {
    // A change that cannot be decoded counts in raw_transitions but not here, so the difference
    // shows how many changes stayed uninterpreted.
    if (event_type == "RAW_MODE_CHANGE") ++decoded_transitions;
  } else {
    limitation = limitation_of(freshness, xplane, zero_ambiguous, invalid_fbw_mask, proven, value);
  }

  Json record = fma_event(context, *adapter_,
                          {.event_type = event_type,
                           .source = source,
                           .raw = value ? &*value : nullptr,
                           .presence = presence,
                           .freshness = freshness_text(freshness),
                           .decoded = decoded ? &*decoded : nullptr,
                           .reason = limitation,
                           .slot = index});
  Json& age_member = record["source_age_ms"];
  if (age) age_member = *age;
  record["raw_changed_since_last_fresh"] = changed_since_last_fresh;
  // Replaces the status set by fma_event, so a word with one of the checked bits is INVALID even
  // if the adapter decoded it.
  if (invalid_fbw_mask) record["interpretation_status"] = "INVALID";
  // Settled before the record is moved into out, while the names it depends on are easy to follow.
  const bool decoded_change = decoded && event_type == "RAW_MODE_CHANGE";
  out.push_back(std::move(record));
  if (decoded_change) {
    // The copy is made first and then appended, because growing the vector may move the element
    // that back() refers to. It differs from the raw record in its event type alone.
    Json copy = out.back();
    copy["event_type"] = "DECODED_MODE_CHANGE";
    out.push_back(std::move(copy));
  }
}

// Announces a new profile before any packet of it arrives, by pairing the last context with the
// new name. The scope is cleared so that the next observe adopts the new one without a second
// PROFILE_CHANGED. If the new profile has no adapter, the context is dropped too and nothing is
// returned, but the reset is still counted.
std::vector<Json> AutomaticNavFmaTracker::invalidate_profile(std::string_view new_profile) {
  if (!last_context_ || !adapter_) return {};
  SourceContext context = *last_context_;
  context.profile = std::string(new_profile);
  const std::optional<AircraftAdapter> adapter = diagnostic_capability(context.simulator, context.profile);
  forget_sources_();
  scope_.reset();
  last_context_ns_.reset();
  last_sample_sequence_.reset();
  ++source_generation_resets;
  if (!adapter) {
    last_context_.reset();
    adapter_.reset();
    return {};
  }
  std::vector<Json> out;
  out.push_back(fma_event(context, *adapter, {.event_type = "PROFILE_CHANGED", .reason = "profile_changed"}));
  last_context_ = std::move(context);
  ++events_observed;
  return out;
}

// Cuts the link to earlier readings for a reason the caller supplies. The context and adapter
// stay, so finish can still write its records even if no further packet comes.
std::vector<Json> AutomaticNavFmaTracker::invalidate_source(std::string_view reason) {
  if (!last_context_ || !adapter_) return {};
  std::vector<Json> out;
  out.push_back(fma_event(*last_context_, *adapter_, {.event_type = "SOURCE_GENERATION_CHANGED", .reason = reason}));
  forget_sources_();
  scope_.reset();
  last_context_ns_.reset();
  last_sample_sequence_.reset();
  ++source_generation_resets;
  ++events_observed;
  return out;
}

// Closes the session with FLIGHT_SESSION_END and a CAPTURE_SUMMARY. Without a context it returns
// nothing, so a second call adds no second summary. The two closing records are not included in
// events_observed.
std::vector<Json> AutomaticNavFmaTracker::finish() {
  if (!last_context_ || !adapter_) return {};
  std::vector<Json> out;
  out.push_back(
      fma_event(*last_context_, *adapter_, {.event_type = "FLIGHT_SESSION_END", .reason = "diagnostic_session_end"}));
  Json summary = fma_event(*last_context_, *adapter_,
                           {.event_type = "CAPTURE_SUMMARY", .reason = "loss_counters_in_lifecycle_summary"});
  Json counters = Json::object();
  counters["events_observed"] = events_observed;
  counters["raw_transitions"] = raw_transitions;
  counters["decoded_transitions"] = decoded_transitions;
  counters["source_unknown_count"] = source_unknown_count;
  counters["source_stale_count"] = source_stale_count;
  counters["source_generation_resets"] = source_generation_resets;
  summary["capture_summary"] = std::move(counters);
  out.push_back(std::move(summary));
  last_context_.reset();
  adapter_.reset();
  forget_sources_();
  scope_.reset();
  last_sample_sequence_.reset();
  // The next session accepts packets from any connector, including the one shut out in this
  // session.
  superseded_connector_instance_id_.reset();
  return out;
}

}  // namespace flyvane_v2::core::nav_fma_automatic
