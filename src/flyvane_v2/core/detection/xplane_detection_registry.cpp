/*
 * Turns the metadata of overlay profiles into a list of X-Plane probe datarefs per profile.
 * build_registry loads the overlay names in turn and drops a profile at the first test it fails;
 * dataref_entry_text then decides for each probe entry whether it holds usable text.
 * xplane_detection_registry chooses between a fresh build and the shared list.
 */
#include "flyvane_v2/core/detection/xplane_detection_registry.hpp"

#include <exception>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/profiles/profile_resolution.hpp"

namespace flyvane_v2::core {

std::optional<std::string> dataref_entry_text(const Json& entry) {
  const bool falsy = entry.is_null() || (entry.is_boolean() && !entry.get<bool>()) ||
                     (entry.is_number() && entry.get<double>() == 0.0) || (entry.is_string() && entry.empty()) ||
                     ((entry.is_array() || entry.is_object()) && entry.empty());
  // Must come before the conversion to text: a number 0 would otherwise become the non-blank text
  // "0" and pass as a dataref.
  if (falsy) return std::nullopt;
  std::string trimmed = text::strip(entry.is_string() ? entry.get_ref<const std::string&>() : pyfloat::py_str(entry));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

namespace {

std::vector<XPlaneDetectionRecord> build_registry(const ProfileLoader& loader) {
  std::vector<XPlaneDetectionRecord> registry;
  for (const std::string_view name : ProfileLoader::OVERLAY_PROFILE_NAMES) {
    AircraftProfile profile;
    try {
      profile = loader.load_profile(name);
    } catch (const std::exception&) {
      // A profile that throws while loading costs only its own record; the loop goes on with the
      // next name.
      continue;
    }
    if (!profile.metadata.is_object()) continue;
    const auto simulator = profile.metadata.find("simulator");
    if (simulator == profile.metadata.end() || !text::starts_with(normalize_hint_token(*simulator), "xplane")) continue;
    const auto detection = profile.metadata.find("xplane_detection");
    if (detection == profile.metadata.end() || !detection->is_object()) continue;
    const auto probes = detection->find("probes");
    if (probes == detection->end() || !probes->is_array() || probes->empty()) continue;
    XPlaneDetectionRecord record{profile.name, {}, profile.category};
    for (const Json& probe : *probes) {
      if (auto dataref = dataref_entry_text(probe)) record.probes.push_back(std::move(*dataref));
    }
    registry.push_back(std::move(record));
  }
  return registry;
}

}  // namespace

std::vector<XPlaneDetectionRecord> xplane_detection_registry(const ProfileLoader* loader) {
  if (loader != nullptr) return build_registry(*loader);
  // Built on the first call without a loader, under the language's thread-safe static
  // initialisation. Callers get a copy, so they may change it freely, but profiles edited later
  // are not picked up.
  static const std::vector<XPlaneDetectionRecord> installed = build_registry(ProfileLoader());
  return installed;
}

}  // namespace flyvane_v2::core
