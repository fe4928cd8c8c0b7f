#include "flyvane_v2/platform/notification_sound.hpp"

#include <canberra.h>

#include <mutex>

namespace flyvane_v2::platform {
namespace {

std::mutex g_sound_mutex;

// One context for the process: a sound still playing needs its context, and opening the
// backend again for every message would reconnect each time. Kept once opened; a failed
// open is tried again at the next sound.
ca_context* context_locked(int* error) {
  static ca_context* context = nullptr;
  if (context != nullptr) return context;
  ca_context* fresh = nullptr;
  *error = ca_context_create(&fresh);
  if (*error != CA_SUCCESS) return nullptr;
  ca_context_change_props(fresh, CA_PROP_APPLICATION_NAME, "Flyvane", CA_PROP_APPLICATION_ID, "flyvane_v2", nullptr);
  *error = ca_context_open(fresh);
  if (*error != CA_SUCCESS) {
    ca_context_destroy(fresh);
    return nullptr;
  }
  context = fresh;
  return context;
}

}  // namespace

SoundPlayOutcome play_notification_sound() {
  std::lock_guard lock(g_sound_mutex);
  int error = CA_SUCCESS;
  ca_context* context = context_locked(&error);
  if (context != nullptr) {
    error = ca_context_play(context, 0, CA_PROP_EVENT_ID, "dialog-information", CA_PROP_EVENT_DESCRIPTION,
                            "Pilot chat message", nullptr);
  }
  if (error == CA_SUCCESS) return SoundPlayOutcome{true, {}};
  const char* text = ca_strerror(error);
  return SoundPlayOutcome{false, text != nullptr ? text : "unknown sound error"};
}

}  // namespace flyvane_v2::platform
