/*
 * Checks the passive navigation catalog, built from a fixed inventory of fields either alone or on
 * top of a base catalog. The helpers make small validated bases and look rows up by id, and the
 * tests then compare row counts, places, ids and revisions. Base rows come first and passive rows
 * are appended after them, except where a base row already covers the field. The last test runs
 * the same extension on the shipped catalog.
 */
#include "flyvane_v2/audit/nav_fields.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/nav/fslabs_fcu_diagnostics.hpp"
#include "support/json.hpp"

namespace flyvane_v2::audit::nav_fields {
namespace {

// Goes through the validator instead of filling the struct by hand, so a malformed row fails here
// and not later in the extension. The revision "base" is what "base-nav-p1" is derived from.
SensorAuditCatalog nav_base(Json sources) {
  return validate_catalog_payload(
      Json{{"schema", CATALOG_SCHEMA}, {"revision", "base"}, {"sources", std::move(sources)}});
}

// The epsilon of 0.5 and the quantize step of 0.25 are deliberately not neutral: a test can then
// see whether the extension reset them. A row of type "command" also gets a zero rate and no
// transport.
Json nav_base_entry(std::string id, std::string source, std::string type = "xplane_dataref") {
  Json e = test::parse_json(R"({"simulator": "xplane", "declared_profile": "default", "source_type": "",
    "value_type": "bool", "poll_group": "gear_wow_brakes", "requested_hz": 1.0, "change_epsilon": 0.5,
    "quantize": 0.25, "status": "KNOWN_DIAGNOSTIC", "authority": "diagnostic_only",
    "semantics_status": "partially_proven", "ownership_status": "generic", "transport_supported": true})");
  e["id"] = std::move(id);
  e["source"] = std::move(source);
  e["source_type"] = type;
  if (type == "command") {
    e["requested_hz"] = 0;
    e["transport_supported"] = false;
  }
  return e;
}

// Returns a pointer into the catalog's own vector, so it holds only while that catalog lives and
// its sources stay unchanged. An unknown id gives nullptr, which callers assert on before they
// dereference.
const SensorAuditSource* nav_find(const SensorAuditCatalog& catalog, std::string_view id) {
  for (const auto& s : catalog.sources) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

TEST(PassiveCatalog, WithoutBase) {
  const std::shared_ptr<const SensorAuditCatalog> catalog = passive_catalog(false);
  EXPECT_EQ(catalog->schema, CATALOG_SCHEMA);
  EXPECT_EQ(catalog->revision, "fallback-nav-p1");
  ASSERT_EQ(catalog->sources.size(), 34u);
  const SensorAuditSource& first = catalog->sources.front();
  EXPECT_EQ(first.id, "xplane.passive_nav.0");
  EXPECT_EQ(first.source, AP_STATE);
  EXPECT_EQ(first.units, "bitfield");
  EXPECT_EQ(first.notes, "generic_mode_bits; never operational authority");
  EXPECT_EQ(first.ownership_status, "generic");
  EXPECT_EQ(catalog->sources.back().source, "L:VC_GSLD_FCU_EXPED_Brt_Lt");
  EXPECT_EQ(catalog->sources.back().id, "msfs.fslabs_a321.fcu_candidate.vc_gsld_fcu_exped_brt_lt");
  EXPECT_EQ(catalog->sources.back().declared_profile, core::fslabs_fcu_diagnostics::FSLABS_FCU_PROFILE);
  // A row of unknown semantics is marked as such in three places: the semantics status, the
  // "candidate" ownership and the UNKNOWN note. The first row, with known meaning, is "generic"
  // instead.
  const SensorAuditSource* zibo = nav_find(*catalog, "xplane.passive_nav.18");
  ASSERT_NE(zibo, nullptr);
  EXPECT_EQ(zibo->source, "laminar/B738/autopilot/cmd_a_status");
  EXPECT_EQ(zibo->semantics_status, "unknown");
  EXPECT_EQ(zibo->ownership_status, "candidate");
  EXPECT_EQ(zibo->notes, "UNKNOWN; never operational authority");
  const SensorAuditSource* hdg = nav_find(*catalog, "msfs.fslabs_a321.fcu_candidate.fsl_fcu_hdg_managed");
  ASSERT_NE(hdg, nullptr);
  EXPECT_TRUE(hdg->notes.starts_with("fcu_hdg_window_managed_dot; raw FCU candidate"));
  // Memoised per argument: the same object, and the other argument does not evict it.
  EXPECT_EQ(passive_catalog(false).get(), catalog.get());
  EXPECT_EQ(passive_catalog(true)->revision.ends_with("-nav-p1"), true);
  // Comparing addresses is sound because the local shared pointer keeps the first object alive, so
  // a rebuilt catalog could not reuse its address.
  EXPECT_EQ(passive_catalog(false).get(), catalog.get());
}

TEST(PassiveCatalog, BaseRowsKeepTheirPlaceAndSuppressTheirPassiveRow) {
  Json keyed = nav_base_entry("msfs.k", "GEAR IS ON GROUND");
  keyed["simulator"] = "msfs";
  keyed["transport_key"] = "GEAR IS ON GROUND:0";
  // One row for each way a base row can relate to the inventory: a field as a dataref, a field's
  // name on a command, a name outside the inventory, and an MSFS row with its own transport key.
  const SensorAuditCatalog base = nav_base(Json::array({nav_base_entry("ground", std::string(GROUND)),
                                                        nav_base_entry("agl.cmd", std::string(AGL), "command"),
                                                        nav_base_entry("other", "sim/other"), keyed}));
  const SensorAuditCatalog extended = detail::extend_catalog(base);
  EXPECT_EQ(extended.revision, "base-nav-p1");
  EXPECT_NE(extended.sha256, base.sha256);
  // Four base rows plus 33 passive ones. Without a base there are 34, and the "ground" row takes
  // the place of one.
  ASSERT_EQ(extended.sources.size(), 4u + 19u + 14u);
  EXPECT_EQ(extended.sources[0].id, "ground");
  // The base row of an inventory field loses its 0.25 step and its 0.5 epsilon, while its id and
  // place stay.
  EXPECT_EQ(extended.sources[0].quantize, std::nullopt);
  EXPECT_EQ(extended.sources[0].change_epsilon, 0.0);
  EXPECT_EQ(extended.sources[2].quantize, 0.25);  // not an inventory field: unchanged
  EXPECT_EQ(extended.sources[3].transport_key, "GEAR IS ON GROUND:0");
  EXPECT_EQ(nav_find(extended, "xplane.passive_nav.9"), nullptr);  // no renumbering
  EXPECT_NE(nav_find(extended, "xplane.passive_nav.10"), nullptr);
  // A command named like a field does not count as present.
  const SensorAuditSource* agl = nav_find(extended, "xplane.passive_nav.7");
  ASSERT_NE(agl, nullptr);
  EXPECT_EQ(agl->source, AGL);

  // A base revision of 58 characters leaves no room for the suffix.
  Json long_revision{{"schema", CATALOG_SCHEMA}, {"revision", std::string(58, 'r')},
                     {"sources", Json::array({nav_base_entry("a", "sim/a")})}};
  // The suffix has 7 characters, so the extended revision would have 65.
  try {
    (void)detail::extend_catalog(validate_catalog_payload(long_revision));
    // Without this line a call that does not throw would let the test pass unnoticed.
    ADD_FAILURE() << "extended";
  } catch (const CatalogValidationError& e) {
    EXPECT_STREQ(e.what(), "invalid catalog revision");
  }
}

TEST(PassiveCatalog, ExtendsTheShippedCatalog) {
  const SensorAuditCatalog shipped = load_sensor_audit_catalog();
  const std::shared_ptr<const SensorAuditCatalog> extended = passive_catalog(true);
  EXPECT_EQ(extended->revision, shipped.revision + "-nav-p1");
  EXPECT_EQ(passive_catalog(true).get(), extended.get());
  EXPECT_TRUE(duplicate_sources(extended->sources).empty());
  // Every inventory field is observable for X-Plane, from the file or as a passive row.
  const std::set<std::string> names = catalog_source_names(*extended, "xplane");
  // EXPECT and not ASSERT, with the key in the message, so one run reports every missing field.
  for (const FieldSpec& f : FIELDS) EXPECT_TRUE(names.contains(std::string(f.key))) << f.key;
}

}  // namespace
}  // namespace flyvane_v2::audit::nav_fields
