// A throw-away profiles folder for the profile loader and resolution tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace flyvane_v2::test {

class TempProfilesDir {
 public:
  TempProfilesDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "flyvane_profiles_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    dir_ = root_ / "profiles";
    std::filesystem::create_directory(dir_);
  }
  ~TempProfilesDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempProfilesDir(const TempProfilesDir&) = delete;
  TempProfilesDir& operator=(const TempProfilesDir&) = delete;

  // The profiles folder; root() is its parent (for files "outside" the folder).
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // Writes <name>.json (or `file_name` as given when it has a dot) with these bytes.
  void write(std::string_view file_name, std::string_view bytes) const { write_at(dir_ / file_name, bytes); }
  void profile(std::string_view name, std::string_view json) const { write(std::string(name) + ".json", json); }
  static void write_at(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path dir_;
};

}  // namespace flyvane_v2::test
