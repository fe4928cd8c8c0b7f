// The client exit wait on live, ended and reused pids; the archive download through the
// HTTPS fake (exact, one byte over and short bodies; redirects to the same origin, another
// port, plain http, a user name or a fragment); local archives and the archive checks.
#include "flyvane_v2/updater/archive_download.hpp"

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/platform/process.hpp"
#include "support/env_guard.hpp"
#include "support/fake_backend.hpp"
#include "updater/updater_fixture.hpp"

namespace flyvane_v2::updater {
namespace {

std::string text_of(const std::optional<Error>& error) { return error ? error->describe() : "ok"; }

std::shared_ptr<platform::ChildProcess> start_sleeper() {
  platform::HiddenLaunchSettings launch;
  launch.argv = {"/bin/sleep", "600"};
  launch.environment = platform::child_environment({});
  return platform::spawn_hidden(launch).value();
}

TEST(ClientWaitTest, NothingToWaitForReturnsAtOnceALiveClientTimesOut) {
  EXPECT_FALSE(wait_for_pid(std::nullopt, 0.5));
  EXPECT_FALSE(wait_for_pid(0, 0.5));
  EXPECT_FALSE(wait_for_pid(-1, 0.5));

  platform::HiddenLaunchSettings quick;
  quick.argv = {"/bin/true"};
  quick.environment = platform::child_environment({});
  auto ended = platform::spawn_hidden(quick).value();
  ASSERT_EQ(ended->wait(30.0), 0);
  EXPECT_FALSE(wait_for_pid(ended->pid(), 0.5));

  auto client = start_sleeper();
  EXPECT_EQ(text_of(wait_for_pid(client->pid(), 0.5, iso_time::now_unix_seconds() + 1000)),
            "TimeoutError: Timed out waiting for client process " + std::to_string(client->pid()) +
                " to exit after 0.5s.");
  // A process younger than the updater holds a reused pid: the client has gone.
  EXPECT_FALSE(wait_for_pid(client->pid(), 0.5, iso_time::now_unix_seconds() - 1000));
  client->kill();
  (void)client->wait(30.0);
}

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() { env_.set("SSL_CERT_FILE", certs_.ca_file); }
  UpdaterArgs args_for(const std::string& path, std::optional<std::int64_t> size) const {
    UpdaterArgs args;
    args.download_url = server_.base_url() + path;
    args.file_size = size;
    return args;
  }
  std::filesystem::path archive() const { return work_ / std::string(UPDATE_ARCHIVE_FILE_NAME); }

  test::TempDir dir_{"download"};
  test::TestCertificates certs_ = test::make_test_certificates(dir_.path().string());
  test::ScopedEnv env_;
  test::FakeBackend server_{test::FakeBackend::Options{.tls = std::make_pair(certs_.leaf_cert, certs_.leaf_key)}};
  test::FakeBackend other_{test::FakeBackend::Options{.tls = std::make_pair(certs_.leaf_cert, certs_.leaf_key)}};
  std::filesystem::path work_ = dir_.path();
};

TEST_F(DownloadTest, TheBodyIsBoundedByTheExpectedSize) {
  server_.script("/exact.zip", {{.status = 200, .body = std::string(1000, 'e')}});
  server_.script("/over.zip", {{.status = 200, .body = std::string(1001, 'o')}});
  server_.script("/short.zip", {{.status = 200, .body = std::string(900, 's')}});
  server_.script("/missing.zip", {{.status = 404, .body = "no"}});

  auto exact = download_archive(args_for("/exact.zip", 1000), work_);
  ASSERT_TRUE(exact.ok()) << exact.error().describe();
  EXPECT_EQ(*exact, archive());
  EXPECT_EQ(std::filesystem::file_size(archive()), 1000u);
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().header("User-Agent"), "Norvell-Flyvane-v2-Updater/1.0");

  auto over = download_archive(args_for("/over.zip", 1000), work_);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().describe(), "RuntimeError: Downloaded archive exceeds bounded size.");
  EXPECT_LE(std::filesystem::file_size(archive()), 1000u);

  UpdaterArgs short_args = args_for("/short.zip", 1000);
  auto short_body = download_archive(short_args, work_);
  ASSERT_TRUE(short_body.ok());
  EXPECT_EQ(text_of(validate_archive(short_args, *short_body)),
            "RuntimeError: Downloaded archive size mismatch: expected 1000, got 900.");

  auto missing = download_archive(args_for("/missing.zip", std::nullopt), work_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().describe(), "HTTPError: HTTP Error 404: Not Found");
}

TEST_F(DownloadTest, WithATrustedOriginOnlyRedirectsWithinItAreFollowed) {
  const std::string same = server_.base_url();
  const std::string port = same.substr(same.rfind(':') + 1);
  server_.script("/final.zip", {{.status = 200, .body = "archive"}});
  other_.script("/final.zip", {{.status = 200, .body = "archive"}});
  const auto redirect = [&](const std::string& path, const std::string& location) {
    server_.script(path, {{.status = 302, .headers = {{"Location", location}}, .body = ""}});
  };
  redirect("/same", "/final.zip");
  redirect("/port", other_.base_url() + "/final.zip");
  redirect("/user", "https://user@127.0.0.1:" + port + "/final.zip");
  redirect("/fragment", "https://127.0.0.1:" + port + "/final.zip#part");
  redirect("/explicit", "https://localhost:" + port + "/final.zip");
  redirect("/plain", "http://127.0.0.1:" + port + "/final.zip");

  struct Row {
    const char* path;
    const char* outcome;
  };
  const std::vector<Row> rows{
      {"/same", "ok"},
      {"/port", "RuntimeError: Release download redirected outside the trusted origin."},
      {"/user", "RuntimeError: Release download redirected outside the trusted origin."},
      {"/fragment", "RuntimeError: Release download redirected outside the trusted origin."},
      {"/explicit", "RuntimeError: Release download redirected outside the trusted origin."},
      {"/plain", "HTTPError: redirect to a non-https address refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::filesystem::remove(archive());
    UpdaterArgs args = args_for(row.path, std::nullopt);
    args.allowed_origin = same;
    auto result = download_archive(args, work_);
    EXPECT_EQ(result.ok() ? "ok" : result.error().describe(), row.outcome);
    if (std::string(row.outcome) != "ok" && std::filesystem::exists(archive())) {
      EXPECT_EQ(std::filesystem::file_size(archive()), 0u) << "no byte is stored after a refused origin";
    }
  }
  UpdaterArgs untrusted = args_for("/port", std::nullopt);
  EXPECT_TRUE(download_archive(untrusted, work_).ok());
}

TEST_F(DownloadTest, ALocalArchiveIsUsedWhereItLiesAndChecked) {
  const std::filesystem::path local = dir_ / "local.zip";
  test::write_file(local, "local archive");
  UpdaterArgs args = args_for("/never", std::nullopt);
  args.archive_path = local;
  EXPECT_EQ(download_archive(args, work_).value(), local);
  EXPECT_TRUE(server_.requests().empty());

  UpdaterArgs nothing;
  nothing.archive_path = dir_ / "missing.zip";
  EXPECT_EQ(download_archive(nothing, work_).error().describe(),
            "RuntimeError: No archive path or download URL was provided.");

  const std::string digest = test::sha256_of(local);
  args.expected_sha256 = "  " + text::ascii_upper(digest) + " ";
  EXPECT_EQ(text_of(validate_archive(args, local)), "ok");
  args.expected_sha256 = "";
  EXPECT_EQ(text_of(validate_archive(args, local)), "RuntimeError: SHA256 mismatch: expected , got " + digest + ".");

  const std::filesystem::path huge = dir_ / "huge.zip";
  test::write_file(huge, "");
  std::filesystem::resize_file(huge, 536870913);
  args.file_size = 536870913;
  EXPECT_EQ(text_of(validate_archive(args, huge)), "RuntimeError: Release archive exceeds bounded size.");
}

}  // namespace
}  // namespace flyvane_v2::updater
