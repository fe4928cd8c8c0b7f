/*
 * Drives DetectedProfileSync against an in-memory window and checks its two jobs: publishing a
 * profile hint with a mismatch warning, and restarting the X-Plane listener when the effective
 * profile differs from the one it runs. A test sets the fake's fields, calls the sync with a
 * payload, then reads back the hint, log, start count and application tracker. The fake's listener
 * start updates status and tracker together, so a later call sees the state an earlier one left.
 * Order therefore matters inside the multi-step tests, while the table tests build a fresh window
 * per row.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/launcher/detection/aircraft_profile_sync.hpp"
#include "support/json.hpp"

using flyvane_v2::Json;
using flyvane_v2::test::parse_json;
namespace core = flyvane_v2::core;
namespace launcher = flyvane_v2::launcher;

namespace {

// The public fields are both inputs and records, so a test can change them between calls. The two
// overrides that receive a payload ignore it: the detected profile comes from summary and the
// payload hint from payload_hint, whatever JSON the test passes.
class FakeSyncWindow final : public launcher::ProfileSyncWindow {
 public:
  core::LauncherSettings settings{};
  bool tracker = true;
  Json summary = Json::object();
  std::optional<std::string> payload_hint;
  std::string effective = "default";
  bool advanced = false;
  std::optional<std::string> source_key = "xplane";
  // Has to hold a value in tests that reach a listener start, because the fake's start writes
  // through it without checking.
  std::optional<core::ListenerStatusView> status = core::ListenerStatusView{};
  core::XPlaneProfileApplicationTracker application{"default"};
  bool running_flight = false;
  bool active = false;
  bool rebind_allowed = false;
  int observations = 0;
  int starts = 0;
  std::vector<std::string> log;
  // Starts as a value that no case expects, so a std::nullopt result proves the sync cleared the
  // hint and did not just leave it alone.
  std::optional<std::string> hint = "stale";

  core::LauncherSettings collected_settings() override { return settings; }
  bool has_detection_tracker() override { return tracker; }
  Json observe_detected_profile(const core::LauncherSettings&, const core::ListenerPayload&) override {
    // Shows which path ran: the tests expect 1 after a call with the tracker present and 0 when it
    // is absent.
    ++observations;
    return flyvane_v2::member_or_null(summary, "detected_profile");
  }
  std::optional<std::string> detect_profile_hint_from_payload(const Json*, std::string_view) override {
    return payload_hint;
  }
  std::string effective_active_profile_name(const core::LauncherSettings&) override { return effective; }
  bool advanced_profile_override_enabled() override { return advanced; }
  std::optional<std::string> current_source_key(const core::LauncherSettings&) override { return source_key; }
  std::optional<core::ListenerStatusView> xplane_listener_status() override { return status; }
  core::XPlaneProfileApplicationTracker* xplane_profile_application() override { return &application; }
  bool flight_running() override { return running_flight; }
  bool session_active() override { return active; }
  bool preflight_rebind_allowed() override { return rebind_allowed; }
  // As the window's listener start does: the rebuilt listener runs the effective profile.
  void start_xplane_listener_automatic() override {
    ++starts;
    status->running = true;
    // Copied raw, with spaces and capitals, so the next sync has to normalise before it can see "
    // Zibo " and "zibo" as the same profile.
    status->profile_name = effective;
    status->applied_overlay_profile = effective;
    // Raised before the tracker call, which is given the new number. An empty generation becomes
    // 1, then 2 on the next start.
    status->profile_generation = status->profile_generation.value_or(0) + 1;
    (void)application.mark_reload_started(effective, effective, *status->profile_generation);
  }
  void append_log(std::string_view line) override { log.emplace_back(line); }
  void set_detected_profile_hint(std::optional<std::string> value) override { hint = std::move(value); }
};

core::LauncherSettings mode(const char* sim_mode, const char* msfs_profile = "default") {
  core::LauncherSettings settings;
  settings.sim_mode = sim_mode;
  settings.msfs_profile = msfs_profile;
  return settings;
}

// The sync tests need a non-empty JSON object here, since "{}" and an array are turned away by the
// gates. The fake never reads the aircraft code in it.
const Json kPayload = parse_json(R"({"sim":"xplane","aircraft_icao":"B738"})");

// The setup would warn without a tracker: the override is on, and the chosen pmdg737 disagrees
// with the payload's fenix. The three rows expecting no hint also show that payload_hint is not
// used as a fallback when the tracker has detected nothing.
TEST(DetectedProfileHint, WithTheTrackerTheHintIsTheDetectedProfileAndNothingIsWarned) {
  struct Case {
    const char* summary;
    std::optional<std::string> hint;
  };
  // " Fenix " must come out trimmed and in lower case. An empty string, a null and a missing key
  // all mean that no profile was detected.
  const Case cases[] = {{R"({"detected_profile":" Fenix "})", "fenix"},
                        {R"({"detected_profile":""})", std::nullopt},
                        {R"({"detected_profile":null})", std::nullopt},
                        {"{}", std::nullopt}};
  for (const Case& c : cases) {
    FakeSyncWindow window;
    window.settings = mode("msfs2024", "pmdg737");
    window.advanced = true;
    window.payload_hint = "fenix";
    window.summary = parse_json(c.summary);
    launcher::DetectedProfileSync sync(window);
    sync.update_detected_profile_hint(&kPayload);
    EXPECT_EQ(window.hint, c.hint) << c.summary;
    EXPECT_EQ(window.observations, 1);
    EXPECT_TRUE(window.log.empty());
  }
}

TEST(DetectedProfileHint, WithoutTrackerAHandChosenMsfsProfileIsWarnedOncePerMismatch) {
  FakeSyncWindow window;
  window.tracker = false;
  window.settings = mode("msfs2024", "fenix");
  window.advanced = true;
  window.effective = " Fenix ";
  // The sync is built once and kept, because the remembered mismatch lives in it. Changes made to
  // the window afterwards are picked up by the next call.
  launcher::DetectedProfileSync sync(window);
  const std::string warning =
      "Profile mismatch warning: raw MSFS payload looks like pmdg737, but launcher profile is fenix. Switch the MSFS "
      "profile before takeoff checks.";

  // The first pmdg737 warns and the second is silent because the mismatch is the same. The
  // matching fenix clears the memory, so the last pmdg737 warns again, which makes two log lines
  // from four calls.
  for (const char* shown : {"pmdg737", "pmdg737", "fenix", "pmdg737"}) {
    window.payload_hint = shown;
    sync.update_detected_profile_hint(&kPayload);
    EXPECT_EQ(window.hint, shown);
  }
  EXPECT_EQ(window.log, (std::vector<std::string>{warning, warning}));
  // Stops the test here if there is no signature, since the next line dereferences it. Its first
  // half is the launcher profile in normalised form, "fenix" from " Fenix ".
  ASSERT_TRUE(sync.mismatch_signature().has_value());
  EXPECT_EQ(sync.mismatch_signature()->first, "fenix");

  // Without the override, or outside MSFS, nothing is warned and the signature goes.
  window.advanced = false;
  // payload_hint is still pmdg737, yet the hint becomes empty: in MSFS mode without a tracker, the
  // payload's guess is shown only while the override is on.
  sync.update_detected_profile_hint(&kPayload);
  EXPECT_EQ(window.hint, std::nullopt);
  EXPECT_FALSE(sync.mismatch_signature().has_value());
  window.settings = mode("xplane-rref");
  window.payload_hint = "zibo";
  sync.update_detected_profile_hint(&kPayload);
  // In X-Plane mode the payload's guess is passed on even with the override off, and the log stays
  // at its earlier two lines.
  EXPECT_EQ(window.hint, "zibo");
  EXPECT_EQ(window.log.size(), 2U);
  EXPECT_EQ(window.observations, 0);
}

TEST(XPlaneAutoProfileSync, GatesLeaveListenerAndTrackerUntouched) {
  struct Case {
    const char* name;
    const char* sim_mode;
    std::optional<std::string> source_key;
    bool advanced;
    const char* payload;
  };
  const Case cases[] = {
      {"xpuipc", "xpuipc", "xplane", false, R"({"k":1})"},
      {"msfs mode", "msfs2024", "msfs", false, R"({"k":1})"},
      {"auto with the MSFS source", "auto", "msfs", false, R"({"k":1})"},
      {"advanced override", "auto", "xplane", true, R"({"k":1})"},
      {"empty payload", "auto", "xplane", false, "{}"},
      {"payload not a mapping", "auto", "xplane", false, "[1]"},
  };
  for (const Case& c : cases) {
    FakeSyncWindow window;
    window.settings = mode(c.sim_mode);
    window.source_key = c.source_key;
    window.advanced = c.advanced;
    // Differs from the tracker's "default", so the rows do not pass merely because the wanted
    // profile already matches the tracker.
    window.effective = "zibo";
    launcher::DetectedProfileSync sync(window);
    const Json payload = parse_json(c.payload);
    sync.maybe_sync_xplane_auto_profile(&payload);
    EXPECT_EQ(window.starts, 0) << c.name;
    EXPECT_TRUE(window.log.empty()) << c.name;
    // Comparing with the summary of a new tracker catches any change the summary shows, not only a
    // recorded reload.
    EXPECT_EQ(flyvane_v2::test::compact_text(window.application.summary()),
              flyvane_v2::test::compact_text(core::XPlaneProfileApplicationTracker("default").summary()))
        << c.name;
  }
  FakeSyncWindow window;
  window.settings = mode("auto");
  launcher::DetectedProfileSync sync(window);
  // A null pointer cannot be written as JSON text in the table, so it is checked separately.
  sync.maybe_sync_xplane_auto_profile(nullptr);
  EXPECT_EQ(window.starts, 0);
}

TEST(XPlaneAutoProfileSync, RebuildsTheListenerForTheDetectedProfileUntilTheReloadLimit) {
  FakeSyncWindow window;
  window.settings = mode("auto");
  window.effective = " Zibo ";
  window.status->running = true;
  window.status->profile_name = "";  // a listener reporting no profile runs "default"
  // The listener's first start counts towards the limit.
  (void)window.application.mark_reload_started("default", "default", 1);
  launcher::DetectedProfileSync sync(window);

  sync.maybe_sync_xplane_auto_profile(&kPayload);
  EXPECT_EQ(window.starts, 1);
  // Both names appear normalised: the empty listener profile reads as "default" and " Zibo " as
  // "zibo".
  EXPECT_EQ(window.application.state().reload_reason, "effective_profile_changed:default->zibo");
  EXPECT_EQ(window.log, (std::vector<std::string>{"X-Plane profile auto-detected: zibo. Restarting listener from "
                                                  "default to load registered overlay datarefs."}));

  // In step: nothing more. A lagging overlay is a difference too.
  sync.maybe_sync_xplane_auto_profile(&kPayload);
  EXPECT_EQ(window.starts, 1);
  // Only the overlay is put back, so the profile names still agree. That is why the reason reads
  // zibo->zibo although a restart takes place.
  window.status->applied_overlay_profile = "default";
  sync.maybe_sync_xplane_auto_profile(&kPayload);
  EXPECT_EQ(window.starts, 2);
  EXPECT_EQ(window.application.state().reload_reason, "effective_profile_changed:zibo->zibo");

  // Three starts recorded: the next difference fails the tracker silently.
  window.effective = "toliss";
  sync.maybe_sync_xplane_auto_profile(&kPayload);
  // The refused restart leaves the count, the log and the listener's " Zibo " as they were. Only
  // the tracker tells of it, through its failed state and last_error.
  EXPECT_EQ(window.starts, 2);
  EXPECT_EQ(window.log.size(), 2U);
  EXPECT_EQ(window.status->profile_name, " Zibo ");
  EXPECT_EQ(window.application.state().state, core::ProfileApplicationState::failed);
  EXPECT_EQ(window.application.state().last_error, "xplane_profile_reload_limit_reached");
}

TEST(XPlaneAutoProfileSync, DefersWhileTheSessionProfileIsLocked) {
  struct Case {
    bool flight_running;
    bool session_active;
    bool rebind_allowed;
    int starts;
  };
  // Either a running flight or an active session is enough to hold the restart back. Permission to
  // rebind lifts both at once, as the third row shows, and with neither lock no permission is
  // needed.
  const Case cases[] = {{true, false, false, 0}, {false, true, false, 0}, {true, true, true, 1}, {false, false, false, 1}};
  for (const Case& c : cases) {
    FakeSyncWindow window;
    window.settings = mode("auto");
    window.effective = "zibo";
    window.status->running = true;
    window.status->profile_name = "default";
    window.running_flight = c.flight_running;
    window.active = c.session_active;
    window.rebind_allowed = c.rebind_allowed;
    launcher::DetectedProfileSync sync(window);
    sync.maybe_sync_xplane_auto_profile(&kPayload);
    EXPECT_EQ(window.starts, c.starts);
    // A deferred restart writes no log line, while a performed one writes exactly one.
    EXPECT_EQ(window.log.size(), static_cast<std::size_t>(c.starts));
    // The tracker is marked locked only in the rows that defer, which lets a waiting restart be
    // told apart from having nothing to do.
    EXPECT_EQ(window.application.state().session_locked, c.starts == 0);
  }
}

}  // namespace
