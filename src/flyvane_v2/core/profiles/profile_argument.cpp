/*
 * Sorts whatever a caller passes as a profile into one Kind and keeps a pointer or view to it
 * instead of a copy. Each constructor sets kind_ with the fields that belong to it, and null input
 * leaves the defaults, Kind::none.
 */
#include "flyvane_v2/core/profiles/profile_argument.hpp"

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::adapters {

ProfileArgument::ProfileArgument(const core::AircraftProfile& profile) noexcept
    : kind_(Kind::record), record_(&profile) {}

ProfileArgument::ProfileArgument(const std::shared_ptr<const core::AircraftProfile>& profile) noexcept {
  if (!profile) return;
  kind_ = Kind::record;
  record_ = profile.get();
  // Holds the address of the caller's shared_ptr itself, so no reference is counted here and that
  // very shared_ptr must stay alive.
  shared_ = &profile;
}

ProfileArgument::ProfileArgument(const Json& profile) noexcept {
  if (profile.is_null()) return;
  if (profile.is_object()) {
    kind_ = Kind::mapping;
    mapping_ = &profile;
  } else if (profile.is_string()) {
    kind_ = Kind::name;
    name_ = profile.get_ref<const std::string&>();
  } else {
    kind_ = Kind::other;
  }
}

ProfileArgument::ProfileArgument(std::string_view profile_name) noexcept : kind_(Kind::name), name_(profile_name) {}

ProfileArgument::ProfileArgument(const std::string& profile_name) noexcept
    : ProfileArgument(std::string_view(profile_name)) {}

ProfileArgument::ProfileArgument(const char* profile_name) noexcept {
  if (profile_name == nullptr) return;
  kind_ = Kind::name;
  name_ = profile_name;
}

}  // namespace flyvane_v2::adapters
