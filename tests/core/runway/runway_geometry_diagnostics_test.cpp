/*
 * Drives the runway geometry collector through its public calls and checks what it records, sends
 * and stores. An observation schedules a stage, a processing step sends the command, a delivered
 * block or a deadline ends the request, and a further step uploads the terminal summary. Apart
 * from the last test, which starts the real worker, the tests step the queues by hand on clocks
 * that stand still until advanced. Tests that reach into core() set up or inspect state directly
 * and must hold its gate when they call a method ending in _locked.
 */
#include "flyvane_v2/core/runway/runway_geometry_diagnostics.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>

#include "core/runway/runway_geometry_diagnostics_fixture.hpp"
#include "support/files.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics::testing {
namespace {

using test::parse_json;

TEST_F(CollectorFixture, FreshCollectorReportsEmptyState) {
  const Json diagnostics = collector->diagnostics();
  // Compares the whole list in order, so a counter that is added, dropped or moved fails here.
  EXPECT_EQ(test::keys_of(diagnostics),
            (std::vector<std::string>{"runway_diag_enabled", "runway_diag_query_attempts", "runway_diag_query_successes",
                                      "runway_diag_query_failures", "runway_diag_snapshots_queued",
                                      "runway_diag_snapshots_sent", "runway_diag_snapshots_failed",
                                      "runway_diag_snapshots_dropped", "runway_diag_server_enabled",
                                      "last_runway_diag_source_status", "last_runway_diag_arrival_icao",
                                      "last_runway_diag_fingerprint_prefix", "facilitydata_auto_queue_full",
                                      "facilitydata_auto_session_cap", "facilitydata_auto_duplicate",
                                      "facilitydata_auto_invalid_episode", "facilitydata_auto_local_persist_failed",
                                      "facilitydata_auto_automatic_upload_enabled", "facilitydata_auto_queued",
                                      "facilitydata_auto_queue_limit"}));
  // Null means the server has not answered yet. An acknowledgement turns it true, a disabling
  // answer false.
  EXPECT_TRUE(diagnostics["runway_diag_server_enabled"].is_null());
  EXPECT_EQ(diagnostics["last_runway_diag_source_status"], "not_started");
  const Json summary = collector->facilitydata_lifecycle_summary();
  EXPECT_EQ(summary.size(), 32u);
  EXPECT_EQ(summary["request_count"], 0);
  EXPECT_EQ(summary["eligibility_summary_state"], "no_eligible_stage_observed");
  EXPECT_EQ(summary["local_persistence"]["enabled"], true);
  EXPECT_EQ(summary["deadline_sweep_max_active_items"], 10);
  EXPECT_TRUE(collector->facilitydata_lifecycle_transitions().empty());
  // False means there was neither queued work nor an expired deadline to handle.
  EXPECT_FALSE(collector->process_one_for_test());
  // Nothing is written before an ended request exists.
  EXPECT_FALSE(fs::exists(history));
  EXPECT_FALSE(fs::exists(dir / "cfg" / "msfs_facilitydata_auto_queue"));
}

TEST_F(CollectorFixture, ArrivalStageIsScheduledOncePerContextInDescentOrApproach) {
  EXPECT_FALSE(collector->observe(observation("cruise")));
  EXPECT_FALSE(collector->observe(observation("flare")));
  // Padding and upper case are normalised: the record below reads msfs, and the capitalised phase
  // counts as approach.
  simulator = " MSFS ";
  EXPECT_TRUE(collector->observe(observation("Approach")));
  // Descent also qualifies, but this context has already used its arrival stage on the approach
  // before it.
  EXPECT_FALSE(collector->observe(observation("descent")));
  EXPECT_EQ(collector->diagnostics()["runway_diag_query_attempts"], 1);
  const std::string uuid = newest_uuid();
  // A UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(record(uuid)["simulator"], "msfs");
  EXPECT_EQ(record(uuid)["arrival_icao"], "EDDF");
  EXPECT_EQ(states(uuid), std::vector<std::string>{"scheduled"});

  // Invalid contexts schedule nothing: a placeholder airport, no session, another simulator.
  simulator = "xplane";
  // The simulator has just changed, so the stage would be free; each refusal comes from the
  // airport code alone. One is a placeholder, one has two characters and one has ten.
  for (const char* code : {"ZZZZ", "ab", "ABCDEFGHIJ"}) {
    icao = code;
    EXPECT_FALSE(collector->observe(observation("descent"))) << code;
  }
  icao = "eddf";
  EXPECT_TRUE(collector->observe(observation("descent")));
  // The MSFS command and the X-Plane job. The three refused codes added nothing.
  EXPECT_EQ(core().work_queue.size(), 2u);
}

TEST_F(CollectorFixture, PostLandingNeedsAFinalLandingAndCleansItsExtras) {
  // Latitude 91 is outside the range of -90 to 90, so the whole touchdown becomes null instead of
  // keeping its longitude.
  const Json touchdown = parse_json(R"({"lat":91,"lon":8.5})");
  // The attempt_index comes out as attempt_id and as text: the number 2 becomes "2".
  const Json attempt = parse_json(R"({"outcome":"landed","attempt_index":2})");
  PostLandingRequest request;
  // Assigns just the ContextValues part of the observation; the landing fields are filled in
  // separately.
  static_cast<ContextValues&>(request) = observation("taxi_in");
  request.touchdown = &touchdown;
  request.final_attempt = &attempt;
  request.final_landing = false;
  EXPECT_FALSE(collector->request_post_landing(request));
  request.final_landing = true;
  simulator = "xplane";
  // The request was filled while the simulator was still msfs, so the field is set again after the
  // string changes.
  request.simulator = simulator;
  EXPECT_TRUE(collector->request_post_landing(request));
  // Takes the item straight from the queue to look at its payload without running it.
  const WorkPtr work = *core().work_queue.try_get();
  EXPECT_EQ(work->stage, "post_landing");
  EXPECT_EQ(test::compact_text(work->payload), R"({"touchdown":null,"final_attempt":{"outcome":"landed","attempt_id":"2"}})");
}

TEST_F(CollectorFixture, MsfsRequestRoundTripEndsInOneAcknowledgedSummary) {
  const std::string uuid = accepted_request();
  ASSERT_EQ(control->calls().size(), 1u);
  EXPECT_EQ(control->calls()[0], (std::vector<std::string>{uuid, "EDDF", "arrival_context"}));
  Json waiting = record(uuid);
  EXPECT_EQ(waiting["control_send_accepted"], true);
  // The deadline runs from the accepted send: 100 + 35 on the monotonic clock, and 12:00:00 + 35 s
  // in UTC.
  EXPECT_EQ(waiting["result_deadline_monotonic"], 135.0);
  EXPECT_EQ(waiting["result_deadline_at_utc"], "2026-12-29T12:00:35+00:00");
  EXPECT_EQ(waiting["pending"], true);

  mono->advance(2.0);
  Json block = facility_block(uuid);
  // The airport comparison ignores case and surrounding spaces, so this still matches EDDF.
  block["arrival_icao"] = " eddf ";
  deliver(block);
  const Json done = record(uuid);
  EXPECT_EQ(done["terminal_outcome"], "source_completed");
  EXPECT_EQ(done["source_status"], "available");
  EXPECT_EQ(done["connector_terminal_outcome"], "result_broadcast");
  EXPECT_EQ(done["terminal_status"], "success");
  EXPECT_EQ(done["terminal_upload_state"], "queued");
  EXPECT_EQ(collector->diagnostics()["runway_diag_query_successes"], 1);
  EXPECT_EQ(collector->diagnostics()["last_runway_diag_fingerprint_prefix"], "abcdef012345");
  EXPECT_EQ(collector->runway_geometry_trust_summary()["decision_count"], 2);

  // One step is enough: the command was already processed, and the delivery queued a single
  // upload.
  EXPECT_EQ(drain(), 1);
  ASSERT_EQ(transport->sent().size(), 1u);
  // Kept in a local because the structured binding below refers into it, and sent() returns a
  // copy.
  const auto sent = transport->sent();
  const auto& [endpoint, body] = sent[0];
  EXPECT_EQ(endpoint, "/api/flyvane/v2/diagnostics/runway-geometry");
  EXPECT_EQ(body.size(), 22u);
  EXPECT_EQ(body["snapshot_uuid"], uuid);
  EXPECT_EQ(body["source_snapshot"]["terminal_summary"]["terminal_status"], "success");
  EXPECT_EQ(body["source_snapshot"]["terminal_summary"]["geometry_available"], true);
  EXPECT_FALSE(body["source_snapshot"].contains("request_lifecycle"));
  EXPECT_EQ(record(uuid)["terminal_upload_state"], "accepted");
  // The full journal of a successful request, in order. The journal says upload_sent where the
  // record's upload state says accepted.
  EXPECT_EQ(states(uuid), (std::vector<std::string>{"scheduled", "worker_started", "control_send_attempted",
                                                    "control_send_accepted", "waiting_for_connector_result",
                                                    "client_result_observed", "client_result_accepted",
                                                    "source_completed", "upload_queued", "upload_sent"}));
  EXPECT_EQ(collector->diagnostics()["runway_diag_server_enabled"], true);
  // The second delivery is refused, yet refreshes what it observed first.
  mono->advance(1.0);
  deliver(facility_block(uuid));
  EXPECT_EQ(counts()["duplicate_request_uuid"], 1);
  // The accepted delivery came at 102 and the refused one at 103, so the refused one overwrote the
  // observed time.
  EXPECT_EQ(record(uuid)["client_result_observed_monotonic"], 103.0);
}

// Each row brings a request to one particular state and delivers a block that must be refused for
// exactly that reason. Several checks could apply to some rows, so the table also fixes which
// reason wins.
TEST_F(CollectorFixture, EveryRejectionReasonIsCountedUnderItsName) {
  struct Row {
    // Also the key looked up in callback_rejection_counts.
    const char* reason;
    std::function<void(CollectorFixture&)> act;
  };
  const Row rows[] = {
      {"ignored_schema_mismatch",
       [](CollectorFixture& f) {
         const std::string uuid = f.accepted_request();
         Json block = facility_block(uuid);
         // The request id is still valid, which lets the collector note the malformed callback on
         // the matching record.
         block["schema_version"] = "other";
         f.deliver(block);
         EXPECT_TRUE(f.record(uuid).contains("malformed_callback_observed_at_utc"));
       }},
      {"missing_request_uuid", [](CollectorFixture& f) { f.deliver(facility_block("  ")); }},
      {"collector_disabled",
       [](CollectorFixture& f) {
         const std::string uuid = f.accepted_request();
         // Disabling also ends the waiting request, yet the refusal is counted as
         // collector_disabled and not as a late result.
         f.collector->set_enabled(false);
         f.deliver(facility_block(uuid));
       }},
      {"server_disabled",
       [](CollectorFixture& f) {
         const std::string uuid = f.accepted_request();
         // Set directly, which saves running an upload with a disabling answer first.
         f.core().server_disabled = true;
         f.deliver(facility_block(uuid));
       }},
      {"duplicate_request_uuid",
       [](CollectorFixture& f) {
         const std::string uuid = f.accepted_request();
         f.deliver(facility_block(uuid));
         f.deliver(facility_block(uuid));
       }},
      {"result_after_client_timeout",
       [](CollectorFixture& f) {
         const std::string uuid = f.accepted_request();
         // Exactly 35 s puts the clock on the deadline. No sweep has run, so the delivery itself
         // must notice the expiry.
         f.mono->advance(35.0);
         f.deliver(facility_block(uuid));
       }},
      {"result_delivered_after_context_retirement",
       [](CollectorFixture& f) {
         const std::string uuid = f.accepted_request();
         // The cruise observation with another airport retires the request. The airport is then
         // put back, otherwise the delivery would differ in its airport as well.
         f.icao = "EDDM";
         (void)f.collector->observe(f.observation("cruise"));
         f.icao = "EDDF";
         f.deliver(facility_block(uuid));
       }},
      {"unknown_request_uuid_after_session_cleanup",
       [](CollectorFixture& f) {
         // The command is still queued when the session ends, so the request does not enter the
         // late grace and its result counts as unknown.
         ASSERT_TRUE(f.approach());
         const std::string uuid = f.newest_uuid();
         f.collector->end_session();
         f.deliver(facility_block(uuid));
       }},
      {"unknown_request_uuid", [](CollectorFixture& f) { f.deliver(facility_block("00000000-0000-4000-8000-000000000000")); }},
      {"late_result_without_accepted_control",
       [](CollectorFixture& f) {
         const std::string uuid = f.accepted_request();
         // The accepted request moves into the late grace here. The flag is cleared by hand
         // afterwards, because clearing it first would keep the request from entering the grace as
         // one waiting for a result.
         f.collector->end_session();
         (*f.core().record_of(uuid))["control_send_accepted"] = false;
         f.deliver(facility_block(uuid));
       }},
      {"late_result_generation_mismatch",
       [](CollectorFixture& f) {
         const std::string uuid = f.accepted_request();
         f.collector->end_session();
         Json block = facility_block(uuid);
         // The observation names conn-1. A different connector instance is enough for this reason,
         // even with the generation unchanged.
         block["connector_instance_id"] = "conn-2";
         f.deliver(block);
       }},
      {"session_mismatch",
       [](CollectorFixture& f) {
         const std::string uuid = f.accepted_request();
         // The new session arrives together with the result, so the refusal is a mismatch and not
         // a retirement.
         f.session = "s2";
         f.deliver(facility_block(uuid));
       }},
      {"arrival_icao_mismatch",
       [](CollectorFixture& f) {
         const std::string uuid = f.accepted_request();
         // Here the changed airport comes in the same observation as the block. In the retirement
         // row a separate observation changed it beforehand.
         f.icao = "EDDM";
         f.deliver(facility_block(uuid));
       }},
      {"source_arrival_icao_mismatch",
       [](CollectorFixture& f) {
         const std::string uuid = f.accepted_request();
         // The airport named inside the block is wrong, while the request and the observation
         // agree with each other.
         f.deliver(facility_block(uuid, "ZZZZ"));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // Resets the counters for each row, but not the fixture's strings: the session stays s2 and
    // the airport EDDM after the rows that set them. A row added behind those has to allow for
    // that.
    build();
    row.act(*this);
    const Json summary = collector->facilitydata_lifecycle_summary();
    EXPECT_EQ(summary["callback_rejection_counts"][row.reason], 1);
    // Only the duplicate row contains a delivery that was accepted, its first one.
    EXPECT_EQ(summary["callback_results_accepted"], std::string_view(row.reason) == "duplicate_request_uuid" ? 1 : 0);
  }
}

TEST_F(CollectorFixture, ResultDeadlineExpiresExactlyAtItsTime) {
  const std::string uuid = accepted_request();
  // One millisecond before the deadline the sweep finds nothing to do, and the request stays
  // pending.
  mono->advance(34.999);
  EXPECT_FALSE(collector->process_one_for_test());
  EXPECT_EQ(record(uuid)["pending"], true);
  // Now 35 s have passed. The deadline itself already counts as expired.
  mono->advance(0.001);
  EXPECT_TRUE(collector->process_one_for_test());  // the sweep expired it
  const Json expired = record(uuid);
  EXPECT_EQ(expired["pending_overdue"], true);
  EXPECT_EQ(expired["result_deadline_remaining_sec"], 0.0);
  EXPECT_EQ(expired["current_pending_age_sec"], 35.0);
  EXPECT_EQ(expired["timeout_limitation"], "connector_result_not_observed_before_client_deadline");
  EXPECT_EQ(expired["terminal_status"], "client_result_timeout");
  // A second expiry of the same request changes nothing.
  {
    // The method expects its caller to hold the gate.
    const std::lock_guard lock(core().gate);
    core().expire_request_locked(uuid, std::make_shared<Work>(), false);
  }
  EXPECT_EQ(collector->facilitydata_lifecycle_summary()["client_result_timeout_count"], 1);
  // The repeated expiry must not queue a second terminal summary either.
  EXPECT_EQ(core().terminal_uploads.size(), 1u);
}

TEST_F(CollectorFixture, LateResultInsideTheGraceIsAcceptedDetachedAndAfterItRefused) {
  const std::string uuid = accepted_request();
  mono->advance(10.0);
  // The command was accepted, so the request is not ended but moves to the late grace and leaves
  // the active count.
  collector->end_session();
  Json summary = collector->facilitydata_lifecycle_summary();
  EXPECT_EQ(summary["late_grace_request_count"], 1);
  EXPECT_EQ(summary["active_request_count"], 0);
  EXPECT_EQ(record(uuid)["request_scope"], "late_grace");
  const Json transitions = collector->facilitydata_lifecycle_transitions();
  // The grace keeps the original deadline and does not start a new one: 35 - 10 = 25 s remain.
  EXPECT_EQ(transitions.back()["detail"]["deadline_remaining_sec"], 25.0);

  session = "s2";  // the observation already belongs to the next flight
  deliver(facility_block(uuid));
  const Json done = record(uuid);
  EXPECT_EQ(done["late_result_accepted"], true);
  EXPECT_EQ(done["terminal_outcome"], "late_result_completed");
  summary = collector->facilitydata_lifecycle_summary();
  EXPECT_EQ(summary["late_results_accepted_count"], 1);
  // A late result has its own counter and leaves the normal success counter alone.
  EXPECT_EQ(collector->diagnostics()["runway_diag_query_successes"], 0);
  // Marks the upload as belonging to a request outside the current session.
  EXPECT_TRUE(core().unsent.back()->detached);

  // Another request whose grace runs out first is expired as late.
  session = "s3";
  const std::string second = accepted_request();
  collector->end_session();
  // The second command was accepted at 110, so its deadline is 145, and that is where the clock
  // stands now. The delivery finds it expired and is refused.
  mono->advance(35.0);
  deliver(facility_block(second));
  summary = collector->facilitydata_lifecycle_summary();
  EXPECT_EQ(summary["late_results_expired_count"], 1);
  EXPECT_EQ(summary["callback_rejection_counts"]["result_after_client_timeout"], 1);
}

TEST_F(CollectorFixture, NinthWaitingRequestFindsTheLateStoreFull) {
  // The clock does not move in this loop, so no earlier request expires and makes room for the
  // ninth.
  for (int i = 0; i < 9; ++i) {
    session = "s" + std::to_string(i);
    (void)accepted_request();
    collector->end_session();
  }
  const Json summary = collector->facilitydata_lifecycle_summary();
  EXPECT_EQ(summary["late_grace_request_count"], 8);
  EXPECT_EQ(summary["late_store_capacity_rejection_count"], 1);
  const Json last = summary["requests"].back();
  EXPECT_EQ(last["terminal_outcome"], "late_result_store_full");
  // The outcome says why the request could not be kept; the cleanup reason still says what led to
  // it.
  EXPECT_EQ(last["cleanup_reason"], "session_ended_waiting_for_connector_result");
  bool limit_recorded = false;
  for (const Json& t : collector->facilitydata_lifecycle_transitions()) {
    // The journal entry also carries the limit that was reached, 8.
    if (t["state"] == "late_result_store_full") limit_recorded = t["detail"]["late_request_store_limit"] == 8;
  }
  EXPECT_TRUE(limit_recorded);
}

TEST_F(CollectorFixture, SessionEndBeforeTheSendCancelsTheQueuedCommand) {
  ASSERT_TRUE(approach());
  const std::string uuid = newest_uuid();
  collector->end_session();
  EXPECT_EQ(record(uuid)["terminal_outcome"], "session_ended_before_control_send");
  // Ending before the send is final at once: there is no grace, and the terminal summary is queued
  // immediately.
  EXPECT_EQ(record(uuid)["terminal_status"], "session_ended_before_control_send");
  EXPECT_EQ(core().terminal_uploads.size(), 1u);
  // Ending the session leaves the command in the work queue. This step takes it out, sees that its
  // request has ended and discards it without calling the control.
  EXPECT_TRUE(collector->process_one_for_test());  // the stale command
  EXPECT_TRUE(control->calls().empty());
  // The cancellation is counted when the command is taken from the queue, and its journal entry
  // names the reason the request ended.
  EXPECT_EQ(collector->facilitydata_lifecycle_summary()["stale_queued_controls_cancelled_count"], 1);
  EXPECT_EQ(collector->facilitydata_lifecycle_transitions().back()["detail"]["reason"],
            "session_ended_before_control_send");
}

TEST_F(CollectorFixture, ContextChangesRetireTheActiveRequests) {
  // The airport changes while one command is accepted.
  const std::string accepted = accepted_request();
  // A single observation does both things: it retires the request for the old airport and
  // schedules one for the new airport.
  icao = "EDDM";
  EXPECT_TRUE(approach());  // the stage is free again for the new airport
  EXPECT_EQ(record(accepted)["terminal_outcome"], "context_retired");
  EXPECT_EQ(record(accepted)["context_retired"], true);
  // The status names the broader cause, here the arrival context, whereas the outcome above names
  // the event.
  EXPECT_EQ(record(accepted)["terminal_status"], "arrival_context_invalidated");
  // The generation changes before the new command was sent.
  const std::string queued = newest_uuid();
  // The connector generation goes from 7 to 8 while the command is still queued, so the outcome
  // says that nothing was sent.
  generation = Json(8);
  (void)collector->observe(observation("cruise"));
  EXPECT_EQ(record(queued)["terminal_outcome"], "connector_generation_changed_before_control_send");
  EXPECT_EQ(record(queued)["terminal_status"], "connector_generation_invalidated");
  // One request retired by the airport and one by the generation.
  EXPECT_EQ(collector->facilitydata_lifecycle_summary()["context_retired_request_count"], 2);
  // A generation that becomes empty is no change, but is remembered as empty, so the next
  // one is a change.
  EXPECT_TRUE(approach());
  const std::string third = newest_uuid();
  generation = Json();
  (void)collector->observe(observation("cruise"));
  // The change from 8 to empty left the request alone.
  EXPECT_EQ(record(third)["pending"], true);
  EXPECT_EQ(core().connector_generation, "");
  // Compared with the remembered empty value, 9 is a change, so the request that survived the
  // empty generation is retired now.
  generation = Json(9);
  (void)collector->observe(observation("cruise"));
  EXPECT_EQ(record(third)["terminal_outcome"], "connector_generation_changed_before_control_send");
}

TEST_F(CollectorFixture, DisablingAndClosingEndEveryRequestWithoutSummaries) {
  // Ends up in the late grace while the next request stays active, so disabling has to end one of
  // each kind.
  const std::string late = accepted_request();
  collector->end_session();
  session = "s2";
  const std::string active = accepted_request();
  // Taken just before disabling, to show that ending these requests adds no terminal summary.
  const std::size_t queued_before = core().terminal_uploads.size();
  collector->set_enabled(false);
  EXPECT_EQ(record(active)["terminal_outcome"], "collector_disabled_waiting_for_result");
  EXPECT_EQ(record(late)["terminal_outcome"], "late_result_grace_cancelled");
  EXPECT_EQ(core().terminal_uploads.size(), queued_before);
  // Uploads that were still waiting are discarded as well.
  EXPECT_TRUE(core().unsent.empty());
  EXPECT_EQ(collector->diagnostics()["runway_diag_enabled"], false);
  EXPECT_FALSE(approach());

  // A new collector is needed because the old one stays disabled. The rest checks closing, which
  // gives the outcome a name of its own.
  build();
  const std::string closing = accepted_request();
  collector->close(0.0);
  EXPECT_EQ(record(closing)["terminal_outcome"], "collector_closed_waiting_for_result");
  EXPECT_TRUE(core().stopping.load());
}

TEST_F(CollectorFixture, RefusedCommandIsRetriedOnceWithANewRequest) {
  // A single answer repeats, so the retry is refused in the same way.
  control->answer({{false, "control_send_timeout"}});
  ASSERT_TRUE(approach());
  const std::string first = newest_uuid();
  EXPECT_TRUE(collector->process_one_for_test());
  const Json replaced = record(first);
  // The first request ends as replaced, and the two records name each other. Its status and reason
  // still describe the failed send.
  EXPECT_EQ(replaced["terminal_outcome"], "retry_replaced_request");
  const std::string retry = replaced["retry_request_uuid"].get<std::string>();
  EXPECT_EQ(record(retry)["retry_of_request_uuid"], first);
  EXPECT_EQ(replaced["terminal_status"], "control_send_failed");
  EXPECT_EQ(replaced["terminal_reason"], "control_send_timeout");
  // The failure is not counted while a retry is pending, whereas both tries count as attempts.
  EXPECT_EQ(collector->diagnostics()["runway_diag_query_failures"], 0);
  EXPECT_EQ(collector->diagnostics()["runway_diag_query_attempts"], 2);

  EXPECT_TRUE(collector->process_one_for_test());  // the retry, refused again: final
  // No second retry follows. The source completes with a failed status, and that is when the
  // failure counter rises.
  EXPECT_EQ(record(retry)["terminal_outcome"], "source_completed");
  EXPECT_EQ(collector->diagnostics()["runway_diag_query_failures"], 1);
  EXPECT_EQ(collector->diagnostics()["last_runway_diag_source_status"], "control_unavailable");
  // The replaced request and its retry each get a terminal summary of their own.
  EXPECT_EQ(core().terminal_uploads.size(), 2u);
  EXPECT_EQ(control->calls().size(), 2u);
}

TEST_F(CollectorFixture, JournalDropsRepeatsAndOrphanRepeatsLeaveASequenceGap) {
  // No request with this id was ever created, so the journal entry has no record behind it.
  deliver(facility_block("11111111-1111-4111-8111-111111111111"));
  deliver(facility_block("11111111-1111-4111-8111-111111111111"));
  Json transitions = collector->facilitydata_lifecycle_transitions();
  ASSERT_EQ(transitions.size(), 1u);
  EXPECT_EQ(test::keys_of(transitions[0]), (std::vector<std::string>{"schema", "sequence", "request_uuid", "state",
                                                                     "observed_at_utc", "detail", "authority_used"}));
  // The journal drops the repeat, but the rejection counter still counts both deliveries.
  EXPECT_EQ(counts()["unknown_request_uuid"], 2);
  ASSERT_TRUE(approach());
  transitions = collector->facilitydata_lifecycle_transitions();
  // The first orphan took sequence 1 and the dropped repeat used up 2, so the scheduled entry gets
  // 3.
  EXPECT_EQ(transitions.back()["sequence"], 3);
  // A repeated state with the same detail for the same request is recorded once.
  const std::string uuid = newest_uuid();
  {
    const std::lock_guard lock(core().gate);
    // The request already has a scheduled entry without detail, so this one is dropped.
    core().transition_locked(uuid, "scheduled");
    Json detail = Json::object();
    detail["reason"] = "x";
    core().transition_locked(uuid, "probe", detail);
    // Even a null member makes the detail a different one, so the second probe is recorded as
    // well.
    detail["extra"] = nullptr;
    core().transition_locked(uuid, "probe", detail);
  }
  EXPECT_EQ(states(uuid), (std::vector<std::string>{"scheduled", "probe", "probe"}));
}

TEST_F(CollectorFixture, RecordStoreEvictsOnlyEndedRequestsAndForgetsTheirSeenResult) {
  std::vector<std::string> uuids;
  {
    const std::lock_guard lock(core().gate);
    // Sixteen fills the store. The records are created directly, since scheduling them would need
    // sixteen contexts and would hit the limit of the work queue.
    for (int i = 0; i < 16; ++i) {
      Work work;
      work.request_uuid = "req-" + std::to_string(i);
      work.context.simulator = "msfs";
      ASSERT_TRUE(core().create_lifecycle_locked(work, std::nullopt));
      uuids.push_back(work.request_uuid);
    }
  }
  // All sixteen wait: the next MSFS stage gets no record and stays free.
  EXPECT_FALSE(approach());
  // A refused stage is counted here, so it does not disappear unnoticed.
  EXPECT_EQ(collector->facilitydata_lifecycle_summary()["eligible_without_request_count"], 1);
  {
    const std::lock_guard lock(core().gate);
    (*core().record_of("req-2"))["pending"] = false;
    // Marks a result as seen for the request about to be evicted, to check that the mark goes with
    // the record.
    core().mark_source_result_seen_locked("req-2");
  }
  // The same context succeeds now, which shows that the earlier refusal did not use up the stage.
  EXPECT_TRUE(approach());
  const Json summary = collector->facilitydata_lifecycle_summary();
  EXPECT_EQ(summary["request_count"], 16);
  // The older req-0 and req-1 stay because they are still pending; req-2 is the one that had
  // ended.
  EXPECT_EQ(core().record_of("req-2"), nullptr);
  // A mark left behind would grow the set beyond the records that are kept.
  EXPECT_TRUE(core().seen_source_results.empty());
}

TEST_F(CollectorFixture, FullWorkQueueEndsTheRequestAndKeepsItsStage) {
  // Twelve empty items fill the queue; each put must succeed, or the queue would be smaller than
  // assumed.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(core().work_queue.try_put(std::make_shared<Work>()));
  EXPECT_FALSE(approach());
  // A record exists although approach() returned false: the request was created first and ended
  // when the queue refused it.
  const std::string uuid = newest_uuid();
  EXPECT_EQ(record(uuid)["terminal_outcome"], "worker_queue_full");
  EXPECT_EQ(record(uuid)["terminal_status"], "worker_queue_full");
  EXPECT_EQ(collector->diagnostics()["runway_diag_snapshots_dropped"], 1);
  // Emptied so that the next refusal cannot come from a full queue.
  while (core().work_queue.try_get()) {
  }
  EXPECT_FALSE(approach());  // the stage is not tried again in this context
}

TEST_F(CollectorFixture, UploadAnswersFollowTheAcknowledgementTable) {
  const Json ack = parse_json(R"({"ok":true,"accepted":1})");
  const Error raised{"ConnectionError", "refused"};
  struct Row {
    // One upload per row: the scripted replies, then the upload state expected at the end.
    const char* name;
    std::vector<Result<Json>> replies;
    const char* state;
    std::size_t sends;
    // Counts failed sends, not failed uploads: a failure followed by an acknowledgement gives one
    // failed and one sent.
    int failed;
    int sent;
  };
  // Either the number 1 under accepted or duplicate alone acknowledges an upload. Both together,
  // the boolean true or the number 2 are malformed, and 0 is no acknowledgement. A rejected status
  // wins over accepted 1. A reply marked retryable or a raised error brings one more send, so two
  // sends are the most.
  const Row rows[] = {
      {"accepted", {ack}, "accepted", 1, 0, 1},
      {"duplicate alone", {parse_json(R"({"duplicate":true})")}, "duplicate", 1, 0, 1},
      {"boolean accepted is malformed", {parse_json(R"({"accepted":true})")}, "malformed_ack_response", 1, 1, 0},
      {"accepted and duplicate", {parse_json(R"({"accepted":1,"duplicate":true})")}, "malformed_ack_response", 1, 1, 0},
      {"accepted 0 alone", {parse_json(R"({"accepted":0})")}, "unacknowledged_response", 1, 1, 0},
      {"not a mapping", {Json("text")}, "unacknowledged_response", 1, 1, 0},
      {"failure retryable, then ack",
       {parse_json(R"({"ok":false,"status":"FAILED SAFE","retryable":true,"http_status":503})"), ack}, "accepted", 2, 1, 1},
      {"rejected", {parse_json(R"({"ok":false,"status":"rejected","http_status":422,"accepted":1})")}, "rejected_by_server",
       1, 1, 0},
      {"malformed retryable", {parse_json(R"({"accepted":2,"retryable":true})")}, "malformed_ack_response", 2, 2, 0},
      {"raised twice", {raised}, "failed_transport_error", 2, 2, 0},
      {"raised, then ack", {raised, ack}, "accepted", 2, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Assigned before build(), because the collector takes its transport when it is constructed.
    transport = std::make_shared<ScriptedTransport>(row.replies);
    build();
    const std::string uuid = accepted_request();
    deliver(facility_block(uuid));
    (void)drain();
    EXPECT_EQ(transport->sent().size(), row.sends);
    EXPECT_EQ(record(uuid)["terminal_upload_state"], row.state);
    EXPECT_EQ(collector->diagnostics()["runway_diag_snapshots_failed"], row.failed);
    EXPECT_EQ(collector->diagnostics()["runway_diag_snapshots_sent"], row.sent);
  }
  // The detail of a refused answer carries its reason token and status.
  transport = std::make_shared<ScriptedTransport>(
      std::vector<Result<Json>>{parse_json(R"({"ok":false,"status":"FAILED SAFE","retryable":true,"http_status":503})")});
  build();
  const std::string uuid = accepted_request();
  deliver(facility_block(uuid));
  (void)drain();
  Json failed;
  const Json transitions = collector->facilitydata_lifecycle_transitions();
  for (const Json& t : transitions) {
    // The loop overwrites earlier matches, so the latest failure is the one compared.
    if (t["state"] == "upload_failed") failed = t["detail"];
  }
  // The status "FAILED SAFE" turns into the lower-case token failed_safe, with an underscore for
  // the space.
  EXPECT_EQ(test::compact_text(failed), R"({"reason":"failed_safe","retryable":true,"http_status":503})");
}

TEST_F(CollectorFixture, ServerDisableStopsUploadsUntilTheSessionEnds) {
  // The reply disables and acknowledges at once; the disabling part must win.
  transport = std::make_shared<ScriptedTransport>(std::vector<Result<Json>>{parse_json(R"({"enabled":false,"accepted":1})")});
  build();
  const std::string uuid = accepted_request();
  deliver(facility_block(uuid));
  (void)drain();
  EXPECT_EQ(record(uuid)["terminal_upload_state"], "disabled_by_server");
  EXPECT_EQ(collector->diagnostics()["runway_diag_server_enabled"], false);
  // Moves to a fresh context. With MSFS the arrival stage would already be used, and the refusal
  // would prove nothing about the server.
  simulator = "xplane";
  EXPECT_FALSE(collector->observe(observation("approach")));
  // Ending the session lifts the block, so the same observation is accepted afterwards.
  collector->end_session();
  EXPECT_TRUE(collector->observe(observation("approach")));
}

TEST_F(CollectorFixture, UploadWithoutTransportFailsOnceAndStaysUnsent) {
  // Rebuilt with no transport at all, so the upload fails without a send.
  transport = nullptr;
  build();
  const std::string uuid = accepted_request();
  deliver(facility_block(uuid));
  (void)drain();
  EXPECT_EQ(record(uuid)["terminal_upload_state"], "failed_transport_unavailable");
  // The failed upload is kept in the unsent store and not discarded.
  EXPECT_EQ(core().unsent.size(), 1u);
  // The next transport is used for later uploads.
  collector->set_transport(std::make_shared<ScriptedTransport>());
  EXPECT_EQ(core().transport != nullptr, true);
}

TEST_F(CollectorFixture, SizeGateAndUnsentStoreBoundDropAndCount) {
  const auto upload_of = [](std::size_t text_bytes, const std::string& uuid) {
    auto work = std::make_shared<Work>();
    work->kind = "upload";
    work->request_uuid = uuid;
    work->payload = Json::object();
    work->payload["x"] = std::string(text_bytes, 'a');  // {"x":"..."} is 8 bytes more
    return work;
  };
  // Text of MAX_REQUEST_BYTES - 8 plus the 8 bytes around it is exactly the limit, which still
  // passes.
  core().enqueue_upload(upload_of(MAX_REQUEST_BYTES - 8, "exact"), false);
  EXPECT_EQ(collector->diagnostics()["runway_diag_snapshots_queued"], 1);
  // One byte more is dropped: the dropped counter rises and the queued counter stays.
  core().enqueue_upload(upload_of(MAX_REQUEST_BYTES - 7, "over"), false);
  EXPECT_EQ(collector->diagnostics()["runway_diag_snapshots_queued"], 1);
  EXPECT_EQ(collector->diagnostics()["runway_diag_snapshots_dropped"], 1);
  // Together with "exact" these make five uploads. The store holds four, so the oldest one has to
  // go.
  for (int i = 0; i < 4; ++i) core().enqueue_upload(upload_of(10, "u" + std::to_string(i)), false);
  ASSERT_EQ(core().unsent.size(), 4u);
  EXPECT_EQ(core().unsent.front()->request_uuid, "u0");  // "exact" was evicted
  // One drop by the size limit and one by the eviction.
  EXPECT_EQ(collector->diagnostics()["runway_diag_snapshots_dropped"], 2);
  // A payload holding a NaN has no strict form: nothing changes.
  auto nan = upload_of(1, "nan");
  nan->payload["x"] = std::nan("");
  // Thrown before anything is counted or stored: the queued total below is still 1 + 4 = 5.
  EXPECT_THROW(core().enqueue_upload(nan, false), std::invalid_argument);
  EXPECT_EQ(collector->diagnostics()["runway_diag_snapshots_queued"], 5);
}

TEST_F(CollectorFixture, NonFiniteResultValuesReadAsMissingAndTheSourceCompletes) {
  const std::string uuid = accepted_request();
  Json block = facility_block(uuid);
  // JSON has no form for infinity or NaN, and an upload payload holding a NaN is refused with an
  // exception. Such values therefore have to become null before the summary is queued.
  block["raw_records"][0]["length_m"] = std::numeric_limits<double>::infinity();
  block["diagnostic_context"] = parse_json(R"({"connector_informational_version":"1.2+abc"})");
  block["diagnostic_context"]["bad"] = std::nan("");
  deliver(block);
  EXPECT_EQ(record(uuid)["terminal_outcome"], "source_completed");
  EXPECT_TRUE(record(uuid)["diagnostic_context"]["bad"].is_null());
  (void)drain();
  ASSERT_EQ(transport->sent().size(), 1u);
  // The same replacement reaches the uploaded copy, so the length is null there and the record
  // itself is kept.
  EXPECT_TRUE(transport->sent()[0].second["source_snapshot"]["raw_records"][0]["length_m"].is_null());
}

TEST_F(CollectorFixture, OversizedSourceCompletesAsAFailureAndIsRetried) {
  const std::string uuid = accepted_request();
  Json block = facility_block(uuid);
  // The padding alone is as large as the whole limit, so the block with its other fields is
  // certain to exceed it.
  block["padding"] = std::string(MAX_REQUEST_BYTES, 'p');
  deliver(block);
  EXPECT_EQ(record(uuid)["source_status"], "oversized_source");
  // The oversized result counts as a failed source, so it takes the same single retry as a refused
  // command.
  EXPECT_EQ(record(uuid)["terminal_outcome"], "retry_replaced_request");
}

TEST_F(CollectorFixture, HistorySurvivesARestartAndIsNeverSummarisedAgain) {
  const std::string uuid = accepted_request();
  deliver(facility_block(uuid));
  (void)drain();
  // Noted now for the comparison after the restart at the end.
  const std::int64_t last_sequence = collector->facilitydata_lifecycle_transitions().back()["sequence"].get<std::int64_t>();
  ASSERT_TRUE(fs::exists(history));
  const Json stored = parse_json(test::read_file(history));
  EXPECT_EQ(test::keys_of(stored),
            (std::vector<std::string>{"requests", "retention", "schema", "transitions", "updated_at_utc"}));
  EXPECT_EQ(stored["requests"].size(), 1u);
  // Closed first, because build() constructs the new collector before the old one is destroyed.
  collector->close(0.0);

  build();  // a restart on the same configuration folder
  const Json summary = collector->facilitydata_lifecycle_summary();
  ASSERT_EQ(summary["requests"].size(), 1u);
  // The restored request alone is enough for this state; the new collector has not observed
  // anything yet.
  EXPECT_EQ(summary["eligibility_summary_state"], "request_attempted");
  EXPECT_EQ(record(uuid)["terminal_upload_state"], "accepted");
  EXPECT_FALSE(collector->facilitydata_lifecycle_transitions().empty());
  // Tries to end the restored request again, as a timeout would. The queue must stay empty, or
  // each restart could upload the same summary once more.
  auto restored = std::make_shared<Work>();
  restored->request_uuid = uuid;
  restored->context.simulator = "msfs";
  core().enqueue_msfs_terminal_snapshot(restored, values::local_terminal_source("client_result_timeout", "x", true),
                                        std::string("client_result_timeout"), std::string("x"), false);
  EXPECT_TRUE(core().terminal_uploads.size() == 0u);
  session = "s9";
  EXPECT_TRUE(approach());
  // Numbering continues from the highest stored sequence, so entries from before and after the
  // restart stay in order.
  EXPECT_EQ(collector->facilitydata_lifecycle_transitions().back()["sequence"], last_sequence + 1);
}

TEST_F(CollectorFixture, HistoryLoaderRefusesWhatIsNotItsOwnFile) {
  // Ended at 11:00, one hour before the fixture's fixed time, so the record's age does not exclude
  // it.
  const std::string valid_record =
      R"({"schema":"flyvane_v2.msfs_facilitydata_request_lifecycle.v1","request_uuid":"r1","pending":false,)"
      R"("terminal_at_utc":"2026-12-29T11:00:00Z"})";
  const std::string valid = R"({"schema":"flyvane_v2.msfs_facilitydata_terminal_store.v1","requests":[)" + valid_record +
                            R"(],"transitions":[]})";
  struct Row {
    const char* name;
    std::function<void()> place;
    // Separates two kinds of refusal: a file that is merely unsuitable is ignored with 0, while
    // one that cannot be read as expected counts as 1.
    int failures;
    std::size_t loaded;
  };
  const fs::path elsewhere = dir / "elsewhere.json";
  // Each row places one file before the collector is built. The link leads to valid content and is
  // refused for being a link. The oversized file is valid JSON followed by spaces, so its length
  // is the sole reason. A mapping under requests loads nothing but is no failure, whereas a number
  // there is one.
  const Row rows[] = {
      {"valid", [&] { test::write_file(history, valid); }, 0, 1},
      {"link", [&] { test::write_file(elsewhere, valid); fs::create_symlink(elsewhere, history); }, 0, 0},
      {"empty", [&] { test::write_file(history, ""); }, 0, 0},
      {"oversized", [&] { test::write_file(history, valid + std::string(MAX_FACILITYDATA_STORAGE_BYTES, ' ')); }, 0, 0},
      {"wrong schema", [&] { test::write_file(history, R"({"schema":"other","requests":[]})"); }, 0, 0},
      {"a list", [&] { test::write_file(history, "[]"); }, 0, 0},
      {"bad json", [&] { test::write_file(history, "{\"schema\":"); }, 1, 0},
      {"invalid utf-8", [&] { test::write_file(history, "{\"schema\":\"\xff\"}"); }, 1, 0},
      {"requests a number", [&] { test::write_file(history, R"({"schema":"flyvane_v2.msfs_facilitydata_terminal_store.v1","requests":5})"); }, 1, 0},
      {"requests a mapping", [&] { test::write_file(history, R"({"schema":"flyvane_v2.msfs_facilitydata_terminal_store.v1","requests":{"a":1}})"); }, 0, 0},
      {"record eight days old",
       [&] {
         std::string old = valid;
         // Replaces the 13 characters of date and hour, which puts the end of the request eight
         // days and one hour before the clock.
         old.replace(old.find("2026-12-29T11"), 13, "2026-12-21T11");
         test::write_file(history, old);
       },
       0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the previous row and its collector left behind, including the target of the
    // link, which lies outside cfg.
    fs::remove_all(dir / "cfg");
    fs::remove(elsewhere);
    fs::create_directories(dir / "cfg");
    row.place();
    // The history is read during construction, so the file has to be in place by now.
    build();
    const Json summary = collector->facilitydata_lifecycle_summary();
    EXPECT_EQ(summary["local_persistence"]["failure_count"], row.failures);
    EXPECT_EQ(summary["requests"].size(), row.loaded);
  }
  // A loaded history is rewritten at once, so what was skipped leaves the file.
  fs::remove_all(dir / "cfg");
  fs::create_directories(dir / "cfg");
  // Only r1 has ended. The pending r2 is skipped, and its transition with sequence 60 goes with
  // it.
  test::write_file(history, R"({"schema":"flyvane_v2.msfs_facilitydata_terminal_store.v1","requests":[)" + valid_record +
                                R"(,{"schema":"flyvane_v2.msfs_facilitydata_request_lifecycle.v1","request_uuid":"r2","pending":true}],)"
                                R"("transitions":[{"schema":"flyvane_v2.msfs_facilitydata_request_lifecycle.v1","request_uuid":"r1",)"
                                R"("sequence":41,"observed_at_utc":"2026-12-29T11:00:00Z"},)"
                                R"({"schema":"flyvane_v2.msfs_facilitydata_request_lifecycle.v1","request_uuid":"r2","sequence":60,)"
                                R"("observed_at_utc":"2026-12-29T11:00:00Z"}]})");
  build();
  const Json rewritten = parse_json(test::read_file(history));
  EXPECT_EQ(rewritten["requests"].size(), 1u);
  EXPECT_EQ(rewritten["transitions"].size(), 1u);
  // Taken from the transitions that were kept: 41 from r1, not the 60 that belonged to r2.
  EXPECT_EQ(core().lifecycle_transition_sequence, 41);
}

TEST_F(CollectorFixture, XplaneAirportIsResolvedJudgedAndUploaded) {
  simulator = "xplane";
  // No installation: the fixed unavailable result, retried once, then one snapshot.
  ASSERT_TRUE(approach());
  (void)drain();
  // Two attempts but one upload: for X-Plane the first attempt is replaced without a snapshot of
  // its own.
  ASSERT_EQ(transport->sent().size(), 1u);
  EXPECT_EQ(transport->sent()[0].second["source_snapshot"]["limitation_reason"], "xplane_root_unavailable");
  // As with MSFS, the failure counts once, after the retry has failed too.
  EXPECT_EQ(collector->diagnostics()["runway_diag_query_failures"], 1);

  // An installation with the airport in its global scenery.
  xplane_root = dir / "X-Plane 12";
  fs::create_directories(*xplane_root / "Custom Scenery");
  // The file holds one airport with a single runway, whose ends are 07C and 25C, so one raw record
  // is expected.
  test::write_file(*xplane_root / "Global Scenery" / "Global Airports" / "Earth nav data" / "apt.dat",
                   "I\n1200 Version\n\n1 364 1 0 EDDF Frankfurt\n"
                   "100 45.00 1 0 0.25 1 1 1 07C 50.03260000 8.53470000 0 0 2 0 0 0 25C 50.04510000 8.58690000 0 0 2 0 0 0\n"
                   "99\n");
  transport = std::make_shared<ScriptedTransport>();
  build();
  // The unavailable attempts left their decisions in the trust file.
  const std::int64_t decisions_before = collector->runway_geometry_trust_summary()["decision_count"].get<std::int64_t>();
  // One decision for each of the two failed attempts. The new collector sees them, so the total
  // has to be compared as a difference.
  EXPECT_EQ(decisions_before, 2);
  ASSERT_TRUE(approach());
  (void)drain();
  ASSERT_EQ(transport->sent().size(), 1u);
  const Json body = transport->sent()[0].second;
  EXPECT_EQ(body["simulator"], "xplane");
  EXPECT_EQ(body["source_status"], "available");
  EXPECT_EQ(body["raw_record_count"], body["source_snapshot"]["raw_record_count"]);
  EXPECT_EQ(body["source_snapshot"]["raw_records"].size(), 1u);
  EXPECT_EQ(collector->runway_geometry_trust_summary()["decision_count"], decisions_before + 1);
  // The lifecycle records cover MSFS requests; an X-Plane job leaves none.
  EXPECT_TRUE(collector->facilitydata_lifecycle_summary()["requests"].empty());
}

// The real worker, woken by the queues, while the observing thread offers packets.
TEST_F(CollectorFixture, ConcurrentObserveAndWorkerUploads) {
  // Guards passes, which the worker changes in its callback while the test thread waits for it.
  std::mutex mutex;
  std::condition_variable passed;
  int passes = 0;
  CollectorOptions o = options();
  o.start_worker = true;
  // The callback refers to locals of this test, so the worker must have ended before they go out
  // of scope.
  o.on_worker_pass = [&] {
    const std::lock_guard lock(mutex);
    ++passes;
    passed.notify_all();
  };
  collector = std::make_unique<RunwayGeometryDiagnosticCollector>(std::move(o));
  // Repeats up to 400 rounds of at most 50 ms, about 20 s, so a stuck worker fails the test and
  // does not hang it. The condition is checked without holding the mutex, so the worker's callback
  // is not blocked while done() calls the collector.
  const auto wait_for = [&](const std::function<bool()>& done) {
    for (int round = 0; round < 400 && !done(); ++round) {
      collector->wake_worker_for_test();
      std::unique_lock lock(mutex);
      const int seen = passes;
      // A pass that finishes before the count is read is missed here, which costs at most 50 ms,
      // because done() is checked again in the next round.
      passed.wait_for(lock, std::chrono::milliseconds(50), [&] { return passes > seen; });
    }
    return done();
  };
  ASSERT_TRUE(approach());
  const std::string uuid = newest_uuid();
  ASSERT_TRUE(wait_for([&] { return record(uuid)["control_send_accepted"] == true; }));
  // The same context again, racing with the worker. None of these may schedule another request, or
  // more than one upload would follow.
  for (int i = 0; i < 20; ++i) (void)collector->observe(observation("approach"));
  deliver(facility_block(uuid));
  ASSERT_TRUE(wait_for([&] { return transport->sent().size() == 1u; }));
  EXPECT_TRUE(wait_for([&] { return record(uuid)["terminal_upload_state"] == "accepted"; }));
  collector->close();
  // The collector is a member of the fixture and would outlive the mutex and the condition
  // variable, so it is destroyed here while they still exist.
  collector.reset();
}

}  // namespace
}  // namespace flyvane_v2::core::runway_geometry_diagnostics::testing
