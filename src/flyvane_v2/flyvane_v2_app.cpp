// Flyvane v2 desktop app entrypoint.
#include "flyvane_v2/app/launcher_main.hpp"

int main(int argc, char** argv) {
  flyvane_v2::app::LauncherHooks hooks;
  return flyvane_v2::app::run_entry(argc, argv, hooks);
}
