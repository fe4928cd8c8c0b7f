#include "flyvane_v2/core/detection/xplane_profile_application.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core {
namespace {

// State, consistency and the counters a window path relies on, on one line.
[[nodiscard]] std::string brief(const XPlaneProfileApplicationState& s) {
  return std::string(base::enum_name(s.state)) + " " + std::string(base::enum_name(s.consistency)) +
         " reloads=" + std::to_string(s.reload_count) + " packets=" + std::to_string(s.stable_packet_count) +
         " gen=" + std::to_string(s.generation) + " error=" + s.last_error.value_or("-");
}

class XPlaneProfileApplicationTest : public ::testing::Test {
 protected:
  XPlaneProfileApplicationState report(std::int64_t packets, std::string_view applied = "zibo_738",
                                       std::optional<std::string_view> error = std::nullopt, bool running = true) {
    return tracker_.observe_listener(running, "zibo_738", applied, 0, packets, error);
  }

  int micros_ = 0;
  XPlaneProfileApplicationTracker tracker_{"default", [this] { return test::utc(2025, 3, 1, 10, 15, 30, micros_); }};
};

TEST(XPlaneProfileNameTest, ProfileNamesNormalise) {
  struct Row {
    std::optional<std::string_view> input;
    const char* profile;
    const char* optional_profile;  // "<none>" when unset
  };
  const Row rows[] = {{std::nullopt, "default", "<none>"}, {"", "default", "<none>"},
                      {"   ", "default", "<none>"},         {" Zibo-738 ", "zibo_738", "zibo_738"},
                      {"A320 Neo", "a320_neo", "a320_neo"},  {"-", "_", "_"},
                      {"a  b", "a__b", "a__b"},              {"a\tb", "a\tb", "a\tb"},
                      {" Default ", "default", "default"},   {"STRASSE\u00df", "strassess", "strassess"},
                      // Names folded already, and names one capital, blank or '-' away from it.
                      {"zibo_738", "zibo_738", "zibo_738"},  {"zibo_738X", "zibo_738x", "zibo_738x"},
                      {"zibo-738", "zibo_738", "zibo_738"},  {"zibo_738 ", "zibo_738", "zibo_738"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.input.value_or("<none>")));
    EXPECT_EQ(xplane_application_profile(row.input), row.profile);
    EXPECT_EQ(xplane_application_optional_profile(row.input).value_or("<none>"), row.optional_profile);
  }
}

TEST_F(XPlaneProfileApplicationTest, NewTrackerDocument) {
  EXPECT_EQ(pyjson::dumps(XPlaneProfileApplicationTracker().summary()),
            R"({"state": "unresolved", "consistency": "applying", "detected_profile": null, )"
            R"("effective_profile": "default", "listener_profile": "default", "applied_overlay_profile": "default", )"
            R"("generation": 0, "reload_reason": null, "reload_timestamp_utc": null, "reload_count": 0, )"
            R"("last_error": null, "session_locked": false, "stable_packet_count": 0, )"
            R"("schema": "flyvane_v2.xplane_profile_application.v1"})");
  EXPECT_FALSE(tracker_.state().blocks_start());
}

TEST_F(XPlaneProfileApplicationTest, DetectionThenReloadUntilTwoPacketsConfirm) {
  EXPECT_EQ(brief(XPlaneProfileApplicationTracker().observe_detection("Default", "default", false)),
            "active consistent reloads=0 packets=0 gen=0 error=-");
  const auto pending = tracker_.observe_detection(" Zibo-738 ", "Zibo-738", false);
  EXPECT_EQ(brief(pending), "detection_pending applying reloads=0 packets=0 gen=0 error=-");
  EXPECT_EQ(pending.detected_profile, "zibo_738");
  EXPECT_TRUE(pending.blocks_start());

  micros_ = 250000;
  const auto requested = tracker_.mark_reload_pending("");
  EXPECT_EQ(requested.reload_reason, "effective_profile_changed");
  EXPECT_EQ(requested.reload_timestamp_utc, "2025-03-01T10:15:30.250000+00:00");
  micros_ = 0;
  EXPECT_EQ(tracker_.mark_reload_pending(std::string(200, 'r')).reload_reason, std::string(160, 'r'));
  EXPECT_EQ(tracker_.state().reload_timestamp_utc, "2025-03-01T10:15:30+00:00");

  EXPECT_EQ(brief(tracker_.mark_reload_started("Zibo_738", "zibo_738", 0, 5)),
            "reload_pending applying reloads=1 packets=0 gen=1 error=-");
  EXPECT_EQ(brief(report(3)), "reload_pending applying reloads=1 packets=0 gen=1 error=-");
  EXPECT_EQ(brief(report(6)), "reload_pending applying reloads=1 packets=1 gen=1 error=-");
  EXPECT_EQ(brief(report(7, "default")), "reload_pending applying reloads=1 packets=2 gen=1 error=-");
  const auto active = report(7);
  EXPECT_EQ(brief(active), "active consistent reloads=1 packets=2 gen=1 error=-");
  EXPECT_FALSE(active.blocks_start());
  EXPECT_EQ(brief(report(8, "zibo_738", std::nullopt, /*running=*/false)),
            "reload_pending applying reloads=1 packets=3 gen=1 error=-");
}

TEST_F(XPlaneProfileApplicationTest, GenerationsRiseOnEveryReloadStart) {
  (void)tracker_.observe_listener(true, "default", "default", 7, 0, std::nullopt);
  EXPECT_EQ(tracker_.mark_reload_started("a", "a", 3).generation, 8);
  EXPECT_EQ(tracker_.mark_reload_started("a", "a", 20).generation, 20);
  EXPECT_EQ(tracker_.observe_listener(true, "a", "a", 4, 0, std::nullopt).generation, 20);
}

TEST_F(XPlaneProfileApplicationTest, ReloadLimitCountsStartsSinceTheLastConfirmedApplication) {
  (void)tracker_.observe_detection("zibo_738", "zibo_738", false);
  for (int i = 0; i < 3; ++i) (void)tracker_.mark_reload_started("other", "other", 0);
  EXPECT_FALSE(tracker_.can_reload());
  micros_ = 1;
  const auto refused = tracker_.mark_reload_pending("effective_profile_changed:other->zibo_738");
  EXPECT_EQ(brief(refused), "failed failed reloads=3 packets=0 gen=3 error=xplane_profile_reload_limit_reached");
  EXPECT_EQ(refused.reload_reason, std::nullopt);
  EXPECT_EQ(refused.reload_timestamp_utc, std::nullopt);
  // The listener's own report replaces the failure text.
  EXPECT_EQ(brief(report(0)), "failed failed reloads=3 packets=0 gen=3 error=-");

  // Once a profile is confirmed, a later aircraft change may reload again; the
  // document keeps the lifetime total.
  EXPECT_EQ(brief(tracker_.mark_reload_started("zibo_738", "zibo_738", 0)),
            "reload_pending applying reloads=4 packets=0 gen=4 error=-");
  EXPECT_EQ(brief(report(2)), "active consistent reloads=4 packets=2 gen=4 error=-");
  EXPECT_TRUE(tracker_.can_reload());
  (void)tracker_.observe_detection("a320_neo", "A320 Neo", false);
  EXPECT_EQ(brief(tracker_.mark_reload_pending("x")), "reload_pending applying reloads=4 packets=2 gen=4 error=-");
}

TEST_F(XPlaneProfileApplicationTest, ErrorsAndFailures) {
  (void)tracker_.mark_reload_started("zibo_738", "zibo_738", 0);
  EXPECT_EQ(report(0, "zibo_738", "   ").last_error, std::nullopt);
  EXPECT_EQ(brief(report(0, "zibo_738", " socket closed ")),
            "failed failed reloads=1 packets=0 gen=1 error=socket closed");
  EXPECT_EQ(report(0, "zibo_738", std::string(300, 'e')).last_error, std::string(240, 'e'));

  EXPECT_EQ(tracker_.fail(std::nullopt).last_error, "xplane_profile_application_failed");
  EXPECT_EQ(tracker_.fail(" spaced ").last_error, " spaced ");
  EXPECT_EQ(tracker_.fail(std::string(300, 'f')).last_error, std::string(240, 'f'));
  EXPECT_EQ(brief(tracker_.fail(Error{"OSError", "[Errno 98] Address already in use"})),
            "failed failed reloads=1 packets=0 gen=1 error=[Errno 98] Address already in use");
  // Too few packets after the failure: the state stays failed with the error cleared.
  const auto after = tracker_.observe_listener(true, "default", "default", 0, 1, std::nullopt);
  EXPECT_EQ(brief(after), "failed failed reloads=1 packets=1 gen=1 error=-");
}

TEST_F(XPlaneProfileApplicationTest, SessionLockHoldsTheState) {
  (void)tracker_.observe_detection("zibo_738", "zibo_738", false);
  (void)tracker_.mark_reload_started("zibo_738", "zibo_738", 0);
  EXPECT_EQ(brief(tracker_.lock()), "locked consistent reloads=1 packets=0 gen=1 error=-");
  EXPECT_FALSE(tracker_.can_reload());
  EXPECT_EQ(brief(tracker_.mark_reload_pending("x")), "locked consistent reloads=1 packets=0 gen=1 error=-");
  EXPECT_EQ(tracker_.state().reload_reason, std::nullopt);
  EXPECT_EQ(brief(report(4, "default")), "locked mismatch reloads=1 packets=4 gen=1 error=-");
  EXPECT_EQ(brief(report(4, "zibo_738", "boom")), "locked failed reloads=1 packets=4 gen=1 error=boom");

  // A detection without the lock clears the flag but leaves "locked" until another state is set.
  const auto released = tracker_.observe_detection("zibo_738", "zibo_738", false);
  EXPECT_EQ(base::enum_name(released.state), "locked");
  EXPECT_FALSE(released.session_locked);
  EXPECT_EQ(base::enum_name(tracker_.unlock().state), "active");

  (void)tracker_.observe_detection("a320", "a320", true);
  const auto unlocked = tracker_.unlock();
  EXPECT_EQ(base::enum_name(unlocked.state), "detection_pending");
  EXPECT_TRUE(unlocked.blocks_start());
}

// The window reports the same names again and again; each report still reads as the names it gives.
TEST_F(XPlaneProfileApplicationTest, RepeatedDetectionReportsReadAsGiven) {
  struct Row {
    std::optional<std::string_view> detected;
    std::optional<std::string_view> effective;
  };
  const Row rows[] = {{"Zibo-738", "Zibo-738"},   {"Zibo-738", "Zibo-738"}, {"Zibo-738", "A320 Neo"},
                      {std::nullopt, "A320 Neo"},   {"", "A320 Neo"},         {"Zibo-738", std::nullopt},
                      {"zibo_738", "zibo_738"},     {"Zibo-738", "Zibo-738"}, {" Zibo-738", "Zibo-738"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.detected.value_or("<none>")) + "/" + std::string(row.effective.value_or("<none>")));
    const auto seen = tracker_.observe_detection(row.detected, row.effective, false);
    EXPECT_EQ(seen.detected_profile, xplane_application_optional_profile(row.detected));
    EXPECT_EQ(seen.effective_profile, xplane_application_profile(row.effective));
  }
}

}  // namespace
}  // namespace flyvane_v2::core
