/*
 * Finds the overlay settings inside an aircraft profile and turns loosely typed JSON values into
 * the plain types the resolvers work with. A profile reference is first sorted into a kind, and
 * the extract and key functions switch on that kind to reach the metadata or the name. Block
 * lookups that miss end in one shared empty mapping, so a caller can chain extract, signal_configs
 * and signal_config without a check between the steps. The value readers follow the same pattern,
 * with a default or an empty text as the fallback.
 */
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/overlay_text.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"

namespace flyvane_v2::adapters {

OverlayProfileRef::OverlayProfileRef(const core::AircraftProfile& profile) noexcept
    : kind_(Kind::record), record_(&profile) {}

// A JSON null matches neither branch and keeps the default Kind::none, so it reads the same as
// having no profile at all.
OverlayProfileRef::OverlayProfileRef(const Json& mapping) noexcept {
  if (mapping.is_object()) {
    kind_ = Kind::mapping;
    mapping_ = &mapping;
  } else if (!mapping.is_null()) {
    // A scalar or list stands for an object without name or metadata.
    kind_ = Kind::object;
  }
}

OverlayProfileRef OverlayProfileRef::object(const Json* name, const Json* metadata) noexcept {
  OverlayProfileRef ref;
  ref.kind_ = Kind::object;
  ref.name_ = name;
  ref.metadata_ = metadata;
  return ref;
}

namespace overlay_blocks {

namespace {

// Common tail of both extract functions. It takes a pointer because a mapping profile may hold no
// "metadata" entry, and that case must end in the empty mapping as well.
[[nodiscard]] const Json& block_of(const Json* metadata, std::string_view key) noexcept {
  if (metadata == nullptr || !metadata->is_object() || metadata->empty()) return json_empty_object();
  return mapping_entry(*metadata, key);
}

[[nodiscard]] std::string key_from_name_text(std::string_view name) {
  std::string key = overlay_text::lower(overlay_text::strip_view(name));
  // The test comes after trimming, so a name of blanks only also becomes "default", while " My
  // Plane " gives "my plane".
  return key.empty() ? std::string("default") : key;
}

// A name that fails the truth test takes "default" before any text is made from it. Other non-text
// names are turned into text first, so they get the same trimming and lower-casing as a real text.
[[nodiscard]] std::string key_from_name_value(const Json* name) {
  if (name == nullptr || !pyjson::truthy(*name)) return "default";
  if (name->is_string()) return key_from_name_text(name->get_ref<const std::string&>());
  return key_from_name_text(pyfloat::py_str(*name));
}

}  // namespace

const Json& mapping_entry(const Json& mapping, std::string_view key) noexcept {
  const Json* entry = find_entry(mapping, key);
  return entry != nullptr && entry->is_object() ? *entry : json_empty_object();
}

const Json& extract_msfs_overlay(const OverlayProfileRef& profile) noexcept {
  switch (profile.kind()) {
    case OverlayProfileRef::Kind::record:
      return block_of(&profile.record()->metadata, MSFS_OVERLAY_KEY);
    case OverlayProfileRef::Kind::mapping:
      return block_of(find_entry(*profile.mapping(), "metadata"), MSFS_OVERLAY_KEY);
    case OverlayProfileRef::Kind::object:
      return block_of(profile.object_metadata(), MSFS_OVERLAY_KEY);
    case OverlayProfileRef::Kind::none:
      break;
  }
  return json_empty_object();
}

const Json& extract_xplane_overlay(const OverlayProfileRef& profile) noexcept {
  switch (profile.kind()) {
    case OverlayProfileRef::Kind::record:
      return block_of(&profile.record()->metadata, XPLANE_OVERLAY_KEY);
    case OverlayProfileRef::Kind::mapping:
      return block_of(find_entry(*profile.mapping(), "metadata"), XPLANE_OVERLAY_KEY);
    case OverlayProfileRef::Kind::object:
    case OverlayProfileRef::Kind::none:
      break;
  }
  return json_empty_object();
}

const Json& signal_configs(const Json& block) noexcept { return mapping_entry(block, "signals"); }

const Json& signal_config(const Json& signal_configs, std::string_view signal) noexcept {
  return mapping_entry(signal_configs, signal);
}

std::string resolve_msfs_profile_key(const OverlayProfileRef& profile) {
  switch (profile.kind()) {
    case OverlayProfileRef::Kind::record:
      return key_from_name_text(profile.record()->name);
    case OverlayProfileRef::Kind::mapping:
      return key_from_name_value(find_entry(*profile.mapping(), "name"));
    case OverlayProfileRef::Kind::object:
      return key_from_name_value(profile.object_name());
    case OverlayProfileRef::Kind::none:
      break;
  }
  return "default";
}

std::string resolve_xplane_profile_key(const OverlayProfileRef& profile) {
  switch (profile.kind()) {
    case OverlayProfileRef::Kind::record:
      return key_from_name_text(profile.record()->name);
    case OverlayProfileRef::Kind::mapping:
      return key_from_name_value(find_entry(*profile.mapping(), "name"));
    case OverlayProfileRef::Kind::object:
    case OverlayProfileRef::Kind::none:
      break;
  }
  return "default";
}

std::vector<std::string> normalize_aliases(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  // Each item keeps its place: ["A", 5, null] becomes "A", "5" and "", so the result is as long as
  // the list.
  for (const Json& item : value) out.push_back(alias_item_text(item));
  return out;
}

std::string alias_item_text(const Json& item) {
  if (item.is_string()) return item.get<std::string>();
  // The unsigned test must come first, because is_number_integer also holds for unsigned values.
  // Read as std::int64_t, 18446744073709551615 would come out as -1.
  if (item.is_number_unsigned()) return std::to_string(item.get<std::uint64_t>());
  if (item.is_number_integer()) return std::to_string(item.get<std::int64_t>());
  return {};
}

bool to_bool(const Json* value, bool default_value) {
  // value_or replaces only an empty optional, so a stored false still wins over a default of true.
  return json_readers::boolean_or_word(value).value_or(default_value);
}

SwitchSupport normalize_support(const Json* value, SwitchSupport default_value) {
  if (value == nullptr || !value->is_string()) return default_value;
  return parse_switch_support(value->get_ref<const std::string&>()).value_or(default_value);
}

std::string msfs_decoder_name(const Json& config) {
  const Json* decoder = find_entry(config, "decoder");
  if (decoder == nullptr) return {};
  if (decoder->is_null()) return "none";
  // `form` owns the text that strip_view looks into. lower builds a new string from that view, so
  // the result does not depend on `form` after the return.
  const std::string form = decoder->is_string() ? decoder->get<std::string>() : pyfloat::py_str(*decoder);
  return overlay_text::lower(overlay_text::strip_view(form));
}

}  // namespace overlay_blocks
}  // namespace flyvane_v2::adapters
