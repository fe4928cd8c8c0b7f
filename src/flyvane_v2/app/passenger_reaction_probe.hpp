// The packaged passenger-reaction self-check: both installed clips, the real gate through
// two synthetic landings and the real player through the sound output, reported as
// passenger-reaction-package-probe.json. Main thread, before any window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace flyvane_v2::platform {
class AudioOutput;
}

namespace flyvane_v2::app {

inline constexpr const char* PASSENGER_REACTION_PROBE_FILE = "passenger-reaction-package-probe.json";
inline constexpr const char* PASSENGER_REACTION_PROBE_SCHEMA = "flyvane_v2.passenger_reaction_package_probe.v1";

struct PassengerReactionProbeOptions {
  std::shared_ptr<platform::AudioOutput> output;  // empty: ALSA
  std::filesystem::path assets;                   // empty: the installed clip folder
  std::function<void(double seconds)> sleep;      // empty: the real sleep
};

// 0 when the classifications, the clips and (where a playback device exists) both native
// playbacks are right, else 1. Errors (a missing or refused clip, an output folder that
// cannot be made, an unreadable settings file) are thrown as StartupError; the report is
// written whenever the run reached that step.
[[nodiscard]] int run_packaged_probe(const std::filesystem::path& output_dir,
                                     const PassengerReactionProbeOptions& options = {});

}  // namespace flyvane_v2::app
