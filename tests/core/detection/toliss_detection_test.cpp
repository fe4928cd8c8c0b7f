/*
 * Checks how X-Plane payloads are recognised as a ToLiss A32x or A330-900, from identity texts and
 * from the presence of certain cockpit keys. Each resolver's result is flattened to one line and
 * compared with a table, so variant, support, reason and evidence are checked together.
 * Lower-level tests cover the probe keys, the active values and the author key on which the
 * resolvers rest. The last tests follow the result upwards, through the choice between the two
 * resolvers to the observation evidence and the profile trace. Recorded payloads are used there
 * beside hand-written ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/core/detection/toliss_a339_detection.hpp"
#include "flyvane_v2/core/detection/toliss_detection.hpp"
#include "flyvane_v2/core/detection/toliss_detection_detail.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "support/json.hpp"

using flyvane_v2::Json;
using flyvane_v2::test::compact_text;
using flyvane_v2::test::fixture_lines;
using flyvane_v2::test::parse_json;
namespace core = flyvane_v2::core;

namespace {

// Joins with commas and no trailing one, so an empty list shows as nothing between two bars in an
// outcome.
std::string toliss_joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) out += (out.empty() ? "" : ",") + value;
  return out;
}

// "variant|family|confidence|support|reason|evidence|conflicts"
std::string toliss_outcome(const core::TolissDetectionResult& result) {
  // The selected profile and the probe lists are left out here; the callers check the profile
  // separately. A339 results go through this function as well.
  return result.variant + "|" + result.aircraft_family + "|" + result.confidence + "|" + result.support + "|" +
         result.reason + "|" + toliss_joined(result.evidence.identity_evidence) + "|" +
         toliss_joined(result.evidence.conflicting_evidence);
}

// One table row: a label for the failure trace, the payload as JSON text, and the line that
// toliss_outcome must produce.
struct TolissCase {
  const char* name;
  const char* payload;
  const char* outcome;
};

// Walks the A32x resolver through its outcomes and pins which one wins when a payload fits
// several.
TEST(TolissDetection, EveryOutcomeInOrder) {
  // The variant comes from the icao first, so A321 beats "A321neo" in the description. Product
  // evidence is the ToLiss name, an author that folds to exactly "parrowen", or two probes being
  // present, even with values 0 and false. Exclusion is decided before conflict: the A340 row
  // lists a340 and not FlightFactor. A foreign add-on name without product evidence leaves a
  // generic result with an empty conflict list. A null payload is "unknown", while a lone tail
  // number already makes it "generic".
  const std::vector<TolissCase> cases{
      {"nothing known", "null",
       "unknown_toliss_a32x|unknown|unknown|unknown|xplane_identity_without_exact_toliss_a32x_evidence||"},
      {"icao wins over the neo text",
       R"({"aircraft_icao":"A321","aircraft_author":"Parrowen","aircraft_description":"ToLiss A321neo"})",
       "a321|a320_family|high|supported|toliss_identity_and_a32x|explicit_toliss_identity,parrowen_creator,"
       "a32x_variant:a321|"},
      {"creator and neo ui name", R"({"aircraft_author":"Parrowen","aircraft_ui_name":"A321neo"})",
       "a21n|a320_family|high|supported|parrowen_creator_and_a32x|parrowen_creator,a32x_variant:a21n|"},
      {"author folded to the creator key", R"({"aircraft_author":"Parro-Wen","aircraft_ui_name":"A320neo"})",
       "a20n|a320_family|high|supported|parrowen_creator_and_a32x|parrowen_creator,a32x_variant:a20n|"},
      {"neo written apart is the plain variant", R"({"aircraft_author":"parro wen","aircraft_ui_name":"A321 neo"})",
       "a321|a320_family|high|supported|parrowen_creator_and_a32x|parrowen_creator,a32x_variant:a321|"},
      {"creator with further words", R"({"aircraft_author":"Parrowen Studio","aircraft_icao":"A319"})",
       "a319|a320_family|low|generic|generic_a320_family_identity_without_exact_addon_evidence|a32x_variant:a319|"},
      {"two probes make an A320 exact",
       R"({"aircraft_icao":"A320","ckpt/oh/seatbelts/anim":0,"AirbusFBW/FlapSlatText":false})",
       "a320|a320_family|high|supported|a32x_and_multiple_toliss_probe_presence|a32x_variant:a320,"
       "multiple_toliss_probe_presence|"},
      {"one probe does not", R"({"aircraft_icao":"A320","ckpt/oh/seatbelts/anim":1})",
       "a320|a320_family|low|generic|generic_a320_family_identity_without_exact_addon_evidence|a32x_variant:a320|"},
      {"probes without an A32x identity", R"({"ckpt/oh/seatbelts/anim":1,"ckpt/transponder/mode/anim":2})",
       "unknown_toliss_a32x|unknown|low|generic|toliss_probe_presence_without_a32x_identity|"
       "multiple_toliss_probe_presence|"},
      {"the A330-900 is excluded, high with the ToLiss name", R"({"aircraft_description":"ToLiss A330-900"})",
       "unknown_toliss_a32x|airbus|high|unsupported|excluded_non_a32x_airbus_identity|explicit_toliss_identity|"
       "a330,a330_900"},
      {"excluded before conflicted", R"({"aircraft_description":"ToLiss A340 FlightFactor"})",
       "unknown_toliss_a32x|airbus|high|unsupported|excluded_non_a32x_airbus_identity|explicit_toliss_identity|a340"},
      {"conflict with ToLiss evidence", R"({"aircraft_ui_name":"ToLiss A321","aircraft_author":"FlightFactor"})",
       "a321|a320_family|unknown|conflicted|conflicting_xplane_addon_identity|explicit_toliss_identity,"
       "a32x_variant:a321|flightfactor"},
      {"conflict without product evidence is dropped", R"({"aircraft_icao":"A320","aircraft_author":"Zibo"})",
       "a320|a320_family|low|generic|generic_a320_family_identity_without_exact_addon_evidence|a32x_variant:a320|"},
      {"identity currency plays no part",
       R"({"aircraft_icao":"A320","aircraft_ui_name":"ToLiss A320neo","aircraft_identity_state":"candidate",)"
       R"("_field_freshness":{"aircraft_icao":{"fresh":false}}})",
       "a320|a320_family|high|supported|toliss_identity_and_a32x|explicit_toliss_identity,a32x_variant:a320|"},
      {"tail number only makes the identity available", R"({"aircraft_tailnum":"D-AIZZ"})",
       "unknown_toliss_a32x|unknown|low|generic|xplane_identity_without_exact_toliss_a32x_evidence||"},
  };
  for (const TolissCase& c : cases) {
    SCOPED_TRACE(c.name);
    const core::TolissDetectionResult result = core::resolve_toliss_detection(parse_json(c.payload));
    EXPECT_EQ(toliss_outcome(result), c.outcome);
    // Together with the next check this ties three fields to one fact: a profile is selected, the
    // result is exact, and it is not generic. Conflicted, unsupported and unknown results
    // therefore report is_generic as true.
    EXPECT_EQ(result.is_exact, result.selected_profile.has_value());
    EXPECT_EQ(result.is_generic, !result.is_exact);
    if (result.is_exact) {
      EXPECT_EQ(*result.selected_profile, "toliss");
    }
  }
}

TEST(TolissDetection, SourceFieldsAndMappingForm) {
  // The probe holds the text "2", which counts as both present and active. The three identity keys
  // appear in source_fields, but the probe key does not.
  const core::TolissDetectionResult result = core::resolve_toliss_detection(parse_json(
      R"({"aircraft_icao":"A321","aircraft_author":"Parrowen","aircraft_description":"ToLiss A321neo",)"
      R"("ckpt/transponder/mode/anim":"2"})"));
  // Comparing the text pins key order as well as values, for readers of the serialised record.
  EXPECT_EQ(compact_text(result.to_dict()),
            R"({"selected_profile":"toliss","variant":"a321","aircraft_family":"a320_family","confidence":"high",)"
            R"("support":"supported","reason":"toliss_identity_and_a32x","is_exact":true,"is_generic":false,)"
            R"("is_conflicted":false,"present_probes":["ckpt/transponder/mode/anim"],)"
            R"("active_probes":["ckpt/transponder/mode/anim"],"identity_evidence":["explicit_toliss_identity",)"
            R"("parrowen_creator","a32x_variant:a321"],"conflicting_evidence":[],)"
            R"("source_fields":["aircraft_icao","aircraft_author","aircraft_description"],)"
            R"("schema":"flyvane_v2.toliss_detection.v1"})");
  // A payload that is not an object must still give a complete record, here with an empty source
  // list.
  EXPECT_EQ(compact_text(core::resolve_toliss_detection(Json::array()).to_dict()["source_fields"]), "[]");
}

TEST(TolissDetection, ProbeKeysAreTrimmedFoldedAndTheLaterKeyWins) {
  // Shows the two lists as "present|active". Present means that the key carries a value, active
  // that the value also counts as switched on.
  const auto probes = [](const char* payload) {
    const auto observed = core::toliss_detection_detail::probe_observations(parse_json(payload));
    return toliss_joined(observed.present) + "|" + toliss_joined(observed.active);
  };
  // The key is matched without blanks or letter case but reported in its canonical spelling.
  EXPECT_EQ(probes(R"({" airbusfbw/flapslattext ":"1+F"})"), "AirbusFBW/FlapSlatText|AirbusFBW/FlapSlatText");
  // Both spellings name one probe, and the later value decides: 1 then 0 leaves it present but
  // inactive, and the next check reverses the order and gets it active.
  EXPECT_EQ(probes(R"({"ckpt/oh/seatbelts/anim":1,"CKPT/OH/SEATBELTS/ANIM":0})"), "ckpt/oh/seatbelts/anim|");
  EXPECT_EQ(probes(R"({"ckpt/oh/seatbelts/anim":0,"CKPT/OH/SEATBELTS/ANIM":1})"),
            "ckpt/oh/seatbelts/anim|ckpt/oh/seatbelts/anim");
  // Null, blank text and empty text all count as absent, so none of these three probes reaches
  // either list.
  EXPECT_EQ(probes(R"({"ckpt/oh/seatbelts/anim":null,"ckpt/transponder/mode/anim":"  ","AirbusFBW/FlapSlatText":""})"),
            "|");
  // A null later key makes the probe absent, whatever the earlier one held.
  EXPECT_EQ(probes(R"({"ckpt/oh/seatbelts/anim":1," ckpt/oh/seatbelts/anim":null})"), "|");
}

TEST(TolissDetection, ActiveValues) {
  // Numbers near zero are off, with the limit somewhere between 0.0000005 and 0.000002, and the
  // sign does not matter (-2 is on). Text is trimmed and folded, then words such as "OFF", "None"
  // and "null" are off, as are infinities and nan, while other words such as "CONF 1" are on.
  // Arrays and objects are on even when empty.
  const std::vector<std::pair<const char*, bool>> cases{
      {"true", true},        {"false", false},       {"0", false},           {"\"OFF\"", false},
      {"\"None\"", false},   {"0.0000005", false},   {"0.000002", true},     {"-2", true},
      {"\"inf\"", false},    {"\"-Infinity\"", false}, {"\"nan\"", false},   {"\" 0.5 \"", true},
      {"\"1_0\"", true},     {"[0, 0]", true},       {"[]", true},           {"{}", true},
      {"\"on\"", true},      {"\"CONF 1\"", true},   {"\"null\"", false},    {"\" false \"", false},
  };
  for (const auto& [value, active] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(core::toliss_detection_detail::active_value(parse_json(value)), active);
  }
}

TEST(TolissDetection, AuthorKeyDropsPythonWhiteSpace) {
  // U+001F and U+00A0 are Python white space, U+200B is not.
  EXPECT_EQ(core::toliss_detection_detail::author_key("Parro\x1fwen"), "parrowen");
  // The two bytes c2 a0 are the UTF-8 form of U+00A0, so white space has to be recognised by
  // character and not byte by byte.
  EXPECT_EQ(core::toliss_detection_detail::author_key("Parro\xc2\xa0wen"), "parrowen");
  // A zero-width space stays in the key, so this author does not match the creator.
  EXPECT_NE(core::toliss_detection_detail::author_key("Parro\xe2\x80\x8bwen"), "parrowen");
}

// Like TolissCase, but its outcome line begins with the selected profile, because an A330-900
// variant can be recognised without being selected.
struct A339Case {
  const char* name;
  const char* payload;
  const char* outcome;  // "selected|variant|family|confidence|support|reason|evidence|conflicts"
};

// Puts the selected profile, or "-", in front of the shared outcome line.
std::string a339_outcome(const core::TolissA339DetectionResult& result) {
  return result.selected_profile.value_or("-") + "|" + toliss_outcome(result);
}

TEST(TolissA339Detection, EveryRowInOrder) {
  // Selection needs three things together: an icao of A339, ToLiss product evidence and a current
  // identity. With icao A333 a ToLiss A330-900 title names the variant a339 but stays generic.
  // Identity counts as current unless something says otherwise, so even null carries
  // identity_current. A candidate state or a boolean false freshness on the icao removes it, while
  // the text "false" does not. "JarDesign" and "Jar Design" are reported as two different conflict
  // names.
  const std::vector<A339Case> cases{
      {"null payload", "null",
       "-|unknown_toliss_a339|unknown|unknown|unknown|identity_without_a339_variant|identity_current|"},
      {"icao, creator, stable",
       R"({"aircraft_icao":"A339","aircraft_author":"Parrowen","aircraft_identity_state":"stable"})",
       "toliss_a339|a339|a330_family|high|supported|toliss_product_evidence_and_exact_a339|icao_exact:a339,"
       "parrowen_creator,identity_current|"},
      {"two probes are product evidence", R"({"aircraft_icao":"A339","ckpt/oh/seatbelts/anim":0," airbusfbw/flapslattext":false})",
       "toliss_a339|a339|a330_family|high|supported|toliss_product_evidence_and_exact_a339|icao_exact:a339,"
       "multiple_toliss_probe_presence,identity_current|"},
      {"one probe is not", R"({"aircraft_icao":"A339","ckpt/oh/seatbelts/anim":1})",
       "-|a339|a330_family|low|generic|generic_a330_family_without_trusted_toliss_evidence|icao_exact:a339,"
       "identity_current|"},
      {"state Stable with a blank", R"({"aircraft_icao":"A339","aircraft_ui_name":"ToLiss A330-900neo","aircraft_identity_state":"Stable "})",
       "toliss_a339|a339|a330_family|high|supported|toliss_product_evidence_and_exact_a339|icao_exact:a339,"
       "explicit_toliss_identity,identity_current|"},
      {"candidate state", R"({"aircraft_icao":"A339","aircraft_ui_name":"ToLiss A330","_aircraft_identity_state":"candidate"})",
       "-|a339|a330_family|low|generic|a339_identity_not_current|icao_exact:a339,explicit_toliss_identity|"},
      {"stale icao freshness",
       R"({"aircraft_icao":"A339","aircraft_ui_name":"ToLiss A330","_field_freshness":{"sim/aircraft/view/acf_ICAO":{"fresh":false}}})",
       "-|a339|a330_family|low|generic|a339_identity_not_current|icao_exact:a339,explicit_toliss_identity|"},
      {"freshness as text counts nothing",
       R"({"aircraft_icao":"A339","aircraft_ui_name":"ToLiss A330","_field_freshness":{"aircraft_icao":{"fresh":"false"}}})",
       "toliss_a339|a339|a330_family|high|supported|toliss_product_evidence_and_exact_a339|icao_exact:a339,"
       "explicit_toliss_identity,identity_current|"},
      {"jardesign livery", R"({"aircraft_icao":"A339","aircraft_ui_name":"ToLiss A330neo JarDesign livery"})",
       "-|a339|a330_family|unknown|conflicted|conflicting_xplane_addon_identity|icao_exact:a339,"
       "explicit_toliss_identity,identity_current|jardesign"},
      {"jar design apart", R"({"aircraft_icao":"A339","aircraft_ui_name":"ToLiss A330neo Jar Design"})",
       "-|a339|a330_family|unknown|conflicted|conflicting_xplane_addon_identity|icao_exact:a339,"
       "explicit_toliss_identity,identity_current|jar_design"},
      {"conflict without product evidence", R"({"aircraft_icao":"A339","aircraft_description":"Zibo"})",
       "-|a339|a330_family|low|generic|generic_a330_family_without_trusted_toliss_evidence|icao_exact:a339,"
       "identity_current|"},
      {"title alone never exact", R"({"aircraft_icao":"A333","aircraft_ui_name":"ToLiss A330-900"})",
       "-|a339|a330_family|low|generic|generic_a330_family_without_trusted_toliss_evidence|"
       "explicit_toliss_identity,identity_current|"},
      {"a330 neo title", R"({"aircraft_ui_name":"A330 neo"})",
       "-|a339|a330_family|low|generic|generic_a330_family_without_trusted_toliss_evidence|identity_current|"},
      {"another A330", R"({"aircraft_icao":"A332","aircraft_ui_name":"A330-200"})",
       "-|unknown_toliss_a339|unknown|unknown|unknown|identity_without_a339_variant|identity_current|"},
      {"creator with further words", R"({"aircraft_icao":"A339","aircraft_author":"Parrowen Team"})",
       "-|a339|a330_family|low|generic|generic_a330_family_without_trusted_toliss_evidence|icao_exact:a339,"
       "identity_current|"},
  };
  for (const A339Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::TolissA339DetectionResult result = core::resolve_toliss_a339_detection(parse_json(c.payload));
    EXPECT_EQ(a339_outcome(result), c.outcome);
    // The flag and the support text state the same thing and must not drift apart.
    EXPECT_EQ(result.is_conflicted, result.support == "conflicted");
  }
  // Fifteen keys is also the size of the A32x mapping, so both records have the same number of
  // entries and can be told apart by schema.
  const Json mapping = core::resolve_toliss_a339_detection(parse_json(R"({"aircraft_icao":"A339"})")).to_dict();
  EXPECT_EQ(mapping.size(), 15U);
  EXPECT_EQ(mapping["schema"], "flyvane_v2.toliss_a339_detection.v1");
  EXPECT_EQ(compact_text(mapping["source_fields"]), R"(["aircraft_icao"])");
}

// One entry point serves both families, and its record must equal that of the resolver it picked.
TEST(TolissProfileDetection, TheA330FamilyWinsElseTheA32x) {
  const Json a339 = parse_json(R"({"aircraft_icao":"A339","aircraft_author":"Parrowen"})");
  const core::TolissDetectionResult chosen = core::resolve_toliss_profile_detection(a339);
  EXPECT_EQ(chosen, core::resolve_toliss_a339_detection(a339));
  // The schema survives the shared return type, so a consumer can still tell which resolver
  // answered.
  EXPECT_EQ(chosen.to_dict()["schema"], "flyvane_v2.toliss_a339_detection.v1");
  // Not an A330-900 identity: the A32x record.
  const Json a320 = parse_json(R"({"aircraft_icao":"A320","aircraft_ui_name":"ToLiss A320neo"})");
  // Equality covers the record, and the schema check after it confirms which resolver's mapping is
  // written.
  EXPECT_EQ(core::resolve_toliss_profile_detection(a320), core::resolve_toliss_detection(a320));
  EXPECT_EQ(core::resolve_toliss_profile_detection(a320).to_dict()["schema"], "flyvane_v2.toliss_detection.v1");
}

TEST(TolissProfileDetection, TraceAndEvidenceSlotOnRecordedPayloads) {
  // Starts from an empty trace cache, so that traces left by other tests cannot answer for this
  // one.
  core::clear_xplane_trace_cache();
  for (const std::string& line : fixture_lines("xplane_payloads.jsonl")) {
    const Json record = parse_json(line);
    // This reference points into record, which lives for one pass of the loop.
    const Json& payload = record["payload"];
    SCOPED_TRACE(record["case"].get<std::string>());
    const core::XPlaneObservationEvidence evidence = core::resolve_xplane_observation_evidence(payload);
    // The evidence slot must hold the same mapping that the resolver gives for the payload, so the
    // two paths cannot diverge on recorded data.
    EXPECT_EQ(compact_text(evidence.toliss), compact_text(core::resolve_toliss_profile_detection(payload).to_dict()));
    // Recordings labelled toliss are all A320s recognised by the ToLiss name. The others may
    // resemble an Airbus but must not come out exact.
    if (record["profile"] == "toliss") {
      EXPECT_EQ(evidence.toliss["reason"], "toliss_identity_and_a32x");
      EXPECT_EQ(evidence.toliss["variant"], "a320");
      EXPECT_NE(evidence.trace["selected_profile"], "toliss_a339");
    } else {
      EXPECT_EQ(evidence.toliss["is_exact"], false);
    }
  }

  // The trace's A330-900 step after the identity-only match.
  const Json exact = parse_json(R"({"aircraft_icao":"A339","aircraft_ui_name":"ToLiss A330-900","aircraft_identity_state":"stable"})");
  // ToLiss name, A339 icao and stable state are all present, so the trace takes over the A330-900
  // verdict along with its reason.
  Json trace = core::trace_xplane_profile_detection(exact);
  EXPECT_EQ(trace["selected_profile"], "toliss_a339");
  EXPECT_EQ(trace["reason"], "toliss_product_evidence_and_exact_a339");
  EXPECT_EQ(trace["is_exact"], true);
  // The icao is A333, so the title alone decides the variant. The trace reports the generic reason
  // and selects nothing.
  const Json generic = parse_json(R"({"aircraft_icao":"A333","aircraft_ui_name":"ToLiss A330-900"})");
  trace = core::trace_xplane_profile_detection(generic);
  EXPECT_TRUE(trace["selected_profile"].is_null());
  EXPECT_EQ(trace["reason"], "generic_a330_family_without_trusted_toliss_evidence");
  // The ToLiss name supplies product evidence, so JarDesign counts as a real conflict and blocks
  // the selection.
  const Json conflicted = parse_json(R"({"aircraft_icao":"A339","aircraft_ui_name":"ToLiss A330 JarDesign"})");
  trace = core::trace_xplane_profile_detection(conflicted);
  EXPECT_TRUE(trace["selected_profile"].is_null());
  EXPECT_EQ(trace["is_conflicted"], true);
  // No A330-900 identity: the trace keeps its own verdict.
  const Json zibo = parse_json(R"({"aircraft_icao":"B738","aircraft_author":"Zibo"})");
  EXPECT_EQ(core::trace_xplane_profile_detection(zibo)["reason"], "identity_exact_match:zibo");
}

}  // namespace
