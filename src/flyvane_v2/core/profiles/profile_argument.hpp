// The aircraft profile as a caller hands it to an adapter pass.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
struct AircraftProfile;
}

namespace flyvane_v2::adapters {

// Nothing, a loaded profile record, a JSON value (an object is a profile given as a
// mapping, a text a profile name, null no profile, any other kind `other`) or a profile
// name. Non-owning: what it points at must outlive the call it is passed to, so the
// overloads that would bind a temporary are deleted.
class ProfileArgument {
 public:
  enum class Kind { none, record, mapping, name, other };

  ProfileArgument() = default;
  ProfileArgument(std::nullptr_t) noexcept {}                       // NOLINT: implicit by design
  ProfileArgument(const core::AircraftProfile& profile) noexcept;  // NOLINT
  // A record its owner shares and never changes (a profile cache's); a null one is none.
  // Passes may keep it, and what they worked out from it, for a later pass of the same record.
  ProfileArgument(const std::shared_ptr<const core::AircraftProfile>& profile) noexcept;  // NOLINT
  ProfileArgument(const Json& profile) noexcept;                   // NOLINT
  ProfileArgument(std::string_view profile_name) noexcept;         // NOLINT
  ProfileArgument(const std::string& profile_name) noexcept;       // NOLINT
  ProfileArgument(const char* profile_name) noexcept;              // NOLINT
  ProfileArgument(const core::AircraftProfile&& profile) = delete;
  ProfileArgument(const std::shared_ptr<const core::AircraftProfile>&& profile) = delete;
  ProfileArgument(const Json&& profile) = delete;
  ProfileArgument(const std::string&& profile_name) = delete;

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const core::AircraftProfile* record() const noexcept { return record_; }  // set for Kind::record
  // The shared record, when given so; nullptr otherwise.
  [[nodiscard]] const std::shared_ptr<const core::AircraftProfile>* shared() const noexcept { return shared_; }
  [[nodiscard]] const Json* mapping() const noexcept { return mapping_; }                // set for Kind::mapping
  [[nodiscard]] std::string_view name() const noexcept { return name_; }                 // set for Kind::name

 private:
  Kind kind_ = Kind::none;
  const core::AircraftProfile* record_ = nullptr;
  const std::shared_ptr<const core::AircraftProfile>* shared_ = nullptr;
  const Json* mapping_ = nullptr;
  std::string_view name_;
};

}  // namespace flyvane_v2::adapters
