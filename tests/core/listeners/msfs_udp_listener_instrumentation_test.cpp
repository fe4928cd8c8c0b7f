// The listener's probe-evidence fence and history, driven packet by packet on the test's
// thread with the real arbiter and adapter.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

// A valid block for the packet of `generation` and `sequence`.
Json probe_block(std::int64_t generation, std::int64_t sequence, std::int64_t event_seq = 3) {
  Json block = parse_json(R"({"schema": "flyvane_v2.aircraft_identity_probe_evidence.v1", "mode": "observation_only",
    "automatic_profile_selection_enabled": false, "reset_reason": "startup",
    "aircraft_loaded": {"aircraft_loaded_path_status": "unavailable", "aircraft_loaded_path_reason": "no_path"},
    "fbw_probe_transport": {"supported": false, "reason": "not_fbw", "transport": "none"}, "probe_summary": []})");
  block["generation"] = generation;
  block["connector_packet_sequence"] = sequence;
  block["aircraft_loaded_event_seq"] = event_seq;
  block["observed_at_utc"] = "2026-12-19T10:00:" + std::to_string(10 + sequence % 40) + "Z";
  return block;
}

Json packet(std::int64_t generation, std::optional<std::int64_t> sequence, std::optional<Json> block,
            const std::string& instance = "connector-alpha-01") {
  Json p = Json::object();
  p["aircraft_identity_generation"] = generation;
  if (sequence) p["connector_packet_sequence"] = *sequence;
  if (!instance.empty()) p["connector_instance_id"] = instance;
  if (block) p["aircraft_identity_probe_evidence"] = *block;
  return p;
}

struct Harness {
  std::atomic<double> mono{100.0};
  std::atomic<double> wall{1'797'000'000.0};
  std::unique_ptr<MSFSUdpTelemetryListener> listener;

  Harness() {
    MSFSUdpListenerOptions o;
    o.automatic_fma_enabled = false;
    o.monotonic_clock = [this] { return mono.load(); };
    o.wall_clock = [this] { return wall.load(); };
    o.connector_sender_arbiter = std::make_shared<MSFSConnectorSenderArbiter>(
        MSFSConnectorSenderArbiterOptions{.clock = [this] { return mono.load(); }});
    listener = std::make_unique<MSFSUdpTelemetryListener>(std::move(o));
  }
  // The payload as published, or null when the packet was not published.
  std::shared_ptr<const Json> feed(const Json& p, std::int64_t port = 50000) {
    const auto before = listener->latest_payload();
    listener->process_datagram(pyjson::dumps_compact(p), "127.0.0.1", port);
    const auto after = listener->latest_payload();
    return after == before ? nullptr : after;
  }
  // One "event reason" line per history row.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const Json& row : listener->field_instrumentation_history()) {
      std::string line = row["event"].get<std::string>();
      if (row.contains("reason")) line += " " + row["reason"].get<std::string>();
      if (row.contains("field_instrumentation")) {
        line += " seq=" + row["field_instrumentation"]["connector_packet_sequence"].dump();
      }
      out.push_back(line);
    }
    return out;
  }
};

TEST(MSFSFieldInstrumentation, FenceAcceptsAdvancesAndIgnoresOncePerReasonAndGeneration) {
  Harness h;
  auto published = h.feed(packet(3, 10, probe_block(3, 10)));
  ASSERT_NE(published, nullptr);
  EXPECT_EQ((*published)["aircraft_identity_probe_evidence"]["validation_status"], "accepted");
  EXPECT_EQ((*published)["aircraft_identity_probe_evidence"]["identity_generation"], 3);
  EXPECT_EQ(h.listener->field_instrumentation_summary()["connector_packet_sequence"], 10);

  // The same evidence at a later sequence and time: the snapshot follows, no new row.
  ASSERT_NE(h.feed(packet(3, 11, probe_block(3, 11))), nullptr);
  EXPECT_EQ(h.listener->field_instrumentation_summary()["connector_packet_sequence"], 11);

  // A lower generation from the same connector is stale; the block never travels on.
  published = h.feed(packet(2, 12, probe_block(2, 12)));
  ASSERT_NE(published, nullptr);
  EXPECT_FALSE(published->contains("aircraft_identity_probe_evidence"));
  published = h.feed(packet(2, 13, probe_block(2, 13)));  // same reason and generation: no second row
  const Json summary = h.listener->field_instrumentation_summary();
  EXPECT_EQ(summary["validation_reason"], "stale_generation");
  EXPECT_EQ(summary["validation_status"], "accepted_with_ignored_packet");
  EXPECT_EQ(summary["connector_packet_sequence"], 11);  // the snapshot stays

  // Without the member the fence moves on silently; a refused block still advances it.
  ASSERT_NE(h.feed(packet(3, 14, std::nullopt)), nullptr);
  Json bad = probe_block(3, 15);
  bad["schema"] = "other";
  published = h.feed(packet(3, 15, bad));
  EXPECT_FALSE(published->contains("aircraft_identity_probe_evidence"));

  // A higher generation resets the fence: empty snapshot until the next accepted block.
  ASSERT_NE(h.feed(packet(4, 16, std::nullopt)), nullptr);
  EXPECT_EQ(h.listener->field_instrumentation_summary(), Json::object());
  ASSERT_NE(h.feed(packet(4, 17, probe_block(4, 17))), nullptr);

  // A new connector instance resets whatever its generation, then validates normally.
  ASSERT_NE(h.feed(packet(2, 18, probe_block(2, 18), "connector-beta-02")), nullptr);
  EXPECT_EQ(h.listener->field_instrumentation_summary()["generation"], 2);

  // A packet without a sequence in the fence generation is never out of order.
  ASSERT_NE(h.feed(packet(2, std::nullopt, probe_block(2, 0), "connector-beta-02")), nullptr);

  const std::vector<std::string> expected = {
      "field_instrumentation_observation seq=10",
      "field_instrumentation_validation_ignored stale_generation",
      "field_instrumentation_validation_ignored unsupported_schema",
      "field_instrumentation_reset identity_generation_changed",
      "field_instrumentation_observation seq=17",
      "field_instrumentation_reset connector_instance_changed",
      "field_instrumentation_observation seq=18",
  };
  EXPECT_EQ(h.rows(), expected);
  const Json history = h.listener->field_instrumentation_history();
  EXPECT_EQ(pyjson::dumps(history[3]),
            R"({"event": "field_instrumentation_reset", "observed_at_utc": "2026-12-11T14:40:00Z", )"
            R"("reason": "identity_generation_changed", "previous_generation": 3, "identity_generation": 4, )"
            R"("connector_changed": false})");
  EXPECT_EQ(history[5]["connector_changed"], true);
  EXPECT_EQ(pyjson::dumps(history[1]),
            R"({"event": "field_instrumentation_validation_ignored", "observed_at_utc": "2026-12-11T14:40:00Z", )"
            R"("reason": "stale_generation", "identity_generation": 2, "connector_packet_sequence": 12})");
}

TEST(MSFSFieldInstrumentation, OutOfOrderEvidenceAfterALegacyFailover) {
  // Two legacy connectors: the second takes over once the first has gone quiet, and its
  // lower sequences are out of order for the fence although the arbiter accepts them.
  Harness h;
  ASSERT_NE(h.feed(packet(3, 10, probe_block(3, 10)), 50000), nullptr);
  ASSERT_EQ(h.feed(packet(3, 5, probe_block(3, 5)), 50001), nullptr);  // the authority is fresh
  h.mono.store(h.mono.load() + 6.0);
  const auto published = h.feed(packet(3, 6, probe_block(3, 6)), 50001);
  ASSERT_NE(published, nullptr) << h.listener->connector_ownership_diagnostics().dump();
  EXPECT_FALSE(published->contains("aircraft_identity_probe_evidence"));
  ASSERT_NE(h.feed(packet(3, 7, probe_block(3, 7)), 50001), nullptr);  // still out of order: no second row
  EXPECT_EQ(h.listener->field_instrumentation_summary()["validation_reason"], "out_of_order_packet");
  const std::vector<std::string> expected = {"field_instrumentation_observation seq=10",
                                             "field_instrumentation_validation_ignored out_of_order_packet"};
  EXPECT_EQ(h.rows(), expected);
}

TEST(MSFSFieldInstrumentation, HistoryKeepsTheLatestRowsWithinItsWindow) {
  Harness h;
  for (std::int64_t i = 1; i <= 600; ++i) {
    ASSERT_NE(h.feed(packet(1, i, probe_block(1, i, /*event_seq=*/i))), nullptr) << i;
  }
  Json history = h.listener->field_instrumentation_history();
  ASSERT_EQ(history.size(), MSFSUdpTelemetryListener::FIELD_INSTRUMENTATION_HISTORY_MAX);
  EXPECT_EQ(history[0]["connector_packet_sequence"], 89);
  EXPECT_EQ(history[511]["connector_packet_sequence"], 600);
  h.wall.store(h.wall.load() + 900.0);  // exactly the window: kept
  EXPECT_EQ(h.listener->field_instrumentation_history().size(), 512U);
  h.wall.store(h.wall.load() + 1.0);
  EXPECT_EQ(h.listener->field_instrumentation_history(), Json::array());
}

}  // namespace
}  // namespace flyvane_v2::core
