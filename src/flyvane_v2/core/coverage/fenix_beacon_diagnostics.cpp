/*
 * Turns each packet into a compact record of what the beacon sources said and how the beacon was
 * resolved, and keeps a bounded history of those records. record_ builds an Entry without the
 * lock, then under mutex_ updates the sender table, derives whether two connectors overlap, and
 * retains the entry if its signature changed or the unchanged interval has passed. Entries stay as
 * structs and become JSON only when a view or the caller asks for it. The views share the same
 * mutex and prune by the clock as they read, so reading also ages out old senders and entries.
 */
#include "flyvane_v2/core/coverage/fenix_beacon_diagnostics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/adapters/msfs_overlay.hpp"
#include "flyvane_v2/core/coverage/fenix_beacon_diagnostics_detail.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace fenix_beacon_diagnostics {

namespace {

// The alias is the key sought in the packet, while the name only labels the exported row. The
// source class also picks the decoder: "overlay" takes the Fenix light decoding, anything else the
// plain switch decoding.
struct BeaconCandidate {
  std::string_view name;
  std::string_view alias;
  std::string_view source_class;
};

// The position links a row to Entry::candidates: record_ fills element i from row i and to_json
// reads it back the same way. Both arrays must keep the same length and order.
constexpr std::array<BeaconCandidate, 3> BEACON_CANDIDATES = {{
    {"generic_light_beacon", "LIGHT BEACON", "generic"},
    {"fenix_direct", "S_OH_EXT_LT_BEACON", "overlay"},
    {"fenix_legacy", "L:FENIX_OVHD_EXTLT_BEACON", "overlay"},
}};

// An allowlist: sanitize_connector_identity copies these keys and drops whatever else the block
// holds.
constexpr std::array<std::string_view, 9> CONNECTOR_IDENTITY_KEYS = {"schema",
                                                                     "connector_instance_id",
                                                                     "pid",
                                                                     "connector_version",
                                                                     "client_version",
                                                                     "process_start_utc",
                                                                     "executable_basename",
                                                                     "executable_path_fingerprint",
                                                                     "connector_build_fingerprint"};

// These three limits count code points, not bytes, because cut applies them.
constexpr std::size_t SENDER_IP_CHARS = 128;
constexpr std::size_t NAME_CHARS = 80;
constexpr std::size_t REASON_CHARS = 240;

// The form the signature and the byte count are taken of, and the export writes.
pyjson::DumpsOptions canonical_options() {
  pyjson::DumpsOptions options;
  // Sorted keys make the text independent of the order in which to_json inserts them.
  options.sort_keys = true;
  options.item_separator = ",";
  options.key_separator = ":";
  return options;
}

const pyjson::DumpsOptions& canonical() {
  static const pyjson::DumpsOptions options = canonical_options();
  return options;
}

std::string cut(std::string_view text, std::size_t chars) {
  // A text never has more code points than bytes, so one whose byte size fits needs no counting.
  // Eighty two-byte letters make 160 bytes and miss this shortcut at a limit of 80, but the
  // truncation then counts code points and keeps them all.
  return text.size() <= chars ? std::string(text) : text::truncate_code_points(text, chars);
}

// The first non-empty text of a resolution entry, else `fallback`.
std::string resolution_text(const Json* resolution, std::string_view key, std::string_view fallback) {
  // A null resolution, one that is no mapping, a missing key, a value that is not text and an
  // empty text all end in the fallback, so the entry's texts need no null state.
  const Json* value = resolution != nullptr && resolution->is_object() ? find_entry(*resolution, key) : nullptr;
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    return std::string(fallback);
  }
  return value->get<std::string>();
}

// A new row of the entry's values under `keys`, null where one is missing.
Json project(const Json& entry, std::initializer_list<std::string_view> keys) {
  Json row = Json::object();
  for (std::string_view key : keys) {
    const Json* value = find_entry(entry, key);
    row[std::string(key)] = value != nullptr ? *value : Json(nullptr);
  }
  return row;
}

}  // namespace

// Reduces a packet value to something small that can be written as JSON: NaN and infinities become
// null, long text is cut, and arrays or objects become null instead of being copied.
// same_canonical_scalar relies on this, as NaN would not equal itself and every packet would look
// changed.
Json safe_scalar(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return value;
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>()) ? value : Json(nullptr);
    case Json::value_t::string:
      return cut(value.get_ref<const std::string&>(), SAFE_TEXT_CHARS);
    default:
      return nullptr;
  }
}

std::optional<double> safe_number(const Json& value, int digits) {
  // The Fenix reader decides what counts as a number; rounding comes after it, and a value it
  // refuses stays absent rather than becoming zero.
  const std::optional<double> number = fenix_sensor_coverage::safe_number(value);
  if (!number) return std::nullopt;
  return pyfloat::round_to(*number, digits);
}

// The flag keeps a key that is present with a null value apart from a missing key: the first gives
// true and a pointer to a JSON null, the second false and nullptr.
std::pair<bool, const Json*> lookup(const Json& payload, std::string_view alias) {
  const Json* found = fenix_sensor_coverage::lookup(payload, alias);
  return {found != nullptr, found};
}

std::string_view state_text(const Json& value, bool overlay) {
  using adapters::MSFSOverlayResolver;
  if (overlay) {
    // The light decoder takes a set of values, so the single one is wrapped in an array of one
    // pointer that lives through the call.
    const std::array<const Json*, 1> values = {&value};
    return adapters::to_string(MSFSOverlayResolver::decode_fenix_binary_light_set_(values));
  }
  return adapters::to_string(MSFSOverlayResolver::to_switch_state_(value));
}

// Leaves out the internal key by which record_ finds the sender, and writes the epochs as UTC
// text.
Json SenderState::public_view() const {
  Json out = Json::object();
  out["sender_ip"] = sender_ip;
  out["sender_port"] = sender_port;
  out["connector_instance_id"] = to_json_value(connector_instance_id);
  out["first_seen_utc"] = fenix_sensor_coverage::utc_iso(first_seen_epoch);
  out["last_seen_utc"] = fenix_sensor_coverage::utc_iso(last_seen_epoch);
  out["packet_count"] = packet_count;
  out["connector_identity"] = connector_identity;
  return out;
}

namespace {

// Two scalars whose canonical texts are equal: reals only equal reals of the same sign (1.0
// is not 1, -0.0 is not 0.0); integers compare by value, as their decimal texts do.
bool same_canonical_scalar(const Json& a, const Json& b) {
  if (a.is_number_float() || b.is_number_float()) {
    // The JSON comparison would call the integer 1 and the real 1.0 equal although their texts
    // differ, so mixed kinds are refused before it is reached.
    if (!a.is_number_float() || !b.is_number_float()) return false;
    const double x = a.get<double>();
    const double y = b.get<double>();
    return x == y && std::signbit(x) == std::signbit(y);
  }
  return a == b;
}

// Returns a static null for a missing id, so that two identities without one compare equal.
// Otherwise the reference points into the argument and lives only as long as it does.
const Json& instance_entry(const Json& identity) {
  static const Json null_value = nullptr;
  const Json* value = identity.is_object() ? find_entry(identity, "connector_instance_id") : nullptr;
  return value != nullptr ? *value : null_value;
}

}  // namespace

// The set of keys is fixed except for entry_kind, and frame_size depends on that. A new key with a
// constant text is measured by itself, but a new value that changes between entries must also be
// added to varying_size, or canonical_size goes wrong.
Json Entry::to_json() const {
  Json entry = Json::object();
  entry["schema"] = BEACON_DIAGNOSTICS_SCHEMA;
  entry["wall_utc"] = wall_utc;
  entry["simulator_ts"] = simulator_ts;
  entry["sender"] = Json{{"ip", sender_ip}, {"port", sender_port}};
  entry["connector_identity"] = *connector_identity;
  Json profile = Json::object();
  profile["configured"] = configured_profile;
  profile["detected"] = detected_profile;
  profile["reason"] = profile_reason;
  entry["profile"] = std::move(profile);
  Json rows = Json::array();
  for (std::size_t i = 0; i < BEACON_CANDIDATES.size(); ++i) {
    const BeaconCandidate& row = BEACON_CANDIDATES[i];
    Json candidate = Json::object();
    candidate["name"] = row.name;
    candidate["alias"] = row.alias;
    candidate["source_class"] = row.source_class;
    candidate["present"] = candidates[i].present;
    candidate["raw_value"] = candidates[i].raw_value;
    candidate["decoded_state"] = candidates[i].decoded_state;
    rows.push_back(std::move(candidate));
  }
  entry["raw_candidates"] = std::move(rows);
  Json resolution = Json::object();
  resolution["effective_state"] = state;
  resolution["selected_source"] = source;
  resolution["support"] = support;
  resolution["confidence"] = confidence;
  resolution["reason"] = reason;
  // The same reason goes under two keys here and a third in the sensor health, hence its two extra
  // turns in varying_size.
  resolution["conflict_fallback_stale_reason"] = reason;
  resolution["note"] = note;
  entry["resolution"] = std::move(resolution);
  Json health = Json::object();
  health["signal"] = "beacon_on";
  health["state"] = state;
  health["source"] = source;
  health["support"] = support;
  health["confidence"] = confidence;
  health["reason"] = reason;
  entry["sensor_health"] = std::move(health);
  Json context = Json::object();
  context["engine_count_running"] = engine_count_running;
  context["engine_evidence_reliable"] = engine_evidence_reliable;
  context["engine_evidence_source"] = engine_evidence_source;
  context["on_ground"] = on_ground;
  context["wow"] = wow;
  context["groundspeed_kts"] = groundspeed_kts;
  context["phase"] = phase;
  entry["context"] = std::move(context);
  entry["duplicate_connector"] =
      Json{{"active", duplicate_active}, {"warning", duplicate_active ? DUPLICATE_WARNING : std::string_view()}};
  // Only retained entries carry a kind; the current entry of a packet that was not retained lacks
  // the key.
  if (!entry_kind.empty()) entry["entry_kind"] = entry_kind;
  return entry;
}

namespace {

// The bytes of the canonical text that vary from entry to entry: every value but the fixed
// texts, each counted as often as the mapping repeats it.
std::size_t varying_size(const Entry& e) {
  const pyjson::DumpsOptions& options = canonical();
  std::size_t size = 0;
  // Each of these texts is counted once here; the loop below adds the further copies. A state thus
  // counts twice in all and a reason three times.
  for (const std::string* text : {&e.wall_utc, &e.sender_ip, &e.configured_profile, &e.detected_profile,
                                  &e.profile_reason, &e.state, &e.source, &e.support, &e.confidence, &e.reason,
                                  &e.note, &e.phase}) {
    size += pyjson::string_size(*text, options);
  }
  // The resolution and the sensor health both carry these; the reason a third time.
  for (const std::string* text : {&e.state, &e.source, &e.support, &e.confidence, &e.reason, &e.reason}) {
    size += pyjson::string_size(*text, options);
  }
  for (const Json* value : {&e.simulator_ts, e.connector_identity.get(), &e.engine_count_running,
                            &e.engine_evidence_reliable, &e.engine_evidence_source, &e.on_ground, &e.wow,
                            &e.groundspeed_kts}) {
    size += pyjson::dumps_size(*value, options);
  }
  size += std::to_string(e.sender_port).size();
  for (const CandidateReading& candidate : e.candidates) {
    // The 4 and 5 are the lengths of "true" and "false". In the blank entry an absent candidate
    // takes 5, so a present one correctly comes out one byte shorter.
    size += (candidate.present ? 4 : 5) + pyjson::dumps_size(candidate.raw_value, options) +
            pyjson::string_size(candidate.decoded_state, options);
  }
  size += (e.duplicate_active ? 4 : 5) +
          pyjson::string_size(e.duplicate_active ? DUPLICATE_WARNING : std::string_view(), options) +
          pyjson::string_size(e.entry_kind, options);
  return size;
}

// Keys, punctuation and fixed texts: the whole of a retained entry less its varying bytes,
// measured once on an entry of empty values.
std::size_t frame_size() {
  static const std::size_t frame = [] {
    Entry blank;
    // With a kind set, the key and its punctuation enter the frame, while the word itself is
    // subtracted again by varying_size. An entry of the longer kind "transition_or_change"
    // therefore still measures right.
    blank.entry_kind = "periodic";
    return pyjson::dumps_size(blank.to_json(), canonical()) - varying_size(blank);
  }();
  return frame;
}

}  // namespace

std::size_t Entry::canonical_size() const {
  // An entry without its kind lacks that key: measured as written.
  if (entry_kind.empty()) return pyjson::dumps_size(to_json(), canonical());
  return frame_size() + varying_size(*this);
}

// Decides whether an entry is a change worth keeping, by comparing fields without building JSON.
// Times, phase, engine data and ground speed are left out on purpose: they vary during normal
// flight and would turn nearly every packet into a transition.
bool Entry::same_signature(const Entry& other) const {
  if (sender_ip != other.sender_ip || sender_port != other.sender_port || duplicate_active != other.duplicate_active ||
      configured_profile != other.configured_profile || detected_profile != other.detected_profile ||
      profile_reason != other.profile_reason || state != other.state || source != other.source ||
      support != other.support || confidence != other.confidence || reason != other.reason || note != other.note) {
    return false;
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const CandidateReading& a = candidates[i];
    const CandidateReading& b = other.candidates[i];
    // The raw value counts besides the decoded state, so a switch going from one raw number to
    // another is a change even if both decode alike.
    if (a.present != b.present || a.decoded_state != b.decoded_state ||
        !same_canonical_scalar(a.raw_value, b.raw_value)) {
      return false;
    }
  }
  // Of the identity only the instance id counts; a different pid or client version under the same
  // id is no transition.
  return same_canonical_scalar(instance_entry(*connector_identity), instance_entry(*other.connector_identity));
}

const std::shared_ptr<const Json>& empty_connector_identity() {
  // One shared empty object serves all packets without an identity; it is const, so no holder can
  // alter it for the others.
  static const std::shared_ptr<const Json> empty = std::make_shared<const Json>(Json::object());
  return empty;
}

}  // namespace fenix_beacon_diagnostics

namespace fbd = fenix_beacon_diagnostics;

Json sanitize_connector_identity(const Json* value) {
  Json out = Json::object();
  if (value == nullptr || !value->is_object()) return out;
  for (std::string_view key : fbd::CONNECTOR_IDENTITY_KEYS) {
    const Json* raw = find_entry(*value, key);
    // A missing key is skipped rather than written as null, so the result holds only keys that
    // carry a value.
    if (raw == nullptr) continue;
    Json safe = fbd::safe_scalar(*raw);
    if (key == "pid" && !safe.is_null()) {
      // A pid the integer reader cannot convert becomes null here, and the check below then drops
      // it.
      const std::optional<std::int64_t> pid = json_readers::integer(safe, json_readers::kTruncatedOrIntegerText);
      safe = pid ? Json(*pid) : Json(nullptr);
    }
    // Null and empty text are dropped, but zero and false are values and stay.
    if (safe.is_null() || (safe.is_string() && safe.get_ref<const std::string&>().empty())) continue;
    out[std::string(key)] = std::move(safe);
  }
  return out;
}

std::string ndjson_text(const Json& rows) {
  pyjson::DumpsOptions options = fbd::canonical();
  // The shared canonical form does not set this. Rows come from the caller and may hold NaN or
  // infinity, which JSON cannot express.
  options.non_finite_as_null = true;
  std::string out;
  if (!rows.is_array()) return out;
  bool first = true;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    // The break goes before each row but the first, so the text has none at its end. As the flag
    // changes only after a row is written, skipped elements leave no blank line: an object, a
    // number and another object give two lines.
    if (!first) out += '\n';
    out += pyjson::dumps(row, options);
    first = false;
  }
  return out;
}

FenixBeaconDiagnosticsTracker::FenixBeaconDiagnosticsTracker(FenixBeaconDiagnosticsSettings settings)
    : settings_(std::move(settings)) {
  // Must come before the clamps: std::max(NaN, 1.0) returns NaN, because the comparison is false,
  // and an infinite retention would keep entries from ever growing too old.
  for (double value : {settings_.retention_sec, settings_.unchanged_interval_sec, settings_.sender_active_sec}) {
    if (!std::isfinite(value)) throw std::invalid_argument("beacon diagnostics setting is not a finite number");
  }
  settings_.retention_sec = std::max(settings_.retention_sec, 1.0);
  settings_.max_entries = std::max<std::int64_t>(settings_.max_entries, 1);
  settings_.max_bytes = std::max<std::int64_t>(settings_.max_bytes, 1024);
  // Zero is allowed and makes every packet whose time has not gone backwards due for retention.
  settings_.unchanged_interval_sec = std::max(settings_.unchanged_interval_sec, 0.0);
  settings_.sender_active_sec = std::max(settings_.sender_active_sec, 0.1);
  // Overlap is judged between pairs of senders, so a limit below two could never show one.
  settings_.max_senders = std::max<std::int64_t>(settings_.max_senders, 2);
  if (!settings_.clock) settings_.clock = iso_time::now_unix_seconds;
  // Built after the clamps, since the history gets the limits at this point and would otherwise
  // hold the unclamped ones.
  history_ = fbd::History(EventHistoryLimits{
      .retention_sec = settings_.retention_sec, .max_events = settings_.max_entries, .max_bytes = settings_.max_bytes});
}

double FenixBeaconDiagnosticsTracker::now_() const { return settings_.clock(); }

// With last_retained_ gone, the next packet is retained as a change whatever it holds. The
// identity cache is left alone; it has its own mutex.
void FenixBeaconDiagnosticsTracker::clear() {
  std::lock_guard lock(mutex_);
  history_.clear();
  senders_.clear();
  last_retained_.reset();
  last_recorded_epoch_.reset();
  duplicate_first_epoch_.reset();
  duplicate_last_epoch_.reset();
  current_.reset();
  duplicate_active_ = false;
}

void FenixBeaconDiagnosticsTracker::append_entry_(std::shared_ptr<const fbd::Entry> entry, double epoch,
                                                  bool important) {
  // The extra byte stands for the line break between rows in the NDJSON text. The size is taken
  // before the entry is moved away in the next statement.
  const auto size = static_cast<std::int64_t>(entry->canonical_size() + 1);
  // Unchanged periodic entries are marked to give way first, so that transitions last longer when
  // the limits press.
  history_.push({.epoch = epoch, .payload = std::move(entry), .size_bytes = size, .yields_first = !important});
}

void FenixBeaconDiagnosticsTracker::prune_senders_(double now_epoch) {
  const double cutoff = now_epoch - settings_.retention_sec;
  // A sender last seen exactly at the cutoff stays: with a retention of 600 and now at 1000, one
  // seen at 400 is kept and one at 399 goes.
  std::erase_if(senders_, [cutoff](const fbd::SenderState& sender) { return sender.last_seen_epoch < cutoff; });
  while (static_cast<std::int64_t>(senders_.size()) > settings_.max_senders) {
    // min_element keeps the first of equal ones: the one inserted first.
    auto oldest = std::min_element(senders_.begin(), senders_.end(),
                                   [](const auto& a, const auto& b) { return a.last_seen_epoch < b.last_seen_epoch; });
    senders_.erase(oldest);
  }
}

// Two connectors count as duplicates when both were heard recently and their lifetimes overlap.
// The result goes to duplicate_active_ and is also returned. Callers hold mutex_ and prune the
// senders first.
bool FenixBeaconDiagnosticsTracker::update_duplicate_state_(double now_epoch) {
  std::vector<const fbd::SenderState*> active;
  active.reserve(senders_.size());
  for (const fbd::SenderState& sender : senders_) {
    if (now_epoch - sender.last_seen_epoch <= settings_.sender_active_sec) active.push_back(&sender);
  }
  bool found = false;
  for (std::size_t i = 0; i < active.size() && !found; ++i) {
    for (std::size_t j = i + 1; j < active.size() && !found; ++j) {
      const fbd::SenderState& a = *active[i];
      const fbd::SenderState& b = *active[j];
      // Two spans overlap when each starts no later than the other ends. Senders seen 100 to 130
      // and 120 to 131 overlap; a connector restarted under a new id, 100 to 130 and then 131 to
      // 140, does not, as 131 is after 130.
      found = a.first_seen_epoch <= b.last_seen_epoch && b.first_seen_epoch <= a.last_seen_epoch;
    }
  }
  duplicate_active_ = found;
  if (found) {
    // The start of an episode survives short gaps and moves only after a pause longer than the
    // retention. With 600 seconds and a last overlap at 1000, one at 1500 keeps the old start,
    // while one at 1601 begins anew. The test needs the previous last time, so that is updated
    // afterwards.
    if (!duplicate_first_epoch_ ||
        (duplicate_last_epoch_ && now_epoch - *duplicate_last_epoch_ > settings_.retention_sec)) {
      duplicate_first_epoch_ = now_epoch;
    }
    duplicate_last_epoch_ = now_epoch;
  }
  return found;
}

Json FenixBeaconDiagnosticsTracker::record_packet(const FenixBeaconPacket& packet) {
  Json entry;
  record_(packet, &entry);
  return entry;
}

bool FenixBeaconDiagnosticsTracker::record_packet_duplicate_active(const FenixBeaconPacket& packet) {
  // Passing no output spares the conversion of the entry to JSON for callers that need only the
  // flag.
  return record_(packet, nullptr);
}

std::shared_ptr<const Json> FenixBeaconDiagnosticsTracker::sanitized_identity_(const Json* block) {
  // Anything but a mapping sanitizes to an empty one.
  if (block == nullptr || !block->is_object()) return fbd::empty_connector_identity();
  // A separate mutex guards the cache. record_ calls this before it takes mutex_, so the two are
  // not held together.
  std::lock_guard lock(identity_mutex_);
  return identity_sanitized_.get(
      {block}, [block] { return std::make_shared<const Json>(sanitize_connector_identity(block)); });
}

bool FenixBeaconDiagnosticsTracker::record_(const FenixBeaconPacket& packet, Json* entry_out) {
  // Thrown before anything is touched, so a refused packet leaves senders and history as they
  // were.
  if (!packet.payload.is_object()) throw std::invalid_argument("beacon diagnostics payload is not a mapping");
  // Filled through a mutable reference, then shared with the history as const. After append_entry_
  // the entry must not change, or its recorded size would no longer fit.
  auto built = std::make_shared<fbd::Entry>();
  fbd::Entry& entry = *built;
  const double epoch = packet.wall_epoch ? *packet.wall_epoch : now_();
  // Formatted before the lock: an epoch beyond the calendar fails with the state untouched.
  entry.wall_utc = fenix_sensor_coverage::utc_iso(epoch);
  entry.sender_ip = packet.sender_ip.empty() ? std::string("unknown") : fbd::cut(packet.sender_ip, fbd::SENDER_IP_CHARS);
  // A port that cannot be read as an integer becomes 0 instead of failing the packet.
  entry.sender_port = json_readers::integer(packet.sender_port, json_readers::kTruncatedOrIntegerText).value_or(0);
  entry.connector_identity = sanitized_identity_(find_entry(packet.payload, "connector_identity"));
  std::optional<std::string> instance_id;
  if (const Json* raw = find_entry(*entry.connector_identity, "connector_instance_id")) {
    // Ids that are not text are turned into text; one that is blank after stripping counts as
    // absent, and the sender then falls back to its address key.
    std::string text = text::strip(raw->is_string() ? raw->get<std::string>() : pyfloat::py_str(*raw));
    if (!text.empty()) instance_id = std::move(text);
  }

  // The entry's parts that need no state, also built before the lock. The candidates are
  // looked up as fbd::lookup does, through the listener's packet index where it shares one,
  // so that no lookup walks the packet's few hundred keys.
  const CaselessIndex index(packet.payload, CaselessFold::lower, CaselessWins::first);
  for (std::size_t i = 0; i < fbd::BEACON_CANDIDATES.size(); ++i) {
    const fbd::BeaconCandidate& row = fbd::BEACON_CANDIDATES[i];
    const Json* value = index.find_exact_first(row.alias);
    if (value == nullptr) continue;
    fbd::CandidateReading& candidate = entry.candidates[i];
    // Set even when the value is null: the key was in the packet, and the export shows that apart
    // from a missing one.
    candidate.present = true;
    candidate.raw_value = fbd::safe_scalar(*value);
    // Decodes the packet's own value, not the reduced raw_value, so cutting a long text cannot
    // alter the state.
    candidate.decoded_state = fbd::state_text(*value, row.source_class == "overlay");
  }

  const Json* resolution = packet.beacon_resolution;
  entry.state = fbd::resolution_text(resolution, "state", "unknown");
  entry.source = fbd::resolution_text(resolution, "source", "unknown");
  entry.support = fbd::resolution_text(resolution, "support", "unknown");
  // The fallback for confidence is "none", where the three texts above use "unknown".
  entry.confidence = fbd::resolution_text(resolution, "confidence", "none");
  entry.reason = fbd::cut(fbd::resolution_text(resolution, "reason", ""), fbd::REASON_CHARS);
  entry.note = fbd::cut(fbd::resolution_text(resolution, "note", ""), fbd::REASON_CHARS);

  const std::string_view configured = packet.configured_profile.empty() ? "default" : packet.configured_profile;
  std::string_view detected = configured;
  // An absent or empty detection leaves the configured name standing. With neither given, both
  // profiles read "default".
  if (packet.detected_profile && !packet.detected_profile->empty()) detected = *packet.detected_profile;
  entry.configured_profile = fbd::cut(configured, fbd::NAME_CHARS);
  entry.detected_profile = fbd::cut(detected, fbd::NAME_CHARS);
  entry.profile_reason =
      fbd::cut(packet.profile_reason.empty() ? std::string_view("configured_profile") : packet.profile_reason,
               fbd::REASON_CHARS);

  // Without a sample the context fields keep their initial values, and the same goes for a time or
  // ground speed that is not finite.
  if (const TelemetrySample* sample = packet.sample) {
    if (std::isfinite(sample->ts)) entry.simulator_ts = pyfloat::round_to(sample->ts, 3);
    entry.engine_count_running = to_json_value(sample->engine_count_running);
    // The evidence may come as a typed record or as a JSON mapping, and both feed the same two
    // fields. A key missing from the mapping leaves its field as it was.
    if (const auto* record = sample->engine_state_evidence.get<EngineStateEvidence>()) {
      entry.engine_evidence_reliable = to_json_value(record->reliable);
      entry.engine_evidence_source = record->source;
    } else if (const Json* mapping = sample->engine_state_evidence.json(); mapping != nullptr && mapping->is_object()) {
      if (const Json* value = find_entry(*mapping, "reliable")) entry.engine_evidence_reliable = *value;
      if (const Json* value = find_entry(*mapping, "source")) entry.engine_evidence_source = *value;
    }
    entry.on_ground = to_json_value(sample->on_ground);
    entry.wow = to_json_value(sample->wow);
    if (sample->gs_kts && std::isfinite(*sample->gs_kts)) entry.groundspeed_kts = pyfloat::round_to(*sample->gs_kts, 2);
  }
  entry.phase = packet.current_phase && !packet.current_phase->empty()
                    ? fbd::cut(*packet.current_phase, fbd::NAME_CHARS)
                    : std::string("unknown");

  std::lock_guard lock(mutex_);
  // An instance id identifies the connector even when its port changes. Without one the key is
  // "legacy@ip:port", so a new port makes a new sender.
  const std::string key =
      instance_id ? *instance_id : "legacy@" + entry.sender_ip + ":" + std::to_string(entry.sender_port);
  auto found =
      std::find_if(senders_.begin(), senders_.end(), [&key](const fbd::SenderState& s) { return s.key == key; });
  if (found == senders_.end()) {
    // Starts with a count of zero because the increment below runs for new and known senders
    // alike. First and last seen begin at the same epoch.
    senders_.push_back(fbd::SenderState{key, entry.sender_ip, entry.sender_port, instance_id, *entry.connector_identity,
                                        epoch, epoch, 0});
    // push_back can move the elements, so the iterator is fetched anew.
    found = std::prev(senders_.end());
  }
  found->last_seen_epoch = epoch;
  found->packet_count += 1;
  // Mostly the block the sender sent before: compared, not copied again.
  if (!entry.connector_identity->empty() && !same_json(found->connector_identity, *entry.connector_identity)) {
    // An empty identity does not get here, so a packet without the block leaves the last known one
    // in place.
    found->connector_identity = *entry.connector_identity;
  }
  // This can erase senders, so `found` must not be used after it.
  prune_senders_(epoch);
  // Must be set before the comparison below, as the duplicate flag is part of the signature: a
  // second connector appearing is itself a transition.
  entry.duplicate_active = update_duplicate_state_(epoch);

  const bool important = !last_retained_ || !entry.same_signature(*last_retained_);
  // The interval runs from the last retained entry of either kind. With 5 seconds and a retention
  // at 100, an unchanged packet at 103 is not kept and one at 105 is kept as "periodic".
  if (important || !last_recorded_epoch_ || epoch - *last_recorded_epoch_ >= settings_.unchanged_interval_sec) {
    // The kind goes in before append_entry_ measures the entry, since it is part of the text.
    entry.entry_kind = important ? "transition_or_change" : "periodic";
    append_entry_(built, epoch, important);
    last_recorded_epoch_ = epoch;
    last_retained_ = built;
  }
  if (entry_out != nullptr) *entry_out = entry.to_json();
  const bool duplicate = entry.duplicate_active;
  // The current entry follows every recorded packet, retained or not.
  current_ = std::move(built);
  history_.prune(epoch);
  return duplicate;
}

// The caller must hold mutex_; the method itself does not lock. The rows are fresh JSON copies, so
// the result can be used after the lock is released.
Json FenixBeaconDiagnosticsTracker::history_locked_(double now_epoch) {
  history_.prune(now_epoch);
  Json out = Json::array();
  for (const fbd::History::Event& event : history_) out.push_back(event.payload->to_json());
  return out;
}

Json FenixBeaconDiagnosticsTracker::history() {
  std::lock_guard lock(mutex_);
  return history_locked_(now_());
}

Json FenixBeaconDiagnosticsTracker::sensor_health_history() {
  Json rows = Json::array();
  // history() locks and unlocks by itself; the projection works on its copy without holding up
  // recording.
  for (const Json& entry : history()) {
    rows.push_back(fbd::project(entry, {"wall_utc", "simulator_ts", "sender", "sensor_health", "entry_kind"}));
  }
  return rows;
}

Json FenixBeaconDiagnosticsTracker::profile_history() {
  pyjson::DumpsOptions options;
  // With sorted keys the signature depends on the profile's content alone.
  options.sort_keys = true;
  Json rows = Json::array();
  std::optional<std::string> previous;
  for (const Json& entry : history()) {
    const Json* profile = find_entry(entry, "profile");
    std::string signature = pyjson::dumps(profile != nullptr ? *profile : Json(nullptr), options);
    // Only neighbours are compared, so a profile that returns is listed again: A, A, B, A gives
    // the rows A, B, A.
    if (previous && signature == *previous) continue;
    previous = std::move(signature);
    rows.push_back(fbd::project(entry, {"wall_utc", "simulator_ts", "sender", "profile"}));
  }
  return rows;
}

Json FenixBeaconDiagnosticsTracker::sender_inventory_locked_(double now_epoch) {
  prune_senders_(now_epoch);
  // Time alone can end an overlap, so the flag is worked out again on reading and not only when a
  // packet arrives.
  update_duplicate_state_(now_epoch);
  std::vector<const fbd::SenderState*> ordered;
  ordered.reserve(senders_.size());
  // Pointers are sorted instead of senders_ itself, whose insertion order prune_senders_ uses to
  // break ties.
  for (const fbd::SenderState& sender : senders_) ordered.push_back(&sender);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return a->first_seen_epoch < b->first_seen_epoch; });
  Json rows = Json::array();
  for (const fbd::SenderState* sender : ordered) {
    Json row = sender->public_view();
    // The same inclusive test as in update_duplicate_state_; the two must agree, or a duplicate
    // could be reported with fewer than two active senders listed.
    row["active"] = now_epoch - sender->last_seen_epoch <= settings_.sender_active_sec;
    rows.push_back(std::move(row));
  }
  return rows;
}

Json FenixBeaconDiagnosticsTracker::sender_inventory() {
  std::lock_guard lock(mutex_);
  return sender_inventory_locked_(now_());
}

Json FenixBeaconDiagnosticsTracker::summary() {
  std::lock_guard lock(mutex_);
  const double now_epoch = now_();
  history_.prune(now_epoch);
  prune_senders_(now_epoch);
  update_duplicate_state_(now_epoch);
  Json begins = nullptr;
  if (!history_.empty()) begins = history_.front().payload->wall_utc;
  // Stays true for a while after the overlap ended, unlike duplicate_active_, which tells only the
  // present state.
  const bool within_retention = duplicate_last_epoch_ && now_epoch - *duplicate_last_epoch_ <= settings_.retention_sec;
  Json current = current_ ? current_->to_json() : Json::object();
  if (!current.empty()) {
    const Json* stored = find_entry(current, "duplicate_connector");
    Json block = stored != nullptr && stored->is_object() && !stored->empty() ? *stored : Json::object();
    // The stored entry keeps the flag from when it was recorded. This copy gets the present one:
    // if the second connector has since fallen silent, the entry still says true and the summary
    // says false.
    block["active"] = duplicate_active_;
    block["warning"] = duplicate_active_ ? fbd::DUPLICATE_WARNING : std::string_view();
    current["duplicate_connector"] = std::move(block);
  }
  // The inventory reads the clock again, as a view of its own would.
  Json inventory = sender_inventory_locked_(now_());
  Json active = Json::array();
  for (const Json& row : inventory) {
    if (const Json* flag = find_entry(row, "active"); flag != nullptr && flag->is_boolean() && flag->get<bool>()) {
      active.push_back(row);
    }
  }
  // An epoch that was never set becomes null, so "no duplicate seen" cannot be read as a time.
  auto utc_or_null = [](const std::optional<double>& epoch) {
    return epoch ? Json(fenix_sensor_coverage::utc_iso(*epoch)) : Json(nullptr);
  };
  Json out = Json::object();
  out["schema"] = fbd::BEACON_DIAGNOSTICS_SCHEMA;
  out["retention_window_sec"] = settings_.retention_sec;
  out["max_entries"] = settings_.max_entries;
  out["max_bytes"] = settings_.max_bytes;
  out["unchanged_sample_interval_sec"] = settings_.unchanged_interval_sec;
  out["history_entry_count"] = static_cast<std::int64_t>(history_.size());
  out["history_bytes_approx"] = history_.bytes();
  out["history_begins_utc"] = std::move(begins);
  out["current"] = std::move(current);
  out["udp_sender_inventory"] = std::move(inventory);
  out["active_udp_senders"] = std::move(active);
  out["duplicate_connector_active"] = duplicate_active_;
  out["duplicate_connector_detected_within_retention"] = within_retention;
  // Both times outlive the overlap and remain until a later one replaces them or clear() resets
  // them.
  out["duplicate_first_seen_utc"] = utc_or_null(duplicate_first_epoch_);
  out["duplicate_last_seen_utc"] = utc_or_null(duplicate_last_epoch_);
  out["warning"] = duplicate_active_ ? fbd::DUPLICATE_WARNING : std::string_view();
  return out;
}

}  // namespace flyvane_v2::core
