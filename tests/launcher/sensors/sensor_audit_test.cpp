// The window side of the NAV/FMA evidence recorders and the research probe, against a
// recording recorder, a recording probe and the fake listeners: consent, source and
// automatic capture, the flight ids, one recorder per operational session, the stop, the
// opt-out, markers, and recorders that fail without stopping their caller.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "support/env_guard.hpp"
#include "support/fake_listener.hpp"
#include "support/fake_nav_fma_evidence.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::Journal;
using test::RecordingRecorder;

// Journals the window's calls as "probe.<operation>:<arguments>".
class RecordingProbe final : public core::NavFmaProbePort {
 public:
  explicit RecordingProbe(Journal& journal) : journal_(journal) {}
  bool start(std::string_view) override { return true; }
  void record_start_error(std::string_view) override {}
  // A fixed count, which the panel must show as "marker_dropped=3" when a marker is declined.
  [[nodiscard]] Json diagnostics() const override { return Json{{"marker_dropped", 3}}; }
  void stop(std::string_view, double) override {}
  [[nodiscard]] bool active() const override { return true; }
  [[nodiscard]] std::vector<std::string> extra_datarefs(std::string_view) const override { return {}; }
  [[nodiscard]] std::vector<std::string> candidate_datarefs() const override { return {}; }
  void set_subscription_accounting(const Json&) override {}
  void observe_packet(std::span<const std::pair<std::int64_t, double>>,
                      std::span<const std::pair<std::int64_t, std::string>>, const core::NavFmaProbePacket&) override {}
  // Absent ids are journaled as "none", so a bind without a flight can be told from no bind at
  // all.
  void bind_session(const std::optional<std::string>& session_id, const std::optional<std::string>& flight_id) override {
    journal_.push_back("probe.bind:" + session_id.value_or("none") + ":" + flight_id.value_or("none"));
  }
  bool mark(std::string_view marker_type) override {
    // Journaled before the answer, so a marker that was declined still shows as asked for.
    journal_.push_back("probe.mark:" + std::string(marker_type));
    return queues_markers;
  }
  void end_operational_session(std::string_view reason) override {
    journal_.push_back("probe.end:" + std::string(reason));
    // Thrown after the journal entry: a failed call leaves its trace, and the tests can check what
    // was called after it.
    if (fail) throw std::runtime_error("writer gone");
  }
  bool queues_markers = true;
  bool fail = false;

 private:
  // The same list the window and its recorders write to, which makes the order of calls across
  // them visible. It must outlive the probe.
  Journal& journal_;
};

// What the window's recorder factory does: hand out a recorder, return null, or throw
// std::invalid_argument, whose type name is expected in the log.
enum class Factory { records, builds_none, throws };

// The window around the audit: what the context answers, and the audit built over it.
class FakeSensorAuditWindow final {
 public:
  // Starts with consent given and a listener for both simulators. Each feed is shared with its
  // listener, so a test can read the bindings the listener received.
  FakeSensorAuditWindow() {
    settings.forensic_notice_policy = std::string(core::FORENSIC_NOTICE_POLICY);
    settings.aircraft = "B738";
    for (const char* key : {"msfs", "xplane"}) {
      feeds[key] = std::make_shared<test::FakeFeed>();
      listeners[key] = std::make_unique<test::FakeListener>(feeds[key]);
    }
  }
  // Most answers are lambdas that read the window at each call. The folder, the version and the
  // presence of the panel are settled when the context is built, so a test that changes one of
  // them must assign a new SensorAudit.
  SensorAuditContext context() {
    SensorAuditContext context{
        .config_dir = dir,
        .client_version = version,
        .window_settings = [this]() -> const core::LauncherSettings& { return settings; },
        .current_session_id = [this] { return session_id; },
        .current_flight_id = [this] { return flight_id; },
        .current_source_key = [this](const core::LauncherSettings&) { return source_key; },
        .effective_active_profile_name = [](const core::LauncherSettings&) { return std::string("zibo"); },
        .listener = [this](std::string_view key) -> TelemetryListenerPort* {
          // A key the map does not know gets an empty entry, and the caller receives null instead
          // of an exception.
          return listeners[std::string(key)].get();
        },
        .nav_fma_probe = [this] { return probe.get(); },
        .refresh_nav_fma_probe_readiness =
            [this] {
              // The refresh rewrites the whole panel text when a probe exists, which also removes
              // any marker line added before.
              journal.push_back("refresh");
              if (probe) panel = "Probe: READY";
            },
        .make_recorder = [this](const NavFmaEvidenceConfig& config) -> std::shared_ptr<NavFmaEvidence> {
          if (factory == Factory::throws) throw std::invalid_argument("bad folder");
          if (factory == Factory::builds_none) return nullptr;
          auto recorder = std::make_shared<RecordingRecorder>(config, journal);
          // Kept here as well as in the slot, so a recorder's config and state can still be read
          // after the audit has let go of it.
          built.push_back(recorder);
          return recorder;
        },
        .append_log = [this](std::string_view line) { logs.emplace_back(line); }};
    // Without a panel both callbacks stay unset, which is how the audit learns that there is
    // nothing to show on.
    if (has_panel) {
      context.probe_status_text = [this] { return panel; };
      context.set_probe_status_text = [this](std::string_view text) { panel = std::string(text); };
    }
    return context;
  }

  RecordingRecorder* slot(const std::string& key) {
    // Null for an empty slot. The pointer is borrowed and lasts only as long as the slot or
    // `built` holds the recorder.
    return dynamic_cast<RecordingRecorder*>(audit.recorder(key).get());
  }
  // The listener's bindings as "<simulator>" for a recorder and "-" for a detach.
  std::string bindings(const std::string& key) {
    // The whole history in order, not the current state: a recorder and then a detach reads
    // "xplane,-", and an empty string means the listener was never touched.
    std::string out;
    for (const auto& bound : feeds[key]->sensor_audit_bindings) {
      out += (out.empty() ? "" : ",") + (bound ? dynamic_cast<RecordingRecorder&>(*bound).config.simulator : "-");
    }
    return out;
  }
  // Puts a started recorder of `session` into the slot of `key`, bypassing the build.
  RecordingRecorder& place(const std::string& key, std::optional<std::string> session, bool managed = true) {
    NavFmaEvidenceConfig config;
    config.simulator = key;
    config.operational_session_id = std::move(session);
    config.privacy_managed = managed;
    auto recorder = std::make_shared<RecordingRecorder>(config, journal);
    // Set directly instead of through a start, so the journal stays empty. The listener is not
    // bound and `built` does not grow either.
    recorder->is_active = true;
    audit.recorder_slot(key) = recorder;
    return *recorder;
  }

  Journal journal;
  std::vector<std::string> logs;
  // The blanks are deliberate: the recorder's config is expected to carry "/cfg".
  std::string dir = " /cfg ";
  std::string version = "flyvane_v2.desktop.2.4.147";
  core::LauncherSettings settings;
  std::optional<std::string> session_id = "sess-1";
  std::optional<std::string> flight_id = "flt-20260101-EDDF-EGLL";
  std::optional<std::string> source_key = "xplane";
  std::map<std::string, std::shared_ptr<test::FakeFeed>> feeds;
  std::map<std::string, std::unique_ptr<test::FakeListener>> listeners;
  // Null unless a test sets one, so the journals of tests about recorders alone hold no probe
  // entries.
  std::shared_ptr<RecordingProbe> probe;
  bool has_panel = true;
  std::string panel;
  Factory factory = Factory::records;
  std::vector<std::shared_ptr<RecordingRecorder>> built;
  // Last: its context reads the members above.
  SensorAudit audit{context()};
};

// Name of the environment variable the capture cases set. Unset counts as on.
const std::string kFlag(core::nav_fma_automatic::FEATURE_FLAG);

TEST(SensorAudit, ConsentDecidesWhetherAnyRecorderMayExist) {
  const struct {
    const char* name;
    std::string given_policy;
    bool recorder;
  } cases[] = {
      {"consent", std::string(core::FORENSIC_NOTICE_POLICY), true},
      {"empty", "", false},
      {"another policy", "forensic_privacy_v1_30_91", false},
  };
  for (const auto& c : cases) {
    FakeSensorAuditWindow w;
    SensorAudit& audit = w.audit;
    // A recorder of an earlier session for the simulator that is not the current source: consent
    // must leave it alone, and missing consent must end it.
    RecordingRecorder& held = w.place("msfs", "sess-0");
    core::LauncherSettings given = w.settings;
    // Only the settings passed in change; the window's own keep their consent, so each refusal
    // comes from the argument.
    given.forensic_notice_policy = c.given_policy;
    audit.ensure_for_flight(given);
    if (c.recorder) {
      ASSERT_NE(w.slot("xplane"), nullptr) << c.name;
      EXPECT_TRUE(w.slot("xplane")->is_active) << c.name;
      EXPECT_EQ(w.bindings("xplane"), "xplane") << c.name;
      EXPECT_EQ(w.slot("msfs"), &held) << c.name;  // the other source is left alone
    } else {
      // Withdrawn consent ends the running recorder and detaches both listeners, also
      // the one that never had a recorder.
      EXPECT_EQ(w.audit.recorder_slot("msfs"), nullptr) << c.name;
      EXPECT_EQ(w.audit.recorder_slot("xplane"), nullptr) << c.name;
      EXPECT_EQ(w.bindings("msfs"), "-") << c.name;
      EXPECT_EQ(w.bindings("xplane"), "-") << c.name;
      // One finish only, since the X-Plane slot was empty and its listener merely gets the detach.
      EXPECT_EQ(w.journal, Journal{"msfs.finish:forensic_consent_off"}) << c.name;
    }
    // Withdrawn consent is an ordinary outcome and is not logged as a failure.
    EXPECT_TRUE(w.logs.empty()) << c.name;
  }
  // The window's own settings must carry the consent too.
  FakeSensorAuditWindow w;
  // The reverse of the cases above: the argument consents and the window's settings do not.
  w.settings.forensic_notice_policy.clear();
  core::LauncherSettings given = w.settings;
  given.forensic_notice_policy = std::string(core::FORENSIC_NOTICE_POLICY);
  w.audit.ensure_for_flight(given);
  EXPECT_EQ(w.audit.recorder_slot("xplane"), nullptr);
  EXPECT_EQ(w.bindings("xplane"), "-");
}

TEST(SensorAudit, SourceAndAutomaticCaptureDecideTheRecorder) {
  // A flag that is set must hold a word for yes. " YeS " passes because blanks and case are
  // ignored, while "enabled" and even an empty text count as off, unlike an unset flag.
  const struct {
    std::optional<std::string> source;
    std::optional<std::string> flag;
    bool built;
    bool automatic;
  } cases[] = {
      {"xplane", std::nullopt, true, true},
      {"xplane", "0", true, false},  // X-Plane records whatever the flag says
      {"msfs", std::nullopt, true, true},
      {"msfs", " YeS ", true, true},
      {"msfs", "On", true, true},
      {"msfs", "0", false, false},
      {"msfs", "off", false, false},
      {"msfs", "no", false, false},
      {"msfs", "", false, false},
      {"msfs", "enabled", false, false},
  };
  for (const auto& c : cases) {
    const std::string name = c.source.value_or("none") + " flag=" + c.flag.value_or("unset");
    test::ScopedEnv env;
    // Set before the audit is asked, and confined to this round by the guard, so no case sees the
    // flag of the one before.
    env.set(kFlag, c.flag);
    FakeSensorAuditWindow w;
    w.source_key = c.source;
    w.audit.ensure_for_flight(w.settings);
    const std::string key = *c.source;
    // Must stop the test on a mismatch, because the lines below read built[0].
    ASSERT_EQ(w.built.size(), c.built ? 1u : 0u) << name;
    if (c.built) {
      EXPECT_EQ(w.built[0]->config.automatic_enabled, c.automatic) << name;
      EXPECT_EQ(w.built[0]->config.simulator, key) << name;
      EXPECT_EQ(w.bindings(key), key) << name;
    } else {
      EXPECT_EQ(w.audit.recorder_slot(key), nullptr) << name;
      // A refusal is not silent towards the listener: it is detached, so it cannot go on feeding
      // an earlier recorder.
      EXPECT_EQ(w.bindings(key), "-") << name;
    }
    EXPECT_TRUE(w.logs.empty()) << name;
  }
}

TEST(SensorAudit, AnUnknownSourceKeyDoesNothingAtAll) {
  for (const std::optional<std::string>& source : {std::optional<std::string>(), std::optional<std::string>("fsuipc")}) {
    FakeSensorAuditWindow w;
    // A probe is present so that a bind, which the X-Plane path makes, would show in the journal.
    w.probe = std::make_shared<RecordingProbe>(w.journal);
    w.source_key = source;
    w.audit.ensure_for_flight(w.settings);
    EXPECT_TRUE(w.journal.empty());
    EXPECT_TRUE(w.built.empty());
    // Empty means that not even a detach was sent, which sets an unknown source apart from a
    // refused one.
    EXPECT_EQ(w.bindings("msfs") + w.bindings("xplane"), "");
  }
}

TEST(SensorAudit, TheRecorderIsBuiltWithTheFlightsIdentity) {
  // An id goes into one of the two fields. Plain digits with a value above zero become the number,
  // so "42" gives 42; "0000", "-5" and "12a" stay text in client_flight_id. An absent id leaves
  // both empty.
  const struct {
    std::optional<std::string> raw;
    std::optional<std::int64_t> flight_id;
    std::optional<std::string> client_flight_id;
  } cases[] = {
      {"42", 42, std::nullopt},
      {"0000", std::nullopt, "0000"},
      {"0", std::nullopt, "0"},
      {"12a", std::nullopt, "12a"},
      {"-5", std::nullopt, "-5"},
      {"flt-20260101-EDDF-EGLL", std::nullopt, "flt-20260101-EDDF-EGLL"},
      {"99999999999999999999", std::nullopt, "99999999999999999999"},  // beyond 64 bits
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string name = c.raw.value_or("absent");
    EXPECT_EQ(numeric_flight_id(c.raw), c.flight_id) << name;
    FakeSensorAuditWindow w;
    w.flight_id = c.raw;
    // An empty version falls back to the bare product text expected below.
    w.version = "";
    w.audit = SensorAudit(w.context());  // the version is the context's from its start
    // The user's switch does not prevent the build; it only reaches the recorder as `enabled`.
    w.settings.sensor_audit_enabled = false;
    w.audit.ensure_for_flight(w.settings);
    ASSERT_EQ(w.built.size(), 1u) << name;
    NavFmaEvidenceConfig expected;
    expected.config_dir = "/cfg";
    expected.effective_profile = "zibo";
    expected.client_version = "flyvane_v2.desktop";
    expected.enabled = false;
    expected.operational_session_id = "sess-1";
    expected.client_flight_id = c.client_flight_id;
    expected.flight_id = c.flight_id;
    expected.aircraft_icao = "B738";
    expected.simulator = "xplane";
    // Asked from the environment rather than fixed, so the test holds on a machine where the flag
    // is set. The X-Plane source builds its recorder either way.
    expected.automatic_enabled = core::nav_fma_automatic::automatic_capture_enabled_from_environment();
    expected.privacy_managed = true;
    expected.inner_runtime_allowed = false;
    // Compares the configs as a whole, so a mismatch in a field that no single check names can
    // fail here too.
    EXPECT_TRUE(w.built[0]->config == expected) << name;
  }
}

TEST(SensorAudit, NoConfigurationFolderOrAFailingBuildLeavesTheSlotEmpty) {
  for (const char* dir : {"", "   "}) {
    FakeSensorAuditWindow w;
    // A folder of blanks counts as none, as the empty one does.
    w.dir = dir;
    w.audit = SensorAudit(w.context());
    w.audit.ensure_for_flight(w.settings);
    EXPECT_TRUE(w.built.empty());
    EXPECT_TRUE(w.logs.empty());
    // Nothing is built and nothing logged, yet the listener still gets its detach.
    EXPECT_EQ(w.bindings("xplane"), "-");
  }
  FakeSensorAuditWindow w;
  w.factory = Factory::throws;
  // Placed so that the slot is not empty beforehand: a failed build must also clear out the old
  // recorder, or the new flight would appear to have one.
  w.place("xplane", "sess-0").is_active = false;  // the previous flight's, finished
  w.audit.ensure_for_flight(w.settings);
  EXPECT_EQ(w.audit.recorder_slot("xplane"), nullptr);
  EXPECT_EQ(w.bindings("xplane"), "-");
  // The line names the exception's type and leaves out its message, "bad folder".
  EXPECT_EQ(w.logs, std::vector<std::string>{"Sensor audit initialization failed safely: invalid_argument."});
}

TEST(SensorAudit, ARecorderServesOneOperationalSession) {
  FakeSensorAuditWindow w;
  SensorAudit& audit = w.audit;
  audit.ensure_for_flight(w.settings);
  ASSERT_EQ(w.built.size(), 1u);
  // Again in the same session, also after the stop finished it: the same recorder.
  audit.ensure_for_flight(w.settings);
  // Finishing makes the recorder inactive but keeps it in its slot, so the next ensure finds the
  // session already served and does not start a second record for it.
  audit.finish_sessions("flight_finished");
  audit.ensure_for_flight(w.settings);
  EXPECT_EQ(w.built.size(), 1u);
  EXPECT_EQ(w.slot("xplane"), w.built[0].get());
  // A single entry after three ensures: asking again in the same session does not bind the
  // listener again.
  EXPECT_EQ(w.bindings("xplane"), "xplane");

  // A new session replaces the finished recorder without another call on it.
  w.session_id = "sess-2";
  w.journal.clear();
  audit.ensure_for_flight(w.settings);
  ASSERT_EQ(w.built.size(), 2u);
  EXPECT_EQ(w.slot("xplane"), w.built[1].get());
  // Only the start appears. The old recorder was finished by the stop above and gets no second
  // finish.
  EXPECT_EQ(w.journal, Journal{"xplane.start"});

  // One still recording for another session is closed first: two flights never share
  // one evidence record.
  w.session_id = "sess-3";
  w.journal.clear();
  audit.ensure_for_flight(w.settings);
  ASSERT_EQ(w.built.size(), 3u);
  EXPECT_FALSE(w.built[1]->is_active);
  // The finish must come before the start, so the two recorders are never active together.
  EXPECT_EQ(w.journal, (Journal{"xplane.finish:session_replaced", "xplane.start"}));
  // One binding for each of the three recorders and no "-" between them: the listener passes
  // straight from one to the next.
  EXPECT_EQ(w.bindings("xplane"), "xplane,xplane,xplane");
}

TEST(SensorAudit, TheProbeFollowsTheOperationalSession) {
  FakeSensorAuditWindow w;
  w.probe = std::make_shared<RecordingProbe>(w.journal);
  w.flight_id = "42";
  SensorAudit& audit = w.audit;
  audit.ensure_for_flight(w.settings);
  audit.update_flight_metadata();
  // The probe is bound before the recorder starts, and the metadata update keeps the same order.
  EXPECT_EQ(w.journal, (Journal{"probe.bind:sess-1:42", "xplane.start", "probe.bind:sess-1:42", "xplane.metadata:42"}));

  // On an MSFS flight the metadata update still binds the probe; the ensure does not.
  FakeSensorAuditWindow m;
  m.probe = std::make_shared<RecordingProbe>(m.journal);
  m.source_key = "msfs";
  // Not a number, so the probe and the recorder are both told "none" below, where "42" was passed
  // on as it stands.
  m.flight_id = "flt-x";
  SensorAudit& msfs = m.audit;
  msfs.ensure_for_flight(m.settings);
  // Belongs to the current session but is inactive, so its missing metadata entry shows that
  // activity decides.
  m.place("xplane", "sess-1").is_active = false;  // inactive recorders get no update
  msfs.update_flight_metadata();
  // No bind stands before "msfs.start"; the one that follows comes from the metadata update.
  EXPECT_EQ(m.journal, (Journal{"msfs.start", "probe.bind:sess-1:none", "msfs.metadata:none"}));

  // Without recorder and probe the update does nothing.
  FakeSensorAuditWindow bare;
  bare.audit.update_flight_metadata();
  EXPECT_TRUE(bare.journal.empty());
}

TEST(SensorAudit, TheStopFinishesEveryActiveRecorderEvenWhenOneFails) {
  const struct {
    const char* name;
    bool msfs_fails;
    bool probe_fails;
    std::vector<std::string> logs;
  } cases[] = {
      {"all well", false, false, {}},
      {"msfs recorder fails", true, false, {"Sensor audit finish failed safely: runtime_error."}},
      {"probe fails", false, true, {"NAV/FMA probe session end failed safely: runtime_error."}},
  };
  for (const auto& c : cases) {
    FakeSensorAuditWindow w;
    w.probe = std::make_shared<RecordingProbe>(w.journal);
    // In turn nothing, a recorder or the probe fails, and the journal expected below is the same
    // for all three cases.
    w.probe->fail = c.probe_fails;
    w.place("msfs", "sess-1").fail = c.msfs_fails;
    RecordingRecorder& xplane = w.place("xplane", "sess-1");
    w.audit.finish_sessions("flight_finished");
    // The probe ends first, then MSFS, then X-Plane. Failing calls are in the journal too, so the
    // entries after them prove that the stop went on.
    EXPECT_EQ(w.journal,
              (Journal{"probe.end:flight_finished", "msfs.finish:flight_finished", "xplane.finish:flight_finished"}))
        << c.name;
    EXPECT_EQ(w.logs, c.logs) << c.name;
    // The slots keep their finished recorders and the listeners stay bound to them.
    EXPECT_EQ(w.slot("xplane"), &xplane) << c.name;
    EXPECT_FALSE(xplane.is_active) << c.name;
    // Also true for the recorder whose finish threw: a failed stop does not empty the slot.
    EXPECT_NE(w.audit.recorder_slot("msfs"), nullptr) << c.name;
  }
  // Inactive and empty slots are passed by.
  FakeSensorAuditWindow w;
  w.place("msfs", "sess-1").is_active = false;
  w.audit.finish_sessions("flight_finished");
  EXPECT_TRUE(w.journal.empty());
}

TEST(SensorAudit, OptingOutDropsTheWindowsRecordersWhateverTheyDo) {
  for (const char* reason : {"user_disabled", "forensic_consent_off"}) {
    FakeSensorAuditWindow w;
    // MSFS comes first in the order, so its failure would keep X-Plane from being finished if it
    // ended the loop.
    w.place("msfs", "sess-1").fail = true;
    w.place("xplane", "sess-1");
    w.audit.disable(reason);
    const std::string r(reason);
    EXPECT_EQ(w.journal, (Journal{"msfs.finish:" + r, "xplane.finish:" + r})) << reason;
    EXPECT_EQ(w.logs, std::vector<std::string>{"Sensor audit opt-out failed safely: runtime_error."}) << reason;
    // Dropped although its finish threw: after an opt-out the window must not hold on to a
    // recorder.
    EXPECT_EQ(w.audit.recorder_slot("msfs"), nullptr) << reason;
    EXPECT_EQ(w.audit.recorder_slot("xplane"), nullptr) << reason;
    // One "-" from each listener, so both were detached once, the failing recorder's among them.
    EXPECT_EQ(w.bindings("msfs") + w.bindings("xplane"), "--") << reason;
  }
  // A recorder its owner manages is only told to opt out; it stays in its slot and bound.
  FakeSensorAuditWindow w;
  // The last argument clears privacy_managed, and that flag is what separates this recorder from
  // the ones dropped above.
  RecordingRecorder& managed_elsewhere = w.place("xplane", "sess-1", false);
  w.audit.disable("user_disabled");
  EXPECT_EQ(w.journal, Journal{"xplane.opt_out:user_disabled"});
  EXPECT_EQ(w.slot("xplane"), &managed_elsewhere);
  // MSFS has no recorder and is detached all the same, while nothing was sent to the X-Plane
  // listener: "-" and an empty history.
  EXPECT_EQ(w.bindings("msfs") + "|" + w.bindings("xplane"), "-|");
}

TEST(SensorAudit, MarkersGoToActiveRecorders) {
  const struct {
    const char* name;
    bool msfs_accepts, msfs_fails, xplane_accepts, xplane_active;
    bool marked;
    std::size_t logs;
  } cases[] = {
      {"both decline", false, false, false, true, false, 0},
      {"one accepts", false, false, true, true, true, 0},
      {"a failing one is passed by", false, true, true, true, true, 1},
      {"inactive ones are not asked", true, false, true, false, true, 0},
  };
  for (const auto& c : cases) {
    FakeSensorAuditWindow w;
    RecordingRecorder& msfs = w.place("msfs", "sess-1");
    msfs.accepts_markers = c.msfs_accepts;
    msfs.fail = c.msfs_fails;
    RecordingRecorder& xplane = w.place("xplane", "sess-1");
    xplane.accepts_markers = c.xplane_accepts;
    xplane.is_active = c.xplane_active;
    // True as soon as one recorder takes the marker, so a failure or a refusal by the other does
    // not turn the answer into false.
    EXPECT_EQ(w.audit.mark("TOD"), c.marked) << c.name;
    // Declining and failing recorders are journaled as well; only an inactive one is left out,
    // which makes one entry instead of two.
    EXPECT_EQ(w.journal.size(), c.xplane_active ? 2u : 1u) << c.name;
    EXPECT_EQ(w.logs.size(), c.logs) << c.name;
    if (c.logs) {
      // The log is read only where a line is expected, since the other cases leave it empty.
      EXPECT_EQ(w.logs[0], "Sensor audit marker failed safely: runtime_error.") << c.name;
    }
  }
  FakeSensorAuditWindow empty;
  // With no recorder at all the marker counts as not taken, and nothing is logged as an error.
  EXPECT_FALSE(empty.audit.mark("TOD"));
  EXPECT_TRUE(empty.journal.empty());
}

TEST(SensorAudit, ProbeMarkersShowOnThePanel) {
  FakeSensorAuditWindow w;
  w.probe = std::make_shared<RecordingProbe>(w.journal);
  SensorAudit& audit = w.audit;
  EXPECT_TRUE(audit.mark_probe("FMA_LNAV"));
  // The refresh has to come first: it replaces the text, and the marker line is then added below
  // it.
  EXPECT_EQ(w.panel, "Probe: READY\nMarker queued: FMA_LNAV \u2014 operator observation only, local");
  // The next marker's refresh replaces the line: only the latest shows.
  w.probe->queues_markers = false;
  EXPECT_FALSE(audit.mark_probe("FMA_VNAV"));
  // A declined marker gives its reason from the probe's diagnostics, here the fixed count of 3.
  EXPECT_EQ(w.panel, "Probe: READY\nMarker NOT queued: marker_dropped=3");

  // Without a probe the refresh runs and nothing is added; without the panel the probe is
  // still asked and nothing is shown.
  FakeSensorAuditWindow none;
  none.panel = "Probe: DISABLED";
  EXPECT_FALSE(none.audit.mark_probe("FMA_LNAV"));
  EXPECT_EQ(none.panel, "Probe: DISABLED");
  // The journal shows the refresh alone; there was no probe to ask for the marker.
  EXPECT_EQ(none.journal, Journal{"refresh"});
  FakeSensorAuditWindow hidden;
  hidden.probe = std::make_shared<RecordingProbe>(hidden.journal);
  hidden.has_panel = false;
  // The panel callbacks are chosen while the context is built, so the audit must be made anew
  // after has_panel changes.
  hidden.audit = SensorAudit(hidden.context());
  EXPECT_TRUE(hidden.audit.mark_probe("FMA_LNAV"));
  // No "refresh" entry: with no panel to show on, the readiness is not worked out either.
  EXPECT_EQ(hidden.journal, Journal{"probe.mark:FMA_LNAV"});
  EXPECT_EQ(hidden.panel, "");
}

TEST(SensorAudit, TheListenerStartTakesOnlyAnActiveRecorder) {
  FakeSensorAuditWindow w;
  SensorAudit& audit = w.audit;
  RecordingRecorder& active = w.place("msfs", "sess-1");
  EXPECT_EQ(audit.take_active("msfs").get(), &active);
  // Same session as the active one, so only its being inactive can explain why it is refused.
  w.place("xplane", "sess-1").is_active = false;
  EXPECT_EQ(audit.take_active("xplane"), nullptr);
  EXPECT_EQ(w.audit.recorder_slot("xplane"), nullptr);  // forgotten
}

}  // namespace
}  // namespace flyvane_v2::launcher
