// The built client given a page of text where an airport, type or runway code belongs: saved
// in its settings file, or pasted into the Flight page's departure field while it runs. Shown
// as it was, such a text made a label wider than X draws, and the X server's refusal ended
// the client at once (at every start, when it came from the file). And any other text too
// wide for X: the refusal is told, and the client goes on.
#include <gtest/gtest.h>

#include <string>

#include "e2e/client_run.hpp"
#include "e2e/remote_window.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::test {
namespace {

constexpr std::chrono::milliseconds kLook{50};
const std::string kPage(5000, 'k');
const std::string kCut(core::FLIGHT_CODE_MAX_CODE_POINTS, 'K');

// A client in MSFS mode on a free port, without a connector, so it runs beside other tests.
class LongTextClient {
 public:
  explicit LongTextClient(const Json& settings) {
    client_.set_env("FLYVANE_V2_ADVANCED_MODE", "1");  // MSFS alone, no X-Plane port
    Json document = settings;
    document["sim_mode"] = "msfs2024";
    document["msfs_udp_bind_host"] = "127.0.0.1";
    document["msfs_udp_port"] = std::to_string(free_udp_port());
    client_.write_settings(document.dump());
  }
  ClientRun& client() { return client_; }
  RemoteWindow& window() { return window_; }

  // Started and its window reached; false with the reason in the report.
  [[nodiscard]] bool start() {
    return client_.start() && within(60, [&] { return window_.attach(client_.pid()) || !client_.running(); }, kLook) &&
           window_.attached();
  }
  // The route line of the Flight page once it names `dep`; "" when it never did.
  [[nodiscard]] std::string route_naming(const std::string& dep) {
    std::string route;
    (void)within(30, [&] {
      route = window_.variable("::flyvane::route_summary_var").value_or("");
      return route.find("Route: " + dep + " -> ") != std::string::npos || !client_.running();
    }, kLook);
    return route.find("Route: " + dep + " -> ") != std::string::npos ? route : "";
  }
  // Every redraw the client has pending done now (the moment a label too wide for X failed),
  // with no request refused.
  [[nodiscard]] bool survives_a_redraw() {
    return window_.try_send({"update", "idletasks"}).has_value() && client_.running();
  }
  void expect_no_refused_request() {
    const std::string log = window_.log_text();
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find("X server refused"), std::string::npos) << log;
  }
  // The close box, and the close the client runs for it.
  void close_in_order() {
    ASSERT_TRUE(window_.request_close());
    EXPECT_EQ(client_.wait_exit(60), std::optional<int>(0)) << client_.report();
    EXPECT_EQ(testing::PrintToString(client_.crash_logs()), "{}");
  }

 private:
  ClientRun client_;
  RemoteWindow window_;
};

TEST(LongTexts, APageInTheSettingsFileIsLoadedCutAndTheClientRuns) {
  LongTextClient run(Json{{"dep", kPage}, {"arr", kPage}, {"aircraft", kPage}, {"runway_arr", kPage}});
  ASSERT_TRUE(run.start()) << run.client().report();
  EXPECT_EQ(run.route_naming(kCut), "Route: " + kCut + " -> " + kCut + " | AC " + kCut + " | RWY " + kCut)
      << run.client().report();
  EXPECT_EQ(run.window().variable("::flyvane::dep_var"), kCut);
  ASSERT_TRUE(run.survives_a_redraw()) << run.client().report();
  run.expect_no_refused_request();
  run.close_in_order();
}

TEST(LongTexts, APagePastedIntoTheDepartureFieldIsCutAndTheClientRuns) {
  LongTextClient run(Json{{"dep", "EDDF"}, {"arr", "LOWI"}});
  ASSERT_TRUE(run.start()) << run.client().report();
  ASSERT_NE(run.route_naming("EDDF"), "") << run.client().report();
  const std::optional<std::string> entry = run.window().entry("::flyvane::dep_var");
  ASSERT_TRUE(entry) << "no field edits the departure";
  // As the pilot does it: the page copied, the field emptied, then Ctrl+V (<<Paste>>).
  ASSERT_TRUE(run.window().try_send({"clipboard", "clear"}));
  ASSERT_TRUE(run.window().try_send({"clipboard", "append", "--", kPage}));
  ASSERT_TRUE(run.window().try_send({*entry, "delete", "0", "end"}));
  ASSERT_TRUE(run.window().try_send({"after", "0", "event", "generate", *entry, "<<Paste>>"}));

  EXPECT_EQ(run.route_naming(kCut), "Route: " + kCut + " -> LOWI | AC A320 | RWY -") << run.client().report();
  ASSERT_TRUE(run.survives_a_redraw()) << run.client().report();
  // The field shows what the window holds, as typed (the case is the settings' to change).
  const std::string pasted_cut(core::FLIGHT_CODE_MAX_CODE_POINTS, 'k');
  EXPECT_EQ(run.window().variable("::flyvane::dep_var"), pasted_cut);
  EXPECT_EQ(run.window().try_send({*entry, "get"}), pasted_cut);
  run.expect_no_refused_request();
  run.close_in_order();
}

// Whatever else shows a text too wide for X: the refused request is told in the log panel
// and the client goes on. Here a label of the test's own, placed in the client's window.
TEST(LongTexts, ARequestTheXServerRefusesIsToldInTheLogAndTheClientRuns) {
  LongTextClient run(Json::object());
  ASSERT_TRUE(run.start()) << run.client().report();
  ASSERT_NE(run.route_naming("XXXX"), "") << run.client().report();
  ASSERT_TRUE(run.window().try_send({"label", ".too_wide", "-text", kPage}));
  ASSERT_TRUE(run.window().try_send({"place", ".too_wide", "-x", "0", "-y", "0"}));
  ASSERT_TRUE(run.survives_a_redraw()) << run.client().report();
  std::string log;
  EXPECT_TRUE(within(30, [&] {
    log = run.window().log_text();
    return log.find("X server refused a request: ") != std::string::npos;
  }, kLook)) << log << run.client().report();
  EXPECT_NE(log.find(" in X_CreatePixmap, serial "), std::string::npos) << log;
  ASSERT_TRUE(run.window().try_send({"destroy", ".too_wide"}));
  run.close_in_order();
}

}  // namespace
}  // namespace flyvane_v2::test
