// The built client run as a child process with its own configuration folder: streams,
// exit status and the files it leaves behind.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <regex>

#include "flyvane_v2/app/launcher_main.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/platform/client_instance.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves the declaration of this variable to the program. run_app copies the child's
// environment from it, so a variable that a test sets in its own process before the call reaches
// the client too.
extern char** environ;

namespace flyvane_v2::app {
namespace {

using test::read_file;
using test::TempDir;

// The status stays -1 when the child did not exit by itself, for example when a signal ended it.
// No expected status here is negative, so a crashed client cannot pass for one that reported
// failure.
struct AppRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Tests fill this by position, as in {args, config, false, true}, so the order of the members is
// part of its use: a new member belongs at the end, and swapping the two flags would change runs
// without a compile error.
struct RunOptions {
  std::vector<std::string> args;
  std::filesystem::path config_dir;
  bool keep_display = false;
  bool close_standard_streams = false;
  std::string binary = FLYVANE_APP_BINARY;  // a copy elsewhere reads the release identity beside it
};

// Runs the client to its end and returns what it left. The output goes to files in the scratch
// folder rather than to pipes, so a long output cannot block the child while the parent waits. A
// second run on the same scratch folder overwrites those two files but finds the configuration
// folder as the first one left it.
AppRun run_app(const TempDir& scratch, const RunOptions& options) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An inherited value has to go before the test's own is appended below. With two entries of
    // one name, which of them the client sees would depend on how it looks the name up.
    if (text.rfind("FLYVANE_V2_CONFIG_DIR=", 0) == 0) continue;
    // Without a display a window start fails early and in the same way on a desktop and on a build
    // machine, which the window tests count on.
    if (!options.keep_display && text.rfind("DISPLAY=", 0) == 0) continue;
    env.emplace_back(text);
  }
  // An empty config_dir still sets the variable, with an empty value. The passenger-reaction test
  // uses that for its case without a configuration folder.
  env.push_back("FLYVANE_V2_CONFIG_DIR=" + options.config_dir.string());
  std::vector<std::string> argv{options.binary};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  // These arrays only point into the strings of argv and env, so neither vector may change from
  // here until the spawn. Both end with a null pointer, which is how the child finds their length.
  std::vector<char*> argv_c, env_c;
  for (auto& a : argv) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  for (auto& e : env) env_c.push_back(e.data());
  env_c.push_back(nullptr);
  const auto out_path = scratch / "stdout.txt";
  const auto err_path = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Closing 0 to 2 leaves the client without standard streams. The next files it opens then
  // receive those lowest free numbers, which is the situation the closed-streams test is about.
  if (options.close_standard_streams) {
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
  } else {
    // Reading standard input gives end of file at once, so a client that tried to read it could
    // not hang the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  // The binary's path is used as given, with no search through PATH. A program that cannot be
  // executed may show up as a non-zero rc or as a child that exits with 127, depending on the C
  // library.
  const int rc = posix_spawn(&pid, argv_c[0], &actions, nullptr, argv_c.data(), env_c.data());
  // Destroyed before rc is looked at, so the throw below does not leak the actions.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("spawn failed");
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  AppRun run;
  // The exit code is defined only after a normal exit, so WIFEXITED has to be asked first.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

// The trace with each time replaced by "T", so lines compare byte for byte.
std::vector<std::string> trace_lines(const std::filesystem::path& config_dir) {
  // The first pattern takes whatever stands between the quotes, and the second judges it. A badly
  // written time is therefore still found and reported instead of being passed over.
  static const std::regex time_member(R"re("time_utc": "([^"]*)")re");
  // Accepts UTC with an explicit offset and either no fraction or exactly six digits:
  // 2030-01-02T03:04:05+00:00 and 2030-01-02T03:04:05.000123+00:00 match, while a closing Z or
  // three digits do not.
  static const std::regex time_form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)");
  std::vector<std::string> lines;
  const std::string trace = read_file(config_dir / "startup_trace.log");
  for (std::string_view line : text::split_lines(trace)) {
    std::smatch match;
    // The match keeps iterators into this string, so it has to be a named object that lives until
    // match[1] has been read.
    const std::string text(line);
    if (std::regex_search(text, match, time_member)) {
      // A wrong time fails the running test but does not stop it. The time is replaced all the
      // same, so the later comparisons show only their own differences.
      EXPECT_TRUE(std::regex_match(match[1].str(), time_form)) << text;
    }
    lines.push_back(std::regex_replace(text, time_member, R"("time_utc": "T")"));
  }
  return lines;
}

// Gives the value of the first "stage" member, or an empty string for a line without one. Such a
// line therefore still counts in stages() and shifts nothing.
std::string stage_of(const std::string& line) {
  static const std::regex stage(R"re("stage": "([^"]*)")re");
  std::smatch match;
  return std::regex_search(line, match, stage) ? match[1].str() : "";
}

// Keeps the order of the file, one entry per trace line. As it reads through trace_lines, each
// test that asks for stages also has the form of the times checked.
std::vector<std::string> stages(const std::filesystem::path& config_dir) {
  std::vector<std::string> out;
  for (const auto& line : trace_lines(config_dir)) out.push_back(stage_of(line));
  return out;
}

// The version also stands in the expected trace lines, the crash report and the identity mismatch
// below, so a change of the client's version has to reach all of them.
const std::string kMetaLine =
    "Norvell Flyvane v2 Desktop 2.4.147 (client=flyvane_v2.desktop.2.4.147, schema=flyvane_v2.event.v1)\n";

// The whole standard output of a plain headless run. The folder is compared as text, so it must be
// spelled exactly as it was handed to run_app.
std::string meta_lines(const std::filesystem::path& config_dir) {
  return kMetaLine + "config_dir=" + config_dir.string() + "\nsensor_checks=5, overall_ready=True\n";
}

// The unknown "--verbose" alone would be a usage error with status 2. With "--help" after it the
// status is 0 and standard error stays empty, so unknown arguments are reported only once the
// whole line has been read.
TEST(EntryBinary, HelpWinsOverEarlierUnknownArgumentsAndTouchesNothing) {
  TempDir scratch;
  const AppRun run = run_app(scratch, {{"--verbose", "--help"}, scratch / "config"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // rfind with position 0 can only match at the start, so this is a prefix test. The full help
  // text is deliberately left open and only fixed parts of it are looked for.
  EXPECT_EQ(run.out.rfind("usage: flyvane_v2_app [-h] [--headless] [--print-meta]", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\n\nFlyvane v2 desktop launcher\n\n"), std::string::npos);
  EXPECT_NE(run.out.find("  --probe-msfs-acquisition PACKETS_JSON\n"), std::string::npos);
  EXPECT_NE(run.out.find("Force the native OS window frame for this launch"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(scratch / "config"));
}

TEST(EntryBinary, UsageErrorsEndWithStatusTwoBeforeAnythingIsWritten) {
  // "--he" fits two options and is refused, while the headless test below uses "--head", which
  // fits only one. An option that needs a value does not take a following option for it, whichever
  // comes first. Unknown words are gathered into one message, without the valid "--headless"
  // beside them.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--he"}, "ambiguous option: --he could match --help, --headless"},
      {{"--probe"},
       "ambiguous option: --probe could match --probe-msfs-acquisition, --probe-update-trust, "
       "--probe-forensic-delivery, --probe-nav-evidence, --probe-terminal-crash-ack, --probe-runtime-performance, "
       "--probe-passenger-reactions, --probe-pilot-chat-dependency"},
      {{"--headless", "--probe-forensic-delivery"}, "argument --probe-forensic-delivery: expected one argument"},
      {{"--probe-forensic-delivery", "--headless"}, "argument --probe-forensic-delivery: expected one argument"},
      {{"--headless=yes"}, "argument --headless: ignored explicit argument 'yes'"},
      {{"--verbose", "stray", "--headless"}, "unrecognized arguments: --verbose stray"},
  };
  for (const auto& [args, message] : cases) {
    TempDir scratch;
    const AppRun run = run_app(scratch, {args, scratch / "config"});
    EXPECT_EQ(run.status, 2) << message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("usage: flyvane_v2_app ", 0), 0u) << run.err;
    // Only the start of the usage text and the last line are fixed, so a new option may lengthen
    // the usage in between. The "--probe" case above lists each option with that prefix, though,
    // and changes with it.
    EXPECT_TRUE(text::ends_with(run.err, "\nflyvane_v2_app: error: " + message + "\n")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(scratch / "config")) << message;
  }
}

TEST(EntryBinary, HeadlessPrintsTheMetadataAndTracesEveryStageInOrder) {
  TempDir scratch;
  const auto config = scratch / "config";
  // "--head" is a shortened "--headless". It is accepted because no other option starts that way.
  const AppRun run = run_app(scratch, {{"--head"}, config});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, meta_lines(config));
  const auto lines = trace_lines(config);
  // Fatal on purpose: the checks below index the lines and would read past the end of a shorter
  // trace.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], R"({"time_utc": "T", "stage": "main_started", "headless": true})");
  EXPECT_EQ(stage_of(lines[1]), "startup_runtime_identity");
  // Members without a value are left out of the trace line.
  EXPECT_EQ(lines[1].find("null"), std::string::npos) << lines[1];
  // The two pieces form one search text, so the members must stand next to each other in this
  // order. With no release identity beside the binary the status is "missing".
  EXPECT_NE(lines[1].find(R"("reported_client_version": "flyvane_v2.desktop.2.4.147", )"
                          R"("release_identity_status": "missing", )"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2], R"({"time_utc": "T", "stage": "bootstrap_started"})");
  EXPECT_EQ(lines[3], R"({"time_utc": "T", "stage": "bootstrap_completed", "app_version": "2.4.147", )"
                      R"("client_version": "flyvane_v2.desktop.2.4.147"})");
  EXPECT_EQ(lines[4], R"({"time_utc": "T", "stage": "headless_exit"})");
  // The update log keeps every identity member, null included; no mismatch without a
  // release identity.
  const std::string update_log = read_file(config / "client_update.log");
  const auto update_lines = text::split_lines(update_log);
  ASSERT_EQ(update_lines.size(), 1u);
  const std::string update_line(update_lines[0]);
  // The pattern is tied to the start of the line but not to its end, as more members follow in
  // "extra". The time here ends in Z and has no fraction, unlike the times in the trace.
  EXPECT_TRUE(std::regex_search(
      update_line,
      std::regex(R"re(^\{"ts": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", "event": "startup_runtime_identity", )re"
                 R"re("message": "Recorded startup runtime and packaged release identity.", "extra": \{)re")))
      << update_line;
  EXPECT_NE(update_line.find(R"("release_identity_match": null)"), std::string::npos);
  // The two closing braces belong to the search text: they end "extra" and the line, so these must
  // be the last members.
  EXPECT_NE(update_line.find(R"("update_state_status": "idle", "update_state_target_version": null}})"),
            std::string::npos)
      << update_line;
}

// In the third order the probe first gets the value "out" and then an empty one. The empty one is
// kept and counts as not given, so no probe runs and only the metadata appears. The first two
// orders show that asking for the metadata twice over prints it once.
TEST(EntryBinary, OptionOrderAndRepeatedValuesGiveTheSameRun) {
  // An empty value counts as not given, and the last of repeated values is kept.
  const std::vector<std::vector<std::string>> orders = {
      {"--print-meta", "--headless"},
      {"--headless", "--print-meta"},
      {"--probe-forensic-delivery", "out", "--headless", "--probe-forensic-delivery="},
  };
  for (const auto& args : orders) {
    TempDir scratch;
    const AppRun run = run_app(scratch, {args, scratch / "config"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, meta_lines(scratch / "config"));
  }
}

constexpr const char* kTerminalAckLine =
    R"(terminal_crash_ack={"passed": true, "outcomes": ["completed", "aborted", "crashed", "crashed", null, null]})"
    "\n";

// The acknowledgement line has to follow the metadata lines, so the check runs after the
// bootstrap. It leaves no stage of its own between "bootstrap_completed" and "headless_exit".
TEST(EntryBinary, TerminalAcknowledgementCheckDrivesTheWindowsCaptureAndHandsBack) {
  TempDir scratch;
  const AppRun run = run_app(scratch, {{"--headless", "--probe-terminal-crash-ack"}, scratch / "config"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, meta_lines(scratch / "config") + kTerminalAckLine);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> trail = stages(scratch / "config");
  EXPECT_EQ(std::vector<std::string>(trail.end() - 2, trail.end()),
            (std::vector<std::string>{"bootstrap_completed", "headless_exit"}));
}

// Compared byte for byte, with the keys in sorted order. The trailing newline is a separate
// literal because a raw string would not turn \n into one.
constexpr const char* kClientTrustLine =
    R"({"approved_host": "flyvane.norvell.app", "component": "client", "enforcement_mode": "legacy", )"
    R"("immutable_path_prefix": "/downloads/flyvane/stable/linux-x64/", "pinned_key_ids": [], )"
    R"("private_qa_candidate": false, "schema": "flyvane-v2-packaged-trust-identity/v1"})"
    "\n";

TEST(EntryBinary, UpdateTrustProbePrintsTheClientLineBeforeAnyStartUpWork) {
  {
    TempDir scratch;
    const AppRun run = run_app(scratch, {{"--headless", "--probe-update-trust"}, scratch / "config"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kClientTrustLine);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(std::filesystem::exists(scratch / "config"));
  }
  {
    // The probe wins over the checks after it in the fixed order.
    TempDir scratch;
    const AppRun run = run_app(
        scratch,
        {{"--probe-runtime-performance", "d", "--probe-update-trust", "--probe-nav-evidence"}, scratch / "config"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kClientTrustLine);
  }
  {
    // Only the forensic delivery and MSFS acquisition checks come before it.
    TempDir scratch;
    // The missing file serves as a marker: its error together with an empty standard output shows
    // that the acquisition check was chosen and the trust line never printed. The path is
    // relative, so no p.json may lie in the folder the tests run from.
    const AppRun run =
        run_app(scratch, {{"--probe-update-trust", "--probe-msfs-acquisition", "p.json"}, scratch / "config"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "FileNotFoundError: [Errno 2] No such file or directory: 'p.json'\n");
  }
}

TEST(EntryBinary, SelfChecksOfMissingSubsystemsFailWithALineNamingThem) {
  {
    // An early check runs before anything is written: the performance run refuses an output
    // folder that an earlier run has isolated.
    TempDir scratch;
    // This subfolder is what makes the output folder count as used. Without it the performance run
    // would not be refused here.
    std::filesystem::create_directories(scratch / "d" / "isolated_config");
    const AppRun run = run_app(
        scratch, {{"--headless", "--probe-runtime-performance", (scratch / "d").string()}, scratch / "config"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "RuntimeError: Use a fresh output directory; persisted sessions must never be loaded.\n");
    EXPECT_FALSE(std::filesystem::exists(scratch / "config"));
  }
  {
    // The late checks run after the metadata lines in their fixed order, whatever the
    // command line's order; the passive evidence contract prints its sorted line, creates
    // nothing for its unstarted audit runtime and lets the headless run end with 0.
    TempDir scratch;
    // The command line names the evidence check first, yet the expected output has the
    // acknowledgement line first. That difference is what shows the fixed order.
    const AppRun run = run_app(
        scratch, {{"--probe-nav-evidence", "--headless", "--probe-terminal-crash-ack"}, scratch / "config"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string prefix = meta_lines(scratch / "config") + kTerminalAckLine;
    // substr stops at the end of a shorter output, so a run that printed too little fails here
    // with a readable difference. Passing also makes the substr by prefix.size() on the next line
    // valid.
    ASSERT_EQ(run.out.substr(0, prefix.size()), prefix);
    const std::string line = run.out.substr(prefix.size());
    // The expected line is split around the catalogue's SHA-256: this part ends just before the 64
    // digits and the tail starts just after them. The catalogue may change its hash without
    // touching the test, while the other members stay pinned.
    const std::string head =
        "passive_nav_evidence={\"admitted_state_only\": true, \"audit_queue_capacity\": 4096, "
        "\"authority_eligible\": false, \"catalog_sha256\": \"";
    ASSERT_EQ(line.substr(0, head.size()), head) << line;
    const std::string tail =
        "\", \"critical_drop_counter\": \"critical_events_dropped\", \"critical_events_dropped\": 0, "
        "\"critical_mode_field_count\": 12, \"critical_queue_reserve\": 1024, \"field_count\": 20, "
        "\"lifecycle_counters\": [\"audit_events_coalesced\", \"audit_events_dropped\", \"critical_drop_fields\", "
        "\"critical_events_admitted\", \"critical_events_dropped\", \"critical_events_seen\", "
        "\"critical_queue_reserve\", \"events_dropped_freshness_only\", \"events_dropped_noncritical\", "
        "\"events_queue_admitted\", \"events_seen\", \"freshness_events_coalesced\", "
        "\"general_events_per_payload\", \"max_queue_depth\", \"queue_capacity\", \"queue_depth\"], "
        "\"max_bytes\": 2097152, \"max_events\": 768, \"retention_caps\": {\"approach\": 256, "
        "\"automatic_context\": 16, \"automatic_critical\": 128, \"automatic_final\": 64, \"final_critical\": 64, "
        "\"heartbeat\": 31, \"mode_critical\": 32, \"touchdown\": 16, \"transition\": 64}, "
        "\"retention_policy\": \"critical_nav_retention_p1\", \"schema\": \"flyvane_v2.nav_fma_passive.v1\"}\n";
    // substr throws when its start lies past the end, so the length is settled before the tail is
    // cut out.
    ASSERT_GT(line.size(), head.size() + 64);
    EXPECT_EQ(line.substr(head.size() + 64), tail);
    // Finding no other character means that all 64 are lower-case hexadecimal digits. The value
    // itself is not compared.
    EXPECT_EQ(line.substr(head.size(), 64).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(scratch / "config" / "nav_contract_not_started"));
    EXPECT_EQ(stages(scratch / "config").back(), "headless_exit");
  }
  // Of several early checks the first in the fixed order runs; late ones run in their
  // fixed order whatever the command line's order, so the first missing one ends the run.
  struct Case {
    std::vector<std::string> args;
    // Decides two expectations at once: an early check leaves standard output empty and creates no
    // configuration folder, while a late one comes after the metadata and so finds the folder
    // written.
    bool early;
    std::string what;  // the error line
  };
  const Case cases[] = {
      // The MSFS acquisition check runs (and fails on its missing file) before the performance one.
      {{"--probe-runtime-performance", "d", "--probe-msfs-acquisition", "p.json"},
       true,
       "FileNotFoundError: [Errno 2] No such file or directory: 'p.json'\n"},
  };
  for (const Case& c : cases) {
    TempDir scratch;
    const AppRun run = run_app(scratch, {c.args, scratch / "config"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.what);
    EXPECT_EQ(run.out, c.early ? std::string() : meta_lines(scratch / "config"));
    EXPECT_EQ(std::filesystem::exists(scratch / "config"), !c.early) << c.what;
  }
}

TEST(EntryBinary, PilotChatProbePrintsTheWebSocketLibraryVersionAndGoesOn) {
  TempDir scratch;
  const AppRun run =
      run_app(scratch, {{"--headless", "--probe-pilot-chat-dependency", "--probe-nav-evidence"}, scratch / "config"});
  const std::string probe_line = "pilot_chat_websocket_client=Boost.Beast/";
  const std::size_t at = run.out.find(probe_line);
  ASSERT_NE(at, std::string::npos) << run.out;
  // Everything in front of the probe's line must be the metadata, so nothing else may be printed
  // between them.
  EXPECT_EQ(run.out.substr(0, at), meta_lines(scratch / "config"));
  const std::size_t end = run.out.find('\n', at);
  ASSERT_NE(end, std::string::npos);
  // The slice keeps the closing newline. For a line ending in "Boost.Beast/347" it is "347" plus
  // the newline, where the first character that is no digit has index 3, which is also size() - 1.
  // A version with a dot would stop the search sooner and fail.
  const std::string version = run.out.substr(at + probe_line.size(), end + 1 - at - probe_line.size());
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(version.find_first_not_of("0123456789"), version.size() - 1) << version;
  // The next self-check still runs after the probe's line.
  EXPECT_EQ(run.status, 0) << run.err;
  // 22 is the length of the expected start of the line, up to and including the brace. The
  // evidence check itself is pinned in the test of the self-checks.
  EXPECT_EQ(run.out.substr(end + 1, 22), "passive_nav_evidence={") << run.out;
}

TEST(EntryBinary, FailingBootstrapIsTracedAndReportedWithStatusOne) {
  TempDir scratch;
  // A regular file in the place of a parent folder makes creating the folder fail for each user,
  // root included, which taking away permissions would not. The crash log belongs in that same
  // folder, so it cannot be written either and the message has to say so.
  test::write_file(scratch / "blocker", "a file where the folder should be");
  const auto config = scratch / "blocker" / "config";
  const AppRun run = run_app(scratch, {{"--headless"}, config});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const auto lines = text::split_lines(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0], "Startup failed during bootstrap. Crash log could not be written.");
  EXPECT_EQ(lines[1].rfind("NotADirectoryError: ", 0), 0u) << lines[1];
}

// The arguments are empty, so this is a window start, and run_app has removed DISPLAY. Standard
// error must name the crash log and then repeat the type and error recorded in it.
TEST(EntryBinary, GuiStartWithoutADisplayWritesTheCrashReport) {
  TempDir scratch;
  const auto config = scratch / "config";
  const AppRun run = run_app(scratch, {{}, config});
  EXPECT_EQ(run.status, 1);
  const auto lines = text::split_lines(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0], "Startup failed. Crash log: " + (config / "startup_crash.log").string());
  const std::string report = read_file(config / "startup_crash.log");
  const std::size_t type_at = report.find("\nerror_type=");
  const std::size_t error_at = report.find("\nerror=");
  ASSERT_NE(type_at, std::string::npos);
  ASSERT_NE(error_at, std::string::npos);
  // The searched text "\nerror_type=" has 12 characters and "\nerror=" has 7, hence the offsets.
  // The search for the line's end starts one character further on, or it would find the newline
  // the match begins with. "\nerror=" cannot hit the type line, as an underscore follows "error"
  // there.
  const std::string type = report.substr(type_at + 12, report.find('\n', type_at + 1) - type_at - 12);
  const std::string error = report.substr(error_at + 7, report.find('\n', error_at + 1) - error_at - 7);
  EXPECT_EQ(lines[1], type + ": " + error);
  // Comparing the position with that of the first newline requires this block to follow the
  // report's first line directly. The first line itself is not checked here.
  EXPECT_EQ(report.find("\napp_version=2.4.147\nclient_version=flyvane_v2.desktop.2.4.147\n"
                        "runtime_mode=desktop_shell\n"),
            report.find('\n'))
      << report;
  // The trace ends at the last stage the shell reached: no root was created.
  const auto trace = stages(config);
  // The range below steps back three entries from the end, which a shorter trace would not allow.
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(trace.end() - 3, trace.end()),
            (std::vector<std::string>{"gui_launch_started", "gui_shell_start", "gui_launch_failed"}));
  EXPECT_NE(trace_lines(config).back().find(R"("error_type": ")" + type + R"(", "error": )"), std::string::npos);
}

// A window start on a folder that a running client holds (the test holds it here, as that
// client would): it ends with its line and status before it writes anything, the holder is
// asked for its window where it listens, and a run without the window goes on beside it.
TEST(EntryBinary, AStartOnAFolderAnotherClientHoldsEndsAndLeavesItUntouched) {
  TempDir scratch;
  const auto config = scratch / "config";
  // A folder a client has used: settings, a connector owner record, logs at their limit.
  test::write_file(config / "launcher_settings.json", R"({"sim_mode": "msfs2024"})");
  test::write_file(config / "msfs_connector_owner.json", R"({"pid": 4242})");
  // 5 MiB (5 * 1024 * 1024 = 5242880) is the size at which a start rotates the trace, as the
  // rotation test below shows. A refused start that wrote even one trace line would move this
  // file, and the comparison of the folder would catch it.
  test::write_file(config / "startup_trace.log", std::string(5242880, 'x'));
  test::write_file(config / "client_update.log", "{}\n");
  // The lock belongs to the test process and stays held as long as held.lock does, so each client
  // started before the reset below meets a living holder.
  platform::ClientInstanceLock::Attempt held = platform::ClientInstanceLock::claim(config);
  ASSERT_EQ(held.claim, platform::ClientInstanceLock::Claim::owned) << held.detail;
  const std::string prefix =
      "Norvell Flyvane v2 Desktop is already running on the configuration folder " + config.string() + "; its window ";
  const std::string suffix = " This start ends without changing anything there.\n";
  struct Case {
    const char* name;
    bool listening;
    std::string line;
  };
  // The order matters: both rounds share one lock, and once it listens it goes on listening, so
  // the round without a listener has to come first.
  const Case cases[] = {
      {"holder not listening", false, prefix + "could not be reached." + suffix},
      {"holder listening", true, prefix + "was asked to come forward." + suffix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.listening) {
      ASSERT_EQ(held.lock->listen_for_raise_requests(), std::nullopt);
    }
    // Taken after listening has begun, so whatever that puts into the folder belongs to the
    // starting state and is not blamed on the client.
    const std::string before = test::tree_state(config);
    // "--print-meta" without "--headless" is still a window start: it meets the lock and must not
    // print the metadata either.
    const AppRun run = run_app(scratch, {{"--print-meta"}, config});
    EXPECT_EQ(run.status, ALREADY_RUNNING_STATUS);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.line);
    EXPECT_EQ(test::tree_state(config), before);
    if (c.listening) {
      // The message on standard error is only the client's word for it. This shows that the
      // request reached the holder.
      EXPECT_TRUE(held.lock->raise_requests()->take_requests().requested);
    }
  }
  // Without the window there is nothing to hold: the headless run prints and ends as ever.
  const AppRun headless = run_app(scratch, {{"--headless"}, config});
  // Runs after the comparisons of the folder because it does write there, unlike the refused
  // starts.
  EXPECT_EQ(headless.status, 0) << headless.err;
  EXPECT_EQ(headless.out, meta_lines(config));
  // Once the holder is gone, the next window start is the holder (and fails here only for
  // want of a display).
  held.lock.reset();
  const AppRun next = run_app(scratch, {{}, config});
  EXPECT_EQ(next.status, 1);
  EXPECT_EQ(next.err.rfind("Startup failed. Crash log: ", 0), 0u) << next.err;
  EXPECT_EQ(stages(config).back(), "gui_launch_failed");
}

// A folder that refuses the lock (here a link where the lock file belongs) does not keep
// the pilot out: the start says what it could not do and goes on as before.
TEST(EntryBinary, AFolderThatRefusesTheLockIsNamedAndTheStartGoesOn) {
  TempDir scratch;
  const auto config = scratch / "config";
  std::filesystem::create_directories(config);
  // The link points to a file that does not exist. If the client followed it, taking the lock
  // would create "elsewhere" outside the folder, which the last check of this test rules out.
  std::filesystem::create_symlink(scratch / "elsewhere", config / platform::CLIENT_INSTANCE_LOCK_FILE);
  const AppRun run = run_app(scratch, {{}, config});
  EXPECT_EQ(run.status, 1);
  const auto lines = text::split_lines(run.err);
  // The notice about the lock comes first, followed by the two lines that a window start without a
  // display ends with anyway.
  ASSERT_EQ(lines.size(), 3u) << run.err;
  EXPECT_EQ(lines[0], "Client instance lock not taken (OSError: [Errno 40] Too many levels of symbolic links: '" +
                          (config / platform::CLIENT_INSTANCE_LOCK_FILE).string() +
                          "'); a second client on this configuration folder would not be noticed.");
  EXPECT_EQ(lines[1], "Startup failed. Crash log: " + (config / "startup_crash.log").string());
  EXPECT_EQ(stages(config).front(), "main_started");
  EXPECT_FALSE(std::filesystem::exists(scratch / "elsewhere"));
}

TEST(EntryBinary, ReleaseIdentityMismatchIsRecordedAfterTheIdentity) {
  TempDir scratch;
  const auto install = scratch / "install";
  std::filesystem::create_directories(install);
  // The client looks for the release identity beside its own binary, so a copy in a folder of its
  // own keeps the build folder unchanged. copy_file takes the permissions along, which leaves the
  // copy executable.
  std::filesystem::copy_file(FLYVANE_APP_BINARY, install / "flyvane_v2_app");
  test::write_file(install / "release_identity.json",
                   R"({"schema": "flyvane_v2.release_identity.v1", "version": "2.4.146", "channel": "stable", )"
                   R"("platform": "linux-x64", "source_commit": ")" +
                       std::string(40, 'c') + R"("})");
  const auto config = scratch / "config";
  const AppRun run = run_app(scratch, {{"--headless"}, config, false, false, (install / "flyvane_v2_app").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The mismatch comes straight after the identity and before the bootstrap. It is only recorded:
  // the run goes on and ends with 0.
  EXPECT_EQ(stages(config),
            (std::vector<std::string>{"main_started", "startup_runtime_identity", "startup_release_identity_mismatch",
                                      "bootstrap_started", "bootstrap_completed", "headless_exit"}));
  const std::string mismatch = trace_lines(config)[2];
  // The packaged 2.4.146 is held against the running 2.4.147, which gives false. The headless test
  // has null in this place because it has no identity to compare with.
  EXPECT_NE(mismatch.find(R"("release_identity_status": "valid", "release_identity_version": "2.4.146", )"
                          R"("release_identity_source_commit": ")" +
                          std::string(40, 'c') + R"(", "release_identity_match": false, )"),
            std::string::npos)
      << mismatch;
  EXPECT_TRUE(text::ends_with(mismatch, R"(, "reported_client_version": "flyvane_v2.desktop.2.4.147"})")) << mismatch;
  const std::string update_log = read_file(config / "client_update.log");
  const auto update_lines = text::split_lines(update_log);
  ASSERT_EQ(update_lines.size(), 2u);
  EXPECT_NE(update_lines[0].find(R"("event": "startup_runtime_identity", )"), std::string::npos);
  EXPECT_NE(update_lines[1].find(R"("event": "startup_release_identity_mismatch", "message": "Running client )"
                                 R"(version does not match packaged release identity.")"),
            std::string::npos);
  // The copy is not named like the product executable: no repair line is written.
  EXPECT_EQ(update_log.find("inno_uninstaller"), std::string::npos);
}

TEST(EntryBinary, TraceAtItsSizeLimitRotatesBeforeTheFirstLine) {
  TempDir scratch;
  const auto config = scratch / "config";
  test::write_file(config / "startup_trace.log", std::string(5242880, 'x'));
  const AppRun run = run_app(scratch, {{"--headless"}, config});
  EXPECT_EQ(run.status, 0);
  // The old content moves to the ".1" file at its full size, so the run adds nothing to it first.
  // A file of exactly the limit is already rotated, and the new trace holds just the five lines of
  // this run.
  EXPECT_EQ(std::filesystem::file_size(config / "startup_trace.log.1"), 5242880u);
  EXPECT_EQ(stages(config).front(), "main_started");
  EXPECT_EQ(stages(config).size(), 5u);
}

TEST(EntryBinary, RunWithClosedStandardStreamsStillCompletes) {
  TempDir scratch;
  const auto config = scratch / "config";
  const AppRun run = run_app(scratch, {{"--headless"}, config, false, true});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(stages(config).back(), "headless_exit");
  // Nothing the client wrote to its missing streams landed in its own files.
  EXPECT_EQ(read_file(config / "startup_trace.log").find("Norvell Flyvane"), std::string::npos);
}


// The packaged passenger-reaction probe as the installed program runs it: the clips beside
// the binary, ALSA's null device as the default output (no sound hardware needed).
struct ProbeRun {
  AppRun run;
  // Stays empty when the probe ended without writing its report, so a test can tell "no report"
  // from a report with wrong content.
  std::optional<Json> report;
};
// The variable is set in the test's own environment, and run_app copies that environment for the
// child, so it has to be set before the call. The output folder "out/probe" is not prepared: the
// probe has to create both levels itself.
ProbeRun run_reaction_probe(const TempDir& scratch, const std::filesystem::path& config_dir) {
  test::write_file(scratch / "asound.conf", "pcm.!default { type null }\n");
  test::ScopedEnv env;
  env.set("ALSA_CONFIG_PATH", (scratch / "asound.conf").string());
  ProbeRun out;
  out.run = run_app(scratch, {{"--probe-passenger-reactions", (scratch / "out" / "probe").string()}, config_dir});
  const auto report = scratch / "out" / "probe" / "passenger-reaction-package-probe.json";
  if (std::filesystem::exists(report)) out.report = test::parse_json(read_file(report));
  return out;
}

TEST(EntryBinary, PassengerReactionProbeReportsClipsClassificationsPlaybackAndSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;  // launcher_settings.json; nullopt: no configuration folder
    // Compared with the compact dump of the report's member. Missing keys give disabled and 35
    // percent, and the text values "True" and "60" are read as true and 60. In spite of its name,
    // "legacy_fields_absent" is about the reaction keys: true without them, false with them.
    const char* expected_settings;
  };
  const Case cases[] = {
      {"no configuration folder", std::nullopt, "null"},
      {"settings without the reaction keys", R"({"server_url": "https://example.test"})",
       R"({"enabled":false,"legacy_fields_absent":true,"volume_percent":35})"},
      {"settings with them", R"({"passenger_reactions_enabled": "True", "passenger_reactions_volume": "60"})",
       R"({"enabled":true,"legacy_fields_absent":false,"volume_percent":60})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    // Left empty for the first case, which hands the client an empty folder setting and makes the
    // settings part of the report null.
    std::filesystem::path config;
    if (c.settings) {
      config = scratch / "config";
      test::write_file(config / "launcher_settings.json", *c.settings);
    }
    const ProbeRun probe = run_reaction_probe(scratch, config);
    EXPECT_EQ(probe.run.status, 0) << probe.run.err;
    EXPECT_EQ(probe.run.out, "");
    // Fatal, because the next line dereferences the report.
    ASSERT_TRUE(probe.report.has_value());
    const Json& r = *probe.report;
    EXPECT_EQ(r["schema"], "flyvane_v2.passenger_reaction_package_probe.v1");
    EXPECT_EQ(r["classification"], "POSITIVE");
    EXPECT_EQ(r["negative_classification"], "NEGATIVE");
    EXPECT_EQ(r["duplicate"], "NOT_EVALUATED");
    EXPECT_EQ(r["content_audition"], "NOT_VERIFIED");
    EXPECT_EQ(r["synthetic_event"], true);
    EXPECT_EQ(r["settings_defaults"].dump(), c.expected_settings);
    // The number of devices depends on the machine, so only its type is checked.
    EXPECT_TRUE(r["windows_audio_device_count"].is_number_integer());
    for (const char* kind : {"POSITIVE", "NEGATIVE"}) {
      // A lower bound rather than an exact size lets a clip be replaced, while an empty or cut-off
      // file still fails.
      EXPECT_GT(r["assets"][kind]["bytes"].get<std::int64_t>(), 1000);
      EXPECT_EQ(r["assets"][kind]["sha256"].get<std::string>().size(), 64U);
      EXPECT_EQ(r["playback"][kind]["queued"], true);
      EXPECT_EQ(r["playback"][kind]["audibility"], "UNVERIFIED");
      EXPECT_GT(r["playback"][kind]["clip_duration_seconds"].get<double>(), 0.5);
    }
    // The two summary members repeat the entry of the POSITIVE clip. Whether the native call was
    // accepted is compared only with that entry and not required to be true.
    EXPECT_EQ(r["playback_queued"], r["playback"]["POSITIVE"]["queued"]);
    EXPECT_EQ(r["native_playback_call_succeeded"], r["playback"]["POSITIVE"]["native_api_accepted"]);
    // Sorted keys, two-space indentation, a closing newline.
    const std::string text = read_file(scratch / "out" / "probe" / "passenger-reaction-package-probe.json");
    EXPECT_EQ(text.rfind("{\n  \"assets\": {\n    \"NEGATIVE\": {\n      \"bytes\": ", 0), 0U) << text;
    EXPECT_EQ(text.back(), '\n');
  }
}

TEST(EntryBinary, PassengerReactionProbeEndsWithOneLineOnAnUnreadableSettingsFile) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    const char* kind;
  };
  // The configuration folder exists in both cases, so the missing file is an error here, whereas
  // the run without any folder in the test above succeeds with null settings.
  const Case cases[] = {{"malformed", "{not json", "JSONDecodeError: "}, {"missing", std::nullopt, "FileNotFoundError: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    std::filesystem::create_directories(scratch / "config");
    if (c.settings) test::write_file(scratch / "config" / "launcher_settings.json", *c.settings);
    const ProbeRun probe = run_reaction_probe(scratch, scratch / "config");
    EXPECT_EQ(probe.run.status, 1);
    EXPECT_EQ(probe.run.err.rfind(c.kind, 0), 0U) << probe.run.err;
    // Exactly one newline means a single error line, with no second message or stack trace after
    // it.
    EXPECT_EQ(std::count(probe.run.err.begin(), probe.run.err.end(), '\n'), 1);
    EXPECT_FALSE(probe.report.has_value()) << "the settings step comes before the report";
  }
}

}  // namespace
}  // namespace flyvane_v2::app
