// The forensic delivery over real spool files in a temporary configuration folder: spool
// binding, capability negotiation, telemetry batches, terminal batches, acknowledgements,
// delivery passes and close; then over the loopback fake backend, alone and through the
// real dispatch hook.
#include "flyvane_v2/integrations/forensic_delivery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/forensic/forensic_locks.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "support/fake_backend.hpp"
#include "support/forensic_samples.hpp"
#include "support/json.hpp"
#include "support/spool_peek.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::integrations::forensic_delivery {
namespace {

namespace fs = std::filesystem;
using test::parse_json;
using test::SpoolPeek;

constexpr const char* kServer = "https://backend.example";
constexpr const char* kKey = "pilot-key";
const std::string kSession = "0123456789abcdef0123456789abcdef0123";  // 36 characters

// Answers every send from a script and keeps what was sent.
class ScriptedTransport final : public BackendTransport {
 public:
  // Tests assign this member directly, without the mutex. In the test that has a script and a
  // running worker it is therefore set before the delivery is built, while worker-free tests may
  // swap it between calls.
  std::function<Result<Json>(std::string_view, const Json&)> answer;
  Result<Json> send(std::string_view endpoint, const Json& body) override {
    // The script is copied under the lock and called after the lock is released, so a slow script
    // does not hold up bodies(). With no script set the reply is an empty object, which has no
    // "enabled" member, so tests that leave the script out see a server that refuses uploads.
    std::function<Result<Json>(std::string_view, const Json&)> script;
    {
      std::lock_guard guard(mutex_);
      sent_.emplace_back(std::string(endpoint), body);
      script = answer;
    }
    return script ? script(endpoint, body) : Result<Json>(Json::object());
  }
  // Returns copies in the order they were sent, so a test can go through them while a worker keeps
  // sending.
  std::vector<Json> bodies(std::string_view endpoint) const {
    std::lock_guard guard(mutex_);
    std::vector<Json> out;
    for (const auto& [path, body] : sent_) {
      if (path == endpoint) out.push_back(body);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> sent_;
};

// The answer that switches everything on. Tests erase or change single members of it to see which
// refusal follows, so a new member that the delivery requires has to be added here too, or nearly
// every test that negotiates will be refused.
Json full_capabilities() {
  return parse_json(R"({"enabled": true, "contract": "flyvane.forensic.v1", "notice": "forensic_privacy_v1_30_90",
      "source_catalog": "flyvane.forensic_sources.v2", "field_context_contract": "flyvane.forensic_field_context.v1",
      "fenix_approach_contract": "flyvane.fenix_approach_observations.v1",
      "fenix_frame_binding_contract": "flyvane.fenix.frame_request.v1"})");
}

Json forensic_sample(double ts, double ra) { return test::forensic_xplane_sample(ts, ra, -700.0); }

// Observation block that a test puts into a sample under "fenix_approach_observations". Its own
// logical_ts stays at 123.0 whatever the time of the surrounding sample.
Json fenix_block() {
  return parse_json(
      R"({"frame_request_id":1000000001,"schema":"flyvane.fenix_approach_observations.v1","profile":"fenix",
          "sim":"msfs","source_instance_id":"synthetic","variant":"A320","addon_version":"UNKNOWN",
          "logical_ts":123.0,"age_sec":0.1,"source_generation":1,"aircraft_identity_generation":2,
          "profile_generation":3,"sources":[{"source":"FLAPS HANDLE INDEX","raw":3,"unit":"number"}],
          "frame_fields":{},"authority":"NOT_VERIFIED",
          "semantics":"GENERIC_SIMVAR_FENIX_APPLICABILITY_NOT_VERIFIED"})");
}

// Flight and session are Json rather than strings so that tests can pass numbers, null, booleans
// or over-long text. The empty metadata object is where prepare() attaches a batch. Leaving the
// sample out is a different case from passing a value that is not a sample, such as Json("not a
// sample"), and both are used below.
BackendDispatchEnvelope point(Json flight, Json session, std::optional<Json> sample = std::nullopt) {
  BackendDispatchEnvelope envelope;
  envelope.endpoint = test::kTelemetry;
  envelope.body = Json{{"flight_id", std::move(flight)}, {"session_id", std::move(session)},
                       {"payload", Json{{"sample", Json::object()}, {"metadata", Json::object()}}}};
  envelope.forensic_sample = std::move(sample);
  return envelope;
}

// The terminal counterpart of point(). The outcome lands in payload.flight_outcome, from which the
// batch's client_outcome is derived; a text the delivery does not know becomes "UNKNOWN" there.
BackendDispatchEnvelope finish(Json flight, Json session, Json outcome = "completed") {
  BackendDispatchEnvelope envelope;
  envelope.endpoint = test::kFinish;
  envelope.body = Json{{"flight_id", std::move(flight)},
                       {"session_id", std::move(session)},
                       {"payload", Json{{"flight_outcome", std::move(outcome)}}}};
  return envelope;
}

// Null means that no batch is attached. The result refers into the envelope, so a caller that goes
// on to change the envelope's metadata must copy it first, as BatchesStampsAndTheAttachRule does
// before it erases and restores the batch.
const Json& attached(const BackendDispatchEnvelope& envelope) {
  return member_or_null(member_or_null(envelope.body["payload"], "metadata"), "forensic_batch");
}

// A configuration folder, a scripted backend and hand-driven clocks.
struct Rig {
  test::TempDir dir{"forensic_delivery"};
  double mono = 5000.0;
  double wall = 1800000000.0;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::vector<std::string> log;

  // The clock and log callbacks capture this rig, so the rig has to outlive the deliveries it
  // makes and must not be moved. Tests get that by declaring the rig first, because locals are
  // destroyed in reverse order. Calling make() twice on one rig opens the same folder again, which
  // is how a restart is played out.
  std::unique_ptr<Delivery> make(std::string url = kServer, std::string key = kKey) {
    DeliveryOptions options;
    options.config_dir = dir.path();
    options.server_url = std::move(url);
    options.api_key = std::move(key);
    options.transport = transport;
    // Without a worker, passes run only when a test calls flush() or negotiate(). That keeps the
    // plain doubles used as clocks and the unlocked log vector on one thread, and makes the number
    // of requests exact.
    options.start_worker = false;
    options.monotonic = [this] { return mono; };
    options.wall = [this] { return wall; };
    options.release_dir = dir.path();  // no release identity here: "UNKNOWN"
    options.log = [this](const std::string& line) { log.push_back(line); };
    return std::make_unique<Delivery>(std::move(options));
  }
  fs::path root() const { return dir / "forensic_pending"; }
  // Names the spool of the default server and key. A delivery made with other arguments would use
  // another file, and rows() would not see it.
  fs::path spool_path() const { return root() / spool_file_name(kServer, kKey); }
  // The column text goes into the SQL as it stands. Rows come oldest first, and rows with the same
  // creation time fall back to digest order, which a test cannot predict. Tests that index into
  // the result therefore move the wall clock between batches, and others sort what they read.
  std::vector<std::string> rows(const std::string& column = "flight") {
    SpoolPeek peek(spool_path());
    return peek.column("SELECT " + column + " FROM forensic_queue ORDER BY created, digest");
  }
};

// Copies the text out, so nothing keeps pointing into the status snapshot after the call.
std::string state_of(const Delivery& delivery) { return (*delivery.status())["state"].get<std::string>(); }

// ---- record, binding and negotiation --------------------------------------------------

TEST(ForensicDeliveryBinding, SpoolNamesAndMatches) {
  const std::string name = spool_file_name(kServer, "");
  EXPECT_EQ(name.size(), 64U + 7U);
  EXPECT_EQ(name.substr(64), ".sqlite");
  // The first character outside lowercase hex sits at index 64, which is the dot of ".sqlite". So
  // the 64 characters before it are hex, and the total is 64 + 7 = 71.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64U);
  EXPECT_NE(spool_file_name(kServer, "k"), name);
  EXPECT_NE(spool_file_name("https://other.example", ""), name);
  EXPECT_EQ(name.find(kKey), std::string::npos);

  Rig rig;
  auto delivery = rig.make();
  EXPECT_EQ(delivery->spool_name(), spool_file_name(kServer, kKey));
  EXPECT_EQ(delivery->source_sha(), "UNKNOWN");
  EXPECT_EQ(state_of(*delivery), "READY");
  EXPECT_TRUE(fs::exists(rig.spool_path()));
  struct stat info {};
  ASSERT_EQ(::stat(rig.root().c_str(), &info), 0);
  // The mask drops the file type bits that stat() reports along with the permissions. What is left
  // must be exactly 0700, so group and others get no access to the spool folder.
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  EXPECT_TRUE(delivery->matches(rig.dir.path(), kServer, kKey));
  EXPECT_FALSE(delivery->matches(rig.dir / "other", kServer, kKey));
  EXPECT_FALSE(delivery->matches(rig.dir.path(), "https://other.example", kKey));
  EXPECT_FALSE(delivery->matches(rig.dir.path(), kServer, "other-key"));
  EXPECT_FALSE(delivery->close().has_value());
  // Closing ends the match even for the delivery's own folder, server and key. A caller that uses
  // matches() to decide whether to keep a delivery is thus told to build a new one.
  EXPECT_FALSE(delivery->matches(rig.dir.path(), kServer, kKey));
  EXPECT_FALSE(delivery->spool_open());
}

// The root is made a symlink before the delivery exists, so the refusal has to come from the
// constructor, as an exception. The state machine is not involved: there is no delivery whose
// status could be read.
TEST(ForensicDeliveryBinding, LinkedRootIsRefused) {
  Rig rig;
  fs::create_directory(rig.dir / "elsewhere");
  fs::create_directory_symlink(rig.dir / "elsewhere", rig.root());
  try {
    (void)rig.make();
    FAIL() << "a linked spool root was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "forensic directory symlink");
  }
  // An empty target shows that the check comes before the first write. If the spool or a lock file
  // were created first, it would already lie in the folder behind the link.
  EXPECT_TRUE(fs::is_empty(rig.dir / "elsewhere"));
}

TEST(ForensicDeliveryBinding, SpoolFileQuota) {
  // The folder holds at most eight spool files. With 8 others a new one would be the ninth and is
  // refused; with 7 others it becomes the eighth; with 7 others plus this namespace's own file the
  // folder is already at eight, but reopening an existing file adds none, so it is accepted.
  for (const auto& [others, own_exists, expected] :
       std::vector<std::tuple<int, bool, std::string>>{{8, false, "LOCAL_QUOTA"}, {7, false, "READY"}, {7, true, "READY"}}) {
    Rig rig;
    if (own_exists) {
      // This namespace's spool file with a row in it, so maintenance keeps it.
      BackendDispatchEnvelope end = finish(7, kSession);
      // The delivery is a temporary that is destroyed at the end of this statement. Its hold on
      // the spool ends there, and the delivery made further down can bind the same file.
      ASSERT_FALSE(rig.make()->terminal(end).has_value());
    }
    fs::create_directories(rig.root());
    // One byte is enough for a file to count towards the quota, although it is no database.
    for (int i = 0; i < others; ++i) std::ofstream(rig.root() / ("other" + std::to_string(i) + ".sqlite")) << "x";
    auto delivery = rig.make();
    EXPECT_EQ(state_of(*delivery), expected) << others << " " << own_exists;
    EXPECT_EQ(delivery->spool_open(), expected == "READY");
  }
}

TEST(ForensicDeliveryBinding, HeldSpoolLeaseThenReleased) {
  Rig rig;
  fs::create_directories(rig.root());
  // The lock file is the spool path with ".lock" added, and this text has to agree with the name
  // the delivery uses. Holding the lease here plays the part of another owner of the spool, and
  // several tests below use it to keep a delivery unbound for as long as they need.
  auto held = core::forensic_locks::Lease::take(rig.spool_path().string() + ".lock");
  ASSERT_TRUE(held.ok());
  auto delivery = rig.make();
  EXPECT_EQ(state_of(*delivery), "LOCAL_INIT_PENDING");
  // While unbound every valid point counts one drop and binds nothing.
  BackendDispatchEnvelope envelope = point("42", kSession, forensic_sample(1.0, 800.0));
  ASSERT_FALSE(delivery->prepare(envelope).has_value());
  EXPECT_EQ((*delivery->status())["dropped"], 1);
  EXPECT_EQ(state_of(*delivery), "LOCAL_INIT_PENDING");
  // The allocation lease is never left behind.
  EXPECT_TRUE(core::forensic_locks::Lease::take(rig.root() / ".allocation.lock").ok());

  ASSERT_FALSE((*held)->close().has_value());
  // This point carries no sample, so the move to READY comes from prepare() retrying the binding
  // before it looks for anything to record. A delivery that started unbound recovers with ordinary
  // traffic, even without a worker or a pass.
  BackendDispatchEnvelope bare = point("42", kSession);
  ASSERT_FALSE(delivery->prepare(bare).has_value());
  EXPECT_EQ(state_of(*delivery), "READY");
  EXPECT_TRUE(delivery->spool_open());
}

// A spool file that is no database (or a malformed one) is kept aside with one log line and
// a new spool takes the new batches; a foreign database is not ours to move.
TEST(ForensicDeliveryBinding, ADamagedSpoolIsSetAsideAndANewOneTakesTheBatches) {
  const std::string page(4096, 'z');
  // The two files fail differently. The first does not begin like an SQLite file at all. The
  // second has the right 16-byte opening, where the explicit length 16 keeps the NUL that belongs
  // to it, and then 'z' bytes where the rest of the header should be. Both have to take the same
  // path.
  const struct {
    const char* name;
    std::string bytes;
  } damaged[] = {
      {"not a database", "this is no database\n" + page},
      {"a damaged header", std::string("SQLite format 3\0", 16) + page},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    Rig rig;
    fs::create_directories(rig.root());
    std::ofstream(rig.spool_path(), std::ios::binary) << c.bytes;
    auto delivery = rig.make();
    EXPECT_EQ(state_of(*delivery), "READY");
    EXPECT_TRUE(delivery->spool_open());
    ASSERT_EQ(rig.log.size(), 1U);
    const std::string prefix = "Forensic spool | damaged spool set aside: moved_to=" + rig.spool_path().filename().string() +
                               ".unreadable-";
    // rfind with position 0 is a starts-with test. The part after ".unreadable-" is left open
    // because the test does not fix how the suffix is formed.
    EXPECT_EQ(rig.log[0].rfind(prefix, 0), 0U) << rig.log[0];
    EXPECT_NE(rig.log[0].find("reason=DatabaseError: "), std::string::npos) << rig.log[0];
    // The damaged file is kept as it was, beside the new spool.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(rig.root())) {
      if (entry.path().filename().string().find(".unreadable-") != std::string::npos) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1U);
    // Read in binary and compared byte for byte, so setting the file aside must be a plain move
    // without any repair or rewrite of its content.
    std::ifstream in(kept[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
    BackendDispatchEnvelope end = finish(7, kSession);
    ASSERT_FALSE(delivery->terminal(end).has_value());
    EXPECT_EQ(rig.rows(), std::vector<std::string>{"7"});
    EXPECT_FALSE(delivery->close().has_value());
    // Still one line after a stored batch and a close, so the replacement spool works without
    // further complaint.
    EXPECT_EQ(rig.log.size(), 1U);
  }

  Rig rig;
  fs::create_directories(rig.root());
  {
    // The inner scope closes this connection before the delivery opens the file. What it leaves is
    // a healthy database with another application id, and that must lead to waiting rather than to
    // the move tested above: no log line, and the id still 5 afterwards.
    SpoolPeek foreign(rig.spool_path());
    foreign.exec("PRAGMA application_id=5");
    foreign.exec("CREATE TABLE other (x)");
  }
  auto delivery = rig.make();
  EXPECT_EQ(state_of(*delivery), "LOCAL_INIT_PENDING");
  EXPECT_TRUE(rig.log.empty());
  EXPECT_EQ(SpoolPeek(rig.spool_path()).one("PRAGMA application_id"), "5");
}

TEST(ForensicDeliveryNegotiation, AnswersAndTheCache) {
  struct Case {
    const char* name;
    std::function<Result<Json>()> answer;
    bool capability, fenix;
    const char* state;  // "" for "left as it was"
  };
  const auto without = [](std::initializer_list<const char*> keys) {
    Json answer = full_capabilities();
    for (const char* key : keys) answer.erase(key);
    return answer;
  };
  // Three rules show in this table. "enabled" has to be the JSON value true, so 1 and "true" are
  // refused. A differing field context refuses the whole capability with a state of its own. A
  // missing Fenix contract switches off Fenix alone and leaves the general capability and the
  // state untouched.
  const std::vector<Case> cases{
      {"everything", [] { return Result<Json>(full_capabilities()); }, true, true, ""},
      {"no fenix members", [&] { return Result<Json>(without({"fenix_approach_contract"})); }, true, false, ""},
      {"other field context",
       [] {
         Json a = full_capabilities();
         a["field_context_contract"] = "x";
         return Result<Json>(a);
       },
       false, false, "SERVER_FIELD_CONTEXT_UNSUPPORTED"},
      {"enabled 1",
       [] {
         Json a = full_capabilities();
         a["enabled"] = 1;
         return Result<Json>(a);
       },
       false, false, "SERVER_NOT_ENABLED"},
      {"enabled text",
       [] {
         Json a = full_capabilities();
         a["enabled"] = "true";
         return Result<Json>(a);
       },
       false, false, "SERVER_NOT_ENABLED"},
      {"transport failure result", [] { return Result<Json>(parse_json(R"({"ok": false, "status": "failed_safe"})")); },
       false, false, "SERVER_NOT_ENABLED"},
      {"not a mapping", [] { return Result<Json>(Json("accepted")); }, false, false, "SERVER_NOT_ENABLED"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.transport->answer = [&](std::string_view, const Json&) { return c.answer(); };
    auto delivery = rig.make();
    EXPECT_EQ(delivery->negotiate(), c.capability) << c.name;
    const auto caps = delivery->capability_snapshot();
    EXPECT_EQ(caps.capability, c.capability) << c.name;
    EXPECT_EQ(caps.fenix_capability, c.fenix) << c.name;
    // The time is noted for refusals and for replies that are no mapping as well, so a bad answer
    // is cached as long as a good one and does not cause a request on every call.
    EXPECT_EQ(caps.cap_at, rig.mono) << c.name;
    EXPECT_EQ(state_of(*delivery), *c.state ? c.state : "READY") << c.name;
    EXPECT_EQ(rig.transport->bodies(CAPABILITIES_ENDPOINT).size(), 1U);
    EXPECT_EQ(rig.transport->bodies(CAPABILITIES_ENDPOINT)[0], Json::object());
  }

  // The cache: failures count too, 30 s exactly renews; a raised send keeps Fenix capture.
  Rig rig;
  // The script holds this variable by reference, so assigning to it changes the next reply without
  // touching the transport.
  Result<Json> next = Error{"OSError", "down"};
  rig.transport->answer = [&](std::string_view, const Json&) { return next; };
  auto delivery = rig.make();
  EXPECT_FALSE(delivery->negotiate());
  // The failure was cached at 5000.0. At 5029.9 the server would already say yes, but the cached
  // refusal is returned and the request count stays at 1. Another 0.1 brings the clock to 5030.0,
  // where the delivery asks again.
  rig.mono += 29.9;
  next = full_capabilities();
  EXPECT_FALSE(delivery->negotiate());
  EXPECT_EQ(rig.transport->bodies(CAPABILITIES_ENDPOINT).size(), 1U);
  rig.mono += 0.1;
  EXPECT_TRUE(delivery->negotiate());
  EXPECT_EQ(rig.transport->bodies(CAPABILITIES_ENDPOINT).size(), 2U);

  // Fenix capture on; a raised send leaves it on, an answered refusal turns it off.
  BackendDispatchEnvelope probe = point("42", kSession, [] {
    Json s = forensic_sample(1.0, 800.0);
    s["fenix_approach_observations"] = fenix_block();
    return s;
  }());
  rig.mono += 30;
  next = Error{"OSError", "down"};
  EXPECT_FALSE(delivery->negotiate());
  ASSERT_FALSE(delivery->prepare(probe).has_value());
  // The stored body is examined instead of the envelope because the failed negotiation has
  // withdrawn the general capability, so nothing is attached. The block's presence in the row
  // shows that capture itself survived the failed send.
  const std::vector<std::string> bodies = rig.rows("body");
  ASSERT_EQ(bodies.size(), 1U);
  EXPECT_NE(bodies[0].find("fenix_approach_observations"), std::string::npos);
}

// ---- telemetry batch preparation ---------------------------------------------------------

TEST(ForensicDeliveryPrepare, InvalidIdsChangeNothing) {
  Rig rig;
  auto delivery = rig.make();
  const Json before = *delivery->status();
  // A flight has to be a whole number above zero or text made of digits; a session has to be
  // non-empty text of at most 128 characters. Anything else is ignored by prepare() and terminal()
  // alike. The full status is compared, so a rejected envelope must not even raise the drop
  // counter.
  for (const auto& [flight, session] : std::vector<std::pair<Json, Json>>{
           {"12a", kSession}, {"", kSession}, {nullptr, kSession}, {0, kSession}, {12.5, kSession}, {true, kSession},
           {"42", 7}, {"42", ""}, {"42", std::string(129, 's')}}) {
    BackendDispatchEnvelope envelope = point(flight, session, forensic_sample(1.0, 800.0));
    ASSERT_FALSE(delivery->prepare(envelope).has_value());
    BackendDispatchEnvelope end = finish(flight, session);
    ASSERT_FALSE(delivery->terminal(end).has_value());
    EXPECT_EQ(*delivery->status(), before) << flight.dump() << " " << session.dump();
  }
  EXPECT_TRUE(rig.rows().empty());
  // The accepting side of the limit: 128 characters pass where 129 failed above. The flight given
  // as the number 42 is stored as the text "42".
  BackendDispatchEnvelope longest = point(42, std::string(128, 's'), forensic_sample(1.0, 800.0));
  ASSERT_FALSE(delivery->prepare(longest).has_value());
  EXPECT_EQ(rig.rows(), std::vector<std::string>{"42"});
}

TEST(ForensicDeliveryPrepare, BatchesStampsAndTheAttachRule) {
  Rig rig;
  rig.transport->answer = [](std::string_view, const Json&) { return Result<Json>(full_capabilities()); };
  auto delivery = rig.make();

  // Without the capability: spooled, not attached, opened as a stream.
  BackendDispatchEnvelope first = point("42", kSession, forensic_sample(1.0, 900.0));
  ASSERT_FALSE(delivery->prepare(first).has_value());
  EXPECT_TRUE(attached(first).is_null());
  // The row is written whether or not the server supports batches. Attaching is an extra on top of
  // the spool, so a batch that cannot travel with its point can still go out in a later pass.
  std::vector<std::string> bodies = rig.rows("body");
  ASSERT_EQ(bodies.size(), 1U);
  Json stored = parse_json(bodies[0]);
  EXPECT_EQ(stored["lifecycle"], "SAMPLE_STREAM_STARTED");
  EXPECT_EQ(stored["client_outcome"], "UNKNOWN");
  EXPECT_EQ(stored["privacy_notice_version"], "forensic_privacy_v1_30_90");
  EXPECT_EQ((*delivery->status())["state"], "PENDING");
  EXPECT_EQ((*delivery->status())["pending"], 1);

  // With it: attached, and a later batch of the scope carries no stream-start keys.
  ASSERT_TRUE(delivery->negotiate());
  BackendDispatchEnvelope second = point("42", kSession, forensic_sample(2.0, 700.0));
  ASSERT_FALSE(delivery->prepare(second).has_value());
  const Json batch = attached(second);
  ASSERT_TRUE(batch.is_object()) << second.body.dump();
  EXPECT_FALSE(batch.contains("lifecycle"));
  EXPECT_EQ(batch["client_source_commit"], "UNKNOWN");
  EXPECT_EQ(rig.rows().size(), 2U);

  // A re-dispatch of the same envelope stores no second row and attaches again.
  second.body["payload"]["metadata"].erase("forensic_batch");
  // The envelope now carries its batch and still holds the sample it was made from. prepare() has
  // to take the carried batch and not record the sample a second time, or a retried send would
  // store the same event twice under another id.
  second.body["payload"]["metadata"]["forensic_batch"] = batch;
  ASSERT_FALSE(delivery->prepare(second).has_value());
  EXPECT_EQ(rig.rows().size(), 2U);
  EXPECT_EQ(attached(second), batch);

  // A new scope starts a stream again.
  BackendDispatchEnvelope other = point("43", kSession, forensic_sample(3.0, 600.0));
  ASSERT_FALSE(delivery->prepare(other).has_value());
  EXPECT_EQ(attached(other)["lifecycle"], "SAMPLE_STREAM_STARTED");

  // The spool refuses a 21-digit flight: its events count as dropped, nothing attaches.
  BackendDispatchEnvelope refused = point(std::string(21, '9'), kSession, forensic_sample(4.0, 500.0));
  ASSERT_FALSE(delivery->prepare(refused).has_value());
  EXPECT_TRUE(attached(refused).is_null());
  EXPECT_EQ((*delivery->status())["state"], "LOCAL_QUOTA");
  EXPECT_EQ((*delivery->status())["dropped"], 1);

  // A stopped delivery only strips an attached batch.
  ASSERT_FALSE(delivery->close().has_value());
  ASSERT_FALSE(delivery->prepare(second).has_value());
  EXPECT_FALSE(second.body["payload"]["metadata"].contains("forensic_batch"));

  // A payload that is not a mapping fails the step.
  BackendDispatchEnvelope broken = point("42", kSession);
  broken.body["payload"] = "text";
  // The close above has released the spool, so a second delivery can be made on the same folder.
  // Here prepare() returns an error, unlike for bad ids, which it passes over without one.
  EXPECT_TRUE(rig.make()->prepare(broken).has_value());
}

TEST(ForensicDeliveryPrepare, FenixObservationsNeedTheirCapability) {
  Rig rig;
  // Shared with the script by reference. Erasing a member further down takes effect at the next
  // negotiation, which the cache allows after 30 seconds of the rig's monotonic clock.
  Json answer = full_capabilities();
  rig.transport->answer = [&](std::string_view, const Json&) { return Result<Json>(answer); };
  auto delivery = rig.make();
  Json sample = forensic_sample(1.0, 900.0);
  sample["fenix_approach_observations"] = fenix_block();

  // Capture off: the recorder never sees the block; the envelope's sample keeps it.
  BackendDispatchEnvelope off = point("42", kSession, sample);
  ASSERT_FALSE(delivery->prepare(off).has_value());
  // The block is withheld from the recorder without editing the envelope, so whoever uses the
  // sample later still finds it complete.
  EXPECT_TRUE(off.forensic_sample->contains("fenix_approach_observations"));
  EXPECT_EQ(rig.rows("body")[0].find("fenix_approach_observations"), std::string::npos);

  // Capture on: the batch carries it and is attached.
  ASSERT_TRUE(delivery->negotiate());
  sample["logical_ts"] = 2.0;
  sample["radio_alt_ft"] = 700.0;
  BackendDispatchEnvelope on = point("42", kSession, sample);
  ASSERT_FALSE(delivery->prepare(on).has_value());
  const Json extended = attached(on);
  ASSERT_TRUE(extended.is_object());
  ASSERT_TRUE(extended["events"][0].contains("fenix_approach_observations"));

  // The server drops the Fenix contracts: a batch with them is spooled, not attached.
  answer.erase("fenix_approach_contract");
  rig.mono += 30;
  ASSERT_TRUE(delivery->negotiate());
  BackendDispatchEnvelope again = point("42", kSession);
  again.body["payload"]["metadata"]["forensic_batch"] = extended;
  // Changing the drop count changes the content, and with it the batch id. Without this the spool
  // would see the batch stored for the previous envelope and the row count would stay at 2 instead
  // of reaching 3.
  again.body["payload"]["metadata"]["forensic_batch"]["dropped"] = 5;  // a batch of its own
  ASSERT_FALSE(delivery->prepare(again).has_value());
  // Not attaching does not mean stripping: a batch that was already in the metadata stays there
  // unchanged. The lambda builds the expected value from the earlier batch plus the one edit.
  EXPECT_EQ(attached(again), [&] {
    Json carried = extended;
    carried["dropped"] = 5;
    return carried;
  }());  // left as the envelope carried it
  EXPECT_EQ(rig.rows().size(), 3U);
}

TEST(ForensicDeliveryPrepare, DropReportsAreSpacedAndBounded) {
  Rig rig;
  rig.transport->answer = [](std::string_view, const Json&) { return Result<Json>(full_capabilities()); };
  fs::create_directories(rig.root());
  auto held = core::forensic_locks::Lease::take(rig.spool_path().string() + ".lock");
  auto delivery = rig.make();
  BackendDispatchEnvelope lost = point("42", kSession, forensic_sample(1.0, 800.0));
  // The one loss that the reports below talk about. The held lease keeps the spool unbound, so
  // this sample cannot be stored and is counted instead.
  ASSERT_FALSE(delivery->prepare(lost).has_value());  // one drop while unbound
  ASSERT_FALSE((*held)->close().has_value());
  ASSERT_TRUE(delivery->negotiate());

  int reports = 0;
  for (int i = 0; i < 40; ++i) {
    // A value that is no sample yields no event and adds nothing to the count, so whatever gets
    // attached can only be a report about the earlier loss.
    BackendDispatchEnvelope envelope = point("42", kSession, Json("not a sample"));
    ASSERT_FALSE(delivery->prepare(envelope).has_value());
    BackendDispatchEnvelope soon = point("42", kSession, Json("not a sample"));
    ASSERT_FALSE(delivery->prepare(soon).has_value());  // within 30 s of the last: none
    EXPECT_TRUE(attached(soon).is_null());
    if (attached(envelope).is_object()) {
      ++reports;
      EXPECT_EQ(attached(envelope)["events"], Json::array());
      // The count is still 1 in the later reports, so a report repeats the total and does not use
      // it up.
      EXPECT_EQ(attached(envelope)["dropped"], 1);
    }
    rig.mono += 30;
  }
  // The clock moves 30 seconds per round, so spacing would permit a report in all 40 rounds. The
  // count stops at 32, which is the separate upper bound; the last 8 rounds attach nothing.
  EXPECT_EQ(reports, 32);
}

// ---- terminal batches, acknowledgements, passes -------------------------------------------

TEST(ForensicDeliveryTerminal, BatchQueueAndUpload) {
  Rig rig;
  // Echoes the event id with "accepted", which is what the delivery needs before it removes a row.
  rig.transport->answer = [](std::string_view endpoint, const Json& body) -> Result<Json> {
    if (endpoint == CAPABILITIES_ENDPOINT) return full_capabilities();
    return Json{{"batch_id", body["event_id"]}, {"status", "accepted"}};
  };
  fs::create_directories(rig.root());
  auto held = core::forensic_locks::Lease::take(rig.spool_path().string() + ".lock");
  auto delivery = rig.make();

  // Spool unavailable: eight wait in memory, a ninth distinct one is refused, a repeat is not.
  for (int i = 1; i <= 8; ++i) {
    BackendDispatchEnvelope end = finish(std::to_string(i), kSession);
    ASSERT_FALSE(delivery->terminal(end).has_value());
  }
  EXPECT_EQ(state_of(*delivery), "TERMINAL_INIT_PENDING");
  EXPECT_EQ((*delivery->status())["terminal_volatile"], 8);
  BackendDispatchEnvelope ninth = finish("9", kSession);
  ASSERT_FALSE(delivery->terminal(ninth).has_value());
  EXPECT_EQ(state_of(*delivery), "TERMINAL_QUEUE_EXHAUSTED");
  EXPECT_EQ((*delivery->status())["terminal_dropped"], 1);
  // Flight 3 is already waiting, so this replaces its entry instead of asking for a ninth place.
  // The state goes back to pending, the queue stays at 8 and the refused ninth remains counted in
  // terminal_dropped.
  BackendDispatchEnvelope repeat = finish("3", kSession);
  ASSERT_FALSE(delivery->terminal(repeat).has_value());
  EXPECT_EQ(state_of(*delivery), "TERMINAL_INIT_PENDING");
  EXPECT_EQ(delivery->pending_terminal(), 8U);

  // The first pass that binds stores them all, the repeat with its new time.
  ASSERT_FALSE((*held)->close().has_value());
  rig.wall += 1;
  ASSERT_FALSE(delivery->flush().has_value());
  EXPECT_EQ((*delivery->status())["terminal_volatile"], 0);
  // One pass binds the spool, moves the eight waiting batches into it and uploads them. The
  // refused ninth is gone for good and is not among them.
  EXPECT_EQ(rig.transport->bodies(FLIGHT_EVIDENCE_ENDPOINT).size(), 8U);
  EXPECT_TRUE(rig.rows().empty());  // every upload was acknowledged
  EXPECT_EQ(state_of(*delivery), "ACCEPTED");

  // "0042": spooled as text, uploaded as the number 42 with its outcome.
  rig.transport->answer = [](std::string_view endpoint, const Json&) -> Result<Json> {
    if (endpoint == CAPABILITIES_ENDPOINT) return full_capabilities();
    return Json{{"ok", false}, {"status", "failed_safe"}, {"http_status", 503}};
  };
  BackendDispatchEnvelope padded = finish("0042", kSession);
  ASSERT_FALSE(delivery->terminal(padded).has_value());
  // Gives the two batches different creation times, so "0042" is reliably the older row and index
  // 0 below means that batch.
  rig.wall += 1;
  BackendDispatchEnvelope odd = finish(39001, kSession, "landed_somewhere");
  odd.body["payload"]["other"] = 1;
  ASSERT_FALSE(delivery->terminal(odd).has_value());
  EXPECT_EQ(rig.rows(), (std::vector<std::string>{"0042", "39001"}));
  rig.wall += 1;
  ASSERT_FALSE(delivery->flush().has_value());
  const std::vector<Json> uploads = rig.transport->bodies(FLIGHT_EVIDENCE_ENDPOINT);
  ASSERT_EQ(uploads.size(), 10U);
  // Indexes 0 to 7 are the uploads of the first pass, since the transport keeps its whole history.
  // Index 8 is the older of the two new rows, "0042", and index 9 is flight 39001.
  const Json& upload = uploads[8];
  EXPECT_EQ(test::keys_of(upload),
            (std::vector<std::string>{"event_type", "flight_id", "session_id", "event_id", "idempotency_key", "payload"}));
  EXPECT_EQ(upload["flight_id"].dump(), "42");
  EXPECT_EQ(upload["payload"]["lifecycle"], "TERMINAL_REQUESTED");
  EXPECT_EQ(upload["payload"]["client_outcome"], "completed");
  EXPECT_EQ(uploads[9]["payload"]["client_outcome"], "UNKNOWN");
  // The id is computed over the stored text "0042" and not over the number 42 that is sent. Using
  // the number would give another id, so the text form has to be kept in the spool.
  EXPECT_EQ(upload["event_id"], *core::forensic::batch_id("0042", kSession, upload["payload"]));
  EXPECT_EQ(upload["idempotency_key"], upload["event_id"]);
  EXPECT_FALSE(upload["payload"].contains("_session_id"));
  // Refused: deferred 5 s, then 10 s.
  EXPECT_EQ(rig.rows("attempts"), (std::vector<std::string>{"1", "1"}));
  // The wall clock stands at 1800000003 in this pass, so the next attempt is due at 1800000008.
  // Moving on by 5 makes the row due exactly then, and the second refusal sets 1800000018. Whole
  // seconds of this size are exact in a double, so plain equality works.
  EXPECT_EQ(std::stod(rig.rows("next_attempt")[0]), rig.wall + 5);
  rig.wall += 5;
  ASSERT_FALSE(delivery->flush().has_value());
  EXPECT_EQ(std::stod(rig.rows("next_attempt")[0]), rig.wall + 10);
  EXPECT_EQ(rig.rows("attempts"), (std::vector<std::string>{"2", "2"}));
}

TEST(ForensicDeliveryTerminal, RecorderDropsOnlyForItsOwnScope) {
  Rig rig;
  fs::create_directories(rig.root());
  auto held = core::forensic_locks::Lease::take(rig.spool_path().string() + ".lock");
  auto delivery = rig.make();
  BackendDispatchEnvelope lost = point("42", kSession, forensic_sample(1.0, 800.0));
  ASSERT_FALSE(delivery->prepare(lost).has_value());  // one drop while unbound
  BackendDispatchEnvelope own = finish("42", kSession);
  BackendDispatchEnvelope other = finish("43", kSession);
  ASSERT_FALSE(delivery->terminal(own).has_value());
  ASSERT_FALSE(delivery->terminal(other).has_value());
  ASSERT_FALSE((*held)->close().has_value());
  // With no script the server counts as refusing, and that is useful here: the two batches are
  // written from memory to the spool and stay there to be read.
  ASSERT_FALSE(delivery->flush().has_value());  // stored even though the server refuses
  std::vector<std::string> dropped;
  for (const std::string& body : rig.rows("body")) dropped.push_back(parse_json(body)["dropped"].dump());
  // Both batches were made at the same wall time, so their order depends on the digests. Sorting
  // leaves the claim that matters: the lost sample is charged to flight 42 and flight 43 reports
  // none.
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, (std::vector<std::string>{"0", "1"}));
}

TEST(ForensicDeliveryTerminal, CloseWithABatchOnlyInMemory) {
  Rig rig;
  fs::create_directories(rig.root());
  auto held = core::forensic_locks::Lease::take(rig.spool_path().string() + ".lock");
  auto delivery = rig.make();
  BackendDispatchEnvelope end = finish("42", kSession);
  ASSERT_FALSE(delivery->terminal(end).has_value());
  // The lease is still held, so close() cannot write the batch anywhere. It reports no error; the
  // state and the volatile count of 1 are the only trace that a terminal batch did not reach the
  // disk.
  ASSERT_FALSE(delivery->close().has_value());
  EXPECT_EQ(state_of(*delivery), "TERMINAL_NOT_DURABLE_ON_CLOSE");
  EXPECT_EQ((*delivery->status())["terminal_volatile"], 1);
  // After close nothing is taken or answered any more.
  const Json before = *delivery->status();
  BackendDispatchEnvelope late = finish("44", kSession);
  ASSERT_FALSE(delivery->terminal(late).has_value());
  ASSERT_FALSE(delivery->response(point("42", kSession), Json::object()).has_value());
  EXPECT_EQ(delivery->pending_terminal(), 1U);
  EXPECT_EQ(*delivery->status(), before);
  EXPECT_FALSE(delivery->close().has_value());
}

TEST(ForensicDeliveryAck, TelemetryReplies) {
  struct Case {
    const char* name;
    std::function<Json(const std::string& id)> reply;
    bool removed;
    const char* state;
  };
  // A row goes only when the reply names this very batch with a final status, and "duplicate" and
  // "budget_exhausted" are final just as "accepted" is. A mapping without a usable acknowledgement
  // keeps the row and sets ACK_UNCONFIRMED. A reply that is no mapping is passed over, so the
  // state stays PENDING.
  const std::vector<Case> cases{
      {"duplicate", [](const std::string& id) { return Json{{"forensic", {{"batch_id", id}, {"status", "duplicate"}}}}; },
       true, "DUPLICATE"},
      {"budget", [](const std::string& id) { return Json{{"forensic", {{"batch_id", id}, {"status", "budget_exhausted"}}}}; },
       true, "BUDGET_EXHAUSTED"},
      {"no forensic", [](const std::string&) { return Json{{"ok", true}}; }, false, "ACK_UNCONFIRMED"},
      {"other id", [](const std::string&) { return Json{{"forensic", {{"batch_id", "x"}, {"status", "accepted"}}}}; },
       false, "ACK_UNCONFIRMED"},
      {"other status", [](const std::string& id) { return Json{{"forensic", {{"batch_id", id}, {"status", "later"}}}}; },
       false, "ACK_UNCONFIRMED"},
      {"not a mapping", [](const std::string&) { return Json("ok"); }, false, "PENDING"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.transport->answer = [](std::string_view, const Json&) { return Result<Json>(full_capabilities()); };
    auto delivery = rig.make();
    ASSERT_TRUE(delivery->negotiate());
    BackendDispatchEnvelope envelope = point("42", kSession, forensic_sample(1.0, 800.0));
    ASSERT_FALSE(delivery->prepare(envelope).has_value());
    // Computed from the attached batch in the same way the delivery does it, because the reply has
    // to repeat the id of the content that was sent.
    const std::string id = *core::forensic::batch_id("42", kSession, attached(envelope));
    ASSERT_FALSE(delivery->response(envelope, c.reply(id)).has_value());
    EXPECT_EQ(rig.rows().size(), c.removed ? 0U : 1U) << c.name;
    EXPECT_EQ(state_of(*delivery), c.state) << c.name;
    if (c.removed) {
      EXPECT_EQ((*delivery->status())["last_batch_id"], id);
    }
  }
}

TEST(ForensicDeliveryFlush, OrderHoldBacksAndRefusingServer) {
  Rig rig;
  bool enabled = false;
  rig.transport->answer = [&](std::string_view endpoint, const Json& body) -> Result<Json> {
    if (endpoint == CAPABILITIES_ENDPOINT) return enabled ? full_capabilities() : Json{{"enabled", false}};
    return Json{{"batch_id", body["event_id"]}, {"status", "accepted"}};
  };
  auto delivery = rig.make();
  for (int i = 0; i < 20; ++i) {
    // Even i give flights 100, 102 up to 118, odd i give 139, 137 down to 121. The 20 flights are
    // distinct, and their numbers do not follow their age, so an upload sequence of 139, 137, 135
    // can only come from ordering by creation time.
    BackendDispatchEnvelope envelope = point(std::to_string(100 + (i % 2 == 0 ? i : 40 - i)), kSession,
                                             forensic_sample(1.0, 800.0));
    rig.wall = 1800000000.0 + i;
    ASSERT_FALSE(delivery->prepare(envelope).has_value());
  }
  // Held back for ever: a row without a session (older spools have them) and one of another
  // notice version. Flight 100's row is past its retention.
  {
    // The rows are edited through a second connection while the delivery has the spool open, and
    // the connection is closed before the next pass. These states cannot be reached through
    // prepare(), which refuses an empty session and stamps the current notice version.
    SpoolPeek peek(rig.spool_path());
    peek.exec("UPDATE forensic_queue SET session = '' WHERE flight = '104'");
    Json body = parse_json(peek.one("SELECT body FROM forensic_queue WHERE flight = '102'"));
    body["privacy_notice_version"] = "old";
    peek.exec("UPDATE forensic_queue SET body = '" + body.dump() + "' WHERE flight = '102'");
    peek.exec("UPDATE forensic_queue SET created = created - 31 * 86400 WHERE flight = '100'");
  }
  // The expired row goes at the start of a pass, and a terminal batch is stored, even while
  // the server refuses.
  BackendDispatchEnvelope end = finish("7", kSession);
  ASSERT_FALSE(delivery->terminal(end).has_value());
  ASSERT_FALSE(delivery->flush().has_value());
  EXPECT_EQ(rig.rows().size(), 20U);  // 20 points, the expired one gone, the terminal one stored
  EXPECT_EQ(state_of(*delivery), "SERVER_NOT_ENABLED");
  EXPECT_TRUE(rig.transport->bodies(FLIGHT_EVIDENCE_ENDPOINT).empty());

  enabled = true;
  // Without this step the refusal cached by the previous pass would still apply and the new answer
  // would not be asked for.
  rig.mono += 30;
  ASSERT_FALSE(delivery->flush().has_value());
  const std::vector<Json> uploads = rig.transport->bodies(FLIGHT_EVIDENCE_ENDPOINT);
  // Eight rows were taken, oldest first; two were held back, so six went out.
  std::string sent_flights;
  for (const Json& upload : uploads) sent_flights += upload["flight_id"].dump() + " ";
  // Once flight 100 has expired, the eight oldest rows are 139, 102, 137, 104, 135, 106, 133 and
  // 108. Taking out 102 and 104 leaves six. Held-back rows do use up places in a pass; the pass
  // does not reach further down the queue to replace them.
  ASSERT_EQ(uploads.size(), 6U) << sent_flights;
  EXPECT_EQ(uploads[0]["flight_id"], 139);
  EXPECT_EQ(uploads[1]["flight_id"], 137);
  EXPECT_EQ(uploads[2]["flight_id"], 135);
  SpoolPeek peek(rig.spool_path());
  // Holding a row back counts as an attempt, so it is deferred like a refused upload.
  EXPECT_EQ(peek.column("SELECT attempts FROM forensic_queue WHERE flight IN ('102', '104')"),
            (std::vector<std::string>{"1", "1"}));
  // Fourteen rows are left, two of them held back. Even if those two take places every time, a
  // pass still sends six of the other twelve, so three passes are more than enough. The 400
  // seconds make deferred rows due again.
  for (int pass = 0; pass < 3; ++pass) {
    rig.mono += 30;
    rig.wall += 400;
    ASSERT_FALSE(delivery->flush().has_value());
  }
  EXPECT_EQ(peek.column("SELECT flight FROM forensic_queue ORDER BY flight"), (std::vector<std::string>{"102", "104"}));
  EXPECT_EQ(state_of(*delivery), "PENDING_IDENTITY_OR_NOTICE_MISSING");
}

TEST(ForensicDeliveryFlush, FenixRowsWaitForTheCapability) {
  Rig rig;
  Json caps = full_capabilities();
  rig.transport->answer = [&](std::string_view endpoint, const Json& body) -> Result<Json> {
    if (endpoint == CAPABILITIES_ENDPOINT) return caps;
    return Json{{"batch_id", body["event_id"]}, {"status", "accepted"}};
  };
  auto delivery = rig.make();
  // Needed before the sample is prepared: Fenix capture is off until a negotiation has allowed it,
  // and the row would otherwise lack the block this test is about.
  ASSERT_TRUE(delivery->negotiate());
  Json sample = forensic_sample(1.0, 800.0);
  sample["fenix_approach_observations"] = fenix_block();
  BackendDispatchEnvelope envelope = point("42", kSession, sample);
  ASSERT_FALSE(delivery->prepare(envelope).has_value());
  // Another contract than the one erased in the prepare test. Together the two tests show that
  // losing either one is enough to withdraw the Fenix capability.
  caps.erase("fenix_frame_binding_contract");
  rig.mono += 30;
  ASSERT_FALSE(delivery->flush().has_value());
  EXPECT_EQ(state_of(*delivery), "PENDING_FENIX_CAPABILITY");
  EXPECT_EQ(rig.rows().size(), 1U);
  caps = full_capabilities();
  rig.mono += 30;
  // The two clocks do different work: the monotonic one lets the cached capabilities expire, the
  // wall clock brings the held-back row to its next attempt.
  rig.wall += 5;
  ASSERT_FALSE(delivery->flush().has_value());
  EXPECT_TRUE(rig.rows().empty());
}

// A delivery with its retry worker on the real clocks.
DeliveryOptions with_worker(const test::TempDir& dir, std::shared_ptr<ScriptedTransport> transport, double period) {
  DeliveryOptions options;
  options.config_dir = dir.path();
  options.server_url = kServer;
  options.api_key = kKey;
  options.transport = std::move(transport);
  options.retry_period_sec = period;
  options.release_dir = dir.path();
  return options;
}

TEST(ForensicDeliveryWorker, CloseReturnsAtOnceAndTheWorkerClosesTheSpool) {
  test::TempDir dir{"forensic_worker"};
  auto transport = std::make_shared<ScriptedTransport>();
  fs::create_directories(dir / "forensic_pending");
  const fs::path spool = dir / "forensic_pending" / spool_file_name(kServer, kKey);
  auto held = core::forensic_locks::Lease::take(spool.string() + ".lock");
  auto delivery = std::make_unique<Delivery>(with_worker(dir, transport, 0.05));
  BackendDispatchEnvelope end = finish("42", kSession);
  ASSERT_FALSE(delivery->terminal(end).has_value());
  EXPECT_EQ(state_of(*delivery), "TERMINAL_INIT_PENDING");
  ASSERT_FALSE((*held)->close().has_value());
  // The worker's passes bind the spool and store the batch; the server refuses uploads.
  for (int i = 0; i < 200 && delivery->pending_terminal() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(delivery->pending_terminal(), 0U);
  EXPECT_FALSE(delivery->close().has_value());
  EXPECT_FALSE(delivery->close().has_value());
  // close() does not wait for the worker, so the spool and its lock may still be in use when it
  // returns. The checks below are valid only after this wait, since the worker is the one that
  // closes the spool and lets go of the lease.
  ASSERT_TRUE(delivery->wait_worker_finished(5.0));
  EXPECT_FALSE(delivery->spool_open());
  EXPECT_TRUE(core::forensic_locks::Lease::take(spool.string() + ".lock").ok());
  SpoolPeek peek(spool);
  EXPECT_EQ(peek.one("SELECT flight FROM forensic_queue"), "42");
}

// The send threads' hand-offs, the worker's passes and the window's status reads meet: every
// batch ends acknowledged or in the spool, and close ends the worker.
TEST(ForensicDeliveryWorker, HandOffsConcurrentWithPasses) {
  test::TempDir dir{"forensic_concurrent"};
  auto transport = std::make_shared<ScriptedTransport>();
  transport->answer = [](std::string_view endpoint, const Json& body) -> Result<Json> {
    if (endpoint == CAPABILITIES_ENDPOINT) return full_capabilities();
    if (endpoint == FLIGHT_EVIDENCE_ENDPOINT) return Json{{"batch_id", body["event_id"]}, {"status", "accepted"}};
    return Json::object();
  };
  auto delivery = std::make_shared<Delivery>(with_worker(dir, transport, 0.001));
  std::thread sender([&] {
    for (int i = 0; i < 60; ++i) {
      // Times rise and altitudes fall from 900 by 1 per point, so no two samples are alike.
      BackendDispatchEnvelope envelope = point("42", kSession, forensic_sample(1.0 + i, 900.0 - i));
      EXPECT_FALSE(delivery->prepare(envelope).has_value());
      // The empty reply acknowledges nothing, which leaves the row to the worker. Batches thus
      // travel through the spool and the evidence endpoint while new ones are still being added.
      EXPECT_FALSE(delivery->response(envelope, Json::object()).has_value());
      // True for i = 19, 39 and 59, which gives three terminal batches for flights of those
      // numbers.
      if (i % 20 == 19) {
        BackendDispatchEnvelope end = finish(std::to_string(i), kSession);
        EXPECT_FALSE(delivery->terminal(end).has_value());
      }
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(delivery->status()->is_object());
  sender.join();
  // Waits at most about five seconds for the worker to empty the spool after the last hand-off.
  for (int i = 0; i < 500 && (*delivery->status())["pending"] != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ((*delivery->status())["pending"], 0);
  // A lower bound, as the total depends on how hand-offs and passes interleave. Three is certain
  // because the terminal batches have no telemetry point to ride with and must go out through this
  // endpoint.
  EXPECT_EQ(transport->bodies(FLIGHT_EVIDENCE_ENDPOINT).size() >= 3, true);
  delivery->close();
  EXPECT_TRUE(delivery->wait_worker_finished(5.0));
}

// ---- over the loopback backend -------------------------------------------------------------

std::shared_ptr<HttpJsonBackendTransport> http_to(const test::FakeBackend& backend, double timeout = 2.0) {
  HttpJsonBackendTransportOptions options;
  options.base_url = backend.base_url();
  // The blanks are deliberate: the transport trims the key, and the trimmed form "k-123" has to be
  // the one in the request header and in the spool name.
  options.api_key = "  k-123 ";
  options.timeout_sec = timeout;
  return std::make_shared<HttpJsonBackendTransport>(options);
}

// The caller owns the wall clock value, and it must outlive the delivery. The monotonic clock is
// the real one here, so the 30 second capability cache runs in real time.
std::unique_ptr<Delivery> over_http(const test::TempDir& dir, const test::FakeBackend& backend,
                                    std::shared_ptr<HttpJsonBackendTransport> transport, double* wall) {
  DeliveryOptions options;
  options.config_dir = dir.path();
  options.server_url = backend.base_url();
  // Read from the transport before the next line moves the pointer away; in the opposite order
  // this would go through an empty pointer. Taking the key from there also keeps the delivery's
  // key equal to the trimmed one.
  options.api_key = transport->api_key();
  options.transport = std::move(transport);
  options.start_worker = false;
  options.wall = [wall] { return *wall; };
  options.release_dir = dir.path();
  return std::make_unique<Delivery>(std::move(options));
}

TEST(ForensicDeliveryOverHttp, CapabilitiesAndFlightEvidence) {
  test::FakeBackend backend;
  test::TempDir dir{"forensic_http"};
  double wall = 1800000000.0;
  // The short timeout limits the "hang" step, in which the backend takes the request and does not
  // reply, to about one second.
  auto transport = http_to(backend, 1.0);
  EXPECT_EQ(transport->api_key(), "k-123");
  backend.script(std::string(CAPABILITIES_ENDPOINT), {test::ReplyScript{200, {}, full_capabilities().dump()}});
  auto delivery = over_http(dir, backend, transport, &wall);
  EXPECT_EQ(delivery->spool_name(), spool_file_name(backend.base_url(), "k-123"));
  BackendDispatchEnvelope end = finish("0042", kSession);
  ASSERT_FALSE(delivery->terminal(end).has_value());
  SpoolPeek peek(dir / "forensic_pending" / delivery->spool_name());
  const std::string id = peek.one("SELECT digest FROM forensic_queue");

  const auto attempts = [&] { return peek.one("SELECT attempts FROM forensic_queue"); };
  // The steps share one row and build on one another, so attempts_after is a running count and
  // their order matters. Only the last reply has both the right id and a final status.
  struct Step {
    const char* name;
    test::ReplyScript reply;
    std::string attempts_after;  // "<none>": acknowledged
  };
  const std::vector<Step> steps{
      {"5xx", {503, {}, R"({"detail": "busy"})"}, "1"},
      {"hang", {200, {}, "{}", 0.0, test::ReplyScript::Mode::hang}, "2"},
      {"wrong id", {200, {}, Json{{"batch_id", std::string(64, 'a')}, {"status", "accepted"}}.dump()}, "3"},
      {"unknown status", {200, {}, Json{{"batch_id", id}, {"status", "queued"}}.dump()}, "4"},
      {"erased", {200, {}, Json{{"batch_id", id}, {"status", "erased"}}.dump()}, "<none>"},
  };
  for (const Step& step : steps) {
    backend.script(std::string(FLIGHT_EVIDENCE_ENDPOINT), {step.reply});
    // Longer than the deferrals reached in these steps, so the row is due in each pass.
    wall += 400;
    ASSERT_FALSE(delivery->flush().has_value()) << step.name;
    EXPECT_EQ(attempts(), step.attempts_after) << step.name;
  }
  EXPECT_EQ(state_of(*delivery), "ERASED");

  std::vector<test::RecordedRequest> uploads;
  std::size_t capability_requests = 0;
  for (const test::RecordedRequest& request : backend.requests()) {
    if (request.path == CAPABILITIES_ENDPOINT) ++capability_requests;
    if (request.path == FLIGHT_EVIDENCE_ENDPOINT) uploads.push_back(request);
  }
  EXPECT_EQ(capability_requests, 1U);  // the 30 s cache held through all five passes
  // One upload for each step, the hanging one included: the backend records a request that it does
  // not answer.
  ASSERT_EQ(uploads.size(), steps.size());
  const test::RecordedRequest& first = uploads.front();
  EXPECT_EQ(first.header("X-API-Key"), "k-123");
  ASSERT_TRUE(first.body.has_value());
  EXPECT_EQ((*first.body)["flight_id"].dump(), "42");
  // The backend's own check: the id is the batch's, recomputed from what arrived.
  EXPECT_EQ(*core::forensic::batch_id("0042", (*first.body)["session_id"].get<std::string>(), (*first.body)["payload"]),
            id);
}

TEST(ForensicDeliveryOverHttp, InlineWithTelemetryThroughTheHook) {
  test::FakeBackend backend;
  test::TempDir dir{"forensic_inline"};
  double wall = 1800000000.0;
  auto transport = http_to(backend);
  backend.script(std::string(CAPABILITIES_ENDPOINT), {test::ReplyScript{200, {}, full_capabilities().dump()}});
  std::shared_ptr<Delivery> delivery = over_http(dir, backend, transport, &wall);
  ASSERT_TRUE(delivery->negotiate());

  // The backend acknowledges whatever batch rides with the point.
  Json sample = forensic_sample(1.0, 800.0);
  BackendDispatchEnvelope probe = point("42", kSession, sample);
  {
    // The reply has to contain the batch id before the point is sent, so a twin delivery works it
    // out first. It starts fresh in its own folder with the same sample, ids, wall time and
    // capabilities, and therefore builds the same batch. Using the real delivery instead would
    // record the sample and leave a row behind.
    test::TempDir scratch{"forensic_probe"};
    double scratch_wall = wall;
    auto twin = over_http(scratch, backend, transport, &scratch_wall);
    ASSERT_TRUE(twin->negotiate());
    ASSERT_FALSE(twin->prepare(probe).has_value());
  }
  const std::string id = *core::forensic::batch_id("42", kSession, attached(probe));
  backend.script(test::kTelemetry,
                 {test::ReplyScript{200, {}, Json{{"status", "accepted"}, {"forensic", {{"batch_id", id}, {"status", "accepted"}}}}.dump()}});

  BackendDispatchHookOptions options;
  options.transport = transport;
  options.forensic_delivery = delivery;
  BackendDispatchHook hook(options);
  BackendDispatchEnvelope envelope = point("42", kSession, sample);
  // The hook runs the whole path: prepare() attaches the batch, the transport posts the point, and
  // response() reads the acknowledgement from the reply. ACCEPTED with nothing pending shows that
  // the row was removed without a pass.
  const BackendDispatchResult result = hook.dispatch_envelope(envelope);
  EXPECT_EQ(result.status, BackendDispatchStatus::ACCEPTED);
  const std::vector<test::RecordedRequest> requests = backend.requests();
  ASSERT_FALSE(requests.empty());
  const test::RecordedRequest& sent = requests.back();
  ASSERT_EQ(sent.path, test::kTelemetry);
  ASSERT_TRUE(sent.body.has_value());
  EXPECT_EQ((*sent.body)["payload"]["metadata"]["forensic_batch"]["privacy_notice_version"], "forensic_privacy_v1_30_90");
  EXPECT_EQ(state_of(*delivery), "ACCEPTED");
  EXPECT_EQ((*delivery->status())["pending"], 0);

  // Failing hand-offs only replace the status; the point still goes out.
  const std::size_t sent_before = backend.requests().size();
  BackendDispatchEnvelope broken = point("42", kSession, sample);
  // Text in place of a batch makes the hand-off fail inside the delivery, while the rest of the
  // envelope is still a valid point that the hook can send.
  broken.body["payload"]["metadata"]["forensic_batch"] = "text";
  (void)hook.dispatch_envelope(broken);
  // prepare failed first, then response
  EXPECT_EQ(*delivery->status(), (Json{{"state", "ACK_LOCAL_UNAVAILABLE"}}));
  EXPECT_EQ(backend.requests().size(), sent_before + 1);
  EXPECT_EQ(backend.requests().back().path, test::kTelemetry);
}

}  // namespace
}  // namespace flyvane_v2::integrations::forensic_delivery
