// The Settings room as the sources read it: the test's own settings, under which the MSFS
// connector never starts on its own.
#pragma once

#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/settings/settings_reads.hpp"

namespace flyvane_v2::test {

class FakeSettingsReads final : public launcher::SettingsReads {
 public:
  explicit FakeSettingsReads(const core::LauncherSettings& settings) : settings_(settings) {}

  core::LauncherSettings _collect_settings_from_vars() override { return settings_; }
  bool msfs_connector_auto_start_enabled(const core::LauncherSettings&) const override { return false; }

 private:
  const core::LauncherSettings& settings_;
};

}  // namespace flyvane_v2::test
