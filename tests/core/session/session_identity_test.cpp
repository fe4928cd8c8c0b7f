/*
 * Pins down the session metadata object and the rule that decides whether a simbrief plan belongs
 * to a session. A plan payload first goes through build_active_session_simbrief_snapshot, which
 * returns either a marked copy or a short record with a rejection reason, and that result is
 * handed to CanonicalSessionMetadata. The object starts with a provisional aircraft identity, lets
 * reconcile revise it until commit freezes it, and notes these steps in a history of limited
 * length. Snapshot, diagnostics and outbound summary are views derived from that state. Many
 * expectations compare compact JSON text, so key order counts as well as values.
 */
#include "flyvane_v2/core/session/session_identity.hpp"

#include <gtest/gtest.h>

#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core {
namespace {

using test::compact_text;
using test::keys_of;
using test::parse_json;
using test::unicode_text;

// Returns the same instant on every call, so expected texts can contain exact times. The 250000
// microseconds appear as .250000Z.
iso_time::WallClock fixed_clock() {
  return [] { return test::utc(2026, 12, 19, 10, 0, 0, 250000); };
}

// Builds a session from a start form with deliberately untidy values: padded lower-case codes show
// the trimming and upper-casing, the null arrival an unset airport, and the empty creation time
// forces use of the clock. Tests vary just the arguments they care about.
CanonicalSessionMetadata make_metadata(Json detection, std::optional<std::string> simulator = std::nullopt,
                                       Json simbrief = nullptr, Json aircraft = " b738 ") {
  return CanonicalSessionMetadata({.session_id = "sess-1",
                                   .flight_id = "flt-1",
                                   .departure_icao = " eddf ",
                                   .arrival_icao = nullptr,
                                   .aircraft = std::move(aircraft),
                                   .simulator = std::move(simulator),
                                   .detection = std::move(detection),
                                   .simbrief_snapshot = std::move(simbrief),
                                   .created_at_utc = "",
                                   .clock = fixed_clock()});
}

// ---- value texts and the attachment rule ----

TEST(SessionIdentityText, ValueTextTrimsAndTreatsEmptyValuesAsAbsent) {
  // These are the values Python treats as false, plus text made of blanks; zero and false
  // therefore count as absent, not as the texts 0 and False.
  for (const char* empty : {"0", "false", "null", "\"   \"", "[]", "{}", "0.0"}) {
    EXPECT_EQ(value_text(parse_json(empty)), std::nullopt) << empty;
  }
  EXPECT_EQ(value_text(Json(" ab ")), "ab");
  EXPECT_EQ(value_text(Json(2.5)), "2.5");
  // Booleans are spelled as Python prints them, with a capital letter.
  EXPECT_EQ(value_text(Json(true)), "True");
  EXPECT_EQ(value_upper(Json(" k ")), "K");
  // Full case mappings, not byte-wise ones.
  EXPECT_EQ(value_upper(Json("straße")), "STRASSE");
  // Letters outside ASCII have to change case too, and the blanks around them go.
  EXPECT_EQ(value_lower(Json(" ÄÖ ")), "äö");
  EXPECT_EQ(value_upper(Json(nullptr)), std::nullopt);
}

TEST(SessionSimbriefSnapshot, AttachmentDecisionTable) {
  struct Row {
    const char* payload;
    const char* session_id;
    const char* expected;
  };
  // Status is judged before identity: a status of 1 is reported as status_1 even though its
  // identity_match is not a real true either. That flag must be the boolean, so the text "true"
  // gives identity_mismatch. A null or empty payload means no_plan_selected, while an object with
  // no status gives status_missing. A rejected partial keeps its status; linked, pending and 1
  // turn into failed. The number 42 does not count as an ofp_id.
  const Row rows[] = {
      {"null", "s1",
       R"({"status":"missing","attached":false,"identity_match":false,"active_session_snapshot_present":false,)"
       R"("session_id":"s1","source_ofp_id_present":false,"rejection_reason":"no_plan_selected"})"},
      {"{}", "s1",
       R"({"status":"missing","attached":false,"identity_match":false,"active_session_snapshot_present":false,)"
       R"("session_id":"s1","source_ofp_id_present":false,"rejection_reason":"no_plan_selected"})"},
      {R"({"status":"linked","identity_match":"true","ofp_id":"123","route":"X"})", "s1",
       R"({"status":"failed","attached":false,"identity_match":false,"active_session_snapshot_present":false,)"
       R"("session_id":"s1","source_ofp_id_present":true,"rejection_reason":"identity_mismatch"})"},
      {R"({"status":"partial","identity_match":true})", "s1",
       R"({"status":"partial","attached":false,"identity_match":true,"active_session_snapshot_present":false,)"
       R"("session_id":"s1","source_ofp_id_present":false,"rejection_reason":"status_partial"})"},
      {R"({"status":"pending","identity_match":true,"username":"pilot"})", "",
       R"({"status":"failed","attached":false,"identity_match":true,"active_session_snapshot_present":false,)"
       R"("session_id":"","source_ofp_id_present":false,"rejection_reason":"status_pending"})"},
      {R"({"ofp_id":"   "})", "s1",
       R"({"status":"missing","attached":false,"identity_match":false,"active_session_snapshot_present":false,)"
       R"("session_id":"s1","source_ofp_id_present":false,"rejection_reason":"status_missing"})"},
      {R"({"status":1,"identity_match":1,"ofp_id":42})", "s1",
       R"({"status":"failed","attached":false,"identity_match":false,"active_session_snapshot_present":false,)"
       R"("session_id":"s1","source_ofp_id_present":false,"rejection_reason":"status_1"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(compact_text(build_active_session_simbrief_snapshot(parse_json(row.payload), row.session_id)),
              row.expected)
        << row.payload;
  }
}

TEST(SessionSimbriefSnapshot, AttachedPlanIsAnIndependentMarkedCopy) {
  // The padded upper-case SUCCESS is an accepted status and is stored as linked. The old session
  // id shows that the copy is rebound to the new session.
  const Json payload = parse_json(
      R"({"route":["EDDF","EGLL"],"status":" SUCCESS ","ofp_id":"99","identity_match":true,"session_id":"old"})");
  Json attached = build_active_session_simbrief_snapshot(payload, "s2");
  // Fields already in the payload keep their places and the three markers are added at the end.
  EXPECT_EQ(compact_text(attached),
            R"({"route":["EDDF","EGLL"],"status":"linked","ofp_id":"99","identity_match":true,"session_id":"s2",)"
            R"("attached":true,"active_session_snapshot_present":true,"rejection_reason":null})");
  // The copy has to be deep: growing its route may not change the caller's payload, which still
  // has two entries.
  attached["route"].push_back("LFPG");
  EXPECT_EQ(payload["route"].size(), 2U);
  // The attached copy has no source_ofp_id_present field, so the flag is derived from its ofp_id.
  // The diagnostics tell whether ids are present and leave out their values.
  EXPECT_EQ(compact_text(simbrief_attachment_diagnostics(attached)),
            R"({"attached":true,"status":"linked","identity_match":true,"active_snapshot_present":true,)"
            R"("source_ofp_id_present":true,"rejection_reason":null,"session_id_present":true})");
}

TEST(SessionSimbriefSnapshot, DiagnosticsReadEveryKindOfInput) {
  // The inputs are no payload, a rejected record and a loosely typed one. The text "true" does not
  // count as attached, a blank session id counts as absent, and status and reason are tidied
  // before they are reported.
  const std::pair<const char*, const char*> rows[] = {
      {"null",
       R"({"attached":false,"status":"missing","identity_match":false,"active_snapshot_present":false,)"
       R"("source_ofp_id_present":false,"rejection_reason":null,"session_id_present":false})"},
      {R"({"status":"failed","attached":false,"session_id":"","source_ofp_id_present":true,)"
       R"("rejection_reason":"  identity_mismatch "})",
       R"({"attached":false,"status":"failed","identity_match":false,"active_snapshot_present":false,)"
       R"("source_ofp_id_present":true,"rejection_reason":"identity_mismatch","session_id_present":false})"},
      {R"({"attached":"true","status":" LINKED ","active_snapshot_present":true,"session_id":"  "})",
       R"({"attached":false,"status":"linked","identity_match":false,"active_snapshot_present":true,)"
       R"("source_ofp_id_present":false,"rejection_reason":null,"session_id_present":false})"},
  };
  for (const auto& [input, expected] : rows) {
    EXPECT_EQ(compact_text(simbrief_attachment_diagnostics(parse_json(input))), expected) << input;
  }
}

// ---- the canonical session metadata ----

TEST(CanonicalSessionMetadata, CreationWithoutDetectionUsesTheStartForm) {
  // Without a detection the identity rests on the start form alone.
  const CanonicalSessionMetadata metadata = make_metadata(nullptr);
  // The form's aircraft appears as B738, but aircraft_icao stays null because nothing was
  // detected. Both the configured and the effective profile fall back to default, and the
  // generation starts at 1.
  EXPECT_EQ(compact_text(metadata.aircraft_identity()),
            R"({"configured_profile":"default","detected_profile":null,"effective_profile":"default",)"
            R"("aircraft":"B738","aircraft_icao":null,"aircraft_title":null,"normalized_aircraft_title":null,)"
            R"("creator":null,"confidence":"unknown","source":"provisional_start","simulator":"unknown",)"
            R"("identity_fingerprint":null,"identity_generation":1,"provisional":true,"committed":false,)"
            R"("commit_reason":null,"commit_time_utc":null})");
  // Creation itself writes the first history row, so the history is not empty even before any
  // reconcile.
  EXPECT_EQ(compact_text(metadata.history()),
            R"([{"event":"start_provisional","observed_at_utc":"2026-12-19T10:00:00.250000Z",)"
            R"("configured_profile":"default","detected_profile":null,"effective_profile":"default",)"
            R"("aircraft_icao":null,"normalized_aircraft_title":null,"confidence":"unknown",)"
            R"("source":"provisional_start","provisional":true,"committed":false,"identity_generation":1}])");
  EXPECT_EQ(metadata.departure_icao, "EDDF");
  EXPECT_EQ(metadata.arrival_icao, std::nullopt);
  // An empty creation time is replaced by the current one.
  EXPECT_EQ(metadata.created_at_utc, "2026-12-19T10:00:00.250000Z");
  // A new session is provisional until commit is called.
  EXPECT_FALSE(metadata.committed());
}

// Each row checks a single field of the identity built from one detection and an optional
// simulator hint.
TEST(CanonicalSessionMetadata, IdentityNormalisationTable) {
  struct Row {
    const char* detection;
    std::optional<std::string> hint;
    const char* key;
    const char* expected;
  };
  // The hint counts just when the detection's simulator is blank: Auto with the hint xplane still
  // gives unknown. The effective profile falls back to the configured one, then to default. The
  // raw title wins over the plain one and keeps its inner spaces; the normalised form collapses
  // them and folds ß to ss, which plain lower-casing would not do. A normalised title or
  // generation that is supplied is kept, and a detected code replaces the form's b738.
  const Row rows[] = {
      {R"({"simulator":"Auto"})", "xplane", "simulator", R"("unknown")"},
      {R"({"simulator":"  "})", " XPLANE ", "simulator", R"("xplane")"},
      {R"({"simulator":"msfs"})", "xplane", "simulator", R"("msfs")"},
      {R"({"simulator":"Unresolved"})", std::nullopt, "simulator", R"("unknown")"},
      {R"({"configured_profile":"  ","effective_profile":" "})", std::nullopt, "effective_profile", R"("default")"},
      {R"({"configured_profile":"SOP_A320","effective_profile":""})", std::nullopt, "effective_profile",
       R"("sop_a320")"},
      {R"({"raw_aircraft_title":"  Airbus   A320  STRAßE ","aircraft_title":"other"})", std::nullopt,
       "aircraft_title", R"("Airbus   A320  STRAßE")"},
      {R"({"raw_aircraft_title":"  Airbus   A320  STRAßE "})", std::nullopt, "normalized_aircraft_title",
       R"("airbus a320 strasse")"},
      {R"({"raw_aircraft_title":"","aircraft_title":" Cessna "})", std::nullopt, "aircraft_title", R"("Cessna")"},
      {R"({"aircraft_title":"X","normalized_aircraft_title":" Kept As Given "})", std::nullopt,
       "normalized_aircraft_title", R"("Kept As Given")"},
      {R"({"aircraft_icao":" a20n "})", std::nullopt, "aircraft", R"("A20N")"},
      {R"({"identity_generation":"g-7"})", std::nullopt, "identity_generation", R"("g-7")"},
      {R"({"confidence":" HIGH ","creator":0})", std::nullopt, "confidence", R"("high")"},
  };
  for (const Row& row : rows) {
    // A new session per row, so no earlier detection can influence the result.
    const Json identity = make_metadata(parse_json(row.detection), row.hint).aircraft_identity();
    EXPECT_EQ(unicode_text(identity[row.key]), row.expected) << row.detection << " " << row.key;
  }
}

TEST(CanonicalSessionMetadata, ProvisionalReconcileAdoptsOnlyMaterialChanges) {
  CanonicalSessionMetadata metadata =
      make_metadata(parse_json(R"({"aircraft_icao":"A320","creator":"Vendor","aircraft_title":"A320 Neo"})"));
  const Json before = metadata.aircraft_identity();
  // Creator, generation and a title whose normalised form stays put are not material.
  EXPECT_FALSE(metadata.reconcile(parse_json(
      R"({"aircraft_icao":"A320","creator":"Other","aircraft_title":"a320  NEO","normalized_aircraft_title":"a320 neo"})")));
  // The whole identity is compared, so the new creator must not slip in: it stays Vendor.
  EXPECT_EQ(metadata.aircraft_identity(), before);
  // A candidate without material changes leaves no trace in the history either.
  EXPECT_EQ(metadata.history().size(), 1U);

  // The code changes from A320 to B738, which is material. The two extra arguments supply the
  // source and simulator checked below.
  EXPECT_TRUE(metadata.reconcile(parse_json(R"({"aircraft_icao":"B738"})"), "msfs", "msfs"));
  const Json identity = metadata.aircraft_identity();
  EXPECT_EQ(identity["aircraft_icao"], "B738");
  EXPECT_EQ(identity["source"], "msfs");
  EXPECT_EQ(identity["simulator"], "msfs");
  // The discarded candidate still advanced the counter.
  EXPECT_EQ(identity["identity_generation"], 3);
  EXPECT_EQ(metadata.history().back()["event"], "identity_reconciled");
}

TEST(CanonicalSessionMetadata, CommitFreezesTheIdentity) {
  CanonicalSessionMetadata xplane = make_metadata(parse_json(R"({"aircraft_icao":"C172","simulator":"xplane"})"));
  // A blank reason is replaced by movement, and without a given time the clock supplies one.
  EXPECT_TRUE(xplane.commit(Json("  ")));
  // A second commit returns false and changes neither the reason nor the time, as the texts below
  // show.
  EXPECT_FALSE(xplane.commit(Json("movement:again"), "2027-01-01T00:00:00Z"));
  const Json identity = xplane.aircraft_identity();
  // Joining four fields checks them in one comparison: the source is now the simulator's name, and
  // provisional has turned false.
  EXPECT_EQ(compact_text(identity["source"]) + compact_text(identity["commit_reason"]) +
                compact_text(identity["commit_time_utc"]) + compact_text(identity["provisional"]),
            R"("xplane""movement""2026-12-19T10:00:00.250000Z"false)");
  const Json history = xplane.history();
  // One row from creation and one from the commit that counted; the refused commit added none.
  ASSERT_EQ(history.size(), 2U);
  EXPECT_EQ(history[1]["event"], "movement_commit");
  EXPECT_EQ(history[1]["committed"], true);

  CanonicalSessionMetadata msfs = make_metadata(parse_json(R"({"aircraft_icao":"C172","simulator":"msfs"})"));
  // A given time is used as it stands instead of the clock's. This commit leaves the source at
  // provisional_start, whereas the one above replaced it.
  EXPECT_TRUE(msfs.commit(Json("manual_override_at_start"), "2026-12-19T09:00:00Z"));
  EXPECT_EQ(msfs.aircraft_identity()["source"], "provisional_start");
  EXPECT_EQ(msfs.aircraft_identity()["commit_time_utc"], "2026-12-19T09:00:00Z");

  // After commit a different aircraft is only noted; its empty values stay out of the row.
  EXPECT_FALSE(msfs.reconcile(parse_json(R"({"aircraft_icao":"B738","simulator":"msfs","identity_fingerprint":""})")));
  EXPECT_EQ(msfs.aircraft_identity()["aircraft_icao"], "C172");
  const Json ignored = msfs.history().back();
  EXPECT_EQ(ignored["event"], "ignored_after_commit");
  // The row's plain fields describe the frozen identity, C172. The differing aircraft, B738, is
  // recorded under the candidate_ names.
  EXPECT_EQ(ignored["aircraft_icao"], "C172");
  // The empty fingerprint gets no candidate_ key. The candidate's effective profile is there
  // although the input did not name one, because a missing profile is filled with default.
  EXPECT_EQ(compact_text(Json(keys_of(ignored))),
            R"(["event","observed_at_utc","configured_profile","detected_profile","effective_profile",)"
            R"("aircraft_icao","normalized_aircraft_title","confidence","source","provisional","committed",)"
            R"("identity_generation","candidate_aircraft_icao","candidate_effective_profile"])");
  const std::size_t rows = msfs.history().size();
  // Seeing the committed aircraft again is not a conflict, so no row is added and the history does
  // not fill up with repeats.
  EXPECT_FALSE(msfs.reconcile(parse_json(R"({"aircraft_icao":"C172","simulator":"msfs"})")));
  EXPECT_EQ(msfs.history().size(), rows);
}

TEST(CanonicalSessionMetadata, HistoryKeepsTheNewestRows) {
  CanonicalSessionMetadata metadata = make_metadata(nullptr);
  ASSERT_TRUE(metadata.commit(Json("movement:taxi")));
  // With the creation and commit rows this makes 70 rows. The limit is 64, so the oldest six go:
  // creation, commit and X0 to X3. That leaves X4 first and X67 last.
  for (int i = 0; i < 68; ++i) metadata.reconcile(Json{{"aircraft_icao", "X" + std::to_string(i)}});
  const Json history = metadata.history();
  ASSERT_EQ(history.size(), SESSION_HISTORY_MAX);
  EXPECT_EQ(history[0]["event"], "ignored_after_commit");
  EXPECT_EQ(history[0]["candidate_aircraft_icao"], "X4");
  EXPECT_EQ(history[63]["candidate_aircraft_icao"], "X67");
}

// The summary names the origin of its route, aircraft and plan, so the two sessions differ in
// whether a plan is attached and an aircraft was detected.
TEST(CanonicalSessionMetadata, OutboundSummaries) {
  const Json attached = build_active_session_simbrief_snapshot(
      parse_json(R"({"status":"linked","identity_match":true,"route":"EDDF DCT EGLL"})"), "sess-1");
  // Without a detected code, aircraft_icao falls back to the form's B738. The attached plan
  // changes the source labels, but the route text is still built from the session's own airports,
  // not from the plan's route. The unset arrival shows as a dash.
  const std::pair<CanonicalSessionMetadata, const char*> rows[] = {
      {make_metadata(nullptr),
       R"({"stage":"telemetry_replay","route":"EDDF->-","departure_icao":"EDDF","arrival_icao":null,)"
       R"("aircraft_icao":"B738","aircraft_profile":"default","simulator":"unknown","simbrief_attached":false,)"
       R"("aircraft_source":"provisional_start","route_source":"session_start_form","simbrief_source":"not_attached"})"},
      {make_metadata(parse_json(R"({"aircraft_icao":"A20N","effective_profile":"sop"})"), "msfs", attached),
       R"({"stage":"telemetry_replay","route":"EDDF->-","departure_icao":"EDDF","arrival_icao":null,)"
       R"("aircraft_icao":"A20N","aircraft_profile":"sop","simulator":"msfs","simbrief_attached":true,)"
       R"("aircraft_source":"provisional_start","route_source":"active_session_simbrief",)"
       R"("simbrief_source":"active_session_snapshot"})"},
  };
  for (const auto& [metadata, expected] : rows) {
    EXPECT_EQ(compact_text(metadata.outbound_summary("telemetry_replay")), expected);
  }
  // A session with no usable values and a fixed creation time, which is why it needs no clock.
  const CanonicalSessionMetadata no_route({.session_id = "s", .flight_id = "f", .departure_icao = "  ",
                                           .arrival_icao = nullptr, .aircraft = nullptr, .simulator = std::nullopt,
                                           .detection = nullptr, .simbrief_snapshot = nullptr,
                                           .created_at_utc = "2026-01-01T00:00:00Z"});
  const Json summary = no_route.outbound_summary("start");
  // This is a dash for each unknown airport with the arrow between them.
  EXPECT_EQ(summary["route"], "-->-");
  EXPECT_EQ(summary["aircraft_icao"], nullptr);
  // A creation time that is given is kept unchanged.
  EXPECT_EQ(no_route.created_at_utc, "2026-01-01T00:00:00Z");
}

TEST(CanonicalSessionMetadata, SnapshotsAreIndependentAndDiagnosticsCarryNoPlan) {
  const Json attached = build_active_session_simbrief_snapshot(
      parse_json(R"({"status":"linked","identity_match":true,"ofp_id":"77","route":"EDDF DCT EGLL"})"), "sess-1");
  const CanonicalSessionMetadata metadata = make_metadata(nullptr, std::nullopt, attached);
  // Not const, because the test edits this copy below.
  Json first = metadata.snapshot();
  EXPECT_EQ(compact_text(Json(keys_of(first))),
            R"(["schema","session_id","flight_id","created_at_utc","route","session_aircraft_identity",)"
            R"("session_identity_history","session_simbrief_attachment"])");
  EXPECT_EQ(first["schema"], "flyvane_v2.session_metadata.v1");
  EXPECT_EQ(compact_text(first["route"]), R"({"departure_icao":"EDDF","arrival_icao":null})");
  EXPECT_EQ(first["session_simbrief_attachment"]["route"], "EDDF DCT EGLL");
  // The three edits reach into the identity, the history and the plan, so sharing any of these
  // with the session would show up in the next comparison.
  first["session_aircraft_identity"]["aircraft"] = "X";
  first["session_identity_history"].clear();
  first["session_simbrief_attachment"]["route"] = "changed";
  // Compared with a second session built from the same inputs; the fixed clock makes their times
  // equal.
  EXPECT_EQ(metadata.snapshot(), make_metadata(nullptr, std::nullopt, attached).snapshot());

  const Json diagnostics = metadata.diagnostics_snapshot();
  // The diagnostics replace the plan with flags, so neither its route nor the ofp_id 77 appears.
  EXPECT_EQ(compact_text(diagnostics["session_simbrief_attachment"]),
            R"({"attached":true,"status":"linked","identity_match":true,"active_snapshot_present":true,)"
            R"("source_ofp_id_present":true,"rejection_reason":null,"session_id_present":true})");
  // Both views have the same top-level keys in the same order. The edits above changed values
  // inside first, not its keys, so it still serves for this comparison.
  EXPECT_EQ(keys_of(diagnostics), keys_of(first));
}

}  // namespace
}  // namespace flyvane_v2::core
