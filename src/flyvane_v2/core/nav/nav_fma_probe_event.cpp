/*
 * Turns one probe record into the single JSON line stored for it, and decides when a slowly
 * drifting analog value deserves a record. Encoding has two routes that must agree byte for byte:
 * a general one that builds a Json mapping in to_dict and dumps it, and a direct one that appends
 * text to a string. The direct route is tried first and gives up with nullopt on anything it does
 * not cover, after which the mapping route runs from the start. Identity and candidate members are
 * reused as ready-made text, so a change to a field's name, order or condition has to be made on
 * both routes.
 */
#include "flyvane_v2/core/nav/nav_fma_probe_event.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_catalog.hpp"

namespace flyvane_v2::core::nav_fma_probe {
namespace {

// An absent value leaves its key out altogether; no null is written for it. The direct route has
// to make the same distinction.
template <typename T>
void put(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

}  // namespace

// Returns a reference, so the answer for an event without an identity must outlive the call; the
// static empty optional provides that.
const std::optional<std::string>& ProbeEvent::retention_scope_id() const {
  static const std::optional<std::string> none;
  return identity ? identity->retention_scope_id : none;
}

bool ProbeEvent::terminal() const { return is_terminal_event_type(event_type); }

// A "CHANGE" with no candidate counts as priority, since only a known analog candidate is
// excluded. "ANALOG_CONTEXT" matches neither test and gets no protection.
bool ProbeEvent::priority() const {
  if (is_priority_event_type(event_type) || event_type == "INITIAL") return true;
  return event_type == "CHANGE" && !(candidate != nullptr && is_continuous_analog_candidate(candidate->candidate_id));
}

Json ProbeEvent::to_dict() const {
  Json out = Json::object();
  out["event_type"] = event_type;
  out["monotonic_ns"] = monotonic_ns;
  out["utc_timestamp"] = utc_timestamp;
  // Without an identity the session id is still written, as an empty text, while the generations,
  // profiles and operational ids below are left out. direct_line refuses such an event, so this
  // case is written only here.
  out["probe_session_id"] = identity ? identity->probe_session_id : std::string();
  out["simulator"] = "xplane";
  out["probe_version"] = PROBE_VERSION;
  out["source_instance_id"] = "xplane-udp";
  out["client_version"] = app_meta::APP_CLIENT_VERSION;
  if (identity) {
    put(out, "source_generation", identity->source_generation);
    put(out, "identity_generation", identity->identity_generation);
    put(out, "profile_generation", identity->profile_generation);
    put(out, "configured_profile", identity->configured_profile);
    put(out, "resolved_profile", identity->resolved_profile);
    put(out, "aircraft_icao", identity->aircraft_icao);
    put(out, "operational_session_id", identity->operational_session_id);
    put(out, "operational_flight_id", identity->operational_flight_id);
    put(out, "retention_scope_id", identity->retention_scope_id);
  }
  if (candidate != nullptr) {
    out["candidate_id"] = candidate->candidate_id;
    out["dataref"] = candidate->dataref;
  }
  put(out, "raw_value", raw_value);
  put(out, "previous_value", previous_value);
  // Both conditions are needed: a raw value without a candidate is written as a plain number with
  // no type or text form, and a previous value alone adds neither.
  if (candidate != nullptr && raw_value) {
    out["value_type"] = VALUE_TYPE;
    out["serialized_raw"] = pyfloat::repr(*raw_value);
  }
  put(out, "marker_type", marker_type);
  put(out, "note", note);
  put(out, "detail", detail);
  if (observed_candidate_ids) {
    Json ids = Json::array();
    for (const std::string& id : *observed_candidate_ids) ids.push_back(id);
    out["observed_candidate_ids"] = std::move(ids);
  }
  put(out, "research_profile_status", research_profile_status);
  put(out, "activation_source", activation_source);
  put(out, "candidate_catalog_count", candidate_catalog_count);
  put(out, "marker_count", marker_count);
  put(out, "scope_queue_dropped", scope_queue_dropped);
  put(out, "scope_marker_dropped", scope_marker_dropped);
  put(out, "scope_continuous_noise_suppressed", scope_continuous_noise_suppressed);
  if (scope_continuous_suppressed_by_candidate) {
    Json counts = Json::object();
    for (const auto& [id, count] : *scope_continuous_suppressed_by_candidate) counts[id] = count;
    out["scope_continuous_suppressed_by_candidate"] = std::move(counts);
  }
  return out;
}

std::optional<std::string> encode_line(const Json& mapping) {
  pyjson::DumpsOptions options;
  options.ensure_ascii = false;
  options.allow_nan = false;
  options.item_separator = ",";
  options.key_separator = ":";
  std::optional<std::string> text = pyjson::try_dumps(mapping, options);
  if (text) text->push_back('\n');
  return text;
}

namespace {

using namespace std::string_view_literals;

// What a byte of text needs in a JSON string: 0 nothing, 1 an escape, 2 the mapping path
// (beyond ASCII).
constexpr std::array<std::uint8_t, 256> kByteKind = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (std::size_t b = 0; b < 256; ++b) kinds[b] = b >= 0x80 ? 2 : (b < 0x20 || b == '"' || b == '\\') ? 1 : 0;
  return kinds;
}();

// The JSON string of ASCII text as the mapping path writes it, plain runs copied whole;
// false for a byte beyond ASCII, which that path handles.
bool ascii_string(std::string& out, std::string_view text) {
  // `run` marks the first plain byte not yet copied. For a"b the quote at index 1 copies "a", sets
  // `run` to 2 and writes the escape; the append after the loop copies "b". On a false return
  // `out` already holds an unfinished string, so callers must discard it.
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::uint8_t kind = kByteKind[byte];
    if (kind == 0) continue;
    if (kind == 2) return false;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    switch (byte) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out.append("u00"sv);
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
  return true;
}

// repr(x), with whole values (most raw mode words are) written without the general
// shortest-digits search; `out` has room for REPR_MAX_CHARS.
std::size_t write_real(double x, char* out) {
  // Zero is left to write_repr because the integer cast would lose the sign of -0.0. The 1e15
  // bound keeps the cast exact and the result free of an exponent; NaN and infinity fail it too.
  // So 3.0 becomes "3" and then "3.0", and the buffer end is held back by two for that suffix.
  if (x != 0.0 && std::fabs(x) < 1e15 && x == std::trunc(x)) {
    char* end = std::to_chars(out, out + pyfloat::REPR_MAX_CHARS - 2, static_cast<std::int64_t>(x)).ptr;
    *end++ = '.';
    *end++ = '0';
    return static_cast<std::size_t>(end - out);
  }
  return pyfloat::write_repr(x, out);
}

// `,"key":"text"`; `key` is one of the record's own field names.
bool text_member(std::string& out, std::string_view key, std::string_view value) {
  // The key is copied unescaped and a comma always comes first, so this cannot write an object's
  // first member; direct_line writes `event_type` by hand for that reason.
  out.append(",\""sv).append(key).append("\":"sv);
  return ascii_string(out, value);
}

// An absent value is a success that writes nothing; false means only that the text could not be
// written directly.
bool optional_text_member(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  return !value || text_member(out, key, *value);
}

void integer_text(std::string& out, std::int64_t value) {
  // The longest 64-bit value, with its minus sign, takes 20 characters, so to_chars cannot run out
  // of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void integer_member(std::string& out, std::string_view key, const std::optional<std::int64_t>& value) {
  if (!value) return;
  out.append(",\""sv).append(key).append("\":"sv);
  integer_text(out, *value);
}

// The members from `probe_session_id` to `retention_scope_id`; nullopt when a text is not
// plain ASCII.
std::optional<std::string> identity_text(const ProbeIdentity& id) {
  // After a failed text the remaining appends may still run, which is harmless because the whole
  // string is dropped at the end. The order of calls is the order of members in the line and
  // follows to_dict.
  std::string out;
  bool ok = text_member(out, "probe_session_id", id.probe_session_id);
  out.append(R"(,"simulator":"xplane","probe_version":")"sv).append(PROBE_VERSION);
  out.append(R"(","source_instance_id":"xplane-udp","client_version":)"sv);
  ok = ok && ascii_string(out, app_meta::APP_CLIENT_VERSION);
  integer_member(out, "source_generation", id.source_generation);
  integer_member(out, "identity_generation", id.identity_generation);
  integer_member(out, "profile_generation", id.profile_generation);
  ok = ok && optional_text_member(out, "configured_profile", id.configured_profile) &&
       optional_text_member(out, "resolved_profile", id.resolved_profile) &&
       optional_text_member(out, "aircraft_icao", id.aircraft_icao) &&
       optional_text_member(out, "operational_session_id", id.operational_session_id) &&
       optional_text_member(out, "operational_flight_id", id.operational_flight_id) &&
       optional_text_member(out, "retention_scope_id", id.retention_scope_id);
  if (!ok) return std::nullopt;
  return out;
}

// `,"candidate_id":...,"dataref":...` of every catalogued candidate, made once.
const std::vector<std::string>& candidate_texts() {
  // Entries stand at the same positions as in CANDIDATES(), which lets direct_line find one by
  // index. Catalogue ids and datarefs must be plain ASCII, as the results of text_member are not
  // examined here.
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const ProbeCandidate& candidate : CANDIDATES()) {
      std::string text;
      text_member(text, "candidate_id", candidate.candidate_id);
      text_member(text, "dataref", candidate.dataref);
      out.push_back(std::move(text));
    }
    return out;
  }();
  return texts;
}

// Builds the line in to_dict's order, or returns nullopt to hand the event to the mapping. A field
// added to ProbeEvent must be either written here or listed in the first test; otherwise events
// carrying it would lose it without notice.
std::optional<std::string> direct_line(const ProbeEvent& event) {
  // The statistics-carrying and the rare record kinds go through the mapping.
  if (event.scope_continuous_suppressed_by_candidate || event.research_profile_status || event.activation_source ||
      event.candidate_catalog_count || event.marker_count || event.scope_queue_dropped || event.scope_marker_dropped ||
      event.scope_continuous_noise_suppressed || !event.identity) {
    return std::nullopt;
  }
  // JSON has no form for NaN or infinity. Falling back lets encode_line reject the event, so the
  // caller gets nullopt instead of a malformed line.
  if ((event.raw_value && !std::isfinite(*event.raw_value)) ||
      (event.previous_value && !std::isfinite(*event.previous_value))) {
    return std::nullopt;
  }
  std::optional<std::string> made;
  // Points at the shared text when the identity carries one, avoiding a copy per event; otherwise
  // at `made`, which is declared outside the block so that it lives until the line is finished.
  const std::optional<std::string>* identity = &event.identity->line_text;
  if (!event.identity->line_text) {
    made = identity_text(*event.identity);
    identity = &made;
  }
  if (!*identity) return std::nullopt;
  std::string out;
  out.reserve(160 + (*identity)->size() + 160);
  out.append(R"({"event_type":)"sv);
  bool ok = ascii_string(out, event.event_type);
  out.append(R"(,"monotonic_ns":)"sv);
  integer_text(out, event.monotonic_ns);
  ok = ok && text_member(out, "utc_timestamp", event.utc_timestamp);
  out.append(**identity);
  const std::vector<ProbeCandidate>& catalogue = CANDIDATES();
  // Only a pointer into the catalogue's own storage has a position to look up. A copy of a
  // candidate, even with equal fields, takes the mapping path.
  const bool catalogued = event.candidate >= catalogue.data() && event.candidate < catalogue.data() + catalogue.size();
  if (event.candidate != nullptr) {
    if (!catalogued) return std::nullopt;
    out.append(candidate_texts()[static_cast<std::size_t>(event.candidate - catalogue.data())]);
  }
  // Kept outside the block because the same characters are used twice: a raw value of 2.0 appears
  // as the number 2.0 and later as the text "2.0" in `serialized_raw`.
  char raw[pyfloat::REPR_MAX_CHARS];
  std::size_t raw_size = 0;
  if (event.raw_value) {
    raw_size = write_real(*event.raw_value, raw);
    out.append(R"(,"raw_value":)"sv).append(raw, raw_size);
  }
  if (event.previous_value) {
    out.append(R"(,"previous_value":)"sv);
    char previous[pyfloat::REPR_MAX_CHARS];
    out.append(previous, write_real(*event.previous_value, previous));
  }
  if (event.candidate != nullptr && event.raw_value) {
    out.append(R"(,"value_type":")"sv).append(VALUE_TYPE).append(R"(","serialized_raw":")"sv).append(raw, raw_size);
    out.push_back('"');
  }
  ok = ok && optional_text_member(out, "marker_type", event.marker_type) &&
       optional_text_member(out, "note", event.note) && optional_text_member(out, "detail", event.detail);
  // A present but empty list is written as [], just as the mapping writes it; only an absent one
  // is left out.
  if (ok && event.observed_candidate_ids) {
    out.append(R"(,"observed_candidate_ids":[)"sv);
    for (std::size_t i = 0; ok && i < event.observed_candidate_ids->size(); ++i) {
      if (i > 0) out.push_back(',');
      ok = ascii_string(out, (*event.observed_candidate_ids)[i]);
    }
    out.push_back(']');
  }
  // Catches any text failure gathered in `ok` so far; the partial line is dropped whole.
  if (!ok) return std::nullopt;
  out.append("}\n"sv);
  return out;
}

}  // namespace

// The result is a snapshot: it has to be made after the identity's other fields are set, since
// direct_line uses a stored text without comparing it to them.
std::optional<std::string> identity_line_text(const ProbeIdentity& identity) { return identity_text(identity); }

std::optional<std::string> encode_event_line(const ProbeEvent& event) {
  // An empty result here means only "not by this route"; the final nullopt comes from encode_line.
  if (std::optional<std::string> line = direct_line(event)) return line;
  return encode_line(event.to_dict());
}

std::string utc_now() { return iso_time::iso_z(iso_time::now_utc()); }

std::optional<std::string_view> continuous_event_type(std::string_view /*candidate_id*/, double previous, double value,
                                                      std::int64_t last_admitted_ns, std::int64_t now_ns) {
  // Both analog candidates share one epsilon.
  const std::int64_t elapsed = now_ns - last_admitted_ns;
  // A move must exceed the epsilon and then waits 5 s since the last admitted sample; a still
  // value waits 15 s. After 6 s, 0.10 to 0.20 is admitted, while 0.10 to 0.10 is suppressed until
  // 15 s have passed. Reaching the limit exactly is enough.
  const bool moved = std::fabs(value - previous) > CONTINUOUS_ANALOG_EPSILON;
  const std::int64_t needed = moved ? CONTINUOUS_SAMPLE_MIN_INTERVAL_NS : CONTINUOUS_CONTEXT_MAX_SILENCE_NS;
  if (elapsed >= needed) return std::string_view("ANALOG_CONTEXT");
  return std::nullopt;
}

}  // namespace flyvane_v2::core::nav_fma_probe
