/*
 * Checks how a SimBrief payload is built, merged, described and matched against launcher settings.
 * Form values, environment variables and an optional telemetry sample feed the payload builder,
 * and a fetched plan is then merged over that payload under an identity check, which settles the
 * final status. Status and log lines are derived from the resulting JSON. The last tests cover the
 * identity rules, the decision whether a flight start needs a new capture, and the snapshot
 * comparison that tells whether a fetch still fits the current form and session.
 */
#include "flyvane_v2/core/simbrief/simbrief_payload.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/simbrief/simbrief_identity.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/env_guard.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using Text = std::optional<std::string>;
using test::parse_json;

LauncherSettings form(std::string username, std::string ofp_id, std::string dep = "", std::string arr = "") {
  LauncherSettings s;
  s.simbrief_username = std::move(username);
  s.simbrief_ofp_id = std::move(ofp_id);
  s.dep = std::move(dep);
  s.arr = std::move(arr);
  // Set explicitly so that the null aircraft_icao and the snapshot values expected below do not
  // depend on the default that LauncherSettings gives this field.
  s.aircraft = "";
  return s;
}

TEST(SimbriefPayload, BuiltFromFormEnvironmentAndSample) {
  test::ScopedEnv env;
  // Both variables feed the payload, so they are cleared first; a value inherited from the calling
  // shell would otherwise replace the expected nulls.
  env.set("SIMBRIEF_USER_ID", std::nullopt);
  env.set("SIMBRIEF_OFP_ID", std::nullopt);
  TelemetrySample sample("msfs", 1.0);
  sample.departure_icao = "LOWW";
  sample.arrival_icao = "EDDM";
  // The padding shows that form values are trimmed but not upper-cased here: " eddf " becomes
  // "eddf", and the route is joined from the trimmed ends as "eddf EGLL". A username without an
  // OFP id is enough for "partial".
  LauncherSettings full = form(" pilot ", "", " eddf ", "EGLL");
  full.aircraft = " a320 ";
  // Comparing the dumped text, not single fields, also pins the key order and the spacing of the
  // output.
  EXPECT_EQ(pyjson::dumps(build_simbrief_attachment_payload(full, nullptr)),
            R"({"status": "partial", "username": "pilot", "user_id": null, "ofp_id": null, "ofp_pdf_url": null, )"
            R"("capture_source": null, "identity_match": null, "flight_number": null, "callsign": null, )"
            R"("aircraft_icao": "a320", "departure_icao": "eddf", "arrival_icao": "EGLL", "runway_dep": null, )"
            R"("runway_arr": null, "route": "eddf EGLL"})");

  struct Case {
    const char* name;
    LauncherSettings settings;
    Text user_id_env, ofp_env;
    const TelemetrySample* sample;
    const char* status;
    // Held as Json so that a row can expect null with nullptr or a string in the same column.
    Json ofp_id, departure, route;
  };
  // A blank form id counts as absent, so " " falls back to ENV_1, while FORM-2 takes precedence
  // over it. An id with a space, a dot or 33 characters gives "failed" and a null ofp_id, although
  // the username is filled in. Route data has no say in the status: LOWW and EDDM from the sample
  // still leave it "missing". With only one end known, the departure is kept but the route stays
  // null.
  const Case cases[] = {
      {"nothing", form("", ""), std::nullopt, std::nullopt, nullptr, "missing", nullptr, nullptr, nullptr},
      {"user id only", form("", ""), Text("512"), std::nullopt, nullptr, "partial", nullptr, nullptr, nullptr},
      {"environment OFP id", form("", " "), std::nullopt, Text("ENV_1"), nullptr, "partial", "ENV_1", nullptr, nullptr},
      {"form OFP id hides the environment", form("", "FORM-2"), std::nullopt, Text("ENV_1"), nullptr, "partial",
       "FORM-2", nullptr, nullptr},
      {"blank inside the id", form("pilot", "12 34"), std::nullopt, std::nullopt, nullptr, "failed", nullptr, nullptr,
       nullptr},
      {"dot in the id", form("pilot", "12.34"), std::nullopt, std::nullopt, nullptr, "failed", nullptr, nullptr, nullptr},
      {"33 characters", form("pilot", std::string(33, 'a')), std::nullopt, std::nullopt, nullptr, "failed", nullptr,
       nullptr, nullptr},
      {"route from the sample", form("", "", "", ""), std::nullopt, std::nullopt, &sample, "missing", nullptr, "LOWW",
       "LOWW EDDM"},
      {"one end only", form("", "", "EDDF", ""), std::nullopt, std::nullopt, nullptr, "missing", nullptr, "EDDF",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are set anew for each row, because a leftover would change later results: the
    // 512 of the second row would turn the expected "missing" of the sample row into "partial".
    env.set("SIMBRIEF_USER_ID", c.user_id_env);
    env.set("SIMBRIEF_OFP_ID", c.ofp_env);
    const Json payload = build_simbrief_attachment_payload(c.settings, c.sample);
    // The key set does not shrink with the status; unknown values are present as null, in
    // "missing" and "failed" payloads too.
    EXPECT_EQ(payload.size(), 15u);
    EXPECT_EQ(payload["status"], c.status);
    EXPECT_EQ(payload["ofp_id"], c.ofp_id);
    EXPECT_EQ(payload["departure_icao"], c.departure);
    EXPECT_EQ(payload["route"], c.route);
  }
}

TEST(SimbriefPayload, FormValuesOfAPlan) {
  struct Case {
    const char* plan;
    SimbriefFormValues expected;
  };
  // The arrival runway wins over the departure runway, so "rwy 25r" with "07L" gives "25R", and
  // "07L" is used only when no arrival runway is there. A bare "RWY" loses its prefix and leaves
  // an engaged empty string, which is different from nullopt.
  const Case cases[] = {
      {R"({"departure_icao": "eddf", "arrival_icao": "egll", "aircraft_icao": "a20n", "runway_arr": "rwy 25r",
           "runway_dep": "07L"})",
       {Text("EDDF"), Text("EGLL"), Text("A20N"), Text("25R")}},
      {R"({"runway_dep": "07L"})", {std::nullopt, std::nullopt, std::nullopt, Text("07L")}},
      {R"({"departure_icao": null})", {}},
      {R"({"runway_arr": "RWY"})", {std::nullopt, std::nullopt, std::nullopt, Text("")}},
  };
  for (const Case& c : cases) {
    const SimbriefFormValues v = simbrief_plan_form_values(parse_json(c.plan));
    // Tying the optionals compares presence as well as text, so nullopt and an empty string do not
    // pass for each other.
    EXPECT_EQ(std::tie(v.dep, v.arr, v.aircraft, v.runway),
              std::tie(c.expected.dep, c.expected.arr, c.expected.aircraft, c.expected.runway))
        << c.plan;
  }
}

TEST(SimbriefPayload, MergeSettlesTheStatus) {
  // Each old value has a purpose: EGLL and the username must survive a null in the plan, OLD and
  // A320 must be overwritten, and X1 must vanish because flight number and callsign are not
  // carried over.
  const Json base = parse_json(R"({"status": "partial", "username": "pilot", "user_id": "5", "ofp_id": "OLD",
      "ofp_pdf_url": null, "capture_source": null, "identity_match": null, "flight_number": "X1", "callsign": "X1",
      "aircraft_icao": "A320", "departure_icao": "EDDF", "arrival_icao": "EGLL", "runway_dep": null,
      "runway_arr": null, "route": "EDDF EGLL"})");
  const Json plan = parse_json(R"({"status": "linked", "username": null, "ofp_id": "148", "response_ofp_id": "148",
      "response_request_id": "148", "response_static_id": null,
      "ofp_pdf_url": "https://www.simbrief.com/ofp/flightplans/A.pdf", "capture_source": "files_pdf_link",
      "identity_match": null, "departure_icao": "EDDF", "arrival_icao": null, "aircraft_icao": "A20N",
      "callsign": null, "flight_number": null, "route": "DCT", "runway_dep": "rw07l", "runway_arr": null})");
  // The default check counts as a match, so identity_match becomes true although the plan itself
  // holds null. The runway "rw07l" is normalised to "07L", and the three response ids are appended
  // after the fifteen base keys, where the later identity comparison can find them.
  const Json linked = merge_simbrief_plan(base, plan, {});
  EXPECT_EQ(pyjson::dumps(linked),
            R"({"status": "linked", "username": "pilot", "user_id": "5", "ofp_id": "148", )"
            R"("ofp_pdf_url": "https://www.simbrief.com/ofp/flightplans/A.pdf", "capture_source": "files_pdf_link", )"
            R"("identity_match": true, "flight_number": null, "callsign": null, "aircraft_icao": "A20N", )"
            R"("departure_icao": "EDDF", "arrival_icao": "EGLL", "runway_dep": "07L", "runway_arr": null, )"
            R"("route": "DCT", "response_ofp_id": "148", "response_request_id": "148", "response_static_id": null})")
      << "the callsign comes from the plan alone, never from the payload";
  EXPECT_TRUE(simbrief_payload_exact(linked));
  EXPECT_EQ(simbrief_capture_result(linked, {}), "linked");

  // The plan is the same as before, so the changes below come from the check alone. A mismatch
  // overrides the plan's "linked", drops its link and capture source, and its reason string is
  // handed on as the capture result.
  const SimbriefIdentityCheck mismatch{false, "departure_mismatch"};
  const Json failed = merge_simbrief_plan(base, plan, mismatch);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_TRUE(failed["ofp_pdf_url"].is_null());
  EXPECT_TRUE(failed["capture_source"].is_null());
  EXPECT_EQ(failed["identity_match"], false);
  EXPECT_EQ(simbrief_capture_result(failed, mismatch), "departure_mismatch");

  // Only the link changes here. A link on another host is dropped and lowers "linked" to
  // "partial", but the capture source stays, unlike in the mismatch case where both are cleared.
  Json foreign = plan;
  foreign["ofp_pdf_url"] = "https://evil.example/ofp/A.pdf";
  const Json partial = merge_simbrief_plan(base, foreign, {});
  EXPECT_EQ(partial["status"], "partial");
  EXPECT_TRUE(partial["ofp_pdf_url"].is_null());
  EXPECT_EQ(partial["capture_source"], "files_pdf_link");
  EXPECT_FALSE(simbrief_payload_exact(partial));
  EXPECT_EQ(simbrief_capture_result(partial, {}), "partial_missing_exact_url");

  // Turning a good payload into a failed one must also withdraw its link and set identity_match
  // from true to false, so that nothing in it still reads as an exact attachment.
  const Json down = failed_simbrief_payload(linked);
  EXPECT_EQ(down["status"], "failed");
  EXPECT_TRUE(down["ofp_pdf_url"].is_null());
  EXPECT_EQ(down["identity_match"], false);
}

TEST(SimbriefPayload, StatusLinesAndLogLines) {
  // The attached flag picks the suffix of the card text and decides whether the start line looks
  // at the status: a "partial" draft still reads "No SimBrief attached". The status is trimmed and
  // compared without case, and an absent or unknown one such as "bogus" is shown as MISSING.
  const struct {
    const char* payload;
    bool attached;
    const char* card;
    const char* start;
  } cases[] = {
      {R"({"status": "linked"})", true, "Status: LINKED (attached)", "SimBrief attached"},
      {R"({"status": " Partial "})", true, "Status: PARTIAL (attached)", "SimBrief attached (partial)"},
      {R"({"status": "failed"})", true, "Status: FAILED (attached)", "SimBrief attach failed"},
      {R"({"status": "missing"})", true, "Status: MISSING (attached)", "No SimBrief attached"},
      {R"({"status": "partial"})", false, "Status: PARTIAL (draft)", "No SimBrief attached"},
      {R"({})", false, "Status: MISSING (draft)", "No SimBrief attached"},
      {R"({"status": "bogus"})", true, "Status: MISSING (attached)", "No SimBrief attached"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_simbrief_status_text(parse_json(c.payload), c.attached), c.card) << c.payload;
    EXPECT_EQ(format_start_simbrief_status_text(parse_json(c.payload), c.attached), c.start) << c.payload;
  }
  // Mixes null and empty strings because both must print as "-". The empty arrival runway also
  // lets the departure runway 07L through to the loaded line.
  const Json payload = parse_json(R"({"status": "linked", "username": "", "ofp_id": null, "departure_icao": "EDDF",
      "arrival_icao": null, "aircraft_icao": "", "runway_dep": "07L", "runway_arr": "",
      "ofp_pdf_url": "https://www.simbrief.com/ofp/x.pdf", "identity_match": true})");
  EXPECT_EQ(simbrief_form_attach_prepared_line(payload), "SimBrief attach prepared: status=linked, username=-, ofp_id=-.");
  EXPECT_EQ(simbrief_loaded_line(payload), "SimBrief loaded into Flight form: dep=EDDF arr=- ac=- rwy=07L.");
  EXPECT_EQ(simbrief_loaded_line(Json::object()), "SimBrief loaded into Flight form: dep=- arr=- ac=- rwy=-.");
  // The link itself is not printed, only whether one is present, and booleans are spelled True and
  // False in the Python manner.
  EXPECT_EQ(simbrief_attach_prepared_line(payload),
            "SimBrief attach prepared: status=linked, exact_url_present=True, identity_match=True.");
  EXPECT_EQ(simbrief_attach_prepared_line(parse_json(R"({"status": "failed", "identity_match": false})")),
            "SimBrief attach prepared: status=failed, exact_url_present=False, identity_match=False.");
}

TEST(SimbriefPayload, SessionContextFormNormalisesAndChecksTheLink) {
  // Two steps act on this payload: " Linked " is first normalised to "linked", then lowered to
  // "partial" because the link is on a foreign host.
  const Json stored = parse_json(R"({"status": " Linked ", "ofp_pdf_url": "https://evil.example/ofp/a.pdf"})");
  EXPECT_EQ(simbrief_session_context_form(stored)["status"], "partial");
  EXPECT_EQ(stored["status"], " Linked ") << "the stored payload keeps its own status";
  EXPECT_EQ(simbrief_session_context_form(parse_json(
                R"({"status": "LINKED", "ofp_pdf_url": "https://www.simbrief.com/ofp/flightplans/a.pdf"})"))["status"],
            "linked");
  EXPECT_EQ(simbrief_session_context_form(parse_json(R"({"status": "odd"})"))["status"], "missing");
}

// ---- identity

TEST(SimbriefIdentity, ValidationReasons) {
  // The checks run in a fixed order, OFP id, departure, arrival, and the first failure gives the
  // reason; a wrong id hides a wrong departure. A requested id must equal one of the three
  // response ids, so "77" passes through the request id alone, and a plan without response ids
  // fails. Route ends are more lenient: an end that is empty in the form or absent from the plan
  // is not compared.
  const struct {
    const char* name;
    const char* plan;
    const char* snapshot;
    bool matched;
    const char* reason;
  } cases[] = {
      {"id in another case", R"({"response_static_id": "ABC1"})", R"({"ofp_id": " abc1 "})", true, "matched"},
      {"no response ids", R"({"departure_icao": "EDDF"})", R"({"ofp_id": "X"})", false, "explicit_ofp_id_mismatch"},
      {"request id suffices", R"({"response_ofp_id": "1", "response_request_id": "77", "response_static_id": "2"})",
       R"({"ofp_id": "77"})", true, "matched"},
      {"id mismatch before departure", R"({"response_ofp_id": "1", "departure_icao": "LFPG"})",
       R"({"ofp_id": "2", "dep": "EDDF"})", false, "explicit_ofp_id_mismatch"},
      {"departure before arrival", R"({"departure_icao": "LFPG", "arrival_icao": "LFPO"})",
       R"({"dep": "EDDF", "arr": "EGLL"})", false, "departure_mismatch"},
      {"arrival", R"({"departure_icao": "EDDF", "arrival_icao": "LFPO"})", R"({"dep": "eddf", "arr": "EGLL"})", false,
       "arrival_mismatch"},
      {"empty form sides", R"({"departure_icao": "LFPG", "arrival_icao": "LFPO"})", R"({"dep": "", "arr": ""})", true,
       "matched"},
      {"plan without arrival", R"({"departure_icao": "EDDF"})", R"({"dep": "EDDF", "arr": "EGLL"})", true, "matched"},
      {"username only", R"({})", R"({"ofp_id": ""})", true, "matched"},
  };
  for (const auto& c : cases) {
    const SimbriefIdentityCheck check = validate_simbrief_plan_identity(parse_json(c.plan), parse_json(c.snapshot));
    EXPECT_EQ(check.matched, c.matched) << c.name;
    EXPECT_EQ(check.reason, c.reason) << c.name;
  }
  EXPECT_EQ(simbrief_identity_value(Json(" eddf ")), "EDDF");
  EXPECT_EQ(simbrief_identity_value(Json(nullptr)), "");
  // A numeric zero is treated like null and yields an empty string, whereas 42 becomes its decimal
  // text.
  EXPECT_EQ(simbrief_identity_value(Json(0)), "");
  EXPECT_EQ(simbrief_identity_value(Json(42)), "42");
}

TEST(SimbriefIdentity, ExactAttachmentAndStartCapture) {
  test::ScopedEnv env;
  env.set("SIMBRIEF_OFP_ID", std::nullopt);
  const Json linked = parse_json(R"({"status": "linked", "identity_match": true, "response_ofp_id": "148",
      "ofp_pdf_url": "https://www.simbrief.com/ofp/flightplans/A.pdf", "departure_icao": "EDDF",
      "arrival_icao": "EGLL"})");
  // Each copy differs from the linked payload in one field, so a row that fails the exact test can
  // be traced to that field.
  Json partial = linked;
  partial["status"] = "partial";
  Json foreign = linked;
  foreign["ofp_pdf_url"] = "https://evil.example/ofp/flightplans/A.pdf";
  // For a configured form the two answers are opposites: an exact attachment makes a new capture
  // unnecessary. Id 149 against response id 148, or LFPG against EDDF, ends the exactness, while
  // "eddf" with an empty arrival still agrees. Without username and OFP id both answers are false,
  // since there is nothing to capture.
  const struct {
    const char* name;
    Json attached;
    LauncherSettings settings;
    bool exact, requires_capture;
  } cases[] = {
      {"linked, same id", linked, form("pilot", "148", "EDDF", "EGLL"), true, false},
      {"username only, route agrees", linked, form("pilot", "", "eddf", ""), true, false},
      {"OFP id changed since", linked, form("pilot", "149", "EDDF", "EGLL"), false, true},
      {"route changed since", linked, form("pilot", "", "LFPG", "EGLL"), false, true},
      {"partial", partial, form("pilot", ""), false, true},
      {"foreign link", foreign, form("pilot", ""), false, true},
      {"nothing attached", Json(), form("pilot", ""), false, true},
      {"not configured", Json(), form("", ""), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attached_simbrief_exact_for_settings(c.attached, c.settings), c.exact) << c.name;
    EXPECT_EQ(start_requires_simbrief_capture(c.attached, c.settings), c.requires_capture) << c.name;
  }
  // The payload builder does accept an OFP id from this variable, so the two functions
  // deliberately give it different weight.
  env.set("SIMBRIEF_OFP_ID", "ENV1");
  EXPECT_FALSE(start_requires_simbrief_capture(Json(), form("", ""))) << "the environment does not configure SimBrief";
}

// ---- fetch snapshot

TEST(SimbriefSnapshot, SixteenKeysAndTheCurrencyRule) {
  LauncherSettings settings = form("Pilot", "ofp-1", " eddf ", "egll");
  settings.aircraft = "a320";
  settings.runway_arr = "27l";
  settings.sim_mode = "MSFS2024";
  settings.flight_mode = "Normal";
  settings.xplane_profile = "Default";
  settings.msfs_profile = "Fenix";
  SimbriefSessionState session{true, false, true, std::string(" s1 "), std::nullopt};
  // Normalisation differs by field: route, aircraft and runway are upper-cased, modes and profiles
  // are lower-cased, and username, OFP id and session id are only trimmed. The unset flight id
  // becomes an empty string, not null.
  const Json snapshot = build_simbrief_fetch_snapshot(3, settings, Text(" Pilot "), Text("ofp-1"), session);
  EXPECT_EQ(pyjson::dumps(snapshot),
            R"({"generation": 3, "username": "Pilot", "ofp_id": "ofp-1", "dep": "EDDF", "arr": "EGLL", )"
            R"("aircraft": "A320", "runway_arr": "27L", "sim_mode": "msfs2024", "flight_mode": "normal", )"
            R"("xplane_profile": "default", "msfs_profile": "fenix", "flight_running": true, )"
            R"("flight_active_state": false, "session_active": true, "current_session_id": "s1", )"
            R"("current_flight_id": ""})");

  // Rebuilds a snapshot from the present state and compares it with the given one. The generation
  // is read from the given snapshot itself, so a different generation number cannot cause a
  // mismatch here; only the other values or a missing key can.
  const auto current = [&](const LauncherSettings& s, const SimbriefSessionState& state, const Json& given) {
    const Json now = build_simbrief_fetch_snapshot(simbrief_snapshot_generation(given), s,
                                                   first_non_empty_text(s.simbrief_username),
                                                   first_non_empty_text(s.simbrief_ofp_id), state);
    return simbrief_fetch_snapshots_agree(given, now);
  };
  EXPECT_TRUE(current(settings, session, snapshot));
  LauncherSettings lower_dep = settings;
  lower_dep.dep = "  EDDF";
  EXPECT_TRUE(current(lower_dep, session, snapshot)) << "the route agrees after trimming and case";
  LauncherSettings renamed = settings;
  renamed.simbrief_username = "pilot";
  EXPECT_FALSE(current(renamed, session, snapshot)) << "the username keeps its case";
  // Session state counts as much as the form: a flight id that goes from empty to "f1" makes the
  // earlier snapshot outdated.
  SimbriefSessionState started = session;
  started.current_flight_id = "f1";
  EXPECT_FALSE(current(settings, started, snapshot));
  // The comparison is not symmetric in its tolerance: a missing expected key breaks the agreement,
  // while an additional key in the given snapshot is ignored.
  Json missing_key = snapshot;
  missing_key.erase("msfs_profile");
  EXPECT_FALSE(current(settings, session, missing_key));
  Json extra = snapshot;
  extra["extra"] = 1;
  EXPECT_TRUE(current(settings, session, extra));
  Json no_generation = snapshot;
  no_generation.erase("generation");
  EXPECT_FALSE(current(settings, session, no_generation)) << "generation 0 compared with a missing value";
  // An explicit zero agrees because the rebuilt snapshot also carries 0. Together with the erased
  // key above, this shows that presence is checked and not just the value read back.
  Json zero = snapshot;
  zero["generation"] = 0;
  EXPECT_TRUE(current(settings, session, zero));
  // A default session state gives false flags and empty ids, under the same five keys and in the
  // same order as at the end of the full snapshot.
  EXPECT_EQ(pyjson::dumps(simbrief_session_snapshot({})),
            R"({"flight_running": false, "flight_active_state": false, "session_active": false, )"
            R"("current_session_id": "", "current_flight_id": ""})");
}

}  // namespace
}  // namespace flyvane_v2::core
