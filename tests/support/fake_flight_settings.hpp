// The settings a flight core reads, as two plain records: those in force and the form's.
#pragma once

#include <string>
#include <utility>

#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"

namespace flyvane_v2::test {

struct FakeFlightSettings final : core::FlightSettings {
  core::LauncherSettings in_force;
  core::LauncherSettings form;

  [[nodiscard]] const core::LauncherSettings& current_settings() const override { return in_force; }
  [[nodiscard]] core::LauncherSettings _collect_settings_from_vars() override { return form; }
  [[nodiscard]] std::pair<std::string, std::string> _route_fields_as_typed() override { return {form.dep, form.arr}; }
};

}  // namespace flyvane_v2::test
