#include "flyvane_v2/launcher/window/window_variables.hpp"

#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"

namespace flyvane_v2::launcher {

TkVariable::TkVariable(tk::Interp& interp, std::string name, Kind kind, std::string_view initial)
    : interp_(&interp), name_(std::move(name)), kind_(kind) {
  interp_->set_var(name_, kind_ != Kind::text && initial.empty() ? std::string_view("0") : initial);
}

TkVariable::~TkVariable() {
  try {
    interp_->call({"unset", "-nocomplain", name_});
  } catch (...) {
  }
}

std::string TkVariable::get_text() const { return interp_->get_text(name_); }
bool TkVariable::get_flag() const { return interp_->get_flag(name_); }
std::int64_t TkVariable::get_int() const { return interp_->get_int(name_); }
void TkVariable::set(std::string_view text) { interp_->set_var(name_, text); }
void TkVariable::set(bool flag) { interp_->set_var(name_, flag ? "1" : "0"); }
void TkVariable::set(std::int64_t value) { interp_->set_var(name_, std::to_string(value)); }
void TkVariable::trace_write(std::function<void()> fn) { interp_->trace_write(name_, std::move(fn)); }

std::string window_variable_name(std::string_view name) { return "::flyvane::" + std::string(name); }

#define FLYVANE_WINDOW_VARIABLE_INIT(name, kind, initial) \
  , name(interp, window_variable_name(#name), TkVariable::Kind::kind, initial)
WindowVariables::WindowVariables(tk::Interp& interp, std::string_view app_version)
    : interp_(&interp) FLYVANE_WINDOW_VARIABLES(FLYVANE_WINDOW_VARIABLE_INIT) {}
#undef FLYVANE_WINDOW_VARIABLE_INIT

}  // namespace flyvane_v2::launcher
