// The terminal acknowledgement check over captures that break the contract in one way each.
#include <gtest/gtest.h>

#include "flyvane_v2/app/launcher_main.hpp"
#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::app {
namespace {

// An absent key gives nullopt, which contract_outcome relies on to fall back from one key to the
// other.
std::optional<std::string> member_text(const Json& response, const char* name) {
  const auto it = response.find(name);
  return it == response.end() ? std::nullopt : std::optional<std::string>(it->get<std::string>());
}

// The contract: the canonical outcome wins, an unknown one gives no result.
std::optional<std::string> contract_outcome(const Json& response) {
  // The fallback to flight_outcome runs only when the canonical key is absent. Row 3 carries
  // "aborted" beside a canonical "crashed" and so yields crashed.
  std::optional<std::string> outcome = member_text(response, "canonical_flight_outcome");
  if (!outcome) outcome = member_text(response, "flight_outcome");
  // An empty optional compares unequal to "unknown", so a response with neither key also comes out
  // empty here.
  return outcome == "unknown" ? std::nullopt : outcome;
}

TEST(TerminalCrashAck, EveryRowReachesTheCaptureWithItsOwnEvent) {
  std::vector<std::string> responses, contexts;
  const std::string line = terminal_crash_ack_line([&](const Json& response, const Json& context) {
    responses.push_back(pyjson::dumps(response));
    contexts.push_back(pyjson::dumps(context));
    return contract_outcome(response);
  });
  // A null stands for a row where the capture returned nullopt, so the last two rows pass by
  // giving no result.
  EXPECT_EQ(line,
            R"(terminal_crash_ack={"passed": true, "outcomes": ["completed", "aborted", "crashed", "crashed", null, null]})");
  ASSERT_EQ(responses.size(), 6U);
  EXPECT_EQ(responses[3], R"({"status": "accepted", "flight_id": 1, "session_id": "probe", "flight_outcome": "aborted", )"
                          R"("canonical_flight_outcome": "crashed"})");
  EXPECT_EQ(responses[4], R"({"status": "accepted", "flight_id": 1, "session_id": "probe", "flight_outcome": "unknown"})");
  EXPECT_EQ(contexts[0], R"({"finish_event_id": "probe-0", "server_url": "https://terminal-ack.invalid"})");
  EXPECT_EQ(contexts[5], R"({"finish_event_id": "probe-5", "server_url": "https://terminal-ack.invalid"})");
}

TEST(TerminalCrashAck, TheFirstRowThatDiffersFailsTheCheck) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(const Json&)> outcome;
    std::size_t rows_run;
  };
  // rows_run counts the calls up to and including the first wrong answer. Preferring
  // flight_outcome agrees on rows 0 to 2 and returns "aborted" for an expected "crashed" on row 3,
  // hence 4. Keeping "unknown" first fails on row 4, where null is expected, hence 5. A capture
  // without results already misses "completed" on row 0, hence 1.
  const Case cases[] = {
      {"the flight outcome wins", [](const Json& r) { return member_text(r, "flight_outcome") == "unknown"
                                                                 ? std::nullopt
                                                                 : member_text(r, "flight_outcome"); },
       4},
      {"an unknown outcome is kept",
       [](const Json& r) { return contract_outcome(r).value_or("unknown"); }, 5},
      {"no result ever", [](const Json&) { return std::optional<std::string>(); }, 1},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::size_t calls = 0;
    try {
      (void)terminal_crash_ack_line([&](const Json& response, const Json&) {
        ++calls;
        return row.outcome(response);
      });
      ADD_FAILURE() << "the check passed";
    } catch (const StartupError& error) {
      EXPECT_EQ(error.kind(), "RuntimeError");
      EXPECT_STREQ(error.what(), "Packaged terminal acknowledgement contract failed");
    }
    // The count shows that the check stops at the first mismatch instead of running all six rows.
    EXPECT_EQ(calls, row.rows_run);
  }
}

}  // namespace
}  // namespace flyvane_v2::app
