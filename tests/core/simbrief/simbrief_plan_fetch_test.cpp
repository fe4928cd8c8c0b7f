/*
 * Checks the way from a SimBrief request to a plan record. The reader tests pass XML text straight
 * to read_simbrief_plan_xml; the fetch tests check the request address, then run
 * fetch_simbrief_plan_data against a local TLS server with scripted replies. Both functions give a
 * SimbriefFetchOutcome, which holds either the plan as Json or a SimbriefFetchFailure, and plan_of
 * and failure_kind unwrap it. The server tests script their paths before they fetch, since the
 * recorded requests and the outcome both depend on those replies.
 */
#include "flyvane_v2/core/simbrief/simbrief_plan_fetch.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "flyvane_v2/base/pyjson.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

using Text = std::optional<std::string>;

std::string fixture(std::string_view name) {
  return test::read_file(std::string(FLYVANE_FIXTURES_DIR) + "/simbrief/" + std::string(name));
}

// A failure is recorded without ending the test, and the caller goes on with a null Json. The kind
// and message are thus in the report before a later check on that null fails.
Json plan_of(const SimbriefFetchOutcome& outcome) {
  if (const auto* failure = std::get_if<SimbriefFetchFailure>(&outcome)) {
    ADD_FAILURE() << failure->kind << ": " << failure->message;
    return Json();
  }
  return std::get<Json>(outcome);
}

// A plan gives "no failure", which is none of the kinds expected here, so an unwanted success
// shows up as a plain text mismatch.
std::string failure_kind(const SimbriefFetchOutcome& outcome) {
  const auto* failure = std::get_if<SimbriefFetchFailure>(&outcome);
  return failure ? failure->kind : std::string("no failure");
}

// The record is compared as one text, because comparing key by key would miss a change in their
// order. The id asked for, FLY-TEST_01, appears only as response_static_id: ofp_id takes the id
// from the reply, 148822331.
TEST(SimbriefPlanReader, FullPlanGivesTheRecordInKeyOrder) {
  const Json plan = plan_of(read_simbrief_plan_xml(fixture("full_plan.xml"), Text("pilot"), Text("FLY-TEST_01")));
  // The first path wins over general/*, codes upper case, callsign and route as read, the
  // request id before the static id.
  EXPECT_EQ(pyjson::dumps(plan),
            R"({"status": "linked", "username": "pilot", "ofp_id": "148822331", "response_ofp_id": "148822331", )"
            R"("response_request_id": "148822331", "response_static_id": "FLY-TEST_01", )"
            R"("ofp_pdf_url": "https://www.simbrief.com/ofp/flightplans/EDDFEGLL_PDF_1700000000.pdf", )"
            R"("capture_source": "files_pdf_link", "identity_match": null, "departure_icao": "EDDF", )"
            R"("arrival_icao": "EGLL", "aircraft_icao": "A20N", "callsign": "DLH4AB", "flight_number": "400", )"
            R"("route": "SULUS Z10 GIBSA UL607 KONAN", "runway_dep": "25C", "runway_arr": "27L"})");
}

TEST(SimbriefPlanReader, FixtureCases) {
  struct Case {
    const char* file;
    Text ofp_id;  // asked for
    // Only the fields a case is about; keys left out are not compared.
    std::vector<std::pair<const char*, Json>> expected;
  };
  // The id in the reply goes before the one asked for: bare_pdf_name.xml has none, so ASKED stands
  // while response_ofp_id is null. The link settles the status: an accepted one gives linked, a
  // refused one failed, a missing one partial. A refused link is left out of the record, but
  // capture_source still tells where it was found.
  const Case cases[] = {
      {"general_fallbacks.xml", std::nullopt,
       {{"status", "linked"},
        {"ofp_id", "DISPATCH-7"},
        {"response_ofp_id", "DISPATCH-7"},
        {"response_request_id", nullptr},
        {"departure_icao", "EDDM"},
        {"arrival_icao", "LOWI"},
        {"aircraft_icao", "B738"},
        {"callsign", "ewg12x"},
        {"flight_number", "12"},
        {"route", "DCT INN"},
        {"runway_dep", "26L"},
        {"runway_arr", "08"},
        {"capture_source", "files_pdf_path"},
        {"ofp_pdf_url", "https://www.simbrief.com/ofp/flightplans/EDDMLOWI_PDF_1.pdf"}}},
      {"bare_pdf_name.xml", Text("ASKED"),
       {{"status", "linked"},
        {"ofp_id", "ASKED"},
        {"response_ofp_id", nullptr},
        {"capture_source", "files_pdf_link"},
        {"ofp_pdf_url", "https://www.simbrief.com/ofp/flightplans/KJFKKBOS_PDF_1712345678.PDF"},
        {"runway_dep", nullptr}}},
      {"foreign_pdf_host.xml", std::nullopt,
       {{"status", "failed"},
        {"ofp_pdf_url", nullptr},
        {"capture_source", "files_pdf_link"},
        {"departure_icao", "EDDF"},
        {"callsign", "DLH4AB"},
        {"ofp_id", "99"}}},
      {"no_pdf.xml", std::nullopt, {{"status", "partial"}, {"ofp_pdf_url", nullptr}, {"capture_source", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Json plan = plan_of(read_simbrief_plan_xml(fixture(c.file), std::nullopt, c.ofp_id));
    // The record keeps its 17 keys even where the XML lacks a value. Being fatal, this check also
    // ends the test before the lookups below could run on the null Json that plan_of gives for a
    // failure.
    ASSERT_EQ(plan.size(), 17u);
    EXPECT_TRUE(plan["identity_match"].is_null());
    for (const auto& [key, value] : c.expected) EXPECT_EQ(plan[key], value) << key;
  }
}

TEST(SimbriefPlanReader, OwnTextOnlyFirstElementAndNoEntityExpansion) {
  // The own text before the first child; a second matching element is not consulted; an
  // internal entity stays unexpanded while XML's own are read.
  const std::string body = R"(<?xml version="1.0"?>
<!DOCTYPE OFP [<!ENTITY host "evil.example">]>
<root>
  <origin><icao_code> lfpg <note>x</note> tail</icao_code></origin>
  <origin><icao_code>EDDF</icao_code></origin>
  <destination><icao_code></icao_code></destination>
  <destination><icao_code>EGLL</icao_code></destination>
  <general><route>A &amp; B</route><callsign>&host;</callsign></general>
</root>)";
  const Json plan = plan_of(read_simbrief_plan_xml(body, std::nullopt, std::nullopt));
  // The text up to the note element is " lfpg ", which is trimmed and put in upper case; " tail"
  // comes after the child and is not read.
  EXPECT_EQ(plan["departure_icao"], "LFPG");
  EXPECT_TRUE(plan["arrival_icao"].is_null()) << "the first destination/icao_code is empty";
  EXPECT_EQ(plan["route"], "A & B");
  // Pins only that the entity's replacement text does not get in; what the callsign holds instead
  // is left open.
  EXPECT_NE(plan["callsign"], "evil.example");
}

TEST(SimbriefPlanReader, BodiesThatAreNoDocumentFailAsXmlParse) {
  for (const char* file : {"html_error.html", "empty.xml"}) {
    EXPECT_EQ(failure_kind(read_simbrief_plan_xml(fixture(file), Text("u"), std::nullopt)), "ParseError") << file;
  }
  // The inner element has no end tag, so the text is not well-formed. It fails as a whole and no
  // partial record comes back.
  EXPECT_EQ(failure_kind(read_simbrief_plan_xml("<OFP><open></OFP>", Text("u"), std::nullopt)), "ParseError");
}

// An empty text counts as absent and adds no parameter, and with neither value there is no address
// at all. Values are form-encoded: "a b/c" becomes a+b%2Fc, while the dash and underscore in 1-2_3
// stay. The username comes first when both are given.
TEST(SimbriefPlanFetch, RequestAddress) {
  const struct {
    Text username, ofp_id;
    Text expected;
  } cases[] = {
      {Text("pilot"), std::nullopt, Text("https://x/api?username=pilot")},
      {std::nullopt, Text("123"), Text("https://x/api?static_id=123")},
      {Text("a b/c"), Text("1-2_3"), Text("https://x/api?username=a+b%2Fc&static_id=1-2_3")},
      {Text(""), Text("9"), Text("https://x/api?static_id=9")},
      {Text(""), Text(""), std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(simbrief_request_url("https://x/api", c.username, c.ofp_id), c.expected);
}

// Members are built in the order they are declared, and each needs the one before it: the
// certificates are made with the directory's path, and the server starts with the leaf pair. They
// are destroyed in reverse, so the server goes before the directory.
class SimbriefFetchServer : public ::testing::Test {
 protected:
  test::TempDir dir{"simbrief_certs"};
  test::TestCertificates certs = test::make_test_certificates(dir.path().string());
  test::FakeBackend server{test::FakeBackend::Options{.tls = std::make_pair(certs.leaf_cert, certs.leaf_key)}};
  // Gives a new value on each call, so a test can change the address, limits or CA for one request
  // alone. The CA file has to belong to the server's leaf certificate, or the connection fails as
  // in the last test.
  SimbriefFetchConfig config() {
    SimbriefFetchConfig c;
    c.xml_url = server.base_url() + "/api/xml.fetcher.php";
    c.ca_bundle = certs.ca_file;
    return c;
  }
  void serve(const std::string& path, std::vector<test::ReplyScript> replies) { server.script(path, std::move(replies)); }
  static test::ReplyScript xml(std::string body, int status = 200) {
    return test::ReplyScript{.status = status, .body = std::move(body), .content_type = "application/xml"};
  }
};

TEST_F(SimbriefFetchServer, SendsTheQueryAndUserAgentAndReadsThePlan) {
  serve("/api/xml.fetcher.php", {xml(fixture("full_plan.xml"))});
  const Json plan = plan_of(fetch_simbrief_plan_data(config(), Text("pilot one"), Text("FLY-TEST_01")));
  EXPECT_EQ(plan["status"], "linked");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The recorded path includes the query, so this also shows that the blank in "pilot one" was
  // sent as a plus sign.
  EXPECT_EQ(requests[0].path, "/api/xml.fetcher.php?username=pilot+one&static_id=FLY-TEST_01");
  EXPECT_EQ(requests[0].header("User-Agent"), Text("Norvell-Flyvane-v2/1.0"));
}

TEST_F(SimbriefFetchServer, MissingIdentitySendsNothing) {
  const SimbriefFetchOutcome outcome = fetch_simbrief_plan_data(config(), Text(""), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SimbriefFetchFailure>(outcome));
  EXPECT_EQ(std::get<SimbriefFetchFailure>(outcome).kind, "ValueError");
  EXPECT_EQ(std::get<SimbriefFetchFailure>(outcome).message, "username or ofp_id is required");
  // No request was recorded, so the missing identity is found before anything is sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SimbriefFetchServer, AnswersThatGiveNoPlan) {
  const std::string base = server.base_url();
  // The same server and port under the name localhost: a redirect there changes the host but still
  // reaches the replies scripted below.
  const std::string other_host = "https://localhost:" + std::to_string(server.port());
  const auto redirect = [](std::string to) {
    return test::ReplyScript{.status = 302, .headers = {{"Location", std::move(to)}}, .body = ""};
  };
  serve("/404", {xml("<html/>", 404)});
  serve("/html", {xml(fixture("html_error.html"))});
  serve("/empty", {xml("")});
  serve("/to-http", {redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/plan")});
  serve("/loop", {redirect("/loop")});
  // The delay of 3 s is well over the limit of 0.5 s set below, so the fetch gives up before this
  // otherwise readable plan arrives.
  serve("/slow", {test::ReplyScript{.body = fixture("full_plan.xml"), .delay_sec = 3.0}});
  // 4096 blanks and 11 characters of tags make 4107 bytes, over the limit of 1024 set below. The
  // XML is well-formed, so the size alone causes the failure.
  serve("/big", {xml("<OFP>" + std::string(4096, ' ') + "</OFP>")});
  // Two redirects in a row: the first gives a bare path, resolved against the current address, and
  // the second a full address on the other host.
  serve("/hop1", {redirect("/hop2")});
  serve("/hop2", {redirect(other_host + "/plan")});
  serve("/plan", {xml(fixture("no_pdf.xml"))});
  const struct {
    const char* path;
    const char* kind;  // "" for a plan
  } cases[] = {
      {"/404", "HTTPError"},       {"/html", "ParseError"},     {"/empty", "ParseError"},
      {"/to-http", "HTTPError"},   {"/loop", "HTTPError"},      {"/slow", "TimeoutError"},
      {"/big", "ResponseTooLarge"}, {"/hop1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SimbriefFetchConfig cfg = config();
    cfg.xml_url = base + c.path;
    cfg.timeout_sec = 0.5;
    // no_pdf.xml has to fit into this limit, since /hop1 must end in a plan.
    cfg.max_body_bytes = 1024;
    const SimbriefFetchOutcome outcome = fetch_simbrief_plan_data(cfg, Text("u"), std::nullopt);
    if (*c.kind == '\0') {
      EXPECT_EQ(plan_of(outcome)["status"], "partial") << "https redirects are followed, also to another host";
    } else {
      EXPECT_EQ(failure_kind(outcome), c.kind);
    }
  }
  // The loop stops after five hops: the first request and five followed.
  std::size_t loops = 0;
  // The first request carries a query after /loop, so only the start of the path is compared. One
  // scripted redirect answers all six requests, so a reply is not used up after it has been served
  // once.
  for (const auto& request : server.requests()) loops += request.path.starts_with("/loop") ? 1 : 0;
  EXPECT_EQ(loops, 6u);
}

TEST_F(SimbriefFetchServer, UntrustedServerAndClosedPortAreConnectionFailures) {
  SimbriefFetchConfig untrusted = config();
  // The server's certificate does not lead to this CA, so the TLS handshake fails. That gives the
  // same kind as a port where nothing listens: neither gets as far as an HTTP answer.
  untrusted.ca_bundle = certs.untrusted_ca_file;
  EXPECT_EQ(failure_kind(fetch_simbrief_plan_data(untrusted, Text("u"), std::nullopt)), "URLError");
  SimbriefFetchConfig closed = config();
  closed.xml_url = "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/api";
  EXPECT_EQ(failure_kind(fetch_simbrief_plan_data(closed, Text("u"), std::nullopt)), "URLError");
}

}  // namespace
}  // namespace flyvane_v2::core
