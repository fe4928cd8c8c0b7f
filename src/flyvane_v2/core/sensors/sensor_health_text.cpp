// The Sensor Health / Aircraft Detection panel text of the sensor health view.
#include <limits>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/sensor_health_view.hpp"
#include "flyvane_v2/core/sensors/sensor_health_view_detail.hpp"

namespace flyvane_v2::core {
namespace {

// The result is always an object, so the sections can test it with empty() alone: a missing
// section, one of the wrong type and one without members all look the same to them.
const Json& panel_mapping(const Json& mapping, std::string_view key) {
  const Json& value = member_or_null(mapping, key);
  return value.is_object() ? value : json_empty_object();
}

// The entries of a list value that are mappings; any other value holds none.
std::vector<const Json*> panel_mappings(const Json& value, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  // The pointers refer into the given value, so it must outlive the list.
  std::vector<const Json*> out;
  if (!value.is_array()) return out;
  std::size_t seen = 0;
  for (const Json& entry : value) {
    // The limit counts the entries looked at, not those kept: with a limit of 2, a number followed
    // by two mappings yields only the first mapping.
    if (seen++ == limit) break;
    if (entry.is_object()) out.push_back(&entry);
  }
  return out;
}

// "V or F": the text form of the first value that is not false-like, else the fallback.
std::string panel_or(const Json& mapping, std::initializer_list<std::string_view> keys, std::string_view fallback) {
  // The order of the keys is their priority, so a false-like value under the first key lets the
  // second one speak. The fallback is used only when none of them holds.
  for (std::string_view key : keys) {
    const Json& value = member_or_null(mapping, key);
    if (pyjson::truthy(value)) return pyjson::text_form(value, pyjson::TextRule::as_str);
  }
  return std::string(fallback);
}

std::string panel_or(const Json& mapping, std::string_view key, std::string_view fallback) {
  return panel_or(mapping, {key}, fallback);
}

// "V unless null, else F".
std::string panel_unless_null(const Json& mapping, std::string_view key, std::string_view fallback) {
  // Differs from panel_or for values such as 0 or false, which are printed here and would give way
  // to the fallback there. Use it where zero is a real reading.
  const Json& value = member_or_null(mapping, key);
  return value.is_null() ? std::string(fallback) : pyjson::text_form(value, pyjson::TextRule::as_str);
}

// "V with default D when the key is missing": a present null prints None.
std::string panel_default(const Json& mapping, std::string_view key, std::string_view fallback) {
  const Json* value = find_entry(mapping, key);
  return value != nullptr ? pyjson::text_form(*value, pyjson::TextRule::as_str) : std::string(fallback);
}

std::string panel_as_is(const Json& mapping, std::string_view key) {
  // A missing key prints the same text as a null, so this form is for members that the caller has
  // tested already or that rows are expected to carry.
  return pyjson::text_form(member_or_null(mapping, key), pyjson::TextRule::as_str);
}

std::string panel_flag(const Json& value, std::string_view on, std::string_view off) {
  // Absent values arrive here as null and so read as the "off" word.
  return std::string(pyjson::truthy(value) ? on : off);
}

std::string panel_flag(const Json& mapping, std::string_view key, std::string_view on, std::string_view off) {
  return panel_flag(member_or_null(mapping, key), on, off);
}

// "first N": a list's first entries in text form joined by ", "; a single value is one entry.
std::string panel_first(const Json& value, std::size_t count) {
  std::vector<std::string> parts;
  if (value.is_array()) {
    for (const Json& entry : value) {
      // Tested before adding, so a count of 0 gives empty text. The count applies to lists only; a
      // single value is always printed in full.
      if (parts.size() == count) break;
      parts.push_back(pyjson::text_form(entry, pyjson::TextRule::as_str));
    }
  } else if (pyjson::truthy(value)) {
    parts.push_back(pyjson::text_form(value, pyjson::TextRule::as_str));
  }
  return text::join(parts, ", ");
}

// A duplicate counter as a whole number: what does not read as one counts as 0.
std::int64_t panel_count(const Json& mapping, std::string_view key) {
  const Json& value = member_or_null(mapping, key);
  // A false-like value skips the parse, and a failed parse also ends as 0, so the callers can add
  // counters without checking them.
  return pyjson::truthy(value) ? sensor_health_detail::safe_int(value).value_or(0) : 0;
}

// Collects the panel line by line, without newlines. joined() puts them between the lines, so the
// text does not end in one, and blank() stores an empty entry that shows as an empty line between
// sections.
class PanelLines {
 public:
  void add(std::string line) { lines_.push_back(std::move(line)); }
  void blank() { lines_.emplace_back(); }
  [[nodiscard]] std::string joined() const { return text::join(lines_, "\n"); }

 private:
  std::vector<std::string> lines_;
};

void panel_header(PanelLines& lines, const Json& connection, const Json& identity) {
  lines.add("Sensor Health / Aircraft Detection");
  // Each line up to the reconciliation block is printed even when both mappings are empty, so the
  // fallback words are what a user sees before any telemetry has arrived.
  lines.add("Connection: " + panel_or(connection, "summary", "No live telemetry yet."));
  lines.add("Aircraft: sim=" + panel_or(identity, "simulator", "unknown") +
            " version=" + panel_or(identity, "simulator_version_hint", "-") +
            " title=" + panel_or(identity, "aircraft_title", "-") +
            " family=" + panel_or(identity, "aircraft_family", "unknown") +
            " icao=" + panel_or(identity, "aircraft_icao", "-"));
  // A configured profile that is missing or empty gives way to the current one, and only then to
  // "default". The effective adapter below follows the same pattern.
  lines.add("Configured profile: " + panel_or(identity, {"configured_profile", "current_profile"}, "default"));
  lines.add("Detected profile: " + panel_or(identity, "detected_profile", "unknown") +
            " | Effective adapter: " + panel_or(identity, {"effective_profile", "current_profile"}, "default"));
  lines.add("Detection: confidence=" + panel_or(identity, "confidence", "unknown") +
            " reason=" + panel_or(identity, {"reason", "profile_source"}, "unknown") +
            " session=" + panel_flag(identity, "session_locked", "locked", "unlocked"));

  // The reconciliation lines appear when there is an identity generation or a runtime hint. The
  // generation is tested against null and not for truth, so a generation of 0 still shows them.
  if (!member_or_null(identity, "identity_generation").is_null() ||
      pyjson::truthy(member_or_null(identity, "runtime_hint_profile"))) {
    // A missing member counts as allowed, while a member that is present but null or false counts
    // as blocked. This is why the entry is looked up as a pointer and not through panel_flag.
    const Json* start = find_entry(identity, "start_allowed");
    lines.add("MSFS reconciliation: identity=" + panel_or(identity, "identity_profile", "unknown") +
              " runtime=" + panel_or(identity, "runtime_hint_profile", "unknown") +
              " reconciled=" + panel_or(identity, "reconciled_profile", "unknown"));
    lines.add("Identity generation: " + panel_unless_null(identity, "identity_generation", "-") +
              " | fresh=" + panel_flag(identity, "identity_fresh", "yes", "no") +
              " | refresh=" + panel_or(identity, "identity_refresh_state", "unknown"));
    lines.add("Reconciliation status: " + panel_or(identity, "status", "unresolved") +
              " | conflict=" + panel_flag(identity, "conflict", "yes", "no") +
              " | start=" + (start == nullptr || pyjson::truthy(*start) ? "allowed" : "blocked"));
  }
}

void panel_lifecycle(PanelLines& lines, const Json& integrity) {
  // Returning before the blank line keeps an absent section from leaving a gap in the panel.
  if (integrity.empty()) return;
  const Json& air_ground = panel_mapping(integrity, "air_ground_evidence");
  const Json& liftoff = panel_mapping(integrity, "liftoff_evidence");
  const Json& touchdown = panel_mapping(integrity, "touchdown_evidence");
  lines.blank();
  lines.add("Telemetry lifecycle integrity");
  // Without a reported state the words fall to the cautious side: a degraded stream and a held
  // action.
  lines.add("Clock / stream: clock=" + panel_or(integrity, "clock_state", "unknown") +
            " stream=" + panel_or(integrity, "stream_state", "degraded") +
            " action=" + panel_or(integrity, "continuity_action", "hold"));
  lines.add("Track: segment=" + panel_or(integrity, "track_segment_id", "1") +
            " rebase=" + panel_flag(integrity, "track_rebase", "yes", "no") +
            " reason=" + panel_or(integrity, "reason", "no_observation"));
  // A gate that is missing from the mapping reads as closed, in the same way as one that is false.
  lines.add("Lifecycle gates: phase=" + panel_flag(integrity, "phase_update_allowed", "open", "hold") +
            " touchdown=" + panel_flag(integrity, "touchdown_update_allowed", "open", "hold") +
            " auto_finish=" + panel_flag(integrity, "auto_finish_allowed", "open", "blocked"));
  lines.add("Air / ground: state=" + panel_or(air_ground, "state", "unknown") +
            " confidence=" + panel_or(air_ground, "confidence", "unknown") +
            " source=" + panel_or(air_ground, "source", "none"));
  // Liftoff is shown as "yes" when its evidence mapping has any member at all, whereas touchdown
  // depends on the truth of its `present` member.
  lines.add("Lifecycle evidence: airborne=" + panel_flag(integrity, "has_confirmed_airborne", "yes", "no") +
            " liftoff=" + panel_flag(liftoff, "yes", "no") +
            " touchdown=" + panel_flag(touchdown, "present", "yes", "no"));
}

void panel_identity_alerts(PanelLines& lines, const Json& identity) {
  // The three alerts are independent, so several can appear at once. They have no heading or blank
  // line and follow directly on whatever was printed before.
  if (pyjson::truthy(member_or_null(identity, "mismatch"))) {
    lines.add("Profile mismatch: manual profile override is active.");
  }
  if (pyjson::truthy(member_or_null(identity, "identity_changed_during_session"))) {
    lines.add("Aircraft identity changed during session; effective adapter remains locked.");
  }
  if (pyjson::truthy(member_or_null(identity, "duplicate_connector_conflict"))) {
    lines.add("Connector: duplicate identity conflict detected; effective adapter was not switched.");
  }
}

void panel_ownership(PanelLines& lines, const Json& ownership) {
  if (ownership.empty()) return;
  const std::int64_t compatible = panel_count(ownership, "compatible_duplicate_count");
  const std::int64_t conflicting = panel_count(ownership, "conflicting_duplicate_count");
  std::int64_t duplicates = 0;
  // Two counts can overflow only when they have the same sign, so the sign of the first decides
  // which limit stands in for the sum. The largest value plus 1 prints as the largest value and
  // does not wrap to a negative number.
  if (__builtin_add_overflow(compatible, conflicting, &duplicates)) {
    duplicates = compatible > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  lines.blank();
  lines.add("MSFS connector ownership");
  lines.add("Ownership: state=" + panel_or(ownership, "ownership_state", "absent") +
            " stream=" + panel_or(ownership, "authoritative_stream_state", "unresolved") +
            " reason=" + panel_or(ownership, "selection_reason", "none"));
  lines.add("Authoritative connector: instance=" + panel_or(ownership, "authoritative_connector_instance", "-") +
            " pid=" + panel_or(ownership, "authoritative_pid", "-") +
            " version=" + panel_or(ownership, "authoritative_connector_version", "-") +
            " owner=" + panel_or(ownership, "managed_or_adopted", "-"));
  lines.add("Packets: accepted=" + panel_or(ownership, "accepted_packet_count", "0") +
            " ignored_duplicates=" + panel_or(ownership, "ignored_duplicate_packet_count", "0") +
            " duplicates=" + std::to_string(duplicates));
  // The age uses the null test, so an age of 0 seconds is printed as a number and only a missing
  // age becomes "-".
  lines.add("Failover: count=" + panel_or(ownership, "takeover_count", "0") +
            " last_accepted_age_sec=" + panel_unless_null(ownership, "authoritative_sender_age_sec", "-"));
  // A conflict takes precedence over the milder notice: when both conditions hold, only the
  // conflict line is printed.
  if (pyjson::truthy(member_or_null(ownership, "duplicate_connector_conflict"))) {
    lines.add("Connector conflict \u2014 Start blocked");
  } else if (pyjson::truthy(member_or_null(ownership, "compatible_duplicate_count"))) {
    lines.add("Extra compatible connector detected \u2014 ignored");
  }
}

void panel_identity_evidence(PanelLines& lines, const Json& identity) {
  // A line is printed only when its value is not false-like, so an empty list leaves no bare
  // label. At most four matches are listed, and six entries in each of the two lines that follow.
  if (const Json& matched = member_or_null(identity, "matched_by"); pyjson::truthy(matched)) {
    lines.add("Matched by: " + panel_first(matched, 4));
  }
  if (const Json& missing = member_or_null(identity, "missing_evidence"); pyjson::truthy(missing)) {
    lines.add("Missing evidence: " + panel_first(missing, 6));
  }
  if (const Json& warnings = member_or_null(identity, "warnings"); pyjson::truthy(warnings)) {
    lines.add("Identity warnings: " + panel_first(warnings, 6));
  }
}

void panel_coverage_summary(PanelLines& lines, const Json& summary) {
  // A missing counter shows as 0, so an empty summary still prints the complete line with every
  // count at zero.
  const auto count = [&summary](std::string_view key) { return panel_default(summary, key, "0"); };
  lines.add("Coverage summary: Critical supported: " + count("critical_supported") + "/" + count("critical_total") +
            " | SOP supported: " + count("sop_supported") + "/" + count("sop_total") +
            " | Analysis supported: " + count("analysis_supported") + "/" + count("analysis_total") +
            " | Unavailable: " + count("unavailable") + " | Stale: " + count("stale") +
            " | Conflicted: " + count("conflicted"));
}

// The group lines of a section's first `cut` groups, each with its row lines when asked.
void panel_coverage_groups(PanelLines& lines, const Json& section, std::size_t cut, bool with_rows) {
  // The cut counts positions in the group list, so an entry that is not a mapping uses up a place
  // without giving a line.
  for (const Json* group : panel_mappings(member_or_null(section, "groups"), cut)) {
    lines.add("- " + panel_as_is(*group, "group") + ": " + panel_default(*group, "supported", "0") + "/" +
              panel_default(*group, "total", "0") + " supported");
    // The group line is already written at this point, so blocks without rows still show their
    // totals. When rows are asked for, all of them are printed, with no cut.
    if (!with_rows) continue;
    for (const Json* row : panel_mappings(member_or_null(*group, "rows"))) {
      const Json& value = member_or_null(*row, "value");
      const Json& age = member_or_null(*row, "age_ms");
      // Value and age are tested against null and not for truth: a sensor that reads 0 or false
      // shows that reading, and an age of 0 shows as "0 ms". Only null turns into "unavailable" or
      // "-", and the unit is left off with it.
      lines.add("  " + panel_as_is(*row, "sensor") + ": " +
                (value.is_null() ? "unavailable" : pyjson::text_form(value, pyjson::TextRule::as_str)) + " | " +
                panel_as_is(*row, "support") + " | source=" + panel_or(*row, "source", "-") +
                " | confidence=" + panel_as_is(*row, "confidence") + " | age=" +
                (age.is_null() ? std::string("-") : pyjson::text_form(age, pyjson::TextRule::as_str) + " ms") +
                " | reason=" + panel_or(*row, "reason", "-"));
    }
  }
}

void panel_active_coverage(PanelLines& lines, const Json& active, const Json& identity) {
  // An empty section prints nothing, not even its heading; identity alone does not bring it up.
  if (active.empty()) return;
  const Json& application = panel_mapping(active, "profile_application");
  const Json& detection = panel_mapping(active, "aircraft_detection");
  // Read as a raw value because its null decides below whether the profile generation is printed
  // in its place.
  const Json& generation = member_or_null(detection, "identity_generation");
  lines.blank();
  lines.add(panel_or(active, "title", "Active Aircraft Sensor Coverage"));
  lines.add("Identity/profile: Aircraft: " + panel_or(identity, "aircraft_title", "-") +
            " | Variant: " + panel_or(active, "variant", "unknown") +
            " | Simulator: " + panel_or(identity, "simulator", "unknown") +
            " | Configured: " + panel_or(identity, "configured_profile", "default") +
            " | Detected: " + panel_or(identity, "detected_profile", "unknown") +
            " | Effective: " + panel_or(identity, "effective_profile", "unknown") +
            " | Session: " + panel_flag(identity, "session_locked", "locked", "unlocked"));
  // The profile that the listener reports comes first, and the connector health stands in for it
  // when there is none. The applied profile and the reason below are chosen in the same way from
  // two mappings.
  const std::string listener = pyjson::truthy(member_or_null(application, "listener_profile"))
                                   ? panel_as_is(application, "listener_profile")
                                   : panel_or(active, "connector_health", "unknown");
  const std::string applied = pyjson::truthy(member_or_null(application, "applied_overlay_profile"))
                                  ? panel_as_is(application, "applied_overlay_profile")
                                  : panel_or(active, "adapter_profile", "unknown");
  // Three places may hold the consistency, tried from the section itself to the detection mapping.
  // The empty fallback marks "not found yet", and only the last step supplies the word "unknown".
  std::string consistency = panel_or(active, "profile_consistency", "");
  if (consistency.empty()) consistency = panel_or(application, "consistency", "");
  if (consistency.empty()) consistency = panel_or(detection, "profile_consistency", "unknown");
  const std::string reason = pyjson::truthy(member_or_null(detection, "detection_reason"))
                                 ? panel_as_is(detection, "detection_reason")
                                 : panel_or(identity, "reason", "unknown");
  // The identity generation is printed whenever it is not null, 0 included. Otherwise the profile
  // generation is used, and "-" if that key is missing too.
  lines.add("Application: listener/connector=" + listener + " | applied=" + applied + " | generation=" +
            (generation.is_null() ? panel_default(detection, "profile_generation", "-")
                                  : pyjson::text_form(generation, pyjson::TextRule::as_str)) +
            " | consistency=" + consistency + " | reason=" + reason);
  panel_coverage_summary(lines, panel_mapping(active, "summary"));
  panel_coverage_groups(lines, active, 12, true);
}

// The aircraft line of the per-aircraft blocks: V, P and C as the block's form places them.
struct PanelAircraftBlock {
  // The key under which the view payload holds the section. The text members are views of string
  // literals, which live for the whole run, so the table can be a compile-time constant.
  std::string_view view_key;
  std::string_view title;
  std::string_view prefix;          // before the variant; empty: no aircraft line
  std::string_view variant_fallback;
  std::string_view middle;          // between the variant and the lock word
  bool connector;                   // " | Connector: " and the health
  // Largest number of entries taken from the section's group list; `rows` decides whether their
  // sensor rows are written as well.
  std::size_t group_cut;
  bool rows;
};

// The order of the entries is the order of the blocks in the panel. The first entry has an empty
// prefix, so its variant fallback and middle text are not read and are left empty. A new block
// needs an entry here and the array size raised.
constexpr std::array<PanelAircraftBlock, 6> kPanelAircraftBlocks{{
    {"fenix_sensor_coverage", "Fenix Sensor Coverage", "", "", "", false, 8, false},
    {"fslabs_a321_sensor_coverage", "FSLabs A321 Sensor Coverage", "Aircraft: FSLabs A321 | Variant: ",
     "unknown_fslabs_a321", " | Adapter: fslabs_a321 | Profile: ", true, 12, true},
    {"pmdg777_sensor_coverage", "PMDG 777 Sensor Coverage", "Variant: ", "unknown", " | Adapter: PMDG 777 | Profile: ",
     false, 9, true},
    {"pmdg737_sensor_coverage", "PMDG 737 Sensor Coverage", "Aircraft: PMDG 737 | Variant: ", "unknown_pmdg737",
     " | Adapter: PMDG 737 | Profile: ", true, 12, true},
    {"inibuilds_a359_sensor_coverage", "iniBuilds A350 Sensor Coverage", "Aircraft: iniBuilds A350-900 | Variant: ",
     "unknown_inibuilds_a350", " | Adapter: inibuilds_a359 | Profile: ", true, 12, true},
    {"toliss_sensor_coverage", "ToLiss Sensor Coverage", "Aircraft: ToLiss A32x | Variant: ", "unknown_toliss_a32x",
     " | Profile: ", true, 12, false},
}};

void panel_aircraft_block(PanelLines& lines, const PanelAircraftBlock& block, const Json& section) {
  // A block appears only when the view carries its section with at least one member, so aircraft
  // without coverage data leave no trace.
  if (section.empty()) return;
  lines.blank();
  lines.add(std::string(block.title));
  if (!block.prefix.empty()) {
    // The line is put together as prefix, variant, middle text and lock word, so the middle text
    // has to end with the label for the lock word. The connector part is added last, and only for
    // blocks that ask for it.
    std::string line = std::string(block.prefix) + panel_or(section, "variant", block.variant_fallback) +
                       std::string(block.middle) +
                       panel_flag(section, "session_profile_locked", "Locked", "Unlocked");
    if (block.connector) line += " | Connector: " + panel_or(section, "connector_health", "unknown");
    lines.add(std::move(line));
  }
  panel_coverage_summary(lines, panel_mapping(section, "summary"));
  panel_coverage_groups(lines, section, block.group_cut, block.rows);
}

void panel_sensor_rows(PanelLines& lines, const Json& rows) {
  lines.blank();
  // The heading is printed even when there are no rows, unlike the coverage sections, so an empty
  // list is visible as such.
  lines.add("Sensors:");
  for (const Json* row : panel_mappings(rows)) {
    const Json& detail_value = member_or_null(*row, "detail");
    // Stripped before the test below, so a detail of only spaces does not leave a bare separator
    // at the end of the line.
    const std::string detail = text::strip(
        pyjson::truthy(detail_value) ? pyjson::text_form(detail_value, pyjson::TextRule::as_str) : std::string());
    // The label is preferred for reading, and the key stands in when the label is missing or
    // empty. The dependency rows use the same rule.
    const std::string name =
        pyjson::truthy(member_or_null(*row, "label")) ? panel_as_is(*row, "label") : panel_as_is(*row, "key");
    // The declared status and confidence come before the plain ones, which keeps what a profile
    // promises apart from the runtime values printed beside them.
    lines.add("- " + name + ": " + panel_or(*row, {"declared_status", "status"}, "unknown") + " / " +
              panel_or(*row, "runtime_status", "unknown") +
              " / declared_confidence=" + panel_or(*row, {"declared_confidence", "confidence"}, "unknown") +
              " / runtime_confidence=" + panel_or(*row, "runtime_confidence", "none") +
              (detail.empty() ? std::string() : " | " + detail));
  }
}

void panel_dependency_rows(PanelLines& lines, const Json& rows) {
  lines.blank();
  lines.add("SOP / data dependencies:");
  for (const Json* row : panel_mappings(rows)) {
    const std::string name =
        pyjson::truthy(member_or_null(*row, "label")) ? panel_as_is(*row, "label") : panel_as_is(*row, "key");
    // A missing message gives empty text, so the line then ends after the dash.
    lines.add("- " + name + ": " + panel_or(*row, "status", "unknown") + " - " + panel_or(*row, "message", ""));
  }
}

void panel_attention(PanelLines& lines, const Json& warnings) {
  std::vector<std::string> kept;
  if (warnings.is_array()) {
    for (const Json& warning : warnings) {
      std::string item = pyjson::truthy(warning) ? pyjson::text_form(warning, pyjson::TextRule::as_str) : std::string();
      // The strip serves only the test for blank text; the warning is kept with its own spacing.
      if (!text::strip(item).empty()) kept.push_back(std::move(item));
    }
  }
  // Decided after filtering, so a list of blank or false-like warnings does not print a heading
  // with nothing under it.
  if (kept.empty()) return;
  lines.blank();
  lines.add("Attention:");
  // The limit of eight applies to the kept warnings, so blank entries earlier in the list do not
  // push real ones out.
  for (std::size_t i = 0; i < kept.size() && i < 8; ++i) lines.add("- " + kept[i]);
}

}  // namespace

std::string format_sensor_health_view_text(const Json& view) {
  // A view that is not an object is treated as an empty one, so the result is still a readable
  // panel: the header with its fallback words and the two row headings.
  const Json& payload = view.is_object() ? view : json_empty_object();
  const Json& identity = panel_mapping(payload, "identity");
  PanelLines lines;
  // The order of these calls is the order of the panel, as each adds its lines to the same
  // collector. The identity mapping is passed to several sections, so that they all describe the
  // same aircraft.
  panel_header(lines, panel_mapping(payload, "connection"), identity);
  panel_lifecycle(lines, panel_mapping(payload, "telemetry_lifecycle_integrity"));
  panel_identity_alerts(lines, identity);
  panel_ownership(lines, panel_mapping(payload, "msfs_connector_ownership"));
  panel_identity_evidence(lines, identity);
  panel_active_coverage(lines, panel_mapping(payload, "active_profile_coverage"), identity);
  for (const PanelAircraftBlock& block : kPanelAircraftBlocks) {
    panel_aircraft_block(lines, block, panel_mapping(payload, block.view_key));
  }
  // The row lists are handed over unchecked because panel_mappings and the warning filter treat
  // anything but a list as empty.
  panel_sensor_rows(lines, member_or_null(payload, "sensor_rows"));
  panel_dependency_rows(lines, member_or_null(payload, "sop_dependency_rows"));
  panel_attention(lines, member_or_null(payload, "warnings"));
  return lines.joined();
}

}  // namespace flyvane_v2::core
