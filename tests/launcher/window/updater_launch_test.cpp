/*
 * Follows the updater from being found in the bundle to running on its own. The lookup goes
 * through the candidate names and reports what it saw; the command builder uses that lookup,
 * copies the chosen file into the configuration folder and turns the manifest into options; the
 * detached start runs such a command. Install lays out the folders, while manifest() and inputs()
 * give values that work and that the cases then spoil one by one. Just the last test starts a real
 * program; the others use text files under the updater's names.
 */
#include "flyvane_v2/launcher/update/updater_launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::launcher {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kFakeUpdater = FLYVANE_FAKE_UPDATER;

// The order of members matters: bundle and config are computed from root, so root has to be
// declared, and therefore built, before them.
struct Install {
  TempDir root;
  fs::path bundle = root / "install";
  fs::path config = root / "config";
  UpdaterRuntime runtime;

  // The flag picks the kind of runtime. A packaged one is searched for two updater names, a
  // development one for a single name.
  explicit Install(bool packaged) {
    fs::create_directories(bundle);
    fs::create_directories(config);
    runtime.packaged = packaged;
    runtime.process_executable = bundle / "Norvell-Flyvane-v2";
    runtime.runtime_base_dir = bundle;
    runtime.config_dir = config;
    runtime.cwd = root.path();
    test::write_file(runtime.process_executable, "client");
  }
  // Plain text is enough, because lookup and command building need a regular file but never run
  // it.
  void add_file(std::string_view name) const { test::write_file(bundle / name, "updater"); }
};

core::UpdateManifest manifest() {
  core::UpdateManifest m;
  m.latest_version = "2.5.0";
  m.minimum_supported_version = "2.0.0";
  m.download_url = "releases/flyvane-2.5.0.tar.gz";
  // The blanks and mixed case are deliberate input: the value must reach the command line exactly
  // as it stands, even though a checksum of blanks alone is refused.
  m.sha256 = " ABCdef0123 ";
  return m;
}

// Without a list no callback is set, so the builder must also work with log_lookup empty. A list
// that is passed is kept by pointer and has to outlive the returned inputs.
UpdaterCommandInputs inputs(std::vector<Json>* lookups = nullptr) {
  UpdaterCommandInputs in;
  in.app_version = "2.4.147";
  // Has a path of its own, which must stay in front of a relative download address when the two
  // are joined.
  in.server_url = "https://api.example.test/base";
  in.wait_pid = 4242;
  in.enforcement_mode = "legacy";
  if (lookups) in.log_lookup = [lookups](const Json& record) { lookups->push_back(record); };
  return in;
}

TEST(UpdaterLookup, RecordsFollowTheCandidatesInOrderAndStopAtTheFirstFile) {
  {  // both present: only the first is examined
    Install install(true);
    install.add_file("flyvane_updater");
    install.add_file("Norvell-Flyvane-v2-Updater");
    auto record = probe_updater_lookup(install.runtime);
    ASSERT_TRUE(record.ok()) << record.error().describe();
    // A single row although both files exist: the search ends at the first regular file and does
    // not look at later names.
    ASSERT_EQ((*record)["candidates"].size(), 1u);
    // Compared with the canonical folder, since the temporary folder may itself be reached through
    // a symbolic link.
    EXPECT_EQ((*record)["selected_updater_path_resolved"], (fs::canonical(install.bundle) / "flyvane_updater").string());
    EXPECT_EQ((*record)["missing_reason"], "");
    EXPECT_EQ((*record)["runtime_kind"], "packaged");
    EXPECT_TRUE((*record)["selected_updater_is_file"].get<bool>());
    std::vector<std::string> keys;
    // Collects the keys as they are stored, so the comparison below fixes their order as well as
    // their names.
    for (const auto& [key, value] : record->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "sys_executable", "sys_executable_resolved", "process_executable_path", "cwd",
                        "runtime_base_dir_raw", "runtime_base_dir_resolved", "runtime_kind", "packaged_runtime",
                        "selected_updater_path_raw", "selected_updater_path_resolved", "selected_updater_exists",
                        "selected_updater_is_file", "selected_updater_os_path_exists", "candidates",
                        "missing_reason"}));
  }
  {  // the second name: two rows, the raw path still names the first candidate
    Install install(true);
    install.add_file("Norvell-Flyvane-v2-Updater");
    auto record = probe_updater_lookup(install.runtime);
    ASSERT_TRUE(record.ok());
    // The first name is examined and missed, and still gets its row, so the second row with index
    // 1 is the file that was chosen.
    ASSERT_EQ((*record)["candidates"].size(), 2u);
    EXPECT_EQ((*record)["candidates"][1]["index"], 1);
    EXPECT_EQ((*record)["selected_updater_path_raw"], (install.bundle / "flyvane_updater").string());
    EXPECT_EQ((*record)["selected_updater_path_resolved"],
              (fs::canonical(install.bundle) / "Norvell-Flyvane-v2-Updater").string());
  }
  {  // a folder where the updater should be
    Install install(true);
    // A folder under the updater's name exists but cannot be run, so it has to be told apart from
    // a name that is simply absent.
    fs::create_directories(install.bundle / "flyvane_updater");
    auto record = probe_updater_lookup(install.runtime);
    ASSERT_TRUE(record.ok());
    EXPECT_TRUE((*record)["candidates"][0]["exists"].get<bool>());
    EXPECT_FALSE((*record)["candidates"][0]["is_file"].get<bool>());
    EXPECT_EQ((*record)["missing_reason"], "candidate_exists_but_not_file");
    EXPECT_TRUE((*record)["selected_updater_path_resolved"].is_null());
    // The candidate exists, yet this is false: the selected_ fields speak of the chosen file, and
    // none was chosen.
    EXPECT_FALSE((*record)["selected_updater_exists"].get<bool>());
  }
  {  // nothing at all; the development kind has one candidate beside the client
    Install install(false);
    auto record = probe_updater_lookup(install.runtime);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ((*record)["missing_reason"], "no_existing_file_candidate");
    EXPECT_EQ((*record)["runtime_kind"], "source");
    EXPECT_EQ((*record)["candidates"].size(), 1u);
    auto path = updater_entrypoint_path(install.runtime);
    ASSERT_TRUE(path.ok());
    // A missing updater is no error at this level, just a good result without a path. The command
    // builder is what turns it into a failure.
    EXPECT_FALSE(path->has_value());
  }
}

TEST(UpdaterCommand, OptionsComeInOrderWithTheCopyFirst) {
  Install install(true);
  install.add_file("flyvane_updater");
  std::vector<Json> lookups;
  auto m = manifest();
  // Zero is a value that is present, so the option appears as "--file-size 0". Further down the
  // size is reset, and then the option is left out.
  m.file_size = 0;
  m.protocol_version = "";
  m.connector_bundle_version = "7.1";
  m.signed_statement = "statement";  // left out under legacy trust
  m.signed_statement_signature = "signature";
  auto command = prepare_updater_command(install.runtime, m, inputs(&lookups));
  ASSERT_TRUE(command.ok()) << command.error().describe();
  // The updater is to run from this copy in the configuration folder, outside the folder it is
  // told to install into.
  const fs::path copy = (*command)[0];
  EXPECT_EQ(copy.parent_path(), fs::canonical(install.config / "updater_runtime"));
  // rfind with position 0 can match only at the start, so this tests the prefix. The rest of the
  // name is left open.
  EXPECT_EQ(copy.filename().string().rfind("flyvane_updater_", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(copy));
  const fs::path bundle = fs::canonical(install.bundle);
  // Skips the copy, which was checked by folder and prefix above. The install folder and restart
  // path are expected in canonical form, while the configuration folder is passed on as it was
  // given.
  EXPECT_EQ(std::vector<std::string>(command->begin() + 1, command->end()),
            (std::vector<std::string>{"--install-dir", bundle.string(),
                                      "--download-url", "https://api.example.test/base/releases/flyvane-2.5.0.tar.gz",
                                      "--expected-sha256", " ABCdef0123 ",
                                      "--target-version", "2.5.0",
                                      "--wait-pid", "4242",
                                      "--restart-path", (bundle / "Norvell-Flyvane-v2").string(),
                                      "--config-dir", install.config.string(),
                                      "--file-size", "0",
                                      "--connector-bundle-version", "7.1"}));
  // The callback runs once for each command built, with the record of the lookup that chose the
  // file.
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0]["selected_updater_path_resolved"], (bundle / "flyvane_updater").string());

  // Required trust carries the statement and its signature, unchanged; no file size, no option.
  auto required = inputs();
  required.enforcement_mode = "required";
  m.file_size.reset();
  m.download_url = "https://cdn.example.test/a.tar.gz";
  auto signed_command = prepare_updater_command(install.runtime, m, required);
  ASSERT_TRUE(signed_command.ok());
  // The last three options with their values, 3 * 2 = 6 elements.
  const std::vector<std::string> tail(signed_command->end() - 6, signed_command->end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--connector-bundle-version", "7.1", "--signed-statement", "statement",
                                            "--signed-statement-signature", "signature"}));
  // An address that is already absolute is passed on as it is, without the server address in
  // front.
  EXPECT_EQ((*signed_command)[4], "https://cdn.example.test/a.tar.gz");
  EXPECT_EQ(std::count(signed_command->begin(), signed_command->end(), "--file-size"), 0);

  // Development kind: the built updater beside the client, copied too; the restart target is the client.
  Install development(false);
  development.add_file("flyvane_updater");
  auto dev_command = prepare_updater_command(development.runtime, manifest(), inputs());
  ASSERT_TRUE(dev_command.ok());
  EXPECT_EQ(fs::path((*dev_command)[0]).parent_path(), fs::canonical(development.config / "updater_runtime"));
  // The copy is element 0 and six pairs follow, so the value of "--restart-path" is element 12.
  // Here it is a fixed client name beside the updater, not the process executable set in Install.
  EXPECT_EQ((*dev_command)[12], (fs::canonical(development.bundle) / "flyvane_v2_app").string());
}

TEST(UpdaterCommand, EachFailureHasItsTextAndTheLookupIsLoggedFirst) {
  struct Case {
    const char* name;
    bool updater_present;
    // Receives the working manifest and inputs and may alter both. What it leaves alone stays
    // valid, so the failure comes from what the case changed.
    std::function<void(core::UpdateManifest&, UpdaterCommandInputs&)> change;
    const char* kind;
    const char* message;
    bool lookup_logged;
  };
  // The refusal of an old client comes before the search, so it is the one case that logs no
  // lookup. The rest fail after it, and the log then still shows which files were examined.
  const std::vector<Case> cases{
      {"old client with a statement", true,
       [](auto& m, auto&) {
         m.signed_statement = "s";
         m.minimum_supported_version = "3.0.0";
       },
       "RuntimeError", "This client requires the authenticated Setup path.", false},
      {"no updater", false, [](auto&, auto&) {}, "FileNotFoundError",
       "Updater component was not found in the runtime bundle.", true},
      {"no download", true, [](auto& m, auto&) { m.download_url = ""; }, "RuntimeError",
       "Update manifest does not contain a valid download URL.", true},
      {"blank checksum", true, [](auto& m, auto&) { m.sha256 = "  "; }, "RuntimeError",
       "Update manifest does not contain a SHA256 checksum.", true},
      {"bad trust mode", true, [](auto&, auto& in) { in.enforcement_mode = "lenient"; }, "RuntimeError",
       "Invalid packaged update trust mode.", true},
      {"required without signature", true,
       [](auto& m, auto& in) {
         in.enforcement_mode = "required";
         m.signed_statement = "s";
       },
       "RuntimeError", "Signed release evidence is missing.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install install(true);
    if (c.updater_present) install.add_file("flyvane_updater");
    std::vector<Json> lookups;
    auto m = manifest();
    auto in = inputs(&lookups);
    c.change(m, in);
    auto command = prepare_updater_command(install.runtime, m, in);
    ASSERT_FALSE(command.ok());
    EXPECT_EQ(command.error().kind_name, c.kind);
    EXPECT_EQ(command.error().message, c.message);
    EXPECT_EQ(lookups.size(), c.lookup_logged ? 1u : 0u);
  }
  // Old client without a statement is never refused at the first check.
  Install install(true);
  install.add_file("flyvane_updater");
  auto m = manifest();
  m.minimum_supported_version = "3.0.0";
  // The same minimum of 3.0.0 as in the first case, above the running 2.4.147, but with no
  // statement. The refusal needs both together.
  EXPECT_TRUE(prepare_updater_command(install.runtime, m, inputs()).ok());
}

TEST(UpdaterCommand, DetachedStartKeepsEveryElementRunsInItsOwnSessionAndGetsNoKey) {
  TempDir dir;
  test::ScopedEnv env;
  // The launching process holds both keys and an ordinary variable. The child must see neither
  // key, but the ordinary one has to get through, so an emptied environment would fail too.
  env.set("FLYVANE_API_KEY", "secret-1");
  env.set("FLYVANE_PILOT_KEY", "secret-2");
  env.set("FAKE_UPDATER_KEPT", "yes");
  // Blanks, quotes, "&", "$( )" and an empty argument are all things a shell would split, expand
  // or drop. Each has to arrive as one unchanged element.
  const std::vector<std::string> command{kFakeUpdater, "--download-url", "https://x.test/a b?c=\"d\"&e",
                                         "--restart-path", "/opt/my app/$(touch pwned)", "--empty", ""};
  // The second argument becomes the child's working directory, which is where the report is looked
  // for below.
  auto child = launch_detached_process(command, dir.path());
  ASSERT_TRUE(child.ok()) << child.error().describe();
  // The report is read only after the child has ended, so it is complete by then.
  EXPECT_EQ((*child)->wait(30.0), 0);
  const fs::path report = dir / "fake_updater_report.json";
  ASSERT_TRUE(fs::exists(report));
  const Json seen = Json::parse(test::read_file(report));
  EXPECT_EQ(seen["argv"].get<std::vector<std::string>>(), command);
  EXPECT_EQ(seen["cwd"], fs::canonical(dir.path()).string());
  EXPECT_TRUE(seen["own_session"].get<bool>());
  // Standard input, output and error alone are open in the child; no other descriptor of the
  // client is inherited.
  EXPECT_EQ(seen["fds"], Json::parse("[0,1,2]"));
  EXPECT_FALSE(seen["env"].contains("FLYVANE_API_KEY"));
  EXPECT_FALSE(seen["env"].contains("FLYVANE_PILOT_KEY"));
  EXPECT_EQ(seen["env"]["FAKE_UPDATER_KEPT"], "yes");
  // The path in the argument is relative, so had a shell expanded it, the file would lie in the
  // child's working directory.
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  auto missing = launch_detached_process({(dir / "no_updater").string()}, dir.path());
  ASSERT_FALSE(missing.ok());
  // A program that does not exist is reported by the launch call itself, so the caller learns of
  // it without waiting for an exit code.
  EXPECT_EQ(missing.error().kind_name, "FileNotFoundError");
}

}  // namespace
}  // namespace flyvane_v2::launcher
