/*
 * Checks that a view over a sample's field freshness returns the same entries whether the sample
 * holds a typed map, written out or not, or plain JSON. A counting source shows how often a lookup
 * forces the whole map to be written. Anything that is not a mapping must act as if it had no
 * entries.
 */
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "support/typed_freshness.hpp"

namespace flyvane_v2::core {
namespace {

using test::CountingTypedFreshness;

// Builds one entry from a typed record and one from ready-made JSON, so both ways of holding an
// entry are looked up. Each call makes a fresh map with equal content.
FieldFreshnessMap vs_and_ground_map() {
  RrefFreshnessRecord record;
  record.status = "observed";
  record.source = "sim/flightmodel/position/vh_ind_fpm";
  record.age_sec = 0.05;
  record.freshness_limit_sec = 2.5;
  record.fresh = true;
  FieldFreshnessEntry entry(record);
  entry.mark(FreshnessValidity{"available", "high", FreshnessValidity::Limitation::absent, {}});
  FieldFreshnessMap map;
  map.append_new("vs_fpm", std::move(entry));
  map.append_new("on_ground", FieldFreshnessEntry::owned(Json{{"fresh", false}, {"age_sec", 4.0}}));
  return map;
}

TEST(SampleFieldFreshness, ReadsEachEntryAsTheWrittenMapHoldsIt) {
  const Json expected = vs_and_ground_map().to_json();
  struct Case {
    const char* name;
    bool typed;
    bool written;
    int reads_of_whole_map;  // how often the view has the whole map written, at most
  };
  for (const Case& c : {Case{"typed, unwritten", true, false, 0}, Case{"typed, written", true, true, 1},
                        Case{"plain mapping", false, false, 0}}) {
    SCOPED_TRACE(c.name);
    TelemetrySample sample("xplane", 1.0);
    // Kept outside the sample so the counter can be read after the lookups; it stays null for the
    // plain mapping.
    std::shared_ptr<const CountingTypedFreshness> source;
    if (c.typed) {
      source = std::make_shared<const CountingTypedFreshness>(vs_and_ground_map(), c.written);
      sample.field_freshness = Evidence::deferred_json(source);
    } else {
      sample.field_freshness = expected;
    }
    SampleFieldFreshness view(sample);
    EXPECT_TRUE(view.is_object());
    for (const std::string_view key : {"vs_fpm", "on_ground"}) {
      const Json* entry = view.find(key);
      ASSERT_NE(entry, nullptr) << key;
      EXPECT_EQ(*entry, expected.at(std::string(key))) << key;
      EXPECT_EQ(view.find(key), entry) << key;  // written once, kept by the view
    }
    EXPECT_EQ(view.find("gs_kts"), nullptr);
    if (source) {
      // The limit covers all the calls above: is_object, two finds for each present key and one
      // for a missing key.
      EXPECT_LE(source->reads, c.reads_of_whole_map);
    }
  }
}

TEST(SampleFieldFreshness, AnythingButAMappingHoldsNoEntry) {
  for (const Json& held : {Json(), Json::array({1}), Json("fresh")}) {
    TelemetrySample sample("xplane", 1.0);
    sample.field_freshness = held;
    SampleFieldFreshness view(sample);
    EXPECT_FALSE(view.is_object()) << held;
    EXPECT_EQ(view.find("vs_fpm"), nullptr) << held;
  }
  // Here field_freshness is never assigned, unlike the explicit null in the loop.
  const TelemetrySample unset("xplane", 1.0);
  EXPECT_FALSE(SampleFieldFreshness(unset).is_object());
}

}  // namespace
}  // namespace flyvane_v2::core
