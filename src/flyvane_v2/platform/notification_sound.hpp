// The desktop's short notification sound, in place of the Windows system sound alias: the
// sound theme's "dialog-information" event played through libcanberra, without waiting for
// it. Where no sound server or device takes it (a headless machine), the play is refused and
// the caller falls back to the toolkit's bell. Any thread; the calls are serialised.
#pragma once

#include <string>

namespace flyvane_v2::platform {

struct SoundPlayOutcome {
  bool played = false;
  std::string error;  // libcanberra's text for a refusal
};

// Starts the event sound; played once libcanberra accepted it (the sound runs on).
[[nodiscard]] SoundPlayOutcome play_notification_sound();

}  // namespace flyvane_v2::platform
