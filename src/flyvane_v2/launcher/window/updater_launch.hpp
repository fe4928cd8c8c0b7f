// The updater hand-over now lives beside the rest of the client update; this name stays for
// the code that still includes it from the window.
#pragma once

#include "flyvane_v2/launcher/update/updater_launch.hpp"
