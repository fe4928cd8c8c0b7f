/*
 * Drives the MSFS UDP listener from datagram to published result and checks what its readers and
 * observers see. Most tests start it on loopback, send from UdpPeer sockets and wait on its
 * counters, because receiving happens on another thread; others call process_datagram() directly,
 * so each step is finished when the call returns. Datagrams are parsed, put before the sender
 * arbiter, shown to the audit and coverage observers and published as a sample, payload and
 * diagnostics map. Several tests feed a lending and a holding listener alike: the test keeps the
 * second one's publications, so that listener can't reuse their storage and serves as the
 * reference. The last part follows the profile context, the confirmations sent to the connector's
 * control port and the rate feed.
 */
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"
#include "flyvane_v2/core/nav/fslabs_fcu_diagnostics.hpp"
#include "flyvane_v2/core/nav/msfs_nav_diagnostics.hpp"
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::core {
namespace {

using test::ConnectorPacketSource;
using test::connector_identity;
using test::parse_json;
using test::UdpPeer;

using ::flyvane_v2::test::eventually;

// Matches whole lines only, so a line that also carries a repeat count or other text at its end is
// not found.
bool has_line(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A listener on 127.0.0.1 port 0 with its log kept for the test.
class ListenerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so tests can run side by side; start() reads the
  // chosen one back from status(). Tests that need a fixed port or a collaborator change the
  // returned options before building the listener.
  MSFSUdpListenerOptions options() {
    MSFSUdpListenerOptions o;
    o.bind_host = "127.0.0.1";
    o.port = 0;
    o.automatic_fma_enabled = false;
    return o;
  }
  // Fills to_, so it must run before send(). An ASSERT in here leaves only this helper, not the
  // test that called it.
  void start(MSFSUdpTelemetryListener& listener) {
    auto started = listener.start();
    ASSERT_TRUE(started.ok()) << started.error().describe();
    ASSERT_TRUE(started.value());
    to_ = {"127.0.0.1", static_cast<std::uint16_t>(listener.status().port)};
  }
  // Sends and waits until the listener has seen it (published or counted by the arbiter).
  void send(MSFSUdpTelemetryListener& listener, UdpPeer& from, std::string_view bytes) {
    // The count is read before sending; read afterwards, it might already include the packet and
    // the wait would run out. Being received is not the same as being published, since the arbiter
    // may hold or ignore a packet, so tests that look at published state also call
    // wait_published().
    const auto before = listener.status().received_packet_count;
    ASSERT_TRUE(from.send(bytes, to_));
    ASSERT_TRUE(eventually([&] { return listener.status().received_packet_count > before; }));
  }
  void send_json(MSFSUdpTelemetryListener& listener, UdpPeer& from, const Json& packet) {
    send(listener, from, pyjson::dumps_compact(packet));
  }
  std::vector<std::string> logs(MSFSUdpTelemetryListener& listener) {
    // Draining removes the lines from the listener, so they are collected in log_ and each call
    // returns everything seen so far. A test can therefore look for an early line late, and has to
    // clear log_ if it wants to count only new ones.
    for (auto& line : listener.drain_logs(500)) log_.push_back(std::move(line));
    return log_;
  }
  // Options whose clocks stand still, so two listeners fed alike stamp alike.
  MSFSUdpListenerOptions fixed_clock_options() {
    MSFSUdpListenerOptions o = options();
    // Receive times and ages come from these two clocks. With both fixed, two listeners given the
    // same bytes can be compared as text without differences in their stamps.
    o.monotonic_clock = [] { return 500.0; };
    o.wall_clock = [] { return 1'800'000'000.0; };
    return o;
  }
  // One connector's datagrams, the i-th with the members of extra(i) added.
  static std::vector<std::string> connector_datagrams(int count, const std::function<Json(int)>& extra) {
    // One source builds the whole run, so the datagrams come from one sender with a continuing
    // sequence, as the election of a sender requires.
    ConnectorPacketSource source;
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(pyjson::dumps_compact(source.next(extra(i))));
    return out;
  }
  void wait_published(MSFSUdpTelemetryListener& listener, std::int64_t count) {
    // Accepts a higher count too, since the listener may publish further packets between two looks
    // at the status.
    ASSERT_TRUE(eventually([&] { return listener.status().packet_count >= count; })) << listener.status().packet_count;
  }

  // Address of the listener under test. Tests that don't go through start() set it themselves
  // before sending.
  platform::Ipv4Address to_;
  std::vector<std::string> log_;
};

// Follows one listener through two runs. Stopping withdraws the sample from operational use but
// keeps the raw sample and payload for inspection; starting again raises the generation and
// numbers the packets from 1.
TEST_F(ListenerTest, StartStopAndRestartKeepRawDataAndCountGenerations) {
  MSFSUdpTelemetryListener listener(options());
  // Stopping a listener that was not started is allowed and reports false, as does the second stop
  // further down.
  EXPECT_FALSE(listener.stop());
  start(listener);
  auto again = listener.start();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());  // already running: nothing changes
  const auto status = listener.status();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.bind_host, "127.0.0.1");
  EXPECT_NE(status.port, 0);
  EXPECT_EQ(status.listener_generation, 1);
  EXPECT_EQ(status.last_packet_ts_utc, std::nullopt);
  EXPECT_TRUE(has_line(logs(listener), "MSFS UDP listener started on 127.0.0.1:" + std::to_string(status.port) +
                                           " (profile=default)."));

  UdpPeer connector;
  send_json(listener, connector, parse_json(R"({"TITLE": "Cessna", "PLANE LATITUDE": 47.5})"));
  send_json(listener, connector, parse_json(R"({"TITLE": "Cessna", "PLANE LATITUDE": 47.6})"));
  wait_published(listener, 2);
  const auto sample = listener.latest_sample();
  ASSERT_NE(sample, nullptr);
  // Compares pointers, not contents: both readers must hand out the same published object, so no
  // copy is made per call.
  EXPECT_EQ(sample, listener.latest_raw_sample());  // the published object itself
  EXPECT_EQ(sample->listener_packet_sequence, 2);
  const auto payload = listener.latest_payload();
  EXPECT_EQ(payload, listener.latest_payload());

  EXPECT_TRUE(listener.stop());
  EXPECT_FALSE(listener.stop());
  const auto stopped = listener.status();
  EXPECT_FALSE(stopped.running);
  // The packet count belongs to the run and falls back to 0 at the stop. The raw sample and the
  // time of the last packet do not, which is why raw_sample_available is true while has_sample is
  // false.
  EXPECT_EQ(stopped.packet_count, 0);
  EXPECT_TRUE(stopped.raw_sample_available);
  EXPECT_FALSE(stopped.has_sample);
  EXPECT_EQ(stopped.freshness_reason, "listener_stopped");
  EXPECT_TRUE(stopped.last_packet_ts_utc.has_value());
  EXPECT_EQ(listener.latest_sample(), nullptr);
  // The raw reader still returns the very object taken before the stop, while latest_sample() just
  // above gives null. Callers that must not act on old data need the latter.
  EXPECT_EQ(listener.latest_raw_sample(), sample);
  EXPECT_EQ(listener.latest_payload(), payload);
  EXPECT_TRUE(has_line(logs(listener), "MSFS UDP listener stopped."));

  start(listener);
  EXPECT_EQ(listener.status().listener_generation, 2);
  // The kept sample belongs to generation 1, so the new run has to say that it has no packet of
  // its own yet and must not offer the old one as current.
  EXPECT_EQ(listener.operational_snapshot().reason, "listener_generation_changed_without_packet");
  EXPECT_EQ(listener.latest_raw_sample(), sample);
  send_json(listener, connector, parse_json(R"({"TITLE": "Cessna"})"));
  wait_published(listener, 1);
  EXPECT_EQ(listener.latest_sample()->listener_packet_sequence, 1);  // numbers start again
}

TEST_F(ListenerTest, ABusyPortIsAnErrorAndLeavesTheListenerStopped) {
  UdpPeer occupant;
  MSFSUdpListenerOptions o = options();
  // The peer already holds this port, so the bind must fail. The failure comes back as an error
  // value of kind OSError.
  o.port = occupant.address().port;
  MSFSUdpTelemetryListener listener(std::move(o));
  const auto started = listener.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind_name, "OSError");
  EXPECT_FALSE(listener.running());
  // The generation counts attempts to start, so it is 1 although the listener never ran.
  EXPECT_EQ(listener.status().listener_generation, 1);
}

// Sends one bad datagram after another to the same running listener, then a strange but readable
// one, to show that the receive thread carries on and that refused packets leave packet_count at
// 0.
TEST_F(ListenerTest, MalformedDatagramsAreCountedLoggedAndSurvived) {
  MSFSUdpTelemetryListener listener(options());
  start(listener);
  UdpPeer connector;
  struct Row {
    const char* name;
    std::string bytes;
    const char* line;  // nullptr: the packet is kept
  };
  // 300 opening and closing brackets: well-formed JSON, but deeper than the parser's limit of 256
  // levels.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::vector<Row> rows = {
      {"not UTF-8", "{\"TITLE\": \"\xff\"}", "MSFS UDP packet ignored: payload is not UTF-8."},
      // Ill-formed bytes outside a string, after the value and as an encoded surrogate are
      // not UTF-8 either, never invalid JSON.
      {"not UTF-8 where a key belongs", "{\xc3\x28: 1}", "MSFS UDP packet ignored: payload is not UTF-8."},
      {"not UTF-8 after the value", "{\"a\": 1} \xff", "MSFS UDP packet ignored: payload is not UTF-8."},
      {"encoded surrogate", "{\"TITLE\": \"\xed\xa0\x80\"}", "MSFS UDP packet ignored: payload is not UTF-8."},
      {"lone surrogate escape in a broken document", "{\"TITLE\": \"\\ud800\", }",
       "MSFS UDP packet ignored: invalid JSON (Expecting property name enclosed in double quotes)."},
      {"byte-order mark", "\xEF\xBB\xBF{}", nullptr},
      {"empty", "", nullptr},
      {"array root", "[]", "MSFS UDP packet ignored: JSON root must be an object."},
      {"text root", "\"x\"", "MSFS UDP packet ignored: JSON root must be an object."},
      {"nested too deep", "{\"a\": " + deep + "}", nullptr},
  };
  std::int64_t malformed = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    send(listener, connector, row.bytes);
    // Each row must raise the malformed count by exactly one. The expected number is raised in the
    // same expression, so a row that isn't counted makes this line fail at that row.
    EXPECT_EQ(listener.status().malformed_packet_count, ++malformed);
    // A null line skips only this look at the log; the datagram still had to be counted as
    // malformed above.
    if (row.line != nullptr) {
      // Rows may share a reason, as the four that are not UTF-8 do, and a repeated reason isn't
      // logged again at once. The check still holds because logs() keeps the line from the first
      // of them.
      EXPECT_TRUE(has_line(logs(listener), row.line));
    }
  }
  const auto lines = logs(listener);
  // Four rows are invalid JSON in different ways: the broken document with a surrogate escape, the
  // byte-order mark, the empty datagram and the deep nesting. Each has its own reason text and so
  // its own line.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("MSFS UDP packet ignored: invalid JSON (", 0) == 0; }),
            4);
  EXPECT_EQ(listener.status().packet_count, 0);

  // Tolerated forms: NaN and Infinity literals, a lone surrogate escape, a huge exponent,
  // an integer beyond 64 bits, the last of two equal keys.
  send(listener, connector,
       R"({"TITLE": "A\ud800B", "PLANE LATITUDE": NaN, "ts": 1e400, "connector_packet_sequence": 18446744073709551616,)"
       R"( "PLANE LONGITUDE": Infinity, "k": 1, "k": 2, "aircraft_title": "Caf\u00e9 )" "\xc3\xa9" R"("})");
  wait_published(listener, 1);
  const auto payload = listener.latest_payload();
  // The lone surrogate escape is replaced by U+FFFD, three bytes in UTF-8, and the letters around
  // it stay.
  EXPECT_EQ((*payload)["TITLE"], "A\xEF\xBF\xBD" "B");
  EXPECT_EQ((*payload)["k"], 2);
  EXPECT_EQ((*payload)["aircraft_title"], "Caf\xc3\xa9 \xc3\xa9");
  // 18446744073709551616 is one more than an unsigned 64-bit integer can hold. The packet is kept,
  // but its sequence is treated as absent and not cut to some other number.
  EXPECT_EQ(listener.latest_raw_sample()->source_packet_sequence, std::nullopt);
}

// Garbage at 16 datagrams a second must not push the flight's own lines out of the log: one
// line a second per reason, the first as it is and then with the count, on the listener's
// own monotonic clock.
TEST_F(ListenerTest, AFloodOfIgnoredDatagramsIsLoggedOnceASecondWithItsCount) {
  // Atomic, because the receive thread reads the clock while the test moves it.
  std::atomic<double> clock{500.0};
  MSFSUdpListenerOptions o = options();
  o.monotonic_clock = [&clock] { return clock.load(); };
  MSFSUdpTelemetryListener listener(std::move(o));
  start(listener);
  UdpPeer garbage;
  const std::string deep = "{\"a\": " + std::string(300, '[') + std::string(300, ']') + "}";
  const std::string line = "MSFS UDP packet ignored: invalid JSON (Nesting deeper than 256 levels).";
  // Keeps only the lines about ignored packets, so the line about the start doesn't disturb the
  // counts and comparisons below.
  const auto ignored_lines = [&] {
    std::vector<std::string> out;
    for (const std::string& l : logs(listener)) {
      if (l.starts_with("MSFS UDP packet ignored")) out.push_back(l);
    }
    return out;
  };
  // Of the sixteen equal datagrams the first is logged and fifteen are held back. The "[]" that
  // follows has another reason and is logged at once, which shows that the limit works per reason.
  for (int i = 0; i < 16; ++i) send(listener, garbage, deep);
  send(listener, garbage, "[]");
  EXPECT_EQ(ignored_lines(), (std::vector<std::string>{line, "MSFS UDP packet ignored: JSON root must be an object."}));

  // The repeats are told with their count once their second is over and the stream is quiet
  // (the clock moves, the socket's wait runs out)...
  clock = 501.0;
  // No datagram arrives after the clock moves, so the listener must write the summary by itself.
  // The fifteen held repeats are reported over the 1.0 s between 500 and 501.
  ASSERT_TRUE(eventually([&] { return ignored_lines().back() == line + " (repeated 15 times in 1.0 s)"; }))
      << ignored_lines().back();
  // ... and the rest when the listener stops.
  send(listener, garbage, deep);
  // Both datagrams fall into the second that began with the summary at 501, so neither gets a
  // line. The stop has to write them out, or their count would be lost; the clock hasn't moved,
  // hence 0.0 s.
  send(listener, garbage, deep);
  EXPECT_TRUE(listener.stop());
  EXPECT_EQ(ignored_lines().back(), line + " (repeated 2 times in 0.0 s)");
  // The four lines are the first deep datagram, the "[]", the summary of fifteen and the summary
  // of two.
  EXPECT_EQ(ignored_lines().size(), 4U);
}

// One sender is elected, then two others keep sending: one with a different version, which is a
// conflict, and one compatible, which is merely extra. Each repeats its fault with every packet,
// and the log must not.
TEST_F(ListenerTest, OwnershipRejectionsAreLoggedOncePerSenderAndReason) {
  MSFSUdpTelemetryListener listener(options());
  start(listener);
  UdpPeer authority;
  UdpPeer duplicate;
  ConnectorPacketSource main_source;
  ConnectorPacketSource other_version(connector_identity("connector-newer-3", "3.0.0"));
  ConnectorPacketSource twin(connector_identity("connector-twin-02"));
  // Two packets are needed to elect the sender. The first is received but not published, so the
  // published count is 1 afterwards and stays there.
  send_json(listener, authority, main_source.next());
  send_json(listener, authority, main_source.next());
  wait_published(listener, 1);
  for (int i = 0; i < 3; ++i) {
    send_json(listener, duplicate, other_version.next());
    send_json(listener, duplicate, twin.next());
  }
  const auto lines = logs(listener);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "MSFS connector ownership conflict: sender=connector-newer-3 reason=connector_version_mismatch."),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Extra compatible MSFS connector detected; sender=connector-twin-02 ignored."),
            1);
  const auto status = listener.status();
  // Three rounds of two foreign senders give six ignored packets, all of them counted although
  // only two lines were logged.
  EXPECT_EQ(status.ignored_duplicate_packet_count, 6);
  EXPECT_EQ(status.ownership_state, "conflicted");
  EXPECT_EQ(status.packet_count, 1);
  EXPECT_EQ(listener.connector_ownership_diagnostics()["authoritative_sender_key"], "connector-alpha-01");
}

// Follows one packet with awkward members into the sample, the payload and the log. The sample
// holds cleaned values and the listener's own stamps; the payload keeps what the sender wrote,
// apart from the members the listener adds or takes out.
TEST_F(ListenerTest, StampsAnnotationsAndPublication) {
  MSFSUdpTelemetryListener listener(options());
  start(listener);
  UdpPeer connector;
  ConnectorPacketSource source;
  Json extra = parse_json(R"({"ABSOLUTE TIME": 3600.5, "ts": 10.0, "source_sim_time": "nan",
      "source_sim_time_kind": "  sim_clock ", "SIM PAUSED": "Paused", "IS SLEW ACTIVE": "maybe",
      "aircraft_identity_refresh_state": " Loading ", "aircraft_identity_generation": 4,
      "connector_source_generation": 2, "msfs_listener_packet_sequence": 99,
      "aircraft_identity_probe_evidence": {"schema": "unvalidated"}})");
  (void)source.next();  // the election needs a run of two
  // The source counts on from the number set, so the next two packets are 41 and 42. They continue
  // one another, as the election needs, but not the packet thrown away before.
  source.set_sequence(40);
  send_json(listener, connector, source.next(extra));  // 41: stability pending
  send_json(listener, connector, source.next(extra));  // 42: elected and published
  wait_published(listener, 1);
  const auto sample = listener.latest_sample();
  ASSERT_NE(sample, nullptr);
  // The packet offers three times. ABSOLUTE TIME is used; ts with 10.0 is passed over, and so is
  // source_sim_time, whose text "nan" is no usable time.
  EXPECT_EQ(sample->source_ts, 3600.5);
  EXPECT_EQ(sample->source_ts_kind, "sim_clock");
  EXPECT_EQ(sample->paused, true);
  // "maybe" can't be read as a boolean, so the state is unknown and not false. The field still has
  // a freshness entry below, since freshness describes the member's arrival and not its value.
  EXPECT_EQ(sample->slew_active, std::nullopt);
  EXPECT_EQ(sample->aircraft_loading, true);
  // Two counts run side by side: the listener numbers what it publishes in this run, here 1, while
  // the sender's own sequence stands at 42.
  EXPECT_EQ(sample->listener_packet_sequence, 1);
  EXPECT_EQ(sample->source_packet_sequence, 42);
  EXPECT_EQ(sample->source_instance_id, "connector-alpha-01");
  EXPECT_EQ(sample->aircraft_identity_generation, 4);
  EXPECT_EQ(sample->profile_generation, 4);  // the hint generation the listener filled in
  ASSERT_TRUE(sample->received_at_utc.has_value());
  EXPECT_EQ(sample->received_at_utc->back(), 'Z');
  // source_generation is the 2 from connector_source_generation, and the age is exactly 0.0 for a
  // packet that has just arrived.
  EXPECT_EQ(sample->field_freshness->dump(),
            R"({"paused":{"fresh":true,"age_sec":0.0,"source":"SIM PAUSED","source_generation":2},)"
            R"("slew_active":{"fresh":true,"age_sec":0.0,"source":"IS SLEW ACTIVE","source_generation":2}})");
  const auto payload = listener.latest_payload();
  // The sender used the listener's own member name. Its 99 remains in the payload, while the
  // sample's number comes from the listener and is 1, so the sample is the one to rely on.
  EXPECT_EQ((*payload)["msfs_listener_packet_sequence"], 99);  // the sender's value stays
  EXPECT_EQ((*payload)["runtime_adapter_hint"], "unknown");
  EXPECT_EQ((*payload)["runtime_adapter_hint_generation"], 4);
  // The block's schema isn't the accepted one, so it is taken out and can't reach a reader of the
  // payload unchecked.
  EXPECT_FALSE(payload->contains("aircraft_identity_probe_evidence"));
  const auto diagnostics = listener.latest_diagnostics();
  ASSERT_NE(diagnostics, nullptr);
  EXPECT_TRUE(diagnostics->contains("beacon_on"));
  // Setting the count back to 41 makes the source build packet 42 again, which gives the byte
  // count that the log line must name.
  source.set_sequence(41);
  const std::string bytes = pyjson::dumps_compact(source.next(extra));  // the bytes of packet 42
  EXPECT_TRUE(has_line(logs(listener), "MSFS UDP packet received from 127.0.0.1:" +
                                           std::to_string(connector.address().port) + " (" +
                                           std::to_string(bytes.size()) + " bytes, packet=1)."));
}

TEST_F(ListenerTest, OwnershipSignaturesStayBounded) {
  // The receive thread writes a packet's conflict line just after the arbiter counts the
  // packet, so the lines are read until the expected number is there (or the wait gives up).
  const auto conflict_lines = [&](std::int64_t max_senders, std::ptrdiff_t expected) {
    // Builds a fresh listener and arbiter for each limit and returns how many conflict lines it
    // logged for 300 refused senders.
    MSFSUdpListenerOptions o = options();
    o.connector_sender_arbiter =
        std::make_shared<MSFSConnectorSenderArbiter>(MSFSConnectorSenderArbiterOptions{.max_senders = max_senders});
    MSFSUdpTelemetryListener listener(std::move(o));
    start(listener);
    UdpPeer connector;
    // Each round uses a new instance name, so none of the conflicts repeats an earlier one; lines
    // that are missing are due to the bound and not to repetition.
    for (int i = 0; i < 300; ++i) {
      Json id = connector_identity("connector-" + std::to_string(100000 + i));
      id["pid"] = 0;  // refused as malformed: one (sender, reason) pair per instance
      EXPECT_TRUE(connector.send(pyjson::dumps_compact(Json{{"connector_identity", id}}), to_));
      // In batches the loopback buffer holds; the arbiter's count says when one is through.
      if (i % 25 == 24) {
        // Compares with i + 1 exactly, so a lost datagram shows up at its batch and not only in
        // the final count of lines.
        EXPECT_TRUE(eventually([&] { return listener.connector_ownership_diagnostics()["received_packet_count"] == i + 1; }));
      }
    }
    // The lambda runs twice in one test, so lines of the first listener must not be counted for
    // the second.
    log_.clear();
    std::ptrdiff_t count = 0;
    (void)eventually([&] {
      const auto lines = logs(listener);
      // logs() returns all lines collected since the clear, so the count is taken anew on each
      // look and not added up.
      count = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("MSFS connector ownership conflict: sender=connector-", 0) == 0;
      });
      return count >= expected;
    });
    return count;
  };
  // With room for 32 senders the arbiter drops old ones as new ones arrive. Their remembered pairs
  // go with them, so the record doesn't fill up and all 300 conflicts are logged.
  EXPECT_EQ(conflict_lines(32, 300), 300);   // pairs of pruned senders make room
  // With room for 400 none of the 300 senders is dropped, so no pair is released. The record is
  // full at 256 and the last 44 conflicts get no line.
  EXPECT_EQ(conflict_lines(400, 256), 256);  // every sender still tracked: new pairs go unlogged
}

// When the authoritative sender falls silent, another takes over. Its identity generations count
// from its own start, so the listener rewrites them to the number readers already know; otherwise
// the takeover would look like a change of aircraft.
TEST_F(ListenerTest, StaleFailoverRewritesTheIdentityGenerations) {
  std::atomic<double> now{100.0};
  auto arbiter = std::make_shared<MSFSConnectorSenderArbiter>(
      MSFSConnectorSenderArbiterOptions{.clock = [&now] { return now.load(); }});
  MSFSUdpListenerOptions o = options();
  o.connector_sender_arbiter = arbiter;
  MSFSUdpTelemetryListener listener(std::move(o));
  start(listener);
  UdpPeer first;
  UdpPeer second;
  ConnectorPacketSource a;
  ConnectorPacketSource b(connector_identity("connector-second-2"));
  const Json gen3 = Json{{"aircraft_identity_generation", 3}};
  send_json(listener, first, a.next(gen3));
  send_json(listener, first, a.next(gen3));
  wait_published(listener, 1);
  const Json gen7 = Json{{"aircraft_identity_generation", 7}, {"aircraft_identity_source_generation", 7}};
  send_json(listener, second, b.next(gen7));  // compatible duplicate while the authority is fresh
  // Six seconds without a packet make the first sender stale. The second has already been seen as
  // a compatible duplicate, so its next packet completes the failover and is published itself, as
  // number 2.
  now.store(now.load() + 6.0);
  send_json(listener, second, b.next(gen7));
  wait_published(listener, 2);
  const auto payload = listener.latest_payload();
  // The packet said 7 in both members; the payload says 3, the generation in force before the
  // failover.
  EXPECT_EQ((*payload)["aircraft_identity_generation"], 3);
  EXPECT_EQ((*payload)["aircraft_identity_source_generation"], 3);
  EXPECT_EQ((*payload)["connector_transport_failover"], true);
  EXPECT_FALSE(payload->contains("connector_adapter_hint_generation"));  // absent stays absent
  EXPECT_TRUE(has_line(logs(listener),
                       "MSFS connector transport failover completed: authoritative_sender=connector-second-2."));
}

// Checks the exact bytes of the command, the cleaning of its arguments and the refusals. The
// listener is not started: requests can be sent without a running receive thread.
TEST_F(ListenerTest, RunwayCommandBytesAndRefusals) {
  UdpPeer control;
  MSFSUdpListenerOptions o = options();
  // The peer takes its port first and the listener's is derived from it, since the listener sends
  // to its own port plus one. Nothing binds the lower port here.
  o.port = control.address().port - 1;  // the control port is the listener's port plus one
  MSFSUdpTelemetryListener listener(std::move(o));
  // The airport is trimmed, stripped of its hyphen and upper-cased, so " ed-df " goes out as EDDF.
  // The stage is trimmed and lower-cased.
  const auto sent = listener.request_runway_geometry("req-1", " ed-df ", " Post_Landing ");
  EXPECT_TRUE(sent);
  EXPECT_EQ(sent.failure_reason, "");
  // The identifier is 101 characters long and is cut to 64, counted in characters and not in
  // bytes: the accented letter and 63 times "x". The letter then goes out escaped.
  const auto utf = listener.request_runway_geometry("é" + std::string(100, 'x'), "KSEA", "arrival_context");
  EXPECT_TRUE(utf);
  const auto datagrams = control.wait_for(2);
  ASSERT_EQ(datagrams.size(), 2U);
  EXPECT_EQ(datagrams[0].bytes,
            R"({"arrival_icao":"EDDF","capture_stage":"post_landing","request_uuid":"req-1",)"
            R"("schema_version":"flyvane_v2.msfs_runway_geometry_command.v1"})");
  EXPECT_EQ(datagrams[1].bytes, R"({"arrival_icao":"KSEA","capture_stage":"arrival_context","request_uuid":"\u00e9)" +
                                    std::string(63, 'x') +
                                    R"(","schema_version":"flyvane_v2.msfs_runway_geometry_command.v1"})");
  // The refused rows are an airport of two characters, one of nine, an unknown stage and an empty
  // stage. The lengths 3 and 8 are accepted below, which fixes both ends of the range.
  for (const auto& [airport, stage] : std::vector<std::pair<const char*, const char*>>{
           {"ED", "post_landing"}, {"ABCDEFGHI", "post_landing"}, {"EDDF", "landing"}, {"EDDF", ""}}) {
    const auto refused = listener.request_runway_geometry("", airport, stage);
    EXPECT_FALSE(refused) << airport << " " << stage;
    EXPECT_EQ(refused.failure_reason, "invalid_control_request");
  }
  // The empty identifier is the same as in the refused calls, so it wasn't the reason for those
  // refusals.
  EXPECT_TRUE(listener.request_runway_geometry("", "ABC", "post_landing"));
  EXPECT_TRUE(listener.request_runway_geometry("", "ABCDEFGH", "post_landing"));
  // Two datagrams from the first part and two from the limits of the length. A refused request
  // that had still been sent would make this five or more.
  EXPECT_EQ(control.wait_for(4).size(), 4U);
}

// Each datagram is parsed into the storage of the payload published before the last one
// once nobody holds it: a payload a reader still holds never changes, and what is
// published reads exactly as when every payload stays held (no storage lent).
TEST_F(ListenerTest, APublishedPayloadLendsItsStorageOnlyOnceNobodyHoldsIt) {
  const std::vector<std::string> datagrams = connector_datagrams(6, [](int i) {
    Json extra = Json::object();
    extra["PLANE ALTITUDE"] = 1000.0 + i;
    // Packet 3 lacks a member its neighbours have, and from packet 4 on another is added. Storage
    // filled by one packet is thus reused for one with other keys, where a leftover member would
    // show.
    if (i != 3) extra["L:A_VARIABLE_NAME_OF_SOME_LENGTH"] = i;  // a packet of other keys between
    if (i >= 4) extra["INDICATED AIRSPEED"] = 140.5;
    return extra;
  });
  // Calling process_datagram() directly keeps everything on the test's thread, so which storage is
  // free at each step doesn't depend on timing.
  MSFSUdpTelemetryListener lending(fixed_clock_options());
  MSFSUdpTelemetryListener holding(fixed_clock_options());
  std::vector<std::shared_ptr<const Json>> held;
  std::shared_ptr<const Json> first;
  std::string first_text;
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    lending.process_datagram(datagrams[i], "127.0.0.1", 50000);
    holding.process_datagram(datagrams[i], "127.0.0.1", 50000);
    // Holding each payload of the second listener prevents any reuse there, which makes its output
    // the reference for the first.
    held.push_back(holding.latest_payload());
    // The arbiter elects the sender before anything is published.
    ASSERT_EQ(lending.latest_payload() == nullptr, held.back() == nullptr) << "datagram " << i;
    if (held.back() == nullptr) continue;
    if (first == nullptr) {
      // This one payload of the lending listener is kept to the end. Its text is recorded now and
      // compared after the loop, when later datagrams would have overwritten it if held storage
      // were reused.
      first = lending.latest_payload();
      first_text = pyjson::dumps(*first);
    }
    EXPECT_EQ(pyjson::dumps(*lending.latest_payload()), pyjson::dumps(*held.back())) << "datagram " << i;
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pyjson::dumps(*first), first_text);
  // A lower bound, so that the comparisons above can't pass merely because nothing was published.
  // The first of the six datagrams goes to the election.
  EXPECT_GE(lending.status().packet_count, 4);
  EXPECT_EQ(lending.status().packet_count, holding.status().packet_count);
}

// A reader that takes each new publication lets the previous one go only once the next is
// out: the payload and the switch map replaced a publication before are then taken back
// (the payload's storage for the next parse, the map written over when switches change).
// What a reader still holds never changes, and what is published reads exactly as when
// every publication stays held.
TEST_F(ListenerTest, PublicationsTheReaderLetGoAreTakenBackAndHeldOnesNeverChange) {
  const std::vector<std::string> datagrams = connector_datagrams(8, [](int i) {
    Json extra = Json::object();
    extra["PLANE ALTITUDE"] = 1000.0 + i;
    // Switches that change from packet to packet, and runs where they repeat.
    extra["LIGHT BEACON"] = (i / 2) % 2;
    // The beacon changes every two packets and the landing light turns on at packet 5, so the map
    // both changes and repeats along the stream.
    extra["LIGHT LANDING"] = i >= 5 ? 1 : 0;
    if (i == 6) extra["L:A_VARIABLE_NAME_OF_SOME_LENGTH"] = i;  // a packet of other keys between
    return extra;
  });
  MSFSUdpTelemetryListener lending(fixed_clock_options());
  MSFSUdpTelemetryListener holding(fixed_clock_options());
  std::vector<std::shared_ptr<const Json>> held;
  std::shared_ptr<const Json> current_payload;
  std::shared_ptr<const Json> current_map;
  std::shared_ptr<const Json> kept_map;  // one map a reader keeps throughout
  std::string kept_map_text;
  std::set<std::string> map_texts;
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    lending.process_datagram(datagrams[i], "127.0.0.1", 50000);
    holding.process_datagram(datagrams[i], "127.0.0.1", 50000);
    held.push_back(holding.latest_payload());
    held.push_back(holding.latest_diagnostics());
    // Assigning here drops the previous payload and map, after the new ones are already published.
    // The order matters: it is the pattern of a polling reader and decides when the listener may
    // take storage back.
    current_payload = lending.latest_payload();
    current_map = lending.latest_diagnostics();
    // Two entries are pushed per datagram, so the reference payload is the last but one and the
    // diagnostics map the last.
    ASSERT_EQ(current_payload == nullptr, held[held.size() - 2] == nullptr) << "datagram " << i;
    if (current_payload == nullptr) continue;
    ASSERT_NE(current_map, nullptr);
    if (kept_map == nullptr) {
      // This map stays held for the whole stream, so the listener has to leave it alone and write
      // its changes into another one.
      kept_map = current_map;
      kept_map_text = pyjson::dumps(*kept_map);
    }
    EXPECT_EQ(pyjson::dumps(*current_payload), pyjson::dumps(*held[held.size() - 2])) << "datagram " << i;
    EXPECT_EQ(pyjson::dumps(*current_map), pyjson::dumps(*held.back())) << "datagram " << i;
    map_texts.insert(pyjson::dumps(*current_map));
  }
  // Beacon and landing light pass through the four combinations off/off, on/off, off/on and on/on.
  // Fewer than three different texts would mean that the maps hardly changed and that overwriting
  // was barely tested.
  EXPECT_GE(map_texts.size(), 3U);  // the switches did change along the stream
  ASSERT_NE(kept_map, nullptr);
  EXPECT_EQ(pyjson::dumps(*kept_map), kept_map_text);
  EXPECT_GE(lending.status().packet_count, 6);
  EXPECT_EQ(lending.status().packet_count, holding.status().packet_count);
}

// A datagram parsed into storage taken back keeps the keys it shares with the one before in
// place, and the key-layout caches (the hint's, the adapter's, the packet index) answer for
// a layout they have seen. Whatever changes along the stream (a key renamed in place with
// the same count, renamed in case alone, an aircraft whose hint adds other members, the
// document bringing one of those members itself), the lending listener publishes what one
// whose every payload is new storage publishes.
TEST_F(ListenerTest, PayloadLayoutsThatComeBackReadAsFreshOnes) {
  // One stretch of the stream with its own set of keys. The flags add members which the listener
  // would otherwise write, or which it has to remove.
  struct Phase {
    const char* name;
    const char* title;
    std::optional<std::int64_t> identity_generation;
    const char* airspeed_key;
    bool document_dates_the_hint;  // the document brings the hint's time itself
    bool document_numbers_the_packet = false;  // the document brings the listener's packet number
    bool probe_block = false;  // a probe block the fence takes out before the hint is read
  };
  // The first layout comes back twice, after others have been in between. A cache that recognised
  // a layout by its number of keys alone would fail at the renamed airspeed key, where the count
  // stays the same.
  const Phase phases[] = {
      {"a PMDG 737", "PMDG 737-800", 1, "AIRSPEED INDICATED", false},
      {"the airspeed key renamed in place", "PMDG 737-800", 1, "AIRSPEED INDICATEX", false},
      {"renamed in case alone", "PMDG 737-800", 1, "airspeed indicated", false},
      {"another aircraft, another hint", "FenixSim A320", 2, "AIRSPEED INDICATED", false},
      {"an aircraft with no hint: a shorter tail", "Generic Trainer", 3, "AIRSPEED INDICATED", false},
      {"the hint back without a generation", "PMDG 737-800", std::nullopt, "AIRSPEED INDICATED", false},
      {"one tail member from the document", "PMDG 737-800", 4, "AIRSPEED INDICATED", true},
      {"the first layout again", "PMDG 737-800", 1, "AIRSPEED INDICATED", false},
      {"the document numbers its packets", "PMDG 737-800", 1, "AIRSPEED INDICATED", false, true},
      {"a refused probe block taken out", "PMDG 737-800", 1, "AIRSPEED INDICATED", false, false, true},
      {"the first layout once more", "PMDG 737-800", 1, "AIRSPEED INDICATED", false},
  };
  constexpr int kPerPhase = 6;  // the storage goes round three objects
  // The slat evidence is dated by the adapter's own clock, not by the listener's.
  const auto sample_text = [](const TelemetrySample& sample) {
    // This one time comes from another clock and would differ between the two listeners, so it is
    // removed from the copy before comparing. The block may be absent or not an object, hence the
    // test.
    Json fields = sample.to_dict();
    if (fields["slat_sensor_evidence"].is_object()) fields["slat_sensor_evidence"].erase("observed_at_utc");
    return pyjson::dumps(fields);
  };
  ConnectorPacketSource source;
  MSFSUdpTelemetryListener lending(fixed_clock_options());
  MSFSUdpTelemetryListener holding(fixed_clock_options());
  // Pointers to const void can own payloads and samples alike. The vector is there only to keep
  // them alive.
  std::vector<std::shared_ptr<const void>> held;
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    for (int i = 0; i < kPerPhase; ++i) {
      Json extra = Json::object();
      extra["TITLE"] = phase.title;
      // Without a generation the member is left out altogether, which gives a layout with one key
      // fewer and not a key with a null value.
      if (phase.identity_generation) extra["aircraft_identity_generation"] = *phase.identity_generation;
      extra["PLANE ALTITUDE"] = 1000.0 + i;
      // The key's name comes from the phase, but it is inserted at the same place each time, so
      // only the name changes and not the position.
      extra[phase.airspeed_key] = 140.0 + i;
      extra["SIM ON GROUND"] = 0;
      if (phase.document_dates_the_hint) extra["runtime_adapter_hint_observed_at_utc"] = "2027-01-01T00:00:00Z";
      if (phase.document_numbers_the_packet) extra["msfs_listener_packet_sequence"] = 900 + i;
      if (phase.probe_block) extra["aircraft_identity_probe_evidence"] = "not a block";
      const std::string datagram = pyjson::dumps_compact(source.next(extra));
      lending.process_datagram(datagram, "127.0.0.1", 50000);
      holding.process_datagram(datagram, "127.0.0.1", 50000);
      held.push_back(holding.latest_payload());
      held.push_back(holding.latest_raw_sample());
      // The lending listener's payload is held only for this round, so its storage becomes free
      // again and later packets are parsed into it.
      const auto payload = lending.latest_payload();
      ASSERT_EQ(payload == nullptr, holding.latest_payload() == nullptr) << "packet " << i;
      if (payload == nullptr) continue;
      EXPECT_EQ(pyjson::dumps(*payload), pyjson::dumps(*holding.latest_payload())) << "packet " << i;
      EXPECT_EQ(sample_text(*lending.latest_raw_sample()), sample_text(*holding.latest_raw_sample())) << "packet " << i;
      // Both summaries are built up over the packets, so a value read from the wrong place in one
      // packet could still show here later.
      EXPECT_EQ(lending.air_ground_field_evidence_summary(), holding.air_ground_field_evidence_summary());
      EXPECT_EQ(lending.nav_guidance_evidence_summary(), holding.nav_guidance_evidence_summary());
    }
  }
  EXPECT_EQ(lending.status().packet_count, holding.status().packet_count);
}

// A datagram parsed into a payload taken back skips the members whose text repeats the
// one that payload was read from; a payload whose members the listener wrote over (the
// failover's identity generations) or erased (a refused probe block) offers no texts, so
// what is published reads as when every payload is new storage, packet after packet.
TEST_F(ListenerTest, RepeatedMemberTextsReadAsFreshAfterTheListenerRewroteThePayload) {
  // A plain double is enough: datagrams are processed on the test's own thread and no other thread
  // reads the clock.
  double now = 100.0;
  // Each listener gets an arbiter of its own, since a shared one would count each packet twice.
  // Both read the same clock, so their failovers fall on the same packet.
  const auto with_arbiter = [&] {
    MSFSUdpListenerOptions o = fixed_clock_options();
    o.connector_sender_arbiter = std::make_shared<MSFSConnectorSenderArbiter>(
        MSFSConnectorSenderArbiterOptions{.clock = [&now] { return now; }});
    return o;
  };
  MSFSUdpTelemetryListener lending(with_arbiter());
  MSFSUdpTelemetryListener holding(with_arbiter());
  std::vector<std::shared_ptr<const Json>> held;
  ConnectorPacketSource first;
  ConnectorPacketSource second(connector_identity("connector-second-2"));
  // Gives the same bytes to both listeners and compares their payloads at once. The lending
  // payload is released when the lambda returns; the reference stays in held.
  const auto send = [&](ConnectorPacketSource& source, std::int64_t port, Json extra) {
    const std::string datagram = pyjson::dumps_compact(source.next(std::move(extra)));
    lending.process_datagram(datagram, "127.0.0.1", port);
    holding.process_datagram(datagram, "127.0.0.1", port);
    held.push_back(holding.latest_payload());
    const auto payload = lending.latest_payload();
    ASSERT_EQ(payload == nullptr, held.back() == nullptr);
    if (payload != nullptr) {
      EXPECT_EQ(pyjson::dumps(*payload), pyjson::dumps(*held.back()));
    }
  };
  // The document brings the failover's flag itself, so the failover writes values only and
  // adds no member.
  const auto generations = [](std::int64_t generation, double altitude) {
    return Json{{"aircraft_identity_generation", generation},
                {"aircraft_identity_source_generation", generation},
                {"connector_transport_failover", false},
                {"PLANE ALTITUDE", altitude}};
  };
  // The first packet only starts the election, so three of these four are published. Only the
  // altitude changes; the other members given here repeat their text and are the ones a parser may
  // skip.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("first sender " + std::to_string(i));
    send(first, 50000, generations(3, 1000.0 + i));
  }
  send(second, 50001, generations(7, 2000.0));  // a compatible duplicate while the authority is fresh
  // The first sender is now stale for both arbiters, so the next packet from the second completes
  // the failover. From there on the payload says generation 3 where the datagram says 7, so its
  // text no longer describes its stored value.
  now += 6.0;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("second sender after the failover " + std::to_string(i));
    // The altitude alternates between 2000 and 2001, so a datagram repeats the one two before it
    // exactly, and the last one in all but this member.
    send(second, 50001, generations(7, 2000.0 + (i % 2)));
  }
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("a refused probe block " + std::to_string(i));
    Json extra = generations(7, 2000.0);
    // Packets 0 and 3 carry the block and the others don't, so payloads with an erased member are
    // reused for datagrams that never had it.
    if (i % 3 == 0) extra["aircraft_identity_probe_evidence"] = "not a block";
    send(second, 50001, std::move(extra));
  }
  EXPECT_EQ(lending.status().packet_count, holding.status().packet_count);
  // Three packets of the first sender and twelve of the second make fifteen at most; the duplicate
  // before the failover isn't published. The bound ensures that both rewriting stages really took
  // part.
  EXPECT_GE(lending.status().packet_count, 14);
}

TEST_F(ListenerTest, ControlSendsOpenTheirSocketThroughTheGivenOpener) {
  int opened = 0;
  MSFSUdpListenerOptions o = options();
  // Stands in for the system: each call is counted and fails, so the test sees when the listener
  // tries to open a control socket without any network being involved.
  o.open_control_socket = [&opened]() -> Result<std::shared_ptr<platform::UdpSocket>> {
    ++opened;
    return Error{"OSError", "[Errno 101] Network is unreachable"};
  };
  MSFSUdpTelemetryListener listener(std::move(o));
  const auto refused = listener.request_runway_geometry("req-1", "EDDF", "post_landing");
  EXPECT_FALSE(refused);
  // The reason is built from the kind of the error, OSError, and tells the caller that sending
  // failed. A refused argument gives invalid_control_request instead.
  EXPECT_EQ(refused.failure_reason, "control_send_oserror");
  EXPECT_EQ(opened, 1);
  // A confirmable FSLabs context asks the same opener, and a failed opening sends nothing.
  listener.process_datagram(R"({"connector_instance_id": "connector-alpha-01", "connector_simconnect_generation": 4,)"
                            R"( "aircraft_identity_generation": 9})",
                            "127.0.0.1", 50000);
  // The packet has no connector_identity block, so there is no election to wait for and it is
  // published at once.
  EXPECT_EQ(listener.status().packet_count, 1);
  EXPECT_EQ(opened, 1);  // no committed context yet: nothing to confirm
  // Locked, an FSLabs profile, and identity generation 9 as in the packet: now a confirmation is
  // due and the opener is asked again. It fails once more, and the commit still returns normally.
  listener.set_aircraft_profile_context("fslabs_a321", "fslabs_a321", "fslabs_a321", true, 9);
  EXPECT_EQ(opened, 2);
}

// Records every call; fails on request.
class RecordingAudit : public MSFSSensorAuditObserver {
 public:
  bool start() override {
    std::lock_guard lock(mutex);
    ++starts;
    active_ = true;
    return true;
  }
  void observe_payload(std::shared_ptr<const Json> payload, const std::optional<Json>&, std::optional<std::int64_t>,
                       std::optional<std::int64_t>) override {
    // Throws before anything is recorded, so payloads holds only the observations that succeeded.
    if (fail) throw std::runtime_error("audit broke");
    std::lock_guard lock(mutex);
    // Keeps the snapshot alive. Tests can then check that what an observer was given is still
    // intact after later packets.
    payloads.push_back(std::move(payload));
  }
  [[nodiscard]] bool active() const override { return active_; }
  void finish(std::string_view reason) override {
    std::lock_guard lock(mutex);
    finishes.emplace_back(reason);
    active_ = false;
  }
  std::mutex mutex;
  int starts = 0;
  std::vector<std::shared_ptr<const Json>> payloads;
  std::vector<std::string> finishes;
  std::atomic<bool> fail{false};
  std::atomic<bool> active_{false};
};

// The audit gets a filtered view of each payload, taken before the listener adds its own members.
// It is an observer only: an exception from it must cost neither the packet nor the run.
TEST_F(ListenerTest, SensorAuditSeesAFencedSnapshotAndNeverStopsTheStream) {
  auto audit = std::make_shared<RecordingAudit>();
  MSFSUdpListenerOptions o = options();
  o.sensor_audit = audit;
  MSFSUdpTelemetryListener listener(std::move(o));
  start(listener);
  EXPECT_EQ(audit->starts, 1);
  UdpPeer connector;
  send_json(listener, connector,
            parse_json(R"({"TITLE": "A321", "msfs_fslabs_fcu_diagnostics": {"profile_generation": 0}})"));
  wait_published(listener, 1);
  {
    // The lock is released at the end of this block. Held any longer, it would block the receive
    // thread at the next packet and the wait for it.
    std::lock_guard lock(audit->mutex);
    ASSERT_EQ(audit->payloads.size(), 1U);
    EXPECT_FALSE(audit->payloads[0]->contains("msfs_fslabs_fcu_diagnostics"));  // no FSLabs-locked context
    EXPECT_FALSE(audit->payloads[0]->contains("msfs_listener_packet_sequence"));  // seen before annotation
  }
  // Only the audit's view loses the FCU block; the published payload still has it. Removing it
  // from the shared object would take it from the other readers too.
  EXPECT_TRUE(listener.latest_payload()->contains("msfs_fslabs_fcu_diagnostics"));
  EXPECT_EQ(listener.fslabs_audit_fence_status()["fcu_withheld"].dump(), R"({"profile_not_fslabs_locked":1})");

  audit->fail = true;
  // The audit throws on this packet, and it is published as number 2 all the same. The failure
  // appears in the log by its type.
  send_json(listener, connector, parse_json(R"({"TITLE": "A321"})"));
  wait_published(listener, 2);
  EXPECT_TRUE(has_line(logs(listener), "MSFS sensor audit observation failed safely: std::runtime_error."));
  EXPECT_TRUE(listener.stop());
  // Finished once and with the reason for the stop, although an observation failed before.
  EXPECT_EQ(audit->finishes, (std::vector<std::string>{"msfs_listener_stopped"}));
}

// Counts the calls of one coverage tracker.
class RecordingCoverage : public MSFSCoverageTracker {
 public:
  explicit RecordingCoverage(std::vector<std::string>& order, std::string name, std::mutex& mutex)
      : order_(order), name_(std::move(name)), mutex_(mutex) {}
  void record_packet(const MSFSCoveragePacket& packet) override {
    std::lock_guard lock(mutex_);
    // An entry reads like "fenix:default", the tracker and then the profile that was configured
    // when the packet was recorded.
    order_.push_back(name_ + ":" + packet.configured_profile);
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    order_.push_back(name_ + ":clear");
  }
  [[nodiscard]] Json summary() const override { return Json{{"name", name_}}; }
  [[nodiscard]] Json transitions() const override { return Json::array(); }

 private:
  std::vector<std::string>& order_;
  std::string name_;
  std::mutex& mutex_;
};

// A recording tracker in every slot, named after its aircraft.
void install_recording_coverage(MSFSUdpListenerOptions& o, std::vector<std::string>& calls, std::mutex& mutex) {
  // The names stand in the order of the tracker slots: index 1 is the slot
  // MSFSCoverageAircraft::fenix and index 7 is md83. A new aircraft needs its name at its own
  // index, or the entries would be labelled wrongly.
  const char* names[] = {"fbw", "fenix", "fslabs", "pmdg737", "pmdg777", "inibuilds", "md82", "md83"};
  for (std::size_t i = 0; i < 8; ++i) o.coverage_trackers[i] = std::make_shared<RecordingCoverage>(calls, names[i], mutex);
}

// Coverage must belong to one aircraft. The trackers are emptied when a run starts and again when
// the identity generation changes from 1 to 2, before the first packet of the new aircraft is
// recorded.
TEST_F(ListenerTest, CoverageTrackersAreClearedAtStartFedInOrderAndResetOnANewIdentity) {
  std::vector<std::string> calls;
  std::mutex mutex;
  MSFSUdpListenerOptions o = options();
  install_recording_coverage(o, calls, mutex);
  MSFSUdpTelemetryListener listener(std::move(o));
  start(listener);
  UdpPeer connector;
  send_json(listener, connector, parse_json(R"({"aircraft_identity_generation": 1})"));
  send_json(listener, connector, parse_json(R"({"aircraft_identity_generation": 1, "aircraft_identity_refresh_state": "loading"})"));
  send_json(listener, connector, parse_json(R"({"aircraft_identity_generation": 2})"));
  wait_published(listener, 3);
  std::lock_guard lock(mutex);
  // Clearing follows the order of the slots, with pmdg737 before pmdg777. Feeding has its own
  // order, with pmdg777 first, and the full list checks both.
  const std::vector<std::string> expected = {
      "fbw:clear", "fenix:clear", "fslabs:clear", "pmdg737:clear", "pmdg777:clear", "inibuilds:clear", "md82:clear",
      "md83:clear",
      // packet 1
      "fbw:default", "fenix:default", "fslabs:default", "pmdg777:default", "pmdg737:default", "inibuilds:default",
      "md82:default", "md83:default",
      // packet 2 is loading: no tracker sees it; packet 3 is a new identity generation
      "fbw:clear", "fenix:clear", "fslabs:clear", "pmdg737:clear", "pmdg777:clear", "inibuilds:clear", "md82:clear",
      "md83:clear",
      "fbw:default", "fenix:default", "fslabs:default", "pmdg777:default", "pmdg737:default", "inibuilds:default",
      "md82:default", "md83:default"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(listener.sensor_coverage_summary(MSFSCoverageAircraft::md83).dump(), R"({"name":"md83"})");
}

// Records each packet, then fails with the given error.
template <class Error>
class FailingCoverage final : public RecordingCoverage {
 public:
  using RecordingCoverage::RecordingCoverage;
  void record_packet(const MSFSCoveragePacket& packet) override {
    // Records first and throws afterwards, so the list proves that the tracker was called even
    // though it failed.
    RecordingCoverage::record_packet(packet);
    throw Error("coverage");
  }
};

TEST_F(ListenerTest, AFailingCoverageTrackerCostsNoSampleAndNoLaterTracker) {
  std::vector<std::string> calls;
  std::mutex mutex;
  MSFSUdpListenerOptions o = options();
  // Fills all slots with working trackers; two of them are then replaced by failing ones under the
  // same names, so the expected order stays the same.
  install_recording_coverage(o, calls, mutex);
  // The second tracker fed and the last one fail, each with its own kind of error.
  o.coverage_trackers[static_cast<std::size_t>(MSFSCoverageAircraft::fenix)] =
      std::make_shared<FailingCoverage<std::runtime_error>>(calls, "fenix", mutex);
  // The last tracker in the feeding order fails as well, with nothing after it to hide a failure
  // that ends the round too early.
  o.coverage_trackers[static_cast<std::size_t>(MSFSCoverageAircraft::md83)] =
      std::make_shared<FailingCoverage<std::logic_error>>(calls, "md83", mutex);
  MSFSUdpTelemetryListener listener(std::move(o));
  start(listener);
  UdpPeer connector;
  for (int i = 0; i < 3; ++i) send_json(listener, connector, parse_json(R"({"aircraft_identity_generation": 1})"));
  wait_published(listener, 3);
  EXPECT_EQ(listener.status().packet_count, 3);
  {
    std::lock_guard lock(mutex);
    std::vector<std::string> fed;
    // The clearing at the start is another matter and is left out, so that only the feeding calls
    // are compared.
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(fed),
                 [](const std::string& call) { return !call.ends_with(":clear"); });
    std::vector<std::string> expected;
    // Three packets times eight trackers give 24 calls. If the failure of fenix ended the round,
    // the six names after it would be missing from each packet.
    for (int i = 0; i < 3; ++i) {
      for (const char* name : {"fbw", "fenix", "fslabs", "pmdg777", "pmdg737", "inibuilds", "md82", "md83"}) {
        expected.push_back(std::string(name) + ":default");
      }
    }
    EXPECT_EQ(fed, expected);
  }
  std::vector<std::string> failures;
  for (const std::string& line : logs(listener)) {
    if (line.starts_with("MSFS sensor coverage")) failures.push_back(line);
  }
  // Two trackers fail on three packets each, six failures in all, and only one line is written for
  // each. With a packet many times a second, anything more would flood the log.
  EXPECT_EQ(failures, (std::vector<std::string>{"MSFS sensor coverage capture failed safely: std::runtime_error.",
                                                "MSFS sensor coverage capture failed safely: std::logic_error."}));
}

TEST_F(ListenerTest, ProfilesComeFromTheSharedCacheAndAChangedFileAppliesLater) {
  test::TempDir dir("msfs_listener_profiles");
  // Sets the file's time by hand, ten seconds back at first and the present later. Two writes in
  // quick succession could otherwise get the same time and the change would go unnoticed.
  const auto write = [&](const std::string& category, int offset) {
    std::ofstream(dir / "custom.json", std::ios::trunc) << R"({"name": "custom", "category": ")" << category << R"("})";
    std::filesystem::last_write_time(dir / "custom.json",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(offset));
  };
  write("airliner", -10);
  std::atomic<double> now{100.0};
  auto cache = std::make_shared<ProfileCache>(dir.path(), [&now] { return now.load(); });
  MSFSUdpListenerOptions o = options();
  // The name is trimmed and lower-cased before the lookup, so it finds custom.json.
  o.profile_name = " CUSTOM ";
  o.profile_cache = cache;
  MSFSUdpTelemetryListener listener(std::move(o));
  start(listener);
  EXPECT_EQ(listener.status().profile_name, "custom");
  UdpPeer connector;
  for (int i = 1; i <= 20; ++i) send_json(listener, connector, Json{{"TITLE", "Custom"}});
  wait_published(listener, 20);
  EXPECT_EQ(cache->file_loads(), 1U);  // not one read per packet
  write("turboprop", 0);
  // The cache looks at the file again by its own clock. Moving that by two seconds lets the next
  // packet see the change; without it the old profile would still be served.
  now.store(now.load() + 2.0);
  send_json(listener, connector, Json{{"TITLE", "Custom"}});
  wait_published(listener, 21);
  // One packet after the change brings one more load: the file is read when it has changed, not
  // whenever a packet arrives.
  EXPECT_EQ(cache->file_loads(), 2U);
  EXPECT_EQ(cache->load("custom")->category, "turboprop");
}

TEST_F(ListenerTest, RecordedPacketsGiveTheAdapterSamples) {
  MSFSUdpTelemetryListener listener(options());
  start(listener);
  UdpPeer connector;
  // A separate adapter given the same lines in the same order. What it returns shows that the
  // listener passes packets through without altering the flight values.
  adapters::MSFSTelemetryAdapter reference;
  std::int64_t n = 0;
  for (const std::string& line : test::fixture_lines("msfs_packets.jsonl")) {
    send(listener, connector, line);
    // Waiting for each packet before sending the next keeps the sample in step with its line, and
    // it also demands that every recorded line is published.
    wait_published(listener, ++n);
    const auto sample = listener.latest_raw_sample();
    TelemetrySample expected = reference.normalize(parse_json(line));
    // The listener's stamps and evidence bindings are the only differences.
    for (const char* field : {"lat", "lon", "ias_kts", "alt_msl_ft", "on_ground", "heading_true_deg", "ts"}) {
      EXPECT_EQ(sample->to_dict()[field], expected.to_dict()[field]) << "packet " << n << " " << field;
    }
  }
  const auto lines = logs(listener);
  // However many packets the recording has, only two of these lines are written, so normal traffic
  // doesn't fill the log.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("MSFS telemetry normalized: packet=", 0) == 0; }),
            2);
}

TEST_F(ListenerTest, LogsDrainInOrderWithinTheLimit) {
  MSFSUdpTelemetryListener listener(options());
  start(listener);  // one line
  UdpPeer connector;
  // Four reasons, one line each (a repeated reason would be held for its second).
  for (const char* bytes : {"[]", "\xff", "x", "{"}) send(listener, connector, bytes);
  // Five lines are waiting: the one from the start and four about ignored datagrams. The three
  // drains take 2, 1 and 2 of them, oldest first.
  const auto first = listener.drain_logs(2);
  ASSERT_EQ(first.size(), 2U);
  EXPECT_EQ(first[0].rfind("MSFS UDP listener started on ", 0), 0U);
  // A limit of 0 is treated as 1, so a caller who passes it still gets a line and the log still
  // moves on.
  EXPECT_EQ(listener.drain_logs(0).size(), 1U);
  EXPECT_EQ(listener.drain_logs().size(), 2U);
  EXPECT_TRUE(listener.drain_logs().empty());
}

// Looks for races and deadlocks between readers and the receive thread. The poller also writes,
// through set_diagnostic_context(), so both directions are covered.
TEST_F(ListenerTest, ConcurrentPollingDuringTraffic) {
  MSFSUdpTelemetryListener listener(options());
  start(listener);
  std::atomic<bool> done{false};
  std::thread poller([&] {
    while (!done.load()) {
      (void)listener.status();
      if (auto sample = listener.latest_sample()) (void)sample->lat;
      (void)listener.latest_payload();
      (void)listener.active_sender_inventory();
      (void)listener.drain_logs();
      listener.set_diagnostic_context("cruise");
    }
  });
  UdpPeer connector;
  for (int i = 0; i < 100; ++i) send(listener, connector, R"({"TITLE": "Cessna"})");
  EXPECT_EQ(listener.status().received_packet_count, 100);
  // Stops the listener while the poller is still calling it, which must be allowed. The poller is
  // ended afterwards and joined before the listener goes out of scope.
  EXPECT_TRUE(listener.stop());
  done = true;
  poller.join();
}

// A reader polling while datagrams arrive: each read holds the sample, payload, switch
// diagnostics and count of one datagram, with the qualification and status built from it.
TEST_F(ListenerTest, ConcurrentReadsPairTheSampleAndPayloadOfOneDatagram) {
  MSFSUdpTelemetryListener listener(options());
  start(listener);
  std::atomic<bool> done{false};
  // This set and torn are plain variables: only the reader touches them while it runs, and the
  // test reads them after join().
  std::set<std::int64_t> datagrams_seen;
  int torn = 0;
  std::thread reader([&] {
    while (!done.load()) {
      // A single read() returns everything at once. Separate calls to latest_sample() and
      // latest_payload() could fall on either side of a new datagram, so they can't be used for
      // this check.
      const MSFSListenerRead read = listener.read();
      const MSFSListenerSnapshot& seen = *read.published;
      if (seen.sample == nullptr) {
        // Before the first packet there must be nothing at all; a payload without its sample would
        // be half a publication.
        if (seen.payload != nullptr || seen.diagnostics != nullptr || seen.packet_count != 0) ++torn;
        continue;
      }
      // Latitude and number of the datagram, as the payload and the sample each carry them.
      const Json* number = find_entry(*seen.payload, "msfs_listener_packet_sequence");
      const Json* lat = find_entry(*seen.payload, "PLANE LATITUDE");
      // Number and latitude are each unique to a datagram, so a part taken from a neighbouring one
      // can't match by chance. The status and the qualification are checked against the same
      // packet count.
      const bool one = number != nullptr && number->is_number_integer() &&
                       number->get<std::int64_t>() == seen.packet_count &&
                       seen.sample->listener_packet_sequence == seen.packet_count &&
                       read.status.packet_count == seen.packet_count &&
                       read.qualification.listener_packet_count == seen.packet_count &&
                       read.qualification.raw_diagnostic_sample == seen.sample && lat != nullptr &&
                       lat->is_number() && seen.sample->lat == lat->get<double>() && seen.diagnostics != nullptr;
      if (!one) ++torn;
      datagrams_seen.insert(seen.packet_count);
    }
  });
  UdpPeer connector;
  for (int i = 0; i < 200; ++i) {
    Json packet = Json::object();
    packet["TITLE"] = "Cessna";
    // The latitude rises by 0.001 with each packet, so no two payloads carry the same one.
    packet["PLANE LATITUDE"] = 47.0 + 0.001 * i;
    (void)connector.send(pyjson::dumps_compact(packet), to_);
    // These sends don't wait for the listener, so that reading and receiving overlap. The short
    // pause keeps the socket's buffer from overflowing, since the wait below needs all 200
    // packets.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  wait_published(listener, 200);
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  // Without this the test could pass although the reader had run only before or after the traffic.
  EXPECT_GT(datagrams_seen.size(), 1U);  // the reads spanned the stream
  EXPECT_TRUE(listener.stop());
}

// Readers read what they took while the receive thread takes back the publications they let
// go: a publication still read must never be written over.
TEST_F(ListenerTest, ConcurrentReadersOfPublicationsTheListenerTakesBack) {
  MSFSUdpTelemetryListener listener(options());
  start(listener);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      // Serialising visits the whole payload while the listener works on later ones. The texts are
      // not compared; the point is that reading and taking back overlap.
      if (const auto payload = listener.latest_payload()) (void)pyjson::dumps_compact(*payload);
      if (const auto map = listener.latest_diagnostics()) (void)pyjson::dumps_compact(*map);
      // The sample's delivery diagnostics block too, read through a copy of the sample that
      // outlives the publication, as the window's pre-start buffer keeps one.
      if (const auto sample = listener.latest_raw_sample()) {
        // The copy shares the delivery diagnostics block with the published sample. That block
        // must stay untouched as long as the copy exists, even when the sample itself has been let
        // go.
        const TelemetrySample copy(*sample);
        if (copy.msfs_delivery_diagnostics) (void)pyjson::dumps_compact(*copy.msfs_delivery_diagnostics);
      }
    }
  });
  ConnectorPacketSource source;
  UdpPeer connector;
  for (int i = 0; i < 60; ++i) {
    Json extra = Json::object();
    // The beacon changes with each packet and the landing light every third, so the switch map
    // keeps changing and the listener has reason to reuse an old one.
    extra["LIGHT BEACON"] = i % 2;
    extra["LIGHT LANDING"] = (i / 3) % 2;
    send_json(listener, connector, source.next(extra));
  }
  EXPECT_EQ(listener.status().received_packet_count, 60);
  EXPECT_TRUE(listener.stop());
  done = true;
  reader.join();
}

}  // namespace
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
namespace {

// An observer that takes profile scopes (the window's NAV/FMA recorder offers them).
class ScopedAudit : public RecordingAudit {
 public:
  // Announces that this observer takes scopes. The scope test below relies on it, since
  // source_profile() is where the current profile and generation arrive.
  [[nodiscard]] bool has_source_profile() const override { return true; }
  void source_profile(std::string_view profile, std::optional<std::int64_t> generation) override {
    // Throws before recording, so scopes holds only the pushes that succeeded.
    if (fail_scope) throw std::logic_error("scope broke");
    std::lock_guard lock(mutex);
    // An entry reads like "fslabs_a321@3"; a missing generation is shown as -1.
    scopes.emplace_back(std::string(profile) + "@" + std::to_string(generation.value_or(-1)));
  }
  std::vector<std::string> scopes;
  std::atomic<bool> fail_scope{false};
};

// Each real change of the profile context opens a new profile generation. The audit may see the
// FCU envelope only if it carries the generation that was pushed to the audit as its scope.
TEST_F(ListenerTest, ProfileContextCommitsOpenGenerationsAndGateTheFcuEnvelope) {
  auto audit = std::make_shared<ScopedAudit>();
  MSFSUdpListenerOptions o = options();
  o.sensor_audit = audit;
  MSFSUdpTelemetryListener listener(std::move(o));
  // Names are trimmed and lower-cased, and a null name falls back to "default".
  listener.reconfigure(" FSLABS_A321 ");
  EXPECT_EQ(listener.status().profile_name, "fslabs_a321");
  listener.reconfigure(nullptr);
  EXPECT_EQ(listener.status().profile_name, "default");

  // The blank detection becomes null and the missing effective profile becomes "default". The next
  // call spells both differently but means the same, so it opens no generation.
  listener.set_aircraft_profile_context("Default", "  ", nullptr, false, 3);
  EXPECT_EQ(listener.profile_context().dump(),
            R"({"configured_profile":"default","detected_profile":null,"effective_profile":"default",)"
            R"("session_profile_locked":false,"identity_generation":3})");
  EXPECT_EQ(listener.profile_generation(), 1);
  listener.set_aircraft_profile_context("default", "", "default", false, 3);  // identical: no new generation
  EXPECT_EQ(listener.profile_generation(), 1);
  // Only the identity changes, from 3 to 4, and that is enough for generation 2.
  listener.set_aircraft_profile_context("default", "", "default", false, 4);
  EXPECT_EQ(listener.profile_generation(), 2);

  start(listener);
  listener.set_aircraft_profile_context("fslabs_a321", "fslabs_a321", "fslabs_a321", true, 4);
  // Read after the commit, because the commit itself opened the generation that the envelope now
  // has to name.
  const std::int64_t generation = listener.profile_generation();
  EXPECT_EQ(listener.fslabs_audit_fence_status()["audit_scoped_profile_generation"], generation);
  UdpPeer connector;
  const auto envelope = [](std::int64_t g) {
    return Json{{"TITLE", "A321"}, {"msfs_fslabs_fcu_diagnostics", Json{{"profile_generation", g}}}};
  };
  send_json(listener, connector, envelope(generation));
  // One generation behind: the envelope belongs to an earlier context. The packet is still
  // published, as the wait for two shows, but the audit gets it without the envelope.
  send_json(listener, connector, envelope(generation - 1));
  wait_published(listener, 2);
  {
    std::lock_guard lock(audit->mutex);
    ASSERT_EQ(audit->payloads.size(), 2U);
    EXPECT_TRUE(audit->payloads[0]->contains("msfs_fslabs_fcu_diagnostics"));
    EXPECT_FALSE(audit->payloads[1]->contains("msfs_fslabs_fcu_diagnostics"));
    EXPECT_EQ(audit->scopes.back(), "fslabs_a321@" + std::to_string(generation));
  }
  EXPECT_EQ(listener.fslabs_audit_fence_status()["fcu_withheld"].dump(), R"({"profile_generation_mismatch":1})");

  // A failing scope push withdraws the authorisation and is logged once.
  audit->fail_scope = true;
  listener.set_aircraft_profile_context("fslabs_a321", "fslabs_a321", "fslabs_a321", true, 5);
  // The context is the same and opens no generation, but the push failed before, so it is tried
  // again. That makes two failures with one line in the log.
  listener.set_aircraft_profile_context("fslabs_a321", "fslabs_a321", "fslabs_a321", true, 5);  // retried
  const Json fence = listener.fslabs_audit_fence_status();
  // Without a successful push the audit's scope is unknown, so no generation is authorised.
  // Leaving the earlier one in place would let envelopes through under a scope the observer
  // doesn't have.
  EXPECT_EQ(fence["audit_scoped_profile_generation"], nullptr);
  EXPECT_EQ(fence["audit_scope_failures"], 2);
  EXPECT_EQ(fence["last_audit_scope_error"], "std::logic_error");
  const auto lines = logs(listener);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "MSFS sensor audit profile scope failed safely: std::logic_error."),
            1);
}

// One connector packet with the navigation, FMA and FSLabs FCU blocks, through the real
// listener on loopback into the navigation collector, the FMA tracker and the FCU capture
// as their owners feed them; the FCU envelope reaches the audit only in the current scope.
TEST_F(ListenerTest, NavigationFmaAndFcuBlocksReachTheirDiagnosticsThroughTheListener) {
  auto audit = std::make_shared<ScopedAudit>();
  MSFSUdpListenerOptions o = options();
  o.sensor_audit = audit;
  MSFSUdpTelemetryListener listener(std::move(o));
  start(listener);
  listener.set_aircraft_profile_context("fslabs_a321", "fslabs_a321", "fslabs_a321", true, 7);
  const std::int64_t generation = listener.profile_generation();
  ConnectorPacketSource source;
  // Builds a packet in which only the FCU envelope's generation varies, so the two uses differ in
  // nothing but whether the fence lets the envelope through.
  const auto packet = [&source](std::int64_t fcu_generation) {
    Json p = parse_json(R"({"TITLE": "A321", "aircraft_identity_generation": 7,
      "aircraft_identity_refresh_state": "fresh", "connector_adapter_hint": "fslabs_a321",
      "connector_adapter_hint_generation": 7,
      "msfs_nav_diagnostics": {"schema_version": "flyvane_v2.msfs_nav_connector_raw.v1", "sequence": 1,
        "raw_nav": {"nav1_frequency_mhz": 110.5, "nav1_ident": "IZRH", "hsi_cdi_valid": true}},
      "msfs_fma_diagnostics": {"raw_sources": {"L:A32NX_FMA_LATERAL_MODE": 30, "L:A32NX_FMA_LATERAL_ARMED": 0,
        "L:A32NX_FMA_VERTICAL_MODE": 31, "L:A32NX_FMA_VERTICAL_ARMED": 0}},
      "msfs_fslabs_fcu_diagnostics": {"schema_version": "flyvane_v2.msfs_fslabs_fcu_raw.v1",
        "identity_generation": 7, "connector_instance_id": "connector-alpha-01",
        "raw_sources": {"L:FSL_FCU_HDG_MANAGED": 1, "L:VC_GSLD_FCU_LOC_Brt_Lt": 0.8}}})");
    Json& envelope = p["msfs_fslabs_fcu_diagnostics"];
    // The listener's generation is known only after the commit, so it is filled in here and not
    // written into the text above.
    envelope["profile_generation"] = fcu_generation;
    envelope["observed_at_utc"] = iso_time::iso_z(iso_time::now_utc());
    return source.next(p);
  };
  UdpPeer connector;
  send_json(listener, connector, packet(generation));  // the sender's election needs a run of two
  send_json(listener, connector, packet(generation));
  wait_published(listener, 1);
  const std::shared_ptr<const Json> published = listener.latest_payload();
  ASSERT_TRUE(published);

  msfs_nav_diagnostics::CollectorOptions collector_options;
  // No worker thread is started, so the collector's count can be read directly after observe().
  collector_options.start_worker = false;
  msfs_nav_diagnostics::MsfsNavDiagnosticCollector collector(std::move(collector_options));
  const Json context = parse_json(R"({"aircraft": "A321", "lat": 47.4})");
  msfs_nav_diagnostics::NavObservation observation;
  observation.session_active = true;
  observation.session_id = "sess-1";
  observation.phase = "approach";
  // Plain pointers without ownership: published and context must stay alive until observe() has
  // returned.
  observation.raw_payload = published.get();
  observation.context = &context;
  EXPECT_TRUE(collector.observe(observation));
  EXPECT_EQ(collector.diagnostics()["nav_diag_samples_collected"], 1);

  nav_fma_automatic::AutomaticNavFmaTracker tracker;
  nav_fma_automatic::SourceContext fma_context{"msfs", "fbw_a32nx"};
  fma_context.connector_instance_id = "connector-alpha-01";
  Json freshness = Json::object();
  Json presence = Json::object();
  // The tracker is told explicitly that each source is fresh and proven to exist; these markings
  // don't come from the packet.
  for (const std::string_view source : nav_fma_automatic::FBW_SOURCES) {
    freshness[std::string(source)] = "FRESH";
    presence[std::string(source)] = "PROVEN";
  }
  const std::vector<Json> records = tracker.observe(
      fma_context, (*published)["msfs_fma_diagnostics"]["raw_sources"], {.freshness = &freshness, .presence = &presence});
  // One call yields eight records. The second shows the lateral mode and the sixth the vertical
  // one: the raw values 30 and 31 come out as LOC_CPT and GS_TRACK.
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[1]["lateral_active"], "LOC_CPT");
  EXPECT_EQ(records[5]["vertical_active"], "GS_TRACK");

  fslabs_fcu_diagnostics::FslabsFcuCapture capture;
  std::shared_ptr<const Json> audited;
  {
    std::lock_guard lock(audit->mutex);
    // Two packets were sent and only one reached the audit: the one that merely started the
    // election is not shown to it.
    ASSERT_EQ(audit->payloads.size(), 1U);
    audited = audit->payloads[0];
  }
  // Takes the payload as the audit saw it, with the envelope let through, and gives the session,
  // the identity generation 7 and the profile generation that the envelope must match.
  const auto projected = capture.project(*audited, "fslabs_a321", "sess-1", 1, 7, generation);
  EXPECT_EQ(projected.values.dump(), R"({"L:FSL_FCU_HDG_MANAGED":1,"L:VC_GSLD_FCU_LOC_Brt_Lt":0.8})");

  // An envelope of another FSLabs generation is withheld from the audit: the capture sees
  // no envelope and withdraws what it projected.
  send_json(listener, connector, packet(generation - 1));
  wait_published(listener, 2);
  {
    std::lock_guard lock(audit->mutex);
    ASSERT_EQ(audit->payloads.size(), 2U);
    audited = audit->payloads[1];
  }
  EXPECT_FALSE(audited->contains(fslabs_fcu_diagnostics::ENVELOPE_KEY));
  // Same capture object as before, so it still knows the two sources it projected. With the
  // envelope gone it returns no values and marks both as no longer fresh, so the last values can't
  // pass for current ones.
  const auto withdrawn = capture.project(*audited, "fslabs_a321", "sess-1", 1, 7, generation);
  EXPECT_TRUE(withdrawn.values.empty());
  EXPECT_EQ(withdrawn.freshness.dump(),
            R"({"L:FSL_FCU_HDG_MANAGED":{"fresh":false},"L:VC_GSLD_FCU_LOC_Brt_Lt":{"fresh":false}})");
  EXPECT_EQ(capture.last_reason, "envelope_missing");
}

// A context the listener holds already, in whatever spelling, opens no generation; any one
// field that differs in its normal form does.
TEST_F(ListenerTest, ProfileContextOpensAGenerationOnlyWhenAFieldDiffers) {
  struct Row {
    const char* name;
    Json configured, detected, effective;
    bool locked;
    std::optional<std::int64_t> identity;
    bool opens;
  };
  // Each row is compared with the context fenix, fenix, fenix, unlocked, 7. The first two rows are
  // equal to it after trimming and lower-casing; each of the others differs in one field.
  const std::vector<Row> rows = {
      {.name = "the same",
       .configured = "fenix",
       .detected = "fenix",
       .effective = "fenix",
       .locked = false,
       .identity = 7,
       .opens = false},
      {.name = "other spelling",
       .configured = " Fenix",
       .detected = "FENIX",
       .effective = "fenix ",
       .locked = false,
       .identity = 7,
       .opens = false},
      {.name = "configured",
       .configured = "default",
       .detected = "fenix",
       .effective = "fenix",
       .locked = false,
       .identity = 7,
       .opens = true},
      {.name = "configured empty",
       .configured = "",
       .detected = "fenix",
       .effective = "fenix",
       .locked = false,
       .identity = 7,
       .opens = true},
      {.name = "no detection",
       .configured = "fenix",
       .detected = nullptr,
       .effective = "fenix",
       .locked = false,
       .identity = 7,
       .opens = true},
      {.name = "blank detection",
       .configured = "fenix",
       .detected = " ",
       .effective = "fenix",
       .locked = false,
       .identity = 7,
       .opens = true},
      {.name = "detected number",
       .configured = "fenix",
       .detected = 737,
       .effective = "fenix",
       .locked = false,
       .identity = 7,
       .opens = true},
      {.name = "effective",
       .configured = "fenix",
       .detected = "fenix",
       .effective = "pmdg737",
       .locked = false,
       .identity = 7,
       .opens = true},
      {.name = "locked",
       .configured = "fenix",
       .detected = "fenix",
       .effective = "fenix",
       .locked = true,
       .identity = 7,
       .opens = true},
      {.name = "identity",
       .configured = "fenix",
       .detected = "fenix",
       .effective = "fenix",
       .locked = false,
       .identity = 8,
       .opens = true},
      {.name = "no identity",
       .configured = "fenix",
       .detected = "fenix",
       .effective = "fenix",
       .locked = false,
       .identity = std::nullopt,
       .opens = true},
  };
  MSFSUdpTelemetryListener listener(options());
  const std::string held =
      R"({"configured_profile":"fenix","detected_profile":"fenix","effective_profile":"fenix",)"
      R"("session_profile_locked":false,"identity_generation":7})";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Puts the starting context back before each row. This may open a generation itself if the row
    // before changed something, so the number is read only afterwards.
    listener.set_aircraft_profile_context("fenix", "fenix", "fenix", false, 7);
    ASSERT_EQ(listener.profile_context().dump(), held);
    const std::int64_t generation = listener.profile_generation();
    listener.set_aircraft_profile_context(row.configured, row.detected, row.effective, row.locked, row.identity);
    EXPECT_EQ(listener.profile_generation(), generation + (row.opens ? 1 : 0));
    if (!row.opens) {
      EXPECT_EQ(listener.profile_context().dump(), held);
    }
  }
  // Shows the normal forms directly: the number 737 is kept as the text "737", and an empty
  // effective profile becomes "default".
  listener.set_aircraft_profile_context("Fenix", 737, "", false, 7);
  EXPECT_EQ(listener.profile_context().dump(),
            R"({"configured_profile":"fenix","detected_profile":"737","effective_profile":"default",)"
            R"("session_profile_locked":false,"identity_generation":7})");
}

// A reset archives the coverage of the profile that is ending, clears the trackers and returns the
// context to its defaults. Repeating the same reset must not do it again, or the archive would be
// replaced by that of an empty tracker.
TEST_F(ListenerTest, ResetProfileTrackersArchivesClearsAndSkipsARepeat) {
  std::vector<std::string> calls;
  std::mutex mutex;
  class WithCoverage : public RecordingCoverage {
   public:
    using RecordingCoverage::RecordingCoverage;
    // Gives fixed contents for the archive to pick up; clear() is inherited, so the clearing still
    // appears in the list.
    [[nodiscard]] Json summary() const override { return Json{{"covered", 3}}; }
    [[nodiscard]] Json transitions() const override { return Json::array({Json{{"sensor", "beacon"}}}); }
  };
  MSFSUdpListenerOptions o = options();
  o.coverage_trackers[static_cast<std::size_t>(MSFSCoverageAircraft::fenix)] =
      std::make_shared<WithCoverage>(calls, "fenix", mutex);
  MSFSUdpTelemetryListener listener(std::move(o));
  listener.set_aircraft_profile_context("fenix", "fenix", "fenix", false, 7);
  listener.reset_profile_trackers("aircraft_identity_generation_changed", 7);  // observed none yet: no archive
  EXPECT_TRUE(listener.previous_profile_coverage_artifacts().empty());
  // The first reset has put the context back to "default", so fenix must be committed again for
  // the archive below to carry its name.
  listener.set_aircraft_profile_context("fenix", "fenix", "fenix", false, 7);
  listener.reset_profile_trackers("aircraft_identity_generation_changed", 8);
  // The archive names the generation that ended, 7, and the one that follows, 8, along with what
  // the tracker reported before it was cleared.
  EXPECT_EQ(listener.previous_profile_coverage_artifacts().dump(),
            R"({"profile":"fenix","coverage":{"covered":3},"transitions":[{"sensor":"beacon"}],)"
            R"("generation_changed":true,"previous_generation":7,"next_generation":8})");
  EXPECT_EQ(listener.profile_context()["effective_profile"], "default");
  const auto generation = listener.profile_generation();
  listener.reset_profile_trackers("aircraft_identity_generation_changed", 8);  // the same reset again
  // The repeated reset is recognised by its reason and generation: it opens no profile generation
  // and writes no second line.
  EXPECT_EQ(listener.profile_generation(), generation);
  const auto lines = logs(listener);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "MSFS profile coverage reset: reason=aircraft_identity_generation_changed generation=8."),
            1);
  EXPECT_TRUE(has_line(lines, "MSFS profile coverage reset: reason=aircraft_identity_generation_changed generation=7."));
  std::lock_guard lock(mutex);
  // Two resets took effect, those to 7 and to 8. The listener was not started, so no clearing at a
  // start is included.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "fenix:clear"), 2);
}

}  // namespace
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
namespace {

// A listener whose control port (its port plus one) is a fake connector control port.
struct ControlledListener {
  // Declared before the listener and so destroyed after it: the control port stays open until the
  // listener has gone.
  std::unique_ptr<UdpPeer> control;
  std::unique_ptr<MSFSUdpTelemetryListener> listener;
};

ControlledListener controlled_listener() {
  // The system hands out the control port, and the port below it may be in use. In that case both
  // objects are dropped and another pair is tried, up to twenty times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto control = std::make_unique<UdpPeer>();
    // The listener takes the port below. From port 1 that would be 0, which means any free port,
    // and the two would no longer be neighbours.
    if (control->address().port < 2) continue;
    MSFSUdpListenerOptions o;
    o.bind_host = "127.0.0.1";
    o.port = control->address().port - 1;
    o.automatic_fma_enabled = false;
    auto listener = std::make_unique<MSFSUdpTelemetryListener>(std::move(o));
    if (listener->start().ok()) return {std::move(control), std::move(listener)};
  }
  throw std::runtime_error("no free port pair");
}

// A packet whose connector instance, SimConnect and identity generations make a committed
// context of identity generation 9 confirmable.
Json confirmable_packet() {
  return Json{{"connector_instance_id", "connector-alpha-01"},
              {"connector_simconnect_generation", 4},
              {"aircraft_identity_generation", 9}};
}

// The nonce differs from command to command, so it is removed before the rest is compared as exact
// text. Its length is checked separately.
Json without_nonce(const std::string& bytes) {
  Json parsed = parse_json(bytes);
  parsed.erase("command_nonce");
  return parsed;
}

// Follows both kinds of command on the control port. Plain confirmations expect no answer; when
// the FSLabs lock is left, a further command asks for an acknowledgement and its outcome is kept
// in fslabs_profile_ack_status().
TEST_F(ListenerTest, FslabsConfirmationsAndTheAcknowledgedDisable) {
  auto [control, listener] = controlled_listener();
  // The listener was started by controlled_listener() and not by start(), so the address for
  // send() has to be set here.
  to_ = {"127.0.0.1", static_cast<std::uint16_t>(listener->status().port)};
  UdpPeer connector;
  const Json packet = confirmable_packet();
  send_json(*listener, connector, packet);
  wait_published(*listener, 1);
  EXPECT_TRUE(control->received().empty());  // no committed context: nothing is confirmable

  // The commit itself sends the first confirmation. It takes the connector instance and the
  // SimConnect generation 4 from the packet before, and 9 agrees with that packet's identity
  // generation.
  listener->set_aircraft_profile_context("fslabs_a321", "fslabs_a321", "fslabs_a321", true, 9);
  auto got = control->wait_for(1);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(without_nonce(got[0].bytes).dump(),
            R"({"schema_version":"flyvane_v2.msfs_fslabs_profile_confirmation.v1","connector_instance_id":"connector-alpha-01",)"
            R"("simconnect_generation":4,"aircraft_identity_generation":9,"profile_generation":1,)"
            R"("resolved_profile":"fslabs_a321","session_profile_locked":true,"ack_requested":false})");
  // No space anywhere: the command is sent in compact form.
  EXPECT_EQ(got[0].bytes.find(' '), std::string::npos);
  EXPECT_EQ(parse_json(got[0].bytes)["command_nonce"].get<std::string>().size(), 32U);
  send_json(*listener, connector, packet);  // every accepted packet confirms
  EXPECT_EQ(control->wait_for(2).size(), 2U);
  // At the stream's rate: one per accepted packet and one per commit (the same context again
  // too), each sent before its packet is published or its commit returns, and all from the
  // one socket the listener keeps for them while it runs.
  constexpr std::size_t kPackets = 40;
  for (std::size_t i = 0; i < kPackets; ++i) send_json(*listener, connector, packet);
  wait_published(*listener, 2 + static_cast<std::int64_t>(kPackets));
  listener->set_aircraft_profile_context("fslabs_a321", "fslabs_a321", "fslabs_a321", true, 9);
  // 40 from the packets, plus the first commit, the single packet after it and the repeated
  // commit: 43.
  const std::size_t plain = kPackets + 3;
  EXPECT_EQ(control->wait_for(plain).size(), plain);
  // Waits a while for one datagram more than expected. The count staying the same shows that no
  // confirmation was sent twice.
  EXPECT_EQ(control->wait_for(plain + 1, std::chrono::milliseconds(200)).size(), plain);
  std::set<std::uint16_t> ports;
  for (const auto& datagram : control->received()) {
    EXPECT_EQ(parse_json(datagram.bytes)["ack_requested"], false);
    ports.insert(datagram.sender.port);
  }
  EXPECT_EQ(ports.size(), 1U);

  struct Row {
    const char* name;
    std::function<Json(const Json&)> reply;  // null Json: no reply
    bool from_control_port;
    const char* status;
  };
  // An answer counts only with the right schema, the nonce of this very command and the control
  // port as its sender. Each of the three rows after the first breaks one of these, and the last
  // sends nothing at all.
  const std::vector<Row> rows = {
      {"matching", [](const Json& c) { return Json{{"schema_version", "flyvane_v2.msfs_fslabs_profile_ack.v1"}, {"command_nonce", c["command_nonce"]}}; }, true, "acknowledged"},
      {"wrong nonce", [](const Json&) { return Json{{"schema_version", "flyvane_v2.msfs_fslabs_profile_ack.v1"}, {"command_nonce", "x"}}; }, true, "unacknowledged"},
      {"wrong schema", [](const Json& c) { return Json{{"schema_version", "other"}, {"command_nonce", c["command_nonce"]}}; }, true, "unacknowledged"},
      {"wrong port", [](const Json& c) { return Json{{"schema_version", "flyvane_v2.msfs_fslabs_profile_ack.v1"}, {"command_nonce", c["command_nonce"]}}; }, false, "unacknowledged"},
      {"silent", [](const Json&) { return Json(); }, true, "unacknowledged"},
  };
  UdpPeer stranger;
  std::size_t seen = control->received().size();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    listener->set_aircraft_profile_context("fslabs_a321", "fslabs_a321", "fslabs_a321", true, 9);
    // Waits for the confirmation of the renewed lock, so it can't be mixed up with the commands
    // that follow the next commit.
    seen = control->wait_for(seen + 1).size();
    listener->set_aircraft_profile_context("default", "fslabs_a321", "default", false, 9);  // leaves the lock
    // The plain confirmation of the commit, then the acknowledged disable from the worker.
    std::optional<test::PeerDatagram> asked;
    ASSERT_TRUE(eventually([&] {
      // received() still holds the commands of earlier rows. The request of this row is found by
      // its wish for an acknowledgement and by the current profile generation.
      for (const auto& d : control->received()) {
        if (parse_json(d.bytes)["ack_requested"] == true && d.bytes.find(R"("profile_generation":)" +
                std::to_string(listener->profile_generation())) != std::string::npos) {
          asked = d;
        }
      }
      return asked.has_value();
    }));
    const Json reply = row.reply(parse_json(asked->bytes));
    // The answer goes to the port the request came from, which is not the one used for plain
    // confirmations. The stranger sends correct contents from a port that isn't the control port.
    if (!reply.is_null()) (row.from_control_port ? *control : stranger).send(reply.dump(), asked->sender);
    // The exchange runs beside the commit, so the state is "pending" until an answer has been
    // judged or the wait has run out.
    ASSERT_TRUE(eventually([&] { return listener->fslabs_profile_ack_status()["status"] != "pending"; }));
    EXPECT_TRUE(eventually([&] { return listener->fslabs_profile_ack_status()["status"] == row.status; }));
    EXPECT_EQ(listener->fslabs_profile_ack_status()["profile_generation"], listener->profile_generation());
    // Takes in all commands of this row, so the next row counts on from here.
    seen = control->received().size();
  }
  // The acknowledged exchanges waited on sockets of their own; the plain ones kept theirs.
  std::set<std::uint16_t> plain_ports;
  for (const auto& datagram : control->received()) {
    if (parse_json(datagram.bytes)["ack_requested"] == false) plain_ports.insert(datagram.sender.port);
  }
  // Still the one port from before the exchanges: waiting for acknowledgements didn't use up or
  // replace the socket for plain confirmations.
  EXPECT_EQ(plain_ports, ports);

  // The socket goes with the run: the next run confirms from one of its own.
  EXPECT_TRUE(listener->stop());
  // The listener's port was given as a fixed number and not as 0, so to_ is still right after the
  // restart.
  ASSERT_TRUE(listener->start().ok());
  send_json(*listener, connector, packet);
  listener->set_aircraft_profile_context("fslabs_a321", "fslabs_a321", "fslabs_a321", true, 9);
  send_json(*listener, connector, packet);
  // Two more are expected, for the commit and for the packet after it. Both come from one port, so
  // the new run keeps its socket too.
  const auto again = control->wait_for(seen + 2);
  ASSERT_EQ(again.size(), seen + 2);
  EXPECT_EQ(again[seen].sender.port, again[seen + 1].sender.port);
}

}  // namespace
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
namespace {

// The rate feed the session intake reads between two polls: every published sample once, in
// order, the newest CAPACITY of them, none of an earlier run.
TEST_F(ListenerTest, RateFeedKeepsThePublishedSamplesAfterACursor) {
  MSFSUdpTelemetryListener listener(fixed_clock_options());
  // 300 samples are more than the ring holds, so the oldest must have been pushed out. The values
  // depend on the index, which lets each entry be traced to its datagram.
  const auto datagrams = connector_datagrams(300, [](int i) {
    Json extra = Json::object();
    extra["ABSOLUTE TIME"] = 63850001000.0 + 0.05 * i;
    extra["VERTICAL SPEED"] = -1.0 * i;
    extra["G FORCE"] = 1.0 + 0.001 * i;
    extra["SIM ON GROUND"] = i >= 290 ? 1 : 0;
    // The simulator's latched touchdown velocity, new at the contact; text is no number.
    extra["PLANE TOUCHDOWN NORMAL VELOCITY"] = i == 299 ? Json("n/a") : Json(i >= 290 ? -3.1 : 2.0);
    return extra;
  });
  for (const std::string& datagram : datagrams) listener.process_datagram(datagram, "127.0.0.1", 50000);
  // The cursor is the listener's own packet number. It is lower than the number of datagrams,
  // since the election of the sender uses up the first.
  const std::int64_t newest = *listener.latest_raw_sample()->listener_packet_sequence;
  const std::vector<RateFeedEntry> all = listener.rate_feed_since(0);
  ASSERT_EQ(all.size(), RateFeedRing::CAPACITY);
  EXPECT_EQ(all.back().listener_packet_sequence, newest);
  // Numbers that rise by exactly one show that the ring, although it has wrapped round, is read
  // from the oldest to the newest with no gap or repeat.
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(all[i].listener_packet_sequence, all[i - 1].listener_packet_sequence + 1);
  }
  // The cursor is exclusive: newest - 3 returns the three samples after it. Asking from the newest
  // itself returns none, so a reader that passes on its last number gets each sample once.
  const std::vector<RateFeedEntry> tail = listener.rate_feed_since(newest - 3);
  ASSERT_EQ(tail.size(), 3U);
  EXPECT_EQ(tail.back().vs_fpm, -299.0);
  // The last datagram has index 299, so vertical speed is -299 and the load is 1.0 + 0.299.
  EXPECT_EQ(tail.back().vertical_g, 1.299);
  EXPECT_EQ(tail.back().on_ground, true);
  EXPECT_EQ(tail.back().source_ts, 63850001000.0 + 0.05 * 299);
  EXPECT_EQ(all.front().touchdown_normal_velocity_fps, 2.0);
  // Index 298, after the contact at 290, while the oldest entry kept is from before it and still
  // shows 2.0. A reader can thus see the latched value change.
  EXPECT_EQ(tail[1].touchdown_normal_velocity_fps, -3.1);
  // The text "n/a" gives no value. The one before is not carried over, since it would look like a
  // new reading.
  EXPECT_EQ(tail.back().touchdown_normal_velocity_fps, std::nullopt);
  EXPECT_TRUE(listener.rate_feed_since(newest).empty());

  // A run numbers its packets from 1: the last run's entries would pass for its own.
  start(listener);
  // A reader starting at 0 would otherwise be given the 300 datagrams' samples as if they were
  // new, so the start empties the ring.
  EXPECT_TRUE(listener.rate_feed_since(0).empty());
  EXPECT_TRUE(listener.stop());
}

}  // namespace
}  // namespace flyvane_v2::core
