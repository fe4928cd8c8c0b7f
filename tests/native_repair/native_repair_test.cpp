// The native repair under a temporary LOCALAPPDATA: the file primitives (link test,
// bounded object read, atomic rewrite, bounded inventory), prepare and commit end to end
// with the ticket's exact bytes and the result file, and each refusal code.
#include "flyvane_v2/native_repair/native_repair.hpp"

#include <sys/stat.h>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/native_repair/repair_files.hpp"
#include "native_repair/registry_fixture.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "updater/updater_fixture.hpp"

namespace flyvane_v2::native_repair {
namespace {

using test::read_file;
using test::write_file;

// An empty optional means success here, the reverse of Result, whose overload follows. Both give
// "ok" or the described error, so a failed expectation prints the actual reason.
std::string code_of(const std::optional<Error>& error) { return error ? error->describe() : "ok"; }
template <class T>
std::string code_of(const Result<T>& result) {
  return result.ok() ? "ok" : result.error().describe();
}

TEST(RepairFilesTest, TheLinkTestLooksAtThePathAndEveryParent) {
  test::TempDir dir{"repair_files"};
  std::filesystem::create_directories(dir / "real" / "sub");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  // The last part does not exist and "sub" is an ordinary folder; the refusal comes from the link
  // further up the path.
  EXPECT_EQ(code_of(safe(dir / "link" / "sub" / "file")), "RepairRefused: REPAIR_REPARSE_PATH");
  EXPECT_EQ(code_of(safe(dir / "link")), "RepairRefused: REPAIR_REPARSE_PATH");
  // Missing parts are no reason to refuse, so a path can be tested before it is created.
  EXPECT_EQ(code_of(safe(dir / "real" / "missing" / "deeper")), "ok");
}

TEST(RepairFilesTest, ObjectsAreReadWithinTheirLimit) {
  test::TempDir dir{"repair_files"};
  // The text around the x's takes nine bytes, so a size of 65536 gives 65527 x's and a file of
  // exactly 65536 bytes. A size below nine would wrap around in the unsigned subtraction.
  const auto object_of_size = [](std::size_t size) { return "{\"a\": \"" + std::string(size - 9, 'x') + "\"}"; };
  write_file(dir / "exact.json", object_of_size(65536));
  EXPECT_EQ(code_of(read_object(dir / "exact.json")), "ok");
  // One byte more is refused, so the limit of 65536 is itself still allowed.
  write_file(dir / "over.json", object_of_size(65537));
  EXPECT_EQ(code_of(read_object(dir / "over.json")), "RepairRefused: REPAIR_METADATA_TOO_LARGE");
  // A UTF-8 byte order mark before the object is skipped instead of failing the parse.
  write_file(dir / "bom.json", "\xEF\xBB\xBF{\"a\": 1}");
  EXPECT_EQ(read_object(dir / "bom.json").value()["a"], 1);
  // All three are valid JSON but not objects, which is a refusal of its own and not a parse error.
  for (const char* text : {"[1]", "\"x\"", "3"}) {
    write_file(dir / "other.json", text);
    EXPECT_EQ(code_of(read_object(dir / "other.json")), "RepairRefused: REPAIR_METADATA_INVALID") << text;
  }
  // Parse and file errors keep their own kind and are not turned into RepairRefused.
  write_file(dir / "empty.json", "");
  EXPECT_EQ(read_object(dir / "empty.json").error().kind_name, "JSONDecodeError");
  EXPECT_EQ(read_object(dir / "missing.json").error().kind_name, "FileNotFoundError");
}

TEST(RepairFilesTest, AtomicJsonWritesSortedIndentedAsciiWithoutAFinalNewline) {
  test::TempDir dir{"repair_files"};
  Json value = Json::object();
  // Keys go in as z before y and b before a, so the sorted output cannot be mere insertion order;
  // the é must come out as an escape.
  value["b"] = Json{{"z", 1}, {"y", "é"}};
  value["a"] = Json::array({1, 2});
  ASSERT_FALSE(atomic_json(dir / "out.json", value));
  EXPECT_EQ(read_file(dir / "out.json"),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {\n    \"y\": \"\\u00e9\",\n    \"z\": 1\n  }\n}");
  // A single directory entry means the rewrite left no temporary file beside its target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(RepairFilesTest, InventoriesAreBoundedAndRefuseLinksAndSpecialFiles) {
  test::TempDir dir{"repair_files"};
  EXPECT_EQ(fingerprint(dir / "missing", 10).value(), Json::object());
  // Folders add no entries of their own: a tree of empty folders has the same inventory as a
  // missing one.
  std::filesystem::create_directories(dir / "tree" / "empty" / "deeper");
  EXPECT_EQ(fingerprint(dir / "tree", 10).value(), Json::object());
  write_file(dir / "tree" / "a" / "b.txt", "12345");
  write_file(dir / "tree" / "c.txt", "67890");
  // The two files hold five bytes each, so a budget of 10 is just enough and the 9 below is one
  // too few. Keys are relative paths with forward slashes.
  const Json inventory = fingerprint(dir / "tree", 10).value();
  EXPECT_EQ(inventory.size(), 2u);
  EXPECT_EQ(inventory["a/b.txt"], core::compute_sha256((dir / "tree" / "a" / "b.txt").string()).value());
  EXPECT_EQ(code_of(fingerprint(dir / "tree", 9)), "RepairRefused: REPAIR_BACKUP_BUDGET_EXCEEDED");

  std::filesystem::create_directories(dir / "many");
  // Empty files use none of the byte budget, so this reaches the separate limit on the number of
  // files: 10000 pass, and one more gives the same refusal code.
  for (int i = 0; i < 10000; ++i) write_file(dir / "many" / std::to_string(i), "");
  EXPECT_EQ(fingerprint(dir / "many", 10).value().size(), 10000u);
  write_file(dir / "many" / "one-more", "");
  EXPECT_EQ(code_of(fingerprint(dir / "many", 10)), "RepairRefused: REPAIR_BACKUP_BUDGET_EXCEEDED");

  // The budget is raised to 100 so that size cannot be the cause. The link is refused although its
  // target lies inside the same tree.
  std::filesystem::create_directory_symlink(dir / "tree" / "a", dir / "tree" / "empty" / "dirlink");
  EXPECT_EQ(code_of(fingerprint(dir / "tree", 100)), "RepairRefused: REPAIR_REPARSE_PATH");
  // The link has to go first, or its refusal could hide that of the pipe.
  std::filesystem::remove(dir / "tree" / "empty" / "dirlink");
  // Opening a FIFO for reading normally blocks until a writer appears, so it has to be refused by
  // its type before any hashing.
  ASSERT_EQ(::mkfifo((dir / "tree" / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(code_of(fingerprint(dir / "tree", 100)), "RepairRefused: REPAIR_SPECIAL_FILE");
}

// The repair runs against a temporary LOCALAPPDATA, a registry file, and process and disk space
// answers taken from members. Tests change those members and files, then call phase(), so
// "prepare" and "commit" go through the same entry point as a real run.
class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_ = std::filesystem::path(dir_.path()) / "local";
    install_ = local_ / "Programs" / "Norvell Flyvane v2 Desktop";
    config_ = local_ / "Norvell" / "Flyvane" / "v2";
    env_.set("LOCALAPPDATA", local_.string());
    // An override inherited from the surrounding environment would take the place of the folder
    // under LOCALAPPDATA.
    env_.set("FLYVANE_V2_CONFIG_DIR", std::nullopt);
    write_file(config_ / "settings.json", "{\"theme\": \"dark\"}");
    system_.registry = &registry_;
    // Both lambdas read the members when they are called, so a test can change processes_ or free_
    // after SetUp without wiring the system again.
    system_.watched_processes = [this]() -> Result<std::vector<std::optional<pid_t>>> { return processes_; };
    system_.free_space = [this](const std::filesystem::path&) -> Result<std::uint64_t> { return free_; };
    catalog_ = Json::object();
    catalog_["version"] = "2.4.147";
    catalog_["source_commit"] = std::string(40, 'a');
    catalog_["files"] = Json::object();
    // These are the hashes of the exact strings that install_release() writes; changing one side
    // alone turns every accepted release into a hash mismatch.
    catalog_["files"][app_meta::APP_PRODUCT_EXECUTABLE] = core::sha256_hex("client 2.4.147");
    catalog_["files"][app_meta::APP_UPDATER_EXECUTABLE] = core::sha256_hex("updater 2.4.147");
    catalog_["notes"] = "extra keys travel along";
    write_catalog();
  }
  // Setup's own part between the phases: the release's files and its registration.
  void install_release() {
    write_file(install_ / app_meta::APP_PRODUCT_EXECUTABLE, "client 2.4.147");
    write_file(install_ / app_meta::APP_UPDATER_EXECUTABLE, "updater 2.4.147");
    write_file(install_ / "release_identity.json", test::release_identity_text("2.4.147"));
    test::write_uninstall_files(install_);
    // The version is passed explicitly because registration() would otherwise write its default
    // "1.4.0", which is not the catalog's version.
    test::write_registry(registry_file_, {test::registration(install_, "2.4.147")});
  }
  // run_phase is given the path and not the object, so a change to catalog_ has no effect until it
  // is written here.
  void write_catalog() { write_file(catalog_path_, catalog_.dump()); }
  // Answers the printed line with its newline, or "uncaught" and the error when run_phase itself
  // returns one. This separates refusals that become a code from errors that pass through.
  std::string phase(const std::string& name, const std::filesystem::path& ticket) {
    test::write_file(dir_ / "out.txt", "");
    std::FILE* out = std::fopen((dir_ / "out.txt").c_str(), "w");
    auto status = run_phase(system_, name, install_, catalog_path_, ticket, result_path_, out);
    // Closing flushes the buffered line; reading out.txt before that could find it empty.
    std::fclose(out);
    if (!status.ok()) return "uncaught " + status.error().describe();
    return read_file(dir_ / "out.txt");
  }
  std::size_t backups() const {
    const auto root = local_ / "Norvell" / "Flyvane" / "native-repair-backups";
    // Before the first backup the root does not exist, and iterating over it would throw, so it
    // counts as zero.
    if (!std::filesystem::exists(root)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(root), std::filesystem::directory_iterator()));
  }

  test::TempDir dir_{"native_repair"};
  test::ScopedEnv env_;
  std::filesystem::path local_, install_, config_;
  std::filesystem::path registry_file_ = dir_ / "registry.json";
  std::filesystem::path catalog_path_ = dir_ / "catalog.json";
  std::filesystem::path ticket_ = dir_ / "ticket.json";
  std::filesystem::path result_path_ = dir_ / "result.txt";
  // Needs registry_file_ declared above it. SetUp puts this member's address in system_, and
  // rewriting the file is how tests change the registrations.
  platform::FileRegistryView registry_{registry_file_};
  std::vector<std::optional<pid_t>> processes_;
  // 1024 * 1024 * 1024 bytes, just enough for these small fixtures: the "space" row below takes
  // away one byte and is refused.
  std::uint64_t free_ = 1073741824;
  NativeRepairSystem system_;
  Json catalog_;
};

TEST_F(TransactionTest, AFreshInstallationIsPreparedThenCommittedWithTheTicketAndResultFile) {
  // Earlier text in the result file shows that a successful prepare leaves that file alone.
  write_file(result_path_, "older");
  // The running process itself may be among the watched ones; only others stand in the way.
  processes_ = {::getpid()};
  EXPECT_EQ(phase("prepare", ticket_), "NATIVE_REPAIR_PREPARE_OK\n");
  EXPECT_EQ(read_file(result_path_), "older");
  const Json ticket = test::read_json_file(ticket_);
  const std::string backup = ticket["backup"];
  EXPECT_EQ(std::filesystem::path(backup).parent_path(), local_ / "Norvell" / "Flyvane" / "native-repair-backups");
  EXPECT_EQ(std::filesystem::path(backup).filename().string().size(), 32u);
  const std::string digest = test::sha256_of(config_ / "settings.json");
  const Json& files = catalog_["files"];
  // The ticket is compared as text, which fixes the sorted keys, the separators, the single line
  // and the missing final newline. The paths are inserted unescaped, which works while they hold
  // no character that JSON has to escape.
  EXPECT_EQ(read_file(ticket_),
            "{\"backup\": \"" + backup + "\", \"catalog\": {\"files\": {\"" + app_meta::APP_PRODUCT_EXECUTABLE +
            "\": \"" + files[app_meta::APP_PRODUCT_EXECUTABLE].get<std::string>() + "\", \"" +
            app_meta::APP_UPDATER_EXECUTABLE + "\": \"" + files[app_meta::APP_UPDATER_EXECUTABLE].get<std::string>() +
            "\"}, \"notes\": \"extra keys travel along\", \"source_commit\": \"" + std::string(40, 'a') +
            "\", \"version\": \"2.4.147\"}, \"complete\": false, \"config_inventory\": {\"settings.json\": \"" +
            digest + "\"}, \"install\": \"" + install_.string() + "\", \"schema\": \"flyvane.native-repair.v1\"}");
  EXPECT_EQ(read_file(std::filesystem::path(backup) / "config" / "settings.json"), "{\"theme\": \"dark\"}");
  // There was no installation at prepare, so the backup has a copy of the configuration only.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(backup) / "install"));

  // Setup writes the release; a settings change since prepare refuses, its undoing passes.
  install_release();
  // The ticket holds the digest of settings.json from prepare, so other content no longer matches
  // its config_inventory.
  write_file(config_ / "settings.json", "{\"theme\": \"light\"}");
  EXPECT_EQ(phase("commit", ticket_), "REPAIR_USER_DATA_CHANGED_RETRY_AFTER_CLOSING_FLYVANE\n");
  EXPECT_EQ(read_file(result_path_), "REPAIR_USER_DATA_CHANGED_RETRY_AFTER_CLOSING_FLYVANE");
  EXPECT_FALSE(std::filesystem::exists(config_ / "client_update_state.json"));
  // Writing the old bytes brings back the old digest. The same ticket then passes, so the refused
  // commit did not use it up.
  write_file(config_ / "settings.json", "{\"theme\": \"dark\"}");
  EXPECT_EQ(phase("commit", ticket_), "NATIVE_REPAIR_COMMIT_OK\n");

  const Json state = test::read_json_file(config_ / "client_update_state.json");
  EXPECT_EQ(state["status"], "verified");
  EXPECT_EQ(state["current_version"], "2.4.147");
  EXPECT_EQ(state["install_dir"], install_.string());
  EXPECT_EQ(state["recovery_message"], std::string(VERIFIED_RECOVERY_MESSAGE));
  // Commit rewrites the ticket with "complete" set to true and keeps an equal copy in the backup
  // as result.json.
  const Json completed = test::read_json_file(ticket_);
  EXPECT_EQ(completed["complete"], true);
  EXPECT_EQ(test::read_json_file(std::filesystem::path(completed["backup"].get<std::string>()) / "result.json"), completed);
  // A completed ticket is not accepted a second time.
  EXPECT_EQ(phase("commit", ticket_), "REPAIR_TICKET_MISMATCH\n");
}

TEST_F(TransactionTest, EachRefusalOfPrepareHasItsCode) {
  // The expected line is stored without a newline, as the result file has it; the printed form
  // gets one added in the loop.
  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* line;
  };
  // Each row disturbs a setup that prepare would otherwise accept, so its code can be traced to
  // one cause. In the first row the test's own process is harmless and the entry without an id is
  // what refuses.
  const std::vector<Row> rows{
      {"another process", [&] { processes_ = {::getpid(), std::nullopt}; }, "REPAIR_ACTIVE_PROCESS_CLOSE_FLYVANE_AND_RETRY"},
      {"relative config override", [&] { env_.set("FLYVANE_V2_CONFIG_DIR", "Norvell/Flyvane/v2"); },
       "REPAIR_NONCANONICAL_CONFIG_SUPPORTED_RECOVERY_REQUIRED"},
      {"no local app data", [&] { env_.set("LOCALAPPDATA", std::nullopt); },
       "REPAIR_NONCANONICAL_INSTALL_SUPPORTED_RECOVERY_REQUIRED"},
      {"occupied without registration", [&] { write_file(install_ / "x", "x"); }, "REPAIR_OWNERSHIP_NOT_ESTABLISHED"},
      {"occupied unsupported release",
       [&] {
         // The complete release goes in first, so that the older version in its identity is the
         // only thing wrong.
         install_release();
         write_file(install_ / "release_identity.json", test::release_identity_text("2.4.130"));
       },
       "REPAIR_UNSUPPORTED_RELEASE_SUPPORTED_RECOVERY_REQUIRED"},
      {"occupied changed executable",
       [&] {
         install_release();
         write_file(install_ / app_meta::APP_UPDATER_EXECUTABLE, "tampered");
       },
       "REPAIR_PRODUCT_HASH_MISMATCH"},
      {"state names another folder",
       [&] { write_file(config_ / "client_update_state.json", "{\"install_dir\": \"/elsewhere\"}"); },
       "REPAIR_STATE_INSTALL_MISMATCH"},
      {"interrupted swap", [&] { write_file(config_ / "client_update_state.json", "{\"status\": \"install_started\"}"); },
       "REPAIR_ACTIVE_OR_INTERRUPTED_SWAP_SUPPORTED_RECOVERY_REQUIRED"},
      {"missing install with a state", [&] { write_file(config_ / "client_update_state.json", "{\"status\": \"idle\"}"); },
       "REPAIR_MISSING_INSTALL_SUPPORTED_RECOVERY_REQUIRED"},
      {"marker of another folder",
       [&] {
         // With a matching release in place, only the marker's foreign folder is left to object
         // to.
         install_release();
         write_file(config_ / "bootstrap_setup_pending.json", "{\"install_dir\": \"/elsewhere\"}");
       },
       "REPAIR_MARKER_INSTALL_MISMATCH"},
      {"space", [&] { free_ = 1073741823; }, "REPAIR_INSUFFICIENT_BACKUP_SPACE"},
      {"catalog not json", [&] { write_file(catalog_path_, "{"); }, "REPAIR_REFUSED_JSONDecodeError"},
      {"registration foreign", [&] {
         // The registration is consistent in itself, with its uninstall files present, but it
         // belongs to a folder other than the one being repaired.
         test::write_uninstall_files(local_ / "Other");
         test::write_registry(registry_file_, {test::registration(local_ / "Other")});
       },
       "INNO_FOREIGN_INSTALL:InstallLocation"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Calling SetUp again puts back the environment, the settings and the catalog that an earlier
    // row may have changed. It does not touch the installation, ticket, state, marker, registry,
    // processes or free space, so these are reset one by one before arrange runs.
    SetUp();
    std::filesystem::remove_all(install_);
    std::filesystem::remove(ticket_);
    std::filesystem::remove(config_ / "client_update_state.json");
    std::filesystem::remove(config_ / "bootstrap_setup_pending.json");
    test::write_registry(registry_file_, {});
    processes_.clear();
    free_ = 1073741824;
    row.arrange();
    EXPECT_EQ(phase("prepare", ticket_), std::string(row.line) + "\n");
    // The result file is not cleared between rows, but the codes all differ, so one left by an
    // earlier row cannot pass here.
    EXPECT_EQ(read_file(result_path_), row.line);
    EXPECT_FALSE(std::filesystem::exists(ticket_));
  }
}

TEST_F(TransactionTest, AReleaseOfTheCatalogsOwnVersionIsTakenOverAndASecondPrepareIsRefused) {
  install_release();
  EXPECT_EQ(phase("prepare", ticket_), "NATIVE_REPAIR_PREPARE_OK\n");
  const Json ticket = test::read_json_file(ticket_);
  // An installation that was already there is copied into the backup under "install", uninstall
  // files included.
  EXPECT_EQ(read_file(std::filesystem::path(ticket["backup"].get<std::string>()) / "install" / "unins000.dat"),
            "uninstall data");
  EXPECT_EQ(backups(), 1u);
  // The existing ticket is not overwritten. The count of two shows that the second backup had been
  // made by the time the ticket was refused.
  EXPECT_EQ(phase("prepare", ticket_), "REPAIR_REFUSED_FileExistsError\n");
  EXPECT_EQ(backups(), 2u);
  EXPECT_EQ(read_file(result_path_), "REPAIR_REFUSED_FileExistsError");
}

TEST_F(TransactionTest, CommitProvesTheInstalledBytesAndSetupsNewRegistration) {
  ASSERT_EQ(phase("prepare", ticket_), "NATIVE_REPAIR_PREPARE_OK\n");
  install_release();
  // The version is right and only the second argument differs, so a matching version alone does
  // not prove the identity.
  write_file(install_ / "release_identity.json", test::release_identity_text("2.4.147", "win-x64"));
  EXPECT_EQ(phase("commit", ticket_), "REPAIR_RELEASE_IDENTITY_MISMATCH\n");
  // Each fault is undone before the next is made, so every refusal has its own cause and the same
  // ticket serves throughout.
  write_file(install_ / "release_identity.json", test::release_identity_text("2.4.147"));
  write_file(install_ / app_meta::APP_PRODUCT_EXECUTABLE, "client 2.4.146");
  EXPECT_EQ(phase("commit", ticket_), "REPAIR_PRODUCT_HASH_MISMATCH\n");
  write_file(install_ / app_meta::APP_PRODUCT_EXECUTABLE, "client 2.4.147");
  test::write_registry(registry_file_, {});
  EXPECT_EQ(phase("commit", ticket_), "REPAIR_NEW_REGISTRATION_MISSING\n");
  // registration() puts this text into DisplayVersion, which must equal the catalog's version and
  // not merely contain it.
  test::write_registry(registry_file_, {test::registration(install_, "Bootstrap 2.4.147")});
  EXPECT_EQ(phase("commit", ticket_), "INNO_NATIVE_VERSION_NOT_COMMITTED:DisplayVersion\n");
  // The registration is still the "Bootstrap" one, yet the process code is reported, so running
  // processes are checked before the registration.
  processes_ = {std::nullopt};
  EXPECT_EQ(phase("commit", ticket_), "REPAIR_ACTIVE_PROCESS_CLOSE_FLYVANE_AND_RETRY\n");
  // None of the five refusals above may leave a state behind that claims a verified installation.
  EXPECT_FALSE(std::filesystem::exists(config_ / "client_update_state.json"));
}

TEST_F(TransactionTest, CommitRefusesForeignBackupsAndAWrongJsonTypeIsNotCaught) {
  install_release();
  ASSERT_EQ(phase("prepare", ticket_), "NATIVE_REPAIR_PREPARE_OK\n");
  Json ticket = test::read_json_file(ticket_);
  // Commit does not take the backup path from the ticket on trust: a folder outside the client's
  // own backup root is refused.
  ticket["backup"] = (dir_ / "elsewhere").string();
  write_file(ticket_, ticket.dump());
  EXPECT_EQ(phase("commit", ticket_), "REPAIR_BACKUP_UNOWNED\n");

  // The ticket from the first half would otherwise be in the way of a new prepare.
  std::filesystem::remove(ticket_);
  // The catalog stays valid JSON but "files" has the wrong type. Unlike the broken JSON in the
  // table, which becomes a REPAIR_REFUSED code, this comes back as an error of run_phase, and the
  // result file keeps its text.
  catalog_["files"] = "not a mapping";
  write_catalog();
  write_file(result_path_, "kept");
  EXPECT_EQ(phase("prepare", ticket_), "uncaught TypeError: value is not a mapping");
  EXPECT_EQ(read_file(result_path_), "kept");
}

}  // namespace
}  // namespace flyvane_v2::native_repair
