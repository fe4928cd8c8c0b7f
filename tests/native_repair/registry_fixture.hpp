// A file-backed registry for the installer-registration tests, and an installation with
// the installer's two uninstall files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/native_repair/inno_registration.hpp"
#include "flyvane_v2/platform/registry_view.hpp"
#include "support/files.hpp"

namespace flyvane_v2::test {

// An uninstaller with a valid header: "MZ", the PE offset at 60, "PE\0\0" there.
inline std::string pe_image(std::size_t size = 256) {
  std::string bytes(std::max<std::size_t>(size, 68), '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[60] = 64;
  bytes.replace(64, 4, std::string("PE\0\0", 4));
  bytes.resize(size);
  return bytes;
}

inline void write_uninstall_files(const std::filesystem::path& folder) {
  write_file(folder / "unins000.exe", pe_image());
  write_file(folder / "unins000.dat", "uninstall data");
}

// One registration key's values; "view" is "shared" (both views) for the current user.
inline Json registration(const std::filesystem::path& install, const std::string& version = "1.4.0",
                         const std::string& hive = "HKEY_CURRENT_USER", const std::string& view = "shared") {
  Json values = Json::object();
  values["InstallLocation"] = install.string();
  values["UninstallString"] = "\"" + (install / "unins000.exe").string() + "\"";
  values["DisplayName"] = "Norvell Flyvane v2 Desktop version " + version;
  values["Publisher"] = "Norvell";
  values["DisplayVersion"] = version;
  Json key = Json::object();
  key["hive"] = hive;
  key["view"] = view;
  key["path"] = native_repair::inno_uninstall_key();
  key["values"] = std::move(values);
  return key;
}

inline void write_registry(const std::filesystem::path& file, const std::vector<Json>& keys) {
  Json root = Json::object();
  root["keys"] = Json::array();
  for (const Json& key : keys) root["keys"].push_back(key);
  write_file(file, root.dump());
}

}  // namespace flyvane_v2::test
