// The recorder's threads meeting: two listener threads observing, the window's calls, the
// support bundle's reads and the worker, all at once, then the bounded close.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/audit/nav_fields.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::audit::nav_evidence {
namespace {

// Runs one recorder under four threads at once: two feed it payloads, one makes the window's calls
// and one reads the bundle and the stats. They share the recorder and the atomic stop flag, while
// each observer keeps a payload of its own. The observers end last, and close must then stop the
// worker and leave a finished summary on disk.
TEST(NavEvidenceThreads, ConcurrentObservationScopeReadsAndClose) {
  test::TempDir dir{"nav_evidence_threads"};
  Options o;
  o.config_dir = dir.path();
  o.effective_profile = "zibo";
  o.client_version = "flyvane-test/2.0";
  o.operational_session_id = "threads";
  o.automatic_enabled = true;
  o.runtime_factory = [](SensorAuditRuntime::EnvironmentArgs) { return std::unique_ptr<SensorAuditRuntime>(); };
  const auto recorder = NavFmaEvidence::create(o);
  ASSERT_TRUE(recorder->start());
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      Json payload = Json::object();
      for (const auto& field : evidence_policy::FIELDS) payload[std::string(field.key)] = 0.0;
      const Json fresh = test::parse_json(R"({"laminar/B738/autopilot/pfd_hdg_mode": {"fresh": true}})");
      for (int i = 0; !stop.load() && i < 400; ++i) {
        // Adding t keeps the observers out of step: at i = 0 one sends 0 and the other 1.
        payload[std::string(nav_fields::FD1)] = (i + t) % 3;
        payload["laminar/B738/autopilot/pfd_hdg_mode"] = i % 4;
        recorder->observe_payload(payload, &fresh, Json(1), Json(1));
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      // At i = 49, 99, 149 and 199 the profile becomes default; the following turn goes back to
      // zibo, except after 199, the last.
      recorder->source_profile(i % 50 == 49 ? "default" : "zibo", Json(nullptr));
      recorder->metadata_update(test::parse_json(R"({"flight_id": 7})"));
      (void)recorder->mark("m");
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      const Json snapshot = recorder->bundle_snapshot();
      EXPECT_TRUE(snapshot["nav_fma_passive_evidence_jsonl"].is_string());
      (void)recorder->stats();
    }
  });
  // Threads 2 and 3 run fixed loops, so they are joined before stop is set; setting it earlier
  // could end the observers before the calls overlap.
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  stop.store(true);
  threads[0].join();
  threads[1].join();
  recorder->close(30.0);
  EXPECT_FALSE(recorder->worker_alive());
  const Json s = recorder->stats();
  EXPECT_EQ(s["detach_reason"], "client_shutdown");
  EXPECT_GT(s["events_observed"].get<std::int64_t>(), 0);
  EXPECT_EQ(test::parse_json(test::read_file(recorder->session_dir() / SUMMARY_NAME))["finish_state"], "local_only");
}

}  // namespace
}  // namespace flyvane_v2::audit::nav_evidence
