/*
 * Turns one packet's raw engine values into an EngineStateEvidence record and writes such records
 * as a JSON tree or as text. The builder reads the values of each engine, weighs the running or
 * combustion flag against spool speeds and fuel flow, appends one element to each per-engine list,
 * and settles the overall reliability from counters gathered on the way. Adapters then add members
 * of their own, which may live in `added`, in a shared block or in the typed freshness list.
 * Positions counted in members of `added` tie those three together, and one walk over them gives
 * both written forms the same order.
 */
#include "flyvane_v2/core/sensors/engine_evidence.hpp"

#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"

namespace flyvane_v2::core {

namespace {

// A finite double, or none: booleans are not numbers, numeric text is (as float() reads it).
std::optional<double> to_float(const Json* value) { return json_readers::finite(value, json_readers::kNumbersOrText); }

// A boolean as it is, else to_float at or above 0.5.
std::optional<bool> to_bool(const Json* value) { return json_readers::boolean_at_least_half(value); }

// Rounds for the record only. The builder compares the unrounded value with its thresholds, so an
// N2 of 7.9996 is recorded as 8.0 and still does not support running.
std::optional<double> rounded(std::optional<double> value) {
  if (!value) return std::nullopt;
  return pyfloat::round_to(*value, 3);
}

// The one place that chooses between the two reader styles, so the builder's loop need not know
// which is set. The returned pointer is converted at once by to_bool or to_float and not kept.
const Json* read(const EngineStateEvidenceInputs& inputs, EngineQuantity quantity, const EngineAliasFunction& aliases,
                 std::int64_t engine) {
  if (inputs.read) return inputs.read(engine, quantity);
  std::span<const std::string> names;
  // The alias function runs before `get` is tested, so it is called even when there is no reader.
  // When it is unset, `get` still runs, with an empty list of names.
  if (aliases) names = aliases(engine);
  if (!inputs.get) return nullptr;
  return inputs.get(names);
}

// An unset, zero or negative count gives 0, and 6 gives 4. The result sizes the lists and bounds
// the loop, so it must never be negative: it is later cast to an unsigned size.
std::int64_t clamp_engine_count(std::optional<std::int64_t> engine_count) {
  const std::int64_t count = engine_count.value_or(0);
  if (count <= 0) return 0;
  return count > MAX_ENGINE_EVIDENCE_ENGINES ? MAX_ENGINE_EVIDENCE_ENGINES : count;
}

}  // namespace

// Both forms expand the same member list, so a member added to that list appears in the tree and
// in the text at the same place.
Json EngineRawPresence::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_ENGINE_RAW_PRESENCE_MEMBERS); }
void EngineRawPresence::write_json(pyjson::TextWriter& writer) const {
  FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_ENGINE_RAW_PRESENCE_MEMBERS);
}

Json EngineRawPresenceByEngine::to_json() const {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(engines.size());
  // Keys are the 1-based engine numbers: the element at index 0 is written under "1".
  for (std::size_t i = 0; i < engines.size(); ++i) members.append_new(std::to_string(i + 1), engines[i].to_json());
  return out;
}

namespace {

// One walk over a writer gives both forms of the channel sources.
template <class W>
void write_channel_sources(const EngineChannelSources& sources, W& writer) {
  // `channels` must not exceed MAX_CHANNELS, nor `engines` MAX_ENGINE_EVIDENCE_ENGINES: both index
  // fixed arrays here and in of().
  writer.begin_object(sources.channels);
  for (std::size_t c = 0; c < sources.channels; ++c) {
    writer.key(sources.names[c]);
    writer.begin_array(sources.engines);
    for (const std::optional<std::string_view>& source : sources.of(c)) {
      if (source) {
        writer.text(*source);
      } else {
        // A null keeps the later engines at their index, so element i is always engine i + 1.
        writer.null();
      }
    }
    writer.end_array();
  }
  writer.end_object();
}

}  // namespace

Json EngineChannelSources::to_json() const {
  JsonTreeWriter writer;
  write_channel_sources(*this, writer);
  return writer.take();
}

void EngineChannelSources::write_json(pyjson::TextWriter& writer) const { write_channel_sources(*this, writer); }

Json XPlaneEngineDiagnostics::to_json() const {
  FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_XPLANE_ENGINE_DIAGNOSTICS_MEMBERS);
}
void XPlaneEngineDiagnostics::write_json(pyjson::TextWriter& writer) const {
  FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_XPLANE_ENGINE_DIAGNOSTICS_MEMBERS);
}

Json XPlaneEngineStartEvidence::to_json() const {
  FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_XPLANE_ENGINE_START_EVIDENCE_MEMBERS);
}
void XPlaneEngineStartEvidence::write_json(pyjson::TextWriter& writer) const {
  FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_XPLANE_ENGINE_START_EVIDENCE_MEMBERS);
}

Json MsfsEngineDiagnostics::to_json() const {
  FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_MSFS_ENGINE_DIAGNOSTICS_MEMBERS);
}
void MsfsEngineDiagnostics::write_json(pyjson::TextWriter& writer) const {
  FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_MSFS_ENGINE_DIAGNOSTICS_MEMBERS);
}

// A record holds one block at a time, so an earlier one is first copied into `added`. That must
// come before the positions are taken, since it changes the size of `added` and may move the
// freshness entry. Null or a non-object leaves the record without a block.
void EngineStateEvidence::share_added(std::shared_ptr<const Json> members) {
  unshare_added_();
  if (members == nullptr || !members->is_object()) return;
  shared_added_at_ = added.is_object() ? added.size() : 0;
  // Both positions can be equal, so a flag settles the order. With two own members and freshness
  // set at 2, a block shared now also stands at 2 and is written after the freshness entry.
  freshness_before_shared_ = selected_source_freshness_ && selected_source_freshness_at_ == shared_added_at_;
  shared_added_ = std::move(members);
}

void EngineStateEvidence::unshare_added_() {
  if (shared_added_ == nullptr) return;
  // The local pointer keeps the block alive while it is copied. Its values are copied, not moved,
  // because other records may share them; the record's own members are moved.
  const std::shared_ptr<const Json> block = std::move(shared_added_);
  shared_added_.reset();
  Json members = Json::object();
  auto& out = members.get_ref<Json::object_t&>();
  const auto& kept = block->get_ref<const Json::object_t&>();
  out.reserve((added.is_object() ? added.size() : 0) + kept.size());
  const auto put_block = [&] {
    for (const auto& [key, value] : kept) out.append_new(key, Json(value));
  };
  std::size_t index = 0;
  if (added.is_object()) {
    for (auto& [key, value] : added.get_ref<Json::object_t&>()) {
      // Puts the block before the own member at its index. With three own members and a block at
      // 1, the order becomes the first member, the block, then the other two.
      if (index++ == shared_added_at_) put_block();
      out.append_new(key, std::move(value));
    }
  }
  // Covers a block that stands after the last own member, or an `added` that is empty. With two
  // members and a block at 2, the loop ends with index 2 without having placed it; with a block at
  // 1 it was placed already and is not repeated.
  if (index <= shared_added_at_) put_block();
  // The freshness entry keeps its place among the members: after the block's when it stood after it.
  if (selected_source_freshness_ &&
      (selected_source_freshness_at_ > shared_added_at_ ||
       (selected_source_freshness_at_ == shared_added_at_ && !freshness_before_shared_))) {
    // Example: a block of 4 members at 2 and freshness at 3 gives a new position of 7, since the
    // block's members now count among those of `added`.
    selected_source_freshness_at_ += kept.size();
  }
  added = std::move(members);
}

// The pointer leads into this record or its block, so do not keep it across add, share_added or
// set_selected_source_freshness, which may rebuild `added` or drop the block. A freshness list
// held in typed form is not found here.
const Json* EngineStateEvidence::added_member(std::string_view key) const {
  if (const Json* own = added.is_object() ? find_entry(added, key) : nullptr) return own;
  return shared_added_ != nullptr ? find_entry(*shared_added_, key) : nullptr;
}

template <class Own, class Freshness, class Shared>
void EngineStateEvidence::for_each_added_(Own&& own, Freshness&& freshness, Shared&& shared) const {
  // The freshness entry and the shared block stand before the own member at their index.
  const auto inserted_at = [&](std::size_t index) {
    const bool fresh_here = selected_source_freshness_ && selected_source_freshness_at_ == index;
    const bool shared_here = shared_added_ != nullptr && shared_added_at_ == index;
    // The two freshness conditions exclude each other, so the entry is visited once: here when it
    // stands alone or before the block, below when it shares the block's index and follows it.
    if (fresh_here && (freshness_before_shared_ || !shared_here)) freshness();
    if (shared_here) shared(shared_added_->get_ref<const Json::object_t&>());
    if (fresh_here && !freshness_before_shared_ && shared_here) freshness();
  };
  std::size_t index = 0;
  if (added.is_object()) {
    for (const auto& [key, value] : added.get_ref<const Json::object_t&>()) {
      inserted_at(index);
      own(key, value);
      ++index;
    }
  }
  // The walk has one more position than there are members. Without this last call, a block or
  // freshness entry set after the last own member would be left out, as would both when `added` is
  // empty.
  inserted_at(index);
}

void EngineStateEvidence::add(std::string_view key, Json value) {
  // The block is immutable and shared, so a key it holds can only change in a copy; leaving it
  // there would write the key twice. The freshness key also forces the copy, so that its position
  // below refers to a single mapping.
  if (shared_added_ != nullptr && (find_entry(*shared_added_, key) != nullptr || key == SELECTED_SOURCE_FRESHNESS_KEY)) {
    unshare_added_();
  }
  if (!added.is_object()) added = Json::object();
  if (selected_source_freshness_ && key == SELECTED_SOURCE_FRESHNESS_KEY) {
    // A JSON value for the kept entries' key: the mapping takes them over in their place.
    Json members = Json::object();
    std::size_t index = 0;
    for (auto& [name, member] : added.get_ref<Json::object_t&>()) {
      // The null only reserves the place, and the assignment at the end of the method fills it. If
      // the entry stood after the last member, the loop reserves nothing and that assignment
      // appends the key, which is the same place.
      if (index++ == selected_source_freshness_at_) members[std::string(SELECTED_SOURCE_FRESHNESS_KEY)] = Json();
      members[name] = std::move(member);
    }
    selected_source_freshness_.reset();
    added = std::move(members);
  }
  added[key] = std::move(value);
}

// The key must have one home. If it is already JSON, in the block or in `added`, it stays JSON;
// otherwise the typed list is used, and setting it again replaces the entries but keeps the first
// position.
void EngineStateEvidence::set_selected_source_freshness(std::vector<KeptFreshnessEntry> entries) {
  if (shared_added_ != nullptr && find_entry(*shared_added_, SELECTED_SOURCE_FRESHNESS_KEY) != nullptr) {
    unshare_added_();
  }
  if (find_entry(added, SELECTED_SOURCE_FRESHNESS_KEY) != nullptr) {
    // Set as JSON before: stays JSON, in its place.
    added[std::string(SELECTED_SOURCE_FRESHNESS_KEY)] = to_json_value(entries);
    return;
  }
  if (!selected_source_freshness_) {
    selected_source_freshness_at_ = added.is_object() ? added.size() : 0;
    // Set after the block: written after it.
    freshness_before_shared_ = shared_added_ == nullptr || shared_added_at_ != selected_source_freshness_at_;
  }
  selected_source_freshness_ = std::move(entries);
}

// The list must be set, as the optional is dereferenced unchecked; the same holds for
// write_selected_source_freshness. The walk calls either one only when the list is present.
Json EngineStateEvidence::selected_source_freshness_json() const {
  return to_json_value(*selected_source_freshness_);
}

void EngineStateEvidence::write_selected_source_freshness(pyjson::TextWriter& writer) const {
  writer.key(SELECTED_SOURCE_FRESHNESS_KEY);
  writer.begin_array(selected_source_freshness_->size());
  for (const KeptFreshnessEntry& entry : *selected_source_freshness_) entry.write_json(writer);
  writer.end_array();
}

Json EngineStateEvidence::builder_members_json() const {
  FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_ENGINE_STATE_EVIDENCE_MEMBERS);
}

Json EngineStateEvidence::member_json(std::string_view key) const {
// Expands to one comparison per builder member, matching `key` with the member's own name, so
// "reliable" converts that field alone and the rest of the record is not built.
#define FLYVANE_ENGINE_STATE_MEMBER_JSON(type, name) \
  if (key == #name) return to_json_value(name);
  FLYVANE_ENGINE_STATE_EVIDENCE_MEMBERS(FLYVANE_ENGINE_STATE_MEMBER_JSON)
#undef FLYVANE_ENGINE_STATE_MEMBER_JSON
  if (key == SELECTED_SOURCE_FRESHNESS_KEY) return selected_source_freshness_ ? selected_source_freshness_json() : Json();
  const Json* entry = added_member(key);
  return entry != nullptr ? *entry : Json();
}

Json EngineStateEvidence::to_json() const {
  Json out = builder_members_json();
  auto& members = out.get_ref<Json::object_t&>();
  // The final 1 is room for the freshness entry, which is counted in neither `added` nor the
  // block.
  members.reserve(members.size() + (added.is_object() ? added.size() : 0) +
                  (shared_added_ != nullptr ? shared_added_->size() : 0) + 1);
  for_each_added_([&](const auto& key, const Json& value) { members.append_new(key, Json(value)); },
                  [&] { members.append_new(SELECTED_SOURCE_FRESHNESS_KEY, selected_source_freshness_json()); },
                  [&](const Json::object_t& block) {
                    for (const auto& [key, value] : block) members.append_new(key, Json(value));
                  });
  return out;
}

void EngineStateEvidence::write_json(pyjson::TextWriter& writer) const {
  writer.begin_object();
  // Builder members come first and in list order, as in to_json(). A change to the order in one
  // form has to be made in the other too.
  FLYVANE_ENGINE_STATE_EVIDENCE_MEMBERS(FLYVANE_EVIDENCE_RECORD_MEMBER_WRITE)
  const auto member = [&](const auto& key, const Json& value) {
    writer.key(key);
    writer.value(value);
  };
  for_each_added_(member, [&] { write_selected_source_freshness(writer); },
                  [&](const Json::object_t& block) {
                    for (const auto& [key, value] : block) member(key, value);
                  });
  writer.end_object();
}

EngineStateEvidence build_engine_state_evidence(const EngineStateEvidenceInputs& inputs) {
  EngineStateEvidence record;
  build_engine_state_evidence(record, inputs);
  return record;
}

// `record` must be a default one: the lists are appended to, and `reliable` is not written on some
// paths, so a record used before would keep old elements and an old verdict.
void build_engine_state_evidence(EngineStateEvidence& record, const EngineStateEvidenceInputs& inputs) {
  // An unset authority compares unequal, so it counts as diagnostic only.
  const bool secondary = inputs.fuel_flow_state_authority == FUEL_FLOW_STATE_AUTHORITY_SECONDARY;
  const bool combustion_mode = inputs.combustion_authoritative;
  const std::int64_t count = clamp_engine_count(inputs.engine_count);
  const bool has_authority_reason =
      inputs.fuel_flow_state_authority_reason && !inputs.fuel_flow_state_authority_reason->empty();
  // Pass only literals through this: the record keeps a view, and a word built in a local string
  // would dangle.
  const auto kept = [](std::string_view word) { return ContractText::kept(word); };

  record.source = inputs.source;
  record.engine_count = count;
  // The record stores a view, so it takes one of the two constants rather than the caller's
  // string, which may not outlive it.
  record.fuel_flow_state_authority =
      secondary ? FUEL_FLOW_STATE_AUTHORITY_SECONDARY : FUEL_FLOW_STATE_AUTHORITY_DIAGNOSTIC_ONLY;
  record.fuel_flow_state_evidence_confidence = secondary ? EvidenceConfidence::medium : EvidenceConfidence::none;
  record.fuel_flow_operational_threshold_proven = false;
  record.fuel_flow_authority_used = secondary;
  record.engine_semantics =
      inputs.engine_semantics && !inputs.engine_semantics->empty() ? *inputs.engine_semantics : std::string("generic");
  record.running_authority = combustion_mode ? "combustion" : "generic_turbine_spool_precedence";
  record.turbine_n1_applicable = !combustion_mode;
  record.turbine_n2_applicable = !combustion_mode;
  record.turbine_spool_ignored_for_running = combustion_mode;
  record.authority_correction_version = "p1b";

  // One element per engine in each list.
  const auto engines = static_cast<std::size_t>(count);
  for (auto* list : {&record.running_by_engine, &record.combustion_by_engine, &record.starter_by_engine,
                     &record.fuel_flow_state_evidence_accepted_by_engine}) {
    list->reserve(engines);
  }
  for (auto* list : {&record.n1_pct_by_engine, &record.n2_pct_by_engine, &record.fuel_flow_by_engine}) {
    list->reserve(engines);
  }
  record.fuel_flow_state_evidence_reason_by_engine.reserve(engines);
  record.raw_limited.engines.reserve(engines);
  // These four outlive the loop and, with the contradictions, decide the reliability below.
  bool data_seen = false;
  std::int64_t uncorroborated = 0;
  std::int64_t known_verdicts = 0;
  std::int64_t true_verdicts = 0;

  for (std::int64_t engine = 1; engine <= count; ++engine) {
    using Q = EngineQuantity;
    const std::optional<bool> running_flag = to_bool(read(inputs, Q::running, inputs.running_aliases, engine));
    const std::optional<bool> combustion = to_bool(read(inputs, Q::combustion, inputs.combustion_aliases, engine));
    const std::optional<double> n1 = to_float(read(inputs, Q::n1, inputs.n1_aliases, engine));
    const std::optional<double> n2 = to_float(read(inputs, Q::n2, inputs.n2_aliases, engine));
    const std::optional<double> fuel_flow = to_float(read(inputs, Q::fuel_flow, inputs.fuel_flow_aliases, engine));
    const std::optional<bool> starter = to_bool(read(inputs, Q::starter, inputs.starter_aliases, engine));

    // Presence decides, not truth: outside combustion mode a running flag of false outranks a
    // combustion flag of true, and combustion is used only where the running flag is absent.
    const std::optional<bool> signal = combustion_mode ? combustion : (running_flag ? running_flag : combustion);

    // Both stay false in combustion mode, so spool and fuel readings can then neither contradict
    // the flag nor give a verdict.
    bool spool_running = false;
    bool spool_off = false;
    if (!combustion_mode) {
      // One reading is enough to support running, while off needs every reading that counts to be
      // low. An N2 of 20 with an N1 of 2 is running; an N2 of 5 alone is neither. Fuel flow counts
      // only with secondary authority.
      spool_running = (n2 && *n2 >= RUNNING_SPOOL_THRESHOLD_PCT) || (n1 && *n1 >= RUNNING_SPOOL_THRESHOLD_PCT) ||
                      (secondary && fuel_flow && *fuel_flow > FUEL_FLOW_RUNNING_THRESHOLD);
      // Without this guard an engine with no readings would pass as off, because each test below
      // accepts an absent value.
      const bool any_evidence = n2 || n1 || (secondary && fuel_flow);
      spool_off = any_evidence && (!n2 || *n2 <= OFF_SPOOL_THRESHOLD_PCT) && (!n1 || *n1 <= OFF_SPOOL_THRESHOLD_PCT) &&
                  (!secondary || !fuel_flow || *fuel_flow <= FUEL_FLOW_OFF_THRESHOLD);
    }

    if (running_flag || combustion || n1 || n2 || fuel_flow || starter) data_seen = true;

    // Comparing the optional with true or false leaves an unset signal out of both branches; a
    // plain `if (signal)` would test presence instead.
    if (signal == true && spool_off) {
      record.contradictions.push_back("engine_" + std::to_string(engine) + "_running_without_spool_or_fuel");
    } else if (signal == false && spool_running) {
      record.contradictions.push_back("engine_" + std::to_string(engine) + "_off_with_spool_or_fuel");
    }

    std::optional<bool> verdict;
    if (signal == true) {
      verdict = true;
      // The verdict follows the flag even without support, and only the trust is lowered: a true
      // flag with an N2 of 5 gives running, but counts as uncorroborated.
      if (!combustion_mode && !spool_running) ++uncorroborated;
    } else if (signal == false) {
      verdict = false;
      // An off flag backed only by unaccepted fuel flow, without any spool reading.
      if (!combustion_mode && !spool_off && !secondary && fuel_flow && !n1 && !n2) ++uncorroborated;
    } else if (spool_running) {
      verdict = true;
      // High readings without a flag give a running verdict that still counts as uncorroborated,
      // whereas low readings without a flag give an off verdict that does not.
      ++uncorroborated;
    } else if (spool_off) {
      verdict = false;
    }
    if (verdict) {
      ++known_verdicts;
      if (*verdict) ++true_verdicts;
    }

    // Each list gets an element on every pass, null where a value is absent, so one index means
    // the same engine in all of them.
    record.running_by_engine.push_back(verdict);
    record.combustion_by_engine.push_back(combustion);
    record.n1_pct_by_engine.push_back(rounded(n1));
    record.n2_pct_by_engine.push_back(rounded(n2));
    record.fuel_flow_by_engine.push_back(rounded(fuel_flow));
    record.starter_by_engine.push_back(starter);
    record.fuel_flow_state_evidence_accepted_by_engine.push_back(fuel_flow ? std::optional<bool>(secondary)
                                                                           : std::nullopt);
    auto& reasons = record.fuel_flow_state_evidence_reason_by_engine;
    // Missing fuel flow comes first, so the caller's reason is used only for engines that
    // delivered a usable value.
    if (!fuel_flow) {
      reasons.push_back(kept("fuel_flow_missing"));
    } else if (has_authority_reason) {
      reasons.push_back(*inputs.fuel_flow_state_authority_reason);
    } else {
      reasons.push_back(kept(secondary ? "accepted_as_secondary_engine_state_support"
                                       : "source_marked_diagnostic_only_for_engine_state"));
    }
    // Presence is taken after conversion, so a NaN N1 is reported as absent.
    record.raw_limited.engines.push_back({.has_running_flag = running_flag.has_value(),
                                          .has_combustion = combustion.has_value(),
                                          .has_n1 = n1.has_value(),
                                          .has_n2 = n2.has_value(),
                                          .has_fuel_flow = fuel_flow.has_value(),
                                          .has_starter = starter.has_value()});
  }

  // Verdicts of true, true, none and false give 2. The caller's hint is used only when no engine
  // has a verdict, and it may itself be unset.
  record.running_count = known_verdicts > 0 ? std::optional<std::int64_t>(true_verdicts) : inputs.running_count_hint;

  // The order sets which reason wins. A true flag with spools at 0 is both contradictory and
  // uncorroborated and reports the contradiction. Missing data, which includes an engine count of
  // 0, leaves `reliable` unset rather than false.
  if (!data_seen) {
    record.reliability_reason = kept("missing_per_engine_data");
  } else if (!record.contradictions.empty()) {
    record.reliable = false;
    record.reliability_reason = kept("contradictory_generic_engine_signals");
  } else if (uncorroborated > 0) {
    record.reliable = false;
    record.reliability_reason = kept("engine_running_signal_lacks_supporting_spool_or_fuel_flow");
  } else if (known_verdicts < count) {
    // Also leaves `reliable` unset. Example: two engines, one with a supported flag and one with
    // only a starter value, give one known verdict out of 2.
    record.reliability_reason = kept("partial_per_engine_data");
  } else if (combustion_mode) {
    // Combustion mode records no contradictions and no uncorroborated engines, so it gets here as
    // soon as each engine has a combustion flag.
    record.reliable = true;
    record.reliability_reason = kept("piston_combustion_authoritative");
  } else {
    record.reliable = true;
    record.reliability_reason = kept("engine_running_signal_supported_by_generic_evidence");
  }
}

}  // namespace flyvane_v2::core
