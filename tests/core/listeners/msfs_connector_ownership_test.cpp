/*
 * Tests how connector packets are read into a sender identity and how one sender among several
 * becomes the authority. The identity half calls the detail functions directly with small JSON
 * packets, comparing whole results or the reason a block was refused. The arbiter half feeds
 * packets through one fixture whose two clocks are plain members, so a test moves time by adding
 * to them and never sleeps. Order matters throughout the arbiter tests: sequence numbers, packet
 * counts and clock steps build up from one line to the next. The last test drives one arbiter from
 * two threads.
 */
#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/core/listeners/msfs_connector_ownership_detail.hpp"
#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"

namespace flyvane_v2::core {
namespace {

using test::ConnectorPacketSource;
using test::connector_identity;
using test::parse_json;

// ---------------------------------------------------------------------------------------
// Identity block

std::string reason_of(const Json& payload) {
  // Folds the three outcomes into one word so that a table row can name any of them. A malformed
  // reason wins over the legacy flag, and "valid" is left for a payload with neither.
  const auto parsed = msfs_connector_ownership_detail::payload_identity(payload);
  return parsed.malformed_reason.value_or(parsed.legacy ? "legacy" : "valid");
}

// Passing nullptr gives a block that is present but null, which is a different input from a
// payload without the key, although both must read as legacy.
Json with_identity(const Json& identity) { return Json{{"connector_identity", identity}}; }

// Starts from the helper's well-formed identity and replaces one member, so a row that fails can
// fail only because of that member.
Json identity_with(const char* key, Json value) {
  Json id = connector_identity();
  id[key] = std::move(value);
  return id;
}

// Each row pairs a payload with the single reason expected from it. The rows follow the members of
// the block, with accepted edge values beside the refused ones.
TEST(MSFSConnectorIdentity, ValidationReportsTheFirstFailingCheck) {
  struct Row {
    const char* name;
    Json payload;
    const char* reason;
  };
  // Breaks two members at once: the schema is in the wrong case and the version is gone. The row
  // built from it expects the schema reason, which fixes the schema check ahead of the version
  // check.
  Json wrong_schema_no_version = identity_with("schema", "FLYVANE_V2.MSFS_CONNECTOR_IDENTITY.V1");
  wrong_schema_no_version.erase("connector_version");
  const std::vector<Row> rows = {
      {"no block", Json::object(), "legacy"},
      {"null block", with_identity(nullptr), "legacy"},
      {"array block", with_identity(Json::array()), "connector_identity_not_object"},
      {"text block", with_identity("id"), "connector_identity_not_object"},
      {"well formed", with_identity(connector_identity()), "valid"},
      {"schema in upper case", with_identity(identity_with("schema", "FLYVANE_V2.MSFS_CONNECTOR_IDENTITY.V1")),
       "identity_schema_invalid"},
      {"several failures", with_identity(wrong_schema_no_version), "identity_schema_invalid"},
      {"instance id of 7", with_identity(identity_with("connector_instance_id", "abcdefg")), "connector_instance_id_invalid"},
      {"instance id with a dot", with_identity(identity_with("connector_instance_id", "abc.defgh")),
       "connector_instance_id_invalid"},
      {"instance id of 100 letters", with_identity(identity_with("connector_instance_id", std::string(100, 'a'))), "valid"},
      {"instance id in blanks", with_identity(identity_with("connector_instance_id", "  abcdefgh  ")), "valid"},
      {"pid 0", with_identity(identity_with("pid", 0)), "connector_pid_invalid"},
      {"pid -5", with_identity(identity_with("pid", -5)), "connector_pid_invalid"},
      {"pid null", with_identity(identity_with("pid", nullptr)), "connector_pid_invalid"},
      {"pid letters", with_identity(identity_with("pid", "abc")), "connector_pid_invalid"},
      {"pid beyond 64 bits", with_identity(identity_with("pid", parse_json("18446744073709551616"))),
       "connector_pid_invalid"},
      {"start date alone", with_identity(identity_with("process_start_utc", "2024-05-01")), "valid"},
      {"start with offset", with_identity(identity_with("process_start_utc", "2024-05-01T10:00:00+02:00")), "valid"},
      {"start month alone", with_identity(identity_with("process_start_utc", "2024-05")), "process_start_utc_invalid"},
      {"start impossible", with_identity(identity_with("process_start_utc", "2024-02-30")), "process_start_utc_invalid"},
      {"start free text", with_identity(identity_with("process_start_utc", "yesterday")), "process_start_utc_invalid"},
      {"no version", with_identity(identity_with("connector_version", "")), "connector_version_missing"},
      {"no build", with_identity(identity_with("connector_build_fingerprint", nullptr)),
       "connector_build_fingerprint_missing"},
  };
  // The trace puts the row's name into a failure message, since the expected reasons repeat and
  // would not tell the rows apart.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(reason_of(row.payload), row.reason);
  }
}

TEST(MSFSConnectorIdentity, NormalisesValuesAndPrefersTopLevelLaunchFacts) {
  // 100 letters inside blanks: the blanks go first, then the text is cut to 96. Over-long ids are
  // shortened rather than refused.
  Json id = connector_identity("  " + std::string(100, 'x') + " ");
  // A fractional pid is truncated towards zero, so 12.7 becomes 12 and still counts as a positive
  // number.
  id["pid"] = 12.7;
  // Holds both foldings of a host, upper case and a closing dot. They show only after the blank
  // top-level host is erased further down, because until then that one wins.
  id["target_host"] = "Connector.Example.";
  Json packet = with_identity(id);
  packet["connector_target_port"] = "not a port";  // present: wins, and is no number
  packet["connector_managed_by_launcher"] = "false";  // a present text counts as true
  packet["connector_target_host"] = "   ";            // present: wins, and trims to nothing
  auto parsed = msfs_connector_ownership_detail::payload_identity(packet);
  // An ASSERT, because the lines below dereference the optional and would be undefined behaviour
  // on an empty one.
  ASSERT_TRUE(parsed.identity);
  EXPECT_EQ(parsed.identity->connector_instance_id, std::string(96, 'x'));
  EXPECT_EQ(parsed.identity->pid, 12);
  EXPECT_FALSE(parsed.identity->target_port);
  EXPECT_TRUE(parsed.identity->managed_by_launcher);
  EXPECT_EQ(parsed.identity->target_host, "");

  // Zero differs from the unreadable text above: the text hides the block's port and leaves none,
  // while zero counts as not given and lets 55001 through.
  packet["connector_target_port"] = 0;  // empty: the block's port goes through
  packet.erase("connector_target_host");
  parsed = msfs_connector_ownership_detail::payload_identity(packet);
  EXPECT_EQ(parsed.identity->target_port, 55001);
  EXPECT_EQ(parsed.identity->target_host, "connector.example");

  // Without a block the top-level keys are not read at all.
  EXPECT_EQ(msfs_connector_ownership_detail::payload_identity(Json{{"connector_target_port", 1}}).identity, std::nullopt);
  // The packet still holds port 0 here, so this reads a present number that is not positive and
  // must yield nothing.
  EXPECT_EQ(msfs_connector_ownership_detail::positive_int(&packet["connector_target_port"]), std::nullopt);
  // Blanks around the number and an underscore between digits are both accepted, so " 4_2 " reads
  // as 42.
  const Json spaced = " 4_2 ";
  EXPECT_EQ(msfs_connector_ownership_detail::positive_int(&spaced), 42);
  const Json yes = true;
  EXPECT_EQ(msfs_connector_ownership_detail::positive_int(&yes), 1);
}

// The kept identity against a fresh reading, packet by packet: each packet changes one thing
// the reading depends on (a block member, its number kind, a launch fact at the top level,
// the block itself) or nothing, and some go back to an earlier packet's values.
TEST(MSFSConnectorIdentity, AKeptIdentityReadsAsAFreshOne) {
  // Turns all three parts of a reading into one text, so a single comparison covers the identity,
  // the legacy flag and the malformed reason, and a failure prints them all.
  const auto form = [](const msfs_connector_ownership_detail::PayloadIdentity& parsed) {
    return (parsed.identity ? parsed.identity->to_json().dump() : std::string("none")) + " legacy=" +
           (parsed.legacy ? "1" : "0") + " malformed=" + parsed.malformed_reason.value_or("-");
  };
  const Json base = with_identity(connector_identity());
  struct Row {
    const char* name;
    Json packet;
  };
  std::vector<Row> rows;
  // Appends a packet to the sequence. The position of each call matters, because what the memo has
  // kept when it meets a packet depends on the packets before it.
  const auto add = [&rows](const char* name, Json packet) { rows.push_back({name, std::move(packet)}); };
  add("first", base);
  add("the same again", base);
  add("another instance id", with_identity(identity_with("connector_instance_id", "connector-beta-02")));
  add("back to the first", base);
  add("pid as a float", with_identity(identity_with("pid", 4242.0)));
  add("pid as a text", with_identity(identity_with("pid", "4242")));
  add("an invalid schema", with_identity(identity_with("schema", "other")));
  // The lambda is called on the spot, so the copy of the base packet is edited in place and the
  // base itself stays intact for later rows.
  add("a block member removed", [&] {
    Json packet = base;
    packet["connector_identity"].erase("connector_build_fingerprint");
    return packet;
  }());
  add("a member added", with_identity(identity_with("connector_started_utc", "2026-12-19T08:00:01Z")));
  add("back to the first", base);
  // Tries every launch fact with six values: texts, a zero, a number, a flag and a null. Some of
  // them override the block and some fall through to it, and the memo has to notice the change in
  // either case.
  for (std::string_view fact : msfs_connector_ownership_detail::LAUNCH_FACT_KEYS) {
    for (const Json& value : {Json("launch-7"), Json(0), Json(55002), Json("10.0.0.9"), Json(true), Json(nullptr)}) {
      Json packet = base;
      packet[std::string(fact)] = value;
      add("a launch fact at the top level", std::move(packet));
    }
    // Going back to the plain packet after each fact catches a memo that sees a key appear but
    // misses that it has gone.
    add("the fact gone again", base);
  }
  // These members lie outside the identity and the launch facts, so the reading must come out the
  // same whether or not the memo reuses its kept one.
  add("other members of the packet change", [&] {
    Json packet = base;
    packet["connector_packet_sequence"] = 9;
    packet["TITLE"] = "PMDG 737-800";
    return packet;
  }());
  add("no block", Json{{"connector_target_port", 1}});
  add("a block that is no object", Json{{"connector_identity", "connector-alpha-01"}});
  add("a null block", Json{{"connector_identity", nullptr}});
  add("back to the first", base);
  // One memo serves all rows. With a new one for each row nothing would be carried over, and the
  // comparison could not catch a stale reading.
  msfs_connector_ownership_detail::PayloadIdentityMemo memo;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ": " + row.packet.dump());
    EXPECT_EQ(form(memo.of(row.packet)), form(msfs_connector_ownership_detail::payload_identity(row.packet)));
  }
}

TEST(MSFSConnectorIdentity, HostsTextsAndTimes) {
  // Addresses are brought to one spelling so that equal hosts compare equal. In the mapped address
  // the last four parts become two hex groups: 1.2 is 0x0102, written 102, and 3.4 is 0x0304,
  // written 304. The longest run of zero groups is the one shortened, so in 1:0:0:2:0:0:0:3 the
  // run of three wins over the earlier run of two.
  const std::vector<std::pair<const char*, const char*>> hosts = {
      {"127.0.0.1", "127.0.0.1"},
      {"0000:0000:0000:0000:0000:0000:0000:0001", "::1"},
      {"010.0.0.1", "010.0.0.1"},  // a leading zero makes it a host name
      {"::FFFF:1.2.3.4", "::ffff:102:304"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},  // the leftmost of two equal runs
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"fe80::1%Eth0", "fe80::1%eth0"},
      {"HOST.local..", "host.local"},
  };
  for (const auto& [in, out] : hosts) {
    const Json value = in;
    EXPECT_EQ(msfs_connector_ownership_detail::normalized_host(&value), out) << in;
  }
  // Values that are empty or false in their own kind all read as no text, so zero does not become
  // "0" nor false "False".
  for (const Json& empty : {Json(0), Json(false), Json::array(), Json(""), Json(nullptr)}) {
    EXPECT_EQ(msfs_connector_ownership_detail::text(&empty), "") << empty.dump();
  }
  // Unlike false, true does give a text, spelled with a capital.
  const Json yes = true;
  EXPECT_EQ(msfs_connector_ownership_detail::text(&yes), "True");
  // Texts are trimmed, then cut to the bound in code points, never bytes.
  struct Cut {
    // The input goes in as raw bytes, while the limit counts code points after trimming.
    std::string in;
    std::size_t limit;
    std::string out;
  };
  // The ill-formed row shows that replacement counts against the limit: "a" and U+FFFD fill the
  // two places and "b" is cut. Its literal is split because a hex escape would otherwise take the
  // "b" as another digit.
  const std::vector<Cut> cuts = {
      {"  abc\t", 3, "abc"},
      {"abcd", 3, "abc"},
      {" ab ", 2, "ab"},
      {"\xc3\xa9t\xc3\xa9", 3, "\xc3\xa9t\xc3\xa9"},  // five bytes, three code points
      {"\xc3\xa9t\xc3\xa9", 2, "\xc3\xa9t"},
      {"\xe2\x80\x83id\xe2\x80\x83", 2, "id"},  // blanks beyond ASCII are trimmed too
      {"a\xff" "b", 2, "a\xef\xbf\xbd"},         // an ill-formed byte reads as U+FFFD
  };
  for (const Cut& cut : cuts) {
    const Json value = cut.in;
    EXPECT_EQ(msfs_connector_ownership_detail::text(&value, cut.limit), cut.out) << cut.in;
  }
  // The bound applies to numbers too, after they are written out as text.
  const Json number = 12345;
  EXPECT_EQ(msfs_connector_ownership_detail::text(&number, 3), "123");

  // Basic and extended forms, week dates and a bare hour are accepted. Ranges are checked against
  // the calendar: 2020 has a week 53 and 2021 has not. A separator with nothing after it, such as
  // a closing "T" or a dot, makes the text invalid.
  const std::vector<std::pair<const char*, bool>> times = {
      {"2024-05-01", true},          {"20240501", true},         {"2024-05-01T10:15:00.123+02:00", true},
      {"20240501T101500", true},     {"2024-05-01 10", true},    {"2024-W01-1", true},
      {"2020-W53-4", true},          {"2021-W53-1", false},      {"2024-05-01T25:00", false},
      {"2024-05-01T10:61", false},   {"2024-13-01", false},      {"0000-01-01", false},
      {"2024-05-01T", false},        {"2024-05-01T10:15:00.", false},
  };
  for (const auto& [t, valid] : times) EXPECT_EQ(msfs_connector_ownership_detail::valid_iso8601(t), valid) << t;
}

TEST(MSFSConnectorIdentity, AircraftEvidenceIsFoldedAndCondensed) {
  // The empty "TITLE" must not hide the "title" that follows it: an empty value passes on to the
  // next key. The double blank inside the text shrinks to one and the outer blanks go.
  const auto evidence = msfs_connector_ownership_detail::aircraft_evidence(
      parse_json(R"({"TITLE": "", "title": " Airbus  A320 NEO ", "atc_type": "A20N", "runtime_adapter_hint": "Fenix"})"));
  EXPECT_EQ(evidence.title, "airbus a320 neo");
  EXPECT_EQ(evidence.icao, "a20n");
  EXPECT_EQ(evidence.profile, "fenix");
  const auto none = msfs_connector_ownership_detail::aircraft_evidence(Json::object());
  EXPECT_EQ(none.title + none.icao + none.profile, "");

  // Plain words and every text that needs more than lower-casing give what the full fold gives.
  const std::string long_title = "A" + std::string(130, 'b');
  // The long title has 131 letters and is cut to 128, leaving "a" and 127 times "b". The control
  // character 0x1f counts as a blank but 0x7f does not, and a title given as a number is read as
  // its digits.
  const std::vector<std::pair<Json, std::string>> titles = {
      {"PMDG 737-800 ", "pmdg 737-800"},  {"PMDG\t737", "pmdg 737"},      {"A\x1f" "320", "a 320"},
      {"Ä320 Neo", "ä320 neo"},            {long_title, "a" + std::string(127, 'b')}, {"~DEL\x7f", "~del\x7f"},
      {737, "737"},                        {"   ", ""},
  };
  for (const auto& [title, expected] : titles) {
    const auto got = msfs_connector_ownership_detail::aircraft_evidence(Json{{"TITLE", title}});
    EXPECT_EQ(got.title, expected) << title.dump();
  }
}

// ---------------------------------------------------------------------------------------
// Election and failover

class ArbiterTest : public ::testing::Test {
 protected:
  // The clocks capture the fixture and read its members at each call, so a change to now_ or wall_
  // reaches an arbiter that already exists. The arbiter must not outlive the fixture.
  MSFSConnectorSenderArbiter make(std::int64_t stable = 2, std::int64_t max_senders = 32) {
    return MSFSConnectorSenderArbiter({.stable_packet_count = stable,
                                       .stale_after_sec = 5.0,
                                       .max_senders = max_senders,
                                       .clock = [this] { return now_; },
                                       .wall_clock = [this] { return wall_; }});
  }
  // With the defaults, packets from different sources arrive from the same address. Identified
  // senders are still told apart by their instance id, but legacy ones only by host and port, so
  // tests with several legacy senders must pass the port.
  static SenderDecision feed(MSFSConnectorSenderArbiter& arbiter, const Json& packet, std::int64_t port = 50000,
                             const char* host = "127.0.0.1") {
    return arbiter.observe(packet, host, port);
  }
  // Drives ages, staleness and event times. The wall clock beside it supplies only the UTC texts,
  // and the two are moved independently.
  double now_ = 1000.0;
  double wall_ = 1766131200.0;  // 2025-12-19T08:00:00Z
};

// A packet without an identity block carries nothing to confirm over several packets, so the first
// one is accepted even though the fixture asks for two stable packets.
TEST_F(ArbiterTest, FirstLegacySenderIsAdoptedAtOnce) {
  auto arbiter = make();
  const auto decision = feed(arbiter, Json{{"TITLE", "Cessna"}}, 50000);
  EXPECT_TRUE(decision.accepted);
  EXPECT_EQ(decision.reason, "single_legacy_sender_adopted");
  EXPECT_EQ(decision.sender_key, "legacy@127.0.0.1:50000");
  EXPECT_TRUE(decision.authority_changed);
  // The event has no "previous" member because nobody held the authority before; a takeover event
  // carries one.
  EXPECT_EQ(arbiter.diagnostics()["events"].dump(),
            R"([{"event":"ownership_selected","monotonic_sec":1000.0,"current":"legacy@127.0.0.1:50000"}])");
  EXPECT_EQ(arbiter.diagnostics()["managed_or_adopted"], "adopted");
}

TEST_F(ArbiterTest, IdentitySenderIsElectedOnceStable) {
  for (std::int64_t stable : {2, 3}) {
    SCOPED_TRACE(stable);
    auto arbiter = make(stable);
    ConnectorPacketSource source;
    // Sends one packet fewer than needed. With a bound of 3, packets 1 and 2 stay pending and
    // packet 3 elects the sender.
    for (std::int64_t i = 1; i < stable; ++i) EXPECT_EQ(feed(arbiter, source.next()).reason, "stability_confirmation_pending");
    const auto elected = feed(arbiter, source.next());
    EXPECT_TRUE(elected.accepted);
    EXPECT_EQ(elected.reason, "first_stable_compatible_sender");
    EXPECT_EQ(elected.sender_key, "connector-alpha-01");
    EXPECT_EQ(feed(arbiter, source.next()).reason, "authoritative_sender");
  }
  // A step back during the election restarts the run above the highest sequence seen.
  auto arbiter = make();
  ConnectorPacketSource source;
  // Sets the last number used, so the next packet carries one more.
  source.set_sequence(9);
  (void)feed(arbiter, source.next());  // 10
  source.set_sequence(4);
  EXPECT_EQ(feed(arbiter, source.next()).reason, "stability_confirmation_pending");  // 5: run reset
  source.set_sequence(10);
  EXPECT_EQ(feed(arbiter, source.next()).reason, "stability_confirmation_pending");  // 11: run of 1
  EXPECT_TRUE(feed(arbiter, source.next()).accepted);                                 // 12
}

TEST_F(ArbiterTest, ExpectedLaunchIdElectsOnlyTheManagedSender) {
  auto arbiter = make();
  // The blanks show that the expected id is trimmed before it is compared; the packets below carry
  // it without them.
  arbiter.set_expected_managed_launch_id("  launch-1234  ");
  EXPECT_EQ(feed(arbiter, Json::object()).reason, "waiting_for_current_launcher_managed_sender");
  ConnectorPacketSource other(connector_identity("connector-other-1"));
  // This sender states a launch id inside its block, but the wrong one, so it is held back just
  // like the legacy packet that states none.
  other.identity()["managed_launch_id"] = "launch-9999";
  EXPECT_EQ(feed(arbiter, other.next(), 50001).reason, "waiting_for_current_launcher_managed_sender");
  ConnectorPacketSource managed(connector_identity("connector-managed"));
  // Here the launch id is given at the top level of the packet, which must count as much as one
  // inside the block.
  Json top = Json{{"connector_managed_launch_id", "launch-1234"}};
  EXPECT_EQ(feed(arbiter, managed.next(top), 50002).reason, "stability_confirmation_pending");
  EXPECT_EQ(feed(arbiter, managed.next(top), 50002).reason, "current_launcher_managed_sender");
  // The three are the legacy packet, the one with the other launch id and the managed sender's
  // first. Its second packet was accepted and is not counted.
  EXPECT_EQ(arbiter.diagnostics()["election_pending_packet_count"], 3);

  // The empty text clears the expectation; clear() keeps it.
  auto second = make();
  second.set_expected_managed_launch_id("launch-1234");
  second.clear();
  EXPECT_EQ(feed(second, Json::object()).reason, "waiting_for_current_launcher_managed_sender");
  second.set_expected_managed_launch_id("");
  EXPECT_EQ(feed(second, Json::object()).reason, "single_legacy_sender_adopted");
}

TEST_F(ArbiterTest, DuplicatesConflictsAndTheStaleBoundary) {
  auto arbiter = make();
  ConnectorPacketSource authority;
  const Json a320 = Json{{"title", "A320"}};
  (void)feed(arbiter, authority.next(a320));
  // The rest of the test compares other senders with this authority, so it stops here if the
  // election did not succeed.
  ASSERT_TRUE(feed(arbiter, authority.next(a320)).accepted);

  // The twin matches the authority's version and sends no title, so there is nothing to conflict
  // with. The other two each differ in one respect, and that difference names the reason.
  ConnectorPacketSource twin(connector_identity("connector-twin-02"));
  ConnectorPacketSource other_version(connector_identity("connector-newer-3", "3.0.0"));
  ConnectorPacketSource other_title(connector_identity("connector-title-4"));
  const auto twin_first = feed(arbiter, twin.next(), 50001);
  EXPECT_EQ(twin_first.reason, "compatible_duplicate_ignored");
  EXPECT_FALSE(twin_first.conflict);
  const auto newer = feed(arbiter, other_version.next(), 50002);
  EXPECT_EQ(newer.reason, "connector_version_mismatch");
  EXPECT_TRUE(newer.conflict);
  EXPECT_EQ(feed(arbiter, other_title.next(Json{{"title", "Other"}}), 50003).reason, "aircraft_title_mismatch");

  // Repeated authority sequence: turned away, counted stale, then accepted again.
  authority.set_sequence(1);
  EXPECT_EQ(feed(arbiter, authority.next()).reason, "non_monotonic_packet_sequence");
  authority.set_sequence(5);
  // Packet 6 follows packet 2: the authority's numbers have to rise but need not be consecutive.
  EXPECT_EQ(feed(arbiter, authority.next()).reason, "authoritative_sender");

  now_ += 5.0;  // exactly stale_after_sec: still fresh
  EXPECT_EQ(feed(arbiter, twin.next(), 50001).reason, "compatible_duplicate_ignored");
  // The authority's last accepted packet came at 1000.0, so 1005.0 was the last fresh moment and
  // 1005.001 is past it.
  now_ += 0.001;
  EXPECT_EQ(feed(arbiter, other_version.next(), 50002).reason, "connector_version_mismatch");  // never takes over
  // The takeover needs no further waiting because the twin's earlier ignored packets already count
  // towards its stability.
  const auto takeover = feed(arbiter, twin.next(), 50001);
  EXPECT_TRUE(takeover.accepted);
  EXPECT_TRUE(takeover.authority_changed);
  EXPECT_EQ(takeover.reason, "authoritative_sender_stale_compatible_failover");
  EXPECT_EQ(takeover.authoritative_sender_key, "connector-twin-02");
  const Json doc = arbiter.diagnostics();
  EXPECT_EQ(doc["takeover_count"], 1);
  // The exact text also fixes the order of the members, and the time is the arbiter's clock at the
  // takeover.
  EXPECT_EQ(doc["events"].back().dump(),
            R"({"event":"ownership_takeover","monotonic_sec":1005.001,"previous":"connector-alpha-01","current":"connector-twin-02"})");
  EXPECT_EQ(doc["stale_packet_count"], 2);  // the repeat, the mismatch while stale
}

TEST_F(ArbiterTest, FailoverWaitsForStabilityAndAMalformedAuthorityKeepsItsRole) {
  auto arbiter = make();
  ConnectorPacketSource authority;
  (void)feed(arbiter, authority.next());
  (void)feed(arbiter, authority.next());
  // Only the pid is spoiled, so the packet still comes from the elected sender. It is turned away
  // as a conflict, yet the authority does not change hands.
  Json broken = authority.next();
  broken["connector_identity"]["pid"] = 0;
  const auto refused = feed(arbiter, broken);
  EXPECT_EQ(refused.reason, "connector_pid_invalid");
  EXPECT_TRUE(refused.conflict);
  EXPECT_EQ(refused.authoritative_sender_key, "connector-alpha-01");

  now_ += 6.0;
  // First seen only after the authority went stale, so unlike a duplicate known from before it
  // must still collect its two packets.
  ConnectorPacketSource newcomer(connector_identity("connector-next-05"));
  EXPECT_EQ(feed(arbiter, newcomer.next(), 50001).reason, "stale_failover_stability_pending");
  EXPECT_TRUE(feed(arbiter, newcomer.next(), 50001).authority_changed);

  // A legacy sender takes over with its first packet once the authority is stale.
  now_ += 6.0;
  EXPECT_EQ(feed(arbiter, Json::object(), 50009).reason, "authoritative_sender_stale_compatible_failover");
}

TEST_F(ArbiterTest, TableAndEventsStayBounded) {
  // Room for two senders, so the third one forces a row out.
  auto arbiter = make(2, 2);
  ASSERT_TRUE(feed(arbiter, Json::object(), 1).accepted);  // the authority, seen first
  (void)feed(arbiter, Json::object(), 2);
  // Ports 1 and 2 were last seen at the same moment, so age alone would not decide between them;
  // the authority's role is what keeps port 1.
  now_ += 1.0;
  (void)feed(arbiter, Json::object(), 3);  // pushes out port 2, never the authority
  EXPECT_TRUE(arbiter.tracks_sender("legacy@127.0.0.1:1"));
  EXPECT_FALSE(arbiter.tracks_sender("legacy@127.0.0.1:2"));
  EXPECT_TRUE(arbiter.tracks_sender("legacy@127.0.0.1:3"));

  auto events = make();
  // Packets come 6 s apart, beyond the 5 s bound, so each one finds the authority stale. The first
  // is an adoption and the other 32 are takeovers, which makes 33 events for a list that holds 32.
  for (int i = 0; i < 33; ++i) {
    (void)feed(events, Json::object(), 1 + (i % 2));  // legacy senders alternate by failover
    now_ += 6.0;
  }
  const Json doc = events.diagnostics();
  EXPECT_EQ(doc["takeover_count"], 32);
  ASSERT_EQ(doc["events"].size(), 32U);
  // The oldest event, the first selection, has been dropped, so the list now opens with a
  // takeover.
  EXPECT_EQ(doc["events"][0]["event"], "ownership_takeover");

  events.record_malformed_packet();
  const Json after = events.diagnostics();
  // A packet that could not be read still counts as received: 33 observed and one malformed make
  // 34.
  EXPECT_EQ(after["received_packet_count"], 34);
  EXPECT_EQ(after["malformed_packet_count"], 1);
  events.clear();
  EXPECT_EQ(events.diagnostics()["selection_reason"], "no_sender_observed");
  EXPECT_TRUE(events.inventory().empty());
}

// ---------------------------------------------------------------------------------------
// Inventory and ownership document

TEST_F(ArbiterTest, NewArbiterDocument) {
  // Comparing the whole text fixes the names, the order of the members and the choice between
  // null, false and zero for a document without any sender.
  EXPECT_EQ(make().diagnostics().dump(),
            R"({"schema":"flyvane_v2.msfs_connector_ownership.v1","ownership_state":"absent",)"
            R"("selection_reason":"no_sender_observed","authoritative_sender_key":null,)"
            R"("authoritative_connector_instance":null,"authoritative_pid":null,"authoritative_connector_version":null,)"
            R"("managed_launch_id_present":false,"managed_launch_id":null,"managed_or_adopted":null,)"
            R"("authoritative_sender_age_sec":null,"authoritative_stream_state":"unresolved","duplicate_connector":false,)"
            R"("duplicate_connector_conflict":false,"compatible_duplicate_count":0,"conflicting_duplicate_count":0,)"
            R"("received_packet_count":0,"accepted_packet_count":0,"ignored_duplicate_packet_count":0,)"
            R"("election_pending_packet_count":0,"malformed_packet_count":0,"stale_packet_count":0,"takeover_count":0,)"
            R"("last_takeover_monotonic_sec":null,"last_takeover_utc":null,"events":[]})");
}

TEST_F(ArbiterTest, OwnershipStatesThroughElectionConflictAndStaleness) {
  auto arbiter = make();
  // The duplicate flags read alone are the document's, in every state below.
  const auto diagnostics = [&arbiter] {
    // Each read of the document also checks the separate flag query, with the clock standing still
    // between the two calls.
    Json doc = arbiter.diagnostics();
    EXPECT_EQ(arbiter.duplicate_connectors(),
              std::pair(doc["duplicate_connector"].get<bool>(), doc["duplicate_connector_conflict"].get<bool>()))
        << doc["ownership_state"];
    return doc;
  };
  ConnectorPacketSource authority;
  (void)feed(arbiter, authority.next());
  Json doc = diagnostics();
  EXPECT_EQ(doc["ownership_state"], "electing");
  // While no authority exists, the lone candidate is itself counted as a compatible duplicate.
  EXPECT_EQ(doc["duplicate_connector"], true);
  EXPECT_EQ(doc["compatible_duplicate_count"], 1);

  (void)feed(arbiter, authority.next());
  ConnectorPacketSource newer(connector_identity("connector-newer-3", "3.0.0"));
  now_ += 1.0;
  (void)feed(arbiter, newer.next(), 50002);
  doc = diagnostics();
  EXPECT_EQ(doc["ownership_state"], "conflicted");
  EXPECT_EQ(doc["authoritative_stream_state"], "active");
  EXPECT_EQ(doc["conflicting_duplicate_count"], 1);

  // Now 1005.0, exactly 5 s after the authority's last packet, so it is still fresh and its new
  // packet renews the stream from here.
  now_ += 4.0;
  (void)feed(arbiter, authority.next());
  now_ += 2.0;  // the newer connector silent for 6 s: no longer a duplicate
  doc = diagnostics();
  EXPECT_EQ(doc["ownership_state"], "streaming");
  EXPECT_EQ(doc["authoritative_sender_age_sec"], 2.0);
  now_ += 3.0;  // exactly 5 s since the last accepted packet
  EXPECT_EQ(diagnostics()["ownership_state"], "streaming");

  // Out-of-sequence packets keep the sender's row live while the stream goes stale.
  authority.set_sequence(0);
  // At 1010.5 the last accepted packet is 5.5 s old. The new one carries number 1 and is refused,
  // so it renews when the sender was last seen but not when it was last accepted.
  now_ += 0.5;
  (void)feed(arbiter, authority.next());
  doc = diagnostics();
  EXPECT_EQ(doc["ownership_state"], "authoritative_sender_stale");
  EXPECT_EQ(doc["authoritative_stream_state"], "stale");
  const Json rows = arbiter.inventory();
  EXPECT_EQ(rows[0]["stale"], false);
  EXPECT_EQ(rows[0]["authoritative"], true);
  // This sender has been silent for 9.5 s and no longer raises the duplicate flags, yet its row
  // keeps the verdict and the reason.
  EXPECT_EQ(rows[1]["compatible"], false);
  EXPECT_EQ(rows[1]["conflict_reason"], "connector_version_mismatch");
}

TEST_F(ArbiterTest, InventoryRowsInFirstSeenOrderWithAgesAndUtcTexts) {
  auto arbiter = make();
  (void)feed(arbiter, Json::object(), 1);
  now_ += 1.0;
  // Moved by another amount than now_, so a UTC text taken from the wrong clock would show. It is
  // not moved again, which is why the last packet's text reads 08:00:01.25.
  wall_ += 1.25;
  ConnectorPacketSource source;
  (void)feed(arbiter, source.next(), 2);
  now_ += 1.0;
  (void)feed(arbiter, Json::object(), 1);  // the legacy sender's latest packet comes last
  // Asks for ages at 992.0, before either sender was seen at 1000.0 and 1001.0. The differences
  // would be negative, and the rows must show 0.0 instead.
  const Json rows = arbiter.inventory(now_ - 10.0);
  ASSERT_EQ(rows.size(), 2U);
  // The legacy row prints null for what it cannot know and an empty object as its identity. A
  // whole second is written without a fraction, any other time with six digits.
  EXPECT_EQ(rows[0].dump(),
            R"({"sender_ip":"127.0.0.1","sender_port":1,"connector_instance_id":null,"authoritative":true,)"
            R"("compatible":true,"conflict_reason":null,"managed_by_launcher":false,"managed_launch_id":null,)"
            R"("managed_launch_id_present":false,"received_packet_count":2,"accepted_packet_count":2,)"
            R"("ignored_packet_count":0,"stale_packet_count":0,"first_seen_age_sec":0.0,"last_seen_age_sec":0.0,)"
            R"("first_seen_utc":"2025-12-19T08:00:00Z","last_seen_utc":"2025-12-19T08:00:01.250000Z","stale":false,)"
            R"("connector_version":null,"connector_build_fingerprint":null,"pid":null,"process_start_utc":null,)"
            R"("target_host":null,"target_port":null,"selection_reason":"authoritative_sender","connector_identity":{}})");
  EXPECT_EQ(rows[1]["connector_instance_id"], "connector-alpha-01");
  EXPECT_EQ(rows[1]["compatible"], true);  // a legacy authority has nothing to compare
  EXPECT_EQ(rows[1]["connector_identity"].size(), 14U);
}

TEST_F(ArbiterTest, ConcurrentObserveAndDiagnostics) {
  // Atomic because the arbiter reads it from both threads while the receiver moves it on. It is
  // declared before the arbiter, whose callback refers to it.
  std::atomic<double> clock{1000.0};
  MSFSConnectorSenderArbiter arbiter({.clock = [&clock] { return clock.load(); }});
  std::atomic<bool> done{false};
  // The packet sources live inside the thread and are used there alone; the arbiter and the two
  // atomics are all that is shared.
  std::thread receiver([&] {
    ConnectorPacketSource a;
    ConnectorPacketSource b(connector_identity("connector-second"));
    for (int i = 0; i < 500; ++i) {
      (void)arbiter.observe(a.next(), "127.0.0.1", 1);
      (void)arbiter.observe(b.next(), "127.0.0.1", 2);
      // Happens at i = 0, 100, 200, 300 and 400, so five times.
      if (i % 100 == 0) arbiter.record_malformed_packet();
      clock.store(clock.load() + 0.01);
    }
    done = true;
  });
  int reads = 0;
  while (!done.load()) {
    const Json doc = arbiter.diagnostics();
    // Both counts come from one document, so the relation holds only if the document is taken as
    // one consistent snapshot while packets arrive.
    EXPECT_LE(doc["accepted_packet_count"].get<std::int64_t>(), doc["received_packet_count"].get<std::int64_t>());
    (void)arbiter.inventory();
    // Switches the expectation on and off during the run, so the setter also competes with packets
    // being observed.
    arbiter.set_expected_managed_launch_id(reads % 2 == 0 ? "x" : "");
    ++reads;
  }
  receiver.join();
  // Read after the join, so the count is final: 500 rounds of two packets and five malformed ones
  // make 1005. How the threads interleaved must not change it.
  EXPECT_EQ(arbiter.diagnostics()["received_packet_count"], 1005);
}

}  // namespace
}  // namespace flyvane_v2::core
