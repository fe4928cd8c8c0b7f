/*
 * Checks how the subscription plan for X-Plane datarefs is put together from a profile, the
 * detection probes of the profiles in the folder, a sensor audit catalog and a NAV/FMA probe. The
 * fixture writes small profiles to a temporary folder and plan() turns its fields into planning
 * inputs, so a test sets those fields first and plans afterwards. Plans are read by place, by
 * dataref and by RREF index, and place and index part ways once a re-plan leaves a gap. Expected
 * counts rest on 129 core and 304 identity entries, so changing either list moves many numbers
 * here.
 */
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "support/json.hpp"
#include "support/profiles_fixture.hpp"

namespace flyvane_v2::core::xplane_listener {
namespace {

// Only the two lists matter to the planner tests: extras stands for what the probe wants
// subscribed, candidates for what it would look at. The rest of the port is answered with fixed
// values so that the fake can be built at all.
class FakeProbe : public NavFmaProbePort {
 public:
  std::vector<std::string> extras;
  std::vector<std::string> candidates;
  bool start(std::string_view) override { return true; }
  void record_start_error(std::string_view) override {}
  Json diagnostics() const override { return Json::object(); }
  void stop(std::string_view, double) override {}
  bool active() const override { return true; }
  std::vector<std::string> extra_datarefs(std::string_view) const override { return extras; }
  std::vector<std::string> candidate_datarefs() const override { return candidates; }
  void set_subscription_accounting(const Json&) override {}
  void observe_packet(std::span<const std::pair<std::int64_t, double>>,
                      std::span<const std::pair<std::int64_t, std::string>>, const NavFmaProbePacket&) override {}
};

class Planning : public ::testing::Test {
 protected:
  // Each profile carries input the planner has to tolerate: padded and blank names, null and a
  // number among the datarefs, aliases that are a string instead of a mapping, and metadata that
  // is no mapping at all. toliss names another simulator, so its probe must not turn up in a plan.
  Planning() {
    profiles.profile("default", R"({"name": "default"})");
    profiles.profile("zibo", R"({"name": "zibo", "metadata": {"simulator": "XPlane 12",
        "xplane_detection": {"probes": [" laminar/B738/probe ", "", "shared/probe"]},
        "xplane_datarefs": ["laminar/B738/a", " laminar/B738/a ", "", null, 0, "sim/flightmodel/position/phi"],
        "xplane_overlay": {"signals": {
            "flap_ratio": {"aliases": {"overlay": ["A", "B"], "generic": ["B", "C"]}},
            "empty": {"aliases": {"overlay": [""]}},
            "broken": {"aliases": "x"}}}}})");
    profiles.profile("levelup", R"({"name": "levelup", "metadata": {"simulator": "xplane",
        "xplane_detection": {"probes": ["shared/probe"]}}})");
    profiles.profile("ff777", R"({"name": "ff777", "metadata": "not a mapping"})");
    profiles.profile("toliss", R"({"name": "toliss", "metadata": {"simulator": "msfs",
        "xplane_detection": {"probes": ["msfs/only"]}}})");
  }

  // Builds a plan from the fixture's current fields. Passing the plan before as previous makes the
  // result a re-plan that keeps the indices of the datarefs both have.
  std::shared_ptr<const XPlaneSubscriptionPlan> plan(std::string profile, const XPlaneSubscriptionPlan* previous = nullptr) {
    XPlanePlanningInputs inputs;
    inputs.profile_name = std::move(profile);
    inputs.loader = &loader;
    // An empty row list is passed as no catalog, so tests that leave the rows alone plan as if no
    // audit had been configured.
    inputs.catalog = catalog_rows.sources.empty() ? nullptr : &catalog_rows;
    inputs.observer_attached = observer;
    inputs.automatic_fma_enabled = automatic;
    inputs.probe = probe;
    return plan_subscription(inputs, previous);
  }

  test::TempProfilesDir profiles;
  // Declared after profiles because its initialiser asks that member for the folder. It is also
  // built before the constructor body writes the profile files, so these tests rely on the loader
  // reading them when asked and not at construction.
  ProfileLoader loader{profiles.dir()};
  SensorAuditSubscriptionView catalog_rows;
  bool observer = false;
  bool automatic = true;
  const NavFmaProbePort* probe = nullptr;
};

TEST_F(Planning, DefaultProfileIsCoreIdentityAndRegisteredProbes) {
  const auto p = plan("default");
  // 129 core + 304 identity elements + the probes of every registered X-Plane profile.
  ASSERT_EQ(p->entries.size(), 129U + 304U + 2U);
  // RREF indices start at 1 and a first plan has no gaps, so here index is place plus one: place 0
  // is index 1 and the last place, 434, is index 435.
  for (std::size_t i = 0; i < p->entries.size(); ++i) EXPECT_EQ(p->entries[i].index, static_cast<std::int64_t>(i) + 1);
  EXPECT_EQ(p->entries[0].dataref, "sim/flightmodel/position/latitude");
  EXPECT_EQ(p->entries[129].dataref, "sim/aircraft/view/acf_ICAO[0]");
  // The 129 core and 304 identity entries fill places 0 to 432, so the probes begin at 433.
  // shared/probe is listed by two profiles but takes one place, and msfs/only is left out with its
  // profile.
  EXPECT_EQ(p->entries[433].dataref, "laminar/B738/probe");
  EXPECT_EQ(p->entries[434].dataref, "shared/probe");
  EXPECT_TRUE(p->profile_signal_sources.empty());
  EXPECT_EQ(p->registered_probe_keys.size(), 2U);
  EXPECT_FALSE(p->probe_accounting.has_value());
  EXPECT_EQ(p->entries[0].requested_hz, 20);
}

TEST_F(Planning, ProfileDatarefsSignalsAndSpecialCase) {
  const auto p = plan("zibo");
  // The profile lists this name twice, once padded with spaces. Trimming makes the two equal, so
  // they end up as one entry.
  EXPECT_NE(p->find(std::string_view("laminar/B738/a")), nullptr);
  EXPECT_EQ(p->profile_specific_datarefs.count("laminar/B738/a"), 1U);
  // A core dataref listed by the profile keeps its core index and is not profile-specific.
  EXPECT_EQ(p->find(std::string_view("sim/flightmodel/position/phi"))->index, 12);
  EXPECT_EQ(p->profile_specific_datarefs.count("sim/flightmodel/position/phi"), 0U);
  // Three signals are declared, but one has only a blank alias and one has no alias mapping, so
  // flap_ratio alone is left. Its lists join with overlay first and B kept once: A, B and B, C
  // give A, B, C.
  ASSERT_EQ(p->profile_signal_sources.size(), 1U);
  EXPECT_EQ(p->profile_signal_sources[0].first, "flap_ratio");
  EXPECT_EQ(p->profile_signal_sources[0].second, (std::vector<std::string>{"A", "B", "C"}));
  const auto b = p->find(std::string_view("B"))->index;
  EXPECT_EQ(p->find(std::string_view("C"))->index, b + 1);
  EXPECT_TRUE(p->find(std::string_view("sim/cockpit/electrical/landing_lights_on")) == nullptr);
  // This profile has no usable metadata, so the dataref can only come from a special case tied to
  // the profile. The zibo plan above shows that it is not given to others.
  const auto ff = plan("ff777");
  EXPECT_NE(ff->find(std::string_view("sim/cockpit/electrical/landing_lights_on")), nullptr);
  EXPECT_EQ(ff->profile_specific_datarefs.count("sim/cockpit/electrical/landing_lights_on"), 1U);
  // No file was written for this name. The planner throws instead of falling back to the default
  // profile.
  EXPECT_THROW((void)plan("md82"), std::exception);
}

TEST_F(Planning, SensorAuditRatesAndAutomaticSources) {
  // The rows cover both ends of the rate range and each ground for leaving a row out. Rates end up
  // as whole numbers from 1 to 10: 0.2 becomes 1, and the two audit/b rows at 3.2 and 25.0 join
  // into one entry at 10.
  catalog_rows.sources = {
      {"xplane", "audit/a", "dataref", true, 0.2},
      {"xplane", "audit/b", "dataref", true, 3.2},
      {"xplane", "audit/b", "dataref", true, 25.0},
      {"xplane", "audit/huge", "dataref", true, 1e300},
      {"xplane", "audit/below", "dataref", true, -1e300},
      {"xplane", "sim/flightmodel/position/phi", "dataref", true, 4.0},
      {"xplane", "audit/command", "command", true, 5.0},
      {"xplane", "audit/unsupported", "dataref", false, 5.0},
      {"xplane", "audit/nan", "dataref", true, std::nan("")},
      {"msfs", "audit/msfs", "dataref", true, 5.0},
      {"xplane", "sim/cockpit2/autopilot/servos_on", "dataref", true, 2.0},
  };
  observer = true;
  const auto p = plan("zibo");
  EXPECT_EQ(p->find(std::string_view("audit/a"))->requested_hz, 1);
  EXPECT_EQ(p->find(std::string_view("audit/b"))->requested_hz, 10);
  // An audit rate for a dataref the plan already has is noted beside the entry and does not lower
  // it: phi stays at 20 Hz with an audit rate of 4.
  EXPECT_EQ(p->audit_requested_hz.at("sim/flightmodel/position/phi"), 4);
  EXPECT_EQ(p->audit_requested_hz.at("audit/huge"), 10);
  EXPECT_EQ(p->audit_requested_hz.at("audit/below"), 1);
  EXPECT_FALSE(p->find(std::string_view("sim/flightmodel/position/phi"))->audit_only);
  EXPECT_EQ(p->find(std::string_view("sim/flightmodel/position/phi"))->requested_hz, 20);
  for (const char* absent : {"audit/command", "audit/unsupported", "audit/nan", "audit/msfs"}) {
    EXPECT_EQ(p->find(std::string_view(absent)), nullptr) << absent;
  }
  // Only the row whose rate is not a number is reported as skipped. Commands, unsupported rows and
  // rows of another simulator are passed over without a trace.
  EXPECT_EQ(p->skipped_catalog_sources, std::vector<std::string>{"audit/nan"});
  EXPECT_TRUE(p->find(std::string_view("sim/cockpit2/autopilot/servos_on"))->audit_only);
  const PlanEntry* zibo = p->find(std::string_view("laminar/B738/autopilot/pfd_hdg_mode"));
  ASSERT_NE(zibo, nullptr);
  EXPECT_TRUE(zibo->audit_only && zibo->profile_specific);
  EXPECT_EQ(zibo->requested_hz, 10);

  // Switching automatic FMA off drops servos_on even though the catalog still lists it, and takes
  // the zibo mode source with it. The observer stays attached, so the switch alone makes the
  // difference.
  automatic = false;
  const auto off = plan("zibo");
  EXPECT_EQ(off->find(std::string_view("sim/cockpit2/autopilot/servos_on")), nullptr);
  EXPECT_EQ(off->find(std::string_view("laminar/B738/autopilot/pfd_hdg_mode")), nullptr);
}

TEST_F(Planning, LevelUpSourcesAtTheirRate) {
  observer = true;
  const auto p = plan("levelup");
  // Both datarefs are requested at 2 Hz although the observer is attached. For the mode source the
  // audit's rate of 10 is kept apart in audit_requested_hz, so the two numbers must not be read
  // for each other.
  for (const char* dataref : {"laminar/B738/FMS/vref", "laminar/B738/autopilot/pfd_spd_mode[0]"}) {
    const PlanEntry* entry = p->find(std::string_view(dataref));
    ASSERT_NE(entry, nullptr) << dataref;
    EXPECT_EQ(entry->requested_hz, 2) << dataref;
    EXPECT_TRUE(entry->profile_specific);
  }
  EXPECT_TRUE(p->find(std::string_view("laminar/B738/autopilot/pfd_spd_mode[0]"))->audit_only);
  EXPECT_EQ(p->audit_requested_hz.at("laminar/B738/autopilot/pfd_spd_mode[0]"), 10);
}

TEST_F(Planning, ProbeExtrasAndAccounting) {
  FakeProbe fake;
  // phi is in the core list already, so it is the one extra that must not become a probe_only
  // entry or fall to the probe's 2 Hz.
  fake.extras = {"probe/x", "sim/flightmodel/position/phi", "probe/y"};
  fake.candidates = {"probe/x", "sim/flightmodel/position/phi", "probe/y", "probe/missing"};
  probe = &fake;
  const auto p = plan("default");
  EXPECT_TRUE(p->find(std::string_view("probe/x"))->probe_only);
  EXPECT_EQ(p->find(std::string_view("probe/x"))->requested_hz, 2);
  EXPECT_FALSE(p->find(std::string_view("sim/flightmodel/position/phi"))->probe_only);
  // Of the 4 candidates 3 are in the plan: probe/x and probe/y came only for the probe, phi was
  // there before, and probe/missing was never asked for as an extra. So 2 + 1 = 3 and 4 - 3 = 1.
  EXPECT_EQ(pyjson::dumps(*p->probe_accounting),
            R"({"candidate_catalog_count": 4, "candidate_sources_in_subscription_index": 3, )"
            R"("probe_only_subscription_count": 2, "already_existing_subscription_count": 1, "missing_candidate_count": 1})");
}

TEST_F(Planning, ReplanKeepsIndicesAndNamesTheStaleEntries) {
  catalog_rows.sources = {{"xplane", "audit/a", "dataref", true, 1.0}, {"xplane", "audit/b", "dataref", true, 1.0}};
  const auto first = plan("default");
  const auto a = first->find(std::string_view("audit/a"))->index;
  const auto b = first->find(std::string_view("audit/b"))->index;
  catalog_rows.sources = {{"xplane", "audit/b", "dataref", true, 1.0}, {"xplane", "audit/c", "dataref", true, 1.0}};
  const auto second = plan("default", first.get());
  // The base has 435 entries, so audit/a was 436 and audit/b 437. The re-plan keeps 437 and gives
  // audit/c 438. It does not hand out the freed 436, so a late reply under that index cannot be
  // taken for another dataref.
  EXPECT_EQ(second->find(std::string_view("audit/b"))->index, b);
  EXPECT_EQ(second->find(std::string_view("audit/c"))->index, b + 1);
  EXPECT_EQ(second->find(std::string_view("audit/a")), nullptr);
  // Past the gap the numbers no longer follow the places: each index still finds its own entry.
  EXPECT_EQ(second->find(a), nullptr);
  for (const PlanEntry& entry : second->entries) EXPECT_EQ(second->find(entry.index), &entry) << entry.dataref;
  // The stale list names index and dataref of what only the older plan had, which is what is
  // needed to cancel it. A plan compared with itself leaves nothing.
  EXPECT_EQ(stale_entries(*first, *second), (std::vector<std::pair<std::int64_t, std::string>>{{a, "audit/a"}}));
  EXPECT_TRUE(stale_entries(*second, *second).empty());
}

TEST_F(Planning, InventoryAttributesTheIndex) {
  const auto p = plan("zibo");
  const Json inventory = subscription_inventory_for_index(*p, p->index_to_dataref());
  // The raw counts add up to 442 and the index has 439 names. The 3 duplicates are shared/probe
  // from two profiles, alias B from two lists, and phi, which is both core and profile dataref.
  // phi counts as a member of both categories but is attributed to core, so the profile datarefs
  // show 2 members and 1 attribution.
  EXPECT_EQ(pyjson::dumps(inventory),
            R"({"profile_name": "zibo", "total_unique_subscriptions": 439, "requested_hz_per_dataref": 20, )"
            R"("raw_entries_before_dedupe": 442, "duplicates_removed": 3, )"
            R"("category_raw_counts": {"core": 65, "generic_engine_system": 64, "identity_string_indices": 304, )"
            R"("detection_probes": 3, "profile_metadata_xplane_datarefs": 2, "overlay_signal_aliases": 4, )"
            R"("profile_special_cases": 0, "levelup_sources": 0}, )"
            R"("category_unique_membership_counts": {"core": 65, "generic_engine_system": 64, )"
            R"("identity_string_indices": 304, "detection_probes": 2, "profile_metadata_xplane_datarefs": 2, )"
            R"("overlay_signal_aliases": 3, "profile_special_cases": 0, "levelup_sources": 0}, )"
            R"("category_primary_attribution_counts": {"core": 65, "generic_engine_system": 64, )"
            R"("identity_string_indices": 304, "detection_probes": 2, "profile_metadata_xplane_datarefs": 1, )"
            R"("overlay_signal_aliases": 3, "profile_special_cases": 0, "levelup_sources": 0}, )"
            R"("overlap_dataref_count": 1, "overlap_pair_counts": {"core|profile_metadata_xplane_datarefs": 1}})");
  // With an empty index the raw entries still count, so all 442 appear as removed, and no overlap
  // can be found.
  const Json empty = subscription_inventory_for_index(*p, {});
  EXPECT_EQ(empty["duplicates_removed"], 442);
  EXPECT_EQ(pyjson::dumps(empty["overlap_pair_counts"]), "{}");
}

TEST_F(Planning, DetectionRegistryOfAFolder) {
  const auto registry = xplane_detection_registry(&loader);
  ASSERT_EQ(registry.size(), 2U);
  EXPECT_EQ(registry[0].profile_name, "zibo");
  // Probe names come out trimmed and without the blank one, in the order the profile lists them.
  EXPECT_EQ(registry[0].probes, (std::vector<std::string>{"laminar/B738/probe", "shared/probe"}));
  EXPECT_EQ(registry[1].profile_name, "levelup");
}

}  // namespace
}  // namespace flyvane_v2::core::xplane_listener

namespace flyvane_v2::core::xplane_listener {
namespace {

// The shipped profiles subscribe what their add-on steps read.
TEST(ShippedProfilePlanning, AddOnDatarefsAreSubscribedAsProfileSpecific) {
  // Uses the profiles of the source tree, so renaming a profile or dropping one of these datarefs
  // there fails this test without any change to the planner.
  const ProfileLoader loader(std::filesystem::path(FLYVANE_SOURCE_DIR) / "profiles");
  struct Row {
    const char* profile;
    const char* dataref;
  };
  const Row rows[] = {
      {"xcrafts_e170", "sim/cockpit2/switches/beacon_on"},
      {"felis_tu154", "sim/custom/switchers/ovhd/sign_belts"},
      {"zibo", "laminar/B738/toggle_switch/seatbelt_sign_pos"},
      {"toliss", "AirbusFBW/FlapSlatText"},
      {"ff767", "1-sim/transponder/systemMode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.profile);
    XPlanePlanningInputs inputs;
    inputs.profile_name = row.profile;
    inputs.loader = &loader;
    const auto plan = plan_subscription(inputs);
    // The lookup has to stop the test when it fails, because the next line dereferences the same
    // result.
    ASSERT_NE(plan->find(std::string_view(row.dataref)), nullptr);
    EXPECT_TRUE(plan->find(std::string_view(row.dataref))->profile_specific);
  }
}

}  // namespace
}  // namespace flyvane_v2::core::xplane_listener
