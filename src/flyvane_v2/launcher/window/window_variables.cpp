/*
 * Builds the window's variables by expanding the header's list into constructor initialisers, each
 * with its Tcl name, kind and first value.
 */
#include "flyvane_v2/launcher/window/window_variables.hpp"

#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"

namespace flyvane_v2::launcher {

std::string window_variable_name(std::string_view name) { return "::flyvane::" + std::string(name); }

// The leading comma lets each entry follow interp_ in the initialiser list.
#define FLYVANE_WINDOW_VARIABLE_INIT(name, kind, initial) \
  , name(interp, window_variable_name(#name), TkVariable::Kind::kind, initial)
WindowVariables::WindowVariables(tk::Interp& interp, std::string_view app_version)
    : interp_(&interp) FLYVANE_WINDOW_VARIABLES(FLYVANE_WINDOW_VARIABLE_INIT) {}
#undef FLYVANE_WINDOW_VARIABLE_INIT

}  // namespace flyvane_v2::launcher
