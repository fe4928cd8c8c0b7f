// The modal message boxes: the answer seam with the request it is given, and a box that the
// toolkit cannot show answering "unavailable" instead of throwing.
#include "flyvane_v2/tk/dialogs.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::tk {
namespace {

TEST(ModalDialogs, TheSeamAnswersWithTheRequestAsItWouldBeShown) {
  Interp tk;
  ModalDialogs dialogs(tk);
  std::vector<DialogRequest> seen;
  DialogAnswer next = DialogAnswer::yes;
  dialogs.answer_with([&](const DialogRequest& request) {
    seen.push_back(request);
    return next;
  });
  EXPECT_EQ(dialogs.ask_yes_no("Report message", "Report this message?", true), DialogAnswer::yes);
  next = DialogAnswer::ok;
  EXPECT_EQ(dialogs.inform("Update", "Ready [exec rm -rf ~]", DialogIcon::warning, ".x"), DialogAnswer::ok);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, DialogRequest::Kind::yes_no);
  EXPECT_EQ(seen[0].icon, DialogIcon::question);
  EXPECT_TRUE(seen[0].default_yes);
  EXPECT_EQ(seen[0].parent, ".");
  EXPECT_EQ(seen[1].kind, DialogRequest::Kind::inform);
  EXPECT_EQ(seen[1].message, "Ready [exec rm -rf ~]");
  EXPECT_EQ(seen[1].icon, DialogIcon::warning);
  EXPECT_EQ(seen[1].parent, ".x");
  // A seam that fails counts as a box that could not be shown.
  dialogs.answer_with([](const DialogRequest&) -> DialogAnswer { throw std::runtime_error("no display"); });
  EXPECT_EQ(dialogs.ask_yes_no("t", "m"), DialogAnswer::unavailable);
}

TEST(ModalDialogs, ABoxTheToolkitCannotShowIsUnavailable) {
  Interp tk;
  ModalDialogs dialogs(tk);
  EXPECT_EQ(dialogs.ask_yes_no("Report message", "Report?", false, ".no_such_parent"), DialogAnswer::unavailable);
  EXPECT_EQ(dialogs.inform("Notice", "Text", DialogIcon::info, ".no_such_parent"), DialogAnswer::unavailable);
}

}  // namespace
}  // namespace flyvane_v2::tk
