// The update check against a fake update server over HTTPS with the test CA: manifests and
// signed answers, bad bodies and statuses, redirects, time-outs, the trace, and the signed
// update floor it raises.
#include "flyvane_v2/core/update/update_check.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "flyvane_v2/base/base64.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/update/signed_update_floor.hpp"
#include "support/env_guard.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_signing_key.hpp"

namespace flyvane_v2::core {
namespace {

using test::FakeBackend;
using test::ReplyScript;

const std::string kPath(UPDATE_CHECK_PATH);
// The host and prefix are shared by the trust settings and the artifact addresses in the signed
// statements, which have to agree. The checks themselves connect to the local fake server, not to
// this host.
const std::string kHost = "updates.flyvane.test";
const std::string kPrefix = "/downloads/flyvane/stable/linux-x64/";

TEST(UpdateCheckAddress, QueryInOrderAndFormEncoded) {
  // Trailing slashes are dropped from the base, the channel is trimmed and put in lower case, an
  // empty platform becomes the normalized default, and the client version loses its prefix.
  EXPECT_EQ(build_update_check_url("https://api.test//", " Beta ", "", "flyvane_v2.desktop.2.4.147"),
            "https://api.test/api/v2/client/update-check?channel=beta&platform=" + normalize_update_platform("") +
                "&current_version=2.4.147");
  // A path in the base address is kept, with the endpoint appended after it.
  EXPECT_EQ(build_update_check_url("https://api.test/base", "stable", "win-x64", "1.2.3"),
            "https://api.test/base/api/v2/client/update-check?channel=stable&platform=win-x64&current_version=1.2.3");
  // Form encoding turns the space into "+", the slash into "%2F" and the two UTF-8 bytes of "ü"
  // into "%C3%BC". An absent version leaves its parameter out altogether, as does the empty one
  // below.
  EXPECT_EQ(build_update_check_url("https://api.test", "stable", "my plat/ü", std::nullopt),
            "https://api.test/api/v2/client/update-check?channel=stable&platform=my+plat%2F%C3%BC");
  EXPECT_EQ(build_update_check_url("https://api.test", "stable", "x", ""),
            "https://api.test/api/v2/client/update-check?channel=stable&platform=x");
}

TEST(UpdateCheckAddress, FailureKinds) {
  struct Row {
    Error error;
    const char* kind;
  };
  // The kind depends on more than the error's type: a URLError is a timeout when its text says so,
  // and an HTTPError is one for 408 and 504 but not for 404.
  const Row rows[] = {
      {{"TimeoutError", "timed out"}, "timeout"},
      {{"URLError", "<urlopen error [Errno 110] Connection timed out>"}, "timeout"},
      {{"HTTPError", "HTTP Error 504: Gateway Timeout"}, "timeout"},
      {{"HTTPError", "HTTP Error 408: Request Timeout"}, "timeout"},
      {{"HTTPError", "HTTP Error 404: Not Found"}, "failed"},
      {{"ConnectionRefusedError", "Connection refused"}, "failed"},
      {{"ValueError", ""}, "failed"},
  };
  for (const auto& row : rows) EXPECT_EQ(classify_update_check_error(row.error), row.kind) << row.error.message;
}

// A fake update server over HTTPS, trusted through the environment's trust store.
struct UpdateServer {
  // Members are built in the order they are declared: the directory must exist before the
  // certificates are written into it, and the certificates before the server starts with them.
  test::TempDir dir{"flyvane_update_check"};
  test::TestCertificates certs = test::make_test_certificates(dir.path().string());
  test::ScopedEnv env;
  FakeBackend server{FakeBackend::Options{.tls = std::make_pair(certs.leaf_cert, certs.leaf_key)}};
  std::vector<std::pair<std::string, Json>> trace;

  // Has to be set before the first check, since the client accepts the server's certificate only
  // through this CA file.
  UpdateServer() { env.set("SSL_CERT_FILE", certs.ca_file); }

  // Each call gives a fresh request that tests can alter, but with the same trace and config
  // directory. A floor saved by one check is therefore seen by the next check on the same fixture.
  UpdateCheckRequest request(std::string base = "") {
    UpdateCheckRequest r;
    r.base_url = base.empty() ? server.base_url() : base;
    r.channel = "stable";
    r.platform = "";
    r.current_version = "flyvane_v2.desktop.2.4.147";
    r.timeout_sec = 2.0;
    // The hook keeps a pointer to this fixture, not to the request, so it may be copied into
    // another request as long as the fixture lives.
    r.trace_hook = [this](std::string_view event, std::string_view, const Json& extra) {
      trace.emplace_back(std::string(event), extra);
    };
    r.config_dir = dir / "config";
    return r;
  }
  // Replies are scripted for the bare path, although the recorded requests include the query
  // string.
  void answer(std::vector<ReplyScript> replies) { server.script(kPath, std::move(replies)); }
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const auto& [event, extra] : trace) names.push_back(event);
    return names;
  }
};

TEST(UpdateCheck, ALegacyManifestIsReadResolvedAndDecided) {
  UpdateServer fake;
  // The body mixes forms that need normalizing: a relative download address, an upper-case hash
  // and the older name for the minimum version.
  fake.answer({{200, {}, R"({"required": false, "latest_version": "2.4.148", "download_url": "releases/a.zip",)"
                         R"( "sha256": "AB", "minimum_client_version": "2.0.0"})"}});
  const UpdateCheckResult result = check_for_updates(fake.request(fake.server.base_url() + "/"));
  ASSERT_TRUE(result.ok) << result.error.value_or("");
  // The base was given with a trailing slash, and the joined address must still have just one
  // slash.
  EXPECT_EQ(result.manifest->download_url, fake.server.base_url() + "/releases/a.zip");
  EXPECT_EQ(result.manifest->sha256, "ab");
  // The running 2.4.147 is above the minimum 2.0.0 but below the latest 2.4.148, so the update is
  // offered and not forced.
  EXPECT_EQ(result.decision->reason, "optional_update_available");
  EXPECT_EQ(result.error, std::nullopt);

  const auto requests = fake.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kPath + "?channel=stable&platform=" + normalize_update_platform("") +
                                  "&current_version=2.4.147");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "Norvell-Flyvane-v2-Updater/1.0");

  EXPECT_EQ(fake.events(),
            (std::vector<std::string>{"check_request_started", "check_response_received", "check_manifest_parsed"}));
  // The keys are traced in sorted order, not in the order of the body, which starts with
  // "required".
  EXPECT_EQ(pyjson::dumps(fake.trace[1].second),
            R"({"payload_type": "dict", "keys": ["download_url", "latest_version", "minimum_client_version", )"
            R"("required", "sha256"]})");
  // The minimum is traced under its current name even though the body used
  // "minimum_client_version".
  EXPECT_EQ(pyjson::dumps(fake.trace[2].second),
            R"({"latest_version": "2.4.148", "minimum_supported_version": "2.0.0", "required": false})");
}

TEST(UpdateCheck, EveryFailureIsAResultWithItsKind) {
  struct Row {
    const char* name;
    ReplyScript reply;
    std::string error;
    std::string kind;
  };
  // Errors are matched by their beginning, so wording that comes from a parser or the network
  // layer can stay open. The slow answer waits 3 seconds, well past the raised limit of 0.5. The
  // oversize body is spaces followed by "{}", which is valid JSON, so only its size can be the
  // reason for refusing it.
  const std::vector<Row> rows = {
      {"array body", {200, {}, "[1, 2]"}, "ValueError: update-check response is not a JSON object", "failed"},
      {"not JSON", {200, {}, "<html>"}, "JSONDecodeError: ", "failed"},
      {"not UTF-8", {200, {}, "{\"a\": \"\xff\"}"}, "UnicodeDecodeError: ", "failed"},
      {"not found", {404, {}, "{}"}, "HTTPError: HTTP Error 404: Not Found", "failed"},
      {"gateway timeout", {504, {}, "{}"}, "HTTPError: HTTP Error 504: Gateway Timeout", "timeout"},
      {"request timeout", {408, {}, "{}"}, "HTTPError: HTTP Error 408: Request Timeout", "timeout"},
      {"slow answer", {200, {}, "{}", 3.0}, "TimeoutError: ", "timeout"},
      {"oversize body", {200, {}, std::string(UPDATE_CHECK_MAX_BODY_BYTES + 10, ' ') + "{}"}, "ResponseTooLarge: ",
       "failed"},
      {"redirect to http", {302, {{"Location", "http://127.0.0.1:1/x"}}, "{}"}, "HTTPError: redirect", "failed"},
  };
  for (const auto& row : rows) {
    // A new server for each row keeps replies and traces of one case out of the next.
    UpdateServer fake;
    fake.answer({row.reply});
    UpdateCheckRequest request = fake.request();
    request.timeout_sec = 0.1;  // raised to 0.5 s by the check
    const UpdateCheckResult result = check_for_updates(request);
    EXPECT_FALSE(result.ok) << row.name;
    EXPECT_FALSE(result.manifest.has_value()) << row.name;
    EXPECT_FALSE(result.decision.has_value()) << row.name;
    EXPECT_TRUE(result.error.value_or("").starts_with(row.error)) << row.name << ": " << result.error.value_or("");
    EXPECT_EQ(result.error_kind, row.kind) << row.name;
  }

  UpdateServer fake;
  const UpdateCheckResult plain = check_for_updates(fake.request("http://127.0.0.1:1"));
  EXPECT_EQ(plain.error, "ValueError: update check requires an https server URL");
  // The scheme is checked before anything is sent. The fake server's empty list shows only that it
  // was not contacted in place of the given address.
  EXPECT_TRUE(fake.server.requests().empty());
  // Here the scheme is accepted and the connection itself fails. A refused connection is "failed",
  // not "timeout", because an answer came at once.
  const UpdateCheckResult refused = check_for_updates(fake.request("https://127.0.0.1:" + std::to_string(test::closed_port())));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error_kind, "failed");
}

TEST(UpdateCheck, AMalformedMinimumVersionIsTracedWithTheRawValues) {
  UpdateServer fake;
  fake.answer({{200, {}, R"({"latest_version": "2.4.148", "minimum_client_version": "letters", "min_client_version": 3})"}});
  const UpdateCheckResult result = check_for_updates(fake.request());
  EXPECT_EQ(result.error, "ValueError: update_manifest_invalid_minimum_client_version");
  EXPECT_EQ(result.error_kind, "failed");
  // The parsed event is replaced by the error event. ASSERT is needed here because the next check
  // indexes the third entry.
  ASSERT_EQ(fake.events(), (std::vector<std::string>{"check_request_started", "check_response_received",
                                                     "update_manifest_invalid_minimum_client_version"}));
  // The raw values keep their JSON types, so 3 stays a number, and names absent from the body are
  // traced as null.
  EXPECT_EQ(pyjson::dumps(fake.trace[2].second),
            R"({"minimum_supported_version": null, "minimum_client_version": "letters", "min_client_version": 3, )"
            R"("min_supported_client_version": null})");
}

TEST(UpdateCheck, RedirectsStayOnTheServersOrigin) {
  UpdateServer fake;
  fake.server.script("/moved", {{200, {}, R"({"latest_version": "2.4.148"})"}});
  // A relative Location resolves against the server itself, so the origin stays the same and the
  // redirect is followed.
  fake.answer({{302, {{"Location", "/moved"}}, "{}"}});
  EXPECT_TRUE(check_for_updates(fake.request()).ok);

  // Another port of the same host is another origin: a plain manifest from it is refused.
  FakeBackend other{FakeBackend::Options{.tls = std::make_pair(fake.certs.leaf_cert, fake.certs.leaf_key)}};
  // The second server uses the same certificate, so the TLS connection succeeds and the refusal
  // can come only from the origin rule.
  other.script(kPath, {{200, {}, R"({"latest_version": "9.9.9"})"}});
  fake.answer({{302, {{"Location", other.base_url() + kPath}}, "{}"}});
  const UpdateCheckResult away = check_for_updates(fake.request());
  EXPECT_EQ(away.error, "ValueError: Update manifest redirected outside the trusted origin.");
}

TEST(UpdateCheck, AFailingTraceHookChangesNothing) {
  UpdateServer fake;
  fake.answer({{200, {}, R"({"latest_version": "2.4.148"})"}});
  UpdateCheckRequest request = fake.request();
  // An exception from the hook must be swallowed inside the check. If it escaped, the test would
  // end here instead of getting a result.
  request.trace_hook = [](std::string_view, std::string_view, const Json&) { throw std::runtime_error("hook"); };
  const UpdateCheckResult with_hook = check_for_updates(request);
  request.trace_hook = nullptr;
  // The single scripted reply serves this second check too, so both runs see the same body and
  // their manifests and decisions can be compared.
  const UpdateCheckResult without = check_for_updates(request);
  ASSERT_TRUE(with_hook.ok);
  EXPECT_EQ(*with_hook.manifest, *without.manifest);
  EXPECT_EQ(*with_hook.decision, *without.decision);

  // Without trust settings that mark a private candidate, a local override is refused outright,
  // whatever it contains. It is not ignored in favour of a normal request.
  request.signed_response_override = Json::object();
  request.trace_hook = fake.request().trace_hook;
  fake.trace.clear();
  const UpdateCheckResult overridden = check_for_updates(request);
  EXPECT_EQ(overridden.error, "ValueError: private signed response override is unavailable");
  // The start is traced before the refusal, and no response event follows.
  EXPECT_EQ(fake.events(), (std::vector<std::string>{"check_request_started"}));
}

// Required trust with a test key of our own.
struct SignedServer : UpdateServer {
  test::TestSigningKey key1{1};
  test::TestSigningKey key2{50};
  UpdateTrust trust;

  SignedServer() {
    trust.enforcement_mode = "required";
    // Each key id is tied to one public key and one epoch. A statement must name a matching pair,
    // which is why the tests use "k1" with 1 and "k2" with 2.
    trust.pins = {{"k1", {key1.public_key(), 1}}, {"k2", {key2.public_key(), 2}}};
    trust.approved_host = kHost;
    trust.path_prefix = kPrefix;
  }
  // Builds a statement that passes by default, so that a test can spoil one thing at a time. The
  // key id and epoch are passed separately and must fit the pins above.
  Json statement(const std::string& key_id, std::int64_t epoch, const std::string& latest = "2.4.148") const {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    Json s = Json::object();
    s["schema"] = signed_updates::SCHEMA;
    s["key_id"] = key_id;
    s["key_epoch"] = epoch;
    // The times are taken around the present, issued a minute ago and valid for an hour, so the
    // statement is current whenever the test runs.
    s["issued_at"] = now - 60;
    s["expires_at"] = now + 3600;
    s["channel"] = "stable";
    s["platform"] = "linux-x64";
    s["latest_version"] = latest;
    s["minimum_supported_version"] = "2.0.0";
    s["artifacts"] = Json{
        {"update_archive", Json{{"url", "https://" + kHost + kPrefix + "a.zip"}, {"size", 10}, {"sha256", std::string(64, 'c')}}},
        {"bootstrap_installer", Json{{"url", "https://" + kHost + kPrefix + "Setup.exe"}, {"size", 5}, {"sha256", std::string(64, 'd')}}},
    };
    return s;
  }
  std::string signed_body(const Json& s, const test::TestSigningKey& key) const {
    // The statement is dumped once, and that same text is both signed and sent as a string.
    // Sending it as a nested object would let a second serialization change the bytes and break
    // the signature. The version 99.0.0 lies outside the signed text and must have no effect.
    const std::string raw = s.dump();
    return pyjson::dumps(Json{{"signed_statement", raw}, {"signed_statement_signature", base64::encode(key.sign(raw))},
                              {"latest_version", "99.0.0"}});
  }
};

TEST(UpdateCheck, ASignedStatementBecomesTheManifestAndRaisesTheFloor) {
  SignedServer fake;
  const Json statement = fake.statement("k2", 2);
  fake.answer({{200, {}, fake.signed_body(statement, fake.key2)}});
  // Passing the trust settings selects the signed path. Calls without them, as in the tests above,
  // accept a plain manifest.
  const UpdateCheckResult result = check_for_updates(fake.request(), fake.trust);
  ASSERT_TRUE(result.ok) << result.error.value_or("");
  const UpdateManifest& m = *result.manifest;
  EXPECT_EQ(m.latest_version, "2.4.148");  // the statement's, never the body's own members
  EXPECT_FALSE(m.required);
  EXPECT_EQ(m.download_url, "https://" + kHost + kPrefix + "a.zip");
  EXPECT_EQ(m.file_size, 10);
  // The exact signed text is kept in the manifest, so the signature can be checked against it
  // again.
  EXPECT_EQ(m.signed_statement, statement.dump());
  // A 64-byte signature takes 22 groups of four characters in base64, which makes 88.
  EXPECT_EQ(m.signed_statement_signature->size(), 88u);
  EXPECT_EQ(m.bootstrap_installer_url, "https://" + kHost + kPrefix + "Setup.exe");
  EXPECT_EQ(result.decision->reason, "optional_update_available");
  // A new request names the same config directory, so this reads back the floor that the
  // successful check just wrote.
  EXPECT_EQ(load_signed_update_floor(*fake.request().config_dir)->key_epoch, 2);

  // Once epoch 2 is the floor, an epoch-1 statement is refused.
  fake.answer({{200, {}, fake.signed_body(fake.statement("k1", 1), fake.key1)}});
  const UpdateCheckResult old_key = check_for_updates(fake.request(), fake.trust);
  EXPECT_EQ(old_key.error, "SignedUpdateError: key epoch binding or floor");
  EXPECT_EQ(old_key.error_kind, "failed");
}

TEST(UpdateCheck, SignedRefusals) {
  SignedServer fake;
  fake.answer({{200, {}, fake.signed_body(fake.statement("k1", 1), fake.key1)}});
  UpdateCheckRequest beta = fake.request();
  beta.channel = "beta";
  // The answer is correctly signed, but the verifier does not cover the beta channel, so the
  // request's own channel is enough to refuse it.
  EXPECT_EQ(check_for_updates(beta, fake.trust).error, "SignedUpdateError: unsupported verifier scope");
  UpdateCheckRequest no_config = fake.request();
  // The floor lives in the config directory. With nowhere to read or record it, a signed update is
  // refused rather than accepted without a floor.
  no_config.config_dir.reset();
  EXPECT_EQ(check_for_updates(no_config, fake.trust).error, "ValueError: signed update requires a config directory");
  // A floor recording a later installation than the offer refuses it.
  ASSERT_TRUE(save_signed_update_floor(*fake.request().config_dir, std::nullopt, "2.4.200").ok());
  EXPECT_EQ(check_for_updates(fake.request(), fake.trust).error, "SignedUpdateError: release version floor");
  // The running client counts when it is later than the floor's record.
  UpdateCheckRequest newer_client = fake.request();
  newer_client.current_version = "2.4.300";
  EXPECT_EQ(check_for_updates(newer_client, fake.trust).error, "SignedUpdateError: release version floor");
  // This is the plain manifest that passes without trust settings. Under "required" it is refused,
  // with no fallback to the unsigned form.
  fake.answer({{200, {}, R"({"latest_version": "2.4.148"})"}});
  EXPECT_EQ(check_for_updates(fake.request(), fake.trust).error,
            "SignedUpdateError: signed statement or signature is missing");
  UpdateTrust odd = fake.trust;
  // An unknown mode is an error and does not count as signing being switched off.
  odd.enforcement_mode = "odd";
  EXPECT_EQ(check_for_updates(fake.request(), odd).error, "ValueError: invalid packaged update trust mode");

  // A private qualification build takes a signed answer given locally, without a request.
  const std::size_t before = fake.server.requests().size();
  UpdateTrust qa = fake.trust;
  qa.private_qa_candidate = true;
  UpdateCheckRequest local = fake.request();
  // A separate config directory is needed, because the shared one now holds the 2.4.200 floor,
  // which would refuse 2.4.150.
  local.config_dir = fake.dir / "qa-config";
  // The override is a whole response body, statement and signature included, so it goes through
  // the same verification as an answer from the server.
  local.signed_response_override = pyjson::parse(fake.signed_body(fake.statement("k1", 1, "2.4.150"), fake.key1)).value();
  const UpdateCheckResult overridden = check_for_updates(local, qa);
  ASSERT_TRUE(overridden.ok) << overridden.error.value_or("");
  EXPECT_EQ(overridden.manifest->latest_version, "2.4.150");
  // The request count has not moved, which proves that the manifest came from the override.
  EXPECT_EQ(fake.server.requests().size(), before);
}

}  // namespace
}  // namespace flyvane_v2::core
