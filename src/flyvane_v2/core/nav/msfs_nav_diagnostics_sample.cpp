// The data side of the MSFS navigation diagnostics: the block's acceptance, the raw
// navigation sanitiser, the value conversions, the 23-key sample and the counters view.
#include <algorithm>
#include <array>

#include "flyvane_v2/base/json_append.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/nav/msfs_nav_diagnostics.hpp"

namespace flyvane_v2::core::msfs_nav_diagnostics {

namespace {

// Matched against the whole name, upper or lower case included. An entry under one of these names
// is kept only when its value is a JSON boolean, so 0 or 1 under "hsi_cdi_valid" is dropped.
constexpr std::array<std::string_view, 12> kNavBoolFields{
    "nav1_has_nav",        "nav2_has_nav",        "nav1_has_localizer",     "nav2_has_localizer",
    "nav1_has_glideslope", "nav2_has_glideslope", "hsi_has_localizer",      "hsi_cdi_valid",
    "hsi_gsi_valid",       "gps_drives_nav1",     "gps_is_approach_active", "autopilot_backcourse_hold"};
constexpr std::size_t kNavNameChars = 64;

// JSON integers exact, floats truncated toward zero; text is read apart (digit separators).
constexpr json_readers::IntegerRule kNavIntegerRule{
    json_readers::Booleans::not_numbers,     json_readers::Integers::exact,     json_readers::Floats::truncated,
    json_readers::IntegerText::not_integers, json_readers::OutOfRange::refused, json_readers::Negatives::read};
constexpr pyfloat::NumberTextOptions kNavNumberText{.allow_underscores = true};

// Gives a pointer into `object`, so it must not outlive or span a change to that object. A missing
// key and a non-object both give nullptr, while a key holding JSON null gives a pointer to that
// null; the converters below must cope with both.
const Json* nav_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The slot is made before the value is looked at, so an unset reading still leaves its key in the
// sample and the set of keys stays fixed.
void nav_optional_real(Json::object_t& m, std::string_view key, std::optional<double> value) {
  Json& slot = json_append::slot(m, key);
  if (value) slot = *value;
}

void nav_optional_int(Json::object_t& m, std::string_view key, std::optional<std::int64_t> value) {
  Json& slot = json_append::slot(m, key);
  if (value) slot = *value;
}

}  // namespace

Json NavDiagnosticStats::as_dict() const {
  Json out = Json::object();
  out["nav_diag_enabled"] = enabled;
  out["nav_diag_samples_collected"] = samples_collected;
  out["nav_diag_batches_sent"] = batches_sent;
  out["nav_diag_batches_failed"] = batches_failed;
  out["nav_diag_batches_dropped"] = batches_dropped;
  out["nav_diag_cap_reached"] = cap_reached;
  // Unset becomes JSON null, which keeps "not known" apart from a server value of false.
  out["nav_diag_server_enabled"] = server_enabled ? Json(*server_enabled) : Json();
  return out;
}

namespace detail {

// The result points into `payload` and lives only as long as it. Each step needs the one before
// it: the block must be an object before its schema is read, and the schema must match before
// "raw_nav" is trusted to have the expected form.
const Json* usable_nav_block(const Json* payload) {
  if (payload == nullptr) return nullptr;
  const Json* block = nav_member(*payload, "msfs_nav_diagnostics");
  if (block == nullptr || !block->is_object()) return nullptr;
  const Json* schema = nav_member(*block, "schema_version");
  // A schema of another JSON type compares unequal as well, so a number or null is refused here
  // without a type test.
  if (schema == nullptr || *schema != CONNECTOR_SCHEMA_VERSION) return nullptr;
  const Json* raw_nav = nav_member(*block, "raw_nav");
  if (raw_nav == nullptr || !raw_nav->is_object()) return nullptr;
  return block;
}

std::optional<double> finite_float(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return json_readers::finite(*value, json_readers::kNumbersOrText);
}

std::optional<bool> optional_bool(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Text and JSON numbers take separate paths because the integer rule refuses text. By that rule
// 12.9 gives 12 and -12.9 gives -12, while a boolean or an out-of-range number gives nullopt.
std::optional<std::int64_t> bounded_int(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return pyfloat::parse_int_text(value->get_ref<const std::string&>(), kNavNumberText);
  return json_readers::integer(*value, kNavIntegerRule);
}

namespace {

// Stripped and cut to `maximum` code points; a text already so (idents, ids) is copied once.
std::string nav_strip_and_cut(std::string_view text_value, std::size_t maximum) {
  // Compares bytes with a limit in code points, which is sound because a code point takes at least
  // one byte. A text of 40 two-byte characters is 80 bytes, so with a maximum of 64 it takes the
  // slower path and still comes back uncut.
  if (text::ends_unstrippable(text_value) && text_value.size() <= maximum) return std::string(text_value);
  return text::truncate_code_points(text::strip(text_value), maximum);
}

}  // namespace

std::string bounded_text(const Json* value, std::size_t maximum) {
  if (value == nullptr) return {};
  if (value->is_string()) return nav_strip_and_cut(value->get_ref<const std::string&>(), maximum);
  // JSON null, false, 0 and empty containers end here as "", so they never appear as words or
  // digits in the sample; 7 goes on and becomes "7".
  if (!pyjson::truthy(*value)) return {};
  return nav_strip_and_cut(pyfloat::py_str(*value), maximum);
}

std::string bounded_text(std::optional<std::string_view> value, std::size_t maximum) {
  if (!value || value->empty()) return {};
  return nav_strip_and_cut(*value, maximum);
}

std::string connector_instance_id(const Json& payload) {
  const Json* identity = nav_member(payload, "connector_identity");
  if (identity == nullptr || !identity->is_object()) return {};
  return bounded_text(nav_member(*identity, "connector_instance_id"), 64);
}

NavFieldKind nav_field_kind(std::string_view name) {
  if (std::find(kNavBoolFields.begin(), kNavBoolFields.end(), name) != kNavBoolFields.end()) return NavFieldKind::flag;
  if (text::ends_with(name, "ident")) return NavFieldKind::ident;
  return NavFieldKind::number;
}

std::optional<Json> sanitize_as(NavFieldKind kind, const Json& value) {
  switch (kind) {
    case NavFieldKind::flag:
      if (value.is_boolean()) return value;
      return std::nullopt;
    case NavFieldKind::ident:
      // An ident entry is never dropped: null or false under such a name is kept as "", unlike the
      // other two kinds, which drop a value they cannot use.
      return Json(bounded_text(&value, 64));
    case NavFieldKind::number:
      break;
  }
  if (value.is_boolean()) return std::nullopt;
  // Integers bypass the double conversion, which would round large ones: 9007199254740993 would
  // come back as 9007199254740992.
  if (value.is_number_integer()) return value;
  if (const std::optional<double> number = finite_float(&value)) return Json(*number);
  return std::nullopt;
}

std::optional<Json> sanitize_raw_nav_entry(std::string_view name, const Json& value) {
  return sanitize_as(nav_field_kind(name), value);
}

Json sanitize_raw_nav(const Json& raw_nav) {
  Json out = Json::object();
  if (!raw_nav.is_object()) return out;
  for (auto it = raw_nav.begin(); it != raw_nav.end(); ++it) {
    const std::string& key = it.key();
    // The cut comes before the kind is chosen, so a longer name that loses its "ident" ending here
    // is treated as a number. Testing the byte size first spares short names the code point count.
    const std::string name = key.size() <= kNavNameChars ? key : text::truncate_code_points(key, kNavNameChars);
    // Names that agree in their first 64 code points share one output key, and the later kept
    // value replaces the earlier one. A dropped value leaves an earlier one in place.
    if (std::optional<Json> kept = sanitize_raw_nav_entry(name, it.value())) out[name] = std::move(*kept);
  }
  return out;
}

// Consumes `parts.raw_nav`, so the caller must not rely on its content afterwards. Missing or
// unusable inputs do not stop the build; they show up as empty texts or unset slots. A key added
// here must also be counted in the reserve below.
Json build_sample(const SampleParts& parts, iso_time::SystemTime utc) {
  const Json& context = parts.context;
  const Json& payload = parts.raw_payload;
  Json sample = Json::object();
  auto& m = sample.get_ref<Json::object_t&>();
  m.reserve(23);
  json_append::text(m, "sample_ts", iso_time::isoformat_utc(utc));
  json_append::text(m, "phase", bounded_text(parts.phase, 32));
  json_append::text(m, "profile", bounded_text(parts.profile, 64));
  json_append::text(m, "profile_confidence", bounded_text(parts.profile_confidence, 32));
  json_append::flag(m, "change_triggered", parts.change_triggered);
  json_append::text(m, "aircraft", bounded_text(nav_member(context, "aircraft"), 128));
  for (const char* key : {"lat", "lon", "altitude_msl_ft", "agl_ft", "radio_altitude_ft", "heading_deg", "track_deg",
                          "ground_speed_kt", "ias_kt"}) {
    nav_optional_real(m, key, finite_float(nav_member(context, key)));
  }
  // This reference points into the map's storage, so it is filled before the next key is appended.
  Json& on_ground = json_append::slot(m, "on_ground");
  if (const std::optional<bool> flag = optional_bool(nav_member(context, "on_ground"))) on_ground = *flag;
  json_append::text(m, "connector_instance_id", connector_instance_id(payload));
  // The sequence and generation numbers come from three places: the packet for these two, the
  // flight context for "profile_generation" and the navigation block for "nav_sequence".
  nav_optional_int(m, "connector_packet_sequence", bounded_int(nav_member(payload, "connector_packet_sequence")));
  nav_optional_int(m, "aircraft_identity_generation", bounded_int(nav_member(payload, "aircraft_identity_generation")));
  nav_optional_int(m, "profile_generation", bounded_int(nav_member(context, "profile_generation")));
  nav_optional_int(m, "nav_sequence", bounded_int(nav_member(parts.nav, "sequence")));
  json_append::text(m, "nav_observed_at_utc", bounded_text(nav_member(parts.nav, "observed_at_utc"), 48));
  json_append::slot(m, "raw_nav") = std::move(parts.raw_nav);
  return sample;
}

// The core:: qualifier is essential: an unqualified call would find this very function and recurse
// without end.
std::string random_uuid4_text() { return core::random_uuid4_text(); }

}  // namespace detail

}  // namespace flyvane_v2::core::msfs_nav_diagnostics
