#include "flyvane_v2/app/startup_trace.hpp"

#include <cmath>
#include <regex>

#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/app/startup_identity.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::app {
namespace {

using test::read_file;
using test::TempDir;

std::string untimed(std::string text) {
  return std::regex_replace(text, std::regex(R"re("(time_utc|ts)": "[^"]*")re"), R"("$1": "T")");
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> out;
  const std::string text = read_file(path);
  for (std::string_view line : text::split_lines(text)) out.push_back(untimed(std::string(line)));
  return out;
}

TEST(StartupTrace, RecordsStagesAndDetailsByTheLineRules) {
  TempDir dir;
  Json details = Json::object();
  details["absent"] = nullptr;
  details["flag"] = false;
  details["count"] = 0;
  details["list"] = Json::array({nullptr, "x"});
  details["error"] = "Ошибка";
  EXPECT_EQ(write_startup_trace(dir.path(), "  bootstrap_failed ", &details), dir / "startup_trace.log");
  EXPECT_TRUE(write_startup_trace(dir.path(), "   "));
  Json replaced = Json::object();
  replaced["time_utc"] = "fixed";
  EXPECT_TRUE(write_startup_trace(dir.path(), "x", &replaced));
  const std::string text = read_file(dir / "startup_trace.log");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const auto lines = text::split_lines(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(untimed(std::string(lines[0])),
            R"({"time_utc": "T", "stage": "bootstrap_failed", "flag": false, "count": 0, "list": [null, "x"], )"
            R"("error": "\u041e\u0448\u0438\u0431\u043a\u0430"})");
  EXPECT_EQ(untimed(std::string(lines[1])), R"({"time_utc": "T", "stage": "unknown"})");
  EXPECT_EQ(lines[2], R"({"time_utc": "fixed", "stage": "x"})");
}

TEST(StartupTrace, FailuresAnswerNothingAndWriteNothing) {
  TempDir dir;
  Json details = Json::object();
  details["value"] = std::nan("");
  EXPECT_FALSE(write_startup_trace(dir.path(), "stage", &details));
  EXPECT_FALSE(std::filesystem::exists(dir / "startup_trace.log"));
  test::write_file(dir / "file", "x");
  EXPECT_FALSE(write_startup_trace(dir / "file" / "sub", "stage"));
}

TEST(StartupTrace, CrashReportsReplaceEachOtherAndFallBackToUnknownVersions) {
  TempDir dir;
  const LauncherBootstrapResult result{core::FlyvaneV2AppContext{"a", "p", "1.2.3", "c.1.2.3", "s", "desktop_shell",
                                                                 "t", dir.path().string(), Json::object()},
                                       core::SensorStatusSnapshot{},
                                       {},
                                       {}};
  const StartupFailure first{"TclError", "no display name", "GUI launch"};
  EXPECT_EQ(write_startup_crash_log(result, first), dir / "startup_crash.log");
  const StartupFailure second{"ValueError", "", "GUI launch"};
  ASSERT_TRUE(write_startup_crash_log(result, second));
  const std::string report = read_file(dir / "startup_crash.log");
  EXPECT_TRUE(std::regex_search(report, std::regex(R"(^time_utc=\d{4}-\d\d-\d\dT[0-9:.]+\+00:00\n)"))) << report;
  EXPECT_NE(report.find("\napp_version=1.2.3\nclient_version=c.1.2.3\nruntime_mode=desktop_shell\n"
                        "error_type=ValueError\nerror=\n\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("TclError"), std::string::npos);
  EXPECT_TRUE(text::ends_with(report, "ValueError: \n"));
  test::write_file(dir / "blocked", "x");
  EXPECT_FALSE(write_bootstrap_crash_log(dir / "blocked" / "sub", first));
  // The stand-by result carries the real versions and the directory start-up resolved.
  EXPECT_EQ(write_bootstrap_crash_log(dir / "other", first), dir / "other" / "startup_crash.log");
  EXPECT_NE(read_file(dir / "other" / "startup_crash.log").find("\napp_version=2.4.147\n"), std::string::npos);
}

TEST(StartupTrace, CapturedFailuresNameTheKindWithoutNamespace) {
  const auto capture = [](auto&& thrower) {
    try {
      thrower();
    } catch (...) {
      return capture_current_failure("test");
    }
    return StartupFailure{};
  };
  const StartupFailure kinded = capture([] { throw StartupError("TclError", "bad window"); });
  EXPECT_EQ(failure_line(kinded), "TclError: bad window");
  const StartupFailure standard = capture([] { throw std::invalid_argument("disk full"); });
  EXPECT_EQ(failure_line(standard), "invalid_argument: disk full");
}

TEST(Bootstrap, ResultCopiesOutAndCountsItsChecks) {
  TempDir dir;
  LauncherBootstrapResult result{
      core::FlyvaneV2AppContext{"a", "Product", "1.0.0", "c", "s", "m", "t", dir.path().string(), Json::object()},
      core::SensorStatusSnapshot{
          "g", true, {{"k", "l", "ready", "d"}, {"k2", "l2", "pending", "d2", "f2"}}, {}, {}},
      {"f"},
      {"m"}};
  Json dict = result.to_dict();
  dict["context"]["metadata"]["x"] = 1;
  dict["flags"].push_back("g");
  EXPECT_EQ(
      pyjson::dumps(result.to_dict()),
      R"({"context": {"app_name": "a", "product_name": "Product", "app_version": "1.0.0", "client_version": "c", )"
      R"("payload_schema_version": "s", "runtime_mode": "m", "startup_ts_utc": "t", "config_dir": ")" +
          dir.path().string() +
          R"(", "metadata": {}}, "sensor_status": {"generated_ts_utc": "g", "overall_ready": true, )"
          R"("checks": [{"key": "k", "label": "l", "status": "ready", "detail": "d", "flag": null}, )"
          R"({"key": "k2", "label": "l2", "status": "pending", "detail": "d2", "flag": "f2"}], )"
          R"("flags": [], "messages": []}, "flags": ["f"], "messages": ["m"]})");
  EXPECT_EQ(metadata_lines(result), "Product 1.0.0 (client=c, schema=s)\nconfig_dir=" + dir.path().string() +
                                        "\nsensor_checks=2, overall_ready=True\n");
}

TEST(Bootstrap, RunsTheReadinessChecksAgainstItsConfigFolder) {
  TempDir dir;
  test::ScopedEnv env;
  env.set("FLYVANE_V2_CONFIG_DIR", (dir / "config").string());
  const LauncherBootstrapResult result = bootstrap_launcher();
  const core::SensorStatusSnapshot& snapshot = result.sensor_status;
  ASSERT_EQ(snapshot.checks.size(), 5u);
  EXPECT_EQ(snapshot.checks[0].detail, (dir / "config").string());
  // The shipped sample database stands in for the missing primary one.
  EXPECT_EQ(snapshot.checks[2].status, "ready") << snapshot.checks[2].detail;
  EXPECT_TRUE(snapshot.checks[2].detail.ends_with(" runways from bundled_sample")) << snapshot.checks[2].detail;
  EXPECT_TRUE(snapshot.overall_ready);
  EXPECT_EQ(result.messages.back(), "Sensor checks: 5 items.");
  EXPECT_EQ(result.to_dict()["sensor_status"], snapshot.to_dict());
  EXPECT_TRUE(metadata_lines(result).ends_with("\nsensor_checks=5, overall_ready=True\n"));
}

TEST(StartupIdentity, MismatchWritesTheRecoveryRecordAfterTheIdentity) {
  TempDir config, runtime;
  test::write_file(runtime / "release_identity.json",
                   R"({"schema": "flyvane_v2.release_identity.v1", "version": "2.4.146", "channel": "stable", )"
                   R"("platform": "linux-x64", "source_commit": ")" +
                       std::string(40, 'A') + R"("})");
  const Json identity = record_startup_runtime_identity(config.path(), "/opt/app/flyvane", runtime.path());
  EXPECT_EQ(identity["release_identity_match"], Json(false));
  const auto trace = lines_of(config / "startup_trace.log");
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_NE(trace[0].find(R"("stage": "startup_runtime_identity", )"), std::string::npos);
  EXPECT_NE(trace[1].find(R"({"time_utc": "T", "stage": "startup_release_identity_mismatch", )"
                          R"("release_identity_status": "valid", "release_identity_version": "2.4.146", )"
                          R"("release_identity_source_commit": ")" +
                          std::string(40, 'a') + R"(", "release_identity_match": false, )"),
            std::string::npos)
      << trace[1];
  EXPECT_TRUE(text::ends_with(trace[1], R"(, "reported_client_version": "flyvane_v2.desktop.2.4.147"})"));
  const auto log = lines_of(config / "client_update.log");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].find(R"("event": "startup_release_identity_mismatch", "message": "Running client version does not )"
                        R"(match packaged release identity.", "extra": {"release_identity_status": "valid")"),
            std::string::npos)
      << log[1];

  // The prefix of the client version does not count as a difference.
  TempDir config2;
  test::write_file(runtime / "release_identity.json",
                   R"({"schema": "flyvane_v2.release_identity.v1", "version": "FLYVANE_V2.DESKTOP.2.4.147", )"
                   R"("channel": "stable", "platform": "linux-x64", "source_commit": ")" +
                       std::string(40, 'a') + R"("})");
  EXPECT_EQ(record_startup_runtime_identity(config2.path(), std::nullopt, runtime.path())["release_identity_match"],
            Json(true));
  EXPECT_EQ(lines_of(config2 / "startup_trace.log").size(), 1u);
}

TEST(StartupIdentity, UnwritableFolderStillAnswersTheIdentity) {
  TempDir dir;
  test::write_file(dir / "file", "x");
  const Json identity = record_startup_runtime_identity(dir / "file" / "config", "prog", dir.path());
  EXPECT_EQ(identity.size(), 23u);
  EXPECT_EQ(identity["release_identity_status"], Json("missing"));
  // A corrupt state file still feeds the update state members.
  test::write_file(dir / "config2" / "client_update_state.json", "[]");
  EXPECT_EQ(record_startup_runtime_identity(dir / "config2", "prog", dir.path())["update_state_status"],
            Json("corrupt_state"));
}

}  // namespace
}  // namespace flyvane_v2::app
