/*
 * Picks a profile label and the reason for it by falling through ranked inputs. Once the
 * generation passes, the sample and canonical values are reduced to comparable text, and whether
 * each of them names a profile decides the branch. It keeps no state between calls.
 */
#include "flyvane_v2/core/runway/runway_profile_binding.hpp"

#include <cstdint>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core {

namespace {

// A value as text: "" for null, text as is, anything else in its plain form.
std::string binding_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return pyfloat::py_str(value);
}

bool binding_names_no_profile(const std::string& normalized) { return normalized.empty() || normalized == "default"; }

}  // namespace

std::pair<std::string, std::string> geometry_profile(const Json& sample_profile, const Json& canonical_profile,
                                                     const Json& profile_generation, const Json& configured_profile) {
  // is_number_integer accepts signed and unsigned values. The unsigned test comes first so that a
  // count above the int64 range is not converted and mistaken for a negative one.
  const bool generation_ok = profile_generation.is_number_integer() &&
                             (profile_generation.is_number_unsigned() || profile_generation.get<std::int64_t>() >= 0);
  if (!generation_ok) return {"default", "generation_unavailable"};
  const std::string sample = text::to_lower(text::strip(binding_text(sample_profile)));
  const std::string canonical = text::to_lower(text::strip(binding_text(canonical_profile)));
  if (binding_names_no_profile(sample)) {
    if (!binding_names_no_profile(canonical)) return {canonical, "owned_session_profile"};
    const std::string configured = text::to_lower(binding_text(configured_profile));
    return {pyjson::truthy(configured_profile) ? configured : std::string("default"), "settings_unqualified"};
  }
  // For example, " Alpha " against "alpha" gives ("alpha", "sample_profile"), while "alpha"
  // against "beta" falls to the conflict below.
  if (binding_names_no_profile(canonical) || canonical == sample) return {sample, "sample_profile"};
  return {"default", "profile_conflict"};
}

}  // namespace flyvane_v2::core
