/*
 * Turns the JSON source catalog into checked records and answers queries on them. Loading reads
 * the file, parses it and passes the document to validation, which converts one entry at a time,
 * checks it, and appends it in file order. Conversion is lenient and the checks after it are
 * strict, so an odd value usually becomes text or a number first and is then refused by a rule.
 * The first broken rule throws, so a caller gets a complete catalog or none. The digest is taken
 * over the parsed document, not over the converted records.
 */
#include "flyvane_v2/audit/catalog.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"

namespace flyvane_v2::audit {
namespace {

// The vocabularies below are closed and matched exactly, with no trimming or case folding of the
// entry: "MSFS" is refused. for_simulator relies on this, since it lower-cases only the name asked
// for.
const std::set<std::string, std::less<>> SIMULATORS{"msfs", "xplane"};
const std::set<std::string, std::less<>> SOURCE_TYPES{
    "simvar", "lvar", "sdk", "connector_runtime_key", "xplane_dataref", "generic_rref",
    "profile_rref", "derived_existing", "other_state_source", "command"};
const std::set<std::string, std::less<>> VALUE_TYPES{"bool", "int", "float", "enum",
                                                     "string", "array_int", "array_float", "unknown"};
const std::set<std::string, std::less<>> POLL_GROUPS{
    "engines", "gear_wow_brakes", "flaps_slats_spoilers", "flight_controls", "flight_dynamics",
    "lights_signs", "anti_ice_configuration", "transponder_ap", "rare_diagnostics"};
const std::set<std::string, std::less<>> STATUSES{
    "PROVEN_OPERATIONAL", "GENERIC_EFFECTIVE", "PROFILE_NATIVE_EFFECTIVE", "KNOWN_DIAGNOSTIC",
    "STRONG_CANDIDATE", "NAME_ONLY_CANDIDATE", "UNCONFIRMED_ENUM", "DECLARED_BUT_UNWIRED",
    "KNOWN_UNRELIABLE", "COMMAND_ONLY", "NON_APPLICABLE", "UNSUPPORTED", "UNKNOWN"};
// A subset of STATUSES: the only statuses an entry may have when its authority is
// operational_existing.
const std::set<std::string, std::less<>> OPERATIONAL_STATUSES{"PROVEN_OPERATIONAL", "GENERIC_EFFECTIVE",
                                                              "PROFILE_NATIVE_EFFECTIVE"};
const std::set<std::string, std::less<>> AUTHORITIES{"operational_existing", "candidate_only",
                                                     "diagnostic_only", "non_applicable", "unsupported"};
const std::set<std::string, std::less<>> SEMANTICS{"proven", "partially_proven", "unconfirmed", "unknown"};
const std::set<std::string, std::less<>> OWNERSHIP{"proven", "generic", "candidate", "unknown"};

// These limits count code points, not bytes, so accented text is not cut short.
constexpr std::size_t CATALOG_DECLARED_PROFILE_MAX = 64;
constexpr std::size_t CATALOG_EVIDENCE_MAX = 160;
constexpr std::size_t CATALOG_VERSION_SCOPE_MAX = 96;
constexpr std::size_t CATALOG_NOTES_MAX = 512;

// The kind is what callers report; the flag says whether they may handle it together with
// file-system errors. Being noreturn, it lets the converters below end without a return value.
[[noreturn]] void catalog_conversion_fail(std::string kind, std::string message, bool value_error) {
  throw CatalogError(Error{std::move(kind), std::move(message)}, value_error);
}

// str(value), false-like values as the empty text.
std::string catalog_text(const Json& value) {
  // A false-like value is not refused here: it becomes empty text, and the later checks refuse
  // that where a field is required. A number is accepted as its text, so an id of 12 becomes "12".
  if (!pyjson::truthy(value)) return {};
  if (value.is_string()) return value.get<std::string>();
  return pyfloat::py_str(value);
}

// Only null counts as absent. Empty text stays present, which matters for canonical_candidate and
// transport_key: their checks run on a present value and refuse an empty one, while null skips
// them.
std::optional<std::string> catalog_optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return pyfloat::py_str(value);
}

double catalog_number(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // Digit groups joined by underscores are accepted in number text, so "1_0" reads as 10.
    pyfloat::NumberTextOptions options;
    options.allow_underscores = true;
    if (auto parsed = pyfloat::parse_float_text(text, options)) return *parsed;
    catalog_conversion_fail("ValueError", "could not convert string to float: " + pyfloat::py_repr(value), true);
  }
  // Just lists and objects are meant to arrive here: from_mapping filters out null before it
  // calls, and null would otherwise be reported as a dict.
  catalog_conversion_fail("TypeError",
                          "float() argument must be a string or a real number, not '" +
                              std::string(value.is_array() ? "list" : "dict") + "'",
                          false);
}

std::optional<std::int64_t> catalog_index(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // is_number_integer() also holds for unsigned values, so they are excluded here and get their
  // own range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // A value above 2^63 - 1 would turn negative in the cast, so it is refused instead.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    catalog_conversion_fail("OverflowError", "array index out of range", false);
  }
  if (value.is_number_float()) {
    const double x = value.get<double>();
    // Tested before the range check, because NaN is not finite either and would otherwise be
    // reported as an OverflowError.
    if (std::isnan(x)) catalog_conversion_fail("ValueError", "cannot convert float NaN to integer", true);
    // Fractions are cut toward zero: 2.9 gives index 2 and -0.5 gives 0. Two entries with 2 and
    // 2.9 therefore end up with the same exact key.
    const double truncated = std::trunc(x);
    // 2^63 is the first double beyond int64.
    if (!std::isfinite(x) || truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0) {
      // Must throw before the cast, which is undefined for a double outside int64. The lower bound
      // is a strict comparison because -2^63 itself still fits.
      catalog_conversion_fail("OverflowError", "cannot convert float infinity to integer", false);
    }
    return static_cast<std::int64_t>(truncated);
  }
  if (value.is_string()) {
    pyfloat::NumberTextOptions options;
    options.allow_underscores = true;
    if (auto parsed = pyfloat::parse_int_text(value.get<std::string>(), options)) return *parsed;
    catalog_conversion_fail("ValueError",
                            "invalid literal for int() with base 10: " + pyfloat::py_repr(value), true);
  }
  catalog_conversion_fail("TypeError", "int() argument must be a string, a bytes-like object or a real number",
                          false);
}

// Accepts 1 to 128 characters; bytes and characters agree because only ASCII gets through.
// "gear:left.1" passes, while "Gear" and "_gear" fail, since the first character must be a
// lower-case letter or a digit.
bool catalog_id_matches(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(id.front())) return false;
  for (char c : id.substr(1)) {
    if (!lower_or_digit(c) && c != '_' && c != '.' && c != ':' && c != '-') return false;
  }
  return true;
}

// Narrower than the id rule: at most 64 characters, a letter first, and underscore as the only
// punctuation. "gear_down" passes, "2nd_gear" and "gear.down" do not.
bool catalog_canonical_matches(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  if (name.front() < 'a' || name.front() > 'z') return false;
  for (char c : name.substr(1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Used for both the source name and the transport key. An embedded NUL is refused, as it would cut
// the name short wherever it is handled as a C string.
bool catalog_bounded_source(std::string_view text) {
  return !text.empty() && text::code_point_count(text) <= MAX_SOURCE_LENGTH &&
         text.find('\0') == std::string_view::npos;
}

[[noreturn]] void catalog_reject(std::string_view prefix, std::string_view detail) {
  throw CatalogValidationError(std::string(prefix) + std::string(detail));
}

// Entry rules 4 to 17, in their order; the id and cross-entry checks stay with the caller.
void check_catalog_entry(const SensorAuditSource& s) {
  // The caller has already matched the id against its pattern, so each message can quote it as it
  // is.
  const std::string& id = s.id;
  if (!SIMULATORS.contains(s.simulator)) catalog_reject("invalid simulator: ", id);
  if (s.declared_profile.empty() || text::code_point_count(s.declared_profile) > CATALOG_DECLARED_PROFILE_MAX) {
    catalog_reject("invalid declared profile: ", id);
  }
  if (!catalog_bounded_source(s.source)) catalog_reject("invalid source: ", id);
  // Without a key, effective_transport_key() falls back to the source name, so these rules apply
  // just to an explicit one. The order decides the message: a command with a key is reported as a
  // command even when it is also unsupported.
  if (s.transport_key) {
    if (!catalog_bounded_source(*s.transport_key)) catalog_reject("invalid transport key: ", id);
    if (s.simulator != "msfs") catalog_reject("transport projection is MSFS-only: ", id);
    if (s.source_type == "command") catalog_reject("command cannot have transport projection: ", id);
    if (!s.transport_supported) catalog_reject("unsupported source cannot have transport projection: ", id);
  }
  if (!SOURCE_TYPES.contains(s.source_type) || !VALUE_TYPES.contains(s.value_type)) {
    catalog_reject("invalid source/value type: ", id);
  }
  if (!POLL_GROUPS.contains(s.poll_group)) catalog_reject("invalid poll group: ", id);
  // Written so that NaN fails: a rate or filter that no comparison holds is not a setting.
  if (!(s.requested_hz >= 0.0 && s.requested_hz <= MAX_REQUESTED_HZ)) catalog_reject("unsafe audit rate: ", id);
  // Zero is a valid epsilon, but a quantize step must be above zero when it is given. NaN and
  // infinity fail both tests.
  if (!(std::isfinite(s.change_epsilon) && s.change_epsilon >= 0.0) ||
      (s.quantize && !(std::isfinite(*s.quantize) && *s.quantize > 0.0))) {
    catalog_reject("invalid numeric filtering: ", id);
  }
  if (!STATUSES.contains(s.status) || !AUTHORITIES.contains(s.authority)) {
    catalog_reject("invalid evidence status/authority: ", id);
  }
  if (!SEMANTICS.contains(s.semantics_status) || !OWNERSHIP.contains(s.ownership_status)) {
    catalog_reject("invalid semantic/ownership status: ", id);
  }
  if (s.canonical_candidate && !catalog_canonical_matches(*s.canonical_candidate)) {
    catalog_reject("invalid canonical candidate: ", id);
  }
  // An entry without requested_hz converts to 0.0, so a command may leave the rate out.
  if (s.source_type == "command" && s.requested_hz != 0.0) catalog_reject("command cannot be polled: ", id);
  // Reached by commands that have no transport key; those with one were refused above.
  if (s.source_type == "command" && s.transport_supported) {
    catalog_reject("command cannot be transport-supported state: ", id);
  }
  // The rule runs one way: an operational status may go with a weaker authority, but not the
  // reverse.
  if (s.authority == "operational_existing" && !OPERATIONAL_STATUSES.contains(s.status)) {
    catalog_reject("candidate cannot claim operational authority: ", id);
  }
}

// Empty texts pass. Kept apart from check_catalog_entry so that the caller can run it last, after
// the duplicate check, which fixes which error an entry with several faults reports.
bool catalog_texts_bounded(const SensorAuditSource& s) {
  return text::code_point_count(s.evidence) <= CATALOG_EVIDENCE_MAX &&
         text::code_point_count(s.version_scope) <= CATALOG_VERSION_SCOPE_MAX &&
         text::code_point_count(s.notes) <= CATALOG_NOTES_MAX;
}

// Keeps absent (null) distinct from present but empty ("").
Json catalog_optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// The base class is initialised before the members, so the message is copied out before error is
// moved from.
CatalogError::CatalogError(Error error, bool value_error, bool os_error)
    : std::runtime_error(error.message), error_(std::move(error)), value_error_(value_error), os_error_(os_error) {}

CatalogValidationError::CatalogValidationError(std::string message)
    : CatalogError(Error{"CatalogValidationError", std::move(message)}, true) {}

// The local static is built on the first call, and the language makes that safe when several
// threads arrive together.
const std::filesystem::path& CATALOG_PATH() {
  static const std::filesystem::path path = core::runtime_package_dir() / "audit" / "sensor_audit_catalog.json";
  return path;
}

// Expects an object, which validate_catalog_payload checks beforehand. Fields are converted in a
// fixed order, so with two bad numbers the earlier field is the one reported.
SensorAuditSource SensorAuditSource::from_mapping(const Json& raw) {
  const auto f = [&raw](std::string_view key) -> const Json& { return member_or_null(raw, key); };
  // The braces matter: the flags and numbers have no default initialisers and would otherwise
  // start out indeterminate.
  SensorAuditSource s{};
  s.id = catalog_text(f("id"));
  s.simulator = catalog_text(f("simulator"));
  s.declared_profile = catalog_text(f("declared_profile"));
  s.canonical_candidate = catalog_optional_text(f("canonical_candidate"));
  s.source = catalog_text(f("source"));
  s.source_type = catalog_text(f("source_type"));
  s.read_only = pyjson::truthy(f("read_only"));
  s.value_type = catalog_text(f("value_type"));
  s.units = catalog_optional_text(f("units"));
  s.array_index = catalog_index(f("array_index"));
  s.poll_group = catalog_text(f("poll_group"));
  // The truth test comes first because catalog_number throws on null. A missing, null or empty
  // rate thus means 0.0, as does a missing epsilon.
  s.requested_hz = pyjson::truthy(f("requested_hz")) ? catalog_number(f("requested_hz")) : 0.0;
  s.change_epsilon = pyjson::truthy(f("change_epsilon")) ? catalog_number(f("change_epsilon")) : 0.0;
  // Unlike the two fields above, only null means absent. A quantize of 0 is kept as 0.0 and then
  // refused by check_catalog_entry.
  if (const Json& q = f("quantize"); !q.is_null()) {
    s.quantize = catalog_number(q);
  }
  s.status = catalog_text(f("status"));
  s.authority = catalog_text(f("authority"));
  s.semantics_status = catalog_text(f("semantics_status"));
  s.ownership_status = catalog_text(f("ownership_status"));
  s.evidence = catalog_text(f("evidence"));
  s.version_scope = catalog_text(f("version_scope"));
  s.notes = catalog_text(f("notes"));
  s.transport_supported = pyjson::truthy(f("transport_supported"));
  s.transport_key = catalog_optional_text(f("transport_key"));
  return s;
}

// Writes the converted values, not the raw ones: a rate given as 5 comes back as the double 5.0.
Json SensorAuditSource::to_mapping() const {
  Json out = Json::object();
  out["id"] = id;
  out["simulator"] = simulator;
  out["declared_profile"] = declared_profile;
  out["canonical_candidate"] = catalog_optional_json(canonical_candidate);
  out["source"] = source;
  out["source_type"] = source_type;
  out["read_only"] = read_only;
  out["value_type"] = value_type;
  out["units"] = catalog_optional_json(units);
  out["array_index"] = array_index ? Json(*array_index) : Json(nullptr);
  out["poll_group"] = poll_group;
  out["requested_hz"] = requested_hz;
  out["change_epsilon"] = change_epsilon;
  out["quantize"] = quantize ? Json(*quantize) : Json(nullptr);
  out["status"] = status;
  out["authority"] = authority;
  out["semantics_status"] = semantics_status;
  out["ownership_status"] = ownership_status;
  out["evidence"] = evidence;
  out["version_scope"] = version_scope;
  out["notes"] = notes;
  out["transport_supported"] = transport_supported;
  out["transport_key"] = catalog_optional_json(transport_key);
  return out;
}

// A missing array index differs from index 0, so a whole array and its first element may both be
// listed. The same source may also appear under two declared profiles.
SourceExactKey exact_key(const SensorAuditSource& source) {
  return {source.simulator, source.declared_profile, source.source, source.array_index};
}

// Returns copies, so the result stays valid after the catalog is gone.
std::vector<SensorAuditSource> SensorAuditCatalog::for_simulator(std::optional<std::string_view> simulator,
                                                                 bool include_commands) const {
  std::vector<SensorAuditSource> kept;
  // " MSFS " becomes "msfs". A blank name yields no sources rather than those of every simulator.
  const std::string wanted = simulator ? text::to_lower(text::strip(*simulator)) : std::string();
  if (wanted.empty()) return kept;
  for (const SensorAuditSource& s : sources) {
    if (s.simulator == wanted && (include_commands || s.source_type != "command")) kept.push_back(s);
  }
  return kept;
}

SensorAuditCatalog validate_catalog_payload(const Json& payload) {
  if (!payload.is_object()) throw CatalogValidationError("catalog root must be an object");
  // The schema is not converted like the entry fields: it must already be a string and match
  // exactly.
  const Json& schema = member_or_null(payload, "schema");
  if (!schema.is_string() || schema.get<std::string>() != CATALOG_SCHEMA) {
    throw CatalogValidationError("invalid catalog schema");
  }
  // Stripped before it is measured, so surrounding white space does not count toward the limit. A
  // numeric revision such as 7 is stored as "7".
  const std::string revision = text::strip(catalog_text(member_or_null(payload, "revision")));
  if (revision.empty() || text::code_point_count(revision) > MAX_REVISION_LENGTH) {
    throw CatalogValidationError("invalid catalog revision");
  }
  const Json& entries = member_or_null(payload, "sources");
  if (!entries.is_array() || entries.empty()) throw CatalogValidationError("catalog sources must be a non-empty list");

  SensorAuditCatalog catalog;
  catalog.schema = std::string(CATALOG_SCHEMA);
  catalog.revision = revision;
  catalog.sources.reserve(entries.size());
  // Two separate rules: ids are unique, and so are exact keys, which catches one source listed
  // twice under different ids.
  std::unordered_set<std::string> seen_ids;
  std::set<SourceExactKey> seen_keys;
  for (std::size_t position = 0; position < entries.size(); ++position) {
    const Json& raw = entries[position];
    if (!raw.is_object()) {
      // The zero-based position names the entry here, as no id has been read yet.
      throw CatalogValidationError("source " + std::to_string(position) + " is not an object");
    }
    // Must look at the raw value: from_mapping would turn 5 into "5" and null into absent, hiding
    // the wrong type. The key may be left out, but not given as null.
    if (const auto it = raw.find("transport_key"); it != raw.end() && !it->is_string()) {
      throw CatalogValidationError("invalid transport key type: source " + std::to_string(position));
    }
    SensorAuditSource s = SensorAuditSource::from_mapping(raw);
    if (!catalog_id_matches(s.id) || seen_ids.contains(s.id)) {
      // The id may be empty or contain odd characters at this point, so it is quoted in repr form.
      throw CatalogValidationError("duplicate or invalid id: " + pyfloat::py_repr(Json(s.id)));
    }
    seen_ids.insert(s.id);
    check_catalog_entry(s);
    // insert() reports false when the key is already there, so one call does both the test and the
    // record.
    if (!seen_keys.insert(exact_key(s)).second) catalog_reject("duplicate exact source/profile: ", s.id);
    if (!catalog_texts_bounded(s)) catalog_reject("unbounded catalog text: ", s.id);
    catalog.sources.push_back(std::move(s));
  }
  // Taken over the document as given, so an extra field that no record holds still changes the
  // digest. Object key order and white space do not, but the order of the sources does.
  catalog.sha256 = core::sha256_hex(detail::canonical_bytes(payload));
  return catalog;
}

SensorAuditCatalog load_sensor_audit_catalog(const std::filesystem::path& path) {
  atomic_file::ReadOptions options;
  // The shipped file is ours; a catalog of any size is read whole, as the loader sets no limit.
  options.max_bytes = std::numeric_limits<std::uint64_t>::max();
  options.refuse_links = false;
  Result<std::string> bytes = atomic_file::read_file_safe(path, options);
  // The only place that sets os_error, so callers can tell a file that could not be read from one
  // with bad contents.
  if (!bytes.ok()) throw CatalogError(bytes.error(), false, true);
  pyjson::ParseResult document = pyjson::parse(*bytes);
  if (!document.ok()) throw CatalogError(document.error(), true);
  if (!document->is_object()) throw CatalogValidationError("catalog root must be an object");
  return validate_catalog_payload(*document);
}

// Commands are left out, and the set merges a source listed under several profiles or array
// indexes into one name.
std::set<std::string> catalog_source_names(const SensorAuditCatalog& catalog,
                                           std::optional<std::string_view> simulator) {
  std::set<std::string> names;
  for (const SensorAuditSource& s : catalog.for_simulator(simulator)) names.insert(s.source);
  return names;
}

// For keys A, B, A, A the result is {A}: the third A changes nothing. It works on any list of
// records; the sources of a validated catalog give an empty set.
std::set<SourceExactKey> duplicate_sources(std::span<const SensorAuditSource> sources) {
  std::set<SourceExactKey> seen;
  std::set<SourceExactKey> repeated;
  for (const SensorAuditSource& s : sources) {
    SourceExactKey key = exact_key(s);
    // The test comes before the moves, since the key is given away in either branch.
    if (seen.contains(key)) {
      repeated.insert(std::move(key));
    } else {
      seen.insert(std::move(key));
    }
  }
  return repeated;
}

core::SensorAuditSubscriptionView subscription_view(const SensorAuditCatalog& catalog) {
  core::SensorAuditSubscriptionView view;
  view.sources.reserve(catalog.sources.size());
  for (const SensorAuditSource& s : catalog.sources) {
    // Filled by position: the first three values are all strings, so swapping two of them would
    // still compile. Commands are included, and in a validated catalog they have a rate of 0.
    view.sources.push_back({s.simulator, s.source, s.source_type, s.transport_supported, s.requested_hz});
  }
  return view;
}

namespace detail {
// Changing any option here, or the final line feed, changes the digest of every catalog.
// {"b":1,"a":2} becomes {"a":2,"b":1} and a line feed.
std::string canonical_bytes(const Json& payload) {
  pyjson::DumpsOptions options;
  options.ensure_ascii = true;
  options.sort_keys = true;
  options.allow_nan = true;
  options.item_separator = ",";
  options.key_separator = ":";
  std::string out = pyjson::dumps(payload, options);
  out += '\n';
  return out;
}
}  // namespace detail

}  // namespace flyvane_v2::audit
