/*
 * Checks the sensor audit catalog from single rules up to the installed file. Helpers supply an
 * entry and a document that pass validation; cases edit them and compare the exact error text or
 * the resulting record. The tests follow the data: entry and document rules, conversion of a raw
 * entry to SensorAuditSource and back, the digest over canonical bytes, loading from disk, and
 * selection by simulator. Where a case breaks two rules at once, the expected message fixes which
 * rule is checked first.
 */
#include "flyvane_v2/audit/catalog.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::audit {
namespace {

using test::parse_json;

// The entry has no transport_key, array_index, quantize or canonical_candidate, so these are
// absent unless a test sets them. Two calls with different ids still share source and profile,
// which the validator refuses as a duplicate unless another part of the exact key differs.
Json catalog_entry(std::string id = "xplane.gear") {
  Json entry = parse_json(R"({"simulator": "xplane", "declared_profile": "default",
    "source": "sim/flightmodel/failures/onground_any", "source_type": "xplane_dataref", "read_only": true,
    "value_type": "bool", "units": "bool", "poll_group": "gear_wow_brakes", "requested_hz": 2.0,
    "change_epsilon": 0.0, "status": "KNOWN_DIAGNOSTIC", "authority": "diagnostic_only",
    "semantics_status": "partially_proven", "ownership_status": "generic", "evidence": "docs",
    "version_scope": "12", "notes": "", "transport_supported": true})");
  entry["id"] = std::move(id);
  return entry;
}

Json catalog_doc(Json sources) {
  return Json{{"schema", CATALOG_SCHEMA}, {"revision", "r1"}, {"sources", std::move(sources)}};
}

// times counts units, not bytes: a two-byte character repeated 400 times takes 800 bytes, which
// tells a limit on code points from one on bytes.
std::string catalog_repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// A passing payload gives "<valid>", so one table can mix passing and failing cases. Only
// CatalogValidationError is turned into text; a numeric field that does not convert raises another
// error, which leaves this function.
std::string catalog_failure(const Json& payload) {
  try {
    (void)validate_catalog_payload(payload);
  } catch (const CatalogValidationError& e) {
    return e.what();
  }
  return "<valid>";
}

struct EntryCase {
  const char* name;
  std::function<void(Json&)> edit;
  std::string message;  // "<valid>" when the entry passes
};

TEST(SensorAuditCatalogRules, EachEntryRuleWithItsMessage) {
  const std::string id = "xplane.gear";
  // Limits are tried on both sides: 128 and 129 characters for an id, 64 and 65 for a profile or
  // canonical name, 512 and 513 for notes. Source and evidence count code points, so 400 two-byte
  // characters pass. The id messages quote text as Python does: in single quotes, in double ones
  // when the text holds a single quote, and with a line feed escaped.
  const std::vector<EntryCase> cases = {
      {"untouched", [](Json&) {}, "<valid>"},
      {"null transport key", [](Json& e) { e["transport_key"] = nullptr; }, "invalid transport key type: source 0"},
      {"numeric transport key", [](Json& e) { e["transport_key"] = 3; }, "invalid transport key type: source 0"},
      {"upper-case id", [](Json& e) { e["id"] = "Xplane"; }, "duplicate or invalid id: 'Xplane'"},
      {"id quoted with a single quote", [](Json& e) { e["id"] = "a'b"; }, "duplicate or invalid id: \"a'b\""},
      {"id with a line feed", [](Json& e) { e["id"] = "abc\n"; }, "duplicate or invalid id: 'abc\\n'"},
      {"no id", [](Json& e) { e.erase("id"); }, "duplicate or invalid id: ''"},
      {"id starting with _", [](Json& e) { e["id"] = "_a"; }, "duplicate or invalid id: '_a'"},
      {"id of 128", [](Json& e) { e["id"] = std::string(128, 'a'); }, "<valid>"},
      {"id of 129", [](Json& e) { e["id"] = std::string(129, 'a'); },
       "duplicate or invalid id: '" + std::string(129, 'a') + "'"},
      {"MSFS in upper case, bad source too",
       [](Json& e) {
         // Simulator and source are both wrong and the simulator message wins, so that rule runs
         // before the source rule.
         e["simulator"] = "MSFS";
         e["source"] = "";
       },
       "invalid simulator: " + id},
      {"profile of 64", [](Json& e) { e["declared_profile"] = std::string(64, 'p'); }, "<valid>"},
      {"profile of 65", [](Json& e) { e["declared_profile"] = std::string(65, 'p'); }, "invalid declared profile: " + id},
      {"empty profile", [](Json& e) { e["declared_profile"] = ""; }, "invalid declared profile: " + id},
      {"source of 400 two-byte characters", [](Json& e) { e["source"] = catalog_repeat("\xc3\xa9", 400); }, "<valid>"},
      {"source of 401", [](Json& e) { e["source"] = std::string(401, 's'); }, "invalid source: " + id},
      {"source with NUL", [](Json& e) { e["source"] = std::string("a\0b", 3); }, "invalid source: " + id},
      {"empty transport key", [](Json& e) { e["transport_key"] = ""; }, "invalid transport key: " + id},
      {"transport key on X-Plane", [](Json& e) { e["transport_key"] = "K"; },
       "transport projection is MSFS-only: " + id},
      {"transport key on an MSFS command",
       [](Json& e) {
         // The simulator must be msfs here, or the MSFS-only rule would answer first. The entry is
         // still marked transport-supported, so the projection rule also runs ahead of the one
         // against transport-supported commands.
         e["simulator"] = "msfs";
         e["source_type"] = "command";
         e["requested_hz"] = 0;
         e["transport_key"] = "K";
       },
       "command cannot have transport projection: " + id},
      {"transport key, unsupported",
       [](Json& e) {
         // Again msfs is needed to get past the MSFS-only rule. The number 0 reads as false for
         // transport_supported.
         e["simulator"] = "msfs";
         e["transport_supported"] = 0;
         e["transport_key"] = "K";
       },
       "unsupported source cannot have transport projection: " + id},
      {"bad value type", [](Json& e) { e["value_type"] = "double"; }, "invalid source/value type: " + id},
      {"bad poll group", [](Json& e) { e["poll_group"] = "misc"; }, "invalid poll group: " + id},
      {"rate 10", [](Json& e) { e["requested_hz"] = 10; }, "<valid>"},
      {"rate 10.5", [](Json& e) { e["requested_hz"] = 10.5; }, "unsafe audit rate: " + id},
      {"rate -1", [](Json& e) { e["requested_hz"] = -1; }, "unsafe audit rate: " + id},
      {"rate NaN", [](Json& e) { e["requested_hz"] = std::nan(""); }, "unsafe audit rate: " + id},
      {"rate missing", [](Json& e) { e.erase("requested_hz"); }, "<valid>"},
      {"epsilon -0.1", [](Json& e) { e["change_epsilon"] = -0.1; }, "invalid numeric filtering: " + id},
      {"epsilon infinite", [](Json& e) { e["change_epsilon"] = INFINITY; }, "invalid numeric filtering: " + id},
      {"quantize 0", [](Json& e) { e["quantize"] = 0; }, "invalid numeric filtering: " + id},
      {"quantize -1", [](Json& e) { e["quantize"] = -1; }, "invalid numeric filtering: " + id},
      {"quantize NaN", [](Json& e) { e["quantize"] = std::nan(""); }, "invalid numeric filtering: " + id},
      {"quantize null", [](Json& e) { e["quantize"] = nullptr; }, "<valid>"},
      {"bad status", [](Json& e) { e["status"] = "proven_operational"; }, "invalid evidence status/authority: " + id},
      {"bad ownership", [](Json& e) { e["ownership_status"] = "mine"; }, "invalid semantic/ownership status: " + id},
      {"empty canonical", [](Json& e) { e["canonical_candidate"] = ""; }, "invalid canonical candidate: " + id},
      {"canonical with digit first", [](Json& e) { e["canonical_candidate"] = "1ab"; },
       "invalid canonical candidate: " + id},
      {"canonical of 64", [](Json& e) { e["canonical_candidate"] = std::string(64, 'c'); }, "<valid>"},
      {"canonical of 65", [](Json& e) { e["canonical_candidate"] = std::string(65, 'c'); },
       "invalid canonical candidate: " + id},
      {"polled command",
       [](Json& e) {
         // This command is also transport-supported, which is refused as well, so the case shows
         // the polling rule running first.
         e["source_type"] = "command";
         e["requested_hz"] = 1;
       },
       "command cannot be polled: " + id},
      {"transport-supported command",
       [](Json& e) {
         // A missing rate reads as 0.0, which satisfies the polling rule and lets the check reach
         // the transport rule.
         e["source_type"] = "command";
         e.erase("requested_hz");
       },
       "command cannot be transport-supported state: " + id},
      {"candidate claiming authority", [](Json& e) {
         // operational_existing is refused together with STRONG_CANDIDATE and accepted with
         // PROVEN_OPERATIONAL in the next case, so the rule looks at the pair.
         e["authority"] = "operational_existing";
         e["status"] = "STRONG_CANDIDATE";
       },
       "candidate cannot claim operational authority: " + id},
      {"operational with authority", [](Json& e) {
         e["authority"] = "operational_existing";
         e["status"] = "PROVEN_OPERATIONAL";
       },
       "<valid>"},
      {"notes of 512", [](Json& e) { e["notes"] = std::string(512, 'n'); }, "<valid>"},
      {"notes of 513", [](Json& e) { e["notes"] = std::string(513, 'n'); }, "unbounded catalog text: " + id},
      {"evidence of 160 code points", [](Json& e) { e["evidence"] = catalog_repeat("\xc3\xa9", 160); }, "<valid>"},
      {"evidence of 161 code points", [](Json& e) { e["evidence"] = catalog_repeat("\xc3\xa9", 161); },
       "unbounded catalog text: " + id},
      {"version scope of 97", [](Json& e) { e["version_scope"] = std::string(97, 'v'); },
       "unbounded catalog text: " + id},
      {"extra keys and odd units", [](Json& e) {
         // An unknown key is ignored, units need not be text, and a negative array_index breaks no
         // rule.
         e["whatever"] = Json::array({1});
         e["units"] = Json::object();
         e["array_index"] = -4;
       },
       "<valid>"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json entry = catalog_entry(id);
    c.edit(entry);
    EXPECT_EQ(catalog_failure(catalog_doc(Json::array({entry}))), c.message);
  }
}

TEST(SensorAuditCatalogRules, DocumentAndCrossEntryRulesInOrder) {
  const Json good = catalog_entry("a");
  // base arrives by value, so good and other_id stay unchanged however many cases derive from
  // them.
  const auto with = [](Json base, const char* key, Json value) {
    base[key] = std::move(value);
    return base;
  };
  struct DocCase {
    const char* name;
    Json payload;
    std::string message;
  };
  // Differs from good in its id alone, so the two share one exact key and trip the duplicate rule
  // unless source or array_index is changed as well.
  Json other_id = with(good, "id", "b");
  // The rows with two faults fix the order of checks: schema before sources, transport key type
  // before duplicate id, poll group before duplicate exact key, and that before the limit on
  // notes. Source numbers in messages start at zero, so a string in third place is source 2. An
  // absent array_index and an index of 0 make different keys. The revision is measured after
  // trimming.
  const std::vector<DocCase> cases = {
      {"schema case", with(catalog_doc(Json::array({good})), "schema", "Flyvane_v2.sensor_audit_catalog.v1"),
       "invalid catalog schema"},
      {"schema trailing blank", with(catalog_doc(Json::array({good})), "schema", std::string(CATALOG_SCHEMA) + " "),
       "invalid catalog schema"},
      {"no schema, bad sources too", Json{{"revision", "r"}, {"sources", 1}}, "invalid catalog schema"},
      {"revision of 64 after trim", with(catalog_doc(Json::array({good})), "revision", "  " + std::string(64, 'r') + "\t"),
       "<valid>"},
      {"revision of 65", with(catalog_doc(Json::array({good})), "revision", std::string(65, 'r')),
       "invalid catalog revision"},
      {"revision of blanks", with(catalog_doc(Json::array({good})), "revision", "   "), "invalid catalog revision"},
      {"revision null", with(catalog_doc(Json::array({good})), "revision", nullptr), "invalid catalog revision"},
      {"revision false", with(catalog_doc(Json::array({good})), "revision", false), "invalid catalog revision"},
      {"revision 7", with(catalog_doc(Json::array({good})), "revision", 7), "<valid>"},
      {"empty sources", catalog_doc(Json::array()), "catalog sources must be a non-empty list"},
      {"sources object", catalog_doc(Json::object({{"a", good}})), "catalog sources must be a non-empty list"},
      {"string as third", catalog_doc(Json::array({good, with(other_id, "source", "s2"), "x"})),
       "source 2 is not an object"},
      {"same id twice", catalog_doc(Json::array({good, with(good, "source", "other")})),
       "duplicate or invalid id: 'a'"},
      {"same id, second has a null transport key", catalog_doc(Json::array({good, with(good, "transport_key", nullptr)})),
       "invalid transport key type: source 1"},
      {"same exact key", catalog_doc(Json::array({good, other_id})), "duplicate exact source/profile: b"},
      {"index 0 and 1", catalog_doc(Json::array({with(good, "array_index", 0), with(other_id, "array_index", 1)})),
       "<valid>"},
      {"index absent and 0", catalog_doc(Json::array({good, with(other_id, "array_index", 0)})), "<valid>"},
      {"repeated key and bad rule", catalog_doc(Json::array({good, with(other_id, "poll_group", "x")})),
       "invalid poll group: b"},
      {"repeated key and long notes", catalog_doc(Json::array({good, with(other_id, "notes", std::string(600, 'n'))})),
       "duplicate exact source/profile: b"},
  };
  for (const DocCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(catalog_failure(c.payload), c.message);
  }
  // The record holds the converted revision, not the raw one: the number 7 is stored as text, and
  // surrounding blanks are gone.
  EXPECT_EQ(validate_catalog_payload(with(catalog_doc(Json::array({good})), "revision", 7)).revision, "7");
  EXPECT_EQ(validate_catalog_payload(with(catalog_doc(Json::array({good})), "revision", " r ")).revision, "r");
}

TEST(SensorAuditSourceRecord, ConversionsOfOneEntry) {
  Json raw = catalog_entry();
  // from_mapping converts without applying the catalog rules. The text "false" is not empty and so
  // reads as true, while the number 0 reads as false. 2.7 is cut to 2, true becomes 1.0, and a
  // quantize of false becomes 0.0 rather than absent. Values in text fields take their Python
  // spelling, such as False, 2.0 and [1, 'a'].
  raw.update(parse_json(R"({"id": 12, "read_only": "false", "transport_supported": 0, "array_index": 2.7,
      "requested_hz": "2.5", "change_epsilon": true, "quantize": false, "canonical_candidate": false, "units": 0,
      "notes": 2.0, "evidence": [1, "a"], "status": true})"));
  const SensorAuditSource s = SensorAuditSource::from_mapping(raw);
  EXPECT_EQ(s.id, "12");
  EXPECT_TRUE(s.read_only);
  EXPECT_FALSE(s.transport_supported);
  EXPECT_EQ(s.array_index, 2);
  EXPECT_DOUBLE_EQ(s.requested_hz, 2.5);
  EXPECT_DOUBLE_EQ(s.change_epsilon, 1.0);
  EXPECT_EQ(s.quantize, 0.0);
  EXPECT_EQ(s.canonical_candidate, "False");
  EXPECT_EQ(s.units, "0");
  EXPECT_EQ(s.notes, "2.0");
  EXPECT_EQ(s.evidence, "[1, 'a']");
  EXPECT_EQ(s.status, "True");
  EXPECT_EQ(s.transport_key, std::nullopt);
  EXPECT_EQ(s.effective_transport_key(), s.source);

  const auto index_of = [](Json value) {
    Json e = catalog_entry();
    e["array_index"] = std::move(value);
    return SensorAuditSource::from_mapping(e).array_index;
  };
  // Truncation goes toward zero; rounding down would give -3.
  EXPECT_EQ(index_of(-2.7), -2);
  EXPECT_EQ(index_of("3"), 3);
  EXPECT_EQ(index_of(true), 1);
  EXPECT_EQ(index_of(nullptr), std::nullopt);

  // An empty object converts without error: the id becomes empty text, the rate 0.0, and quantize
  // and canonical_candidate stay absent.
  Json missing = Json::object();
  const SensorAuditSource empty = SensorAuditSource::from_mapping(missing);
  EXPECT_EQ(empty.id, "");
  EXPECT_EQ(empty.requested_hz, 0.0);
  EXPECT_EQ(empty.quantize, std::nullopt);
  EXPECT_EQ(empty.canonical_candidate, std::nullopt);

  Json keyed = catalog_entry();
  keyed["transport_key"] = "GEAR IS ON GROUND:0";
  EXPECT_EQ(SensorAuditSource::from_mapping(keyed).effective_transport_key(), "GEAR IS ON GROUND:0");
  // An empty key falls back to the source just as an absent one does. The validator refuses an
  // empty key, but direct conversion lets it through to this point.
  keyed["transport_key"] = "";
  EXPECT_EQ(SensorAuditSource::from_mapping(keyed).effective_transport_key(), keyed["source"].get<std::string>());
}

TEST(SensorAuditSourceRecord, NumericFieldsThatDoNotConvertAreNotCatalogErrors) {
  struct Bad {
    const char* key;
    Json value;
    const char* kind;
    bool value_error;
  };
  // Text has to hold a whole number for array_index, so "2.5" fails although the number 2.7 is cut
  // to 2. For the same field NaN is a ValueError but infinity an OverflowError. Lists and objects
  // give a TypeError. value_error is true for the ValueError rows alone.
  const std::vector<Bad> cases = {
      {"array_index", "two", "ValueError", true},  {"array_index", "2.5", "ValueError", true},
      {"requested_hz", "fast", "ValueError", true}, {"quantize", "", "ValueError", true},
      {"requested_hz", Json::array({1}), "TypeError", false}, {"quantize", Json::array(), "TypeError", false},
      {"array_index", Json::object({{"a", 1}}), "TypeError", false},
      {"array_index", std::nan(""), "ValueError", true}, {"array_index", INFINITY, "OverflowError", false},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.key + (" " + test::compact_text(c.value)));
    Json entry = catalog_entry();
    entry[c.key] = c.value;
    try {
      (void)validate_catalog_payload(catalog_doc(Json::array({entry})));
      ADD_FAILURE() << "converted";
    } catch (const CatalogValidationError&) {
      // This handler has to stand before the one for the base class CatalogError, which would
      // otherwise catch a validation error too.
      ADD_FAILURE() << "reported as a catalog rule";
    } catch (const CatalogError& e) {
      EXPECT_EQ(e.error().kind_name, c.kind);
      EXPECT_EQ(e.value_error(), c.value_error);
    }
  }
  // An empty text is false-like for the rate, so it reads as 0.0.
  Json entry = catalog_entry();
  entry["requested_hz"] = "";
  EXPECT_EQ(SensorAuditSource::from_mapping(entry).requested_hz, 0.0);
}

TEST(SensorAuditSourceRecord, FieldMappingRoundTripsAndPassesAgain) {
  Json entry = catalog_entry();
  // The simulator changes to msfs because a transport key is refused on X-Plane. The optional
  // fields are all set, so the round trip covers them.
  entry.update(parse_json(R"({"simulator": "msfs", "transport_key": "GEAR IS ON GROUND:1", "array_index": 1,
      "quantize": 0.5, "canonical_candidate": "on_ground"})"));
  const SensorAuditCatalog catalog = validate_catalog_payload(catalog_doc(Json::array({entry})));
  const SensorAuditSource& s = catalog.sources.at(0);
  const Json mapping = s.to_mapping();
  // The mapping writes 23 fields from id to transport_key. A value lost or altered on the way
  // would show in the two comparisons below.
  EXPECT_EQ(test::keys_of(mapping).size(), 23u);
  EXPECT_EQ(test::keys_of(mapping).front(), "id");
  EXPECT_EQ(test::keys_of(mapping).back(), "transport_key");
  EXPECT_EQ(SensorAuditSource::from_mapping(mapping), s);
  EXPECT_EQ(validate_catalog_payload(catalog_doc(Json::array({mapping}))).sources.at(0), s);
}

TEST(SensorAuditCatalogDigest, CanonicalBytesAndWhatChangesThem) {
  // Canonical form sorts the keys, drops blanks, escapes non-ASCII characters and ends in a line
  // feed. The character outside the 16-bit range becomes a surrogate pair. Floats stay
  // recognisable as floats: 2.0 keeps its fraction, 1e16 is written 1e+16, and -0.0 keeps its
  // sign.
  const Json payload = parse_json(R"({"z": [1, 2.0, 1e-05, 1e16, -0.0, null, true], "a": "\u00e9\ud83d\ude00\"\n"})");
  EXPECT_EQ(detail::canonical_bytes(payload),
            "{\"a\":\"\\u00e9\\ud83d\\ude00\\\"\\n\",\"z\":[1,2.0,1e-05,1e+16,-0.0,null,true]}\n");
  // NaN and infinity are spelled as Python's json module spells them; standard JSON has no form
  // for them.
  Json with_nan = Json::object({{"n", std::nan("")}, {"i", -INFINITY}});
  EXPECT_EQ(detail::canonical_bytes(with_nan), "{\"i\":-Infinity,\"n\":NaN}\n");

  const std::string file = std::string(R"({"schema": "flyvane_v2.sensor_audit_catalog.v1", "revision": "r1",
      "sources": [)") + test::compact_text(catalog_entry()) + "]}";
  const SensorAuditCatalog base = validate_catalog_payload(parse_json(file));
  // The digest covers the canonical bytes of the whole parsed document, so blanks, key order and
  // escapes in the file drop out.
  EXPECT_EQ(base.sha256, core::sha256_hex(detail::canonical_bytes(parse_json(file))));
  EXPECT_EQ(base.sha256.size(), 64u);

  const auto digest = [](std::string text) { return validate_catalog_payload(parse_json(text)).sha256; };
  std::string reordered = R"({"sources": [)" + test::compact_text(catalog_entry()) +
                          R"(], "revision": "r1",   "schema": "flyvane_v2.sensor_audit_catalog.v1"})";
  EXPECT_EQ(digest(reordered), base.sha256);
  std::string escaped = file;
  escaped.replace(escaped.find("\"r1\""), 4, R"("\u00721")");
  EXPECT_EQ(digest(escaped), base.sha256);

  std::string extra = file;
  // Validation ignores the key "x", but it belongs to the document and so changes the digest.
  extra.replace(extra.find("\"revision\""), 0, R"("x": 1, )");
  EXPECT_NE(digest(extra), base.sha256);
  std::string integral = file;
  // 18 is the length of "requested_hz":2.0 with its quotes. 2 and 2.0 give the same rate, yet the
  // canonical text keeps integer and float apart, so the digest differs.
  integral.replace(integral.find("\"requested_hz\":2.0"), 18, "\"requested_hz\":2");
  EXPECT_NE(digest(integral), base.sha256);
}

TEST(SensorAuditCatalogLoad, FileErrorsAndTheLaterDuplicateKey) {
  test::TempDir dir("audit_catalog");
  const auto load_kind = [](const std::filesystem::path& path) -> std::pair<std::string, std::string> {
    try {
      (void)load_sensor_audit_catalog(path);
    } catch (const CatalogError& e) {
      return {e.error().kind_name, e.what()};
    }
    return {"<loaded>", ""};
  };
  EXPECT_EQ(load_kind(dir / "missing.json").first, "FileNotFoundError");
  // The three bytes are a UTF-8 byte order mark. It is not stripped, so decoding the JSON fails
  // although {} follows.
  test::write_file(dir / "bom.json", "\xef\xbb\xbf{}");
  EXPECT_EQ(load_kind(dir / "bom.json").first, "JSONDecodeError");
  // 0xe9 opens a multi-byte sequence in UTF-8 and the quote after it cannot continue one, so the
  // text fails to decode before any JSON is parsed.
  test::write_file(dir / "latin.json", "{\"revision\": \"\xe9\"}");
  EXPECT_EQ(load_kind(dir / "latin.json").first, "UnicodeDecodeError");
  test::write_file(dir / "array.json", "[1]");
  EXPECT_EQ(load_kind(dir / "array.json"),
            (std::pair<std::string, std::string>{"CatalogValidationError", "catalog root must be an object"}));

  const std::string entry = test::compact_text(catalog_entry());
  // schema occurs twice and the later value wins; if "old" were kept, the schema rule would refuse
  // the document.
  test::write_file(dir / "dup.json", R"({"schema": "old", "revision": "r1", "sources": [)" + entry +
                                         R"(], "schema": "flyvane_v2.sensor_audit_catalog.v1", "x": NaN})");
  const SensorAuditCatalog loaded = load_sensor_audit_catalog(dir / "dup.json");
  EXPECT_EQ(loaded.revision, "r1");
  // The expected digest comes from a document with the later schema alone, so the replaced value
  // leaves no trace in it.
  EXPECT_EQ(loaded.sha256,
            core::sha256_hex(detail::canonical_bytes(parse_json(R"({"schema": "flyvane_v2.sensor_audit_catalog.v1",
                "revision": "r1", "sources": [)" + entry + R"(], "x": NaN})"))));
}

TEST(SensorAuditCatalogSelection, ForSimulatorNamesAndDuplicates) {
  Json cmd = catalog_entry("c");
  // A command has to be unpolled and not transport-supported to pass validation, so both fields
  // change along with the type.
  cmd.update(parse_json(R"({"source_type": "command", "requested_hz": 0, "transport_supported": false, "source": "cmd"})"));
  Json msfs = catalog_entry("m");
  msfs["simulator"] = "msfs";
  Json second = catalog_entry("b");
  // The index 3 keeps this entry's exact key apart from that of "a", whose source it shares.
  second["array_index"] = 3;
  const SensorAuditCatalog catalog = validate_catalog_payload(catalog_doc(Json::array({catalog_entry("a"), cmd, msfs, second})));
  const auto ids = [](const std::vector<SensorAuditSource>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  // The name is trimmed and matched without regard to case. Rows keep catalog order, and the
  // command "c" appears only on request.
  EXPECT_EQ(ids(catalog.for_simulator(" XPlane ")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids(catalog.for_simulator("xplane", /*include_commands=*/true)), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_TRUE(catalog.for_simulator(std::nullopt).empty());
  EXPECT_TRUE(catalog.for_simulator("").empty());
  // "a" and "b" share one source, so the set holds it once; the command's source is left out.
  EXPECT_EQ(catalog_source_names(catalog, "xplane"), (std::set<std::string>{"sim/flightmodel/failures/onground_any"}));

  // Three copies of "a" put its key into the result once; "b" occurs a single time and is not
  // reported.
  std::vector<SensorAuditSource> rows(3, catalog.sources[0]);
  rows.push_back(catalog.sources[3]);
  EXPECT_EQ(duplicate_sources(rows), (std::set<SourceExactKey>{exact_key(catalog.sources[0])}));
  EXPECT_TRUE(duplicate_sources(catalog.sources).empty());
}

TEST(SensorAuditCatalogShipped, TheInstalledFileValidates) {
  ASSERT_TRUE(std::filesystem::is_regular_file(CATALOG_PATH())) << CATALOG_PATH();
  const SensorAuditCatalog shipped = load_sensor_audit_catalog();
  EXPECT_EQ(shipped.schema, CATALOG_SCHEMA);
  // Room for the NAV/FMA extension's "-nav-p1".
  EXPECT_LE(shipped.revision.size(), MAX_REVISION_LENGTH - 7);
  EXPECT_FALSE(shipped.for_simulator("xplane").empty());
  EXPECT_FALSE(shipped.for_simulator("msfs").empty());
  EXPECT_GT(shipped.for_simulator("msfs", true).size(), shipped.for_simulator("msfs").size());
  const core::SensorAuditSubscriptionView view = subscription_view(shipped);
  // An ASSERT because the loop indexes both lists with the same i, and unequal sizes could take it
  // past the end of one.
  ASSERT_EQ(view.sources.size(), shipped.sources.size());
  for (std::size_t i = 0; i < view.sources.size(); ++i) {
    EXPECT_EQ(view.sources[i].source, shipped.sources[i].source);
    EXPECT_EQ(view.sources[i].transport_supported, shipped.sources[i].transport_supported);
  }
  EXPECT_EQ(view.for_simulator("xplane").size(), shipped.for_simulator("xplane").size());
  // The installed file is compared with the copy in the source tree, so an installed copy whose
  // entries have fallen behind fails here.
  EXPECT_EQ(shipped, load_sensor_audit_catalog(std::filesystem::path(FLYVANE_SOURCE_DIR) /
                                               "src/flyvane_v2/audit/sensor_audit_catalog.json"));
}

}  // namespace
}  // namespace flyvane_v2::audit
