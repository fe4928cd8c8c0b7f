// A throw-away profiles folder for the profile loader and resolution tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::test {

class TempProfilesDir {
 public:
  TempProfilesDir() { std::filesystem::create_directory(dir_); }

  // The profiles folder; root() is its parent (for files "outside" the folder).
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // Writes <name>.json (or `file_name` as given when it has a dot) with these bytes.
  void write(std::string_view file_name, std::string_view bytes) const { write_at(dir_ / file_name, bytes); }
  void profile(std::string_view name, std::string_view json) const { write(std::string(name) + ".json", json); }
  static void write_at(const std::filesystem::path& path, std::string_view bytes) { write_file(path, bytes); }

 private:
  TempDir tmp_{"flyvane_profiles"};
  std::filesystem::path root_ = tmp_.path();
  std::filesystem::path dir_ = root_ / "profiles";
};

}  // namespace flyvane_v2::test
