/*
 * Pins the text form of the evidence vocabularies for status, confidence and freshness. Name
 * tables first pair the enumerators with their exact texts; to_json_value is then run on a bare
 * enumerator, an optional and a vector. A renamed text, or a member written as a number, fails
 * here.
 */
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "flyvane_v2/base/to_json_value.hpp"
#include "support/enum_names.hpp"

namespace flyvane_v2::core {
namespace {

using test::expect_name_table;

// The wire texts of the evidence records, member by member.
TEST(EvidenceVocabulary, EveryMemberCarriesItsWireText) {
  using S = EvidenceStatus;
  // The longer names are members of their own, not spellings of the short ones: unsupported and
  // unsupported_or_unproven have separate texts, so an exact match on "unsupported" does not catch
  // the other.
  expect_name_table<S>({{S::supported, "supported"},
                        {S::partial, "partial"},
                        {S::missing, "missing"},
                        {S::invalid, "invalid"},
                        {S::stale, "stale"},
                        {S::generation_mismatch, "generation_mismatch"},
                        {S::unavailable, "unavailable"},
                        {S::unknown, "unknown"},
                        {S::unsupported, "unsupported"},
                        {S::conflicted, "conflicted"},
                        {S::degraded, "degraded"},
                        {S::supported_raw_noncanonical_representation, "supported_raw_noncanonical_representation"},
                        {S::supported_nonratio_representation, "supported_nonratio_representation"},
                        {S::transport_available_capability_unproven, "transport_available_capability_unproven"},
                        {S::actual_unavailable, "actual_unavailable"},
                        {S::unsupported_or_unproven, "unsupported_or_unproven"},
                        {S::not_applicable, "not_applicable"},
                        {S::raw_unit_aircraft_dependent, "raw_unit_aircraft_dependent"},
                        {S::applicability_unproven, "applicability_unproven"}});
  using C = EvidenceConfidence;
  expect_name_table<C>({{C::high, "high"}, {C::medium, "medium"}, {C::low, "low"}, {C::none, "none"}});
  using F = EvidenceFreshness;
  // The texts unknown, stale and missing also occur in EvidenceStatus, so a text alone does not
  // tell which vocabulary it came from.
  expect_name_table<F>({{F::unknown, "unknown"},
                        {F::fresh, "fresh"},
                        {F::stale, "stale"},
                        {F::missing, "missing"},
                        {F::mixed, "mixed"},
                        {F::current_packet, "current_packet"},
                        {F::dependency_bound, "dependency_bound"},
                        {F::observed_in_current_accepted_packet, "observed_in_current_accepted_packet"}});
}

// A record member of a vocabulary becomes its text, never its number.
TEST(EvidenceVocabulary, RecordMembersBecomeTheirTexts) {
  EXPECT_EQ(to_json_value(EvidenceStatus::conflicted), Json("conflicted"));
  EXPECT_EQ(to_json_value(std::optional<EvidenceConfidence>(EvidenceConfidence::medium)), Json("medium"));
  // An unset optional becomes JSON null, which stays distinct from EvidenceConfidence::none and
  // its text "none".
  EXPECT_EQ(to_json_value(std::optional<EvidenceConfidence>()), Json(nullptr));
  // Elements keep the order they were given in; stale comes first here although the name table
  // above starts with supported.
  EXPECT_EQ(to_json_value(std::vector<EvidenceStatus>{EvidenceStatus::stale, EvidenceStatus::supported}),
            Json::array({"stale", "supported"}));
}

}  // namespace
}  // namespace flyvane_v2::core
