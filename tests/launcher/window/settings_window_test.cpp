// The Settings page, the settings apply and restore, the privacy choices, the compatibility
// notice, the setup hint and the Preflight Assistant on a real Tk root (under Xvfb), with a
// real settings file in a temporary configuration folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/kit/window_navigation.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/wav_clips.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

namespace fs = std::filesystem;
using test::WindowScope;

// Returns the direct children of `w`. Tcl's own `llength` and `lindex` take the list apart, so an
// element that Tcl had to quote still comes out whole. Tk gives children in stacking order, lowest
// first, which is creation order as long as nothing is raised or lowered. The tests that take
// `.back()` as a row's input widget depend on that.
std::vector<std::string> children(tk::Interp& tk, const std::string& w) {
  const std::string list = tk.call({"winfo", "children", w});
  std::vector<std::string> out;
  const int n = std::stoi(tk.call({"llength", list}));
  for (int i = 0; i < n; ++i) out.push_back(tk.call({"lindex", list, std::to_string(i)}));
  return out;
}
// Walks depth first: a widget is appended before its own children and before its next sibling. `w`
// itself is not added, so a search below a frame cannot return that frame.
void descendants(tk::Interp& tk, const std::string& w, std::vector<std::string>& out) {
  for (const std::string& c : children(tk, w)) {
    out.push_back(c);
    descendants(tk, c, out);
  }
}
std::vector<std::string> all_under(tk::Interp& tk, const std::string& w) {
  std::vector<std::string> out;
  descendants(tk, w, out);
  return out;
}
// `cget` is an error for a widget class that lacks the option, and the searches here ask every
// widget for `-text`. The error becomes an empty string, so an empty result means either "set to
// nothing" or "no such option".
std::string option_of(tk::Interp& tk, const std::string& w, const std::string& option) {
  try {
    return tk.call({w, "cget", option});
  } catch (const tk::TclError&) {
    return {};
  }
}
// The widgets under `root` showing `text`, in creation order.
std::vector<std::string> with_text(tk::Interp& tk, const std::string& root, const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& w : all_under(tk, root)) {
    if (option_of(tk, w, "-text") == text) out.push_back(w);
  }
  return out;
}
// A wrong count is reported but does not stop the test, because `EXPECT_EQ` is not fatal. With
// duplicates the first match is returned, and with none an empty string, which the caller has to
// handle before using it as a widget path.
std::string only_with_text(tk::Interp& tk, const std::string& root, const std::string& text) {
  const auto found = with_text(tk, root, text);
  EXPECT_EQ(found.size(), 1u) << text;
  return found.empty() ? std::string() : found.front();
}
// The card titles under `root` (the kit's title labels), in order.
std::vector<std::string> card_titles(tk::Interp& tk, const std::string& root) {
  std::vector<std::string> out;
  for (const std::string& w : all_under(tk, root)) {
    // Titles are told apart by widget class alone, so a ttk label used for something else under
    // `root` would show up in the result and break the exact comparisons made with it.
    if (tk.call({"winfo", "class", w}) == "TLabel") out.push_back(option_of(tk, w, "-text"));
  }
  return out;
}

// `expected`, in this order, among `lines` (other lines may come between).
::testing::AssertionResult in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const std::string& line : expected) {
    // The search resumes where the last match ended. With lines A, x, B the expectation A, B
    // passes; with B, A it fails, since nothing follows A.
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return ::testing::AssertionFailure() << "missing in order: " << line << "\nlog:\n" << text::join(lines, "\n");
    // Steps past the matched line, so that one logged line cannot satisfy two equal expectations.
    ++at;
  }
  return ::testing::AssertionSuccess();
}
bool has_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::any_of(lines.begin(), lines.end(), [prefix](const std::string& l) { return l.starts_with(prefix); });
}

// The neighbours' steps, in the order the window asked for them.
struct Calls {
  // One list for all the recorders, so the order between different neighbours can be compared, not
  // just the calls to each of them.
  std::vector<std::string> seen;
};

// A diagnostics collector that notes the settings' setters.
class RecordingCollector final : public DiagnosticsCollectorPort {
 public:
  // The window owns the collector, while the test reads the list. Shared ownership keeps the list
  // valid whichever of the two goes first. `name` tells the two collectors apart in the common
  // list.
  RecordingCollector(std::shared_ptr<Calls> calls, std::string name) : calls_(std::move(calls)), name_(std::move(name)) {}
  void stop() override {}
  void set_settings_transport(std::shared_ptr<integrations::BackendTransport> transport) override {
    // Notes whether a transport was given, not which one. A null pointer is recorded as "none",
    // for example "nav:transport=none".
    calls_->seen.push_back(name_ + ":transport=" + (transport ? "set" : "none"));
  }
  void set_settings_enabled(bool enabled) override {
    calls_->seen.push_back(name_ + ":enabled=" + (enabled ? "1" : "0"));
  }

 private:
  std::shared_ptr<Calls> calls_;
  std::string name_;
};

// Starts from the fixture's collaborators and replaces the steps a settings change reaches with
// recorders. The lambdas hold `calls` by value, as a shared pointer, so they stay usable after
// this function returns and in a window started later from the same rig.
CockpitCollaborators recording_collaborators(const std::shared_ptr<Calls>& calls) {
  CockpitCollaborators c = test::window_collaborators();
  c.make_msfs_nav_diagnostics = [calls](const MsfsNavDiagnosticsConfig&) {
    return std::make_unique<RecordingCollector>(calls, "nav");
  };
  c.make_runway_geometry_diagnostics = [calls](const RunwayGeometryDiagnosticsConfig&) {
    return std::make_unique<RecordingCollector>(calls, "runway");
  };
  c.settings_neighbours.on_pilot_chat_notification_settings_changed = [calls] { calls->seen.push_back("chat_notify"); };
  c.settings_neighbours.reconfigure_pilot_chat = [calls](const core::LauncherSettings& before,
                                                         const core::LauncherSettings& after) {
    // Both addresses are recorded, so a test can see that the old settings were still at hand when
    // the new ones took effect, and not the new ones passed twice.
    calls->seen.push_back("chat_reconfigure:" + before.server_url + ">" + after.server_url);
  };
  c.settings_neighbours.stop_passenger_reaction = [calls] { calls->seen.push_back("reaction_stop"); };
  c.settings_neighbours.preview_passenger_reaction = [calls](std::string_view kind, std::int64_t volume) {
    calls->seen.push_back("reaction_preview:" + std::string(kind) + ":" + std::to_string(volume));
  };
  return c;
}

// The member order matters: destruction runs backwards, so the window goes first, while its
// interpreter, the recorded calls and the temporary folder with its environment still exist.
struct SettingsRig {
  WindowScope scope;
  tk::Interp tk;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  std::unique_ptr<CockpitLauncherUI> window;

  explicit SettingsRig(const std::string& saved_json = "{}", bool advanced = false,
                       const std::function<void(CockpitCollaborators&)>& tweak = {}) {
    // Apply publishes the settings as environment variables: each goes back after the test.
    for (const auto& entry : core::LauncherSettings{}.to_env_updates()) {
      // Sets each variable to the value it already has. Nothing changes at this point, but the
      // scope now knows the variable and puts it back at the end, even when the code under test
      // has written it directly.
      scope.env.set(entry.first, platform::Env::get(entry.first));
    }
    // Has to come before `start`, as do the settings file's contents: the window is built there
    // and takes both into account.
    if (advanced) scope.env.set("FLYVANE_V2_ADVANCED_MODE", "1");
    test::write_file(settings_path(), saved_json);
    start(tweak);
  }
  // Can be called again to imitate the next launch on the same folder and interpreter. The `tweak`
  // runs after the recorders are in place, so it can override them.
  void start(const std::function<void(CockpitCollaborators&)>& tweak = {}) {
    CockpitCollaborators c = recording_collaborators(calls);
    if (tweak) tweak(c);
    // The assignment builds the new window before it releases the old one. A test that starts a
    // second time therefore calls `window.reset()` first, so that two windows do not share the
    // root.
    window = std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, std::move(c));
    test::hold_runtime_tick(*window);
    // Runs the events and idle work that are already pending, so the widgets are laid out before a
    // test looks at them.
    tk.call({"update"});
  }
  [[nodiscard]] fs::path settings_path() const { return scope.dir / "launcher_settings.json"; }
  [[nodiscard]] Json saved() const { return Json::parse(test::read_file(settings_path())); }
  // Looks the page's frame up by its key. An unknown key gives an empty string, not a failure, and
  // it is up to the test to check it before searching below it.
  [[nodiscard]] std::string page(const std::string& key) const {
    for (const auto& [name, frame] : window->window_navigation()->pages()) {
      if (name == key) return frame;
    }
    return {};
  }
  void invoke(const std::string& root, const std::string& text) {
    const std::string w = only_with_text(tk, root, text);
    // Skipped when no widget was found: `only_with_text` has reported that already, and invoking
    // an empty path would add a Tcl error on top.
    if (!w.empty()) tk.call({w, "invoke"});
  }
  [[nodiscard]] std::vector<std::string> log() const { return test::log_lines(*window); }
  // The lines logged since the log held `from` lines.
  [[nodiscard]] std::vector<std::string> log_since(std::size_t from) const {
    const auto all = log();
    // When nothing was added, `from` equals the size and the result is empty. The `>=` also keeps
    // the iterator inside the vector if `from` is larger than the log.
    return from >= all.size() ? std::vector<std::string>{} : std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }
  // The file's flag as the settings file writes it ("True" / "False").
  [[nodiscard]] std::optional<bool> saved_flag(const std::string& key) const {
    const Json file = saved();
    // A missing key is kept apart from a false one. A test expecting `false` fails if the flag was
    // not written at all.
    if (!file.contains(key)) return std::nullopt;
    // Accepts the text "True" as well as a JSON true. Whatever else the key holds reads as false.
    return file.at(key) == "True" || file.at(key) == true;
  }
  // Built from the settings in force at the time of the call, so it must be called after the step
  // whose log line it is compared with. Credentials in addresses are masked as in the expected
  // line.
  [[nodiscard]] std::string summary() const {
    return "Settings applied: " + mask_url_credentials(core::settings_summary(window->_settings().current_settings()));
  }
};

// ---- Settings page

TEST(SettingsPage, SevenCardsInOrderWithTheirBoundWidgetsAndTheSimulatorRowByAdvancedMode) {
  // The file stays the same and just the mode differs, so a difference in the simulator row comes
  // from the mode. A new rig per round gives each mode its own window and folder.
  for (const bool advanced : {false, true}) {
    SettingsRig rig(R"({"sim_mode": "msfs2024"})", advanced);
    tk::Interp& tk = rig.tk;
    const std::string page = rig.page("settings");
    ASSERT_FALSE(page.empty());
    // An exact comparison: an added, removed or moved card fails here, and so does an extra ttk
    // label on the page.
    EXPECT_EQ(card_titles(tk, page),
              (std::vector<std::string>{"Settings", "Chat notifications", "Flight forensic diagnostics (optional)",
                                        "Passenger reactions", "Window Frame", "Client Updates", "Runtime Config"}));
    EXPECT_TRUE(with_text(tk, page, "This page is not available in this build yet.").empty());
    ASSERT_TRUE(rig.window->_settings().api_key_entry());
    // The key field must show asterisks in place of the characters, while the variable bound to
    // it, checked next, holds the real text.
    EXPECT_EQ(option_of(tk, *rig.window->_settings().api_key_entry(), "-show"), "*");
    EXPECT_EQ(option_of(tk, *rig.window->_settings().api_key_entry(), "-textvariable"),
              window_variable_name("api_key_var"));

    // Row 3: the caption decides the widget beside it.
    const std::string caption = only_with_text(tk, page, advanced ? "Simulator mode" : "Simulator source");
    // The caption and its input share a parent, and the input is the last child of that row. Going
    // through the caption avoids fixed widget paths.
    const std::string input = children(tk, tk.call({"winfo", "parent", caption})).back();
    EXPECT_EQ(option_of(tk, input, "-textvariable"), window_variable_name("sim_mode_var"));
    EXPECT_EQ(option_of(tk, input, "-state"), "readonly");
    // The saved "msfs2024" shows up in advanced mode alone. Without it the same file gives "auto",
    // so a stored choice does not take effect in a mode that offers no way to change it.
    EXPECT_EQ(test::window_var(tk, "sim_mode_var"), advanced ? "msfs2024" : "auto");
    if (advanced) {
      EXPECT_EQ(tk.call({"winfo", "class", input}), "TCombobox");
      EXPECT_EQ(option_of(tk, input, "-values"), "auto xplane-rref xpuipc msfs2024");
    } else {
      EXPECT_EQ(tk.call({"winfo", "class", input}), "TEntry");
    }
    // Tk ignores `insert` on a read-only entry without raising an error, so the variable is the
    // place to see whether the text got through.
    tk.call({input, "insert", "end", "typed"});
    EXPECT_EQ(test::window_var(tk, "sim_mode_var"), advanced ? "msfs2024" : "auto") << "typed text is refused";

    const std::string channel_caption = only_with_text(tk, page, "Update channel");
    const std::string channel = children(tk, tk.call({"winfo", "parent", channel_caption})).back();
    EXPECT_EQ(option_of(tk, channel, "-values"), "stable beta dev");
    EXPECT_EQ(option_of(tk, channel, "-state"), "readonly");

    // Each check button writes its variable; only some have a command.
    const std::pair<const char*, const char*> checks[] = {
        {"Share diagnostic flight telemetry", "diagnostic_telemetry_enabled_var"},
        {"Aircraft compatibility diagnostics", "sensor_audit_enabled_var"},
        {"Visual notification", "pilot_chat_visual_notifications_var"},
        {"Sound", "pilot_chat_sound_notifications_var"},
        {"Allow bounded flight source diagnostics", "forensic_enabled_var"},
        {"Enable local passenger reactions (default: off)", "passenger_reactions_enabled_var"},
        {"Use native Windows frame", "native_window_frame_var"},
        {"Allow prerelease", "allow_prerelease_var"}};
    // A check button tied to the wrong variable would look right and save the wrong choice, so the
    // binding is compared by variable name.
    for (const auto& [text, var] : checks) {
      EXPECT_EQ(option_of(tk, only_with_text(tk, page, text), "-variable"), window_variable_name(var)) << text;
    }
    for (const char* text : {"Share diagnostic flight telemetry", "Use native Windows frame", "Allow prerelease"}) {
      // These three just change their variable and wait for an apply. The other check buttons act
      // at once and are covered by the tests that click them.
      EXPECT_EQ(option_of(tk, only_with_text(tk, page, text), "-command"), "") << text;
    }
  }
}

// Follows one list of recorded calls through six clicks that have an effect and one that has none.
// Ticking the reactions on adds no entry; unticking them and "Stop sound" each add
// "reaction_stop".
TEST(SettingsPage, ChatReactionAndPreviewControlsCallTheirNeighbours) {
  SettingsRig rig;
  const std::string page = rig.page("settings");
  // The volume is entered before the previews, because they pass on what the form holds: the 60
  // comes back in both recorded previews without an apply in between.
  test::enter_window_var(rig.tk, "passenger_reactions_volume_var", std::int64_t{60});
  rig.invoke(page, "Visual notification");  // on -> off
  rig.invoke(page, "Sound");
  rig.invoke(page, "Enable local passenger reactions (default: off)");  // off -> on: nothing to stop
  rig.invoke(page, "Enable local passenger reactions (default: off)");  // on -> off: stops
  rig.invoke(page, "Preview applause");
  rig.invoke(page, "Preview reaction");
  rig.invoke(page, "Stop sound");
  EXPECT_EQ(rig.calls->seen,
            (std::vector<std::string>{"chat_notify", "chat_notify", "reaction_stop", "reaction_preview:POSITIVE:60",
                                      "reaction_preview:NEGATIVE:60", "reaction_stop"}));
  // The file was written as an empty object at start. Had one of the clicks saved, it would hold
  // keys by now.
  EXPECT_EQ(rig.saved(), Json::object()) << "none of these writes the settings file";
}

// The real reactions behind the page: previews and "Stop sound" reach the player, whose
// records the per-sample hook logs; Reset stops the sound too.
TEST(SettingsPage, ReactionPreviewsAndStopReachThePlayerAndItsRecordsTheLog) {
  // Shared with the window through `make_audio_output`, so the test can read the operations that
  // the player asked of it.
  auto audio = std::make_shared<platform::RecordingAudioOutput>();
  test::TempDir clips{"flyvane_reaction_assets"};
  test::write_file(clips / "positive.wav", test::mono_clip(8000, 800));
  test::write_file(clips / "negative.wav", test::mono_clip(8000, 800));
  SettingsRig rig("{}", false, [&](CockpitCollaborators& c) {
    // Clears the recorders that `recording_collaborators` put in, so that the clicks reach the
    // window's own reaction code and not the call list.
    c.settings_neighbours.stop_passenger_reaction = nullptr;
    c.settings_neighbours.preview_passenger_reaction = nullptr;
    c.make_audio_output = [audio] { return audio; };
    c.passenger_reaction_assets = clips.path();
  });
  const std::string page = rig.page("settings");
  // The reference belongs to the window's settings part and is valid as long as this rig keeps its
  // window.
  core::WindowsReactionPlayer& player = *rig.window->_settings().passenger_reactions()->player();
  test::enter_window_var(rig.tk, "passenger_reactions_volume_var", std::int64_t{60});
  rig.invoke(page, "Preview applause");  // reactions are off: a preview plays all the same
  // Playback has to have started before the records are collected. Without the wait, the four
  // lines expected below might not all be there yet.
  ASSERT_TRUE(player.wait_started(30.0));
  const std::size_t mark = rig.log().size();
  // The player keeps its records until this hook is called, and the hook turns them into log
  // lines. `mark` is taken just before, so that the comparison covers this one call.
  rig.window->_settings().passenger_reactions()->maybe_play_passenger_reaction();
  // The full sequence for one clip: queued, the file identified, the device named, the play call
  // accepted. The hash is worked out from the clip on disk, so the expectation follows the file's
  // contents.
  EXPECT_EQ(rig.log_since(mark),
            (std::vector<std::string>{
                "Local passenger audio: {'status': 'PLAYBACK_QUEUED', 'kind': 'POSITIVE', 'volume_percent': 60}.",
                "Local passenger audio: {'status': 'ASSET_IDENTITY', 'kind': 'POSITIVE', 'asset': 'positive.wav', "
                "'sha256': '" + core::sha256_hex(test::read_file(clips / "positive.wav")) + "'}.",
                "Local passenger audio: {'status': 'AUDIO_DEVICE', 'output': 'recording audio output', "
                "'device_count': 1, 'audibility': 'UNVERIFIED'}.",
                "Local passenger audio: {'status': 'PLAYBACK_API_ACCEPTED', 'kind': 'POSITIVE', "
                "'audibility': 'UNVERIFIED'}."}));
  EXPECT_EQ(audio->calls().back().operation, "play");

  rig.invoke(page, "Stop sound");
  EXPECT_EQ(audio->calls().back().operation, "stop");
  const std::size_t after_stop = rig.log().size();
  rig.window->_settings().passenger_reactions()->maybe_play_passenger_reaction();
  // Just one line is expected, which also shows that the four earlier records were handed over
  // once and do not come again.
  EXPECT_EQ(rig.log_since(after_stop),
            std::vector<std::string>{
                "Local passenger audio: {'status': 'PLAYBACK_CANCELLED', 'reason': 'user_stop_or_disable'}."});

  // The last operation is a "stop" already, so looking at the last entry alone would prove
  // nothing. The count shows that Reset added one of its own.
  const std::size_t stops = audio->calls().size();
  rig.window->_flight_session_core().stop_sequence()._reset_flight();
  EXPECT_EQ(audio->calls().size(), stops + 1) << "Reset stops the sound";
  EXPECT_EQ(audio->calls().back().operation, "stop");
}

// ---- apply and restore

TEST(SettingsApply, ApplySaveAndApplyAndRestoreRunTheirStepsInOrderOnARealSettingsFile) {
  SettingsRig rig(R"({"server_url": "https://a.example", "pilot_api_key": "key-one", "simbrief_username": "pilot"})");
  tk::Interp& tk = rig.tk;
  const std::string page = rig.page("settings");
  const std::string file_before = test::read_file(rig.settings_path());
  // The environment variable that carries the server is found by its value: settings that differ
  // from the defaults in the server alone are turned into updates, and the entry with that address
  // is the one. The test needs no variable name of its own.
  const core::EnvUpdates mirror = core::LauncherSettings{.server_url = "https://b.example"}.to_env_updates();
  const auto server_env = std::find_if(mirror.begin(), mirror.end(),
                                       [](const auto& entry) { return entry.second == "https://b.example"; });
  // Fatal, because the iterator is dereferenced several times further down.
  ASSERT_NE(server_env, mirror.end());

  // Apply: the form's values take effect; nothing is written.
  test::enter_window_var(tk, "server_var", " https://b.example/ ");
  // Set aside, so the SimBrief indicator's refresh is seen.
  tk.set_var(window_variable_name("simbrief_status_var"), "stale");
  // Building the window may have made calls of its own. Clearing the list leaves the ones this
  // Apply makes.
  rig.calls->seen.clear();
  std::size_t mark = rig.log().size();
  rig.invoke(page, "Apply");
  EXPECT_EQ(test::window_var(tk, "simbrief_status_var"), "Status: PARTIAL (draft)");
  EXPECT_EQ(rig.window->_settings().current_settings().server_url, "https://b.example");
  EXPECT_EQ(test::window_var(tk, "server_var"), "https://b.example") << "the form shows what was applied";
  // The exact order of an Apply: the chat notifications, the running sound, the two collectors,
  // and the chat connection at the end with the old and the new server. The first collector ends
  // up without a transport and disabled, the second with one and enabled.
  EXPECT_EQ(rig.calls->seen,
            (std::vector<std::string>{"chat_notify", "reaction_stop", "nav:transport=none", "nav:enabled=0",
                                      "runway:transport=set", "runway:enabled=1",
                                      "chat_reconfigure:https://a.example>https://b.example"}));
  auto lines = rig.log_since(mark);
  EXPECT_TRUE(in_order(lines, {rig.summary()}));
  // That line belongs to a save, so its absence here shows that a plain Apply does not take the
  // saving path. The file comparison below shows the same from the disk's side.
  EXPECT_FALSE(has_prefix(lines, "SimBrief settings ")) << "no presence line without a save";
  EXPECT_EQ(test::read_file(rig.settings_path()), file_before);
  EXPECT_EQ(platform::Env::get_or(server_env->first, ""), "https://b.example");

  // Save + Apply: the presence line, then the summary with the written path.
  test::enter_window_var(tk, "simbrief_ofp_var", "   ");
  mark = rig.log().size();
  rig.invoke(page, "Save + Apply");
  // `in_order` is used since other lines may come between. What counts is that the presence line
  // precedes the summary and that the summary names the file.
  EXPECT_TRUE(in_order(rig.log_since(mark), {"SimBrief settings saved: username_present=true, ofp_id_present=false",
                                             rig.summary() + " | saved=" + rig.settings_path().string()}));
  EXPECT_EQ(rig.saved()["server_url"], "https://b.example");

  // Restore: unsaved edits go; the environment is not published again.
  test::enter_window_var(tk, "dep_var", "EDDF");
  // A marker that no settings value would produce. If Restore published the environment again, the
  // server's address would replace it.
  platform::Env::set(server_env->first, "untouched");
  tk.set_var(window_variable_name("simbrief_status_var"), "stale");
  rig.calls->seen.clear();
  mark = rig.log().size();
  rig.invoke(page, "Restore Saved");
  EXPECT_EQ(test::window_var(tk, "simbrief_status_var"), "Status: PARTIAL (draft)");
  // The typed airport was not applied or saved, so reading the file back brings the "XXXX" from
  // before the edit.
  EXPECT_EQ(test::window_var(tk, "dep_var"), "XXXX");
  // Restore has an order of its own: the sound stops first, and the chat is reconfigured before
  // the collectors. Both addresses are the same because the file holds what the last save applied.
  EXPECT_EQ(rig.calls->seen,
            (std::vector<std::string>{"reaction_stop", "chat_notify",
                                      "chat_reconfigure:https://b.example>https://b.example", "nav:transport=none",
                                      "nav:enabled=0", "runway:transport=set", "runway:enabled=1"}));
  EXPECT_EQ(platform::Env::get_or(server_env->first, ""), "untouched");
  const auto restored = rig.log_since(mark);
  // The loader is run once more on the same file to get its messages, so the expectation does not
  // repeat their wording. They must come first, then the summary, then the SimBrief line.
  std::vector<std::string> expected = core::load_launcher_settings(rig.scope.bootstrap().context).messages;
  expected.push_back("Settings restored: " +
                     mask_url_credentials(core::settings_summary(rig.window->_settings().current_settings())));
  expected.push_back("SimBrief settings loaded: username_present=true, ofp_id_present=false");
  EXPECT_TRUE(in_order(restored, expected));
  // The stored key passes through loading and restoring, both of which log, so each line is
  // searched for it.
  for (const std::string& line : restored) EXPECT_EQ(line.find("key-one"), std::string::npos) << line;
}

// Saving and applying are separate results: the new server must be in force although the write
// failed, the reason must reach the log panel, and the line that reports success must be missing.
TEST(SettingsApply, AFailedSaveLeavesTheSettingsAppliedAndReachesTheLogPanel) {
  SettingsRig rig(R"({"server_url": "https://a.example"})");
  const std::string page = rig.page("settings");
  test::enter_window_var(rig.tk, "server_var", "https://c.example");
  // The settings file's folder is replaced by a plain file: nothing can be written below it.
  fs::remove_all(rig.scope.dir.path());
  // With a plain file at the folder's path, no file can be created below it. This makes the save
  // fail without relying on permissions, which would not stop a test run as root.
  test::write_file(rig.scope.dir.path(), "not a folder");
  // The button's command fails as a Tk background error, as a click's would.
  rig.tk.call({"after", "0", only_with_text(rig.tk, page, "Save + Apply") + " invoke"});
  const auto reported = [&] {
    const auto lines = rig.log();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("Background error: Settings save failed: ");
    });
  };
  // However slowly the machine runs the idle queue, the error reaches the panel.
  test::run_tk_for(rig.tk, 15000, reported);
  EXPECT_EQ(rig.window->_settings().current_settings().server_url, "https://c.example");
  const auto lines = rig.log();
  EXPECT_TRUE(reported()) << text::join(lines, "\n");
  // The applied server is looked for in the line because the log may hold other summaries. One
  // naming the new address would claim a success that the save did not have.
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Settings applied: ") && l.find("https://c.example") != std::string::npos;
  }));
  fs::remove(rig.scope.dir.path());
  // Puts an empty folder back before `rig` is destroyed, because its window and its temporary
  // folder still refer to this path.
  fs::create_directories(rig.scope.dir.path());
}

// ---- privacy choices

TEST(PrivacyChoices, CompatibilityCheckboxSavesOnlyItsOwnChoiceAndFollowsItAtOnce) {
  SettingsRig rig(R"({"server_url": "https://a.example"})");
  const std::string page = rig.page("settings");
  // An edit left in the form on purpose. The checkbox must save its own flag without taking this
  // one along, so the file has to keep the first server.
  test::enter_window_var(rig.tk, "server_var", "https://unapplied.example");
  rig.invoke(page, "Aircraft compatibility diagnostics");  // on -> off
  // Compared as an optional: a missing key would fail here too, so this shows that the choice was
  // written and not just left at a default.
  EXPECT_EQ(rig.saved_flag("sensor_audit_enabled"), false);
  EXPECT_EQ(rig.saved()["server_url"], "https://a.example");
  EXPECT_EQ(test::window_var(rig.tk, "server_var"), "https://unapplied.example") << "the edit stays unapplied";
  EXPECT_EQ(rig.log().back(), "Aircraft compatibility diagnostics disabled by user.");
  rig.invoke(page, "Aircraft compatibility diagnostics");  // off -> on, on the ground
  EXPECT_EQ(rig.saved_flag("sensor_audit_enabled"), true);
  EXPECT_EQ(rig.log().back(), "Aircraft compatibility diagnostics enabled by user.");
}

// Here the tick does more than store its own choice: the whole form is applied and saved with it,
// whether the answer is yes or no. The compatibility checkbox behaves the opposite way.
TEST(PrivacyChoices, ForensicConsentAskedWhenTickedAndEveryEditAppliedAndSaved) {
  for (const bool answer : {false, true}) {
    // Declared before the rig, because the callback holds a reference to it and the window that
    // owns the callback must go first.
    std::vector<YesNoQuestion> asked;
    SettingsRig rig(R"({"server_url": "https://a.example"})", false, [&](CockpitCollaborators& c) {
      c.ask_yes_no = [&asked, answer](const YesNoQuestion& q) {
        asked.push_back(q);
        return answer;
      };
    });
    const std::string page = rig.page("settings");
    test::enter_window_var(rig.tk, "server_var", "https://edited.example");
    rig.invoke(page, "Allow bounded flight source diagnostics");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Optional flight diagnostics");
    // The dialog must not have "yes" as its default, so that pressing Return without reading does
    // not give consent.
    EXPECT_FALSE(asked[0].default_yes);
    // On "no" the box goes back to unticked by itself. Otherwise the page would show a consent
    // that was not given.
    EXPECT_EQ(test::window_flag(rig.tk, "forensic_enabled_var"), answer);
    // Consent is stored as the identifier of the notice that was accepted, not as a plain flag.
    // "No" stores an empty string.
    EXPECT_EQ(rig.saved()["forensic_notice_policy"], answer ? "forensic_privacy_v1_30_90" : "");
    EXPECT_EQ(rig.saved()["server_url"], "https://edited.example") << "the other edits are saved with it";
    if (answer) {
      // Withdrawing consent takes one click: the count of questions stays at one and the stored
      // identifier is emptied.
      rig.invoke(page, "Allow bounded flight source diagnostics");  // untick: no question
      EXPECT_EQ(asked.size(), 1u);
      EXPECT_EQ(rig.saved()["forensic_notice_policy"], "");
    }
  }
}

// ---- the compatibility notice

TEST(CompatibilityNotice, ShownOncePerPolicyAndRecordedBeforeItIsShown) {
  // Nothing listens on this port, so requests at start-up are refused quickly and do not depend on
  // a server.
  const int port = test::closed_port();
  // The assistant is marked as dismissed to keep its automatic opening out of the way of the
  // notice.
  const std::string saved = R"({"setup_wizard_dismissed": true, "server_url": "http://127.0.0.1:)" +
                            std::to_string(port) + R"("})";
  // The same tweak is used for both starts. The second one can show that the notice is held back
  // by the recorded policy and not by prompts that were switched off.
  auto prompts = [](CockpitCollaborators& c) { c.schedule_startup_prompts = true; };
  SettingsRig rig(saved, false, prompts);
  test::run_tk_for(rig.tk, 3000, [&] { return rig.window->_settings()._sensor_audit_notice_window().has_value(); });
  ASSERT_TRUE(rig.window->_settings()._sensor_audit_notice_window());
  const std::string notice = *rig.window->_settings()._sensor_audit_notice_window();
  // The record is in the file while the notice is still open, so a user who closes the program
  // without pressing a button is not asked again.
  EXPECT_EQ(rig.saved()["sensor_audit_notice_policy"], "2.4.101-public-default-on-v1") << "before any button";
  EXPECT_EQ(rig.tk.call({"wm", "title", notice}), "Aircraft compatibility diagnostics");
  rig.invoke(notice, "Open Settings");
  EXPECT_FALSE(rig.window->_settings()._sensor_audit_notice_window());
  // Checks the Tk window as well as the remembered path, since forgetting the path alone would
  // leave the notice on the screen.
  EXPECT_EQ(rig.tk.call({"winfo", "exists", notice}), "0");
  EXPECT_EQ(test::window_var(rig.tk, "page_title_var"), "Settings");

  // The next start with the policy recorded: no notice.
  rig.window.reset();
  rig.start(prompts);
  // Runs for the whole time without a condition: the absence of a window cannot be waited for, so
  // the prompts get enough time to appear.
  test::run_tk_for(rig.tk, 1500);
  EXPECT_FALSE(rig.window->_settings()._sensor_audit_notice_window());
}

// Covers the other half of the rule: without a record on disk, the notice comes once in each run.
// Both rounds use the same folder but a new interpreter and window, as two launches would.
TEST(CompatibilityNotice, AFailedRecordIsLoggedTheNoticeStillShownAndShownAgainNextStart) {
  WindowScope scope;
  // A folder stands where the settings file belongs: no settings can be written, while the
  // rest of the configuration folder (the update state the start-up check records) can.
  const std::string config = (scope.dir / "config").string();
  // The inner folder makes `launcher_settings.json` a folder that is not empty, so a simple remove
  // cannot clear it and the second start meets the same obstacle.
  fs::create_directories(scope.dir / "config" / "launcher_settings.json" / "x");
  for (int start = 0; start < 2; ++start) {
    tk::Interp tk;
    CockpitCollaborators c = test::window_collaborators();
    auto boot = test::window_bootstrap(config);
    CockpitLauncherUI window(tk, boot, {}, std::move(c));
    test::hold_runtime_tick(window);
    // Called directly and not through the start-up schedule, so the notice must be there when the
    // call returns and no waiting is needed.
    window._settings()._show_sensor_audit_notice_once();
    ASSERT_TRUE(window._settings()._sensor_audit_notice_window()) << start;
    EXPECT_TRUE(test::has_line(window, "Compatibility diagnostics notice state save failed: IsADirectoryError."))
        << text::join(test::log_lines(window), "\n");
    EXPECT_TRUE(has_prefix(test::log_lines(window), "Settings save failed: IsADirectoryError: "))
        << "the reason is in the log, not only the error's kind";
    // Not again in the same run: the window's settings hold the policy.
    tk.call({"destroy", *window._settings()._sensor_audit_notice_window()});
    // The window remembers the policy in its settings even though the save failed, so a second
    // call in this run does nothing. The next round loads from the disk, finds no record and shows
    // the notice again.
    window._settings()._show_sensor_audit_notice_once();
    EXPECT_EQ(tk.call({"winfo", "children", "."}).find("sensor_audit_notice"), std::string::npos);
  }
}

// A damaged protection key file is named at start; the next save replaces it, says so in
// the log and stores the key again.
TEST(SettingsSaveLog, ADamagedProtectionKeyFileIsReplacedAtTheNextSaveAndLogged) {
  SettingsRig rig(R"({"pilot_api_key": "fv_first"})");
  const fs::path key_file = rig.scope.dir / "data/Norvell/flyvane_v2/keys/api_key_protection.key";
  // The data home is moved into the temporary folder before the first save of this test, so the
  // protection key is made there and not among the user's real files.
  rig.scope.env.set("XDG_DATA_HOME", (rig.scope.dir / "data").string());
  rig.window->_settings()._persist_window_geometry();
  // The save just before created the key file. A genuine key is read and then cut short, so its
  // length is the one thing wrong with it.
  const std::string good_key = test::read_file(key_file);
  // 16 of the 32 bytes remain, which are the two numbers that the log line expected further down
  // must name.
  test::write_file(key_file, good_key.substr(0, 16));
  rig.window.reset();
  rig.start();
  // With the shortened key, the stored API key cannot be recovered. The start reports that and
  // goes on without it.
  EXPECT_TRUE(has_prefix(rig.log(), "Stored pilot API key could not be unprotected and is not used: "));

  test::enter_window_var(rig.tk, "api_key_var", "fv_second");
  const std::size_t before = rig.log().size();
  // `true` asks for a save as well as an apply, and it is the save that needs a usable protection
  // key.
  rig.window->_settings()._apply_settings(true);
  const auto logged = rig.log_since(before);
  EXPECT_TRUE(has_prefix(logged, "Protection key file '" + key_file.string() +
                                     "' was unusable (size 16 bytes, expected 32) and was moved aside to '"))
      << text::join(logged, "\n");
  EXPECT_TRUE(has_prefix(logged, "Settings applied: "));
  // A new key of full length stands at the old path, while the damaged one was moved aside and not
  // overwritten.
  EXPECT_EQ(fs::file_size(key_file), 32u);
  // Reading the settings back through the loader shows that the new key file and the stored API
  // key belong together.
  EXPECT_EQ(core::load_launcher_settings(rig.scope.bootstrap().context).settings.pilot_api_key, "fv_second");
}

// The close's save gives no error to anyone: the window log is where its reason is seen.
TEST(SettingsSaveLog, AFailedSaveAtCloseIsLoggedWithItsReason) {
  SettingsRig rig;
  // A folder in place of the settings file makes the write fail with error 21, the text expected
  // in the log. The file goes first, because a folder cannot be created over it.
  fs::remove(rig.settings_path());
  fs::create_directory(rig.settings_path());
  const std::size_t before = rig.log().size();
  // Must return normally although the save fails. An exception here would end the test, so
  // reaching the next line is part of the check.
  rig.window->_settings()._persist_window_geometry();
  const auto logged = rig.log_since(before);
  EXPECT_TRUE(has_prefix(logged, "Settings save failed: IsADirectoryError: [Errno 21] Is a directory: '" +
                                     rig.settings_path().string() + "'"))
      << text::join(logged, "\n");
}

// An unreadable settings file: the start says what is wrong with it, the close where it went.
TEST(SettingsSaveLog, AnUnreadableSettingsFileIsNamedAtStartAndItsNewPlaceAtClose) {
  SettingsRig rig(R"({"dep": "EDDF",)");
  const std::string path = rig.settings_path().string();
  // A damaged file and a missing one are different cases. Calling this one missing would hide from
  // the user that there are settings to rescue.
  EXPECT_FALSE(has_prefix(rig.log(), "No persisted launcher settings found at: "));
  EXPECT_TRUE(has_prefix(rig.log(), "Persisted launcher settings could not be read and are not used: " + path +
                                        " (not a valid JSON document: "))
      << text::join(rig.log(), "\n");
  // Saving would overwrite the damaged text, so the save has to move it aside first. The log line
  // gives the new place.
  rig.window->_settings()._persist_window_geometry();
  const std::string moved = "Moved unreadable launcher settings aside: " + path + ".unreadable-";
  const auto logged = rig.log();
  const auto line = std::find_if(logged.begin(), logged.end(), [&](const std::string& l) { return l.starts_with(moved); });
  // Fatal, because the line is dereferenced next to cut the path out of it.
  ASSERT_NE(line, logged.end()) << text::join(logged, "\n");
  // Whatever follows the fixed words is taken as the path and opened, which checks the logged path
  // and the kept contents together, down to the unfinished JSON.
  EXPECT_EQ(test::read_file(line->substr(std::string("Moved unreadable launcher settings aside: ").size())),
            R"({"dep": "EDDF",)");
  // A good settings file now stands at the original path, so the next start does not meet the same
  // trouble.
  EXPECT_TRUE(rig.saved().is_object());
}

// ---- setup hint and the assistant's automatic opening

TEST(SetupHint, AMissingOrBlankKeyIsTheOnlyIncompleteSetupAndTheSidebarShowsIt) {
  SettingsRig rig;
  // The empty and the three-space key count as missing, while " key " is complete: outer blanks
  // are ignored when deciding whether there is a key.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Setup incomplete: add API key."}, {"   ", "Setup incomplete: add API key."}, {" key ", ""}};
  for (const auto& [key, hint] : cases) {
    test::enter_window_var(rig.tk, "api_key_var", key);
    EXPECT_EQ(rig.window->_settings()._setup_incomplete_hint(), hint) << '"' << key << '"';
    EXPECT_EQ(rig.window->_settings()._launcher_setup_incomplete(), std::string_view(hint) != "");
    // The sidebar's text is changed by this refresh, so it has to run before the variable is read.
    // Otherwise the hint of the previous case would be compared.
    rig.window->_refresh_sidebar_status();
    EXPECT_EQ(test::window_var(rig.tk, "setup_hint_var"), hint);
  }
}

// The saved settings hold a key and a completed assistant, and the first case still opens it.
// Completing the assistant does not hold it back; dismissing it does.
TEST(SetupAutoShow, DecidedByTheDismissedFlagAnActiveFlightAndTheUpdateStateFile) {
  SettingsRig rig(R"({"pilot_api_key": "k", "setup_wizard_completed": true})");
  CockpitLauncherUI& w = *rig.window;
  const fs::path state = rig.scope.dir / "client_update_state.json";
  struct Case {
    const char* file;  // nullptr: no file
    bool opens;
  };
  // A failed verification, a needed repair, a pending verification and a started download keep the
  // assistant closed. A file that is missing, is not JSON or is not an object counts as no update
  // under way, so damage there does not suppress the assistant.
  const Case cases[] = {{nullptr, true},
                        {R"({"status": "verification_failed"})", false},
                        {R"({"status": "idle", "repair_required": true})", false},
                        {R"({"status": "idle", "pending_verification": true})", false},
                        {R"({"status": "download_started"})", false},
                        {"{ not json", true},
                        {"[1, 2]", true},
                        {R"({"status": "idle"})", true}};
  for (const Case& c : cases) {
    // Clears the previous case's file, which matters for a case without one. Removing a file that
    // does not exist is not an error.
    fs::remove(state);
    if (c.file) test::write_file(state, c.file);
    EXPECT_EQ(w._preflight()._should_auto_show_setup_wizard(), c.opens) << (c.file ? c.file : "no file");
  }
  fs::remove(state);
  // A copy, passed by pointer below. The window's own settings stay undismissed, so the checks
  // after it are not decided by this flag.
  core::LauncherSettings dismissed = w._settings().current_settings();
  dismissed.setup_wizard_dismissed = true;
  EXPECT_FALSE(w._preflight()._should_auto_show_setup_wizard(&dismissed));
  w._flight_session_core().set_flight_running(true);
  EXPECT_FALSE(w._preflight()._should_auto_show_setup_wizard());
  // Put back before the assistant is opened, or the last check would give false because of the
  // flight and say nothing about the open window.
  w._flight_session_core().set_flight_running(false);
  w._preflight()._open_setup_wizard();
  EXPECT_FALSE(w._preflight()._should_auto_show_setup_wizard()) << "already open";
  w._preflight()._close_setup_wizard();
}

// The notice policy is recorded in advance so that the compatibility notice does not appear as
// well, and the assistant is neither dismissed nor blocked by an update.
TEST(SetupAutoShow, OpensByItselfAtStartAsAnAutomaticOpening) {
  const std::string saved =
      R"({"server_url": "http://127.0.0.1:)" + std::to_string(test::closed_port()) + R"(", "sensor_audit_notice_policy": "2.4.101-public-default-on-v1"})";
  SettingsRig rig(saved, false, [](CockpitCollaborators& c) { c.schedule_startup_prompts = true; });
  test::run_tk_for(rig.tk, 3000, [&] { return rig.window->_preflight()._setup_wizard_window().has_value(); });
  ASSERT_TRUE(rig.window->_preflight()._setup_wizard_window());
  // Runs the loop a little longer after the window appears, so that a second opening would have
  // time to log its line and spoil the count of one.
  test::run_tk_for(rig.tk, 100);
  const auto lines = rig.log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Preflight assistant opened automatically."), 1);
}

// ---- the assistant's window and its ways out

TEST(PreflightAssistant, WindowTreeOpeningTwiceAndTheFourWaysOut) {
  SettingsRig rig(R"({"pilot_api_key": "  k1  ", "server_url": "http://127.0.0.1:1"})");
  tk::Interp& tk = rig.tk;
  CockpitLauncherUI& w = *rig.window;
  // The sidebar's, the About page's and the Settings page's buttons; the sidebar's opens it.
  const auto openers = with_text(tk, ".", "Preflight Assistant");
  ASSERT_EQ(openers.size(), 3u);
  tk.call({openers.front(), "invoke"});
  ASSERT_TRUE(w._preflight()._setup_wizard_window());
  const std::string window = *w._preflight()._setup_wizard_window();
  EXPECT_EQ(tk.call({"wm", "title", window}), "Preflight Assistant");
  EXPECT_EQ(tk.call({"wm", "minsize", window}), "620 520");
  EXPECT_EQ(card_titles(tk, window),
            (std::vector<std::string>{"Step 1 - API key", "Step 2 - Simulator", "Step 3 - SimBrief (Optional)",
                                      "Step 4 - Connection Check", "Step 5 - Ready to Fly"}));
  for (const char* twice : {"Start Flight", "Finish / Close", "Open Dashboard", "Open My Profile", "Open Getting Started"}) {
    // These labels occur twice in the window, so `only_with_text` cannot be used for them. The
    // ways out below pick the first or the last one explicitly.
    EXPECT_EQ(with_text(tk, window, twice).size(), 2u) << twice;
  }
  ASSERT_NE(w._preflight()._setup_wizard_api_key_var(), nullptr);
  // The stored key has blanks on both sides; the assistant shows it without them.
  EXPECT_EQ(w._preflight()._setup_wizard_api_key_var()->get_text(), "k1");
  const auto entries = with_text(tk, window, "Pilot API Key");
  ASSERT_EQ(entries.size(), 1u);
  const std::string key_entry = children(tk, tk.call({"winfo", "parent", entries[0]})).back();
  EXPECT_EQ(option_of(tk, key_entry, "-show"), "*");
  EXPECT_EQ(option_of(tk, children(tk, tk.call({"winfo", "parent", only_with_text(tk, window, "SimBrief username")}))
                              .back(),
                      "-textvariable"),
            window_variable_name("simbrief_user_var"));

  // A second opening (even automatic) raises the first and keeps what was typed.
  tk.set_var(w._preflight()._setup_wizard_api_key_var()->name(), "typed");
  const auto lines_before = rig.log().size();
  w._preflight()._open_setup_wizard(true);
  EXPECT_EQ(*w._preflight()._setup_wizard_window(), window);
  EXPECT_EQ(w._preflight()._setup_wizard_api_key_var()->get_text(), "typed");
  // `true` marks an automatic opening, which normally logs a line. Raising a window that is
  // already open must not log it.
  EXPECT_EQ(rig.log().size(), lines_before);

  // The ways out: flags saved (or not) and one log line each.
  struct Way {
    std::string api_key;
    std::function<void(const std::string&)> leave;
    // Three states: true and false must be found in the file with that value, and an empty
    // optional makes no demand on that flag. "Finish / Close" with a blank key has to write false,
    // which is not the same as writing nothing.
    std::optional<bool> completed, dismissed;  // none: not written
    std::optional<std::string> line;
  };
  // The second entry fetches the script registered for the window manager's close request and runs
  // it, so no window manager has to send one. The last two press the two "Finish / Close" buttons:
  // with "k1" the setup is recorded as completed, with blanks as not completed.
  const Way ways[] = {
      {"k1", [&](const std::string& win) { rig.invoke(win, "Close"); }, std::nullopt, std::nullopt, std::nullopt},
      {"k1", [&](const std::string& win) { tk.call({"eval", tk.call({"wm", "protocol", win, "WM_DELETE_WINDOW"})}); },
       std::nullopt, std::nullopt, std::nullopt},
      {"k1", [&](const std::string& win) { rig.invoke(win, "Don't open automatically"); }, std::nullopt, true,
       "Preflight assistant automatic opening disabled."},
      {"k1", [&](const std::string& win) { tk.call({with_text(tk, win, "Finish / Close").back(), "invoke"}); }, true,
       std::nullopt, "Preflight assistant closed."},
      {"  ", [&](const std::string& win) { tk.call({with_text(tk, win, "Finish / Close").front(), "invoke"}); }, false,
       std::nullopt, "Preflight assistant closed."},
  };
  // The assistant is still open from the first part. Left open, the loop's first opening would
  // just raise it and keep the typed text.
  w._preflight()._close_setup_wizard();
  for (const Way& way : ways) {
    // Emptied in each round, so a flag found afterwards was written by this way out and not by the
    // one before.
    test::write_file(rig.settings_path(), "{}");
    // Entered before the assistant opens, because the assistant takes its key from the form at
    // that moment.
    test::enter_window_var(tk, "api_key_var", way.api_key);
    w._preflight()._open_setup_wizard();
    const std::string win = *w._preflight()._setup_wizard_window();
    const auto before = rig.log().size();
    way.leave(win);
    // The remembered window, the Tk window and the canvas must all be gone, or a later opening
    // would raise something that no longer exists.
    EXPECT_FALSE(w._preflight()._setup_wizard_window());
    EXPECT_EQ(tk.call({"winfo", "exists", win}), "0");
    EXPECT_FALSE(w._preflight()._setup_wizard_canvas());
    if (way.completed) {
      EXPECT_EQ(rig.saved_flag("setup_wizard_completed"), *way.completed);
    }
    if (way.dismissed) {
      EXPECT_EQ(rig.saved_flag("setup_wizard_dismissed"), *way.dismissed);
    }
    if (!way.completed && !way.dismissed) {
      EXPECT_EQ(rig.saved(), Json::object()) << "no flag is written";
    }
    const auto lines = rig.log();
    if (way.line) {
      EXPECT_EQ(lines.back(), *way.line);
    } else {
      // Leaving by "Close" or by the window manager adds nothing to the log, so the count is
      // compared and not the last line.
      EXPECT_EQ(lines.size(), before);
    }
    // A backend probe may finish after the assistant is closed and then writes its result to these
    // variables, so closing must not drop them.
    EXPECT_NE(w._preflight()._setup_wizard_connection_var(), nullptr) << "the status variables are kept";
  }
  w._preflight()._close_setup_wizard();  // closed already: nothing happens
}

// The first round starts from a completed setup and saves blanks, which must clear the key and set
// the flag back to false. The second saves a padded key, which is trimmed and completes the setup
// again.
TEST(PreflightAssistant, SaveKeyBlankAndPaddedAndTheKeyNeverLogged) {
  SettingsRig rig(R"({"pilot_api_key": "old-key", "setup_wizard_completed": true, "server_url": "http://127.0.0.1:1"})");
  CockpitLauncherUI& w = *rig.window;
  w._preflight()._open_setup_wizard();
  const std::string win = *w._preflight()._setup_wizard_window();
  struct Case {
    const char* entered;
    const char* stored;
    bool completed;
  };
  for (const Case& c : {Case{"   ", "", false}, Case{"  padded-key  ", "padded-key", true}}) {
    rig.tk.set_var(w._preflight()._setup_wizard_api_key_var()->name(), c.entered);
    rig.invoke(win, "Save");
    EXPECT_EQ(w._settings().current_settings().pilot_api_key, c.stored);
    // Read back from the disk through the loader, in addition to the settings in memory, so a save
    // that reached just one of the two is noticed.
    EXPECT_EQ(core::load_launcher_settings(rig.scope.bootstrap().context).settings.pilot_api_key, c.stored);
    EXPECT_EQ(rig.saved_flag("setup_wizard_completed"), c.completed);
    // The Settings form follows the saved key. With the old one left in it, the next Apply would
    // bring that back.
    EXPECT_EQ(test::window_var(rig.tk, "api_key_var"), c.stored);
    EXPECT_TRUE(test::has_line(w, "Preflight assistant API key saved (redacted)."));
    EXPECT_TRUE(w._preflight()._setup_wizard_window()) << "the assistant stays open";
  }
  // Searches the whole log for the new and for the replaced key, since either of them could slip
  // into a line about the change.
  for (const std::string& line : rig.log()) {
    EXPECT_EQ(line.find("padded-key"), std::string::npos) << line;
    EXPECT_EQ(line.find("old-key"), std::string::npos) << line;
  }
  // The loader returned this key above, yet its text is not in the file: it is stored in protected
  // form.
  EXPECT_EQ(test::read_file(rig.settings_path()).find("padded-key"), std::string::npos) << "stored protected";
}

// Two refusals, tested in turn: no key, and a flight already running. In both the call returns
// false, the reason stands on the assistant's ready line and in the log, and the window stays open
// so that the user can read it.
TEST(PreflightAssistant, StartBlockedOrIgnoredStaysOpenWithTheReason) {
  SettingsRig rig(R"({"server_url": "http://127.0.0.1:1"})");
  CockpitLauncherUI& w = *rig.window;
  w._preflight()._open_setup_wizard();
  EXPECT_FALSE(w._preflight()._start_flight_from_setup_wizard());
  const std::string guidance(CockpitLauncherUI::API_KEY_MISSING_GUIDANCE);
  EXPECT_EQ(w._preflight()._setup_wizard_ready_var()->get_text(), guidance);
  EXPECT_EQ(rig.log().back(), "Preflight assistant start blocked: " + guidance);
  EXPECT_TRUE(w._preflight()._setup_wizard_window());

  test::enter_window_var(rig.tk, "api_key_var", "k");
  // Makes the key effective first, so the second attempt gets past the missing-key check and is
  // refused because of the flight.
  w._settings()._apply_settings();
  // Sets the flag alone, with no session behind it. That is enough for the check and leaves
  // nothing to shut down.
  w._flight_session_core().set_flight_running(true);
  EXPECT_FALSE(w._preflight()._start_flight_from_setup_wizard());
  EXPECT_EQ(w._preflight()._setup_wizard_ready_var()->get_text(), "Flight session is already running.");
  EXPECT_EQ(rig.log().back(), "Preflight assistant start ignored: flight already running.");
  EXPECT_TRUE(w._preflight()._setup_wizard_window());
  w._flight_session_core().set_flight_running(false);
  EXPECT_FALSE(rig.window->_preflight()._has_active_flight_session_for_preflight_assistant());
}

// The assistant has its own scrolling area beside the main window's, so wheel events must go to
// the one under the pointer. `Enter` registers the canvas as a target, `Leave` or closing takes it
// away, and the depth shows how many are registered.
TEST(PreflightAssistant, PagingAndTheWheelStackBesideTheMainWindowsScrollCanvas) {
  SettingsRig rig(R"({"server_url": "http://127.0.0.1:1"})");
  tk::Interp& tk = rig.tk;
  CockpitLauncherUI& w = *rig.window;
  w._preflight()._open_setup_wizard();
  // Lets Tk work out the sizes. Before that, the widths and the scroll position read below would
  // not be the final ones.
  tk.call({"update"});
  const std::string canvas = *w._preflight()._setup_wizard_canvas();
  // The view's top in canvas pixels: a unit is a fixed number of them, whatever the region.
  const auto top = [&] { return std::stod(tk.call({canvas, "canvasy", "0"})); };
  // `yview` gives the visible part as two fractions; a second one below 1 means that content lies
  // below the edge. Without that, the paging and wheel checks could not move anything.
  ASSERT_LT(std::stod(tk.call({"lindex", tk.call({canvas, "yview"}), "1"})), 1.0) << "the steps do not fit";
  EXPECT_EQ(tk.call({"winfo", "width", canvas + ".content"}), tk.call({"winfo", "width", canvas}))
      << "the cards take the canvas's width";
  // One page down and one page up must end exactly at the top, which is coordinate 0.
  rig.invoke(*w._preflight()._setup_wizard_window(), "Next");
  const double paged = top();
  EXPECT_GT(paged, 0.0);
  rig.invoke(*w._preflight()._setup_wizard_window(), "Back");
  EXPECT_EQ(top(), 0.0);

  // The pointer over the assistant's canvas: each wheel event one unit, direction only.
  const WindowKit& kit = *w.window_kit();
  tk.call({"event", "generate", canvas, "<Enter>"});
  EXPECT_EQ(kit.wheel_target_depth(), 1u);
  // Button 5 is X11's wheel-down event and button 4 its wheel-up. The distance moved here is the
  // measure for one unit in the checks that follow.
  tk.call({"event", "generate", canvas, "<Button-5>"});
  const double one = top();
  EXPECT_GT(one, 0.0);
  // On the usual scale of 120 for one notch, -360 is three notches. The canvas moves by one more
  // unit and stands at twice `one`, not at four times.
  tk.call({"event", "generate", canvas, "<MouseWheel>", "-delta", "-360"});
  EXPECT_NEAR(top(), 2 * one, 1e-9) << "a large delta is still one unit";
  // A delta of 0 has no direction, so the position must stay the same and not count as a step up
  // or down.
  tk.call({"event", "generate", canvas, "<MouseWheel>", "-delta", "0"});
  EXPECT_NEAR(top(), 2 * one, 1e-9);
  tk.call({"event", "generate", canvas, "<Button-4>"});
  const double back = top();
  EXPECT_NEAR(back, one, 1.0) << "one unit up (Tk rounds a unit to whole pixels)";
  tk.call({"event", "generate", canvas, "<Leave>"});
  EXPECT_EQ(kit.wheel_target_depth(), 0u);
  // The event is still sent to the canvas, but with no target registered it must not scroll. The
  // position is therefore compared exactly.
  tk.call({"event", "generate", canvas, "<Button-5>"});
  EXPECT_EQ(top(), back) << "after Leave the assistant gets no wheel";

  // Closed while the pointer is over it: the target goes, the main window's wheel stays.
  tk.call({"event", "generate", canvas, "<Enter>"});
  // Closing has to remove the target itself, because the pointer is still inside. A target left
  // behind would send later wheel events to a destroyed canvas.
  w._preflight()._close_setup_wizard();
  EXPECT_EQ(kit.wheel_target_depth(), 0u);
  // The main window scrolls through the same binding for all widgets, so closing the assistant
  // must not remove it.
  EXPECT_NE(tk.call({"bind", "all", "<Button-5>"}), "");
  w._preflight()._setup_wizard_scroll_pages(1);  // closed: nothing
}

// ---- the backend probe and the status lines

TEST(BackendProbe, AnonymousGetOfTheClientVersionAddressAndItsOutcomes) {
  test::FakeBackend backend;
  const int closed = test::closed_port();
  // An empty `replies` means that the fake server is not involved; `server` then names an address
  // where nothing listens.
  struct Case {
    std::vector<test::ReplyScript> replies;
    std::string server;
    bool reachable;
    std::string detail;
  };
  const std::string base = backend.base_url();
  // Just the plain 200 counts as reachable. The redirect is refused and not followed, and the
  // reply held back for four seconds outlasts the probe's patience. In the failed cases the detail
  // is the kind of error, without an address or a message.
  const std::vector<Case> cases = {
      {{{.status = 200}}, base, true, "HTTP 200"},
      {{{.status = 404}}, base, false, "HTTPError"},
      {{{.status = 503}}, base, false, "HTTPError"},
      {{{.status = 302, .headers = {{"Location", base + "/elsewhere"}}}}, base, false, "InsecureRedirect"},
      {{{.status = 200, .delay_sec = 4.0}}, base, false, "TimeoutError"},
      {{}, "http://127.0.0.1:" + std::to_string(closed), false, "ConnectionRefusedError"},
  };
  for (const Case& c : cases) {
    if (!c.replies.empty()) backend.script("/api/public/client-version", c.replies);
    // The settings hold a key on purpose: the header checks after the loop would mean little if
    // there were none to send.
    SettingsRig rig(R"({"pilot_api_key": "secret-key", "server_url": ")" + c.server + R"("})");
    // Calls the probe itself, not the scheduled form, so the outcome comes back as a value and no
    // event loop has to run.
    const auto outcome = rig.window->_preflight()._probe_backend_reachable();
    EXPECT_EQ(outcome.first, c.reachable) << c.detail;
    EXPECT_EQ(outcome.second, c.detail);
  }
  // The window's own freeze diagnostics may reach the same server, so they are filtered out. What
  // remains is checked for the method, the path and the absence of credentials.
  for (const test::RecordedRequest& request : test::requests_but_freeze_diagnostics(backend)) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/public/client-version");
    EXPECT_EQ(request.header("User-Agent"), "flyvane_v2.desktop.2.4.147");
    for (const char* credential : {"X-API-Key", "Authorization", "Cookie"}) {
      EXPECT_FALSE(request.header(credential)) << credential;
    }
  }
}

// Two scopes, two ends of a scheduled probe. In the first the result arrives while the window
// exists and both status texts are rebuilt. In the second the root is destroyed first, and the
// result must be dropped while the in-flight mark is still cleared.
TEST(BackendProbe, OneProbeAtATimeItsResultRebuildsBothTextsAndADestroyedRootDropsIt) {
  test::FakeBackend backend;
  // The delay keeps the probe running long enough for the CHECKING text and the refused second
  // probe to be seen.
  backend.script("/api/public/client-version", {{.status = 200, .delay_sec = 0.3}});
  {
    SettingsRig rig(R"({"server_url": ")" + backend.base_url() + R"("})");
    CockpitLauncherUI& w = *rig.window;
    w._preflight()._open_setup_wizard();  // its refresh starts the first probe
    EXPECT_TRUE(w._preflight()._setup_backend_probe_inflight());
    EXPECT_NE(w._preflight()._setup_wizard_connection_var()->get_text().find("Backend reachable: CHECKING"), std::string::npos);
    EXPECT_FALSE(w._preflight()._schedule_setup_backend_probe()) << "one at a time";
    // The result is handled while Tk events run, so the loop has to turn until the mark clears.
    test::run_tk_for(rig.tk, 3000, [&] { return !w._preflight()._setup_backend_probe_inflight(); });
    EXPECT_NE(w._preflight()._setup_wizard_connection_var()->get_text().find("Backend reachable: YES (HTTP 200)"),
              std::string::npos);
    // The expected sentence is 33 characters long, so this compares the first line and leaves out
    // the rest of the text.
    EXPECT_EQ(w._preflight()._setup_wizard_ready_var()->get_text().substr(0, 33), "API key required before starting.");
    // If the rebuild scheduled a probe again, each result would start the next one without end.
    // One recorded request shows that it does not.
    EXPECT_EQ(test::requests_but_freeze_diagnostics(backend).size(), 1u) << "the rebuild after the probe starts none";
  }
  {
    SettingsRig rig(R"({"server_url": ")" + backend.base_url() + R"("})");
    CockpitLauncherUI& w = *rig.window;
    ASSERT_TRUE(w._preflight()._schedule_setup_backend_probe());
    w.close_window();  // the root goes while the probe runs
    test::run_tk_for(rig.tk, 2000, [&] { return !w._preflight()._setup_backend_probe_inflight(); });
    EXPECT_FALSE(w._preflight()._setup_backend_probe_inflight());
    // No result is kept, since no window is left to show it. The cleared mark alone shows that the
    // probe has ended.
    EXPECT_FALSE(w._preflight()._setup_backend_probe_last_result());
  }
}

// Goes through the lines for a missing key, a key, a SimBrief plan and a failed probe. The `false`
// argument builds the texts without scheduling a probe, so no request starts and the backend line
// stays at CHECKING.
TEST(SetupStatusLines, ConnectionAndReadyLinesForKeyAndSimBriefStates) {
  SettingsRig rig(R"({"server_url": "http://127.0.0.1:1"})");
  CockpitLauncherUI& w = *rig.window;
  EXPECT_EQ(w._preflight()._setup_connection_lines(false),
            (std::vector<std::string>{"API key required before starting.", "API key saved: NO",
                                      "Backend reachable: CHECKING", "Runtime simulator source: AUTO",
                                      "Active simulator source: AUTO", "Simulator telemetry received: NO",
                                      "Aircraft/profile resolved: NO", "Last sample age: NO"}));
  EXPECT_EQ(w._preflight()._setup_ready_lines(),
            (std::vector<std::string>{"API key required before starting.", "[ ] API key saved",
                                      "[ ] Flyvane connected", "SimBrief optional.",
                                      "Press Start Flight before flight.", "Open report after finish."}));
  EXPECT_FALSE(w._preflight()._setup_backend_probe_inflight()) << "no probe without schedule_probe";

  // Entering the key in the form is enough to change both texts. They follow what the user sees
  // there and do not wait for an apply.
  test::enter_window_var(rig.tk, "api_key_var", "k");
  EXPECT_EQ(w._preflight()._setup_connection_lines(false)[0], "Ready for setup. Waiting for simulator.");
  EXPECT_EQ(w._preflight()._setup_connection_lines(false)[1], "API key saved: YES");
  EXPECT_EQ(w._preflight()._setup_ready_lines()[0], "Ready to start flight.");
  EXPECT_EQ(w._preflight()._setup_ready_lines()[1], "[x] API key saved");

  // A SimBrief identity in the form, nothing fetched: the built attachment is "partial".
  test::enter_window_var(rig.tk, "simbrief_user_var", "pilot");
  test::enter_window_var(rig.tk, "dep_var", "eddf");
  test::enter_window_var(rig.tk, "arr_var", "egll");
  // The airports were entered in lower case and appear in capitals.
  EXPECT_EQ(w._preflight()._setup_ready_lines()[3], "SimBrief plan loaded (not attached): EDDF -> EGLL.");

  // Hands in a finished probe directly, which needs no network. An empty detail is shown as "-",
  // so the brackets are not left empty.
  w._preflight()._complete_setup_backend_probe({false, ""});
  EXPECT_EQ(w._preflight()._setup_backend_probe_status_line(), "Backend reachable: NO (-)");

  struct Route {
    Json mapping;
    std::optional<std::string> summary;
  };
  // With both airports the summary is "EDDF -> EGLL", trimmed and in capitals. If the arrival is
  // missing, the trimmed route text takes its place, and with neither there is no summary at all.
  const Route routes[] = {
      {Json{{"departure_icao", " eddf "}, {"arrival_icao", "egll"}}, "EDDF -> EGLL"},
      {Json{{"departure_icao", "eddf"}, {"route", " EDDF DCT EGLL "}}, "EDDF DCT EGLL"},
      {Json{{"departure_icao", "eddf"}}, std::nullopt},
  };
  for (const Route& r : routes) EXPECT_EQ(PreflightAssistant::_format_simbrief_route_summary(r.mapping), r.summary);
}

// ---- the website pages below the configured server

TEST(SetupWebsitePages, SiteUrlFollowsTheFormsServerAndOpensEachPage) {
  // Declared before the rig, whose callback refers to it. Addresses are collected here, so no
  // browser is opened by the test.
  std::vector<std::string> opened;
  SettingsRig rig("{}", false, [&](CockpitCollaborators& c) {
    c.open_url = [&opened](const std::string& url) {
      opened.push_back(url);
      return platform::UrlOpenOutcome{};
    };
  });
  CockpitLauncherUI& w = *rig.window;
  // A blank server falls back to the default site, a trailing slash does not lead to a double one,
  // and a path below the host is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"   ", "https://flyvane.norvell.app/dashboard"},
      {"https://ops.example/", "https://ops.example/dashboard"},
      {"https://ops.example/base", "https://ops.example/base/dashboard"},
  };
  for (const auto& [server, url] : cases) {
    test::enter_window_var(rig.tk, "server_var", server);
    // The three leading slashes shrink to one. The address follows the form's text at once, as
    // nothing is applied between the entry and this call.
    EXPECT_EQ(w._settings()._site_url("///dashboard"), url) << server;
  }
  // The form still holds the loop's last server. An empty page name gives that address with a
  // closing slash.
  EXPECT_EQ(w._settings()._site_url(""), "https://ops.example/base/");
  (void)w._settings()._open_dashboard_page();
  (void)w._settings()._open_profile_page();
  (void)w._settings()._open_get_started_page();
  // Fatal, since the entries are read by index below.
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], "https://ops.example/base/dashboard");
  EXPECT_EQ(opened[1], "https://ops.example/base/profile");
  EXPECT_EQ(opened[2], "https://ops.example/base/get-started");
}

}  // namespace
}  // namespace flyvane_v2::launcher
