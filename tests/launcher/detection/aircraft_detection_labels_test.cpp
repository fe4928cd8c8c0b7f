/*
 * Checks how the identity fields in a simulator's payload become a profile, an aircraft label, a
 * family name and the reason for the match. The first tests call the label and family functions
 * directly with profile names. The later ones pass whole payloads together with a mode, which
 * decides the simulator-specific checks that run, and compare the resulting details. The last test
 * covers the shorter path that yields just a profile hint, or nothing. The cases are mostly
 * tables, where each row pins down one rule or the precedence between two.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/launcher/detection/aircraft_detection_labels.hpp"
#include "support/json.hpp"

using flyvane_v2::Json;
using flyvane_v2::test::compact_text;
using flyvane_v2::test::parse_json;
namespace launcher = flyvane_v2::launcher;

namespace {

// A known profile name decides first, whatever the family and the fields say: "atr76" stays an ATR
// although the family is a320 and the title says A321. Only then do the family and the fields
// count.
TEST(AircraftDetectionLabels, ProfileNamesThenFamilyFallbackThenGeneralAviationRule) {
  struct Row {
    const char* profile;
    const char* family;
    const char* fields;
    const char* label;
  };
  // Names are compared trimmed and without regard to case, so " PMDG777 " matches, and "unknown"
  // falls through to the family just as an empty profile does. The title is read before the model:
  // title "A319" with model "A321" gives A319. For general aviation, "ga" works as profile or as
  // family, and a model of "PA24" without "Comanche" in the title is not enough for the Piper
  // label.
  const std::vector<Row> rows{
      {" PMDG777 ", "", "{}", "PMDG 777"},
      {"atr76", "a320", R"({"title": "A321"})", "ATR 72-600"},
      {"airfoillabs_b350", "", "{}", "Airfoillabs King Air 350"},
      {"", "a320", R"({"title": "FSLabs A321neo"})", "FSLABS A321"},
      {"", "a320", R"({"title": "Airbus A321neo"})", "A321"},
      {"", "a320", R"({"title": "A319", "model": "A321"})", "A319"},
      {"", "a320", R"({"model": "A20N"})", "A320"},
      {"", "a320", "{}", "A320 FAMILY AIRCRAFT"},
      {"unknown", " B757 ", "{}", "B757 FAMILY AIRCRAFT"},
      {"", "b777", R"({"model": "B77W"})", "B777"},
      {"", "b777", R"({"title": "Boeing 777-300ER", "model": "B77W"})", "777-300ER"},
      {"", "b777", "{}", "B777 FAMILY AIRCRAFT"},
      {"", "b737", "{}", "B737 FAMILY AIRCRAFT"},
      {"", "a350", R"({"title": "A359"})", "INIBUILDS A350-900"},
      {"", "a350", "{}", "A350 FAMILY AIRCRAFT"},
      {"", "md80_family", R"({"title": "MD-80"})", "UNKNOWN"},
      {"", "", "{}", "UNKNOWN"},
      {"GA", "", R"({"title": "Super Cargomaster", "model": "C208B"})", "BLACK SQUARE CARAVAN C208"},
      {"", "ga", R"({"title": "Black Square Caravan", "model": "C208"})", "BLACK SQUARE CARAVAN C208"},
      {"ga", "", R"({"title": "Cessna Grand Caravan", "model": "208B"})", "CESSNA C208 CARAVAN"},
      {"ga", "", R"({"title": "A2A Comanche PA-24"})", "A2A PIPER PA-24 COMANCHE"},
      {"ga", "", R"({"title": "Piper Comanche", "model": "PA24-250"})", "PIPER PA-24 COMANCHE"},
      {"ga", "", R"({"title": "Piper 250", "model": "PA24"})", "GA AIRCRAFT"},
      {"ga", "", "null", "GA AIRCRAFT"},
  };
  for (const Row& row : rows) {
    // These rows have no name, so the three inputs together identify a failing one.
    SCOPED_TRACE(std::string(row.profile) + " " + row.family + " " + row.fields);
    // The text "null" parses to a null value, so the last row also covers fields that are not a
    // mapping.
    EXPECT_EQ(launcher::sensor_debug_detected_aircraft_label(row.profile, row.family, parse_json(row.fields)), row.label);
  }
}

// The order of the arguments is not the order of precedence. The detected profile comes first in
// both, but the third argument, the hint, is asked before the second, the runtime profile.
TEST(AircraftDetectionLabels, FamilyLabelOfProfileThenHintThenRuntimeProfile) {
  EXPECT_EQ(launcher::sensor_debug_detected_aircraft_family(" Fenix ", "zibo", "b777"), "A320 FAMILY");
  EXPECT_EQ(launcher::sensor_debug_detected_aircraft_family("atr76", "default", "a320"), "TURBOPROP");
  // With no detected profile, the hint "tu154" beats the runtime profile "zibo". In the next line
  // the hint "airliner" names no family of its own, so the runtime profile decides.
  EXPECT_EQ(launcher::sensor_debug_detected_aircraft_family("unknown", "zibo", "tu154"), "TU-154 FAMILY");
  EXPECT_EQ(launcher::sensor_debug_detected_aircraft_family("unknown", "toliss_a339", "airliner"), "A330 FAMILY");
  EXPECT_EQ(launcher::sensor_debug_detected_aircraft_family("unknown", "default", "business_jet"), "BUSINESS JET");
  // The hint may be left out; with nothing else to go by, the answer is GENERIC.
  EXPECT_EQ(launcher::sensor_debug_detected_aircraft_family("unknown", "default"), "GENERIC");
}

// One call of the details function: the payload as JSON text, the runtime profile, the mode, and
// the complete expected answer as compact JSON.
struct DetailsRow {
  const char* name;
  const char* payload;
  const char* runtime;
  const char* mode;
  const char* expected;
};

TEST(AircraftDetectionLabels, DetailsRunTheChecksOfTheModeTheyAreAskedFor) {
  // An exact match needs the runtime profile to equal the detected one after tidying: " ATR76 "
  // counts as "atr76" and gives true, while a detected md82 under "default" gives false. An empty
  // runtime profile is reported as "default". The same ATR payload is recognised under "msfs2024"
  // but not under "auto", which shows that the mode as given, not the simulator named in the
  // payload, switches that check on.
  const std::vector<DetailsRow> rows{
      {"msfs exact MD-82", R"({"TITLE": "McDonnell Douglas MD-82", "ATC TYPE": "MD82"})", "default", "msfs2024",
       R"({"detected_profile":"md82","detected_aircraft":"MCDONNELL DOUGLAS MD-82",)"
       R"("detected_aircraft_family":"MD-80 FAMILY","runtime_profile":"default","profile_exact_match":false,)"
       R"("matched_reason":"exact_md82_icao_with_title_corroboration",)"
       R"("identity_fields":{"title":"McDonnell Douglas MD-82","icao":"MD82"}})"},
      {"msfs conflicted MD-80", R"({"TITLE": "MD-83 Classic", "ATC TYPE": "MD82"})", "md82", "msfs2020",
       R"({"detected_profile":"unknown","detected_aircraft":"UNKNOWN","detected_aircraft_family":"MD-80 FAMILY",)"
       R"("runtime_profile":"md82","profile_exact_match":false,"matched_reason":"conflicting_md80_icao_title_identity",)"
       R"("identity_fields":{"title":"MD-83 Classic","icao":"MD82"}})"},
      {"msfs generic MD-80", R"({"TITLE": "MD-80"})", "", "msfs2024",
       R"({"detected_profile":"unknown","detected_aircraft":"UNKNOWN","detected_aircraft_family":"MD-80 FAMILY",)"
       R"("runtime_profile":"default","profile_exact_match":false,)"
       R"("matched_reason":"generic_md80_identity_without_exact_variant_icao","identity_fields":{"title":"MD-80"}})"},
      {"msfs exact ATR", R"({"TITLE": "ATR 72-600 Air France", "ATC TYPE": "AT76"})", " ATR76 ", "msfs2024",
       R"({"detected_profile":"atr76","detected_aircraft":"ATR 72-600","detected_aircraft_family":"TURBOPROP",)"
       R"("runtime_profile":"atr76","profile_exact_match":true,"matched_reason":"atr_vendor_and_72_600_family",)"
       R"("identity_fields":{"title":"ATR 72-600 Air France","icao":"AT76"}})"},
      {"msfs ATR rule in a conflicted detection drops the token profile",
       R"({"TITLE": "Fenix A320 IAE", "publisher": "Fenix Simulations", "ATC TYPE": "AT76"})", "default", "msfs2024",
       R"({"detected_profile":"a320","detected_aircraft":"A320","detected_aircraft_family":"A320 FAMILY",)"
       R"("runtime_profile":"default","profile_exact_match":false,"matched_reason":"conflicting_strong_aircraft_identity",)"
       R"("identity_fields":{"title":"Fenix A320 IAE","publisher":"Fenix Simulations","icao":"AT76"}})"},
      {"auto with an msfs payload skips the ATR check",
       R"({"sim": "msfs", "TITLE": "ATR 72-600 Air France", "ATC TYPE": "AT76"})", "default", "auto",
       R"({"detected_profile":"unknown","detected_aircraft":"UNKNOWN","detected_aircraft_family":"GENERIC",)"
       R"("runtime_profile":"default","profile_exact_match":false,"matched_reason":"no_identity_match",)"
       R"("identity_fields":{"title":"ATR 72-600 Air France","icao":"AT76"}})"},
      {"msfs Airbus promoted", R"({"TITLE": "Airbus A319 CFM"})", "default", "msfs2024",
       R"({"detected_profile":"a320","detected_aircraft":"A319","detected_aircraft_family":"A320 FAMILY",)"
       R"("runtime_profile":"default","profile_exact_match":false,"matched_reason":"msfs_airbus_family_fallback:a319",)"
       R"("identity_fields":{"title":"Airbus A319 CFM"}})"},
      {"auto with an xplane payload drops msfs-only profiles",
       R"({"sim": " XPlane ", "title": "Fenix A320"})", "fenix", "auto",
       R"({"detected_profile":"unknown","detected_aircraft":"A320","detected_aircraft_family":"A320 FAMILY",)"
       R"("runtime_profile":"fenix","profile_exact_match":false,"matched_reason":"identity_contains_a320_family",)"
       R"("identity_fields":{"title":"Fenix A320"}})"},
      {"xplane without identity", R"({"sim": "xplane"})", "default", "xplane-rref",
       R"({"detected_profile":"unknown","detected_aircraft":"UNKNOWN","detected_aircraft_family":"GENERIC",)"
       R"("runtime_profile":"default","profile_exact_match":false,"matched_reason":"no_identity_match",)"
       R"("identity_fields":{}})"},
      {"not a mapping", R"(["TITLE"])", "zibo", "msfs2024",
       R"({"detected_profile":"unknown","detected_aircraft":"UNKNOWN","detected_aircraft_family":"B737 FAMILY",)"
       R"("runtime_profile":"zibo","profile_exact_match":false,"matched_reason":"no_identity_match",)"
       R"("identity_fields":{}})"},
  };
  for (const DetailsRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The whole text is compared, so a change in the order of the members, or a member too many,
    // fails a row just as a wrong value does. "ATC TYPE" appears as "icao" among the identity
    // fields.
    EXPECT_EQ(compact_text(launcher::sensor_debug_aircraft_detection_details(parse_json(row.payload), row.runtime,
                                                                            row.mode)),
              row.expected);
  }
}

TEST(AircraftDetectionLabels, XPlaneProbeDetectionFillsOrOverridesTheTokenAnswer) {
  struct Row {
    const char* name;
    const char* payload;
    const char* profile;
    const char* reason;
  };
  // The first two rows both have a token match on "Zibo" in the title. The AirfoilLabs probe
  // replaces it, the FlightFactor one does not, and the third row shows that the latter still
  // counts when no token matched. In the last row a plain 737 is recognised as such but gets no
  // profile.
  const std::vector<Row> rows{
      {"AirfoilLabs replaces a token profile",
       R"({"sim": "xplane", "title": "Zibo King Air", "aircraft_author": "AirfoilLabs", "aircraft_ui_name": "King Air 350"})",
       "airfoillabs_b350", "identity_exact_match:airfoillabs_b350"},
      {"another probe profile leaves the token profile",
       R"({"sim": "xplane", "title": "Zibo livery", "aircraft_author": "FlightFactor", "aircraft_ui_name": "Boeing 757"})",
       "zibo", "identity_contains_zibo"},
      {"a probe profile fills an empty answer",
       R"({"sim": "xplane", "aircraft_author": "FlightFactor", "aircraft_ui_name": "Boeing 757-200"})", "ff757",
       "identity_exact_match:ff757"},
      {"a 737 without Zibo datarefs keeps no profile",
       R"({"sim": "xplane", "title": "Boeing 737-800", "icao": "B738"})", "unknown",
       "generic_b738_identity_without_zibo_datarefs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Json details = launcher::sensor_debug_aircraft_detection_details(parse_json(row.payload), "default", "xplane");
    // Only the profile and its reason are compared; the table above covers the complete set of
    // members.
    EXPECT_EQ(details["detected_profile"], row.profile);
    EXPECT_EQ(details["matched_reason"], row.reason);
  }
}

TEST(AircraftDetectionLabels, ProfileHintFromPayload) {
  const Json fenix = parse_json(R"({"TITLE": "FenixA320 IAE", "publisher": "Fenix Simulations", "ATC TYPE": "A320"})");
  // The same payload gives a hint or none depending on the mode: this profile is offered for the
  // MSFS mode and withheld for the X-Plane one in the next line.
  EXPECT_EQ(launcher::detect_profile_hint_from_payload(fenix, "msfs2024"), "fenix");
  EXPECT_EQ(launcher::detect_profile_hint_from_payload(fenix, "xplane-rref"), std::nullopt);
  EXPECT_EQ(launcher::detect_profile_hint_from_payload(parse_json(R"({"TITLE": "Livery"})"), "msfs2024"), std::nullopt);
  // A null payload gives no hint, just like a payload whose title matches nothing.
  EXPECT_EQ(launcher::detect_profile_hint_from_payload(Json(), "msfs2024"), std::nullopt);
  // There is no "sim" member here, so the mode alone has to bring in the X-Plane checks. It is
  // accepted with blanks around it and in mixed case.
  const Json ff757 = parse_json(R"({"aircraft_author": "FlightFactor", "aircraft_ui_name": "Boeing 757-200"})");
  EXPECT_EQ(launcher::detect_profile_hint_from_payload(ff757, " XPLANE-rref "), "ff757");
}

}  // namespace
