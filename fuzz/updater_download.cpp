// The updater's release download against loopback servers that answer as the input says: one
// over TLS (a test CA the process trusts) and one over plain HTTP. The input picks where the
// download starts, whether a signed statement fixed the trusted origin (the TLS server's),
// the expected size, and for three paths the status, up to three headers and the body of
// the reply; "@TLS@" and "@PLAIN@" in a header stand for the two servers' addresses. A
// Location that would leave this machine is sent as "/last.zip" instead, and the process's
// loopback guard refuses any other connection.
// Promises checked: the download never crashes and fails with a named error; a download it
// keeps is one 2xx reply's body, within the expected size, in the one archive file; under a
// trusted origin no byte of a reply from elsewhere is stored; nothing else is written.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broken_invariant.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/platform/http_client.hpp"
#include "flyvane_v2/platform/network_guard.hpp"
#include "flyvane_v2/updater/archive_download.hpp"
#include "scratch_folder.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

constexpr const char* kPaths[] = {"/release.zip", "/next.zip", "/last.zip"};
constexpr int kStatuses[] = {200, 201, 204, 206, 301, 302, 303, 307, 308, 304, 400, 404, 500, 503};
constexpr const char* kHeaderNames[] = {"Location", "Content-Type", "Retry-After", "Content-Disposition"};

using fuzz::fail;

struct Servers {
  fs::path root = fuzz::run_folder("flyvane_fuzz_updater_download");
  fs::path work = root / "work";
  test::TestCertificates certs;
  std::unique_ptr<test::FakeBackend> tls;
  std::unique_ptr<test::FakeBackend> plain;

  Servers() : certs(test::make_test_certificates(root.string())) {
    ::setenv("SSL_CERT_FILE", certs.ca_file.c_str(), 1);
    platform::http_client_global_init();
    platform::install_loopback_network_guard();
    tls = std::make_unique<test::FakeBackend>(
        test::FakeBackend::Options{.tls = std::make_pair(certs.leaf_cert, certs.leaf_key), .record = false});
    plain = std::make_unique<test::FakeBackend>(test::FakeBackend::Options{.record = false});
  }
};

Servers& servers() {
  static Servers made;
  return made;
}

// The header value as the input gives it, the two addresses put in; a Location that would
// lead off this machine is pointed back at the last path.
std::string header_value(const Servers& at, const std::string& name, std::string value) {
  value = text::replace_all(text::replace_all(value, "@TLS@", at.tls->base_url()), "@PLAIN@", at.plain->base_url());
  std::erase_if(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  if (name != "Location") return value;
  const auto target = url::resolve(at.tls->base_url() + "/release.zip", value);
  const auto parts = target ? url::split(*target) : std::nullopt;
  const auto host = parts ? parts->host() : std::nullopt;
  return host && *host == "127.0.0.1" && !parts->has_user_info() ? value : std::string("/last.zip");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)servers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Servers& at = servers();
  FuzzedDataProvider input(data, size);
  const bool over_tls = input.ConsumeBool();
  const bool trusted_origin = input.ConsumeBool();
  const bool sized = input.ConsumeBool();
  updater::UpdaterArgs args;
  args.download_url = (over_tls ? at.tls->base_url() : at.plain->base_url()) + kPaths[0];
  if (trusted_origin) args.allowed_origin = at.tls->base_url();
  if (sized) args.file_size = input.ConsumeIntegralInRange<std::int64_t>(1, 2048);

  // The bodies of the 2xx replies, the only ones kept; a path not scripted is answered 200 "{}".
  std::vector<std::string> bodies{"{}"};
  std::optional<std::string> first_body;  // the start path's, when that reply is a 2xx
  std::string statuses;
  for (const char* path : kPaths) {
    test::ReplyScript reply;
    reply.content_type = "application/zip";
    reply.status = input.ConsumeBool() ? input.PickValueInArray(kStatuses) : input.ConsumeIntegralInRange(200, 599);
    const std::size_t headers = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t i = 0; i < headers; ++i) {
      const std::string name = input.PickValueInArray(kHeaderNames);
      reply.headers.emplace_back(name, header_value(at, name, input.ConsumeRandomLengthString(96)));
    }
    reply.body = input.ConsumeRandomLengthString(4096);
    statuses += std::to_string(reply.status) + " ";
    if (reply.status >= 200 && reply.status < 300) {
      // A 204 carries no body, whatever the script holds.
      bodies.push_back(reply.status == 204 ? std::string() : reply.body);
      if (path == kPaths[0]) first_body = bodies.back();
    }
    at.tls->script(path, {reply});
    at.plain->script(path, {reply});
  }

  std::error_code ec;
  fs::remove_all(at.work, ec);
  fs::create_directories(at.work);
  const fs::path archive = at.work / std::string(updater::UPDATE_ARCHIVE_FILE_NAME);
  const auto outcome = updater::download_archive(args, at.work);
  for (const auto& entry : fs::directory_iterator(at.work)) {
    if (entry.path() != archive) fail("a stray file in the working folder", entry.path().string());
  }
  if (!outcome.ok()) {
    if (outcome.error().kind_name.empty() || outcome.error().message.empty()) fail("an unnamed failure", outcome.error().describe());
    if (outcome.error().message == "Release download redirected outside the trusted origin." &&
        fs::exists(archive, ec) && fs::file_size(archive, ec) != 0) {
      fail("bytes from outside the trusted origin were stored", test::read_file(archive));
    }
    return 0;
  }
  if (*outcome != archive) fail("the archive in another place", outcome->string());
  const std::string stored = test::read_file(archive);
  if (std::find(bodies.begin(), bodies.end(), stored) == bodies.end()) fail("a stored archive that no 2xx reply sent", statuses + stored);
  if (args.file_size && static_cast<std::int64_t>(stored.size()) > *args.file_size) fail("an archive over its expected size", stored);
  // Started on the plain server, its first answer (a 2xx) is from outside the origin.
  if (trusted_origin && !over_tls && first_body && stored == *first_body && std::count(bodies.begin(), bodies.end(), stored) == 1) {
    fail("the plain server's first reply was kept under a trusted origin", stored);
  }
  return 0;
}
