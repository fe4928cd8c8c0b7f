/*
 * Checks Evidence, a holder that is unset or keeps a typed record, a plain JSON value or a value
 * written on its first read. Two small records made from member lists serve as samples, and
 * sample_trace wraps one of them. Copies share what they hold, so many checks compare addresses to
 * tell sharing from copying: a read leaves the object in place, and a change or a take must not
 * reach other owners. Equality goes by the JSON form, while alike also asks for the same kind and
 * the same text.
 */
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"

namespace flyvane_v2::core {
namespace {

enum class Grade : std::uint8_t { high, low };
// The names stand in the order of the enumerators: low has the value 1 and its text is at index 1.
// A new grade needs its name at the matching place.
constexpr std::array<std::string_view, 2> GRADE_NAMES = {"high", "low"};
// The unnamed argument only selects the overload for this enum; its value is not used.
constexpr const auto& enum_names(Grade) noexcept { return GRADE_NAMES; }

// One list gives both the fields and the JSON keys. Moving an entry therefore changes the order of
// the brace initialisers in sample_trace as well as the order of the written keys.
#define TEST_PROBE_MEMBERS(X)          \
  X(std::string, source)               \
  X(Grade, grade)                      \
  X(std::optional<double>, ratio)      \
  X(std::vector<std::optional<bool>>, wheels)

struct Probe {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(TEST_PROBE_MEMBERS)
  [[nodiscard]] Json to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(TEST_PROBE_MEMBERS); }
};

// Adds the kinds of member Probe lacks: an optional text, a shared record, a list of shared
// records and free JSON. The pointers lead to const records, since one Probe can be held in
// several places at once.
#define TEST_TRACE_MEMBERS(X)                       \
  X(std::optional<std::string>, selected)           \
  X(std::shared_ptr<const Probe>, first)            \
  X(std::vector<std::shared_ptr<const Probe>>, all) \
  X(Json, raw)

struct Trace {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(TEST_TRACE_MEMBERS)
  FLYVANE_HELD_BYTES(TEST_TRACE_MEMBERS)
  [[nodiscard]] Json to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(TEST_TRACE_MEMBERS); }
};

// The left probe is held by both first and all, so a test can see whether that sharing survives a
// copy. The right one has a NaN ratio, and NaN does not equal even itself, which decides several
// comparisons below. Each call builds new records, so two calls share nothing.
Evidence sample_trace() {
  auto left = std::make_shared<const Probe>(Probe{"left", Grade::low, std::nullopt, {true, std::nullopt}});
  auto right = std::make_shared<const Probe>(Probe{"right", Grade::high, std::nan(""), {}});
  return Evidence::of(Trace{"left", left, {left, right}, Json::parse(R"({"b": 1, "a": [2.5]})")});
}

TEST(EvidenceRecord, MemberListWritesKeysInListOrderWithVocabularyTextsNullsAndSharedRecords) {
  // An unset ratio is written as null, but a NaN one as NaN, which strict JSON does not have. The
  // shared left probe is written out in full at both places, so the text does not show the
  // sharing.
  EXPECT_EQ(pyjson::dumps(sample_trace().to_json()),
            R"({"selected": "left", "first": {"source": "left", "grade": "low", "ratio": null, "wheels": [true, null]}, )"
            R"("all": [{"source": "left", "grade": "low", "ratio": null, "wheels": [true, null]}, )"
            R"({"source": "right", "grade": "high", "ratio": NaN, "wheels": []}], "raw": {"b": 1, "a": [2.5]}})");
  EXPECT_EQ(pyjson::dumps(Evidence::of(Trace{}).to_json()), R"({"selected": null, "first": null, "all": [], "raw": null})");
}

TEST(EvidenceRecord, CopiesShareTheRecordAndReadersGetOnlyTheirOwnType) {
  const Evidence original = sample_trace();
  const Evidence copy = original;  // NOLINT: the copy is the point
  ASSERT_NE(copy.get<Trace>(), nullptr);
  // Equal addresses show that copying the Evidence did not copy the record.
  EXPECT_EQ(copy.get<Trace>(), original.get<Trace>());
  EXPECT_EQ(copy.get<Trace>()->all.front(), copy.get<Trace>()->first);
  // Asking for another type gives null instead of a conversion, and json() gives null too, because
  // a record is not a plain value.
  EXPECT_EQ(copy.get<Probe>(), nullptr);
  EXPECT_EQ(copy.json(), nullptr);
  // Holds although the record contains NaN: two copies of one record are equal, whereas a
  // comparison with its separate JSON form fails, as the next test shows.
  EXPECT_EQ(copy, original);
}

TEST(EvidenceRecord, UnsetJsonValueAndTheMappingView) {
  Evidence unset;
  EXPECT_FALSE(unset.has_value());
  EXPECT_EQ(unset, std::nullopt);
  EXPECT_EQ(unset.to_json(), Json(nullptr));
  // An unset value has no mapping at all, while to_json above still writes it as null.
  EXPECT_EQ(unset.as_mapping(), std::nullopt);
  EXPECT_EQ(unset.get<Trace>(), nullptr);

  // A plain value is held and written as it stands, whatever its kind.
  const Evidence value = Json::parse(R"({"z": 1, "a": {"k": null}})");
  ASSERT_NE(value.json(), nullptr);
  EXPECT_EQ(value.get<Trace>(), nullptr);
  EXPECT_EQ(pyjson::dumps(*value.as_mapping()), R"({"z": 1, "a": {"k": null}})");
  const Evidence list = Json::array({1, 2});
  EXPECT_EQ(pyjson::dumps(list.to_json()), "[1, 2]");

  // Equality goes by the written form: a record equals a plain value of the same JSON.
  const Evidence trace = sample_trace();
  const Evidence same_form = trace.to_json();
  EXPECT_NE(trace, value);
  EXPECT_NE(trace, unset);
  // An empty Trace has no NaN in it, so here the record and its own JSON form do come out equal.
  EXPECT_EQ(Evidence::of(Trace{}), Evidence(Evidence::of(Trace{}).to_json()));
  EXPECT_FALSE(same_form == trace);  // NaN in the form: unequal, as the JSON value was
  unset = value;
  unset.reset();
  EXPECT_EQ(unset, std::nullopt);
}

TEST(EvidenceRecord, PlainValueReadInPlaceAndChangedOnlyInTheOwnersCopy) {
  // Reading: the value itself; unset and records read as null, so a lookup fails cleanly.
  const Evidence value = Json::parse(R"({"k": [1]})");
  EXPECT_EQ(&*value, value.json());
  EXPECT_TRUE(Evidence()->is_null());
  EXPECT_TRUE(sample_trace()->is_null());
  // An empty optional gives an unset Evidence, not one that holds a JSON null.
  EXPECT_EQ(Evidence(std::optional<Json>()), std::nullopt);

  // Changing: a shared value is copied first; a sole owner changes its own in place.
  Evidence copy = value;
  copy.mutable_json()["k"].push_back(2);
  EXPECT_EQ(pyjson::dumps(*value), R"({"k": [1]})");
  EXPECT_EQ(pyjson::dumps(*copy), R"({"k": [1, 2]})");
  // Since the change above, copy is the sole owner of its value. The address is kept to show that
  // the next change does not copy again.
  const Json* own = copy.json();
  copy.mutable_json()["n"] = nullptr;
  EXPECT_EQ(copy.json(), own);
  Evidence record = sample_trace();
  record.mutable_json() = Json::object();  // a record is replaced by a plain value
  EXPECT_EQ(pyjson::dumps(*record), "{}");

  // Taking: the value leaves the field unset; a shared value stays with its other owner.
  Evidence shared = value;
  EXPECT_EQ(pyjson::dumps(*shared.take_json()), R"({"k": [1]})");
  EXPECT_EQ(shared, std::nullopt);
  EXPECT_EQ(pyjson::dumps(*value), R"({"k": [1]})");
  EXPECT_EQ(pyjson::dumps(*copy.take_json()), R"({"k": [1, 2], "n": null})");
  Evidence trace = sample_trace();
  // A record is not turned into JSON by a take: the result is empty, and to_json is the call that
  // writes it.
  EXPECT_EQ(trace.take_json(), std::nullopt);
}

TEST(EvidenceRecord, ValueSharedWithAnotherOwnerIsReadInPlaceAndNeverChangedThere) {
  const auto document = std::make_shared<const Json>(Json::parse(R"({"map": {"k": 1}, "other": 2})"));
  const Json* inner = &document->at("map");
  // This pointer leads to the inner map but shares ownership of the whole document, so the map
  // stays valid as long as the Evidence holds it.
  Evidence alone = Evidence::shared_json(std::shared_ptr<const Json>(document, inner));
  EXPECT_EQ(alone.json(), inner);
  EXPECT_EQ(pyjson::dumps(alone.to_json()), R"({"k": 1})");
  EXPECT_EQ(alone, Evidence(Json::parse(R"({"k": 1})")));

  // Even as its only holder among the fields, the evidence copies before a change.
  alone.mutable_json()["k"] = 2;
  // The new address shows the copy. A change in place would have altered the map inside the
  // document, which its other owner holds as const.
  EXPECT_NE(alone.json(), inner);
  EXPECT_EQ(pyjson::dumps(*document), R"({"map": {"k": 1}, "other": 2})");
  EXPECT_EQ(pyjson::dumps(*alone), R"({"k": 2})");

  Evidence taken = Evidence::shared_json(std::shared_ptr<const Json>(document, inner));
  // Taking has to copy as well, since moving the map out would leave the document without its
  // content.
  EXPECT_EQ(pyjson::dumps(*taken.take_json()), R"({"k": 1})");
  EXPECT_EQ(taken, std::nullopt);
  EXPECT_EQ(pyjson::dumps(*document), R"({"map": {"k": 1}, "other": 2})");
  // A null pointer still gives an Evidence that can be read; it reads as null.
  EXPECT_TRUE(Evidence::shared_json(nullptr)->is_null());
}

}  // namespace
// A value its owner writes on the first read: written once whatever reads it first, read in
// place after that, and copied before a change.
TEST(EvidenceRecord, DeferredValueIsWrittenOnceOnItsFirstReadAndNeverChangedThere) {
  // value() is const, so what it writes and counts has to be mutable. The optional is filled once
  // and then left alone, which keeps the value at one address; without the check, each read would
  // replace the value that earlier readers point to.
  struct Counted final : Evidence::DeferredJson {
    const Json& value() const override {
      if (!written) {
        written = Json::parse(R"({"k": 1})");
        ++writes;
      }
      return *written;
    }
    mutable std::optional<Json> written;
    mutable int writes = 0;
  };
  const auto source = std::make_shared<const Counted>();
  Evidence deferred = Evidence::deferred_json(source);
  const Evidence copy = deferred;
  // Neither wrapping the source nor copying the Evidence reads the value.
  EXPECT_EQ(source->writes, 0);
  EXPECT_EQ(pyjson::dumps(*deferred), R"({"k": 1})");
  // The copy reads the object inside the source itself, although the first read came through the
  // other holder.
  EXPECT_EQ(copy.json(), &*source->written);
  EXPECT_EQ(copy, Evidence(Json::parse(R"({"k": 1})")));
  EXPECT_EQ(pyjson::dumps(*copy.as_mapping()), R"({"k": 1})");
  // Reading, comparing and the mapping view, through both holders, have led to a single write.
  EXPECT_EQ(source->writes, 1);

  // The change goes into a copy that only this Evidence owns, so the other holder and the source
  // keep 1 for k.
  deferred.mutable_json()["k"] = 2;
  EXPECT_EQ(pyjson::dumps(*deferred), R"({"k": 2})");
  EXPECT_EQ(pyjson::dumps(*copy), R"({"k": 1})");
  Evidence taken = copy;
  EXPECT_EQ(pyjson::dumps(*taken.take_json()), R"({"k": 1})");
  EXPECT_EQ(pyjson::dumps(*source->written), R"({"k": 1})");
  EXPECT_TRUE(Evidence::deferred_json(nullptr)->is_null());
}

TEST(EvidenceRecord, AlikeValuesAreOfOneKindAndWriteTheSameText) {
  // Counts each call and does not remember that it was read, so a single read during a comparison
  // would show in the count.
  struct Unwritten final : Evidence::DeferredJson {
    const Json& value() const override {
      ++writes;
      return kept;
    }
    Json kept = Json::parse(R"({"k": 1})");
    mutable int writes = 0;
  };
  const auto source = std::make_shared<const Unwritten>();
  const Evidence deferred = Evidence::deferred_json(source);
  // The record is copied out here because the temporary Evidence ends with this statement; a
  // pointer kept from get could dangle.
  Trace other_selection = *sample_trace().get<Trace>();
  other_selection.selected = "right";
  // alike is looser than == in one way and stricter in others. NaN does not stop two traces from
  // being alike, since both write the same text, but 1 and 1.0 write different texts. Deferred
  // values are alike when they share a source; two sources with the same content are not, since
  // finding that out would mean writing them.
  const struct {
    const char* name;
    Evidence a;
    Evidence b;
    bool alike;
  } cases[] = {
      {"two records built apart, NaN included", sample_trace(), sample_trace(), true},
      {"a member differs", sample_trace(), Evidence::of(std::move(other_selection)), false},
      {"a record and its JSON form", sample_trace(), Evidence(sample_trace().to_json()), false},
      {"1 and 1.0, which == calls equal", Evidence(Json(1)), Evidence(Json(1.0)), false},
      {"members in another order", Evidence(Json::parse(R"({"a": 1, "b": 2})")),
       Evidence(Json::parse(R"({"b": 2, "a": 1})")), false},
      {"two plain values", Evidence(Json::parse(R"({"a": [1, "x"]})")), Evidence(Json::parse(R"({"a": [1, "x"]})")), true},
      {"both unset", Evidence(), Evidence(), true},
      {"one unset", Evidence(), Evidence(Json(nullptr)), false},
      {"a deferred value and its written form", deferred, Evidence(Json::parse(R"({"k": 1})")), false},
      {"two deferred values alike", deferred, Evidence::deferred_json(std::make_shared<const Unwritten>()), false},
      {"a deferred value and a copy of it", deferred, deferred, true},
  };
  for (const auto& c : cases) {
    // Asked both ways round, as the answer must not depend on which side holds the record, the
    // plain value or the deferred one.
    EXPECT_EQ(c.a.alike(c.b), c.alike) << c.name;
    EXPECT_EQ(c.b.alike(c.a), c.alike) << c.name;
  }
  EXPECT_EQ(source->writes, 0);  // comparing never wrote it
  // same_holder asks whether one object is shared, not whether the contents match. Two traces
  // built apart are alike but have different holders, and two unset values have no holder to
  // share, though alike accepts them.
  EXPECT_TRUE(deferred.same_holder(deferred));
  EXPECT_FALSE(sample_trace().same_holder(sample_trace()));
  EXPECT_FALSE(Evidence().same_holder(Evidence()));
}

TEST(EvidenceRecord, RecordTakenToExtendMovesFromItsSoleOwnerAndIsCopiedWhenShared) {
  Evidence held = sample_trace();
  const Evidence shared = held;  // NOLINT: the copy is the point
  std::optional<Trace> copied = held.take<Trace>();
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(held, std::nullopt);
  // Different buffers show that the list was copied. Moving it would have emptied the record that
  // the other Evidence still holds.
  EXPECT_NE(copied->all.data(), shared.get<Trace>()->all.data());
  // Compared as text, because the NaN ratio would make a comparison of the JSON values fail.
  EXPECT_EQ(pyjson::dumps(shared.to_json()), pyjson::dumps(Evidence::of(*copied).to_json()));

  Evidence sole = sample_trace();
  // A moved vector keeps its buffer, so finding this address again after the take proves a move.
  // It has to be read first, since the Evidence is unset afterwards.
  const auto* members = sole.get<Trace>()->all.data();
  std::optional<Trace> moved = sole.take<Trace>();
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->all.data(), members);
  EXPECT_EQ(sole, std::nullopt);

  // Another kind stays where it is.
  Evidence plain = Json::object();
  // A take of the wrong type gives nothing and leaves the holder as it was, so a caller can go on
  // to try another type.
  EXPECT_FALSE(plain.take<Trace>().has_value());
  EXPECT_NE(plain.json(), nullptr);
  Evidence other = sample_trace();
  EXPECT_FALSE(other.take<Probe>().has_value());
  EXPECT_NE(other.get<Trace>(), nullptr);
}

}  // namespace flyvane_v2::core
