/*
 * Turns dialog requests into answers, from the installed responder or from Tk's tk_messageBox.
 * Both convenience methods build a request and go through show, while answer_open consults the
 * responder alone. Exceptions raised while answering become unavailable.
 */
#include "flyvane_v2/tk/dialogs.hpp"

#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::tk {
namespace {

const char* icon_name(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::warning:
      return "warning";
    case DialogIcon::error:
      return "error";
    case DialogIcon::question:
      return "question";
    case DialogIcon::info:
      // Leaves the switch for the shared return, which also covers a value outside the enum.
      break;
  }
  return "info";
}

}  // namespace

DialogAnswer ModalDialogs::ask_yes_no(const std::string& title, const std::string& message, bool default_yes,
                                      const std::string& parent) {
  return show(DialogRequest{DialogRequest::Kind::yes_no, parent, title, message, DialogIcon::question, default_yes});
}

DialogAnswer ModalDialogs::inform(const std::string& title, const std::string& message, DialogIcon icon,
                                  const std::string& parent) {
  return show(DialogRequest{DialogRequest::Kind::inform, parent, title, message, icon, false});
}

std::optional<DialogAnswer> ModalDialogs::answer_open(const DialogRequest& request) {
  if (!responder_) return std::nullopt;
  try {
    return responder_(request);
  } catch (...) {
    return DialogAnswer::unavailable;
  }
}

DialogAnswer ModalDialogs::show(const DialogRequest& request) {
  try {
    // Comes before the choice test, so a responder can answer all three kinds here.
    if (responder_) return responder_(request);
    if (request.kind == DialogRequest::Kind::choice) return DialogAnswer::unavailable;  // built by its caller
    const bool question = request.kind == DialogRequest::Kind::yes_no;
    std::vector<std::string> words{"tk_messageBox", "-parent", request.parent,  "-type",
                                   question ? "yesno" : "ok", "-icon", icon_name(request.icon), "-title",
                                   request.title, "-message", request.message};
    if (question) {
      // Added only for a question, since "yes" and "no" name buttons that an "ok" box lacks.
      words.insert(words.end(), {"-default", request.default_yes ? "yes" : "no"});
    }
    const std::string answer = interp_->call(words);
    if (!question) return DialogAnswer::ok;
    // Any result other than "yes" counts as no, so an unexpected word never passes for consent.
    return answer == "yes" ? DialogAnswer::yes : DialogAnswer::no;
  } catch (...) {
    return DialogAnswer::unavailable;
  }
}

}  // namespace flyvane_v2::tk
