// The per-key throttle of the client's repeating diagnostic lines, on a clock the test moves.
#include "flyvane_v2/core/app/client_diagnostic_log_throttle.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/time.hpp"

namespace flyvane_v2::core {
namespace {

TEST(ClientDiagnosticLogThrottle, OneLinePerKeyPerInterval) {
  test::ManualClock time(1000.0);
  ClientDiagnosticLogThrottle throttle([&time] { return time(); });
  EXPECT_TRUE(throttle.should_emit("api_key_rejected:/x", 30.0));
  time.advance(10.0);
  EXPECT_FALSE(throttle.should_emit(" api_key_rejected:/x ", 30.0));
  time.advance(10.0);
  // Suppressed questions do not push the window on.
  EXPECT_FALSE(throttle.should_emit("api_key_rejected:/x", 30.0));
  time.advance(10.0);
  EXPECT_TRUE(throttle.should_emit("api_key_rejected:/x", 30.0));
  EXPECT_TRUE(throttle.should_emit("api_key_rejected:/x", 0.0));
  EXPECT_TRUE(throttle.should_emit("api_key_rejected:/x", -1.0));
  // Blank keys share one key.
  EXPECT_TRUE(throttle.should_emit("", 30.0));
  EXPECT_FALSE(throttle.should_emit("   ", 30.0));
  EXPECT_FALSE(throttle.should_emit("client_diagnostic", 30.0));
}

TEST(ClientDiagnosticLogThrottle, ForgetsTheLeastRecentlyAskedKeyBeyondItsBound) {
  test::ManualClock time(1000.0);
  ClientDiagnosticLogThrottle throttle([&time] { return time(); });
  for (std::size_t i = 0; i < CLIENT_DIAGNOSTIC_LOG_MAX_KEYS; ++i) {
    ASSERT_TRUE(throttle.should_emit("key:" + std::to_string(i), 30.0));
  }
  // Asking again keeps key:0 recent (and still throttled).
  EXPECT_FALSE(throttle.should_emit("key:0", 30.0));
  EXPECT_TRUE(throttle.should_emit("key:new", 30.0));
  EXPECT_EQ(throttle.key_count(), CLIENT_DIAGNOSTIC_LOG_MAX_KEYS);
  EXPECT_FALSE(throttle.should_emit("key:0", 30.0));
  // key:1 was the least recently asked: forgotten, so its next line passes.
  EXPECT_TRUE(throttle.should_emit("key:1", 30.0));
  EXPECT_FALSE(throttle.should_emit("key:new", 30.0));
}

}  // namespace
}  // namespace flyvane_v2::core
