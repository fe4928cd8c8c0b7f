/*
 * Checks how a probe evidence block from the connector is accepted, rebuilt or refused by
 * normalize_aircraft_identity_probe_evidence. The tests start from valid_block(), change members
 * through with() or padded_to(), and pass the result on with an expected generation and packet
 * sequence, or without them. The outcome is a pair: a rebuilt block with the reason "accepted", or
 * no block and the reason of the check that refused it. The later tests cover the size limit,
 * which is measured on escaped text, and material_signature(), which is computed from blocks that
 * were already normalised.
 */
#include "flyvane_v2/core/listeners/msfs_udp_listener_probe_evidence.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::msfs_probe_evidence {
namespace {

using test::parse_json;

// A block the connector could send: every member valid, plus members nobody knows.
Json valid_block() {
  // Several values are valid but not in their final form, so the rebuild has something to change:
  // padded and mixed-case reset_reason, padded basename, upper-case fingerprint, seven decimals in
  // value. The probe entry repeats generation 5 and packet sequence 120 of the top level; a test
  // that changes one side must change the other too, or the entry is refused.
  return parse_json(R"({
    "schema": "flyvane_v2.aircraft_identity_probe_evidence.v1", "mode": "observation_only",
    "automatic_profile_selection_enabled": false, "generation": 5, "connector_packet_sequence": 120,
    "aircraft_loaded_event_seq": 3, "reset_reason": " SimConnect_Open ", "observed_at_utc": "2026-12-19T10:00:00Z",
    "unknown_top": 1,
    "aircraft_loaded": {"aircraft_loaded_path_status": "sanitized", "aircraft_loaded_path_reason": "ok",
      "aircraft_loaded_file_basename": " aircraft.cfg ", "aircraft_loaded_parent_candidate": "FNX-320",
      "aircraft_loaded_path_depth": 6, "aircraft_loaded_path_fingerprint": "ABCDEF0123456789", "extra": true},
    "fbw_probe_transport": {"supported": true, "reason": "ok", "transport": "lvar", "extra": 1},
    "probe_summary": [{"probe_id": "fbw_probe_1", "transport": "lvar", "availability": "present_changed",
      "generation": 5, "connector_packet_sequence": 120, "value": 0.1234567,
      "first_observed_at_utc": "2026-12-19T09:59:00Z", "observed_at_utc": "2026-12-19T10:00:00+01:00",
      "transition_count": 2, "sample_count": 40, "consecutive_stable_count": 10, "extra": "x"}]})");
}

// Sets the member at the slash-separated path (an index for the probe array); "<erase>" removes it.
Json with(Json block, const std::string& path, const Json& value) {
  // The walk goes through the by-value copy, so the caller's block stays as it was and calls can
  // be nested. "probe_summary/0/value" is taken in three parts: member, array index 0, member.
  Json* at = &block;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) {
      // The marker is compared as a value, so the text "<erase>" itself can't be stored through
      // this helper. Erasing uses the part as a key, so the last part must then name an object
      // member and not an array index.
      if (value == "<erase>") {
        at->erase(part);
      } else if (at->is_array()) {
        (*at)[std::stoul(part)] = value;
      } else {
        (*at)[part] = value;
      }
      return block;
    }
    // Whether a part is an index or a key depends on the node reached, not on how the part looks.
    // A part that meets an array must be a number, since std::stoul throws on other text.
    at = at->is_array() ? &(*at)[std::stoul(part)] : &(*at)[part];
    start = slash + 1;
  }
}

// Compares serialised text, so the order of the members is checked as well as their values. The
// input has connector_packet_sequence before aircraft_loaded_event_seq, the output the other way
// round. On the way reset_reason is trimmed and lower-cased, the fingerprint lower-cased, the
// value 0.1234567 rounded to 0.123457, and unknown_top and both kinds of extra are dropped.
TEST(ProbeEvidence, AcceptedBlockIsRebuiltFromItsKnownMembersInOrder) {
  const Normalized out = normalize_aircraft_identity_probe_evidence(valid_block(), 5, 120);
  ASSERT_TRUE(out.block.has_value()) << out.reason;
  EXPECT_EQ(out.reason, "accepted");
  EXPECT_EQ(pyjson::dumps(*out.block),
            R"({"schema": "flyvane_v2.aircraft_identity_probe_evidence.v1", "mode": "observation_only", )"
            R"("automatic_profile_selection_enabled": false, "generation": 5, "aircraft_loaded_event_seq": 3, )"
            R"("connector_packet_sequence": 120, "observed_at_utc": "2026-12-19T10:00:00Z", )"
            R"("reset_reason": "simconnect_open", "aircraft_loaded": {"aircraft_loaded_file_basename": "aircraft.cfg", )"
            R"("aircraft_loaded_parent_candidate": "FNX-320", "aircraft_loaded_path_depth": 6, )"
            R"("aircraft_loaded_path_fingerprint": "abcdef0123456789", "aircraft_loaded_path_status": "sanitized", )"
            R"("aircraft_loaded_path_reason": "ok"}, "fbw_probe_transport": {"supported": true, "reason": "ok", )"
            R"("transport": "lvar"}, "probe_summary": [{"probe_id": "fbw_probe_1", "transport": "lvar", )"
            R"("generation": 5, "connector_packet_sequence": 120, "first_observed_at_utc": "2026-12-19T09:59:00Z", )"
            R"("observed_at_utc": "2026-12-19T10:00:00+01:00", "availability": "present_changed", "value": 0.123457, )"
            R"("transition_count": 2, "sample_count": 40, "consecutive_stable_count": 10}]})");

  // Without expectations any valid generation passes; optional members may be left out.
  Json sparse = with(with(with(valid_block(), "observed_at_utc", ""), "probe_summary", Json::array()), "aircraft_loaded",
                     parse_json(R"({"aircraft_loaded_path_status": "unavailable", "aircraft_loaded_path_reason": "no_path"})"));
  // With no expected generation or sequence there is nothing to compare the block's own numbers
  // with. The status "unavailable" needs no basename, parent, depth or fingerprint, whereas
  // "sanitized" without a fingerprint is refused in the next test.
  const Normalized out2 = normalize_aircraft_identity_probe_evidence(sparse, std::nullopt, std::nullopt);
  ASSERT_TRUE(out2.block.has_value()) << out2.reason;
  EXPECT_EQ(pyjson::dumps((*out2.block)["aircraft_loaded"]),
            R"({"aircraft_loaded_file_basename": null, "aircraft_loaded_parent_candidate": null, )"
            R"("aircraft_loaded_path_depth": null, "aircraft_loaded_path_fingerprint": null, )"
            R"("aircraft_loaded_path_status": "unavailable", "aircraft_loaded_path_reason": "no_path"})");
  // An empty timestamp is read as absent and comes out as null. The member is still written: the
  // rebuilt block has its eleven top-level members whether or not the input filled them.
  EXPECT_TRUE((*out2.block)["observed_at_utc"].is_null());
  EXPECT_EQ(out2.block->size(), 11U);
}

// Each row spoils one thing in a block that would otherwise pass, so the reason belongs to that
// one check. Where a row breaks two rules at once, it also fixes the order of the checks.
TEST(ProbeEvidence, EachCheckRefusesTheWholeBlockWithItsReason) {
  const Json not_object = parse_json("[1]");
  EXPECT_EQ(normalize_aircraft_identity_probe_evidence(not_object, 5, 120).reason, "evidence_not_object");
  // Several rows sit just beyond a limit or next to an accepted form. Sequence 9000000000000001 is
  // refused here while 9000000000000000 passes in the next test, and the basename "C:" is refused
  // while "C:aircraft.cfg" passes there. A fingerprint of 15 digits is refused where the valid one
  // has 16. Zero and the text "false" don't count as the boolean false.
  const struct {
    std::string path;
    Json value;
    std::string reason;
  } cases[] = {
      {"schema", "flyvane_v2.aircraft_identity_probe_evidence.v1 ", "unsupported_schema"},
      {"schema", "FLYVANE_V2.AIRCRAFT_IDENTITY_PROBE_EVIDENCE.V1", "unsupported_schema"},
      {"mode", "observation", "invalid_mode"},
      {"automatic_profile_selection_enabled", "<erase>", "automatic_selection_not_disabled"},
      {"automatic_profile_selection_enabled", 0, "automatic_selection_not_disabled"},
      {"automatic_profile_selection_enabled", "false", "automatic_selection_not_disabled"},
      {"generation", true, "invalid_sequence"},
      {"generation", -1, "invalid_sequence"},
      {"generation", 1000000001, "invalid_sequence"},
      {"connector_packet_sequence", 9000000000000001LL, "invalid_sequence"},
      {"aircraft_loaded_event_seq", "<erase>", "invalid_sequence"},
      {"generation", 4, "generation_mismatch"},  // also a probe mismatch: the first check decides
      {"connector_packet_sequence", 121, "packet_sequence_mismatch"},
      {"reset_reason", nullptr, "invalid_reset_reason"},
      {"observed_at_utc", "2026-12-19", "invalid_observed_timestamp"},
      {"aircraft_loaded", "<erase>", "invalid_aircraft_loaded_evidence"},
      {"aircraft_loaded/x1", 1, "invalid_aircraft_loaded_evidence"},  // with x2, x3: 9 members
      {"aircraft_loaded/aircraft_loaded_path_status", "Sanitised", "invalid_aircraft_loaded_status"},
      {"aircraft_loaded/aircraft_loaded_path_reason", "no reason", "invalid_aircraft_loaded_reason"},
      {"aircraft_loaded/aircraft_loaded_file_basename", "a/b.cfg", "invalid_aircraft_loaded_basename"},
      {"aircraft_loaded/aircraft_loaded_file_basename", "a\\b.cfg", "invalid_aircraft_loaded_basename"},
      {"aircraft_loaded/aircraft_loaded_file_basename", "a\tb", "invalid_aircraft_loaded_basename"},
      {"aircraft_loaded/aircraft_loaded_file_basename", "C:", "invalid_aircraft_loaded_basename"},
      {"aircraft_loaded/aircraft_loaded_file_basename", 7, "invalid_aircraft_loaded_basename"},
      {"aircraft_loaded/aircraft_loaded_parent_candidate", " FNX", "invalid_aircraft_loaded_parent"},
      {"aircraft_loaded/aircraft_loaded_path_depth", 256, "invalid_aircraft_loaded_depth"},
      {"aircraft_loaded/aircraft_loaded_path_depth", "", "invalid_aircraft_loaded_depth"},
      {"aircraft_loaded/aircraft_loaded_path_fingerprint", "abcdef012345678", "invalid_aircraft_loaded_fingerprint"},
      {"aircraft_loaded/aircraft_loaded_path_fingerprint", "<erase>", "incomplete_sanitized_aircraft_loaded_evidence"},
      {"fbw_probe_transport/supported", 1, "invalid_probe_transport"},
      {"fbw_probe_transport", "<erase>", "invalid_probe_transport"},
      {"probe_summary", "<erase>", "invalid_probe_summary"},
      {"probe_summary", Json::object(), "invalid_probe_summary"},
      {"probe_summary", parse_json("[{}, {}, {}, {}, {}]"), "invalid_probe_summary"},
      {"probe_summary/0/generation", 4, "invalid_probe_observation"},
      {"probe_summary/0/connector_packet_sequence", 119, "invalid_probe_observation"},
      {"probe_summary/0/probe_id", "FBW_probe", "invalid_probe_observation"},
      {"probe_summary/0/availability", "Present_zero", "invalid_probe_observation"},
      {"probe_summary/0/value", 1000000.5, "invalid_probe_observation"},
      {"probe_summary/0/value", "1", "invalid_probe_observation"},
      {"probe_summary/0/first_observed_at_utc", "<erase>", "invalid_probe_observation"},
      {"probe_summary/0/sample_count", 1000001, "invalid_probe_observation"},
  };
  for (const auto& c : cases) {
    Json block = with(valid_block(), c.path, c.value);
    // The valid aircraft_loaded has seven members, six known and one unknown. One more would give
    // eight, which is still accepted below, so this row adds x1, x2 and x3 to go past the limit.
    if (c.path == "aircraft_loaded/x1") block = with(with(block, "aircraft_loaded/x2", 2), "aircraft_loaded/x3", 3);
    const Normalized out = normalize_aircraft_identity_probe_evidence(block, 5, 120);
    EXPECT_FALSE(out.block.has_value()) << c.path;
    // Many rows share a path, so the message prints the value too; without it a failure couldn't
    // be traced to its row.
    EXPECT_EQ(out.reason, c.reason) << c.path << " = " << c.value.dump();
  }
  // The status ties: "invalid" with only a parent is unsafe; 8 members drop the unknown two.
  Json invalid = with(valid_block(), "aircraft_loaded",
                      parse_json(R"({"aircraft_loaded_path_status": "invalid", "aircraft_loaded_path_reason": "bad",
                                     "aircraft_loaded_parent_candidate": "FNX"})"));
  // The new aircraft_loaded replaces the old one whole, so the parent candidate is the only path
  // detail left beside the "invalid" status. That alone is enough for the refusal.
  EXPECT_EQ(normalize_aircraft_identity_probe_evidence(invalid, 5, 120).reason, "unsafe_invalid_aircraft_loaded_evidence");
  // Seven members plus x1, minus extra, plus x2 make eight: the six known ones and two unknown.
  // This is the accepted side of the member limit that the x1 row above exceeds.
  Json eight = with(with(valid_block(), "aircraft_loaded/x1", 1), "aircraft_loaded/extra", "<erase>");
  eight = with(eight, "aircraft_loaded/x2", 2);
  EXPECT_EQ(normalize_aircraft_identity_probe_evidence(eight, 5, 120).reason, "accepted");
}

// The counterpart of the refusals: forms that look wrong but are read. 5.9 is cut to 5, which then
// still matches the expected generation and the probe entry, and the text " 7 " becomes the number
// 7. A probe value may be exactly 1000000 or a boolean.
TEST(ProbeEvidence, ReadersAcceptTheirLooseForms) {
  const struct {
    std::string path;
    Json value;
    std::string member;
    Json expected;
  } cases[] = {
      {"generation", 5.9, "generation", 5},
      {"aircraft_loaded_event_seq", " 7 ", "aircraft_loaded_event_seq", 7},
      {"probe_summary/0/value", 1000000, "", nullptr},
      {"probe_summary/0/value", true, "", nullptr},
      {"aircraft_loaded/aircraft_loaded_file_basename", "C:aircraft.cfg", "", nullptr},
  };
  for (const auto& c : cases) {
    const Normalized out = normalize_aircraft_identity_probe_evidence(with(valid_block(), c.path, c.value), 5, 120);
    ASSERT_TRUE(out.block.has_value()) << c.path << ": " << out.reason;
    // A row with an empty member name checks acceptance only; its expected value is not used.
    if (!c.member.empty()) {
      EXPECT_EQ((*out.block)[c.member], c.expected) << c.path;
    }
  }
  // The probe list is emptied because its entry carries sequence 120, which would not match the
  // new top-level number. The expected sequence is left open for the same reason.
  Json big = with(with(valid_block(), "connector_packet_sequence", 9000000000000000LL), "probe_summary", Json::array());
  EXPECT_EQ(normalize_aircraft_identity_probe_evidence(big, 5, std::nullopt).reason, "accepted");
}

// Pads the block with an unknown member until its serialised form is `bytes` long.
Json padded_to(std::size_t bytes, const std::string& unit) {
  // The empty member is added before measuring, so base already holds the key, the quotes and the
  // separators. From there on only the padding itself adds bytes.
  Json block = with(valid_block(), "pad", "");
  const std::size_t base = pyjson::dumps_size(block, {});
  const std::size_t unit_size = pyjson::dumps(Json(unit)).size() - 2;
  // Adds whole units until the computed size reaches the target. The result is exact only if the
  // missing bytes are a multiple of the unit's escaped size, which a unit of one byte ensures.
  block["pad"] = [&] {
    std::string pad;
    while (base + pad.size() / unit.size() * unit_size < bytes) pad += unit;
    return pad;
  }();
  return block;
}

TEST(ProbeEvidence, SizeLimitIsMeasuredOnTheSerialisedForm) {
  const Json at_limit = padded_to(MAX_BYTES, "x");
  // Guards the premise: if the padding missed the limit by a byte, the acceptance below and the
  // refusal of one more "x" would no longer test the boundary.
  ASSERT_EQ(pyjson::dumps_size(at_limit, {}), MAX_BYTES);
  EXPECT_EQ(normalize_aircraft_identity_probe_evidence(at_limit, 5, 120).reason, "accepted");
  const Json over = with(at_limit, "pad", at_limit["pad"].get<std::string>() + "x");
  EXPECT_EQ(normalize_aircraft_identity_probe_evidence(over, 5, 120).reason, "evidence_too_large");
  // Small as UTF-8 text, but each "é" is six bytes once escaped.
  std::string accents;
  // 1300 letters take 2600 bytes as UTF-8 but 7800 once escaped. Together with the 1500 plain
  // letters this puts the block on different sides of the limit depending on how it is measured.
  for (int i = 0; i < 1300; ++i) accents += "\xc3\xa9";
  const Json wide = with(valid_block(), "pad", std::string(1500, 'x') + accents);
  // Shows that the unescaped text would fit, so the refusal that follows can only come from
  // counting the escaped form.
  ASSERT_LT(pyjson::dumps_compact(wide, /*ensure_ascii=*/false).size(), MAX_BYTES);
  EXPECT_EQ(normalize_aircraft_identity_probe_evidence(wide, 5, 120).reason, "evidence_too_large");
}

// The signature tells whether the evidence itself changed. A later packet with the same findings
// must give the same signature, or each packet would look like news.
TEST(ProbeEvidence, MaterialSignatureIgnoresTimesAndPacketSequence) {
  const Json a = *normalize_aircraft_identity_probe_evidence(valid_block(), 5, 120).block;
  // The sequence moves to 121 at the top level and in the probe entry together, since an entry
  // with another number is refused and there would be no block to sign.
  Json later = with(with(valid_block(), "connector_packet_sequence", 121), "observed_at_utc", "2026-12-19T10:00:01Z");
  later = with(with(later, "probe_summary/0/connector_packet_sequence", 121), "probe_summary/0/observed_at_utc",
               "2026-12-19T10:00:01Z");
  const Json b = *normalize_aircraft_identity_probe_evidence(later, 5, 121).block;
  EXPECT_EQ(material_signature(a), material_signature(b));
  // A transition count of 3 instead of 2 is a change in the finding, so the signature must differ
  // although times and sequence equal those of the block before.
  const Json c = *normalize_aircraft_identity_probe_evidence(with(later, "probe_summary/0/transition_count", 3), 5, 121).block;
  EXPECT_NE(material_signature(a), material_signature(c));
}

}  // namespace
}  // namespace flyvane_v2::core::msfs_probe_evidence
