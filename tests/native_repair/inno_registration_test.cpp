// The registration discovery over a file-backed registry: every refusal code with its
// field, stale and foreign registrations, the display-name markings, the value limits,
// the uninstall files' checks and header, and the staging into a payload.
#include "flyvane_v2/native_repair/inno_registration.hpp"

#include <unistd.h>

#include "flyvane_v2/native_repair/inno_uninstaller.hpp"
#include "native_repair/registry_fixture.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::native_repair {
namespace {

using test::registration;
using test::write_file;

// Each test gets a fresh temporary folder with an install that already holds its uninstall files,
// so a test may damage or replace them without touching the next one. The registry is a JSON file
// that a test writes before it opens a view on it.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = dir_ / "apps" / "Flyvane";
    test::write_uninstall_files(install_);
  }
  // The refusal as "CODE" or "CODE:field", or "ok:<count>" for a result.
  std::string discover(const std::vector<Json>& keys, const std::optional<std::filesystem::path>& source = std::nullopt,
                       const std::optional<std::string>& version = std::nullopt) {
    test::write_registry(registry_file_, keys);
    platform::FileRegistryView view(registry_file_);
    auto found = registered_inno_uninstall_files(view, install_, source, version);
    // Checked ahead of the returns below, so a key left open is caught on a refusal as well as on
    // a result.
    EXPECT_EQ(view.open_keys(), 0u);
    if (found.ok()) return "ok:" + std::to_string(found->size());
    const auto refusal = inno_refusal_of(found.error());
    // An error that is no Inno refusal comes back as its full description, so it shows up in the
    // failed comparison instead of passing for a code.
    if (!refusal) return found.error().describe();
    return refusal->field.empty() ? refusal->code : refusal->code + ":" + refusal->field;
  }
  // Replaces one value of a registration, by default a new one for the install folder. The value
  // may be plain text or an object that sets a type or denies the read. The key is taken by value,
  // so a registration shared between rows stays as it was.
  Json changed(const char* name, const Json& value, Json key = Json()) const {
    if (key.is_null()) key = registration(install_);
    key["values"][name] = value;
    return key;
  }

  // Must stay ahead of registry_file_, whose initializer uses it: members are initialized in the
  // order of their declaration.
  test::TempDir dir_{"inno"};
  std::filesystem::path install_;
  std::filesystem::path registry_file_ = dir_ / "registry.json";
};

TEST_F(RegistrationTest, AnOwnedRegistrationYieldsBothFilesAndNoneYieldsNothing) {
  test::write_registry(registry_file_, {registration(install_)});
  platform::FileRegistryView view(registry_file_);
  auto found = registered_inno_uninstall_files(view, install_);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, (std::vector<std::filesystem::path>{install_ / "unins000.exe", install_ / "unins000.dat"}));
  // The current-user key is seen through both views: read twice, checked twice.
  EXPECT_EQ(std::count_if(view.calls().begin(), view.calls().end(),
                          [](const std::string& call) { return call.ends_with("-> opened"); }),
            2);

  // With no registration there is nothing to compare, so neither the source folder, which was not
  // created, nor the version 9.9.9 leads to a refusal.
  EXPECT_EQ(discover({}, dir_ / "elsewhere", "9.9.9"), "ok:0");
  platform::EmptyRegistryView empty;
  EXPECT_TRUE(registered_inno_uninstall_files(empty, install_).value().empty());
}

TEST_F(RegistrationTest, EachRefusalNamesItsCodeAndField) {
  Json denied = registration(install_);
  // Denies opening the whole key. The row after it denies a single value, and both end in the same
  // code without a field.
  denied["open"] = "denied";
  const std::filesystem::path other = dir_ / "apps" / "Other";
  // This folder has to exist: a registration that points to an existing other folder is foreign,
  // while one that points to the absent Gone folder is stale.
  std::filesystem::create_directories(other);
  struct Row {
    const char* name;
    std::vector<Json> keys;
    std::string expected;
  };
  // Each row breaks one thing, so the code names the check that caught it. The length rows mark
  // the limit: 4097 characters make the value invalid, while 4096 are still read and fail only
  // because they are not the publisher's name. The last row shows that a good registration does
  // not make up for a bad one beside it.
  const std::vector<Row> rows{
      {"key denied", {denied}, "INNO_REGISTRY_UNREADABLE"},
      {"value denied", {changed("Publisher", Json{{"denied", true}})}, "INNO_REGISTRY_UNREADABLE"},
      {"number", {changed("DisplayVersion", Json{{"type", "REG_DWORD"}, {"data", 1}})}, "INNO_METADATA_INVALID:DisplayVersion"},
      {"too long", {changed("Publisher", std::string(4097, 'N'))}, "INNO_METADATA_INVALID:Publisher"},
      {"longest", {changed("Publisher", std::string(4096, 'N'))}, "INNO_METADATA_MISMATCH:Publisher"},
      {"no publisher", {[&] { Json key = registration(install_); key["values"].erase("Publisher"); return key; }()},
       "INNO_METADATA_MISMATCH:Publisher"},
      {"publisher case", {changed("Publisher", "norvell")}, "INNO_METADATA_MISMATCH:Publisher"},
      {"version v", {changed("DisplayVersion", "v1.4.0")}, "INNO_METADATA_MISMATCH:DisplayVersion"},
      {"version short", {changed("DisplayVersion", "1.4")}, "INNO_METADATA_MISMATCH:DisplayVersion"},
      {"bootstrap small", {changed("DisplayVersion", "bootstrap 1.4.0")}, "INNO_METADATA_MISMATCH:DisplayVersion"},
      {"bootstrap two blanks", {changed("DisplayVersion", "Bootstrap  1.4.0")}, "INNO_METADATA_MISMATCH:DisplayVersion"},
      {"other product", {changed("DisplayName", "Norvell Other version 1.4.0")}, "INNO_METADATA_MISMATCH:DisplayName"},
      {"machine marking in user hive", {changed("DisplayName", "Norvell Flyvane v2 Desktop version 1.4.0 (64-bit, All users)")},
       "INNO_METADATA_MISMATCH:DisplayName"},
      {"three markings", {changed("DisplayName", "Norvell Flyvane v2 Desktop version 1.4.0 (64-bit, 32-bit, Current user)")},
       "INNO_METADATA_MISMATCH:DisplayName"},
      {"relative", {changed("InstallLocation", "apps/Flyvane")}, "INNO_INSTALL_PATH_INVALID:InstallLocation"},
      {"empty location", {changed("InstallLocation", "")}, "INNO_INSTALL_PATH_INVALID:InstallLocation"},
      {"share", {changed("InstallLocation", "//server/share/Flyvane")}, "INNO_NETWORK_PATH_REFUSED:InstallLocation"},
      {"argument", {changed("UninstallString", "\"" + (install_ / "unins000.exe").string() + "\" /SILENT")},
       "INNO_UNINSTALL_PATH_MISMATCH:UninstallString"},
      {"other uninstaller", {changed("UninstallString", (install_ / "unins001.exe").string())},
       "INNO_UNINSTALL_PATH_MISMATCH:UninstallString"},
      {"foreign", {registration(other)}, "INNO_FOREIGN_INSTALL:InstallLocation"},
      {"stale only", {registration(dir_ / "apps" / "Gone")}, "INNO_STALE_REGISTRATION_REPAIR_REQUIRED:InstallLocation"},
      {"one bad beside a good", {registration(install_), changed("Publisher", "x", registration(install_, "1.4.0", "HKEY_LOCAL_MACHINE", "64"))},
       "INNO_METADATA_MISMATCH:Publisher"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(discover(row.keys), row.expected);
  }
}

TEST_F(RegistrationTest, AcceptedFormsOfTheRegisteredValues) {
  const Json machine = registration(install_, "1.4.0", "HKEY_LOCAL_MACHINE", "64");
  // These forms differ from the plain registration yet still yield both files: a fourth version
  // part, markings in either order, an unquoted command, a trailing separator or blanks around the
  // publisher. A stale registration is passed over when an owned one stands beside it; alone it is
  // refused.
  const std::vector<std::pair<const char*, std::vector<Json>>> rows{
      {"four parts", {registration(install_, "1.4.0.2")}},
      {"bootstrap", {registration(install_, "Bootstrap 1.4.0")}},
      {"machine marking", {changed("DisplayName", "Norvell Flyvane v2 Desktop version 1.4.0 (64-bit, All users)", machine)}},
      {"user marking", {changed("DisplayName", "Norvell Flyvane v2 Desktop version 1.4.0 (Current user, 32-bit)")}},
      {"bare command", {changed("UninstallString", (install_ / "unins000.exe").string())}},
      {"trailing separator", {changed("InstallLocation", install_.string() + "/")}},
      {"blanks around", {changed("Publisher", "  Norvell ")}},
      {"stale beside owned", {registration(dir_ / "apps" / "Gone"), machine}},
  };
  for (const auto& [name, keys] : rows) EXPECT_EQ(discover(keys), "ok:2") << name;
}

TEST_F(RegistrationTest, TheNativeVersionTheSourceFolderLinksAndTheFilesAreChecked) {
  const Json machine = registration(install_, "1.4.0", "HKEY_LOCAL_MACHINE", "64");
  // Once a native version is given, the registration must carry exactly that version in the user
  // hive. The Bootstrap form and the machine-wide key, both accepted without a native version, are
  // refused here although they also say 1.4.0.
  EXPECT_EQ(discover({registration(install_, "1.4.0")}, std::nullopt, "1.4.0"), "ok:2");
  EXPECT_EQ(discover({registration(install_, "Bootstrap 1.4.0")}, std::nullopt, "1.4.0"),
            "INNO_NATIVE_VERSION_NOT_COMMITTED:DisplayVersion");
  EXPECT_EQ(discover({machine}, std::nullopt, "1.4.0"), "INNO_NATIVE_VERSION_NOT_COMMITTED:DisplayVersion");

  const std::filesystem::path backup = dir_ / "apps" / "Flyvane.backup_20240105_093012Z";
  test::write_uninstall_files(backup);
  EXPECT_EQ(discover({registration(install_)}, backup), "ok:2");
  // Holds the same uninstall files as the accepted backup, so only the lower-case f of its name
  // can cause the refusal.
  const std::filesystem::path other_case = dir_ / "apps" / "flyvane.backup_1";
  test::write_uninstall_files(other_case);
  EXPECT_EQ(discover({registration(install_)}, other_case), "INNO_BACKUP_PATH_UNOWNED");
  // The name fits the backup pattern and the target was just accepted, so the refusal comes from
  // the link itself.
  const std::filesystem::path linked = dir_ / "apps" / "Flyvane.backup_link";
  std::filesystem::create_directory_symlink(backup, linked);
  EXPECT_EQ(discover({registration(install_)}, linked), "INNO_REPARSE_PATH:uninstall_files");

  // The link is a parent of the registered folder, not the folder itself. The path does lead to
  // the real install, and is refused all the same.
  std::filesystem::create_directory_symlink(dir_ / "apps", dir_ / "apps-link");
  const std::filesystem::path through = dir_ / "apps-link" / "Flyvane";
  EXPECT_EQ(discover({registration(through)}), "INNO_REPARSE_PATH:InstallLocation");

  struct FileRow {
    const char* name;
    std::string exe;
    std::uintmax_t dat_size;
    const char* expected;
  };
  // The data file may hold 1 to 67108864 bytes (64 MiB); one byte more is refused. The header rows
  // cut the image at 63 bytes, one short of a full DOS header, and at 64, where that header is
  // whole but the offset it holds points past the end of the file.
  const std::vector<FileRow> files{
      {"empty data", test::pe_image(), 0, "INNO_UNINSTALL_FILES_UNSAFE"},
      {"largest data", test::pe_image(), 67108864, "ok:2"},
      {"data too large", test::pe_image(), 67108865, "INNO_UNINSTALL_FILES_UNSAFE"},
      {"short header", test::pe_image().substr(0, 63), 10, "INNO_UNINSTALL_NOT_PE"},
      {"no MZ", "ZM" + test::pe_image().substr(2), 10, "INNO_UNINSTALL_NOT_PE"},
      {"offset past the end", test::pe_image().substr(0, 64), 10, "INNO_UNINSTALL_NOT_PE"},
  };
  for (const FileRow& row : files) {
    SCOPED_TRACE(row.name);
    write_file(install_ / "unins000.exe", row.exe);
    write_file(install_ / "unins000.dat", "");
    // resize_file needs an existing file and fills what it adds with zero bytes, so the large
    // sizes are reached without building their content in memory.
    std::filesystem::resize_file(install_ / "unins000.dat", row.dat_size);
    EXPECT_EQ(discover({registration(install_)}), row.expected);
  }
  // The program file is still the cut one from the last row, which alone gives
  // INNO_UNINSTALL_NOT_PE. A missing data file is therefore reported before the header is looked
  // at.
  std::filesystem::remove(install_ / "unins000.dat");
  EXPECT_EQ(discover({registration(install_)}), "INNO_UNINSTALL_FILES_UNSAFE");
}

TEST_F(RegistrationTest, StagingCopiesTheRegisteredFilesOrRefusesAPayloadThatCarriesThem) {
  const std::filesystem::path staged = dir_ / "apps" / "Flyvane.staged_1";
  std::filesystem::create_directories(staged);
  // No registry file has been written yet in this test, and the view then acts as an empty
  // registry. Staging returns an error or nothing, so false means success, here with nothing
  // copied.
  platform::FileRegistryView none(registry_file_);
  EXPECT_FALSE(stage_registered_inno_uninstaller(none, install_, staged));
  EXPECT_TRUE(std::filesystem::is_empty(staged));

  test::write_registry(registry_file_, {registration(install_)});
  platform::FileRegistryView view(registry_file_);
  ASSERT_FALSE(stage_registered_inno_uninstaller(view, install_, staged));
  EXPECT_EQ(test::read_file(staged / "unins000.dat"), "uninstall data");
  // The copy keeps the modification time of the installed file, not the time of the staging.
  EXPECT_EQ(std::filesystem::last_write_time(staged / "unins000.exe"),
            std::filesystem::last_write_time(install_ / "unins000.exe"));
  // The payload now holds both files from the first staging, so a second run stops with an error
  // instead of writing over them.
  auto conflict = stage_registered_inno_uninstaller(view, install_, staged);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->describe(), "RuntimeError: Update archive conflicts with registered Inno uninstall files.");
}

}  // namespace
}  // namespace flyvane_v2::native_repair
