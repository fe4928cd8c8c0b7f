// The performance probe's building blocks: the evidence receiver and its integrity gates,
// the timing summary and gate, the socket-reset absorption, the resource sampler against
// this test's own process, the replay values and the replay feeder on real loopback sockets.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "flyvane_v2/platform/udp_socket.hpp"
#include "flyvane_v2/tools/windows_probe_feeder.hpp"
#include "flyvane_v2/tools/windows_probe_forensic.hpp"
#include "flyvane_v2/tools/windows_probe_replay.hpp"
#include "flyvane_v2/tools/windows_probe_resources.hpp"
#include "flyvane_v2/tools/windows_probe_timing.hpp"
#include "support/forensic_samples.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"
#include "support/udp_peer.hpp"

namespace perf = flyvane_v2::tools::performance;
namespace fx = flyvane_v2::core::forensic;
using flyvane_v2::Json;
using flyvane_v2::test::keys_of;
using flyvane_v2::test::parse_json;

namespace {

// The capability reply announces this same notice text, and the integrity gate for the explicit
// opt-in passes only when it is given this value.
constexpr const char* kNotice = "forensic_privacy_v1_30_90";
constexpr const char* kPoint = "/api/flyvane/v2/telemetry-point";
constexpr const char* kEvidence = "/api/flyvane/v2/flights/39002/flight-evidence";

// A valid batch of one event whose radio height carries a raw value; `n` makes it distinct.
Json probe_batch(int n) {
  // Position and altitude inputs stay fixed while the first argument moves with n, so n = 0 gives
  // 10.0 and n = 7 gives 17.0. The batch id depends on the batch, which makes each n a separate
  // receipt.
  Json sample = flyvane_v2::test::forensic_xplane_sample(10.0 + n, 850.0, -700.0);
  // This one raw value is what the receiver counts: a single accepted batch raises raw_values by
  // 1, and 1024 of them raise it to 1024.
  sample["field_freshness"]["radio_alt_ft"]["raw_value"] = 851.25;
  Json batch = Json::object();
  batch["schema"] = fx::SCHEMA;
  batch["events"] = Json::array({*fx::project(sample)});
  batch["dropped"] = 0;
  batch["privacy_notice_version"] = kNotice;
  return batch;
}

// Wraps the batch the way a telemetry point carries it, inside the payload's metadata. A null
// flight leaves the flight_id key out altogether, which is how the table below builds its
// missing-flight case. The default flight is text here, whereas evidence_with sends a number.
Json point_with(const Json& batch, Json flight = "39002", Json session = "qa-packaged-runtime") {
  Json doc = Json::object();
  if (!flight.is_null()) doc["flight_id"] = std::move(flight);
  doc["session_id"] = std::move(session);
  doc["payload"] = Json::object();
  doc["payload"]["metadata"] = Json::object();
  doc["payload"]["metadata"]["forensic_batch"] = batch;
  return doc;
}

// Here the batch is the payload itself, so its own schema is what tells the receiver to read it
// directly instead of searching the metadata.
Json evidence_with(const Json& batch) {
  Json doc = Json::object();
  doc["flight_id"] = 39002;
  doc["session_id"] = "qa-packaged-runtime";
  doc["payload"] = batch;
  return doc;
}

std::string text(const Json& doc) { return flyvane_v2::pyjson::dumps(doc); }

// Separates an error of the receiver from an HTTP-like refusal: a refusal is an ok result with its
// status, an error is not. On an error the test is marked as failed and status -1 comes back,
// which matches no expected status, so the failed result is never unwrapped.
perf::ProbeReply answer(perf::ProbeEvidenceReceiver& receiver, std::string_view path, std::string_view body) {
  auto reply = receiver.reply(path, body);
  EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error().describe());
  return reply.ok() ? std::move(reply).value() : perf::ProbeReply{-1, Json()};
}

// Gives an empty string when the detail is absent or is not text, so a comparison with an expected
// code fails cleanly instead of throwing on the wrong JSON type.
std::string detail(const perf::ProbeReply& reply) {
  const Json* d = flyvane_v2::find_entry(reply.body, "detail");
  return d != nullptr && d->is_string() ? d->get<std::string>() : std::string();
}

}  // namespace

// ---- evidence receiver ------------------------------------------------------------------

TEST(ProbeEvidenceReceiver, RefusalsAndPlainAnswersByRouteAndBody) {
  const std::string nav = "/api/flyvane/v2/diagnostics/msfs-nav";
  // An empty object padded with spaces to exactly the limit is still valid JSON, so this body can
  // only be refused for its size. The limit is therefore inclusive.
  std::string exact(perf::MAX_PROBE_BODY_BYTES, ' ');
  exact.replace(0, 2, "{}");
  // One byte more than the limit and nothing but spaces. It would fail as JSON too, so the 413
  // expected for it shows that size is judged before the text is parsed.
  const std::string over(perf::MAX_PROBE_BODY_BYTES + 1, ' ');
  Json wrong_schema = probe_batch(1);
  wrong_schema["schema"] = "other";
  Json no_notice = probe_batch(1);
  no_notice.erase("privacy_notice_version");
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    int status;
    std::string detail;  // empty: a 200 with {"ok": true, "status": "accepted"}
    int legacy_added;
  };
  // The rows pin the order of the checks as well as the answers. Size comes before the path, and
  // legacy uploads are refused before parsing, since an empty body still gets the legacy code.
  // Lifecycle paths match on their ending with the query included, so "?x=1" lets one through,
  // while the nav route is recognised despite its query. The scope matters only once a batch is
  // present: flight 1 with empty metadata is accepted.
  const std::vector<Case> cases{
      {"body at the limit passes", kPoint, exact, 200, "", 0},
      {"body over the limit, before the path", "/api/x/flight-started", over, 413, "probe_body_limit", 0},
      {"flight started", "/api/flyvane/v2/flights/1/flight-started", "{}", 400, "probe_lifecycle_forbidden", 0},
      {"flight finished", "/api/flyvane/v2/flights/1/flight-finished", "{}", 400, "probe_lifecycle_forbidden", 0},
      {"finished with a query goes on", "/api/flyvane/v2/flights/1/flight-finished?x=1", "{}", 200, "", 0},
      {"nav upload with a query", nav + "?a=1", "{}", 400, "legacy_raw_upload_forbidden", 1},
      {"facility upload", "/api/flyvane/v2/diagnostics/msfs-facilitydata", "", 400, "legacy_raw_upload_forbidden", 1},
      {"sensor audit in the query", "/api/x?next=/sensor-audit/upload", "{}", 400, "legacy_raw_upload_forbidden", 1},
      {"nav with a further segment is no legacy upload", nav + "/more", "{", 400, "probe_json_invalid", 0},
      {"lone brace", kPoint, "{", 400, "probe_json_invalid", 0},
      {"bytes that are no UTF-8", kPoint, "{\"a\":\"\xff\"}", 400, "probe_json_invalid", 0},
      {"array body", kPoint, "[]", 400, "probe_object_required", 0},
      {"empty array payload", kPoint, R"({"payload": []})", 200, "", 0},
      {"one-element array payload", kPoint, R"({"payload": [1]})", 400, "probe_payload_required", 0},
      {"text metadata", kPoint, R"({"payload": {"metadata": "x"}})", 400, "probe_metadata_required", 0},
      {"no batch, wrong scope", kPoint, R"({"flight_id": 1, "session_id": "s", "payload": {"metadata": {}}})", 200, "", 0},
      {"batch of another session", kPoint, text(point_with(probe_batch(1), "39002", "other")), 403, "probe_scope_mismatch", 0},
      {"flight as a float", kPoint, text(point_with(probe_batch(1), 39002.0)), 403, "probe_scope_mismatch", 0},
      {"flight padded", kPoint, text(point_with(probe_batch(1), " 39002")), 403, "probe_scope_mismatch", 0},
      {"flight missing", kPoint, text(point_with(probe_batch(1), nullptr)), 403, "probe_scope_mismatch", 0},
      {"batch no mapping", kPoint, text(point_with(Json(5))), 422, "probe_evidence_invalid", 0},
      {"notice missing", kPoint, text(point_with(no_notice)), 422, "probe_evidence_invalid", 0},
      {"batch the contract refuses", kPoint, text(point_with(wrong_schema)), 422, "probe_evidence_invalid", 0},
  };
  for (const Case& c : cases) {
    // A new receiver for each row keeps the counters at zero beforehand, so the snapshot shows
    // what this single request changed.
    perf::ProbeEvidenceReceiver receiver;
    const perf::ProbeReply reply = answer(receiver, c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.detail.empty()) {
      EXPECT_EQ(flyvane_v2::test::compact_text(reply.body), R"({"ok":true,"status":"accepted"})") << c.name;
    } else {
      EXPECT_EQ(keys_of(reply.body), std::vector<std::string>{"detail"}) << c.name;
      EXPECT_EQ(detail(reply), c.detail) << c.name;
    }
    // Refused batches must leave no trace in the batch, event and raw value counters. The legacy
    // counter is the one figure a refusal may raise, and only for the three upload rows.
    EXPECT_EQ(flyvane_v2::test::compact_text(receiver.snapshot()),
              R"({"batches":0,"events":0,"raw_values":0,"legacy_requests":)" + std::to_string(c.legacy_added) + "}")
        << c.name;
  }
}

TEST(ProbeEvidenceReceiver, CapabilityReplyIgnoresTheBody) {
  perf::ProbeEvidenceReceiver receiver;
  // The empty body would be refused as invalid JSON on the telemetry route, so a 200 here means
  // the path is answered before any parsing.
  const perf::ProbeReply reply = answer(receiver, "/api/flyvane/v2/forensic-capabilities", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(flyvane_v2::test::compact_text(reply.body),
            R"({"enabled":true,"contract":"flyvane.forensic.v1","notice":"forensic_privacy_v1_30_90",)"
            R"("source_catalog":"flyvane.forensic_sources.v2","field_context_contract":"flyvane.forensic_field_context.v1"})");
}

TEST(ProbeEvidenceReceiver, OneBatchOneReceiptWhicheverRouteCarriesIt) {
  perf::ProbeEvidenceReceiver receiver;
  const Json batch = probe_batch(1);
  const perf::ProbeReply first = answer(receiver, kEvidence, text(evidence_with(batch)));
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(keys_of(first.body), (std::vector<std::string>{"status", "batch_id"}));
  EXPECT_EQ(first.body["status"], "accepted");
  const std::string id = first.body["batch_id"].get<std::string>();
  // The id is computed from the flight as text although the request carried the number 39002. Both
  // spellings must lead to the same id, or the same batch sent over the other route would be
  // counted twice.
  EXPECT_EQ(id, *fx::batch_id("39002", "qa-packaged-runtime", batch));

  // The same batch in a telemetry point's metadata: a duplicate, acknowledged nested.
  const perf::ProbeReply again = answer(receiver, kPoint, text(point_with(batch)));
  EXPECT_EQ(flyvane_v2::test::compact_text(again.body),
            R"({"status":"accepted","forensic":{"status":"duplicate","batch_id":")" + id + "\"}}");
  // The duplicate was acknowledged with the first id but added nothing: two requests, one batch,
  // one event, one raw value.
  EXPECT_EQ(flyvane_v2::test::compact_text(receiver.snapshot()),
            R"({"batches":1,"events":1,"raw_values":1,"legacy_requests":0})");

  // Flight evidence whose payload is no forensic batch: the batch is looked up in its
  // metadata and acknowledged nested.
  Json doc = point_with(probe_batch(2));
  // With a foreign schema on the payload the evidence route can no longer take the payload as the
  // batch. The metadata from point_with is still there and supplies the batch.
  doc["payload"]["schema"] = "flyvane.other.v1";
  const perf::ProbeReply nested = answer(receiver, kEvidence, text(doc));
  EXPECT_EQ(nested.body["status"], "accepted");
  EXPECT_EQ(nested.body["forensic"]["status"], "accepted");

  const Json retained = receiver.retained();
  // Three requests leave two entries, because the duplicate is not retained again.
  ASSERT_EQ(retained.size(), 2U);
  EXPECT_EQ(keys_of(retained[0]), (std::vector<std::string>{"flight_id", "session_id", "batch_id", "batch"}));
  EXPECT_EQ(retained[0]["flight_id"], 39002);
  EXPECT_EQ(retained[0]["batch_id"], id);
  // What is retained is the normalised batch, not the text as received, with the privacy notice
  // put back as its last key. A consumer comparing retained evidence has to apply the same two
  // steps.
  Json expected_batch = *fx::normalize_batch(batch);
  expected_batch["privacy_notice_version"] = kNotice;
  EXPECT_EQ(retained[0]["batch"], expected_batch);
  EXPECT_EQ(keys_of(retained[0]["batch"]).back(), "privacy_notice_version");
}

TEST(ProbeEvidenceReceiver, ReceiptLimitAndRetainedCap) {
  perf::ProbeEvidenceReceiver receiver;
  // Fills the receiver to exactly its receipt limit with distinct batches. The assertion stops at
  // the first refusal and prints its n, since the later checks mean nothing on a receiver that is
  // not full.
  for (int n = 0; n < static_cast<int>(perf::MAX_RECEIPTS); ++n) {
    ASSERT_EQ(answer(receiver, kEvidence, text(evidence_with(probe_batch(n)))).status, 200) << n;
  }
  // Sixteen retained in acceptance order; the seventeenth and later only counted.
  const Json retained = receiver.retained();
  ASSERT_EQ(retained.size(), perf::MAX_RETAINED_BATCHES);
  // Entries 0 and 15 are the first and the last of the sixteen kept. Together they show that the
  // oldest batches stay and that later ones do not push them out.
  EXPECT_EQ(retained[0]["batch_id"], *fx::batch_id("39002", "qa-packaged-runtime", probe_batch(0)));
  EXPECT_EQ(retained[15]["batch_id"], *fx::batch_id("39002", "qa-packaged-runtime", probe_batch(15)));
  EXPECT_EQ(flyvane_v2::test::compact_text(receiver.snapshot()),
            R"({"batches":1024,"events":1024,"raw_values":1024,"legacy_requests":0})");

  // 5000 lies outside the 0 to 1023 already sent, so this batch is new and meets the limit.
  const perf::ProbeReply refused = answer(receiver, kEvidence, text(evidence_with(probe_batch(5000))));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(detail(refused), "probe_receipt_limit");
  // Batch 7 already has a receipt, so it is acknowledged even at the limit. The lookup for
  // duplicates has to come before the limit check, otherwise a sender repeating an accepted batch
  // would be told 429.
  const perf::ProbeReply held = answer(receiver, kEvidence, text(evidence_with(probe_batch(7))));
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(held.body["status"], "duplicate");
  EXPECT_EQ(receiver.snapshot()["batches"], 1024);
}

TEST(ProbeEvidenceReceiver, OversizedBatchToRetainIsAnInvariantErrorYetCounted) {
  perf::ProbeEvidenceReceiver receiver;
  // Unknown keys leave the normalised batch, so only the text as received is too large.
  Json batch = probe_batch(1);
  // The padding alone fills the retention limit, and the rest of the batch takes it over. The
  // whole request must still fit the body limit, because a 413 would be an ordinary reply and not
  // the error expected here.
  batch["padding"] = std::string(perf::MAX_RETAINED_BATCH_BYTES, 'x');
  const auto reply = receiver.reply(kEvidence, text(evidence_with(batch)));
  EXPECT_FALSE(reply.ok());
  // Receipt and counters are updated before the batch is stored, so the error leaves one counted
  // batch with nothing retained.
  EXPECT_EQ(flyvane_v2::test::compact_text(receiver.snapshot()),
            R"({"batches":1,"events":1,"raw_values":1,"legacy_requests":0})");
  EXPECT_TRUE(receiver.retained().empty());
  // The receipt outlives the failed retention: sending the batch again is a plain duplicate and
  // does not run into the size error a second time.
  const perf::ProbeReply again = answer(receiver, kEvidence, text(evidence_with(batch)));
  EXPECT_EQ(again.body["status"], "duplicate");
}

TEST(ProbeIntegrity, GatesOverTheSteadyRows) {
  // Builds one steady row from a receiver snapshot and a forensic status. The events figure stays
  // 0 in these rows, so no gate that passes here can depend on it.
  auto row = [](int batches, int raw, int legacy, Json forensic) {
    Json r = Json::object();
    r["forensic_receiver"] = parse_json(R"({"batches":)" + std::to_string(batches) + R"(,"events":0,"raw_values":)" +
                                        std::to_string(raw) + R"(,"legacy_requests":)" + std::to_string(legacy) + "}");
    r["forensic"] = std::move(forensic);
    return r;
  };
  const Json zero_drops = parse_json(R"({"dropped":0})");
  struct Case {
    const char* name;
    std::vector<Json> rows;
    std::string notice;
    std::string expected;  // the five gates as 0/1
  };
  // Progress compares the last row with the first: 3 to 7 gains 4 batches and passes, 3 to 6 gains
  // 3 and fails, and a single row gains nothing however high its count. Raw values have to rise as
  // well, so 2 to 2 fails. The drop gate needs a counter of 0 in the last row; a missing counter
  // or a null status fails it. Missing receiver snapshots count as no progress and no legacy
  // uploads.
  const std::vector<Case> cases{
      {"no rows", {}, kNotice, "10001"},
      {"no rows, other notice", {}, "none", "00001"},
      {"3 to 7 batches", {row(3, 1, 0, zero_drops), row(7, 2, 0, zero_drops)}, kNotice, "11111"},
      {"3 to 6 batches", {row(3, 1, 0, zero_drops), row(6, 2, 0, zero_drops)}, kNotice, "10111"},
      {"a single row", {row(9, 2, 0, zero_drops)}, kNotice, "10011"},
      {"raw values unchanged", {row(0, 2, 0, zero_drops), row(4, 2, 0, zero_drops)}, kNotice, "11011"},
      {"a drop counted", {row(0, 0, 0, zero_drops), row(4, 1, 0, parse_json(R"({"dropped":2})"))}, kNotice, "11101"},
      {"drop counter missing", {row(0, 0, 0, zero_drops), row(4, 1, 0, Json::object())}, kNotice, "11101"},
      {"final status null", {row(0, 0, 0, zero_drops), row(4, 1, 0, nullptr)}, kNotice, "11101"},
      {"legacy upload seen", {row(0, 0, 0, zero_drops), row(4, 1, 1, zero_drops)}, kNotice, "11110"},
      {"rows without snapshots", {parse_json("{}"), parse_json(R"({"forensic":{"dropped":0}})")}, kNotice, "10011"},
  };
  for (const Case& c : cases) {
    const Json gates = perf::integrity(c.rows, c.notice);
    // The digits below are read by position, so the key order is asserted first. "10111", for
    // example, means that only the second gate, receipt progress, failed.
    ASSERT_EQ(keys_of(gates), (std::vector<std::string>{"forensic_explicit_synthetic_opt_in",
                                                        "forensic_receipts_progress_in_steady_window",
                                                        "forensic_raw_values_observed",
                                                        "forensic_drop_counter_present_and_zero", "legacy_raw_upload_off"}));
    std::string got;
    for (const auto& [name, value] : gates.items()) got += value.get<bool>() ? '1' : '0';
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// ---- timing, evaluation, contract -------------------------------------------------------

TEST(ProbeTiming, DistributionTakesTheNearestRank) {
  std::vector<double> one_to_200;
  // Filled from 200 down to 1, so the ranks come out right only if the values are sorted first.
  for (int i = 200; i >= 1; --i) one_to_200.push_back(i);
  std::vector<double> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(i * 10.0);
  const std::vector<double> ties{5, 1, 5, 5, 1};
  struct Case {
    const char* name;
    std::vector<double> values;
    const char* expected;
  };
  // The nearest rank is the count times the share, rounded up, and the result is always a value
  // that was measured. Of twenty values p95 takes rank 19, which is 190, and p99 takes 19.8
  // rounded up to rank 20, which is 200. Of four values the median is rank 2, so 20 and not the 25
  // between the middle two. With no values the figures are null and only the count is 0.
  const std::vector<Case> cases{
      {"empty", {}, R"({"count":0,"avg":null,"p50":null,"p95":null,"p99":null,"max":null})"},
      {"one value", {7.5}, R"({"count":1,"avg":7.5,"p50":7.5,"p95":7.5,"p99":7.5,"max":7.5})"},
      {"lower middle is the median", {40, 10, 30, 20}, R"({"count":4,"avg":25.0,"p50":20.0,"p95":40.0,"p99":40.0,"max":40.0})"},
      {"1 to 200", one_to_200, R"({"count":200,"avg":100.5,"p50":100.0,"p95":190.0,"p99":198.0,"max":200.0})"},
      {"twenty", twenty, R"({"count":20,"avg":105.0,"p50":100.0,"p95":190.0,"p99":200.0,"max":200.0})"},
      {"ties", ties, R"({"count":5,"avg":3.4,"p50":5.0,"p95":5.0,"p99":5.0,"max":5.0})"},
      {"mean rounded once", {0.1, 0.2, 0.3}, R"({"count":3,"avg":0.2,"p50":0.2,"p95":0.3,"p99":0.3,"max":0.3})"},
  };
  for (const Case& c : cases) {
    // Keeps a copy to show that the sorting does not reach the caller's samples, whose order is
    // the order of measurement.
    const std::vector<double> before = c.values;
    EXPECT_EQ(flyvane_v2::test::compact_text(perf::distribution(c.values)), c.expected) << c.name;
    EXPECT_EQ(c.values, before) << c.name;
  }
}

TEST(ProbeTiming, EvaluateGatesOnCountsAndErrorsNeverOnDurations) {
  const std::vector<double> scheduler100(100, 1.0);
  const std::vector<std::string> no_errors;
  const std::vector<std::string> one_error{"Traceback: boom"};
  struct Case {
    const char* name;
    std::vector<double> callbacks;
    std::size_t scheduler;
    std::int64_t sent;
    bool error;
    const char* gate;
    Json slow;
  };
  // Two of these 200 values are at or above 250 ms and the third altered one is just below, so the
  // slow share is 2 / 200 = 1 percent.
  std::vector<double> mixed(200, 100.0);
  mixed[0] = 250.0;
  mixed[1] = 300.0;
  mixed[2] = 249.999;
  // The first four failing rows each miss one bound and meet the others: 179 sent where 180 is
  // enough, 199 callbacks for 200, 99 scheduler samples for 100, or one error. Durations have no
  // say in the gate, so 200 callbacks of 900 ms pass with a slow share of 100. Without callbacks
  // the share is null, since there is nothing to divide by.
  const std::vector<Case> cases{
      {"all bounds met", std::vector<double>(200, 100.0), 100, 180, false, "PASS", 0.0},
      {"sent one short", std::vector<double>(200, 100.0), 100, 179, false, "FAIL", 0.0},
      {"199 callbacks", std::vector<double>(199, 100.0), 100, 199, false, "FAIL", 0.0},
      {"99 scheduler samples", std::vector<double>(200, 100.0), 99, 200, false, "FAIL", 0.0},
      {"one error", std::vector<double>(200, 100.0), 100, 200, true, "FAIL", 0.0},
      {"slow callbacks still pass", std::vector<double>(200, 900.0), 100, 200, false, "PASS", 100.0},
      {"250 ms is slow, 249.999 is not", mixed, 100, 200, false, "PASS", 1.0},
      {"slow share of four", {100, 250, 300, 249.999}, 100, 4, false, "FAIL", 50.0},
      {"nothing measured", {}, 0, 0, false, "FAIL", nullptr},
  };
  for (const Case& c : cases) {
    // Only the number of scheduler samples varies between the rows; the value 1.0 is the same
    // throughout and does not affect the gate.
    const std::vector<double> scheduler(c.scheduler, 1.0);
    const Json out = perf::evaluate(c.callbacks, scheduler, c.sent, c.error ? one_error : no_errors);
    EXPECT_EQ(keys_of(out), (std::vector<std::string>{"callback_ms", "scheduler_delay_ms", "slow_percent_250ms",
                                                      "timing_authority", "gate"}))
        << c.name;
    EXPECT_EQ(out["gate"], c.gate) << c.name;
    EXPECT_EQ(out["slow_percent_250ms"], c.slow) << c.name;
    EXPECT_EQ(out["timing_authority"], "DIAGNOSTIC_ONLY");
    EXPECT_EQ(out["callback_ms"], perf::distribution(c.callbacks)) << c.name;
  }
  EXPECT_TRUE(perf::evaluate({}, {}, 0, no_errors)["slow_percent_250ms"].is_null());
  EXPECT_TRUE(perf::evaluate({}, {}, 0, no_errors)["scheduler_delay_ms"]["max"].is_null());
}

TEST(ProbeTiming, ContractKeepsItsOrderAndTypes) {
  const Json& c = perf::contract();
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{
                            "warmup_seconds", "steady_seconds", "exclusions", "profile_policy", "runtime_cadence_ms",
                            "heartbeat_requested_ms", "rref_reply_hz", "minimum_steady_callbacks",
                            "callback_timing_authority", "scheduler_timing_authority", "network", "diagnostic_contract",
                            "fps_benchmark", "evidence_budget", "baseline"}));
  // Compared as written text, so a rate stored with rounding noise would show up. The feeder test
  // further down derives its deadline from this same rate, 1/7.2 of a second.
  EXPECT_EQ(flyvane_v2::pyjson::dumps(c["rref_reply_hz"]), "7.2");
  // The type is checked separately because JSON equality treats an integer and a float of the same
  // value as equal. A change to a float would alter the written contract without failing a plain
  // comparison.
  EXPECT_TRUE(c["warmup_seconds"].is_number_integer());
  EXPECT_EQ(c["minimum_steady_callbacks"], 200);
  EXPECT_EQ(c["heartbeat_requested_ms"], 20);
  EXPECT_EQ(c["steady_seconds"], 180);
}

TEST(ProbeTiming, SocketResetIsAbsorbedOnlyForTheResetCodes) {
  struct Case {
    const char* name;
    perf::SocketError error;
    bool absorbed;
  };
  // Each error holds an optional Windows code, an errno and a text. A Windows code other than 0
  // decides alone, so 10035 is not absorbed even beside errno 10054; a code of 0 or none leaves
  // the decision to errno. On Linux a UDP socket reports an unreachable peer port as ECONNREFUSED,
  // which therefore counts as the same event.
  const std::vector<Case> cases{
      {"windows reset", {10054, 0, "[WinError 10054] reset"}, true},
      {"windows code 0, errno 10054", {0, 10054, "reset"}, true},
      {"no windows code, errno 10054", {std::nullopt, 10054, "reset"}, true},
      {"this platform's refusal", perf::SocketError::from(flyvane_v2::os_error(ECONNREFUSED)), true},
      {"would block", {10035, 0, "[WinError 10035] would block"}, false},
      {"windows code decides over errno", {10035, 10054, "x"}, false},
      {"bad descriptor", perf::SocketError::from(flyvane_v2::os_error(EBADF)), false},
      {"timed out, no errno", {std::nullopt, 0, "timed out"}, false},
  };
  for (const Case& c : cases) {
    perf::ProbeStopEvent stop;
    perf::FeederStats stats;
    // An empty result means the reset was absorbed and counted. Otherwise the error comes back
    // with its text unchanged for the caller to end on, and the reset counter stays where it was.
    const auto rethrown = perf::replay_socket_reset(c.error, stop, stats);
    EXPECT_EQ(!rethrown.has_value(), c.absorbed) << c.name;
    if (rethrown) {
      EXPECT_EQ(rethrown->text, c.error.text) << c.name;
    }
    EXPECT_EQ(stats.connection_resets(), c.absorbed ? 1 : 0) << c.name;
  }
}

TEST(ProbeTiming, ResetSamplesStopAtSixteenAndASetStopDoesNotWait) {
  perf::ProbeStopEvent stop;
  // Set before the first call, so the pause after an absorbed reset ends at once and the seventeen
  // calls do not add up their waits.
  stop.set();
  perf::FeederStats stats;
  for (int i = 1; i <= 17; ++i) {
    const perf::SocketError reset{10054, 0, "reset " + std::to_string(i)};
    const double before = flyvane_v2::iso_time::perf_counter_seconds();
    EXPECT_FALSE(perf::replay_socket_reset(reset, stop, stats).has_value());
    // The seventeenth reset adds no sample, so the last entry would still be the sixteenth, whose
    // time lies before this reading, and the comparison would fail.
    if (i <= 16) {
      EXPECT_LE(before, stats.to_json()["reset_samples"].back()["mono"].get<double>());
    }
  }
  const Json out = stats.to_json();
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"connection_resets", "reset_samples", "packets_sent", "bytes_sent"}));
  // The counter goes on after the samples are full. The first sixteen errors are kept and later
  // ones are only counted, so the samples show how the trouble began.
  EXPECT_EQ(out["connection_resets"], 17);
  ASSERT_EQ(out["reset_samples"].size(), 16U);
  EXPECT_EQ(out["reset_samples"][0]["error"], "reset 1");
  EXPECT_EQ(out["reset_samples"][15]["error"], "reset 16");
  EXPECT_EQ(keys_of(out["reset_samples"][0]), (std::vector<std::string>{"mono", "error"}));
}

TEST(ProbeTiming, StopEventWakesAWaiter) {
  perf::ProbeStopEvent stop;
  // A limit of zero turns the wait into a poll: with the event unset it returns false immediately.
  EXPECT_FALSE(stop.wait_for(0.0));
  // The set may happen before or after the wait below begins. Both orders must return true,
  // because the event stays set once it has been set.
  std::thread setter([&] { stop.set(); });
  EXPECT_TRUE(stop.wait_for(60.0));  // returns on the set, not after the limit
  setter.join();
  EXPECT_TRUE(stop.is_set());
}

// ---- resources --------------------------------------------------------------------------

TEST(ProbeResources, ReadsThisProcess) {
  // Construction takes the starting point for the CPU figure, so the load has to come after it to
  // be visible in the first reading.
  perf::Resources resources;
  // CPU spent after construction shows in the first reading.
  const double until = flyvane_v2::iso_time::perf_counter_seconds() + 0.05;
  // Being volatile, the variable forces each addition to be carried out, which keeps the loop
  // spending CPU time until the 50 ms are over.
  volatile double sink = 0;
  while (flyvane_v2::iso_time::perf_counter_seconds() < until) sink = sink + 1.0;
  auto first = resources.read();
  ASSERT_TRUE(first.ok()) << first.error().describe();
  EXPECT_EQ(keys_of(*first), (std::vector<std::string>{"mono", "cpu_percent_one_core", "working_set_mb",
                                                       "private_bytes_mb", "threads", "handles", "read_bytes",
                                                       "write_bytes"}));
  EXPECT_GT((*first)["cpu_percent_one_core"].get<double>(), 0.0);
  EXPECT_GT((*first)["working_set_mb"].get<double>(), 0.0);
  EXPECT_GT((*first)["private_bytes_mb"].get<double>(), 0.0);

  // Three more threads, five more open files, bytes written and read back.
  const flyvane_v2::test::TempDir dir;
  // Held in a vector so that the five files stay open until after the second reading; streams
  // closed earlier would be missing from the handle count.
  std::vector<std::unique_ptr<std::ifstream>> files;
  // The chunk contains no whitespace, so one formatted read further down takes in all 65536 bytes
  // as a single word.
  const std::string chunk(65536, 'x');
  {
    // The inner block closes the stream and so flushes it. Without that, part of the data could
    // still sit in the buffer when the file is read back and the write counter is taken.
    std::ofstream out(dir.path() / "data.bin", std::ios::binary);
    out << chunk;
  }
  for (int i = 0; i < 5; ++i) files.push_back(std::make_unique<std::ifstream>(dir.path() / "data.bin"));
  std::string back;
  *files[0] >> back;
  ASSERT_EQ(back.size(), chunk.size());
  perf::ProbeStopEvent release;
  std::vector<std::thread> threads;
  // The threads do nothing but wait, so they are still alive during the second reading. The limit
  // of 120 seconds is only a fallback; the release below ends them much sooner.
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { release.wait_for(120.0); });
  auto second = resources.read();
  // Release and join come before the next assertion on purpose. A failing ASSERT returns from the
  // test, and destroying a thread that is still joinable would terminate the whole test program.
  release.set();
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(second.ok()) << second.error().describe();
  // Lower bounds and not exact counts, because the test process may start threads, open files or
  // do I/O of its own between the two readings.
  EXPECT_GE((*second)["threads"].get<std::int64_t>(), (*first)["threads"].get<std::int64_t>() + 3);
  EXPECT_GE((*second)["handles"].get<std::int64_t>(), (*first)["handles"].get<std::int64_t>() + 5);
  EXPECT_GE((*second)["write_bytes"].get<std::int64_t>(), (*first)["write_bytes"].get<std::int64_t>() + 65536);
  EXPECT_GE((*second)["read_bytes"].get<std::int64_t>(), (*first)["read_bytes"].get<std::int64_t>() + 65536);
  EXPECT_GT((*second)["mono"].get<double>(), (*first)["mono"].get<double>());
  // Nothing is undone between these readings, so the byte counters are compared for not falling:
  // they are running totals and not amounts per interval.
  auto third = resources.read();
  ASSERT_TRUE(third.ok());
  EXPECT_GE((*third)["read_bytes"].get<std::int64_t>(), (*second)["read_bytes"].get<std::int64_t>());
  EXPECT_GE((*third)["write_bytes"].get<std::int64_t>(), (*second)["write_bytes"].get<std::int64_t>());
}

TEST(ProbeResources, FiguresAndFailureOrderFromAProcFolder) {
  const flyvane_v2::test::TempDir dir;
  const std::filesystem::path proc = dir.path();
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before the next reading opens it.
  auto write = [&](const char* name, const std::string& body) { std::ofstream(proc / name) << body; };
  // Builds a new sampler for each reading, so no state from an earlier failure can influence the
  // next result.
  auto reading = [&] { return perf::Resources(proc).read(); };

  // Memory is queried first, then the I/O counters, then the descriptors.
  write("io", "rchar: 10\nwchar: 20\n");
  // With io and fd in place only the status file is missing, and the error has to name it.
  std::filesystem::create_directory(proc / "fd");
  auto no_status = reading();
  ASSERT_FALSE(no_status.ok());
  EXPECT_NE(no_status.error().message.find("/status'"), std::string::npos) << no_status.error().message;
  write("status", "Name:\tx\nVmRSS:\t  153600 kB\nRssAnon:\t     100 kB\nVmSwap:\t     924 kB\n");
  // Now io and fd are both missing. The error must name io, which shows that the counters are read
  // before the descriptors. The fd folder is still empty here, as this kind of removal requires.
  std::filesystem::remove(proc / "io");
  std::filesystem::remove(proc / "fd");
  auto no_io = reading();
  ASSERT_FALSE(no_io.ok());
  EXPECT_NE(no_io.error().message.find("/io'"), std::string::npos) << no_io.error().message;
  write("io", "rchar: 10\nwchar: 20\n");
  auto no_fd = reading();
  ASSERT_FALSE(no_fd.ok());
  EXPECT_NE(no_fd.error().message.find("/fd'"), std::string::npos) << no_fd.error().message;

  // An unreadable thread list counts no threads and is no failure.
  std::filesystem::create_directory(proc / "fd");
  write("fd/100000", "");  // numbers no descriptor of this process has
  write("fd/100001", "");
  auto ok = reading();
  ASSERT_TRUE(ok.ok()) << ok.error().describe();
  // The status file gives kilobytes, and 153600 / 1024 is 150. The private figure is (100 + 924) /
  // 1024 = 1.
  EXPECT_EQ((*ok)["working_set_mb"], 150.0);
  EXPECT_EQ((*ok)["private_bytes_mb"], 1.0);  // RssAnon and VmSwap together
  EXPECT_EQ((*ok)["threads"], 0);
  EXPECT_EQ((*ok)["handles"], 2);
  EXPECT_EQ((*ok)["read_bytes"], 10);
  EXPECT_EQ((*ok)["write_bytes"], 20);
}

// ---- replay values ----------------------------------------------------------------------

TEST(ProbeReplay, SwitchesAndTransponderStepEveryTenSeconds) {
  struct Case {
    double elapsed;
    std::int64_t switches;
    std::int64_t transponder;
  };
  // Both values follow from the number of full ten-second steps: the switches are that number
  // modulo 3, the transponder is the number modulo 5, plus 1. At 50 seconds there are 5 steps,
  // giving 2 and 1; at 49.9 there are still 4, giving 1 and 5.
  const std::vector<Case> cases{{0.0, 0, 1},  {9.99, 0, 1}, {10.0, 1, 2}, {20.0, 2, 3}, {25.0, 2, 3},
                                {30.0, 0, 4}, {40.0, 1, 5}, {49.9, 1, 5}, {50.0, 2, 1}, {60.0, 0, 2}};
  const Json retained = Json::object();
  for (const Case& c : cases) {
    const Json v = perf::replay_values(c.elapsed, retained);
    for (const char* key : {"laminar/B738/toggle_switch/taxi_light_brightness_pos", "laminar/B738/switch/taxi_light_brightness_pos",
                            "laminar/B738/toggle_switch/seatbelt_sign_pos", "laminar/B738/toggle_switch/no_smoking_pos"}) {
      EXPECT_EQ(v[key], c.switches) << c.elapsed << " " << key;
      // An integer and a float of equal value compare as equal, so the integer type has to be
      // checked on its own.
      EXPECT_TRUE(v[key].is_number_integer());
    }
    EXPECT_EQ(v["laminar/B738/knob/transponder_pos"], c.transponder) << c.elapsed;
    EXPECT_EQ(v["sim/time/total_running_time_sec"], 10000.0 + c.elapsed);
    // The comparison is exact, so the replay must do its arithmetic in this order; regrouping the
    // factors could change the last bit. At 60 seconds the latitude is 43 + 7800 / 111111, about
    // 43.0702.
    EXPECT_EQ(v["sim/flightmodel/position/latitude"], 43.0 + c.elapsed * 130.0 / 111111.0);
  }
  const Json start = perf::replay_values(0.0, retained);
  EXPECT_EQ(start["sim/flightmodel/position/latitude"], 43.0);
  // Even at the start, where the value is a whole number, the latitude must stay a float, so its
  // type does not change once the movement begins.
  EXPECT_TRUE(start["sim/flightmodel/position/latitude"].is_number_float());
  EXPECT_EQ(start["sim/cockpit2/gauges/actuators/radio_altimeter_height_ft_pilot"], 14763.0);
  EXPECT_EQ(start["sim/flightmodel2/gear/on_ground[2]"], 0.0);
  EXPECT_EQ(start["sim/flightmodel2/engines/engine_is_burning_fuel[1]"], 1.0);
}

TEST(ProbeReplay, IdentityDatarefsAndRetainedValues) {
  // One key collides with a value the replay generates and two do not, which covers both outcomes
  // of the merge.
  const Json retained = parse_json(R"({"sim/flightmodel/position/longitude": 1.5, "custom/dataref": 7, "other/x": 0.25})");
  const Json before = retained;
  const Json v = perf::replay_values(12.0, retained);
  EXPECT_EQ(retained, before);
  // The generated 40.0 wins over the retained 1.5, while keys the replay does not produce keep
  // their retained values.
  EXPECT_EQ(v["sim/flightmodel/position/longitude"], 40.0);
  EXPECT_EQ(v["custom/dataref"], 7);
  EXPECT_EQ(v["other/x"], 0.25);
  EXPECT_EQ(keys_of(v).front(), "sim/flightmodel/position/longitude");  // replaced in its place

  // Character codes, one dataref per letter: 66, 55, 51 and 56 spell B738, and zeros fill the
  // remaining four of the eight slots.
  const std::vector<std::int64_t> icao{66, 55, 51, 56, 0, 0, 0, 0};
  for (std::size_t i = 0; i < icao.size(); ++i) {
    EXPECT_EQ(v["sim/aircraft/view/acf_ICAO[" + std::to_string(i) + "]"], icao[i]) << i;
  }
  EXPECT_FALSE(v.contains("sim/aircraft/view/acf_ICAO[8]"));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(v["sim/aircraft/view/acf_tailnum[" + std::to_string(i) + "]"], 0) << i;
  EXPECT_FALSE(v.contains("sim/aircraft/view/acf_tailnum[40]"));
  std::string description;
  std::string author;
  // Collects the letters and skips the zero padding. The expected text has 16 characters, so 80 of
  // the 96 slots hold 0. The description array must match the name slot by slot, padding included.
  for (int i = 0; i < 96; ++i) {
    const auto code = v["sim/aircraft/view/acf_ui_name[" + std::to_string(i) + "]"].get<std::int64_t>();
    if (code != 0) description.push_back(static_cast<char>(code));
    EXPECT_EQ(v["sim/aircraft/view/acf_descrip[" + std::to_string(i) + "]"], code);
  }
  for (int i = 0; i < 64; ++i) {
    const auto code = v["sim/aircraft/view/acf_author[" + std::to_string(i) + "]"].get<std::int64_t>();
    if (code != 0) author.push_back(static_cast<char>(code));
  }
  EXPECT_EQ(description, "Boeing 737-800NG");
  EXPECT_EQ(author, perf::REPLAY_AIRCRAFT_AUTHOR);
}

TEST(ProbeReplay, StateFileLoadsItsValuesAndRefusesOtherShapes) {
  // The state file in the source tree is loaded as well, so an edit that breaks its shape fails
  // here and not first in a probe run.
  auto shipped = perf::load_replay_state(std::filesystem::path(FLYVANE_SOURCE_DIR) / "data" / perf::REPLAY_STATE_FILE);
  ASSERT_TRUE(shipped.ok()) << shipped.error().describe();
  EXPECT_TRUE(shipped->is_object());
  EXPECT_FALSE(shipped->empty());

  const flyvane_v2::test::TempDir dir;
  // Four different faults: values that are a list, a value that is text instead of a number, JSON
  // cut off after one bracket, and an object without values.
  for (const char* body : {R"({"values": [1]})", R"({"values": {"a": "1"}})", "[", "{}"}) {
    std::ofstream(dir.path() / "state.json") << body;
    EXPECT_FALSE(perf::load_replay_state(dir.path() / "state.json").ok()) << body;
  }
  EXPECT_FALSE(perf::load_replay_state(dir.path() / "missing.json").ok());
}

// ---- replay feeder ----------------------------------------------------------------------

namespace {

// Keeps the entries in the order given, because the reply is expected to follow the plan's order.
// The result is shared as const, since the feeder thread only reads it.
std::shared_ptr<const flyvane_v2::core::xplane_listener::XPlaneSubscriptionPlan> plan_of(
    const std::vector<std::pair<std::int64_t, std::string>>& entries) {
  auto plan = std::make_shared<flyvane_v2::core::xplane_listener::XPlaneSubscriptionPlan>();
  for (const auto& [index, dataref] : entries) {
    flyvane_v2::core::xplane_listener::PlanEntry entry;
    entry.index = index;
    entry.dataref = dataref;
    plan->entries.push_back(entry);
  }
  return plan;
}

// Reads back what the feeder packs: a 5-byte header, then 8 bytes per entry, a 32-bit index
// followed by a 32-bit float. The values are copied out because offset 5 is not aligned for either
// type. A bare header yields an empty list, and an incomplete entry at the end is ignored.
std::vector<std::pair<std::int32_t, float>> entries_of(const std::string& datagram) {
  std::vector<std::pair<std::int32_t, float>> out;
  for (std::size_t at = 5; at + 8 <= datagram.size(); at += 8) {
    std::int32_t index = 0;
    float value = 0;
    std::memcpy(&index, datagram.data() + at, 4);  // this machine is little-endian
    std::memcpy(&value, datagram.data() + at + 4, 4);
    out.emplace_back(index, value);
  }
  return out;
}

std::shared_ptr<flyvane_v2::platform::UdpSocket> bound_simulator() {
  auto socket = flyvane_v2::platform::UdpSocket::open_ipv4();
  EXPECT_TRUE(socket.ok());
  // Port 0 lets the system choose a free port, so tests running side by side do not collide. A
  // test that needs the number asks the socket for its local address.
  EXPECT_FALSE((*socket)->bind("127.0.0.1", 0).has_value());
  (*socket)->set_timeout(perf::REPLAY_RECEIVE_TIMEOUT_SEC);
  return *socket;
}

// Polls every 5 ms for up to 30 seconds and returns as soon as the predicate holds. It is tried
// once more after the limit, so a thread that was descheduled for long does not fail without a
// last look.
template <class Predicate>
bool eventually(Predicate predicate) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

}  // namespace

TEST(ProbeFeeder, ReplyCarriesTheKnownPlanEntriesInPlanOrder) {
  const Json values = perf::replay_values(25.0, Json::object());
  // Having no plan and having an empty plan give the same reply, the bare header, so the listener
  // still receives a datagram.
  EXPECT_EQ(*perf::rref_reply(nullptr, values), "RREF,");
  EXPECT_EQ(*perf::rref_reply(plan_of({}).get(), values), "RREF,");
  const auto plan = plan_of({{1, "sim/flightmodel/position/groundspeed"},
                             {2, "unknown/dataref"},
                             {3, "laminar/B738/knob/transponder_pos"},
                             {7, "sim/aircraft/view/acf_ICAO[0]"}});
  const auto reply = perf::rref_reply(plan.get(), values);
  ASSERT_TRUE(reply.ok());
  // The unknown dataref is left out and its index 2 is not sent with a made-up value. Three
  // entries remain, so the size is 5 + 3 * 8 = 29. The transponder reads 3 because 25 seconds are
  // two full steps.
  ASSERT_EQ(reply->size(), 29U);
  EXPECT_EQ(reply->substr(0, 5), "RREF,");
  EXPECT_EQ(entries_of(*reply), (std::vector<std::pair<std::int32_t, float>>{{1, 130.0F}, {3, 3.0F}, {7, 66.0F}}));

  Json bad = values;
  // The largest 32-bit float is about 3.4e38, so 1e39 cannot be packed. The reply has to fail here
  // and must not carry an infinity.
  bad["sim/flightmodel/position/groundspeed"] = 1e39;
  EXPECT_FALSE(perf::rref_reply(plan.get(), bad).ok());
}

TEST(ProbeFeeder, AnswersTheCurrentPlanOnTheCurrentPortUntilStopped) {
  flyvane_v2::test::UdpPeer first;
  flyvane_v2::test::UdpPeer second;
  // Guards the target, which the feeder thread reads through the callback while this test replaces
  // it.
  std::mutex mutex;
  perf::ReplayTarget target{plan_of({{1, "sim/flightmodel/position/y_agl"}, {2, "laminar/B738/knob/transponder_pos"}}),
                            first.address().port};
  perf::ReplayFeeder feeder;
  feeder.simulator = bound_simulator();
  feeder.started = flyvane_v2::iso_time::perf_counter_seconds();
  feeder.retained = std::make_shared<const Json>(Json::object());
  auto stop = std::make_shared<perf::ProbeStopEvent>();
  feeder.stop = stop;
  // Returns a copy made under the lock, so the feeder sees a plan and a port that belong together
  // and never half of a change.
  feeder.target = [&] {
    const std::lock_guard guard(mutex);
    return target;
  };
  auto stats = std::make_shared<perf::FeederStats>();
  feeder.stats = stats;
  // Written by the feeder thread and read only after the join, which is why it needs no lock.
  std::optional<flyvane_v2::Error> ended;
  std::thread thread([&] { ended = perf::feed(feeder); });

  const auto got = first.wait_for(2, std::chrono::seconds(30));
  ASSERT_GE(got.size(), 2U);
  // Header plus two entries, 5 + 2 * 8 = 21 bytes. The transponder is 1 because the first replies
  // fall within the first ten seconds.
  EXPECT_EQ(got[0].bytes.size(), 21U);
  EXPECT_EQ(entries_of(got[0].bytes), (std::vector<std::pair<std::int32_t, float>>{{1, 4500.0F}, {2, 1.0F}}));
  // A re-planned set on another port is answered from the next reply on.
  {
    const std::lock_guard guard(mutex);
    target = {nullptr, second.address().port};
  }
  const auto empty = second.wait_for(1, std::chrono::seconds(30));
  ASSERT_GE(empty.size(), 1U);
  EXPECT_EQ(empty[0].bytes, "RREF,");
  // Stop first, then join: the loop ends only on the stop event or an error, so a join without the
  // stop would not return. The statistics are read after that, when the counts can no longer move.
  stop->set();
  thread.join();
  EXPECT_FALSE(ended.has_value());
  const Json health = stats->to_json();
  EXPECT_EQ(health["connection_resets"], 0);
  const auto sent = static_cast<std::size_t>(health["packets_sent"].get<std::int64_t>());
  // Every datagram counted arrived (the last ones may still be on their way when it stops).
  EXPECT_TRUE(eventually([&] { return first.received().size() + second.received().size() == sent; }));
  std::int64_t bytes = 0;
  for (const auto& d : first.received()) bytes += static_cast<std::int64_t>(d.bytes.size());
  for (const auto& d : second.received()) bytes += static_cast<std::int64_t>(d.bytes.size());
  EXPECT_EQ(health["bytes_sent"], bytes);
}

TEST(ProbeFeeder, RequestsOnlyWakeTheLoopAndNeverAdvanceTheDeadline) {
  flyvane_v2::test::UdpPeer listener;
  // Time moves only when this test sets it, so the schedule does not depend on the speed of the
  // machine. It is atomic because the feeder thread reads it through the clock callback.
  std::atomic<double> now{100.0};
  perf::ReplayFeeder feeder;
  feeder.simulator = bound_simulator();
  const auto simulator_address = *feeder.simulator->local_address();
  feeder.started = 100.0;
  feeder.retained = std::make_shared<const Json>(Json::object());
  auto stop = std::make_shared<perf::ProbeStopEvent>();
  feeder.stop = stop;
  feeder.target = [&] { return perf::ReplayTarget{nullptr, listener.address().port}; };
  auto stats = std::make_shared<perf::FeederStats>();
  feeder.stats = stats;
  feeder.clock = [&] { return now.load(); };
  std::thread thread([&] { (void)perf::feed(feeder); });

  // The first reply is due at the start time itself, and the clock stands at exactly that time, so
  // one packet goes out without any advance.
  ASSERT_TRUE(eventually([&] { return stats->packets_sent() == 1; }));
  for (int i = 0; i < 5; ++i) listener.send("RREF subscription", simulator_address);
  now = 100.1;  // still before the deadline of 100 + 1/7.2
  for (int i = 0; i < 5; ++i) listener.send("RREF subscription", simulator_address);
  // Gives the loop real time to take in the ten requests. Checking at once would pass even if a
  // request did trigger a reply, only later.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(stats->packets_sent(), 1);
  // Exactly the deadline, about 100.1389, has to be enough for the second reply. As the clock then
  // stands still, no third one becomes due.
  now = 100.0 + 1.0 / 7.2;
  EXPECT_TRUE(eventually([&] { return stats->packets_sent() == 2; }));
  stop->set();
  thread.join();
  // Compares the peer's own count with the statistics: ten requests and two deadlines produced two
  // datagrams.
  EXPECT_EQ(listener.wait_for(2).size(), 2U);
}

TEST(ProbeFeeder, AnyOtherSocketErrorEndsItUncounted) {
  perf::ReplayFeeder feeder;
  feeder.simulator = bound_simulator();
  feeder.retained = std::make_shared<const Json>(Json::object());
  feeder.stop = std::make_shared<perf::ProbeStopEvent>();
  feeder.target = [] { return perf::ReplayTarget{nullptr, 9}; };
  auto stats = std::make_shared<perf::FeederStats>();
  feeder.stats = stats;
  // Closing the socket beforehand makes the first socket call fail with a bad descriptor, which is
  // not one of the reset codes.
  feeder.simulator->close();
  // Runs on the test's own thread, which works because the error ends the loop by itself and no
  // stop is needed.
  const std::optional<flyvane_v2::Error> ended = perf::feed(feeder);
  ASSERT_TRUE(ended.has_value());
  // Errno 9 is EBADF on Linux, so the original cause must still be readable in the error returned.
  EXPECT_NE(ended->message.find("Errno 9"), std::string::npos) << ended->message;
  EXPECT_EQ(stats->to_json()["connection_resets"], 0);
  EXPECT_EQ(stats->packets_sent(), 0);
}
