/*
 * Checks a tracker that records how the beacon light was read from Fenix packets and which
 * connectors sent them. The value functions come first: they decide how raw members are cut,
 * rounded, matched and decoded before they enter an entry. The recording tests then drive a
 * tracker through Recorder, whose manual clock sets the time of each packet, and follow which
 * packets are retained, when two senders count as duplicates and what pruning removes. The last
 * tests read the tracker back through its history, its summary, its projections and its NDJSON
 * text.
 */
#include "flyvane_v2/core/coverage/fenix_beacon_diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/fenix_beacon_diagnostics_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

namespace fbd = fenix_beacon_diagnostics;
using test::compact_text;
using test::keys_of;
using test::parse_json;

// A second copy of the tracker's warning, written out so that a change of wording there fails the
// duplicate test. Both have to be changed together.
constexpr const char* WARNING =
    "Multiple MSFS connector instances detected. Telemetry source may alternate between connectors.";

// ---- value functions

TEST(FenixBeaconValues, SafeScalarKeepsScalarsUnroundedAndCutsText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Json value;
    Json expected;
  };
  const std::vector<Case> cases = {
      {true, true},
      {7, 7},
      {2.123456789, 2.123456789},  // not rounded, unlike the coverage rule
      {nan, nullptr},
      {inf, nullptr},
      {-inf, nullptr},
      {" pad ", " pad "},  // not stripped
      {std::string(200, 'x'), std::string(160, 'x')},
      {parse_json(R"({"a": 1})"), nullptr},
      {parse_json("[1]"), nullptr},
      {nullptr, nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(compact_text(row.value));
    const Json got = fbd::safe_scalar(row.value);
    EXPECT_EQ(compact_text(got), compact_text(row.expected));
    // The text alone cannot tell apart kinds that print alike, such as a signed and an unsigned 7,
    // so the JSON type is compared as well.
    EXPECT_EQ(got.type(), row.expected.type());
  }
  // Code points, not bytes.
  std::string accents;
  // 170 characters of two bytes each are cut to 160 characters, hence 320 bytes. A cut at 160
  // bytes would leave 80 characters, and an odd byte limit would split one.
  for (int i = 0; i < 170; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(fbd::safe_scalar(Json(accents)).get<std::string>().size(), 320U);
}

// Rounding works on the value the double really holds. 2.675 is stored slightly below the decimal
// tie and gives 2.67, while 0.125 is an exact tie and goes to the even neighbour 0.12. Numeric
// text is accepted with blanks around it; text that spells NaN or an infinity gives no value.
TEST(FenixBeaconValues, SafeNumberRoundsHalfToEvenOnTheExactValue) {
  struct Case {
    Json value;
    int digits;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {" 7 ", 3, 7.0},
      {"abc", 3, std::nullopt},
      {true, 3, 1.0},
      {12.3456, 3, 12.346},
      {2.675, 2, 2.67},
      {0.125, 2, 0.12},
      {"nan", 3, std::nullopt},
      {"-Infinity", 3, std::nullopt},
      {nullptr, 3, std::nullopt},
      {parse_json("[1]"), 3, std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(compact_text(row.value));
    EXPECT_EQ(fbd::safe_number(row.value, row.digits), row.expected);
  }
  const std::optional<double> negative_zero = fbd::safe_number(-0.0004);
  ASSERT_TRUE(negative_zero);
  // This comparison holds for both zeros, since -0.0 equals 0.0, so the sign that rounding must
  // keep needs the signbit check that follows.
  EXPECT_EQ(*negative_zero, 0.0);
  EXPECT_TRUE(std::signbit(*negative_zero));
}

// An exact key wins even when its value is null and a caseless match holds 2. Without an exact key
// the first caseless match in payload order counts, whereas the A32NX lookup takes the last one.
TEST(FenixBeaconValues, LookupTakesTheExactKeyThenTheFirstCaselessOne) {
  struct Case {
    const char* payload;
    const char* expected;  // JSON text of the value found; nullptr: not present
  };
  for (const Case& row : std::vector<Case>{{R"({"light beacon": 2, "LIGHT BEACON": null})", "null"},
                                           {R"({"light beacon": 1})", "1"},
                                           {R"({"Light Beacon": 1, "light BEACON": 0})", "1"},
                                           {R"({"beacon": 1})", nullptr}}) {
    SCOPED_TRACE(row.payload);
    const Json payload = parse_json(row.payload);
    // Presence is returned apart from the value, because a member that holds null is present and
    // must not be reported like a missing one.
    const auto [present, value] = fbd::lookup(payload, "LIGHT BEACON");
    EXPECT_EQ(present, row.expected != nullptr);
    if (row.expected != nullptr) {
      EXPECT_EQ(compact_text(*value), row.expected);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
}

// Numbers above zero read as on, zero as off, and negative or non-finite ones as unknown. Text is
// tried without blanks or case as "on" or "off" and also as a number, so "2.5" reads as on. The
// flag selects the route, and both routes must agree for these values.
TEST(FenixBeaconValues, StateTextDecodesAlikeOnBothRoutes) {
  const std::vector<std::pair<Json, const char*>> cases = {
      {1, "on"},          {0, "off"},
      {-1, "unknown"},    {" On ", "on"},
      {"OFF", "off"},     {"2.5", "on"},
      {"abc", "unknown"}, {nullptr, "unknown"},
      {true, "on"},       {std::numeric_limits<double>::quiet_NaN(), "unknown"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(compact_text(value));
    EXPECT_EQ(fbd::state_text(value, true), expected);
    EXPECT_EQ(fbd::state_text(value, false), expected);
  }
}

TEST(FenixBeaconValues, SanitizeKeepsTheWhitelistInItsOrder) {
  for (const char* not_mapping : {"null", "[1, 2]", "\"text\"", "5"}) {
    const Json value = parse_json(not_mapping);
    EXPECT_EQ(compact_text(sanitize_connector_identity(&value)), "{}") << not_mapping;
  }
  EXPECT_EQ(compact_text(sanitize_connector_identity(nullptr)), "{}");

  // One input covers the rules together. The nested schema, the empty connector_version and the
  // unlisted secret_path are dropped, the 300-character name is cut to 160, and pid " 42 " becomes
  // the integer 42. A process_start_utc of two blanks stays, because an empty text is dropped and
  // a blank one is not.
  const Json input = parse_json(std::string(R"({"executable_basename": ")") + std::string(300, 'b') +
                                R"(", "client_version": 7, "connector_version": "", "schema": {"nested": 1},
                                    "pid": " 42 ", "secret_path": "C:/Users/x", "process_start_utc": "  ",
                                    "connector_instance_id": "abc"})");
  const Json before = input;
  const Json out = sanitize_connector_identity(&input);
  // The expected order differs from the input's, where the instance id comes last: the output
  // follows the whitelist.
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"connector_instance_id", "pid", "client_version",
                                                    "process_start_utc", "executable_basename"}));
  EXPECT_EQ(out["pid"], Json(42));
  EXPECT_TRUE(out["client_version"].is_number_integer());
  EXPECT_EQ(out["process_start_utc"], Json("  "));
  EXPECT_EQ(out["executable_basename"].get<std::string>(), std::string(160, 'b'));
  // The function must work on its own copy, since the block belongs to the caller's packet.
  EXPECT_EQ(input, before);

  struct Pid {
    const char* raw;
    const char* expected;  // JSON text; nullptr: dropped
  };
  // A pid given as a number is cut, so 12.9 becomes 12, but the text "12.5" is dropped because it
  // is not written as an integer. A negative pid is kept here, unlike in the A32NX safe_int().
  // 1e400 lies outside the range of a double and is dropped.
  for (const Pid& row :
       std::vector<Pid>{{"12.9", "12"}, {"true", "1"}, {"\"12.5\"", nullptr}, {"\"-3\"", "-3"}, {"1e400", nullptr}}) {
    SCOPED_TRACE(row.raw);
    const Json value = parse_json(std::string(R"({"pid": )") + row.raw + "}");
    const Json sanitized = sanitize_connector_identity(&value);
    if (row.expected == nullptr) {
      EXPECT_FALSE(sanitized.contains("pid"));
    } else {
      EXPECT_EQ(compact_text(sanitized["pid"]), row.expected);
    }
  }
}

TEST(FenixBeaconValues, SenderPublicViewIsAnIndependentCopy) {
  // The values are positional: registry key, address, port, instance id, identity, first and last
  // time, packet count. The key does not appear in the public view.
  fbd::SenderState sender{"legacy@127.0.0.1:5000",     "127.0.0.1", 5000, std::nullopt,
                          parse_json(R"({"pid": 9})"), 0.5,         60.0, 3};
  const Json view = sender.public_view();
  EXPECT_EQ(compact_text(view),
            R"({"sender_ip":"127.0.0.1","sender_port":5000,"connector_instance_id":null,)"
            R"("first_seen_utc":"1970-01-01T00:00:00.500000Z","last_seen_utc":"1970-01-01T00:01:00Z",)"
            R"("packet_count":3,"connector_identity":{"pid":9}})");
  // Changes the sender after the view was taken. If the view shared the identity block, the 9 read
  // next would have become 10.
  sender.connector_identity["pid"] = 10;
  EXPECT_EQ(view["connector_identity"]["pid"], Json(9));
}

// ---- recording

struct ManualClock {
  double now = 1000.0;
  int reads = 0;
  // The callable keeps a pointer to this clock, so the clock has to stay at its address for as
  // long as a tracker may call it.
  std::function<double()> fn() {
    return [this] {
      ++reads;
      return now;
    };
  }
};

// The extra text is pasted between JSON members, so when it is not empty it must end with a comma.
Json identity_payload(const char* instance, const char* extra = "") {
  return parse_json(std::string(R"({"LIGHT BEACON": 1, "S_OH_EXT_LT_BEACON": 1, )") + extra +
                    R"("connector_identity": {"connector_instance_id": ")" + instance + R"(", "pid": 7}})");
}

struct Recorder {
  // Declared before the tracker so that it is destroyed after it. Because the tracker's clock
  // callable points here, a Recorder has to stay where it was built.
  ManualClock clock;
  std::unique_ptr<FenixBeaconDiagnosticsTracker> tracker;
  // Passed by pointer with every record() call, as is the resolution below. A test changes these
  // members between two calls to change the next packet's context.
  TelemetrySample sample{"msfs", 12.34567};
  Json resolution = parse_json(
      R"({"state": "on", "source": "overlay", "support": "supported", "confidence": "high", "reason": "r", "note": "n"})");

  explicit Recorder(FenixBeaconDiagnosticsSettings settings = {}) {
    // Replaces whatever clock the settings brought along, so the time a test sees comes from
    // record() or from its own writes to clock.now.
    settings.clock = clock.fn();
    tracker = std::make_unique<FenixBeaconDiagnosticsTracker>(std::move(settings));
  }

  Json record(const Json& payload, double epoch, std::string_view ip = "127.0.0.1", Json port = 50000,
              std::optional<std::string_view> phase = std::nullopt) {
    // The packet carries no epoch of its own, so the tracker takes its time from the clock. Moving
    // the clock first is what dates the entry, and the clock then stays there for the views that
    // follow.
    clock.now = epoch;
    return tracker->record_packet(FenixBeaconPacket{.payload = payload,
                                                    .sender_ip = ip,
                                                    .sender_port = std::move(port),
                                                    .sample = &sample,
                                                    .beacon_resolution = &resolution,
                                                    .configured_profile = "fenix_a320",
                                                    .current_phase = phase});
  }
};

// An entry without a kind was built and returned but not retained, and "-" stands for that in the
// expectations.
std::string kind_of(const Json& entry) {
  return entry.contains("entry_kind") ? entry["entry_kind"].get<std::string>() : std::string("-");
}

// With the default interval of 1 s, the repeat after 0.5 s is skipped and the one after exactly
// 1.0 s is kept as periodic. That leaves two entries in the history for three packets.
TEST(FenixBeaconRecording, RetainsChangesAtOnceAndRepeatsPerInterval) {
  Recorder r;
  const Json payload = identity_payload("A");
  EXPECT_EQ(kind_of(r.record(payload, 100.0)), "transition_or_change");
  const Json skipped = r.record(payload, 100.5);
  EXPECT_EQ(kind_of(skipped), "-");
  EXPECT_FALSE(r.tracker->summary()["current"].contains("entry_kind"));
  EXPECT_EQ(kind_of(r.record(payload, 101.0)), "periodic");
  EXPECT_EQ(r.tracker->history().size(), 2U);

  // unchanged_interval_sec 0: every packet is kept.
  Recorder every(FenixBeaconDiagnosticsSettings{.unchanged_interval_sec = 0.0});
  // Two of the packets share the time 10.0: with an interval of 0 an elapsed time of 0 is already
  // enough.
  for (double t : {10.0, 10.0, 10.1}) every.record(payload, t);
  EXPECT_EQ(every.tracker->history().size(), 3U);
}

TEST(FenixBeaconRecording, OnlySignatureFieldsAreSignificant) {
  struct Case {
    const char* what;
    // The callback gets everything a packet is built from, so a row can alter one ingredient and
    // leave the rest equal.
    std::function<void(Recorder&, Json&, std::string&, Json&)> change;
    bool significant;
  };
  const std::vector<Case> cases = {
      {"ground speed", [](Recorder& r, Json&, std::string&, Json&) { r.sample.gs_kts = 55.0; }, false},
      {"engines", [](Recorder& r, Json&, std::string&, Json&) { r.sample.engine_count_running = 2; }, false},
      {"ground contact", [](Recorder& r, Json&, std::string&, Json&) { r.sample.on_ground = true; }, false},
      {"simulator time", [](Recorder& r, Json&, std::string&, Json&) { r.sample.ts = 99.0; }, false},
      {"identity pid", [](Recorder&, Json& p, std::string&, Json&) { p["connector_identity"]["pid"] = 8; }, false},
      {"raw value", [](Recorder&, Json& p, std::string&, Json&) { p["LIGHT BEACON"] = 0; }, true},
      // Compared as canonical texts: 1.0 and true are not 1, an unsigned 1 is.
      {"raw value as a real", [](Recorder&, Json& p, std::string&, Json&) { p["LIGHT BEACON"] = 1.0; }, true},
      {"raw value as a boolean", [](Recorder&, Json& p, std::string&, Json&) { p["LIGHT BEACON"] = true; }, true},
      {"raw value as an unsigned",
       [](Recorder&, Json& p, std::string&, Json&) { p["LIGHT BEACON"] = std::uint64_t{1}; }, false},
      {"presence", [](Recorder&, Json& p, std::string&, Json&) { p["L:FENIX_OVHD_EXTLT_BEACON"] = 1; }, true},
      {"resolution", [](Recorder& r, Json&, std::string&, Json&) { r.resolution["note"] = "other"; }, true},
      {"sender address", [](Recorder&, Json&, std::string& ip, Json&) { ip = "127.0.0.2"; }, true},
      {"sender port", [](Recorder&, Json&, std::string&, Json& port) { port = 50001; }, true},
      {"instance id",
       [](Recorder&, Json& p, std::string&, Json&) { p["connector_identity"]["connector_instance_id"] = "B"; }, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    Recorder r;
    Json payload = identity_payload("A");
    std::string ip = "127.0.0.1";
    Json port = 50000;
    r.record(payload, 100.0, ip, port);
    row.change(r, payload, ip, port);
    // The second packet comes 0.1 s after the first, well inside the repeat interval, so it can be
    // retained only if the tracker saw a significant change.
    EXPECT_EQ(kind_of(r.record(payload, 100.1, ip, port)), row.significant ? "transition_or_change" : "-");
  }
  // The phase is context too.
  Recorder r;
  const Json payload = identity_payload("A");
  r.record(payload, 100.0, "127.0.0.1", 50000, "TAXI");
  EXPECT_EQ(kind_of(r.record(payload, 100.1, "127.0.0.1", 50000, "TAKEOFF")), "-");
}

TEST(FenixBeaconRecording, EntryOfAnEmptyPacketHasItsDefaults) {
  // A packet epoch of 0 is used as it is: the clock is never read.
  FenixBeaconDiagnosticsTracker tracker(
      FenixBeaconDiagnosticsSettings{.clock = []() -> double { throw std::runtime_error("clock read"); }});
  const Json payload = Json::object();
  // Each input here is empty or unusable: the address becomes "unknown", the port 0 and the
  // configured profile "default". The entry still lists the three candidates, marked as not
  // present, so its shape does not depend on the packet.
  const Json entry = tracker.record_packet(FenixBeaconPacket{
      .payload = payload, .sender_ip = "", .sender_port = "x", .configured_profile = "", .wall_epoch = 0.0});
  EXPECT_EQ(
      compact_text(entry),
      R"({"schema":"flyvane_v2.fenix_beacon_diagnostics.v1","wall_utc":"1970-01-01T00:00:00Z","simulator_ts":null,)"
      R"("sender":{"ip":"unknown","port":0},"connector_identity":{},)"
      R"("profile":{"configured":"default","detected":"default","reason":"configured_profile"},)"
      R"("raw_candidates":[{"name":"generic_light_beacon","alias":"LIGHT BEACON","source_class":"generic",)"
      R"("present":false,"raw_value":null,"decoded_state":"unknown"},)"
      R"({"name":"fenix_direct","alias":"S_OH_EXT_LT_BEACON","source_class":"overlay","present":false,)"
      R"("raw_value":null,"decoded_state":"unknown"},)"
      R"({"name":"fenix_legacy","alias":"L:FENIX_OVHD_EXTLT_BEACON","source_class":"overlay","present":false,)"
      R"("raw_value":null,"decoded_state":"unknown"}],)"
      R"("resolution":{"effective_state":"unknown","selected_source":"unknown","support":"unknown",)"
      R"("confidence":"none","reason":"","conflict_fallback_stale_reason":"","note":""},)"
      R"("sensor_health":{"signal":"beacon_on","state":"unknown","source":"unknown","support":"unknown",)"
      R"("confidence":"none","reason":""},)"
      R"("context":{"engine_count_running":null,"engine_evidence_reliable":null,"engine_evidence_source":null,)"
      R"("on_ground":null,"wow":null,"groundspeed_kts":null,"phase":"unknown"},)"
      R"("duplicate_connector":{"active":false,"warning":""},"entry_kind":"transition_or_change"})");
}

TEST(FenixBeaconRecording, ContextAndSenderKeysFollowThePacket) {
  Recorder r;
  r.sample.gs_kts = 12.345;  // 12.35 would be a tie only in decimal: the double lies below
  r.sample.engine_state_evidence =
      Evidence::shared_json(std::make_shared<Json>(parse_json(R"({"reliable": true, "source": "msfs_generic"})")));
  // The instance id is made of blanks. It counts as no id, so these senders are told apart by
  // address and port.
  const Json payload = parse_json(R"({"LIGHT BEACON": 0, "connector_identity": {"connector_instance_id": "  "}})");
  const Json entry = r.record(payload, 100.0, "10.0.0.5", "7000", "CRUISE");
  EXPECT_EQ(compact_text(entry["context"]),
            R"({"engine_count_running":null,"engine_evidence_reliable":true,"engine_evidence_source":"msfs_generic",)"
            R"("on_ground":null,"wow":null,"groundspeed_kts":12.35,"phase":"CRUISE"})");
  // The sample's time 12.34567 is rounded to three digits, while the ground speed in the context
  // is rounded to two.
  EXPECT_EQ(entry["simulator_ts"], Json(12.346));
  EXPECT_EQ(compact_text(entry["sender"]), R"({"ip":"10.0.0.5","port":7000})");
  // Port text that is no number becomes 0. With the address unchanged, port 0 against 7000 is what
  // makes this a second sender in the inventory.
  r.record(payload, 100.0, "10.0.0.5", "not a port");
  const Json senders = r.tracker->sender_inventory();
  ASSERT_EQ(senders.size(), 2U);
  EXPECT_EQ(senders[0]["connector_instance_id"], Json(nullptr));  // a blank id is none: a legacy key
  EXPECT_EQ(senders[1]["sender_port"], Json(0));
}

// The identity on each entry is the block's sanitized form, packet by packet, though the
// tracker keeps the form of the block it saw last: blocks that change one member, its kind,
// go away and come back, and the same block again.
TEST(FenixBeaconRecording, TheEntrysIdentityIsItsPacketsBlockSanitized) {
  const Json base = parse_json(R"({"connector_instance_id": "A", "pid": 7, "connector_version": "2.4.0"})");
  // Copies the base block and changes one member, so neighbouring packets differ by exactly one
  // thing and a form kept from the previous block would show.
  const auto with = [&base](const char* key, Json value) {
    Json block = base;
    block[key] = std::move(value);
    return block;
  };
  // The pid given as 8, 8.0 and "8" leads to the same sanitized integer through three different
  // input kinds. Going back to the base block after a change, after no block and after an empty
  // one shows that an old form is not reused for the wrong packet.
  const std::vector<std::optional<Json>> blocks = {
      base,
      base,
      with("pid", 8),
      with("pid", 8.0),
      with("pid", "8"),
      base,
      with("connector_instance_id", "B"),
      with("connector_version", ""),
      with("unknown_member", "x"),
      std::nullopt,
      Json("not a block"),
      base,
      Json::object(),
      base,
  };
  // Every entry kept, so the history shows whether an entry's identity stays its own packet's.
  Recorder r(FenixBeaconDiagnosticsSettings{.unchanged_interval_sec = 0.0});
  double epoch = 100.0;
  std::vector<std::string> expected;
  for (const std::optional<Json>& block : blocks) {
    SCOPED_TRACE(block ? compact_text(*block) : std::string("no block"));
    Json payload = parse_json(R"({"LIGHT BEACON": 1})");
    if (block) payload["connector_identity"] = *block;
    const Json entry = r.record(payload, epoch += 0.1);
    // The expected form comes from sanitizing the block directly, apart from the tracker, so a
    // wrong reuse inside the tracker cannot hide in the expectation.
    expected.push_back(compact_text(sanitize_connector_identity(block ? &*block : nullptr)));
    EXPECT_EQ(compact_text(entry["connector_identity"]), expected.back());
  }
  const Json history = r.tracker->history();
  ASSERT_EQ(history.size(), expected.size());
  // Checks the identities again after the last packet. An entry that shared the tracker's kept
  // form could have been right when it was returned and have changed with a later block.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(compact_text(history[i]["connector_identity"]), expected[i]) << "entry " << i;
  }
}

// Two instances count as duplicates when both are active and the spans between their first and
// last packets overlap. A spans 100 to 100 and B starts at 105, so there is no overlap yet; A's
// packet at 106 stretches its span over B's, and the episode starts then.
TEST(FenixBeaconRecording, TwoInstancesAtOnceAreADuplicateEpisode) {
  Recorder r;
  const Json a = identity_payload("A");
  const Json b = identity_payload("B");
  const auto active = [](const Json& entry) { return entry["duplicate_connector"]["active"].get<bool>(); };
  EXPECT_FALSE(active(r.record(a, 100.0)));
  EXPECT_FALSE(active(r.record(b, 105.0, "127.0.0.1", 50001)));  // A's interval ended before B's began
  const Json both = r.record(a, 106.0);                          // now they alternate
  EXPECT_TRUE(active(both));
  EXPECT_EQ(both["duplicate_connector"]["warning"], Json(WARNING));
  // B silent for more than 10 s: the episode ends, its times stay.
  EXPECT_FALSE(active(r.record(a, 115.5)));
  Json summary = r.tracker->summary();
  EXPECT_FALSE(summary["duplicate_connector_active"].get<bool>());
  EXPECT_TRUE(summary["duplicate_connector_detected_within_retention"].get<bool>());
  EXPECT_EQ(summary["warning"], Json(""));
  EXPECT_EQ(summary["duplicate_first_seen_utc"], Json("1970-01-01T00:01:46Z"));
  EXPECT_EQ(summary["duplicate_last_seen_utc"], Json("1970-01-01T00:01:46Z"));

  // Within the retention the next episode keeps its start; after it the start moves.
  r.record(b, 200.0, "127.0.0.1", 50001);
  // The new overlap at 201 falls within 900 s of the earlier one, so the first time stays at 106
  // s, written 00:01:46, and the last moves to 201 s, written 00:03:21.
  EXPECT_TRUE(active(r.record(a, 201.0)));
  EXPECT_EQ(r.tracker->summary()["duplicate_first_seen_utc"], Json("1970-01-01T00:01:46Z"));
  // 1102 is 901 s after the last overlap at 201, just past the retention of 900 s. The flag goes
  // false while the recorded times are still reported.
  r.clock.now = 1102.0;
  summary = r.tracker->summary();
  EXPECT_FALSE(summary["duplicate_connector_detected_within_retention"].get<bool>());
  EXPECT_EQ(summary["duplicate_last_seen_utc"], Json("1970-01-01T00:03:21Z"));
  // By now both senders have been silent past the retention, so their spans begin anew. A at 1200
  // and B at 1201 do not overlap; A at 1202 closes the overlap, which is why the new start is
  // 00:20:02 and not a second earlier.
  r.record(a, 1200.0);
  r.record(b, 1201.0, "127.0.0.1", 50001);
  EXPECT_TRUE(active(r.record(a, 1202.0)));
  EXPECT_EQ(r.tracker->summary()["duplicate_first_seen_utc"], Json("1970-01-01T00:20:02Z"));
}

// A was seen 1 s ago and still counts as active, yet its span from 100 to 101 ended before B's
// began at 102. Being active at the same time is therefore not enough for a duplicate; A would
// have to send again.
TEST(FenixBeaconRecording, ARestartUnderANewIdIsNoDuplicate) {
  Recorder r;
  r.record(identity_payload("A"), 100.0);
  r.record(identity_payload("A"), 101.0);
  EXPECT_FALSE(r.record(identity_payload("B"), 102.0)["duplicate_connector"]["active"].get<bool>());
}

TEST(FenixBeaconRecording, RegistryDropsTheLeastRecentlySeenAndTheSilent) {
  Recorder r;
  const Json payload = Json::object();
  // Ports 1 and 2 share the oldest time: the first registered leaves.
  r.record(payload, 100.0, "h", 1);
  r.record(payload, 100.0, "h", 2);
  // Port 65 is one sender more than the 64 allowed. Ports 1 and 2 are tied at time 100, and the
  // inventory then starting with port 2 shows that port 1 left.
  for (int port = 3; port <= 65; ++port) r.record(payload, 100.0 + port, "h", port);
  Json senders = r.tracker->sender_inventory();
  ASSERT_EQ(senders.size(), 64U);
  EXPECT_EQ(senders[0]["sender_port"], Json(2));
  // At 1064.5, port 64 has been silent for 900.5 s and leaves, while port 65, last seen at 165,
  // has been silent for 899.5 s and stays. It is listed as inactive, since staying in the registry
  // and being active have different limits.
  r.clock.now = 164.0 + 900.5;  // silent past the retention: all but the last one leave
  senders = r.tracker->sender_inventory();
  EXPECT_EQ(senders.size(), 1U);
  EXPECT_EQ(senders[0]["sender_port"], Json(65));
  EXPECT_FALSE(senders[0]["active"].get<bool>());
}

TEST(FenixBeaconRecording, PruningGivesUpPeriodicEntriesFirst) {
  Recorder r(FenixBeaconDiagnosticsSettings{.max_entries = 3, .unchanged_interval_sec = 0.0});
  Json payload = identity_payload("A");
  r.record(payload, 100.0);  // change
  r.record(payload, 101.0);  // periodic
  payload["LIGHT BEACON"] = 0;
  r.record(payload, 102.0);  // change
  // The fourth entry exceeds the limit of 3. The periodic one from 101 leaves although the change
  // from 100 is older.
  r.record(payload, 103.0);  // periodic: the first periodic leaves
  std::vector<std::string> kinds;
  for (const Json& entry : r.tracker->history())
    kinds.push_back(entry["entry_kind"].get<std::string>() + "@" + entry["wall_utc"].get<std::string>().substr(17, 2));
  // Characters 17 and 18 of the UTC text are the seconds, and an epoch of 100 is 00:01:40, so @40
  // stands for 100 and @43 for 103.
  EXPECT_EQ(kinds, (std::vector<std::string>{"transition_or_change@40", "transition_or_change@42", "periodic@43"}));
  payload["LIGHT BEACON"] = 1;
  // This change pushes out the last periodic entry, the one from 103. The entries left are from
  // 100, 102 and 104, so the next overflow has no periodic one to give up.
  r.record(payload, 104.0);  // change
  payload["LIGHT BEACON"] = 0;
  r.record(payload, 105.0);  // change: no periodic is left, the oldest goes
  kinds.clear();
  for (const Json& entry : r.tracker->history()) kinds.push_back(entry["wall_utc"].get<std::string>().substr(17, 2));
  EXPECT_EQ(kinds, (std::vector<std::string>{"42", "44", "45"}));

  // Age: the front only, even after the clock stepped back.
  Recorder aged;
  aged.record(identity_payload("A"), 2000.0);
  // The second packet is dated 1000 s before the first, so the history is no longer in order of
  // time.
  aged.record(identity_payload("B"), 1000.0);
  // The front entry is 899 s old and stays, and the one behind it stays too although it is 1899 s
  // old. At 2901 the front is 901 s old and leaves, which exposes the other, so both go together.
  aged.clock.now = 2000.0 + 899.0;
  EXPECT_EQ(aged.tracker->history().size(), 2U);
  aged.clock.now = 2901.0;
  EXPECT_EQ(aged.tracker->history().size(), 0U);
}

TEST(FenixBeaconRecording, AnEntryOverTheByteLimitEmptiesTheHistory) {
  Recorder r(FenixBeaconDiagnosticsSettings{.max_bytes = 10});
  const Json payload = identity_payload("A");
  r.record(payload, 100.0);
  const Json summary = r.tracker->summary();
  // The requested 10 bytes were raised to the floor of 1024. The entry is still larger, as the
  // count of 1275 for the same payload further down shows, so it is pruned as soon as it is stored
  // and the byte count returns to 0.
  EXPECT_EQ(summary["max_bytes"], Json(1024));
  EXPECT_EQ(summary["history_entry_count"], Json(0));
  EXPECT_EQ(summary["history_bytes_approx"], Json(0));

  // The byte count is the canonical text of the kept entry plus a line feed.
  Recorder counted;
  counted.record(payload, 100.0);
  EXPECT_EQ(
      ndjson_text(counted.tracker->history()),
      R"({"connector_identity":{"connector_instance_id":"A","pid":7},"context":{"engine_count_running":null,"engine_evidence_reliable":null,)"
      R"("engine_evidence_source":null,"groundspeed_kts":null,"on_ground":null,"phase":"unknown","wow":null},"duplicate_connector":{"active":false,)"
      R"("warning":""},"entry_kind":"transition_or_change","profile":{"configured":"fenix_a320","detected":"fenix_a320",)"
      R"("reason":"configured_profile"},"raw_candidates":[{"alias":"LIGHT BEACON","decoded_state":"on","name":"generic_light_beacon",)"
      R"("present":true,"raw_value":1,"source_class":"generic"},{"alias":"S_OH_EXT_LT_BEACON","decoded_state":"on",)"
      R"("name":"fenix_direct","present":true,"raw_value":1,"source_class":"overlay"},{"alias":"L:FENIX_OVHD_EXTLT_BEACON",)"
      R"("decoded_state":"unknown","name":"fenix_legacy","present":false,"raw_value":null,"source_class":"overlay"}],)"
      R"("resolution":{"confidence":"high","conflict_fallback_stale_reason":"r","effective_state":"on","note":"n",)"
      R"("reason":"r","selected_source":"overlay","support":"supported"},"schema":"flyvane_v2.fenix_beacon_diagnostics.v1",)"
      R"("sender":{"ip":"127.0.0.1","port":50000},"sensor_health":{"confidence":"high","reason":"r","signal":"beacon_on",)"
      R"("source":"overlay","state":"on","support":"supported"},"simulator_ts":12.346,"wall_utc":"1970-01-01T00:01:40Z"})");
  EXPECT_EQ(counted.tracker->summary()["history_bytes_approx"], Json(1275));
}

// The count is taken without writing the entry: it must agree with the written text for
// escapes, non-ASCII text, numbers, a duplicate warning and both booleans.
TEST(FenixBeaconRecording, ByteCountIsTheCanonicalTextOfEveryKeptEntry) {
  Recorder r(FenixBeaconDiagnosticsSettings{.unchanged_interval_sec = 0.0});
  r.record(identity_payload("A"), 100.0);
  // Mixes a tab, quotation marks, a three-byte and a four-byte character, because each takes a
  // different number of bytes once it is escaped in the canonical text.
  r.resolution["reason"] = "tab\there \"quoted\" \xe2\x80\xa8 \xf0\x9f\x9b\xa9";
  r.sample.gs_kts = 12.345;
  r.sample.on_ground = false;
  r.record(identity_payload("B", R"("L:FENIX_OVHD_EXTLT_BEACON": -0.0, )"), 100.5, "10.0.0.2", "123",
           "Ré\"sumé\n");
  r.record(identity_payload("A"), 100.7);  // A again while B sends: two connectors at once
  r.record(parse_json(R"({"LIGHT BEACON": "very long \u00e9 text", "connector_identity": {"pid": 1.9}})"), 101.0);
  const Json history = r.tracker->history();
  ASSERT_EQ(history.size(), 4U);
  // A's span from 100 to 100.7 covers B's packet at 100.5, so this entry includes the warning text
  // and its bytes are part of the count.
  EXPECT_TRUE(history[2]["duplicate_connector"]["active"].get<bool>());
  std::int64_t expected = 0;
  // ndjson_text() takes an array of rows and writes no line feed after the last one, so each entry
  // is wrapped alone and one byte is added for its line feed.
  for (const Json& entry : history) expected += static_cast<std::int64_t>(ndjson_text(Json::array({entry})).size()) + 1;
  EXPECT_EQ(r.tracker->summary()["history_bytes_approx"], Json(expected));
}

// Values that are too small are raised, not refused. The floor for senders is 2, the fewest among
// which a duplicate can be found.
TEST(FenixBeaconRecording, ConstructorRaisesSettingsToTheirFloors) {
  const FenixBeaconDiagnosticsTracker tracker(FenixBeaconDiagnosticsSettings{.retention_sec = 0,
                                                                             .max_entries = 0,
                                                                             .max_bytes = 10,
                                                                             .unchanged_interval_sec = -5,
                                                                             .sender_active_sec = 0,
                                                                             .max_senders = 1});
  const FenixBeaconDiagnosticsSettings& s = tracker.settings();
  EXPECT_EQ(s.retention_sec, 1.0);
  EXPECT_EQ(s.max_entries, 1);
  EXPECT_EQ(s.max_bytes, 1024);
  EXPECT_EQ(s.unchanged_interval_sec, 0.0);
  EXPECT_EQ(s.sender_active_sec, 0.1);
  EXPECT_EQ(s.max_senders, 2);
  // NaN compares false with everything, so it cannot be raised to a floor like the other values;
  // it is refused with an exception.
  EXPECT_THROW(FenixBeaconDiagnosticsTracker(
                   FenixBeaconDiagnosticsSettings{.retention_sec = std::numeric_limits<double>::quiet_NaN()}),
               std::invalid_argument);
}

// Two failures at different depths: a payload that is no mapping, and an epoch of 1e300 that
// cannot be written as a UTC time. Both must throw before the registry, the history or the current
// entry changes, so the summary is compared whole.
TEST(FenixBeaconRecording, BadInputRaisesBeforeAnyChange) {
  Recorder r;
  r.record(identity_payload("A"), 100.0);
  const std::string before = compact_text(r.tracker->summary());
  const Json list = parse_json("[1]");
  EXPECT_THROW(r.record(list, 101.0), std::invalid_argument);
  EXPECT_THROW(r.tracker->record_packet(FenixBeaconPacket{.payload = identity_payload("B"),
                                                          .sender_ip = "h",
                                                          .sender_port = 1,
                                                          .configured_profile = "p",
                                                          .wall_epoch = 1e300}),
               std::out_of_range);
  // The failed record() had already moved the clock to 101. The summary depends on the time, so
  // the clock goes back to where the first text was taken.
  r.clock.now = 100.0;
  EXPECT_EQ(compact_text(r.tracker->summary()), before);
}

// ---- views

TEST(FenixBeaconViews, NewTrackerGivesEmptyViewsAndTheSummaryInItsOrder) {
  Recorder r;
  // The list views of an unused tracker are empty arrays and not null, while the summary below
  // uses null for times that do not exist and an empty object for the current entry.
  for (Json view : {r.tracker->history(), r.tracker->sensor_health_history(), r.tracker->profile_history(),
                    r.tracker->sender_inventory()}) {
    EXPECT_EQ(compact_text(view), "[]");
  }
  EXPECT_EQ(compact_text(r.tracker->summary()),
            R"({"schema":"flyvane_v2.fenix_beacon_diagnostics.v1","retention_window_sec":900.0,"max_entries":2048,)"
            R"("max_bytes":1048576,"unchanged_sample_interval_sec":1.0,"history_entry_count":0,)"
            R"("history_bytes_approx":0,"history_begins_utc":null,"current":{},"udp_sender_inventory":[],)"
            R"("active_udp_senders":[],"duplicate_connector_active":false,)"
            R"("duplicate_connector_detected_within_retention":false,"duplicate_first_seen_utc":null,)"
            R"("duplicate_last_seen_utc":null,"warning":""})");
}

TEST(FenixBeaconViews, UsedTrackerSummaryAndProjections) {
  Recorder r;
  r.record(identity_payload("A"), 100.0);
  r.record(identity_payload("B"), 101.0, "127.0.0.1", 50001);
  r.record(identity_payload("A"), 102.0);
  // A gap of exactly 10 s still counts as active, so A stays in the active list, while B at 11 s
  // leaves it but remains in the inventory.
  r.clock.now = 112.0;  // A last seen exactly 10 s ago, B 11 s ago
  const Json summary = r.tracker->summary();
  EXPECT_EQ(summary["history_begins_utc"], Json("1970-01-01T00:01:40Z"));
  EXPECT_EQ(summary["udp_sender_inventory"].size(), 2U);
  ASSERT_EQ(summary["active_udp_senders"].size(), 1U);
  EXPECT_EQ(summary["active_udp_senders"][0]["connector_instance_id"], Json("A"));
  // The current entry's block refreshed to the state now, not as it was recorded.
  EXPECT_EQ(compact_text(summary["current"]["duplicate_connector"]), R"({"active":false,"warning":""})");
  // The retained entry keeps the state of its own moment: at 102 A's span covered B's packet at
  // 101, so the duplicate was active. Only the summary's copy of the entry is brought up to date.
  EXPECT_EQ(r.tracker->history()[2]["duplicate_connector"]["active"], Json(true));

  const Json health = r.tracker->sensor_health_history();
  EXPECT_EQ(keys_of(health[0]),
            (std::vector<std::string>{"wall_utc", "simulator_ts", "sender", "sensor_health", "entry_kind"}));
  EXPECT_EQ(
      compact_text(health[0]["sensor_health"]),
      R"({"signal":"beacon_on","state":"on","source":"overlay","support":"supported","confidence":"high","reason":"r"})");

  // Rows are the caller's.
  Json rows = r.tracker->history();
  // Changes a nested member as well as a top-level one, because a shallow copy would protect the
  // row itself but still share the sender block with the tracker.
  rows[0]["sender"]["ip"] = "changed";
  rows[0]["extra"] = 1;
  EXPECT_EQ(r.tracker->history()[0]["sender"]["ip"], Json("127.0.0.1"));
  Json inventory = r.tracker->sender_inventory();
  inventory[0]["connector_identity"]["pid"] = 0;
  EXPECT_EQ(r.tracker->sender_inventory()[0]["connector_identity"]["pid"], Json(7));
}

TEST(FenixBeaconViews, ProfileHistoryCollapsesConsecutiveRepeats) {
  Recorder r;
  const Json payload = identity_payload("A");
  // Sends the configured profile without a sample or a resolution, so the profile is the one part
  // of the packet that differs between calls.
  const auto record = [&](const char* configured, double epoch) {
    r.clock.now = epoch;
    r.tracker->record_packet(
        FenixBeaconPacket{.payload = payload, .sender_ip = "h", .sender_port = 1, .configured_profile = configured});
  };
  record("A", 100.0);
  // Retained as a periodic entry, being 2 s after the first, so the history holds it and the
  // profile view has a repeat to collapse.
  record("A", 102.0);
  record("B", 103.0);
  record("A", 104.0);
  std::vector<std::string> rows;
  for (const Json& row : r.tracker->profile_history()) {
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"wall_utc", "simulator_ts", "sender", "profile"}));
    rows.push_back(row["profile"]["configured"].get<std::string>() + row["wall_utc"].get<std::string>().substr(17, 2));
  }
  // A run of equal profiles is shown by its first entry, so 40 appears and 42 does not. The A at
  // 44 is listed again because B came in between.
  EXPECT_EQ(rows, (std::vector<std::string>{"A40", "B43", "A44"}));
}

TEST(FenixBeaconViews, SendersOfOneTimeKeepTheirRegistryOrder) {
  Recorder r;
  const Json payload = Json::object();
  r.record(payload, 100.0, "h", 9);
  r.record(payload, 100.0, "h", 3);
  const Json senders = r.tracker->sender_inventory();
  // Both senders were last seen at 100. Port 9 comes first because it registered first; sorting by
  // port or by key text would put 3 ahead.
  EXPECT_EQ(senders[0]["sender_port"], Json(9));
  EXPECT_EQ(senders[1]["sender_port"], Json(3));
  EXPECT_EQ(keys_of(senders[0]).back(), "active");
}

TEST(FenixBeaconViews, ClearReturnsToTheInitialState) {
  Recorder r;
  r.record(identity_payload("A"), 100.0);
  r.record(identity_payload("B"), 100.5, "h", 2);
  r.tracker->clear();
  const Json summary = r.tracker->summary();
  EXPECT_EQ(summary["history_entry_count"], Json(0));
  EXPECT_EQ(compact_text(summary["current"]), "{}");
  EXPECT_EQ(summary["duplicate_first_seen_utc"], Json(nullptr));
  // A cleared tracker must go on working: the next packet is retained at once, as the first packet
  // of a new tracker would be.
  EXPECT_EQ(kind_of(r.record(identity_payload("A"), 100.6)), "transition_or_change");
}

// Members are sorted by key at every depth, and a row that is no mapping is skipped without
// leaving a blank line. Lines are separated by a line feed with none at the end, non-ASCII text is
// escaped while a slash is not, and 900.0 keeps its fraction.
TEST(FenixBeaconNdjson, WritesCanonicalLinesOfMappingsOnly) {
  const Json rows =
      parse_json(R"([{"b": 1, "a": {"d": 0.1, "c": 900.0}}, [1, 2], {"t": "é/\n", "n": null, "x": 1e16}])");
  EXPECT_EQ(ndjson_text(rows),
            "{\"a\":{\"c\":900.0,\"d\":0.1},\"b\":1}\n{\"n\":null,\"t\":\"\\u00e9/\\n\",\"x\":1e+16}");
  EXPECT_EQ(ndjson_text(Json::array()), "");
  EXPECT_EQ(ndjson_text(parse_json("[1, \"x\"]")), "");
  // JSON has no infinity, so the member stays and its value is written as null; dropping the whole
  // row would lose its other members.
  Json non_finite =
      Json::array({Json::object({{"v", std::numeric_limits<double>::infinity()}}), Json::object({{"w", 1e-05}})});
  EXPECT_EQ(ndjson_text(non_finite), "{\"v\":null}\n{\"w\":1e-05}");
  // A character beyond the 16-bit range is written as a surrogate pair of two escapes, so the line
  // stays pure ASCII.
  EXPECT_EQ(ndjson_text(parse_json(R"([{"s": "\ud83d\ude00"}])")), R"({"s":"\ud83d\ude00"})");
}

}  // namespace
}  // namespace flyvane_v2::core
