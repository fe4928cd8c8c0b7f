// The receive thread of the MSFS listener and the per-packet steps from datagram to
// published sample.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/base/sole_owner.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/family.hpp"
#include "flyvane_v2/core/adapters/msfs_detail.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_values.hpp"
#include "flyvane_v2/core/nav/fslabs_fcu_diagnostics.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/fenix_approach_observations.hpp"
#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"
#include "flyvane_v2/core/sensors/spoiler_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/universal_ap_liveness.hpp"
#include "flyvane_v2/core/sensors/weight_balance_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/platform/udp_socket.hpp"

namespace flyvane_v2::core {

namespace values = msfs_udp_listener_values;
using adapters::overlay_blocks::find_entry;

namespace {

constexpr std::size_t kMaxWithheldReasons = 8;

bool periodic_packet(std::int64_t number) { return number == 1 || number == 2 || number % 300 == 0; }

std::string utc_z(double epoch) { return iso_time::iso_z(iso_time::from_unix_seconds(epoch)); }

// The parser's description without its position ("Expecting value: line 1 column 1 (char 0)").
std::string short_parse_error(const std::string& message) {
  const std::size_t at = message.find(": line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

bool loading_state(const Json& payload) {
  const std::string state = text::to_lower(values::text_form(find_entry(payload, "aircraft_identity_refresh_state")));
  return state == "loading" || state == "pending" || state == "refresh_pending" || state == "invalidated";
}

// The object published before `replaced`, now that `replaced` is kept in its place, when
// nobody else holds it any more; else nullptr. A reader that takes each new publication lets
// the previous one go only once the next is out, so the object to take back is the one
// replaced a publication before. No weak reference to a published object exists, so a count
// of one cannot rise again. Published objects are made non-const, so taking one back as
// such is allowed.
// `retired` itself, taken out, when nobody else holds it any more.
std::shared_ptr<Json> take_unheld(std::shared_ptr<const Json>& retired) {
  if (!sole_owner(retired)) return nullptr;
  return std::const_pointer_cast<Json>(std::exchange(retired, nullptr));
}

std::shared_ptr<Json> reclaim_unheld(std::shared_ptr<const Json>& retired, std::shared_ptr<const Json>&& replaced) {
  std::shared_ptr<const Json> older = std::exchange(retired, std::move(replaced));
  return take_unheld(older);
}

// Writes `diagnostics` over `map`, a map adapters::switch_diagnostics_map built before, in place: the
// texts take the storage of the ones they replace, so nothing is allocated. False, and `map`
// of no use, when its signals or members are not the ones of `diagnostics` in order.
bool rewrite_switch_map(Json& map, const adapters::MSFSSwitchDiagnostics& diagnostics) {
  const auto same_text = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
  };
  if (!map.is_object() || map.size() != diagnostics.size()) return false;
  auto* entries = map.get_ref<Json::object_t&>().data();
  std::size_t i = 0;
  for (const auto& [signal, resolution] : diagnostics) {
    auto& [key, entry] = entries[i++];
    if (key != signal || !entry.is_object() || entry.size() != 6) return false;
    auto* members = entry.get_ref<Json::object_t&>().data();
    const std::string_view texts[6] = {adapters::to_string(resolution.state), resolution.source, resolution.support,
                                       adapters::to_string(resolution.confidence), resolution.reason, resolution.note};
    static constexpr std::string_view kNames[6] = {"state", "source", "support", "confidence", "reason", "note"};
    for (std::size_t m = 0; m < 6; ++m) {
      if (!same_text(members[m].first, kNames[m]) || !members[m].second.is_string()) return false;
      // Most texts are the ones the map held two packets before: compared, not copied.
      std::string& text = members[m].second.get_ref<std::string&>();
      if (!same_text(text, texts[m])) text.assign(texts[m]);
    }
  }
  return true;
}

// The members the map publishes, entry by entry in order.
bool same_switch_map(const adapters::MSFSSwitchDiagnostics& a, const adapters::MSFSSwitchDiagnostics& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    const adapters::SwitchResolution& l = x.second;
    const adapters::SwitchResolution& r = y.second;
    return x.first == y.first && l.state == r.state && l.confidence == r.confidence && l.source == r.source &&
           l.support == r.support && l.reason == r.reason && l.note == r.note;
  });
}

// "a", an optional hyphen or blank, then "320", as a whole word in any case. Bytes beyond
// ASCII count as word characters (they are letters in the titles the simulator reports).
bool names_a320(std::string_view title) {
  const auto word = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) != 0 || c == '_';
  };
  for (std::size_t i = 0; i < title.size(); ++i) {
    if ((title[i] != 'a' && title[i] != 'A') || (i > 0 && word(title[i - 1]))) continue;
    std::size_t at = i + 1;
    if (at < title.size() && (title[at] == '-' || title[at] == ' ')) ++at;
    if (title.compare(at, 3, "320") == 0 && (at + 3 == title.size() || !word(title[at + 3]))) return true;
  }
  return false;
}

// The Fenix approach candidate of a packet whose aircraft identity is fresh: the variant by
// the title and the raw values of the approach sources it carries, in table order.
std::optional<Json> fenix_approach_candidate(const Json& payload) {
  const Json* state = find_entry(payload, "aircraft_identity_refresh_state");
  std::string refresh;
  if (state != nullptr && state->is_string()) {
    refresh = state->get_ref<const std::string&>();  // not trimmed: " fresh" is not fresh
  } else if (state != nullptr && pyjson::truthy(*state)) {
    refresh = values::text_form(state);
  }
  if (text::to_lower(refresh) != "fresh") return std::nullopt;
  const Json* title = find_entry(payload, "TITLE");
  if (title == nullptr || !pyjson::truthy(*title)) title = find_entry(payload, "aircraft_title");
  const std::string title_text = title != nullptr && pyjson::truthy(*title) ? values::text_form(title) : std::string();
  Json sources = Json::object();
  for (const auto& row : fenix_approach_observations::SOURCES) {
    if (const Json* value = find_entry(payload, row.source)) sources[std::string(row.source)] = *value;
  }
  Json candidate = Json::object();
  candidate["variant"] = names_a320(title_text) ? "A320" : "UNKNOWN";
  candidate["sources"] = std::move(sources);
  return candidate;
}

// The text of a profile context member; unset when missing or null. One body for the three.
[[gnu::noinline]] std::optional<std::string> context_text(const Json& context, const char* key) {
  const Json* value = find_entry(context, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return values::text_form(value);
}

}  // namespace

struct MSFSUdpTelemetryListener::Packet {
  std::string host;
  std::int64_t port = 0;
  std::size_t length = 0;
  Json payload;
  SenderDecision decision;
  std::int64_t number = 0;  // the listener packet number, from 1 in each run
  // The runtime family hint, worked out once: the members it reads are not changed after.
  std::string family_hint;
  // The payload's layout as the family hint's index matched it, marked before the listener
  // adds its members (JsonObjectMap::mark_layout); unset for a payload that is no mapping.
  std::optional<Json::object_t::LayoutMark> layout_mark;
  // Whether the payload's members still hold what the datagram's member texts
  // (decoded_texts_) read: the layout it had when parsed, and no value written since.
  bool decoded_texts_hold = false;
  std::uint64_t decoded_layout_stamp = 0;
};

// ---------------------------------------------------------------------------------------
// The loop

void MSFSUdpTelemetryListener::run_loop_(std::shared_ptr<platform::UdpSocket> socket) {
  receive_buffer_.resize(MAX_PACKET_BYTES);
  std::map<std::string, double> error_logged_at;  // error text -> monotonic time of its line
  std::set<std::string> failure_kinds_logged;
  while (!stop_requested_.load()) {
    const platform::ReceiveResult received = socket->receive_from(receive_buffer_);
    if (stop_requested_.load()) break;
    if (received.status == platform::ReceiveStatus::timed_out) {
      tell_held_ignored_packets_(false);
      continue;
    }
    if (received.status == platform::ReceiveStatus::shut_down) break;
    if (received.status == platform::ReceiveStatus::failed) {
      // A lasting error must not spin: back off, and write each distinct text at most once
      // per interval.
      const std::string text = received.error ? received.error->message : std::string("unknown error");
      const double now = monotonic_now_();
      auto it = error_logged_at.find(text);
      if (it == error_logged_at.end() || now - it->second >= RECEIVE_ERROR_LOG_INTERVAL_SEC) {
        error_logged_at[text] = now;
        emit_log_("MSFS UDP listener socket error: " + text + ".");
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(RECEIVE_ERROR_BACKOFF_SEC));
      continue;
    }
    try {
      process_datagram_(std::string_view(receive_buffer_.data(), received.size), received.sender.host,
                        received.sender.port);
    } catch (...) {
      // One packet's failure drops that packet only; the stream goes on.
      const std::string kind = current_exception_type_name();
      if (failure_kinds_logged.insert(kind).second) {
        emit_log_("MSFS UDP packet processing failed safely: " + kind + ".");
      }
    }
    if (ignored_packet_lines_.holding()) tell_held_ignored_packets_(false);
  }
  tell_held_ignored_packets_(true);
  // On a stop whose wait ran out this thread is the last user of the endpoint.
  if (stop_requested_.load()) socket->close();
}

void MSFSUdpTelemetryListener::log_ignored_packet_(const std::string& line) {
  if (std::optional<std::string> written = ignored_packet_lines_.admit(line, monotonic_now_())) {
    emit_log_(std::move(*written));
  }
}

void MSFSUdpTelemetryListener::tell_held_ignored_packets_(bool all) {
  for (std::string& line : ignored_packet_lines_.take_due(monotonic_now_(), all)) emit_log_(std::move(line));
}

std::optional<Json> MSFSUdpTelemetryListener::decode_payload_(std::string_view bytes) {
  pyjson::ParseOptions options{.allow_nan_literals = true,
                               .reject_duplicate_keys = false,
                               .allow_bom = false,
                               .strict_utf8 = true,
                               .max_depth = 256};
  // A strict read that succeeds has decoded every byte as UTF-8 (outside strings only
  // ASCII parses), so the separate check of the whole datagram is left to the packets it
  // refuses: those are not UTF-8, or hold a lone surrogate escape, which is read as U+FFFD,
  // or are no JSON.
  auto parsed = pyjson::parse(bytes, options, std::move(spare_payload_), spare_texts_hold_ ? &spare_texts_ : nullptr,
                              &decoded_texts_);
  spare_payload_ = Json();
  spare_texts_hold_ = false;
  if (!parsed.ok()) {
    if (!text::is_valid_utf8(bytes)) {
      log_ignored_packet_("MSFS UDP packet ignored: payload is not UTF-8.");
      return std::nullopt;
    }
    options.strict_utf8 = false;
    parsed = pyjson::parse(bytes, options);
  }
  if (!parsed.ok()) {
    log_ignored_packet_("MSFS UDP packet ignored: invalid JSON (" + short_parse_error(parsed.error().message) + ").");
    return std::nullopt;
  }
  Json payload = std::move(parsed).value();
  if (!payload.is_object()) {
    log_ignored_packet_("MSFS UDP packet ignored: JSON root must be an object.");
    return std::nullopt;
  }
  return payload;
}

void MSFSUdpTelemetryListener::process_datagram_(std::string_view bytes, const std::string& host, std::int64_t port) {
  Packet packet;
  packet.host = host;
  packet.port = port;
  packet.length = bytes.size();
  std::optional<Json> payload = decode_payload_(bytes);
  if (!payload) {
    connector_sender_arbiter_->record_malformed_packet();
    return;
  }
  packet.payload = std::move(*payload);
  if (!decoded_texts_.members.empty() && packet.payload.is_object()) {
    packet.decoded_texts_hold = true;
    packet.decoded_layout_stamp = packet.payload.get_ref<const Json::object_t&>().layout_stamp();
  }
  if (!admit_(packet)) return;
  observe_sensor_audit_(packet);
  annotate_(packet);
  normalise_and_publish_(packet);
}

// ---------------------------------------------------------------------------------------
// Arbitration and the failover rewrite

void MSFSUdpTelemetryListener::remember_ownership_signature_(const std::string& sender_key, const std::string& reason,
                                                             bool& first_time) {
  first_time = false;
  auto signature = std::make_pair(sender_key, reason);
  if (ownership_log_signatures_.contains(signature)) return;
  if (ownership_log_signatures_.size() >= OWNERSHIP_LOG_SIGNATURES_MAX) {
    // Pairs of senders the arbiter no longer tracks make room first; when none does, the
    // new pair goes unlogged rather than let the set grow.
    std::erase_if(ownership_log_signatures_,
                  [&](const auto& entry) { return !connector_sender_arbiter_->tracks_sender(entry.first); });
    if (ownership_log_signatures_.size() >= OWNERSHIP_LOG_SIGNATURES_MAX) return;
  }
  ownership_log_signatures_.insert(std::move(signature));
  first_time = true;
}

bool MSFSUdpTelemetryListener::admit_(Packet& packet) {
  packet.decision = connector_sender_arbiter_->observe(packet.payload, packet.host, packet.port);
  const SenderDecision& decision = packet.decision;
  if (!decision.accepted) {
    bool first_time = false;
    remember_ownership_signature_(decision.sender_key, decision.reason, first_time);
    if (!first_time) return false;
    if (decision.conflict) {
      emit_log_("MSFS connector ownership conflict: sender=" + decision.sender_key + " reason=" + decision.reason + ".");
    } else if (decision.reason.find("duplicate") != std::string::npos) {
      emit_log_("Extra compatible MSFS connector detected; sender=" + decision.sender_key + " ignored.");
    }
    return false;
  }
  if (decision.authority_changed && decision.reason == "authoritative_sender_stale_compatible_failover") {
    std::optional<std::int64_t> held;
    {
      std::lock_guard lock(lock_);
      held = coverage_identity_generation_;
    }
    if (held) {
      for (const char* key : {"aircraft_identity_generation", "aircraft_identity_source_generation",
                              "connector_adapter_hint_generation", "runtime_adapter_hint_generation"}) {
        if (packet.payload.contains(key)) packet.payload[key] = *held;
      }
    }
    packet.payload["connector_transport_failover"] = true;
    packet.decoded_texts_hold = false;  // values written over
    emit_log_("MSFS connector transport failover completed: authoritative_sender=" + decision.sender_key + ".");
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The sensor audit under the FSLabs FCU fence

std::shared_ptr<const Json> MSFSUdpTelemetryListener::fenced_audit_payload_(const std::shared_ptr<const Json>& payload) {
  const Json* envelope = find_entry(*payload, fslabs_fcu_diagnostics::ENVELOPE_KEY);
  if (envelope == nullptr || envelope->is_null()) return payload;
  std::string reason;
  {
    std::lock_guard lock(lock_);
    const Json* effective = find_entry(coverage_profile_context_, "effective_profile");
    const Json* locked = find_entry(coverage_profile_context_, "session_profile_locked");
    const Json* generation = find_entry(*envelope, "profile_generation");
    if (effective == nullptr || *effective != "fslabs_a321" || locked == nullptr || !pyjson::truthy(*locked)) {
      reason = "profile_not_fslabs_locked";
    } else if (fslabs_audit_scoped_generation_ != fslabs_profile_generation_) {
      reason = "audit_scope_not_current";
    } else if (!envelope->is_object() || generation == nullptr || !generation->is_number_integer() ||
               generation->get<std::int64_t>() != fslabs_profile_generation_) {
      reason = "profile_generation_mismatch";
    } else {
      return payload;
    }
    if (fslabs_fcu_withheld_.contains(reason) || fslabs_fcu_withheld_.size() < kMaxWithheldReasons) {
      Json& count = fslabs_fcu_withheld_[reason];
      count = count.is_number_integer() ? count.get<std::int64_t>() + 1 : 1;
    }
  }
  Json without = Json::object();
  for (auto it = payload->begin(); it != payload->end(); ++it) {
    if (it.key() != fslabs_fcu_diagnostics::ENVELOPE_KEY) without[it.key()] = it.value();
  }
  return std::make_shared<const Json>(std::move(without));
}

void MSFSUdpTelemetryListener::observe_sensor_audit_(Packet& packet) {
  std::lock_guard gate(audit_gate_);
  if (!sensor_audit_) return;
  try {
    // The observer keeps what it is given: an immutable snapshot of the payload as it
    // stands now, never the loop's working copy.
    auto audit_payload = fenced_audit_payload_(std::make_shared<const Json>(packet.payload));
    std::optional<Json> freshness;
    if (automatic_fma_enabled_) {
      const MsfsStandardApPacket ap = msfs_standard_ap_packet(*audit_payload);
      Json entries = Json::object();
      for (std::string_view source : MSFS_STANDARD_AP_SOURCES) {
        const bool fresh = ap.valid && ap.values.contains(source);
        entries[std::string(source)] = Json{{"fresh", fresh}};
      }
      freshness = std::move(entries);
      if (ap.valid && !ap.values.empty()) {
        Json overlaid = *audit_payload;
        for (auto it = ap.values.begin(); it != ap.values.end(); ++it) overlaid[it.key()] = it.value();
        audit_payload = std::make_shared<const Json>(std::move(overlaid));
      }
    }
    sensor_audit_->observe_payload(std::move(audit_payload), freshness,
                                   values::payload_nonnegative_int(packet.payload, "connector_source_generation"),
                                   values::payload_nonnegative_int(packet.payload, "aircraft_identity_generation"));
  } catch (...) {
    emit_log_("MSFS sensor audit observation failed safely: " + current_exception_type_name() + ".");
  }
}

// ---------------------------------------------------------------------------------------
// Packet number, family hint, identity boundary and SimConnect generation

void MSFSUdpTelemetryListener::annotate_(Packet& packet) {
  Json& payload = packet.payload;
  {
    std::lock_guard lock(lock_);
    packet.number = published_->packet_count + 1;
  }
  if (periodic_packet(packet.number)) {
    emit_log_("MSFS UDP packet received from " + packet.host + ":" + std::to_string(packet.port) + " (" +
              std::to_string(packet.length) + " bytes, packet=" + std::to_string(packet.number) + ").");
  }
  // The connector's probe evidence reaches later steps only fenced and validated. The fence
  // removes the probe block or writes it in its place.
  observe_field_instrumentation_(payload);

  const std::optional<std::int64_t> identity_generation =
      values::payload_nonnegative_int(payload, "aircraft_identity_generation");
  {
    static_assert(adapters::PACKET_KEY_FOLD == CaselessFold::lower && adapters::PACKET_KEY_WINS == CaselessWins::last);
    // Worked out on the connector's members alone (the listener's, added below, are none of
    // the identity keys it reads). A payload parsed into the storage of one whose members the
    // listener took back to this mark keeps the layout stamp the hint's index matched, so its
    // keys are not compared again.
    packet.family_hint = family_hint_(payload);
    if (payload.is_object()) {
      auto& members = payload.get_ref<Json::object_t&>();
      // Anything erased or added since the parse, and the member texts no longer pair up.
      packet.decoded_texts_hold = packet.decoded_texts_hold && members.layout_stamp() == packet.decoded_layout_stamp &&
                                  members.size() == decoded_texts_.members.size();
      packet.layout_mark = members.mark_layout();
    }
    if (!payload.contains("msfs_listener_packet_sequence")) payload["msfs_listener_packet_sequence"] = packet.number;
    const std::string& hint = packet.family_hint;
    if (!hint.empty()) {
      std::string observed_at = utc_z(wall_now_());
      if (!payload.contains("runtime_adapter_hint")) payload["runtime_adapter_hint"] = hint;
      if (!payload.contains("runtime_adapter_hint_observed_at_utc")) {
        payload["runtime_adapter_hint_observed_at_utc"] = std::move(observed_at);
      }
      if (identity_generation && !payload.contains("runtime_adapter_hint_generation")) {
        payload["runtime_adapter_hint_generation"] = *identity_generation;
      }
    }
  }

  // Identity boundary: a new aircraft identity generation resets the coverage state unless
  // the session profile is locked; a new connector instance withdraws the FSLabs context.
  const std::optional<std::string> instance = values::payload_connector_instance_id(payload);
  bool generation_changed = false;
  bool session_locked = false;
  std::optional<std::int64_t> previous_generation;
  {
    std::lock_guard lock(lock_);
    previous_generation = coverage_identity_generation_;
    const Json* locked = find_entry(coverage_profile_context_, "session_profile_locked");
    session_locked = locked != nullptr && pyjson::truthy(*locked);
    generation_changed = previous_generation && identity_generation && *previous_generation != *identity_generation;
    const bool instance_changed = coverage_connector_instance_id_ && instance && *coverage_connector_instance_id_ != *instance;
    if (identity_generation) coverage_identity_generation_ = identity_generation;
    if (instance) coverage_connector_instance_id_ = instance;
    if (instance_changed) fslabs_profile_context_valid_ = false;
  }
  if (generation_changed && !session_locked) {
    archive_previous_profile_coverage_(previous_generation, identity_generation);
    clear_profile_trackers_();
    std::string profile;
    {
      std::lock_guard lock(lock_);
      profile = profile_name_;
    }
    commit_profile_context_(Json{{"configured_profile", profile},
                                 {"detected_profile", nullptr},
                                 {"effective_profile", "default"},
                                 {"session_profile_locked", false},
                                 {"identity_generation", *identity_generation}});
    {
      std::lock_guard lock(lock_);
      last_profile_reset_signature_ = std::make_pair(std::string("aircraft_identity_generation_changed"), identity_generation);
    }
    emit_log_("MSFS profile coverage reset: reason=aircraft_identity_generation_changed generation=" +
              std::to_string(*identity_generation) + ".");
  }

  {
    std::lock_guard lock(lock_);
    const auto simconnect = values::payload_nonnegative_int(payload, "connector_simconnect_generation");
    if (coverage_simconnect_generation_ && coverage_simconnect_generation_ != simconnect) {
      fslabs_profile_context_valid_ = false;
    }
    coverage_simconnect_generation_ = simconnect;
  }
  (void)send_fslabs_profile_confirmation_();  // sends only while the context is confirmable
}

std::string MSFSUdpTelemetryListener::family_hint_(const Json& payload) {
  static_assert(adapters::PACKET_KEY_FOLD == CaselessFold::lower && adapters::PACKET_KEY_WINS == CaselessWins::last);
  const CaselessIndex& index = hint_index_cache_.index_for(payload);
  return std::string(family_hints_->hint(adapters::PacketLookup(index)));
}

std::pair<std::string, std::string> MSFSUdpTelemetryListener::profile_resolution_diagnostics_(
    const std::shared_ptr<const AircraftProfile>& configured_profile, const std::string& profile_name,
    const std::string& hint) {
  try {
    const adapters::MSFSResolvedProfile configured =
        configured_profile ? adapters::MSFSResolvedProfile::loaded(configured_profile) : adapters::MSFSResolvedProfile{};
    std::string configured_name = adapters::msfs_detail::resolve_profile_name_(configured.ref());
    if (configured_name.empty()) configured_name = profile_name;
    const adapters::MSFSResolvedProfile chosen =
        adapter_->resolve_runtime_profile_override_(configured, configured_name, hint);
    std::string resolved_name = adapters::msfs_detail::resolve_profile_name_(chosen.ref());
    if (resolved_name.empty()) resolved_name = configured_name;
    if (resolved_name != configured_name) return {resolved_name, "runtime_identity_override:" + hint};
    return {resolved_name, "configured_profile_with_runtime_hint:" + hint};
  } catch (...) {
    return {profile_name, "profile_diagnostics_unavailable"};
  }
}

// ---------------------------------------------------------------------------------------
// Normalisation, stamps, evidence and publication

// What the steps from normalisation to publication hand on, for one packet.
struct MSFSUdpTelemetryListener::PublishPass {
  const Json& payload;
  std::string profile_name{};  // the configured name, read once for the pass
  std::shared_ptr<const AircraftProfile> profile{};
  adapters::MSFSSwitchDiagnostics switches{};  // this packet's switch resolutions
  std::shared_ptr<TelemetrySample> sample{};   // the pass's own until publication
  double received_epoch = 0.0;
  std::shared_ptr<const Json> diagnostics{};  // the switch diagnostics map published with the sample
  // The delivery diagnostics block the sample shares, the pass's own to extend until publication.
  std::shared_ptr<Json> delivery_diagnostics{};
  // What the runtime family hint would select, and why.
  std::string detected_profile{};
  std::string profile_reason{};
  std::string phase{};  // the diagnostic phase, read with the coverage context
};

void MSFSUdpTelemetryListener::normalise_and_publish_(Packet& packet) {
  PublishPass pass = normalise_(packet);
  observe_definition_delivery_(pass);
  bind_weight_balance_evidence(*pass.sample);
  bind_engine_sensor_evidence(*pass.sample);
  bind_spoiler_sensor_evidence(*pass.sample);
  stamp_pause_and_slew_(pass);
  resolve_switch_map_(pass);
  bind_frame_(pass);
  record_shadow_evidence_(pass);
  resolve_profile_diagnostics_(packet, pass);
  feed_coverage_(pass);
  feed_beacon_diagnostics_(packet, pass);
  publish_(packet, pass);
}

// The evidence steps are diagnostics beside the pipeline: a failing one costs the sample
// that evidence only, never the sample, and is logged once per step and error kind.
template <typename Work>
void MSFSUdpTelemetryListener::evidence_step_(std::string_view step, Work&& work) {
  try {
    work();
  } catch (...) {
    std::string kind = current_exception_type_name();
    if (evidence_failure_kinds_logged_.emplace(std::string(step), kind).second) {
      emit_log_(std::string(step) + " failed safely: " + kind + ".");
    }
  }
}

MSFSUdpTelemetryListener::PublishPass MSFSUdpTelemetryListener::normalise_(Packet& packet) {
  PublishPass pass{.payload = packet.payload};
  const Json& payload = packet.payload;
  {
    std::lock_guard lock(lock_);
    pass.profile_name = profile_name_;
  }
  // Through the shared cache: no profile file is read per packet in steady state, and a
  // changed name applies from the next packet.
  pass.profile = profile_cache_->load(pass.profile_name);
  // The family hint annotate_ worked out is the pass's own (the members added since are
  // none of the identity keys it reads), so the pass does not work it out again.
  // The cache's record is shared and never changed: the pass may find its work for it again.
  // The diagnostics are written over the map resolve_switch_map_ handed back a pass before.
  // The packet's index is the one the later steps share, so its keys are compared with the
  // layout's once a packet; the keys the family hint's index matched are compared as a block.
  static_assert(adapters::PACKET_KEY_FOLD == CaselessFold::lower && adapters::PACKET_KEY_WINS == CaselessWins::last);
  adapters::MSFSSharedNormalization normalized = adapter_->normalize_shared(
      payload, pass.profile, packet.family_hint,
      packet.layout_mark ? packet_index_cache_.index_for(payload, hint_index_cache_, packet.layout_mark->stamp,
                                                         packet.layout_mark->size, packet.layout_mark->since)
                         : packet_index_cache_.index_for(payload, hint_index_cache_));
  pass.sample = std::move(normalized.sample);
  pass.switches = std::move(normalized.diagnostics);

  TelemetrySample& sample = *pass.sample;
  pass.received_epoch = wall_now_();
  sample.source_ts =
      values::payload_float(payload, {"source_sim_time", "ABSOLUTE TIME", "ts", "timestamp"}).value_or(sample.ts);
  const std::string kind = values::text_form(find_entry(payload, "source_sim_time_kind"));
  sample.source_ts_kind = kind.empty() ? std::string("msfs_absolute_time") : kind;
  stamp_listener_sample(sample, msfs_listener_sample_stamps(payload, packet.number, utc_z(pass.received_epoch)));
  sample.received_monotonic = monotonic_now_();
  return pass;
}

// Definition delivery, under the profile generation and name current now.
void MSFSUdpTelemetryListener::observe_definition_delivery_(PublishPass& pass) {
  TelemetrySample& sample = *pass.sample;
  evidence_step_("MSFS definition delivery observation", [&] {
    msfs_definition_delivery::DeliveryContext delivery;
    {
      std::lock_guard lock(lock_);
      delivery.profile_generation = fslabs_profile_generation_;
      const Json* effective = find_entry(coverage_profile_context_, "effective_profile");
      delivery.profile_name = effective != nullptr && pyjson::truthy(*effective) ? values::text_form(effective) : profile_name_;
    }
    delivery.instance = sample.source_instance_id;
    delivery.aircraft_generation = sample.aircraft_identity_generation;
    sample.msfs_definition_delivery = definition_delivery_->observe(pass.payload, delivery);
    // Taken in bind_frame_, with the statistics, when both answer alike.
    if (!alike_delivery_diagnostics_) {
      // Written over a block taken back, when there is one; bind_frame_ extends it before
      // the sample is published.
      std::shared_ptr<Json> block = std::exchange(spare_delivery_diagnostics_, nullptr);
      if (block == nullptr) {
        block = std::make_shared<Json>();
      } else if (block->is_object() && frame_stats_.is_object()) {
        // The statistics' members this block took go back to be written over.
        for (auto& [key, value] : frame_stats_.get_ref<Json::object_t&>()) {
          if (const auto taken = block->find(key); taken != block->end()) value = std::move(*taken);
        }
      }
      definition_delivery_->write_diagnostics(*block);
      sample.msfs_delivery_diagnostics = Evidence::shared_json(block);
      pass.delivery_diagnostics = std::move(block);
    }
  });
}

void MSFSUdpTelemetryListener::stamp_pause_and_slew_(PublishPass& pass) {
  const Json& payload = pass.payload;
  TelemetrySample& sample = *pass.sample;
  sample.paused = values::payload_optional_bool(payload, {"source_paused", "SIM PAUSED"});
  sample.slew_active = values::payload_optional_bool(payload, {"source_slew_active", "IS SLEW ACTIVE"});
  Json freshness = Json::object();
  for (const auto& [field, members] : {std::pair{"paused", std::pair{"source_paused", "SIM PAUSED"}},
                                       std::pair{"slew_active", std::pair{"source_slew_active", "IS SLEW ACTIVE"}}}) {
    const char* source = payload.contains(members.first) ? members.first
                         : payload.contains(members.second) ? members.second
                                                            : nullptr;
    if (source == nullptr) continue;
    Json entry = Json::object();
    entry["fresh"] = true;
    entry["age_sec"] = 0.0;
    entry["source"] = source;
    entry["source_generation"] = sample.source_generation ? Json(*sample.source_generation) : Json(nullptr);
    freshness[field] = std::move(entry);
  }
  if (!freshness.empty()) sample.field_freshness = std::move(freshness);
}

// The switch diagnostics map: the frame binding reads it, the beacon diagnostics take its
// "beacon_on" entry, and it is published with the sample. Switches mostly resolve as they
// did a packet before: then the published map is shared, neither rebuilt nor freed.
void MSFSUdpTelemetryListener::resolve_switch_map_(PublishPass& pass) {
  if (!last_switch_map_ || !last_switch_diagnostics_ || !same_switch_map(*last_switch_diagnostics_, pass.switches)) {
    // The map published before the last one, once nobody holds it, is written over; made
    // non-const, so the listener may take it back.
    std::shared_ptr<Json> map = std::move(spare_switch_map_);
    // Right after another change the spare went to that one: the map it replaced, retired
    // since, serves once nobody holds it.
    if (map == nullptr) map = take_unheld(retired_switch_map_);
    if (map == nullptr || !rewrite_switch_map(*map, pass.switches)) {
      map = std::make_shared<Json>(adapters::switch_diagnostics_map(pass.switches));
    }
    last_switch_map_ = std::move(map);
    if (!last_switch_diagnostics_) last_switch_diagnostics_ = std::make_unique<adapters::MSFSSwitchDiagnostics>();
    std::swap(*last_switch_diagnostics_, pass.switches);
  }
  pass.diagnostics = last_switch_map_;
  // Read for the last time: the next pass writes its resolutions over it.
  adapter_->recycle_diagnostics(std::move(pass.switches));
}

// Frame binding: a failing binder leaves the fallback binding, and the statistics still
// count it; failing statistics leave the delivery diagnostics as they were.
void MSFSUdpTelemetryListener::bind_frame_(PublishPass& pass) {
  const Json& payload = pass.payload;
  TelemetrySample& sample = *pass.sample;
  try {
    if (alike_frame_binding_) {
      sample.msfs_frame_binding = Evidence::shared_json(alike_frame_binding_);
    } else {
      sample.msfs_frame_binding = frame_continuity_->observe_frame(sample, payload, *pass.diagnostics,
                                                                   pass.received_epoch, sample.received_monotonic);
      if (frame_continuity_->answers_alike()) {
        alike_frame_binding_ = std::make_shared<const Json>(*sample.msfs_frame_binding);
        sample.msfs_frame_binding = Evidence::shared_json(alike_frame_binding_);
      }
    }
  } catch (...) {
    Json fallback = Json::object();
    fallback["contract"] = nullptr;
    fallback["reason"] = "observe_frame_error";
    sample.msfs_frame_binding = std::move(fallback);
  }
  evidence_step_("MSFS frame binding statistics", [&] {
    if (alike_delivery_diagnostics_) {
      sample.msfs_delivery_diagnostics = Evidence::shared_json(alike_delivery_diagnostics_);
    } else {
      const Json* request = find_entry(payload, "msfs_acquisition_request");
      frame_binding_stats_->observe(*sample.msfs_frame_binding, request != nullptr ? *request : Json(nullptr));
      if (sample.msfs_delivery_diagnostics && sample.msfs_delivery_diagnostics->is_object()) {
        frame_binding_stats_->write_diagnostics(frame_stats_);
        if (frame_stats_.is_object()) {
          // The tracker's block was made for this sample alone: extended where it is, not copied.
          Json& merged = pass.delivery_diagnostics != nullptr ? *pass.delivery_diagnostics
                                                              : sample.msfs_delivery_diagnostics.mutable_json();
          for (auto& [key, value] : frame_stats_.get_ref<Json::object_t&>()) merged[key] = std::move(value);
        }
      }
      if (definition_delivery_->answers_alike() && frame_binding_stats_->answers_alike() &&
          sample.msfs_delivery_diagnostics) {
        alike_delivery_diagnostics_ = std::make_shared<const Json>(*sample.msfs_delivery_diagnostics);
        sample.msfs_delivery_diagnostics = Evidence::shared_json(alike_delivery_diagnostics_);
      }
    }
  });
}

// The replay and loading flags, and the air/ground and navigation guidance evidence.
void MSFSUdpTelemetryListener::record_shadow_evidence_(PublishPass& pass) {
  const Json& payload = pass.payload;
  TelemetrySample& sample = *pass.sample;
  sample.replay_active = values::payload_optional_bool(payload, {"source_replay_active"});
  sample.aircraft_loading = loading_state(payload);

  // One case-folded index of the packet answers both shadow modules' lookups, each under
  // its own precedence, so neither walks a few hundred keys per alias.
  const CaselessIndex::Share share(packet_index_cache_.index_for(payload));
  evidence_step_("MSFS air/ground field evidence",
                 [&] { sample.air_ground_field_evidence = air_ground_field_evidence_builder_(payload, sample); });
  evidence_step_("MSFS air/ground field evidence tracker",
                 [&] { air_ground_field_evidence_tracker_->record(payload, sample); });
  evidence_step_("MSFS navigation guidance evidence tracker",
                 [&] { nav_guidance_evidence_tracker_->record(payload, sample); });
}

// What the runtime family hint would select, for the Fenix candidate, the coverage
// fallback and the beacon diagnostics.
void MSFSUdpTelemetryListener::resolve_profile_diagnostics_(const Packet& packet, PublishPass& pass) {
  const std::string& hint = packet.family_hint;
  std::tie(pass.detected_profile, pass.profile_reason) =
      profile_resolution_diagnostics_(pass.profile, pass.profile_name, hint);
  if (pass.detected_profile == "fenix" && hint == "fenix") {
    if (std::optional<Json> candidate = fenix_approach_candidate(pass.payload)) {
      pass.sample->fenix_approach_candidate = std::move(*candidate);
    }
  }
}

// Coverage: the committed context, or the detected profile while none is committed. Its
// texts are read under the lock, not the whole context copied out.
void MSFSUdpTelemetryListener::feed_coverage_(PublishPass& pass) {
  const Json& payload = pass.payload;
  MSFSCoveragePacket coverage{payload, *pass.sample, *pass.diagnostics, {}, {}, {}, false,
                              values::payload_nonnegative_int(payload, "aircraft_identity_generation")};
  bool context_empty = false;
  {
    std::lock_guard lock(lock_);
    pass.phase = diagnostic_phase_;
    const Json& context = coverage_profile_context_;
    context_empty = context.empty();
    if (!context_empty) {
      coverage.configured_profile = context_text(context, "configured_profile").value_or("");
      coverage.detected_profile = context_text(context, "detected_profile");
      coverage.effective_profile = context_text(context, "effective_profile");
      const Json* locked = find_entry(context, "session_profile_locked");
      coverage.session_profile_locked = locked != nullptr && locked->is_boolean() && locked->get<bool>();
    }
  }
  if (context_empty) {
    coverage.configured_profile = pass.profile_name;
    coverage.detected_profile = pass.detected_profile;
    coverage.effective_profile = pass.detected_profile;
  }
  if (coverage.configured_profile.empty()) coverage.configured_profile = "default";
  if (!coverage.session_profile_locked && loading_state(payload)) return;
  // One case-folded index of the packet answers every member's lookups (the Fenix member's
  // lower-cased ones too), so that no member indexes the packet's few hundred keys again.
  const CaselessIndex::Share share(packet_index_cache_.index_for(payload));
  using A = MSFSCoverageAircraft;
  for (A aircraft : {A::fbw_a32nx, A::fenix, A::fslabs_a321, A::pmdg777, A::pmdg737, A::inibuilds_a359, A::md82,
                     A::md83}) {
    // Diagnostics only: a failing tracker costs neither the sample nor the trackers after it.
    try {
      coverage_trackers_[static_cast<std::size_t>(aircraft)]->record_packet(coverage);
    } catch (...) {
      std::string kind = current_exception_type_name();
      if (coverage_failure_kinds_logged_.insert(kind).second) {
        emit_log_("MSFS sensor coverage capture failed safely: " + kind + ".");
      }
    }
  }
}

void MSFSUdpTelemetryListener::feed_beacon_diagnostics_(const Packet& packet, PublishPass& pass) {
  try {
    bool duplicates = alike_beacon_duplicates_.value_or(false);
    if (!alike_beacon_duplicates_) {
      // The packet's index answers the tracker's candidate lookups, as it does coverage's.
      const CaselessIndex::Share share(packet_index_cache_.index_for(pass.payload));
      const Json* beacon = find_entry(*pass.diagnostics, "beacon_on");
      duplicates = beacon_diagnostics_tracker_->record_packet(
          MSFSBeaconPacket{pass.payload, packet.host, packet.port, *pass.sample, beacon, pass.profile_name,
                           pass.detected_profile, pass.profile_reason, pass.phase});
      if (beacon_diagnostics_tracker_->answers_alike()) alike_beacon_duplicates_ = duplicates;
    }
    if (duplicates && !duplicate_connector_warning_emitted_) {
      emit_log_("Multiple MSFS connector instances detected. Telemetry source may alternate between connectors.");
    }
    duplicate_connector_warning_emitted_ = duplicates;
  } catch (...) {
    emit_log_("MSFS beacon diagnostics capture failed safely: " + current_exception_type_name() + ".");
  }
}

// The log line, the rate feed entry and the snapshot; then the storage of the snapshot
// replaced a packet before is taken back for the next packet.
void MSFSUdpTelemetryListener::publish_(Packet& packet, PublishPass& pass) {
  std::shared_ptr<TelemetrySample>& sample = pass.sample;
  // The log line's values are read before publication: afterwards the sample is the
  // readers', and the loop never touches it again.
  std::string normalized_line;
  if (periodic_packet(packet.number)) {
    char ts[64];
    std::snprintf(ts, sizeof ts, "%.3f", sample->ts);
    normalized_line = "MSFS telemetry normalized: packet=" + std::to_string(packet.number) + ", ts=" + ts +
                      ", lat=" + values::fmt(sample->lat) + ", lon=" + values::fmt(sample->lon) +
                      ", ias=" + values::fmt(sample->ias_kts) + ", on_ground=" +
                      (sample->on_ground ? (*sample->on_ground ? "True" : "False") : "None") + ".";
  }
  // In the feed before it is published: a reader that sees the sample finds every entry up to it.
  if (std::optional<RateFeedEntry> entry = rate_feed_entry_of(*sample)) {
    // The simulator's own vertical speed at its last touchdown rides on the entry alone: the
    // touchdown rate reads it, nothing on the sample does.
    entry->touchdown_normal_velocity_fps =
        json_readers::finite(find_entry(packet.payload, "PLANE TOUCHDOWN NORMAL VELOCITY"), json_readers::kNumbersOnly);
    rate_feed_.push(*entry);
  }
  // The payload is made non-const, so the listener may take its storage back once it alone
  // holds it. The rest of the snapshot is filled under the lock, where the count and the run
  // are read: the receive thread alone publishes, so the count cannot move meanwhile.
  auto snapshot = std::make_shared<MSFSListenerSnapshot>();
  snapshot->payload = std::make_shared<Json>(std::move(packet.payload));
  if (packet.layout_mark) {
    PayloadMark& slot = payload_marks_[next_payload_mark_];
    slot.payload = snapshot->payload.get();
    slot.mark = *packet.layout_mark;
    slot.texts_hold = packet.decoded_texts_hold;
    // Swapped: the slot's old texts are the room the next datagram's are read into.
    if (slot.texts_hold) std::swap(slot.texts, decoded_texts_);
    next_payload_mark_ = (next_payload_mark_ + 1) % payload_marks_.size();
  }
  snapshot->sample = std::move(sample);
  snapshot->diagnostics = std::move(pass.diagnostics);
  snapshot->last_packet_epoch = wall_now_();
  std::shared_ptr<const MSFSListenerSnapshot> replaced;
  {
    std::lock_guard lock(lock_);
    snapshot->packet_count = published_->packet_count + 1;
    snapshot->sample_listener_generation = listener_generation_;
    // Swapped, not assigned: the previous snapshot is released after the lock, so a reader
    // never waits for a whole payload to be freed.
    replaced = std::move(snapshot);
    published_.swap(replaced);
  }
  // The payload and switch map of the snapshot replaced a packet before, unless a reader
  // still holds them (or its snapshot, or a part of them), lend their storage to the next
  // parse and switch map.
  std::shared_ptr<const Json> replaced_payload = replaced->payload;
  std::shared_ptr<const Json> replaced_diagnostics = replaced->diagnostics;
  replaced.reset();
  if (const std::shared_ptr<Json> unheld = reclaim_unheld(retired_payload_, std::move(replaced_payload))) {
    for (PayloadMark& slot : payload_marks_) {
      if (slot.payload != unheld.get() || !unheld->is_object()) continue;
      slot.payload = nullptr;
      // Only while nothing but appends and value writes came since the mark (an address may
      // be another payload's by now: its stamp is not the mark's). The listener writes no
      // connector member's value after the mark, so its texts hold then too.
      auto& members = unheld->get_ref<Json::object_t&>();
      if (members.layout_stamp() != slot.mark.since) continue;
      members.truncate_to(slot.mark);
      if (slot.texts_hold) {
        std::swap(spare_texts_, slot.texts);
        spare_texts_hold_ = true;
        slot.texts_hold = false;
      }
    }
    spare_payload_ = std::move(*unheld);
  }
  if (std::shared_ptr<Json> unheld = reclaim_unheld(retired_switch_map_, std::move(replaced_diagnostics))) {
    spare_switch_map_ = std::move(unheld);
  }
  if (pass.delivery_diagnostics != nullptr) {
    if (std::shared_ptr<Json> unheld =
            reclaim_unheld(retired_delivery_diagnostics_, std::move(pass.delivery_diagnostics))) {
      spare_delivery_diagnostics_ = std::move(unheld);
    }
  }
  if (!normalized_line.empty()) emit_log_(std::move(normalized_line));
}

}  // namespace flyvane_v2::core
