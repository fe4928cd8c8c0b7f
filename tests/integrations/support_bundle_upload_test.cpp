/*
 * Sends support bundles to a fake backend and checks both the bytes that leave and the result made
 * from the answer. The first test builds the multipart body directly; the others go through
 * upload_support_bundle, or its retrying form, with a request from request_to. A file or address
 * that is refused before sending comes back as an error in the Result. Once an exchange is tried,
 * its outcome, good or bad, is a SupportBundleUploadResult. Replies are scripted on the backend
 * before the upload that consumes them, and its request count shows how many attempts reached it.
 */
#include "flyvane_v2/integrations/support_bundle_upload.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "support/env_guard.hpp"
#include "support/fake_backend.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::integrations {
namespace {

using test::FakeBackend;
using test::parse_json;
using test::ReplyScript;

// The stream is a temporary, so it is flushed and closed before the path is returned and the
// uploader sees the full size. Binary mode keeps the bytes exact where the platform would
// translate line ends.
std::filesystem::path write_file(const test::TempDir& dir, const std::string& name, const std::string& content) {
  const std::filesystem::path path = dir.path() / name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// The two slashes added to the base URL must vanish when the endpoint is joined: the backend is
// expected to see a path that starts with a single slash.
SupportBundleUploadRequest request_to(const FakeBackend& backend, std::filesystem::path path) {
  SupportBundleUploadRequest request;
  request.server_url = backend.base_url() + "//";
  request.api_key = "k-123";
  request.path = std::move(path);
  // Three fields come before the file, so a request has four parts and the file is parts[3]. The
  // number 7 travels as the text "7".
  request.fields = parse_json(R"({"upload_id": "u1", "client_version": "2.4", "bundle_size": 7})");
  request.user_agent = "Flyvane/2.4";
  request.timeout = 2.0;
  return request;
}

// The expected bodies are spelled out byte for byte, because boundary lines, CRLF pairs and the
// closing marker have to match exactly for a multipart parser.
TEST(SupportBundleUpload, MultipartBodyBytes) {
  test::TempDir dir;
  // The \x04 escape ends before the z, which is no hex digit, so the content is seven bytes: P, K,
  // 3, 4, z, i, p.
  const auto path = write_file(dir, "bundle.zip", "PK\x03\x04zip");
  // Text is trimmed, 0, null and false become empty parts, and 12 becomes "12". The parts keep the
  // order written here; sorted names would put "n" before "no".
  const Json fields = parse_json(R"({"a": "  padded  ", "zero": 0, "none": null, "no": false, "n": 12})");
  const Result<std::string> body = support_multipart_body(path, fields, "B");
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body,
            "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\npadded\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"zero\"\r\n\r\n\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"none\"\r\n\r\n\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"no\"\r\n\r\n\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n12\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"bundle.zip\"\r\n"
            "Content-Type: application/zip\r\n\r\nPK\x03\x04zip\r\n--B--\r\n");
  // With no fields the file part stands alone and the body still starts with a boundary line.
  EXPECT_EQ(*support_multipart_body(path, Json::object(), "B"),
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"bundle.zip\"\r\n"
            "Content-Type: application/zip\r\n\r\nPK\x03\x04zip\r\n--B--\r\n");
  // 300 two-byte characters: cut to 256 characters, 512 bytes.
  std::string long_value;
  for (int i = 0; i < 300; ++i) long_value += "\xc3\xa9";
  // A limit counted in bytes would leave 256 here. 512 shows that whole characters are counted and
  // that no two-byte pair is split.
  EXPECT_EQ(support_bounded(Json(long_value), 256).size(), 512U);

  // A part name sits between quotes in a header line, so a quote, a backslash, a line break or a
  // non-ASCII letter makes the whole body a ValueError instead of being escaped.
  for (const char* bad_name : {"a\"b", "a\\b", "a\r\nb", "caf\xc3\xa9"}) {
    Json bad = Json::object();
    bad[bad_name] = "v";
    EXPECT_EQ(support_multipart_body(path, bad, "B").error().kind_name, "ValueError") << bad_name;
  }
  // The file's own name goes into the same kind of header and is refused for the same quote.
  EXPECT_FALSE(support_multipart_body(write_file(dir, "a\"b.zip", "x"), Json::object(), "B").ok());
}

TEST(SupportBundleUpload, RefusesBadFilesBeforeSending) {
  test::TempDir dir;
  FakeBackend backend;
  const auto empty = write_file(dir, "empty.zip", "");
  // The limit is 8 MiB, 8 * 1024 * 1024 = 8388608 bytes, and it is inclusive: one byte more is
  // refused, exactly that size is sent below.
  const auto too_big = write_file(dir, "big.zip", std::string(8388609, 'x'));
  const auto exact = write_file(dir, "exact.zip", std::string(8388608, 'x'));
  // The link leads to a file of allowed size, so its refusal can come only from its being a link.
  std::filesystem::create_symlink(exact, dir.path() / "link.zip");
  for (const auto& path : {empty, too_big}) {
    const Result<SupportBundleUploadResult> result = upload_support_bundle(request_to(backend, path));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().describe(), "ValueError: support_bundle_invalid_size");
  }
  EXPECT_EQ(upload_support_bundle(request_to(backend, dir.path() / "link.zip")).error().kind_name, "OSError");
  EXPECT_EQ(upload_support_bundle(request_to(backend, dir.path() / "missing.zip")).error().kind_name,
            "FileNotFoundError");
  EXPECT_FALSE(upload_support_bundle(request_to(backend, dir.path())).ok());  // a folder
  // The file is acceptable here, which leaves the address as the reason for the refusal. Plain
  // http is accepted for the fake backend's own address in the other uploads.
  SupportBundleUploadRequest clear = request_to(backend, exact);
  clear.server_url = "http://10.0.0.5:8080";  // the key would travel in the clear
  EXPECT_FALSE(upload_support_bundle(clear).ok());
  // Covers all the refusals above at once: none of them produced a request.
  EXPECT_TRUE(backend.requests().empty());

  const Result<SupportBundleUploadResult> sent = upload_support_bundle(request_to(backend, exact));
  ASSERT_TRUE(sent.ok());
  EXPECT_TRUE(sent->ok);
  ASSERT_EQ(backend.requests().size(), 1U);
  const test::RecordedRequest request = backend.requests()[0];
  EXPECT_EQ(request.path, "/api/flyvane/v2/support-bundle");
  ASSERT_EQ(request.parts.size(), 4U);
  EXPECT_EQ(request.parts[3].filename, "exact.zip");
  // The largest allowed file arrives whole, so the limit check and the sending agree on the
  // boundary.
  EXPECT_EQ(request.parts[3].content.size(), 8388608U);
}

TEST(SupportBundleUpload, HeadersAndTheBackendsAnswer) {
  test::TempDir dir;
  FakeBackend backend;
  const auto path = write_file(dir, "b.zip", "zip");
  // The answer is deliberately loose: a numeric 0 for a flag, a padded reference and a size given
  // as padded text. The result must hold false, "SB-9" and 42.
  backend.script("/api/flyvane/v2/support-bundle",
                 {ReplyScript{201, {}, R"({"ok": true, "status": "stored", "duplicate": 0, "reference": "  SB-9  ",
                                         "size_bytes": " 42 ", "sha256": "ab", "message": "thanks"})"}});
  // Dereferenced without a check, since an exchange that was tried yields a value even when the
  // backend refuses it.
  const SupportBundleUploadResult result = *upload_support_bundle(request_to(backend, path));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.status, "stored");
  EXPECT_FALSE(result.duplicate);
  EXPECT_EQ(result.reference, "SB-9");
  EXPECT_EQ(result.size_bytes, 42);
  EXPECT_EQ(result.message, "thanks");
  EXPECT_EQ(result.http_status, 201);
  ASSERT_EQ(backend.requests().size(), 1U);
  const test::RecordedRequest request = backend.requests()[0];
  EXPECT_EQ(request.header("X-API-Key"), "k-123");
  EXPECT_FALSE(request.header("Authorization").has_value());
  // The header repeats the upload_id field, so the upload can be identified without parsing the
  // body.
  EXPECT_EQ(request.header("X-Support-Upload-ID"), "u1");
  EXPECT_EQ(request.header("User-Agent"), "Flyvane/2.4");
  EXPECT_EQ(request.header("Accept"), "application/json");
  const std::string content_type = request.header("Content-Type").value_or("");
  EXPECT_TRUE(content_type.starts_with("multipart/form-data; boundary=----flyvane-support-")) << content_type;
  // The boundary is the fixed prefix followed by 32 more characters.
  EXPECT_EQ(content_type.size(), std::string("multipart/form-data; boundary=----flyvane-support-").size() + 32);
  ASSERT_EQ(request.parts.size(), 4U);
  EXPECT_EQ(request.parts[0].name, "upload_id");
  EXPECT_EQ(request.parts[2].content, "7");

  // The first three answers are unusable: a list, a size that is no number and broken JSON. Each
  // gives status "failed", the error kind as message and no HTTP status, although 200 was
  // received. A well-formed refusal keeps its own status, message and code. The flag prints as 0
  // or 1.
  const std::pair<const char*, std::string> answers[] = {
      {"[1]", "failed ValueError retry=0 http=none"},
      {R"({"size_bytes": "many"})", "failed ValueError retry=0 http=none"},
      {"not json", "failed JSONDecodeError retry=0 http=none"},
      {R"({"ok": false, "status": "quota", "message": "full"})", "quota full retry=0 http=200"},
  };
  for (const auto& [body, expected] : answers) {
    backend.script("/api/flyvane/v2/support-bundle", {ReplyScript{200, {}, body}});
    const SupportBundleUploadResult answer = *upload_support_bundle(request_to(backend, path));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.status + " " + answer.message + " retry=" + std::to_string(answer.retryable) + " http=" +
                  (answer.http_status ? std::to_string(*answer.http_status) : "none"),
              expected)
        << body;
  }
  // Only the first 64 KiB of an answer are read: a longer one is no JSON.
  backend.script("/api/flyvane/v2/support-bundle",
                 {ReplyScript{200, {}, R"({"ok": true, "pad": ")" + std::string(70000, 'x') + "\"}"}});
  // The 70000 x characters pass the 65536-byte limit, so the cut falls inside the string and its
  // closing quote is lost.
  EXPECT_EQ(upload_support_bundle(request_to(backend, path))->message, "JSONDecodeError");
}

TEST(SupportBundleUpload, RetriesOnceOnlyWhatIsRetryable) {
  test::TempDir dir;
  FakeBackend backend;
  const auto path = write_file(dir, "b.zip", "zip");
  struct Case {
    ReplyScript first;
    std::size_t attempts;
    bool retryable_first;
  };
  // A 503 is tried again, 413 and 401 are not. A 429 is tried again only for a short numeric wait:
  // 5 and the padded 3 qualify, while 6, a date and a missing header do not. The 302 is not
  // followed and ends as a plain failure.
  const Case cases[] = {
      {ReplyScript{503, {}, "{}"}, 2, true},
      {ReplyScript{413, {}, "{}"}, 1, false},
      {ReplyScript{401, {}, "{}"}, 1, false},
      {ReplyScript{429, {{"Retry-After", "5"}}, "{}"}, 2, true},
      {ReplyScript{429, {{"Retry-After", " 3 "}}, "{}"}, 2, true},
      {ReplyScript{429, {{"Retry-After", "6"}}, "{}"}, 1, false},
      {ReplyScript{429, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, "{}"}, 1, false},
      {ReplyScript{429, {}, "{}"}, 1, false},
      {ReplyScript{302, {{"Location", "/elsewhere"}}, ""}, 1, false},
  };
  for (const Case& c : cases) {
    // The second reply is a success, so the final result is ok exactly when a second attempt was
    // made. A case with one attempt leaves that reply unused, so the next case needs script() to
    // begin a new sequence.
    backend.script("/api/flyvane/v2/support-bundle", {c.first, ReplyScript{200, {}, R"({"ok": true, "status": "stored"})"}});
    // The backend keeps its requests across the cases, so attempts are counted as a difference.
    const std::size_t before = backend.requests().size();
    const SupportBundleUploadResult result = *upload_support_bundle_with_retry(request_to(backend, path));
    const std::vector<test::RecordedRequest> requests = backend.requests();
    EXPECT_EQ(requests.size() - before, c.attempts) << c.first.status;
    EXPECT_EQ(result.ok, c.attempts == 2) << c.first.status;
    if (c.attempts == 1) {
      EXPECT_EQ(result.message, "HTTP " + std::to_string(c.first.status));
      EXPECT_EQ(result.http_status, c.first.status);
    } else {
      // The second attempt names the same upload and uses a new boundary.
      EXPECT_EQ(requests[before].header("X-Support-Upload-ID"), requests[before + 1].header("X-Support-Upload-ID"));
      // Equal content types would mean that the body of the first attempt was reused.
      EXPECT_NE(requests[before].header("Content-Type"), requests[before + 1].header("Content-Type"));
    }
  }
  SupportBundleUploadRequest refused = request_to(backend, path);
  // Nothing listens on this port, so no HTTP status exists. The result stays marked retryable even
  // after the built-in retry is used up, which lets a caller try later.
  refused.server_url = "http://127.0.0.1:" + std::to_string(test::closed_port());
  refused.timeout = 0.2;  // raised to 1.0
  const SupportBundleUploadResult unreachable = *upload_support_bundle_with_retry(refused);
  EXPECT_EQ(unreachable.message, "URLError");
  EXPECT_TRUE(unreachable.retryable);
  EXPECT_FALSE(unreachable.http_status.has_value());

  // A single hanging reply is scripted, yet both attempts must time out: the count below grows by
  // two.
  backend.script("/api/flyvane/v2/support-bundle", {ReplyScript{.mode = ReplyScript::Mode::hang}});
  SupportBundleUploadRequest slow = request_to(backend, path);
  slow.timeout = 0.2;
  const std::size_t before = backend.requests().size();
  const SupportBundleUploadResult timed_out = *upload_support_bundle_with_retry(slow);
  EXPECT_EQ(timed_out.message, "TimeoutError");
  EXPECT_TRUE(timed_out.retryable);
  EXPECT_EQ(backend.requests().size() - before, 2U);
}

TEST(SupportBundleUpload, OverHttpsWithTheTestCa) {
  test::TempDir dir;
  const test::TestCertificates certs = test::make_test_certificates(dir.path().string());
  // The backend serves the leaf certificate, and the client is given the CA file that should vouch
  // for it. The address is still the backend's own; only the trust store changes during this test.
  FakeBackend backend(FakeBackend::Options{.tls = std::make_pair(certs.leaf_cert, certs.leaf_key)});
  const auto path = write_file(dir, "b.zip", "zip");
  SupportBundleUploadRequest request = request_to(backend, path);
  request.ca_bundle = certs.ca_file;
  const SupportBundleUploadResult sent = *upload_support_bundle(request);
  EXPECT_TRUE(sent.ok);
  EXPECT_EQ(sent.reference, "SB-1");
  // The server is unchanged, so the failure comes from the trust store alone.
  request.ca_bundle = certs.untrusted_ca_file;
  const SupportBundleUploadResult refused = *upload_support_bundle_with_retry(request);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "URLError");
  EXPECT_EQ(backend.requests().size(), 1U);  // the key never reached an unverified peer

  // Without a setting, the bundle the environment names is the trust store; a missing one
  // refuses the upload instead of falling back to the system's.
  test::ScopedEnv env;
  // The explicit setting has to be empty for the environment variable to be consulted.
  request.ca_bundle.clear();
  env.set("SSL_CERT_FILE", certs.ca_file);
  EXPECT_TRUE(upload_support_bundle(request)->ok);
  env.set("SSL_CERT_FILE", (dir / "missing.pem").string());
  const SupportBundleUploadResult no_store = *upload_support_bundle(request);
  EXPECT_FALSE(no_store.ok);
  EXPECT_EQ(no_store.message, "URLError");
  // The two requests are the upload with the explicit CA file and the one with the CA file from
  // the environment.
  EXPECT_EQ(backend.requests().size(), 2U);
}

}  // namespace
}  // namespace flyvane_v2::integrations
