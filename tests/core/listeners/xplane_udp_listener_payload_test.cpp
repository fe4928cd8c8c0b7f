// Payload assembly, freshness and stamping through the decode of a never-started listener
// with an installed plan (as the replay tool drives it), on manual clocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_catalog.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_detail.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "support/json.hpp"
#include "support/little_endian.hpp"
#include "support/profiles_fixture.hpp"

namespace flyvane_v2::core {
namespace {

class SeenObserver : public XPlaneSensorAuditObserver {
 public:
  explicit SeenObserver(std::vector<std::string> sources = {"sim/cockpit2/autopilot/servos_on"}) {
    auto rows = std::make_shared<SensorAuditSubscriptionView>();
    for (std::string& source : sources) rows->sources.push_back({"xplane", std::move(source), "dataref", true, 2.0});
    catalog_ = rows;
  }
  std::shared_ptr<const SensorAuditSubscriptionView> catalog() const override { return catalog_; }
  std::shared_ptr<const SensorAuditSubscriptionView> catalog_;
  bool active() const override { return true; }
  bool start() override { return false; }
  void finish(std::string_view) override {}
  void observe_payload(const Json& payload, const XPlaneObservedFreshness& freshness, std::int64_t, std::int64_t,
                       std::optional<std::string_view> mode) override {
    (void)freshness.json();  // the payload is kept with its map
    seen.push_back(payload);
    modes.push_back(mode ? std::string(*mode) : "rref");
  }
  std::vector<Json> seen;
  std::vector<std::string> modes;
};

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    profiles.profile("default", R"({"name": "default"})");
  }
  void make(bool automatic = false, std::shared_ptr<XPlaneSensorAuditObserver> observer = nullptr,
            std::optional<std::string> profile = std::nullopt) {
    XPlaneUdpListenerOptions o;
    o.profile_name = std::move(profile);
    o.profile_loader = std::make_shared<ProfileLoader>(profiles.dir());
    o.automatic_fma_enabled = automatic;
    o.sensor_audit = std::move(observer);
    o.clocks.monotonic = [this] { return mono.load(); };
    o.clocks.wall = [this] { return 1700000000.0 + mono.load(); };
    listener = std::make_unique<XPlaneUdpTelemetryListener>(std::move(o));
    ASSERT_FALSE(listener->install_plan().has_value());
  }
  std::string rref(const std::vector<std::pair<std::string, float>>& values) {
    std::string out = "RREF,";
    for (const auto& [dataref, value] : values) {
      out += test::le32(static_cast<std::uint32_t>(listener->subscription_plan()->find(std::string_view(dataref))->index));
      out += test::le_float(value);
    }
    return out;
  }
  XPlaneDecodedPacket decode(const std::string& datagram) {
    XPlaneDecodedPacket packet = listener->decode_packet(datagram);
    if (packet.payload) listener->adopt_payload(packet.payload);
    return packet;
  }
  // One line of the recorded cycle in its round of a replay, the clock set to it.
  std::vector<std::pair<std::string, float>> cycle_values(const std::string& line, int round) {
    const Json record = test::parse_json(line);
    mono = record["mono"].get<double>() + 4.0 * round;
    std::vector<std::pair<std::string, float>> values;
    for (const Json& pair : record["values"]) {
      // The second round leaves a value out, so an entry changes its shape between maps.
      if (round == 1 && pair[0] == "sim/flightmodel/position/groundspeed") continue;
      values.emplace_back(pair[0].get<std::string>(), pair[1].get<float>());
    }
    return values;
  }
  std::vector<std::pair<std::string, float>> core(float clock) {
    return {{"sim/flightmodel/position/latitude", 50.0F},
            {"sim/flightmodel/position/longitude", 8.0F},
            {"sim/time/total_running_time_sec", clock}};
  }

  // What a fresh look at a payload's own entries gives a field of these sources: its oldest
  // candidate (the first of equally old ones) among the fresh ones while the sample holds a
  // value for the field, else among all, and the first eight of them; none without candidates.
  // A candidate is a source whose entry is a mapping, stale or with its value in the payload;
  // one without an age counts as new.
  struct Choice {
    std::string source;
    Json listed;
  };
  static std::optional<Choice> fresh_choice(const Json& payload, const TelemetrySample& sample, const std::string& field,
                                            const std::vector<std::string>& sources) {
    const Json& map = payload["_field_freshness"];
    std::vector<std::pair<std::string, double>> all;
    std::vector<std::pair<std::string, double>> fresh;
    for (const std::string& source : sources) {
      if (!map.contains(source) || !map[source].is_object()) continue;
      const Json& entry = map[source];
      const bool stale = entry.contains("fresh") && entry["fresh"] == false;
      if (!stale && !payload.contains(source)) continue;
      const bool aged = entry.contains("age_sec") && entry["age_sec"].is_number();
      all.emplace_back(source, aged ? entry["age_sec"].get<double>() : 0.0);
      if (entry.contains("fresh") && entry["fresh"] == true) fresh.push_back(all.back());
    }
    const auto known = telemetry_sample_field(field);
    const bool has_value = known && !sample.field_json(*known).is_null();
    const std::vector<std::pair<std::string, double>>& among = has_value && !fresh.empty() ? fresh : all;
    if (among.empty()) return std::nullopt;
    std::size_t oldest = 0;
    for (std::size_t k = 1; k < among.size(); ++k) {
      if (among[k].second > among[oldest].second) oldest = k;
    }
    Choice choice{among[oldest].first, Json::array()};
    for (std::size_t k = 0; k < among.size() && k < 8; ++k) choice.listed.push_back(among[k].first);
    return choice;
  }

  static bool has_log(const std::vector<std::string>& lines, std::string_view text) {
    for (const std::string& line : lines) {
      if (line == text) return true;
    }
    return false;
  }

  test::TempProfilesDir profiles;
  std::unique_ptr<XPlaneUdpTelemetryListener> listener;
  std::atomic<double> mono{1000.0};
};

TEST_F(Replay, AValueStaysInThePayloadOnlyWhileFresh) {
  make();
  ASSERT_FALSE(decode(rref(core(100.0F))).empty());
  mono = 1002.5;  // exactly the limit: still fresh
  ASSERT_FALSE(decode(rref({{"sim/flightmodel/position/longitude", 8.0F}, {"sim/time/total_running_time_sec", 102.5F}}))
                   .empty());
  mono = 1002.5004;  // beyond it: latitude expired, the core snapshot is not ready
  const XPlaneDecodedPacket late =
      listener->decode_packet(rref({{"sim/flightmodel/position/longitude", 8.0F}, {"sim/time/total_running_time_sec", 102.6F}}));
  EXPECT_TRUE(late.empty());
  mono = 1002.6;
  const XPlaneDecodedPacket again = decode(rref(core(102.7F)));
  ASSERT_FALSE(again.empty());
  const Json& lat = (*again.payload)["_field_freshness"]["sim/flightmodel/position/latitude"];
  EXPECT_EQ(pyjson::dumps(lat),
            R"({"status": "observed", "source": "sim/flightmodel/position/latitude", "last_observed_at": )"
            R"("2023-11-14T22:30:02.600000Z", "last_observed_epoch": 1700001002.6, "last_observed_packet_sequence": 1, )"
            R"("age_sec": 0.0, "freshness_limit_sec": 2.5, "expected_subscription_hz": 20, "source_mode": "rref", )"
            R"("source_generation": 1, "subscription_generation": 1, "current_source_generation": 1, )"
            R"("aircraft_identity_generation": 0, "current_aircraft_identity_generation": 0, "profile_generation": 0, )"
            R"("current_profile_generation": 0, "profile_specific": false, "group": "CORE_MOTION", )"
            R"("criticality": "critical", "fresh": true, "reason": "observed"})");
  // A forensic source carries its raw value; the never-observed representative field names
  // its first subscribed source.
  const XPlaneDecodedPacket with_ias = decode(rref({{"sim/cockpit2/gauges/indicators/airspeed_kts_pilot", 140.0F},
                                                    {"sim/time/total_running_time_sec", 102.8F}}));
  ASSERT_FALSE(with_ias.empty());
  const Json& freshness = (*with_ias.payload)["_field_freshness"];
  EXPECT_EQ(freshness["sim/cockpit2/gauges/indicators/airspeed_kts_pilot"]["raw_value"], 140.0);
  EXPECT_EQ(freshness["wow"]["reason"], "never_observed");
  EXPECT_EQ(freshness["wow"]["source"], "sim/flightmodel2/gear/on_ground[0]");
  EXPECT_EQ((*with_ias.payload)["_field_freshness_summary"]["groups"]["CORE_MOTION"]["observed"], 2);
}

TEST_F(Replay, APlanOfAnotherListenerOfTheProfileDecodesAsItsOwn) {
  make();
  const auto plan = listener->subscription_plan();
  const std::string datagram = rref(core(100.0F));
  const std::string planned_here = listener->decode_packet(datagram).sample->to_dict_text();
  make();
  ASSERT_FALSE(listener->install_plan(plan).has_value());
  EXPECT_EQ(listener->subscription_plan(), plan);
  EXPECT_EQ(listener->decode_packet(datagram).sample->to_dict_text(), planned_here);
  EXPECT_TRUE(listener->install_plan(nullptr).has_value());

  XPlaneUdpListenerOptions other;
  other.profile_name = "zibo";
  other.profile_loader = std::make_shared<ProfileLoader>(profiles.dir());
  XPlaneUdpTelemetryListener zibo(std::move(other));
  EXPECT_TRUE(zibo.install_plan(plan).has_value());
  EXPECT_EQ(zibo.subscription_plan(), nullptr);
}

TEST_F(Replay, ValuesExpiringTogetherLeaveTheOthersInTheirOrder) {
  make();
  const std::vector<std::string> going{"sim/flightmodel/position/hpath",
                                       "sim/cockpit2/gauges/indicators/airspeed_kts_pilot",
                                       "sim/flightmodel/position/groundspeed"};
  std::vector<std::pair<std::string, float>> values{{going[0], 91.0F}, {"sim/flightmodel/position/phi", 2.0F}};
  for (const auto& value : core(100.0F)) values.push_back(value);
  values.emplace_back(going[1], 140.0F);
  values.emplace_back(going[2], 70.0F);
  const XPlaneDecodedPacket first = decode(rref(values));
  ASSERT_FALSE(first.empty());
  mono = 1030.0;
  std::vector<std::pair<std::string, float>> later = core(130.0F);
  later.emplace_back("sim/flightmodel/position/phi", 3.0F);
  const XPlaneDecodedPacket second = decode(rref(later));
  ASSERT_FALSE(second.empty());
  // The dataref values the second payload keeps stand in the first payload's order.
  const auto datarefs_also_in = [](const Json& payload, const Json& other) {
    std::vector<std::string> keys;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
      if (it.key().find('/') != std::string::npos && other.contains(it.key())) keys.push_back(it.key());
    }
    return keys;
  };
  EXPECT_EQ(datarefs_also_in(*second.payload, *first.payload), datarefs_also_in(*first.payload, *second.payload));
  EXPECT_EQ(datarefs_also_in(*second.payload, *first.payload).size(), 4U);
  for (const std::string& dataref : going) {
    EXPECT_TRUE(first.payload->contains(dataref)) << dataref;
    EXPECT_FALSE(second.payload->contains(dataref)) << dataref;
    EXPECT_EQ((*second.payload)["_field_freshness"][dataref]["reason"], "expired") << dataref;
  }
  EXPECT_EQ((*second.payload)["sim/flightmodel/position/phi"], 3.0F);
}

// A datagram with no whole record, or with a record cut short, publishes nothing; the
// largest datagram a socket can deliver decodes like any other, whatever its count of
// records the plan does not know.
TEST_F(Replay, DatagramsAtLengthEdgesDecodeWholeOrNotAtAll) {
  make();
  const std::string position = rref(core(100.0F));
  for (const std::string& datagram : {std::string(), std::string("RREF"), std::string("RREF,"),
                                      position.substr(0, position.size() - 3), std::string("DATA"),
                                      std::string("DATA*"), "DATA*" + std::string(35, '\x01')}) {
    SCOPED_TRACE(datagram.size());
    EXPECT_TRUE(decode(datagram).empty());
  }
  std::string largest_rref = position;
  while (largest_rref.size() + 8 <= 65535) largest_rref += test::le32(900000) + test::le_float(1.0F);
  const XPlaneDecodedPacket rref_packet = decode(largest_rref);
  ASSERT_FALSE(rref_packet.empty());
  EXPECT_EQ(rref_packet.sample->lat, 50.0);
  std::string largest_data = "DATA*";
  for (std::uint32_t group = 200; largest_data.size() + 36 <= 65535; ++group) {
    largest_data += test::le32(largest_data.size() == 5 ? 20U : group);
    for (float v : {51.0F, 9.0F, 1200.0F, 300.0F, 0.0F, 0.0F, 0.0F, 0.0F}) largest_data += test::le_float(v);
  }
  mono = 1000.5;
  const XPlaneDecodedPacket data_packet = decode(largest_data);
  ASSERT_FALSE(data_packet.empty());
  EXPECT_EQ(data_packet.sample->lat, 51.0);
}

TEST_F(Replay, DataPayloadInheritsTheCacheButNotTheSelectedGenerics) {
  make();
  std::vector<std::pair<std::string, float>> values = core(100.0F);
  values.emplace_back("sim/flightmodel/position/hpath", 91.0F);
  values.emplace_back("sim/cockpit2/gauges/indicators/airspeed_kts_pilot", 140.0F);
  ASSERT_FALSE(decode(rref(values)).empty());
  std::string data = "DATA*" + test::le32(20);
  for (float v : {50.1F, 8.1F, 1200.0F, 300.0F, 0.0F, 0.0F, 0.0F, 0.0F}) data += test::le_float(v);
  mono = 1000.5;
  const XPlaneDecodedPacket packet = decode(data);
  ASSERT_FALSE(packet.empty());
  const Json& payload = *packet.payload;
  EXPECT_EQ(payload["sim/cockpit2/gauges/indicators/airspeed_kts_pilot"], 140.0f);
  EXPECT_FALSE(payload.contains("sim/flightmodel/position/hpath"));
  EXPECT_EQ(payload["_field_freshness"]["sim/flightmodel/position/hpath"]["reason"], "partial_snapshot");
  EXPECT_DOUBLE_EQ(payload["lat"].get<double>(), static_cast<double>(50.1F));
  EXPECT_EQ(packet.sample->source_ts, 100.5);  // extrapolated on the RREF clock
  EXPECT_EQ((*packet.sample->field_freshness)["lat"]["source"], "xplane_data");
}

// DATA group 4: its vertical speed and normal load each get an entry of their own, which
// stands beside a fresh RREF value or in place of the missing one.
TEST_F(Replay, DataGroupFourStandsBesideAFreshRrefValueOrInPlaceOfAMissingOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* name;
    bool rref_first;  // a fresh RREF vertical speed and normal load came just before
    float vs;
    float g;
    const char* observed;  // _data_observed_fields
    const char* vs_status;
    const char* g_reason;
    const char* g_class;  // raw_value_class, "" for null
    bool vertical_g;      // the field holds a fresh value (the RREF one)
  };
  const Row rows[] = {
      {"finite, no RREF", false, -500.0F, 1.1F, R"(["lat", "vs_fpm"])", "observed", "source_contract_unproven", "",
       false},
      {"sentinel and NaN, no RREF", false, -999.0F, nan, R"(["lat"])", "invalid", "non_finite", "nan", false},
      {"fresh RREF", true, -500.0F, 1.1F, R"(["lat"])", "observed", "fresh_rref_authoritative", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    mono = 1000.0;
    make();
    std::vector<std::pair<std::string, float>> values = core(100.0F);
    if (row.rref_first) {
      values.emplace_back("sim/flightmodel/position/vh_ind_fpm", -700.0F);
      values.emplace_back("sim/flightmodel2/misc/gforce_normal", 1.2F);
    }
    ASSERT_FALSE(decode(rref(values)).empty());
    std::string data = "DATA*" + test::le32(20);
    for (float v : {50.1F, nan, nan, nan, 0.0F, 0.0F, 0.0F, 0.0F}) data += test::le_float(v);
    data += test::le32(4);
    for (float v : {0.0F, row.vs, row.g, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F}) data += test::le_float(v);
    mono = 1000.5;
    const XPlaneDecodedPacket packet = decode(data);
    ASSERT_FALSE(packet.empty());
    const Json& payload = *packet.payload;
    const Json& freshness = payload["_field_freshness"];
    EXPECT_EQ(pyjson::dumps(payload["_data_observed_fields"]), row.observed);
    const Json& vs = freshness["xplane_data_group_4_vvi"];
    EXPECT_EQ(vs["status"], row.vs_status);
    EXPECT_EQ(vs["source_mode"], "data");
    EXPECT_EQ(vs["fresh"], true);
    if (std::string_view(row.vs_status) == "invalid") {
      EXPECT_FALSE(payload.contains("vs_fpm"));
      EXPECT_EQ(freshness["vs_fpm"]["reason"], "exact_invalid_source_sentinel");
    } else if (!row.rref_first) {
      EXPECT_EQ(payload["vs_fpm"], static_cast<double>(row.vs));
    }
    const Json& g = freshness["xplane_data_group_4_normal_g_candidate"];
    EXPECT_EQ(g["reason"], row.g_reason);
    EXPECT_EQ(g["raw_value_class"], *row.g_class != '\0' ? Json(row.g_class) : Json());
    EXPECT_EQ(g["suppressed_by"], row.rref_first ? Json("sim/flightmodel2/misc/gforce_normal") : Json());
    // The candidate never stands in for the field.
    EXPECT_EQ(payload.contains("vertical_g"), row.vertical_g);
    EXPECT_EQ(freshness["vertical_g"]["fresh"], row.vertical_g);
    EXPECT_EQ(packet.sample->vertical_g.has_value(), row.vertical_g);
  }
}

TEST_F(Replay, AutomaticCaptureStripsAutopilotSourcesAfterTheAuditSawThem) {
  auto observer = std::make_shared<SeenObserver>();
  make(true, observer);
  std::vector<std::pair<std::string, float>> values = core(100.0F);
  values.emplace_back("sim/cockpit2/autopilot/servos_on", 1.0F);
  const XPlaneDecodedPacket packet = decode(rref(values));
  ASSERT_FALSE(packet.empty());
  ASSERT_EQ(observer->seen.size(), 1U);
  EXPECT_EQ(observer->seen[0]["sim/cockpit2/autopilot/servos_on"], 1.0);
  EXPECT_EQ(observer->seen[0]["_automatic_audit_only_datagram"], false);
  EXPECT_FALSE(packet.payload->contains("sim/cockpit2/autopilot/servos_on"));
  EXPECT_FALSE(packet.payload->contains("_automatic_audit_only_datagram"));
  EXPECT_EQ(pyjson::dumps((*packet.payload)["_field_freshness"].value("sim/cockpit2/autopilot/servos_on", Json())), "null");
  // A datagram of audit-only datarefs feeds the audit and publishes nothing.
  EXPECT_TRUE(decode(rref({{"sim/cockpit2/autopilot/servos_on", 0.0F}})).empty());
  EXPECT_EQ(observer->seen.size(), 2U);
}

// The sources the capture takes from the map follow the plan: an observer attached later
// brings its source into the plan, and the capture takes it out of the map from then on.
// A source or marker the payload copied from one adopted from elsewhere goes too.
TEST_F(Replay, AutomaticCaptureFollowsThePlanAndStripsWhatAPayloadCopied) {
  make(true);
  ASSERT_FALSE(decode(rref(core(100.0F))).empty());
  const auto observer = std::make_shared<SeenObserver>();
  ASSERT_FALSE(listener->set_sensor_audit(observer).has_value());
  std::vector<std::pair<std::string, float>> values = core(100.05F);
  values.emplace_back("sim/cockpit2/autopilot/servos_on", 1.0F);
  mono = 1000.05;
  XPlaneDecodedPacket packet = decode(rref(values));
  ASSERT_FALSE(packet.empty());
  ASSERT_EQ(observer->seen.size(), 1U);
  EXPECT_TRUE(observer->seen[0]["_field_freshness"].contains("sim/cockpit2/autopilot/servos_on"));
  EXPECT_FALSE(packet.payload->contains("sim/cockpit2/autopilot/servos_on"));
  EXPECT_FALSE((*packet.payload)["_field_freshness"].contains("sim/cockpit2/autopilot/servos_on"));

  ASSERT_FALSE(listener->set_sensor_audit(nullptr).has_value());
  Json adopted = *packet.payload;
  adopted["sim/cockpit2/autopilot/autopilot_on"] = 1.0;
  adopted["laminar/B738/autopilot/pfd_hdg_mode"] = 2.0;
  adopted["_automatic_audit_only_datagram"] = true;
  listener->adopt_payload(std::make_shared<const Json>(std::move(adopted)));
  mono = 1000.1;
  packet = decode(rref(core(100.1F)));
  ASSERT_FALSE(packet.empty());
  for (const char* key : {"sim/cockpit2/autopilot/autopilot_on", "laminar/B738/autopilot/pfd_hdg_mode",
                          "_automatic_audit_only_datagram"}) {
    EXPECT_FALSE(packet.payload->contains(key)) << key;
  }
  EXPECT_EQ(observer->seen.size(), 1U);
}

// Reads the typed map only, as a recorder that needs no JSON of it may.
class TypedObserver : public SeenObserver {
 public:
  void observe_payload(const Json& payload, const XPlaneObservedFreshness& freshness, std::int64_t, std::int64_t,
                       std::optional<std::string_view>) override {
    const Json* place = find_entry(payload, "_field_freshness");
    placeholders.push_back(place != nullptr && place->is_null());
    const FieldFreshnessMap* map = freshness.typed();
    const FieldFreshnessEntry* entry = map != nullptr ? map->find("sim/cockpit2/autopilot/servos_on") : nullptr;
    fresh.push_back(entry != nullptr && entry->fresh() == true);
  }
  std::vector<bool> placeholders;
  std::vector<bool> fresh;
};

TEST_F(Replay, AnObserverOfTheTypedMapGetsNoMapWrittenIntoThePayload) {
  auto observer = std::make_shared<TypedObserver>();
  make(true, observer);
  std::vector<std::pair<std::string, float>> values = core(100.0F);
  values.emplace_back("sim/cockpit2/autopilot/servos_on", 1.0F);
  const XPlaneDecodedPacket packet = decode(rref(values));
  ASSERT_FALSE(packet.empty());
  EXPECT_EQ(observer->placeholders, std::vector<bool>{true});
  EXPECT_EQ(observer->fresh, std::vector<bool>{true});
  // The published payload is written from the same map, less the captured source.
  EXPECT_TRUE((*packet.payload)["_field_freshness"].is_object());
  EXPECT_FALSE((*packet.payload)["_field_freshness"].contains("sim/cockpit2/autopilot/servos_on"));
}

TEST_F(Replay, AutomaticCaptureStripsSeveralSourcesAndKeepsTheOtherMembersInOrder) {
  const std::vector<std::string> sources{"sim/cockpit2/autopilot/servos_on", "sim/cockpit2/autopilot/autopilot_on",
                                         "sim/cockpit2/autopilot/heading_status"};
  auto observer = std::make_shared<SeenObserver>(sources);
  make(true, observer);
  std::vector<std::pair<std::string, float>> values = core(100.0F);
  values.insert(values.begin() + 1, {sources[1], 1.0F});  // among the core values, not after them
  values.emplace_back(sources[0], 1.0F);
  values.emplace_back(sources[2], 2.0F);
  values.emplace_back("sim/cockpit2/gauges/indicators/airspeed_kts_pilot", 140.0F);
  const XPlaneDecodedPacket packet = decode(rref(values));
  ASSERT_FALSE(packet.empty());
  ASSERT_EQ(observer->seen.size(), 1U);
  const auto keys_without_sources = [&](const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (std::find(sources.begin(), sources.end(), it.key()) == sources.end()) keys.push_back(it.key());
    }
    return keys;
  };
  const Json& seen = observer->seen[0];
  for (const std::string& source : sources) {
    EXPECT_TRUE(seen["_field_freshness"].contains(source)) << source;
    EXPECT_FALSE(packet.payload->contains(source)) << source;
    EXPECT_FALSE((*packet.payload)["_field_freshness"].contains(source)) << source;
  }
  // The published map starts with the audit's entries less the sources, in their order;
  // the payload keeps the order of the members the audit saw.
  const std::vector<std::string> expected = keys_without_sources(seen["_field_freshness"]);
  std::vector<std::string> published = keys_without_sources((*packet.payload)["_field_freshness"]);
  ASSERT_GE(published.size(), expected.size());
  published.resize(expected.size());
  EXPECT_EQ(published, expected);
  std::vector<std::string> payload_keys = keys_without_sources(*packet.payload);
  std::vector<std::string> seen_keys = keys_without_sources(seen);
  std::erase(seen_keys, "_automatic_audit_only_datagram");
  std::erase_if(payload_keys, [&](const std::string& key) { return !seen.contains(key); });
  EXPECT_EQ(payload_keys, seen_keys);
}

// Datagram after datagram the audit sees the capture's sources, their entries and its marker,
// no published payload or map holds them, and the published payloads keep their layout: their
// stamps come round again, so readers that remember where keys stand compare none.
TEST_F(Replay, AutomaticCaptureLeavesThePublishedLayoutAsItWasDatagramAfterDatagram) {
  const std::vector<std::string> sources{"sim/cockpit2/autopilot/servos_on", "sim/cockpit2/autopilot/heading_status"};
  auto observer = std::make_shared<SeenObserver>(sources);
  make(true, observer);
  std::vector<std::uint64_t> stamps;
  for (int i = 0; i < 12; ++i) {
    // Sent in the first datagrams only, and stale after a gap: then the audit sees it no more.
    const double elapsed = 0.05 * i + (i >= 6 ? 5.0 : 0.0);
    mono = 1000.0 + elapsed;
    std::vector<std::pair<std::string, float>> values = core(100.0F + static_cast<float>(elapsed));
    values.emplace_back(sources[0], static_cast<float>(i % 2));
    if (i < 6) values.emplace_back(sources[1], 2.0F);
    const XPlaneDecodedPacket packet = decode(rref(values));
    ASSERT_FALSE(packet.empty()) << i;
    stamps.push_back(packet.payload.published()->body().get_ref<const Json::object_t&>().layout_stamp());
    ASSERT_EQ(observer->seen.size(), static_cast<std::size_t>(i + 1));
    const Json& seen = observer->seen.back();
    EXPECT_EQ(seen[sources[0]], static_cast<double>(i % 2)) << i;
    EXPECT_EQ(seen.contains(sources[1]), i < 6) << i;
    EXPECT_EQ(seen["_automatic_audit_only_datagram"], false) << i;
    EXPECT_EQ(seen["_field_freshness"][sources[1]]["fresh"], i < 6) << i;
    for (const std::string& key : {sources[0], sources[1], std::string("_automatic_audit_only_datagram")}) {
      EXPECT_FALSE(packet.payload->contains(key)) << i << " " << key;
      EXPECT_FALSE((*packet.payload)["_field_freshness"].contains(key)) << i << " " << key;
    }
  }
  // Two bodies take turns, each written over with the other's values.
  for (std::size_t i = 9; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], stamps[i - 2]) << i;
}

// The LevelUp approach observations read the PFD sources the capture takes out: each
// datagram's read as with the capture off.
TEST_F(Replay, LevelUpApproachObservationsReadTheCapturedSourcesAsWithTheCaptureOff) {
  profiles.profile("levelup", R"({"name": "levelup", "metadata": {"simulator": "xplane"}})");
  const auto replay = [&](bool automatic) {
    make(automatic, nullptr, "levelup");
    std::vector<std::string> observations;
    for (int i = 0; i < 8; ++i) {
      mono = 1000.0 + 0.05 * i;
      std::vector<std::pair<std::string, float>> values = core(100.0F + 0.05F * static_cast<float>(i));
      values.emplace_back("laminar/B738/autopilot/pfd_hdg_mode[0]", static_cast<float>(1 + i % 3));
      values.emplace_back("laminar/B738/autopilot/pfd_alt_mode[0]", 2.0F);
      const XPlaneDecodedPacket packet = decode(rref(values));
      if (packet.empty()) return std::vector<std::string>{"none"};
      EXPECT_NE(packet.payload->contains("laminar/B738/autopilot/pfd_hdg_mode[0]"), automatic);
      observations.push_back(pyjson::dumps((*packet.payload)["_approach_observations"]));
    }
    return observations;
  };
  const std::vector<std::string> off = replay(false);
  const std::vector<std::string> on = replay(true);
  ASSERT_EQ(off.size(), 8U);
  EXPECT_NE(off[0].find("pfd_hdg_mode"), std::string::npos) << off[0];
  EXPECT_EQ(on, off);
}

TEST_F(Replay, RecordedCycleThroughTheRealAdapter) {
  make();
  std::vector<std::string> digests;
  for (const std::string& line : test::fixture_lines("xplane_rref_cycle.jsonl")) {
    const Json record = test::parse_json(line);
    mono = record["mono"].get<double>();
    std::vector<std::pair<std::string, float>> values;
    for (const Json& pair : record["values"]) values.emplace_back(pair[0].get<std::string>(), pair[1].get<float>());
    const XPlaneDecodedPacket packet = decode(rref(values));
    ASSERT_FALSE(packet.empty()) << line;
    const TelemetrySample& s = *packet.sample;
    const auto num = [](const std::optional<double>& v) { return v ? pyfloat::format_fixed(*v, 3) : "None"; };
    const auto flag = [](const std::optional<bool>& v) { return v ? (*v ? "True" : "False") : "None"; };
    digests.push_back("lat=" + num(s.lat) + " ias=" + num(s.ias_kts) + " gs=" + num(s.gs_kts) +
                      " on_ground=" + flag(s.on_ground) + " gear_down=" + flag(s.gear_down) +
                      " parking_brake=" + flag(s.parking_brake_set) + " source_ts=" + num(s.source_ts) +
                      " seq=" + std::to_string(s.listener_packet_sequence.value_or(-1)));
  }
  // The replay does not advance the packet count (the receive loop does), and the gear and
  // brake values of the first datagram have expired three seconds later.
  EXPECT_EQ(testing::PrintToString(digests),
            "{ \"lat=50.033 ias=0.000 gs=0.000 on_ground=True gear_down=True parking_brake=True source_ts=3600.000 seq=1\", "
            "\"lat=50.033 ias=12.500 gs=12.635 on_ground=True gear_down=True parking_brake=False source_ts=3600.050 seq=1\", "
            "\"lat=50.034 ias=145.000 gs=None on_ground=False gear_down=None parking_brake=None source_ts=3603.000 seq=1\" }");
}

// A released payload's freshness map is written over by a later assembly, and a released
// payload of the same leading keys as the last one takes only its members that are no
// planned values: every payload must read exactly as when each is written anew (all kept,
// nothing released), through values expiring, left out, rewound and coming back, each line
// followed by a few datagrams of the position and the clock alone.
TEST_F(Replay, PayloadsWrittenOverReleasedOnesReadAsTheOnesWrittenAnew) {
  const std::vector<std::string> lines = test::fixture_lines("xplane_rref_cycle.jsonl");
  const auto replay = [&](bool keep) {
    make();
    std::vector<XPlaneDecodedPacket> kept;
    std::vector<std::string> texts;
    const auto take = [&](XPlaneDecodedPacket packet) {
      if (packet.payload == nullptr) {
        texts.emplace_back("none");
        return;
      }
      texts.push_back(pyjson::dumps(*packet.payload));
      if (keep) kept.push_back(std::move(packet));
    };
    for (int round = 0; round < 3; ++round) {
      for (const std::string& line : lines) {
        const std::vector<std::pair<std::string, float>> values = cycle_values(line, round);
        take(decode(rref(values)));
        const float clock = values[2].second;
        for (int step = 1; step <= 4; ++step) {
          mono = mono.load() + 0.05;
          take(decode(rref(core(clock + 0.05F * static_cast<float>(step)))));
        }
      }
    }
    return texts;
  };
  const std::vector<std::string> anew = replay(true);
  const std::vector<std::string> written_over = replay(false);
  ASSERT_EQ(written_over.size(), anew.size());
  for (std::size_t i = 0; i < anew.size(); ++i) EXPECT_EQ(written_over[i], anew[i]) << "datagram " << i;
}

// A copy over a released payload of a layout met before leaves the planned values to the
// cache put after it: each payload reads as the one written anew into a fresh body (every
// payload held, so no body is released), datagram by datagram, while values move, stop, go
// stale and are dropped, come back, and while the capture holds its sources back.
TEST_F(Replay, PlannedValuesLeftToThePutReadAsCopiedOnes) {
  using Values = std::vector<std::pair<std::string, float>>;
  const std::string ias = "sim/cockpit2/gauges/indicators/airspeed_kts_pilot";
  const std::string gs = "sim/flightmodel/position/groundspeed";
  const std::string servos = "sim/cockpit2/autopilot/servos_on";
  struct Case {
    const char* name;
    bool capture;
    int datagrams;
    double step_sec;
    // The values of datagram `i` besides the core ones.
    std::function<Values(int i)> values;
  };
  const std::vector<Case> cases{
      {"every value moves in every datagram", false, 60, 0.05,
       [&](int i) {
         return Values{{ias, 120.0F + static_cast<float>(i)}, {gs, 60.0F + 0.5F * static_cast<float>(i)}};
       }},
      {"a value stops, goes stale and comes back", false, 90, 0.25,
       [&](int i) {
         Values v{{gs, 60.0F + static_cast<float>(i)}};
         if (i < 10 || i >= 50) v.emplace_back(ias, 120.0F + static_cast<float>(i % 7));
         return v;
       }},
      {"a value sent in every third datagram only, zeros of both signs in the others", false, 60, 0.05,
       [&](int i) {
         Values v{{gs, i % 2 == 0 ? 0.0F : -0.0F}};
         if (i % 3 == 0) v.emplace_back(ias, 120.0F + static_cast<float>(i));
         return v;
       }},
      {"the capture holds its source back while others move", true, 60, 0.1,
       [&](int i) {
         Values v{{ias, 120.0F + static_cast<float>(i)}};
         if (i % 4 != 3) v.emplace_back(servos, static_cast<float>(i % 2));
         return v;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto replay = [&](bool hold) {
      mono = 1000.0;
      make(c.capture, c.capture ? std::make_shared<SeenObserver>() : nullptr);
      std::vector<XPlaneDecodedPacket> held;
      std::vector<std::string> texts;
      for (int i = 0; i < c.datagrams; ++i) {
        mono = 1000.0 + c.step_sec * i;
        Values values = core(100.0F + static_cast<float>(c.step_sec * i));
        const Values more = c.values(i);
        values.insert(values.end(), more.begin(), more.end());
        XPlaneDecodedPacket packet = decode(rref(values));
        texts.push_back(packet.payload == nullptr ? "none" : pyjson::dumps(*packet.payload));
        if (hold) held.push_back(std::move(packet));
      }
      return texts;
    };
    const std::vector<std::string> anew = replay(true);
    const std::vector<std::string> written_over = replay(false);
    ASSERT_EQ(written_over.size(), anew.size());
    for (std::size_t i = 0; i < anew.size(); ++i) EXPECT_EQ(written_over[i], anew[i]) << "datagram " << i;
  }
}

// Each published map finds every entry it holds by its key at the place the entry stands,
// as a search of its entries in order does, and none it does not hold, datagram by datagram
// (each map's index taken from the last one's where the same keys were appended): while a
// dataref is first sent between the others, values go stale and come back, the capture holds
// its sources back, and across a change to another plan of the same datarefs and back.
TEST_F(Replay, EachPublishedMapFindsItsEntriesWhereTheyStand) {
  using Values = std::vector<std::pair<std::string, float>>;
  const std::string ias = "sim/cockpit2/gauges/indicators/airspeed_kts_pilot";
  const std::string gs = "sim/flightmodel/position/groundspeed";
  const std::string servos = "sim/cockpit2/autopilot/servos_on";
  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "with the capture" : "without the capture");
    // The same datarefs at other addresses: a plan of another listener of the profile.
    make(capture, capture ? std::make_shared<SeenObserver>() : nullptr);
    const auto other = listener->subscription_plan();
    mono = 1000.0;
    make(capture, capture ? std::make_shared<SeenObserver>() : nullptr);
    const auto own = listener->subscription_plan();
    std::size_t checked = 0;
    for (int i = 0; i < 90; ++i) {
      if (i == 35) {
        ASSERT_FALSE(listener->install_plan(other).has_value());
      }
      if (i == 55) {
        ASSERT_FALSE(listener->install_plan(own).has_value());
      }
      mono = 1000.0 + 0.1 * i;
      Values values = core(100.0F + 0.1F * static_cast<float>(i));
      if (i < 15 || i >= 70) values.emplace_back(ias, 120.0F + static_cast<float>(i % 5));
      if (i >= 10) values.emplace_back(gs, 60.0F + static_cast<float>(i));
      if (capture && i % 4 != 3) values.emplace_back(servos, static_cast<float>(i % 2));
      const XPlaneDecodedPacket packet = decode(rref(values));
      if (packet.empty()) continue;
      const FieldFreshnessMap* map = packet.payload.published()->freshness();
      ASSERT_NE(map, nullptr) << "datagram " << i;
      const std::span<const FieldFreshnessMap::Item> items = map->items();
      for (std::size_t place = 0; place < items.size(); ++place) {
        const std::string_view key = items[place].first;
        const auto first = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.first == key; });
        ASSERT_EQ(map->find(key), &first->second) << "datagram " << i << " " << key;
      }
      EXPECT_EQ(map->find("sim/not/subscribed"), nullptr) << "datagram " << i;
      EXPECT_EQ(map->find(servos), nullptr) << "datagram " << i;
      ++checked;
    }
    EXPECT_GT(checked, 80U);
  }
}

// A published map points at the records its decode kept, and later decodes bring records of
// their own up to date, some in blocks that released payloads gave back: a payload still held
// reads as when it was published whenever its JSON is first asked for.
TEST_F(Replay, PayloadsHeldUnreadWhileLaterOnesComeReadAsWhenPublished) {
  const std::vector<std::string> lines = test::fixture_lines("xplane_rref_cycle.jsonl");
  const auto replay = [&](bool read_at_once) {
    make();
    std::vector<XPlaneDecodedPacket> held;  // every other payload; the rest are released
    std::vector<std::string> texts;
    std::size_t published = 0;
    for (int round = 0; round < 3; ++round) {
      for (const std::string& line : lines) {
        XPlaneDecodedPacket packet = decode(rref(cycle_values(line, round)));
        if (packet.payload == nullptr || published++ % 2 == 1) continue;
        if (read_at_once) texts.push_back(pyjson::dumps(*packet.payload));
        held.push_back(std::move(packet));
      }
    }
    if (!read_at_once) {
      for (const XPlaneDecodedPacket& packet : held) texts.push_back(pyjson::dumps(*packet.payload));
    }
    return texts;
  };
  const std::vector<std::string> at_once = replay(true);
  const std::vector<std::string> later = replay(false);
  ASSERT_EQ(later.size(), at_once.size());
  for (std::size_t i = 0; i < at_once.size(); ++i) EXPECT_EQ(later[i], at_once[i]) << "held payload " << i;
}

// Every published payload, the sample written from it and the landing rows, over the recorded
// cycle in both capture modes with a DATA datagram between RREF ones, read exactly as the
// listener wrote them when each payload was written whole per datagram. The fixture holds
// each text's length and 64-bit FNV-1a digest, one line a datagram.
TEST_F(Replay, PublishedPayloadsReadAsTheRecordedOnes) {
  const auto digest = [](const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    return std::to_string(text.size()) + ":" + std::to_string(hash);
  };
  const std::vector<std::string> lines = test::fixture_lines("xplane_rref_cycle.jsonl");
  std::string data = "DATA*" + test::le32(20);
  for (float v : {50.1F, 8.1F, 1200.0F, 300.0F, 0.0F, 0.0F, 0.0F, 0.0F}) data += test::le_float(v);
  std::vector<std::string> got;
  for (const bool automatic : {false, true}) {
    make(automatic, automatic ? std::make_shared<SeenObserver>() : nullptr);
    for (int round = 0; round < 3; ++round) {
      for (const std::string& line : lines) {
        std::vector<std::pair<std::string, float>> values = cycle_values(line, round);
        if (automatic) values.emplace_back("sim/cockpit2/autopilot/servos_on", 1.0F);
        const XPlaneDecodedPacket packet = round == 2 && &line == &lines.front() ? decode(data) : decode(rref(values));
        got.push_back(packet.empty() ? "none"
                                     : digest(pyjson::dumps(*packet.payload)) + " " +
                                           digest(packet.sample->to_dict_text()));
      }
    }
    std::string rows;
    for (const Json& row : listener->landing_evidence_samples_since(0)) {
      Json kept = row;
      kept.erase("evidence_sequence");  // process-wide numbering
      rows += pyjson::dumps(kept) + "\n";
    }
    got.push_back("landing " + digest(rows));
  }
  const std::vector<std::string> want = test::fixture_lines("xplane_published_payload_digests.txt");
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "datagram " << i;
}

// Each landing row, written from its inputs once the datagrams after it came and its payload
// is gone, reads as the projection of its own sample and payload, while the gear and load
// datarefs come and go, go stale, and come back.
TEST_F(Replay, EachLandingRowIsTheProjectionOfItsSampleAndPayload) {
  make();
  std::vector<std::string> want;
  for (int i = 0; i < 120; ++i) {
    mono = mono.load() + (i % 30 == 29 ? 3.0 : 0.05);
    std::vector<std::pair<std::string, float>> values = core(3600.0F + 0.05F * static_cast<float>(i));
    values.emplace_back("sim/flightmodel/failures/onground_any", i >= 40 ? 1.0F : 0.0F);
    for (std::size_t gear = 0; gear < RAW_GEAR_WOW_SOURCES.size(); ++gear) {
      const bool away = i >= 60 && i < 90;
      if (!away && (i + static_cast<int>(gear)) % 3 != 0) {
        values.emplace_back(std::string(RAW_GEAR_WOW_SOURCES[gear]), i >= 40 + static_cast<int>(gear) ? 1.0F : 0.0F);
      }
    }
    if (i % 2 == 0 && i < 100) values.emplace_back("sim/flightmodel2/misc/gforce_normal", 1.0F + 0.01F * static_cast<float>(i));
    const XPlaneDecodedPacket packet = decode(rref(values));
    ASSERT_FALSE(packet.empty()) << i;
    const Json payload = *packet.payload;
    want.push_back(pyjson::dumps(compact_landing_sensor_projection(*packet.sample, &payload, "rref")));
  }
  std::vector<std::string> got;
  for (Json row : listener->landing_evidence_samples_since(0)) {
    row.erase("evidence_sequence");  // process-wide numbering
    got.push_back(pyjson::dumps(row));
  }
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "datagram " << i;
  // The entries were there to be read: fresh gear, and a stale one once it went away.
  EXPECT_NE(want[50].find(R"("raw_gear_wow_fresh": [true, true, true])"), std::string::npos) << want[50];
  EXPECT_NE(want[89].find(R"("raw_gear_wow_fresh": [false, false, false])"), std::string::npos) << want[89];
}

// An observation kept while later datagrams come names its own time and ages in every
// payload, also past the trimming of the time texts, and expires on its own limit.
TEST_F(Replay, AnObservationNotSentAgainAgesInEachPayloadAndKeepsItsTime) {
  make();
  const std::string ias = "sim/cockpit2/gauges/indicators/airspeed_kts_pilot";
  std::vector<std::pair<std::string, float>> first = core(100.0F);
  first.emplace_back(ias, 140.0F);
  // Nothing holds that payload (or the time texts it reads) on.
  const Json observed_at = [&] {
    const XPlaneDecodedPacket observed = decode(rref(first));
    return observed.empty() ? Json() : (*observed.payload)["_field_freshness"][ias]["last_observed_at"];
  }();
  ASSERT_TRUE(observed_at.is_string());
  std::vector<std::string> seen;
  for (int i = 1; i <= 300; ++i) {  // each datagram's own observation time
    mono = 1000.0 + 0.05 * i;
    const XPlaneDecodedPacket later = decode(rref(core(100.0F + 0.05F * static_cast<float>(i))));
    ASSERT_FALSE(later.empty());
    if (i % 25 != 0) continue;
    const Json& entry = (*later.payload)["_field_freshness"][ias];
    EXPECT_EQ(entry["last_observed_at"], observed_at) << i;
    seen.push_back(pyfloat::py_str(entry["age_sec"]) + " " + entry["status"].get<std::string>() + " " +
                   entry["reason"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1.25 observed observed", "2.5 observed observed", "3.75 stale expired",
                                            "5.0 stale expired", "6.25 stale expired", "7.5 stale expired",
                                            "8.75 stale expired", "10.0 stale expired", "11.25 stale expired",
                                            "12.5 stale expired", "13.75 stale expired", "15.0 stale expired"}));
}

// The time texts turn over every few hundred observation times; the records kept across a
// turn (one value resent each datagram, one that ages for ten of them) read in every payload
// as those of a listener that saw only the datagrams since that value was last sent.
TEST_F(Replay, RecordsKeptAcrossTheTurnOfTheTimeTextsReadAsAFreshListenersOnes) {
  const std::string ias = "sim/cockpit2/gauges/indicators/airspeed_kts_pilot";
  const std::string gs = "sim/flightmodel/position/groundspeed";
  constexpr int kAging = 10;  // datagrams between two of `gs`
  const auto datagram = [&](int i) {
    std::vector<std::pair<std::string, float>> values = core(100.0F + 0.05F * static_cast<float>(i));
    values.emplace_back(ias, 140.0F + static_cast<float>(i % 7));
    if (i % kAging == 0) values.emplace_back(gs, 150.0F);
    return values;
  };
  // The entries of the datarefs sent (all of them in the first datagram); the packet's place
  // in its run is each listener's own.
  const auto entries = [&](const XPlaneDecodedPacket& packet) {
    if (packet.empty()) return std::string("none");
    std::string text;
    for (const auto& [dataref, value] : datagram(0)) {
      Json entry = packet.payload->at("_field_freshness").at(dataref);
      entry.erase("last_observed_packet_sequence");
      text += dataref + " " + pyjson::dumps(entry) + "\n";
    }
    return text;
  };
  make();
  std::unique_ptr<XPlaneUdpTelemetryListener> all = std::move(listener);
  std::unique_ptr<XPlaneUdpTelemetryListener> fresh;
  for (int i = 0; i < 300; ++i) {  // each datagram's own observation time: a turn
    if (i % kAging == 0) {
      make();
      fresh = std::move(listener);
    }
    mono = 1000.0 + 0.05 * i;
    listener.swap(all);
    const std::string seen = entries(decode(rref(datagram(i))));
    listener.swap(all);
    listener.swap(fresh);
    const std::string only_new = entries(decode(rref(datagram(i))));
    listener.swap(fresh);
    ASSERT_EQ(seen, only_new) << "datagram " << i;
  }
}

// A field's entry is its oldest candidate's (the first of equally old ones), listing its
// candidates in the row's order; a field whose value was taken chooses among its fresh ones
// while there are any, a field without a value among all, stale ones too.
TEST_F(Replay, AFieldNamesItsOldestCandidateAmongTheOnesItChoosesFrom) {
  const std::string burning = "sim/flightmodel2/engines/engine_is_burning_fuel[0]";
  const std::string running = "sim/flightmodel/engine/ENGN_running[0]";
  const std::string n1 = "sim/cockpit2/engine/indicators/N1_percent[0]";
  const std::string flap = "sim/cockpit2/controls/flap_ratio";
  const std::string handle = "sim/flightmodel2/controls/flap_handle_deploy_ratio";
  struct Case {
    const char* name;
    std::vector<std::string> first;  // sent at 0 s
    std::vector<std::string> later;  // sent at `at`, when the entry is read
    double at;
    std::string field;
    std::string source;
    std::vector<std::string> sources;
  };
  const std::vector<Case> cases{
      {.name = "equally old: the first",
       .first = {running, n1},
       .later = {burning},
       .at = 1.0,
       .field = "engine_running[0]",
       .source = running,
       .sources = {burning, running, n1}},
      {.name = "the oldest, last in the row",
       .first = {n1},
       .later = {burning, running},
       .at = 1.0,
       .field = "engine_running[0]",
       .source = n1,
       .sources = {burning, running, n1}},
      {.name = "no value: a stale one too",
       .first = {n1},
       .later = {burning},
       .at = 4.0,
       .field = "engine_running[0]",
       .source = n1,
       .sources = {burning, n1}},
      {.name = "a value: its fresh ones",
       .first = {handle},
       .later = {flap},
       .at = 4.0,
       .field = "flap_ratio",
       .source = flap,
       .sources = {flap}},
      {.name = "a value, none fresh: all",
       .first = {handle, flap},
       .later = {},
       .at = 4.0,
       .field = "flap_ratio",
       .source = flap,
       .sources = {flap, handle}},
  };
  for (const Case& c : cases) {
    make();
    const auto send = [&](double at, const std::vector<std::string>& datarefs) {
      mono = 1000.0 + at;
      std::vector<std::pair<std::string, float>> values = core(100.0F + static_cast<float>(at));
      for (const std::string& dataref : datarefs) values.emplace_back(dataref, 0.5F);
      return decode(rref(values));
    };
    ASSERT_FALSE(send(0.0, c.first).empty()) << c.name;
    const XPlaneDecodedPacket packet = send(c.at, c.later);
    ASSERT_FALSE(packet.empty()) << c.name;
    const Json& entry = (*packet.payload)["_field_freshness"][c.field];
    EXPECT_EQ(entry["source"], c.source) << c.name;
    EXPECT_EQ(entry["sources"], Json(c.sources)) << c.name;
  }
}

// The engine aggregates list the same sources, so their rows choose together: each names, as
// a field alone would, its oldest candidate among the fresh ones while it has a value, else
// among all, listing at most eight, while the sources arrive at their own rates, go stale,
// stay away and come back. The expectation is worked out from each payload's own entries.
TEST_F(Replay, RowsOfOneSourceListEachChooseAsAFieldAlone) {
  std::vector<std::string> running;
  std::vector<std::string> reverser;
  for (int engine = 0; engine < 4; ++engine) {
    const std::string at = "[" + std::to_string(engine) + "]";
    for (const char* name : {"sim/flightmodel2/engines/engine_is_burning_fuel", "sim/flightmodel/engine/ENGN_running",
                             "sim/cockpit2/engine/indicators/N1_percent"}) {
      running.push_back(name + at);
    }
    for (const char* name : {"sim/cockpit2/annunciators/reverser_on", "sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio",
                             "sim/flightmodel2/engines/thrust_reverser_deploy_ratio"}) {
      reverser.push_back(name + at);
    }
  }
  const std::vector<std::pair<const std::vector<std::string>*, std::vector<std::string>>> lists{
      {&running,
       {"engine_running", "engine_count_running", "engines_running_count", "any_engine_running", "all_engines_running",
        "all_engines_off"}},
      {&reverser,
       {"reverser_deployed", "reverser_deployed_by_engine", "reverser_ratio_by_engine", "reverser_in_transit_by_engine"}},
  };
  // Source j is sent every (j % 7 + 1) steps of half a second, and engine 2's not at all from
  // step 12 to 24, nor any reverser source from step 30 to 36; the ones sent first come late.
  const auto sent = [](std::size_t j, int step, bool reverser_source) {
    if (j / 3 == 2 && step >= 12 && step < 24) return false;
    if (reverser_source && step >= 30 && step < 36) return false;
    return step >= static_cast<int>(j % 5) && (step + static_cast<int>(j)) % static_cast<int>(j % 7 + 1) == 0;
  };
  make();
  int differing = 0;  // datagrams where rows of one list chose among different candidates
  for (int step = 0; step < 48; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    mono = 1000.0 + 0.5 * step;
    std::vector<std::pair<std::string, float>> values = core(100.0F + 0.5F * static_cast<float>(step));
    for (std::size_t j = 0; j < running.size(); ++j) {
      if (sent(j, step, false)) values.emplace_back(running[j], (step + j) % 3 == 0 ? 0.0F : 1.0F);
      if (sent(j, step, true)) values.emplace_back(reverser[j], (step + j) % 4 == 0 ? 1.0F : 0.0F);
    }
    const XPlaneDecodedPacket packet = decode(rref(values));
    ASSERT_FALSE(packet.empty());
    const Json& payload = *packet.payload;
    const Json& map = payload["_field_freshness"];
    for (const auto& [sources, fields] : lists) {
      std::vector<std::string> choices;
      for (const std::string& field : fields) {
        SCOPED_TRACE(field);
        ASSERT_TRUE(telemetry_sample_field(field).has_value());
        const std::optional<Choice> choice = fresh_choice(payload, *packet.sample, field, *sources);
        if (!choice) continue;
        ASSERT_TRUE(map.contains(field));
        EXPECT_EQ(map[field]["source"], choice->source);
        EXPECT_EQ(map[field]["sources"], choice->listed);
        choices.push_back(pyjson::dumps(choice->listed));
      }
      if (std::adjacent_find(choices.begin(), choices.end(), std::not_equal_to<>()) != choices.end()) ++differing;
    }
  }
  EXPECT_GT(differing, 0);  // the stream reaches rows of one list choosing among different ones
}

// Every row of the source table names, datagram by datagram, what a fresh look at the
// payload's own entries gives: its oldest candidate among the fresh ones while its field has
// a value, else among all, listing at most eight; a representative row without one names its
// first planned source, never observed; any other row has no entry. The sources come at their
// own rates, go stale, leave the map for a while (so the entries after them stand elsewhere)
// and come back, with a DATA datagram (a map of other keys) now and then, across a change to
// another plan of the same datarefs and back, while a payload taken early is kept and still
// reads as when it was published.
TEST_F(Replay, EveryRowNamesWhatThePayloadsOwnEntriesGiveWhileTheyMove) {
  make();
  const auto other = listener->subscription_plan();  // the same datarefs at other addresses
  make();
  const auto own = listener->subscription_plan();
  const xplane_listener::FreshnessSourceTable table = xplane_listener::normalized_sources(*own, false);
  std::vector<std::string> sources;  // each planned source of the table once, in its order
  for (const auto& [field, row] : table) {
    for (const std::string& source : row) {
      if (own->find(std::string_view(source)) == nullptr) continue;
      if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
    }
  }
  ASSERT_GT(sources.size(), 60U);
  const std::vector<std::string>& representative = xplane_listener::catalog().freshness_representative_fields;
  // Source j is sent every (j % 5 + 1) steps of half a second; every third one is away from
  // step 14 to 26, and every seventh from step 30 on.
  const auto sent = [](std::size_t j, int step) {
    if (j % 3 == 1 && step >= 14 && step < 26) return false;
    if (j % 7 == 2 && step >= 30) return false;
    return (step + static_cast<int>(j)) % static_cast<int>(j % 5 + 1) == 0;
  };
  XPlaneDecodedPacket kept;
  std::string kept_text;
  std::size_t chosen = 0;
  std::size_t never_observed = 0;
  for (int step = 0; step < 50; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    if (step == 20) {
      ASSERT_FALSE(listener->install_plan(other).has_value());
    }
    if (step == 36) {
      ASSERT_FALSE(listener->install_plan(own).has_value());
    }
    mono = 1000.0 + 0.5 * step;
    if (step % 6 == 5) {
      std::string data = "DATA*" + test::le32(20);
      for (float v : {50.0F, 8.0F, 1200.0F, 300.0F, 0.0F, 0.0F, 0.0F, 0.0F}) data += test::le_float(v);
      ASSERT_FALSE(decode(data).empty());
      mono = mono + 0.1;
    }
    std::vector<std::pair<std::string, float>> values = core(100.0F + 0.5F * static_cast<float>(step));
    for (std::size_t j = 0; j < sources.size(); ++j) {
      if (sent(j, step)) values.emplace_back(sources[j], (step + static_cast<int>(j)) % 3 == 0 ? 0.0F : 1.0F);
    }
    XPlaneDecodedPacket packet = decode(rref(values));
    ASSERT_FALSE(packet.empty());
    const Json& payload = *packet.payload;
    const Json& map = payload["_field_freshness"];
    for (const auto& [field, row] : table) {
      if (field == "vs_fpm" || field == "vertical_g") continue;  // marked after they are chosen
      SCOPED_TRACE(field);
      const std::optional<Choice> choice = fresh_choice(payload, *packet.sample, field, row);
      if (!choice) {
        if (std::find(representative.begin(), representative.end(), field) == representative.end()) {
          EXPECT_FALSE(map.contains(field));
          continue;
        }
        const auto planned = std::find_if(row.begin(), row.end(), [&](const std::string& source) {
          return own->find(std::string_view(source)) != nullptr;
        });
        if (planned == row.end()) continue;
        ASSERT_TRUE(map.contains(field));
        EXPECT_EQ(map[field].value("source", Json()), *planned);
        EXPECT_EQ(map[field].value("reason", Json()), "never_observed");
        ++never_observed;
        continue;
      }
      ASSERT_TRUE(map.contains(field));
      EXPECT_EQ(map[field].value("source", Json()), choice->source);
      EXPECT_EQ(map[field].value("sources", Json()), choice->listed);
      ++chosen;
    }
    if (step == 8) {
      kept_text = pyjson::dumps(payload);
      kept = std::move(packet);
    }
  }
  EXPECT_EQ(pyjson::dumps(*kept.payload), kept_text);
  EXPECT_GT(chosen, 1000U);
  EXPECT_GT(never_observed, 0U);
}

// A published payload's map is written on demand from records whose texts point into the
// plan, the run's time texts and the source table (a DATA payload's entries also into its
// own map's JSON): a payload held past a re-plan, past the trimming of the time texts and
// past the listener itself reads as one read at once.
TEST_F(Replay, APayloadHeldPastItsListenerReadsAsWhenItWasPublished) {
  // Position, and vertical speed with the load factor (entries of the DATA map itself).
  std::string data = "DATA*" + test::le32(20);
  for (float v : {50.1F, 8.1F, 1200.0F, 300.0F, 0.0F, 0.0F, 0.0F, 0.0F}) data += test::le_float(v);
  data += test::le32(4);
  for (float v : {0.0F, -650.0F, 1.1F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F}) data += test::le_float(v);
  bool held_data = false;
  const auto held_text = [&](bool outlive) {
    make();
    if (held_data) (void)decode(rref(core(100.0F)));
    const XPlaneDecodedPacket held = decode(held_data ? data : rref(core(100.0F)));
    if (!outlive) return pyjson::dumps(*held.payload) + pyjson::dumps(held.sample->field_freshness.to_json());
    EXPECT_FALSE(listener->set_sensor_audit(std::make_shared<SeenObserver>()).has_value());
    for (int i = 1; i <= 300; ++i) {  // each datagram's own observation time
      mono = 1000.0 + 0.05 * i;
      (void)decode(rref(core(100.0F + 0.05F * static_cast<float>(i))));
    }
    listener.reset();
    mono = 1000.0;
    return pyjson::dumps(*held.payload) + pyjson::dumps(held.sample->field_freshness.to_json());
  };
  for (const bool data_datagram : {false, true}) {
    SCOPED_TRACE(data_datagram ? "DATA" : "RREF");
    held_data = data_datagram;
    const std::string at_once = held_text(false);
    EXPECT_EQ(held_text(true), at_once);
  }
}

// The evidence records of a sample hold the freshness entries they read (shared with the
// decode's records, not copied): taken from the sample and kept past its payload, later
// datagrams, a re-plan, the trimming of the time texts and the listener, they read as at once.
TEST_F(Replay, EvidenceKeptPastItsPayloadReadsAsWhenItWasTaken) {
  const std::vector<std::string> lines = test::fixture_lines("xplane_rref_cycle.jsonl");
  // The recorded cycle with the weights the weight-and-balance evidence reads.
  const auto weighed = [&](const std::string& line, int round) {
    std::vector<std::pair<std::string, float>> values = cycle_values(line, round);
    values.emplace_back("sim/flightmodel/weight/m_total", 61000.0F);
    values.emplace_back("sim/flightmodel/weight/m_fixed", 9000.0F);
    return rref(values);
  };
  const auto kept_text = [&](bool outlive) {
    make();
    std::optional<TelemetrySample> held;
    for (const std::string& line : lines) {
      const XPlaneDecodedPacket packet = decode(weighed(line, 0));
      if (!packet.empty()) held = *packet.sample;
    }
    EXPECT_TRUE(held.has_value());
    if (!held) return std::string();
    TelemetrySample& kept = *held;
    kept.field_freshness = std::nullopt;  // the evidence alone holds what it read
    if (!outlive) return kept.to_dict_text();
    EXPECT_FALSE(listener->set_sensor_audit(std::make_shared<SeenObserver>()).has_value());
    for (std::size_t i = 0; i < 300; ++i) {  // later rounds: each datagram's own observation time
      (void)decode(weighed(lines[i % lines.size()], 1 + static_cast<int>(i / lines.size())));
    }
    listener.reset();
    return kept.to_dict_text();
  };
  const std::string at_once = kept_text(false);
  EXPECT_NE(at_once.find("\"last_observed_at\""), std::string::npos);  // it holds freshness entries
  EXPECT_EQ(kept_text(true), at_once);
}

}  // namespace
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
namespace {

class RecordingProbe : public NavFmaProbePort {
 public:
  bool start(std::string_view) override { return true; }
  void record_start_error(std::string_view) override {}
  Json diagnostics() const override {
    return test::parse_json(R"({"research_profile_status": "SUPPORTED", "probe_session_id": "s1", "output_dir": "/tmp/p",
        "current_path": "", "writer_error": "", "dropped": 0, "candidate_catalog_count": 2,
        "candidate_sources_in_subscription_index": 2, "probe_only_subscription_count": 1,
        "already_existing_subscription_count": 1, "missing_candidate_count": 0})");
  }
  void stop(std::string_view, double) override {}
  bool active() const override { return true; }
  std::vector<std::string> extra_datarefs(std::string_view) const override { return {"probe/only"}; }
  std::vector<std::string> candidate_datarefs() const override { return {"probe/only", "sim/flightmodel/position/phi"}; }
  void set_subscription_accounting(const Json&) override {}
  void observe_packet(std::span<const std::pair<std::int64_t, double>> values,
                      std::span<const std::pair<std::int64_t, std::string>>, const NavFmaProbePacket& packet) override {
    packets.push_back(packet);
    counts.push_back(values.size());
  }
  std::vector<NavFmaProbePacket> packets;
  std::vector<std::size_t> counts;
};

TEST_F(Replay, ProbeOnlyDatagramsFeedTheProbeAlone) {
  XPlaneUdpListenerOptions o;
  o.profile_loader = std::make_shared<ProfileLoader>(profiles.dir());
  o.automatic_fma_enabled = false;
  auto probe = std::make_shared<RecordingProbe>();
  o.nav_fma_probe = probe;
  o.clocks.monotonic = [] { return 1234.5678901234; };
  o.clocks.wall = [] { return 0.5; };
  listener = std::make_unique<XPlaneUdpTelemetryListener>(std::move(o));
  ASSERT_FALSE(listener->install_plan().has_value());
  EXPECT_TRUE(listener->decode_packet(rref({{"probe/only", 3.0F}})).empty());
  ASSERT_EQ(probe->packets.size(), 1U);
  EXPECT_EQ(probe->packets[0].monotonic_ns, 1234567890123);
  EXPECT_EQ(probe->packets[0].utc_timestamp, "1970-01-01T00:00:00.500000Z");
  EXPECT_EQ(probe->packets[0].aircraft_icao, std::nullopt);
  // A mixed datagram is assembled; the probe sees all its values, the payload none of the
  // probe-only ones.
  std::vector<std::pair<std::string, float>> values = core(100.0F);
  values.emplace_back("probe/only", 4.0F);
  const XPlaneDecodedPacket packet = decode(rref(values));
  ASSERT_FALSE(packet.empty());
  EXPECT_EQ(probe->counts.back(), 4U);
  EXPECT_FALSE(packet.payload->contains("probe/only"));
}

TEST_F(Replay, IdentityRejectionsAreLoggedAtMostEvery30Seconds) {
  make();
  const auto rejections = [&] {
    int n = 0;
    for (const std::string& line : listener->drain_logs(500)) n += line.rfind("X-Plane aircraft identity candidate rejected:", 0) == 0;
    return n;
  };
  ASSERT_FALSE(decode(rref(core(100.0F))).empty());
  const auto first = listener->drain_logs();
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0], "X-Plane aircraft identity candidate rejected: reason=stale_identity_rejected, stable_icao=unknown, "
                      "field_changes={}.");
  mono = 1029.9;
  (void)decode(rref(core(129.9F)));
  EXPECT_EQ(rejections(), 0);
  mono = 1030.0;
  (void)decode(rref(core(130.0F)));
  EXPECT_EQ(rejections(), 1);
}

}  // namespace
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
namespace {

TEST_F(Replay, AFailingAdapterPassPublishesNothingAndSaysWhy) {
  std::atomic<bool> broken{true};
  adapters::XPlaneAdapterOptions adapter_options;
  adapter_options.profiles_dir = profiles.dir();
  adapter_options.monotonic_clock = [&broken] {
    if (broken) throw std::runtime_error("profile clock unavailable");
    return 0.0;
  };
  XPlaneUdpListenerOptions o;
  o.profile_loader = std::make_shared<ProfileLoader>(profiles.dir());
  o.adapter = std::make_shared<adapters::XPlaneTelemetryAdapter>(std::move(adapter_options));
  o.automatic_fma_enabled = false;
  o.clocks.monotonic = [this] { return mono.load(); };
  o.clocks.wall = [this] { return 1700000000.0 + mono.load(); };
  listener = std::make_unique<XPlaneUdpTelemetryListener>(std::move(o));
  ASSERT_FALSE(listener->install_plan().has_value());
  (void)listener->drain_logs();

  EXPECT_TRUE(listener->decode_packet(rref(core(100.0F))).empty());
  EXPECT_EQ(listener->status().last_error, "X-Plane payload normalize failed: profile clock unavailable");
  EXPECT_TRUE(has_log(listener->drain_logs(), "X-Plane payload normalize failed: profile clock unavailable"));
  EXPECT_TRUE(listener->landing_evidence_samples_since(0).empty());
  // The values of the failed datagram stay cached: the next one completes the snapshot
  // with its clock alone.
  broken = false;
  mono = 1000.05;
  const XPlaneDecodedPacket next = decode(rref({{"sim/time/total_running_time_sec", 100.05F}}));
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next.sample->lat, 50.0);
  EXPECT_EQ(listener->landing_evidence_samples_since(0).size(), 1U);
}

std::vector<std::pair<std::string, float>> identity_values(std::string_view icao, std::string_view description,
                                                           std::string_view tail_number = "") {
  std::vector<std::pair<std::string, float>> bytes;
  const auto add = [&](std::string_view base, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      bytes.emplace_back(std::string(base) + "[" + std::to_string(i) + "]", static_cast<float>(text[i]));
    }
    bytes.emplace_back(std::string(base) + "[" + std::to_string(text.size()) + "]", 0.0F);
  };
  add("sim/aircraft/view/acf_ICAO", icao);
  add("sim/aircraft/view/acf_author", "Tester");
  add("sim/aircraft/view/acf_descrip", description);
  add("sim/aircraft/view/acf_ui_name", description);
  add("sim/aircraft/view/acf_tailnum", tail_number);
  return bytes;
}

// While no identity is stable (here the aircraft sends no identity bytes at all) the
// registered probes' values stay out of every payload, which otherwise reads as if they
// had never been sent: the same members in the same order.
TEST_F(Replay, ProbeValuesStayOutOfThePayloadWhileNoIdentityIsStable) {
  profiles.profile("zibo", R"({"name": "zibo", "metadata": {"simulator": "xplane",
      "xplane_detection": {"probes": ["zibo/probe_a", "zibo/probe_b", "zibo/probe_c"]}}})");
  const auto payload_keys = [&](bool with_probes) {
    make();
    std::vector<std::string> keys;
    for (int datagram = 0; datagram < 2; ++datagram) {
      mono = 1000.0 + 0.05 * datagram;
      std::vector<std::pair<std::string, float>> values{{"zibo/probe_a", 1.0F}, {"sim/flightmodel/position/phi", 2.0F}};
      for (const auto& value : core(100.0F + 0.05F * static_cast<float>(datagram))) values.push_back(value);
      values.emplace_back("zibo/probe_b", 3.0F);
      values.emplace_back("sim/flightmodel/position/hpath", 91.0F);
      values.emplace_back("zibo/probe_c", 4.0F);
      if (!with_probes) {
        std::erase_if(values, [](const auto& value) { return value.first.rfind("zibo/", 0) == 0; });
      }
      const XPlaneDecodedPacket packet = decode(rref(values));
      if (packet.empty()) return std::vector<std::string>{"nothing published"};
      EXPECT_NE((*packet.payload)["aircraft_identity_state"], "stable");
      for (auto it = packet.payload->begin(); it != packet.payload->end(); ++it) keys.push_back(it.key());
    }
    return keys;
  };
  const std::vector<std::string> without = payload_keys(false);
  EXPECT_EQ(payload_keys(true), without);
  EXPECT_TRUE(std::find(without.begin(), without.end(), "sim/flightmodel/position/hpath") != without.end());
}

// The identity read from each datagram's bytes and their freshness: bytes resent the same,
// bytes left to expire and sent again the same, then another aircraft's bytes (one
// listener, steps in order).
TEST_F(Replay, TheIdentityFollowsTheBytesAndTheirFreshnessDatagramAfterDatagram) {
  make();
  const auto with_identity = [&](float clock, std::string_view icao) {
    std::vector<std::pair<std::string, float>> values = core(clock);
    for (auto& byte : identity_values(icao, "Aircraft " + std::string(icao))) values.push_back(std::move(byte));
    return rref(values);
  };
  ASSERT_FALSE(decode(with_identity(100.0F, "A320")).empty());
  const double limit =
      listener->latest_payload()->at("_field_freshness").at("sim/aircraft/view/acf_ICAO[0]").at("freshness_limit_sec").get<double>();
  struct Step {
    const char* what;
    double mono;
    const char* icao;  // nullptr: the bytes are not sent
    const char* expected;  // state, the icao's freshness, the payload's "aircraft_icao"
  };
  const std::vector<Step> steps{
      {"the same bytes again", 1000.05, "A320", "stable fresh A320"},
      {"no bytes, still fresh", 1000.1, nullptr, "stable fresh A320"},
      {"no bytes, expired", 1000.1 + limit, nullptr, "stable missing A320"},
      {"still expired", 1000.15 + limit, nullptr, "stable missing A320"},
      {"the same bytes after they expired", 1000.16 + limit, "A320", "stable fresh A320"},
      {"no bytes, fresh again", 1000.17 + limit, nullptr, "stable fresh A320"},
      {"another aircraft", 1000.2 + limit, "B738", "reload_suspected fresh A320"},
      {"the other aircraft again: reload", 1000.25 + limit, "B738", "invalidated fresh -"},
      {"the other aircraft after the reload", 1000.3 + limit, "B738", "refreshing fresh -"},
      {"the other aircraft, confirmed", 1000.35 + limit, "B738", "stable fresh B738"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    mono = step.mono;
    const auto clock = static_cast<float>(100.0 + (step.mono - 1000.0));
    const XPlaneDecodedPacket packet = decode(step.icao != nullptr ? with_identity(clock, step.icao) : rref(core(clock)));
    ASSERT_FALSE(packet.empty());
    const Json& identity = packet.payload->at("_aircraft_identity");
    const auto icao = packet.payload->find("aircraft_icao");
    EXPECT_EQ(identity.at("state").get<std::string>() + " " + identity.at("per_field_freshness").at("icao").get<std::string>() +
                  " " + (icao == packet.payload->end() ? "-" : icao->get<std::string>()),
              step.expected);
  }
}

// Payloads written over spares (bodies readers let go of, one or several datagrams old)
// carry the identity their own datagram settled, as payloads that never meet a spare do
// (a reader keeps every one): while the identity collects, stays, loses and regains its
// bytes' freshness and changes aircraft.
TEST_F(Replay, TheIdentityOfPayloadsWrittenOverSparesReadsAsTheirOwn) {
  struct Step {
    double after_sec;  // since the last step, in units of the identity bytes' freshness limit
    const char* icao;  // nullptr: the bytes are not sent
    const char* tail_number;
  };
  // Runs of steady datagrams between the changes, so that copies over spares settle first.
  std::vector<Step> steps;
  const auto run_of = [&](std::size_t count, const char* icao, const char* tail_number, double first_after = 0.01) {
    for (std::size_t i = 0; i < count; ++i) steps.push_back({i == 0 ? first_after : 0.01, icao, tail_number});
  };
  run_of(8, "A320", "D-ABCD");
  // Another tail number of the same length: the same members, the identity changes twice.
  run_of(6, "A320", "D-ABCE");
  run_of(6, "A320", "D-ABCD");
  run_of(6, nullptr, "");
  run_of(6, nullptr, "", 1.05);  // the bytes expired
  run_of(6, "A320", "D-ABCD");
  run_of(8, "B738", "D-ABCD");  // another aircraft: suspected, confirmed, collected
  run_of(6, "B738", "D-ABCE");
  // Each payload's identity, with readers keeping the payloads `kept(step)` says for
  // `steps_kept` steps.
  const auto identities = [&](const std::function<bool(std::size_t)>& kept, std::size_t steps_kept) {
    make();
    mono = 1000.0;
    const auto datagram = [&](const char* icao, const char* tail_number) {
      std::vector<std::pair<std::string, float>> values = core(static_cast<float>(mono.load() - 900.0));
      if (icao != nullptr) {
        for (auto& byte : identity_values(icao, "Aircraft " + std::string(icao), tail_number)) {
          values.push_back(std::move(byte));
        }
      }
      return rref(values);
    };
    EXPECT_FALSE(decode(datagram("A320", "D-ABCD")).empty());
    const double limit = listener->latest_payload()
                             ->at("_field_freshness")
                             .at("sim/aircraft/view/acf_ICAO[0]")
                             .at("freshness_limit_sec")
                             .get<double>();
    std::vector<std::pair<std::size_t, XPlanePayloadRef>> readers;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      mono = mono.load() + steps[i].after_sec * limit;
      const XPlaneDecodedPacket packet = decode(datagram(steps[i].icao, steps[i].tail_number));
      std::erase_if(readers, [&](const auto& reader) { return i - reader.first >= steps_kept; });
      if (packet.empty()) {
        out.emplace_back("nothing published");
        continue;
      }
      // Less the tracker's times, which it reads off the system clock.
      Json identity = packet.payload->at("_aircraft_identity");
      identity.erase("first_observed_utc");
      identity.erase("last_stable_utc");
      out.push_back(pyjson::dumps(identity));
      if (kept(i)) readers.emplace_back(i, packet.payload);
    }
    return out;
  };
  // The reference: no payload ever comes back as a spare.
  const std::vector<std::string> fresh = identities([](std::size_t) { return true; }, steps.size());
  ASSERT_EQ(fresh.size(), steps.size());
  EXPECT_NE(fresh.front(), fresh.back());
  const struct {
    const char* name;
    std::function<bool(std::size_t)> kept;
  } readings[] = {
      {"every payload let go at once", [](std::size_t) { return false; }},
      {"every third payload kept a while", [](std::size_t i) { return i % 3 == 0; }},
      {"every other payload kept a while", [](std::size_t i) { return i % 2 == 1; }},
  };
  for (const auto& reading : readings) {
    SCOPED_TRACE(reading.name);
    const std::vector<std::string> over_spares = identities(reading.kept, 2);
    ASSERT_EQ(over_spares.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(over_spares[i], fresh[i]) << "step " << i;
  }
}

// What the identity tracker is told of each identity row, datagram after datagram, is what
// the row's bytes in that very payload and map say: complete and fresh, and their one
// subscription generation. Bytes are resent the same, left to expire, sent again, sent with
// one byte left out or changed (the aircraft reloads, which takes their observations away),
// while the plan is replaced and put back and readers keep some payloads.
TEST_F(Replay, TheIdentityRowsReadAsEachPayloadsOwnBytes) {
  // The row's freshness and generation as read from the payload and its map alone.
  const auto row_as_published = [](const Json& payload, const xplane_listener::IdentityStringDataref& row) {
    const Json& freshness = payload.at("_field_freshness");
    std::optional<std::int64_t> generation;
    bool several = false;
    bool all_fresh = true;
    bool complete = true;
    bool ended = false;
    for (std::int64_t i = 0; i < row.length; ++i) {
      const std::string key = std::string(row.dataref) + "[" + std::to_string(i) + "]";
      const auto value = payload.find(key);
      if (!ended && (value == payload.end() || value->is_null())) {
        complete = false;
        ended = true;
      } else if (!ended && value->get<double>() == 0.0) {
        ended = true;
      }
      const auto entry = freshness.find(key);
      if (entry == freshness.end() || !entry->is_object()) continue;
      if (const auto g = entry->find("subscription_generation"); g != entry->end() && g->is_number_integer()) {
        if (!generation) {
          generation = g->get<std::int64_t>();
        } else if (*generation != g->get<std::int64_t>()) {
          several = true;
        }
      }
      if (entry->at("fresh") == false) all_fresh = false;
    }
    return std::string(complete && all_fresh ? "fresh" : "missing") + "/" +
           (generation && !several ? std::to_string(*generation) : "null");
  };
  const auto rows_as_told = [](const Json& payload, const xplane_listener::IdentityStringDataref& row) {
    const Json& identity = payload.at("_aircraft_identity");
    const Json& generation = identity.at("per_field_generation").at(std::string(row.field));
    return identity.at("per_field_freshness").at(std::string(row.field)).get<std::string>() + "/" +
           (generation.is_null() ? std::string("null") : std::to_string(generation.get<std::int64_t>()));
  };
  // The core values with an aircraft's identity bytes but `left_out` (nullptr: none).
  const auto with_identity = [&](float clock, const char* icao, int left_out) {
    std::vector<std::pair<std::string, float>> values = core(clock);
    if (icao == nullptr) return values;
    const std::string left_out_key = "sim/aircraft/view/acf_ICAO[" + std::to_string(left_out) + "]";
    for (auto& byte : identity_values(icao, "Aircraft " + std::string(icao))) {
      if (byte.first != left_out_key) values.push_back(std::move(byte));
    }
    return values;
  };
  make();
  const auto other = listener->subscription_plan();
  make();
  const auto own = listener->subscription_plan();
  ASSERT_FALSE(decode(rref(with_identity(100.0F, "A320", -1))).empty());
  const double limit = listener->latest_payload()
                           ->at("_field_freshness")
                           .at("sim/aircraft/view/acf_ICAO[0]")
                           .at("freshness_limit_sec")
                           .get<double>();
  struct Step {
    const char* what;
    double after_sec;            // since the datagram before
    const char* icao;            // nullptr: no identity bytes sent
    int left_out = -1;           // an icao byte not sent
    const char* plan = nullptr;  // "other" / "own": installed first
  };
  const std::vector<Step> steps{
      {"the same bytes", 0.05, "A320"},
      {"again", 0.05, "A320"},
      {"none sent, still fresh", 0.05, nullptr},
      {"none sent, expired", limit, nullptr},
      {"still expired", 0.05, nullptr},
      {"sent again the same", 0.05, "A320"},
      {"one byte left out", 0.05, "A320", 2},
      {"that byte expired alone", limit - 0.02, "A320", 2},
      {"all again", 0.05, "A320"},
      {"the plan replaced", 0.05, "A320", -1, "other"},
      {"none sent on it", 0.05, nullptr},
      {"sent on it", 0.05, "A320"},
      {"the plan back", 0.05, "A320", -1, "own"},
      {"none sent on it again", 0.05, nullptr},
      {"one byte changed", 0.05, "A321"},
      {"its reload", 0.05, "A321"},
      {"none sent after it: the bytes it took out stay out", 0.05, nullptr},
      {"after the reload", 0.05, "A321"},
      {"confirmed", 0.05, "A321"},
      {"left alone", 0.05, nullptr},
  };
  std::vector<XPlaneDecodedPacket> kept;  // every third payload held by a reader to the end
  std::vector<std::string> told_when_published;
  float clock = 101.0F;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.plan != nullptr) {
      ASSERT_FALSE(listener->install_plan(std::string_view(step.plan) == "own" ? own : other).has_value());
    }
    mono = mono.load() + step.after_sec;
    clock += static_cast<float>(step.after_sec);
    XPlaneDecodedPacket packet = decode(rref(with_identity(clock, step.icao, step.left_out)));
    ASSERT_FALSE(packet.empty());
    // A reload's invalidation takes the identity's values out after the tracker was told.
    const bool invalidated = packet.payload->at("_aircraft_identity").at("state") == "invalidated";
    std::string told;
    for (const xplane_listener::IdentityStringDataref& row : xplane_listener::XPLANE_IDENTITY_STRING_DATAREFS) {
      if (!invalidated) {
        EXPECT_EQ(rows_as_told(*packet.payload, row), row_as_published(*packet.payload, row)) << row.field;
      }
      told += rows_as_told(*packet.payload, row) + " ";
    }
    if (told_when_published.size() % 3 == 0) kept.push_back(std::move(packet));
    told_when_published.push_back(std::move(told));
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::string told;
    for (const xplane_listener::IdentityStringDataref& row : xplane_listener::XPLANE_IDENTITY_STRING_DATAREFS) {
      told += rows_as_told(*kept[i].payload, row) + " ";
    }
    EXPECT_EQ(told, told_when_published[3 * i]) << "kept payload " << i;
  }
}

// A later datagram that changes one byte of one identity row, the others sent unchanged,
// has that row decoded again: the tracker's candidate is the one a listener that only ever
// saw the new bytes holds as stable (a row's first, a middle and its last byte).
TEST_F(Replay, AnIdentityRowChangedInOneByteIsDecodedAgain) {
  struct Identity {
    const char* what;
    const char* icao;
    const char* description;
    const char* tail_number;
  };
  const Identity before{"before", "A320", "Aircraft A320", "D-ABCD"};
  const std::vector<Identity> changes{
      {"the icao's last byte", "A321", "Aircraft A320", "D-ABCD"},
      {"the description's first byte", "A320", "Bircraft A320", "D-ABCD"},
      {"the tail number's middle byte", "A320", "Aircraft A320", "D-AXCD"},
  };
  // The identity member after `datagrams` datagrams of `identity`, on the listener as it is.
  const auto send = [&](const Identity& identity, int datagrams) {
    Json observed;
    for (int i = 0; i < datagrams; ++i) {
      mono = mono.load() + 0.05;
      std::vector<std::pair<std::string, float>> values = core(static_cast<float>(mono.load() - 900.0));
      for (auto& byte : identity_values(identity.icao, identity.description, identity.tail_number)) {
        values.push_back(std::move(byte));
      }
      const XPlaneDecodedPacket packet = decode(rref(values));
      if (packet.empty()) return Json();
      observed = packet.payload->at("_aircraft_identity");
    }
    return observed;
  };
  for (const Identity& change : changes) {
    SCOPED_TRACE(change.what);
    make();
    const Json stable_before = send(before, 6);
    ASSERT_EQ(stable_before.at("state"), "stable");
    const Json after = send(change, 1);
    make();
    const Json only_new = send(change, 6);
    ASSERT_EQ(only_new.at("state"), "stable");
    EXPECT_NE(only_new.at("stable_fingerprint"), stable_before.at("stable_fingerprint"));
    EXPECT_EQ(after.at("candidate_fingerprint"), only_new.at("stable_fingerprint"));
  }
}

// The tracker's observation is written into each payload, whatever the payload it was
// copied from held: one the run published or one handed in from elsewhere.
TEST_F(Replay, TheIdentityIsTheTrackersEvenAfterAPayloadFromElsewhere) {
  make();
  const auto datagram = [&](float clock) {
    std::vector<std::pair<std::string, float>> values = core(clock);
    for (auto& byte : identity_values("A320", "Aircraft A320")) values.push_back(std::move(byte));
    return rref(values);
  };
  // The last payload the run published stays held by a reader meanwhile.
  XPlaneDecodedPacket held;
  for (int i = 0; i < 6; ++i) {
    mono = mono.load() + 0.05;
    held = decode(datagram(100.0F + static_cast<float>(i)));
    ASSERT_FALSE(held.empty());
  }
  Json foreign = *listener->latest_payload();
  ASSERT_EQ(foreign.at("_aircraft_identity").at("state"), "stable");
  foreign["_aircraft_identity"]["state"] = "conflicted";
  listener->adopt_payload(std::make_shared<const Json>(std::move(foreign)));
  for (int i = 0; i < 2; ++i) {
    mono = mono.load() + 0.05;
    const XPlaneDecodedPacket packet = decode(datagram(106.0F + static_cast<float>(i)));
    ASSERT_FALSE(packet.empty());
    EXPECT_EQ(packet.payload->at("_aircraft_identity").at("state"), "stable") << "datagram " << i;
  }
}

// A re-plan that swaps one audit row for another keeps the plan's size: the removed row's
// cached value is gone from the next map, and the new row's first value is cached from then
// on (steps in order, one listener).
TEST_F(Replay, AReplanSwappingARowDropsTheOldValueAndCachesTheNewOne) {
  make(false, std::make_shared<SeenObserver>(std::vector<std::string>{"audit/a"}));
  const std::size_t entries = listener->subscription_plan()->entries.size();
  struct Step {
    const char* what;
    const char* replan;  // the audit row planned before the datagram, or nullptr
    std::vector<std::pair<std::string, float>> extra;
    const char* expected;  // each audit row's freshness ("-": no entry), the second's payload value
  };
  const std::vector<Step> steps{
      {"the first row sent", nullptr, {{"audit/a", 1.0F}}, "a=observed b=- -"},
      {"swapped for the second", "audit/b", {}, "a=- b=- -"},
      {"the second row sent", nullptr, {{"audit/b", 2.0F}}, "a=- b=observed 2.0"},
      {"not sent again", nullptr, {}, "a=- b=observed 2.0"},
  };
  const auto status = [](const Json& payload, const char* key) {
    const Json& freshness = payload.at("_field_freshness");
    const auto entry = freshness.find(key);
    return entry == freshness.end() ? std::string("-") : entry->at("status").get<std::string>();
  };
  float clock = 100.0F;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.replan != nullptr) {
      ASSERT_FALSE(listener->set_sensor_audit(std::make_shared<SeenObserver>(std::vector<std::string>{step.replan})).has_value());
      ASSERT_EQ(listener->subscription_plan()->entries.size(), entries);
    }
    std::vector<std::pair<std::string, float>> values = core(clock);
    values.insert(values.end(), step.extra.begin(), step.extra.end());
    const XPlaneDecodedPacket packet = decode(rref(values));
    ASSERT_FALSE(packet.empty());
    const auto second = packet.payload->find("audit/b");
    EXPECT_EQ("a=" + status(*packet.payload, "audit/a") + " b=" + status(*packet.payload, "audit/b") + " " +
                  (second == packet.payload->end() ? "-" : pyjson::dumps(*second)),
              step.expected);
    EXPECT_EQ(packet.payload->at("sim/flightmodel/position/latitude"), 50.0);
    clock += 0.05F;
    mono = mono.load() + 0.05;
  }
}

// Each decode's switch diagnostics are of its own datagram, also when the datagrams
// before it resolved the switch the same way.
TEST_F(Replay, SwitchDiagnosticsFollowTheSwitchDatagramAfterDatagram) {
  make();
  std::string states;
  const std::vector<float> beacon{1.0F, 1.0F, 0.0F, 0.0F, 1.0F};
  for (std::size_t i = 0; i < beacon.size(); ++i) {
    mono = 1000.0 + 0.05 * static_cast<double>(i);
    std::vector<std::pair<std::string, float>> values = core(100.0F + 0.05F * static_cast<float>(i));
    values.emplace_back("sim/cockpit/electrical/beacon_lights_on", beacon[i]);
    const XPlaneDecodedPacket packet = decode(rref(values));
    ASSERT_FALSE(packet.empty());
    ASSERT_NE(packet.diagnostics, nullptr);
    states += packet.diagnostics->at("beacon_on").at("state").get<std::string>() + " ";
  }
  EXPECT_EQ(states, "on on off off on ");
}

// What a confirmed aircraft reload leaves of each kind of dataref, in the reload payload and
// in the next one: "value" when the payload still holds it, then its freshness reason ("-"
// for no entry).
TEST_F(Replay, AConfirmedReloadInvalidatesEachDatarefGroupAsItsKindRequires) {
  profiles.profile("default", R"({"name": "default", "metadata": {"xplane_datarefs": ["custom/profile_ref"]}})");
  profiles.profile("zibo", R"({"name": "zibo", "metadata": {"simulator": "xplane",
      "xplane_detection": {"probes": ["zibo/probe_ref"]}}})");
  make();
  struct Row {
    const char* kind;
    const char* dataref;
    const char* expected;
  };
  const std::vector<Row> rows{
      {"registered probe key", "zibo/probe_ref", "reload: identity_changed | next: -"},
      {"profile dataref, kept but stale", "custom/profile_ref", "reload: identity_changed | next: identity_changed"},
      {"identity byte", "sim/aircraft/view/acf_ICAO[0]", "reload: identity_changed | next: -"},
      {"generic engine", "sim/flightmodel/engine/ENGN_running[0]", "reload: - | next: -"},
      {"generic throttle", "sim/cockpit2/engine/actuators/throttle_ratio[0]", "reload: - | next: -"},
      {"engine count", "sim/aircraft/engine/acf_num_engines", "reload: - | next: -"},
      {"selected generic", "sim/flightmodel/position/theta", "reload: - | next: -"},
      {"normal load factor", "sim/flightmodel2/misc/gforce_normal", "reload: - | next: -"},
      {"core value, untouched", "sim/cockpit2/gauges/indicators/airspeed_kts_pilot",
       "reload: value observed | next: value observed"},
  };
  const auto datagram = [&](float clock, std::string_view icao, std::string_view description, bool groups) {
    std::vector<std::pair<std::string, float>> values = core(clock);
    for (auto& byte : identity_values(icao, description)) values.push_back(std::move(byte));
    for (const Row& row : rows) {
      if (groups && std::string_view(row.dataref).rfind("sim/aircraft/view/", 0) != 0) values.emplace_back(row.dataref, 1.0F);
    }
    return rref(values);
  };
  ASSERT_FALSE(decode(datagram(100.0F, "A320", "Airbus A320", true)).empty());
  mono = 1000.05;
  ASSERT_FALSE(decode(datagram(100.05F, "A320", "Airbus A320", true)).empty());
  ASSERT_EQ(listener->identity_summary()["state"], "stable");
  const XPlaneDecodedPacket stable = decode(rref({{"sim/time/total_running_time_sec", 100.08F}}));
  ASSERT_FALSE(stable.empty());
  EXPECT_EQ((*stable.payload)["vertical_g"], 1.0);
  EXPECT_EQ((*stable.payload)["zibo/probe_ref"], 1.0);
  mono = 1000.1;
  ASSERT_FALSE(decode(datagram(100.1F, "B738", "Boeing 737", false)).empty());
  mono = 1000.15;
  const XPlaneDecodedPacket reload = decode(datagram(100.15F, "B738", "Boeing 737", false));
  ASSERT_FALSE(reload.empty());
  ASSERT_EQ((*reload.payload)["profile_generation"], 1);
  mono = 1000.2;
  const XPlaneDecodedPacket next = decode(rref(core(100.2F)));
  ASSERT_FALSE(next.empty());
  const auto state = [](const Json& payload, const std::string& dataref) {
    const Json& freshness = payload.at("_field_freshness");
    const auto entry = freshness.find(dataref);
    std::string out = payload.contains(dataref) ? "value " : "";
    return out + (entry == freshness.end() ? "-" : (*entry)["reason"].get<std::string>());
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    EXPECT_EQ("reload: " + state(*reload.payload, row.dataref) + " | next: " + state(*next.payload, row.dataref),
              row.expected);
  }
  EXPECT_FALSE(reload.payload->contains("vertical_g"));
  EXPECT_FALSE(reload.payload->contains("aircraft_icao"));
  EXPECT_TRUE(has_log(listener->drain_logs(500), "X-Plane aircraft reload confirmed: indexed identity and profile probes "
                                                 "invalidated (identity_generation=1, profile_generation=1, "
                                                 "old_icao=A320, new_icao=B738)."));
}

// A confirmed reload takes the generic datarefs' observations away, so the datagram that
// confirms it appends fewer entries; as many others may be sent for the first time in it, at
// other places. Each published map finds every entry where it stands, however many come.
TEST_F(Replay, EachMapFindsItsEntriesWhereTheyStandWhileAReloadTradesTheDatarefsSent) {
  const std::vector<std::string> generic{"sim/flightmodel/engine/ENGN_running[0]",
                                         "sim/cockpit2/engine/actuators/throttle_ratio[0]",
                                         "sim/aircraft/engine/acf_num_engines", "sim/flightmodel/position/theta",
                                         "sim/flightmodel2/misc/gforce_normal"};
  const std::vector<std::string> later{"sim/cockpit2/gauges/indicators/airspeed_kts_pilot",
                                       "sim/flightmodel/position/groundspeed", "sim/flightmodel/position/hpath",
                                       "sim/flightmodel/position/phi", "sim/flightmodel/position/psi",
                                       "sim/flightmodel/failures/onground_any", "sim/cockpit/electrical/beacon_lights_on"};
  profiles.profile("zibo", R"({"name": "zibo", "metadata": {"simulator": "xplane",
      "xplane_detection": {"probes": ["zibo/probe_ref"]}}})");
  for (std::size_t sent = 0; sent <= later.size(); ++sent) {
    SCOPED_TRACE(std::to_string(sent) + " sent first with the reload");
    make();
    for (const auto* list : {&generic, &later}) {
      for (const std::string& dataref : *list) ASSERT_NE(listener->subscription_plan()->find(dataref), nullptr) << dataref;
    }
    mono = 1000.0;
    const auto datagram = [&](float clock, std::string_view icao, bool generics, std::size_t firsts) {
      std::vector<std::pair<std::string, float>> values = core(clock);
      for (auto& byte : identity_values(icao, "Aircraft " + std::string(icao))) values.push_back(std::move(byte));
      if (generics) {
        for (const std::string& dataref : generic) values.emplace_back(dataref, 1.0F);
      }
      for (std::size_t i = 0; i < firsts; ++i) values.emplace_back(later[i], 2.0F + static_cast<float>(i));
      return rref(values);
    };
    const std::vector<std::string> steps{datagram(100.0F, "A320", true, 0), datagram(100.05F, "A320", true, 0),
                                         datagram(100.1F, "B738", false, 0), datagram(100.15F, "B738", false, 0),
                                         datagram(100.2F, "B738", false, sent), datagram(100.25F, "B738", false, sent)};
    for (std::size_t step = 0; step < steps.size(); ++step) {
      mono = 1000.0 + 0.05 * static_cast<double>(step);
      const XPlaneDecodedPacket packet = decode(steps[step]);
      ASSERT_FALSE(packet.empty()) << "datagram " << step;
      const FieldFreshnessMap* map = packet.payload.published()->freshness();
      ASSERT_NE(map, nullptr) << "datagram " << step;
      const std::span<const FieldFreshnessMap::Item> items = map->items();
      for (const FieldFreshnessMap::Item& item : items) {
        const auto first =
            std::find_if(items.begin(), items.end(), [&](const auto& other) { return other.first == item.first; });
        ASSERT_EQ(map->find(item.first), &first->second) << "datagram " << step << " " << item.first;
      }
      for (std::size_t i = 0; i < later.size(); ++i) {
        EXPECT_EQ(map->find(later[i]) != nullptr, step >= 4 && i < sent) << "datagram " << step << " " << later[i];
      }
    }
    EXPECT_TRUE(has_log(listener->drain_logs(500), "X-Plane aircraft reload confirmed: indexed identity and profile "
                                                   "probes invalidated (identity_generation=1, profile_generation=1, "
                                                   "old_icao=A320, new_icao=B738)."));
  }
}

// Past its copy of the last payload, a payload written over a released one takes over the
// released one's last members (the alias values, the map's place, the identity texts) while
// the same keys come in the same order: every payload must read as when each is written anew
// (all kept, nothing released), through alias sources expiring and coming back and an
// identity that becomes stable, goes stale, changes and is confirmed, in both capture modes.
TEST_F(Replay, MembersAppendedAfterTheCopyReadAsWhenWrittenAnew) {
  struct Step {
    int datagrams;
    double interval;   // seconds between them
    const char* icao;  // nullptr: no identity bytes
    bool motion;       // the sources of a few alias values
  };
  const std::vector<Step> steps{
      {4, 0.05, "A320", true},  {8, 0.5, nullptr, false}, {3, 0.05, "A320", true}, {3, 0.5, "A320", false},
      {2, 0.05, nullptr, true}, {5, 0.05, "B738", true},  {3, 0.5, nullptr, true},
  };
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic capture" : "no capture");
    const auto replay = [&](bool keep) {
      make(automatic);
      mono = 1000.0;
      float clock = 100.0F;
      std::vector<XPlaneDecodedPacket> kept;
      std::vector<std::string> texts;
      for (const Step& step : steps) {
        for (int i = 0; i < step.datagrams; ++i) {
          mono = mono.load() + step.interval;
          clock += static_cast<float>(step.interval);
          std::vector<std::pair<std::string, float>> values = core(clock);
          if (step.motion) {
            values.emplace_back("sim/flightmodel/position/groundspeed", 40.0F + static_cast<float>(i));
            values.emplace_back("sim/flightmodel/failures/onground_any", static_cast<float>(i % 2));
            values.emplace_back("sim/flightmodel/position/psi", 250.0F);
          }
          if (step.icao != nullptr) {
            for (auto& byte : identity_values(step.icao, "Aircraft " + std::string(step.icao))) values.push_back(byte);
          }
          XPlaneDecodedPacket packet = decode(rref(values));
          if (packet.payload == nullptr) {
            texts.emplace_back("none");
            continue;
          }
          // The identity tracker stamps its observations on the system clock.
          Json read = *packet.payload;
          for (const char* stamp : {"first_observed_utc", "last_stable_utc"}) read["_aircraft_identity"].erase(stamp);
          texts.push_back(pyjson::dumps(read));
          if (keep) kept.push_back(std::move(packet));
        }
      }
      return texts;
    };
    const std::vector<std::string> anew = replay(true);
    const std::vector<std::string> written_over = replay(false);
    ASSERT_EQ(written_over.size(), anew.size());
    for (std::size_t i = 0; i < anew.size(); ++i) EXPECT_EQ(written_over[i], anew[i]) << "datagram " << i;
  }
}

// Each alias value reads the source value its own payload holds, datagram after datagram,
// while sources placed before and after one another go stale, are dropped and come back
// (each drop moves the members after it to other places).
TEST_F(Replay, AliasValuesReadTheirOwnPayloadsSourcesThroughDropsAndReturns) {
  const std::vector<std::pair<const char*, const char*>> aliases{
      {"heading_deg", "sim/flightmodel/position/psi"},
      {"bank_deg", "sim/flightmodel/position/phi"},
      {"heading_true_deg", "sim/flightmodel/position/true_psi"},
      {"heading_magnetic_deg", "sim/flightmodel/position/magpsi"},
      {"track_true_deg", "sim/flightmodel/position/hpath"},
      {"vs_fpm", "sim/flightmodel/position/vh_ind_fpm"},
      {"ias_kts", "sim/cockpit2/gauges/indicators/airspeed_kts_pilot"},
      {"indicated_alt_ft", "sim/cockpit2/gauges/indicators/altitude_ft_pilot"},
      {"lat", "sim/flightmodel/position/latitude"},
  };
  struct Step {
    int datagrams;
    double interval;  // seconds between them
    std::vector<std::size_t> sent;  // the alias rows whose sources come (the core ones always do)
  };
  const std::vector<Step> steps{
      {4, 0.05, {0, 1, 2, 3, 4, 5, 6, 7}}, {6, 0.5, {0, 2, 4, 6}}, {3, 0.05, {0, 1, 2, 3, 4, 5, 6, 7}},
      {6, 0.5, {1, 3, 5, 7}},              {2, 0.05, {}},          {3, 0.05, {7, 0, 5}},
  };
  make();
  mono = 1000.0;
  float clock = 100.0F;
  int datagram = 0;
  for (const Step& step : steps) {
    for (int i = 0; i < step.datagrams; ++i, ++datagram) {
      mono = mono.load() + step.interval;
      clock += static_cast<float>(step.interval);
      std::vector<std::pair<std::string, float>> values = core(clock);
      for (const std::size_t row : step.sent) {
        values.emplace_back(aliases[row].second, static_cast<float>(10 * (row + 1) + datagram));
      }
      const XPlaneDecodedPacket packet = decode(rref(values));
      ASSERT_FALSE(packet.empty());
      const Json& payload = *packet.payload;
      for (const auto& [alias, source] : aliases) {
        SCOPED_TRACE("datagram " + std::to_string(datagram) + " " + alias);
        const auto held = payload.find(source);
        if (held == payload.end()) {
          EXPECT_FALSE(payload.contains(alias));
        } else {
          EXPECT_EQ(payload.value(alias, Json()), *held);
        }
      }
    }
  }
}

// A planned value is in the payload exactly while its entry is fresh, datagram after
// datagram of a steady flight (each payload written over a released one of the same
// members), while the value arrives after a long run without it, stays, expires and comes
// back: a member the copy holds is dropped when its value goes stale, whatever the payloads
// before it held.
TEST_F(Replay, AValueArrivingAmongSteadyPayloadsLeavesThemWhenItExpires) {
  const std::string value = "sim/flightmodel/position/hpath";
  struct Step {
    int datagrams;
    bool sent;  // the value comes with the core ones
  };
  const std::vector<Step> steps{
      {40, false}, {1, true}, {20, false}, {60, false}, {30, true}, {70, false}, {1, true}, {60, false},
  };
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic capture" : "no capture");
    make(automatic);
    mono = 1000.0;
    float clock = 100.0F;
    int datagram = 0;
    int held = 0;
    int expired = 0;
    for (const Step& step : steps) {
      for (int i = 0; i < step.datagrams; ++i, ++datagram) {
        mono = mono.load() + 0.05;
        clock += 0.05F;
        std::vector<std::pair<std::string, float>> values = core(clock);
        if (step.sent) values.emplace_back(value, 90.0F + static_cast<float>(datagram));
        const XPlaneDecodedPacket packet = decode(rref(values));
        ASSERT_FALSE(packet.empty()) << "datagram " << datagram;
        const Json& payload = *packet.payload;
        const Json& map = payload["_field_freshness"];
        const Json entry = map.contains(value) ? map[value] : Json();
        const bool fresh = entry.is_object() && entry.value("fresh", false);
        EXPECT_EQ(payload.contains(value), fresh) << "datagram " << datagram;
        held += fresh ? 1 : 0;
        expired += entry.is_object() && entry.value("reason", "") == "expired" ? 1 : 0;
      }
    }
    // The value was held and went stale each time it came.
    EXPECT_GT(held, 0);
    EXPECT_GT(expired, 0);
  }
}

class FeedObserver : public XPlaneSensorAuditObserver {
 public:
  FeedObserver(bool bundle, bool profile, bool throws) : bundle_(bundle), profile_(profile), throws_(throws) {}
  std::shared_ptr<const SensorAuditSubscriptionView> catalog() const override { return nullptr; }
  bool active() const override { return true; }
  bool start() override { return false; }
  void finish(std::string_view) override {}
  bool offers_source_profile() const override { return profile_; }
  void source_profile(std::string_view name) override { calls.push_back("profile " + std::string(name)); }
  bool offers_bundle_snapshot() const override { return bundle_; }
  void observe_payload(const Json& payload, const XPlaneObservedFreshness& observed, std::int64_t source_generation,
                       std::int64_t, std::optional<std::string_view> mode) override {
    if (throws_) throw std::runtime_error("recorder full");
    std::string call = std::string(mode.value_or("rref")) + " generation=" + std::to_string(source_generation);
    const Json* freshness = observed.json();
    const auto held = payload.find("_field_freshness");
    if (freshness != nullptr && held != payload.end() && freshness == &*held) call += " freshness";
    if (const auto observed = payload.find("_data_observed_fields"); observed != payload.end()) {
      call += " observed=" + pyjson::dumps(*observed);
    }
    calls.push_back(std::move(call));
  }
  std::vector<std::string> calls;

 private:
  bool bundle_, profile_, throws_;
};

TEST_F(Replay, TheDataPathFeedsTheObserverOnlyWhenItKeepsABundleSnapshot) {
  std::string data = "DATA*" + test::le32(20);
  for (float v : {50.5F, 8.5F, 1200.0F, 300.0F, 0.0F, 0.0F, 0.0F, 0.0F}) data += test::le_float(v);
  const std::string partial = "DATA*" + test::le32(20) + std::string(12, '\0');
  struct Row {
    const char* name;
    bool bundle, profile, throws;
    const char* expected;
  };
  const std::vector<Row> rows{
      {"audit runtime: RREF only", false, false, false, R"({ "rref generation=1 freshness" })"},
      {"evidence recorder: the profile before each RREF payload, whole DATA payloads in data mode", true, true, false,
       R"({ "profile default", "rref generation=1 freshness", )"
       R"("data generation=1 freshness observed=[\"lat\", \"lon\", \"alt_msl_ft\", \"alt_agl_ft\"]" })"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto observer = std::make_shared<FeedObserver>(row.bundle, row.profile, row.throws);
    mono = 1000.0;
    make(false, observer);
    ASSERT_FALSE(decode(rref(core(100.0F))).empty());
    mono = 1000.05;
    EXPECT_TRUE(decode(partial).empty());
    ASSERT_FALSE(decode(data).empty());
    EXPECT_EQ(testing::PrintToString(observer->calls), row.expected);
  }
  // An observer that throws costs its own line, never the sample.
  auto failing = std::make_shared<FeedObserver>(true, false, true);
  mono = 1000.0;
  make(false, failing);
  (void)listener->drain_logs();
  EXPECT_FALSE(decode(data).empty());
  EXPECT_EQ(testing::PrintToString(listener->drain_logs()),
            "{ \"X-Plane sensor audit observation failed safely: RuntimeError.\" }");
}

}  // namespace
}  // namespace flyvane_v2::core
