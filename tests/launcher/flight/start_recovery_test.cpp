/*
 * Checks when a late flight start is offered to the pilot, what each answer does, and how buffered
 * samples are then replayed to the backend. The offer tests feed a real pre-start buffer on a
 * manual clock, evaluate or offer, and read back what the fake window recorded. The replay tests
 * queue entries against a fake HTTP backend, either within the call or on a worker thread. A
 * worker's results reach the window through a locked queue, so a threaded test must join the
 * worker and then pump that queue before it checks the outcome.
 */
#include "flyvane_v2/launcher/flight/start_recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/flight/flight_start.hpp"
#include "support/fake_backend.hpp"

namespace flyvane_v2::launcher {
namespace {

// ---- the candidate and the offer, with a manual clock ----

class RecoveryBufferWindow final : public PreStartBufferWindow {
 public:
  // These answers stay fixed while the flags of RecoveryFakeWindow change, so a test can make
  // recovery see a running flight or an active session without the buffer's own window reporting
  // one.
  bool flight_running() override { return false; }
  bool session_active() override { return false; }
  std::shared_ptr<const core::TelemetrySample> latest_telemetry_sample() override { return nullptr; }
  std::optional<std::string> detected_profile_hint() override { return std::nullopt; }
  void reset_start_recovery_session() override {}
  void append_log(std::string_view line) override { logs.emplace_back(line); }
  std::vector<std::string> logs;
};

// Answers the recovery code from plain public fields and records prompts, starts and log lines.
// The buffer behind it is the real one, so its age limits and clearing take part in the tests.
class RecoveryFakeWindow final : public StartRecoveryWindow {
 public:
  // Holds a reference to the fixture's clock, not a copy: the prompt moves the time forward for
  // the buffer and the recovery code alike.
  explicit RecoveryFakeWindow(double& now) : now_(now) {}
  bool flight_running() override { return running; }
  bool session_active() override { return active; }
  bool window_alive() override { return alive; }
  bool start_recovery_disabled_for_session() override { return disabled; }
  void set_start_recovery_disabled_for_session(bool value) override { disabled = value; }
  double start_recovery_prompt_cooldown_until_mono() override { return cooldown_until; }
  void set_start_recovery_prompt_cooldown_until_mono(double value) override { cooldown_until = value; }
  bool start_recovery_prompt_open() override { return prompt_open; }
  core::LauncherSettings collect_settings() override { return settings; }
  std::string simbrief_status_for_context(const core::LauncherSettings&, const core::TelemetrySample*) override {
    return simbrief_status;
  }
  std::pair<std::string, std::int64_t> source_health(std::string_view) override { return {health, stable_packets}; }
  // The candidate check reads the entries of one source through this call; a start with the buffer
  // reads through pre_start_entries_for_replay, which takes no source and has its own age limit.
  std::vector<PreStartEntry> recovery_pre_start_entries(std::string_view source_key, double now_mono) override {
    return buffer._buffered_pre_start_entries_for_source(source_key, now_mono);
  }
  std::vector<PreStartEntry> pre_start_entries_for_replay(double now_mono) override {
    return buffer._pre_start_entries_for_replay(now_mono);
  }
  void clear_pre_start_buffer(std::string_view reason) override { buffer._clear_pre_start_buffer(reason); }
  std::string prompt_start_recovery_action(std::string_view reason, std::string_view confidence,
                                           std::int64_t sample_count, double duration_sec) override {
    // std::to_string writes a double with six decimals, which is why a window of 3 s shows up as
    // 3.000000 in the expected prompt.
    prompts.push_back(std::string(reason) + "|" + std::string(confidence) + "|" + std::to_string(sample_count) +
                      "|" + std::to_string(duration_sec));
    // Time passes first, then the hook changes the window, and the answer comes last. Code that
    // runs after the prompt therefore meets a later clock and possibly another state than the one
    // it checked before asking.
    now_ += prompt_takes_sec;
    // Calling an empty std::function throws, so the hook is run just where a test has set one.
    if (during_prompt) during_prompt();
    return answer;
  }
  bool start_flight(FlightStartOptions options) override {
    starts.push_back(std::move(options));
    return start_result;
  }
  void append_log(std::string_view line) override { logs.emplace_back(line); }

  double& now_;
  RecoveryBufferWindow buffer_window;
  // Members are initialised in the order they are declared, so now_ and buffer_window must stay
  // above the buffer that uses them.
  PreStartBuffer buffer{buffer_window, [this] { return now_; }};
  bool running = false, active = false, alive = true, disabled = false, prompt_open = false;
  double cooldown_until = 0.0;
  core::LauncherSettings settings;  // "XXXX" to "YYYY": a route
  std::string simbrief_status = "missing";
  std::string health = "healthy";
  std::int64_t stable_packets = 3;
  std::string answer = "ignore";
  double prompt_takes_sec = 0.0;
  std::function<void()> during_prompt;
  bool start_result = true;
  std::vector<std::string> prompts;
  std::vector<FlightStartOptions> starts;
  std::vector<std::string> logs;
};

// The clocks come first, then the window that refers to now, then the recovery code that refers to
// the window. Keep this order, since each later member is built from earlier ones.
struct RecoveryFixture {
  // now is the monotonic clock for capture times, ages and cooldowns, while ts dates the samples
  // themselves. They are kept apart so that a test can move one without the other.
  double now = 1000.0;
  double ts = 500.0;
  RecoveryFakeWindow window{now};
  StartRecovery recovery{window, [this] { return now; }};
  std::shared_ptr<core::TelemetrySample> last;

  // Builds a sample that passes the ground and engine checks, so a test needs to change just the
  // one property it is about.
  static std::shared_ptr<core::TelemetrySample> ground_sample(double sample_ts, std::optional<double> gs) {
    auto sample = std::make_shared<core::TelemetrySample>("msfs", sample_ts);
    sample->gs_kts = gs;
    sample->on_ground = true;
    sample->wow = true;
    sample->engine_count_running = 2;
    return sample;
  }
  // One buffered sample a second.
  void feed(std::initializer_list<std::optional<double>> speeds) {
    // After the loop now stands one second past the last capture, and last is the newest sample,
    // which evaluate passes as the live one. Four samples span three steps, hence the expected 3.0
    // s.
    for (const std::optional<double>& speed : speeds) {
      last = ground_sample(ts, speed);
      window.buffer._append_pre_start_sample(last, "msfs");
      ts += 1.0;
      now += 1.0;
    }
  }
  std::optional<StartRecoveryCandidate> evaluate() { return recovery._evaluate_start_recovery_candidate(last.get(), "msfs"); }
};

TEST(StartRecoveryCandidate, GroundSpeedSeriesDecideTheReason) {
  struct Case {
    const char* name;
    std::vector<std::optional<double>> speeds;
    std::optional<StartRecoveryCandidate> expected;
  };
  // A candidate takes four entries at 8 kt or more, with 8 itself included. Of the accelerating
  // rows, the one ending at 56 gives late_takeoff_roll and the one ending at 54 does not. A peak
  // of 56 followed by 30 is also plain taxi movement, so the end of the series counts, not its
  // maximum.
  const std::vector<Case> cases = {
      {"three entries are too few", {20, 20, 20}, std::nullopt},
      {"four at exactly taxi speed", {8, 8, 8, 8}, StartRecoveryCandidate{"taxi_movement", "medium", 4, 3.0}},
      {"one below taxi speed leaves three moving", {8, 8, 7.9, 8}, std::nullopt},
      {"accelerating through 55", {30, 46, 50, 56}, StartRecoveryCandidate{"late_takeoff_roll", "high", 4, 3.0}},
      {"final speed under 55", {30, 46, 50, 54}, StartRecoveryCandidate{"taxi_movement", "medium", 4, 3.0}},
      {"decelerating tail", {46, 50, 56, 30}, StartRecoveryCandidate{"taxi_movement", "medium", 4, 3.0}},
      {"negative speed counts as standing", {-20, 10, 10, 10}, std::nullopt},
  };
  for (const Case& c : cases) {
    RecoveryFixture f;
    // A vector does not convert to the initializer_list that feed takes, so the speeds go in
    // singly. The clocks carry on between calls, so the result is the same.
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
    // on_ground stays true here, so a weight-on-wheels flag of false is enough by itself. The four
    // ground samples around it are all above taxi speed and would otherwise meet the count.
    airborne->wow = false;
    f.window.buffer._append_pre_start_sample(airborne, "msfs");
    f.feed({90, 100});
    EXPECT_EQ(f.evaluate(), std::nullopt);
  }
  {
    // Indicated speed stands in for a missing ground speed.
    RecoveryFixture f;
    for (int i = 0; i < 4; ++i) {
      // The clock now stands still in this loop, so the four samples share one capture time. The
      // expected window of 3.0 s must therefore come from the sample timestamps.
      auto sample = RecoveryFixture::ground_sample(f.ts + i, std::nullopt);
      sample->ias_kts = 12.0;
      f.window.buffer._append_pre_start_sample(sample, "msfs");
      f.last = sample;
    }
    EXPECT_EQ(f.evaluate(), (StartRecoveryCandidate{"taxi_movement", "medium", 4, 3.0}));
  }
  {
    // Samples dated backwards give a window of 0.0 s.
    RecoveryFixture f;
    // From 40 to 10 the difference would be -30 s; the expected 0.0 shows that the duration is
    // floored at zero and the samples still count.
    for (double sample_ts : {40.0, 30.0, 20.0, 10.0}) {
      f.last = RecoveryFixture::ground_sample(sample_ts, 20);
      f.window.buffer._append_pre_start_sample(f.last, "msfs");
    }
    EXPECT_EQ(f.evaluate(), (StartRecoveryCandidate{"taxi_movement", "medium", 4, 0.0}));
  }
  {
    // Entries older than the 45 s window do not count.
    RecoveryFixture f;
    f.feed({20, 20});
    // The first two entries were captured at 1000 and 1001, and the check runs at 1055, so they
    // are 55 and 54 s old. Three entries remain, one too few. Sample timestamps run on without a
    // gap, so the age has to come from the capture time.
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
  // Each change is applied after four good samples were fed, so a refusal comes from that change
  // and not from a short buffer. The first row proves that the unchanged setup does give a
  // candidate.
  const std::vector<Case> cases = {
      {"as fed", [](RecoveryFixture&) {}, true},
      {"flight running", [](RecoveryFixture& f) { f.window.running = true; }, false},
      {"session active", [](RecoveryFixture& f) { f.window.active = true; }, false},
      {"reminder disabled", [](RecoveryFixture& f) { f.window.disabled = true; }, false},
      {"before the cooldown", [](RecoveryFixture& f) { f.window.cooldown_until = f.now + 0.5; }, false},
      {"cooldown reached", [](RecoveryFixture& f) { f.window.cooldown_until = f.now; }, true},
      {"prompt open", [](RecoveryFixture& f) { f.window.prompt_open = true; }, false},
      {"ground flags unknown",
       [](RecoveryFixture& f) {
         // Unknown ground flags do not block the offer, but a known false does. Engines are
         // treated the other way round: an unknown count refuses just as zero does.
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
         // A degraded source is accepted from three stable packets on. The row above passes with
         // the default of three, and with its name in mixed case between spaces.
         f.window.health = "degraded";
         f.window.stable_packets = 2;
       },
       false},
      {"no route",
       [](RecoveryFixture& f) {
         // A blank departure counts as missing, the same as an empty one, and the SimBrief status
         // is still "missing", so nothing describes a route.
         f.window.settings.dep = " ";
         f.window.settings.arr = "";
       },
       false},
      {"linked plan without a route",
       [](RecoveryFixture& f) {
         // A linked plan stands in for the route, so both airports may be empty.
         f.window.settings.dep = "";
         f.window.settings.arr = "";
         f.window.simbrief_status = "linked";
       },
       true},
      {"route from the form and the sample",
       [](RecoveryFixture& f) {
         // The two ends may come from different places: the departure from the form, the arrival
         // from the live sample.
         f.window.settings.dep = " eddf ";
         f.window.settings.arr = "";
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
  // A missing live sample gives no candidate even though the buffer holds four good entries.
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
  // The cooldown runs 90 s from the moment of the answer: 1004 + 90 = 1094.
  EXPECT_DOUBLE_EQ(f.window.cooldown_until, f.now + 90.0);
  f.now += 89.0;
  f.feed({20});
  f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
  EXPECT_EQ(f.window.prompts.size(), 1U);
  // With the sample fed just before, four entries captured at 1093 to 1096 lie in the window. The
  // clock reads 1097, past the end of the cooldown at 1094, so the second prompt appears.
  f.feed({20, 20, 20});
  f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
  EXPECT_EQ(f.window.prompts.size(), 2U);

  f.window.answer = "disable";
  // The second "ignore" started a new cooldown. Resetting it lets the third prompt come at once,
  // from the samples already in the buffer.
  f.window.cooldown_until = 0.0;
  f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
  EXPECT_EQ(f.window.logs.back(), "start_recovery_disabled_for_session");
  EXPECT_TRUE(f.window.disabled);
  // A thousand seconds would outlast a 90 s cooldown, and fresh samples follow. The prompt count
  // stays at 3, so "disable" does not wear off with time.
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
    // Captures were at 1000 to 1003 and the prompt opens at 1004, so the answer comes at 1301.5.
    // The ages are then 301.5, 300.5, 299.5 and 298.5 s, and the last two entries pass the 300 s
    // limit.
    f.window.prompt_takes_sec = 297.5;
    f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
    ASSERT_EQ(f.window.starts.size(), 1U);
    const FlightStartOptions& request = f.window.starts.front();
    EXPECT_EQ(request.start_initiated_by, "client_start_recovery_prompt");
    EXPECT_TRUE(request.pre_start_buffer_used);
    ASSERT_TRUE(request.pre_start_buffer_entries.has_value());
    ASSERT_EQ(request.pre_start_buffer_entries->size(), 2U);
    // The first entry left is the third one fed, with timestamp 500 + 2. The entries must be read
    // after the answer for this to hold; a list taken before the prompt would still have four.
    EXPECT_DOUBLE_EQ(request.pre_start_buffer_entries->front().sample->ts, 502.0);
    // Reason and confidence are those found before the prompt was shown, although half of the
    // samples behind them have aged out since.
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
    // "start_now" asks for a start without history, so the request carries no entry list at all,
    // not an empty one.
    EXPECT_FALSE(f.window.starts.front().pre_start_buffer_used);
    EXPECT_FALSE(f.window.starts.front().pre_start_buffer_entries.has_value());
    // Cleared only when the start went ahead; a refused start leaves everything for the next offer.
    EXPECT_EQ(f.window.buffer.entries().empty(), started);
    // The clearing line is written by the buffer to its own window, so it is looked up in
    // buffer_window and not among the recovery window's logs.
    EXPECT_EQ(f.window.buffer_window.logs.back() == "pre_start_buffer_cleared reason=start_now_selected", started);
    // Choosing a start neither disables the reminder nor sets a cooldown, so after a refused start
    // the next check may offer it again.
    EXPECT_FALSE(f.window.disabled);
    EXPECT_EQ(f.window.cooldown_until, 0.0);
  }
}

TEST(StartRecoveryOffer, AnswerThatArrivesAfterAStartOrAtCloseStartsNothing) {
  for (const char* answer : {"start_with_buffer", "start_now"}) {
    RecoveryFixture f;
    f.feed({20, 20, 20, 20});
    f.window.answer = answer;
    // The session becomes active while the prompt is open, after the candidate passed its checks.
    // The state has to be checked again after the answer, or a second flight would be started on
    // top of the first.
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
  // Once the window is gone the answer is dropped without a log line, so the last entry is still
  // the one written before the prompt.
  f.window.during_prompt = [&f] { f.window.alive = false; };
  f.recovery._maybe_offer_start_recovery(f.last.get(), "msfs");
  EXPECT_TRUE(f.window.starts.empty());
  EXPECT_EQ(f.window.logs.back(), "start_recovery_prompt_shown reason=taxi_movement confidence=medium samples=4");
}

TEST(StartRecoveryPrompt, DetailLine) {
  // The underscore becomes a space, the confidence is put in capitals and 20.46 s is rounded to
  // one decimal, 20.5.
  EXPECT_EQ(start_recovery_prompt_detail("taxi_movement", "medium", 12, 20.46),
            "Reason: taxi movement | Confidence: MEDIUM | Recent samples: 12 | Window: 20.5s");
}

// ---- the replay, against the fake backend ----

class ReplayFakeWindow final : public PreStartReplayWindow {
 public:
  core::SessionTelemetryRuntimeState* session_runtime() override { return &runtime; }
  std::shared_ptr<integrations::BackendDispatchHook> backend_dispatch_hook() override { return hook; }
  std::string client_version() override { return "2.4.147"; }
  std::string active_telemetry_metadata_source() override { return "launcher_udp_msfs"; }
  std::shared_ptr<const core::TelemetrySample> canonical_outbound_telemetry_sample(
      const std::shared_ptr<const core::TelemetrySample>& sample, std::string_view) override {
    // Works on a copy, so the buffered sample stays as it was. The departure set here shows up in
    // the request body and proves that the canonical sample was sent, not the raw one.
    auto canonical = std::make_shared<core::TelemetrySample>(*sample);
    canonical->departure_icao = "EDDF";
    return canonical;
  }
  std::optional<Json> replay_canonical_metadata(std::string_view) override { return canonical; }
  // Selects the path under test: with a UI root the replay runs on a worker and hands its results
  // back, without one it runs within the call.
  bool has_ui_root() override { return threaded; }
  std::function<bool(std::function<void()>)> ui_thread_scheduler() override {
    // The callable owns a share of the queue, so a worker can still post after the window object
    // is gone. The lock is needed because the worker pushes while the test thread may be draining.
    return [queue = queue](std::function<void()> callback) {
      std::lock_guard lock(queue->mutex);
      queue->callbacks.push_back(std::move(callback));
      return true;
    };
  }
  void adopt_backend_public_flight_id(const integrations::BackendDispatchResult& result) override {
    if (result.transport_response && result.transport_response->contains("flight_id")) {
      // dump() turns the JSON number 77 into the text "77". A string value would keep its quotes.
      runtime.adopt_flight_id((*result.transport_response)["flight_id"].dump());
    }
  }
  void mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                            const std::string& detail) override {
    // A missing HTTP status is written as -1 so that it can be told apart from a real code.
    marks.push_back("api_key " + std::string(endpoint) + " " + std::to_string(http_status.value_or(-1)) + " " +
                    detail);
  }
  void mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                    const std::optional<std::string>& session_id,
                                    const std::optional<std::string>& flight_id) override {
    marks.push_back("session " + std::string(endpoint) + " " + std::to_string(http_status.value_or(-1)) + " " +
                    session_id.value_or("-") + " " + flight_id.value_or("-"));
  }
  void stream_sample_for_active_session(const std::shared_ptr<core::TelemetrySample>& sample,
                                        const Json& extra_metadata) override {
    // Throws before recording, so streamed holds just the samples that went through ahead of the
    // failing one.
    if (stream_throws_at_ts && sample->ts == *stream_throws_at_ts) throw std::runtime_error("stream broke");
    streamed.push_back(extra_metadata.dump());
  }
  void set_replay_in_progress(bool value) override { in_progress = value; }
  void append_log(std::string_view line) override { logs.emplace_back(line); }

  // Runs the handed-back callbacks, as the Tk thread would.
  std::size_t pump() {
    // The callbacks are swapped out under the lock and run after it is released. One that
    // schedules another callback would otherwise lock the same mutex again and hang; what it adds
    // waits for the next pump.
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lock(queue->mutex);
      ready.swap(queue->callbacks);
    }
    for (auto& callback : ready) callback();
    return ready.size();
  }

  struct Queue {
    std::mutex mutex;
    std::vector<std::function<void()>> callbacks;
  };
  std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  core::SessionTelemetryRuntimeState runtime;
  std::shared_ptr<integrations::BackendDispatchHook> hook;
  std::optional<Json> canonical;
  bool threaded = false;
  bool in_progress = false;
  std::optional<double> stream_throws_at_ts;
  std::vector<std::string> marks, logs, streamed;
};

// Uses the real hook and the real HTTP transport, pointed at the local fake backend. Status codes
// and reply bodies therefore pass through the same handling as in the program.
std::shared_ptr<integrations::BackendDispatchHook> hook_for(const test::FakeBackend& backend) {
  integrations::HttpJsonBackendTransportOptions transport;
  transport.base_url = backend.base_url();
  transport.api_key = "key-1";
  transport.timeout_sec = 5.0;
  integrations::BackendDispatchHookOptions options;
  options.transport = std::make_shared<integrations::HttpJsonBackendTransport>(transport);
  return std::make_shared<integrations::BackendDispatchHook>(options);
}

test::ReplyScript reply(int status, const char* body, double delay_sec = 0.0) { return {status, {}, body, delay_sec}; }
const char* const kAccepted = R"({"status": "accepted"})";

PreStartEntry replay_entry(std::optional<double> ts, double captured_mono) {
  PreStartEntry entry;
  // Without a timestamp the entry gets no sample at all, which is the case the replay must count
  // but cannot send.
  if (ts) entry.sample = std::make_shared<core::TelemetrySample>("msfs", *ts);
  entry.captured_mono = captured_mono;
  return entry;
}

// Timestamps run from 100 and capture times from 10, both rising, so buffer order and replay order
// are the same here and entry i has replay index i + 1.
std::vector<PreStartEntry> replay_entries(int count) {
  std::vector<PreStartEntry> entries;
  for (int i = 0; i < count; ++i) entries.push_back(replay_entry(100.0 + i, 10.0 + i));
  return entries;
}

// The replay is declared last and so destroyed first, while the window and the backend its workers
// use still exist.
struct ReplayFixture {
  test::FakeBackend backend;
  ReplayFakeWindow window;
  std::unique_ptr<PreStartReplay> replay = std::make_unique<PreStartReplay>(window);
  ReplayFixture() {
    window.hook = hook_for(backend);
    window.runtime.activate("sess-1", "flt-1");
  }
  // The telemetry points the backend received, one line each: sequence and index/total.
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    for (const test::RecordedRequest& request : backend.requests()) {
      // Requests to other endpoints or without a body are skipped, so the result lists telemetry
      // points in the order they arrived.
      if (request.path != test::kTelemetry || !request.body) continue;
      const Json& body = (*request.body)["payload"];
      const Json& metadata = body["metadata"];
      out.push_back(body["point_sequence"].dump() + " " + metadata["pre_start_buffer_replay_index"].dump() + "/" +
                    metadata["pre_start_buffer_replay_total"].dump());
    }
    return out;
  }
  bool wait_and_pump() {
    // Joining comes first: once the worker has ended, its callbacks are all in the queue and one
    // pump delivers them. After a 10 s timeout the pump still runs, but false is returned.
    const bool joined = replay->join_workers(10.0);
    window.pump();
    return joined;
  }
};

TEST(PreStartReplayOrder, SortsByTsThenCaptureTimeAndKeepsBufferOrderOtherwise) {
  std::vector<PreStartEntry> entries;
  entries.push_back(replay_entry(20.0, 5.0));
  entries.push_back(replay_entry(10.0, 7.0));
  entries.push_back(replay_entry(10.0, 6.0));
  entries.push_back(replay_entry(std::nullopt, 9.0));  // no sample: first, still indexed
  entries.push_back(replay_entry(0.0, 1.0));           // ts 0 counts as undated
  // Equal to the first entry in both sort keys, so the buffer position has to decide between them.
  entries.push_back(replay_entry(20.0, 5.0));
  std::string order;
  for (const auto& [index, entry] : pre_start_replay_order(entries)) {
    // The order holds pointers into entries, and the subtraction gives back the buffer position.
    // The vector must not grow while the order is in use.
    order += std::to_string(index) + ":" + std::to_string(entry - entries.data()) + " ";
  }
  // The undated entries 4 and 3 come first, by capture times 1 and 9. Then follow 2 and 1, both at
  // ts 10, captured at 6 and 7, and last the tied 0 and 5.
  EXPECT_EQ(order, "1:4 2:3 3:2 4:1 5:0 6:5 ");
}

TEST(PreStartReplay, PointsGoOutInOrderWithTheFirstSequencesOnAWorkerOfTheirOwn) {
  ReplayFixture f;
  f.window.threaded = true;
  f.window.canonical = Json::parse(R"({"simbrief": {"status": "linked"}, "session_aircraft_identity": {},
                                       "outbound_metadata_summary": {"stage": "telemetry_replay"}})");
  // The first point is answered "duplicate". The backend already holds such a point, so it counts
  // as delivered and the replay goes on.
  f.backend.script(test::kTelemetry, {reply(200, R"({"status": "duplicate"})"), reply(200, kAccepted)});
  // The entry without a sample counts as undated: it takes replay index 1 and is not sent, so
  // the indexes run 2 to 4 against a planned total of 3.
  std::vector<PreStartEntry> entries = {replay_entry(101.0, 1.0), replay_entry(std::nullopt, 2.0),
                                        replay_entry(102.0, 3.0), replay_entry(103.0, 4.0)};
  std::rotate(entries.begin(), entries.begin() + 2, entries.end());  // buffer order is not replay order
  ASSERT_EQ(f.replay->_queue_pre_start_buffer_replay(entries, "late_takeoff_roll", "high"), std::nullopt);
  EXPECT_TRUE(f.window.in_progress);
  // The worker may already be sending, but its log lines wait in the queue until the pump. This
  // check on the test thread therefore sees the queued line alone.
  EXPECT_EQ(f.window.logs, std::vector<std::string>{"pre_start_buffer_replay_queued reason=late_takeoff_roll samples=3"});
  // Live points of the session follow the replayed ones.
  EXPECT_EQ(f.window.runtime.next_point_sequence(), 4);
  ASSERT_TRUE(f.wait_and_pump());
  // The metadata counts the four buffered entries, the point sequence just the three that have a
  // sample. That is why sequence 1 travels with index 2 of 4.
  EXPECT_EQ(f.received(), (std::vector<std::string>{"1 2/4", "2 3/4", "3 4/4"}));
  const Json first = (*f.backend.requests().front().body)["payload"];
  EXPECT_EQ(first["metadata"]["phase"].dump() + first["metadata"]["source"].dump() +
                first["metadata"]["start_recovery_confidence"].dump() +
                first["metadata"]["outbound_metadata_summary"].dump() + first["sample"]["departure_icao"].dump(),
            R"("preflight""launcher_udp_msfs""high"{"stage":"telemetry_replay"}"EDDF")");
  // The sent line belongs to the first point answered "accepted", at ts 102. Its seq shows replay
  // index 3, not point sequence 2. The duplicate before it and the accepted point after it write
  // no such line.
  EXPECT_EQ(f.window.logs, (std::vector<std::string>{
                               "pre_start_buffer_replay_queued reason=late_takeoff_roll samples=3",
                               "Telemetry replay sent: session=sess-1, seq=3/3, ts=102.000.",
                               "pre_start_buffer_replay_completed reason=late_takeoff_roll delivered=3/3"}));
  // The duplicate is included in the count of sent points, in line with delivered=3/3.
  EXPECT_EQ(f.window.runtime.dispatch().telemetry_points_sent, 3);
  EXPECT_FALSE(f.window.in_progress);
}

TEST(PreStartReplay, StopsAtTheFirstPointTheBackendDoesNotHold) {
  struct Case {
    const char* name;
    test::ReplyScript failing;
    std::vector<std::string> marks;
    std::string failed_line;
  };
  // The replay reason is "r" and the third of five points fails in each case. A line break in the
  // backend's message is removed, so the log entry stays on one line. A lost session shows
  // guidance text in place of the backend's message.
  const std::vector<Case> cases = {
      {"rejected", reply(422, R"({"status": "rejected", "message": "bad point"})"), {}, ""},
      {"message that would start a line", reply(422, R"({"status": "rejected", "message": "bad\npoint"})"), {},
       "pre_start_buffer_replay_failed reason=r index=3/5 error=badpoint"},
      {"key rejected", reply(401, R"({"status": "rejected", "message": "invalid api key"})"),
       {"api_key /api/flyvane/v2/telemetry-point 401 "}, ""},
      {"session lost", reply(404, R"({"status": "rejected", "message": "session not found"})"),
       {"session /api/flyvane/v2/telemetry-point 404 sess-1 flt-1"},
       "pre_start_buffer_replay_failed reason=r index=3/5 error=" +
           std::string(CockpitLauncherConstants::BACKEND_SESSION_LOST_GUIDANCE)},
  };
  for (const Case& c : cases) {
    ReplayFixture f;
    f.backend.script(test::kTelemetry, {reply(200, kAccepted), reply(200, kAccepted), c.failing});
    ASSERT_EQ(f.replay->_queue_pre_start_buffer_replay(replay_entries(5), "r", "medium"), std::nullopt) << c.name;
    // Without a Tk root the replay ran within the call.
    EXPECT_EQ(f.received().size(), 3U) << c.name;
    // Four lines: queued, the first point sent, the failure and the completion. The second
    // accepted point adds none, and the completion is logged after a failure too.
    ASSERT_EQ(f.window.logs.size(), 4U) << c.name;
    EXPECT_EQ(f.window.logs[1], "Telemetry replay sent: session=sess-1, seq=1/5, ts=100.000.") << c.name;
    EXPECT_EQ(f.window.logs[2].rfind("pre_start_buffer_replay_failed reason=r index=3/5 error=", 0), 0U) << c.name;
    if (!c.failed_line.empty()) {
      EXPECT_EQ(f.window.logs[2], c.failed_line);
    }
    EXPECT_EQ(f.window.logs[3], "pre_start_buffer_replay_completed reason=r delivered=2/5") << c.name;
    // The sizes must match before the loop, since it indexes both lists.
    ASSERT_EQ(f.window.marks.size(), c.marks.size()) << c.name;
    for (std::size_t i = 0; i < c.marks.size(); ++i) {
      // Only the start is compared, because the fake window appends a detail text to the key mark
      // that the case does not spell out.
      EXPECT_EQ(f.window.marks[i].rfind(c.marks[i], 0), 0U) << c.name << ": " << f.window.marks[i];
    }
    EXPECT_EQ(f.window.runtime.dispatch().telemetry_points_sent, 2) << c.name;
  }
}

TEST(PreStartReplay, AcceptedPointsAdoptThePublicFlightIdWhileTheSessionIsCurrent) {
  ReplayFixture f;
  f.window.threaded = true;
  f.backend.script(test::kTelemetry, {reply(200, R"({"status": "accepted", "flight_id": 77})")});
  ASSERT_EQ(f.replay->_queue_pre_start_buffer_replay(replay_entries(2), "r", "medium"), std::nullopt);
  ASSERT_TRUE(f.wait_and_pump());
  // The numeric id in the reply replaces "flt-1" once the pump has run the adoption on the test
  // thread.
  EXPECT_EQ(f.window.runtime.identity().current_flight_id, "77");

  // A replay whose session was reset before its outcome came back marks and adopts nothing.
  ReplayFixture stale;
  stale.window.threaded = true;
  stale.backend.script(test::kTelemetry, {reply(200, R"({"status": "accepted", "flight_id": 78})"),
                                          reply(404, R"({"status": "rejected", "message": "session not found"})")});
  ASSERT_EQ(stale.replay->_queue_pre_start_buffer_replay(replay_entries(3), "r", "medium"), std::nullopt);
  // The session changes before the pump. Whatever the worker has done by then, its results are
  // applied afterwards and must be compared with the session they were sent for.
  stale.window.runtime.deactivate();
  stale.window.runtime.activate("sess-2", "flt-2");
  ASSERT_TRUE(stale.wait_and_pump());
  // The accepted reply carried flight id 78 and the next one reported a lost session. Applying
  // either would have damaged the new session, so the id stays "flt-2" and no mark is set, while
  // the completion is still logged.
  EXPECT_EQ(stale.window.runtime.identity().current_flight_id, "flt-2");
  EXPECT_TRUE(stale.window.marks.empty());
  EXPECT_EQ(stale.window.logs.back(), "pre_start_buffer_replay_completed reason=r delivered=1/3");
}

// Holds the first send until the test lets it go, then forwards to the real transport.
class GatedTransport final : public integrations::BackendTransport {
 public:
  explicit GatedTransport(std::shared_ptr<integrations::BackendTransport> inner) : inner_(std::move(inner)) {}
  Result<Json> send(std::string_view endpoint, const Json& body) override {
    // The flag is set before waiting, and later sends skip the block. A promise can be fulfilled
    // only once, and get_future may be called only once, so a second pass would throw.
    if (!first_done_) {
      first_done_ = true;
      in_flight.set_value();
      release.get_future().wait();
    }
    return inner_->send(endpoint, body);
  }
  std::promise<void> in_flight, release;

 private:
  std::shared_ptr<integrations::BackendTransport> inner_;
  bool first_done_ = false;  // only the replay worker sends
};

TEST(PreStartReplay, CancelledReplayStopsBeforeItsNextPoint) {
  // Cancelling another session's replays leaves this one running; its own session's stops it.
  for (const char* cancelled_session : {"sess-other", " sess-1 "}) {
    const bool own = std::string(cancelled_session) != "sess-other";
    ReplayFixture f;
    f.window.threaded = true;
    f.backend.script(test::kTelemetry, {reply(200, kAccepted)});
    // Wraps the transport the fixture already set up, so requests still reach the fake backend.
    // The gated hook has to be in place before the replay is queued.
    auto gated = std::make_shared<GatedTransport>(f.window.hook->transport());
    integrations::BackendDispatchHookOptions options;
    options.transport = gated;
    f.window.hook = std::make_shared<integrations::BackendDispatchHook>(options);
    ASSERT_EQ(f.replay->_queue_pre_start_buffer_replay(replay_entries(4), "r", "medium"), std::nullopt);
    // Waits until the worker is held inside its first send. The cancel then falls between points 1
    // and 2 on every run and does not depend on thread timing.
    gated->in_flight.get_future().wait();
    f.replay->_cancel_pre_start_buffer_replay(std::string_view(cancelled_session));
    gated->release.set_value();
    ASSERT_TRUE(f.wait_and_pump());
    if (!own) {
      EXPECT_EQ(f.received().size(), 4U);
      EXPECT_EQ(f.window.logs.back(), "pre_start_buffer_replay_completed reason=r delivered=4/4");
      continue;
    }
    // The point already on its way is not called back: it reaches the backend and counts as
    // delivered. The cancel takes effect before point 2, so the log names index 2/4.
    EXPECT_EQ(f.received().size(), 1U);
    EXPECT_EQ(f.window.logs, (std::vector<std::string>{"pre_start_buffer_replay_queued reason=r samples=4",
                                                       "Telemetry replay sent: session=sess-1, seq=1/4, ts=100.000.",
                                                       "pre_start_buffer_replay_failed reason=r index=2/4 error=cancelled",
                                                       "pre_start_buffer_replay_completed reason=r delivered=1/4"}));
    // The cancelled point never went out: one send attempt only.
    EXPECT_EQ(f.window.runtime.dispatch().telemetry_points_sent, 1);
  }
}

TEST(PreStartReplay, NothingToReplayStartsNothing) {
  for (const bool with_session : {false, true}) {
    ReplayFixture f;
    if (!with_session) f.window.runtime.deactivate();
    // Two ways to have nothing to send: usable entries without an active session, and a session
    // whose single entry has no sample. Neither may log, start a worker or contact the backend.
    std::vector<PreStartEntry> entries = with_session ? std::vector<PreStartEntry>{replay_entry(std::nullopt, 1.0)}
                                                      : replay_entries(2);
    EXPECT_EQ(f.replay->_queue_pre_start_buffer_replay(entries, "r", "medium"), std::nullopt);
    EXPECT_TRUE(f.window.logs.empty());
    EXPECT_EQ(f.replay->replays_in_progress(), 0U);
    EXPECT_TRUE(f.backend.requests().empty());
  }
}

TEST(PreStartReplay, SynchronousReplayGoesThroughTheLivePathAndStopsAtItsFirstError) {
  ReplayFakeWindow window;
  PreStartReplay replay(window);
  window.stream_throws_at_ts = 102.0;
  // This call streams through the window itself, so it needs neither a dispatch hook nor an
  // activated session here.
  replay._replay_pre_start_buffer(replay_entries(4), "r", "medium");
  // Entries at ts 100 and 101 pass and the one at 102 throws, so the fourth is not tried. The
  // total stays 4, the number planned.
  EXPECT_EQ(window.streamed,
            (std::vector<std::string>{
                R"({"pre_start_buffer_replay":true,"pre_start_buffer_replay_index":1,"pre_start_buffer_replay_total":4,"start_recovery_reason":"r","start_recovery_confidence":"medium"})",
                R"({"pre_start_buffer_replay":true,"pre_start_buffer_replay_index":2,"pre_start_buffer_replay_total":4,"start_recovery_reason":"r","start_recovery_confidence":"medium"})"}));
  // The failure line is the whole log: unlike the queued replay, this path writes no completion
  // line and no index after an error.
  EXPECT_EQ(window.logs, std::vector<std::string>{"pre_start_buffer_replay_failed reason=r error=stream broke"});
}

}  // namespace
}  // namespace flyvane_v2::launcher
