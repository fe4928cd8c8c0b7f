// The worker's evidence store: passive event classification, automatic records, the capped
// retention classes with their budget, and the end-of-flight accounting. Worker thread only,
// always under lock_.
#include <algorithm>
#include <cmath>

#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::audit::nav_evidence {

namespace ep = evidence_policy;

namespace {

// These numbers index buckets_, RETENTION_CAPS and RETENTION_CLASSES alike, so all of them must
// keep the same order. They are not priorities; EVICTION_ORDER decides what goes first.
constexpr std::size_t FINAL_CRITICAL = 0, MODE_CRITICAL = 1, TOUCHDOWN = 2, APPROACH = 3, TRANSITION = 4,
                      HEARTBEAT = 5, AUTOMATIC_CRITICAL = 6, AUTOMATIC_FINAL = 7, AUTOMATIC_CONTEXT = 8;

bool critical_class(std::size_t bucket) {
  return bucket == MODE_CRITICAL || bucket == FINAL_CRITICAL || bucket == AUTOMATIC_CRITICAL ||
         bucket == AUTOMATIC_FINAL;
}

// Returns FIELD_COUNT for an unknown key, which is one past the last valid index. The constants
// below and record_item use the result unchecked, so the keys they pass must exist in ep::FIELDS.
std::size_t field_index(std::string_view key) {
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    if (ep::FIELDS[i].key == key) return i;
  }
  return FIELD_COUNT;
}

const std::size_t GROUND_AT = field_index(ep::GROUND);
const std::size_t HDEF_AT = field_index(ep::HDEF);
const std::size_t VDEF_AT = field_index(ep::VDEF);

std::string encode_line(const Json& value) { return detail::compact_json(value) + "\n"; }

// Lets a boolean ground flag and a numeric one compare alike: true becomes 1.0. A null would
// throw, so callers test for it first.
double as_double(const Json& value) {
  return value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
}

// Searches the encoded text, which spares a parse. It is needed because first_ can hold either a
// passive or an automatic line.
bool holds_automatic_schema(std::string_view line) { return line.find(AUTOMATIC_SCHEMA) != std::string_view::npos; }

// Cuts the final newline added by the encoder, so the line must not be empty. A parse failure
// throws and ends the caller's pass.
Json parse_line(const std::string& line) {
  auto parsed = pyjson::parse(std::string_view(line).substr(0, line.size() - 1));
  if (!parsed.ok()) throw std::runtime_error("retained line does not parse");
  return std::move(*parsed);
}

}  // namespace

// Collects pointers into first_, terminal_ and the buckets, so the result is valid only until one
// of them changes. Sorting by sequence restores recording order, which is lost when entries are
// spread over the buckets.
std::vector<const NavFmaEvidence::Entry*> NavFmaEvidence::retained_entries_() const {
  std::vector<const Entry*> out;
  std::size_t count = (first_ ? 1 : 0) + terminal_.size();
  for (const auto& bucket : buckets_) count += bucket.size();
  out.reserve(count);
  if (first_) out.push_back(&*first_);
  for (const Entry& entry : terminal_) out.push_back(&entry);
  for (const auto& bucket : buckets_) {
    for (const Entry& entry : bucket) out.push_back(&entry);
  }
  std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->sequence < b->sequence; });
  return out;
}

// Copies the lines out under the lock, so the caller can use them after it is released.
std::vector<std::pair<std::int64_t, std::string>> NavFmaEvidence::retained() const {
  const std::lock_guard lock(lock_);
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const Entry* entry : retained_entries_()) out.emplace_back(entry->sequence, entry->line);
  return out;
}

void NavFmaEvidence::evict_note_(const std::string& line) {
  if (holds_automatic_schema(line)) add_("automatic_events_evicted", 1);
}

// Counted afresh from the stored lines, so the figure cannot drift from what the store really
// holds.
std::int64_t NavFmaEvidence::retained_automatic_count_() const {
  std::int64_t count = 0;
  const auto visit = [&](const Entry& entry) { count += holds_automatic_schema(entry.line) ? 1 : 0; };
  if (first_) visit(*first_);
  for (const Entry& entry : terminal_) visit(entry);
  for (const auto& bucket : buckets_) std::for_each(bucket.begin(), bucket.end(), visit);
  return count;
}

// Applies the byte and entry limits over the whole store, after the cap of the single bucket. The
// totals include first_ and terminal_, but only bucket entries can be evicted, oldest first within
// the first non-empty bucket of EVICTION_ORDER.
void NavFmaEvidence::enforce_budget_() {
  const auto totals = [&] {
    std::size_t bytes = 0;
    std::size_t entries = 0;
    const auto visit = [&](const Entry& entry) {
      bytes += entry.line.size();
      ++entries;
    };
    if (first_) visit(*first_);
    for (const Entry& entry : terminal_) visit(entry);
    for (const auto& bucket : buckets_) std::for_each(bucket.begin(), bucket.end(), visit);
    return std::pair{bytes, entries};
  };
  auto [bytes, entries] = totals();
  while (bytes > RETENTION_BUDGET_BYTES || entries > MAX_EVENTS) {
    std::optional<std::size_t> chosen;
    for (const std::size_t bucket : EVICTION_ORDER) {
      if (!buckets_[bucket].empty()) {
        chosen = bucket;
        break;
      }
    }
    // With nothing left to evict the loop must stop, even if the protected entries alone exceed a
    // limit.
    if (!chosen) return;
    Entry evicted = std::move(buckets_[*chosen].front());
    buckets_[*chosen].pop_front();
    // The running totals are adjusted by hand, so the loop needs no recount for each eviction.
    bytes -= evicted.line.size();
    --entries;
    evict_note_(evicted.line);
    add_("local_events_evicted", 1);
    if (critical_class(*chosen)) add_("local_critical_events_evicted", 1);
  }
}

// Rebuilds the whole text from the store. It has to run after each change to the entries, or
// projection_ and the two summary figures would describe an older state.
void NavFmaEvidence::refresh_projection_() {
  const std::vector<const Entry*> entries = retained_entries_();
  std::size_t size = 0;
  for (const Entry* entry : entries) size += entry->line.size();
  projection_.clear();
  projection_.reserve(size);
  for (const Entry* entry : entries) projection_ += entry->line;
  summary_["local_events"] = static_cast<std::int64_t>(entries.size());
  summary_["local_bytes"] = static_cast<std::int64_t>(projection_.size());
}

// The first entry recorded goes to first_, outside the caps, and is not evicted later. Others are
// pushed before the cap is checked, so a full bucket loses its oldest entry and ends at its cap.
void NavFmaEvidence::retain_passive_(Entry entry, std::size_t bucket) {
  if (!first_) {
    first_ = std::move(entry);
  } else {
    auto& queue = buckets_[bucket];
    queue.push_back(std::move(entry));
    if (queue.size() > RETENTION_CAPS[bucket]) {
      Entry evicted = std::move(queue.front());
      queue.pop_front();
      evict_note_(evicted.line);
      add_("local_events_evicted", 1);
      if (bucket == MODE_CRITICAL || bucket == FINAL_CRITICAL) add_("local_critical_events_evicted", 1);
    }
  }
  enforce_budget_();
  refresh_projection_();
}

// Classifies one queued item against the last recorded state, picks its bucket and writes its
// line. It uses its own gates and mode values, separate from the input_ ones of admit_item_,
// because those follow what was queued and these follow what was recorded.
void NavFmaEvidence::record_item(const PassiveItem& item) {
  const std::lock_guard lock(lock_);
  const double now = item.monotonic;
  const auto& values = item.fields;

  Json& initial = summary_["initial_fields"];
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    if (!values[i].available) continue;
    const std::string key(ep::FIELDS[i].key);
    // Keeps the first available reading of each field; later ones do not replace it.
    if (find_entry(initial, key) != nullptr) continue;
    Json entry = values[i].to_json();
    entry["utc"] = item.utc;
    initial[key] = std::move(entry);
  }

  const std::array<Json, 3> state{item.source_generation, item.aircraft_identity_generation, item.effective_profile};
  Json changes = Json::object();
  Json health = Json::object();
  Json availability = Json::object();
  std::array<bool, FIELD_COUNT> health_due{};
  std::array<bool, FIELD_COUNT> availability_due{};
  bool continuity = false;
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    const FieldRecord& record = values[i];
    const std::string key(ep::FIELDS[i].key);
    if (ep::FIELDS[i].mode && !record.raw.is_null() && !detail::same_number(record.raw, mode_values_[i])) {
      Json change = Json::object();
      change["old"] = mode_values_[i];
      change["new"] = record.raw;
      changes[key] = std::move(change);
    }
    // Only asks the gate. The commit comes after the line has passed its size check.
    const auto [h_due, h_gap] = health_gate_.candidate(key, record.freshness, now);
    if (h_due) {
      health_due[i] = true;
      Json entry = Json::object();
      entry["freshness"] = record.freshness;
      entry["gap_sec"] = pyfloat::round_to(h_gap, 6);
      health[key] = std::move(entry);
      // A gap of at least SUSTAINED_STALE_SEC turns a plain health change into a critical one; a
      // shorter gap is recorded without that rank.
      continuity = continuity || h_gap >= ep::SUSTAINED_STALE_SEC;
    }
    const auto [a_due, a_gap] = availability_gate_.candidate(key, record.available ? "fresh" : "stale", now);
    if (a_due) {
      availability_due[i] = true;
      Json entry = Json::object();
      entry["available"] = record.available;
      entry["gap_sec"] = pyfloat::round_to(a_gap, 6);
      availability[key] = std::move(entry);
      continuity = continuity || a_gap >= ep::SUSTAINED_STALE_SEC;
    }
  }
  // Without an earlier state there is nothing to compare, so the first item is a transition only
  // if a mode changed.
  const bool transition = !changes.empty() || (last_state_ && *last_state_ != state);

  Json heights = Json::object();
  for (std::string_view key : {ep::AGL, ep::RADIO_ALT}) {
    const std::size_t i = field_index(key);
    Json entry = Json::object();
    entry["raw"] = values[i].raw;
    entry["freshness"] = values[i].freshness;
    heights[std::string(key)] = std::move(entry);
  }
  const std::optional<double> agl_ft = ep::diagnostic_height(heights);
  // A stale ground flag becomes null and then counts neither as on the ground nor as in the air.
  const Json ground = values[GROUND_AT].freshness == "fresh" ? values[GROUND_AT].raw : Json(nullptr);
  const bool ground_zero = !ground.is_null() && as_double(ground) == 0.0;
  const bool ground_one = !ground.is_null() && as_double(ground) == 1.0;
  // Either a ground flag of 0 or a height above 50 ft proves flight here, but the touchdown test
  // below relies on height alone.
  if (ground_zero || (agl_ft && *agl_ft > 50.0)) airborne_seen_ = true;
  if (agl_ft && *agl_ft > 50.0) airborne_height_seen_ = true;
  // Requires an earlier height above 50 ft, so a session that starts on the ground gives no
  // touchdown. Example: 60 ft, then 30 ft, then 4 ft triggers on the third item, even without a
  // ground flag. The stored time prevents a second touchdown.
  const bool touchdown = !touchdown_mono_ && airborne_height_seen_ && (ground_one || (agl_ft && *agl_ft <= 5.0));
  if (touchdown) touchdown_mono_ = now;
  const bool rollout = touchdown_mono_ && now - *touchdown_mono_ <= ep::ROLLOUT_SEC;
  // Stays true through the rollout window after touchdown, then turns false for good, as
  // touchdown_mono_ is not cleared here.
  const bool final = agl_ft && *agl_ft < ep::FINAL_AGL_FT && airborne_seen_ && (!touchdown_mono_ || rollout);
  // Read by record_automatic to choose between the two critical automatic buckets.
  automatic_final_phase_ = final;
  double interval = 5.0;
  // Seconds between context samples: 30 outside the final phase, 2 in rollout, 1 below 500 ft, 2
  // below 1500 ft, otherwise 5. In the height branches final already implies that agl_ft has a
  // value.
  if (!final) {
    interval = 30.0;
  } else if (rollout) {
    interval = 2.0;
  } else if (*agl_ft < 500.0) {
    interval = 1.0;
  } else if (*agl_ft < 1500.0) {
    interval = 2.0;
  }
  bool raw_change = false;
  for (const std::size_t i : {HDEF_AT, VDEF_AT}) {
    const Json& current = values[i].raw;
    const Json& previous = last_values_[i];
    // Compares with the last recorded value, not the last seen one, so slow drift adds up: after
    // 0.00 was recorded, 0.03 is ignored but 0.06 counts as a change.
    if (!numeric(current).is_null() && !numeric(previous).is_null() &&
        std::fabs(as_double(current) - as_double(previous)) >= 0.05) {
      raw_change = true;
    }
  }
  // Limits raw changes to one per half second after a recorded event. The old values are kept, so
  // a difference that lasts is found again later.
  if (raw_change && now - last_event_mono_ < 0.5) {
    add_("raw_changes_coalesced", 1);
    raw_change = false;
  }
  const bool context_due = now - last_context_mono_ >= interval;
  // While first_ is empty the item is recorded whatever it holds, so the store gets a starting
  // point.
  if (first_ && !transition && !touchdown && health.empty() && availability.empty() && !raw_change && !context_due) {
    add_("local_freshness_coalesced", 1);
    return;
  }
  const bool critical = transition || touchdown || continuity;
  std::size_t bucket = HEARTBEAT;
  // The order of tests is the ranking. The touchdown item itself is critical and goes to one of
  // the critical buckets; TOUCHDOWN takes the periodic rollout samples after it. A raw change
  // outside the final phase stays in HEARTBEAT unless health or availability also changed.
  if (final && critical) {
    bucket = FINAL_CRITICAL;
  } else if (critical) {
    bucket = MODE_CRITICAL;
  } else if (rollout && context_due) {
    bucket = TOUCHDOWN;
  } else if (final && (context_due || raw_change)) {
    bucket = APPROACH;
  } else if (!health.empty() || !availability.empty()) {
    bucket = TRANSITION;
  }
  const char* event = transition ? "transition" : raw_change ? "raw_change" : "heartbeat";
  // Only mode changes give MODE_CHANGE_CRITICAL. A new generation or profile alone still has the
  // event name "transition" but takes its class from the later tests, CONTEXT if none applies.
  const char* event_class = !changes.empty()        ? "MODE_CHANGE_CRITICAL"
                            : continuity            ? "CONTINUITY_CRITICAL"
                            : !availability.empty() ? "AVAILABILITY_CHANGE"
                            : !health.empty()       ? "FRESHNESS_ONLY_CHANGE"
                                                    : "CONTEXT";
  // Shared with automatic records, which gives both kinds one common order. A number is used up
  // even when the line is then dropped, so gaps are possible.
  ++sequence_;
  // The fields map, the bulk of the line, is written straight from the typed item between
  // the compact head and tail: one encoding, no tree of 180 members per event.
  Json head = Json::object();
  head["utc"] = item.utc;
  head["monotonic"] = item.monotonic;
  head["source_mode"] = item.source_mode;
  head["effective_profile"] = item.effective_profile;
  head["source_generation"] = item.source_generation;
  head["aircraft_identity_generation"] = item.aircraft_identity_generation;
  Json record = Json::object();
  record["schema_version"] = PASSIVE_SCHEMA;
  record["sequence"] = sequence_;
  record["authority_eligible"] = false;
  record["semantics"] = "See nav_fields; addon enums UNKNOWN; geometry is not capture";
  record["event"] = event;
  record["agl_ft"] = agl_ft ? Json(*agl_ft) : Json(nullptr);
  record["retention_bucket"] = RETENTION_CLASSES[bucket];
  record["mode_changes"] = changes;
  record["health_changes"] = std::move(health);
  record["availability_changes"] = std::move(availability);
  record["event_class"] = event_class;
  record["touchdown_anchor"] = touchdown;
  record["retention_policy"] = ep::RETENTION_POLICY;
  std::string line = detail::compact_json(head);
  // Joins three pieces into one object: the head without its closing brace, the fields member, and
  // the tail without its opening brace. Both head and tail must have members, or the commas added
  // by hand would break the JSON.
  line.pop_back();  // the head's closing brace
  line += ",\"fields\":";
  item.append_fields_compact(line);
  line.push_back(',');
  const std::string tail = detail::compact_json(record);
  line.append(tail, 1, std::string::npos);
  line.push_back('\n');
  // The size includes the newline. Returning here skips the commits below, so modes and gates keep
  // their old state and the same change is due again with the next item.
  if (line.size() > MAX_LINE_BYTES) {
    add_("events_dropped", 1);
    if (critical) add_("local_critical_events_dropped", 1);
    return;
  }
  last_state_ = state;
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    // This is why changes was copied into the record while the health maps were moved: it is still
    // needed to tell which modes to commit.
    if (find_entry(changes, ep::FIELDS[i].key) != nullptr) mode_values_[i] = values[i].raw;
  }
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    if (health_due[i]) health_gate_.admit(ep::FIELDS[i].key, values[i].freshness, now);
  }
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    if (availability_due[i]) availability_gate_.admit(ep::FIELDS[i].key, values[i].available ? "fresh" : "stale", now);
  }
  // Nulls are stored too, so the first reading after a gap has no earlier value to differ from and
  // is not a raw change.
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) last_values_[i] = values[i].raw;
  last_event_mono_ = item.monotonic;
  // Other events do not delay the periodic sample: with a 2 second interval and the last context
  // at 10.0, a transition at 11.0 leaves the next one due at 12.0.
  if (context_due) last_context_mono_ = now;
  retain_passive_(Entry{sequence_, std::move(line)}, bucket);
}

// Stores one automatic event. Terminal records have no bucket and so escape both cap and eviction;
// the rest go to a critical or context bucket. An event without a text event_type throws before a
// sequence number is used.
void NavFmaEvidence::record_automatic(const Json& event) {
  const std::lock_guard lock(lock_);
  const Json* type_value = find_entry(event, "event_type");
  if (type_value == nullptr || !type_value->is_string()) throw std::invalid_argument("automatic record without event_type");
  const std::string& type = type_value->get_ref<const std::string&>();
  const bool critical = detail::critical_automatic_type(type);
  const bool terminal = type == "CAPTURE_SUMMARY" || type == "FLIGHT_SESSION_END";
  std::optional<std::size_t> bucket;
  std::string_view bucket_name = "automatic_terminal";
  if (!terminal) {
    bucket = critical ? (automatic_final_phase_ ? AUTOMATIC_FINAL : AUTOMATIC_CRITICAL) : AUTOMATIC_CONTEXT;
    bucket_name = RETENTION_CLASSES[*bucket];
  }
  ++sequence_;
  Json record = event;
  record["sequence"] = sequence_;
  record["retention_bucket"] = bucket_name;
  std::string line = encode_line(record);
  if (line.size() > MAX_LINE_BYTES) {
    add_("automatic_events_dropped", 1);
    if (critical) add_("automatic_critical_events_dropped", 1);
    return;
  }
  // Tested before first_, so a terminal record does not take the first slot. The last branch is
  // reached only by other types, for which bucket has a value.
  if (terminal) {
    terminal_.push_back(Entry{sequence_, std::move(line)});
  } else if (!first_) {
    first_ = Entry{sequence_, std::move(line)};
  } else {
    auto& queue = buckets_[*bucket];
    queue.push_back(Entry{sequence_, std::move(line)});
    if (queue.size() > RETENTION_CAPS[*bucket]) {
      Entry evicted = std::move(queue.front());
      queue.pop_front();
      evict_note_(evicted.line);
      add_("local_events_evicted", 1);
      if (critical_class(*bucket)) add_("local_critical_events_evicted", 1);
    }
  }
  enforce_budget_();
  refresh_projection_();
  // Counted after the budget is enforced, since this event may have pushed out older automatic
  // ones.
  summary_["automatic_events_retained"] = retained_automatic_count_();
}

// Runs once, and only with a tracker. It records the pending terminal events, balances the counts
// and writes the result into the summary record. As record_automatic takes lock_ again while it is
// held here, the lock must allow nested locking by one thread.
void NavFmaEvidence::finalize_automatic() {
  const std::lock_guard lock(lock_);
  if (!automatic_tracker_ || automatic_finalized_) return;
  automatic_finalized_ = true;
  // Empties the member before the loop, so each pending record is handed over once.
  std::vector<Json> pending = std::exchange(pending_terminal_, {});
  for (const Json& record : pending) record_automatic(record);
  const std::int64_t retained_count = retained_automatic_count_();
  summary_["automatic_events_retained"] = retained_count;
  // Each observed event should be retained or counted as lost. Example: 10 observed, 7 retained
  // and 1 in each loss counter leaves 0. With 8 retained the result is -1, reported as 1
  // unresolved plus the accounting error flag.
  const std::int64_t unresolved = count_("automatic_events_observed") - retained_count -
                                  count_("automatic_queue_dropped") - count_("automatic_events_dropped") -
                                  count_("automatic_events_evicted");
  summary_["automatic_events_unresolved"] = unresolved < 0 ? -unresolved : unresolved;
  summary_["automatic_accounting_error"] = unresolved < 0;
  std::set<std::string> terminal_types;
  bool no_source = false;
  for (const Entry& entry : terminal_) {
    const Json record = parse_line(entry.line);
    if (const Json* type = find_entry(record, "event_type"); type != nullptr && type->is_string()) {
      terminal_types.insert(type->get<std::string>());
    }
    const Json* limitation = find_entry(record, "limitation_reason");
    no_source = no_source || (limitation != nullptr && *limitation == "no_source_observation");
  }
  bool known_loss = false;
  // Passive losses are included, so a single evicted passive event is enough to rule out COMPLETE.
  for (const char* key : {"automatic_queue_dropped", "automatic_events_dropped", "automatic_events_evicted",
                          "automatic_critical_events_dropped", "automatic_internal_errors", "local_queue_dropped",
                          "local_events_evicted", "events_dropped", "local_critical_events_dropped",
                          "local_critical_events_evicted"}) {
    known_loss = known_loss || count_(key) != 0;
  }
  const bool pair = terminal_types == std::set<std::string>{"CAPTURE_SUMMARY", "FLIGHT_SESSION_END"};
  // UNKNOWN outranks PARTIAL: a missing terminal type, no source or an unbalanced count hides any
  // known loss. COMPLETE needs both terminal types, a zero balance and no loss.
  const char* status = (!pair || no_source || unresolved != 0) ? "UNKNOWN" : known_loss ? "PARTIAL" : "COMPLETE";
  Json capture = Json::object();
  capture["events_observed"] = count_("automatic_events_observed");
  capture["events_admitted"] = count_("automatic_events_admitted");
  capture["events_retained"] = count_("automatic_events_retained");
  capture["queue_dropped"] = count_("automatic_queue_dropped");
  capture["events_dropped"] = count_("automatic_events_dropped");
  capture["critical_events_dropped"] = count_("automatic_critical_events_dropped");
  capture["events_evicted"] = count_("automatic_events_evicted");
  capture["events_unresolved"] = count_("automatic_events_unresolved");
  capture["internal_errors"] = count_("automatic_internal_errors");
  capture["passive_queue_dropped"] = count_("local_queue_dropped");
  capture["all_local_events_evicted"] = count_("local_events_evicted");
  capture["raw_transitions"] = count_("automatic_raw_transitions");
  capture["decoded_transitions"] = count_("automatic_decoded_transitions");
  // COMPLETE is not claimed at this stage; mark_terminal_status puts the final status here later.
  capture["capture_retention_status"] = known_loss ? "PARTIAL" : "UNKNOWN";
  summary_["automatic_capture_summary"] = capture;
  // The summary record was encoded before these totals existed, so its line is parsed, extended
  // and encoded again. It keeps its sequence and place, and the projection has to be rebuilt
  // afterwards.
  for (Entry& entry : terminal_) {
    Json record = parse_line(entry.line);
    if (const Json* type = find_entry(record, "event_type"); type == nullptr || *type != "CAPTURE_SUMMARY") continue;
    record["capture_summary"] = capture;
    entry.line = encode_line(record);
  }
  refresh_projection_();
  summary_["capture_retention_status"] = status;
}

// Copies the status set by finalize_automatic into the first CAPTURE_SUMMARY line, so it belongs
// after that call. Without such a line nothing changes. The line is replaced in place, not
// appended, and force_rewrite_ is raised along with the rebuilt projection.
void NavFmaEvidence::mark_terminal_status() {
  const std::lock_guard lock(lock_);
  const Json status = summary_value_("capture_retention_status");
  for (Entry& entry : terminal_) {
    Json record = parse_line(entry.line);
    if (const Json* type = find_entry(record, "event_type"); type == nullptr || *type != "CAPTURE_SUMMARY") continue;
    Json& capture = record["capture_summary"];
    if (!capture.is_object()) capture = Json::object();
    capture["capture_retention_status"] = status;
    entry.line = encode_line(record);
    refresh_projection_();
    force_rewrite_ = true;
    return;
  }
}

}  // namespace flyvane_v2::audit::nav_evidence
