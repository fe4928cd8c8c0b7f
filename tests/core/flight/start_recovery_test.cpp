/*
 * Exercises the offer to start a flight late: whether buffered ground samples make a candidate,
 * what the prompt is told and what an answer leads to. A fixture ties one hand-moved clock to a
 * real pre-start buffer and a real recovery object, while a fake window plays the flight core,
 * settings, plans and sources. Samples must be fed first, because the recovery reads them back
 * from the buffer through that fake window. Tests then evaluate the candidate directly or run the
 * whole offer with a scripted answer, and check the recorded prompts, starts, log lines and buffer
 * contents.
 */
#include "flyvane_v2/core/flight/start_recovery.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/flight_start_options.hpp"

namespace flyvane_v2::launcher {
namespace {

// ---- the candidate and the offer, with a manual clock ----

class RecoveryBufferWindow final : public core::PreStartBufferFlight, public core::FlightAircraftDetection {
 public:
  // The buffer is told that no flight runs and no session is active, whatever `running` and
  // `active` say on RecoveryFakeWindow. Tests that flip those flags change only what the recovery
  // sees.
  bool flight_running() const override { return false; }
  bool session_active() const override { return false; }
  std::shared_ptr<const core::TelemetrySample> latest_telemetry_sample() const override { return nullptr; }
  // Empty, so clearing the buffer does not reach the StartRecoveryState through this hook; tests
  // set and read that state directly.
  void reset_start_recovery_session() override {}
  void append_log(std::string_view line) { logs.emplace_back(line); }
  // The window port a part built on its own logs through.
  core::FlightWindowPort port{.append_log = [this](std::string_view line) { append_log(line); }};
  core::AircraftDetectionSummary aircraft_detection_summary() override { return {}; }
  Json runtime_detection_metadata(const core::ListenerPayload&, std::string_view, std::string_view) override {
    return Json::object();
  }
  // Separate from RecoveryFakeWindow::logs, so buffer lines never become the last line of the
  // offer's log, which tests compare. The port's lambda holds this object's address; a copy would
  // go on logging into the original.
  std::vector<std::string> logs;
};

// The core's side and what the offer reads and asks beyond it (the form, the plans, the
// sources, the window) in one stand-in, with the state the core would keep.
class RecoveryFakeWindow final : public core::StartRecoveryFlight,
                                 public core::SettingsForm,
                                 public core::SessionPlanPayload,
                                 public core::FlightSources {
 public:
  // Binds to the caller's clock instead of copying it, so that double must outlive this object.
  explicit RecoveryFakeWindow(double& now) : now_(now) {}
  bool flight_running() const override { return running; }
  bool session_active() const override { return active; }
  bool start_dispatch_inflight() const override { return false; }
  // Delegates to the real buffer, so the age limits and source matching that the tests see are the
  // production ones.
  std::vector<core::PreStartEntry> start_recovery_entries(std::string_view source_key, double now_mono) override {
    return buffer._buffered_pre_start_entries_for_source(source_key, now_mono);
  }
  std::vector<core::PreStartEntry> start_recovery_replay_entries(double now_mono) override {
    return buffer._pre_start_entries_for_replay(now_mono);
  }
  void clear_pre_start_buffer_for_start(std::string_view reason) override { buffer._clear_pre_start_buffer(reason); }
  core::LauncherSettings _collect_settings_from_vars() override { return settings; }
  std::string session_context_plan_status() const override { return simbrief_status; }
  Json resolve_payload_for_context() const override { return Json::object(); }
  // Ignores the source key and returns the two settable fields; a test picks the health state and
  // packet count without a live source.
  std::pair<std::string, std::int64_t> auto_source_health(std::string_view) override {
    return {health, stable_packets};
  }
  void _bootstrap_auto_source_selection_for_session() override {}
  std::shared_ptr<const core::TelemetrySample> _current_operational_sample() override { return nullptr; }
  void _reset_auto_source_session_lock(std::string_view) override {}
  std::shared_ptr<const Json> _active_listener_latest_payload() override { return nullptr; }
  std::string effective_active_profile_name(const core::LauncherSettings&) override { return "default"; }
  std::string prompt_start_recovery_action(std::string_view reason, std::string_view confidence,
                                           std::int64_t sample_count, double duration_sec) {
    // std::to_string prints six decimals, so a 3 s window is recorded as "3.000000".
    prompts.push_back(std::string(reason) + "|" + std::string(confidence) + "|" + std::to_string(sample_count) +
                      "|" + std::to_string(duration_sec));
    // Simulates a pilot who takes time to answer: the shared clock moves while the prompt is open,
    // so buffered entries age before the offer acts on the answer.
    now_ += prompt_takes_sec;
    // Runs before the answer is returned, so a test can start a session or close the window while
    // the offer is still waiting.
    if (during_prompt) during_prompt();
    return answer;
  }
  bool start_flight(core::FlightStartOptions options) override {
    // Recorded even when start_result is false, so a refused start still shows up in `starts`.
    starts.push_back(std::move(options));
    return start_result;
  }
  void append_log(std::string_view line) { logs.emplace_back(line); }

  double& now_;
  RecoveryBufferWindow buffer_window;
  // Must stay below now_ and buffer_window: members are built in declaration order, and the buffer
  // is constructed from both.
  core::PreStartBuffer buffer{buffer_window, buffer_window.port, buffer_window, [this] { return now_; }};
  // Owned here and handed to the recovery by the fixture, so a test can preset the cooldown or the
  // disabled flag and read back what the offer wrote.
  core::StartRecoveryState state;
  bool running = false, active = false, alive = true;
  core::LauncherSettings settings;  // "XXXX" to "YYYY": a route
  std::string simbrief_status = "missing";
  std::string health = "healthy";
  std::int64_t stable_packets = 3;
  std::string answer = "ignore";
  double prompt_takes_sec = 0.0;
  std::function<void()> during_prompt;
  bool start_result = true;
  std::vector<std::string> prompts;
  std::vector<core::FlightStartOptions> starts;
  std::vector<std::string> logs;

  // The reads and the window port over the operations above.
  core::StartRecoveryReads reads() { return core::StartRecoveryReads{.form = *this, .plans = *this, .sources = *this}; }
  core::FlightWindowPort port() {
    // The callbacks capture this window's address, so it must stay in place for as long as the
    // port is used.
    return core::FlightWindowPort{
        .append_log = std::bind_front(&RecoveryFakeWindow::append_log, this),
        .window_gone = [this] { return !alive; },
        .ask_start_recovery = std::bind_front(&RecoveryFakeWindow::prompt_start_recovery_action, this),
    };
  }
};

struct RecoveryFixture {
  // The clock that entries are aged by. It is independent of ts, the time written inside the
  // samples, so age and window length can be tested apart.
  double now = 1000.0;
  double ts = 500.0;
  // Declared after `now`, which it refers to, and before `recovery`, which is built from it; the
  // order matters for construction and destruction.
  RecoveryFakeWindow window{now};
  core::StartRecovery recovery{window, window.state, window.reads(), window.port(), [this] { return now; }};
  // The newest fed sample, passed as the live one. It stays null until a feed, and the gate cases
  // edit it in place.
  std::shared_ptr<core::TelemetrySample> last;

  static std::shared_ptr<core::TelemetrySample> ground_sample(double sample_ts, std::optional<double> gs) {
    // The defaults pass the ground and engine gates, so a test need only change the one value it
    // is about.
    auto sample = std::make_shared<core::TelemetrySample>("msfs", sample_ts);
    sample->gs_kts = gs;
    sample->on_ground = true;
    sample->wow = true;
    sample->engine_count_running = 2;
    return sample;
  }
  // One buffered sample a second.
  void feed(std::initializer_list<std::optional<double>> speeds) {
    for (const std::optional<double>& speed : speeds) {
      last = ground_sample(ts, speed);
      // Appended before the clock moves, so after four feeds from 1000 the clock reads 1004 and
      // the entries are 4, 3, 2 and 1 s old.
      window.buffer._append_pre_start_sample(last, "msfs");
      ts += 1.0;
      now += 1.0;
    }
  }
  std::optional<core::StartRecoveryCandidate> evaluate() {
    return recovery._evaluate_start_recovery_candidate(last.get(), "msfs");
  }
};

TEST(StartRecoveryCandidate, GroundSpeedSeriesDecideTheReason) {
  struct Case {
    const char* name;
    std::vector<std::optional<double>> speeds;
    std::optional<core::StartRecoveryCandidate> expected;
  };
  const std::vector<Case> cases = {
      {"three entries are too few", {20, 20, 20}, std::nullopt},
      {"four at exactly taxi speed", {8, 8, 8, 8}, core::StartRecoveryCandidate{"taxi_movement", "medium", 4, 3.0}},
      {"one below taxi speed leaves three moving", {8, 8, 7.9, 8}, std::nullopt},
      {"accelerating through 55", {30, 46, 50, 56}, core::StartRecoveryCandidate{"late_takeoff_roll", "high", 4, 3.0}},
      {"final speed under 55", {30, 46, 50, 54}, core::StartRecoveryCandidate{"taxi_movement", "medium", 4, 3.0}},
      {"decelerating tail", {46, 50, 56, 30}, core::StartRecoveryCandidate{"taxi_movement", "medium", 4, 3.0}},
      {"negative speed counts as standing", {-20, 10, 10, 10}, std::nullopt},
  };
  for (const Case& c : cases) {
    RecoveryFixture f;
    // Fed one at a time because feed() takes an initializer_list, which a vector cannot convert
    // to.
    for (const std::optional<double>& speed : c.speeds) f.feed({speed});
    EXPECT_EQ(f.evaluate(), c.expected) << c.name;
  }
}

TEST(StartRecoveryCandidate, BufferedSamplesAirborneOrWithoutGroundSpeed) {
  {
    // Any windowed sample off the ground rules the window out, however fast the rest move.
    RecoveryFixture f;
    f.feed({60, 70});
    auto airborne = RecoveryFixture::ground_sample(f.ts, 80);
    airborne->wow = false;
    f.window.buffer._append_pre_start_sample(airborne, "msfs");
    // Four moving ground samples now surround the airborne one, enough for a candidate by count,
    // so wow being false is what rules the window out, even with on_ground still true.
    f.feed({90, 100});
    EXPECT_EQ(f.evaluate(), std::nullopt);
  }
  {
    // Indicated speed stands in for a missing ground speed.
    RecoveryFixture f;
    // The clock stays at 1000 while the sample times run from 500 to 503, so the expected 3.0 s
    // can only come from the samples' own times.
    for (int i = 0; i < 4; ++i) {
      auto sample = RecoveryFixture::ground_sample(f.ts + i, std::nullopt);
      sample->ias_kts = 12.0;
      f.window.buffer._append_pre_start_sample(sample, "msfs");
      f.last = sample;
    }
    EXPECT_EQ(f.evaluate(), (core::StartRecoveryCandidate{"taxi_movement", "medium", 4, 3.0}));
  }
  {
    // Samples dated backwards give a window of 0.0 s.
    RecoveryFixture f;
    // Last minus first would be 10 - 40 = -30, and the expected duration is held at 0.0 instead.
    for (double sample_ts : {40.0, 30.0, 20.0, 10.0}) {
      f.last = RecoveryFixture::ground_sample(sample_ts, 20);
      f.window.buffer._append_pre_start_sample(f.last, "msfs");
    }
    EXPECT_EQ(f.evaluate(), (core::StartRecoveryCandidate{"taxi_movement", "medium", 4, 0.0}));
  }
  {
    // Entries older than the 45 s window do not count.
    RecoveryFixture f;
    f.feed({20, 20});
    // The first two entries end up 55 and 54 s old, which leaves three recent ones, one short of
    // the four needed.
    f.now += 50.0;
    f.feed({20, 20, 20});
    EXPECT_EQ(f.evaluate(), std::nullopt);
  }
}

TEST(StartRecoveryCandidate, GatesOnTheLiveSampleTheWindowAndTheSource) {
  struct Case {
    const char* name;
    std::function<void(RecoveryFixture&)> change;
    bool candidate;
  };
  const std::vector<Case> cases = {
      {"as fed", [](RecoveryFixture&) {}, true},
      {"flight running", [](RecoveryFixture& f) { f.window.running = true; }, false},
      {"session active", [](RecoveryFixture& f) { f.window.active = true; }, false},
      {"reminder disabled", [](RecoveryFixture& f) { f.window.state.set_disabled_for_session(true); }, false},
      {"before the cooldown", [](RecoveryFixture& f) { f.window.state.set_prompt_cooldown_until_mono(f.now + 0.5); },
       false},
      {"cooldown reached", [](RecoveryFixture& f) { f.window.state.set_prompt_cooldown_until_mono(f.now); }, true},
      {"prompt open", [](RecoveryFixture& f) { f.window.state.set_prompt_window(".start_recovery_prompt"); }, false},
      {"ground flags unknown",
       [](RecoveryFixture& f) {
         // Unknown ground flags let the candidate through, while an unknown engine count in a
         // later case blocks it.
         f.last->on_ground.reset();
         f.last->wow.reset();
       },
       true},
      {"live wow false", [](RecoveryFixture& f) { f.last->wow = false; }, false},
      {"no engine running", [](RecoveryFixture& f) { f.last->engine_count_running = 0; }, false},
      {"engines unknown", [](RecoveryFixture& f) { f.last->engine_count_running.reset(); }, false},
      {"source suspect", [](RecoveryFixture& f) { f.window.health = "suspect"; }, false},
      {"no health state", [](RecoveryFixture& f) { f.window.health = ""; }, false},
      {"degraded with three stable packets", [](RecoveryFixture& f) { f.window.health = " Degraded "; }, true},
      {"degraded with two stable packets",
       [](RecoveryFixture& f) {
         // One packet short: the case above passes with the default of three, and also shows that
         // the health text is trimmed and matched without regard to case.
         f.window.health = "degraded";
         f.window.stable_packets = 2;
       },
       false},
      {"no route",
       [](RecoveryFixture& f) {
         // The default settings carry a route, so both ends are blanked here; a field holding just
         // a space counts as empty.
         f.window.settings.dep = " ";
         f.window.settings.arr = "";
       },
       false},
      {"linked plan without a route",
       [](RecoveryFixture& f) {
         f.window.settings.dep = "";
         f.window.settings.arr = "";
         // A linked plan replaces the route requirement, so the empty form no longer blocks.
         f.window.simbrief_status = "linked";
       },
       true},
      {"route from the form and the sample",
       [](RecoveryFixture& f) {
         f.window.settings.dep = " eddf ";
         f.window.settings.arr = "";
         // Each end may come from a different place: the departure from the form, the arrival from
         // the live sample.
         f.last->arrival_icao = "EGLL";
       },
       true},
  };
  for (const Case& c : cases) {
    RecoveryFixture f;
    f.feed({20, 20, 20, 20});
    c.change(f);
    EXPECT_EQ(f.evaluate().has_value(), c.candidate) << c.name;
  }
  RecoveryFixture f;
  f.feed({20, 20, 20, 20});
  EXPECT_EQ(f.recovery._evaluate_start_recovery_candidate(nullptr, "msfs"), std::nullopt);
  // Entries of another source are not in the window.
  EXPECT_EQ(f.recovery._evaluate_start_recovery_candidate(f.last.get(), "xplane"), std::nullopt);
}

TEST(StartRecoveryOffer, IgnoreKeepsItQuietForTheCooldownAndDisableUntilTheBufferIsCleared) {
  RecoveryFixture f;
  f.feed({20, 20, 20, 20});
  f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
  EXPECT_EQ(f.window.prompts, std::vector<std::string>{"taxi_movement|medium|4|3.000000"});
  EXPECT_EQ(f.window.logs, (std::vector<std::string>{
                               "start_recovery_candidate_detected reason=taxi_movement confidence=medium samples=4",
                               "start_recovery_prompt_shown reason=taxi_movement confidence=medium samples=4",
                               "start_recovery_ignored"}));
  // The prompt took no time, so the cooldown runs from 1004 to 1094.
  EXPECT_DOUBLE_EQ(f.window.state.prompt_cooldown_until_mono(), f.now + 90.0);
  f.now += 89.0;
  f.feed({20});
  f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
  EXPECT_EQ(f.window.prompts.size(), 1U);
  // The clock reaches 1097, past the cooldown, and the entries from 1093 to 1096 are again four
  // within 45 s, so the prompt returns.
  f.feed({20, 20, 20});
  f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
  EXPECT_EQ(f.window.prompts.size(), 2U);

  f.window.answer = "disable";
  // The second "ignore" began a new cooldown; without this reset the third prompt, which gives the
  // "disable" answer, would not appear.
  f.window.state.set_prompt_cooldown_until_mono(0.0);
  f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
  EXPECT_EQ(f.window.logs.back(), "start_recovery_disabled_for_session");
  EXPECT_TRUE(f.window.state.disabled_for_session());
  // Far past a 90 s cooldown and with four fresh entries, so the disabled flag alone keeps the
  // count at three.
  f.now += 1000.0;
  f.feed({20, 20, 20, 20});
  f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
  EXPECT_EQ(f.window.prompts.size(), 3U);
  EXPECT_TRUE(f.window.starts.empty());
}

TEST(StartRecoveryOffer, StartAnswersCallTheFlightStartWithTheRecentBuffer) {
  {
    // The pilot took 297.5 s to answer: the entries that aged past 300 s meanwhile stay out.
    RecoveryFixture f;
    f.feed({30, 46, 50, 56});
    f.window.answer = "start_with_buffer";
    // The clock ends at 1301.5, making the entries 301.5, 300.5, 299.5 and 298.5 s old; the last
    // two remain, the first of them dated 502.
    f.window.prompt_takes_sec = 297.5;
    f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
    ASSERT_EQ(f.window.starts.size(), 1U);
    const core::FlightStartOptions& request = f.window.starts.front();
    EXPECT_EQ(request.start_initiated_by, "client_start_recovery_prompt");
    EXPECT_TRUE(request.pre_start_buffer_used);
    ASSERT_TRUE(request.pre_start_buffer_entries.has_value());
    ASSERT_EQ(request.pre_start_buffer_entries->size(), 2U);
    EXPECT_DOUBLE_EQ(request.pre_start_buffer_entries->front().sample->ts, 502.0);
    EXPECT_EQ(request.start_recovery_reason, "late_takeoff_roll");
    EXPECT_EQ(request.start_recovery_confidence, "high");
    EXPECT_EQ(f.window.logs.back(), "start_recovery_start_with_buffer_selected");
    // The start completion clears the buffer, not the offer.
    EXPECT_EQ(f.window.buffer.entries().size(), 2U);
  }
  for (const bool started : {true, false}) {
    RecoveryFixture f;
    f.feed({20, 20, 20, 20});
    f.window.answer = "start_now";
    f.window.start_result = started;
    f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
    ASSERT_EQ(f.window.starts.size(), 1U);
    EXPECT_FALSE(f.window.starts.front().pre_start_buffer_used);
    EXPECT_FALSE(f.window.starts.front().pre_start_buffer_entries.has_value());
    // Cleared only when the start went ahead; a refused start leaves everything for the next offer.
    EXPECT_EQ(f.window.buffer.entries().empty(), started);
    EXPECT_EQ(f.window.buffer_window.logs.back() == "pre_start_buffer_cleared reason=start_now_selected", started);
    EXPECT_FALSE(f.window.state.disabled_for_session());
    // Accepting the offer sets no cooldown, even when the start is refused, so the next evaluation
    // may prompt again.
    EXPECT_EQ(f.window.state.prompt_cooldown_until_mono(), 0.0);
  }
}

TEST(StartRecoveryOffer, AnswerThatArrivesAfterAStartOrAtCloseStartsNothing) {
  for (const char* answer : {"start_with_buffer", "start_now"}) {
    RecoveryFixture f;
    f.feed({20, 20, 20, 20});
    f.window.answer = answer;
    // A session begins while the prompt is open. The offer must check again after the answer, drop
    // it and leave all four entries buffered.
    f.window.during_prompt = [&f] { f.window.active = true; };
    f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
    EXPECT_TRUE(f.window.starts.empty()) << answer;
    EXPECT_EQ(f.window.logs.back(),
              "start_recovery_answer_dropped action=" + std::string(answer) + " reason=flight_already_active");
    EXPECT_EQ(f.window.buffer.entries().size(), 4U);
  }
  RecoveryFixture f;
  f.feed({20, 20, 20, 20});
  f.window.answer = "start_now";
  // With the window gone the answer is dropped silently: the line logged when the prompt opened
  // stays the last.
  f.window.during_prompt = [&f] { f.window.alive = false; };
  f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
  EXPECT_TRUE(f.window.starts.empty());
  EXPECT_EQ(f.window.logs.back(), "start_recovery_prompt_shown reason=taxi_movement confidence=medium samples=4");
}

TEST(StartRecoveryPrompt, DetailLine) {
  // Underscores become spaces, the confidence is upper-cased and the duration is rounded to one
  // decimal, 20.46 to 20.5.
  EXPECT_EQ(core::start_recovery_prompt_detail("taxi_movement", "medium", 12, 20.46),
            "Reason: taxi movement | Confidence: MEDIUM | Recent samples: 12 | Window: 20.5s");
}

}  // namespace
}  // namespace flyvane_v2::launcher
