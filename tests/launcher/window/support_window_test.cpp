// Support bundles from the real window (Tk under Xvfb) against the fake backend: the
// refusals, a sent bundle and its reference, upload failures, the result dialog and its
// clipboard copy, the local export, and the Support and FAQ windows.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_nav_fma_evidence.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// Both the scripted replies and the filter in `uploads()` use this path, so a request to another
// path never counts as an upload.
constexpr const char* kSupportPath = "/api/flyvane/v2/support-bundle";
// The normalised form of a reference. One test has the server send it in lower case with spaces
// around it and still expects exactly this text in the window and on the clipboard.
constexpr const char* kReference = "SB-20261230-ABCD_1234";

// Fixture that joins a fake backend, a temporary setting and a real window. It shares its name
// with the class under test: inside this unnamed namespace the plain name means the fixture, while
// `launcher::SupportWindow` finds the class declared directly in `launcher`.
struct SupportWindow {
  explicit SupportWindow(bool accept_links = true) {
    // The settings must be on disk before the window is built, so that it starts with the fake
    // backend's address and the key that the upload test later expects in the request header.
    test::write_file(scope.dir / "launcher_settings.json",
                     R"({"server_url": ")" + backend.base_url() + R"(", "pilot_api_key": "fv_support_key"})");
    CockpitCollaborators collaborators = test::window_collaborators();
    // Records each address instead of opening a browser, and answers as the test chose. The lambda
    // keeps `this`, so the fixture must stay where it was built; `accept_links` is copied because
    // the parameter ends with the constructor.
    collaborators.open_url = [this, accept_links](const std::string& address) {
      opened.push_back(address);
      return platform::UrlOpenOutcome{accept_links, ""};
    };
    window = std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
    test::hold_runtime_tick(*window);
    // Runs the events left over from building the window, so that a test starts from a settled
    // display.
    tk.call({"update"});
  }
  [[nodiscard]] std::string status() const { return window->_support()._support_status_var().get_text(); }
  // Matches anywhere within a line, so a caller can give the message without whatever the log puts
  // before it.
  [[nodiscard]] bool logged(std::string_view text) const {
    for (const std::string& line : test::log_lines(*window)) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Sends and waits (generously) for the completion to run on this thread.
  void send_and_wait() {
    // Assertions in a helper leave only the helper: after a failure here the calling test is
    // marked failed but carries on with its next statement.
    ASSERT_TRUE(window->_support()._send_support_bundle_from_ui());
    test::run_tk_for(tk, 120000, [this] { return !window->_support()._support_bundle_upload_inflight(); });
    // The loop above also ends when its time runs out, so the flag is checked again to tell a
    // finished upload from a timeout.
    ASSERT_FALSE(window->_support()._support_bundle_upload_inflight());
  }
  [[nodiscard]] std::vector<test::RecordedRequest> uploads() const {
    std::vector<test::RecordedRequest> found;
    for (const test::RecordedRequest& request : backend.requests()) {
      if (request.path == kSupportPath) found.push_back(request);
    }
    return found;
  }
  // The first descendant button of `parent` with this text, or "".
  std::string button(const std::string& parent, const std::string& text) {
    // The answer is one string holding a Tcl list. Leaving the count and the element access to
    // `llength` and `lindex` keeps Tcl's own quoting rules, which splitting on spaces would not.
    const std::string children = tk.call({"winfo", "children", parent});
    const int count = std::stoi(tk.call({"llength", children}));
    for (int i = 0; i < count; ++i) {
      const std::string child = tk.call({"lindex", children, std::to_string(i)});
      // The class is tested first because `cget -text` is an error on widgets without that option,
      // such as frames; the `&&` keeps the call away from them.
      if (tk.call({"winfo", "class", child}) == "Button" && tk.call({child, "cget", "-text"}) == text) return child;
      // Depth first: a child's whole subtree is searched before its next sibling, and an empty
      // result means the search goes on. With two buttons of the same text, the one reached first
      // in that order wins.
      if (std::string inner = button(child, text); !inner.empty()) return inner;
    }
    return {};
  }
  // Returns every entry of the export folder in no particular order, so a test with several
  // bundles has to compare paths or counts, not positions.
  [[nodiscard]] std::vector<std::filesystem::path> bundles() const {
    std::vector<std::filesystem::path> found;
    const std::filesystem::path dir = window->_diagnostics()._diagnostics_export_dir();
    // A folder not yet made counts as no bundles; `directory_iterator` would throw on it.
    if (!std::filesystem::exists(dir)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) found.push_back(entry.path());
    return found;
  }

  // The order of these members matters. The constructor body needs the backend, the scope and the
  // interpreter ready, and destruction runs backwards: the window goes first, while the
  // interpreter, the `opened` list its callback writes to and the backend still exist.
  test::FakeBackend backend;
  test::WindowScope scope;
  tk::Interp tk;
  std::vector<std::string> opened;
  std::unique_ptr<CockpitLauncherUI> window;
};

TEST(SupportUploadRules, ServerUrlRule) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"https://localhost/api", true},       {"HTTPS://LOCALHOST:8443", true}, {"http://localhost:8080", true},
      {"http://127.0.0.1", true},            {"http://[::1]:8000/", true},     {"https://localhost/?", true},
      {"  https://flyvane.example  ", true}, {"http://127.0.0.2", false},      {"http://0.0.0.0", false},
      {"ftp://localhost", false},            {"https://pilot@localhost", false}, {"https://a:b@localhost", false},
      {"https://localhost/?a=1", false},     {"https://localhost/#top", false}, {"https://", false},
      {"http://example.com", false},         {"https://[::1", false},          {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(launcher::SupportWindow::_support_upload_server_allowed(url), allowed) << url;
  }
}

TEST(SupportUploadRules, ReferenceNormalisation) {
  EXPECT_EQ(launcher::SupportWindow::_normalize_support_bundle_reference("  sb-20261230-abc_12345 "),
            "SB-20261230-ABC_12345");
  // Most entries break a single part of the form: a date of seven digits, a tail of seven
  // characters, one of 33, a hyphen inside the tail, a letter before `SB`, a dot at the end. The
  // last two of these show that the whole text must match, not just a piece of it.
  for (const char* invalid : {"", "SB-2026123-ABCDEFGH", "SB-20261230-ABCDEFG", "SB-20261230-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456",
                              "SB-20261230-ABCD-EFGH", "xSB-20261230-ABCDEFGH", "SB-20261230-ABCDEFGH.", "SB-1"}) {
    EXPECT_EQ(launcher::SupportWindow::_normalize_support_bundle_reference(invalid), "") << invalid;
  }
}

TEST(SupportBundleSend, RefusalsLeaveTheAttemptIdle) {
  SupportWindow w;
  // Address and key are both wrong at once, so the status line shows which check runs first.
  test::enter_window_var(w.tk, "server_var", "http://example.com");
  test::enter_window_var(w.tk, "api_key_var", "");
  EXPECT_FALSE(w.window->_support()._send_support_bundle_from_ui());  // the address is named before the key
  EXPECT_EQ(w.status(), "Support Bundle not sent: server URL must use HTTPS.");
  EXPECT_TRUE(w.logged("Support | Support Bundle not sent: server URL must use HTTPS."));
  // Now the address passes and the empty key is the only reason left to refuse.
  test::enter_window_var(w.tk, "server_var", w.backend.base_url());
  EXPECT_FALSE(w.window->_support()._send_support_bundle_from_ui());
  EXPECT_EQ(w.status(), "Support Bundle not sent: Flyvane API key is not configured.");
  EXPECT_FALSE(w.window->_support()._support_bundle_upload_inflight());
  // A refusal is not an attempt: no time is recorded and nothing reaches the backend.
  EXPECT_TRUE(w.window->_support()._support_upload_diagnostics()["last_attempted_utc"].is_null());
  EXPECT_TRUE(w.uploads().empty());
}

TEST(SupportBundleSend, ASentBundleReachesTheBackendAndShowsItsReference) {
  SupportWindow w;
  // The reference arrives as ` sb-20261230-abcd_1234 `, so the checks further down pass only if
  // the reply goes through normalisation before it is stored and shown.
  w.backend.script(kSupportPath,
                   {{.body = std::string(R"({"ok": true, "status": "stored", "reference": " )") + "sb-20261230-abcd_1234" +
                             R"( ", "size_bytes": 10})"}});
  // The dialog is opened before the send, so that its button is there to be switched off and on
  // again.
  w.window->_support()._show_support_dialog();
  const std::string send = w.button(*w.window->_support()._support_window(), "Send Support Bundle");
  ASSERT_FALSE(send.empty());
  // The call returns while the upload is still in flight. Its completion needs the Tk loop, which
  // does not run until `run_tk_for`, so the checks in between cannot race with it.
  ASSERT_TRUE(w.window->_support()._send_support_bundle_from_ui());
  // While it runs: the buttons are off, a second press changes nothing.
  EXPECT_EQ(w.tk.call({send, "cget", "-state"}), "disabled");
  // A copy of the record, compared after the second press to show that the refused press did not
  // overwrite the running attempt's data.
  const Json record = w.window->_support()._support_upload_diagnostics();
  EXPECT_FALSE(w.window->_support()._send_support_bundle_from_ui());
  EXPECT_EQ(w.window->_support()._support_upload_diagnostics(), record);
  test::run_tk_for(w.tk, 120000, [&w] { return !w.window->_support()._support_bundle_upload_inflight(); });
  ASSERT_FALSE(w.window->_support()._support_bundle_upload_inflight());

  EXPECT_EQ(w.tk.call({send, "cget", "-state"}), "normal");
  EXPECT_EQ(w.window->_support()._last_support_bundle_reference(), kReference);
  EXPECT_EQ(w.status(), std::string("Support Bundle sent successfully. Reference: ") + kReference);
  EXPECT_EQ(w.tk.call({*w.window->_support()._support_status_label(), "cget", "-fg"}), "#17633E");
  const Json after = w.window->_support()._support_upload_diagnostics();
  EXPECT_EQ(after["success"], true);
  EXPECT_EQ(after["reference_present"], true);
  EXPECT_EQ(after["http_status"], 200);
  EXPECT_TRUE(after["bundle_size"].is_number_integer());
  // The fraction of a second may be missing or have six digits. The form field `generated_at_utc`,
  // checked below, allows whole seconds only.
  EXPECT_TRUE(std::regex_match(after["last_attempted_utc"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z)")));

  // The request: the key in its header only, the thirteen fields in order, then the file.
  const std::vector<test::RecordedRequest> uploads = w.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("X-API-Key").value_or(""), "fv_support_key");
  EXPECT_EQ(uploads[0].header("User-Agent").value_or(""), "Norvell Flyvane v2 Desktop/2.4.147");
  std::vector<std::string> names;
  std::map<std::string, std::string> values;
  for (const test::MultipartPart& part : uploads[0].parts) {
    names.push_back(part.name);
    // Only parts without a file name are form fields; the bundle itself is kept out of `values`
    // but still counts in `names`.
    if (!part.filename) values[part.name] = part.content;
  }
  const std::vector<std::string> expected = {"upload_id", "client_version", "generated_at_utc", "session_id",
                                             "flight_id", "sim", "profile", "aircraft", "phase", "bundle_sha256",
                                             "bundle_size", "member_count", "trigger"};
  // Thirteen fields and one file make 14 parts. This has to stop the test on a mismatch, because
  // the next line takes an iterator 13 places in.
  ASSERT_EQ(names.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 13), expected);
  EXPECT_TRUE(std::regex_match(values["upload_id"], std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(values["generated_at_utc"], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(values["client_version"], "flyvane_v2.desktop.2.4.147");
  EXPECT_EQ(values["trigger"], "manual_support_button");
  EXPECT_EQ(values["bundle_size"], std::to_string(after["bundle_size"].get<std::int64_t>()));
  EXPECT_TRUE(std::regex_match(values["bundle_sha256"], std::regex("[0-9a-f]{64}")));
  // Searches the whole raw body, so the key may not turn up in a field, a part header or the
  // file's bytes as sent.
  EXPECT_EQ(uploads[0].raw_body.find("fv_support_key"), std::string::npos);

  // The result dialog, and Copy Reference onto the clipboard.
  ASSERT_TRUE(w.window->_support()._support_result_dialog().has_value());
  // The path is copied because it is still needed after OK, to ask Tk whether the closed dialog
  // exists.
  const std::string dialog = *w.window->_support()._support_result_dialog();
  EXPECT_EQ(w.tk.call({"wm", "title", dialog}), "Support Bundle sent");
  const std::string copy = w.button(dialog, "Copy Reference");
  ASSERT_FALSE(copy.empty());
  w.tk.call({copy, "invoke"});
  EXPECT_EQ(w.tk.call({"clipboard", "get"}), kReference);
  w.tk.call({w.button(dialog, "OK"), "invoke"});
  EXPECT_EQ(w.tk.call({"winfo", "exists", dialog}), "0");

  // A new attempt gets a new upload id.
  w.send_and_wait();
  const std::vector<test::RecordedRequest> again = w.uploads();
  ASSERT_EQ(again.size(), 2u);
  // The first part is `upload_id`, by the field order checked above. `send_and_wait` only asks
  // that the attempt ends, so this comparison does not depend on how the backend answers the
  // second time.
  EXPECT_NE(again[1].parts.front().content, values["upload_id"]);
}

TEST(SupportBundleSend, FailuresKeepTheEarlierReferenceAndSayTheCopyRemains) {
  SupportWindow w;
  w.backend.script(kSupportPath, {{.body = std::string(R"({"ok": true, "reference": ")") + kReference + "\"}"}});
  w.send_and_wait();
  ASSERT_EQ(w.window->_support()._last_support_bundle_reference(), kReference);

  // An accepted upload without a valid reference is a failure that keeps the HTTP status.
  w.backend.script(kSupportPath, {{.body = R"({"ok": true, "reference": "SB-1"})"}});
  w.send_and_wait();
  EXPECT_EQ(w.status(), "Support Bundle upload failed: invalid server reference. A local diagnostic copy remains available.");
  EXPECT_EQ(w.window->_support()._support_upload_diagnostics()["success"], false);
  // This flag describes the latest attempt only. The reference from the earlier success is held
  // separately and is checked again after the server error.
  EXPECT_EQ(w.window->_support()._support_upload_diagnostics()["reference_present"], false);
  EXPECT_EQ(w.window->_support()._support_upload_diagnostics()["http_status"], 200);
  ASSERT_TRUE(w.window->_support()._support_result_dialog().has_value());
  const std::string dialog = *w.window->_support()._support_result_dialog();
  EXPECT_EQ(w.tk.call({"wm", "title", dialog}), "Support Bundle upload failed");
  EXPECT_TRUE(w.button(dialog, "Copy Reference").empty());
  // Reads the script registered for the close request and runs it, which takes the title-bar path
  // without needing a window manager.
  w.tk.call({w.tk.call({"wm", "protocol", dialog, "WM_DELETE_WINDOW"})});
  EXPECT_EQ(w.tk.call({"winfo", "exists", dialog}), "0");

  // A server error: the status names the failure; the reference stays.
  w.backend.script(kSupportPath, {{.status = 500, .body = R"({"error": "down"})"}});
  w.send_and_wait();
  // Only the fixed start and end are compared; the text between them depends on the failure.
  EXPECT_TRUE(w.status().starts_with("Support Bundle upload failed: ")) << w.status();
  EXPECT_TRUE(w.status().ends_with(". A local diagnostic copy remains available.")) << w.status();
  EXPECT_EQ(w.window->_support()._last_support_bundle_reference(), kReference);
  EXPECT_EQ(w.tk.call({"wm", "title", *w.window->_support()._support_result_dialog()}), "Support Bundle upload failed");
  // Every attempt left its bundle in the diagnostics folder.
  EXPECT_EQ(w.bundles().size(), 3u);
}

TEST(SupportBundleExport, SaveBundleLocallyPutsThePathOnTheClipboard) {
  SupportWindow w;
  w.window->_diagnostics()._show_diagnostics_dialog();
  const std::string save = w.button(*w.window->_diagnostics()._diagnostics_window(), "Save Bundle Locally");
  ASSERT_FALSE(save.empty());
  EXPECT_EQ(w.tk.call({save, "cget", "-state"}), "normal");
  // The export is finished when `invoke` returns, so the file and the clipboard can be checked
  // without running the event loop.
  w.tk.call({save, "invoke"});
  const std::vector<std::filesystem::path> bundles = w.bundles();
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(w.tk.call({"clipboard", "get"}), bundles[0].string());
  EXPECT_TRUE(w.logged("Support bundle exported: " + bundles[0].string()));
  EXPECT_EQ(w.window->_support()._last_local_support_bundle_export_status(), "Support bundle exported successfully.");
  EXPECT_TRUE(w.uploads().empty());

  // A folder that cannot be made: the export fails with its error, the clipboard is kept.
  std::filesystem::remove(bundles[0]);
  // `remove` throws on a folder that is not empty, so the bundle had to go first. A plain file
  // then takes the folder's path, which blocks its creation even for a user whom permissions would
  // not stop.
  std::filesystem::remove(bundles[0].parent_path());
  test::write_file(bundles[0].parent_path(), "not a folder");
  EXPECT_FALSE(w.window->_support()._export_support_bundle_from_ui().has_value());
  EXPECT_TRUE(
      w.window->_support()._last_local_support_bundle_export_status().starts_with("Support bundle export failed: "))
      << w.window->_support()._last_local_support_bundle_export_status();
  EXPECT_TRUE(w.logged("Support local export | Support bundle export failed: "));
  // The clipboard still holds the path of the first export, though that file is gone by now.
  EXPECT_EQ(w.tk.call({"clipboard", "get"}), bundles[0].string());
}

// The bundle's diagnostics snapshot member, parsed.
Json bundled_snapshot(const std::filesystem::path& bundle) {
  int error = 0;
  zip_t* archive = zip_open(bundle.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return nullptr;
  std::string text;
  zip_stat_t st;
  // `st` is filled only when the call succeeds. Its `size` is the uncompressed length, which is
  // the room the text needs.
  if (zip_stat(archive, "diagnostics_snapshot.json", 0, &st) == 0) {
    text.resize(st.size);
    zip_file_t* file = zip_fopen(archive, "diagnostics_snapshot.json", 0);
    if (file != nullptr && st.size > 0) (void)zip_fread(file, text.data(), st.size);
    if (file != nullptr) zip_fclose(file);
  }
  // Closes the archive without writing anything back, so reading a bundle leaves it as it was.
  zip_discard(archive);
  if (text.empty()) return nullptr;
  auto parsed = pyjson::parse(text);
  return parsed.ok() ? std::move(parsed).value() : Json(nullptr);
}

TEST(SupportBundleExport, BothRoadsCarryTheRunningRecordersEvidence) {
  test::Journal journal;  // outlives the window that holds the recorder
  SupportWindow w;
  NavFmaEvidenceConfig config;
  config.simulator = "xplane";
  // The test and the window share this one recorder, so a later change through this pointer is
  // seen by the window as well.
  auto recorder = std::make_shared<test::RecordingRecorder>(config, journal);
  recorder->recorded_stats = Json{{"simulator", "xplane"}, {"observations", 4}};
  recorder->evidence_lines = "{\"schema_version\":\"flyvane_v2.nav_fma_passive.v1\",\"seq\":1}\n";
  w.window->_sensor_audit_component().recorder_slot("xplane") = recorder;
  // The JSON takes copies of the values, so the line appended further down does not alter what the
  // local export is compared with.
  const Json expected = {{"sensor_audit_lifecycle_summary", recorder->recorded_stats},
                         {"nav_fma_passive_evidence_jsonl", recorder->evidence_lines}};

  const std::optional<std::filesystem::path> local = w.window->_support()._export_support_bundle();
  ASSERT_TRUE(local.has_value()) << w.window->_support()._last_local_support_bundle_export_status();
  const Json exported = bundled_snapshot(*local);
  ASSERT_TRUE(exported.is_object());
  EXPECT_EQ(exported.at("xplane_passive_evidence"), expected);
  // No MSFS recorder: the newest stored evidence, none here.
  EXPECT_EQ(exported.at("msfs_automatic_evidence"), Json::object());

  // The upload worker takes its own snapshot of the recorder.
  recorder->evidence_lines += "{\"schema_version\":\"flyvane_v2.nav_fma_passive.v1\",\"seq\":2}\n";
  w.send_and_wait();
  std::vector<std::filesystem::path> sent;
  for (const auto& bundle : w.bundles()) {
    // The folder now holds both bundles in no fixed order, so the sent one is found by leaving out
    // the known local path.
    if (bundle != *local) sent.push_back(bundle);
  }
  ASSERT_EQ(sent.size(), 1u);
  const Json uploaded = bundled_snapshot(sent[0]);
  ASSERT_TRUE(uploaded.is_object());
  EXPECT_EQ(uploaded.at("xplane_passive_evidence").at("nav_fma_passive_evidence_jsonl"), recorder->evidence_lines);
}

TEST(SupportWindows, SupportAndFaqOpenOnceRaiseAndCloseBothWays) {
  SupportWindow w(/*accept_links=*/false);
  w.window->_support()._show_support_dialog();
  ASSERT_TRUE(w.window->_support()._support_window().has_value());
  const std::string top = *w.window->_support()._support_window();
  EXPECT_EQ(w.tk.call({"wm", "title", top}), "Support");
  EXPECT_EQ(w.tk.call({"wm", "resizable", top}), "0 0");
  EXPECT_EQ(w.status(), "");

  // A refused browser leaves the e-mail hint as an error.
  w.tk.call({w.button(top, "Email: support@flyvane.norvell.app"), "invoke"});
  // The opener was asked exactly once, with the `mailto:` address, even though it refused.
  EXPECT_EQ(w.opened, std::vector<std::string>{"mailto:support@flyvane.norvell.app"});
  EXPECT_EQ(w.status(), "Could not open email app. Please write to support@flyvane.norvell.app.");
  EXPECT_EQ(w.tk.call({*w.window->_support()._support_status_label(), "cget", "-fg"}), "#8D2A3A");

  // A second show raises the same window and keeps the status line.
  w.window->_support()._show_support_dialog();
  EXPECT_EQ(*w.window->_support()._support_window(), top);
  EXPECT_EQ(w.status(), "Could not open email app. Please write to support@flyvane.norvell.app.");

  // Title-bar close, then Close of a rebuilt window.
  w.tk.call({w.tk.call({"wm", "protocol", top, "WM_DELETE_WINDOW"})});
  EXPECT_FALSE(w.window->_support()._support_window().has_value());
  EXPECT_FALSE(w.window->_support()._support_status_label().has_value());
  EXPECT_EQ(w.tk.call({"winfo", "exists", top}), "0");
  w.window->_support()._show_support_dialog();
  const std::string second = *w.window->_support()._support_window();
  // The rebuilt window has a new path, so the checks on `second` cannot be met by remains of the
  // first window.
  EXPECT_NE(second, top);
  EXPECT_EQ(w.status(), "");  // no reference yet: an empty line
  // The destroyed window's button left the registry when the new one registered.
  for (const std::string& button : w.window->_support()._support_bundle_upload_buttons()) {
    EXPECT_EQ(w.tk.call({"winfo", "exists", button}), "1") << button;
  }
  w.tk.call({w.button(second, "Close"), "invoke"});
  EXPECT_EQ(w.tk.call({"winfo", "exists", second}), "0");

  w.window->_support()._show_faq_dialog();
  ASSERT_TRUE(w.window->_support()._faq_window().has_value());
  const std::string faq = *w.window->_support()._faq_window();
  EXPECT_EQ(w.tk.call({"wm", "title", faq}), "FAQ / Quick Start");
  EXPECT_EQ(w.tk.call({"wm", "minsize", faq}), "500 320");
  const std::string text = faq + ".shell.content.text";
  EXPECT_EQ(w.tk.call({text, "cget", "-state"}), "disabled");
  // A text widget always ends with a newline of its own; `end-1c` leaves it out. Reading works in
  // the disabled state, which only blocks changes.
  EXPECT_TRUE(w.tk.call({text, "get", "1.0", "end-1c"}).starts_with("1. Register on the website:\n"));
  w.window->_support()._show_faq_dialog();
  EXPECT_EQ(*w.window->_support()._faq_window(), faq);
  w.tk.call({w.tk.call({"wm", "protocol", faq, "WM_DELETE_WINDOW"})});
  EXPECT_FALSE(w.window->_support()._faq_window().has_value());
  EXPECT_EQ(w.tk.call({"winfo", "exists", faq}), "0");
}

TEST(SupportWindows, ASupportWindowOpenedAfterASendShowsTheReference) {
  SupportWindow w;
  w.backend.script(kSupportPath, {{.body = std::string(R"({"ok": true, "reference": ")") + kReference + "\"}"}});
  // No Support window is open during this send, so the result has to outlive the send and be there
  // for a dialog built afterwards.
  w.send_and_wait();
  w.window->_support()._show_support_dialog();
  EXPECT_EQ(w.status(), std::string("Support Bundle sent successfully. Reference: ") + kReference);
}

}  // namespace
}  // namespace flyvane_v2::launcher
