/*
 * Runs geometry_profile over a table of inputs and checks the chosen profile together with the
 * reason given for it. The inputs are JSON texts, so null, booleans, reals and integers can be
 * told apart. The rows show an order of precedence: the generation is judged first, then the
 * sample and canonical names are weighed against each other, and the configured setting serves
 * when neither of them names a profile.
 */
#include "flyvane_v2/core/runway/runway_profile_binding.hpp"

#include <gtest/gtest.h>

#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

TEST(RunwayProfileBinding, RulesApplyInOrder) {
  struct Case {
    const char* name;
    const char* sample;
    const char* canonical;
    const char* generation;
    const char* configured;
    // The profile name comes first, the reason second.
    std::pair<std::string, std::string> expected;
  };
  // A generation must be an integer of at least 0. Sample and canonical names are trimmed and
  // lower-cased before they are compared, and "default" counts as no name. A setting is
  // lower-cased but keeps its blanks.
  const Case cases[] = {
      {"absent generation wins", R"("zibo")", R"("zibo")", "null", R"("x")", {"default", "generation_unavailable"}},
      {"boolean generation", R"("zibo")", "null", "true", R"("x")", {"default", "generation_unavailable"}},
      {"text generation", R"("zibo")", "null", R"("3")", R"("x")", {"default", "generation_unavailable"}},
      {"negative generation", R"("zibo")", "null", "-1", R"("x")", {"default", "generation_unavailable"}},
      {"real generation", R"("zibo")", "null", "1.0", R"("x")", {"default", "generation_unavailable"}},
      {"generation 0, nothing named", "null", "null", "0", "null", {"default", "settings_unqualified"}},
      {"sample default in capitals", R"("  DEFAULT ")", R"("toliss")", "1", R"("x")", {"toliss", "owned_session_profile"}},
      {"same name up to case and blanks", R"(" Zibo ")", R"("ZIBO  ")", "1", "null", {"zibo", "sample_profile"}},
      {"conflict", R"("zibo")", R"("toliss")", "1", "null", {"default", "profile_conflict"}},
      {"sample without canonical", R"("zibo")", "null", "1", "null", {"zibo", "sample_profile"}},
      {"sample with canonical default", R"("zibo")", R"("Default")", "1", "null", {"zibo", "sample_profile"}},
      {"empty sample, canonical", R"("")", R"("toliss")", "2", R"("x")", {"toliss", "owned_session_profile"}},
      {"setting lowered, blanks kept", "null", R"("default")", "2", R"(" FF777 ")", {" ff777 ", "settings_unqualified"}},
      {"empty setting", "null", "null", "2", R"("")", {"default", "settings_unqualified"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(geometry_profile(parse_json(c.sample), parse_json(c.canonical), parse_json(c.generation),
                               parse_json(c.configured)),
              c.expected);
  }
}

}  // namespace
}  // namespace flyvane_v2::core
