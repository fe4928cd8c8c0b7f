/*
 * Exercises the research probe from catalogue lookup and event text through to scopes, observation
 * rules and queue limits. Tests of a running probe usually build it with its writer held back,
 * arrange bindings, packets and markers, then open the gate, stop, and read the part files or
 * diagnostics() back. While the gate is shut nothing leaves the queue, so its size and drops can
 * be counted exactly. Packet times are invented nanoseconds, so interval rules run without
 * waiting. Files are read after the stop, because only a drained writer has put down every line.
 */
#include "flyvane_v2/core/nav/nav_fma_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "flyvane_v2/core/app/sha256.hpp"
#include "core/nav/nav_fma_probe_fixture.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::probe_test {
namespace {

using namespace nav_fma_probe;

// Keeps the mapping's own iteration order, which is insertion order here. The check on the tail of
// SESSION_END depends on that, so sorting the keys would defeat it.
std::vector<std::string> keys_of(const Json& mapping) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : mapping.items()) keys.push_back(key);
  return keys;
}

// Rows are checked by position as well as by name, because the fixture uses the row number as the
// subscription index. The plain dataref and its [0] and [1] forms are separate rows, so a lookup
// must match the whole text, brackets included.
TEST(NavFmaProbeCatalogue, RowsOrderAndLookup) {
  ASSERT_EQ(CANDIDATES().size(), 33U);
  EXPECT_EQ(CANDIDATES().front().candidate_id, "zibo_lnav_raw");
  EXPECT_EQ(CANDIDATES().front().dataref, "laminar/B738/autopilot/lnav_status");
  EXPECT_EQ(CANDIDATES()[23].candidate_id, "b738_pfd_lateral_active_index0_raw");
  EXPECT_EQ(CANDIDATES()[23].dataref, "laminar/B738/autopilot/pfd_hdg_mode[0]");
  EXPECT_EQ(CANDIDATES().back().candidate_id, "b738_pfd_speed_index1_raw");
  EXPECT_EQ(CANDIDATE_BY_DATAREF("laminar/B738/autopilot/pfd_hdg_mode")->candidate_id, "b738_pfd_lateral_active_raw");
  EXPECT_EQ(CANDIDATE_BY_DATAREF("laminar/B738/autopilot/pfd_hdg_mode[1]")->candidate_id,
            "b738_pfd_lateral_active_index1_raw");
  EXPECT_EQ(CANDIDATE_BY_DATAREF("sim/cockpit/radios/nav1_hdef_dot")->candidate_id, "xp_hdef");
  EXPECT_EQ(CANDIDATE_BY_DATAREF("laminar/b738/autopilot/pfd_hdg_mode"), nullptr);  // case matters
  for (const ProbeCandidate& candidate : CANDIDATES()) EXPECT_EQ(candidate.requested_hz, 2);
  EXPECT_TRUE(is_marker_type("HDG_ACTIVE"));
  EXPECT_FALSE(is_marker_type("lnav_armed"));
}

TEST(NavFmaProbeEvent, LineFormKeepsFieldOrderRawUtf8AndShortestFloats) {
  auto identity = std::make_shared<ProbeIdentity>();
  identity->probe_session_id = "abc";
  identity->configured_profile = "zibo";
  identity->retention_scope_id = "unbound-0001";
  ProbeEvent initial;
  initial.event_type = "INITIAL";
  initial.monotonic_ns = 5;
  initial.utc_timestamp = "2026-01-01T00:00:00Z";
  initial.identity = identity;
  initial.candidate = CANDIDATE_BY_DATAREF("sim/cockpit/radios/nav1_hdef_dot");
  // The value arrives as a 32-bit float. Widened to double, 0.1F is 0.10000000149011612, and that
  // is what the line must show, since rounding it back to 0.1 would lose the raw reading.
  initial.raw_value = static_cast<double>(0.1F);
  // Fields that were never set, such as the generations, the aircraft and the note, are absent
  // from the line instead of being written as null. The trailing newline belongs to the encoded
  // line.
  EXPECT_EQ(*encode_line(initial.to_dict()),
            R"({"event_type":"INITIAL","monotonic_ns":5,"utc_timestamp":"2026-01-01T00:00:00Z","probe_session_id":"abc",)"
            R"("simulator":"xplane","probe_version":"flyvane_v2.nav_fma_probe.v3","source_instance_id":"xplane-udp",)"
            R"("client_version":"flyvane_v2.desktop.2.4.147","configured_profile":"zibo",)"
            R"("retention_scope_id":"unbound-0001","candidate_id":"xp_hdef","dataref":"sim/cockpit/radios/nav1_hdef_dot",)"
            R"("raw_value":0.10000000149011612,"value_type":"xplane_rref_float32","serialized_raw":"0.10000000149011612"})"
            "\n");
  struct Case {
    double value;
    const char* text;
  };
  // These values are where number formats tend to differ: a whole number keeps its ".0", negative
  // zero keeps its sign, and 1e16 is written with an exponent. The same text has to appear as the
  // number in raw_value and as the string in serialized_raw.
  for (const Case& c : {Case{2.0, "2.0"}, Case{1e-05, "1e-05"}, Case{-0.0, "-0.0"}, Case{1e16, "1e+16"}}) {
    ProbeEvent change = initial;
    change.event_type = "CHANGE";
    change.raw_value = c.value;
    change.previous_value = 1.5;
    const Json line = change.to_dict();
    EXPECT_EQ(line["serialized_raw"], c.text);
    EXPECT_NE(encode_line(line)->find(std::string("\"raw_value\":") + c.text + ",\"previous_value\":1.5,"),
              std::string::npos);
  }
  ProbeEvent marker = initial;
  marker.event_type = "MARKER";
  marker.candidate = nullptr;
  marker.raw_value.reset();
  marker.identity = identity;
  marker.marker_type = "GO_AROUND";
  marker.note = "Überflug ✈";
  EXPECT_NE(encode_line(marker.to_dict())->find(R"("note":"Überflug ✈")"), std::string::npos);
  // JSON has no infinity, so the encoder returns no line at all. A caller has to test the optional
  // before using it.
  ProbeEvent bad = initial;
  bad.raw_value = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(encode_line(bad.to_dict()).has_value());
}

// The writer's direct line for the frequent records is the mapping's line, byte for byte.
TEST(NavFmaProbeEvent, DirectLinesMatchTheMappingLines) {
  // The identity is chosen to strain the direct encoder. Generations of 0 and -1 would show up a
  // test for "set" that mistakes them for missing, and the quote and backslash in the session id
  // must be escaped just as the mapping escapes them.
  auto identity = std::make_shared<ProbeIdentity>();
  identity->probe_session_id = "0123456789abcdef0123456789abcdef";
  identity->source_generation = 3;
  identity->identity_generation = 0;
  identity->profile_generation = -1;
  identity->configured_profile = "zibo";
  identity->resolved_profile = "levelup";
  identity->aircraft_icao = "B738";
  identity->operational_session_id = "s\"1\\";
  identity->operational_flight_id = "42";
  identity->retention_scope_id = "flight-0001-f42-sabcdef0123";
  std::vector<ProbeEvent> events(6);
  for (ProbeEvent& event : events) {
    event.monotonic_ns = -7;
    event.utc_timestamp = "2026-12-29T10:00:00Z";
    event.identity = identity;
  }
  events[0].event_type = "CHANGE";
  events[0].candidate = &CANDIDATES()[4];
  events[0].raw_value = 1e-07;
  events[0].previous_value = -0.0;
  events[1].event_type = "SOURCE_HEARTBEAT";
  events[1].observed_candidate_ids = std::vector<std::string>{"xp_hdef", "zibo_fd_raw"};
  events[2].event_type = "SOURCE_HEARTBEAT";
  // An empty list is not the same as no list: the optional is set, so both encoders must agree on
  // how it is written.
  events[2].observed_candidate_ids = std::vector<std::string>{};
  events[3].event_type = "MARKER";
  events[3].marker_type = "GO_AROUND";
  // The note mixes a tab, quotes, a control character and DEL, each of which an encoder may treat
  // differently. The space after \x7f ends the escape; without it the "e" of "end" would be read
  // as another hex digit.
  events[3].note = std::string("tab\there \"quoted\" \x01 \x7f end");
  events[4].event_type = "MARKER";
  events[4].marker_type = "OTHER_NOTE";
  events[4].note = "Überflug";  // through the mapping
  events[5].event_type = "SOURCE_RESET";
  // A default identity leaves the optional fields unset, so this event checks that both encoders
  // omit the same ones.
  events[5].identity = std::make_shared<ProbeIdentity>();
  events[5].detail = "generation None -> (1, 1, 1)";
  for (const ProbeEvent& event : events) {
    EXPECT_EQ(encode_event_line(event), encode_line(event.to_dict())) << event.event_type;
  }
  // Whole and fractional raw values, large and small, as repr writes them.
  for (const double value : {2.0, -3.0, 123456789012345.0, 1e15, 1e16, 0.5, -0.0, 0.0, 1e-05}) {
    // Negating the value gives each pair both signs, so 0.0 is also tried with a previous value of
    // -0.0. The step from 1e15 to 1e16 crosses the point where the text changes from plain digits
    // to an exponent.
    ProbeEvent change = events[0];
    change.raw_value = value;
    change.previous_value = -value;
    EXPECT_EQ(encode_event_line(change), encode_line(change.to_dict())) << value;
  }
  ProbeEvent bad = events[0];
  // The raw value is still finite here. One bad number in previous_value is enough to refuse the
  // whole line.
  bad.previous_value = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(encode_event_line(bad).has_value());
}

// An analog value is admitted after 5 s if it moved and after 15 s if it stayed within epsilon,
// both limits inclusive. From 0.5, a step of 0.00002 counts as moved and one of 0.000005 does not.
TEST(NavFmaProbeEvent, AnalogRuleAtItsIntervals) {
  struct Case {
    double previous, value;
    std::int64_t elapsed;
    bool admitted;
  };
  const Case cases[] = {
      {0.5, 0.50002, 4900000000, false},  {0.5, 0.50002, 5000000000, true},   // moved
      {0.5, 0.500005, 14900000000, false}, {0.5, 0.500005, 15000000000, true},  // within epsilon
      {0.5, 0.5, 14999999999, false},     {0.5, 0.5, 15000000000, true},
  };
  for (const Case& c : cases) {
    // Starting at 100 instead of 0 makes the rule work on the difference between the two times. A
    // rule that looked at the later time alone would admit some of the refused cases, such as
    // 14999999999 + 100.
    EXPECT_EQ(continuous_event_type("xp_hdef", c.previous, c.value, 100, 100 + c.elapsed).has_value(), c.admitted)
        << c.value << " after " << c.elapsed;
  }
}

TEST(NavFmaProbeEvent, UtcTextEndsInZ) {
  const std::string now = utc_now();
  EXPECT_EQ(now.back(), 'Z');
  // A time such as 2026-12-29T10:00:00Z has 20 characters, and six fractional digits with their
  // point make it 27. Both lengths are accepted because the test can't choose the moment it runs.
  EXPECT_TRUE(now.size() == 20 || now.size() == 27) << now;
}

// The profile name is trimmed and compared without regard to case, and an absent one is treated
// like an unknown one. The session token is the first 10 hex digits of the SHA-256 of the id, so
// scope names don't show the id itself.
TEST(NavFmaProbeStatus, ResearchProfilesAndSessionToken) {
  EXPECT_EQ(NavFmaProbe::research_profile_status("Zibo"), "EXACT_ZIBO");
  EXPECT_EQ(NavFmaProbe::research_profile_status(" LEVELUP "), "LEVELUP_RESEARCH_COMPATIBLE");
  EXPECT_EQ(NavFmaProbe::research_profile_status(std::nullopt), "UNSUPPORTED_PROFILE");
  EXPECT_EQ(NavFmaProbe::research_profile_status("default"), "UNSUPPORTED_PROFILE");
  EXPECT_EQ(NavFmaProbe::session_token("A"), sha256_hex("A").substr(0, 10));
  // A byte that is no UTF-8 hashes as "?".
  EXPECT_EQ(NavFmaProbe::session_token("a\xff"), sha256_hex("a?").substr(0, 10));
}

// Adds nothing to the fixture. The separate type gives these tests their own suite name.
class NavFmaProbeLife : public ProbeFixture {};

TEST_F(NavFmaProbeLife, ConstructionAndAccounting) {
  // Both arguments are out of range on purpose: a queue of 0 is raised to 1 and an empty
  // activation source is reported as "unknown". Construction alone touches no disk, which the
  // missing output folder confirms further down.
  NavFmaProbe& probe = make(0, "");
  const Json d = probe.diagnostics();
  EXPECT_EQ(d["queue_max"], 1);
  EXPECT_EQ(d["activation_source"], "unknown");
  EXPECT_EQ(d["ready_state"], "UNSUPPORTED_PROFILE");  // nothing configured yet
  EXPECT_EQ(d["candidate_catalog_count"], 33);
  EXPECT_EQ(d["missing_candidate_count"], 33);
  EXPECT_FALSE(std::filesystem::exists(out()));
  EXPECT_TRUE(probe.extra_datarefs("zibo").empty());
  EXPECT_EQ(probe.candidate_datarefs().size(), 33U);

  // New accounting replaces the old as a whole. The catalogue count is not in this mapping, so it
  // falls from 33 to 0, and the unknown key is ignored.
  probe.set_subscription_accounting(test::parse_json(R"({"probe_only_subscription_count": 7, "other": 3})"));
  const Json after = probe.diagnostics();
  EXPECT_EQ(after["probe_only_subscription_count"], 7);
  EXPECT_EQ(after["candidate_catalog_count"], 0);
  // The wrong type is found before anything is stored, so the earlier count of 7 survives the
  // failed call.
  EXPECT_THROW(probe.set_subscription_accounting(test::parse_json(R"({"missing_candidate_count": "x"})")),
               std::invalid_argument);
  EXPECT_EQ(probe.diagnostics()["probe_only_subscription_count"], 7);

  NavFmaProbe long_source(dir.path(), 8, std::string(50, 'a'));
  EXPECT_EQ(long_source.diagnostics()["activation_source"], std::string(40, 'a'));
}

// Follows one start and stop. Starting with a session id binds the flight at once, so even
// SESSION_START is already in scope flight-0001. Stopping closes that flight first and then writes
// SESSION_END in the unbound scope that follows it.
TEST_F(NavFmaProbeLife, StartStopAndTheirEvents) {
  NavFmaProbe& probe = make();
  probe.stop("never_started");  // nothing: no event, no wait
  ASSERT_TRUE(probe.start("Zibo", std::string("session-A")));
  const std::string session = probe.session_id();
  EXPECT_EQ(session.size(), 32U);
  // A second start while active is refused and must not disturb the running session, hence the
  // check that the session id is unchanged.
  EXPECT_FALSE(probe.start("zibo"));
  EXPECT_EQ(probe.session_id(), session);
  // The extra datarefs are offered only while the probe is active and only for a research profile.
  // Before the start and after the stop the same call returns an empty list.
  EXPECT_EQ(probe.extra_datarefs("zibo"), probe.candidate_datarefs());
  EXPECT_TRUE(probe.extra_datarefs("toliss").empty());
  // The gate has to open before this stop, so that the writer can drain and end while stop waits
  // for it. The lines are read straight afterwards.
  open_writer();
  probe.stop("xplane_listener_stopped");
  EXPECT_TRUE(probe.extra_datarefs("zibo").empty());
  const std::string token = NavFmaProbe::session_token("session-A");
  EXPECT_EQ(types_and_scopes(),
            (std::vector<std::string>{"SESSION_START@flight-0001-fna-s" + token,
                                      "FLIGHT_SESSION_START@flight-0001-fna-s" + token,
                                      "FLIGHT_SESSION_END@flight-0001-fna-s" + token, "SESSION_END@unbound-0002"}));
  const std::vector<Json> all = lines();
  EXPECT_EQ(all[0]["research_profile_status"], "EXACT_ZIBO");
  EXPECT_EQ(all[0]["configured_profile"], "zibo");
  EXPECT_EQ(all[0]["candidate_catalog_count"], 33);
  EXPECT_EQ(all[0]["marker_count"], 14);
  EXPECT_EQ(all[1]["detail"], "operational session identity attached");
  EXPECT_EQ(all[2]["detail"], "xplane_listener_stopped");
  EXPECT_EQ(all[3]["detail"], "xplane_listener_stopped");
  // The session statistics, then the scope's, with scope_marker_dropped in the event's place.
  const std::vector<std::string> end_keys = keys_of(all[3]);
  // The last 14 keys are the statistics added to the event. One statistic is missing from the tail
  // because the event already held that key, and assigning to an existing key keeps its old
  // position.
  const std::vector<std::string> tail(end_keys.end() - 14, end_keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"queue_dropped", "file_dropped", "queue_high_water_mark",
                                            "continuous_noise_suppressed", "changes_written", "markers_written",
                                            "continuous_suppressed_by_candidate", "marker_dropped",
                                            "terminal_event_dropped", "scope_bytes_written", "scope_parts_written",
                                            "scope_changes_written", "scope_markers_written", "scope_file_dropped"}));
  EXPECT_EQ(end_keys[end_keys.size() - 15], "scope_marker_dropped");
  // The flight's end carries figures for its own scope only. Totals for the whole session appear
  // on SESSION_END alone.
  EXPECT_EQ(all[2].find("queue_dropped"), all[2].end());
  EXPECT_EQ(all[3]["scope_parts_written"], 0);  // counted before its own line opened the part
  EXPECT_EQ(all[3]["scope_bytes_written"], 0);
  const Json d = probe.diagnostics();
  EXPECT_FALSE(d["active"].get<bool>());
  EXPECT_EQ(d["written"], 4);
  EXPECT_EQ(d["probe_session_id"], session);
  EXPECT_EQ(d["scope_reports_skipped"], 2);  // no report writer in this build
}

// A thread that can't be created must not leave a half-started probe. The exception reaches the
// caller, yet the probe is inactive again, records an error name for diagnostics and refuses
// markers.
TEST_F(NavFmaProbeLife, AWriterThatCannotBeMadeLeavesTheProbeStopped) {
  NavFmaProbe::Collaborators c;
  c.make_thread = [](std::function<void()>) -> std::unique_ptr<NamedThread> {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  NavFmaProbe probe(dir.path(), 16, "process_environment", std::move(c));
  EXPECT_THROW((void)probe.start("zibo"), std::system_error);
  EXPECT_FALSE(probe.active());
  const Json d = probe.diagnostics();
  EXPECT_EQ(d["writer_error"], "RuntimeError");
  EXPECT_EQ(d["ready_state"], "WRITER_NOT_ACTIVE");
  EXPECT_FALSE(probe.mark("GO_AROUND"));
}

// After a stop whose wait ran out, the probe is inactive but its old writer is still alive.
// Starting again in that state would put a second writer beside the first, so start returns false
// until the old one has ended.
TEST_F(NavFmaProbeLife, ADrainingWriterRefusesTheNextStart) {
  NavFmaProbe& probe = make();
  ASSERT_TRUE(probe.start("zibo"));
  probe.stop("listener_stopped", 0.05);  // the gated writer outlives the wait
  EXPECT_FALSE(probe.active());
  EXPECT_FALSE(probe.start("zibo"));
  open_writer();
  // The condition itself calls start, so the loop both waits and restarts: it leaves on the first
  // call that succeeds. The limit is 500 tries of 5 ms, about 2.5 s.
  for (int i = 0; i < 500 && probe.start("zibo") == false; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(probe.active());
}

// The listener's receive thread, the Tk thread and the writer at once: every event is
// written or counted as dropped, and the lines are whole.
TEST_F(NavFmaProbeLife, PacketsMarkersAndBindingConcurrentWithTheWriter) {
  // The queue holds 256, well below the thousands of events offered, so drops may or may not occur
  // from run to run. The checks below therefore compare counts with each other and not with fixed
  // numbers.
  NavFmaProbe& probe = make(256);
  open_writer();
  ASSERT_TRUE(probe.start("zibo"));
  std::thread receive([&] {
    for (int i = 0; i < 3000; ++i) {
      // The first value differs from the one before in each packet, which asks for a CHANGE every
      // time. Packets are 20 ms apart on the invented clock, so the run covers about 60 s and
      // heartbeats fall due as well.
      observe({{"zibo_lnav_raw", static_cast<double>(i % 3)}, {"xp_hdef", 0.001 * i}}, 1000 + i * 20000000LL);
    }
  });
  for (int i = 0; i < 200; ++i) {
    (void)probe.mark("FMA_CHANGE");
    if (i % 50 == 0) probe.bind_session("S" + std::to_string(i), std::string("7"));
    if (i % 50 == 25) probe.end_operational_session("flight_finished");
    (void)probe.diagnostics();
  }
  // Joining before the stop means no packet is still being offered when the session closes, so
  // SESSION_END can be expected as the last line.
  receive.join();
  probe.stop("listener_stopped", 30.0);
  const Json d = probe.diagnostics();
  const std::vector<Json> all = lines();
  EXPECT_EQ(static_cast<std::int64_t>(all.size()), d["written"].get<std::int64_t>());
  EXPECT_EQ(all.back()["event_type"], "SESSION_END");
  int markers = 0;
  for (const Json& line : all) markers += line["event_type"] == "MARKER" ? 1 : 0;
  EXPECT_EQ(markers, 200 - d["marker_dropped"].get<std::int64_t>());  // refused or dropped, each counted once
  EXPECT_EQ(d["writer_error"], "");
}

// The worked sequence of one probe session: flights bound, rebound, ended, replaced, stopped.
TEST_F(NavFmaProbeLife, ScopeSequence) {
  // Shows how scopes are numbered. The first flight shares number 1 with the unbound scope it
  // replaces; after that each change of scope takes the next number. Ending A gives unbound-0002
  // and B becomes flight-0003. Replacing B by C skips to 0005, because 0004 is used up in between.
  NavFmaProbe& probe = make();
  ASSERT_TRUE(probe.start("zibo"));
  const std::string a = NavFmaProbe::session_token("A");
  const std::string b = NavFmaProbe::session_token("B");
  const std::string c = NavFmaProbe::session_token("C");
  probe.bind_session(std::string(""), std::string("1"));  // ignored
  probe.end_operational_session("flight_finished");       // unbound: nothing
  probe.bind_session(std::string("A"), std::string("1234"));
  // Binding the same session and flight again queues nothing, and so does the second end below,
  // since no flight is bound by then. Callers may repeat either call.
  probe.bind_session(std::string("A"), std::string("1234"));
  probe.end_operational_session("flight_finished");
  probe.end_operational_session("flight_finished");
  probe.bind_session(std::string("B"), std::nullopt);
  // A flight id learned late is recorded by a FLIGHT_METADATA_UPDATE, while the scope keeps its
  // "fna" name. Renaming it would split one flight over two scopes.
  probe.bind_session(std::string("B"), std::string("5678"));
  probe.bind_session(std::string("B"), std::nullopt);  // keeps 5678, queues nothing
  EXPECT_EQ(probe.diagnostics()["operational_flight_id"], "5678");
  probe.bind_session(std::string("C"), std::nullopt);
  open_writer();
  probe.stop("xplane_listener_stopped");
  EXPECT_EQ(types_and_scopes(),
            (std::vector<std::string>{
                "SESSION_START@unbound-0001", "FLIGHT_SESSION_START@flight-0001-f1234-s" + a,
                "FLIGHT_SESSION_END@flight-0001-f1234-s" + a, "FLIGHT_SESSION_START@flight-0003-fna-s" + b,
                "FLIGHT_METADATA_UPDATE@flight-0003-fna-s" + b, "FLIGHT_SESSION_END@flight-0003-fna-s" + b,
                "FLIGHT_SESSION_START@flight-0005-fna-s" + c, "FLIGHT_SESSION_END@flight-0005-fna-s" + c,
                "SESSION_END@unbound-0006"}));
  const std::vector<Json> all = lines();
  EXPECT_EQ(all[4]["operational_flight_id"], "5678");
  EXPECT_EQ(all[5]["detail"], "session_replaced");
  // Bound while inactive: nothing, and the next start does not learn it.
  probe.bind_session(std::string("D"), std::nullopt);
  EXPECT_EQ(probe.diagnostics()["retention_scope_id"], "unbound-0006");
}

// The token keeps letters and digits, drops everything else and stops at 16 characters. If nothing
// is left, or no id was given, it is "na".
TEST_F(NavFmaProbeLife, FlightTokens) {
  struct Case {
    std::optional<std::string> flight_id;
    std::string token;
  };
  const Case cases[] = {{std::string("12345"), "12345"},
                        {std::string("AB-12 x"), "AB12x"},
                        {std::string("ABCDEFGHIJ0123456789"), "ABCDEFGHIJ012345"},
                        {std::string("Flug-Ü٣"), "FlugÜ٣"},  // letters and digits of any script
                        {std::string("   "), "na"},
                        {std::string("--//"), "na"},
                        {std::nullopt, "na"}};
  NavFmaProbe& probe = make();
  ASSERT_TRUE(probe.start("zibo"));
  std::int64_t sequence = 1;
  for (const Case& c : cases) {
    probe.bind_session(std::string("S") + std::to_string(sequence), c.flight_id);
    std::string number = std::to_string(sequence);
    // Pads to four digits, so 1 becomes "0001". The subtraction is unsigned and needs a number of
    // at most four digits; the seven cases end at 13.
    number.insert(0, 4 - number.size(), '0');
    EXPECT_EQ(probe.diagnostics()["retention_scope_id"],
              "flight-" + number + "-f" + c.token + "-s" + NavFmaProbe::session_token("S" + std::to_string(sequence)));
    probe.end_operational_session("flight_finished");
    // Each round uses two numbers, one for the flight and one for the unbound scope that its end
    // opens, so the flights are 1, 3, 5 and so on.
    sequence += 2;
  }
}

class NavFmaProbeObservation : public ProbeFixture {};

// Each packet below tries one rule. A new generation gives a reset and fresh INITIAL lines, even
// for a value that has not changed. A dataref outside the catalogue and a NaN are ignored. A
// heartbeat comes after the values of its own packet and lists, sorted, the candidates seen since
// the last heartbeat or reset.
TEST_F(NavFmaProbeObservation, ResetsInitialValuesChangesAndHeartbeats) {
  NavFmaProbe& probe = make();
  ASSERT_TRUE(probe.start("zibo"));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr std::int64_t s = 1000000000;
  observe({{"zibo_lnav_raw", 1.0}, {"xp_hdef", 0.5}, {"other", 3.0}, {"xp_vdef", nan}}, 10 * s, {3, 1, 2});
  observe({{"zibo_lnav_raw", 1.0}, {"xp_hdef", 0.5}}, 11 * s, {3, 1, 2});           // nothing; analog suppressed
  observe({{"zibo_lnav_raw", -0.0}, {"xp_vdef", 0.25}}, 12 * s, {3, 1, 2});         // change, initial, heartbeat
  // The 15 s run from the value last written at 10 s, not from the suppressed one at 11 s. Had
  // suppression restarted the interval, only 14 s would have passed and no ANALOG_CONTEXT would
  // appear.
  observe({{"zibo_lnav_raw", 0.0}, {"xp_hdef", 0.5}}, 25 * s, {3, 1, 2});            // -0.0 == 0.0; 15 s silence
  observe({{"zibo_lnav_raw", 0.0}}, 25 * s + 1, {3, 1, 9});                         // profile generation alone
  observe({{"other", 1.0}}, 27 * s + 1, {3, 1, 9});                                  // heartbeat
  observe({}, 29 * s + 1, {3, 1, 9});                                                // heartbeat, no ids
  open_writer();
  probe.stop("listener_stopped");
  std::vector<std::string> seen;
  for (const Json& line : lines()) {
    std::string entry = line["event_type"].get<std::string>();
    if (line.contains("candidate_id")) entry += ":" + line["candidate_id"].get<std::string>();
    if (line.contains("observed_candidate_ids")) entry += ":" + pyjson::dumps_compact(line["observed_candidate_ids"]);
    seen.push_back(entry);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"SESSION_START", "SOURCE_RESET", "INITIAL:zibo_lnav_raw", "INITIAL:xp_hdef",
                                            "CHANGE:zibo_lnav_raw", "INITIAL:xp_vdef",
                                            R"(SOURCE_HEARTBEAT:["xp_hdef","xp_vdef","zibo_lnav_raw"])",
                                            "ANALOG_CONTEXT:xp_hdef", R"(SOURCE_HEARTBEAT:["xp_hdef","zibo_lnav_raw"])",
                                            "SOURCE_RESET", "INITIAL:zibo_lnav_raw",
                                            R"(SOURCE_HEARTBEAT:["zibo_lnav_raw"])", "SOURCE_HEARTBEAT:[]",
                                            "SESSION_END"}));
  const std::vector<Json> all = lines();
  EXPECT_EQ(all[1]["detail"], "generation None -> (3, 1, 2)");
  EXPECT_EQ(all[1]["aircraft_icao"], "B738");
  EXPECT_EQ(all[1]["source_generation"], 3);
  EXPECT_EQ(all[0].find("source_generation"), all[0].end());
  EXPECT_EQ(all[2].find("previous_value"), all[2].end());
  EXPECT_EQ(all[4]["previous_value"], 1.0);
  EXPECT_EQ(all[4]["serialized_raw"], "-0.0");
  EXPECT_EQ(all[7]["previous_value"], 0.5);
  EXPECT_EQ(all[9]["detail"], "generation (3, 1, 2) -> (3, 1, 9)");
  EXPECT_EQ(all[13]["continuous_noise_suppressed"], 1);
  // Both analog candidates are listed even when one has a count of 0, so a reader need not treat a
  // missing key as zero.
  EXPECT_EQ(all[13]["continuous_suppressed_by_candidate"], test::parse_json(R"({"xp_hdef": 1, "xp_vdef": 0})"));
  const Json d = probe.diagnostics();
  EXPECT_EQ(d["scope_continuous_noise_suppressed"], 1);
  EXPECT_EQ(d["continuous_suppressed_by_candidate"]["xp_hdef"], 1);
}

TEST_F(NavFmaProbeObservation, MarkersAndTheirRefusals) {
  NavFmaProbe& probe = make();
  EXPECT_FALSE(probe.mark("GO_AROUND"));  // not recording
  ASSERT_TRUE(probe.start("zibo"));
  EXPECT_TRUE(probe.mark("APP_SELECTED"));
  EXPECT_TRUE(probe.mark("APP_ARMED", std::string(300, 'n')));  // a legacy name
  // Marker names are case-sensitive. A name that is not accepted is refused without being counted
  // as a drop, which is why marker_dropped is still 0 at the end.
  EXPECT_FALSE(probe.mark("app_selected"));
  clock_ns = 777;
  // The note limit of 200 counts characters, not bytes. The 199 letters and the two-byte "ü" make
  // 200 characters in 201 bytes, so "tail" is cut off and the last character stays whole.
  EXPECT_TRUE(probe.mark("OTHER_NOTE", std::string(199, 'x') + "ü" + "tail"));
  open_writer();
  probe.stop("listener_stopped");
  const std::vector<Json> all = lines();
  ASSERT_EQ(all.size(), 5U);
  EXPECT_EQ(all[1]["marker_type"], "APP_SELECTED");
  EXPECT_EQ(all[1].find("note"), all[1].end());
  EXPECT_EQ(all[2]["marker_type"], "APP_ARMED");
  EXPECT_EQ(all[2]["note"], std::string(200, 'n'));
  EXPECT_EQ(all[3]["note"], std::string(199, 'x') + "ü");
  EXPECT_EQ(all[3]["monotonic_ns"], 777);
  EXPECT_EQ(probe.diagnostics()["marker_dropped"], 0);
  EXPECT_EQ(all[4]["markers_written"], 3);
  EXPECT_EQ(all[4]["scope_markers_written"], 3);
}

// The snapshot comes from values held in memory, so the gate stays shut throughout. It needs a
// bound flight and a research profile, and it takes in values up to 2 s old, that limit included.
TEST_F(NavFmaProbeObservation, SnapshotNeedsAFlightAResearchProfileAndFreshValues) {
  NavFmaProbe& probe = make();
  ASSERT_TRUE(probe.start("zibo"));
  constexpr std::int64_t s = 1000000000;
  observe({{"b738_pfd_lateral_active_raw", 3.0}, {"zibo_lnav_raw", 1.0}, {"b738_pfd_speed_index1_raw", 2.0}}, 10 * s);
  EXPECT_FALSE(probe.observation_snapshot(10 * s).has_value());  // no flight bound
  probe.bind_session(std::string("S"), std::string("42"));
  // Binding reset the scope's values; they are stored again.
  observe({{"b738_pfd_lateral_active_raw", 3.0}, {"b738_pfd_speed_index1_raw", 2.0}}, 10 * s);
  observe({{"b738_pfd_speed_index1_raw", 4.0}}, 10 * s + 1);
  // At 12 s the first value is exactly 2.0 s old and still counts. The second shows 4.0, since the
  // later packet replaced the 2.0 stored before it.
  const std::optional<Json> snapshot = probe.observation_snapshot(12 * s);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(pyjson::dumps(*snapshot),
            R"({"schema": "flyvane.approach_observations.v1", "profile": "zibo", "addon_version": null, )"
            R"("simulator_version": null, "source_instance_id": "xplane-udp", "probe_session_id": ")" +
                probe.session_id() +
                R"(", "session_id": "S", "source_generation": 1, "identity_generation": 1, "profile_generation": 1, )"
                R"("sources": [{"source": "laminar/B738/autopilot/pfd_hdg_mode", "raw": 3.0, "age_sec": 2.0}, )"
                R"({"source": "laminar/B738/autopilot/pfd_spd_mode[1]", "raw": 4.0, "age_sec": 1.999999999}]})");
  // One ns older leaves the first out; a value stamped later than the time asked is left out too.
  EXPECT_EQ((*probe.observation_snapshot(12 * s + 1))["sources"].size(), 1U);
  EXPECT_EQ((*probe.observation_snapshot(10 * s))["sources"].size(), 1U);
  observe({{"zibo_lnav_raw", 1.0}}, 13 * s, {1, 1, 2}, "");  // resolved profile "default"
  EXPECT_FALSE(probe.observation_snapshot(13 * s).has_value());
}

class NavFmaProbeQueue : public ProbeFixture {
 protected:
  // Fills a fresh probe's queue (capacity 16: priority reserve 2, terminal reserve 1) with
  // SESSION_START and then `markers` markers and `heartbeats` heartbeat events.
  NavFmaProbe& filled(int markers, int heartbeats, std::int64_t capacity = 16) {
    // With the writer held back, what is queued here stays queued. The first packet yields a
    // SOURCE_RESET in place of a heartbeat, so 13 packets give 1 reset and 12 heartbeats, 14
    // events with SESSION_START.
    NavFmaProbe& probe = make(capacity);
    EXPECT_TRUE(probe.start("zibo"));
    for (int i = 0; i < markers; ++i) EXPECT_TRUE(probe.mark("FMA_CHANGE"));
    for (int i = 0; i < heartbeats; ++i) observe({}, (i + 1) * PROBE_HEARTBEAT_NS, {1, 1, 1});
    return probe;
  }
};

TEST_F(NavFmaProbeQueue, ReservesEvictionAndDropAccounting) {
  // 1 SESSION_START + 1 SOURCE_RESET (first packet) + heartbeats: 14 waiting is the
  // non-priority limit (16 - 2).
  NavFmaProbe& probe = filled(0, 13);
  EXPECT_EQ(probe.queue_size(), 14U);
  observe({}, 20 * PROBE_HEARTBEAT_NS);  // refused heartbeat
  Json d = probe.diagnostics();
  EXPECT_EQ(d["dropped"], 1);
  EXPECT_EQ(d["scope_queue_dropped"], 1);
  // The refused heartbeat still moved the heartbeat time on, so this packet, 1 ns later, asks for
  // no other. Otherwise one more refusal would be counted and the total below would be 3, not 2.
  observe({{"zibo_lnav_raw", 1.0}}, 20 * PROBE_HEARTBEAT_NS + 1);  // a priority INITIAL goes in
  EXPECT_EQ(probe.queue_size(), 15U);
  // At 15 (capacity - 1) a marker evicts the oldest heartbeat of its scope.
  EXPECT_TRUE(probe.mark("LOC_CAPTURED"));
  EXPECT_EQ(probe.queue_size(), 15U);
  d = probe.diagnostics();
  EXPECT_EQ(d["dropped"], 2);
  EXPECT_EQ(d["high_water_mark"], 15);
  // The stop's SESSION_END takes the last slot and carries the scope's drops.
  stop_then_drain();
  const std::vector<Json> all = lines();
  EXPECT_EQ(all.back()["event_type"], "SESSION_END");
  EXPECT_EQ(all.back()["scope_marker_dropped"], 0);
  EXPECT_EQ(all.back()["queue_dropped"], 2);
  // SESSION_END counts itself: the mark was 15 before the stop and reaches 16 when this event
  // takes the last slot.
  EXPECT_EQ(all.back()["queue_high_water_mark"], 16);
  int heartbeats = 0;
  for (const Json& line : all) heartbeats += line["event_type"] == "SOURCE_HEARTBEAT" ? 1 : 0;
  EXPECT_EQ(heartbeats, 11);  // 12 admitted, the oldest evicted
  EXPECT_EQ(all[2]["event_type"], "SOURCE_HEARTBEAT");
  EXPECT_EQ(all[2]["monotonic_ns"], 3 * PROBE_HEARTBEAT_NS);
}

TEST_F(NavFmaProbeQueue, PriorityEventsOnlyDisplaceTheirOwnScope) {
  // Capacity 16 with 15 priority events waiting: a marker has nothing to evict.
  NavFmaProbe& probe = filled(14, 0);
  EXPECT_EQ(probe.queue_size(), 15U);
  // Markers stop at 15 of 16 because the last slot is reserved for the session's end. Only
  // SESSION_START and other markers are waiting, and none of these may be evicted for a new
  // marker.
  EXPECT_FALSE(probe.mark("GS_CAPTURED"));
  Json d = probe.diagnostics();
  EXPECT_EQ(d["marker_dropped"], 1);
  EXPECT_EQ(d["scope_marker_dropped"], 1);
  EXPECT_EQ(d["ready_state"], "MARKER_RETENTION_FAILED");
  // A new scope: nothing of the old one is removed for its events; its start is refused,
  // but SESSION_END still gets the last slot.
  probe.bind_session(std::string("S"), std::nullopt);
  EXPECT_EQ(probe.queue_size(), 15U);
  d = probe.diagnostics();
  EXPECT_EQ(d["dropped"], 2);              // the marker and the flight's start
  EXPECT_EQ(d["scope_queue_dropped"], 1);  // the new scope's own refused start
  stop_then_drain();
  const Json end = lines().back();
  EXPECT_EQ(end["event_type"], "SESSION_END");
  // The flight's end was refused (terminal reserve), so the session end is in the next scope.
  EXPECT_EQ(end["retention_scope_id"], "unbound-0002");
  EXPECT_EQ(end["terminal_event_dropped"], 1);
  EXPECT_EQ(end["marker_dropped"], 1);
}

TEST_F(NavFmaProbeQueue, DiscreteChangesGiveWayToPriorityTypesOnly) {
  NavFmaProbe& probe = make(16);
  ASSERT_TRUE(probe.start("zibo"));
  observe({{"zibo_lnav_raw", 0.0}}, 1);  // SOURCE_RESET, INITIAL
  // Discrete changes may use the priority reserve, so they fill the queue to 15: SESSION_START,
  // the reset, the INITIAL and these 12. The times are 1 ns apart, which keeps heartbeats from
  // falling due and upsetting the count.
  for (int i = 1; i <= 12; ++i) observe({{"zibo_lnav_raw", static_cast<double>(i)}}, 1 + i);  // 12 CHANGE
  EXPECT_EQ(probe.queue_size(), 15U);
  observe({{"zibo_vnav_raw", 1.0}}, 100);  // an INITIAL cannot displace a discrete change
  EXPECT_EQ(probe.diagnostics()["dropped"], 1);
  observe({{"zibo_vnav_raw", 1.0}}, 101, {2, 1, 1});  // a SOURCE_RESET removes the oldest CHANGE
  Json d = probe.diagnostics();
  EXPECT_EQ(d["dropped"], 3);  // that CHANGE, and the INITIAL behind the reset
  stop_then_drain();
  const std::vector<Json> all = lines();
  EXPECT_EQ(all[3]["event_type"], "CHANGE");
  EXPECT_EQ(all[3]["raw_value"], 2.0);  // the first CHANGE (1.0) went
  EXPECT_EQ(all[all.size() - 2]["event_type"], "SOURCE_RESET");
}

// The flight's end must report drops up to and including the one it causes itself. Its figures
// therefore have to be taken after the eviction; taken before, scope_queue_dropped would read 1
// instead of 2.
TEST_F(NavFmaProbeQueue, AFlightEndCarriesTheEvictionThatMadeItsRoom) {
  NavFmaProbe& probe = make(16);
  ASSERT_TRUE(probe.start("zibo"));
  probe.bind_session(std::string("S"), std::nullopt);
  for (int i = 1; i <= 13; ++i) observe({}, i * PROBE_HEARTBEAT_NS);  // reset, 11 heartbeats, 1 refused
  observe({{"zibo_lnav_raw", 1.0}}, 13 * PROBE_HEARTBEAT_NS + 1);    // 15 waiting
  EXPECT_EQ(probe.queue_size(), 15U);
  EXPECT_EQ(probe.diagnostics()["scope_queue_dropped"], 1);
  probe.end_operational_session("flight_finished");
  EXPECT_EQ(probe.queue_size(), 15U);
  stop_then_drain();
  const std::vector<Json> all = lines();
  const auto end = std::find_if(all.begin(), all.end(), [](const Json& line) { return line["event_type"] == "FLIGHT_SESSION_END"; });
  ASSERT_NE(end, all.end());
  EXPECT_EQ((*end)["scope_queue_dropped"], 2);  // the refused heartbeat and the evicted one
  EXPECT_EQ((*end)["scope_continuous_suppressed_by_candidate"], test::parse_json(R"({"xp_hdef": 0, "xp_vdef": 0})"));
}

// At the smallest capacity SESSION_START alone fills the queue, and it is not evicted for
// anything. The session's end is lost and counted, yet the writer still drains and the file holds
// that one line.
TEST_F(NavFmaProbeQueue, CapacityOne) {
  NavFmaProbe& probe = make(1);
  ASSERT_TRUE(probe.start("zibo"));  // SESSION_START fills it
  EXPECT_FALSE(probe.mark("GO_AROUND"));
  EXPECT_EQ(probe.diagnostics()["dropped"], 1);
  stop_then_drain();  // no room even for the session's end
  EXPECT_EQ(probe.diagnostics()["terminal_event_dropped"], 1);
  EXPECT_EQ(types_and_scopes(), std::vector<std::string>{"SESSION_START@unbound-0001"});
}

// The ready-state ladder, from the first row that applies.
TEST_F(NavFmaProbeLife, ReadyStates) {
  // The switch comes first in the ladder: a probe whose source is default_off reports DISABLED
  // although it also has no profile and no writer.
  EXPECT_EQ(NavFmaProbe(dir.path(), 8, "default_off").diagnostics()["ready_state"], "DISABLED");
  NavFmaProbe& probe = make();
  ASSERT_TRUE(probe.start("toliss"));
  EXPECT_EQ(probe.diagnostics()["ready_state"], "UNSUPPORTED_PROFILE");
  open_writer();
  probe.stop("listener_stopped");
  ASSERT_TRUE(probe.start("zibo"));
  // The part file is opened on the writer's thread, so its path appears some time after start
  // returns. The poll allows about 2 s; checking at once could meet an earlier state of the
  // ladder.
  for (int i = 0; i < 400 && probe.diagnostics()["current_path"] == ""; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(probe.diagnostics()["ready_state"], "CANDIDATE_SUBSCRIPTION_INCOMPLETE");
  probe.set_subscription_accounting(test::parse_json(R"({"candidate_sources_in_subscription_index": 33})"));
  EXPECT_EQ(probe.diagnostics()["ready_state"], "READY_FOR_NATURAL_MAPPING");
  // Deleting the file under a running writer shows that diagnostics() looks at the disk on each
  // call and doesn't rely on having opened the file once.
  std::filesystem::remove(probe.diagnostics()["current_path"].get<std::string>());
  EXPECT_EQ(probe.diagnostics()["ready_state"], "OUTPUT_NOT_CREATED");
  probe.stop("listener_stopped");
  EXPECT_EQ(probe.diagnostics()["ready_state"], "WRITER_NOT_ACTIVE");
}

}  // namespace
}  // namespace flyvane_v2::core::probe_test
