/*
 * Checks the functions that turn loosely typed settings and JSON packet members into plain values.
 * The configuration readers answer bad input with a default, while the packet readers answer it
 * with nullopt, so that an unusable member can be told from a real zero or false. The tests call
 * the functions directly on literals or parsed JSON, with no socket and no state carried from one
 * test to the next.
 */
#include "flyvane_v2/core/listeners/msfs_udp_listener_values.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace flyvane_v2::core::msfs_udp_listener_values {
namespace {

using test::parse_json;

TEST(MSFSListenerValues, ConfigurationFallsBackToTheDefaults) {
  EXPECT_EQ(normalize_port(nullptr), 55001);
  EXPECT_EQ(normalize_port("abc"), 55001);
  EXPECT_EQ(normalize_port(-1), 55001);
  EXPECT_EQ(normalize_port(65536), 55001);
  // Zero is kept as a port, not taken for an unset one. A boolean counts as its integer value, and
  // a fraction is cut, not rounded: 8080.9 gives 8080.
  EXPECT_EQ(normalize_port(0), 0);
  EXPECT_EQ(normalize_port(true), 1);
  EXPECT_EQ(normalize_port("65535 "), 65535);
  EXPECT_EQ(normalize_port(8080.9), 8080);
  EXPECT_EQ(normalize_bind_host(nullptr), "0.0.0.0");
  EXPECT_EQ(normalize_bind_host("   "), "0.0.0.0");
  EXPECT_EQ(normalize_bind_host(" 127.0.0.1 "), "127.0.0.1");
  EXPECT_EQ(normalize_profile_name(nullptr), "default");
  EXPECT_EQ(normalize_profile_name("  "), "default");
  EXPECT_EQ(normalize_profile_name(" Fenix "), "fenix");
  EXPECT_EQ(fmt(std::nullopt), "n/a");
  // At two decimals -0.004 rounds to zero but keeps its sign, so the text is "-0.00".
  EXPECT_EQ(fmt(-0.004), "-0.00");
  EXPECT_EQ(fmt(51.5), "51.50");
  EXPECT_EQ(fmt(std::numeric_limits<double>::infinity()), "inf");
}

TEST(MSFSListenerValues, PacketMembersReadByTheirRules) {
  // The parser has to take the bare NaN, which standard JSON lacks. The member "big" is 2^64, one
  // more than an unsigned 64-bit integer can hold.
  const Json p = parse_json(R"({"f": false, "neg_half": -0.5, "t": true, "neg": -1, "text": "1.5", "nan": NaN,
      "big": 18446744073709551616, "sim": "nan", "ts": 12.5, "spaced": " 3.25 ",
      "paused": " PAUSED ", "word": "maybe", "zero": 0, "two": 2, "no": false, "null": null})");
  EXPECT_EQ(payload_nonnegative_int(p, "f"), 0);
  // The fraction is cut toward zero before the sign is judged, so -0.5 passes as 0 while -1 is
  // refused.
  EXPECT_EQ(payload_nonnegative_int(p, "neg_half"), 0);
  EXPECT_EQ(payload_nonnegative_int(p, "t"), 1);
  for (const char* unusable : {"neg", "text", "nan", "big", "missing"}) {
    EXPECT_EQ(payload_nonnegative_int(p, unusable), std::nullopt) << unusable;
  }
  // Keys are tried in order and an unusable one is passed over: the text "nan" under "sim" gives
  // no finite number, so "ts" supplies 12.5.
  EXPECT_EQ(payload_float(p, {"sim", "ts"}), 12.5);
  EXPECT_EQ(payload_float(p, {"missing", "other"}), std::nullopt);
  EXPECT_EQ(payload_float(p, {"spaced"}), 3.25);
  EXPECT_EQ(payload_optional_bool(p, {"paused"}), true);
  // "maybe" is not a word the reader knows, so the search goes on to 0, which reads as false.
  EXPECT_EQ(payload_optional_bool(p, {"word", "zero"}), false);
  EXPECT_EQ(payload_optional_bool(p, {"two", "no"}), true);
  EXPECT_EQ(payload_optional_bool(p, {"null", "missing"}), std::nullopt);
}

TEST(MSFSListenerValues, ConnectorInstanceIdPrefersTheTopLevel) {
  // A blank top-level id counts as absent, which lets the nested one through, trimmed.
  EXPECT_EQ(payload_connector_instance_id(parse_json(R"({"connector_instance_id": "  ",
      "connector_identity": {"connector_instance_id": " nested-id "}})")),
            "nested-id");
  // An id that is too long is cut to its first 96 characters, not refused.
  EXPECT_EQ(payload_connector_instance_id(Json{{"connector_instance_id", std::string(100, 'a')}}), std::string(96, 'a'));
  EXPECT_EQ(payload_connector_instance_id(Json{{"connector_identity", "x"}}), std::nullopt);
  EXPECT_EQ(payload_connector_instance_id(Json{{"connector_instance_id", true}}), "True");
}

TEST(MSFSListenerValues, EvidenceReadersRefuseWhatIsNotTheirKind) {
  const Json v = parse_json(R"([true, 255, 256, "5", 5.9, -0.5, -1, Infinity, " Mixed_Token ", 42, 1.5, false, "",
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"])");
  // A boolean is refused here, although payload_nonnegative_int reads true as 1.
  EXPECT_EQ(bounded_nonnegative_int(&v[0], 255), std::nullopt);
  EXPECT_EQ(bounded_nonnegative_int(&v[1], 255), 255);
  EXPECT_EQ(bounded_nonnegative_int(&v[2], 255), std::nullopt);
  EXPECT_EQ(bounded_nonnegative_int(&v[3], 255), 5);
  EXPECT_EQ(bounded_nonnegative_int(&v[4], 255), 5);
  EXPECT_EQ(bounded_nonnegative_int(&v[5], 255), 0);
  EXPECT_EQ(bounded_nonnegative_int(&v[6], 255), std::nullopt);
  EXPECT_EQ(bounded_nonnegative_int(&v[7], 255), std::nullopt);
  EXPECT_EQ(bounded_nonnegative_int(nullptr, 255), std::nullopt);
  EXPECT_EQ(safe_evidence_token(&v[8]), "mixed_token");
  EXPECT_EQ(safe_evidence_token(&v[0]), "true");
  EXPECT_EQ(safe_evidence_token(&v[9]), "42");
  EXPECT_EQ(safe_evidence_token(&v[10]), std::nullopt);
  EXPECT_EQ(safe_evidence_token(&v[11]), std::nullopt);
  EXPECT_EQ(safe_evidence_token(&v[12]), std::nullopt);
  EXPECT_EQ(safe_evidence_token(&v[13]), std::nullopt);  // 65 characters
}

// Accepted text comes back trimmed but otherwise as written: +02:00 is not converted to UTC, and
// the compact form stays compact.
TEST(MSFSListenerValues, TimestampsNeedADateATimeAndAnOffset) {
  const struct {
    Json value;
    std::optional<std::string> expected;
  } cases[] = {
      {" 2026-12-19T10:20:30Z ", "2026-12-19T10:20:30Z"},
      {"2026-12-19T10:20:30.123456+02:00", "2026-12-19T10:20:30.123456+02:00"},
      {"2026-12-19 10:20-05:30", "2026-12-19 10:20-05:30"},
      {"20261219T102030Z", "20261219T102030Z"},
      {"2026-12-19", std::nullopt},
      {"2026-12-19T10:20:30", std::nullopt},
      {"2026-12-19T25:20:30Z", std::nullopt},
      {"2026-12-19T10:20:30.000000000000000000+00:00", std::nullopt},  // 41 characters
      {5, std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_timestamp(&c.value), c.expected) << c.value.dump();
}

// The reply is judged by its parsed members, not by its bytes, so member order and extra members
// do not matter. A root array, a nonce that is not a string or text that does not parse gives
// false, not an exception.
TEST(MSFSListenerValues, FslabsAcknowledgementNeedsTheSchemaAndTheSameNonce) {
  const struct {
    std::string_view reply;
    bool matches;
  } cases[] = {
      {R"({"schema_version": "flyvane_v2.msfs_fslabs_profile_ack.v1", "command_nonce": "ab12"})", true},
      {R"({"command_nonce": "ab12", "schema_version": "flyvane_v2.msfs_fslabs_profile_ack.v1", "extra": [1]})", true},
      {R"({"schema_version": "flyvane_v2.msfs_fslabs_profile_ack.v1", "command_nonce": "ab13"})", false},
      {R"({"schema_version": "flyvane_v2.msfs_fslabs_profile_ack.v2", "command_nonce": "ab12"})", false},
      {R"({"schema_version": "flyvane_v2.msfs_fslabs_profile_ack.v1", "command_nonce": ["ab12"]})", false},
      {R"({"schema_version": "flyvane_v2.msfs_fslabs_profile_ack.v1"})", false},
      {R"([{"schema_version": "flyvane_v2.msfs_fslabs_profile_ack.v1", "command_nonce": "ab12"}])", false},
      {R"({"schema_version": "flyvane_v2.msfs_fslabs_profile_ack.v1", "command_nonce": "ab12")", false},  // cut short
      {"\xff", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fslabs_ack_matches(c.reply, "ab12"), c.matches) << c.reply;
}

}  // namespace
}  // namespace flyvane_v2::core::msfs_udp_listener_values
