/*
 * Turns one telemetry sample into a bounded diagnostic row, and rebuilds received batches of such
 * rows rather than passing them on as they came. project() reads the sample through null-tolerant
 * lookups and writes each table field with its source, raw value and freshness verdict.
 * normalize_batch() maps each received event back to a sample and runs it through project() again,
 * so both directions share one set of rules. batch_id() hashes the canonical encoding of that
 * result, so key names, number kinds and encoding options all affect the id.
 */
#include "flyvane_v2/core/forensic/forensic.hpp"

#include <cmath>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/forensic/forensic_sources.hpp"
#include "flyvane_v2/core/sensors/approach_evidence.hpp"
#include "flyvane_v2/core/sensors/fenix_approach_observations.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"

namespace flyvane_v2::core::forensic {

namespace {

// Applies to floats; scalar_value() spells the same bound as integer literals so that integers are
// compared without rounding. Change them together.
constexpr double kContractScalarLimit = 1e12;
// Inclusive: a dropped count of 1000000 passes and 1000001 refuses the batch.
constexpr std::int64_t kContractMaxDropped = 1000000;
// Checked on the received array before the approach evidence is normalised.
constexpr std::size_t kContractMaxFma = 15;

// One static object, so that contract_get() can return a reference even when there is nothing to
// refer to.
const Json& contract_null() {
  static const Json null_value;
  return null_value;
}

// The value under `key` of a mapping; null when absent or when `m` is no mapping.
const Json& contract_get(const Json& m, std::string_view key) {
  // Treating a non-mapping as empty lets lookups be nested without a check at each level. The
  // result refers into `m`, so `m` must outlive it.
  if (!m.is_object()) return contract_null();
  const auto it = m.find(key);
  return it == m.end() ? contract_null() : *it;
}

// Tells a key that holds null from an absent key, which contract_get() cannot do.
bool contract_has(const Json& m, std::string_view key) { return m.is_object() && m.find(key) != m.end(); }

// The boolean true itself: neither 1 nor a text.
bool contract_is_true(const Json& v) { return v.is_boolean() && v.get<bool>(); }

// The type test must come first, since get_ref throws on a value that is not a string.
bool contract_is_text(const Json& v, std::string_view text) { return v.is_string() && v.get_ref<const std::string&>() == text; }

// A JSON integer (either signedness), never a boolean or a float.
bool contract_is_integer(const Json& v) { return v.is_number_integer(); }
bool contract_is_number(const Json& v) { return v.is_number(); }

// `m` must already be an object, and callers pass a key it does not hold yet.
Json& contract_put(Json& m, std::string_view key, Json value) {
  return m.get_ref<Json::object_t&>().append_new(key, std::move(value));
}

// Python's == between two decoded values: a boolean equals the number of its value, an
// integer equals the float of the same value.
bool contract_equal(const Json& a, const Json& b) {
  // Booleans count as numbers here, so true against 1 takes the numeric path instead of failing on
  // a difference of type.
  const bool an = a.is_number() || a.is_boolean();
  const bool bn = b.is_number() || b.is_boolean();
  if (an && bn) {
    // One float is enough to compare both sides as doubles: 3 against 3.0 and true against 1.0 are
    // equal.
    if (a.is_number_float() || b.is_number_float()) {
      const auto as_double = [](const Json& v) {
        return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
      };
      return as_double(a) == as_double(b);
    }
    // Integers (and booleans as 0 and 1): an unsigned one above int64 equals only itself.
    const auto as_signed = [](const Json& v, std::int64_t& out) {
      if (v.is_boolean()) {
        out = v.get<bool>() ? 1 : 0;
        return true;
      }
      // Above INT64_MAX the value has no signed form, and converting it anyway could make it match
      // a negative number.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
      out = v.get<std::int64_t>();
      return true;
    };
    std::int64_t x = 0;
    std::int64_t y = 0;
    const bool small_a = as_signed(a, x);
    const bool small_b = as_signed(b, y);
    if (small_a && small_b) return x == y;
    // Both are above INT64_MAX, so the unsigned values are compared directly. When only one of
    // them is, the two cannot be equal.
    if (!small_a && !small_b) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    return false;
  }
  return a == b;
}

// Whole-text match of [0-9a-fA-F-]{32,36}.
bool contract_instance_text(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  // Room for 32 hex digits plus up to four hyphens, as in a UUID. The hyphens may stand anywhere;
  // only length and alphabet are checked.
  if (s.size() < 32 || s.size() > 36) return false;
  for (const char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

// Whole-text match of [0-9a-f]{40}.
bool contract_commit_text(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() != 40) return false;
  for (const char c : s) {
    // Upper-case digits are refused here, unlike in instance ids.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool contract_known_profile(const Json& v) {
  return v.is_string() && forensic_sources::is_known_profile(v.get_ref<const std::string&>());
}

// Exact text match against the row's datarefs. A true result also guarantees that `source` is a
// string, which contract_field_entry() and contract_rebuild_sample() rely on.
bool contract_accepted_source(const FieldSources& field, const Json& source) {
  if (!source.is_string()) return false;
  const auto& text = source.get_ref<const std::string&>();
  return std::find(field.sources.begin(), field.sources.end(), text) != field.sources.end();
}

// The three generations of `from`, read under `names` (GENERATIONS or CURRENT_GENERATIONS)
// and filed under GENERATIONS.
Json contract_generations(const Json& from, const std::array<std::string_view, 3>& names) {
  Json out = Json::object();
  auto& m = out.get_ref<Json::object_t&>();
  m.reserve(GENERATIONS.size());
  // `names` must run parallel to GENERATIONS: with CURRENT_GENERATIONS, index 0 reads
  // "current_source_generation" and files it as "source_generation". A missing one is filed as
  // null.
  for (std::size_t i = 0; i < GENERATIONS.size(); ++i) m.append_new(GENERATIONS[i], scalar(contract_get(from, names[i])));
  return out;
}

// The projection's own verdict: the producer's claim counts only for an accepted source,
// a young enough value within a limit of at most 30 s, and the sample's own generations.
bool contract_fresh(const Json& sample, const Json& observation, bool accepted) {
  // The producer's claim can only be confirmed or overruled: without it, no age or generation
  // makes the value fresh.
  if (!contract_is_true(contract_get(observation, "fresh")) || !accepted) return false;
  const Json& age = contract_get(observation, "age_sec");
  const Json& limit = contract_get(observation, "freshness_limit_sec");
  if (!contract_is_number(age) || !contract_is_number(limit)) return false;
  const double a = age.get<double>();
  const double l = limit.get<double>();
  // Written as a negated chain so that a NaN fails it. Age 5 with limit 10 passes; age 12 with
  // limit 10, a negative age and a limit of 31 all fail.
  if (!(0 <= a && a <= l && l <= 30)) return false;
  for (std::size_t i = 0; i < GENERATIONS.size(); ++i) {
    const Json& own = contract_get(sample, GENERATIONS[i]);
    // Without this, generations missing on all three sides would compare as null equal to null and
    // pass.
    if (!contract_is_integer(own)) return false;
    const Json& stamped = contract_get(observation, GENERATIONS[i]);
    // The sample, the observation and the producer's current state must all agree: 4, 4, 4 passes,
    // while 4, 4, 5 means the generation moved on after the observation was stamped.
    if (!contract_equal(own, stamped) || !contract_equal(stamped, contract_get(observation, CURRENT_GENERATIONS[i]))) {
      return false;
    }
  }
  return true;
}

// Builds the entry of one table field. An empty observation still gives a complete entry, with
// null source and raw value and a false freshness verdict.
Json contract_field_entry(const Json& sample, const FieldSources& field, const Json& observation) {
  const Json& source = contract_get(observation, "source");
  const bool accepted = contract_accepted_source(field, source);
  Json raw;
  if (accepted) {
    // The presence of "raw_value" decides, not its content: a null there stays null and does not
    // fall back to the value the sample holds under the dataref name.
    raw = contract_has(observation, "raw_value") ? scalar(contract_get(observation, "raw_value"))
                                                 : scalar(contract_get(sample, source.get_ref<const std::string&>()));
  }
  const Json& reason = contract_get(observation, "reason");
  Json entry = Json::object();
  auto& m = entry.get_ref<Json::object_t&>();
  m.reserve(16);
  m.append_new("source", accepted ? Json(source) : Json());
  m.append_new("units", Json(field.unit));
  m.append_new("status", context_state(contract_get(observation, "status")));
  m.append_new("validity_status", context_state(contract_get(observation, "validity_status")));
  // Must be read before `raw` is moved into the entry on the next line.
  const bool present = !raw.is_null();
  m.append_new("raw", std::move(raw));
  m.append_new("normalized", scalar(contract_get(sample, field.field)));
  // Also "NOT_RETAINED" when a raw value was supplied but the value check rejected it, for example
  // a text or 2e12.
  m.append_new("raw_state", Json(present ? "PRESENT" : "NOT_RETAINED"));
  m.append_new("callback_received_epoch", scalar(contract_get(observation, "last_observed_epoch")));
  // Null on purpose: the epoch above is when the value was last observed, not when it was
  // measured.
  m.append_new("measurement_timestamp", Json());
  m.append_new("age_sec", scalar(contract_get(observation, "age_sec")));
  m.append_new("ttl_sec", scalar(contract_get(observation, "freshness_limit_sec")));
  // The claim is kept beside the verdict because contract_rebuild_sample() feeds it back as the
  // observation's "fresh". Projecting a received row then starts from the same claim.
  m.append_new("producer_claimed_fresh", Json(contract_is_true(contract_get(observation, "fresh"))));
  m.append_new("fresh", Json(contract_fresh(sample, observation, accepted)));
  // "unknown" is not one of REASONS, so it maps to itself when the row is projected again. The
  // same holds for "UNRECOGNIZED" in context_state().
  m.append_new("reason", (reason.is_string() && is_reason(reason.get_ref<const std::string&>())) ? Json(reason)
                                                                                                 : Json("unknown"));
  m.append_new("source_generations", contract_generations(observation, GENERATIONS));
  m.append_new("current_generations", contract_generations(observation, CURRENT_GENERATIONS));
  return entry;
}

// Identity values that fail their check become "UNKNOWN" instead of being copied, so free text
// from a sample does not reach the row through these keys.
Json contract_identity(const Json& sample) {
  const Json& sim = contract_get(sample, "sim");
  const Json& profile = contract_get(sample, "aircraft_profile");
  const Json& instance = contract_get(sample, "source_instance_id");
  Json out = Json::object();
  contract_put(out, "sim", (contract_is_text(sim, "xplane") || contract_is_text(sim, "msfs")) ? sim : Json("UNKNOWN"));
  contract_put(out, "profile", contract_known_profile(profile) ? profile : Json("UNKNOWN"));
  contract_put(out, "source_instance", contract_instance_text(instance) ? instance : Json("UNKNOWN"));
  contract_put(out, "attempt_id", Json());
  contract_put(out, "attempt_reason", Json("NOT_PRESENT_IN_SAMPLE"));
  contract_put(out, "addon_version", Json("UNKNOWN"));
  return out;
}

// Identifiers of the delivery evidence that are not plain instance ids become "UNKNOWN".
void contract_screen_delivery(Json& delivery) {
  for (const std::string_view key : {std::string_view("instance"), std::string_view("segment")}) {
    // The assignment also adds the key when it is absent, so a screened delivery always carries
    // instance, segment and profile.
    if (!contract_instance_text(contract_get(delivery, key))) delivery[std::string(key)] = "UNKNOWN";
  }
  if (!contract_known_profile(contract_get(delivery, "profile"))) delivery["profile"] = "UNKNOWN";
}

// Unset, null and an empty object all count as nothing delivered.
bool contract_truthy_mapping(const std::optional<Json>& v) { return v && v->is_object() && !v->empty(); }

}  // namespace

bool is_context_state(std::string_view word) noexcept {
  return std::find(CONTEXT_STATES.begin(), CONTEXT_STATES.end(), word) != CONTEXT_STATES.end();
}

bool is_reason(std::string_view word) noexcept {
  return std::find(REASONS.begin(), REASONS.end(), word) != REASONS.end();
}

// The pointer refers into the constant table, so it stays valid for the whole run; an unknown name
// gives nullptr.
const FieldSources* field_sources(std::string_view field) noexcept {
  for (const FieldSources& row : FIELDS) {
    if (row.field == field) return &row;
  }
  return nullptr;
}

// The order of the tests matters: the library's integer test also accepts unsigned values, so
// those are handled first and keep their kind. 1000000000000 is kept and 1000000000001 becomes
// null, as do texts, arrays and objects.
ScalarValue scalar_value(const Json& value) noexcept {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return v <= 1000000000000ULL ? ScalarValue(v) : ScalarValue(nullptr);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return (v >= -1000000000000LL && v <= 1000000000000LL) ? ScalarValue(v) : ScalarValue(nullptr);
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    return (std::isfinite(v) && std::fabs(v) <= kContractScalarLimit) ? ScalarValue(v) : ScalarValue(nullptr);
  }
  return nullptr;
}

Json scalar(const Json& value) {
  // Each alternative is rebuilt from its own type, so an integer does not turn into a float and
  // change the encoded bytes.
  return std::visit([](const auto& held) { return Json(held); }, scalar_value(value));
}

namespace {
// These options define the bytes that batch_id() hashes and that the size limit counts. Changing
// any of them can change the ids of batches whose content is the same.
pyjson::DumpsOptions contract_encoding() {
  pyjson::DumpsOptions options;
  options.ensure_ascii = true;
  options.sort_keys = true;
  options.allow_nan = false;
  options.item_separator = ",";
  options.key_separator = ":";
  return options;
}
}  // namespace

std::optional<std::string> encode(const Json& value) {
  static const pyjson::DumpsOptions options = contract_encoding();
  return pyjson::try_dumps(value, options);
}

std::optional<std::size_t> encoded_size(const Json& value) {
  static const pyjson::DumpsOptions options = contract_encoding();
  // One pass that also refuses a non-finite number (dumps_size would count it as a token).
  const std::optional<std::string> text = pyjson::try_dumps(value, options);
  if (!text) return std::nullopt;
  // The output is ASCII only, so its length in characters is its length in bytes.
  return text->size();
}

Json context_state(const Json& value) {
  if (value.is_null()) return nullptr;
  if (value.is_string() && is_context_state(value.get_ref<const std::string&>())) return value;
  return "UNRECOGNIZED";
}

std::optional<Json> project(const Json& sample) {
  if (!sample.is_object()) return std::nullopt;
  const Json& domain = contract_get(sample, "measurement_clock_domain");
  // Any other domain is written as null in "clock_domain"; the sample itself is still projected.
  const bool known_domain = contract_is_text(domain, "client_session_logical_seconds_v1") ||
                            contract_is_text(domain, "connector_callback_monotonic_v1");
  const Json& freshness = contract_get(sample, "field_freshness");
  // Stands in for a missing or malformed observation, so the row holds an entry for every table
  // field, in table order.
  static const Json empty_observation = Json::object();
  Json fields = Json::object();
  auto& field_map = fields.get_ref<Json::object_t&>();
  field_map.reserve(FIELDS.size());
  for (const FieldSources& field : FIELDS) {
    const Json& found = contract_get(freshness, field.field);
    const Json& observation = found.is_object() ? found : empty_observation;
    field_map.append_new(field.field, contract_field_entry(sample, field, observation));
  }

  // When the evidence is refused or empty, "fma" stays an empty array and its profile stays null,
  // and the rest of the row is still built.
  const std::optional<Json> approach = approach_evidence::normalize(contract_get(sample, "approach_observations"));
  Json fma = Json::array();
  Json fma_profile;
  if (contract_truthy_mapping(approach)) {
    fma = contract_get(*approach, "sources");
    const Json& profile = contract_get(*approach, "profile");
    // Other profiles are left out as null, though their sources are kept in "fma".
    if (contract_is_text(profile, "levelup") || contract_is_text(profile, "zibo")) fma_profile = profile;
  }
  // Must be worked out before `fma_profile` is moved into the row; it decides whether a decoder
  // version is named.
  const bool levelup = contract_is_text(fma_profile, "levelup");

  Json row = Json::object();
  auto& m = row.get_ref<Json::object_t&>();
  m.reserve(16);
  m.append_new("schema", Json(SCHEMA));
  m.append_new("field_context_contract", Json(FIELD_CONTEXT));
  m.append_new("logical_ts", scalar(contract_get(sample, "logical_ts")));
  m.append_new("clock_domain", known_domain ? Json(domain) : Json());
  m.append_new("source_timestamp", scalar(contract_get(sample, "source_ts")));
  m.append_new("source_timestamp_role", Json("UNQUALIFIED_SOURCE_CLOCK"));
  m.append_new("authority", Json("DIAGNOSTIC_ONLY"));
  m.append_new("decoder_version", levelup ? Json(approach_evidence::DECODER_VERSION) : Json());
  m.append_new("fields", std::move(fields));
  m.append_new("generations", contract_generations(sample, GENERATIONS));
  m.append_new("identity", contract_identity(sample));
  m.append_new("fma", std::move(fma));
  m.append_new("fma_profile", std::move(fma_profile));

  std::optional<Json> delivery = msfs_definition_delivery::normalize(contract_get(sample, "msfs_definition_delivery"));
  // An empty delivery is skipped, since screening would fill it with "UNKNOWN" identifiers.
  if (contract_truthy_mapping(delivery)) contract_screen_delivery(*delivery);
  m.append_new("msfs_delivery", delivery ? std::move(*delivery) : Json());

  std::optional<Json> sources = forensic_sources::normalize(contract_get(sample, "forensic_source_observations"));
  m.append_new("raw_sources", sources ? std::move(*sources) : Json());

  std::optional<Json> fenix = fenix_approach_observations::normalize(contract_get(sample, "fenix_approach_observations"));
  // Unlike the two parts above, this key is left out rather than set to null, so rows without such
  // observations encode without it.
  if (fenix && !fenix->is_null()) m.append_new("fenix_approach_observations", std::move(*fenix));
  return row;
}

namespace {

// The rebuilt sample of one event of a received batch, handed to project(); unset when the
// event breaks a rule (which refuses the whole batch).
std::optional<Json> contract_rebuild_sample(const Json& event) {
  // The reverse of project(): row names go back to sample names, such as "source_timestamp" to
  // "source_ts" and "ttl_sec" to "freshness_limit_sec". A key project() starts to read must be
  // restored here too, or it is lost on the way through a batch.
  Json sample = Json::object();
  contract_put(sample, "logical_ts", contract_get(event, "logical_ts"));
  contract_put(sample, "measurement_clock_domain", contract_get(event, "clock_domain"));
  contract_put(sample, "source_ts", contract_get(event, "source_timestamp"));
  const Json& identity = contract_get(event, "identity");
  if (identity.is_object()) {
    contract_put(sample, "sim", contract_get(identity, "sim"));
    contract_put(sample, "aircraft_profile", contract_get(identity, "profile"));
    contract_put(sample, "source_instance_id", contract_get(identity, "source_instance"));
  }
  const Json& generations = contract_get(event, "generations");
  for (const std::string_view name : GENERATIONS) contract_put(sample, name, contract_get(generations, name));

  Json freshness = Json::object();
  // Needs "fields" to be an object, or get_ref throws; normalize_batch() checks that before the
  // call.
  for (const auto& [name, entry] : contract_get(event, "fields").get_ref<const Json::object_t&>()) {
    const FieldSources* field = field_sources(name);
    // An unknown field name refuses the batch, whereas unknown keys inside an entry are simply not
    // read.
    if (field == nullptr || !entry.is_object()) return std::nullopt;
    sample[name] = contract_get(entry, "normalized");
    const Json& source = contract_get(entry, "source");
    if (contract_accepted_source(*field, source)) {
      // The raw value goes back under its dataref name. The rebuilt observation has no
      // "raw_value", so contract_field_entry() finds it through its fallback.
      sample[source.get_ref<const std::string&>()] = contract_get(entry, "raw");
    }
    const Json& source_generations = contract_get(entry, "source_generations");
    const Json& current_generations = contract_get(entry, "current_generations");
    // Both must be objects, but generations missing inside them are allowed and only keep the
    // field from being fresh.
    if (!source_generations.is_object() || !current_generations.is_object()) return std::nullopt;
    Json observation = Json::object();
    contract_put(observation, "source", source);
    // Entries without the separate claim fall back to "fresh". The projection judges it again, so
    // it counts as a claim and not as a verdict.
    contract_put(observation, "fresh",
                 contract_has(entry, "producer_claimed_fresh") ? contract_get(entry, "producer_claimed_fresh")
                                                               : contract_get(entry, "fresh"));
    contract_put(observation, "reason", contract_get(entry, "reason"));
    contract_put(observation, "status", context_state(contract_get(entry, "status")));
    contract_put(observation, "validity_status", context_state(contract_get(entry, "validity_status")));
    contract_put(observation, "age_sec", contract_get(entry, "age_sec"));
    contract_put(observation, "freshness_limit_sec", contract_get(entry, "ttl_sec"));
    contract_put(observation, "last_observed_epoch", contract_get(entry, "callback_received_epoch"));
    for (const std::string_view g : GENERATIONS) contract_put(observation, g, contract_get(source_generations, g));
    for (std::size_t i = 0; i < GENERATIONS.size(); ++i) {
      // Undoes the renaming of contract_generations(): the plain name in the row returns to its
      // "current_" form.
      contract_put(observation, CURRENT_GENERATIONS[i], contract_get(current_generations, GENERATIONS[i]));
    }
    freshness[name] = std::move(observation);
  }
  contract_put(sample, "field_freshness", std::move(freshness));

  Json fma = contract_has(event, "fma") ? contract_get(event, "fma") : Json::array();
  // An absent "fma" counts as empty, but an explicit null is no array and refuses the batch.
  if (!fma.is_array() || fma.size() > kContractMaxFma) return std::nullopt;
  Json observations = Json::object();
  // The row carries only the sources and the profile, so the schema has to be supplied again
  // before the evidence is normalised.
  contract_put(observations, "schema", Json(approach_evidence::SCHEMA));
  contract_put(observations, "sources", std::move(fma));
  contract_put(observations, "profile", contract_get(event, "fma_profile"));
  contract_put(sample, "approach_observations", std::move(observations));
  contract_put(sample, "msfs_definition_delivery", contract_get(event, "msfs_delivery"));
  contract_put(sample, "forensic_source_observations", contract_get(event, "raw_sources"));
  if (contract_has(event, "fenix_approach_observations")) {
    std::optional<Json> fenix = fenix_approach_observations::normalize(contract_get(event, "fenix_approach_observations"));
    // Stricter than project(), which merely leaves refused observations out of the row.
    if (!fenix) return std::nullopt;
    contract_put(sample, "fenix_approach_observations", std::move(*fenix));
  }
  return sample;
}

bool contract_outcome(const Json& v) {
  for (const std::string_view name : {"completed", "aborted", "crashed", "rejected_takeoff", "ground_only"}) {
    if (contract_is_text(v, name)) return true;
  }
  return false;
}

}  // namespace

std::optional<Json> normalize_batch(const Json& value) {
  if (!value.is_object() || !contract_is_text(contract_get(value, "schema"), SCHEMA)) return std::nullopt;
  const Json& events = contract_get(value, "events");
  if (!events.is_array() || static_cast<std::int64_t>(events.size()) > MAX_BATCH_EVENTS) return std::nullopt;
  const Json& dropped_in = contract_get(value, "dropped");
  const Json& lifecycle = contract_get(value, "lifecycle");
  // A batch without events must still say something: dropped 3 or "TERMINAL_REQUESTED" is enough,
  // while dropped 0 with "SAMPLE_STREAM_STARTED" is refused.
  if (events.empty() && !pyjson::truthy(dropped_in) && !contract_is_text(lifecycle, "TERMINAL_REQUESTED")) {
    return std::nullopt;
  }
  Json out_events = Json::array();
  out_events.get_ref<Json::array_t&>().reserve(events.size());
  for (const Json& event : events) {
    if (!event.is_object() || !contract_is_text(contract_get(event, "schema"), SCHEMA)) return std::nullopt;
    const Json& contract = contract_get(event, "field_context_contract");
    // An absent contract marks the older row form and is accepted; any other value than the known
    // one refuses the batch.
    if (!contract.is_null() && !contract_is_text(contract, FIELD_CONTEXT)) return std::nullopt;
    const Json& fields = contract_get(event, "fields");
    // Limits the work per event before its entries are walked; the names are checked during the
    // rebuild.
    if (!fields.is_object() || fields.size() > FIELDS.size()) return std::nullopt;
    std::optional<Json> sample = contract_rebuild_sample(event);
    if (!sample) return std::nullopt;
    // The rebuilt sample is always an object, the only thing project() asks for, so the result can
    // be dereferenced without a test.
    std::optional<Json> projected = project(*sample);
    if (contract.is_null()) {
      // The form older clients wrote: no field context contract, no state words per field.
      projected->erase("field_context_contract");
      for (auto& [name, entry] : (*projected)["fields"].get_ref<Json::object_t&>()) {
        entry.erase("status");
        entry.erase("validity_status");
      }
    }
    out_events.push_back(std::move(*projected));
  }
  // An absent count means 0. An explicit null or a boolean is not an integer and is refused on the
  // next line, even though true passed the test for empty batches above.
  const Json dropped = contract_has(value, "dropped") ? dropped_in : Json(0);
  if (!contract_is_integer(dropped)) return std::nullopt;
  // Split by signedness so that a huge unsigned count is not read as a negative number, and a
  // negative one not as a huge count.
  if (dropped.is_number_unsigned() ? dropped.get<std::uint64_t>() > static_cast<std::uint64_t>(kContractMaxDropped)
                                   : (dropped.get<std::int64_t>() < 0 || dropped.get<std::int64_t>() > kContractMaxDropped)) {
    return std::nullopt;
  }
  Json out = Json::object();
  contract_put(out, "schema", Json(SCHEMA));
  contract_put(out, "events", std::move(out_events));
  contract_put(out, "dropped", dropped);
  // "client_outcome" is written only together with a lifecycle word; without one, an outcome in
  // the input is dropped.
  if (!lifecycle.is_null()) {
    if (!contract_is_text(lifecycle, "SAMPLE_STREAM_STARTED") && !contract_is_text(lifecycle, "TERMINAL_REQUESTED")) {
      return std::nullopt;
    }
    contract_put(out, "lifecycle", lifecycle);
    const Json& outcome = contract_get(value, "client_outcome");
    contract_put(out, "client_outcome", contract_outcome(outcome) ? outcome : Json("UNKNOWN"));
  }
  const Json& commit = contract_get(value, "client_source_commit");
  contract_put(out, "client_source_commit", contract_commit_text(commit) ? commit : Json("UNKNOWN"));
  // The limit applies to the rebuilt batch, so dropped keys in the input do not count and defaults
  // filled in here do.
  const std::optional<std::size_t> size = encoded_size(out);
  if (!size || *size > static_cast<std::size_t>(MAX_BATCH_BYTES)) return std::nullopt;
  return out;
}

namespace detail {
// Gives code outside this unit the same lookup and equality as the projection uses.
const Json& member(const Json& m, std::string_view key) { return contract_get(m, key); }
bool same_value(const Json& a, const Json& b) { return contract_equal(a, b); }
}  // namespace detail

Result<std::string> batch_id(std::string_view flight, std::string_view session, const Json& batch) {
  // The id is taken from the normalised form, so batches that differ only in unknown keys get the
  // same id.
  std::optional<Json> clean = normalize_batch(batch);
  if (!clean) return Error{"ValueError", "invalid forensic batch"};
  // An array keeps flight, session and batch as separate, ordered elements: "ab" with "c" and "a"
  // with "bc" do not encode to the same bytes.
  Json triple = Json::array();
  triple.push_back(Json(flight));
  triple.push_back(Json(session));
  triple.push_back(std::move(*clean));
  const std::optional<std::string> bytes = encode(triple);
  if (!bytes) return Error{"ValueError", "Out of range float values are not JSON compliant"};
  return sha256_hex(*bytes);
}

}  // namespace flyvane_v2::core::forensic
