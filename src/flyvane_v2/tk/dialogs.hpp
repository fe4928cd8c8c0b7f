// Modal message boxes over a parent window: a yes/no question and an information box, on
// the toolkit's own message box. One seam answers them instead of showing them, so tests and
// scripted runs can give the pilot's answer (or a box that cannot be shown); the same seam
// answers the window's own non-modal choice dialogs once they are open. Tk thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace flyvane_v2::tk {

class Interp;

enum class DialogIcon { info, warning, error, question };

struct DialogRequest {
  // choice: a non-modal dialog of the caller's own with two buttons; yes picks the first,
  // no the second, any other answer closes it through its window-close action.
  enum class Kind { yes_no, inform, choice };
  Kind kind = Kind::inform;
  std::string parent = ".";
  std::string title;
  std::string message;
  DialogIcon icon = DialogIcon::info;
  bool default_yes = false;  // yes/no only
};

// yes and no for a question (closing the box is no), ok for an information box, and
// unavailable when the box could not be shown (the parent is gone, the toolkit refused).
enum class DialogAnswer { yes, no, ok, unavailable };

using DialogResponder = std::function<DialogAnswer(const DialogRequest&)>;

class ModalDialogs {
 public:
  explicit ModalDialogs(Interp& interp) : interp_(&interp) {}

  // Every later box is answered by `responder` without being shown; empty: shown again.
  void answer_with(DialogResponder responder) { responder_ = std::move(responder); }

  // Waits for the pilot's answer; never throws.
  [[nodiscard]] DialogAnswer ask_yes_no(const std::string& title, const std::string& message,
                                        bool default_yes = false, const std::string& parent = ".");
  DialogAnswer inform(const std::string& title, const std::string& message, DialogIcon icon = DialogIcon::info,
                      const std::string& parent = ".");

  [[nodiscard]] DialogAnswer show(const DialogRequest& request);

  // For a choice dialog just opened: the responder's answer when one is set (the caller then
  // acts on it at once), none when the dialog stays up for the pilot. Never throws.
  [[nodiscard]] std::optional<DialogAnswer> answer_open(const DialogRequest& request);

 private:
  Interp* interp_;
  DialogResponder responder_;
};

}  // namespace flyvane_v2::tk
