// The window's support bundles and help windows: sending a redacted bundle from a worker,
// closing the attempt on the Tk thread, the local export, the Support and FAQ windows and
// the support status line with its Send Support Bundle buttons.
#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <utility>

#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/diagnostics/support_bundle_builder.hpp"
#include "flyvane_v2/core/diagnostics/support_bundle_pruning.hpp"
#include "flyvane_v2/core/diagnostics/support_bundle_validation.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/integrations/support_bundle_upload.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_window.hpp"
#include "flyvane_v2/launcher/diagnostics/support_window.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

namespace {

constexpr std::string_view SUPPORT_UPLOAD_THREAD_NAME = "flyvane_v2_support_bundle_upload";
constexpr std::string_view SUPPORT_STATUS_ERROR_COLOUR = "#8D2A3A";
constexpr std::string_view SUPPORT_STATUS_OK_COLOUR = "#17633E";

std::string trimmed(std::string_view text) { return text::strip(text); }

// A form value "or empty": what Python's truth test calls false becomes "".
Json or_empty(const Json& value) { return pyjson::truthy(value) ? value : Json(""); }

// Returns a reference, either into the given mapping or to the shared empty object, so the mapping
// must outlive the result. Falling back to the empty object lets a caller chain lookups without
// testing each level.
const Json& mapping_member(const Json& mapping, std::string_view key) {
  static const Json empty = Json::object();
  if (!mapping.is_object()) return empty;
  const Json& value = member_or_null(mapping, key);
  return value.is_object() ? value : empty;
}

// Builds the form fields sent with the bundle. Session and telemetry values come from the snapshot
// that went into the bundle, and hash, size and member count from the validation of the finished
// file, so the fields describe what is uploaded and not the state of the window at sending time.
Json support_upload_fields(const Json& snapshot, const core::LauncherSettings& settings, const std::string& upload_id,
                           const std::string& client_version,
                           const core::diagnostics::SupportBundleValidation& validation) {
  const Json& session = mapping_member(snapshot, "session");
  const Json& telemetry = mapping_member(snapshot, "simulator_telemetry");
  const Json& selected_sim = member_or_null(telemetry, "selected_sim_var");
  Json fields = Json::object();
  fields["upload_id"] = upload_id;
  fields["client_version"] = client_version;
  fields["generated_at_utc"] = iso_time::iso_z_seconds(iso_time::now_utc());
  fields["session_id"] = or_empty(member_or_null(session, "current_session_id"));
  fields["flight_id"] = or_empty(member_or_null(session, "current_flight_id"));
  // The snapshot's simulator wins; when it is missing or empty, the mode from the settings taken
  // at the click is used instead.
  fields["sim"] = pyjson::truthy(selected_sim) ? selected_sim : Json(settings.sim_mode);
  fields["profile"] = or_empty(member_or_null(telemetry, "selected_profile_var"));
  fields["aircraft"] = or_empty(member_or_null(session, "aircraft"));
  fields["phase"] = or_empty(member_or_null(session, "current_phase"));
  fields["bundle_sha256"] = validation.sha256;
  fields["bundle_size"] = validation.size_bytes;
  fields["member_count"] = validation.member_count;
  fields["trigger"] = "manual_support_button";
  return fields;
}

// Gives failures on this side the same form as a server answer, so _complete_support_bundle_upload
// has one path for both.
integrations::SupportBundleUploadResult failed_upload_result(std::string message) {
  integrations::SupportBundleUploadResult result;
  result.ok = false;
  result.status = "failed";
  result.message = std::move(message);
  return result;
}

}  // namespace

// The initializers read context_ and not the parameter, which has been moved from. Members are
// initialized in the order of their declaration, so context_ must stay declared before
// support_status_var_. The upload diagnostics start with nulls, meaning that no attempt has been
// made yet.
SupportWindow::SupportWindow(SupportContext context)
    : context_(std::move(context)),
      support_status_var_(*context_.tk, "::flyvane::_support_status_var", TkVariable::Kind::text),
      support_upload_diagnostics_(Json{{"last_attempted_utc", nullptr},
                                       {"success", nullptr},
                                       {"reference_present", false},
                                       {"http_status", nullptr},
                                       {"bundle_size", nullptr}}) {}

// The registered Tcl commands hold lambdas that capture this, so they must be gone before the
// object is. Each removal has its own guard: one failure does not keep the others from being
// removed, and no exception may leave a destructor.
SupportWindow::~SupportWindow() {
  for (auto* commands : {&support_window_commands_, &faq_window_commands_, &support_result_commands_}) {
    for (const std::string& command : *commands) {
      try {
        context_.tk->remove_command(command);
      } catch (...) {
      }
    }
  }
}

void SupportWindow::append_log_(std::string_view line) const {
  if (context_.append_log) context_.append_log(line);
}

// ---- status line and buttons

void SupportWindow::_set_support_status(std::string_view message, bool error) {
  // The text variable, the label colour and the log are updated one after the other, and a Tk
  // failure in one does not stop the next. The variable is set even when the Support window is
  // closed; the colour needs an open label. An empty message clears the line and writes nothing to
  // the log.
  const std::string text = trimmed(message);
  try {
    support_status_var_.set(std::string_view(text));
  } catch (const std::exception&) {
  }
  if (support_status_label_) {
    try {
      context_.tk->call({*support_status_label_, "configure", "-fg",
                   std::string(error ? SUPPORT_STATUS_ERROR_COLOUR : SUPPORT_STATUS_OK_COLOUR)});
    } catch (const std::exception&) {
    }
  }
  if (!text.empty()) append_log_("Support | " + text);
}

// Passes a status through the hand-over instead of touching Tk directly. The message is moved into
// the closure because the caller's text may be gone when it runs; whether it was accepted is
// ignored.
void SupportWindow::_schedule_support_status(std::string message, bool error) {
  (void)context_.hand_over([this, message = std::move(message), error] { _set_support_status(message, error); });
}

// Drops buttons whose widgets no longer exist, then adds the new one, so the list does not grow
// each time the Support window is opened again.
void SupportWindow::_register_support_bundle_upload_button(const std::string& button) {
  std::vector<std::string> kept;
  for (const std::string& registered : support_bundle_upload_buttons_) {
    if (context_.tk->call({"winfo", "exists", registered}) == "1") kept.push_back(registered);
  }
  kept.push_back(button);
  support_bundle_upload_buttons_ = std::move(kept);
  try {
    // A button created while an upload runs must start disabled, for example when the Support
    // window is closed and opened again in the meantime.
    context_.tk->call({button, "configure", "-state", support_bundle_upload_inflight_->load() ? "disabled" : "normal"});
  } catch (const std::exception&) {
  }
}

// Switches the registered buttons and rebuilds the list on the way. A button that no longer
// exists, or whose configuration fails, is left out from then on; it is kept only after both calls
// succeed.
void SupportWindow::_set_support_bundle_upload_buttons_enabled(bool enabled) {
  std::vector<std::string> kept;
  for (const std::string& button : support_bundle_upload_buttons_) {
    try {
      if (context_.tk->call({"winfo", "exists", button}) != "1") continue;
      context_.tk->call({button, "configure", "-state", enabled ? "normal" : "disabled"});
      kept.push_back(button);
    } catch (const std::exception&) {
    }
  }
  support_bundle_upload_buttons_ = std::move(kept);
}

// ---- sending

bool SupportWindow::_support_upload_server_allowed(std::string_view server_url) {
  // A text the split cannot read (an unbalanced bracket) is refused like any other unusable address.
  const std::optional<url::UrlReference> parts = url::split(trimmed(server_url));
  if (!parts) return false;
  // An address that carries a user name, password, query or fragment is refused whatever its
  // scheme, so the tests below deal with a plain server address.
  if (!parts->user_name().value_or("").empty() || !parts->password().value_or("").empty() ||
      !parts->query.value_or("").empty() || !parts->fragment.value_or("").empty()) {
    return false;
  }
  const std::string scheme = text::to_lower(parts->scheme.value_or(""));
  const std::string host = parts->host().value_or("");
  // HTTPS is accepted for any host that is not empty. Plain HTTP passes only for the three
  // loopback spellings, which allows a server on the same machine; for another host it is refused.
  if (scheme == "https" && !host.empty()) return true;
  return scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "::1");
}

// Runs on the Tk thread in three stages: check the settings, collect the request from the window,
// then mark the attempt as running and start the worker. True means that the worker was started,
// not that the bundle arrived; the outcome comes later through _complete_support_bundle_upload.
// False is returned both for a refused click during a running upload, which leaves the status
// unchanged, and for a failed check, which explains itself in the status line.
bool SupportWindow::_send_support_bundle_from_ui() {
  if (support_bundle_upload_inflight_->load()) return false;
  const core::LauncherSettings settings = context_.collect_settings().normalized();
  const std::string server_url = trimmed(settings.server_url);
  const std::string api_key = trimmed(settings.pilot_api_key);
  // The empty address is tested before the server check, which would refuse it as well but with
  // the misleading advice to use HTTPS.
  if (server_url.empty()) {
    _set_support_status("Support Bundle not sent: server URL is not configured.", true);
    return false;
  }
  if (!_support_upload_server_allowed(server_url)) {
    _set_support_status("Support Bundle not sent: server URL must use HTTPS.", true);
    return false;
  }
  if (api_key.empty()) {
    _set_support_status("Support Bundle not sent: Flyvane API key is not configured.", true);
    return false;
  }
  const std::string upload_id = core::random_uuid4_hex();
  core::diagnostics::SupportBundleRequest request;
  // Window state is read here, before the worker exists, because the worker may not touch it. The
  // in-flight mark is not set yet, so a failure can return without undoing anything.
  try {
    request.export_dir = context_.diagnostics()._diagnostics_export_dir();
    request.snapshot = context_.diagnostics()._build_diagnostics_snapshot();
    request.current_log_text = context_.current_log_text();
    request.periodic_log_path = context_.periodic_log_path();
    request.settings_path = context_.diagnostics()._diagnostics_settings_path();
    request.pending_finish_path = context_.pending_finish_path();
    request.pending_finish_payloads = context_.diagnostics()._diagnostics_pending_finish_payloads();
    request.diagnostic_artifacts = context_.diagnostics()._msfs_beacon_diagnostic_artifacts();
  } catch (const std::exception&) {
    append_log_("Support bundle preparation failed: " + current_exception_bare_type_name());
    _set_support_status("Support Bundle upload failed: could not prepare diagnostics.", true);
    return false;
  }
  // Hands the builder the reader as a function; it captures nothing and so does not tie the
  // request to the window.
  request.read_persisted_projection = [](const std::filesystem::path& config_dir, std::string_view simulator) {
    return audit::nav_evidence::read_persisted_projection(config_dir, simulator);
  };

  // Set before the worker starts, so that a second click is refused and the worker's completion
  // cannot be overtaken by this mark.
  support_bundle_upload_inflight_->store(true);
  // A null success marks an attempt without a result yet. The time is written here and kept by the
  // completion, which changes the other four fields.
  support_upload_diagnostics_ = Json{{"last_attempted_utc", iso_time::iso_z(iso_time::now_utc())},
                                     {"success", nullptr},
                                     {"reference_present", false},
                                     {"http_status", nullptr},
                                     {"bundle_size", nullptr}};
  _set_support_bundle_upload_buttons_enabled(false);
  _set_support_status("Preparing redacted Support Bundle...", false);

  // The worker keeps only these values; it reaches the window solely through the hand-over,
  // which drops what arrives once the window is gone.
  auto schedule = context_.hand_over;
  integrations::SupportBundleUploadRequest upload;
  upload.server_url = server_url;
  upload.api_key = api_key;
  upload.user_agent = context_.app->product_name + "/" + context_.app->app_version;
  upload.ca_bundle = context_.backend_ca_bundle;
  // Weak: a recorder the window drops meanwhile is not kept alive for the upload.
  auto worker = [this, schedule, inflight = support_bundle_upload_inflight_, request = std::move(request),
                 upload = std::move(upload), settings, upload_id, client_version = context_.app->client_version,
                 add_evidence = context_.nav_evidence_snapshots()]() mutable {
    // Both helpers move their text into a closure that runs through the hand-over, so the worker
    // itself does not call append_log_ or _set_support_status.
    auto log = [this, &schedule](std::string line) {
      (void)schedule([this, line = std::move(line)] { append_log_(line); });
    };
    auto status = [this, &schedule](std::string text) {
      (void)schedule([this, text = std::move(text)] { _set_support_status(text, false); });
    };
    // Stays empty until a bundle has been built. The completion uses it to tell a failure with a
    // local copy left on disk from one without.
    std::optional<std::filesystem::path> bundle_path;
    integrations::SupportBundleUploadResult result;
    // Splits a failure in two: the log gets kind and message, while the result that reaches the
    // status line and the dialog carries the kind alone.
    auto fail = [&](const std::string& kind, const std::string& message) {
      log("Support bundle upload worker failed: " + kind + ": " + message);
      result = failed_upload_result(kind);
    };
    try {
      // Must run before the build, because it adds to the snapshot that the bundle is made from.
      add_evidence(request.snapshot);
      const Result<core::diagnostics::SupportBundleResult> built = core::diagnostics::build_support_bundle(request);
      if (!built.ok()) {
        fail(built.error().kind_name, built.error().message);
      } else {
        bundle_path = built->path;
        core::diagnostics::SupportBundleCleanup cleanup;
        // The new bundle is exempted from the cleanup, which would otherwise be free to remove the
        // file that is about to be validated and sent.
        cleanup.preserve = *bundle_path;
        const auto pruned = core::diagnostics::cleanup_support_bundle_exports(request.export_dir, cleanup);
        // A failed cleanup is logged and the upload goes on, since old exports left behind do not
        // affect the new bundle.
        if (!pruned.ok()) log("Support bundle retention cleanup skipped: " + pruned.error().kind_name);
        status("Validating Support Bundle...");
        // Checks the file as written to disk before it is sent. Its result also supplies the hash,
        // size and member count of the form fields.
        const Result<core::diagnostics::SupportBundleValidation> validation =
            core::diagnostics::validate_support_bundle(*bundle_path);
        if (!validation.ok()) {
          fail(validation.error().kind_name, validation.error().message);
        } else {
          upload.path = *bundle_path;
          upload.fields = support_upload_fields(request.snapshot, settings, upload_id, client_version, *validation);
          status("Uploading Support Bundle...");
          Result<integrations::SupportBundleUploadResult> sent = integrations::upload_support_bundle_with_retry(upload);
          if (sent.ok()) {
            result = std::move(sent).value();
          } else {
            fail(sent.error().kind_name, sent.error().message);
          }
        }
      }
    } catch (const std::exception&) {
      fail(current_exception_bare_type_name(), current_exception_text());
    }
    // Reached after success, a reported error or a caught exception alike, so each of these ends
    // in one completion. The result and path are copied into the closure because it can run after
    // the worker's locals are gone.
    const bool posted = schedule([this, result, bundle_path] { _complete_support_bundle_upload(result, bundle_path); });
    // When the hand-over refuses the closure, the completion will not run, so the worker clears
    // the mark itself. It holds its own copy of the pointer to the flag and needs no member of the
    // window for this.
    if (!posted) inflight->store(false);
  };
  try {
    support_bundle_upload_thread_ =
        std::make_unique<NamedThread>(std::string(SUPPORT_UPLOAD_THREAD_NAME), std::function<void()>(std::move(worker)), true);
  } catch (const std::exception&) {
    // No worker will ever complete this attempt: undo its marks here.
    support_bundle_upload_inflight_->store(false);
    _set_support_bundle_upload_buttons_enabled(true);
    _set_support_status("Support Bundle upload failed: could not start the upload.", true);
    return false;
  }
  return true;
}

// ---- result and local export

std::string SupportWindow::_normalize_support_bundle_reference(std::string_view value) {
  // Upper-casing first makes the check independent of case: "sb-00000000-ab12cd34" becomes
  // "SB-00000000-AB12CD34" and matches, its last part having the minimum of 8 characters. The
  // middle part is tested for eight digits and not as a calendar date. Text that does not match
  // gives an empty string, which callers treat as no reference.
  const std::string reference = text::to_upper(trimmed(value));
  static const std::regex pattern("SB-[0-9]{8}-[A-Z0-9_]{8,32}");
  return std::regex_match(reference, pattern) ? reference : std::string();
}

// Ends an attempt on the Tk thread. It frees the mark and the buttons first, so that a new attempt
// is possible whatever follows, then records the outcome and shows it in the status line and the
// dialog.
void SupportWindow::_complete_support_bundle_upload(const integrations::SupportBundleUploadResult& result,
                                                        const std::optional<std::filesystem::path>& bundle_path) {
  support_bundle_upload_inflight_->store(false);
  support_bundle_upload_thread_.reset();
  _set_support_bundle_upload_buttons_enabled(true);
  const std::string reference = _normalize_support_bundle_reference(result.reference);
  Json bundle_size = nullptr;
  if (bundle_path) {
    std::error_code error;
    // The overload with an error code does not throw, so a bundle that has been deleted or cannot
    // be read leaves the size null instead of interrupting the completion.
    const auto size = std::filesystem::file_size(*bundle_path, error);
    if (!error) bundle_size = static_cast<std::int64_t>(size);
  }
  if (!support_upload_diagnostics_.is_object()) support_upload_diagnostics_ = Json::object();
  // Success needs both a positive answer and a valid reference, the same condition that selects
  // the message below.
  support_upload_diagnostics_["success"] = result.ok && !reference.empty();
  support_upload_diagnostics_["reference_present"] = !reference.empty();
  support_upload_diagnostics_["http_status"] = result.http_status ? Json(*result.http_status) : Json(nullptr);
  support_upload_diagnostics_["bundle_size"] = bundle_size;
  if (result.ok && !reference.empty()) {
    // Kept so that a Support window opened later can show the reference again.
    last_support_bundle_reference_ = reference;
    _set_support_status("Support Bundle sent successfully. Reference: " + reference, false);
    _show_support_bundle_result_dialog(true, reference);
    return;
  }
  // A positive answer without a usable reference is reported as a failure with its own text.
  // Otherwise the result's message is used, with "request failed" when that is empty.
  std::string failure = result.ok ? std::string("invalid server reference") : result.message;
  if (failure.empty()) failure = "request failed";
  _set_support_status("Support Bundle upload failed: " + failure +
                          (bundle_path ? ". A local diagnostic copy remains available." : "."),
                      true);
  _show_support_bundle_result_dialog(false, {}, failure);
}

// Shows the outcome in its own dialog, replacing an earlier one that is still open. If building it
// fails at some step, the same title and body are shown in a plain Tk message box, so the pilot
// still sees the reference or the reason.
void SupportWindow::_show_support_bundle_result_dialog(bool success, const std::string& reference,
                                                           const std::string& message) {
  if (context_.tk == nullptr) return;
  tk::Interp& tk = *context_.tk;
  WindowKit& kit = context_.kit();
  const std::string title = success ? "Support Bundle sent" : "Support Bundle upload failed";
  const std::string body =
      success ? "Your diagnostic bundle was uploaded successfully.\n\nReference: " + reference
              : "Your diagnostic bundle could not be uploaded.\n\n" + trimmed(message.empty() ? "Request failed." : message);
  try {
    if (support_result_dialog_ && tk.call({"winfo", "exists", *support_result_dialog_}) == "1") {
      tk.call({"destroy", *support_result_dialog_});
    }
    // The commands of the previous dialog are removed here and not when it closes, because its OK
    // button runs one of them at that moment.
    for (const std::string& command : support_result_commands_) tk.remove_command(command);
    support_result_commands_.clear();
    // Kept in a member because the copy button reads it long after this call, and its parameter,
    // are gone.
    support_result_reference_ = reference;
    const std::string panel(COLOR_PANEL);
    const std::string dialog = kit.child_name(".", "support_result");
    tk.call({"toplevel", dialog});
    // Recorded as soon as the toplevel exists, so the next result can destroy it even if a later
    // step here fails.
    support_result_dialog_ = dialog;
    tk.call({"wm", "title", dialog, title});
    tk.call({dialog, "configure", "-bg", panel});
    tk.call({"wm", "resizable", dialog, "0", "0"});
    tk.call({"wm", "transient", dialog, "."});
    const std::string shell = dialog + ".shell";
    tk.call({"frame", shell, "-bg", panel, "-padx", "18", "-pady", "16"});
    tk.call({"pack", shell, "-fill", "both", "-expand", "1"});
    tk.call({"label", shell + ".heading", "-text", title, "-font", kit.font(12, "bold"), "-fg",
             std::string(COLOR_TEXT_BRIGHT), "-bg", panel});
    tk.call({"pack", shell + ".heading", "-anchor", "w"});
    tk.call({"label", shell + ".body", "-text", body, "-font", kit.font(10), "-fg", std::string(COLOR_TEXT),
             "-bg", panel, "-justify", "left", "-wraplength", "430"});
    tk.call({"pack", shell + ".body", "-anchor", "w", "-pady", "10 14"});
    const std::string row = shell + ".buttons";
    tk.call({"frame", row, "-bg", panel});
    tk.call({"pack", row, "-anchor", "e"});
    if (success) {
      support_result_commands_.push_back(tk.add_command([this](const std::vector<std::string>&) {
        if (!_copy_text_to_clipboard(support_result_reference_)) {
          if (context_.show_clipboard_warning) {
            context_.show_clipboard_warning("Clipboard", "Could not copy the Support Bundle reference.");
          }
        }
        return std::string();
      }));
      tk.call({"pack", kit.script_button(row, "Copy Reference", support_result_commands_.back(), {.accent = true}),
               "-side", "left"});
    }
    // The OK button and the window's close box share this command. The slot is cleared before the
    // destroy call, so it does not go on naming the dialog if that call fails.
    support_result_commands_.push_back(tk.add_command([this, dialog](const std::vector<std::string>&) {
      support_result_dialog_.reset();
      try {
        context_.tk->call({"destroy", dialog});
      } catch (const std::exception&) {
      }
      return std::string();
    }));
    tk.call({"pack", kit.script_button(row, "OK", support_result_commands_.back()), "-side", "left", "-padx",
             "8 0"});
    tk.call({"wm", "protocol", dialog, "WM_DELETE_WINDOW", support_result_commands_.back()});
    // Lets Tk process the pending layout before the grab, which Tk refuses for a window that is
    // not viewable.
    tk.call({"update", "idletasks"});
    try {
      tk.call({"grab", "set", dialog});
    } catch (const std::exception&) {
      // Not yet mapped by the window manager: the dialog still shows, without the grab.
    }
    tk.call({"focus", "-force", dialog});
  } catch (const std::exception&) {
    try {
      tk.call({"tk_messageBox", "-parent", ".", "-title", title, "-message", body, "-icon", success ? "info" : "error"});
    } catch (const std::exception&) {
    }
  }
}

bool SupportWindow::_copy_text_to_clipboard(std::string_view value) {
  if (context_.tk == nullptr) return false;
  try {
    // Append adds to what this application already placed on the clipboard, so the old content is
    // cleared first. The "--" ends the options, so a value starting with a dash is taken as text.
    context_.tk->call({"clipboard", "clear"});
    context_.tk->call({"clipboard", "append", "--", std::string(value)});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Builds a bundle in the calling thread and keeps it on disk; nothing is uploaded. It fills the
// same request fields as _send_support_bundle_from_ui but needs neither server address nor API
// key, and it leaves the upload mark alone. Success and failure both replace the stored export
// status, and a failure gives an empty path.
std::optional<std::filesystem::path> SupportWindow::_export_support_bundle() {
  auto failed = [this](const std::string& kind, const std::string& message) {
    last_local_support_bundle_export_status_ = "Support bundle export failed: " + kind + ": " + message;
    append_log_("Support local export | " + last_local_support_bundle_export_status_);
    return std::optional<std::filesystem::path>();
  };
  try {
    core::diagnostics::SupportBundleRequest request;
    request.diagnostic_artifacts = context_.diagnostics()._msfs_beacon_diagnostic_artifacts();
    request.snapshot = context_.diagnostics()._build_diagnostics_snapshot();
    // Added before the build, as in the upload worker, because the builder takes the snapshot as
    // it is then.
    context_.nav_evidence_snapshots()(request.snapshot);
    request.export_dir = context_.diagnostics()._diagnostics_export_dir();
    request.current_log_text = context_.current_log_text();
    request.periodic_log_path = context_.periodic_log_path();
    request.settings_path = context_.diagnostics()._diagnostics_settings_path();
    request.pending_finish_path = context_.pending_finish_path();
    request.pending_finish_payloads = context_.diagnostics()._diagnostics_pending_finish_payloads();
    request.read_persisted_projection = [](const std::filesystem::path& config_dir, std::string_view simulator) {
      return audit::nav_evidence::read_persisted_projection(config_dir, simulator);
    };
    const Result<core::diagnostics::SupportBundleResult> built = core::diagnostics::build_support_bundle(request);
    if (!built.ok()) return failed(built.error().kind_name, built.error().message);
    last_local_support_bundle_export_status_ = "Support bundle exported successfully.";
    append_log_("Support bundle exported: " + built->path.string());
    return built->path;
  } catch (const std::exception&) {
    return failed(current_exception_bare_type_name(), current_exception_text());
  }
}

std::optional<std::filesystem::path> SupportWindow::_export_support_bundle_from_ui() {
  std::optional<std::filesystem::path> path = _export_support_bundle();
  // The clipboard is a convenience: if it fails, the export still counts and the path is returned.
  if (path) (void)_copy_text_to_clipboard(path->string());
  return path;
}

// ---- contact links, Support and FAQ windows

bool SupportWindow::_open_support_contact(std::string_view url, std::string_view label,
                                              std::string_view failure_hint) {
  // A missing opener and one that reports failure are treated alike: the status line shows the
  // hint, which names the address so that the pilot can use it by hand.
  if (context_.open_external_url && context_.open_external_url(url, label)) {
    _set_support_status("Opened " + std::string(label) + ".", false);
    return true;
  }
  _set_support_status(failure_hint, true);
  return false;
}

bool SupportWindow::_open_support_email() {
  return _open_support_contact("mailto:" + std::string(SUPPORT_EMAIL), "Support email",
                               "Could not open email app. Please write to " + std::string(SUPPORT_EMAIL) + ".");
}

bool SupportWindow::_open_support_telegram() {
  return _open_support_contact(SUPPORT_TELEGRAM_URL, "Support Telegram",
                               "Could not open Telegram link. Please open " + std::string(SUPPORT_TELEGRAM_URL) +
                                   " manually.");
}

bool SupportWindow::_open_buy_me_a_coffee() {
  // Reports the result to the caller alone and leaves the status line, which belongs to support,
  // unchanged.
  return context_.open_external_url && context_.open_external_url(BUY_ME_A_COFFEE_URL, "Buy Me a Coffee");
}

namespace {

// Raises and focuses an open window; false when the slot names none that still exists.
bool raise_existing(tk::Interp& tk, const std::optional<std::string>& window) {
  if (!window) return false;
  // An error while asking counts as no window, so the caller builds a new one.
  try {
    if (tk.call({"winfo", "exists", *window}) != "1") return false;
  } catch (const std::exception&) {
    return false;
  }
  // The window is known to exist by now. A failure to raise it still answers true, otherwise the
  // caller would open a second one beside it.
  try {
    tk.call({"raise", *window});
    tk.call({"focus", "-force", *window});
  } catch (const std::exception&) {
  }
  return true;
}

// Title, size and background of a help window, transient for the main window when the
// window manager lets it be; answers its shell frame, placed.
std::string dress_help_window(tk::Interp& tk, const std::string& window, const std::string& title,
                              const std::string& geometry, const std::string& margin) {
  const std::string panel(core::CockpitLauncherConstants::COLOR_PANEL);
  tk.call({"wm", "title", window, title});
  tk.call({window, "configure", "-bg", panel});
  tk.call({"wm", "geometry", window, geometry});
  try {
    tk.call({"wm", "transient", window, "."});
  } catch (const std::exception&) {
  }
  const std::string shell = window + ".shell";
  tk.call({"frame", shell, "-bg", panel, "-padx", margin, "-pady", margin});
  tk.call({"pack", shell, "-fill", "both", "-expand", "1"});
  return shell;
}

}  // namespace

// Opens the Support window or raises the one already open. Status text and commands are renewed
// only when a window is built, so raising an open one keeps its current status line.
void SupportWindow::_show_support_dialog() {
  tk::Interp& tk = *context_.tk;
  if (raise_existing(tk, support_window_)) return;
  support_status_var_.set(std::string_view(last_support_bundle_reference_.empty()
                                               ? std::string()
                                               : "Support Bundle sent successfully. Reference: " +
                                                     last_support_bundle_reference_));
  WindowKit& kit = context_.kit();
  // The commands of the previous window are removed here and not in close_support_window, because
  // closing is itself run by one of them. This must come before the new commands are added to the
  // same list.
  for (const std::string& command : support_window_commands_) tk.remove_command(command);
  support_window_commands_.clear();
  // Registers an action as a Tcl command and returns a copy of its name, which stays valid while
  // the list grows. Names kept in the list are the ones that the next opening or the destructor
  // removes.
  auto command = [&](std::function<void()> action) {
    support_window_commands_.push_back(tk.add_command([action = std::move(action)](const std::vector<std::string>&) {
      action();
      return std::string();
    }));
    return support_window_commands_.back();
  };
  const std::string panel(COLOR_PANEL), text(COLOR_TEXT), bright(COLOR_TEXT_BRIGHT);
  const std::string window = kit.child_name(".", "support");
  tk.call({"toplevel", window});
  // The slot is set right after the window is made, so _show_support_dialog finds it again and
  // close_support_window can destroy it.
  support_window_ = window;
  tk.call({"wm", "resizable", window, "0", "0"});
  const std::string shell = dress_help_window(tk, window, "Support", "560x380", "16");
  tk.call({"label", shell + ".heading", "-text", "Need help with Flyvane v2?", "-font", kit.font(12, "bold"),
           "-fg", bright, "-bg", panel});
  tk.call({"pack", shell + ".heading", "-anchor", "w"});
  tk.call({"label", shell + ".choose", "-text", "Choose one support channel:", "-font", kit.font(10), "-fg",
           text, "-bg", panel});
  tk.call({"pack", shell + ".choose", "-anchor", "w", "-pady", "6 10"});
  const std::string actions = shell + ".actions";
  tk.call({"frame", actions, "-bg", panel});
  tk.call({"pack", actions, "-anchor", "w"});
  tk.call({"pack",
           kit.script_button(actions, "Email: " + std::string(SUPPORT_EMAIL),
                                      command([this] { (void)_open_support_email(); })),
           "-anchor", "w"});
  tk.call({"pack",
           kit.script_button(actions, "Telegram: " + std::string(SUPPORT_TELEGRAM_HANDLE),
                                      command([this] { (void)_open_support_telegram(); })),
           "-anchor", "w", "-pady", "8 0"});
  tk.call({"pack", kit.script_button(actions, "Diagnostics", command([this] {
                                                context_.diagnostics()._show_diagnostics_dialog();
                                              })),
           "-anchor", "w", "-pady", "8 0"});
  tk.call({"label", shell + ".describe", "-text",
           "Creates a redacted diagnostics bundle and sends it securely to Flyvane Support.", "-font",
           kit.font(9), "-fg", text, "-bg", panel, "-wraplength", "470", "-justify", "left"});
  tk.call({"pack", shell + ".describe", "-anchor", "w", "-pady", "10 0"});
  const std::string send =
      kit.script_button(actions, "Send Support Bundle",
                                 command([this] { (void)_send_support_bundle_from_ui(); }), {.danger = true});
  tk.call({"pack", send, "-anchor", "w", "-pady", "8 0"});
  // Registering also gives the button its first state, disabled if an upload is running, and lets
  // the completion enable it again.
  _register_support_bundle_upload_button(send);
  const std::string status = shell + ".status";
  // The label is bound to the status variable, so later messages appear without touching the
  // widget; its path is stored below because the colour has to be set on it directly.
  tk.call({"label", status, "-textvariable", support_status_var_.name(), "-font", kit.font(9, "bold"), "-fg",
           text, "-bg", panel, "-wraplength", "440", "-justify", "left"});
  tk.call({"pack", status, "-anchor", "w", "-pady", "12 0"});
  support_status_label_ = status;
  // One command serves the Close button and the window's own close box, so both ways clear the
  // slots.
  const std::string close = command([this] { close_support_window(); });
  tk.call({"pack", kit.script_button(shell, "Close", close), "-anchor", "e", "-pady", "12 0"});
  tk.call({"wm", "protocol", window, "WM_DELETE_WINDOW", close});
}

// The slots are cleared before the destroy call, so even if that fails the next opening builds a
// new window and status messages no longer address the old label. A second call finds no window
// and returns.
void SupportWindow::close_support_window() {
  const std::optional<std::string> window = support_window_;
  support_window_.reset();
  support_status_label_.reset();
  if (!window) return;
  try {
    context_.tk->call({"destroy", *window});
  } catch (const std::exception&) {
  }
}

void SupportWindow::_show_faq_dialog() {
  tk::Interp& tk = *context_.tk;
  if (raise_existing(tk, faq_window_)) return;
  WindowKit& kit = context_.kit();
  // Old commands go when the next window is built, since close_faq_window runs from inside one of
  // them.
  for (const std::string& command : faq_window_commands_) tk.remove_command(command);
  faq_window_commands_.clear();
  faq_window_commands_.push_back(tk.add_command([this](const std::vector<std::string>&) {
    close_faq_window();
    return std::string();
  }));
  const std::string panel(COLOR_PANEL), bright(COLOR_TEXT_BRIGHT), card(COLOR_CARD);
  const std::string window = kit.child_name(".", "faq");
  tk.call({"toplevel", window});
  faq_window_ = window;
  tk.call({"wm", "minsize", window, "500", "320"});
  tk.call({"wm", "resizable", window, "1", "1"});
  const std::string shell = dress_help_window(tk, window, std::string(FAQ_QUICK_START_TITLE), "620x420", "14");
  tk.call({"label", shell + ".heading", "-text", std::string(FAQ_QUICK_START_TITLE), "-font",
           kit.font(12, "bold"), "-fg", bright, "-bg", panel});
  tk.call({"pack", shell + ".heading", "-anchor", "w", "-pady", "0 8"});
  const std::string content = shell + ".content";
  tk.call({"frame", content, "-bg", card, "-bd", "0", "-highlightthickness", "1", "-highlightbackground",
           std::string(COLOR_BORDER)});
  // The Close button and the scrollbar are packed before what expands, so that the text's
  // own request never pushes them out of the window.
  tk.call({"pack", kit.script_button(shell, "Close", faq_window_commands_.back()), "-side", "bottom",
           "-anchor", "e", "-pady", "10 0"});
  tk.call({"pack", content, "-fill", "both", "-expand", "1"});
  const std::string text = content + ".text", scrollbar = content + ".scroll";
  // Scrollbar and text name each other: the scrollbar moves the view, and the text reports its
  // position back through -yscrollcommand. Leaving out either side would stop dragging or the
  // slider's own movement.
  tk.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command", text + " yview"});
  tk.call({"text", text, "-wrap", "word", "-bg", card, "-fg", bright, "-insertbackground", bright, "-relief", "flat",
           "-bd", "0", "-padx", "10", "-pady", "10", "-font", kit.font(10), "-yscrollcommand",
           scrollbar + " set"});
  tk.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
  tk.call({"pack", text, "-side", "left", "-fill", "both", "-expand", "1"});
  // The text goes in before the widget is disabled, because a disabled Tk text widget ignores
  // insertions.
  tk.call({text, "insert", "1.0", std::string(FAQ_QUICK_START_TEXT)});
  tk.call({text, "configure", "-state", "disabled"});
  tk.call({"wm", "protocol", window, "WM_DELETE_WINDOW", faq_window_commands_.back()});
}

// Works like close_support_window: the slot is emptied first, so _show_faq_dialog can open a new
// window even if destroying the old one fails.
void SupportWindow::close_faq_window() {
  const std::optional<std::string> window = faq_window_;
  faq_window_.reset();
  if (!window) return;
  try {
    context_.tk->call({"destroy", *window});
  } catch (const std::exception&) {
  }
}

}  // namespace flyvane_v2::launcher
