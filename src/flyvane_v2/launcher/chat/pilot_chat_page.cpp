// The Chat page: header with the state badge, the tools row (older history and the feedback
// line), the scrolling message list and the composer; sending, older history, reports and the
// message cards. Texts from the server reach Tk only as single words.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/chat/chat_frames.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/chat/pilot_chat_window.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/dialogs.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

using C = core::CockpitLauncherConstants;

std::string colour(std::string_view c) { return std::string(c); }

struct CodeText {
  std::string_view code, text;
};

// Texts for the codes of a refused message, shared by the check while typing and by a refused
// send. The limits are written out here, while the counter takes its limit from
// core::MESSAGE_MAX_CHARS, so a changed limit has to be changed in both places.
constexpr CodeText kValidationTexts[] = {
    {"text_too_long", "Message exceeds 500 characters."},
    {"text_too_many_bytes", "Message exceeds 2,000 UTF-8 bytes."},
    {"text_too_many_newlines", "Message exceeds 8 newlines."},
    {"text_control_character", "Message contains an unsupported control character."},
    {"text_bidi_control", "Message contains an unsupported bidirectional control."},
};
constexpr CodeText kSendOnlyTexts[] = {
    {"not_sendable", "Send is unavailable while disconnected or muted."},
    {"command_queue_full", "Chat is busy. Please try again."},
};

// A code without a row gives nullopt instead of a default text, because the two callers go on
// differently: send_text tries its second table, and the composer check puts in its own general
// sentence.
std::optional<std::string_view> validation_text(std::string_view code) {
  for (const auto& row : kValidationTexts) {
    if (row.code == code) return row.text;
  }
  return std::nullopt;
}

// Looks in the validation texts first, then in the send-only ones. A missing code and an unknown
// code end in the same general sentence, so a refused send still has a text to show.
std::string_view send_text(const std::optional<std::string>& code) {
  if (!code) return "Message could not be sent.";
  if (const auto text = validation_text(*code)) return *text;
  for (const auto& row : kSendOnlyTexts) {
    if (row.code == *code) return row.text;
  }
  return "Message could not be sent.";
}

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The text after the date carries a zone offset ("+01:00", "-0500", or "Z" made "+00:00").
bool has_zone_offset(std::string_view text) {
  if (text.size() <= 10) return false;
  // Skips the ten characters of the date and the separator after them; the date's own hyphens
  // would otherwise count as a negative offset. For a text ending in 09:05:00+01:00 the search
  // sees just that part and finds the plus.
  const std::string_view time = text.substr(11);
  return time.find('+') != std::string_view::npos || time.find('-') != std::string_view::npos;
}

// The cards' fonts, as named fonts: a font that only the cards use would be freed with the
// cards at every rebuild and looked up again through fontconfig for the next one, which is
// most of a rebuild's cost; a named font stays allocated.
constexpr const char* kAuthorFont = "flyvaneChatAuthor";
constexpr const char* kBadgeFont = "flyvaneChatBadge";
constexpr const char* kTimeFont = "flyvaneChatTime";
constexpr const char* kBodyFont = "flyvaneChatBody";
constexpr const char* kRemovedFont = "flyvaneChatRemoved";

// Creates a named font, or sets it anew if the name exists, with the family the kit uses at this
// size. An empty weight becomes normal, since Tk accepts just normal or bold.
void define_card_font(tk::Interp& tk, WindowKit& kit, const char* name, int size, std::string_view weight,
                      bool italic) {
  // The kit's font is a Tcl list with the family first. Letting Tcl's lindex take it apart keeps a
  // family name with blanks in one piece.
  const std::vector<std::string> options{"-family",
                                         tk.call({"lindex", kit.font(size), "0"}),
                                         "-size",
                                         std::to_string(size),
                                         "-weight",
                                         weight.empty() ? std::string("normal") : std::string(weight),
                                         "-slant",
                                         italic ? "italic" : "roman"};
  std::vector<std::string> words{"font", "create", name};
  words.insert(words.end(), options.begin(), options.end());
  try {
    tk.call(words);
  } catch (const tk::TclError&) {
    words[1] = "configure";  // a page built before on this interpreter defined it
    tk.call(words);
  }
}

}  // namespace

// ---- building the page ---------------------------------------------------------------------

std::string PilotChatWindow::_build_chat_page(const std::string& parent) {
  // Builds the page from the top down and stores widget paths in widgets_, through which the other
  // methods reach them. Commands made with command() or add_command capture this object and are
  // recorded in commands_, so that the destructor can remove them. A Tk error while building isn't
  // caught here and goes to the caller.
  auto& tk = *w_.tk;
  auto& kit = *w_.kit;
  const std::string panel = colour(C::COLOR_PANEL), card = colour(C::COLOR_CARD), deep = colour(C::COLOR_CARD_DEEP),
                    border = colour(C::COLOR_BORDER), text = colour(C::COLOR_TEXT),
                    bright = colour(C::COLOR_TEXT_BRIGHT);
  define_card_font(tk, kit, kAuthorFont, 9, "bold", false);
  define_card_font(tk, kit, kBadgeFont, 7, "bold", false);
  define_card_font(tk, kit, kTimeFont, 8, {}, false);
  define_card_font(tk, kit, kBodyFont, 9, {}, false);
  define_card_font(tk, kit, kRemovedFont, 9, {}, true);
  const std::string page = kit.child_name(parent, "chat");
  tk.call({"frame", page, "-bg", panel});
  widgets_.page = page;
  // Each new label and button first takes Tk's default font before its own is set; this
  // label, never shown, keeps that font allocated between rebuilds of the list.
  tk.call({"label", kit.child_name(page, "fonts")});

  // A card of the page: its background, padding and a one-pixel border.
  const auto bordered = [&](const std::string& stem, const char* padx, const char* pady) {
    const std::string frame = kit.child_name(page, stem);
    tk.call({"frame", frame, "-bg", card, "-padx", padx, "-pady", pady, "-bd", "0", "-highlightthickness", "1",
             "-highlightbackground", border, "-highlightcolor", border});
    return frame;
  };
  const std::string header = bordered("header", "12", "10");
  tk.call({"pack", header, "-fill", "x", "-pady", "0 6"});
  const std::string header_text = kit.child_name(header, "text");
  tk.call({"frame", header_text, "-bg", card});
  tk.call({"pack", header_text, "-side", "left", "-fill", "x", "-expand", "1"});
  const std::string title = kit.child_name(header_text, "title");
  tk.call({"label", title, "-text", "Pilot Lounge", "-bg", card, "-fg", bright, "-font", kit.font(13, "bold"),
           "-anchor", "w"});
  tk.call({"pack", title, "-anchor", "w"});
  const std::string subtitle = kit.child_name(header_text, "subtitle");
  tk.call({"label", subtitle, "-text", "Shared plain-text chat for authenticated Flyvane pilots", "-bg", card, "-fg",
           text, "-font", kit.font(9), "-anchor", "w"});
  tk.call({"pack", subtitle, "-anchor", "w", "-pady", "2 0"});
  const std::string badge = kit.child_name(header, "state");
  tk.call({"label", badge, "-textvariable", w_.vars.state, "-bg", deep, "-fg", bright, "-font", kit.font(9, "bold"),
           "-padx", "9", "-pady", "5"});
  tk.call({"pack", badge, "-side", "right", "-padx", "8 0"});
  widgets_.state_badge = badge;

  const std::string tools = kit.child_name(page, "tools");
  tk.call({"frame", tools, "-bg", panel});
  tk.call({"pack", tools, "-fill", "x", "-pady", "0 5"});
  const std::string older = kit.button(tools, "Load older messages", [this] { (void)_load_older_pilot_chat_messages(); });
  tk.call({older, "configure", "-state", "disabled"});
  tk.call({"pack", older, "-side", "left"});
  widgets_.load_older_button = older;
  const std::string feedback = kit.child_name(tools, "feedback");
  tk.call({"label", feedback, "-textvariable", w_.vars.feedback, "-bg", panel, "-fg", text, "-font", kit.font(9),
           "-anchor", "w", "-justify", "left"});
  tk.call({"pack", feedback, "-side", "left", "-fill", "x", "-expand", "1", "-padx", "10 0"});
  widgets_.feedback_label = feedback;

  const std::string shell = bordered("messages", "0", "0");
  tk.call({"pack", shell, "-fill", "both", "-expand", "1"});
  const std::string scrollbar = kit.child_name(shell, "scroll");
  const std::string canvas = kit.child_name(shell, "canvas");
  // Scroll commands are widget paths of our own making: Tk appends its words to them.
  tk.call({"scrollbar", scrollbar, "-orient", "vertical", "-command", canvas + " yview"});
  // A small requested height: the list takes what the page has left, so that a short window
  // squeezes the list, never the composer packed below it.
  tk.call({"canvas", canvas, "-bg", card, "-highlightthickness", "0", "-bd", "0", "-height", "120",
           "-yscrollcommand", scrollbar + " set"});
  // The packer hands out space in packing order, so the scrollbar goes first and keeps its width
  // when the page becomes narrow.
  tk.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
  tk.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", "1"});
  const std::string frame = kit.child_name(canvas, "list");
  tk.call({"frame", frame, "-bg", card, "-padx", "8", "-pady", "8"});
  // A canvas scrolls only its own items, so the frame with the cards is embedded as a window item.
  // The call returns the item's number, needed later to set its width.
  const std::string item = tk.call({canvas, "create", "window", "0", "0", "-window", frame, "-anchor", "nw"});
  widgets_.messages_canvas = canvas;
  widgets_.messages_frame = frame;
  widgets_.messages_window = std::strtoll(item.c_str(), nullptr, 10);
  const std::string empty = kit.child_name(frame, "empty");
  tk.call({"label", empty, "-text", "No messages yet.", "-bg", card, "-fg", text, "-font", kit.font(10), "-pady", "20"});
  tk.call({"pack", empty, "-fill", "x"});
  widgets_.empty_label = empty;
  // When cards come or go the frame changes size, and the scroll region has to follow, or the
  // scrollbar would stop at the old height. Errors are dropped, so an event during the teardown of
  // the widgets goes unnoticed.
  const std::string frame_configure = command([this] {
    try {
      w_.tk->call({*widgets_.messages_canvas, "configure", "-scrollregion",
                   w_.tk->call({*widgets_.messages_canvas, "bbox", "all"})});
    } catch (...) {
    }
  });
  tk.call({"bind", frame, "<Configure>", frame_configure});
  // Keeps the embedded frame as wide as the canvas, so the cards fill the width of the list. It
  // registers directly with add_command because command() drops the arguments, and the width
  // arrives as one.
  const std::string canvas_configure = w_.tk->add_command([this](const std::vector<std::string>& words) {
    try {
      // Tk fills in %w with the new width. A width of 0 ends up as 1 through the max below, and so
      // does unreadable text, for which strtol gives 0.
      const long width = words.empty() ? 1 : std::strtol(words.front().c_str(), nullptr, 10);
      w_.tk->call({*widgets_.messages_canvas, "itemconfigure", std::to_string(*widgets_.messages_window), "-width",
                   std::to_string(std::max(1L, width))});
    } catch (...) {
    }
    return std::string();
  });
  commands_.push_back(canvas_configure);
  tk.call({"bind", canvas, "<Configure>", canvas_configure + " %w"});
  kit.register_scroll_canvas(canvas, shell);

  const std::string composer = bordered("composer", "10", "8");
  tk.call({"pack", composer, "-fill", "x", "-pady", "6 0"});
  const std::string top = kit.child_name(composer, "top");
  tk.call({"frame", top, "-bg", card});
  tk.call({"pack", top, "-fill", "x"});
  const std::string caption = kit.child_name(top, "caption");
  tk.call({"label", caption, "-text", "Message", "-bg", card, "-fg", bright, "-font", kit.font(9, "bold")});
  tk.call({"pack", caption, "-side", "left"});
  const std::string counter = kit.child_name(top, "counter");
  tk.call({"label", counter, "-textvariable", w_.vars.counter, "-bg", card, "-fg", text, "-font", kit.font(8)});
  tk.call({"pack", counter, "-side", "right"});
  widgets_.counter_label = counter;
  const std::string input = kit.child_name(composer, "text");
  tk.call({"text", input, "-height", "3", "-wrap", "word", "-bg", colour(C::COLOR_INPUT), "-fg", bright,
           "-insertbackground", bright, "-relief", "flat", "-bd", "0", "-highlightthickness", "1",
           "-highlightbackground", border, "-highlightcolor", border, "-font", kit.font(10), "-undo", "0"});
  tk.call({"pack", input, "-fill", "x", "-pady", "5 6"});
  widgets_.composer = input;
  // Bound to the release of the key, because at the press Tk has not yet put the character into
  // the text, and the counter would be one behind.
  tk.call({"bind", input, "<KeyRelease>", command([this] { _on_pilot_chat_composer_changed(); })});
  // Ctrl+Enter sends; "break" keeps Tk from inserting the line break.
  tk.call({"bind", input, "<Control-Return>", command([this] { (void)_on_pilot_chat_ctrl_enter(); }) + "; break"});
  const std::string actions = kit.child_name(composer, "actions");
  tk.call({"frame", actions, "-bg", card});
  tk.call({"pack", actions, "-fill", "x"});
  const std::string hint = kit.child_name(actions, "hint");
  tk.call({"label", hint, "-text", "Plain text only \u00B7 Ctrl+Enter to send", "-bg", card, "-fg", text, "-font",
           kit.font(8)});
  tk.call({"pack", hint, "-side", "left"});
  const std::string send =
      kit.button(actions, "Send", [this] { (void)_send_pilot_chat_message(); }, ButtonLook{.accent = true});
  tk.call({send, "configure", "-state", "disabled"});
  tk.call({"pack", send, "-side", "right"});
  widgets_.send_button = send;

  // One command serves every card's Report button, whose script adds the card's id: the
  // list is rebuilt whole on every poll that changed it.
  report_command_ = w_.tk->add_command([this](const std::vector<std::string>& words) {
    if (!words.empty()) (void)_report_pilot_chat_message(std::strtoll(words.front().c_str(), nullptr, 10), true);
    return std::string();
  });
  commands_.push_back(*report_command_);
  return page;
}

// ---- composer and sending ------------------------------------------------------------------

std::string PilotChatWindow::_pilot_chat_composer_text() const {
  if (!widgets_.composer) return {};
  try {
    // A Tk text widget always ends with a newline of its own; end-1c leaves it out, so an
    // untouched composer gives an empty string and not one newline.
    return w_.tk->call({*widgets_.composer, "get", "1.0", "end-1c"});
  } catch (...) {
    return {};
  }
}

void PilotChatWindow::_on_pilot_chat_composer_changed() { _update_pilot_chat_send_state(); }

std::string PilotChatWindow::_on_pilot_chat_ctrl_enter() {
  (void)_send_pilot_chat_message();
  return "break";
}

// Brings the counter, the Send button and the feedback line in step with the composer. It runs
// after key releases, state events and send attempts, since each of these can change whether
// sending is possible. An empty composer shows 0 and a disabled button but no complaint.
void PilotChatWindow::_update_pilot_chat_send_state() {
  const std::string raw = _pilot_chat_composer_text();
  try {
    // Counts code points, not bytes: an accented letter stored as one code point adds 1 here
    // although it takes two or more bytes in UTF-8. The raw text is counted, before
    // normalize_message_text sees it.
    w_.tk->set_var(w_.vars.counter, std::to_string(text::code_point_count(raw)) + " / " + std::to_string(core::MESSAGE_MAX_CHARS));
  } catch (...) {
  }
  bool valid = false;
  std::optional<std::string> validation_error;
  if (!raw.empty()) {
    try {
      (void)core::normalize_message_text(std::string_view(raw));
      valid = true;
    } catch (const core::ChatValidationError& error) {
      validation_error = error.code();
    }
  }
  // The order matters: client_ is tested before it is used, as it is empty until _start_pilot_chat
  // has built it and again after _stop_pilot_chat.
  const bool sendable = valid && client_ && client_->state() == core::STATE_CONNECTED && !client_->muted();
  if (widgets_.send_button) quiet_call({*widgets_.send_button, "configure", "-state", sendable ? "normal" : "disabled"});
  if (validation_error && !raw.empty()) {
    set_feedback(validation_text(*validation_error).value_or("Message is not valid plain text."));
  }
}

// Sends the composer's text and returns whether the client accepted it. Acceptance draws nothing
// yet; the card appears when a message event brings it through the drain.
bool PilotChatWindow::_send_pilot_chat_message() {
  if (!client_) {
    set_feedback("Chat is not connected.");
    return false;
  }
  const core::ChatSendResult result = client_->send_message(Json(_pilot_chat_composer_text()));
  if (!result.accepted) {
    set_feedback(send_text(result.error_code));
    // The composer keeps its text for correction. If that text fails validation, this call
    // replaces the feedback set above with the validation text.
    _update_pilot_chat_send_state();
    return false;
  }
  // Deleting by script sends no key event, so the counter and the button are brought up to date by
  // the explicit call below.
  if (widgets_.composer) quiet_call({*widgets_.composer, "delete", "1.0", "end"});
  set_feedback("Message submitted.");
  _update_pilot_chat_send_state();
  return true;
}

bool PilotChatWindow::_load_older_pilot_chat_messages() {
  const Json before = next_before_id_ ? Json(*next_before_id_) : Json();
  if (!client_ || !client_->load_older(before)) {
    set_feedback("Older history is not available yet.");
    return false;
  }
  // Stays disabled while the page is on its way, so a second click doesn't request the same cursor
  // again; the next valid history event sets the button anew.
  if (widgets_.load_older_button) quiet_call({*widgets_.load_older_button, "configure", "-state", "disabled"});
  set_feedback("Loading older messages\u2026");
  return true;
}

// Asks first when confirm is set, then hands the id to the client. True means that the client took
// the report; a later report_result event tells whether it was confirmed.
bool PilotChatWindow::_report_pilot_chat_message(std::int64_t message_id, bool confirm) {
  if (confirm) {
    // Without a dialog service the answer is unavailable, which counts as no: an unconfirmed
    // report isn't sent.
    const tk::DialogAnswer answer =
        w_.dialogs != nullptr
            ? w_.dialogs->ask_yes_no("Report message", "Report this message to the moderation team?")
            : tk::DialogAnswer::unavailable;
    if (answer != tk::DialogAnswer::yes) return false;
  }
  if (!client_ || !client_->report_message(Json(message_id))) {
    set_feedback("Report could not be submitted right now.");
    return false;
  }
  set_feedback("Submitting report\u2026");
  return true;
}

// ---- the message list ----------------------------------------------------------------------

void PilotChatWindow::_render_pilot_chat_messages(bool scroll_to_latest) {
  // Destroys all cards and builds them again from the store, so no card has to be matched with its
  // message. Before the page is built there is nothing to do.
  if (!widgets_.messages_frame) return;
  auto& tk = *w_.tk;
  auto& kit = *w_.kit;
  const std::string& frame = *widgets_.messages_frame;
  try {
    // Widget paths of our own making: no blanks inside one.
    std::vector<std::string> words = text::split_whitespace(tk.call({"winfo", "children", frame}));
    if (!words.empty()) {
      words.insert(words.begin(), "destroy");
      tk.call(words);
    }
  } catch (...) {
    // If the old cards can't be removed, new ones would stand beside them, so nothing is drawn.
    return;
  }
  widgets_.empty_label.reset();
  const std::string card = colour(C::COLOR_CARD), deep = colour(C::COLOR_CARD_DEEP), text = colour(C::COLOR_TEXT),
                    bright = colour(C::COLOR_TEXT_BRIGHT);
  const auto messages = store_.ordered();
  // No return in this branch: the loop below has nothing to do, but the scroll region still has to
  // shrink to the label.
  if (messages.empty()) {
    const std::string empty = kit.child_name(frame, "empty");
    tk.call({"label", empty, "-text", "No messages yet.", "-bg", card, "-fg", text, "-font", kit.font(10), "-pady",
             "20"});
    tk.call({"pack", empty, "-fill", "x"});
    widgets_.empty_label = empty;
  }
  const std::string author_font = kAuthorFont, badge_font = kBadgeFont, time_font = kTimeFont, body_font = kBodyFont,
                    removed_font = kRemovedFont;
  for (const auto& message : messages) {
    const std::string row = kit.child_name(frame, "msg");
    tk.call({"frame", row, "-bg", deep, "-padx", "9", "-pady", "7", "-bd", "0", "-highlightthickness", "1",
             "-highlightbackground", colour(C::COLOR_SEPARATOR), "-highlightcolor", colour(C::COLOR_SEPARATOR)});
    tk.call({"pack", row, "-fill", "x", "-pady", "0 5"});
    const std::string meta = kit.child_name(row, "meta");
    tk.call({"frame", meta, "-bg", deep});
    tk.call({"pack", meta, "-fill", "x"});
    // With initials PO, display name Pilot One and callsign FLY1 the label reads "PO   Pilot One ·
    // FLY1"; an absent or empty callsign leaves out the dot as well.
    std::string author_text = message->display_name;
    if (message->callsign && !message->callsign->empty()) author_text += " \u00B7 " + *message->callsign;
    const std::string author = kit.child_name(meta, "author");
    tk.call({"label", author, "-text", message->avatar_initials + "   " + author_text, "-bg", deep, "-fg", bright,
             "-font", author_font, "-anchor", "w"});
    tk.call({"pack", author, "-side", "left"});
    if (message->direct) {
      const std::string direct = kit.child_name(meta, "direct");
      tk.call({"label", direct, "-text", "DIRECT", "-bg", "#173F57", "-fg", "#8EDFFF", "-font", badge_font, "-padx",
               "5", "-pady", "1"});
      tk.call({"pack", direct, "-side", "left", "-padx", "7 0"});
    }
    const std::string time = kit.child_name(meta, "time");
    tk.call({"label", time, "-text", _pilot_chat_timestamp_label(Json(message->created_at)), "-bg", deep, "-fg", text,
             "-font", time_font});
    tk.call({"pack", time, "-side", "right"});
    const std::string body = kit.child_name(row, "body");
    // A deleted message keeps its card, with author and time, but a fixed sentence takes the place
    // of its text and the Report button is left out.
    if (message->deleted) {
      tk.call({"label", body, "-text", "Message removed by moderation", "-bg", deep, "-fg", "#6E7881", "-font",
               removed_font, "-anchor", "w", "-justify", "left", "-wraplength", "720"});
    } else {
      tk.call({"label", body, "-text", message->text.value_or(std::string()), "-bg", deep, "-fg", text, "-font",
               body_font, "-anchor", "w", "-justify", "left", "-wraplength", "720"});
    }
    tk.call({"pack", body, "-fill", "x", "-pady", "5 0"});
    if (!message->deleted && report_command_) {
      // The id is the store's integer, never text from the server.
      const std::string report = kit.script_button(row, "Report", *report_command_ + " " + std::to_string(message->id));
      tk.call({"pack", report, "-anchor", "e", "-pady", "5 0"});
    }
  }
  if (widgets_.messages_canvas) {
    try {
      const std::string& canvas = *widgets_.messages_canvas;
      // Tk works out sizes when idle. Without this call the bounding box could still be that of
      // the old list, and the scroll region would not fit the new cards.
      tk.call({"update", "idletasks"});
      tk.call({canvas, "configure", "-scrollregion", tk.call({canvas, "bbox", "all"})});
      // 0.0 is the top of the list, so the view goes to the first message that store_.ordered()
      // returned. Without the flag the view isn't moved here.
      if (scroll_to_latest) tk.call({canvas, "yview", "moveto", "0.0"});
    } catch (...) {
    }
  }
}

// Turns an ISO 8601 text into day, month and time, such as 05 Mar 09:07. A value that isn't a
// string or doesn't parse gives an empty label, so one bad time doesn't stop the list from being
// drawn.
std::string PilotChatWindow::_pilot_chat_timestamp_label(const Json& value) {
  if (!value.is_string()) return {};
  std::string text = value.get<std::string>();
  // The replacement contains no Z, so the search can go on from the same place and the loop ends.
  // The change also lets has_zone_offset recognise a Z time by its plus sign.
  for (std::size_t at = text.find('Z'); at != std::string::npos; at = text.find('Z', at)) text.replace(at, 1, "+00:00");
  const auto parsed = iso_time::parse_iso8601(text);
  if (!parsed) return {};
  // floor rounds down on both sides of the epoch: half a second before it becomes -1, where a
  // plain duration_cast would give 0 and move the time forward.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(parsed->time_since_epoch()).count();
  const auto stamp = static_cast<std::time_t>(seconds);
  std::tm fields{};
  // A time with an offset is shown in the process's zone (TZ honoured); a naive one is
  // local already, and parse_iso8601 read it as UTC, so its fields are taken as they are.
  if (has_zone_offset(text) ? localtime_r(&stamp, &fields) == nullptr : gmtime_r(&stamp, &fields) == nullptr) return {};
  if (fields.tm_mon < 0 || fields.tm_mon > 11) return {};
  char out[32];
  // A string_view need not end in a null character, as %s requires, hence the temporary string,
  // which lives until the call is over. The month index counts from 0, so 2 picks Mar, and 9 hours
  // 7 minutes print as 09:07.
  std::snprintf(out, sizeof out, "%02d %s %02d:%02d", fields.tm_mday, std::string(kMonths[fields.tm_mon]).c_str(),
                fields.tm_hour, fields.tm_min);
  return out;
}

}  // namespace flyvane_v2::launcher
