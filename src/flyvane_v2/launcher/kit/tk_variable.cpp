/*
 * Forwards each read and write to the interpreter under the variable's name. The value lives in
 * Tcl alone, so no copy here can go stale when a widget edits it.
 */
#include "flyvane_v2/launcher/kit/tk_variable.hpp"

namespace flyvane_v2::launcher {

TkVariable::TkVariable(tk::Interp& interp, std::string name, Kind kind, std::string_view initial)
    : interp_(&interp), name_(std::move(name)), kind_(kind) {
  interp_->set_var(name_, kind_ != Kind::text && initial.empty() ? std::string_view("0") : initial);
}

TkVariable::~TkVariable() {
  // An exception must not leave a destructor, so a failing call is dropped; -nocomplain already
  // covers a variable that no longer exists.
  try {
    interp_->call({"unset", "-nocomplain", name_});
  } catch (...) {
  }
}

std::string TkVariable::get_text() const { return interp_->get_text(name_); }
bool TkVariable::get_flag() const { return interp_->get_flag(name_); }
std::int64_t TkVariable::get_int() const { return interp_->get_int(name_); }
void TkVariable::set(std::string_view text) { interp_->set_var(name_, text); }
void TkVariable::show(std::string_view text) { interp_->show_text(name_, text); }
void TkVariable::set(bool flag) { interp_->set_var(name_, flag ? "1" : "0"); }
void TkVariable::set(std::int64_t value) { interp_->set_var(name_, std::to_string(value)); }
void TkVariable::trace_write(std::function<void()> fn) { interp_->trace_write(name_, std::move(fn)); }

}  // namespace flyvane_v2::launcher
