#include "flyvane_v2/core/listeners/msfs_udp_listener_values.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/json.hpp"

namespace flyvane_v2::core::msfs_udp_listener_values {
namespace {

using test::parse_json;

TEST(MSFSListenerValues, ConfigurationFallsBackToTheDefaults) {
  EXPECT_EQ(normalize_port(nullptr), 55001);
  EXPECT_EQ(normalize_port("abc"), 55001);
  EXPECT_EQ(normalize_port(-1), 55001);
  EXPECT_EQ(normalize_port(65536), 55001);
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
  EXPECT_EQ(fmt(-0.004), "-0.00");
  EXPECT_EQ(fmt(51.5), "51.50");
  EXPECT_EQ(fmt(std::numeric_limits<double>::infinity()), "inf");
}

TEST(MSFSListenerValues, PacketMembersReadByTheirRules) {
  const Json p = parse_json(R"({"f": false, "neg_half": -0.5, "t": true, "neg": -1, "text": "1.5", "nan": NaN,
      "big": 18446744073709551616, "sim": "nan", "ts": 12.5, "spaced": " 3.25 ",
      "paused": " PAUSED ", "word": "maybe", "zero": 0, "two": 2, "no": false, "null": null})");
  EXPECT_EQ(payload_nonnegative_int(p, "f"), 0);
  EXPECT_EQ(payload_nonnegative_int(p, "neg_half"), 0);
  EXPECT_EQ(payload_nonnegative_int(p, "t"), 1);
  for (const char* unusable : {"neg", "text", "nan", "big", "missing"}) {
    EXPECT_EQ(payload_nonnegative_int(p, unusable), std::nullopt) << unusable;
  }
  EXPECT_EQ(payload_float(p, {"sim", "ts"}), 12.5);
  EXPECT_EQ(payload_float(p, {"missing", "other"}), std::nullopt);
  EXPECT_EQ(payload_float(p, {"spaced"}), 3.25);
  EXPECT_EQ(payload_optional_bool(p, {"paused"}), true);
  EXPECT_EQ(payload_optional_bool(p, {"word", "zero"}), false);
  EXPECT_EQ(payload_optional_bool(p, {"two", "no"}), true);
  EXPECT_EQ(payload_optional_bool(p, {"null", "missing"}), std::nullopt);
}

TEST(MSFSListenerValues, ConnectorInstanceIdPrefersTheTopLevel) {
  EXPECT_EQ(payload_connector_instance_id(parse_json(R"({"connector_instance_id": "  ",
      "connector_identity": {"connector_instance_id": " nested-id "}})")),
            "nested-id");
  EXPECT_EQ(payload_connector_instance_id(Json{{"connector_instance_id", std::string(100, 'a')}}), std::string(96, 'a'));
  EXPECT_EQ(payload_connector_instance_id(Json{{"connector_identity", "x"}}), std::nullopt);
  EXPECT_EQ(payload_connector_instance_id(Json{{"connector_instance_id", true}}), "True");
}

}  // namespace
}  // namespace flyvane_v2::core::msfs_udp_listener_values
